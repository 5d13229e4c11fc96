// The rollback session layer: the session and its two back ends against mock callbacks, the
// checksum, the saved-frame ring and the sync test's re-simulation, the rollback log and the
// assertion stop (run in child processes, which own the log switches and the exit status).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Multiplayer/Lib/GameInput.h"
#include "Files/Multiplayer/Lib/Rollback_Session.h"

namespace Rollback_Session_test {

namespace {

// A tiny deterministic game: its state is a counter that each simulated frame raises by the sum of
// the synchronised input bytes (plus a drift when asked, as a game that reads the clock would).
struct MockGame : RollbackCallbacks {
    // Not owned. It must be set before Simulate runs, because each simulated frame goes through
    // it.
    RollbackBackend* backend = nullptr;
    int32_t inputSize = 1, players = 1;
    int32_t counter = 0;
    int32_t drift = 0;  // added on every simulated frame while re-simulating
    // True only while the AdvanceFrame callback runs, so drift affects re-runs and leaves first
    // runs alone.
    bool rollingBack = false;
    std::vector<int32_t> events;
    std::vector<std::vector<uint8_t>> synced;  // every SyncInput result, in order
    int32_t loads = 0, logs = 0, diffs = 0;

    // The state is the 4 bytes of counter, in a buffer from AllocBuffer so that FreeBuffer can
    // release it. There is no id list, hence the null pointer and zero size.
    bool SaveState(uint8_t** bytes, int32_t* length, int32_t** idList, int32_t* idListBytes) override {
        *bytes = static_cast<uint8_t*>(AllocBuffer(4));
        std::memcpy(*bytes, &counter, 4);
        *length = 4;
        *idList = nullptr;
        *idListBytes = 0;
        return true;
    }
    bool CompressState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
    bool LoadState(const uint8_t* bytes, int32_t length, const int32_t*, int32_t) override {
        ++loads;
        // A state of another length leaves counter as it was, but the load still counts and
        // reports success.
        if (length == 4) std::memcpy(&counter, bytes, 4);
        return true;
    }
    bool DecompressState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
    // The comma expression counts the call and then answers 0. DiffStates counts the same way and
    // answers 1.
    int32_t LogState(const char*, const uint8_t*, int32_t) override { return ++logs, 0; }
    int32_t DiffStates(const uint8_t*, int32_t, const uint8_t*, int32_t) override { return ++diffs, 1; }
    void* AllocBuffer(int32_t length) override { return std::malloc(size_t(length)); }
    void FreeBuffer(void* buffer) override { std::free(buffer); }
    // Called by the back end to re-simulate one frame. It takes the same path as a first run, so
    // without drift both runs must reach the same counter.
    bool AdvanceFrame() override {
        rollingBack = true;
        Simulate();
        rollingBack = false;
        return true;
    }
    bool OnEvent(const RollbackEvent* event) override {
        events.push_back(event->code);
        return true;
    }
    bool AllPlayersReady() override { return true; }

