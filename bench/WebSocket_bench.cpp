// WebSocket and reliable UDP: 64 KB messages encoded (masked, as a client sends them) and decoded
// (header, unmasking); 64 KB messages echoed by a TLS peer on loopback through a wss client (both
// directions counted); and 10,000 reliable datagrams through the receive filter with its
// acknowledgement bookkeeping. Note the MB/s and datagrams/s.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Networking/NetProtocol.h"
#include "Files/Networking/Reliable.h"
#include "Files/Networking/Sockets/pzSocketM.h"
#include "Files/Networking/WebSocket.h"
#include "Files/Networking/pzSocket.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Files/Networking/TlsFixtures.h"
#include "Platform/Digest.h"

namespace WebSocket_bench {

namespace {

// One byte past what a frame's 16-bit length field can hold (65,535), so each message takes the
// 64-bit length form.
constexpr int64_t kMessage = 64 * 1024;

void BM_WebSocketEncodeDecode64K(benchmark::State& state) {
    // The 14 spare bytes fit the largest frame header: 2 fixed bytes, 8 of extended length and 4
    // of masking key.
    std::vector<uint8_t> payload(kMessage, 0x5A), frame(size_t(kMessage + 14));
    for (auto _ : state) {
        // Passed by address to the encoder and then used as the length to parse, so it starts
        // again from the full buffer size on each pass.
        int64_t size = int64_t(frame.size());
        WebSocket_EncodeFrame(frame.data(), &size, payload.data(), kMessage, true, false);
        WebSocketFrameHeader h;
        WebSocket_ParseHeader(frame.data(), size, &h);
        // Unmasks in place; the next pass encodes afresh from the untouched payload.
        WebSocket_Unmask(frame.data() + h.headerSize, h.length, h.key);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(state.iterations() * kMessage * 2);
}
BENCHMARK(BM_WebSocketEncodeDecode64K);

void BM_WssEcho64K(benchmark::State& state) {
    Network_SetFamilyOverride(0);
    const tlsfix::KeyCert ca = tlsfix::Make("Bench CA", {}, nullptr);
    // Issued by the CA above, whose certificate is written out and trusted below so that the
    // client can verify this peer.
    const tlsfix::KeyCert server = tlsfix::Make("localhost", {"localhost"}, &ca);
    // The process id keeps runs side by side from sharing one file.
    const std::string caPath = "/tmp/vantle_bench_ca_" + std::to_string(getpid()) + ".pem";
    tlsfix::WritePem(caPath, ca.cert);
    tlsfix::TrustFile trust(caPath);
    tlsfix::TlsPeer peer(server, false, 1 << 30);
    // Sockets are freed only through the guard.
    const std::unique_ptr<pzSocket, void (*)(pzSocket*)> owned(new pzSocket(7), [](pzSocket* s) { Guard_Destroy(s); });
    pzSocket& socket = *owned;
    // The URL carries the host name the certificate was made for, while the TCP connection below
    // goes to the numeric address.
    socket.m_wsURL = new WebSocketURL(WebSocketURL::Parse(("wss://localhost:" + std::to_string(peer.Port())).c_str(), true));
    // An early return still frees the socket through its deleter, before the peer and the trust
    // file, which were declared earlier.
    if (socket.Connect("127.0.0.1", peer.Port()) != 0) return state.SkipWithError("connect");
    socket.CreateWebSocketClient();
    if (socket.m_wsClient->WaitForHandshake(5000) != 1) return state.SkipWithError("handshake");
    std::vector<uint8_t> payload(kMessage, 0x33);
    for (auto _ : state) {
        socket.SendWebSocket(payload.data(), int32_t(kMessage), false, false);
        const uint8_t* message = nullptr;
        int32_t length = 0;
        bool text = false;
        // Polls without sleeping; the closed check ends the wait if the connection drops before
        // the echo arrives. Only one message is in flight at a time, so round-trip delay is part
        // of the figure.
        while (!socket.m_wsClient->ReceiveMessage(&message, &length, &text) && !socket.m_wsClient->IsClosed()) {
        }
        benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(state.iterations() * kMessage * 2);
    socket.DeleteWebSocketClient();
    socket.Close();
    remove(caPath.c_str());
}
// Wall-clock time, so the rate includes waiting that costs this thread no CPU.
BENCHMARK(BM_WssEcho64K)->UseRealTime();

void BM_ReliableFilter10000(benchmark::State& state) {
    // Static because the library may call this function several times while choosing an iteration
    // count; numbering carries on instead of repeating.
    static uint32_t sequence = 1;
    // 12 header bytes (checksum at 0, the value 1 at 4, sequence at 8) and 32 zero bytes of
    // payload.
    std::vector<std::vector<uint8_t>> datagrams(10000, std::vector<uint8_t>(12 + 32));
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& d : datagrams) {
            net::PutU32(d.data() + 4, 1);
            net::PutU32(d.data() + 8, sequence++);
            // Written last, since it covers the 40 bytes after itself, including the new sequence
            // number.
            net::PutU32(d.data(), CRC32_Calc(d.data() + 4, int32_t(d.size()) - 4));
        }
        state.ResumeTiming();
        for (auto& d : datagrams) {
            int32_t header = 0;
            benchmark::DoNotOptimize(Reliable_Filter(-1, d.data(), int32_t(d.size()), "127.0.0.1", 4000, &header));
        }
        // Timed too, once per batch, so its cost is spread over 10,000 datagrams.
        Reliable_Update();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    Reliable_FreeAll();
}
BENCHMARK(BM_ReliableFilter10000);

}  // namespace

}  // namespace WebSocket_bench
