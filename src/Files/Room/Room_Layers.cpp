// The layers of a room and their elements: records, pools, ids and the two orders; building the
// layers of a room from its package record; the layer manager; copying and restoring layers.
#include "Files/Room/Room_Layers.h"

#include <algorithm>
#include <cmath>
#include <strings.h>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Function/Function_ScriptRef.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Command.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_RoomAnimation.h"
#include "Files/Run/Run_SaveRecord.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Platform/FrameRateTimer.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "Platform/OutputChannel.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Object/Object_Event.h"
#include "Files/TimeLine/Sequence_Events.h"
#include "Files/TimeLine/Sequence_Play.h"

// Holds layers and their elements as pooled records in two levels of linked lists: a room's layers
// sorted by depth, and each layer's elements. Package data, run-time creation, room copies and
// saves all take records from the pools, fill them and link them, with the room's id maps and
// depth index updated alongside. Removal goes the other way: the maps let go, the element is
// uninitialised and unlinked, then marked dead and handed to Guard_Release, which returns it to
// its pool later. Ids must be set before a record is linked, since the maps file it under them.
CInstance* LayerCallbackInstance = nullptr;
// ThePools sets this value again when it makes the pools.
uint32_t g_TileGlobalMask = 0x7FFFFFFF;
// With -1 no target is set, and Layer_GetTargetRoom answers the running room.
int32_t g_LayerTargetRoom = -1;

