// Vertex buffers as games build them: every misuse raises its message, out-of-order writing warns
// and still makes the vertex, colours are packed as the format stores them, buffers copy from
// script buffers, a strip too large for the batch is refused with its line; and in a drawn frame a
// frozen and an unfrozen mesh show in the screenshot (in checked and in release mode alike) under the
// debug overlay's timing bars, with fps_real and display_aa on the console.
#include <cstdlib>
#include <string>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace VertexBuffers_game {

namespace {

using namespace games;

std::string Do(const std::string& name, std::initializer_list<std::string> args = {}) { return Drop(Invoke(name, args)); }

// A format of the given element adders; its id in self.<name>.
std::string Format(const std::string& name, std::initializer_list<const char*> adders) {
    std::string code = Do("vertex_format_begin");
    for (const char* a : adders) code += Do(a);
    return code + SetSelf(name, Invoke("vertex_format_end"));
}

// `count` iterations of `body` with self.i from 0 (labels kept apart by tag).
std::string Loop(const std::string& tag, int count, const std::string& body) {
    return SetSelf("i", Num(0)) + tag + ":\n" + body + SetSelf("i", Self("i") + Num(1) + "add.v.v\n") + Self("i") +
           "push.d " + std::to_string(count) + "\ncmp.d.v lt\nbt " + tag + "\n";
}

// One object whose create event runs `create` and whose draw event runs `draw`; the game ends in the
// third step.
kit::Package MeshGame(const std::string& create, const std::string& draw = "") {
    kit::Package p = RoomZeroPackage(100010);
    const int code =
        p.AddCode("vsl_Object_o_mesh_Create_0", kit::WithOffsets("push.d 0\nconv.d.v\npop.v.v global.frame\n" + create));
    const std::string end = "push.v global.frame\npush.d 1\nadd.d.v\npop.v.v global.frame\npush.v global.frame\n"
                            "push.d 3\ncmp.d.v lt\nbt go\n" + EndGame(0) + "go:\nexit.i";
    std::vector<kit::ObjectEvent> events{{0, 0, code}, {3, 0, p.AddCode("vsl_Object_o_mesh_Step_0", end)}};
    if (!draw.empty()) events.push_back({8, 0, p.AddCode("vsl_Object_o_mesh_Draw_0", draw + "exit.i")});
    p.objects = {{.name = "o_mesh", .events = events}};
    p.rooms = {{.name = "rm_mesh", .width = 1024, .height = 64, .speed = 60, .instances = {{.object = 0, .id = 100001}}}};
    return p;
}

std::string Vertex(const std::string& b, double x, double y, double colour) {
    return Do("vertex_position", {b, Num(x), Num(y)}) + Do("vertex_colour", {b, Num(colour), Num(1)});
}

TEST(VertexBuffersGame, MisusesOrderWarningsColoursCopiesAndTheBatchLimit) {
    int n = 0;
    std::string c;
    auto attempt = [&](const std::string& body) { c += TryShowCaughtMessage(body, ++n); };
    const std::string b = Self("b");
    c += Format("f", {"vertex_format_add_position", "vertex_format_add_colour", "vertex_format_add_texcoord"});
    c += SetSelf("b", Invoke("vertex_create_buffer_ext", {Num(10)})) + Show(Invoke("vertex_get_buffer_size", {b}));
    attempt(Do("vertex_position", {b, Num(0), Num(0)}));
    c += Do("vertex_begin", {b, Self("f")});
    // colour, position, texcoord: one warning; colour, texcoord, position: two.
    c += Do("vertex_colour", {b, Num(255), Num(1)}) + Do("vertex_position", {b, Num(1), Num(2)}) +
         Do("vertex_texcoord", {b, Num(0), Num(0)}) + Show(Str("vertex 1"));
    c += Do("vertex_colour", {b, Num(255), Num(1)}) + Do("vertex_texcoord", {b, Num(0), Num(0)}) +
         Do("vertex_position", {b, Num(3), Num(4)}) + Show(Str("vertex 2"));
    c += Do("vertex_position", {b, Num(5), Num(6)});
    attempt(Do("vertex_position", {b, Num(5), Num(6)}));
    attempt(Do("vertex_normal", {b, Num(0), Num(0), Num(1)}));
    attempt(Do("vertex_end", {b}));
    c += Do("vertex_colour", {b, Num(255), Num(1)}) + Do("vertex_texcoord", {b, Num(1), Num(1)});
    c += Do("vertex_end", {b}) + Show(Invoke("vertex_get_number", {b}));
    c += Show(Invoke("vertex_freeze", {b}));
    attempt(Do("vertex_submit", {b, Num(6), Num(-1)}));
    attempt(Do("vertex_position", {b, Num(0), Num(0)}));
    attempt(Do("vertex_begin", {b, Self("f")}));
    attempt(Do("vertex_freeze", {b}));
    attempt(Do("vertex_begin", {Num(99), Self("f")}));
    attempt(Do("vertex_get_number", {Num(99)}));
    attempt(Do("vertex_delete_buffer", {Num(99)}));
    attempt(Do("vertex_create_buffer", {Num(1)}));
    // Colours as the format stores them: 0xAABBGGRR.
    c += Format("fc", {"vertex_format_add_colour"});
    c += SetSelf("cb", Invoke("vertex_create_buffer")) + Do("vertex_begin", {Self("cb"), Self("fc")}) +
         Do("vertex_colour", {Self("cb"), Num(255), Num(0.5)}) + Do("vertex_argb", {Self("cb"), Num(0x80FF0000u)}) +
         Do("vertex_end", {Self("cb")});
    c += SetSelf("bb", Invoke("buffer_create_from_vertex_buffer", {Self("cb"), Num(0), Num(1)}));
    c += Show(Invoke("buffer_peek", {Self("bb"), Num(0), Num(5)})) + Show(Invoke("buffer_peek", {Self("bb"), Num(4), Num(5)}));
    // From a script buffer: 100 bytes of stride 24 are 4 vertices in 256 bytes.
    c += Format("f24", {"vertex_format_add_position_3d", "vertex_format_add_colour", "vertex_format_add_texcoord"});
    c += SetSelf("s", Invoke("buffer_create", {Num(100), Num(0), Num(1)})) +
         Do("buffer_fill", {Self("s"), Num(0), Num(1), Num(7), Num(100)});
    c += SetSelf("v", Invoke("vertex_create_buffer_from_buffer", {Self("s"), Self("f24")})) +
         Show(Invoke("vertex_get_number", {Self("v")})) + Show(Invoke("vertex_get_buffer_size", {Self("v")}));
    attempt(Do("vertex_create_buffer_from_buffer_ext", {Self("s"), Self("f24"), Num(0), Num(-1)}));
    attempt(Do("vertex_create_buffer_from_buffer_ext", {Self("s"), Self("f24"), Num(100), Num(1)}));
    attempt(Do("vertex_create_buffer_from_buffer_ext", {Self("s"), Self("f24"), Num(0), Num(4294967296.0)}));
    c += SetSelf("w", Invoke("vertex_create_buffer_from_buffer_ext", {Self("s"), Self("f24"), Num(24), Num(2)})) +
         Show(Invoke("vertex_get_number", {Self("w")})) + Show(Invoke("vertex_get_buffer_size", {Self("w")}));
    // 20,000 vertices: a list is drawn in pieces, a strip is refused.
    c += SetSelf("big", Invoke("vertex_create_buffer")) + Do("vertex_begin", {Self("big"), Self("f")});
    c += Loop("fill", 20000,
              Do("vertex_position", {Self("big"), Num(0), Num(0)}) + Do("vertex_colour", {Self("big"), Num(0), Num(1)}) +
                  Do("vertex_texcoord", {Self("big"), Num(0), Num(0)}));
    c += Do("vertex_end", {Self("big")}) + Show(Invoke("vertex_get_number", {Self("big")}));
    c += Do("vertex_submit", {Self("big"), Num(4), Num(-1)}) + Show(Str("list drawn"));
    c += Do("vertex_submit", {Self("big"), Num(5), Num(-1)}) + Show(Str("strip refused"));
    c += Do("vertex_delete_buffer", {Self("big")}) + Show(Str("done")) + EndGame(0) + "exit.i";

    kit::Package game = MeshGame(c);
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output;
    const std::string order =
        "warning - vertex_colour - vertex buffer is being filled out of order, should be filled in same order as "
        "format declaration";
    const std::string texOrder =
        "warning - vertex_texcoord - vertex buffer is being filled out of order, should be filled in same order as "
        "format declaration";
    EXPECT_TRUE(LinesInOrder(run, {"256", "VERTEX BUILDER: Must use vertex_begin() before writing to buffer", order,
                                   "vertex 1", order, texOrder, "vertex 2",
                                   "VERTEX BUILDER: element already written, must write the whole vertex first",
                                   "VERTEX BUILDER: Vertex format does not contain selected type.",
                                   "Must finish writing vertex before end.", "3", "0",
                                   "vertex_submit: Primitive type error.",
                                   "VERTEX BUILDER: Illegal vertex buffer specified.", "Illegal vertex buffer specified",
                                   "vertex_freeze: Illegal vertex buffer specified.", "Illegal vertex buffer specified",
                                   "vertex_get_number: specified vertex buffer doesn't exists",
                                   "vertex_delete_buffer: Invalid vertex buffer specified",
                                   "vertex_create_buffer: Illegal argument count", "2130706687", "2147483903", "4",
                                   "256", "vertex_create_buffer_from_buffer_ext: could not create vertex buffer",
                                   "vertex_create_buffer_from_buffer_ext: could not create vertex buffer",
                                   "vertex_create_buffer_from_buffer_ext: could not create vertex buffer", "2", "48",
                                   "20000", "list drawn", "vertex_submit()::size exceeds maximum allowable size",
                                   "strip refused", "done"}));
    // Exactly one warning for the first vertex and two for the second.
    int warnings = 0;
    for (const std::string& line : run.lines) warnings += line.rfind("warning - ", 0) == 0;
    EXPECT_EQ(warnings, 3);
}

// A red quad of two triangles drawn from an unfrozen buffer on the left, a green one frozen on the
// right, with the overlay's timing bars on: the same pixels in checked and in release mode.
void ExpectMeshes(bool release) {
    const std::string b = Self("b"), g = Self("g");
    std::string c = release ? Do("vsl_release_mode", {Num(1)}) : "";
    c += Format("f", {"vertex_format_add_position", "vertex_format_add_colour"});
    auto quad = [&](const std::string& buffer, double x0, double colour) {
        std::string q = Do("vertex_begin", {buffer, Self("f")});
        const double pts[6][2] = {{0, 24}, {64, 24}, {64, 64}, {64, 64}, {0, 64}, {0, 24}};
        for (const auto& p : pts) q += Vertex(buffer, x0 + p[0], p[1], colour);
        return q + Do("vertex_end", {buffer});
    };
    c += SetSelf("b", Invoke("vertex_create_buffer")) + quad(b, 0, 255);
    c += SetSelf("g", Invoke("vertex_create_buffer")) + quad(g, 128, 65280) + Do("vertex_freeze", {g});
    c += Show(Invoke("vertex_get_number", {b})) + Do("show_debug_overlay", {Num(1)}) + "exit.i";
    const std::string draw = Do("vertex_submit", {b, Num(4), Num(-1)}) + Do("vertex_submit", {g, Num(4), Num(-1)}) +
                             Show(Str("fps_real") + "push.v builtin.fps_real\ncall.i string, 1\nadd.v.v\n") +
                             Show(Str("display_aa ") + "push.v builtin.display_aa\ncall.i string, 1\nadd.v.v\n");
    kit::Package game = MeshGame(c, draw);
    const auto& [run, image] = RunScreenshot(game, "1024x64");
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output;
    ASSERT_TRUE(image.ok) << run.output;
    EXPECT_EQ(PixelAt(image, 30, 50), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(PixelAt(image, 150, 50), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(PixelAt(image, 100, 50), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(PixelAt(image, 300, 50), (Rgba{0, 0, 0, 255}));
    // Bars in rows 10 to 20 from the left edge; nothing of the overlay below them.
    int barPixels = 0;
    for (int x = 0; x < 1024; ++x) barPixels += PixelAt(image, x, 15) != Rgba{0, 0, 0, 255};
    EXPECT_GT(barPixels, 0);
    EXPECT_EQ(PixelAt(image, 2, 9), (Rgba{0, 0, 0, 255}));
    for (int x = 0; x < 60; ++x) EXPECT_EQ(PixelAt(image, x, 22), (Rgba{0, 0, 0, 255})) << x;
    // The fps line at (0, 0): white text outlined in black.
    int white = 0;
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 40; ++x) white += PixelAt(image, x, y) == Rgba{255, 255, 255, 255};
    EXPECT_GT(white, 5);
    EXPECT_TRUE(run.Has("6")) << run.output;
    EXPECT_TRUE(run.Has("display_aa 0")) << run.output;
    bool positive = false;
    for (const std::string& line : run.lines)
        if (line.rfind("fps_real", 0) == 0) positive = positive || std::atof(line.c_str() + 8) > 0;
    EXPECT_TRUE(positive) << run.output;
}

TEST(VertexBuffersGame, FrozenAndUnfrozenMeshesDrawUnderTheTimingBars) { ExpectMeshes(false); }
TEST(VertexBuffersGame, ReleaseModeDrawsTheSamePixels) { ExpectMeshes(true); }

}  // namespace

}  // namespace VertexBuffers_game
