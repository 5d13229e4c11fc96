// The "SEQN" and "ACRV" chunk readers: sequences with their tracks, keys and keyframe data, curves
// with their channels and points. Package bytes are untrusted: every count is checked against the
// bytes left before anything is allocated for it, and a record that cannot be read (cut, a count
// past the chunk, a model name or curve tag that cannot be sized, a link chain that loops) fails the
// load naming the chunk, the sequence and the offset.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Files/TimeLine/Sequence_Class.h"
#include "Files/TimeLine/Sequence_Main.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"

namespace {

// A strict order of key times for sorting a key list: non-finite times (which the store refuses)
// sort last, so the order stays strict whatever the package holds.
bool KeyTimeBefore(float a, float b) {
    const bool fa = std::isfinite(a), fb = std::isfinite(b);
    if (fa != fb) return fa;
    return fa && a < b;
}

// Sub-tracks deeper than this are refused: the reader recurses once per level.
constexpr int32_t kMaxTrackDepth = 64;

const struct {
    const char* name;
    int32_t kind;
} kTrackModels[] = {
    {"GraphicTrack", SEQ_TRACK_GRAPHIC},       {"AudioTrack", SEQ_TRACK_AUDIO},
    {"RealTrack", SEQ_TRACK_REAL},             {"ColourTrack", SEQ_TRACK_COLOUR},
    {"BoolTrack", SEQ_TRACK_BOOL},             {"StringTrack", SEQ_TRACK_STRING},
    {"SequenceTrack", SEQ_TRACK_SEQUENCE},     {"ClipMaskTrack", SEQ_TRACK_CLIPMASK},
    {"ClipMask_Mask", SEQ_TRACK_CLIPMASK_MASK}, {"ClipMask_Subject", SEQ_TRACK_CLIPMASK_SUBJECT},
    {"GroupTrack", SEQ_TRACK_GROUP},           {"SpriteFramesTrack", SEQ_TRACK_SPRITEFRAMES},
    {"InstanceTrack", SEQ_TRACK_INSTANCE},     {"TextTrack", SEQ_TRACK_TEXT},
};

int32_t KindOfModel(const char* model) {
    if (!model || std::strlen(model) < 2) return 0;
    for (const auto& m : kTrackModels)
        if (std::strcmp(model + 2, m.name) == 0) return m.kind;
    return 0;
}

// The size of a key list's channel entry (Real and Colour entries may be followed by a curve).
uint32_t EntrySize(int32_t kind) {
    switch (kind) {
        case SEQ_TRACK_AUDIO: case SEQ_TRACK_REAL: case SEQ_TRACK_COLOUR: return 16;
        case SEQ_TRACK_TEXT: return 20;
        default: return 8;
    }
}

bool ReadCount(PackageReader& r, int32_t* out, uint32_t itemBytes, const char* what) {
    const int32_t n = r.S32();
    if (!r.Ok()) return false;
    if (n < 0) return r.Fail("%s count %d at offset %u is negative", what, n, r.Offset() - 4);
    if (!r.Count(uint64_t(n), itemBytes, what)) return false;
    *out = n;
    return true;
}

// Key-time snapping of message and moment keys.
float SnapTime(float time, float length) {
    if (length - 0.0002f < time && time < length) return length;
    return time;
}

char* ReadText(PackageReader& r, const char* what) { return Sequence_CopyText(r.Text(r.U32(), what)); }

bool ReadChannels(PackageReader& r, CAnimationCurve* curve, int32_t count) {
    curve->channels = count ? static_cast<CAnimationCurveChannel**>(MM_AllocZero(sizeof(void*) * size_t(count))) : nullptr;
    curve->channelCount = 0;
    if (count && !curve->channels) return r.Fail("no memory for %d curve channels", count);
    for (int32_t c = 0; c < count; ++c) {
        auto* ch = new CAnimationCurveChannel;
        curve->channels[c] = ch;
        curve->channelCount = c + 1;
        GC_WriteBarrier(curve, ch);
        ch->name = ReadText(r, "a channel name");
        ch->curveType = r.S32();
        ch->iterations = r.S32();
        int32_t points = 0;
        if (!ReadCount(r, &points, 24, "curve points")) return false;
        ch->points = points ? static_cast<CCurvePoint**>(MM_AllocZero(sizeof(void*) * size_t(points))) : nullptr;
        if (points && !ch->points) return r.Fail("no memory for %d curve points", points);
        for (int32_t p = 0; p < points; ++p) {
            auto* point = new CCurvePoint;
            ch->points[p] = point;
            ch->pointCount = p + 1;
            point->posx = r.F32();
            point->value = r.F32();
            point->inX = r.F32();
            point->inY = r.F32();
            point->outX = r.F32();
            point->outY = r.F32();
            point->MarkChanged();
            GC_WriteBarrier(ch, point);
        }
        ch->MarkChanged();
        if (!r.Ok()) return false;
    }
    curve->MarkChanged();
    return r.Ok();
}

// Makes the curve list hold at least `size` slots.
bool GrowCurveList(int32_t size) {
    CSequenceManager& m = g_SequenceManager;
    if (size <= m.curveCapacity) return true;
    int32_t grown = m.curveCapacity ? m.curveCapacity : 1;
    while (grown < size) grown *= 2;
    if (!SequenceSlots_GrowGenerations(m.curveGenerations, m.curveCapacity, grown)) return false;
    auto* bigger = static_cast<CAnimationCurve**>(MM_ReAlloc(m.curves, sizeof(void*) * size_t(grown)));
    if (!bigger) return false;
    for (int32_t i = m.curveCapacity; i < grown; ++i) bigger[i] = nullptr;
    m.curves = bigger;
    m.curveCapacity = grown;
    return true;
}

// The curve slot an ACRV entry takes: its index. A track's curve read before the curve chunk (a
// sprite's sequence is read with the sprites) that took the slot moves to a free one, so a package
// curve's id stays its index for the keys that name it; a slot a package curve holds (a second
// curve chunk) leaves the entry the lowest free slot.
CAnimationCurve* CurveAt(int32_t index) {
    CSequenceManager& m = g_SequenceManager;
    if (!GrowCurveList(index + 1)) return nullptr;
    if (CAnimationCurve* held = m.curves[index]) {
        if (held->fromPackage) return CurveList_Add();
        int32_t free = 0;
        while (free < m.curveCapacity && m.curves[free]) ++free;
        if (free == m.curveCapacity && !GrowCurveList(m.curveCapacity + 1)) return nullptr;
        m.curves[free] = held;
        held->id = free;
        // A move, not a leaving: the slot's generation stays, so keys read before the curve chunk
        // that name this index reach the package curve that takes it.
        m.curves[index] = nullptr;
    }
    auto* curve = new CAnimationCurve;
    m.curves[index] = curve;
    curve->id = index;
    ++m.curveUsed;
    if (Sequence_CollectorOwns()) ObjectSet_AddGlobal(curve);
    return curve;
}

// ---- keys -----------------------------------------------------------------------------------------

bool ReadChannelEntry(PackageReader& r, int32_t kind, CSequenceKeyframeData* d) {
    d->channel = r.S32();
    switch (kind) {
        case SEQ_TRACK_SEQUENCE: KeyframeData_NameSequence(d, r.S32()); break;
        case SEQ_TRACK_GRAPHIC: case SEQ_TRACK_SPRITEFRAMES: case SEQ_TRACK_INSTANCE:
            d->index = r.S32();
            break;
        case SEQ_TRACK_AUDIO:
            d->index = r.S32();
            d->emitterIndex = r.S32();
            d->playbackMode = r.S32();
            break;
        case SEQ_TRACK_REAL: case SEQ_TRACK_COLOUR:
            if (kind == SEQ_TRACK_REAL) d->value = r.F32();
            else d->colour = r.U32();
            d->hasEmbeddedCurve = r.S32();
            KeyframeData_NameCurve(d, r.S32());
            if (d->hasEmbeddedCurve != 0 && r.Ok()) {
                d->embeddedCurve = AnimCurve_LoadEmbedded(r, false);
                if (!d->embeddedCurve) return false;
                GC_WriteBarrier(d, d->embeddedCurve);
            }
            break;
        case SEQ_TRACK_BOOL: {
            const uint32_t word = r.U32();
            d->boolValue = (word & 0xFF) != 0;
            break;
        }
        case SEQ_TRACK_STRING: d->text = ReadText(r, "a string key's value"); break;
        case SEQ_TRACK_TEXT:
            d->text = ReadText(r, "a text key's text");
            d->wrap = r.S32() == 1;
            d->alignment = r.S32();
            d->index = r.S32();
            break;
        default: break;
    }
    return r.Ok();
}

struct LoadPendingKey {
    float time, length;
    bool stretch, disabled;
    KeyframeChannelMap* map;
};

// A channel map, or a key's data, not yet handed on: given back if the read stops on a throw (memory
// ran out inside a `new`), which the loader turns into a refused load.
struct HeldMap {
    KeyframeChannelMap* map;
    ~HeldMap() {
        if (map) KeyframeChannelMap_Release(map);
    }
    KeyframeChannelMap* Take() { return std::exchange(map, nullptr); }
};
struct HeldData {
    CSequenceKeyframeData* data;
    ~HeldData() {
        if (data) SequenceObject_Release(data);
    }
    void Placed() { data = nullptr; }
};

// One key list of a track into a store (null: read and dropped, for a link to a track without keys).
// The keys are read first and added in time order (a list stored latest first would otherwise move
// the whole store for each key); of keys at one time the first in file order stays.
bool ReadKeyList(PackageReader& r, CSequenceTrack* track, CSequenceKeyframeStore* store) {
    const int32_t kind = track->kind;
    const uint32_t misaligned = r.Offset() % 4;
    if (misaligned && !r.Skip(4 - misaligned)) return false;
    if (kind == SEQ_TRACK_REAL || kind == SEQ_TRACK_COLOUR) {
        static_cast<CSequenceParameterTrack*>(track)->interpolation = r.S32();
    }
    int32_t keyCount = 0;
    if (!ReadCount(r, &keyCount, 20, "keys")) return false;
    std::vector<LoadPendingKey> pending;
    pending.reserve(size_t(keyCount));
    // The maps read so far are the list's until the loop below hands them on.
    struct ReleasePending {
        std::vector<LoadPendingKey>& keys;
        ~ReleasePending() {
            for (LoadPendingKey& key : keys) KeyframeChannelMap_Release(std::exchange(key.map, nullptr));
        }
    } releasePending{pending};
    bool ok = true;
    for (int32_t k = 0; ok && k < keyCount; ++k) {
        LoadPendingKey key{};
        key.time = r.F32();
        key.length = r.F32();
        key.stretch = r.S32() != 0;
        key.disabled = r.S32() != 0;
        int32_t channelCount = 0;
        if (!ReadCount(r, &channelCount, EntrySize(kind), "key channels")) {
            ok = false;
            break;
        }
        key.map = new KeyframeChannelMap(1);
        pending.push_back(key);
        for (int32_t c = 0; ok && c < channelCount; ++c) {
            HeldData d{new CSequenceKeyframeData(kind)};
            ok = ReadChannelEntry(r, kind, d.data);
            if (CSequenceKeyframeData** old = key.map->Find(d.data->channel)) SequenceObject_Release(*old);
            key.map->Insert(d.data->channel, d.data);
            d.Placed();
        }
    }
    ok = ok && r.Ok();
    if (ok && store) {
        bool ordered = true;
        for (size_t i = 1; ordered && i < pending.size(); ++i) ordered = !(pending[i].time < pending[i - 1].time);
        if (!ordered)
            std::stable_sort(pending.begin(), pending.end(), [](const LoadPendingKey& a, const LoadPendingKey& b) {
                return KeyTimeBefore(a.time, b.time);
            });
    }
    for (LoadPendingKey& key : pending) {
        // Handed on only once the store has it (a throw inside leaves it to releasePending).
        if (!ok || !store || !store->AddKeyframe(key.stretch, key.disabled, key.map, key.time, key.length)) {
            KeyframeChannelMap_Release(std::exchange(key.map, nullptr));
            continue;
        }
        KeyframeChannelMap* map = std::exchange(key.map, nullptr);
        if (kind == SEQ_TRACK_REAL)
            for (auto& e : *map)
                if (CAnimationCurve* curve = KeyframeData_ListCurve(e.value)) GC_WriteBarrier(store, curve);
    }
    return ok;
}

CSequenceTrack* ReadTrack(PackageReader& r, int32_t depth) {
    if (depth > kMaxTrackDepth) {
        r.Fail("sub-tracks at offset %u nest deeper than %d levels", r.Offset(), kMaxTrackDepth);
        return nullptr;
    }
    const uint32_t at = r.Offset();
    const char* model = r.Text(r.U32(), "a track's model name");
    if (!r.Ok()) return nullptr;
    const int32_t kind = KindOfModel(model);
    if (kind == 0) {
        r.Fail("the track at offset %u has the model name \"%s\", which is no track kind: the rest cannot be sized", at,
               model ? model : "");
        return nullptr;
    }
    CSequenceTrack* t = SequenceTrack_New(kind);
    t->name = ReadText(r, "a track name");
    t->subType = r.S32();
    t->traits = r.S32();
    t->evaluateOnce = r.S32() != 0;
    int32_t tagCount = 0, curveCount = 0, subCount = 0;
    const int32_t tagWord = r.S32(), curveWord = r.S32(), subWord = r.S32();
    bool ok = r.Ok();
    if (ok && (tagWord < 0 || curveWord < 0 || subWord < 0))
        ok = r.Fail("the track at offset %u has a negative count (tags %d, curves %d, sub-tracks %d)", at, tagWord,
                    curveWord, subWord);
    if (ok) {
        tagCount = tagWord;
        curveCount = curveWord;
        subCount = subWord;
        ok = r.Count(uint64_t(tagCount), 4, "track tags");
    }
    if (ok && tagCount > 0) t->tags = new IntHashMap<TrackTag*>(8);
    for (int32_t i = 0; ok && i < tagCount; ++i) {
        const int32_t tagKind = r.S32();
        if (tagKind < TRACK_TAG_LINK || tagKind > TRACK_TAG_DISABLED) continue;
        auto* tag = new TrackTag{tagKind, tagKind == TRACK_TAG_LINK ? r.S32() : 0};
        if (TrackTag** old = t->tags->Find(tagKind)) delete *old;
        t->tags->Insert(tagKind, tag);
        if (tagKind == TRACK_TAG_LINK) SequenceTrack_LinksChanged();
        ok = r.Ok();
    }
    ok = ok && r.Count(uint64_t(curveCount), 12, "track curves");
    for (int32_t i = 0; ok && i < curveCount; ++i) {
        const uint32_t tagAt = r.Offset();
        const char* tag = r.Text(r.U32(), "a curve tag");
        if (!r.Ok()) {
            ok = false;
        } else if (!tag || std::strcmp(tag, "VTAnimCurve") != 0) {
            ok = r.Fail("the curve at offset %u is tagged \"%s\", not \"VTAnimCurve\": the rest cannot be sized", tagAt,
                        tag ? tag : "");
        } else if (CAnimationCurve* curve = AnimCurve_LoadEmbedded(r, true)) {
            t->AddCurve(curve);
        } else {
            ok = false;
        }
    }
    ok = ok && r.Count(uint64_t(subCount), 32, "sub-tracks");
    for (int32_t i = 0; ok && i < subCount; ++i) {
        CSequenceTrack* sub = ReadTrack(r, depth + 1);
        if (!sub) ok = false;
        else t->AppendSubTrack(sub);
    }
    if (ok && t->store) {
        CSequenceTrack* end = t->LinkEnd();
        if (!end) ok = r.Fail("the link chain of track %d at offset %u loops", t->trackId, at);
        else ok = ReadKeyList(r, t, end->GetOwnKeyframeStore());
    }
    if (!ok) {
        t->AbandonSubTracks();
        SequenceObject_Delete(t);
        return nullptr;
    }
    return t;
}

// Fails the reader when a track's link chain (or a sub-track's) loops.
bool CheckLinks(PackageReader& r, CSequenceTrack* first) {
    for (CSequenceTrack* t = first; t; t = t->next) {
        if (!t->LinkEnd())
            return r.Fail("the link chain of track %d (\"%s\") loops", t->trackId, t->name ? t->name : "");
        if (!CheckLinks(r, t->firstSub)) return false;
    }
    return true;
}

bool ReadMessageKeys(PackageReader& r, CSequence* s, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        const float time = SnapTime(r.F32(), s->length);
        r.F32();  // the length: message keys last no time
        const bool stretch = r.S32() != 0;
        const bool disabled = r.S32() != 0;
        int32_t channels = 0;
        if (!ReadCount(r, &channels, 8, "message key channels")) return false;
        HeldMap held{new KeyframeChannelMap(1)};
        KeyframeChannelMap* map = held.map;
        bool ok = true;
        for (int32_t c = 0; ok && c < channels; ++c) {
            HeldData heldData{new CSequenceKeyframeData(SEQ_KEYS_MESSAGE)};
            CSequenceKeyframeData* d = heldData.data;
            d->channel = r.S32();
            int32_t events = 0;
            ok = ReadCount(r, &events, 4, "message events");
            if (ok && events) {
                d->events = static_cast<char**>(MM_AllocZero(sizeof(char*) * size_t(events)));
                if (!d->events) ok = r.Fail("no memory for %d message events", events), events = 0;
                for (int32_t e = 0; e < events; ++e) {
                    d->events[e] = ReadText(r, "a message");
                    d->eventCount = e + 1;
                }
                ok = r.Ok();
            }
            if (CSequenceKeyframeData** old = map->Find(d->channel)) SequenceObject_Release(*old);
            map->Insert(d->channel, d);
            heldData.Placed();
        }
        // The store takes the map only when it adds the key; otherwise `held` gives it back.
        if (ok && s->messageStore->AddKeyframe(stretch, disabled, map, time, 0)) held.Take();
        if (!ok) return false;
    }
    return r.Ok();
}

