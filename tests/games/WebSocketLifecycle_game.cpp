// A game that tears its connections down while they work: a reliable UDP socket destroyed inside its
// own data event, a ws client destroyed inside its own connect event, a wss connect still in its TLS
// handshake (the peer never answers) when the game restarts, and the same again until game_end.
// Everything must end cleanly, with no leak and no fault, on both runs.
#include <string>
#include <vector>

#include "../Files/Networking/NetPeer.h"
#include "../Files/Networking/TlsFixtures.h"
#include "games/GameCode.h"
#include "games/GameExpr.h"

namespace WebSocketLifecycle_game {

using namespace gamecode;

std::string Said(const std::string& label, const std::string& value) { return Show(Add(Str(label), Call("string", {value}))); }

TEST(WebSocketLifecycleGame, ConnectionsDestroyedInTheirOwnEventsAndMidHandshakeAcrossRestart) {
    const tlsfix::KeyCert ca = tlsfix::Make("Vantle Lifecycle CA", {}, nullptr);
    const tlsfix::KeyCert server = tlsfix::Make("localhost", {"localhost"}, &ca);
    const std::string caPath = testing::TempDir() + "vantle_ws_lifecycle_ca_" + std::to_string(getpid()) + ".pem";
    ASSERT_TRUE(tlsfix::WritePem(caPath, ca.cert));
    tlsfix::TrustFile trust(caPath);
    tlsfix::TlsPeer mute(server, true);
    const int32_t udpPort = netpeer::FreePort();
    const int32_t wsPort = netpeer::FreePort();

    std::string create = SetGlobal("file", Call("file_text_open_read", {Str("ports.txt")}));
    create += SetGlobal("udpport", Call("file_text_read_real", {Global("file")})) + Do("file_text_readln", {Global("file")});
    create += SetGlobal("wsport", Call("file_text_read_real", {Global("file")})) + Do("file_text_readln", {Global("file")});
    create += SetGlobal("muteport", Call("file_text_read_real", {Global("file")})) + Do("file_text_close", {Global("file")});
    create += SetGlobal("buf", Call("buffer_create", {Num(16), Num(1), Num(1)})) + Do("buffer_write", {Global("buf"), Num(11), Str("ping")});
    create += SetGlobal("udp", Call("network_create_socket_ext", {Num(1), Global("udpport")}));
    create += Do("network_set_config", {Num(2), Global("udp")});
    create += Said("udp sent ", Call("network_send_udp", {Global("udp"), Str("127.0.0.1"), Global("udpport"), Global("buf"), Num(5)}));
    create += SetGlobal("wss", Call("network_create_socket", {Num(7)}));
    create += SetGlobal("url", Add(Str("wss://localhost:"), Call("string", {Global("muteport")})));
    create += Do("network_connect_raw_async", {Global("wss"), Global("url"), Num(0)});
    create += SetGlobal("server", Call("network_create_server", {Num(6), Global("wsport"), Num(4)}));
    create += SetGlobal("ws", Call("network_create_socket", {Num(6)}));
    create += Do("network_connect_async", {Global("ws"), Str("ws://127.0.0.1"), Global("wsport")});
    create += "exit.i";

    std::string event = Said("event ", AsyncLoad("type"));
    // The ws client's own connect event destroys it.
    event += IfEq(AsyncLoad("type"), Num(4),
                  IfEq(AsyncLoad("socket"), Global("ws"), Do("network_destroy", {Global("ws")}) + Show(Str("ws destroyed in its event"))));
    // The reliable socket's own data event destroys it, then the game restarts once and ends.
    std::string onUdp = Show(Str("udp data")) + Do("network_destroy", {Global("udp")});
    onUdp += Said("send after destroy ", Call("network_send_udp", {Global("udp"), Str("127.0.0.1"), Global("udpport"), Global("buf"), Num(5)}));
    onUdp += Call("variable_global_exists", {Str("restarted")}) + "conv.v.b\nbt lc_second\n" + SetGlobal("restarted", Num(1)) +
             Do("game_restart") + "b lc_done\nlc_second:\n" + games::EndGame(0) + "lc_done:\n";
    event += IfEq(AsyncLoad("type"), Num(3), IfEq(AsyncLoad("id"), Global("udp"), onUdp));
    event += "exit.i";

    kit::Package game = games::SingleRoomGame(create);
    game.objects[0].events.push_back({7, 68, game.AddCode("vsl_Object_o_game_Other_68", event)});
    games::RunOptions options;
    options.frames = 600;
    options.fast = false;
    options.timeoutSeconds = 60;
    const std::vector<int32_t> ports = {udpPort, wsPort, mute.Port()};
    options.prepare = [ports](const std::string& bundle) {
        std::string text;
        for (int32_t p : ports) text += std::to_string(p) + "\n";
        kit::WriteSideFile(bundle, "games/ports.txt", std::vector<uint8_t>(text.begin(), text.end()));
    };
    const games::GameResult run = games::RunGame(game, options);
    remove(caPath.c_str());
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"udp sent 5", "udp data", "send after destroy -1", "udp sent 5", "udp data",
                                          "send after destroy -1"}))
        << run.output;
    EXPECT_TRUE(run.Has("###game_end###0")) << run.output;
}

}  // namespace WebSocketLifecycle_game
