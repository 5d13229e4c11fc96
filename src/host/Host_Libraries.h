// Shared libraries the run-time opens when a facility is first used instead of at every start (the
// media libraries behind the video player, the HTTP client's): a table of their functions is resolved
// in one go, all or nothing.
#pragma once
#include <cstddef>
#include <string>

// One function a table wants: the library's SONAME (its major version included, the one the
// headers were built against) and the function's name.
struct HostLibraryFunction {
    const char* library;
    const char* name;
};

// Opens each library named (a library stays open for the life of the process: threads may still run
// in it, and the leak checker reads its data at exit) and resolves every function into
// `addresses[i]`. All or nothing: on failure every address is null and `error` reads
// "LIBRARY could not be loaded: REASON" or "LIBRARY has no NAME". Safe from any thread.
bool Host_Libraries_Resolve(const HostLibraryFunction* functions, size_t count, void** addresses, std::string* error);
