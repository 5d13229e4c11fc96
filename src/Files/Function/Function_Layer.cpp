// The frame every layer built-in shares, the members that act on layers as a whole, and the
// registrar of the whole family.
#include "Files/Function/Function_Layer.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_ArgNumbers.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Function/Function_Tileset.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Main.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/ScriptArray_Results.h"

// ---- The frame ----

namespace layerfn {

// Reports a wrong count under the member's script name. Error_Report can return when errors are
// silent, so a caller must stop on false instead of going on to read arguments that may not be
// there.
bool CountIs(int32_t argc, int32_t want, const char* name) {
    if (argc == want) return true;
    Error_Report("%s() - wrong number of arguments", name);
    return false;
}

// The same test for members whose message has its own wording: the whole text is passed instead of
// just the name.
bool CountIsOr(int32_t argc, int32_t want, const char* text) {
    if (argc == want) return true;
    Error_Report("%s", text);
    return false;
}

// Drops undefined arguments from the end, but not below `least`, so an optional argument passed as
// undefined counts as left out. With least = 1, (100, undefined) gives 1. The count stops at the
// first other value from the end, so (100, undefined, 5) stays 3.
int32_t GivenCount(int32_t argc, const RValue* args, int32_t least) {
    while (argc > least && args[argc - 1].Kind() == KIND_UNDEFINED) --argc;
    return argc;
}

CLayer* FindLayer(CRoom* room, const RValue* arg) {
    // Without a room the argument is not even converted, so an argument of a wrong kind goes
    // unnoticed then.
    if (!room) return nullptr;
    return FindLayer(room, ReadLayer(arg));
}

// Finds an element anywhere in the room by the id in the argument. A kind of 0 accepts every kind.
CLayerElement* FindElement(CRoom* room, const RValue* arg, int32_t kind) {
    if (!room) return nullptr;
    return FindElementById(room, PZGI32(arg, 0), kind);
}

// The live instance behind an instance element, or null for every other element. Loops over a
// layer can pass each element through it and skip the nulls.
CInstance* BoundInstance(CLayerElement* element) {
    if (!element || element->kind != LAYER_ELEMENT_INSTANCE) return nullptr;
    auto* ie = static_cast<CInstanceElement*>(element);
    if (!ie->instance) return nullptr;
    // The pointer is trusted only if the element's instance id still leads to the same instance.
    // It is compared, not read, so a stale pointer gives null here.
    return Instance_Find(ie->instanceId) == ie->instance ? ie->instance : nullptr;
}

// Searches this one layer only, where FindElementById searches the whole room. A null layer simply
// gives null.
CLayerElement* LayerElementById(CLayer* layer, int32_t id) {
    for (CLayerElement* e = layer ? layer->first : nullptr; e; e = e->next)
        if (e->id == id) {
            // Noted only on a hit, when a looked-up pointer is about to be handed out. Its
            // counterpart, Guard_HoldsNothing, opens the built-ins that create, copy or change
            // instances, whose events need such look-ups to be over.
            Guard_Hold();
            return e;
        }
    return nullptr;
}

// Compares without regard to case, so "Clouds" finds "clouds". Elements without a name are passed
// over, and of several with the same name the first in the list wins.
CLayerElement* LayerElementByName(CLayer* layer, const char* name) {
    if (!layer || !name) return nullptr;
    for (CLayerElement* e = layer->first; e; e = e->next)
        if (e->name && strcasecmp(e->name, name) == 0) {
            Guard_Hold();
            return e;
        }
    return nullptr;
}

// Turns the argument into a key without looking anything up. A member with more arguments can then
// convert them all first and hold no layer pointer meanwhile. Only the kind decides: the string
// "12" is a name, the number 12 an id.
LayerKey ReadLayer(const RValue* arg) {
    if (arg->Kind() == KIND_STRING) return {PZGS(arg, 0), 0};
    return {nullptr, PZGI32(arg, 0)};
}

CLayer* FindLayer(CRoom* room, const LayerKey& key) {
    if (!room) return nullptr;
    // A non-null name decides alone and the id is ignored. An empty name finds no layer, even if
    // some layer has an empty name.
    if (key.name) return *key.name ? Layer_FindByName(room, key.name) : nullptr;
    return Layer_FindById(room, key.id);
}

CLayerElement* FindElementById(CRoom* room, int32_t id, int32_t kind) {
    if (!room) return nullptr;
    CLayerElement* e = Layer_FindElement(room, id, nullptr);
    if (!e || (kind != 0 && e->kind != kind)) return nullptr;
    // A caller that asks for backgrounds may use data without testing it, because one without data
    // counts as not found. With kind 0 such an element is still returned.
    if (kind == LAYER_ELEMENT_BACKGROUND && !static_cast<CBackgroundElement*>(e)->data) return nullptr;
    return e;
}

}  // namespace layerfn

