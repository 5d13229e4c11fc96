// A room's saved record on its own: the legacy background, view and tile fields keep their byte
// layout, come back as written (view coordinates truncated), and a record cut short anywhere or
// holding an impossible tile count is refused by the check.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Save.h"
#include "Files/Run/Run_SaveRecord.h"
#include "Platform/MemoryManager.h"

namespace Room_Save_test {

namespace {

// A room away from any game, with one background, one view and two tiles set to distinct values.
struct SampleRoom {
    CRoom room;
    SampleRoom() {
        CBackGM& g = *room.backgrounds[3];
        g = CBackGM{true, false, 7, 10.5f, -20.25f, true, false, 1.5f, -2.5f, 3.0f, 0.5f, 0x00ff00, 0.75f};
        CViewGM& v = *room.views[5];
        v = CViewGM{true, 12.9f, -3.7f, 3.0e9f, 480.0f, 1, 2, 640, 360, 45.5f, 32, 24, -1, 4, 3, -1, 2};
        room.enableViews = true;
        room.tiles = static_cast<RTile*>(MM_AllocZero(sizeof(RTile) * 2));
        room.tiles[0] = RTile{1.0f, 2.0f, 4, 0, 16, 32, 32, 100.0f, 10000001, 1.0f, 2.0f, 0xffffff, 1.0f, true};
        room.tiles[1] = RTile{-8.5f, 9.25f, 5, 16, 0, 16, 16, -50.0f, 10000002, -1.0f, 0.5f, 0x123456, 0.25f, false};
        room.tileCount = room.tileCapacity = 2;
    }
};

// The bytes of a room record as the room writes them.
std::vector<uint8_t> Record(CRoom& room) {
    LocalBuffer out;
    room.Serialise(&out);
    return std::vector<uint8_t>(out.m_data, out.m_data + out.m_usedSize);
}

// A fixed buffer over a copy of the bytes (the buffer owns the copy).
IBuffer* Over(const std::vector<uint8_t>& bytes, size_t length) {
    auto* copy = static_cast<uint8_t*>(MM_Alloc(length + 1));
    if (length) std::memcpy(copy, bytes.data(), length);
    return new IBuffer(copy, int32_t(length), buffer_fixed, 1, true);
}

bool Checks(const std::vector<uint8_t>& bytes, size_t length) {
    IBuffer* b = Over(bytes, length);
    SaveCheck check(b);
    const bool ok = Room_CheckRecord(check) && check.Ok();
    Guard_Destroy(b);
    return ok;
}

// Reads the fields before the legacy records, leaving the buffer at the first background.
void SkipHead(IBuffer* b) {
    MM_Free(Load_Text(b));
    for (int i = 0; i < 6; ++i) Load_S32(b);
    MM_Free(Load_Text(b));
}

TEST(RoomSaveRecord, LegacyRecordsKeepTheirByteLayout) {
    SampleRoom sample;
    const std::vector<uint8_t> bytes = Record(sample.room);
    IBuffer* b = Over(bytes, bytes.size());
    SkipHead(b);
    // Each record as its fields stand in the file: 'i' an s32, 'f' an f32.
    struct Field {
        char kind;
        double value;
    };
    const std::vector<Field> background = {{'i', 1},   {'i', 0},    {'i', 7},   {'f', 10.5}, {'f', -20.25},
                                           {'i', 1},   {'i', 0},    {'f', 1.5}, {'f', -2.5}, {'f', 3.0},
                                           {'f', 0.5}, {'i', 0xff00}, {'f', 0.75}};
    const std::vector<Field> view = {{'i', 1},  {'i', 12},  {'i', -3}, {'i', 0},  {'i', 480}, {'i', 1},
                                     {'i', 2},  {'i', 640}, {'i', 360}, {'f', 45.5}, {'i', 32}, {'i', 24},
                                     {'i', -1}, {'i', 4},   {'i', 3},  {'i', -1}, {'i', 2}};
    const std::vector<Field> tile = {{'f', -8.5}, {'f', 9.25}, {'i', 5},         {'i', 16},   {'i', 0},
                                     {'i', 16},   {'i', 16},   {'f', -50},       {'i', 10000002}, {'f', -1},
                                     {'f', 0.5},  {'i', 0x123456}, {'f', 0.25}, {'i', 0}};
    auto expect = [&](const std::vector<Field>& fields, const char* what) {
        for (size_t i = 0; i < fields.size(); ++i) {
            const double got = fields[i].kind == 'i' ? double(Load_S32(b)) : double(Load_F32(b));
            EXPECT_EQ(got, fields[i].value) << what << " field " << i;
        }
    };
    auto skip = [&](const std::vector<Field>& fields, int records) {
        for (int r = 0; r < records; ++r)
            for (const Field& f : fields) f.kind == 'i' ? void(Load_S32(b)) : void(Load_F32(b));
    };
    skip(background, 3);
    expect(background, "background 3");
    skip(background, ROOM_BACKGROUND_COUNT - 4);
    EXPECT_EQ(Load_S32(b), 1) << "enableViews";
    skip(view, 5);
    expect(view, "view 5");
    skip(view, ROOM_VIEW_COUNT - 6);
    EXPECT_EQ(Load_S32(b), 2) << "tile count";
    skip(tile, 1);
    expect(tile, "tile 1");
    EXPECT_EQ(Load_S32(b), 0) << "layers";
    EXPECT_EQ(Load_S32(b), 0) << "active instances";
    EXPECT_EQ(Load_S32(b), 0) << "deactivated instances";
    EXPECT_EQ(b->m_position, b->m_size);
    Guard_Destroy(b);
}

TEST(RoomSaveRecord, ReadBackGivesTheFieldsAsWritten) {
    SampleRoom sample;
    const std::vector<uint8_t> bytes = Record(sample.room);
    IBuffer* b = Over(bytes, bytes.size());
    CRoom back;
    back.Deserialise(b, false);
    EXPECT_EQ(b->m_position, b->m_size);
    Guard_Destroy(b);

    // Written again, the room gives the same bytes (truncated view coordinates stay as they are).
    EXPECT_EQ(Record(back), bytes);
    const CBackGM& g = *back.backgrounds[3];
    EXPECT_TRUE(g.visible && g.htiled && !g.foreground && !g.vtiled);
    EXPECT_EQ(g.x, 10.5f);
    EXPECT_EQ(g.alpha, 0.75f);
    const CViewGM& v = *back.views[5];
    EXPECT_EQ(v.xview, 12.0f);  // whole coordinates, truncated toward zero; 0 for one beyond an s32
    EXPECT_EQ(v.yview, -3.0f);
    EXPECT_EQ(v.wview, 0.0f);
    EXPECT_EQ(v.angle, 45.5f);
    EXPECT_EQ(v.camera, 2);
    EXPECT_EQ(back.views[0]->surface, -1);
    EXPECT_TRUE(back.enableViews);
    ASSERT_EQ(back.tileCount, 2);
    EXPECT_EQ(back.lastTile, 1);
    EXPECT_EQ(back.tiles[1].depth, -50.0f);
    EXPECT_EQ(back.tiles[1].id, 10000002);
    EXPECT_TRUE(back.tiles[0].visible);
    EXPECT_FALSE(back.tiles[1].visible);
}

TEST(RoomSaveRecord, CheckAcceptsTheWholeRecordAndRefusesEveryCut) {
    SampleRoom sample;
    const std::vector<uint8_t> bytes = Record(sample.room);
    EXPECT_TRUE(Checks(bytes, bytes.size()));
    for (size_t cut = 0; cut < bytes.size(); ++cut) EXPECT_FALSE(Checks(bytes, cut)) << "cut at " << cut;
}

TEST(RoomSaveRecord, CheckRefusesImpossibleTileCounts) {
    SampleRoom sample;
    std::vector<uint8_t> bytes = Record(sample.room);
    IBuffer* b = Over(bytes, bytes.size());
    SkipHead(b);
    for (int i = 0; i < ROOM_BACKGROUND_COUNT * 13 + 1 + ROOM_VIEW_COUNT * 17; ++i) Load_S32(b);
    const int32_t at = b->m_position;
    Guard_Destroy(b);
    for (int32_t count : {-1, 3, 1 << 23}) {
        std::memcpy(&bytes[size_t(at)], &count, sizeof count);
        EXPECT_FALSE(Checks(bytes, bytes.size())) << "tile count " << count;
    }
}

}  // namespace

}  // namespace Room_Save_test
