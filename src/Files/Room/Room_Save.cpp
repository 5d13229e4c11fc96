// A room's record in a saved game: its fields, legacy backgrounds, views and tiles, its layers and
// its two instance lists; writing it, reading it into a new room, and checking one first.
#include "Files/Room/Room_Save.h"

#include <cmath>
#include <concepts>
#include <type_traits>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Error.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_SaveRecord.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"

namespace {

// Upper bounds of the counts a room record may hold (each is also checked against the bytes left).
constexpr int32_t kMaxTiles = 1 << 22;
constexpr int32_t kMaxLayers = 1 << 16;
constexpr int32_t kMaxElements = 1 << 20;
constexpr int32_t kMaxInstances = 1 << 22;
constexpr int32_t kMaxTilemapCells = 1 << 26;
// Bytes that a saved instance takes at the least (fields, alarms, path flag, layer, member count).
constexpr int32_t kMinInstanceBytes = 4 * (4 + 6 + 2 + 18 + 1 + INSTANCE_ALARM_COUNT + 3);

// A float view coordinate as the record keeps it: truncated toward zero (0 when it does not fit).
int32_t Truncated(float v) { return std::isfinite(v) && std::fabs(v) < 2147483520.0f ? static_cast<int32_t>(v) : 0; }

// The legacy background, view and tile records are each laid out once, in a Fields overload, and
// that one list of fields is written, read and checked by the three record walkers below.
template <class Record, class Kind>
concept RecordOf = std::same_as<std::remove_const_t<Record>, Kind>;

template <class Io, RecordOf<CBackGM> G>
void Fields(Io& io, G& g) {
    io.Flag(g.visible);
    io.Flag(g.foreground);
    io.S32(g.index);
    io.F32(g.x);
    io.F32(g.y);
    io.Flag(g.htiled);
    io.Flag(g.vtiled);
    io.F32(g.hspeed);
    io.F32(g.vspeed);
    io.F32(g.xscale);
    io.F32(g.yscale);
    io.S32(g.blend);
    io.F32(g.alpha);
}

template <class Io, RecordOf<CViewGM> V>
void Fields(Io& io, V& v) {
    io.Flag(v.visible);
    for (auto* f : {&v.xview, &v.yview, &v.wview, &v.hview}) io.WholeF32(*f);
    for (auto* i : {&v.xport, &v.yport, &v.wport, &v.hport}) io.S32(*i);
    io.F32(v.angle);
    for (auto* i : {&v.hborder, &v.vborder, &v.hspeed, &v.vspeed, &v.object, &v.surface, &v.camera}) io.S32(*i);
}

template <class Io, RecordOf<RTile> T>
void Fields(Io& io, T& t) {
    io.F32(t.x);
    io.F32(t.y);
    for (auto* i : {&t.background, &t.left, &t.top, &t.width, &t.height}) io.S32(*i);
    io.F32(t.depth);
    io.S32(t.id);
    io.F32(t.xscale);
    io.F32(t.yscale);
    io.S32(t.blend);
    io.F32(t.alpha);
    io.Flag(t.visible);
}

// A flag is an s32; a whole float (view coordinates) is kept as an s32 truncated toward zero.
struct RecordWriter {
    IBuffer* b;
    void Flag(bool v) { Save_S32(b, v); }
    void S32(int32_t v) { Save_S32(b, v); }
    void F32(float v) { Save_F32(b, v); }
    void WholeF32(float v) { Save_S32(b, Truncated(v)); }
};

struct RecordReader {
    IBuffer* b;
    void Flag(bool& v) { v = Load_Bool(b); }
    void S32(int32_t& v) { v = Load_S32(b); }
    void F32(float& v) { v = Load_F32(b); }
    void WholeF32(float& v) { v = static_cast<float>(Load_S32(b)); }
};

struct RecordChecker {
    SaveCheck& c;
    void Flag(bool) { c.S32(); }
    void S32(int32_t) { c.S32(); }
    void F32(float) { c.F32(); }
    void WholeF32(float) { c.S32(); }
};

template <class Record>
void WriteRecord(IBuffer* b, const Record& r) {
    RecordWriter io{b};
    Fields(io, r);
}

template <class Record>
void ReadRecord(IBuffer* b, Record& r) {
    RecordReader io{b};
    Fields(io, r);
}

// Checks `count` records of one kind, stopping at the first fault.
template <class Record>
void CheckRecords(SaveCheck& c, int32_t count) {
    RecordChecker io{c};
    const Record blank{};
    for (int32_t n = 0; n < count && c.Ok(); ++n) Fields(io, blank);
}

// Checks `count` groups of typed values: 'i' s32 or u32, 'f' f32, 't' text.
void CheckShape(SaveCheck& c, const char* shape, int32_t count) {
    for (int32_t n = 0; n < count && c.Ok(); ++n)
        for (const char* s = shape; *s; ++s) {
            if (*s == 't')
                c.Text();
            else if (*s == 'f')
                c.F32();
            else
                c.S32();
        }
}

constexpr char kLayerHead[] = "tiffffiiiiii";  // after the id
constexpr char kBackgroundElement[] = "iiiiiffiifffi";
constexpr char kSpriteElement[] = "ififffifff";
constexpr char kTileElement[] = "iiffiifffifii";

bool CheckElements(SaveCheck& c, const char* shape, int32_t minBytes) {
    const int32_t n = c.S32();
    if (!c.Count(n, kMaxElements, minBytes)) return false;
    CheckShape(c, shape, n);
    return c.Ok();
}

// One instance list: a count, then that many instance records.
bool CheckInstances(SaveCheck& c) {
    const int32_t n = c.S32();
    if (!c.Count(n, kMaxInstances, kMinInstanceBytes)) return false;
    for (int32_t i = 0; i < n && c.Ok(); ++i) Instance_CheckRecord(c);
    return c.Ok();
}

// Reads `n` instance records into the room: active ones by depth, deactivated ones at the end of
// their list. The current room's instances are also found by id and placed on their layers.
void ReadInstances(CRoom* room, IBuffer* b, bool isCurrentRoom, bool deactivated) {
    const int32_t n = Load_S32(b);
    for (int32_t i = 0; i < n; ++i) {
        auto* instance = new CInstance(0, -1, false, 0, 0);
        instance->Deserialise(b, isCurrentRoom);
        // The saved on-layer flag names an element this room does not have yet: the instance is
        // placed on its recorded layer again (now for the current room, at entry for another).
        instance->instFlags &= ~INSTFLAG_ON_LAYER;
        Room_KeepInstance(instance);
        if (deactivated)
            room->AppendDeactivated(instance);
        else
            room->InsertActiveByDepth(instance);
        if (isCurrentRoom) {
            Instance_Register(instance);
            Layer_AddInstance(room, instance);
        }
    }
}

}  // namespace

