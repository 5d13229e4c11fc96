// The background and sprite element built-ins: create, find, change, query and remove the
// background and sprite elements of a room's layers.
#include <algorithm>
#include <cmath>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_ArgNumbers.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Room/Room_Class.h"
#include "Platform/Instance.h"
#include "Files/TimeLine/Sequence_Events.h"

namespace {

// These routines share one frame: a preset goes into the result, the argument count is tested, the
// arguments are converted and the element is looked up in the target room, so an early return
// still leaves the script a defined value. Setters then write one field of the element and getters
// overwrite the preset with the field. The helpers and member-pointer templates carry that frame,
// which leaves most members a one-line choice of field, preset and name. Nothing is kept here
// between calls, as the state lives in the room's layers and elements. The table at the end ties
// script names to routines and argument counts.
#define LAYER_ARGS RValue *result, CInstance *, CInstance *, int32_t argc, RValue *args

// a wrapped into [0, m), in single precision; a itself when m is not positive.
float LayerFloatWrap(float a, float m) {
    // Dividing by zero in fmod would give NaN, so a sprite with no frames keeps the index as it
    // was passed.
    if (m <= 0) return a;
    // The inner fmod keeps the sign of a, so m is added and the remainder taken again: with m = 4,
    // -1 goes to -1, 3, 3 and 5 goes to 1, 5, 1. The outer fmod also catches a tiny negative a
    // whose sum with m rounds up to m itself, giving 0 and not m.
    return std::fmod(std::fmod(a, m) + m, m);
}

// An element member: preset, count, then the element of that kind (null: missing, silent). Every
// argument of these members is a number, converted before the element is looked up.
template <class E>
E* LayerElement(RValue* result, double preset, int32_t argc, RValue* args, int32_t want, const char* name) {
    // The preset must come before the count test, since the callers return without touching the
    // result when they get null.
    RValue_SetReal(result, preset);
    // A failed count and a missing element both come back as null, so callers cannot tell them
    // apart and only need one test.
    if (!layerfn::CountIs(argc, want, name)) return nullptr;
    // This pass makes the conversions happen even when the element turns out to be missing. The
    // setters read their value again from args afterwards, in the type of their own field.
    Arg_NumbersFirst(args, argc);
    return layerfn::ElementOf<E>(Layer_GetTargetRoom(), args);
}
// A getter with two presets: the second is written after a passing count test.
template <class E>
E* Getter(RValue* result, double first, double second, int32_t argc, RValue* args, const char* name) {
    // This value survives only when the count is wrong. For layer_background_get_xscale a wrong
    // count leaves -1, while an id that names no background leaves the second preset, 1.
    RValue_SetReal(result, first);
    if (!layerfn::CountIs(argc, 1, name)) return nullptr;
    RValue_SetReal(result, second);
    return layerfn::ElementOf<E>(Layer_GetTargetRoom(), args);
}

// Setters built on this never write the result again, so the script receives -1 on success as well
// as on failure. An element that has no data block is treated like a missing one.
LayerBackgroundData* Background(RValue* result, int32_t argc, RValue* args, int32_t want, const char* name) {
    CBackgroundElement* e = LayerElement<CBackgroundElement>(result, -1, argc, args, want, name);
    return e ? e->data : nullptr;
}
// An element without a data block leaves the second preset in the result, just as a missing
// element does.
LayerBackgroundData* BackgroundGet(RValue* result, double second, int32_t argc, RValue* args, const char* name) {
    CBackgroundElement* e = Getter<CBackgroundElement>(result, -1, second, argc, args, name);
    return e ? e->data : nullptr;
}

// ---- Layer members ----

// The element named as the layer decides: its id when it is of that kind, else -1.
void ElementNamedAsLayer(RValue* result, int32_t argc, RValue* args, const char* name, int32_t kind) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 1, name)) return;
    CLayer* layer = layerfn::FindLayer(Layer_GetTargetRoom(), args);
    // The layer's own name is the search key below, so a layer without a name cannot have a match.
    if (!layer || !layer->name) return;
    // Only the first element bearing the name is looked at. If that one is of another kind the
    // result stays -1, even when a later element of the wanted kind has the same name.
    CLayerElement* e = layerfn::LayerElementByName(layer, layer->name);
    if (e && e->kind == kind) RValue_SetReal(result, e->id);
}

