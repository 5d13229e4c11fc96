// The skeleton kit worked by hand: bones posed with and without y-down, keys between frames and
// stepped, a crossfade halfway, events once per pass, a quad clipped by a triangle, bounding
// polygons, and texts that are refused with a reason rather than read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "Files/Animation/Kit/Kit.h"

namespace Kit_test {

namespace {

// One 64 x 64 page holding a single 32 x 32 region named "square". Load uses this text unless a
// test passes another, so skins in the cases below find their image by an attachment named
// "square" or by a path of "square".
const char* kAtlas = "page.png\nsize: 64, 64\nsquare\n  xy: 0, 0\n  size: 32, 32\n";

// Members are destroyed in reverse order, so data goes before the atlas it was read against. Keep
// atlas declared first.
struct Loaded {
    std::unique_ptr<Kit::Atlas> atlas;
    std::unique_ptr<Kit::SkeletonData> data;
    std::string error;
};

// The skeleton is read only once the atlas exists. If the atlas is refused, data stays null and
// error holds the atlas's reason, so a test checks data alone and prints error. Both readers get
// an explicit length.
Loaded Load(const std::string& skeleton, const char* atlasText = kAtlas) {
    Loaded l;
    l.atlas.reset(Kit::Atlas_Create(atlasText, int32_t(std::strlen(atlasText)), "", &l.error));
    if (l.atlas) l.data.reset(Kit::SkeletonData_Read(skeleton.data(), int32_t(skeleton.size()), l.atlas.get(), &l.error));
    return l;
}

// The cases are y up unless they say otherwise; the run-time's skeletons turn y-down on for the
// whole process, so each case starts from y up and leaves the flag as it found it.
class KitTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_yDown = Kit::g_YDown;
        Kit::g_YDown = false;
    }
    void TearDown() override { Kit::g_YDown = m_yDown; }

private:
    bool m_yDown = false;
};

// A root at the origin turned 90 degrees and a child 10 along it, turned 90 more.
const std::string kChain = R"({"bones":[{"name":"root","rotation":90},
    {"name":"arm","parent":"root","x":10,"rotation":90}]})";

// Worked by hand: the root stands at (100, 100) turned 90 degrees, so the arm's local (10, 0)
// becomes (0, 10) and lands at (100, 110). With y-down the offset is negated in y, giving (100,
// 90). The rotations add up to 90 + 90 = 180.
TEST_F(KitTest, TwoBoneChainPosesWithAndWithoutYDown) {
    Loaded l = Load(kChain);
    ASSERT_TRUE(l.data) << l.error;
    Kit::Skeleton sk(l.data.get());
    sk.x = 100, sk.y = 100;
    struct Case {
        bool yDown;
        float armX, armY, armRotation;
    } cases[] = {{false, 100, 110, 180}, {true, 100, 90, -180}};
    for (const Case& c : cases) {
        // The same skeleton serves both cases, so UpdateWorldTransform has to follow the flag at
        // the time of the call. The last case leaves the flag true, and TearDown puts the saved
        // value back.
        Kit::g_YDown = c.yDown;
        sk.UpdateWorldTransform();
        const Kit::Bone& arm = sk.bones[1];
        EXPECT_NEAR(arm.worldX, c.armX, 1e-4) << c.yDown;
        EXPECT_NEAR(arm.worldY, c.armY, 1e-4) << c.yDown;
        // 180 and -180 are the same direction, and rounding can tip an angle at that limit to
        // either sign, so the magnitudes are compared.
        EXPECT_NEAR(std::fabs(arm.WorldRotationX()), std::fabs(c.armRotation), 1e-3) << c.yDown;
    }
}

// "turn" and "hold" share their keys and differ in the stepped curve. "still" and "up" have one
// key each, so their angle is constant and a mix of them depends on its weight alone. "walk" puts
// its event and its attachment change at 0.5 of a 1 second loop. "other" borrows the "square"
// region through its path, and the "step" key gives no string, which leaves the default "left" to
// be read.
const std::string kAnimated = R"({"bones":[{"name":"root"}],
  "slots":[{"name":"body","bone":"root","attachment":"square"}],
  "skins":[{"name":"default","attachments":{"body":{"square":{"width":32,"height":32},
                                                    "other":{"path":"square","width":10,"height":10}}}}],
  "events":{"step":{"int":3,"string":"left"}},
  "animations":{
    "turn":{"bones":{"root":{"rotate":[{"time":0,"angle":0},{"time":1,"angle":90}]}}},
    "hold":{"bones":{"root":{"rotate":[{"time":0,"angle":0,"curve":"stepped"},{"time":1,"angle":90}]}}},
    "still":{"bones":{"root":{"rotate":[{"time":0,"angle":0}]}}},
    "up":{"bones":{"root":{"rotate":[{"time":0,"angle":90}]}}},
    "walk":{"duration":1,"events":[{"time":0.5,"name":"step"}],
            "slots":{"body":{"attachment":[{"time":0,"name":"square"},{"time":0.5,"name":"other"}]}}}}})";