bool Room_CheckLayerRecord(SaveCheck& c) {
    // -1 means "no layer" to an instance: a layer of that id could hold an instance twice.
    const int32_t id = c.S32();
    if (c.Ok() && id < 0) c.Fail("a negative layer id");
    CheckShape(c, kLayerHead, 1);
    CheckElements(c, kBackgroundElement, 4 * 13);
    const int32_t tilemaps = c.S32();
    if (!c.Count(tilemaps, kMaxElements, 4 * 8)) return false;
    for (int32_t t = 0; t < tilemaps && c.Ok(); ++t) {
        c.S32();
        c.Text();
        c.F32();
        c.F32();
        const int32_t w = c.S32(), h = c.S32();
        c.F32();
        const int64_t cells = int64_t(w) * h;
        if (c.Ok() && (w < 0 || h < 0 || cells > kMaxTilemapCells)) c.Fail("a tilemap of an impossible size");
        if (!c.Count(static_cast<int32_t>(cells), kMaxTilemapCells, 4)) return false;
        for (int64_t i = 0; i < cells && c.Ok(); ++i) c.U32();
        c.U32();
    }
    CheckElements(c, kSpriteElement, 4 * 10);
    CheckElements(c, kTileElement, 4 * 13);
    return c.Ok();
}

bool Room_CheckRecord(SaveCheck& c) {
    c.Text();
    CheckShape(c, "iiiiiit", 1);
    CheckRecords<CBackGM>(c, ROOM_BACKGROUND_COUNT);
    c.S32();
    CheckRecords<CViewGM>(c, ROOM_VIEW_COUNT);
    const int32_t tiles = c.S32();
    if (!c.Count(tiles, kMaxTiles, 4 * 14)) return false;
    CheckRecords<RTile>(c, tiles);
    const int32_t layers = c.S32();
    if (!c.Count(layers, kMaxLayers, 4 * 16)) return false;
    for (int32_t i = 0; i < layers && c.Ok(); ++i) Room_CheckLayerRecord(c);
    CheckInstances(c);
    CheckInstances(c);
    return c.Ok();
}

