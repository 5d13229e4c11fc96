// The collector proxy of a ds_* container: the script object that keeps the arrays and structs a
// container holds alive, from the first such value stored until the container is cleared or destroyed.
#pragma once
#include <cstdint>

#include "Platform/ScriptObject.h"

class CDsGCProxy : public CScriptObject {
public:
    int32_t containerKind;  // 1-6, or -1 once the container is gone
    void* container;

    CDsGCProxy(int32_t kind, void* owner);
    // Marks the container's values (through the marker registered for its kind) when newly marked.
    bool GCMark(uint32_t* reachable, int32_t capacity) override;
    void Free(bool flag) override;
    void FreeOnGCThread(bool flag, GCDeferredContext* context) override;
};

// A new proxy for the container, held in the global object set so that it lives as long as the container.
CDsGCProxy* DsGCProxy_Create(int32_t kind, void* container);
// The container is gone or emptied: the proxy stops marking, leaves the global set (the collector frees
// it later) and the container forgets it. Null is ignored.
void DsGCProxy_Release(CDsGCProxy** proxy);

// Keeps an object (or nothing) the top collector root for a scope. The root is taken off only when it was
// put on, so a collector that is off takes no one else's root away.
class DsRootScope {
public:
    explicit DsRootScope(CScriptObject* object);
    ~DsRootScope();
    DsRootScope(const DsRootScope&) = delete;
    DsRootScope& operator=(const DsRootScope&) = delete;

private:
    bool m_pushed;
};
