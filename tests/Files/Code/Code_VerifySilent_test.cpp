// Handlers that report an error and return in the silent mode (is_nan and is_infinity read their
// argument silently, and a struct's valueOf runs script there) must leave the stack the load-time
// check expects, or later instructions read package bytes as values.
#include <gtest/gtest.h>

#include <string>

#include "Files/Code/Code_Error.h"
#include "Platform/ScriptSemantics.h"
#include "VM_TestSupport.h"
#include "kit/RuntimeState.h"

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

}  // namespace