namespace {

// A member's arguments: the shape every built-in has.
#define LAYER_ARGS RValue *result, CInstance *self, CInstance *other, int32_t argc, RValue *args

// Printed through "%s", so the text is never taken as a format.
void Say(const char* text) { ConsoleChannel.Printf("%s", text); }

// The layer of a one-layer-argument member, after its preset and count test; null (with the
// member's reaction done) when there is none. `missing` is printed when not null.
CLayer* LayerOf(int32_t argc, RValue* args, int32_t want, const char* name, const char* missing) {
    // The count is tested before args is touched, so the layer argument is known to exist. A wrong
    // count reports its own error and does not print `missing` as well.
    if (!layerfn::CountIs(argc, want, name)) return nullptr;
    CLayer* layer = layerfn::FindLayer(Layer_GetTargetRoom(), args);
    if (!layer && missing) Say(missing);
    return layer;
}

// LayerOf for a member whose other arguments are numbers: all are converted before the look-up.
CLayer* LayerOfNumbers(int32_t argc, RValue* args, int32_t want, const char* name, const char* missing) {
    if (!layerfn::CountIs(argc, want, name)) return nullptr;
    // Must stay ahead of the look-up: the caller then reads its number from an argument that is
    // already converted, with the layer pointer in hand.
    Arg_NumbersFirst(args, argc);
    CLayer* layer = layerfn::FindLayer(Layer_GetTargetRoom(), args);
    if (!layer && missing) Say(missing);
    return layer;
}

void SetRealArray(RValue* result, const std::vector<double>& values) {
    // Most callers have put -1 in the result by now; it is cleared before the array is made in its
    // place. An empty list gives an empty array, not -1.
    RValue_SetUndefined(result);
    CreateRealArray(result, int32_t(values.size()), values.data());
}

// ---- Lookups ----

void F_LayerGetId(LAYER_ARGS) {
    // The default answer is set first, here and in the members below, so every early return leaves
    // the script with a defined value.
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 1, "layer_get_id")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    const char* name = PZGS(args, 0);
    // An empty name is not looked up and answers -1.
    if (CLayer* layer = name && *name ? Layer_FindByName(room, name) : nullptr) RValue_SetReal(result, layer->id);
}

// Always answers with an array. When there is no room, the count is wrong or no layer matches, it
// is the single entry -1, so a script can read entry 0 without testing the length.
void F_LayerGetIdAtDepth(LAYER_ARGS) {
    CRoom* room = Layer_GetTargetRoom();
    std::vector<double> ids;
    if (room) {
        if (argc != 1) {
            Error_Report("layer_get_id_at_depth() - takes a single argument");
        } else {
            const int32_t depth = PZGI32(args, 0);
            // Starts at the first layer of this depth and stops at the first one that differs, so
            // it relies on layers of equal depth standing next to each other in the list. Dynamic
            // layers are left out, as in layer_get_all.
            for (CLayer* l = Layer_FirstAtDepth(room, depth); l && l->depth == depth; l = l->next)
                if (!l->dynamic) ids.push_back(l->id);
        }
    }
    if (ids.empty()) ids.push_back(-1);
    SetRealArray(result, ids);
}

void F_LayerGetDepth(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (CLayer* l = LayerOf(argc, args, 1, "layer_get_depth", "layer_get_depth() - layer not found in current room\n"))
        RValue_SetReal(result, l->depth);
}

