// Try statements of every shape (catch only, finally only, both) nested in every part (body, catch,
// finally) of one of every shape, the whole inside a try/catch, compiled the way the compiler lays
// out a finally block: the unwinder's entry stores the exception in a local, leaves the hook's two
// argument slots where the resume put them, ends the try block, and joins the finally code the path
// without an exception runs, which ends in @@finish_finally@@. Each case writes its trace into the
// local "s" (s = s * 10 + digit at each step); Expected() gives the trace the statements' meaning
// gives, worked out on the statements themselves.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace kit::tryshapes {

enum class Shape { kCatch, kFinally, kBoth };
enum class Place { kBody, kCatch, kFinally };

struct Case {
    Shape outer;
    Place place;             // where the inner try statement sits in the outer one
    Shape inner;
    bool innerCatchThrows;   // the inner catch throws again (its finally is then reached by the unwinder)

    std::string Name() const {
        static const char* const shapes[] = {"catch", "finally", "catch+finally"};
        static const char* const places[] = {"body", "catch", "finally"};
        return std::string("try/") + shapes[int(inner)] + (innerCatchThrows ? " (catch throws)" : "") + " in the " +
               places[int(place)] + " of try/" + shapes[int(outer)];
    }
};

inline bool HasCatch(Shape s) { return s != Shape::kFinally; }
inline bool HasFinally(Shape s) { return s != Shape::kCatch; }

inline std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (Shape outer : {Shape::kCatch, Shape::kFinally, Shape::kBoth})
        for (Place place : {Place::kBody, Place::kCatch, Place::kFinally}) {
            if ((place == Place::kCatch && !HasCatch(outer)) || (place == Place::kFinally && !HasFinally(outer))) continue;
            for (Shape inner : {Shape::kCatch, Shape::kFinally, Shape::kBoth})
                for (bool throws : {false, true})
                    if (!throws || HasCatch(inner)) cases.push_back({outer, place, inner, throws});
        }
    return cases;
}

// A statement of the cases: a step of the trace (a digit, or a local's value), a throw, or a try.
struct Statement {
    enum Kind { kMark, kMarkLocal, kThrow, kTry } kind;
    int value = 0;              // kMark: the digit; kThrow: the value thrown
    std::string local;          // kMarkLocal: the local; kTry: the local its catch stores into
    Shape shape = Shape::kCatch;
    std::vector<Statement> body, handler, finally;
};
using Block = std::vector<Statement>;

inline Statement Mark(int digit) { return {Statement::kMark, digit, ""}; }
inline Statement MarkLocal(const std::string& local) { return {Statement::kMarkLocal, 0, local}; }
inline Statement Throw(int value) { return {Statement::kThrow, value, ""}; }
inline Statement Try(Shape shape, const std::string& local, Block body, Block handler, Block finally) {
    Statement t{Statement::kTry, 0, local, shape};
    t.body = std::move(body);
    t.handler = std::move(handler);
    t.finally = std::move(finally);
    return t;
}

// try { OUTER } catch (e0) { 0; e0 }, OUTER: try { 5; [INNER; 7 | throw 6] } catch (e1) { 8; [INNER;
// 7]; e1 } finally { 9; [INNER; 7] }, INNER: try { 1; throw 2 } catch (e2) { 3; e2; [throw 1] }
// finally { 4 }.
inline Block Statements(const Case& c) {
    Block innerHandler = {Mark(3), MarkLocal("e2")};
    if (c.innerCatchThrows) innerHandler.push_back(Throw(1));
    const Statement inner = Try(c.inner, "e2", {Mark(1), Throw(2)}, innerHandler, {Mark(4)});
    Block body = {Mark(5)}, handler = {Mark(8)}, finally = {Mark(9)};
    Block& host = c.place == Place::kBody ? body : c.place == Place::kCatch ? handler : finally;
    host.push_back(inner);
    host.push_back(Mark(7));
    if (c.place != Place::kBody) body.push_back(Throw(6));
    handler.push_back(MarkLocal("e1"));
    const Statement outer = Try(c.outer, "e1", body, handler, finally);
    return {Try(Shape::kCatch, "e0", {outer}, {Mark(0), MarkLocal("e0")}, {})};
}

