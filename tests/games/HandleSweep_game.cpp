// Every built-in that takes a resource handle, called with a valid handle and, in each other argument,
// a struct whose toString (and valueOf) destroys that handle, or destroys it and makes another of the
// same kind (which takes the freed index). Script runs inside any built-in that converts an argument,
// so whatever the built-in does with the handle after the conversion must find it gone, never freed
// memory. The built-ins come from the registered table itself, read in-process, so one added later is
// swept without anyone listing it: a built-in joins a kind by its name. Each case sits in a try block
// of its own, many to a game; a game that stops early (a sanitizer's report, a signal, a time-out or
// an uncaught error) names the case it was in, and the sweep goes on from the next built-in.
//
// Four variants: the struct destroys the handle (or, for the owner kinds, what owns it), destroys it
// and makes another, resizes, shrinks or clears the record, or changes room (for records the room
// owns, which go at the frame's end: the built-in is then called again with the handle in the next
// room). Every case checks in the game that its fixture made a live handle and records whether the
// struct's script ran; a kind whose fixtures are dead, or whose struct no case reads, fails.
#include <gtest/gtest-spi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"
#include "games/HandleSweepKinds.h"
#include "kit/Assembler.h"
#include "kit/BackgroundWriter.h"
#include "kit/SpriteWriter.h"

