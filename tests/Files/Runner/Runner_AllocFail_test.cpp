// Starting a game while memory runs out: every allocation the load of the package makes, then every
// one of the rest of the start-up and the first frames, is failed in turn, and the start must end
// cleanly each time (loaded, refused with a message, or left by the error), with nothing written
// past a block and nothing left behind once the game is freed.
#include <gtest/gtest.h>
#include <sanitizer/common_interface_defs.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Background/Background_Main.h"
#include "Files/Font/Font_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/TimeLine/Sequence_Main.h"
#include "Files/Run/RunnerTestUtil.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Hook.h"
#include "Vantle.h"
#include "kit/BackgroundWriter.h"
#include "kit/FontWriter.h"
#include "kit/PackageWriter.h"
#include "kit/RuntimeState.h"
#include "kit/SequenceWriter.h"
#include "kit/SpriteWriter.h"
#include "kit/TextureWriter.h"

namespace Runner_AllocFail_test {

namespace {

// The hook's state: only the test's own thread counts (the collector and the job threads allocate
// on their own schedule). The hook allocates nothing.
struct Injection {
    std::thread::id thread;
    int64_t seen = 0;    // requests the load made so far
    int64_t failAt = 0;  // the request to fail (1-based); 0 fails none
    int64_t failed = 0;  // requests failed
    // Only the requests made once the package is read count: from the point where errors raise
    // (start-up past the loader, the first room and frames).
    bool afterLoad = false;
};
Injection s_injection;
int64_t s_reports = 0;

bool FailNth(size_t) {
    if (std::this_thread::get_id() != s_injection.thread) return false;
    if (s_injection.afterLoad && !Error_VariableTablesReady()) return false;
    if (++s_injection.seen != s_injection.failAt) return false;
    ++s_injection.failed;
    if (std::getenv("VANTLE_ALLOC_FAIL_TRACE")) __sanitizer_print_stack_trace();
    return true;
}

void CountReport(const char*, int32_t) { ++s_reports; }

// Past the first few hundred requests, every stride-th is failed: every one up to `whole` requests,
// about `cases` of them beyond (VANTLE_ALLOC_FAIL_STRIDE=N sets the stride; 1 fails every request).
int64_t Stride(int64_t count, int64_t whole, int64_t cases) {
    if (const char* stride = std::getenv("VANTLE_ALLOC_FAIL_STRIDE"); stride && std::atoll(stride) > 0) return std::atoll(stride);
    return count <= whole ? 1 : count / cases;
}

// Once the package is read, the runner's report raises an error from the allocation itself: native
// code between the allocation and the frame's handler is left by an exception. The runner's handler
// would end the process; the test's own exception leaves it the same way and reaches the test.
struct RefusedAllocation {
    std::string text;
};
void RaiseReport(const char* text, int32_t) {
    ++s_reports;
    throw RefusedAllocation{text ? text : ""};
}

// Rooms with instances and creation code, texture pages, backgrounds, sprites with a precise mask
// and frames, fonts, a sequence and curves, and sounds in two groups.
kit::Package EverythingGame() {
    kit::Package p = kit::SingleRoomGame(
        "push.d 3\nconv.d.v\npop.v.v self.hp\nexit.i",
        "push.v self.hp\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v self.hp\nexit.i");
    const int wallCreate = p.AddCode("vsl_Object_o_wall_Create_0", "push.d 1\nconv.d.v\npop.v.v self.solid\nexit.i");
    p.objects.push_back({.name = "o_wall", .solid = true, .events = {{0, 0, wallCreate}}});
    p.rooms[0].instances.push_back({.x = 40, .y = 40, .object = 1, .id = 100002});
    p.rooms.push_back({.name = "rm_second", .width = 64, .height = 64, .speed = 30,
                       .instances = {{.x = 4, .y = 4, .object = 1, .id = 100003},
                                     {.x = 20, .y = 4, .object = 0, .id = 100004}}});
    p.gen8.roomOrder = {0, 1};
    p.gen8.lastInstanceId = 100010;

    const uint32_t corners[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    const auto quadrants = kit::QuadrantPixels(16, 16, corners);
    p.textures.push_back({kit::RawImage(quadrants.data(), 16, 16)});
    p.pageEntries.push_back({0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0});
    kit::AddBackgrounds(p, {{.name = "bg_image", .entry = 0, .version = 1},
                            {.name = "ts_tiles", .entry = 0, .version = 2, .tileWidth = 8, .tileHeight = 8,
                             .tileColumns = 2, .framesPerTile = 2, .tileCount = 4, .frameLength = 100000,
                             .frames = {0, 0, 1, 2, 2, 3, 3, 0}},
                            {.absent = true}});

    const std::vector<int32_t> one = kit::AddSpriteFrames(p, 8, 8, 1, {0xFF0000FFu});
    const std::vector<int32_t> three = kit::AddSpriteFrames(p, 16, 8, 3, {0xFF00FF00u, 0xFFFF0000u, 0x80FFFFFFu});
    kit::SpriteDef masked{.name = "spr_masked", .width = 8, .height = 8, .bboxRight = 7, .bboxBottom = 7,
                          .collision = kit::kCollisionPrecise, .frames = one};
    masked.masks = {kit::FullMask(8, 8)};
    kit::AddSprites(p, {masked,
                        {.name = "spr_strip", .width = 16, .height = 8, .bboxRight = 15, .bboxBottom = 7,
                         .xOrigin = 8, .yOrigin = 4, .frames = three, .extended = true}});
    p.objects[0].sprite = 0;
    p.objects[1].sprite = 1;

    const std::vector<kit::GlyphDef> glyphs = {{.code = 32, .shift = 4},
                                               {.code = 65, .x = 1, .y = 1, .width = 5, .height = 9, .shift = 6},
                                               {.code = 86, .x = 7, .y = 1, .width = 5, .height = 9, .shift = 6,
                                                .kerning = {{65, -2}}}};
    const int32_t sheet = kit::AddFontSheet(p, 16, 16, glyphs);
    kit::AddFonts(p, {{.name = "fnt_a", .face = "Face", .size = 12, .antialias = 1, .entry = sheet, .glyphs = glyphs},
                      {.absent = true},
                      {.name = "fnt_b", .face = "Other", .glyphs = glyphs}});

    const kit::CurveDef linear{"curve_linear", {{"x", 0, 16, {{0, 0}, {1, 1}}}}, false};
    const kit::CurveDef smooth{"curve_smooth", {{"y", 1, 8, {{0, 0}, {0.5f, 1}, {1, 0}}}}, false};
    kit::AddCurves(p, {linear, smooth});
    kit::SequenceDef walk;
    walk.name = "seq_walk";
    walk.loopMode = 2;
    walk.length = 30;
    walk.messages = {kit::MessageKey(0, {"start"}), kit::MessageKey(29.5f, {"end", "again"})};
    kit::TrackDef graphic{.model = "GraphicTrack", .name = "body",
                          .keys = {kit::FrameKey(0, 10, 0), kit::FrameKey(10, 0, 0, true)}};
    kit::TrackDef position{.model = "RealTrack", .subType = 14, .keys = {kit::RealKey(0, 0, 1), kit::RealKey(5, 4, 2)}};
    graphic.subTracks = {position};
    walk.tracks = {graphic};
    kit::AddSequences(p, {walk});

    p.options->flags = 4;
    const std::vector<uint8_t> wav = kit::WavFile(1, 16, 22050, kit::Samples16({100, -100, 2000, -2000, 0, 50}));
    p.audioGroups = {"audiogroup_default", "audiogroup_music"};
    p.sounds = {{.name = "snd_click"},
                {.name = "snd_music", .kind = kit::kSoundWav, .volume = 0.5f, .group = 1, .audioIndex = 1},
                {.absent = true}};
    p.audio = {wav, wav};
    return p;
}

// Every resource of EverythingGame is there, at the index its place in the package gives it: the
// last of each kind, so that a load that stopped part way through a chunk does not pass.
bool FixtureIsWhole() {
    return Room_Find("rm_second") == 1 && Object_Find("o_wall") == 1 && Sprite_Find("spr_strip") == 1 &&
           Background_Find("ts_tiles") == 1 && Font_Find("fnt_b") == 2 && AnimCurve_Find("curve_smooth") == 1 &&
           Sequence_Find("seq_walk") == 0 && Audio_Find("snd_music") == 1 && AudioGroup_Count() == 2;
}

class RunnerAllocFailTest : public runtest::RunnerFixture {
protected:
    void TearDown() override {
        MemoryManager::SetAllocationFailHook(nullptr);
        MemoryManager::SetOutOfMemoryCallback(m_savedReport);
        runtest::RunnerFixture::TearDown();
    }

    // One load of the package with request failAt failed (0: none): the two passes as the runner
    // makes them, while errors are shown and not thrown (as at start-up). The requests the load made
    // are in s_injection.seen; the game is freed afterwards.
    bool LoadFailing(const std::vector<uint8_t>& bytes, int64_t failAt, std::string* error) {
        kit::ResetErrorState();
        Error_SetVariableTablesReady(false);
        uint8_t* block = runtest::Block(bytes);
        s_injection = Injection{std::this_thread::get_id(), 0, failAt, 0};
        MemoryManager::SetAllocationFailHook(FailNth);
        const bool ok = GameData_ReadHeaderPass(block, uint32_t(bytes.size())) && LoadGameData();
        MemoryManager::SetAllocationFailHook(nullptr);
        m_whole = ok && FixtureIsWhole();
        *error = Code_LastLoadError();
        Runner_FreeAll();
        GC_StopThread();
        Error_SetVariableTablesReady(true);
        return ok;
    }

    // One start of the package past its load, as the runner makes it (the rest of the start-up, the
    // first room and its create events, then `frames` frames) with request failAt of that part
    // failed (0: none). The loader's own requests are not counted. The game is ended and freed
    // afterwards. False when the start was refused or left by the report's exception (*error says
    // why).
    bool StartFailing(const std::vector<uint8_t>& bytes, int64_t failAt, int frames, std::string* error) {
        uint8_t* block = runtest::PrepareStart(bytes);
        s_injection = Injection{std::this_thread::get_id(), 0, failAt, 0, true};
        MemoryManager::SetAllocationFailHook(FailNth);
        bool ok = false;
        error->clear();
        try {
            ok = GameData_ReadHeaderPass(block, uint32_t(bytes.size())) && Runner_LoadGame();
            int ran = 0;
            for (; ok && ran < frames && g_GameRunning; ++ran) Runner_DoFrame();
            m_whole = ok && FixtureIsWhole() && ran == frames && CurrentRoom && CurrentRoom->active.first;
            if (!ok) *error = Code_LastLoadError()[0] ? Code_LastLoadError() : "the start was refused";
        } catch (const RefusedAllocation& refused) {
            ok = false;
            *error = refused.text;
        }
        MemoryManager::SetAllocationFailHook(nullptr);
        runtest::EndStartedGame();
        return ok;
    }

    MemoryOutOfMemoryCallback m_savedReport = MemoryManager::GetOutOfMemoryCallback();
    bool m_whole = false;  // the last run had the whole fixture (and, for a start, ran its frames in a room)
};

// Each request of a full load failed in turn (all of the first few hundred, then a stride, so that a
// large count stays within a minute on the sanitizer build). A failed request may be absorbed (the
// load goes on without what it was for) or refuse the load with a message; either way nothing is
// written past a block, no exception leaves the loader, the next load works, and the leak checker
// finds nothing unreachable at the end of the run.
TEST_F(RunnerAllocFailTest, EveryFailedAllocationEndsTheLoadCleanly) {
    MemoryManager::SetOutOfMemoryCallback(CountReport);
    const std::vector<uint8_t> bytes = EverythingGame().Build();
    std::string error;
    // Live fixture: the package loads fully without a failure, and again, so that whatever the first
    // load made for good (registered built-ins, interned names) is in the baseline.
    ASSERT_TRUE(LoadFailing(bytes, 0, &error)) << error;
    ASSERT_TRUE(m_whole) << "the fixture's resources are not all there after a clean load";
    ASSERT_TRUE(LoadFailing(bytes, 0, &error)) << error;
    const int64_t count = s_injection.seen;
    ASSERT_GT(count, 100) << "the load made too few allocations to be the whole package";
    // What the test itself keeps from its first failed case is had before the count starts.
    error.reserve(1024);
    { SCOPED_TRACE("the count starts"); }
    int32_t baseline = MemoryManager::LiveBlocks();
    ASSERT_TRUE(LoadFailing(bytes, 0, &error)) << error;
    // Fewer is fine: what a test before this one left to the collector may go meanwhile.
    ASSERT_LE(MemoryManager::LiveBlocks(), baseline) << "a clean load and its end leave blocks behind";
    baseline = MemoryManager::LiveBlocks();

    constexpr int64_t kEvery = 300;
    const int64_t stride = Stride(count, 2000, 1500);
    int64_t tried = 0, failedInLoad = 0, loaded = 0, refused = 0, keptCases = 0, keptBlocks = 0;
    std::string keptAt;
    // VANTLE_ALLOC_FAIL_CASES=A-B fails only requests A to B (with VANTLE_ALLOC_FAIL_TRACE set, the
    // stack of each failed request is printed).
    int64_t first = 1, last = count;
    if (const char* cases = std::getenv("VANTLE_ALLOC_FAIL_CASES")) {
        long long a = 0, b = 0;
        if (std::sscanf(cases, "%lld-%lld", &a, &b) == 2) first = a, last = b;
    }
    for (int64_t n = first; n <= last && n <= count; n += n < kEvery ? 1 : stride) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count) + " failed");
        // Named before it runs: a sanitizer's report ends the process before the trace is shown.
        std::fprintf(stderr, "load, failing allocation %lld of %lld\n", static_cast<long long>(n),
                     static_cast<long long>(count));
        s_reports = 0;
        bool ok = false;
        try {
            ok = LoadFailing(bytes, n, &error);
        } catch (const std::bad_alloc&) {
            MemoryManager::SetAllocationFailHook(nullptr);
            ADD_FAILURE() << "std::bad_alloc escaped the load";
            break;
        }
        ++tried;
        failedInLoad += s_injection.failed;
        EXPECT_EQ(s_injection.failed, 1) << "the load made fewer requests than the clean one";
        EXPECT_EQ(s_reports, 1) << "a refused request is reported once";
        if (ok) {
            ++loaded;
        } else {
            ++refused;
            EXPECT_FALSE(error.empty()) << "the load was refused without a message";
        }
        // A refused load may also have freed what the loads keep between games: a clean load after
        // it brings those back. What stays reachable past that is counted (blocks nothing points to
        // are the leak checker's, at the end of the run).
        EXPECT_TRUE(LoadFailing(bytes, 0, &error)) << "the load after it: " << error;
        const int32_t live = MemoryManager::LiveBlocks();
        if (live > baseline) {
            keptCases += 1, keptBlocks += live - baseline;
            keptAt += " " + std::to_string(n);
        }
        baseline = live;
    }
    std::printf("allocations in a load: %lld; failed in turn: %lld (reaching the loader: %lld); loaded anyway: %lld; "
                "refused with a message: %lld; cases after which blocks stayed reachable: %lld (%lld blocks)%s\n",
                static_cast<long long>(count), static_cast<long long>(tried), static_cast<long long>(failedInLoad),
                static_cast<long long>(loaded), static_cast<long long>(refused), static_cast<long long>(keptCases),
                static_cast<long long>(keptBlocks), keptAt.c_str());
    RecordProperty("kept_blocks", std::to_string(keptBlocks));
    RecordProperty("allocations", std::to_string(count));
    RecordProperty("failed", std::to_string(failedInLoad));
    EXPECT_GT(failedInLoad, 0);
    EXPECT_EQ(failedInLoad, tried) << "some cases' failures never reached the loader";
    EXPECT_GT(refused, 0) << "no failure refused the load: the fixture reaches no checked allocation";
}

