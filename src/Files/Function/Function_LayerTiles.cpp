// The legacy tile and sequence element built-ins, layer_instance_get_instance and
// sequence_instance_exists. The members that need a sequence instance raise until sequences play.
#include <cmath>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_ArgNumbers.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Asset.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Room/Room_Class.h"
#include "Files/TimeLine/Sequence_Play.h"
#include "Platform/OutputChannel.h"
#include "Platform/ScriptArray_Results.h"
#include "Files/TimeLine/Sequence_Events.h"

namespace {

// Both instances are unnamed because no member below depends on who calls it.
#define LAYER_ARGS RValue *result, CInstance *, CInstance *, int32_t argc, RValue *args

// Change flags that make a sequence element's instance re-evaluate it.
constexpr int32_t kSeqPositionChanged = 0x4000, kSeqAngleChanged = 0x100, kSeqScaleChanged = 0x8000,
                  kSeqHeadChanged = 0x4000000;

// The count text of most legacy tile members quotes the name.
bool QuotedCount(int32_t argc, int32_t want, const char* name) {
    // True means the count is right. Otherwise the error is reported here, and the caller only has
    // to return.
    if (argc == want) return true;
    Error_Report("\"%s\"() - wrong number of arguments", name);
    return false;
}

// Common start of the tile setters: null means stop, either after a wrong count or because there
// is no such tile. The result is -1 in both cases and after a successful set, as the setters do
// not write it again. `quoted` selects the wording of the count error; layer_tile_region alone
// passes false.
CTileElement* TileSetter(RValue* result, int32_t argc, RValue* args, int32_t want, const char* name, bool quoted) {
    RValue_SetReal(result, -1);
    if (!(quoted ? QuotedCount(argc, want, name) : layerfn::CountIs(argc, want, name))) return nullptr;
    // Every argument of the tile setters is a number, converted before the tile is looked up.
    Arg_NumbersFirst(args, argc);
    return layerfn::ElementOf<CTileElement>(Layer_GetTargetRoom(), args);
}
// Gives a getter two fallback answers: -1 for a wrong count and `second` for a tile that is not
// found. layer_tile_get_xscale without a matching tile therefore answers 1, but with two arguments
// -1.
CTileElement* TileGetter(RValue* result, double second, int32_t argc, RValue* args, const char* name) {
    RValue_SetReal(result, -1);
    if (!QuotedCount(argc, 1, name)) return nullptr;
    // Written before the lookup, so a null return needs no further work in the caller.
    RValue_SetReal(result, second);
    return layerfn::ElementOf<CTileElement>(Layer_GetTargetRoom(), args);
}

// ---- Legacy tiles ----

void F_TileExists(LAYER_ARGS) {
    RValue_SetReal(result, 0);
    // The second argument is optional, so the count is settled by GivenCount before it is tested.
    // The local `argc` is overwritten and the rest of the function relies on the new value.
    argc = layerfn::GivenCount(argc, args, 1);
    if (argc != 1 && argc != 2) {
        Error_Report("layer_tile_exists() - takes one or two parameters");
        return;
    }
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    if (argc == 1) {
        // With the id alone, an element of whatever kind in the room counts as existing. The test
        // for a tile is made only in the form that names a layer.
        RValue_SetReal(result, room->layerElementLookup.Find(PZGI32(args, 0)) ? 1 : 0);
        return;
    }
    // Layer and id are read before the layer is looked up, so that script run by a conversion
    // cannot invalidate the layer pointer.
    const layerfn::LayerKey key = layerfn::ReadLayer(args);
    const int32_t id = PZGI32(args, 1);
    CLayer* layer = layerfn::FindLayer(room, key);
    if (!layer) return;
    CLayerElement* e = layerfn::LayerElementById(layer, id);
    // The id must be on the named layer and belong to a legacy tile; otherwise the answer is 0.
    RValue_SetReal(result, e && e->kind == LAYER_ELEMENT_TILE ? 1 : 0);
}

void F_TileCreate(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 8, "layer_tile_create")) return;
    // All eight arguments are read ahead of the room and layer lookups, because a conversion may
    // run script that changes either of them.
    const layerfn::LayerKey key = layerfn::ReadLayer(args);
    const int32_t sprite = PZGI32(args, 3);
    const float x = PZGF(args, 1), y = PZGF(args, 2);
    const int32_t left = PZGI32(args, 4), top = PZGI32(args, 5), width = PZGI32(args, 6), height = PZGI32(args, 7);
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = layerfn::FindLayer(room, key);
    // Leaves -1 with a console line. No element has been made yet, so nothing needs undoing.
    if (!layer) {
        ConsoleChannel.Printf("layer_tile_create() - could not find specified layer in current room\n");
        return;
    }
    // Scale, blend and alpha are not set here; they keep the values the new element comes with.
    auto* t = static_cast<CTileElement*>(Layer_NewTileElement());
    t->sprite = sprite;
    t->x = x;
    t->y = y;
    t->left = left;
    t->top = top;
    t->width = width;
    t->height = height;
    t->visible = true;
    // Added only once its fields are filled in. The id returned by the call becomes the script's
    // result, and the last argument is true only for the current room.
    RValue_SetReal(result, Layer_AddElement(room, layer, t, room == CurrentRoom));
}