// "turn" runs from 0 to 90 over one second, so 0.25 gives 90 x 0.25 = 22.5. "hold" keeps the angle
// of its first key right up to time 1, then jumps to 90.
TEST_F(KitTest, KeysInterpolateBetweenFramesUnlessStepped) {
    Loaded l = Load(kAnimated);
    ASSERT_TRUE(l.data) << l.error;
    Kit::Skeleton sk(l.data.get());
    struct Case {
        const char* animation;
        float time, rotation;
    } cases[] = {{"turn", 0.5f, 45}, {"turn", 0.25f, 22.5f}, {"turn", 1, 90}, {"hold", 0.5f, 0}, {"hold", 1, 90}};
    // One skeleton takes all the cases in turn, so an apply must not build on the pose before it:
    // "hold" at 0.5 expects 0 straight after "turn" at 1 left 90.
    for (const Case& c : cases) {
        Kit::Animation_Apply(*l.data->FindAnimation(c.animation), sk, -1, c.time, false, 1, true, nullptr);
        EXPECT_NEAR(sk.bones[0].rotation, c.rotation, 1e-4) << c.animation << " at " << c.time;
    }
}

TEST_F(KitTest, CrossfadeHalfwayBlendsTheTwoPoses) {
    Loaded l = Load(kAnimated);
    ASSERT_TRUE(l.data) << l.error;
    Kit::Skeleton sk(l.data.get());
    Kit::AnimationStateData mixes(l.data.get());
    // The mix is set for the pair going from "still" to "up" and lasts one second, so the time
    // since the change is also the weight of the new pose.
    mixes.SetMix(l.data->FindAnimation("still"), l.data->FindAnimation("up"), 1);
    Kit::AnimationState state(&mixes);
    state.SetAnimation(0, l.data->FindAnimation("still"), true);
    state.Update(0);
    state.Apply(sk);
    EXPECT_NEAR(sk.bones[0].rotation, 0, 1e-4);
    state.SetAnimation(0, l.data->FindAnimation("up"), true);
    // Half of the one second mix: 0 + (90 - 0) x 0.5 = 45. The next update brings the total to 1.1
    // seconds, beyond the end of the mix.
    state.Update(0.5f);
    state.Apply(sk);
    EXPECT_NEAR(sk.bones[0].rotation, 45, 1e-3);
    state.Update(0.6f);  // past the mix: the new pose alone
    state.Apply(sk);
    EXPECT_NEAR(sk.bones[0].rotation, 90, 1e-3);
}

// The listener is a plain function without an argument for the test's own data, so it reports
// through these two variables. The count is reset for each case; the string is not.
int s_Events = 0;
std::string s_LastString;
// The listener is called for other kinds of event as well, so the type is tested before e is read.
// A key without its own string falls back to the one in its event data.
void Count(Kit::AnimationState*, Kit::EventType type, Kit::TrackEntry*, const Kit::Event* e) {
    if (type != Kit::EventType::Event) return;
    ++s_Events;
    s_LastString = e->hasString ? e->stringValue : e->data->stringValue;
}

// The event sits at 0.5 of a looping second, so it is due at 0.5, 1.5 and so on. Eight steps of
// 0.25 reach 2.0 and pass two of them; a single step of 2.0 must report both as well. Five steps
// of 0.1 and one of 0.5 end on the key's own time, which counts, while 0.3 stops short.
TEST_F(KitTest, AnEventFiresOncePerPassAfterTheApply) {
    Loaded l = Load(kAnimated);
    ASSERT_TRUE(l.data) << l.error;
    struct Case {
        float step;
        int32_t steps, events;
    } cases[] = {{0.25f, 8, 2}, {0.1f, 5, 1}, {2.0f, 1, 2}, {0.5f, 1, 1}, {0.3f, 1, 0}};
    for (const Case& c : cases) {
        // Skeleton, mixes and state are new for each case, so track time starts at 0 again. The
        // state holds a pointer to the mixes and must be destroyed first, which this order of
        // declaration gives.
        Kit::Skeleton sk(l.data.get());
        Kit::AnimationStateData mixes(l.data.get());
        Kit::AnimationState state(&mixes);
        state.listener = Count;
        s_Events = 0;
        state.SetAnimation(0, l.data->FindAnimation("walk"), true);
        // The pose at time 0 is applied before the counted steps and must fire nothing, otherwise
        // the 0.3 case would not end at 0.
        state.Update(0);
        state.Apply(sk);
        for (int32_t i = 0; i < c.steps; ++i) {
            state.Update(c.step);
            state.Apply(sk);
        }
        EXPECT_EQ(s_Events, c.events) << c.step << " x " << c.steps;
    }
    EXPECT_EQ(s_LastString, "left");  // the event data's default string
}