void CRoom::Serialise(IBuffer* b) {
    if (physicsWorld) Error_Report("ERROR: game_save unavailable for rooms using physics");
    Save_Text(b, caption);
    Save_S32(b, width);
    Save_S32(b, height);
    Save_S32(b, speed);
    Save_S32(b, persistent);
    Save_U32(b, static_cast<uint32_t>(colour));
    Save_S32(b, showColour);
    Save_Text(b, creationCodeName);
    for (const CBackGM* g : backgrounds) WriteRecord(b, *g);
    Save_S32(b, enableViews);
    for (const CViewGM* v : views) WriteRecord(b, *v);
    Save_S32(b, tileCount);
    for (int32_t i = 0; i < tileCount; ++i) WriteRecord(b, tiles[i]);
    Layer_WriteSavedLayers(this, b);
    Save_S32(b, active.count);
    for (CInstance* i = active.first; i; i = i->nextInRoom) i->Serialise(b);
    Save_S32(b, deactivated.count);
    for (CInstance* i = deactivated.first; i; i = i->nextInRoom) i->Serialise(b);
}

void CRoom::Deserialise(IBuffer* b, bool isCurrentRoom) {
    // Each text is read before the old one goes: a refused copy raises, leaving no freed text.
    char* text = Load_Text(b);
    MM_Free(caption);
    caption = text;
    width = Load_S32(b);
    height = Load_S32(b);
    speed = Load_S32(b);
    persistent = Load_Bool(b);
    colour = static_cast<int32_t>(Load_U32(b));
    showColour = Load_Bool(b);
    text = Load_Text(b);
    MM_Free(creationCodeName);
    creationCodeName = text;
    for (CBackGM* g : backgrounds) ReadRecord(b, *g);
    enableViews = Load_Bool(b);
    for (CViewGM* v : views) ReadRecord(b, *v);

    const int32_t n = Load_S32(b);
    MM_Free(tiles);
    tiles = nullptr;
    tileCount = tileCapacity = 0;
    if (n > 0) {
        tiles = static_cast<RTile*>(MM_AllocZero(sizeof(RTile) * static_cast<size_t>(n)));
        tileCapacity = tiles ? n : 0;
    }
    for (int32_t i = 0; i < n; ++i) {
        RTile scratch;
        RTile& t = i < tileCapacity ? tiles[i] : scratch;
        ReadRecord(b, t);
        if (i < tileCapacity) tileCount = i + 1;
    }
    if (n > 0) lastTile = n - 1;

    const int32_t layerCount = Load_S32(b);
    for (int32_t i = 0; i < layerCount; ++i) Layer_Restore(this, b);
    ReadInstances(this, b, isCurrentRoom, false);
    ReadInstances(this, b, isCurrentRoom, true);
}
