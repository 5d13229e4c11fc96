// A context's local-cell table is trusted only under its key: a new context's table holds whatever
// the native stack held there, and a table of an earlier epoch (or of the round before the epoch
// wrapped) may name cells that went back to the pool and now belong to another member.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "../../Platform/ObjectTestUtil.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/RValue.h"
#include "Platform/ScriptObject.h"

namespace VM_LocalCells_test {

namespace {

class LocalCells : public ObjectWorld {};

constexpr int32_t kId = VARIABLE_FIRST_USER_ID + 5;    // past the one counted slot: a member cell
constexpr int32_t kOther = VARIABLE_FIRST_USER_ID + 9;

// Takes the local's member cell away as variable removal does, then hands the cell to another member
// first, so that a cached address now names that member's cell, not the local's.
void RemoveAndReuse(CScriptObject* locals) {
    RValue* cell = *locals->members->Find(kId);
    RValue_Free(cell);
    RValue_SetUndefined(cell);
    RValuePool_Release(cell);
    locals->members->Delete(kId);
    RValue_SetReal(locals->FindOrAllocMember(kOther), 2);
}

enum class Stale { kStackLeftovers, kEpochMoved, kEpochWrapped };

TEST_F(LocalCells, ALookUpNeverReturnsACellTheTableNoLongerVouchesFor) {
    for (Stale how : {Stale::kStackLeftovers, Stale::kEpochMoved, Stale::kEpochWrapped}) {
        SCOPED_TRACE((int)how);
        const uint32_t savedEpoch = g_VMLocalEpoch;
        VMExec* const savedExec = g_pCurrentExec;
        uint64_t use = 0;
        CScriptObject* locals = VM_NewFrameLocals(1, &use);
        ASSERT_NE(locals, nullptr);
        RValue_SetReal(locals->FindOrAllocMember(kId), 1);

        VMExec vm;
        memset((void*)&vm, 0, sizeof vm);
        vm.pLocals = locals;
        vm.localsUse = use;
        RValue decoy{};
        RValue_SetReal(&decoy, -1);
        if (how == Stale::kStackLeftovers) {
            // Entries that match the local exactly, as memory a context is made in may hold them.
            for (VMLocalCell& e : vm.localCells) e = VMLocalCell{use, kId, &decoy};
        } else {
            g_pCurrentExec = &vm;  // VM_ForgetAllLocalCells reaches running contexts through it
            if (how == Stale::kEpochWrapped) g_VMLocalEpoch = 1;
            EXPECT_EQ(VM_LocalCell(&vm, kId, false), locals->FindMember(kId));  // cached under this epoch
            // The wrap comes after a full round of epochs in which this context missed nothing.
            if (how == Stale::kEpochWrapped) g_VMLocalEpoch = UINT32_MAX;
            RemoveAndReuse(locals);
            VM_ForgetAllLocalCells();
            if (how == Stale::kEpochWrapped) {
                EXPECT_EQ(g_VMLocalEpoch, 1u);
            }
        }

        RValue* cell = VM_LocalCell(&vm, kId, true);
        EXPECT_EQ(cell, locals->FindMember(kId));
        EXPECT_NE(cell, &decoy);
        if (how != Stale::kStackLeftovers) {
            EXPECT_NE(cell, locals->FindMember(kOther));
        }
        // Found again through the table, now filled for this context.
        EXPECT_EQ(VM_LocalCell(&vm, kId, false), cell);

        g_pCurrentExec = savedExec;
        g_VMLocalEpoch = savedEpoch;
        VM_FreeFrameLocals(locals, use);
    }
}

}  // namespace

}  // namespace VM_LocalCells_test
