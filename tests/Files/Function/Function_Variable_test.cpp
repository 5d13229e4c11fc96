// Struct members by name through the variable_* built-ins (reads through prototypes, the set_pre and
// set_post forms, removal, names), refused internal names and numbers that name no instance, statics, and the collector's switches, budget and statistics.
#include <algorithm>
#include <string>
#include <vector>

#include "FunctionTestUtil.h"
#include "Files/Function/Function_Misc.h"

namespace Function_Variable_test {

namespace {

// Drives the built-ins by name through Call and compares each answer with a fixed value or with
// the collector's own globals. SetUp runs Function_Free before Function_Misc_Init, after the base
// set-up, so the lookups follow that registration. Struct tests take their targets from Rooted and
// see members through the built-ins alone, while the collector tests also read and write g_GC
// directly. There is no TearDown here, so a test that raises the error flag or leaves a collection
// requested has to put that state back itself.
class VariableBuiltins : public ObjectBuiltinTest {
protected:
    void SetUp() override {
        ObjectBuiltinTest::SetUp();
        Function_Free();
        Function_Misc_Init();
    }
    // The Val wraps the same pointer that was rooted, so a test can compare v.pObj to tell whether
    // two values are the same struct.
    Val Rooted(const char* name) {
        CScriptObject* s = NewStruct();
        Root(name, s);
        return StructVal(s);
    }
    static Val S(const char* text) { return Val::Str(text); }
    static Val R(double d) { return Val::Real(d); }
    // Sorting makes the comparison independent of the order in which the built-in lists members.
    // The Val must hold an array, because v.pArray is read without a look at the kind; an empty
    // array gives an empty vector.
    static std::vector<std::string> Names(const Val& array) {
        std::vector<std::string> out;
        for (int32_t i = 0; i < array.v.pArray->length; ++i) out.push_back(RValue_GetText(&array.v.pArray->elements[i]));
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(VariableBuiltins, StructMembersByName) {
    Val s = Rooted("s");
    EXPECT_EQ(Call("variable_struct_names_count", {s}).Real(), 0);
    EXPECT_EQ(Call("variable_struct_get_names", {s}).v.pArray->length, 0);
    // A missing member reads as undefined, but asking whether it exists must still answer a bool.
    EXPECT_EQ(Call("variable_struct_get", {s, S("never_used_name")}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("variable_struct_exists", {s, S("never_used_name")}).Kind(), KIND_BOOL);

    struct Case {
        const char* name;
        // 1LL << 40 has 32 zero low bits, so a value squeezed through a 32-bit integer would come
        // back as 0 and fail.
        Val value;
    } cases[] = {{"hp", R(4)}, {"title", S("knight")}, {"flag", Val::Bool(true)}, {"big", Val::Int64(1LL << 40)}};
    for (Case& c : cases) {
        EXPECT_EQ(Call("variable_struct_set", {s, S(c.name), c.value}).Kind(), KIND_UNDEFINED);
        // Written through the struct name and read through the instance name, so both families
        // have to reach the same member.
        Val got = Call("variable_instance_get", {s, S(c.name)});
        EXPECT_EQ(got.Kind(), c.value.Kind()) << c.name;
        // A string holds a pointer in these 64 bits, which need not match, so strings are compared
        // with themselves here and the text of title is checked after the loop.
        EXPECT_EQ(got.v.v64, c.value.Kind() == KIND_STRING ? got.v.v64 : c.value.v.v64) << c.name;
        EXPECT_EQ(Call("variable_struct_exists", {s, S(c.name)}).Real(), 1) << c.name;
    }
    EXPECT_EQ(Call("variable_struct_get", {s, S("title")}).Text(), "knight");
    EXPECT_TRUE(Call("variable_struct_exists", {s, S("hp")}).Real());
    EXPECT_EQ(Call("variable_struct_names_count", {s}).Real(), 4);
    EXPECT_EQ(Names(Call("variable_struct_get_names", {s})), (std::vector<std::string>{"big", "flag", "hp", "title"}));

    // The post form stores 5 but answers the 4 that was there; the pre form stores 6 and answers
    // 6. On a member that did not exist, the post form has no old value and answers undefined.
    EXPECT_EQ(Call("variable_struct_set_post", {s, S("hp"), R(5)}).Real(), 4);
    EXPECT_EQ(Call("variable_struct_get", {s, S("hp")}).Real(), 5);
    EXPECT_EQ(Call("variable_struct_set_pre", {s, S("hp"), R(6)}).Real(), 6);
    EXPECT_EQ(Call("variable_struct_set_post", {s, S("fresh"), R(1)}).Kind(), KIND_UNDEFINED);

    Call("variable_struct_remove", {s, S("hp")});
    // Removing a name the struct never had must change nothing. The count ends at 4: four members,
    // plus fresh, less hp.
    Call("variable_struct_remove", {s, S("never_used_either")});
    EXPECT_FALSE(Call("variable_struct_exists", {s, S("hp")}).Real());
    EXPECT_EQ(Call("variable_struct_get", {s, S("hp")}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("variable_struct_names_count", {s}).Real(), 4);
}

TEST_F(VariableBuiltins, RemovalKeepsEveryOtherMemberReachable) {
    Val s = Rooted("many");
    for (int i = 0; i < 40; ++i) Call("variable_struct_set", {s, S(("m" + std::to_string(i)).c_str()), R(i)});
    // Takes out 0, 3, 6 and so on up to 39, which is 14 members and leaves 26.
    for (int i = 0; i < 40; i += 3) Call("variable_struct_remove", {s, S(("m" + std::to_string(i)).c_str())});
    // Looks up all 40 names instead of trusting the count, since a removal could leave the count
    // right and still hide a survivor or keep a removed value readable.
    for (int i = 0; i < 40; ++i) {
        const std::string name = "m" + std::to_string(i);
        Val got = Call("variable_struct_get", {s, S(name.c_str())});
        if (i % 3 == 0) {
            EXPECT_EQ(got.Kind(), KIND_UNDEFINED) << name;
        } else {
            EXPECT_EQ(got.Real(), i) << name;
        }
    }
    EXPECT_EQ(Call("variable_struct_names_count", {s}).Real(), 40 - 14);
}

TEST_F(VariableBuiltins, ReadsAndExistenceFollowThePrototypeChain) {
    Val base = Rooted("base");
    Val child = Rooted("child");
    Call("variable_struct_set", {base, S("shared"), R(9)});
    // From here base is the prototype of child, so shared is found through child although child
    // has no member of its own.
    Call("static_set", {child, base});
    EXPECT_EQ(Call("static_get", {child}).v.pObj, base.v.pObj);
    EXPECT_EQ(Call("variable_struct_get", {child, S("shared")}).Real(), 9);
    EXPECT_TRUE(Call("variable_struct_exists", {child, S("shared")}).Real());
    EXPECT_EQ(Call("variable_struct_names_count", {child}).Real(), 0) << "only own members are counted";
    // The two calls treat a target that is no struct differently: the read answers undefined, the
    // write raises an error.
    EXPECT_EQ(Call("static_get", {R(100000)}).Kind(), KIND_UNDEFINED);
    EXPECT_RAISES(Call("static_set", {R(1), base}), "static_set");
}

TEST_F(VariableBuiltins, RefusedNamesAndTargets) {
    Val s = Rooted("r");
    for (const char* set : {"variable_struct_set", "variable_instance_set", "variable_struct_set_pre",
                            "variable_struct_set_post"})
        EXPECT_RAISES(Call(set, {s, S("@@hidden"), R(1)}), "illegal to use internal names (names that start with @@)");
    // The refused setters must have stored nothing before they raised.
    EXPECT_EQ(Call("variable_struct_names_count", {s}).Real(), 0);
    {
        // A caught error lets the call go on.
        ErrorSilentScope silent;
        // With errors silenced the refusal just sets the flag and the setter carries on, which is
        // why the read below finds 2 under an internal name.
        Call("variable_struct_set", {s, S("@@caught"), R(2)});
        EXPECT_TRUE(Error_GetFlag());
        Error_ClearFlag();
    }
    EXPECT_EQ(Call("variable_struct_get", {s, S("@@caught")}).Real(), 2);
    // Numbers that name no instance are no target: nothing is read, written or counted.
    EXPECT_EQ(Call("variable_instance_get", {R(100001), S("x")}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("variable_instance_set", {R(100001), S("x"), R(3)}).Kind(), KIND_UNDEFINED);
    EXPECT_FALSE(Call("variable_instance_exists", {R(100001), S("x")}).Real());
    EXPECT_FALSE(Call("variable_instance_exists", {R(-3), S("x")}).Real());
    // No target gives a count of -1, which a caller can tell from the 0 of an empty struct,
    // whereas the list of names is simply an empty array.
    EXPECT_EQ(Call("variable_instance_names_count", {R(-1)}).Real(), -1);
    EXPECT_EQ(Call("variable_instance_get_names", {R(-1)}).v.pArray->length, 0);
    EXPECT_FALSE(Call("variable_global_exists", {S("score_never_set")}).Real());
}

TEST_F(VariableBuiltins, CollectorSwitchesAndBudget) {
    Call("gc_enable", {Val::Bool(false)});
    EXPECT_EQ(Call("gc_is_enabled").Real(), 0);
    Call("gc_enable", {Val::Bool(true)});
    EXPECT_EQ(Call("gc_is_enabled").Real(), 1);
    struct Case {
        // A negative budget is stored as 0, and 2^40 has to survive, so the value must stay 64
        // bits wide all the way.
        int64_t set;
        int64_t get;
    } cases[] = {{-5, 0}, {0, 0}, {250, 250}, {int64_t(1) << 40, int64_t(1) << 40}};
    for (const Case& c : cases) {
        Call("gc_target_frame_time", {Val::Int64(c.set)});
        Val got = Call("gc_get_target_frame_time");
        EXPECT_EQ(got.Kind(), KIND_INT64);
        EXPECT_EQ(got.v.v64, c.get);
    }
    g_GC.timeBudget = 100;
    // Cleared first, so the 1 read below can only come from gc_collect. The call leaves a request
    // and a generation number in g_GC, and both are zeroed at the end so that no request stays
    // pending.
    g_GC.collectRequested = 0;
    Call("gc_collect");
    EXPECT_EQ(g_GC.collectRequested, 1);
    EXPECT_EQ(g_GC.nextGeneration, 3);
    g_GC.collectRequested = 0;
    g_GC.nextGeneration = 0;
}

TEST_F(VariableBuiltins, CollectorStatistics) {
    auto member = [](const Val& s, const char* name) { return s.v.pObj->FindMember(Variable_GetID(name)); };
    // With no collection marked for the frame, the three per-collection figures must read 0,
    // whatever earlier tests collected.
    g_GC.collectedThisFrame = 0;
    Val before = Call("gc_get_stats");
    ASSERT_EQ(before.Kind(), KIND_OBJECT);
    for (const char* name : {"objects_touched", "objects_collected", "traversal_time"})
        EXPECT_EQ(member(before, name)->val, 0) << name;
    EXPECT_EQ(member(before, "num_generations")->val, 5);
    RValue* counts = member(before, "num_objects_in_generation");
    ASSERT_EQ(counts->Kind(), KIND_ARRAY);
    // Asserted, not expected, because the loop below indexes five elements.
    ASSERT_EQ(counts->pArray->length, 5);
    double total = 0;
    for (int g = 0; g < 5; ++g) total += counts->pArray->elements[g].val;
    EXPECT_GE(total, 1) << "the globals are live";
    // The generations together cannot hold more objects than the object table counts.
    EXPECT_LE(total, g_GCObjectTable.count);

    GC_Collect(0);
    Val after = Call("gc_get_stats");
    // The per-generation figures are compared just when a collection took place; the generation
    // and the collection number must match g_GC either way.
    if (g_GC.collectedThisFrame) {
        const GCGeneration& gen = g_GCGenerations[g_GC.lastGeneration];
        EXPECT_EQ(member(after, "objects_touched")->val, gen.lastMarked);
        EXPECT_EQ(member(after, "objects_collected")->val, gen.lastFreed);
    }
    EXPECT_EQ(member(after, "generation_collected")->val, g_GC.lastGeneration);
    EXPECT_EQ(member(after, "gc_frame")->val, g_GC.collectionNumber);
}

}  // namespace

}  // namespace Function_Variable_test
