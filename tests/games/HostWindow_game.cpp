// What a person at a desktop sees: a game run in a real window (an X server of the test's own, Xvfb)
// shows in the window exactly what it presents. The window's pixels are read back from the X server
// itself (xwd of the screen), never from the run-time's copy of the frame, and compared with the
// screenshot of the same run.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace HostWindow_game {

namespace {

using namespace gamecode;

// The screen as xwd wrote it: a big-endian header of 25 numbers, the window name, a colour map of
// 12-byte entries, then the rows (ZPixmap, bytes_per_line apart, bits_per_pixel / 8 bytes a pixel).
struct ScreenImage {
    uint32_t width = 0, height = 0, bytesPerLine = 0, bitsPerPixel = 0, byteOrder = 0;
    uint32_t redMask = 0, greenMask = 0, blueMask = 0;
    std::vector<uint8_t> pixels;
    bool ok = false;

    games::Rgba At(uint32_t x, uint32_t y) const {
        const uint32_t bytes = bitsPerPixel / 8;
        if (!ok || x >= width || y >= height || (bytes != 3 && bytes != 4) || size_t(x + 1) * bytes > bytesPerLine) return {};
        const uint8_t* p = pixels.data() + size_t(y) * bytesPerLine + size_t(x) * bytes;
        uint32_t v = 0;
        for (uint32_t i = 0; i < bytes; ++i) v |= uint32_t(p[i]) << (byteOrder == 0 ? 8 * i : 8 * (bytes - 1 - i));
        auto channel = [v](uint32_t mask) {
            if (!mask) return 0;
            int shift = 0;
            while (!((mask >> shift) & 1)) ++shift;
            return int((v & mask) >> shift);
        };
        return {channel(redMask), channel(greenMask), channel(blueMask), 255};
    }
};

uint32_t BigEndian(const std::string& bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
}

ScreenImage ReadXwd(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ScreenImage image;
    if (bytes.size() < 100) return image;
    auto field = [&bytes](int i) { return BigEndian(bytes, size_t(i) * 4); };
    const uint32_t headerSize = field(0), colours = field(19);
    image.width = field(4);
    image.height = field(5);
    image.byteOrder = field(7);
    image.bitsPerPixel = field(11);
    image.bytesPerLine = field(12);
    image.redMask = field(14);
    image.greenMask = field(15);
    image.blueMask = field(16);
    const size_t start = size_t(headerSize) + size_t(colours) * 12;
    const size_t size = size_t(image.bytesPerLine) * image.height;
    if (start > bytes.size() || bytes.size() - start < size) return image;
    image.pixels.assign(bytes.begin() + std::ptrdiff_t(start), bytes.begin() + std::ptrdiff_t(start + size));
    image.ok = true;
    return image;
}

bool Installed(const char* program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// Every frame the game clears the screen to `colour` in its draw event; its 30th draw says
// "presented" on the console, by when 29 frames have reached the window.
kit::Package ClearingGame(double colour) {
    kit::Package game = games::SingleRoomGame(SetGlobal("draws", Num(0)) + "exit.i");
    const std::string draw = Do("draw_clear", {Num(colour)}) + SetGlobal("draws", Add(Global("draws"), Num(1))) +
                             IfEq(Global("draws"), Num(30), Show(Str("presented"))) + "exit.i";
    game.objects[0].events.push_back({8, 0, game.AddCode("vsl_Object_o_game_Draw_0", draw)});
    return game;
}

TEST(HostWindowGame, TheWindowShowsWhatTheGamePresents) {
    if (!Installed("Xvfb") || !Installed("xwd")) GTEST_SKIP() << "Xvfb or xwd is missing (scripts/setup installs them)";
    const struct {
        const char* name;
        double colour;  // as the game gives it: blue, green, red from the high byte down
    } cases[] = {{"red", 0x0000FF}, {"teal", 0x808000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = games::FreshDir("host-window");
        const std::string bundle = dir + "/bundle";
        std::filesystem::create_directories(bundle + "/games");
        ClearingGame(c.colour).WriteFile(bundle + "/games/game.ios");
        // The server, the game in its window for 240 frames at its own pace, and the screen read
        // while the game still runs, once frames have reached the window (a loaded machine may take
        // seconds over its first frame); the server ends with the script. The display number is this
        // process's own, as xvfb-run's would be.
        const int display = 6000 + getpid() % 3000;
        const std::string script =
            "Xvfb :" + std::to_string(display) + " -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 & server=$!\n"
            "for i in $(seq 300); do [ -e /tmp/.X11-unix/X" + std::to_string(display) + " ] && break; sleep 0.1; done\n"
            "DISPLAY=:" + std::to_string(display) + " VANTLE_NO_BROWSER=1 " + games::VantleBinary() +
            " --audio off --display 160x120 --frames 240 --save " + dir + "/save --screenshot " + dir + "/shot.png " +
            bundle + " >" + dir + "/out.txt 2>&1 & game=$!\n"
            "for i in $(seq 600); do grep -q '^presented$' " + dir + "/out.txt && break; kill -0 $game 2>/dev/null || break; sleep 0.1; done\n"
            "sleep 0.2\n"
            "xwd -root -silent -display :" + std::to_string(display) + " >" + dir + "/screen.xwd\n"
            "wait $game; status=$?\n"
            "kill $server; wait $server 2>/dev/null\n"
            "exit $status\n";
        std::ofstream(dir + "/run.sh") << script;
        const int raw = std::system(("sh " + dir + "/run.sh").c_str());
        std::ifstream outFile(dir + "/out.txt");
        const std::string output{std::istreambuf_iterator<char>(outFile), std::istreambuf_iterator<char>()};
        ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << output;
        ASSERT_NE(output.find("Window: 160x120"), std::string::npos) << output;
        ASSERT_NE(output.find("\npresented\n"), std::string::npos) << output;

        const kit::PngFile shot = kit::ReadPngFile(dir + "/shot.png");
        ASSERT_TRUE(shot.ok);
        const games::Rgba presented = games::PixelAt(shot, 80, 60);
        const games::Rgba expected{int(uint32_t(c.colour) & 0xFF), int(uint32_t(c.colour) >> 8 & 0xFF),
                                   int(uint32_t(c.colour) >> 16 & 0xFF), 255};
        EXPECT_EQ(presented, expected);

        // The window stands in the middle of the 640 x 480 screen: every pixel of it (sampled) is what
        // the game presented, and the screen around it is not.
        const ScreenImage screen = ReadXwd(dir + "/screen.xwd");
        ASSERT_TRUE(screen.ok && screen.width == 640 && screen.height == 480) << "xwd gave no screen image";
        int inside = 0;
        for (uint32_t y = 240 - 55; y <= 240 + 55; y += 10)
            for (uint32_t x = 320 - 75; x <= 320 + 75; x += 10) {
                EXPECT_EQ(screen.At(x, y), presented) << "window pixel " << x << "," << y;
                ++inside;
            }
        EXPECT_GT(inside, 100);
        EXPECT_NE(screen.At(5, 5), presented) << "the screen outside the window";
    }
}

}  // namespace

}  // namespace HostWindow_game