namespace {

// ---- Reading package bytes (the layer list was checked when the ROOM chunk was read) ----

int32_t I32At(const uint8_t* p) {
    // Copied byte by byte, because an offset into the package need not be a multiple of four. The
    // bytes are taken in the machine's own order.
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint32_t U32At(const uint8_t* p) { return static_cast<uint32_t>(I32At(p)); }
float F32At(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
// Offset 0 stands for nothing and gives null; any other offset counts from the start of the
// package.
uint8_t* PackageAt(uint32_t offset) { return offset ? g_GamePackage.base + offset : nullptr; }
const char* TextAt(uint32_t offset) { return reinterpret_cast<const char*>(PackageAt(offset)); }

// Null stays null, so a layer without a name does not get an empty one. The copy is the caller's
// to release with MM_Free.
char* LayersCopyText(const char* text) { return text ? pz_strdup(text) : nullptr; }

RValue RealValue(double d) {
    RValue v{};
    v.val = d;
    v.flags = 0;
    v.kind = KIND_REAL;
    return v;
}
RValue UndefinedValue() {
    RValue v{};
    v.v64 = 0;
    v.flags = 0;
    v.kind = KIND_UNDEFINED;
    return v;
}

bool IsMethod(const RValue& v) {
    // The pointer is tested before the object's kind is read, so an object value that holds null
    // is answered with false.
    return v.Kind() == KIND_OBJECT && v.pObj && v.pObj->kind == OBJECT_KIND_METHOD;
}

// ---- Pools ----

// A game that dies on an error leaves its rooms standing: what their elements own beside the records
// (background data, tilemap cells, a copied tile batch list) would be lost with the pool's blocks
// (records on the free list hold nothing). Cells and lists inside the package are used in place; the
// package is still loaded then (only a normal end frees it, after every room has let go of its
// layers). A batch's tile blocks are pool records themselves.
template <class T>
void FreeOwnedAtExit(T* record) {
    // The branch is chosen at compile time by the record's type; for the other types the body is
    // empty.
    if constexpr (std::is_same_v<T, CBackgroundElement>) {
        delete record->data;
        record->data = nullptr;
    } else if constexpr (std::is_same_v<T, CTilemapElement>) {
        // The address tells who owns the cells: inside the package they are borrowed, outside they
        // were allocated. Without a package base that question has no answer, so nothing is freed.
        if (record->cells && g_GamePackage.base && !GameData_Contains(record->cells)) MM_Free(record->cells);
        record->cells = nullptr;
    } else if constexpr (std::is_same_v<T, CTileBatchElement>) {
        if (record->source && g_GamePackage.base && !GameData_Contains(record->source)) MM_Free(record->source);
        record->source = nullptr;
    }
}

// A free list of records of one type, grown by a doubling step and never given back while the
// program runs; the blocks are freed when the program ends.
template <class T>
class Pool {
public:
    // The first records are made with the pool; the first growth adds as many again.
    explicit Pool(int32_t first) : m_grow(first) { Make(first); }
    // Goes through every record of every block, in use or free, because a record still on a layer
    // at exit may own data.
    ~Pool() {
        for (size_t b = 0; b < m_blocks.size(); ++b) {
            for (int32_t i = 0; i < m_sizes[b]; ++i) FreeOwnedAtExit(&m_blocks[b][i]);
            delete[] m_blocks[b];
        }
    }
    // A copy would hold the same blocks, and both destructors would delete them.
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Pops the head of the free list and grows the pool when the list is empty. A pool begun with
    // 32 records grows by 32, then 64, then 128, so it holds 64, 128 and then 256.
    T* Take() {
        if (!m_head) {
            Make(m_grow);
            m_grow *= 2;
        }
        T* record = m_head;
        // Elements link through their base type, so the pointer is cast back. That holds because a
        // pool's free list has records of its own type only.
        m_head = static_cast<T*>(record->next);
        if (m_head) m_head->prev = nullptr;
        // The record leaves with no links, so nothing reached from it leads into the free list.
        record->next = record->prev = nullptr;
        --m_free;
        return record;
    }
    // The record must already hold its fresh values.
    void Give(T* record) { Push(record); }
    int32_t Made() const { return m_made; }
    int32_t Free() const { return m_free; }

private:
    void Make(int32_t n) {
        // Room for the block's entries first: a failed allocation leaves the two lists alike.
        m_blocks.reserve(m_blocks.size() + 1);
        m_sizes.reserve(m_sizes.size() + 1);
        // Nothing has been noted yet when this throws: both lists have spare room but no new
        // entry, and the counts are unchanged.
        T* block = new T[size_t(n)];
        m_blocks.push_back(block);
        m_sizes.push_back(n);
        // Pushed from last to first, so block[0] ends up at the head and the records are handed
        // out in address order.
        for (int32_t i = n - 1; i >= 0; --i) {
            // Types that declare a KIND get it written into each record here. The switches and
            // casts in the rest of the code go by that field.
            if constexpr (requires { T::KIND; }) block[i].kind = T::KIND;
            Push(&block[i]);
        }
        m_made += n;
    }
    // The free list runs through the record's own next and prev, so a record must be out of its
    // layer's or batch's list before it is pushed.
    void Push(T* record) {
        record->prev = nullptr;
        record->next = m_head;
        if (m_head) m_head->prev = record;
        m_head = record;
        ++m_free;
    }
    T* m_head = nullptr;
    // How many records the next growth makes; Take doubles it after each growth.
    int32_t m_grow;
    int32_t m_made = 0;
    int32_t m_free = 0;
    // m_sizes[b] is the number of records in m_blocks[b]. The destructor reads the two side by
    // side, so they must grow together.
    std::vector<T*> m_blocks;
    std::vector<int32_t> m_sizes;
};

struct Pools {
    // The number is the size of the first block, which is allocated as soon as the Pools object is
    // made, whether or not the game uses that type.
    Pool<CLayer> layers{32};
    Pool<CBackgroundElement> backgrounds{32};
    Pool<CInstanceElement> instances{256};
    Pool<CTileBatchElement> batches{32};
    Pool<CSpriteElement> sprites{64};
    Pool<CTilemapElement> tilemaps{32};
    Pool<CParticleSystemElement> particles{32};
    Pool<CTileElement> tiles{1024};
    Pool<CSequenceElement> sequences{32};
    Pool<TileBatchBlock> blocks{32};
};

// Null until ThePools is first called. The two counting methods, LayerPool_Made and
// LayerPool_Free, answer 0 while it is null.
Pools* s_Pools = nullptr;
struct PoolsOwner {
    ~PoolsOwner() {
        // Runs with the other static destructors at a normal program end and so triggers
        // FreeOwnedAtExit for each record.
        delete s_Pools;
        s_Pools = nullptr;
    }
} s_PoolsOwner;

// The three id counters: never reset while the program runs.
int32_t s_NextElementId = 0;
// The largest id seen on a package layer. Run-time ids are taken above it, so a created layer does
// not collide with one from the data.
int32_t s_LargestDataLayerId = 0;
// The last id given at run time, or a larger one brought back by Layer_Restore.
int32_t s_LastRuntimeLayerId = 0;

// Gates the room start, the animation and the placing of instances: without the new format those
// methods return before they touch a layer.
bool LayersNewFormat() { return g_GameHeader.newFormat; }

void ReleaseCallbackInstance() {
    // Left to the collector: nothing else refers to it once the root is cleared.
    LayerCallbackInstance = nullptr;
}

void EnsureCallbackInstance() {
    static bool rooted = false;
    if (LayerCallbackInstance) return;
    LayerCallbackInstance = new CInstance(0, -1, false, 0, 0);
    if (!rooted) {
        // The root is the address of the variable, not the object in it, so one registration also
        // covers an instance made after a release.
        GC_AddEngineRoot(reinterpret_cast<CScriptObject**>(&LayerCallbackInstance));
        rooted = true;
    }
}

Pools& ThePools() {
    if (!s_Pools) {
        s_Pools = new Pools();
        // Reached once, when the pools are first made: the mask and the callback instance start
        // from their initial state.
        g_TileGlobalMask = 0x7FFFFFFF;
        ReleaseCallbackInstance();
    }
    return *s_Pools;
}

template <class T>
void Fresh(T* record) {
    *record = T{};
    // Written after the assignment, which replaces the whole record, kind included.
    record->kind = T::KIND;
}

// Puts the constructor's defaults back. The assignment overwrites the old pointers, so whatever
// the layer owned must have been freed before, as DestroyLayerRecord does.
void FreshLayer(CLayer* layer) { *layer = CLayer(); }

// Everything an element owns beside its record, freed with it.
void FreeElementData(CLayerElement* e);

void GiveElementNow(CLayerElement* e) {
    // Must come before Fresh, which wipes the pointers to the data that is freed here. The kind is
    // still right afterwards and selects the pool.
    FreeElementData(e);
    Pools& p = ThePools();
    switch (e->kind) {
        case LAYER_ELEMENT_BACKGROUND: Fresh(static_cast<CBackgroundElement*>(e)); p.backgrounds.Give(static_cast<CBackgroundElement*>(e)); break;
        case LAYER_ELEMENT_INSTANCE: Fresh(static_cast<CInstanceElement*>(e)); p.instances.Give(static_cast<CInstanceElement*>(e)); break;
        case LAYER_ELEMENT_TILE_BATCH: Fresh(static_cast<CTileBatchElement*>(e)); p.batches.Give(static_cast<CTileBatchElement*>(e)); break;
        case LAYER_ELEMENT_SPRITE: Fresh(static_cast<CSpriteElement*>(e)); p.sprites.Give(static_cast<CSpriteElement*>(e)); break;
        case LAYER_ELEMENT_TILEMAP: Fresh(static_cast<CTilemapElement*>(e)); p.tilemaps.Give(static_cast<CTilemapElement*>(e)); break;
        case LAYER_ELEMENT_PARTICLE_SYSTEM: Fresh(static_cast<CParticleSystemElement*>(e)); p.particles.Give(static_cast<CParticleSystemElement*>(e)); break;
        case LAYER_ELEMENT_TILE: Fresh(static_cast<CTileElement*>(e)); p.tiles.Give(static_cast<CTileElement*>(e)); break;
        case LAYER_ELEMENT_SEQUENCE: Fresh(static_cast<CSequenceElement*>(e)); p.sequences.Give(static_cast<CSequenceElement*>(e)); break;
        default: break;
    }
}

// An element taken out of its room: a built-in below the script that removed it may still hold it,
// so it is marked dead (never linked again) and goes back to its pool, with what it owns, when the
// outermost built-in returns. A pool that gave it out again at once would hand that built-in's
// element to the next create.
void GiveElement(CLayerElement* e) {
    // Layer_LinkElement and Layer_AddElement test this mark and refuse the record from now on.
    e->dead = true;
    e->layer = nullptr;
    e->next = e->prev = nullptr;
    // The element's own data also stays until the release runs, so a holder can still read it
    // through the dead record.
    Guard_Release([](void* record) { GiveElementNow(static_cast<CLayerElement*>(record)); }, e);
}

void GiveBlock(TileBatchBlock* b) {
    *b = TileBatchBlock{};
    // Blocks go back at once, unlike elements. They are reset first because FillTileBlocks and
    // CopyElement append to a block on the understanding that it comes unlinked and with nothing
    // used.
    ThePools().blocks.Give(b);
}

// ---- The room's lookups ----

void ForgetLastFound(CRoom* room, CLayerElement* element) {
    // Layer_FindElement answers from this one-entry cache without asking the map, so the cache
    // must be emptied before an element leaves the room.
    if (room && room->lastFoundElement == element) room->lastFoundElement = nullptr;
}

CLayerElement* ElementById(CRoom* room, int32_t id) {
    // Find answers the address of the stored pointer, or null for an unknown id, hence the second
    // step through it.
    void** found = room->layerElementLookup.Find(id);
    return found ? static_cast<CLayerElement*>(*found) : nullptr;
}
CInstanceElement* ElementOfInstance(CRoom* room, int32_t instanceId) {
    // Filed by instance id, not by element id. RegisterElement puts instance elements only into
    // this map, which is what makes the cast valid.
    void** found = room->instanceElementLookup.Find(instanceId);
    return found ? static_cast<CInstanceElement*>(*found) : nullptr;
}

// The instance bound to an instance element, when it is still the one registered under its id.
CInstance* BoundInstance(const CInstanceElement* e) {
    if (!e->instance) return nullptr;
    // The stored pointer is compared but not followed, so a binding left over from an instance
    // that is gone, or whose id now names another, gives null.
    return Instance_Find(e->instanceId) == e->instance ? e->instance : nullptr;
}

// Asks which of the room's lists holds the instance. This is a different flag from
// INSTFLAG_DEACTIVATED, which HeadSidePlace, Layer_RepositionInstance and the animation go by.
bool HeldInInactiveList(const CInstance* i) { return i && (i->instFlags & INSTFLAG_IN_DEACTIVATED_LIST); }

// ---- Layer destructor ----

void DestroyLayerRecord(CLayer* layer) {
    // Frees what the layer owns and leaves the record itself. The freed values are still in it, so
    // a reset must follow before it is used again.
    layer->name.Clear();
    LayerEffectInfo_Free(layer->effectInfo);
    layer->effectInfo = nullptr;
    RValue_Free(&layer->beginScript);
    RValue_Free(&layer->endScript);
    RValue_Free(&layer->effect);
}

// A layer taken out of its room: its script reference lets go of it at once; a built-in below the
// script that destroyed it may still hold the record, which is marked dead (nothing is added to it
// or moves it again) and freed back to its pool when the outermost built-in returns.
void ReturnLayer(CLayer* layer) {
    layer->dead = true;
    if (CLayerRef* ref = layer->ref) {
        // The reference object can outlive the layer until the collector takes it. With a null
        // layer its GCMark no longer reads a record that may by then serve another layer.
        ref->layer = nullptr;
        // Undoes the ObjectSet_AddGlobal of the CLayerRef constructor.
        ObjectSet_RemoveGlobal(ref);
        layer->ref = nullptr;
    }
    Guard_Release(
        [](void* record) {
            // Empty: its elements went as it left the room, and a dead layer takes none.
            auto* l = static_cast<CLayer*>(record);
            // The order counts: the reset would lose the pointers to be freed, and Give uses the
            // next and prev that the reset clears.
            DestroyLayerRecord(l);
            FreshLayer(l);
            ThePools().layers.Give(l);
        },
        layer);
}

CLayerRef* EnsureRef(CLayer* layer) {
    // Made on the first object or array stored in the layer and kept until ReturnLayer. A layer
    // whose values are plain numbers has none.
    if (!layer->ref) layer->ref = new CLayerRef(layer);
    return layer->ref;
}

// Stores a counted copy of the value in one of the layer's value slots, with the holder rooted and
// told of the new object.
void StoreValue(CLayer* layer, RValue* slot, const RValue* value) {
    CLayerRef* ref = nullptr;
    // Other kinds are copied without a holder, so setting a script by its number creates no
    // object.
    if (value->Kind() == KIND_OBJECT || value->Kind() == KIND_ARRAY) ref = EnsureRef(layer);
    if (ref) {
        GCRootScope root(ref);
        RValue_Copy(slot, value);
        // Comes after the copy, because the barrier reads the slot and must find the new value
        // there.
        GC_WriteBarrierValue(ref, slot);
    } else {
        RValue_Copy(slot, value);
    }
}

void SetScript(CLayer* layer, RValue* slot, const RValue* value, const char* caller) {
    if (!layer || !value) return;
    // A value that is refused leaves the script that was set before in place.
    if (!ValidateScriptRef(value, caller)) return;
    StoreValue(layer, slot, value);
}

bool NeedsCallbackInstance(const RValue& v) {
    if (IsMethod(v)) return true;
    const uint32_t k = v.Kind();
    // A number from 0 up names a script; the default -1 means none. So 0 asks for the callback
    // instance and -1 does not, and a NaN fails the comparison too.
    if (k == KIND_REAL) return v.val >= 0;
    if (k == KIND_INT32) return v.v32 >= 0;
    if (k == KIND_INT64) return v.v64 >= 0;
    return false;
}

// ---- Element order ----

void LinkAfter(CLayer* layer, CLayerElement* after, CLayerElement* e) {
    // A null `after` means the head of the list. Only pointers change here: the caller sees to
    // elementCount and to the element's layer. With A and B in the list and `after` = A, the new
    // element gets prev A and next B, and `last` stays B.
    e->prev = after;
    // The old neighbour is read before any link is changed; setting after->next first would lose
    // it.
    e->next = after ? after->next : layer->first;
    if (e->next)
        e->next->prev = e;
    else
        layer->last = e;
    if (after)
        after->next = e;
    else
        layer->first = e;
}

// The head-side place of an element that is not an instance: after the leading run of instance
// elements whose instance is bound and not deactivated.
CLayerElement* HeadSidePlace(CLayer* layer) {
    CLayerElement* after = nullptr;
    for (CLayerElement* e = layer->first; e && e->kind == LAYER_ELEMENT_INSTANCE; e = e->next) {
        const CInstance* i = static_cast<CInstanceElement*>(e)->instance;
        // The run ends at the first unbound or deactivated instance. For active, active, unbound,
        // active the answer is the second element.
        if (!i || (i->instFlags & INSTFLAG_DEACTIVATED)) break;
        after = e;
    }
    // Null when the first element is not a bound, active instance, which LinkAfter takes as the
    // head.
    return after;
}

void RegisterElement(CRoom* room, CLayer* layer, CLayerElement* e) {
    // LinkAfter does not count, so this is the counterpart of the decrement in
    // Layer_UnlinkElement.
    ++layer->elementCount;
    e->layer = layer;
    // Layer_Restore may build a layer for no room: its elements are counted and know their layer
    // but are in no map.
    if (!room) return;
    room->layerElementLookup.Insert(e->id, e);
    // The instance id is the key, so it must be in the element before the element is linked.
    if (e->kind == LAYER_ELEMENT_INSTANCE)
        room->instanceElementLookup.Insert(static_cast<CInstanceElement*>(e)->instanceId, e);
}

// ---- Element initialisation ----

void FillTileBlocks(CTileBatchElement* e) {
    // A batch without a source list keeps whatever blocks it has.
    if (!e->source) return;
    const int32_t n = I32At(e->source);
    // The list starts with a 32-bit count in an eight-byte slot, followed by that many record
    // pointers. CopyElement lays its copies out in the same way.
    uint8_t* const* records = reinterpret_cast<uint8_t* const*>(e->source + sizeof(int64_t));
    for (int32_t k = 0; k < n; ++k) {
        // Blocks are filled in order and only the last can have free places, so a new one is taken
        // when there is none yet or the last is full.
        if (!e->lastBlock || e->lastBlock->used == TILE_BATCH_BLOCK_SIZE) {
            TileBatchBlock* b = TileBlock_Take();
            b->prev = e->lastBlock;
            if (e->lastBlock)
                e->lastBlock->next = b;
            else
                e->firstBlock = b;
            e->lastBlock = b;
            ++e->blockCount;
        }
        const uint8_t* r = records[k];
        // Takes the next free place and counts it in one step; the check above made sure that
        // there is one.
        BatchedTile& t = e->lastBlock->tiles[e->lastBlock->used++];
        // The low 24 bits are the colour and the top byte the alpha: 0x80FFFFFF gives colour
        // 0xFFFFFF and alpha 128/255, about 0.502.
        const uint32_t colour = U32At(r + 44);
        // The record is 48 bytes long. Its words are whole numbers, converted where the tile holds
        // a float, except the two floats at 36 and 40 and the packed colour at 44.
        t = BatchedTile{float(I32At(r)), float(I32At(r + 4)), I32At(r + 8), I32At(r + 12), I32At(r + 16),
                        I32At(r + 20), I32At(r + 24), float(I32At(r + 28)), I32At(r + 32), F32At(r + 36),
                        F32At(r + 40), int32_t(colour & 0xFFFFFF), float(colour >> 24) / 255.0f, true};
    }
}

void ReturnBlocks(CTileBatchElement* e) {
    for (TileBatchBlock *b = e->firstBlock, *next; b; b = next) {
        // Read first, because GiveBlock resets the block and with it the link.
        next = b->next;
        GiveBlock(b);
    }
    // The list is left empty, so FreeElementData finds nothing to return when
    // LayerElement_Uninitialise has already given the blocks back.
    e->firstBlock = e->lastBlock = nullptr;
    e->blockCount = 0;
}

void FreeElementData(CLayerElement* e) {
    switch (e->kind) {
        case LAYER_ELEMENT_BACKGROUND:
            delete static_cast<CBackgroundElement*>(e)->data;
            static_cast<CBackgroundElement*>(e)->data = nullptr;
            break;
        case LAYER_ELEMENT_TILE_BATCH: {
            auto* b = static_cast<CTileBatchElement*>(e);
            ReturnBlocks(b);
            // A source inside the package is borrowed. One outside it was allocated, as
            // CopyElement does, and goes with the element.
            if (b->source && !GameData_Contains(b->source)) MM_Free(b->source);
            b->source = nullptr;
            break;
        }
        case LAYER_ELEMENT_TILEMAP: {
            auto* t = static_cast<CTilemapElement*>(e);
            // BuildLayer points the cells into the package, while CopyElement and Layer_Restore
            // allocate them; the address tells the two apart.
            if (t->cells && !GameData_Contains(t->cells)) MM_Free(t->cells);
            t->cells = nullptr;
            break;
        }
        default: break;
    }
}

void Initialise(CRoom* room, CLayer* layer, CLayerElement* e) {
    // A second call does nothing, so tile blocks are not filled twice and no second sequence
    // instance is made.
    if (e->initialised) return;
    switch (e->kind) {
        // The bind sets `initialised` itself, and only when it finds the instance. An element
        // whose instance does not exist yet stays open for Layer_RoomStart or
        // Layer_AddInstanceToLayer.
        case LAYER_ELEMENT_INSTANCE: InstanceElement_Bind(room, layer, static_cast<CInstanceElement*>(e)); break;
        case LAYER_ELEMENT_TILE_BATCH:
            FillTileBlocks(static_cast<CTileBatchElement*>(e));
            e->initialised = true;
            break;
        case LAYER_ELEMENT_SEQUENCE:
            // Listed whether or not an instance can be made: the list is what says a sequence is
            // placed in the room, and uninitialising takes the id out again.
            if (room) room->AddSequenceElement(e->id);
            // Set before the instance is made, so that LayerElement_Uninitialise takes the id out
            // of the room's list even when no instance could be had.
            e->initialised = true;
            SequenceElement_CreateInstance(room, static_cast<CSequenceElement*>(e));
            break;
        default: e->initialised = true; break;
    }
}

void DestroyEmptyDynamic(CRoom* room, CLayer* layer) {
    // A layer made for a depth goes with its last element, while a layer that is not dynamic stays
    // when empty. The caller must not count on the layer being in the room afterwards.
    if (layer && layer->dynamic && layer->elementCount == 0) Layer_Destroy(room, layer->id);
}

// ---- Effect info from the package ----

bool Usable(const char* value) { return value && !std::strstr(value, ".png") && !std::strstr(value, ".jpg"); }

void AppendValues(LayerEffectParam* p, int32_t type, const char* text) {
    if (p->kind == 4) {
        // Kind 4 holds an array of strings, each a copy owned by the parameter.
        // LayerEffectInfo_Free releases them one by one.
        auto* names = static_cast<char**>(MM_ReAlloc(p->values, sizeof(char*) * size_t(p->count + 1)));
        names[p->count++] = LayersCopyText(text);
        p->values = names;
        return;
    }
    // Type 1 is a colour and adds four floats; type 0 is a number and adds one.
    const int32_t add = type == 1 ? 4 : 1;
    auto* values = static_cast<float*>(MM_ReAlloc(p->values, sizeof(float) * size_t(p->count + add)));
    float* at = values + p->count;
    // A colour text that does not begin with # keeps these four zeros, so the count still grows by
    // four.
    for (int32_t k = 0; k < add; ++k) at[k] = 0;
    if (type == 0) {
        at[0] = static_cast<float>(std::strtod(text, nullptr));
    } else if (text[0] == '#') {
        char digits[14] = {};
        // At most 13 characters go into 14 zeroed bytes, so the digits end with a zero however
        // long the text is.
        std::strncpy(digits, text + 1, 13);
        const unsigned long long n = std::strtoull(digits, nullptr, 16);
        // The lowest byte becomes the first float. The text #FF0000FF is read as 0xFF0000FF and
        // gives 1, 0, 0, 1.
        at[0] = float(n & 0xFF) / 255.0f;
        at[1] = float((n >> 8) & 0xFF) / 255.0f;
        at[2] = float((n >> 16) & 0xFF) / 255.0f;
        at[3] = float(n >> 24) / 255.0f;
    }
    p->count += add;
    p->values = values;
}

// One record per distinct name; an entry adds to the first record of its name (names need not be
// adjacent), and an entry whose type does not fit its record's kind is ignored.
LayerEffectInfo* BuildEffectInfo(const char* type, const uint8_t* entries, int32_t n) {
    LayerEffectInfo* info = LayerEffectInfo_New();
    info->type = LayersCopyText(type);
    info->singleLayer = true;
    // One record per entry is the most there can be, when all names differ, so the array needs no
    // growth below. At least one is asked for, so the size is not zero.
    info->params = static_cast<LayerEffectParam*>(MM_AllocZero(sizeof(LayerEffectParam) * size_t(n > 0 ? n : 1)));
    for (int32_t k = 0; k < n; ++k) {
        // An entry is 12 bytes: the type, the offset of the name and the offset of the value.
        const uint8_t* e = entries + 12 * k;
        const int32_t t = I32At(e);
        const char* name = TextAt(U32At(e + 4));
        const char* value = TextAt(U32At(e + 8));
        // Image file names are passed over too, and so is an entry without a value. Such an entry
        // makes no record, so paramCount can end below n.
        if (!Usable(value) || t < 0 || t > 2) continue;
        // Numbers and colours share kind 1. A number and then a colour under one name give five
        // floats in one array.
        const int32_t kind = t == 2 ? 4 : 1;
        LayerEffectParam* p = nullptr;
        // Stops at the first match. A null name is compared as an empty text, the same text it is
        // stored as below.
        for (int32_t q = 0; q < info->paramCount && !p; ++q)
            if (std::strcmp(info->params[q].name ? info->params[q].name : "", name ? name : "") == 0) p = &info->params[q];
        if (!p) {
            p = &info->params[info->paramCount++];
            *p = LayerEffectParam{};
            p->name = LayersCopyText(name ? name : "");
            p->kind = kind;
        }
        // Floats and strings cannot share one array, so the first entry that made the record
        // decides what later ones may add.
        if (p->kind != kind) continue;
        AppendValues(p, t, value);
    }
    return info;
}

// ---- Building one layer from the package ----

void LinkBuilt(CRoom* room, CLayer* layer, CLayerElement* e) {
    // The id comes first because linking files the element under it. Nothing is initialised here:
    // instances are bound, tile blocks filled and sequences made when the room starts.
    e->id = s_NextElementId++;
    Layer_LinkElement(room, layer, e, false);
}

// Sprite and sequence records share one 44-byte layout: the speed is an image speed or a speed
// scale, the position an image index or a head position.
struct AssetRecord {
    // Points into the package, so it is not freed with the element.
    const char* name;
    int32_t index;
    float x, y, xscale, yscale;
    int32_t colour;
    float alpha;
    float speed;
    int32_t speedType;
    float position, angle;
};

AssetRecord ReadAssetRecord(const uint8_t* r) {
    // Packed like a tile's colour: the alpha in the top byte, the colour in the 24 bits below.
    const uint32_t colour = U32At(r + 24);
    return AssetRecord{TextAt(U32At(r)),
                       I32At(r + 4),
                       float(I32At(r + 8)),
                       float(I32At(r + 12)),
                       F32At(r + 16),
                       F32At(r + 20),
                       int32_t(colour & 0xFFFFFF),
                       float(colour >> 24) / 255.0f,
                       F32At(r + 28),
                       I32At(r + 32),
                       F32At(r + 36),
                       F32At(r + 40)};
}

// The data is three offsets: the lists of tiles, sprites and sequences, built in that order. Each
// list is a count followed by the offsets of its records.
void BuildAssets(CRoom* room, CLayer* layer, const uint8_t* data) {
    auto list = [](uint32_t at, int32_t* n) -> const uint8_t* {
        // An offset of 0 is an empty list: n becomes 0 and the loop does not touch the null
        // pointer that is returned.
        const uint8_t* l = PackageAt(at);
        *n = l ? I32At(l) : 0;
        return l ? l + 4 : nullptr;
    };
    int32_t n;
    const uint8_t* offsets = list(U32At(data), &n);
    for (int32_t k = 0; k < n; ++k) {
        const uint8_t* r = PackageAt(U32At(offsets + 4 * k));
        auto* e = static_cast<CTileElement*>(LayerElement_Take(LAYER_ELEMENT_TILE));
        // A tile record has its colour at 44, while a sprite or sequence record, 44 bytes long,
        // has it at 24.
        const uint32_t colour = U32At(r + 44);
        e->visible = true;
        e->sprite = I32At(r + 8);
        e->x = float(I32At(r));
        e->y = float(I32At(r + 4));
        e->left = I32At(r + 12);
        e->top = I32At(r + 16);
        e->width = I32At(r + 20);
        e->height = I32At(r + 24);
        e->xscale = F32At(r + 36);
        e->yscale = F32At(r + 40);
        e->colour = int32_t(colour & 0xFFFFFF);
        e->alpha = float(colour >> 24) / 255.0f;
        LinkBuilt(room, layer, e);
    }
    offsets = list(U32At(data + 4), &n);
    for (int32_t k = 0; k < n; ++k) {
        const AssetRecord a = ReadAssetRecord(PackageAt(U32At(offsets + 4 * k)));
        auto* e = static_cast<CSpriteElement*>(LayerElement_Take(LAYER_ELEMENT_SPRITE));
        e->name = a.name;
        e->sprite = a.index;
        e->x = a.x;
        e->y = a.y;
        e->xscale = a.xscale;
        e->yscale = a.yscale;
        e->colour = a.colour;
        e->alpha = a.alpha;
        e->imageSpeed = a.speed;
        e->speedType = a.speedType;
        // Both fields start from the one stored position; the animation moves imageIndex from
        // there.
        e->imageIndex = e->headPosition = a.position;
        e->angle = a.angle;
        LinkBuilt(room, layer, e);
    }
    offsets = list(U32At(data + 8), &n);
    for (int32_t k = 0; k < n; ++k) {
        const AssetRecord a = ReadAssetRecord(PackageAt(U32At(offsets + 4 * k)));
        auto* e = static_cast<CSequenceElement*>(LayerElement_Take(LAYER_ELEMENT_SEQUENCE));
        e->name = a.name;
        e->sequence = a.index;
        e->x = a.x;
        e->y = a.y;
        e->xscale = a.xscale;
        e->yscale = a.yscale;
        e->colour = a.colour;
        e->alpha = a.alpha;
        // For a sequence the shared speed field is a scale. It is kept in the element and reaches
        // the sequence instance in SequenceElement_CreateInstance, as does the head position.
        e->speedScale = a.speed;
        e->speedType = a.speedType;
        e->headPosition = a.position;
        e->angle = a.angle;
        LinkBuilt(room, layer, e);
    }
}

void BuildLayer(CRoom* room, const uint8_t* r) {
    CLayer* layer = Layer_Take();
    // The name is not copied: it points into the package, so LayerName must not free it.
    layer->name.Borrow(TextAt(U32At(r)));
    layer->id = I32At(r + 4);
    const int32_t kind = I32At(r + 8);
    layer->depth = I32At(r + 12);
    layer->xOffset = F32At(r + 16);
    layer->yOffset = F32At(r + 20);
    layer->hSpeed = F32At(r + 24);
    layer->vSpeed = F32At(r + 28);
    layer->visible = I32At(r + 32) != 0;
    layer->effectActive = layer->effectRequested = I32At(r + 36) != 0;
    const int32_t n = I32At(r + 44);
    if (U32At(r + 40)) layer->effectInfo = BuildEffectInfo(TextAt(U32At(r + 40)), r + 48, n);
    // The kind's own data follows the 48 fixed bytes and the effect entries, which are skipped
    // even when the layer has no effect type. With two entries the data starts at r + 72.
    const uint8_t* data = r + 48 + 12 * size_t(n);
    switch (kind) {
        case 1: {
            auto* e = static_cast<CBackgroundElement*>(LayerElement_Take(LAYER_ELEMENT_BACKGROUND));
            e->name = layer->name;
            auto* b = new LayerBackgroundData();
            // Split as for tiles; the background's own record has the packed colour at 24.
            const uint32_t colour = U32At(data + 24);
            b->visible = I32At(data) != 0;
            b->foreground = I32At(data + 4) != 0;
            b->sprite = I32At(data + 8);
            b->htiled = I32At(data + 12) != 0;
            b->vtiled = I32At(data + 16) != 0;
            b->stretch = I32At(data + 20) != 0;
            b->colour = int32_t(colour & 0xFFFFFF);
            b->alpha = float(colour >> 24) / 255.0f;
            b->imageIndex = F32At(data + 28);
            b->imageSpeed = F32At(data + 32);
            b->speedType = I32At(data + 36);
            e->data = b;
            LinkBuilt(room, layer, e);
            break;
        }
        case 2:
            for (int32_t k = 0, count = I32At(data); k < count; ++k) {
                auto* e = static_cast<CInstanceElement*>(LayerElement_Take(LAYER_ELEMENT_INSTANCE));
                // Only the id is known at this point; the instance pointer stays empty until the
                // element is bound.
                e->instanceId = I32At(data + 4 + 4 * k);
                LinkBuilt(room, layer, e);
            }
            break;
        case 3: BuildAssets(room, layer, data); break;
        case 4:
            // A negative tileset means that there is no tilemap: the layer is still made, but
            // without an element.
            if (I32At(data) >= 0) {
                auto* e = static_cast<CTilemapElement*>(LayerElement_Take(LAYER_ELEMENT_TILEMAP));
                e->name = layer->name;
                e->tileset = I32At(data);
                e->width = I32At(data + 4);
                e->height = I32At(data + 8);
                // The cells are used where they lie in the package. Layer_CheckRoomData makes sure
                // that they are aligned for this.
                e->cells = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(data + 12));
                LinkBuilt(room, layer, e);
            }
            break;
        case 6:
            // BuildEffectInfo sets singleLayer for every effect; this kind of layer turns it off
            // again.
            if (layer->effectInfo) layer->effectInfo->singleLayer = false;
            break;
        default: break;
    }
    // The layer joins the room last, already holding its elements. Its id and depth must be set by
    // now, as both are keys.
    Layer_Insert(room, layer);
    // Layer_NextRuntimeId starts above this mark.
    if (layer->id > s_LargestDataLayerId) s_LargestDataLayerId = layer->id;
}

// ---- Copying ----

CLayerElement* CopyElement(const CLayerElement* s) {
    // Gives an unlinked copy without id or name, which Layer_CopyRoomLayers adds. Null means that
    // there is nothing worth copying, and the element is left out.
    switch (s->kind) {
        case LAYER_ELEMENT_BACKGROUND: {
            auto* src = static_cast<const CBackgroundElement*>(s);
            if (!src->data) return nullptr;
            auto* e = static_cast<CBackgroundElement*>(LayerElement_Take(s->kind));
            // A copy of its own, because each element deletes its data when it goes.
            e->data = new LayerBackgroundData(*src->data);
            return e;
        }
        case LAYER_ELEMENT_INSTANCE: {
            auto* e = static_cast<CInstanceElement*>(LayerElement_Take(s->kind));
            // The instance pointer is left empty: the copied element knows its instance by id only
            // until it is bound.
            e->instanceId = static_cast<const CInstanceElement*>(s)->instanceId;
            return e;
        }
        case LAYER_ELEMENT_TILE_BATCH: {
            auto* src = static_cast<const CTileBatchElement*>(s);
            if (!src->source && !src->firstBlock) return nullptr;
            auto* e = static_cast<CTileBatchElement*>(LayerElement_Take(s->kind));
            e->tileCount = src->tileCount;
            if (src->source) {
                const int32_t n = I32At(src->source);
                // Count, pointers and records share one allocation, so a single MM_Free releases
                // them. With two tiles and eight-byte pointers the head is 24 bytes, the records
                // start at 24 and 72, and the whole is 120 bytes.
                const size_t head = sizeof(int64_t) + sizeof(uint8_t*) * size_t(n);
                auto* copy = static_cast<uint8_t*>(MM_AllocZero(head + 48 * size_t(n)));
                std::memcpy(copy, src->source, 4);
                auto* const* from = reinterpret_cast<uint8_t* const*>(src->source + sizeof(int64_t));
                auto** to = reinterpret_cast<uint8_t**>(copy + sizeof(int64_t));
                for (int32_t k = 0; k < n; ++k) {
                    // The pointers must lead into the copy, not into the source, which may be
                    // freed first.
                    to[k] = copy + head + 48 * size_t(k);
                    // A null record in the source leaves a zeroed tile, so the positions of the
                    // others do not shift.
                    if (from[k]) std::memcpy(to[k], from[k], 48);
                }
                e->source = copy;
            }
            // Copied block for block, including the number of places used, so tiles keep their
            // positions.
            for (const TileBatchBlock* b = src->firstBlock; b; b = b->next) {
                TileBatchBlock* c = TileBlock_Take();
                std::memcpy(c->tiles, b->tiles, sizeof c->tiles);
                c->used = b->used;
                c->prev = e->lastBlock;
                if (e->lastBlock)
                    e->lastBlock->next = c;
                else
                    e->firstBlock = c;
                e->lastBlock = c;
                ++e->blockCount;
            }
            // The blocks are complete, so Initialise must not fill them from the source a second
            // time.
            e->initialised = true;
            return e;
        }
        case LAYER_ELEMENT_SPRITE: {
            auto* src = static_cast<const CSpriteElement*>(s);
            auto* e = static_cast<CSpriteElement*>(LayerElement_Take(s->kind));
            e->sprite = src->sprite;
            // The copy starts from the image the source shows now, not from the position the
            // source began with.
            e->imageIndex = e->headPosition = src->imageIndex;
            e->imageSpeed = src->imageSpeed;
            e->speedType = src->speedType;
            e->xscale = src->xscale;
            e->yscale = src->yscale;
            e->angle = src->angle;
            e->colour = src->colour;
            e->alpha = src->alpha;
            e->x = src->x;
            e->y = src->y;
            return e;
        }
        case LAYER_ELEMENT_TILEMAP: {
            auto* src = static_cast<const CTilemapElement*>(s);
            auto* e = static_cast<CTilemapElement*>(LayerElement_Take(s->kind));
            e->tileset = src->tileset;
            e->x = src->x;
            e->y = src->y;
            e->width = src->width;
            e->height = src->height;
            e->frame = src->frame;
            // Negative sizes count as 0 before the multiplication; converted as they are, they
            // would become huge unsigned numbers.
            const size_t cells = size_t(src->width > 0 ? src->width : 0) * size_t(src->height > 0 ? src->height : 0);
            if (src->cells && cells) {
                e->cells = static_cast<uint32_t*>(MM_Alloc(sizeof(uint32_t) * cells));
                std::memcpy(e->cells, src->cells, sizeof(uint32_t) * cells);
            }
            return e;
        }
        case LAYER_ELEMENT_PARTICLE_SYSTEM: {
            auto* e = static_cast<CParticleSystemElement*>(LayerElement_Take(s->kind));
            e->system = static_cast<const CParticleSystemElement*>(s)->system;
            return e;
        }
        case LAYER_ELEMENT_TILE: {
            auto* e = static_cast<CTileElement*>(LayerElement_Take(s->kind));
            const auto* src = static_cast<const CTileElement*>(s);
            // The base part of the new record is set aside and put back after the whole record is
            // assigned. Otherwise the copy would take over the source's links, layer and id.
            CLayerElement head = *e;
            *e = *src;
            static_cast<CLayerElement&>(*e) = head;
            return e;
        }
        case LAYER_ELEMENT_SEQUENCE: {
            auto* e = static_cast<CSequenceElement*>(LayerElement_Take(s->kind));
            const auto* src = static_cast<const CSequenceElement*>(s);
            // As for a tile, the base part stays the new record's own.
            CLayerElement head = *e;
            *e = *src;
            static_cast<CLayerElement&>(*e) = head;
            e->changeFlags = 0;
            return e;
        }
        default: return nullptr;
    }
}

void MaybeCallbackInstance(const CLayer* layer) {
    if (NeedsCallbackInstance(layer->beginScript) || NeedsCallbackInstance(layer->endScript)) EnsureCallbackInstance();
}

// Merges a dynamic layer into another dynamic layer of the same depth (each group keeps its order).
void Merge(CRoom* room, CLayer* moved, CLayer* target) {
    std::vector<CLayerElement*> leading, middle, trailing;
    for (CLayerElement* e = moved->first; e; e = e->next) {
        const bool instance = e->kind == LAYER_ELEMENT_INSTANCE;
        const CInstance* i = instance ? static_cast<CInstanceElement*>(e)->instance : nullptr;
        // Leading means nothing else came before it. Active I1, sprite S, active I2, inactive D
        // split into leading I1, middle S and I2, trailing D. An instance element without an
        // instance counts as middle.
        if (instance && i && !HeldInInactiveList(i) && middle.empty() && trailing.empty())
            leading.push_back(e);
        else if (instance && i && HeldInInactiveList(i))
            trailing.push_back(e);
        else
            middle.push_back(e);
    }
    // Every instance of the moved layer goes with it, also one among the middle elements.
    for (CLayerElement* e = moved->first; e; e = e->next)
        if (e->kind == LAYER_ELEMENT_INSTANCE)
            if (CInstance* i = BoundInstance(static_cast<CInstanceElement*>(e))) i->layerId = target->id;
    // The vectors hold the order from here on, and LinkAfter rewrites each element's links.
    moved->first = moved->last = nullptr;
    const int32_t count = moved->elementCount;
    moved->elementCount = 0;
    // Leading instances before all of the target's elements.
    CLayerElement* after = nullptr;
    // `after` moves along with each element, so the group keeps its order. It ends on the last
    // leading one, or null when there is none.
    for (CLayerElement* e : leading) {
        LinkAfter(target, after, e);
        after = e;
    }
    // Middle elements after the target's last active instance element (or before its old first).
    CLayerElement* lastInstance = nullptr;
    // The search starts behind the elements just added. Moving I1, S, I2, D into a target of
    // active T1 and sprite X gives I1, T1, S, I2, X, D.
    for (CLayerElement* e = after ? after->next : target->first; e; e = e->next) {
        if (e->kind != LAYER_ELEMENT_INSTANCE) continue;
        const CInstance* i = static_cast<CInstanceElement*>(e)->instance;
        if (i && !HeldInInactiveList(i)) lastInstance = e;
    }
    CLayerElement* place = lastInstance ? lastInstance : after;
    for (CLayerElement* e : middle) {
        LinkAfter(target, place, e);
        place = e;
    }
    // Trailing inactive instances before the target's first inactive one, or at its tail.
    CLayerElement* firstInactive = nullptr;
    for (CLayerElement* e = target->first; e && !firstInactive; e = e->next)
        if (e->kind == LAYER_ELEMENT_INSTANCE && HeldInInactiveList(static_cast<CInstanceElement*>(e)->instance) &&
            std::find(trailing.begin(), trailing.end(), e) == trailing.end())
            firstInactive = e;
    // The place is worked out anew for each element: the one just linked is now the target's last
    // or the inactive one's prev, so the next follows it.
    for (CLayerElement* e : trailing) LinkAfter(target, firstInactive ? firstInactive->prev : target->last, e);
    // Only the back pointers change. The room's maps go by element and instance id, which stay the
    // same.
    for (CLayerElement* e : leading) e->layer = target;
    for (CLayerElement* e : middle) e->layer = target;
    for (CLayerElement* e : trailing) e->layer = target;
    // Added in one step, since LinkAfter does not count.
    target->elementCount += count;
    // The emptied layer still has its old depth and place here, which the index needs to let go of
    // it. It is unlinked before ReturnLayer marks it dead.
    Layer_Unlink(room, moved);
    ReturnLayer(moved);
}

}  // namespace

// ---- Records ----

void LayerName::Borrow(const char* packageText) {
    // An owned text from before must be freed first, or its only pointer would be overwritten.
    Clear();
    m_text = const_cast<char*>(packageText);
}

void LayerName::Own(char* copy) {
    Clear();
    m_text = copy;
    // Null leaves the name unowned, so Clear has nothing to free.
    m_owned = copy != nullptr;
}

void LayerName::CopyFrom(const LayerName& other) {
    // An owned text is freed with its layer, so the copy needs its own. A borrowed one can be
    // shared, as neither layer frees it.
    if (other.m_owned) Own(LayersCopyText(other.m_text));
    else Borrow(other.m_text);
}

void LayerName::Clear() {
    if (m_owned) MM_Free(m_text);
    Forget();
}

CLayer::CLayer() : beginScript(RealValue(-1.0)), endScript(RealValue(-1.0)), effect(UndefinedValue()) {}

// A layer is a pooled record and not an object of the collector, so this object stands for it and
// GCMark marks the layer's three values on its behalf. It stays in the global object set until
// ReturnLayer takes it out.
CLayerRef::CLayerRef(CLayer* owner) : CScriptObject(0, KIND_UNSET), layer(owner) {
    Register(OBJECT_KIND_NATIVE);
    ObjectSet_AddGlobal(this);
}

bool CLayerRef::GCMark(uint32_t* reachable, int32_t capacity) {
    if (!CScriptObject::GCMark(reachable, capacity)) return false;
    // Null once ReturnLayer has let go of the layer; then only the object itself is marked.
    if (layer) {
        GC_MarkValue(&layer->beginScript);
        GC_MarkValue(&layer->endScript);
        GC_MarkValue(&layer->effect);
    }
    return true;
}

void CLayerRef::Free(bool flag) {
    PrepareFree();
    FreeMembers(this, flag, nullptr);
    delete this;
}

void CLayerRef::FreeOnGCThread(bool flag, GCDeferredContext* context) {
    FreeMembers(this, flag, context);
    delete this;
}

LayerEffectInfo* LayerEffectInfo_New() { return new LayerEffectInfo(); }

void LayerEffectInfo_Free(LayerEffectInfo* info) {
    if (!info) return;
    for (int32_t k = 0; k < info->paramCount; ++k) {
        LayerEffectParam& p = info->params[k];
        // The strings of kind 4 are separate allocations and must go before the array that points
        // to them.
        if (p.kind == 4)
            for (int32_t v = 0; v < p.count; ++v) MM_Free(static_cast<char**>(p.values)[v]);
        MM_Free(p.values);
        MM_Free(p.name);
    }
    MM_Free(info->params);
    MM_Free(info->type);
    // The info comes from new in LayerEffectInfo_New, while its arrays and texts come from the
    // memory manager, hence the two ways of freeing.
    delete info;
}

void LayerEffectInfo_Copy(LayerEffectInfo* d, const LayerEffectInfo* s) {
    // The fields of `d` are overwritten without being freed, so `d` must be fresh from
    // LayerEffectInfo_New.
    if (!d || !s) return;
    d->type = LayersCopyText(s->type);
    d->paramCount = s->paramCount;
    d->singleLayer = s->singleLayer;
    d->params = static_cast<LayerEffectParam*>(MM_AllocZero(sizeof(LayerEffectParam) * size_t(s->paramCount > 0 ? s->paramCount : 1)));
    for (int32_t k = 0; k < s->paramCount; ++k) {
        const LayerEffectParam& from = s->params[k];
        LayerEffectParam& to = d->params[k];
        to.name = LayersCopyText(from.name);
        to.kind = from.kind;
        to.count = from.count;
        // With nothing to copy, the values pointer stays null from the zeroed allocation.
        if (from.count <= 0 || !from.values) continue;
        if (from.kind == 4) {
            auto* names = static_cast<char**>(MM_AllocZero(sizeof(char*) * size_t(from.count)));
            for (int32_t v = 0; v < from.count; ++v) names[v] = LayersCopyText(static_cast<char**>(from.values)[v]);
            to.values = names;
        } else {
            // Values of kind 3 take one byte each, the rest four: five values are 5 bytes for kind
            // 3 and 20 for kind 1.
            const size_t bytes = from.kind == 3 ? size_t(from.count) : 4 * size_t(from.count);
            to.values = MM_Alloc(bytes);
            std::memcpy(to.values, from.values, bytes);
        }
    }
}

const LayerEffectParam* LayerEffectInfo_Find(const LayerEffectInfo* info, const char* name) {
    if (!info || !name) return nullptr;
    // Answers the first record with exactly this name, upper and lower case being different; a
    // record without a name is passed over.
    for (int32_t k = 0; k < info->paramCount; ++k)
        if (info->params[k].name && std::strcmp(info->params[k].name, name) == 0) return &info->params[k];
    return nullptr;
}

int32_t Layer_WholeDepth(float depth) {
    if (!std::isfinite(depth)) return 0;
    // This is the largest float below 2^31, and converting 2^31 or more to an int32 is undefined.
    // From here on the answer is the end of the int range, and likewise at the negative end.
    // Between them the fraction is cut towards zero: 2.7 gives 2 and -2.7 gives -2.
    if (depth >= 2147483520.0f) return INT32_MAX;
    if (depth <= -2147483520.0f) return INT32_MIN;
    return static_cast<int32_t>(depth);
}

// ---- Pools and ids ----

CLayer* Layer_Take() { return ThePools().layers.Take(); }

CLayerElement* LayerElement_Take(int32_t kind) {
    // The record comes unlinked, with its kind set and the rest at its defaults. It has no id
    // until it is added to a layer. An unknown kind gives null.
    Pools& p = ThePools();
    switch (kind) {
        case LAYER_ELEMENT_BACKGROUND: return p.backgrounds.Take();
        case LAYER_ELEMENT_INSTANCE: return p.instances.Take();
        case LAYER_ELEMENT_TILE_BATCH: return p.batches.Take();
        case LAYER_ELEMENT_SPRITE: return p.sprites.Take();
        case LAYER_ELEMENT_TILEMAP: return p.tilemaps.Take();
        case LAYER_ELEMENT_PARTICLE_SYSTEM: return p.particles.Take();
        case LAYER_ELEMENT_TILE: return p.tiles.Take();
        case LAYER_ELEMENT_SEQUENCE: return p.sequences.Take();
        default: return nullptr;
    }
}

TileBatchBlock* TileBlock_Take() { return ThePools().blocks.Take(); }

int32_t LayerPool_Made(int32_t pool) {
    // Asks the pointer rather than ThePools, so that a count does not create the pools.
    if (!s_Pools) return 0;
    Pools& p = *s_Pools;
    switch (pool) {
        case 0: return p.layers.Made();
        case 1: return p.backgrounds.Made();
        case 2: return p.instances.Made();
        case 3: return p.batches.Made();
        case 4: return p.sprites.Made();
        case 5: return p.tilemaps.Made();
        case 6: return p.particles.Made();
        case 7: return p.tiles.Made();
        case 8: return p.sequences.Made();
        case 9: return p.blocks.Made();
        default: return 0;
    }
}

int32_t LayerPool_Free(int32_t pool) {
    if (!s_Pools) return 0;
    Pools& p = *s_Pools;
    // Numbered as in LayerPool_Made, but only layers, sprites and tiles are counted here; the
    // other numbers answer 0.
    switch (pool) {
        case 0: return p.layers.Free();
        case 4: return p.sprites.Free();
        case 7: return p.tiles.Free();
        default: return 0;
    }
}

int32_t Layer_NextRuntimeId() {
    // One above the larger of the two marks: with 12 from the data and 7 at run time the next id
    // is 13. At the top of the int range the answer stays INT32_MAX, as one more would overflow.
    // Nothing is used up by asking.
    const int32_t top = s_LastRuntimeLayerId > s_LargestDataLayerId ? s_LastRuntimeLayerId : s_LargestDataLayerId;
    return top < INT32_MAX ? top + 1 : INT32_MAX;
}
// Only looks at the next id; LayerElement_TakeId uses it up.
int32_t LayerElement_NextId() { return s_NextElementId; }
int32_t LayerElement_TakeId() { return s_NextElementId++; }

void LayerManager_Clear() { g_LayerTargetRoom = -1; }

// ---- Building from the package ----

bool Layer_CheckRoomData(const PackageReader& room, uint32_t listAt) {
    // Offset 0 means that the room has no layer list.
    if (listAt == 0) return true;
    PackageReader list = room.Rest(listAt);
    const int32_t count = list.S32();
    if (!list.Ok()) return false;
    // The offsets are known to be there before the loop reads them. A count of 0 or less leaves
    // nothing to check, and the build loop makes nothing from it either.
    if (count > 0 && !list.Count(uint32_t(count), 4, "layer offsets")) return false;
    // A room's layers are found by id: two of one id would hide one from every lookup.
    std::unordered_set<int32_t> ids;
    for (int32_t k = 0; k < count; ++k) {
        const uint32_t at = list.U32();
        if (list.Ok() && at == 0) return list.Fail("layer %d has no record", k);
        PackageReader r = list.Rest(at);
        // Covers the fixed part of the record, the last word of which, the effect entry count, is
        // at 44.
        if (!r.Need(48, "a layer record")) return false;
        // -1 means "no layer" to an instance: a layer of that id could hold an instance twice.
        const int32_t id = r.S32At(4);
        if (r.Ok() && id < 0) return r.Fail("a negative layer id %d", id);
        // insert answers false in `second` when the id is already in the set.
        if (r.Ok() && !ids.insert(id).second) return r.Fail("layer id %d is used twice in one room", id);
        r.Text(r.U32At(0), "a layer's name");
        const int32_t kind = r.S32At(8);
        r.Text(r.U32At(40), "a layer's effect type");
        const int32_t n = r.S32At(44);
        if (!r.Ok()) return false;
        // Must come before the count is cast to unsigned below, where a negative number would turn
        // into a huge one.
        if (n < 0) return r.Fail("a layer's effect parameter count %d is negative", n);
        r.Seek(48);
        // Checked before the loop, so an excessive count is refused at once instead of being read
        // entry by entry.
        if (!r.Count(uint32_t(n), 12, "effect parameter entries")) return false;
        for (int32_t e = 0; e < n; ++e) {
            // The type is read past without a check, since BuildEffectInfo skips a type other than
            // 0, 1 and 2.
            r.S32();
            r.Text(r.U32(), "an effect parameter's name");
            r.Text(r.U32(), "an effect parameter's value");
        }
        if (!r.Ok()) return false;
        const uint32_t data = r.Position();
        switch (kind) {
            // BuildLayer reads ten words here, the last at offset 36.
            case 1: r.Need(40, "a background layer's data"); break;
            case 2: {
                const int32_t instances = r.S32();
                if (r.Ok() && instances < 0) return r.Fail("a negative instance count %d", instances);
                r.Count(uint32_t(instances), 4, "instance ids");
                break;
            }
            case 3: {
                if (!r.Need(12, "an asset layer's lists")) return false;
                // The record sizes of tiles, sprites and sequences, in the order in which
                // BuildAssets reads the lists.
                const uint32_t sizes[3] = {48, 44, 44};
                for (uint32_t l = 0; l < 3; ++l) {
                    const uint32_t listOffset = r.U32At(data + 4 * l);
                    // BuildAssets treats offset 0 as an empty list.
                    if (!listOffset) continue;
                    PackageReader items = r.Rest(listOffset);
                    const int32_t m = items.S32();
                    if (items.Ok() && m < 0) return items.Fail("a negative asset count %d", m);
                    if (!items.Count(uint32_t(m), 4, "asset offsets")) return false;
                    for (int32_t q = 0; q < m; ++q) {
                        const uint32_t itemAt = items.U32();
                        if (items.Ok() && itemAt == 0) return items.Fail("an asset record at offset 0");
                        PackageReader item = items.Entry(itemAt, sizes[l]);
                        // The first list holds tiles, whose record begins with a position and not
                        // with a name.
                        if (l > 0) item.Text(item.U32At(0), "an asset's name");
                        if (!item.Ok()) return false;
                    }
                    if (!items.Ok()) return false;
                }
                break;
            }
            case 4: {
                if (!r.Need(12, "a tilemap's header")) return false;
                const int32_t tileset = r.S32(), w = r.S32(), h = r.S32();
                // BuildLayer makes no tilemap for a negative tileset, so its size and cells are
                // not looked at.
                if (tileset < 0) break;
                if (w < 0 || h < 0) return r.Fail("a tilemap of %d x %d cells", w, h);
                // BuildLayer uses the cells in place through a uint32_t pointer, which needs this
                // alignment.
                if ((at + r.Position()) % 4) return r.Fail("a tilemap's cells are not 4-byte aligned");
                // Multiplied in 64 bits: 65536 x 65536 is 2^32, which a 32-bit product would turn
                // into 0 and let pass.
                const uint64_t cells = uint64_t(w) * uint64_t(h);
                // At most 1073741823 cells, so that their size in bytes still fits in 32 bits.
                if (cells > 0xFFFFFFFFull / 4) return r.Fail("a tilemap of %d x %d cells", w, h);
                r.Count(cells, 4, "tilemap cells");
                break;
            }
            default: break;
        }
        // Catches the cases above that only break after a failed read.
        if (!r.Ok() || !list.Ok()) return false;
    }
    return list.Ok();
}

void Layer_BuildFromRoomData(CRoom* room, uint8_t* layerList) {
    if (!room || !layerList) return;
    // Makes the pools, and does their first-use resets, even when the list turns out to be empty.
    ThePools();
    const int32_t count = I32At(layerList);
    // Layer_Insert sorts by depth and keeps layers of equal depth in the order of the package.
    for (int32_t k = 0; k < count; ++k) BuildLayer(room, PackageAt(U32At(layerList + 4 + 4 * k)));
}

// ---- Order ----

void Layer_LinkElement(CRoom* room, CLayer* layer, CLayerElement* e, bool atTail) {
    // An element removed, or a layer destroyed, while a built-in held it is never linked again.
    if (!layer || !e || e->dead || layer->dead) return;
    // The tail is for instances held in the inactive list. Other instances go to the very head, so
    // linking 1, 2, 3 gives 3, 2, 1, and anything else goes behind the leading active instances.
    if (atTail)
        LinkAfter(layer, layer->last, e);
    else if (e->kind == LAYER_ELEMENT_INSTANCE)
        LinkAfter(layer, nullptr, e);
    else
        LinkAfter(layer, HeadSidePlace(layer), e);
    RegisterElement(room, layer, e);
}

void Layer_UnlinkElement(CLayerElement* e) {
    CLayer* layer = e ? e->layer : nullptr;
    if (!layer) return;
    if (e->prev)
        e->prev->next = e->next;
    else
        layer->first = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        layer->last = e->prev;
    // The element keeps its layer and its entries in the room's maps. Layer_RepositionInstance and
    // Layer_RoomStart rely on that when they link it again at once.
    e->next = e->prev = nullptr;
    // Code that links the element back through LinkAfter has to add this one again.
    --layer->elementCount;
}

void Layer_Insert(CRoom* room, CLayer* layer) {
    if (!layer) return;
    // Without a room the layer stays outside any list; Layer_Restore uses this.
    if (!room) return;
    // After every layer of its depth: before the first layer of a greater depth.
    LayerDepthIndex& index = room->layerDepths;
    // Comes before the test below, since a refused allocation here makes the index incomplete and
    // the list must then be walked.
    index.Reserve(layer->depth);
    CLayer* before;
    if (index.Complete()) {
        // Null means that no greater depth exists and the layer goes to the end. Into depths 0,
        // 100, 100, 200 a new 100 goes before the 200.
        before = index.FirstAbove(layer->depth);
    } else {
        before = room->layers.first;
        while (before && before->depth <= layer->depth) before = before->next;
    }
    layer->next = before;
    layer->prev = before ? before->prev : room->layers.last;
    if (layer->prev)
        layer->prev->next = layer;
    else
        room->layers.first = layer;
    if (before)
        before->prev = layer;
    else
        room->layers.last = layer;
    // Only now are prev and next right; Linked compares them with the ends of the run.
    index.Linked(layer, layer->depth);
    ++room->layers.count;
    room->layerLookup.Insert(layer->id, layer);
}

void Layer_Unlink(CRoom* room, CLayer* layer) {
    if (!room || !layer) return;
    // Has to come first: it reads the neighbours, and finds the run by the depth the layer was
    // filed under.
    room->layerDepths.Unlinking(layer, layer->depth);
    if (layer->prev)
        layer->prev->next = layer->next;
    else if (room->layers.first == layer)
        room->layers.first = layer->next;
    if (layer->next)
        layer->next->prev = layer->prev;
    else if (room->layers.last == layer)
        room->layers.last = layer->prev;
    layer->next = layer->prev = nullptr;
    --room->layers.count;
    void** mapped = room->layerLookup.Find(layer->id);
    // Another layer may be filed under this id by now; only the layer's own entry is removed.
    if (mapped && *mapped == layer) room->layerLookup.Delete(layer->id);
}

// ---- Lookups ----

// A target naming the current room acts on the running room, not on the record it was made from.
CRoom* Layer_GetTargetRoom() {
    // A target that Room_Get does not find also falls back to the running room.
    if (g_LayerTargetRoom != -1 && g_LayerTargetRoom != Room_GetCurrentIndex())
        if (CRoom* r = Room_Get(g_LayerTargetRoom)) return r;
    return CurrentRoom;
}

// Layers and elements are pooled records (their pools are fixed), so the look-ups hold them with
// Guard_Hold: a layer or element script destroys meanwhile goes back to its pool only when the
// running built-in returns.
CLayer* Layer_FindById(CRoom* room, int32_t id) {
    if (!room) return nullptr;
    void** found = room->layerLookup.Find(id);
    if (!found) return nullptr;
    Guard_Hold();
    return static_cast<CLayer*>(*found);
}

CLayer* Layer_FindByName(CRoom* room, const char* name) {
    if (!room || !name) return nullptr;
    // The list is in order of depth, so of several layers with one name the lowest depth wins.
    // Upper and lower case are treated alike.
    for (CLayer* l = room->layers.first; l; l = l->next)
        if (l->name && strcasecmp(l->name, name) == 0) {
            Guard_Hold();
            return l;
        }
    return nullptr;
}

CLayerElement* Layer_FindElement(CRoom* room, int32_t id, CLayer** layer) {
    if (!room) return nullptr;
    CLayerElement* last = room->lastFoundElement;
    // Repeated look-ups of one id skip the map. This holds as long as each removal goes through
    // ForgetLastFound.
    CLayerElement* e = last && last->id == id ? last : ElementById(room, id);
    if (e) {
        Guard_Hold();
        room->lastFoundElement = e;
    }
    // Written in every case with a room, so the caller gets null when there is no such element or
    // it is on no layer.
    if (layer) *layer = e ? e->layer : nullptr;
    return e;
}

CLayer* Layer_FirstAtDepth(CRoom* room, int32_t depth) {
    if (!room) return nullptr;
    if (room->layerDepths.Complete()) {
        const LayerDepthIndex::Run* run = room->layerDepths.Find(depth);
        return run ? run->first : nullptr;
    }
    // The list is sorted, so the walk can end at the first depth that is not smaller: either it is
    // the one asked for, or no layer has it.
    CLayer* l = room->layers.first;
    while (l && l->depth < depth) l = l->next;
    return l && l->depth == depth ? l : nullptr;
}

int32_t Layer_GetInstanceLayerId(CRoom* room, int32_t instanceId) {
    if (!room) return -1;
    CInstanceElement* e = ElementOfInstance(room, instanceId);
    return e && e->layer ? e->layer->id : -1;
}

// ---- Layers ----

namespace {
// The next run-time id. Once a package or a save has put an id at the top of the int32 range no id
// lies above every other any more: the lowest id no layer of the room has is taken instead.
int32_t TakeRuntimeLayerId(CRoom* room) {
    // The id is remembered, so a later layer does not get it again even when this one is gone.
    if (std::max(s_LastRuntimeLayerId, s_LargestDataLayerId) < INT32_MAX) return s_LastRuntimeLayerId = Layer_NextRuntimeId();
    // The counter is left alone on this path, so the ids of destroyed layers can come back.
    int32_t id = 0;
    while (id < INT32_MAX && Layer_FindById(room, id)) ++id;
    return id;
}
}  // namespace

CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name) {
    CLayer* layer = Layer_Take();
    // The id and the depth must be set before the insert, which files the layer under both.
    layer->id = TakeRuntimeLayerId(room);
    layer->depth = depth;
    layer->dynamic = false;
    // Copied, because the caller's text need not outlive the call; null leaves the layer without a
    // name.
    layer->name.Own(LayersCopyText(name));
    Layer_Insert(room, layer);
    return layer;
}

