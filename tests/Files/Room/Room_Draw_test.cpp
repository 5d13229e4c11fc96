// Room drawing without pixels: the track-path lookup, the depth layers are drawn at, the fast paths
// of the draw-family event passes against the full layer walk, and event passes whose events take
// instances off the layer being walked.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Room/RoomTestUtil.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Switch.h"
#include "Files/Room/Room_Views.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "kit/SpriteWriter.h"
#include "Platform/GC.h"

namespace Room_Draw_test {

namespace {

using roomtest::Lines;
using roomtest::RoomFixture;
using Strings = std::vector<std::string>;

constexpr int32_t kDrawBegin = 72;

// ---- track paths ----

struct PathMap {
    std::vector<TrackPathSlot> slots;
    TrackPathMap map;
    explicit PathMap(int32_t capacity) : slots(size_t(capacity)) { map = {slots.data(), capacity}; }
    // Robin-hood insertion, as the evaluation map stores its entries.
    void Insert(void* const* path, int32_t length) {
        TrackPathSlot entry{TrackPathMap_Hash(path, length), length, path, nullptr};
        const uint32_t mask = uint32_t(map.capacity) - 1;
        uint32_t index = entry.hash & mask, distance = 0;
        for (;;) {
            TrackPathSlot& slot = slots[index];
            if (slot.hash == 0) {
                slot = entry;
                return;
            }
            const uint32_t theirs = (index - (slot.hash & mask)) & mask;
            if (theirs < distance) {
                std::swap(slot, entry);
                distance = theirs;
            }
            index = (index + 1) & mask;
            ++distance;
        }
    }
};

void* P(uintptr_t v) { return reinterpret_cast<void*>(v); }

TEST(TrackPathMap, HashRotatesEachEntryByItsPlacePlusSeven) {
    void* one[] = {P(0x80)};
    EXPECT_EQ(TrackPathMap_Hash(one, 1), (0x80u >> 7) | (0x80u << 25 & 0x7FFFFFFFu));
    void* two[] = {P(0x80), P(0x100)};
    void* three[] = {P(0x80), P(0x100), P(0x200 << 9)};
    EXPECT_EQ(TrackPathMap_Hash(three, 3), 1u ^ 1u ^ 0x200u);  // 0x80 ror 7 = 1, 0x100 ror 8 = 1
    // 1 ^ 1 is 0, the mark of an empty slot: such a path is kept under 1.
    EXPECT_EQ(TrackPathMap_Hash(two, 2), 1u);
    void* high[] = {P(uintptr_t(0x1234500000080ull))};
    EXPECT_EQ(TrackPathMap_Hash(high, 1), TrackPathMap_Hash(one, 1)) << "only the low 32 bits count";
}

TEST(TrackPathMap, FindsStoredPathsAndMissesOthers) {
    PathMap m(8);
    void* a[] = {P(0x1000), P(0x3000)};
    void* b[] = {P(0x1000), P(0x3000), P(0x5000)};
    void* c[] = {P(0x5000)};
    void* d[] = {P(0x3000), P(0x1000)};
    m.Insert(a, 2);
    m.Insert(b, 3);
    m.Insert(c, 1);
    for (auto [path, length] : {std::pair<void**, int32_t>{a, 2}, {b, 3}, {c, 1}}) {
        const int32_t slot = TrackPathMap_FindIndex(m.map, path, length);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(m.slots[size_t(slot)].path, path);
    }
    // Equal pointers in another order, a copy of a stored path, a prefix, a longer path.
    void* copyOfA[] = {P(0x1000), P(0x3000)};
    EXPECT_EQ(m.slots[size_t(TrackPathMap_FindIndex(m.map, copyOfA, 2))].path, a);
    EXPECT_EQ(TrackPathMap_FindIndex(m.map, d, 2), -1);
    EXPECT_EQ(TrackPathMap_FindIndex(m.map, b, 1), -1);
    void* e[] = {P(0x1000), P(0x3000), P(0x5000), P(0x4000)};
    EXPECT_EQ(TrackPathMap_FindIndex(m.map, e, 4), -1);
    // An empty or malformed map finds nothing.
    EXPECT_EQ(TrackPathMap_FindIndex(TrackPathMap{}, a, 2), -1);
    TrackPathMap odd{m.slots.data(), 6};
    EXPECT_EQ(TrackPathMap_FindIndex(odd, a, 2), -1);
}

TEST(TrackPathMap, CollidingPathsAreFoundPastEachOtherAndTheSearchStopsEarly) {
    // Paths of one pointer whose hashes share their low three bits land in the same home slot.
    PathMap m(8);
    std::vector<std::vector<void*>> paths;
    for (uintptr_t k = 1; k <= 5; ++k) paths.push_back({P(k << 10)});  // ror 7: k << 3, home slot 0
    for (auto& p : paths) m.Insert(p.data(), 1);
    for (auto& p : paths) {
        const int32_t slot = TrackPathMap_FindIndex(m.map, p.data(), 1);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(m.slots[size_t(slot)].path, p.data());
    }
    void* absent[] = {P(uintptr_t(9) << 10)};
    EXPECT_EQ(TrackPathMap_FindIndex(m.map, absent, 1), -1);
    // A full map without the path ends after one round.
    PathMap full(4);
    std::vector<std::vector<void*>> many;
    for (uintptr_t k = 1; k <= 4; ++k) many.push_back({P(k << 10)});
    for (auto& p : many) full.Insert(p.data(), 1);
    EXPECT_EQ(TrackPathMap_FindIndex(full.map, absent, 1), -1);
}

// ---- depths ----

TEST(LayerDrawDepth, ForcedDepthIsUsedAsSetAndLayerDepthsStayInTheDrawableRange) {
    CLayer layer;
    g_LayerForceDrawDepth = false;  // a game of an earlier test may have forced it
    for (auto [depth, drawn] : {std::pair{-100, -100.0f}, {100, 100.0f}, {20000, 16000.0f}, {-20000, -16000.0f}}) {
        layer.depth = depth;
        EXPECT_EQ(Layer_DrawDepth(&layer), drawn) << depth;
    }
    g_LayerForceDrawDepth = true;
    g_LayerForcedDepth = 25000.0f;
    EXPECT_EQ(Layer_DrawDepth(&layer), 25000.0f);
    g_LayerForcedDepth = -7.5f;
    EXPECT_EQ(Layer_DrawDepth(&layer), -7.5f);
    g_LayerForceDrawDepth = false;
}

// ---- event passes ----

class DrawPassTest : public RoomFixture {
protected:
    kit::Package p{17};

