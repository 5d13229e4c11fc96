// Random programs laid out as the compiler lays out structured code: try statements of every shape
// (the finally code shared by the unwinder's entry and the path without an exception, as in
// TryShapes.h), if/else, counted loops and with-blocks (over self, noone, all instances, an
// object's, one by id: each turn over an instance steps its tag) with break and continue, switch
// (the selector kept on the stack as the compiler keeps it, over and under the slots try statements
// leave, try statements in its cases included, or in a local),
// return, exit, break and continue anywhere, out of try bodies, catch and finally blocks (the code
// leaving a try statement by a jump ends it and runs a copy of its finally code first, as the
// compiler lays it out), script calls, and throws of every kind (numbers, strings, an instruction
// that always fails). Each program writes a trace into global.t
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
    enum Kind { kMark, kThrow, kThrowText, kFail, kTry, kIf, kLoop, kSwitch, kBreak, kContinue, kReturn, kExit, kCall, kWith } kind;
    int value = 0;    // mark: digit; throw, return: value; call: script; if, switch: modulus; loop: count; with: target
    int residue = 0;  // if: taken when t mod value == residue
    Shape shape = Shape::kCatch;
    Block a, b, c;  // try: body, catch, finally; if: then, else; loop: body
    std::vector<SwitchCase> cases;
    bool selectorInLocal = false;  // switch: the selector kept in a local rather than on the stack
    // try: the catch and finally entries drop the try hook's two argument slots that the unwinder
    // leaves on the stack (in a with-block they must: the block's popenv reads its record on top).
    bool dropsHookSlots = false;
};

// The instance targets of the generated with-blocks: self (its body runs once, self unchanged),
// noone (never), and, among the instances of WithInstances(), all of them, those of an object and
// one by its id.
constexpr int kWithSelf = -1, kWithNoone = -4, kWithAll = -3;
constexpr int kWithTrioObject = 7, kWithPairObject = 8;  // object indices of three and two instances

// The instances a test makes for the programs to run among (the script that runs main has no
// self): registered in this order, each with its tag in the instance variable "tag".
struct WithInstance {
    int id, object, tag;
};
inline const std::vector<WithInstance>& WithInstances() {
    static const std::vector<WithInstance> instances = {
        {100701, kWithTrioObject, 1}, {100702, kWithTrioObject, 2}, {100703, kWithTrioObject, 3},
        {100704, kWithPairObject, 4}, {100705, kWithPairObject, 5}};
    return instances;
}

// Whether a with-block over the target makes each instance it visits self (its body's first step
// reads self.tag), rather than running once with self unchanged or never.
inline bool WithVisitsInstances(int target) { return target != kWithSelf && target != kWithNoone; }

