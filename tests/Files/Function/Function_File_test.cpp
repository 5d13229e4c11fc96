// The file built-in family through the built-in function table: registration, binary and text
// files, management and search over both roots, file names, parameters, INI files, zip and CSV,
// and names that try to leave the save area.
#include <sys/syscall.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../IO/FileRoots.h"
#include "FunctionTestUtil.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_File.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_DsGrid.h"
#include "Files/Support/Support_Zip.h"
#include "Platform/OutputChannel.h"

namespace Function_File_test {
// Every disk sync this program asks of the system, counted on its way there.
std::atomic<int> g_FileSyncs{0}, g_FileSystemSyncs{0};
}  // namespace Function_File_test

// Calls the file built-ins by name through the function table and compares their results, raised
// errors and console text with the bytes left in the save and bundle folders. The sync functions
// here take the place of the C library's for the whole program: they count, then hand the call to
// the kernel. The fixtures rebuild the table around each test, and one adds links that lead out of
// the roots. Zip tests build archives with libzip, sometimes alter their headers, and observe
// extraction through file-level state, which a test must reset before it uses it.
extern "C" int fsync(int fd) {
    ++Function_File_test::g_FileSyncs;
    // Goes straight to the system call, since calling fsync here would recurse. syscall sets errno
    // and returns -1 on failure, so callers see the same results as from the library function.
    return int(syscall(SYS_fsync, fd));
}
// Shares its counter with fsync, so a change from one to the other in the tested code does not
// alter the total.
extern "C" int fdatasync(int fd) {
    ++Function_File_test::g_FileSyncs;
    return int(syscall(SYS_fdatasync, fd));
}
// The noexcept has to match glibc's declaration of syncfs; fsync and fdatasync are cancellation
// points and are declared without it.
extern "C" int syncfs(int fd) noexcept {
    ++Function_File_test::g_FileSystemSyncs;
    return int(syscall(SYS_syncfs, fd));
}

