// Shared by the dialog and keyboard tests: the container fixture with a recording dispatcher that
// keeps each delivered event's map as key -> text, and resets the dialog state around each test.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "Files/Debug/InputQuery.h"
#include "Files/Function/Pazu_ShowQuestion.h"
#include "Files/Support/DsMap_Fixture.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "ios/DialogHost.h"
#include "ios/RunnerViewController_Dialogs.h"

namespace dialogtest {

// Holds one delivered event as text. Reading an absent key with fields[...] yields an empty
// string, so a test comparing against "" accepts a missing key too.
struct Event {
    int32_t subtype;
    std::map<std::string, std::string> fields;  // numbers as "%g"
};

inline std::vector<Event> g_Events;

inline std::string FieldText(CDsMap* map, const char* name) {
    RValue key{};
    RValue_InitString(&key, name);
    // The marker keeps an absent key apart from one whose text is empty.
    std::string out = "<missing>";
    if (DsMapEntry* e = map->Find(&key)) {
        if (e->value.Kind() == KIND_STRING) {
            out = RValue_GetText(&e->value);
        } else {
            char number[64];
            // %g keeps six significant digits: 999999 prints in full, but 1000000 becomes "1e+06"
            // and would no longer match std::to_string of an id.
            snprintf(number, sizeof number, "%g", e->value.val);
            out = number;
        }
    }
    RValue_Free(&key);
    return out;
}

inline void Record(int32_t subtype) {
    Event event{subtype, {}};
    // Without a load map the event is still recorded, with no fields, so event counts stay right.
    if (CDsMap* map = g_DsMaps.Get(g_AsyncLoadMap)) {
        for (const char* name : {"id", "result", "value", "status", "username", "password", "event_type", "screen_height",
                                 "keyboard_status"}) {
            std::string text = FieldText(map, name);
            if (text != "<missing>") event.fields[name] = text;
        }
        // Counts every entry of the map, including keys the list above does not name, so a test
        // can prove that nothing extra was sent.
        event.fields["#keys"] = std::to_string(map->Size());
    }
    g_Events.push_back(event);
}

class DialogFixture : public MapGridFixture {
protected:
    void SetUp() override {
        MapGridFixture::SetUp();
        EXPECT_EQ(AsyncQueue_Count(), 0) << "async events an earlier test of the process left queued";
        g_Events.clear();
        m_previous = AsyncQueue_SetDeliverer(Record);
        DialogHost_Install(nullptr);
        DialogScript_SetText("");
    }
    void TearDown() override {
        // Clearing also drops queued dialogs, so none reaches the next test. It runs before the
        // base fixture goes down.
        AsyncQueue_Clear();
        DialogHost_Install(nullptr);
        DialogScript_SetText("");
        AsyncQueue_SetDeliverer(m_previous);
        MapGridFixture::TearDown();
    }
    static HTTP_REQ_CONTEXT* Request(int32_t id) {
        for (HTTP_REQ_CONTEXT* r = g_pHttpRequests; r; r = r->next)
            if (r->id == id) return r;
        return nullptr;
    }
    // Gives -1 when no request in the list has the id.
    static int32_t StatusOf(int32_t id) {
        HTTP_REQ_CONTEXT* r = Request(id);
        return r ? r->status.load() : -1;
    }

private:
    AsyncEventDeliverFn m_previous = nullptr;
};

}  // namespace dialogtest
