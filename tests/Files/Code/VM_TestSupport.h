// Runs assembled VSL code entries through the interpreter for the VM tests: a package built with the
// kit, loaded, its entries made into code records and executed with VM_Execute.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/Code_Function.h"
#include "Files/Script/Script_Main.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/ScriptSemantics.h"
#include "kit/Assembler.h"
#include "kit/PackageWriter.h"
#include "kit/RuntimeState.h"

namespace vmtest {

// The message of a script exception (the bare message when the value is an exception struct,
// else its text).
inline std::string MessageOf(const PZVSLException& e) {
    ExceptionFields fields{};
    if (Exception_ReadStruct(&e.value, &fields)) {
        std::string text = fields.message ? fields.message : "";
        MM_Free(fields.stackLines);
        return text;
    }
    // Without script objects the value is the full text: the message follows the header's blank
    // lines and precedes the closing "at <code>" line.
    const char* t = RValue_GetText(&e.value);
    std::string text = t ? t : "";
    size_t start = text.find("\n\n\n");
    if (start != std::string::npos) text = text.substr(start + 3);
    size_t end = text.rfind("\nat ");
    size_t end2 = text.rfind("\n at ");
    if (end2 != std::string::npos && (end == std::string::npos || end2 < end)) end = end2;
    if (end != std::string::npos) text = text.substr(0, end);
    return text;
}

// The full error text of a script exception ("longMessage" and the stack lines, or its text).
inline std::string FullTextOf(const PZVSLException& e) {
    ExceptionFields fields{};
    if (Exception_ReadStruct(&e.value, &fields)) {
        std::string text = fields.longMessage ? fields.longMessage : "";
        for (int32_t i = 0; i < fields.stackCount; ++i) text += std::string("\n") + fields.stackLines[i];
        MM_Free(fields.stackLines);
        return text;
    }
    const char* t = RValue_GetText(&e.value);
    return t ? t : "";
}

// One package of code entries; Load() builds and loads it and makes the code records.
class Program {
public:
    kit::Package package;

    ~Program() { Unload(); }

    int Add(const std::string& name, const std::string& source, uint16_t args = 0, uint16_t locals = 0) {
        return package.AddCode(name, source, locals, args);
    }

    void Load() {
        image_ = package.Build();
        ASSERT_TRUE(Code_LoadPackage(image_.data(), uint32_t(image_.size()), s_verify)) << Code_LastLoadError();
        for (size_t i = 0; i < package.code.size(); ++i) codes_.push_back(CCode_Create(int32_t(i)));
        s_current = this;
        VM_SetScriptLookup([](int32_t index) -> CCode* {
            return s_current && index >= 0 && size_t(index) < s_current->codes_.size() ? s_current->codes_[index] : nullptr;
        });
    }

    CCode* Code(int index) { return codes_.at(size_t(index)); }

    // Off only while a test runs malformed code on purpose, to reach the interpreter's own checks.
    static inline bool s_verify = true;

    // Runs an entry; the value it leaves (undefined when none).
    RValue Run(int index, int32_t argc = 0, RValue* args = nullptr) {
        RValue result = {{0}, 0, KIND_UNDEFINED};
        VM_Execute(Code(index), nullptr, nullptr, &result, nullptr, argc, args);
        return result;
    }

    // Runs an entry that must raise; the exception's message.
    std::string RunError(int index, std::string* fullText = nullptr) {
        try {
            RValue r = Run(index);
            RValue_Free(&r);
        } catch (const PZVSLException& e) {
            if (fullText) *fullText = FullTextOf(e);
            return MessageOf(e);
        }
        return "<no error>";
    }

private:
    void Unload() {
        for (CCode* c : codes_) CCode_Destroy(c);
        codes_.clear();
        if (s_current == this) {
            s_current = nullptr;
            VM_SetScriptLookup(nullptr);
        }
        Code_UnloadPackage();
    }

