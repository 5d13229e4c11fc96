// A record a native frame keeps while script may run under it (a value's toString or valueOf, a
// callback, a struct walk): holding it keeps the built-in guard up, so a record that script destroys
// meanwhile is only taken out of its table, and freed when the last guard ends. Built-ins are
// guarded already; Held also covers the run-time's own walks that run script outside any built-in.
#pragma once

#include "Files/Code/Code_Guard.h"

// A held record for the length of a scope; empty (false) when the lookup found nothing.
template <class T>
class Held {
public:
    Held() = default;
    explicit Held(T* object) : m_object(object) {
        if (m_object) Guard_Enter();
    }
    ~Held() {
        if (m_object) Guard_Leave();
    }
    Held(Held&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    Held& operator=(Held&& other) noexcept {
        if (this != &other) {
            if (m_object) Guard_Leave();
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
