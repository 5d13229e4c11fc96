// The network layer over loopback: framing of what arrives in any split, the login handshake from
// both sides, servers accepting, refusing and losing clients, the network built-ins with their
// errors, connects that fail or time out, and the traffic dump. Every wait is bounded.
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../Support/DsMap_Fixture.h"
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Function/Function_Network.h"
#include "Files/Networking/Sockets/pzSocketM.h"
#include "Files/Networking/pzServer.h"
#include "Files/Networking/pzSocket.h"
#include "NetEvents.h"
#include "NetPeer.h"
#include "Platform/OutputChannel.h"
#include "kit/LoopbackPort.h"
#include "kit/Wait.h"

// A socket or server a test keeps on its own stack: no table reaches it.
struct LocalSocket final : pzSocket {
    using pzSocket::pzSocket;
    ~LocalSocket() override = default;
};
struct LocalServer final : pzServer {
    using pzServer::pzServer;
    ~LocalServer() override = default;
};

namespace Networking_test {

namespace nettest {

using netpeer::Bytes;
using netpeer::Concat;
using netpeer::Framed;
using netpeer::Peer;
using netpeer::Text;
using netpeer::Words;

using netevents::NetEvent;

class NetTest : public netevents::NetFixture {
protected:
    // Takes a client count, where the shared fixture's always allows 8.
    int32_t Server(int type, int32_t port, int maxClients, bool raw = false) {
        return int32_t(Call(raw ? "network_create_server_raw" : "network_create_server", {R(type), R(port), R(maxClients)}).Num());
    }
    // A peer connected to a framed server and logged in, its connect event seen.
    Peer LoggedIn(int32_t port) {
        const size_t before = Count(1);
        Peer p = Peer::Connect(port);
        std::thread login([&] { EXPECT_TRUE(p.Login()); });
        PumpUntil([&] { return Count(1) > before; });
        login.join();
        return p;
    }
    int32_t SlotsUsed() const {
        int32_t used = 0;
        for (const SocketSlot& s : g_SocketSlots) used += s.used;
        return used;
    }

    AsyncEventDeliverFn previous = nullptr;
};

// ---- Framing ----

TEST_F(NetTest, WhateverTheTransportCutsFramedPacketsArriveWhole) {
    const Bytes p1 = Framed(Text("first")), p2 = Framed(Text("second!")), big = Framed(Bytes(3000, 0x5A));
    const struct Case {
        const char* name;
        std::vector<Bytes> writes;  // each its own read
        std::vector<Bytes> payloads;
    } cases[] = {
        {"two packets in one read", {Concat({p1, p2})}, {Text("first"), Text("second!")}},
        {"one packet in three reads", {netpeer::Slice(big, 0, 20), netpeer::Slice(big, 20, 1000), netpeer::Slice(big, 1020, 5000)},
         {Bytes(3000, 0x5A)}},
        {"a header cut 7 + 5", {netpeer::Slice(p1, 0, 7), netpeer::Slice(p1, 7, 100)}, {Text("first")}},
        {"a header cut 3, 1 and the rest", {netpeer::Slice(p2, 0, 3), netpeer::Slice(p2, 3, 1), netpeer::Slice(p2, 4, 100)},
         {Text("second!")}},
        {"5 other bytes go at once", {Text("hello")}, {Text("hello")}},
        {"payload 0", {Framed({})}, {Bytes{}}},
    };
    const int32_t port = netpeer::FreePort();
    ASSERT_GE(Server(0, port, 4), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer = LoggedIn(port);
        ASSERT_TRUE(peer.Ok());
        netevents::Events().clear();
        for (const Bytes& w : c.writes) {
            ASSERT_TRUE(peer.Send(w));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            Network_Process();
        }
        PumpUntil([&] { return Count(3) >= c.payloads.size(); }, 1000);
        PumpFor(30);
        const std::vector<NetEvent> data = OfType(3);
        ASSERT_EQ(data.size(), c.payloads.size());
        for (size_t i = 0; i < data.size(); ++i) {
            EXPECT_TRUE(data[i].hasBuffer);
            EXPECT_EQ(data[i].data, c.payloads[i]) << "packet " << i;
            EXPECT_EQ(data[i]["size"], double(c.payloads[i].size()));
            EXPECT_EQ(data[i].num.count("message_type"), 0u);
        }
    }
}

TEST_F(NetTest, AFourMegabytePacketArrivesWholeOverManyReads) {
    const int32_t port = netpeer::FreePort();
    ASSERT_GE(Server(0, port, 4), 0);
    Peer peer = LoggedIn(port);
    Bytes payload(4u << 20);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7 + (i >> 12));
    netevents::Events().clear();
    std::thread sender([&] { EXPECT_TRUE(peer.Send(Framed(payload))); });
    const bool arrived = PumpUntil([&] { return Count(3) == 1; }, 20000);
    sender.join();
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(OfType(3)[0].data == payload);
}

TEST_F(NetTest, RawServersPassChunksButParseWhatStartsWithAHeader) {
    const int32_t port = netpeer::FreePort();
    const int32_t server = Server(0, port, 4, true);
    ASSERT_GE(server, 0);
    Peer peer = Peer::Connect(port);
    ASSERT_TRUE(PumpUntil([&] { return Count(1) == 1; }));
    // A short tail on a raw connection is not held back, even when it looks like a header.
    ASSERT_TRUE(peer.Send(netpeer::Slice(Framed(Text("abc")), 0, 7)));
    ASSERT_TRUE(PumpUntil([&] { return Count(3) == 1; }));
    EXPECT_EQ(OfType(3)[0].data, netpeer::Slice(Framed(Text("abc")), 0, 7));
    ASSERT_TRUE(peer.Send(Concat({Framed(Text("xyz")), Text("tail-bytes-here")})));
    ASSERT_TRUE(PumpUntil([&] { return Count(3) == 3; }));
    EXPECT_EQ(OfType(3)[1].data, Text("xyz"));
    EXPECT_EQ(OfType(3)[2].data, Text("tail-bytes-here"));
    EXPECT_EQ(OfType(3)[1]["id"], OfType(1)[0]["socket"]);
}

TEST_F(NetTest, PacketsNoRunTimeSendsDropTheConnectionWithoutAHang) {
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"debugger size 0", Words({net::kDebugMagic, net::kDebugHeaderSize, 0, 0})},
        {"debugger size 0xFFFFFFFF", Words({net::kDebugMagic, net::kDebugHeaderSize, 0xFFFFFFFFu, 0})},
        {"debugger size below 16", Words({net::kDebugMagic, net::kDebugHeaderSize, 12, 0})},
        {"payload 0xFFFFFFF8", Words({net::kPacketMagic, net::kPacketHeaderSize, 0xFFFFFFF8u})},
        {"payload above 64 MB", Words({net::kPacketMagic, net::kPacketHeaderSize, 64u * 1024 * 1024})},
    };
    const int32_t port = netpeer::FreePort();
    ASSERT_GE(Server(0, port, 8), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer = LoggedIn(port);
        netevents::Events().clear();
        ASSERT_TRUE(peer.Send(c.bytes));
        EXPECT_TRUE(PumpUntil([&] { return Count(2) == 1; }));
        EXPECT_EQ(Count(3), 0u);
        EXPECT_TRUE(peer.Closed());
    }
    EXPECT_EQ(SlotsUsed(), 1) << "every dropped client gave its slot back";
}

