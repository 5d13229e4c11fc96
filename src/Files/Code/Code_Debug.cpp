// Debugger records written by the interpreter: values, members, globals, instances, call stacks and
// container pages in the link's buffers; container edits; address look-ups; call-stack texts.
#include "Files/Code/Code_Debug.h"

#include <cstdio>
#include <cstring>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Networking/NetProtocol.h"
#include "Files/Motion/Motion_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_SaveRecord.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_DsGrid.h"
#include "Files/Support/Support_DsMap.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/Instance_Collision.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/OutputChannel.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptObject.h"

namespace {

// Writes the interpreter's state into a buffer for a debugger, and applies the edits and address
// look-ups that come back. Debug_WriteState drives the full answer: the current context with its
// locals, self and call stack, then globals, container counts and instances, with values going
// through Debug_WriteRValue. A list reserves its count word first and patches it when it goes out
// of scope, so a list that is turned off still reads as 0. The answer limit and the failure mark
// are shared file state, which Debug_AnswerFull combines. The call-stack texts walk the same
// contexts and frames.
constexpr int32_t kFirstUserVariable = 100000;
// Drops the top four bits of a kind word before the payload is chosen: 0x80000006 is written with
// the payload of kind 6, an object.
constexpr uint32_t kKindWordMask = 0x0FFFFFFF;
constexpr uint32_t kNoInstance = 0xFFFFFFFFu;
// An answer is bounded by the largest packet a debugger takes.
constexpr int64_t kDefaultAnswerLimit = static_cast<int64_t>(net::kPacketLimit);
int64_t s_answerLimit = kDefaultAnswerLimit;
// Stays set until Debug_ClearAnswerFailed, so a write that succeeds after a failed one does not
// hide the failure.
bool s_answerFailed = false;

// ---- Typed items (the saved-game writers: the same little-endian items) ----
inline void PutU32(IBuffer* b, uint32_t v) { Save_U32(b, v); }
inline void PutS32(IBuffer* b, int32_t v) { Save_S32(b, v); }
inline void PutU64(IBuffer* b, uint64_t v) { Save_U64(b, v); }
inline void PutF32(IBuffer* b, double v) { Save_F32(b, v); }
inline void PutF64(IBuffer* b, double v) { Save_F64(b, v); }
// Widened to 64 bits whatever the pointer size, so the record has one layout on 32-bit and 64-bit
// builds.
void PutAddress(IBuffer* b, const void* p) { PutU64(b, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p))); }

using CountedList = DebugCountedList;

// Self and other: the instance id, or 0xFFFFFFFF and the object as a struct (unset for none).
void WriteInstanceRef(IBuffer* b, CInstance* object) {
    if (object && object->kind == OBJECT_KIND_INSTANCE) {
        PutU32(b, static_cast<uint32_t>(object->id));
        return;
    }
    PutU32(b, kNoInstance);
    RValue v = {};
    v.kind = KIND_UNSET;
    if (object) {
        v.pObj = object;
        v.kind = KIND_OBJECT;
    }
    Debug_WriteRValue(b, &v);
}

// Arguments inside a context's VM stack, or null when the position or count would leave it.
const RValue* StackArgs(const VMExec* c, int32_t position, int32_t count) {
    if (count <= 0) return nullptr;
    // A value takes 16 bytes, and the position must cover them all: at position 48, 3 arguments
    // fit and 4 (64 bytes) are refused. The product is taken in 64 bits so that a huge count
    // cannot wrap to a small one.
    if (position <= 0 || position > c->stackSize || int64_t(count) * 16 > position) return nullptr;
    return reinterpret_cast<const RValue*>(c->FromPos(position));
}

void WriteArgs(IBuffer* b, const RValue* args, int32_t count) {
    // Missing arguments still write a count word of 0, which keeps the items after them where the
    // reader expects them.
    if (!args || count < 0) count = 0;
    PutU32(b, static_cast<uint32_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        RValue v;
        memcpy(&v, &args[i], sizeof v);  // stack slots may sit at any 4-byte position
        Debug_WriteRValue(b, &v);
    }
}

// The frame header at p when p lies inside the context's stack and carries the frame mark.
const VMFrame* FrameIn(const VMExec* c, const uint8_t* p) {
    // The whole header must lie inside the stack before its mark is read; the mark then rejects a
    // position that does not start a frame.
    if (!p || p < c->pStack || p + sizeof(VMFrame) > c->StackEnd()) return nullptr;
    const VMFrame* f = reinterpret_cast<const VMFrame*>(p);
    return f->magic == VM_FRAME_MAGIC ? f : nullptr;
}

