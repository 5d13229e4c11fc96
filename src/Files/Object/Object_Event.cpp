// Event dispatch: the event record, PerformEvent with its nesting limit, the gated entry points the
// passes call, and the event-name texts of error messages.
#include "Files/Object/Object_Event.h"

#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Gate.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Files/Run/Run_Frame.h"

// Runs the event code of instances and builds the texts that name events in messages. An event
// gets its code when it is loaded; the passes then come in through the gated entry points, which
// refuse what is not an instance and what a pending room change rules out, and hand over to
// PerformEvent. That looks the event up by object type, enters its context and executes its code,
// which may itself raise further events, so depth and context are kept per call and put back on
// the way out. The name functions are separate and share only two static text buffers.
EventContext g_CurrentEvent;

namespace {

// Number of PerformEvent calls now nested inside one another, counted only from the point where an
// event was found.
int32_t s_Depth = 0;

// The nesting depth, put back however the event ends (with the event context its scope keeps): the
// depth must not creep towards the limit when a script exception leaves an event early.
class EventScope : public EventContextScope {
public:
    // Constructed before PerformEvent increments the depth, so the value kept is the caller's: an
    // event entered at depth 4 runs at 5 and leaves 4 behind.
    EventScope() : depth_(s_Depth) {}
    ~EventScope() { s_Depth = depth_; }

private:
    int32_t depth_;
};

}  // namespace

// The record owns its code. Inheriting objects and expanded collision entries may hold the same
// record under other keys or in other maps, so it must be deleted once, not once per entry.
CEvent::~CEvent() {
    if (m_pCode) CCode_Destroy(m_pCode);
}

// Without code in the package, or with an action count of 0, this succeeds and leaves m_pCode
// null; Event_Execute then treats the event as an empty one.
bool CEvent::LoadFromChunk(const PackageSpan& pkg, uint32_t actions, const char* chunk) {
    if (!Code_IsPresent()) return true;
    PackageReader r = PackageReader(pkg, chunk, 0, pkg.size).Rest(actions);
    const uint32_t count = r.U32();
    if (!r.Ok() || count == 0) return r.Ok();
    // The event's code is that of its first action record.
    PackageReader action = r.Rest(r.U32());
    // The code index is the signed field at byte 32 of the action record. With 10 code entries 0
    // to 9 pass, while -1 and 10 fail the load.
    const int32_t index = action.S32At(32);
    if (!action.Ok()) return false;
    if (index < 0 || index >= Code_EntryCount())
        return Code_LoadFailed("%s: an event names code entry %d of %d", chunk, index, Code_EntryCount());
    m_pCode = CCode_Create(index);
    return true;
}

int32_t Event_Depth() { return s_Depth; }

void Event_Execute(CEvent* event, CInstance* self, CInstance* other) {
    if (!event || !event->m_pCode) return;
    // The event starts with the relative flag off, and the caller's value returns through a
    // destructor so that a script exception cannot leave it cleared.
    const bool relative = g_ArgumentRelative;
    g_ArgumentRelative = false;
    struct Restore {
        bool value;
        ~Restore() { g_ArgumentRelative = value; }
    } restore{relative};
    RValue result = {{0}, 0, KIND_UNDEFINED};
    Code_Perform(self, other, event->m_pCode, &result, 0);
    RValue_Free(&result);
}

