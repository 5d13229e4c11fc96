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
#include "Files/Networking/NetProtocol.h"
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


// The file's words are little-endian whatever the host's order.
uint32_t FileU32(const uint8_t* at) { return net::GetU32(at); }

// The INST table of the debug information file: entry n is the offset of a record whose first u32 is
// the offset of the n-th instance creation code's name. The file is the debugger's and may be
// anything: every offset is checked against the file before it is followed.
class InstanceNames {
public:
    InstanceNames() {
        int32_t size = 0;
        m_file = Debug_InfoFile(&size);
        m_size = m_file && size > 0 ? uint32_t(size) : 0;
        FindTable();
    }
    // Entry n's name, or null when the table does not give one.
    const char* Name(uint32_t n) const {
        if (n >= m_count) return nullptr;
        const uint32_t record = FileU32(m_entries + 4 * size_t(n));
        if (record == 0 || record > m_size - 4) return nullptr;
        const uint32_t text = FileU32(m_file + record);
        if (text == 0 || text >= m_size) return nullptr;
        // The text must end inside the file.
        if (!memchr(m_file + text, 0, m_size - text)) return nullptr;
        return reinterpret_cast<const char*>(m_file + text);
    }

private:
    void FindTable() {
        // A little-endian container whose stored size is its length; a byte-swapped one is not read
        // (its sizes would be read the wrong way round), as the package loader refuses one too.
        if (m_size < 8 || memcmp(m_file, "FORM", 4) != 0) return;
        if (uint64_t(FileU32(m_file + 4)) + 8 != m_size) return;
        for (uint64_t at = 8; at + 8 <= m_size;) {
            const uint64_t length = FileU32(m_file + at + 4);
            const uint64_t data = at + 8;
            if (length > m_size - data) return;
            if (memcmp(m_file + at, "INST", 4) == 0) {
                if (length < 4) return;
                const uint64_t room = (length - 4) / 4;
                const uint32_t count = FileU32(m_file + data);
                m_count = count < room ? count : uint32_t(room);
                m_entries = m_file + data + 4;
                return;
            }
            at = data + length;
        }
    }

    const uint8_t* m_file = nullptr;
    uint32_t m_size = 0;
    const uint8_t* m_entries = nullptr;
    uint32_t m_count = 0;
};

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

// A room record's instance list: the instance id and the creation code's slot.
constexpr int32_t kInstanceIdAt = 12, kInstanceCodeAt = 16;

void RoomSection(IBuffer* b) {
    const int32_t rooms = Room_Count();
    const InstanceNames names;
    uint32_t named = 0;  // instance creation codes written so far, over every room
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
        const RoomRecordTable* table = room ? room->instanceRecords : nullptr;
        for (uint64_t k = 0; table && k < table->count; ++k) {
            const uint8_t* record = table->records[k];
            if (!record) continue;
            const int32_t id = int32_t(FileU32(record + kInstanceIdAt));
            const CCode* creation = id >= 0 ? Code_Get(int32_t(FileU32(record + kInstanceCodeAt))) : nullptr;
            if (!creation || creation->i_CodeIndex == -1) continue;
            PutU32(b, uint32_t(creation->i_CodeIndex));
            PutU64(b, CodeAddress(creation));
            Debug_WriteString(b, names.Name(named++));
            PutU32(b, uint32_t(id));
            instances.Add();
        }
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