void ElementOnLayerIs(RValue* result, int32_t argc, RValue* args, const char* name, int32_t kind) {
    RValue_SetReal(result, 0);
    if (!layerfn::CountIs(argc, 2, name)) return;
    // The layer argument is split into reading and finding so that the id after it is converted
    // before any look-up, and also when the layer does not exist.
    const layerfn::LayerKey key = layerfn::ReadLayer(args);
    const int32_t id = PZGI32(args, 1);
    CLayer* layer = layerfn::FindLayer(Layer_GetTargetRoom(), key);
    if (!layer) return;
    // The search covers this one layer, so an element that sits on another layer of the same room
    // gives 0.
    CLayerElement* e = layerfn::LayerElementById(layer, id);
    RValue_SetReal(result, e && e->kind == kind ? 1 : 0);
}

// Shared by both destroy members. The id is passed on without a test of the element's kind, and
// the result stays -1 whether or not something was removed.
void RemoveAnyElement(RValue* result, int32_t argc, RValue* args, const char* name) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 1, name)) return;
    const int32_t id = PZGI32(args, 0);
    if (CRoom* room = Layer_GetTargetRoom()) Layer_RemoveElement(room, id, true, false);
}

void F_BackgroundGetId(LAYER_ARGS) {
    ElementNamedAsLayer(result, argc, args, "layer_background_get_id", LAYER_ELEMENT_BACKGROUND);
}
void F_BackgroundExists(LAYER_ARGS) {
    ElementOnLayerIs(result, argc, args, "layer_background_exists", LAYER_ELEMENT_BACKGROUND);
}

void F_BackgroundCreate(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 2, "layer_background_create")) return;
    const layerfn::LayerKey key = layerfn::ReadLayer(args);
    const int32_t sprite = PZGI32(args, 1);
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = layerfn::FindLayer(room, key);
    if (!layer) {
        Error_Report("layer_background_create() - could not find specified layer in current room");
        return;
    }
    // The element is taken only once the layer is known, so a failed look-up leaves nothing to
    // give back.
    auto* e = static_cast<CBackgroundElement*>(LayerElement_Take(LAYER_ELEMENT_BACKGROUND));
    e->data = new LayerBackgroundData();
    // Scales, alpha, tiling and the other fields not named here keep what the LayerBackgroundData
    // constructor call gave them.
    e->data->visible = true;
    e->data->sprite = sprite;
    // All bits set is -1 in the signed field; layer_background_get_blend turns it back into
    // 4294967295.
    e->data->colour = int32_t(0xFFFFFFFF);
    e->data->imageSpeed = 1.0f;
    // The script's result is whatever Layer_AddElement returns. Its last argument is true only
    // when the target room is the one now running, so adding to a different target room passes
    // false.
    RValue_SetReal(result, Layer_AddElement(room, layer, e, room == CurrentRoom));
}

void F_BackgroundDestroy(LAYER_ARGS) { RemoveAnyElement(result, argc, args, "layer_background_destroy"); }

// The field is a template argument, so each setter below is its own instantiation and needs no
// run-time switch over fields.
template <bool LayerBackgroundData::*Field>
void LayerSetFlag(RValue* result, int32_t argc, RValue* args, const char* name) {
    if (LayerBackgroundData* d = Background(result, argc, args, 2, name)) d->*Field = PZGB(args, 1);
}
// The number is narrowed to single precision and stored as given, with no range check.
template <float LayerBackgroundData::*Field>
void SetFloat(RValue* result, int32_t argc, RValue* args, const char* name) {
    if (LayerBackgroundData* d = Background(result, argc, args, 2, name)) d->*Field = PZGF(args, 1);
}
template <bool LayerBackgroundData::*Field>
void GetFlag(RValue* result, double second, int32_t argc, RValue* args, const char* name) {
    if (LayerBackgroundData* d = BackgroundGet(result, second, argc, args, name)) RValue_SetReal(result, d->*Field ? 1 : 0);
}
// The stored float is widened to a double, so an alpha set to 0.1 reads back as about 0.100000001.
template <float LayerBackgroundData::*Field>
void GetFloat(RValue* result, double second, int32_t argc, RValue* args, const char* name) {
    if (LayerBackgroundData* d = BackgroundGet(result, second, argc, args, name)) RValue_SetReal(result, d->*Field);
}

