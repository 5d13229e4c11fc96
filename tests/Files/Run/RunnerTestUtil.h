// Loads kit-built packages through the runner's two passes for the runner and object tests, and
// frees everything afterwards as the end of a game does.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Break.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Room/Room_Switch.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Vantle.h"
#include "kit/PackageWriter.h"
#include "kit/RuntimeState.h"
#include "Files/Sprite/SpriteFixture.h"

namespace runtest {

// The package in a memory-manager block (the loader owns and frees it).
inline uint8_t* Block(const std::vector<uint8_t>& bytes) {
    auto* block = static_cast<uint8_t*>(MM_Alloc(bytes.size() + 1));
    std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

// Readies an in-process start of the package as the runner makes one (GameData_ReadHeaderPass on
// the block this gives, as Block does, then Runner_LoadGame and frames): no error state left from
// before, errors shown and not raised until the variable tables are ready, the run's globals fresh,
// no room pending and frames unpaced.
inline uint8_t* PrepareStart(const std::vector<uint8_t>& bytes) {
    kit::ResetErrorState();
    Error_SetVariableTablesReady(false);
    Run_InitGlobals();
    g_PendingRoom = ROOM_PENDING_NONE;
    g_FramePacing = 0;
    return Block(bytes);
}

// After such a start, however far it got: the game ended and everything freed as the runner's end
// does, and the globals left as a fresh process has them (no game running, no room pending, frames
// paced, the collector thread stopped, no error state).
inline void EndStartedGame() {
    Run_EndGame();
    g_GameRunning = false;
    g_PendingRoom = ROOM_PENDING_NONE;
    g_FramePacing = 1;
    Runner_FreeAll();
    GC_StopThread();
    kit::ResetErrorState();
}

class RunnerFixture : public ::testing::Test {
protected:
    // Errors raise and no error flag is left from earlier tests (it would skip clean-up events). Not
    // part of TearDown: tests end one game and load the next through it, and the error texts outlive a
    // game's end. The game starts unpaused: a pause left by a breakpoint an earlier test reached
    // keeps the first room from being entered and holds every frame.
    void SetUp() override {
        kit::ResetErrorState();
        if (Debug_IsPaused()) Debug_SetPaused(false);
    }
    // Both passes; between them beforeChunks runs (to register test built-ins).
    bool Load(kit::Package& package, void (*beforeChunks)() = nullptr) {
        std::vector<uint8_t> bytes = package.Build();
        return LoadBytes(bytes, beforeChunks);
    }
    bool LoadBytes(const std::vector<uint8_t>& bytes, void (*beforeChunks)() = nullptr) {
        uint8_t* block = Block(bytes);
        if (!GameData_ReadHeaderPass(block, uint32_t(bytes.size()))) return false;
        if (beforeChunks) beforeChunks();
        const bool ok = GameData_ProcessChunks(g_GamePackage.base, g_GamePackage.size);
        spritefix::Restore();
        return ok;
    }
    void TearDown() override {
        Runner_FreeAll();
        // Loading started the collector thread; the tests after this one start without it, as a
        // fresh process does.
        GC_StopThread();
        kit::ResetGameTimer();
        kit::ResetCollectorSettings();
        Error_SetVariableTablesReady(true);
    }
};

}  // namespace runtest
