// The native objects of sequences and animation curves: the stamped base class, curves with their
// channels and points, keyframe data, keyframes and their stores, the track classes (parameter
// tracks among them), evaluation nodes, sequences and the manager that holds the tables.
#pragma once
#include <cstdint>

#include "Platform/HashMap.h"
#include "Platform/ScriptObject.h"

constexpr int32_t OBJECT_KIND_SEQUENCE = 8;
constexpr int32_t OBJECT_KIND_SEQUENCEINSTANCE = 9;
constexpr int32_t OBJECT_KIND_SEQUENCETRACK = 10;
constexpr int32_t OBJECT_KIND_ANIMCURVE = 11;
constexpr int32_t OBJECT_KIND_ANIMCURVECHANNEL = 12;
constexpr int32_t OBJECT_KIND_CURVEPOINT = 13;
constexpr int32_t OBJECT_KIND_KEYFRAMESTORE = 14;
constexpr int32_t OBJECT_KIND_KEYFRAME = 15;
constexpr int32_t OBJECT_KIND_KEYFRAMEDATA = 16;
constexpr int32_t OBJECT_KIND_EVALNODE = 18;

enum SequenceTrackKind : int32_t {
    SEQ_TRACK_GRAPHIC = 1,
    SEQ_TRACK_AUDIO = 2,
    SEQ_TRACK_REAL = 3,
    SEQ_TRACK_COLOUR = 4,
    SEQ_TRACK_BOOL = 5,
    SEQ_TRACK_STRING = 6,
    SEQ_TRACK_SEQUENCE = 7,
    SEQ_TRACK_CLIPMASK = 8,
    SEQ_TRACK_CLIPMASK_MASK = 9,
    SEQ_TRACK_CLIPMASK_SUBJECT = 10,
    SEQ_TRACK_GROUP = 11,
    SEQ_TRACK_SPRITEFRAMES = 13,
    SEQ_TRACK_INSTANCE = 14,
    SEQ_KEYS_MESSAGE = 15,
    SEQ_KEYS_MOMENT = 16,
    SEQ_TRACK_TEXT = 17,
};

enum TrackTagKind : int32_t { TRACK_TAG_LINK = 0, TRACK_TAG_HIDDEN = 1, TRACK_TAG_DISABLED = 2 };

enum AnimCurveType : int32_t { ANIMCURVE_LINEAR = 0, ANIMCURVE_CATMULLROM = 1, ANIMCURVE_BEZIER = 2 };

enum SequenceParameterId : int32_t {
    SEQ_PARAM_GAIN = 5,
    SEQ_PARAM_PITCH = 6,
    SEQ_PARAM_FALLOFF = 7,
    SEQ_PARAM_ROTATION = 8,
    SEQ_PARAM_BLEND_ADD = 9,
    SEQ_PARAM_BLEND_MULTIPLY = 10,
    SEQ_PARAM_MASK = 12,
    SEQ_PARAM_SUBJECT = 13,
    SEQ_PARAM_POSITION = 14,
    SEQ_PARAM_SCALE = 15,
    SEQ_PARAM_ORIGIN = 16,
    SEQ_PARAM_IMAGE_SPEED = 17,
    SEQ_PARAM_IMAGE_INDEX = 18,
    SEQ_PARAM_FRAME_SIZE = 20,
    SEQ_PARAM_CHARACTER_SPACING = 21,
    SEQ_PARAM_LINE_SPACING = 22,
    SEQ_PARAM_PARAGRAPH_SPACING = 23,
};

// The id of a sequence or curve that left its table (destroyed, or the table emptied): no slot has
// it, so nothing that takes an id or an object can reach the slot's next occupant through it.
constexpr int32_t SEQUENCE_ID_GONE = -2;

// The one change counter of every sequence object; starts at 1.
extern int32_t SequenceStampCounter;
inline int32_t SequenceStamp_Get() { return SequenceStampCounter; }
inline int32_t SequenceStamp_Next() { return SequenceStampCounter++; }

// True while the collector owns the sequence objects (owners then delete nothing they hold).
bool Sequence_CollectorOwns();

class CSequenceBaseClass : public CScriptObject {
public:
    explicit CSequenceBaseClass(int32_t objectKind);
    ~CSequenceBaseClass() override;

