// The container collector proxy: creation into the global object set, marking of the container's values
// for the collector, release when the container is cleared or destroyed, and the store-time root.
#include "Files/Support/Support_DsGCProxy.h"

#include "Files/Support/Support_Data_Structures.h"
#include "Platform/GC.h"
#include "Platform/MethodObject.h"

CDsGCProxy::CDsGCProxy(int32_t kind, void* owner) : CScriptObject(0, KIND_UNSET), containerKind(kind), container(owner) {
    Register(OBJECT_KIND_NATIVE);
    ObjectSet_AddGlobal(this);
}

bool CDsGCProxy::GCMark(uint32_t* reachable, int32_t capacity) {
    if (!CScriptObject::GCMark(reachable, capacity)) return false;
    if (DsMarkValuesFn marker = Ds_GetMarker(containerKind)) marker(container);
    return true;
}

void CDsGCProxy::Free(bool flag) {
    PrepareFree();
    FreeMembers(this, flag, nullptr);
    delete this;
}

void CDsGCProxy::FreeOnGCThread(bool flag, GCDeferredContext* context) {
    FreeMembers(this, flag, context);
    delete this;
}

CDsGCProxy* DsGCProxy_Create(int32_t kind, void* container) { return new CDsGCProxy(kind, container); }

void DsGCProxy_Release(CDsGCProxy** proxy) {
    if (!proxy || !*proxy) return;
    (*proxy)->containerKind = -1;
    (*proxy)->container = nullptr;
    ObjectSet_RemoveGlobal(*proxy);
    *proxy = nullptr;
}

DsRootScope::DsRootScope(CScriptObject* object) {
    int32_t before = g_GC.rootStackCount;
    GC_PushRoot(object);
    m_pushed = g_GC.rootStackCount > before;
}

DsRootScope::~DsRootScope() {
    if (m_pushed) GC_PopRoots(1);
}
