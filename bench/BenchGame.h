// Starts a benchmark's game from a package built with the kit: loads it as the runner would and
// enters its first room.
#pragma once
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Room/Room_Switch.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/MemoryManager.h"
#include "Vantle.h"
#include "kit/PackageWriter.h"

// Reads a built package's chunks as the runner does, without starting the game. The package block
// stays allocated for the process (or until Runner_FreeAll), as a loaded game's does.
inline bool Bench_LoadBytes(const std::vector<uint8_t>& bytes) {
    auto* block = static_cast<uint8_t*>(MM_Alloc(bytes.size()));
    std::memcpy(block, bytes.data(), bytes.size());
    return GameData_ReadHeaderPass(block, uint32_t(bytes.size())) &&
           GameData_ProcessChunks(g_GamePackage.base, g_GamePackage.size);
}
inline bool Bench_LoadPackage(kit::Package& p) { return Bench_LoadBytes(p.Build()); }

// A built-in's routine by name (null when there is none).
inline BuiltinRoutine Bench_Routine(const char* name) {
    BuiltinRoutine routine = nullptr;
    Function_GetInfo(Function_Find(name), nullptr, &routine, nullptr);
    return routine;
}

inline bool Bench_StartGame(kit::Package& p) {
    if (!Bench_LoadPackage(p) || !PrepareGame()) return false;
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
