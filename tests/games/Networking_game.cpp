// Games on the network: a game opens a framed server and a raw server on ports the test picked (read
// from a bundle file), connects to its own framed server, swaps packets with itself both ways and
// hears a peer of the test on its raw server, printing what its Networking events carry.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "../Files/Networking/NetPeer.h"
#include "kit/Wait.h"

namespace Networking_game {

namespace networking_game {

using namespace gamecode;

// Reads the ports the test wrote into "ports.txt" (one a line) into the globals, in order.
std::string ReadPorts(const std::vector<std::string>& globals) {
    std::string code = SetGlobal("file", Call("file_text_open_read", {Str("ports.txt")}));
    for (size_t i = 0; i < globals.size(); ++i) {
        if (i > 0) code += Do("file_text_readln", {Global("file")});
        code += SetGlobal(globals[i], Call("file_text_read_real", {Global("file")}));
    }
    return code + Do("file_text_close", {Global("file")});
}

// A run at the real frame rate (connects and peers take real time) whose bundle holds "ports.txt".
games::RunOptions RunWithPorts(const std::vector<int32_t>& ports, int frames) {
    games::RunOptions options;
    options.frames = frames;
    options.fast = false;
    options.timeoutSeconds = 60;
    options.prepare = [ports](const std::string& bundle) {
        std::string text;
        for (int32_t port : ports) text += std::to_string(port) + "\n";
        kit::WriteSideFile(bundle, "games/ports.txt", std::vector<uint8_t>(text.begin(), text.end()));
    };
    return options;
}

// Prints "waited_ms N", the whole milliseconds since the timer value kept in the global; then ends
// the game.
std::string ShowWaitedAndEnd(const std::string& since) {
    return Show(Add(Str("waited_ms "),
                    Call("string", {Call("floor", {Call("get_timer") + Global(since) + "sub.v.v\n" + Num(1000) + "div.v.v\n"})}))) +
           games::EndGame(0) + "exit.i";
}

// The milliseconds a "waited_ms" line printed; -1 when the game printed none.
double WaitedMs(const games::GameResult& run) {
    for (const std::string& line : run.lines)
        if (line.rfind("waited_ms ", 0) == 0) return std::stod(line.substr(10));
    return -1;
}

// A buffer holding the text (with its NUL), in the global.
std::string TextBuffer(const std::string& global, const std::string& text) {
    return SetGlobal(global, Call("buffer_create", {Num(16), Num(1), Num(1)})) +
           Do("buffer_write", {Global(global), Num(11), Str(text)});
}

TEST(NetworkingGame, AGameTalksToItselfAndHearsARawPeer) {
    const int32_t framedPort = netpeer::FreePort(), rawPort = netpeer::FreePort();
    std::string create;
    create += SetGlobal("done", Num(0));
    create += ReadPorts({"port", "rawport"});
    create += SetGlobal("server", Call("network_create_server", {Num(0), Global("port"), Num(4)}));
    create += SetGlobal("raw", Call("network_create_server_raw", {Num(0), Global("rawport"), Num(4)}));
    create += Show(Add(Str("servers "), Call("string", {Add(Global("server"), Global("raw"))})));
    create += SetGlobal("sock", Call("network_create_socket", {Num(0)}));
    create += Show(Add(Str("connect "), Call("string", {Call("network_connect", {Global("sock"), Str("127.0.0.1"), Global("port")})})));
    create += TextBuffer("ping", "ping") + TextBuffer("pong", "pong");
    create += Show(Add(Str("sent "), Call("string", {Call("network_send_packet", {Global("sock"), Global("ping"), Num(5)})})));
    create += "exit.i";

    std::string event = Show(Add(Str("event "), Call("string", {AsyncLoad("type")})));
    std::string data = SetGlobal("text", Call("buffer_read", {AsyncLoad("buffer"), Num(11)}));
    data += Show(Add(Str("data "), Global("text")));
    data += IfEq(Global("text"), Str("ping"), Do("network_send_packet", {AsyncLoad("id"), Global("pong"), Num(5)}));
    data += IfEq(Global("text"), Str("pong"), SetGlobal("done", Add(Global("done"), Num(1))));
    data += IfEq(Global("text"), Str("raw hello"), SetGlobal("done", Add(Global("done"), Num(1))));
    event += AsyncLoad("type") + Num(3) + "cmp.v.v eq\nbf not_data\n" + data + "not_data:\n";
    event += Global("done") + Num(2) + "cmp.v.v eq\nbf not_done\n" + games::EndGame(0) + "not_done:\nexit.i";

    kit::Package game = games::SingleRoomGame(create);
    game.objects[0].events.push_back({7, 68, game.AddCode("vsl_Object_o_game_Other_68", event)});
    const games::RunOptions options = RunWithPorts({framedPort, rawPort}, 300);
    // The raw peer: waits (bounded) for the game's raw server, then writes one chunk. A loaded
    // machine can take many seconds to start a sanitizer build of the game: the bound only guards
    // against a hang.
    std::thread peer([rawPort] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < giveUp) {
            netpeer::Peer p = netpeer::Peer::Connect(rawPort);
            if (p.Ok()) {
                p.Send(netpeer::Text(std::string("raw hello") + '\0'));
                p.Closed(10000);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const games::GameResult run = games::RunGame(game, options);
    peer.join();
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"servers 1", "connect 0", "sent 17", "event 1", "event 3", "data ping", "event 3",
                                          "data pong", "###game_end###0"}))
        << run.output;
    EXPECT_TRUE(run.Has("data raw hello")) << run.output;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "event 1"), 2) << "one connect on each server\n" << run.output;
}

