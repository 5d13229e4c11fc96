// The debugger link's cost per frame: the tick with a server listening and no debugger, with an
// idle debugger attached, and with nothing started (what every game without --debugger pays).
#include <benchmark/benchmark.h>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Networking/NetProtocol.h"
#include "Files/Runner/Runner_GameData.h"
#include "kit/LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace DebugLink_bench {

namespace {

void Prepare() {
    static bool ready = [] {
        Buffer_Manager_Init();
        return true;
    }();
    (void)ready;
    Debug_ResetLink();
    g_GameHeader.newFormat = true;
}

void BM_DebugTickNoServer(benchmark::State& state) {
    Prepare();
    for (auto _ : state) Debug_Tick();
}
BENCHMARK(BM_DebugTickNoServer);

void BM_DebugTickListening(benchmark::State& state) {
    Prepare();
    if (!DebugServer_Start(kit::FreePort())) {
        state.SkipWithError("no server");
        return;
    }
    for (auto _ : state) Debug_Tick();
    Debug_ResetLink();
}
BENCHMARK(BM_DebugTickListening)->Unit(benchmark::kMicrosecond);

// A debugger attached and silent: the tick polls its socket too.
void BM_DebugTickIdleDebugger(benchmark::State& state) {
    Prepare();
    const int32_t port = kit::FreePort();
    if (!DebugServer_Start(port)) {
        state.SkipWithError("no server");
        return;
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = kit::LoopbackAddress(port);
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        state.SkipWithError("no connection");
        return;
    }
    for (int i = 0; i < 5; ++i) Debug_Tick();
    uint8_t greeting[net::kGreetingSize];
    (void)!recv(fd, greeting, sizeof greeting, MSG_WAITALL);
    uint8_t proof[net::kClientProofSize];
    net::PutU32(proof, net::kClientProofWord1);
    net::PutU32(proof + 4, net::kClientProofWord2);
    net::PutU32(proof + 8, uint32_t(net::kClientProofSize));
    net::PutU32(proof + 12, net::kClientProofWord4);
    (void)!send(fd, proof, sizeof proof, 0);
    for (int i = 0; i < 1000 && !Debug_IsConnected(); ++i) Debug_Tick();
    if (!Debug_IsConnected()) state.SkipWithError("no login");
    for (auto _ : state) Debug_Tick();
    close(fd);
    Debug_ResetLink();
}
BENCHMARK(BM_DebugTickIdleDebugger)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace DebugLink_bench
