// The interpreter core: VM stack pool and growth, VM_Execute with its execution contexts, the fast
// and debugger-aware loops, routing of script exceptions to try records, script frames and returns,
// the control-flow and constant-push handlers, and the call-stack walk the error texts read.
#include "Files/Code/VM_Exec.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Code/VM_Slot.h"
#include "Files/Code/Code_Verify.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "Files/Code/Code_Debug.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_NameGeneration.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Arith.h"
#include "Files/Code/VM_Fast.h"
#include "Files/Code/VM_Native.h"
#include "Files/Code/VM_Break.h"
#include "Files/Debug/Profiler.h"
#include "Files/Code/VM_Push.h"
#include "Files/Code/VM_With.h"
#include "Platform/Instance.h"
#include "Files/Code/VM_MemberCells.h"
#include "Files/Script/Script_Class.h"
#include "Files/Variable/Variable_Access.h"
#include "Platform/MethodObject.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/GC.h"
#include "Platform/GC_Barrier.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptObject.h"

#if defined(__SANITIZE_ADDRESS__)
#define VM_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VM_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef VM_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#define VM_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define VM_POISON(p, n) ((void)(p), (void)(n))
#define VM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

VMExec* g_pCurrentExec = nullptr;
RValue* g_pArgumentArray = nullptr;
int32_t g_ArgumentCount = 0;
CInstance* g_pCurrentSelf = nullptr;
VMUnwind g_VMUnwind = {};
RValue g_VMException = {{0}, 0, KIND_UNDEFINED};
VMWatch g_VMWatch = {};
bool& g_VMTraceScripts = g_VMWatch.trace;
bool& g_VMDebuggerAttached = g_VMWatch.debugger;
bool& g_VMBreakpointsPatched = g_VMWatch.breakpoints;
bool g_VMPlainLoop = [] {
    const char* v = getenv("VANTLE_PLAIN_LOOP");
    return v && *v && strcmp(v, "0") != 0;
}();
VMStepState g_VMStep = {-1, nullptr, -1, 0, false};
int32_t g_VMStackLimit = VM_STACK_MAX;
int32_t g_VMNestingLimit = VM_NESTING_MAX;

namespace {

VMScriptLookup s_scriptLookup = nullptr;
int64_t s_stepsLeft = -1;  // the step budget (negative: none)
bool s_stepsRaised = false;
int32_t s_executeNesting = 0;  // VM_Execute calls running, one inside another
uint64_t s_contextSerial = 0;  // the serial the last context took

// What the finally blocks that are running hold, one entry for each block as it began: the exception
// the unwinding resumed there with, or an empty mark when the block was reached without one (its try
// or catch block ended). The block's @@finish_finally@@ takes the top entry of its frame and
// rethrows what it holds. Entries lie in the order of their frames (contexts by their serial, a
// context's frames by their header's distance from its stack end, which stays while the frame lives
// however the stack grows), the latest on top: a frame's entries are the top ones while it runs, and
// a frame that goes pops them. Each entry remembers how many try records its frame had as the block
// began (a throw to one of those leaves the block) and its try statement's finally offset, which
// names the block: the same try statement beginning again means the block was left by a jump, and
// the load-time check tells each @@finish_finally@@ the finally offset of the block it ends.
// A block left by a jump (break, continue) out of it leaves its entry behind, and its exception goes
// with the jump: the end of a finally block it ran inside finds its own entry below that one, and
// drops what lies above it.
// The values lie in an array of their own, a root of the collector (a finally block may run any
// script before it rethrows). Every live try record with a finally offset has room kept for its
// entry, taken when its try statement begins: beginning a finally block never allocates.
struct HeldPlace {
    uint64_t context;
    int32_t frame;
    int32_t records;
    int32_t finallyPC;
    bool exception;   // false: an empty mark
};
RValue* s_heldValues = nullptr;
HeldPlace* s_heldPlaces = nullptr;
int32_t s_heldCount = 0;
int32_t s_heldCapacity = 0;
int32_t s_finallyRecords = 0;  // live try records with a finally offset, each owed a place
bool s_heldRooted = false;

bool HeldBy(int32_t i, const VMExec* vm) {
    return s_heldPlaces[i].context == vm->serial && s_heldPlaces[i].frame == vm->ToPos(vm->pFrame);
}
// Whether entry i belongs to the context's current frame or to one that ran above it.
bool HeldAtOrAbove(int32_t i, const VMExec* vm) {
    const HeldPlace& h = s_heldPlaces[i];
    return h.context > vm->serial || (h.context == vm->serial && h.frame >= vm->ToPos(vm->pFrame));
}

void PopHeld() {
    RValue* v = &s_heldValues[--s_heldCount];
    RValue_Free(v);
    *v = RValue{{0}, 0, KIND_UNDEFINED};
}

// Room for every entry the live finally records may still push, and one more: false when it cannot
// be had (the caller reports it).
bool ReserveHeld() {
    if (!s_heldRooted) {
        if (!GC_AddValueArrayRoot(&s_heldValues, &s_heldCount)) return false;
        s_heldRooted = true;
    }
    const int64_t needed = (int64_t)s_heldCount + s_finallyRecords + 1;
    if (needed <= s_heldCapacity) return true;
    if (needed > INT32_MAX / 2) return false;
    int32_t capacity = s_heldCapacity > 0 ? s_heldCapacity : 16;
    while (capacity < needed) capacity *= 2;
    RValue* values = (RValue*)MM_ReAlloc(s_heldValues, sizeof(RValue) * (size_t)capacity);
    if (!values) return false;
    s_heldValues = values;  // the count has not moved: the collector sees the same entries
    HeldPlace* places = (HeldPlace*)MM_ReAlloc(s_heldPlaces, sizeof(HeldPlace) * (size_t)capacity);
    if (!places) return false;
    s_heldPlaces = places;
    s_heldCapacity = capacity;
    return true;
}

// Pushes the entry of a finally block of the context's current frame beginning at pc with
// `records` try records left: the current exception, or an empty mark. The room was kept when its
// try statement began.
void PushHeld(const VMExec* vm, int32_t records, int32_t pc, bool exception) {
    if (s_heldCount >= s_heldCapacity) {
        // Not reached: every finally record's place is kept. Were it, the exception must not be lost
        // without a word.
        VM_FatalError(const_cast<VMExec*>(vm), "out of memory keeping the exception of a finally block");
        return;
    }
    RValue* v = &s_heldValues[s_heldCount];
    *v = RValue{{0}, 0, KIND_UNDEFINED};
    if (exception) RValue_Copy(v, &g_VMException);
    s_heldPlaces[s_heldCount] = HeldPlace{vm->serial, vm->ToPos(vm->pFrame), records, pc, exception};
    ++s_heldCount;
}

// Drops the current frame's entries that `drop` picks; the others keep their order.
template <class Pick>
void DropHeld(const VMExec* vm, Pick drop) {
    int32_t bottom = s_heldCount;
    while (bottom > 0 && HeldBy(bottom - 1, vm)) --bottom;
    int32_t kept = bottom;
    for (int32_t i = bottom; i < s_heldCount; ++i) {
        if (drop(s_heldPlaces[i])) {
            RValue_Free(&s_heldValues[i]);
            s_heldValues[i] = RValue{{0}, 0, KIND_UNDEFINED};
            continue;
        }
        if (i != kept) {
            s_heldValues[kept] = s_heldValues[i];
            s_heldValues[i] = RValue{{0}, 0, KIND_UNDEFINED};
            s_heldPlaces[kept] = s_heldPlaces[i];
        }
        ++kept;
    }
    s_heldCount = kept;
}

// The context's current frame is about to go: what it holds (and anything left above it) ends
// with it.
inline void EndOwnedException(const VMExec* vm) {
    if (__builtin_expect(s_heldCount != 0, 0) && vm->pFrame)
        while (s_heldCount > 0 && HeldAtOrAbove(s_heldCount - 1, vm)) PopHeld();
}

// Try records that ended, kept for the next try statement (a try block in a loop enters one each
// turn) rather than freed and allocated again. A kept record holds nothing; under the address
// sanitizer it is poisoned while kept, so a use after its try statement ended is still caught.
constexpr int32_t kTryPoolSize = 16;
VMTryRecord* s_tryPool[kTryPoolSize];
int32_t s_tryPooled = 0;

// A try record, every field zero.
VMTryRecord* NewTryRecord() {
    if (s_tryPooled == 0) return (VMTryRecord*)MM_AllocZero(sizeof(VMTryRecord));
    VMTryRecord* t = s_tryPool[--s_tryPooled];
    VM_UNPOISON(t, sizeof(VMTryRecord));
    *t = VMTryRecord{};
    return t;
}

// A try record is freed: one place fewer is owed.
inline void FreeTryRecord(VMTryRecord* t) {
    if (t->finallyPC != -1) --s_finallyRecords;
    if (s_tryPooled == kTryPoolSize) {
        MM_Free(t);
        return;
    }
    VM_POISON(t, sizeof(VMTryRecord));
    s_tryPool[s_tryPooled++] = t;
}

int32_t CountTryRecords(const VMFrame* f) {
    int32_t n = 0;
    for (const VMTryRecord* r = f->pTry; r; r = r->pPrev) ++n;
    return n;
}

// ---------------------------------------------------------------------------------------------
// What the interpreter reads of a code entry.

inline VMBuffer* CodeBuffer(CCode* c) { return c ? c->i_pVM : nullptr; }
inline VMBuffer* CodeDebugInfo(CCode* c) { return c->i_pVMDebugInfo; }
inline const char* CodeName(CCode* c) { return c->i_pName ? c->i_pName : "<unknown>"; }
inline const char* CodeSource(CCode* c) { return c->i_pSource; }
inline int32_t CodeStart(CCode* c) { return c->i_offset; }
inline int32_t CodeArgCount(CCode* c) { return c->i_args; }
inline int32_t CodeLocalCount(CCode* c) { return c->i_locals; }
inline uint32_t CodeFlags(CCode* c) { return c->i_flags; }

// ---------------------------------------------------------------------------------------------
// VM stack pool: 32 KB stacks carved from large blocks, 32 KB aligned, chained through their
// first word while free.

constexpr size_t POOL_BLOCK_BYTES = 0x108010;
constexpr size_t POOL_FILL_BYTES = 0x108000;
constexpr size_t POOL_STACK_BYTES = 0x8000;
constexpr int32_t POOL_STACKS_PER_BLOCK = 31;

struct StackPool {
    uint8_t* freeList = nullptr;
    uint8_t** blocks = nullptr;
    int32_t blockCount = 0;
    int32_t inUse = 0;
    int32_t freeCount = 0;
} s_pool;

bool Pool_Owns(const uint8_t* p) {
    for (int32_t i = 0; i < s_pool.blockCount; ++i)
        if (p >= s_pool.blocks[i] && p < s_pool.blocks[i] + POOL_BLOCK_BYTES) return true;
    return false;
}

uint8_t* Pool_Take() {
    if (!s_pool.freeList) {
        uint8_t* block = (uint8_t*)MM_Alloc(POOL_BLOCK_BYTES);
        if (!block) return nullptr;
        if (MemoryManager::kFillFreshBlocks) memset(block + 16, 0x78, POOL_FILL_BYTES);
        s_pool.blocks = (uint8_t**)MM_ReAlloc(s_pool.blocks, sizeof(uint8_t*) * (size_t)(s_pool.blockCount + 1));
        s_pool.blocks[s_pool.blockCount++] = block;
        uint8_t* first = (uint8_t*)(((uintptr_t)(block + 16) + POOL_STACK_BYTES - 1) & ~(uintptr_t)(POOL_STACK_BYTES - 1));
        for (int32_t i = 0; i < POOL_STACKS_PER_BLOCK; ++i) {
            uint8_t* s = first + (size_t)i * POOL_STACK_BYTES;
            memcpy(s, &s_pool.freeList, sizeof(uint8_t*));
            s_pool.freeList = s;
            ++s_pool.freeCount;
        }
    }
    uint8_t* s = s_pool.freeList;
    memcpy(&s_pool.freeList, s, sizeof(uint8_t*));
    --s_pool.freeCount;
    ++s_pool.inUse;
    return s;
}

// A pool stack goes back on the free list; a grown stack (a block of its own) is freed.
void Pool_Give(uint8_t* s) {
    if (!Pool_Owns(s)) {
        MM_Free(s);
        return;
    }
    memcpy(s, &s_pool.freeList, sizeof(uint8_t*));
    s_pool.freeList = s;
    ++s_pool.freeCount;
    --s_pool.inUse;
}

// ---------------------------------------------------------------------------------------------
// Frames

inline VMFrame* FrameAt(uint8_t* p) { return reinterpret_cast<VMFrame*>(p); }

// A frame header with a wrong magic means the VM stack is corrupt: nothing can be trusted any more.
VMFrame* CheckedFrame(uint8_t* p) {
    VMFrame* f = FrameAt(p);
    if (f->magic != VM_FRAME_MAGIC) {
        ConsoleChannel.Printf("VM stack corruption: frame header magic %08x at %p\n", f->magic, (void*)p);
        abort();
    }
    return f;
}

// Writes the header of a frame a call makes at f: the context's state as the caller's, its return
// position, the place of the held-store table given to it (VMFrame::heldTable); it has no profiler
// section of its own until VM_CallScript opens one (the reserved room is left as it is).
__attribute__((always_inline)) inline void WriteCallerFrame(VMFrame* f, VMExec* vm, int32_t returnPc,
                                                            int32_t resumeOrdinal, int32_t heldTable) {
    if (vm->callDepth == 0) vm->firstCallPos = vm->ToPos(f);  // the context's oldest script frame
    f->magic = VM_FRAME_MAGIC;
    f->savedPC = returnPc;
    f->savedArgc = vm->argc;
    f->prevFrame = vm->pFrame ? vm->ToPos(vm->pFrame) : -1;
    f->savedLocalsSupplied = vm->localsSupplied;
    f->savedArgs = vm->ToPos(vm->pArgs);
    f->resumeOrdinal = resumeOrdinal;
    f->pLocals = vm->pLocals;
    f->savedLocalsUse = vm->localsUse;
    f->pSelf = vm->pSelf;
    f->pOther = vm->pOther;
    f->pCode = vm->pCode;
    f->pBuffer = vm->pBuffer;
    f->pTry = nullptr;
    f->pSelfPrototype = nullptr;
    f->profileDepth = -1;
    f->heldTable = heldTable;
}

// Places a frame header just below the given address, on a 16-byte boundary.
inline uint8_t* FrameBelow(uint8_t* p) {
    return (uint8_t*)(((uintptr_t)(p - VM_FRAME_SIZE)) & ~(uintptr_t)15);
}

// Inlined into the calls and returns, where it mostly finds the code unchanged (recursion): the
// context's code fields, without the position.
__attribute__((always_inline)) inline void LoadCode(VMExec* vm, CCode* code, VMBuffer* buffer) {
    vm->pCode = code;
    vm->pBuffer = buffer;
    vm->pWords = buffer->m_pBuffer;
    vm->codeSize = buffer->m_size & ~3;
    vm->pHandlers = buffer->m_pFastBuffer;
    vm->pJumpMap = buffer->m_pJumpBuffer;
    vm->pInstrs = buffer->m_pInstrs;
}
__attribute__((always_inline)) inline void UseCode(VMExec* vm, CCode* code) {
    VMBuffer* buffer = CodeBuffer(code);
    if (!buffer->m_pFastBuffer) VMBuffer::Decode(buffer);
    // A recursive call, and the return from it, stay in the same code: only the position moves.
    if (vm->pCode != code || vm->pBuffer != buffer || vm->pHandlers != buffer->m_pFastBuffer) LoadCode(vm, code, buffer);
}

// The code and the position in it; ordinal is the record at pc when the caller knows it (else -1).
__attribute__((always_inline)) inline void SetPosition(VMExec* vm, int32_t pc, int32_t ordinal) {
    vm->pc = pc;
    if (ordinal >= 0) vm->nextOrdinal = ordinal;
    else vm->nextOrdinal = (pc >= 0 && pc < vm->codeSize) ? vm->pJumpMap[pc / 4] : 0;
}
__attribute__((always_inline)) inline void SwitchToCode(VMExec* vm, CCode* code, int32_t pc, int32_t ordinal = -1) {
    UseCode(vm, code);
    SetPosition(vm, pc, ordinal);
}

}  // namespace

uint32_t g_VMLocalEpoch = 1;
uint64_t g_VMLocalsUses = 0;
uint32_t g_VMScriptEpoch = 1;

void VM_ForgetKeptCallees() {
    if (++g_VMScriptEpoch == 0) g_VMScriptEpoch = 1;
}

RValue* VM_LocalCellMiss(VMExec* vm, int32_t id, bool create) {
    CScriptObject* locals = vm->pLocals;
    RValue* cell = create ? locals->FindOrAllocMember(id) : locals->FindMember(id);
    if (!cell) return nullptr;
    if (vm->localCellsEpoch != g_VMLocalEpoch) {
        // Entries of an earlier epoch, or whatever a new context's memory held: none may match.
        for (VMLocalCell& e : vm->localCells) e = VMLocalCell{0, 0, nullptr};
        vm->localCellsEpoch = g_VMLocalEpoch;
    }
    vm->localCells[VM_LocalCellEntry(id, vm->localsUse)] = VMLocalCell{vm->localsUse, id, cell};
    return cell;
}

void VM_ForgetAllLocalCells() {
    if (++g_VMLocalEpoch != 0) return;
    // The epoch wrapped: entries of an earlier round could match again.
    for (VMExec* c = g_pCurrentExec; c; c = c->pParent) {
        c->localCellsEpoch = 0;
        c->frameCellsCode = nullptr;
    }
    g_VMLocalEpoch = 1;
}

namespace {

void FreeOwnedLocals(CScriptObject* locals) { VM_FreeLocals(locals); }

// Frames the threaded loop entered with their locals object still to make: a direct call's frame
// gets it (of its code's count) at its first store, or before anything but the loop's inline
// records looks at the frame (a handler, the debugger-aware loop); one that returns first never
// makes one. Until then the only locals the frame has set are the plain values its stores hold beside
// the context (VMExec::pHeld), which go into the object as it is made. They count among the
// unlisted locals, as the objects they stand for.
int32_t s_pendingLocals = 0;

// A frame's own locals object (not supplied) not made yet.
inline bool LocalsPending(const CScriptObject* locals, int32_t supplied) { return !locals && !supplied; }

// The tables of held stores given to callees whose callers hold stores (VMExec::pHeld): a stack
// shared by the nested contexts (a context's tables lie above those of the contexts it runs inside).
// A frame's header names its table (VMFrame::heldTable). When it is full, a call makes the caller's
// object instead, as any other call does.
constexpr int32_t kHeldTables = 256;
VMHeldStores s_heldTables[kHeldTables];
int32_t s_heldTablesTop = 0;

// The current frame calls out while it holds stores: its table stays as it is, and the callee gets
// the next one. The place for the callee's header (its index plus one), 0 when the frame holds none
// (a mask another frame left is emptied), -1 when there is no room (the caller's object must then be
// made).
__attribute__((always_inline)) inline int32_t GiveHeldTable(VMExec* vm) {
    if (vm->pendingFrame != vm->pFrame || !LocalsPending(vm->pLocals, vm->localsSupplied)) {
        vm->pendingMask = 0;
        return 0;
    }
    if (s_heldTablesTop >= kHeldTables) return -1;
    VMHeldStores* t = &s_heldTables[s_heldTablesTop];
    t->pCaller = vm->pHeld;
    t->callerMask = vm->pendingMask;
    vm->pHeld = t;
    vm->pendingMask = 0;
    return ++s_heldTablesTop;
}

// The return of a frame given its table (its header's place): the caller's table and mask are
// current again. A caller whose object was made meanwhile has its stores in it (the place was then
// cleared in the header).
__attribute__((always_inline)) inline void TakeHeldTableBack(VMExec* vm, int32_t place) {
    const VMHeldStores* t = &s_heldTables[place - 1];
    s_heldTablesTop = place - 1;
    vm->pHeld = t->pCaller;
    vm->pendingMask = t->callerMask;
    vm->pendingFrame = vm->pFrame;
}

// The table entry of built-in id when it reads no more arguments than a call passes (argc):
// registered for at most argc, or for any number (-1, whose entries take the count as given). Null
// for an unknown built-in and for one the handler must pad for.
inline BuiltinFunction* VM_BuiltinTaking(int32_t id, int32_t argc) {
    if ((uint32_t)id >= (uint32_t)g_BuiltinCount) return nullptr;
    BuiltinFunction* entry = &g_pBuiltins[id];
    return entry->entry && entry->argc <= argc ? entry : nullptr;
}

uint8_t* RunBuiltin(BuiltinFunction* entry, int32_t argc, uint8_t* sp, VMExec* vm, bool rootMarker);

// The end of a frame's own locals: the object goes (or back to the pool), a pending one is no
// longer counted.
// Inlined into the returns (most frames that never stored a local end pending): one call at most.
__attribute__((always_inline)) inline void EndFrameLocals(CScriptObject* locals, uint64_t use) {
    if (!locals) --s_pendingLocals;
    else VM_FreeFrameLocals(locals, use);
}

// Whether a thrown value is the exception struct of a run-time error.
bool IsErrorStruct(const RValue& v) {
    return v.Kind() == KIND_OBJECT && v.pObj && v.pObj->className && strcmp(v.pObj->className, "PZVSLException") == 0;
}

// Releases the argument slots of a script frame that goes (the first frame's belong to VM_Execute).
void ReleaseFrameArgs(RValue* args, int32_t argc) {
    for (int32_t i = 0; i < argc; ++i) {
        RValue a = VM_ReadValue((uint8_t*)(args + i));
        if (RValue_IsCounted(&a) || a.Kind() == KIND_PTR) RValue_Free(&a);  // nothing else holds anything
        a.kind = KIND_UNDEFINED;
        a.flags = 0;
        VM_WriteValue((uint8_t*)(args + i), a);
    }
}

// Releases the operands of a context's current frame as an error leaves it: the frame stands at the
// instruction that was running, or, once the error has left frames above it, at its call.
void ReleaseCurrentOperands(VMExec* c, const uint8_t* keepFrom) {
    if (!c->pCode || !c->pBuffer || !c->pFrame) return;
    if (c->pLeftArgsEnd)
        VM_ReleaseOperands(c->pBuffer, CodeStart(c->pCode), VM_InstructionEndingAt(c->pBuffer, c->pc), c->pFrame, nullptr,
                           c->pLeftArgsEnd, keepFrom);
    else
        VM_ReleaseOperands(c->pBuffer, CodeStart(c->pCode), c->curOffset, c->pFrame, c->pInstrSp, nullptr, keepFrom);
}

// What a frame's code leaves on its operand stack as it leaves (by exit, by return or by running
// off its end) below the leaving instruction's own operands (ownBytes at sp): a switch value under
// an exit, say. Well-formed code leaves nothing there; what it does leave is released, not dropped.
void ReleaseLeftOperands(VMExec* vm, uint8_t* sp, int32_t ownBytes, int32_t offset) {
    if (sp + ownBytes == vm->pFrame || !vm->pCode || !vm->pBuffer || !vm->pFrame) return;
    VM_ReleaseOperands(vm->pBuffer, CodeStart(vm->pCode), offset, vm->pFrame, sp, nullptr, nullptr);
}

// Frees what frames still hold when a context ends: try records never unhooked, the locals of
// script frames an error abandoned (the first frame's locals belong to VM_Execute) and, when an
// error ended the context, every frame's operands and the script frames' arguments.
void ReleaseFrames(VMExec& ctx, bool endedByError) {
    if (endedByError) ReleaseCurrentOperands(&ctx, nullptr);
    uint8_t* p = ctx.pFrame;
    CScriptObject* locals = ctx.pLocals;
    bool supplied = ctx.localsSupplied != 0;
    RValue* args = ctx.pArgs;
    int32_t argc = ctx.argc;
    while (p) {
        VMFrame* f = CheckedFrame(p);
        while (f->pTry) {
            VMTryRecord* t = f->pTry;
            f->pTry = t->pPrev;
            FreeTryRecord(t);
        }
        if (!f->pCode) break;
        if (!supplied) EndFrameLocals(locals, 0);
        locals = f->pLocals;
        supplied = f->savedLocalsSupplied != 0;
        uint8_t* prev = f->prevFrame >= 0 ? ctx.FromPos(f->prevFrame) : nullptr;
        if (endedByError) {
            // The caller stands at its call; its operands end where this frame's arguments end.
            ReleaseFrameArgs(args, argc);
            if (prev && f->pCode && f->pBuffer)
                VM_ReleaseOperands(f->pBuffer, CodeStart(f->pCode), VM_InstructionEndingAt(f->pBuffer, f->savedPC), prev, nullptr,
                                   (uint8_t*)(args + argc), nullptr);
        }
        args = (RValue*)ctx.FromPos(f->savedArgs);
        argc = f->savedArgc;
        p = prev;
    }
}

// ---------------------------------------------------------------------------------------------
// Stack growth

// Grows the context's stack: the old content moves to the top of a larger block so that every
// distance from the end stays the same. The block at least doubles (in whole growth steps, within
// the limit), so a stack that reaches N bytes has copied fewer than N bytes on the way. Returns the
// moved sp, or null (after a script error) when the stack would exceed g_VMStackLimit.
uint8_t* Grow(VMExec* vm, uint8_t* sp, int32_t need) {
    int32_t add = VM_STACK_GROWTH;
    while ((int32_t)(sp - vm->pStack) + add < need + VM_STACK_MARGIN) add += VM_STACK_GROWTH;
    if ((int64_t)vm->stackSize + add > g_VMStackLimit) {
        VM_FatalError(vm, "VM stack overflow: more than %d bytes needed (runaway recursion?)", g_VMStackLimit);
        return nullptr;
    }
    const int32_t room = (int32_t)(((int64_t)g_VMStackLimit - vm->stackSize) / VM_STACK_GROWTH * VM_STACK_GROWTH);
    const int32_t doubled = (vm->stackSize + VM_STACK_GROWTH - 1) / VM_STACK_GROWTH * VM_STACK_GROWTH;
    add = std::max(add, std::min(doubled, room));
    uint8_t* fresh = (uint8_t*)MM_AllocZero((size_t)vm->stackSize + (size_t)add);
    if (!fresh) {
        VM_FatalError(vm, "VM stack overflow: out of memory growing to %d bytes", vm->stackSize + add);
        return nullptr;
    }
    memcpy(fresh + add, vm->pStack, (size_t)vm->stackSize);
    uint8_t* old = vm->pStack;
    uint8_t* oldEnd = old + vm->stackSize;
    ptrdiff_t delta = (fresh + add) - old;
    auto moved = [&](void* p) -> bool { return p >= (void*)old && p < (void*)oldEnd; };
    if (moved(vm->pArgs)) vm->pArgs = (RValue*)((uint8_t*)vm->pArgs + delta);
    if (moved(g_pArgumentArray)) g_pArgumentArray = (RValue*)((uint8_t*)g_pArgumentArray + delta);
    vm->pFrame += delta;
    // The frame the held stores belong to moves with it.
    if (moved(vm->pendingFrame)) vm->pendingFrame += delta;
    if (moved(vm->pInstrSp)) vm->pInstrSp += delta;
    if (moved(vm->pLeftArgsEnd)) vm->pLeftArgsEnd += delta;
    sp += delta;
    vm->pStack = fresh;
    vm->stackSize += add;
    Pool_Give(old);
    return sp;
}

}  // namespace

