// Random programs laid out as the compiler lays out structured code: try statements of every shape
// (the finally code shared by the unwinder's entry and the path without an exception, as in
// TryShapes.h), if/else, counted loops with break and continue, switch (the selector kept on the
// stack as the compiler keeps it, or in a local where a case holds a try statement), return and
// exit anywhere no finally block has to run first, script calls, and throws of every kind (numbers,
// strings, an instruction that always fails). Each program writes a trace into global.t
// (t = (t * 31 + digit) mod 1000003 at each step); Expected() works the trace out from the
// statements' meaning, never from the interpreter. Script 0 ("main") calls script 1 inside a
// catch-all and returns the trace; scripts 1 ... n are the generated functions, each calling only
// later ones.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kit::programgen {

enum class Shape { kCatch, kFinally, kBoth };
inline bool HasCatch(Shape s) { return s != Shape::kFinally; }
inline bool HasFinally(Shape s) { return s != Shape::kCatch; }

struct Stmt;
using Block = std::vector<Stmt>;

struct SwitchCase {
    int match = -1;  // -1: the default
    Block body;
    bool breaks = true;  // ends with break (else it falls into the next case in the layout)
};

struct Stmt {
    enum Kind { kMark, kThrow, kThrowText, kFail, kTry, kIf, kLoop, kSwitch, kBreak, kContinue, kReturn, kExit, kCall } kind;
    int value = 0;    // mark: digit; throw, return: value; call: script; if, switch: modulus; loop: count
    int residue = 0;  // if: taken when t mod value == residue
    Shape shape = Shape::kCatch;
    Block a, b, c;  // try: body, catch, finally; if: then, else; loop: body
    std::vector<SwitchCase> cases;
};

constexpr double kModulus = 1000003;

// splitmix64: the same numbers from a seed on every platform and library.
struct Random {
    uint64_t state;
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int Below(int n) { return int(Next() % uint64_t(n)); }
    bool Chance(int percent) { return Below(100) < percent; }
};

struct Program {
    std::vector<Block> functions;  // script k + 1
};

// ---- Generation ----

struct Generator {
    Random random;
    int functions = 0;
    int statements = 0;
    int limit = 40;

    struct Where {
        int depth = 0;
        int breakTarget = 0;  // 0 none, 1 a loop, 2 a switch (the innermost, no try statement between)
        bool canContinue = false;
        bool finallyAround = false;  // inside some part of a try statement with a finally block
        int function = 0;
    };

    Block MakeBlock(const Where& w, int most) {
        Block block;
        const int count = 1 + random.Below(most);
        for (int i = 0; i < count && statements < limit; ++i) {
            block.push_back(MakeStmt(w));
            // Nothing after a statement that never ends normally would run: a compiler still lays it
            // out, as dead code the check never reaches; keep some.
            const Stmt::Kind k = block.back().kind;
            const bool dead = k == Stmt::kReturn || k == Stmt::kExit || k == Stmt::kThrow || k == Stmt::kThrowText ||
                              k == Stmt::kFail || k == Stmt::kBreak || k == Stmt::kContinue;
            if (dead && !random.Chance(30)) break;
        }
        return block;
    }

    Stmt Mark() { return Stmt{Stmt::kMark, 1 + random.Below(7)}; }

