// Skeleton data and state without a game: frames turned into track time across the wrap, a mirrored
// skeleton's angle, atlas pages beyond the prepared ones, data that outlives its sprite, the slot
// colour read back, bone state set through world coordinates, a rectangle that contains a polygon
// without crossing it, and a released state freed by the guard, once, after whoever holds it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Support_Registry.h"
#include "Platform/FrameRateTimer.h"
#include "Files/Sprite/Sprite_Main.h"

namespace SkeletonAnimation_test {

namespace {

const char* kAtlas = "a.png\nsize: 8, 8\nr\n  xy: 0, 0\n  size: 8, 8\n\nb.png\nsize: 8, 8\n\nc.png\nsize: 8, 8\n";
const char* kSkeleton = R"({"bones":[{"name":"root"},{"name":"arm","parent":"root","x":10}],
  "slots":[{"name":"body","bone":"root","attachment":"r"},{"name":"hit","bone":"root","attachment":"box"}],
  "skins":[{"name":"default","attachments":{"body":{"r":{"width":8,"height":8}},
           "hit":{"box":{"type":"boundingbox","vertices":[-4,-4,4,-4,4,4,-4,4]}}}}],
  "animations":{"t":{"duration":1}}})";

class SkeletonState : public ::testing::Test {
protected:
    void SetUp() override {
        m_timer = g_GameTimer;
        g_GameTimer.Init(30);
        std::memset(m_entries, 0, sizeof m_entries);
        m_entries[0].page = 5;
        m_entries[1].page = 6;
        TexturePageEntry* list[2] = {&m_entries[0], &m_entries[1]};
        const SkeletonPage pages[2] = {{8, 8, 0}, {8, 8, 0}};
        m_data = SkeletonData_Create(kSkeleton, int32_t(std::strlen(kSkeleton)), kAtlas, int32_t(std::strlen(kAtlas)),
                                     pages, 2, list);
        ASSERT_TRUE(m_data) << Spine_LastError();
        m_state = new CSkeletonAnimation(m_data);
    }
    void TearDown() override {
        if (m_state) CSkeletonAnimation::Release(m_state);
        if (m_data) SkeletonData_Delete(m_data);
        g_GameTimer = m_timer;
    }
    float TrackFrames() const { return m_state->m_pState->GetCurrent(0)->trackTime * 30; }

    FrameRateTimer m_timer;
    TexturePageEntry m_entries[2];
    CSkeletonAnimationData* m_data = nullptr;
    CSkeletonAnimation* m_state = nullptr;
};

TEST_F(SkeletonState, FramesStepForwardAcrossTheWrap) {
    m_state->Update(nullptr, nullptr, 28, 0, 0, 1, 1, 0);
    EXPECT_NEAR(TrackFrames(), 28, 1e-3);
    m_state->Update(nullptr, nullptr, 29.5f, 0, 0, 1, 1, 0);
    EXPECT_NEAR(TrackFrames(), 29.5, 1e-3);  // 1.5 frames on
    m_state->Update(nullptr, nullptr, 0.5f, 0, 0, 1, 1, 0);
    EXPECT_NEAR(TrackFrames(), 30.5, 1e-3);  // one frame on, through the wrap
    EXPECT_NEAR(m_state->GetFrame(0), 0.5, 1e-3);
}

TEST_F(SkeletonState, OneNegativeScaleNegatesTheAngleAndMirrorsThePose) {
    m_state->Update(nullptr, nullptr, 0, 50, 60, -1, 1, 30);
    EXPECT_FLOAT_EQ(m_state->m_LastAngle, -30);
    const Kit::Bone& arm = m_state->m_pSkeleton->bones[1];
    EXPECT_LT(arm.worldX, 50);  // the arm points left
    EXPECT_FLOAT_EQ(m_state->m_pSkeleton->scaleX, -1);  // restored after the pose
    m_state->Update(nullptr, nullptr, 0, 50, 60, -1, -1, 30);
    EXPECT_FLOAT_EQ(m_state->m_LastAngle, 30);
}

TEST_F(SkeletonState, PagesPastThePreparedOnesTakeTheLastEntry) {
    EXPECT_EQ(m_data->GetAtlasPageCount(), 3);
    EXPECT_EQ(m_data->GetAtlasPageTexture(0), 5);
    EXPECT_EQ(m_data->GetAtlasPageTexture(1), 6);
    EXPECT_EQ(m_data->GetAtlasPageTexture(2), 6);
    EXPECT_EQ(m_data->GetAtlasPageTexture(9), 5);  // past the last: the first
}