// Removes the element with that id whatever its kind; an emptied dynamic layer goes too.
void RemoveAny(RValue* result, int32_t argc, RValue* args, const char* name) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 1, name)) return;
    // Converted before the room is fetched, since the conversion may run script. The result stays
    // -1 even when an element was removed.
    const int32_t id = PZGI32(args, 0);
    if (CRoom* room = Layer_GetTargetRoom()) Layer_RemoveElement(room, id, true, false);
}
void F_TileDestroy(LAYER_ARGS) { RemoveAny(result, argc, args, "layer_tile_destroy"); }

// Stores the new sprite number unchecked, and leaves the region as it was.
void F_TileChange(LAYER_ARGS) {
    if (auto* t = TileSetter(result, argc, args, 2, "layer_tile_change", true)) t->sprite = PZGI32(args, 1);
}
// The field is a template argument, so one body serves each float member of a tile. Fields of
// another type, such as sprite, colour and visible, have setters of their own.
template <float CTileElement::*Field>
void TileSetF(RValue* result, int32_t argc, RValue* args, const char* name) {
    if (auto* t = TileSetter(result, argc, args, 2, name, true)) t->*Field = PZGF(args, 1);
}
// The reading counterpart: `second` passes through to TileGetter as the answer for a tile that is
// not found.
template <float CTileElement::*Field>
void TileGetF(RValue* result, double second, int32_t argc, RValue* args, const char* name) {
    if (auto* t = TileGetter(result, second, argc, args, name)) RValue_SetReal(result, t->*Field);
}
using TE = CTileElement;
void F_TileXScale(LAYER_ARGS) { TileSetF<&TE::xscale>(result, argc, args, "layer_tile_xscale"); }
void F_TileYScale(LAYER_ARGS) { TileSetF<&TE::yscale>(result, argc, args, "layer_tile_yscale"); }
// The colour is an integer field, so it cannot go through TileSetF and is read with PZGI32.
void F_TileBlend(LAYER_ARGS) {
    if (auto* t = TileSetter(result, argc, args, 2, "layer_tile_blend", true)) t->colour = PZGI32(args, 1);
}
void F_TileAlpha(LAYER_ARGS) { TileSetF<&TE::alpha>(result, argc, args, "layer_tile_alpha"); }
void F_TileX(LAYER_ARGS) { TileSetF<&TE::x>(result, argc, args, "layer_tile_x"); }
void F_TileY(LAYER_ARGS) { TileSetF<&TE::y>(result, argc, args, "layer_tile_y"); }
void F_TileVisible(LAYER_ARGS) {
    // Any value other than 0 shows the tile, including negative ones and fractions such as 0.2;
    // there is no 0.5 threshold here.
    if (auto* t = TileSetter(result, argc, args, 2, "layer_tile_visible", true)) t->visible = PZGF(args, 1) != 0;
}
// Takes the tile and the four region numbers, five arguments in all. They are stored as given,
// without a check against the sprite's size.
void F_TileRegion(LAYER_ARGS) {
    auto* t = TileSetter(result, argc, args, 5, "layer_tile_region", false);
    if (!t) return;
    t->left = PZGI32(args, 1);
    t->top = PZGI32(args, 2);
    t->width = PZGI32(args, 3);
    t->height = PZGI32(args, 4);
}
// Both fallbacks are -1 here, so a wrong count and a missing tile look the same to the script.
void F_TileGetSprite(LAYER_ARGS) {
    if (auto* t = TileGetter(result, -1, argc, args, "layer_tile_get_sprite")) RValue_SetReal(result, t->sprite);
}
// A missing tile reports a scale of 1, where alpha, blend and position report 0.
void F_TileGetXScale(LAYER_ARGS) { TileGetF<&TE::xscale>(result, 1, argc, args, "layer_tile_get_xscale"); }
void F_TileGetYScale(LAYER_ARGS) { TileGetF<&TE::yscale>(result, 1, argc, args, "layer_tile_get_yscale"); }
void F_TileGetBlend(LAYER_ARGS) {
    if (auto* t = TileGetter(result, 0, argc, args, "layer_tile_get_blend")) RValue_SetReal(result, t->colour);
}
void F_TileGetAlpha(LAYER_ARGS) { TileGetF<&TE::alpha>(result, 0, argc, args, "layer_tile_get_alpha"); }
void F_TileGetX(LAYER_ARGS) { TileGetF<&TE::x>(result, 0, argc, args, "layer_tile_get_x"); }
void F_TileGetY(LAYER_ARGS) { TileGetF<&TE::y>(result, 0, argc, args, "layer_tile_get_y"); }
void F_TileGetVisible(LAYER_ARGS) {
    if (auto* t = TileGetter(result, 0, argc, args, "layer_tile_get_visible")) RValue_SetReal(result, t->visible ? 1 : 0);
}
void F_TileGetRegion(LAYER_ARGS) {
    // Does not use TileGetter, as its count error is the unquoted one and a missing tile leaves -1
    // instead of an array.
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 1, "layer_tile_get_region")) return;
    auto* t = layerfn::ElementOf<CTileElement>(Layer_GetTargetRoom(), args);
    if (!t) return;
    RValue_SetUndefined(result);
    // The order is that of the arguments of layer_tile_region after the tile, so a script can pass
    // the four entries back to restore the region.
    CreateRealArray(result, {double(t->left), double(t->top), double(t->width), double(t->height)});
}

