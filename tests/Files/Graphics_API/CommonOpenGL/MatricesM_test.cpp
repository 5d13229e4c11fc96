// The matrix store, the builders, the 2D views, the cull rectangle and the frustum.
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"

#include <gtest/gtest.h>

#include <cstring>

#include "GLTestContext.h"

namespace MatricesM_test {

namespace {

// Puts (x, y) at depth 0 through the matrix and divides by w, so the expected values are
// normalised device coordinates. Depth must land in 0 to 1, not GL's usual -1 to 1. The ASSERT
// leaves just this helper when w is 0; the calling test runs on.
void ExpectClip(const float* m, float x, float y, float cx, float cy) {
    float out[4];
    Matrix_TransformPoint(m, x, y, 0.0f, out);
    ASSERT_NE(out[3], 0.0f);
    EXPECT_NEAR(out[0] / out[3], cx, 1e-4f) << "x of (" << x << ", " << y << ")";
    EXPECT_NEAR(out[1] / out[3], cy, 1e-4f) << "y of (" << x << ", " << y << ")";
    EXPECT_GE(out[2] / out[3], 0.0f);
    EXPECT_LE(out[2] / out[3], 1.0f);
}

TEST(Matrix, BuildersGiveIdentityForDegenerateParameters) {
    struct Case {
        const char* name;
        // The three builders share one signature, but a and b differ in meaning: width and height
        // for ortho and perspective, field of view and aspect for the third.
        void (*build)(float*, float, float, float, float);
        float a, b, n, f;
    } cases[] = {
        {"ortho w 0", Matrix_BuildOrtho, 0, 10, 1, 100},       {"ortho h 0", Matrix_BuildOrtho, 10, 0, 1, 100},
        {"ortho n = f", Matrix_BuildOrtho, 10, 10, 5, 5},      {"persp w 0", Matrix_BuildPerspective, 0, 10, 1, 100},
        {"persp n = f", Matrix_BuildPerspective, 10, 10, 5, 5}, {"fov 0", Matrix_BuildPerspectiveFov, 0, 1, 1, 100},
        {"aspect 0", Matrix_BuildPerspectiveFov, 1, 0, 1, 100},
    };
    float identity[16];
    Matrix_BuildIdentity(identity);
    for (const Case& c : cases) {
        float m[16];
        // Filling the matrix with junk first proves that a builder writes the identity itself on
        // bad input instead of returning with the output untouched.
        std::memset(m, 0x7F, sizeof m);
        c.build(m, c.a, c.b, c.n, c.f);
        EXPECT_EQ(std::memcmp(m, identity, sizeof m), 0) << c.name;
    }
}

TEST(Matrix, ProjectionsMapVisibleDepthToZeroOne) {
    float p[16], out[4];
    Matrix_BuildPerspective(p, 2.0f, 2.0f, 1.0f, 100.0f);
    // The view is 2 wide at the near plane, so x = 1 at z = 1 is its right edge and gives 1.
    // Visible points have positive z: near 1 maps to depth 0 and far 100 to depth 1.
    Matrix_TransformPoint(p, 1.0f, 1.0f, 1.0f, out);
    EXPECT_NEAR(out[0] / out[3], 1.0f, 1e-5f);
    EXPECT_NEAR(out[2] / out[3], 0.0f, 1e-5f);
    Matrix_TransformPoint(p, 0.0f, 0.0f, 100.0f, out);
    EXPECT_NEAR(out[2] / out[3], 1.0f, 1e-5f);
    // The angle is in radians and vertical: 90 degrees gives p[5] = 1 / tan(45 degrees) = 1, and
    // p[0] is that divided by the aspect, 1 / 2 = 0.5.
    Matrix_BuildPerspectiveFov(p, 1.5707963f, 2.0f, 1.0f, 100.0f);
    EXPECT_NEAR(p[5], 1.0f, 1e-5f);
    EXPECT_NEAR(p[0], 0.5f, 1e-5f);
    Matrix_BuildOrtho(p, 10.0f, 10.0f, 1.0f, 11.0f);
    // Half of the 10 by 10 extent is 5, so (5, -5) is a corner, and z = 11 is the far plane. No
    // divide follows because w stays 1 in an orthographic projection.
    Matrix_TransformPoint(p, 5.0f, -5.0f, 11.0f, out);
    EXPECT_NEAR(out[0], 1.0f, 1e-5f);
    EXPECT_NEAR(out[1], -1.0f, 1e-5f);
    EXPECT_NEAR(out[2], 1.0f, 1e-5f);
}

TEST(Matrix, RotationAndProductApplyLeftFirst) {
    float r[16], t[16];
    Matrix_BuildRotationZ(r, 90.0f);
    Matrix_BuildIdentity(t);
    t[12] = 10.0f;  // translate x by 10
    // Rotate first, then translate: (1, 0) -> (0, -1) -> (10, -1).
    const GR_Matrix rt = Matrix_Multiply(r, t);
    float out[4];
    // The opposite order would give a different point: (1, 0) -> (11, 0) -> (0, -11).
    Matrix_TransformPoint(rt.m, 1.0f, 0.0f, 0.0f, out);
    EXPECT_NEAR(out[0], 10.0f, 1e-5f);
    EXPECT_NEAR(out[1], -1.0f, 1e-5f);
}

TEST(Matrix, InverseUndoesAndRefusesSingular) {
    float m[16], p[16];
    Matrix_BuildPerspective(p, 4.0f, 3.0f, 1.0f, 50.0f);
    float r[16];
    Matrix_BuildRotationZ(r, 33.0f);
    Matrix_MultiplyInto(m, r, p);
    float inv[16];
    // Matrix_Inverse works in place, so m keeps the original for the product below.
    std::memcpy(inv, m, sizeof m);
    ASSERT_TRUE(Matrix_Inverse(inv));
    const GR_Matrix id = Matrix_Multiply(m, inv);
    // Indices 0, 5, 10 and 15 are the diagonal of the 4 x 4 matrix.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(id.m[i], i % 5 == 0 ? 1.0f : 0.0f, 1e-4f) << i;

    float zeroRow[16];
    Matrix_BuildIdentity(zeroRow);
    zeroRow[12] = 3.0f;
    // A row of zeros makes the determinant 0, so no inverse exists. The call must then return
    // false and leave the sixteen values as they were.
    zeroRow[4] = zeroRow[5] = zeroRow[6] = zeroRow[7] = 0.0f;
    float before[16];
    std::memcpy(before, zeroRow, sizeof before);
    EXPECT_FALSE(Matrix_Inverse(zeroRow));
    EXPECT_EQ(std::memcmp(zeroRow, before, sizeof before), 0);
}

TEST(Matrix, CullRectangleKeepsMarginOnlyWhenUnrotated) {
    // An angle as small as 0.0005 still counts as unrotated, so the rectangle is the view itself,
    // 10 to 650 by 20 to 500, widened by 0.999 on each side.
    GR_D3D_SetCullRect(10.0f, 20.0f, 640.0f, 480.0f, 0.0005f);
    EXPECT_FLOAT_EQ(GR_CullRect[0], 10.0f - 0.999f);
    EXPECT_FLOAT_EQ(GR_CullRect[1], 20.0f - 0.999f);
    EXPECT_FLOAT_EQ(GR_CullRect[2], 650.0f + 0.999f);
    EXPECT_FLOAT_EQ(GR_CullRect[3], 500.0f + 0.999f);
    // A quarter turn about the centre (320, 240) swaps the extents, giving 80 to 560 by -80 to
    // 560, with no margin added.
    GR_D3D_SetCullRect(0.0f, 0.0f, 640.0f, 480.0f, 90.0f);
    EXPECT_NEAR(GR_CullRect[2] - GR_CullRect[0], 480.0f, 1e-3f);
    EXPECT_NEAR(GR_CullRect[3] - GR_CullRect[1], 640.0f, 1e-3f);
    EXPECT_NEAR((GR_CullRect[0] + GR_CullRect[2]) / 2, 320.0f, 1e-3f);
    EXPECT_NEAR((GR_CullRect[1] + GR_CullRect[3]) / 2, 240.0f, 1e-3f);
}

class MatrixDevice : public gltest::GLTest {
protected:
    int32_t Width() const override { return 640; }
    int32_t Height() const override { return 480; }
};

TEST_F(MatrixDevice, ViewMapsRoomCornersToClipOnScreenAndTexture) {
    GR_D3D_SetView(0, 0, 640, 480, 0);
    float wvp[16];
    GR_D3D_GetMatrix(GR_MATRIX_WORLD_VIEW_PROJECTION, wvp);
    // Room y grows downward and clip y upward, so the room's top left corner is (-1, 1).
    ExpectClip(wvp, 0, 0, -1, 1);
    ExpectClip(wvp, 640, 480, 1, -1);
    float view[5];
    GR_D3D_GetCurrentView(view);
    EXPECT_EQ(view[2], 640.0f);

    // A sign of -1 turns the picture upside down in clip space. The view is set again afterwards
    // so that its matrices are built with the new sign.
    GR_TargetYSign = -1;
    GR_D3D_SetView(0, 0, 640, 480, 0);
    GR_D3D_GetMatrix(GR_MATRIX_WORLD_VIEW_PROJECTION, wvp);
    ExpectClip(wvp, 0, 0, -1, -1);
    ExpectClip(wvp, 640, 480, 1, 1);
    GR_TargetYSign = 1;
}

TEST_F(MatrixDevice, SettersDeriveProductsAndCountVersions) {
    GR_D3D_SetView(0, 0, 640, 480, 0);
    // The counter is compared with this starting value because GR_D3D_SetView and earlier code may
    // already have moved it.
    const uint32_t version = GR_MatrixVersion;
    float world[16];
    Matrix_BuildIdentity(world);
    world[12] = 100.0f;
    GR_D3D_SetMatrix(GR_MATRIX_WORLD, world);
    EXPECT_EQ(GR_MatrixVersion, version + 1);
    float wvp[16];
    GR_D3D_GetMatrix(GR_MATRIX_WORLD_VIEW_PROJECTION, wvp);
    // The world matrix adds 100 to x, so -100 ends at room x 0, the left edge of the view.
    ExpectClip(wvp, -100, 0, -1, 1);
    // Three null matrices still count as one new version.
    GR_D3D_SetMatrices(nullptr, nullptr, nullptr);
    EXPECT_EQ(GR_MatrixVersion, version + 2);
    // An index outside view, projection and world is ignored.
    GR_D3D_SetMatrix(GR_MATRIX_WORLD_VIEW, world);
    EXPECT_EQ(GR_MatrixVersion, version + 2);
}

TEST_F(MatrixDevice, FrustumFollowsViewButNotWorld) {
    GR_D3D_SetView(0, 0, 640, 480, 0);
    // This has to be a copy: the getter returns a reference, which would show the later views as
    // well.
    const GR_Frustum first = GR_D3D_GetViewFrustum();
    // Plane normals point inward, so a negative result for one plane puts the point outside; a
    // point exactly on a plane counts as inside.
    auto inside = [](const GR_Frustum& f, float x, float y, float z) {
        for (const auto& p : f.plane)
            if (p[0] * x + p[1] * y + p[2] * z + p[3] < 0) return false;
        return true;
    };
    EXPECT_TRUE(inside(first, 320, 240, 0));
    EXPECT_FALSE(inside(first, 700, 240, 0));
    EXPECT_FALSE(inside(first, 320, -10, 0));

    float world[16];
    Matrix_BuildIdentity(world);
    world[12] = 1000.0f;
    GR_D3D_SetMatrices(world, nullptr, nullptr);
    EXPECT_EQ(std::memcmp(&GR_D3D_GetViewFrustum(), &first, sizeof first), 0);

    // The view now spans x 1000 to 1640, so 1320 is its middle and the old middle, 320, is
    // outside.
    GR_D3D_SetView(1000, 0, 640, 480, 0);
    const GR_Frustum& moved = GR_D3D_GetViewFrustum();
    EXPECT_TRUE(inside(moved, 1320, 240, 0));
    EXPECT_FALSE(inside(moved, 320, 240, 0));
    Matrix_BuildIdentity(world);
    GR_D3D_SetMatrix(GR_MATRIX_WORLD, world);
}

TEST_F(MatrixDevice, TwoDViewLeavesCurrentViewAndCullRectangle) {
    GR_D3D_SetView(0, 0, 640, 480, 0);
    // Cleared first, so that finding it true below can be put down to GR_D3D_Set2DView.
    GR_SpriteNoCull = false;
    float cull[4];
    std::memcpy(cull, GR_CullRect, sizeof cull);
    GR_D3D_Set2DView(100, 100, 200, 200, 0);
    EXPECT_TRUE(GR_SpriteNoCull);
    EXPECT_EQ(std::memcmp(cull, GR_CullRect, sizeof cull), 0);
    float view[5];
    GR_D3D_GetCurrentView(view);
    // The stored view still starts at x 0, although the matrices below already map 100 to 300 onto
    // the screen.
    EXPECT_EQ(view[0], 0.0f);
    float wvp[16];
    GR_D3D_GetMatrix(GR_MATRIX_WORLD_VIEW_PROJECTION, wvp);
    ExpectClip(wvp, 100, 100, -1, 1);
    ExpectClip(wvp, 300, 300, 1, -1);
    GR_SpriteNoCull = false;
}

}  // namespace

}  // namespace MatricesM_test
