// The shared-library loader: dlopen by SONAME, dlsym by name; libraries are never closed.
#include "host/Host_Libraries.h"

#include <dlfcn.h>

#include <cstring>

// No lock: the system's loader serialises opens itself, and the text dlerror gives is the calling
// thread's own.
bool Host_Libraries_Resolve(const HostLibraryFunction* functions, size_t count, void** addresses, std::string* error) {
    std::string failure;
    const char* open = nullptr;
    void* handle = nullptr;
    for (size_t i = 0; i < count && failure.empty(); ++i) {
        const HostLibraryFunction& f = functions[i];
        // Entries come grouped by library: each is opened once here (the system counts repeated
        // opens of a library and hands back the one already loaded).
        if (!open || std::strcmp(open, f.library) != 0) {
            dlerror();
            handle = dlopen(f.library, RTLD_NOW | RTLD_LOCAL);
            open = f.library;
            if (!handle) {
                const char* reason = dlerror();
                failure = std::string(f.library) + " could not be loaded: " + (reason ? reason : "unknown error");
                break;
            }
        }
        dlerror();
        addresses[i] = dlsym(handle, f.name);
        if (!addresses[i]) {
            // Null with no error: the library defines the name with no address behind it.
            const char* reason = dlerror();
            failure = std::string(f.library) + " has no " + f.name + ": " + (reason ? reason : "its address is null");
        }
    }
    if (failure.empty()) return true;
    for (size_t i = 0; i < count; ++i) addresses[i] = nullptr;
    if (error) *error = failure;
    return false;
}