    std::vector<uint8_t> image_;
    std::vector<CCode*> codes_;
    static inline Program* s_current = nullptr;
};

// For the length of a test that runs malformed code on purpose (the interpreter's own run-time
// checks): programs load without the verifier, which would refuse them.
struct UncheckedCode {
    UncheckedCode() { Program::s_verify = false; }
    ~UncheckedCode() { Program::s_verify = true; }
    UncheckedCode(const UncheckedCode&) = delete;
    UncheckedCode& operator=(const UncheckedCode&) = delete;
};

// Runs one entry made of the source and returns its value, or the error message in *error.
inline RValue RunSource(const std::string& source, std::string* error = nullptr) {
    Program p;
    p.Add("test", source);
    p.Load();
    RValue r = {{0}, 0, KIND_UNDEFINED};
    try {
        r = p.Run(0);
        if (error) *error = "";
    } catch (const PZVSLException& e) {
        if (error) *error = MessageOf(e);
        else ADD_FAILURE() << "unexpected error: " << MessageOf(e);
    }
    return r;
}

inline std::string Text(const RValue& v) {
    const char* t = RValue_GetText(&v);
    return t ? t : "";
}

// What a call of a script with one argument ends with, as text: the value, or "error:" and the message.
inline std::string Outcome(const char* name, double n) {
    CScript* script = Script_Get(Script_Find(name));
    if (!script) return "<no script>";
    RValue arg = {{0}, 0, KIND_UNDEFINED};
    RValue_SetReal(&arg, n);
    RValue result = {{0}, 0, KIND_UNDEFINED};
    std::string text;
    try {
        VM_Execute(script->code, nullptr, nullptr, &result, nullptr, 1, &arg);
        text = result.Kind() == KIND_STRING ? "text:" + Text(result) : std::to_string(RValue_ToReal(&result));
    } catch (const PZVSLException& e) {
        text = "error:" + MessageOf(e);
    }
    RValue_Free(&result);
    return text;
}


// ---- Tables of small programs ----
// Source fragments that each leave one variable on the stack, so that calls nest: a real, an int32,
// a string (escaped for the assembler), a local's value.
inline std::string Num(double d) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", d);
    return std::string("push.d ") + buffer + "\nconv.d.v\n";
}
inline std::string Int(int32_t i) { return "push.i " + std::to_string(i) + "\nconv.i.v\n"; }
inline std::string Str(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\n') quoted += "\\n";
        else if (c == '"' || c == '\\') quoted += std::string("\\") + c;
        else quoted += c;
    }
    return "push.s " + quoted + "\"\nconv.s.v\n";
}
inline std::string Loc(const std::string& name) { return "pushloc.v local." + name + "\n"; }
// A built-in call; the arguments are given first to last and pushed last first.
inline std::string Invoke(const std::string& name, std::initializer_list<std::string> args = {}) {
    std::string source;
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) source += *it;
    return source + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}
inline std::string Store(const std::string& local, const std::string& value) { return value + "pop.v.v local." + local + "\n"; }
inline std::string Drop(const std::string& value) { return value + "popz.v\n"; }
inline std::string Return(const std::string& value) { return value + "ret.v\n"; }

// What a row's code must end with: a number (NaN matches NaN), a string's text, undefined, or a
// run-time error with exactly this message.
struct Expect {
    enum Is { kReal, kText, kUndefined, kError } is;
    double real = 0;
    std::string text;
};
inline Expect Real(double d) { return {Expect::kReal, d, ""}; }
inline Expect Text(const std::string& t) { return {Expect::kText, 0, t}; }
inline Expect Undefined() { return {Expect::kUndefined, 0, ""}; }
inline Expect Error(const std::string& message) { return {Expect::kError, 0, message}; }

struct Row {
    std::string what;
    std::string source;  // one code entry, run with 16 locals
    Expect expect;
};

