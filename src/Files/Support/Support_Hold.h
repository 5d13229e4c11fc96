// Holds on native objects (buffers, containers) that a built-in keeps while script may run: a value's
// toString or valueOf, a callback, a struct walk. Destroying a held object only takes it out of its
// table; its memory is freed when the last hold on it ends, so the built-in that looked it up finishes
// on a detached object and never touches freed memory. Main thread only, like the built-ins.
#pragma once
#include <cstdint>

using HoldDeleter = void (*)(void* object);

// The holds in force: few at once (one or two per built-in on the native stack), so a short list
// walked from its newest end, where a built-in's own hold is. Taking and ending a hold is inline: a
// container built-in takes one on every call (always: in the large batches of the container sources the
// inliner's budget ran out and left both a call each).
struct HoldEntry {
    const void* object;
    int32_t count;
    HoldDeleter deleter;  // set once the object was disposed of while held
};
struct HoldList {
    HoldEntry* entries;
    int32_t count;
    int32_t capacity;
};
extern HoldList g_Holds;

inline HoldEntry* Hold_Find(const void* object) {
    for (int32_t i = g_Holds.count - 1; i >= 0; --i)
        if (g_Holds.entries[i].object == object) return &g_Holds.entries[i];
    return nullptr;
}

// The general cases: an object held already, a full list, a hold that is not the newest or not the
// last on its object, an object disposed of meanwhile.
void Hold_TakeAny(const void* object);
void Hold_ReleaseAny(const void* object);

// A built-in's hold is mostly the only one: taken on an empty list, and the newest when it ends.
__attribute__((always_inline)) inline void Hold_Take(const void* object) {
    if (object && g_Holds.count == 0) {
        g_Holds.entries[0] = HoldEntry{object, 1, nullptr};
        g_Holds.count = 1;
        return;
    }
    Hold_TakeAny(object);
}

// Ends one hold; frees the object when that was its last hold and it was disposed of meanwhile.
__attribute__((always_inline)) inline void Hold_Release(const void* object) {
    if (g_Holds.count > 0) {
        const HoldEntry& newest = g_Holds.entries[g_Holds.count - 1];
        if (newest.object == object && newest.count == 1 && !newest.deleter) {
            --g_Holds.count;
            return;
        }
    }
    Hold_ReleaseAny(object);
}

inline bool Hold_IsHeld(const void* object) { return object && Hold_Find(object) != nullptr; }
// Frees the object now when nothing holds it, else when its last hold ends. The caller has already
// taken it out of its table.
void Hold_Dispose(void* object, HoldDeleter deleter);
// Objects disposed of while held and not freed yet (for tests and leak checks).
int32_t Hold_PendingCount();

// A held object for the length of a scope; empty (false) when the lookup found nothing.
template <class T>
class Held {
public:
    Held() = default;
    __attribute__((always_inline)) explicit Held(T* object) : m_object(object) {
        if (m_object) Hold_Take(m_object);
    }
    __attribute__((always_inline)) ~Held() {
        if (m_object) Hold_Release(m_object);
    }
    Held(Held&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    Held& operator=(Held&& other) noexcept {
        if (this != &other) {
            if (m_object) Hold_Release(m_object);
            m_object = other.m_object;
            other.m_object = nullptr;
        }
        return *this;
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    explicit operator bool() const { return m_object != nullptr; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    T* get() const { return m_object; }

private:
    T* m_object = nullptr;
};
