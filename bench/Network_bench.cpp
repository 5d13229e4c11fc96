// The network step: a frame's worth of framed 1 KB packets (10,000) from a game's socket to its own
// framed server over loopback, parsed and posted as data events; and the step over a full table of
// 64 idle slots (a server, 31 connected sockets, their 31 accepted clients and a UDP socket).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Networking/Sockets/pzSocketM.h"
#include "Files/Networking/pzServer.h"
#include "Files/Networking/pzSocket.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "kit/LoopbackPort.h"

namespace Network_bench {

namespace {

// A framed server in a slot and `clients` game sockets connected to it (each with its accepted
// client in a slot of its own). Returns the sockets' slots.
std::vector<int32_t> ServerWithClients(int32_t clients) {
    static bool ready = [] {
        Buffer_Manager_Init();
        Network_SetFamilyOverride(0);
        return true;
    }();
    (void)ready;
    Network_FreeAll();
    const int32_t port = kit::FreePort();
    const int32_t slot = AllocSocketSlot();
    pzServer* server = new pzServer(false);
    server->Create(0, port, 1014, false);
    g_SocketSlots[slot].server = server;
    server->SetNetworkId(slot);
    std::vector<int32_t> sockets;
    for (int32_t i = 0; i < clients; ++i) {
        const int32_t s = AllocSocketSlot();
        pzSocket* socket = new pzSocket(0);
        socket->m_networkId = s;
        socket->AllocReceiveBuffer(65536);
        g_SocketSlots[s].socket = socket;
        ConnectWrap(socket, "127.0.0.1", port, true);
        sockets.push_back(s);
    }
    Network_Process();
    AsyncQueue_Clear();
    return sockets;
}

void BM_FramedPacketsPerFrame(benchmark::State& state) {
    const std::vector<int32_t> sockets = ServerWithClients(1);
    pzSocket* sender = g_SocketSlots[sockets[0]].socket;
    sender->SetTimeouts(2000, 2000);
    const std::vector<uint8_t> payload(1024, 0x42);
    constexpr int kPackets = 10000, kBatch = 50;
    int64_t events = 0;
    for (auto _ : state) {
        for (int sent = 0; sent < kPackets; sent += kBatch) {
            for (int i = 0; i < kBatch; ++i) sender->WritePacket(payload.data(), int32_t(payload.size()));
            Network_Process();
        }
        // Whatever the transport still holds arrives within the frame (bounded: a loaded machine's
        // loopback may hand the last bytes over late).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (AsyncQueue_Count() < kPackets && std::chrono::steady_clock::now() < until) Network_Process();
        events += AsyncQueue_Count();
        state.PauseTiming();
        AsyncQueue_Clear();
        state.ResumeTiming();
    }
    state.counters["events"] = double(events);
    if (events != int64_t(kPackets) * int64_t(state.iterations())) state.SkipWithError("packets were lost");
    state.SetItemsProcessed(int64_t(kPackets) * int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(kPackets) * 1036 * int64_t(state.iterations()));
    Network_FreeAll();
}
BENCHMARK(BM_FramedPacketsPerFrame)->Unit(benchmark::kMillisecond);

void BM_IdleFrameOver64Slots(benchmark::State& state) {
    ServerWithClients(31);
    const int32_t udp = AllocSocketSlot();
    pzSocket* socket = new pzSocket(1);
    socket->AllocReceiveBuffer(65536);
    socket->m_descriptor = socket->CreateOSSocket();
    g_SocketSlots[udp].socket = socket;
    int32_t used = 0;
    for (const SocketSlot& s : g_SocketSlots) used += s.used;
    if (used != kSocketSlots) state.SkipWithError("the table is not full");
    for (auto _ : state) Network_Process();
    if (AsyncQueue_Count() != 0) state.SkipWithError("an idle frame posted events");
    Network_FreeAll();
}
BENCHMARK(BM_IdleFrameOver64Slots)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace Network_bench
