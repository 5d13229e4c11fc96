// A variadic entry that names how many leading arguments its built-in reads before it checks the
// count: a call passing that many reaches the built-in with the caller's own block, one passing fewer
// gets the padded block; and whatever the built-in stores into a padding slot is released with it.
#include <gtest/gtest.h>

#include <memory>

#include "Files/Function/Function_Variadic.h"
#include "Platform/RValue.h"

namespace Function_VariadicReads_test {

namespace {

const RValue* s_seenArgs = nullptr;
int32_t s_seenCount = -1;
uint32_t s_seenFirstKind = 0;

// Reads its first argument unchecked, then stores a new string into every slot up to the fourth
// (padding included): only the caller's slots are the caller's to release.
void ReadsFirst(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    s_seenArgs = args;
    s_seenCount = argc;
    s_seenFirstKind = args[0].Kind();
    for (int32_t i = argc; i < FUNCTION_VARIADIC_MIN_SLOTS && argc < 1; ++i) RValue_SetString(&args[i], "scratch");
    RValue_SetReal(result, argc);
}

TEST(FunctionVariadicReads, OnlyACallPassingFewerThanTheBuiltInReadsIsPadded) {
    for (int32_t argc = 0; argc <= 2; ++argc) {
        SCOPED_TRACE(argc);
        std::unique_ptr<RValue[]> args(argc ? new RValue[argc] : nullptr);
        for (int32_t i = 0; i < argc; ++i) {
            args[i].kind = KIND_UNDEFINED;
            RValue_SetString(&args[i], "given");
        }
        RValue result{};
        result.kind = KIND_UNDEFINED;
        Function_Variadic<ReadsFirst, 1>(&result, nullptr, nullptr, argc, args.get());
        EXPECT_EQ(s_seenCount, argc);
        EXPECT_EQ(s_seenFirstKind, argc ? uint32_t(KIND_STRING) : uint32_t(KIND_UNDEFINED));
        // The caller's block itself once it holds what the built-in reads.
        if (argc) {
            EXPECT_EQ(s_seenArgs, args.get());
        } else {
            EXPECT_NE(s_seenArgs, nullptr);
        }
        for (int32_t i = 0; i < argc; ++i) {
            EXPECT_STREQ(RValue_GetText(&args[i]), "given");
            RValue_Free(&args[i]);
        }
        RValue_Free(&result);
    }
}

}  // namespace

}  // namespace Function_VariadicReads_test
