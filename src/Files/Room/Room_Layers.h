// The layers of a room and their elements: the records and their fresh values, the pools they are
// taken from, the id counters, the depth order of a room's layers and the order of a layer's
// elements; building a room's layers from its package record; the layer manager (lookups, layers,
// elements, instances on layers, room start and end); copying a room's layers and restoring them
// from a saved game.
#pragma once
#include <cstdint>

#include "Platform/RValue.h"
#include "Platform/ScriptObject.h"

class CRoom;
class CInstance;
class CLayer;
class IBuffer;
class PackageReader;

// Instance flag: the instance is held by an instance element of a layer.
constexpr uint32_t INSTFLAG_ON_LAYER = 0x400;

enum LayerElementKind : int32_t {
    LAYER_ELEMENT_BACKGROUND = 1,
    LAYER_ELEMENT_INSTANCE = 2,
    LAYER_ELEMENT_TILE_BATCH = 3,
    LAYER_ELEMENT_SPRITE = 4,
    LAYER_ELEMENT_TILEMAP = 5,
    LAYER_ELEMENT_PARTICLE_SYSTEM = 6,
    LAYER_ELEMENT_TILE = 7,
    LAYER_ELEMENT_SEQUENCE = 8,
};
constexpr int32_t LAYER_ELEMENT_KIND_COUNT = 8;

// One parameter of a described layer effect: numbers (kind 1) or resource names (kind 4).
struct LayerEffectParam {
    char* name = nullptr;
    int32_t kind = 1;
    int32_t count = 0;
    void* values = nullptr;  // float[count] for numbers, char*[count] for names
};

struct LayerEffectInfo {
    char* type = nullptr;
    int32_t paramCount = 0;
    LayerEffectParam* params = nullptr;
    bool singleLayer = true;  // false for an effect layer
};

LayerEffectInfo* LayerEffectInfo_New();
void LayerEffectInfo_Free(LayerEffectInfo* info);
// A deep copy of every field, parameter and value into `destination` (which holds nothing).
void LayerEffectInfo_Copy(LayerEffectInfo* destination, const LayerEffectInfo* source);
// The parameter of that name, or null.
const LayerEffectParam* LayerEffectInfo_Find(const LayerEffectInfo* info, const char* name);

struct CLayerElement {
    int32_t kind = 0;
    int32_t id = -1;
    bool initialised = false;
    const char* name = nullptr;  // never freed by the layer system
    CLayer* layer = nullptr;
    CLayerElement* next = nullptr;
    CLayerElement* prev = nullptr;
    // Removed from its room while a built-in may still hold it: it is linked nowhere again and goes
    // back to its pool when the outermost built-in returns.
    bool dead = false;
};

struct LayerBackgroundData {
    bool visible = false, foreground = false;
    int32_t sprite = -1;
    bool htiled = false, vtiled = false;
    float xscale = 1.0f, yscale = 1.0f;
    bool stretch = false;
    int32_t colour = 0xFFFFFF;
    float alpha = 1.0f;
    float imageIndex = 0, imageSpeed = 0;
    int32_t speedType = 0;
};

struct CBackgroundElement : CLayerElement {
    static constexpr int32_t KIND = LAYER_ELEMENT_BACKGROUND;
    LayerBackgroundData* data = nullptr;
};

struct CInstanceElement : CLayerElement {
    static constexpr int32_t KIND = LAYER_ELEMENT_INSTANCE;
    int32_t instanceId = -1;
    CInstance* instance = nullptr;  // null until bound
};

struct BatchedTile {
    float x = 0, y = 0;
    int32_t sprite = -1, left = 0, top = 0, width = 0, height = 0;
    float depth = 0;
    int32_t id = 0;
    float xscale = 1, yscale = 1;
    int32_t colour = 0xFFFFFF;
    float alpha = 1;
    bool visible = true;
};

constexpr int32_t TILE_BATCH_BLOCK_SIZE = 32;
struct TileBatchBlock {
    BatchedTile tiles[TILE_BATCH_BLOCK_SIZE];
    int32_t used = 0;
    TileBatchBlock* next = nullptr;
    TileBatchBlock* prev = nullptr;
};

// Source list of a tile batch: int32 count, then count pointers to 48-byte tile records.
struct CTileBatchElement : CLayerElement {
    static constexpr int32_t KIND = LAYER_ELEMENT_TILE_BATCH;
    uint8_t* source = nullptr;
    int32_t tileCount = 0;
    TileBatchBlock* firstBlock = nullptr;
    TileBatchBlock* lastBlock = nullptr;
    int32_t blockCount = 0;
};