    Stmt MakeStmt(const Where& w) {
        ++statements;
        const bool deep = w.depth >= 4 || statements >= limit;
        for (;;) {
            const int pick = random.Below(100);
            if (pick < 22 || deep) {
                // Leaves first when deep: marks mostly, with the ends of control.
                const int leaf = random.Below(deep ? 10 : 4);
                if (leaf <= 3 || leaf == 9) return Mark();
                if (leaf == 4) return Stmt{Stmt::kThrow, 1 + random.Below(3)};
                if (leaf == 5) return Stmt{Stmt::kThrowText};
                if (leaf == 6) return Stmt{Stmt::kFail};
                if (leaf == 7 && !w.finallyAround) return Stmt{random.Chance(70) ? Stmt::kReturn : Stmt::kExit, random.Below(4)};
                if (leaf == 8 && w.breakTarget != 0) return Stmt{Stmt::kBreak};
                continue;
            }
            if (pick < 27) return Stmt{Stmt::kThrow, 1 + random.Below(3)};
            if (pick < 30) return Stmt{random.Chance(50) ? Stmt::kThrowText : Stmt::kFail};
            if (pick < 36) {
                if (w.finallyAround) continue;
                return Stmt{random.Chance(70) ? Stmt::kReturn : Stmt::kExit, random.Below(4)};
            }
            if (pick < 40) {
                if (w.breakTarget == 0) continue;
                Stmt s{Stmt::kIf, 2 + random.Below(2), 0};
                s.residue = random.Below(s.value);
                s.a.push_back(Stmt{Stmt::kBreak});
                return s;
            }
            if (pick < 43) {
                if (!w.canContinue) continue;
                Stmt s{Stmt::kIf, 2, random.Below(2)};
                s.a.push_back(Stmt{Stmt::kContinue});
                return s;
            }
            if (pick < 48) {
                if (w.function + 1 >= functions) continue;
                return Stmt{Stmt::kCall, w.function + 1 + random.Below(functions - w.function - 1)};
            }
            if (pick < 72) {
                Stmt s{Stmt::kTry};
                s.shape = Shape(random.Below(3));
                Where inner = w;
                ++inner.depth;
                inner.breakTarget = 0;
                inner.canContinue = false;
                inner.finallyAround = w.finallyAround || HasFinally(s.shape);
                s.a = MakeBlock(inner, 3);
                if (HasCatch(s.shape)) s.b = random.Chance(30) ? Block{} : MakeBlock(inner, 2);
                if (HasFinally(s.shape)) s.c = MakeBlock(inner, 2);
                return s;
            }
            if (pick < 84) {
                Stmt s{Stmt::kIf, 2 + random.Below(2)};
                s.residue = random.Below(s.value);
                Where inner = w;
                ++inner.depth;
                s.a = MakeBlock(inner, 3);
                if (random.Chance(60)) s.b = MakeBlock(inner, 2);
                return s;
            }
            if (pick < 92) {
                Stmt s{Stmt::kLoop, 1 + random.Below(3)};
                Where inner = w;
                ++inner.depth;
                inner.breakTarget = 1;
                inner.canContinue = true;
                s.a = MakeBlock(inner, 3);
                return s;
            }
            Stmt s{Stmt::kSwitch, 2 + random.Below(2)};
            Where inner = w;
            ++inner.depth;
            inner.breakTarget = 2;
            inner.canContinue = false;
            std::vector<int> matches;
            for (int m = 0; m < s.value; ++m)
                if (random.Chance(70)) matches.push_back(m);
            if (random.Chance(50)) matches.insert(matches.begin() + random.Below(int(matches.size()) + 1), -1);
            for (int m : matches) s.cases.push_back(SwitchCase{m, MakeBlock(inner, 2), random.Chance(75)});
            return s;
        }
    }

    Program Make() {
        Program p;
        functions = 1 + random.Below(3);
        for (int f = 0; f < functions; ++f) {
            statements = 0;
            Where w;
            w.function = f;
            p.functions.push_back(MakeBlock(w, 6));
        }
        return p;
    }
};

inline Program Generate(uint64_t seed) {
    Generator g{Random{seed}};
    return g.Make();
}

// ---- Meaning ----

struct Outcome {
    enum Kind { kNormal, kBreak, kContinue, kReturn, kExit, kThrow } kind = kNormal;
    int value = 0;  // return: the value; throw: 1-3 for a number, 0 for anything else
};

struct Model {
    const Program& program;
    double t = 0;
    int64_t steps = 0;

    void Step(int digit) { t = double(int64_t(t * 31 + digit) % int64_t(kModulus)); }
    // What a catch records of an exception: the number 1-3 it is, else 8.
    void StepException(int value) { Step(value >= 1 && value <= 3 ? value : 8); }

    Outcome Run(const Block& block) {
        for (const Stmt& s : block) {
            Outcome o = Run(s);
            if (o.kind != Outcome::kNormal) return o;
        }
        return {};
    }

    Outcome Call(int function) {
        Outcome o = Run(program.functions[size_t(function)]);
        if (o.kind == Outcome::kThrow) return o;
        // The caller records what came back: the value returned (0 at the code's end), 9 for exit's undefined.
        if (o.kind == Outcome::kExit) Step(9);
        else Step(o.kind == Outcome::kReturn ? o.value : 0);
        return {};
    }

