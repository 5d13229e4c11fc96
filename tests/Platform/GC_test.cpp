// The collector: roots through the globals, cycles, remembered sets of older containers, the dispose
// pass, promotion, incremental steps, and collections freeing on the "GC Thread" while the main
// thread allocates.
#include <string>
#include <vector>

#include "ObjectTestUtil.h"

namespace {

class GCTest : public ObjectWorld {
protected:
    CScriptObject* NewStructIn(int32_t generation) {
        GC_SetAllocGeneration(generation);
        CScriptObject* s = NewStruct();
        GC_SetAllocGeneration(0);
        return s;
    }
};

int s_disposed = 0;
void CountDispose(RValue*, CInstance*, CInstance*, int32_t, RValue*) { ++s_disposed; }

}  // namespace

TEST_F(GCTest, DisabledCollectorFreesNothingAndRecordsNothing) {
    CScriptObject* loose = NewStruct();
    CWeakRef* watch = Watch(loose);
    CScriptObject* old = NewStructIn(3);
    Root("old", old);
    int32_t remembered = g_GCGenerations[0].rememberedSet->Count();

    g_GC.enabled = 0;
    old->AddMemberObject("young", NewStruct(), 7);
    EXPECT_EQ(g_GCGenerations[0].rememberedSet->Count(), remembered);
    GC_Collect(4);
    EXPECT_EQ(watch->target, loose);
    g_GC.enabled = 1;
}

TEST_F(GCTest, StructReachableFromGlobalsSurvivesEveryGeneration) {
    CScriptObject* kept = NewStruct();
    CScriptObject* inner = NewStruct();
    kept->AddMemberObject("inner", inner, 7);
    Root("kept", kept);
    CWeakRef* watchKept = Watch(kept);
    CWeakRef* watchInner = Watch(inner);
    for (int32_t g = 0; g < GC_GENERATION_COUNT; ++g) {
        GC_Collect(g);
        EXPECT_EQ(watchKept->target, kept) << "generation " << g;
        EXPECT_EQ(watchInner->target, inner) << "generation " << g;
    }
    EXPECT_EQ(kept->FindMember(Id("inner"))->pObj, inner);
}

TEST_F(GCTest, CycleOfStructsIsFreed) {
    CScriptObject* a = NewStruct();
    CScriptObject* b = NewStruct();
    CScriptObject* c = NewStruct();
    a->AddMemberObject("next", b, 7);
    b->AddMemberObject("next", c, 7);
    c->AddMemberObject("next", a, 7);
    CWeakRef* watches[] = {Watch(a), Watch(b), Watch(c)};
    GC_Collect(0);
    for (CWeakRef* w : watches) EXPECT_EQ(w->target, nullptr);
    EXPECT_GT(g_GCGenerations[0].lastFreed, 2);
}

TEST_F(GCTest, OlderContainerKeepsAYoungObjectUntilItsGenerationIsCollected) {
    CScriptObject* container = NewStructIn(2);
    CScriptObject* young = NewStruct();
    container->AddMemberObject("young", young, 7);
    EXPECT_TRUE(g_GCGenerations[0].rememberedSet->Contains(young));
    EXPECT_TRUE(g_GCGenerations[1].rememberedSet->Contains(container));
    CWeakRef* watchYoung = Watch(young);
    CWeakRef* watchContainer = Watch(container);

    GC_Collect(0);
    EXPECT_EQ(watchYoung->target, young);
    GC_Collect(1);
    EXPECT_EQ(watchYoung->target, young);
    GC_Collect(2);
    EXPECT_EQ(watchContainer->target, nullptr);
    EXPECT_EQ(watchYoung->target, nullptr);
}

