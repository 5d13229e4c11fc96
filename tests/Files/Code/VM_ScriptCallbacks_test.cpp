// Script functions called back from native code: array sorting and walks with script comparators and
// callbacks (inconsistent answers, nested sorts, arrays that grow or shrink under the walk, errors and
// throws travelling out of the callback), method values made from scripts, and constructors with
// inheritance through their static structs.
#include <functional>
#include <string>
#include <vector>

#include "../Function/FunctionTestUtil.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Math_Families.h"
#include "Files/Code/VM_With.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/Instance.h"
#include "Platform/ScriptSemantics.h"
#include "VM_TestSupport.h"

namespace VM_ScriptCallbacks_test {

namespace scriptcallbacks {

using vmtest::Call;
using vmtest::Drop;
using vmtest::Int;
using vmtest::Invoke;
using vmtest::Num;
using vmtest::Return;
using vmtest::Str;

// A script to be added to a package after main. Its place in the list decides its id:
// RunScriptRows gives main id 100000, so the first entry becomes 100001 and the third 100003.
// Reordering a list therefore changes what every Fn(n) in its rows refers to.
struct Script {
    std::string name;
    std::string source;
    uint16_t args = 0;
    // Passed on to the package so that the script may be the target of @@NewVSLObject@@; a script
    // added without it is refused by 'new' with an error.
    bool constructor = false;
};

// One case of a table: `main` is run in a package of its own and its result, or the error it
// raises, is compared with `expect`. `what` goes into the trace, so a failure names its row.
struct ScriptRow {
    std::string what;
    std::string main;  // script 0 (id 100000); the shared helpers follow it
    vmtest::Expect expect;
};

// The general built-ins and the struct run-time's, global variables in slots.
class ScriptCallbacks : public ObjectBuiltinTest {
protected:
    // The base fixture is set up first, then the struct built-ins and built-in variables are
    // added, and last the object that holds the globals is made.
    void SetUp() override {
        ObjectBuiltinTest::SetUp();
        JS_RegisterBuiltins();
        BuiltinVariable_Init();
        // The test code reaches this object through GetMemberByName, the scripts through
        // global.name. It is new for each test but shared by the rows within one, and nothing in
        // RunScriptRows clears it, so a row that uses a global array first sets it.
        globals = CScriptObject::NewPooled(16, KIND_UNSET, OBJECT_KIND_STRUCT, true);
        GC_SetGlobalObject(globals);
    }
    // Tests register instances and mostly leave them registered, so the registry is emptied here,
    // ahead of the base fixture's own teardown.
    void TearDown() override {
        Instance_ForgetAll();
        ObjectBuiltinTest::TearDown();
    }