TEST_F(NetTest, DatagramsArePostedWithoutTheirHeaderAndNeverPastTheirBytes) {
    const int32_t port = netpeer::FreePort(SOCK_DGRAM);
    const int32_t socket = int32_t(Call("network_create_socket_ext", {R(1), R(port)}).Num());
    ASSERT_GE(socket, 0);
    Peer udp = Peer::Udp();
    const struct {
        Bytes datagram, payload;
    } cases[] = {
        {Framed(Text("payload")), Text("payload")},
        {Text("no header at all"), Text("no header at all")},
        {Concat({Words({net::kPacketMagic, net::kPacketHeaderSize, 1000}), Text("8 bytes!")}), Text("8 bytes!")},
    };
    for (const auto& c : cases) {
        netevents::Events().clear();
        ASSERT_TRUE(udp.SendTo(port, c.datagram));
        ASSERT_TRUE(PumpUntil([&] { return Count(3) == 1; }));
        const NetEvent e = OfType(3)[0];
        EXPECT_EQ(e.data, c.payload);
        EXPECT_EQ(e["size"], double(c.payload.size()));
        EXPECT_EQ(e["id"], socket);
        EXPECT_EQ(e["port"], udp.Port()) << "the sender's port";
        EXPECT_EQ(e.text.at("ip"), "127.0.0.1");
    }
}

// ---- Handshake ----

// A server that greets correctly (in two writes when `cutGreeting`) and answers the proof with
// `answer`, or stays silent.
struct FakeServer {
    Peer listener;
    std::thread thread;
    Bytes proofSeen;
    FakeServer(int32_t port, bool silent, Bytes answer, bool cutGreeting = false) : listener(Peer::Listen(port)) {
        thread = std::thread([this, silent, answer, cutGreeting] {
            Peer client = listener.Accept();
            if (silent) {
                client.Closed(3000);
                return;
            }
            const Bytes greeting(net::kGreeting, net::kGreeting + net::kGreetingSize);
            if (cutGreeting) {
                client.Send(netpeer::Slice(greeting, 0, 9));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                client.Send(netpeer::Slice(greeting, 9, 9));
            } else {
                client.Send(greeting);
            }
            proofSeen = client.Receive(net::kClientProofSize);
            client.Send(answer);
            client.Closed(3000);
        });
    }
    ~FakeServer() { thread.join(); }
};

TEST_F(NetTest, AWrongServerProofFailsStepTwoWithTheWordsLogged) {
    const int32_t port = netpeer::FreePort();
    const int32_t socket = int32_t(Call("network_create_socket", {R(0)}).Num());
    std::string log;
    double result = 0;
    {
        FakeServer server(port, false, Words({0x11111111, 0x22222222, 12}));
        log = CaptureConsole([&] { result = Call("network_connect", {R(socket), S("127.0.0.1"), R(port)}).Num(); });
        Call("network_destroy", {R(socket)});
        EXPECT_EQ(server.proofSeen.size(), size_t(net::kClientProofSize));
    }
    EXPECT_EQ(result, -1.0);
    EXPECT_NE(log.find("Handshake step 1 completed."), std::string::npos) << log;
    EXPECT_NE(log.find("ProcessVTSHandshakeData2 failed SIG1 286331153 SIG2 572662306 Size 12"), std::string::npos) << log;
    EXPECT_NE(log.find("Handshake step 2 failed (format mismatch)."), std::string::npos) << log;
}

// The client's side of the same: a greeting cut by the transport is waited for whole, and a packet
// the server sends right behind its proof is the first packet of the stream.
TEST_F(NetTest, AGreetingCutAndAProofFollowedByAPacketStillConnect) {
    const int32_t port = netpeer::FreePort();
    const int32_t socket = int32_t(Call("network_create_socket", {R(0)}).Num());
    double result = -2;
    {
        FakeServer server(port, false,
                          Concat({Words({net::kServerProofWord1, net::kServerProofWord2, uint32_t(net::kServerProofSize)}),
                                  Framed(Text("welcome"))}),
                          true);
        result = Call("network_connect", {R(socket), S("127.0.0.1"), R(port)}).Num();
        EXPECT_TRUE(PumpUntil([&] { return Count(3) == 1; }, 1000));
        Call("network_destroy", {R(socket)});
    }
    EXPECT_EQ(result, 0.0);
    ASSERT_EQ(Count(3), 1u);
    EXPECT_EQ(OfType(3)[0].data, Text("welcome"));
}

TEST_F(NetTest, ASilentServerFailsStepOneAfterTheConnectTimeOut) {
    const int32_t port = netpeer::FreePort();
    Call("network_set_config", {R(0), R(300)});
    const int32_t socket = int32_t(Call("network_create_socket", {R(0)}).Num());
    std::string log;
    double result = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        FakeServer server(port, true, {});
        log = CaptureConsole([&] { result = Call("network_connect", {R(socket), S("127.0.0.1"), R(port)}).Num(); });
        Call("network_destroy", {R(socket)});
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(result, -1.0);
    EXPECT_NE(log.find("Handshake step 1 timed out"), std::string::npos) << log;
    // It waited for the configured time-out. No upper bound: a loaded machine may take any time longer,
    // and a connect that never gave up would hang the test, which its time-out reports.
    EXPECT_GE(seconds, 0.29);
}

// ---- Servers ----

TEST_F(NetTest, AFullServerSaysByeAndTakesANewClientOnceOneLeaves) {
    const int32_t port = netpeer::FreePort();
    const int32_t server = Server(0, port, 2, true);
    Peer a = Peer::Connect(port), b = Peer::Connect(port);
    ASSERT_TRUE(PumpUntil([&] { return Count(1) == 2; }));
    Peer c = Peer::Connect(port);
    PumpFor(50);
    EXPECT_EQ(c.Receive(64, 2000), Text("VT:BYE"));
    EXPECT_TRUE(c.Closed());
    EXPECT_EQ(Count(1), 2u);
    a.Close();
    ASSERT_TRUE(PumpUntil([&] { return Count(2) == 1; }));
    EXPECT_EQ(OfType(2)[0]["id"], server);
    Peer d = Peer::Connect(port);
    ASSERT_TRUE(PumpUntil([&] { return Count(1) == 3; }));
    EXPECT_EQ(OfType(1)[2]["id"], server);
    EXPECT_EQ(OfType(1)[2]["port"], port);
    EXPECT_EQ(OfType(1)[2]["other_port"], d.Port());
    EXPECT_EQ(OfType(1)[2].text.at("ip"), "127.0.0.1");
}

