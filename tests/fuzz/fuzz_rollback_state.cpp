// The rollback state reader on the input bytes, with a kit-built game of managed objects running:
// the bytes are loaded as a frame state from elsewhere (no id list), a frame runs on what was
// loaded, one managed value is read, and the bytes are compared with a good state by the diff
// report. The good state is loaded again after each input.
#include <unordered_set>
#include <vector>

#include "Files/Code/VM_Exec.h"
#include "Files/Multiplayer/Multiplayer_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Vantle.h"
#include "fuzz/FuzzBuiltins.h"
#include "fuzz/FuzzGames.h"
#include "fuzz/FuzzHost.h"
#include "kit/RuntimeState.h"

namespace {
std::vector<uint8_t> s_good;

bool Load(const std::vector<uint8_t>& bytes) {
    return Rollback_ReadFrameState(bytes.data(), int32_t(bytes.size()), nullptr, 0) != 0;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietConsole();
    bool ok = false;
    fuzz::Guarded([&] {
        ok = fuzz::StartGame(fuzz::ManagedGame().Build(), fuzz::FreshDir("bundle"), fuzz::FreshDir("save"));
        fuzz::RunFrames(2);
        s_good = fuzz::RollbackStateBytes(2);
    });
    if (!ok || s_good.empty()) {
        fprintf(stderr, "fuzz_rollback_state: the host game did not start\n");
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return -1;
    const std::vector<uint8_t> input(data, data + size);
    kit::ResetErrorState();
    VM_SetStepBudget(20000);
    fuzz::Guarded([&] {
        if (Load(input)) {
            g_GameRunning = true;
            fuzz::RunFrames(1);
            const fuzz::Value ball = fuzz::Call("instance_find", {1.0, 0.0});
            fuzz::Call("variable_instance_get", {ball, "held"});
        }
    });
    fuzz::Guarded([&] {
        std::unordered_set<const void*> visited;
        Rollback_DiffStates(&visited, s_good.data(), int32_t(s_good.size()), input.data(), int32_t(input.size()));
    });
    VM_SetStepBudget(-1);
    g_GameEndRequested = false;
    g_GameRunning = true;
    fuzz::Guarded([] { Load(s_good); });
    return 0;
}
