// The sequence built-ins: sequences found by name, id or struct, read and changed, created and
// destroyed; their tracks' names, kinds, curves, sub-tracks and keyframes (a keyframe as a ds_map);
// and the constructors of tracks, keyframes and keyframe data.
// Arguments that may run script (text conversions) are read before the object is looked up, so no
// object a script freed is used.
#include "Files/Function/Function_Sequence.h"

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Support/Support_Registry.h"
#include "Files/TimeLine/Sequence_Class.h"
#include "Files/TimeLine/Sequence_Play.h"
#include "Files/TimeLine/Sequence_Tracks.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"
#include "Platform/RValue_Containers.h"
#include "Platform/ScriptArray.h"

namespace {

// Wants the exact count, not a minimum. The callers put their default answer in the result first,
// so returning on true leaves that default in place when errors are caught silently.
bool SequenceWrongCount(int32_t argc, int32_t expected, const char* message) {
    if (argc == expected) return false;
    Error_Report("%s", message);
    return true;
}

// A sequence argument: a name, a struct (only a sequence counts) or an id.
CSequence* SequenceArgument(const RValue* args, int32_t i) {
    const RValue& v = args[i];
    // A string is looked up only as a name: "5" means a sequence called 5, not the one with id 5.
    if (v.Kind() == KIND_STRING) return g_SequenceManager.FindSequence(PZGS(args, i));
    if (v.Kind() == KIND_OBJECT)
        return v.pObj && v.pObj->kind == OBJECT_KIND_SEQUENCE ? static_cast<CSequence*>(v.pObj) : nullptr;
    // This conversion can run script, which is why callers read their other arguments first and
    // use the pointer straight away. Null means nothing was found, and each caller must test for
    // it.
    return g_SequenceManager.GetSequence(PZGI32(args, i));
}

// A sequence a script may still hold after it left the table is no longer one to change.
CSequence* ListedSequenceArgument(const RValue* args, int32_t i) {
    CSequence* s = SequenceArgument(args, i);
    // SequenceArgument takes a struct at its word; this adds the look-up in the table, so a
    // sequence already destroyed but still held by a script gives null.
    return s && g_SequenceManager.ContainsSequence(s) ? s : nullptr;
}

// A track argument: a struct (only a track counts) or a track id.
CSequenceTrack* TrackArgument(const RValue* args, int32_t i) {
    const RValue& v = args[i];
    // The kind is checked before the cast, so a struct of another class gives null rather than a
    // wrongly typed pointer.
    if (v.Kind() == KIND_OBJECT)
        return v.pObj && v.pObj->kind == OBJECT_KIND_SEQUENCETRACK ? static_cast<CSequenceTrack*>(v.pObj) : nullptr;
    return g_SequenceManager.FindTrack(PZGI32(args, i));
}

// A new array of `count` numbers.
template <class At>
void SetNumberArray(RValue* result, int32_t count, At at) {
    // at(i) supplies element i. The loop is also bounded by the array's real length, so a shorter
    // array than asked for is not overrun. The result adopts the array, so it is not released
    // here.
    CScriptArray* array = ScriptArray_NewWithLength(count);
    for (int32_t i = 0; i < count && i < array->length; ++i) RValue_SetReal(&array->elements[i], at(i));
    RValue_SetArrayAdopt(result, array);
}

// A new array of the track ids of a list, read from its last entry back to the first.
void SetTrackIdArray(RValue* result, CSequenceTrack* last) {
    // The list is linked only backwards and holds no count here, so it is walked once to size the
    // array and again to fill it. Tracks added as A, B, C come out as C, B, A.
    int32_t n = 0;
    for (const CSequenceTrack* t = last; t; t = t->prev) ++n;
    CScriptArray* array = ScriptArray_NewWithLength(n);
    int32_t i = 0;
    for (const CSequenceTrack* t = last; t && i < array->length; t = t->prev) RValue_SetReal(&array->elements[i++], t->trackId);
    RValue_SetArrayAdopt(result, array);
}

// The kinds a keyframe or its data may be constructed with. The first test relies on the constants
// from SEQ_TRACK_GRAPHIC to SEQ_TRACK_SEQUENCE being consecutive. Sprite frames, messages and
// moments are accepted here although F_SequenceTrackGetKeyframe gives no map for them.
bool KeyframeKind(int32_t kind) {
    return (kind >= SEQ_TRACK_GRAPHIC && kind <= SEQ_TRACK_SEQUENCE) || kind == SEQ_TRACK_SPRITEFRAMES ||
           kind == SEQ_TRACK_INSTANCE || kind == SEQ_KEYS_MESSAGE || kind == SEQ_KEYS_MOMENT || kind == SEQ_TRACK_TEXT;
}

// The curve a real key's data names, as the id the map reports (-1 for none).
double RealKeyCurveIndex(const CSequenceTrack* track, const CSequenceKeyframeData* d) {
    // The number reported is the curve's own id, not the index stored in the key. The index is
    // resolved among the track's embedded curves or through the key's data, depending on
    // hasEmbeddedCurve, and one that finds no curve also gives -1.
    if (d->curveIndex == -1) return -1;
    const CAnimationCurve* curve = d->hasEmbeddedCurve != 0 ? track->FindCurve(d->curveIndex) : KeyframeData_ListCurve(d);
    return curve ? curve->id : -1;
}

// The map of one keyframe: its four entries, then those of the track's kind from the data of its
// first channel (a key without channels has only the four).
int32_t KeyframeMap(const CSequenceTrack* track, const CSequenceKeyframe* key) {
    struct Entry {
        const char* key;
        double real;
        const char* text;
    };
    // Nine is the four common entries plus the five of a text key, the largest kind. A kind with
    // more entries would need both this array and the DsMap_Build call made longer.
    Entry e[9] = {};
    int32_t n = 0;
    auto real = [&](const char* name, double value) { e[n++] = {name, value, nullptr}; };
    // A missing string becomes an empty one, because a null text is how a number entry looks.
    auto text = [&](const char* name, const char* value) { e[n++] = {name, 0.0, value ? value : ""}; };
    real("key", key->time);
    real("length", key->length);
    real("stretch", key->stretch ? 1 : 0);
    real("disabled", key->disabled ? 1 : 0);
    if (const CSequenceKeyframeData* d = key->FirstData()) {
        switch (track->kind) {
            case SEQ_TRACK_GRAPHIC: real("sprite_index", d->index); break;
            case SEQ_TRACK_AUDIO:
                real("sound_index", d->index);
                real("emitter_index", d->emitterIndex);
                real("mode", d->playbackMode);
                break;
            case SEQ_TRACK_REAL:
                real("value", d->value);
                real("curve_index", RealKeyCurveIndex(track, d));
                break;
            case SEQ_TRACK_COLOUR: real("value", double(d->colour)); break;
            case SEQ_TRACK_BOOL: real("value", d->boolValue ? 1 : 0); break;
            case SEQ_TRACK_STRING: text("value", d->text); break;
            case SEQ_TRACK_SEQUENCE: real("sequence_index", KeyframeData_SequenceIndex(d)); break;
            case SEQ_TRACK_INSTANCE: real("object_index", d->index); break;
            case SEQ_TRACK_TEXT:
                text("text", d->text);
                real("wrap", d->wrap ? 1 : 0);
                // The two alignments share one number, vertical in the second byte and horizontal
                // in the lowest: 0x0102 gives alignmentV 1 and alignmentH 2.
                real("alignmentV", (d->alignment >> 8) & 0xFF);
                real("alignmentH", d->alignment & 0xFF);
                real("font_index", d->index);
                break;
            default: break;
        }
    }
    // The call below passes nine entries whatever the kind, and those past n have a null key. An
    // audio key fills seven, so the last two are empty.
    for (int32_t i = n; i < 9; ++i) e[i] = {nullptr, 0.0, nullptr};
    return DsMap_Build(9, e[0].key, e[0].real, e[0].text, e[1].key, e[1].real, e[1].text, e[2].key, e[2].real,
                       e[2].text, e[3].key, e[3].real, e[3].text, e[4].key, e[4].real, e[4].text, e[5].key, e[5].real,
                       e[5].text, e[6].key, e[6].real, e[6].text, e[7].key, e[7].real, e[7].text, e[8].key, e[8].real,
                       e[8].text);
}

}  // namespace

