// CCode records built from the loaded CODE chunk, the list of live records, and Code_Perform.
#include "Files/Code/Code_Class.h"

#include <new>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/MemoryManager.h"

namespace {
// Turns entries of the loaded bytecode into run-time records, keeps the listed ones on a chain
// through m_pNext, and hands a record to VM_Execute when it has bytecode. CCode_Create allocates
// and CCode_New fills the storage; CCode_Destroy runs the destructor, which unlinks the record
// before its memory is freed. The list head and the count must change together.
CCode* s_live = nullptr;
int32_t s_liveCount = 0;
}  // namespace

CCode::~CCode() {
    if (!i_unlisted) {
        for (CCode** p = &s_live; *p; p = &(*p)->m_pNext) {
            if (*p == this) {
                *p = m_pNext;
                --s_liveCount;
                break;
            }
        }
    }
    if (i_pVM) {
        i_pVM->~VMBuffer();
        MM_Free(i_pVM);
    }
}

CCode* CCode_New(void* storage, int32_t codeIndex, int32_t) {
    CCode* c = new (storage) CCode();
    c->i_CodeIndex = codeIndex & 0x7FFFFFFF;
    if (codeIndex & 0x80000000) c->i_flags |= CODE_FLAG_CONSTRUCTOR;
    CodeEntryInfo info{};
    if (Code_IsPresent() && Code_GetEntry(c->i_CodeIndex, &info)) {
        VMBuffer* b = new (MM_Alloc(sizeof(VMBuffer))) VMBuffer();
        b->m_pBuffer = info.words;
        b->m_size = info.length;
        b->m_numLocals = info.locals;
        b->m_numArgs = info.args;
        c->i_pVM = b;
        c->i_pName = info.name;
        c->i_offset = info.start;
        c->i_locals = info.locals;
        // info.args packs two things: the low 13 bits are the argument count and the next 3 the
        // entry's flags. 0x8002 gives 2 arguments and flag 4, CODE_FLAG_NO_LOCALS.
        c->i_args = info.args & 0x1FFF;
        c->i_flags |= (uint32_t)(info.args >> 13) & 7;
    }
    // Bit 31 makes the index negative, so constructor records stay off the list and the destructor
    // skips its search.
    if (codeIndex >= 0) {
        c->m_pNext = s_live;
        s_live = c;
        ++s_liveCount;
    } else {
        c->i_unlisted = true;
    }
    return c;
}

CCode* CCode_Create(int32_t codeIndex) { return CCode_New(MM_Alloc(sizeof(CCode)), codeIndex, 0); }

void CCode_Destroy(CCode* code) {
    if (!code) return;
    code->~CCode();
    MM_Free(code);
}

CCode* Code_FirstLive() { return s_live; }
int32_t Code_LiveCount() { return s_liveCount; }

bool Code_Perform(CInstance* self, CInstance* other, CCode* code, RValue* result, int32_t) {
    Error_ClearFlag();
    if (code && code->i_pVM && code->i_pVM->m_size > 0)
        VM_Execute(code, self, other, result, nullptr, g_ArgumentCount, g_pArgumentArray);
    return true;
}