bool ReadMoments(PackageReader& r, CSequence* s) {
    int32_t count = 0;
    if (!ReadCount(r, &count, 20, "moment keys")) return false;
    for (int32_t k = 0; k < count; ++k) {
        const float time = SnapTime(r.F32(), s->length);
        r.F32();
        const bool stretch = r.S32() != 0;
        const bool disabled = r.S32() != 0;
        int32_t channels = 0;
        if (!ReadCount(r, &channels, 8, "moment key channels")) return false;
        HeldMap held{new KeyframeChannelMap(1)};
        KeyframeChannelMap* map = held.map;
        for (int32_t c = 0; c < channels; ++c) {
            HeldData heldData{new CSequenceKeyframeData(SEQ_KEYS_MOMENT)};
            CSequenceKeyframeData* d = heldData.data;
            d->channel = r.S32();
            // One name is defined; a count above one names nothing more the reader could size.
            if (r.S32() >= 1) d->scriptName = ReadText(r, "a moment's script name");
            if (CSequenceKeyframeData** old = map->Find(d->channel)) SequenceObject_Release(*old);
            map->Insert(d->channel, d);
            heldData.Placed();
        }
        if (r.Ok() && s->momentStore->AddKeyframe(stretch, disabled, map, time, 0)) held.Take();
        if (!r.Ok()) return false;
    }
    return true;
}

