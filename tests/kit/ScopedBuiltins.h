// The built-in table as one test found it, put back when the test is done: stand-ins registered
// meanwhile are dropped and entries rebound get their entry points back, so no later test finds a
// stand-in under a name it looks up (look-ups find the first entry of a name).
#pragma once
#include <vector>

#include "Files/Code/Code_Function.h"

namespace kit {

class ScopedBuiltins {
public:
    ScopedBuiltins() : saved(g_pBuiltins, g_pBuiltins + g_BuiltinCount) {}
    ~ScopedBuiltins() {
        // Made again in the old order, so every entry keeps its index (the bytecode's function id).
        Function_Free();
        for (const BuiltinFunction& f : saved) Function_Register(f.name, f.entry, f.argc);
    }
    ScopedBuiltins(const ScopedBuiltins&) = delete;
    ScopedBuiltins& operator=(const ScopedBuiltins&) = delete;

private:
    std::vector<BuiltinFunction> saved;
};

}  // namespace kit