// Runs code and checks what it ends with against the expectation (an error's exact message, or the
// value's kind and content).
inline void ExpectOutcome(const Expect& expect, const std::function<RValue()>& run) {
    RValue r = {{0}, 0, KIND_UNDEFINED};
    std::string error = "<no error>";
    try {
        r = run();
    } catch (const PZVSLException& e) {
        error = MessageOf(e);
    }
    if (expect.is == Expect::kError) {
        EXPECT_EQ(error, expect.text);
        RValue_Free(&r);
        return;
    }
    EXPECT_EQ(error, "<no error>");
    uint32_t kind = r.Kind();
    bool number = kind == KIND_REAL || kind == KIND_INT32 || kind == KIND_INT64 || kind == KIND_BOOL;
    switch (expect.is) {
        case Expect::kReal:
            EXPECT_TRUE(number) << "kind " << RValue_KindName(&r);
            if (number && std::isnan(expect.real)) {
                EXPECT_TRUE(std::isnan(RValue_ToReal(&r)));
            } else if (number) {
                EXPECT_EQ(RValue_ToReal(&r), expect.real);
            }
            break;
        case Expect::kText:
            EXPECT_EQ(kind, (uint32_t)KIND_STRING) << "kind " << RValue_KindName(&r);
            EXPECT_EQ(Text(r), expect.text);
            break;
        default:
            EXPECT_EQ(kind, (uint32_t)KIND_UNDEFINED) << "kind " << RValue_KindName(&r);
    }
    RValue_Free(&r);
}

// Runs each row as a package of its own through VM_Execute and checks what it ends with; `after`
// runs after every row (to empty the tables a row filled).
inline void RunRows(const std::vector<Row>& rows, const std::function<void()>& after = {}) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        {
            Program program;
            program.Add("row", row.source, 0, 16);
            program.Load();
            ExpectOutcome(row.expect, [&] { return program.Run(0); });
        }
        if (after) after();
    }
}

// ---- Packages of scripts ----
// "call.i ID, ARGC" for a built-in found by name (names such as "@@throw@@" are not assembler words).
inline std::string Call(const char* name, int argc) {
    int32_t id = Function_Find(name);
    EXPECT_GE(id, 0) << name;
    return "call.i " + std::to_string(id) + ", " + std::to_string(argc) + "\n";
}

// "@LABEL" operands become the label's byte offset.
using kit::WithOffsets;

// ---- The interpreter's loops ----
// The threaded loop, the plain one (every instruction through its handler) and the debugger-aware one.
enum class Mode { kThreaded, kPlain, kDebugger };
inline const char* Name(Mode m) { return m == Mode::kThreaded ? "threaded" : m == Mode::kPlain ? "plain" : "debugger"; }

// Runs `run` under the threaded, the plain and the debugger-aware loop, and with `decodedAgain` the
// threaded loop once more (that run meets the code decoded); each run's failures name its loop.
// Afterwards the loop selected before is selected again.
inline void InEveryLoop(const std::function<void(Mode)>& run, bool decodedAgain = false) {
    const bool plain = g_VMPlainLoop;
    std::vector<Mode> loops = {Mode::kThreaded, Mode::kPlain, Mode::kDebugger};
    if (decodedAgain) loops.push_back(Mode::kThreaded);
    for (Mode m : loops) {
        SCOPED_TRACE(Name(m));
        g_VMPlainLoop = m == Mode::kPlain;
        g_VMDebuggerAttached = m == Mode::kDebugger;
        run(m);
        g_VMPlainLoop = plain;
        g_VMDebuggerAttached = false;
    }
}

// Runs a code entry that must return `value` without raising; false when it raised.
inline bool ExpectReturns(Program& p, int index, double value) {
    try {
        RValue r = p.Run(index);
        EXPECT_EQ(RValue_ToReal(&r), value);
        RValue_Free(&r);
        return true;
    } catch (const PZVSLException& e) {
        ADD_FAILURE() << "raised: " << MessageOf(e);
        return false;
    }
}

// The byte offsets of the direct calls of a built-in in loaded words.
inline std::vector<int32_t> CallsOf(const uint8_t* words, int32_t length, const char* name) {
    std::vector<int32_t> at;
    const int32_t id = Function_Find(name);
    for (int32_t i = 0; i + 4 <= length;) {
        uint32_t word;
        std::memcpy(&word, words + i, 4);
        int32_t operand = -1;
        if (i + 8 <= length) std::memcpy(&operand, words + i + 4, 4);
        if (VM_Opcode(word) == eVM_CALL && (word & VM_EXTRA_OPERAND) && operand == id) at.push_back(i);
        i += int32_t(VM_InstrLength(word));
    }
    return at;
}