namespace Function_File_test {

namespace {

// Base for the built-in tests: a freshly registered file family over the temporary roots, with
// helpers that shorten calls by name. Errors are not silenced, so misuse can be checked by its
// message.
class FileBuiltins : public FileRoots {
protected:
    // The roots come first because starting the file family also works on the save area: it
    // removes temporary files left there by unfinished writes.
    void SetUp() override {
        FileRoots::SetUp();
        Function_Free();
        Function_File_Init();
        Error_SetSilent(false);
        Error_SetVariableTablesReady(true);
    }
    // The built-ins called here are found by name, so these calls must come before Function_Free
    // empties the table; the roots go last because closing a file can still write to it.
    void TearDown() override {
        File_CloseAll();
        // Covers text slots 1 to 31. Closing a slot that is not open is silent, but slot 0 raises
        // an error, so the loop starts at 1.
        for (int i = 1; i < 32; ++i) Call("file_text_close", {Val::Real(i)});
        Call("ini_close");
        Call("file_find_close");
        Function_Free();
        // The error state is global. Resetting it keeps an error raised in one test from changing
        // how the next one behaves.
        Error_SetSilent(false);
        Error_ClearFlag();
        FileRoots::TearDown();
    }
    // The elements of an initializer_list are const, so they are copied into a local vector that
    // lives until the call returns.
    static Val Call(const char* name, std::initializer_list<Val> args = {}) {
        std::vector<Val> copies(args);
        return BuiltinTest::CallWith(name, copies);
    }
    // Passes a bare pointer without a length, so text with a zero byte inside would end there.
    static Val S(const std::string& s) { return Val::Str(s.c_str()); }
    static Val R(double d) { return Val::Real(d); }
};

TEST_F(FileBuiltins, RegistersSixtyFourNamesInOrder) {
    EXPECT_EQ(g_BuiltinCount, 64);
    // Indices count from 0, so load_csv at 63 is the last of 64. A name added or dropped anywhere
    // before it shifts this probe even if the total is corrected.
    const std::pair<const char*, int> probes[] = {
        {"file_bin_open", 0},     {"file_text_open_from_string", 8}, {"file_exists", 21}, {"filename_name", 32},
        {"parameter_count", 38},  {"ini_open", 41},                  {"http_get", 52},    {"json_encode", 58},
        {"zip_unzip", 62},        {"load_csv", 63},
    };
    for (auto& [name, index] : probes) EXPECT_EQ(Function_Find(name), index) << name;
    // The declared argument counts are checked too: file_find_next takes none, because the search
    // it continues is kept between calls.
    EXPECT_EQ(g_pBuiltins[Function_Find("file_find_next")].argc, 0);
    EXPECT_EQ(g_pBuiltins[Function_Find("http_request")].argc, 4);
    EXPECT_EQ(Call("http_get_request_crossorigin").Text(), "");
}

TEST_F(FileBuiltins, BinaryFilesWriteReadSeekAndReportMisuse) {
    double f = Call("file_bin_open", {S("data/bytes.bin"), R(1)}).Real();
    EXPECT_EQ(f, 1);  // the first file gets index 1, never 0
    // One write stores one byte, the low eight bits of the number: 0x1FF becomes 0xFF, so three
    // calls give a size of 3.
    for (int b : {0x41, 0x1FF, 0x80}) Call("file_bin_write_byte", {R(f), R(b)});
    EXPECT_EQ(Call("file_bin_size", {R(f)}).Real(), 3);
    EXPECT_EQ(Call("file_bin_position", {R(f)}).Real(), 3);
    EXPECT_RAISES(Call("file_bin_read_byte", {R(f)}), "Error reading byte.");
    Call("file_bin_close", {R(f)});
    EXPECT_EQ(Get(save + "data/bytes.bin"), "\x41\xFF\x80");

    f = Call("file_bin_open", {S("data/bytes.bin"), R(0)}).Real();
    // Skips 0x41. The two reads return 255 and 128, not negative numbers, and leave the position
    // at 3, the size, so a third read raises an error.
    Call("file_bin_seek", {R(f), R(1)});
    EXPECT_EQ(Call("file_bin_read_byte", {R(f)}).Real(), 0xFF);
    EXPECT_EQ(Call("file_bin_read_byte", {R(f)}).Real(), 0x80);
    EXPECT_RAISES(Call("file_bin_read_byte", {R(f)}), "Error reading byte.");
    Call("file_bin_write_byte", {R(f), R(7)});  // mode 0 ignores writes
    // A position before the start is clamped to 0 instead of being refused.
    Call("file_bin_seek", {R(f), R(-5)});
    EXPECT_EQ(Call("file_bin_position", {R(f)}).Real(), 0);
    Call("file_bin_close", {R(f)});
    EXPECT_EQ(Get(save + "data/bytes.bin"), "\x41\xFF\x80");

    // Read and write: the old bytes stay and the change is written back at the close.
    f = Call("file_bin_open", {S("data/bytes.bin"), R(2)}).Real();
    // Position 3 equals the size, so the write that follows extends the file to four bytes instead
    // of replacing one.
    Call("file_bin_seek", {R(f), R(3)});
    Call("file_bin_write_byte", {R(f), R('Z')});
    Call("file_bin_rewrite", {R(f)});  // writes back, then starts empty
    // Read while the file is still open, which shows that the rewrite itself put the four bytes on
    // disk and did not wait for the close.
    EXPECT_EQ(Get(save + "data/bytes.bin"), "\x41\xFF\x80Z");
    Call("file_bin_write_byte", {R(f), R('q')});
    Call("file_bin_close", {R(f)});
    EXPECT_EQ(Get(save + "data/bytes.bin"), "q");

    // The variable still holds the old index after the close, and using it again is an error. The
    // text family differs: closing a text slot twice is silent.
    EXPECT_RAISES(Call("file_bin_close", {R(f)}), "Trying to close unopened file.");
    EXPECT_RAISES(Call("file_bin_rewrite", {R(0)}), "Trying to rewrite unopened file.");
    // 40 lies beyond the highest slot, 31, and gets the same kind of error as a closed slot.
    EXPECT_RAISES(Call("file_bin_position", {R(40)}), "File is not opened.");
    EXPECT_EQ(Call("file_bin_open", {S("missing.bin"), R(0)}).Real(), -1);
}

TEST_F(FileBuiltins, BinaryWriteOfABundleFileLandsInTheSaveArea) {
    Put(working + "level.dat", "BUNDLE");
    double f = Call("file_bin_open", {S("level.dat"), R(1)}).Real();
    ASSERT_GT(f, 0);
    Call("file_bin_write_byte", {R(f), R('s')});
    Call("file_bin_close", {R(f)});
    // Mode 1 starts from an empty file: the result is the single byte, not the bundle's text with
    // its first letter replaced.
    EXPECT_EQ(Get(save + "level.dat"), "s");
    EXPECT_EQ(Get(working + "level.dat"), "BUNDLE");
}

TEST_F(FileBuiltins, ThirtyOneSlotsAtMost) {
    // Slots are handed out from the lowest free one, and 0 is not used, so 32 table positions
    // would give 31 files.
    for (int i = 1; i <= 31; ++i) EXPECT_EQ(Call("file_bin_open", {S("f" + std::to_string(i)), R(1)}).Real(), i);
    EXPECT_RAISES(Call("file_bin_open", {S("one_too_many"), R(1)}), "Cannot open another file (maximum exceeded).");
    File_CloseAll();  // game end writes every binary file back
    // Nothing was written to f31, yet it exists: closing writes back an empty file as well.
    EXPECT_TRUE(Exists(save + "f31"));
    // Closing everything frees the slots, so numbering starts at 1 again.
    EXPECT_EQ(Call("file_bin_open", {S("again"), R(1)}).Real(), 1);
}

TEST_F(FileBuiltins, TextFilesReadStringsLinesAndNumbers) {
    Put(save + "lines.txt", "a\r\nb");
    double f = Call("file_text_open_read", {S("lines.txt")}).Real();
    ASSERT_GT(f, 0);
    // Reading a string stops before the line end and leaves it there. That is why eoln answers 1,
    // a second read gives an empty string, and readln is needed to move on; readln returns the
    // line end it consumed.
    EXPECT_EQ(Call("file_text_read_string", {R(f)}).Text(), "a");
    EXPECT_EQ(Call("file_text_eoln", {R(f)}).Real(), 1);
    EXPECT_EQ(Call("file_text_read_string", {R(f)}).Text(), "");
    EXPECT_EQ(Call("file_text_readln", {R(f)}).Text(), "\r\n");
    EXPECT_EQ(Call("file_text_read_string", {R(f)}).Text(), "b");
    // After "b" the text is used up without a final line end. Reading a further line then gives an
    // empty string, not an error.
    EXPECT_EQ(Call("file_text_eof", {R(f)}).Real(), 1);
    EXPECT_EQ(Call("file_text_readln", {R(f)}).Text(), "");
    EXPECT_RAISES(Call("file_text_write_string", {R(f), S("x")}), "File not opened for writing.");
    Call("file_text_close", {R(f)});
    EXPECT_RAISES(Call("file_text_read_string", {R(f)}), "File is not opened for reading.");
    EXPECT_RAISES(Call("file_text_close", {R(0)}), "Trying to close text file that has not been opened.");
    Call("file_text_close", {R(f)});  // closing a closed slot is silent

    // Each number read skips the blanks before it: the first takes 1.5, the second -2. It stops
    // before the line end, so the next readln returns just that line end.
    f = Call("file_text_open_from_string", {S("  1.5 -2\nrest")}).Real();
    EXPECT_EQ(Call("file_text_read_real", {R(f)}).Real(), 1.5);
    EXPECT_EQ(Call("file_text_read_real", {R(f)}).Real(), -2);
    EXPECT_EQ(Call("file_text_readln", {R(f)}).Text(), "\n");
    EXPECT_EQ(Call("file_text_read_string", {R(f)}).Text(), "rest");
    Call("file_text_close", {R(f)});
    // A number is not converted to text here; the open is refused with -1, the same answer as for
    // an absent file.
    EXPECT_EQ(Call("file_text_open_from_string", {R(3)}).Real(), -1);
    EXPECT_EQ(Call("file_text_open_read", {S("absent.txt")}).Real(), -1);
}

TEST_F(FileBuiltins, TextFilesWriteCrLfAndAppendFromTheBundle) {
    double f = Call("file_text_open_write", {S("out/w.txt")}).Real();
    ASSERT_GT(f, 0);
    Call("file_text_write_real", {R(f), R(1.5)});
    Call("file_text_writeln", {R(f)});
    Call("file_text_write_string", {R(f), S("x\ny")});
    EXPECT_RAISES(Call("file_text_read_string", {R(f)}), "File is not opened for reading.");
    Call("file_text_close", {R(f)});
    // The number is followed by a blank, which separates it from whatever is written next. Both
    // the explicit line end and the one inside "x\ny" come out as CR LF.
    EXPECT_EQ(Get(save + "out/w.txt"), "1.5 \r\nx\r\ny");

    Put(working + "notes.txt", "from bundle;");
    // The save area has no such file, so appending starts from a copy of the bundle's text. The
    // bundle's own file stays as it was.
    f = Call("file_text_open_append", {S("notes.txt")}).Real();
    Call("file_text_write_string", {R(f), S("added")});
    Call("file_text_close", {R(f)});
    EXPECT_EQ(Get(save + "notes.txt"), "from bundle;added");
    EXPECT_EQ(Get(working + "notes.txt"), "from bundle;");
}

TEST_F(FileBuiltins, NamesThatLeaveTheSaveAreaAreRefused) {
    Put((root / "outside.txt").string(), "secret");
    const std::string outside = (root / "outside.txt").string();
    // Three ways out: a direct climb, an absolute path, and a climb hidden behind a folder, where
    // "a/../../outside.txt" reduces to "../outside.txt". The target exists, so a refusal cannot be
    // mistaken for an absent file.
    for (const std::string& name : {std::string("../outside.txt"), outside, std::string("a/../../outside.txt")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Call("file_text_open_write", {S(name)}).Real(), -1);
        EXPECT_EQ(Call("file_text_open_read", {S(name)}).Real(), -1);
        EXPECT_EQ(Call("file_bin_open", {S(name), R(1)}).Real(), -1);
        EXPECT_EQ(Call("file_exists", {S(name)}).Real(), 0);
        EXPECT_EQ(Call("file_delete", {S(name)}).Real(), 0);
        // Copying is refused in both directions: an outside source must not be brought in, and an
        // outside target must not be written. The checks after the loop look for either effect.
        EXPECT_EQ(Call("file_copy", {S(name), S("stolen.txt")}).Real(), -1);
        EXPECT_EQ(Call("file_copy", {S("x"), S(name)}).Real(), -1);
        // The suffix gives a name that does not exist yet, so 0 means that creation was refused
        // and not that the folder was already there.
        EXPECT_EQ(Call("directory_create", {S(name + "_dir")}).Real(), 0);
    }
    EXPECT_EQ(Call("file_bin_open", {S("/etc/hosts"), R(0)}).Real(), -1);
    EXPECT_EQ(Get(outside), "secret");
    EXPECT_FALSE(Exists(save + "stolen.txt"));
    EXPECT_FALSE(Exists((root / "outside.txt_dir").string()));
}

TEST_F(FileBuiltins, FileManagement) {
    Put(working + "only_bundle.txt", "b");
    // Existence is looked up in both roots, but deletion acts on the save area alone, so a bundle
    // file can exist and still answer 0 to a delete.
    EXPECT_EQ(Call("file_exists", {S("only_bundle.txt")}).Real(), 1);
    EXPECT_EQ(Call("file_delete", {S("only_bundle.txt")}).Real(), 0);
    EXPECT_TRUE(Exists(working + "only_bundle.txt"));

    // Success is 0 for a copy, while rename, delete and directory_create answer 1. The copy also
    // makes the folder it needs.
    EXPECT_EQ(Call("file_copy", {S("only_bundle.txt"), S("copies/c.txt")}).Real(), 0);
    EXPECT_EQ(Get(save + "copies/c.txt"), "b");
    EXPECT_EQ(Call("file_rename", {S("copies/c.txt"), S("copies/d.txt")}).Real(), 1);
    EXPECT_EQ(Get(save + "copies/d.txt"), "b");
    // Renaming an absent file gives undefined, not 0, so the kind of the value is compared instead
    // of a number.
    EXPECT_EQ(Call("file_rename", {S("absent"), S("x")}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("file_delete", {S("copies/d.txt")}).Real(), 1);
    EXPECT_FALSE(Exists(save + "copies/d.txt"));
    EXPECT_EQ(Call("file_copy", {S("absent"), S("y")}).Real(), -1);

    EXPECT_EQ(Call("directory_exists", {S("made/deep")}).Real(), 0);
    EXPECT_EQ(Call("directory_create", {S("made/deep")}).Real(), 1);
    EXPECT_EQ(Call("directory_exists", {S("made/deep")}).Real(), 1);
    std::filesystem::create_directories(working + "assets");
    // The folder on disk is "assets"; a bundle folder is found although the letter case differs.
    EXPECT_EQ(Call("directory_exists", {S("Assets")}).Real(), 1);
    // The call leaves the folder in place, and the next check holds it to that.
    Call("directory_destroy", {S("made/deep")});
    EXPECT_TRUE(std::filesystem::is_directory(save + "made/deep"));
    EXPECT_EQ(Call("file_attributes", {S("x"), R(0)}).Real(), 0);
}

TEST_F(FileBuiltins, SearchListsEachNameOnceAcrossBothRoots) {
    Put(save + "lvl_a.dat", "");
    Put(save + "lvl_b.dat", "");
    Put(working + "lvl_b.dat", "");
    Put(working + "lvl_c.dat", "");
    Put(working + "other.txt", "");
    std::vector<std::string> found;
    // The empty string marks the end of a search, both from the first call and from the later
    // ones.
    for (std::string name = Call("file_find_first", {S("lvl_*.dat"), R(0)}).Text(); !name.empty();
         name = Call("file_find_next").Text())
        found.push_back(name);
    // lvl_b.dat is in both roots and comes up once. The comparison covers the order too: names
    // from the save area, then what the bundle adds.
    EXPECT_EQ(found, (std::vector<std::string>{"lvl_a.dat", "lvl_b.dat", "lvl_c.dat"}));
    Call("file_find_close");
    EXPECT_EQ(Call("file_find_next").Text(), "");
    EXPECT_EQ(Call("file_find_first", {S("none_*"), R(0)}).Text(), "");
    // Climbing out finds nothing of the device (the bundle rule re-roots "../" inside the bundle).
    EXPECT_EQ(Call("file_find_first", {S("../../../../../../../../../*"), R(0)}).Text(), "");
    // lvl_a.dat is in the save area only. The first result being lvl_b.dat therefore shows that
    // this pattern searched the bundle.
    EXPECT_EQ(Call("file_find_first", {S("../*.dat"), R(0)}).Text(), "lvl_b.dat");
}

TEST_F(FileBuiltins, FileNames) {
    struct Case {
        const char* name;
        const char* path;
        const char* expected;
    } cases[] = {
        {"filename_name", "dir/sub\\file.txt", "file.txt"},
        {"filename_name", "plain", "plain"},
        {"filename_ext", "archive.tar.gz", ".gz"},
        {"filename_ext", "noext", ""},
        {"filename_path", "dir/file.txt", "dir/"},
        {"filename_path", "", ""},
        {"filename_path", "absent.txt", ""},
        {"filename_dir", "dir/sub/file.txt", "dir/sub"},
        {"filename_drive", "c/d", "c/d"},
    };
    // The paths in the table are not on disk, so these answers come from the text alone: both
    // slash kinds separate names, the extension keeps its dot, and a bare name that is not found
    // has an empty path.
    for (const Case& c : cases) EXPECT_EQ(Call(c.name, {S(c.path)}).Text(), c.expected) << c.name << " " << c.path;
    // The name is cut at its dot and the new extension is joined as given, so "data.txt" with
    // "png" makes "datapng". A dot is added only if the name had none and the extension brings
    // none. A dot in a folder name counts as well, hence "v1.png".
    EXPECT_EQ(Call("filename_change_ext", {S("data.txt"), S("png")}).Text(), "datapng");
    EXPECT_EQ(Call("filename_change_ext", {S("data"), S("png")}).Text(), "data.png");
    EXPECT_EQ(Call("filename_change_ext", {S("data"), S(".png")}).Text(), "data.png");
    EXPECT_EQ(Call("filename_change_ext", {S("v1.2/data"), S(".png")}).Text(), "v1.png");
    // Once the file exists, the same kind of bare name gives the folder where it was found. The
    // path form keeps the final slash; the directory form drops it.
    Put(save + "here.txt", "");
    EXPECT_EQ(Call("filename_path", {S("here.txt")}).Text(), save);
    EXPECT_EQ(Call("filename_dir", {S("here.txt")}).Text(), save.substr(0, save.size() - 1));
    EXPECT_RAISES(Call("filename_path", {Val::Undefined()}), "null string passed to filename_path");
    EXPECT_RAISES(Call("filename_dir", {Val::Undefined()}), "null string passed to filename_dir");
    // An undefined name is just empty for filename_name, while the path and directory forms raise
    // an error.
    EXPECT_EQ(Call("filename_name", {Val::Undefined()}).Text(), "");
}

TEST_F(FileBuiltins, ParametersAndEnvironment) {
    const char* params[] = {"-game", "x.ios"};
    Parameter_SetList(2, params);
    EXPECT_EQ(Call("parameter_count").Real(), 2);
    // Parameters count from 0, so index 1 is the second one. Index 2 equals the count and -1 lies
    // below the range; both give an empty string.
    EXPECT_EQ(Call("parameter_string", {R(1)}).Text(), "x.ios");
    EXPECT_EQ(Call("parameter_string", {R(2)}).Text(), "");
    EXPECT_EQ(Call("parameter_string", {R(-1)}).Text(), "");
    // The list is global and was built from a local array, so it is emptied before the test ends.
    Parameter_SetList(0, nullptr);
    EXPECT_EQ(Parameter_GetCount(), 0);
    setenv("VANTLE_FILE_TEST", "v", 1);
    EXPECT_EQ(Call("environment_get_variable", {S("VANTLE_FILE_TEST")}).Text(), "v");
    EXPECT_EQ(Call("environment_get_variable", {S("VANTLE_FILE_TEST_UNSET")}).Text(), "");
}

TEST_F(FileBuiltins, IniBuiltins) {
    EXPECT_RAISES(Call("ini_read_string", {S("s"), S("k"), S("d")}), "Trying to read from undefined INI file");
    EXPECT_RAISES(Call("ini_write_real", {S("s"), S("k"), R(1)}), "Trying to write to undefined INI file");
    EXPECT_RAISES(Call("ini_section_delete", {S("s")}), "Trying to change undefined INI file");
    {
        // With errors silenced, a read without an open INI file goes on to return the caller's
        // default, here 9.
        ErrorSilentScope silent;
        EXPECT_EQ(Call("ini_read_real", {S("s"), S("k"), R(9)}).Real(), 9);
    }
    Error_ClearFlag();
    EXPECT_EQ(Call("ini_close").Text(), "");

    Put(save + "game.ini", "[a]\nx=1\ny=2\n[b]\nz=3\n");
    Call("ini_open", {S("game.ini")});
    EXPECT_EQ(Call("ini_read_real", {S("a"), S("y"), R(0)}).Real(), 2);
    // A numeric default comes back as text: a whole number without decimals, 0.5 with two.
    EXPECT_EQ(Call("ini_read_string", {S("a"), S("none"), R(3)}).Text(), "3");
    EXPECT_EQ(Call("ini_read_string", {S("a"), S("none"), R(0.5)}).Text(), "0.50");
    EXPECT_EQ(Call("ini_key_exists", {S("b"), S("z")}).Real(), 1);
    EXPECT_EQ(Call("ini_section_exists", {S("c")}).Real(), 0);
    Call("ini_write_real", {S("b"), S("z"), R(2)});
    Call("ini_write_string", {S("b"), S("quote"), S("say \"hi\"")});
    Call("ini_write_string", {S("b"), S("inject"), S("v\n[evil]\nk=1")});  // refused: has line ends
    Call("ini_key_delete", {S("a"), S("x")});
    std::string text = Call("ini_close").Text();
    // Sections and keys come out newest first: b was read after a, and quote was added after z.
    // Reals get six decimals, and a value that contains double quotes is wrapped in single ones.
    EXPECT_EQ(text, "[b]\r\nquote='say \"hi\"'\r\nz=\"2.000000\"\r\n[a]\r\ny=\"2\"\r\n");
    // Closing returns the same text that it writes to the file.
    EXPECT_EQ(Get(save + "game.ini"), text);

    Call("ini_open_from_string", {S("[s]\nk=v\n")});
    Call("ini_write_string", {S("s"), S("k"), S("w")});
    // Text opened from a string has no file behind it, so the close returning the changed text is
    // how a script gets it.
    EXPECT_EQ(Call("ini_close").Text(), "[s]\r\nk=\"w\"\r\n");
    Call("ini_open", {S("")});  // an empty name opens nothing
    EXPECT_EQ(Call("ini_close").Text(), "");
    Call("ini_open", {S("../escape.ini")});
    Call("ini_write_string", {S("s"), S("k"), S("v")});
    Call("ini_close");
    EXPECT_FALSE(Exists((root / "escape.ini").string()));
}

// Writes a zip archive with libzip: (name, bytes) pairs; a name ending with '/' is a folder.
void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    int error = 0;
    // Truncating lets a test write the same path again without keeping the entries of the earlier
    // archive.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, bytes] : entries) {
        if (!name.empty() && name.back() == '/') {
            ASSERT_GE(zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8), 0) << name;
            continue;
        }
        // The final 0 tells libzip not to free the buffer. libzip does not copy it either and
        // reads the bytes in zip_close, so entries must stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        ASSERT_NE(source, nullptr);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
    }
    // A failed assertion here leaves this helper only; the calling test carries on.
    ASSERT_EQ(zip_close(archive), 0);
}

