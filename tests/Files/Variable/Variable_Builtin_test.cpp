// The built-in variable table: lookup tells names with equal hashes apart, the 500-entry limit,
// settable only with a setter, unknown names; and the guarded load of the saved global flags.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/HashMap.h"

namespace Variable_Builtin_test {

namespace {

bool GetOne(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, 1);
    return true;
}
bool SetAny(CInstance*, int32_t, RValue*) { return true; }

class BuiltinVariableTest : public ::testing::Test {
protected:
    void SetUp() override { BuiltinVariable_FreeAll(); }
    void TearDown() override { BuiltinVariable_Init(); }
};

}  // namespace

TEST_F(BuiltinVariableTest, NamesWithTheSameHashAreToldApart) {
    // Two names whose 31-bit hashes collide: only the registered one is found.
    std::unordered_map<uint32_t, std::string> seen;
    std::string a, b;
    for (int i = 0; i < 400000 && a.empty(); ++i) {
        std::string name = "var" + std::to_string(i);
        auto [it, fresh] = seen.emplace(StringHashKey::Hash(name.c_str()), name);
        if (!fresh) a = it->second, b = name;
    }
    ASSERT_FALSE(a.empty());
    BuiltinVariable_Add(a.c_str(), GetOne, nullptr);
    EXPECT_EQ(BuiltinVariable_Find(a.c_str()), 0);
    EXPECT_EQ(BuiltinVariable_Find(b.c_str()), -1);
}

TEST_F(BuiltinVariableTest, TableHoldsFiveHundredEntriesAndNamesUnknownIndices) {
    for (int i = 0; i < 501; ++i) BuiltinVariable_Add(("b" + std::to_string(i)).c_str(), GetOne, i % 2 ? SetAny : nullptr, true);
    EXPECT_EQ(g_BuiltinVariableCount, 500);
    EXPECT_EQ(BuiltinVariable_Find("b500"), -1);
    EXPECT_EQ(BuiltinVariable_Find("b499"), 499);
    EXPECT_FALSE(g_BuiltinVariables[0].canSet);  // a getter only is never settable, whatever the flag
    EXPECT_TRUE(g_BuiltinVariables[1].canSet);
    EXPECT_STREQ(BuiltinVariable_GetName(-1), "<unknown built-in variable>");
    EXPECT_STREQ(BuiltinVariable_GetName(500), "<unknown built-in variable>");
    EXPECT_STREQ(BuiltinVariable_GetName(7), "b7");
}

TEST_F(BuiltinVariableTest, GlobalRegistrationFollowsTheInstanceEntries) {
    BuiltinVariable_Init();
    int32_t argument = BuiltinVariable_Find("argument");
    EXPECT_EQ(argument, g_BuiltinVariableBoundary + 1);
    EXPECT_EQ(BuiltinVariable_Find("argument0"), argument + 1);
    EXPECT_GE(BuiltinVariable_Find("rollback_api_server"), 0);
    EXPECT_GE(BuiltinVariable_Find("os_type"), 0);
}

TEST(VariableGlobals, LoadRefusesAFlagTableSizeBeyondItsBound) {
    // An empty variable chunk: no globals to read, whatever package an earlier case loaded.
    uint8_t none[8] = {};
    ASSERT_TRUE(VARI_Load(none, 0, none, sizeof none));
    Variable_Global_Init();
    LocalBuffer buffer(64, buffer_grow, 1);
    RValue v = {{0}, 0, KIND_UNDEFINED};
    ASSERT_EQ(Variable_GlobalCount(), 0);
    RValue_SetReal(&v, 0);
    buffer.Write(buffer_s32, &v);
    RValue_SetReal(&v, 2000000000);  // a flag table far beyond its 10,000 entries
    buffer.Write(buffer_s32, &v);
    buffer.Seek(0, 0);
    std::string error;
    try {
        Variable_LoadGlobals(&buffer);
    } catch (const PZVSLException& e) {
        error = "raised";
    }
    EXPECT_EQ(error, "raised");
    EXPECT_EQ(Variable_GlobalFlagCount(), GLOBAL_FLAG_TABLE_SIZE);  // the old table stays
    Variable_Global_Free();
}

}  // namespace Variable_Builtin_test
