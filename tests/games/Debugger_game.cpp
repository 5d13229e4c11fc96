// A game run by `vantle --debugger` with a test debugger on 127.0.0.1: the game waits for it, the
// debugger reads the game data, breaks in the Step event on a condition, reads where it stopped
// and self, evaluates a watch, asks for a status with profiling, quits and resumes.
#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "../Files/Debug/DebugPeer.h"
#include "kit/DebugFileWriter.h"
#include "games/GameCode.h"
#include "games/GameExpr.h"

namespace Debugger_game {

namespace {

using namespace gamecode;
using debugpeer::Bytes;
using debugpeer::Expression;
using debugpeer::In;
using debugpeer::Out;
using debugpeer::Packet;

constexpr uint32_t kTagVersion = 0x5645525F, kTagCode = 0x434F4445, kTagObjects = 0x4F424A5F;

// What the test debugger saw, checked on the test's thread.
struct Seen {
    bool connected = false, gameData = false, halted = false;
    Bytes versionBytes;
    uint32_t version = 0, platform = 0;
    uint64_t stepAddress = 0, haltedAt = 0;
    uint32_t haltedOffset = 0xFFFFFFFFu, selfId = 0, dumpId = 0;
    uint32_t watchKind = 0xFFFFFFFFu;
    double watchValue = -1;
    bool status = false;
    std::string roomName;
    uint32_t roomCode = 0, roomInstances = 1;
    std::vector<std::pair<std::string, uint32_t>> instances;  // creation code names and instance ids
    bool timelines = false;
};

// The code address of o_game's Step event from the game-data answer (after its command word).
uint64_t StepAddress(In& in, Seen* seen) {
    if (in.U32() != kTagVersion) return 0;
    seen->versionBytes.assign(in.b.begin() + long(in.at - 4), in.b.begin() + long(in.at));
    seen->version = in.U32();
    seen->platform = in.U32();
    if (in.U32() != kTagCode) return 0;
    for (uint32_t n = in.U32(); n > 0; --n) in.U32(), in.Str();
    if (in.U32() != kTagObjects) return 0;
    uint64_t step = 0;
    for (uint32_t objects = in.U32(); objects > 0; --objects) {
        for (int i = 0; i < 6; ++i) in.U32();
        const std::string name = in.Str();
        for (uint32_t type = 0; type < 15; ++type) {
            for (uint32_t events = in.U32(); events > 0; --events) {
                const uint32_t subtype = in.U32();
                in.U32();
                const uint64_t address = in.U64();
                in.Str();
                if (name == "o_game" && type == 3 && subtype == 0) step = address;
            }
        }
    }
    // No scripts; the built-ins' and script functions' names; the room without creation code or
    // instance creation codes; no time lines.
    if (in.U32() != 0x53435254 || in.U32() != 0) return 0;
    if (in.U32() != 0x46554E43) return 0;
    for (uint32_t n = in.U32(); n > 0 && in.at < in.b.size(); --n) in.Str();
    for (uint32_t n = in.U32(); n > 0 && in.at < in.b.size(); --n) in.U32(), in.Str();
    if (in.U32() != 0x43434F44 || in.U32() != 1) return 0;
    seen->roomName = in.Str();
    seen->roomCode = in.U32();
    seen->roomInstances = in.U32();
    for (uint32_t n = 0; n < seen->roomInstances && in.at < in.b.size(); ++n) {
        in.U32(), in.U64();  // code index and address
        const std::string name = in.Str();
        seen->instances.push_back({name, in.U32()});
    }
    seen->timelines = in.U32() == 0x544D4C4E && in.U32() == 0 && in.at == in.b.size();
    return step;
}

In Ask(netpeer::Peer& p, uint32_t command, const Bytes& parameters) {
    p.Send(Packet(command, parameters));
    In in{debugpeer::ReadAnswer(p)};
    EXPECT_EQ(in.U32(), command);
    return in;
}

// Connects to the game's debug server once it listens (it starts with the game) and logs in; a
// peer that is not Ok when the game never let it in.
netpeer::Peer ConnectAndLogIn(int32_t port) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    netpeer::Peer p;
    while (std::chrono::steady_clock::now() < giveUp) {
        p = netpeer::Peer::Connect(port);
        if (p.Ok()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (p.Ok() && !p.Login()) p.Close();
    return p;
}

// Connects, logs in and reads the game data into `seen`; `step` is then o_game's Step event
// address, 0 when the game never let the debugger in or its answer did not read.
netpeer::Peer Attach(int32_t port, Seen* seen, uint64_t* step) {
    *step = 0;
    netpeer::Peer p = ConnectAndLogIn(port);
    if (!p.Ok()) return p;
    In data = Ask(p, 2, {});
    *step = StepAddress(data, seen);
    return p;
}

// o_game in a game that lets a debugger in on `port`: its create event sets self.hits to 0 and runs
// `create`; each step adds one to hits, prints "step N" when `printed`, and step `last` ends the
// game with 0.
kit::Package DebuggedGame(int32_t port, int last, const std::string& create = "", bool printed = true) {
    std::string step = SetSelf("hits", Add(Self("hits"), Num(1)));
    if (printed) step += Show(Add(Str("step "), Call("string", {Self("hits")})));
    step += Self("hits") + Num(last) + "cmp.v.v eq\nbf go_on\n" + games::EndGame(0) + "go_on:\nexit.i";
    kit::Package game = kit::SingleRoomGame(SetSelf("hits", Num(0)) + create + "exit.i", step);
    game.gen8.debugDisabled = 0;
    game.gen8.debuggerPort = uint32_t(port);
    return game;
}

// Runs the game with the debugger option while `debugger` talks to it from a thread of its own.
games::GameResult RunDebugged(kit::Package& game, const std::function<void()>& debugger, long frames = 600,
                              std::function<void(const std::string&)> prepare = {}) {
    games::RunOptions options;
    options.frames = frames;
    options.timeoutSeconds = 90;
    options.extraArgs = {"--debugger"};
    options.prepare = std::move(prepare);
    std::thread thread(debugger);
    const games::GameResult run = games::RunGame(game, options);
    thread.join();
    return run;
}

void Debugger(int32_t port, Seen* seen) {
    netpeer::Peer p = Attach(port, seen, &seen->stepAddress);
    seen->connected = p.Ok();
    seen->gameData = seen->stepAddress != 0;
    if (!seen->gameData) return;

    // Halts once self.hits is above 0.5: not in the first step (0), in the second (1).
    const Bytes condition = Expression("push.v self.hits\nret.v", false);
    p.Send(Packet(9, Out().U32(1).U64(seen->stepAddress).U32(1).U32(uint32_t(condition.size())).Raw(condition).b));

    const uint32_t flags = 0x20 | 0x40;  // self's dump, the call stack
    for (int tries = 0; tries < 400 && !seen->halted; ++tries) {
        In state = Ask(p, 11, Out().U32(flags).b);
        if (state.U32() != 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            continue;
        }
        state.U32(), state.U64();  // memory figures
        seen->haltedAt = state.U64();
        if (seen->haltedAt == ~0ull) continue;  // paused, but not in a script
        seen->halted = true;
        seen->haltedOffset = state.U32();
        seen->selfId = state.U32();
        state.U32();                   // other
        state.U32();                   // no locals asked for
        if (state.U32() == 1) seen->dumpId = state.U32();
    }
    if (!seen->halted) return;

    In watch = Ask(p, 10, Out().U32(1).U32(7).Raw(Expression("push.v self.hits\nret.v", true)).b);
    if (watch.U32() == 1 && watch.U32() == 7) {
        seen->watchKind = watch.U32();
        seen->watchValue = watch.F64();
    }
    // Every breakpoint cleared, then on.
    p.Send(Packet(9, Out().U32(1).U64(seen->stepAddress).U32(0).U32(0).b));
    // A status with profiling on, the quit, and the resume last: the game then runs to its end.
    In status = Ask(p, 1, Out().U32(5).U32(1).b);
    seen->status = status.U32() == 1 && status.U32() == 5;
    p.Send(Packet(20));
    p.Send(Packet(4));
    p.Closed(2000);
}

TEST(DebuggerGame, ADebuggerBreaksOnAConditionReadsSelfEvaluatesAWatchAndQuits) {
    const int32_t port = netpeer::FreePort();
    kit::Package game = DebuggedGame(port, 5);
    Seen seen;
    const games::GameResult run = RunDebugged(game, [&] { Debugger(port, &seen); });

    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(seen.connected) << run.output;
    EXPECT_TRUE(seen.gameData);
    EXPECT_EQ(seen.versionBytes, Bytes({0x5F, 0x52, 0x45, 0x56}));
    EXPECT_EQ(seen.version, 17u);
    EXPECT_EQ(seen.platform, 3u);
    EXPECT_EQ(seen.roomName, "rm_game");
    EXPECT_EQ(seen.roomCode, 0xFFFFFFFFu);
    EXPECT_EQ(seen.roomInstances, 0u);
    EXPECT_TRUE(seen.timelines) << "TMLN and u32 0 end the packet";
    ASSERT_TRUE(seen.halted) << run.output;
    EXPECT_EQ(seen.haltedAt, seen.stepAddress);
    EXPECT_EQ(seen.haltedOffset, 0u);
    EXPECT_EQ(seen.selfId, 100001u);
    EXPECT_EQ(seen.dumpId, 100001u);
    EXPECT_EQ(seen.watchKind, 0u);  // a real
    EXPECT_EQ(seen.watchValue, 1.0);
    EXPECT_TRUE(seen.status);
    EXPECT_TRUE(games::LinesInOrder(run, {"[DbgServer]" + std::to_string(port), "Waiting for debugger to connect...",
                                          "Debugger connected", "step 1", "Got Debugger quit command", "step 2", "step 5",
                                          "###game_end###0"}))
        << run.output;
    EXPECT_TRUE(run.Has("Debugger disconnected")) << run.output;
}

TEST(DebuggerGame, WithoutTheOptionNothingListensOrWaits) {
    const int32_t port = netpeer::FreePort();
    kit::Package game = kit::SingleRoomGame(Show(Str("ran")) + games::EndGame(0) + "exit.i");
    game.gen8.debugDisabled = 0;
    game.gen8.debuggerPort = uint32_t(port);
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("ran"));
    EXPECT_FALSE(run.OutputContains("DbgServer")) << run.output;
}

// Instance creation codes are named from the INST table of the debug side file, counted over the
// instances that have one; an entry whose record lies outside the file, an entry 0 and one past the
// table's end are "<null>". Then the debugger quits and goes: the server is killed, the game runs on.
TEST(DebuggerGame, InstanceCreationCodesAreNamedFromTheDebugFileAndQuitKillsTheServer) {
    const int32_t port = netpeer::FreePort();
    kit::Package game = DebuggedGame(port, 3, "", false);
    game.rooms[0].instances.clear();
    for (int32_t i = 0; i < 6; ++i) {
        // The second instance has no creation code: it takes no name.
        const int32_t code = i == 1 ? -1 : game.AddCode("vsl_RoomCC_rm_game_" + std::to_string(i) + "_Create", "exit.i");
        game.rooms[0].instances.push_back({.x = 0, .y = 0, .object = 0, .id = 100001 + i, .creationCode = code});
    }
    game.gen8.lastInstanceId = 100006;
    kit::DebugFile debugFile;
    debugFile.AddInstanceName("inst_first");
    debugFile.AddInstanceName("inst_second");
    debugFile.AddInstanceRecordAt(0xFFFFFFF0u);
    debugFile.AddInstanceRecordAt(0);
    Seen seen;
    auto debugger = [&] {
        uint64_t stepAddress = 0;
        netpeer::Peer p = Attach(port, &seen, &stepAddress);
        if (!p.Ok()) return;
        seen.gameData = stepAddress != 0;
        p.Send(Packet(9, Out().U32(0).b));  // no breakpoints: the game starts
        p.Send(Packet(20));
        p.Close();
    };
    const games::GameResult run = RunDebugged(game, debugger, 600, [&](const std::string& bundle) {
        debugFile.WriteFile(bundle + "/games/game.pzdebug");
    });
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(seen.gameData) << run.output;
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"inst_first", 100001}, {"inst_second", 100003}, {"<null>", 100004}, {"<null>", 100005}, {"<null>", 100006}};
    EXPECT_EQ(seen.instances, expected);
    EXPECT_TRUE(games::LinesInOrder(run, {"Got Debugger quit command", "Debugger disconnected", "Killing debug server",
                                          "###game_end###0"}))
        << run.output;
}