void F_InstanceGetInstance(LAYER_ARGS) {
    // Stays the answer for a wrong count and for an id that is not an instance element, so it
    // differs from the -1 used by the other members here.
    RValue_SetReal(result, -4);
    if (!layerfn::CountIs(argc, 1, "layer_instance_get_instance")) return;
    if (auto* e = layerfn::ElementOf<CInstanceElement>(Layer_GetTargetRoom(), args))
        RValue_SetRef(result, e->instanceId);
}

// ---- Sequence elements ----

void F_LayerSequenceDestroy(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 1, "layer_sequence_destroy")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    // Kept as a number because the element pointer may not outlive the destroy event; the removal
    // below works from this id.
    const int32_t id = PZGI32(args, 0);
    // The event runs only for a sequence element that has an instance. For any other element it is
    // skipped, but the removal is still asked for with the same id.
    if (auto* s = layerfn::ElementOf<CSequenceElement>(room, args); s && s->instanceId != -1) {
        // After this call `s` and the old `room` must not be used.
        SequenceElement_PerformDestroyEvent(s);
        // The event may have changed the rooms and their elements: look the element up again.
        room = Layer_GetTargetRoom();
        if (!room) return;
    }
    // Done by id in the room fetched after the event, not through the pointer found before it.
    Layer_RemoveElement(room, id, true, false);
    // Runs once the removal is finished, so events put off until now do not meet a half-removed
    // element.
    SequenceEvents_RunDeferred();
}

