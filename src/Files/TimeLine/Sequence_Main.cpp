// The sequence module's life cycle (start of a chunk pass, preparation, end of game), its table
// look-ups, and the sequence a sprite carries for its frames.
#include "Files/TimeLine/Sequence_Main.h"

#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Math.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/TimeLine/Sequence_Class.h"
#include "Files/TimeLine/Sequence_Events.h"
#include "Files/TimeLine/Sequence_Play.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"

// Most of this code works on g_SequenceManager, whose tables hold the loaded sequences and curves.
// A chunk pass starts from a reset, and each record read is then claimed by its offset so that
// none is read twice. Once scripts exist, preparation turns the script ids and names the records
// carried into method values stored on the objects. The end of a game empties the tables and
// finishes with the same reset. The sprite queries take a sprite index through its sequence to the
// frames track and its keyframe store, and give a fallback answer when a link is absent.
void Sequence_Init() {
    CSequenceManager& m = g_SequenceManager;
    m.trackIdCounter = 0;
    if (m.trackIdMap) m.trackIdMap->Clear();
    SequenceTrack_LinksCut();
    delete m.readRecords;
    m.readRecords = nullptr;
    m.readRecordsPackage = nullptr;
}

bool Sequence_ClaimRecord(PackageReader& r, const PackageSpan& package, uint32_t offset) {
    CSequenceManager& m = g_SequenceManager;
    // Offsets identify a record only within one package, so a different base address starts a new
    // set.
    if (m.readRecordsPackage != package.base) {
        delete m.readRecords;
        m.readRecords = nullptr;
        m.readRecordsPackage = package.base;
    }
    if (!m.readRecords) m.readRecords = new IntHashMap<bool>(64);
    // Offsets from 2147483648 up become negative keys, but the mapping stays one to one, so two
    // offsets never share a key.
    const auto key = int32_t(offset);
    if (m.readRecords->Contains(key)) return r.Fail("the record at offset %u is named a second time", offset);
    m.readRecords->Insert(key, true);
    return true;
}

namespace {

// A method value for a function id, bound to nothing; undefined when the id names no function.
RValue MethodFor(int32_t function) {
    RValue args[2]{};  // the setter below releases what a slot held: start both empty
    args[0].v64 = 0;
    args[0].flags = 0;
    args[0].kind = KIND_UNDEFINED;
    RValue_SetReal(&args[1], double(function));
    RValue result{};
    result.kind = KIND_UNDEFINED;
    F_Method(&result, nullptr, nullptr, 2, args);
    return result;
}

}  // namespace

bool Sequence_Prepare() {
    CSequenceManager& m = g_SequenceManager;
    SequenceSlots_Seal();
    for (int32_t i = 0; i < m.capacity; ++i) {
        CSequence* s = m.sequences[i];
        if (!s) continue;
        for (auto& e : *s->eventScripts) {
            // The key indexes kSequenceEventMembers below, so one outside the table is skipped.
            if (e.key < 0 || e.key >= SEQUENCE_EVENT_KIND_COUNT) continue;
            RValue method = MethodFor(e.value);
            if (method.Kind() == KIND_OBJECT && method.pObj) {
                s->AddMemberValue(kSequenceEventMembers[e.key], &method, 0);
                GC_WriteBarrier(s, method.pObj);
            }
            RValue_Free(&method);
        }
        CSequenceKeyframeStore* moments = s->momentStore;
        // A sequence without moments has a null store, which ends the loop at once. Only the first
        // data entry of each key is bound.
        for (int32_t k = 0; moments && k < moments->count; ++k) {
            CSequenceKeyframeData* d = moments->keys[k]->FirstData();
            if (!d || !d->scriptName) continue;
            int32_t id = -1;
            if (Function_Lookup(d->scriptName, &id)) {
                RValue method = MethodFor(id);
                if (method.Kind() == KIND_OBJECT && method.pObj) {
                    d->AddMemberValue("event", &method, 0);
                    GC_WriteBarrier(d, method.pObj);
                }
                RValue_Free(&method);
            }
            // The name goes whether or not a function was found. The null left behind makes a
            // repeated preparation skip this key and keeps the freed string from being read.
            MM_Free(d->scriptName);
            d->scriptName = nullptr;
        }
    }
    return true;
}

void Sequences_FreeAll() {
    // Events still waiting belong to the game that ended.
    SequenceEvents_Clear();
    // An instance finds its sequence through the table, so instances are taken down while the
    // table is still filled.
    SequenceManager_ClearInstances();
    CSequenceManager& m = g_SequenceManager;
    for (int32_t i = 0; i < m.capacity; ++i) {
        CSequence* s = m.sequences[i];
        if (!s) continue;
        // The slot is emptied and the id replaced before the object is let go, so no look-up
        // reaches it and an object that lives on does not name a slot a later sequence may take.
        m.sequences[i] = nullptr;
        s->id = SEQUENCE_ID_GONE;
        SequenceObject_LeaveTable(s);
    }
    MM_Free(m.sequences);
    m.sequences = nullptr;
    // Emptied with the game: nothing that named a slot outlives it to be read again.
    MM_Free(m.sequenceGenerations);
    m.sequenceGenerations = nullptr;
    // With the capacity at 0, loops over the table do not touch the null array.
    m.used = m.capacity = m.loadedCount = 0;
    CurveList_Clear();
    // The next game's package is read into fresh tables.
    m.slotsSealed = false;
    // Tracks the collector frees later leave the map only under their own entry.
    Sequence_Init();
}

