// The package loader: header fields in old and new packages, options and languages read by the
// chunk pass, and a table of corrupt packages refused with a clear error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Platform/ScriptArray.h"
#include "Files/Code/Code_Function.h"
#include "Files/Language/Language_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/RunnerTestUtil.h"
#include "host/Host_Log.h"

namespace Runner_GameData_test {

namespace {

using runtest::RunnerFixture;

// Builds the package that most tests here load as it is or bend in one place. Its values differ
// from one another and from the defaults, so a field read from the wrong offset shows up in the
// checks. The single code entry gets index 0, which the Create event of o_player names as its
// code, so it has to be added first.
kit::Package GamePackage(uint8_t version) {
    kit::Package p(version);
    p.AddCode("vsl_Object_o_player_Create_0", "push.d 1\npopz.d\nexit.i");
    p.gen8.config = "Release";
    p.gen8.project = "Probe";
    p.gen8.display = "Probe Game";
    p.gen8.gameId = 4242;
    p.gen8.windowWidth = 320;
    p.gen8.windowHeight = 200;
    p.gen8.windowFlags = 1;
    // The order starts with room 2, not 0, so a reader that ignores the order and takes the first
    // room is caught.
    p.gen8.roomOrder = {2, 0, 1};
    p.gen8.gameSpeed = 30.0f;
    // A bit above the lower 32 shows that the field is read at its full 64-bit width.
    p.gen8.featureBits = 1ull << 57;
    p.options = kit::OptionsDef{};
    // From these three bits the new-format test expects newAudio, abortOnErrors and
    // arrayCopyOnWrite on, and showCursor, whose bit is left clear, off.
    p.options->flags = 1u << 2 | 1u << 21 | 1u << 29;
    p.options->windowColour = 0x123456;
    // The two names starting with @@ set runner options, one written in decimal and one in hex,
    // and are then dropped; the other three stay readable by name.
    p.options->named = {{"@@SleepMargin", "12"}, {"@@DrawColour", "0x00FF00"}, {"VersionMajor", "3"},
                        {"VersionMinor", "14"}, {"Flavour", "mint"}};
    p.writeLang = true;
    p.languageEntries = {"hello", "bye"};
    // The texts of a language stand in the order of languageEntries, so "Hallo" is the German text
    // of "hello".
    p.languages = {{"English", "en", {"Hello", "Bye"}}, {"Deutsch", "de", {"Hallo", "Tschuess"}}};
    p.objects = {{.name = "o_player", .events = {{0, 0, 0}}}};
    return p;
}

class GameDataTest : public RunnerFixture {};

TEST_F(GameDataTest, NewFormatHeaderOptionsAndLanguages) {
    kit::Package p = GamePackage(17);
    ASSERT_TRUE(Load(p)) << Code_LastLoadError();
    const GameHeader& h = g_GameHeader;
    EXPECT_EQ(h.version, 17);
    EXPECT_TRUE(h.newFormat);
    EXPECT_TRUE(h.newCodeFormat);
    EXPECT_STREQ(h.config, "Release");
    EXPECT_STREQ(h.project, "Probe");
    EXPECT_STREQ(h.displayName, "Probe Game");
    EXPECT_EQ(h.gameId, 4242u);
    EXPECT_EQ(h.windowWidth, 320u);
    EXPECT_EQ(h.windowHeight, 200u);
    EXPECT_EQ(h.windowFlags, 1u);
    EXPECT_EQ(h.featureBits, 1ull << 57);
    ASSERT_EQ(h.roomCount, 3u);
    // The room order is copied out by memcpy, which works whatever the alignment of the bytes it
    // points to.
    uint32_t first;
    std::memcpy(&first, h.roomOrder, 4);
    EXPECT_EQ(first, 2u);
    EXPECT_DOUBLE_EQ(h.gameSpeed, 30.0);

    EXPECT_TRUE(g_Options.newAudio);
    EXPECT_TRUE(g_Options.abortOnErrors);
    EXPECT_TRUE(g_Options.arrayCopyOnWrite);
    EXPECT_TRUE(g_fArrayCopyOnWrite);  // the array layer copies on foreign writes from now on
    // The flag is a global of the array layer, so it is put back here; otherwise later tests in
    // this process would run with copying switched on.
    g_fArrayCopyOnWrite = false;
    EXPECT_FALSE(g_Options.showCursor);
    // The loader fills the top byte with 0xFF, so the stored 0x123456 comes out as 0xFF123456.
    EXPECT_EQ(g_Options.windowColour, 0xFF123456u);
    EXPECT_EQ(g_Options.sleepMargin, 12);
    EXPECT_EQ(g_Options.drawColour, 0x00FF00u);
    EXPECT_EQ(g_Options.versionMajor, 3);
    EXPECT_EQ(g_Options.versionMinor, 14);
    // Five names go in and three are left in package order, which puts Flavour at index 2. The
    // version numbers are both parsed into their own fields and kept in the list.
    ASSERT_EQ(g_Options.namedCount, 3);  // the two reserved names are not kept
    EXPECT_STREQ(g_Options.names[2], "Flavour");
    EXPECT_STREQ(g_Options.values[2], "mint");

    ASSERT_EQ(g_Languages.languageCount, 2);
    EXPECT_EQ(g_Languages.current, 0);
    EXPECT_STREQ(g_Languages.entryNames[1], "bye");
    EXPECT_STREQ(g_Languages.languages[1].texts[0], "Hallo");

    EXPECT_EQ(Object_Find("o_player"), 0);
    // The internal object takes the index after the package's own objects: with o_player alone at
    // 0 it is 1, and its name ends in that index.
    EXPECT_EQ(Object_InternalIndex(), 1);
    EXPECT_STREQ(Object_GetName(1), "__PZInternalObject__1");
    // The header pass registered the built-ins.
    EXPECT_GE(Function_Find("show_debug_message"), 0);
}

// The same content in the old layout: version 13 with major 1 switches off both format flags, and
// the options come as separate fields in place of one flag word. The game speed of 30 set by
// GamePackage is therefore not picked up.
TEST_F(GameDataTest, OldFormatHeaderAndFieldLayoutOptions) {
    kit::Package p = GamePackage(13);
    p.gen8.major = 1;
    p.options->flagLayout = false;
    // Each pair gives the place of a field and its value; the places left out are for options this
    // test does not check.
    p.options->fields = {{0, 1}, {8, 1}, {16, 1}, {32, 0xABCDEF}, {128, 1}};
    // Number texts follow the C prefix rules, so the leading 0 makes "010" the value 8, just as
    // "0x00FF00" is hex in the other package. Being the only name and a reserved one, it leaves
    // the named list empty.
    p.options->named = {{"@@DrawColour", "010"}};
    ASSERT_TRUE(Load(p)) << Code_LastLoadError();
    EXPECT_EQ(g_GameHeader.version, 13);
    EXPECT_FALSE(g_GameHeader.newFormat);
    EXPECT_FALSE(g_GameHeader.newCodeFormat);
    EXPECT_EQ(g_GameHeader.roomCount, 3u);
    EXPECT_DOUBLE_EQ(g_GameHeader.gameSpeed, 0.0);  // only version 14+ new-format packages carry it
    EXPECT_TRUE(g_Options.fullScreen);
    EXPECT_TRUE(g_Options.newAudio);
    EXPECT_TRUE(g_Options.showCursor);
    EXPECT_TRUE(g_Options.abortOnErrors);
    EXPECT_EQ(g_Options.windowColour, 0xFFABCDEFu);
    EXPECT_EQ(g_Options.drawColour, 8u);  // octal
    EXPECT_EQ(g_Options.namedCount, 0);
    EXPECT_EQ(Object_Find("o_player"), 0);
}

// An options chunk with a format number the reader does not take is passed over without failing
// the load.
TEST_F(GameDataTest, OptionsOfAnotherFormatKeepTheirResetValues) {
    kit::Package p = GamePackage(17);
    p.options->format = 3;
    p.writeLang = true;
    p.languageEntries.clear();
    ASSERT_TRUE(Load(p)) << Code_LastLoadError();
    EXPECT_TRUE(g_Options.showCursor);
    EXPECT_FALSE(g_Options.abortOnErrors);
    // The reset colour has no 0xFF in its top byte, which shows that the chunk's colour was never
    // applied: that would have given 0xFF123456.
    EXPECT_EQ(g_Options.windowColour, 0xFFFFFFu);
    EXPECT_EQ(g_Languages.current, -1);  // languages without entries
}

// Two unknown chunks are needed: the message about the second one proves that the walk did not
// stop at the first, although the load still ends in failure.
TEST_F(GameDataTest, UnknownChunkFailsTheLoadButTheWalkGoesOn) {
    kit::Package p = GamePackage(17);
    p.AddChunk("QQQQ", [](kit::Out& o) { o.U32(0); });
    p.AddChunk("ZZZZ", [](kit::Out& o) { o.U32(0); });
    std::string out;
    // The sink is a plain function pointer, so the lambda captures nothing and reaches the string
    // through the user pointer.
    HostLogSink previous = Host_SetLogSink({[](void* user, const char* line) {
        *static_cast<std::string*>(user) += std::string(line) + "\n";
    }, &out});
    EXPECT_FALSE(Load(p));
    // The sink holds the address of the local string, so the previous one must be back before this
    // test returns.
    Host_SetLogSink(previous);
    EXPECT_NE(out.find("unknown Chunk QQQQ"), std::string::npos) << out;
    EXPECT_NE(out.find("unknown Chunk ZZZZ"), std::string::npos) << out;
}

// ---- corrupt packages --------------------------------------------------------------------------

void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
// Copying the bytes allows any offset, aligned or not, and reads them in the byte order of the
// host, as PutU32 writes them.
uint32_t GetU32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Each row damages one spot of a good package and names a piece of the error it must cause. Rows
// that change the length also rewrite the size at offset 4 where a later check is meant to fail;
// without that they would all stop at "unexpected size".
TEST_F(GameDataTest, CorruptPackagesAreRefusedWithAClearError) {
    kit::Package p = GamePackage(17);
    const std::vector<uint8_t> good = p.Build();
    // These are offsets of the chunk data, past the 8-byte chunk header, and they describe the
    // bytes just built, so they are read after Build.
    const uint32_t objt = p.layout.chunk[kit::Package::kOBJT];
    const uint32_t gen8 = p.layout.chunk[kit::Package::kGEN8];
    struct Case {
        const char* what;
        std::vector<uint8_t> (*bend)(std::vector<uint8_t>, uint32_t gen8, uint32_t objt);
        const char* expect;
    } const cases[] = {
        {"not a FORM", [](std::vector<uint8_t> b, uint32_t, uint32_t) { b[0] = 'X'; return b; }, "FORM"},
        {"byte-swapped", [](std::vector<uint8_t> b, uint32_t, uint32_t) { std::memcpy(b.data(), "MROF", 4); return b; },
         "byte-swapped"},
        {"too short", [](std::vector<uint8_t> b, uint32_t, uint32_t) { b.resize(6); return b; }, "too few"},
        {"form size", [](std::vector<uint8_t> b, uint32_t, uint32_t) { PutU32(b, 4, GetU32(b, 4) + 4); return b; },
         "unexpected size"},
        {"truncated", [](std::vector<uint8_t> b, uint32_t, uint32_t) {
             b.resize(b.size() - 10);
             // The container size leaves out its own 8 bytes of id and size. Setting it right lets
             // the cut file pass the size check, so the last chunk is what runs past the end.
             PutU32(b, 4, uint32_t(b.size() - 8));
             return b;
         }, "past the end"},
        {"chunk size", [](std::vector<uint8_t> b, uint32_t, uint32_t) {
             // Offset 12 is the size of the first chunk, after the 8-byte container header and the
             // 4-byte id. Its data starts at 16, and 16 + 0xFFFFFFF0 wraps to 0 in 32 bits, so a
             // check made by plain 32-bit addition would let it through.
             PutU32(b, 12, 0xFFFFFFF0u);
             return b;
         }, "past the end"},
        {"cut chunk header", [](std::vector<uint8_t> b, uint32_t, uint32_t) {
             // Two stray bytes are fewer than the 8 a chunk header takes.
             b.insert(b.end(), {'A', 'B'});
             PutU32(b, 4, uint32_t(b.size() - 8));
             return b;
         }, "cut off"},
        {"short header", [](std::vector<uint8_t> b, uint32_t gen8, uint32_t) {
             PutU32(b, gen8 + 128, 0x00FFFFFFu);  // room count far past the header chunk
             return b;
         }, "room order"},
        {"object count", [](std::vector<uint8_t> b, uint32_t, uint32_t objt) {
             // This count times 4 bytes for each entry is 2^32, which is 0 in 32 bits, so it also
             // catches a size check that overflows.
             PutU32(b, objt, 0x40000000u);
             return b;
         }, "OBJT"},
        {"object entry", [](std::vector<uint8_t> b, uint32_t, uint32_t objt) {
             // The entry points inside the package, but only 8 bytes before its end, which is too
             // little for an object record.
             PutU32(b, objt + 4, uint32_t(b.size() - 8));
             return b;
         }, "OBJT"},
        {"object name", [](std::vector<uint8_t> b, uint32_t, uint32_t objt) {
             // The first entry after the count holds the offset of the object record, and the name
             // offset is the first field of that record.
             PutU32(b, GetU32(b, objt + 4), 0xFFFFFF00u);
             return b;
         }, "OBJT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The bend function takes its bytes by value, so the good package stays whole for the next
        // row.
        std::vector<uint8_t> bad = c.bend(good, gen8, objt);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(LoadBytes(bad));
        testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string(Code_LastLoadError()).find(c.expect), std::string::npos) << Code_LastLoadError();
        // The rows share one fixture, whose TearDown runs only after the last of them, so what a
        // refused load left behind is freed here before the next one begins.
        Runner_FreeAll();
    }
}

// The data offset and size of the first chunk with this id (the container is walked as the loader
// walks it).
bool FindChunk(const std::vector<uint8_t>& b, const char* id, uint32_t* data, uint32_t* size) {
    // Starts after the 8-byte container header and steps over the header and data of each chunk.
    // The size fields are followed unchecked, so the bytes must be an undamaged package.
    for (uint32_t at = 8; at + 8 <= b.size(); at += 8 + GetU32(b, at + 4)) {
        if (std::memcmp(b.data() + at, id, 4) == 0) {
            *data = at + 8;
            *size = GetU32(b, at + 4);
            return true;
        }
    }
    // The outputs are untouched when the id is not found, which is why the callers set them to 0
    // first.
    return false;
}

// The package with one chunk cut short: the original keeps its place under the ignored id "DAFL"
// (so every offset into it stays right) and a copy of its first `keep` bytes is appended under its
// own id, as if the package ended early inside that chunk.
std::vector<uint8_t> WithChunkCut(std::vector<uint8_t> b, const char* id, uint32_t keep) {
    uint32_t data = 0, size = 0;
    if (!FindChunk(b, id, &data, &size)) return {};
    // The id stands 8 bytes before the data. Renaming it leaves the appended copy as the only
    // chunk with that id.
    std::memcpy(b.data() + data - 8, "DAFL", 4);
    // A keep larger than the chunk copies it whole, and then nothing is cut.
    std::vector<uint8_t> copy(b.begin() + data, b.begin() + data + std::min(keep, size));
    b.insert(b.end(), id, id + 4);
    const uint32_t n = uint32_t(copy.size());
    // The size is written low byte first, as the container stores it.
    b.insert(b.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
    b.insert(b.end(), copy.begin(), copy.end());
    // The container must cover the appended chunk as well: cutting CODE to 2 bytes adds 4 + 4 + 2
    // = 10 bytes to the package.
    PutU32(b, 4, uint32_t(b.size() - 8));
    return b;
}

// Extends GamePackage so that the script, global script and room chunks have content to cut and
// bend. The added code entries get indices 1 and 2 after the Create event's 0, and the script and
// the global list refer to them by these numbers. Three rooms make the order 2, 0, 1 valid, with
// r_third first.
kit::Package EveryChunkPackage() {
    kit::Package p = GamePackage(17);
    p.AddCode("vsl_Script_helper", "exit.i");
    p.AddCode("vsl_GlobalScript_init", "exit.i");
    p.scripts = {{"helper", 1}};
    p.globalInit = {2};
    p.rooms = {kit::RoomDef{.name = "r_first", .instances = {{.object = 0, .id = 100001}}},
               kit::RoomDef{.name = "r_second"}, kit::RoomDef{.name = "r_third"}};
    return p;
}

// Every chunk reader checks each field against its chunk before reading it: a chunk cut anywhere is
// refused with an error naming it, never read past.
TEST_F(GameDataTest, EveryChunkCutShortIsRefusedByItsReader) {
    kit::Package p = EveryChunkPackage();
    const std::vector<uint8_t> good = p.Build();
    {
        // The uncut package has to load first; otherwise the refusals below could come from
        // something other than the cut.
        testing::internal::CaptureStdout();
        EXPECT_TRUE(LoadBytes(good)) << Code_LastLoadError();
        testing::internal::GetCapturedStdout();
        Runner_FreeAll();
    }
    const struct {
        const char* id;
        // The lengths end in different parts of a chunk. OBJT cut to 3 ends inside the count and
        // cut to 5 inside the first entry; ROOM cut to 9 keeps the count and one entry and ends
        // inside the second.
        uint32_t keep;
    } cases[] = {
        {"GEN8", 0}, {"GEN8", 1}, {"GEN8", 20}, {"GEN8", 130}, {"STRG", 1}, {"STRG", 6}, {"CODE", 2},
        {"CODE", 7}, {"FUNC", 3}, {"OPTN", 2}, {"OPTN", 40}, {"OPTN", 70}, {"LANG", 11},
        {"LANG", 16}, {"LANG", 30}, {"SCPT", 3}, {"SCPT", 5}, {"GLOB", 2}, {"GLOB", 5}, {"OBJT", 3},
        {"OBJT", 5}, {"ROOM", 1}, {"ROOM", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " cut to " + std::to_string(c.keep) + " bytes");
        std::vector<uint8_t> bad = WithChunkCut(good, c.id, c.keep);
        // WithChunkCut gives nothing for an id it cannot find, so a wrong id in the table stops
        // the test here and is not counted as a refusal.
        ASSERT_FALSE(bad.empty());
        testing::internal::CaptureStdout();
        const bool loaded = LoadBytes(bad);
        testing::internal::GetCapturedStdout();
        if (c.keep == 0) {
            // An empty header chunk is skipped: the package then has no header at all.
            EXPECT_FALSE(loaded);
            EXPECT_NE(std::string(Code_LastLoadError()).find("no header"), std::string::npos) << Code_LastLoadError();
        } else {
            EXPECT_FALSE(loaded);
            EXPECT_NE(std::string(Code_LastLoadError()).find(c.id), std::string::npos) << Code_LastLoadError();
        }
        Runner_FreeAll();
    }
}

// Offsets inside chunks that point outside the package, or at records too short for what is read
// from them, are refused before anything reads through them.
TEST_F(GameDataTest, OffsetsOutsideThePackageAreRefused) {
    kit::Package p = EveryChunkPackage();
    const std::vector<uint8_t> good = p.Build();
    // Offsets are looked up in the good package. They hold for the changed copies too, since a row
    // overwrites four bytes and moves nothing.
    auto at = [&](const char* id) {
        uint32_t data = 0, size = 0;
        FindChunk(good, id, &data, &size);
        return data;
    };
    // Values a little below the end lie inside the package but leave too few bytes for the record
    // read there; the end itself and anything above it lie outside.
    const uint32_t end = uint32_t(good.size());
    const struct {
        const char* what;
        // Rows that go through GetU32 first follow the first entry of a chunk to its record and
        // then change a field in it, such as the instance list offset 48 bytes into the room
        // record.
        uint32_t where;  // package offset of the u32 to change
        uint32_t value;
        const char* expect;
    } cases[] = {
        {"room entry past the end", at("ROOM") + 4, end - 12, "ROOM"},
        {"room instance list outside", GetU32(good, at("ROOM") + 4) + 48, 0xFFFFFF00u, "ROOM"},
        {"room name outside", GetU32(good, at("ROOM") + 4), end + 100, "ROOM"},
        {"script entry outside", at("SCPT") + 4, 0xFFFFFFF0u, "SCPT"},
        {"script code index", GetU32(good, at("SCPT") + 4) + 4, 77, "SCPT"},
        {"global script code index", at("GLOB") + 4, 1000, "GLOB"},
        {"object event table", GetU32(good, at("OBJT") + 4) + 84, 0x3FFFFFFFu, "OBJT"},
        {"object event list outside", GetU32(good, at("OBJT") + 4) + 88, end - 2, "OBJT"},
        {"object physics vertices", GetU32(good, at("OBJT") + 4) + 68, 0x10000000u, "OBJT"},
        {"object negative vertex count", GetU32(good, at("OBJT") + 4) + 68, 0x80000000u, "OBJT"},
        {"language count", at("LANG") + 4, 0x7FFFFFFFu, "LANG"},
        {"language text outside", at("LANG") + 12, end + 1, "LANG"},
        {"named option text outside", at("OPTN") + 64, 0xFFFFFFFFu, "OPTN"},
        {"named option count", at("OPTN") + 60, 0x20000000u, "OPTN"},
        {"configuration name outside", at("GEN8") + 8, end, "GEN8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        PutU32(bad, c.where, c.value);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(LoadBytes(bad));
        testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string(Code_LastLoadError()).find(c.expect), std::string::npos) << Code_LastLoadError();
        Runner_FreeAll();
    }
}

// Below version 8 the header has no major version: offset 44 is the room order's count, and a package
// with two rooms is not taken for one of the new format.
TEST_F(GameDataTest, HeadersBeforeVersion8ReadTheRoomCountAtOffset44) {
    for (uint8_t version : {6, 7}) {
        SCOPED_TRACE(int(version));
        kit::Package p(version);
        p.AddCode("vsl_Object_o_Create_0", "exit.i");
        p.objects = {{.name = "o", .events = {{0, 0, 0}}}};
        p.rooms = {kit::RoomDef{.name = "r_a", .speed = 15}, kit::RoomDef{.name = "r_b", .speed = 20}};
        p.gen8.roomOrder = {1, 0};
        p.gen8.lastInstanceId = 7;  // below the first instance id: instance ids still start above it
        ASSERT_TRUE(Load(p)) << Code_LastLoadError();
        EXPECT_EQ(g_GameHeader.roomCount, 2u);
        EXPECT_FALSE(g_GameHeader.newFormat);
        EXPECT_EQ(Room_OrderCount(), 2);
        // The order is 1, 0, so the game starts in r_b although r_a is the first room stored.
        EXPECT_EQ(Room_First(), 1);
        EXPECT_EQ(g_GameHeader.lastInstanceId, 100000u);
        // Both versions load within one test, so the first game is freed before the second load.
        Runner_FreeAll();
    }
}

// A package the game cannot start in is refused by the load itself, with the reason.
TEST_F(GameDataTest, PackagesWithNowhereToStartAreRefused) {
    const struct {
        const char* what;
        // The package is bent before Build, so the bytes stay consistent and only the starting
        // room is wrong. Room 2 is the one marked absent because the order begins with it, and 7
        // is past the three rooms there are.
        void (*bend)(kit::Package&);
        const char* expect;
    } cases[] = {
        {"no room order", [](kit::Package& p) { p.gen8.roomOrder.clear(); }, "no room order"},
        {"first room missing", [](kit::Package& p) { p.gen8.roomOrder = {7, 0}; }, "first room"},
        {"first room absent", [](kit::Package& p) { p.rooms[2].absent = true; }, "first room"},
        {"no rooms at all", [](kit::Package& p) { p.rooms.clear(); }, "first room"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kit::Package p = EveryChunkPackage();
        c.bend(p);
        const std::vector<uint8_t> bytes = p.Build();
        testing::internal::CaptureStdout();
        // The loader takes over the block and frees it, so each load gets a new one.
        ASSERT_TRUE(GameData_ReadHeaderPass(runtest::Block(bytes), uint32_t(bytes.size())));
        EXPECT_FALSE(LoadGameData());
        testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string(Code_LastLoadError()).find(c.expect), std::string::npos) << Code_LastLoadError();
        Runner_FreeAll();
    }
    kit::Package p = EveryChunkPackage();
    // Without a header chunk the first pass already fails, so LoadGameData is not reached;
    // TearDown frees what is left.
    p.writeGen8 = false;
    const std::vector<uint8_t> bytes = p.Build();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(GameData_ReadHeaderPass(runtest::Block(bytes), uint32_t(bytes.size())));
    testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string(Code_LastLoadError()).find("no header"), std::string::npos) << Code_LastLoadError();
}

}  // namespace

}  // namespace Runner_GameData_test
