// The collector proxy of a ds_* container: the script object that keeps the arrays and structs a
// container holds alive, from the first such value stored until the container is cleared or destroyed.
#pragma once
#include <cstdint>

class CDsGCProxy;
class CScriptObject;

// A new proxy for the container (kind 1-6), held in the global object set; null when the collector
// cannot hold one.
CDsGCProxy* DsGCProxy_Create(int32_t kind, void* container);
// The container is gone or emptied: the proxy stops marking, leaves the global set (the collector frees
// it later) and the container forgets it. Null is ignored.
void DsGCProxy_Release(CDsGCProxy** proxy);
// The proxy's container kind (-1 once released) and its container.
int32_t DsGCProxy_Kind(const CDsGCProxy* proxy);
void* DsGCProxy_Container(const CDsGCProxy* proxy);
// Makes the proxy (or null) the top collector root for a store, and takes it off again.
void DsGCProxy_PushRoot(CDsGCProxy* proxy);
void DsGCProxy_PopRoot();

// The collector's root stack (its owner defines these; weak stand-ins keep this module linking first).
void GC_PushRoot(CScriptObject* object);
void GC_PopRoots(int32_t count);
