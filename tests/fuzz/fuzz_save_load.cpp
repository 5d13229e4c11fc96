// The saved-game loader on the input bytes, with a kit-built game running: the save is read as the frame start reads
// a queued game_load_buffer, then one frame runs on what it loaded.
// After a load that replaced the state, the game's own save puts it back.
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_GameSave.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Vantle.h"
#include "fuzz/FuzzGames.h"
#include "fuzz/FuzzHost.h"
#include "kit/RuntimeState.h"

namespace {
std::vector<uint8_t> s_good;


bool Load(const uint8_t* data, size_t size) {
    const int32_t index = Buffer_Create(int32_t(size ? size : 1), buffer_grow, 1);
    if (size) Buffer_WriteBytes(index, data, int32_t(size));
    const bool loaded = Game_LoadFromBuffer(Buffer_Get(index));
    Buffer_Free(index);
    return loaded;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietConsole();
    bool ok = false;
    fuzz::Guarded([&] {
        ok = fuzz::StartGame(fuzz::RoomsGame().Build(), fuzz::FreshDir("bundle"), fuzz::FreshDir("save"));
        fuzz::RunFrames(2);
        s_good = fuzz::SaveBytes();
    });
    if (!ok || s_good.empty()) {
        fprintf(stderr, "fuzz_save_load: the host game did not start\n");
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return -1;
    kit::ResetErrorState();
    VM_SetStepBudget(20000);
    bool loaded = false;
    fuzz::Guarded([&] {
        loaded = Load(data, size);
        if (loaded) {
            g_GameRunning = true;
            fuzz::RunFrames(1);
        }
    });
    VM_SetStepBudget(-1);
    if (loaded || !g_GameRunning || g_GameEndRequested) {
        g_GameEndRequested = false;
        g_GameRunning = true;
        fuzz::Guarded([] { Load(s_good.data(), s_good.size()); });
    }
    return 0;
}
