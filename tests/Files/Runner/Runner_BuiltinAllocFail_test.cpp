// Built-ins while memory runs out: every registered built-in is called in a game, in-process, with the
// k-th allocation made inside its call refused (the out-of-memory report raising a script error, as
// the runner's does), inside a try; then called again normally, its getter read where it has one, and
// the game ended and freed. A record left holding a block freed before its replacement was had is
// read or freed again there, which the address sanitizer reports; what a refused call left unowned the
// leak checker finds at the end of the run. The built-ins come from the registered table, with the
// handle sweep's live fixtures where they take a handle, so one added later is swept without anyone
// listing it.
//
// A first game (the census) calls each built-in once per argument layout without failing anything
// and counts the allocations each call makes; the sweep's games then fail the first few of those and a
// stride past them, in the calls that allocate at all.
#include <gtest/gtest.h>
#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Run/RunnerTestUtil.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Hook.h"
#include "Platform/PlatformPaths.h"
#include "Vantle.h"
#include "games/GameCode.h"
#include "games/HandleSweepKinds.h"
#include "kit/PackageWriter.h"
#include "kit/RuntimeState.h"

namespace Runner_BuiltinAllocFail_test {

namespace {

using games::Array;
using games::Drop;
using games::Invoke;
using games::Num;
using games::Show;
using games::Str;
using handlesweep::Call;
using handlesweep::G;
using handlesweep::KindUse;
using handlesweep::Quietly;
using handlesweep::RegisteredBuiltins;
using handlesweep::SetG;

// A variadic built-in is called with this many arguments.
constexpr int32_t kVariadicArgs = 3;
// The plain argument: 0 names the game's first room, object, sprite and tile set, so a setter given
// it reaches the record it sets.
constexpr double kPlain = 0;
// The text a string argument takes.
const char* const kText = "alloc sweep";

// Built-ins no case can call, each with why. Names ending in '_' are prefixes.
const std::map<std::string, std::string>& Exclusions() {
    static const std::map<std::string, std::string> excluded = {
        {"game_end", "ends the game"},
        {"game_restart", "restarts the game"},
        {"game_load", "replaces the running game"},
        {"game_load_buffer", "replaces the running game"},
        {"game_change", "replaces the running game"},
        {"room_goto", "leaves the room, ending the sweep"},
        {"room_goto_next", "leaves the room"},
        {"room_goto_previous", "leaves the room"},
        {"room_restart", "restarts the room"},
        {"show_error", "ends the game when asked to abort"},
        {"show_message", "opens a dialog and waits for it"},
        {"show_message_async", "opens a dialog"},
        {"show_question", "opens a dialog and waits for it"},
        {"show_question_async", "opens a dialog"},
        {"get_string", "opens a dialog and waits for it"},
        {"get_string_async", "opens a dialog"},
        {"get_integer", "opens a dialog and waits for it"},
        {"get_integer_async", "opens a dialog"},
        {"get_login_async", "opens a dialog"},
        {"get_open_filename", "opens a dialog and waits for it"},
        {"get_open_filename_ext", "opens a dialog and waits for it"},
        {"get_save_filename", "opens a dialog and waits for it"},
        {"get_save_filename_ext", "opens a dialog and waits for it"},
        {"network_connect", "connects a socket and waits for the peer"},
        {"network_connect_raw", "connects a socket and waits for the peer"},
        {"network_connect_async", "connects a socket"},
        {"network_connect_raw_async", "connects a socket"},
        {"http_", "starts requests on threads of their own"},
        {"sleep", "waits as long as it is asked to"},
        {"url_open", "opens a browser"},
        {"url_open_ext", "opens a browser"},
        {"url_open_full", "opens a browser"},
        {"external_define", "loads a native library"},
        {"external_call", "calls native code"},
        {"instance_destroy", "destroys the instance running the sweep"},
        {"script_execute", "runs the sweep's scripts"},
        {"call_later", "its callback runs after the sweep"},
        {"execute_shell", "runs a program"},
        {"file_delete", "deletes the file the text names"},
        {"directory_destroy", "deletes the folder the text names"},
        {"debug_event", "with a text it may end the run"},
    };
    return excluded;
}

bool Excluded(const std::string& name) {
    for (const auto& [key, why] : Exclusions())
        if (key.back() == '_' ? name.rfind(key, 0) == 0 : name == key) return true;
    return false;
}

// The handle sweep's kinds a case can take as its live fixture: made one a case, in the plain room.
bool KindFits(const handlesweep::Kind& kind) {
    return kind.live && !kind.structInside && !kind.global && !kind.physicsRoom && !kind.skeleton && !kind.video &&
           kind.name.find("_by_") == std::string::npos;
}

// The kind of a built-in and the positions its handle takes: the longest matching user entry.
KindUse KindOf(const std::string& name, int32_t argc) {
    KindUse found;
    size_t best = 0;
    const auto& kinds = handlesweep::Kinds();
    for (int32_t k = 0; k < int32_t(kinds.size()); ++k) {
        if (!KindFits(kinds[size_t(k)])) continue;
        for (const std::string& user : kinds[size_t(k)].users) {
            handlesweep::UserEntry entry = handlesweep::ParseUser(user);
            if (name.rfind(entry.prefix, 0) != 0 || entry.prefix.size() <= best) continue;
            std::erase_if(entry.positions, [&](int32_t p) { return p >= argc; });
            std::erase_if(entry.fixed, [&](const auto& item) { return item.first >= argc; });
            if (entry.positions.empty()) continue;
            best = entry.prefix.size();
            found = {k, std::move(entry.positions), std::move(entry.fixed)};
        }
    }
    return found;
}

// One call layout of a built-in: its plain arguments numbers, or one of them (`text`) the text.
struct Layout {
    int32_t builtin;  // index into RegisteredBuiltins()
    int32_t argc;
    int32_t text;     // the argument given the text; -1 for none
    KindUse use;
    int32_t getter = -1;  // the built-in reading back what it sets, -1 for none
    int32_t getterArgc = 0;
};

std::vector<Layout> Layouts() {
    std::vector<Layout> layouts;
    const auto& table = RegisteredBuiltins();
    std::map<std::string, int32_t> byName;
    for (int32_t b = 0; b < int32_t(table.size()); ++b) byName[table[size_t(b)].name] = b;
    for (int32_t b = 0; b < int32_t(table.size()); ++b) {
        const std::string& name = table[size_t(b)].name;
        if (name.rfind("@@", 0) == 0 || Excluded(name)) continue;
        const int32_t argc = table[size_t(b)].argc < 0 ? kVariadicArgs : table[size_t(b)].argc;
        KindUse use = KindOf(name, argc);
        int32_t getter = -1, getterArgc = 0;
        if (const size_t at = name.find("_set_"); at != std::string::npos) {
            const auto it = byName.find(name.substr(0, at) + "_get_" + name.substr(at + 5));
            if (it != byName.end() && table[size_t(it->second)].argc >= 0 && table[size_t(it->second)].argc <= argc)
                getter = it->second, getterArgc = table[size_t(it->second)].argc;
        }
        layouts.push_back({b, argc, -1, use, getter, getterArgc});
        for (int32_t p = 0; p < argc; ++p)
            if (!std::count(use.positions.begin(), use.positions.end(), p) && !use.fixed.count(p))
                layouts.push_back({b, argc, p, use, getter, getterArgc});
    }
    return layouts;
}

std::string Describe(const Layout& l) {
    std::string text = RegisteredBuiltins()[size_t(l.builtin)].name + "(";
    for (int32_t p = 0; p < l.argc; ++p) {
        if (p) text += ", ";
        if (std::count(l.use.positions.begin(), l.use.positions.end(), p)) text += handlesweep::Kinds()[size_t(l.use.kind)].name;
        else if (l.use.fixed.count(p)) text += "fixture";
        else if (p == l.text) text += "\"" + std::string(kText) + "\"";
        else text += "0";
    }
    return text + ")";
}

// ---- The failing allocation ----------------------------------------------------------------------

// One case: a layout called with the failAt-th allocation of its call refused (0: none).
struct Case {
    int32_t layout;
    int64_t failAt;
};

// What the hook and the wrapped built-ins share. Only the test's thread counts (the collector and the
// job threads allocate on their own schedule); the hook allocates nothing.
struct Injection {
    std::thread::id thread;
    const std::vector<Case>* cases = nullptr;
    int32_t armed = -1;   // the case whose call comes next (sw_arm), -1 for none
    int32_t inside = -1;  // the case whose call is running
    int64_t seen = 0, failAt = 0;
    bool failed = false;
    // Per case: the allocations its call made, whether its refused one was reached, whether its
    // fixture was live, and whether the call started.
    std::vector<int64_t> allocations;
    std::vector<char> reached, live, called;
    int64_t stray = 0;  // calls through a wrapped entry the table does not name as running
};
Injection s_injection;
// The table's entry points, by index, while they are wrapped.
std::vector<BuiltinRoutine> s_original;
// Where the sweep is, named if a sanitizer's report ends the process: written before each case, as
// the report may come while the allocator's lock is held, where naming it must not allocate.
char s_where[512] = "at a game's start";
std::function<std::string(size_t)> s_describe;
void SetWhere(const std::string& text) { std::snprintf(s_where, sizeof s_where, "%s", text.c_str()); }

bool FailInside(size_t) {
    if (s_injection.inside < 0 || std::this_thread::get_id() != s_injection.thread) return false;
    if (++s_injection.seen != s_injection.failAt) return false;
    s_injection.failed = true;
    if (std::getenv("VANTLE_ALLOC_FAIL_TRACE")) __sanitizer_print_stack_trace();
    return true;
}

// The runner's report: a script error raised from the allocation.
void RaiseReport(const char* text, int32_t) { Error_Report("%s", text ? text : "Out of memory"); }

void NameCase() { std::fprintf(stderr, "built-in alloc-fail sweep: %s\n", s_where); }

// Every wrapped built-in's entry: the call sw_arm armed counts its allocations and has one refused;
// any other goes straight through.
void Wrapped(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    const ptrdiff_t index = g_pCurrentBuiltin ? g_pCurrentBuiltin - g_pBuiltins : -1;
    if (index < 0 || index >= ptrdiff_t(s_original.size()) || !s_original[size_t(index)]) {
        ++s_injection.stray;
        return;
    }
    const BuiltinRoutine original = s_original[size_t(index)];
    if (s_injection.armed < 0 || s_injection.inside >= 0) return original(result, self, other, argc, args);
    const int32_t at = s_injection.armed;
    s_injection.armed = -1;
    s_injection.inside = at;
    s_injection.seen = 0;
    s_injection.failAt = (*s_injection.cases)[size_t(at)].failAt;
    s_injection.failed = false;
    s_injection.called[size_t(at)] = 1;
    struct End {
        int32_t at;
        ~End() {
            s_injection.allocations[size_t(at)] = s_injection.seen;
            s_injection.reached[size_t(at)] = s_injection.failed;
            s_injection.inside = -1;
        }
    } end{at};
    original(result, self, other, argc, args);
}

// sw_arm(case, live): the next wrapped call is case's.
void Arm(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 2) return;
    const double at = args[0].val;
    if (!(at >= 0 && at < double(s_injection.allocations.size()))) return;
    s_injection.armed = int32_t(at);
    s_injection.live[size_t(at)] = args[1].val != 0;
    if (s_describe) SetWhere("in case " + std::to_string(size_t(at)) + ", " + s_describe(size_t(at)));
}

// ---- The games -----------------------------------------------------------------------------------

std::string CallOf(const Layout& l) {
    std::vector<std::string> args(size_t(l.argc), Num(kPlain));
    for (const auto& [p, value] : l.use.fixed) args[size_t(p)] = value;
    for (const int32_t p : l.use.positions) args[size_t(p)] = G("sw_h");
    if (l.text >= 0) args[size_t(l.text)] = Str(kText);
    std::string call;
    for (auto it = args.rbegin(); it != args.rend(); ++it) call += *it;
    return call + "call.i " + RegisteredBuiltins()[size_t(l.builtin)].name + ", " + std::to_string(l.argc) + "\n";
}

std::string GetterOf(const Layout& l) {
    std::vector<std::string> args(size_t(l.argc), Num(kPlain));
    for (const auto& [p, value] : l.use.fixed) args[size_t(p)] = value;
    for (const int32_t p : l.use.positions) args[size_t(p)] = G("sw_h");
    if (l.text >= 0) args[size_t(l.text)] = Str(kText);
    args.resize(size_t(l.getterArgc));
    std::string call;
    for (auto it = args.rbegin(); it != args.rend(); ++it) call += *it;
    return call + "call.i " + RegisteredBuiltins()[size_t(l.getter)].name + ", " + std::to_string(l.getterArgc) + "\n";
}

// A case: its fixture made (and seen live), the call armed and made in a try block, then made again
// normally, its getter read, and the fixture destroyed, each in a try block of its own.
std::string CaseCode(const std::vector<Layout>& layouts, const Case& c, size_t index) {
    const Layout& l = layouts[size_t(c.layout)];
    const std::string tag = std::to_string(index);
    const handlesweep::Kind* kind = l.use.kind >= 0 ? &handlesweep::Kinds()[size_t(l.use.kind)] : nullptr;
    std::string code = SetG("sw_live", Num(kind ? 0 : 1));
    if (kind) code += Quietly("make" + tag, kind->create("sw_h") + SetG("sw_live", kind->live("sw_h")));
    code += Quietly("call" + tag, Call("sw_arm", {Num(double(index)), G("sw_live")}) + Drop(CallOf(l)));
    code += Quietly("again" + tag, Drop(CallOf(l)));
    if (l.getter >= 0) code += Quietly("get" + tag, Drop(Invoke("string", {GetterOf(l)})));
    if (kind) {
        if (!kind->after.empty()) code += Quietly("after" + tag, kind->after);
        code += Quietly("free" + tag, kind->destroy("sw_h"));
        if (kind->cleanup) code += Quietly("clean" + tag, kind->cleanup("sw_h"));
    }
    return code;
}

kit::Package SweepGame(const std::vector<Layout>& layouts, const std::vector<Case>& cases, size_t first, size_t last) {
    std::string create = Invoke("variable_global_exists", {Str("sw_started")}) + Num(1) +
                         "cmp.v.v eq\nbf sweep_go\nexit.i\nsweep_go:\n" + SetG("sw_started", Num(1)) + SetG("sw_h", Num(0)) +
                         SetG("sw_inst", "push.v self.id\n") + SetG("sw_array", Array({Str(" "), Str("e")})) +
                         handlesweep::GameFixtures() + handlesweep::RoomFixtures();
    std::set<std::string> setups;
    for (size_t i = first; i < last; ++i) {
        const Layout& l = layouts[size_t(cases[i].layout)];
        if (l.use.kind >= 0 && !handlesweep::Kinds()[size_t(l.use.kind)].setup.empty())
            setups.insert(handlesweep::Kinds()[size_t(l.use.kind)].setup);
    }
    int32_t n = 0;
    for (const std::string& setup : setups) create += Quietly("setup" + std::to_string(n++), setup);
    for (size_t i = first; i < last; ++i) create += CaseCode(layouts, cases[i], i);
    create += Show(Str("sweep end")) + games::EndGame(0) + "exit.i";
    return handlesweep::SweepPackage(create, false, false);
}

class RunnerBuiltinAllocFailTest : public runtest::RunnerFixture {
protected:
    // The files the built-ins write (their text arguments name files) go to a save area and bundle of
    // the test's own, removed at its end.
    void SetUp() override {
        runtest::RunnerFixture::SetUp();
        std::string pattern = (std::filesystem::temp_directory_path() / "builtin_alloc_failXXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        std::filesystem::create_directories(m_root / "save");
        std::filesystem::create_directories(m_root / "bundle");
        // A file of the name every text argument gives, in both places, so that the built-ins that
        // read a file (a grid from comma-separated lines, text, settings, data) read one and their
        // allocations are refused too, whatever other built-ins wrote before them.
        for (const char* place : {"save", "bundle"})
            std::ofstream(m_root / place / kText) << "a,b,\"c,d\"\n1,2,3\n[section]\nkey=\"value\"\n{\"k\": [1, 2]}\n";
        Platform_SetSavePath((m_root / "save").string().c_str());
        Platform_SetBundlePath((m_root / "bundle").string().c_str());
        Platform_ClearPathCache();
    }
    void TearDown() override {
        MemoryManager::SetAllocationFailHook(nullptr);
        MemoryManager::SetOutOfMemoryCallback(m_savedReport);
        runtest::RunnerFixture::TearDown();
        Platform_SetSavePath(nullptr);
        Platform_SetBundlePath(nullptr);
        Platform_ClearPathCache();
        std::error_code ignored;
        if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
    }

    // Runs cases [first, last) in one game, in-process as the runner starts and runs it, the table's
    // entries of the built-ins called wrapped from its registration on. False when the game did not
    // get to its end (*error says why).
    bool RunGame(const std::vector<Layout>& layouts, const std::vector<Case>& cases, size_t first, size_t last,
                 std::string* error) {
        const std::vector<uint8_t> bytes = SweepGame(layouts, cases, first, last).Build();
        uint8_t* block = runtest::PrepareStart(bytes);
        // The camera built-ins, which the runner registers before any game (the end of the last game
        // took them with the table).
        Camera_Init();
        BuiltinVariable_Init();
        bool ok = GameData_ReadHeaderPass(block, uint32_t(bytes.size()));
        if (ok) {
            Function_Register("sw_arm", Arm, 2);
            s_original.assign(size_t(g_BuiltinCount), nullptr);
            for (size_t i = first; i < last; ++i) {
                const int32_t id = Function_Find(RegisteredBuiltins()[size_t(layouts[size_t(cases[i].layout)].builtin)].name.c_str());
                if (id >= 0 && !s_original[size_t(id)]) {
                    s_original[size_t(id)] = g_pBuiltins[id].entry;
                    g_pBuiltins[id].entry = Wrapped;
                }
            }
        }
        s_injection.thread = std::this_thread::get_id();
        s_injection.cases = &cases;
        s_injection.armed = s_injection.inside = -1;
        MemoryManager::SetOutOfMemoryCallback(RaiseReport);
        MemoryManager::SetAllocationFailHook(FailInside);
        error->clear();
        bool ended = false;
        try {
            ok = ok && Runner_LoadGame();
            // The cases ran in the first room's create event; a report from here on is of one of
            // them, found only by what the frames do with what it left.
            SetWhere("in the frames after the cases " + std::to_string(first) + "-" + std::to_string(last - 1));
            for (int ran = 0; ok && ran < 3 && g_GameRunning; ++ran) Runner_DoFrame();
            ended = ok;
            if (!ok) *error = Code_LastLoadError()[0] ? Code_LastLoadError() : "the start was refused";
        } catch (...) {
            *error = "an error left the game";
        }
        MemoryManager::SetAllocationFailHook(nullptr);
        MemoryManager::SetOutOfMemoryCallback(m_savedReport);
        for (size_t id = 0; id < s_original.size() && id < size_t(g_BuiltinCount); ++id)
            if (s_original[id]) g_pBuiltins[id].entry = s_original[id];
        s_original.clear();
        SetWhere("at the end of the game of cases " + std::to_string(first) + "-" + std::to_string(last - 1));
        runtest::EndStartedGame();
        SetWhere("at a game's start");
        return ended;
    }

    // Runs the cases in games of at most kBatch cases.
    void RunCases(const std::vector<Layout>& layouts, const std::vector<Case>& cases) {
        s_injection.allocations.assign(cases.size(), -1);
        s_injection.reached.assign(cases.size(), 0);
        s_injection.live.assign(cases.size(), 0);
        s_injection.called.assign(cases.size(), 0);
        s_injection.stray = 0;
        s_describe = [&](size_t at) {
            return Describe(layouts[size_t(cases[at].layout)]) + " failing allocation " + std::to_string(cases[at].failAt);
        };
        for (size_t first = 0; first < cases.size(); first += kBatch) {
            const size_t last = std::min(cases.size(), first + kBatch);
            std::string error;
            EXPECT_TRUE(RunGame(layouts, cases, first, last, &error)) << "cases " << first << "-" << last - 1 << ": " << error;
        }
    }

    // Cases per game: a game's start and end cost about as much as a few hundred cases.
    static constexpr size_t kBatch = 1500;
    MemoryOutOfMemoryCallback m_savedReport = MemoryManager::GetOutOfMemoryCallback();
    std::filesystem::path m_root;
};

// The k values a call of n allocations is tried at: the first few (the copies of the arguments and
// the first block a setter makes, where most of the faults were), then two more on a stride to its
// last. The whole sweep is then some 16,000 cases in 11 games, about 35 s of processor time under
// the sanitizers (a third of it the census); failing every allocation of every call would be several
// times that.
std::vector<int64_t> FailPoints(int64_t n) {
    constexpr int64_t kFirst = 3, kMore = 2;
    std::vector<int64_t> points;
    for (int64_t k = 1; k <= std::min(n, kFirst); ++k) points.push_back(k);
    if (n > kFirst) {
        const int64_t stride = std::max<int64_t>(1, (n - kFirst) / kMore);
        for (int64_t k = kFirst + stride; k <= n; k += stride) points.push_back(k);
        if (points.back() != n) points.push_back(n);
    }
    return points;
}

double CpuSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

TEST_F(RunnerBuiltinAllocFailTest, EveryBuiltInKeepsItsRecordsWholeWhenAnAllocationInItFails) {
    __sanitizer_set_death_callback(NameCase);
    const double cpuStart = CpuSeconds();
    std::vector<Layout> layouts = Layouts();
    ASSERT_GT(layouts.size(), 1000u) << "the registered table is not there";
    // VANTLE_ALLOC_FAIL_BUILTINS=PREFIX,... sweeps only the built-ins whose names start so (to look
    // into one).
    const char* only = std::getenv("VANTLE_ALLOC_FAIL_BUILTINS");
    if (only) {
        std::vector<std::string> prefixes;
        std::stringstream list(only);
        for (std::string item; std::getline(list, item, ',');)
            if (!item.empty()) prefixes.push_back(item);
        std::erase_if(layouts, [&](const Layout& l) {
            const std::string& name = RegisteredBuiltins()[size_t(l.builtin)].name;
            return std::none_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return name.rfind(p, 0) == 0; });
        });
    }