// Walks a context's script frames, newest first, down to its first frame (at most `limit`).
template <class F>
void ForEachFrame(const VMExec* c, int32_t limit, F&& visit) {
    // Each step is checked again by FrameIn, so a damaged link ends the walk instead of leading
    // out of the stack. The visitor cannot stop the walk: callers that have had enough must ignore
    // the remaining frames themselves.
    const uint8_t* p = c->pFrame;
    for (int32_t n = 0; n < limit && n < c->callDepth; ++n) {
        const VMFrame* f = FrameIn(c, p);
        if (!f || !f->pCode) break;
        visit(*f);
        if (f->prevFrame < 0) break;
        p = c->FromPos(f->prevFrame);
    }
}

const void* WordsOf(const VMBuffer* buffer) { return buffer ? buffer->m_pBuffer : nullptr; }

// ---- Container pages ----
// Elements a page sends: with a negative first element the whole container when it is small, else
// up to a page from the first.
int32_t PageCount(int32_t size, int32_t first) {
    // A large container asked for with a negative first gives 0 elements, so the debugger learns
    // the size and can then ask page by page. From first 7 of size 10, 3 elements remain, and all
    // go if a page holds that many; first 10 gives 0.
    if (first < 0) return size <= DEBUG_PAGE_ELEMENTS ? size : 0;
    if (first >= size) return 0;
    return size - first < DEBUG_PAGE_ELEMENTS ? size - first : DEBUG_PAGE_ELEMENTS;
}
int32_t PageStart(int32_t first) { return first < 0 ? 0 : first; }

template <class Element>
void WritePage(IBuffer* b, bool exists, int32_t size, int32_t first, Element&& element) {
    // A container that does not exist is the single word 0xFFFFFFFF with no count after it; an
    // empty one is two words, 0 and 0.
    if (!exists) {
        PutU32(b, 0xFFFFFFFFu);
        return;
    }
    const int32_t n = PageCount(size, first), start = PageStart(first);
    PutU32(b, static_cast<uint32_t>(size));
    PutU32(b, static_cast<uint32_t>(n));
    for (int32_t i = 0; i < n; ++i) element(start + i);
}

// Replaces a container element with a copy of the value (the container's proxy keeps it a root).
bool StoreElement(CDsGCProxy** proxy, int32_t kind, void* container, RValue* slot, const RValue* value) {
    // Debug_SetDsList passes the result of At without testing it, so this check is what refuses a
    // null slot.
    if (!slot || !value) return false;
    Ds_StoreValue(proxy, kind, container, slot, value);
    return true;
}

// ---- Call-stack lines ----
struct StackLine {
    const char* name;
    int32_t line;  // -1 without debug information
    bool hasDebugInfo;
};

StackLine LineAt(const char* name, VMBuffer* debugInfo, const char* source, int32_t offset) {
    // Without an entry for the offset, the line is -1 and LineInfo_Get is not called.
    const VMDebugInfoEntry* e = DebugInfo_Find(debugInfo, offset);
    return {name ? name : "<unknown>", e ? LineInfo_Get(e, source, nullptr) : -1, e != nullptr};
}

