// Image animation of instances and its Animation End, the image-index-to-head conversion, and the
// view regions of the other-event pass.
#include <gtest/gtest.h>

#include <cmath>

#include "Files/Code/Code_Error.h"
#include "Files/Run/Run_Animation.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/Instance.h"
#include "../../Platform/ObjectTestUtil.h"

namespace Run_Animation_test {

namespace {

TEST(RunAnimation, ImageIndexToHeadNeverDividesByZero) {
    const float times[3] = {0, 10, 30};
    const float lengths[3] = {10, 20, 5};
    struct Case {
        float index;
        int32_t images, keyframes;
        float expected;
    } const cases[] = {
        {0, 3, 3, 0},
        {1, 3, 3, 10},
        {1.5f, 3, 3, 20},          // halfway through the second keyframe
        {2.5f, 3, 3, 32.5f},
        {-0.5f, 3, 3, 32.5f},      // negative indices count from the end
        {4, 3, 3, 10},             // the fraction of 4 / 3
        {1, 0, 3, 0},              // no images: the first keyframe
        {1, -2, 3, 0},
        {1, 3, 0, 0},              // no keyframes
    };
    for (const Case& c : cases) {
        const float head = Run_ImageIndexToHead(c.index, c.images, times, lengths, c.keyframes);
        EXPECT_FALSE(std::isnan(head));
        EXPECT_NEAR(head, c.expected, 1e-4) << c.index << " / " << c.images << " of " << c.keyframes;
    }
    // Within 0.00001 of the next keyframe counts as that keyframe.
    EXPECT_NEAR(Run_ImageIndexToHead(0.9999999f, 1, times, lengths, 3), 30, 1e-3);
}

class RunAnimationInstance : public ObjectWorld {
protected:
    void SetUp() override {
        ObjectWorld::SetUp();
        g_GameHeader.newFormat = false;
        // The bare instance has no object type to dispatch Animation End to.
        Error_SetSilent(true);
    }
    void TearDown() override {
        Error_SetSilent(false);
        Error_ClearFlag();
        Instance_ForgetAll();
        ObjectWorld::TearDown();
    }
    CInstance* instance = nullptr;
};

TEST_F(RunAnimationInstance, OldFormatAnimationWrapsOnceWithoutASprite) {
    // Without a sprite the frame count is 0: any index of 0 or more wraps (and would run Animation
    // End every step); the index loses nothing.
    instance = new CInstance(100001, -1, false, 0, 0);
    Root("i", instance);
    instance->spriteIndex = -1;
    instance->imageIndex = 1.5f;
    instance->imageSpeed = 2.5f;
    Run_AdvanceAnimation(instance);
    EXPECT_FLOAT_EQ(instance->imageIndex, 4.0f);
    instance->imageSpeed = -10;
    Run_AdvanceAnimation(instance);
    EXPECT_FLOAT_EQ(instance->imageIndex, -6.0f);
}

TEST(RunAnimationViews, UnrotatedRegionRoundsAndTestsBoxesAndPoints) {
    ViewRegion r{};
    ViewRegion_FromView(0.4f, 0.6f, 100, 50, -30, &r);  // any angle at or below 0.0001 is unrotated
    EXPECT_EQ(r.marker, 0);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 1);
    EXPECT_EQ(r.right, 100);
    EXPECT_EQ(r.bottom, 51);

    struct Case {
        float l, t, rr, b;
        bool outside, boundary;
    } const boxes[] = {
        {10, 10, 20, 20, false, false},     // strictly inside
        {90, 10, 100, 20, false, true},     // right edge on the right bound
        {95, 10, 105, 20, false, true},     // straddles
        {101, 10, 110, 20, true, false},    // wholly outside
        {-10, -10, 200, 200, false, true},  // covers the view
    };
    for (const Case& c : boxes) {
        EXPECT_EQ(ViewRegion_Outside(r, true, 0, 0, c.l, c.t, c.rr, c.b), c.outside) << c.l;
        EXPECT_EQ(ViewRegion_OnBoundary(r, c.l, c.t, c.rr, c.b), c.boundary) << c.l;
    }
    EXPECT_TRUE(ViewRegion_Outside(r, false, 50, 60, 0, 0, 0, 0));
    EXPECT_FALSE(ViewRegion_Outside(r, false, 50, 51, 0, 0, 0, 0));
}

// A script may give a view any real: the integer bounds saturate (a value that is no number gives 0)
// instead of converting out of range, unrotated or rotated.
TEST(RunAnimationViews, BoundsOfUnboundedViewsSaturate) {
    const float nan = std::nanf(""), inf = INFINITY;
    struct Case {
        float x, y, w, h, angle;
        int32_t left, top, right, bottom;
    } const cases[] = {
        {nan, 0, 10, 10, 0, 0, 0, 0, 10},
        {0, 0, nan, nan, 0, 0, 0, 0, 0},
        {-inf, 0, inf, 10, 0, INT32_MIN, 0, 0, 10},  // -inf + inf is no number
        {0, -inf, 10, 10, 0, 0, INT32_MIN, 10, INT32_MIN},
        {1e30f, 0, 1e30f, 10, 0, INT32_MAX, 0, INT32_MAX, 10},
        {-1e30f, 0, 10, 10, 0, INT32_MIN, 0, INT32_MIN, 10},
        {0, 0, 1e30f, 1e30f, 45, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
        {0, 0, inf, 10, 45, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX},
        {0, 0, 10, 10, nan, 0, 0, 0, 0},  // every corner is no number
    };
    for (const Case& c : cases) {
        ViewRegion r{};
        ViewRegion_FromView(c.x, c.y, c.w, c.h, c.angle, &r);
        EXPECT_EQ(r.left, c.left) << c.x << " " << c.w << " " << c.angle;
        EXPECT_EQ(r.top, c.top) << c.y << " " << c.h << " " << c.angle;
        EXPECT_EQ(r.right, c.right) << c.x << " " << c.w << " " << c.angle;
        EXPECT_EQ(r.bottom, c.bottom) << c.y << " " << c.h << " " << c.angle;
    }
}

TEST(RunAnimationViews, RotatedRegionUsesItsEdges) {
    ViewRegion r{};
    ViewRegion_FromView(0, 0, 100, 100, 45, &r);  // a diamond around (50, 50)
    EXPECT_EQ(r.marker, 45);
    // A corner of the unrotated square lies outside the diamond but inside its bounds.
    EXPECT_TRUE(ViewRegion_Outside(r, false, 0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(ViewRegion_Outside(r, false, 50, 50, 0, 0, 0, 0));
    EXPECT_TRUE(ViewRegion_Outside(r, true, 0, 0, -5, -5, 1, 1));
    EXPECT_FALSE(ViewRegion_OnBoundary(r, 45, 45, 55, 55));  // inside all four edges
    EXPECT_TRUE(ViewRegion_OnBoundary(r, 40, -30, 60, 10));   // across the top corner
}

}  // namespace

}  // namespace Run_Animation_test
