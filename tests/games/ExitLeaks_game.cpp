// What the run-time allocates for a game behind its back (a download's destination, a request's
// record, a finger's track and recognisers) is freed however the game ends: by game_end, by exit, or
// by an uncaught error in a create event while a download waits on a server that never answers and a
// finger is down. The sanitizer build checks for leaks at the end of every run.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"
#include "kit/LoopbackPort.h"

namespace ExitLeaks_game {

namespace {

using namespace gamecode;
using games::InputScript;

constexpr int32_t kStep = 3, kBeginStep = 1, kGesture = 13, kGlobalTap = 64;
constexpr int kFingerFrame = 2, kEndFrame = 6;

// A server on 127.0.0.1 that takes connections into its backlog and never answers one: a request to
// it stays pending for the whole run.
class SilentServer {
public:
    SilentServer() {
        m_listen = kit::BindLoopback(SOCK_STREAM, &m_port);
        if (m_listen >= 0 && listen(m_listen, 16) != 0) {
            close(m_listen);
            m_listen = -1;
        }
    }
    ~SilentServer() {
        if (m_listen >= 0) close(m_listen);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    bool Live() const { return m_listen >= 0; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    int m_listen = -1;
    int32_t m_port = 0;
};

// o_main starts every request `start` makes in its create event, counts frames in its begin step,
// says "finger down" in the frame before kEndFrame when the finger is down, the id of the last
// download `start` began and its UDP socket's, and in frame kEndFrame runs `ending`.
kit::Package PendingGame(const std::string& start, const std::string& ending) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    kit::ObjectDef main{.name = "o_main"};
    main.events = {
        {0, 0, p.AddCode("main_create", SetGlobal("f", Num(0)) + start + "exit.i")},
        {kStep, kBeginStep,
         p.AddCode("main_begin", SetGlobal("f", Add(Global("f"), Num(1))) +
                                     InFrame(kEndFrame - 1, IfEq(Call("device_mouse_check_button", {Num(0), Num(1)}), Num(1),
                                                                 games::Print("finger down")) +
                                                     Show(Add(Str("download "), Call("string", {Global("download")}))) +
                                                     Show(Add(Str("udp "), Call("string", {Global("u")})))) +
                                     InFrame(kEndFrame, ending) + "exit.i")},
        // A gesture event makes the run-time follow fingers.
        {kGesture, kGlobalTap, p.AddCode("main_tap", games::Print("tap") + "exit.i")},
    };
    // o_fails raises an uncaught error in its create event.
    kit::ObjectDef fails{.name = "o_fails"};
    fails.events = {{0, 0, p.AddCode("fails_create", Do("real", {Str("xyz")}) + "exit.i")}};
    games::OneInstanceRoom(p, main, "r_main");
    p.objects.push_back(fails);
    return p;
}

// Everything a game can leave waiting: a download to a file, requests of every kind to the silent
// server, a sprite from it, a buffer saved and loaded in the background, dialogs, a connection, a
// virtual key. Started in the create event and again in the frame that ends the game, so some are
// taken up by the run-time and some still queued when it ends.
std::string StartEverything(const SilentServer& server, int32_t port) {
    return SetGlobal("b", Call("buffer_create", {Num(16), Num(1), Num(1)})) +
           Do("buffer_save_async", {Global("b"), Str("saved.bin"), Num(0), Num(16)}) +
           Do("buffer_load_async", {Global("b"), Str("saved.bin"), Num(0), Num(16)}) +
           SetGlobal("download", Call("http_get_file", {Str(server.Url("/file")), Str("downloaded.txt")})) +
           Do("http_get", {Str(server.Url("/get"))}) + Do("http_post_string", {Str(server.Url("/post")), Str("body")}) +
           Do("http_request", {Str(server.Url("/request")), Str("GET"), Call("ds_map_create"),
                               Call("buffer_create", {Num(0), Num(1), Num(1)})}) +
           Do("sprite_add", {Str(server.Url("/sprite.png")), Num(1), Num(0), Num(0), Num(0), Num(0)}) +
           Do("get_string_async", {Str("name?"), Str("nobody")}) + Do("show_message_async", {Str("hello")}) +
           Do("network_connect_raw_async", {Call("network_create_socket", {Num(0)}), Str("127.0.0.1"), Num(port)}) +
           Do("virtual_key_add", {Num(0), Num(0), Num(100), Num(100), Num(65)});
}

// A reliable datagram a UDP socket sends itself: the next frame's receive makes a record of its peer.
std::string ReliableToItself(int32_t port) {
    return SetGlobal("u", Call("network_create_socket_ext", {Num(1), Num(port)})) +
           Do("network_set_config", {Num(2), Global("u")}) +
           SetGlobal("datagram", Call("buffer_create", {Num(4), Num(0), Num(1)})) +
           Do("network_send_udp", {Global("u"), Str("127.0.0.1"), Num(port), Global("datagram"), Num(4)});
}

// What every ending starts from: the silent server (seen listening), the ports of the connection and
// of the UDP socket, and a finger put down in frame kFingerFrame.
class ExitLeaksGame : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_server.Live()); }