void F_LayerCreate(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    // The name is optional: layer_create(100, undefined) is treated like layer_create(100) and
    // gets a generated name.
    argc = layerfn::GivenCount(argc, args, 1);
    if (argc < 1) {
        Error_Report("layer_create() - must have at least 1 argument");
        return;
    }
    const int32_t depth = PZGI32(args, 0);
    const char* name = argc >= 2 ? PZGS(args, 1) : nullptr;
    CLayer* layer = Layer_Create(Layer_GetTargetRoom(), depth, name);
    if (!layer) {
        Error_Report("layer_create() - can't create layer");
        return;
    }
    // A name is made up from the id in hexadecimal: layer 26 becomes "_layer_1a". This has to wait
    // until the layer exists, as the id comes from it. Eight hex digits, the prefix and the
    // terminator take 16 characters, well inside the buffer.
    if (!name) {
        char text[32];
        std::snprintf(text, sizeof text, "%s_%x", "_layer", static_cast<unsigned>(layer->id));
        // The text buffer ends with this block, so the layer is given a heap copy to own.
        layer->name.Own(pz_strdup(text));
    }
    RValue_SetReal(result, layer->id);
}

// Answers -1 whether or not a layer was destroyed, so the result tells a script nothing.
void F_LayerDestroy(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (CLayer* l = LayerOf(argc, args, 1, "layer_destroy", "layer_destroy() - layer not found in current room\n"))
        Layer_Destroy(Layer_GetTargetRoom(), l->id);
}

// Each instance's destroy event may destroy, move or add elements, destroy the layer or change the
// target room. The walk stays in the room it started in and visits only the instance elements the
// layer held at the start: each is found again by id after every event (gone or moved: skipped), and
// an instance an event puts on the layer is left alone.
void F_LayerDestroyInstances(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIsOr(argc, 1, "layer_destroy_instances() - takes one argument")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    CLayer* layer = layerfn::FindLayer(room, args);
    if (!layer) {
        Say("layer_destroy_instances() - can't find specified layer\n");
        return;
    }
    // Records how the room was reached, as the current room or through the target index. The loop
    // can then repeat that step and see whether it still leads to the same room, even if an event
    // has changed the target.
    const bool current = room == CurrentRoom;
    const int32_t roomIndex = g_LayerTargetRoom;
    const int32_t id = layer->id;
    // Ids and not pointers are collected, since an event may free any of the elements before its
    // turn comes.
    std::vector<int32_t> elements;
    for (CLayerElement* e = layer->first; e; e = e->next)
        if (e->kind == LAYER_ELEMENT_INSTANCE) elements.push_back(e->id);
    for (int32_t elementId : elements) {
        // The room itself may have been left: a pointer that is no longer the room's is not read.
        if ((current ? CurrentRoom : Room_Get(roomIndex)) != room) return;
        // The layer is looked up again for each element, as the event before may have destroyed
        // it. One already in the middle of being destroyed ends the walk too.
        layer = Layer_FindById(room, id);
        if (!layer || layer->beingDestroyed) return;
        CLayer* on = nullptr;
        CLayerElement* e = Layer_FindElement(room, elementId, &on);
        // Skips an element that is gone, has moved to another layer or is no longer an instance
        // element, and goes on with the rest.
        if (!e || on != layer || e->kind != LAYER_ELEMENT_INSTANCE) continue;
        Layer_RemoveElementFromLayer(room, layer, e, true);
    }
}