// The element must be on the named layer and be a sequence element; a missing layer gives 0
// without a message.
void F_LayerSequenceExists(LAYER_ARGS) {
    RValue_SetReal(result, 0);
    if (!layerfn::CountIs(argc, 2, "layer_sequence_exists")) return;
    const layerfn::LayerKey key = layerfn::ReadLayer(args);
    const int32_t id = PZGI32(args, 1);
    CLayer* layer = layerfn::FindLayer(Layer_GetTargetRoom(), key);
    if (!layer) return;
    CLayerElement* e = layerfn::LayerElementById(layer, id);
    RValue_SetReal(result, e && e->kind == LAYER_ELEMENT_SEQUENCE ? 1 : 0);
}

// Field and flag are fixed at compile time, which ties each property to the change it has to
// announce. A new setter must name both, since the instance learns of the new value through the
// flag.
template <float CSequenceElement::*Field, int32_t Flag>
void SequenceSet(RValue* result, int32_t argc, RValue* args, const char* name) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 2, name)) return;
    // Read before the lookup: the conversion may run script that destroys the element.
    const float value = PZGF(args, 1);
    auto* s = layerfn::ElementOf<CSequenceElement>(Layer_GetTargetRoom(), args);
    if (!s) {
        ConsoleChannel.Printf("%s() - invalid sequence element specified\n", name);
        return;
    }
    s->*Field = value;
    // The flag is added to those already pending and is raised even if the value is the same as
    // before. The result remains -1 on success.
    s->changeFlags |= Flag;
}
// Reads the element's own field, so it works for an element that has no instance. A missing
// element leaves -1, which is also a possible value of the field.
template <float CSequenceElement::*Field>
void SequenceGet(RValue* result, int32_t argc, RValue* args, const char* name) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 1, name)) return;
    if (auto* s = layerfn::ElementOf<CSequenceElement>(Layer_GetTargetRoom(), args)) RValue_SetReal(result, s->*Field);
}

using SQ = CSequenceElement;
// x and y raise the same flag, so a change of either has the whole position re-evaluated.
void F_SequenceX(LAYER_ARGS) { SequenceSet<&SQ::x, kSeqPositionChanged>(result, argc, args, "layer_sequence_x"); }
void F_SequenceY(LAYER_ARGS) { SequenceSet<&SQ::y, kSeqPositionChanged>(result, argc, args, "layer_sequence_y"); }
void F_SequenceAngle(LAYER_ARGS) { SequenceSet<&SQ::angle, kSeqAngleChanged>(result, argc, args, "layer_sequence_angle"); }
// Both scales share one flag, as the two coordinates do.
void F_SequenceXScale(LAYER_ARGS) {
    SequenceSet<&SQ::xscale, kSeqScaleChanged>(result, argc, args, "layer_sequence_xscale");
}
void F_SequenceYScale(LAYER_ARGS) {
    SequenceSet<&SQ::yscale, kSeqScaleChanged>(result, argc, args, "layer_sequence_yscale");
}
void F_SequenceGetX(LAYER_ARGS) { SequenceGet<&SQ::x>(result, argc, args, "layer_sequence_get_x"); }
void F_SequenceGetY(LAYER_ARGS) { SequenceGet<&SQ::y>(result, argc, args, "layer_sequence_get_y"); }
void F_SequenceGetAngle(LAYER_ARGS) { SequenceGet<&SQ::angle>(result, argc, args, "layer_sequence_get_angle"); }
void F_SequenceGetXScale(LAYER_ARGS) { SequenceGet<&SQ::xscale>(result, argc, args, "layer_sequence_get_xscale"); }
void F_SequenceGetYScale(LAYER_ARGS) { SequenceGet<&SQ::yscale>(result, argc, args, "layer_sequence_get_yscale"); }