    // One frame as a game runs it: fetch the inputs, change the state, then tell the back end. The
    // block is recorded before backend->AdvanceFrame because that call may load an older state and
    // re-enter Simulate through the callback, so synced holds a first run directly before its
    // re-run.
    void Simulate() {
        std::vector<uint8_t> block(size_t(players * inputSize), 0);
        int32_t flags = -1;
        backend->SyncInput(block.data(), int32_t(block.size()), &flags);
        synced.push_back(block);
        for (uint8_t b : block) counter += b;
        if (rollingBack) counter += drift;
        backend->AdvanceFrame();
    }
};

// Members are destroyed in reverse order, so the session goes first, while the callbacks it was
// given still exist.
struct Fixture {
    MockGame game;
    RollbackSession session;
};

// The caller owns the returned back end. The game keeps a plain pointer to it for Simulate.
LocalBackend* MakeLocal(MockGame& game, bool manual, bool prefs) {
    auto* b = new LocalBackend(&game, manual, prefs);
    game.backend = b;
    return b;
}

TEST(RollbackSession, WithoutABackEndEveryOperationAnswersNoSession) {
    RollbackSession session;
    RollbackPlayer player{0, 1};
    uint8_t byte = 0;
    int32_t handle = 0;
    // The calls run in list order on a session that was never started. GetConfirmedFrame is
    // checked apart since it answers a frame number, with -1 for none.
    const RollbackResult results[] = {
        session.Poll(),           session.AddPlayer(&player, &handle), session.AddLocalInput(0, &byte, 1),
        session.SyncInput(&byte, 1, nullptr), session.AdvanceFrame(), session.SetFrameDelay(2),
        session.SetRandomInput(true), session.SyncOnFrame(), session.StartGame(),
        session.SetLocalPlayerPrefs(&byte, 1), session.SetPlayerPrefs(&byte, 1, 0), session.SetExtraLatency(5)};
    for (RollbackResult r : results) EXPECT_EQ(r, ROLLBACK_NO_SESSION);
    EXPECT_EQ(session.GetConfirmedFrame(), -1);
}

// The start and preference rules, for both back ends.
TEST(RollbackSession, StartAndPreferenceRules) {
    for (int32_t sync = 0; sync < 2; ++sync) {
        SCOPED_TRACE(sync ? "sync test" : "local");
        // The return type is spelled out because the two branches return pointers to different
        // classes, which a lambda cannot deduce to one type.
        auto make = [sync](MockGame& g, bool manual, bool prefs) -> RollbackBackend* {
            if (sync) {
                auto* b = new SyncTestBackend(&g, 2, 1, manual, prefs);
                g.backend = b;
                return b;
            }
            return MakeLocal(g, manual, prefs);
        };
        {  // neither: 1003 at the first poll, never again
            MockGame g;
            std::unique_ptr<RollbackBackend> b(make(g, false, false));
            for (int i = 0; i < 3; ++i) b->Poll();
            EXPECT_EQ(g.events, std::vector<int32_t>{1003});
        }
        {  // manual start: nothing until StartGame
            MockGame g;
            std::unique_ptr<RollbackBackend> b(make(g, true, false));
            b->Poll();
            b->Poll();
            EXPECT_TRUE(g.events.empty());
            EXPECT_EQ(b->StartGame(), ROLLBACK_OK);
            b->Poll();
            b->Poll();
            EXPECT_EQ(g.events, std::vector<int32_t>{1003});
        }
        {  // preferences: start refused until sent; too large; sent after running
            MockGame g;
            std::unique_ptr<RollbackBackend> b(make(g, false, true));
            // One byte above the accepted 800, so the same block serves both sides of the limit.
            std::vector<uint8_t> prefs(801, 7);
            EXPECT_EQ(b->StartGame(), ROLLBACK_NOT_ALLOWED);
            EXPECT_EQ(b->SetLocalPlayerPrefs(prefs.data(), 801), ROLLBACK_TOO_LARGE);
            // A refused block does not count as sent, so the start stays blocked.
            EXPECT_EQ(b->StartGame(), ROLLBACK_NOT_ALLOWED);
            EXPECT_EQ(b->SetLocalPlayerPrefs(prefs.data(), 800), ROLLBACK_OK);
            EXPECT_EQ(b->StartGame(), ROLLBACK_OK);
            b->Poll();
            // The preferences event comes before the running event, and neither is repeated.
            EXPECT_EQ(g.events, (std::vector<int32_t>{1014, 1003}));
            // The size is fine here; it is the running session that makes the call too late.
            EXPECT_EQ(b->SetLocalPlayerPrefs(prefs.data(), 10), ROLLBACK_NOT_ALLOWED);
        }
        {  // preferences not enabled
            MockGame g;
            std::unique_ptr<RollbackBackend> b(make(g, false, false));
            uint8_t byte = 1;
            EXPECT_EQ(b->SetLocalPlayerPrefs(&byte, 1), ROLLBACK_NOT_ALLOWED);
        }
    }
}

TEST(RollbackSession, PlayersAndLocalInput) {
    MockGame g;
    std::unique_ptr<LocalBackend> local(MakeLocal(g, false, false));
    // No successful call gives -5, so the 0 expected below must have been written by AddPlayer.
    int32_t handle = -5;
    const RollbackPlayer one{0, 1}, two{1, 2};
    EXPECT_EQ(local->AddPlayer(&one, &handle), ROLLBACK_OK);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(local->AddPlayer(&two, &handle), ROLLBACK_BAD_PLAYER);

    const uint8_t a = 0x01, b = 0x02;
    // A non-zero start value shows that SyncInput clears the output even before the session runs.
    uint8_t out = 0xEE;
    EXPECT_EQ(local->AddLocalInput(0, &a, 1), ROLLBACK_NOT_RUNNING);
    local->SyncInput(&out, 1, nullptr);
    EXPECT_EQ(out, 0x00);
    EXPECT_EQ(local->GetConfirmedFrame(), -1);
    local->Poll();
    // Two inputs within one frame are merged, not replaced: 0x01 and 0x02 come out as 0x03.
    // AdvanceFrame then drops them, so the next frame reads 0x00.
    EXPECT_EQ(local->AddLocalInput(0, &a, 1), ROLLBACK_OK);
    EXPECT_EQ(local->AddLocalInput(0, &b, 1), ROLLBACK_OK);
    int32_t flags = -1;
    local->SyncInput(&out, 1, &flags);
    EXPECT_EQ(out, 0x03);
    EXPECT_EQ(flags, 0);
    local->AdvanceFrame();
    local->SyncInput(&out, 1, nullptr);
    EXPECT_EQ(out, 0x00);
    // With the advance above this makes five, from frames 0 to 4. The confirmed frame starts at -1
    // and rises by one each time, ending at 4.
    for (int i = 0; i < 4; ++i) local->AdvanceFrame();
    EXPECT_EQ(local->GetConfirmedFrame(), 4);

    MockGame h;
    SyncTestBackend four(&h, 4, 1, false, false);
    // Player numbers start at 1 and handles at 0, so number 4 gets handle 3. 0 and 5 lie just
    // outside the range for four players.
    for (int32_t number : {0, 1, 4, 5}) {
        const RollbackPlayer p{number == 1 ? 0 : 1, number};
        EXPECT_EQ(four.AddPlayer(&p, &handle), number >= 1 && number <= 4 ? ROLLBACK_OK : ROLLBACK_BAD_PLAYER);
        if (number == 4) {
            EXPECT_EQ(handle, 3);
        }
    }
}

TEST(RollbackSession, StartingAnotherBackEndReplacesTheFirst) {
    Fixture f;
    EXPECT_EQ(f.session.StartLocal(&f.game, false, false), ROLLBACK_OK);
    // SetRandomInput tells the back ends apart: the local one does not support it and the sync
    // test does, so the changed answer proves the replacement.
    EXPECT_EQ(f.session.SetRandomInput(true), ROLLBACK_UNSUPPORTED);
    EXPECT_EQ(f.session.StartSyncTest(&f.game, 2, 1, false, false), ROLLBACK_OK);
    EXPECT_EQ(f.session.SetRandomInput(true), ROLLBACK_OK);
    EXPECT_EQ(f.session.SetFrameDelay(2), ROLLBACK_UNSUPPORTED);
    EXPECT_EQ(f.session.SetExtraLatency(2), ROLLBACK_UNSUPPORTED);
}

// A game whose re-simulated frame makes a new game: the back end running the re-simulation is
// replaced under it and must stay alive until it has returned.
TEST(RollbackSession, ABackEndReplacedWhileItRunsLivesUntilItHasReturned) {
    struct Remaking final : MockGame {
        RollbackSession* session = nullptr;
        int32_t remade = 0;
        bool AdvanceFrame() override {
            uint8_t byte = 0;
            // This override works through the session, since backend stays null in this test and
            // the current back end may change between two calls.
            session->SyncInput(&byte, 1, nullptr);
            // Only the first re-run makes a new game. The advance below then reaches the new back
            // end while the old one is still on the call stack.
            if (remade++ == 0) session->StartSyncTest(this, 1, 1, false, false);
            session->AdvanceFrame();
            return true;
        }
    } g;
    RollbackSession session;
    g.session = &session;
    session.StartSyncTest(&g, 1, 1, false, false);
    session.Poll();
    uint8_t byte = 0;
    // The first advance is not re-simulated. The other three each run the callback once, the first
    // of them swapping the back end, so remade ends at 3.
    for (int i = 0; i < 4; ++i) {
        session.SyncInput(&byte, 1, nullptr);
        session.AdvanceFrame();
        session.Poll();
    }
    EXPECT_EQ(g.remade, 3);
}

TEST(RollbackSession, ChatKeepsTheFieldsTerminatingZero) {
    struct ChatGame final : MockGame {
        std::string text;
        int32_t to = 0;
        bool OnEvent(const RollbackEvent* e) override {
            // The bounded length keeps the read inside the field even without a terminator. A copy
            // that filled the whole field would then show up as a text longer than 127.
            text.assign(e->text, strnlen(e->text, sizeof e->text));
            to = e->value;
            return true;
        }
    } g;
    LocalBackend b(&g, false, false);
    b.Chat(std::string(300, 'm').c_str(), -1);
    EXPECT_EQ(g.text, std::string(127, 'm'));
    EXPECT_EQ(g.to, -1);
    b.Chat("hi", 2);
    EXPECT_EQ(g.text, "hi");
}

TEST(RollbackChecksum, KnownValues) {
    // The values fit two sums that start at 0xFFFF over signed little-endian 16-bit words, folded
    // to 16 bits, with the running sum in the high half. "abc" gives the words 0x6261 and 0x0063:
    // the low sum folds to 0x62C4 and the high one to 0xC525. Four 0xFF bytes are two words of -1,
    // so the low half is 0xFFFF - 2 = 0xFFFD. Empty input leaves both start values.
    const struct {
        std::vector<uint8_t> bytes;
        uint32_t sum;
    } cases[] = {
        {{'a', 'b', 'c'}, 0xC52562C4u},
        {{}, 0xFFFFFFFFu},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFCFFFDu},
    };
    for (const auto& c : cases) EXPECT_EQ(Rollback_Checksum(c.bytes.data(), int32_t(c.bytes.size())), c.sum);
    // Blocks of 360 words fold without overflow on a large state.
    std::vector<uint8_t> big(1 << 20, 0x7F);
    EXPECT_NE(Rollback_Checksum(big.data(), int32_t(big.size())), 0u);
}

TEST(RollbackSync, LoadingAFrameWhoseSlotWasReusedStopsAtTheAssertion) {
    // The threadsafe style runs the test binary afresh for the child instead of continuing from a
    // bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            MockGame g;
            RollbackSync sync;
            sync.Init(&g, 0, 0);
            sync.SaveCurrentFrame();
            for (int i = 0; i < 22; ++i) sync.IncrementFrame();
            sync.LoadFrame(0);
        },
        testing::ExitedWithCode(1),
        "Assertion: state->frame == frame @ multiplayer/lib/sync:273 \\(pid:[0-9]+\\)");
}