// The window of a record: to the end of its chunk when it starts inside it (a record cut short
// then fails instead of reading the next chunk), else to the end of the package.
PackageReader RecordReader(const PackageReader& chunk, const PackageSpan& package, const char* id, uint32_t offset) {
    const uint32_t end = chunk.Start() + chunk.Length();
    if (offset >= chunk.Start() && offset < end) return PackageReader(package, id, offset, end - offset);
    return PackageReader(package, id, offset, offset <= package.size ? package.size - offset : 1u);
}

}  // namespace

CAnimationCurve* AnimCurve_LoadEmbedded(PackageReader& r, bool registered) {
    r.U32();  // the name word: embedded curves have none
    int32_t channels = 0;
    if (!ReadCount(r, &channels, 16, "curve channels")) return nullptr;
    CAnimationCurve* curve = registered ? CurveList_Add() : new CAnimationCurve;
    if (!curve) {
        r.Fail("no curve slot could be taken");
        return nullptr;
    }
    if (!ReadChannels(r, curve, channels)) {
        CurveList_ForgetSlot(curve);
        if (registered && Sequence_CollectorOwns()) ObjectSet_RemoveGlobal(curve);
        else SequenceObject_Delete(curve);
        return nullptr;
    }
    return curve;
}

bool Sequence_LoadFromChunk(CSequence* s, PackageReader& r) {
    if (!s) return false;
    s->name = ReadText(r, "a sequence name");
    s->loopMode = r.S32();
    s->playbackSpeed = r.F32();
    s->playbackSpeedType = r.S32();
    s->length = r.F32();
    s->xorigin = float(r.S32());
    s->yorigin = float(r.S32());
    s->volume = r.F32();
    int32_t messages = 0;
    if (!ReadCount(r, &messages, 20, "message keys") || !ReadMessageKeys(r, s, messages)) return false;
    int32_t tracks = 0;
    if (!ReadCount(r, &tracks, 32, "tracks")) return false;
    for (int32_t i = 0; i < tracks; ++i) {
        CSequenceTrack* t = ReadTrack(r, 0);
        if (!t) return false;
        s->AppendTrack(t);
    }
    int32_t scripts = 0;
    if (!ReadCount(r, &scripts, 8, "event scripts")) return false;
    s->eventScriptCount = 0;
    for (int32_t i = 0; i < scripts; ++i) {
        const int32_t kind = r.S32();
        const char* name = r.Text(r.U32(), "an event script name");
        if (!r.Ok()) return false;
        if (!name || !*name) continue;
        ++s->eventScriptCount;
        int32_t id = -1;
        if (kind >= 0 && kind < SEQUENCE_EVENT_KIND_COUNT && Function_Lookup(name, &id)) s->eventScripts->Insert(kind, id);
    }
    return ReadMoments(r, s) && CheckLinks(r, s->firstTrack);
}

