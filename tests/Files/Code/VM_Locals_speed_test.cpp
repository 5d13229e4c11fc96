// The cheap life of a frame's own "Locals" object: left out of the collector's table (gc_get_stats
// still counts it), taken back from the pool with its member cells kept unset for the next call, and
// never showing the debugger, a read or the next call anything of the call before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../../Platform/ObjectTestUtil.h"
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Debug.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Function/Function_Misc.h"
#include "Platform/GC.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptObject.h"
#include "VM_TestSupport.h"

namespace VM_Locals_speed_test {

namespace {

using namespace vmtest;

class LocalsSpeed : public ObjectWorld {};

// gc_get_stats' count of generation 0 objects.
double GenerationZero() {
    RValue stats = {{0}, 0, KIND_UNDEFINED};
    F_GCGetStats(&stats, nullptr, nullptr, 0, nullptr);
    double n = -1;
    if (stats.Kind() == KIND_OBJECT) {
        RValue* counts = stats.pObj->GetMemberByKnownName("num_objects_in_generation");
        if (counts && counts->Kind() == KIND_ARRAY && counts->pArray->length > 0) n = counts->pArray->elements[0].val;
    }
    RValue_Free(&stats);
    return n;
}

// The member ids the debugger lists for an object, in its order: as a call's locals
// (Debug_WriteLocals), or as any other object's members (Debug_WriteMembers).
std::vector<int32_t> ListedIds(CScriptObject* object, bool asLocals = true) {
    LocalBuffer b(0, buffer_grow, 1);
    if (asLocals) Debug_WriteLocals(&b, object, true);
    else Debug_WriteMembers(&b, object, true);
    std::vector<int32_t> ids;
    if (b.m_usedSize < 4) return ids;
    uint32_t count = 0;
    memcpy(&count, b.m_data, 4);
    // Each entry: the id, then a value record: its kind word, and 8 bytes for a real (these tests
    // store only reals), nothing for an unset cell.
    uint32_t at = 4;
    for (uint32_t i = 0; i < count && at + 8 <= (uint32_t)b.m_usedSize; ++i) {
        int32_t id = 0;
        uint32_t kind = 0;
        memcpy(&id, b.m_data + at, 4);
        memcpy(&kind, b.m_data + at + 4, 4);
        ids.push_back(id);
        at += 8 + ((kind & KIND_MASK) == KIND_UNSET ? 0 : 8);
    }
    return ids;
}

// A Locals object the pool gave back shows nothing of its call before: no links, no prototype, the
// default member kind, its class name and kind, and no local the debugger would list.
void ExpectTakenBackAsNew(CScriptObject* object) {
    EXPECT_EQ(object->poolPrev, nullptr);
    EXPECT_EQ(object->poolNext, nullptr);
    EXPECT_EQ(object->prototype, nullptr);
    EXPECT_EQ(object->defaultMemberKind, (int32_t)KIND_UNSET);
    EXPECT_STREQ(object->className, "Locals");
    EXPECT_EQ(object->kind, (int32_t)OBJECT_KIND_STRUCT);
    EXPECT_TRUE(ListedIds(object).empty());
}

TEST_F(LocalsSpeed, AFramesOwnLocalsStayOutOfTheTableYetGcGetStatsCountsThem) {
    const int32_t tableBefore = g_GCObjectTable.count;
    CScriptObject* listed = VM_NewLocals(2);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(g_GCObjectTable.count, tableBefore + 1);
    VM_FreeLocals(listed);

    // Each gc_get_stats call leaves a few objects of its own for the collector: fifty frames' locals
    // show well above that.
    const double before = GenerationZero();
    const int32_t tableBetween = g_GCObjectTable.count;
    std::vector<CScriptObject*> own;
    for (int i = 0; i < 50; ++i) own.push_back(VM_NewFrameLocals(2));
    for (CScriptObject* o : own) {
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->gcSlot, -1);
    }
    EXPECT_EQ(g_GCObjectTable.count, tableBetween);
    EXPECT_EQ(VM_UnlistedLocalsCount(), 50);
    EXPECT_GE(GenerationZero() - before, 50);
    for (CScriptObject* o : own) VM_FreeLocals(o);
    EXPECT_EQ(VM_UnlistedLocalsCount(), 0);
}

// A locals object taken back keeps its member cells, unset: the debugger lists only what this call
// stored, a read finds nothing set, and the values of the call before are released. It comes back as
// a new one is made, whatever the call before left in its links and its default member kind (a
// method's call links its outer scope through poolPrev).
TEST_F(LocalsSpeed, ALocalsObjectTakenBackShowsNothingOfTheCallBefore) {
    const int32_t a = 100901, b = 100902;
    CScriptObject* first = VM_NewFrameLocals(1);
    ASSERT_NE(first, nullptr);
    RValue_SetReal(first->FindOrAllocMember(a), 5);
    RValue* array = first->FindOrAllocMember(b);
    RValue_NewArray(array);
    CScriptArray* held = array->pArray;
    held->refCount += 1;  // this test's own reference
    const int32_t refs = held->refCount;
    std::vector<int32_t> listed = ListedIds(first);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<int32_t>{a, b}));
    first->poolPrev = first;
    first->defaultMemberKind = KIND_UNDEFINED;
    VM_FreeLocals(first);
    EXPECT_EQ(held->refCount, refs - 1) << "the call's value is released when its frame goes";
    held->refCount -= 1;  // the collector frees the array

    CScriptObject* second = VM_NewFrameLocals(1);
    ASSERT_EQ(second, first) << "the pool gives the object back";
    ExpectTakenBackAsNew(second);
    RValue* cell = second->FindMember(a);
    EXPECT_TRUE(!cell || cell->Kind() == KIND_UNSET);
    RValue_SetReal(second->FindOrAllocMember(b), 7);
    EXPECT_EQ(ListedIds(second), std::vector<int32_t>{b});
    VM_FreeLocals(second);
}