// ---- Try statements, as compiled code lays them out ----
// A test of try statements: the compiler's try built-ins are registered, and the loaded code and the
// error state go after each case.
class TryBuiltins : public ::testing::Test {
protected:
    void SetUp() override {
        if (Function_Find("@@try_hook@@") < 0) JS_RegisterBuiltins();
    }
    void TearDown() override {
        Code_UnloadPackage();
        kit::ResetErrorState();
    }
};

// The compiler's internal built-ins called by id; "@label" operands are left for WithOffsets.
// throw <value>: a fragment that leaves the value, or a real.
inline std::string Throw(const std::string& value) { return value + Call("@@throw@@", 1) + "popz.v\n"; }
inline std::string Throw(double v) { return Throw(Num(v)); }
// The hook of a try block: the catch's and the finally block's labels ("@name"), "-1" for none.
inline std::string Hook(const std::string& catchAt, const std::string& finallyAt) {
    return "push.d " + finallyAt + "\nconv.d.v\npush.d " + catchAt + "\nconv.d.v\n" + Call("@@try_hook@@", 2) + "popz.v\n";
}
inline std::string Unhook() { return Call("@@try_unhook@@", 0) + "popz.v\n"; }
inline std::string FinishFinally() { return Call("@@finish_finally@@", 0) + "popz.v\n"; }
inline std::string FinishCatch() { return Call("@@finish_catch@@", 0) + "popz.v\n"; }
inline std::string Set(const std::string& local, double v) { return Store(local, Num(v)); }
// local += value
inline std::string AddTo(const std::string& local, const std::string& value) {
    return Store(local, Loc(local) + value + "add.v.v\n");
}
// for (n = 0; n < limit; n++) { body }, with the labels "loop" and "done" (a break is "b done").
inline std::string Loop(int limit, const std::string& body) {
    return Set("n", 0) + "loop:\n" + Loc("n") + Num(limit) + "cmp.v.v lt\nbf done\n" + body + AddTo("n", Num(1)) +
           "b loop\ndone:\n";
}
// try { body } finally { fin }: the finally entry keeps the exception in the local "f<tag>", then
// runs the code the path without an exception shares.
inline std::string TryFinally(const std::string& tag, const std::string& body, const std::string& fin) {
    return Hook("-1", "@f" + tag) + body + Unhook() + "b fb" + tag + "\nf" + tag + ":\npop.v.v local.f" + tag + "\nfb" + tag +
           ":\n" + fin + FinishFinally();
}
// try { body } catch (e<tag>) { handler }: the handler's own end follows it.
inline std::string TryCatch(const std::string& tag, const std::string& body, const std::string& handler) {
    return Hook("@c" + tag, "-1") + body + Unhook() + "b j" + tag + "\nc" + tag + ":\npop.v.v local.e" + tag + "\n" + handler +
           FinishCatch() + "j" + tag + ":\n";
}
// try { body } catch (e<tag>) { handler } finally { fin }.
inline std::string TryCatchFinally(const std::string& tag, const std::string& body, const std::string& handler,
                                   const std::string& fin) {
    return Hook("@c" + tag, "@f" + tag) + body + Unhook() + "b fb" + tag + "\nc" + tag + ":\npop.v.v local.e" + tag + "\n" +
           handler + FinishCatch() + "b fb" + tag + "\nf" + tag + ":\npop.v.v local.f" + tag + "\nfb" + tag + ":\n" + fin +
           FinishFinally();
}
// z = 0; try { inner } catch (x) { return z * 10 + x }; return -1: 51 when the inner statement
// rethrew 1 after setting z to 5.
inline std::string CaughtAs(const std::string& inner) {
    return Set("z", 0) + Hook("@oc", "-1") + inner + Unhook() + Num(-1) + "ret.v\noc:\npop.v.v local.x\n" + Loc("z") + Num(10) +
           "mul.v.v\n" + Loc("x") + "add.v.v\nret.v\n";
}

// A package whose code entries are all scripts (SCPT, in order), loaded and prepared as a game's are.
class ScriptPackage {
public:
    kit::Package package;

