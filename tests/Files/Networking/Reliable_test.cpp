// Reliable UDP over loopback with a test clock: duplicates, checksums, raw datagrams at a reliable
// socket, short datagrams, batched acknowledgements, resends one per frame, and peers that only
// acknowledge each other. Every wait is bounded.
#include <gtest/gtest.h>

#include <string>

#include "Files/Networking/NetProtocol.h"
#include "Files/Networking/Reliable.h"
#include "NetEvents.h"
#include "NetPeer.h"
#include "Platform/Digest.h"

namespace Reliable_test {

using netpeer::Bytes;
using netpeer::Peer;

// Microseconds, judging by the steps the tests add (1100000 to pass a one-second limit). It is
// shared by the tests here and is not reset between them, so they only add to it and work with
// differences, not absolute times.
int64_t s_now = 1000000;
int64_t TestClock() { return s_now; }

// Returns what fn prints to stdout. GoogleTest allows one stdout capture at a time, so calls must
// not be nested.
template <class Fn>
std::string Console(Fn fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

// A reliable datagram as a peer writes it; a wrong CRC when asked.
Bytes Datagram(uint8_t kind, uint32_t sequence, const std::string& payload, bool badCrc = false) {
    // Layout: checksum at 0, kind at 4, sequence at 8, payload from 12.
    Bytes d(12 + payload.size());
    net::PutU32(d.data() + 4, kind);
    net::PutU32(d.data() + 8, sequence);
    memcpy(d.data() + 12, payload.data(), payload.size());
    // Written last because the checksum covers everything after its own four bytes. The XOR flips
    // one bit, leaving the rest of the datagram well formed.
    net::PutU32(d.data(), CRC32_Calc(d.data() + 4, int32_t(d.size()) - 4) ^ (badCrc ? 1u : 0u));
    return d;
}

// The datagrams waiting at a peer (each whole), bounded in time.
std::vector<Bytes> Drain(Peer& peer, int timeoutMs = 100) {
    std::vector<Bytes> out;
    for (;;) {
        pollfd p{peer.fd(), POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) break;
        // Larger than the biggest UDP payload, so recv never cuts a datagram short.
        Bytes d(70000);
        const ssize_t r = recv(peer.fd(), d.data(), d.size(), 0);
        if (r < 0) break;
        d.resize(size_t(r));
        out.push_back(d);
        // The full wait is only for the first datagram; after that, 20 ms of silence ends the
        // drain.
        timeoutMs = 20;
    }
    return out;
}

class ReliableTest : public netevents::NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        // Saved before the assertion below can fail, so TearDown has the right clock to put back.
        previousClock = Reliable_SetClock(TestClock);
        port = netpeer::FreePort();
        socket = int32_t(Call("network_create_socket_ext", {R(1), R(port)}).Num());
        ASSERT_GE(socket, 0);
        Call("network_set_config", {R(2), R(socket)});
        peer = Peer::Udp();
    }
    void TearDown() override {
        Reliable_SetClock(previousClock);
        NetFixture::TearDown();
    }
    // One frame with no waiting, so a test can tie what was sent to an exact number of frames.
    void Frame() {
        Network_Process();
        AsyncQueue_Drain();
    }
    ReliableClockFn previousClock = nullptr;
    int32_t port = 0, socket = -1;
    Peer peer;
};