CLayer* Layer_CreateDynamic(CRoom* room, int32_t depth) {
    CLayer* layer = Layer_Create(room, depth, nullptr);
    layer->dynamic = true;
    return layer;
}

void Layer_RaiseDataLayerId(int32_t id) { s_LargestDataLayerId = id; }

void Layer_Destroy(CRoom* room, int32_t layerId) {
    CLayer* layer = Layer_FindById(room, layerId);
    // The mark stops a destroy event, or the removal of the last instance of a dynamic layer, from
    // destroying the same layer a second time.
    if (!layer || layer->beingDestroyed) return;
    layer->beingDestroyed = true;
    // Destroy events may add, move or remove elements of this layer, or end the room's layers. Only
    // the elements the layer held at the start are destroyed with events, each found again by id
    // (gone or moved: skipped); what the events put on the layer goes with it without events.
    // Another room's instance elements hold bare ids and run nothing.
    if (room == CurrentRoom) {
        // Ids are collected instead of pointers, because each removal below can run script that
        // changes the list being walked.
        std::vector<int32_t> ids;
        for (CLayerElement* e = layer->first; e; e = e->next)
            if (e->kind == LAYER_ELEMENT_INSTANCE) ids.push_back(e->id);
        for (int32_t id : ids) {
            CLayerElement* e = ElementById(room, id);
            // An element that is gone, or that the events have moved to another layer, is not this
            // layer's to destroy.
            if (!e || e->layer != layer) continue;
            Layer_RemoveElementFromLayer(room, layer, e, true);
            // A room left, or a layer freed by the room's end, is not read again.
            if (CurrentRoom != room || Layer_FindById(room, layerId) != layer) return;
        }
    }
    while (layer->first) Layer_RemoveElementFromLayer(room, layer, layer->first, false);
    Layer_Unlink(room, layer);
    ReturnLayer(layer);
}