TEST_F(FileBuiltins, ZipExtractsInsideItsDestinationOnly) {
    std::filesystem::create_directories(save);
    WriteZip(save + "pack.zip", {
                                    {"top.txt", "top"},
                                    {"folder/", ""},
                                    {"folder/inner.txt", "inner"},
                                    {"empty.txt", ""},
                                    {"../escape.txt", "evil"},
                                    {"a/../../escape2.txt", "evil"},
                                    {"/abs.txt", "evil"},
                                    {"Twin.txt", "upper"},
                                    {"twin.txt", "lower"},
                                });
    // The result counts the archive's entries, not the files written: 9 entries, but only top.txt,
    // inner.txt and the two twins become files.
    EXPECT_EQ(Call("zip_unzip", {S("pack.zip"), S("out")}).Real(), 9);
    EXPECT_EQ(Get(save + "out/top.txt"), "top");
    EXPECT_EQ(Get(save + "out/folder/inner.txt"), "inner");
    // An entry without bytes is counted but leaves no file.
    EXPECT_FALSE(Exists(save + "out/empty.txt"));
    // The twins differ only in letter case and must stay two files, neither overwriting the other.
    EXPECT_EQ(Get(save + "out/Twin.txt"), "upper");
    EXPECT_EQ(Get(save + "out/twin.txt"), "lower");
    EXPECT_FALSE(Exists(save + "escape.txt"));
    EXPECT_FALSE(Exists(save + "escape2.txt"));
    EXPECT_FALSE(Exists((root / "escape.txt").string()));
    EXPECT_FALSE(Exists("/abs.txt"));
    // An absolute name is dropped. It is not placed under the destination with its leading slash
    // removed.
    EXPECT_FALSE(Exists(save + "out/abs.txt"));

    // A second extraction overwrites; a bundle archive is found too.
    Put(save + "out/top.txt", "changed");
    EXPECT_EQ(Call("zip_unzip", {S("pack.zip"), S("out")}).Real(), 9);
    EXPECT_EQ(Get(save + "out/top.txt"), "top");
    // Moved, not copied, so the archive can be found only in the bundle; what it holds still goes
    // to the save area.
    std::filesystem::rename(save + "pack.zip", working + "pack.zip");
    EXPECT_EQ(Call("zip_unzip", {S("pack.zip"), S("from_bundle")}).Real(), 9);
    EXPECT_EQ(Get(save + "from_bundle/top.txt"), "top");

    // An absent archive, a destination outside the save area and a file that is no archive all
    // answer 0.
    EXPECT_EQ(Call("zip_unzip", {S("absent.zip"), S("out")}).Real(), 0);
    EXPECT_EQ(Call("zip_unzip", {S("pack.zip"), S("../out")}).Real(), 0);
    Put(save + "not_a.zip", "plain text");
    EXPECT_EQ(Call("zip_unzip", {S("not_a.zip"), S("out")}).Real(), 0);
}