uint8_t* VM_StackGrow(VMExec* vm, uint8_t* sp, int32_t bytes) {
    if (sp - vm->pStack >= (ptrdiff_t)bytes + VM_STACK_MARGIN) return sp;
    return Grow(vm, sp, bytes);
}

// ---------------------------------------------------------------------------------------------
// Script frames

void VM_SetScriptLookup(VMScriptLookup lookup) {
    s_scriptLookup = lookup;
    VM_ForgetKeptCallees();
}
CCode* VM_ScriptCode(int32_t index) { return s_scriptLookup ? s_scriptLookup(index) : nullptr; }

namespace {
// Releases a call's arguments in place (their slots left undefined): a call that runs nothing still
// owns them, and an error raised there may end the code without returning to the handler.
void DropArgs(uint8_t* sp, int32_t argc) {
    for (int32_t i = 0; i < argc; ++i) {
        RValue a = VM_ReadValue(sp + 16 * i);
        RValue_Free(&a);
        VM_WriteValue(sp + 16 * i, RValue{{0}, 0, KIND_UNDEFINED});
    }
}
}  // namespace

uint8_t* VM_StackReserveForCall(VMExec* vm, uint8_t* sp, int32_t bytes, uint8_t* args, int32_t argc) {
    if (sp - vm->pStack >= (ptrdiff_t)bytes + VM_STACK_MARGIN) return sp;
    // A stack that cannot grow has not moved: the arguments are still where they were.
    struct Drop {
        uint8_t* args;
        int32_t argc;
        ~Drop() {
            if (args) DropArgs(args, argc);
        }
    } drop{args, argc};
    uint8_t* moved = Grow(vm, sp, bytes);
    if (moved) drop.args = nullptr;
    return moved;
}

uint8_t* VM_CallScript(CCode* code, int32_t argc, uint8_t* sp, VMExec* vm, CScriptObject* locals) {
    if (!code) {
        DropArgs(sp, argc);
        VM_FatalError(vm, "call to non-existent script\n");
        return sp;
    }
    if (s_stepsLeft == 0) {  // the code is ended, as when the stack cannot grow: the arguments go first
        DropArgs(sp, argc);
        VM_TakeStep(vm);
        return nullptr;
    }
    if (s_stepsLeft > 0) VM_TakeStep(vm);
    VMBuffer* buffer = CodeBuffer(code);
    if (!buffer || buffer->m_size <= 0) {
        // Nothing to run: the arguments give way to undefined.
        DropArgs(sp, argc);
        sp += 16 * argc;
        RValue u = {{0}, 0, KIND_UNDEFINED};
        VM_WriteValue(sp - 16, u);
        return sp - 16;
    }
    if (g_VMTraceScripts) ConsoleChannel.Printf("script call = %s\n", CodeName(code));

    // Room for the padded arguments and the frame header; more than the margin is checked here.
    int32_t declared = CodeArgCount(code);
    int32_t missing = declared > argc ? declared - argc : 0;
    sp = VM_StackReserveForCall(vm, sp, 16 * missing + VM_FRAME_SIZE + 16, sp, argc);
    if (!sp) return nullptr;
    if (missing) {
        memmove(sp - 16 * missing, sp, (size_t)argc * 16);
        sp -= 16 * missing;
        RValue u = {{0}, 0, KIND_UNDEFINED};
        for (int32_t i = argc; i < declared; ++i) VM_WriteValue(sp + 16 * i, u);
        argc = declared;
    }

    uint8_t* frameAt = FrameBelow(sp);
    VMFrame* f = FrameAt(frameAt);
    WriteCallerFrame(f, vm, vm->pc, 0, 0);

    // Constructor code runs with self inheriting from its static struct; the return restores it.
    if ((CodeFlags(code) & CODE_FLAG_CONSTRUCTOR) && vm->pSelf) {
        CScriptObject* self = reinterpret_cast<CScriptObject*>(vm->pSelf);
        f->pSelfPrototype = self->prototype;
        self->prototype = VM_GetStaticObject(code);
        GC_WriteBarrier(self, self->prototype);
    }

    vm->pFrame = frameAt;
    vm->pArgs = (RValue*)sp;
    vm->argc = argc;
    SwitchToCode(vm, code, CodeStart(code));
    g_ArgumentCount = argc;
    g_pArgumentArray = vm->pArgs;
    VM_SetCurrentSelf(vm->pSelf);

    // Code without locals leaves the cached cells as they are: the caller's locals object and its
    // cells outlive this frame.
    if (CodeFlags(code) & CODE_FLAG_NO_LOCALS) {
        vm->pLocals = nullptr;
        vm->localsSupplied = 1;
    } else if (locals) {
        vm->pLocals = locals;
        vm->localsSupplied = 1;
        vm->localsUse = ++g_VMLocalsUses;
    } else {
        vm->pLocals = VM_NewFrameLocals(CodeLocalCount(code), &vm->localsUse);
        vm->localsSupplied = vm->pLocals ? 0 : 1;  // none made: stores are dropped, nothing is pending
    }
    ++vm->callDepth;
    if (__builtin_expect(g_ProfilerActive, 0)) {
        f->profileDepth = g_Profiler.Depth();
        g_Profiler.Push(PROFILE_KIND_CODE, code->i_CodeIndex);
    }
    return frameAt;
}

// The caller's state a frame saved, back in the context: self, other, locals, arguments and code,
// without the position in the code.
static __attribute__((always_inline)) inline void RestoreCallerState(VMExec* vm, const VMFrame* f) {
    vm->pSelf = f->pSelf;
    vm->pOther = f->pOther;
    vm->pLocals = f->pLocals;
    vm->localsUse = f->savedLocalsUse;
    vm->localsSupplied = f->savedLocalsSupplied;
    vm->pArgs = (RValue*)vm->FromPos(f->savedArgs);
    vm->argc = f->savedArgc;
    vm->pFrame = f->prevFrame >= 0 ? vm->FromPos(f->prevFrame) : nullptr;
    UseCode(vm, f->pCode);
    g_ArgumentCount = vm->argc;
    g_pArgumentArray = vm->pArgs;
    VM_SetCurrentSelf(vm->pSelf);
}

// The same and the position: the caller goes on after its call.
static __attribute__((always_inline)) inline void RestoreCaller(VMExec* vm, const VMFrame* f) {
    RestoreCallerState(vm, f);
    SetPosition(vm, f->savedPC, f->resumeOrdinal - 1);
}

uint8_t* VM_LeaveFrame(VMExec* vm) {
    VMFrame* f = CheckedFrame(vm->pFrame);
    EndOwnedException(vm);
    --vm->callDepth;
    if (!vm->localsSupplied) EndFrameLocals(vm->pLocals, vm->localsUse);
    vm->pendingMask = 0;  // stores held for a pending object go with their frame (plain values)
    // The callee's arguments are released; the returned slot goes just below where they ended.
    RValue* args = vm->pArgs;
    int32_t argc = vm->argc;
    ReleaseFrameArgs(args, argc);
    while (f->pTry) {  // a try block left without its unhook
        VMTryRecord* t = f->pTry;
        f->pTry = t->pPrev;
        FreeTryRecord(t);
    }
    uint8_t* ret = (uint8_t*)(args + argc) - 16;
    if ((CodeFlags(vm->pCode) & CODE_FLAG_CONSTRUCTOR) && vm->pSelf) {
        CScriptObject* self = reinterpret_cast<CScriptObject*>(vm->pSelf);
        self->prototype = f->pSelfPrototype;
        if (self->prototype) GC_WriteBarrier(self, self->prototype);
    }
    // Down to the frame's own depth: sections opened inside it and not closed (a built-in that
    // threw, unwinding this frame) close with it.
    if (__builtin_expect(f->profileDepth >= 0, 0) && g_ProfilerActive) g_Profiler.PopTo(f->profileDepth);

    RestoreCaller(vm, f);
    if (f->heldTable > 0) TakeHeldTableBack(vm, f->heldTable);
    return ret;
}

// What a context or a frame reports of its code is read from the code when asked (errors, the
// debugger), so that calls and returns need not carry it.
const char* VMExec::Name() const { return pCode ? CodeName(pCode) : nullptr; }
VMBuffer* VMExec::DebugInfo() const { return pCode ? CodeDebugInfo(pCode) : nullptr; }
const char* VMExec::Source() const { return pCode ? CodeSource(pCode) : nullptr; }
const char* VMFrame::Name() const { return pCode ? CodeName(pCode) : nullptr; }
VMBuffer* VMFrame::DebugInfo() const { return pCode ? CodeDebugInfo(pCode) : nullptr; }
const char* VMFrame::Source() const { return pCode ? CodeSource(pCode) : nullptr; }

void VM_EndCode(VMExec* vm) {
    if (!vm) return;
    vm->pc = vm->codeSize;
    vm->callDepth = 0;
    vm->abandoned = true;
}


void VM_SetStepBudget(int64_t steps) {
    s_stepsLeft = steps < 0 ? -1 : steps;
    g_VMWatch.budget = steps >= 0;
    s_stepsRaised = false;
}

bool VM_StepBudgetSpent() { return s_stepsLeft == 0; }

VMStepBudget VM_GetStepBudget() { return VMStepBudget{s_stepsLeft, s_stepsRaised}; }

void VM_RestoreStepBudget(const VMStepBudget& budget) {
    s_stepsLeft = budget.left < 0 ? -1 : budget.left;
    g_VMWatch.budget = s_stepsLeft >= 0;
    s_stepsRaised = budget.raised;
}

