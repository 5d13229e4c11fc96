// Movement and tiled drawing given the numbers at the edges of what a script can pass: 2^31-1, -2^31,
// -1, 2^31, 2^53, 1e10, -1e10, NaN, the infinities and -0 as directions, distances, offsets, counts
// and positions. Every call returns (an unbounded walk outlasts the harness's time-out), leaves the
// caller somewhere finite (or where it was), draws at most what the screen shows, and converts nothing
// out of range on the way (the sanitizer build reports that).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"
#include "kit/SpriteWriter.h"
#include "kit/VectorWriter.h"

namespace BoundaryMotion_game {

namespace {

using namespace games;
using namespace games::expr;

const std::vector<double>& Edges() {
    static const std::vector<double> edges = {2147483647.0, -2147483648.0, -1.0, 2147483648.0, 9007199254740992.0,
                                              1e10, -1e10, std::numeric_limits<double>::quiet_NaN(),
                                              std::numeric_limits<double>::infinity(),
                                              -std::numeric_limits<double>::infinity(), -0.0};
    return edges;
}


// Prints "pos LABEL X Y" with the caller's position.
std::string ShowPosition(const std::string& label) {
    return Show(Concat(Concat(Concat(Str("pos " + label + " "), Text(Self("x"))), Str(" ")), Text(Self("y"))));
}

// Prints "pos LABEL X Y" with the caller's position to six places.
std::string ShowExactPosition(const std::string& label) {
    auto exact = [](const std::string& v) { return Invoke("string_format", {v, Num(1), Num(6)}); };
    return Show(Concat(Concat(Concat(Str("pos " + label + " "), exact(Self("x"))), Str(" ")), exact(Self("y"))));
}

// try { call } with the caller put at (x, y) first and its position shown after, caught or not.
std::string TryAt(const std::string& label, double x, double y, const std::string& call) {
    return SetSelf("x", Num(x)) + SetSelf("y", Num(y)) + TryShowMessage(label, Drop(call)) + ShowPosition(label);
}

enum { kSpriteBox, kSpritePrecise, kSpriteTile, kSpriteVector };
// A 4 x 4 vector sprite: a solid square.
kit::SpriteDef VectorSquare() { return kit::VectorSprite("spr_vector", 4, kit::SolidSquareSprite(4, 0xFFFFFFFFu)); }

enum { kObjectProbe, kObjectWall, kObjectPrecise };
constexpr double kWallX = 200, kWallY = 100;

// A 4 x 4 sprite; a probe (id 100001, at 100, 100) running `create` and then `draw` in its Draw event,
// and a solid wall of the same sprite at (200, 100) (id 100002).
kit::Package MotionGame(const std::string& create, const std::string& draw = "", int32_t roomSide = 0) {
    kit::Package p = RoomZeroPackage(100002);
    const auto frames = kit::AddSpriteFrames(p, 4, 4, 1, {0xFF0000FFu});
    kit::AddSprites(p, {{.name = "spr_box", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3, .frames = frames},
                        {.name = "spr_precise", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3,
                         .collision = kit::kCollisionPrecise, .frames = frames, .masks = {kit::FullMask(4, 4)}},
                        {.name = "spr_tile", .width = 32, .height = 32, .bboxRight = 31, .bboxBottom = 31,
                         .frames = kit::AddSpriteFrames(p, 32, 32, 1, {0xFF00FF00u})},
                        VectorSquare()});
    kit::ObjectDef probe{.name = "o_probe", .sprite = kSpriteBox};
    const std::string ending = draw.empty() ? EndGame(0) : "";
    const int32_t createCode = p.AddCode("vsl_Object_o_probe_Create_0", WithLabelOffsets(create + ending + "exit.i"));
    p.code[size_t(createCode)].locals = 1;
    probe.events = {{0, 0, createCode}};
    if (!draw.empty()) {
        const int32_t drawCode =
            p.AddCode("vsl_Object_o_probe_Draw_0", WithLabelOffsets(draw + EndGame(0) + "exit.i"));
        p.code[size_t(drawCode)].locals = 1;
        probe.events.push_back({8, 0, drawCode});
    }
    kit::ObjectDef wall{.name = "o_wall", .sprite = kSpriteBox, .solid = true};
    kit::ObjectDef precise{.name = "o_precise", .sprite = kSpritePrecise};
    p.objects = {probe, wall, precise};
    kit::RoomDef room{.name = "r_edges"};
    if (roomSide > 0) {
        // A room far larger than its one 640 x 480 view.
        room.width = room.height = roomSide;
        room.flags |= 1;
        room.views = {kit::RoomViewDef{.visible = true}};
    }
    room.instances = {{.x = 100, .y = 100, .object = kObjectProbe, .id = 100001},
                      {.x = int32_t(kWallX), .y = int32_t(kWallY), .object = kObjectWall, .id = 100002}};
    p.rooms = {room};
    return p;
}

// The run of MotionGame(create).
GameResult RunMotion(const std::string& create) {
    kit::Package game = MotionGame(create);
    return RunGame(game);
}

// The "pos" lines of a run, each checked to hold two finite numbers; the count of lines seen.
int CheckPositions(const GameResult& run) {
    int seen = 0;
    for (const std::string& line : run.lines) {
        if (line.rfind("pos ", 0) != 0) continue;
        ++seen;
        const size_t second = line.rfind(' '), first = line.rfind(' ', second - 1);
        const double x = std::strtod(line.c_str() + first + 1, nullptr), y = std::strtod(line.c_str() + second + 1, nullptr);
        EXPECT_TRUE(std::isfinite(x) && std::isfinite(y)) << line;
    }
    return seen;
}

}  // namespace

// move_contact_* and move_outside_* with each edge value as the direction and as the distance, from
// free space and from inside the wall: no out-of-range conversion of the step count, no position
// that is not a number, and no walk of billions of steps (a distance of 1e10 through empty space
// ends where the float position stops changing; a walk of billions would outlast the harness).
TEST(BoundaryMotionGame, ContactAndOutsideStayFiniteAndBounded) {
    const char* names[] = {"move_contact_solid", "move_contact_all", "move_outside_solid", "move_outside_all"};
    std::string create;
    int calls = 0;
    for (const char* name : names) {
        for (size_t e = 0; e < Edges().size(); ++e) {
            const double v = Edges()[e];
            const std::pair<std::string, std::string> args[] = {{Num(v), Num(50)}, {Num(0), Num(v)}, {Num(180), Num(v)}, {Num(90), Num(v)}};
            for (size_t a = 0; a < std::size(args); ++a)
                for (int start = 0; start < 2; ++start) {
                    const std::string label = std::string(name) + "_" + std::to_string(e) + "_" + std::to_string(a) + "_" + std::to_string(start);
                    create += TryAt(label, start ? kWallX + 1 : 100, start ? kWallY + 1 : 100,
                                    Invoke(name, {args[a].first, args[a].second}));
                    ++calls;
                }
        }
    }
    // Far out already: a step of one unit no longer moves a float position of 1e10.
    create += TryAt("far_contact", 1e10, 1e10, Invoke("move_contact_solid", {Num(45), Num(2147483647.0)}));
    create += TryAt("far_outside", 1e10, 1e10, Invoke("move_outside_all", {Num(45), Num(2147483647.0)}));
    calls += 2;
    // The results that are not edge cases stay as they were: contact stops at the wall's left edge,
    // outside leaves the wall by the shortest way to its right.
    create += TryAt("contact_wall", 100, 100, Invoke("move_contact_solid", {Num(0), Num(1e10)}));
    create += TryAt("outside_wall", kWallX + 1, kWallY, Invoke("move_outside_solid", {Num(0), Num(-1)}));
    create += TryAt("contact_free", 100, 100, Invoke("move_contact_solid", {Num(180), Num(1e10)}));
    const GameResult run = RunMotion(create);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_EQ(CheckPositions(run), calls + 3);
    EXPECT_TRUE(run.Has("pos contact_wall 196 100")) << run.output;
    EXPECT_TRUE(run.Has("pos outside_wall 204 100")) << run.output;
    // Leftwards through nothing the float position stops moving at -2^24.
    EXPECT_TRUE(run.Has("pos contact_free -16777216 100")) << run.output;
}

// A long walk tests only where another box could be once it has made a thousand steps: it ends
// exactly where the same walk made of calls too short for that ends, through walls ahead, beside
// and behind the way, straight and slanted, into contact and out of a wall.
TEST(BoundaryMotionGame, LongWalksEndWhereShortWalksEnd) {
    struct Walk {
        const char* name;
        const char* command;
        double x, y, direction, distance;
        std::vector<std::array<double, 4>> walls;  // x, y, xscale, yscale
    };
    const Walk walks[] = {
        {"ahead", "move_contact_solid", 100, 100, 0, 4000, {{3000, 90, 1, 5}, {50, 100, 1, 1}}},
        {"slanted", "move_contact_all", 100, 100, 30, 4000, {{2250, -1170, 10, 10}, {2000, 500, 10, 10}}},
        {"beside", "move_contact_solid", 100, 100, 90, 3000, {{120, -2000, 1, 1}, {99, -2500, 1, 1}}},
        {"none_ahead", "move_contact_solid", 100, 100, 200, 3000, {{300, 100, 1, 1}}},
        {"out_straight", "move_outside_solid", 50, 100, 0, 5000, {{0, 100, 1000, 1}}},
        {"out_slanted", "move_outside_all", 50, 50, 315, 8000, {{0, 0, 1000, 1000}, {5000, 5000, 1, 1}}},
    };
    std::string create = Drop(Invoke("instance_destroy", {Num(100002)}));
    for (const Walk& w : walks) {
        for (size_t k = 0; k < w.walls.size(); ++k) {
            const std::string g = "wall" + std::to_string(k);
            create += SetG(g, Invoke("instance_create_depth", {Num(w.walls[k][0]), Num(w.walls[k][1]), Num(0), Num(kObjectWall)}));
            create += Drop(Invoke("variable_instance_set", {G(g), Str("image_xscale"), Num(w.walls[k][2])}));
            create += Drop(Invoke("variable_instance_set", {G(g), Str("image_yscale"), Num(w.walls[k][3])}));
        }
        create += SetSelf("x", Num(w.x)) + SetSelf("y", Num(w.y)) + Drop(Invoke(w.command, {Num(w.direction), Num(w.distance)})) +
                  ShowExactPosition(std::string(w.name) + " long");
        create += SetSelf("x", Num(w.x)) + SetSelf("y", Num(w.y));
        for (double left = w.distance; left > 0; left -= 1000)
            create += Drop(Invoke(w.command, {Num(w.direction), Num(std::min(left, 1000.0))}));
        create += ShowExactPosition(std::string(w.name) + " short");
        for (size_t k = 0; k < w.walls.size(); ++k) create += Drop(Invoke("instance_destroy", {G("wall" + std::to_string(k))}));
    }
    const GameResult run = RunMotion(create);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    for (const Walk& w : walks) {
        const std::string name = w.name, longPrefix = "pos " + name + " long ", shortPrefix = "pos " + name + " short ";
        std::string longEnd, shortEnd;
        for (const std::string& line : run.lines) {
            if (line.rfind(longPrefix, 0) == 0) longEnd = line.substr(longPrefix.size());
            if (line.rfind(shortPrefix, 0) == 0) shortEnd = line.substr(shortPrefix.size());
        }
        EXPECT_FALSE(longEnd.empty()) << name << run.output;
        EXPECT_EQ(longEnd, shortEnd) << name;
        // The walks are long ones: each ends more than a thousand steps from its start.
        const double ex = std::strtod(longEnd.c_str(), nullptr), ey = std::strtod(longEnd.c_str() + longEnd.find(' '), nullptr);
        EXPECT_GT(std::hypot(ex - w.x, ey - w.y), 1000) << name << " " << longEnd;
    }
    EXPECT_TRUE(run.Has("pos ahead long 2996.000000 100.000000")) << run.output;
    EXPECT_TRUE(run.Has("pos out_straight long 4000.000000 100.000000")) << run.output;
}

// move_and_collide with edge values in every argument, against the wall and through free space:
// a bounded walk (an unbounded one outlasts the harness), a finite (or unchanged) position, and an
// array back each time.
TEST(BoundaryMotionGame, MoveAndCollideStaysFiniteAndBounded) {
    std::string create;
    const std::string wall = Num(kObjectWall);
    int calls = 0;
    for (size_t e = 0; e < Edges().size(); ++e) {
        const std::string v = Num(Edges()[e]);
        const std::vector<std::vector<std::string>> shapes = {
            {v, Num(0), wall},
            {Num(0), v, wall},
            {v, v, wall},
            {Num(150), Num(0), wall, v},
            {Num(-50), Num(3), wall, v},
            {Num(150), Num(0), wall, Num(8), v, Num(1)},
            {Num(150), Num(0), wall, Num(8), Num(0), v},
            {Num(150), Num(0), wall, Num(8), Num(0), Num(1), v, v},
            {v, v, wall, v, v, v, v, v},
        };
        for (size_t s = 0; s < shapes.size(); ++s) {
            std::string call;
            for (auto it = shapes[s].rbegin(); it != shapes[s].rend(); ++it) call += *it;
            call += "call.i move_and_collide, " + std::to_string(shapes[s].size()) + "\n";
            create += TryAt("mac_" + std::to_string(e) + "_" + std::to_string(s), 100, 101, call);
            ++calls;
        }
    }
    // Head on into the wall in steps of a pixel: the wall is met and listed once.
    create += SetSelf("x", Num(100)) + SetSelf("y", Num(100)) +
              SetG("hits", Invoke("move_and_collide", {Num(150), Num(0), wall, Num(150)})) + ShowPosition("mac_wall") +
              Show(Concat(Str("hits "), Text(Invoke("array_length", {G("hits")}))));
    const GameResult run = RunMotion(create);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_EQ(CheckPositions(run), calls + 1);
    EXPECT_TRUE(run.HasPrefix("pos mac_wall ")) << run.output;
    EXPECT_TRUE(run.Has("hits 1")) << run.output;
}

// The precise shape tests of an instance far past the int range (a 4 x 4 mask scaled a thousand times
// at 3e9): its pixels cannot be numbered, so nothing hits them, and no position is converted out of
// range on the way. The same tests at an ordinary place still hit.
TEST(BoundaryMotionGame, PreciseShapesFarOutConvertNothingOutOfRange) {
    std::string create;
    const std::pair<std::string, double> places[] = {{"far", 3e9}, {"near", 300}};
    for (const auto& [name, at] : places) {
        const std::string obj = Num(kObjectPrecise), yes = Num(1), no = Num(0);
        create += SetG("p", Invoke("instance_create_depth", {Num(at), Num(at), Num(0), obj}));
        create += Drop(Invoke("variable_instance_set", {G("p"), Str("image_xscale"), Num(1000)}));
        create += Drop(Invoke("variable_instance_set", {G("p"), Str("image_yscale"), Num(1000)}));
        const std::pair<std::string, std::string> calls[] = {
            {"point", Invoke("collision_point", {Num(at + 100), Num(at + 100), obj, yes, no})},
            {"rectangle", Invoke("collision_rectangle", {Num(at + 100), Num(at + 100), Num(at + 300), Num(at + 300), obj, yes, no})},
            {"ellipse", Invoke("collision_ellipse", {Num(at + 100), Num(at + 100), Num(at + 300), Num(at + 300), obj, yes, no})},
            {"line", Invoke("collision_line", {Num(at + 100), Num(-1e10), Num(at + 200), Num(1e10), obj, yes, no})},
            {"line_flat", Invoke("collision_line", {Num(at + 100), Num(at + 100), Num(at + 100), Num(1e10), obj, yes, no})},
        };
        for (const auto& [shape, call] : calls)
            create += Show(Concat(Str(name + " " + shape + " "), Text(Invoke("instance_exists", {call}))));
        create += Drop(Invoke("instance_destroy", {G("p")}));
    }
    const GameResult run = RunMotion(create);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    for (const char* shape : {"point", "rectangle", "ellipse", "line", "line_flat"}) {
        EXPECT_TRUE(run.Has(std::string("far ") + shape + " 0")) << run.output;
        EXPECT_TRUE(run.Has(std::string("near ") + shape + " 1")) << run.output;
    }
}

// texture_global_scale takes a positive power of two up to 2^30; every edge value is refused with
// the call's error, NaN and the infinities included.
TEST(BoundaryMotionGame, TextureGlobalScaleRefusesEdgeValues) {
    std::string create;
    for (size_t e = 0; e < Edges().size(); ++e)
        create += TryShowMessage("scale" + std::to_string(e), Drop(Invoke("texture_global_scale", {Num(Edges()[e])})));
    create += Drop(Invoke("texture_global_scale", {Num(1073741824.0)})) + Show(Str("largest taken"));
    create += Drop(Invoke("texture_global_scale", {Num(1)}));
    const GameResult run = RunMotion(create);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    for (size_t e = 0; e < Edges().size(); ++e) EXPECT_TRUE(run.Has("caught scale" + std::to_string(e))) << run.output;
    EXPECT_TRUE(run.Has("largest taken")) << run.output;
}

// Tiled sprites and surfaces drawn at edge positions and scales cost what the screen shows: a
// position of 2^31 is brought to the first visible tile, never walked to (walks of 2^53 / 32 tiles
// would outlast the harness). Every call returns, its line printed after it.
TEST(BoundaryMotionGame, TiledDrawingCostsWhatTheScreenShows) {
    // Tiles of 32 x 32: a few hundred cover the screen.
    std::string draw = SetG("surf", Invoke("surface_create", {Num(32), Num(32)})) + SetG("dup", Invoke("sprite_duplicate", {Num(kSpriteTile)}));
    int calls = 0;
    for (size_t e = 0; e < Edges().size(); ++e) {
        const std::string v = Num(Edges()[e]), s = Num(kSpriteTile), one = Num(1), z = Num(0), c = Num(16777215);
        const std::pair<std::string, std::string> cases[] = {
            {"tiled_x", Invoke("draw_sprite_tiled", {s, z, v, z})},
            {"tiled_y", Invoke("draw_sprite_tiled", {s, z, z, v})},
            {"dup_x", Invoke("draw_sprite_tiled", {G("dup"), z, v, z})},
            {"dup_frame", Invoke("draw_sprite_tiled", {G("dup"), v, z, z})},
            {"dup_ext_scale", Invoke("draw_sprite_tiled_ext", {G("dup"), z, z, z, v, v, c, one})},
            {"tiled_ext_xy", Invoke("draw_sprite_tiled_ext", {s, z, v, v, one, one, c, one})},
            {"tiled_ext_scale", Invoke("draw_sprite_tiled_ext", {s, z, z, z, v, v, c, one})},
            {"surface_x", Invoke("draw_surface_tiled", {G("surf"), v, z})},
            {"surface_ext_y", Invoke("draw_surface_tiled_ext", {G("surf"), z, v, one, one, c, one})},
            {"surface_ext_scale", Invoke("draw_surface_tiled_ext", {G("surf"), z, z, v, v, c, one})},
        };
        for (const auto& [name, call] : cases) {
            const std::string label = std::string(name) + "_" + std::to_string(e);
            draw += TryShowMessage(label, Drop(call)) + Show(Str("tile " + label));
            ++calls;
        }
    }
    draw += Drop(Invoke("surface_free", {G("surf")})) + Drop(Invoke("sprite_delete", {G("dup")}));
    kit::Package game = MotionGame("", draw);
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    int returned = 0;
    for (const std::string& line : run.lines) returned += line.rfind("tile ", 0) == 0;
    EXPECT_EQ(returned, calls) << run.output;
}

// In a room of 100,000 x 100,000 shown through a 640 x 480 view, a tiled sprite, a tiled copy of it
// (drawn from its own texture) and a tiled surface draw the tiles the view shows, not the room's
// hundreds of millions (cut to a million, over ten seconds a call under the sanitizers; the figure
// for the view's tiles is the tiled-drawing benchmark's). Every call returns.
TEST(BoundaryMotionGame, TiledDrawingInABigRoomCostsWhatTheViewShows) {
    std::string draw = SetG("surf", Invoke("surface_create", {Num(4), Num(4)})) +
                       SetG("dup", Invoke("sprite_duplicate", {Num(kSpriteBox)}));
    const std::string s = Num(kSpriteBox), z = Num(0), one = Num(1), c = Num(16777215), far = Num(2147483648.0);
    const std::pair<std::string, std::string> cases[] = {
        {"sprite", Invoke("draw_sprite_tiled", {s, z, far, far})},
        {"copy", Invoke("draw_sprite_tiled", {G("dup"), z, far, far})},
        {"copy_ext", Invoke("draw_sprite_tiled_ext", {G("dup"), z, Num(-1e10), far, one, one, c, one})},
        {"surface", Invoke("draw_surface_tiled", {G("surf"), far, Num(3)})},
    };
    for (const auto& [name, call] : cases)
        draw += TryShowMessage(name, Drop(call)) + Show(Str("tile " + name));
    draw += Drop(Invoke("surface_free", {G("surf")})) + Drop(Invoke("sprite_delete", {G("dup")}));
    kit::Package game = MotionGame("", draw, 100000);
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    for (const auto& [name, call] : cases) EXPECT_TRUE(run.Has("tile " + name)) << run.output;
}

// A tiled vector sprite in that room draws the tiles its target shows: drawn into a small surface it
// covers it (its count was the room's, over the million it refuses, so it drew nothing at all).
TEST(BoundaryMotionGame, TiledVectorSpriteInABigRoomDrawsWhatTheTargetShows) {
    std::string draw = SetG("surf", Invoke("surface_create", {Num(8), Num(8)}));
    for (const auto& [name, sprite] : {std::pair<std::string, int>{"vector", kSpriteVector}, {"bitmap", kSpriteBox}}) {
        draw += Drop(Invoke("surface_set_target", {G("surf")})) + Drop(Invoke("draw_clear_alpha", {Num(0), Num(0)})) +
                Drop(Invoke("draw_sprite_tiled", {Num(sprite), Num(0), Num(2147483648.0), Num(-1e10)})) +
                Drop(Invoke("surface_reset_target")) +
                Show(Concat(Str(name + " alpha "),
                            Text(Invoke("floor", {Invoke("surface_getpixel_ext", {G("surf"), Num(5), Num(6)}) + Num(16777216) + "div.v.v\n"}))));
    }
    draw += Drop(Invoke("surface_free", {G("surf")}));
    kit::Package game = MotionGame("", draw, 100000);
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("bitmap alpha 255")) << run.output;
    // Vector shapes are drawn with their edges blended, a step or two short of opaque.
    EXPECT_GT(run.NumberAfter("vector alpha "), 240) << run.output;
}

}  // namespace BoundaryMotion_game
