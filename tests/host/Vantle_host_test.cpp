// Runs the built `vantle` program on kit-built bundles in a temporary folder: the start-up step
// labels in order, a missing package and a corrupt one refused with a non-zero status.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kit/PackageWriter.h"

namespace Vantle_host_test {

namespace fs = std::filesystem;

namespace {

// The program sits beside the test binary in the build folder.
std::string VantlePath() {
    char self[PATH_MAX];
    // The size leaves one byte free for the terminator, which readlink does not write.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // The bare name is the fallback when the link cannot be read; the shell then looks for it in
    // PATH.
    if (n <= 0) return "vantle";
    self[n] = '\0';
    return (fs::path(self).parent_path() / "vantle").string();
}

// Besides the program's exit code, status can be -1 when no pipe could be opened and 128 when the
// program did not exit normally. Both differ from 0, so a test that expects a refusal must look at
// the output as well.
struct Outcome {
    int status;
    std::string output;
};

// Runs the program to its end and returns everything it wrote, errors included. The arguments go
// to the shell unquoted, so a path in them must not contain spaces.
Outcome RunVantle(const std::string& args) {
    // Headless even where a window system is there: no run may wait on a real message box.
    std::string command = VantlePath() + " --no-window " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    Outcome r{-1, ""};
    if (!pipe) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    // pclose waits for the program and returns its wait status. It comes after the read loop
    // because closing the pipe early could cut off a program that is still writing.
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return r;
}

// Gives each test a temporary folder of its own, with an empty bundle and a save folder, so that
// no package or save is left over from another test.
class VantleHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array, and it holds the
        // real folder name afterwards.
        char pattern[] = "/tmp/vantle_host_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "bundle" / "games");
        fs::create_directories(dir_ / "save");
        // Skipping here still leads to TearDown, which removes the folders just made.
        if (!fs::exists(VantlePath())) GTEST_SKIP() << "vantle is not built beside the tests";
    }
    void TearDown() override {
        // With an error code, remove_all reports a failure to delete through it instead of
        // throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A frame limit keeps a game without rooms or game_end from running forever.
    std::string Args() const {
        return "--fast --frames 5 --save " + (dir_ / "save").string() + " " + (dir_ / "bundle").string();
    }
    // Opening the stream empties the file, so a second call in the same test replaces the package
    // completely.
    void Write(const std::vector<uint8_t>& bytes) {
        std::ofstream f(dir_ / "bundle" / "games" / "game.ios", std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    fs::path dir_;
};

TEST_F(VantleHostTest, PrintsTheStartUpStepsInOrderAndLoadsThePackage) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    // AddCode returns the entry's index, which the object's event below uses to refer to it.
    const int code = p.AddCode("vsl_Object_o_main_Create_0", "push.d 1\npopz.d\nexit.i");
    p.objects = {{.name = "o_main", .events = {{0, 0, code}}}};
    p.options = kit::OptionsDef{};
    p.rooms = {{.name = "rm_main"}};  // a game needs a first room to start in
    // The order lists rooms by index: 0 is rm_main, the only one.
    p.gen8.roomOrder = {0};
    Write(p.Build());
    Outcome r = RunVantle(Args());
    EXPECT_EQ(r.status, 0) << r.output;
    const char* steps[] = {"Pazu Games iPad Runner", "CommandLine: -game", "MemoryManager allocated:",
                           "Create Error Form", "Pazu Games Runner v1.0(0)[r32908]", "RunnerLoadGame:",
                           "IFF wad found", "Get Resolution", "Get Header Information", "InitVSLFunctions",
                           "HighScore..", "Game..", "Math..", "Graphic..", "Action..", "File..", "Resource..",
                           "Interaction..", "3D..", "Particle..", "Misc..", "Time..", "DS..", "Sound..",
                           "Physics..", "Gamepad..", "Buffers..", "Networking..", "Shaders..", "Pazu..",
                           "Multiplayer..", "Fini", "Create Window", "Init Graphics", "IO Init",
                           "Process Messages", "Splash!", "Start Frame", "Part Create Textures",
                           "Debug Init Remote Interface", "VM Init", "Create Load Form", "Do The Work",
                           "LoadGameData()", "Process Chunk: GEN8", "Process Chunk: OBJT", "Variable_Global_Init()",
                           "PrepareGame()", "Preparing 2 objects:", "Run_Start"};
    // Each search begins one character after the start of the previous match, so a label that is
    // printed only before its predecessor counts as missing. Output between two labels is ignored.
    size_t at = 0;
    for (const char* step : steps) {
        size_t found = r.output.find(step, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << r.output;
        at = found + 1;
    }
    EXPECT_EQ(r.output.find("Start debug server2"), std::string::npos);  // the header disables debugging
}

TEST_F(VantleHostTest, MissingAndCorruptPackagesExitNonZero) {
    // Nothing has been written yet: SetUp makes the games folder but puts no package in it.
    Outcome missing = RunVantle(Args());
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.output.find("no game package"), std::string::npos) << missing.output;

    // Only the fourth letter of the tag is wrong, which is enough for the package to be refused by
    // its first bytes.
    Write({'F', 'O', 'R', 'X', 0, 0, 0, 0});
    Outcome corrupt = RunVantle(Args());
    EXPECT_NE(corrupt.status, 0);
    EXPECT_NE(corrupt.output.find("does not start with \"FORM\""), std::string::npos) << corrupt.output;

    std::vector<uint8_t> bytes = kit::Package(17).Build();
    // Dropping the last three bytes leaves the opening tag intact, so this package gets past the
    // check that stopped the previous one and has to be refused for its missing end.
    bytes.resize(bytes.size() - 3);
    Write(bytes);
    Outcome cut = RunVantle(Args());
    EXPECT_NE(cut.status, 0);
    EXPECT_NE(cut.output.find("corrupt"), std::string::npos) << cut.output;
}

}  // namespace

}  // namespace Vantle_host_test