// A game's framed server with room for one client and a 300 ms handshake time-out. A peer of the
// test connects and never logs in: the server drops it after the time-out, so the place is free again
// and the game hears nothing of it. A second peer sends its proof and its first packet in one write:
// it gets in and the packet arrives.
TEST(NetworkingGame, AServerDropsAClientThatNeverLogsIn) {
    const int32_t port = netpeer::FreePort();
    std::string create = ReadPorts({"port"});
    create += Do("network_set_config", {Num(0), Num(300)});
    create += Show(Add(Str("server "), Call("string", {Call("network_create_server", {Num(0), Global("port"), Num(1)})})));
    create += "exit.i";
    std::string event = Show(Add(Str("event "), Call("string", {AsyncLoad("type")})));
    std::string data = Show(Add(Str("data "), Call("buffer_read", {AsyncLoad("buffer"), Num(11)})));
    event += AsyncLoad("type") + Num(3) + "cmp.v.v eq\nbf not_data\n" + data + games::EndGame(0) + "not_data:\nexit.i";
    kit::Package game = games::SingleRoomGame(create);
    game.objects[0].events.push_back({7, 68, game.AddCode("vsl_Object_o_game_Other_68", event)});

    const netpeer::Bytes greeting(net::kGreeting, net::kGreeting + net::kGreetingSize);
    bool silentGreeted = false, silentDropped = false, playerGreeted = false;
    std::thread peers([&] {
        netpeer::Peer silent;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!silent.Ok() && std::chrono::steady_clock::now() < giveUp) {
            silent = netpeer::Peer::Connect(port);
            if (!silent.Ok()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        silentGreeted = silent.Receive(net::kGreetingSize) == greeting;
        silentDropped = silent.Closed(5000);
        netpeer::Peer player = netpeer::Peer::Connect(port);
        playerGreeted = player.Receive(net::kGreetingSize) == greeting;
        const std::string hello = std::string("hello") + '\0';
        player.Send(netpeer::Concat({netpeer::Words({net::kClientProofWord1, net::kClientProofWord2,
                                                     uint32_t(net::kClientProofSize), net::kClientProofWord4}),
                                     netpeer::Framed(netpeer::Text(hello))}));
        player.Closed(10000);
    });
    const games::GameResult run = games::RunGame(game, RunWithPorts({port}, 600));
    peers.join();
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(silentGreeted && silentDropped) << "the silent client was not let go";
    EXPECT_TRUE(playerGreeted) << "the server was still full";
    EXPECT_TRUE(games::LinesInOrder(run, {"server 0", "event 1", "event 3", "data hello"})) << run.output;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "event 1"), 1) << run.output;
    EXPECT_FALSE(run.Has("event 2")) << "a client that never got in was reported gone\n" << run.output;
}

// A framed connect to a full server of the game itself: the server answers "VT:BYE" and closes. The
// connect must fail then, not wait out the connect time-out (1.5 s here, 50 s by default) with the
// game frozen.
TEST(NetworkingGame, AConnectRefusedByAFullServerFailsAtOnce) {
    const int32_t port = netpeer::FreePort();
    std::string create = ReadPorts({"port"});
    create += SetGlobal("server", Call("network_create_server", {Num(0), Global("port"), Num(1)}));
    create += SetGlobal("a", Call("network_create_socket", {Num(0)}));
    create += Show(Add(Str("first "), Call("string", {Call("network_connect", {Global("a"), Str("127.0.0.1"), Global("port")})})));
    create += Do("network_set_config", {Num(0), Num(1500)});
    create += SetGlobal("b", Call("network_create_socket", {Num(0)}));
    create += SetGlobal("t", Call("get_timer"));
    create += Show(Add(Str("second "), Call("string", {Call("network_connect", {Global("b"), Str("127.0.0.1"), Global("port")})})));
    create += ShowWaitedAndEnd("t");
    kit::Package game = games::SingleRoomGame(create);
    const games::GameResult run = games::RunGame(game, RunWithPorts({port}, 30));
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"first 0", "second -1"})) << run.output;
    const double waited = WaitedMs(run);
    EXPECT_GE(waited, 0.0) << run.output;
    EXPECT_LT(waited, 1000.0) << "the refusal was taken for a greeting still on its way\n" << run.output;
}