// ---- Restart by the debugger ----

// The messages of a status update (new format): category and text, as "category:text".
std::vector<std::string> StatusMessages(netpeer::Peer& p) {
    In status = Ask(p, 1, Out().U32(1).U32(0).b);
    status.U32(), status.U32();               // paused, tag
    status.at += 4 * size_t(status.U32()) + 4;  // frame-rate samples, frames in the last second
    status.U32(), status.U64();               // memory figures
    std::vector<std::string> messages;
    for (uint32_t n = status.U16(); n > 0 && status.at < status.b.size(); --n) {
        const uint32_t category = status.U16();
        messages.push_back(std::to_string(category) + ":" + status.Str());
    }
    return messages;
}

// Asks for the game state until the game is halted at `address` (a breakpoint there fired); false
// when it never was.
bool WaitForHalt(netpeer::Peer& p, uint64_t address) {
    for (int tries = 0; tries < 800; ++tries) {
        In state = Ask(p, 11, Out().U32(0).b);
        if (state.b.empty()) return false;  // no answer came: the game is gone or stopped answering
        if (state.U32() == 1) {
            state.U32(), state.U64();  // memory figures
            if (state.U64() == address) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

struct Restarted {
    bool firstHalt = false, secondHalt = false;
    std::vector<std::string> beforeFirst, beforeSecond;
    double hitsAtSecond = -1;
};

// Breaks at the start of the Step event, restarts the game from there, and finds the same breakpoint
// firing again in the restarted game: the restart suspends the breakpoints until it was applied and
// the runner arms them again.
void RestartingDebugger(int32_t port, Restarted* seen) {
    Seen data;
    uint64_t step = 0;
    netpeer::Peer p = Attach(port, &data, &step);
    if (!step) return;
    p.Send(Packet(9, Out().U32(1).U64(step).U32(1).U32(0).b));
    seen->firstHalt = WaitForHalt(p, step);
    if (!seen->firstHalt) return;
    seen->beforeFirst = StatusMessages(p);
    p.Send(Packet(14));
    seen->secondHalt = WaitForHalt(p, step);
    if (seen->secondHalt) {
        seen->beforeSecond = StatusMessages(p);
        In watch = Ask(p, 10, Out().U32(1).U32(3).Raw(Expression("push.v self.hits\nret.v", true)).b);
        if (watch.U32() == 1 && watch.U32() == 3 && watch.U32() == 0) seen->hitsAtSecond = watch.F64();
    }
    p.Send(Packet(9, Out().U32(1).U64(step).U32(0).U32(0).b));
    p.Send(Packet(20));
    p.Send(Packet(4));
    p.Closed(2000);
}

TEST(DebuggerGame, ARestartFromABreakpointHaltsAgainAtItInTheRestartedGame) {
    const int32_t port = netpeer::FreePort();
    kit::Package game = DebuggedGame(port, 3, Show(Str("create")));
    Restarted seen;
    const games::GameResult run = RunDebugged(game, [&] { RestartingDebugger(port, &seen); });

    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    ASSERT_TRUE(seen.firstHalt) << run.output;
    EXPECT_EQ(seen.beforeFirst, std::vector<std::string>({"1:create"}));
    ASSERT_TRUE(seen.secondHalt) << "the breakpoint did not fire in the restarted game\n" << run.output;
    // The first game's step went on after the restart was asked for; the restarted game was created
    // before the breakpoint fired again, at the start of its first step.
    EXPECT_EQ(seen.beforeSecond, std::vector<std::string>({"2:Game restarted", "1:step 1", "1:create"}));
    EXPECT_EQ(seen.hitsAtSecond, 0.0);
    EXPECT_TRUE(games::LinesInOrder(run, {"Debugger connected", "create", "step 1", "create", "step 1", "step 2", "step 3",
                                          "###game_end###0"}))
        << run.output;
}

// ---- Review: watches while running and watches that change the game ----

netpeer::Peer AttachAndStart(int32_t port, uint64_t* step) {
    Seen seen;
    netpeer::Peer p = Attach(port, &seen, step);
    if (!p.Ok()) return p;
    p.Send(Packet(9, Out().U32(0).b));  // no breakpoints: the game starts
    return p;
}

// haltFirst false: watches of self while the game runs, a few frames apart (self is the link's
// evaluation instance). True: halted in the Step event, watches that destroy the running instance,
// read it, and change room, then resume.
void WatchingDebugger(int32_t port, bool haltFirst, bool* done, std::string* answers) {
    uint64_t step = 0;
    netpeer::Peer p = AttachAndStart(port, &step);
    if (!step) return;
    auto watch = [&](const std::string& source) {
        In w = Ask(p, 10, Out().U32(1).U32(1).Raw(Expression(source, true)).b);
        *answers += source.substr(0, source.find('\n')) + " -> kind " + std::to_string(w.U32() == 1 && w.U32() == 1 ? w.U32() : 99) + "\n";
    };
    const std::string self = "push.v self.x\nret.v";
    if (!haltFirst) {
        for (int i = 0; i < 30; ++i) {
            watch(self);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        // The game runs until told: frames back to back would otherwise end it before the watches.
        watch("push.d 1\nconv.d.v\npop.v.v global.watched\npush.d 1\nconv.d.v\nret.v");
    } else {
        p.Send(Packet(9, Out().U32(1).U64(step).U32(1).U32(0).b));
        for (int tries = 0; tries < 400; ++tries) {
            In state = Ask(p, 11, Out().U32(0).b);
            if (state.U32() == 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        watch("call.i instance_destroy, 0\npopz.v\npush.d 1\nconv.d.v\nret.v");
        watch(self);
        watch("push.d 0\nconv.d.v\ncall.i room_goto, 1\npopz.v\npush.d 1\nconv.d.v\nret.v");
        watch(self);
        p.Send(Packet(9, Out().U32(1).U64(step).U32(0).U32(0).b));
        p.Send(Packet(4));
    }
    *done = true;
    p.Send(Packet(20));
    p.Closed(2000);
}

void RunWatching(bool haltFirst) {
    const int32_t port = netpeer::FreePort();
    std::string step = SetSelf("hits", Add(Self("hits"), Num(1)));
    if (haltFirst) step += Self("hits") + Num(100) + "cmp.v.v eq\nbf go_on\n" + games::EndGame(0) + "go_on:\nexit.i";
    else step += Global("watched") + Num(1) + "cmp.v.v eq\nbf go_on\n" + games::EndGame(0) + "go_on:\nexit.i";
    kit::Package game = kit::SingleRoomGame(SetSelf("hits", Num(0)) + SetGlobal("watched", Num(0)) + "exit.i", step);
    game.gen8.debugDisabled = 0;
    game.gen8.debuggerPort = uint32_t(port);
    bool done = false;
    std::string answers;
    const games::GameResult run =
        RunDebugged(game, [&] { WatchingDebugger(port, haltFirst, &done, &answers); }, haltFirst ? 300 : 20000);
    EXPECT_TRUE(done) << answers << run.output;
    EXPECT_NE(run.exitCode, -1) << "signal " << run.signal << "\n" << answers << run.errors;
    EXPECT_FALSE(run.OutputContains("Sanitizer")) << run.errors;
    EXPECT_EQ(answers.find("kind 99"), std::string::npos) << answers;
}

// A watch evaluated while the game runs has the link's own evaluation instance for self: it lives
// across frames and collections, so a later watch must still find it (it was once held by a bare
// pointer the collector did not know, and freed under the link).
TEST(DebuggerGame, WatchesWhileRunningKeepTheirEvaluationInstance) { RunWatching(false); }

TEST(DebuggerGame, HaltedWatchesThatDestroySelfAndChangeRoomLeaveTheGameSound) { RunWatching(true); }

}  // namespace

}  // namespace Debugger_game