// The argument is a sequence, not an element: the answer is true as soon as one sequence element
// in the target room refers to it.
void F_SequenceInstanceExists(LAYER_ARGS) {
    RValue_SetBool(result, false);
    if (!layerfn::CountIs(argc, 1, "sequence_instance_exists")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    const int32_t sequence = PZGI32(args, 0);
    for (int32_t i = 0; i < room->sequenceElementCount; ++i) {
        // The room's list holds ids, so each is resolved through the lookup, and one that is no
        // longer known is skipped.
        void** found = room->layerElementLookup.Find(room->sequenceElements[i]);
        auto* e = found ? static_cast<CLayerElement*>(*found) : nullptr;
        // The kind is tested before the cast, because the lookup holds elements of different kinds
        // and only a sequence element has this field.
        if (e && e->kind == LAYER_ELEMENT_SEQUENCE && static_cast<CSequenceElement*>(e)->sequence == sequence) {
            RValue_SetBool(result, true);
            return;
        }
    }
}

// ---- Sequence elements' instances ----

void F_LayerSequenceCreate(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 4, "layer_sequence_create")) return;
    // The position and the layer key are converted before the layer is looked up. The sequence
    // argument is left for later, as it is passed on as a whole value.
    const float x = PZGF(args, 1), y = PZGF(args, 2);
    const layerfn::LayerKey key = layerfn::ReadLayer(args);
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = layerfn::FindLayer(room, key);
    if (!layer) {
        Error_Report("layer_sequence_create() - could not find specified layer in current room");
        return;
    }
    // Resolved after the layer, so when both arguments are wrong it is the layer that gets
    // reported.
    const CSequence* sequence = Sequence_GetFromValue(&args[3]);
    if (!sequence) {
        Error_Report("layer_sequence_create() - couldn't find specified sequence\n");
        return;
    }
    auto* e = static_cast<CSequenceElement*>(Layer_NewSequenceElement());
    e->x = x;
    e->y = y;
    // The element keeps the sequence's id and not the pointer; sequence_instance_exists compares
    // against this same id.
    e->sequence = sequence->id;
    // The result is written before the deferred events run, so the id is already in place when the
    // create event executes.
    RValue_SetReal(result, Layer_AddElement(room, layer, e, room == CurrentRoom));
    // No walk is under way in a built-in: the create event runs now.
    SequenceEvents_RunDeferred();
}

// The instance of a sequence element by id, null for another kind or an element without one.
CSequenceInstance* InstanceOf(RValue* args) {
    // The pointer is meant for immediate use: callers convert their other arguments first, as
    // script run afterwards could destroy the instance.
    auto* s = layerfn::ElementOf<CSequenceElement>(Layer_GetTargetRoom(), args);
    return s ? SequenceManager_GetInstance(s->instanceId) : nullptr;
}

void F_SequenceHeadPos(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 2, "layer_sequence_headpos")) return;
    Arg_NumbersFirst(args, argc);
    float p = PZGF(args, 1);
    // Looked up here and not through InstanceOf, because the element itself is needed at the end
    // for its change flag.
    auto* s = layerfn::ElementOf<CSequenceElement>(Layer_GetTargetRoom(), args);
    CSequenceInstance* instance = s ? SequenceManager_GetInstance(s->instanceId) : nullptr;
    // Past this test `s` is not null either, since an instance can only have come from it.
    if (!instance) return;
    // Not-a-number takes the start, as a negative position does.
    if (!(p > 0)) p = 0;
    // The upper limit is the length itself: in a sequence of length 60, a position of 75 becomes
    // 60 and 60 is kept. An instance without a sequence has no upper limit.
    if (const CSequence* sequence = instance->Sequence()) p = std::fmin(p, sequence->length);
    // Nothing changes when both positions already hold the value, so no flag is raised. If only
    // one matches, both are written again below.
    if (instance->headPosition == p && instance->lastHeadPosition == p) return;
    // Current and last position move together, so the jump leaves no distance between them.
    instance->headPosition = instance->lastHeadPosition = p;
    s->changeFlags |= kSeqHeadChanged;
}

void F_SequenceHeadDir(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 2, "layer_sequence_headdir")) return;
    Arg_NumbersFirst(args, argc);
    const float d = PZGF(args, 1);
    CSequenceInstance* instance = InstanceOf(args);
    if (!instance) return;
    // Only the sign counts: 2.5 gives 1 and -0.1 gives -1. Zero and not-a-number match neither
    // test and leave the direction as it was.
    if (d > 0) instance->headDirection = 1;
    else if (d < 0) instance->headDirection = -1;
}

void F_SequencePause(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 1, "layer_sequence_pause")) return;
    // An element without an instance is passed over without a message, and the result is -1 in
    // either case.
    if (CSequenceInstance* instance = InstanceOf(args)) instance->Pause();
}

