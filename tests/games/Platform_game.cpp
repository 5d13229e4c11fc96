// What a game learns of the device it runs on, here the host: the simulator's model and density,
// the packed system version, the locale of the environment, the info map, the window size, network
// and URL calls (recorded, never opened by a test), the clipboard; the letter-box rectangle and the
// per-device pointer through two views; and in a window, the clipboard and the screen saver of SDL.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "games/GameExpr.h"

namespace Platform_game {

namespace {

using namespace gamecode;

// Shows "label value".
std::string Say(const std::string& label, const std::string& value) {
    return Show(Add(Str(label + " "), Call("string", {value})));
}

// Sets an environment variable (or unsets it, for null) for the life of the guard.
struct EnvGuard {
    EnvGuard(const char* name, const char* value) : name(name) {
        const char* old = getenv(name);
        had = old != nullptr;
        if (had) previous = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~EnvGuard() {
        if (had) setenv(name.c_str(), previous.c_str(), 1);
        else unsetenv(name.c_str());
    }
    std::string name, previous;
    bool had = false;
};

// The packed form of the host's fixed system version, 16.4.
constexpr int kHostVersionCode = (16 << 24) | (4 << 12);

TEST(PlatformGame, TheHostAnswersAsTheSimulatorInTheEnvironmentsLanguage) {
    EnvGuard lang("LANG", "de_DE.UTF-8"), language("LANGUAGE", nullptr), all("LC_ALL", nullptr),
        messages("LC_MESSAGES", nullptr), ctype("LC_CTYPE", nullptr);
    std::string create;
    create += Show(Add(Add(Add(Add(Add(Add(Call("string", {"push.v builtin.os_type\n"}), Str(" ")),
                                           Call("string", {"push.v builtin.os_device\n"})),
                                       Str(" ")),
                                   Call("os_get_language")),
                               Str(" ")),
                           Call("string", {Call("display_get_dpi_x")})));
    create += Say("version", "push.v builtin.os_version\n");
    create += Say("region", Call("os_get_region"));
    create += Say("browser", "push.v builtin.browser_width\n") + Say("browser", "push.v builtin.browser_height\n");
    create += SetGlobal("info", Call("os_get_info"));
    create += Say("platform", Call("ds_map_find_value", {Global("info"), Str("platform")}));
    create += Say("is64bit", Call("ds_map_find_value", {Global("info"), Str("is64bit")}));
    create += Say("keys", Call("ds_map_size", {Global("info")}));
    create += Say("udid length", Call("string_length", {Call("ds_map_find_value", {Global("info"), Str("udid")})}));
    create += Do("ds_map_destroy", {Global("info")});
    create += Say("network", Call("typeof", {Call("os_is_network_connected")}));
    create += Do("url_open", {Str("https://example.com/shop")});
    create += Say("has", Call("clipboard_has_text"));
    create += Do("clipboard_set_text", {Str("copied")});
    create += Say("clip", Call("clipboard_get_text")) + Say("has", Call("clipboard_has_text"));
    create += Say("config", Call("os_get_config"));
    create += games::EndGame(0);
    kit::Package game = games::SingleRoomGame(create + "exit.i");
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(
        run, {"3 18 de 163", "version " + std::to_string(kHostVersionCode), "region DE", "browser 1024", "browser 768",
              "platform x86_64", "is64bit 1", "keys 24", "udid length 32", "network bool",
              "Open URL: https://example.com/shop", "has 0", "clip copied", "has 1", "config Default",
              "###game_end###0"}))
        << run.output;
}

// A 640 x 360 game kept at its aspect on a 1024 x 768 display, with two views side by side: the
// surface's rectangle has bars above and below, and device 0's room position is mouse_x/mouse_y's.
TEST(PlatformGame, TheLetterBoxAndTheDevicePointerThroughTwoViews) {
    const std::string dir = games::FreshDir("input");
    std::ofstream(dir + "/events.txt") << "1 mouse down 800 400\n";
    EnvGuard script("VANTLE_INPUT_SCRIPT", (dir + "/events.txt").c_str());
    std::string step = SetGlobal("f", Add(Global("f"), Num(1)));
    const std::string report =
        Say("position", Call("array_get", {Call("application_get_position"), Num(0)})) +
        Say("position", Call("array_get", {Call("application_get_position"), Num(1)})) +
        Say("position", Call("array_get", {Call("application_get_position"), Num(2)})) +
        Say("position", Call("array_get", {Call("application_get_position"), Num(3)})) +
        Say("device x", Call("device_mouse_x", {Num(0)})) + Say("mouse_x", "push.v builtin.mouse_x\n") +
        Say("device y", Call("device_mouse_y", {Num(0)})) + Say("mouse_y", "push.v builtin.mouse_y\n") +
        Say("device 10", Call("device_mouse_x", {Num(10)})) + games::EndGame(0);
    step += Global("f") + "push.d 4\ncmp.d.v eq\nbf skip\n" + report + "skip:\n";
    kit::Package game = games::SingleRoomGame(SetGlobal("f", Num(0)) + "exit.i", step + "exit.i");
    game.gen8.windowFlags = 16;  // keep the aspect
    kit::RoomDef& room = game.rooms[0];
    room.width = 640;
    room.height = 360;
    room.flags = 1;
    kit::RoomViewDef left, right;
    left.visible = right.visible = true;
    left.xview = 0, left.yview = 0, left.wview = 320, left.hview = 360;
    left.xport = 0, left.yport = 0, left.wport = 320, left.hport = 360;
    right.xview = 1000, right.yview = 500, right.wview = 320, right.hview = 360;
    right.xport = 320, right.yport = 0, right.wport = 320, right.hport = 360;
    room.views = {left, right};
    games::RunOptions options;
    options.extraArgs = {"--display", "1024x768"};
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"position 0", "position 96", "position 1024", "position 672"})) << run.output;
    // The pointer is in the right view: its room position lies in that view's part of the room.
    auto value = [&](const std::string& label) {
        for (const std::string& line : run.lines)
            if (line.rfind(label + " ", 0) == 0) return std::stod(line.substr(label.size() + 1));
        ADD_FAILURE() << "no line " << label << "\n" << run.output;
        return -1.0;
    };
    EXPECT_EQ(value("device x"), value("mouse_x"));
    EXPECT_EQ(value("device y"), value("mouse_y"));
    EXPECT_GE(value("device x"), 1000);
    EXPECT_GE(value("device y"), 500);
    EXPECT_EQ(value("device 10"), 0);
}

