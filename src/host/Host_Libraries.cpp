// The shared-library loader: dlopen by SONAME, dlsym by name; libraries are never closed.
#include "host/Host_Libraries.h"

#include <dlfcn.h>

#include <cstring>

namespace {

// The system's reasons name the library or the function again; the messages name each once.

// "LIBRARY could not be loaded: REASON", without the "LIBRARY: " the system's reason starts with
// (a path it names instead says which file failed, and stays).
std::string CouldNotLoad(const char* library, const char* reason) {
    std::string text = reason ? reason : "unknown error";
    const std::string named = std::string(library) + ": ";
    if (text.compare(0, named.size(), named) == 0 && text.size() > named.size()) text.erase(0, named.size());
    return std::string(library) + " could not be loaded: " + text;
}

// "LIBRARY has no NAME", then ": REASON" when the system's reason says more than the library's path
// and "undefined symbol: NAME". Null with no error: the library defines the name with no address
// behind it.
std::string HasNo(const char* library, const char* name, const char* reason) {
    const std::string message = std::string(library) + " has no " + name;
    if (!reason) return message + ": its address is null";
    const std::string text = reason, said = std::string("undefined symbol: ") + name;
    if (text.size() >= said.size() && text.compare(text.size() - said.size(), said.size(), said) == 0) return message;
    return message + ": " + text;
}

}  // namespace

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
                failure = CouldNotLoad(f.library, dlerror());
                break;
            }
        }
        dlerror();
        addresses[i] = dlsym(handle, f.name);
        if (!addresses[i]) failure = HasNo(f.library, f.name, dlerror());
    }
    if (failure.empty()) return true;
    for (size_t i = 0; i < count; ++i) addresses[i] = nullptr;
    if (error) *error = failure;
    return false;
}
