// Holds on native objects and the objects whose destruction waits for their last hold to end.
#include "Files/Support/Support_Hold.h"

#include <vector>

namespace {

struct Hold {
    const void* object;
    int32_t count;
    HoldDeleter deleter;  // set once the object was disposed of while held
};

// Few objects are held at once (one or two per built-in on the native stack): a short list.
std::vector<Hold>& Holds() {
    static std::vector<Hold> s_holds;
    return s_holds;
}

Hold* Find(const void* object) {
    for (Hold& hold : Holds())
        if (hold.object == object) return &hold;
    return nullptr;
}

}  // namespace

void Hold_Take(const void* object) {
    if (!object) return;
    if (Hold* hold = Find(object)) {
        ++hold->count;
        return;
    }
    Holds().push_back({object, 1, nullptr});
}

void Hold_Release(const void* object) {
    Hold* hold = Find(object);
    if (!hold || --hold->count > 0) return;
    HoldDeleter deleter = hold->deleter;
    std::vector<Hold>& holds = Holds();
    *hold = holds.back();
    holds.pop_back();
    if (deleter) deleter(const_cast<void*>(object));
}

bool Hold_IsHeld(const void* object) { return object && Find(object) != nullptr; }

void Hold_Dispose(void* object, HoldDeleter deleter) {
    if (!object) return;
    if (Hold* hold = Find(object)) {
        hold->deleter = deleter;
        return;
    }
    deleter(object);
}

int32_t Hold_PendingCount() {
    int32_t n = 0;
    for (const Hold& hold : Holds())
        if (hold.deleter) ++n;
    return n;
}