    // The census: each layout once, nothing refused, its call's allocations counted.
    std::vector<Case> census;
    for (int32_t l = 0; l < int32_t(layouts.size()); ++l) census.push_back({l, 0});
    RunCases(layouts, census);
    ASSERT_EQ(s_injection.stray, 0) << "a wrapped entry ran without the table naming it";
    std::vector<int64_t> allocations(layouts.size(), 0);
    int64_t called = 0, withKind = 0, kindLive = 0;
    for (size_t i = 0; i < census.size(); ++i) {
        called += s_injection.called[i];
        allocations[i] = std::max<int64_t>(0, s_injection.allocations[i]);
        if (layouts[i].use.kind >= 0) {
            ++withKind;
            kindLive += s_injection.live[i];
        }
    }
    // Live fixtures: the cases' calls all ran, and a kind's handle was live when made.
    EXPECT_GE(called * 100, int64_t(census.size()) * 95) << "cases whose call never ran";
    if (std::getenv("VANTLE_ALLOC_FAIL_CENSUS")) return;
    EXPECT_GE(kindLive * 100, withKind * 90) << "cases whose handle was not live";

    // The sweep: each allocating call with its first allocations refused in turn, then a stride.
    std::vector<Case> cases;
    std::set<int32_t> builtinsAllocating;
    for (int32_t l = 0; l < int32_t(layouts.size()); ++l) {
        if (allocations[size_t(l)] == 0) continue;
        builtinsAllocating.insert(layouts[size_t(l)].builtin);
        for (const int64_t k : FailPoints(allocations[size_t(l)])) cases.push_back({l, k});
    }
    // VANTLE_ALLOC_FAIL_CASES=A-B runs only those cases of the sweep (to look into one).
    if (const char* range = std::getenv("VANTLE_ALLOC_FAIL_CASES")) {
        long long a = 0, b = 0;
        if (std::sscanf(range, "%lld-%lld", &a, &b) == 2 && a >= 0 && a <= b && size_t(a) < cases.size())
            cases = std::vector<Case>(cases.begin() + a, cases.begin() + std::min<long long>(b + 1, (long long)cases.size()));
    }
    RunCases(layouts, cases);
    int64_t reached = 0, sweepCalled = 0;
    std::set<int32_t> builtinsReached;
    for (size_t i = 0; i < cases.size(); ++i) {
        sweepCalled += s_injection.called[i];
        if (s_injection.reached[i]) {
            ++reached;
            builtinsReached.insert(layouts[size_t(cases[i].layout)].builtin);
        }
    }
    s_describe = nullptr;
    std::printf("built-ins: %zu layouts of %zu built-ins; %zu built-ins allocate in %zu layouts; %zu cases, %lld called, "
                "%lld reached their refused allocation (in %zu built-ins); %.1f s CPU\n",
                layouts.size(), RegisteredBuiltins().size(), builtinsAllocating.size(),
                size_t(std::count_if(allocations.begin(), allocations.end(), [](int64_t n) { return n > 0; })), cases.size(),
                static_cast<long long>(sweepCalled), static_cast<long long>(reached), builtinsReached.size(), CpuSeconds() - cpuStart);
    RecordProperty("cases", std::to_string(cases.size()));
    RecordProperty("reached", std::to_string(reached));
    EXPECT_EQ(s_injection.stray, 0) << "a wrapped entry ran without the table naming it";
    // Most cases' refused allocation is reached (a call may make fewer allocations when one of its
    // own fails early, or take another path on a second call), in most of the built-ins that allocate.
    if (!only && !std::getenv("VANTLE_ALLOC_FAIL_CASES")) {
        EXPECT_GE(reached, 10000) << "few refused allocations were reached inside a built-in";
        EXPECT_GE(reached * 100, int64_t(cases.size()) * 85) << "many cases' refused allocation was never reached";
        EXPECT_GE(builtinsReached.size(), 1000u) << "few built-ins had a refused allocation reached";
        EXPECT_GE(builtinsReached.size() * 100, builtinsAllocating.size() * 95);
    }
}

}  // namespace

}  // namespace Runner_BuiltinAllocFail_test
