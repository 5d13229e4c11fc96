// The current transformation matrices (view, projection, world and their two products), the
// builders every view and camera uses, the 2D views, the cull rectangle and the view frustum.
// Matrices are 16 floats row by row; vectors are rows multiplied on the left (v' = v x M).
#pragma once
#include <cstdint>

enum GR_MatrixIndex : int32_t {
    GR_MATRIX_VIEW = 0,
    GR_MATRIX_PROJECTION = 1,
    GR_MATRIX_WORLD = 2,
    GR_MATRIX_WORLD_VIEW = 3,
    GR_MATRIX_WORLD_VIEW_PROJECTION = 4,
    GR_MATRIX_COUNT = 5,
};

struct GR_Matrix {
    float m[16];
};

// Six planes (a, b, c, d); a point is inside a plane when a*x + b*y + c*z + d >= 0.
struct GR_Frustum {
    float plane[6][4];
};

extern GR_Frustum GR_ViewFrustum;
// While set, 3D-transformed sprites skip the frustum test.
extern bool GR_SpriteNoCull;
// Left, top, right, bottom in room coordinates; 2D drawing outside it is skipped.
extern float GR_CullRect[4];
// Incremented by every matrix change, so programs re-upload only when it moved.
extern uint32_t GR_MatrixVersion;

void GR_D3D_GetMatrix(int32_t index, float out[16]);
// All five, in uniform order (for uploading to a program).
const float* GR_D3D_GetMatrices();
void GR_D3D_SetMatrix(int32_t index, const float* matrix);
void GR_D3D_SetMatrices(const float* world, const float* view, const float* projection);
void GR_D3D_SetMatricesChanged();
const GR_Frustum& GR_D3D_GetViewFrustum();
void GR_D3D_ExtractFrustumPlanes(GR_Frustum& out, const float viewProjection[16]);

void GR_D3D_SetView(float x, float y, float w, float h, float angle);
void GR_D3D_Set2DView(float x, float y, float w, float h, float angle);
void GR_D3D_SetCullRect(float x, float y, float w, float h, float angle);
// Records the current view area without touching the matrices (a camera applies its own).
void GR_D3D_SetViewArea(float x, float y, float w, float h, float angle);
// Forgets every matrix (all zero) and marks the frustum stale, as at process start.
void GR_D3D_ResetMatrices();

GR_Matrix Matrix_Multiply(const float* a, const float* b);
// out = a x b; out must not be a or b.
void Matrix_MultiplyInto(float* out, const float* a, const float* b);
void Matrix_BuildIdentity(float* out);
void Matrix_BuildLookAt(float* out, const float* eye, const float* target, const float* up);
void Matrix_BuildOrtho(float* out, float w, float h, float zNear, float zFar);
void Matrix_BuildPerspective(float* out, float w, float h, float zNear, float zFar);
void Matrix_BuildPerspectiveFov(float* out, float fovy, float aspect, float zNear, float zFar);
void Matrix_BuildRotationZ(float* out, float degrees);
// In place; false and unchanged when the determinant is exactly 0.
bool Matrix_Inverse(float* m);
// Transforms (x, y, z, 1) by m into out (x, y, z, w).
void Matrix_TransformPoint(const float* m, float x, float y, float z, float out[4]);
