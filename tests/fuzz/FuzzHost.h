// What every fuzz target shares: the run-time's process exits turned into the end of the input, a
// quiet console, temporary folders, a kit-built game started as the headless host starts one, and
// built-in calls by name that survive the run-time errors the input provokes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "Platform/RValue.h"
#include "kit/PackageWriter.h"

namespace fuzz {

// Thrown by the exit wrapper while an input runs: the run-time meant to end the process.
struct ProcessExit {
    int status;
};

// Runs body for one input: run-time errors that escape it and process exits end the input quietly.
// Returns false when body did not finish.
template <class Body>
bool Guarded(Body&& body);

// Whether an exit of the run-time ends the input (true) or the process (false, outside inputs).
void SetInputRunning(bool running);

// The console (host log and console channel) goes nowhere unless VANTLE_FUZZ_VERBOSE is set.
void QuietConsole();

// A fresh folder under the temporary directory (per process, so parallel fuzzers do not meet).
std::string FreshDir(const std::string& tag);
void WriteFile(const std::string& path, const uint8_t* data, size_t size);

// Writes the package into a bundle folder and starts it as the headless host does (paths, command
// line, InitRunner). Returns whether the game started.
bool StartGame(const std::vector<uint8_t>& package, const std::string& bundleDir, const std::string& saveDir);
// Runs at most `frames` frames of the started game (ends early on game_end or a spent step budget).
void RunFrames(int64_t frames);
// Ends the game as the host does and frees every table.
void FinishGame();

// A value owned by the caller.
struct Value {
    RValue v{};
    Value() { v.kind = KIND_UNDEFINED; }
    Value(double d);
    Value(const char* text);
    Value(const std::string& text) : Value(text.c_str()) {}
    Value(const Value& other);
    Value& operator=(const Value& other);
    ~Value();
    double Real() const;
};

// Calls the registered built-in by name as the interpreter does; errors it raises propagate (run it
// inside Guarded). An unknown name aborts: the target is out of date.
Value Call(const char* name, std::initializer_list<Value> args = {});

}  // namespace fuzz

#include "Files/Code/Code_Error.h"

template <class Body>
bool fuzz::Guarded(Body&& body) {
    SetInputRunning(true);
    bool finished = false;
    try {
        body();
        finished = true;
    } catch (const ProcessExit&) {
    } catch (const PZVSLException&) {
    }
    SetInputRunning(false);
    return finished;
}
