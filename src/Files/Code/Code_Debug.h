// The interpreter's side of an attached debugger: the records it writes into the link's buffers
// (values, members, globals, instances, call stacks, container pages, the pause snapshot), the
// container edits, the address checks for what a debugger hands back, and the VSL call-stack texts.
#pragma once
#include <cstdint>

#include "Platform/RValue.h"

class IBuffer;
class CInstance;
class CScriptObject;
struct VMExec;

// Flags of the pause snapshot and the game-data section.
constexpr uint32_t DEBUG_STATE_INSTANCES = 0x1;
constexpr uint32_t DEBUG_STATE_RENDER = 0x2;
constexpr uint32_t DEBUG_STATE_LINK = 0x4;
constexpr uint32_t DEBUG_STATE_GLOBALS = 0x8;
constexpr uint32_t DEBUG_STATE_LOCALS = 0x10;
constexpr uint32_t DEBUG_STATE_SELF = 0x20;
constexpr uint32_t DEBUG_STATE_CALLSTACK = 0x40;

// Container pages send at most this many elements (a grid: this many cells at most in a whole page).
constexpr int32_t DEBUG_PAGE_ELEMENTS = 50;
constexpr int32_t DEBUG_GRID_WHOLE_CELLS = 400;
// Script frames a call stack sends per context.
constexpr int32_t DEBUG_MAX_FRAMES = 100;

// How large an answer may grow. A list stops taking entries once its answer is this large (its
// count tells what was written), and a write the answer's buffer could not take marks the answer
// failed: the request item it belonged to is dropped rather than sent with a count that lies.
bool Debug_AnswerFull(const IBuffer* buffer);
int64_t Debug_AnswerLimit();
// Tests lower the bound to see it reached with little memory; 0 restores one packet's limit.
void Debug_SetAnswerLimit(int64_t bytes);
// A write's result (a buffer status): anything but success marks the answer failed.
void Debug_NoteWrite(int32_t result);
bool Debug_AnswerFailed();
void Debug_ClearAnswerFailed();

// A u32 count written before its items and filled in (by seeking back) once they are all out, when
// the list goes out of scope.
class DebugCountedList {
public:
    explicit DebugCountedList(IBuffer* b);
    ~DebugCountedList();
    DebugCountedList(const DebugCountedList&) = delete;
    DebugCountedList& operator=(const DebugCountedList&) = delete;
    void Add() { ++m_count; }
    uint32_t Count() const { return m_count; }
    // The answer has no room for another entry: the list stops here.
    bool Full() const { return Debug_AnswerFull(m_buffer); }

private:
    IBuffer* m_buffer;
    int32_t m_at = 0;
    uint32_t m_count = 0;
};

// ---- Records ----
// u32 kind word, then by kind: f64 (real, bool), text (string), u64 payload (array, ptr, int64, ref),
// u64 address + s32 object kind (struct), s32 (int32), nothing for any other kind.
void Debug_WriteRValue(IBuffer* buffer, const RValue* value);
// Counted (s32 variable id, value) list of the object's member map; empty when not enabled.
void Debug_WriteMembers(IBuffer* buffer, CScriptObject* object, bool enabled);
// The same list of a call's locals object, without the cells this call has not stored yet.
void Debug_WriteLocals(IBuffer* buffer, CScriptObject* locals, bool enabled);
// Counted list of the instance's set members: s32 id (or -1 and the name for ids the link has not
// sent yet), value.
void Debug_WriteInstanceVariables(IBuffer* buffer, CInstance* instance, bool enabled);
// Counted (name, value) list of a struct's set members and those of its prototypes.
void Debug_WriteStructMembers(IBuffer* buffer, CScriptObject* object, bool enabled);
// Counted (s32 id - 100000, value) list of the user globals (methods and native holders left out).
void Debug_WriteGlobals(IBuffer* buffer, bool enabled);
// Six u32 slot counts: lists, stacks, maps, queues, priorities, grids.
void Debug_WriteDsCounts(IBuffer* buffer);
// Counted (u32 id, u32 object index) list of the current room's instances.
void Debug_WriteInstanceList(IBuffer* buffer, bool enabled);
void Debug_WriteGameData(IBuffer* buffer, uint32_t flags);
void Debug_WriteInstance(IBuffer* buffer, CInstance* instance);
void Debug_WriteCallStack(IBuffer* buffer, VMExec* context, bool enabled);
void Debug_WriteState(IBuffer* buffer, uint32_t flags);