void Layer_SetDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge) {
    if (!room || !layer || layer->dead || layer->depth == depth) return;
    const int32_t old = layer->depth;
    // A layer being destroyed neither merges nor takes a merge: the destroy still walks it and
    // returns it to the pool, which a merge would have done already.
    merge = merge && layer->dynamic && !layer->beingDestroyed;
    const auto takesMerge = [&](const CLayer* l) { return merge && l->dynamic && !l->beingDestroyed; };
    LayerDepthIndex& index = room->layerDepths;
    // The only step here that can fail, taken before anything is linked. Complete is therefore
    // asked afterwards.
    index.Reserve(depth);
    CLayer* target = nullptr;
    CLayer* after = nullptr;  // place the layer after this one (null: first)
    if (index.Complete()) {
        // As the walks below find them: to a smaller depth, the nearest layer of that depth that takes
        // a merge is its last one, and the layer goes before every layer of that depth; to a greater
        // depth, its first one, and the layer goes after every layer of that depth.
        if (const LayerDepthIndex::Run* run = merge ? index.Find(depth) : nullptr) {
            if (depth < old) {
                // Becomes null at the other end of the run, so the search does not leave the
                // layers of this depth.
                for (CLayer* l = run->last; l && !target; l = l == run->first ? nullptr : l->prev)
                    if (takesMerge(l)) target = l;
            } else {
                for (CLayer* l = run->first; l && !target; l = l == run->last ? nullptr : l->next)
                    if (takesMerge(l)) target = l;
            }
        }
        // From depths 0, 50, 100: the 100 moved to 50 lands ahead of the layer already there,
        // while the 0 moved to 50 lands behind it.
        if (depth < old) {
            after = index.LastBelow(depth);
        } else {
            after = index.LastAtOrBelow(depth);
            // When no other layer lies between the old and the new depth, the answer is the moved
            // layer itself. It cannot be placed after itself, so it keeps its place.
            if (after == layer) after = layer->prev;
        }
    } else if (depth < old) {
        // Without the index, only the side towards the new depth is walked, from the layer
        // outwards.
        CLayer* l = layer->prev;
        for (; l; l = l->prev) {
            if (l->depth == depth && takesMerge(l)) {
                target = l;
                break;
            }
            if (l->depth < depth) break;
        }
        after = l;
    } else {
        CLayer* l = layer->next;
        for (; l; l = l->next) {
            if (l->depth == depth && takesMerge(l)) {
                target = l;
                break;
            }
            if (l->depth > depth) break;
        }
        // Running off the end means that no depth is greater, and the layer goes to the tail.
        after = l ? l->prev : room->layers.last;
        if (after == layer) after = layer->prev;
    }
    // Merged, the layer leaves from where it still is, at its old depth.
    if (target) {
        Merge(room, layer, target);
        return;
    }
    // Relink without touching the map.
    index.Unlinking(layer, old);
    // Changed between the two index calls: Unlinking needs the old depth, under which the layer is
    // filed, and Linked the new one.
    layer->depth = depth;
    if (layer->prev)
        layer->prev->next = layer->next;
    else
        room->layers.first = layer->next;
    if (layer->next)
        layer->next->prev = layer->prev;
    else
        room->layers.last = layer->prev;
    layer->prev = after;
    // Read after the layer has been taken out, so that the head of the list cannot be the layer
    // itself.
    layer->next = after ? after->next : room->layers.first;
    if (layer->next)
        layer->next->prev = layer;
    else
        room->layers.last = layer;
    if (after)
        after->next = layer;
    else
        room->layers.first = layer;
    index.Linked(layer, depth);
}

