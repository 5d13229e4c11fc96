// The vantle program as a user meets it: a mistake on the command line is told in one line that
// names it (status 2), every file and folder an option names is checked before the game starts
// (status 1, nothing of the game run), SIGINT and SIGTERM end a run through the application's
// terminate call with its outputs written, --audio wav: always gives a file, the save folder is made
// only by a write, a dead display runs headless with the reason, and the README lists every option.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"
#include "kit/PackageWriter.h"
#include "kit/TextureWriter.h"

namespace HostCommandLine_game {

namespace {

namespace fs = std::filesystem;
using games::Invoke;
using games::Num;
using games::Str;

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A bundle folder holding a game that ends at once.
std::string QuickBundle(const std::string& tag = "bundle") {
    const std::string bundle = games::FreshDir(tag);
    fs::create_directories(bundle + "/games");
    kit::Package game = games::SingleRoomGame(games::Print("started") + games::EndGame(0) + "exit.i");
    game.WriteFile(bundle + "/games/game.ios");
    return bundle;
}

// vantle run with exactly these arguments.
games::GameResult RunWith(const std::vector<std::string>& arguments) {
    games::RunOptions options;
    options.commandLine = arguments;
    options.timeoutSeconds = 60;
    return games::RunBundle("", options);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Restores an environment variable at the end of a scope.
struct Setting {
    Setting(const char* name, const char* value) : name(name) {
        const char* before = std::getenv(name);
        had = before != nullptr;
        if (had) old = before;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~Setting() {
        if (had) setenv(name, old.c_str(), 1);
        else unsetenv(name);
    }
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;
    const char* name;
    bool had = false;
    std::string old;
};

struct BadLine {
    std::vector<std::string> arguments;
    std::string culprit;  // the one line on stderr names this
    int status;
};

// An existing folder whose path is longer than the run-time's path buffers leave room for.
std::string LongFolder() {
    std::string path = games::FreshDir("long");
    while (path.size() < 1900) path += "/" + std::string(200, 'd');
    std::filesystem::create_directories(path);
    return path;
}

TEST(HostCommandLineGame, EachMistakeIsOneLineNamingItWithStatusTwo) {
    const std::string b = QuickBundle();
    const std::string other = QuickBundle("other");
    const BadLine table[] = {
        {{"--bogus", b}, "unknown option --bogus", 2},
        {{"-x", b}, "unknown option -x", 2},
        {{"--audio", "bogus", b}, "--audio bogus", 2},
        {{"--audio", "wav:", b}, "--audio wav:", 2},
        {{"--display", "0x480", b}, "--display 0x480", 2},
        {{"--display", "640x", b}, "--display 640x", 2},
        {{"--display", "16385x2", b}, "--display 16385x2", 2},
        {{"--frames", "-1", b}, "--frames -1", 2},
        {{"--frames", "12abc", b}, "--frames 12abc", 2},
        {{"--frames", "", b}, "--frames \"\"", 2},
        {{"--frames", "99999999999999999999", b}, "--frames 99999999999999999999", 2},
        {{b, "--save"}, "--save needs DIR", 2},
        {{"--save", "--fast", b}, "--save needs DIR, not the option --fast", 2},
        {{"--rollback-check", "0", b}, "--rollback-check 0", 2},
        {{"--rollback-check", "-1", b}, "--rollback-check -1", 2},
        {{"--rollback-check", "abc", b}, "--rollback-check abc", 2},
        {{"--rollback-check", "99999999999999999999", b}, "--rollback-check 99999999999999999999", 2},
        {{"--profiledump", "p.txt", "-5", b}, "--profiledump p.txt -5", 2},
        {{"--profiledump", "p.txt", "86401", b}, "--profiledump p.txt 86401", 2},
        {{b, "--profiledump", "p.txt"}, "--profiledump needs FILE SECONDS", 2},
        {{"--save", "", b}, "--save needs DIR, not an empty name", 2},
        {{"--screenshot", "", b}, "--screenshot needs FILE, not an empty name", 2},
        {{"--record", "", b}, "--record needs FILE, not an empty name", 2},
        {{"--playback", "", b}, "--playback needs FILE, not an empty name", 2},
        {{"--profiledump", "", "5", b}, "--profiledump needs FILE, not an empty name", 2},
        {{"--fast"}, "no bundle folder given", 2},
        {{}, "no bundle folder given", 2},
        {{b, other}, "a second bundle folder " + other, 2},
        {{"/no/such/bundle"}, "/no/such/bundle", 1},
        {{"--frames=", b}, "--frames \"\"", 2},
        {{"--frames=x", b}, "--frames x", 2},
        {{"--fast=1", b}, "--fast takes no value, not =1", 2},
        {{"--help=1", b}, "--help takes no value, not =1", 2},
        {{"--bogus=1", b}, "unknown option --bogus", 2},
        {{LongFolder()}, "bytes long; the longest the run-time takes is", 1},
    };
    for (const BadLine& row : table) {
        std::string shown;
        for (const std::string& a : row.arguments) shown += " [" + a + "]";
        SCOPED_TRACE("vantle" + shown);
        const games::GameResult run = RunWith(row.arguments);
        EXPECT_TRUE(games::ExitedWith(run, row.status)) << run.errors;
        const std::vector<std::string> lines = Lines(run.errors);
        ASSERT_EQ(lines.size(), 1u) << "one line, not the usage:\n" << run.errors;
        EXPECT_EQ(lines[0].rfind("vantle: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(row.culprit), std::string::npos) << lines[0];
        EXPECT_EQ(run.output, "") << "nothing of the game ran";
    }
}

TEST(HostCommandLineGame, EveryUnusablePathIsRefusedBeforeTheGameStarts) {
    const std::string b = QuickBundle();
    const std::string dir = games::FreshDir("paths");
    const std::string file = dir + "/file.txt", shortFile = dir + "/short.rec", junk = dir + "/junk.rec";
    const std::string dangling = dir + "/dangling";
    fs::create_symlink("/nonexistent-target/saves", dangling);
    std::ofstream(file) << "not a folder";
    std::ofstream(shortFile) << std::string(100, '\0');
    // Longer than a record, but its flags hold text: no recorder wrote it.
    std::ofstream(junk) << std::string(6000, 'x');
    const BadLine table[] = {
        {{"--playback", dir + "/missing.rec", b}, "--playback " + dir + "/missing.rec", 1},
        {{"--playback", shortFile, b}, "less than one input record", 1},
        {{"--playback", junk, b}, "not an input recording", 1},
        {{"--playback", dir, b}, "--playback " + dir + " cannot be used: it is a folder", 1},
        {{"--record", dir + "/none/x.rec", b}, "the folder " + dir + "/none does not exist", 1},
        {{"--record", dir, b}, "--record " + dir + " cannot be used: it is a folder", 1},
        {{"--record", file + "/x.rec", b}, file + " is not a folder", 1},
        {{"--audio", "wav:" + dir + "/none/x.wav", b}, "--audio wav:" + dir + "/none/x.wav", 1},
        {{"--audio", "wav:" + dir, b}, "it is a folder", 1},
        {{"--screenshot", dir + "/none/x.png", b}, "--screenshot " + dir + "/none/x.png", 1},
        {{"--screenshot", file + "/x.png", b}, file + " is not a folder", 1},
        {{"--profiledump", dir + "/none/p.txt", "0", b}, "--profiledump " + dir + "/none/p.txt", 1},
        {{"--save", file, b}, "--save " + file + " cannot be used: " + file + " is not a folder", 1},
        {{"--save", file + "/deeper/still", b}, file + " is not a folder", 1},
        // The first usable path is only probed: the refusal of the second leaves nothing of it.
        {{"--record", dir + "/kept.rec", "--screenshot", dir + "/none/x.png", b}, "--screenshot", 1},
        // Tried, not asked: refused for root too, which access() would let through.
        {{"--screenshot", "/dev/full", b}, "--screenshot /dev/full cannot be used: it is a device other than /dev/null", 1},
        {{"--screenshot", "/proc/self/status", b}, "it is a file of the kernel's", 1},
        {{"--save", "/proc/x", b}, "--save /proc/x cannot be used", 1},
        {{"--save", "/sys/x", b}, "--save /sys/x cannot be used", 1},
        {{"--save", dangling, b}, dangling + " is a link to nothing", 1},
    };
    for (const BadLine& row : table) {
        std::string shown;
        for (const std::string& a : row.arguments) shown += " [" + a + "]";
        SCOPED_TRACE("vantle" + shown);
        const games::GameResult run = RunWith(row.arguments);
        EXPECT_TRUE(games::ExitedWith(run, row.status)) << run.errors;
        const std::vector<std::string> lines = Lines(run.errors);
        ASSERT_EQ(lines.size(), 1u) << run.errors;
        EXPECT_NE(lines[0].find(row.culprit), std::string::npos) << lines[0];
        EXPECT_EQ(run.output, "") << "refused before the first frame: the runner never started";
    }
    EXPECT_FALSE(fs::exists(dir + "/kept.rec")) << "a probe leaves no file behind";
    EXPECT_EQ(Slurp(file), "not a folder");

    // Where permissions can refuse (not as root), a folder that cannot be written into is refused too.
    if (geteuid() != 0) {
        const std::string locked = games::FreshDir("locked");
        chmod(locked.c_str(), 0500);
        const games::GameResult run = RunWith({"--screenshot", locked + "/x.png", b});
        EXPECT_TRUE(games::ExitedWith(run, 1)) << run.errors;
        EXPECT_NE(run.errors.find(locked + "/x.png"), std::string::npos) << run.errors;
        chmod(locked.c_str(), 0700);
    }
}

TEST(HostCommandLineGame, GoodCommandLinesRunTheGame) {
    const std::string b = QuickBundle();
    const std::string save = games::FreshDir("good") + "/not/made/yet";
    // The largest frame number there is, options after the folder, a recording then its playback.
    const std::string record = games::FreshDir("good") + "/input.rec";
    for (const std::vector<std::string>& line :
         {std::vector<std::string>{"--no-window", "--fast", "--rollback-check", "9223372036854775807", b},
          // Values joined on, and the package itself standing for its bundle.
          std::vector<std::string>{"--no-window", "--fast", "--frames=5", "--audio=off", b},
          std::vector<std::string>{"--no-window", "--fast", "--frames", "5", b + "/games/game.ios"},
          std::vector<std::string>{"--no-window", "--fast", "--screenshot", "/dev/null", b},
          std::vector<std::string>{b, "--no-window", "--fast", "--frames", "5", "--save", save},
          std::vector<std::string>{"--no-window", "--fast", "--record", record, b},
          std::vector<std::string>{"--no-window", "--fast", "--playback", record, b}}) {
        const games::GameResult run = RunWith(line);
        EXPECT_TRUE(games::ExitedWith(run, 0)) << run.errors;
        EXPECT_TRUE(run.Has("started")) << run.output;
    }
    EXPECT_FALSE(fs::exists(save)) << "a game that writes nothing makes no save folder";
}

TEST(HostCommandLineGame, HelpAndVersionExitZero) {
    const games::GameResult help = RunWith({"--help"});
    EXPECT_TRUE(games::ExitedWith(help, 0));
    EXPECT_EQ(help.errors, "");
    EXPECT_EQ(help.output.rfind("usage: vantle", 0), 0u) << help.output;
    for (const char* option : {"--frames", "--save", "--audio", "--rollback-check", "--help", "--version"})
        EXPECT_NE(help.output.find(option), std::string::npos) << option;
    const games::GameResult shortHelp = RunWith({"-h"});
    EXPECT_TRUE(games::ExitedWith(shortHelp, 0));
    EXPECT_EQ(shortHelp.output, help.output);
    const games::GameResult version = RunWith({"--version"});
    EXPECT_TRUE(games::ExitedWith(version, 0));
    EXPECT_TRUE(std::regex_match(version.output, std::regex("vantle [0-9]+\\.[0-9]+.*\n"))) << version.output;
}

std::string SourceDir() {
    if (const char* dir = std::getenv("VANTLE_SOURCE_DIR")) return dir;
    std::string file = __FILE__;  // <root>/tests/games/HostCommandLine_game.cpp
    if (file[0] != '/') {
        // With the compiler cache's base folder the path is relative to the build folder, the one
        // this program was linked into.
        std::string self(4096, '\0');
        const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
        if (n > 0) file = self.substr(0, self.rfind('/', size_t(n))) + "/" + file;
    }
    return file.substr(0, file.rfind("/tests/"));
}

// The README's table of options names each option `vantle --help` prints, and the README stays a
// page a user reads (the descriptions of what is built live in docs/).
TEST(HostCommandLineGame, TheReadmeTablesEveryOptionOfHelp) {
    const std::string readme = Slurp(SourceDir() + "/README.md");
    ASSERT_FALSE(readme.empty()) << SourceDir() + "/README.md";
    const games::GameResult help = RunWith({"--help"});
    std::set<std::string> options;
    const std::regex listed("^  (--[a-z-]+)");
    for (const std::string& line : Lines(help.output)) {
        std::smatch m;
        if (std::regex_search(line, m, listed)) options.insert(m[1]);
    }
    EXPECT_GE(options.size(), 15u) << help.output;
    for (const std::string& option : options)
        EXPECT_NE(readme.find("| `" + option), std::string::npos) << option << " has no row in the README's table";
    size_t words = 0;
    bool inWord = false;
    for (const char c : readme) {
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
        words += !space && !inWord;
        inWord = !space;
    }
    EXPECT_LT(words, 1500u) << "the README is a page to start from; what is built is described in docs/";
}

// A game that runs until it is stopped: "running" after 30 frames, sound on, profiled, with a Game
// End event (the end of the application runs it, as leaving the last room).
kit::Package EndlessGame() {
    const std::string step = games::SetSelf("n", games::Self("n") + Num(1) + "add.v.v\n") + games::Self("n") +
                             Num(30) + "cmp.v.v eq\nbf past\n" + games::Print("running") + "past:\nexit.i";
    kit::Package p = games::SingleRoomGame(games::SetSelf("n", Num(0)) + "exit.i", step);
    p.gen8.debugDisabled = 0;
    p.options->flags = 4;  // sound on
    p.sounds = {{.name = "snd_tone"}};
    p.audio = {kit::WavFile(1, 16, 44100, kit::Samples16(std::vector<int16_t>(4410, 3000)))};
    p.objects[0].events.push_back({7, 3, p.AddCode("vsl_Object_o_game_Other_3", games::Print("game end event") + "exit.i")});
    return p;
}

TEST(HostCommandLineGame, SigintAndSigtermEndTheRunThroughTheTerminateCallWithItsOutputs) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        kit::Package game = EndlessGame();
        const std::string dir = games::FreshDir("signal");
        games::RunOptions options;
        options.frames = -1;  // no frame limit: only the signal ends it
        options.timeoutSeconds = 90;
        options.extraArgs = {"--screenshot", dir + "/shot.png", "--audio", "wav:" + dir + "/run.wav",
                             "--profiledump", dir + "/profile.txt", "0"};
        options.signalToSend = signal;
        options.signalAfterLine = "running";
        const games::GameResult run = games::RunGame(game, options);
        EXPECT_TRUE(games::ExitedWith(run, 0)) << run.errors;
        EXPECT_EQ(run.signal, 0);
        EXPECT_TRUE(games::LinesInOrder(run, {"running", "appWillTerminate!", "game end event"}));
        EXPECT_TRUE(kit::ReadPngFile(dir + "/shot.png").ok) << "the screenshot is written";
        // 30 frames or more of 800 stereo float frames each after the 44-byte header.
        EXPECT_GE(fs::file_size(dir + "/run.wav"), 44u + 30u * 800u * 8u) << "the WAV file is written";
        EXPECT_GT(fs::exists(dir + "/profile.txt") ? fs::file_size(dir + "/profile.txt") : 0, 0u)
            << "the profile is written";
    }
}

TEST(HostCommandLineGame, AGameWithoutSoundStillGetsItsWavFileOfSilence) {
    const std::string dir = games::FreshDir("silence");
    std::vector<std::string> bytes;
    for (const bool sound : {false, true}) {
        kit::Package game = games::SingleRoomGame("exit.i");
        if (sound) {
            game.options->flags = 4;
            game.sounds = {{.name = "snd_unplayed"}};
            game.audio = {kit::WavFile(1, 16, 44100, kit::Samples16({1, 2}))};
        }
        const std::string wav = dir + (sound ? "/sound.wav" : "/none.wav");
        games::RunOptions options;
        options.frames = 12;
        options.extraArgs = {"--audio", "wav:" + wav};
        const games::GameResult run = games::RunGame(game, options);
        EXPECT_TRUE(games::ExitedWith(run, 0)) << run.errors;
        bytes.push_back(Slurp(wav));
    }
    // 12 frames of 800 stereo float frames (48 kHz at 60 frames a second): the clock of a game with
    // sound, header and all, silence throughout.
    ASSERT_EQ(bytes[0].size(), 44u + 12u * 800u * 8u);
    EXPECT_EQ(bytes[0], bytes[1]) << "the same file as a game whose sound plays nothing";
    EXPECT_EQ(bytes[0].compare(0, 4, "RIFF"), 0);
    EXPECT_EQ(bytes[0].find_first_not_of('\0', 44), std::string::npos);
}

// A game that writes "kept" into notes.txt of its save area and ends.
kit::Package SaveWriter() {
    const std::string code = games::SetSelf("f", Invoke("file_text_open_write", {Str("notes.txt")})) +
                             games::Drop(Invoke("file_text_write_string", {games::Self("f"), Str("kept")})) +
                             games::Drop(Invoke("file_text_close", {games::Self("f")}));
    return games::SingleRoomGame(code + games::EndGame(0) + "exit.i");
}

TEST(HostCommandLineGame, TheSaveFolderIsMadeOnlyByTheGamesFirstWrite) {
    const std::string data = games::FreshDir("data-home");
    const Setting xdg("XDG_DATA_HOME", data.c_str());
    // A corrupt package, and a game that writes nothing: no folder under the data directory.
    const std::string corrupt = games::FreshDir("corrupt");
    fs::create_directories(corrupt + "/games");
    std::ofstream(corrupt + "/games/game.ios") << "not a package";
    const games::GameResult refused = RunWith({"--no-window", "--fast", corrupt});
    EXPECT_TRUE(games::ExitedWith(refused, 1));
    const games::GameResult quiet = RunWith({"--no-window", "--fast", QuickBundle("quiet")});
    EXPECT_TRUE(games::ExitedWith(quiet, 0)) << quiet.errors;
    EXPECT_FALSE(fs::exists(data + "/vantle")) << "nothing was written, so nothing was made";

    // A game that writes: its folder is made then, and holds the file.
    const std::string writer = games::FreshDir("writer") + "/my game";
    fs::create_directories(writer + "/games");
    SaveWriter().WriteFile(writer + "/games/game.ios");
    const games::GameResult wrote = RunWith({"--no-window", "--fast", writer});
    EXPECT_TRUE(games::ExitedWith(wrote, 0)) << wrote.errors << wrote.output;
    EXPECT_EQ(Slurp(data + "/vantle/my game/notes.txt"), "kept");
}

TEST(HostCommandLineGame, BundlesWithDifferentNonLatinNamesKeepDifferentSaveFolders) {
    const std::string data = games::FreshDir("data-home");
    const Setting xdg("XDG_DATA_HOME", data.c_str());
    const std::string parent = games::FreshDir("named");
    // Each game writes its own name into the same file of its save area.
    const std::vector<std::string> names = {"my game ünï 日本", "my game ÿñö 中国", "my_game____"};
    for (const std::string& name : names) {
        const std::string bundle = parent + "/" + name;
        fs::create_directories(bundle + "/games");
        const std::string code = games::SetSelf("f", Invoke("file_text_open_write", {Str("who.txt")})) +
                                 games::Drop(Invoke("file_text_write_string", {games::Self("f"), Str(name)})) +
                                 games::Drop(Invoke("file_text_close", {games::Self("f")})) + games::EndGame(0) +
                                 "exit.i";
        games::SingleRoomGame(code).WriteFile(bundle + "/games/game.ios");
        const games::GameResult run = RunWith({"--no-window", "--fast", bundle});
        EXPECT_TRUE(games::ExitedWith(run, 0)) << run.errors;
    }
    for (const std::string& name : names)
        EXPECT_EQ(Slurp(data + "/vantle/" + name + "/who.txt"), name) << "each game kept its own folder";
}

TEST(HostCommandLineGame, ADisplayNoServerAnswersRunsHeadlessWithTheReason) {
    // A display number no server listens on.
    int number = 4242;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
    const std::string display = ":" + std::to_string(number);
    const Setting x("DISPLAY", display.c_str());
    const Setting wayland("WAYLAND_DISPLAY", nullptr);
    const Setting driver("SDL_VIDEODRIVER", nullptr);
    kit::Package game = games::SingleRoomGame(games::Print("started") + games::EndGame(0) + "exit.i");
    games::RunOptions options;
    options.window = true;
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.errors;
    EXPECT_FALSE(run.HasPrefix("Window: ")) << "no window anyone could see";
    EXPECT_NE(run.errors.find("running headless"), std::string::npos) << run.errors;
    // The reason: where the window system was looked for (or why SDL itself could not be loaded).
    EXPECT_TRUE(run.errors.find("DISPLAY=" + display) != std::string::npos ||
                run.errors.find("could not be loaded") != std::string::npos)
        << run.errors;
}

TEST(HostCommandLineGame, ALoadFailureGivesItsReasonOnStandardError) {
    const std::string bundle = games::FreshDir("corrupt");
    fs::create_directories(bundle + "/games");
    std::ofstream(bundle + "/games/game.ios") << "not a package at all";
    const games::GameResult run = games::RunBundle(bundle);
    EXPECT_TRUE(games::ExitedWith(run, 1));
    EXPECT_NE(run.errors.find("could not be started: "), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("FORM"), std::string::npos) << "the reason, not only \"see above\": " << run.errors;
}

}  // namespace

}  // namespace HostCommandLine_game