    Outcome Run(const Stmt& s) {
        ++steps;
        switch (s.kind) {
        case Stmt::kMark: Step(s.value); return {};
        case Stmt::kThrow: return {Outcome::kThrow, s.value};
        case Stmt::kThrowText: case Stmt::kFail: return {Outcome::kThrow, 0};
        case Stmt::kBreak: return {Outcome::kBreak};
        case Stmt::kContinue: return {Outcome::kContinue};
        case Stmt::kReturn: return {Outcome::kReturn, s.value};
        case Stmt::kExit: return {Outcome::kExit};
        case Stmt::kCall: return Call(s.value);
        case Stmt::kIf: return int64_t(t) % s.value == s.residue ? Run(s.a) : Run(s.b);
        case Stmt::kLoop:
            for (int i = 0; i < s.value; ++i) {
                Outcome o = Run(s.a);
                if (o.kind == Outcome::kBreak) break;
                if (o.kind == Outcome::kContinue || o.kind == Outcome::kNormal) continue;
                return o;
            }
            return {};
        case Stmt::kSwitch: {
            const int selector = int(int64_t(t) % s.value);
            size_t start = s.cases.size();
            for (size_t k = 0; k < s.cases.size() && start == s.cases.size(); ++k)
                if (s.cases[k].match == selector) start = k;
            for (size_t k = 0; k < s.cases.size() && start == s.cases.size(); ++k)
                if (s.cases[k].match == -1) start = k;
            for (size_t k = start; k < s.cases.size(); ++k) {
                Outcome o = Run(s.cases[k].body);
                if (o.kind == Outcome::kBreak) return {};
                if (o.kind != Outcome::kNormal) return o;
                if (s.cases[k].breaks) return {};
            }
            return {};
        }
        case Stmt::kTry: {
            Outcome o = Run(s.a);
            if (o.kind == Outcome::kThrow && HasCatch(s.shape)) {
                StepException(o.value);
                o = Run(s.b);
            }
            if (HasFinally(s.shape)) {
                Outcome f = Run(s.c);
                if (f.kind != Outcome::kNormal) o = f;
            }
            return o;
        }
        }
        return {};
    }
};

// The trace main returns.
inline double Expected(const Program& p) {
    Model m{p};
    Outcome o = m.Run(p.functions[0]);  // main drops what script 1 returns
    if (o.kind == Outcome::kThrow) m.StepException(o.value);
    return m.t;
}

// ---- Layout ----

struct Writer {
    std::string (*call)(const char* name, int argc);
    char offset;  // the operand prefix the caller's label pass replaces by a label's byte offset
    int firstScript = 1;  // the script index of the program's first function
    int labels = 0;
    int tries = 0, loops = 0;
    std::set<std::string> locals;

    std::string Label(const char* what) { return std::string(what) + std::to_string(labels++); }
    static std::string Num(double v) { return "push.d " + std::to_string(v) + "\nconv.d.v\n"; }
    std::string Step(const std::string& value) {
        return "push.v global.t\n" + Num(31) + "mul.v.v\n" + value + "add.v.v\n" + Num(kModulus) + "mod.v.v\npop.v.v global.t\n";
    }
    std::string Local(const std::string& name) {
        locals.insert(name);
        return "local." + name;
    }
    // if (v == 1) step 1 else if (v == 2) step 2 else if (v == 3) step 3 else step 8 (a text or an
    // error struct compares unequal to every number without an error).
    std::string StepException(const std::string& local) {
        const std::string end = Label("xe");
        std::string out;
        for (int v = 1; v <= 3; ++v) {
            const std::string next = Label("xn");
            out += "pushloc.v " + Local(local) + "\n" + Num(v) + "cmp.v.v eq\nbf " + next + "\n" + Step(Num(v)) + "b " + end +
                   "\n" + next + ":\n";
        }
        return out + Step(Num(8)) + end + ":\n";
    }
    std::string Hook(const std::string& catchAt, const std::string& finallyAt) {
        auto operand = [&](const std::string& label) { return label.empty() ? std::string("-1") : offset + label; };
        return "push.i " + operand(finallyAt) + "\nconv.i.v\npush.i " + operand(catchAt) + "\nconv.i.v\n" +
               call("@@try_hook@@", 2) + "popz.v\n";
    }

