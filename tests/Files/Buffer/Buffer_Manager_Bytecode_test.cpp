// The buffer built-ins called from VSL bytecode: a script makes a buffer, writes a text, seeks back
// and reads it; a second script reads from a buffer index that names nothing and is stopped.
#include "../Code/VM_TestSupport.h"
#include "../../Platform/RValue_TestUtil.h"
#include "../IO/FileRoots.h"

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Function.h"

namespace Buffer_Manager_Bytecode_test {

namespace {

class BufferBytecode : public FileRoots {
protected:
    void SetUp() override {
        FileRoots::SetUp();
        Function_Free();
        Buffer_FreeAll();
        Buffer_Manager_Init();
        Error_SetSilent(false);
        Error_SetVariableTablesReady(true);
    }
    void TearDown() override {
        Buffer_FreeAll();
        Function_Free();
        FileRoots::TearDown();
    }
    vmtest::Program program;
};

TEST_F(BufferBytecode, ScriptWritesSeeksAndReadsABuffer) {
    // Arguments are pushed last first; the first buffer takes index 0.
    program.Add("main",
                "push.d 1\nconv.d.v\npush.d 1\nconv.d.v\npush.d 8\nconv.d.v\ncall.i buffer_create, 3\npopz.v\n"
                "push.s \"saved\"\nconv.s.v\npush.d 11\nconv.d.v\npush.d 0\nconv.d.v\ncall.i buffer_write, 3\npopz.v\n"
                "push.s \"blob.bin\"\nconv.s.v\npush.d 0\nconv.d.v\ncall.i buffer_save, 2\npopz.v\n"
                "push.d 0\nconv.d.v\npush.d 0\nconv.d.v\npush.d 0\nconv.d.v\ncall.i buffer_seek, 3\npopz.v\n"
                "push.d 11\nconv.d.v\npush.d 0\nconv.d.v\ncall.i buffer_read, 2\n"
                "ret.v");
    program.Add("bad", "push.d 1\nconv.d.v\npush.d 42\nconv.d.v\ncall.i buffer_read, 2\nret.v");
    program.Load();
    RValue text = program.Run(0);
    EXPECT_EQ(vmtest::Text(text), "saved");
    RValue_Free(&text);
    EXPECT_EQ(Get(save + "blob.bin"), std::string("saved\0", 6));

    auto runBad = [&] {
        RValue r = program.Run(1);
        RValue_Free(&r);
    };
    EXPECT_RAISES(runBad(), "Illegal Buffer Index 42");
}

}  // namespace

}  // namespace Buffer_Manager_Bytecode_test