    void Free(bool flag) override;
    void FreeOnGCThread(bool flag, GCDeferredContext* context) override;

    // Brings a cached result up to date; nothing in the base.
    virtual void Refresh() {}
    // Refreshes at most once per counter value; true when the object changed after `stamp`.
    bool EnsureUpToDate(int32_t stamp);
    void MarkChanged() { m_changeStamp = SequenceStamp_Next(); }

    int32_t m_changeStamp;
    int32_t m_refreshStamp;
};

// Deletes a sequence object at once (the collector is off, or the object was never handed out).
void SequenceObject_Delete(CSequenceBaseClass* object);
// A sequence or curve leaves its table (or an owner drops it): with the collector on it leaves the
// global object set and the collector frees it once nothing holds it; with the collector off it is
// never deleted while the game runs (a script may still hold it, or another owner share it) and is
// refused by the built-ins, its memory going when the process ends, as every struct's does then.
void SequenceObject_LeaveTable(CSequenceBaseClass* object);
// Lets go of an object a loader built and never handed out: deleted when the collector is off,
// else left to it.
void SequenceObject_Release(CSequenceBaseClass* object);
// A fresh copy of package or script text (null for null).
char* Sequence_CopyText(const char* text);

// ---- curves -----------------------------------------------------------------------------------

class CCurvePoint : public CSequenceBaseClass {
public:
    CCurvePoint();
    float posx = 0, value = 0;
    float inX = 0, inY = 0, outX = 0, outY = 0;  // handles, offsets from the point
};

class CAnimationCurveChannel : public CSequenceBaseClass {
public:
    CAnimationCurveChannel();
    ~CAnimationCurveChannel() override;
    bool GCMark(uint32_t* reachable, int32_t capacity) override;
    void Refresh() override;

    // Rebuilds the sample polyline from the points.
    void BuildSamples();
    // Rebuilds the samples when a point changed since the last look (at most once per counter value).
    void UpdateSamples();
    // The value at x clamped to [0, 1]: 0 without samples, the one sample's y with one.
    float Evaluate(float x);
    // Replaces the points (the channel takes them; the caller allocated them with MM_Alloc).
    void SetPoints(CCurvePoint** points, int32_t count);

    char* name = nullptr;
    int32_t curveType = ANIMCURVE_LINEAR;
    int32_t iterations = 16;
    int32_t pointCount = 0;
    CCurvePoint** points = nullptr;
    int32_t sampleCount = 0, sampleCapacity = 0;
    float* samples = nullptr;  // x, y pairs
    int32_t buildCount = 0;    // how often the samples were built (a cache that rebuilds too often shows here)
    bool refusedSize = false;  // the "too many samples" line was printed
};

// Samples a channel may make: iterations from the package are not trusted, and a channel past this
// gets no samples (one console line).
constexpr int64_t ANIMCURVE_MAX_SAMPLES = int64_t(1) << 20;

class CAnimationCurve : public CSequenceBaseClass {
public:
    CAnimationCurve();
    ~CAnimationCurve() override;
    bool GCMark(uint32_t* reachable, int32_t capacity) override;
    void PrepareFree() override;
    void Refresh() override;

    int32_t id = -1;
    char* name = nullptr;
    int32_t channelCount = 0;
    CAnimationCurveChannel** channels = nullptr;
    bool fromPackage = false;
    // A track's own curve: it stays in the track's list however the curve list changes, so a
    // script may not destroy it either.
    bool heldByTrack = false;
};

// ---- keyframes ----------------------------------------------------------------------------------

class CSequence;

class CSequenceKeyframeData : public CSequenceBaseClass {
public:
    // dataKind: the keyframe kind whose fields it carries (SequenceTrackKind, 15 or 16).
    explicit CSequenceKeyframeData(int32_t dataKind);
    ~CSequenceKeyframeData() override;
    bool GCMark(uint32_t* reachable, int32_t capacity) override;

    // An embedded curve, or a list curve still named (one that left the list is none).
    bool HasCurve() const;

