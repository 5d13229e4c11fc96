// The time line table: the "TMLN" chunk, preparation, clean-up, names, the built-ins' edits and the
// running of one moment for an instance.
#include "Files/TimeLine/TimeLine_Main.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Event.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Files/Script/Script_Main.h"
#include "Files/TimeLine/TimeLine_Class.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"

namespace {

// A name read from the package points into it; one TimeLine_Add made is an owned copy.
struct TimeLineName {
    const char* text = nullptr;
    bool owned = false;
};

// The table outlives the program's static destructors: a game whose load failed ends without
// freeing it, and what it holds must stay reachable until the process is gone.
std::vector<CTimeLine*>& s_TimeLines = *new std::vector<CTimeLine*>();  // index = asset index; null = none
std::vector<TimeLineName>& s_Names = *new std::vector<TimeLineName>();  // parallel to s_TimeLines

int32_t s_Running = 0;                                   // moments running now (nested through scripts)
std::vector<CEvent*>& s_Retired = *new std::vector<CEvent*>();  // compiled moments freed while one ran

void FreeName(TimeLineName& name) {
    if (name.owned) MM_Free(const_cast<char*>(name.text));
    name = {};
}

void FreeTable() {
    for (CTimeLine*& t : s_TimeLines) {
        delete t;
        t = nullptr;
    }
    std::vector<CTimeLine*>().swap(s_TimeLines);
    for (TimeLineName& n : s_Names) FreeName(n);
    std::vector<TimeLineName>().swap(s_Names);
}

}  // namespace

void TimeLine_ReleaseEvent(CEvent* event) {
    if (!event) return;
    if (s_Running > 0) s_Retired.push_back(event);
    else delete event;
}

void TimeLine_Init() { FreeTable(); }

namespace {

bool LoadTable(uint8_t* data, uint32_t size, const PackageSpan& package) {
    // A package with a second "TMLN" chunk: the later one replaces the first.
    FreeTable();
    PackageReader r = PackageReader::Chunk(package, "TMLN", data, size);
    const uint32_t count = r.U32();
    if (!r.Count(count, 4, "time line offsets")) return false;
    s_TimeLines.assign(count, nullptr);
    s_Names.assign(count, {});
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = r.U32();
        if (!r.Ok()) return false;
        if (at == 0) continue;
        PackageReader record = r.Rest(at);
        const uint32_t nameAt = record.U32();
        const char* name = record.Text(nameAt, "a time line's name");
        if (!record.Ok()) return false;
        s_TimeLines[i] = new CTimeLine();
        s_Names[i].text = name;
        if (!s_TimeLines[i]->LoadFromChunk(record)) return false;
    }
    return true;
}

}  // namespace

bool TimeLine_Load(uint8_t* data, uint32_t size, const PackageSpan& package) {
    if (LoadTable(data, size, package)) return true;
    FreeTable();
    return false;
}

bool TimeLine_Prepare() {
    // Preparing sets the event context per moment; what runs next must not inherit it.
    const EventContextScope context;
    bool ok = true;
    for (size_t i = 0; i < s_TimeLines.size() && ok; ++i) {
        if (!s_TimeLines[i]) continue;
        EventContextScope::Enter({EVENT_TIMELINE, 0, int32_t(i)});
        ok = s_TimeLines[i]->Compile();
    }
    return ok;
}

void TimeLine_Free() { FreeTable(); }

int32_t TimeLine_Count() { return int32_t(s_TimeLines.size()); }
int32_t TimeLine_GetCount() { return TimeLine_Count(); }

int32_t TimeLine_CountExisting() {
    int32_t n = 0;
    for (const CTimeLine* t : s_TimeLines) n += t != nullptr;
    return n;
}

CTimeLine* TimeLine_Get(int32_t index) {
    return index >= 0 && size_t(index) < s_TimeLines.size() ? s_TimeLines[size_t(index)] : nullptr;
}

bool TimeLine_Exists(int32_t index) { return TimeLine_Get(index) != nullptr; }

const char* TimeLine_GetName(int32_t index) {
    return TimeLine_Exists(index) ? s_Names[size_t(index)].text : "<undefined>";
}

int32_t TimeLine_Find(const char* name) {
    if (!name) return -1;
    for (size_t i = 0; i < s_Names.size() && i < s_TimeLines.size(); ++i)
        if (s_TimeLines[i] && s_Names[i].text && std::strcmp(s_Names[i].text, name) == 0) return int32_t(i);
    return -1;
}

int32_t TimeLine_Add() {
    const int32_t index = TimeLine_Count();
    char text[32];
    std::snprintf(text, sizeof text, "__newtimeline%d", index);
    // Both lists grow together: what a refused allocation (which raises) leaves made goes back.
    char* name = String_Duplicate(text);
    try {
        s_Names.push_back({name, true});
    } catch (...) {
        MM_Free(name);
        throw;
    }
    try {
        std::unique_ptr<CTimeLine> line(new CTimeLine());
        s_TimeLines.push_back(line.get());
        line.release();
    } catch (...) {
        FreeName(s_Names.back());
        s_Names.pop_back();
        throw;
    }
    return index;
}

bool TimeLine_Delete(int32_t index) {
    if (!TimeLine_Exists(index)) return false;
    const size_t i = size_t(index);
    delete s_TimeLines[i];
    FreeName(s_Names[i]);
    for (size_t k = i; k + 1 < s_TimeLines.size(); ++k) {
        s_TimeLines[k] = s_TimeLines[k + 1];
        s_Names[k] = s_Names[k + 1];
    }
    s_TimeLines.back() = nullptr;
    s_Names.back() = {};
    return true;
}

int32_t TimeLine_MomentCount(int32_t index) {
    const CTimeLine* t = TimeLine_Get(index);
    return t ? t->GetCount() : 0;
}

int32_t TimeLine_MomentTime(int32_t index, int32_t moment) {
    const CTimeLine* t = TimeLine_Get(index);
    return t ? t->GetTime(moment) : 0;
}

namespace {

// The moment's context for the error texts and event_type / event_number / event_object, put back
// however the moment ends (its EventContextScope); freed compiled moments go once no moment runs
// any more.
class MomentScope : public EventContextScope {
public:
    MomentScope(int32_t timeline, int32_t time) {
        ++s_Running;
        Enter({EVENT_TIMELINE, time, timeline});
    }
    ~MomentScope() {
        if (--s_Running > 0) return;
        std::vector<CEvent*> retired;
        retired.swap(s_Retired);
        for (CEvent* e : retired) delete e;
    }
};

void RunMoment(CInstance* instance, int32_t timeline, int32_t moment) {
    const CTimeLine* t = TimeLine_Get(timeline);
    if (!t) return;
    const TimeLineSlot slot = t->GetEvent(moment);
    if (!slot) return;
    MomentScope scope(timeline, t->GetTime(moment));
    if (TimeLineSlot_IsScript(slot)) {
        RValue result = {{0}, 0, KIND_UNDEFINED};
        Script_Perform(TimeLineSlot_Script(slot), instance, instance, 0, &result, nullptr);
        RValue_Free(&result);
    } else {
        Event_Execute(reinterpret_cast<CEvent*>(slot), instance, instance);
    }
}

}  // namespace

void PerformEvent_Timeline(CInstance* instance, int32_t timeline, int32_t moment) {
    // A moment that changed the room ends the time lines' pass: the later moments (of this and every
    // other instance) belong to the room being left.
    if (g_PendingRoom != ROOM_PENDING_NONE) return;
    try {
        RunMoment(instance, timeline, moment);
    } catch (const PZVSLException& e) {
        Exception_HandleUncaught(e.value);
    }
}