// ---- Container pages: u32 size, u32 n, n elements from `first`; u32 0xFFFFFFFF alone for a
// missing container ----
void Debug_GetDsList(IBuffer* buffer, int32_t index, int32_t first);
void Debug_GetDsStack(IBuffer* buffer, int32_t index, int32_t first);
void Debug_GetDsQueue(IBuffer* buffer, int32_t index, int32_t first);
void Debug_GetDsPriority(IBuffer* buffer, int32_t index, int32_t first);
void GetDSMap(IBuffer* buffer, int32_t index, int32_t first);
void Debug_GetDsGrid(IBuffer* buffer, int32_t index, int32_t firstColumn);

// ---- Container edits: the element is released and replaced by a copy; false for a missing
// container or an index outside it ----
bool Debug_SetDsList(int32_t index, int32_t position, const RValue* value);
bool Debug_SetDsStack(int32_t index, int32_t position, const RValue* value);  // 0 is the top
bool Debug_SetDsQueue(int32_t index, int32_t position, const RValue* value);  // 0 is the head
bool Debug_SetDsPriority(int32_t index, int32_t position, const RValue* value);
bool Debug_SetDsMap(int32_t index, int32_t position, const RValue* value);    // iteration position
bool Debug_SetDsGrid(int32_t index, int32_t x, int32_t y, const RValue* value);

// ---- Addresses handed back by a debugger ----
// A debugger names objects by the addresses these records carry. The link turns them back into
// objects only through these look-ups, which compare the number against the live registries and
// never read through it: null when no live object or instance has that address.
CScriptObject* Debug_FindLiveObject(uint64_t address);
CInstance* Debug_FindLiveInstance(uint64_t address);

// ---- Breakpoint conditions ----
// The string table of the compiled condition the debugger link is evaluating (the link owns the
// texts and sets it around the evaluation; null clears it). Pushes of slot type 7 read it.
void Debug_SetConditionStrings(const char* const* strings, int32_t count);
// The names set now (their count; *strings null when none), to put back after a nested evaluation.
int32_t Debug_GetConditionStrings(const char* const** strings);
// The entry at index; null when there is no table, the index is outside it or the entry is empty.
const char* Debug_ConditionString(int32_t index);

// ---- Call-stack texts ----
// "name:line\n" per context and frame, innermost first (line -1 without debug information), or
// "allocated_outside_vm:-1" when no code runs. A new memory-manager text.
char* VM_GetCallStackText();
// debug_get_callstack([maximum = 100]): array of "name:line" texts (the bare name without debug
// information), innermost first, then one element holding the real 0.
void F_DebugGetCallstack(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// ---- Services of the debugger link, graphics, time lines and physics (owners replace the
// stand-ins, which write or report nothing) ----
// The link's string writer: u32 length with the terminator, the bytes, the zero; null as "<null>".
void Debug_WriteString(IBuffer* buffer, const char* text);
// Variable ids at or above this have not been sent to the debugger (they go with their names).
int32_t Debug_FirstUnsentVariableId();
// The link's section of the current debug state, and its closing sections.
void Debug_WriteLinkState(IBuffer* buffer);
void Debug_WriteCapturedOutput(IBuffer* buffer);
void Debug_WriteGraphicsInfo(IBuffer* buffer, bool enabled);
void Debug_WriteErrorMessage(IBuffer* buffer);
// The render-state dump that follows the u32 38 of the snapshot, with the two graphics-state words.
void Debug_WriteRenderState(IBuffer* buffer);
// Whether the instance's time line runs and loops (false, false without one).
void TimeLine_GetInstanceFlags(CInstance* instance, bool* running, bool* loop);
// The physics fields of the instance record, in record order; false without a body.
struct DebugPhysicsFields {
    bool active, fixedRotation;
    float rotation, linearVelocityX, linearVelocityY, speedX, speedY, positionX, positionY, angularVelocity;
    bool bullet;
    float comX, comY;
    bool dynamic, kinematic;
    float inertia, mass;
    bool sleeping;
};
bool Debug_GetPhysicsFields(CInstance* instance, DebugPhysicsFields* out);