    int32_t dataKind;
    int32_t channel = 0;
    // Graphic spriteIndex, Sequence sequence index, SpriteFrames imageIndex, Instance objectIndex,
    // Audio soundIndex, Text fontIndex.
    int32_t index = -1;
    int32_t emitterIndex = -1, playbackMode = 0;  // Audio
    float value = 0;                              // Real
    uint32_t colour = 0;                          // Colour
    int32_t hasEmbeddedCurve = 0, curveIndex = -1;
    CAnimationCurve* embeddedCurve = nullptr;  // Real, Colour: owned, not in the curve list
    // The generation of the slot `index` (Sequence) and `curveIndex` (Real, Colour) named when they
    // were written: see KeyframeData_NameSequence.
    uint32_t sequenceGeneration = 0, curveGeneration = 0;
    bool boolValue = false;                    // Bool
    char* text = nullptr;                      // String value, Text text
    bool wrap = false;                         // Text
    int32_t alignment = 0;                     // Text: low byte horizontal, bits from 8 vertical
    int32_t eventCount = 0;                    // MessageEvent
    char** events = nullptr;
    char* scriptName = nullptr;  // Moment: kept until the sequences are prepared
};

using KeyframeChannelMap = IntHashMap<CSequenceKeyframeData*>;

class CSequenceKeyframe : public CSequenceBaseClass {
public:
    explicit CSequenceKeyframe(int32_t keyKind);
    ~CSequenceKeyframe() override;
    bool GCMark(uint32_t* reachable, int32_t capacity) override;
    void Refresh() override;

    // The data of the first occupied channel (slot order), null for none.
    CSequenceKeyframeData* FirstData() const;
    // The data of one channel, null for none.
    CSequenceKeyframeData* Data(int32_t channel) const;
    // Takes a later change stamp of something the key's samples are built from.
    void Follow(CSequenceBaseClass* source, int32_t since);

    int32_t keyKind;
    float time = 0, length = 0;
    bool stretch = false, disabled = false;
    KeyframeChannelMap* channels;
};

// Sequence keys name a sequence, real and colour keys a listed curve, by its slot. Slots are reused,
// so the slot's generation (how often an object left it) is taken with the name: once the named
// object leaves its slot the name reads as none (-1, null), never as the slot's next occupant. A
// package key naming a slot that is empty while the package is read reaches the package object
// that fills it later in the read (a sequence read after the key), never one a script makes.
void KeyframeData_NameSequence(CSequenceKeyframeData* d, int32_t index);
void KeyframeData_NameCurve(CSequenceKeyframeData* d, int32_t index);
// The sequence index or list curve index still named, -1 once that object left its slot.
int32_t KeyframeData_SequenceIndex(const CSequenceKeyframeData* d);
int32_t KeyframeData_CurveIndex(const CSequenceKeyframeData* d);
// The sequence or list curve named, null for none or once it left its slot.
CSequence* KeyframeData_Sequence(const CSequenceKeyframeData* d);
CAnimationCurve* KeyframeData_ListCurve(const CSequenceKeyframeData* d);

// Frees a channel map no keyframe took, with the data in it (or leaves the data to the collector).
void KeyframeChannelMap_Release(KeyframeChannelMap* map);

class CSequenceKeyframeStore : public CSequenceBaseClass {
public:
    explicit CSequenceKeyframeStore(int32_t storeKind);
    ~CSequenceKeyframeStore() override;
    bool GCMark(uint32_t* reachable, int32_t capacity) override;
    void Refresh() override;

    // Adds a key in time order, taking the channel map; 0 (nothing taken) when a key has that time
    // or the time is not finite.
    int AddKeyframe(bool stretch, bool disabled, KeyframeChannelMap* channels, float time, float length);
    int32_t GetCount() const { return count; }
    // The keys a play head passed between two frames: up to two index ranges (first[i], last[i]).
    bool FindKeyframesInRange(int32_t loopMode, int32_t first[2], int32_t last[2], bool atEndInclusive,
                              int32_t forceWrap, float inverseSpeed, float length, float previousHead,
                              float newHead, float headDelta) const;
    bool FindIndexRange(int32_t* first, int32_t* last, bool atEndInclusive, float from, float to, float delta,
                        float endMark) const;
    // The key active at a head (start <= head < end, the last key also at head == length when it
    // ends there), -1 for none.
    int32_t FindActiveKey(float head, float length) const;
    // The end of key i: its time + length, or for a stretched key the next key's time (the last
    // stretched key never ends).
    float KeyEnd(int32_t i) const;
    bool Covers(int32_t i, float x) const;

