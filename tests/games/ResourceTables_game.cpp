// The definitions a game changes at run time, in real runs: scripts looked up and called through
// script_execute and script_execute_ext, object types reparented, added and deleted while their
// instances live, rooms changed, duplicated and filled, and paths built point by point.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace ResourceTables_game {

namespace {

using namespace games;

// Assembles small programs from instruction text, runs them as whole games, and compares the exit
// code and the printed lines with what is expected. Tests made of independent cases hand them to
// RunCases, which builds a new package for each; tests that need step events or several rooms with
// their own instances build the package themselves. The programs name objects and rooms by their
// position in the package's lists, so the order in which a test adds entries has to match the
// numbers in its code text. Values that must last from one step or room to the next are kept in
// globals, written through SetGlobal.
constexpr int32_t kCreate = 0, kStep = 3;

// One case: the create event's code and the lines it prints, in order.
struct Case {
    // Labels a failure through SCOPED_TRACE, since all cases of a test share the same two
    // expectations.
    const char* what;
    std::string code;
    std::vector<std::string> lines;
};

// Runs each case as a separate game, so nothing a case adds, deletes or tags reaches the next one,
// and ids start over: a case can count on the first room_add giving 1. The extend hook may change
// the package before it runs, and scripts lists name and code pairs in the order that fixes their
// indexes.
void RunCases(const std::vector<Case>& cases,
              const std::function<void(kit::Package&)>& extend = nullptr,
              std::initializer_list<std::pair<std::string, std::string>> scripts = {}) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kit::Package p = GameWithScripts(c.code, scripts);
        // Called after GameWithScripts, so the hook finds the scripts and object 0 in place and
        // what it pushes is numbered after them. The test for an empty hook is needed because
        // calling an empty std::function throws.
        if (extend) extend(p);
        const GameResult run = RunGame(p);
        EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(LinesInOrder(run, c.lines)) << run.output;
    }
}

// The value is not a literal but instruction text that leaves one variant on the stack, which the
// pop then stores. It must end in a newline, as the pop is appended directly; the result ends in
// one too, so pieces can be joined.
std::string SetGlobal(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }

// Leaves the count on the stack as a variant, so the same text serves as an argument for Show, as
// an operand of cmp.v.v and as the value for ret.v.
std::string ArgCount() { return "push.v builtin.argument_count\n"; }

// ---- scripts ------------------------------------------------------------------------------------------