bool Sequence_Exists(int32_t id) { return g_SequenceManager.GetSequence(id) != nullptr; }

// The pointer is to the sequence's own string, so it must not be freed by the caller.
const char* Sequence_GetName(int32_t id) {
    const CSequence* s = g_SequenceManager.GetSequence(id);
    return s ? s->name : nullptr;
}

int32_t Sequence_Find(const char* name) {
    const CSequence* s = g_SequenceManager.FindSequence(name);
    return s ? s->id : -1;
}

bool AnimCurve_Exists(int32_t id) { return CurveList_Get(id) != nullptr; }

const char* AnimCurve_GetName(int32_t id) {
    const CAnimationCurve* c = CurveList_Get(id);
    return c ? c->name : nullptr;
}

int32_t AnimCurve_Find(const char* name) {
    const CSequenceManager& m = g_SequenceManager;
    // A null name finds nothing. Case matters, and of two curves with one name the lower slot
    // wins.
    for (int32_t i = 0; name && i < m.curveCapacity; ++i)
        if (m.curves[i] && m.curves[i]->name && std::strcmp(m.curves[i]->name, name) == 0) return m.curves[i]->id;
    return -1;
}

// ---- a sprite's own sequence ------------------------------------------------------------------------

CSequence* Sequence_LoadFromSpriteRecord(const PackageSpan& package, uint32_t offset) {
    char id[64];
    std::snprintf(id, sizeof id, "SPRT: the sequence at offset %u", offset);
    // At offset 100 of 1000 bytes the reader gets 900. Past the end the subtraction would wrap to
    // a huge length, so one byte outside the package is asked for instead and the check below
    // decides.
    PackageReader r(package, id, offset, offset <= package.size ? package.size - offset : 1u);
    if (!r.Ok() || !Sequence_ClaimRecord(r, package, offset)) return nullptr;
    auto* s = new CSequence;
    if (Sequence_CollectorOwns()) ObjectSet_AddGlobal(s);
    if (!Sequence_LoadFromChunk(s, r)) {
        Sequence_Delete(s);
        return nullptr;
    }
    return s;
}

bool Sequence_GetOrigin(const CSequence* s, float* x, float* y) {
    if (!s) return false;
    *x = s->xorigin;
    *y = s->yorigin;
    return true;
}

// Not a plain delete, because the collector may own the object: Sequence_LoadFromSpriteRecord
// registers it there in that case.
void Sequence_Delete(CSequence* s) {
    SequenceObject_LeaveTable(s);
}

CSequenceTrack* Sequence_FramesTrack(const CSequence* s) {
    CSequenceTrack* head = s ? s->firstTrack : nullptr;
    // Only the head is tested; a sprite-frames track further along the list counts as none.
    return head && head->kind == SEQ_TRACK_SPRITEFRAMES ? head : nullptr;
}

namespace {

CSequence* SpriteSequence(int32_t sprite) {
    CSprite* s = Sprite_Get(sprite);
    return s ? s->m_pSequence : nullptr;
}

CSequenceKeyframeStore* FramesStore(int32_t sprite) {
    // A sprite without a sequence passes null on, which Sequence_FramesTrack accepts.
    CSequenceTrack* t = Sequence_FramesTrack(SpriteSequence(sprite));
    return t ? t->GetKeyframeStore() : nullptr;
}

}  // namespace

// On false, time and length keep what the caller had in them.
bool SpriteSequence_Keyframe(int32_t sprite, int32_t keyframe, float* time, float* length) {
    CSequenceKeyframeStore* store = FramesStore(sprite);
    if (!store || keyframe < 0 || keyframe >= store->count) return false;
    *time = store->keys[keyframe]->time;
    *length = store->keys[keyframe]->length;
    return true;
}

int32_t SpriteSequence_KeyframeCount(int32_t sprite) {
    CSequenceKeyframeStore* store = FramesStore(sprite);
    return store ? store->count : 0;
}

int32_t SpriteSequence_FrameAt(int32_t sprite, float head) {
    float frame, base;
    if (!SpriteFramesTrack_GetFrameAt(Sequence_FramesTrack(SpriteSequence(sprite)), head, &frame, &base)) return -1;
    // Converting a float outside the int32_t range is undefined, so the range is tested first. The
    // upper bound is exclusive because 2147483648 is itself a float and one too large; NaN fails
    // both comparisons and gives -1.
    return base >= -2147483648.0f && base < 2147483648.0f ? int32_t(base) : -1;
}

// Type 0 counts per second: in StepOf, a speed of 30 at 60 frames per second moves the head 0.5 a
// step. Without a sequence the answer is 1 with perSecond false.
float SpriteSequence_PlaybackSpeed(int32_t sprite, bool* perSecond) {
    const CSequence* s = SpriteSequence(sprite);
    *perSecond = s && s->playbackSpeedType == 0;
    return s ? s->playbackSpeed : 1.0f;
}

// Both head and direction are changed in place, and left alone when there is no sequence. The
// finished flag is dropped here, so a caller learns only of the wrap.
bool SpriteSequence_WrapHead(int32_t sprite, float* head, float* direction) {
    const CSequence* s = SpriteSequence(sprite);
    if (!s) return false;
    bool finished = false, wrapped = false;
    s->WrapHeadPosition(head, direction, &finished, &wrapped);
    return wrapped;
}
