// An uncaught error raised by the event that reports a finished request (or a finger's gesture) ends
// the process from inside the dispatch of that event: what the run-time took out of its lists to
// report it is freed all the same. The sanitizer build checks for leaks at the end of every run.
#include <sys/socket.h>

#include <string>

#include "Files/Support/LoopbackHttpServer.h"
#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"
#include "kit/LoopbackPort.h"

namespace ExitLeaksInEvents_game {

namespace {

using namespace gamecode;

constexpr int32_t kOther = 7, kGesture = 13, kGlobalTap = 64;

// The uncaught error: real() of a text that is no number.
std::string Fails(const std::string& label) { return games::Print(label) + Do("real", {Str("xyz")}); }

struct Case {
    const char* name;
    std::string create;
    int32_t type, number;  // the event that raises the error
    std::string label;
    std::string input;  // an input script, or none
};

TEST(ExitLeaksInEventsGame, AnErrorInTheEventReportingARequestLeavesNothing) {
    LoopbackHttpServer server;
    const int32_t udpPort = kit::FreePort(SOCK_DGRAM);
    const std::string buffer = SetGlobal("b", Call("buffer_create", {Num(16), Num(1), Num(1)}));
    const Case cases[] = {
        {"http_get_file's event", Do("http_get_file", {Str(server.Url("/hello")), Str("got.txt")}), kOther, 62, "in http", ""},
        {"http_get's event", Do("http_get", {Str(server.Url("/hello"))}), kOther, 62, "in http", ""},
        {"http_post_string's event", Do("http_post_string", {Str(server.Url("/echo")), Str("x")}), kOther, 62, "in http", ""},
        {"sprite_add's event", Do("sprite_add", {Str(server.Url("/hello")), Num(1), Num(0), Num(0), Num(0), Num(0)}), kOther,
         60, "in image", ""},
        {"buffer_save_async's event", buffer + Do("buffer_save_async", {Global("b"), Str("s.bin"), Num(0), Num(16)}), kOther,
         72, "in save", ""},
        {"a dialog's event", Do("show_message_async", {Str("hello")}), kOther, 63, "in dialog", ""},
        {"a datagram's event",
         SetGlobal("u", Call("network_create_socket_ext", {Num(1), Num(udpPort)})) + Do("network_set_config", {Num(2), Global("u")}) +
             SetGlobal("d", Call("buffer_create", {Num(4), Num(0), Num(1)})) +
             Do("network_send_udp", {Global("u"), Str("127.0.0.1"), Num(udpPort), Global("d"), Num(4)}),
         kOther, 68, "in network", ""},
        {"a tap's event", "", kGesture, kGlobalTap, "in tap", "2 finger down 1 200 150\n3 finger up 1 200 150\n"},
    };
    int reached = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit::Package game = games::SingleRoomGame(c.create + "exit.i");
        game.objects[0].events.push_back({c.type, c.number, game.AddCode("raises", Fails(c.label) + "exit.i")});
        std::unique_ptr<games::InputScript> script;
        if (!c.input.empty()) script = std::make_unique<games::InputScript>(c.input);
        games::RunOptions options;
        options.frames = 600;
        options.fast = false;
        options.timeoutSeconds = 60;
        const games::GameResult run = games::RunGame(game, options);
        const std::string all = run.output + run.errors;
        if (!run.Has(c.label)) {
            ADD_FAILURE() << "the event did not run: " << all;
            continue;
        }
        ++reached;
        EXPECT_TRUE(games::ExitedWith(run, 1)) << all;
        EXPECT_EQ(all.find("LeakSanitizer"), std::string::npos) << all;
        EXPECT_EQ(all.find("AddressSanitizer"), std::string::npos) << all;
    }
    EXPECT_EQ(reached, int(std::size(cases)));
}

}  // namespace

}  // namespace ExitLeaksInEvents_game
