// The file built-ins called from VSL bytecode: a script writes a text file to the save area, reads
// it back, and tries a name that climbs out of the save area.
#include "../Code/VM_TestSupport.h"
#include "../IO/FileRoots.h"

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_File.h"

namespace Function_File_Bytecode_test {

namespace {

// Runs short bytecode programs that call the text file built-ins and compares both the returned
// values and the bytes left on disk. A test adds named sources to the program, loads them
// together, then runs each by its position in the order added. SetUp empties and refills the
// built-in table after the roots exist; TearDown closes open files before that table and the roots
// go.
class FileBytecode : public FileRoots {
protected:
    void SetUp() override {
        FileRoots::SetUp();
        Function_Free();
        Function_File_Init();
        Error_SetSilent(false);
        Error_SetVariableTablesReady(true);
    }
    void TearDown() override {
        File_CloseAll();
        Function_Free();
        FileRoots::TearDown();
    }
    vmtest::Program program;
};

TEST_F(FileBytecode, ScriptWritesAndReadsATextFile) {
    // Arguments are pushed last first, so the text goes before the file number. The scripts write
    // 1 as that number, relying on the first open taking slot 1 and the close freeing it.
    program.Add("main",
                "push.s \"notes/saved.txt\"\nconv.s.v\ncall.i file_text_open_write, 1\npopz.v\n"
                "push.s \"hello world\"\nconv.s.v\npush.d 1\nconv.d.v\ncall.i file_text_write_string, 2\npopz.v\n"
                "push.d 1\nconv.d.v\ncall.i file_text_writeln, 1\npopz.v\n"
                "push.d 1\nconv.d.v\ncall.i file_text_close, 1\npopz.v\n"
                "push.s \"notes/saved.txt\"\nconv.s.v\ncall.i file_text_open_read, 1\npopz.v\n"
                "push.d 1\nconv.d.v\ncall.i file_text_read_string, 1\n"
                "ret.v");
    program.Add("escape", "push.s \"../../escape.txt\"\nconv.s.v\ncall.i file_text_open_write, 1\nret.v");
    program.Load();
    RValue text = program.Run(0);
    EXPECT_EQ(vmtest::Text(text), "hello world");
    RValue_Free(&text);
    EXPECT_EQ(Get(save + "notes/saved.txt"), "hello world\r\n");

    RValue refused = program.Run(1);
    EXPECT_EQ(refused.Kind(), KIND_REAL);
    EXPECT_EQ(refused.val, -1);
    // Two steps up from the save folder is the parent of root, so that is where an escaped file
    // would appear.
    EXPECT_FALSE(Exists((root.parent_path() / "escape.txt").string()));
}

}  // namespace

}  // namespace Function_File_Bytecode_test