TEST_F(NetTest, FramedServersAnnounceAClientOnlyAfterItsProof) {
    const int32_t port = netpeer::FreePort();
    const int32_t server = Server(0, port, 4);
    // Leaving before the proof: nothing at all.
    {
        Peer early = Peer::Connect(port);
        PumpFor(30);
        EXPECT_EQ(early.Receive(net::kGreetingSize).size(), size_t(net::kGreetingSize));
        PumpFor(30);
        early.Close();
        PumpFor(60);
    }
    EXPECT_TRUE(netevents::Events().empty());
    EXPECT_EQ(SlotsUsed(), 1);
    // A wrong proof: refused, no event, slot back.
    {
        Peer wrong = Peer::Connect(port);
        PumpFor(30);
        EXPECT_EQ(wrong.Receive(net::kGreetingSize).size(), size_t(net::kGreetingSize));
        wrong.Send(Words({1, 2, 16, 0}));
        PumpFor(60);
        EXPECT_TRUE(wrong.Closed(1000));
    }
    EXPECT_TRUE(netevents::Events().empty());
    EXPECT_EQ(SlotsUsed(), 1);
    // After the proof: one connect, and one disconnect naming the freed slot.
    Peer good = LoggedIn(port);
    ASSERT_EQ(Count(1), 1u);
    const double slot = OfType(1)[0]["socket"];
    EXPECT_EQ(OfType(1)[0]["id"], server);
    good.Close();
    ASSERT_TRUE(PumpUntil([&] { return Count(2) == 1; }));
    EXPECT_EQ(OfType(2)[0]["socket"], slot);
    EXPECT_EQ(SlotsUsed(), 1);
}

TEST_F(NetTest, UdpServersReportTheServerAndTheSendersPort) {
    const int32_t port = netpeer::FreePort(SOCK_DGRAM);
    const int32_t server = Server(1, port, 4);
    ASSERT_GE(server, 0);
    Peer one = Peer::Udp(), two = Peer::Udp();
    one.SendTo(port, Text("from one"));
    ASSERT_TRUE(PumpUntil([&] { return Count(3) == 1; }));
    two.SendTo(port, Text("from two"));
    ASSERT_TRUE(PumpUntil([&] { return Count(3) == 2; }));
    const std::vector<NetEvent> data = OfType(3);
    EXPECT_EQ(data[0]["id"], server);
    EXPECT_EQ(data[0]["port"], one.Port());
    EXPECT_EQ(data[0].data, Text("from one"));
    EXPECT_EQ(data[1]["id"], server);
    EXPECT_EQ(data[1]["port"], two.Port());
}

TEST_F(NetTest, DescriptorsAbove1024AreServed) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit saved = limit;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1200) GTEST_SKIP() << "the descriptor limit cannot be raised";
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 1200);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<int> filler;
    const int null = open("/dev/null", O_RDONLY);
    ASSERT_GE(null, 0);
    filler.push_back(null);
    for (int fd = dup(null); fd >= 0; fd = dup(null)) {
        filler.push_back(fd);
        if (fd >= 1030) break;
    }
    const int32_t port = netpeer::FreePort();
    const int32_t server = Server(0, port, 4, true);
    ASSERT_GE(server, 0);
    EXPECT_GT(g_SocketSlots[server].server->m_listener->m_descriptor, 1024);
    Peer peer = Peer::Connect(port);
    ASSERT_TRUE(PumpUntil([&] { return Count(1) == 1; }));
    peer.Send(Text("high"));
    ASSERT_TRUE(PumpUntil([&] { return Count(3) == 1; }));
    EXPECT_EQ(OfType(3)[0].data, Text("high"));
    Network_FreeAll();
    for (int fd : filler) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
}

// ---- Built-ins ----

TEST_F(NetTest, TheTableHoldsSixtyFourSockets) {
    for (int i = 0; i < kSocketSlots; ++i) ASSERT_EQ(Call("network_create_socket", {R(0)}).Num(), double(i));
    double result = 0;
    EXPECT_RAISES(result = Call("network_create_socket", {R(0)}).Num(), "Cannot allocate any more sockets");
    Error_SetSilent(true);
    EXPECT_EQ(Call("network_create_socket", {R(0)}).Num(), -1.0);
    Error_SetSilent(false);
    Call("network_destroy", {R(17)});
    EXPECT_EQ(Call("network_create_socket", {R(1)}).Num(), 17.0);
}