// scr_show(...) prints its argument count and its first argument (when it has one) and returns
// the count; scr_sum(a, b) returns a + b.
TEST(ResourceTablesGame, ScriptsAreNamedAndCalledThroughTheirIds) {
    // The count is compared with 0 so that argument0 is read only when an argument was passed.
    // Both ways meet at the label none, where the count is pushed again as the return value: a
    // call with ("x", "y") prints 2 and x and returns 2, a call with nothing prints 0 alone.
    const std::string show = Show(ArgCount()) + ArgCount() + Num(0) + "cmp.v.v gt\nbf none\n" +
                             Show("push.v builtin.argument0\n") + "none:\n" + ArgCount() + "ret.v\n";
    const std::string sum = "push.v builtin.argument0\npush.v builtin.argument1\nadd.v.v\nret.v\n";
    // Script ids are 100000 plus the script's index, so 100000 is scr_show and 100001 scr_sum.
    // string_length called without an argument sees undefined, whose text has 9 characters. For
    // script_execute_ext on a three-element array, offset 1 passes two arguments starting with 2,
    // offset 3 equals the length and passes none, offset 0 with count 1 passes just the first, and
    // offset 4 raises.
    RunCases(
        {
            {"names of scripts and built-ins",
             Show(Invoke("script_get_name", {Num(100000)})) + Show(Invoke("script_get_name", {Num(-1)})) +
                 Show(Invoke("script_get_name", {Num(99999)})) +
                 Show(Invoke("script_get_name", {BuiltinIndex("string_length")})) +
                 Show(Invoke("script_get_name", {Method(ScriptIndex(1))})) +
                 Show(Invoke("script_exists", {Num(100001)})) + Show(Invoke("script_exists", {Num(100007)})),
             {"scr_show", "<undefined>", "<unknown>", "string_length", "scr_sum", "1", "0"}},
            {"a built-in gets the arguments after the id, and undefined for those it lacks",
             Show(Invoke("script_execute", {BuiltinIndex("string_concat"), Str("a"), Str("b")})) +
                 Show(Invoke("script_execute", {BuiltinIndex("string_length")})),
             {"ab", "9"}},
            {"a script gets the arguments and its count, restored afterwards",
             Show(Invoke("script_execute", {ScriptIndex(1), Num(2), Num(3)})) +
                 Show(Invoke("script_execute", {ScriptIndex(0), Str("x"), Str("y")})) + Show(ArgCount()),
             {"5", "2", "x", "2", "0"}},
            {"script_execute_ext takes the array from an offset, at most a count",
             Drop(Invoke("script_execute_ext", {ScriptIndex(0), Array({Num(1), Num(2), Num(3)}), Num(1)})) +
                 Drop(Invoke("script_execute_ext", {ScriptIndex(0), Array({Num(1), Num(2), Num(3)}), Num(3)})) +
                 Drop(Invoke("script_execute_ext", {ScriptIndex(0), Array({Num(1), Num(2), Num(3)}), Num(0), Num(1)})) +
                 TryShowMessage("offset", Drop(Invoke("script_execute_ext",
                                                      {ScriptIndex(0), Array({Num(1), Num(2), Num(3)}), Num(4)}))),
             {"2", "2", "0", "1", "1", "caught offset", "array base offset 4 is out of range 0..3"}},
            {"what names no function, and an argument that is no array, raise",
             TryShowMessage("none", Drop(Invoke("script_execute", {Num(100009)}))) +
                 TryShowMessage("array", Drop(Invoke("script_execute_ext", {ScriptIndex(0), Num(1)}))),
             {"caught none", "Trying to execute non-existing script.", "caught array",
              "script_execute_ext : argument 2 is not an array"}},
            {"timelines: the deprecated moment logs, a new time line is named by its index",
             Drop(Invoke("timeline_moment_add", {Num(0), Num(0), Num(0)})) +
                 Show(Invoke("timeline_get_name", {Invoke("timeline_add")})),
             {"timeline_moment_add :: deprecated function", "__newtimeline0"}},
        },
        // The scripts declare no arguments, so the count they see is the count passed.
        [](kit::Package& p) {
            // Reaches each script's code entry through its codeIndex, because a script's position
            // in p.scripts need not be its position in p.code.
            for (const auto& script : p.scripts) p.code[size_t(script.codeIndex)].args = 0;
        },
        {{"scr_show", show}, {"scr_sum", sum}});
}

// ---- objects ------------------------------------------------------------------------------------------------

