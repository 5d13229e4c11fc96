// A second package loaded in the same process while the first one's rooms and scripts are still
// there (a load that follows a game whose end stopped part-way): the first package's rooms, whose
// records and tile cells are read in place from it, go before it is freed, and the first package's
// global-script code goes with the second prepare. Run under the sanitizers, a room freeing a part of
// the old package as its own is a bad free, and code left behind is counted.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Files/Code/Code_Main.h"
#include "Files/Room/RoomTestUtil.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Script/Script_Main.h"

namespace Runner_SecondPackage_test {

namespace {

using roomtest::RoomFixture;

constexpr int32_t kTilemapLayer = 12;

// Two layered rooms, each with a layer of tiles and a tilemap whose cells all hold `cell`, and a
// global script.
kit::Package LayeredGame(const std::string& prefix, uint32_t cell) {
    kit::Package p{17};
    p.AddCode("vsl_GlobalScript_" + prefix, "exit.i");
    p.globalInit = {0};
    p.objects = {kit::ObjectDef{.name = prefix + "_thing"}};
    for (const char* name : {"_a", "_b"}) {
        kit::RoomLayerDef tiles{.name = "Tiles", .id = 11, .kind = 3, .depth = 200};
        tiles.tiles = {{.background = 0}, {.x = 16, .background = 0}};
        kit::RoomLayerDef tilemap{.name = "Map", .id = kTilemapLayer, .kind = 4, .depth = 100, .tileset = 0,
                                  .width = 2, .height = 2, .cells = {cell, cell, cell, cell}};
        kit::RoomDef room{.name = prefix + name, .flags = kit::kRoomLayered};
        room.layers = {tiles, tilemap};
        p.rooms.push_back(room);
    }
    p.gen8.roomOrder = {0, 1};
    p.gen8.lastInstanceId = 100100;
    return p;
}

// The cells of room `index`'s tilemap (none when it has none).
const uint32_t* TilemapCells(int32_t index) {
    CRoom* room = Room_Get(index);
    CLayer* layer = room ? Layer_FindById(room, kTilemapLayer) : nullptr;
    if (!layer || !layer->first || layer->first->kind != LAYER_ELEMENT_TILEMAP) return nullptr;
    return static_cast<const CTilemapElement*>(layer->first)->cells;
}

class SecondPackageTest : public RoomFixture {};

TEST_F(SecondPackageTest, ASecondPackageReplacesTheFirstsRoomsAndGlobalScriptCode) {
    kit::Package first = LayeredGame("first", 1);
    ASSERT_TRUE(Load(first)) << Code_LastLoadError();
    ASSERT_TRUE(Script_Prepare());
    const int32_t codeOfOneGame = Code_LiveCount();
    for (int32_t r = 0; r < 2; ++r) {
        SCOPED_TRACE(r);
        ASSERT_NE(Room_Get(r), nullptr);
        // What the rooms must not free as their own: it lies in the first package.
        EXPECT_TRUE(GameData_Contains(Room_Get(r)->record));
        ASSERT_NE(TilemapCells(r), nullptr);
        EXPECT_TRUE(GameData_Contains(TilemapCells(r)));
    }

    kit::Package second = LayeredGame("second", 2);
    ASSERT_TRUE(Load(second)) << Code_LastLoadError();
    ASSERT_TRUE(Script_Prepare());
    EXPECT_EQ(Code_LiveCount(), codeOfOneGame) << "the first package's global-script code outlived it";
    EXPECT_STREQ(Room_GetName(0), "second_a");
    EXPECT_STREQ(Room_GetName(1), "second_b");
    for (int32_t r = 0; r < 2; ++r) {
        SCOPED_TRACE(r);
        ASSERT_NE(TilemapCells(r), nullptr);
        EXPECT_TRUE(GameData_Contains(TilemapCells(r)));
        EXPECT_EQ(TilemapCells(r)[3], 2u);
    }
}

}  // namespace

}  // namespace Runner_SecondPackage_test