TEST(RollbackSync, RandomInputFillsEveryPlayerButTheFirstAndIsReusedWhenResimulating) {
    // With one player there is nobody to randomise, so only the local bytes are checked. With
    // three, the block is 6 bytes and the last 4 are filled by the back end.
    for (int32_t players : {1, 3}) {
        MockGame g;
        g.players = players;
        g.inputSize = 2;
        SyncTestBackend b(&g, players, 2, false, false);
        g.backend = &b;
        b.Poll();
        for (int32_t frame = 0; frame < 6; ++frame) {
            const uint8_t local[2] = {0x11, 0x22};
            b.AddLocalInput(0, local, 2);
            g.Simulate();
        }
        // The first run of frame 0, then (first run, re-run) pairs.
        ASSERT_EQ(g.synced.size(), 1u + 2u * 5u);
        for (const auto& block : g.synced) {
            EXPECT_EQ(block[0], 0x11);
            EXPECT_EQ(block[1], 0x22);
        }
        if (players == 1) continue;
        bool changed = false;
        // Index 0 is the unpaired run of frame 0, so first runs sit at 1, 3, 5, 7 and 9 with their
        // re-runs right behind. Entry i - 1 belongs to the frame before, so a difference there
        // shows that the filled bytes vary between frames.
        for (size_t i = 1; i + 1 < g.synced.size(); i += 2) {
            EXPECT_EQ(g.synced[i], g.synced[i + 1]) << "re-simulation of run " << i;
            if (g.synced[i] != g.synced[i - 1]) changed = true;
        }
        EXPECT_TRUE(changed);
        EXPECT_EQ(g.diffs, 0);
    }
}