    struct Targets {
        std::string breakTo, continueTo;
    };

    std::string Write(const Block& block, const Targets& to) {
        std::string out;
        for (const Stmt& s : block) out += Write(s, to);
        return out;
    }

    static bool HoldsTry(const Block& block) {
        for (const Stmt& s : block) {
            if (s.kind == Stmt::kTry) return true;
            if (HoldsTry(s.a) || HoldsTry(s.b) || HoldsTry(s.c)) return true;
            for (const SwitchCase& c : s.cases)
                if (HoldsTry(c.body)) return true;
        }
        return false;
    }

    std::string Write(const Stmt& s, const Targets& to) {
        switch (s.kind) {
        case Stmt::kMark: return Step(Num(s.value));
        case Stmt::kThrow: return Num(s.value) + call("@@throw@@", 1) + "popz.v\n";
        case Stmt::kThrowText: return "push.s \"boom\"\nconv.s.v\n" + call("@@throw@@", 1) + "popz.v\n";
        case Stmt::kFail: return Num(5) + Num(0) + "mod.v.v\npopz.v\n";  // "DoMod :: Divide by zero"
        case Stmt::kBreak: return "b " + to.breakTo + "\n";
        case Stmt::kContinue: return "b " + to.continueTo + "\n";
        case Stmt::kReturn: return Num(s.value) + "ret.v\n";
        case Stmt::kExit: return "exit.i\n";
        case Stmt::kCall: {
            const std::string undefinedAt = Label("cu"), end = Label("ce");
            return "call.i " + std::to_string(100000 + firstScript + s.value) + ", 0\npop.v.v " + Local("r") + "\npushloc.v local.r\n" +
                   Num(0) + "cmp.v.v ge\nbf " + undefinedAt + "\n" + Step("pushloc.v local.r\n") + "b " + end + "\n" +
                   undefinedAt + ":\n" + Step(Num(9)) + end + ":\n";
        }
        case Stmt::kIf: {
            const std::string elseAt = Label("ie"), end = Label("ij");
            std::string out = "push.v global.t\n" + Num(s.value) + "mod.v.v\n" + Num(s.residue) + "cmp.v.v eq\nbf " + elseAt +
                              "\n" + Write(s.a, to);
            if (s.b.empty()) return out + elseAt + ":\n" + end + ":\n";
            return out + "b " + end + "\n" + elseAt + ":\n" + Write(s.b, to) + end + ":\n";
        }
        case Stmt::kLoop: {
            const std::string counter = Local("i" + std::to_string(loops++));
            const std::string top = Label("lt"), next = Label("lc"), end = Label("le");
            return Num(0) + "pop.v.v " + counter + "\n" + top + ":\npushloc.v " + counter + "\n" + Num(s.value) +
                   "cmp.v.v lt\nbf " + end + "\n" + Write(s.a, {end, next}) + next + ":\npushloc.v " + counter + "\n" +
                   Num(1) + "add.v.v\npop.v.v " + counter + "\nb " + top + "\n" + end + ":\n";
        }
        case Stmt::kSwitch: {
            // The compiler keeps the selector on the stack through the cases and drops it at the end;
            // a case holding a try statement would leave the catch's slots above it, so such a switch
            // keeps its selector in a local instead.
            bool onStack = true;
            for (const SwitchCase& c : s.cases)
                if (HoldsTry(c.body)) onStack = false;
            const std::string end = Label("se"), selector = onStack ? "" : Local("w" + std::to_string(labels));
            std::string out = "push.v global.t\n" + Num(s.value) + "mod.v.v\n";
            if (!onStack) out += "pop.v.v " + selector + "\n";
            std::vector<std::string> at;
            std::string fallback = end;
            for (const SwitchCase& c : s.cases) {
                at.push_back(Label("sc"));
                if (c.match < 0) {
                    fallback = at.back();
                    continue;
                }
                out += (onStack ? std::string("dup.v 0\n") : "pushloc.v " + selector + "\n") + Num(c.match) + "cmp.v.v eq\nbt " +
                       at.back() + "\n";
            }
            out += "b " + fallback + "\n";
            const std::string exit = onStack ? Label("sx") : end;
            for (size_t k = 0; k < s.cases.size(); ++k) {
                out += at[k] + ":\n" + Write(s.cases[k].body, {exit, to.continueTo});
                if (s.cases[k].breaks) out += "b " + exit + "\n";
            }
            if (onStack) out += exit + ":\n" + end + ":\npopz.v\n";
            else out += end + ":\n";
            return out;
        }
        case Stmt::kTry: {
            const std::string n = std::to_string(tries++);
            const std::string handlerAt = "c" + n + "_" + std::to_string(labels++), finallyAt = "f" + handlerAt,
                              join = "j" + handlerAt, exception = "e" + n;
            std::string out = Hook(HasCatch(s.shape) ? handlerAt : "", HasFinally(s.shape) ? finallyAt : "");
            out += Write(s.a, {});
            out += call("@@try_unhook@@", 0) + "popz.v\nb " + join + "\n";
            if (HasCatch(s.shape)) {
                out += handlerAt + ":\npop.v.v " + Local(exception) + "\n" + StepException(exception) + Write(s.b, {}) +
                       call("@@finish_catch@@", 0) + "popz.v\n";
                if (HasFinally(s.shape)) out += "b " + join + "\n";
            }
            if (HasFinally(s.shape)) out += finallyAt + ":\npop.v.v " + Local("x") + "\n" + call("@@try_unhook@@", 0) + "popz.v\n";
            out += join + ":\n";
            if (HasFinally(s.shape)) out += Write(s.c, {}) + call("@@finish_finally@@", 0) + "popz.v\n";
            return out;
        }
        }
        return "";
    }
};