TEST_F(SkeletonState, DataOutlivesItsSpriteWhileAStateUsesIt) {
    SkeletonData_Delete(m_data);  // the sprite lets go
    m_data = nullptr;
    m_state->Update(nullptr, nullptr, 3, 10, 10, 1, 1, 0);
    float x0, y0, x1, y1;
    EXPECT_TRUE(m_state->GetMinMax(&x0, &y0, &x1, &y1));
    EXPECT_FLOAT_EQ(x1 - x0, 8);
}

TEST_F(SkeletonState, SlotColourAndBoundsQueries) {
    m_state->m_pSkeleton->FindSlot("body")->colour = Kit::Colour{1, 0.5f, 0, 0.25f};
    EXPECT_EQ(m_state->GetSlotColour("body"), 0xFF007FFFu);
    EXPECT_EQ(m_state->GetSlotColour("nope"), 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(m_state->GetSlotAlpha("nope"), 1);
    // A rectangle around the 8 x 8 box (at 100, 100) crosses it only with its diagonal.
    EXPECT_TRUE(m_state->CollisionRectangle(0, 100, 100, 1, 1, 0, 90, 90, 110, 110));
    EXPECT_FALSE(m_state->CollisionRectangle(0, 100, 100, 1, 1, 0, 90, 90, 110, 95));
    EXPECT_TRUE(m_state->CollisionPoint(0, 100, 100, 1, 1, 0, 101, 99));
    EXPECT_FALSE(m_state->CollisionLine(0, 100, 100, 1, 1, 0, 0, 0, 10, 10));
    std::string name;
    std::vector<float> points;
    EXPECT_TRUE(m_state->GetBounds(0, &name, &points));
    EXPECT_EQ(name, "box");
    EXPECT_EQ(points.size(), 8u);
    EXPECT_FALSE(m_state->GetBounds(99, &name, &points));
}

TEST_F(SkeletonState, MissingNamesAndEmptyTracksAnswerEmpty) {
    EXPECT_FALSE(m_state->SetAnimation("none", true, nullptr));
    m_state->ClearTrack(0);
    EXPECT_STREQ(m_state->GetAnimationName(0), "");
    EXPECT_EQ(m_state->GetFrame(0), 0);
    EXPECT_EQ(m_state->GetAnimationDuration("none"), 0);
    EXPECT_TRUE(m_state->GetEventFrames("t", "x").empty());
    EXPECT_FALSE(m_state->DestroyAttachment("none"));
}

// A copy carries the source's track, slot attachments (an emptied slot and a created attachment,
// which the copy makes its own), mixes, collision flag and last pose, mirrored and turned.
TEST_F(SkeletonState, ACopyTakesTheWholeState) {
    m_state->CreateAttachment("gem", 5, 4, 4, false, 0, 0, 1, 1, 3, 2, 1, 1, 0, Kit::Colour{});
    m_state->SetAttachment("body", "gem", false);
    m_state->SetAttachment("hit", nullptr, false);
    m_state->SetMix("t", "t", 0.25f);
    m_state->m_DrawCollision = true;
    m_state->Update(nullptr, nullptr, 12, 50, 60, -2, 1, 30);
    CSkeletonAnimation* copy = new CSkeletonAnimation(m_data);
    copy->CopyFrom(m_state);
    EXPECT_STREQ(copy->GetAnimationName(0), "t");
    EXPECT_NEAR(copy->GetFrame(0), 12, 1e-3);
    EXPECT_FLOAT_EQ(copy->m_LastFrame, 12);
    EXPECT_FLOAT_EQ(copy->m_LastAngle, m_state->m_LastAngle);
    EXPECT_FLOAT_EQ(copy->m_pSkeleton->x, 50);
    EXPECT_FLOAT_EQ(copy->m_pSkeleton->scaleX, -2);
    EXPECT_EQ(copy->m_LastDirection, 0);
    EXPECT_FALSE(copy->m_NeedsUpdate);
    EXPECT_TRUE(copy->m_DrawCollision);
    ASSERT_EQ(copy->m_Created.size(), 1u);
    EXPECT_NE(copy->m_Created[0].attachment, m_state->m_Created[0].attachment);
    EXPECT_EQ(copy->m_pSkeleton->FindSlot("body")->attachment, copy->m_Created[0].attachment);
    EXPECT_EQ(copy->m_pSkeleton->FindSlot("hit")->attachment, nullptr);
    ASSERT_EQ(copy->m_pStateData->mixes.size(), 1u);
    EXPECT_FLOAT_EQ(copy->m_pStateData->mixes[0].duration, 0.25f);
    const Kit::Bone& a = m_state->m_pSkeleton->bones[1];
    const Kit::Bone& b = copy->m_pSkeleton->bones[1];
    EXPECT_FLOAT_EQ(b.worldX, a.worldX);
    EXPECT_FLOAT_EQ(b.worldY, a.worldY);
    // The source may go first: the copy's attachments are its own.
    CSkeletonAnimation::Release(m_state);
    m_state = nullptr;
    EXPECT_STREQ(copy->GetAttachmentName("body"), "gem");
    CSkeletonAnimation::Release(copy);
}

// The setup pose's size is its regions' bounds: one 40 x 20 region measures 40 x 20.
TEST_F(SkeletonState, ARegionMeasuresItsSize) {
    const char* skeleton = R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root","attachment":"r"}],
      "skins":[{"name":"default","attachments":{"s":{"r":{"width":40,"height":20,"x":7}}}}]})";
    TexturePageEntry* list[2] = {&m_entries[0], &m_entries[1]};
    const SkeletonPage pages[2] = {{8, 8, 0}, {8, 8, 0}};
    CSkeletonAnimationData* d = SkeletonData_Create(skeleton, int32_t(std::strlen(skeleton)), kAtlas,
                                                    int32_t(std::strlen(kAtlas)), pages, 2, list);
    ASSERT_TRUE(d) << Spine_LastError();
    int32_t w = 0, h = 0;
    EXPECT_TRUE(SkeletonData_Measure(d, &w, &h));
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 20);
    SkeletonData_Delete(d);
}