using BD = LayerBackgroundData;
void F_BackgroundVisible(LAYER_ARGS) { LayerSetFlag<&BD::visible>(result, argc, args, "layer_background_visible"); }
void F_BackgroundHTiled(LAYER_ARGS) { LayerSetFlag<&BD::htiled>(result, argc, args, "layer_background_htiled"); }
void F_BackgroundVTiled(LAYER_ARGS) { LayerSetFlag<&BD::vtiled>(result, argc, args, "layer_background_vtiled"); }
void F_BackgroundStretch(LAYER_ARGS) { LayerSetFlag<&BD::stretch>(result, argc, args, "layer_background_stretch"); }
void F_BackgroundXScale(LAYER_ARGS) { SetFloat<&BD::xscale>(result, argc, args, "layer_background_xscale"); }
void F_BackgroundYScale(LAYER_ARGS) { SetFloat<&BD::yscale>(result, argc, args, "layer_background_yscale"); }
void F_BackgroundAlpha(LAYER_ARGS) { SetFloat<&BD::alpha>(result, argc, args, "layer_background_alpha"); }
void F_BackgroundSpeed(LAYER_ARGS) { SetFloat<&BD::imageSpeed>(result, argc, args, "layer_background_speed"); }
void F_BackgroundBlend(LAYER_ARGS) {
    if (BD* d = Background(result, argc, args, 2, "layer_background_blend")) d->colour = PZGI32(args, 1);
}
// The index is wrapped by the frame count of the sprite held now: with 4 frames, 5.5 is stored as
// 1.5 and -1 as 3. A script that changes both should therefore set the sprite first.
void F_BackgroundIndex(LAYER_ARGS) {
    if (BD* d = Background(result, argc, args, 2, "layer_background_index"))
        d->imageIndex = LayerFloatWrap(PZGF(args, 1), float(Sprite_GetFrameCount(d->sprite)));
}
// layer_background_change is this member under another name, count message included.
void F_BackgroundSprite(LAYER_ARGS) {
    // Only the sprite changes. The image index is not wrapped again here, so it can lie beyond the
    // frames of a shorter new sprite.
    if (BD* d = Background(result, argc, args, 2, "layer_background_sprite")) d->sprite = PZGI32(args, 1);
}

// The second preset is 1, so a background that cannot be found reads as visible, whereas the
// tiling and stretch getters read 0.
void F_BackgroundGetVisible(LAYER_ARGS) { GetFlag<&BD::visible>(result, 1, argc, args, "layer_background_get_visible"); }
void F_BackgroundGetSprite(LAYER_ARGS) {
    if (BD* d = BackgroundGet(result, -1, argc, args, "layer_background_get_sprite")) RValue_SetReal(result, d->sprite);
}
void F_BackgroundGetHTiled(LAYER_ARGS) { GetFlag<&BD::htiled>(result, 0, argc, args, "layer_background_get_htiled"); }
void F_BackgroundGetVTiled(LAYER_ARGS) { GetFlag<&BD::vtiled>(result, 0, argc, args, "layer_background_get_vtiled"); }
void F_BackgroundGetStretch(LAYER_ARGS) { GetFlag<&BD::stretch>(result, 0, argc, args, "layer_background_get_stretch"); }
// A missing background reads as scale 1, the neutral factor, and not as 0.
void F_BackgroundGetXScale(LAYER_ARGS) { GetFloat<&BD::xscale>(result, 1, argc, args, "layer_background_get_xscale"); }
void F_BackgroundGetYScale(LAYER_ARGS) { GetFloat<&BD::yscale>(result, 1, argc, args, "layer_background_get_yscale"); }
// The signed colour goes through uint32_t so that values with the top bit set come out positive. A
// real colour can thus never equal the -1 left by a wrong count.
void F_BackgroundGetBlend(LAYER_ARGS) {
    if (BD* d = BackgroundGet(result, 0, argc, args, "layer_background_get_blend"))
        RValue_SetReal(result, double(uint32_t(d->colour)));
}
void F_BackgroundGetAlpha(LAYER_ARGS) { GetFloat<&BD::alpha>(result, 0, argc, args, "layer_background_get_alpha"); }
void F_BackgroundGetIndex(LAYER_ARGS) { GetFloat<&BD::imageIndex>(result, -1, argc, args, "layer_background_get_index"); }
void F_BackgroundGetSpeed(LAYER_ARGS) { GetFloat<&BD::imageSpeed>(result, 0, argc, args, "layer_background_get_speed"); }