TEST_F(FileBuiltins, LoadCsvArguments) {
    // A wrong argument type raises an error, while an absent file and an empty one both give -1
    // and no grid.
    EXPECT_RAISES(Call("load_csv", {R(3)}), "load_csv - parameter should be a filename");
    EXPECT_EQ(Call("load_csv", {S("absent.csv")}).Real(), -1);
    Put(save + "empty.csv", "");
    EXPECT_EQ(Call("load_csv", {S("empty.csv")}).Real(), -1);
}

// The cell as text: strings as they are, numbers as "#<value>" (cells a line did not reach).
std::string CellText(const CDsGrid* grid, int x, int y) {
    // The "#" sets a numeric cell apart from a string with the same digits: the number 2 reads
    // "#2", the string reads "2". A cell outside the grid gets its own mark instead of being
    // dereferenced.
    const RValue* cell = grid->Cell(x, y);
    if (!cell) return "<outside>";
    if (cell->Kind() == KIND_STRING) return RValue_GetText(cell);
    return "#" + std::to_string(int(cell->val));
}

TEST_F(FileBuiltins, LoadCsvFillsAGridWithStrings) {
    Put(save + "table.csv", "a,\"x, y\",c\r\n\r\n\"say \"\"hi\"\"\",2\r\n\nlast,1,2,extra\n");
    double index = Call("load_csv", {S("table.csv")}).Real();
    ASSERT_GE(index, 0);
    CDsGrid* grid = g_DsGrids.Get(int32_t(index));
    ASSERT_NE(grid, nullptr);
    // The first line sets the width at 3, so "extra" in the last line is dropped. Blank lines add
    // no row, which leaves 3 of the 5 lines.
    EXPECT_EQ(grid->Width(), 3);
    EXPECT_EQ(grid->Height(), 3);
    const char* expected[3][3] = {
        {"a", "x, y", "c"},
        {"say \"hi\"", "2", "#0"},
        {"last", "1", "2"},
    };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(CellText(grid, x, y), expected[y][x]) << x << "," << y;
    // The grid outlives the built-in call, so the test takes it out of the table and disposes of
    // it.
    Ds_Dispose(DS_KIND_GRID, g_DsGrids.Detach(int32_t(index)));

    // The bundle is read when the save area has no such file.
    Put(working + "b.csv", "1,2\n");
    index = Call("load_csv", {S("b.csv")}).Real();
    ASSERT_GE(index, 0);
    EXPECT_EQ(CellText(g_DsGrids.Get(int32_t(index)), 1, 0), "2");
    Ds_Dispose(DS_KIND_GRID, g_DsGrids.Detach(int32_t(index)));
}