// The tags of the instances a with-block over the target visits, in order (0: one turn with self
// unchanged). The block finds the eligible instances in the order they were made; it visits one
// alone, two in the order found, three or more from the last found back to the first.
inline std::vector<int> WithVisits(int target) {
    if (target == kWithSelf) return {0};
    if (target == kWithNoone) return {};
    std::vector<int> found;
    for (const WithInstance& i : WithInstances())
        if (target == kWithAll || i.object == target || i.id == target) found.push_back(i.tag);
    if (found.size() >= 3) return std::vector<int>(found.rbegin(), found.rend());
    return found;
}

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
    bool severalInstances = false;  // with-blocks over the instances of WithInstances() too
    int functions = 0;
    int statements = 0;
    int limit = 40;

    struct Where {
        int depth = 0;
        int breakTarget = 0;  // 0 none, 1 a loop, 2 a switch, 3 a with-block (the innermost of them)
        bool canContinue = false;  // a loop or with-block is around
        bool inWith = false;
        bool inFinally = false;  // a finally block of this function is around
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
                if (leaf == 7) return Stmt{random.Chance(70) ? Stmt::kReturn : Stmt::kExit, random.Below(4)};
                if (leaf == 8 && w.breakTarget != 0) return Stmt{Stmt::kBreak};
                if (leaf == 8 && w.canContinue) return Stmt{Stmt::kContinue};
                continue;
            }
            if (pick < 27) return Stmt{Stmt::kThrow, 1 + random.Below(3)};
            if (pick < 30) return Stmt{random.Chance(50) ? Stmt::kThrowText : Stmt::kFail};
            if (pick < 36) return Stmt{random.Chance(70) ? Stmt::kReturn : Stmt::kExit, random.Below(4)};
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
                s.dropsHookSlots = w.inWith || random.Chance(25);
                // Break, continue and return may leave any part of it.
                Where inner = w;
                ++inner.depth;
                s.a = MakeBlock(inner, 3);
                if (HasCatch(s.shape)) s.b = random.Chance(30) ? Block{} : MakeBlock(inner, 2);
                if (HasFinally(s.shape)) {
                    Where finallyWhere = inner;
                    finallyWhere.inFinally = true;
                    s.c = MakeBlock(finallyWhere, 2);
                    if (random.Chance(20)) s.c.insert(s.c.begin() + random.Below(int(s.c.size()) + 1), AroundLeftFinally(finallyWhere));
                }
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
            if (pick < 88) {
                Stmt s{Stmt::kLoop, 1 + random.Below(3)};
                Where inner = w;
                ++inner.depth;
                inner.breakTarget = 1;
                inner.canContinue = true;
                s.a = MakeBlock(inner, 3);
                // In a finally block, often a try statement whose finally block leaves the loop
                // (its exception, or the empty mark, goes; the block around goes on).
                if (w.inFinally && random.Chance(60)) s.a.push_back(LeftFinally(inner));
                return s;
            }
            if (pick < 93) {
                // Self most often; several instances only where the caller made them (without them a
                // seed gives the program it always gave).
                Stmt s{Stmt::kWith, kWithSelf};
                if (!severalInstances) {
                    s.value = random.Chance(80) ? kWithSelf : kWithNoone;
                } else {
                    const int target = random.Below(10);
                    s.value = target < 3 ? kWithSelf : target == 3 ? kWithNoone : target < 6 ? kWithAll
                              : target == 6 ? kWithTrioObject : target == 7 ? kWithPairObject
                              : WithInstances()[size_t(random.Below(int(WithInstances().size())))].id;
                }
                Where inner = w;
                ++inner.depth;
                inner.breakTarget = 3;
                inner.canContinue = true;
                inner.inWith = true;
                s.a = MakeBlock(inner, 3);
                return s;
            }
            Stmt s{Stmt::kSwitch, 2 + random.Below(2)};
            s.selectorInLocal = random.Chance(15);
            Where inner = w;
            ++inner.depth;
            inner.breakTarget = 2;  // continue goes on to the loop or with-block around
            std::vector<int> matches;
            for (int m = 0; m < s.value; ++m)
                if (random.Chance(70)) matches.push_back(m);
            if (random.Chance(50)) matches.insert(matches.begin() + random.Below(int(matches.size()) + 1), -1);
            for (int m : matches) s.cases.push_back(SwitchCase{m, MakeBlock(inner, 2), random.Chance(75)});
            return s;
        }
    }

    // A try statement (mostly throwing in its body) whose finally block ends in break or continue.
    Stmt LeftFinally(Where w) {
        Stmt s{Stmt::kTry};
        s.shape = random.Chance(70) ? Shape::kFinally : Shape::kBoth;
        s.dropsHookSlots = w.inWith || random.Chance(25);
        ++w.depth;
        s.a = random.Chance(60) ? Block{Mark(), Stmt{Stmt::kThrow, 1 + random.Below(3)}} : MakeBlock(w, 2);
        if (HasCatch(s.shape)) s.b = MakeBlock(w, 1);
        s.c = {Mark(), Stmt{random.Chance(70) ? Stmt::kBreak : Stmt::kContinue}};
        return s;
    }

    // A loop or with-block around such a try statement, in a finally block.
    Stmt AroundLeftFinally(Where w) {
        const bool with = random.Chance(30);
        Stmt s{with ? Stmt::kWith : Stmt::kLoop, with ? kWithSelf : 1 + random.Below(2)};
        ++w.depth;
        w.breakTarget = with ? 3 : 1;
        w.canContinue = true;
        w.inWith = w.inWith || with;
        s.a.push_back(LeftFinally(w));
        return s;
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

// severalInstances: the program may run with-blocks over the instances of WithInstances(), which
// the caller makes (else only over self and noone).
inline Program Generate(uint64_t seed, bool severalInstances = false) {
    Generator g{Random{seed}, severalInstances};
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
    // The finally blocks of the running function, innermost last: whether each holds an exception,
    // and whether a finally block inside it was left by a jump while one of the two held one.
    struct FinallyRun {
        bool holds;
        bool leftInside = false;
    };
    std::vector<FinallyRun> finallies;
    // Finally blocks that reached their end after such a jump: where the end must find its own
    // exception (or none), not the left block's.
    int64_t endsAfterALeftFinally = 0;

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
        std::vector<FinallyRun> callers;
        callers.swap(finallies);
        Outcome o = Run(program.functions[size_t(function)]);
        callers.swap(finallies);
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
        case Stmt::kWith:
            for (int tag : WithVisits(s.value)) {
                if (tag > 0) Step(tag);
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
                if (o.kind != Outcome::kNormal) return o;  // continue goes to the loop around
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
                finallies.push_back({o.kind == Outcome::kThrow});
                Outcome f = Run(s.c);
                const FinallyRun mine = finallies.back();
                finallies.pop_back();
                if ((f.kind == Outcome::kBreak || f.kind == Outcome::kContinue) && !finallies.empty() &&
                    (mine.holds || finallies.back().holds))
                    finallies.back().leftInside = true;
                if (f.kind == Outcome::kNormal && mine.leftInside) ++endsAfterALeftFinally;
                if (f.kind != Outcome::kNormal) o = f;
            }
            return o;
        }
        }
        return {};
    }
};