// ---- sequences ----------------------------------------------------------------------------------

void F_SequenceLength(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The default answer, and it also stays after a successful change: the four setters give -1
    // either way, so a script cannot tell from the result whether the sequence was found.
    RValue_SetReal(result, -1);
    if (SequenceWrongCount(argc, 2, "sequence_length() - wrong number of arguments")) return;
    const int32_t length = PZGI32(args, 1);
    // A negative length is stored as 0: -5 gives 0 and 60 gives 60.
    if (CSequence* s = SequenceArgument(args, 0)) s->length = length > 0 ? float(length) : 0.0f;
}

void F_SequenceFps(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (SequenceWrongCount(argc, 2, "sequence_fps() - wrong number of arguments")) return;
    const float fps = PZGF(args, 1);
    if (CSequence* s = SequenceArgument(args, 0)) s->playbackSpeed = fps > 0 ? fps : 0.0f;  // NaN too
}

void F_SequenceLoopmode(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (SequenceWrongCount(argc, 2, "sequence_loopmode() - wrong number of arguments")) return;
    const int32_t mode = PZGI32(args, 1);
    if (CSequence* s = SequenceArgument(args, 0)) s->loopMode = mode;
}

void F_SequenceName(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (SequenceWrongCount(argc, 2, "sequence_name() - wrong number of arguments")) return;
    // Copied before the sequence is looked up, because that look-up can run script, and because
    // the sequence needs a text of its own to keep.
    char* name = Sequence_CopyText(PZGS(args, 1));
    CSequence* s = SequenceArgument(args, 0);
    if (!s) {
        // No sequence took the copy over, so it is released here.
        MM_Free(name);
        return;
    }
    // The sequence owns its name, so the old text is released before the pointer is replaced.
    MM_Free(s->name);
    s->name = name;
}

