// Names of other platforms' features: each answers its fixed value, and the table holds them in
// the numbers games rely on (one of the -1 names twice).
#include <string>

#include "FunctionTestUtil.h"
#include "Files/Function/Pazu_Functions.h"

namespace Pazu_OtherPlatforms_test {

namespace {

class OtherPlatforms : public BuiltinTest {
protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        Function_Free();
        Function_OtherPlatforms_Init();
    }
};

TEST_F(OtherPlatforms, EachStubGivesItsFixedAnswer) {
    int32_t minusOne = 0, zero = 0, text = 0;
    for (int32_t i = 0; i < g_BuiltinCount; ++i) {
        RValue r{};
        r.kind = KIND_UNDEFINED;
        RValue args[3] = {};
        g_pBuiltins[i].entry(&r, nullptr, nullptr, 3, args);
        if (r.Kind() == KIND_REAL && r.val == -1.0) ++minusOne;
        else if (r.Kind() == KIND_REAL && r.val == 0.0) ++zero;
        else if (r.Kind() == KIND_STRING && RValue_GetText(&r) && !*RValue_GetText(&r)) ++text;
        RValue_Free(&r);
    }
    // 375 names, one of them twice; the longest (64 characters) fits its table entry.
    EXPECT_EQ(minusOne, 376);
    EXPECT_GE(Function_Find("switch_irsensor_moment_config_set_preprocess_intensity_threshold"), 0);
    int32_t twice = 0;
    for (int32_t i = 0; i < g_BuiltinCount; ++i) twice += std::string(g_pBuiltins[i].name) == "psn_account_id_for_pad";
    EXPECT_EQ(twice, 2);
    EXPECT_EQ(zero, 52);
    EXPECT_EQ(text, 1);
    EXPECT_EQ(Call("switch_show_store", {Val::Real(1), Val::Real(2), Val::Real(3)}).Real(), -1.0);
    EXPECT_EQ(Call("achievement_login").Real(), 0.0);
    const Val empty = Call("extension_stubfunc_string");
    EXPECT_EQ(empty.Kind(), uint32_t(KIND_STRING));
    EXPECT_EQ(empty.Text(), "");
}

}  // namespace

}  // namespace Pazu_OtherPlatforms_test