TEST(RollbackSync, DestinationSmallerThanThePlayersInputIsNotOverrun) {
    MockGame g;
    SyncTestBackend b(&g, 3, 4, false, false);
    g.backend = &b;
    b.Poll();
    // Three players of 4 bytes make 12, twice the 6 bytes offered. The seventh byte is a guard
    // that must keep its 0xAB.
    std::vector<uint8_t> dest(6 + 1, 0xAB);
    b.SyncInput(dest.data(), 6, nullptr);
    EXPECT_EQ(dest[6], 0xAB);
}

TEST(RollbackSync, SyncOnFrameSkipsTwoAdvancesAndConfirmedFramesTrailByOne) {
    MockGame g;
    SyncTestBackend b(&g, 1, 1, false, false);
    g.backend = &b;
    b.Poll();
    EXPECT_EQ(b.GetConfirmedFrame(), 0);  // frame 0
    g.Simulate();
    EXPECT_EQ(b.GetConfirmedFrame(), 0);  // frame 1
    EXPECT_EQ(g.loads, 0);  // the first advance is not verified
    g.Simulate();
    EXPECT_EQ(g.loads, 1);
    EXPECT_EQ(b.GetConfirmedFrame(), 1);
    b.SyncOnFrame(true);  // at frame 2: the advances from 2 and 3 are not verified
    g.Simulate();
    g.Simulate();
    EXPECT_EQ(g.loads, 1);
    // The advance from frame 4 is verified again, which gives the second load. The game is now at
    // frame 5, so the confirmed frame is 4.
    g.Simulate();
    EXPECT_EQ(g.loads, 2);
    EXPECT_EQ(b.GetConfirmedFrame(), 4);
}

