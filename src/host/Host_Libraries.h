// Shared libraries the run-time opens when a facility is first used instead of at every start (the
// media libraries behind the video player, the HTTP client's): a table of their functions is resolved
// in one go, all or nothing.
#pragma once
#include <cstddef>
#include <string>
#include <type_traits>

// One function a table wants: the library's SONAME (its major version included, the one the
// headers were built against) and the function's name.
struct HostLibraryFunction {
    const char* library;
    const char* name;
};

// Opens each library named (a library stays open for the life of the process: threads may still run
// in it, and the leak checker reads its data at exit) and resolves every function into
// `addresses[i]`. All or nothing: on failure every address is null and `error` reads
// "LIBRARY could not be loaded: REASON" or "LIBRARY has no NAME" (with ": REASON" when the system's
// says more than that the name is undefined), each name said once. Safe from any thread.
bool Host_Libraries_Resolve(const HostLibraryFunction* functions, size_t count, void** addresses, std::string* error);

// A facility's functions, typed from the library's own header: a struct `Functions` with one member
// a function, and a table of entries that fills it. Both are written from one list of
// X(LIBRARY, name) lines, grouped by library:
//     struct Functions { LIST(HOST_LIBRARY_MEMBER) };
//     constexpr HostLibraryEntry<Functions> kTable[] = {LIST(HOST_LIBRARY_ENTRY)};
template <typename FunctionsType>
struct HostLibraryEntry {
    using Functions = FunctionsType;
    HostLibraryFunction function;
    void (*store)(Functions& functions, void* address);
};

#define HOST_LIBRARY_MEMBER(library, name) decltype(&::name) name = nullptr;
#define HOST_LIBRARY_ENTRY(library, name)                                                                  \
    {{library, #name},                                                                                     \
     [](auto& functions, void* address) { functions.name = reinterpret_cast<decltype(&::name)>(address); }},

// The `Functions` a table of entries fills.
template <auto& Table>
using HostLibraryFunctions = typename std::remove_cvref_t<decltype(Table[0])>::Functions;

// The functions of `Table` (an array of entries that lives as long as the process), resolved the
// first time the table is asked for and the same outcome every time after: null when a library or a
// function is missing, with Host_Libraries_Resolve's reason in `error`. Each table has its own
// outcome, whatever its `Functions` type. `ready` runs once on the functions before any caller gets
// them (a library's own global set-up): the first caller's is the one that runs. Safe from any
// thread: a caller that comes while the first is resolving waits for it. The outcome is never
// destroyed, as a decoder or a worker thread may still ask while the process winds down.
template <auto& Table>
const HostLibraryFunctions<Table>* Host_Libraries_Table(std::string* error,
                                                        void (*ready)(const HostLibraryFunctions<Table>&) = nullptr) {
    using Functions = HostLibraryFunctions<Table>;
    constexpr size_t N = std::extent_v<std::remove_reference_t<decltype(Table)>>;
    struct Loaded {
        Functions functions{};
        bool ok = false;
        std::string error;
    };
    static const Loaded* const s_loaded = [&] {
        HostLibraryFunction wanted[N];
        void* addresses[N] = {};
        for (size_t i = 0; i < N; ++i) wanted[i] = Table[i].function;
        auto* loaded = new Loaded;
        loaded->ok = Host_Libraries_Resolve(wanted, N, addresses, &loaded->error);
        if (loaded->ok) {
            for (size_t i = 0; i < N; ++i) Table[i].store(loaded->functions, addresses[i]);
            if (ready) ready(loaded->functions);
        }
        return loaded;
    }();
    if (!s_loaded->ok && error) *error = s_loaded->error;
    return s_loaded->ok ? &s_loaded->functions : nullptr;
}
