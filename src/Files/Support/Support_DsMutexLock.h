// The scoped lock on "DsMutex" that every section touching ds_map containers takes.
#pragma once

// Holds "DsMutex" (made on first use, recursive) for its scope, released on every way out,
// exceptions included.
class DsMutexLock {
public:
    DsMutexLock();
    ~DsMutexLock();
    DsMutexLock(const DsMutexLock&) = delete;
    DsMutexLock& operator=(const DsMutexLock&) = delete;
};
