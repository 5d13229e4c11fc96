// The write barrier of a value copied into the container on top of the root stack, with its common
// case answered inline: the interpreter copies struct references on every read of a struct local or
// member, and the out-of-line barrier and root look-up cost more than the copy.
#pragma once
#include "Platform/GC.h"
#include "Platform/ScriptObject.h"

// GC_WriteBarrier(container, object) with the test that finds nothing to do made inline: nothing
// while no collection runs and the container is no older than the object, which is always so for an
// object just made (generation 0) that stores a reference. Made for each method value (its
// prototype, its constructor's static struct, its bound self), where the call cost more than the
// test; the rest is the out-of-line barrier's, which makes the same test again.
__attribute__((always_inline)) inline void GC_WriteBarrierInline(CScriptObject* container, CScriptObject* object) {
    if (!g_GC.enabled || !container || !object) return;
    if (!g_GC.inProgress && container->generation <= object->generation) return;
    GC_WriteBarrier(container, object);
}

// GC_WriteBarrier(GC_TopRoot(), object), whose work is nothing without a root container, or while no
// collection runs and the container is no older than the object (nothing to remember or mark).
// Inlined wherever the interpreter copies a reference: its common case is a few compares, less than
// the call would cost.
__attribute__((always_inline)) inline void GC_WriteBarrierTop(CScriptObject* object) {
    if (!g_GC.enabled || !object) return;
    const int32_t depth = g_GC.rootStackCount;
    // One compare for an empty stack and for a top pushed without room (GC_TopRoot names its stand-in).
    if (static_cast<uint32_t>(depth - 1) >= static_cast<uint32_t>(g_GC.rootStackCapacity)) {
        if (depth > 0) GC_WriteBarrier(GC_TopRoot(), object);
        return;
    }
    CScriptObject* container = g_GC.rootStack[depth - 1];
    if (!container || (!g_GC.inProgress && container->generation <= object->generation)) return;
    GC_WriteBarrier(container, object);
}
