// WebSocket over loopback: URLs, frames, the server's upgrade (split, case, missing headers, too
// long), the server's frame parser (fragments, pings, close, unknown opcodes, hostile lengths), the
// client against a test peer (fragments, pings, a wrong accept value), and connects to the game's own
// WebSocket server, synchronous and not. Every wait is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "Files/Networking/WebSocket.h"
#include "NetEvents.h"
#include "NetPeer.h"
#include "WsPeer.h"

namespace WebSocket_test {

using netevents::NetEvent;
using netpeer::Bytes;
using netpeer::Concat;
using netpeer::Peer;
using netpeer::Text;

using netevents::Console;
using netevents::Has;

// ---- URLs and frames ----

TEST(WebSocketURLTest, ParsesTheFormsAndRejectsTheRest) {
    struct Case {
        const char* url;
        bool defaultSecure;
        int secure, port;
        const char *host, *path;
    } cases[] = {
        {"ws://example.test", false, 0, 80, "example.test", "/"},
        {"wss://example.test:8443/a/b", false, 1, 8443, "example.test", "/a/b"},
        {"example.test:9000", true, 1, 9000, "example.test", "/"},
        {"example.test", false, 0, 80, "example.test", "/"},
        {"wss:///host/x", false, 1, 443, "host", "/x"},
    };
    for (const Case& c : cases) {
        const WebSocketURL u = WebSocketURL::Parse(c.url, c.defaultSecure);
        EXPECT_EQ(u.secure, c.secure) << c.url;
        EXPECT_EQ(u.port, c.port) << c.url;
        EXPECT_EQ(u.host, c.host) << c.url;
        EXPECT_EQ(u.path, c.path) << c.url;
    }
    // Among the refused forms are a port above 65535, a colon with no digits after it, digits
    // followed by other characters ("80x"), and a missing host or scheme name.
    for (const char* bad : {"http://example.test", "ws://example.test:70000", "ws://example.test:", "ws://", "://x", "ws://h:80x",
                            ""}) {
        try {
            WebSocketURL::Parse(bad, false);
            // Reached only when Parse returns instead of throwing, which makes silent acceptance
            // of a bad URL a failure.
            ADD_FAILURE() << bad;
        } catch (const WebSocketURLError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid WebSocket URL '") + bad + "'");
        }
    }
}

TEST(WebSocketFrameTest, LengthFormsMaskingAndTheSizeQuestion) {
    // The lengths sit on both sides of each change of form: up to 125 the second byte holds the
    // length itself (header 2), 126 to 65535 use the marker 126 and two more bytes (header 4), and
    // from 65536 the marker 127 and eight more (header 10).
    struct Case {
        int64_t length;
        int32_t header;
        uint8_t lengthByte;
    } cases[] = {{125, 2, 125}, {126, 4, 126}, {65535, 4, 126}, {65536, 10, 127}};
    for (const Case& c : cases) {
        const std::string payload(size_t(c.length), 'x');
        int64_t size = 0;
        // With no destination the call returns false but still stores the size needed, so a caller
        // asks first and allocates after. For 65536 bytes the answer is 65546.
        EXPECT_FALSE(WebSocket_EncodeFrame(nullptr, &size, nullptr, c.length, false, false));
        EXPECT_EQ(size, c.header + c.length);
        std::vector<uint8_t> frame(static_cast<size_t>(size));
        ASSERT_TRUE(WebSocket_EncodeFrame(frame.data(), &size, (const uint8_t*)payload.data(), c.length, false, true));
        EXPECT_EQ(frame[0], 0x81);
        // Equal to the bare length byte because the mask bit 0x80 is clear: this frame is encoded
        // as the server's.
        EXPECT_EQ(frame[1], c.lengthByte);
        WebSocketFrameHeader h;
        ASSERT_EQ(WebSocket_ParseHeader(frame.data(), size, &h), 1);
        EXPECT_EQ(h.length, uint64_t(c.length));
        EXPECT_EQ(h.headerSize, c.header);
    }
    // Client frames are masked with unpredictable keys: two encodings of one payload differ.
    const uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Exactly one masked frame of eight bytes: 2 of header, 4 of key and 8 of payload make 14.
    uint8_t a[14], b[14];
    int64_t sa = sizeof a, sb = sizeof b;
    ASSERT_TRUE(WebSocket_EncodeFrame(a, &sa, payload, 8, true, false));
    ASSERT_TRUE(WebSocket_EncodeFrame(b, &sb, payload, 8, true, false));
    EXPECT_EQ(a[0], 0x82);
    EXPECT_EQ(a[1], 0x80 | 8);
    // Bytes 2 to 5 hold the masking key. Two random keys could be equal by chance, but only about
    // once in four thousand million runs.
    EXPECT_NE(memcmp(a + 2, b + 2, 4), 0);
    WebSocketFrameHeader h;
    ASSERT_EQ(WebSocket_ParseHeader(a, sa, &h), 1);
    // Unmasking works in place, and headerSize already counts the key, so the payload begins right
    // there.
    WebSocket_Unmask(a + h.headerSize, h.length, h.key);
    EXPECT_EQ(memcmp(a + h.headerSize, payload, 8), 0);
    // A length no peer may announce is refused from the header alone.
    const Bytes huge = wspeer::Frame(0x82, "", true, 1ull << 40);
    EXPECT_EQ(WebSocket_ParseHeader(huge.data(), int64_t(huge.size()), &h), -1);
}

// This checks the test's own helper against a known pair. The peers below compute their answers
// with it, so an error here would make the client tests fail for the wrong reason.
TEST(WebSocketFrameTest, AcceptValueOfTheSampleKey) {
    EXPECT_EQ(wspeer::AcceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// ---- The server's side ----

class WsServerTest : public netevents::NetFixture {
protected:
    // A raw WebSocket server and a browser-like peer connected to it (accepted, upgrade pending).
    void Open(bool raw = true) {
        port = netpeer::FreePort();
        server = Server(6, port, raw);
        // A failed ASSERT leaves only Open, not the test that called it, so the test goes on with
        // whatever was set up so far.
        ASSERT_GE(server, 0);
        peer = Peer::Connect(port);
        ASSERT_TRUE(peer.Ok());
        // Two slots are the listening server and the client it accepted. The TCP connect can
        // succeed before the server has accepted, so the pumping is what brings the client into
        // the table.
        PumpUntil([&] { return SlotsUsed() == 2; });
    }
    int32_t SlotsUsed() const {
        int32_t used = 0;
        for (const SocketSlot& s : g_SocketSlots) used += s.used;
        return used;
    }
    // The upgrade, answered: the head of the server's answer.
    std::string Upgrade() {
        peer.Send(Text(wspeer::Request("dGhlIHNhbXBsZSBub25jZQ==")));
        // The connect event is raised once the upgrade is accepted, not when TCP connects. Reading
        // the head afterwards also takes it off the stream, so the next bytes the peer receives
        // are frames.
        PumpUntil([&] { return Count(1) == 1; });
        return wspeer::ReadHead(peer);
    }
    int32_t port = 0, server = -1;
    Peer peer;
};

TEST_F(WsServerTest, TheUpgradeIsAnsweredWithTheExactText) {
    Open();
    std::string head;
    const std::string log = Console([&] { head = Upgrade(); });
    EXPECT_EQ(head,
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
              "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    EXPECT_TRUE(Has(log, "WebSocket handshake completed, switching to WS protocol.")) << log;
    ASSERT_EQ(Count(1), 1u);
    // The event's "id" is the listening server; the accepted client's own number is in "socket",
    // which later tests use to send back to it.
    EXPECT_EQ(OfType(1)[0]["id"], server);
}

TEST_F(WsServerTest, RequestsAreReadTheWayHttpMeansThem) {
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    // Header names, the "websocket" value and the Connection tokens are compared without regard to
    // case, the space after the colon is optional, and Connection may list several tokens. A
    // refusal must name the exact reason.
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        const char* reason;  // null: accepted
    } cases[] = {
        {"split over two reads", {"GET / HTTP/1.1\r\nUpgrade: websocket\r\n", "Connection: Upgrade\r\n" + key + "\r\n"}, nullptr},
        {"lower-case names, no space, token list", {"GET / HTTP/1.1\r\nupgrade:WebSocket\r\nconnection: keep-alive, upgrade\r\nsec-websocket-key:dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"}, nullptr},
        {"no key", {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"}, "'Sec-WebSocket-Key' was not sent"},
        {"no Connection", {"GET / HTTP/1.1\r\nUpgrade: websocket\r\n" + key + "\r\n"}, "'Connection' was not sent"},
        {"no Upgrade", {"GET / HTTP/1.1\r\nConnection: Upgrade\r\n" + key + "\r\n"}, "'Upgrade' was not sent"},
        {"Connection without the token", {"GET / HTTP/1.1\r\nConnection: close\r\nUpgrade: websocket\r\n" + key + "\r\n"},
         "'Connection' does not contain 'Upgrade'"},
        {"Upgrade of another protocol", {"GET / HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n" + key + "\r\n"},
         "'Upgrade' is not 'websocket'"},
        {"not a request", {"POST / HTTP/1.1\r\n\r\n"}, "first packet isn't a HTTP request"},
        {"9 KB without a blank line", {"GET / HTTP/1.1\r\nX: " + std::string(9 * 1024, 'a')}, "request too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        const std::string log = Console([&] {
            for (const std::string& chunk : c.chunks) {
                peer.Send(Text(chunk));
                // Pumping between the chunks makes the server read the first part alone, so it has
                // to keep an unfinished request until the rest comes. Sent back to back, the parts
                // could arrive in one read.
                PumpFor(30);
            }
            // Ends early on either outcome: a connect event for an accepted request, or the
            // client's slot given back for a refused one, which leaves just the server's.
            PumpUntil([&] { return Count(1) > 0 || SlotsUsed() == 1; }, 1000);
        });
        if (!c.reason) {
            EXPECT_EQ(Count(1), 1u) << log;
            EXPECT_EQ(wspeer::HeaderValue(wspeer::ReadHead(peer), "Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
        } else {
            EXPECT_TRUE(Has(log, std::string("WS handshake failed (") + c.reason + ").")) << log;
            EXPECT_EQ(Count(1), 0u);
            EXPECT_EQ(SlotsUsed(), 1);
            EXPECT_TRUE(peer.Closed(1000));
        }
        // Open makes a new server for each case, and the checks count slots and events from a
        // fresh start, so both are cleared here.
        Call("network_destroy", {R(server)});
        netevents::Events().clear();
    }
}

TEST_F(WsServerTest, FramesBecomeMessagesWithTheirTypeAndPingsAreAnswered) {
    Open();
    Upgrade();
    // Three text fragments, then a ping and a binary message in one read.
    peer.Send(Concat({wspeer::Frame(0x01, "hel", true), wspeer::Frame(0x00, "lo ", true), wspeer::Frame(0x80, "world", true)}));
    // Waiting here puts the ping and the binary message into a later read than the fragments. The
    // first byte of the fragments tells their place: 0x01 starts a text, 0x00 continues it and
    // 0x80 ends it.
    ASSERT_TRUE(PumpUntil([&] { return Count(3) == 1; }));
    peer.Send(Concat({wspeer::Frame(0x89, "", true), wspeer::Frame(0x82, "bin", true)}));
    ASSERT_TRUE(PumpUntil([&] { return Count(3) == 2; }));
    // 0x8A is FIN with opcode 10, the pong, and the zero length byte also shows that the server
    // does not mask.
    EXPECT_EQ(peer.Receive(2), (Bytes{0x8A, 0x00}));
    const std::vector<NetEvent> data = OfType(3);
    EXPECT_EQ(data[0].Data(), "hello world");
    // The type comes from the opcode of the first fragment, as continuations carry opcode 0.
    // Opcode 1 (text) is reported as 2 and opcode 2 (binary) as 1, so the script's numbers are the
    // reverse of the protocol's.
    EXPECT_EQ(data[0]["message_type"], 2);
    EXPECT_EQ(data[1].Data(), "bin");
    EXPECT_EQ(data[1]["message_type"], 1);
    // The server's own messages go out unmasked, binary unless asked for text.
    const int32_t client = int32_t(OfType(1)[0]["socket"]);
    // The last argument picks the type: 2 sends text, hence the first byte 0x81 below. The message
    // goes to the accepted client, not to the listening server.
    EXPECT_EQ(Call("network_send_raw", {R(client), R(BufferOf("hi")), R(2), R(2)}).Num(), 2);
    uint8_t first = 0;
    std::string payload;
    ASSERT_TRUE(wspeer::ReadFrame(peer, &first, &payload));
    EXPECT_EQ(first, 0x81);
    EXPECT_EQ(payload, "hi");
}

// One connection serves all three steps, so their order matters: the close frame and the unknown
// opcode are logged while the peer can still be heard, and only the hostile length ends in a
// disconnect event.
TEST_F(WsServerTest, CloseUnknownOpcodesAndHostileLengths) {
    Open();
    Upgrade();
    std::string log = Console([&] {
        // A close frame's payload starts with its code, high byte first: 0x03E9 is 1001. The
        // explicit length 2 builds the string from exactly those two bytes.
        peer.Send(wspeer::Frame(0x88, std::string("\x03\xe9", 2), true));
        PumpFor(100);
    });
    EXPECT_TRUE(Has(log, "Connection closed, error code 1001.")) << log;
    log = Console([&] {
        // Both frames go out in one send. The second is a valid text, yet no data event follows:
        // what comes behind an unknown opcode in the same read is not delivered.
        peer.Send(Concat({wspeer::Frame(0x83, "odd", true), wspeer::Frame(0x81, "lost", true)}));
        PumpFor(100);
    });
    EXPECT_TRUE(Has(log, "Unknown WebSocket opcode 3 (header is 0x83")) << log;
    EXPECT_EQ(Count(3), 0u);
    // A frame of 2^40 bytes is a protocol error: the client is dropped, nothing is allocated for it.
    log = Console([&] {
        peer.Send(wspeer::Frame(0x82, "", true, 1ull << 40));
        PumpUntil([&] { return Count(2) == 1; }, 2000);
    });
    EXPECT_TRUE(Has(log, "is not acceptable, dropping the connection")) << log;
    EXPECT_EQ(Count(2), 1u);
    EXPECT_TRUE(peer.Closed(1000));
}

TEST_F(WsServerTest, FragmentsAboveTheMessageLimitDropTheClient) {
    Open();
    Upgrade();
    // Each fragment is small; their sum passes 64 MB as announced by the next fragment's length.
    const std::string log = Console([&] {
        peer.Send(wspeer::Frame(0x02, std::string(16, 'a'), true));
        // Only the header is sent. The announced 67108864 bytes equal the limit by themselves;
        // with the 16 already held they make 67108880, so it is the sum that must be checked,
        // before any of the payload arrives.
        peer.Send(wspeer::Frame(0x80, "", true, 64ull * 1024 * 1024));
        PumpUntil([&] { return Count(2) == 1; }, 2000);
    });
    EXPECT_TRUE(Has(log, "WebSocket message of")) << log;
    EXPECT_EQ(Count(3), 0u);
}

// ---- The client's side, against a test peer ----

// A WebSocket server of the test in a thread: answers the upgrade (with the right accept value or a
// wrong one), then sends the frames it was given and collects what the client sends.
struct PeerServer {
    // With expectBytes 0 the thread collects nothing from the client and goes straight on to
    // waiting for it to close.
    PeerServer(bool rightAccept, std::vector<Bytes> frames, size_t expectBytes = 0)
        : listener(Peer::Listen(0)), port(listener.Port()), thread([this, rightAccept, frames, expectBytes] {
              Peer p = listener.Accept();
              if (!p.Ok()) return;
              head = wspeer::ReadHead(p);
              const std::string key = wspeer::HeaderValue(head, "Sec-WebSocket-Key");
              p.Send(Text(wspeer::Answer(rightAccept ? wspeer::AcceptFor(key) : "AAAAAAAAAAAAAAAAAAAAAAAAAAA=")));
              for (const Bytes& f : frames) p.Send(f);
              // Stored before replied is set, so a test that has seen replied as true can read
              // received while the thread is still running.
              if (expectBytes) received = p.Receive(expectBytes, 3000);
              replied = true;
              // Keeps the connection open until the client closes or three seconds pass. Returning
              // at once would close it, and the client could meet the end of the stream in the
              // middle of a test.
              p.Closed(3000);
          }) {}
    // Waits for the thread, which itself waits for the client to close, so a test should destroy
    // its socket first or spend up to three seconds here.
    ~PeerServer() { thread.join(); }
    Peer listener;
    int32_t port;
    std::string head;
    Bytes received;
    std::atomic<bool> replied{false};
    // Must stay the last member: members are initialised in the order they are declared, and the
    // thread uses the listener, head, received and replied as soon as it starts.
    std::thread thread;
};

class WsClientTest : public netevents::NetFixture {};

TEST_F(WsClientTest, RawClientGetsReassembledMessagesAndAnswersPings) {
    const int32_t s = Socket(6);
    {
        // The last argument is the size of the one pong expected back: two header bytes and a four
        // byte key with no payload make 6. The frames are unmasked, as a server's must be.
        PeerServer peer(true, {Concat({wspeer::Frame(0x01, "a", false), wspeer::Frame(0x00, "b", false), wspeer::Frame(0x80, "c", false)}),
                               Concat({wspeer::Frame(0x89, "p", false), wspeer::Frame(0x82, "bin", false)})},
                        6);
        const std::string url = "ws://127.0.0.1:" + std::to_string(peer.port) + "/room";
        EXPECT_EQ(Call("network_connect_raw", {R(s), S(url.c_str()), R(0)}).Num(), 0);
        ASSERT_TRUE(PumpUntil([&] { return Count(3) == 2; }));
        // The client must be pumped for its pong to leave, so this waits for the peer to have
        // collected it and not merely for the two messages.
        PumpUntil([&] { return peer.replied.load(); });
        // Inside the block on purpose: closing the client ends the peer's wait, so its destructor
        // can join at once.
        Call("network_destroy", {R(s)});
        EXPECT_TRUE(Has(peer.head, "GET /room HTTP/1.1\r\n")) << peer.head;
        EXPECT_TRUE(Has(peer.head, "Host: 127.0.0.1:" + std::to_string(peer.port) + "\r\n")) << peer.head;
        // The pong: opcode 10, masked, empty.
        ASSERT_EQ(peer.received.size(), 6u);
        EXPECT_EQ(peer.received[0], 0x8A);
        EXPECT_EQ(peer.received[1], 0x80);
    }
    const std::vector<NetEvent> data = OfType(3);
    EXPECT_EQ(data[0].Data(), "abc");
    EXPECT_EQ(data[0]["message_type"], 2);
    EXPECT_EQ(data[1].Data(), "bin");
    EXPECT_EQ(data[1]["message_type"], 1);
}

TEST_F(WsClientTest, TwoUpgradeKeysDifferAndAWrongAcceptValueFails) {
    std::string heads[2];
    for (int i = 0; i < 2; ++i) {
        const int32_t s = Socket(6);
        // The first round answers with the right accept value and the second with a fixed one that
        // does not belong to the key, so only the second connect may fail.
        PeerServer peer(i == 0, {});
        const std::string url = "ws://127.0.0.1:" + std::to_string(peer.port);
        double r = 0;
        const std::string log = Console([&] { r = Call("network_connect_raw", {R(s), S(url.c_str()), R(0)}).Num(); });
        EXPECT_EQ(r, i == 0 ? 0 : -1) << log;
        if (i == 1) {
            EXPECT_TRUE(Has(log, "'Sec-WebSocket-Accept' does not match the key")) << log;
        }
        Call("network_destroy", {R(s)});
        heads[i] = wspeer::HeaderValue(peer.head, "Sec-WebSocket-Key");
    }
    // A key is 16 bytes, which base64 turns into 24 characters. It must be new for each connect,
    // or an old answer would be accepted again.
    EXPECT_EQ(heads[0].size(), 24u);
    EXPECT_NE(heads[0], heads[1]);
}

TEST_F(WsClientTest, SecureTypeTakesAPlainUrlOverTlsKeepingItsPort) {
    Peer listener = Peer::Listen(0);
    const int32_t port = listener.Port();
    Bytes hello;
    // The listener needs its own thread because the connect call below holds this one until it
    // succeeds or times out. It reads a single byte, enough to tell a TLS record from a plain
    // "GET", and then closes.
    std::thread tls([&] {
        Peer p = listener.Accept();
        hello = p.Receive(1, 3000);
    });
    // Neither connect below is meant to succeed, so the short limit keeps the test from waiting
    // out the usual time.
    g_network_connect_timeout = 300;
    const int32_t s = Socket(7);
    const std::string url = "ws://localhost:" + std::to_string(port);
    const std::string log = Console([&] { Call("network_connect_raw", {R(s), S(url.c_str()), R(0)}); });
    // hello is an ordinary buffer written by the thread, so it may be read only after this join.
    tls.join();
    EXPECT_TRUE(Has(log, "Socket type is eSocketType_wss, but URL (" + url + ") is insecure - upgrading to wss://")) << log;
    ASSERT_EQ(hello.size(), 1u);
    EXPECT_EQ(hello[0], 0x16);  // a TLS handshake record
    // Without a port the upgraded URL goes to 443.
    Console([&] { Call("network_connect_raw", {R(s), S("ws://127.0.0.1"), R(0)}); });
    // Only the URL kept on the socket is looked at and the result of the connect is ignored, so it
    // makes no difference whether anything listens on port 443 here.
    ASSERT_NE(g_SocketSlots[s].socket->m_wsURL, nullptr);
    EXPECT_EQ(g_SocketSlots[s].socket->m_wsURL->port, 443);
    EXPECT_EQ(g_SocketSlots[s].socket->m_wsURL->secure, 1);
}

TEST_F(WsClientTest, ABadUrlFailsTheConnect) {
    const int32_t s = Socket(6);
    double r = 0;
    const std::string log = Console([&] { r = Call("network_connect", {R(s), S("http://x"), R(0)}).Num(); });
    // The parse error must not escape as an exception: the script sees -1, the same result as for
    // any other failed connect, and the log tells the cause.
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(Has(log, "Unable to parse WebSocket URL 'http://x'")) << log;
}

// ---- The game's own server ----

TEST_F(WsClientTest, SyncConnectToTheGamesOwnServerSwapsFramedPackets) {
    const int32_t port = netpeer::FreePort();
    // Not raw, so the packet framing runs inside the WebSocket messages. The client has to connect
    // with network_connect to match, not with the raw form.
    const int32_t server = Server(6, port, false);
    const int32_t s = Socket(6);
    const std::string url = "ws://127.0.0.1:" + std::to_string(port);
    // The server lives in this same process and the test pumps nothing during the call, so the
    // blocking connect must let the server answer the upgrade while it waits; otherwise both would
    // stand still until the time-out.
    EXPECT_EQ(Call("network_connect", {R(s), S(url.c_str()), R(0)}).Num(), 0);
    ASSERT_TRUE(PumpUntil([&] { return Count(1) == 1; }));
    const int32_t client = int32_t(OfType(1)[0]["socket"]);
    EXPECT_EQ(OfType(1)[0]["id"], server);
    // The result counts the payload alone, without the packet and frame headers added around it.
    EXPECT_EQ(Call("network_send_packet", {R(s), R(BufferOf("to server")), R(9)}).Num(), 9);
    EXPECT_EQ(Call("network_send_packet", {R(client), R(BufferOf("to client")), R(9)}).Num(), 9);
    ASSERT_TRUE(PumpUntil([&] { return Count(3) == 2; }));
    for (const NetEvent& e : OfType(3)) {
        // The two messages may arrive in either order, so each is matched by the socket that
        // received it: "id" equal to s is the client's side, and the other is the server's.
        EXPECT_EQ(e.Data(), e["id"] == s ? "to client" : "to server");
        EXPECT_EQ(e["message_type"], 1);
    }
}

TEST_F(WsClientTest, AsyncConnectReportsOnce) {
    const int32_t port = netpeer::FreePort();
    Server(6, port, true);
    const int32_t s = Socket(6);
    const std::string url = "ws://127.0.0.1:" + std::to_string(port);
    // The asynchronous form returns the socket's number at once, not 0, and the outcome comes
    // later as an event of type 4.
    EXPECT_EQ(Call("network_connect_raw_async", {R(s), S(url.c_str()), R(0)}).Num(), s);
    ASSERT_TRUE(PumpUntil([&] { return Count(4) == 1; }));
    // Pumping on after the first report gives a second one time to appear, which the count below
    // would catch.
    PumpFor(100);
    ASSERT_EQ(Count(4), 1u);
    EXPECT_EQ(OfType(4)[0]["succeeded"], 1);
    EXPECT_EQ(Count(1), 1u);  // the raw server saw the upgraded client
    EXPECT_EQ(Call("network_send_raw", {R(s), R(BufferOf("raw!")), R(4), R(2)}).Num(), 4);
    ASSERT_TRUE(PumpUntil([&] { return Count(3) == 1; }));
    EXPECT_EQ(OfType(3)[0].Data(), "raw!");
    EXPECT_EQ(OfType(3)[0]["message_type"], 2);
}

}  // namespace WebSocket_test
