// Particle systems meeting hostile but well-formed games: slots reused while a depth change or an
// effect still names them, wild positions and scales on every draw path, the blend within one walk,
// persistent rooms, game_restart, game_save/game_load, moves onto a system's own dynamic layer,
// destroyed layers and Draw events that destroy the systems the room is walking.
#include "games/GameExpr.h"
#include "kit/SpriteWriter.h"

namespace ParticleReview_game {

namespace {

using namespace gamecode;

constexpr int32_t kCreate = 0, kStep = 3;

std::string ShowWith(const std::string& prefix, const std::string& value) {
    return Show(Add(Str(prefix), Call("string", {value})));
}
std::string Mul(const std::string& l, const std::string& r) { return l + r + "mul.v.v\n"; }
std::string Sub(const std::string& l, const std::string& r) { return l + r + "sub.v.v\n"; }
std::string Inf() { return Mul(Num(1e300), Num(1e300)); }
std::string NaN() { return Sub(Inf(), Inf()); }

// One layered room: "Instances" (id 5, depth 0) holds the keeper, "Effects" (id 10, depth 20).
kit::Package LayeredGame(const std::string& create, const std::string& step) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    kit::ObjectDef keeper{.name = "o_keeper"};
    keeper.events = {{kCreate, 0, p.AddCode("vsl_Object_o_keeper_Create_0", SetGlobal("f", Num(0)) + create + "exit.i")},
                     {kStep, 0,
                      p.AddCode("vsl_Object_o_keeper_Step_0",
                                SetGlobal("f", Add(Global("f"), Num(1))) + step + "exit.i")}};
    p.objects = {keeper};
    kit::RoomDef r0{.name = "r_first", .flags = kit::kRoomLayered};
    r0.instances = {{.object = 0, .id = 100001}};
    r0.layers = {{.name = "Instances", .id = 5, .kind = 2, .depth = 0, .instances = {100001}},
                 {.name = "Effects", .id = 10, .kind = 2, .depth = 20}};
    p.rooms = {r0};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100001;
    return p;
}

// The end-of-pass depth list holds bare slot numbers: a system destroyed after its depth changed
// leaves its slot there, and a system made in that slot before the pass ends (here on the named layer
// "Effects") is then taken off its layer and put on a dynamic layer at its depth. The list must
// forget a destroyed system.
TEST(ParticleReviewGame, ADepthQueuedForADestroyedSystemDoesNotMoveTheNextSystemInItsSlot) {
    std::string create = SetGlobal("s", Call("part_system_create"));
    create += Do("part_system_depth", {Global("s"), Num(40)});
    create += Do("part_system_destroy", {Global("s")});
    create += SetGlobal("t", Call("part_system_create_layer", {Str("Effects"), Num(1)}));
    create += ShowWith("same slot ", Sub(Global("t"), Global("s")));
    create += ShowWith("before ", Call("part_system_get_layer", {Global("t")}));
    const std::string step = InFrame(1, ShowWith("after ", Call("part_system_get_layer", {Global("t")})) +
                                            games::EndGame(0));
    kit::Package p = LayeredGame(create, step);
    const games::GameResult run = games::RunGame(p);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"same slot 0", "before 10", "after 10"})) << run.output;
}

// Wild positions and scales reach every draw path (sprite frames, an embedded image in place of the
// disc, the built-in square) by part_system_drawit and by the room's own drawing; nothing may convert
// an unrepresentable float or fault, and the game ends normally.
TEST(ParticleReviewGame, WildPositionsAndScalesDrawThroughEveryPath) {
    std::string create = SetGlobal("s", Call("part_system_create"));
    const auto type = [](const std::string& name) { return SetGlobal(name, Call("part_type_create")); };
    create += type("spr") + Do("part_type_sprite", {Global("spr"), Num(0), Num(1), Num(1), Num(1)});
    create += type("emb") + Do("part_type_shape", {Global("emb"), Num(1)});
    create += type("sq") + Do("part_type_shape", {Global("sq"), Num(2)}) + Do("part_type_blend", {Global("sq"), Num(1)});
    const std::vector<std::string> wild = {NaN(), Inf(), Sub(Num(0), Inf()), Num(1e30), Num(-1e30), Num(3e9)};
    for (const char* t : {"spr", "emb", "sq"}) {
        for (const std::string& v : wild) {
            create += Do("part_type_scale", {Global(t), v, v});
            create += Do("part_particles_create", {Global("s"), v, Num(50), Global(t), Num(1)});
            create += Do("part_particles_create", {Global("s"), Num(50), v, Global(t), Num(1)});
        }
        create += Do("part_type_size", {Global(t), NaN(), Inf(), Num(0), NaN()});
        create += Do("part_type_orientation", {Global(t), NaN(), Inf(), NaN(), NaN(), Num(1)});
        create += Do("part_type_alpha1", {Global(t), NaN()});
        create += Do("part_particles_create", {Global("s"), Num(50), Num(50), Global(t), Num(3)});
    }
    create += Do("part_system_position", {Global("s"), Num(1e30), NaN()});
    create += Do("part_system_drawit", {Global("s")});
    create += Do("part_system_position", {Global("s"), Num(0), Num(0)});
    const std::string step = Do("part_system_drawit", {Global("s")}) + InFrame(3, games::EndGame(0));
    kit::Package p(17);
    kit::ObjectDef o{.name = "o_wild"};
    o.events = {{kCreate, 0, p.AddCode("vsl_Object_o_wild_Create_0", SetGlobal("f", Num(0)) + create + "exit.i")},
                {kStep, 0,
                 p.AddCode("vsl_Object_o_wild_Step_0", SetGlobal("f", Add(Global("f"), Num(1))) + step + "exit.i")}};
    p.objects = {o};
    kit::RoomDef r0{.name = "r_wild", .width = 320, .height = 240};
    r0.instances = {{.object = 0, .id = 100001}};
    p.rooms = {r0};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100001;
    const auto frames = kit::AddSpriteFrames(p, 16, 16, 4, {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu});
    kit::AddSprites(p, {{.name = "spr_four", .width = 16, .height = 16, .bboxRight = 15, .bboxBottom = 15,
                         .frames = frames}});
    p.embeddedImages = {{"my_pt_shape_disk", frames[1]}};
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
}