TEST_F(NetTest, ArgumentErrorsRaiseTheirTexts) {
    const int32_t buffer = Buffer_Create(16, 0, 1);
    const int32_t socket = int32_t(Call("network_create_socket", {R(0)}).Num());
    const int32_t udpServer = Server(1, netpeer::FreePort(), 4);
    const struct {
        const char* builtin;
        std::vector<Val> args;
        const char* message;
    } cases[] = {
        {"network_create_server", {R(0), R(netpeer::FreePort()), R(1015)}, "must be less than 1014 on this platform"},
        {"network_create_server", {R(0), R(netpeer::FreePort()), R(0)}, "Maximum number of clients for server cannot be less than 1"},
        {"network_create_server", {R(7), R(netpeer::FreePort()), R(4)}, "Error: WSS not yet implemented"},
        {"network_create_socket", {R(2)}, "Error: Bluetooth not yet implemented"},
        {"network_send_raw", {R(socket), R(buffer), R(4), R(3)}, "Invalid combined use of network_send_binary and network_send_text"},
        {"network_send_raw", {R(socket), R(buffer), R(4), R(8)}, "Invalid 'options' parameter"},
        {"network_send_raw", {R(socket), R(buffer), R(4), R(1)}, "Invalid use of network_send_binary option with non-WebSocket socket"},
        {"network_send_packet", {R(socket), R(99), R(4)}, "Illegal Buffer ID"},
        {"network_connect", {R(-1), S("127.0.0.1"), R(1)}, "Illegal socket index"},
        {"network_connect", {R(40), S("127.0.0.1"), R(1)}, "Illegal socket index"},
        {"network_connect", {R(socket), S("127.0.0.1")}, "Illegal argument count"},
        {"network_set_config", {R(2), R(udpServer)}, "unable to enable reliable UDP on a server it must be a socket"},
        {"network_set_config", {R(3), R(udpServer)}, "unable to disable reliable UDP on a server it must be a socket"},
        {"network_set_config", {R(5), R(udpServer), S("chat")}, "unable to set WS Protocol on a server it must be a socket"},
        {"network_set_config", {R(5), R(socket), S("chat\r\nX-Injected: yes")}, "may not hold line ends or other control characters"},
        {"network_set_config", {R(5), R(socket), S("chat\x01")}, "may not hold line ends or other control characters"},
        {"network_set_config", {R(9)}, "network_set_config : unknown parameter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.builtin);
        int32_t index = Function_Find(c.builtin);
        ASSERT_GE(index, 0);
        std::vector<RValue> args;
        for (const Val& a : c.args) args.push_back(a.v);
        Val result;
        EXPECT_RAISES(g_pBuiltins[index].entry(&result.v, nullptr, nullptr, int32_t(args.size()), args.data()), c.message);
    }
    EXPECT_GE(Server(0, netpeer::FreePort(), 1014), 0) << "1014 itself is accepted";
}

TEST_F(NetTest, TimeOutsAndLingerActOnTheSocketOrTheServersListener) {
    const int32_t tcp = int32_t(Call("network_create_socket", {R(0)}).Num());
    const int32_t udp = int32_t(Call("network_create_socket", {R(1)}).Num());
    const int32_t server = Server(0, netpeer::FreePort(), 2);
    // Without a descriptor the option calls fail, but the values are kept for later.
    EXPECT_EQ(Call("network_set_timeout", {R(tcp), R(250), R(1500)}).Num(), -1.0);
    EXPECT_EQ(g_SocketSlots[tcp].socket->m_readTimeout, 250);
    EXPECT_EQ(g_SocketSlots[tcp].socket->m_writeTimeout, 1500);
    EXPECT_EQ(Call("network_set_timeout", {R(udp), R(250), R(1500)}).Num(), 0.0);
    timeval readTime{};
    socklen_t length = sizeof readTime;
    getsockopt(g_SocketSlots[udp].socket->m_descriptor, SOL_SOCKET, SO_RCVTIMEO, &readTime, &length);
    EXPECT_EQ(readTime.tv_sec, 0);
    // The system rounds to its clock tick.
    EXPECT_NEAR(double(readTime.tv_usec), 250000.0, 10000.0) << "milliseconds";
    EXPECT_EQ(Call("network_set_timeout", {R(server), R(40), R(40)}).Num(), 0.0);
    EXPECT_EQ(g_SocketSlots[server].server->m_listener->m_readTimeout, 40);
    EXPECT_EQ(Call("network_set_config", {R(4), R(server)}).Num(), 0.0);
    EXPECT_EQ(Call("network_set_timeout", {R(70), R(1), R(1)}).Num(), 0.0) << "outside the table: nothing";
}

TEST_F(NetTest, DestroyingAServerFreesItsClientsSlots) {
    const int32_t port = netpeer::FreePort();
    const int32_t server = Server(0, port, 8, true);
    Peer a = Peer::Connect(port), b = Peer::Connect(port);
    ASSERT_TRUE(PumpUntil([&] { return Count(1) == 2; }));
    EXPECT_EQ(SlotsUsed(), 3);
    Call("network_destroy", {R(server)});
    EXPECT_EQ(SlotsUsed(), 0);
    EXPECT_TRUE(a.Closed());
    EXPECT_TRUE(b.Closed());
}

TEST_F(NetTest, ConnectsThatCannotSucceedReturnTheirCodes) {
    const int32_t tcp = int32_t(Call("network_create_socket", {R(0)}).Num());
    EXPECT_EQ(Call("network_connect_raw", {R(tcp), S("127.0.0.1"), R(netpeer::FreePort())}).Num(), -1.0) << "a closed port";
    // A listener whose backlog is full never completes the handshake of one more connect.
    const int32_t port = netpeer::FreePort();
    Peer listener = Peer::Listen(port, 0);
    std::vector<Peer> fillers;
    for (int i = 0; i < 8; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        fcntl(fd, F_SETFL, O_NONBLOCK);
        sockaddr_in a = kit::LoopbackAddress(port);
        connect(fd, (sockaddr*)&a, sizeof a);
        fillers.emplace_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Call("network_set_config", {R(0), R(300)});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Call("network_connect_raw", {R(tcp), S("127.0.0.1"), R(port)}).Num(), -5.0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 0.29) << "the configured time-out";
    // A host that does not resolve: nothing is sent.
    const int32_t udp = int32_t(Call("network_create_socket", {R(1)}).Num());
    const int32_t buffer = Buffer_Create(8, 0, 1);
    EXPECT_EQ(Call("network_send_udp", {R(udp), S(""), R(port), R(buffer), R(8)}).Num(), -1.0);
    EXPECT_EQ(Call("network_resolve", {S("")}).Text(), "");
}

TEST_F(NetTest, AnAsyncConnectToASilentFramedServerFailsOnce) {
    const int32_t port = netpeer::FreePort();
    const int32_t socket = int32_t(Call("network_create_socket", {R(0)}).Num());
    Call("network_set_config", {R(0), R(300)});
    Peer listener = Peer::Listen(port);
    EXPECT_EQ(Call("network_connect_async", {R(socket), S("127.0.0.1"), R(port)}).Num(), double(socket));
    EXPECT_FALSE(g_network_async_connect) << "the mode is restored after the call";
    ASSERT_TRUE(PumpUntil([&] { return Count(4) == 1; }));
    PumpFor(100);
    ASSERT_EQ(Count(4), 1u);
    EXPECT_EQ(OfType(4)[0]["succeeded"], 0.0);
    EXPECT_EQ(OfType(4)[0]["socket"], socket);
    EXPECT_EQ(OfType(4)[0]["id"], socket);
}

TEST_F(NetTest, AGameConnectsToItsOwnServerAndPacketsFlowBothWays) {
    const int32_t port = netpeer::FreePort();
    const int32_t server = Server(0, port, 4);
    const int32_t socket = int32_t(Call("network_create_socket", {R(0)}).Num());
    EXPECT_EQ(Call("network_connect", {R(socket), S("localhost"), R(port)}).Num(), 0.0);
    ASSERT_TRUE(PumpUntil([&] { return Count(1) == 1; }));
    const int32_t client = int32_t(OfType(1)[0]["socket"]);
    const int32_t buffer = Buffer_Create(5, 0, 1);
    memcpy(Buffer_Get(buffer)->m_data, "12345", 5);
    EXPECT_EQ(Call("network_send_packet", {R(socket), R(buffer), R(5)}).Num(), 17.0);
    EXPECT_EQ(Call("network_send_packet", {R(client), R(buffer), R(3)}).Num(), 15.0);
    ASSERT_TRUE(PumpUntil([&] { return Count(3) == 2; }));
    for (const NetEvent& e : OfType(3)) {
        if (e["id"] == socket) {
            EXPECT_EQ(e.data, Text("123"));
        } else {
            EXPECT_EQ(e.data, Text("12345"));
            EXPECT_EQ(e["id"], client);
        }
    }
    // An async framed connect to the same server succeeds through the frames.
    const int32_t second = int32_t(Call("network_create_socket", {R(0)}).Num());
    EXPECT_EQ(Call("network_connect_async", {R(second), S("127.0.0.1"), R(port)}).Num(), double(second));
    ASSERT_TRUE(PumpUntil([&] { return Count(4) == 1; }));
    EXPECT_EQ(OfType(4)[0]["succeeded"], 1.0);
    EXPECT_EQ(OfType(4)[0].text.at("ip"), "127.0.0.1");
    EXPECT_EQ(OfType(4)[0]["port"], port);
    EXPECT_EQ(server, 0);
}

TEST_F(NetTest, AForcedIPv6NetworkMapsIPv4Addresses) {
    Network_SetFamilyOverride(1);
    EXPECT_EQ(Call("network_resolve", {S("localhost")}).Text(), "::ffff:127.0.0.1");
    EXPECT_EQ(Call("network_resolve", {S("127.0.0.1")}).Text(), "::ffff:127.0.0.1");
    Peer probe(socket(AF_INET6, SOCK_STREAM, 0));
    sockaddr_in6 loop6{};
    loop6.sin6_family = AF_INET6;
    loop6.sin6_addr = in6addr_loopback;
    if (probe.Ok() && bind(probe.fd(), (sockaddr*)&loop6, sizeof loop6) == 0) {
        EXPECT_EQ(Call("network_resolve", {S("::1")}).Text(), "::1");
    }
    // A dual-stack server and a connect over the mapped address.
    const int32_t port = netpeer::FreePort();
    ASSERT_GE(Server(0, port, 4, true), 0);
    const int32_t socket = int32_t(Call("network_create_socket", {R(0)}).Num());
    EXPECT_EQ(Call("network_connect_raw", {R(socket), S("localhost"), R(port)}).Num(), 0.0);
    ASSERT_TRUE(PumpUntil([&] { return Count(1) == 1; }));
    EXPECT_EQ(OfType(1)[0].text.at("ip"), "::ffff:127.0.0.1");
    // A dual-stack UDP server hears an IPv4 sender under its mapped address.
    const int32_t udpPort = netpeer::FreePort(SOCK_DGRAM);
    const int32_t udpServer = Server(1, udpPort, 4);
    ASSERT_GE(udpServer, 0);
    Peer sender = Peer::Udp();
    sender.SendTo(udpPort, Text("over six"));
    ASSERT_TRUE(PumpUntil([&] { return Count(3) == 1; }));
    EXPECT_EQ(OfType(3)[0].data, Text("over six"));
    EXPECT_EQ(OfType(3)[0].text.at("ip"), "::ffff:127.0.0.1");
    EXPECT_EQ(OfType(3)[0]["port"], sender.Port());
}

// ---- The traffic dump ----

TEST(NetDump, RowsOfSixteenBytes) {
    std::string text;
    for (int i = 0; i < 20; ++i) text += char('A' + i);
    text[3] = ' ';
    const std::string out = CaptureConsole([&] { DumpHex(ConsoleChannel, (const uint8_t*)text.data(), int32_t(text.size())); });
    EXPECT_EQ(out,
              "00000000 ::  41 42 43 20 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50\t A B C . E F G H I J K L M N O P\n"
              "00000010 ::  51 52 53 54\t Q R S T\n");
}

}  // namespace nettest