TEST_F(KitTest, AttachmentKeysSwitchTheSlot) {
    Loaded l = Load(kAnimated);
    ASSERT_TRUE(l.data) << l.error;
    Kit::Skeleton sk(l.data.get());
    EXPECT_EQ(sk.slots[0].attachment->name, "square");
    // 0.75 lies past the last attachment key, at 0.5, so that key still decides and the slot shows
    // "other". Before the apply the slot had its attachment from the setup pose.
    Kit::Animation_Apply(*l.data->FindAnimation("walk"), sk, -1, 0.75f, false, 1, true, nullptr);
    EXPECT_EQ(sk.slots[0].attachment->name, "other");
}

// Adds up half the cross product of two sides of each triangle. The absolute value makes winding
// irrelevant. Vertices are x, y pairs, hence index x 2. Overlapping triangles count twice, so a
// clipper that emitted a piece double would show up as too large an area. Empty lists give 0.
float Area(const std::vector<float>& v, const std::vector<uint16_t>& tris) {
    float a = 0;
    for (size_t t = 0; t < tris.size(); t += 3) {
        const float* p = &v[tris[t] * 2u];
        const float* q = &v[tris[t + 1] * 2u];
        const float* r = &v[tris[t + 2] * 2u];
        a += std::fabs((q[0] - p[0]) * (r[1] - p[1]) - (r[0] - p[0]) * (q[1] - p[1])) / 2;
    }
    return a;
}

TEST_F(KitTest, AQuadClippedByATriangleKeepsTheOverlap) {
    // The clip triangle (0,0) (20,0) (0,20) over the quad (0,0)-(10,10): the quad lies inside the
    // triangle's hypotenuse, so all of it stays; over (5,5)-(15,15) only the corner below x + y = 20.
    const std::string text = R"({"bones":[{"name":"root"}],
      "slots":[{"name":"clip","bone":"root","attachment":"tri"}],
      "skins":[{"name":"default","attachments":{"clip":{"tri":{"type":"clipping","vertices":[0,0,20,0,0,20]}}}}]})";
    Loaded l = Load(text);
    ASSERT_TRUE(l.data) << l.error;
    Kit::Skeleton sk(l.data.get());
    // The pose has to be worked out before ClipStart, since the clip polygon is placed by its
    // bone. The root is at the origin and unturned, so world and local coordinates agree here.
    sk.UpdateWorldTransform();
    Kit::SkeletonClipping clipper;
    clipper.ClipStart(sk.slots[0], *sk.slots[0].attachment);
    const uint16_t quad[6] = {0, 1, 2, 2, 3, 0};
    const float uvs[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    struct Case {
        // In the second case the line x + y = 20 runs through the corners (15, 5) and (5, 15),
        // which cuts the 10 x 10 quad along its diagonal: 100 / 2 = 50. The third quad lies wholly
        // outside and must leave nothing.
        float x0, y0, x1, y1, area;
    } cases[] = {{0, 0, 10, 10, 100}, {5, 5, 15, 15, 50}, {30, 30, 40, 40, 0}};
    for (const Case& c : cases) {
        const float v[8] = {c.x0, c.y0, c.x1, c.y0, c.x1, c.y1, c.x0, c.y1};
        // The clipper is reused, so each call must replace the earlier output. If it appended, the
        // last case would still measure the areas before it.
        clipper.ClipTriangles(v, quad, 2, uvs);
        EXPECT_NEAR(Area(clipper.clippedVertices, clipper.clippedTriangles), c.area, 1e-3) << c.x0;
        // New corners on a cut edge get texture coordinates interpolated between the quad's own,
        // so they cannot leave 0 to 1 except by rounding.
        for (float u : clipper.clippedUVs) EXPECT_TRUE(u >= -1e-4f && u <= 1 + 1e-4f);
    }
}