// The game connects to a peer of the test that accepts and then does not read (for 20 s, or until the
// game has ended), and sends it a 32 MB packet: after a synchronous connect the socket blocks, so only
// its send time-out keeps the game from staying frozen in the send until the peer goes.
TEST(NetworkingGame, ASendToAStalledPeerDoesNotFreezeTheGame) {
    const int32_t port = netpeer::FreePort();
    netpeer::Peer listener = netpeer::Peer::Listen(port);
    ASSERT_TRUE(listener.Ok());
    std::string create = ReadPorts({"port"});
    create += SetGlobal("sock", Call("network_create_socket", {Num(0)}));
    create += Show(Add(Str("connect "), Call("string", {Call("network_connect_raw", {Global("sock"), Str("127.0.0.1"), Global("port")})})));
    create += SetGlobal("big", Call("buffer_create", {Num(32 << 20), Num(0), Num(1)}));
    create += SetGlobal("t", Call("get_timer"));
    create += Do("network_send_packet", {Global("sock"), Global("big"), Num(32 << 20)});
    create += ShowWaitedAndEnd("t");
    kit::Package game = games::SingleRoomGame(create);
    std::atomic<bool> ended{false};
    std::thread peer([&listener, &ended] {
        netpeer::Peer stalled = listener.Accept(20000);
        kit::WaitFor([&ended] { return bool(ended); }, 20, 10);
    });
    const games::GameResult run = games::RunGame(game, RunWithPorts({port}, 30));
    ended = true;
    peer.join();
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("connect 0")) << run.output;
    const double waited = WaitedMs(run);
    EXPECT_GE(waited, 0.0) << run.output;
    // A frozen game waits until the peer goes after 20 s; the margin is for copying the 32 MB packet,
    // which alone can take seconds in a sanitizer build on a busy machine.
    EXPECT_LT(waited, 15000.0) << "the game was frozen in the send\n" << run.output;
}

// Twelve clients of the game's own server, and a networking event that pulls things out from under
// the events behind it: the third connect's client socket destroyed inside its own connect event,
// each data event's socket answered and then destroyed, the event's own map destroyed, a new socket
// connected from inside an event, and the server destroyed while its clients' events are still
// queued. The game runs on to its end (no crash, no sanitizer report) and hears every client it kept.
TEST(NetworkingGame, EventsThatDestroyTheirSocketServerOrMapLeaveTheGameRunning) {
    const int32_t port = netpeer::FreePort();
    std::string create = SetGlobal("connects", Num(0)) + SetGlobal("datas", Num(0)) + SetGlobal("steps", Num(0));
    create += ReadPorts({"port"});
    create += SetGlobal("server", Call("network_create_server", {Num(0), Global("port"), Num(32)}));
    create += TextBuffer("ping", "ping") + TextBuffer("pong", "pong");
    for (int k = 0; k < 12; ++k) {
        const std::string sock = "s" + std::to_string(k);
        create += SetGlobal(sock, Call("network_create_socket", {Num(0)}));
        create += Do("network_connect", {Global(sock), Str("127.0.0.1"), Global("port")});
        create += Do("network_send_packet", {Global(sock), Global("ping"), Num(5)});
    }
    create += Show(Str("clients made")) + "exit.i";

    std::string connect = SetGlobal("connects", Add(Global("connects"), Num(1)));
    connect += IfEq(Global("connects"), Num(3), Do("network_destroy", {AsyncLoad("socket")}));
    connect += IfEq(Global("connects"), Num(5),
                    SetGlobal("late", Call("network_create_socket", {Num(0)})) +
                        Do("network_connect", {Global("late"), Str("127.0.0.1"), Global("port")}) +
                        Do("network_send_packet", {Global("late"), Global("ping"), Num(5)}));
    std::string data = SetGlobal("datas", Add(Global("datas"), Num(1)));
    data += Do("network_send_packet", {AsyncLoad("id"), Global("pong"), Num(5)});
    data += IfEq(Global("datas"), Num(2), Do("network_destroy", {AsyncLoad("id")}));
    data += IfEq(Global("datas"), Num(4), Do("network_send_packet", {AsyncLoad("id"), Global("pong"), Num(5)}) +
                                              Do("network_destroy", {AsyncLoad("id")}) +
                                              Do("network_send_packet", {AsyncLoad("id"), Global("pong"), Num(5)}));
    data += IfEq(Global("datas"), Num(6), Do("ds_map_destroy", {"push.v builtin.async_load\n"}));
    data += IfEq(Global("datas"), Num(9), Do("network_destroy", {Global("server")}) + Show(Str("server destroyed")));
    std::string event = IfEq(AsyncLoad("type"), Num(1), connect);
    event += IfEq(AsyncLoad("type"), Num(3), data);
    event += "exit.i";

    kit::Package game = games::SingleRoomGame(create);
    game.objects[0].events.push_back({7, 68, game.AddCode("vsl_Object_o_game_Other_68", event)});
    game.objects[0].events.push_back({3, 0, game.AddCode("vsl_Object_o_game_Step_0", games::CountStepsToEnd(90) + "exit.i")});
    const games::GameResult run = games::RunGame(game, RunWithPorts({port}, 600));
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"clients made", "server destroyed"})) << run.output;
}

}  // namespace networking_game

}  // namespace Networking_game