// The trace main returns; *endsAfterALeftFinally (when given) receives the model's count of them.
inline double Expected(const Program& p, int64_t* endsAfterALeftFinally = nullptr) {
    Model m{p};
    Outcome o = m.Run(p.functions[0]);  // main drops what script 1 returns
    if (o.kind == Outcome::kThrow) m.StepException(o.value);
    if (endsAfterALeftFinally) *endsAfterALeftFinally = m.endsAfterALeftFinally;
    return m.t;
}

// ---- Layout ----

struct Writer {
    std::string (*call)(const char* name, int argc);
    char offset;  // the operand prefix the caller's label pass replaces by a label's byte offset
    int firstScript = 1;  // the script index of the program's first function
    int labels = 0;
    int tries = 0, loops = 0;
    int waitingReturns = 0;  // returns whose value waits while the finally code being written runs
    std::set<std::string> locals;
    // Try statements written so far whose catch or finally entry leaves the hook's two slots: from
    // the first on, a count of such slots that differs by path may lie on the stack.
    int leavingTries = 0;
    int stackSelectorsOverTries = 0;  // switches with a try statement in a case and the selector on the stack
    // ... of them, those whose selector may lie over slots left before the switch (an earlier try
    // statement, an outer switch's case) or under slots a jump out of a handler block leaves
    int stackSelectorsBetweenSlots = 0;

    // The statements the code being written is inside, outermost first: what a jump out of each
    // must undo, and where break and continue go.
    struct Scope {
        enum Kind { kLoop, kWith, kSwitch, kTryBody, kTryCatch, kTryFinally } kind;
        std::string breakTo, continueTo;  // loop, with: both; switch: breakTo
        bool selectorOnStack = false;     // switch
        const Stmt* tryStmt = nullptr;    // the try statement of a try part
    };
    std::vector<Scope> scopes;