// Objects 1 (o_grand), 2 (o_parent), 3 (o_child), 4 (o_kid): o_grand's create event prints, so an
// instance of a type that inherits it prints too.
TEST(ResourceTablesGame, ObjectTypesAreReparentedAddedAndQueried) {
    // The pushes must stay in this order: object 0 is already there, so they become 1 to 4, and
    // the parent fields as well as the numbers in the cases rely on that. The chain is 3 to 2 to
    // 1, while o_kid starts with no parent.
    auto objects = [](kit::Package& p) {
        kit::ObjectDef grand{.name = "o_grand", .solid = true};
        // The only event among the four types, so a "grand create" line from any other type can
        // come only through inheritance. It is added before the push_back below, which stores a
        // copy of grand.
        grand.events.push_back({kCreate, 0, p.AddCode("vsl_Object_o_grand_Create_0", Print("grand create") + "exit.i")});
        p.objects.push_back(grand);
        p.objects.push_back({.name = "o_parent", .parent = 1});
        p.objects.push_back({.name = "o_child", .parent = 2});
        p.objects.push_back({.name = "o_kid"});
    };
    // Makes an instance of object 4, o_kid, which has no create event of its own. One case uses it
    // twice, attached to o_parent and then detached, and only the first use may print "grand
    // create".
    const std::string spawn = Drop(Invoke("instance_create_depth", {Num(0), Num(0), Num(0), Num(4)}));
    // A type is not its own ancestor, so 3 against 3 gives 0, while 3 against 1 gives 1 by way of
    // 2. Setting a type as its own parent is passed over silently and 3 keeps parent 2; making 3
    // the parent of 1 would close the loop 1, 3, 2, 1 and raises. After o_kid is detached,
    // instance_number for type 1 is 0, although its first instance was made while it still
    // inherited.
    RunCases(
        {
            {"ancestors",
             Show(Invoke("object_is_ancestor", {Num(3), Num(3)})) + Show(Invoke("object_is_ancestor", {Num(3), Num(1)})) +
                 Show(Invoke("object_is_ancestor", {Num(1), Num(3)})) + Show(Invoke("object_is_ancestor", {Num(42), Num(1)})),
             {"0", "1", "0", "0"}},
            {"a parent of its own, a cycle and a missing parent change nothing",
             Drop(Invoke("object_set_parent", {Num(3), Num(3)})) + Show(Invoke("object_get_parent", {Num(3)})) +
                 TryShowMessage("cycle", Drop(Invoke("object_set_parent", {Num(1), Num(3)}))) +
                 TryShowMessage("missing", Drop(Invoke("object_set_parent", {Num(3), Num(42)}))) +
                 Show(Invoke("object_get_parent", {Num(1)})) + Show(Invoke("object_is_ancestor", {Num(3), Num(1)})),
             {"2", "caught cycle", "Creating a cycle in the parent relation.", "caught missing",
              "Setting a non-existing parent.", "-1", "1"}},
            {"a new parent's events are inherited, and lost when the parent goes",
             Drop(Invoke("object_set_parent", {Num(4), Num(2)})) + Show(Invoke("object_is_ancestor", {Num(4), Num(1)})) +
                 spawn + Drop(Invoke("object_set_parent", {Num(4), Num(-1)})) + Show(Str("detached")) + spawn +
                 Show(Invoke("object_get_parent", {Num(4)})) + Show(Invoke("instance_number", {Num(1)})),
             {"1", "grand create", "detached", "-1", "0"}},
            {"flags, sprite and mask; a missing type reads as none",
             Show(Invoke("object_get_solid", {Num(1)})) + Drop(Invoke("object_set_solid", {Num(1), Num(0)})) +
                 Show(Invoke("object_get_solid", {Num(1)})) + Drop(Invoke("object_set_mask", {Num(1), Num(7)})) +
                 Show(Invoke("object_get_mask", {Num(1)})) + Show(Invoke("object_get_sprite", {Num(42)})) +
                 Show(Invoke("object_get_visible", {Num(42)})) + Show(Invoke("object_get_name", {Num(42)})),
             {"1", "0", "7", "-1", "0", "<undefined>"}},
            {"a type added at run time",
             SetSelf("o", Invoke("object_add")) + Show(Self("o")) + Show(Invoke("object_get_name", {Self("o")})) +
                 Show(Invoke("object_exists", {Self("o")})) + Drop(Invoke("object_event_add", {Num(0), Num(0), Num(0), Num(0)})),
             {"6", "__PZInternalObject__6", "1", "object_event_add :: deprecated function"}},
        },
        objects);
}