TEST(RollbackSync, AResimulationThatDriftsIsReportedAndTheTestGoesOn) {
    MockGame g;
    g.drift = 1;
    SyncTestBackend b(&g, 1, 1, false, false);
    g.backend = &b;
    b.Poll();
    testing::internal::CaptureStderr();
    // Inputs are all zero, so only the drift moves counter. The first advance is not verified;
    // each of the next three re-runs its frame and adds 1, giving mismatches at frames 2, 3 and 4
    // and a final counter of 3.
    for (int i = 0; i < 4; ++i) g.Simulate();
    const std::string err = testing::internal::GetCapturedStderr();
    for (int frame : {2, 3, 4})
        EXPECT_NE(err.find("Checksum for frame " + std::to_string(frame) + " does not match saved ("), std::string::npos)
            << err;
    EXPECT_EQ(err.find("Checksum for frame 1 "), std::string::npos) << err;
    // Each of the three mismatches logs two states and diffs them once.
    EXPECT_EQ(g.logs, 6);
    EXPECT_EQ(g.diffs, 3);
    EXPECT_EQ(g.counter, 3);  // the state after a mismatch is the re-simulated one
}

// A re-run the game stops before its end (it left or ended during it) is not compared: the
// unfinished frame would differ from the saved one in a game without any drift.
TEST(RollbackSync, AResimulationTheGameStopsIsNotCompared) {
    struct Stopping final : MockGame {
        // Returning false is what marks the re-run as unfinished. Were it compared anyway, the
        // extra 100 would show up as a mismatch.
        bool AdvanceFrame() override {
            uint8_t byte = 0;
            backend->SyncInput(&byte, 1, nullptr);
            counter += 100;  // half a frame: the session's AdvanceFrame never comes
            return false;
        }
    } g;
    SyncTestBackend b(&g, 1, 1, false, false);
    g.backend = &b;
    b.Poll();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 4; ++i) g.Simulate();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("does not match"), std::string::npos) << err;
    EXPECT_EQ(g.logs, 0);
    EXPECT_EQ(g.diffs, 0);
}

