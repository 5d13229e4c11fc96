// A built-in entry for names whose family is not in this run-time yet: a call raises an error that
// names the built-in, so a game that reaches one stops with a clear message instead of a wrong result.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Files/Code/Code_Error.h"

struct RValue;
class CInstance;

template <size_t N>
struct PendingName {
    char text[N];
    constexpr PendingName(const char (&s)[N]) { std::copy_n(s, N, text); }
};

template <PendingName Name>
void F_Pending(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    Error_Report("%s :: not yet available in this run-time", Name.text);
}

#define PENDING_BUILTIN(name) F_Pending<name>

// For stand-ins that a game reaches every frame (src/pending/): prints
// "NAME :: not yet available in this run-time" on the console channel, once per name and process,
// so the output shows what is missing without repeating it every frame.
void Pending_Notice(const char* name);