// ---- Sprite members ----

void F_SpriteGetId(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 2, "layer_sprite_get_id")) return;
    const layerfn::LayerKey key = layerfn::ReadLayer(args);
    // The name is converted before the layer is looked up, in keeping with the other members that
    // take a layer and a second argument.
    const char* elementName = PZGS(args, 1);
    CLayer* layer = layerfn::FindLayer(Layer_GetTargetRoom(), key);
    if (!layer) return;
    // As with the background look-up by name, the first match decides: if it is not a sprite
    // element, the result is -1.
    CLayerElement* e = layerfn::LayerElementByName(layer, elementName);
    if (e && e->kind == LAYER_ELEMENT_SPRITE) RValue_SetReal(result, e->id);
}
void F_LayerSpriteExists(LAYER_ARGS) {
    ElementOnLayerIs(result, argc, args, "layer_sprite_exists", LAYER_ELEMENT_SPRITE);
}

void F_SpriteCreate(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 4, "layer_sprite_create")) return;
    const layerfn::LayerKey key = layerfn::ReadLayer(args);
    // The conversions run in the order layer, sprite, x, y, which differs from the argument order;
    // moving these lines changes which conversion happens first.
    const int32_t sprite = PZGI32(args, 3);
    const float x = PZGF(args, 1), y = PZGF(args, 2);
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = layerfn::FindLayer(room, key);
    if (!layer) {
        Error_Report("layer_sprite_create() - could not find specified layer in current room\n");
        return;
    }
    // Only the sprite and position are written here; the remaining fields stay as
    // Layer_NewSpriteElement set them.
    auto* e = static_cast<CSpriteElement*>(Layer_NewSpriteElement());
    e->sprite = sprite;
    e->x = x;
    e->y = y;
    RValue_SetReal(result, Layer_AddElement(room, layer, e, room == CurrentRoom));
}

void F_SpriteDestroy(LAYER_ARGS) { RemoveAnyElement(result, argc, args, "layer_sprite_destroy"); }

// Unlike backgrounds, sprite elements hold these fields directly, so the element pointer is the
// only thing to test.
template <float CSpriteElement::*Field>
void SpriteSet(RValue* result, int32_t argc, RValue* args, const char* name) {
    if (auto* e = LayerElement<CSpriteElement>(result, -1, argc, args, 2, name)) e->*Field = PZGF(args, 1);
}
template <float CSpriteElement::*Field>
void SpriteGet(RValue* result, double second, int32_t argc, RValue* args, const char* name) {
    if (auto* e = Getter<CSpriteElement>(result, -1, second, argc, args, name)) RValue_SetReal(result, e->*Field);
}

using SE = CSpriteElement;
// The image index and the sequence head are left alone, so they still hold what was set for the
// former sprite.
void F_SpriteChange(LAYER_ARGS) {
    if (auto* e = LayerElement<SE>(result, -1, argc, args, 2, "layer_sprite_change")) e->sprite = PZGI32(args, 1);
}

