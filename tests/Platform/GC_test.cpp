// The collector: roots through the globals, cycles, remembered sets of older containers, the dispose
// pass, promotion, incremental steps, and collections freeing on the "GC Thread" while the main
// thread allocates; dispose calls in their own pass (once, kept alive, raising), the root stack
// after an exception, barriers of cloned array elements, and instances handed to the thread.
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Class.h"
#include "ObjectTestUtil.h"
#include "PoolTestUtil.h"
#include "Platform/GC_GameEnd.h"
#include "Platform/Instance.h"
#include "kit/RuntimeState.h"

namespace GC_test {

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
void RaisingDispose(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    ++s_disposed;
    Error_Report("dispose failed");
}
// Stores its struct into the globals: the struct lives on after its dispose.
CScriptObject* s_resurrectInto = nullptr;
void ResurrectingDispose(RValue*, CInstance* self, CInstance*, int32_t, RValue*) {
    ++s_disposed;
    s_resurrectInto->AddMemberObject("back", reinterpret_cast<CScriptObject*>(self), 7);
}

// Runs with the collector thread on or off, as the table row asks, and puts it back afterwards.
struct ThreadMode {
    explicit ThreadMode(bool on) {
        if (on) GC_StartThread();
        else GC_StopThread();
        g_GC.useThread = g_GC.useThreadPending = on ? 1 : 0;
    }
    ~ThreadMode() {
        GC_StopThread();
        g_GC.useThread = g_GC.useThreadPending = 1;
    }
};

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

TEST_F(GCTest, ARootPushedWhileTheCollectorIsOffIsTheOnePoppedAfterItIsTurnedOn) {
    CScriptObject* outer = NewStruct();
    const int32_t depth = GC_RootDepth();
    GC_PushRoot(outer);
    g_GC.enabled = 0;
    GC_PushRoot(nullptr);
    g_GC.enabled = 1;
    GC_PopRoots(1);
    EXPECT_EQ(GC_TopRoot(), outer);
    GC_RestoreRootDepth(depth);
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
        if (CScriptObject* o = g_GCObjectTable.entries[s]) {
            ASSERT_EQ(o->gcSlot, s);
        }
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

// The end of a game disposes everything alive, then empties the tables a dispose could fill. A
// struct still reachable in the first collection after that (marking forgets that its dispose ran)
// and dropped before the last one must not be disposed a second time, into emptied tables.
TEST_F(GCTest, NoDisposeRunsAfterTheGameEndDisposedEverythingUntilTheReset) {
    s_disposed = 0;
    CScriptObject* s = NewStruct();
    s->AddMemberObject("@@Dispose@@", JS_CreateBuiltinFunction(CountDispose, 0, false), 7);
    Root("kept", s);
    GC_DisposeAlive();
    EXPECT_EQ(s_disposed, 1);
    GC_CollectAllAndDispose();
    GC_ReleaseGlobals();
    GC_CollectAllAndDispose();
    EXPECT_EQ(s_disposed, 1) << "disposed again after the game end's call";
    GC_Reset();

    // The next game's structs are disposed as usual.
    globals = NewStruct();
    GC_SetGlobalObject(globals);
    CScriptObject* next = NewStruct();
    next->AddMemberObject("@@Dispose@@", JS_CreateBuiltinFunction(CountDispose, 0, false), 7);
    GC_Collect(4);
    EXPECT_EQ(s_disposed, 2);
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

// One disposable struct a frame among the garbage: each collection calls the new one's dispose,
// keeps it one more collection and frees everything else.
TEST_F(GCTest, DisposableStructEachFrameDoesNotStopTheFreeing) {
    for (bool thread : {false, true}) {
        SCOPED_TRACE(thread ? "collector thread" : "main thread");
        ThreadMode mode(thread);
        s_disposed = 0;
        GC_Collect(4);
        GC_WaitForThread();
        const int32_t before = g_GCObjectTable.count;
        CScriptObject* lastDisposable = nullptr;
        CWeakRef* firstJunk = nullptr;
        for (int frame = 0; frame < 50; ++frame) {
            CScriptObject* d = NewStruct();
            d->AddMemberObject("@@Dispose@@", JS_CreateBuiltinFunction(CountDispose, 0, false), 7);
            lastDisposable = d;
            for (int i = 0; i < 100; ++i) {
                CScriptObject* junk = NewStruct();
                junk->AddMemberObject("next", NewStruct(), 7);
                if (frame == 0 && i == 0) {
                    firstJunk = Watch(junk);
                }
            }
            GC_Collect(0);
            GC_WaitForThread();
        }
        EXPECT_EQ(firstJunk->target, nullptr);
        EXPECT_EQ(s_disposed, 50);
        // Left: the weak reference, the last struct (kept for its dispose) and its method, and the
        // shared prototypes the first method object made; 10,000 were made.
        EXPECT_LE(g_GCObjectTable.count, before + 10) << "objects stay alive after 50 frames";
        CWeakRef* watchLast = Watch(lastDisposable);
        GC_Collect(0);
        GC_WaitForThread();
        EXPECT_EQ(watchLast->target, nullptr);
        EXPECT_EQ(s_disposed, 50) << "no dispose runs twice";
    }
}

// What a struct kept for its dispose holds must live as long as the struct; a struct its dispose
// stored somewhere live is not freed (nor recycled by the next struct made) while referenced.
TEST_F(GCTest, StructKeptOrResurrectedByItsDisposeKeepsWhatItHolds) {
    struct Row {
        const char* what;
        bool thread;
        bool plainMember;  // "dispose" read through the property hooks, called without the thread
        TRoutine dispose;
        bool resurrected;
    } rows[] = {
        {"kept for its dispose", false, false, CountDispose, false},
        {"kept for its dispose, collector thread", true, false, CountDispose, false},
        {"resurrected by @@Dispose@@", false, false, ResurrectingDispose, true},
        {"resurrected by @@Dispose@@, collector thread", true, false, ResurrectingDispose, true},
        {"resurrected by its dispose member", false, true, ResurrectingDispose, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ThreadMode mode(row.thread);
        s_disposed = 0;
        s_resurrectInto = NewStruct();
        Root("resurrected", s_resurrectInto);
        CScriptObject* s = NewStruct();
        CScriptObject* child = NewStruct();
        child->AddMemberInt("value", 42, 7);
        s->AddMemberObject("child", child, 7);
        if (row.plainMember) s->getOwnProperty = JS_GetOwnPropertyDefault;
        s->AddMemberObject(row.plainMember ? "dispose" : "@@Dispose@@", JS_CreateBuiltinFunction(row.dispose, 0, false), 7);
        CWeakRef* watch = Watch(s);
        CWeakRef* watchChild = Watch(child);

        GC_Collect(0);
        GC_WaitForThread();
        ASSERT_EQ(s_disposed, 1);
        ASSERT_EQ(watch->target, s);
        ASSERT_EQ(watchChild->target, child);
        EXPECT_EQ(s->FindMember(Id("child"))->pObj, child);
        EXPECT_EQ(child->FindMember(Id("value"))->val, 42.0);

        // New structs never reuse a live one.
        for (int i = 0; i < 20; ++i) {
            CScriptObject* fresh = NewStruct();
            ASSERT_NE(fresh, s);
            ASSERT_NE(fresh, child);
        }
        GC_Collect(0);
        GC_WaitForThread();
        if (row.resurrected) {
            EXPECT_EQ(watch->target, s);
            EXPECT_EQ(watchChild->target, child);
            EXPECT_EQ(s_resurrectInto->FindMember(Id("back"))->pObj, s);
            EXPECT_EQ(child->FindMember(Id("value"))->val, 42.0);
            // Dropped again, it is disposed again before it goes.
            s_resurrectInto->AddMemberPointer("back", nullptr, 7);
            GC_Collect(0);
            GC_WaitForThread();
            EXPECT_EQ(s_disposed, 2);
            s_resurrectInto->AddMemberPointer("back", nullptr, 7);
            GC_Collect(0);
            GC_WaitForThread();
        }
        EXPECT_EQ(watch->target, nullptr);
        EXPECT_EQ(watchChild->target, nullptr);
        Unroot("resurrected");
    }
}

// A dispose that raises: the error reaches the caller once, after the collection finished (the rest
// of the garbage freed); the struct is freed by the next collection without a second call.
TEST_F(GCTest, DisposeThatRaisesIsReportedOnceAndNotCalledAgain) {
    for (bool thread : {false, true}) {
        SCOPED_TRACE(thread ? "collector thread" : "main thread");
        ThreadMode mode(thread);
        kit::ResetErrorState();
        s_disposed = 0;
        CScriptObject* s = NewStruct();
        s->AddMemberObject("@@Dispose@@", JS_CreateBuiltinFunction(RaisingDispose, 0, false), 7);
        CScriptObject* second = NewStruct();
        second->AddMemberObject("@@Dispose@@", JS_CreateBuiltinFunction(RaisingDispose, 0, false), 7);
        CWeakRef* watch = Watch(s);
        CWeakRef* watchSecond = Watch(second);
        CWeakRef* watchJunk = Watch(NewStruct());
        int32_t number = g_GC.collectionNumber;

        int raised = 0;
        for (int collection = 0; collection < 4; ++collection) {
            try {
                GC_Collect(0);
            } catch (const PZVSLException&) {
                ++raised;
            }
            GC_WaitForThread();
            EXPECT_EQ(g_GC.inProgress, 0);
            if (collection == 0) {
                EXPECT_EQ(watchJunk->target, nullptr) << "the collection that raised freed the rest";
                EXPECT_EQ(watch->target, s);
                EXPECT_EQ(g_GC.collectionNumber, number + 1);
            }
        }
        // Each raising dispose is called once and reported once: the second waited for the
        // collection after the first raised.
        EXPECT_EQ(s_disposed, 2);
        EXPECT_EQ(raised, 2);
        EXPECT_EQ(watch->target, nullptr);
        EXPECT_EQ(watchSecond->target, nullptr);
    }
}

// A container left on the root stack by an exception would be the container of later copies; once
// freed, the next write barrier would read it. A root scope restores the depth on the way out.
TEST_F(GCTest, SetterThatRaisesLeavesTheRootStackAsItWas) {
    RValue arrayValue = MakeUndefined();
    RValue zero = MakeReal(0);
    RValue_AssignIndexed(&arrayValue, &zero, nullptr, 0);
    CScriptArray* array = arrayValue.pArray;
    // Element 0 holds a native property without a setter: a store into it raises.
    RValue property = MakeObject(Accessor_Create(array, nullptr, nullptr));
    RValue_Copy(&array->elements[0], &property);
    const int32_t depth = GC_RootDepth();
    RValue five = MakeReal(5);
    bool raised = false;
    try {
        Array_SetValue(&arrayValue, &five, nullptr, 0);
    } catch (const PZVSLException&) {
        raised = true;
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(GC_RootDepth(), depth);
    RValue_Free(&arrayValue);
}

// Pushes past a root stack that cannot grow (a failed allocation). Each still counts, so the scope
// that pushed pops its own entry and not an outer one; a copy made under such an entry, whose
// container is unknown, is remembered as if the oldest container held it.
TEST_F(GCTest, RootPushesTheStackCannotGrowForStayBalanced) {
    CScriptObject* outer = NewStruct();
    CScriptObject* last = NewStruct();
    CScriptObject* old = NewStructIn(3);
    Root("old", old);
    CScriptObject* young = NewStruct();
    CWeakRef* watch = Watch(young);
    RValue* cell = old->FindOrAllocMember(Id("young"));
    const int32_t depth = GC_RootDepth();
    // A stack of a size no other block of the test asks for, full up to its last entry.
    while (GC_RootDepth() + 1 < g_GC.rootStackCapacity || g_GC.rootStackCapacity < 4096) GC_PushRoot(outer);
    GC_PushRoot(last);
    const int32_t capacity = g_GC.rootStackCapacity;
    ASSERT_EQ(GC_RootDepth(), capacity);

    const bool poolsWere = MemoryManager::PoolsEnabled();
    struct Restore {
        bool pools;
        ~Restore() {
            MemoryManager::SetSystemAllocator(nullptr);
            pooltest::g_failSize = 0;
            MemoryManager::SetPoolsEnabled(pools);
        }
    } restore{poolsWere};
    MemoryManager::SetPoolsEnabled(false);  // the growth then asks the system allocator
    pooltest::g_failSize = sizeof(CScriptObject*) * static_cast<size_t>(capacity) * 2;
    MemoryManager::SetSystemAllocator(&pooltest::kFailingAllocator);
    // A built-in's marker and a callee's container, both without room.
    GC_PushRoot(nullptr);
    GC_PushRoot(old);
    MemoryManager::SetSystemAllocator(nullptr);
    EXPECT_EQ(g_GC.rootStackCapacity, capacity);
    EXPECT_EQ(GC_RootDepth(), capacity + 2);
    // With memory to spare again the stack still does not grow under the entries it had no room for.
    GC_PushRoot(outer);
    EXPECT_EQ(g_GC.rootStackCapacity, capacity);
    GC_PopRoots(1);
    EXPECT_EQ(GC_TopRoot(), globals);

    RValue youngValue = MakeObject(young);
    RValue_Copy(cell, &youngValue);
    GC_PopRoots(1);
    const int32_t saved = GC_RootDepth();
    GC_PushRoot(outer);
    GC_RestoreRootDepth(saved);
    GC_PopRoots(1);
    EXPECT_EQ(GC_TopRoot(), last);
    // Room again once they are gone: pushes land on the stack as before.
    GC_PushRoot(outer);
    EXPECT_EQ(GC_TopRoot(), outer);
    GC_PopRoots(1);
    EXPECT_EQ(GC_TopRoot(), last);
    GC_RestoreRootDepth(depth);

    GC_Collect(0);
    EXPECT_EQ(watch->target, young);
    EXPECT_EQ(old->FindMember(Id("young"))->pObj, young);
}

// A copy-on-write clone stored into an element of an older array is remembered by that array,
// whatever other container is current (a callback's root, a young holder).
TEST_F(GCTest, CloneStoredIntoAnOlderArrayElementSurvivesYoungCollections) {
    struct Row {
        const char* what;
        bool viaElementRead;  // Array_GetElement for a nested write; else an indexed store
    } rows[] = {{"indexed store", false}, {"nested write", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        g_fArrayCopyOnWrite = true;
        // The outer array, old and rooted; its element 0 an array owned by another self and shared.
        GC_SetAllocGeneration(2);
        RValue outer = MakeUndefined();
        RValue one = MakeReal(1);
        g_CurrentArrayOwner = 111;
        RValue_AssignIndexed(&outer, &one, nullptr, 0);
        GC_SetAllocGeneration(0);
        globals->AddMemberValue("outer", &outer, 7);
        CScriptArray* a = outer.pArray;
        RValue inner = MakeUndefined();
        RValue_AssignIndexed(&inner, &one, nullptr, 0);
        globals->AddMemberValue("inner", &inner, 7);
        {
            GCRootScope root(a);
            RValue_Copy(&a->elements[0], &inner);
        }
        ASSERT_GE(inner.pArray->refCount, 2);

        // Another self writes a[0][1] while a young object is the current container.
        g_CurrentArrayOwner = 222;
        CScriptObject* young = NewStruct();
        g_pLastWrittenArray = a;  // as the nested store's preparation leaves it
        GC_PushRoot(young);
        g_pCurrentContainer = young;
        RValue seven = MakeReal(7);
        if (row.viaElementRead) {
            RValue pointer = MakeUndefined();
            ASSERT_EQ(Array_GetElement(&pointer, &a->elements[0], young, 1, true, true), 1);
            RValue_Copy(Array_ElementOfRef(&pointer), &seven);
        } else {
            RValue_AssignIndexed(&a->elements[0], &seven, young, 1);
        }
        GC_PopRoots(1);
        g_pCurrentContainer = nullptr;
        g_pLastWrittenArray = nullptr;
        CScriptArray* clone = a->elements[0].pArray;
        ASSERT_NE(clone, inner.pArray) << "the write cloned the shared array";
        CWeakRef* watchClone = Watch(clone);

        GC_Collect(0);
        GC_Collect(1);
        ASSERT_EQ(watchClone->target, clone);
        EXPECT_EQ(clone->elements[1].val, 7.0);
        RValue_Free(&inner);
        RValue_Free(&outer);
        Unroot("outer");
        Unroot("inner");
        g_fArrayCopyOnWrite = false;
        g_CurrentArrayOwner = 0;
    }
}

// Instances the sweep hands to the collector thread leave the id map, the object's instance lists
// and the pending-change arrays on the main thread, before the hand-off, while the main thread goes
// on registering new ones.
TEST_F(GCTest, InstancesHandedToTheThreadLeaveTheFrameStateFirst) {
    ThreadMode mode(true);
    CObject type(900);
    std::vector<CInstance*> kept;
    int32_t nextId = 500000;
    for (int frame = 0; frame < 40; ++frame) {
        std::vector<int32_t> dead;
        for (int i = 0; i < 30; ++i) {
            auto* instance = new CInstance(nextId++, -1, false, 0, 0);
            Instance_Register(instance);
            instance->object = &type;
            type.AddInstance(instance);
            InstanceArray_Append(&g_InstanceDepthChanged, instance);
            if (i == 0) {
                Root(("kept" + std::to_string(frame)).c_str(), instance);
                kept.push_back(instance);
            } else {
                dead.push_back(instance->id);
            }
        }
        GC_Collect(0);
        // The thread may still be freeing: what the frame reads no longer names the dead ones.
        for (int32_t id : dead) ASSERT_EQ(Instance_Find(id), nullptr);
        for (ObjectInstanceNode* n = type.m_Instances.first; n; n = n->next) ASSERT_EQ(n->instance->objectIndex, 0);
        ASSERT_EQ(type.m_Instances.count, frame + 1);
        ASSERT_EQ(g_InstanceDepthChanged.count, frame + 1);
        // Meanwhile the main thread registers and lists more.
        for (int i = 0; i < 5; ++i) {
            auto* extra = new CInstance(nextId++, -1, false, 0, 0);
            Instance_Register(extra);
            Instance_Unregister(extra);
        }
    }
    GC_WaitForThread();
    EXPECT_EQ(Instance_RegisteredCount(), 40);
    for (CInstance* instance : kept) EXPECT_EQ(Instance_Find(instance->id), instance);
    for (CInstance* instance : kept) instance->Detach();
    InstanceArray_Clear(&g_InstanceDepthChanged);
    Instance_ForgetAll();
}

}  // namespace GC_test