// Works in two ways. In the current room the live instance itself is taken off its old layer and
// put on the new one. In any other room only the instance id is recorded, in an element of the
// room's layer. Success also answers -1.
void F_LayerAddInstance(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 2, "layer_add_instance")) return;
    const layerfn::LayerKey key = layerfn::ReadLayer(args);
    const int32_t id = PZGI32(args, 1);
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = layerfn::FindLayer(room, key);
    if (!layer) {
        Error_Report("layer_add_instance() - could not find specified layer in current room");
        return;
    }
    if (room == CurrentRoom) {
        // A negative id cannot name an instance, so it is not looked up and is reported as not
        // found.
        CInstance* instance = id >= 0 ? Instance_Find(id) : nullptr;
        if (!instance) {
            Error_Report("layer_add_instance() - could not find specified instance");
            return;
        }
        if (instance->instFlags & INSTFLAG_ON_LAYER) {
            // Taking it off the dynamic layer it is alone on would destroy the very layer it joins.
            if (instance->layerId == layer->id) return;
            if (CLayer* from = Layer_FindById(room, instance->layerId)) {
                Layer_RemoveInstanceFromLayer(room, from, instance);
            } else {
                // The instance says it is on a layer the room no longer has. There is no list to
                // take it from, so its own marks are cleared by hand before it joins the new
                // layer.
                instance->instFlags &= ~INSTFLAG_ON_LAYER;
                instance->layerId = -1;
            }
        }
        // The removal may have destroyed an emptied dynamic layer: only the looked-up one is used.
        if (CLayer* target = Layer_FindById(room, layer->id)) Layer_AddInstanceToLayer(room, target, instance);
        return;
    }
    // The room's table leads from an instance id to its element, so the old layer is found without
    // a walk over all layers. Null means the id has no element yet.
    void** found = room->instanceElementLookup.Find(id);
    if (found) {
        auto* e = static_cast<CInstanceElement*>(*found);
        // Already on the wanted layer: nothing is removed or added, so the element keeps its id
        // and its place.
        if (e->layer == layer) return;
        if (e->layer && e->layer->id != -1)
            if (CLayer* from = Layer_FindById(room, e->layer->id)) Layer_RemoveInstanceIdFromLayer(room, from, id);
    }
    layer = Layer_FindById(room, layer->id);
    if (!layer) return;
    // A fresh element stands for the instance. Both ids are filled in before it is linked:
    // instanceId says which instance it is for, while id is the element's own number, the one the
    // element members take.
    auto* e = static_cast<CInstanceElement*>(LayerElement_Take(LAYER_ELEMENT_INSTANCE));
    e->instanceId = id;
    e->id = LayerElement_TakeId();
    Layer_LinkElement(room, layer, e, false);
}

// Accepts an instance id or an object index as its second argument. The layer and the number are
// both read before the layer is looked up.
void F_LayerHasInstance(LAYER_ARGS) {
    RValue_SetBool(result, false);
    if (!layerfn::CountIs(argc, 2, "layer_has_instance")) return;
    const layerfn::LayerKey key = layerfn::ReadLayer(args);
    const int32_t value = PZGI32(args, 1);
    CLayer* layer = layerfn::FindLayer(Layer_GetTargetRoom(), key);
    if (!layer) {
        Say("layer_has_instance() - could not find specified layer in current room\n");
        return;
    }
    // Instance ids start at 100000, so 100003 is looked up as an instance and 7 is taken as an
    // object index.
    if (value > 99999) {
        CInstance* i = Instance_Find(value);
        if (!i) {
            Say("layer_has_instance() - could not find specified instance\n");
            return;
        }
        // Both marks must agree: a layerId left behind without the flag does not count as being on
        // the layer.
        RValue_SetBool(result, (i->instFlags & INSTFLAG_ON_LAYER) && i->layerId == layer->id);
        return;
    }
    for (CLayerElement* e = layer->first; e; e = e->next) {
        CInstance* i = layerfn::BoundInstance(e);
        if (!i) continue;
        // Matches an instance of the object itself or of any object descended from it; the first
        // match settles the answer.
        if (i->objectIndex == value || (i->object && i->object->IsDescendantOf(value))) {
            RValue_SetBool(result, true);
            return;
        }
    }
}

// ---- Properties ----

void F_LayerSetVisible(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (CLayer* l = LayerOfNumbers(argc, args, 2, "layer_set_visible",
                            "layer_set_visible() - could not find specified layer in current room\n"))
        l->visible = PZGB(args, 1);
}

// A missing layer reads as hidden; the printed line is what tells the two apart.
void F_LayerGetVisible(LAYER_ARGS) {
    RValue_SetReal(result, 0);
    if (CLayer* l = LayerOf(argc, args, 1, "layer_get_visible",
                            "layer_get_visible() - could not find specified layer in current room\n"))
        RValue_SetReal(result, l->visible ? 1 : 0);
}

void F_LayerExists(LAYER_ARGS) {
    RValue_SetReal(result, 0);
    // No text is passed, because a missing layer is an ordinary answer here. A wrong argument
    // count is still an error.
    if (LayerOf(argc, args, 1, "layer_exists", nullptr)) RValue_SetReal(result, 1);
}