TEST_F(GCTest, DisposeMemberGetsOneMoreCollection) {
    s_disposed = 0;
    CScriptObject* s = NewStruct();
    s->AddMemberObject("@@Dispose@@", JS_CreateBuiltinFunction(CountDispose, 0, false), 7);
    CWeakRef* watch = Watch(s);

    GC_Collect(0);
    EXPECT_EQ(s_disposed, 1);
    EXPECT_EQ(watch->target, s) << "not freed in the collection that called dispose";
    EXPECT_TRUE(s->flags & OBJFLAG_DISPOSED);

    GC_Collect(0);
    EXPECT_EQ(s_disposed, 1);
    EXPECT_EQ(watch->target, nullptr);
}

TEST_F(GCTest, OnlyCollectionsOfGenerationTwoAndUpPromote) {
    CScriptObject* kept = NewStruct();
    Root("kept", kept);
    GC_Collect(0);
    GC_Collect(1);
    EXPECT_EQ(kept->generation, 0);
    GC_Collect(2);
    EXPECT_EQ(kept->generation, 1);
    GC_Collect(3);
    EXPECT_EQ(kept->generation, 2);
    // Compaction keeps every object in the slot it records.
    for (int32_t s = 0; s < g_GCObjectTable.capacity; ++s)
        if (CScriptObject* o = g_GCObjectTable.entries[s]) ASSERT_EQ(o->gcSlot, s);
}

TEST_F(GCTest, RequestedCollectionRunsCompleteInTheNextStep) {
    // As gc_collect does: the next frame's step collects generations 0..3 at once.
    g_GC.collectRequested = 1;
    g_GC.nextGeneration = 3;
    g_GC.timeBudget = 0;
    int32_t number = g_GC.collectionNumber;
    GC_Collect(-1);
    EXPECT_EQ(g_GC.inProgress, 0);
    EXPECT_EQ(g_GC.lastGeneration, 3);
    EXPECT_EQ(g_GC.collectionNumber, number + 1);
    EXPECT_EQ(g_GC.collectRequested, 0);
    g_GC.timeBudget = 100;
}

TEST_F(GCTest, IncrementalStepsWithNoBudgetStillFinish) {
    // A long rooted chain and loose objects; each automatic step checks the clock every 32 items.
    CScriptObject* head = NewStruct();
    Root("chain", head);
    CScriptObject* at = head;
    for (int i = 0; i < 5000; ++i) {
        CScriptObject* next = NewStruct();
        at->AddMemberObject("next", next, 7);
        at = next;
    }
    CWeakRef* watchTail = Watch(at);
    CWeakRef* watchLoose = Watch(NewStruct());
    g_GC.timeBudget = 0;
    g_GC.nextGeneration = 0;
    int steps = 0;
    do {
        GC_Collect(-1);
        // Objects made between steps get slots outside the running collection and survive it.
        NewStruct();
        ++steps;
    } while (g_GC.inProgress && steps < 100000);
    g_GC.timeBudget = 100;
    EXPECT_EQ(g_GC.inProgress, 0);
    EXPECT_EQ(watchTail->target, at);
    EXPECT_EQ(watchLoose->target, nullptr);
}