TEST_F(KitTest, BoundingPolygonsContainPointsAndCrossSegments) {
    const std::string text = R"({"bones":[{"name":"root"}],
      "slots":[{"name":"hit","bone":"root","attachment":"box"}],
      "skins":[{"name":"default","attachments":{"hit":{"box":{"type":"boundingbox","vertices":[0,0,10,0,10,10,0,10]}}}}]})";
    Loaded l = Load(text);
    ASSERT_TRUE(l.data) << l.error;
    Kit::Skeleton sk(l.data.get());
    sk.UpdateWorldTransform();
    Kit::SkeletonBounds b;
    b.Update(sk, true);
    // The queries below mean nothing without exactly one polygon, so a different count ends the
    // test here.
    ASSERT_EQ(b.polygons.size(), 1u);
    EXPECT_FLOAT_EQ(b.maxX, 10);
    EXPECT_TRUE(b.ContainsPoint(5, 5));
    EXPECT_FALSE(b.ContainsPoint(15, 5));
    // This segment starts left of the box and ends inside it, crossing the edge x = 0. The next
    // one runs along y = 20, above the box's top at 10.
    EXPECT_TRUE(b.IntersectsSegment(-5, 5, 5, 5));
    EXPECT_FALSE(b.IntersectsSegment(-5, 20, 20, 20));
    EXPECT_FALSE(b.IntersectsSegment(2, 2, 8, 8));  // wholly inside crosses no edge
}

TEST_F(KitTest, MalformedTextsAreRefusedWithAReason) {
    // Each text is meant to fail for one reason. Among those without a note, "zz" is a bone that
    // does not exist, "missing" is a region the atlas lacks and "nope" is an event that was never
    // declared. 1e300 is valid JSON but exceeds the largest float, about 3.4e38.
    const char* skeletons[] = {
        "",
        "[1,2]",
        "{\"bones\":[]}",
        "{\"bones\":[{\"name\":\"a\"},{\"name\":\"b\"}]}",                    // second root
        "{\"bones\":[{\"name\":\"a\",\"parent\":\"a\"}]}",                    // parent not earlier
        "{\"bones\":[{\"name\":\"a\",\"x\":\"far\"}]}",                       // wrong kind
        "{\"bones\":[{\"name\":\"a\",\"x\":1e300}]}",                         // out of range
        "{\"bones\":[{\"name\":\"a\"}],\"slots\":[{\"name\":\"s\",\"bone\":\"zz\"}]}",
        "{\"bones\":[{\"name\":\"a\"}],\"slots\":[{\"name\":\"s\",\"bone\":\"a\"}],"
        "\"skins\":[{\"name\":\"default\",\"attachments\":{\"s\":{\"m\":{\"type\":\"mesh\",\"path\":\"square\","
        "\"vertices\":[0,0,1,0,0,1],\"uvs\":[0,0,1,0,0,1],\"triangles\":[0,1,7]}}}}]}",  // index past vertices
        "{\"bones\":[{\"name\":\"a\"}],\"slots\":[{\"name\":\"s\",\"bone\":\"a\"}],"
        "\"skins\":[{\"name\":\"default\",\"attachments\":{\"s\":{\"r\":{\"path\":\"missing\"}}}}]}",
        "{\"bones\":[{\"name\":\"a\"}],\"animations\":{\"x\":{\"bones\":{\"a\":{\"rotate\":"
        "[{\"time\":1},{\"time\":0}]}}}}}",  // falling key times
        "{\"bones\":[{\"name\":\"a\"}],\"animations\":{\"x\":{\"events\":[{\"time\":0,\"name\":\"nope\"}]}}}",
        "{\"bones\":[{\"name\":\"a\"}",  // cut short
    };
    // The default atlas is valid, so a refusal here comes from the skeleton text. Null data alone
    // is not enough: the reader must also give a reason.
    for (const char* s : skeletons) {
        Loaded l = Load(s);
        EXPECT_FALSE(l.data) << s;
        EXPECT_FALSE(l.error.empty()) << s;
    }
    // In order: a size line with no page name before it, a page of zero width, a region whose 4 +
    // 8 = 12 exceeds the page's 8, and a page without a size.
    const char* atlases[] = {"size: 4,4\n", "p.png\nsize: 0, 4\n", "p.png\nsize: 8, 8\nr\n  xy: 4, 4\n  size: 8, 8\n",
                             "p.png\n"};
    for (const char* a : atlases) {
        std::string error;
        std::unique_ptr<Kit::Atlas> atlas(Kit::Atlas_Create(a, int32_t(std::strlen(a)), "", &error));
        EXPECT_FALSE(atlas) << a;
        EXPECT_FALSE(error.empty()) << a;
    }
}

}  // namespace

}  // namespace Kit_test