// ---- read-back in a legacy room the size of the display -------------------------------------------

games::GameResult RunReadBack(const std::string& create) {
    kit::Package p = kit::SingleRoomGame(create + games::EndGame(0) + "exit.i");
    p.rooms[0].width = 320;
    p.rooms[0].height = 240;
    games::RunOptions options;
    options.extraArgs = {"--display", "320x240"};
    return games::RunGame(p, options);
}
std::string Pixel(double x, double y) { return ShowString(Call("draw_getpixel", {Num(x), Num(y)})); }
std::string Square(const std::string& name, double colour, bool additive) {
    return SetGlobal(name, Call("part_type_create")) + Do("part_type_shape", {Global(name), Num(2)}) +
           Do("part_type_colour1", {Global(name), Num(colour)}) + Do("part_type_blend", {Global(name), Num(additive)});
}

// Additive, normal, additive again in one walk, on blue: the blend follows each particle, whatever
// the batch holds when it changes.
TEST(ParticleReviewGame, TheBlendFollowsEachParticleWithinOneWalk) {
    std::string create = Do("draw_clear", {Num(0xFF0000)}) + SetGlobal("s", Call("part_system_create"));
    create += Do("part_system_automatic_draw", {Global("s"), Num(0)});
    create += Square("add", 0x0000FF, true) + Square("norm", 0x0000FF, false);
    for (double x : {60.0, 160.0, 260.0})
        create += Do("part_particles_create", {Global("s"), Num(x), Num(100), Global(x == 160 ? "norm" : "add"), Num(1)});
    create += Do("part_system_drawit", {Global("s")});
    create += Pixel(60, 100) + Pixel(160, 100) + Pixel(260, 100);
    const games::GameResult run = RunReadBack(create);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"16711935", "255", "16711935", "###game_end###0"})) << run.output;
}

// The effect systems' ids are not announced: a game that clears away "every" system by number and
// then makes its own gets the effect's slot, and the next effect_clear (or room change) empties the
// game's own system, while effects land in it. The sound form checks that the slot still holds the
// system the effects made.
TEST(ParticleReviewGame, EffectClearLeavesAGameSystemThatTookAFreedEffectSlot) {
    std::string create = Do("effect_create_above", {Num(12), Num(0), Num(0), Num(0), Num(0)});
    for (int i = 0; i < 4; ++i) create += Do("part_system_destroy", {Num(i)});
    create += SetGlobal("mine", Call("part_system_create")) + SetGlobal("t", Call("part_type_create"));
    create += Do("part_type_life", {Global("t"), Num(100), Num(100)});
    create += Do("part_particles_create", {Global("mine"), Num(10), Num(10), Global("t"), Num(5)});
    create += Do("effect_clear");
    create += ShowWith("mine ", Call("part_particles_count", {Global("mine")}));
    const games::GameResult run = RunReadBack(create);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("mine 5")) << run.output;
}