// With a frame sequence whose frames track has keyframes, the index is wrapped into the keyframes
// and the sequence head follows it.
void F_SpriteIndex(LAYER_ARGS) {
    // The preset is 0 here where the other sprite setters use -1, and it is also what the script
    // gets on success.
    auto* e = LayerElement<SE>(result, 0, argc, args, 2, "layer_sprite_index");
    if (!e) return;
    float v = PZGF(args, 1);
    // With no keyframes the index is stored unwrapped, and the head position does not move.
    const int32_t n = SpriteSequence_FrameKeyCount(e->sprite);
    if (n > 0) {
        v = LayerFloatWrap(v, float(n));
        // An index that is not finite wraps to NaN: it takes the first keyframe.
        const int32_t i = std::isfinite(v) ? std::clamp(int32_t(v), 0, n - 1) : 0;
        // Both start at 0 so that the head calculation has defined inputs even if the call below
        // writes neither.
        float time = 0, length = 0;
        SpriteSequence_FrameKey(e->sprite, i, &time, &length);
        // The whole part of the index picks the keyframe and the fraction moves the head that far
        // through it. With 3 keyframes, an index of 4.5 wraps to 1.5; if keyframe 1 starts at 10
        // and lasts 5, the head goes to 10 + 0.5 * 5 = 12.5.
        e->headPosition = time + (v - float(i)) * length;
    }
    // This stores the wrapped value when there are keyframes, so that index and head agree, and
    // otherwise the number as passed.
    e->imageIndex = v;
}
void F_SpriteSpeed(LAYER_ARGS) { SpriteSet<&SE::imageSpeed>(result, argc, args, "layer_sprite_speed"); }
void F_SpriteXScale(LAYER_ARGS) { SpriteSet<&SE::xscale>(result, argc, args, "layer_sprite_xscale"); }
void F_SpriteYScale(LAYER_ARGS) { SpriteSet<&SE::yscale>(result, argc, args, "layer_sprite_yscale"); }
void F_SpriteAngle(LAYER_ARGS) { SpriteSet<&SE::angle>(result, argc, args, "layer_sprite_angle"); }
void F_SpriteBlend(LAYER_ARGS) {
    if (auto* e = LayerElement<SE>(result, -1, argc, args, 2, "layer_sprite_blend")) e->colour = PZGI32(args, 1);
}
void F_SpriteAlpha(LAYER_ARGS) { SpriteSet<&SE::alpha>(result, argc, args, "layer_sprite_alpha"); }
void F_SpriteX(LAYER_ARGS) { SpriteSet<&SE::x>(result, argc, args, "layer_sprite_x"); }
void F_SpriteY(LAYER_ARGS) { SpriteSet<&SE::y>(result, argc, args, "layer_sprite_y"); }

// Both presets are -1, so the result alone does not tell a wrong count from a missing element.
void F_SpriteGetSprite(LAYER_ARGS) {
    if (auto* e = Getter<SE>(result, -1, -1, argc, args, "layer_sprite_get_sprite")) RValue_SetReal(result, e->sprite);
}
void F_SpriteGetIndex(LAYER_ARGS) { SpriteGet<&SE::imageIndex>(result, -1, argc, args, "layer_sprite_get_index"); }
void F_LayerSpriteGetSpeed(LAYER_ARGS) { SpriteGet<&SE::imageSpeed>(result, 0, argc, args, "layer_sprite_get_speed"); }
void F_SpriteGetXScale(LAYER_ARGS) { SpriteGet<&SE::xscale>(result, 1, argc, args, "layer_sprite_get_xscale"); }
void F_SpriteGetYScale(LAYER_ARGS) { SpriteGet<&SE::yscale>(result, 1, argc, args, "layer_sprite_get_yscale"); }
void F_SpriteGetAngle(LAYER_ARGS) { SpriteGet<&SE::angle>(result, 0, argc, args, "layer_sprite_get_angle"); }
// The colour is read as unsigned for the same reason as in the background getter; a missing
// element gives 0, which is also a possible colour.
void F_SpriteGetBlend(LAYER_ARGS) {
    if (auto* e = Getter<SE>(result, -1, 0, argc, args, "layer_sprite_get_blend"))
        RValue_SetReal(result, double(uint32_t(e->colour)));
}
void F_SpriteGetAlpha(LAYER_ARGS) { SpriteGet<&SE::alpha>(result, 0, argc, args, "layer_sprite_get_alpha"); }
void F_SpriteGetX(LAYER_ARGS) { SpriteGet<&SE::x>(result, 0, argc, args, "layer_sprite_get_x"); }
void F_SpriteGetY(LAYER_ARGS) { SpriteGet<&SE::y>(result, 0, argc, args, "layer_sprite_get_y"); }

#undef LAYER_ARGS

}  // namespace