// The silent setters and getters of one f32 field.
template <float CLayer::*Field>
void SetField(RValue* result, int32_t argc, RValue* args, const char* name) {
    // The field is chosen at compile time through the member pointer, so the layer_x and
    // layer_hspeed setters share this body. The result is -1 whether or not the layer was found.
    RValue_SetReal(result, -1);
    if (CLayer* l = LayerOfNumbers(argc, args, 2, name, nullptr)) l->*Field = PZGF(args, 1);
}
template <float CLayer::*Field>
void GetField(RValue* result, int32_t argc, RValue* args, const char* name) {
    // A missing layer gives 0, the same as a field that is 0; a script that needs the difference
    // has to ask layer_exists.
    RValue_SetReal(result, 0);
    if (CLayer* l = LayerOf(argc, args, 1, name, nullptr)) RValue_SetReal(result, l->*Field);
}

void F_LayerX(LAYER_ARGS) { SetField<&CLayer::xOffset>(result, argc, args, "layer_x"); }
void F_LayerY(LAYER_ARGS) { SetField<&CLayer::yOffset>(result, argc, args, "layer_y"); }
void F_LayerGetX(LAYER_ARGS) { GetField<&CLayer::xOffset>(result, argc, args, "layer_get_x"); }
void F_LayerGetY(LAYER_ARGS) { GetField<&CLayer::yOffset>(result, argc, args, "layer_get_y"); }
void F_LayerHSpeed(LAYER_ARGS) { SetField<&CLayer::hSpeed>(result, argc, args, "layer_hspeed"); }
void F_LayerVSpeed(LAYER_ARGS) { SetField<&CLayer::vSpeed>(result, argc, args, "layer_vspeed"); }
void F_LayerGetHSpeed(LAYER_ARGS) { GetField<&CLayer::hSpeed>(result, argc, args, "layer_get_hspeed"); }
void F_LayerGetVSpeed(LAYER_ARGS) { GetField<&CLayer::vSpeed>(result, argc, args, "layer_get_vspeed"); }

// Uses LayerOf and not LayerOfNumbers, because the second argument must reach the layer as the
// value it is, without being turned into a number.
void F_LayerScriptBegin(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (CLayer* l = LayerOf(argc, args, 2, "layer_script_begin", nullptr)) {
        Layer_SetBeginScript(l, &args[1]);
        Layer_EnsureScriptInstance(l);
    }
}
void F_LayerScriptEnd(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (CLayer* l = LayerOf(argc, args, 2, "layer_script_end", nullptr)) {
        Layer_SetEndScript(l, &args[1]);
        Layer_EnsureScriptInstance(l);
    }
}
void F_LayerShader(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (CLayer* l = LayerOfNumbers(argc, args, 2, "layer_shader", nullptr)) l->shader = PZGI32(args, 1);
}

// Gives a script value back to the game. A layer with no script set holds undefined or an unset
// value, and both read as -1.
void CopyScript(RValue* result, const RValue& stored) {
    if (stored.Kind() == KIND_UNDEFINED || stored.Kind() == KIND_UNSET)
        RValue_SetReal(result, -1);
    else
        RValue_Copy(result, &stored);
}
void F_LayerGetScriptBegin(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (CLayer* l = LayerOf(argc, args, 1, "layer_get_script_begin", nullptr)) CopyScript(result, l->beginScript);
}
void F_LayerGetScriptEnd(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (CLayer* l = LayerOf(argc, args, 1, "layer_get_script_end", nullptr)) CopyScript(result, l->endScript);
}
void F_LayerGetShader(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (CLayer* l = LayerOf(argc, args, 1, "layer_get_shader", nullptr)) RValue_SetReal(result, l->shader);
}

// ---- Target room ----

void F_LayerSetTargetRoom(LAYER_ARGS) {
    // Only stores the index; no room is looked up here. The members that work on the target room
    // call Layer_GetTargetRoom each time, so the choice holds until it is set again or reset.
    // Without an argument nothing changes.
    if (argc >= 1) g_LayerTargetRoom = PZGI32(args, 0);
}
void F_LayerGetTargetRoom(LAYER_ARGS) { RValue_SetReal(result, g_LayerTargetRoom); }
void F_LayerResetTargetRoom(LAYER_ARGS) { g_LayerTargetRoom = -1; }

// ---- Lists ----

