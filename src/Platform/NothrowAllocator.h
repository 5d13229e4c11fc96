// An allocator for containers the program can do without (an index kept beside a list): a refused
// request reaches the container as std::bad_alloc, never as the out-of-memory error the manager's
// report may raise, so the owner can drop the container and carry on, its other state untouched.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

template <class T>
struct NothrowAllocator {
    using value_type = T;
    NothrowAllocator() = default;
    template <class U>
    NothrowAllocator(const NothrowAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        if (void* p = ::operator new(n * sizeof(T), std::nothrow)) return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    void deallocate(T* p, size_t) noexcept { ::operator delete(p); }
    template <class U>
    bool operator==(const NothrowAllocator<U>&) const noexcept {
        return true;
    }
};