// A "worldX" less than 0.01 off the bone's (and no "worldY") is no move: "x" and "y" are used; one
// far enough off moves the bone there instead.
TEST_F(SkeletonState, ABoneStateTakesTheWorldPositionOnlyWhenItMoved) {
    m_state->Update(nullptr, nullptr, 0, 50, 60, 1, 1, 0);
    const Kit::Bone& arm = m_state->m_pSkeleton->bones[1];
    const int32_t near = DsMap_Build(3, "worldX", double(arm.worldX) + 0.005, (const char*)nullptr, "x", 3.0,
                                     (const char*)nullptr, "y", 4.0, (const char*)nullptr);
    ASSERT_GE(near, 0);
    EXPECT_TRUE(m_state->SetBoneState("arm", near));
    EXPECT_FLOAT_EQ(arm.x, 3);
    EXPECT_FLOAT_EQ(arm.y, 4);
    DsMap_DestroyByIndex(near);
    const int32_t far = DsMap_Build(3, "worldX", double(arm.worldX) + 5, (const char*)nullptr, "x", 3.0,
                                    (const char*)nullptr, "y", 4.0, (const char*)nullptr);
    EXPECT_TRUE(m_state->SetBoneState("arm", far));
    EXPECT_FLOAT_EQ(arm.x, 15);  // set up at 10, moved 5 right in an unturned root
    EXPECT_FLOAT_EQ(arm.y, 0);   // the world y unchanged
    DsMap_DestroyByIndex(far);
}

// One update at a NaN frame (a script's image_index) must not turn the track time into NaN, which no
// later frame would bring back (bounds and collisions would stay NaN too).
TEST_F(SkeletonState, ReviewANaNFrameDoesNotPoisonTheTrackTime) {
    m_state->Update(nullptr, nullptr, 5, 0, 0, 1, 1, 0);
    m_state->Update(nullptr, nullptr, std::nanf(""), 0, 0, 1, 1, 0);
    m_state->Update(nullptr, nullptr, 15, 0, 0, 1, 1, 0);
    EXPECT_FALSE(std::isnan(TrackFrames()));
    EXPECT_NEAR(TrackFrames(), 15, 1e-3);
}

// A built-in that resolved the state holds it: the release marks it gone at once and frees it when
// the built-in returns; a second release asks nothing more. A walk's hold outlives a release too.
TEST_F(SkeletonState, AReleasedStateIsFreedByTheGuardOnceAfterItsHolders) {
    {
        const BuiltinGuard builtin;
        CSkeletonAnimation* s = Guard_Resolved(m_state);
        m_state = nullptr;
        CSkeletonAnimation::Release(s);
        CSkeletonAnimation::Release(s);
        EXPECT_TRUE(s->Released());
        EXPECT_EQ(Guard_Pending(), 1);
        s->SetFrame(0, 4);  // still memory of its own until the built-in returns
        EXPECT_NEAR(s->GetFrame(0), 4, 1e-3);
    }
    EXPECT_EQ(Guard_Pending(), 0);

    // Outside any built-in the walk's hold is all that keeps it: freed when the hold ends.
    auto* held = new CSkeletonAnimation(m_data);
    {
        const CSkeletonAnimation::Hold hold(held);
        CSkeletonAnimation::Release(held);
        EXPECT_TRUE(held->Released());
        held->Update(nullptr, nullptr, 3, 0, 0, 1, 1, 0);
        CSkeletonAnimation::Release(held);
    }
    EXPECT_EQ(Guard_Pending(), 0);
}

}  // namespace

}  // namespace SkeletonAnimation_test