    void SetUp() override {
        RoomFixture::SetUp();
        LayerCallbackInstance = nullptr;  // a layer built-in run by an earlier test may have made it
    }
    void TearDown() override {
        LayerCallbackInstance = nullptr;
        RoomFixture::TearDown();
    }
    // Objects 0 "a" and 1 "b" print their Draw Begin event ("a" / "b"); object
    // 2 "c" has none.
    void Objects(bool bHasEvent) {
        auto say = [&](const char* name) {
            return kit::ObjectEvent{8, kDrawBegin,
                                    p.AddCode(std::string("db_") + name,
                                              "push.s \"@" + std::string(name) +
                                                  "\"\nconv.s.v\ncall.i show_debug_message, 1\npopz.v\nexit.i")};
        };
        kit::ObjectDef a{.name = "a"}, b{.name = "b"}, c{.name = "c"};
        a.events = {say("a")};
        if (bHasEvent) b.events = {say("b")};
        p.objects = {a, b, c};
    }
    CRoom* Start(std::vector<kit::RoomLayerDef> layers, std::vector<kit::RoomInstanceDef> instances) {
        kit::RoomDef r{.name = "r_draw", .flags = kit::kRoomLayered};
        r.layers = std::move(layers);
        r.instances = std::move(instances);
        p.rooms = {r};
        p.gen8.roomOrder = {0};
        p.gen8.lastInstanceId = 100100;
        EXPECT_TRUE(Load(p)) << Code_LastLoadError();
        Run_Start();
        return CurrentRoom;
    }
    Strings Pass() {
        Lines().clear();
        Layer_PerformEventPass(RoomViewRect{0, 0, 640, 480}, 8, kDrawBegin);
        return Lines();
    }
    // The pass once on its fast path, once with the layer-script instance that turns it off.
    void ExpectFastMatchesFull(const Strings& expected) {
        ASSERT_EQ(LayerCallbackInstance, nullptr);
        EXPECT_EQ(Pass(), expected) << "fast path";
        LayerCallbackInstance = new CInstance(0, -1, false, 0, 0);
        GC_AddEngineRoot(reinterpret_cast<CScriptObject**>(&LayerCallbackInstance));
        EXPECT_EQ(Pass(), expected) << "full walk";
        LayerCallbackInstance = nullptr;
    }
};

TEST_F(DrawPassTest, OneObjectWithOneInstanceVisitsOnlyItsLayer) {
    Objects(false);
    Start({{.name = "top", .id = 1, .depth = -10, .instances = {100002}},
           {.name = "low", .id = 2, .depth = 10, .instances = {100001}}},
          {{.x = 1, .object = 0, .id = 100001}, {.x = 2, .object = 2, .id = 100002}});
    ExpectFastMatchesFull({"a"});
}

TEST_F(DrawPassTest, SeveralInstancesOrObjectsWalkEveryLayerFromTheGreatestDepth) {
    Objects(true);
    Start({{.name = "top", .id = 1, .depth = -10, .instances = {100003, 100004}},
           {.name = "low", .id = 2, .depth = 10, .instances = {100001, 100002}}},
          {{.x = 1, .object = 0, .id = 100001},
           {.x = 2, .object = 1, .id = 100002},
           {.x = 3, .object = 0, .id = 100003},
           {.x = 4, .object = 2, .id = 100004}});
    ExpectFastMatchesFull({"a", "b", "a"});
}

TEST_F(DrawPassTest, InstancesOnNoLayerAndDeactivatedOnesGetNoEvent) {
    Objects(true);
    CRoom* room = Start({{.name = "only", .id = 1, .depth = 0, .instances = {100001, 100002}}},
                        {{.x = 1, .object = 0, .id = 100001}, {.x = 2, .object = 1, .id = 100002}});
    ASSERT_NE(room, nullptr);
    // "a" leaves its layer: with "b" the only other, both paths visit "b" alone.
    CInstance* a = Instance_Find(100001);
    ASSERT_NE(a, nullptr);
    Layer_RemoveInstance(room, a);
    ExpectFastMatchesFull({"b"});
    // A second "b", deactivated: the walk stops at it, and the fast path sees several instances.
    CInstance* b2 = room->CreateInstanceOnLayer(Layer_FindById(room, 1), 1, 5, 0);
    ASSERT_NE(b2, nullptr);
    b2->SetDeactivated(true);
    room->ApplyActivation();
    ExpectFastMatchesFull({"b"});
}

// A Draw Begin event that takes the next instances off the layer being walked (and destroys the
// layer it leaves empty): the walk goes on with what is still there.
TEST_F(DrawPassTest, AnEventTakingInstancesOffTheWalkedLayerIsSafe) {
    kit::ObjectDef mover{.name = "mover"}, other{.name = "other"};
    // mover: prints, then moves every "other" (object 1) to layer 2.
    mover.events = {{8, kDrawBegin,
                     p.AddCode("db_mover", "push.s \"@mover\"\nconv.s.v\ncall.i show_debug_message, 1\npopz.v\n"
                                           "push.i 1\npushenv end_w\nbody_w:\npush.d 2\nconv.d.v\npop.v.v self.layer\n"
                                           "end_w:\npopenv body_w\nexit.i")}};
    other.events = {{8, kDrawBegin,
                     p.AddCode("db_other", "push.s \"@other\"\nconv.s.v\ncall.i show_debug_message, 1\npopz.v\nexit.i")}};
    p.objects = {mover, other};
    CRoom* room = Start({{.name = "walked", .id = 1, .depth = 10, .instances = {100001, 100002, 100003}},
                         {.name = "later", .id = 2, .depth = -10}},
                        {{.object = 0, .id = 100001}, {.object = 1, .id = 100002}, {.object = 1, .id = 100003}});
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(Pass(), (Strings{"mover", "other", "other"}));
    // Again with the mover alone on a dynamic layer and the others already on the later layer.
    CLayer* dynamic = Layer_CreateDynamic(room, 20);
    const int32_t dynamicId = dynamic->id;
    CInstance* a = Instance_Find(100001);
    ASSERT_NE(a, nullptr);
    Layer_RemoveInstance(room, a);
    Layer_AddInstanceToLayer(room, dynamic, a);
    EXPECT_EQ(Pass(), (Strings{"mover", "other", "other"}));
    EXPECT_NE(Layer_FindById(room, dynamicId), nullptr) << "the mover itself stays";
}

// A background element whose sprite draws nine-slice raises its error before the sprite's origin is
// set to (0, 0) for the draw, so the error leaves the origin as it was.
TEST_F(DrawPassTest, ANineSliceBackgroundRaisesItsErrorWithTheOriginIntact) {
    Objects(false);
    const auto frames = kit::AddSpriteFrames(p, 32, 32, 1, {0xFFFFFFFFu});
    kit::SpriteDef d{.name = "spr_nine", .width = 32, .height = 32, .xOrigin = 5, .yOrigin = 7, .frames = frames,
                     .extended = true, .version = 3};
    d.nineSlice = kit::NineSliceDef{8, 8, 8, 8, 1, {0, 0, 0, 0, 0}};
    kit::AddSprites(p, {d});
    CRoom* room = Start({{.name = "only", .id = 1, .depth = 0}}, {});
    ASSERT_NE(room, nullptr);
    CSprite* sprite = Sprite_Get(0);
    ASSERT_NE(sprite, nullptr);
    ASSERT_TRUE(sprite->NineSliceEnabled());
    LayerBackgroundData data;
    data.visible = true;
    data.sprite = 0;
    CBackgroundElement element;
    element.data = &data;
    bool raised = false;
    try {
        BackgroundElement_Draw(Layer_FindById(room, 1), &element, RoomViewRect{0, 0, 640, 480});
    } catch (const PZVSLException&) {
        raised = true;
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(sprite->m_OriginX, 5);
    EXPECT_EQ(sprite->m_OriginY, 7);
}

// The layer walk stops at the first deactivated instance: an active instance linked behind it (which
// the layer manager never does, but a walk must not rely on that) gets no draw event.
TEST_F(DrawPassTest, TheLayerWalkStopsAtTheFirstDeactivatedInstance) {
    kit::ObjectDef shown{.name = "shown"};
    shown.events = {{8, 0, p.AddCode("d_shown", "push.s \"@drawn\"\nconv.s.v\ncall.i show_debug_message, 1\npopz.v\nexit.i")}};
    p.objects = {shown};
    CRoom* room = Start({{.name = "only", .id = 1, .depth = 0, .instances = {100001, 100002}}},
                        {{.x = 1, .object = 0, .id = 100001}, {.x = 2, .object = 0, .id = 100002}});
    ASSERT_NE(room, nullptr);
    CLayer* layer = Layer_FindById(room, 1);
    ASSERT_NE(layer, nullptr);
    auto drawn = [&] {
        Lines().clear();
        Layer_DrawLayers(RoomViewRect{0, 0, 640, 480});
        return Lines().size();
    };
    ASSERT_EQ(drawn(), 2u);
    // The head instance deactivated, the other left behind it: nothing after the head is drawn.
    CInstance* head = static_cast<CInstanceElement*>(layer->first)->instance;
    ASSERT_NE(head, nullptr);
    head->instFlags |= INSTFLAG_DEACTIVATED;
    EXPECT_EQ(drawn(), 0u);
    head->instFlags &= ~INSTFLAG_DEACTIVATED;
    EXPECT_EQ(drawn(), 2u);
}

// A layer script that names no script, run directly and from a layer's begin and end scripts while
// the layer is drawn, writes no result and must release nothing it did not hold.
TEST_F(DrawPassTest, ALayerScriptNamingNoScriptReleasesNothing) {
    kit::ObjectDef shown{.name = "shown"};
    p.objects = {shown};
    CRoom* room = Start({{.name = "only", .id = 1, .depth = 0, .instances = {100001}}},
                        {{.x = 1, .object = 0, .id = 100001}});
    ASSERT_NE(room, nullptr);
    CLayer* layer = Layer_FindById(room, 1);
    ASSERT_NE(layer, nullptr);
    RValue missing{{0}, 0, KIND_UNDEFINED};
    RValue_SetReal(&missing, 9999);
    RValue_Copy(&layer->beginScript, &missing);
    RValue_Copy(&layer->endScript, &missing);

    SharedString* record = SharedString_New("left on the stack");
    constexpr int32_t kHeld = 1000;
    record->refCount = kHeld;
    const struct {
        const char* name;
        void (*run)();
    } ways[] = {
        {"run directly",
         [] {
             RValue script{{0}, 0, KIND_UNDEFINED};
             RValue_SetReal(&script, 9999);
             Layer_RunScript(1, script, 8, kDrawBegin);
         }},
        {"begin and end scripts of a drawn layer", [] { Layer_DrawLayers(RoomViewRect{0, 0, 640, 480}); }},
    };
    for (const auto& way : ways) {
        for (int i = 0; i < 8; ++i) {
            roomtest::LeaveStringsOnTheStack(record);
            way.run();
        }
        EXPECT_EQ(record->refCount.load(), kHeld) << way.name;
        record->refCount = kHeld;
    }
    record->refCount = 1;
    SharedString_Release(record);
}

}  // namespace

}  // namespace Room_Draw_test