struct CSpriteElement : CLayerElement {
    static constexpr int32_t KIND = LAYER_ELEMENT_SPRITE;
    int32_t sprite = -1;
    float headPosition = 0, headDirection = 1.0f;
    float imageIndex = 0, imageSpeed = 1.0f;
    int32_t speedType = 0;
    float xscale = 1.0f, yscale = 1.0f, angle = 0;
    int32_t colour = int32_t(0xFFFFFFFF);
    float alpha = 1.0f;
    float x = 0, y = 0;
};

struct CTilemapElement : CLayerElement {
    static constexpr int32_t KIND = LAYER_ELEMENT_TILEMAP;
    int32_t tileset = -1;
    float x = 0, y = 0;
    int32_t width = 0, height = 0;
    float frame = 0;
    uint32_t* cells = nullptr;  // width x height tile words, row after row
    uint32_t mask = 0x7FFFFFFF;
};

struct CParticleSystemElement : CLayerElement {
    static constexpr int32_t KIND = LAYER_ELEMENT_PARTICLE_SYSTEM;
    int32_t system = -1;
};

struct CTileElement : CLayerElement {
    static constexpr int32_t KIND = LAYER_ELEMENT_TILE;
    bool visible = false;
    int32_t sprite = -1;
    float x = 0, y = 0;
    int32_t width = 0, height = 0;
    float xscale = 1.0f, yscale = 1.0f;
    float reserved = 0;  // carried through copies and saves, never drawn
    int32_t colour = int32_t(0xFFFFFFFF);
    float alpha = 1.0f;
    int32_t left = 0, top = 0;
};

struct CSequenceElement : CLayerElement {
    static constexpr int32_t KIND = LAYER_ELEMENT_SEQUENCE;
    int32_t sequence = -1;
    int32_t instanceId = -1;
    float speedScale = 1.0f;
    int32_t speedType = 0;
    float xscale = 1.0f, yscale = 1.0f, angle = 0;
    int32_t colour = int32_t(0xFFFFFFFF);
    float alpha = 1.0f;
    float x = 0, y = 0;
    float headPosition = 0;
    int32_t changeFlags = 0;
};

class CLayerRef;

// A layer's name: a text of the package, or a copy (a memory-manager block) the layer owns and
// frees when it is named again or freed itself, however it dies: destroyed, at room end, when the
// game ends or restarts, or with the layer records when an error ends the program.
class LayerName {
public:
    LayerName() = default;
    ~LayerName() { Clear(); }
    LayerName(LayerName&& other) noexcept : m_text(other.m_text), m_owned(other.m_owned) { other.Forget(); }
    LayerName& operator=(LayerName&& other) noexcept {
        if (this != &other) {
            Clear();
            m_text = other.m_text;
            m_owned = other.m_owned;
            other.Forget();
        }
        return *this;
    }
    LayerName(const LayerName&) = delete;
    LayerName& operator=(const LayerName&) = delete;

    void Borrow(const char* packageText);  // a text the package holds for as long as the game runs
    void Own(char* copy);                  // takes the block
    void CopyFrom(const LayerName& other);  // the package's text shared, a copy copied
    void Clear();
    const char* Text() const { return m_text; }
    operator const char*() const { return m_text; }

private:
    void Forget() {
        m_text = nullptr;
        m_owned = false;
    }
    char* m_text = nullptr;
    bool m_owned = false;
};

class CLayer {
public:
    CLayer();
    int32_t id = -1;
    int32_t depth = 0;
    float xOffset = 0, yOffset = 0;
    float hSpeed = 0, vSpeed = 0;
    bool visible = true;
    bool beingDestroyed = false;
    // Out of its room while a built-in may still hold it: nothing is added to it or moves it again,
    // and it goes back to its pool when the outermost built-in returns.
    bool dead = false;
    bool dynamic = false;
    LayerName name;
    RValue beginScript, endScript;
    bool effectActive = true, effectRequested = true;
    RValue effect;
    LayerEffectInfo* effectInfo = nullptr;
    int32_t shader = -1;
    CLayerElement* first = nullptr;
    CLayerElement* last = nullptr;
    int32_t elementCount = 0;
    CLayer* next = nullptr;
    CLayer* prev = nullptr;
    CLayerRef* ref = nullptr;
};

// Keeps the script and effect values a layer holds reachable for the collector.
class CLayerRef : public CScriptObject {
public:
    explicit CLayerRef(CLayer* layer);
    CLayer* layer;
    bool GCMark(uint32_t* reachable, int32_t capacity) override;
    void Free(bool flag) override;
    void FreeOnGCThread(bool flag, GCDeferredContext* context) override;
};

// The instance that layer scripts run on (null until a layer needs it); a root of every collection.
extern CInstance* LayerCallbackInstance;
// The tile mask every tile word is AND-ed with before use (besides its tilemap's own).
extern uint32_t g_TileGlobalMask;