namespace HandleSweep_game {

namespace {

using namespace games;
using namespace handlesweep;

// ---- The registered table ----------------------------------------------------------------------

// A variadic built-in is called with this many arguments.
constexpr int32_t kVariadicArgs = 6;
// Every other argument: 1 is a valid size, step, count, index, type or flag for most built-ins, so
// they go on past their checks to the handle (with 0 many stop at a zero size or step).
constexpr double kPlainArgument = 1;

// Built-ins no test can run: they end or restart the game, leave the room, wait on the network or
// another program, or open windows. Each is named with why.
const std::map<std::string, std::string>& Exclusions() {
    static const std::map<std::string, std::string> excluded = {
        {"network_connect", "connects a socket and waits for the peer"},
        {"network_connect_raw", "connects a socket and waits for the peer"},
    };
    return excluded;
}

// ---- Cases ---------------------------------------------------------------------------------------

// What the struct's script does, first time it runs in a case.
enum Variant : int32_t {
    kDestroy = 1,     // destroys the handle (or its owner)
    kRemake = 2,      // destroys it and makes another of the kind, which may take its index
    kResize = 3,      // resizes, shrinks or clears the record
    kRoomChange = 4,  // changes room (the record goes at the frame's end with the room)
};
const char* VariantName(int32_t mode) {
    switch (mode) {
        case kDestroy: return "destroys";
        case kRemake: return "destroys and remakes";
        case kResize: return "resizes";
        default: return "changes room";
    }
}

struct Case {
    int32_t builtin;  // index into RegisteredBuiltins()
    int32_t argc;     // arguments passed
    int32_t handle;   // position of the handle, -1 for none
    int32_t freer;    // position of the struct, -1 when the handle's container holds it
    int32_t mode;     // a Variant
    std::map<int32_t, std::string> fixed;  // other arguments given a fixture
};

// What a kind gives a built-in: its longest matching user entry (ParseUser), none when no entry
// matches.
struct Use {
    std::vector<int32_t> positions;
    std::map<int32_t, std::string> fixed;  // argument position: the value's code
};

Use UseOf(const Kind& kind, const std::string& name) {
    size_t best = 0;
    Use use;
    for (const std::string& user : kind.users) {
        UserEntry entry = ParseUser(user);
        if (name.rfind(entry.prefix, 0) != 0 || entry.prefix.size() < best) continue;
        best = entry.prefix.size();
        use = {std::move(entry.positions), std::move(entry.fixed)};
    }
    return use;
}

std::vector<int32_t> VariantsOf(const Kind& kind) {
    std::vector<int32_t> modes = {kDestroy, kRemake};
    if (kind.resize) modes.push_back(kResize);
    if (kind.roomBound) modes.push_back(kRoomChange);
    return modes;
}

struct Sweep {
    std::vector<Case> cases;
    int32_t builtins = 0, positions = 0;
    std::vector<std::string> names;  // the built-ins swept
};

Sweep CasesOf(const Kind& kind) {
    Sweep sweep;
    const auto& table = RegisteredBuiltins();
    const std::vector<int32_t> modes = VariantsOf(kind);
    for (int32_t b = 0; b < int32_t(table.size()); ++b) {
        if (Exclusions().count(table[size_t(b)].name)) continue;
        const Use use = UseOf(kind, table[size_t(b)].name);
        std::vector<int32_t> handles = use.positions;
        if (handles.empty()) continue;
        const int32_t argc = table[size_t(b)].argc < 0 ? kVariadicArgs : table[size_t(b)].argc;
        if (kind.global) handles = {-1};
        int32_t pairs = 0;
        for (int32_t h : handles) {
            if (h >= argc) continue;
            if (kind.structInside) {
                ++pairs;
                for (int32_t mode : modes) sweep.cases.push_back({b, argc, h, -1, mode, use.fixed});
                continue;
            }
            for (int32_t p = 0; p < argc; ++p) {
                if (p == h) continue;
                ++pairs;
                for (int32_t mode : modes) sweep.cases.push_back({b, argc, h, p, mode, use.fixed});
            }
        }
        if (pairs == 0) continue;
        ++sweep.builtins;
        sweep.positions += pairs;
        sweep.names.push_back(table[size_t(b)].name);
    }
    return sweep;
}

std::string Describe(const Case& c) {
    return RegisteredBuiltins()[size_t(c.builtin)].name + "(handle at " + (c.handle < 0 ? "-" : std::to_string(c.handle)) +
           (c.freer < 0 ? ", struct inside" : ", struct at " + std::to_string(c.freer)) + ", " + VariantName(c.mode) + ")";
}

// Whether a kind's mustRead names the case ("name@position"; the handle's position where the handle's
// container holds the struct).
bool MustRead(const Kind& kind, const Case& c) {
    const std::string at = RegisteredBuiltins()[size_t(c.builtin)].name + "@" + std::to_string(c.freer < 0 ? c.handle : c.freer);
    return std::find(kind.mustRead.begin(), kind.mustRead.end(), at) != kind.mustRead.end();
}

// ---- The game ------------------------------------------------------------------------------------

// if (global.name CMP value) body, CMP one of the interpreter's comparisons (eq, lt, ...).
std::string IfGlobal(const std::string& tag, const std::string& name, int value, const std::string& body,
                     const std::string& cmp = "eq") {
    return G(name) + "push.i " + std::to_string(value) + "\ncmp.i.v " + cmp + "\nbf if_" + tag + "\n" + body + "if_" + tag + ":\n";
}
// if (value) body
std::string IfTrue(const std::string& tag, const std::string& value, const std::string& body) {
    return value + "conv.v.b\nbf ift_" + tag + "\n" + body + "ift_" + tag + ":\n";
}
// if (!value) body
std::string IfFalse(const std::string& tag, const std::string& value, const std::string& body) {
    return value + "conv.v.b\nbt iff_" + tag + "\n" + body + "iff_" + tag + ":\n";
}

// Script 0, every struct's toString and valueOf: the first call of a case does what its variant
// says (global.sw_mode); every call answers "1", which reads as a number too.
std::string FreerScript(const Kind& kind) {
    std::string first = SetG("sw_dead", Num(1)) +
                        IfGlobal("destroy", "sw_mode", kResize, Quietly("destroy", kind.destroy("sw_h")) + SetG("sw_freed", Num(1)), "lt") +
                        IfGlobal("remake", "sw_mode", kRemake, SetG("sw_made", Num(1)) + Quietly("remake", kind.create("sw_h2")));
    if (kind.resize) first += IfGlobal("resize", "sw_mode", kResize, Quietly("resize", kind.resize("sw_h")));
    // The change is asked for now and done at the frame's end: from room 0 to the next room (room 1, the
    // same room again), from room 1 back with room_goto. Neither room is persistent, so what the room
    // owns goes with it.
    first += IfGlobal("room", "sw_mode", kRoomChange,
                      SetG("sw_roomed", Num(1)) +
                          IfGlobal("inzero", "sw_room", 0, SetG("sw_room", Num(2)) + Quietly("next", Call("room_goto_next"))) +
                          IfGlobal("inone", "sw_room", 1, SetG("sw_room", Num(0)) + Quietly("back", Call("room_goto", {Num(0)}))) +
                          IfGlobal("going", "sw_room", 2, SetG("sw_room", Num(1))));
    return IfGlobal("dead", "sw_dead", 0, first) + Str("1") + "ret.v\n";
}

// The call of a case, its result dropped.
std::string CallCode(const Case& c) {
    std::vector<std::string> args(size_t(c.argc), Num(kPlainArgument));
    for (const auto& [at, value] : c.fixed)
        if (at < c.argc) args[size_t(at)] = value;
    if (c.handle >= 0) args[size_t(c.handle)] = G("sw_h");
    if (c.freer >= 0) args[size_t(c.freer)] = G("sw_s");
    std::string call;
    for (auto it = args.rbegin(); it != args.rend(); ++it) call += *it;
    return call + "call.i " + RegisteredBuiltins()[size_t(c.builtin)].name + ", " + std::to_string(c.argc) + "\npopz.v\n";
}

// What a case leaves: the handle when the struct did not destroy it, another it made, and what an
// owner kind's destroy leaves.
std::string CaseCleanup(const Kind& kind, const std::string& tag) {
    std::string code = IfGlobal("alive" + tag, "sw_freed", 0, Quietly("free" + tag, kind.destroy("sw_h"))) +
                       IfGlobal("made" + tag, "sw_made", 1, Quietly("freemade" + tag, kind.destroy("sw_h2")));
    if (kind.cleanup) code += Quietly("cleanup" + tag, kind.cleanup("sw_h"));
    if (kind.cleanup) code += IfGlobal("cmade" + tag, "sw_made", 1, Quietly("cleanupmade" + tag, kind.cleanup("sw_h2")));
    if (!kind.after.empty()) code += Quietly("after" + tag, kind.after);
    return code;
}

// WithLabelOffsets in one pass each way: a game of a thousand cases has tens of thousands of
// "%LABEL" operands, and replacing them one at a time in place moves the whole text each time.
std::string LabelOffsets(const std::string& source) {
    const auto each = [&source](const std::function<std::string(const std::string&)>& value) {
        std::string out;
        out.reserve(source.size());
        size_t from = 0;
        for (size_t at; (at = source.find('%', from)) != std::string::npos;) {
            const size_t end = source.find_first_of(" \n", at);
            out.append(source, from, at - from);
            out += value(source.substr(at + 1, end - at - 1));
            from = end;
        }
        out.append(source, from, std::string::npos);
        return out;
    };
    const kit::Code code = kit::Assemble(each([](const std::string&) { return std::string("0"); }));
    return each([&code](const std::string& label) { return std::to_string(code.Label(label)); });
}

// A case: its fixture made and checked live, the call, and one character of global.sw_flags (the live
// check plus twice whether the struct's script ran). A case whose struct changed room leaves the event
// there; the next room's entry calls the built-in again (CaseAfterRoom) and cleans up.
std::string CaseCode(const Kind& kind, const Case& c, size_t index) {
    const std::string tag = std::to_string(index);
    std::string code = Show(Str("@" + tag)) + SetG("sw_dead", Num(0)) + SetG("sw_freed", Num(0)) + SetG("sw_made", Num(0)) +
                       SetG("sw_roomed", Num(0)) + SetG("sw_live", Num(0)) + SetG("sw_mode", Num(c.mode)) +
                       Quietly("make" + tag, kind.create("sw_h") + IfTrue("live" + tag, kind.live("sw_h"), SetG("sw_live", Num(1)))) +
                       Quietly("call" + tag, CallCode(c)) + SetG("sw_ran", G("sw_ran") + G("sw_dead") + "add.v.v\n") +
                       SetG("sw_made_ok", G("sw_made_ok") + G("sw_live") + "add.v.v\n") +
                       SetG("sw_flags", G("sw_flags") + Invoke("string", {G("sw_live") + G("sw_dead") + G("sw_dead") + "add.v.v\nadd.v.v\n"}) +
                                            "add.v.v\n");
    if ((index + 1) % kFlagsPerLine == 0) code += ShowFlags();
    if (c.mode == kRoomChange) code += IfGlobal("roomed" + tag, "sw_roomed", 1, SetG("sw_after", Num(double(index))) + "exit.i\n");
    return code + CaseCleanup(kind, tag);
}

// In the room entered after case `index` changed room: the built-in called again with the handle the
// room's end took away (the struct in its place does nothing now), then what the case left cleaned up.
std::string CaseAfterRoom(const Kind& kind, const Case& c, size_t index) {
    const std::string tag = "r" + std::to_string(index);
    return IfGlobal("after" + tag, "sw_after", int(index),
                    Show(Str("@" + std::to_string(index) + " next room")) + SetG("sw_rooms", G("sw_rooms") + Num(1) + "add.v.v\n") +
                        SetG("sw_dead", Num(1)) + Quietly("call" + tag, CallCode(c)) +
                        CaseCleanup(kind, tag));
}

// Cases [first, last) of a kind in one game. The game's instance runs them in its create event, from
// global.sw_next on: a case whose struct changed room ends the event, and the room's next entry (the
// room is not persistent: its instance, layers and elements are made again) goes on from there.
kit::Package SweepGame(const Kind& kind, const std::vector<Case>& cases, size_t first, size_t last) {
    // Made once a game: what no room owns.
    const std::string once =
        SetG("sw_started", Num(1)) + SetG("sw_room", Num(0)) + SetG("sw_rooms", Num(0)) + SetG("sw_next", Num(double(first))) + SetG("sw_after", Num(-1)) + SetG("sw_flags", Str("")) +
        SetG("sw_dead", Num(1)) + SetG("sw_made_ok", Num(0)) + SetG("sw_ran", Num(0)) +
        GameFixtures() + Quietly("method", SetG("sw_m", Method(ScriptIndex(1)))) +
        SetG("sw_s", Struct({{"toString", Method(ScriptIndex(0))}, {"valueOf", Method(ScriptIndex(0))}}));
    // Made at every entry of the room: what the room owns.
    std::string create = IfFalse("started", Invoke("variable_global_exists", {Str("sw_started")}), once) +
                         SetG("sw_inst", "push.v self.id\n") +
                         RoomFixtures();
    if (!kind.setup.empty()) create += Quietly("setup", kind.setup);
    for (size_t i = first; i < last; ++i)
        if (cases[i].mode == kRoomChange) create += CaseAfterRoom(kind, cases[i], i);
    create += SetG("sw_after", Num(-1));
    for (size_t i = first; i < last; ++i)
        create += IfGlobal("case" + std::to_string(i), "sw_next", int(i),
                           SetG("sw_next", Num(double(i + 1))) + CaseCode(kind, cases[i], i));
    create += Show(Str("sweep made")) + Show(G("sw_made_ok")) + Show(Str("sweep ran")) + Show(G("sw_ran")) +
              ShowFlags() + Show(Str("sweep rooms")) + Show(G("sw_rooms")) + Show(Str("sweep end")) + EndGame(0) + "exit.i";

    kit::Package game = kit::SingleRoomGame(LabelOffsets(create));
    game.code[0].locals = 1;
    game.gen8.major = 2;  // tile-set fields are read for new-format data
    game.options->flags = 4;  // the new audio engine: without it every audio built-in returns at once
    game.scripts.push_back({"scr_sweep_free", game.AddCode("scr_sweep_free", LabelOffsets(FreerScript(kind)), 1, 0)});
    game.scripts.push_back({"scr_sweep_tick", game.AddCode("scr_sweep_tick", Num(0) + "ret.v\n", 0, 0)});
    const auto frames = kit::AddSpriteFrames(game, 4, 4, 1, {0xFF0000FFu});
    std::vector<kit::SpriteDef> sprites = {{.name = "spr_sweep", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3,
                                            .frames = frames}};
    const uint32_t pixels[8 * 4] = {};
    const int16_t page = int16_t(game.textures.size());
    game.textures.push_back({kit::RawImage(reinterpret_cast<const uint8_t*>(pixels), 8, 4)});
    game.pageEntries.push_back({0, 0, 8, 4, 0, 0, 8, 4, 8, 4, page});
    const int32_t tileEntry = int32_t(game.pageEntries.size()) - 1;
    // Object 1: no events, the plain sprite 0 (instances the sweep makes; what instance_change turns into).
    game.objects.push_back({.name = "o_plain", .sprite = 0});
    AddKindFixtures(game, sprites, kind.physicsRoom, kind.skeleton);
    kit::AddSprites(game, sprites);
    // Room 1: room 0 again (its own instance of the game's object), for room_goto_next.
    kit::RoomDef again = game.rooms[0];
    again.name = "rm_game_again";
    again.instances[0].id = 100002;
    game.rooms.push_back(again);
    game.gen8.roomOrder = {0, 1};
    game.gen8.lastInstanceId = 100002;
    kit::AddBackgrounds(game, {{.name = "ts_sweep", .entry = tileEntry, .version = 2,
                                .tileWidth = 4, .tileHeight = 4, .tileColumns = 2, .framesPerTile = 1, .tileCount = 2,
                                .frames = {0, 1}}});
    return game;
}

// Frames a game of these cases may take: one for each case that may change room, and a margin.
long FramesFor(const std::vector<Case>& cases, size_t first, size_t last) {
    long frames = 30;
    for (size_t i = first; i < last; ++i) frames += cases[i].mode == kRoomChange;
    return frames;
}

// ---- Running and reading what went wrong ---------------------------------------------------------

struct Finding : Failure {
    std::string kind, builtin;
    Case at{};
    bool atEnd = false;  // the game failed after its cases had run (at its end)
};

struct BatchRun {
    bool ok = false;
    long made = 0, ran = 0;  // of a game that ran to its end: cases whose handle was made, whose struct's script ran
    long rooms = 0;  // of a game that ran to its end: rooms entered after a case changed room
    std::string flags;  // of a game that ran to its end: per case, its live check plus twice whether the struct ran
    long lastCase = -1;  // the last case the game started; -1 when it started none
    bool ended = false;  // it printed its end line
    Finding finding;
};

BatchRun RunBatch(const Kind& kind, const std::vector<Case>& cases, size_t first, size_t last) {
    kit::Package game = SweepGame(kind, cases, first, last);
    RunOptions options;
    options.frames = FramesFor(cases, first, last);
    options.timeoutSeconds = 60;
    if (kind.video) PrepareVideo(options);
    // A mixing device: with --audio off the audio built-ins return before they read their arguments.
    options.extraArgs = {"--audio", "wav:" + FreshDir("sweep_wav") + "/mix.wav"};
    GameResult run;
    {
        // The harness fails the case on a sanitizer's report, quoting the whole output; the sweep
        // reports each finding itself, with its frames.
        ::testing::TestPartResultArray quiet;
        ::testing::ScopedFakeTestPartResultReporter intercept(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                              &quiet);
        run = RunGame(game, options);
    }
    BatchRun batch;
    for (const std::string& line : run.lines) {
        if (line.size() > 1 && line[0] == '@') batch.lastCase = std::strtol(line.c_str() + 1, nullptr, 10);
        if (line == "sweep end") batch.ended = true;
    }
    // Counted only for a game that ran to its end (NaN otherwise).
    const double made = run.NumberOnLineAfter("sweep made"), ran = run.NumberOnLineAfter("sweep ran");
    batch.made = std::isfinite(made) ? long(made) : 0;
    batch.ran = std::isfinite(ran) ? long(ran) : 0;
    const double rooms = run.NumberOnLineAfter("sweep rooms");
    batch.rooms = std::isfinite(rooms) ? long(rooms) : 0;
    // The flags come in lines of at most kFlagsPerLine (the console cuts long lines).
    std::string flags;
    for (const std::string& line : run.lines)
        if (line.rfind("=flags ", 0) == 0) flags += line.substr(7);
    if (flags.size() == last - first) batch.flags = flags;
    else if (batch.ended)
        std::printf("[ sweep    ] %s: cases %zu-%zu: %zu flags, not %zu\n", kind.name.c_str(), first, last - 1, flags.size(),
                    last - first);
    Finding& f = batch.finding;
    ReadFailure(run, batch.ended, f);
    batch.ok = f.what.empty();
    f.kind = kind.name;
    return batch;
}

struct Progress {
    size_t batch = 0;
    int32_t runs = 0;
    long completed = 0, made = 0, ran = 0, rooms = 0;  // over the games that ran to their end
    // Per case, over the games that ran to their end: '0' + live check + 2 * struct read; '-' not run.
    std::string flags;
    std::vector<Finding> findings;
};

// Runs cases [first, last) in games of at most `batch` cases. A game that stops inside a case is
// a finding for that case's built-in, whose other cases are skipped; one that fails after its
// cases ran is split by built-in until the built-in is found.
void RunCases(const Kind& kind, const std::vector<Case>& cases, size_t first, size_t last, Progress& progress) {
    for (size_t start = first; start < last;) {
        const size_t end = std::min(last, start + progress.batch);
        BatchRun run = RunBatch(kind, cases, start, end);
        ++progress.runs;
        std::printf("[ sweep    ] %s: cases %zu-%zu of %zu%s\n", kind.name.c_str(), start, end - 1, cases.size(),
                    run.ok ? "" : (" failed: " + run.finding.what.substr(0, 120)).c_str());
        std::fflush(stdout);
        if (run.ok) {
            progress.completed += long(end - start);
            progress.made += run.made;
            progress.ran += run.ran;
            progress.rooms += run.rooms;
            if (run.flags.size() == end - start) progress.flags.replace(start, end - start, run.flags);
            start = end;
            continue;
        }
        if (!run.ended && run.lastCase >= long(start) && run.lastCase < long(end)) {
            const Case& c = cases[size_t(run.lastCase)];
            run.finding.at = c;
            run.finding.builtin = RegisteredBuiltins()[size_t(c.builtin)].name;
            progress.findings.push_back(run.finding);
            start = NextBuiltin(cases, size_t(run.lastCase));
            continue;
        }
        if (cases[start].builtin == cases[end - 1].builtin || run.lastCase < long(start)) {
            // One built-in's cases (or a game that failed before its first case): named as they are.
            run.finding.at = cases[start];
            run.finding.builtin = RegisteredBuiltins()[size_t(cases[start].builtin)].name;
            run.finding.atEnd = true;
            progress.findings.push_back(run.finding);
            start = end;
            continue;
        }
        // Split at a built-in's first case near the middle.
        const size_t mid = SplitAt(cases, start, end);
        RunCases(kind, cases, start, mid, progress);
        RunCases(kind, cases, mid, end, progress);
        start = end;
    }
}

std::string FindingText(const Finding& f) {
    return f.kind + ": " + Describe(f.at) + (f.atEnd ? " [after its cases]" : "") + ": " + f.what + FramesText(f, "use");
}

// Cases per game: a game starts in about a second under the sanitizers, and a case costs well
// under a millisecond; a game that stops early runs its remaining cases again, so batches stay
// moderate. VANTLE_SWEEP_BATCH overrides it.
size_t BatchSize() {
    const char* size = std::getenv("VANTLE_SWEEP_BATCH");
    return size && std::atoi(size) > 0 ? size_t(std::atoi(size)) : 400;
}

class HandleSweepGame : public ::testing::TestWithParam<size_t> {};

// What a kind's sweep covered, by variant: cases, those whose fixture was live, those whose struct
// was read.
struct Tally {
    long cases = 0, live = 0, read = 0;
};

TEST_P(HandleSweepGame, NoBuiltInUsesAHandleItsArgumentsDestroyed) {
    const Kind& kind = Kinds()[GetParam()];
    // Without a live check the sweep could not tell a live fixture from a refused one.
    ASSERT_TRUE(bool(kind.live)) << kind.name << " has no live check";
    const Sweep sweep = CasesOf(kind);
    // A kind no built-in joins has lost its names: the sweep would pass without testing anything.
    ASSERT_GT(sweep.builtins, 0) << kind.name;
    Progress progress;
    progress.batch = BatchSize();
    progress.flags.assign(sweep.cases.size(), '-');
    RunCases(kind, sweep.cases, 0, sweep.cases.size(), progress);
    std::set<std::string> failing;
    for (const Finding& f : progress.findings) failing.insert(f.builtin);

    std::map<int32_t, Tally> byVariant;
    long live = 0, read = 0, counted = 0;
    std::vector<std::string> dead, unread;  // cases whose fixture was not live; mustRead cases not read
    for (size_t i = 0; i < sweep.cases.size(); ++i) {
        const Case& c = sweep.cases[i];
        Tally& t = byVariant[c.mode];
        ++t.cases;
        if (progress.flags[i] == '-') continue;
        const int bits = progress.flags[i] - '0';
        ++counted;
        if (bits & 1) ++t.live, ++live;
        else if (dead.size() < 5) dead.push_back(Describe(c));
        if (bits & 2) ++t.read, ++read;
        else if (MustRead(kind, c)) unread.push_back(Describe(c));
    }
    std::string variants;
    for (const auto& [mode, t] : byVariant)
        variants += std::string(variants.empty() ? "" : "; ") + VariantName(mode) + " " + std::to_string(t.cases) + " cases, read in " +
                    std::to_string(t.read);
    const std::string summary = kind.name + ": " + std::to_string(sweep.builtins) + " built-ins, " +
                                std::to_string(sweep.positions) + " argument positions, " +
                                std::to_string(sweep.cases.size()) + " cases in " + std::to_string(progress.runs) +
                                " games; " + std::to_string(failing.size()) + " built-ins failing; of " +
                                std::to_string(counted) + " cases in games that ended, the handle was live in " +
                                std::to_string(live) + " and the struct was read in " + std::to_string(read) + " (" + variants + ")";
    std::printf("[ sweep    ] %s\n", summary.c_str());
    RecordProperty("summary", summary);
    // VANTLE_SWEEP_LOG=FILE appends, per kind, the summary, a tab-separated row of its counts (kind,
    // built-ins, argument positions, cases, cases counted, live, read, then cases/read per variant),
    // the built-ins it swept and its findings, for collecting them over kinds.
    if (const char* log = std::getenv("VANTLE_SWEEP_LOG"); log && *log) {
        std::ofstream out(log, std::ios::app);
        out << "SUMMARY " << summary << "\n";
        out << "ROW\t" << kind.name << "\t" << sweep.builtins << "\t" << sweep.positions << "\t" << sweep.cases.size() << "\t"
            << counted << "\t" << live << "\t" << read;
        for (int32_t mode : {kDestroy, kRemake, kResize, kRoomChange})
            out << "\t" << (byVariant.count(mode) ? byVariant.at(mode).cases : 0) << "/"
                << (byVariant.count(mode) ? byVariant.at(mode).read : 0);
        out << "\nBUILTINS\t" << kind.name << "\t";
        for (size_t i = 0; i < sweep.names.size(); ++i) out << (i ? "," : "") << sweep.names[i];
        out << "\n";
        for (const Finding& f : progress.findings) out << "FINDING " << FindingText(f) << "\n";
    }
    for (const Finding& f : progress.findings) ADD_FAILURE() << FindingText(f);
    // A kind whose handle cannot be made tests invalid handles; one whose struct no case reads, or
    // that skips a conversion known to come after the look-up, tests nothing.
    EXPECT_EQ(live, counted) << kind.name << ": the fixture was not live in " << (counted - live) << " cases, such as:\n  "
                             << (dead.empty() ? "" : dead[0]);
    EXPECT_TRUE(unread.empty()) << kind.name << ": the struct was not read in " << unread.size() << " cases that must read it, such as "
                                << (unread.empty() ? "" : unread[0]);
    // Every case whose struct changed room went on in the next room.
    if (byVariant.count(kRoomChange)) {
        EXPECT_EQ(progress.rooms, byVariant.at(kRoomChange).read) << kind.name << ": room changes that did not reach the next room";
    }
    if (progress.findings.empty()) {
        EXPECT_GT(counted, 0) << kind.name << ": no game ran to its end";
        for (const auto& [mode, t] : byVariant)
            if (t.cases > 0) {
                EXPECT_GT(t.read, 0) << kind.name << ": no case of the variant that " << VariantName(mode) << " read the struct";
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, HandleSweepGame, ::testing::Range(size_t(0), Kinds().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return Kinds()[info.param].name; });

}  // namespace

}  // namespace HandleSweep_game