TEST_F(ReliableTest, ADuplicateIsDeliveredOnceAndBadOrShortDatagramsNever) {
    const Bytes d = Datagram(1, 7, "once");
    std::string log = Console([&] {
        peer.SendTo(port, d);
        peer.SendTo(port, d);
        PumpUntil([&] { return Count(3) == 1; });
        // The pump above stops at the first event; this extra time lets a wrongly delivered
        // duplicate show up in the count.
        PumpFor(50);
    });
    ASSERT_EQ(Count(3), 1u);
    EXPECT_EQ(OfType(3)[0].Data(), "once");
    EXPECT_NE(log.find("Already received packet 7 from 127.0.0.1:" + std::to_string(peer.Port())), std::string::npos) << log;
    log = Console([&] {
        // Sequence 8 is new, so only the checksum can be the reason for the drop, not duplicate
        // detection.
        peer.SendTo(port, Datagram(1, 8, "bad", true));
        // Lengths 1 to 11, all below the 12-byte header, each with its own sequence so none passes
        // for a duplicate.
        for (size_t n = 1; n < 12; ++n) {
            Bytes shortOne = Datagram(1, 100 + uint32_t(n), "");
            shortOne.resize(n);
            // From 8 bytes on, the checksum is made valid for the cut length, leaving the size as
            // the only fault.
            if (n >= 8) net::PutU32(shortOne.data(), CRC32_Calc(shortOne.data() + 4, int32_t(n) - 4));
            peer.SendTo(port, shortOne);
        }
        PumpFor(100);
    });
    EXPECT_EQ(Count(3), 1u);
    EXPECT_NE(log.find("RELY: crc on incoming packet from 127.0.0.1:" + std::to_string(peer.Port()) + " does not match, discarding!"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("(too short).  discarding!"), std::string::npos) << log;
    // A plain kind (no sequence) is delivered from offset 8.
    Bytes plain(8 + 5);
    net::PutU32(plain.data() + 4, 0);
    memcpy(plain.data() + 8, "plain", 5);
    // Covers 9 of the 13 bytes: the kind and the five letters.
    net::PutU32(plain.data(), CRC32_Calc(plain.data() + 4, int32_t(plain.size()) - 4));
    peer.SendTo(port, plain);
    ASSERT_TRUE(PumpUntil([&] { return Count(3) == 2; }));
    EXPECT_EQ(OfType(3)[1].Data(), "plain");
}

TEST_F(ReliableTest, ARawDatagramAtAReliableSocketIsDropped) {
    const int32_t sender = int32_t(Call("network_create_socket", {R(1)}).Num());
    // 14 bytes, longer than the 12-byte header, so the checksum rejects it rather than the length
    // check.
    const int32_t b = BufferOf("raw bytes here");
    std::string log = Console([&] {
        Call("network_send_udp_raw", {R(sender), S("127.0.0.1"), R(port), R(b), R(14)});
        PumpFor(100);
    });
    EXPECT_EQ(Count(3), 0u);
    EXPECT_NE(log.find("does not match, discarding!"), std::string::npos) << log;
}

TEST_F(ReliableTest, ThreeHundredInASecondAreAllAcknowledged) {
    Console([&] {
        // In batches the socket's receive queue holds; the test clock stands still meanwhile.
        for (uint32_t i = 1; i <= 300; ++i) {
            peer.SendTo(port, Datagram(1, i, "x"));
            if (i % 50 == 0) PumpUntil([&] { return Count(3) == i; });
        }
    });
    ASSERT_EQ(Count(3), 300u);
    std::vector<Bytes> acks = Drain(peer);
    ASSERT_EQ(acks.size(), 1u) << "the full ring goes at once";
    // 254 sequences of four bytes after the header: 1028 bytes, holding 1 to 254 in order of
    // arrival.
    EXPECT_EQ(acks[0].size(), 12u + 254 * 4);
    EXPECT_EQ(acks[0][4], 2);
    EXPECT_EQ(net::GetU32(acks[0].data() + 12), 1u);
    EXPECT_EQ(net::GetU32(acks[0].data() + 12 + 253 * 4), 254u);
    Frame();
    EXPECT_TRUE(Drain(peer, 30).empty()) << "the rest waits for the second";
    // Just over a second, which releases the remaining 300 - 254 = 46 sequences, starting at 255.
    s_now += 1100000;
    Frame();
    acks = Drain(peer);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].size(), 12u + 46 * 4);
    EXPECT_EQ(net::GetU32(acks[0].data() + 12), 255u);
}