// ---- Review reproducers ----

namespace nettest {

// Two packets of the largest allowed size sent back to back: the tail of the first and the start of
// the second arrive in one read, while the accumulator already holds nearly all of the first: what it
// holds plus the whole read passes the limit, though each packet is allowed and must arrive.
TEST(NetReview, TwoLargestAllowedPacketsBackToBackAreNotDropped) {
    LocalSocket s(eSocketType_tcp);
    s.m_framed = true;
    const uint32_t total = uint32_t(net::kPacketLimit);  // header included: exactly the limit
    Bytes a(total, 0x11);
    net::PutU32(a.data(), net::kPacketMagic);
    net::PutU32(a.data() + 4, net::kPacketHeaderSize);
    net::PutU32(a.data() + 8, total - 12);
    const Bytes b = Framed(Bytes(1u << 20, 0x22));
    const size_t tail = 1u << 20;  // the last MB of the first packet arrives with the second
    const Bytes read1 = netpeer::Slice(a, 0, a.size() - tail);
    const Bytes read2 = Concat({netpeer::Slice(a, a.size() - tail, tail), b});
    std::vector<int32_t> lengths;
    for (const Bytes* r : {&read1, &read2}) {
        const uint8_t* cursor = r->data();
        const uint8_t* end = r->data() + r->size();
        const uint8_t* packet = nullptr;
        int32_t length = 0;
        while (UnpackVTS(&s, &cursor, &end, &packet, &length)) lengths.push_back(length);
    }
    EXPECT_FALSE(s.m_dropped);
    ASSERT_EQ(lengths.size(), 2u);
    EXPECT_EQ(lengths[0], int32_t(total));
    EXPECT_EQ(lengths[1], int32_t(b.size()));
}

// A client's 16-byte proof however the transport cuts it, and the first packets that come in the same
// reads as its end: the proof is reassembled, the client logs in once, and the bytes behind the proof
// are the packet stream.
TEST_F(NetTest, AProofCutOrFollowedByPacketsStillLogsIn) {
    const Bytes proof = Words({net::kClientProofWord1, net::kClientProofWord2, uint32_t(net::kClientProofSize), net::kClientProofWord4});
    const Bytes tail = Framed(Text("tail"));
    const struct Case {
        const char* name;
        std::vector<Bytes> writes;  // each its own read
        std::vector<Bytes> payloads;
    } cases[] = {
        {"proof cut 8 + 8", {netpeer::Slice(proof, 0, 8), netpeer::Slice(proof, 8, 8)}, {}},
        {"proof cut 1, 11 and 4", {netpeer::Slice(proof, 0, 1), netpeer::Slice(proof, 1, 11), netpeer::Slice(proof, 12, 4)}, {}},
        {"proof and a packet in one write", {Concat({proof, Framed(Text("hello"))})}, {Text("hello")}},
        {"proof cut 13 + 3 with two packets behind",
         {netpeer::Slice(proof, 0, 13), Concat({netpeer::Slice(proof, 13, 3), Framed(Text("a")), Framed(Text("bc"))})},
         {Text("a"), Text("bc")}},
        {"proof and a header's start, then the rest", {Concat({proof, netpeer::Slice(tail, 0, 5)}), netpeer::Slice(tail, 5, 100)},
         {Text("tail")}},
    };
    const int32_t port = netpeer::FreePort();
    ASSERT_GE(Server(0, port, 8), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        netevents::Events().clear();
        Peer p = Peer::Connect(port);
        PumpFor(30);
        ASSERT_EQ(p.Receive(net::kGreetingSize).size(), size_t(net::kGreetingSize));
        for (const Bytes& w : c.writes) {
            ASSERT_TRUE(p.Send(w));
            PumpFor(40);
        }
        EXPECT_TRUE(PumpUntil([&] { return Count(1) == 1 && Count(3) == c.payloads.size(); }, 1000));
        EXPECT_EQ(p.Receive(net::kServerProofSize), Words({net::kServerProofWord1, net::kServerProofWord2, uint32_t(net::kServerProofSize)}));
        const std::vector<NetEvent> data = OfType(3);
        ASSERT_EQ(data.size(), c.payloads.size());
        for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i].data, c.payloads[i]) << "packet " << i;
        EXPECT_FALSE(p.Closed(50));
    }
}