void F_SequenceGetLength(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (SequenceWrongCount(argc, 1, "sequence_get_length() - wrong number of arguments")) return;
    // The stored float is widened to a double. When no sequence is found the -1 from above stays,
    // as in the other getters of this group.
    if (const CSequence* s = SequenceArgument(args, 0)) RValue_SetReal(result, double(s->length));
}

void F_SequenceGetFps(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (SequenceWrongCount(argc, 1, "sequence_get_fps() - wrong number of arguments")) return;
    if (const CSequence* s = SequenceArgument(args, 0)) RValue_SetReal(result, double(s->playbackSpeed));
}

void F_SequenceGetLoopmode(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (SequenceWrongCount(argc, 1, "sequence_get_loopmode() - wrong number of arguments")) return;
    if (const CSequence* s = SequenceArgument(args, 0)) RValue_SetReal(result, s->loopMode);
}

void F_SequenceGetName(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (SequenceWrongCount(argc, 1, "sequence_get_name() - wrong number of arguments")) return;
    if (const CSequence* s = SequenceArgument(args, 0)) RValue_SetString(result, s->name ? s->name : "");
}

void F_SequenceGetTracks(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (SequenceWrongCount(argc, 1, "sequence_get_tracks() - wrong number of arguments")) return;
    if (CSequence* s = SequenceArgument(args, 0)) SetTrackIdArray(result, s->lastTrack);
}

void F_SequenceGetObjects(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (SequenceWrongCount(argc, 1, "sequence_get_objects() - wrong number of arguments")) return;
    const CSequence* s = SequenceArgument(args, 0);
    if (!s) return;
    int32_t count = 0;
    // The list is a block handed over to this function; its values are copied into the array and
    // the block is then freed.
    int32_t* objects = s->ListObjects(&count);
    SetNumberArray(result, count, [objects](int32_t i) { return double(objects[i]); });
    MM_Free(objects);
}

