// Games with a parent chain: an event a child does not define is its parent's, event_inherited runs
// the event of the parent of the object that defines the running event (not of self's object), and
// an object index names its descendants' instances too.
#include "games/GameCode.h"
#include "games/GameRun.h"

namespace Inheritance_game {

namespace {

std::string Show(const std::string& label, const std::string& value) {
    return "push.s \"" + label + "\"\nconv.s.v\n" + value + "call.i string, 1\nadd.v.v\ncall.i show_debug_message, 1\npopz.v\n";
}

TEST(InheritanceGame, InheritedEventsAndEventInheritedFollowTheParentChain) {
    kit::Package p = games::RoomZeroPackage(100010);
    enum { kBase, kMid, kLeaf, kCheck };
    const std::string inherited = "call.i event_inherited, 0\npopz.v\n";
    const int baseCreate = p.AddCode("vsl_Object_o_base_Create_0",
                                     Show("base create for ", "push.v self.object_index\ncall.i real, 1\n") + "exit.i");
    const int midCreate = p.AddCode("vsl_Object_o_mid_Create_0",
                                    games::Print("mid create before") + inherited + games::Print("mid create after") + "exit.i");
    const int baseStep = p.AddCode("vsl_Object_o_base_Step_0", "exit.i");
    const int checkCreate = p.AddCode(
        "vsl_Object_o_check_Create_0",
        Show("instance_number(o_base)=", "push.d 0\nconv.d.v\ncall.i instance_number, 1\n") +
            "pushi.e 0\npushenv e1\nb1:\n" + Show("with o_base: ", "push.v self.object_index\ncall.i real, 1\n") +
            "e1:\npopenv b1\n" + games::EndGame(0) + "exit.i");
    p.objects = {{.name = "o_base", .events = {{0, 0, baseCreate}, {3, 0, baseStep}}},
                 {.name = "o_mid", .parent = kBase, .events = {{0, 0, midCreate}}},
                 {.name = "o_leaf", .parent = kMid},  // no events of its own
                 {.name = "o_check", .events = {{0, 0, checkCreate}}}};
    p.rooms = {{.name = "rm_family",
                .speed = 60,
                .instances = {{.object = kMid, .id = 100001}, {.object = kLeaf, .id = 100002}, {.object = kCheck, .id = 100003}}}};

    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    EXPECT_TRUE(games::LinesInOrder(run, {
        "mid create before", "base create for 1", "mid create after",
        // o_leaf runs o_mid's create event; event_inherited there goes on to o_base's, once.
        "mid create before", "base create for 2", "mid create after",
        "instance_number(o_base)=2", "with o_base: 1", "with o_base: 2",
        "###game_end###0"}));
}

}  // namespace

}  // namespace Inheritance_game
