// SDL2's function table: one outcome for the process, whichever facility asks first.
#include "host/Host_Sdl.h"

#include <atomic>

namespace {

constexpr HostLibraryEntry<HostSdl> kSdlTable[] = {HOST_SDL_FUNCTIONS(HOST_LIBRARY_ENTRY)};

// Set once the table resolved, for the callers that only close or read what SDL opened.
std::atomic<const HostSdl*> s_Loaded{nullptr};

}  // namespace

const HostSdl* Host_Sdl(std::string* error) {
    const HostSdl* sdl = Host_Libraries_Table<kSdlTable>(error);
    if (sdl) s_Loaded.store(sdl, std::memory_order_release);
    return sdl;
}

const HostSdl* Host_Sdl_Loaded() { return s_Loaded.load(std::memory_order_acquire); }
