// Containers and the collector: the proxy that keeps arrays held only by a container alive, made only
// when such a value is stored and let go when the container is emptied; and arrays in container texts
// in every layout.
#include "../../Platform/ObjectTestUtil.h"
#include "Ds_TestUtil.h"
#include "Files/Support/Support_DsGCProxy.h"
#include "Platform/RValue_Containers.h"

namespace Support_DsGCProxy_test {

namespace {

class DsCollector : public ObjectWorld {
protected:
    void SetUp() override {
        ObjectWorld::SetUp();
        ObjectSet_CreateGlobal(globals);
        Function_Free();
        Function_Data_Structures_Init();
        Error_SetSilent(false);
        Error_SetVariableTablesReady(true);
    }
    void TearDown() override {
        DsTestEmptyTable(g_DsLists);
        DsTestEmptyTable(g_DsStacks);
        DsTestEmptyTable(g_DsQueues);
        DsTestEmptyTable(g_DsPriorities);
        Function_Free();
        ObjectWorld::TearDown();
    }
    Val Call(const char* name, std::initializer_list<Val> args = {}) { return CallBuiltin(name, args); }

    // A new array of reals, held by the returned value only.
    static Val Array(std::initializer_list<double> reals) {
        Val v;
        CScriptArray* array = ScriptArray_NewWithLength((int32_t)reals.size());
        int32_t i = 0;
        for (double d : reals) RValue_SetReal(&ScriptArray_Elements(array)[i++], d);
        RValue_SetArrayAdopt(&v.v, array);
        return v;
    }
};

TEST_F(DsCollector, ArrayHeldOnlyByAContainerLivesUntilTheContainerLetsGo) {
    struct Case {
        const char* kind;
        const char* store;
        const char* release;
    } cases[] = {
        {"stack", "ds_stack_push", "ds_stack_destroy"},
        {"queue", "ds_queue_enqueue", "ds_queue_clear"},
        {"list", "ds_list_add", "ds_list_destroy"},
        {"priority", "ds_priority_add", "ds_priority_clear"},
    };
    for (const Case& c : cases) {
        std::string kind = c.kind;
        double index = Call(("ds_" + kind + "_create").c_str()).Real();
        CWeakRef* watch;
        {
            Val array = Array({1, 2});
            watch = Watch(array.v.pObj);
            if (kind == "priority") Call(c.store, {R(index), R(0), array});  // the array as the priority
            else Call(c.store, {R(index), array});
        }
        GC_Collect(4);
        EXPECT_NE(watch->target, nullptr) << c.kind;
        Call(c.release, {R(index)});
        GC_Collect(4);
        GC_Collect(4);
        EXPECT_EQ(watch->target, nullptr) << c.kind;
    }
}

TEST_F(DsCollector, ProxyOnlyForReferenceValues) {
    double s = Call("ds_stack_create").Real();
    Call("ds_stack_push", {R(s), R(1), S("text")});
    CDsStack* stack = g_DsStacks.Get((int32_t)s);
    EXPECT_EQ(stack->proxy, nullptr);
    Call("ds_stack_push", {R(s), Array({3})});
    ASSERT_NE(stack->proxy, nullptr);
    EXPECT_EQ(stack->proxy->containerKind, DS_KIND_STACK);
    EXPECT_EQ(stack->proxy->container, stack);
    EXPECT_TRUE(g_pObjectContainer->Contains(stack->proxy));
    CDsGCProxy* proxy = stack->proxy;
    Call("ds_stack_clear", {R(s)});
    EXPECT_EQ(stack->proxy, nullptr);
    EXPECT_EQ(proxy->containerKind, -1);
    EXPECT_FALSE(g_pObjectContainer->Contains(proxy));
    // Copying a container that has a proxy gives the copy its own.
    Call("ds_stack_push", {R(s), Array({4})});
    double t = Call("ds_stack_create").Real();
    Call("ds_stack_copy", {R(t), R(s)});
    EXPECT_NE(g_DsStacks.Get((int32_t)t)->proxy, nullptr);
    EXPECT_NE(g_DsStacks.Get((int32_t)t)->proxy, g_DsStacks.Get((int32_t)s)->proxy);
}

// The text of a list holding one value, and the value read back from a text.
std::string ListText(DsCollector* test, const Val& v) {
    double l = CallBuiltin("ds_list_create", {}).Real();
    CallBuiltin("ds_list_add", {R(l), v});
    return CallBuiltin("ds_list_write", {R(l)}).Text();
}

Val ReadBack(const std::string& text) {
    double l = CallBuiltin("ds_list_create", {}).Real();
    CallBuiltin("ds_list_read", {R(l), S(text.c_str())});
    return CallBuiltin("ds_list_find_value", {R(l), R(0)});
}

// Shape of a value: numbers as "n", strings quoted, arrays in brackets.
std::string Shape(const RValue* v) {
    switch (v->Kind()) {
    case KIND_REAL: return std::to_string((int)v->val);
    case KIND_STRING: return std::string("\"") + RValue_GetText(v) + "\"";
    case KIND_ARRAY: {
        std::string out = "[";
        for (int32_t i = 0; i < ScriptArray_Length(v->pArray); ++i) out += (i ? "," : "") + Shape(&ScriptArray_Elements(v->pArray)[i]);
        return out + "]";
    }
    default: return "?";
    }
}

TEST_F(DsCollector, ArraysInEveryLayout) {
    // Current layout round trip of a nested array.
    Val outer = Array({1, 0});
    Val inner;
    RValue_SetString(&inner.v, "x");
    Val nested = Array({2});
    RValue_Copy(&ScriptArray_Elements(nested.v.pArray)[0], &inner.v);
    RValue_Copy(&ScriptArray_Elements(outer.v.pArray)[1], &nested.v);
    std::string text = ListText(this, outer);
    Val back = ReadBack(text);
    EXPECT_EQ(Shape(&back.v), "[1,[\"x\"]]");
    EXPECT_NE(back.v.pArray, outer.v.pArray);

    struct Case {
        const char* what;
        std::string text;
        const char* shape;
    } cases[] = {
        // 2D: row count 2, rows of one and two values.
        {"first layout: rows", "2D010000" "01000000" "02000000" "02000000"
                               "01000000" "00000000" "000000000000F03F"
                               "02000000" "00000000" "0000000000000040" "00000000" "0000000000000840", "[[1],[2,3]]"},
        {"first layout: one row is still two-dimensional", "2D010000" "01000000" "02000000" "01000000"
                                                           "01000000" "00000000" "0000000000001040", "[[4]]"},
        {"second layout: one row is one-dimensional", "2E010000" "01000000" "02000000" "01000000"
                                                      "01000000" "00000000" "0000000000001040", "[4]"},
        {"second layout: two rows", "2E010000" "01000000" "02000000" "02000000"
                                    "00000000" "01000000" "00000000" "0000000000001440", "[[],[5]]"},
    };
    for (const Case& c : cases) {
        Val v = ReadBack(c.text);
        EXPECT_EQ(Shape(&v.v), c.shape) << c.what;
    }
}

TEST_F(DsCollector, AnArrayInsideItselfIsWrittenOnce) {
    Val self = Array({1, 0});
    RValue* slot = &ScriptArray_Elements(self.v.pArray)[1];
    RValue_Copy(slot, &self.v);
    std::string text;
    std::string log = CaptureConsole([&] { text = ListText(this, self); });
    EXPECT_NE(log.find("nested in itself"), std::string::npos);
    Val back = ReadBack(text);
    EXPECT_EQ(Shape(&back.v), "[1,[]]");
    RValue_SetReal(slot, 0);  // break the cycle for the reference counts
}

}  // namespace

}  // namespace Support_DsGCProxy_test
