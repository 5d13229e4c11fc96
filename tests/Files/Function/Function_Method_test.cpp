// Method values, method_call ranges (positive, negative and outside the array), method_get_index and
// method_get_self, weak references before and after a collection, instanceof and is_instanceof, and
// the type tests that need objects.
#include <string>
#include <vector>

#include "FunctionTestUtil.h"

namespace Function_Method_test {

namespace {

using MethodBuiltins = ObjectBuiltinTest;

// Holds the arguments of the latest Collect call. The built-in function signature has no room for
// test data, so CallRange reads them back from here.
std::vector<double> g_args;
// Serves as the function behind the methods made with MethodOf in these tests. It replaces the
// recorded list instead of appending, so g_args holds the arguments of one call, and it returns
// their count, which lets a test check how many were passed without reading g_args.
void Collect(RValue* r, CInstance*, CInstance*, int32_t argc, RValue* a) {
    g_args.clear();
    for (int32_t i = 0; i < argc; ++i) g_args.push_back(a[i].val);
    RValue_SetReal(r, argc);
}

// Runs method_call on m and array, passes the numbers of rest as further real arguments, and
// returns what Collect received.
std::vector<double> CallRange(const Val& m, const Val& array, std::initializer_list<double> rest) {
    std::vector<Val> args{m, array};
    for (double d : rest) args.push_back(Val::Real(d));
    // The marker -1 keeps two outcomes apart: a call that does not reach Collect leaves {-1},
    // while one that passes an empty range leaves {}. Without it the previous call's arguments
    // could pass for this one's.
    g_args = {-1};
    BuiltinTest::CallWith("method_call", args);
    return g_args;
}

// The numbers after the array are a start and a signed count. A negative start counts from the end
// and a negative count walks backwards: {-1, -2} on {1, 2, 3} begins at 3 and gives {3, 2}. A
// start before the front is clamped, so {-10, -2} begins at 1 and finds nothing further back. A
// start past the end gives nothing going forward, as {3} shows, but {3, -1} still gives the last
// element.
TEST_F(MethodBuiltins, MethodCallRangesForwardBackwardAndClamped) {
    // A function object of length 0 sees exactly the arguments of the range.
    const Val m = MethodOf(Collect, 0);
    const Val a = Reals({1, 2, 3});
    struct Case {
        std::initializer_list<double> rest;
        std::vector<double> args;
    } cases[] = {
        {{}, {1, 2, 3}},       {{1}, {2, 3}},         {{-1, -2}, {3, 2}},   {{0, 10}, {1, 2, 3}},
        {{2, -10}, {3, 2, 1}}, {{-10}, {1, 2, 3}},    {{3, -1}, {3}},       {{3}, {}},
        {{10, 2}, {}},         {{-10, -2}, {1}},      {{1, 0}, {}},
    };
    for (const Case& c : cases) {
        // All rows share one expectation, so the numbers of the row are printed to tell which one
        // failed.
        std::string label;
        for (double d : c.rest) label += std::to_string(d) + " ";
        EXPECT_EQ(CallRange(m, a, c.rest), c.args) << label;
    }
    // The expected list is empty and not {-1}: the method still runs, with no arguments, when the
    // array has nothing to give.
    EXPECT_EQ(CallRange(m, Reals({}), {0, -3}), std::vector<double>{});
    EXPECT_EQ(Call("method_call", {m, Reals({4, 5})}).Real(), 2);  // the call's return value
    // One of length 3 sees at least three, the missing ones undefined.
    EXPECT_EQ(Call("method_call", {MethodOf(Collect, 3), Reals({4})}).Real(), 3);
    // The message numbers arguments from 0, so argument 1 is the array.
    EXPECT_RAISES(Call("method_call", {m, Val::Real(1)}), "method_call : argument 1 must be an array");
    EXPECT_EQ(Call("method_call", {m}).Kind(), KIND_UNDEFINED);
}

// Binds a built-in by its index, first to undefined and then to a struct, and reads both parts
// back with method_get_self and method_get_index. A method also counts as a struct for is_struct,
// while the bare index is not a method.
TEST_F(MethodBuiltins, MethodOfABuiltinIndexAndItsParts) {
    const int32_t index = Function_Find("angle_difference");
    Val unbound = Call("method", {Val::Undefined(), Val::Real(index)});
    ASSERT_EQ(unbound.Kind(), KIND_OBJECT);
    EXPECT_EQ(unbound.v.pObj->kind, OBJECT_KIND_METHOD);
    RValue* length = unbound.v.pObj->GetMemberByKnownName("length");
    ASSERT_NE(length, nullptr);
    // angle_difference takes two arguments, and the length member of the method reports that.
    EXPECT_EQ(length->val, 2);
    EXPECT_EQ(Call("method_get_self", {unbound}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("method_get_index", {unbound}).Real(), index);
    EXPECT_EQ(Call("typeof", {unbound}).Text(), "method");
    EXPECT_EQ(Call("is_method", {unbound}).Real(), 1);
    EXPECT_EQ(Call("is_struct", {unbound}).Real(), 1);
    EXPECT_EQ(Call("is_method", {Val::Real(index)}).Real(), 0);
    // Calling it runs the built-in.
    EXPECT_EQ(Call("method_call", {unbound, Reals({10, 350})}).Real(), 20);

    CScriptObject* s = NewStruct();
    Root("s", s);
    Val bound = Call("method", {StructVal(s), Val::Real(index)});
    Val self = Call("method_get_self", {bound});
    ASSERT_EQ(self.Kind(), KIND_OBJECT);
    // Pointers are compared because the method must hand back the very same struct, not one that
    // looks like it.
    EXPECT_EQ(self.v.pObj, s);

    // Unresolvable functions give undefined without a message.
    EXPECT_EQ(RaisedMessage([&] { EXPECT_EQ(Call("method", {StructVal(s), Val::Real(123456789)}).Kind(), KIND_UNDEFINED); }), "");
    EXPECT_EQ(Call("method", {StructVal(s), StructVal(s)}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("method", {StructVal(s), MethodOf(Collect)}).Kind(), KIND_UNDEFINED);  // a built-in's method
    // -16 is accepted as the first argument, whereas -1 and an id that belongs to no instance
    // raise an error.
    EXPECT_EQ(Call("method", {Val::Real(-16), Val::Real(index)}).Kind(), KIND_OBJECT);
    EXPECT_RAISES(Call("method", {Val::Real(-1), Val::Real(index)}), "Unable to find instance for id -1");
    EXPECT_RAISES(Call("method", {Val::Real(123456), Val::Real(index)}), "Unable to find instance for id 123456");

    // Collect has no function index, which is reported as -1. An array raises an error, and a
    // plain number gives undefined.
    EXPECT_EQ(Call("method_get_index", {MethodOf(Collect)}).Real(), -1);
    EXPECT_RAISES(Call("method_get_index", {Reals({})}), "unhandled type for JS_IsCallable 2");
    EXPECT_EQ(Call("method_get_index", {Val::Real(3)}).Kind(), KIND_UNDEFINED);
}

// The order of steps matters. The target stays rooted while the references are made and first
// read, then loses its root so that only weak references lead to it. Those must not keep it, so
// after the collections both report it dead.
TEST_F(MethodBuiltins, WeakReferencesDieWithTheirTarget) {
    CScriptObject* target = NewStruct();
    Root("target", target);
    Val created = Call("weak_ref_create", {StructVal(target)});
    ASSERT_EQ(created.Kind(), KIND_OBJECT);
    CScriptObject* weakRef = created.v.pObj;
    // The reference needs a root of its own, or the collections below could take it along with the
    // target.
    Root("ref", weakRef);
    Val otherRef = Call("weak_ref_create", {StructVal(target)});
    Root("ref2", otherRef.v.pObj);

    EXPECT_EQ(Call("weak_ref_alive", {created}).Kind(), KIND_BOOL);
    EXPECT_EQ(Call("weak_ref_alive", {created}).Real(), 1);
    EXPECT_EQ(Call("weak_ref_any_alive", {ArrayOf({created, otherRef})}).Real(), 1);
    // One element that is no weak reference voids the whole answer, even though the other one is
    // alive.
    EXPECT_EQ(Call("weak_ref_any_alive", {ArrayOf({created, Val::Real(5)})}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("weak_ref_any_alive", {ArrayOf({created}), Val::Real(1)}).Kind(), KIND_UNDEFINED);  // empty range
    EXPECT_EQ(Call("weak_ref_alive", {Val::Real(1)}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("instanceof", {created}).Text(), "weakref");

    Unroot("target");
    GC_Collect(4);
    GC_Collect(4);
    EXPECT_EQ(Call("weak_ref_alive", {created}).Real(), 0);
    Val any = Call("weak_ref_any_alive", {ArrayOf({created, otherRef})});
    // The kind is checked as well, because undefined is the answer for unsuitable elements and
    // must not be mistaken for a dead target.
    EXPECT_EQ(any.Kind(), KIND_BOOL);
    EXPECT_EQ(any.Real(), 0);

    // An array without elements raises an error, unlike the empty range above, which gives
    // undefined.
    EXPECT_RAISES(Call("weak_ref_any_alive", {Reals({})}), "array passed to weak_ref_any_alive is invalid");
    EXPECT_RAISES(Call("weak_ref_any_alive", {Val::Real(1)}), "first argument to weak_ref_any_alive is not an array");
    EXPECT_RAISES(Call("weak_ref_any_alive", {}), "incorrect number of arguments to weak_ref_any_alive");
    EXPECT_RAISES(Call("weak_ref_create", {Val::Real(1)}), "invalid argument passed to weak_ref_create");
    EXPECT_RAISES(Call("weak_ref_create", {}), "incorrect number of arguments to weak_ref_create");
    EXPECT_RAISES(Call("weak_ref_alive", {created, created}), "incorrect number of arguments to weak_ref_alive");
}

// Checks how a stored class name becomes the reported one. The prefix vsl_Script_ is cut, so
// vsl_Script_Foo gives Foo, and ___struct___17 gives plain struct without its number. The second
// half checks is_instanceof, which goes by the prototype.
TEST_F(MethodBuiltins, InstanceofNamesTheClass) {
    CScriptObject* script = NewStruct();
    script->className = "vsl_Script_Foo";
    CScriptObject* literal = NewStruct();
    literal->className = "___struct___17";
    CScriptObject* plain = NewStruct();
    plain->className = nullptr;
    CScriptObject* shortName = NewStruct();
    // This name is shorter than the prefix it resembles, so nothing may be cut and it comes back
    // whole.
    shortName->className = "vsl_Scrip";
    Root("a", script);
    Root("b", literal);
    Root("c", plain);
    Root("d", shortName);
    EXPECT_EQ(Call("instanceof", {StructVal(script)}).Text(), "Foo");
    EXPECT_EQ(Call("instanceof", {StructVal(literal)}).Text(), "struct");
    EXPECT_EQ(Call("instanceof", {StructVal(plain)}).Text(), "<unknown>");
    EXPECT_EQ(Call("instanceof", {StructVal(shortName)}).Text(), "vsl_Scrip");
    EXPECT_EQ(Call("instanceof", {StructVal(globals)}).Text(), globals->className ? globals->className : "global");
    EXPECT_EQ(Call("instanceof", {MethodOf(Collect)}).Text(), "function");
    EXPECT_EQ(Call("instanceof", {Val::Real(1)}).Kind(), KIND_UNDEFINED);
    EXPECT_RAISES(Call("instanceof", {}), "too many arguments to instanceof");

    // A prototype named like the constructor (here a built-in, by its index).
    CScriptObject* proto = NewStruct();
    proto->className = "angle_difference";
    CScriptObject* made = NewStruct();
    // Only the prototype carries the constructor's name, so a match for made has to come through
    // this link.
    made->prototype = proto;
    Root("p", proto);
    Root("m", made);
    const Val ctor = Val::Real(Function_Find("angle_difference"));
    Val yes = Call("is_instanceof", {StructVal(made), ctor});
    EXPECT_EQ(yes.Kind(), KIND_BOOL);
    EXPECT_EQ(yes.Real(), 1);
    EXPECT_EQ(Call("is_instanceof", {StructVal(proto), ctor}).Real(), 0);  // the struct itself is not looked at
    // A value that is no object answers 0 instead of raising an error.
    EXPECT_EQ(Call("is_instanceof", {Val::Real(3), ctor}).Real(), 0);
    EXPECT_EQ(Call("is_instanceof", {StructVal(made), MethodOf(Collect)}).Real(), 0);
}

// is_matrix wants 16 elements that are all numbers. A new array of 16 passes, and an int32 at
// index 3 keeps it passing, but the string at index 5 turns the answer to 0. An array of 15 fails
// on its size alone.
TEST_F(MethodBuiltins, MatrixTestLooksAtTheElements) {
    Val matrix = Call("array_create", {Val::Real(16)});
    EXPECT_EQ(Call("is_matrix", {matrix}).Real(), 1);
    Call("array_set", {matrix, Val::Real(3), Val::Int32(3)});
    EXPECT_EQ(Call("is_matrix", {matrix}).Real(), 1);
    Call("array_set", {matrix, Val::Real(5), Val::Str("x")});
    EXPECT_EQ(Call("is_matrix", {matrix}).Real(), 0);
    EXPECT_EQ(Call("is_matrix", {Call("array_create", {Val::Real(15)})}).Real(), 0);
    EXPECT_EQ(Call("is_array", {matrix}).Real(), 1);
    EXPECT_EQ(Call("typeof", {matrix}).Text(), "array");
    CScriptObject* s = NewStruct();
    Root("s", s);
    EXPECT_EQ(Call("is_struct", {StructVal(s)}).Real(), 1);
    EXPECT_EQ(Call("typeof", {StructVal(s)}).Text(), "struct");
    EXPECT_EQ(Call("pzAsm", {Val::Str("nop")}).Kind(), KIND_UNDEFINED);
}

}  // namespace

}  // namespace Function_Method_test