void Layer_SetBeginScript(CLayer* layer, const RValue* value) {
    if (layer) SetScript(layer, &layer->beginScript, value, "layer_script_begin");
}
void Layer_SetEndScript(CLayer* layer, const RValue* value) {
    if (layer) SetScript(layer, &layer->endScript, value, "layer_script_end");
}
void Layer_EnsureScriptInstance(const CLayer* layer) {
    if (layer) MaybeCallbackInstance(layer);
}
void Layer_SetEffect(CLayer* layer, const RValue* value) {
    if (layer && value) StoreValue(layer, &layer->effect, value);
}

void Layer_ClearRoom(CRoom* room) {
    if (!room) return;
    // Takes the head again in each round, since the loop body removes it. Elements go with
    // destroyInstance off, so no instance is destroyed.
    for (CLayer* layer = room->layers.first; layer; layer = room->layers.first) {
        while (layer->first) Layer_RemoveElementFromLayer(room, layer, layer->first, false);
        Layer_Unlink(room, layer);
            ReturnLayer(layer);
    }
    room->layers.first = room->layers.last = nullptr;
    room->layers.count = 0;
    // Also makes the index complete again after an allocation that failed earlier.
    room->layerDepths.Clear();
    room->lastFoundElement = nullptr;
    room->layerLookup.Clear();
    room->layerElementLookup.Clear();
    room->instanceElementLookup.Clear();
}

