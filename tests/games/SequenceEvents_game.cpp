// Sequence events in a real run: a room's own sequence list places a sequence on a "Sequence"
// layer, its instance runs the sequence's create event, a message key becomes one broadcast per
// message (the sequences' and every instance's Other 76, with event_data), a moment runs with its
// instance as self, and pausing stops step events and broadcasts but not destroy and clean-up.
// Hostile handlers destroy the element, its layer and themselves while the events are walked.
#include <cmath>

#include "games/GameCode.h"
#include "games/RowRuns.h"
#include "kit/SequenceWriter.h"
#include "kit/SpriteWriter.h"

namespace SequenceEvents_game {

namespace {

using namespace games;

std::string Cat(const std::string& label, const std::string& value) {
    return Str(label) + Invoke("string", {value}) + "add.v.v\n";
}
std::string ShowValue(const std::string& label, const std::string& value) { return Show(Cat(label, value)); }
std::string EventData(const std::string& key) {
    return Invoke("ds_map_find_value", {"push.v builtin.event_data\n", Str(key)});
}
// Runs `body` the first time only.
std::string Once(const std::string& body) {
    return "push.v global.once\npush.i 0\ncmp.i.v eq\nbf once\npush.i 1\nconv.i.v\npop.v.v global.once\n" + body +
           "once:\n";
}
// Runs `body` in the step when global.steps equals `step`.
std::string AtStep(int step, const std::string& body) {
    static int blocks = 0;
    const std::string skip = "skip" + std::to_string(++blocks);
    return "push.v global.steps\npush.i " + std::to_string(step) + "\ncmp.i.v eq\nbf " + skip + "\n" + body + skip +
           ":\n";
}

struct Scripts {
    std::string create, destroy, cleanUp, step, moment;
    std::string listener;  // o_listener's Other 76, after it prints what it got
    std::string mainStep;  // o_main's step, after the steps are counted
};

// Sequences 0 to 2 (2 plays: 1 frame a step, 10 frames, play once; messages "a" and "b" at frame
// 2, a moment at frame 3); room 0 lists sequences 2 and 99. o_main counts steps and ends the game
// after 8; o_listener prints each broadcast and makes one o_late in its first, which prints what
// it gets.
kit::Package EventsGame(const Scripts& s) {
    kit::Package p = RoomZeroPackage(100002);
    auto script = [&](const std::string& name, const std::string& body) {
        p.scripts.push_back({name, p.AddCode("vsl_Script_" + name, body + "exit.i")});
    };
    script("scr_seq_create", ShowValue("create ", "push.v self.elementID\n") +
                                 "push.v self.elementID\npop.v.v global.elem\n" + s.create);
    script("scr_seq_destroy", ShowValue("destroy ", "push.v self.elementID\n") + s.destroy);
    script("scr_seq_cleanup", ShowValue("cleanup ", "push.v self.elementID\n") + s.cleanUp);
    script("scr_seq_step", ShowValue("seqstep ", "push.v global.steps\n") + s.step);
    script("scr_moment", ShowValue("moment ", "push.v self.elementID\n") + s.moment);

    kit::SequenceDef played{.name = "seq_events", .loopMode = 0, .speed = 1, .speedType = 1, .length = 10};
    played.messages = {kit::MessageKey(2, {"a", "b"})};
    kit::KeyDef moment{.time = 3};
    moment.channels = {kit::KeyChannelDef{.channel = 0, .script = "scr_moment"}};
    played.moments = {moment};
    played.scripts = {{0, "scr_seq_create"}, {1, "scr_seq_destroy"}, {2, "scr_seq_cleanup"}, {3, "scr_seq_step"}};
    kit::AddSequences(p, {kit::SequenceDef{.name = "seq_zero", .length = 5},
                          kit::SequenceDef{.name = "seq_one", .length = 5}, played});

    const std::string elements =
        Invoke("array_length", {Invoke("layer_get_all_elements", {Invoke("layer_get_id", {Str("Sequence")})})});
    const std::string mainStep =
        CountStepsToEnd(8, AtStep(1, ShowValue("elements ", elements) + ShowValue("element ", "push.v global.elem\n")) +
                               s.mainStep);
    const std::string listen =
        Show(Cat("got ", EventData("message")) + Cat(" ", EventData("event_type")) + "add.v.v\n" +
             Cat(" ", EventData("element_id")) + "add.v.v\n") +
        "push.v global.made\npush.i 0\ncmp.i.v eq\nbf made\npush.i 1\nconv.i.v\npop.v.v global.made\n" +
        Drop(Invoke("instance_create_depth", {Num(0), Num(0), Num(0), Num(2)})) + "made:\n" + s.listener;

    kit::ObjectDef main{.name = "o_main"};
    main.events = {{0, 0, p.AddCode("vsl_Object_o_main_Create_0",
                                    "push.i 0\nconv.i.v\npop.v.v global.steps\npush.i 0\nconv.i.v\npop.v.v global.made\n"
                                    "push.i 0\nconv.i.v\npop.v.v global.once\n"
                                    "push.i -1\nconv.i.v\npop.v.v global.elem\nexit.i")},
                   {3, 0, p.AddCode("vsl_Object_o_main_Step_0", mainStep + "exit.i")}};
    kit::ObjectDef listener{.name = "o_listener"};
    listener.events = {{7, 76, p.AddCode("vsl_Object_o_listener_Other_76", listen + "exit.i")}};
    kit::ObjectDef late{.name = "o_late"};
    late.events = {{7, 76, p.AddCode("vsl_Object_o_late_Other_76", Show(Cat("late got ", EventData("message"))) +
                                                                         "exit.i")}};
    p.objects = {main, listener, late};

    kit::RoomDef room{.name = "r_events", .width = 32, .height = 32, .flags = kit::kRoomLayeredWithSequences};
    room.instances = {{.object = 0, .id = 100001}, {.object = 1, .id = 100002}};
    room.layers = {{.name = "Instances", .id = 1, .kind = 2, .depth = 10, .instances = {100001, 100002}}};
    room.sequences = {2, 99};
    p.rooms = {room};
    return p;
}

int CountLines(const GameResult& r, const std::string& line) {
    int n = 0;
    size_t at = 0;
    const std::string& out = r.output;
    while ((at = out.find(line + "\n", at)) != std::string::npos) {
        if (at == 0 || out[at - 1] == '\n') ++n;
        at += line.size() + 1;
    }
    return n;
}

// The element id o_main printed at step 1.
std::string ElementOf(const GameResult& r) {
    const size_t at = r.output.find("element ");
    if (at == std::string::npos) return "?";
    return r.output.substr(at + 8, r.output.find('\n', at) - at - 8);
}

TEST(SequenceEventsGame, ARoomSequenceCreatesBroadcastsAndRunsItsMoment) {
    kit::Package game = EventsGame({});
    const GameResult r = RunGame(game);
    ASSERT_TRUE(ExitedWith(r, 0)) << r.output << r.errors;
    const std::string e = ElementOf(r);
    // Sequence 99 names nothing: one element only, on the new layer.
    EXPECT_TRUE(LinesInOrder(r, {"create " + e, "elements 1", "got a sequence event " + e, "got b sequence event " + e,
                                 "late got b", "moment " + e}));
    EXPECT_EQ(CountLines(r, "create " + e), 1) << r.output;
    // Made by the handler of "a": it misses that broadcast, and only that one.
    EXPECT_EQ(CountLines(r, "late got a"), 0) << r.output;
    EXPECT_EQ(CountLines(r, "late got b"), 1) << r.output;
    EXPECT_EQ(CountLines(r, "got a sequence event " + e), 1) << r.output;
    EXPECT_EQ(CountLines(r, "moment " + e), 1) << r.output;
    // The sequence's step runs before o_main's, which counts the steps.
    EXPECT_EQ(CountLines(r, "seqstep 0"), 1) << r.output;
    EXPECT_EQ(CountLines(r, "seqstep 7"), 1) << r.output;
    // The map lives only while its message is broadcast.
    EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
}

TEST(SequenceEventsGame, APausedInstanceGetsNoStepOrBroadcastButStillItsDestroyAndCleanUp) {
    Scripts s;
    s.mainStep = AtStep(1, Drop(Invoke("layer_sequence_pause", {"push.v global.elem\n"}))) +
                 AtStep(5, Drop(Invoke("layer_sequence_destroy", {"push.v global.elem\n"})));
    kit::Package game = EventsGame(s);
    const GameResult r = RunGame(game);
    ASSERT_TRUE(ExitedWith(r, 0)) << r.output << r.errors;
    const std::string e = ElementOf(r);
    EXPECT_TRUE(LinesInOrder(r, {"create " + e, "destroy " + e, "cleanup " + e}));
    // Paused in o_main's first step, after the sequences' own step of that frame.
    EXPECT_EQ(CountLines(r, "seqstep 0"), 1) << r.output;
    EXPECT_EQ(r.output.find("seqstep 1"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("got "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("moment"), std::string::npos) << r.output;
}

// Handlers that destroy what the walk is visiting: the element from its own step, create and
// destroy events, its layer from a broadcast handler. Each game runs to its end; the destroy
// event that destroys its own element runs once.
TEST(SequenceEventsGame, HandlersThatDestroyTheirElementOrLayerMidWalk) {
    const std::string destroyOwn = Drop(Invoke("layer_sequence_destroy", {"push.v self.elementID\n"}));
    struct Case {
        const char* name;
        Scripts scripts;
        std::vector<std::string> expected;
        std::vector<std::string> absent;
    } cases[] = {
        {"step destroys its element", Scripts{.step = destroyOwn}, {"seqstep 0", "destroy", "cleanup"}, {"got a sequence"}},
        {"create destroys its element", Scripts{.create = destroyOwn}, {"destroy", "cleanup"}, {"seqstep", "got a sequence"}},
        {"destroy destroys its element again",
         Scripts{.destroy = destroyOwn, .mainStep = AtStep(2, Drop(Invoke("layer_sequence_destroy", {"push.v global.elem\n"})))},
         {"destroy", "cleanup"},
         {"got a sequence"}},
        {"broadcast handler destroys the layer",
         Scripts{.listener = Once(Drop(Invoke("layer_destroy", {Invoke("layer_get_id", {Str("Sequence")})})))},
         {"got a sequence event", "got b sequence event", "cleanup"},
         {"moment"}},
        {"broadcast handler destroys itself and o_main's element",
         Scripts{.listener = Once(Drop(Invoke("instance_destroy", {})) +
                                  Drop(Invoke("layer_sequence_destroy", {"push.v global.elem\n"})))},
         {"got a sequence event", "destroy", "cleanup"},
         {"got b sequence", "moment"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit::Package game = EventsGame(c.scripts);
        const GameResult r = RunGame(game);
        ASSERT_TRUE(ExitedWith(r, 0)) << r.output << r.errors;
        const std::string e = ElementOf(r);
        std::vector<std::string> lines;
        for (const std::string& l : c.expected) {
            const bool withId = l == "destroy" || l == "cleanup" || l.rfind("got ", 0) == 0;
            lines.push_back(withId ? l + " " + e : l);
        }
        EXPECT_TRUE(LinesInOrder(r, lines));
        for (const std::string& l : c.absent) EXPECT_EQ(r.output.find(l), std::string::npos) << l << "\n" << r.output;
        EXPECT_LE(CountLines(r, "destroy " + e), 1) << r.output;
        EXPECT_EQ(CountLines(r, "cleanup " + e), 1) << r.output;
    }
}

// A room sequence list whose count runs past the package fails the load, naming the room chunk
// and the list.
TEST(SequenceEventsGame, ACutRoomSequenceListFailsTheLoad) {
    kit::Package p = EventsGame({});
    p.rooms[0].sequenceCount = 0x10000000u;
    const GameResult r = RunGame(p);
    EXPECT_FALSE(ExitedWith(r, 0)) << r.output;
    const std::string all = r.output + r.errors;
    EXPECT_NE(all.find("ROOM"), std::string::npos) << all;
    EXPECT_NE(all.find("room sequences"), std::string::npos) << all;
}

// An instance whose sprite's own sequence (frames 0, 1, 2, one game frame each, looping) holds the
// message "spr" at frame 1: every pass over frame 1 is one "sprite event" broadcast after the step,
// its element_id the instance's id.
TEST(SequenceEventsGame, ASpritesOwnSequenceBroadcastsItsMessages) {
    kit::Package p = RoomZeroPackage(100001);
    kit::SequenceDef seq = CycleSequence({0, 1, 2});
    seq.messages = {kit::MessageKey(1, {"spr"})};
    AddCyclingSprite(p, seq);
    const std::string step = CountStepsToEnd(7);
    const std::string listen = Show(Cat("got ", EventData("message")) + Cat(" ", EventData("event_type")) + "add.v.v\n" +
                                    Cat(" ", EventData("element_id")) + "add.v.v\n");
    kit::ObjectDef probe{.name = "o_probe", .sprite = 0};
    probe.events = {{0, 0, p.AddCode("vsl_Object_o_probe_Create_0", "push.i 0\nconv.i.v\npop.v.v global.steps\nexit.i")},
                    {3, 0, p.AddCode("vsl_Object_o_probe_Step_0", step + "exit.i")},
                    {7, 76, p.AddCode("vsl_Object_o_probe_Other_76", listen + "exit.i")}};
    OneInstanceRoom(p, probe, "r_sprite", 1, 1);
    const GameResult r = RunGame(p);
    ASSERT_TRUE(ExitedWith(r, 0)) << r.output << r.errors;
    // Seven steps pass frame 1 twice or three times, depending on where the head starts.
    const int n = CountLines(r, "got spr sprite event 100001");
    EXPECT_GE(n, 2) << r.output;
    EXPECT_LE(n, 3) << r.output;
    EXPECT_EQ(r.output.find("sequence event"), std::string::npos) << r.output;
}


// Handlers that end, restart or leave what is playing, keep or destroy the map event_data names,
// and the instance's properties set to odd values: each game runs without a fault, with the
// collector on and off.
TEST(SequenceEventsGame, HandlersThatRestartEndOrLeaveAndOddInstanceProperties) {
    const std::string seqLayer = Invoke("layer_get_id", {Str("Sequence")});
    auto set = [](const std::string& name, const std::string& value) { return value + "pop.v.v self." + name + "\n"; };
    struct Case {
        const char* name;
        Scripts scripts;
        std::vector<std::string> expected;
        bool ends = true;  // false: the game loops (restarts) until the frame limit
    } cases[] = {
        {"listener restarts the game", Scripts{.listener = Once(Drop(Invoke("game_restart", {})))}, {"got a sequence event"}, false},
        {"listener restarts the room", Scripts{.listener = Once(Drop(Invoke("room_restart", {})))}, {"got a sequence event"}, false},
        {"create restarts the game", Scripts{.create = Drop(Invoke("game_restart", {}))}, {}, false},
        {"moment ends the game", Scripts{.moment = EndGame(0)}, {"moment"}},
        {"moment destroys the layer", Scripts{.moment = Drop(Invoke("layer_destroy", {seqLayer}))}, {"moment", "cleanup"}},
        {"step makes another element",
         Scripts{.step = Once(Drop(Invoke("layer_sequence_create", {seqLayer, Num(0), Num(0), Num(2)})))},
         {"seqstep 0", "create"}},
        {"listener destroys event_data and makes its own map",
         Scripts{.listener = Once(Drop(Invoke("ds_map_destroy", {"push.v builtin.event_data\n"})) +
                                  Invoke("ds_map_create", {}) + "pop.v.v global.mine\n" +
                                  Drop(Invoke("ds_map_add", {"push.v global.mine\n", Str("k"), Str("kept")}))),
                 .mainStep = AtStep(7, ShowValue("mine ", Invoke("ds_map_find_value", {"push.v global.mine\n", Str("k")})))},
         {"got a sequence event", "mine kept"}},
        {"listener keeps event_data for later",
         Scripts{.listener = Once("push.v builtin.event_data\npop.v.v global.kept\n"),
                 .mainStep = AtStep(7, ShowValue("kept ", Invoke("ds_exists", {"push.v global.kept\n", Num(1)})))},
         {"got a sequence event", "kept 0"}},
        {"event members that are not methods",
         Scripts{.mainStep = AtStep(1, Num(5) + Invoke("sequence_get", {Num(2)}) + "pop.v.v stacktop.event_step\n" +
                                           Str("x") + Invoke("sequence_get", {Num(2)}) +
                                           "pop.v.v stacktop.event_broadcast_message\n" +
                                           Struct({{"a", Num(1)}}) + Invoke("sequence_get", {Num(2)}) +
                                           "pop.v.v stacktop.event_destroy\n") +
                             AtStep(3, Drop(Invoke("layer_sequence_destroy", {"push.v global.elem\n"})))},
         {"create", "seqstep 0", "cleanup"}},
    };
    // The odd property values ask nothing of the run but that it survives them, so they share one:
    // the room's list names the sequence once per row, and the create event of the n-th element made
    // sets row n's property and then prints the row's name. Each element then plays the whole run
    // with its odd value, so a fault during play names no row: when the shared run fails, each row
    // runs again alone (an element of its own with its one value set) under its name.
    struct OddValue {
        const char* name;
        const char* property;
        double value;
    } odd[] = {
        {"speedScale NaN", "speedScale", std::nan("")}, {"speedScale inf", "speedScale", HUGE_VAL},
        {"speedScale -1e30", "speedScale", -1e30},      {"headPosition NaN", "headPosition", std::nan("")},
        {"headPosition 1e30", "headPosition", 1e30},    {"headDirection NaN", "headDirection", std::nan("")},
        {"sequence set to 0", "sequence", 0},            {"sequence set to -1", "sequence", -1},
    };
    std::string oddCreate = Invoke("variable_global_exists", {Str("oddrow")}) +
                            "conv.v.b\nbt oddknown\npush.i 0\nconv.i.v\npop.v.v global.oddrow\noddknown:\n";
    for (size_t i = 0; i < std::size(odd); ++i) {
        const std::string skip = "oddskip" + std::to_string(i);
        oddCreate += "push.v global.oddrow\npush.i " + std::to_string(i) + "\ncmp.i.v eq\nbf " + skip + "\n" +
                     set(odd[i].property, Num(odd[i].value)) + Show(Str(std::string("odd ") + odd[i].name)) + skip +
                     ":\n";
    }
    oddCreate += "push.v global.oddrow\npush.i 1\nadd.i.v\npop.v.v global.oddrow\n";

    for (const bool headless : {false, true}) {
        const std::string mode = headless ? " (collector off)" : "";
        RunOptions options;
        options.frames = 40;
        if (headless) options.extraArgs = {"--headless"};
        auto survived = [](const GameResult& r) {
            EXPECT_EQ(r.signal, 0) << r.output << r.errors;
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(r.errors.find("ERROR: AddressSanitizer"), std::string::npos) << r.errors;
            EXPECT_EQ(r.errors.find("runtime error"), std::string::npos) << r.errors;
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + mode);
            kit::Package game = EventsGame(c.scripts);
            const GameResult r = RunGame(game, options);
            survived(r);
            if (c.ends) {
                EXPECT_TRUE(ExitedWith(r, 0)) << r.output << r.errors;
            }
            for (const std::string& l : c.expected) EXPECT_TRUE(r.HasPrefix(l)) << l << "\n" << r.output;
        }
        SCOPED_TRACE("odd property values" + mode);
        std::vector<std::string> names;
        for (const OddValue& o : odd) names.push_back(o.name);
        RunRowsTogetherOrAlone(
            names,
            [&] {
                kit::Package game = EventsGame(Scripts{.create = oddCreate});
                game.rooms[0].sequences = std::vector<int32_t>(std::size(odd), 2);
                const GameResult r = RunGame(game, options);
                survived(r);
                EXPECT_TRUE(ExitedWith(r, 0)) << r.output << r.errors;
                EXPECT_EQ(CountLines(r, "elements " + std::to_string(std::size(odd))), 1) << r.output;
                for (const OddValue& o : odd)
                    EXPECT_EQ(CountLines(r, std::string("odd ") + o.name), 1) << o.name << "\n" << r.output;
            },
            [&](size_t row) {
                kit::Package game = EventsGame(Scripts{.create = set(odd[row].property, Num(odd[row].value))});
                const GameResult r = RunGame(game, options);
                survived(r);
                EXPECT_TRUE(ExitedWith(r, 0)) << r.output << r.errors;
                EXPECT_TRUE(r.HasPrefix("create")) << r.output;
            });
    }
}

// A property set to a string in a sequence's create event is a script error that ends the game:
// the error names the sequence's create event, not the last object event that ran, and the names
// of layers made while the game ran (the "Sequence" layer of the room's list, its copy in the
// running room, one a script made) are freed with the rooms the error leaves standing.
TEST(SequenceEventsGame, AScriptErrorInASequenceEventEndsTheGameCleanly) {
    struct Case {
        const char* property;
        std::string before;
    } cases[] = {{"speedScale", ""},
                 {"volume", ""},
                 {"speedScale", Drop(Invoke("layer_create", {Num(5), Str("made_while_running")}))}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.property) + (c.before.empty() ? "" : " (after layer_create)"));
        kit::Package game = EventsGame(Scripts{.create = c.before + Str("fast") + "pop.v.v self." + c.property + "\n"});
        const GameResult r = RunGame(game);
        EXPECT_EQ(r.signal, 0) << r.output << r.errors;
        EXPECT_TRUE(r.OutputContains("unable to convert string")) << r.output;
        EXPECT_TRUE(r.OutputContains("of Create Event\n")) << r.output;
        EXPECT_FALSE(r.OutputContains("for object o_listener")) << r.output;
        EXPECT_EQ(r.errors.find("LeakSanitizer"), std::string::npos) << r.errors;
    }
}

// A moment that ends the game: the element's clean-up event runs as the room goes.
TEST(SequenceEventsGame, AMomentThatEndsTheGameCleansUpAsTheRoomGoes) {
    kit::Package game = EventsGame(Scripts{.moment = EndGame(0)});
    const GameResult r = RunGame(game);
    ASSERT_TRUE(ExitedWith(r, 0)) << r.output << r.errors;
    const std::string e = ElementOf(r);
    EXPECT_TRUE(LinesInOrder(r, {"moment " + e, "cleanup " + e}));
}

// A room's list naming no sequence (-1, a huge index) or one sequence twice: one element per
// index that names a sequence; an empty list makes no layer.
TEST(SequenceEventsGame, RoomSequenceListsWithOddIndices) {
    struct Case {
        std::vector<int32_t> list;
        const char* elements;
    } cases[] = {{{2, -1, 0x7FFFFFFF, 2}, "elements 2"}, {{}, "elements -1"}};
    for (const Case& c : cases) {
        kit::Package game = EventsGame({});
        game.rooms[0].sequences = c.list;
        const GameResult r = RunGame(game);
        ASSERT_TRUE(ExitedWith(r, 0)) << r.output << r.errors;
        if (!c.list.empty()) {
            EXPECT_TRUE(r.Has(c.elements)) << r.output;
        } else {
            EXPECT_EQ(r.output.find("create "), std::string::npos) << r.output;
        }
    }
}

}  // namespace

}  // namespace SequenceEvents_game
