// The layer, element, tilemap, legacy tile and sequence-element built-ins, and the frame they share:
// the preset result, the argument-count test, the room they act on (the target room when it exists,
// else the current one), the layer argument (a string is always a name, anything else an id) and
// the element argument (by id through the room's last-found element).
#pragma once
#include <cstdint>

#include "Files/Room/Room_Layers.h"
#include "Platform/RValue.h"

class CInstance;
class CRoom;

// Registers the whole layer family (184 names) in its fixed order.
void Function_Layer_Init();

namespace layerfn {

// Raises "NAME() - wrong number of arguments" and gives false when argc differs from want.
bool CountIs(int32_t argc, int32_t want, const char* name);
// The same with a text of the member's own.
bool CountIsOr(int32_t argc, int32_t want, const char* text);
// The count a member with a shorter form was given: the interpreter pads a call to the registered
// count with undefined values, so trailing undefined arguments past `least` count as absent.
int32_t GivenCount(int32_t argc, const RValue* args, int32_t least);
// The layer the argument names in the room (null room: none).
CLayer* FindLayer(CRoom* room, const RValue* arg);
// A layer argument read ahead of the look-up (convert, then look): a string is a name (name set),
// anything else an id.
struct LayerKey {
    const char* name;
    int32_t id;
};
LayerKey ReadLayer(const RValue* arg);
CLayer* FindLayer(CRoom* room, const LayerKey& key);
// The element of that id and kind (0 any) in the room; another kind counts as missing.
CLayerElement* FindElementById(CRoom* room, int32_t id, int32_t kind);
// The element with the id the argument holds, of that kind (0 any); another kind counts as missing.
CLayerElement* FindElement(CRoom* room, const RValue* arg, int32_t kind);
// The element's instance when it is bound and still the one registered under its id.
CInstance* BoundInstance(CLayerElement* element);
// The first element of the layer with that id, or null.
CLayerElement* LayerElementById(CLayer* layer, int32_t id);
// The first named element whose name equals `name` (ASCII case ignored), or null.
CLayerElement* LayerElementByName(CLayer* layer, const char* name);

template <class E>
E* ElementOf(CRoom* room, const RValue* args) {
    return static_cast<E*>(FindElement(room, args, E::KIND));
}

}  // namespace layerfn

// The groups' registrars' tables, in order (each entry name, routine, argument count).
struct LayerBuiltin {
    const char* name;
    void (*routine)(RValue*, CInstance*, CInstance*, int32_t, RValue*);
    int32_t argc;
};
// Every name of the family in registration order (184 entries).
const LayerBuiltin* Layer_Builtins(int32_t* count);

// The groups, each in its own order: the layer members (the first 38, then the two instance
// activation members), the background and sprite members, the tilemap members up to
// tilemap_set_at_pixel and after the tile-set ones, and the legacy tile and sequence members.
extern const LayerBuiltin g_LayerMembers[];
extern const int32_t g_LayerMemberCount;
extern const LayerBuiltin g_LayerActivationMembers[];
extern const int32_t g_LayerActivationMemberCount;
extern const LayerBuiltin g_LayerElementMembers[];
extern const int32_t g_LayerElementMemberCount;
extern const LayerBuiltin g_TilemapFirstMembers[];
extern const int32_t g_TilemapFirstMemberCount;
extern const LayerBuiltin g_TilemapMembers[];
extern const int32_t g_TilemapMemberCount;
extern const LayerBuiltin g_LayerTileMembers[];
extern const int32_t g_LayerTileMemberCount;