// Deleting a type with live instances: the type is gone, its instances stay (and can be destroyed
// later), its child reports no parent and no longer inherits; deleting it again raises.
TEST(ResourceTablesGame, DeletingALiveObjectTypeLeavesItsInstances) {
    kit::Package p = RoomZeroPackage(100002);
    // Runs in o_game's create event, when the victim instance already exists. The global v keeps
    // the victim's instance id for the step event. o_heir is created after the deletion, so "child
    // made" must follow without another "victim create".
    const std::string create =
        SetGlobal("v", "push.d 100002\nconv.d.v\n") + Show(Invoke("object_delete", {Num(1)})) +
        Show(Invoke("object_exists", {Num(1)})) + Show(Invoke("instance_exists", {"push.v global.v\n"})) +
        Show(Invoke("object_get_parent", {Num(2)})) + Show(Invoke("object_is_ancestor", {Num(2), Num(1)})) +
        Drop(Invoke("instance_create_depth", {Num(0), Num(0), Num(0), Num(2)})) + Show(Str("child made")) +
        TryShowMessage("again", Drop(Invoke("object_delete", {Num(1)})));
    // Frame 3: the deleted type's instance still exists; it is destroyed; frame 5 ends the game.
    const std::string step = SetGlobal("f", "push.v global.f\n" + Num(1) + "add.v.v\n") +
                             "push.v global.f\n" + Num(3) + "cmp.v.v eq\nbf later\n" +
                             Show(Invoke("instance_exists", {"push.v global.v\n"})) +
                             Drop(Invoke("instance_destroy", {"push.v global.v\n"})) + "later:\n" +
                             "push.v global.f\n" + Num(5) + "cmp.v.v eq\nbf go\n" +
                             Show(Invoke("instance_exists", {"push.v global.v\n"})) + EndGame(0) + "go:\n";
    // Filled in by hand, unlike the other events here, so that the entry can declare a local. Its
    // text therefore has to go through WithLabelOffsets and Assemble explicitly.
    kit::CodeEntry e;
    e.name = "vsl_Object_o_game_Create_0";
    // Sets f to 0 ahead of everything else, because the step event reads f before it writes it.
    e.code = kit::Assemble(WithLabelOffsets(SetGlobal("f", Num(0)) + create + "exit.i"));
    e.locals = 1;
    kit::ObjectDef game{.name = "o_game"};
    game.events = {{kCreate, 0, p.AddCode(e)}, {kStep, 0, p.AddCode("vsl_Object_o_game_Step_0", step + "exit.i")}};
    kit::ObjectDef victim{.name = "o_victim"};
    victim.events = {{kCreate, 0, p.AddCode("vsl_Object_o_victim_Create_0", Print("victim create") + "exit.i")}};
    // The positions give o_game 0, o_victim 1 and o_heir 2, the numbers used in the create code
    // and in o_heir's parent field.
    p.objects = {game, victim, {.name = "o_heir", .parent = 1}};
    // The victim is listed first although its id is higher, so its create event prints before
    // o_game's create event deletes the type. Its id has to equal the number stored in the global
    // v.
    p.rooms = {{.name = "rm_game", .speed = 60,
                .instances = {{.object = 1, .id = 100002}, {.x = 0, .y = 0, .object = 0, .id = 100001}}}};
    const GameResult run = RunGame(p);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"victim create", "1", "0", "1", "-1", "0", "child made", "caught again",
                                   "Trying to delete non-existing object.", "1", "0"}))
        << run.output;
    // Checking the order alone would not show an extra line, so the count proves that o_heir did
    // not run the deleted parent's create event.
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "victim create"), 1) << run.output;
}

// ---- rooms ------------------------------------------------------------------------------------------------

TEST(ResourceTablesGame, RoomsAreChangedDuplicatedAndFilled) {
    // A view port reads back as visible, x, y, width and height. View 8 and the missing room 9
    // both read as five zeros, while the camera of a missing room is -1. The game starts with room
    // 0 alone, so the added room is 1 and the duplicate 2; duplicating the missing room 42 gives
    // -1 and uses no exception, unlike room_assign.
    RunCases({
        {"view ports",
         Show(Invoke("room_get_viewport", {Num(0), Num(8)})) +
             Drop(Invoke("room_set_viewport", {Num(0), Num(1), Num(1), Num(5), Num(6), Num(70), Num(80)})) +
             Show(Invoke("room_get_viewport", {Num(0), Num(1)})) + Show(Invoke("room_get_viewport", {Num(9), Num(0)})) +
             Show(Invoke("room_get_camera", {Num(9), Num(0)})),
         {"[ 0,0,0,0,0 ]", "[ 1,5,6,70,80 ]", "[ 0,0,0,0,0 ]", "-1"}},
        {"added and duplicated rooms",
         Show(Invoke("room_add")) + Show(Invoke("room_get_name", {Num(1)})) + Show(Invoke("room_duplicate", {Num(0)})) +
             Show(Invoke("room_exists", {Num(2)})) + Show(Invoke("room_duplicate", {Num(42)})) +
             Show(Invoke("room_get_name", {Num(42)})),
         {"1", "__newroom1", "2", "1", "-1", "<undefined>"}},
        {"an instance added to no room names none; a bad assignment raises",
         Show(Invoke("typeof", {Invoke("room_instance_add", {Num(42), Num(0), Num(0), Num(0)})})) +
             TryShowMessage("assign", Drop(Invoke("room_assign", {Num(0), Num(42)}))),
         {"ref", "caught assign", "Error assigning a room."}},
    });
}

