// What a returning frame's locals object releases: every value that holds something (a string, an
// array, a pointer that owns its object), in a slot or in any of its member cells, whatever plain
// values lie between them; and, through the threaded, plain and debugger loops, frames of six
// locals holding fresh strings left by a return, a throw and a spent step budget. And a double made
// a value by its own handler, against the general conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../Platform/ObjectTestUtil.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptObject.h"
#include "Platform/ScriptSemantics.h"
#include "VM_TestSupport.h"

namespace VM_LocalsRelease_test {

namespace {

using namespace vmtest;

class LocalsRelease : public ObjectWorld {
protected:
    void SetUp() override {
        ObjectWorld::SetUp();
        if (Function_Find("@@throw@@") < 0) JS_RegisterBuiltins();
    }
    void TearDown() override {
        VM_SetStepBudget(-1);
        g_VMDebuggerAttached = false;
        g_VMPlainLoop = false;
        ObjectWorld::TearDown();
    }
};

// Counts its deletions.
struct Owned : RValueOwned {
    explicit Owned(int* deleted) : deleted(deleted) {}
    ~Owned() override { ++*deleted; }
    int* deleted;
};

// One value of every kind a local can hold, stored in turn into a slot and into member cells spread
// over the map; each holding kind must be released exactly once when the frame goes, and a plain one
// left alone.
TEST_F(LocalsRelease, EveryHoldingKindIsReleasedOnceInASlotOrAnyMemberCell) {
    for (int layout = 0; layout < 3; ++layout) {
        SCOPED_TRACE(layout);
        CScriptObject* locals = VM_NewFrameLocals(2);
        ASSERT_NE(locals, nullptr);
        int deleted = 0;
        RValue text = {{0}, 0, KIND_UNDEFINED};
        RValue_SetString(&text, "held by a local");
        SharedString* record = text.pString;
        SharedString_AddRef(record);  // this test's own reference
        CScriptArray* array = nullptr;
        // The cells: a slot, then member cells; plain values of many kinds between the holding ones.
        std::vector<RValue*> cells = {&locals->slots[0], &locals->slots[1]};
        for (int32_t i = 0; i < 12; ++i) cells.push_back(locals->FindOrAllocMember(100700 + 13 * i));
        // The holding values go at cells chosen by the layout: first, middle and last.
        const size_t at[3][3] = {{0, 5, 13}, {1, 2, 3}, {13, 12, 11}};
        size_t k = 0;
        for (size_t i = 0; i < cells.size(); ++i) {
            RValue* c = cells[i];
            if (i == at[layout][0]) {
                *c = text;
                text = RValue{{0}, 0, KIND_UNDEFINED};
            } else if (i == at[layout][1]) {
                array = RValue_NewArray(c);
                array->refCount += 1;
            } else if (i == at[layout][2]) {
                RValue_SetOwnedPtr(c, new Owned(&deleted));
            } else {
                switch (k++ % 7) {
                case 0: RValue_SetReal(c, -0.0); break;
                case 1: RValue_SetInt64(c, INT64_MIN); break;
                case 2: RValue_SetBool(c, true); break;
                case 3: *c = RValue{{0}, 0, KIND_UNDEFINED}; break;
                case 4: RValue_SetPtr(c, c); break;  // a pointer that owns nothing
                case 5: *c = RValue{{0}, 0, KIND_UNSET}; break;
                default: *c = RValue{{0}, 0, KIND_NULL}; break;
                }
            }
        }
        const int32_t arrayRefs = array->refCount;
        const int32_t textRefs = record->refCount;
        VM_FreeLocals(locals);
        EXPECT_EQ(deleted, 1) << "the owned object is deleted once";
        EXPECT_EQ(record->refCount, textRefs - 1) << "the string is released";
        EXPECT_EQ(array->refCount, arrayRefs - 1) << "the array is released";
        array->refCount -= 1;
        SharedString_Release(record);
    }
}

// ret(n), throw(n), spin(n): six locals (past the four entries the cell table clears first) hold
// strings made fresh each call, the last two overwritten by reals again; the call recurses n deep and
// at the bottom returns, throws a string, or loops until a step budget ends it. Every frame's strings
// go (the leak checker sees any that stays), in every loop.
TEST_F(LocalsRelease, SixLocalsOfFreshStringsGoWhenTheFrameReturnsThrowsOrSpendsTheBudget) {
    ScriptPackage p;
    const char* names[4] = {"ret", "throw", "spin", "arrays"};
    for (int32_t kind = 0; kind < 4; ++kind) {
        std::string body;
        for (const char* local : {"a", "b", "c", "d", "e", "f"})
            body += Store(local, Str(std::string("s") + local) + Str("!") + "add.v.v\n");
        // (arrays: the first four locals also become arrays of two fresh strings, stored an element
        // at a time; the strings the locals held go at the first store.)
        if (kind == 3) {
            for (const char* local : {"a", "b", "c", "d"})
                for (int32_t i = 0; i < 2; ++i)
                    body += Str(std::string("e") + local) + Str("!") + "add.v.v\npush.i " + std::to_string(i) +
                            "\nbreak.e -1\npop.v.v local." + local + "[]\n";
            body += Store("b", Str("sb!"));
            body += Store("c", Str("sc!"));
        }
        body += Store("f", Num(5)) + Store("e", Num(-0.0));
        std::string bottom;
        if (kind == 0 || kind == 3) bottom = Loc("c") + "ret.v\n";
        else if (kind == 1) bottom = Loc("a") + Loc("d") + "add.v.v\n" + Call("@@throw@@", 1) + "popz.v\n" + Loc("c") + "ret.v\n";
        else bottom = "spin:\nb spin\n";
        p.Add(names[kind],
              body + "push.v arg.#0\n" + Num(0) + "cmp.v.v eq\nbf more\n" + bottom + "more:\n" +
                  Store("r", "push.v arg.#0\n" + Num(1) + "sub.v.v\ncall.i " + std::to_string(100000 + kind) +
                                 ", 1\n" + Loc("b") + "add.v.v\n") +
                  Loc("r") + "ret.v\n",
              1, 1);
    }
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<std::string> seen[3];
    for (int mode = 0; mode < 3; ++mode) {
        g_VMPlainLoop = mode == 1;
        g_VMDebuggerAttached = mode == 2;
        for (int turn = 0; turn < 2; ++turn) {
            seen[mode].push_back(Outcome("ret", 40));
            seen[mode].push_back(Outcome("throw", 40));
            VM_SetStepBudget(5000);
            seen[mode].push_back(Outcome("spin", 40));
            VM_SetStepBudget(-1);
            seen[mode].push_back(Outcome("arrays", 40));
            EXPECT_EQ(VM_UnlistedLocalsCount(), 0) << mode;
        }
    }
    g_VMDebuggerAttached = false;
    g_VMPlainLoop = false;
    ASSERT_EQ(seen[0].size(), 8u);
    EXPECT_EQ(seen[0][0].rfind("text:sc!sb!sb!", 0), 0u) << seen[0][0];
    EXPECT_NE(seen[0][1].find("sa!sd!"), std::string::npos) << seen[0][1];
    EXPECT_NE(seen[0][2].find("budget"), std::string::npos) << seen[0][2];
    EXPECT_EQ(seen[0][3], seen[0][0]);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], seen[2]);
}