// ---- Elements ----

namespace {
// The first layer of `depth` (the first dynamic one when `dynamicOnly`), or null.
CLayer* FirstAtDepth(CRoom* room, int32_t depth, bool dynamicOnly) {
    // Begins at the first layer of the depth and ends where the depth changes, so only that run is
    // searched.
    for (CLayer* l = Layer_FirstAtDepth(room, depth); l && l->depth == depth; l = l->next)
        if (!dynamicOnly || l->dynamic) return l;
    return nullptr;
}
}  // namespace

int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element, bool initialise) {
    if (!element) return -1;
    // A layer destroyed by script the calling built-in ran (an argument's toString) takes nothing: the
    // element goes back, and the caller answers no id.
    if (!room || !layer || layer->dead || element->dead) {
        // A dead element has been given back already, and one with a layer is still linked there.
        // Only a loose one is returned to its pool.
        if (!element->dead && !element->layer) GiveElement(element);
        return -1;
    }
    // Each add gives a new id; an id set by the caller is overwritten.
    element->id = s_NextElementId++;
    Layer_LinkElement(room, layer, element, false);
    if (initialise && !element->initialised) Initialise(room, layer, element);
    return element->id;
}

int32_t Layer_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElement* element, bool initialise, int32_t flags) {
    if (!element) return -1;
    if (!room) return Layer_AddElement(room, nullptr, element, initialise);  // refused: the element goes back
    // Bit 0 restricts the search to dynamic layers. Any flag at all allows a dynamic layer to be
    // made when none is found; with flags 0 the element is refused and the answer is -1.
    CLayer* found = FirstAtDepth(room, depth, (flags & 1) != 0);
    if (!found && flags != 0) found = Layer_CreateDynamic(room, depth);
    return Layer_AddElement(room, found, element, initialise);
}

int Layer_RemoveElement(CRoom* room, int32_t elementId, bool destroyEmptyDynamic, bool destroyInstance) {
    CLayer* layer = nullptr;
    CLayerElement* e = Layer_FindElement(room, elementId, &layer);
    if (!e || !layer) return 0;
    Layer_RemoveElementFromLayer(room, layer, e, destroyInstance);
    // Tested after the removal, when the count no longer includes the element.
    if (destroyEmptyDynamic) DestroyEmptyDynamic(room, layer);
    return 1;
}

void Layer_RemoveElementFromLayer(CRoom* room, CLayer* layer, CLayerElement* e, bool destroyInstance) {
    if (!room || !layer || !e) return;
    void** mapped = room->layerElementLookup.Find(e->id);
    // Only its own entry: the id may have been filed for another element since.
    if (mapped && *mapped == e) room->layerElementLookup.Delete(e->id);
    ForgetLastFound(room, e);
    LayerElement_Uninitialise(room, e);
    Layer_UnlinkElement(e);
    // Kept as an id, since the element is given back before the instance is destroyed; -1 means
    // that there is nothing to destroy.
    int32_t destroyId = -1;
    switch (e->kind) {
        case LAYER_ELEMENT_INSTANCE: {
            auto* ie = static_cast<CInstanceElement*>(e);
            CInstanceElement* m = ElementOfInstance(room, ie->instanceId);
            // The instance may already be filed under a newer element, whose entry must stay.
            if (m == ie) room->instanceElementLookup.Delete(ie->instanceId);
            if (CInstance* i = Instance_Find(ie->instanceId); i && i == ie->instance) {
                i->instFlags &= ~INSTFLAG_ON_LAYER;
                i->layerId = -1;
            }
            // Another room's instance elements hold bare ids: the instance with that id, if any,
            // belongs to the current room and is not theirs to destroy.
            if (destroyInstance && room == CurrentRoom) destroyId = ie->instanceId;
            break;
        }
        default: break;
    }
    GiveElement(e);
    // Last: the destroy event may change this layer, which is read no more here.
    if (destroyId >= 0)
        if (CInstance* i = Instance_Find(destroyId)) Instance_Destroy(i, true, false);
}

void LayerElement_Uninitialise(CRoom* room, CLayerElement* e) {
    if (!e || !e->initialised) return;
    switch (e->kind) {
        case LAYER_ELEMENT_SEQUENCE: {
            auto* s = static_cast<CSequenceElement*>(e);
            if (room) room->RemoveSequenceElement(s->id);
            // The clean-up event waits for a safe point (layers may be walked now); the instance
            // stays alive for it.
            CSequenceInstance* instance = SequenceManager_GetInstance(s->instanceId);
            SequenceEvents_Defer(instance, EVENT_CLEANUP);
            SequenceManager_DeleteInstance(instance);
            s->instanceId = -1;
            break;
        }
        // The source list is kept, so a batch that has one fills its blocks again at the next room
        // start.
        case LAYER_ELEMENT_TILE_BATCH: ReturnBlocks(static_cast<CTileBatchElement*>(e)); break;
        case LAYER_ELEMENT_INSTANCE: {
            auto* ie = static_cast<CInstanceElement*>(e);
            if (CInstance* i = BoundInstance(ie)) {
                i->instFlags &= ~INSTFLAG_ON_LAYER;
                i->layerId = -1;
            }
            // The instance id stays in the element, so it can be bound again later.
            ie->instance = nullptr;
            break;
        }
        default: break;
    }
    e->initialised = false;
}

// The four makers hand out bare records; Layer_AddElement gives them their id and their place.
CLayerElement* Layer_NewParticleSystemElement() { return LayerElement_Take(LAYER_ELEMENT_PARTICLE_SYSTEM); }
CLayerElement* Layer_NewSpriteElement() { return LayerElement_Take(LAYER_ELEMENT_SPRITE); }
CLayerElement* Layer_NewTileElement() { return LayerElement_Take(LAYER_ELEMENT_TILE); }
CLayerElement* Layer_NewSequenceElement() { return LayerElement_Take(LAYER_ELEMENT_SEQUENCE); }

// ---- Instances ----

void Layer_AddInstance(CRoom* room, CInstance* instance) {
    if (!room || !instance || !LayersNewFormat()) return;
    // The flag keeps an instance on one layer at a time, and lets Layer_RoomStart pass all
    // instances through here.
    if (instance->instFlags & INSTFLAG_ON_LAYER) return;
    // The layer the instance names comes first. If the room has none of that id, the instance is
    // placed by its depth.
    if (instance->layerId != -1)
        if (CLayer* layer = Layer_FindById(room, instance->layerId)) {
            Layer_AddInstanceToLayer(room, layer, instance);
            return;
        }
    const int32_t depth = Layer_WholeDepth(instance->depth);
    // Only a dynamic layer will do, so a layer that merely shares the depth does not take the
    // instance in.
    if (CLayer* l = FirstAtDepth(room, depth, true)) {
        Layer_AddInstanceToLayer(room, l, instance);
        return;
    }
    Layer_AddInstanceToLayer(room, Layer_CreateDynamic(room, depth), instance);
}

