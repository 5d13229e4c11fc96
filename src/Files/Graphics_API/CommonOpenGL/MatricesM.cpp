// The matrix store, its builders, the 2D views, the cull rectangle and the view frustum.
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"

#include <cmath>
#include <cstring>

#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"

namespace {
// Pi / 180. View, cull and Z-rotation angles are in degrees, whereas Matrix_BuildPerspectiveFov
// takes radians and does not use this.
constexpr float kDegToRad = 0.017453292f;

// One row per GR_MatrixIndex. View, projection and world are inputs; the last two rows are
// products that the setters rebuild. Everything starts as zero, not identity, so both products
// stay zero until a world matrix has been set; GR_D3D_SetView does not supply one.
float s_Matrices[GR_MATRIX_COUNT][16] = {};
// Set when view or projection changes, cleared by GR_D3D_GetViewFrustum, which does the extraction
// on demand.
bool s_FrustumStale = true;
// x, y, width, height and angle of the last recorded view; all -1 until one is recorded.
float s_CurrentView[5] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f};

// Every plane becomes (0, 0, 1, 0), which accepts points with z >= 0. The first
// GR_D3D_GetViewFrustum call replaces it.
GR_Frustum InitialFrustum() {
    GR_Frustum f{};
    for (auto& p : f.plane) p[2] = 1.0f;
    return f;
}

float Dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// out must not be a or b, since components are written while the inputs are still being read.
void Cross3(float* out, const float* a, const float* b) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
// A zero vector is left as zero instead of being divided into NaNs.
void Normalise3(float* v) {
    const float len = std::sqrt(Dot3(v, v));
    if (len > 0.0f) {
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    }
}

// Runs once per setter call, after both products are rebuilt. GR_D3D_SetMatrices therefore moves
// the version once for several matrices, while GR_D3D_Set2DView moves it twice.
void AfterChange() {
    ShaderProgram_UploadMatrices();
    ++GR_MatrixVersion;
}

// The 2D view's look-at and orthographic projection.
void Build2DView(float* view, float* projection, float x, float y, float w, float h, float angle) {
    const float cx = x + w / 2, cy = y + h / 2;
    // The eye sits 16000 in front of the z = 0 plane, so with near 1 and far 32000 the visible
    // room depths run from -15999 to 16000, and z = 0 lands at about the middle of the depth
    // range.
    const float eye[3] = {cx, cy, -16000.0f}, target[3] = {cx, cy, 0.0f};
    const float up[3] = {std::sin(-angle * kDegToRad), std::cos(-angle * kDegToRad), 0.0f};
    Matrix_BuildLookAt(view, eye, target, up);
    // The sign decides which way y runs. With h = 240 and GR_TargetYSign 1 the height passed is
    // -240, so the view's top edge, 120 above the centre, maps to clip y +1; with -1 it maps to
    // -1.
    Matrix_BuildOrtho(projection, w, -h * float(GR_TargetYSign), 1.0f, 32000.0f);
}
}  // namespace

GR_Frustum GR_ViewFrustum = InitialFrustum();
bool GR_SpriteNoCull = false;
float GR_CullRect[4] = {0, 0, 0, 0};
uint32_t GR_MatrixVersion = 0;

// An index out of range leaves out untouched.
void GR_D3D_GetMatrix(int32_t index, float out[16]) {
    if (index < 0 || index >= GR_MATRIX_COUNT) return;
    std::memcpy(out, s_Matrices[index], sizeof s_Matrices[index]);
}

// Points at the live store, 80 contiguous floats with matrix i at offset 16 * i, so later changes
// show through the pointer.
const float* GR_D3D_GetMatrices() { return &s_Matrices[0][0]; }

void GR_D3D_ResetMatrices() {
    std::memset(s_Matrices, 0, sizeof s_Matrices);
    s_FrustumStale = true;
    GR_ViewFrustum = InitialFrustum();
}

