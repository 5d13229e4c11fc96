// Hostile and awkward peers of WebSocket, secure WebSocket and reliable UDP on loopback: peers that
// flood, close early, pipeline or never acknowledge; sends that outrun the TLS pump; sockets whose
// slot is taken again. Every wait and every peer loop is bounded. Tests named DISABLED_ show a fault
// still open (the comment above each says which); they pass once it is mended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Files/Networking/NetProtocol.h"
#include "Files/Networking/Reliable.h"
#include "Files/Networking/WebSocket.h"
#include "NetEvents.h"
#include "NetPeer.h"
#include "Platform/Digest.h"
#include "TlsFixtures.h"
#include "WssFixture.h"
#include "WsPeer.h"

namespace WebSocket_hostile_test {

using netevents::NetEvent;
using netpeer::Bytes;
using netpeer::Concat;
using netpeer::Peer;
using netpeer::Text;
using Clock = std::chrono::steady_clock;

using netevents::Console;
using netevents::Has;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A WebSocket server of the test: answers the upgrade correctly, then runs `after` on the connection.
struct ScriptedServer {
    template <class Fn>
    explicit ScriptedServer(Fn after) : listener(Peer::Listen(0)), port(listener.Port()) {
        thread = std::thread([this, after] {
            Peer p = listener.Accept();
            if (!p.Ok()) return;
            head = wspeer::ReadHead(p);
            const std::string key = wspeer::HeaderValue(head, "Sec-WebSocket-Key");
            p.Send(Text(wspeer::Answer(wspeer::AcceptFor(key))));
            after(p);
        });
    }
    ~ScriptedServer() { thread.join(); }
    Peer listener;
    int32_t port;
    std::string head;
    std::thread thread;
};

class WsHostileTest : public netevents::NetFixture {};

// A peer that accepts the connection and closes it at once: the end of the stream is news to the
// client (it is no "bytes available"), so the upgrade fails at once with "the connection ended before
// the answer" rather than waiting out the whole connect time-out.
TEST_F(WsHostileTest, APeerThatClosesAtOnceFailsTheUpgradeWithoutWaitingOutTheTimeout) {
    Peer listener = Peer::Listen(0);
    const int32_t port = listener.Port();
    std::thread closer([&] {
        Peer p = listener.Accept();
        p.Close();
    });
    g_network_connect_timeout = 3000;
    const int32_t s = Socket(6);
    const std::string url = "ws://127.0.0.1:" + std::to_string(port);
    double r = 0;
    const auto start = Clock::now();
    const std::string log = Console([&] { r = Call("network_connect_raw", {R(s), S(url.c_str()), R(0)}).Num(); });
    const int64_t took = MsSince(start);
    closer.join();
    EXPECT_EQ(r, -1);
    EXPECT_LT(took, 1000) << log;
    EXPECT_TRUE(Has(log, "connection ended before the answer")) << log;
}

// Once the server has gone, the client's sends fail: the end of the stream (or a write the stream
// refuses, broken pipe) closes the client, rather than its frames piling up as pending output.
TEST_F(WsHostileTest, SendsToAServerThatHasGoneFail) {
    ScriptedServer server([](Peer& p) { p.Close(); });
    const int32_t s = Socket(6);
    const std::string url = "ws://127.0.0.1:" + std::to_string(server.port);
    ASSERT_EQ(Call("network_connect_raw", {R(s), S(url.c_str()), R(0)}).Num(), 0);
    PumpFor(100);
    EXPECT_EQ(LastOfFewSends(s), -1);
    Call("network_destroy", {R(s)});
}

// The URL's parts go into the upgrade request: a line end there would write header lines of the
// caller's choosing into it, so such a URL (or one with a space, which splits the request line) is
// refused as invalid and never reaches the server.
TEST_F(WsHostileTest, LineEndsInTheURLNeverReachTheRequest) {
    Peer listener = Peer::Listen(0);
    const std::string base = "ws://127.0.0.1:" + std::to_string(listener.Port());
    for (const std::string& url : {base + "/a\r\nX-Injected: yes", base + "/a\nX-Injected: yes", base + "/a b", base + "/\x7f"}) {
        SCOPED_TRACE(url);
        const int32_t s = Socket(6);
        double r = 0;
        const std::string log = Console([&] { r = Call("network_connect_raw", {R(s), S(url.c_str()), R(0)}).Num(); });
        EXPECT_EQ(r, -1);
        EXPECT_TRUE(Has(log, "Unable to parse WebSocket URL")) << log;
        Call("network_destroy", {R(s)});
    }
    EXPECT_FALSE(listener.Accept(100).Ok()) << "no connection is made for such a URL";
}

// A client whose first frame follows the upgrade request in the same read (a non-browser client
// that does not wait for the 101) keeps that frame: the bytes after the request's blank line are
// frames, not part of the request.
TEST_F(WsHostileTest, AFrameRightBehindTheUpgradeRequestIsKept) {
    const int32_t port = netpeer::FreePort();
    const int32_t server = Server(6, port, true);
    ASSERT_GE(server, 0);
    Peer peer = Peer::Connect(port);
    ASSERT_TRUE(peer.Ok());
    PumpFor(50);
    peer.Send(Concat({Text(wspeer::Request("dGhlIHNhbXBsZSBub25jZQ==")), wspeer::Frame(0x81, "early", true)}));
    ASSERT_TRUE(PumpUntil([&] { return Count(1) == 1; }));
    PumpUntil([&] { return Count(3) == 1; }, 500);
    ASSERT_EQ(Count(3), 1u);
    EXPECT_EQ(OfType(3)[0].Data(), "early");
}

// HTTP lets a list header come in several lines (they mean one comma-joined value): "Connection:
// keep-alive" and "Connection: Upgrade" on two lines ask for the upgrade.
TEST_F(WsHostileTest, ConnectionTokensOnTwoLinesAreOneHeader) {
    const int32_t port = netpeer::FreePort();
    const int32_t server = Server(6, port, true);
    ASSERT_GE(server, 0);
    Peer peer = Peer::Connect(port);
    ASSERT_TRUE(peer.Ok());
    PumpFor(30);
    const std::string log = Console([&] {
        peer.Send(Text("GET / HTTP/1.1\r\nConnection: keep-alive\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
        PumpUntil([&] { return Count(1) == 1; }, 1000);
    });
    EXPECT_EQ(Count(1), 1u) << log;
}

// Frames a browser never sends (RFC 6455 5.1, 5.2, 5.5): an unmasked client frame, a ping of 126
// bytes, a ping without FIN, a reserved bit without an agreed extension. Each is a protocol error on
// which the server drops the client.
TEST_F(WsHostileTest, FramesNoBrowserSendsDropTheClient) {
    struct Case {
        const char* name;
        Bytes frame;
    } cases[] = {
        {"unmasked text", wspeer::Frame(0x81, "plain", false)},
        {"ping of 126 bytes", wspeer::Frame(0x89, std::string(126, 'p'), true)},
        {"fragmented ping", wspeer::Frame(0x09, "p", true)},
        {"reserved bit", wspeer::Frame(0xC1, "x", true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t port = netpeer::FreePort();
        const int32_t server = Server(6, port, true);
        Peer peer = Peer::Connect(port);
        ASSERT_TRUE(peer.Ok());
        PumpFor(30);
        peer.Send(Text(wspeer::Request("dGhlIHNhbXBsZSBub25jZQ==")));
        ASSERT_TRUE(PumpUntil([&] { return Count(1) == 1; }));
        wspeer::ReadHead(peer);
        Console([&] {
            peer.Send(c.frame);
            PumpFor(100);
        });
        EXPECT_EQ(Count(3), 0u);
        EXPECT_TRUE(peer.Closed(500));
        Call("network_destroy", {R(server)});
        netevents::Events().clear();
    }
}

// A client that starts its upgrade request and never finishes it does not hold the server's place
// for good: it goes once the connect time has passed.
TEST_F(WsHostileTest, AnUpgradeRequestNeverFinishedTimesOut) {
    const int32_t port = netpeer::FreePort();
    const int32_t server = Server(6, port, true);
    ASSERT_GE(server, 0);
    g_network_connect_timeout = 300;
    Peer peer = Peer::Connect(port);
    ASSERT_TRUE(peer.Ok());
    PumpFor(30);
    peer.Send(Text("GET / HTTP/1.1\r\nUpgrade: websocket\r\n"));
    Console([&] { PumpFor(600); });
    EXPECT_TRUE(peer.Closed(500));
    EXPECT_EQ(Count(1), 0u);
    Call("network_destroy", {R(server)});
}

// The other way round: a server's frames are never masked, so a masked one closes the client
// before it is delivered.
TEST_F(WsHostileTest, AMaskedFrameFromTheServerClosesTheClient) {
    ScriptedServer server([](Peer& p) {
        p.Send(wspeer::Frame(0x81, "hidden", true));
        p.Closed(1000);
    });
    const int32_t s = Socket(6);
    const std::string url = "ws://127.0.0.1:" + std::to_string(server.port);
    ASSERT_EQ(Call("network_connect_raw", {R(s), S(url.c_str()), R(0)}).Num(), 0);
    const std::string log = Console([&] { PumpFor(200); });
    EXPECT_EQ(Count(3), 0u);
    EXPECT_TRUE(Has(log, "a masked frame from the server")) << log;
    Call("network_destroy", {R(s)});
}

// ---- Secure WebSocket ----

class WssHostileTest : public tlsfix::WssFixture {};

// A message larger than the 64 KB BIO pair leaves SSL_write waiting (WANT_WRITE) on the client's
// pending-output buffer; a second send grows that buffer, which moves it. The retry from the moved
// buffer must be taken (without that, OpenSSL refuses it as a bad write retry and the client's
// output is stuck for good while both sends report success).
TEST_F(WssHostileTest, TwoLargeMessagesSentBackToBackBothArrive) {
    const tlsfix::KeyCert server = tlsfix::Make("localhost", {"localhost"}, &ca);
    tlsfix::TlsPeer peer(server, false, 2);
    const int32_t s = Socket(7);
    const std::string url = "wss://localhost:" + std::to_string(peer.Port()) + "/echo";
    ASSERT_EQ(Call("network_connect_raw", {R(s), S(url.c_str()), R(0)}).Num(), 0);
    const int32_t size = 1 << 20;
    const int32_t a = BufferOf(std::string(size_t(size), 'a'));
    const int32_t b = BufferOf(std::string(size_t(size), 'b'));
    std::string log = Console([&] {
        EXPECT_EQ(Call("network_send_raw", {R(s), R(a), R(size), R(1)}).Num(), size);
        EXPECT_EQ(Call("network_send_raw", {R(s), R(b), R(size), R(1)}).Num(), size);
        PumpUntil([&] { return Count(3) == 2; }, 8000);
    });
    EXPECT_EQ(peer.echoed.load(), 2) << log;
    ASSERT_EQ(Count(3), 2u) << log;
    EXPECT_EQ(OfType(3)[0].data.size(), size_t(size) + 5);
    EXPECT_EQ(OfType(3)[1].data.size(), size_t(size) + 5);
    Call("network_destroy", {R(s)});
}

// The secure stream sees the server's end the same way: later sends fail rather than pile up.
TEST_F(WssHostileTest, SendsToAServerThatHasGoneFail) {
    const tlsfix::KeyCert server = tlsfix::Make("localhost", {"localhost"}, &ca);
    tlsfix::TlsPeer peer(server, false, 0);  // answers the upgrade, then goes
    const int32_t s = Socket(7);
    const std::string url = "wss://localhost:" + std::to_string(peer.Port()) + "/";
    ASSERT_EQ(Call("network_connect_raw", {R(s), S(url.c_str()), R(0)}).Num(), 0);
    PumpFor(100);
    EXPECT_EQ(LastOfFewSends(s), -1);
    Call("network_destroy", {R(s)});
}

// The control for the test above: one such message alone arrives (the retry from the same buffer
// is accepted), so what breaks the pair is the second send moving the pending output.
TEST_F(WssHostileTest, OneLargeMessageArrives) {
    const tlsfix::KeyCert server = tlsfix::Make("localhost", {"localhost"}, &ca);
    tlsfix::TlsPeer peer(server, false, 1);
    const int32_t s = Socket(7);
    const std::string url = "wss://localhost:" + std::to_string(peer.Port()) + "/echo";
    ASSERT_EQ(Call("network_connect_raw", {R(s), S(url.c_str()), R(0)}).Num(), 0);
    const int32_t size = 1 << 20;
    const int32_t a = BufferOf(std::string(size_t(size), 'a'));
    EXPECT_EQ(Call("network_send_raw", {R(s), R(a), R(size), R(1)}).Num(), size);
    ASSERT_TRUE(PumpUntil([&] { return Count(3) == 1; }, 8000));
    EXPECT_EQ(OfType(3)[0].data.size(), size_t(size) + 5);
    Call("network_destroy", {R(s)});
}

// ---- Reliable UDP ----

int64_t s_now = 1000000;
int64_t TestClock() { return s_now; }

class ReliableHostileTest : public netevents::NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        previousClock = Reliable_SetClock(TestClock);
    }
    void TearDown() override {
        Reliable_SetClock(previousClock);
        NetFixture::TearDown();
    }
    void Frame() {
        Network_Process();
        AsyncQueue_Drain();
    }
    static Bytes Datagram(uint8_t kind, uint32_t sequence, const std::string& payload) {
        Bytes d(12 + payload.size());
        net::PutU32(d.data() + 4, kind);
        net::PutU32(d.data() + 8, sequence);
        memcpy(d.data() + 12, payload.data(), payload.size());
        net::PutU32(d.data(), CRC32_Calc(d.data() + 4, int32_t(d.size()) - 4));
        return d;
    }
    // Whether a datagram arrives at the peer within the time; its sender's port.
    static int32_t ReceiveFrom(Peer& peer, int timeoutMs) {
        pollfd p{peer.fd(), POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return -1;
        uint8_t d[2048];
        sockaddr_in from{};
        socklen_t n = sizeof from;
        if (recvfrom(peer.fd(), d, sizeof d, 0, (sockaddr*)&from, &n) < 0) return -1;
        return ntohs(from.sin_port);
    }
    ReliableClockFn previousClock = nullptr;
};

// The copies awaiting acknowledgement name their socket by slot number. A destroyed socket's copies
// go with it: once its slot holds a new socket, nothing of the old one may leave through the new one.
TEST_F(ReliableHostileTest, CopiesOfADestroyedSocketAreNeverSentFromItsSlotsNextSocket) {
    Peer target = Peer::Udp();
    const int32_t targetPort = target.Port();
    const int32_t a = int32_t(Call("network_create_socket_ext", {R(1), R(netpeer::FreePort())}).Num());
    ASSERT_GE(a, 0);
    Call("network_set_config", {R(2), R(a)});
    ASSERT_GT(Call("network_send_udp", {R(a), S("127.0.0.1"), R(targetPort), R(BufferOf("secret")), R(6)}).Num(), 0);
    ASSERT_GE(ReceiveFrom(target, 1000), 0);  // the first send
    Call("network_destroy", {R(a)});
    const int32_t bPort = netpeer::FreePort();
    const int32_t b = int32_t(Call("network_create_socket_ext", {R(1), R(bPort)}).Num());
    ASSERT_EQ(b, a) << "the slot is taken again";
    s_now += 4000000;
    Frame();
    EXPECT_EQ(ReceiveFrom(target, 200), -1) << "the destroyed socket's copy went out through socket " << b;
}

// The same with a TCP connection in the slot: a resend there would go through sendto on the
// connected stream, which ignores the address, and land the old datagram (header, CRC and all) in
// the middle of an unrelated connection's byte stream.
TEST_F(ReliableHostileTest, CopiesOfADestroyedSocketNeverEnterATcpStreamInItsSlot) {
    Peer target = Peer::Udp();
    const int32_t a = int32_t(Call("network_create_socket_ext", {R(1), R(netpeer::FreePort())}).Num());
    ASSERT_GE(a, 0);
    Call("network_set_config", {R(2), R(a)});
    ASSERT_GT(Call("network_send_udp", {R(a), S("127.0.0.1"), R(target.Port()), R(BufferOf("secret")), R(6)}).Num(), 0);
    Call("network_destroy", {R(a)});
    Peer listener = Peer::Listen(0);
    const int32_t b = int32_t(Call("network_create_socket", {R(0)}).Num());
    ASSERT_EQ(b, a) << "the slot is taken again";
    ASSERT_EQ(Call("network_connect_raw", {R(b), S("127.0.0.1"), R(listener.Port())}).Num(), 0);
    Peer tcp = listener.Accept(1000);
    ASSERT_TRUE(tcp.Ok());
    s_now += 4000000;
    Frame();
    const Bytes got = tcp.Receive(64, 200);
    EXPECT_TRUE(got.empty()) << got.size() << " bytes of the old datagram arrived in the TCP stream";
}

// Every (address, port, socket) that sent a reliable datagram has a peer record (about 1 KB), and
// every peer that never acknowledges adds an acknowledgement copy each second: destroying the
// receiving socket releases both.
TEST_F(ReliableHostileTest, DestroyingTheSocketReleasesItsPeersAndCopies) {
    const int32_t port = netpeer::FreePort();
    const int32_t s = int32_t(Call("network_create_socket_ext", {R(1), R(port)}).Num());
    ASSERT_GE(s, 0);
    Call("network_set_config", {R(2), R(s)});
    const int peers = 200;
    // Held to the end: a closed sender's port may be handed to the next one, which would make it
    // the same peer.
    std::vector<Peer> senders;
    for (int i = 0; i < peers; ++i) {
        senders.push_back(Peer::Udp());
        senders.back().SendTo(port, Datagram(1, uint32_t(i + 1), "x"));
        if (i % 50 == 49) Frame();
    }
    for (int i = 0; i < 20 && Reliable_PeerCount() < peers; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Frame();
    }
    ASSERT_EQ(Reliable_PeerCount(), peers);
    s_now += 1500000;
    Frame();  // one acknowledgement copy per peer, none of which will ever be acknowledged
    EXPECT_GE(Reliable_PendingCount(), peers);
    Call("network_destroy", {R(s)});
    Frame();
    EXPECT_EQ(Reliable_PeerCount(), 0);
    EXPECT_EQ(Reliable_PendingCount(), 0);
}

// A peer that never acknowledges: the socket keeps at most its share of copies, dropping the oldest
// with a line saying so, and its other sends still go out.
TEST_F(ReliableHostileTest, ASocketKeepsAtMostItsShareOfCopies) {
    Peer target = Peer::Udp();
    const int32_t s = int32_t(Call("network_create_socket_ext", {R(1), R(netpeer::FreePort())}).Num());
    ASSERT_GE(s, 0);
    Call("network_set_config", {R(2), R(s)});
    const int32_t buffer = BufferOf("payload");
    double last = 0;
    const std::string log = Console([&] {
        for (int i = 0; i < kReliableCopiesPerSocket + 10; ++i)
            last = Call("network_send_udp", {R(s), S("127.0.0.1"), R(target.Port()), R(buffer), R(7)}).Num();
    });
    EXPECT_EQ(last, 7);
    EXPECT_EQ(Reliable_PendingCount(), kReliableCopiesPerSocket);
    EXPECT_TRUE(Has(log, "too many unacknowledged packets")) << log.substr(0, 400);
    Call("network_destroy", {R(s)});
    EXPECT_EQ(Reliable_PendingCount(), 0);
}

}  // namespace WebSocket_hostile_test