std::vector<std::string> FindAll(const std::string& pattern) {
    // Returns the names in the order the search gives them, which the callers compare as well. It
    // does not close the search; a later file_find_first starts a new one.
    std::vector<Val> first = {Val::Str(pattern.c_str()), Val::Real(0)}, none;
    std::vector<std::string> found;
    for (std::string name = BuiltinTest::CallWith("file_find_first", first).Text(); !name.empty();
         name = BuiltinTest::CallWith("file_find_next", none).Text())
        found.push_back(name);
    return found;
}

// Beside the two roots lie a marker file and the roots' own folders; links lead out of and
// within the roots.
class FileSearchBounds : public FileBuiltins {
protected:
    void SetUp() override {
        FileBuiltins::SetUp();
        namespace fs = std::filesystem;
        Put((root / "outside_marker.txt").string(), "secret");
        Put(save + "real.txt", "r");
        Put(save + "sub/inner.txt", "i");
        Put(save + "real.txt.~wrAbC123", "half a write");
        Put(working + "game.txt", "g");
        fs::create_symlink(root / "outside_marker.txt", save + "out_link");
        fs::create_symlink(root, save + "out_dir");
        // The target does not exist, so a write that followed this link would create a file
        // outside the save area.
        fs::create_symlink(root / "nothing", save + "dangling");
        fs::create_symlink(save + "real.txt", save + "in_link.txt");
        fs::create_symlink(save + "sub", save + "sub_link");
        fs::create_symlink(root, working + "bundle_out");
    }
};