// Accepts only the three input matrices; the two products are derived and cannot be set directly.
void GR_D3D_SetMatrix(int32_t index, const float* matrix) {
    if (!GR_DeviceReady || index < 0 || index > GR_MATRIX_WORLD || !matrix) return;
    // Flushed before the store changes, so that geometry already batched is drawn with the
    // matrices it was queued under.
    GR_Batch_Flush();
    std::memcpy(s_Matrices[index], matrix, sizeof s_Matrices[index]);
    // Projection has no part in world x view, so that product is still valid when only projection
    // changes.
    if (index != GR_MATRIX_PROJECTION)
        Matrix_MultiplyInto(s_Matrices[GR_MATRIX_WORLD_VIEW], s_Matrices[GR_MATRIX_WORLD], s_Matrices[GR_MATRIX_VIEW]);
    // Must follow the world-view rebuild above, because it reads that result.
    Matrix_MultiplyInto(s_Matrices[GR_MATRIX_WORLD_VIEW_PROJECTION], s_Matrices[GR_MATRIX_WORLD_VIEW],
                        s_Matrices[GR_MATRIX_PROJECTION]);
    // GL's front face depends on which way the target's y runs.
    if (index == GR_MATRIX_PROJECTION) GR_ApplyCullMode(GR_Mirrors.cullMode);
    AfterChange();
    // The frustum comes from view x projection alone, so its planes are in world space and a new
    // world matrix does not affect them.
    if (index != GR_MATRIX_WORLD) s_FrustumStale = true;
}

// A null argument keeps the matrix already stored. Changing several together costs one flush and
// one upload, where separate GR_D3D_SetMatrix calls would cost one each.
void GR_D3D_SetMatrices(const float* world, const float* view, const float* projection) {
    if (!GR_DeviceReady) return;
    GR_Batch_Flush();
    if (view) {
        std::memcpy(s_Matrices[GR_MATRIX_VIEW], view, 16 * sizeof(float));
        s_FrustumStale = true;
    }
    if (projection) {
        std::memcpy(s_Matrices[GR_MATRIX_PROJECTION], projection, 16 * sizeof(float));
        s_FrustumStale = true;
    }
    if (world) std::memcpy(s_Matrices[GR_MATRIX_WORLD], world, 16 * sizeof(float));
    if (world || view)
        Matrix_MultiplyInto(s_Matrices[GR_MATRIX_WORLD_VIEW], s_Matrices[GR_MATRIX_WORLD], s_Matrices[GR_MATRIX_VIEW]);
    Matrix_MultiplyInto(s_Matrices[GR_MATRIX_WORLD_VIEW_PROJECTION], s_Matrices[GR_MATRIX_WORLD_VIEW],
                        s_Matrices[GR_MATRIX_PROJECTION]);
    if (projection) GR_ApplyCullMode(GR_Mirrors.cullMode);
    AfterChange();
}

// Does nothing: the setters have already rebuilt the products and uploaded them by the time they
// return.
void GR_D3D_SetMatricesChanged() {}

// With row vectors, clip x, y, z and w are dot products with the columns of m, so each plane is a
// sum or difference of columns. The order is left (w + x), right (w - x), top (w - y), bottom (w +
// y), near (z), far (w - z). Near is z >= 0 because the projections built here map depth to 0..1.
void GR_D3D_ExtractFrustumPlanes(GR_Frustum& out, const float* m) {
    auto e = [m](int r, int c) { return m[4 * r + c]; };
    for (int r = 0; r < 4; ++r) {
        out.plane[0][r] = e(r, 3) + e(r, 0);
        out.plane[1][r] = e(r, 3) - e(r, 0);
        out.plane[2][r] = e(r, 3) - e(r, 1);
        out.plane[3][r] = e(r, 3) + e(r, 1);
        out.plane[4][r] = e(r, 2);
        out.plane[5][r] = e(r, 3) - e(r, 2);
    }
    for (auto& p : out.plane) {
        // Only a, b and c set the length, but d is scaled too, so a plane evaluated at a point
        // gives its distance in world units. A plane with no normal is left unscaled.
        const float len = std::sqrt(Dot3(p, p));
        if (len > 0.0f)
            for (float& v : p) v /= len;
    }
}