// A room added at run time with two instances, one of them cleared away with the list before a
// second is placed: entering it creates only the second.
TEST(ResourceTablesGame, AnAddedRoomCreatesTheInstancesPlacedInIt) {
    // The object placed is number 1, the one pushed below after the game's own object 0. Clearing
    // must come between the two additions: it drops the instance at (1, 2) and leaves the list
    // ready for the one at (30.7, 40.2), which is expected to print 30 and 40 without the
    // fractions.
    kit::Package p = SingleRoomGame(
        SetSelf("r", Invoke("room_add")) + Drop(Invoke("room_instance_add", {Self("r"), Num(1), Num(2), Num(1)})) +
        Drop(Invoke("room_instance_clear", {Self("r")})) +
        Drop(Invoke("room_instance_add", {Self("r"), Num(30.7), Num(40.2), Num(1)})) +
        Drop(Invoke("room_goto", {Self("r")})) + "exit.i");
    kit::ObjectDef placed{.name = "o_placed"};
    // The placed instance ends the game itself, so a run in which the added room is never entered
    // does not reach this EndGame.
    placed.events = {{kCreate, 0, p.AddCode("vsl_Object_o_placed_Create_0",
                                            Show(Invoke("string", {Self("x")})) + Show(Invoke("string", {Self("y")})) +
                                                EndGame(0) + "exit.i")}};
    p.objects.push_back(placed);
    const GameResult run = RunGame(p);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"30", "40"})) << run.output;
    // An instance left over from before the clearing would print its x of 1 as a line of its own.
    EXPECT_FALSE(run.Has("1")) << run.output;
}

// The camera of a duplicated room's view is no room's own: it stays when the room it was made in
// ends. Frame 2 duplicates room 0 and goes to room 1, whose instance asks the camera's view width.
TEST(ResourceTablesGame, ADuplicatedRoomsCameraOutlivesTheRoom) {
    kit::Package p = RoomZeroPackage(100002);
    // Counts steps in f and acts only when the count is 2. The duplicate's id and its camera go
    // into globals because o_ask, in another room, has to read the camera. The comparison yields a
    // boolean, converted to a variant for string, so a camera id of 0 or more prints 1.
    const std::string step =
        "push.v global.f\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.f\n"
        "push.v global.f\npush.d 2\nconv.d.v\ncmp.v.v eq\nbf wait\n" +
        SetGlobal("d", Invoke("room_duplicate", {Num(0)})) +
        SetGlobal("c", Invoke("room_get_camera", {"push.v global.d\n", Num(0)})) +
        Show(Invoke("string", {"push.v global.c\n" + Num(0) + "cmp.v.v ge\nconv.b.v\n"})) +
        Drop(Invoke("room_goto", {Num(1)})) + "wait:\n";
    kit::ObjectDef starter{.name = "o_start"};
    starter.events = {{kCreate, 0, p.AddCode("vsl_Object_o_start_Create_0", SetGlobal("f", Num(0)) + "exit.i")},
                      {kStep, 0, p.AddCode("vsl_Object_o_start_Step_0", step + "exit.i")}};
    kit::ObjectDef asker{.name = "o_ask"};
    // Runs once room 1 has been entered and so after rm_first has ended; the width can be right
    // only if the duplicate's camera still exists.
    asker.events = {{kCreate, 0, p.AddCode("vsl_Object_o_ask_Create_0",
                                           Show(Invoke("camera_get_view_width", {"push.v global.c\n"})) + EndGame(0) +
                                               "exit.i")}};
    p.objects = {starter, asker};
    kit::RoomDef first{.name = "rm_first", .width = 320, .height = 240, .speed = 60, .flags = 1};
    // The duplicate takes over this view, and its wview is the 320 that o_ask expects. rm_second
    // defines no view of its own.
    first.views = {{.visible = true, .wview = 320, .hview = 240, .wport = 320, .hport = 240}};
    first.instances = {{.object = 0, .id = 100001}};
    kit::RoomDef second{.name = "rm_second", .speed = 60};
    second.instances = {{.object = 1, .id = 100002}};
    p.rooms = {first, second};
    // Puts rm_first at the start, so that o_start runs first and rm_second is reached through
    // room_goto.
    p.gen8.roomOrder = {0, 1};
    const GameResult run = RunGame(p);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"1", "320"})) << run.output;
}

