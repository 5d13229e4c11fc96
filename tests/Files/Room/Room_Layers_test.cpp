// Layers of kit-built rooms: building them from the package (every kind, effect parameters, corrupt
// records), pools and ids, the depth and element orders, the layer manager's instance placement,
// depth moves and merges, destruction, copies for played rooms, and saved layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <tuple>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Room/RoomTestUtil.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Save.h"
#include "Files/Room/Room_Switch.h"
#include "Files/Run/Run_SaveRecord.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/MemoryManager_Hook.h"
#include "Platform/GC.h"
#include "Platform/MethodObject.h"

namespace Room_Layers_test {

namespace {

using roomtest::Lines;
using roomtest::RoomFixture;
using Strings = std::vector<std::string>;

std::vector<std::string> Names(const CRoom* room) {
    std::vector<std::string> out;
    for (const CLayer* l = room->layers.first; l; l = l->next) out.push_back(l->name ? l->name : "-");
    return out;
}

// The elements of a layer as "S<sprite>" / "T<sprite>" / "I<instance id>" / kind number.
std::vector<std::string> Elements(const CLayer* layer) {
    std::vector<std::string> out;
    for (const CLayerElement* e = layer->first; e; e = e->next) {
        switch (e->kind) {
            case LAYER_ELEMENT_SPRITE: out.push_back("S" + std::to_string(static_cast<const CSpriteElement*>(e)->sprite)); break;
            case LAYER_ELEMENT_TILE: out.push_back("T" + std::to_string(static_cast<const CTileElement*>(e)->sprite)); break;
            case LAYER_ELEMENT_INSTANCE:
                out.push_back("I" + std::to_string(static_cast<const CInstanceElement*>(e)->instanceId));
                break;
            default: out.push_back(std::to_string(e->kind)); break;
        }
    }
    return out;
}

int32_t Counted(const CLayer* layer) {
    int32_t n = 0;
    for (const CLayerElement* e = layer->first; e; e = e->next) ++n;
    return n;
}

class LayersTest : public RoomFixture {
protected:
    kit::Package p{17};