TEST_F(FileSearchBounds, HostilePatternsListNothingOutsideTheRoots) {
    // Folders are listed as well as files. The links that leave the roots, the dangling link and
    // the half-written temporary are absent from this list although "*" matches them.
    const std::string inSave[] = {"in_link.txt", "real.txt", "sub", "sub_link"};
    struct Case {
        std::string pattern;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"*", {inSave[0], inSave[1], inSave[2], inSave[3], "game.txt"}},
        {".?/*", {}},
        {".?/.?/.?/.?/.?/.?/.?/.?/.?/.?/etc/host*", {}},
        {"[.][.]/*", {}},
        {"sub/.?/*", {}},
        {".*", {}},
        {"../../*", {}},
        {"../*", {"game.txt"}},  // the bundle rule re-roots a climb out of the working folder in the bundle
        {"/etc/*", {}},
        {"/etc/host*", {}},
        {root.string() + "/*", {}},
        {save + "*", {inSave[0], inSave[1], inSave[2], inSave[3]}},
        {"out_dir/*", {}},
        {"out_dir/outside_*", {}},
        {"bundle_out/*", {}},
        {"out_link", {}},
        {"dangling", {}},
        {"sub_link/*", {"inner.txt"}},
        {"in_link.txt", {"in_link.txt"}},
        {"real.txt*", {"real.txt"}},
    };
    // Patterns such as ".?" and "[.][.]" can match "..", so the bounds must hold for what a
    // wildcard matches and not just for the text of the pattern. An absolute pattern inside the
    // save area still works, but adds no bundle names.
    for (const Case& c : cases) EXPECT_EQ(FindAll(c.pattern), c.expected) << c.pattern;
}

TEST_F(FileSearchBounds, LinksOutOfTheSaveAreaAreNeitherReadNorWritten) {
    for (const char* name : {"out_link", "out_dir/outside_marker.txt", "dangling"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Call("file_exists", {S(name)}).Real(), 0);
        EXPECT_EQ(Call("file_text_open_read", {S(name)}).Real(), -1);
        EXPECT_EQ(Call("file_bin_open", {S(name), R(0)}).Real(), -1);
        // Opening for writing is tried as well as reading, since a read of the dangling link would
        // fail anyway for lack of a target.
        EXPECT_EQ(Call("file_bin_open", {S(name), R(1)}).Real(), -1);
        EXPECT_EQ(Call("file_text_open_write", {S(name)}).Real(), -1);
        EXPECT_EQ(Call("file_delete", {S(name)}).Real(), 0);
        EXPECT_EQ(Call("file_copy", {S(name), S("copied.txt")}).Real(), -1);
        // The source is a valid file here, so the refusal can come only from the target.
        EXPECT_EQ(Call("file_copy", {S("real.txt"), S(name)}).Real(), -1);
    }
    EXPECT_EQ(Call("directory_create", {S("out_dir/made")}).Real(), 0);
    EXPECT_EQ(Call("directory_exists", {S("out_dir")}).Real(), 0);
    // Return values alone would not show a write that went through the link, so the outside file
    // and its folder are checked too.
    EXPECT_EQ(Get((root / "outside_marker.txt").string()), "secret");
    EXPECT_FALSE(Exists(save + "copied.txt"));
    EXPECT_FALSE(Exists((root / "made").string()));

    // A link that stays inside reads like the file it names.
    double f = Call("file_text_open_read", {S("in_link.txt")}).Real();
    ASSERT_GE(f, 1);
    EXPECT_EQ(Call("file_text_read_string", {R(f)}).Text(), "r");
    Call("file_text_close", {R(f)});
    EXPECT_EQ(Call("directory_exists", {S("sub_link")}).Real(), 1);
}

std::string s_console;
// The sink is a plain function without context, so the text is gathered in a file-level string
// that tests clear before use.
void KeepConsole(const char* text) { s_console += text; }

TEST_F(FileBuiltins, ReadingFromTheSaveAreaPrintsNoFailedAttempt) {
    s_console.clear();
    OutputChannel_SetCaptureSink(KeepConsole);
    double f = Call("file_text_open_write", {S("notes.txt")}).Real();
    Call("file_text_write_string", {R(f), S("saved")});
    Call("file_text_close", {R(f)});
    f = Call("file_text_open_read", {S("notes.txt")}).Real();
    EXPECT_EQ(Call("file_text_read_string", {R(f)}).Text(), "saved");
    Call("file_text_close", {R(f)});
    f = Call("file_bin_open", {S("notes.txt"), R(2)}).Real();
    // Mode 2 keeps the old content: "saved" is five bytes. Opening with it must look in the save
    // area without reporting a miss.
    EXPECT_EQ(Call("file_bin_size", {R(f)}).Real(), 5);
    Call("file_bin_close", {R(f)});
    f = Call("file_text_open_append", {S("notes.txt")}).Real();
    Call("file_text_close", {R(f)});
    EXPECT_EQ(Call("file_copy", {S("notes.txt"), S("copy.txt")}).Real(), 0);
    Call("ini_open", {S("notes.txt")});
    Call("ini_close");
    // The sink is global; left in place, it would keep collecting the output of later tests.
    OutputChannel_SetCaptureSink(nullptr);
    EXPECT_EQ(s_console, "");
}