    std::string Label(const char* what) { return std::string(what) + std::to_string(labels++); }
    static std::string Num(double v) { return "push.d " + std::to_string(v) + "\nconv.d.v\n"; }
    std::string Step(const std::string& value) {
        return "push.v global.t\n" + Num(31) + "mul.v.v\n" + value + "add.v.v\n" + Num(kModulus) + "mod.v.v\npop.v.v global.t\n";
    }
    std::string Local(const std::string& name) {
        locals.insert(name);
        return "local." + name;
    }
    std::string Call(const char* name, int argc) { return call(name, argc) + "popz.v\n"; }
    // popenv with the leave-at-once type: the with-block's record goes and self and other come back.
    static std::string LeaveWith() { return ".word " + std::to_string((27u << 24) | (0xF0u << 16)) + "\n"; }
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

    std::string Write(const Block& block) {
        std::string out;
        for (const Stmt& s : block) out += Write(s);
        return out;
    }
    std::string Within(Scope scope, const Block& block) {
        scopes.push_back(std::move(scope));
        std::string out = Write(block);
        scopes.pop_back();
        return out;
    }

    // The code that leaves the scopes above `keep` (innermost first) on a jump out of them: a try
    // body or catch block is ended and its finally code runs (a copy of it, in the scopes outside
    // the try statement), a with-block's record goes, a switch's selector is dropped. A finally
    // block left by a jump needs nothing: the exception it held goes with the jump (the model's
    // meaning), whether the block runs inside another finally block or not.
    std::string Leave(size_t keep) {
        std::string out;
        const std::vector<Scope> saved = scopes;
        while (scopes.size() > keep) {
            const Scope scope = scopes.back();
            scopes.pop_back();
            switch (scope.kind) {
            case Scope::kTryBody:
            case Scope::kTryCatch:
                out += Call(scope.kind == Scope::kTryBody ? "@@try_unhook@@" : "@@finish_catch@@", 0);
                if (HasFinally(scope.tryStmt->shape)) out += Write(scope.tryStmt->c) + Call("@@finish_finally@@", 0);
                break;
            case Scope::kWith: out += LeaveWith(); break;
            case Scope::kSwitch:
                if (scope.selectorOnStack) out += "popz.v\n";
                break;
            default: break;
            }
        }
        scopes = saved;
        return out;
    }
    // Whether a jump out of the scopes above `keep` has to run code on its way.
    bool LeavesWithCode(size_t keep) const {
        for (size_t k = keep; k < scopes.size(); ++k) {
            const Scope& scope = scopes[k];
            if (scope.kind == Scope::kWith || scope.kind == Scope::kTryCatch) return true;
            if (scope.kind == Scope::kTryBody && HasFinally(scope.tryStmt->shape)) return true;
        }
        return false;
    }
    std::string Jump(bool isContinue) {
        size_t k = scopes.size();
        while (k-- > 0) {
            const Scope::Kind kind = scopes[k].kind;
            if (kind == Scope::kLoop || kind == Scope::kWith || (!isContinue && kind == Scope::kSwitch)) break;
        }
        const Scope target = scopes[k];  // a copy: leaving rewrites the scopes
        // Leaving a with-block by break drops its record first (continue goes to its popenv).
        std::string out = Leave(k + 1);
        if (!isContinue && target.kind == Scope::kWith) out += LeaveWith();
        return out + "b " + (isContinue ? target.continueTo : target.breakTo) + "\n";
    }

    // Whether a try statement in the block leaves the hook's slots (a loop's next turn begins over
    // what its last turn left).
    static bool HoldsLeavingTry(const Block& block) {
        for (const Stmt& s : block) {
            if (s.kind == Stmt::kTry && !s.dropsHookSlots) return true;
            if (HoldsLeavingTry(s.a) || HoldsLeavingTry(s.b) || HoldsLeavingTry(s.c)) return true;
            for (const SwitchCase& c : s.cases)
                if (HoldsLeavingTry(c.body)) return true;
        }
        return false;
    }