// ---- paths --------------------------------------------------------------------------------------------------

TEST(ResourceTablesGame, PathsAreBuiltPointByPoint) {
    // Makes a path from (0, 0) with speed 100 to (100, 0) with speed 50 and keeps its id in
    // self.p. Cases that need a path begin with this text, since each runs in its own game.
    const std::string make = SetSelf("p", Invoke("path_add")) +
                             Drop(Invoke("path_add_point", {Self("p"), Num(0), Num(0), Num(100)})) +
                             Drop(Invoke("path_add_point", {Self("p"), Num(100), Num(0), Num(50)}));
    // The path is set open before it is measured, as a closed one would also count the way back to
    // the first point. That gives length 100, x 50 at the halfway position and speed 50 at the
    // end. Kind 5 reads back as 0. Clearing the points leaves the path itself in place, so the
    // delete after it still returns 1, whereas deleting the missing path 42 raises.
    RunCases({
        {"queries",
         make + Drop(Invoke("path_set_closed", {Self("p"), Num(0)})) + Show(Invoke("path_get_number", {Self("p")})) +
             Show(Invoke("path_get_length", {Self("p")})) + Show(Invoke("path_get_x", {Self("p"), Num(0.5)})) +
             Show(Invoke("path_get_y", {Self("p"), Num(0.5)})) + Show(Invoke("path_get_speed", {Self("p"), Num(1)})) +
             Show(Invoke("path_get_closed", {Self("p")})),
         {"2", "100", "50", "0", "50", "0"}},
        {"kinds other than smooth are straight",
         make + Drop(Invoke("path_set_kind", {Self("p"), Num(1)})) + Show(Invoke("path_get_kind", {Self("p")})) +
             Drop(Invoke("path_set_kind", {Self("p"), Num(5)})) + Show(Invoke("path_get_kind", {Self("p")})),
         {"1", "0"}},
        {"a missing path",
         Show(Invoke("path_get_kind", {Num(42)})) + Show(Invoke("path_get_closed", {Num(42)})) +
             Show(Invoke("path_get_length", {Num(42)})) + Show(Invoke("path_exists", {Num(42)})) +
             TryShowMessage("delete", Drop(Invoke("path_delete", {Num(42)}))),
         {"-1", "0", "-1", "0", "caught delete", "Trying to delete non-existing path."}},
        {"deleting and clearing",
         make + Drop(Invoke("path_clear_points", {Self("p")})) + Show(Invoke("path_get_number", {Self("p")})) +
             Show(Invoke("path_delete", {Self("p")})) + Show(Invoke("path_exists", {Self("p")})) +
             Show(Invoke("asset_get_index", {Str("anything")})) + Show(Invoke("path_get_name", {Self("p")})),
         {"0", "1", "0", "-1", "<undefined>"}},
    });
}

}  // namespace

}  // namespace ResourceTables_game