TEST_F(FileBuiltins, SearchNeverListsTheTemporaryFilesOfWrites) {
    Put(save + "slot1.sav", "1");
    Put(save + "slot1.sav.~wrX1y2Z3", "half");
    // The pattern matches both names on disk, so the single result shows that temporaries are
    // filtered out and not merely unmatched.
    EXPECT_EQ(FindAll("slot1*"), std::vector<std::string>{"slot1.sav"});
    // A new game start removes them.
    Function_Free();
    Function_File_Init();
    EXPECT_FALSE(Exists(save + "slot1.sav.~wrX1y2Z3"));
    // The removal at start must take just the temporary and leave the finished save beside it.
    EXPECT_EQ(Get(save + "slot1.sav"), "1");
}

// The entry sizes of an archive written by libzip are forged in both its local and central
// headers.
void ForgeEntrySize(const std::string& path, uint32_t size) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    auto patch = [&](const char* signature, size_t at) {
        // The length 4 is given explicitly, and the search moves on past each signature it finds,
        // so the headers of every entry are patched.
        for (size_t p = bytes.find(signature, 0, 4); p != std::string::npos; p = bytes.find(signature, p + 4, 4))
            memcpy(&bytes[p + at], &size, 4);
    };
    // In the ZIP format the uncompressed size is at byte 22 of a local header and byte 24 of a
    // central one. Both must change, or the two headers would disagree. The compressed size keeps
    // its true value.
    patch("PK\x03\x04", 22);
    patch("PK\x01\x02", 24);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(FileBuiltins, ZipExtractionStaysWithinItsLimits) {
    std::filesystem::create_directories(save);
    const std::string k1(1000, 'a'), k5(5000, 'b');
    WriteZip(save + "mixed.zip", {{"a.txt", k1}, {"big.bin", k5}, {"c.txt", k1}, {"d.txt", k1}});
    s_console.clear();
    OutputChannel_SetCaptureSink(KeepConsole);

    // An entry past the entry limit is not extracted; the others are.
    EXPECT_EQ(Run_UnzipFileWithin((save + "mixed.zip").c_str(), (save + "one").c_str(), 0, 0, nullptr,
                                  ZipLimits{2000, 1 << 30}),
              4);
    // The limit of 2000 bytes lets the 1000-byte files through and stops the 5000-byte one. The
    // result is still 4, because it counts entries and not files written.
    EXPECT_EQ(Get(save + "one/a.txt"), k1);
    EXPECT_FALSE(Exists(save + "one/big.bin"));
    EXPECT_EQ(Get(save + "one/d.txt"), k1);
    EXPECT_EQ(s_console, "UNZIP: Entry big.bin is larger than 2000 bytes; not extracted\n");

    // Past the total limit, extraction stops.
    s_console.clear();
    // a.txt and big.bin make 6000 bytes, within 6500. c.txt would bring the total to 7000, so
    // extraction ends there and d.txt is not tried either; the two finished files stay.
    EXPECT_EQ(Run_UnzipFileWithin((save + "mixed.zip").c_str(), (save + "two").c_str(), 0, 0, nullptr,
                                  ZipLimits{1 << 30, 6500}),
              4);
    EXPECT_EQ(Get(save + "two/a.txt"), k1);
    EXPECT_EQ(Get(save + "two/big.bin"), k5);
    EXPECT_FALSE(Exists(save + "two/c.txt"));
    EXPECT_FALSE(Exists(save + "two/d.txt"));
    EXPECT_EQ(s_console, "UNZIP: " + save + "mixed.zip extracts to more than 6500 bytes; extraction stopped\n");

    // Sizes an archive claims are never allocated up front: a forged 2 GiB entry is refused by its
    // claim, and a forged 200 MiB one is read only as far as its real bytes go.
    for (uint32_t forged : {0x7FFFFFF0u, 200u * 1024 * 1024}) {
        SCOPED_TRACE(forged);
        WriteZip(save + "forged.zip", {{"x.bin", k1}});
        ForgeEntrySize(save + "forged.zip", forged);
        s_console.clear();
        Call("zip_unzip", {S("forged.zip"), S("forged")});
        // Neither forged size leaves a file, even a partial one, and both print something. The
        // exact message is not compared, since the two sizes fail at different points.
        EXPECT_FALSE(Exists(save + "forged/x.bin"));
        EXPECT_NE(s_console, "");
    }
    OutputChannel_SetCaptureSink(nullptr);
    // Looks through the whole save area, so temporaries left by any of the extractions above would
    // show, including those that stopped early.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(save))
        EXPECT_FALSE(LoadSave_IsWriteTemporary(entry.path().c_str())) << entry.path();
}

// What the disk holds at each sync an extraction asks for: the targets' contents and how many
// temporary files stand beside them.
struct SyncView {
    std::string a, b;
    int temporaries = 0;
};
std::string s_syncDirectory;
std::vector<SyncView> s_syncViews;
bool s_syncSucceeds = true;
// Called by the extraction through limits.sync in place of a real sync. It records the folder as
// it stands at that moment and returns what the test chose, so a failed sync can be played without
// a failing disk.
bool WatchSync(const char* path) {
    EXPECT_EQ(std::string(path), s_syncDirectory);
    SyncView view;
    std::ifstream a(s_syncDirectory + "/a.txt"), b(s_syncDirectory + "/b.txt");
    // If a target cannot be opened, its text stays empty, which no check of the contents expects.
    std::getline(a, view.a);
    std::getline(b, view.b);
    for (const auto& entry : std::filesystem::directory_iterator(s_syncDirectory))
        view.temporaries += LoadSave_IsWriteTemporary(entry.path().c_str()) ? 1 : 0;
    s_syncViews.push_back(view);
    return s_syncSucceeds;
}