    // Whether a break or continue, or a try statement whose entries leave the hook's slots, lies in a
    // catch or finally block whose entry leaves them (slots of a count no path knows above slots of
    // a count the path knows).
    static bool JumpsFromLeavingHandler(const Block& block, bool inHandler) {
        for (const Stmt& s : block) {
            if (inHandler && (s.kind == Stmt::kBreak || s.kind == Stmt::kContinue)) return true;
            if (inHandler && s.kind == Stmt::kTry && !s.dropsHookSlots) return true;
            const bool handler = inHandler || (s.kind == Stmt::kTry && !s.dropsHookSlots);
            if (JumpsFromLeavingHandler(s.a, inHandler)) return true;
            if (JumpsFromLeavingHandler(s.b, s.kind == Stmt::kTry ? handler : inHandler)) return true;
            if (JumpsFromLeavingHandler(s.c, s.kind == Stmt::kTry ? handler : inHandler)) return true;
            for (const SwitchCase& c : s.cases)
                if (JumpsFromLeavingHandler(c.body, inHandler)) return true;
        }
        return false;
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

    std::string Write(const Stmt& s) {
        switch (s.kind) {
        case Stmt::kMark: return Step(Num(s.value));
        case Stmt::kThrow: return Num(s.value) + call("@@throw@@", 1) + "popz.v\n";
        case Stmt::kThrowText: return "push.s \"boom\"\nconv.s.v\n" + call("@@throw@@", 1) + "popz.v\n";
        case Stmt::kFail: return Num(5) + Num(0) + "mod.v.v\npopz.v\n";  // "DoMod :: Divide by zero"
        case Stmt::kBreak: return Jump(false);
        case Stmt::kContinue: return Jump(true);
        case Stmt::kReturn: {
            // With nothing to undo on the way the value is returned as it is; otherwise it waits in
            // a local while the statements around are left. A return inside the finally code run on
            // the way (and abandoned there by a jump) must not overwrite the value waiting outside
            // it: each depth of waiting returns has its own local.
            if (!LeavesWithCode(0)) return Num(s.value) + "ret.v\n";
            const std::string waiting = Local("rv" + std::to_string(waitingReturns));
            ++waitingReturns;
            const std::string left = Leave(0);
            --waitingReturns;
            return Num(s.value) + "pop.v.v " + waiting + "\n" + left + "pushloc.v " + waiting + "\nret.v\n";
        }
        case Stmt::kExit: return (LeavesWithCode(0) ? Leave(0) : std::string()) + "exit.i\n";
        case Stmt::kCall: {
            const std::string undefinedAt = Label("cu"), end = Label("ce");
            return "call.i " + std::to_string(100000 + firstScript + s.value) + ", 0\npop.v.v " + Local("r") + "\npushloc.v local.r\n" +
                   Num(0) + "cmp.v.v ge\nbf " + undefinedAt + "\n" + Step("pushloc.v local.r\n") + "b " + end + "\n" +
                   undefinedAt + ":\n" + Step(Num(9)) + end + ":\n";
        }
        case Stmt::kIf: {
            const std::string elseAt = Label("ie"), end = Label("ij");
            std::string out = "push.v global.t\n" + Num(s.value) + "mod.v.v\n" + Num(s.residue) + "cmp.v.v eq\nbf " + elseAt +
                              "\n" + Write(s.a);
            if (s.b.empty()) return out + elseAt + ":\n" + end + ":\n";
            return out + "b " + end + "\n" + elseAt + ":\n" + Write(s.b) + end + ":\n";
        }
        case Stmt::kLoop: {
            if (HoldsLeavingTry(s.a)) ++leavingTries;
            const std::string counter = Local("i" + std::to_string(loops++));
            const std::string top = Label("lt"), next = Label("lc"), end = Label("le");
            return Num(0) + "pop.v.v " + counter + "\n" + top + ":\npushloc.v " + counter + "\n" + Num(s.value) +
                   "cmp.v.v lt\nbf " + end + "\n" + Within({Scope::kLoop, end, next}, s.a) + next + ":\npushloc.v " + counter +
                   "\n" + Num(1) + "add.v.v\npop.v.v " + counter + "\nb " + top + "\n" + end + ":\n";
        }
        case Stmt::kWith: {
            // pushenv goes to the popenv when there is no instance; popenv goes back to the body for
            // the next one. Break leaves the record at once and goes past the popenv.
            // Each turn over an instance begins with a step of its tag.
            const std::string body = Label("wb"), next = Label("wn"), end = Label("we");
            const std::string target = (WithVisitsInstances(s.value) ? "push.i " : "pushi.e ") + std::to_string(s.value);
            return target + "\npushenv " + next + "\n" + body + ":\n" +
                   (WithVisitsInstances(s.value) ? Step("push.v self.tag\n") : std::string()) +
                   Within({Scope::kWith, end, next}, s.a) + next + ":\npopenv " + body + "\n" + end + ":\n";
        }
        case Stmt::kSwitch: {
            // The compiler keeps the selector on the stack through the cases and drops it at the end
            // (break goes there); continue drops it on its way to the loop. A variant keeps it in a
            // local. On the stack it may lie under the slots a case's try statement leaves, over
            // slots an earlier try statement or an outer switch's case left, and under slots a jump
            // out of a catch or finally block leaves: counts that differ by path on both sides.
            bool holdsTry = false, handlerJumps = false;
            for (const SwitchCase& c : s.cases) {
                holdsTry = holdsTry || HoldsTry(c.body);
                handlerJumps = handlerJumps || JumpsFromLeavingHandler(c.body, false);
            }
            bool nested = false;  // in a case of another switch (whose earlier cases' tries may have left slots)
            for (const Scope& scope : scopes) nested = nested || scope.kind == Scope::kSwitch;
            const bool onStack = !s.selectorInLocal;
            if (onStack && holdsTry) ++stackSelectorsOverTries;
            if (onStack && holdsTry && (leavingTries > 0 || nested || handlerJumps)) ++stackSelectorsBetweenSlots;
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
            Scope scope{Scope::kSwitch, end, ""};
            scope.selectorOnStack = onStack;
            for (size_t k = 0; k < s.cases.size(); ++k) {
                out += at[k] + ":\n" + Within(scope, s.cases[k].body);
                if (s.cases[k].breaks) out += "b " + end + "\n";
            }
            out += end + ":\n";
            if (onStack) out += "popz.v\n";
            return out;
        }
        case Stmt::kTry: {
            const std::string n = std::to_string(tries++);
            if (!s.dropsHookSlots) ++leavingTries;
            const std::string handlerAt = "c" + n + "_" + std::to_string(labels++), finallyAt = "f" + handlerAt,
                              join = "j" + handlerAt, exception = "e" + n;
            std::string out = Hook(HasCatch(s.shape) ? handlerAt : "", HasFinally(s.shape) ? finallyAt : "");
            Scope part{Scope::kTryBody, "", ""};
            part.tryStmt = &s;
            out += Within(part, s.a);
            out += call("@@try_unhook@@", 0) + "popz.v\nb " + join + "\n";
            if (HasCatch(s.shape)) {
                part.kind = Scope::kTryCatch;
                out += handlerAt + ":\npop.v.v " + Local(exception) + "\n" + (s.dropsHookSlots ? "popz.v\npopz.v\n" : "") +
                       StepException(exception) + Within(part, s.b) +
                       call("@@finish_catch@@", 0) + "popz.v\n";
                if (HasFinally(s.shape)) out += "b " + join + "\n";
            }
            if (HasFinally(s.shape))
                out += finallyAt + ":\npop.v.v " + Local("x") + "\n" + (s.dropsHookSlots ? "popz.v\npopz.v\n" : "") +
                       call("@@try_unhook@@", 0) + "popz.v\n";
            out += join + ":\n";
            part.kind = Scope::kTryFinally;
            if (HasFinally(s.shape)) out += Within(part, s.c) + call("@@finish_finally@@", 0) + "popz.v\n";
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
    int stackSelectorsOverTries = 0;
    int stackSelectorsBetweenSlots = 0;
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
    u.source = w.Write(body);
    u.locals = int(w.locals.size());
    u.stackSelectorsOverTries = w.stackSelectorsOverTries;
    u.stackSelectorsBetweenSlots = w.stackSelectorsBetweenSlots;
    return u;
}

// ---- What a run covers ----

struct Coverage {
    std::map<std::string, int64_t> kinds;  // statements by kind
    std::set<std::string> shapes;          // try statements by shape, the statement around them and how their body ends
    std::set<std::string> jumps;           // break, continue, return and exit by the innermost try part around them
    // Breaks and continues that leave a finally block for the finally block around it (which goes on
    // running, and at its end must find its own exception, not the left block's).
    int64_t jumpsOutOfNestedFinally = 0;
    // What with-blocks hold, by the kind of target of the innermost one around: "<statement kind> in
    // with over <self | noone | several instances | one instance>" (try statements by shape).
    std::set<std::string> withBodies;

    static const char* KindName(Stmt::Kind k) {
        static const char* const names[] = {"mark", "throw", "throw text", "failing instruction", "try", "if", "loop",
                                            "switch", "break", "continue", "return", "exit", "call", "with"};
        return names[k];
    }
    static std::string WithTargetName(int target) {
        if (target == kWithSelf) return "self";
        if (target == kWithNoone) return "noone";
        return WithVisits(target).size() > 1 ? "several instances" : "one instance";
    }
    // The statements of a with-block's body, down to the with-blocks inside it (which Add counts on
    // their own).
    void AddWithBody(const Block& block, const std::string& target) {
        static const char* const shapes[] = {"try/catch", "try/finally", "try/catch+finally"};
        for (const Stmt& s : block) {
            withBodies.insert(std::string(s.kind == Stmt::kTry ? shapes[int(s.shape)] : KindName(s.kind)) + " in with over " + target);
            if (s.kind == Stmt::kWith) continue;
            for (const Block* b : {&s.a, &s.b, &s.c}) AddWithBody(*b, target);
            for (const SwitchCase& c : s.cases) AddWithBody(c.body, target);
        }
    }
    // finallies: the finally blocks around the block; left: those of them a break or continue there
    // leaves (inside the innermost loop, with-block or switch).
    void Add(const Block& block, const std::string& around, const std::string& tryPart = "no try", int finallies = 0, int left = 0) {
        for (const Stmt& s : block) {
            ++kinds[KindName(s.kind)];
            if (s.kind == Stmt::kBreak || s.kind == Stmt::kContinue || s.kind == Stmt::kReturn || s.kind == Stmt::kExit)
                jumps.insert(std::string(KindName(s.kind)) + " in " + tryPart);
            if ((s.kind == Stmt::kBreak || s.kind == Stmt::kContinue) && left > 0 && finallies > left) ++jumpsOutOfNestedFinally;
            if (s.kind == Stmt::kWith) AddWithBody(s.a, WithTargetName(s.value));
            if (s.kind == Stmt::kTry) {
                static const char* const names[] = {"catch", "finally", "catch+finally"};
                std::string end = s.a.empty() ? "empty" : KindName(s.a.back().kind);
                const std::string name = std::string("try/") + names[int(s.shape)];
                shapes.insert(name + " in " + around + ", body ending in " + end);
                Add(s.a, name + " body", name + " body", finallies, left);
                Add(s.b, name + " catch", name + " catch", finallies, left);
                Add(s.c, name + " finally", name + " finally", finallies + 1, left + 1);
            } else {
                const bool target = s.kind == Stmt::kLoop || s.kind == Stmt::kWith || s.kind == Stmt::kSwitch;
                Add(s.a, KindName(s.kind), tryPart, finallies, target ? 0 : left);
                Add(s.b, std::string(KindName(s.kind)) + " else", tryPart, finallies, target ? 0 : left);
                for (const SwitchCase& c : s.cases) {
                    Add(c.body, "switch case", tryPart, finallies, 0);
                }
            }
        }
    }
};

}  // namespace kit::programgen