    int32_t storeKind;
    CScriptObject* keyframesAccessor = nullptr;  // the own "keyframes" member's, owned by the store
    CSequenceKeyframe** keys = nullptr;
    int32_t count = 0, capacity = 0;
};

// ---- tracks -------------------------------------------------------------------------------------

struct TrackTag {
    int32_t kind;
    int32_t linkedId;  // Link tags
};

class CSequenceTrack : public CSequenceBaseClass {
public:
    CSequenceTrack();
    ~CSequenceTrack() override;
    bool GCMark(uint32_t* reachable, int32_t capacity) override;
    void PrepareFree() override;

    // Sets up the script face of the track's class.
    virtual void InitProperties();
    virtual CSequenceKeyframeStore** GetOwnKeyframeStoreSlot() { return store ? &store : nullptr; }
    virtual CSequenceKeyframeStore* GetOwnKeyframeStore() { return store; }

    bool HasTag(int32_t tagKind) const;
    const TrackTag* Tag(int32_t tagKind) const;
    // The end of the Link chain (this track when it has no Link tag; the last track reached when a
    // link names no live track); null when the chain loops. Each chain is walked once until the
    // id map or a link changes.
    CSequenceTrack* LinkEnd();
    CSequenceKeyframeStore* GetKeyframeStore();
    int32_t GetNumKeyframes();
    CAnimationCurve* FindCurve(int32_t id) const;
    void AddCurve(CAnimationCurve* curve);
    void AppendSubTrack(CSequenceTrack* sub);
    // Before a track whose read failed is deleted: its sub-tracks (left to the collector when it
    // owns them) leave the id map and the curve list and stop naming it as their parent, so no
    // link or collection reaches the deleted track through them.
    void AbandonSubTracks();
    // Evaluates the parameter sub-tracks into a node's values.
    void EvaluateParameters(struct SequenceEvalValues* values, int32_t keepMask, float head, float length);
    // The same, with a text track's node area (frame size x, y, character, line and paragraph
    // spacing) for the text parameters.
    void EvaluateParameters(struct SequenceEvalValues* values, int32_t keepMask, float head, float length,
                            float* textValues);

    int32_t trackId;
    int32_t kind = 0;
    char* name = nullptr;
    int32_t subType = 0, traits = 0;
    bool evaluateOnce = false;
    CSequenceTrack* parent = nullptr;
    // The sequence whose top-level list holds the track (null for a sub-track or a free track),
    // destroyed or not: the list it must leave is found through this, never by a table search.
    class CSequence* sequence = nullptr;
    CSequenceTrack* firstSub = nullptr;
    CSequenceTrack* lastSub = nullptr;
    CSequenceTrack* prev = nullptr;
    CSequenceTrack* next = nullptr;
    IntHashMap<TrackTag*>* tags = nullptr;
    CAnimationCurve** curves = nullptr;
    int32_t curveCount = 0, curveCapacity = 0;
    CSequenceKeyframeStore* store = nullptr;
    CSequenceTrack* mask = nullptr;     // ClipMask
    CSequenceTrack* subject = nullptr;  // ClipMask

private:
    void LeaveTablesAndCurves();
    bool LinkEndKnown() const;
    bool m_leftTables = false;
    // The chain end last found (null for a cycle), valid while the manager's link epochs match:
    // any track leaving the id map invalidates every end; a new track or link invalidates only the
    // ends found at a link naming no track yet (open ends).
    CSequenceTrack* m_linkEnd = nullptr;
    uint32_t m_linkCutEpoch = ~0u, m_linkGrowEpoch = ~0u;
    bool m_linkOpen = false;
    uint32_t m_linkWalk = 0;
};

// A new track of a kind with its store (kinds 1 to 11, 13, 14, 17); null for another kind.
CSequenceTrack* SequenceTrack_New(int32_t kind);

class CSequenceParameterTrack : public CSequenceTrack {
public:
    ~CSequenceParameterTrack() override;

    virtual bool Evaluate(int32_t row, void* out, float time, float length) = 0;
    virtual void BuildRow(int32_t row, float length) = 0;
    bool StoreChangedSince(int32_t stamp) { return store && store->EnsureUpToDate(stamp); }
    int32_t GetStoreChangeStamp() const { return store ? store->m_changeStamp : -1; }