void F_SequencePlay(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 1, "layer_sequence_play")) return;
    CSequenceInstance* instance = InstanceOf(args);
    if (!instance) return;
    // Comes first and applies to each instance found. One that had not finished simply goes on
    // from its present position.
    instance->Resume();
    if (!instance->finished) return;
    // A finished sequence starts over from the end it plays away from: with length 60, backwards
    // begins at 59 and forwards at 0. Without a sequence the backward case has no length to use
    // and leaves the head in place.
    if (instance->headDirection < 0) {
        if (const CSequence* sequence = instance->Sequence())
            instance->headPosition = instance->lastHeadPosition = sequence->length - 1;
    } else {
        instance->headPosition = instance->lastHeadPosition = 0;
    }
    // Cleared after the rewind; while it is set, each further play call would move the head back
    // to the start again.
    instance->finished = false;
}

void F_SequenceSpeedScale(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 2, "layer_sequence_speedscale")) return;
    Arg_NumbersFirst(args, argc);
    const float scale = PZGF(args, 1);
    // Stored as given, with no limits, so 0 and negative values are accepted. No change flag is
    // raised, unlike for the head position.
    if (CSequenceInstance* instance = InstanceOf(args)) instance->speedScale = scale;
}

// Shared body of the instance getters. `preset` answers both a wrong count and an element without
// an instance; `read` then overwrites it, or leaves it standing by writing nothing.
template <class Read>
void InstanceGet(RValue* result, int32_t argc, RValue* args, const char* name, double preset, Read read) {
    RValue_SetReal(result, preset);
    if (!layerfn::CountIs(argc, 1, name)) return;
    if (CSequenceInstance* instance = InstanceOf(args)) read(result, instance);
}

void F_SequenceGetHeadPos(LAYER_ARGS) {
    InstanceGet(result, argc, args, "layer_sequence_get_headpos", -1,
                [](RValue* r, CSequenceInstance* i) { RValue_SetReal(r, i->headPosition); });
}
void F_SequenceGetHeadDir(LAYER_ARGS) {
    // The preset is 1, so an element without an instance reports the forward direction instead of
    // -1.
    InstanceGet(result, argc, args, "layer_sequence_get_headdir", 1,
                [](RValue* r, CSequenceInstance* i) { RValue_SetReal(r, i->headDirection); });
}
void F_SequenceGetSequence(LAYER_ARGS) {
    InstanceGet(result, argc, args, "layer_sequence_get_sequence", -1, [](RValue* r, CSequenceInstance* i) {
        // Hands the script the sequence object itself, not its id. An instance without a sequence
        // writes nothing and the -1 remains.
        if (CSequence* sequence = i->Sequence()) RValue_SetObject(r, sequence);
    });
}
void F_SequenceGetInstance(LAYER_ARGS) {
    InstanceGet(result, argc, args, "layer_sequence_get_instance", -1,
                [](RValue* r, CSequenceInstance* i) { RValue_SetObject(r, i); });
}
// Has three answers: 1 for paused, 0 for not paused and -1 when there is no instance. A script
// that tests only for non-zero should allow for the last.
void F_SequenceIsPaused(LAYER_ARGS) {
    InstanceGet(result, argc, args, "layer_sequence_is_paused", -1,
                [](RValue* r, CSequenceInstance* i) { RValue_SetReal(r, i->paused ? 1 : 0); });
}
// The flag read here is the one layer_sequence_play clears when it restarts a finished instance.
void F_SequenceIsFinished(LAYER_ARGS) {
    InstanceGet(result, argc, args, "layer_sequence_is_finished", -1,
                [](RValue* r, CSequenceInstance* i) { RValue_SetReal(r, i->finished ? 1 : 0); });
}
void F_SequenceGetSpeedScale(LAYER_ARGS) {
    InstanceGet(result, argc, args, "layer_sequence_get_speedscale", -1,
                [](RValue* r, CSequenceInstance* i) { RValue_SetReal(r, i->speedScale); });
}
void F_LayerSequenceGetLength(LAYER_ARGS) {
    InstanceGet(result, argc, args, "layer_sequence_get_length", -1, [](RValue* r, CSequenceInstance* i) {
        // The length belongs to the sequence, so an instance without one leaves -1, as a missing
        // instance does.
        if (const CSequence* sequence = i->Sequence()) RValue_SetReal(r, sequence->length);
    });
}

