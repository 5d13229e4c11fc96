// Starts a benchmark's game from a package built with the kit: loads it as the runner would and
// enters its first room.
#pragma once
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Files/Room/Room_Switch.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/MemoryManager.h"
#include "Vantle.h"
#include "kit/PackageWriter.h"

// The package block stays allocated for the process, as a loaded game's does.
inline bool Bench_StartGame(kit::Package& p) {
    const std::vector<uint8_t> bytes = p.Build();
    auto* block = static_cast<uint8_t*>(MM_Alloc(bytes.size()));
    std::memcpy(block, bytes.data(), bytes.size());
    if (!GameData_ReadHeaderPass(block, uint32_t(bytes.size()))) return false;
    if (!GameData_ProcessChunks(g_GamePackage.base, g_GamePackage.size) || !PrepareGame()) return false;
    Run_Start();
    return g_GameRunning;
}

// Runs `frames` frames of a game the benchmark started, unpaced, each iteration; answers how many
// ran in all. A game that did not start skips the benchmark and runs none.
inline double Bench_RunFrames(benchmark::State& state, bool started, int frames) {
    if (!started) {
        state.SkipWithError("the benchmark game did not start");
        return 0;
    }
    g_FramePacing = 0;
    for (auto _ : state)
        for (int f = 0; f < frames; ++f) Run_Frame();
    return double(frames) * double(state.iterations());
}