// Every entry is whole on the disk before any target is replaced, and the names are on the disk
// after: one sync with the temporaries written and the targets old, one with the targets new. When
// the first fails, every target keeps its old contents and no temporary is left. Entries naming the
// same target replace it in the archive's order.
TEST_F(FileBuiltins, ZipReplacesNoTargetBeforeEveryEntryIsOnTheDisk) {
    std::filesystem::create_directories(save + "dest");
    const std::string archive = save + "update.zip";
    // The third name reduces to b.txt, so three entries share two targets: three temporaries are
    // expected, and the last entry's text must win.
    WriteZip(archive, {{"a.txt", "new a"}, {"b.txt", "new b"}, {"x/../b.txt", "newer b"}});
    s_syncDirectory = save + "dest";
    ZipLimits limits;
    limits.sync = WatchSync;
    s_console.clear();
    OutputChannel_SetCaptureSink(KeepConsole);
    for (const bool syncs : {false, true}) {
        SCOPED_TRACE(syncs ? "the syncs succeed" : "the first sync fails");
        // Both passes start from the old contents, so the second does not depend on what the first
        // left.
        Put(save + "dest/a.txt", "old a");
        Put(save + "dest/b.txt", "old b");
        s_syncViews.clear();
        s_syncSucceeds = syncs;
        s_console.clear();
        EXPECT_EQ(Run_UnzipFileWithin(archive.c_str(), s_syncDirectory.c_str(), 0, 0, nullptr, limits), 3);
        // A failed first sync ends the work before any renaming, so there is no second view. The
        // return value is 3 either way and does not tell the two outcomes apart.
        ASSERT_EQ(s_syncViews.size(), syncs ? 2u : 1u);
        EXPECT_EQ(s_syncViews[0].a, "old a");
        EXPECT_EQ(s_syncViews[0].b, "old b");
        EXPECT_EQ(s_syncViews[0].temporaries, 3);
        if (syncs) {
            EXPECT_EQ(s_syncViews[1].a, "new a");
            EXPECT_EQ(s_syncViews[1].b, "newer b");
            EXPECT_EQ(s_syncViews[1].temporaries, 0);
            EXPECT_EQ(s_console, "");
        } else {
            std::string failed;
            // A failed sync is reported once for each entry, so three entries give three equal
            // lines.
            for (int k = 0; k < 3; ++k) failed += "UNZIP: Failed to write compressed file entry :o\n";
            EXPECT_EQ(s_console, failed);
        }
        EXPECT_EQ(Get(save + "dest/a.txt"), syncs ? "new a" : "old a");
        EXPECT_EQ(Get(save + "dest/b.txt"), syncs ? "newer b" : "old b");
        for (const auto& entry : std::filesystem::directory_iterator(save + "dest"))
            EXPECT_FALSE(LoadSave_IsWriteTemporary(entry.path().c_str())) << entry.path();
    }
    OutputChannel_SetCaptureSink(nullptr);
}

// An archive of more entries than the limit is refused whole, as one that cannot be opened: by the
// count libzip finds, and before libzip reads anything by the count its end record claims (libzip
// reads that many central-directory records at once).
TEST_F(FileBuiltins, ZipEntryCountsAreBoundedBeforeAnythingIsWritten) {
    std::filesystem::create_directories(save);
    const std::string archive = save + "three.zip";
    WriteZip(archive, {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
    s_console.clear();
    OutputChannel_SetCaptureSink(KeepConsole);
    EXPECT_EQ(Run_UnzipFileWithin(archive.c_str(), (save + "over").c_str(), 0, 0, nullptr, ZipLimits{1 << 30, 1 << 30, 2}), 0);
    // Not even the destination folder is made, so the refusal comes before any work on the disk.
    EXPECT_FALSE(Exists(save + "over"));
    EXPECT_EQ(s_console, "Unable to open " + archive + " for decompression\nUNZIP: " + archive +
                             " holds more than 2 entries; nothing extracted\n");
    s_console.clear();
    // The limit is inclusive: three entries pass a limit of 3.
    EXPECT_EQ(Run_UnzipFileWithin(archive.c_str(), (save + "at").c_str(), 0, 0, nullptr, ZipLimits{1 << 30, 1 << 30, 3}), 3);
    EXPECT_EQ(Get(save + "at/c.txt"), "c");
    EXPECT_EQ(s_console, "");

    // The end record forged to claim 60,000 entries: refused by the claim under the standard limit.
    std::string bytes = Get(archive);
    // Searches from the back because the ZIP end record follows the entries and the central
    // directory; an assertion stops the test if it is not found.
    const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    // The record holds the entry count twice, for this disk and in total, at bytes 8 and 10. Each
    // is two bytes, low byte first: 60000 is 0xEA60, stored as 0x60 then 0xEA.
    for (size_t at : {end + 8, end + 10}) {
        bytes[at] = char(60000 & 0xFF);
        bytes[at + 1] = char(60000 >> 8);
    }
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
    s_console.clear();
    EXPECT_EQ(Call("zip_unzip", {S("three.zip"), S("forged")}).Real(), 0);
    EXPECT_FALSE(Exists(save + "forged"));
    EXPECT_NE(s_console.find("holds more than " + std::to_string(IO_MAX_ZIP_ENTRIES) + " entries"), std::string::npos)
        << s_console;
    OutputChannel_SetCaptureSink(nullptr);
}

// An archive is synced to the disk once, after its last file, not once or twice per file: the
// syncs of an extraction do not grow with its entries (each file still takes its name only when
// whole). Counted for archives of 4 and 40 entries.
TEST_F(FileBuiltins, ZipExtractionSyncsOnceWhateverItsEntries) {
    std::filesystem::create_directories(save);
    std::vector<int> syncs;
    for (int entries : {4, 40}) {
        std::vector<std::pair<std::string, std::string>> files;
        for (int i = 0; i < entries; ++i) files.emplace_back("f" + std::to_string(i) + ".txt", std::to_string(i));
        const std::string name = "many" + std::to_string(entries);
        WriteZip(save + name + ".zip", files);
        // The counters run for the whole program, so the difference around one call is taken. Both
        // kinds are added, which leaves the choice of sync function open.
        const int before = g_FileSyncs + g_FileSystemSyncs;
        EXPECT_EQ(Call("zip_unzip", {S(name + ".zip"), S(name)}).Real(), entries);
        syncs.push_back(g_FileSyncs + g_FileSystemSyncs - before);
        EXPECT_EQ(Get(save + name + "/f" + std::to_string(entries - 1) + ".txt"), std::to_string(entries - 1));
    }
    // Without this, the equality below would also hold if no sync were made at all.
    EXPECT_GE(syncs[0], 1) << "the extracted files reach the disk";
    EXPECT_EQ(syncs[1], syncs[0]) << "syncs for 40 entries against 4";
}

}  // namespace

}  // namespace Function_File_test
