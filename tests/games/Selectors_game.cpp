// Games that reach instances through selectors: an object index (its first live instance, or every
// instance of it and of its descendants on a store), all instances, an instance id, a value on the
// stack, and with-blocks over each of them, nested, with other.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace Selectors_game {

namespace {

// show_debug_message(label + string(value)), where `value` pushes one value.
std::string Show(const std::string& label, const std::string& value) {
    return "push.s \"" + label + "\"\nconv.s.v\n" + value + "call.i string, 1\nadd.v.v\ncall.i show_debug_message, 1\npopz.v\n";
}
// The value of a variable of self that holds an instance id, as a number.
std::string Id(const std::string& scope) { return "push.v " + scope + ".id\ncall.i real, 1\n"; }

// o_parent has two instances of its child o_child around one of its own; o_ctrl, placed last, reads
// and writes them through every kind of selector in its create event.
kit::Package SelectorGame() {
    kit::Package p = games::RoomZeroPackage(100010);
    enum { kParent, kChild, kCtrl, kEmpty };
    const int parentCreate = p.AddCode("vsl_Object_o_parent_Create_0", "push.d 22\nconv.d.v\npop.v.v self.v\nexit.i");
    const int childCreate = p.AddCode("vsl_Object_o_child_Create_0", "push.d 11\nconv.d.v\npop.v.v self.v\nexit.i");
    const std::string reads = Show("o_parent.v=", "push.v 0.v\n") + Show("o_child.v=", "push.v 1.v\n") +
                              Show("100002.v=", "push.v 100002.v\n") + Show("all.v=", "push.v all.v\n") +
                              Show("stacktop.v=", "push.d 100002\nconv.d.v\npush.v stacktop.v\n");
    // o_parent.w = 5 reaches the parent and both children.
    const std::string stores = "push.d 5\nconv.d.v\npop.v.v 0.w\n" + Show("100003.w=", "push.v 100003.w\n") +
                               Show("100002.w=", "push.v 100002.w\n");
    const std::string withObject =
        "pushi.e 0\npushenv e1\nb1:\n" + Show("with o_parent: ", Id("self")) + "e1:\npopenv b1\n";
    const std::string withId = "push.i 100002\npushenv e2\nb2:\n" + Show("with id: self=", Id("self")) +
                               Show("with id: other=", Id("other")) + "e2:\npopenv b2\n";
    const std::string nested = "pushi.e 1\npushenv e3\nb3:\npush.i 100002\npushenv e4\nb4:\n" +
                               Show("nested: other=", Id("other")) + "e4:\npopenv b4\ne3:\npopenv b3\n";
    const std::string withAll = "push.d 0\nconv.d.v\npop.v.v self.n\npushi.e -3\npushenv e5\nb5:\n"
                                "push.v other.n\npush.d 1\nadd.d.v\npop.v.v other.n\ne5:\npopenv b5\n" +
                                Show("with all: count=", "push.v self.n\n");
    const std::string withNone = "pushi.e 3\npushenv e6\nb6:\n" + games::Print("never") + "e6:\npopenv b6\n";
    const std::string ids = Show("instance_id_get(1)=", "push.d 1\nconv.d.v\ncall.i instance_id_get, 1\n") +
                            Show("instance_id[1]=", "pushi.e 1\npush.v builtin.instance_id[]\n") +
                            Show("instance_id_get(9)=", "push.d 9\nconv.d.v\ncall.i instance_id_get, 1\n");
    const int ctrlCreate = p.AddCode("vsl_Object_o_ctrl_Create_0", reads + stores + withObject + withId + nested +
                                                                       withAll + withNone + ids + games::EndGame(5) +
                                                                       "exit.i");
    p.objects = {{.name = "o_parent", .events = {{0, 0, parentCreate}}},
                 {.name = "o_child", .parent = kParent, .events = {{0, 0, childCreate}}},
                 {.name = "o_ctrl", .events = {{0, 0, ctrlCreate}}},
                 {.name = "o_empty"}};
    p.rooms = {{.name = "rm_selectors",
                .speed = 60,
                .instances = {{.object = kChild, .id = 100001},
                              {.object = kParent, .id = 100002},
                              {.object = kChild, .id = 100003},
                              {.object = kCtrl, .id = 100004}}}};
    return p;
}

TEST(SelectorsGame, SelectorsAndWithBlocksReachTheInstancesTheyName) {
    kit::Package game = SelectorGame();
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 5));
    EXPECT_TRUE(games::LinesInOrder(run, {
        // A read through an object index takes its first live instance, a child counting as one.
        "o_parent.v=11", "o_child.v=11", "100002.v=22", "all.v=11", "stacktop.v=22",
        "100003.w=5", "100002.w=5",
        // Three instances or more run from the last found to the first.
        "with o_parent: 100003", "with o_parent: 100002", "with o_parent: 100001",
        "with id: self=100002", "with id: other=100004",
        // Other inside the inner block is the outer block's self.
        "nested: other=100001", "nested: other=100003",
        "with all: count=4",
        "instance_id_get(1)=100002", "instance_id[1]=100002", "instance_id_get(9)=-4",
        "###game_end###5"}));
    EXPECT_FALSE(run.Has("never")) << "a with-block over a type without instances runs nothing";
}

