// Handlers that report an error and return in the silent mode (is_nan and is_infinity read their
// argument silently, and a struct's valueOf runs script there) must leave the stack the load-time
// check expects, or later instructions read package bytes as values.
#include <gtest/gtest.h>

#include <string>

#include "Files/Code/Code_Error.h"
#include "Platform/ScriptSemantics.h"
#include "VM_TestSupport.h"
#include "kit/RuntimeState.h"

namespace Code_VerifySilent_test {

namespace {

TEST(CodeVerifySilent, AWithOverAnArrayInSilentModeLeavesNoRecordToForge) {
    if (Function_Find("@@NewVSLArray@@") < 0) JS_RegisterBuiltins();
    // Three words that would be read as a with record of one instance: self and other at 0x414141414140.
    const std::string forged = "push.l 0x414141414140\npush.l 0x414141414140\npush.l 0\n";
    vmtest::Program p;
    p.Add("main", "push.d 1\nconv.d.v\npush.i 0\nbreak.e -1\npop.v.v local.a[]\n" + forged +
                      "pushloc.v local.a\npushi.e -9\npushenv end\nbody:\nend:\npopenv body\npush.v self.foo\npopz.v\npopz.l\npopz.l\npopz.l\n"
                      "push.d 1\nconv.d.v\nret.v",
          0, 4);
    p.Load();
    {
        ErrorSilentScope silent;
        RValue r = p.Run(0);
        RValue_Free(&r);
    }
    kit::ResetErrorState();
    SUCCEED();  // reaching here without a wild self is the point
}

TEST(CodeVerifySilent, ACallOfAnInvalidFunctionValueInSilentModeLeavesItsResultInPlaceOfItsOperands) {
    // 42 lies below the call; the call's function, self and argument give way to one undefined result.
    vmtest::Program p;
    p.Add("main", "push.d 42\nconv.d.v\npush.d 5\nconv.d.v\npush.i -1\nconv.i.v\npush.d 99998\nconv.d.v\ncall.v 1\n"
                  "popz.v\nret.v",
          0, 1);
    p.Load();
    double value = 0;
    {
        ErrorSilentScope silent;
        RValue r = p.Run(0);
        value = RValue_ToReal(&r);
        RValue_Free(&r);
    }
    kit::ResetErrorState();
    EXPECT_EQ(value, 42);
}

}  // namespace

}  // namespace Code_VerifySilent_test
