// The debugger's game-data packet: the code records, object types with their events, scripts,
// function names, room creation codes and time lines, each entry with the code address the
// debugger later places breakpoints by.
#include <cstring>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Debug.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_SaveRecord.h"
#include "Files/Script/Script_Class.h"
#include "Files/Script/Script_Main.h"
#include "Files/TimeLine/TimeLine_Class.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Platform/OutputChannel.h"

void DebugLink_SetFunctionIdLimit(int32_t limit);  // Debug_NetworkInterface.cpp

namespace {

constexpr int32_t kEventTypes = 15;
constexpr uint32_t kNoCode = 0xFFFFFFFFu;

void PutU32(IBuffer* b, uint32_t v) { Save_U32(b, v); }
void PutU64(IBuffer* b, uint64_t v) { Save_U64(b, v); }
uint32_t Tag(const char (&letters)[5]) {
    return uint32_t(uint8_t(letters[0])) << 24 | uint32_t(uint8_t(letters[1])) << 16 | uint32_t(uint8_t(letters[2])) << 8 |
           uint32_t(uint8_t(letters[3]));
}

uint64_t CodeAddress(const CCode* code) {
    return code && code->i_pVM ? uint64_t(reinterpret_cast<uintptr_t>(code->i_pVM->m_pBuffer)) : 0;
}


void CodeSection(IBuffer* b) {
    PutU32(b, uint32_t(Code_LiveCount()));
    int32_t written = 0;
    for (CCode* code = Code_FirstLive(); code && written < Code_LiveCount(); code = code->m_pNext, ++written) {
        PutU32(b, uint32_t(code->i_CodeIndex));
        Debug_WriteString(b, code->i_pName);
    }
    ConsoleChannel.Printf("%d code buffers added (%d)\n", written, b->m_usedSize);
}

void ObjectSection(IBuffer* b) {
    DebugCountedList objects(b);
    struct Walk {
        IBuffer* b;
        DebugCountedList* objects;
    } walk{b, &objects};
    Object_ForEach(
        [](CObject* o, void* user) {
            Walk& w = *static_cast<Walk*>(user);
            IBuffer* b = w.b;
            PutU32(b, uint32_t(o->m_Index));
            uint32_t flags = o->m_Flags & (OBJECT_SOLID | OBJECT_VISIBLE | OBJECT_PERSISTENT | OBJECT_COLLISIONS |
                                           OBJECT_QUERY_TARGET | OBJECT_MANAGED);
            PutU32(b, flags);
            PutU32(b, uint32_t(o->m_SpriteIndex));
            PutU32(b, uint32_t(o->m_MaskIndex));
            PutU32(b, uint32_t(o->m_Depth));
            PutU32(b, uint32_t(o->m_ParentIndex));
            Debug_WriteString(b, o->m_pName);
            for (int32_t type = 0; type < kEventTypes; ++type) {
                DebugCountedList events(b);
                for (const auto& e : o->m_Events) {
                    if (int32_t(uint64_t(e.key) >> 32) != type || !e.value) continue;
                    const CCode* code = e.value->m_pCode;
                    PutU32(b, uint32_t(int32_t(e.key)));
                    PutU32(b, code ? uint32_t(code->i_CodeIndex) : kNoCode);
                    PutU64(b, CodeAddress(code));
                    Debug_WriteString(b, code ? code->i_pName : nullptr);
                    events.Add();
                }
            }
            w.objects->Add();
        },
        &walk);
}

void ScriptSection(IBuffer* b) {
    DebugCountedList scripts(b);
    for (int32_t i = 0; i < Script_Count(); ++i) {
        CScript* s = Script_Get(i);
        if (!s) continue;
        if (s->codeIndex == -1 || !s->code) {
            PutU32(b, kNoCode);
        } else {
            PutU32(b, uint32_t(s->codeIndex) & 0x7FFFFFFFu);
            PutU64(b, CodeAddress(s->code));
            PutU64(b, CodeAddress(s->code) + uint64_t(s->code->i_offset));
        }
        Debug_WriteString(b, s->name);
        scripts.Add();
    }
}

void FunctionSection(IBuffer* b) {
    PutU32(b, uint32_t(g_BuiltinCount));
    for (int32_t i = 0; i < g_BuiltinCount; ++i) Debug_WriteString(b, g_pBuiltins[i].name);
    DebugCountedList scripts(b);
    for (int32_t i = 0; i < Script_Count(); ++i) {
        CScript* s = Script_Get(i);
        if (!s) continue;
        Save_S32(b, FUNCTION_ID_SCRIPT_BASE + i);
        Debug_WriteString(b, s->name);
        scripts.Add();
    }
    DebugLink_SetFunctionIdLimit(FUNCTION_ID_SCRIPT_BASE + Script_Count());
}

void RoomSection(IBuffer* b) {
    const int32_t rooms = Room_Count();
    PutU32(b, uint32_t(rooms));
    for (int32_t i = 0; i < rooms; ++i) {
        CRoom* room = Room_Get(i);
        // An empty slot: no name, no code, no instances.
        Debug_WriteString(b, room ? room->name : nullptr);
        const CCode* code = room ? room->creationCode : nullptr;
        if (code && code->i_CodeIndex >= 0) {
            PutU32(b, uint32_t(code->i_CodeIndex));
            PutU64(b, CodeAddress(code));
        } else {
            PutU32(b, kNoCode);
        }
        DebugCountedList instances(b);
    }
}

void TimelineSection(IBuffer* b) {
    const int32_t count = TimeLine_Count();
    DebugCountedList timelines(b);
    for (int32_t i = 0; i < count; ++i) {
        CTimeLine* t = TimeLine_Get(i);
        if (!t) continue;
        Debug_WriteString(b, TimeLine_GetName(i));
        PutU32(b, uint32_t(t->GetCount()));
        for (int32_t m = 0; m < t->GetCount(); ++m) {
            const TimeLineSlot slot = t->GetEvent(m);
            const CEvent* e = slot && !TimeLineSlot_IsScript(slot) ? reinterpret_cast<const CEvent*>(slot) : nullptr;
            const CCode* code = e ? e->m_pCode : nullptr;
            PutU32(b, uint32_t(t->GetTime(m)));
            PutU32(b, code ? uint32_t(code->i_CodeIndex) : kNoCode);
            PutU64(b, CodeAddress(code));
        }
        timelines.Add();
    }
}

}  // namespace

// After the answer header (magic, length, command 2).
void DebugLink_SendGameData(IBuffer* b) {
    PutU32(b, Tag("VER_"));
    PutU32(b, 17);
    PutU32(b, 3);
    PutU32(b, Tag("CODE"));
    CodeSection(b);
    PutU32(b, Tag("OBJ_"));
    ObjectSection(b);
    PutU32(b, Tag("SCRT"));
    ScriptSection(b);
    PutU32(b, Tag("FUNC"));
    FunctionSection(b);
    PutU32(b, Tag("CCOD"));
    RoomSection(b);
    PutU32(b, Tag("TMLN"));
    TimelineSection(b);
}