// Every context from the current one outward: its current instruction, then its frames newest first
// (a frame's saved pc points past the call, so the call's own line is the one before it).
template <class F>
void ForEachStackLine(F&& visit) {
    for (VMExec* c = g_pCurrentExec; c; c = c->pParent) {
        if (!visit(LineAt(c->Name(), c->DebugInfo(), c->Source(), c->curOffset))) return;
        // ForEachFrame runs on after visit has returned false, so go mutes the remaining frames of
        // this context and then ends the walk over the outer ones.
        bool go = true;
        ForEachFrame(c, INT32_MAX, [&](const VMFrame& f) {
            if (go) go = visit(LineAt(f.Name(), f.DebugInfo(), f.Source(), f.savedPC - 4));
        });
        if (!go) return;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

bool Debug_AnswerFull(const IBuffer* b) { return s_answerFailed || int64_t(b->m_usedSize) >= s_answerLimit; }
int64_t Debug_AnswerLimit() { return s_answerLimit; }
// Zero or a negative size restores the default, the packet limit.
void Debug_SetAnswerLimit(int64_t bytes) { s_answerLimit = bytes > 0 ? bytes : kDefaultAnswerLimit; }
void Debug_NoteWrite(int32_t result) {
    if (result != BUFFER_OK) s_answerFailed = true;
}
bool Debug_AnswerFailed() { return s_answerFailed; }
void Debug_ClearAnswerFailed() { s_answerFailed = false; }

// Writes a 0 as a placeholder and remembers where it lies. A list begun at position 20 fills bytes
// 20 to 23 and keeps m_at at 20, with its items following from 24.
DebugCountedList::DebugCountedList(IBuffer* b) : m_buffer(b) {
    Save_U32(b, 0);
    m_at = b->m_position - 4;
}

// Patches the count, then moves back to the end so that later writes append. Because this runs
// when the list leaves its scope, early returns get a correct count too, and a list nested inside
// another leaves the outer one's position intact.
DebugCountedList::~DebugCountedList() {
    const int32_t end = m_buffer->m_position;
    m_buffer->Seek(0, m_at);
    Save_U32(m_buffer, m_count);
    m_buffer->Seek(0, end);
}

void Debug_WriteRValue(IBuffer* b, const RValue* v) {
    // The kind word goes out unmasked and tells the reader which payload follows. Kinds that reach
    // the default case, such as undefined and unset, have no payload. An array is sent as its
    // 64-bit payload, not as its elements.
    PutU32(b, v->kind);
    switch (v->kind & kKindWordMask) {
    case KIND_REAL:
    case KIND_BOOL: PutF64(b, v->val); break;
    case KIND_STRING: Debug_WriteString(b, RValue_GetText(v)); break;
    case KIND_ARRAY:
    case KIND_PTR:
    case KIND_INT64:
    case KIND_REF: PutU64(b, static_cast<uint64_t>(v->v64)); break;
    case KIND_OBJECT:
        PutAddress(b, v->pObj);
        // A null object still writes a kind of 0, so an object's payload is 12 bytes either way.
        PutS32(b, v->pObj ? v->pObj->kind : 0);
        break;
    case KIND_INT32: PutS32(b, v->v32); break;
    default: break;
    }
}

namespace {

// Counted (id, value) list of an object's member map. Of a locals object, an unset cell is a local
// this call has not stored (a kept locals object keeps the cells of the calls before it) and is left
// out; any other object's members are listed as they are.
void WriteMemberList(IBuffer* b, CScriptObject* object, bool enabled, bool locals) {
    // The list is opened before the tests, so a missing object or a section that is turned off
    // gives a count of 0 rather than nothing.
    CountedList list(b);
    if (!enabled || !object || !object->members) return;
    for (auto& e : *object->members) {
        if (list.Full()) break;
        if (locals && e.value->Kind() == KIND_UNSET) continue;
        PutS32(b, e.key);
        Debug_WriteRValue(b, e.value);
        list.Add();
    }
}

}  // namespace

void Debug_WriteMembers(IBuffer* b, CScriptObject* object, bool enabled) { WriteMemberList(b, object, enabled, false); }

void Debug_WriteLocals(IBuffer* b, CScriptObject* locals, bool enabled) { WriteMemberList(b, locals, enabled, true); }

void Debug_WriteInstanceVariables(IBuffer* b, CInstance* instance, bool enabled) {
    CountedList list(b);
    if (!enabled || !instance || !instance->members) return;
    // Variables below this id go by number; from it on, -1 and the name take the number's place.
    // With 100050 here, id 100049 is sent as itself and 100050 as -1 followed by its name.
    const int32_t unsent = Debug_FirstUnsentVariableId();
    for (auto& e : *instance->members) {
        if (list.Full()) break;
        if (e.value->Kind() == KIND_UNSET) continue;
        if (e.key < unsent) {
            PutS32(b, e.key);
        } else {
            PutS32(b, -1);
            Debug_WriteString(b, Variable_GetName(e.key));
        }
        Debug_WriteRValue(b, e.value);
        list.Add();
    }
}

void Debug_WriteStructMembers(IBuffer* b, CScriptObject* object, bool enabled) {
    CountedList list(b);
    if (!enabled) return;
    CScriptObject* instancePrototype = Instance_GetPrototype();
    // A prototype chain is short; the bound only guards against a cycle.
    for (int32_t depth = 0; object && depth < 256 && !list.Full(); object = object->prototype, ++depth) {
        // The continue still runs the loop's step, so a skipped object does not end the walk: its
        // own prototype is looked at next. Names are not compared between levels, so one that is
        // set at two levels is listed for both, the nearer first.
        if (object == instancePrototype || (object->className && strcmp(object->className, "[[Method]]") == 0)) continue;
        if (!object->members) continue;
        for (auto& e : *object->members) {
            if (list.Full()) break;
            if (e.value->Kind() == KIND_UNSET) continue;
            Debug_WriteString(b, Variable_GetName(e.key));
            Debug_WriteRValue(b, e.value);
            list.Add();
        }
    }
}

void Debug_WriteGlobals(IBuffer* b, bool enabled) {
    CountedList list(b);
    CScriptObject* globals = GC_GetGlobalObject();
    if (!enabled || !globals || !globals->members) return;
    for (auto& e : *globals->members) {
        if (list.Full()) break;
        const RValue* v = e.value;
        if (e.key < kFirstUserVariable || v->Kind() == KIND_UNSET) continue;
        // Functions held in globals are left out; other structs are listed.
        if (v->Kind() == KIND_OBJECT && v->pObj &&
            (v->pObj->kind == OBJECT_KIND_METHOD || v->pObj->kind == OBJECT_KIND_NATIVE))
            continue;
        // Ids are sent relative to the first user variable: 100007 goes out as 7. Smaller ids were
        // skipped above, so the result is not negative.
        PutS32(b, e.key - kFirstUserVariable);
        Debug_WriteRValue(b, v);
        list.Add();
    }
}

void Debug_WriteDsCounts(IBuffer* b) {
    // The order is part of the record, since nothing names the six counts. No flag turns them off.
    const int32_t counts[6] = {g_DsLists.count, g_DsStacks.count, g_DsMaps.count,
                               g_DsQueues.count, g_DsPriorities.count, g_DsGrids.count};
    for (int32_t n : counts) PutU32(b, static_cast<uint32_t>(n));
}

void Debug_WriteInstanceList(IBuffer* b, bool enabled) {
    CountedList list(b);
    if (!enabled) return;
    // Without a current room the list is empty. Each entry is a pair, the instance id and its
    // object index.
    for (CInstance* inst = CurrentRoom ? CurrentRoom->active.first : nullptr; inst; inst = inst->nextInRoom) {
        if (list.Full()) break;
        PutU32(b, static_cast<uint32_t>(inst->id));
        PutU32(b, static_cast<uint32_t>(inst->objectIndex));
        list.Add();
    }
}

void Debug_WriteGameData(IBuffer* b, uint32_t flags) {
    Debug_WriteGlobals(b, (flags & DEBUG_STATE_GLOBALS) != 0);
    Debug_WriteDsCounts(b);
    Debug_WriteInstanceList(b, (flags & DEBUG_STATE_INSTANCES) != 0);
}

void Debug_WriteInstance(IBuffer* b, CInstance* in) {
    PutU32(b, static_cast<uint32_t>(in->id));
    PutU32(b, static_cast<uint32_t>(in->objectIndex));
    for (float f : {in->x, in->y, in->direction, in->friction, in->gravity, in->gravityDirection, in->hspeed,
                    in->vspeed, in->speed, in->xprevious, in->yprevious})
        PutF32(b, f);

    PutU32(b, static_cast<uint32_t>(in->spriteIndex));
    PutF32(b, in->imageAlpha);
    PutF32(b, in->imageAngle);
    PutU32(b, in->imageBlend);
    PutF32(b, in->GetImageIndex());
    // Goes through a signed integer because converting a negative floating-point value straight to
    // unsigned is undefined in C++.
    PutU32(b, static_cast<uint32_t>(static_cast<int32_t>(in->GetImageNumber())));
    PutF32(b, in->imageSpeed);
    PutF32(b, in->imageXScale);
    PutF32(b, in->imageYScale);

    for (int32_t a : in->alarm) PutU32(b, static_cast<uint32_t>(a));

    const CPathAndTimeline* path = in->pathRecord;
    // Without a path record the index is -1 and the other path fields are 0.
    PutU32(b, static_cast<uint32_t>(path ? path->pathIndex : -1));
    PutF32(b, path ? path->position : 0);
    PutF32(b, path ? path->positionPrevious : 0);
    PutU32(b, static_cast<uint32_t>(path ? path->endAction : 0));
    PutF32(b, path ? path->scale : 0);
    PutF32(b, path ? path->pathSpeed : 0);
    PutF32(b, path ? path->orientation : 0);

    PutF32(b, in->xstart);
    PutF32(b, in->ystart);
    PutU32(b, (in->instFlags & INSTFLAG_PERSISTENT) ? 1 : 0);
    PutF32(b, in->depth);
    PutU32(b, (in->instFlags & INSTFLAG_VISIBLE) ? 1 : 0);
    PutS32(b, in->maskIndex);
    PutU32(b, (in->instFlags & INSTFLAG_SOLID) ? 1 : 0);

    // The box is brought up to date only when it is marked dirty, and this must come before its
    // four edges are read.
    if (in->instFlags & INSTFLAG_BBOX_DIRTY) Compute_BoundingBox(in, true);
    PutF32(b, in->bboxTop);
    PutF32(b, in->bboxBottom);
    PutF32(b, in->bboxLeft);
    PutF32(b, in->bboxRight);

    int32_t w = 0, h = 0, xo = 0, yo = 0;
    if (const CSprite* sprite = Sprite_Get(in->spriteIndex)) {
        w = sprite->m_Width, h = sprite->m_Height;
        xo = sprite->m_OriginX, yo = sprite->m_OriginY;
    }
    // Size and origin are sent scaled: a sprite 32 wide at a scale of 2 gives 64, and at -1 gives
    // -32. Without a sprite all four are 0.
    PutF32(b, w * in->imageXScale);
    PutF32(b, h * in->imageYScale);
    PutF32(b, xo * in->imageXScale);
    PutF32(b, yo * in->imageYScale);

    DebugPhysicsFields p = {};
    // Zeroed again when the look-up fails, so that fields it may have filled before failing are
    // not sent.
    if (!in->physicsBody || !Debug_GetPhysicsFields(in, &p)) p = DebugPhysicsFields{};
    PutU32(b, p.active);
    PutU32(b, p.fixedRotation);
    for (float f : {p.rotation, p.linearVelocityX, p.linearVelocityY, p.speedX, p.speedY, p.positionX, p.positionY,
                    p.angularVelocity})
        PutF32(b, f);
    PutU32(b, p.bullet);
    PutF32(b, p.comX);
    PutF32(b, p.comY);
    PutU32(b, p.dynamic);
    PutU32(b, p.kinematic);
    PutF32(b, p.inertia);
    PutF32(b, p.mass);
    // Both branches write four bytes, so the timeline fields after them keep their place.
    if (in->physicsBody)
        PutU32(b, p.sleeping);
    else
        PutF32(b, 0);  // the body-less record ends its zeros with a float

    bool running = false, loop = false;
    TimeLine_GetInstanceFlags(in, &running, &loop);
    // The timeline shares the path record. Without one, both its index and its position are -1.
    PutU32(b, static_cast<uint32_t>(path ? path->timelineIndex : -1));
    PutU32(b, running);
    PutF32(b, path ? path->timelineSpeed : 0);
    PutF32(b, path ? path->timelinePosition : -1);
    PutU32(b, loop);

    // The one field whose presence depends on the game's format; a reader has to know the format
    // to find what follows.
    if (Game_IsNewFormat()) PutF32(b, static_cast<float>(in->layerId));

    // With no sequence the value is undefined, which is just a kind word, so the reader can tell
    // the two cases apart.
    RValue sequence = {};
    sequence.kind = KIND_UNDEFINED;
    if (in->sequenceInstance) {
        sequence.pObj = in->sequenceInstance;
        sequence.kind = KIND_OBJECT;
    }
    Debug_WriteRValue(b, &sequence);

    Debug_WriteInstanceVariables(b, in, true);
}

void Debug_WriteCallStack(IBuffer* b, VMExec* context, bool enabled) {
    // The marker stands where the argument count would be, which separates a call stack that is
    // turned off from one with no arguments.
    if (!enabled) {
        PutU32(b, 0xFFFFFFFFu);
        return;
    }
    WriteArgs(b, context ? context->pArgs : nullptr, context ? context->argc : 0);
    // Opened after the current context's arguments, which are therefore not counted. A context
    // with 2 frames whose parent has 1 gives 4 entries: 2 frames, the parent itself and its 1
    // frame.
    CountedList frames(b);
    for (VMExec* c = context; c && !frames.Full(); c = c->pParent) {
        // The starting context gets no entry of its own: Debug_WriteState has already written its
        // address, position, self, other and locals.
        if (c != context) {
            PutAddress(b, c->pWords);
            PutU32(b, static_cast<uint32_t>(c->pc));
            WriteInstanceRef(b, c->pSelf);
            WriteInstanceRef(b, c->pOther);
            WriteArgs(b, c->pArgs, c->argc);
            Debug_WriteLocals(b, c->pLocals, true);
            frames.Add();
        }
        // DEBUG_MAX_FRAMES bounds each context separately. The visitor returns early on a full
        // list because the walk itself goes on.
        ForEachFrame(c, DEBUG_MAX_FRAMES, [&](const VMFrame& f) {
            if (frames.Full()) return;
            PutAddress(b, WordsOf(f.pBuffer));
            PutU32(b, static_cast<uint32_t>(f.savedPC));
            WriteInstanceRef(b, f.pSelf);
            WriteInstanceRef(b, f.pOther);
            const RValue* args = StackArgs(c, f.savedArgs, f.savedArgc);
            // Arguments that StackArgs refused are sent as a count of 0, whatever the frame's
            // saved count says.
            WriteArgs(b, args, args ? f.savedArgc : 0);
            Debug_WriteLocals(b, f.pLocals, true);
            frames.Add();
        });
    }
}

void Debug_WriteState(IBuffer* b, uint32_t flags) {
    if (VMExec* vm = g_pCurrentExec) {
        PutAddress(b, vm->pWords);
        // Where it halted: the instruction that was about to run (a breakpoint's address), not the
        // one after it.
        PutU32(b, static_cast<uint32_t>(vm->curOffset));
        WriteInstanceRef(b, vm->pSelf);
        WriteInstanceRef(b, vm->pOther);
        Debug_WriteLocals(b, vm->pLocals, (flags & DEBUG_STATE_LOCALS) != 0);
        // A word of 1 or 0 says whether an instance record follows. A self that is a struct gives
        // 0 even when the flag is set.
        if ((flags & DEBUG_STATE_SELF) && vm->pSelf && vm->pSelf->kind == OBJECT_KIND_INSTANCE) {
            PutU32(b, 1);
            Debug_WriteInstance(b, vm->pSelf);
        } else {
            PutU32(b, 0);
        }
        Debug_WriteCallStack(b, vm, (flags & DEBUG_STATE_CALLSTACK) != 0);
    } else {
        // Outside the interpreter, this one 64-bit marker replaces everything from the bytecode
        // address to the call stack; the sections below are still written.
        PutU64(b, 0xFFFFFFFFFFFFFFFFull);
    }
    Debug_WriteGlobals(b, (flags & DEBUG_STATE_GLOBALS) != 0);
    Debug_WriteLinkState(b);
    Debug_WriteDsCounts(b);
    Debug_WriteInstanceList(b, (flags & DEBUG_STATE_INSTANCES) != 0);
    // With the flag off, the reader meets the 0 written below in place of the 38, which tells it
    // that no render block is there.
    if (flags & DEBUG_STATE_RENDER) {
        PutU32(b, 38);
        Debug_WriteRenderState(b);
    }
    PutU32(b, 0);
    Debug_WriteGraphicsInfo(b, (flags & DEBUG_STATE_LINK) != 0);
    Debug_WriteErrorMessage(b);
}

// ---------------------------------------------------------------------------------------------
// Container pages

void Debug_GetDsList(IBuffer* b, int32_t index, int32_t first) {
    // Held for the whole page, so the size sent and the elements after it come from the same state
    // as far as other holders of this mutex go.
    MutexLock lock(Ds_GetMutex());
    CDsList* list = g_DsLists.Get(index);
    WritePage(b, list != nullptr, list ? list->Size() : 0, first, [&](int32_t i) { Debug_WriteRValue(b, list->At(i)); });
}

void Debug_GetDsStack(IBuffer* b, int32_t index, int32_t first) {
    CDsStack* stack = g_DsStacks.Get(index);
    // Element 0 is the top of the stack: with 5 values, i = 0 reads values[4]. Debug_SetDsStack
    // counts the same way, so a position from a page can be used for an edit.
    WritePage(b, stack != nullptr, stack ? stack->count : 0, first,
              [&](int32_t i) { Debug_WriteRValue(b, &stack->values[stack->count - 1 - i]); });
}

void Debug_GetDsQueue(IBuffer* b, int32_t index, int32_t first) {
    CDsQueue* queue = g_DsQueues.Get(index);
    // Positions count from the queue's head, not from the start of its storage: with head at 3,
    // element 0 is values[3].
    WritePage(b, queue != nullptr, queue ? queue->Size() : 0, first,
              [&](int32_t i) { Debug_WriteRValue(b, &queue->values[queue->head + i]); });
}

void Debug_GetDsPriority(IBuffer* b, int32_t index, int32_t first) {
    CDsPriority* pq = g_DsPriorities.Get(index);
    WritePage(b, pq != nullptr, pq ? pq->count : 0, first, [&](int32_t i) {
        // Each element is a pair: the value, then its priority as a double.
        Debug_WriteRValue(b, &pq->values[i]);
        PutF64(b, RValue_ToReal(&pq->priorities[i]));
    });
}

void GetDSMap(IBuffer* b, int32_t index, int32_t first) {
    MutexLock lock(Ds_GetMutex());
    CDsMap* map = g_DsMaps.Get(index);
    if (!map) {
        PutU32(b, 0xFFFFFFFFu);
        return;
    }
    const int32_t size = map->Size(), n = PageCount(size, first), start = PageStart(first);
    PutU32(b, static_cast<uint32_t>(size));
    PutU32(b, static_cast<uint32_t>(n));
    int32_t position = 0, sent = 0;
    map->ForEach([&](DsMapEntry* e) {
        // The walk cannot start in the middle, so entries before the page are counted and passed
        // over. With start 100 and n 50, entries 100 to 149 are sent. The increment comes first in
        // the test so that skipped entries count too.
        if (position++ < start || sent >= n) return;
        Debug_WriteRValue(b, &e->key);
        Debug_WriteRValue(b, &e->value);
        ++sent;
    });
    // The count has already been sent, so each entry the walk did not deliver is reported on the
    // console.
    for (; sent < n; ++sent) ConsoleChannel.Printf("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", size, first, n);
}

void Debug_GetDsGrid(IBuffer* b, int32_t index, int32_t firstColumn) {
    CDsGrid* grid = g_DsGrids.Get(index);
    if (!grid) {
        PutU32(b, 0xFFFFFFFFu);
        return;
    }
    const int32_t w = grid->Width(), h = grid->Height();
    int32_t columns;
    // A grid is paged by column. A negative first asks for all of it, given only up to
    // DEBUG_GRID_WHOLE_CELLS cells; a larger grid sends its width and height with 0 columns. The
    // product needs 64 bits: 60000 by 60000 is 3.6 billion cells.
    if (firstColumn < 0)
        columns = int64_t(w) * h <= DEBUG_GRID_WHOLE_CELLS ? w : 0;
    else
        columns = firstColumn < w ? 1 : 0;  // a column outside the grid sends none
    const int32_t start = firstColumn < 0 ? 0 : firstColumn;
    PutU32(b, static_cast<uint32_t>(w));
    PutU32(b, static_cast<uint32_t>(h));
    PutU32(b, static_cast<uint32_t>(columns));
    for (int32_t x = start; x < start + columns; ++x)
        for (int32_t y = 0; y < h; ++y) {
            // Cells go column by column. A missing cell is sent as a zeroed value, so the reader
            // can rely on columns times height values.
            const RValue* cell = grid->Cell(x, y);
            RValue zero = {};
            Debug_WriteRValue(b, cell ? cell : &zero);
        }
}

// ---------------------------------------------------------------------------------------------
// Container edits

bool Debug_SetDsList(int32_t index, int32_t position, const RValue* value) {
    MutexLock lock(Ds_GetMutex());
    CDsList* list = g_DsLists.Get(index);
    return list && StoreElement(&list->proxy, DS_KIND_LIST, list, list->At(position), value);
}

bool Debug_SetDsStack(int32_t index, int32_t position, const RValue* value) {
    CDsStack* stack = g_DsStacks.Get(index);
    // The position comes from the debugger, so it is checked before the index into the array is
    // computed.
    if (!stack || position < 0 || position >= stack->count) return false;
    return StoreElement(&stack->proxy, DS_KIND_STACK, stack, &stack->values[stack->count - 1 - position], value);
}

bool Debug_SetDsQueue(int32_t index, int32_t position, const RValue* value) {
    CDsQueue* queue = g_DsQueues.Get(index);
    if (!queue || position < 0 || position >= queue->Size()) return false;
    return StoreElement(&queue->proxy, DS_KIND_QUEUE, queue, &queue->values[queue->head + position], value);
}

bool Debug_SetDsPriority(int32_t index, int32_t position, const RValue* value) {
    CDsPriority* pq = g_DsPriorities.Get(index);
    if (!pq || position < 0 || position >= pq->count) return false;
    // Only the value is replaced; the element keeps its priority.
    return StoreElement(&pq->proxy, DS_KIND_PRIORITY, pq, &pq->values[position], value);
}

bool Debug_SetDsMap(int32_t index, int32_t position, const RValue* value) {
    MutexLock lock(Ds_GetMutex());
    CDsMap* map = g_DsMaps.Get(index);
    if (!map || position < 0 || position >= map->Size()) return false;
    DsMapEntry* entry = nullptr;
    int32_t at = 0;
    // Counts entries in the same ForEach order as GetDSMap, so a position from a page finds the
    // same entry as long as the map has not changed in between. The value is stored after the walk
    // has finished.
    map->ForEach([&](DsMapEntry* e) {
        if (at++ == position) entry = e;
    });
    if (!entry || !value) return false;
    map->StoreEntryValue(entry, value);
    return true;
}

bool Debug_SetDsGrid(int32_t index, int32_t x, int32_t y, const RValue* value) {
    CDsGrid* grid = g_DsGrids.Get(index);
    if (!grid || !value || !grid->Inside(x, y)) return false;
    // Goes through the grid's own set operation, unlike the other containers' edits.
    grid->Apply(DS_OP_SET, x, y, value);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Addresses handed back by a debugger

CScriptObject* Debug_FindLiveObject(uint64_t address) {
    if (address == 0) return nullptr;
    // The address is compared with the entries of the object table and never dereferenced, so a
    // stale one simply finds nothing. A match proves that an object lives there now, not that it
    // is the one the debugger first saw.
    for (int32_t i = 0; i < g_GCObjectTable.capacity; ++i) {
        CScriptObject* object = g_GCObjectTable.entries[i];
        if (object && static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)) == address) return object;
    }
    return nullptr;
}

CInstance* Debug_FindLiveInstance(uint64_t address) {
    CScriptObject* object = Debug_FindLiveObject(address);
    // The kind is tested before the cast, because the table also holds objects that are not
    // instances.
    return object && object->kind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(object) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Call-stack texts

namespace {
const char* const* s_conditionStrings = nullptr;
int32_t s_conditionCount = 0;
}  // namespace

void Debug_SetConditionStrings(const char* const* strings, int32_t count) {
    // The table is borrowed, not copied, so the caller must keep it alive until it is replaced or
    // cleared. A null table or a count of 0 or less clears both fields.
    s_conditionStrings = strings && count > 0 ? strings : nullptr;
    s_conditionCount = s_conditionStrings ? count : 0;
}

int32_t Debug_GetConditionStrings(const char* const** strings) {
    if (strings) *strings = s_conditionStrings;
    return s_conditionCount;
}

const char* Debug_ConditionString(int32_t index) {
    if (!s_conditionStrings || index < 0 || index >= s_conditionCount) return nullptr;
    const char* text = s_conditionStrings[index];
    // An empty condition is returned as null, the same as a missing one.
    return text && *text ? text : nullptr;
}

char* VM_GetCallStackText() {
    if (!g_pCurrentExec) return String_Duplicate("allocated_outside_vm:-1");
    size_t length = 0;
    char number[16];
    ForEachStackLine([&](const StackLine& l) {
        length += strlen(l.name) + 2 + size_t(snprintf(number, sizeof number, "%d", l.line));
        return true;
    });
    char* text = static_cast<char*>(MM_Alloc(length + 1));
    if (!text) return nullptr;
    char* at = text;
    ForEachStackLine([&](const StackLine& l) {
        at += snprintf(at, size_t(text + length + 1 - at), "%s:%d\n", l.name, l.line);
        return true;
    });
    *at = 0;
    // The block is kept nowhere here; releasing it falls to the caller.
    return text;
}

void F_DebugGetCallstack(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const int32_t maximum = argc > 0 ? PZGI32(args, 0) : 100;
    RValue_Clear(result);
    RValue_NewArray(result);
    int32_t count = 0;
    ForEachStackLine([&](const StackLine& l) {
        // A maximum of 0 or less lets no line through and leaves just the closing 0.
        if (count >= maximum) return false;
        char line[512];
        // A text longer than 511 characters is cut to fit the buffer.
        if (l.hasDebugInfo)
            snprintf(line, sizeof line, "%s:%d", l.name, l.line);
        else
            snprintf(line, sizeof line, "%s", l.name);
        RValue text = {};
        RValue_InitString(&text, line);
        RValue_AssignIndexed(result, &text, nullptr, count++);
        RValue_Free(&text);
        return true;
    });
    // The array ends with a real 0 after the last line, so 3 lines make 4 elements.
    RValue zero = {};
    RValue_SetReal(&zero, 0.0);
    RValue_AssignIndexed(result, &zero, nullptr, count);
}

// A text as the link writes it: its length with the terminator, then its bytes and the terminator.
void Debug_WriteString(IBuffer* b, const char* text) {
    // A null text is sent as the word <null>, so the reader still gets a length and bytes.
    if (!text) text = "<null>";
    const size_t n = strlen(text);
    // A text the answer cannot take marks it failed (its item is dropped), never half-written unnoticed.
    if (n + 1 > static_cast<size_t>(INT32_MAX)) {
        Debug_NoteWrite(BUFFER_NO_ROOM);
        return;
    }
    // The length counts the terminator: "abc" writes 4 and then 4 bytes. The cast cannot lose
    // anything after the check above.
    PutU32(b, static_cast<uint32_t>(n + 1));
    Debug_NoteWrite(b->WriteBlock(buffer_u8, text, static_cast<int32_t>(n + 1)));
}