// A key whose channel list names one channel twice: the second entry replaces the first in the key's
// map. With the map at its growth point and the growth refused, the replace must leave the map
// holding either entry, never the one it gave back. Each request of the load is failed in turn, the
// collector off (the run time frees sequence parts itself, as with -headless) and on. The reader gives
// the first entry back before the insert, and a full map whose growth fails still replaces (see
// HashMap.AReplaceNeedsNoGrowthWhenMemoryRunsOut): the failed growth of the message key's map is
// among the requests failed here.
TEST_F(RunnerAllocFailTest, AChannelNamedTwiceInAKeyWhileMemoryRunsOutEndsTheLoadCleanly) {
    MemoryManager::SetOutOfMemoryCallback(CountReport);
    kit::Package p = kit::SingleRoomGame("exit.i", "exit.i");
    kit::KeyDef moment{.time = 0, .channels = {{.channel = 0, .script = "a"}, {.channel = 1, .script = "b"},
                                               {.channel = 2, .script = "c"}, {.channel = 2, .script = "d"}}};
    kit::KeyDef message{.time = 1, .channels = {{.channel = 0, .events = {"a"}}, {.channel = 1, .events = {"b"}},
                                                {.channel = 2, .events = {"c"}}, {.channel = 2, .events = {"d"}}}};
    kit::SequenceDef twice;
    twice.name = "seq_twice";
    twice.length = 10;
    twice.moments = {moment};
    twice.messages = {message};
    kit::AddSequences(p, {twice});
    const std::vector<uint8_t> bytes = p.Build();
    const uint8_t collector = g_GC.enabled;
    for (const uint8_t on : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(on ? "collector on" : "collector off");
        g_GC.enabled = on;
        std::string error;
        ASSERT_TRUE(LoadFailing(bytes, 0, &error)) << error;
        const int64_t count = s_injection.seen;
        for (int64_t n = 1; n <= count; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count) + " failed");
            LoadFailing(bytes, n, &error);
        }
    }
    g_GC.enabled = collector;
}