void F_LayerGetAll(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIsOr(argc, 0, "layer_get_all() - doesn't take any arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    std::vector<double> ids;
    // Lists the layers in the room's own order without the dynamic ones. A room that has none to
    // list gives an empty array, while -1 means there was no room.
    for (CLayer* l = room->layers.first; l; l = l->next)
        if (!l->dynamic) ids.push_back(l->id);
    SetRealArray(result, ids);
}

void F_LayerGetAllElements(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIsOr(argc, 1, "layer_get_all_elements() - takes one argument")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    CLayer* layer = layerfn::FindLayer(room, args);
    if (!layer) {
        Say("layer_get_all_elements() - can't find specified layer\n");
        return;
    }
    std::vector<double> ids;
    // A negative count would turn into a huge size_t, hence the max. The number is only a hint:
    // the list may end up shorter because of the elements skipped below.
    ids.reserve(size_t(std::max(layer->elementCount, 0)));
    for (CLayerElement* e = layer->first; e; e = e->next) {
        if (e->kind == LAYER_ELEMENT_INSTANCE) {
            const CInstance* i = static_cast<CInstanceElement*>(e)->instance;
            // Destroyed instances, and those waiting for it, can still be linked to the layer and
            // are left out. Deactivated ones are listed, and so is an element with no instance
            // pointer.
            if (i && (i->instFlags & (INSTFLAG_DESTROYED | INSTFLAG_DEFERRED_DESTROY))) continue;
        }
        ids.push_back(e->id);
    }
    SetRealArray(result, ids);
}

void F_LayerGetName(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIsOr(argc, 1, "layer_get_name() - takes a layer name or ID")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    CLayer* layer = layerfn::FindLayer(room, args);
    if (!layer) {
        Say("layer_get_name() - can't find specified layer\n");
        return;
    }
    // An unnamed layer answers an empty string; -1 is kept for the cases where no layer was found.
    RValue_SetString(result, layer->name ? layer->name : "");
}

void F_LayerDepth(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIsOr(argc, 2, "layer_depth() - wrong number of parameters")) return;
    const layerfn::LayerKey key = layerfn::ReadLayer(args);
    const int32_t depth = PZGI32(args, 1);
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    CLayer* layer = layerfn::FindLayer(room, key);
    if (!layer) {
        Say("layer_depth() - can't find specified layer\n");
        return;
    }
    // With the depth unchanged the layer is not moved and its instances are not queued as changed.
    if (layer->depth == depth) return;
    Layer_SetDepth(room, layer, depth, false);
    for (CLayerElement* e = layer->first; e; e = e->next)
        if (CInstance* i = layerfn::BoundInstance(e)) {
            // The instances follow their layer. Each gets the new depth and is added to the list
            // of instances whose depth changed, so that the change can be picked up from there.
            // Elements without a live instance are passed over.
            i->depth = float(depth);
            InstanceArray_Append(&g_InstanceDepthChanged, i);
        }
}

// ---- Elements ----

CLayerElement* ElementOrSay(int32_t argc, RValue* args, const char* name, const char* countText, CRoom** room) {
    // The room is handed back only after the count test, so callers start it at null. Each failure
    // reports or prints its own message, and the caller just returns on null.
    if (!layerfn::CountIsOr(argc, 1, countText)) return nullptr;
    *room = Layer_GetTargetRoom();
    if (!*room) {
        ConsoleChannel.Printf("%s() - room is invalid\n", name);
        return nullptr;
    }
    CLayerElement* e = layerfn::FindElement(*room, args, 0);
    if (!e) ConsoleChannel.Printf("%s() - can't find specified element\n", name);
    return e;
}

void F_LayerGetElementLayer(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    CRoom* room = nullptr;
    CLayerElement* e = ElementOrSay(argc, args, "layer_get_element_layer",
                                    "layer_get_element_layer() - takes a single parameter", &room);
    if (!e) return;
    // Found in the room but linked to no layer: the answer stays -1 rather than reading through a
    // null layer.
    if (!e->layer) {
        Say("layer_get_element_layer() - element is not on a valid layer\n");
        return;
    }
    RValue_SetReal(result, e->layer->id);
}

void F_LayerGetElementType(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    CRoom* room = nullptr;
    if (CLayerElement* e = ElementOrSay(argc, args, "layer_get_element_type",
                                        "layer_get_element_type() - takes a single parameter", &room))
        RValue_SetReal(result, e->kind);
}

