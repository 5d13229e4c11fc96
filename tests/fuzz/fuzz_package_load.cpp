// The package loader on the input bytes: the header pass and the chunk pass (the bytecode verifier
// runs in them), then everything freed as the end of a game frees it.
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/MemoryManager.h"
#include "Vantle.h"
#include "fuzz/FuzzHost.h"
#include "kit/RuntimeState.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (4u << 20)) return -1;
    kit::ResetErrorState();
    fuzz::Guarded([&] {
        // As at start-up: errors are shown, not thrown, until the variable tables exist.
        Error_SetVariableTablesReady(false);
        // The loader owns the block (a memory-manager block, as the file reader makes).
        auto* block = static_cast<uint8_t*>(MM_Alloc(size + 1));
        if (size) std::memcpy(block, data, size);
        if (GameData_ReadHeaderPass(block, uint32_t(size))) GameData_ProcessChunks(g_GamePackage.base, g_GamePackage.size);
    });
    fuzz::Guarded([] { Runner_FreeAll(); });
    kit::ResetContainers();
    Error_SetVariableTablesReady(true);
    return 0;
}