// The same past the load: each request of the rest of the start-up (the extensions, the globals'
// initialisation, PrepareGame, the first room with its creation code and create events) and of the
// first frames failed in turn, the report raising from the allocation as the runner's does. Each
// failure leaves the start by that error, with its text, or is absorbed; the game then ends and is
// freed with nothing written past a block, nothing unreachable (the leak checker) and nothing
// kept; the next start works.
TEST_F(RunnerAllocFailTest, EveryFailedAllocationEndsTheStartCleanly) {
    MemoryManager::SetOutOfMemoryCallback(RaiseReport);
    const std::vector<uint8_t> bytes = EverythingGame().Build();
    constexpr int kFrames = 2;
    std::string error;
    ASSERT_TRUE(StartFailing(bytes, 0, kFrames, &error)) << error;
    ASSERT_TRUE(m_whole) << "a clean start did not run its frames in a room of the whole fixture";
    ASSERT_TRUE(StartFailing(bytes, 0, kFrames, &error)) << error;
    const int64_t count = s_injection.seen;
    ASSERT_GT(count, 50) << "the start made too few allocations to reach the first frames";
    // What the test itself keeps from its first failed case is had before the count starts: the
    // error text's room and the trace stack's first entry.
    error.reserve(1024);
    { SCOPED_TRACE("the count starts"); }
    int32_t baseline = MemoryManager::LiveBlocks();
    ASSERT_TRUE(StartFailing(bytes, 0, kFrames, &error)) << error;
    // Fewer is fine: what a test before this one left to the collector may go meanwhile.
    ASSERT_LE(MemoryManager::LiveBlocks(), baseline) << "a clean start and its end leave blocks behind";
    baseline = MemoryManager::LiveBlocks();

    int64_t first = 1, last = count;
    if (const char* cases = std::getenv("VANTLE_ALLOC_FAIL_CASES")) {
        long long a = 0, b = 0;
        if (std::sscanf(cases, "%lld-%lld", &a, &b) == 2) first = a, last = b;
    }
    const int64_t stride = Stride(count, 1500, 1000);
    int64_t tried = 0, failedInStart = 0, started = 0, raised = 0;
    std::string kept;
    for (int64_t n = first; n <= last && n <= count; n += n < 300 ? 1 : stride) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count) + " failed");
        std::fprintf(stderr, "start, failing allocation %lld of %lld\n", static_cast<long long>(n),
                     static_cast<long long>(count));
        s_reports = 0;
        const bool ok = StartFailing(bytes, n, kFrames, &error);
        ++tried;
        failedInStart += s_injection.failed;
        EXPECT_EQ(s_injection.failed, 1) << "the start made fewer requests than the clean one";
        EXPECT_EQ(s_reports, 1) << "a refused request is reported once";
        if (ok) {
            ++started;
        } else {
            ++raised;
            EXPECT_FALSE(error.empty()) << "the start was refused without a message";
        }
        EXPECT_TRUE(StartFailing(bytes, 0, kFrames, &error)) << "the start after it: " << error;
        const int32_t live = MemoryManager::LiveBlocks();
        if (live > baseline) kept += " " + std::to_string(n) + " (" + std::to_string(live - baseline) + ")";
        baseline = live;
    }
    std::printf("allocations in a start: %lld; failed in turn: %lld (reaching the start: %lld); started anyway: "
                "%lld; ended by the error: %lld; cases after which blocks stayed reachable:%s\n",
                static_cast<long long>(count), static_cast<long long>(tried), static_cast<long long>(failedInStart),
                static_cast<long long>(started), static_cast<long long>(raised), kept.empty() ? " none" : kept.c_str());
    EXPECT_EQ(failedInStart, tried) << "some cases' failures never reached the start";
    EXPECT_GT(raised, 0) << "no failure ended the start: the fixture reaches no allocation that raises";
}

}  // namespace

}  // namespace Runner_AllocFail_test
