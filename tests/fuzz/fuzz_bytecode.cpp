// Bytecode that byte mutation seldom reaches: the input drives a generator of well-typed code units
// (expressions, stores, loops, switches left by a return, with-blocks, try/catch/finally in both
// shapes with throws, break -4 element pointers and their nested stores, values left under exits,
// script calls and recursion), a few hostile steps (pointers where a variable is read, raw words,
// entries whose blocks are shared or overlap), built into a package and run as the headless host
// runs one, under a step budget. VANTLE_FUZZ_PRINT=1 prints the generated units.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/VM_Exec.h"
#include "fuzz/FuzzGames.h"
#include "fuzz/FuzzHost.h"
#include "kit/RuntimeState.h"

namespace {

std::string s_bundle, s_save;
bool s_print = false;
constexpr int64_t kSteps = 20000;
constexpr int64_t kFrames = 3;
constexpr int kMaxNesting = 4;

// The input read a byte at a time; once spent it reads zeros, which choose the plainest forms and
// empty blocks, so every generated unit ends.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint32_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint32_t Below(uint32_t n) { return n ? Byte() % n : 0; }
    bool Chance(uint32_t percent) { return Byte() % 100 < percent; }
    int32_t Small() { return int32_t(Byte() % 16) - 4; }
    uint32_t Word() { return Byte() | Byte() << 8 | Byte() << 16 | Byte() << 24; }
    bool Spent() const { return m_at >= m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

const char* const kBinary[] = {"add", "sub", "mul", "div", "mod", "rem", "and", "or", "xor", "shl", "shr"};
const char* const kCompare[] = {"lt", "le", "eq", "ne", "ge", "gt"};
struct Builtin {
    const char* name;
    int argc;
};
const Builtin kBuiltins[] = {{"string_length", 1}, {"abs", 1}, {"string", 1}, {"is_string", 1}, {"array_length", 1},
                             {"array_create", 1}, {"ds_list_create", 0}, {"ds_list_add", 2}, {"ds_list_size", 1},
                             {"ds_list_destroy", 1}, {"max", 2}, {"floor", 1}, {"typeof", 1}, {"string_upper", 1},
                             {"real", 1}, {"array_push", 2}, {"string_repeat", 2}};

// One code unit being written, as assembler text.
class Unit {
public:
    Unit(Input& in, int scripts, int entryArgs) : m_in(in), m_scripts(scripts), m_args(entryArgs) {}

    std::string Finish() { return m_text; }
    // Statements, each leaving the stack as it found it (or leaving the code).
    void Block(int nesting) {
        const uint32_t count = nesting >= kMaxNesting ? 0 : m_in.Below(5);
        for (uint32_t i = 0; i < count; ++i) Statement(nesting + 1);
    }
    void Statement(int nesting);
    // A label at a statement boundary, where another entry may start.
    void Boundary() { Put("S" + std::to_string(m_boundaries++) + ":"); }
    int Boundaries() const { return m_boundaries; }
    // The values the statements read, set first so that reads find them.
    void Prologue() {
        for (int i = 0; i < 3; ++i) Put("push.d " + std::to_string(i + 1) + "\nconv.d.v\npop.v.v self.x" + std::to_string(i));
        for (int i = 0; i < 4; ++i) Put("push.d " + std::to_string(i) + "\nconv.d.v\npop.v.v local.l" + std::to_string(i));
        Put("push.i 4\nconv.i.v\ncall.i array_create, 1\npop.v.v self.arr");
    }

private:
    void Put(const std::string& line) { m_text += line + "\n"; }
    std::string Label() { return "G" + std::to_string(m_labels++); }
    // Leaves one variable.
    void Value(int nesting);
    void Values(int nesting, int count) {
        for (int i = 0; i < count; ++i) Value(nesting);
    }
    // A counted loop over local cN (one per nesting, so nested loops end).
    void Loop(int nesting);
    void Switch(int nesting);
    void Try(int nesting);
    void Pointer(int nesting);

    Input& m_in;
    int m_scripts;
    int m_args;
    int m_labels = 0;
    int m_boundaries = 0;
    std::string m_text;
};

void Unit::Value(int nesting) {
    const uint32_t pick = nesting >= kMaxNesting + 2 ? m_in.Below(5) : m_in.Below(16);
    switch (pick) {
    case 0: Put("push.d " + std::to_string(m_in.Small()) + ".5\nconv.d.v"); return;
    case 1: Put("push.i " + std::to_string(m_in.Small()) + "\nconv.i.v"); return;
    case 2: Put("push.s \"t" + std::to_string(m_in.Below(4)) + "\"\nconv.s.v"); return;
    case 3: Put("push.v self.x" + std::to_string(m_in.Below(3))); return;
    case 4: Put("pushloc.v local.l" + std::to_string(m_in.Below(4))); return;
    case 5:
        Values(nesting + 1, 2);
        Put(std::string(kBinary[m_in.Below(11)]) + ".v.v");
        return;
    case 6:  // typed operators on bare slots
        switch (m_in.Below(4)) {
        case 0: Put("push.d 2.5\npush.d " + std::to_string(m_in.Small()) + "\nadd.d.d\nconv.d.v"); return;
        case 1: Put("push.i 7\npush.i " + std::to_string(m_in.Small()) + "\nmul.i.i\nconv.i.v"); return;
        case 2: Put("push.s \"a\"\npush.s \"b\"\nadd.s.s\nconv.s.v"); return;
        default: Put("push.l 9007199254740993\npush.i " + std::to_string(m_in.Small()) + "\nsub.i.l\nconv.l.v"); return;
        }
    case 7:
        Values(nesting + 1, 2);
        Put(std::string("cmp.v.v ") + kCompare[m_in.Below(6)] + "\nconv.b.v");
        return;
    case 8: {
        const Builtin& b = kBuiltins[m_in.Below(sizeof kBuiltins / sizeof kBuiltins[0])];
        Values(nesting + 1, b.argc);
        Put(std::string("call.i ") + b.name + ", " + std::to_string(b.argc));
        return;
    }
    case 9: {
        if (!m_scripts) return Value(kMaxNesting + 2);
        const int argc = int(m_in.Below(3));
        Values(nesting + 1, argc);
        Put("call.i " + std::to_string(100000 + m_in.Below(uint32_t(m_scripts))) + ", " + std::to_string(argc));
        return;
    }
    case 10:  // an element read, by break -2 or by an indexed push
        if (m_in.Chance(50)) Put("push.v self.arr\npushi " + std::to_string(m_in.Small()) + "\nbreak -2");
        else Put("pushi " + std::to_string(m_in.Small()) + "\npush.v self.arr[]");
        return;
    case 11: {
        const int count = int(m_in.Below(4));
        Values(nesting + 1, count);
        Put("call.i @@NewVSLArray@@, " + std::to_string(count));
        return;
    }
    case 12:  // the nullish test keeps its value
        Value(nesting + 1);
        Put("break -10\npopz.i");
        return;
    case 13:
        Value(nesting + 1);
        Put("dup.v 0\npopz.v");
        return;
    case 14:
        Value(nesting + 1);
        Put(m_in.Chance(50) ? "neg.v" : "not.v");
        return;
    default:  // an argument of the running code
        Put("push.v arg.#" + std::to_string(m_in.Below(uint32_t(m_args) + 1)));
        return;
    }
}

void Unit::Loop(int nesting) {
    const std::string counter = "local.c" + std::to_string(nesting);
    const std::string top = Label(), end = Label();
    Put("push.d 0\nconv.d.v\npop.v.v " + counter);
    Put(top + ":\npushloc.v " + counter + "\npush.d " + std::to_string(1 + m_in.Below(4)) + "\nconv.d.v\ncmp.v.v lt\nbf " + end);
    Block(nesting);
    Put("pushloc.v " + counter + "\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v " + counter + "\nb " + top + "\n" + end + ":");
}

// A switch as compiled: the value stays on the stack while the cases run; a case that returns or
// exits leaves it there.
void Unit::Switch(int nesting) {
    Value(nesting);
    const int cases = 1 + int(m_in.Below(4));
    std::vector<std::string> labels;
    for (int c = 0; c < cases; ++c) {
        labels.push_back(Label());
        Put("dup.v 0\npush.i " + std::to_string(c) + "\nconv.i.v\ncmp.v.v eq\nbt " + labels.back());
    }
    const std::string end = Label();
    Put("b " + end);
    for (int c = 0; c < cases; ++c) {
        Put(labels[size_t(c)] + ":");
        Block(nesting);
        switch (m_in.Below(4)) {
        case 0: Value(nesting); Put("ret.v"); break;
        case 1: Put("exit.i"); break;
        default: Put("b " + end); break;
        }
    }
    Put(end + ":\npopz.v");
}

// try { body } catch { ... } finally { ... } in the compiled shapes: with a catch and a finally,
// with a finally only, with a catch only; the body may throw, return or exit. Both blocks start with
// the exception below the hook's two argument slots: their entries drop the slots or keep them
// (the paths then meet at another depth; what lies below can no longer be read).
void Unit::Try(int nesting) {
    const std::string tag = std::to_string(m_labels++);
    const uint32_t shape = m_in.Below(3);
    const bool dropsSlots = m_in.Chance(50);
    const std::string catchAt = shape == 1 ? "-1" : "@catch" + tag, finallyAt = shape == 2 ? "-1" : "@finally" + tag;
    Put("push.d " + finallyAt + "\nconv.d.v\npush.d " + catchAt + "\nconv.d.v\ncall.i @@try_hook@@, 2\npopz.v");
    Block(nesting);
    switch (m_in.Below(5)) {
    case 0: Value(nesting); Put("call.i @@throw@@, 1\npopz.v"); break;
    case 1: Put("push.d 1\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\npopz.v"); break;  // a run-time error
    case 2: if (m_in.Chance(30)) Put("exit.i"); break;
    default: break;
    }
    Put("call.i @@try_unhook@@, 0\npopz.v\nb fin" + tag);
    Put("catch" + tag + ":");
    Put(m_in.Chance(50) ? "pop.v.v local.e" : "popz.v");
    if (dropsSlots) Put("popz.v\npopz.v");
    Block(nesting);
    if (m_in.Chance(20)) Put("push.s \"again\"\nconv.s.v\ncall.i @@throw@@, 1\npopz.v");
    Put("call.i @@finish_catch@@, 0\npopz.v\nb fin" + tag);
    Put("finally" + tag + ":");
    Put(m_in.Chance(50) ? "pop.v.v local.e" : "popz.v");
    if (dropsSlots) Put("popz.v\npopz.v");
    Put("fin" + tag + ":");
    Block(nesting);
    Put("call.i @@finish_finally@@, 0\npopz.v");
}

// break -4: a pointer to an element (a new array when it held none), then a nested store through
// it, as compiled; now and then the pointer goes where a variable is read instead.
void Unit::Pointer(int nesting) {
    const std::string index = std::to_string(m_in.Small());
    const std::string inner = std::to_string(m_in.Small());
    switch (m_in.Below(10)) {
    case 0:  // the array grows between the pointer and its use
        Value(nesting);
        Put("push.v self.arr\npushi " + index + "\nbreak -4");
        Put("push.d 1\nconv.d.v\npushi 100\npop.v.v self.arr[]");
        Put("pushi " + inner + "\nbreak -3");
        return;
    case 1: Put("push.v self.arr\npushi " + index + "\nbreak -4\npopz.v"); return;
    case 2: Put("push.v self.arr\npushi " + index + "\nbreak -4\npush.v stacktop.x0\npopz.v"); return;
    case 3: {  // the pointer as a with target
        const std::string body = Label(), end = Label();
        Put("push.v self.arr\npushi " + index + "\nbreak -4\npushi.e -9\npushenv " + end + "\n" + body + ":\n" + end +
            ":\npopenv " + body);
        return;
    }
    case 4: Put("push.v self.arr\npushi " + index + "\nbreak -4\npushi " + inner + "\nbreak -2\npopz.v"); return;
    case 5:
        Values(nesting, 1);
        Put("push.v self.arr\npushi " + index + "\nbreak -4\npush.i fn:string_length\nconv.i.v\ncall.v 1\npopz.v");  // as self
        return;
    default:
        Value(nesting);
        Put("push.v self.arr\npushi " + index + "\nbreak -4\npushi " + inner + "\nbreak -3");
        return;
    }
}

void Unit::Statement(int nesting) {
    if (nesting <= 1 && m_in.Chance(15)) Boundary();
    switch (m_in.Below(20)) {
    case 0: Value(nesting); Put("popz.v"); return;
    case 1: Value(nesting); Put("pop.v.v self.x" + std::to_string(m_in.Below(3))); return;
    case 2: Value(nesting); Put("pop.v.v local.l" + std::to_string(m_in.Below(4))); return;
    case 3: Value(nesting); Put("call.i show_debug_message, 1\npopz.v"); return;
    case 4: {
        const std::string other = Label(), end = Label();
        Value(nesting);
        Put("conv.v.b\nbf " + other);
        Block(nesting);
        Put("b " + end + "\n" + other + ":");
        Block(nesting);
        Put(end + ":");
        return;
    }
    case 5: Loop(nesting); return;
    case 6: Switch(nesting); return;
    case 7: {
        const std::string body = Label(), end = Label();
        Put(std::string(m_in.Chance(50) ? "pushi.e -1" : "pushi.e -3") + "\npushenv " + end + "\n" + body + ":");
        Block(nesting);
        if (m_in.Chance(20)) Put("exit.i");
        Put(end + ":\npopenv " + body);
        return;
    }
    case 8: Try(nesting); return;
    case 9: Value(nesting); Put("call.i @@throw@@, 1\npopz.v"); return;
    case 10:
        if (m_in.Chance(50)) {
            Value(nesting);
            Put("ret.v");
        } else {
            if (m_in.Chance(50)) Put("push.s \"left\"");  // a value left under the exit
            Put("exit.i");
        }
        return;
    case 11: Value(nesting); Put("pushi " + std::to_string(m_in.Small()) + "\npop.v.v self.arr[]"); return;
    case 12: Pointer(nesting); return;
    case 13:  // a 4-byte value under a block, as a repeat counter lies
        Put("push.i " + std::to_string(m_in.Small()));
        Block(nesting);
        Put("popz.i");
        return;
    case 14: {
        const std::string done = Label();
        Put("break -6\nbt " + done + "\nbreak -7\n" + done + ":");
        return;
    }
    case 15: Put("pushi " + std::to_string(m_in.Small()) + "\nbreak -5\nbreak -8\nbreak -9"); return;
    case 16:
        if (m_in.Chance(10)) {
            char word[32];
            std::snprintf(word, sizeof word, ".word 0x%08x", m_in.Word());
            Put(word);
        }
        return;
    case 17: Put("pushi " + std::to_string(m_in.Small()) + "\nbreak -1\npopz.i"); return;
    default: Value(nesting); Put("popz.v"); return;
    }
}

// The game: an object whose create event runs the first unit and whose step event ends the game,
// scripts beside it, and maybe an entry sharing a script's block from a statement boundary (or,
// bent after the build, starting inside it).
struct Generated {
    kit::Package game;
    int shared = -1;        // the entry sharing a block
    int owner = -1;         // whose block it shares
    uint32_t skew = 0;      // bytes its block starts later than the owner's (0: shared whole)
    std::vector<std::string> sources;
};

Generated Generate(Input& in) {
    Generated g;
    const int scripts = int(in.Below(4));
    const bool sharing = scripts && in.Chance(30);
    std::vector<std::string> units;
    std::vector<int> boundaries;
    for (int u = 0; u <= scripts; ++u) {
        Unit unit(in, scripts + (sharing ? 1 : 0), u == 0 ? 0 : 2);
        if (u == 0) unit.Prologue();
        unit.Block(0);
        unit.Block(0);
        if (in.Chance(50)) {
            unit.Boundary();
            unit.Statement(1);
        }
        units.push_back(fuzz::WithOffsets(unit.Finish() + (u == 0 ? "exit.i" : "push.d 0\nconv.d.v\nret.v")));
        boundaries.push_back(unit.Boundaries());
    }
    g.game = kit::SingleRoomGame(units[0], fuzz::EndGame(0) + "exit.i");
    g.game.code[0].locals = 16;
    g.sources.push_back(units[0]);
    for (int s = 1; s <= scripts; ++s) {
        const int index = g.game.AddCode("vsl_Script_s" + std::to_string(s), units[size_t(s)], 16, 2);
        g.game.scripts.push_back({"s" + std::to_string(s), index});
        g.sources.push_back(units[size_t(s)]);
    }
    if (sharing) {
        const int s = 1 + int(in.Below(uint32_t(scripts)));
        const int owner = 2 + s - 1;  // code entries: create, step, then the scripts
        const int count = boundaries[size_t(s)];
        const std::string label = count ? "S" + std::to_string(in.Below(uint32_t(count))) : "";
        g.owner = owner;
        g.shared = g.game.AddSharedCode("vsl_Script_shared", owner, label, 16, 2);
        g.game.scripts.push_back({"shared", g.shared});
        if (in.Chance(30)) g.skew = 4 * (1 + in.Below(8));
    }
    return g;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietConsole();
    s_bundle = fuzz::FreshDir("bundle");
    s_save = fuzz::FreshDir("save");
    s_print = getenv("VANTLE_FUZZ_PRINT") != nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return -1;
    Input in(data, size);
    Generated g = Generate(in);
    std::vector<uint8_t> bytes;
    try {
        bytes = g.game.Build();
    } catch (const std::exception& e) {  // a raw word the assembler does not take, say
        if (s_print) std::fprintf(stderr, "not built: %s\n", e.what());
        return 0;
    }
    if (s_print)
        for (size_t u = 0; u < g.sources.size(); ++u) std::fprintf(stderr, "---- unit %zu\n%s\n", u, g.sources[u].c_str());
    if (g.shared >= 0 && g.skew) {
        // The shared entry's block begins inside its owner's instead of at its start.
        const uint32_t head = g.game.layout.codeEntry[size_t(g.shared)];
        uint32_t length, offset;
        std::memcpy(&length, bytes.data() + head + 4, 4);
        std::memcpy(&offset, bytes.data() + head + 12, 4);
        if (g.skew < length) {
            length -= g.skew;
            offset += g.skew;
            std::memcpy(bytes.data() + head + 4, &length, 4);
            std::memcpy(bytes.data() + head + 12, &offset, 4);
            const uint32_t zero = 0;
            std::memcpy(bytes.data() + head + 16, &zero, 4);
        }
    }
    kit::ResetErrorState();
    VM_SetStepBudget(kSteps);
    bool started = false;
    fuzz::Guarded([&] {
        started = fuzz::StartGame(bytes, s_bundle, s_save);
        if (started) fuzz::RunFrames(kFrames);
    });
    VM_SetStepBudget(kSteps);
    fuzz::Guarded([] { fuzz::FinishGame(); });
    VM_SetStepBudget(-1);
    kit::ResetContainers();
    kit::ResetPendingGame();
    return 0;
}