bool HaveXvfb() { return std::system("command -v xvfb-run >/dev/null 2>&1") == 0; }

// In a window the clipboard is SDL's and os_powersave_enable switches SDL's screen saver.
TEST(PlatformGame, InAWindowTheClipboardAndTheScreenSaverAreSDLs) {
    if (!HaveXvfb()) GTEST_SKIP() << "xvfb-run is not installed (scripts/setup installs it): no window test";
    std::string create = Do("clipboard_set_text", {Str("through the window")});
    create += Say("clip", Call("clipboard_get_text")) + Say("has", Call("clipboard_has_text"));
    create += Do("os_powersave_enable", {Num(1)}) + Do("os_powersave_enable", {Num(0)});
    create += games::EndGame(3);
    kit::Package game = games::SingleRoomGame(create + "exit.i");
    const std::string bundle = games::FreshDir("platform-window");
    std::filesystem::create_directories(bundle + "/games");
    game.WriteFile(bundle + "/games/game.ios");
    const std::string out = bundle + "/out.txt";
    // No browser may start from a test, whatever the game asks.
    const std::string line = games::XvfbRun() + "sh -c 'VANTLE_NO_BROWSER=1 " + std::string(games::VantleBinary()) +
                             " --fast --frames 600 --display 320x240 " + bundle + "' > " + out + " 2>&1";
    const int raw = std::system(line.c_str());
    std::ifstream in(out);
    const std::string output{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 3) << output;
    EXPECT_NE(output.find("Window: 320x240"), std::string::npos) << output;
    for (const char* expected : {"Clipboard: the window's (SDL)\n", "clip through the window\n", "has 1\n",
                                 "Screen saver: enabled\n", "Screen saver: disabled\n"})
        EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
}

}  // namespace

}  // namespace Platform_game