// A persistent system on the named layer of a persistent room, out to another room and back: it is
// on that room's "Effects" layer once, not twice, and the layer holds one element.
TEST(ParticleReviewGame, APersistentSystemReturnsToAPersistentRoomOnce) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    kit::ObjectDef keeper{.name = "o_keeper", .persistent = true};
    std::string create = SetGlobal("f", Num(0)) + SetGlobal("p", Call("part_system_create_layer", {Str("Effects"), Num(1)}));
    const std::string elements = Call("array_length", {Call("layer_get_all_elements", {Str("Effects")})});
    std::string step = SetGlobal("f", Add(Global("f"), Num(1)));
    step += InFrame(1, Do("room_goto", {Num(1)}));
    step += InFrame(2, ShowWith("away ", Call("layer_get_depth", {Call("part_system_get_layer", {Global("p")})})) +
                           Do("room_goto", {Num(0)}));
    step += InFrame(3, ShowWith("back ", Call("part_system_get_layer", {Global("p")})) +
                           ShowWith("elements ", elements) + games::EndGame(0));
    keeper.events = {{kCreate, 0, p.AddCode("vsl_Object_o_keeper_Create_0", create + "exit.i")},
                     {kStep, 0, p.AddCode("vsl_Object_o_keeper_Step_0", step + "exit.i")}};
    p.objects = {keeper};
    kit::RoomDef r0{.name = "r_home", .persistent = true, .flags = kit::kRoomLayered};
    r0.instances = {{.object = 0, .id = 100001}};
    r0.layers = {{.name = "Instances", .id = 5, .kind = 2, .depth = 0, .instances = {100001}},
                 {.name = "Effects", .id = 10, .kind = 2, .depth = 20}};
    kit::RoomDef r1{.name = "r_away", .flags = kit::kRoomLayered};
    r1.layers = {{.name = "Ground", .id = 40, .kind = 2, .depth = 10}};
    p.rooms = {r0, r1};
    p.gen8.roomOrder = {0, 1};
    p.gen8.lastInstanceId = 100001;
    const games::GameResult run = games::RunGame(p);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"away 20", "back 10", "elements 1"})) << run.output;
}

// Systems on layers, both effects and a drawn frame, then game_restart: the restarted game finds the
// persistent systems again (its own new one takes the next slot) and the run ends with nothing leaked.
TEST(ParticleReviewGame, GameRestartWithSystemsOnLayersAndEffects) {
    std::string create = SetGlobal("n", Call("part_system_create"));
    create += ShowWith("made ", Global("n"));
    create += SetGlobal("l", Call("part_system_create_layer", {Str("Effects")}));
    create += SetGlobal("t", Call("part_type_create")) + Do("part_type_life", {Global("t"), Num(50), Num(50)});
    create += Do("part_particles_create", {Global("n"), Num(10), Num(10), Global("t"), Num(20)});
    create += Do("part_particles_create", {Global("l"), Num(10), Num(10), Global("t"), Num(20)});
    create += Do("effect_create_above", {Num(3), Num(50), Num(50), Num(2), Num(255)});
    create += Do("effect_create_below", {Num(10), Num(50), Num(50), Num(2), Num(255)});
    create += Do("part_system_depth", {Global("n"), Num(-30)});
    const std::string step = InFrame(2, Global("n") + "push.d 0\ncmp.d.v eq\nbf finish\n" + Do("game_restart") + "exit.i\nfinish:\n" +
                           ShowWith("layer of l ", Call("part_system_get_layer", {Global("l")})) + games::EndGame(0));
    kit::Package p = LayeredGame(create, step);
    const games::GameResult run = games::RunGame(p);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    // First run: 0 (mine), 1 (on Effects), 2 and 3 the effects; the non-persistent one ends with the
    // room, so the restarted game's first system takes slot 1.
    EXPECT_TRUE(games::LinesInOrder(run, {"made 0", "made 1", "layer of l 10"})) << run.output;
}

// A saved game holds no particle-system elements; loading it rebuilds the room's layers from the save,
// so every system in the room must get its element again, or the room never draws it.
TEST(ParticleReviewGame, SystemsKeepTheirLayerElementsThroughGameSaveAndLoad) {
    std::string create = SetGlobal("p", Call("part_system_create_layer", {Str("Effects"), Num(1)}));
    create += SetGlobal("a", Call("part_system_create"));
    std::string step;
    // Saved and loaded in the same step, so the restored step count moves on.
    step += InFrame(1, Do("game_save", {Str("particles.sav")}) + Do("game_load", {Str("particles.sav")}));
    step += InFrame(3, ShowWith("p layer ", Call("part_system_get_layer", {Global("p")})) +
                           ShowWith("a depth ", Call("layer_get_depth", {Call("part_system_get_layer", {Global("a")})})) +
                           games::EndGame(0));
    kit::Package p = LayeredGame(create, step);
    const games::GameResult run = games::RunGame(p);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"p layer 10", "a depth 0"})) << run.output;
}