// An instance depth truncated toward zero (0 when it is not finite, clamped to the int32 range).
int32_t Layer_WholeDepth(float depth);

// ---- Pools and ids ----
CLayer* Layer_Take();
CLayerElement* LayerElement_Take(int32_t kind);  // null for a kind outside 1..8
TileBatchBlock* TileBlock_Take();
// The records a pool has made so far (kind 0: layers, 1..8: elements, 9: tile blocks).
int32_t LayerPool_Made(int32_t pool);
int32_t LayerPool_Free(int32_t pool);
int32_t Layer_NextRuntimeId();  // the id the next run-time layer would get, without taking it
int32_t LayerElement_NextId();  // the id the next element would get, without taking it
int32_t LayerElement_TakeId();
// Empties the layer manager before a package is read: the target room; counters and pools stay.
void LayerManager_Clear();
extern int32_t g_LayerTargetRoom;

// ---- Building from the package ----
// Checks a room's layer list at package offset `listAt` (0: none): counts, offsets, texts and
// tilemap sizes must lie in the package. False (reported through the reader) when they do not.
bool Layer_CheckRoomData(const PackageReader& room, uint32_t listAt);
void Layer_BuildFromRoomData(CRoom* room, uint8_t* layerList);

// ---- Order ----
void Layer_LinkElement(CRoom* room, CLayer* layer, CLayerElement* element, bool atTail);
void Layer_UnlinkElement(CLayerElement* element);
void Layer_Insert(CRoom* room, CLayer* layer);
void Layer_Unlink(CRoom* room, CLayer* layer);

// ---- Lookups ----
CRoom* Layer_GetTargetRoom();
CLayer* Layer_FindById(CRoom* room, int32_t id);
CLayer* Layer_FindByName(CRoom* room, const char* name);  // ignoring ASCII case
CLayerElement* Layer_FindElement(CRoom* room, int32_t elementId, CLayer** layer);
// The first layer of that depth in the room's list (the next ones of the depth follow it), or null.
CLayer* Layer_FirstAtDepth(CRoom* room, int32_t depth);
int32_t Layer_GetInstanceLayerId(CRoom* room, int32_t instanceId);

// ---- Layers ----
CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name);
CLayer* Layer_CreateDynamic(CRoom* room, int32_t depth);
void Layer_RaiseDataLayerId(int32_t id);
void Layer_Destroy(CRoom* room, int32_t layerId);
void Layer_SetDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge);
void Layer_SetBeginScript(CLayer* layer, const RValue* value);
void Layer_SetEndScript(CLayer* layer, const RValue* value);
// Makes the hidden instance layer scripts run on when one of the layer's scripts names something to
// run and it does not exist yet.
void Layer_EnsureScriptInstance(const CLayer* layer);
void Layer_SetEffect(CLayer* layer, const RValue* value);
void Layer_ClearRoom(CRoom* room);

// ---- Elements ----
int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element, bool initialise);
int32_t Layer_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElement* element, bool initialise, int32_t flags);
int Layer_RemoveElement(CRoom* room, int32_t elementId, bool destroyEmptyDynamic, bool destroyInstance);
void Layer_RemoveElementFromLayer(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance);
void LayerElement_Uninitialise(CRoom* room, CLayerElement* element);
CLayerElement* Layer_NewParticleSystemElement();
CLayerElement* Layer_NewSpriteElement();
CLayerElement* Layer_NewTileElement();
CLayerElement* Layer_NewSequenceElement();

// ---- Instances ----
void Layer_AddInstance(CRoom* room, CInstance* instance);
void Layer_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance);
void InstanceElement_Bind(CRoom* room, CLayer* layer, CInstanceElement* element);
void Layer_RemoveInstance(CRoom* room, CInstance* instance);
void Layer_RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* instance);
void Layer_RemoveInstanceIdFromLayer(CRoom* room, CLayer* layer, int32_t instanceId);
void Layer_InstanceDepthChanged(CRoom* room, CInstance* instance);
void Layer_RepositionInstance(CRoom* room, CInstance* instance);
// An instance a room copy made from its records goes onto the layer whose element names its id.
void Layer_PlaceCreatedInstance(CRoom* room, CInstance* instance);
void Layer_RoomStart(CRoom* room);
void Layer_RoomEnd(CRoom* room);
void SequenceElement_CreateInstance(CRoom* room, CSequenceElement* element);

// ---- Copying, restoring, saving ----
void Layer_CopyRoomLayers(CRoom* destination, CRoom* source);
// Reads one layer of a checked saved room (room may be null: the layer is made and not inserted).
CLayer* Layer_Restore(CRoom* room, IBuffer* buffer);
void Layer_WriteSavedLayers(CRoom* room, IBuffer* buffer);

// ---- The step's animation pass ----
void Room_AnimateLayers(CRoom* room);