    bool EvaluateRow(int32_t row, float* out, float time, float length);
    bool Integrate(int32_t row, float* out, float from, float to);
    // Appends a curve channel's samples to a row, x mapped to start + x * span, y scaled.
    void SampleCurve(CAnimationCurve* curve, int32_t channel, int32_t row, float start, float span, float yScale);
    // Empties row r (growing the row arrays to hold it).
    bool BeginRow(int32_t row);
    void AppendSample(int32_t row, float x, float y);

    int32_t interpolation = 0;
    int32_t rowCount = 0;
    int32_t* sampleCounts = nullptr;
    int32_t* sampleCapacities = nullptr;
    float** rows = nullptr;  // x, y pairs
};

class CSequenceRealTrack : public CSequenceParameterTrack {
public:
    void InitProperties() override;
    bool Evaluate(int32_t row, void* out, float time, float length) override;
    void BuildRow(int32_t row, float length) override;
};

class CSequenceColourTrack : public CSequenceParameterTrack {
public:
    void InitProperties() override;
    // A packed colour from the four channel rows (channel 0 alpha in bits 24-31, 1 red in 0-7 ...).
    bool Evaluate(int32_t row, void* out, float time, float length) override;
    void BuildRow(int32_t channel, float length) override;
};

// ---- evaluation nodes ---------------------------------------------------------------------------

struct SequenceEvalValues {
    float matrix[16] = {};
    float lastHead = -1;
    uint8_t valueFlags = 0;
    int32_t retainedMask = 0;
    int32_t parameterMask = 0;
    float posx = 0, posy = 0;
    float rotation = 0;
    float scalex = 1, scaley = 1;
    float colourMultiply[4] = {1, 1, 1, 1};
    float colourAdd[4] = {0, 0, 0, 0};
    float xorigin = 0, yorigin = 0;
    float gain = 1, pitch = 1, falloff = 0;
    float imageIndex = 0, imageSpeed = 1;
    float frameOffset = 0;
};

class CSequenceEvalNode : public CSequenceBaseClass {
public:
    CSequenceEvalNode();
    bool GCMark(uint32_t* reachable, int32_t capacity) override;

    CSequenceTrack* track = nullptr;
    SequenceEvalValues values;
    // The kind-specific area: ints and floats by the track's kind.
    union {
        int32_t spriteIndex;
        int32_t instanceId;
        struct {
            int32_t emitterIndex, soundIndex;
        } audio;
        struct {
            float frameSizeX, frameSizeY, characterSpacing, lineSpacing, paragraphSpacing;
        } text;
    } kindValues{};
    CScriptObject* nestedSequence = nullptr;
    int32_t nestedSequenceId = -1;
    CSequenceEvalNode* nextSibling = nullptr;
    CSequenceEvalNode* parentNode = nullptr;
    CSequenceEvalNode* firstChild = nullptr;
};

// ---- sequences ----------------------------------------------------------------------------------

constexpr int32_t SEQUENCE_EVENT_KIND_COUNT = 7;
extern const char* const kSequenceEventMembers[8];  // the seven kinds, then "event_broadcast_message"

class CSequence : public CSequenceBaseClass {
public:
    CSequence();
    ~CSequence() override;
    bool GCMark(uint32_t* reachable, int32_t capacity) override;

    void AppendTrack(CSequenceTrack* track);
    // The object type indices the instance tracks use (ignoring -1), in the order first met and
    // without repeats: the tracks from the last top-level one back to the first, each before its
    // nested sequences, clip-mask mask and subject and sub-tracks. A new MM_Alloc'd array the
    // caller frees (null when there are none).
    int32_t* ListObjects(int32_t* count) const;
    // The playback speed, origin and speed type pass through; head wrapping by the loop mode.
    void WrapHeadPosition(float* head, float* direction, bool* finished, bool* wrapped) const;

