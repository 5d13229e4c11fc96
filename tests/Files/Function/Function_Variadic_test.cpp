// The entry of the variadic built-ins: a built-in that reads its leading arguments unchecked sees
// undefined for the missing ones (never memory past the caller's block), keeps the count it was
// called with, and leaves the caller's values to the caller exactly as a direct call would.
#include <gtest/gtest.h>

#include <memory>

#include "Files/Function/Function_Variadic.h"
#include "Platform/RValue.h"

namespace Function_Variadic_test {

namespace {

int32_t s_seenCount = -1;
uint32_t s_seenKinds[FUNCTION_VARIADIC_MIN_SLOTS];

// Reads every leading slot without looking at the count, as the variadic built-ins do.
void ReadsLeadingSlots(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    s_seenCount = argc;
    for (int32_t i = 0; i < FUNCTION_VARIADIC_MIN_SLOTS; ++i) s_seenKinds[i] = args[i].Kind();
    // A built-in may replace an argument in place; the caller releases what is there afterwards.
    if (argc > 0) RValue_SetString(&args[0], "replaced");
    RValue_SetReal(result, 1);
}

TEST(FunctionVariadic, MissingLeadingArgumentsReadAsUndefinedWithTheCountKept) {
    for (int32_t argc = 0; argc <= FUNCTION_VARIADIC_MIN_SLOTS + 1; ++argc) {
        // An exact block: a read past it is a sanitizer report.
        std::unique_ptr<RValue[]> args(argc ? new RValue[argc] : nullptr);
        for (int32_t i = 0; i < argc; ++i) {
            args[i].kind = KIND_UNDEFINED;
            RValue_SetString(&args[i], "given");
        }
        RValue result{};
        result.kind = KIND_UNDEFINED;
        Function_Variadic<ReadsLeadingSlots>(&result, nullptr, nullptr, argc, args.get());
        EXPECT_EQ(s_seenCount, argc);
        for (int32_t i = 0; i < FUNCTION_VARIADIC_MIN_SLOTS; ++i)
            EXPECT_EQ(s_seenKinds[i], i < argc ? uint32_t(KIND_STRING) : uint32_t(KIND_UNDEFINED)) << argc << " " << i;
        if (argc > 0) {
            EXPECT_STREQ(RValue_GetText(&args[0]), "replaced");
        }
        for (int32_t i = 0; i < argc; ++i) RValue_Free(&args[i]);
        RValue_Free(&result);
    }
}

}  // namespace

}  // namespace Function_Variadic_test