    ~ScriptPackage() {
        if (loaded_) {
            // As at a game's end: what the scripts left unreachable is disposed and freed while the
            // scripts are there (two collections: one that ran a dispose frees on the next). Left for
            // later, a struct would outlive the member names and scripts its methods point at.
            try {
                if (g_GC.enabled) {
                    GC_Collect(GC_GENERATION_COUNT - 1);
                    GC_Collect(GC_GENERATION_COUNT - 1);
                }
            } catch (const PZVSLException&) {
                ADD_FAILURE() << "a dispose raised while the package was unloaded";
            }
            Script_Free();
            Code_UnloadPackage();
        }
    }

    // A script named after its code entry; constructor code carries bit 31 in the SCPT entry. flags
    // are the code entry's (CODE_FLAG_NO_LOCALS for code a compiler found needs no locals object).
    int Add(const std::string& name, const std::string& source, uint16_t args = 0, uint16_t locals = 0,
            bool constructor = false, uint16_t flags = 0) {
        int index = package.AddCode(name, source, locals, args);
        package.code[size_t(index)].flags = flags;
        package.scripts.push_back({name, index | (constructor ? int32_t(0x80000000u) : 0)});
        return index;
    }

    // A code entry run once at preparation, listed in GLOB.
    void AddGlobalInit(const std::string& name, const std::string& source) {
        package.globalInit.push_back(package.AddCode(name, source));
    }

    void Load() {
        try {
            image_ = package.Build();
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        uint8_t* base = image_.data();
        uint32_t size = uint32_t(image_.size());
        ASSERT_TRUE(Code_LoadPackage(base, size, Program::s_verify)) << Code_LastLoadError();
        loaded_ = true;
        Script_Init();
        const auto& l = package.layout;
        ASSERT_TRUE(Script_Load(base + l.chunk[kit::Package::kSCPT], l.chunkSize[kit::Package::kSCPT], base, size));
        if (!package.globalInit.empty()) {
            ASSERT_TRUE(GLOB_Load(base + l.chunk[kit::Package::kGLOB], l.chunkSize[kit::Package::kGLOB], base, size));
        }
        ASSERT_TRUE(Script_Prepare());
    }

    // Runs a script found by name and lets a script error through to the caller.
    RValue RunRaw(const char* name, CInstance* self = nullptr) {
        RValue result = {{0}, 0, KIND_UNDEFINED};
        CScript* s = Script_Get(Script_Find(name));
        EXPECT_NE(s, nullptr) << name;
        if (s) VM_Execute(s->code, self, self, &result, nullptr, 0, nullptr);
        return result;
    }

    // Runs a script found by name; the value it leaves.
    RValue Run(const char* name, CInstance* self = nullptr) {
        RValue result = {{0}, 0, KIND_UNDEFINED};
        CScript* s = Script_Get(Script_Find(name));
        EXPECT_NE(s, nullptr) << name;
        try {
            if (s) VM_Execute(s->code, self, self, &result, nullptr, 0, nullptr);
        } catch (const PZVSLException& e) {
            ADD_FAILURE() << name << " raised: " << FullTextOf(e);
        }
        return result;
    }

private:
    std::vector<uint8_t> image_;
    bool loaded_ = false;
};

// The value a run leaves, as text: reals to the last bit (the sign of a zero, NaN), strings whole.
inline std::string Describe(const RValue& r) {
    char buffer[64];
    switch (r.Kind()) {
    case KIND_REAL:
        if (std::isnan(r.val)) return "real:nan";
        if (r.val == 0) return std::signbit(r.val) ? "real:-0" : "real:0";
        std::snprintf(buffer, sizeof buffer, "real:%.17g", r.val);
        return buffer;
    case KIND_STRING: return "string:" + Text(r);
    case KIND_UNDEFINED: return "undefined";
    default: std::snprintf(buffer, sizeof buffer, "kind %u", r.Kind()); return buffer;
    }
}

// What "main" of the package gives under the loop selected now: its value as Describe gives it, or
// "error:" and the error's full text.
inline std::string MainOutcome(ScriptPackage& p) {
    try {
        RValue r = p.RunRaw("main");
        std::string text = Describe(r);
        RValue_Free(&r);
        return text;
    } catch (const PZVSLException& e) {
        return "error:" + FullTextOf(e);
    }
}

}  // namespace vmtest
