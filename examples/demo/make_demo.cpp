// Writes the demo game bundle (BUNDLE/games/game.ios) with the test kit: two rooms, a controller
// that counts steps and moves on to the next room, a ball that moves by its speed, and a finisher
// that ends the game with code 7. Every event prints a "demo:" line, so the run's output shows the
// order in which the frame ran them. There is no collision: the run-time does not read the
// package's sprites yet, so an instance from a package has no collision shape.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/PackageWriter.h"

namespace {

// Event types and subtypes of the object table.
constexpr int32_t kCreate = 0, kStep = 3, kOther = 7;
constexpr int32_t kOtherOutsideRoom = 0, kOtherRoomStart = 4, kOtherRoomEnd = 5, kOtherGameStart = 2;

std::string Print(const std::string& text) {
    return "push.s \"" + text + "\"\nconv.s.v\ncall.i show_debug_message, 1\npopz.v\n";
}

// Prints text followed by the value of an instance variable.
std::string PrintWith(const std::string& text, const std::string& variable) {
    return "push.s \"" + text + "\"\nconv.s.v\npush.v self." + variable + "\ncall.i string, 1\nadd.v.v\n"
           "call.i show_debug_message, 1\npopz.v\n";
}

std::string Set(const std::string& variable, double value) {
    char number[64];
    snprintf(number, sizeof number, "%.17g", value);
    return std::string("push.d ") + number + "\nconv.d.v\npop.v.v self." + variable + "\n";
}

std::string Increment(const std::string& variable) {
    return "push.v self." + variable + "\npush.d 1\nadd.d.v\npop.v.v self." + variable + "\n";
}

// Runs body when the instance variable equals value.
std::string When(const std::string& variable, int value, const std::string& body, const std::string& label) {
    return "push.v self." + variable + "\npush.d " + std::to_string(value) + "\ncmp.d.v eq\nbf " + label + "\n" +
           body + label + ":\n";
}

std::string Call(const std::string& name, int argc = 0) {
    return "call.i " + name + ", " + std::to_string(argc) + "\npopz.v\n";
}

kit::Package Demo() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.gen8.lastInstanceId = 100010;
    p.gen8.roomOrder = {0, 1};
    p.gen8.gameSpeed = 60;
    p.options = kit::OptionsDef{};

    enum { kController, kBall, kFinisher };
    const int controllerCreate = p.AddCode("gml_Object_o_controller_Create_0",
                                           Print("demo: controller created") + Set("steps", 0) + "exit.i");
    const int controllerStart = p.AddCode("gml_Object_o_controller_Other_2", Print("demo: game start") + "exit.i");
    const int controllerRoomStart = p.AddCode("gml_Object_o_controller_Other_4", Print("demo: room start") + "exit.i");
    const int controllerStep = p.AddCode(
        "gml_Object_o_controller_Step_0",
        Increment("steps") +
            When("steps", 1, PrintWith("demo: first step, steps=", "steps"), "first") +
            When("steps", 5, Print("demo: going to the next room") + Call("room_goto_next"), "leave") + "exit.i");
    const int controllerRoomEnd = p.AddCode("gml_Object_o_controller_Other_5", Print("demo: room end") + "exit.i");

    const int ballCreate = p.AddCode("gml_Object_o_ball_Create_0",
                                     Set("x", 40) + Set("hspeed", 4) + Print("demo: ball created") + Set("moves", 0) +
                                         "exit.i");
    const int ballStep = p.AddCode("gml_Object_o_ball_Step_2",
                                   Increment("moves") + When("moves", 3, PrintWith("demo: ball at x=", "x"), "show") +
                                       "exit.i");
    const int ballOutside = p.AddCode("gml_Object_o_ball_Other_0", Print("demo: ball left the room") + "exit.i");

    const int finisherCreate = p.AddCode("gml_Object_o_finisher_Create_0",
                                         Print("demo: finisher created") + Set("ticks", 0) + "exit.i");
    const int finisherStep = p.AddCode(
        "gml_Object_o_finisher_Step_0",
        Increment("ticks") + When("ticks", 3, Print("demo: ending the game") +
                                                  "push.d 7\nconv.d.v\ncall.i game_end, 1\npopz.v\n",
                                  "end") +
            "exit.i");
    const int endScript = p.AddCode("gml_GameEnd_0", Print("demo: game-end script") + "exit.i");

    p.objects = {
        {.name = "o_controller",
         .persistent = true,
         .events = {{kCreate, 0, controllerCreate},
                    {kOther, kOtherGameStart, controllerStart},
                    {kOther, kOtherRoomStart, controllerRoomStart},
                    {kStep, 0, controllerStep},
                    {kOther, kOtherRoomEnd, controllerRoomEnd}}},
        {.name = "o_ball",
         .events = {{kCreate, 0, ballCreate},
                    {kStep, 2, ballStep},
                    {kOther, kOtherOutsideRoom, ballOutside}}},
        {.name = "o_finisher", .events = {{kCreate, 0, finisherCreate}, {kStep, 0, finisherStep}}},
    };
    p.rooms = {
        {.name = "rm_start",
         .width = 320,
         .height = 240,
         .speed = 60,
         .instances = {{.x = 10, .y = 10, .object = kController, .id = 100001},
                       {.x = 40, .y = 100, .object = kBall, .id = 100002}}},
        {.name = "rm_end", .width = 320, .height = 240, .speed = 60,
         .instances = {{.x = 10, .y = 10, .object = kFinisher, .id = 100003}}},
    };
    p.AddChunk("VTEN", [endScript](kit::Out& out) {
        out.U32(1);
        out.U32(uint32_t(endScript));
    });
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_demo BUNDLE_DIR\n");
        return 2;
    }
    const std::filesystem::path games = std::filesystem::path(argv[1]) / "games";
    std::error_code error;
    std::filesystem::create_directories(games, error);
    if (error) {
        fprintf(stderr, "make_demo: cannot create %s: %s\n", games.c_str(), error.message().c_str());
        return 1;
    }
    Demo().WriteFile((games / "game.ios").string());
    return 0;
}
