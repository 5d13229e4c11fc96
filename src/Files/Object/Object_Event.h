// Events: the CEvent record, the dispatcher with its nesting limit and gates, the current event
// context, and the texts that name events in messages.
#pragma once
#include <cstdint>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"

class CInstance;
class CCode;

class CEvent {
public:
    CEvent() = default;
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    CCode* m_pCode = nullptr;  // null when the package carries no code
    int32_t m_Owner = -1;      // index of the object type that defines the event
    int64_t m_Key = 0;         // its key in the owner's map (expanded collision entries share the record)

    // actions: package offset of the entry's action count (the action offsets follow it). False,
    // with a load error naming the chunk, when the first action record or its code index lies
    // outside the package.
    bool LoadFromChunk(const PackageSpan& package, uint32_t actions, const char* chunk = "OBJT");
    bool Compile() { return true; }
    void Clear() {}
};

constexpr int32_t EVENT_CREATE = 0, EVENT_DESTROY = 1, EVENT_ALARM = 2, EVENT_STEP = 3, EVENT_COLLISION = 4,
                  EVENT_KEYBOARD = 5, EVENT_MOUSE = 6, EVENT_OTHER = 7, EVENT_DRAW = 8, EVENT_KEYPRESS = 9,
                  EVENT_KEYRELEASE = 10, EVENT_CLEANUP = 12, EVENT_GESTURE = 13, EVENT_PRECREATE = 14;
constexpr int32_t EVENT_TIMELINE = 100000;
constexpr int32_t EVENT_MAX_DEPTH = 32;

// The current event context, read by event_type / event_number / event_object and the error texts.
struct EventContext {
    int32_t type = 0;
    int32_t number = 0;
    int32_t object = -1;
};
extern EventContext g_CurrentEvent;
int32_t Event_Depth();

// Held by every pass that runs script (events, time-line moments, time sources, layer and camera
// scripts, room creation code): keeps the running event and the error context of the code that
// started it and puts both back however the pass ends, a script exception travelling to a try block
// in a caller included. What runs inside can then leave neither event_type and its kin nor the
// place later error texts name pointing at itself.
class EventContextScope {
public:
    EventContextScope() : event_(g_CurrentEvent), error_(g_ErrorContext) {}
    ~EventContextScope() {
        g_CurrentEvent = event_;
        g_ErrorContext = error_;
    }
    EventContextScope(const EventContextScope&) = delete;
    EventContextScope& operator=(const EventContextScope&) = delete;

    // Runs what follows as the event: event_type and its kin and the error texts name it.
    static void Enter(EventContext event) {
        g_CurrentEvent = event;
        g_ErrorContext.eventType = event.type;
        g_ErrorContext.eventSubtype = event.number;
        g_ErrorContext.objectIndex = event.object;
    }
    // Runs what follows in no event of any object: the error texts name the run-time's place
    // (ERROR_EVENT_*, or the event of the pass that runs it, with its subtype) and no object, in the
    // given room (by default the room of the code that started the pass).
    void EnterPlace(int32_t place, int32_t subtype = 0) const { EnterPlace(place, subtype, error_.roomIndex); }
    void EnterPlace(int32_t place, int32_t subtype, int32_t room) const {
        g_ErrorContext = ErrorContext{};
        g_ErrorContext.eventType = place;
        g_ErrorContext.eventSubtype = subtype;
        g_ErrorContext.roomIndex = room;
    }

private:
    EventContext event_;
    ErrorContext error_;
};

void Event_Execute(CEvent* event, CInstance* self, CInstance* other);
void PerformEvent(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype);
void PerformEvent_Object(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype);
void PerformEvent_Instance(CInstance* self, CInstance* other, int32_t type, int32_t subtype);
void PerformEvent_All(int32_t type, int32_t subtype);

const char* Event_Name(int32_t type, int32_t subtype);
const char* Event_KeyName(int32_t key);
const char* Event_MouseName(int32_t subtype);
const char* Event_OtherName(int32_t subtype);