// A connect built-in given the slot of a client a server accepted: taken as the game's own socket, the
// connect would fail on the accepted descriptor and close it, leaving the server a client with no
// descriptor that is never reported gone and whose slot is never given back. It is refused instead.
TEST_F(NetTest, ConnectingAnAcceptedClientsSlotLeavesTheServerConsistent) {
    const int32_t port = netpeer::FreePort();
    ASSERT_GE(Server(0, port, 4, true), 0);
    Peer peer = Peer::Connect(port);
    ASSERT_TRUE(PumpUntil([&] { return Count(1) == 1; }));
    const int32_t client = int32_t(OfType(1)[0]["socket"]);
    const int32_t index = Function_Find("network_connect_raw");
    ASSERT_GE(index, 0);
    const std::vector<Val> values = {R(client), S("127.0.0.1"), R(netpeer::FreePort())};
    std::vector<RValue> args;
    for (const Val& a : values) args.push_back(a.v);
    Val result;
    EXPECT_RAISES(g_pBuiltins[index].entry(&result.v, nullptr, nullptr, int32_t(args.size()), args.data()), "Illegal socket index");
    EXPECT_FALSE(peer.Closed(100)) << "the accepted connection was closed by a connect meant for a game socket";
    peer.Close();
    EXPECT_TRUE(PumpUntil([&] { return Count(2) == 1; }, 1000)) << "the client never reported gone";
    EXPECT_EQ(SlotsUsed(), 1) << "the accepted client's slot was never given back";
}

// A framed connect to a full server of the game: the server says "VT:BYE" and closes. The refusal is
// no greeting still on its way: waiting for one would hold the game for the whole connect time-out
// (50 s by default).
TEST_F(NetTest, AFramedConnectRefusedByAFullServerFailsAtOnce) {
    const int32_t port = netpeer::FreePort();
    ASSERT_GE(Server(0, port, 1), 0);
    Peer first = LoggedIn(port);
    const int32_t socket = int32_t(Call("network_create_socket", {R(0)}).Num());
    Call("network_set_config", {R(0), R(2000)});
    double result = 0;
    const std::string log = CaptureConsole([&] { result = Call("network_connect", {R(socket), S("127.0.0.1"), R(port)}).Num(); });
    EXPECT_LT(result, 0.0);
    EXPECT_EQ(log.find("timed out"), std::string::npos) << "the refusal was read as a greeting not yet complete:\n" << log;
}