// Applies no gate itself: callers that need the room and instance checks go through the entry
// points below. A missing object or event returns before the scope is made and costs no depth.
void PerformEvent(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype) {
    CObject* object = Object_Get(objectIndex);
    if (!object) return;
    CEvent* event = object->GetEvent(type, subtype);
    if (!event) return;
    EventScope scope;
    ++s_Depth;
    if (s_Depth <= EVENT_MAX_DEPTH) {
        // The context takes the event's owner, not objectIndex. If type 7 inherits its create
        // event from type 3, the current event's object is 3 while the code runs.
        EventContextScope::Enter({type, subtype, event->m_Owner});
        Event_Execute(event, self, other);
    } else {
        // Reached at the 33rd nested event. Enter has not run, so the error context is still that
        // of the code that raised this event.
        Error_Report("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
    }
}

namespace {

// One bit per event type: 0x4087 has bits 0, 1, 2, 7 and 14 set.
constexpr uint32_t kPendingTypes = 0x4087;  // create, destroy, alarm, other, pre-create
// PerformEvent_All passes over an instance that has at least one of these flag bits set.
constexpr uint32_t kSkipMask = 0x100003;

// Clean-up depends on the error flag alone, even with a room change pending. Other types run
// freely while no room is pending; after that they need a persistent instance or room and a bit in
// kPendingTypes. Alarm (2) shifts 0x4087 to 0x1021, low bit 1, and runs; step (3) gives 0x810, low
// bit 0, and is refused. The range test keeps the shift defined for large types such as
// EVENT_TIMELINE.
bool GateAllows(CInstance* self, int32_t type) {
    if (!Gate_HasRoom()) return false;
    if (type == EVENT_CLEANUP) return !Error_GetFlag();
    if (g_PendingRoom == -1) return true;
    const bool persistent = Gate_InstanceFlags(self) & 0x40 || Gate_RoomPersistent();
    return persistent && type >= 0 && type < 32 && (kPendingTypes >> type & 1u);
}

// A struct (or a method's bound self) is not an instance: none of its instance fields may be read, so
// the dispatch is refused even when run-time errors are caught silently.
bool CheckInstance(CInstance* self) {
    if (Gate_IsInstance(self)) return true;
    Error_Report("Attempt to dispatch event on non-instance object");
    return false;
}

}  // namespace

void PerformEvent_Object(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype) {
    if (!CheckInstance(self)) return;
    if (!GateAllows(self, type)) return;
    PerformEvent(self, other, objectIndex, type, subtype);
}

// Runs the event of the instance's own object type and ends a script exception here as uncaught,
// so it does not travel on to the caller. A null self is ignored.
void PerformEvent_Instance(CInstance* self, CInstance* other, int32_t type, int32_t subtype) {
    if (!self) return;
    try {
        // The object index is an instance field: checked first.
        if (!CheckInstance(self)) return;
        PerformEvent_Object(self, other, Gate_ObjectIndex(self), type, subtype);
    } catch (const PZVSLException& e) {
        Exception_HandleUncaught(e.value);
    }
}

void PerformEvent_All(int32_t type, int32_t subtype) {
    // A room change on its way stops every event of the whole room (the room's own end comes from the
    // change itself, with nothing pending). Once the walk runs, the gate is read for each instance:
    // an event that starts a room change stops the ordinary events of the rest of the walk.
    if (g_PendingRoom != -1 || !Gate_HasRoom()) return;
    // The callback captures nothing, so type and subtype reach it through the user pointer; the
    // array lives on this stack frame for the length of the walk.
    int32_t ev[2] = {type, subtype};
    Gate_ForEachActive([](CInstance* inst, void* user) {
        const int32_t* ev = static_cast<const int32_t*>(user);
        if (Gate_InstanceFlags(inst) & kSkipMask) return;
        if (!CheckInstance(inst)) return;
        if (!GateAllows(inst, ev[0])) return;
        PerformEvent(inst, inst, Gate_ObjectIndex(inst), ev[0], ev[1]);
    }, ev);
}

// ---- names ----------------------------------------------------------------------------------------

namespace {

// Separate buffers, because Event_Name formats the text in s_KeyName into s_EventName. Each is
// overwritten by the next formatted name, so a caller that keeps a text must copy it.
char s_EventName[512];
char s_KeyName[64];

// Indexed by mouse subtype; null marks a number without a name. The size must match the bound in
// Event_MouseName.
const char* const kMouseNames[62] = {
    "Left Button", "Right Button", "Middle Button", "No Button", "Left Pressed", "Right Pressed",
    "Middle Pressed", "Left Released", "Right Released", "Middle Released", "Mouse Enter", "Mouse Leave",
    nullptr, nullptr, nullptr, nullptr, "Joystick 1 Left", "Joystick 1 Right", "Joystick 1 Up",
    "Joystick 1 Down", nullptr, "Joystick 1 Button 1", "Joystick 1 Button 2", "Joystick 1 Button 3",
    "Joystick 1 Button 4", "Joystick 1 Button 5", "Joystick 1 Button 6", "Joystick 1 Button 7",
    "Joystick 1 Button 8", nullptr, nullptr, "Joystick 2 Left", "Joystick 2 Right", "Joystick 2 Up",
    "Joystick 2 Down", nullptr, "Joystick 2 Button 1", "Joystick 2 Button 2", "Joystick 2 Button 3",
    "Joystick 2 Button 4", "Joystick 2 Button 5", "Joystick 2 Button 6", "Joystick 2 Button 7",
    "Joystick 2 Button 8", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "Glob Left Button",
    "Glob Right Button", "Glob Middle Button", "Glob Left Pressed", "Glob Right Pressed",
    "Glob Middle Pressed", "Glob Left Released", "Glob Right Released", "Glob Middle Released", nullptr,
    "Mouse Wheel Up", "Mouse Wheel Down"};

// Indexed by the subtype of type 7 events, 0 to 58, with null for the gaps; the bound is repeated
// in Event_OtherName.
const char* const kOtherNames[59] = {
    "Outside Room", "Intersect Boundary", "Game Start", "Game End", "Room Start", "Room End",
    "No More Lives", "Animation End", "End Of Path", "No More Health", "User Defined 0", "User Defined 1",
    "User Defined 2", "User Defined 3", "User Defined 4", "User Defined 5", "User Defined 6",
    "User Defined 7", "User Defined 8", "User Defined 9", "User Defined 10", "User Defined 11",
    "User Defined 12", "User Defined 13", "User Defined 14", "User Defined 15", nullptr, nullptr, nullptr,
    nullptr, "Close Button", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "Outside View 0", "Outside View 1", "Outside View 2", "Outside View 3", "Outside View 4",
    "Outside View 5", "Outside View 6", "Outside View 7", nullptr, nullptr, "Boundary View 0",
    "Boundary View 1", "Boundary View 2", "Boundary View 3", "Boundary View 4", "Boundary View 5",
    "Boundary View 6", "Boundary View 7", "Animation Update"};

struct KeyName {
    int32_t code;
    const char* name;
};
const KeyName kKeyNames[] = {
    {0, "<no key>"}, {1, "<any key>"}, {8, "<Backspace>"}, {9, "<Tab>"}, {13, "<Enter>"}, {16, "<Shift>"},
    {17, "<Ctrl>"}, {18, "<Alt>"}, {27, "<Escape>"}, {32, "<Space>"}, {33, "<Page Up>"},
    {34, "<Page Down>"}, {35, "<End>"}, {36, "<Home>"}, {37, "<Left>"}, {38, "<Up>"}, {39, "<Right>"},
    {40, "<Down>"}, {45, "<Insert>"}, {46, "<Delete>"}, {106, "Keypad *"}, {107, "Keypad +"},
    {109, "Keypad -"}, {110, "Keypad ."}, {111, "Keypad /"}};

}  // namespace

// Named keys come from the table, the rest from ranges: 65 gives "A-key", 100 gives "Keypad-4" and
// 112 gives "F1". The result may be the static buffer or a literal, so it is not to be freed.
const char* Event_KeyName(int32_t key) {
    for (const KeyName& k : kKeyNames)
        if (k.code == key) return k.name;
    if ((key >= 48 && key <= 57) || (key >= 65 && key <= 90)) snprintf(s_KeyName, sizeof s_KeyName, "%c-key", key);
    else if (key >= 96 && key <= 105) snprintf(s_KeyName, sizeof s_KeyName, "Keypad-%d", key - 96);
    else if (key >= 112 && key <= 123) snprintf(s_KeyName, sizeof s_KeyName, "F%d", key - 111);
    else return "<unknown>";
    return s_KeyName;
}

const char* Event_MouseName(int32_t subtype) {
    const char* n = subtype >= 0 && subtype < 62 ? kMouseNames[subtype] : nullptr;
    return n ? n : "<unknown>";
}

const char* Event_OtherName(int32_t subtype) {
    const char* n = subtype >= 0 && subtype < 59 ? kOtherNames[subtype] : nullptr;
    return n ? n : "<unknown>";
}

const char* Event_Name(int32_t type, int32_t subtype) {
    char* b = s_EventName;
    const size_t n = sizeof s_EventName;
    switch (type) {
        case 0: return "Create Event";
        case 1: return "Destroy Event";
        case 2: snprintf(b, n, "Alarm Event for alarm %d", subtype); break;
        case 3: snprintf(b, n, " Step Event%d", subtype); break;
        case 4: snprintf(b, n, " Step Event%s", Object_GetName(subtype)); break;
        case 5: snprintf(b, n, "Keyboard Event for %s Key", Event_KeyName(subtype)); break;
        case 6: snprintf(b, n, "Mouse Event for %s", Event_MouseName(subtype)); break;
        case 7:
            // Subtypes from 60 up are asynchronous events, numbered from 0 for the lookup: 62 asks
            // for name 2. Subtype 59 lies past the other table and reads "<unknown>".
            if (subtype > 59) snprintf(b, n, "Async Event: %s", Gate_AsyncEventName(subtype - 60));
            else snprintf(b, n, "Other Event: %s", Event_OtherName(subtype));
            break;
        case 8: return "Draw Event";
        case 9: snprintf(b, n, "Key Press Event for %s Key", Event_KeyName(subtype)); break;
        case 10: snprintf(b, n, "Key Release Event for %s Key", Event_KeyName(subtype)); break;
        case 14: return "PreCreate Event";
        default: return "<Unknown Event>";
    }
    return b;
}