// part_system_layer onto the dynamic layer the system already sits on, and part_system_depth to a
// depth of the same whole value: the system stays on that layer, and the layer id the game holds
// stays alive (taking the element off before placing the new one would empty the layer, destroy it
// and put the system on a new one).
TEST(ParticleReviewGame, MovingASystemOntoItsOwnDynamicLayerKeepsThatLayer) {
    std::string create = SetGlobal("s", Call("part_system_create"));
    create += SetGlobal("l", Call("part_system_get_layer", {Global("s")}));
    create += Do("part_system_layer", {Global("s"), Global("l")});
    create += ShowWith("moved by ", Sub(Call("part_system_get_layer", {Global("s")}), Global("l")));
    create += ShowWith("old exists ", Call("layer_exists", {Global("l")}));
    create += Do("part_system_depth", {Global("s"), Num(0.4)});
    const std::string step =
        InFrame(1, ShowWith("after depth ", Sub(Call("part_system_get_layer", {Global("s")}), Global("l"))) +
                       ShowWith("still exists ", Call("layer_exists", {Global("l")})) + games::EndGame(0));
    kit::Package p = LayeredGame(create, step);
    const games::GameResult run = games::RunGame(p);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"moved by 0", "old exists 1", "after depth 0", "still exists 1"}))
        << run.output;
}

// A layer holding systems is destroyed under them; the systems are then moved, re-depthed, cleared
// and carried through a room change, and a Draw event destroys and re-makes systems while the room
// walks them. Nothing may fault; a system whose layer went has none until it is placed again, and the
// system the Draw event made in slot 0 is the one carried into the next room, at depth 0.
TEST(ParticleReviewGame, SystemsOutliveTheirDestroyedLayerAndDrawEventsThatDestroyThem) {
    constexpr int32_t kDraw = 8;
    std::string create = SetGlobal("f", Num(0)) + SetGlobal("p", Call("part_system_create_layer", {Str("Effects"), Num(1)}));
    create += SetGlobal("q", Call("part_system_create_layer", {Num(10), Num(1)}));
    create += SetGlobal("t", Call("part_type_create")) + Do("part_type_life", {Global("t"), Num(100), Num(100)});
    create += Do("part_particles_create", {Global("p"), Num(10), Num(10), Global("t"), Num(50)});
    create += Do("layer_destroy", {Str("Effects")});
    create += ShowWith("gone ", Call("part_system_get_layer", {Global("p")}));
    // The destroyed layer's id finds no layer: nothing moves, q keeps no element.
    create += Do("part_system_layer", {Global("q"), Num(10)});
    create += ShowWith("q layer depth ", Call("layer_get_depth", {Call("part_system_get_layer", {Global("q")})}));
    create += Do("part_system_depth", {Global("p"), Num(7)});
    std::string step = SetGlobal("f", Add(Global("f"), Num(1)));
    step += InFrame(1, ShowWith("p depth ", Call("layer_get_depth", {Call("part_system_get_layer", {Global("p")})})) +
                           Do("part_system_clear", {Global("q")}) + Do("room_goto", {Num(1)}));
    step += InFrame(3, ShowWith("p after ", Call("layer_get_depth", {Call("part_system_get_layer", {Global("p")})})) +
                           games::EndGame(0));
    std::string draw;
    for (int i = 0; i < 3; ++i) draw += Do("part_system_destroy", {Num(i)});
    draw += SetGlobal("p", Call("part_system_create")) + SetGlobal("q", Call("part_system_create"));
    draw += Do("part_particles_create", {Global("p"), Num(10), Num(10), Global("t"), Num(5)});
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    kit::ObjectDef keeper{.name = "o_keeper", .persistent = true};
    keeper.events = {{kCreate, 0, p.AddCode("vsl_Object_o_keeper_Create_0", create + "exit.i")},
                     {kStep, 0, p.AddCode("vsl_Object_o_keeper_Step_0", step + "exit.i")},
                     {kDraw, 0, p.AddCode("vsl_Object_o_keeper_Draw_0", InFrame(2, draw) + "exit.i")}};
    p.objects = {keeper};
    kit::RoomDef r0{.name = "r_first", .flags = kit::kRoomLayered};
    r0.instances = {{.object = 0, .id = 100001}};
    r0.layers = {{.name = "Instances", .id = 5, .kind = 2, .depth = 0, .instances = {100001}},
                 {.name = "Effects", .id = 10, .kind = 2, .depth = 20}};
    kit::RoomDef r1{.name = "r_second", .flags = kit::kRoomLayered};
    r1.layers = {{.name = "Effects", .id = 30, .kind = 2, .depth = 5}};
    p.rooms = {r0, r1};
    p.gen8.roomOrder = {0, 1};
    p.gen8.lastInstanceId = 100001;
    const games::GameResult run = games::RunGame(p);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"gone -1", "q layer depth -1", "p depth 7", "p after 0"})) << run.output;
}

}  // namespace

}  // namespace ParticleReview_game