    // The game with everything started in its create event and again, then `ending`, in frame
    // kEndFrame, run with `options`; checked for what every ending shows: the exit status, the finger
    // down and the download waiting before the end, and no leak.
    games::GameResult RunEnding(const std::string& ending, int status, const games::RunOptions& options = {}) {
        kit::Package game =
            PendingGame(StartEverything(m_server, m_port) + ReliableToItself(m_udpPort), StartEverything(m_server, m_port) + ending);
        const games::GameResult run = games::RunGame(game, options);
        const std::string all = run.output + run.errors;
        EXPECT_TRUE(games::ExitedWith(run, status)) << all;
        EXPECT_TRUE(run.Has("finger down")) << all;
        EXPECT_GE(run.NumberAfter("download "), 0) << all;
        EXPECT_EQ(all.find("LeakSanitizer"), std::string::npos) << all;
        return run;
    }

    SilentServer m_server;
    const int32_t m_port = kit::FreePort(), m_udpPort = kit::FreePort(SOCK_DGRAM);
    InputScript m_script{std::to_string(kFingerFrame) + " finger down 1 200 150\n"};
};

// However the game ends with everything pending and a finger down, the sanitizer finds nothing of the
// run-time's left: by an uncaught error in a create event, by game_end, and by the frame limit.
TEST_F(ExitLeaksGame, EveryEndingWithRequestsPendingAndAFingerDownLeavesNothing) {
    struct Ending {
        const char* name;
        std::string code;
        long frames;
        int status;
    };
    const Ending endings[] = {
        {"an uncaught error in a create event", Do("instance_create_depth", {Num(0), Num(0), Num(0), Num(1)}), 600, 1},
        {"game_end", games::EndGame(3), 600, 3},
        {"the frame limit", "", kEndFrame, 0},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        games::RunOptions options;
        options.frames = ending.frames;
        const games::GameResult run = RunEnding(ending.code, ending.status, options);
        const std::string all = run.output + run.errors;
        // The UDP socket was made before the end.
        EXPECT_GE(run.NumberAfter("udp "), 0) << all;
        if (ending.status == 1) {
            EXPECT_NE(run.errors.find("vantle: the game ended on an uncaught error:"), std::string::npos) << run.errors;
            EXPECT_NE(all.find("for object o_fails"), std::string::npos) << all;
        }
    }
}

// The other ways a game ends on an error with everything pending and a finger down: an error raised
// by a built-in in a step event, a thrown struct nobody catches and an array read past its end, each
// in the frame that starts everything a second time.
TEST_F(ExitLeaksGame, ErrorsOutsideCreateEventsWithRequestsPendingLeaveNothing) {
    struct Ending {
        const char* name;
        std::string code;
        int status;
    };
    const std::string thrown = games::Struct({{"a", Num(1)}, {"b", Call("ds_map_create")}}) + "call.i @@throw@@, 1\npopz.v\n";
    const Ending endings[] = {
        {"a built-in's error in a step event", Do("real", {Str("xyz")}), 1},
        {"a struct thrown and not caught", thrown, 1},
        {"an array index out of range", games::Drop(games::Invoke("array_get", {games::Array({Num(1)}), Num(5)})), 1},
    };
    int reached = 0;
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        const games::GameResult run = RunEnding(ending.code, ending.status);
        const std::string all = run.output + run.errors;
        EXPECT_EQ(all.find("AddressSanitizer"), std::string::npos) << all;
        ++reached;
    }
    EXPECT_EQ(reached, 3);
}

}  // namespace

}  // namespace ExitLeaks_game