// conv.d.v by its own handler and by the general one, byte for byte: the 16 bytes left, whatever the
// stack held below the double (the flags word is what the general conversion leaves there), and the
// stack pointer given back; for -0, infinities, subnormals and NaNs of several payloads.
TEST_F(LocalsRelease, ADoubleMadeAValueByItsOwnHandlerMatchesTheGeneralOneBitForBit) {
    const uint64_t bits[] = {0x0000000000000000ull, 0x8000000000000000ull, 0x7FF0000000000000ull, 0xFFF0000000000000ull,
                             0x0000000000000001ull, 0x800FFFFFFFFFFFFFull, 0x7FF8000000000000ull, 0xFFF8000000000001ull,
                             0x7FF00000DEADBEEFull, 0x3FF00000FFFFFFFFull, 0xC1E0000000000000ull, 0x00000000FFFFFFFFull};
    const uint32_t word = ((uint32_t)eVM_CONV << 24) | 0x00500000u;
    for (uint64_t b : bits) {
        for (uint8_t below : {0x00, 0xA5, 0xFF}) {
            SCOPED_TRACE(b);
            alignas(16) uint8_t general[48], own[48];
            memset(general, below, sizeof general);
            memcpy(general + 24, &b, 8);
            memcpy(own, general, sizeof own);
            uint8_t* g = DoConv(word, general + 24, nullptr, nullptr);
            uint8_t* o = DoConvDoubleToVarFast(word, own + 24, nullptr, nullptr);
            EXPECT_EQ(g - general, o - own);
            EXPECT_EQ(memcmp(general, own, sizeof own), 0);
        }
    }
}

}  // namespace

}  // namespace VM_LocalsRelease_test