// A server of the debugger link holds its clients without table slots: freeing only clients with slots
// would leave a debugger client's socket, buffers and descriptor behind (LeakSanitizer tells).
TEST_F(NetTest, DestroyingADebuggerLinkServerFreesItsClient) {
    const int32_t port = netpeer::FreePort();
    pzServer* server = new pzServer(false);
    ASSERT_EQ(server->Create(eSocketType_tcp, port, 4, true), 0);
    Peer peer = Peer::Connect(port);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (server->m_clientCount == 0 && std::chrono::steady_clock::now() < end) {
        server->Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(server->m_clientCount, 1);
    // Whatever the server said first is read, so that only the end of the stream is left to see.
    peer.Receive(net::kGreetingSize, 200);
    Guard_Destroy(server);
    EXPECT_TRUE(peer.Closed(500)) << "the debugger client's descriptor outlived its server";
}

// A client that stops reading while the game sends it a large packet. Either the peer's buffers fill
// while the send still waits for it, and the send gives up with part of the packet written (it fails,
// and so does the next), or, on a slow machine, the send's hold of the frame ends first and the rest
// waits in the socket, with the next packet queued behind it (or refused, when the peer has taken
// nothing for the write time-out by then and the connection ends there). Either way the peer takes
// nothing more, so the connection ends: the peer sees the start of the cut packet and then the end of the stream,
// never the packet behind it, and the server reports the client gone.
TEST_F(NetTest, APacketSentInPartDoesNotDesynchroniseTheStream) {
    const int32_t port = netpeer::FreePort();
    ASSERT_GE(Server(0, port, 4), 0);
    Peer peer = LoggedIn(port);
    const int32_t client = int32_t(OfType(1)[0]["socket"]);
    netevents::Events().clear();
    const int32_t big = Buffer_Create(8 << 20, 0, 1), small = Buffer_Create(5, 0, 1);
    memcpy(Buffer_Get(small)->m_data, "after", 5);
    const double first = Call("network_send_packet", {R(client), R(big), R(8 << 20)}).Num();
    double second = 0.0;
    const std::string log = CaptureConsole([&] { second = Call("network_send_packet", {R(client), R(small), R(5)}).Num(); });
    if (first < 0.0) {
        EXPECT_LT(second, 0.0) << "a packet went out behind one cut short";
    }
    // The rest of the first may have waited the whole write time-out by the second send, which then
    // ends the connection itself: refused, but only with the client reported gone.
    else if (second < 0.0)
        EXPECT_NE(log.find("closing the connection"), std::string::npos) << "a packet behind one still waiting was refused: " << log;
    else EXPECT_EQ(second, 17.0) << "a packet behind one still waiting was not queued";
    EXPECT_TRUE(PumpUntil([&] { return Count(2) == 1; }, 5000)) << "the server never reported the client gone";
    // The peer's view: the start of the cut packet, then the end of the stream.
    const Bytes received = peer.Receive(16u << 20, 1500);
    ASSERT_GE(received.size(), 12u);
    EXPECT_EQ(net::GetU32(received.data() + 8), uint32_t(8 << 20));
    EXPECT_LT(received.size(), size_t(12 + (8 << 20)));
    EXPECT_TRUE(peer.Closed(100));
    EXPECT_EQ(Count(3), 0u);
}

// The game's own socket after a synchronous connect, sending to a peer that does not read: the connect
// puts the descriptor back in blocking mode, so without a send time-out the send would block until the
// peer reads or goes and a stalled peer would freeze the game. The test closes the peer after 20 s to
// end such a wait (the write time-out is far shorter; the margin is for a loaded machine). 8 MB is many
// times what the system buffers for a peer that does not read, and its copy stays cheap under
// ThreadSanitizer (32 MB took seconds).
TEST_F(NetTest, ASendToAStalledPeerEndsAtTheWriteTimeOut) {
    const int32_t port = netpeer::FreePort();
    Peer listener = Peer::Listen(port);
    const int32_t socket = int32_t(Call("network_create_socket", {R(0)}).Num());
    ASSERT_EQ(Call("network_connect_raw", {R(socket), S("127.0.0.1"), R(port)}).Num(), 0.0);
    Peer stalled = listener.Accept();
    ASSERT_TRUE(stalled.Ok());
    const int32_t big = Buffer_Create(8 << 20, 0, 1);
    std::atomic<bool> done{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread sender([&] {
        Call("network_send_packet", {R(socket), R(big), R(8 << 20)});
        done = true;
    });
    kit::WaitFor([&] { return bool(done); }, 20, 10);
    const bool finished = done;
    if (!finished) stalled.Close();
    sender.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(finished) << "the send was still blocked after " << seconds << " s";
}

// Peers that connect to a framed server and never finish the login (silent, or with part of their
// proof): each is dropped once the handshake time-out has passed since its accept, with its place and
// its slot given back and no event (it never got in), so they cannot hold the server full. A client
// that logged in is never timed out.
TEST_F(NetTest, ClientsThatNeverProveThemselvesDoNotHoldTheServerFull) {
    const Bytes proof = Words({net::kClientProofWord1, net::kClientProofWord2, uint32_t(net::kClientProofSize), net::kClientProofWord4});
    const struct {
        const char* name;
        Bytes sent;  // what the two stalled peers send after the greeting
    } cases[] = {
        {"silent", {}},
        {"half a proof", netpeer::Slice(proof, 0, 8)},
        {"all but the proof's last byte", netpeer::Slice(proof, 0, 15)},
    };
    const int32_t port = netpeer::FreePort();
    ASSERT_GE(Server(0, port, 3), 0);
    Peer member = LoggedIn(port);
    Call("network_set_config", {R(0), R(250)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        netevents::Events().clear();
        Peer stalled1 = Peer::Connect(port);
        PumpFor(50);
        Peer stalled2 = Peer::Connect(port);
        PumpFor(50);
        for (Peer* p : {&stalled1, &stalled2}) {
            EXPECT_EQ(p->Receive(net::kGreetingSize, 1000).size(), size_t(net::kGreetingSize));
            if (!c.sent.empty()) {
                EXPECT_TRUE(p->Send(c.sent));
            }
        }
        PumpFor(800);  // three times the handshake time-out
        EXPECT_TRUE(stalled1.Closed(100));
        EXPECT_TRUE(stalled2.Closed(100));
        EXPECT_EQ(SlotsUsed(), 2) << "the server and the member that logged in";
        Peer player = LoggedIn(port);
        EXPECT_EQ(Count(1), 1u) << "only the player got in";
        EXPECT_EQ(Count(2), 0u) << "no disconnect for clients that never got in";
        player.Close();
        ASSERT_TRUE(PumpUntil([&] { return Count(2) == 1; }));
    }
    EXPECT_FALSE(member.Closed(50)) << "a client that logged in was timed out";
    EXPECT_EQ(SlotsUsed(), 2);
}

// A debugger link's server holds its client without a table slot: one that never logs in goes too.
TEST_F(NetTest, ADebuggerLinkThatNeverLogsInIsDropped) {
    const int32_t port = netpeer::FreePort();
    g_network_connect_timeout = 100;
    LocalServer server(false);
    ASSERT_EQ(server.Create(eSocketType_tcp, port, 1, true), 0);
    Peer silent = Peer::Connect(port);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    bool accepted = false;
    while (std::chrono::steady_clock::now() < end && (!accepted || server.m_clientCount > 0)) {
        server.Poll();
        accepted = accepted || server.m_clientCount > 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(accepted);
    EXPECT_EQ(server.m_clientCount, 0);
    EXPECT_EQ(silent.Receive(64, 500).size(), size_t(net::kGreetingSize));
    EXPECT_TRUE(silent.Closed(100));
}


// ---- Second review reproducers ----

// A framed send that fails before a byte went out (a UDP socket has no peer to send to, a server's
// listener is no connection) leaves nothing out of step: the socket was closed as if a packet had
// been cut: a bound UDP socket stopped receiving on its port and a server stopped accepting, for good.
TEST_F(NetTest, AFramedSendThatFailsAtOnceLeavesTheSocketWorking) {
    const int32_t payload = Buffer_Create(4, 0, 1);
    // Both UDP forms: the failed send, then a datagram to the port still arrives.
    auto udpStillReceives = [&](int32_t id, int32_t port) {
        ASSERT_GE(id, 0);
        EXPECT_LT(Call("network_send_packet", {R(id), R(payload), R(4)}).Num(), 0.0);
        netevents::Events().clear();
        Peer udp = Peer::Udp();
        ASSERT_TRUE(udp.SendTo(port, Text("still here")));
        EXPECT_TRUE(PumpUntil([&] { return Count(3) == 1; }, 1000)) << "the port no longer receives";
    };
    {
        SCOPED_TRACE("a bound UDP socket");
        const int32_t port = netpeer::FreePort(SOCK_DGRAM);
        udpStillReceives(int32_t(Call("network_create_socket_ext", {R(1), R(port)}).Num()), port);
    }
    {
        SCOPED_TRACE("a UDP server");
        const int32_t port = netpeer::FreePort(SOCK_DGRAM);
        udpStillReceives(Server(1, port, 4), port);
    }
    {
        SCOPED_TRACE("a TCP server");
        const int32_t port = netpeer::FreePort();
        const int32_t server = Server(0, port, 4);
        ASSERT_GE(server, 0);
        EXPECT_LT(Call("network_send_packet", {R(server), R(payload), R(4)}).Num(), 0.0);
        Peer client = Peer::Connect(port);
        EXPECT_TRUE(client.Ok()) << "the server's port no longer takes connections";
        PumpFor(200);
        EXPECT_EQ(client.Receive(net::kGreetingSize, 500).size(), size_t(net::kGreetingSize)) << "no greeting";
    }
}

// Reads what arrives on `peer` in `chunk`-byte steps with `pauseMs` between them until told to stop,
// the stream ends or `limitMs` passed: a peer that drains slowly but never stops draining.
struct SlowReader {
    std::atomic<bool> stop{false};
    std::atomic<size_t> received{0};
    std::thread thread;
    SlowReader(int fd, size_t chunk, int pauseMs, int limitMs) {
        thread = std::thread([this, fd, chunk, pauseMs, limitMs] {
            std::vector<uint8_t> bytes(chunk);
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
            while (!stop && std::chrono::steady_clock::now() < end) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 20) != 1) continue;
                const ssize_t r = recv(fd, bytes.data(), chunk, MSG_DONTWAIT);
                if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
                if (r > 0) received += size_t(r);
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            }
        });
    }
    ~SlowReader() {
        stop = true;
        thread.join();
    }
};

void SmallBuffers(int fd, int option) {
    const int size = 32 << 10;
    setsockopt(fd, SOL_SOCKET, option, &size, sizeof size);
}

// A client of the game's server that reads a trickle (16 KB every 20 ms, so every blocked send moves
// a little within the 120 ms write time-out) while the game sends it a 4 MB packet: the send may not
// hold the game's frame for as long as the peer cares to trickle (here some 5 s; a 64 MB packet would
// hold it for over a minute). It returns with the packet taken and most of it still kept in the
// socket, not sent; the reader's own limit (1.5 s, at most some 1.2 MB read) means a send that held
// on until the peer took everything could never succeed. The small buffers stand in for a link slower
// than loopback. The rest of the packet goes out in the following frames while the peer reads; once
// it stops reading, the connection ends after the write time-out and the server reports it gone.
TEST_F(NetTest, ATricklingClientCannotHoldTheFramePastTheWriteTimeOut) {
    const int32_t port = netpeer::FreePort();
    ASSERT_GE(Server(0, port, 4), 0);
    Peer peer = LoggedIn(port);
    const int32_t client = int32_t(OfType(1)[0]["socket"]);
    SmallBuffers(peer.fd(), SO_RCVBUF);
    SmallBuffers(g_SocketSlots[client].socket->m_descriptor, SO_SNDBUF);
    const int32_t size = 4 << 20;
    const int32_t big = Buffer_Create(size, 0, 1);
    double result = 0;
    int64_t keptAtReturn = 0;
    size_t atReturn = 0, later = 0;
    {
        SlowReader reader(peer.fd(), 16 << 10, 20, 1500);
        result = Call("network_send_packet", {R(client), R(big), R(size)}).Num();
        atReturn = reader.received;
        keptAtReturn = g_SocketSlots[client].socket ? g_SocketSlots[client].socket->UnsentBytes() : 0;
        PumpFor(600);  // frames while the peer still reads
        later = reader.received;
    }
    EXPECT_EQ(result, double(size) + 12) << "the packet was not taken for sending (or the send held on until the peer stopped)";
    EXPECT_GT(keptAtReturn, int64_t(size) / 2) << "the send held the frame while the peer took " << atReturn
                                                << " bytes instead of leaving the rest to the next frames";
    EXPECT_LT(atReturn, size_t(size) / 2);
    EXPECT_GT(later, atReturn) << "the rest of the packet did not follow in later frames";
    EXPECT_TRUE(PumpUntil([&] { return Count(2) == 1; }, 5000)) << "a peer that stopped reading kept its connection";
}

// The game's socket after an asynchronous connect keeps its descriptor non-blocking; a peer that
// drains steadily (64 KB every 10 ms, some 6 MB/s) but cannot take 8 MB within the 500 ms write
// time-out still gets the whole packet, sent over the following frames. The small buffers stand in for
// a link slower than loopback.
TEST_F(NetTest, ASteadilyReadingPeerGetsALargePacketAfterAnAsyncConnect) {
    const int32_t port = netpeer::FreePort();
    Peer listener = Peer::Listen(port);
    SmallBuffers(listener.fd(), SO_RCVBUF);
    const int32_t socket = int32_t(Call("network_create_socket", {R(0)}).Num());
    ASSERT_EQ(Call("network_connect_raw_async", {R(socket), S("127.0.0.1"), R(port)}).Num(), socket);
    ASSERT_TRUE(PumpUntil([&] { return Count(4) == 1; }));
    ASSERT_EQ(OfType(4)[0]["succeeded"], 1.0);
    Peer peer = listener.Accept();
    ASSERT_TRUE(peer.Ok());
    SmallBuffers(g_SocketSlots[socket].socket->m_descriptor, SO_SNDBUF);
    // A reader on a loaded machine may not run for a while: a time-out it can live with.
    Call("network_set_timeout", {R(socket), R(120), R(500)});
    const int32_t size = 8 << 20;
    const int32_t big = Buffer_Create(size, 0, 1);
    const int32_t after = Buffer_Create(5, 0, 1);
    memcpy(Buffer_Get(after)->m_data, "after", 5);
    double sent = 0, raw = 0;
    size_t received = 0;
    {
        SlowReader reader(peer.fd(), 64 << 10, 10, 20000);
        sent = Call("network_send_packet", {R(socket), R(big), R(size)}).Num();
        // Raw bytes sent while the packet still goes out follow it, never cut into it.
        raw = Call("network_send_raw", {R(socket), R(after), R(5)}).Num();
        // Generous for a loaded machine, where the reader gets far less than its 6 MB/s.
        PumpUntil([&] { return reader.received >= size_t(size) + 12 + 5; }, 20000);
        received = reader.received;
    }
    EXPECT_EQ(sent, double(size) + 12) << "the send gave up on a peer that never stopped reading";
    EXPECT_EQ(raw, 5.0);
    EXPECT_EQ(received, size_t(size) + 12 + 5);
}

// A logged-in client that sends 192 KB of empty framed packets (12 bytes each): every packet is an
// event with its own buffer and map, all alive until the frame dispatches them, so one frame that took
// them all would cost the game dearly (in the sanitizer build 30,293 packets from a 512 KB burst once
// took 56 s, the table searches growing with the square of the burst). A stream's packets are bounded
// per frame as datagrams are; the bytes behind wait for the next frames, and every packet arrives.
TEST_F(NetTest, AFloodOfEmptyPacketsIsSpreadOverFrames) {
    const size_t kFloodBytes = 192u << 10;
    const int32_t port = netpeer::FreePort();
    ASSERT_GE(Server(0, port, 4), 0);
    Peer peer = LoggedIn(port);
    const Bytes one = Framed({});
    Bytes flood;
    for (size_t i = 0; i < kFloodBytes / 12; ++i) flood.insert(flood.end(), one.begin(), one.end());
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        EXPECT_TRUE(peer.Send(flood));
        sent = true;
    });
    size_t most = 0, total = 0;
    double longest = 0;
    // A bound only against a hang: under ThreadSanitizer on a busy machine the frames of this loop
    // take far longer than they do in a game, and the loop ends as soon as every packet came.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while ((!sent || total < flood.size() / 12) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
        netevents::Events().clear();
        const auto start = std::chrono::steady_clock::now();
        Network_Process();  // one frame
        AsyncQueue_Drain();
        longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        most = std::max(most, Count(3));
        total += Count(3);
    }
    sender.join();
    EXPECT_EQ(total, flood.size() / 12);
    EXPECT_LE(most, 4096u) << "one frame posted " << most << " events and took " << longest << " s";
}