// The order is part of the family's fixed registration order, so entries should not be sorted or
// moved. The count in an entry has to agree with the one its routine tests, or a call made with
// the registered count would be refused. Two names may share a routine, in which case a count
// error reports the name written in the routine. The extern keeps the external linkage that a
// namespace-scope const would otherwise lack without an earlier extern declaration.
extern const LayerBuiltin g_LayerElementMembers[] = {
    {"layer_background_get_id", F_BackgroundGetId, 1},
    {"layer_background_exists", F_BackgroundExists, 2},
    {"layer_background_create", F_BackgroundCreate, 2},
    {"layer_background_destroy", F_BackgroundDestroy, 1},
    {"layer_background_visible", F_BackgroundVisible, 2},
    {"layer_background_htiled", F_BackgroundHTiled, 2},
    {"layer_background_vtiled", F_BackgroundVTiled, 2},
    {"layer_background_stretch", F_BackgroundStretch, 2},
    {"layer_background_xscale", F_BackgroundXScale, 2},
    {"layer_background_yscale", F_BackgroundYScale, 2},
    {"layer_background_blend", F_BackgroundBlend, 2},
    {"layer_background_alpha", F_BackgroundAlpha, 2},
    {"layer_background_index", F_BackgroundIndex, 2},
    {"layer_background_speed", F_BackgroundSpeed, 2},
    {"layer_background_sprite", F_BackgroundSprite, 2},
    {"layer_background_change", F_BackgroundSprite, 2},
    {"layer_background_get_visible", F_BackgroundGetVisible, 1},
    {"layer_background_get_sprite", F_BackgroundGetSprite, 1},
    {"layer_background_get_htiled", F_BackgroundGetHTiled, 1},
    {"layer_background_get_vtiled", F_BackgroundGetVTiled, 1},
    {"layer_background_get_stretch", F_BackgroundGetStretch, 1},
    {"layer_background_get_xscale", F_BackgroundGetXScale, 1},
    {"layer_background_get_yscale", F_BackgroundGetYScale, 1},
    {"layer_background_get_blend", F_BackgroundGetBlend, 1},
    {"layer_background_get_alpha", F_BackgroundGetAlpha, 1},
    {"layer_background_get_index", F_BackgroundGetIndex, 1},
    {"layer_background_get_speed", F_BackgroundGetSpeed, 1},
    {"layer_sprite_get_id", F_SpriteGetId, 2},
    {"layer_sprite_exists", F_LayerSpriteExists, 2},
    {"layer_sprite_create", F_SpriteCreate, 4},
    {"layer_sprite_destroy", F_SpriteDestroy, 1},
    {"layer_sprite_change", F_SpriteChange, 2},
    {"layer_sprite_index", F_SpriteIndex, 2},
    {"layer_sprite_speed", F_SpriteSpeed, 2},
    {"layer_sprite_xscale", F_SpriteXScale, 2},
    {"layer_sprite_yscale", F_SpriteYScale, 2},
    {"layer_sprite_angle", F_SpriteAngle, 2},
    {"layer_sprite_blend", F_SpriteBlend, 2},
    {"layer_sprite_alpha", F_SpriteAlpha, 2},
    {"layer_sprite_x", F_SpriteX, 2},
    {"layer_sprite_y", F_SpriteY, 2},
    {"layer_sprite_get_sprite", F_SpriteGetSprite, 1},
    {"layer_sprite_get_index", F_SpriteGetIndex, 1},
    {"layer_sprite_get_speed", F_LayerSpriteGetSpeed, 1},
    {"layer_sprite_get_xscale", F_SpriteGetXScale, 1},
    {"layer_sprite_get_yscale", F_SpriteGetYScale, 1},
    {"layer_sprite_get_angle", F_SpriteGetAngle, 1},
    {"layer_sprite_get_blend", F_SpriteGetBlend, 1},
    {"layer_sprite_get_alpha", F_SpriteGetAlpha, 1},
    {"layer_sprite_get_x", F_SpriteGetX, 1},
    {"layer_sprite_get_y", F_SpriteGetY, 1},
};
// The count is taken from the array itself, so it follows when entries are added. It has to be
// computed here because the header declares the array without a size, and sizeof needs the
// complete type.
extern const int32_t g_LayerElementMemberCount =
    int32_t(sizeof g_LayerElementMembers / sizeof g_LayerElementMembers[0]);