    // Object 0 "thing" prints its destroy event.
    void Objects() {
        kit::ObjectDef thing{.name = "thing"};
        thing.events = {On(p, EVENT_DESTROY, 0, "destroyed")};
        p.objects = {thing};
    }
    CRoom* LoadOne(const std::vector<kit::RoomLayerDef>& layers, std::vector<kit::RoomInstanceDef> instances = {}) {
        if (p.objects.empty()) Objects();
        kit::RoomDef r{.name = "r_layers", .flags = kit::kRoomLayered};
        r.layers = layers;
        r.instances = std::move(instances);
        p.rooms = {r};
        p.gen8.roomOrder = {0};
        p.gen8.lastInstanceId = 100100;
        EXPECT_TRUE(Load(p)) << Code_LastLoadError();
        return Room_Get(0);
    }
};

// ---- Building ----

TEST_F(LayersTest, LayersLieInDepthOrderWithEqualDepthsInDataOrder) {
    CRoom* room = LoadOne({{.name = "a", .id = 1, .depth = 100},
                           {.name = "b", .id = 2, .depth = 0},
                           {.name = "c", .id = 3, .depth = 100},
                           {.name = "d", .id = 4, .depth = -50}});
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(Names(room), (Strings{"d", "b", "a", "c"}));
    EXPECT_EQ(room->layers.count, 4);
    EXPECT_STREQ(room->layers.last->name, "c");
    EXPECT_EQ(Layer_FindById(room, 3)->depth, 100);
}

TEST_F(LayersTest, EveryKindBuildsItsElements) {
    kit::RoomLayerDef background{.name = "Backdrop", .id = 10, .kind = 1, .depth = 300, .xOffset = 4, .hSpeed = 2,
                                 .visible = 0, .effectEnabled = 0};
    background.background = {.visible = 1, .foreground = 1, .sprite = 7, .htiled = 1, .stretch = 1,
                              .colour = 0x80102030u, .imageIndex = 2, .imageSpeed = 0.5f, .speedType = 1};
    kit::RoomLayerDef assets{.name = "Assets", .id = 11, .kind = 3, .depth = 200};
    assets.sprites = {{.name = "spr_a", .sprite = 1, .x = 5, .y = 6, .colour = 0xFF0000FFu, .position = 3},
                      {.name = "spr_b", .sprite = 2}};
    assets.tiles = {{.background = 11}, {.background = 12, .colour = 0x00FFFFFFu}};
    kit::RoomLayerDef tiles{.name = "Tiles", .id = 12, .kind = 4, .depth = 100, .tileset = 3, .width = 2, .height = 2,
                            .cells = {1, 2, 3, 4}};
    kit::RoomLayerDef noTileset{.name = "NoSet", .id = 13, .kind = 4, .depth = 90, .tileset = -1, .width = 2, .height = 1,
                                .cells = {9, 9}};
    kit::RoomLayerDef blank{.name = "Blank", .id = 14, .kind = 5, .depth = 80};
    kit::RoomLayerDef effect{.name = "Fx", .id = 15, .kind = 6, .depth = 70, .effectType = "_filter_x"};
    CRoom* room = LoadOne({background, assets, tiles, noTileset, blank, effect});
    ASSERT_NE(room, nullptr);

    CLayer* bg = Layer_FindById(room, 10);
    ASSERT_NE(bg, nullptr);
    EXPECT_STREQ(bg->name, "Backdrop");
    EXPECT_TRUE(GameData_Contains(bg->name));  // names stay in the package
    EXPECT_FLOAT_EQ(bg->xOffset, 4);
    EXPECT_FLOAT_EQ(bg->hSpeed, 2);
    EXPECT_FALSE(bg->visible);
    EXPECT_FALSE(bg->effectActive);
    EXPECT_FALSE(bg->effectRequested);
    ASSERT_EQ(bg->elementCount, 1);
    auto* be = static_cast<CBackgroundElement*>(bg->first);
    ASSERT_EQ(be->kind, LAYER_ELEMENT_BACKGROUND);
    EXPECT_EQ(be->name, bg->name);
    ASSERT_NE(be->data, nullptr);
    EXPECT_EQ(be->data->sprite, 7);
    EXPECT_TRUE(be->data->foreground);
    EXPECT_TRUE(be->data->htiled);
    EXPECT_FALSE(be->data->vtiled);
    EXPECT_TRUE(be->data->stretch);
    EXPECT_EQ(be->data->colour, 0x102030);
    EXPECT_FLOAT_EQ(be->data->alpha, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(be->data->xscale, 1.0f);
    EXPECT_EQ(be->data->speedType, 1);
    EXPECT_FALSE(be->initialised);

    CLayer* as = Layer_FindById(room, 11);
    EXPECT_EQ(Elements(as), (Strings{"S2", "S1", "T12", "T11"}));
    auto* s1 = static_cast<CSpriteElement*>(as->first->next);
    EXPECT_STREQ(s1->name, "spr_a");
    EXPECT_FLOAT_EQ(s1->x, 5);
    EXPECT_EQ(s1->colour, 0xFF);
    EXPECT_FLOAT_EQ(s1->alpha, 1.0f);
    EXPECT_FLOAT_EQ(s1->imageIndex, 3);
    EXPECT_FLOAT_EQ(s1->headPosition, 3);
    auto* t12 = static_cast<CTileElement*>(as->first->next->next);
    EXPECT_TRUE(t12->visible);
    EXPECT_EQ(t12->name, nullptr);
    EXPECT_FLOAT_EQ(t12->alpha, 0.0f);

    CLayer* tm = Layer_FindById(room, 12);
    ASSERT_EQ(tm->elementCount, 1);
    auto* te = static_cast<CTilemapElement*>(tm->first);
    EXPECT_EQ(te->tileset, 3);
    EXPECT_EQ(te->width, 2);
    EXPECT_TRUE(GameData_Contains(te->cells));  // the template reads the package's cells
    EXPECT_EQ(te->cells[3], 4u);
    EXPECT_EQ(te->mask, 0x7FFFFFFFu);
    EXPECT_EQ(Layer_FindById(room, 13)->elementCount, 0);  // tileset -1: no tilemap
    CLayer* b = Layer_FindById(room, 14);
    EXPECT_EQ(b->elementCount, 0);
    EXPECT_EQ(b->depth, 80);
    EXPECT_STREQ(b->name, "Blank");
    CLayer* fx = Layer_FindById(room, 15);
    ASSERT_NE(fx->effectInfo, nullptr);
    EXPECT_STREQ(fx->effectInfo->type, "_filter_x");
    EXPECT_FALSE(fx->effectInfo->singleLayer);
    // Every element is in the room's element map under its id.
    for (CLayer* l = room->layers.first; l; l = l->next)
        for (CLayerElement* e = l->first; e; e = e->next) {
            CLayer* owner = nullptr;
            EXPECT_EQ(Layer_FindElement(room, e->id, &owner), e);
            EXPECT_EQ(owner, l);
        }
}

// Sprite and sequence records of the same values give elements with the same fields, each under
// its own name (image speed / speed scale, image index / head position).
TEST_F(LayersTest, SpriteAndSequenceRecordsReadEveryField) {
    const kit::LayerSpriteDef record{.name = "asset", .sprite = 9, .x = -3, .y = 7, .xscale = 2, .yscale = 0.5f,
                                     .colour = 0x40123456u, .speed = 1.5f, .speedType = 1, .position = 4, .angle = 30};
    kit::RoomLayerDef assets{.name = "a", .id = 1, .kind = 3};
    assets.sprites = {record};
    assets.sequences = {record};
    CRoom* room = LoadOne({assets});
    ASSERT_NE(room, nullptr);
    CLayer* layer = Layer_FindById(room, 1);
    ASSERT_EQ(layer->elementCount, 2);
    ASSERT_EQ(layer->first->kind, LAYER_ELEMENT_SEQUENCE);  // built last, so at the head
    const auto* q = static_cast<const CSequenceElement*>(layer->first);
    const auto* s = static_cast<const CSpriteElement*>(layer->first->next);
    EXPECT_STREQ(s->name, "asset");
    EXPECT_STREQ(q->name, "asset");
    EXPECT_EQ(s->sprite, 9);
    EXPECT_EQ(q->sequence, 9);
    for (auto [x, y, xs, ys, colour, alpha, angle, speedType] :
         {std::tuple{s->x, s->y, s->xscale, s->yscale, s->colour, s->alpha, s->angle, s->speedType},
          std::tuple{q->x, q->y, q->xscale, q->yscale, q->colour, q->alpha, q->angle, q->speedType}}) {
        EXPECT_FLOAT_EQ(x, -3);
        EXPECT_FLOAT_EQ(y, 7);
        EXPECT_FLOAT_EQ(xs, 2);
        EXPECT_FLOAT_EQ(ys, 0.5f);
        EXPECT_EQ(colour, 0x123456);
        EXPECT_FLOAT_EQ(alpha, 0x40 / 255.0f);
        EXPECT_FLOAT_EQ(angle, 30);
        EXPECT_EQ(speedType, 1);
    }
    EXPECT_FLOAT_EQ(s->imageSpeed, 1.5f);
    EXPECT_FLOAT_EQ(q->speedScale, 1.5f);
    EXPECT_FLOAT_EQ(s->imageIndex, 4);
    EXPECT_FLOAT_EQ(s->headPosition, 4);
    EXPECT_FLOAT_EQ(q->headPosition, 4);
    EXPECT_EQ(q->instanceId, -1);
}

TEST_F(LayersTest, EffectParametersCollectByNameSkipImagesAndReadColours) {
    kit::RoomLayerDef l{.name = "fx", .id = 1, .kind = 2, .effectType = "_filter_glow"};
    l.effectParams = {
        {.type = 0, .name = "g_Size", .value = "1"},     {.type = 0, .name = "g_Size", .value = "2"},
        {.type = 2, .name = "g_Tex", .value = "noise.png"},  // dropped and not counted
        {.type = 1, .name = "g_Tint", .value = "#FF8000"},   {.type = 1, .name = "g_Plain", .value = "red"},
        {.type = 0, .name = "g_A", .value = "5"},        {.type = 0, .name = "g_B", .value = "6"},
        {.type = 0, .name = "g_A", .value = "7"},         // a name met again adds to its first record
        {.type = 2, .name = "g_A", .value = "spr"},       // unfit for a number record: ignored
        {.type = 2, .name = "g_Sprite", .value = "spr_x"}, {.type = 0, .name = "g_None"},  // no value text
    };
    CRoom* room = LoadOne({l});
    const LayerEffectInfo* info = Layer_FindById(room, 1)->effectInfo;
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->singleLayer);
    EXPECT_EQ(info->paramCount, 6);
    EXPECT_EQ(LayerEffectInfo_Find(info, "g_Tex"), nullptr);
    EXPECT_EQ(LayerEffectInfo_Find(info, "g_None"), nullptr);
    auto floats = [&](const char* name) {
        const LayerEffectParam* p = LayerEffectInfo_Find(info, name);
        std::vector<float> v;
        if (p && p->kind == 1)
            for (int32_t k = 0; k < p->count; ++k) v.push_back(static_cast<float*>(p->values)[k]);
        return v;
    };
    EXPECT_EQ(floats("g_Size"), (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(floats("g_Tint"), (std::vector<float>{0.0f, 128.0f / 255.0f, 1.0f, 0.0f}));
    EXPECT_EQ(floats("g_Plain"), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(floats("g_A"), (std::vector<float>{5.0f, 7.0f}));
    EXPECT_EQ(floats("g_B"), (std::vector<float>{6.0f}));
    const LayerEffectParam* sprite = LayerEffectInfo_Find(info, "g_Sprite");
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->kind, 4);
    ASSERT_EQ(sprite->count, 1);
    EXPECT_STREQ(static_cast<char**>(sprite->values)[0], "spr_x");

    // A deep copy owns every text and value.
    LayerEffectInfo copy;
    LayerEffectInfo_Copy(&copy, info);
    EXPECT_NE(copy.params, info->params);
    const LayerEffectParam* copied = LayerEffectInfo_Find(&copy, "g_Sprite");
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(static_cast<char**>(copied->values)[0], static_cast<char**>(sprite->values)[0]);
    EXPECT_STREQ(static_cast<char**>(copied->values)[0], "spr_x");
    auto* heap = new LayerEffectInfo(copy);
    LayerEffectInfo_Free(heap);
}

// Corrupt layer records fail the load with a reason; none is read out of bounds.
TEST_F(LayersTest, CorruptLayerRecordsFailTheLoad) {
    struct Case {
        const char* what;
        uint32_t at;  // byte offset inside the first layer record
        uint32_t value;
    };
    kit::RoomLayerDef assets{.name = "a", .id = 1, .kind = 3};
    assets.sprites = {{.name = "s"}};
    kit::RoomLayerDef instances{.name = "i", .id = 2, .kind = 2, .instances = {100001}};
    kit::RoomLayerDef tilemap{.name = "t", .id = 3, .kind = 4, .tileset = 0, .width = 2, .height = 2, .cells = {1, 2, 3, 4}};
    struct Table {
        kit::RoomLayerDef layer;
        std::vector<Case> cases;
    };
    const std::vector<Table> tables = {
        {instances,
         {{"negative layer id", 4, 0xFFFFFFFFu},
          {"name offset past the package", 0, 0x7FFFFFF0u},
          {"effect type offset past the package", 40, 0x7FFFFFF0u},
          {"huge effect count", 44, 0x10000000u},
          {"negative effect count", 44, 0xFFFFFFFFu},
          {"huge instance count", 48, 0x40000000u},
          {"negative instance count", 48, 0x80000000u}}},
        {assets,
         {{"tile list offset past the package", 48, 0x7FFFFFF0u}, {"sprite list offset past the package", 52, 0xFFFFFFF0u}}},
        {tilemap,
         {{"tilemap larger than the package", 52, 100000u},
          {"negative tilemap width", 52, 0xFFFFFFFEu},
          {"cells that overflow 32 bits", 52, 0x10000u}}},
    };
    for (const Table& t : tables) {
        for (const Case& c : t.cases) {
            SCOPED_TRACE(c.what);
            kit::Package q{17};
            q.objects = {{.name = "thing"}};
            kit::RoomDef r{.name = "r", .flags = kit::kRoomLayered};
            r.layers = {t.layer};
            q.rooms = {r};
            q.gen8.roomOrder = {0};
            std::vector<uint8_t> bytes = q.Build();
            const uint32_t record = q.layout.layer.at(0).at(0);
            std::memcpy(bytes.data() + record + c.at, &c.value, 4);
            if (std::string(c.what) == "cells that overflow 32 bits") {
                std::memcpy(bytes.data() + record + 56, &c.value, 4);  // 65536 x 65536
            }
            EXPECT_FALSE(LoadBytes(bytes));
            EXPECT_NE(std::string(Code_LastLoadError()).find("ROOM"), std::string::npos) << Code_LastLoadError();
            Runner_FreeAll();
            kit::ResetErrorState();
        }
    }
    // A layer list entry of 0 and a list offset past the package.
    for (uint32_t value : {0u, 0x7FFFFFF0u}) {
        kit::Package q{17};
        kit::RoomDef r{.name = "r", .flags = kit::kRoomLayered};
        r.layers = {{.name = "x", .id = 1}};
        q.rooms = {r};
        q.gen8.roomOrder = {0};
        std::vector<uint8_t> bytes = q.Build();
        const uint32_t record = q.layout.layer.at(0).at(0);
        uint32_t list = record - 8;  // {count, one offset} right before the record
        std::memcpy(bytes.data() + list + 4, &value, 4);
        EXPECT_FALSE(LoadBytes(bytes)) << value;
        Runner_FreeAll();
        kit::ResetErrorState();
    }
}

// ---- Pools and ids ----

TEST_F(LayersTest, PoolsGrowByDoublingStepsAndHandOutTheLastReturnedFirst) {
    LoadOne({{.name = "x", .id = 1}});
    const int32_t made = LayerPool_Made(0);
    // The template's one layer, and any an earlier test of the process still holds.
    const int32_t inUse = made - LayerPool_Free(0);
    std::vector<CLayer*> taken;
    for (int32_t n = LayerPool_Free(0); n > 0; --n) taken.push_back(Layer_Take());
    EXPECT_EQ(LayerPool_Made(0), made);
    taken.push_back(Layer_Take());
    const int32_t firstGrowth = LayerPool_Made(0) - made;
    for (int32_t n = LayerPool_Free(0); n > 0; --n) taken.push_back(Layer_Take());
    const int32_t before = LayerPool_Made(0);
    taken.push_back(Layer_Take());
    EXPECT_EQ(LayerPool_Made(0) - before, 2 * firstGrowth);
    if (made == 32) {
        // From a fresh pool: the 33rd layer made 32 more, the 65th 64 more.
        EXPECT_EQ(firstGrowth, 32);
    }
    // Records come back fresh, and the last one given back is the next one taken.
    CLayer* l = taken.back();
    EXPECT_EQ(l->id, -1);
    EXPECT_EQ(l->beginScript.Kind(), uint32_t(KIND_REAL));
    EXPECT_EQ(l->beginScript.val, -1.0);
    EXPECT_EQ(l->effect.Kind(), uint32_t(KIND_UNDEFINED));
    EXPECT_EQ(l->shader, -1);
    for (CLayer* t : taken) {
        CRoom scratch;
        Layer_Insert(&scratch, t);
        Layer_Destroy(&scratch, t->id);
    }
    EXPECT_EQ(LayerPool_Free(0), LayerPool_Made(0) - inUse);
}

TEST_F(LayersTest, RunTimeLayersTakeIdsAboveEveryDataLayerAndElementIdsNeverRestart) {
    CRoom* room = LoadOne({{.name = "a", .id = 1000003}, {.name = "b", .id = 1000005}, {.name = "c", .id = 4}});
    // Above the largest data layer id, or above the run-time ids earlier games of the process took.
    const int32_t nextLayer = Layer_NextRuntimeId();
    EXPECT_GE(nextLayer, 1000006);
    CLayer* first = Layer_Create(room, 10, "new");
    CLayer* second = Layer_CreateDynamic(room, 20);
    EXPECT_EQ(first->id, nextLayer);
    EXPECT_EQ(second->id, nextLayer + 1);
    EXPECT_STREQ(first->name, "new");
    EXPECT_FALSE(GameData_Contains(first->name));
    EXPECT_TRUE(second->dynamic);
    EXPECT_EQ(second->name, nullptr);

    const int32_t next = LayerElement_NextId();
    Run_Start();
    CLayerElement* sprite = Layer_NewSpriteElement();
    EXPECT_EQ(Layer_AddElement(CurrentRoom, CurrentRoom->layers.first, sprite, true), next);
    // Entering the room again goes on counting.
    SwitchRoom(0);
    ASSERT_NE(CurrentRoom, nullptr);
    CLayerElement* again = Layer_NewSpriteElement();
    EXPECT_GT(Layer_AddElement(CurrentRoom, CurrentRoom->layers.first, again, true), next);
}

// ---- Lookups and instances ----

TEST_F(LayersTest, InstancesGoToDynamicLayersOfTheirWholeDepth) {
    LoadOne({{.name = "Background", .id = 1, .depth = 99}});
    Run_Start();
    CRoom* room = CurrentRoom;
    EXPECT_EQ(Layer_FindByName(room, "background"), Layer_FindById(room, 1));
    EXPECT_EQ(Layer_FindByName(room, "backgroundx"), nullptr);

    CInstance* a = room->CreateInstanceAtDepth(99.7f, 0, 0, 0);
    CInstance* b = room->CreateInstanceAtDepth(-0.5f, 0, 0, 0);
    CLayer* la = Layer_FindById(room, a->layerId);
    ASSERT_NE(la, nullptr);
    EXPECT_TRUE(la->dynamic);  // the named layer at 99 is not dynamic: a new one is made
    EXPECT_EQ(la->depth, 99);
    EXPECT_EQ(a->depth, 99.0f);
    EXPECT_TRUE(a->instFlags & INSTFLAG_ON_LAYER);
    EXPECT_EQ(Layer_FindById(room, b->layerId)->depth, 0);
    EXPECT_EQ(Layer_GetInstanceLayerId(room, a->id), la->id);
    // A second instance of that depth joins the same dynamic layer, placed at the head.
    CInstance* c = room->CreateInstanceAtDepth(99.2f, 0, 0, 0);
    EXPECT_EQ(c->layerId, la->id);
    EXPECT_EQ(Elements(la), (Strings{"I" + std::to_string(c->id), "I" + std::to_string(a->id)}));
    // Adding an instance already on a layer does nothing.
    Layer_AddInstanceToLayer(room, Layer_FindById(room, 1), a);
    EXPECT_EQ(a->layerId, la->id);
    EXPECT_EQ(Counted(la), 2);
}

TEST_F(LayersTest, DepthChangesMoveALoneLayerOrPlaceTheInstanceAgain) {
    LoadOne({{.name = "x", .id = 1, .depth = 500}});
    Run_Start();
    CRoom* room = CurrentRoom;
    CInstance* i = room->CreateInstanceAtDepth(100, 0, 0, 0);
    CLayer* layer = Layer_FindById(room, i->layerId);
    const int32_t id = layer->id;
    i->depth = 110;
    Layer_InstanceDepthChanged(room, i);
    EXPECT_EQ(i->layerId, id);  // the whole layer moved
    EXPECT_EQ(layer->depth, 110);
    // Moving back down by less than 20 moves it too (the distance counts both ways).
    i->depth = 95;
    Layer_InstanceDepthChanged(room, i);
    EXPECT_EQ(i->layerId, id);
    EXPECT_EQ(layer->depth, 95);
    i->depth = 130;
    Layer_InstanceDepthChanged(room, i);
    EXPECT_NE(i->layerId, id);
    EXPECT_EQ(Layer_FindById(room, id), nullptr);  // the emptied dynamic layer is gone
    EXPECT_EQ(Layer_FindById(room, i->layerId)->depth, 130);
    // The layer list stays in depth order.
    int32_t last = INT32_MIN;
    for (CLayer* l = room->layers.first; l; l = l->next) {
        EXPECT_LE(last, l->depth);
        last = l->depth;
    }
}

TEST_F(LayersTest, InstancesGoAtTheHeadOtherElementsBehindTheirRun) {
    LoadOne({{.name = "x", .id = 1, .depth = 10}});
    Run_Start();
    CRoom* room = CurrentRoom;
    CLayer* layer = Layer_FindById(room, 1);
    auto* older = static_cast<CSpriteElement*>(Layer_NewSpriteElement());
    older->sprite = 9;
    Layer_AddElement(room, layer, older, true);
    CInstance* a = room->CreateInstanceOnLayer(layer, 0, 0, 0);
    CInstance* b = room->CreateInstanceOnLayer(layer, 0, 0, 0);
    auto* sprite = static_cast<CSpriteElement*>(Layer_NewSpriteElement());
    sprite->sprite = 5;
    Layer_AddElement(room, layer, sprite, true);
    const std::string A = "I" + std::to_string(a->id), B = "I" + std::to_string(b->id);
    EXPECT_EQ(Elements(layer), (Strings{B, A, "S5", "S9"}));
    EXPECT_EQ(layer->elementCount, 4);
    // A deactivated instance goes to the tail, and back to the head when active again.
    a->instFlags |= INSTFLAG_DEACTIVATED;
    room->ApplyActivation();
    EXPECT_EQ(Elements(layer), (Strings{B, "S5", "S9", A}));
    a->instFlags &= ~INSTFLAG_DEACTIVATED;
    room->ApplyActivation();
    EXPECT_EQ(Elements(layer), (Strings{A, B, "S5", "S9"}));
    EXPECT_EQ(Counted(layer), layer->elementCount);
}

TEST_F(LayersTest, DestroyingALayerDestroysItsInstancesClearingARoomDoesNot) {
    LoadOne({{.name = "x", .id = 1, .depth = 10}});
    Run_Start();
    CRoom* room = CurrentRoom;
    CLayer* layer = Layer_FindById(room, 1);
    CInstance* a = room->CreateInstanceOnLayer(layer, 0, 0, 0);
    room->CreateInstanceOnLayer(layer, 0, 0, 0);
    Layer_AddElement(room, layer, Layer_NewSpriteElement(), true);
    Lines().clear();
    Layer_Destroy(room, 1);
    EXPECT_EQ(Lines(), (Strings{"destroyed", "destroyed"}));
    EXPECT_EQ(Layer_FindById(room, 1), nullptr);
    EXPECT_TRUE(a->instFlags & INSTFLAG_DESTROYED);
    EXPECT_FALSE(a->instFlags & INSTFLAG_ON_LAYER);
    EXPECT_EQ(a->layerId, -1);

    CLayer* other = Layer_Create(room, 5, "other");
    CInstance* c = room->CreateInstanceOnLayer(other, 0, 0, 0);
    Lines().clear();
    Layer_ClearRoom(room);
    EXPECT_TRUE(Lines().empty());
    EXPECT_FALSE(c->instFlags & INSTFLAG_DESTROYED);
    EXPECT_FALSE(c->instFlags & INSTFLAG_ON_LAYER);
    EXPECT_EQ(room->layers.count, 0);
    EXPECT_EQ(room->layers.first, nullptr);
}

TEST_F(LayersTest, EmptiedDynamicLayersGoWhenAskedNamedOnesStay) {
    LoadOne({{.name = "named", .id = 1, .depth = 40}});
    Run_Start();
    CRoom* room = CurrentRoom;
    const int32_t onDynamic = Layer_AddElementAtDepth(room, 40, Layer_NewParticleSystemElement(), true, 1);
    CLayer* dynamicLayer = nullptr;
    ASSERT_NE(Layer_FindElement(room, onDynamic, &dynamicLayer), nullptr);
    EXPECT_TRUE(dynamicLayer->dynamic);
    const int32_t dynamicId = dynamicLayer->id;
    const int32_t onNamed = Layer_AddElementAtDepth(room, 40, Layer_NewParticleSystemElement(), true, 0);
    CLayer* named = nullptr;
    Layer_FindElement(room, onNamed, &named);
    EXPECT_EQ(named, Layer_FindById(room, 1));
    EXPECT_EQ(Layer_RemoveElement(room, onDynamic, true, false), 1);
    EXPECT_EQ(Layer_FindById(room, dynamicId), nullptr);
    EXPECT_EQ(Layer_RemoveElement(room, onNamed, true, false), 1);
    EXPECT_NE(Layer_FindById(room, 1), nullptr);
    // The removed elements are forgotten, also as the last one found.
    EXPECT_EQ(Layer_FindElement(room, onNamed, nullptr), nullptr);
    EXPECT_EQ(Layer_AddElementAtDepth(room, 41, Layer_NewParticleSystemElement(), true, 0), -1);
}

// Moving a dynamic layer onto another dynamic layer's depth merges them, each group in its order.
TEST_F(LayersTest, MergingSplicesEachGroupInOrder) {
    LoadOne({{.name = "x", .id = 1, .depth = 500}});
    Run_Start();
    CRoom* room = CurrentRoom;
    CLayer* target = Layer_CreateDynamic(room, 10);
    CLayer* moved = Layer_CreateDynamic(room, 20);
    auto instance = [&](CLayer* l) { return room->CreateInstanceOnLayer(l, 0, 0, 0); };
    auto sprite = [&](CLayer* l, int32_t s) {
        auto* e = static_cast<CSpriteElement*>(Layer_NewSpriteElement());
        e->sprite = s;
        Layer_AddElement(room, l, e, true);
    };
    CInstance* t1 = instance(target);
    sprite(target, 1);
    CInstance* t2 = instance(target);
    CInstance* m1 = instance(moved);
    sprite(moved, 2);
    sprite(moved, 3);
    CInstance* m2 = instance(moved);
    const auto I = [](CInstance* i) { return "I" + std::to_string(i->id); };
    ASSERT_EQ(Elements(target), (Strings{I(t2), I(t1), "S1"}));
    ASSERT_EQ(Elements(moved), (Strings{I(m2), I(m1), "S3", "S2"}));
    const int32_t movedId = moved->id;
    Layer_SetDepth(room, moved, 10, true);
    EXPECT_EQ(Layer_FindById(room, movedId), nullptr);
    EXPECT_EQ(Elements(target), (Strings{I(m2), I(m1), I(t2), I(t1), "S3", "S2", "S1"}));
    EXPECT_EQ(target->elementCount, 7);
    EXPECT_EQ(Counted(target), 7);
    EXPECT_EQ(m1->layerId, target->id);
    for (CLayerElement* e = target->first; e; e = e->next) EXPECT_EQ(e->layer, target);
    // Without merging a moved layer goes after the layers already at its new depth when moving up in
    // depth, before them when moving down.
    CLayer* a = Layer_Create(room, 30, "a");
    CLayer* b = Layer_Create(room, 30, "b");
    CLayer* c = Layer_Create(room, 0, "c");
    Layer_SetDepth(room, c, 30, false);
    EXPECT_EQ(b->next, c);
    Layer_SetDepth(room, c, -5, false);
    Layer_SetDepth(room, c, 30, false);
    Layer_SetDepth(room, b, 30, false);  // unchanged depth: stays
    CLayer* d = Layer_Create(room, 40, "d");
    Layer_SetDepth(room, d, 30, false);
    EXPECT_EQ(d->next, a);
}

// An instance that is not in the leading run of the moved layer still goes with its element.
TEST_F(LayersTest, MergingMovesEveryInstanceToTheTarget) {
    LoadOne({{.name = "x", .id = 1, .depth = 500}});
    Run_Start();
    CRoom* room = CurrentRoom;
    CLayer* target = Layer_CreateDynamic(room, 10);
    CLayer* moved = Layer_CreateDynamic(room, 20);
    CInstance* m = room->CreateInstanceOnLayer(moved, 0, 0, 0);
    Layer_AddElement(room, moved, Layer_NewSpriteElement(), true);
    m->instFlags |= INSTFLAG_DEACTIVATED;  // deactivated this step, not yet in the inactive list
    Layer_RepositionInstance(room, m);
    ASSERT_EQ(Elements(moved), (Strings{"S-1", "I" + std::to_string(m->id)}));
    Layer_SetDepth(room, moved, 10, true);
    EXPECT_EQ(m->layerId, target->id);
    EXPECT_EQ(Layer_GetInstanceLayerId(room, m->id), target->id);
    // Removing it finds it on the target, so its element goes with it.
    Layer_RemoveInstance(room, m);
    EXPECT_EQ(Elements(target), (Strings{"S-1"}));
    EXPECT_EQ(Layer_GetInstanceLayerId(room, m->id), -1);
}

TEST_F(LayersTest, ALayerBeingDestroyedNeitherMergesNorTakesAMerge) {
    LoadOne({{.name = "x", .id = 1, .depth = 500}});
    Run_Start();
    CRoom* room = CurrentRoom;
    CLayer* target = Layer_CreateDynamic(room, 10);
    CLayer* moved = Layer_CreateDynamic(room, 20);
    CInstance* m = room->CreateInstanceOnLayer(moved, 0, 0, 0);
    // As a destroy event would see it: the moved layer is being destroyed.
    moved->beingDestroyed = true;
    Layer_SetDepth(room, moved, 10, true);
    EXPECT_EQ(Layer_FindById(room, moved->id), moved) << "the layer was merged away while being destroyed";
    EXPECT_EQ(m->layerId, moved->id);
    moved->beingDestroyed = false;
    // And the other way: a layer being destroyed takes no merge.
    target->beingDestroyed = true;
    Layer_SetDepth(room, moved, 30, true);
    Layer_SetDepth(room, moved, 10, true);
    EXPECT_EQ(Layer_FindById(room, moved->id), moved);
    EXPECT_EQ(m->layerId, moved->id);
    target->beingDestroyed = false;
}

TEST_F(LayersTest, ConsoleWarningsOfTheLayerManager) {
    LoadOne({{.name = "x", .id = 1, .depth = 10}, {.name = "y", .id = 2, .depth = 20}});
    Run_Start();
    CRoom* room = CurrentRoom;
    std::string out;
    OutputChannel_SetCaptureSink([](const char* t) { roomtest::Lines().push_back(t); });
    Lines().clear();
    CInstance* i = room->CreateInstanceOnLayer(Layer_FindById(room, 1), 0, 0, 0);
    // The map holds a bound element while the instance says it is on no layer.
    i->instFlags &= ~INSTFLAG_ON_LAYER;
    Layer_AddInstanceToLayer(room, Layer_FindById(room, 2), i);
    i->instFlags |= INSTFLAG_ON_LAYER;
    Layer_RemoveInstanceFromLayer(room, Layer_FindById(room, 2), i);
    Layer_AddElement(room, Layer_FindById(room, 2), Layer_NewSequenceElement(), true);
    EXPECT_EQ(Lines(), (Strings{"Attempting to add instance " + std::to_string(i->id) + " multiple times to a layer\n",
                                "Layer system integrity compromised, instance " + std::to_string(i->id) +
                                    " not on layer 2\n"}));
}

// An element bound over an instance's old element forgets the old one, also as the last found.
TEST_F(LayersTest, BindingOverAnOldElementForgetsIt) {
    LoadOne({{.name = "x", .id = 1, .depth = 10}, {.name = "y", .id = 2, .depth = 20}});
    Run_Start();
    CRoom* room = CurrentRoom;
    CInstance* i = room->CreateInstanceOnLayer(Layer_FindById(room, 1), 0, 0, 0);
    CInstanceElement* old = static_cast<CInstanceElement*>(Layer_FindById(room, 1)->first);
    const int32_t oldId = old->id;
    ASSERT_EQ(Layer_FindElement(room, oldId, nullptr), old);  // now the last found
    auto* fresh = static_cast<CInstanceElement*>(LayerElement_Take(LAYER_ELEMENT_INSTANCE));
    fresh->instanceId = i->id;
    Layer_AddElement(room, Layer_FindById(room, 2), fresh, true);
    EXPECT_EQ(i->layerId, 2);
    EXPECT_EQ(Layer_FindElement(room, oldId, nullptr), nullptr);
    EXPECT_EQ(Layer_FindById(room, 1)->elementCount, 0);
    EXPECT_EQ(Layer_GetInstanceLayerId(room, i->id), 2);
}

TEST_F(LayersTest, AMethodBeginScriptOutlivesAForcedCollection) {
    LoadOne({{.name = "x", .id = 1, .depth = 10}});
    Run_Start();
    CLayer* layer = Layer_FindById(CurrentRoom, 1);
    static CScriptObject* watch = nullptr;
    GC_AddEngineRoot(&watch);
    auto* weak = new CWeakRef();
    watch = weak;
    {
        CMethodObject* method = JS_CreateBuiltinFunction([](RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
            RValue_SetUndefined(r);
        }, 0, false);
        weak->SetTarget(method);
        RValue v{};
        v.kind = KIND_OBJECT;
        v.pObj = method;
        Layer_SetBeginScript(layer, &v);
    }
    GC_Collect(4);
    GC_Collect(4);
    GC_WaitForThread();
    EXPECT_NE(weak->target, nullptr);
    // A value that is not a script reference is refused.
    RValue text{};
    RValue_InitString(&text, "nope");
    EXPECT_ANY_THROW(Layer_SetEndScript(layer, &text));
    RValue_Free(&text);
    // Once the layer lets go, the method is collected.
    RValue none{};
    none.kind = KIND_REAL;
    none.val = -1;
    Layer_SetBeginScript(layer, &none);
    GC_Collect(4);
    GC_Collect(4);
    GC_WaitForThread();
    EXPECT_EQ(weak->target, nullptr);
    watch = nullptr;
    GC_RemoveEngineRoot(&watch);
}

// ---- Copies and saves ----

TEST_F(LayersTest, PlayedRoomsAreCopiesInDataOrderOwningTheirCells) {
    kit::RoomLayerDef assets{.name = "a", .id = 1, .kind = 3};
    assets.sprites = {{.sprite = 1}, {.sprite = 2}};
    assets.tiles = {{.background = 1}, {.background = 2}};
    kit::RoomLayerDef tiles{.name = "t", .id = 2, .kind = 4, .depth = 5, .tileset = 0, .width = 2, .height = 1,
                            .cells = {7, 8}};
    CRoom* templ = LoadOne({assets, tiles});
    Run_Start();
    CRoom* room = CurrentRoom;
    EXPECT_EQ(Elements(Layer_FindById(templ, 1)), (Strings{"S2", "S1", "T2", "T1"}));
    EXPECT_EQ(Elements(Layer_FindById(room, 1)), (Strings{"T1", "T2", "S1", "S2"}));
    auto* played = static_cast<CTilemapElement*>(Layer_FindById(room, 2)->first);
    auto* kept = static_cast<CTilemapElement*>(Layer_FindById(templ, 2)->first);
    EXPECT_EQ(played->id, kept->id);
    EXPECT_FALSE(GameData_Contains(played->cells));
    played->cells[0] = 99;
    played->mask = 0x0F;
    EXPECT_EQ(kept->cells[0], 7u);
    EXPECT_EQ(kept->mask, 0x7FFFFFFFu);
    // The element ids are the template's; the played room finds them.
    EXPECT_EQ(Layer_FindElement(room, played->id, nullptr), played);
    EXPECT_EQ(g_TileGlobalMask, 0x7FFFFFFFu);
}

TEST_F(LayersTest, SavedLayersComeBackWithTheirFieldsAndGroupOrder) {
    kit::RoomLayerDef assets{.name = "Assets", .id = 7, .kind = 3, .depth = 30, .xOffset = 3, .hSpeed = 1.5f};
    assets.sprites = {{.sprite = 1, .x = 10}, {.sprite = 2}, {.sprite = 3}};
    assets.tiles = {{.background = 4}, {.background = 5}};
    kit::RoomLayerDef bg{.name = "Bg", .id = 8, .kind = 1, .depth = 40};
    bg.background = {.sprite = 6, .imageSpeed = 2};
    kit::RoomLayerDef tiles{.name = "Tiles", .id = 9, .kind = 4, .depth = 20, .tileset = 1, .width = 2, .height = 1,
                            .cells = {5, 6}};
    LoadOne({assets, bg, tiles});
    Run_Start();
    CRoom* room = CurrentRoom;
    CLayer* dyn = Layer_CreateDynamic(room, 50);
    RValue method{};
    method.kind = KIND_OBJECT;
    method.pObj = JS_CreateBuiltinFunction([](RValue* r, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetUndefined(r); }, 0, false);
    Layer_SetBeginScript(dyn, &method);
    const std::vector<std::string> before = Elements(Layer_FindById(room, 7));

    IBuffer* b = new IBuffer(1024, buffer_grow, 1);
    Layer_WriteSavedLayers(room, b);
    b->Seek(0, 0);
    {
        SaveCheck check(b);
        const int32_t n = check.S32();
        EXPECT_EQ(n, 4);
        for (int32_t k = 0; k < n; ++k) EXPECT_TRUE(Room_CheckLayerRecord(check)) << check.Reason();
    }
    b->Seek(0, 0);
    CRoom loaded;
    const int32_t n = Load_S32(b);
    for (int32_t k = 0; k < n; ++k) Layer_Restore(&loaded, b);
    Guard_Destroy(b);

    EXPECT_EQ(Names(&loaded), (Strings{"Tiles", "Assets", "Bg", "-"}));
    CLayer* a = Layer_FindById(&loaded, 7);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(GameData_Contains(a->name));
    EXPECT_FLOAT_EQ(a->xOffset, 3);
    EXPECT_FLOAT_EQ(a->hSpeed, 1.5f);
    EXPECT_EQ(a->depth, 30);
    // Each group keeps its order; tiles (the last group) come before the sprites.
    EXPECT_EQ(before, (Strings{"T4", "T5", "S1", "S2", "S3"}));
    EXPECT_EQ(Elements(a), (Strings{"T4", "T5", "S1", "S2", "S3"}));
    std::vector<int32_t> ids;
    for (CLayerElement* e = a->first; e; e = e->next) {
        ids.push_back(e->id);
        EXPECT_EQ(Layer_FindElement(&loaded, e->id, nullptr), e);
    }
    EXPECT_NE(ids[0], ids[1]);
    auto* tm = static_cast<CTilemapElement*>(Layer_FindById(&loaded, 9)->first);
    ASSERT_NE(tm, nullptr);
    EXPECT_EQ(tm->cells[1], 6u);
    EXPECT_EQ(tm->mask, 0x7FFFFFFFu);
    auto* restoredBg = static_cast<CBackgroundElement*>(Layer_FindById(&loaded, 8)->first);
    EXPECT_EQ(restoredBg->data->sprite, 6);
    EXPECT_FLOAT_EQ(restoredBg->data->imageSpeed, 2);
    CLayer* d = Layer_FindById(&loaded, dyn->id);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->dynamic);
    EXPECT_EQ(d->name, nullptr);
    EXPECT_EQ(d->beginScript.val, -1.0);  // a method is saved as -1
    // A restored id is never handed out again.
    EXPECT_GT(Layer_Create(&loaded, 0, "later")->id, dyn->id);
    Layer_ClearRoom(&loaded);
}

TEST_F(LayersTest, LayersScrollByTheirSpeedsEachStep) {
    LoadOne({{.name = "x", .id = 1, .xOffset = 1, .hSpeed = 2, .vSpeed = -1}});
    Run_Start();
    CLayer* layer = Layer_FindById(CurrentRoom, 1);
    Room_AnimateLayers(CurrentRoom);
    Room_AnimateLayers(CurrentRoom);
    EXPECT_FLOAT_EQ(layer->xOffset, 5);
    EXPECT_FLOAT_EQ(layer->yOffset, -2);
}

// Two layers of one room sharing an id: the second hides the first from lookups by id, so an
// instance listed on both could stay bound to an element of the hidden one. The load refuses it.
TEST_F(LayersTest, LayersOfOneRoomSharingAnIdFailTheLoad) {
    kit::Package q{17};
    q.objects = {{.name = "thing"}};
    kit::RoomDef r{.name = "r", .flags = kit::kRoomLayered};
    r.instances = {{.object = 0, .id = 100001}};
    r.layers = {{.name = "x", .id = 5, .kind = 2, .depth = 10, .instances = {100001}},
                {.name = "y", .id = 5, .kind = 2, .depth = 20, .instances = {100001}},
                {.name = "z", .id = 7, .kind = 2, .depth = 30, .instances = {100001}}};
    q.rooms = {r};
    q.gen8.roomOrder = {0};
    q.gen8.lastInstanceId = 100001;
    ASSERT_FALSE(Load(q));
    EXPECT_NE(std::string(Code_LastLoadError()).find("layer id 5"), std::string::npos) << Code_LastLoadError();
}

// A hand-edited save whose layer claims the id -1 (an instance's "no layer") is refused.
TEST_F(LayersTest, ASavedLayerWithANegativeIdIsRefused) {
    LoadOne({{.name = "x", .id = 3, .kind = 2, .depth = 10}});
    Run_Start();
    IBuffer* b = new IBuffer(256, buffer_grow, 1);
    Layer_WriteSavedLayers(CurrentRoom, b);
    for (int32_t id : {3, -1}) {
        SCOPED_TRACE(id);
        b->Seek(0, 4);
        Save_S32(b, id);  // the first layer's id, right after the count
        b->Seek(0, 0);
        SaveCheck check(b);
        ASSERT_EQ(check.S32(), 1);
        EXPECT_EQ(Room_CheckLayerRecord(check), id >= 0) << (check.Reason() ? check.Reason() : "");
    }
    Guard_Destroy(b);
}

// Ids at the top of the int32 range (from a package or a save) leave no id above them: run-time
// layers then take ids no layer of their room has. The counters never go down in a game, so the
// test puts the top back as it found it: the tests after it count above their own data layers.
TEST_F(LayersTest, RunTimeIdsNeverCollideOnceTheIdRangeIsUsedUp) {
    struct PutBackTheTop {
        const int32_t top = Layer_NextRuntimeId() - 1;
        ~PutBackTheTop() { Layer_RaiseDataLayerId(top); }
    } putBack;
    CRoom* room = LoadOne({{.name = "top", .id = INT32_MAX}, {.name = "zero", .id = 0}});
    CLayer* a = Layer_Create(room, 10, "a");
    CLayer* b = Layer_CreateDynamic(room, 20);
    EXPECT_NE(a->id, b->id);
    for (CLayer* l : {a, b}) {
        EXPECT_NE(l->id, INT32_MAX);
        EXPECT_NE(l->id, 0);
        EXPECT_EQ(Layer_FindById(room, l->id), l);
    }
    EXPECT_EQ(room->layers.count, 4);
    EXPECT_STREQ(Layer_FindById(room, INT32_MAX)->name, "top");
}

// ---- The depth index ----

// The room's layers by depth must always say what a walk of the list says. A seeded generator runs
// thousands of layer creations, destructions, depth moves (merging or not) and placements of elements
// by depth, and after each one checks the list against a model that places layers as the walks of the
// list always did (a new layer after every layer of its depth; a layer moved up in depth before every
// layer of its new depth, or merged into the nearest dynamic one, the last of them; moved down, after
// them, or into the first), and the index against the list (each depth's first and last layer, and
// the look-up by depth). Halfway, memory runs out as a depth move needs a new entry: the move must
// still happen, the index gives up and the look-ups walk the list, until the room's layers are
// cleared, after which the index serves again.
namespace depthindex {

struct Modelled {
    int32_t id;
    int32_t depth;
    bool dynamic;
};

int s_refused = 0;

// The layer a walk of the list finds first at `depth` (the first dynamic one when asked), or null.
CLayer* WalkFirst(CRoom* room, int32_t depth, bool dynamicOnly) {
    for (CLayer* l = room->layers.first; l; l = l->next)
        if (l->depth == depth && (!dynamicOnly || l->dynamic)) return l;
    return nullptr;
}

// The index against the list: every depth's first and last layer, nothing else.
void ExpectIndexAgrees(CRoom* room, const char* where) {
    if (!room->layerDepths.Complete()) {
        EXPECT_TRUE(room->layerDepths.Runs().empty()) << where;
        return;
    }
    std::map<int32_t, LayerDepthIndex::Run> walked;
    for (CLayer* l = room->layers.first; l; l = l->next) {
        auto [it, added] = walked.try_emplace(l->depth, LayerDepthIndex::Run{l, l});
        if (!added) it->second.last = l;
    }
    ASSERT_EQ(room->layerDepths.Runs().size(), walked.size()) << where;
    for (const auto& [depth, run] : walked) {
        auto it = room->layerDepths.Runs().find(depth);
        ASSERT_NE(it, room->layerDepths.Runs().end()) << where << ": depth " << depth;
        EXPECT_EQ(it->second.first, run.first) << where << ": depth " << depth;
        EXPECT_EQ(it->second.last, run.last) << where << ": depth " << depth;
    }
}

}  // namespace depthindex

TEST_F(LayersTest, TheDepthIndexAgreesWithTheListThroughRandomChanges) {
    using namespace depthindex;
    CRoom* room = LoadOne({{.name = "data", .id = 1, .depth = 0}});
    ASSERT_NE(room, nullptr);
    std::vector<Modelled> model{{1, 0, false}};
    std::mt19937 random(20261218);
    auto pick = [&](int32_t n) { return int32_t(random() % uint32_t(n)); };
    // Mostly a few depths (many layers share one), now and then a far one.
    auto depthFor = [&] { return pick(10) == 0 ? pick(200001) - 100000 : pick(13) - 6; };
    auto position = [&](int32_t id) {
        return int32_t(std::find_if(model.begin(), model.end(), [&](const Modelled& m) { return m.id == id; }) -
                       model.begin());
    };
    auto insertAfterDepth = [&](const Modelled& m) {
        auto at = std::find_if(model.begin(), model.end(), [&](const Modelled& o) { return o.depth > m.depth; });
        model.insert(at, m);
    };
    int checked = 0, merged = 0, moved = 0, placed = 0, created = 0, destroyed = 0, copied = 0, walkedCases = 0;
    auto check = [&](int32_t op) {
        const std::string where = "operation " + std::to_string(op);
        std::vector<std::tuple<int32_t, int32_t, bool>> listed, expected;
        for (CLayer* l = room->layers.first; l; l = l->next) listed.emplace_back(l->id, l->depth, l->dynamic);
        for (const Modelled& m : model) expected.emplace_back(m.id, m.depth, m.dynamic);
        ASSERT_EQ(listed, expected) << where;
        ASSERT_EQ(room->layers.count, int32_t(model.size())) << where;
        ExpectIndexAgrees(room, where.c_str());
        for (int32_t d = -7; d <= 7; ++d) ASSERT_EQ(Layer_FirstAtDepth(room, d), WalkFirst(room, d, false)) << where;
        for (const Modelled& m : model)
            ASSERT_EQ(Layer_FirstAtDepth(room, m.depth), WalkFirst(room, m.depth, false)) << where;
        walkedCases += !room->layerDepths.Complete();
        ++checked;
    };
    constexpr int32_t kOperations = 4000;
    for (int32_t op = 0; op < kOperations; ++op) {
        if (op == kOperations / 2) {
            // Memory runs out while a layer moves to a depth no layer has: every request is refused.
            CLayer* layer = room->layers.first;
            ASSERT_NE(layer, nullptr);
            int32_t fresh = 300000;
            while (Layer_FirstAtDepth(room, fresh)) ++fresh;
            s_refused = 0;
            MemoryManager::SetAllocationFailHook([](size_t) {
                ++s_refused;
                return true;
            });
            Layer_SetDepth(room, layer, fresh, false);
            MemoryManager::SetAllocationFailHook(nullptr);
            EXPECT_GT(s_refused, 0);
            EXPECT_FALSE(room->layerDepths.Complete());
            Modelled m = model[size_t(position(layer->id))];
            model.erase(model.begin() + position(layer->id));
            m.depth = fresh;
            insertAfterDepth(m);
            check(op);
        }
        if (op == kOperations * 3 / 4) {
            Layer_ClearRoom(room);
            model.clear();
            EXPECT_TRUE(room->layerDepths.Complete());
        }
        const int32_t what = pick(100);
        const int32_t depth = depthFor();
        if (what < 25) {
            const bool dynamic = pick(2) == 0;
            CLayer* l = dynamic ? Layer_CreateDynamic(room, depth) : Layer_Create(room, depth, "named");
            insertAfterDepth({l->id, depth, dynamic});
            ++created;
        } else if (what < 40 && !model.empty()) {
            const int32_t at = pick(int32_t(model.size()));
            Layer_Destroy(room, model[size_t(at)].id);
            model.erase(model.begin() + at);
            ++destroyed;
        } else if (what < 75 && !model.empty()) {
            const int32_t at = pick(int32_t(model.size()));
            const bool merge = pick(2) == 0;
            CLayer* layer = Layer_FindById(room, model[size_t(at)].id);
            ASSERT_NE(layer, nullptr);
            // The model moves as the walks did.
            const Modelled self = model[size_t(at)];
            const bool merges = merge && self.dynamic;
            int32_t target = -1, after = -1;
            if (depth < self.depth) {
                int32_t i = at - 1;
                for (; i >= 0; --i) {
                    if (merges && model[size_t(i)].dynamic && model[size_t(i)].depth == depth) {
                        target = i;
                        break;
                    }
                    if (model[size_t(i)].depth < depth) break;
                }
                after = i;
            } else if (depth > self.depth) {
                int32_t i = at + 1;
                for (; i < int32_t(model.size()); ++i) {
                    if (merges && model[size_t(i)].dynamic && model[size_t(i)].depth == depth) {
                        target = i;
                        break;
                    }
                    if (model[size_t(i)].depth > depth) break;
                }
                after = i - 1 == at ? at - 1 : i - 1;
            }
            Layer_SetDepth(room, layer, depth, merge);
            if (depth != self.depth) {
                const int32_t afterId = after >= 0 ? model[size_t(after)].id : -1;
                model.erase(model.begin() + at);
                if (target >= 0) {
                    ++merged;
                } else {
                    const auto place = afterId >= 0 ? model.begin() + position(afterId) + 1 : model.begin();
                    model.insert(place, {self.id, depth, self.dynamic});
                    ++moved;
                }
            }
        } else {
            // An element placed by depth: flags 0 takes the first layer of the depth or none, 1 the
            // first dynamic one or a new one, 2 the first one or a new dynamic one.
            const int32_t flags = pick(3);
            const auto first = std::find_if(model.begin(), model.end(), [&](const Modelled& m) {
                return m.depth == depth && (!(flags & 1) || m.dynamic);
            });
            const int32_t walkFound = WalkFirst(room, depth, flags & 1) ? WalkFirst(room, depth, flags & 1)->id : -1;
            const int32_t element = Layer_AddElementAtDepth(room, depth, Layer_NewParticleSystemElement(), false, flags);
            CLayer* on = nullptr;
            if (element >= 0) Layer_FindElement(room, element, &on);
            if (first != model.end()) {
                ASSERT_NE(on, nullptr);
                EXPECT_EQ(on->id, first->id);
                EXPECT_EQ(on->id, walkFound);
            } else if (flags == 0) {
                EXPECT_EQ(element, -1);
            } else {
                ASSERT_NE(on, nullptr);
                EXPECT_TRUE(on->dynamic);
                insertAfterDepth({on->id, depth, true});
                ++created;
            }
            ++placed;
        }
        check(op);
        if (HasFatalFailure()) return;
        if (pick(100) == 0) {
            // A copy (as a played room gets) keeps an index of its own in step.
            CRoom copy;
            Layer_CopyRoomLayers(&copy, room);
            ExpectIndexAgrees(&copy, "copy");
            EXPECT_EQ(copy.layerDepths.Complete(), true);
            Layer_ClearRoom(&copy);
            ++copied;
        }
    }
    std::printf("checked %d states: %d created, %d destroyed, %d moved, %d merged, %d placed by depth, %d copies, "
                "%d with the index given up\n",
                checked, created, destroyed, moved, merged, placed, copied, walkedCases);
    // Every kind of change was reached, and the look-ups ran on the walk too.
    for (int n : {created, destroyed, moved, merged, placed, copied}) EXPECT_GT(n, 10);
    EXPECT_GT(walkedCases, 100);
}

}  // namespace

}  // namespace Room_Layers_test
