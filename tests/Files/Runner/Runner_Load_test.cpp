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
#include "Files/Script/Script_Main.h"
#include "Files/TimeLine/Sequence_Class.h"
#include "Files/TimeLine/Sequence_Main.h"
#include "Files/Variable/Variable_Access.h"
#include "Platform/GC.h"
#include "Platform/GC_GameEnd.h"
#include "Platform/Instance.h"
#include "Platform/MethodObject.h"
#include "kit/SequenceWriter.h"

namespace Runner_Load_test {

namespace {

class RunnerLoadTest : public runtest::RunnerFixture {
protected:
    // A package whose global script stores global.g = 5.
    static kit::Package GlobalScriptGame(uint32_t globals, uint32_t instances) {
        kit::Package p(17);
        p.globalInit.push_back(p.AddCode("vsl_GlobalScript_init",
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

// A struct a script's statics hold outlives the first collection after the globals go (the statics
// are still a root then), so marking forgets that its dispose already ran; when the script table
// goes it dies in the last collection. Its dispose (a built-in: no script can run by then) must not
// run again: it would put a sequence or a curve into tables already emptied for the next game,
// whose package sequences would then be numbered after it.
TEST_F(RunnerLoadTest, AStructDisposedAtTheEndIsNotDisposedAgainIntoTheNextGamesTables) {
    kit::Package first(17);
    first.scripts.push_back({"holder", first.AddCode("holder", "exit.i")});
    std::string keep;
    for (const char* maker : {"sequence_create", "animcurve_create"}) {
        const std::string name = std::string("keep_") + maker;
        // s = {}; s.dispose = method(undefined, maker); static_get(holder)[name] = s
        keep += "push.s \"{}\"\nconv.s.v\ncall.i json_parse, 1\npop.v.v global.s\n"
                "push.i fn:" + std::string(maker) + "\nconv.i.v\npush.i -16\nconv.i.v\ncall.i method, 2\n"
                "push.s \"dispose\"\nconv.s.v\npush.v global.s\ncall.i variable_struct_set, 3\npopz.v\n"
                "push.v global.s\npush.s \"" + name + "\"\nconv.s.v\n"
                "push.i 100000\nconv.i.v\ncall.i static_get, 1\ncall.i variable_struct_set, 3\npopz.v\n";
    }
    first.globalInit.push_back(first.AddCode("vsl_GlobalScript_keep", keep + "exit.i"));
    first.globalCount = 4;
    ASSERT_TRUE(Load(first)) << Code_LastLoadError();
    ASSERT_NE(GC_GetGlobalObject(), nullptr);
    const uint8_t enabled = g_GC.enabled;
    g_GC.enabled = 1;
    ASSERT_TRUE(PrepareGame());
    CScriptObject* statics = Function_GetStaticObject(100000);
    ASSERT_NE(statics, nullptr);
    ASSERT_NE(statics->GetMemberByKnownName("keep_sequence_create"), nullptr);
    Runner_FreeAll();
    EXPECT_EQ(g_SequenceManager.used, 0);
    EXPECT_EQ(g_SequenceManager.curveUsed, 0);

    kit::Package next(17);
    kit::SequenceDef intro;
    intro.name = "intro";
    kit::AddSequences(next, {intro});
    kit::CurveDef ease;
    ease.name = "ease";
    kit::AddCurves(next, {ease});
    ASSERT_TRUE(Load(next)) << Code_LastLoadError();
    EXPECT_EQ(Sequence_Find("intro"), 0);
    EXPECT_EQ(AnimCurve_Find("ease"), 0);
    EXPECT_EQ(g_SequenceManager.used, 1);
    Runner_FreeAll();
    g_GC.enabled = enabled;
}

int s_counted = 0;
void CountDispose(RValue*, CInstance*, CInstance*, int32_t, RValue*) { ++s_counted; }

// CScriptObject with a built-in "@@Dispose@@" that counts its calls, held by nothing.
CScriptObject* LooseCountingStruct() {
    CScriptObject* s = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
    s->AddMemberObject("@@Dispose@@", JS_CreateBuiltinFunction(CountDispose, 0, false), 7);
    return s;
}

// A game end closes disposes until the collector's reset; the next game of the same process (a game
// switch) must get them back, whether or not its package has scripts, or its dropped structs would
// never be disposed. The ending game's statics-held struct is disposed exactly once.
TEST_F(RunnerLoadTest, AfterAGameEndTheNextGameInTheProcessDisposesItsStructs) {
    const uint8_t enabled = g_GC.enabled;
    g_GC.enabled = 1;
    for (const bool scripts : {true, false}) {
        SCOPED_TRACE(scripts ? "next game with scripts" : "next game without scripts");
        s_counted = 0;
        kit::Package first(17);
        first.scripts.push_back({"holder", first.AddCode("holder", "exit.i")});
        ASSERT_TRUE(Load(first)) << Code_LastLoadError();
        ASSERT_TRUE(PrepareGame());
        CScriptObject* statics = Function_GetStaticObject(100000);
        ASSERT_NE(statics, nullptr);
        statics->AddMemberObject("held", LooseCountingStruct(), 7);
        Runner_FreeAll();
        EXPECT_EQ(s_counted, 1) << "the statics-held struct at the first game's end";
        EXPECT_FALSE(GC_DisposesClosed());

        kit::Package next(17);
        if (scripts) next.scripts.push_back({"other", next.AddCode("other", "exit.i")});
        ASSERT_TRUE(Load(next)) << Code_LastLoadError();
        ASSERT_TRUE(PrepareGame());
        LooseCountingStruct();
        GC_Collect(4);
        GC_WaitForThread();
        EXPECT_EQ(s_counted, 2) << "a struct the next game dropped";
        Runner_FreeAll();
        EXPECT_EQ(s_counted, 2);
    }
    g_GC.enabled = enabled;
}

// An instance the heap still holds when the game ends, in no room but listed under its object, is
// freed by the final collection after the objects are gone: it leaves its object's lists before
// they go, not from a freed object afterwards.
TEST_F(RunnerLoadTest, AnInstanceStillListedAtTheEndLeavesItsObjectBeforeTheObjectGoes) {
    kit::Package p(17);
    p.objects = {kit::ObjectDef{.name = "o_held"}};
    ASSERT_TRUE(Load(p)) << Code_LastLoadError();
    ASSERT_TRUE(PrepareGame());
    // One registered, and one the registry did not take (its growth refused while the instance was
    // made): both listed under the object.
    for (const bool registered : {true, false}) {
        auto* held = new CInstance(100001 + int32_t(registered), 0, true, 0, 0);
        if (registered) Instance_Register(held);
        ASSERT_EQ(held->ListedObject(), Object_Get(0));
    }
    Runner_FreeAll();  // the sanitizer build reports a use of the freed object here if it does not
    EXPECT_EQ(Instance_RegisteredCount(), 0);
}

}  // namespace

}  // namespace Runner_Load_test