    int32_t id = -1;
    char* name = nullptr;
    int32_t loopMode = 0;
    float playbackSpeed = 30;
    int32_t playbackSpeedType = 0;
    float length = 0;
    float xorigin = 0, yorigin = 0;
    float volume = 1;
    CSequenceKeyframeStore* messageStore;
    CSequenceKeyframeStore* momentStore;
    CSequenceTrack* firstTrack = nullptr;
    CSequenceTrack* lastTrack = nullptr;
    int32_t eventScriptCount = 0;
    IntHashMap<int32_t>* eventScripts;
    bool fromPackage = false;
};

// ---- the manager --------------------------------------------------------------------------------

struct CSequenceManager {
    CSequence** sequences = nullptr;
    int32_t used = 0, capacity = 0;
    int32_t loadedCount = 0;
    IntHashMap<CSequenceTrack*>* trackIdMap = nullptr;
    int32_t trackIdCounter = 0;
    // Link chain ends are remembered by the tracks; these say when they went stale (see LinkEnd).
    uint32_t linkCutEpoch = 0, linkGrowEpoch = 0;
    uint32_t linkWalk = 0;
    // The curve list: slot = curve id.
    CAnimationCurve** curves = nullptr;
    int32_t curveUsed = 0, curveCapacity = 0;
    // Per slot of each table, how often its occupant left it (sized like the table; see
    // KeyframeData_NameSequence).
    uint32_t* sequenceGenerations = nullptr;
    uint32_t* curveGenerations = nullptr;
    // Set once the package's sequences and curves are all read (SequenceSlots_Seal): slots empty
    // then, and slots added later, start at a generation no package key took.
    bool slotsSealed = false;
    // When a curve last left the list: keys whose named curve is gone changed then (see
    // CSequenceKeyframe::Refresh).
    int32_t curveLeftStamp = 0;
    int32_t curveLoadedCount = 0;
    // The package offsets of the sequence and curve records read in this chunk pass: a record
    // named by a second table entry (or sprite) is refused, so the objects a package makes stay
    // bounded by its bytes.
    IntHashMap<bool>* readRecords = nullptr;
    const uint8_t* readRecordsPackage = nullptr;

    CSequence* NewSequence();
    CSequence* GetSequence(int32_t id) const;
    CSequence* FindSequence(const char* name) const;
    bool ContainsSequence(const CScriptObject* object) const;
    void DestroySequence(CSequence* sequence);
    CSequenceTrack* FindTrack(int32_t trackId) const;
};

extern CSequenceManager g_SequenceManager;

// Grows a table's per-slot generations from `from` to `to` slots (before the table itself grows, so
// every slot has one). The new ones start at 0 while the package is read (its keys may name a slot
// a later record fills) and at 1 after: a package key naming a slot past the table took 0.
bool SequenceSlots_GrowGenerations(uint32_t*& generations, int32_t from, int32_t to);
// The package is read: a package key naming a slot no package object took names nothing, so every
// slot still empty moves past the generation such keys took, and slots added later start past it.
void SequenceSlots_Seal();
// A slot's occupant left it: names taken before no longer reach the slot.
inline void SequenceSlots_Vacate(uint32_t* generations, int32_t capacity, int32_t slot) {
    if (generations && slot >= 0 && slot < capacity) ++generations[slot];
}

// After a track gained or changed a Link tag: chain ends found at a link naming no track are stale.
inline void SequenceTrack_LinksChanged() { ++g_SequenceManager.linkGrowEpoch; }
// After a track left the id map (or the map was emptied): every remembered chain end is stale.
inline void SequenceTrack_LinksCut() { ++g_SequenceManager.linkCutEpoch; }

CAnimationCurve* CurveList_Add();
// A new curve in the curve list that only the values holding it keep alive: it stays out of the
// global object set, so the collector frees it once nothing holds it, and it leaves the list then.
// With the collector off it stays, like every listed curve (see SequenceObject_LeaveTable).
CAnimationCurve* CurveList_AddHeld();
CAnimationCurve* CurveList_Get(int32_t index);
bool CurveList_Contains(const CScriptObject* object);
void CurveList_Clear();
// Empties a curve's list slot when it holds that curve (nothing else).
void CurveList_ForgetSlot(CAnimationCurve* curve);
// Takes a listed curve out of the list (every slot holding it; its id becomes SEQUENCE_ID_GONE) and
// lets go of it as SequenceObject_LeaveTable says. A curve not in the list changes nothing.
void CurveList_Remove(CAnimationCurve* curve);