// The return releases every value the call left, wherever its cell lies in the member map (the walk
// over the kept cells ends at the last live one, not before) and in its slot, and leaves the cells
// of the locals it did not store alone; the next call finds every cell unset.
TEST_F(LocalsSpeed, EveryKeptCellsValueIsReleasedWhereverItLies) {
    constexpr int32_t kIds = 10;  // a table of 32, the cells spread over it, within what is kept
    CScriptObject* first = VM_NewFrameLocals(1);
    ASSERT_NE(first, nullptr);
    std::vector<CScriptArray*> held;
    auto storeArray = [&held](RValue* cell) {
        RValue_NewArray(cell);
        cell->pArray->refCount += 1;  // this test's own reference
        held.push_back(cell->pArray);
    };
    storeArray(&first->slots[0]);
    for (int32_t i = 0; i < kIds; ++i) {
        RValue* cell = first->FindOrAllocMember(100950 + 7 * i);
        if (i % 3 == 2) RValue_SetReal(cell, i);  // plain values between the counted ones
        else storeArray(cell);
    }
    // (The pool may give an object with cells of an earlier call's locals too.)
    const int32_t cells = first->members->Count();
    ASSERT_LE(cells, 16);
    std::vector<int32_t> refs;
    for (CScriptArray* a : held) refs.push_back(a->refCount);
    VM_FreeLocals(first);
    for (size_t k = 0; k < held.size(); ++k) {
        EXPECT_EQ(held[k]->refCount, refs[k] - 1) << "value " << k << " released when its frame goes";
        held[k]->refCount -= 1;  // the collector frees the array
    }
    CScriptObject* second = VM_NewFrameLocals(1);
    ASSERT_EQ(second, first) << "the pool gives the object back";
    ExpectTakenBackAsNew(second);
    EXPECT_EQ(second->members->Count(), cells) << "the cells stay for the next call";
    for (int32_t i = 0; i < kIds; ++i) {
        RValue* cell = second->FindMember(100950 + 7 * i);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->Kind(), KIND_UNSET) << i;
    }
    VM_FreeLocals(second);
}

// Only a call's locals object hides its unset cells from the debugger: a struct (or any other
// object shown through its member map) lists an unset member as it always did.
TEST_F(LocalsSpeed, TheDebuggerHidesOnlyALocalsObjectsUnsetCells) {
    const int32_t a = 100911, b = 100912;
    CScriptObject* locals = VM_NewFrameLocals(1);
    ASSERT_NE(locals, nullptr);
    RValue_SetReal(locals->FindOrAllocMember(a), 1);
    RValue_SetReal(locals->FindOrAllocMember(b), 2);
    VM_FreeLocals(locals);
    CScriptObject* kept = VM_NewFrameLocals(1);
    ASSERT_EQ(kept, locals);
    RValue_SetReal(kept->FindOrAllocMember(a), 3);
    EXPECT_EQ(ListedIds(kept), std::vector<int32_t>{a}) << "the kept cell of b is not this call's";
    VM_FreeLocals(kept);

    CScriptObject* s = NewStruct();
    Root("dbg_unset", s);
    RValue_SetReal(s->FindOrAllocMember(a), 4);
    s->FindOrAllocMember(b)->kind = KIND_UNSET;
    std::vector<int32_t> listed = ListedIds(s, false);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<int32_t>{a, b}));
}

