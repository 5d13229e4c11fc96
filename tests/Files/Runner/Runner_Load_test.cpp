// What loading a package sets up before any game code runs and what the end of the game takes down:
// the global object (sized from the variable counts, holding the global object set), the collector's
// load generation and thread, and a load queued by the game's last frame.
#include <gtest/gtest.h>

#include <string>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Run/RunnerTestUtil.h"
#include "Files/Run/Run_GameSave.h"
#include "Files/Variable/Variable_Access.h"
#include "Platform/GC.h"
#include "Platform/MethodObject.h"

namespace Runner_Load_test {

namespace {

class RunnerLoadTest : public runtest::RunnerFixture {
protected:
    // A package whose global script stores global.g = 5.
    static kit::Package GlobalScriptGame(uint32_t globals, uint32_t instances) {
        kit::Package p(17);
        p.globalInit.push_back(p.AddCode("gml_GlobalScript_init",
                                         "push.d 5\nconv.d.v\npop.v.v global.g\nexit.i"));
        p.globalCount = globals;
        p.instanceCount = instances;
        return p;
    }
};

TEST_F(RunnerLoadTest, TheChunkPassMakesTheGlobalObjectTheGlobalScriptsUse) {
    struct Case {
        uint32_t globals, instances, slots;
    } cases[] = {{3, 6, 6}, {9, 2, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.globals);
        kit::Package p = GlobalScriptGame(c.globals, c.instances);
        ASSERT_TRUE(Load(p)) << Code_LastLoadError();
        CScriptObject* globals = GC_GetGlobalObject();
        ASSERT_NE(globals, nullptr);
        EXPECT_EQ(static_cast<void*>(VM_GetGlobalObject()), static_cast<void*>(globals));
        EXPECT_EQ(globals->slotCount, c.slots);
        EXPECT_NE(globals->slots, nullptr);
        EXPECT_EQ(globals->prototype, nullptr);
        // The object set is a member, so everything it holds lives as long as the globals.
        RValue* set = globals->GetMemberByKnownName("ObjectContainer");
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->pObj, g_pObjectContainer);
        ASSERT_NE(g_pObjectContainer, nullptr);
        // Made while loading: the oldest generation, which automatic collections never reach.
        EXPECT_EQ(globals->generation, GC_GENERATION_COUNT - 1);
        EXPECT_EQ(g_pObjectContainer->generation, GC_GENERATION_COUNT - 1);
        EXPECT_EQ(GC_GetAllocGeneration(), 0);
        EXPECT_EQ(GC_ThreadRunning(), g_GC.enabled != 0);

        ASSERT_TRUE(PrepareGame());
        RValue* g = Variable_Cell(globals, Variable_GetID("g"), false);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->val, 5.0);

        Runner_FreeAll();
        EXPECT_EQ(GC_GetGlobalObject(), nullptr);
        EXPECT_EQ(g_pObjectContainer, nullptr);
    }
}

// Counts from a damaged header would size the global object or every call's locals beyond memory.
TEST_F(RunnerLoadTest, VariableCountsBeyondAnyGameAreRefused) {
    struct Case {
        uint32_t globals, instances, locals;
    } cases[] = {{0x7FFFFFFF, 2, 0}, {3, 1u << 21, 0}, {3, 6, 16121856}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locals);
        kit::Package p = GlobalScriptGame(c.globals, c.instances);
        p.maxLocals = c.locals;
        EXPECT_FALSE(Load(p));
        EXPECT_NE(std::string(Code_LastLoadError()).find("more than a game can have"), std::string::npos)
            << Code_LastLoadError();
        Runner_FreeAll();
    }
}

TEST_F(RunnerLoadTest, ALoadQueuedWhenTheGameEndsDoesNotReachTheNextGame) {
    kit::Package p(17);
    ASSERT_TRUE(Load(p)) << Code_LastLoadError();
    Buffer_Manager_Init();
    const int32_t first = Buffer_Create(16, buffer_grow, 1);
    ASSERT_TRUE(Game_QueueLoadBuffer(first));
    Runner_FreeAll();

    kit::Package next(17);
    ASSERT_TRUE(Load(next)) << Code_LastLoadError();
    Buffer_Manager_Init();
    // The next game's buffer gets the same index; the old queue must not load it as a save.
    const int32_t other = Buffer_Create(16, buffer_grow, 1);
    ASSERT_EQ(other, first);
    IBuffer* b = Buffer_Get(other);
    ASSERT_NE(b, nullptr);
    b->Seek(0, 5);
    Game_LoadQueued();
    EXPECT_EQ(b->Seek(1, 0), 5);  // untouched: a load would have read it from its start
}

}  // namespace

}  // namespace Runner_Load_test
