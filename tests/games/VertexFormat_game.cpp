// Vertex formats as a game builds them: begin, add elements, end with an id; every misuse raises
// its message (and the game can catch it and go on); ids count on across game restarts.
#include <string>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace VertexFormat_game {

namespace {

using namespace games;

using kit::WithOffsets;

// One object whose create event runs `create`; its step event runs `step`.
kit::Package FormatGame(const std::string& create, const std::string& step = "") {
    kit::Package p = RoomZeroPackage(100010);
    const int code = p.AddCode("vsl_Object_o_mesh_Create_0", WithOffsets(create));
    std::vector<kit::ObjectEvent> events{{0, 0, code}};
    if (!step.empty()) events.push_back({3, 0, p.AddCode("vsl_Object_o_mesh_Step_0", step)});
    p.objects = {{.name = "o_mesh", .events = events}};
    p.rooms = {{.name = "rm_mesh", .speed = 60, .instances = {{.object = 0, .id = 100001}}}};
    return p;
}

std::string Add(const std::string& name) { return Drop(Invoke(name)); }

TEST(VertexFormatGame, EveryMisuseRaisesItsMessageAndTheFormatSurvivesIt) {
    int n = 0;
    std::string create;
    auto attempt = [&](const std::string& body) { create += TryShowCaughtMessage(body, ++n); };
    // Nothing under construction.
    attempt(Add("vertex_format_end"));
    for (const char* name : {"vertex_format_add_position", "vertex_format_add_position_3d", "vertex_format_add_normal",
                             "vertex_format_add_colour", "vertex_format_add_color", "vertex_format_add_textcoord",
                             "vertex_format_add_texcoord"})
        attempt(Add(name));
    attempt(Drop(Invoke("vertex_format_add_custom", {Num(1), Num(1)})));
    // One under construction.
    create += Show(Invoke("vertex_format_begin"));
    attempt(Add("vertex_format_begin"));
    attempt(Drop(Invoke("vertex_format_begin", {Num(1)})));
    for (auto [type, usage] : {std::pair{0, 1}, {7, 1}, {1, 0}, {1, 15}})
        attempt(Drop(Invoke("vertex_format_add_custom", {Num(type), Num(usage)})));
    // 32 elements fit; usage 6 is accepted (as a texture coordinate).
    create += Drop(Invoke("vertex_format_add_custom", {Num(2), Num(6)}));
    for (int i = 1; i < 32; ++i) create += Add(i % 2 ? "vertex_format_add_position" : "vertex_format_add_colour");
    create += Show(Str("32 elements"));
    attempt(Add("vertex_format_add_position"));
    attempt(Add("vertex_format_add_color"));
    attempt(Drop(Invoke("vertex_format_add_custom", {Num(1), Num(1)})));
    create += SetSelf("f", Invoke("vertex_format_end")) + Show(Self("f"));
    // Deleting an id with no format, twice the same, does nothing.
    create += Drop(Invoke("vertex_format_delete", {Num(12345)})) + Drop(Invoke("vertex_format_delete", {Self("f")})) +
              Drop(Invoke("vertex_format_delete", {Self("f")}));
    attempt(Add("vertex_format_end"));
    create += Show(Str("done")) + EndGame(0) + "exit.i";

    kit::Package game = FormatGame(create);
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output;
    EXPECT_TRUE(LinesInOrder(run, {
        "vertex_format_end(): Can't end format, you haven't started one yet.",
        "vertex_format_add_position(): haven't started a new format.",
        "vertex_format_add_position_3d(): haven't started a new format.",
        "vertex_format_add_normal(): haven't started a new format.",
        "vertex_format_add_colour(): haven't started a new format.",
        "vertex_format_add_colour(): haven't started a new format.",
        "vertex_format_add_textcoord(): haven't started a new format.",
        "vertex_format_add_textcoord(): haven't started a new format.",
        "vertex_format_add_custom(): haven't started a new format.",
        "-1",
        "vertex_format_begin(): Can't start a new format, still creating another one.",
        "vertex_format_begin(): Illegal argument count",
        "vertex_format_add_custom(): illegal types",
        "vertex_format_add_custom(): illegal types",
        "vertex_format_add_custom(): illegal usage",
        "vertex_format_add_custom(): illegal usage",
        "32 elements",
        "vertex_format_add_position(): Too many elements",
        "vertex_format_add_colour(): Too many elements",
        "vertex_format_add_custom(): Too many elements",
        "16777216",
        "vertex_format_end(): Can't end format, you haven't started one yet.",
        "done",
    }));
}

TEST(VertexFormatGame, IdsCountOnAcrossRestarts) {
    // Each start of the game ends one format and shows its id; every step restarts the game.
    kit::Package game = FormatGame(Drop(Invoke("vertex_format_begin")) + Add("vertex_format_add_position_3d") +
                                       Add("vertex_format_add_colour") + Show(Invoke("vertex_format_end")) + "exit.i",
                                   Drop(Invoke("game_restart")) + "exit.i");
    RunOptions options;
    options.frames = 3;
    const GameResult run = RunGame(game, options);
    EXPECT_TRUE(ExitedWith(run, 0));
    EXPECT_TRUE(LinesInOrder(run, {"16777216", "16777217", "16777218"})) << run.output;
}

TEST(VertexFormatGame, OddArgumentsManyFormatsAndOneLeftOpenAtTheEnd) {
    int n = 0;
    std::string create;
    auto attempt = [&](const std::string& body) { create += TryShowCaughtMessage(body, ++n); };
    // Arguments are taken as 32-bit integers: a huge real saturates to an illegal value, a value
    // past 2^32 wraps to a legal one, and a string is not a number at all.
    create += Drop(Invoke("vertex_format_begin"));
    attempt(Drop(Invoke("vertex_format_add_custom", {Num(1e300), Num(1)})));
    attempt(Drop(Invoke("vertex_format_add_custom", {Num(2), Num(-1e300)})));
    attempt(Drop(Invoke("vertex_format_add_custom", {Str("two"), Num(1)})));
    create += Drop(Invoke("vertex_format_add_custom", {Num(4294967298.0), Num(4294967297.0)}));
    create += Show(Invoke("vertex_format_end"));
    attempt(Drop(Invoke("vertex_format_delete", {Str("f")})));
    // Many formats in a row, each deleted but every eighth, then ids that no format has.
    for (int i = 0; i < 200; ++i) {
        create += Drop(Invoke("vertex_format_begin")) + Add("vertex_format_add_position") + Add("vertex_format_add_colour") +
                  SetSelf("f", Invoke("vertex_format_end"));
        if (i % 8) create += Drop(Invoke("vertex_format_delete", {Self("f")}));
    }
    create += Show(Self("f"));
    for (double id : {-1.0, 0.0, 16.0, 24.0, 36.0, 16777216.0 + 1e6, 1e300})
        create += Drop(Invoke("vertex_format_delete", {Num(id)}));
    // A full format is still being built when the game ends: it goes with the rest.
    create += Drop(Invoke("vertex_format_begin"));
    for (int i = 0; i < 32; ++i) create += Add("vertex_format_add_normal");
    create += Show(Str("done")) + EndGame(0) + "exit.i";

    kit::Package game = FormatGame(create);
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output;
    EXPECT_TRUE(LinesInOrder(run, {
        "vertex_format_add_custom(): illegal types",
        "vertex_format_add_custom(): illegal usage",
        "vertex_format_add_custom argument 1 incorrect type (string) expecting a Number (PZGI32)",
        "16777216",
        "vertex_format_delete argument 1 incorrect type (string) expecting a Number (PZGI32)",
        "16777416",
        "done",
    })) << run.output;
}

}  // namespace

}  // namespace VertexFormat_game