void Layer_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance) {
    if (!room || !layer || !instance) return;
    if (instance->instFlags & INSTFLAG_ON_LAYER) return;
    // The id may already have an element, put there from the package or by a copy. It is bound
    // where it lies, and its own layer counts, not the one passed in.
    if (CInstanceElement* e = ElementOfInstance(room, instance->id)) {
        if (e->instance) {
            ConsoleChannel.Printf("Attempting to add instance %d multiple times to a layer\n", instance->id);
            return;
        }
        e->instance = instance;
        instance->layerId = e->layer ? e->layer->id : layer->id;
        instance->instFlags |= INSTFLAG_ON_LAYER;
        // The instance takes the whole depth of its layer, so Layer_InstanceDepthChanged sees no
        // difference until the depth is set again.
        instance->depth = float(e->layer ? e->layer->depth : layer->depth);
        e->initialised = true;
        // The element was linked before anything was known of its instance, so a deactivated one
        // has to move to the tail now.
        if (instance->instFlags & INSTFLAG_DEACTIVATED) Layer_RepositionInstance(room, instance);
        return;
    }
    auto* e = static_cast<CInstanceElement*>(LayerElement_Take(LAYER_ELEMENT_INSTANCE));
    // Filled in by hand and not through Layer_AddElement: the instance is at hand, so no bind is
    // needed, and the tail can be chosen.
    e->id = s_NextElementId++;
    e->instanceId = instance->id;
    e->instance = instance;
    instance->layerId = layer->id;
    instance->instFlags |= INSTFLAG_ON_LAYER;
    instance->depth = float(layer->depth);
    e->initialised = true;
    Layer_LinkElement(room, layer, e, HeldInInactiveList(instance));
}

void InstanceElement_Bind(CRoom* room, CLayer* layer, CInstanceElement* element) {
    if (!room || !layer || !element || element->instanceId < 0) return;
    CInstance* instance = Instance_Find(element->instanceId);
    if (!instance) return;
    // The instance is already held by some layer. That element is dropped, so that one element is
    // left for it.
    if (instance->layerId != -1 && (instance->instFlags & INSTFLAG_ON_LAYER)) {
        // The map may already name the element being bound: the old one is found on its layer.
        CInstanceElement* old = nullptr;
        if (CLayer* from = Layer_FindById(room, instance->layerId))
            for (CLayerElement* e = from->first; e && !old; e = e->next)
                if (e != element && e->kind == LAYER_ELEMENT_INSTANCE &&
                    static_cast<CInstanceElement*>(e)->instanceId == instance->id)
                    old = static_cast<CInstanceElement*>(e);
        if (old) {
            void** mapped = room->layerElementLookup.Find(old->id);
            if (mapped && *mapped == old) room->layerElementLookup.Delete(old->id);
            ForgetLastFound(room, old);
            Layer_UnlinkElement(old);
            GiveElement(old);
        }
        // The map may still name the old element, so the new one is filed in its place.
        room->instanceElementLookup.Insert(instance->id, element);
    }
    element->instance = instance;
    instance->layerId = layer->id;
    instance->instFlags |= INSTFLAG_ON_LAYER;
    // Unlike Layer_AddInstanceToLayer, the bind leaves the instance's depth as it is.
    element->initialised = true;
}

void Layer_RemoveInstance(CRoom* room, CInstance* instance) {
    if (!room || !instance || !(instance->instFlags & INSTFLAG_ON_LAYER)) return;
    if (CLayer* layer = Layer_FindById(room, instance->layerId)) {
        Layer_RemoveInstanceFromLayer(room, layer, instance);
        return;
    }
    // The layer is gone, so only the marks on the instance are left to clear.
    instance->instFlags &= ~INSTFLAG_ON_LAYER;
    instance->layerId = -1;
}

void Layer_RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* instance) {
    if (!room || !layer || !instance || !(instance->instFlags & INSTFLAG_ON_LAYER)) return;
    CInstanceElement* e = ElementOfInstance(room, instance->id);
    if (!e) return;
    if (e->layer != layer) {
        ConsoleChannel.Printf("Layer system integrity compromised, instance %d not on layer %d\n", instance->id,
                              layer->id);
        return;
    }
    // A dynamic layer that becomes empty is destroyed in this call, so the layer is not read after
    // it.
    Layer_RemoveInstanceIdFromLayer(room, layer, instance->id);
    instance->instFlags &= ~INSTFLAG_ON_LAYER;
    instance->layerId = -1;
}

void Layer_RemoveInstanceIdFromLayer(CRoom* room, CLayer* layer, int32_t instanceId) {
    if (!room || !layer) return;
    CInstanceElement* e = ElementOfInstance(room, instanceId);
    if (!e || e->layer != layer) return;
    void** mapped = room->layerElementLookup.Find(e->id);
    if (mapped && *mapped == e) room->layerElementLookup.Delete(e->id);
    // Both maps must let go before the element does, or a look-up would find a dead record.
    room->instanceElementLookup.Delete(instanceId);
    ForgetLastFound(room, e);
    Layer_UnlinkElement(e);
    GiveElement(e);
    // Last, because it may destroy the layer.
    DestroyEmptyDynamic(room, layer);
}

void Layer_InstanceDepthChanged(CRoom* room, CInstance* instance) {
    if (!room || !instance || !(instance->instFlags & INSTFLAG_ON_LAYER)) return;
    CLayer* layer = Layer_FindById(room, instance->layerId);
    if (!layer) return;
    const float depth = std::isfinite(instance->depth) ? instance->depth : 0.0f;
    const int32_t whole = Layer_WholeDepth(depth);
    // Compared as whole numbers: a change from 5.0 to 5.9 stays on the layer of depth 5.
    if (layer->depth == whole) return;
    CInstanceElement* e = ElementOfInstance(room, instance->id);
    // The distance is taken both ways: a small move up or down keeps a lone instance's layer.
    if (std::fabs(depth - float(layer->depth)) < 20.0f && layer->dynamic && layer->elementCount == 1 && e &&
        e->layer == layer && layer->first == e) {
        // The layer itself moves, or merges into a dynamic layer already at that depth. An
        // instance alone on dynamic layer 100 takes it along to 110, but at 120 the distance is no
        // longer below 20 and it changes layers.
        Layer_SetDepth(room, layer, whole, true);
        return;
    }
    Layer_RemoveInstanceFromLayer(room, layer, instance);
    // With an id left here, Layer_AddInstance would look for that layer first instead of going by
    // the depth.
    instance->layerId = -1;
    Layer_AddInstance(room, instance);
}

void Layer_RepositionInstance(CRoom* room, CInstance* instance) {
    if (!room || !instance || !LayersNewFormat() || !(instance->instFlags & INSTFLAG_ON_LAYER)) return;
    CInstanceElement* e = ElementOfInstance(room, instance->id);
    if (!e || !e->layer) return;
    CLayer* layer = e->layer;
    Layer_UnlinkElement(e);
    // The unlink took one off and LinkAfter does not count. The layer pointer and the maps are
    // still right.
    ++layer->elementCount;
    // Deactivated instances belong at the tail, where the animation walk stops at the first of
    // them.
    if (instance->instFlags & INSTFLAG_DEACTIVATED)
        LinkAfter(layer, layer->last, e);
    else
        LinkAfter(layer, nullptr, e);
}

void Layer_PlaceCreatedInstance(CRoom* room, CInstance* instance) {
    if (!room || !instance || !LayersNewFormat()) return;
    CInstanceElement* e = ElementOfInstance(room, instance->id);
    // Concerns only an id that already has an element in the room; an instance without one is left
    // for Layer_AddInstance.
    if (e && e->layer) Layer_AddInstanceToLayer(room, e->layer, instance);
}

void Layer_RoomStart(CRoom* room) {
    if (!room || !LayersNewFormat()) return;
    // Goes first, so that instances with an element of their own are bound there. They then carry
    // INSTFLAG_ON_LAYER, and the two loops below pass them over.
    for (CLayer* l = room->layers.first; l; l = l->next)
        for (CLayerElement* e = l->first; e; e = e->next)
            if (!e->initialised) Initialise(room, l, e);
    for (CInstance* i = room->active.first; i; i = i->nextInRoom) Layer_AddInstance(room, i);
    for (CInstance* i = room->deactivated.first; i; i = i->nextInRoom) Layer_AddInstance(room, i);
    for (CLayer* l = room->layers.first; l; l = l->next) {
        // Moves deactivated instances behind everything else, from the tail forwards. A, D1, X,
        // D2, Y becomes A, X, Y, D2, D1, with D1 and D2 deactivated.
        CLayerElement* e = l->last;
        CLayerElement* stop = nullptr;  // the first element moved: the walk ends when it comes round
        while (e && e != stop) {
            // Read before the move, which changes e->prev.
            CLayerElement* prev = e->prev;
            if (e->kind == LAYER_ELEMENT_INSTANCE) {
                const CInstance* i = static_cast<CInstanceElement*>(e)->instance;
                if (i && (i->instFlags & INSTFLAG_DEACTIVATED) && e != l->last) {
                    Layer_UnlinkElement(e);
                    ++l->elementCount;
                    LinkAfter(l, l->last, e);
                    if (!stop) stop = e;
                }
            }
            e = prev;
        }
    }
}

void Layer_RoomEnd(CRoom* room) {
    if (!room) return;
    // Elements stay linked and in the maps, so the walk holds and Layer_RoomStart can initialise
    // them again.
    for (CLayer* l = room->layers.first; l; l = l->next)
        for (CLayerElement* e = l->first; e; e = e->next) LayerElement_Uninitialise(room, e);
    ReleaseCallbackInstance();
}

void SequenceElement_CreateInstance(CRoom*, CSequenceElement* element) {
    CSequenceInstance* instance = SequenceManager_NewInstance();
    if (!instance) {
        ConsoleChannel.Printf("Couldn't create new sequence instance for layer element\n");
        return;
    }
    instance->SetSequence(element->sequence);
    // A package's start position that is no number takes the start, as layer_sequence_headpos does.
    const float start = std::isfinite(element->headPosition) ? element->headPosition : 0.0f;
    // Both positions start equal, so the first update sees no distance already travelled.
    instance->headPosition = instance->lastHeadPosition = start;
    instance->speedScale = element->speedScale;
    // Each side knows the other by number. LayerElement_Uninitialise finds the instance through
    // the one stored in the element.
    instance->elementId = element->id;
    element->instanceId = instance->index;
    // Made while a room starts or a layer is built: the create event waits for a safe point.
    SequenceEvents_Defer(instance, EVENT_CREATE);
}

// ---- Copying, restoring, saving ----

void Layer_CopyRoomLayers(CRoom* d, CRoom* s) {
    if (!d || !s || d == s) return;
    // Whatever the target held is returned first, which also leaves its index complete and its
    // maps empty.
    Layer_ClearRoom(d);
    d->ClearEffectLayers();
    for (const CLayer* from = s->layers.first; from; from = from->next) {
        CLayer* to = Layer_Take();
        to->id = from->id;
        to->depth = from->depth;
        to->xOffset = from->xOffset;
        to->yOffset = from->yOffset;
        to->hSpeed = from->hSpeed;
        to->vSpeed = from->vSpeed;
        to->visible = from->visible;
        to->effectActive = from->effectActive;
        to->effectRequested = from->effectRequested;
        to->shader = from->shader;
        // Stored without the check that SetScript makes, as the source already holds the value. A
        // method or array gives the copy a reference object of its own.
        StoreValue(to, &to->beginScript, &from->beginScript);
        StoreValue(to, &to->endScript, &from->endScript);
        StoreValue(to, &to->effect, &from->effect);
        if (from->effectInfo) {
            to->effectInfo = LayerEffectInfo_New();
            LayerEffectInfo_Copy(to->effectInfo, from->effectInfo);
        }
        MaybeCallbackInstance(to);
        to->name.CopyFrom(from->name);
        for (const CLayerElement* e = from->first; e; e = e->next) {
            CLayerElement* c = CopyElement(e);
            if (!c) continue;
            // The id of the source is kept and no new one is used up, so an id finds the matching
            // element in the copy. It must be set before the link.
            c->id = e->id;
            c->name = e->name;
            Layer_LinkElement(d, to, c, false);
        }
        // The source list is already sorted, so each layer goes straight to the tail. Reserve and
        // Linked must still frame the change to keep the index in step.
        d->layerDepths.Reserve(to->depth);
        to->prev = d->layers.last;
        to->next = nullptr;
        if (d->layers.last)
            d->layers.last->next = to;
        else
            d->layers.first = to;
        d->layers.last = to;
        d->layerDepths.Linked(to, to->depth);
        ++d->layers.count;
        d->layerLookup.Insert(to->id, to);
    }
    // The copy's layers carry the source's effects, so they are its effect layers too.
    for (int32_t i = 0; i < s->effectLayerCount; ++i) d->AddEffectLayer(s->effectLayers[i]);
}