// Runs `body` in a child with the given environment and standard output sent to a file; the
// child's standard output text.
std::string RunChild(const std::vector<std::pair<const char*, const char*>>& env, void (*body)(), int* status,
                     const char* dir) {
    // A writable array, because mkstemp replaces the X's in place. The descriptor is closed at
    // once, as the child reopens the file by name.
    char out[] = "/tmp/rollback_log_XXXXXX";
    const int fd = mkstemp(out);
    close(fd);
    const pid_t pid = fork();
    if (pid == 0) {
        // The log file is created in the working directory, so this decides where it lands.
        if (chdir(dir) != 0) _exit(3);
        // The fork copied the parent's logger state, so it is reset before the switches change.
        // Both variables are then unset, so that settings of the surrounding shell cannot leak
        // into the case.
        Rollback_LogForget();
        unsetenv("ggpo_log");
        unsetenv("ggpo_log_file");
        for (const auto& e : env) setenv(e.first, e.second, 1);
        if (!freopen(out, "w", stdout)) _exit(2);
        body();
        // _exit skips the stdio flush, so buffered output would be lost without this. In return it
        // keeps the child from running the parent's exit handlers.
        fflush(stdout);
        _exit(0);
    }
    // Waiting first guarantees that the child's output is complete before it is read.
    waitpid(pid, status, 0);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    unlink(out);
    return text.str();
}

void TwoLines() {
    Rollback_Log("first %d\n", 1);
    // Longer than a second, so the next stamp must carry both a seconds and a milliseconds part.
    usleep(1250 * 1000);
    Rollback_Log("second\n");
}

void OneLineAndPid() {
    Rollback_Log("into the file\n");
    // The log file's name contains the process id, which the parent learns from this line.
    printf("pid %d\n", Rollback_GetPid());
}

TEST(RollbackLog, SwitchesAndStamps) {
    int status = 0;
    EXPECT_EQ(RunChild({}, &TwoLines, &status, "/tmp"), "");

    const std::string text = RunChild({{"ggpo_log", "TRUE"}}, &TwoLines, &status, "/tmp");
    // The first line is stamped with the time base itself (a slow machine may show a millisecond).
    EXPECT_EQ(text.substr(0, 4), "0.00") << text;
    // A line is a 5-character stamp plus its text: 5 + 11 = 16 characters, so the second line
    // begins at offset 16.
    EXPECT_EQ(text.substr(5, 11), " : first 1\n") << text;
    const size_t second = text.find(" : second\n");
    ASSERT_NE(second, std::string::npos) << text;
    const std::string stamp = text.substr(16, second - 16);
    ASSERT_EQ(stamp.size(), 5u);
    // For "1.250", atoi stops at the point and gives 1, and the text from offset 2 gives 250,
    // together 1250 ms.
    const int ms = std::atoi(stamp.c_str()) * 1000 + std::atoi(stamp.c_str() + 2);
    EXPECT_GE(ms, 1250);
    EXPECT_LT(ms, 1400);

    char dir[] = "/tmp/rollback_logdir_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    // The switches are accepted in any of the letter cases used here. With the file switch on, the
    // log line leaves standard output, so the text starts with "pid " and the number follows at
    // offset 4.
    const std::string pidLine = RunChild({{"ggpo_log", "true"}, {"ggpo_log_file", "True"}}, &OneLineAndPid, &status, dir);
    const int pid = std::atoi(pidLine.c_str() + 4);
    const std::string file = std::string(dir) + "/log-" + std::to_string(pid) + ".log";
    std::ifstream in(file);
    std::stringstream logged;
    logged << in.rdbuf();
    EXPECT_EQ(logged.str().substr(0, 3), "0.0");
    EXPECT_EQ(logged.str().substr(5), " : into the file\n");
    unlink(file.c_str());
    // rmdir removes only an empty directory, so the log file has to go first.
    rmdir(dir);
}

TEST(RollbackLog, InputSizeAboveThirtyStopsAtTheAssertion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GameInput input;
    // 30 bytes is the largest accepted size, and null bits are allowed. The frame starts at -1,
    // meaning none yet.
    input.Init(nullptr, 30);
    EXPECT_EQ(input.size, 30);
    EXPECT_EQ(input.frame, -1);
    const uint8_t bits[2] = {5, 6};
    // Initialising again copies the two given bytes and leaves the byte after them zero.
    input.Init(bits, 2);
    EXPECT_EQ(input.bits[1], 6);
    EXPECT_EQ(input.bits[2], 0);
    EXPECT_EXIT(
        {
            GameInput big;
            big.Init(nullptr, 31);
        },
        testing::ExitedWithCode(1),
        "Assertion: new_size <= GAMEINPUT_MAX_BYTES \\* GAMEINPUT_MAX_PLAYERS @ multiplayer/lib/game_input:16");
}

}  // namespace

}  // namespace Rollback_Session_test