bool Sequence_Load(uint8_t* data, uint32_t size, const PackageSpan& package) {
    PackageReader chunk = PackageReader::Chunk(package, "SEQN", data, size);
    chunk.U32();
    int32_t count = 0;
    if (!ReadCount(chunk, &count, 4, "sequence offsets")) return false;
    CSequenceManager& m = g_SequenceManager;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t offset = chunk.U32();
        if (!chunk.Ok()) return false;
        // The id is the slot the table gives (a second chunk's sequences follow the first's).
        CSequence* s = m.NewSequence();
        if (!s) return chunk.Fail("no table slot for sequence %d", i);
        s->fromPackage = true;
        if (offset == 0) continue;
        char id[64];
        std::snprintf(id, sizeof id, "SEQN: sequence %d at offset %u", i, offset);
        PackageReader named = RecordReader(chunk, package, id, offset);
        if (!named.Ok() || !Sequence_ClaimRecord(named, package, offset)) return false;
        if (!Sequence_LoadFromChunk(s, named)) return false;
    }
    m.loadedCount += count;
    return true;
}

bool AnimCurve_Load(uint8_t* data, uint32_t size, const PackageSpan& package) {
    PackageReader chunk = PackageReader::Chunk(package, "ACRV", data, size);
    chunk.U32();
    int32_t count = 0;
    if (!ReadCount(chunk, &count, 4, "curve offsets")) return false;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t offset = chunk.U32();
        if (!chunk.Ok()) return false;
        // An entry without a record leaves its slot empty: the ids of the others stay their indices.
        if (offset == 0) continue;
        char id[64];
        std::snprintf(id, sizeof id, "ACRV: curve %d at offset %u", i, offset);
        PackageReader r = RecordReader(chunk, package, id, offset);
        if (!r.Ok() || !Sequence_ClaimRecord(r, package, offset)) return false;
        const char* name = r.Text(r.U32(), "a curve name");
        r.U32();
        int32_t channels = 0;
        if (!ReadCount(r, &channels, 16, "curve channels")) return false;
        CAnimationCurve* curve = CurveAt(i);
        if (!curve) return r.Fail("no curve slot could be taken");
        curve->name = Sequence_CopyText(name);
        curve->fromPackage = true;
        if (!ReadChannels(r, curve, channels)) return false;
    }
    g_SequenceManager.curveLoadedCount = count;
    return true;
}