// A with-block over an object's five instances, run three times in a loop, whose body destroys an
// instance before its turn, creates one (not visited this turn), runs a nested with-block over the
// same object and, in the last turn, leaves the event by exit from inside both blocks. The threaded
// loop and the plain loop print the same visits and counts.
TEST(SelectorsGame, AWithBlockThatDestroysCreatesNestsAndExitsVisitsTheSameInBothLoops) {
    kit::Package p = games::RoomZeroPackage(100010);
    enum { kThing, kCtrl };
    auto ifId = [](int id, const std::string& body) {
        static int s_label = 0;
        const std::string skip = "notid" + std::to_string(s_label++);
        return "push.v self.id\ncall.i real, 1\npush.d " + std::to_string(id) + "\nconv.d.v\ncmp.v.v eq\nbf " + skip + "\n" + body +
               skip + ":\n";
    };
    const std::string body =
        "push.v global.seq\npush.v self.id\ncall.i real, 1\npush.d 100000\nconv.d.v\nsub.v.v\ncall.i string, 1\nadd.v.v\n"
        "pop.v.v global.seq\n" +
        ifId(100004, "push.d 100002\nconv.d.v\ncall.i instance_destroy, 1\npopz.v\n") +
        ifId(100005, "push.d 0\nconv.d.v\npush.d 0\nconv.d.v\npush.d 0\nconv.d.v\npush.d 0\nconv.d.v\n"
                     "call.i instance_create_depth, 4\npopz.v\n") +
        "pushi.e 0\npushenv ie\nib:\npush.v global.n\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.n\nie:\npopenv ib\n" +
        "push.v global.k\npush.d 2\nconv.d.v\ncmp.v.v eq\nbf noexit\n" +
        ifId(100003, Show("exit at k=2 seq=", "push.v global.seq\n") + Show("n=", "push.v global.n\n") + games::EndGame(0) +
                         "exit.i\n") +
        "noexit:\n";
    const std::string create = "push.s \"\"\nconv.s.v\npop.v.v global.seq\npush.d 0\nconv.d.v\npop.v.v global.n\n"
                               "push.d 0\nconv.d.v\npop.v.v global.k\ntop:\npushi.e 0\npushenv oe\nob:\n" + body +
                               "oe:\npopenv ob\n" + Show("turn seq=", "push.v global.seq\n") +
                               "push.v global.k\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.k\n"
                               "push.v global.k\npush.d 3\nconv.d.v\ncmp.v.v lt\nbt top\n" + games::EndGame(1) + "exit.i";
    p.objects = {{.name = "o_thing"}, {.name = "o_ctrl", .events = {{0, 0, p.AddCode("vsl_Object_o_ctrl_Create_0", create)}}}};
    p.rooms = {{.name = "rm_with",
                .speed = 60,
                .instances = {{.object = kThing, .id = 100001},
                              {.object = kThing, .id = 100002},
                              {.object = kThing, .id = 100003},
                              {.object = kThing, .id = 100004},
                              {.object = kThing, .id = 100005},
                              {.object = kCtrl, .id = 100006}}}};
    const games::GameResult threaded = games::RunWithLoop(p, false);
    const games::GameResult plain = games::RunWithLoop(p, true);
    EXPECT_TRUE(games::ExitedWith(threaded, 0)) << threaded.output << threaded.errors;
    EXPECT_TRUE(threaded.HasPrefix("exit at k=2")) << threaded.output;
    auto visits = [](const games::GameResult& run) {
        std::vector<std::string> out;
        for (const std::string& line : run.lines)
            if (line.rfind("turn ", 0) == 0 || line.rfind("exit at", 0) == 0 || line.rfind("n=", 0) == 0) out.push_back(line);
        return out;
    };
    // (Instance 100002 destroyed in the first turn; the one made there, 100011, visited from the second.)
    EXPECT_EQ(visits(threaded), (std::vector<std::string>{"turn seq=5431", "turn seq=5431115431",
                                                          "exit at k=2 seq=54311154311211543", "n=83"}))
        << threaded.output;
    EXPECT_EQ(visits(plain), visits(threaded)) << plain.output;
}

}  // namespace

}  // namespace Selectors_game