// Use this rather than reading GR_ViewFrustum directly, which may still hold planes from before
// the last view or projection change.
const GR_Frustum& GR_D3D_GetViewFrustum() {
    if (s_FrustumStale) {
        float vp[16];
        Matrix_MultiplyInto(vp, s_Matrices[GR_MATRIX_VIEW], s_Matrices[GR_MATRIX_PROJECTION]);
        GR_D3D_ExtractFrustumPlanes(GR_ViewFrustum, vp);
        s_FrustumStale = false;
    }
    return GR_ViewFrustum;
}

void GR_D3D_SetCullRect(float x, float y, float w, float h, float angle) {
    // Practically unrotated: the view itself, widened by just under one unit on each side.
    if (std::fabs(angle) < 0.001f) {
        GR_CullRect[0] = x - 0.999f;
        GR_CullRect[1] = y - 0.999f;
        GR_CullRect[2] = x + w + 0.999f;
        GR_CullRect[3] = y + h + 0.999f;
        return;
    }
    // Otherwise the rectangle is the upright box around the rotated view, sharing its centre. A
    // 320 x 240 view at (0, 0) turned 90 degrees gives W = 240 and H = 320, so the result is 40,
    // -40, 280, 280.
    const float c = std::fabs(std::cos(angle * kDegToRad)), s = std::fabs(std::sin(angle * kDegToRad));
    const float W = c * w + s * h, H = s * w + c * h;
    GR_CullRect[0] = x + (w - W) / 2;
    GR_CullRect[1] = y + (h - H) / 2;
    GR_CullRect[2] = x + (w + W) / 2;
    GR_CullRect[3] = y + (h + H) / 2;
}

void GR_D3D_SetView(float x, float y, float w, float h, float angle) {
    s_CurrentView[0] = x;
    s_CurrentView[1] = y;
    s_CurrentView[2] = w;
    s_CurrentView[3] = h;
    s_CurrentView[4] = angle;
    GR_D3D_SetCullRect(x, y, w, h, angle);
    float view[16], projection[16];
    Build2DView(view, projection, x, y, w, h, angle);
    // The null world keeps the current world matrix.
    GR_D3D_SetMatrices(nullptr, view, projection);
}

// Unlike GR_D3D_SetView, this leaves the recorded view and the cull rectangle as they were, and
// turns off the frustum test for 3D-transformed sprites.
void GR_D3D_Set2DView(float x, float y, float w, float h, float angle) {
    float view[16], projection[16];
    Build2DView(view, projection, x, y, w, h, angle);
    GR_D3D_SetMatrix(GR_MATRIX_VIEW, view);
    GR_D3D_SetMatricesChanged();
    GR_D3D_SetMatrix(GR_MATRIX_PROJECTION, projection);
    GR_D3D_SetMatricesChanged();
    GR_SpriteNoCull = true;
}

void GR_D3D_SetViewArea(float x, float y, float w, float h, float angle) {
    s_CurrentView[0] = x;
    s_CurrentView[1] = y;
    s_CurrentView[2] = w;
    s_CurrentView[3] = h;
    s_CurrentView[4] = angle;
}

void GR_D3D_GetCurrentView(float out[5]) { std::memcpy(out, s_CurrentView, sizeof s_CurrentView); }

// ---- builders ----------------------------------------------------------------------------------

void Matrix_MultiplyInto(float* out, const float* a, const float* b) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a[4 * i + k] * b[4 * k + j];
            out[4 * i + j] = sum;
        }
}

GR_Matrix Matrix_Multiply(const float* a, const float* b) {
    GR_Matrix r;
    Matrix_MultiplyInto(r.m, a, b);
    return r;
}

void Matrix_BuildIdentity(float* out) {
    std::memset(out, 0, 16 * sizeof(float));
    out[0] = out[5] = out[10] = out[15] = 1.0f;
}