// The override stands under the track path of each instance key of the object type; the next
// evaluation (or, for a key already played, this call) makes the replacement.
void F_SequenceInstanceOverrideObject(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (SequenceWrongCount(argc, 3, "sequence_instance_override_object() - wrong number of arguments")) return;
    // Both object ids are converted before the instance is examined, so script run by a conversion
    // cannot invalidate the pointer taken below.
    const int32_t object = PZGI32(args, 1), replacement = PZGI32(args, 2);
    const RValue& v = args[0];
    // Only a sequence instance struct will do here: ids and names are refused, and so is the
    // struct of a sequence itself.
    if (v.Kind() != KIND_OBJECT || !v.pObj || v.pObj->kind != OBJECT_KIND_SEQUENCEINSTANCE) {
        Error_Report("sequence_instance_override_object() - specified sequence instance is not valid");
        return;
    }
    auto* instance = static_cast<CSequenceInstance*>(v.pObj);
    CSequence* sequence = instance->Sequence();
    // An instance with no sequence behind it has no tracks to search, so the call ends without an
    // error.
    if (!sequence) return;
    // The keys' paths start at the sequence itself, whatever walk's event called this.
    const FreshTrackPath fresh;
    // Pushed after the fresh path is made, so the path holds the sequence alone when the search
    // through its tracks begins.
    TrackPath_Push(sequence);
    SequenceInstance_OverrideObject(instance, sequence->lastTrack, object, replacement);
}

void F_SequenceCreate(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, -1);
    CSequence* s = g_SequenceManager.NewSequence();
    if (!s) {
        Error_Report("sequence_create() - could not create new sequence");
        return;
    }
    // The struct itself is returned, not an id; the other built-ins here accept it through
    // SequenceArgument.
    RValue_SetObject(result, s);
}

void F_SequenceDestroy(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (SequenceWrongCount(argc, 1, "sequence_destroy() - requires a sequence ID or object")) return;
    // A struct of a sequence destroyed before is not in the table: destroying it twice is refused.
    CSequence* s = ListedSequenceArgument(args, 0);
    if (!s) {
        Error_Report("sequence_destroy() - specified sequence not valid");
        return;
    }
    // Sequences that came with the game package cannot be destroyed by a script; only those made
    // while the game runs can.
    if (s->fromPackage) {
        Error_Report("sequence_destroy() - can't delete a sequence created in the IDE");
        return;
    }
    g_SequenceManager.DestroySequence(s);
}

// Turns an id or a name into the sequence's struct. A sequence struct is returned as it is,
// without a check that it is still in the table, unlike in sequence_destroy.
void F_SequenceGet(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (SequenceWrongCount(argc, 1, "sequence_get() - requires a sequence ID")) return;
    CSequence* s = SequenceArgument(args, 0);
    if (!s) {
        Error_Report("sequence_get() - specified sequence not valid");
        return;
    }
    RValue_SetObject(result, s);
}

void F_SequenceExists(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (SequenceWrongCount(argc, 1, "sequence_exists() - requires a sequence ID or struct")) return;
    bool exists;
    if (args[0].Kind() == KIND_OBJECT) {
        const CScriptObject* o = args[0].pObj;
        // The kind alone is not enough: a script can hold the struct of a destroyed sequence, and
        // that must answer 0.
        exists = o && o->kind == OBJECT_KIND_SEQUENCE && g_SequenceManager.ContainsSequence(o);
    } else {
        // Any value that is not a struct is converted to an id, so a sequence is not looked up by
        // name here as it is in SequenceArgument.
        exists = g_SequenceManager.GetSequence(PZGI32(args, 0)) != nullptr;
    }
    RValue_SetReal(result, exists ? 1 : 0);
}

// ---- tracks -------------------------------------------------------------------------------------

void F_SequenceTrackGetName(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (SequenceWrongCount(argc, 1, "sequence_track_get_name() - wrong number of arguments")) return;
    if (const CSequenceTrack* t = TrackArgument(args, 0)) RValue_SetString(result, t->name ? t->name : "");
}

void F_SequenceTrackGetType(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (SequenceWrongCount(argc, 1, "sequence_track_get_type() - wrong number of arguments")) return;
    if (const CSequenceTrack* t = TrackArgument(args, 0)) RValue_SetReal(result, t->kind);
}

