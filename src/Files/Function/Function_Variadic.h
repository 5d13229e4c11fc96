// The entry of a built-in registered with any number of arguments (-1). Such a built-in reads its
// leading arguments before it looks at the count, and nothing pads a call of it: a call through a
// method value or method_call may pass none at all. Its registration names it through
// Function_Variadic<routine>, which hands it at least FUNCTION_VARIADIC_MIN_SLOTS readable arguments,
// the missing ones undefined, with the count the caller gave: a missing argument then gets the
// getter's clean type error instead of a read past the arguments.
#pragma once
#include <cstdint>
#include <cstring>

#include "Files/Code/Code_Function.h"
#include "Platform/RValue.h"

// The most leading arguments any variadic built-in reads before it checks the count.
constexpr int32_t FUNCTION_VARIADIC_MIN_SLOTS = 4;

// Reads: the leading arguments Routine reads before it looks at the count (a routine that reads only
// its first, as ds_list_add does, names 1); calls passing that many go straight to it.
template <BuiltinRoutine Routine, int32_t Reads = FUNCTION_VARIADIC_MIN_SLOTS>
void Function_Variadic(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    static_assert(Reads >= 1 && Reads <= FUNCTION_VARIADIC_MIN_SLOTS, "a variadic entry reads 1 to 4 leading arguments");
    if (argc >= Reads) {
        Routine(result, self, other, argc, args);
        return;
    }
    // The caller's values are moved into the padded block and back afterwards (also when the built-in
    // raises), so the caller releases exactly what a direct call would have left it.
    struct Padded {
        RValue slots[FUNCTION_VARIADIC_MIN_SLOTS];
        RValue* args;
        int32_t argc;
        Padded(RValue* a, int32_t n) : args(a), argc(n > 0 ? n : 0) {
            for (RValue& v : slots) {
                v.v64 = 0;
                v.flags = 0;
                v.kind = KIND_UNDEFINED;
            }
            if (argc > 0) std::memcpy(slots, args, sizeof(RValue) * size_t(argc));
        }
        ~Padded() {
            if (argc > 0) std::memcpy(args, slots, sizeof(RValue) * size_t(argc));
            // Only what the routine stored into a padding slot holds anything to release.
            for (int32_t i = argc; i < FUNCTION_VARIADIC_MIN_SLOTS; ++i)
                if (slots[i].Kind() != KIND_UNDEFINED) RValue_Free(&slots[i]);
        }
        Padded(const Padded&) = delete;
        Padded& operator=(const Padded&) = delete;
    } padded(args, argc);
    Routine(result, self, other, argc, padded.slots);
}