// Builds a left-handed view matrix: z points from eye to target, x is up x z, and y is z x x. The
// axes fill the columns and the translation the last row, to suit row vectors. If eye equals
// target, or up is parallel to the view direction, the affected axes come out zero rather than
// NaN.
void Matrix_BuildLookAt(float* out, const float* eye, const float* target, const float* up) {
    float z[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    Normalise3(z);
    float u[3] = {up[0], up[1], up[2]};
    Normalise3(u);
    float x[3], y[3];
    Cross3(x, u, z);
    Normalise3(x);
    Cross3(y, z, x);
    Normalise3(y);
    const float m[16] = {x[0], y[0], z[0], 0.0f,  //
                         x[1], y[1], z[1], 0.0f,  //
                         x[2], y[2], z[2], 0.0f,  //
                         -Dot3(x, eye), -Dot3(y, eye), -Dot3(z, eye), 1.0f};
    std::memcpy(out, m, sizeof m);
}

// Maps x and y within half of w and h either side of the centre to -1..1, and z from n..f to 0..1.
// A negative h flips y. Zero sizes or equal planes would divide by zero, so they yield identity.
void Matrix_BuildOrtho(float* out, float w, float h, float n, float f) {
    Matrix_BuildIdentity(out);
    if (w == 0.0f || h == 0.0f || n == f) return;
    std::memset(out, 0, 16 * sizeof(float));
    out[0] = 2.0f / w;
    out[5] = 2.0f / h;
    out[10] = 1.0f / (f - n);
    out[14] = n / (n - f);
    out[15] = 1.0f;
}

namespace {
// out[11] copies view z into w, so the later divide by w shrinks things with distance. Depth goes
// from 0 at n to 1 at f: with n = 1 and f = 2, z = 2 gives (2 * 2 - 2) / 2 = 1.
void Perspective(float* out, float xs, float ys, float n, float f) {
    std::memset(out, 0, 16 * sizeof(float));
    out[0] = xs;
    out[5] = ys;
    out[10] = f / (f - n);
    out[11] = 1.0f;
    out[14] = -n * f / (f - n);
}
}  // namespace

// w and h are the size of the view at the near plane, not at the target. Degenerate input yields
// identity.
void Matrix_BuildPerspective(float* out, float w, float h, float n, float f) {
    Matrix_BuildIdentity(out);
    if (w == 0.0f || h == 0.0f || n == f) return;
    Perspective(out, 2.0f * n / w, 2.0f * n / h, n, f);
}

// fovy is the full vertical angle in radians. At pi / 2 the y scale is 1, and an aspect of 2 makes
// the x scale 0.5.
void Matrix_BuildPerspectiveFov(float* out, float fovy, float aspect, float n, float f) {
    Matrix_BuildIdentity(out);
    if (fovy == 0.0f || aspect == 0.0f || n == f) return;
    const float ys = 1.0f / std::tan(fovy / 2);
    Perspective(out, ys / aspect, ys, n, f);
}

// With row vectors, 90 degrees takes (1, 0) to (0, -1), which is anticlockwise on screen where y
// runs down.
void Matrix_BuildRotationZ(float* out, float degrees) {
    const float c = std::cos(degrees * kDegToRad), s = std::sin(degrees * kDegToRad);
    std::memset(out, 0, 16 * sizeof(float));
    out[0] = c;
    out[1] = -s;
    out[4] = s;
    out[5] = c;
    out[10] = out[15] = 1.0f;
}

// Divides the adjugate by the determinant. All of inv is computed before m is written, which is
// what makes working in place possible. Only an exact zero is rejected, so a nearly singular
// matrix still succeeds, with very large entries.
bool Matrix_Inverse(float* m) {
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Expanded along the first row.
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (det == 0.0f) return false;
    for (int i = 0; i < 16; ++i) m[i] = inv[i] / det;
    return true;
}

// No divide by w is done; after a perspective matrix the caller must do it to get projected
// coordinates.
void Matrix_TransformPoint(const float* m, float x, float y, float z, float out[4]) {
    for (int c = 0; c < 4; ++c) out[c] = x * m[c] + y * m[4 + c] + z * m[8 + c] + m[12 + c];
}
