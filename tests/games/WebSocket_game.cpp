// A game on WebSockets: it runs a framed WebSocket server, connects its own ws client to it and swaps
// a text and a binary message with itself, and its wss client talks to a TLS peer of the test whose
// certificate a CA made here vouches for (named by SSL_CERT_FILE). It prints every Networking event
// with its "message_type".
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "../Files/Networking/NetPeer.h"
#include "../Files/Networking/TlsFixtures.h"
#include "games/GameCode.h"
#include "games/GameExpr.h"

namespace WebSocket_game {

using namespace gamecode;

// Builds code that reads one number per line of ports.txt into the named globals, in the order
// given, so that order must match the one in which the test writes the ports.
std::string ReadPorts(const std::vector<std::string>& globals) {
    std::string code = SetGlobal("file", Call("file_text_open_read", {Str("ports.txt")}));
    for (size_t i = 0; i < globals.size(); ++i) {
        // Reading a number leaves the position on its line, so the code steps to the next line
        // before every read but the first.
        if (i > 0) code += Do("file_text_readln", {Global("file")});
        code += SetGlobal(globals[i], Call("file_text_read_real", {Global("file")}));
    }
    return code + Do("file_text_close", {Global("file")});
}

// A buffer holding the text and its NUL, in the global.
std::string TextBuffer(const std::string& global, const std::string& text) {
    return SetGlobal(global, Call("buffer_create", {Num(16), Num(1), Num(1)})) + Do("buffer_write", {Global(global), Num(11), Str(text)});
}

std::string Said(const std::string& label, const std::string& value) { return Show(Add(Str(label), Call("string", {value}))); }

// The create code makes the connections and sends; the replies arrive later in the Networking
// event, which counts them in the global "done" and ends the game once both are in.
TEST(WebSocketGame, WsAndWssClientsSwapTextAndBinaryMessages) {
    const int32_t port = netpeer::FreePort();
    const tlsfix::KeyCert ca = tlsfix::Make("Vantle Game CA", {}, nullptr);
    const tlsfix::KeyCert server = tlsfix::Make("localhost", {"localhost"}, &ca);
    const std::string caPath = testing::TempDir() + "vantle_ws_game_ca_" + std::to_string(getpid()) + ".pem";
    ASSERT_TRUE(tlsfix::WritePem(caPath, ca.cert));
    tlsfix::TrustFile trust(caPath);  // the game's process inherits it
    tlsfix::TlsPeer peer(server, false);

    std::string create = SetGlobal("done", Num(0));
    create += ReadPorts({"port", "tlsport"});
    create += TextBuffer("ping", "ping") + TextBuffer("pong", "pong") + TextBuffer("tls", "tls");
    // The server comes first because the ws client connects to this same port a line later, and
    // its result is printed at once.
    create += Said("server ", Call("network_create_server", {Num(6), Global("port"), Num(4)}));
    create += SetGlobal("ws", Call("network_create_socket", {Num(6)}));
    create += Said("connect ", Call("network_connect", {Global("ws"), Str("ws://127.0.0.1"), Global("port")}));
    // Size 5 is the four letters of "ping" and the NUL; "tls" below is sent with 4 for the same
    // reason. The receiving event is expected to report the last argument, 2, as its message_type.
    create += Said("sent text ", Call("network_send_raw", {Global("ws"), Global("ping"), Num(5), Num(2)}));
    create += SetGlobal("wss", Call("network_create_socket", {Num(7)}));
    // The port goes into the URL, as the connect call below passes 0 for it. The host, localhost,
    // is the name the peer's certificate was made for.
    create += SetGlobal("url", Add(Add(Str("wss://localhost:"), Call("string", {Global("tlsport")})), Str("/echo")));
    create += Said("wss connect ", Call("network_connect_raw", {Global("wss"), Global("url"), Num(0)}));
    create += Said("wss sent ", Call("network_send_raw", {Global("wss"), Global("tls"), Num(4), Num(2)}));
    create += "exit.i";

    std::string event = Show(Add(Add(Str("event "), Call("string", {AsyncLoad("type")})), Add(Str(" type "), Call("string", {AsyncLoad("message_type")}))));
    // The text is read once and kept in a global, since each buffer_read moves the buffer's
    // position on and three comparisons follow.
    std::string data = SetGlobal("text", Call("buffer_read", {AsyncLoad("buffer"), Num(11)}));
    data += Show(Add(Str("data "), Global("text")));
    // The ping reaches the server's side, which answers on the socket the event names; the pong
    // then comes back to the ws client as another data event.
    data += IfEq(Global("text"), Str("ping"), Do("network_send_packet", {AsyncLoad("id"), Global("pong"), Num(5)}));
    data += IfEq(Global("text"), Str("pong"), SetGlobal("done", Add(Global("done"), Num(1))));
    data += IfEq(Global("text"), Str("echo:tls"), SetGlobal("done", Add(Global("done"), Num(1))));
    event += AsyncLoad("type") + Num(3) + "cmp.v.v eq\nbf not_data\n" + data + "not_data:\n";
    // Checked after every event, so the game ends on whichever of "pong" and "echo:tls" comes
    // second.
    event += Global("done") + Num(2) + "cmp.v.v eq\nbf not_done\n" + games::EndGame(0) + "not_done:\nexit.i";

    kit::Package game = games::SingleRoomGame(create);
    game.objects[0].events.push_back({7, 68, game.AddCode("vsl_Object_o_game_Other_68", event)});
    games::RunOptions options;
    options.frames = 600;
    options.fast = false;
    options.timeoutSeconds = 60;
    // Same order as the names given to ReadPorts: the first line fills "port", the second
    // "tlsport".
    const std::vector<int32_t> ports = {port, peer.Port()};
    options.prepare = [ports](const std::string& bundle) {
        std::string text;
        for (int32_t p : ports) text += std::to_string(p) + "\n";
        kit::WriteSideFile(bundle, "games/ports.txt", std::vector<uint8_t>(text.begin(), text.end()));
    };
    const games::GameResult run = games::RunGame(game, options);
    remove(caPath.c_str());
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"server 0", "connect 0", "sent text 5", "wss connect 0", "wss sent 4"})) << run.output;
    // The ws and wss replies may interleave, so each exchange is checked as a sequence of its own.
    EXPECT_TRUE(games::LinesInOrder(run, {"event 1 type undefined", "event 3 type 2", "data ping", "event 3 type 1", "data pong"}))
        << run.output;
    EXPECT_TRUE(games::LinesInOrder(run, {"event 3 type 2", "data echo:tls"})) << run.output;
    EXPECT_TRUE(run.Has("###game_end###0")) << run.output;
}

}  // namespace WebSocket_game
