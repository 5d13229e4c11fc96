// Holds on native objects (buffers, containers) that a built-in keeps while script may run: a value's
// toString or valueOf, a callback, a struct walk. Destroying a held object only takes it out of its
// table; its memory is freed when the last hold on it ends, so the built-in that looked it up finishes
// on a detached object and never touches freed memory. Main thread only, like the built-ins.
#pragma once
#include <cstdint>

using HoldDeleter = void (*)(void* object);

void Hold_Take(const void* object);
// Ends one hold; frees the object when that was its last hold and it was disposed of meanwhile.
void Hold_Release(const void* object);
bool Hold_IsHeld(const void* object);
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
    explicit Held(T* object) : m_object(object) {
        if (m_object) Hold_Take(m_object);
    }
    ~Held() {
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