bool VM_TakeStep(VMExec* vm) {
    if (s_stepsLeft < 0) return true;
    if (s_stepsLeft > 0) {
        --s_stepsLeft;
        return true;
    }
    if (!s_stepsRaised) {
        s_stepsRaised = true;
        VM_FatalError(vm, "the step budget of this run is spent");
    }
    VM_EndCode(vm);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Try records and unwinding

namespace {

// The nearest usable try record of a frame's chain (catch or finally still set).
VMTryRecord* UsableTry(VMFrame* f) {
    for (VMTryRecord* t = f->pTry; t; t = t->pPrev)
        if (t->catchPC != -1 || t->finallyPC != -1) return t;
    return nullptr;
}

// Whether any running script has a try record that takes the exception.
bool HandlerExists() {
    for (VMExec* c = g_pCurrentExec; c; c = c->pParent) {
        uint8_t* p = c->pFrame;
        for (int32_t depth = c->callDepth; p; --depth) {
            VMFrame* f = CheckedFrame(p);
            if (UsableTry(f)) return true;
            if (depth == 0 || f->prevFrame < 0) break;
            p = c->FromPos(f->prevFrame);
        }
    }
    return false;
}

// The bytes of the try hook's two arguments, which lie between a try block's stack and the slot a
// resumed catch or finally block finds the exception in.
constexpr int32_t kTryHookArgBytes = 32;

// Resumes the unwinding's target: the exception is pushed just below the try hook's arguments, as
// for a catch as for a finally block. The argument slots themselves held whatever the try block
// pushed there (released by the unwinding): they are made undefined, so that the code finds whole
// variables there, as the load-time check assumes.
uint8_t* Resume(VMExec* vm) {
    const int32_t basePos = g_VMUnwind.stackPos - kTryHookArgBytes;
    VM_ReleaseWithRecords(vm, basePos);
    uint8_t* args = vm->FromPos(g_VMUnwind.stackPos);
    const RValue undefined = {{0}, 0, KIND_UNDEFINED};
    VM_WriteValue(args, undefined);
    VM_WriteValue(args + 16, undefined);
    uint8_t* sp = args - 16;
    RValue v = undefined;
    RValue_Copy(&v, &g_VMException);
    VM_WriteValue(sp, v);
    g_VMUnwind.active = false;
    g_VMUnwind.pTarget = nullptr;
    vm->pLeftArgsEnd = nullptr;
    vm->argc = g_VMUnwind.argc;
    vm->pArgs = g_VMUnwind.pArgs;
    g_ArgumentCount = g_VMUnwind.argc;
    g_pArgumentArray = g_VMUnwind.pArgs;
    // The handler runs with the self its try block began with (the with-blocks it was in are left);
    // an owner the frame's code set stays while the self is the same.
    if (g_pCurrentSelf != vm->pSelf) VM_SetCurrentSelf(vm->pSelf);
    return sp;
}

}  // namespace

VMTryRecord* VM_PushTryRecord(int32_t catchPC, int32_t finallyPC, RValue* args, int32_t argc) {
    VMExec* vm = g_pCurrentExec;
    if (!vm || !vm->pFrame) return nullptr;
    // Only a direct call of the hook has offsets the load-time check has seen (a call through a
    // function value or from native code could name any offset and any stack).
    // Such a call has exactly the two offsets, so the try block's own stack ends 32 bytes above them.
    (void)args;
    if (argc != 2 || !vm->pWords || vm->curOffset < 0 || vm->curOffset >= vm->codeSize ||
        !Code_IsDirectTryHook(vm->pWords + vm->curOffset, vm->codeSize - vm->curOffset)) {
        Error_Report("@@try_hook@@ can only be called directly by compiled code");
        return nullptr;
    }
    VMFrame* f = CheckedFrame(vm->pFrame);
    // A try statement with a finally block keeps the room of the entry its block will push.
    if (finallyPC != -1 && !ReserveHeld()) {
        Error_Report("out of memory: no room to keep the exception of a finally block");
        return nullptr;
    }
    VMTryRecord* t = NewTryRecord();
    if (!t) {
        Error_Report("out of memory: no room for a try block");
        return nullptr;
    }
    if (finallyPC != -1) ++s_finallyRecords;
    t->pPrev = f->pTry;
    t->pSelf = vm->pSelf;
    t->pOther = vm->pOther;
    // The hook's arguments lie on top of the stack the call instruction received (`args` may be an
    // aligned copy of them, never the stack itself).
    t->stackPos = vm->ToPos(vm->pInstrSp);
    t->catchPC = catchPC;
    t->finallyPC = finallyPC;
    t->argc = vm->argc;
    t->argsPos = vm->ToPos(vm->pArgs);
    f->pTry = t;
    // The same try statement beginning again in this frame (a loop's next turn) means its finally
    // block was left by a jump (break, continue): what the block held goes. Only the frame's own
    // entries, the top ones, are looked at.
    if (s_heldCount != 0 && finallyPC != -1)
        DropHeld(vm, [finallyPC](const HeldPlace& h) { return h.finallyPC == finallyPC; });
    return t;
}

void VM_PopTryRecord() {
    VMExec* vm = g_pCurrentExec;
    if (!vm || !vm->pFrame) return;
    VMFrame* f = CheckedFrame(vm->pFrame);
    VMTryRecord* t = f->pTry;
    if (!t) return;
    vm->pSelf = t->pSelf;
    vm->pOther = t->pOther;
    if (g_pCurrentSelf != vm->pSelf) VM_SetCurrentSelf(vm->pSelf);
    f->pTry = t->pPrev;
    // The try block ended: its finally block (if any) is reached without an exception and pushes
    // an empty mark, which its end takes.
    const int32_t finallyPC = t->finallyPC;
    FreeTryRecord(t);
    if (finallyPC != -1) PushHeld(vm, CountTryRecords(f), finallyPC, false);
}

void VM_FinishCatch() {
    VMExec* vm = g_pCurrentExec;
    if (!vm || !vm->pFrame) return;
    VMFrame* f = CheckedFrame(vm->pFrame);
    VMTryRecord* t = f->pTry;
    while (t && !t->inCatch) t = t->pPrev;
    if (!t) return;
    VMTryRecord* end = t->pPrev;
    const int32_t finallyPC = t->finallyPC;
    while (f->pTry != end) {
        VMTryRecord* gone = f->pTry;
        f->pTry = gone->pPrev;
        FreeTryRecord(gone);
    }
    // The catch ended: the finally block (if any) is reached without an exception.
    if (finallyPC != -1) PushHeld(vm, CountTryRecords(f), finallyPC, false);
}

namespace {
std::string ValueText(const RValue& v) {
    RValue text = {{0}, 0, KIND_UNSET};
    JS_ToString(&text, &v);
    const char* t = RValue_GetText(&text);
    std::string copy = t ? t : "";
    RValue_Free(&text);
    return copy;
}
}  // namespace

void JS_Throw(const RValue* value) {
    // The exception outlives the scripts that threw and caught it (until the next throw): the
    // collector must not free what it holds.
    static const bool rooted = (GC_AddValueRoot(&g_VMException), true);
    (void)rooted;
    RValue_Copy(&g_VMException, value);
    // Pending or caught: the handler the unwinding finds decides.
    JS_UnwindToHandler();
}

void JS_UnwindToHandler() {
    VMExec* remembered = g_pCurrentExec;
    for (VMExec* c = g_pCurrentExec; c; c = c->pParent) {
        c->pLeftArgsEnd = nullptr;
        while (c->pFrame) {
            VMFrame* f = CheckedFrame(c->pFrame);
            if (VMTryRecord* t = UsableTry(f)) {
                // What the frame pushed after the try block began goes (the hook's argument slots
                // included); what lies before it stays.
                ReleaseCurrentOperands(c, c->FromPos(t->stackPos - kTryHookArgBytes));
                // Records above it are spent (their catch and finally have run): they go, as the
                // load-time check expects at the handler.
                while (f->pTry != t) {
                    VMTryRecord* spent = f->pTry;
                    f->pTry = spent->pPrev;
                    FreeTryRecord(spent);
                }
                // A catch runs once; a throw inside it goes to the finally block or further out. The
                // record stays while the catch runs; a finally block ends it.
                int32_t pc = t->catchPC != -1 ? t->catchPC : t->finallyPC;
                const int32_t stackPos = t->stackPos, argc = t->argc, argsPos = t->argsPos;
                c->pSelf = t->pSelf;
                c->pOther = t->pOther;
                // Finally blocks of this frame that began inside this try statement are left by
                // the throw: what they held goes. A catch takes the exception (nothing rethrows it,
                // however the block is left); a finally block holds it until its end rethrows it,
                // or until its frame goes.
                // Entries above the frame (contexts and frames being left for it) go too.
                const int32_t records = CountTryRecords(f);
                if (s_heldCount != 0) {
                    while (s_heldCount > 0 && HeldAtOrAbove(s_heldCount - 1, c) && !HeldBy(s_heldCount - 1, c)) PopHeld();
                    DropHeld(c, [records](const HeldPlace& h) { return h.records >= records; });
                }
                if (t->catchPC != -1) {
                    t->catchPC = -1;
                    t->inCatch = true;
                } else {
                    f->pTry = t->pPrev;
                    FreeTryRecord(t);
                    PushHeld(c, records - 1, pc, true);
                }
                c->pc = pc;
                c->nextOrdinal = (pc >= 0 && pc < c->codeSize && c->pJumpMap[pc / 4] >= 0) ? c->pJumpMap[pc / 4] : 0;
                g_VMUnwind.active = true;
                g_VMUnwind.pTarget = c;
                g_VMUnwind.stackPos = stackPos;
                g_VMUnwind.argc = argc;
                g_VMUnwind.pArgs = (RValue*)c->FromPos(argsPos);
                return;
            }
            // The first frame's operands are released when its VM_Execute ends.
            if (c->callDepth == 0) break;
            ReleaseCurrentOperands(c, nullptr);
            uint8_t* argsEnd = (uint8_t*)(c->pArgs + c->argc);
            VM_LeaveFrame(c);
            c->pLeftArgsEnd = argsEnd;
        }
    }
    g_pCurrentExec = remembered;
    g_VMUnwind.active = false;
    if (IsErrorStruct(g_VMException)) throw PZVSLException(g_VMException);
    // The texts are copied out before the report, which throws.
    std::string shown = ValueText(g_VMException);
    // An error struct made by the script run-time carries its call stack.
    const RValue* callstack = nullptr;
    if (g_VMException.Kind() == KIND_OBJECT && g_VMException.pObj) {
        int32_t id = Variable_GetID("callstack");
        if (id >= 0) callstack = g_VMException.pObj->FindMember(id);
    }
    if (callstack && callstack->Kind() != KIND_UNSET)
        Error_Report("Unable to find a handler for exception %s\n%s\n", shown.c_str(), ValueText(*callstack).c_str());
    else
        Error_Report("Unable to find a handler for exception %s\n", shown.c_str());
}

// ---------------------------------------------------------------------------------------------
// The loops

namespace {

// Handles a script exception caught by a loop. Returns the sp to resume at when this context is
// the handler's, null when the loop must leave (another context resumes). Rethrows when no
// running script takes the exception.
uint8_t* RouteException(VMExec* vm, const PZVSLException& ex) {
    if (!HandlerExists()) throw;  // NOLINT: rethrows the exception being handled
    JS_Throw(&ex.value);
    if (g_VMUnwind.active && g_VMUnwind.pTarget == vm) return Resume(vm);
    return nullptr;
}

// Implicit return at the end of a called script's code: the caller receives the real 0.
uint8_t* ImplicitReturn(VMExec* vm, uint8_t* sp) {
    ReleaseLeftOperands(vm, sp, 0, vm->codeSize);
    sp = VM_LeaveFrame(vm);
    RValue zero = {{0}, 0, KIND_REAL};
    VM_WriteValue(sp, zero);
    return sp;
}

// Before an instruction: the step modes of the debugger-aware loop decide whether to break.
bool StepBreak(VMExec* vm) {
    if (g_VMStep.breakNow) {
        g_VMStep.breakNow = false;
        return true;
    }
    const char* source = vm->Source();
    if (g_VMStep.mode < 0 || !source || !*source) return false;
    int32_t line = LineInfo_Get(DebugInfo_Find(vm->DebugInfo(), vm->pc), source, nullptr);
    if (source == g_VMStep.source && line == g_VMStep.line) return false;
    int32_t depth = 0;
    for (VMExec* c = vm; c; c = c->pParent) depth += c->callDepth + 1;
    bool sourceDiffers = source != g_VMStep.source;
    switch (g_VMStep.mode) {
    case 0: return true;
    case 1: return depth <= g_VMStep.depth;
    case 2: return sourceDiffers && depth <= g_VMStep.depth;
    default: return false;
    }
}

// Runs until the code ends (or, for a context that is not the unwinding's target, until an
// exception leaves it). Each iteration is one handler call.
template <bool Debug>
uint8_t* Run(VMExec* vm, uint8_t* sp) {
    for (;;) {
        while (vm->pc < vm->codeSize) {
            if (sp - vm->pStack < VM_STACK_MARGIN) {
                sp = Grow(vm, sp, 0);
                if (!sp) return nullptr;
            }
            int32_t at = vm->pc;
            vm->curOffset = at;
            uint32_t word;
            memcpy(&word, vm->pWords + at, 4);
            VMOpHandler h;
            if constexpr (Debug) {
                if (StepBreak(vm)) {
                    g_VMStep.mode = -1;
                    word = 0xFF0F0000u;  // a break with sub-code 0 hands control to the debugger
                }
                h = g_VMOpTable[VM_Opcode(word)];
                if (VM_IsBreak(word)) h = DoBreak;
                vm->pc = at + (int32_t)VM_InstrLength(word);
                ++vm->nextOrdinal;
            } else {
                vm->pc = at + (int32_t)VM_InstrLength(word);
                h = vm->pHandlers[vm->nextOrdinal++];
            }
            vm->pInstrSp = sp;
            sp = h(word, sp, vm->pWords + at + 4, vm);
            if (g_VMUnwind.active) {
                if (g_VMUnwind.pTarget != vm) return nullptr;
                sp = Resume(vm);
            }
            // The handlers were chosen when the code was decoded, without reading the word: a
            // debugger attached or a breakpoint word patched by what this instruction ran hands the
            // rest over to the loop that reads every word, as the threaded loop does.
            if constexpr (!Debug) {
                if (__builtin_expect(g_VMDebuggerAttached || g_VMBreakpointsPatched, 0)) return Run<true>(vm, sp);
            }
        }
        if (vm->callDepth <= 0) return sp;
        sp = ImplicitReturn(vm, sp);
        if constexpr (!Debug) {
            if (__builtin_expect(g_VMDebuggerAttached || g_VMBreakpointsPatched, 0)) return Run<true>(vm, sp);
        }
    }
}

// Whether a plain value may be stored into a local's cell by a byte copy: the cell holds a plain
// value, or nothing yet (unset: a kept locals object's cell this call has not stored), which the
// assignment would only overwrite.
inline bool TakesPlainStore(uint32_t cellKind) {
    return vmfast::IsPlainKind(cellKind) || (cellKind & KIND_MASK) == KIND_UNSET;
}

// The value a run reads (a local or an argument of the running call, as its record says) when it
// holds a real, else null: the run then goes on instruction by instruction.
// The cell of the local of a PUSHLOC or POPLOC record (the context's locals object must be set),
// from the frame's cell table when it is there; null when the local does not exist.
// (The look-up that fills an entry is out of line: met once per frame and local, it would otherwise
// take registers across the whole loop.)
__attribute__((noinline, cold)) RValue* FrameCellFill(VMExec* vm, int32_t id, int32_t entry) {
    RValue* c = VM_LocalCell(vm, id, false);
    if (c && entry < VM_FRAME_CELLS) vm->frameCells[entry] = c;
    return c;
}
__attribute__((always_inline)) inline RValue* FrameCellAt(VMExec* vm, int32_t id, int32_t entry) {
    RValue* c = vm->frameCells[entry];
    if (__builtin_expect(c != nullptr, 1)) return c;
    return FrameCellFill(vm, id, entry);
}
// (The record is read again on a miss, where the entry is filled: its fields are not held in
// registers through the hit's path. Its entry is never past VM_FRAME_CELLS.)
__attribute__((noinline, cold)) RValue* FrameCellFillFor(VMExec* vm, const VMInstr* r) { return FrameCellFill(vm, r->a, (int32_t)r->b); }
__attribute__((always_inline)) inline RValue* FrameCell(VMExec* vm, const VMInstr* r) {
    RValue* c = vm->frameCells[r->b];
    if (__builtin_expect(c != nullptr, 1)) return c;
    return FrameCellFillFor(vm, r);
}

// Whether a value may be held beside the context for a frame whose object is pending: a plain value
// that refers to nothing the collector marks (an accessor's object is marked: its store makes the
// object), so the tables need no rooting.
inline bool HeldKind(uint32_t kindWord) {
    const uint32_t k = kindWord & KIND_MASK;
    // IsPlainKind's one bit test, the accessor added.
    return k < 32 ? ((1u << k) & (KIND_COUNTED_MASK | (1u << KIND_PTR) | (1u << KIND_ACCESSOR))) == 0 : k != KIND_UNSET;
}
// The value of the local of a PUSHLOC record that the current frame, its object pending, holds beside
// the context; null when it holds none for it (the local is then unset, or the frame has no object).
inline RValue* HeldValue(VMExec* vm, const VMInstr* r) {
    const uint32_t entry = (uint32_t)r->b;
    if (entry >= (uint32_t)VM_PENDING_VALUES || !((vm->pendingMask >> entry) & 1) || vm->pendingFrame != vm->pFrame ||
        vm->pHeld->ids[entry] != r->a || vm->localsSupplied)
        return nullptr;
    return &vm->pHeld->values[entry];
}
// Where a store of a plain value by a POPLOC record goes in a frame whose object is pending, for a
// code that counts locals (one whose object would take the store): its entry of the held stores,
// taken for the local when it has none yet; null when the object must be made for it (past the
// held numbers, or before the code's last call or in code that loops: VMBuffer::m_holdFrom). The
// caller stores at once what it asked the place for.
// (The entries taken so far by a mask's bits: one load where the processor may have no such count.)
constexpr auto kHeldTaken = [] {
    static_assert(VM_PENDING_VALUES <= 8, "the held stores' mask fits the table");
    std::array<uint8_t, 256> n{};
    for (int32_t m = 1; m < 256; ++m) n[m] = (uint8_t)(n[m >> 1] + (m & 1));
    return n;
}();
__attribute__((always_inline)) inline RValue* HeldStoreCell(VMExec* vm, const VMInstr* r) {
    const uint32_t entry = (uint32_t)r->b;
    if (r->offset < vm->pBuffer->m_holdFrom || entry >= (uint32_t)VM_PENDING_VALUES || CodeLocalCount(vm->pCode) <= 0)
        return nullptr;
    // (A table another frame left is empty: it is this frame's once it stores.)
    if (vm->pendingFrame != vm->pFrame) {
        vm->pendingFrame = vm->pFrame;
        vm->pendingMask = 0;
    }
    const uint32_t bit = 1u << entry;
    VMHeldStores* held = vm->pHeld;
    if (!(vm->pendingMask & bit)) {
        held->order[kHeldTaken[vm->pendingMask]] = (uint8_t)entry;
        held->ids[entry] = (int32_t)r->a;
        vm->pendingMask |= bit;
    }
    return &held->values[entry];
}

// The slot of a local or argument holding a real, read through VM_SlotReal/VM_SlotFlags (an
// argument may lie off the values' alignment); null when it holds something else. A frame whose
// object is pending reads its held stores.
__attribute__((always_inline)) inline const uint8_t* RealValue(VMExec* vm, const VMInstr* r) {
    const uint8_t* v;
    if (r->base == eVMI_PUSHLOC) {
        v = reinterpret_cast<const uint8_t*>(vm->pLocals ? FrameCell(vm, r) : HeldValue(vm, r));
        if (!v) return nullptr;
    } else {
        if (!vm->pArgs || r->a >= vm->argc) return nullptr;
        v = VM_ArgSlot(vm->pArgs, r->a);
    }
    return (VM_SlotKind(v) & KIND_MASK) == KIND_REAL ? v : nullptr;
}

// The slot of the value a comparison run reads when it holds a real, else null: a local or an
// argument as RealValue finds it, or a member of self as k_pushmember finds its cell (which then
// clears what that read clears, the caller's part once the run goes inline).
inline const uint8_t* TestValue(VMExec* vm, const VMInstr* r) {
    if (r->base != eVMI_PUSHMEMBER) return RealValue(vm, r);
    auto* self = reinterpret_cast<CScriptObject*>(vm->pSelf);
    if (!self) return nullptr;
    const RValue* cell = VM_MemberCell(self, r->a, (uintptr_t)(vm->pWords + r->offset + 4));
    return cell && (cell->kind & KIND_MASK) == KIND_REAL ? reinterpret_cast<const uint8_t*>(cell) : nullptr;
}
// What a member read leaves behind, for a comparison run that read one (of its two values, or of
// the one its first record reads: the runs whose second is a constant test only that).
inline void FirstMemberReadDone(const VMInstr* r) {
    if (r->base == eVMI_PUSHMEMBER) {
        g_ArrayIndexError.pending = 0;
        g_VariableInstanceNotFound = 0;
    }
}
inline void MemberReadDone(const VMInstr* r) {
    FirstMemberReadDone(r);
    FirstMemberReadDone(r + 1);
}

// A real variable at p with the given flags word (an operator's result keeps its left operand's).
inline void WriteReal(uint8_t* p, double d, uint32_t flags) {
    RValue v;
    v.val = d;
    v.flags = flags;
    v.kind = KIND_REAL;
    VM_WriteValue(p, v);
}

// The operator of a k_run_vva run on its two values (reals, as RealValue finds them), and of a
// k_run_vcap run on its value and int32 constant (x -= k without a call); false where the operator
// takes its handler. The locals' and the held stores' runs compute alike through them.
__attribute__((always_inline)) inline bool VvaResult(const VMInstr* r, const uint8_t* x, const uint8_t* y, double& out) {
    if (r->entry & VM_VVA_ADD) {
        out = VM_SlotReal(x) + VM_SlotReal(y);
        return true;
    }
    return vmfast::RealOperator(r[2].base, VM_SlotReal(x), VM_SlotReal(y), out);
}
__attribute__((always_inline)) inline bool VcapResult(const VMInstr* r, const uint8_t* x, double& out) {
    if (__builtin_expect(r->entry & VM_STEP_ADD, 1)) {
        out = VM_SlotReal(x) + (double)r[1].a;
        return true;
    }
    if (r[2].base == eVMI_SUB) {
        out = VM_SlotReal(x) - (double)r[1].a;
        return true;
    }
    return vmfast::RealOperator(r[2].base, VM_SlotReal(x), (double)r[1].a, out);
}

// The end of a store run in a frame whose object is pending: its real result (with the flags word
// of its first value) held into the entry of the record store, and the slot it would have left
// undefined. False, nothing held, when the held stores do not take it: the run then goes alone.
__attribute__((always_inline)) inline bool HoldRunResult(VMExec* vm, const VMInstr* store, uint8_t* sp, double r,
                                                         uint32_t flags) {
    RValue* cell = HeldStoreCell(vm, store);
    if (!cell) return false;
    g_ArrayIndexError.pending = 0;
    WriteReal((uint8_t*)cell, r, flags);
    VM_WriteValue(sp - 16, RValue{{0}, 0, KIND_UNDEFINED});
    return true;
}

// The frame of a script call the threaded loop makes without the handler, built below the arguments
// at args as VM_CallScript builds it, and the context's caller state moved into it: the callee runs
// for self, with a locals object of its own (from the pool, as VM_CallScript makes it) unless its
// code has none; of the slots the handler's entry for the same call gives (a method's count for a
// call through a value, asked only when an object is made); pending, to be made of its code's count
// when first needed, for a direct call). The code is
// switched by the caller, and the position in it is not written: the
// loop writes it only before out-of-line work. The return resumes at returnPc, the caller's record
// resumeOrdinal; a frame with a resume record is known to be such a call's. heldTable is the
// header's VMFrame::heldTable (GiveHeldTable's place, or 0).
__attribute__((always_inline)) inline uint8_t* PushFrameInline(VMExec* vm, CCode* code, int32_t argc, uint8_t* args,
                                                               int32_t returnPc, int32_t resumeOrdinal, CInstance* self,
                                                               bool method, bool pending, int32_t heldTable) {
    uint8_t* frameAt = FrameBelow(args);
    WriteCallerFrame(FrameAt(frameAt), vm, returnPc, resumeOrdinal + 1, heldTable);
    vm->pFrame = frameAt;
    vm->pArgs = (RValue*)args;
    vm->argc = argc;
    vm->pSelf = self;
    g_ArgumentCount = argc;
    g_pArgumentArray = vm->pArgs;
    VM_SetCurrentSelf(self);
    if (CodeFlags(code) & CODE_FLAG_NO_LOCALS) {
        vm->pLocals = nullptr;
        vm->localsSupplied = 1;
    } else if (pending) {
        vm->pLocals = nullptr;
        vm->localsSupplied = 0;
        ++s_pendingLocals;
        // Whatever the table of held stores has is another frame's (one that left): none of it is this
        // frame's (its first store takes the table over).
        vm->pendingMask = 0;
    } else {
        const int32_t localCount = method ? VM_MethodLocalCount(code) : CodeLocalCount(code);
        vm->pLocals = VM_NewFrameLocals(localCount, &vm->localsUse);
        vm->localsSupplied = vm->pLocals ? 0 : 1;
    }
    ++vm->callDepth;
    return frameAt;
}

// The current frame's pending locals object made, of its code's count (none made: the frame then
// drops its stores, as one whose object could not be made at its call).
inline CScriptObject* TakeKeptFrameLocals(uint32_t want, uint64_t* use);
void MoveHeldStores(VMExec* vm);
void MakePendingLocals(VMExec* vm) {
    --s_pendingLocals;
    const int32_t count = CodeLocalCount(vm->pCode);
    CScriptObject* o = TakeKeptFrameLocals((uint32_t)(count > 0 ? count : 0), &vm->localsUse);
    vm->pLocals = o ? o : VM_NewFrameLocals(count, &vm->localsUse);
    if (!vm->pLocals) vm->localsSupplied = 1;
    if (__builtin_expect(vm->pendingMask != 0, 0)) MoveHeldStores(vm);
}

// Held stores into a frame's locals object just made for them: the cells made in the order the
// stores came (as the handler would have made them). An object that takes no stores drops them, as a
// frame without one drops every store.
void MoveStoresInto(CScriptObject* o, uint32_t mask, const VMHeldStores& held) {
    if (!VM_HasLocalSlots(o)) return;
    // Rooted as the handler's store roots it while it makes a cell.
    GC_PushRoot(o);
    for (int32_t k = 0, n = __builtin_popcount(mask); k < n; ++k) {
        const int32_t entry = held.order[k];
        RValue* cell = Variable_Cell(o, held.ids[entry], true);
        if (!cell) continue;
        if (!TakesPlainStore(cell->kind)) RValue_Free(cell);
        memcpy((void*)cell, &held.values[entry], 16);
    }
    GC_PopRoots(1);
}

// The stores the current frame made while its object was pending, into the object just made for it,
// and the table emptied.
__attribute__((noinline)) void MoveHeldStores(VMExec* vm) {
    const uint32_t mask = vm->pendingMask;
    vm->pendingMask = 0;
    if (vm->pendingFrame == vm->pFrame) MoveStoresInto(vm->pLocals, mask, *vm->pHeld);
}

// Every pending locals object of the context made: the current frame's and those its frames' headers
// keep for their callers (a header holds its caller's state and code), with the stores they held
// as they called. The context's frames then use its first table, none of the shared ones.
void MakeAllPendingLocals(VMExec* vm) {
    if (s_pendingLocals == 0) return;
    if (LocalsPending(vm->pLocals, vm->localsSupplied)) MakePendingLocals(vm);
    for (uint8_t* p = vm->pFrame; p;) {
        VMFrame* f = CheckedFrame(p);
        if (!f->pCode) break;
        if (LocalsPending(f->pLocals, f->savedLocalsSupplied)) {
            --s_pendingLocals;
            f->pLocals = VM_NewFrameLocals(CodeLocalCount(f->pCode), &f->savedLocalsUse);
            if (!f->pLocals) f->savedLocalsSupplied = 1;
            if (f->heldTable > 0 && f->heldTable <= s_heldTablesTop) {
                const VMHeldStores* t = &s_heldTables[f->heldTable - 1];
                MoveStoresInto(f->pLocals, t->callerMask, *t->pCaller);
            }
        }
        f->heldTable = 0;
        p = f->prevFrame >= 0 ? vm->FromPos(f->prevFrame) : nullptr;
    }
    vm->pHeld = &vm->heldFirst;
    s_heldTablesTop = std::min(s_heldTablesTop, vm->heldTablesBase);
}

// The debugger-aware loop taking over from the threaded one: it and the handlers it runs see every
// frame's locals object, and the debugger every running context's.
uint8_t* DebugLoopFrom(VMExec* vm, uint8_t* sp) {
    for (VMExec* c = vm; c; c = c->pParent) MakeAllPendingLocals(c);
    return Run<true>(vm, sp);
}

// Keeps code in a call record when the inline entry can take it for the record's argument count:
// code not empty, not a constructor (whose return restores the prototype), given at least its
// declared arguments (the inline entry pads none),
// starting at an instruction (decoded here). False, nothing kept, when the call must go through the
// handler (code that is missing or of another shape is looked at again on each call).
bool KeepCode(VMInstr* call, CCode* code, int32_t argc) {
    if (!code) return false;
    VMBuffer* buffer = CodeBuffer(code);
    if (!buffer || buffer->m_size <= 0) return false;
    if (CodeFlags(code) & CODE_FLAG_CONSTRUCTOR) return false;
    // Locals a closure may keep stay with the collector (the handler's return leaves them): the
    // inline return would give them back to the pool.
    if ((CodeFlags(code) & CODE_FLAG_KEEPS_LOCALS) && !(CodeFlags(code) & CODE_FLAG_NO_LOCALS)) return false;
    if (CodeArgCount(code) > argc) return false;
    if (!buffer->m_pFastBuffer) VMBuffer::Decode(buffer);
    const int32_t start = CodeStart(code);
    if (!buffer->m_pFastBuffer || !buffer->m_pInstrs || start < 0 || start >= (buffer->m_size & ~3) || (start & 3))
        return false;
    const int32_t ordinal = buffer->m_pJumpBuffer[start / 4];
    if (ordinal < 0) return false;
    call->b = (int64_t)(uintptr_t)code;
    call->entry = ordinal;
    call->epoch = g_VMScriptEpoch;
    return true;
}

// The code a call record keeps (KeepCode).
inline CCode* KeptCode(const VMInstr* call) { return reinterpret_cast<CCode*>((uintptr_t)call->b); }

// The callee of a direct script call's record, kept in the record.
bool KeepCallee(VMInstr* call) { return KeepCode(call, VM_ScriptCode(call->a), (int32_t)(call->word & 0xFFFF)); }

// A function value the threaded loop calls without the handler: a method with a script, no scope and no
// members (so neither bound arguments nor a declared length), run for its bound self, else for the
// struct the call gives (given; null when the call gives none). Null when the call must go through
// the handler.
__attribute__((always_inline)) inline CMethodObject* InlineMethod(CScriptObject* function, CScriptObject* given,
                                                                  CInstance** self) {
    if (!function || function->kind != OBJECT_KIND_METHOD) return nullptr;
    auto* method = static_cast<CMethodObject*>(function);
    if (!method->script || method->members) return nullptr;
    // A scope becomes the locals object's outer scope, which the inline entry does not link.
    if (method->scope.Kind() == KIND_OBJECT && method->scope.pObj) return nullptr;
    if (method->boundSelf.Kind() == KIND_OBJECT && method->boundSelf.pObj)
        *self = reinterpret_cast<CInstance*>(method->boundSelf.pObj);
    else if (given)
        *self = reinterpret_cast<CInstance*>(given);
    else
        return nullptr;
    return method;
}

// The code of a method called through a value, kept in the call record (which then names its first
// record) while it stays the method's code; null when the call must go through the handler.
__attribute__((always_inline)) inline CCode* KeptMethodCode(VMInstr* call, const CMethodObject* method, int32_t argc) {
    CCode* code = CScript::GetCode(method->script);
    if (call->epoch == g_VMScriptEpoch && (CCode*)(uintptr_t)call->b == code && code) return code;
    return KeepCode(call, code, argc) ? code : nullptr;
}

// Whether the threaded loop can leave the current frame without the handler: a frame an inline call
// made (so its code is not a constructor's) with no try record left.
inline bool LeavesInline(const VMFrame* f) {
    return f->magic == VM_FRAME_MAGIC && f->resumeOrdinal > 0 && !f->pTry;
}

// ReleaseFrameArgs with the plain values (most arguments) left undefined without the release.
void ReleasePlainArgs(RValue* args, int32_t argc) {
    for (int32_t i = 0; i < argc; ++i) {
        uint8_t* p = (uint8_t*)(args + i);
        if (!vmfast::IsPlainKind(VM_Read<uint32_t>(p + 12))) {
            ReleaseFrameArgs(args + i, argc - i);
            return;
        }
        VM_WriteValue(p, RValue{{0}, 0, KIND_UNDEFINED});
    }
}

// Such a return: VM_LeaveFrame's work but the position, which the loop takes from the frame's resume
// record. Returns the slot the returned value goes to.
__attribute__((always_inline)) inline uint8_t* LeaveFrameInline(VMExec* vm, const VMFrame* f) {
    EndOwnedException(vm);
    --vm->callDepth;
    if (!vm->localsSupplied) EndFrameLocals(vm->pLocals, vm->localsUse);
    vm->pendingMask = 0;
    RValue* args = vm->pArgs;
    const int32_t argc = vm->argc;
    // The commonest shape, one plain argument, without the loop.
    if (argc == 1 && vmfast::IsPlainKind(VM_Read<uint32_t>((uint8_t*)args + 12)))
        VM_WriteValue((uint8_t*)args, RValue{{0}, 0, KIND_UNDEFINED});
    else
        ReleasePlainArgs(args, argc);
    uint8_t* ret = (uint8_t*)(args + argc) - 16;
    RestoreCallerState(vm, f);
    if (__builtin_expect(f->heldTable > 0, 0)) TakeHeldTableBack(vm, f->heldTable);
    return ret;
}

// Whether a value can be dropped or overwritten without a release (the release of a struct
// reference does nothing).
inline bool DropsFreely(uint32_t kindWord) {
    return vmfast::IsPlainKind(kindWord) || (kindWord & KIND_MASK) == KIND_OBJECT;
}

// Whether an element is read inline, as the general read's counted copy makes it (ElementCopyMade):
// a plain value, a struct that is no native property, or an array.
inline bool ElementCopiesInline(const RValue* element) {
    const uint32_t kind = element->kind & KIND_MASK;
    if (vmfast::IsPlainKind(kind)) return true;
    if (kind == KIND_OBJECT) return element->pObj && !RValue_IsNativeProperty(element);
    return kind == KIND_ARRAY && element->pArray;
}
// What the counted copy of such an element does besides the bytes: a struct's write barrier; an
// array's reference, its owner when it has none, and its write barrier.
inline void ElementCopyMade(const RValue* element) {
    const uint32_t kind = element->kind & KIND_MASK;
    if (kind == KIND_OBJECT) {
        GC_WriteBarrierTop(element->pObj);
    } else if (kind == KIND_ARRAY) {
        CScriptArray* array = element->pArray;
        array->IncRef();
        array->SetOwnerIfUnset();
        GC_WriteBarrierTop(array);
    }
}

// The element at index of the array in the local of a PUSHELEM record (the locals object must be set)
// when the record's read takes it inline, else null; *arrayOut receives the array.
inline const RValue* LocalElement(VMExec* vm, const VMInstr* r, int32_t index, CScriptArray** arrayOut) {
    const RValue* cell = FrameCell(vm, r);
    if (!cell || (cell->kind & KIND_MASK) != KIND_ARRAY || !cell->pArray) return nullptr;
    CScriptArray* array = cell->pArray;
    if (index < 0 || index >= array->length) return nullptr;
    const RValue* element = &array->elements[index];
    if (!ElementCopiesInline(element)) return nullptr;
    *arrayOut = array;
    return element;
}
// What the general read of such an element leaves besides its copy.
inline void LocalElementRead(CScriptArray* array) {
    if (array->owner == 0) array->SetOwnerIfUnset();
    g_pLastWrittenArray = nullptr;
    g_pCurrentContainer = nullptr;
    g_ArrayIndexError.pending = 0;
    g_VariableInstanceNotFound = 0;
}

// The element at index of the array value in the 16-byte slot when an ELEMREAD record reads it inline
// (an array value, not an element reference), else null; *arrayOut receives the array.
inline const RValue* ValueElement(const uint8_t* slot, int32_t index, CScriptArray** arrayOut) {
    if ((VM_Read<uint32_t>(slot + 12) & KIND_MASK) != KIND_ARRAY) return nullptr;
    CScriptArray* array = VM_Read<CScriptArray*>(slot);
    if (!array || index < 0 || index >= array->length) return nullptr;
    const RValue* element = &array->elements[index];
    if (!ElementCopiesInline(element)) return nullptr;
    *arrayOut = array;
    return element;
}
// Its read: the handler's, the array taking an owner when it has none, the element's counted copy
// written over the array value's slot, which then gives its reference back.
inline void ValueElementRead(uint8_t* slot, const RValue* element, CScriptArray* array) {
    g_ArrayIndexError.pending = 0;
    if (array->owner == 0) array->SetOwnerIfUnset();
    g_pLastWrittenArray = nullptr;
    memcpy(slot, element, 16);
    ElementCopyMade(element);
    array->DecRef();
}

// The write access to the element at index of the array in the local of a PUSHELEMREF record (the
// locals object must be set), when the element already is an array, in an array the current owner may
// write without a copy: the general access gives the array an owner when it has none, then the
// reference to the element (into *reference), the array the last written one. False, nothing done,
// for a local that is no array, an index at or past the end (the array grows), an element that must
// be made an array and a copy on write: the handler does all of it.
inline bool ElementRefInline(VMExec* vm, const VMInstr* r, int32_t index, RValue* reference) {
    const RValue* cell = FrameCell(vm, r);
    if (!cell || (cell->kind & KIND_MASK) != KIND_ARRAY || !cell->pArray) return false;
    CScriptArray* array = cell->pArray;
    if (index < 0 || index >= array->length || (array->elements[index].kind & KIND_MASK) != KIND_ARRAY) return false;
    array->SetOwnerIfUnset();
    if (g_fArrayCopyOnWrite && array->owner != g_CurrentArrayOwner) return false;
    g_ArrayIndexError.pending = 0;
    g_VariableInstanceNotFound = 0;
    g_pCurrentContainer = nullptr;
    Array_MakeElementRef(reference, array, index);
    g_pLastWrittenArray = array;
    return true;
}

// A plain value or a struct (in the slot at valueSlot) stored at index into the array the local of
// record r holds, inside it or just past its end (growing it by one), where the array needs no copy
// first and is not immutable and the element holds a plain value: the general store then copies the
// bytes, and for a struct makes the write barrier of the array and the struct. The value's slot is
// left undefined. False, nothing written, for anything else.
inline bool StoreLocalElement(VMExec* vm, const VMInstr* r, int32_t index, uint8_t* valueSlot) {
    if (!VM_HasLocalSlots(vm->pLocals)) return false;
    bool isStruct = false;
    if (const uint32_t kindWord = VM_Read<uint32_t>(valueSlot + 12); !vmfast::IsPlainKind(kindWord)) {
        if ((kindWord & KIND_MASK) != KIND_OBJECT) return false;
        isStruct = true;
    }
    RValue* cell = FrameCell(vm, r);
    if (!cell || (cell->kind & KIND_MASK) != KIND_ARRAY || !cell->pArray) return false;
    CScriptArray* array = cell->pArray;
    if (index < 0 || index > array->length || (array->arrayFlags & ARRAY_FLAG_IMMUTABLE) ||
        (g_fArrayCopyOnWrite && array->owner != g_CurrentArrayOwner && array->refCount != 1))
        return false;
    if (index < array->length ? !vmfast::IsPlainKind(array->elements[index].kind) : !array->GrowByOne()) return false;
    if (array->owner == 0) array->SetOwnerIfUnset();
    g_ArrayIndexError.pending = 0;
    memcpy((void*)&array->elements[index], valueSlot, 16);
    if (isStruct) {
        // The general store's copy makes it with the array on top of the root stack.
        if (CScriptObject* object = array->elements[index].pObj) GC_WriteBarrier(array, object);
    }
    VM_WriteValue(valueSlot, RValue{{0}, 0, KIND_UNDEFINED});
    return true;
}

// A plain value (in the slot at value) stored at index into the array the element reference in the
// slot at pointer names (looked up again, as the handler does), inside it or just past its end
// (growing it by one), where the array is not immutable, needs no copy first and the element holds a
// plain value: the handler's assignment then copies the bytes. Both slots are left undefined. False,
// nothing written, for anything else.
inline bool StoreThroughRef(int32_t index, uint8_t* pointerSlot, uint8_t* valueSlot) {
    if (!vmfast::IsPlainKind(VM_Read<uint32_t>(valueSlot + 12))) return false;
    const RValue pointer = VM_ReadValue(pointerSlot);
    RValue* variable = Array_ElementOfRef(&pointer);
    if (!variable || (variable->kind & KIND_MASK) != KIND_ARRAY || !variable->pArray) return false;
    CScriptArray* array = variable->pArray;
    if (index < 0 || index > array->length || (array->arrayFlags & ARRAY_FLAG_IMMUTABLE) ||
        (g_fArrayCopyOnWrite && array->owner != g_CurrentArrayOwner && array->refCount != 1))
        return false;
    if (index < array->length ? !vmfast::IsPlainKind(array->elements[index].kind) : !array->GrowByOne())
        return false;
    array->SetOwnerIfUnset();
    g_ArrayIndexError.pending = 0;
    memcpy((void*)&array->elements[index], valueSlot, 16);
    g_pLastWrittenArray = nullptr;
    VM_WriteValue(pointerSlot, RValue{{0}, 0, KIND_UNDEFINED});
    VM_WriteValue(valueSlot, RValue{{0}, 0, KIND_UNDEFINED});
    return true;
}

// The elements of local arrays an expression run reads and stores (eVMX_ELEM ... eVMX_END_ELEM2),
// each as the records of the same instructions take them (LocalElement and LocalElementRead,
// ValueElement and ValueElementRead, StoreLocalElement, ElementRefInline and StoreThroughRef), for
// real elements and values only (a register holds a number). A read gives the array its owner when
// it has none before it looks at the index, as the general read does: when the run then goes
// instruction by instruction, the same read gives it the same owner.

// The array in the local an element op names (a, entry k), else null.
__attribute__((always_inline)) inline CScriptArray* RunArray(VMExec* vm, const VMExprOp* op) {
    RValue* c = vm->frameCells[op->k];
    if (__builtin_expect(!c, 0) && !(c = FrameCellAt(vm, op->a, op->k))) return nullptr;
    return (c->kind & KIND_MASK) == KIND_ARRAY ? c->pArray : nullptr;
}
// The element of the given kind at the index the register value at truncates to (as conv.v.i does),
// else null.
__attribute__((always_inline)) inline const RValue* RunElement(CScriptArray* array, double at, uint32_t kind) {
    if (!array) return nullptr;
    if (array->owner == 0) array->SetOwnerIfUnset();
    const int32_t index = vmfast::TruncI32(at);
    if ((uint32_t)index >= (uint32_t)array->length) return nullptr;
    const RValue* element = &array->elements[index];
    return (element->kind & KIND_MASK) == kind ? element : nullptr;
}
__attribute__((always_inline)) inline const RValue* RunRealElement(CScriptArray* array, double at) {
    return RunElement(array, at, KIND_REAL);
}
// The row (an array element) of the array at that index, read as the element read before a break -2
// reads it, else null.
__attribute__((always_inline)) inline CScriptArray* RunRow(CScriptArray* array, double at) {
    const RValue* row = RunElement(array, at, KIND_ARRAY);
    return row ? row->pArray : nullptr;
}
// What an element read leaves besides the value and the array's owner.
__attribute__((always_inline)) inline void RunElementReadDone() {
    g_pLastWrittenArray = nullptr;
    g_pCurrentContainer = nullptr;
    g_ArrayIndexError.pending = 0;
    g_VariableInstanceNotFound = 0;
}
// The real value stored at index into the array, its flags word that of the run's first value
// (first), as StoreLocalElement and StoreThroughRef store a plain value: inside the array or just past
// its end, where no copy is due and the element holds a plain value. False, nothing written, else.
inline bool RunStoreReal(CScriptArray* array, int32_t index, double value, const void* first) {
    if (!array || index < 0 || index > array->length || (array->arrayFlags & ARRAY_FLAG_IMMUTABLE) ||
        (g_fArrayCopyOnWrite && array->owner != g_CurrentArrayOwner && array->refCount != 1))
        return false;
    // (Read before a growth moves the elements: the first value may be one of them.)
    const uint32_t flags = VM_SlotFlags(first);
    if (index < array->length ? !vmfast::IsPlainKind(array->elements[index].kind) : !array->GrowByOne()) return false;
    array->SetOwnerIfUnset();
    g_ArrayIndexError.pending = 0;
    WriteReal((uint8_t*)&array->elements[index], value, flags);
    return true;
}
// The store through a row's write access: the row at index i of the array, already an array, in an
// array the current owner may write without a copy and the object table names (so the reference
// resolves), then the store at j into the row. The write access's leavings (the array's owner, what it
// clears) follow the store; the store clears the last written array it set.
inline bool RunStoreRowReal(CScriptArray* array, int32_t i, int32_t j, double value, const void* first) {
    if (!array || i < 0 || i >= array->length || array->gcSlot < 0 || (array->elements[i].kind & KIND_MASK) != KIND_ARRAY ||
        (g_fArrayCopyOnWrite && array->owner != 0 && array->owner != g_CurrentArrayOwner))
        return false;
    if (!RunStoreReal(array->elements[i].pArray, j, value, first)) return false;
    array->SetOwnerIfUnset();
    g_VariableInstanceNotFound = 0;
    g_pCurrentContainer = nullptr;
    g_pLastWrittenArray = nullptr;
    return true;
}

// The difference a counted step's test decides on once the counter (r[0], a local) holds its new
// value: the counter less the bound r[1] reads, a double constant or a value holding a real (what
// the member read of one clears is cleared). False, nothing written, where the general comparison
// decides instead: a bound that is no real, or a NaN difference.
inline bool StepDifference(VMExec* vm, const VMInstr* r, double counter, double& difference) {
    if (r[1].base == eVMI_PUSH4) {
        difference = vmfast::RealIntDifference(counter, r[1].a);
        return true;
    }
    double bound;
    if (r[1].base == eVMI_PUSH8) {
        memcpy(&bound, &r[1].b, 8);
    } else {
        const uint8_t* y = TestValue(vm, r + 1);
        if (!y) return false;
        bound = VM_SlotReal(y);
    }
    if (!vmfast::RealDifference(counter, bound, difference)) return false;
    MemberReadDone(r);
    return true;
}

// Where a comparison run goes on once its comparison decided on the difference: to the target of the
// branch that ends the run when the outcome is one the branch is taken on (the decoder keeps them in
// the branch's record: vmfast::BranchOutcomes), else to the record after the run (next). A bit test,
// as an expression run's test makes: no switch over the six comparisons (an indirect jump and a
// data-dependent branch more at each test).
inline const VMInstr* CompareBranch(const VMInstr* records, const VMInstr* branch, const VMInstr* next, double difference) {
    return ((uint32_t)branch->entry >> vmfast::Outcome(difference, g_VMEpsilon)) & 1 ? records + branch->a : next;
}

// The threaded loop: one indirect jump per instruction over the code's records (VMBuffer.h). The
// common kinds run inline while their operands have the plain shapes; the context (program counter,
// instruction offset, ordinal, the sp the instruction received) is written back only before the
// loop hands an instruction to its handler or grows the stack, the only places where anything can
// read it. After a handler everything is read back from the context, since calls, returns,
// branches and unwinding move it. Behaviour is that of Run<false>, which a test runs side by side.
uint8_t* Threaded(VMExec* vm, uint8_t* sp) {
    static void* const kKinds[eVMI_KIND_COUNT] = {
        &&k_generic, &&k_end, &&k_push4, &&k_push8, &&k_pushloc, &&k_pusharg, &&k_poploc, &&k_conviv,
        &&k_add, &&k_sub, &&k_mul, &&k_div, &&k_mod, &&k_set, &&k_b, &&k_bt, &&k_bf,
        &&k_run_vva, &&k_run_vca, &&k_run_vcap, &&k_run_vcsb, &&k_run_ca, &&k_run_ap,
        &&k_callscript, &&k_callvalue, &&k_retvalue, &&k_exit, &&k_popz, &&k_pushmember, &&k_popmember,
        &&k_pushelem, &&k_popelem, &&k_convvi, &&k_run_expr, &&k_run_step,
        &&k_run_member, &&k_run_method, &&k_dupv, &&k_run_duptest, &&k_run_vvsb, &&k_run_vdsb, &&k_run_csb,
        &&k_convdv, &&k_pushglobal, &&k_elemread, &&k_pushelemref, &&k_elemstore, &&k_run_index,
        &&k_run_indexread, &&k_popenv, &&k_run_indexref, &&k_run_indexstore, &&k_run_indexpop, &&k_callbuiltin,
        &&k_run_vcacsb,
    };
    static_assert(eVMI_KIND_COUNT == 55, "every kind has its label");
    // Where a record goes on after an expression run that left sp where it found it (a test's branch,
    // a store): the run's checks (VM_RUN_STORE_CHECKS for VM_EXPR_DEPTH values: the stack's room for
    // them, the locals object's slots, the slot below sp in this frame) are those these kinds make
    // first, so they start past them; every other kind at its label (sp is above limit).
    static void* const kChecked[eVMI_KIND_COUNT] = {
        &&k_generic, &&k_end, &&k_push4, &&k_push8, &&k_pushloc, &&k_pusharg, &&k_poploc, &&k_conviv,
        &&k_add, &&k_sub, &&k_mul, &&k_div, &&k_mod, &&k_set, &&k_b, &&k_bt, &&k_bf,
        &&vva_checked, &&k_run_vca, &&vcap_checked, &&k_run_vcsb, &&k_run_ca, &&k_run_ap,
        &&k_callscript, &&k_callvalue, &&k_retvalue, &&k_exit, &&k_popz, &&k_pushmember, &&k_popmember,
        &&k_pushelem, &&k_popelem, &&k_convvi, &&expr_checked, &&step_checked,
        &&k_run_member, &&k_run_method, &&k_dupv, &&k_run_duptest, &&k_run_vvsb, &&k_run_vdsb, &&k_run_csb,
        &&k_convdv, &&k_pushglobal, &&k_elemread, &&k_pushelemref, &&k_elemstore, &&k_run_index,
        &&k_run_indexread, &&k_popenv, &&k_run_indexref, &&k_run_indexstore, &&k_run_indexpop, &&k_callbuiltin,
        &&vcacsb_checked,
    };
    // The operators of an expression run's register form.
    static void* const kExprOps[eVMX_KIND_COUNT] = {
        &&x_store, &&x_add, &&x_sub, &&x_mul, &&x_div, &&x_mod, &&x_addk, &&x_subk, &&x_mulk, &&x_divk, &&x_modk,
        &&x_local, &&x_arg, &&x_local2, &&x_store_first, &&x_store_read,
        &&x_store_step, &&x_store_first_step, &&x_store_read_step, &&x_step, &&x_step_local,
        &&x_store_step_local, &&x_store_first_step_local, &&x_store_read_step_local, &&x_first2,
        &&x_add_addk, &&x_add_subk, &&x_add_mulk, &&x_add_modk,
        &&x_sub_addk, &&x_sub_subk, &&x_sub_mulk, &&x_sub_modk,
        &&x_mul_addk, &&x_mul_subk, &&x_mul_mulk, &&x_mul_modk,
        &&x_test_k, &&x_test_v, &&x_elem, &&x_elem2, &&x_store_elem, &&x_store_elem2,
        &&x_store_elem_step, &&x_store_elem2_step, &&x_store_elem_step_local, &&x_store_elem2_step_local,
    };
    static_assert(eVMX_KIND_COUNT == 47, "every operator of the register form has its label");
    const VMInstr* records;
    const VMInstr* ip;
    const VMInstr* callee;  // the call record an inline call enters the code it keeps from
    const uint8_t* limit;  // below this sp the stack must grow first
    // An expression run's state: its register form, the operator it is at, its registers (the
    // values, then one per depth of the stack the bytecode would use) and the cells of its locals.
    const VMExprCode* expr = nullptr;
    const VMExprOp* xop = nullptr;
    double xv[2 * VM_EXPR_DEPTH];
    // (Or the arguments: their fields are read through VM_Slot*, an argument may lie off the values'
    // alignment.)
    RValue* xcells[VM_EXPR_DEPTH];

// A backward branch takes a step of the budget, and is where a debugger that attached meanwhile
// takes over: both through the handler.
#define VM_SLOW_BRANCH(ip) ((ip)->b && VM_WatchWord())
// Calls and returns are where a debugger that attached meanwhile takes over, as after a handler; a
// call also goes through its handler while the step budget or the trace watches calls.
#define VM_WATCHED() (VM_DebugWatchWord() != 0)
#define VM_CALLS_WATCHED() (VM_WatchWord() != 0)
#define VM_DISPATCH()                                  \
    do {                                               \
        if (__builtin_expect(sp < limit, 0)) goto grow; \
        goto* kKinds[ip->kind];                        \
    } while (0)
#define VM_NEXT() \
    do {          \
        ++ip;     \
        VM_DISPATCH(); \
    } while (0)

    if (g_VMDebuggerAttached || g_VMBreakpointsPatched) return DebugLoopFrom(vm, sp);

reload:
    if (vm->pc >= vm->codeSize) goto ended;
    records = vm->pInstrs;
    ip = records + vm->nextOrdinal;
    limit = vm->pStack + VM_STACK_MARGIN;
// With records and ip set for the context's current frame, and limit for its stack (an inline return
// comes here: nothing it does moves the stack, and it knows the record it resumes at).
resume:
    // Code without locals reads no cells: the table stays as the caller's frame left it, to be found
    // valid again when it resumes (its locals object outlives the call). Only the entries these
    // records number are wiped (every call and every return to a caller with locals comes here, and
    // most code uses a few): the others are never read by them, and the shared last entry, for
    // locals past the table, is never filled. The first four go by plain stores whatever the count
    // (an entry cleared that these records do not number is only found again): for the one or two
    // most code numbers, a call of memset costs more than the stores.
    if (vm->pLocals &&
        (vm->frameCellsCode != records || vm->frameCellsUse != vm->localsUse || vm->frameCellsEpoch != g_VMLocalEpoch)) {
        static_assert(VM_FRAME_CELLS >= 4, "the first four entries are cleared unconditionally");
        RValue** cells = vm->frameCells;
        cells[0] = cells[1] = cells[2] = cells[3] = nullptr;
        if (const int32_t n = vm->pBuffer->m_frameCells; n > 4) memset(cells + 4, 0, sizeof(RValue*) * (size_t)(n - 4));
        vm->frameCellsCode = records;
        vm->frameCellsUse = vm->localsUse;
        vm->frameCellsEpoch = g_VMLocalEpoch;
    }
    VM_DISPATCH();

grow:
    // The stack moves, and a failure reports with the frame's locals as they are: stores held for a
    // pending object go into it first (materialize dispatches the record again, which comes back here).
    if (__builtin_expect(vm->pendingMask != 0, 0) && LocalsPending(vm->pLocals, vm->localsSupplied)) goto materialize;
    vm->curOffset = ip->offset;
    vm->pc = ip->offset;
    vm->nextOrdinal = (int32_t)(ip - records);
    vm->pInstrSp = sp;
    sp = Grow(vm, sp, 0);
    if (!sp) return nullptr;
    limit = vm->pStack + VM_STACK_MARGIN;
    goto* kKinds[ip->kind];

k_generic: {
    // A handler may look at the frame's locals object: a pending one is made first.
    if (__builtin_expect(LocalsPending(vm->pLocals, vm->localsSupplied), 0)) MakePendingLocals(vm);
    int32_t at = ip->offset;
    vm->curOffset = at;
    vm->pc = at + ip->length;
    vm->nextOrdinal = (int32_t)(ip - records) + 1;
    vm->pInstrSp = sp;
    sp = ip->handler(ip->word, sp, vm->pWords + at + 4, vm);
    if (g_VMUnwind.active) {
        if (g_VMUnwind.pTarget != vm) return nullptr;
        sp = Resume(vm);
    }
    if (__builtin_expect(g_VMDebuggerAttached || g_VMBreakpointsPatched, 0)) return DebugLoopFrom(vm, sp);
    goto reload;
}

// A frame entered with its locals pending makes its object (its held stores moved in) before a store
// it cannot hold, and before stack growth: the record runs again from resume, which gives the frame
// its cell table.
materialize:
    MakePendingLocals(vm);
    goto resume;

k_end:
    if (ip > records) vm->curOffset = ip[-1].offset;
    vm->pc = vm->codeSize;
ended:
    if (vm->callDepth <= 0) return sp;
    sp = ImplicitReturn(vm, sp);
    if (__builtin_expect(g_VMDebuggerAttached || g_VMBreakpointsPatched, 0)) return DebugLoopFrom(vm, sp);
    goto reload;

k_push4:
    sp -= 4;
    VM_Write<int32_t>(sp, ip->a);
    VM_NEXT();

k_push8:
    sp -= 8;
    memcpy(sp, &ip->b, 8);
    VM_NEXT();

k_pushloc: {
    if (!vm->pLocals) goto pushloc_pending;
    if (sp - 16 < limit) goto k_generic;
    const RValue* cell = FrameCell(vm, ip);
    if (!cell) goto k_generic;
    if (!vmfast::IsPlainKind(cell->kind)) {
        // A struct is copied as the counted copy makes it: the reference, then the write barrier.
        if ((cell->kind & KIND_MASK) != KIND_OBJECT) goto k_generic;
        sp -= 16;
        memcpy(sp, cell, 16);
        GC_WriteBarrierTop(cell->pObj);
        VM_NEXT();
    }
    sp -= 16;
    memcpy(sp, cell, 16);
    VM_NEXT();
}

k_pusharg: {
    if (!vm->pArgs || ip->a >= vm->argc || sp - 16 < limit) goto k_generic;
    const uint8_t* arg = VM_ArgSlot(vm->pArgs, ip->a);
    if (!vmfast::IsPlainKind(VM_SlotKind(arg))) goto k_generic;
    sp -= 16;
    memcpy(sp, arg, 16);
    VM_NEXT();
}

// A local the current frame stored while its object is pending, read back from where the store
// held it; anything else (a local it has not stored, a frame that has no object) goes to the handler.
pushloc_pending: {
    const RValue* held = HeldValue(vm, ip);
    if (sp - 16 < limit || !held) goto k_generic;
    sp -= 16;
    memcpy(sp, held, 16);
    VM_NEXT();
}

k_poploc: {
    // A plain value stored whole into an existing local that holds a plain value or nothing yet: a
    // byte copy (no reference, accessor or array to mind), the slot left undefined.
    CScriptObject* locals = vm->pLocals;
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
    if (__builtin_expect(LocalsPending(locals, vm->localsSupplied), 0)) goto poploc_pending;
    if (!VM_HasLocalSlots(locals) || end - sp < 16) goto k_generic;
    RValue* cell = FrameCell(vm, ip);
    if (!cell || !TakesPlainStore(cell->kind) || !vmfast::IsPlainKind(VM_Read<uint32_t>(sp + 12))) goto k_generic;
    g_ArrayIndexError.pending = 0;
    memcpy((void*)cell, sp, 16);
    VM_WriteValue(sp, RValue{{0}, 0, KIND_UNDEFINED});
    sp += 16;
    VM_NEXT();
}

// The same store into a frame whose object is pending: held beside the context (HeldStoreCell), where
// its records read it back, until the object is made. A store of any other value (HeldKind), or one
// the held stores do not take, makes the object first.
poploc_pending: {
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
    RValue* held;
    if (end - sp < 16 || !HeldKind(VM_Read<uint32_t>(sp + 12)) || !(held = HeldStoreCell(vm, ip))) goto materialize;
    g_ArrayIndexError.pending = 0;
    memcpy((void*)held, sp, 16);
    VM_WriteValue(sp, RValue{{0}, 0, KIND_UNDEFINED});
    sp += 16;
    VM_NEXT();
}

k_conviv:
    sp = vmfast::ConvIntToVar(sp);
    VM_NEXT();

k_convdv:
    sp = vmfast::ConvDoubleToVar(sp);
    VM_NEXT();

k_convvi:
    // A real variable becomes an int32 (the stack shrinks by 12 bytes); other kinds go to the handler.
    if ((VM_Read<uint32_t>(sp + 12) & KIND_MASK) != KIND_REAL) goto k_generic;
    VM_Write<int32_t>(sp + 12, vmfast::TruncI32(VM_Read<double>(sp)));
    sp += 12;
    VM_NEXT();

#define VM_ARITH(label, op)                                   \
    label: {                                                  \
        uint8_t* r = vmfast::op(ip->word, sp);                \
        if (!r) goto k_generic;                               \
        sp = r;                                               \
        VM_NEXT();                                            \
    }
    VM_ARITH(k_add, Add)
    VM_ARITH(k_sub, Sub)
    VM_ARITH(k_mul, Mul)
    VM_ARITH(k_div, Div)
    VM_ARITH(k_mod, Mod)
    VM_ARITH(k_set, Set)
#undef VM_ARITH

k_b:
    if (VM_SLOW_BRANCH(ip)) goto k_generic;
    ip = records + ip->a;
    VM_DISPATCH();

k_bt:
    if (VM_Read<int32_t>(sp)) {
        if (VM_SLOW_BRANCH(ip)) goto k_generic;
        sp += 4;
        ip = records + ip->a;
        VM_DISPATCH();
    }
    sp += 4;
    VM_NEXT();

k_bf:
    if (!VM_Read<int32_t>(sp)) {
        if (VM_SLOW_BRANCH(ip)) goto k_generic;
        sp += 4;
        ip = records + ip->a;
        VM_DISPATCH();
    }
    sp += 4;
    VM_NEXT();

// Runs joined at decode time. Each checks first, with nothing changed yet, that the whole run can go
// inline (room on the stack for everything it pushes, so no growth falls inside it; the values
// reals), else it goes on as its first instruction. What a run leaves (slots, their flags words,
// the local stored, the branch taken) is what its instructions leave one after the other.
#define VM_RUN_ALONE() goto* kKinds[ip->base]
// Where a store run (k_run_vva's, k_run_vcap's) goes on, its checks made at the sp it leaves: an if's
// branch that ends in the store jumps over the else, a switch's case to the switch's end, which is
// taken here. At a switch's end the subject it kept is dropped, as k_popz drops it, when it lies in
// this frame (the checks then hold at the new sp: the room only grew, and the slot below it is the one
// dropped). A counted loop's step there is entered at once (the same locals and frame: its checks are
// those).
#define VM_AFTER_STORE()                                                                                 \
    if (ip->kind == eVMI_B && !VM_SLOW_BRANCH(ip)) {                                                     \
        ip = records + ip->a;                                                                            \
        if (ip->kind == eVMI_POPZ && DropsFreely(VM_Read<uint32_t>(sp + 12)) &&                          \
            (vm->pFrame ? vm->pFrame : vm->StackEnd()) - sp >= 16) {                                     \
            VM_Write<uint32_t>(sp + 12, KIND_UNSET);                                                     \
            sp += 16;                                                                                    \
            ++ip;                                                                                        \
        }                                                                                                \
    }                                                                                                    \
    if (ip->kind == eVMI_RUN_STEP) goto step_checked;                                                    \
    VM_DISPATCH()
k_run_vva: {
    if (sp - 32 < limit) VM_RUN_ALONE();
    if (ip->entry & VM_VVA_STORE) {
        // The store after the operator, on k_poploc's conditions for the slot the result would lie in
        // (sp - 16); a frame whose object is pending holds it.
        const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
        if (!VM_HasLocalSlots(vm->pLocals) || end - (sp - 16) < 16) {
            if (LocalsPending(vm->pLocals, vm->localsSupplied)) goto vva_held;
            VM_RUN_ALONE();
        }
    }
}
vva_checked: {
    const uint8_t* x = RealValue(vm, ip);
    const uint8_t* y = x ? RealValue(vm, ip + 1) : nullptr;
    double r;
    if (!y || !VvaResult(ip, x, y, r)) VM_RUN_ALONE();
    if (ip->entry & VM_VVA_STORE) {
        // The store: the result, with the first value's flags word, and the slot left undefined. Into
        // the local the first value read, its cell is x (a real: it takes the store, and its flags
        // word is the result's).
        if (ip->entry & VM_VVA_STORE_OWN) {
            g_ArrayIndexError.pending = 0;
            VM_Write<double>(const_cast<uint8_t*>(x), r);
            VM_Write<uint32_t>(const_cast<uint8_t*>(x) + 12, KIND_REAL);
        } else {
            RValue* cell = FrameCell(vm, ip + 3);
            if (!cell || !TakesPlainStore(cell->kind)) VM_RUN_ALONE();
            const uint32_t flags = VM_SlotFlags(x);  // (x may be the cell stored)
            g_ArrayIndexError.pending = 0;
            WriteReal((uint8_t*)cell, r, flags);
        }
        VM_WriteValue(sp - 16, RValue{{0}, 0, KIND_UNDEFINED});
        ip += 4;
        VM_AFTER_STORE();
    }
    sp -= 16;
    WriteReal(sp, r, VM_SlotFlags(x));
    ip += 3;
    VM_DISPATCH();
}

k_run_vca: {
    if (sp - 20 < limit) VM_RUN_ALONE();
    const uint8_t* x = RealValue(vm, ip);
    if (!x) VM_RUN_ALONE();
    double r;
    if (ip->entry == VM_VCA_MODK) r = vmfast::ModInt(VM_SlotReal(x), ip[1].a);
    else if (!vmfast::RealOperator(ip[2].base, VM_SlotReal(x), (double)ip[1].a, r)) VM_RUN_ALONE();
    sp -= 16;
    WriteReal(sp, r, VM_SlotFlags(x));
    ip += 3;
    VM_DISPATCH();
}

// The arithmetic and store of k_run_vcap, leaving the real stored in r: the store's conditions as
// k_poploc has them, for the slot the result would lie in (sp - 16).
#define VM_RUN_STORE_CHECKS_ELSE(depth, otherwise)                                                 \
    CScriptObject* locals = vm->pLocals;                                                           \
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();                                 \
    if (sp - (depth) < limit || !VM_HasLocalSlots(locals) || end - (sp - 16) < 16) {               \
        otherwise;                                                                                 \
    }
#define VM_RUN_STORE_CHECKS(depth) VM_RUN_STORE_CHECKS_ELSE(depth, VM_RUN_ALONE())
#define VM_RUN_VCAP_STORE()                                                                        \
    /* (The checks have found the locals object.) */                                               \
    const uint8_t* x = RealValue(vm, ip);                                                          \
    double r;                                                                                      \
    if (!x || !VcapResult(ip, x, r)) VM_RUN_ALONE();                                               \
    /* A step of the local it reads stores into the cell just read, a real that keeps its flags  */ \
    /* word. */                                                                                    \
    if (ip->entry & VM_STEP_OWN_LOCAL) {                                                           \
        g_ArrayIndexError.pending = 0;                                                             \
        VM_Write<double>(const_cast<uint8_t*>(x), r);                                              \
        VM_Write<uint32_t>(const_cast<uint8_t*>(x) + 12, KIND_REAL);                               \
    } else {                                                                                       \
        RValue* cell = FrameCell(vm, ip + 3);                                                      \
        if (!cell || !TakesPlainStore(cell->kind)) VM_RUN_ALONE();                                 \
        g_ArrayIndexError.pending = 0;                                                             \
        const uint32_t flags = VM_SlotFlags(x); /* x may be the cell itself */                     \
        WriteReal((uint8_t*)cell, r, flags);                                                       \
    }                                                                                              \
    VM_WriteValue(sp - 16, RValue{{0}, 0, KIND_UNDEFINED})
k_run_vcap: {
    // (A frame whose object is pending holds the store.)
    VM_RUN_STORE_CHECKS_ELSE(20, if (LocalsPending(locals, vm->localsSupplied)) goto vcap_held; VM_RUN_ALONE());
}
vcap_checked: {
    VM_RUN_VCAP_STORE();
    ip += 4;
    VM_AFTER_STORE();
}

// The store runs of a frame whose object is pending: the values read from its held stores (or its
// arguments), the result held as poploc_pending holds a store, into the entry asked for once the
// result is known (so a run that goes alone has held nothing). The runs that follow are entered at
// their own labels: the checks VM_AFTER_STORE and kChecked skip are made for a locals object.
vcap_held: {
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
    if (sp - 20 < limit || end - (sp - 16) < 16) VM_RUN_ALONE();
    const uint8_t* x = RealValue(vm, ip);
    double r;
    if (!x || !VcapResult(ip, x, r)) VM_RUN_ALONE();
    // (The flags are read before the store: x may be the entry stored.)
    if (!HoldRunResult(vm, ip + 3, sp, r, VM_SlotFlags(x))) VM_RUN_ALONE();
    ip += 4;
    VM_DISPATCH();
}
vva_held: {
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
    if (end - (sp - 16) < 16) VM_RUN_ALONE();
    const uint8_t* x = RealValue(vm, ip);
    const uint8_t* y = x ? RealValue(vm, ip + 1) : nullptr;
    double r;
    if (!y || !VvaResult(ip, x, y, r)) VM_RUN_ALONE();
    if (!HoldRunResult(vm, ip + 3, sp, r, VM_SlotFlags(x))) VM_RUN_ALONE();
    ip += 4;
    VM_DISPATCH();
}

k_run_step: {
    // k_run_vcap, then the comparison run after it with the value it would read back: the real just
    // stored (sp is where it was, so the stack check holds for both; a test that reads a value
    // as its bound pushes more, checked where it does). A branch that must go through the
    // handler, or a bound the inline comparison does not decide, leaves the test to its own records.
    VM_RUN_STORE_CHECKS(20);
}
step_checked: {
    // (An expression run that stores right before a step has made the step's checks for it.)
    if (__builtin_expect(ip->entry == VM_STEP_COUNTER, 1)) {
        // A local counting up while below an int32 bound: read, add, store into its own cell, test.
        RValue* x = FrameCell(vm, ip);
        if (!x || (x->kind & KIND_MASK) != KIND_REAL) VM_RUN_ALONE();
        const double r = x->val + (double)ip[1].a;
        g_ArrayIndexError.pending = 0;
        x->val = r;
        x->kind = KIND_REAL;
        VM_WriteValue(sp - 16, RValue{{0}, 0, KIND_UNDEFINED});
        if (VM_SLOW_BRANCH(ip + 7)) {
            ip += 4;
            VM_DISPATCH();
        }
        if (!(r - (double)ip[5].a < -g_VMEpsilon)) {
            ip += 8;
            VM_DISPATCH();
        }
        ip = records + ip[7].a;
        // The loop's body: the runs that start with the checks a step makes start past them.
        if (sp - 16 * VM_EXPR_DEPTH >= limit) goto* kChecked[ip->kind];
        VM_DISPATCH();
    }
    if ((ip->entry & VM_STEP_OTHER_BOUND) && sp - 32 < limit) VM_RUN_ALONE();
    VM_RUN_VCAP_STORE();
    const VMInstr* branch = ip + 7;
    if (VM_SLOW_BRANCH(branch)) {
        ip += 4;
        VM_DISPATCH();
    }
    double difference;
    if (__builtin_expect(!(ip->entry & VM_STEP_OTHER_BOUND), 1)) {
        difference = r - (double)ip[5].a;
    } else if (!StepDifference(vm, ip + 4, r, difference)) {
        ip += 4;
        VM_DISPATCH();
    }
    const bool taken = __builtin_expect(ip->entry & VM_STEP_WHILE_BELOW, 1)
                           ? difference < -g_VMEpsilon
                           : vmfast::Decide((int32_t)VM_Mode(ip[6].word), difference, g_VMEpsilon) == (branch->base == eVMI_BT);
    if (!taken) {
        ip += 8;
        VM_DISPATCH();
    }
    ip = records + branch->a;
    // The loop's body an expression run: its checks but the stack's are the step's own.
    if (ip->kind == eVMI_RUN_EXPR && sp - 16 * VM_EXPR_DEPTH >= limit) goto expr_checked;
    VM_DISPATCH();
}

k_run_vcsb: {
    const VMInstr* branch = ip + 3;
    if (sp - 20 < limit || VM_SLOW_BRANCH(branch)) VM_RUN_ALONE();
    const uint8_t* x = TestValue(vm, ip);
    if (!x) VM_RUN_ALONE();
    FirstMemberReadDone(ip);
    ip = CompareBranch(records, branch, ip + 4, vmfast::RealIntDifference(VM_SlotReal(x), ip[1].a));
    VM_DISPATCH();
}

// k_run_vca's operator, its result compared with the second constant as k_run_vcsb compares a value:
// nothing is pushed, so what the six instructions leave is the stack as it was and the branch
// decided. A remainder (the commonest such test) takes the constant's own form of it (the decoder
// made no run for a divisor of 0 or -1). Entered with a run's checks made (a step's, an expression
// run's: kChecked), it passes them on to the record it goes to, as nothing it does moves sp.
#define VM_RUN_VCACSB(then)                                                                                 \
    const VMInstr* branch = ip + 5;                                                                         \
    if (VM_SLOW_BRANCH(branch)) VM_RUN_ALONE();                                                             \
    const uint8_t* x = TestValue(vm, ip);                                                                   \
    if (!x) VM_RUN_ALONE();                                                                                 \
    double r;                                                                                               \
    if (__builtin_expect(ip[2].base == eVMI_MOD, 1)) r = vmfast::ModInt(VM_SlotReal(x), ip[1].a);           \
    else if (!vmfast::RealOperator(ip[2].base, VM_SlotReal(x), (double)ip[1].a, r)) VM_RUN_ALONE();         \
    FirstMemberReadDone(ip);                                                                                \
    ip = CompareBranch(records, branch, ip + 6, vmfast::RealIntDifference(r, ip[3].a));                     \
    then
k_run_vcacsb: {
    if (sp - 20 < limit) VM_RUN_ALONE();
    VM_RUN_VCACSB(VM_DISPATCH());
}
vcacsb_checked: {
    VM_RUN_VCACSB(goto* kChecked[ip->kind]);
}
#undef VM_RUN_VCACSB

// The comparison runs below decide as vmfast::Set does for the same operands (a difference that is
// NaN goes instruction by instruction, to the handler's special cases) and leave the stack as the
// branch would: as it was before the run (the operator's result for k_run_csb gone).
k_run_vvsb: {
    const VMInstr* branch = ip + 3;
    if (sp - 32 < limit || VM_SLOW_BRANCH(branch)) VM_RUN_ALONE();
    const uint8_t* x = TestValue(vm, ip);
    const uint8_t* y = x ? TestValue(vm, ip + 1) : nullptr;
    if (!y) VM_RUN_ALONE();
    double d;
    if (!vmfast::RealDifference(VM_SlotReal(x), VM_SlotReal(y), d)) VM_RUN_ALONE();
    MemberReadDone(ip);
    ip = CompareBranch(records, branch, ip + 4, d);
    VM_DISPATCH();
}

k_run_vdsb: {
    const VMInstr* branch = ip + 3;
    if (sp - 24 < limit || VM_SLOW_BRANCH(branch)) VM_RUN_ALONE();
    const uint8_t* x = TestValue(vm, ip);
    if (!x) VM_RUN_ALONE();
    double k;
    memcpy(&k, &ip[1].b, 8);
    double d;
    if (!vmfast::RealDifference(VM_SlotReal(x), k, d)) VM_RUN_ALONE();
    FirstMemberReadDone(ip);
    ip = CompareBranch(records, branch, ip + 4, d);
    VM_DISPATCH();
}

k_run_csb: {
    // The variable on top must lie in this frame's part of the stack (what the comparison pops) and
    // be a real: it goes with the test, needing no release. What it is compared with: an int32
    // constant, a double constant or a value holding a real (the difference of two reals NaN: the
    // handler's special cases).
    const VMInstr* branch = ip + 2;
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
    if (sp - 16 < limit || end - sp < 16 || !vmfast::IsRealAt(sp) || VM_SLOW_BRANCH(branch)) VM_RUN_ALONE();
    double difference;
    if (__builtin_expect(ip->base == eVMI_PUSH4, 1)) {
        difference = vmfast::RealIntDifference(VM_Read<double>(sp), ip->a);
    } else {
        double other;
        if (ip->base == eVMI_PUSH8) {
            memcpy(&other, &ip->b, 8);
        } else {
            const uint8_t* y = TestValue(vm, ip);
            if (!y) VM_RUN_ALONE();
            other = VM_SlotReal(y);
        }
        if (!vmfast::RealDifference(VM_Read<double>(sp), other, difference)) VM_RUN_ALONE();
        FirstMemberReadDone(ip);
    }
    sp += 16;
    ip = CompareBranch(records, branch, ip + 3, difference);
    VM_DISPATCH();
}

k_run_duptest: {
    // A switch's test of one case: what the copy, the constant, the comparison and the branch leave is
    // the subject on top as it was and the branch decided, when the subject is a real lying in this
    // frame's part of the stack (the copy's condition); else the copy goes alone.
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
    if (sp - 20 < limit || end - sp < 16 || !vmfast::IsRealAt(sp)) VM_RUN_ALONE();
    const double subject = VM_Read<double>(sp);
    // The test of the next case, reached either way, finds the same subject at the same sp: these
    // checks hold for it, and it is decided here too.
    do {
        const VMInstr* branch = ip + 3;
        if (VM_SLOW_BRANCH(branch)) VM_RUN_ALONE();
        ip = CompareBranch(records, branch, ip + 4, vmfast::RealIntDifference(subject, ip[1].a));
    } while (ip->kind == eVMI_RUN_DUPTEST);
    VM_DISPATCH();
}

k_run_ca: {
    double r;
    if (sp - 4 < limit || !vmfast::IsRealAt(sp) ||
        !vmfast::RealOperator(ip[1].base, VM_Read<double>(sp), (double)ip->a, r))
        VM_RUN_ALONE();
    VM_Write<double>(sp, r);
    VM_Write<uint32_t>(sp + 12, KIND_REAL);
    ip += 2;
    VM_DISPATCH();
}

k_run_ap: {
    uint8_t* top;
    switch (ip->base) {
    case eVMI_ADD: top = vmfast::Add(ip->word, sp); break;
    case eVMI_SUB: top = vmfast::Sub(ip->word, sp); break;
    case eVMI_MUL: top = vmfast::Mul(ip->word, sp); break;
    case eVMI_DIV: top = vmfast::Div(ip->word, sp); break;
    default: top = vmfast::Mod(ip->word, sp); break;
    }
    if (!top) goto k_generic;
    sp = top;
    ++ip;  // the store, as its own kind (sp only rose: no growth is due)
    goto k_poploc;
}
k_run_expr: {
    // Run in its register form, nothing written until its store is known to go inline: every value a
    // real, every remainder's divisor past the zero check, the store's conditions those of k_poploc
    // for the slot the result would lie in (sp - 16). Each distinct value is read once; an operator's
    // result keeps its left operand's flags word, as it does on the stack, so the result has the
    // first value's.
    VM_RUN_STORE_CHECKS(16 * VM_EXPR_DEPTH);
}
expr_checked:
    expr = (const VMExprCode*)((const uint8_t*)ip + ip->expr);
    xop = expr->op;
    goto* kExprOps[xop->kind];
x_local: {
    RValue* c = vm->frameCells[xop->k];
    if (__builtin_expect(!c, 0) && !(c = FrameCellAt(vm, xop->a, xop->k))) goto x_alone;
    if ((c->kind & KIND_MASK) != KIND_REAL) goto x_alone;
    xcells[xop->d] = c;
    xv[xop->d] = c->val;
    ++xop;
    goto* kExprOps[xop->kind];
}
x_local2: {
    RValue* c = vm->frameCells[xop[0].k];
    if (__builtin_expect(!c, 0) && !(c = FrameCellAt(vm, xop[0].a, xop[0].k))) goto x_alone;
    RValue* e = vm->frameCells[xop[1].k];
    if (__builtin_expect(!e, 0) && !(e = FrameCellAt(vm, xop[1].a, xop[1].k))) goto x_alone;
    static_assert(KIND_REAL == 0, "both kinds tested at once");
    if (((c->kind | e->kind) & KIND_MASK) != KIND_REAL) goto x_alone;
    xcells[xop[0].d] = c;
    xv[xop[0].d] = c->val;
    xcells[xop[1].d] = e;
    xv[xop[1].d] = e->val;
    xop += 2;
    goto* kExprOps[xop->kind];
}
x_first2: {
    RValue* c = vm->frameCells[xop[0].k];
    if (__builtin_expect(!c, 0) && !(c = FrameCellAt(vm, xop[0].a, xop[0].k))) goto x_alone;
    RValue* e = vm->frameCells[xop[1].k];
    if (__builtin_expect(!e, 0) && !(e = FrameCellAt(vm, xop[1].a, xop[1].k))) goto x_alone;
    // (The registers are scratch, so one may be written before the test: the two writes then stay
    // apart, where joined into one wide write the next operator's read of the second would wait.)
    xv[1] = e->val;
    if (((c->kind | e->kind) & KIND_MASK) != KIND_REAL) goto x_alone;
    xcells[0] = c;
    xv[0] = c->val;
    xop += 2;
    goto* kExprOps[xop->kind];
}
x_elem: {
    const RValue* e = RunRealElement(RunArray(vm, xop), xv[xop->x]);
    if (!e) goto x_alone;
    RunElementReadDone();
    xcells[xop->d] = const_cast<RValue*>(e);
    xv[xop->d] = e->val;
    ++xop;
    goto* kExprOps[xop->kind];
}
x_elem2: {
    // The row's copy on the stack would take a reference the read gives back, and pass the write
    // barrier with the top of the collector's root stack.
    CScriptArray* row = RunRow(RunArray(vm, xop), xv[xop->x]);
    const RValue* e = RunRealElement(row, xv[xop->y]);
    if (!e) goto x_alone;
    RunElementReadDone();
    GC_WriteBarrierTop(row);
    xcells[xop->d] = const_cast<RValue*>(e);
    xv[xop->d] = e->val;
    ++xop;
    goto* kExprOps[xop->kind];
}
x_arg: {
    if (!vm->pArgs || xop->k >= vm->argc) goto x_alone;
    uint8_t* arg = VM_ArgSlot(vm->pArgs, xop->k);
    if ((VM_SlotKind(arg) & KIND_MASK) != KIND_REAL) goto x_alone;
    xcells[xop->d] = reinterpret_cast<RValue*>(arg);
    xv[xop->d] = VM_SlotReal(arg);
    ++xop;
    goto* kExprOps[xop->kind];
}
#define VM_XOP(label, expression) \
    label:                         \
    xv[xop->d] = (expression);     \
    ++xop;                         \
    goto* kExprOps[xop->kind];
    VM_XOP(x_add, xv[xop->x] + xv[xop->y])
    VM_XOP(x_sub, xv[xop->x] - xv[xop->y])
    VM_XOP(x_mul, xv[xop->x] * xv[xop->y])
    VM_XOP(x_div, xv[xop->x] / xv[xop->y])
    VM_XOP(x_addk, xv[xop->x] + (double)xop->k)
    VM_XOP(x_subk, xv[xop->x] - (double)xop->k)
    VM_XOP(x_mulk, xv[xop->x] * (double)xop->k)
    VM_XOP(x_divk, xv[xop->x] / (double)xop->k)
#undef VM_XOP
x_mod:
    if (!(std::fabs(xv[xop->y]) >= 1e-10)) goto x_alone;
    xv[xop->d] = vmfast::ModReal(xv[xop->x], xv[xop->y]);
    ++xop;
    goto* kExprOps[xop->kind];
x_modk:
    // (Never by 0 or -1: the handler's cases, for which no run is made.)
    xv[xop->d] = vmfast::ModInt(xv[xop->x], xop->k);
    ++xop;
    goto* kExprOps[xop->kind];
#define VM_XPAIR(label, op, then)                   \
    label: {                                        \
        const double t = xv[xop->x] op xv[xop->y];  \
        xv[xop->d] = (then);                        \
        ++xop;                                      \
        goto* kExprOps[xop->kind];                  \
    }
#define VM_XPAIRS(name, op)                                            \
    VM_XPAIR(x_##name##_addk, op, t + (double)xop->k)                  \
    VM_XPAIR(x_##name##_subk, op, t - (double)xop->k)                  \
    VM_XPAIR(x_##name##_mulk, op, t * (double)xop->k)                  \
    VM_XPAIR(x_##name##_modk, op, vmfast::ModInt(t, xop->k))
    VM_XPAIRS(add, +)
    VM_XPAIRS(sub, -)
    VM_XPAIRS(mul, *)
#undef VM_XPAIRS
#undef VM_XPAIR
// The stores: nothing is written before one is known to go inline. Each is followed by the end of
// the run or by the step it loops through.
#define VM_XSTORE_FIRST()                                      \
    /* The local read first is the one stored: a real that keeps its flags word. */ \
    g_ArrayIndexError.pending = 0;                             \
    VM_Write<double>((uint8_t*)xcells[0], xv[VM_EXPR_DEPTH]);  \
    VM_Write<uint32_t>((uint8_t*)xcells[0] + 12, KIND_REAL)
#define VM_XSTORE_READ()                                                      \
    RValue* cell = xcells[expr->stored]; /* read as a real: plain */          \
    const uint32_t flags = VM_SlotFlags(xcells[0]);                           \
    g_ArrayIndexError.pending = 0;                                            \
    WriteReal((uint8_t*)cell, xv[VM_EXPR_DEPTH], flags)
#define VM_XSTORE()                                                           \
    RValue* cell = FrameCellAt(vm, expr->storeId, expr->storeCell);           \
    if (!cell || !TakesPlainStore(cell->kind)) goto x_alone;                  \
    const uint32_t flags = VM_SlotFlags(xcells[0]);                           \
    g_ArrayIndexError.pending = 0;                                            \
    WriteReal((uint8_t*)cell, xv[VM_EXPR_DEPTH], flags)
// The element stores: the value's slot, and a row store's reference slot below it, left undefined.
#define VM_XSTORE_ELEM() \
    if (!RunStoreReal(RunArray(vm, xop), vmfast::TruncI32(xv[xop->x]), xv[xop->d], xcells[0])) goto x_alone
#define VM_XSTORE_ELEM2()                                                                                       \
    if (!RunStoreRowReal(RunArray(vm, xop), vmfast::TruncI32(xv[xop->x]), vmfast::TruncI32(xv[xop->y]), xv[xop->d], \
                         xcells[0]))                                                                            \
        goto x_alone;                                                                                           \
    VM_WriteValue(sp - 32, RValue{{0}, 0, KIND_UNDEFINED})
x_store_elem:
    VM_XSTORE_ELEM();
    goto x_stored;
x_store_elem2:
    VM_XSTORE_ELEM2();
    goto x_stored;
x_store_elem_step:
    VM_XSTORE_ELEM();
    goto x_step_next;
x_store_elem2_step:
    VM_XSTORE_ELEM2();
    goto x_step_next;
x_store_elem_step_local:
    VM_XSTORE_ELEM();
    goto x_step_local_next;
x_store_elem2_step_local:
    VM_XSTORE_ELEM2();
    goto x_step_local_next;
#undef VM_XSTORE_ELEM
#undef VM_XSTORE_ELEM2
x_store_first:
    VM_XSTORE_FIRST();
    goto x_stored;
x_store_read: {
    VM_XSTORE_READ();
    goto x_stored;
}
x_store: {
    VM_XSTORE();
}
x_stored:
    VM_WriteValue(sp - 16, RValue{{0}, 0, KIND_UNDEFINED});
    ip += ip->entry;
    // The same sp, locals and frame: the run's checks hold for what follows (a jump over an else
    // taken here, as after k_run_vva's store).
    if (ip->kind == eVMI_B && !VM_SLOW_BRANCH(ip)) ip = records + ip->a;
    goto* kChecked[ip->kind];
x_store_first_step:
    VM_XSTORE_FIRST();
    goto x_step_next;
x_store_read_step: {
    VM_XSTORE_READ();
    goto x_step_next;
}
x_store_step: {
    VM_XSTORE();
}
// The counter step of x_step and x_step_local, as step_checked runs it for a counter, on the same sp,
// locals and frame; the run's checks hold for its next turn too. Its store and the run's leave the
// same slot undefined and clear the same pending index error. Leaves the counter's new value in r.
#define VM_XSTEP_COUNT()                                                                           \
    VM_WriteValue(sp - 16, RValue{{0}, 0, KIND_UNDEFINED});                                         \
    RValue* x = vm->frameCells[xop->k];                                                             \
    if (__builtin_expect(!x, 0) && !(x = FrameCellAt(vm, xop->a, xop->k))) goto x_step_alone;       \
    if ((x->kind & KIND_MASK) != KIND_REAL) goto x_step_alone;                                      \
    const double r = x->val + (double)xop->aux;                                                     \
    x->val = r;                                                                                     \
    x->kind = KIND_REAL
// The test after it, once the bound is known to be a real and no watch stands in the way: out of
// the loop past the branch, or the run again. r - bound < -epsilon is tested as bound - r > epsilon
// (the two differences are exact negations; the epsilon is then not negated at each turn).
#define VM_XSTEP_TEST(bound)                                                                       \
    if (!((bound) - r > g_VMEpsilon)) {                                                             \
        ip += ip->entry + 8;                                                                        \
        VM_DISPATCH();                                                                              \
    }                                                                                               \
    xop = expr->op;                                                                                 \
    goto* kExprOps[xop->kind]
x_step_next:
    ++xop;
x_step: {
    // The bound an int32 constant (kept as a double).
    VM_XSTEP_COUNT();
    if (VM_WatchWord()) {
        // The branch goes through its handler, from the test's own record.
        ip += ip->entry + 4;
        VM_DISPATCH();
    }
    VM_XSTEP_TEST(xop->c);
}
x_store_first_step_local:
    VM_XSTORE_FIRST();
    goto x_step_local_next;
x_store_read_step_local: {
    VM_XSTORE_READ();
    goto x_step_local_next;
}
x_store_step_local: {
    VM_XSTORE();
}
x_step_local_next:
    ++xop;
x_step_local: {
    // The bound read from a local (named by the op after this one) once the counter is stored, as
    // the test reads it: a bound that is no real leaves the test to its own records. (A NaN
    // difference is "not below" here as in the general comparison, whose special cases make two
    // infinities equal and two NaNs apart by more than the epsilon.)
    VM_XSTEP_COUNT();
    RValue* bound = vm->frameCells[xop[1].k];
    if (__builtin_expect(!bound, 0)) bound = FrameCellAt(vm, xop[1].a, xop[1].k);
    if (VM_WatchWord() || !bound || (bound->kind & KIND_MASK) != KIND_REAL) {
        ip += ip->entry + 4;
        VM_DISPATCH();
    }
    VM_XSTEP_TEST(bound->val);
}
#undef VM_XSTEP_TEST
#undef VM_XSTEP_COUNT
x_step_alone:
    ip += ip->entry;
    VM_RUN_ALONE();
// The comparison and branch that end a run in place of a store, deciding as vmfast::Set does for the
// same operands. Nothing was written: a branch that must go through its handler, or a difference the
// general comparison's special cases decide (NaN, for a double constant or two values), leaves the
// run to go instruction by instruction.
// The branch goes to the record after it or to its target, which then runs with the run's checks
// (nothing moved sp or the frame).
#define VM_XTEST_BRANCH(d)                                                                                   \
    ip = (xop->k >> vmfast::Outcome((d), g_VMEpsilon)) & 1 ? records + xop->aux : ip + xop->a + 1;         \
    goto* kChecked[ip->kind]
x_test_k: {
    const double d = xv[xop->x] - xop->c;
    if (__builtin_expect(xop->k & (VM_TEST_BACKWARD | VM_TEST_NAN_ALONE), 0) &&
        (((xop->k & VM_TEST_BACKWARD) && VM_WatchWord()) || ((xop->k & VM_TEST_NAN_ALONE) && std::isnan(d))))
        goto x_alone;
    VM_XTEST_BRANCH(d);
}
x_test_v: {
    double d;
    if (((xop->k & VM_TEST_BACKWARD) && VM_WatchWord()) || !vmfast::RealDifference(xv[xop->x], xv[xop->y], d)) goto x_alone;
    VM_XTEST_BRANCH(d);
}
#undef VM_XTEST_BRANCH
#undef VM_XSTORE_FIRST
#undef VM_XSTORE_READ
#undef VM_XSTORE
x_alone:
    VM_RUN_ALONE();
#undef VM_RUN_ALONE
#undef VM_AFTER_STORE
#undef VM_RUN_VCAP_STORE
#undef VM_RUN_STORE_CHECKS
#undef VM_RUN_STORE_CHECKS_ELSE

k_callscript: {
    // The callee kept in the record: the frame is made, the code switched and its first record run
    // with no look-up. The context's position is written when something out of line needs it.
    // A caller holding stores for its pending object keeps them in its table and gives the callee
    // another; with none left, it makes its object through the handler.
    if (VM_CALLS_WATCHED() || sp - vm->pStack < VM_FRAME_SIZE + 16 + VM_STACK_MARGIN) goto k_generic;
    auto* call = const_cast<VMInstr*>(ip);
    if (call->epoch != g_VMScriptEpoch && !KeepCallee(call)) goto k_generic;
    int32_t table = 0;
    if (__builtin_expect(vm->pendingMask != 0, 0) && (table = GiveHeldTable(vm)) < 0) goto k_generic;
    sp = PushFrameInline(vm, KeptCode(call), (int32_t)(call->word & 0xFFFF), sp, call->offset + call->length,
                         (int32_t)(call - records) + 1, vm->pSelf, false, true, table);
    callee = call;
    goto entered;
}

k_callbuiltin: {
    // The handler's call without its look-ups: an entry that reads no more arguments than the call
    // passes (padding stays with the handler), while nothing watches calls (the profiler's sections,
    // the trace and the budget go through the handler) and the frame's locals exist (a built-in may
    // look at them). The context is written as for a handler and read back after it as after one:
    // the built-in may report at this instruction, run script, move the stack or raise.
    if (VM_CALLS_WATCHED() || __builtin_expect(LocalsPending(vm->pLocals, vm->localsSupplied), 0)) goto k_generic;
    BuiltinFunction* entry = VM_BuiltinTaking(ip->a, (int32_t)(ip->word & 0xFFFF));
    if (!entry) goto k_generic;
    const int32_t at = ip->offset;
    vm->curOffset = at;
    vm->pc = at + ip->length;
    vm->nextOrdinal = (int32_t)(ip - records) + 1;
    vm->pInstrSp = sp;
    sp = RunBuiltin(entry, (int32_t)(ip->word & 0xFFFF), sp, vm, true);
    if (g_VMUnwind.active) {
        if (g_VMUnwind.pTarget != vm) return nullptr;
        sp = Resume(vm);
    }
    if (__builtin_expect(g_VMDebuggerAttached || g_VMBreakpointsPatched, 0)) return DebugLoopFrom(vm, sp);
    goto reload;
}

k_callvalue: {
    // A method InlineMethod takes, its self bound or the struct below it; the function and self
    // slots hold nothing to release.
    const int32_t argc = ip->a;
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
    if (VM_CALLS_WATCHED() || end - sp < 32 + 16 * (int64_t)argc || sp + 32 - vm->pStack < VM_FRAME_SIZE + 16 + VM_STACK_MARGIN)
        goto k_generic;
    // Slots may sit at any 4-byte position: the values are read by copy.
    const RValue function = VM_ReadValue(sp);
    const RValue selfValue = VM_ReadValue(sp + 16);
    if (function.Kind() != KIND_OBJECT || !DropsFreely(selfValue.kind)) goto k_generic;
    CInstance* self;
    const CMethodObject* method =
        InlineMethod(function.pObj, selfValue.Kind() == KIND_OBJECT ? selfValue.pObj : nullptr, &self);
    if (!method) goto k_generic;
    auto* call = const_cast<VMInstr*>(ip);
    if (!KeptMethodCode(call, method, argc)) goto k_generic;
    int32_t table = 0;
    if (__builtin_expect(vm->pendingMask != 0, 0) && (table = GiveHeldTable(vm)) < 0) goto k_generic;
    sp = PushFrameInline(vm, KeptCode(call), argc, sp + 32, call->offset + call->length, (int32_t)(call - records) + 1,
                         self, true, false, table);
    callee = call;
    goto entered;
}

entered:
    // The callee's code (the call record keeps it) from its first record; the stack did not move. Its
    // locals object, when it has one, is new: resume gives it a cell table of its own.
    UseCode(vm, KeptCode(callee));
    records = vm->pInstrs;
    ip = records + callee->entry;
    goto resume;

k_retvalue: {
    if (VM_WATCHED() || sp + 16 != vm->pFrame) goto k_generic;
    const VMFrame* f = FrameAt(vm->pFrame);
    if (!LeavesInline(f)) goto k_generic;
    const int32_t resumeAt = f->resumeOrdinal - 1;
    uint8_t slot[16];
    memcpy(slot, sp, 16);  // read before the frame's arguments go
    sp = LeaveFrameInline(vm, f);
    memcpy(sp, slot, 16);
    records = vm->pInstrs;
    ip = records + resumeAt;
    goto resume;
}

k_exit: {
    if (VM_WATCHED() || sp != vm->pFrame) goto k_generic;
    const VMFrame* f = FrameAt(vm->pFrame);
    if (!LeavesInline(f)) goto k_generic;
    const int32_t resumeAt = f->resumeOrdinal - 1;
    sp = LeaveFrameInline(vm, f);
    VM_WriteValue(sp, RValue{{0}, 0, KIND_UNDEFINED});
    records = vm->pInstrs;
    ip = records + resumeAt;
    goto resume;
}

k_dupv: {
    // As the handler copies a variable that holds no counted reference nor an owned pointer: the 16
    // bytes as they are. The value must lie in this frame's part of the stack. Room for the copy
    // needs no check: dispatch keeps sp at or above limit, so one slot fits in the margin and the
    // next dispatch grows the stack.
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
    if (end - sp < 16 || !vmfast::IsPlainKind(VM_Read<uint32_t>(sp + 12))) goto k_generic;
    sp -= 16;
    memcpy(sp, sp + 16, 16);
    VM_NEXT();
}

k_popz: {
    uint32_t kind = VM_Read<uint32_t>(sp + 12);
    if (!DropsFreely(kind)) goto k_generic;
    VM_Write<uint32_t>(sp + 12, KIND_UNSET);
    sp += 16;
    VM_NEXT();
}

k_pushmember: {
    // As the general read gives a member that is set and holds neither an array nor a native
    // property: the cell copied (a struct with its write barrier).
    CScriptObject* object;
    if (ip->b == -1) {
        if (sp - 16 < limit) goto k_generic;
        object = reinterpret_cast<CScriptObject*>(vm->pSelf);
    } else {
        const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
        if (end - sp < 16 || (VM_Read<uint32_t>(sp + 12) & KIND_MASK) != KIND_OBJECT) goto k_generic;
        object = VM_Read<CScriptObject*>(sp);
    }
    if (!object) goto k_generic;
    const RValue* cell = VM_MemberCell(object, ip->a, (uintptr_t)(vm->pWords + ip->offset + 4));
    if (!cell) goto k_generic;
    const uint32_t kind = cell->kind & KIND_MASK;
    if (!vmfast::IsPlainKind(kind) && (kind != KIND_OBJECT || RValue_IsNativeProperty(cell))) goto k_generic;
    g_ArrayIndexError.pending = 0;
    g_VariableInstanceNotFound = 0;
    if (ip->b == -1) sp -= 16;  // a struct on top gives its slot to the value (its release does nothing)
    memcpy(sp, cell, 16);
    if (kind == KIND_OBJECT) GC_WriteBarrierTop(cell->pObj);
    VM_NEXT();
}

k_pushglobal: {
    // As the handler reads a global that is set and holds a plain value or a struct: the cell copied
    // (a struct with its write barrier, as the counted copy makes it). A method value kept in a global
    // thus reaches its call as one kept in a local does.
    if (sp - 16 < limit) goto k_generic;
    CScriptObject* globals = GC_GetGlobalObject();
    if (!globals) goto k_generic;
    const RValue* cell = VM_MemberCell(globals, ip->a, (uintptr_t)(vm->pWords + ip->offset + 4));
    if (!cell) goto k_generic;
    const uint32_t kind = cell->kind & KIND_MASK;
    if (!vmfast::IsPlainKind(kind) && kind != KIND_OBJECT) goto k_generic;
    sp -= 16;
    memcpy(sp, cell, 16);
    if (kind == KIND_OBJECT) GC_WriteBarrierTop(cell->pObj);
    VM_NEXT();
}

k_popmember: {
    // A plain value stored whole into a member of self, or of the struct on top with the value
    // below it, that holds a plain value or that the store adds to a struct (VM_NewMemberCell): what
    // the general store's assignment does then is a byte copy; the value's slot is left unset (the
    // struct's slot is dropped: its release does nothing).
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
    CScriptObject* object;
    uint8_t* value;
    if (ip->b == -1) {
        object = reinterpret_cast<CScriptObject*>(vm->pSelf);
        value = sp;
    } else {
        if (end - sp < 32 || (VM_Read<uint32_t>(sp + 12) & KIND_MASK) != KIND_OBJECT) goto k_generic;
        object = VM_Read<CScriptObject*>(sp);
        value = sp + 16;
    }
    if (end - value < 16 || !object || !vmfast::IsPlainKind(VM_Read<uint32_t>(value + 12))) goto k_generic;
    if (object->kind == OBJECT_KIND_INSTANCE && Rollback_SessionRunning()) goto k_generic;
    RValue* cell = VM_MemberCell(object, ip->a, (uintptr_t)(vm->pWords + ip->offset + 4));
    if (!cell) {
        // A member the store adds (a constructor's first store): made as the general store makes
        // it, when that store would be this same byte copy.
        cell = VM_NewMemberCell(object, ip->a);
        if (!cell) goto k_generic;
    } else if (!vmfast::IsPlainKind(cell->kind)) {
        goto k_generic;
    }
    g_ArrayIndexError.pending = 0;
    memcpy((void*)cell, value, 16);
    VM_WriteValue(value, RValue{{0}, 0, KIND_UNSET});
    sp = value + 16;
    VM_NEXT();
}

k_pushelem: {
    // An element inside the array a local holds, holding a plain value, a struct or an array (the row
    // of a nested array): the general read makes the counted copy of it (ElementCopyMade; the array
    // taking an owner when it has none); any other case, errors included, goes to it.
    if (!VM_HasLocalSlots(vm->pLocals) || sp + 4 - 16 < limit) goto k_generic;
    CScriptArray* array;
    const RValue* element = LocalElement(vm, ip, VM_Read<int32_t>(sp), &array);
    if (!element) goto k_generic;
    LocalElementRead(array);
    sp = sp + 4 - 16;
    memcpy(sp, element, 16);
    ElementCopyMade(element);
    VM_NEXT();
}

k_elemread: {
    // An element inside the array value (not an element reference) below the index, read as the
    // handler reads it (ValueElementRead). Nothing is written before all of it is known to go inline
    // (the value lies in this frame's part of the stack; the element copies inline); else the handler.
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
    if (end - sp < 20) goto k_generic;
    CScriptArray* array;
    const RValue* element = ValueElement(sp + 4, VM_Read<int32_t>(sp), &array);
    if (!element) goto k_generic;
    sp += 4;
    ValueElementRead(sp, element, array);
    VM_NEXT();
}

k_run_index: {
    // value; conv.v.i; pushelem: a real index truncated as the conversion does, then the element read
    // as k_pushelem reads it, with room on the stack for the three (so no growth falls inside them).
    // Else the value goes alone.
    if (!VM_HasLocalSlots(vm->pLocals) || sp - 16 < limit) goto* kKinds[ip->base];
    const uint8_t* x = RealValue(vm, ip);
    if (!x) goto* kKinds[ip->base];
    CScriptArray* array;
    const RValue* element = LocalElement(vm, ip + 2, vmfast::TruncI32(VM_SlotReal(x)), &array);
    if (!element) goto* kKinds[ip->base];
    LocalElementRead(array);
    sp -= 16;
    memcpy(sp, element, 16);
    ElementCopyMade(element);
    ip += 3;
    VM_DISPATCH();
}

k_run_indexread: {
    // value; conv.v.i; break -2: the index as k_run_index takes it, the element read out of the array
    // value on top as k_elemread reads it (the value lying in this frame's part of the stack).
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
    if (end - sp < 16 || sp - 16 < limit) goto* kKinds[ip->base];
    const uint8_t* x = RealValue(vm, ip);
    if (!x) goto* kKinds[ip->base];
    CScriptArray* array;
    const RValue* element = ValueElement(sp, vmfast::TruncI32(VM_SlotReal(x)), &array);
    if (!element) goto* kKinds[ip->base];
    ValueElementRead(sp, element, array);
    ip += 3;
    VM_DISPATCH();
}

k_pushelemref: {
    // The write access to an element inside the array a local holds, the element already an array, in
    // an array the current owner may write without a copy (ElementRefInline); anything else goes to the
    // handler, which does all of it again. (The index must lie in this frame's part of the stack.)
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
    if (!VM_HasLocalSlots(vm->pLocals) || sp + 4 - 16 < limit || end - sp < 4) goto k_generic;
    RValue reference;
    if (!ElementRefInline(vm, ip, VM_Read<int32_t>(sp), &reference)) goto k_generic;
    sp = sp + 4 - 16;
    VM_WriteValue(sp, reference);
    VM_NEXT();
}

k_elemstore: {
    // A plain value stored at the index on top into the array an element reference names, as
    // StoreThroughRef stores it; anything else goes to the handler, nothing written first.
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
    if (end - sp < 36 || !StoreThroughRef(VM_Read<int32_t>(sp), sp + 4, sp + 20)) goto k_generic;
    sp += 36;
    VM_NEXT();
}

k_run_indexref: {
    // value; conv.v.i; pushelemref: the index as k_run_index takes it, then the write access as
    // k_pushelemref makes it, with room on the stack for the value the run would push first.
    if (!VM_HasLocalSlots(vm->pLocals) || sp - 16 < limit) goto* kKinds[ip->base];
    const uint8_t* x = RealValue(vm, ip);
    RValue reference;
    if (!x || !ElementRefInline(vm, ip + 2, vmfast::TruncI32(VM_SlotReal(x)), &reference)) goto* kKinds[ip->base];
    sp -= 16;
    VM_WriteValue(sp, reference);
    ip += 3;
    VM_DISPATCH();
}

k_run_indexstore: {
    // value; conv.v.i; break -3: the index as k_run_index takes it, the store as k_elemstore makes it
    // through the reference on top and the value below it (both lying in this frame's part of the
    // stack), with room for the value the run would push first.
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
    if (end - sp < 32 || sp - 16 < limit) goto* kKinds[ip->base];
    const uint8_t* x = RealValue(vm, ip);
    if (!x || !StoreThroughRef(vmfast::TruncI32(VM_SlotReal(x)), sp, sp + 16)) goto* kKinds[ip->base];
    sp += 32;
    ip += 3;
    VM_DISPATCH();
}

k_popelem: {
    // The value below the int32 index on top (both in this frame's part of the stack).
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
    if (end - sp < 20 || !StoreLocalElement(vm, ip, VM_Read<int32_t>(sp), sp + 4)) goto k_generic;
    sp += 20;
    VM_NEXT();
}

k_run_indexpop: {
    // value; conv.v.i; pop into an element: the index as k_run_index takes it, the store as
    // k_popelem makes it of the value on top (in this frame's part of the stack), with room for the
    // value the run would push first.
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
    if (end - sp < 16 || sp - 16 < limit) goto* kKinds[ip->base];
    const uint8_t* x = RealValue(vm, ip);
    if (!x || !StoreLocalElement(vm, ip + 2, vmfast::TruncI32(VM_SlotReal(x)), sp)) goto* kKinds[ip->base];
    sp += 16;
    ip += 3;
    VM_DISPATCH();
}

k_run_member: {
    // self.x = self.x <op> v, the member holding a real and v a real or an int32 constant: what the
    // four instructions leave is the cell's number replaced (its flags word stays, as the operator's
    // result keeps its left operand's) and the popped slot unset. Nothing is written until all of it
    // is known to go inline (the stack check stands for the two pushes); else the read goes alone.
    auto* object = reinterpret_cast<CScriptObject*>(vm->pSelf);
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
    if (sp - 32 < limit || !object || end < sp) goto* kKinds[ip->base];
    if (object->kind == OBJECT_KIND_INSTANCE && Rollback_SessionRunning()) goto* kKinds[ip->base];
    RValue* cell = VM_MemberCell(object, ip->a, (uintptr_t)(vm->pWords + ip->offset + 4));
    if (!cell || (cell->kind & KIND_MASK) != KIND_REAL) goto* kKinds[ip->base];
    double operand;
    if (ip[1].base == eVMI_PUSH4) {
        operand = (double)ip[1].a;
    } else {
        const uint8_t* v = RealValue(vm, ip + 1);
        if (!v) goto* kKinds[ip->base];
        operand = VM_SlotReal(v);
    }
    double r;
    if (!vmfast::RealOperator(ip[2].base, cell->val, operand, r)) goto* kKinds[ip->base];
    g_ArrayIndexError.pending = 0;
    g_VariableInstanceNotFound = 0;
    cell->val = r;
    VM_WriteValue(sp - 16, RValue{{0}, 0, KIND_UNSET});
    ip += 4;
    VM_DISPATCH();
}

k_run_method: {
    // A method value read from the struct a local holds and called on it: k_callvalue's call with the
    // function the member's cell and self the local's struct (unless the method is bound). The frame
    // goes where the function and self slots would have been, so they are never written; the
    // barriers of the copies they would have been are made (the struct's once: a second is the same).
    // Anything else goes on as the local's push.
    auto* call = const_cast<VMInstr*>(ip + 3);
    const int32_t argc = call->a;
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
    if (VM_CALLS_WATCHED() || !vm->pLocals || end - sp < 16 * (int64_t)argc ||
        sp - vm->pStack < VM_FRAME_SIZE + 16 + VM_STACK_MARGIN)
        goto* kKinds[ip->base];
    const RValue* local = FrameCell(vm, ip);
    if (!local || (local->kind & KIND_MASK) != KIND_OBJECT || !local->pObj) goto* kKinds[ip->base];
    CScriptObject* object = local->pObj;
    const RValue* cell = VM_MemberCell(object, ip[2].a, (uintptr_t)(vm->pWords + ip[2].offset + 4));
    if (!cell || (cell->kind & KIND_MASK) != KIND_OBJECT) goto* kKinds[ip->base];
    CInstance* self;
    CMethodObject* method = InlineMethod(cell->pObj, object, &self);
    if (!method || !KeptMethodCode(call, method, argc)) goto* kKinds[ip->base];
    GC_WriteBarrierTop(object);
    GC_WriteBarrierTop(method);
    g_ArrayIndexError.pending = 0;
    g_VariableInstanceNotFound = 0;
    sp = PushFrameInline(vm, KeptCode(call), argc, sp, call->offset + call->length, (int32_t)(call - records) + 1, self,
                         true, false, 0);
    callee = call;
    goto entered;
}

k_popenv: {
    // The step of a with-block over a list of three or more instances (the record's head -1) to the
    // next one: the handler's walk down the list past instances the body destroyed or deactivated,
    // the cursor written back, self the instance found and the body run again. The list's end and
    // the other records go to the handler. (The load-time check proved the record on top; the
    // handler's branch takes no step of the budget, so none is taken here either.)
    if (VM_Read<int64_t>(sp) != -1) goto k_generic;
    CInstance** cursor = (CInstance**)(uintptr_t)VM_Read<uint64_t>(sp + 8) - 1;
    while (*cursor && (*cursor)->Skipped()) --cursor;
    CInstance* next = *cursor;
    if (!next) goto k_generic;
    VM_Write<uint64_t>(sp + 8, (uint64_t)(uintptr_t)cursor);
    vm->pSelf = next;
    VM_SetCurrentSelf(next);
    ip = records + ip->a;
    VM_DISPATCH();
}

#undef VM_CALLS_WATCHED
#undef VM_WATCHED
#undef VM_NEXT
#undef VM_DISPATCH
#undef VM_SLOW_BRANCH
}

// The fast loop's body: the threaded loop unless the plain one is asked for. Neither reads the
// instruction words for its dispatch, so patched breakpoint words send both to the loop that does.
template <bool Debug>
uint8_t* RunBody(VMExec* vm, uint8_t* sp) {
    // Only the threaded loop's own records leave a frame's locals pending (an exception caught here
    // may resume in such a frame's caller).
    if constexpr (Debug) return DebugLoopFrom(vm, sp);
    else if (g_VMBreakpointsPatched) return DebugLoopFrom(vm, sp);
    else if (g_VMPlainLoop) {
        MakeAllPendingLocals(vm);
        return Run<false>(vm, sp);
    } else {
        return Threaded(vm, sp);
    }
}

template <bool Debug>
void Loop(VMExec* vm, RValue* result) {
    int32_t savedArgc = g_ArgumentCount;
    int32_t firstFramePos = vm->ToPos(vm->pFrame);
    uint8_t* sp = vm->pFrame;
    vm->nextOrdinal = (vm->pc >= 0 && vm->pc < vm->codeSize) ? vm->pJumpMap[vm->pc / 4] : 0;
    // Instructions leave the collector's root stack as they found it; one that raised skipped its
    // pops, and a handler here resumes with the depth the loop started at.
    const int32_t rootDepth = GC_RootDepth();
    for (;;) {
        try {
            sp = RunBody<Debug>(vm, sp);
            break;
        } catch (const PZVSLException& ex) {
            GC_RestoreRootDepth(rootDepth);
            sp = RouteException(vm, ex);
            if (!sp) break;
        } catch (const VMUnwinding&) {
            // A native routine this context called stopped for a throw already being unwound: this
            // context resumes at the handler when it is the target, else it ends as a context does
            // when a throw is routed past it.
            GC_RestoreRootDepth(rootDepth);
            sp = g_VMUnwind.active && g_VMUnwind.pTarget == vm ? Resume(vm) : nullptr;
            if (!sp) break;
        }
    }
    g_ArgumentCount = savedArgc;
    // A value left below the first frame header is the code's result.
    if (result && sp && !vm->abandoned && sp < vm->FromPos(firstFramePos)) {
        RValue_Free(result);
        *result = VM_ReadValue(sp);
    }
}

}  // namespace

void VM_ExecFast(VMExec* vm, RValue* result) { Loop<false>(vm, result); }

void VM_ExecDebug(VMExec* vm, RValue* result, bool freeSuppliedLocals) {
    Loop<true>(vm, result);
    if (freeSuppliedLocals && vm->localsSupplied && vm->pLocals) {
        FreeOwnedLocals(vm->pLocals);
        vm->pLocals = nullptr;
        VM_ForgetLocalCells(vm);
    }
}

// Locals objects of frames that returned, kept with their slot arrays and member maps: a call with
// locals takes one back rather than allocating an object, its slots and its map and freeing all of
// them at its return (each a trip through the allocator's lock), and the collector's registration
// is all it pays. Only an object that nothing but its frame reached is kept: nothing refers to it
// weakly, and it has neither a prototype nor a property hook, so there is no dispose to look for
// (a method's locals, whose scope is their prototype, go the whole way). Large ones are not kept.
namespace {
constexpr int32_t kLocalsPoolSize = 64;
constexpr uint32_t kLocalsPoolMaxSlots = 4096;
constexpr int32_t kLocalsPoolMaxMembers = 64;
// The most member cells a kept object keeps, unset, for the next call (VM_FreeLocals).
constexpr int32_t kLocalsKeptCells = 16;
CScriptObject* s_localsPool[kLocalsPoolSize];
// Beside each kept object, the use its last frame's cells were cached under when every cell stayed
// where it was (0: none, or the cells moved).
uint64_t s_localsPoolUse[kLocalsPoolSize];
int32_t s_localsPooled = 0;

bool LocalsCanBeKept(const CScriptObject* o) {
    return s_localsPooled < kLocalsPoolSize && o->kind == OBJECT_KIND_STRUCT && !o->weakRefs && !o->prototype &&
           !o->getOwnProperty && o->slotCapacity <= kLocalsPoolMaxSlots &&
           (!o->members || o->members->Capacity() <= kLocalsPoolMaxMembers) && !GC_Sweeping();
}

// Locals objects taken for frames and left out of the collector's table (FrameLocals): what
// gc_get_stats counts among the objects of the current generation, as it would count them there.
int32_t s_unlistedLocals = 0;

// The commonest take, an unlisted object of the slot count its last frame had: it comes back with its
// cells and their kept use, nothing to grow, clear or forget (TakeLocals does the same for the rest).
// Null when the pool has no such object on top.
__attribute__((always_inline)) inline CScriptObject* TakeKeptFrameLocals(uint32_t want, uint64_t* use) {
    if (s_localsPooled == 0) return nullptr;
    CScriptObject* o = s_localsPool[s_localsPooled - 1];
    if (want != o->slotCount || o->slotCapacity < want) return nullptr;
    const uint64_t kept = s_localsPoolUse[--s_localsPooled];
    if (use) *use = kept != 0 ? kept : ++g_VMLocalsUses;
    o->defaultMemberKind = KIND_UNSET;
    o->poolNext = o->poolPrev = nullptr;
    o->className = "Locals";
    o->kind = OBJECT_KIND_STRUCT;
    o->generation = 0;
    if (o->gcSlot < 0) ++s_unlistedLocals;
    return o;
}

// A "Locals" object of slotCount unset slots, from the pool when it keeps one. Listed: entered in
// the collector's table as a new object; else left out of it. use, when given, receives the use
// the frame's cells are cached under: the kept one when the object comes back with the slot count
// its last frame had (every id then finds the cell it found there), else a new one.
CScriptObject* TakeLocals(int32_t slotCount, bool listed, uint64_t* use = nullptr) {
    const uint32_t want = (uint32_t)(slotCount > 0 ? slotCount : 0);
    if (s_localsPooled == 0) {
        if (use) *use = ++g_VMLocalsUses;
        CScriptObject* o = CScriptObject::NewPooled(want, KIND_UNSET, OBJECT_KIND_STRUCT, want > 0);
        if (!o) return nullptr;
        o->className = "Locals";
        if (!listed) GC_UnregisterObject(o);
        // Whatever is not in the table now (left out, or the table had no room for it) is what
        // VM_FreeLocals takes off the count.
        if (o->gcSlot < 0) ++s_unlistedLocals;
        return o;
    }
    CScriptObject* o = s_localsPool[s_localsPooled - 1];
    if (!listed)
        if (CScriptObject* kept = TakeKeptFrameLocals(want, use)) return kept;
    if (use) {
        const uint64_t kept = s_localsPoolUse[s_localsPooled - 1];
        *use = kept != 0 && want == o->slotCount ? kept : ++g_VMLocalsUses;
    }
    if (o->slotCapacity < want) {
        auto* grown = static_cast<RValue*>(MM_ReAlloc(o->slots, sizeof(RValue) * want));
        if (!grown) return nullptr;
        for (uint32_t i = o->slotCapacity; i < want; ++i) grown[i] = RValue{{0}, 0, KIND_UNDEFINED};
        o->slots = grown;
        o->slotCapacity = want;
        // The slot array may have moved: no kept member cell may point into the old one.
        VM_ForgetMemberCells();
    }
    --s_localsPooled;
    // Kept member cells of this object's slots stay right while its slot array stays where it is and
    // still holds their ids; fewer slots than last time make those past the count map members.
    if (want < o->slotCount) VM_ForgetMemberCells();
    // As NewPooled leaves a struct: every slot unset, no prototype. A kept object's slots of its last
    // count were left unset, so only another count clears them (the slots past a count were left
    // undefined or unset: nothing to release).
    if (want != o->slotCount)
        for (uint32_t i = 0; i < want; ++i) o->slots[i].kind = KIND_UNSET;
    o->slotCount = want;
    o->defaultMemberKind = KIND_UNSET;
    o->poolNext = o->poolPrev = nullptr;
    o->prototype = nullptr;
    o->className = "Locals";
    if (listed) {
        o->Register(OBJECT_KIND_STRUCT);
    } else {
        o->kind = OBJECT_KIND_STRUCT;
        o->generation = 0;
    }
    if (o->gcSlot < 0) ++s_unlistedLocals;
    return o;
}

}  // namespace

CScriptObject* VM_NewLocals(int32_t slotCount) { return TakeLocals(slotCount, true); }
// The locals object of a frame that owns it: nothing but the frame reaches it, and it goes when the
// frame goes, so the collector's table need not know it. No collection runs while a frame runs (they
// run between frames, and the dispose pass, which does run script, sweeps only after it), so the
// table would never be read for it; a store into it passes the write barrier as a store into an
// object outside the collected range does, keeping what it stores.
CScriptObject* VM_NewFrameLocals(int32_t slotCount) { return TakeLocals(slotCount, false); }
CScriptObject* VM_NewFrameLocals(int32_t slotCount, uint64_t* use) { return TakeLocals(slotCount, false, use); }
int32_t VM_UnlistedLocalsCount() { return s_unlistedLocals + s_pendingLocals; }

void VM_FreeLocals(CScriptObject* locals) { VM_FreeFrameLocals(locals, 0); }

namespace {
// The whole end of a frame's own locals object (VM_FreeFrameLocals).
__attribute__((noinline)) void FreeFrameLocalsWhole(CScriptObject* locals, uint64_t use);

// The commonest end of a frame's own locals object, with nothing to call but the sweep's test: one
// left out of the table, kept, whose slots and few member cells hold plain values or nothing. It
// clears them as the whole end does and keeps the object; false on the first value with anything to
// release, or an object the pool does not keep, for the whole end to do the rest (it finds the
// values cleared so far plain, nothing to release, and clears them again).
bool KeepFrameLocals(CScriptObject* locals, uint64_t use) {
    MemberMap* map = locals->members;
    if (locals->gcSlot >= 0 || (map && map->Count() > kLocalsKeptCells) || !LocalsCanBeKept(locals)) return false;
    RValue* slots = locals->slots;
    for (uint32_t i = 0, n = locals->slotCount; i < n; ++i) {
        if (!TakesPlainStore(slots[i].kind)) return false;
        slots[i] = RValue{{0}, 0, KIND_UNSET};
    }
    if (map) {
        MemberMap::Entry* e = map->Entries();
        for (int32_t left = map->Count(); left > 0; ++e) {
            if (!e->IsUsed()) continue;
            --left;
            if (!TakesPlainStore(e->value->kind)) return false;
            *e->value = RValue{{0}, 0, KIND_UNSET};
        }
    }
    --s_unlistedLocals;
    // Its prototype is null already (tested above).
    locals->className = nullptr;
    locals->flags = OBJFLAG_EXTENSIBLE;
    s_localsPoolUse[s_localsPooled] = use;
    s_localsPool[s_localsPooled++] = locals;
    return true;
}
}  // namespace

void VM_FreeFrameLocals(CScriptObject* locals, uint64_t use) {
    if (locals && !KeepFrameLocals(locals, use)) FreeFrameLocalsWhole(locals, use);
}

namespace {
void FreeFrameLocalsWhole(CScriptObject* locals, uint64_t use) {
    // One left out of the table was never given to anything that could put it in a remembered set:
    // its generation stays 0 and it is never stored as a value.
    const bool listed = locals->gcSlot >= 0;
    if (listed) GC_RemoveFromGenerations(locals);
    else --s_unlistedLocals;
    if (!LocalsCanBeKept(locals)) {
        CScriptObject::Destroy(locals, false);
        return;
    }
    if (listed) GC_UnregisterObject(locals);
    // The values go now, as a destroyed object's would (a plain or unset one holds nothing to
    // release); the slot array and the map stay for the next call. Only the slots of this call are
    // cleared: the slot count is fixed for an object's use, and every slot past it was left undefined
    // or unset when the object was last kept, so a small call after a large frame does not walk the
    // large frame's slots again. They are left unset, as the next call of the same count takes them.
    for (uint32_t i = 0; i < locals->slotCount; ++i) {
        if (!TakesPlainStore(locals->slots[i].kind)) RValue_Free(&locals->slots[i]);
        locals->slots[i] = RValue{{0}, 0, KIND_UNSET};
    }
    if (MemberMap* map = locals->members) {
        if (map->Count() <= kLocalsKeptCells) {
            // The member cells stay, unset: a local read before it is stored finds an unset cell, as
            // it would find none, and the next call storing a local of the same id writes the cell
            // without making one. Every cell stays where it is, so member cells kept for them stay
            // right too. The walk ends at the last live entry (most such maps hold a local or two in
            // a table of eight).
            MemberMap::Entry* e = map->Entries();
            for (int32_t left = map->Count(); left > 0; ++e) {
                if (!e->IsUsed()) continue;
                --left;
                if (!TakesPlainStore(e->value->kind)) RValue_Free(e->value);
                *e->value = RValue{{0}, 0, KIND_UNSET};
            }
        } else {
            // Locals of many ids (many callees took this object in turn): the cells go back to their
            // pool, so member cells kept for them are forgotten.
            use = 0;
            VM_ForgetMemberCells();
            for (auto& e : *map) {
                RValue_Free(e.value);
                *e.value = RValue{{0}, 0, KIND_UNDEFINED};
                RValuePool_Release(e.value);
            }
            map->Clear();
        }
    }
    locals->prototype = nullptr;
    locals->className = nullptr;
    locals->flags = OBJFLAG_EXTENSIBLE;
    s_localsPoolUse[s_localsPooled] = use;
    s_localsPool[s_localsPooled++] = locals;
}
}  // namespace

void VM_EmptyTryPool() {
    while (s_tryPooled > 0) {
        VMTryRecord* t = s_tryPool[--s_tryPooled];
        VM_UNPOISON(t, sizeof(VMTryRecord));
        MM_Free(t);
    }
}

void VM_EmptyLocalsPool() {
    // No frame runs any more: none of the locals left out of the table is in use (a frame an error
    // ended without freeing its locals must not count on into the next game).
    s_unlistedLocals = 0;
    s_pendingLocals = 0;
    s_heldTablesTop = 0;
    while (s_localsPooled > 0) {
        CScriptObject* o = s_localsPool[--s_localsPooled];
        CScriptObject::FreeMembers(o, false, nullptr);
        delete o;
    }
}

namespace {
// VM_Execute, and VM_ExecuteMethod when bareCode is set.
void Execute(CCode* code, CInstance* self, CInstance* other, RValue* result, CScriptObject* locals, int32_t argc,
             RValue* args, bool bareCode) {
    VMBuffer* buffer = CodeBuffer(code);
    if (!buffer || buffer->m_size <= 0) return;
    // Script run from native code (a built-in's callback, a toString, an event) stacks native frames
    // that the VM stack's own limit does not see: a runaway nesting stops here as a script error
    // before the native stack runs out.
    if (s_executeNesting >= g_VMNestingLimit) {
        Error_Report("VM stack overflow: more than %d nested script calls through built-ins (runaway recursion?)",
                     g_VMNestingLimit);
        return;
    }
    struct Nesting {
        Nesting() { ++s_executeNesting; }
        ~Nesting() { --s_executeNesting; }
    } nesting;
    if (g_VMTraceScripts) ConsoleChannel.Printf("script = %s\n", CodeName(code));
    ProfileCallScope section(PROFILE_KIND_CODE, code->i_CodeIndex);

    // What may fail, and so raise, is had before the context is linked in and the caller's globals
    // change: an exception from it leaves nothing pointing at this native frame.
    if (!buffer->m_pFastBuffer) VMBuffer::Decode(buffer);
    if (!buffer->m_pFastBuffer) return;  // memory ran out for its records (reported)
    const bool owned = locals == nullptr && !(bareCode && (CodeFlags(code) & CODE_FLAG_NO_LOCALS));
    struct MadeLocals {
        CScriptObject* object = nullptr;
        ~MadeLocals() {
            if (object) FreeOwnedLocals(object);
        }
    } made;
    if (owned) made.object = VM_NewFrameLocals(Variable_MaxLocals());

    uint8_t* stack = Pool_Take();
    if (!stack) {
        Error_Report("VM stack: out of memory");
        return;
    }

    // Every field is written once, here or below, but the two cell tables (a call from native code
    // pays for no clearing it does not need): no record reads a frame cell before the loop's resume
    // clears the current code's entries, which it does first since no code has them yet (the key
    // below names none), and the shared last entry is never filled and reads null; the local-cell
    // table's key (0) is no epoch, so the first miss clears that table.
    VMExec ctx;
    static_assert(std::is_standard_layout_v<VMExec> && std::is_trivially_copyable_v<VMExec>);
    // A field added to the context must be given its first value here.
    static_assert(sizeof(VMExec) == 1080, "every field of a new context is set in Execute");
    ctx.pChild = nullptr;
    ctx.abandoned = false;
    ctx.localCellsEpoch = 0;
    ctx.frameCells[VM_FRAME_CELLS] = nullptr;
    ctx.frameCellsCode = nullptr;
    ctx.frameCellsUse = 0;
    ctx.frameCellsEpoch = 0;
    // (The held stores' ids, order and values are read only under a bit of the mask.)
    ctx.pendingMask = 0;
    ctx.pendingFrame = nullptr;
    ctx.heldTablesBase = s_heldTablesTop;
    ctx.pHeld = &ctx.heldFirst;
    ctx.pInstrSp = nullptr;
    ctx.pLeftArgsEnd = nullptr;
    ctx.curOffset = 0;
    ctx.serial = ++s_contextSerial;
    ctx.pStack = stack;
    ctx.stackSize = VM_STACK_INITIAL;
    int32_t n = argc > CodeArgCount(code) ? argc : CodeArgCount(code);
    if (n * 16 + VM_FRAME_SIZE + 2 * VM_STACK_MARGIN > VM_STACK_INITIAL) {
        // Too many arguments for a fresh stack: take a block of its own.
        Pool_Give(stack);
        ctx.stackSize = ((n * 16 + VM_FRAME_SIZE + 2 * VM_STACK_MARGIN) / VM_STACK_GROWTH + 1) * VM_STACK_GROWTH;
        stack = ctx.pStack = (uint8_t*)MM_AllocZero((size_t)ctx.stackSize);
        if (!stack) {
            Error_Report("VM stack: out of memory");
            return;
        }
    }
    RValue* stackArgs = (RValue*)(ctx.StackEnd() - 16 - 16 * n);
    if (argc > 0) memcpy((void*)stackArgs, args, sizeof(RValue) * (size_t)argc);
    for (int32_t i = argc; i < n; ++i) stackArgs[i] = RValue{{0}, 0, KIND_UNDEFINED};

    int32_t savedArgc = g_ArgumentCount;
    RValue* savedArgs = g_pArgumentArray;
    CInstance* savedSelf = g_pCurrentSelf;
    // The caller's owner comes back as it was, a value compiled code set included.
    int64_t savedOwner = g_CurrentArrayOwner;
    g_ArgumentCount = n;
    g_pArgumentArray = stackArgs;
    VM_SetCurrentSelf(self);

    uint8_t* frameAt = FrameBelow((uint8_t*)stackArgs);
    VMFrame* f = FrameAt(frameAt);
    *f = VMFrame{};
    f->magic = VM_FRAME_MAGIC;
    f->profileDepth = -1;  // the context's own section is this call's (its scope above)
    f->savedArgc = n;
    f->prevFrame = -1;
    f->savedArgs = ctx.ToPos(stackArgs);

    ctx.pSelf = self;
    ctx.pOther = other;
    ctx.pArgs = stackArgs;
    ctx.argc = n;
    ctx.pFrame = frameAt;
    ctx.callDepth = 0;
    ctx.firstCallPos = -1;
    LoadCode(&ctx, code, buffer);
    SetPosition(&ctx, CodeStart(code), -1);

    ctx.pParent = g_pCurrentExec;
    if (g_pCurrentExec) g_pCurrentExec->pChild = &ctx;
    g_pCurrentExec = &ctx;

    ctx.pLocals = locals ? locals : made.object;
    ctx.localsSupplied = owned && ctx.pLocals ? 0 : 1;  // none made: nothing is pending either
    // The locals object, new or supplied, is a new use, whatever address it has.
    ctx.localsUse = ++g_VMLocalsUses;
    CScriptObject* ownedLocals = owned ? ctx.pLocals : nullptr;

    // Unlinks the context, gives the stack back and restores the caller's state on every way out,
    // a script exception travelling to native code included.
    struct Leave {
        VMExec& ctx;
        int32_t savedArgc;
        RValue* savedArgs;
        CInstance* savedSelf;
        int64_t savedOwner;
        CScriptObject* ownedLocals;
        RValue* callerArgs;
        int32_t callerArgc;
        int32_t n;
        int32_t rootDepth = GC_RootDepth();
        bool finished = false;
        ~Leave() {
            GC_RestoreRootDepth(rootDepth);
            // Its frames are gone, by their end or by an error: so is what their finally blocks held.
            while (s_heldCount > 0 && s_heldPlaces[s_heldCount - 1].context >= ctx.serial) PopHeld();
            // So are the tables given to its frames (plain values: nothing to release). An unwinding
            // may already have given back tables below them.
            s_heldTablesTop = std::min(s_heldTablesTop, ctx.heldTablesBase);
            // An error ended the context when it left by an exception, was abandoned, or was unwound
            // for a handler in another context.
            ReleaseFrames(ctx, !finished || ctx.abandoned || (g_VMUnwind.active && g_VMUnwind.pTarget != &ctx));
            // The caller's argument values moved onto this stack and scripts may assign to them: the
            // caller takes back what the slots hold now, however the code ended, so a value the code
            // replaced (and released) is never released a second time by the caller.
            if (callerArgc > 0)
                memcpy((void*)callerArgs, ctx.StackEnd() - 16 - 16 * n, sizeof(RValue) * (size_t)callerArgc);
            VM_ReleaseWithRecords(&ctx, -1);
            if (ctx.pParent) ctx.pParent->pChild = nullptr;
            g_pCurrentExec = ctx.pParent;
            g_ArgumentCount = savedArgc;
            g_pArgumentArray = savedArgs;
            g_pCurrentSelf = savedSelf;
            g_CurrentArrayOwner = savedOwner;
            Pool_Give(ctx.pStack);
            if (ownedLocals) FreeOwnedLocals(ownedLocals);
        }
    } leave{ctx, savedArgc, savedArgs, savedSelf, savedOwner, ownedLocals, args, argc, n};
    made.object = nullptr;  // the context's end frees it now

    if (g_VMDebuggerAttached) VM_ExecDebug(&ctx, result, false);
    else VM_ExecFast(&ctx, result);
    leave.finished = true;
}
}  // namespace

void VM_Execute(CCode* code, CInstance* self, CInstance* other, RValue* result, CScriptObject* locals,
                int32_t argc, RValue* args) {
    Execute(code, self, other, result, locals, argc, args, false);
}

void VM_ExecuteMethod(CCode* code, CInstance* self, CInstance* other, RValue* result, CScriptObject* locals,
                      int32_t argc, RValue* args) {
    Execute(code, self, other, result, locals, argc, args, true);
}

void VM_Init() {
    g_VMStep = {-1, nullptr, -1, 0, false};
    VM_ClearBreakpoints();
}

void VM_Free() {}

bool VM_TakeHeldException() {
    const VMExec* vm = g_pCurrentExec;
    if (s_heldCount == 0 || !vm || !vm->pFrame || !HeldBy(s_heldCount - 1, vm)) return false;
    // The load-time check found the try statement whose finally block this call ends: its entry is
    // the frame's latest of that statement, and those above it are of blocks left by jumps (their
    // exceptions went with the jump). A call it did not see (not a direct call of compiled code)
    // ends the latest block.
    int32_t finallyPC;
    if (vm->pWords && Code_FinallyEnded(vm->pWords, vm->curOffset, &finallyPC)) {
        if (finallyPC < 0) return false;  // no finally block of this frame runs here
        int32_t holder = s_heldCount - 1;
        while (holder >= 0 && HeldBy(holder, vm) && s_heldPlaces[holder].finallyPC != finallyPC) --holder;
        if (holder < 0 || !HeldBy(holder, vm)) return false;
        while (s_heldCount - 1 > holder) PopHeld();
    }
    const bool exception = s_heldPlaces[s_heldCount - 1].exception;
    if (exception) RValue_Copy(&g_VMException, &s_heldValues[s_heldCount - 1]);
    PopHeld();
    return exception;
}

void VM_ForgetException() {
    RValue_Free(&g_VMException);
    g_VMException = RValue{{0}, 0, KIND_UNDEFINED};
    while (s_heldCount > 0) PopHeld();
}

int32_t VM_StackPoolFreeCount() { return s_pool.freeCount; }
int32_t VM_StackPoolInUse() { return s_pool.inUse; }

// ---------------------------------------------------------------------------------------------
// Call-stack walk for the error texts

namespace {
// Texts handed to the visitor (file names, source lines) stay valid until the next walk starts: the
// error path keeps the innermost frame's texts while it builds its message after the walk.
struct WalkTexts {
    char** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    // Null where memory ran out: the frame goes without that text.
    const char* Keep(char* text) {
        if (!text) return nullptr;
        if (count == capacity) {
            const int32_t grown = capacity ? capacity * 2 : 16;
            char** more = (char**)MM_ReAlloc(items, sizeof(char*) * (size_t)grown);
            if (!more) {
                MM_Free(text);
                return nullptr;
            }
            items = more;
            capacity = grown;
        }
        items[count++] = text;
        return text;
    }
    void Clear() {
        for (int32_t i = 0; i < count; ++i) MM_Free(items[i]);
        count = 0;
    }
} s_walkTexts;

// One line of the call stack: a code's name, file, line and source text at a byte offset. Past the
// frames an error names, no line is written: the source line (a scan of the source up to it) is not
// looked up for them.
void VisitCode(VMErrorFrameVisitor visit, void* user, WalkTexts& texts, const char* name, VMBuffer* debugInfo,
               const char* source, int32_t offset, bool isContext, bool named) {
    VMErrorFrame ef = {};
    const VMDebugInfoEntry* e = DebugInfo_Find(debugInfo, offset);
    char* file = nullptr;
    ef.codeName = name;
    ef.line = LineInfo_Get(e, source, &file);
    ef.fileName = texts.Keep(file);
    ef.sourceLine = e && named ? texts.Keep(String_Duplicate(SourceLine_Get(e, source))) : nullptr;
    ef.hasDebugInfo = e != nullptr;
    ef.isContext = isContext;
    visit(user, ef);
}
}  // namespace

namespace {
// The oldest script frame of a context with calls: its first code at the call it made.
void VisitFirstCall(VMErrorFrameVisitor visit, void* user, WalkTexts& texts, const VMExec* c) {
    VMFrame* f = CheckedFrame(c->FromPos(c->firstCallPos));
    if (f->pCode) VisitCode(visit, user, texts, f->Name(), f->DebugInfo(), f->Source(), f->savedPC - 4, false, false);
}
}  // namespace

bool VM_WalkErrorFrames(VMErrorFrameVisitor visit, void* user) {
    if (!g_pCurrentExec) return false;
    WalkTexts& texts = s_walkTexts;
    texts.Clear();
    // Each raise walks the stack, and a script may raise at every level of a deep recursion: the
    // walk ends after kErrorFramesWalked frames, so that no raise costs the stack's whole depth.
    int32_t visited = 0;
    VMExec* c = g_pCurrentExec;
    for (; c && visited < kErrorFramesWalked; c = c->pParent) {
        // The context's own code at its current instruction, then each script frame, newest first,
        // down to the context's first frame.
        VisitCode(visit, user, texts, c->Name(), c->DebugInfo(), c->Source(), c->curOffset, true,
                  visited < kErrorFramesNamed);
        ++visited;
        uint8_t* p = c->pFrame;
        bool cut = false;
        for (int32_t depth = c->callDepth; p && depth > 0; --depth, ++visited) {
            if ((cut = visited >= kErrorFramesWalked)) break;
            VMFrame* f = CheckedFrame(p);
            if (!f->pCode) break;
            // The saved pc points past the call; the call itself lies before it.
            VisitCode(visit, user, texts, f->Name(), f->DebugInfo(), f->Source(), f->savedPC - 4, false,
                      visited < kErrorFramesNamed);
            if (f->prevFrame < 0) break;
            p = c->FromPos(f->prevFrame);
        }
        if (cut) break;  // the context's oldest frame is visited below
    }
    // Past the frames walked, each remaining context (the one cut short first) gives only its outermost
    // code, where an event's code runs: there are no more of them than nested runs may be
    // (VM_NESTING_MAX).
    for (; c; c = c->pParent) {
        if (c->callDepth > 0) VisitFirstCall(visit, user, texts, c);
        else VisitCode(visit, user, texts, c->Name(), c->DebugInfo(), c->Source(), c->curOffset, true, false);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Handlers: constants, branches, returns, drops, calls

VM_HANDLER(DoPushI) {
    VM_Write<int32_t>(sp - 4, VM_Immediate(word));
    return sp - 4;
}

VM_HANDLER(DoPush) {
    switch (VM_TypeA(word)) {
    case eVMT_DOUBLE: case eVMT_LONG: memcpy(sp - 8, operand, 8); return sp - 8;
    case eVMT_FLOAT: case eVMT_INT: case eVMT_BOOL: memcpy(sp - 4, operand, 4); return sp - 4;
    case eVMT_IMMEDIATE: VM_Write<int32_t>(sp - 4, VM_Immediate(word)); return sp - 4;
    case eVMT_STRING: {
        int32_t index = VM_Read<int32_t>(operand);
        const char* text = Code_GetString(index);
        VM_Write<SharedString*>(sp - 8, SharedString_New(text ? text : ""));
        return sp - 8;
    }
    case eVMT_DEBUGSTRING: {
        const char* text = Debug_ConditionString(VM_Read<int32_t>(operand));
        VM_Write<SharedString*>(sp - 8, text ? SharedString_New(text) : nullptr);
        return sp - 8;
    }
    case eVMT_VARIABLE:
        return VM_PushVariable(word, sp, operand, vm);
    default:
        return sp;  // nothing is pushed
    }
}

namespace {
// Moves the context to a branch target; a target outside the code is malformed bytecode. True when
// the branch was taken backward.
bool Jump(VMExec* vm, uint32_t word, const char* name) {
    int32_t target = vm->curOffset + 4 * VM_BranchOffset(word);
    if (target == vm->codeSize) {
        vm->pc = target;
        return false;
    }
    if (target < 0 || target > vm->codeSize || (target & 3) || vm->pJumpMap[target / 4] < 0) {
        VM_FatalError(vm, "%s :: branch to %d outside the code (length %d)", name, target, vm->codeSize);
        return false;
    }
    if (target <= vm->curOffset && !VM_TakeStep(vm)) return false;
    vm->pc = target;
    vm->nextOrdinal = vm->pJumpMap[target / 4];
    return target <= vm->curOffset;
}

// A backward branch into a loop head where paths meet with different counts of variables left by
// catch and finally entries (the try hook's argument slots): they go here, so that a loop that
// catches an exception on every turn does not pile them up. The load-time check proved that nothing
// reads them again and gave the bytes of the slots below them.
uint8_t* DropFloor(VMExec* vm, uint8_t* sp) {
    int32_t below;
    if (!vm->pBuffer || !Code_FloorDrop(vm->pBuffer->m_pBuffer, vm->curOffset, &below)) return sp;
    uint8_t* keep = vm->pFrame - below;
    if (keep < sp || (keep - sp) % 16) return sp;
    for (uint8_t* p = sp; p < keep; p += 16) {
        RValue v = VM_ReadValue(p);
        if (RValue_IsCounted(&v)) RValue_Free(&v);
        VM_WriteValue(p, RValue{{0}, 0, KIND_UNDEFINED});
    }
    return keep;
}
}  // namespace

VM_HANDLER(DoB) {
    return Jump(vm, word, "DoB") ? DropFloor(vm, sp) : sp;
}

VM_HANDLER(DoBt) {
    int32_t v = VM_Read<int32_t>(sp);
    return v && Jump(vm, word, "DoBt") ? DropFloor(vm, sp + 4) : sp + 4;
}

VM_HANDLER(DoBf) {
    int32_t v = VM_Read<int32_t>(sp);
    return !v && Jump(vm, word, "DoBf") ? DropFloor(vm, sp + 4) : sp + 4;
}

namespace {
// Width of the slot DoRet returns, by the type byte: -1 for none.
int32_t ReturnWidth(uint32_t typeByte) {
    switch (typeByte) {
    case 0: case 3: case 6: return 8;
    case 1: case 2: case 4: return 4;
    case 5: case 15: return 16;
    default: return -1;
    }
}
}  // namespace

VM_HANDLER(DoRet) {
    uint32_t typeByte = (word >> 16) & 0xFF;
    ReleaseLeftOperands(vm, sp, typeByte == 15 ? 0 : ReturnWidth(typeByte), vm->curOffset);
    if (typeByte == 15) {  // returns undefined
        RValue u = {{0}, 0, KIND_UNDEFINED};
        sp -= 16;
        VM_WriteValue(sp, u);
    }
    if (vm->callDepth <= 0) {
        vm->pc = vm->codeSize;  // the value stays on the stack for VM_Execute
        return sp;
    }
    int32_t width = ReturnWidth(typeByte);
    // Fixed-size copies by width: the returned slot is read before the frame goes.
    uint8_t slot[16];
    switch (width) {
    case 4: memcpy(slot, sp, 4); break;
    case 8: memcpy(slot, sp, 8); break;
    case 16: memcpy(slot, sp, 16); break;
    default: break;
    }
    uint8_t* ret = VM_LeaveFrame(vm);
    switch (width) {
    case 4: memcpy(ret + 12, slot, 4); return ret + 12;
    case 8: memcpy(ret + 8, slot, 8); return ret + 8;
    case 16: memcpy(ret, slot, 16); return ret;
    default: return ret + 16;
    }
}

VM_HANDLER(DoExit) {
    ReleaseLeftOperands(vm, sp, 0, vm->curOffset);
    if (vm->callDepth <= 0) {
        // exit leaves no value: what the code still holds (a loop counter, a with record, a switch
        // value) is not its result, and none of it may be read as one.
        (void)sp;
        vm->pc = vm->codeSize;
        return vm->pFrame;
    }
    uint8_t* ret = VM_LeaveFrame(vm);
    RValue u = {{0}, 0, KIND_UNDEFINED};
    VM_WriteValue(ret, u);
    return ret;
}

namespace {
// popz.v of one variable slot: an unset one raises the reference error, anything else is released
// and marked unset.
uint8_t* DropVariable(uint8_t* sp) {
    RValue v = VM_ReadValue(sp);
    if (v.Kind() == KIND_UNSET) {
        JS_ThrowReferenceError("DoPopNull : Could not find variable");
        return sp + 16;
    }
    RValue_Free(&v);
    v.kind = KIND_UNSET;
    VM_WriteValue(sp, v);
    return sp + 16;
}
}  // namespace

VM_HANDLER(DoPopFloor) {
    (void)word;
    (void)operand;
    int32_t below;
    // Where the load-time check and the stack disagree, the drop is the plain one of one variable:
    // never DoPopNull, which sends floor drops back here.
    if (!vm->pBuffer || !vm->pFrame || !Code_FloorDrop(vm->pBuffer->m_pBuffer, vm->curOffset, &below))
        return DropVariable(sp);
    uint8_t* keep = vm->pFrame - below;
    if (keep < sp + 16 || (keep - sp) % 16 != 0) return DropVariable(sp);
    // The top slot is the one a plain drop would take, and is checked as that drop checks it. The
    // slots under it (the catch hook's arguments a catch left and the variable the code drops) are
    // released without that check: the code never sees them again, and a slot of the hook's that
    // the unwinder left unset is not the code's error.
    if (VM_ReadValue(sp).Kind() == KIND_UNSET) {
        JS_ThrowReferenceError("DoPopNull : Could not find variable");
        return sp + 16;
    }
    for (uint8_t* p = sp; p < keep; p += 16) {
        RValue v = VM_ReadValue(p);
        if (RValue_IsCounted(&v)) RValue_Free(&v);
        VM_WriteValue(p, RValue{{0}, 0, KIND_UNDEFINED});
    }
    return keep;
}

VM_HANDLER(DoPopNull) {
    if (VM_IsBreak(word)) return DoBreak(word, sp, operand, vm);
    // The loop that reads every word (a debugger, breakpoints) comes here for a drop the decoded
    // handlers send to DoPopFloor.
    if (__builtin_expect(g_VMDebuggerAttached || g_VMBreakpointsPatched, 0) && VM_TypeA(word) == eVMT_VARIABLE &&
        vm->pBuffer && Code_FloorDrop(vm->pBuffer->m_pBuffer, vm->curOffset, nullptr))
        return DoPopFloor(word, sp, operand, vm);
    switch (VM_TypeA(word)) {
    case eVMT_INT: case eVMT_FLOAT: case eVMT_BOOL: return sp + 4;
    case eVMT_DOUBLE: case eVMT_LONG: return sp + 8;
    case eVMT_STRING: {
        SharedString* s = VM_Read<SharedString*>(sp);
        if (s) SharedString_Release(s);
        return sp + 8;
    }
    case eVMT_VARIABLE: return DropVariable(sp);
    default: return sp;
    }
}

// The end of the values this frame pushed: its header and the caller's values lie beyond, and no
// instruction of this frame may copy or move them.
static uint8_t* FrameValuesEnd(VMExec* vm) { return vm->pFrame ? vm->pFrame : vm->StackEnd(); }

VM_HANDLER(DoDup) {
    uint32_t type = VM_TypeA(word);
    int32_t width = type <= eVMT_STRING ? g_VMSlotWidth[type] : 0;
    if (word & 0x8000) {
        // Swap: the k slots on top and the c slots below them change places.
        if (type != eVMT_INT && type != eVMT_VARIABLE) {
            Error_Report("Argument type %d currently unhandled by DoDup swap mode", (int)type);
            return sp;
        }
        int32_t k = (int32_t)(word & 0x7FF), c = (int32_t)((word >> 11) & 0xF);
        size_t top = (size_t)k * width, below = (size_t)c * width;
        if (!top || !below) return sp;
        if ((size_t)(FrameValuesEnd(vm) - sp) < top + below) {
            VM_FatalError(vm, "DoDup :: %d slots swapped but the stack holds fewer", k + c);
            return sp;
        }
        sp = VM_StackReserve(vm, sp, (int32_t)top);
        if (!sp) return nullptr;
        memcpy(sp - top, sp, top);            // save the top slots just below the stack
        memmove(sp, sp + top, below);          // the lower slots move up to the top
        memcpy(sp + below, sp - top, top);     // the saved slots go below them
        return sp;
    }
    if (!width) return sp;
    int32_t count = (int32_t)(word & 0x7FFF) + 1;
    int32_t bytes = count * width;
    if (FrameValuesEnd(vm) - sp < bytes) {
        VM_FatalError(vm, "DoDup :: %d slots duplicated but the stack holds fewer", count);
        return sp;
    }
    // Duplicating many slots can push far more than the margin: make room first.
    sp = VM_StackReserve(vm, sp, bytes);
    if (!sp) return nullptr;
    uint8_t* dst = sp - bytes;
    memcpy(dst, sp, (size_t)bytes);
    if (type == eVMT_VARIABLE) {
        for (int32_t i = 0; i < count; ++i) {
            RValue src = VM_ReadValue(sp + 16 * i), copy = {{0}, 0, KIND_UNDEFINED};
            RValue_Copy(&copy, &src);
            VM_WriteValue(dst + 16 * i, copy);
        }
    } else if (type == eVMT_STRING) {
        for (int32_t i = 0; i < count; ++i) {
            SharedString* s = VM_Read<SharedString*>(sp + 8 * i);
            VM_Write<SharedString*>(dst + 8 * i, SharedString_New(s && s->text ? s->text : ""));
        }
    }
    return dst;
}

namespace {
// Runs a built-in's entry on the count arguments at sp (at least as many as it reads); they are
// replaced by its result. A throw from the built-in passes through here: the running built-in is
// restored either way. Values the built-in copies meanwhile have no container: a null marker on the
// root stack (rootMarker). The way out restores the depth the call found rather than popping one: a
// push the stack could not grow for is dropped, and a pop would then take an outer scope's root.
uint8_t* RunBuiltin(BuiltinFunction* entry, int32_t argc, uint8_t* sp, VMExec* vm, bool rootMarker) {
    BuiltinRoutine routine = entry->entry;
    BuiltinGuard guard;
    struct Restore {
        BuiltinFunction* previous;
        VMExec* vm;
        int32_t rootDepth;
        ~Restore() {
            if (rootDepth >= 0 && g_GC.rootStackCount > rootDepth) g_GC.rootStackCount = rootDepth;
            g_pCurrentBuiltin = previous;
            g_pCurrentExec = vm;
        }
    } restore{g_pCurrentBuiltin, vm, rootMarker ? g_GC.rootStackCount : -1};
    g_pCurrentBuiltin = entry;
    if (rootMarker) GC_PushRoot(nullptr);
    CInstance* self = vm->pSelf;
    CInstance* other = vm->pOther;
    return VM_RunNative(vm, sp, argc, [&](RValue* result, RValue* args) { routine(result, self, other, argc, args); });
}

// Calls a built-in with the count arguments at sp; they are replaced by its result.
uint8_t* CallBuiltin(int32_t id, int32_t argc, uint8_t* sp, VMExec* vm, bool rootMarker) {
    // The table read in place (Function_GetInfo's look-up, which every built-in call makes).
    if (id < 0 || id >= g_BuiltinCount || !g_pBuiltins[id].entry) {
        VM_FatalError(vm, "DoCall :: call to unknown built-in function %d", id);
        return sp;
    }
    BuiltinFunction* entry = &g_pBuiltins[id];
    // Built-ins read their registered arguments unchecked: missing ones are passed as undefined.
    if (argc < entry->argc) {
        sp = VM_PadArguments(vm, sp, &argc, entry->argc);
        if (!sp) return nullptr;
    }
    ProfileCallScope section(PROFILE_KIND_BUILTIN, id);
    return RunBuiltin(entry, argc, sp, vm, rootMarker);
}
}  // namespace

VM_HANDLER(DoCallBuiltin) {
    return CallBuiltin(VM_Read<int32_t>(operand), (int32_t)(word & 0xFFFF), sp, vm, true);
}

VM_HANDLER(DoCallScript) {
    int32_t id = VM_Read<int32_t>(operand);
    return VM_CallScript(VM_ScriptCode(id - 100000), (int32_t)(word & 0xFFFF), sp, vm, nullptr);
}

VM_HANDLER(DoCall) {
    int32_t argc = (int32_t)(word & 0xFFFF);
    if (VM_TypeA(word) == eVMT_INT) {
        int32_t id = VM_Read<int32_t>(operand);
        if (id < 100000) return CallBuiltin(id, argc, sp, vm, false);
        if (id == 499999) {
            // script_execute: the first argument names the script, the rest are its arguments.
            // The count is checked before the first argument is read.
            if (argc < 1) {
                VM_FatalError(vm, "call to non-existent script\n");
                return sp;
            }
            RValue first = VM_ReadValue(sp);
            int32_t target = RValue_ToInt32(&first);
            RValue_Free(&first);
            return VM_CallScript(VM_ScriptCode(target - 100000), argc - 1, sp + 16, vm, nullptr);
        }
        if (id <= 500000) return VM_CallScript(VM_ScriptCode(id - 100000), argc, sp, vm, nullptr);
        return VM_CallExtension(id - 500000, argc, sp, vm);
    }
    if (VM_TypeA(word) == eVMT_VARIABLE) return VM_CallValue(word, sp, vm);
    VM_FatalError(vm, "DoCall :: Execution Engine type error");
    return sp;
}

// A word whose extra operand runs past the end of the code.
VM_HANDLER(DoMalformed) {
    VM_FatalError(vm, "Execution Error - malformed instruction %08x at %d", word, vm->curOffset);
    return sp;
}

// ---------------------------------------------------------------------------------------------
// Specialised pushes the pre-decoder installs: the value is copied as it stands when it holds no
// counted reference (a plain copy is then exactly what the counted copy makes), a local holding one
// is copied with its reference; any other case, errors included, goes through the general handler.

using vmfast::IsPlainKind;
using vmfast::kOperandIdMask;

VM_HANDLER(DoPushLocFast) {
    if (vm->pLocals) {
        int32_t id = (int32_t)(VM_Read<uint32_t>(operand) & kOperandIdMask);
        const RValue* cell = VM_LocalCell(vm, id, false);
        if (cell && sp - vm->pStack >= 16 + VM_STACK_MARGIN) {
            if (IsPlainKind(cell->kind)) {
                memcpy(sp - 16, cell, 16);
                return sp - 16;
            }
            if (cell->Kind() != KIND_UNSET) {  // a counted copy, as the general push makes it
                RValue copy = {{0}, 0, KIND_UNDEFINED};
                RValue_Copy(&copy, cell);
                VM_WriteValue(sp - 16, copy);
                return sp - 16;
            }
        }
    }
    return DoPushLoc(word, sp, operand, vm);
}

VM_HANDLER(DoPushArgFast) {
    // Argument n of the running call, no index, selector in the word, nothing written.
    int32_t n = vmfast::PlainArgument(word, VM_Read<uint32_t>(operand));
    if (n >= 0 && vm->pArgs) {
        if (n < vm->argc && IsPlainKind(VM_SlotKind(VM_ArgSlot(vm->pArgs, n))) && sp - vm->pStack >= 16 + VM_STACK_MARGIN) {
            memcpy(sp - 16, VM_ArgSlot(vm->pArgs, n), 16);
            return sp - 16;
        }
    }
    return DoPush(word, sp, operand, vm);
}

VM_HANDLER(DoPopLocalPlain) {
    // A plain value, a struct or a method value stored whole into an existing local that holds a
    // plain value, a struct or method value, or nothing yet: the assignment is then a byte copy (no
    // count, accessor or array to mind) and the slot is left undefined.
    uint32_t bits = VM_Read<uint32_t>(operand);
    CScriptObject* locals = vm->pLocals;
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
    if (vmfast::PlainLocalStore(bits) && VM_HasLocalSlots(locals) && end - sp >= 16) {
        int32_t id = (int32_t)(bits & kOperandIdMask);
        RValue* cell = VM_LocalCell(vm, id, false);
        const uint32_t kind = VM_Read<uint32_t>(sp + 12);
        // A struct or method value takes no count, and one the cell held is given up without a
        // release: storing one, or over one, is the same byte copy. Over a native property the
        // assignment calls its setter. The barrier notes that the locals object now holds the value
        // (as the general store's copy does with the locals object on top of the root stack).
        if (cell && (TakesPlainStore(cell->kind) || ((cell->kind & KIND_MASK) == KIND_OBJECT && !RValue_IsNativeProperty(cell))) &&
            (IsPlainKind(kind) || (kind & KIND_MASK) == KIND_OBJECT)) {
            g_ArrayIndexError.pending = 0;
            memcpy((void*)cell, sp, 16);
            if ((kind & KIND_MASK) == KIND_OBJECT) GC_WriteBarrierInline(locals, cell->pObj);
            VM_WriteValue(sp, RValue{{0}, 0, KIND_UNDEFINED});
            return sp + 16;
        }
    }
    return DoPopLocalFast(word, sp, operand, vm);
}
