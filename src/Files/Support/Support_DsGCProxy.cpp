// The container collector proxy. Until the script-object module is linked in, no array or struct can
// be stored, so no proxy is ever needed: these answers keep the containers working meanwhile.
#include "Files/Support/Support_DsGCProxy.h"

__attribute__((weak)) void GC_PushRoot(CScriptObject*) {}
__attribute__((weak)) void GC_PopRoots(int32_t) {}

CDsGCProxy* DsGCProxy_Create(int32_t, void*) { return nullptr; }
void DsGCProxy_Release(CDsGCProxy** proxy) {
    if (proxy) *proxy = nullptr;
}
int32_t DsGCProxy_Kind(const CDsGCProxy*) { return -1; }
void* DsGCProxy_Container(const CDsGCProxy*) { return nullptr; }
void DsGCProxy_PushRoot(CDsGCProxy*) {}
void DsGCProxy_PopRoot() {}
