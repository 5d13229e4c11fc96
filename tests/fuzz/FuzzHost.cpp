/*
 * Lets a fuzz target run many games and built-in calls in one process. While s_inputRunning is
 * set, a process exit becomes a ProcessExit exception, which Guarded catches to end just that
 * input. A game goes through StartGame, RunFrames and FinishGame in that order, while Call reaches
 * one built-in directly through the function table. The flag and the run-time's globals outlive an
 * input, so they are set or restored around each use.
 */
#include "fuzz/FuzzHost.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Platform/PlatformPaths.h"
#include "Vantle.h"
#include "host/Host_Frame.h"
#include "host/Host_Log.h"

namespace {
bool s_inputRunning = false;
}  // namespace

// The fuzz programs link with --wrap=exit: every exit of the program comes here first. While an input
// runs, the run-time's exit (an uncaught script exception, an unknown name at load) ends the input;
// libFuzzer's own exits, outside an input, go through.
extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status) {
    if (s_inputRunning) {
        // Cleared before the throw, so a second exit during unwinding reaches __real_exit instead
        // of throwing again.
        s_inputRunning = false;
        throw fuzz::ProcessExit{status};
    }
    __real_exit(status);
}

namespace fuzz {

void SetInputRunning(bool running) { s_inputRunning = running; }

void QuietConsole() {
    if (getenv("VANTLE_FUZZ_VERBOSE")) return;
    Host_SetLogSink(HostLogSink{[](void*, const char*) {}, nullptr});
}

std::string FreshDir(const std::string& tag) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vantle-fuzz-" + std::to_string(getpid())) / tag;
    // The error_code overloads keep a failed removal or creation from throwing.
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    std::filesystem::create_directories(dir, error);
    return dir.string();
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

bool StartGame(const std::vector<uint8_t>& package, const std::string& bundleDir, const std::string& saveDir) {
    std::filesystem::create_directories(bundleDir + "/games");
    WriteFile(bundleDir + "/games/game.ios", package.data(), package.size());
    Platform_SetBundlePath(bundleDir.c_str());
    Platform_SetSavePath(saveDir.c_str());
    Runner_SetBundleDir(bundleDir.c_str());
    const std::string line = "-game \"" + bundleDir + "/games/game.ios\"";
    Runner_SetCommandLine(line.c_str());
    // A request left by the previous input would stop RunFrames before its first frame.
    g_GameEndRequested = false;
    return InitRunner() != 0;
}

// The conditions are tested before each frame, so a frame that requests the end still completes.
// With frames = 3 at most three run; zero or a negative count runs none.
void RunFrames(int64_t frames) {
    while (frames-- > 0 && g_GameRunning && !g_GameEndRequested && !VM_StepBudgetSpent()) Runner_DoFrame();
}

void FinishGame() { Runner_Finish(); }

// Delegating to Value() makes v undefined before it is written, and lets the destructor run if the
// body throws.
Value::Value(double d) : Value() { RValue_SetReal(&v, d); }
Value::Value(const char* text) : Value() { RValue_SetString(&v, text); }
Value::Value(const Value& other) : Value() { RValue_Copy(&v, &other.v); }
Value& Value::operator=(const Value& other) {
    if (this != &other) RValue_Copy(&v, &other.v);
    return *this;
}
Value::~Value() { RValue_Free(&v); }
double Value::Real() const { return RValue_ToReal(&v); }

Value Call(const char* name, std::initializer_list<Value> args) {
    const int32_t index = Function_Find(name);
    BuiltinFunction* entry = nullptr;
    BuiltinRoutine routine = nullptr;
    if (index < 0 || !Function_GetInfo(index, &entry, &routine, nullptr) || !routine) {
        fprintf(stderr, "fuzz: the built-in %s is not registered\n", name);
        // abort does not pass through __wrap_exit, so Guarded cannot take this for an ended input.
        abort();
    }
    // The arguments are copies the built-in may change, as the interpreter's stack slots are.
    std::vector<RValue> slots(args.size());
    size_t i = 0;
    for (const Value& a : args) {
        slots[i].kind = KIND_UNDEFINED;
        RValue_Copy(&slots[i++], &a.v);
    }
    // Frees the slots and restores the previous built-in on return and on a throw alike. It saves
    // g_pCurrentBuiltin before the assignment below replaces it.
    struct Release {
        std::vector<RValue>& slots;
        BuiltinFunction* previous;
        ~Release() {
            for (RValue& s : slots) RValue_Free(&s);
            g_pCurrentBuiltin = previous;
        }
    } release{slots, g_pCurrentBuiltin};
    g_pCurrentBuiltin = entry;
    // Starts undefined, which is what the caller gets if the routine writes nothing.
    Value result;
    routine(&result.v, nullptr, nullptr, int32_t(slots.size()), slots.empty() ? nullptr : slots.data());
    return result;
}

}  // namespace fuzz