void F_LayerElementMove(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIsOr(argc, 2, "layer_element_move() - takes two parameters")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) {
        Say("layer_element_move() - room is invalid\n");
        return;
    }
    // The target is read as an id only: a layer name is not accepted here, unlike in the members
    // that go through FindLayer.
    const int32_t targetId = PZGI32(args, 1);
    CLayerElement* e = layerfn::FindElement(room, args, 0);
    if (!e) {
        Say("layer_element_move() - can't find specified element\n");
        return;
    }
    CLayer* target = Layer_FindById(room, targetId);
    if (!target) {
        Say("layer_element_move() - can't find target layer\n");
        return;
    }
    // Moving an element to the layer it is already on does nothing, so it keeps its place in that
    // layer's list.
    if (e->layer == target) return;
    CInstance* instance = layerfn::BoundInstance(e);
    Layer_UnlinkElement(e);
    // An instance keeps its own record of its layer, which has to change along with the element.
    // Otherwise layer_has_instance, which reads that record for an instance id, would still answer
    // for the old layer.
    if (instance) {
        instance->layerId = target->id;
        instance->instFlags |= INSTFLAG_ON_LAYER;
    }
    Layer_LinkElement(room, target, e, false);
    // Comes last, when the element is linked to its new layer and the instance already carries
    // that layer's id.
    if (instance) Layer_RepositionInstance(room, instance);
}

// ---- Forced depth ----

void F_LayerForceDrawDepth(LAYER_ARGS) {
    if (!layerfn::CountIsOr(argc, 2, "layer_force_draw_depth() - takes two parameters")) return;
    // Both values are stored on every call. Turning the forcing off therefore still replaces the
    // depth that layer_get_forced_depth reports.
    g_LayerForceDrawDepth = PZGB(args, 0);
    // Read as an int32, so no fraction survives, then clamped. The value reported later may
    // therefore differ from the one the script passed.
    g_LayerForcedDepth = GR_ClampDepth(float(PZGI32(args, 1)));
}
void F_LayerIsDrawDepthForced(LAYER_ARGS) { RValue_SetReal(result, g_LayerForceDrawDepth ? 1 : 0); }
void F_LayerGetForcedDepth(LAYER_ARGS) { RValue_SetReal(result, g_LayerForcedDepth); }

// ---- Activation ----

void F_InstanceDeactivateLayer(LAYER_ARGS) {
    // The result is 0 in every case, also when the layer is not found; that case prints nothing.
    RValue_SetReal(result, 0);
    CLayer* layer = LayerOf(argc, args, 1, "instance_deactivate_layer", nullptr);
    for (CLayerElement* e = layer ? layer->first : nullptr; e; e = e->next) {
        CInstance* i = layerfn::BoundInstance(e);
        if (!i) continue;
        // Walks from the front and ends at the first instance already deactivated, while
        // activation walks from the back and ends at the first active one. Both rely on the active
        // instances standing ahead of the deactivated ones in the list.
        if (i->instFlags & INSTFLAG_DEACTIVATED) break;
        i->Deactivate();
    }
}

void F_InstanceActivateLayer(LAYER_ARGS) {
    RValue_SetReal(result, 0);
    CLayer* layer = LayerOf(argc, args, 1, "instance_activate_layer", nullptr);
    for (CLayerElement* e = layer ? layer->last : nullptr; e; e = e->prev) {
        CInstance* i = layerfn::BoundInstance(e);
        if (!i) continue;
        if (!(i->instFlags & INSTFLAG_DEACTIVATED)) break;
        i->Activate();
    }
}

#undef LAYER_ARGS

}  // namespace