#undef LAYER_ARGS

}  // namespace

// Each number matches the count its function tests, except that layer_tile_exists is listed with 2
// and also takes 1. `extern` is needed because a const array would otherwise be private to this
// file.
extern const LayerBuiltin g_LayerTileMembers[] = {
    {"layer_tile_exists", F_TileExists, 2},
    {"layer_tile_create", F_TileCreate, 8},
    {"layer_tile_destroy", F_TileDestroy, 1},
    {"layer_tile_change", F_TileChange, 2},
    {"layer_tile_xscale", F_TileXScale, 2},
    {"layer_tile_yscale", F_TileYScale, 2},
    {"layer_tile_blend", F_TileBlend, 2},
    {"layer_tile_alpha", F_TileAlpha, 2},
    {"layer_tile_x", F_TileX, 2},
    {"layer_tile_y", F_TileY, 2},
    {"layer_tile_visible", F_TileVisible, 2},
    {"layer_tile_region", F_TileRegion, 5},
    {"layer_tile_get_sprite", F_TileGetSprite, 1},
    {"layer_tile_get_xscale", F_TileGetXScale, 1},
    {"layer_tile_get_yscale", F_TileGetYScale, 1},
    {"layer_tile_get_blend", F_TileGetBlend, 1},
    {"layer_tile_get_alpha", F_TileGetAlpha, 1},
    {"layer_tile_get_x", F_TileGetX, 1},
    {"layer_tile_get_y", F_TileGetY, 1},
    {"layer_tile_get_visible", F_TileGetVisible, 1},
    {"layer_tile_get_region", F_TileGetRegion, 1},
    {"layer_instance_get_instance", F_InstanceGetInstance, 1},
    {"layer_sequence_create", F_LayerSequenceCreate, 4},
    {"layer_sequence_destroy", F_LayerSequenceDestroy, 1},
    {"layer_sequence_exists", F_LayerSequenceExists, 2},
    {"layer_sequence_x", F_SequenceX, 2},
    {"layer_sequence_y", F_SequenceY, 2},
    {"layer_sequence_angle", F_SequenceAngle, 2},
    {"layer_sequence_xscale", F_SequenceXScale, 2},
    {"layer_sequence_yscale", F_SequenceYScale, 2},
    {"layer_sequence_headpos", F_SequenceHeadPos, 2},
    {"layer_sequence_headdir", F_SequenceHeadDir, 2},
    {"layer_sequence_pause", F_SequencePause, 1},
    {"layer_sequence_play", F_SequencePlay, 1},
    {"layer_sequence_speedscale", F_SequenceSpeedScale, 2},
    {"layer_sequence_get_x", F_SequenceGetX, 1},
    {"layer_sequence_get_y", F_SequenceGetY, 1},
    {"layer_sequence_get_angle", F_SequenceGetAngle, 1},
    {"layer_sequence_get_xscale", F_SequenceGetXScale, 1},
    {"layer_sequence_get_yscale", F_SequenceGetYScale, 1},
    {"layer_sequence_get_headpos", F_SequenceGetHeadPos, 1},
    {"layer_sequence_get_headdir", F_SequenceGetHeadDir, 1},
    {"layer_sequence_get_sequence", F_SequenceGetSequence, 1},
    {"layer_sequence_get_instance", F_SequenceGetInstance, 1},
    {"layer_sequence_is_paused", F_SequenceIsPaused, 1},
    {"layer_sequence_is_finished", F_SequenceIsFinished, 1},
    {"layer_sequence_get_speedscale", F_SequenceGetSpeedScale, 1},
    {"layer_sequence_get_length", F_LayerSequenceGetLength, 1},
    {"sequence_instance_exists", F_SequenceInstanceExists, 1},
};
// Derived from the array's size, so a new row needs no change here.
extern const int32_t g_LayerTileMemberCount = int32_t(sizeof g_LayerTileMembers / sizeof g_LayerTileMembers[0]);