TEST_F(ReliableTest, UnansweredDatagramsAreResentEveryThreeSecondsOnePerFrame) {
    for (const char* text : {"one", "two", "three"}) {
        const int32_t b = BufferOf(text);
        // The result counts payload bytes only, without the 12-byte header.
        EXPECT_EQ(Call("network_send_udp", {R(socket), S("127.0.0.1"), R(peer.Port()), R(b), R(int(strlen(text)))}).Num(),
                  double(strlen(text)));
    }
    std::vector<Bytes> sent = Drain(peer);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(std::string(sent[0].begin() + 12, sent[0].end()), "one");
    EXPECT_EQ(net::GetU32(sent[0].data()), CRC32_Calc(sent[0].data() + 4, int32_t(sent[0].size()) - 4));
    s_now += 2900000;
    Frame();
    EXPECT_TRUE(Drain(peer, 30).empty());
    // 3.1 seconds since sending: all three are overdue together, yet each frame resends just one,
    // oldest first.
    s_now += 200000;
    for (int frame = 0; frame < 3; ++frame) {
        Frame();
        const std::vector<Bytes> again = Drain(peer, 50);
        ASSERT_EQ(again.size(), 1u) << "frame " << frame;
        // A resend is byte for byte the same, sequence included, which lets the receiver recognise
        // a duplicate.
        EXPECT_EQ(again[0], sent[size_t(frame)]);
    }
    // Each resend restarts that datagram's wait, so with the clock still, a fourth frame sends
    // nothing.
    Frame();
    EXPECT_TRUE(Drain(peer, 30).empty());
    // Acknowledging the first two leaves only the third to resend.
    Bytes ack = Datagram(2, 500, "");
    ack.resize(12 + 8);
    net::PutU32(ack.data() + 12, net::GetU32(sent[0].data() + 8));
    net::PutU32(ack.data() + 16, net::GetU32(sent[1].data() + 8));
    // Computed again because Datagram's checksum covered only the header, before the two sequences
    // were appended.
    net::PutU32(ack.data(), CRC32_Calc(ack.data() + 4, int32_t(ack.size()) - 4));
    // Compared as a difference, so entries already pending from elsewhere don't matter.
    const int32_t before = Reliable_PendingCount();
    peer.SendTo(port, ack);
    PumpUntil([&] { return Reliable_PendingCount() == before - 2; }, 1000);
    EXPECT_EQ(Reliable_PendingCount(), before - 2);
    EXPECT_EQ(Count(3), 0u) << "acknowledgements are not data";
}

TEST_F(ReliableTest, PeersThatOnlyAcknowledgeSendOneDatagramEachPerSecond) {
    const int32_t otherPort = netpeer::FreePort();
    const int32_t other = int32_t(Call("network_create_socket_ext", {R(1), R(otherPort)}).Num());
    Call("network_set_config", {R(2), R(other)});
    const int32_t b = BufferOf("hello");
    EXPECT_EQ(Call("network_send_udp", {R(socket), S("127.0.0.1"), R(otherPort), R(b), R(5)}).Num(), 5);
    ASSERT_TRUE(PumpUntil([&] { return Count(3) == 1; }));
    // Read after "hello" has arrived, so that datagram is not counted.
    const uint32_t start = Reliable_NextSequence();
    // Ten seconds of frames, a quarter second apart.
    for (int i = 0; i < 40; ++i) {
        s_now += 250000;
        Frame();
        // Real time for loopback delivery; the second frame then handles the arrivals at the same
        // test time.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Frame();
    }
    // Both sockets draw on this one counter, so two peers at one datagram a second give about 20
    // in ten seconds. The bounds leave room for timing; acknowledgements answered at once would go
    // far beyond 22.
    const uint32_t sent = Reliable_NextSequence() - start;
    EXPECT_GE(sent, 14u);
    EXPECT_LE(sent, 22u);
    EXPECT_EQ(Count(3), 1u);
    EXPECT_LE(Reliable_PendingCount(), 2);
}

}  // namespace Reliable_test
