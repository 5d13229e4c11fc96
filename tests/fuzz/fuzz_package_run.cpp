// A package started as the headless host starts one and run for a few frames under a step budget
// (a game that loops for ever ends the input instead of timing out), then ended and freed.
#include "Files/Code/VM_Exec.h"
#include "fuzz/FuzzHost.h"
#include "kit/RuntimeState.h"

namespace {
std::string s_bundle, s_save;
constexpr int64_t kSteps = 20000;  // backward branches and script calls over the whole input
constexpr int64_t kFrames = 4;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietConsole();
    s_bundle = fuzz::FreshDir("bundle");
    s_save = fuzz::FreshDir("save");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return -1;
    kit::ResetErrorState();
    VM_SetStepBudget(kSteps);
    bool started = false;
    fuzz::Guarded([&] {
        started = fuzz::StartGame(std::vector<uint8_t>(data, data + size), s_bundle, s_save);
        if (started) fuzz::RunFrames(kFrames);
    });
    // The end of the game runs code too (clean-up and game-end events): it gets a budget of its own.
    VM_SetStepBudget(kSteps);
    fuzz::Guarded([] { fuzz::FinishGame(); });
    VM_SetStepBudget(-1);
    kit::ResetContainers();
    kit::ResetPendingGame();
    return 0;
}