// The count of locals left out of the table follows exactly the objects taken and freed, and the
// end of a game's code starts it again from nothing, whatever a frame an error ended left counted.
TEST_F(LocalsSpeed, TheUnlistedLocalsCountIsExactAndEndsWithTheGamesCode) {
    const int32_t before = VM_UnlistedLocalsCount();
    CScriptObject* listed = VM_NewLocals(1);
    CScriptObject* own = VM_NewFrameLocals(1);
    ASSERT_NE(listed, nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(VM_UnlistedLocalsCount(), before + (listed->gcSlot < 0 ? 1 : 0) + 1);
    VM_FreeLocals(listed);
    VM_FreeLocals(own);
    EXPECT_EQ(VM_UnlistedLocalsCount(), before);

    CScriptObject* left = VM_NewFrameLocals(1);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(VM_UnlistedLocalsCount(), before + 1);
    VM_EmptyLocalsPool();
    EXPECT_EQ(VM_UnlistedLocalsCount(), 0);
    CScriptObject::Destroy(left, false);
}

// An object that many callees took in turn (more ids than it keeps cells for) clears its map, so its
// map stays small and the object stays in the pool.
TEST_F(LocalsSpeed, ALocalsObjectWithManyIdsClearsItsMap) {
    CScriptObject* locals = VM_NewFrameLocals(1);
    ASSERT_NE(locals, nullptr);
    for (int32_t id = 100000; id < 100020; ++id) RValue_SetReal(locals->FindOrAllocMember(id), id);
    VM_FreeLocals(locals);
    CScriptObject* again = VM_NewFrameLocals(1);
    ASSERT_EQ(again, locals);
    EXPECT_EQ(again->members ? again->members->Count() : 0, 0);
    VM_FreeLocals(again);
}

// A recursion deeper than the pool keeps (64 objects), each frame's local its own value, on the
// threaded and the plain loop, deeper the second time: every frame reads back its own local, and
// every frame's object goes back.
TEST_F(LocalsSpeed, DeepRecursionWithLocalsOnBothLoops) {
    ScriptPackage p;
    // main(n): r = down(n); return r;
    p.Add("main",
          Store("r", std::string("push.v arg.#0\n") + "call.i 100001, 1\n") + Loc("r") + "ret.v\n", 1, 1);
    // down(n): s = n; if (n == 0) return 0; r = down(n - 1) + s; return r;
    p.Add("down",
          Store("s", "push.v arg.#0\n") + "push.v arg.#0\n" + Num(0) +
              "cmp.v.v eq\nbf more\n" + Num(0) + "ret.v\nmore:\n" +
              Store("r", "push.v arg.#0\n" + Num(1) + "sub.v.v\n" + "call.i 100001, 1\n" + Loc("s") + "add.v.v\n") +
              Loc("r") + "ret.v\n",
          1, 2);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    CScript* main = Script_Get(Script_Find("main"));
    ASSERT_NE(main, nullptr);
    for (bool plain : {false, true}) {
        g_VMPlainLoop = plain;
        for (int32_t depth : {100, 150, 100}) {
            RValue arg = {{0}, 0, KIND_UNDEFINED};
            RValue_SetReal(&arg, depth);
            RValue result = {{0}, 0, KIND_UNDEFINED};
            VM_Execute(main->code, nullptr, nullptr, &result, nullptr, 1, &arg);
            EXPECT_EQ(result.Kind(), KIND_REAL);
            EXPECT_EQ(result.val, depth * (depth + 1) / 2.0) << (plain ? "plain" : "threaded") << " " << depth;
            RValue_Free(&result);
            EXPECT_EQ(VM_UnlistedLocalsCount(), 0);
        }
    }
    g_VMPlainLoop = false;
}

// Calls taking the same locals object in turn: one leaves a string in local x, the next stores a real
// into the cell it left unset (a byte copy), the last reads x before storing it. On both loops each
// call sees only its own store, and the read raises the error of a local never set.
TEST_F(LocalsSpeed, ACellLeftUnsetTakesTheNextCallsStoreAndReadsAsNeverSet) {
    ScriptPackage p;
    p.Add("one", Store("x", Str("text")) + Loc("x") + "ret.v\n", 0, 1);
    p.Add("two", Store("x", Num(5)) + Loc("x") + Num(1) + "add.v.v\n" + "ret.v\n", 0, 1);
    p.Add("three", Loc("x") + "ret.v\n", 0, 1);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    for (bool plain : {false, true}) {
        g_VMPlainLoop = plain;
        for (int turn = 0; turn < 3; ++turn) {
            RValue one = p.Run("one");
            EXPECT_EQ(Text(one), "text") << (plain ? "plain" : "threaded");
            RValue_Free(&one);
            RValue two = p.Run("two");
            EXPECT_EQ(two.Kind(), KIND_REAL);
            EXPECT_EQ(two.val, 6) << (plain ? "plain" : "threaded");
            RValue_Free(&two);
            std::string message;
            try {
                RValue three = p.RunRaw("three");
                RValue_Free(&three);
            } catch (const PZVSLException& e) {
                message = MessageOf(e);
            }
            EXPECT_NE(message.find("local variable x("), std::string::npos) << message;
            EXPECT_NE(message.find("not set before reading it."), std::string::npos) << message;
        }
    }
    g_VMPlainLoop = false;
}

}  // namespace

}  // namespace VM_Locals_speed_test