// One script's assembly (operands of the offset prefix and a label: the caller replaces them by
// the label's byte offset) and the number of locals it names.
struct Unit {
    std::string source;
    int locals = 0;
};

// The program's main: global.t = 0; try { its first function } catch (e) { the exception's
// step }; return global.t. firstScript: the script index of the first function (main's is 0 in a
// package of one program).
inline Unit MainUnit(std::string (*call)(const char*, int), char offset, int firstScript = 1) {
    Writer w{call, offset, firstScript};
    Unit u;
    u.source = Writer::Num(0) + "pop.v.v global.t\n" + w.Hook("cmain", "") + "call.i " + std::to_string(100000 + firstScript) +
               ", 0\npopz.v\n" +
               call("@@try_unhook@@", 0) + "popz.v\nb jmain\ncmain:\npop.v.v " + w.Local("e") + "\n" + w.StepException("e") +
               call("@@finish_catch@@", 0) + "popz.v\njmain:\npush.v global.t\nret.v\n";
    u.locals = int(w.locals.size());
    return u;
}

inline Unit FunctionUnit(const Block& body, std::string (*call)(const char*, int), char offset, int firstScript = 1) {
    Writer w{call, offset, firstScript};
    Unit u;
    u.source = w.Write(body, {});
    u.locals = int(w.locals.size());
    return u;
}

// ---- What a run covers ----

struct Coverage {
    std::map<std::string, int64_t> kinds;  // statements by kind
    std::set<std::string> shapes;          // try statements by shape, the statement around them and how their body ends

    static const char* KindName(Stmt::Kind k) {
        static const char* const names[] = {"mark", "throw", "throw text", "failing instruction", "try", "if", "loop",
                                            "switch", "break", "continue", "return", "exit", "call"};
        return names[k];
    }
    void Add(const Block& block, const std::string& around) {
        for (const Stmt& s : block) {
            ++kinds[KindName(s.kind)];
            if (s.kind == Stmt::kTry) {
                static const char* const names[] = {"catch", "finally", "catch+finally"};
                std::string end = s.a.empty() ? "empty" : KindName(s.a.back().kind);
                shapes.insert(std::string("try/") + names[int(s.shape)] + " in " + around + ", body ending in " + end);
                Add(s.a, std::string("try/") + names[int(s.shape)] + " body");
                Add(s.b, std::string("try/") + names[int(s.shape)] + " catch");
                Add(s.c, std::string("try/") + names[int(s.shape)] + " finally");
            } else {
                Add(s.a, KindName(s.kind));
                Add(s.b, std::string(KindName(s.kind)) + " else");
                for (const SwitchCase& c : s.cases) Add(c.body, "switch case");
            }
        }
    }
};

}  // namespace kit::programgen