// What the statements mean. Returns whether the block throws (*thrown: the value).
inline bool Evaluate(const Block& block, double* s, std::vector<std::pair<std::string, int>>* locals, int* thrown) {
    auto localValue = [&](const std::string& name) {
        for (const auto& [n, v] : *locals)
            if (n == name) return v;
        return 0;
    };
    for (const Statement& st : block) {
        switch (st.kind) {
        case Statement::kMark: *s = *s * 10 + st.value; break;
        case Statement::kMarkLocal: *s = *s * 10 + localValue(st.local); break;
        case Statement::kThrow: *thrown = st.value; return true;
        case Statement::kTry: {
            int value = 0;
            bool threw = Evaluate(st.body, s, locals, &value);
            if (threw && HasCatch(st.shape)) {
                locals->push_back({st.local, value});
                threw = Evaluate(st.handler, s, locals, &value);
            }
            if (HasFinally(st.shape)) {
                int again = 0;
                if (Evaluate(st.finally, s, locals, &again)) {
                    threw = true;
                    value = again;
                }
            }
            if (threw) {
                *thrown = value;
                return true;
            }
            break;
        }
        }
    }
    return false;
}

inline double Expected(const Case& c) {
    double s = 0;
    std::vector<std::pair<std::string, int>> locals;
    int thrown = 0;
    Evaluate(Statements(c), &s, &locals, &thrown);
    return s;
}

// The code of one case, leaving its trace in local "s" (locals used: s, x, e0, e1, e2). `call`
// writes a call of a built-in by name; `offset` is the operand prefix the caller's label pass
// replaces by a label's byte offset ('@' or '%'); `tag` keeps the labels of several cases in one
// code entry apart.
struct Writer {
    std::function<std::string(const char* name, int argc)> call;
    char offset;
    std::string tag;
    int labels = 0;

    std::string Num(double v) const { return "push.d " + std::to_string(v) + "\nconv.d.v\n"; }
    std::string StepOf(const std::string& value) const {
        return "pushloc.v local.s\n" + Num(10) + "mul.v.v\n" + value + "add.v.v\npop.v.v local.s\n";
    }
    std::string Hook(const std::string& catchAt, const std::string& finallyAt) const {
        auto operand = [&](const std::string& label) { return label.empty() ? std::string("-1") : offset + label; };
        return "push.i " + operand(finallyAt) + "\nconv.i.v\npush.i " + operand(catchAt) + "\nconv.i.v\n" +
               call("@@try_hook@@", 2) + "popz.v\n";
    }
    std::string Write(const Block& block) {
        std::string out;
        for (const Statement& st : block) {
            switch (st.kind) {
            case Statement::kMark: out += StepOf(Num(st.value)); break;
            case Statement::kMarkLocal: out += StepOf("pushloc.v local." + st.local + "\n"); break;
            case Statement::kThrow: out += Num(st.value) + call("@@throw@@", 1) + "popz.v\n"; break;
            case Statement::kTry: {
                const std::string n = tag + "_" + std::to_string(labels++);
                const std::string handlerAt = "c" + n, finallyAt = "f" + n, join = "j" + n;
                out += Hook(HasCatch(st.shape) ? handlerAt : "", HasFinally(st.shape) ? finallyAt : "");
                out += Write(st.body);
                out += call("@@try_unhook@@", 0) + "popz.v\nb " + join + "\n";
                if (HasCatch(st.shape)) {
                    // The catch stores the exception and keeps the hook's slots (the join makes them a floor).
                    out += handlerAt + ":\npop.v.v local." + st.local + "\n" + Write(st.handler) + call("@@finish_catch@@", 0) +
                           "popz.v\n";
                    if (HasFinally(st.shape)) out += "b " + join + "\n";
                }
                if (HasFinally(st.shape)) {
                    // The unwinder's entry: the exception into a local, the hook's slots left, the try
                    // block ended (the unwinder ended it already), then the finally code both paths share.
                    out += finallyAt + ":\npop.v.v local.x\n" + call("@@try_unhook@@", 0) + "popz.v\n";
                }
                out += join + ":\n";
                if (HasFinally(st.shape)) out += Write(st.finally) + call("@@finish_finally@@", 0) + "popz.v\n";
                break;
            }
            }
        }
        return out;
    }
};

inline std::string Source(const Case& c, std::function<std::string(const char*, int)> call, char offset,
                          const std::string& tag) {
    Writer w{std::move(call), offset, tag};
    return w.Num(0) + "pop.v.v local.s\n" + w.Write(Statements(c));
}

}  // namespace kit::tryshapes
