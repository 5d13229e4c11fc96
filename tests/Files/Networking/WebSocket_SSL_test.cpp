// Secure WebSocket over loopback with certificates made here: a wss client swaps messages with a TLS
// peer; the chain is checked against SSL_CERT_FILE and the identity without partial wildcards; a
// peer that never answers the hello runs the handshake out of time; streams share one context.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Files/Networking/WebSocket.h"
#include "NetEvents.h"
#include "TlsFixtures.h"
#include "WssFixture.h"

// A socket a test keeps on its own stack: no table reaches it.
struct SslLocalSocket final : pzSocket {
    using pzSocket::pzSocket;
    ~SslLocalSocket() override = default;
};

namespace WebSocket_SSL_test {

using netevents::Console;
using netevents::Has;

class WssTest : public tlsfix::WssFixture {
protected:
    // A TLS stream for the host over a TCP connection to the port; steps its handshake to the end.
    int32_t Handshake(int32_t port, const char* host, std::string* log) {
        SslLocalSocket socket(7);
        // The log lines checked by the tests name the socket by this id, as in "Socket(9): SSL
        // handshake failed."
        socket.m_networkId = 9;
        // A failed TCP connect gives -1, which no test expects, so it can't pass for a refused
        // certificate (2).
        if (socket.Connect("127.0.0.1", port) != 0) return -1;
        // Declared after the socket, so it is destroyed first, while the socket it was made with
        // still exists.
        std::unique_ptr<RawWebSocketClientStream> stream(WebSocket_MakeSSLStream(&socket, host));
        int32_t r = 0;
        *log = Console([&] {
            // If five seconds pass without an outcome, r is still 0, which no test expects either,
            // so a stuck handshake shows up as a failure.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            // Connect makes one step at a time: 0 means still under way, 1 done, 2 failed. The
            // short sleep gives the peer time to answer between steps.
            while ((r = stream->Connect()) == 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
        return r;
    }
};

TEST_F(WssTest, AWssClientSwapsMessagesWithATlsPeer) {
    const tlsfix::KeyCert server = tlsfix::Make("localhost", {"localhost"}, &ca);
    tlsfix::TlsPeer peer(server, false, 2);
    const int32_t s = Socket(7);
    const std::string url = "wss://localhost:" + std::to_string(peer.Port()) + "/echo";
    ASSERT_EQ(Call("network_connect_raw", {R(s), S(url.c_str()), R(0)}).Num(), 0);
    EXPECT_EQ(Call("network_send_raw", {R(s), R(BufferOf("hi")), R(2), R(2)}).Num(), 2);
    ASSERT_TRUE(PumpUntil([&] { return Count(3) == 1; }));
    // 70000 bytes pass 65535, so the frame needs the 64-bit length form, and they also span at
    // least five TLS records of at most 16384 bytes each. The echo must come back as one message
    // all the same.
    EXPECT_EQ(Call("network_send_raw", {R(s), R(BufferOf(std::string(70000, 'b'))), R(70000), R(1)}).Num(), 70000);
    ASSERT_TRUE(PumpUntil([&] { return Count(3) == 2; }, 5000));
    const std::vector<netevents::NetEvent> data = OfType(3);
    EXPECT_EQ(data[0].Data(), "echo:hi");
    EXPECT_EQ(data[0]["message_type"], 2);
    EXPECT_EQ(data[1].Data(), "echo:" + std::string(70000, 'b'));
    EXPECT_EQ(data[1]["message_type"], 1);
    Call("network_destroy", {R(s)});
}

TEST_F(WssTest, TheChainMustBeTrustedAndNameTheHostWithWholeWildcards) {
    const tlsfix::KeyCert stranger = tlsfix::Make("Unknown CA", {}, nullptr);
    struct Case {
        const char* name;
        std::vector<std::string> names;
        bool unknownIssuer;
        const char* host;
        int32_t result;
        const char* line;
    } cases[] = {
        {"host named", {"localhost"}, false, "localhost", 1, nullptr},
        {"another host", {"other.test"}, false, "localhost", 2, "verifySSLCertificateChainApple: Certificate trusted, but ID check failed"},
        {"partial wildcard", {"w*.example.test"}, false, "www.example.test", 2, "Certificate trusted, but ID check failed"},
        {"whole wildcard", {"*.example.test"}, false, "www.example.test", 1, nullptr},
        {"unknown CA", {"localhost"}, true, "localhost", 2, "verifySSLCertificateChainApple: Certificate not trusted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The unknown CA case still names localhost correctly, so trust in the issuer is the one
        // thing that can fail there.
        const tlsfix::KeyCert server = tlsfix::Make(c.names[0], c.names, c.unknownIssuer ? &stranger : &ca);
        tlsfix::TlsPeer peer(server, false);
        std::string log;
        EXPECT_EQ(Handshake(peer.Port(), c.host, &log), c.result) << log;
        if (c.line) {
            EXPECT_TRUE(Has(log, c.line)) << log;
            EXPECT_TRUE(Has(log, "Socket(9): SSL handshake failed.")) << log;
        }
    }
}

TEST_F(WssTest, AMutePeerRunsTheHandshakeOutOfTime) {
    const tlsfix::KeyCert server = tlsfix::Make("localhost", {"localhost"}, &ca);
    tlsfix::TlsPeer peer(server, true);
    // Far below the five second bound in Handshake, so a result of 2 comes from the stream's own
    // expiry and not from the test giving up.
    g_network_connect_timeout = 300;
    const auto start = std::chrono::steady_clock::now();
    std::string log;
    EXPECT_EQ(Handshake(peer.Port(), "localhost", &log), 2);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(Has(log, "Socket(9): SSL handshake expired (start=")) << log;
    // Only a lower bound: a slow machine may take longer, but expiring sooner would cut off peers
    // that still had time.
    EXPECT_GE(ms, 300);
}

TEST_F(WssTest, StreamsShareOneContextFreedAfterTheLast) {
    SslLocalSocket a(7), b(7);
    EXPECT_FALSE(WebSocket_SSLContextAlive());
    // Neither socket is connected: making a stream is enough to create the shared context. The
    // streams are raw pointers so that the test can look at the context between the two deletions.
    RawWebSocketClientStream* first = WebSocket_MakeSSLStream(&a, "localhost");
    RawWebSocketClientStream* second = WebSocket_MakeSSLStream(&b, "localhost");
    EXPECT_EQ(WebSocket_SSLStreamCount(), 2);
    delete first;
    EXPECT_TRUE(WebSocket_SSLContextAlive());
    delete second;
    EXPECT_FALSE(WebSocket_SSLContextAlive());
    EXPECT_EQ(WebSocket_SSLStreamCount(), 0);
}

}  // namespace WebSocket_SSL_test