TEST_F(GCTest, CollectorThreadFreesWhileTheMainThreadAllocates) {
    GC_StartThread();
    ASSERT_TRUE(GC_ThreadRunning());
    RValue shared = MakeUndefined();
    RValue_SetString(&shared, "shared text");
    RValue liveArray = MakeUndefined();
    RValue one = MakeReal(1.0);
    RValue_AssignIndexed(&liveArray, &one, nullptr, 0);
    globals->AddMemberValue("liveArray", &liveArray, 7);

    for (int frame = 0; frame < 60; ++frame) {
        CScriptObject* keep = NewStruct();
        keep->AddMemberInt("frame", frame, 7);
        keep->AddMemberValue("text", &shared, 7);
        Root("keep", keep);
        for (int i = 0; i < 300; ++i) {
            // Garbage holding strings, arrays and slot values that the thread must leave to the main thread.
            CScriptObject* junk = CScriptObject::NewPooled(2, KIND_UNSET, OBJECT_KIND_STRUCT, true);
            junk->AddMemberValue("text", &shared, 7);
            junk->AddMemberValue("array", &liveArray, 7);
            RValue_Copy(&junk->slots[0], &shared);
            RValue_Copy(&junk->slots[1], &liveArray);
            RValue element = MakeUndefined();
            RValue_AssignIndexed(&element, &shared, nullptr, 3);
            junk->AddMemberValue("own", &element, 7);
            RValue_Free(&element);
        }
        GC_Collect(frame % 10 == 9 ? 1 : -1);
        RValue* kept = keep->GetMemberByKnownName("frame");
        ASSERT_EQ(kept->val, frame);
    }
    GC_Collect(4);
    GC_WaitForThread();
    EXPECT_GT(g_GC.workDone.load(), 0) << "the thread freed the batches";
    // Every dead holder gave its references back: only the live ones remain.
    EXPECT_EQ(liveArray.pArray->refCount, 2);  // the local value and the globals member
    CScriptObject* keep = globals->GetMemberByKnownName("keep")->pObj;
    EXPECT_EQ(shared.pString->refCount.load(), 2);  // the local value and the last kept struct
    EXPECT_STREQ(RValue_GetText(keep->GetMemberByKnownName("text")), "shared text");
    GC_StopThread();
    EXPECT_FALSE(GC_ThreadRunning());
    RValue_Free(&shared);
    RValue_Free(&liveArray);
}

TEST_F(GCTest, GameEndFreesEverythingAndTheNextGameStartsClean) {
    CScriptObject* kept = NewStruct();
    Root("kept", kept);
    Root("method", new CMethodObject());
    CScriptObject* oldMethodPrototype = Method_GetPrototype();
    ASSERT_GE(kept->gcSlot, 0);

    GC_ReleaseGlobals();
    EXPECT_EQ(GC_GetGlobalObject(), nullptr);
    GC_CollectAllAndDispose();
    GC_Reset();
    EXPECT_EQ(kept->gcSlot, -1) << "the struct went back to its free list";
    EXPECT_EQ(oldMethodPrototype->gcSlot, -1);
    for (const auto& g : g_GCGenerations) {
        EXPECT_EQ(g.rememberedSet->Count(), 0);
        EXPECT_EQ(g.lastCollection, -1);
    }
    CScriptObject::FreePooled();
    for (int32_t k = 0; k < OBJECT_KIND_COUNT; ++k) EXPECT_EQ(g_ObjectFreeList[k], nullptr);

    // The next game builds its shared prototypes again.
    globals = NewStruct();
    GC_SetGlobalObject(globals);
    auto* method = new CMethodObject();
    Root("method", method);
    ASSERT_NE(method->prototype, nullptr);
    EXPECT_NE(method->prototype->FindMember(Variable_GetID("toString")), nullptr);
    GC_Collect(4);
    EXPECT_GE(method->prototype->gcSlot, 0);
}

TEST_F(GCTest, SpareFrameTimeDeletesWaitingObjects) {
    std::vector<CScriptObject*> made;
    for (int i = 0; i < 20; ++i) made.push_back(NewStruct());
    for (CScriptObject* o : made) CScriptObject::Destroy(o, false);
    int32_t waiting = ObjectPool_FreeCount(OBJECT_KIND_STRUCT);
    ASSERT_GE(waiting, 20);
    EXPECT_EQ(ObjectPool_DeleteForBudget(0), 0);
    EXPECT_EQ(ObjectPool_FreeCount(OBJECT_KIND_STRUCT), waiting);
    EXPECT_GE(ObjectPool_DeleteForBudget(10000000), 0);
    EXPECT_EQ(ObjectPool_FreeCount(OBJECT_KIND_STRUCT), 0);
    EXPECT_EQ(NewStruct()->kind, OBJECT_KIND_STRUCT);
}
