// Calls: scripts calling scripts with arguments and locals, calls through function values (numbers
// naming built-ins and scripts, native method objects), their error texts and stack bounds.
#include "VM_TestSupport.h"

#include <string>

#include "Files/Code/Code_Function.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/MethodObject.h"

namespace VM_Call_test {

namespace {

CScriptObject* s_seenSelf = nullptr;

// With no arguments it returns -1 and never touches args[0]; otherwise it doubles the first
// argument, so 3 gives 6.
void Twice(RValue* r, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    s_seenSelf = reinterpret_cast<CScriptObject*>(self);
    RValue_SetReal(r, argc > 0 ? 2 * args[0].val : -1);
}

// Wraps Twice in a function object, so a script can get a native method as a value instead of
// naming the built-in by its index.
void MakeMethod(RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetObject(r, JS_CreateBuiltinFunction(Twice, 1, false));
}

class VMCallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A negative index means the name is not registered yet. Both functions are registered
        // together, so finding one stands for both and a repeated suite set-up registers nothing
        // twice.
        if (Function_Find("vm_twice") < 0) {
            Function_Register("vm_twice", Twice, 1);
            Function_Register("vm_make_method", MakeMethod, 0);
        }
    }
    void SetUp() override {
        // The error tests need errors to be raised, and the silent setting outlives a single test,
        // so it is set again before each one.
        Error_SetSilent(false);
        BuiltinVariable_Init();
        s_seenSelf = nullptr;
    }
    vmtest::Program program;
};

}  // namespace

// Arguments are pushed last to first, so arg.#0 is 5 and arg.#1 is 6: sum stores 11 and scale
// returns 22. Scripts are numbered from 100000 in the order they are added, so the Add calls must
// keep their order.
TEST_F(VMCallTest, ScriptsCallScriptsWithArgumentsAndLocals) {
    // main(5, 6) -> sum(a, b) keeps a + b in a local and returns it times two through scale().
    program.Add("main", "push.d 6\nconv.d.v\npush.d 5\nconv.d.v\ncall.i 100001, 2\nret.v");
    program.Add("sum", "push.v arg.#0\npush.v arg.#1\nadd.v.v\npop.v.v local.total\n"
                       "pushloc.v local.total\ncall.i 100002, 1\nret.v", 2, 1);
    program.Add("scale", "push.v arg.#0\npush.d 2\nconv.d.v\nmul.v.v\npop.v.v local.total\npushloc.v local.total\nret.v", 1, 1);
    program.Load();
    RValue r = program.Run(0);
    EXPECT_EQ(r.val, 22.0);
}

// call.v takes the function value from the top of the stack, with the instance below it and the
// arguments below that.
TEST_F(VMCallTest, CallsThroughFunctionValues) {
    struct Case {
        const char* name;
        const char* source;
        double expected;
    } cases[] = {
        {"built-in index", "push.d 3\nconv.d.v\npushi -1\nconv.i.v\npush.i fn:vm_twice\nconv.i.v\ncall.v 1\nret.v", 6},
        {"script id", "push.d 3\nconv.d.v\npushi -1\nconv.i.v\npush.i 100001\nconv.i.v\ncall.v 1\nret.v", 4},
        {"native method", "push.d 5\nconv.d.v\npushi -1\nconv.i.v\ncall.i vm_make_method, 0\ncall.v 1\nret.v", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::Program p;
        p.Add("main", c.source);
        // Added second in every case so that it is script 100001; only the script id case calls
        // it, giving 3 + 1 = 4.
        p.Add("plus_one", "push.v arg.#0\npush.d 1\nconv.d.v\nadd.v.v\nret.v", 1, 1);
        p.Load();
        RValue r = p.Run(0);
        EXPECT_EQ(r.val, c.expected);
    }
}

TEST_F(VMCallTest, BadFunctionValuesAndShortStacksReportClearly) {
    vmtest::UncheckedCode unchecked;  // malformed code on purpose: the run-time checks themselves
    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        {"pushi -1\nconv.i.v\npush.i 77777\nconv.i.v\ncall.v 0\nret.v", "attempting to call invalid function with script index 77777"},
        {"pushi -1\nconv.i.v\npush.s \"f\"\nconv.s.v\ncall.v 0\nret.v", "Invalid callv target #2"},
        {"pushi -1\nconv.i.v\npush.i fn:vm_twice\nconv.i.v\ncall.v 3\nret.v", "DoCall :: Execution Error - 3 arguments called but the stack holds fewer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        vmtest::Program p;
        p.Add("main", c.source);
        p.Load();
        // The whole message must match, not just its beginning.
        EXPECT_EQ(p.RunError(0), c.error);
    }
}

TEST_F(VMCallTest, MethodInvokeCallsNumbersAndMethods) {
    RValue fn = {{0}, 0, KIND_UNDEFINED};
    RValue_SetReal(&fn, Function_Find("vm_twice"));
    RValue arg = {{0}, 0, KIND_UNDEFINED};
    RValue_SetReal(&arg, 21);
    // Method_Invoke takes an array of pointers to values, while a native function such as Twice
    // receives the values themselves in a row.
    RValue* args[1] = {&arg};
    RValue result = {{0}, 0, KIND_UNDEFINED};
    Method_Invoke(nullptr, nullptr, &result, 1, &fn, args);
    EXPECT_EQ(result.val, 42.0);
    RValue_SetString(&fn, "nope");
    try {
        Method_Invoke(nullptr, nullptr, &result, 1, &fn, args);
        // Reached only if nothing was thrown; the failure is not fatal, so fn is still freed
        // below.
        ADD_FAILURE() << "no error";
    } catch (const PZVSLException& e) {
        // rfind with position 0 matches only at the start, so the message may go on after this
        // text.
        EXPECT_EQ(vmtest::MessageOf(e).rfind("argument is not a method, unable to call", 0), 0u);
    }
    // fn holds a string by now, which has to be released; the number it held before needed no
    // release.
    RValue_Free(&fn);
}

}  // namespace VM_Call_test
