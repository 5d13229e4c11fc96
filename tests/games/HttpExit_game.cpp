// Requests still running when a game ends, against HTTP servers of the test on 127.0.0.1: a
// sprite download started in the step that ends the game, a request whose body is arriving, one
// that may finish while the process winds down, and more downloads than run at once. The transfers are stopped and report nothing, and
// the process ends cleanly (the ThreadSanitizer build runs these games too).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Files/Support/LoopbackHttpServer.h"
#include "games/GameExpr.h"
#include "kit/LoopbackPort.h"

namespace HttpExit_game {

namespace {

using namespace gamecode;

constexpr int32_t kHttpEvent = 62, kProgress = 1;

// Answers "/delay/N" with a short body after N milliseconds, each connection on a thread of its
// own; at most 256 connections, none held past its delay or the server's end.
class DelayServer {
public:
    DelayServer() {
        m_listen = kit::BindLoopback(SOCK_STREAM, &m_port);
        if (m_listen < 0 || listen(m_listen, 128) != 0) return;
        m_thread = std::thread([this] { Serve(); });
    }
    ~DelayServer() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        for (std::thread& t : m_answers) t.join();
        if (m_listen >= 0) close(m_listen);
    }
    std::string Url(int32_t milliseconds) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/delay/" + std::to_string(milliseconds);
    }

private:
    void Serve() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!m_stop && std::chrono::steady_clock::now() < deadline && m_answers.size() < 256) {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const int client = accept(m_listen, nullptr, nullptr);
            if (client >= 0) m_answers.emplace_back([this, client] { Answer(client); });
        }
    }
    void Answer(int fd) {
        std::string head;
        char chunk[1024];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            head.append(chunk, size_t(n));
        }
        const size_t at = head.find("/delay/");
        const int delay = at == std::string::npos ? 0 : std::min(std::atoi(head.c_str() + at + 7), 10000);
        for (int waited = 0; waited < delay && !m_stop; waited += 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
        (void)!send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        close(fd);
    }

    int m_listen = -1;
    int32_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<std::thread> m_answers;
};

TEST(HttpExitGame, RequestsInFlightAtTheEndStopWithoutAReport) {
    LoopbackHttpServer server;
    DelayServer delays;
    std::string queued;
    for (int32_t i = 0; i < 64; ++i)
        queued += Do("sprite_add", {Str(delays.Url(i % 32 * 40)), Num(1), Num(0), Num(0), Num(0), Num(0)});
    struct Case {
        const char* name;
        std::string create, http;
    };
    const Case cases[] = {
        // A download started just before game_end.
        {"sprite_add", Do("sprite_add", {Str(server.Url("/stall")), Num(1), Num(0), Num(0), Num(0), Num(0)}) + games::EndGame(0), ""},
        // The body has begun to arrive (its first progress report) when the game ends.
        {"receiving", Do("http_get", {Str(server.Url("/stall"))}),
         IfEq(AsyncLoad("status"), Num(kProgress), Show(Str("receiving")) + games::EndGame(0))},
        // A short answer that may come while the process winds down.
        {"answered", Do("http_get", {Str(server.Url("/hello"))}) + games::EndGame(0), ""},
        // More downloads than run at once, answered one after another over the next seconds: workers
        // take the waiting ones while the process winds down.
        {"queued", queued + games::EndGame(0), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit::Package game = games::SingleRoomGame(c.create + "exit.i");
        if (!c.http.empty())
            game.objects[0].events.push_back({7, kHttpEvent, game.AddCode("vsl_Object_o_game_Other_62", c.http + "exit.i")});
        games::RunOptions options;
        options.frames = 1800;
        options.fast = false;
        options.timeoutSeconds = 60;
        const games::GameResult run = games::RunGame(game, options);
        EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(run.Has("###game_end###0")) << run.output;
        if (!c.http.empty()) {
            EXPECT_TRUE(games::LinesInOrder(run, {"receiving", "###game_end###0"})) << run.output;
        }
        // A stopped transfer is not a failed one: nothing is said of it.
        EXPECT_FALSE(run.OutputContains("Download Error")) << run.output;
    }
}

// A request started in the event that then raises an uncaught error: the error's exit (exit() from
// inside the frame) stops the request's worker before the libraries' own clean-up runs. The worker
// may still be setting up its transfer when the process ends; repeated, as the race it guards
// against showed only in some runs.
TEST(HttpExitGame, AnUncaughtErrorAfterARequestExitsCleanly) {
    LoopbackHttpServer server;
    const std::string boom = "push.s \"boom\"\nconv.s.v\ncall.i @@throw@@, 1\npopz.v\n";
    const struct {
        const char* name;
        std::string request;
    } cases[] = {
        {"http_get", Do("http_get", {Str(server.Url("/stall"))})},
        {"sprite_add", Do("sprite_add", {Str(server.Url("/stall")), Num(1), Num(0), Num(0), Num(0), Num(0)})},
    };
    for (const auto& c : cases) {
        kit::Package game = games::SingleRoomGame(c.request + boom + "exit.i");
        for (int run = 0; run < 5; ++run) {
            SCOPED_TRACE(std::string(c.name) + " run " + std::to_string(run));
            games::RunOptions options;
            options.timeoutSeconds = 60;
            const games::GameResult result = games::RunGame(game, options);
            EXPECT_TRUE(games::ExitedWith(result, 1)) << result.output << result.errors;
            EXPECT_TRUE(result.OutputContains("boom")) << result.output;
            // Standard error alone tells why the game ended.
            EXPECT_NE(result.errors.find("vantle: the game ended on an uncaught error:"), std::string::npos) << result.errors;
            EXPECT_NE(result.errors.find("boom"), std::string::npos) << result.errors;
        }
    }
}

}  // namespace

}  // namespace HttpExit_game
