// WebSockets against peers of the test on 127.0.0.1: a game's ws client gets a packet its server cut
// across two messages (and the packet behind it in the second), and logs its synchronous connect
// under one id; a game's ws server shows a refused upgrade request of 8 KB on one bounded line.
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../Files/Networking/NetPeer.h"
#include "../Files/Networking/WsPeer.h"
#include "games/GameCode.h"
#include "games/GameExpr.h"

namespace WebSocketFraming_game {

namespace {

using namespace gamecode;
using netpeer::Bytes;

constexpr int32_t kNetworkingEvent = 68, kConnect = 1, kData = 3;

std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A run at the real frame rate (the peers take real time) whose bundle holds "port.txt".
games::RunOptions RunWithPort(int32_t port) {
    games::RunOptions options;
    options.frames = 600;
    options.fast = false;
    options.timeoutSeconds = 60;
    options.prepare = [port](const std::string& bundle) {
        const std::string text = std::to_string(port) + "\n";
        kit::WriteSideFile(bundle, "games/port.txt", std::vector<uint8_t>(text.begin(), text.end()));
    };
    return options;
}

std::string ReadPort() {
    return SetGlobal("file", Call("file_text_open_read", {Str("port.txt")})) +
           SetGlobal("port", Call("file_text_read_real", {Global("file")})) + Do("file_text_close", {Global("file")});
}

// The game with `create` and the Networking event `event`.
kit::Package NetworkGame(const std::string& create, const std::string& event) {
    kit::Package game = games::SingleRoomGame(create + "exit.i");
    game.objects[0].events.push_back({7, kNetworkingEvent, game.AddCode("vsl_Object_o_game_Other_68", event + "exit.i")});
    return game;
}

// The id in a line "Socket(ID): <rest>" of the run, or -1 when there is none.
int SocketIdOf(const games::GameResult& run, const std::string& rest) {
    const std::regex pattern("Socket\\((-?[0-9]+)\\): " + rest);
    std::smatch m;
    for (const std::string& line : run.lines)
        if (std::regex_search(line, m, pattern)) return std::stoi(m[1].str());
    return -1;
}

TEST(WebSocketFramingGame, APacketCutAcrossTwoMessagesArrivesWholeOnOneConnectionId) {
    netpeer::Peer listener = netpeer::Peer::Listen(0);
    ASSERT_TRUE(listener.Ok());
    const int32_t port = listener.Port();
    // The server: answers the upgrade, then sends "hello world" cut after 5 payload bytes, the rest
    // in a second message with the packet "second" behind it; then waits for the game to go.
    std::thread server([&listener] {
        netpeer::Peer c = listener.Accept(20000);
        if (!c.Ok()) return;
        const std::string head = wspeer::ReadHead(c);
        const std::string key = wspeer::HeaderValue(head, "Sec-WebSocket-Key");
        if (key.empty()) return;
        c.Send(netpeer::Text(wspeer::Answer(wspeer::AcceptFor(key))));
        const Bytes first = netpeer::Framed(Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', 0});
        const Bytes second = netpeer::Framed(Bytes{'s', 'e', 'c', 'o', 'n', 'd', 0});
        const Bytes cutFirst = netpeer::Slice(first, 0, 12 + 5);
        const Bytes rest = netpeer::Concat({netpeer::Slice(first, 12 + 5, first.size()), second});
        c.Send(wspeer::Frame(0x82, AsText(cutFirst), false));
        c.Send(wspeer::Frame(0x82, AsText(rest), false));
        c.Closed(30000);
    });

    std::string create = SetGlobal("got", Num(0)) + ReadPort();
    create += SetGlobal("ws", Call("network_create_socket", {Num(6)}));
    create += ShowString(Call("network_connect_raw", {Global("ws"), Str("ws://127.0.0.1"), Global("port")}));
    std::string event = AsyncLoad("type") + Num(kData) + "cmp.v.v eq\nbf not_data\n";
    event += Show(Add(Str("data "), Call("buffer_read", {AsyncLoad("buffer"), Num(11)})));
    event += SetGlobal("got", Add(Global("got"), Num(1)));
    event += IfEq(Global("got"), Num(2), games::EndGame(0));
    event += "not_data:\n";
    kit::Package game = NetworkGame(create, event);
    const games::GameResult run = games::RunGame(game, RunWithPort(port));
    server.join();
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"0", "data hello world", "data second"})) << run.output;
    EXPECT_FALSE(run.OutputContains("didn't like it")) << run.output;
    // The synchronous connect is logged under the socket's network id both times.
    const int waiting = SocketIdOf(run, "Waiting for synchronous connection to 127\\.0\\.0\\.1");
    EXPECT_GE(waiting, 0) << run.output;
    EXPECT_EQ(SocketIdOf(run, "Synchronous connection completed"), waiting) << run.output;
}

TEST(WebSocketFramingGame, ARefusedUpgradeRequestIsShownOnOneBoundedLine) {
    const int32_t port = netpeer::FreePort();
    // The hostile peer sends 8 KB that are no HTTP request and waits to be dropped; then a browser
    // connects properly, which ends the game.
    std::thread peers([port] {
        netpeer::Peer hostile;
        for (int tries = 0; tries < 400 && !hostile.Ok(); ++tries) {
            hostile = netpeer::Peer::Connect(port);
            if (!hostile.Ok()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!hostile.Ok()) return;
        Bytes junk(8192);
        for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 7 + 1);
        hostile.Send(junk);
        if (!hostile.Closed(20000)) return;
        netpeer::Peer browser = netpeer::Peer::Connect(port);
        browser.Send(netpeer::Text(wspeer::Request("dGhlIHNhbXBsZSBub25jZQ==")));
        wspeer::ReadHead(browser);
        browser.Closed(30000);
    });
    std::string create = ReadPort() + ShowString(Call("network_create_server_raw", {Num(6), Global("port"), Num(4)}));
    const std::string event = IfEq(AsyncLoad("type"), Num(kConnect), Show(Str("browser")) + games::EndGame(0));
    kit::Package game = NetworkGame(create, event);
    const games::GameResult run = games::RunGame(game, RunWithPort(port));
    peers.join();
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"0", "browser"}));
    EXPECT_GE(SocketIdOf(run, "WS handshake failed \\(first packet isn't a HTTP request\\)"), 0);
    int dumps = 0;
    for (const std::string& line : run.lines)
        if (line.rfind("Request data:", 0) == 0) {
            ++dumps;
            // The first bytes, each as a character or two hex digits, then how many came.
            EXPECT_EQ(line.rfind("Request data: 01 08 0f 16 1d $ + 2 9 @ G N U", 0), 0u) << line.substr(0, 80);
            EXPECT_LT(line.size(), 1024u);
            EXPECT_TRUE(std::regex_search(line, std::regex(" \\.\\.\\. \\([0-9]+ bytes\\)$"))) << line.substr(line.size() > 40 ? line.size() - 40 : 0);
        }
    EXPECT_EQ(dumps, 1);
    // From the refusal to the browser's connection: the dump's line and the connection's own.
    size_t refused = run.lines.size(), browser = run.lines.size();
    for (size_t i = 0; i < run.lines.size(); ++i) {
        if (refused == run.lines.size() && run.lines[i].find("WS handshake failed") != std::string::npos) refused = i;
        if (run.lines[i] == "browser") browser = i;
    }
    ASSERT_LT(refused, browser) << run.errors;
    EXPECT_LE(browser - refused, 5u) << "the dump spread over lines";
}

}  // namespace

}  // namespace WebSocketFraming_game