CLayer* Layer_Restore(CRoom* room, IBuffer* b) {
    CLayer* layer = Layer_Take();
    // Fields are read in exactly the order in which Layer_WriteSavedLayers writes them. A change
    // to one side needs the same change to the other.
    layer->id = Load_S32(b);
    char* name = Load_Text(b);
    // A layer saved without a name comes back without one.
    if (name && name[0] == 4 && name[1] == 0) {
        MM_Free(name);
        name = nullptr;
    }
    layer->name.Own(name);
    layer->depth = Load_S32(b);
    layer->xOffset = Load_F32(b);
    layer->yOffset = Load_F32(b);
    layer->hSpeed = Load_F32(b);
    layer->vSpeed = Load_F32(b);
    layer->visible = Load_S32(b) != 0;
    layer->dynamic = Load_S32(b) != 0;
    // Scripts come back as numbers. A method was saved as -1, so it returns as no script.
    RValue v = RealValue(Load_S32(b));
    Layer_SetBeginScript(layer, &v);
    v = RealValue(Load_S32(b));
    Layer_SetEndScript(layer, &v);
    v.kind = KIND_INT32;
    // The 32-bit value fills only half of the slot, so all of it is cleared first.
    v.v64 = 0;
    v.v32 = Load_S32(b);
    Layer_SetEffect(layer, &v);
    MaybeCallbackInstance(layer);
    layer->shader = Load_S32(b);
    Layer_Insert(room, layer);
    // Restored ids stay clear of the ids later run-time layers get.
    if (layer->id > s_LastRuntimeLayerId) s_LastRuntimeLayerId = layer->id;
    // Elements of the running room are initialised at once; those of another room wait for
    // Layer_RoomStart.
    const bool current = room && room == CurrentRoom;
    // Each group keeps its saved order: the first of a group takes the head-side place, each next
    // one follows the previous.
    CLayerElement* previous = nullptr;
    auto add = [&](CLayerElement* e) {
        // Layer_AddElement refuses an element without a room, so this branch does the linking
        // itself and files nothing in the maps.
        if (!room) {
            e->id = s_NextElementId++;
            LinkAfter(layer, previous ? previous : HeadSidePlace(layer), e);
            RegisterElement(nullptr, layer, e);
            e->initialised = true;
        } else if (!previous) {
            Layer_AddElement(room, layer, e, current);
        } else {
            e->id = s_NextElementId++;
            LinkAfter(layer, previous, e);
            RegisterElement(room, layer, e);
            if (current) Initialise(room, layer, e);
        }
        previous = e;
    };
    int32_t n = Load_S32(b);
    // Cleared before each group, so that its first element takes the head-side place. Backgrounds
    // B1, B2 and then a sprite S1 come out as S1, B1, B2.
    previous = nullptr;
    for (int32_t k = 0; k < n; ++k) {
        auto* e = static_cast<CBackgroundElement*>(LayerElement_Take(LAYER_ELEMENT_BACKGROUND));
        auto* d = new LayerBackgroundData();
        d->visible = Load_S32(b) != 0;
        d->foreground = Load_S32(b) != 0;
        d->sprite = Load_S32(b);
        d->htiled = Load_S32(b) != 0;
        d->vtiled = Load_S32(b) != 0;
        d->xscale = Load_F32(b);
        d->yscale = Load_F32(b);
        d->stretch = Load_S32(b) != 0;
        d->colour = Load_S32(b);
        d->alpha = Load_F32(b);
        d->imageIndex = Load_F32(b);
        d->imageSpeed = Load_F32(b);
        d->speedType = Load_S32(b);
        e->data = d;
        e->name = layer->name;
        add(e);
    }
    n = Load_S32(b);
    previous = nullptr;
    for (int32_t k = 0; k < n; ++k) {
        auto* e = static_cast<CTilemapElement*>(LayerElement_Take(LAYER_ELEMENT_TILEMAP));
        e->tileset = Load_S32(b);
        MM_Free(Load_Text(b));  // the element's name is its layer's
        e->name = layer->name;
        e->x = Load_F32(b);
        e->y = Load_F32(b);
        e->width = Load_S32(b);
        e->height = Load_S32(b);
        e->frame = Load_F32(b);
        // Computed as the writer does, with negative sizes as 0, so that both agree on how many
        // cells follow.
        const size_t cells = size_t(e->width > 0 ? e->width : 0) * size_t(e->height > 0 ? e->height : 0);
        e->cells = cells ? static_cast<uint32_t*>(MM_AllocZero(sizeof(uint32_t) * cells)) : nullptr;
        for (size_t c = 0; c < cells; ++c) e->cells[c] = Load_U32(b);
        e->mask = Load_U32(b);
        add(e);
    }
    n = Load_S32(b);
    previous = nullptr;
    for (int32_t k = 0; k < n; ++k) {
        auto* e = static_cast<CSpriteElement*>(LayerElement_Take(LAYER_ELEMENT_SPRITE));
        e->sprite = Load_S32(b);
        e->imageSpeed = Load_F32(b);
        e->speedType = Load_S32(b);
        e->xscale = Load_F32(b);
        e->yscale = Load_F32(b);
        e->angle = Load_F32(b);
        e->colour = Load_S32(b);
        e->alpha = Load_F32(b);
        e->x = Load_F32(b);
        e->y = Load_F32(b);
        add(e);
    }
    n = Load_S32(b);
    previous = nullptr;
    for (int32_t k = 0; k < n; ++k) {
        auto* e = static_cast<CTileElement*>(LayerElement_Take(LAYER_ELEMENT_TILE));
        e->visible = Load_S32(b) != 0;
        e->sprite = Load_S32(b);
        e->x = Load_F32(b);
        e->y = Load_F32(b);
        e->width = Load_S32(b);
        e->height = Load_S32(b);
        e->xscale = Load_F32(b);
        e->yscale = Load_F32(b);
        e->reserved = Load_F32(b);
        e->colour = int32_t(Load_U32(b));
        e->alpha = Load_F32(b);
        e->left = Load_S32(b);
        e->top = Load_S32(b);
        add(e);
    }
    return layer;
}

namespace {
int32_t ScriptWord(const RValue& v) {
    // A method has no number that would survive a save, so it is written as -1, which means no
    // script.
    if (v.Kind() == KIND_OBJECT || v.Kind() == KIND_UNDEFINED) return -1;
    if (v.Kind() == KIND_INT32) return v.v32;
    if (v.Kind() == KIND_INT64) return int32_t(v.v64);
    if (v.Kind() == KIND_BOOL) return v.val != 0;
    // Converting a real outside the int range is undefined, so such values and NaN give -1. A
    // fraction is cut: 7.9 is saved as 7.
    if (v.Kind() == KIND_REAL) return std::isfinite(v.val) && std::fabs(v.val) < 2147483647.0 ? int32_t(v.val) : -1;
    return -1;
}

template <class T, class Write>
void WriteGroup(IBuffer* b, const CLayer* layer, int32_t kind, Write&& write) {
    // Counted in a pass of its own, because the number stands before the elements and the reader
    // loops by it.
    int32_t n = 0;
    for (const CLayerElement* e = layer->first; e; e = e->next) n += e->kind == kind;
    Save_S32(b, n);
    for (const CLayerElement* e = layer->first; e; e = e->next)
        if (e->kind == kind) write(static_cast<const T*>(e));
}
}  // namespace

void Layer_WriteSavedLayers(CRoom* room, IBuffer* b) {
    // This number must match the layers walked below; a missing room is saved as no layers at all.
    Save_S32(b, room ? room->layers.count : 0);
    if (!room) return;
    for (const CLayer* l = room->layers.first; l; l = l->next) {
        Save_S32(b, l->id);
        Save_Text(b, l->name);
        Save_S32(b, l->depth);
        Save_F32(b, l->xOffset);
        Save_F32(b, l->yOffset);
        Save_F32(b, l->hSpeed);
        Save_F32(b, l->vSpeed);
        Save_S32(b, l->visible);
        Save_S32(b, l->dynamic);
        Save_S32(b, ScriptWord(l->beginScript));
        Save_S32(b, ScriptWord(l->endScript));
        Save_S32(b, ScriptWord(l->effect));
        Save_S32(b, l->shader);
        // Backgrounds whose data is gone are counted out: a group holds only what it writes.
        int32_t backgrounds = 0;
        // The same test decides below what is written. If the two differed, the reader would take
        // the bytes after the group for backgrounds.
        for (const CLayerElement* e = l->first; e; e = e->next)
            backgrounds += e->kind == LAYER_ELEMENT_BACKGROUND && static_cast<const CBackgroundElement*>(e)->data;
        Save_S32(b, backgrounds);
        for (const CLayerElement* e = l->first; e; e = e->next) {
            if (e->kind != LAYER_ELEMENT_BACKGROUND) continue;
            const LayerBackgroundData* d = static_cast<const CBackgroundElement*>(e)->data;
            if (!d) continue;
            Save_S32(b, d->visible);
            Save_S32(b, d->foreground);
            Save_S32(b, d->sprite);
            Save_S32(b, d->htiled);
            Save_S32(b, d->vtiled);
            Save_F32(b, d->xscale);
            Save_F32(b, d->yscale);
            Save_S32(b, d->stretch);
            Save_S32(b, d->colour);
            Save_F32(b, d->alpha);
            Save_F32(b, d->imageIndex);
            Save_F32(b, d->imageSpeed);
            Save_S32(b, d->speedType);
        }
        // Tilemaps, sprites and tiles follow the backgrounds. Other kinds of element, such as
        // instances and sequences, have no group here.
        WriteGroup<CTilemapElement>(b, l, LAYER_ELEMENT_TILEMAP, [&](const CTilemapElement* t) {
            Save_S32(b, t->tileset);
            Save_Text(b, t->name);
            Save_F32(b, t->x);
            Save_F32(b, t->y);
            // A tilemap without cells is saved as 0 x 0, so the reader expects none and goes
            // straight on to the frame.
            const int32_t w = t->cells ? t->width : 0, h = t->cells ? t->height : 0;
            Save_S32(b, w);
            Save_S32(b, h);
            Save_F32(b, t->frame);
            const size_t cells = size_t(w > 0 ? w : 0) * size_t(h > 0 ? h : 0);
            for (size_t c = 0; c < cells; ++c) Save_U32(b, t->cells[c]);
            Save_U32(b, t->mask);
        });
        WriteGroup<CSpriteElement>(b, l, LAYER_ELEMENT_SPRITE, [&](const CSpriteElement* s) {
            Save_S32(b, s->sprite);
            Save_F32(b, s->imageSpeed);
            Save_S32(b, s->speedType);
            Save_F32(b, s->xscale);
            Save_F32(b, s->yscale);
            Save_F32(b, s->angle);
            Save_U32(b, uint32_t(s->colour));
            Save_F32(b, s->alpha);
            Save_F32(b, s->x);
            Save_F32(b, s->y);
        });
        WriteGroup<CTileElement>(b, l, LAYER_ELEMENT_TILE, [&](const CTileElement* t) {
            Save_S32(b, t->visible);
            Save_S32(b, t->sprite);
            Save_F32(b, t->x);
            Save_F32(b, t->y);
            Save_S32(b, t->width);
            Save_S32(b, t->height);
            Save_F32(b, t->xscale);
            Save_F32(b, t->yscale);
            Save_F32(b, t->reserved);
            Save_U32(b, uint32_t(t->colour));
            Save_F32(b, t->alpha);
            Save_S32(b, t->left);
            Save_S32(b, t->top);
        });
    }
}

// ---- Animation ----

void Room_AnimateLayers(CRoom* room) {
    if (!room || !LayersNewFormat()) return;
    const float fps = float(g_GameTimer.GetFPS());
    for (CLayer* l = room->layers.first; l; l = l->next) {
        // The speeds are distances per call, not per second: the frame rate does not enter here.
        l->xOffset += l->hSpeed;
        l->yOffset += l->vSpeed;
        for (CLayerElement* e = l->first; e; e = e->next) {
            if (e->kind == LAYER_ELEMENT_INSTANCE) {
                // Elements behind a deactivated instance are not drawn, so they do not animate.
                const CInstance* i = static_cast<CInstanceElement*>(e)->instance;
                if (i && (i->instFlags & INSTFLAG_DEACTIVATED)) break;
            } else if (e->kind == LAYER_ELEMENT_BACKGROUND) {
                LayerBackgroundData* d = static_cast<CBackgroundElement*>(e)->data;
                if (d)
                    RoomAnim_Background(&d->imageIndex, d->imageSpeed, d->speedType, Sprite_GetFrameCount(d->sprite),
                                        fps);
            } else if (e->kind == LAYER_ELEMENT_SPRITE) {
                auto* s = static_cast<CSpriteElement*>(e);
                if (!Sprite_Exists(s->sprite) || Sprite_HasSequence(s->sprite)) continue;
                RoomAnim_Sprite(&s->imageIndex, s->imageSpeed, Sprite_GetPlaybackSpeed(s->sprite),
                                Sprite_GetPlaybackSpeedType(s->sprite), Sprite_GetFrameCount(s->sprite), fps);
            } else if (e->kind == LAYER_ELEMENT_TILEMAP) {
                auto* t = static_cast<CTilemapElement*>(e);
                const CBackground* ts = Background_Get(t->tileset);
                if (!ts) continue;
                // NaN and infinity would survive every addition, so the animation starts again at
                // 0.
                if (!std::isfinite(t->frame)) t->frame = 0;
                float time = RoomAnim_TilemapTime(t->frame, ts->m_FrameLength, ts->m_FramesPerTile, fps);
                // Steps that are not a power of two fall a hair short of whole frames when summed in
                // f32 (twelve steps of 1/6 make 1.9999998), which would hold a frame a step too long:
                // a time within half a step (at most 0.001) of a whole frame is that frame.
                if (ts->m_FrameLength > 0 && fps > 0) {
                    // Tile frames per game step, with the frame length in millionths of a second:
                    // 100000 is ten frames a second, at 60 steps a second 1/6 of a frame.
                    const float step = float(1000000.0 / double(ts->m_FrameLength) / double(fps));
                    const float whole = std::round(time);
                    // Half a step of 1/6 is about 0.083, so the limit is 0.001 and 1.9999998
                    // counts as 2. With two frames per tile that is past the last one and becomes
                    // 0.
                    if (std::fabs(time - whole) < std::min(0.001f, step / 2))
                        time = whole >= float(ts->m_FramesPerTile) ? 0.0f : whole;
                }
                t->frame = time;
            }
        }
    }
}
