// video_draw's buffer in a real run: video_draw keeps a buffer of the video's size in the buffer
// table and copies every frame through it. It holds the buffer itself: a game that deletes that index
// is refused, so a buffer the game makes afterwards never takes the index, never receives the frames
// and is not destroyed when the video ends and video_draw lets go of its own.
#include <filesystem>
#include <string>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/VideoFixtures.h"

namespace VideoDrawBuffer_game {

namespace {

using namespace gamecode;
namespace fs = std::filesystem;

std::string If(const std::string& left, const char* op, const std::string& right, const std::string& body) {
    static int s_label = 0;
    const std::string skip = "vdbskip" + std::to_string(s_label++);
    return left + right + "cmp.v.v " + op + "\nbf " + skip + "\n" + body + skip + ":\n";
}
std::string Shown(const std::string& tag, const std::string& value) {
    return Show(Add(Str(tag + " "), Call("string", {value})));
}

TEST(VideoDrawBufferGame, AGameCannotDeleteTheBufferVideoDrawHolds) {
    // The clip is 64 x 48: video_draw's buffer of 12288 bytes takes index 0, the lowest free one.
    const std::string create = SetGlobal("f", Num(0)) + SetGlobal("ended", Num(0)) + SetGlobal("b", Num(-1)) +
                               Do("video_open", {Str("clip.mp4")}) + "exit.i";
    std::string grab = games::TryShowMessage("delete", Do("buffer_delete", {Num(0)}));
    grab += Shown("video buffer exists", Call("buffer_exists", {Num(0)}));
    grab += SetGlobal("b", Call("buffer_create", {Num(12288), Num(0), Num(1)}));
    grab += Shown("b", Global("b"));
    grab += Do("buffer_fill", {Global("b"), Num(0), Num(1), Num(7), Num(12288)});
    // Drawn after the end: video_draw finds nothing playing and lets go of its surface and buffer.
    std::string after = Shown("b exists", Call("buffer_exists", {Global("b")}));
    after += Shown("b byte", Call("buffer_peek", {Global("b"), Num(6000), Num(1)}));
    after += Shown("video buffer gone", Call("buffer_exists", {Num(0)}));
    after += games::EndGame(0);
    const std::string step = SetGlobal("f", Add(Global("f"), Num(1))) + "exit.i";
    // Once a frame was copied, video_draw's buffer is the one of the video's size.
    const std::string draw = SetGlobal("r", Call("video_draw")) +
                             If(Call("array_get", {Global("r"), Num(0)}), "eq", Num(0),
                                If(Global("b"), "eq", Num(-1), grab)) +
                             If(Global("ended"), "eq", Num(2), after) +
                             If(Global("ended"), "eq", Num(1), SetGlobal("ended", Num(2))) + "exit.i";
    const std::string event = If(Call("video_get_status"), "eq", Num(0), SetGlobal("ended", Num(1))) + "exit.i";

    kit::Package p = games::SingleRoomGame(create, step);
    p.gen8.gameSpeed = 10;
    p.gen8.windowWidth = 64;
    p.gen8.windowHeight = 48;
    p.rooms[0].speed = 10;
    p.rooms[0].width = 64;
    p.rooms[0].height = 48;
    const int32_t drawCode = p.AddCode("vsl_Object_o_game_Draw_0", games::WithLabelOffsets(draw));
    p.code[size_t(drawCode)].locals = 1;
    p.objects[0].events.push_back({8, 0, drawCode});
    p.objects[0].events.push_back({7, 70, p.AddCode("vsl_Object_o_game_Other_70", event)});
    games::RunOptions options;
    options.timeoutSeconds = 60;
    options.prepare = [](const std::string& bundle) {
        fs::copy_file(videotest::FixturePath("clip.mp4"), bundle + "/games/clip.mp4");
    };
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"CreateBuffer!!! 0; size: 12288", "caught delete",
                                          "Cannot delete buffer, it's in use by 1 others", "video buffer exists 1",
                                          "b 1", "b exists 1", "b byte 7", "video buffer gone 0"}))
        << run.output;
}

}  // namespace

}  // namespace VideoDrawBuffer_game