    // Runs each row's main with the helpers as scripts 1, 2, ... of its package. Loading a package
    // numbers the variables anew: `loaded` sets what must use those numbers.
    static void RunScriptRows(const std::vector<Script>& helpers, const std::vector<ScriptRow>& rows,
                              const std::function<void()>& loaded = {}) {
        // Each row gets a fresh package. Main is added before the helpers, which fixes the
        // numbering: main is script 0 and helper n of the list, counted from 1, is script n.
        for (const ScriptRow& row : rows) {
            SCOPED_TRACE(row.what);
            vmtest::ScriptPackage p;
            p.Add("main", row.main, 0, 16);
            for (const Script& s : helpers) p.Add(s.name, s.source, s.args, 16, s.constructor);
            p.Load();
            // Must come after Load and before the run: a member set by name ahead of Load would
            // sit under an old variable number and the script would not find it.
            if (loaded) loaded();
            // RunRaw lets a script error out as an exception, which is what the rows expecting an
            // Error compare; the lambda delays the run until ExpectOutcome is ready to receive it.
            vmtest::ExpectOutcome(row.expect, [&] { return p.RunRaw("main"); });
        }
    }
};

// An array literal of reals.
std::string Array(std::initializer_list<double> values) {
    // The values are pushed last to first, because a call takes its first argument from the top of
    // the stack. Array({3, 1, 2}) pushes 2, 1, 3 and then calls with a count of 3, giving [3, 1,
    // 2]. An empty list pushes nothing and makes an empty array.
    std::string source;
    for (auto it = std::rbegin(values); it != std::rend(values); ++it) source += Num(*it);
    return source + vmtest::Call("@@NewVSLArray@@", int(values.size()));
}
std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
// `value` is source that leaves one value on the stack, and the pop after it stores that value, so
// the whole piece leaves the stack as it found it and can be put in front of any other.
std::string SetGlobal(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }
// The number holds the scope depth as well as the argument: 256 is added for each enclosing scope.
// So #1 is this script's argument 1, #257 is argument 1 one scope out, and #512 is argument 0 two
// scopes out.
std::string Arg(int n) { return "push.v arg.#" + std::to_string(n) + "\n"; }
// Turns the value into text through the string built-in, so that a whole array can be checked with
// one comparison, such as "[ 1,2,3 ]".
std::string Show(const std::string& value) { return Invoke("string", {value}); }
// A function value naming script n of the package.
std::string Fn(int n) { return Int(100000 + n); }

// Helpers shared by the rows (script n has id 100000 + n); made once the built-ins are registered.
std::vector<Script> Helpers() {
    // The comments give each script's number, which is one more than its index in this vector.
    // Scripts 5, 8, 11, 12 and 13 work on global.a and script 4 sorts global.b, so a row using
    // them must set that global first. Script 7 answers 1 - x % 2: 1 for 4 and 0 for 3. Script 13
    // sorts global.a ascending and then answers b - a, so the outer sort is descending.
    return {
    {"cmp", Arg(0) + Arg(1) + "sub.v.v\nret.v\n", 2},                                       // 1: a - b
    {"liar", Num(-1) + "ret.v\n", 2},                                                      // 2: always "first"
    {"half", Num(0.5) + "ret.v\n", 2},                                                     // 3: counts as equal
    {"nested", Drop(Invoke("array_sort", {Global("b"), Fn(1)})) + Arg(0) + Arg(1) + "sub.v.v\nret.v\n", 2},  // 4
    {"shrink", Drop(Invoke("array_resize", {Global("a"), Num(1)})) + Arg(0) + Arg(1) + "sub.v.v\nret.v\n", 2},  // 5
    {"twice", Arg(0) + Num(2) + "mul.v.v\nret.v\n", 2},                                    // 6
    {"even", Num(1) + Arg(0) + Num(2) + "mod.v.v\nsub.v.v\nret.v\n", 2},                    // 7
    {"grow", Drop(Invoke("array_push", {Global("a"), Arg(0)})) + Num(0) + "ret.v\n", 2},   // 8
    {"sum", Arg(0) + Arg(1) + "add.v.v\nret.v\n", 3},                                      // 9
    {"thrower", Str("bad") + vmtest::Call("@@throw@@", 1) + "popz.v\n" + Num(0) + "ret.v\n", 2},   // 10
    {"cut", Drop(Invoke("array_delete", {Global("a"), Num(0), Num(1)})) + Num(0) + "ret.v\n", 2},  // 11
    {"bad_index", Return(Invoke("array_get", {Global("a"), Num(7)})), 2},                 // 12
    {"resort", Drop(Invoke("array_sort", {Global("a"), Fn(1)})) + Arg(1) + Arg(0) + "sub.v.v\nret.v\n", 2},  // 13
    };
}

// Sets a member of an instance (instances take no members through the extensible-object setters).
void SetMember(CInstance* instance, const char* name, double value) {
    // The name is looked up at the moment of the call and the value written in place, so call this
    // only after the package that uses the member has been loaded.
    RValue_SetReal(instance->GetMemberByName(name), value);
}

}  // namespace scriptcallbacks

namespace {

using namespace scriptcallbacks;
using vmtest::Error;
using vmtest::Real;
using vmtest::Text;

// The comparators here break the rules a sort relies on: they contradict themselves, change the
// array under the sort, sort again from inside, or raise an error. The expected texts pin down
// what is left in the array in each case.
TEST_F(ScriptCallbacks, SortingWithScriptComparatorsStaysInBoundsWhateverTheyDo) {
    // Source text, not a value: wherever it is spliced in, the script reads global.a again. The
    // sort works in place, so a later Show(a) sees its result, and the helper scripts reach the
    // very same array by that name.
    const std::string a = Global("a");
    // Order means nothing under the comparator that always says first, so that row checks
    // contents: the values add up to 41 and there are 8 of them, giving 41 * 100 + 8 = 4108. In
    // the shrinking row the array has one place left when the result is written back, and it
    // receives 1, the smallest of the sorted values, not the 3 it held. In the row sorting the
    // same array, the inner ascending sort is overwritten by the outer descending one.
    RunScriptRows(Helpers(), {
        {"a script index as comparator", SetGlobal("a", Array({3, 1, 2})) + Drop(Invoke("array_sort", {a, Fn(1)})) + Return(Show(a)),
         Text("[ 1,2,3 ]")},
        {"a method value made from the script",
         SetGlobal("a", Array({3, 1, 2})) +
             Drop(Invoke("array_sort", {a, Invoke("method", {Int(-16), Fn(1)})})) + Return(Show(a)),
         Text("[ 1,2,3 ]")},
        {"a comparator that always says first keeps every value",
         SetGlobal("a", Array({5, 3, 9, 1, 7, 2, 8, 6})) + Drop(Invoke("array_sort", {a, Fn(2)})) +
             Return(Invoke("array_reduce", {a, Fn(9)}) + Num(100) + "mul.v.v\n" + Invoke("array_length", {a}) + "add.v.v\n"),
         Real(4108)},
        {"0.5 truncates to 0: all equal, order kept",
         SetGlobal("a", Array({3, 1, 2})) + Drop(Invoke("array_sort", {a, Fn(3)})) + Return(Show(a)), Text("[ 3,1,2 ]")},
        {"a comparator that sorts another array with a script",
         SetGlobal("b", Array({9, 8, 7})) + SetGlobal("a", Array({3, 1, 2})) + Drop(Invoke("array_sort", {a, Fn(4)})) +
             Return(Show(a) + Show(Global("b")) + "add.v.v\n"),
         Text("[ 1,2,3 ][ 7,8,9 ]")},
        {"a comparator that sorts the array being sorted",
         SetGlobal("a", Array({4, 1, 3, 2})) + Drop(Invoke("array_sort", {a, Fn(13)})) + Return(Show(a)),
         Text("[ 4,3,2,1 ]")},
        {"a comparator that shrinks the array: only what remains is written",
         SetGlobal("a", Array({3, 1, 2})) + Drop(Invoke("array_sort", {a, Fn(5)})) + Return(Show(a)), Text("[ 1 ]")},
        {"an error inside the comparator leaves the sort",
         SetGlobal("a", Array({3, 1, 2})) + Drop(Invoke("array_sort", {a, Fn(12)})) + Return(Show(a)),
         Error("array_get :: Index [7] out of range [3]")},
    });
}

// The callbacks get the element first, which is the argument that twice, even and grow use. The
// rows cover the results of the plain walks, then callbacks that change the length of the array
// being walked, and last the errors.
TEST_F(ScriptCallbacks, WalksCallScriptsAndSurviveArraysChangingUnderThem) {
    const std::string a = Global("a");
    // The growing callback appends each element it is given, and only the three places present at
    // the start are visited, so [1,2,3] ends as [1,2,3,1,2,3] and the walk ends. The shrinking one
    // deletes the first element on each visit: [1,2,3,4] becomes [2,3,4] and then [3,4]. The next
    // index, 2, is now past the end, so the walk stops there.
    RunScriptRows(Helpers(), {
        {"map", Return(Show(Invoke("array_map", {Array({1, 2, 3}), Fn(6)}))), Text("[ 2,4,6 ]")},
        {"filter", Return(Show(Invoke("array_filter", {Array({1, 2, 3, 4}), Fn(7)}))), Text("[ 2,4 ]")},
        {"reduce from the first element", Return(Invoke("array_reduce", {Array({1, 2, 3, 4}), Fn(9)})), Real(10)},
        {"reduce from an initial value", Return(Invoke("array_reduce", {Array({1, 2, 3, 4}), Fn(9), Num(100)})), Real(110)},
        {"find_index", Return(Invoke("array_find_index", {Array({1, 3, 4, 5}), Fn(7)})), Real(2)},
        {"all", Return(Invoke("array_all", {Array({2, 4, 5}), Fn(7)})), Real(0)},
        {"create_ext calls with each index", Return(Show(Invoke("array_create_ext", {Num(3), Fn(6)}))), Text("[ 0,2,4 ]")},
        {"a callback growing the array visits the range taken at the start",
         SetGlobal("a", Array({1, 2, 3})) + Drop(Invoke("array_foreach", {a, Fn(8)})) + Return(Show(a)),
         Text("[ 1,2,3,1,2,3 ]")},
        {"a callback shrinking the array stops the walk at the new end",
         SetGlobal("a", Array({1, 2, 3, 4})) + Drop(Invoke("array_foreach", {a, Fn(11)})) + Return(Show(a)), Text("[ 3,4 ]")},
        {"an error inside a callback", SetGlobal("a", Array({1})) + Return(Invoke("array_foreach", {a, Fn(12)})),
         Error("array_get :: Index [7] out of range [1]")},
        {"a value that is no function", Return(Invoke("array_foreach", {Array({1}), Str("f")})),
         Error("array_foreach :: argument 1 is neither a method or a function")},
    });
}

// The exception has to pass through the native array_foreach to reach the handler set up in main.
// The catch part keeps the thrown text and falls through to the finally part, giving
// "bad+finally". Had nothing been thrown, main would have stored "none" and the result would be
// "none+finally".
TEST_F(ScriptCallbacks, AThrowInACallbackIsCaughtByTheScriptThatCalledTheBuiltIn) {
    vmtest::ScriptPackage p;
    // The handler positions are pushed as numbers, finally before catch, and handed to
    // @@try_hook@@. The hook must be in place before array_foreach runs, and the path without a
    // throw removes it again before jumping to fin.
    p.Add("main", vmtest::WithOffsets(
                      "push.d @fin\nconv.d.v\npush.d @catch\nconv.d.v\n" + vmtest::Call("@@try_hook@@", 2) + "popz.v\n" +
                      Drop(Invoke("array_foreach", {Array({1, 2}), Fn(1)})) + vmtest::Call("@@try_unhook@@", 0) + "popz.v\n" +
                      Str("none") + "pop.v.v local.caught\nb fin\n"
                      "catch:\npop.v.v local.caught\n" + vmtest::Call("@@finish_catch@@", 0) + "popz.v\n"
                      "fin:\n" + Str("+finally") + "pop.v.v local.fin\n" + vmtest::Call("@@finish_finally@@", 0) + "popz.v\n"
                      "pushloc.v local.caught\npushloc.v local.fin\nadd.v.v\nret.v\n"),
          0, 4);
    // Index 9 of the helpers is the thrower, script 10 in the shared numbering. This package holds
    // only main before it, so here it is script 1, the one main passes with Fn(1).
    p.Add("thrower", Helpers()[9].source, 2, 0);
    p.Load();
    RValue r = p.Run("main");
    EXPECT_EQ(vmtest::Text(r), "bad+finally");
    RValue_Free(&r);
}

// Methods are made from a script number and either -16, an instance id or an unknown id, and then
// asked for their script and self or called.
TEST_F(ScriptCallbacks, MethodValuesOfScriptsKnowTheirScriptAndSelf) {
    auto* inst = new CInstance(100123, -1, true, 0, 0);
    // Rooting keeps the instance from being collected while the rows run; registering it is what
    // lets the scripts find it by the number 100123.
    Root("inst", inst);
    Instance_Register(inst);
    // A script that answers self.tag, bound to the instance by its id or to a struct.
    const std::string readTag = "push.v self.tag\nret.v\n";
    // Script 1 is read_tag and script 2 is read_arg. The tag is set in the last argument, after
    // each row's Load, since every row loads a new package. In the row with a negative range,
    // offset -1 starts at the last element of [1, 2, 3], so read_arg sees 3 as its argument 0.
    RunScriptRows({{"read_tag", readTag, 0}, {"read_arg", Arg(0) + "ret.v\n", 1}},
                  {
                      {"method_get_index of a script's method",
                       Return(Invoke("method_get_index", {Invoke("method", {Int(-16), Fn(1)})})), Real(100001)},
                      {"method_get_self of an instance is its id",
                       Return(Invoke("method_get_self", {Invoke("method", {Num(100123), Fn(1)})})), Real(100123)},
                      {"a method bound to an instance runs with it as self",
                       SetGlobal("m", Invoke("method", {Num(100123), Fn(1)})) + Return(Invoke("method_call", {Global("m"), Array({})})),
                       Real(7)},
                      {"no instance for the id", Return(Invoke("method", {Num(100999), Fn(1)})),
                       Error("Unable to find instance for id 100999")},
                      {"a code index names no script", Return(Invoke("typeof", {Invoke("method", {Int(-16), Num(123456789)})})),
                       Text("undefined")},
                      {"method_call with a negative range", Return(Invoke("method_call", {Invoke("method", {Int(-16), Fn(2)}),
                                                                                         Array({1, 2, 3}), Num(-1), Num(-2)})),
                       Real(3)},
                  },
                  [&] { SetMember(inst, "tag", 7); });
}

// Arguments reach the script in three parts: the bound ones, then those of the call, then
// undefined up to the method's length. With "b" bound, "a" passed and a length of 3, join gets
// ("b", "a", undefined) and answers "baundefined". The same is checked for a native Method_Invoke
// and for a call.v in a script.
TEST_F(ScriptCallbacks, AMethodCallPutsBoundArgumentsFirstAndPadsToItsLength) {
    vmtest::ScriptPackage p;
    // join(a, b, c): the text of its three arguments, undefined ones included.
    p.Add("join", Show(Arg(0)) + Show(Arg(1)) + "add.v.v\n" + Show(Arg(2)) + "add.v.v\nret.v\n", 0, 0);
    // callv: calls global.m with one argument through a function value.
    p.Add("callv", Str("z") + "pushi -1\nconv.i.v\n" + Global("m") + "call.v 1\nret.v\n", 0, 0);
    p.Load();
    // The struct serves only as the method's self. It is rooted at once, because the allocations
    // that follow could otherwise let a collection take it.
    CScriptObject* self = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
    Root("self", self);
    RValue fn = {{0}, 0, KIND_UNDEFINED};
    // 100000 is script 0 of this package, join, which was added first.
    RValue_SetReal(&fn, 100000);
    RValue methodArgs[2] = {{{0}, 0, KIND_UNDEFINED}, fn};
    RValue_SetObject(&methodArgs[0], self);
    RValue method = {{0}, 0, KIND_UNDEFINED};
    // The built-in is called directly from native code, with the self value as argument 0 and the
    // function as argument 1, in the order a script passes them.
    F_Method(&method, nullptr, nullptr, 2, methodArgs);
    ASSERT_EQ(method.Kind(), (uint32_t)KIND_OBJECT);
    CScriptObject* m = method.pObj;
    // Besides keeping the method alive, the name matters: callv reads the method as global.m, and
    // no other step in this test sets it.
    Root("m", m);
    // One slot for the one bound argument; the size of this object tells how many arguments go in
    // front. The length member below counts bound and passed arguments together, so 3 here leaves
    // one to be padded.
    CScriptObject* bound = CScriptObject::NewPooled(1, KIND_UNSET, OBJECT_KIND_STRUCT, true);
    RValue_SetString(&bound->slots[0], "b");
    m->AddMemberObject("[[BoundArgs]]", bound, 0);
    m->AddMemberReal("length", 3, 0);

    RValue a = {{0}, 0, KIND_UNDEFINED};
    RValue_SetString(&a, "a");
    // Method_Invoke takes an array of pointers to the arguments, unlike the built-ins, which take
    // the values in a row.
    RValue* args[1] = {&a};
    RValue result = {{0}, 0, KIND_UNDEFINED};
    Method_Invoke(nullptr, nullptr, &result, 1, &method, args);
    EXPECT_EQ(vmtest::Text(result), "baundefined");
    // The text is released before `result` is assigned again, as the assignment would only
    // overwrite the value that refers to it.
    RValue_Free(&result);

    // callv passes "z" and a self of -1 with the method on top. The bound "b" still comes first
    // and the third place is still padded, so the answer is "bzundefined".
    result = p.Run("callv");
    EXPECT_EQ(vmtest::Text(result), "bzundefined");
    RValue_Free(&result);
    RValue_Free(&a);
}

// An object made by `child` must carry the members set by both constructors, see the parent's
// statics and count as an instance of both, while its class name remains the child's own.
TEST_F(ScriptCallbacks, ConstructorsInheritThroughTheirStaticStructs) {
    // parent(x): static kind = 5; self.x = x.   child(x, y): parent(x); @@CopyStatic@@(parent); self.y = y.
    const std::string parent = Num(5) + "pop.v.v static.kind\n" + Arg(0) + "pop.v.v self.x\n" + "exit.i\n";
    // The parent runs as an ordinary call by its id, so its self.x lands on the object being made.
    // Its return value is popped, as is that of @@CopyStatic@@, to leave the stack even.
    const std::string child = Arg(0) + "call.i 100001, 1\npopz.v\n" + Fn(1) + vmtest::Call("@@CopyStatic@@", 1) + "popz.v\n" +
                              Arg(1) + "pop.v.v self.y\nexit.i\n";
    // The arguments are pushed last to first with the constructor on top, and the count of 3
    // includes the constructor. So child gets x = 1 and y = 2.
    const std::string made = Num(2) + Num(1) + Fn(2) + vmtest::Call("@@NewVSLObject@@", 3) + "pop.v.v local.o\n";
    const std::string o = "pushloc.v local.o\n";
    // Pushes the object and then reads a member of whatever is on top of the stack.
    auto member = [&](const char* name) { return o + "push.v stacktop." + std::string(name) + "\n"; };
    // parent is script 1, child script 2 and plain script 3, which lacks the constructor flag for
    // the sake of the error row. The first row combines the members as x * 10 + y, 1 * 10 + 2 =
    // 12; swapped arguments would show as 21.
    RunScriptRows({{"parent", parent, 1, true}, {"child", child, 2, true}, {"plain", Num(1) + "ret.v\n", 0}},
                  {
                      {"own members from both constructors", made + Return(member("x") + Num(10) + "mul.v.v\n" + member("y") + "add.v.v\n"),
                       Real(12)},
                      {"a static of the parent is inherited", made + Return(member("kind")), Real(5)},
                      {"instanceof the parent", made + Return(Invoke("is_instanceof", {o, Fn(1)})), Real(1)},
                      {"instanceof the child", made + Return(Invoke("is_instanceof", {o, Fn(2)})), Real(1)},
                      {"the class name is the child's", made + Return(Invoke("instanceof", {o})), Text("child")},
                      {"new of a script that is no constructor",
                       Return(Fn(3) + vmtest::Call("@@NewVSLObject@@", 1)), Error("target function for 'new' must be a constructor")},
                      {"new of nothing callable", Return(Str("x") + vmtest::Call("@@NewVSLObject@@", 1)),
                       Error("Trying to construct something that isn't a function")},
                  });
}

// A chain of scope objects is built by hand and attached to a method, in place of the one a nested
// function would get. One enclosing scope exists, so depth 1 can be read and written, while depth
// 2 must end in an error for a read and for a write alike.
TEST_F(ScriptCallbacks, ArgumentsOfAnEnclosingScopeAreReadAndWrittenThroughTheLocals) {
    vmtest::ScriptPackage p;
    // inner: returns outer argument 1 (depth 1), after replacing outer argument 0 by 9.
    p.Add("inner", Num(9) + "pop.v.v arg.#256\npush.v arg.#257\nret.v\n", 0, 0);
    p.Add("too_deep", "push.v arg.#512\nret.v\n", 0, 0);
    p.Add("write_too_deep", Num(1) + "pop.v.v arg.#512\n" + Num(0) + "ret.v\n", 0, 0);
    p.Load();
    // The scope a nested function sees: slot 0 a scope object whose slot 1 keeps the arguments.
    CScriptObject* holder = CScriptObject::NewPooled(2, KIND_UNSET, OBJECT_KIND_STRUCT, true);
    // The outer function's arguments: argument 0 is 1 and argument 1 is 2.
    RValue_SetReal(&holder->slots[0], 1);
    RValue_SetReal(&holder->slots[1], 2);
    // The links are followed from the method inwards: outer's slot 0 leads to scope, whose slot 1
    // leads to holder. Only `outer` is rooted, and the other two stay reachable through it.
    CScriptObject* scope = CScriptObject::NewPooled(2, KIND_UNSET, OBJECT_KIND_STRUCT, true);
    RValue_SetObject(&scope->slots[1], holder);
    CScriptObject* outer = CScriptObject::NewPooled(1, KIND_UNSET, OBJECT_KIND_STRUCT, true);
    RValue_SetObject(&outer->slots[0], scope);
    Root("outer", outer);
    // The index is the script number in the order of the Add calls: 0 is inner, 1 reads too deep
    // and 2 writes too deep.
    for (int32_t index : {0, 1, 2}) {
        RValue fn = {{0}, 0, KIND_UNDEFINED};
        RValue_SetReal(&fn, 100000 + index);
        RValue methodArgs[2] = {{{0}, 0, KIND_UNDEFINED}, fn};
        RValue method = {{0}, 0, KIND_UNDEFINED};
        F_Method(&method, nullptr, nullptr, 2, methodArgs);
        ASSERT_EQ(method.Kind(), (uint32_t)KIND_OBJECT);
        // The scope is a field of the method object's own class, so the general object pointer is
        // cast, after the check above that an object was made.
        auto* m = static_cast<CMethodObject*>(method.pObj);
        RValue_SetObject(&m->scope, outer);
        RValue result = {{0}, 0, KIND_UNDEFINED};
        if (index == 0) {
            Method_Invoke(nullptr, nullptr, &result, 0, &method, nullptr);
            EXPECT_EQ(result.val, 2.0);
            // The write through arg.#256 must have changed the shared arguments object itself, not
            // a copy held by the inner call.
            EXPECT_EQ(holder->slots[0].val, 9.0);
        } else {
            // Stays empty if nothing is thrown, so both checks below fail in that case as well.
            std::string message;
            try {
                Method_Invoke(nullptr, nullptr, &result, 0, &method, nullptr);
            } catch (const PZVSLException& e) {
                message = vmtest::MessageOf(e);
            }
            // A scope that is not there leaves the value unset.
            if (index == 1) {
                EXPECT_NE(message.find("(512, -2147483648) not set before reading it."), std::string::npos) << message;
            } else {
                // The two numbers are the parts of #512: argument 0 at depth 2, since 512 = 2 *
                // 256 + 0.
                EXPECT_EQ(message, "Unable to find any instance for argument scope '0 / 2'");
            }
        }
        RValue_Free(&result);
    }
}

// Targets may be an object type, an instance id or one of the negative selectors. Iterating gives
// the instances whatever their flags, while WithIterator_First and a with-block in a script leave
// out the dead ones.
TEST_F(ScriptCallbacks, TheWithIteratorVisitsEveryKindOfTarget) {
    CInstance* made[4];
    for (int n = 0; n < 4; ++n) {
        // Instances 0 to 2 are of type 7 and instance 3 is of type 8, so a walk over 7 must give
        // three and a walk over -3 all four.
        made[n] = new CInstance(100300 + n, n < 3 ? 7 : 8, true, 0, 0);
        Root(("i" + std::to_string(n)).c_str(), made[n]);
        Instance_Register(made[n]);
    }
    made[1]->instFlags |= INSTFLAG_DEACTIVATED;
    auto visit = [](int32_t target, CInstance* self, CInstance* other) {
        std::vector<CInstance*> seen;
        WithIterator it;
        WithIterator_Init(&it, target, self, other, false);
        // Current answers null at the end, or at once when the target matches nothing, so it is
        // tested before each step.
        for (CInstance* i = it.Current(); i; it.Next(), i = it.Current()) seen.push_back(i);
        return seen;
    };
    EXPECT_EQ(visit(7, nullptr, nullptr), (std::vector<CInstance*>{made[0], made[1], made[2]}));  // flags are the caller's
    EXPECT_EQ(visit(-3, nullptr, nullptr).size(), 4u);
    EXPECT_EQ(visit(100303, nullptr, nullptr), std::vector<CInstance*>{made[3]});
    EXPECT_EQ(visit(-1, made[2], made[3]), std::vector<CInstance*>{made[2]});
    EXPECT_EQ(visit(-2, made[2], made[3]), std::vector<CInstance*>{made[3]});
    // For -5 the iterator hands out the globals object as if it were an instance. It is compared
    // by address only; it is no CInstance, so its instance fields must not be read.
    EXPECT_EQ(visit(-5, nullptr, nullptr), std::vector<CInstance*>{reinterpret_cast<CInstance*>(globals)});
    EXPECT_TRUE(visit(9, nullptr, nullptr).empty());
    EXPECT_TRUE(visit(100999, nullptr, nullptr).empty());
    // The first live instance skips the deactivated one.
    made[0]->instFlags |= INSTFLAG_DESTROYED;
    // Of type 7, instance 0 is now destroyed and instance 1 deactivated, which leaves instance 2.
    EXPECT_EQ(WithIterator_First(7, nullptr, nullptr), made[2]);
    // An instance named by its id is taken when deactivated, not when destroyed.
    EXPECT_EQ(WithIterator_First(100301, nullptr, nullptr), made[1]);
    EXPECT_EQ(WithIterator_First(100300, nullptr, nullptr), nullptr);

    // A with-block over the object type runs its body for the live instances, last found first.
    vmtest::ScriptPackage p;
    // The body adds each visited instance's tag to global.order. The jump to `end` comes first, so
    // popenv decides there whether the body runs again.
    p.Add("main", "push.i 7\npushenv end\nbody:\npush.v self.tag\npush.v global.order\nadd.v.v\npop.v.v global.order\n"
                  "end:\npopenv body\npush.v global.order\nret.v\n");
    p.Load();
    // The tags equal the ids, so the sum tells who was visited: instance 2 alone gives 100302, and
    // with instance 1 as well it would be 200603.
    for (int n = 0; n < 4; ++n) SetMember(made[n], "tag", 100300 + n);
    RValue_SetReal(globals->GetMemberByName("order"), 0);
    RValue r = p.Run("main");
    EXPECT_EQ(r.val, 100302.0);  // only instance 2 is live: 0 destroyed, 1 deactivated
    RValue_Free(&r);
}

// In a room: the selectors of variable access take live instances (an id also a deactivated one);
// the iterator asked for deactivated instances walks the room's deactivated list after the pending
// lists, giving each instance once.
TEST_F(ScriptCallbacks, SelectorsAndTheDeactivatedPhaseReadTheRoomsLists) {
    CRoom room;
    // The room lives on this function's stack and the global pointer refers to it, so the pointer
    // has to be cleared before the function returns; Leave does that.
    CurrentRoom = &room;
    CInstance* made[4];
    for (int n = 0; n < 4; ++n) {
        made[n] = new CInstance(100700 + n, 7, true, 0, 0);
        Root(("r" + std::to_string(n)).c_str(), made[n]);
        Instance_Register(made[n]);
    }
    room.InsertActiveByDepth(made[0]);
    room.InsertActiveByDepth(made[1]);
    made[0]->instFlags |= INSTFLAG_DESTROYED;
    for (int n : {2, 3}) {
        made[n]->instFlags |= INSTFLAG_DEACTIVATED;
        room.AppendDeactivated(made[n]);
    }
    InstanceArray_Append(&g_InstanceActivationChanged, made[3]);  // waits to be activated
    // Declared after `room`, so it is destroyed before it, and also when a check ends the test
    // early. It empties the global pending list, takes every instance out of the room's lists
    // while the room still exists, and resets CurrentRoom. Each unlinking removes the first entry,
    // so the loops end.
    struct Leave {
        CRoom* room;
        ~Leave() {
            InstanceArray_Clear(&g_InstanceActivationChanged);
            while (CInstance* i = room->active.first) room->UnlinkFromList(i);
            while (CInstance* i = room->deactivated.first) room->UnlinkFromList(i);
            CurrentRoom = nullptr;
        }
    } leave{&room};

    EXPECT_EQ(Instance_FirstForSelector(7), made[1]);
    EXPECT_EQ(Instance_FirstForSelector(-3), made[1]);
    EXPECT_EQ(Instance_FirstForSelector(100702), made[2]) << "an id names a deactivated instance too";
    EXPECT_EQ(Instance_FirstForSelector(100700), nullptr) << "but not a destroyed one";
    EXPECT_EQ(Instance_FirstForSelector(9), nullptr);

    std::vector<CInstance*> visited;
    int32_t found = 0;
    // The selector walk takes a plain function with a user pointer, so the vector is passed
    // through that pointer; the lambda captures nothing and can be used as such a function.
    auto collect = [](CInstance* i, void* user) {
        static_cast<std::vector<CInstance*>*>(user)->push_back(i);
        return true;
    };
    EXPECT_TRUE(Instance_ForEachForSelector(7, collect, &visited, &found));
    EXPECT_EQ(visited, std::vector<CInstance*>{made[1]});
    EXPECT_EQ(found, 2) << "the live one, and the pending one counted though it is not live";

    auto walk = [](int32_t target, bool deactivated) {
        std::vector<CInstance*> seen;
        WithIterator it;
        WithIterator_Init(&it, target, nullptr, nullptr, deactivated);
        for (CInstance* i = it.Current(); i; it.Next(), i = it.Current()) seen.push_back(i);
        return seen;
    };
    // The iterator does not look at flags, so the destroyed instance 0 is given, followed by
    // instance 3 from the pending list.
    EXPECT_EQ(walk(7, false), (std::vector<CInstance*>{made[0], made[1], made[3]}));
    EXPECT_EQ(walk(7, true), (std::vector<CInstance*>{made[0], made[1], made[3], made[2]}));
    // For -3 instance 3 comes after instance 2, in the order of the deactivated list, so the
    // pending list has put nothing ahead of it.
    EXPECT_EQ(walk(-3, true), (std::vector<CInstance*>{made[0], made[1], made[2], made[3]}));
}

// An instance listed in the room and again in the pending-change lists runs once, in its first
// place; one only in a pending list comes after the room's. Three or more run last found first.
TEST_F(ScriptCallbacks, AWithBlockRunsEachInstanceOnceInTheOrderFound) {
    CInstance* made[4];
    for (int n = 0; n < 4; ++n) {
        made[n] = new CInstance(100500 + n, 7, true, 0, 0);
        Root(("w" + std::to_string(n)).c_str(), made[n]);
        if (n < 3) Instance_Register(made[n]);  // the fourth only just changed to the type
    }
    // Instance 0 is now listed three times and instance 1 twice, counting their registration.
    // Instance 3 can be found only through this list, which puts it last and therefore makes it
    // run first.
    InstanceArray_Append(&g_InstanceObjectChanged, made[0]);
    InstanceArray_Append(&g_InstanceObjectChanged, made[3]);
    InstanceArray_Append(&g_InstanceActivationChanged, made[0]);
    InstanceArray_Append(&g_InstanceActivationChanged, made[1]);

    vmtest::ScriptPackage p;
    p.Add("main", "push.i 7\npushenv end\nbody:\npush.v global.order\npush.d 10\nconv.d.v\nmul.v.v\npush.v self.tag\nadd.v.v\n"
                  "pop.v.v global.order\nend:\npopenv body\npush.v global.order\nret.v\n");
    p.Load();
    for (int n = 0; n < 4; ++n) SetMember(made[n], "tag", n + 1);
    RValue_SetReal(globals->GetMemberByName("order"), 0);
    RValue r = p.Run("main");
    EXPECT_EQ(r.val, 4321.0);  // found 1, 2, 3, 4: each once, visited from the last found
    RValue_Free(&r);
    // These lists are global and outlive the test, so they are emptied for the next one.
    InstanceArray_Clear(&g_InstanceObjectChanged);
    InstanceArray_Clear(&g_InstanceActivationChanged);
}

// In a running room the same: the room's instances in the order of its list, each once, whether or not
// one of them is also waiting in a pending-change list (with one there, the walk also reads those).
TEST_F(ScriptCallbacks, AWithBlockInARoomRunsEachInstanceOnceInTheOrderFound) {
    CRoom room;
    CurrentRoom = &room;
    struct Leave {
        CRoom* room;
        ~Leave() {
            InstanceArray_Clear(&g_InstanceObjectChanged);
            while (CInstance* i = room->active.first) room->UnlinkFromList(i);
            CurrentRoom = nullptr;
        }
    } leave{&room};
    // Instance 3 is of type 8 and is in the room with the others, but its tag 4 must not show up
    // in the result.
    CInstance* made[4];
    for (int n = 0; n < 4; ++n) {
        made[n] = new CInstance(100600 + n, n < 3 ? 7 : 8, true, 0, 0);
        Root(("m" + std::to_string(n)).c_str(), made[n]);
        Instance_Register(made[n]);
        room.InsertActiveByDepth(made[n]);
    }
    vmtest::ScriptPackage p;
    p.Add("main", "push.i 7\npushenv end\nbody:\npush.v global.order\npush.d 10\nconv.d.v\nmul.v.v\npush.v self.tag\nadd.v.v\n"
                  "pop.v.v global.order\nend:\npopenv body\npush.v global.order\nret.v\n");
    p.Load();
    for (int n = 0; n < 4; ++n) SetMember(made[n], "tag", n + 1);
    // The place InsertActiveByDepth gives to instances of equal depth is not assumed. The tags are
    // read from the list as it stands: id 100602 gives tag 3.
    std::vector<int> order;
    for (CInstance* i = room.active.first; i; i = i->nextInRoom)
        if (i->objectIndex == 7) order.push_back((int)(i->id - 100600 + 1));
    ASSERT_EQ(order.size(), 3u);
    // Visited from the last found: the list's order backwards.
    const double expected = order[2] * 100 + order[1] * 10 + order[0];
    // The second round adds instance 1, which is already in the room's list, to a pending list and
    // expects the same number. The order is set back to 0 each time, since the body builds on its
    // old value.
    for (bool pending : {false, true}) {
        SCOPED_TRACE(pending);
        if (pending) InstanceArray_Append(&g_InstanceObjectChanged, made[1]);
        RValue_SetReal(globals->GetMemberByName("order"), 0);
        RValue r = p.Run("main");
        EXPECT_EQ(r.val, expected);
        RValue_Free(&r);
    }
}

// An instance made from an object type has no constructor of its own, so the match goes by name:
// the type is called "obj_enemy", as is script 0, and script 1 has another name. The answer must
// be 1 for the first and 0 for the second.
TEST_F(ScriptCallbacks, IsInstanceofComparesAnInstancesObjectTypeWithTheConstructorsName) {
    vmtest::ScriptPackage p;
    p.Add("obj_enemy", "exit.i\n");
    p.Add("obj_friend", "exit.i\n");
    p.Load();
    const int32_t type = Object_AddInternal();
    ASSERT_NE(Object_Get(type), nullptr);
    Object_Get(type)->SetName("obj_enemy");
    auto* inst = new CInstance(100400, type, false, 0, 0);
    Root("inst", inst);
    for (int32_t script : {0, 1}) {
        RValue args[2] = {{{0}, 0, KIND_UNDEFINED}, {{0}, 0, KIND_UNDEFINED}};
        RValue_SetObject(&args[0], inst);
        RValue_SetReal(&args[1], 100000 + script);
        RValue result = {{0}, 0, KIND_UNDEFINED};
        F_IsInstanceof(&result, nullptr, nullptr, 2, args);
        EXPECT_EQ(result.Kind(), (uint32_t)KIND_BOOL);
        EXPECT_EQ(result.val, script == 0 ? 1.0 : 0.0) << script;
    }
    // The instance leaves its object type's lists before the type goes.
    Unroot("inst");
    // The instance must be collected before Object_Delete, since it belongs to the type; with its
    // root gone, nothing in the test keeps it alive.
    GC_Collect(4);
    GC_Collect(4);
    Object_Delete(type);
}

}  // namespace

namespace {

using namespace scriptcallbacks;
using vmtest::Error;
using vmtest::Real;
using vmtest::Text;

// Names a built-in function, where Fn names a script of the package by number.
std::string FnRef(const std::string& name) { return "push.i fn:" + name + "\nconv.i.v\n"; }
// f() through a function value: the self value, then the function, no arguments.
std::string CallValue(const std::string& function) { return Int(-1) + function + "call.v 0\n"; }

// A built-in called with fewer arguments than it was registered with finds undefined in the
// missing places, whichever way the call arrives. string_length without an argument thus measures
// the text "undefined" and answers 9, and string_replace given only "abc" finds nothing to replace
// and returns it unchanged.
TEST_F(ScriptCallbacks, BuiltInsSeeTheirRegisteredArgumentCountOnEveryCallPath) {
    const std::string unbound = Int(-16);
    RunScriptRows({}, {
        {"call.i with fewer arguments", Return("push.s \"abc\"\nconv.s.v\ncall.i string_replace, 1\n"), Text("abc")},
        {"call.v of a built-in's index", Return(CallValue(FnRef("string_length"))), Real(9)},
        {"call.v of a built-in's method value", Return(CallValue(Invoke("method", {unbound, FnRef("string_length")}))), Real(9)},
        {"method_call of a built-in's index", Return(Invoke("method_call", {FnRef("string_length"), Array({})})), Real(9)},
        {"method_call of a built-in's method value",
         Return(Invoke("method_call", {Invoke("method", {unbound, FnRef("string_replace")}), Str("xyz") + vmtest::Call("@@NewVSLArray@@", 1)})),
         Text("xyz")},
        {"array_map with a built-in taking more than the walk passes",
         Return(Show(Invoke("array_map", {Str("abc") + vmtest::Call("@@NewVSLArray@@", 1), FnRef("string_replace")}))),
         Text("[ \"abc\" ]")},
        {"a number getter reading the padding", Return(CallValue(FnRef("clamp"))),
         Error("clamp argument 1 incorrect type (undefined) expecting a Number (PZGR)")},
    });
}

// The callee overwrites its argument and then fails, so the call is left through an exception. The
// element in the caller's array must still be its old text afterwards, neither replaced nor
// released.
TEST_F(ScriptCallbacks, ACalleeThatReplacesItsArgumentAndRaisesLeavesTheCallersValueAlone) {
    // assign(a): a = "replaced"; then an error.
    const std::string assign = Str("replaced") + "pop.v.v arg.#0\n" + Invoke("real", {Str("xyz")}) + "ret.v\n";
    const std::string arr = Global("arr");
    // Makes a one-element array whose text is built at run time, "sss". Both callers fill it anew,
    // so the second round does not depend on the first.
    const std::string fill = SetGlobal("arr", Invoke("string_repeat", {Str("s"), Num(3)}) + vmtest::Call("@@NewVSLArray@@", 1));
    vmtest::ScriptPackage p;
    p.Add("map", fill + Return(Invoke("array_map", {arr, Fn(3)})), 0, 4);
    p.Add("call", fill + Return(Invoke("method_call", {Invoke("method", {Int(-16), Fn(3)}), arr})), 0, 4);
    p.Add("show", Return(Show(arr)), 0, 4);
    // The fourth script added, hence the Fn(3) used by the two callers above.
    p.Add("assign", assign, 1, 4);
    p.Load();
    for (const char* caller : {"map", "call"}) {
        SCOPED_TRACE(caller);
        EXPECT_THROW(p.RunRaw(caller), PZVSLException);
        // Run as a separate call once the exception is out, reading the array through the global
        // that both callers filled.
        RValue shown = p.Run("show");
        EXPECT_EQ(vmtest::Text(shown), "[ \"sss\" ]");
        RValue_Free(&shown);
    }
}

// Each script here calls itself through a built-in, so every round adds a native call as well as a
// script call. The limit must turn that into a script error before the native stack runs out.
TEST_F(ScriptCallbacks, NestingThroughBuiltInsStopsWithAStackOverflowError) {
    const int32_t saved = g_VMNestingLimit;
    // A low limit keeps the recursion short. The number also appears in the expected message
    // below, so the two have to be changed together.
    g_VMNestingLimit = 16;
    // Puts the old limit back however the test ends; the limit is global and would otherwise hold
    // for later tests too.
    struct Restore {
        int32_t saved;
        ~Restore() { g_VMNestingLimit = saved; }
    } restore{saved};
    const std::string overflow = "VM stack overflow: more than 16 nested script calls through built-ins (runaway recursion?)";
    // Numbered as usual from 1: deep calls script 1, sorter sorts with script 2 and mapper maps
    // with script 3, each naming itself. In the last row string_length measures the numbers 1 and
    // 2 as texts of one character, hence "[ 1,1 ]".
    RunScriptRows({{"deep", Invoke("method_call", {Invoke("method", {Int(-16), Fn(1)}), vmtest::Call("@@NewVSLArray@@", 0)}) + "ret.v\n", 0},
                   {"sorter", Drop(Invoke("array_sort", {Array({2, 1}), Fn(2)})) + Num(0) + "ret.v\n", 2},
                   {"mapper", Return(Invoke("array_map", {Array({1}), Fn(3)})), 2}},
                  {
                      {"a script that calls itself through method_call", Return("call.i 100001, 0\n"), Error(overflow)},
                      {"a comparator that sorts with itself", Return(Invoke("array_sort", {Array({2, 1}), Fn(2)})), Error(overflow)},
                      {"a map callback that maps with itself", Return(Invoke("array_map", {Array({1}), Fn(3)})), Error(overflow)},
                      {"nesting within the bound runs", Return(Show(Invoke("array_map", {Array({1, 2}), FnRef("string_length")}))),
                       Text("[ 1,1 ]")},
                  });
}

// A pointer value is a stack-top target only while it points at a registered instance (a collision
// list's entries are such pointers): one that has gone, or ptr() of a number, is not read as an
// object but cannot be resolved.
void* g_pointer = nullptr;
// Hands the script whatever address the current case has put in g_pointer; a built-in has no
// parameter for such data, so a global carries it.
void PointerTarget(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetPtr(r, g_pointer); }

// The script stores 4 in member m of the pointer's target and reads it back. With a live instance
// the answer is 4; otherwise the first store must already fail.
TEST_F(ScriptCallbacks, PointerTargetsAreLiveInstancesOnly) {
    // Registered only if the name is not yet known, so running the test again in one process does
    // not add it twice.
    if (Function_Find("vm_pointer_target") < 0) Function_Register("vm_pointer_target", PointerTarget, 0);
    auto* instance = new CInstance(100456, -1, true, 0, 0);
    Root("pointed", instance);
    Instance_Register(instance);
    vmtest::ScriptPackage p;
    p.Add("main",
          "push.d 4\nconv.d.v\ncall.i vm_pointer_target, 0\npop.v.v stacktop.m\n"
          "call.i vm_pointer_target, 0\npush.v stacktop.m\nret.v\n",
          0, 1);
    p.Load();
    // The order matters: the last case unregisters the instance and nothing registers it again. By
    // then member m exists from the first case, so the failure can only come from the missing
    // registration.
    const struct {
        const char* what;
        void* address;
        bool unregister;
        bool resolved;
    } cases[] = {
        {"a live instance", instance, false, true},
        {"an address that is no instance", reinterpret_cast<void*>(uintptr_t(0x414141414140)), false, false},
        {"an instance no longer registered", instance, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The instance is still rooted, so its memory remains valid; only its entry in the
        // registry is gone.
        if (c.unregister) Instance_Unregister(instance);
        g_pointer = c.address;
        std::string error;
        // Starts as undefined, so the free at the end of the round has a proper value to work on
        // when RunRaw throws.
        RValue r = {{0}, 0, KIND_UNDEFINED};
        try {
            r = p.RunRaw("main");
        } catch (const PZVSLException& e) {
            error = vmtest::MessageOf(e);
        }
        if (c.resolved) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(RValue_ToReal(&r), 4.0);
        } else {
            EXPECT_NE(error.find("cannot be resolved."), std::string::npos) << error;
        }
        RValue_Free(&r);
    }
    // Leaves no address of this test's instance behind in the global.
    g_pointer = nullptr;
}

}  // namespace

}  // namespace VM_ScriptCallbacks_test