// A write time-out of 0 (or below) is none: a peer that stops reading is not dropped for it. To the
// system a zero send time-out is none too, and a blocking send would wait until the peer reads or
// goes, freezing the game: the send still ends within its bounded wait. The test closes the peer
// after 30 s to end such a wait (a guard against a hang, generous for a loaded machine).
TEST_F(NetTest, AZeroWriteTimeOutDoesNotLetASendBlockForEver) {
    const int32_t port = netpeer::FreePort();
    Peer listener = Peer::Listen(port);
    const int32_t socket = int32_t(Call("network_create_socket", {R(0)}).Num());
    ASSERT_EQ(Call("network_connect_raw", {R(socket), S("127.0.0.1"), R(port)}).Num(), 0.0);
    Peer stalled = listener.Accept();
    ASSERT_TRUE(stalled.Ok());
    Call("network_set_timeout", {R(socket), R(0), R(0)});
    const int32_t big = Buffer_Create(8 << 20, 0, 1);
    std::atomic<bool> done{false};
    std::atomic<double> packet{0}, raw{0};
    std::thread sender([&] {
        packet = Call("network_send_packet", {R(socket), R(big), R(8 << 20)}).Num();
        raw = Call("network_send_raw", {R(socket), R(big), R(8 << 20)}).Num();
        done = true;
    });
    kit::WaitFor([&] { return bool(done); }, 30, 10);
    const bool finished = done;
    if (!finished) stalled.Close();
    sender.join();
    EXPECT_TRUE(finished) << "the send was still blocked after 30 s";
    EXPECT_EQ(packet.load(), double(8 << 20) + 12) << "with no time-out the packet waits for the peer";
    PumpFor(300);
    EXPECT_FALSE(stalled.Closed(50)) << "with no time-out a peer that stopped reading was dropped";
}

}  // namespace nettest

}  // namespace Networking_test