void F_SequenceTrackGetAnimcurves(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (SequenceWrongCount(argc, 1, "sequence_track_get_animcurves() - wrong number of arguments")) return;
    const CSequenceTrack* t = TrackArgument(args, 0);
    if (!t) return;
    // An empty curve slot is reported as -1 rather than left out, so positions in the array match
    // the track's own curve slots.
    SetNumberArray(result, t->curveCount, [t](int32_t i) { return t->curves[i] ? double(t->curves[i]->id) : -1.0; });
}

void F_SequenceTrackGetNumkeyframes(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The default is 0 rather than -1, so a loop over the keyframes of a track that was not found
    // simply does not run.
    RValue_SetReal(result, 0);
    if (SequenceWrongCount(argc, 1, "sequence_track_get_numkeyframes() - wrong number of arguments")) return;
    if (CSequenceTrack* t = TrackArgument(args, 0)) RValue_SetReal(result, t->GetNumKeyframes());
}

void F_SequenceTrackGetKeyframe(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (SequenceWrongCount(argc, 2, "sequence_track_get_keyframe() - wrong number of arguments")) return;
    const int32_t index = PZGI32(args, 1);
    // A negative index ends the call early with -1; one past the end is caught below, once the
    // track is known.
    if (index < 0) return;
    CSequenceTrack* t = TrackArgument(args, 0);
    if (!t) return;
    // Only the kinds whose data KeyframeMap can describe go on. Any other kind leaves -1, even if
    // its track has keyframes.
    switch (t->kind) {
        case SEQ_TRACK_GRAPHIC: case SEQ_TRACK_AUDIO: case SEQ_TRACK_REAL: case SEQ_TRACK_COLOUR: case SEQ_TRACK_BOOL:
        case SEQ_TRACK_STRING: case SEQ_TRACK_SEQUENCE: case SEQ_TRACK_INSTANCE: case SEQ_TRACK_TEXT: break;
        default: return;
    }
    if (index >= t->GetNumKeyframes()) return;
    const CSequenceKeyframeStore* store = t->GetKeyframeStore();
    // The index is checked again against the store itself, since that is what gets indexed and it
    // may be absent. A slot can also be empty, hence the null test that follows.
    const CSequenceKeyframe* key = store && index < store->count ? store->keys[index] : nullptr;
    if (!key) return;
    // Each call builds a new ds_map, and the script that receives its id has to destroy it. A
    // negative id means no map was made, and the -1 stays.
    const int32_t map = KeyframeMap(t, key);
    if (map >= 0) RValue_SetReal(result, map);
}

void F_SequenceTrackGetTracks(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (SequenceWrongCount(argc, 1, "sequence_track_get_tracks() - wrong number of arguments")) return;
    // Lists only the direct sub-tracks, last one first. To reach deeper levels a script calls this
    // again with the ids it got.
    if (CSequenceTrack* t = TrackArgument(args, 0)) SetTrackIdArray(result, t->lastSub);
}

// ---- constructors -------------------------------------------------------------------------------

void F_SequenceKeyframeNew(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (SequenceWrongCount(argc, 1, "sequencekeyframe_new() - requires a type parameter")) return;
    const int32_t kind = PZGI32(args, 0);
    // Checked before anything is allocated, so an unsupported kind creates no object and the
    // result stays -1. The keyframe data constructor below follows the same order.
    if (!KeyframeKind(kind)) {
        Error_Report("Unsupported keyframe type");
        return;
    }
    RValue_SetObject(result, new CSequenceKeyframe(kind));
}

void F_SequenceKeyframedataNew(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (SequenceWrongCount(argc, 1, "sequencekeyframedata_new() - requires a type parameter")) return;
    const int32_t kind = PZGI32(args, 0);
    if (!KeyframeKind(kind)) {
        Error_Report("Unsupported keyframe type");
        return;
    }
    RValue_SetObject(result, new CSequenceKeyframeData(kind));
}

void F_SequenceTrackNew(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (SequenceWrongCount(argc, 1, "sequencetrack_new() - requires a type parameter")) return;
    // Here SequenceTrack_New decides which kinds are valid, not KeyframeKind, and gives null for
    // one it does not support.
    CSequenceTrack* t = SequenceTrack_New(PZGI32(args, 0));
    if (!t) {
        Error_Report("Unsupported track type");
        return;
    }
    RValue_SetObject(result, t);
}