// Each row holds the script name, the routine and the argument count to register. layer_create is
// listed with 2 although its name is optional, and the routine itself works out how many were
// given. extern is needed because a const at namespace scope is otherwise local to its file.
extern const LayerBuiltin g_LayerMembers[] = {
    {"layer_get_id", F_LayerGetId, 1},
    {"layer_get_id_at_depth", F_LayerGetIdAtDepth, 1},
    {"layer_get_depth", F_LayerGetDepth, 1},
    {"layer_create", F_LayerCreate, 2},
    {"layer_destroy", F_LayerDestroy, 1},
    {"layer_destroy_instances", F_LayerDestroyInstances, 1},
    {"layer_add_instance", F_LayerAddInstance, 2},
    {"layer_has_instance", F_LayerHasInstance, 2},
    {"layer_set_visible", F_LayerSetVisible, 2},
    {"layer_get_visible", F_LayerGetVisible, 1},
    {"layer_exists", F_LayerExists, 1},
    {"layer_x", F_LayerX, 2},
    {"layer_y", F_LayerY, 2},
    {"layer_get_x", F_LayerGetX, 1},
    {"layer_get_y", F_LayerGetY, 1},
    {"layer_hspeed", F_LayerHSpeed, 2},
    {"layer_vspeed", F_LayerVSpeed, 2},
    {"layer_get_hspeed", F_LayerGetHSpeed, 1},
    {"layer_get_vspeed", F_LayerGetVSpeed, 1},
    {"layer_script_begin", F_LayerScriptBegin, 2},
    {"layer_script_end", F_LayerScriptEnd, 2},
    {"layer_shader", F_LayerShader, 2},
    {"layer_get_script_begin", F_LayerGetScriptBegin, 1},
    {"layer_get_script_end", F_LayerGetScriptEnd, 1},
    {"layer_get_shader", F_LayerGetShader, 1},
    {"layer_set_target_room", F_LayerSetTargetRoom, 1},
    {"layer_get_target_room", F_LayerGetTargetRoom, 0},
    {"layer_reset_target_room", F_LayerResetTargetRoom, 0},
    {"layer_get_all", F_LayerGetAll, 0},
    {"layer_get_all_elements", F_LayerGetAllElements, 1},
    {"layer_get_name", F_LayerGetName, 1},
    {"layer_depth", F_LayerDepth, 2},
    {"layer_get_element_layer", F_LayerGetElementLayer, 1},
    {"layer_get_element_type", F_LayerGetElementType, 1},
    {"layer_element_move", F_LayerElementMove, 2},
    {"layer_force_draw_depth", F_LayerForceDrawDepth, 2},
    {"layer_is_draw_depth_forced", F_LayerIsDrawDepthForced, 0},
    {"layer_get_forced_depth", F_LayerGetForcedDepth, 0},
};
// Worked out from the table, so a new row needs no change here.
extern const int32_t g_LayerMemberCount = int32_t(sizeof g_LayerMembers / sizeof g_LayerMembers[0]);

// Kept apart from the main table because Layer_Builtins places these two after the element
// members.
extern const LayerBuiltin g_LayerActivationMembers[] = {
    {"instance_activate_layer", F_InstanceActivateLayer, 1},
    {"instance_deactivate_layer", F_InstanceDeactivateLayer, 1},
};
// Written by hand: it must be changed along with the rows above.
extern const int32_t g_LayerActivationMemberCount = 2;

namespace {

// Layer_Builtins adds these with a count of 4 written at the call, so a new row here needs that
// number raised too.
const LayerBuiltin kTilesets[] = {
    {"tileset_get_texture", F_TilesetGetTexture, 1},
    {"tileset_get_uvs", F_TilesetGetUVs, 1},
    {"tileset_get_name", F_TilesetGetName, 1},
    {"tileset_get_info", F_TilesetGetInfo, 1},
};

}  // namespace

// Joins the groups of the whole family into one list on the first call and returns the same list
// afterwards. The caller gets a pointer into the static vector, which stays valid because nothing
// is added once it is filled.
const LayerBuiltin* Layer_Builtins(int32_t* count) {
    static std::vector<LayerBuiltin> all;
    if (all.empty()) {
        auto add = [](const LayerBuiltin* group, int32_t n) { all.insert(all.end(), group, group + n); };
        // The order of these calls is the order in which Function_Layer_Init registers the names,
        // so a group should not be moved without checking what depends on it.
        add(g_LayerMembers, g_LayerMemberCount);
        add(g_LayerElementMembers, g_LayerElementMemberCount);
        add(g_LayerActivationMembers, g_LayerActivationMemberCount);
        add(g_TilemapFirstMembers, g_TilemapFirstMemberCount);
        add(kTilesets, 4);
        add(g_TilemapMembers, g_TilemapMemberCount);
        add(g_LayerTileMembers, g_LayerTileMemberCount);
    }
    *count = int32_t(all.size());
    return all.data();
}

// Registers the joined list from front to back, so a member becomes callable simply by having a
// row in one of the tables.
void Function_Layer_Init() {
    int32_t count = 0;
    const LayerBuiltin* all = Layer_Builtins(&count);
    for (int32_t i = 0; i < count; ++i) Function_Register(all[i].name, all[i].routine, all[i].argc);
}
