// Layers made at run time own their names, and an override made by script that runs in the middle
// of a sequence's walk keys its entries from the sequence itself.
// Names: a game makes named and unnamed layers, destroys some, changes room, restarts and then ends
// normally or on an uncaught error; the sanitizer build finds nothing left over either way.
// Overrides: the create event (run while the instance track is being built) or the draw event (run
// while the sequence is drawn) of a key's instance overrides another key's object: before the key's
// instance is made, the replacement is what plays that key; after, the entry is replaced and the
// instance already made is destroyed, with nothing made in its place.
#include <string>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "kit/SequenceWriter.h"
#include "kit/SpriteWriter.h"

namespace SequenceMends_game {

namespace {

using namespace gamecode;

constexpr int32_t kCreate = 0, kStep = 3, kDraw = 8, kOther = 7, kRoomStart = 4;

// ---- layer names ----

// A layered 32 x 32 room holding one instance of `object`, on its instance layer.
kit::RoomDef RoomWithOne(const std::string& name, int32_t object, int32_t id, bool persistent = false) {
    kit::RoomDef room{.name = name, .width = 32, .height = 32, .persistent = persistent, .flags = kit::kRoomLayered};
    room.instances = {{.object = object, .id = id}};
    room.layers = {{.name = "Instances", .id = 1, .kind = 2, .depth = 0, .instances = {id}}};
    return room;
}

// Room 0 makes layers (named, unnamed, one destroyed) and goes to room 1, which makes more and
// restarts the game; room 0 then makes layers again and runs `ending`.
kit::Package LayerNamesGame(const std::string& ending) {
    kit::Package p = games::RoomZeroPackage(100002);
    auto code = [&p](const std::string& name, const std::string& body) { return p.AddCode(name, body + "exit.i"); };
    const std::string first =
        Call("variable_global_exists", {Str("restarted")}) + "push.d 1\ncmp.d.v eq\nbt second\n" +
        SetSelf("named", Call("layer_create", {Num(10), Str("Named")})) +
        SetSelf("plain", Call("layer_create", {Num(20)})) +
        ShowString(Call("layer_get_name", {Self("plain")})) +
        Do("layer_destroy", {Call("layer_create", {Num(30), Str("Gone")})}) +
        Do("layer_destroy", {Call("layer_create", {Num(40)})}) +
        ShowString(Call("layer_exists", {Str("Gone")})) + Do("room_goto", {Num(1)}) + "exit.i\nsecond:\n" +
        Do("layer_create", {Num(10), Str("Again")}) + Do("layer_create", {Num(20)}) +
        ShowString(Call("layer_get_depth", {Str("AGAIN")})) + ending;
    const std::string passing = ShowString(Call("layer_exists", {Str("Named")})) +
                                Do("layer_create", {Num(5), Str("Passing")}) + Do("layer_create", {Num(6)}) +
                                SetGlobal("restarted", Num(1)) + Do("game_restart");
    kit::ObjectDef main{.name = "o_main"};
    main.events = {{kCreate, 0, code("o_main_create", first)}};
    kit::ObjectDef next{.name = "o_next"};
    next.events = {{kCreate, 0, code("o_next_create", passing)}};
    p.objects = {main, next};
    p.rooms = {RoomWithOne("r_first", 0, 100001), RoomWithOne("r_second", 1, 100002)};
    p.gen8.roomOrder = {0, 1};
    return p;
}

TEST(SequenceMendsGame, RunTimeLayerNamesAreFreedHoweverTheirLayersGo) {
    kit::Package ends = LayerNamesGame(Do("game_end", {Num(3)}));
    const games::GameResult run = games::RunGame(ends);
    EXPECT_TRUE(games::ExitedWith(run, 3)) << run.output << run.errors;
    // Room data's largest layer id is 1: the unnamed layer is the second one made, id 3.
    EXPECT_TRUE(games::LinesInOrder(run, {"_layer_3", "0", "0", "10"})) << run.output;
    EXPECT_FALSE(run.OutputContains("LeakSanitizer")) << run.errors;

    kit::Package fails = LayerNamesGame(Do("real", {Str("xyz")}));
    const games::GameResult failed = games::RunGame(fails);
    EXPECT_EQ(failed.signal, 0) << failed.errors;
    EXPECT_FALSE(games::ExitedWith(failed, 0)) << failed.output << failed.errors;
    EXPECT_TRUE(games::LinesInOrder(failed, {"_layer_3", "0", "0", "10"})) << failed.output;
    EXPECT_TRUE(failed.OutputContains("xyz")) << failed.output << failed.errors;
    EXPECT_FALSE(failed.OutputContains("LeakSanitizer")) << failed.errors;
}

// A persistent room keeps a named and an unnamed run-time layer while the game is in another room,
// is duplicated from there, and the game restarts and ends (normally or on an uncaught error) with
// the kept room's layers standing: every copy of a name is freed once.
kit::Package KeptLayersGame(const std::string& ending) {
    kit::Package p = games::RoomZeroPackage(100002);
    auto code = [&p](const std::string& name, const std::string& body) { return p.AddCode(name, body + "exit.i"); };
    auto when = [](int32_t n, const std::string& label, const std::string& body) {
        return Global("back") + "push.d " + std::to_string(n) + "\ncmp.d.v eq\nbf " + label + "\n" + body + label +
               ":\n";
    };
    const std::string start =
        Call("variable_global_exists", {Str("back")}) + "push.d 0\ncmp.d.v eq\nbf known\n" + SetGlobal("back", Num(0)) +
        "known:\n" +
        when(3, "third", Do("game_end", {Num(3)})) +
        when(2, "second",
             ShowString(Call("layer_exists", {Str("Kept")})) + SetGlobal("back", Num(3)) + ending) +
        when(1, "first",
             ShowString(Call("layer_exists", {Str("Kept")})) + ShowString(Call("layer_get_name", {Global("plain")})) +
                 SetGlobal("back", Num(2)) + Do("room_goto", {Global("dup")}) + "exit.i\n") +
        when(0, "zero",
             Do("layer_create", {Num(10), Str("Kept")}) + SetGlobal("plain", Call("layer_create", {Num(20)})) +
                 SetGlobal("back", Num(1)) + Do("room_goto", {Num(1)}));
    kit::ObjectDef main{.name = "o_main"};
    main.events = {{kOther, kRoomStart, code("o_main_start", start)}};
    kit::ObjectDef next{.name = "o_next"};
    next.events = {{kCreate, 0, code("o_next_create", SetGlobal("dup", Call("room_duplicate", {Num(0)})) + Do("room_goto", {Num(0)}))}};
    p.objects = {main, next};
    p.rooms = {RoomWithOne("r_kept", 0, 100001, true), RoomWithOne("r_away", 1, 100002)};
    p.gen8.roomOrder = {0, 1};
    return p;
}

TEST(SequenceMendsGame, KeptAndDuplicatedRoomsRunTimeLayerNamesAreFreedOnce) {
    for (const std::string& ending : {Do("game_restart"), std::string(Do("real", {Str("xyz")}))}) {
        SCOPED_TRACE(ending);
        kit::Package game = KeptLayersGame(ending);
        const games::GameResult run = games::RunGame(game);
        EXPECT_EQ(run.signal, 0) << run.errors;
        EXPECT_TRUE(games::LinesInOrder(run, {"1", "_layer_3", "0"})) << run.output << run.errors;
        EXPECT_FALSE(run.OutputContains("LeakSanitizer")) << run.errors;
        EXPECT_FALSE(run.OutputContains("AddressSanitizer")) << run.errors;
    }
}

// ---- overrides from events run inside a walk ----

kit::KeyDef ObjectKey(float time, float length, int32_t object) {
    return kit::KeyDef{.time = time, .length = length, .channels = {kit::KeyChannelDef{.channel = 0, .index = object}}};
}

std::string Count(int32_t object) { return Call("string", {Call("instance_number", {Num(object)})}); }

// Objects: 0 the probe (plays the sequence, prints how many o_a, o_b and o_c there are in step 3 and
// ends), 1 o_a (runs `aCode` as the event `aEvent`, once), 2 o_b, 3 o_c. The sequence has an
// instance track with a key for o_a and one with a key for o_b, all active from frame 0.
kit::Package OverrideGame(int32_t aEvent, const std::string& aCode) {
    kit::Package p = games::RoomZeroPackage(100001);
    const auto frames = kit::AddSpriteFrames(p, 4, 4, 1, {0xFF0000FFu});
    kit::AddSprites(p, {kit::SpriteDef{.name = "spr_red", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3,
                                       .frames = frames, .extended = true}});
    kit::SequenceDef seq{.name = "seq_keys", .loopMode = 0, .speed = 1, .speedType = 1, .length = 60};
    kit::TrackDef keysA{.model = "InstanceTrack", .name = "a"};
    keysA.keys = {ObjectKey(0, 60, 1)};
    kit::TrackDef keysB{.model = "InstanceTrack", .name = "b"};
    keysB.keys = {ObjectKey(0, 60, 2)};
    // The build walks the tracks from the last: o_a's key first.
    seq.tracks = {keysB, keysA};
    kit::AddSequences(p, {seq});

    auto code = [&p](const std::string& name, const std::string& body) { return p.AddCode(name, body + "exit.i"); };
    const std::string start = SetGlobal("f", Num(0)) + SetGlobal("done", Num(0)) +
                              SetGlobal("e", Call("layer_sequence_create", {Str("Assets"), Num(0), Num(0), Num(0)})) +
                              SetGlobal("si", Call("layer_sequence_get_instance", {Global("e")}));
    const std::string step = SetGlobal("f", Add(Global("f"), Num(1))) +
                             InFrame(3, Show(Add(Add(Str("o_a o_b o_c "), Count(1)), Add(Add(Str(" "), Count(2)),
                                                                                      Add(Str(" "), Count(3))))) +
                                            Do("game_end", {Num(0)}));
    kit::ObjectDef probe{.name = "o_probe"};
    probe.events = {{kCreate, 0, code("o_probe_create", start)}, {kStep, 0, code("o_probe_step", step)}};
    const std::string once = Global("done") + "push.d 0\ncmp.d.v eq\nbf already\n" + SetGlobal("done", Num(1)) +
                             aCode + "already:\n";
    kit::ObjectDef a{.name = "o_a", .sprite = 0};
    a.events = {{aEvent, 0, code("o_a_event", once)}};
    p.objects = {probe, a, kit::ObjectDef{.name = "o_b", .sprite = 0}, kit::ObjectDef{.name = "o_c", .sprite = 0}};

    kit::RoomDef room{.name = "r_keys", .width = 32, .height = 32, .flags = kit::kRoomLayered};
    room.instances = {{.object = 0, .id = 100001}};
    room.layers = {{.name = "Instances", .id = 1, .kind = 2, .depth = 10, .instances = {100001}},
                   {.name = "Assets", .id = 2, .kind = 3, .depth = 0}};
    p.rooms = {room};
    return p;
}

TEST(SequenceMendsGame, AnOverrideFromAnEventRunInsideASequencesWalkReplacesTheKey) {
    const std::string override = Do("sequence_instance_override_object", {Global("si"), Num(2), Num(3)});
    struct Case {
        const char* name;
        int32_t event;
        std::string code;
        const char* counts;
    } const cases[] = {
        {"no override", kCreate, "", "o_a o_b o_c 1 1 0"},
        // o_b is not made yet: the build makes the replacement in its place.
        {"create event, run while the tracks are built", kCreate, override, "o_a o_b o_c 1 0 1"},
        // o_b is made and playing: the override takes it away, and a map filled already makes nothing
        // for the replaced entry afterwards.
        {"draw event, run while the sequence is drawn", kDraw, override, "o_a o_b o_c 1 0 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit::Package game = OverrideGame(c.event, c.code);
        const games::GameResult run = games::RunGame(game);
        ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(run.HasPrefix(c.counts)) << run.output;
    }
}

}  // namespace

}  // namespace SequenceMends_game
