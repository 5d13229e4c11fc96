/*
 * Draws one frame. DrawRoom calls DrawRoomBody, which readies the application surface, runs the
 * pre-draw pass, draws the room once or per visible view through DrawTheRoom, and ends with
 * post-draw, the GUI passes and the cursor. A room with layers is drawn layer by layer, one
 * without by merging instances, particle systems and tiles by depth. Events and layer scripts can
 * destroy what is being walked or change the room, so the walks go over snapshots and check
 * entries again before use. Shared state such as the current layer, shader, targets and port scale
 * is set before a step and put back after it.
 */
#include "Files/Room/Room_Draw.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Support/Support_SnapshotStack.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/IO/IO_Pointer.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room_Class.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Tilemap.h"
#include "Files/Room/Room_Views.h"
#include "Files/Run/Run_RoomAnimation.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/ScriptSemantics.h"
#include "Files/Room/Room_Effects.h"
#include "Files/Debug/Profiler.h"

// While this is set, SetLayerDepth writes the forced depth straight to GR_DrawDepth for every
// layer it is called on, and the layer's own depth is not looked at.
bool g_LayerForceDrawDepth = false;
float g_LayerForcedDepth = 0;
int32_t g_LayerCurrentId = -1;
// DrawInstance sets this around a normal draw event and then puts the earlier value back, so a
// draw nested in another instance's event hands the outer instance back.
CInstance* g_InstanceBeingDrawn = nullptr;

namespace {

// Subtypes of EVENT_DRAW. A frame runs them in the order 76, then 72, 0 and 73 for each drawn
// view, then 77, and last 74, 64 and 75 for the GUI.
constexpr int32_t kDrawNormal = 0, kDrawBegin = 72, kDrawEnd = 73, kDrawGui = 64, kDrawGuiBegin = 74,
                  kDrawGuiEnd = 75, kPreDraw = 76, kPostDraw = 77;
constexpr int32_t kProfilerPass = 6, kPassDrawRoom = 12, kPassDrawTheRoom = 13;
// An instance that a sequence's instance track made; when it is also drawn by its sequence, the
// layer leaves it to the sequence element.
constexpr uint32_t kCreatedBySequence = 0x800000;
// An instance whose destroy is deferred counts as gone already, although Instance_Destroy returns
// before running its destroy and clean-up events.
constexpr uint32_t kGone = INSTFLAG_DESTROYED | INSTFLAG_DEFERRED_DESTROY;
constexpr int32_t kPrimitiveTriangleStrip = 5;

// Whether the surface was enabled at the last PrepareApplicationSurface call, so that switching it
// on can be told from its simply staying on.
bool s_AppSurfaceWasEnabled = false;
// The cursor sprite's frame: it advances by one each drawn frame.
int32_t s_CursorImage = 0;

bool NewFormat() { return g_GameHeader.newFormat; }

struct ProfilerRegion {
    // Remembers whether this region pushed an entry. Profiling can be switched on or off while the
    // region is open, and a region that pushed nothing must not pop somebody else's entry.
    bool open;
    explicit ProfilerRegion(int32_t pass) : open(g_Profiler.IsProfiling()) {
        if (open) g_Profiler.Push(kProfilerPass, pass);
    }
    ~ProfilerRegion() {
        if (open && g_ProfilerActive) g_Profiler.Pop();
    }
};

bool Live(const CInstance* i) { return (i->instFlags & kGone) == 0; }
bool Drawable(const CInstance* i) {
    return (i->instFlags & INSTFLAG_VISIBLE) && !(i->instFlags & (kGone | INSTFLAG_DEACTIVATED));
}
bool HasEvent(const CInstance* i, int32_t type, int32_t subtype) {
    return i->object && i->object->HasEvent(type, subtype);
}

// ---- snapshots of what a walk visits ----

struct ElementRef {
    // The id is copied while the element is alive. ElementStillThere looks that id up and compares
    // pointers before it reads anything behind this one, which may have been freed by then.
    CLayerElement* element;
    int32_t id;
};
struct LayerRef {
    CLayer* layer;
    int32_t id;
};

// One stack per kind of entry. The fill loops append without clearing first, so they count on Take
// handing out an empty vector even when a script starts another walk inside this one.
SnapshotStack<ElementRef> s_ElementSnapshots;
SnapshotStack<LayerRef> s_LayerSnapshots;
SnapshotStack<CInstance*> s_InstanceSnapshots;

template <class T>
struct Snapshot {
    SnapshotStack<T>& stack;
    std::vector<T>& items;
    explicit Snapshot(SnapshotStack<T>& s) : stack(s), items(s.Take()) {}
    // Give takes no argument, so snapshots of one kind must end in the reverse order of their
    // creation. Tying that to scope also covers early returns and exceptions.
    ~Snapshot() { stack.Give(); }
};

// The layer is still in the room under its id (and not on its way out).
bool LayerStillThere(CRoom* room, const LayerRef& r) {
    // The room is compared first, so the lookup table of a room that is no longer current is not
    // touched.
    if (!room || Room_GetCurrent() != room) return false;
    void** found = room->layerLookup.Find(r.id);
    // The pointer comparison has to come before beingDestroyed is read: a layer missing from the
    // lookup may be freed memory.
    return found && *found == r.layer && !r.layer->beingDestroyed;
}
// The element is still in the room under its id, on the same layer.
bool ElementStillThere(CRoom* room, CLayer* layer, const ElementRef& r) {
    if (!room || Room_GetCurrent() != room) return false;
    void** found = room->layerElementLookup.Find(r.id);
    return found && *found == r.element && r.element->layer == layer;
}

// Goes from the last layer back to the first, which is the order the passes and the drawing visit
// them in. The count is used just to reserve space, and a negative one is raised to 0 because as
// size_t it would ask for an enormous block.
void SnapshotLayers(CRoom* room, std::vector<LayerRef>& out) {
    out.reserve(size_t(std::max(room->layers.count, 0)));
    for (CLayer* l = room->layers.last; l; l = l->prev) out.push_back({l, l->id});
}
// Elements are taken from the head forward, the opposite direction to the layers.
void SnapshotElements(CLayer* layer, std::vector<ElementRef>& out) {
    out.reserve(size_t(std::max(layer->elementCount, 0)));
    for (CLayerElement* e = layer->first; e; e = e->next) out.push_back({e, e->id});
}

// ---- layer set-up around its elements ----

// The current layer and event for a layer's scripts and effect calls, put back however they end.
// They run in the pass's event but in no object's: their errors name the pass's event and no object,
// never the object whose event ran last.
class LayerEventScope : public EventContextScope {
public:
    // The base class is constructed before g_CurrentEvent is overwritten here. This class's own
    // destructor puts back the layer id and leaves the event context to the base.
    LayerEventScope(int32_t layerId, int32_t type, int32_t subtype) : m_layer(g_LayerCurrentId) {
        g_LayerCurrentId = layerId;
        g_CurrentEvent.type = type;
        g_CurrentEvent.number = subtype;
        EnterPlace(type, subtype);
    }
    ~LayerEventScope() { g_LayerCurrentId = m_layer; }

private:
    int32_t m_layer;
};

// The effect a layer's opening steps began, or null.
CScriptObject* LayerEffectHost(CLayer* layer) {
    if (!layer->effectActive || !IsFxObjectValue(&layer->effect)) return nullptr;
    return FxObjectValue_GetHost(&layer->effect);
}

// Takes the layer's id and not the layer, because CloseLayer calls this for effects whose layer
// may no longer exist.
void CallLayerEffect(CScriptObject* host, int32_t layerId, const char* method, int32_t type, int32_t subtype) {
    const LayerEventScope scope(layerId, type, subtype);
    RValue argument{{0}, 0, KIND_UNDEFINED};
    RValue_SetInt32(&argument, layerId);
    Effect_CallMethod(host, method, 1, &argument);
}

// Vertices already batched belong to the shader in force until now, so they are flushed before the
// switch. A null shader ends the use of a layer's own shader.
void SelectShader(Shader* shader) {
    GR_Batch_Flush();
    if (shader != Shader_Pending()) Shader_SetPending(shader);
    if (Shader_Dirty()) Shader_Apply();
}

// What a layer's opening steps chose, for its closing steps (which run even when a script run in
// between destroyed the layer, cleared its effect or put another there). The effect that began is
// kept alive here so that the same one ends.
class LayerOpen {
public:
    LayerOpen() = default;
    // The root is removed just when Begin added one; a layer without an effect leaves host null.
    ~LayerOpen() {
        if (host) GC_RemoveEngineRoot(&host);
    }
    // GC_AddEngineRoot is given the address of the host member, so the object must stay where it
    // is: a copy would remove a root it never registered.
    LayerOpen(const LayerOpen&) = delete;
    LayerOpen& operator=(const LayerOpen&) = delete;

    void Begin(CScriptObject* effect, int32_t layer) {
        host = effect;
        layerId = layer;
        GC_AddEngineRoot(&host);
    }

    bool shader = false;
    CScriptObject* host = nullptr;
    int32_t layerId = -1;
};

// Starts the effect, then the shader, then the begin script. CloseLayer undoes this in reverse:
// end script, shader, effect. Both scripts therefore run inside the shader and the effect.
void OpenLayer(LayerOpen& open, CLayer* layer, int32_t type, int32_t subtype) {
    if (CScriptObject* host = LayerEffectHost(layer)) {
        open.Begin(host, layer->id);
        CallLayerEffect(host, layer->id, "layer_begin", type, subtype);
    }
    if (layer->shader != -1) {
        // An id with no shader behind it leaves the flag unset, so the closing step does not reset
        // a shader that was not selected here.
        if (Shader* s = Shader_Get(layer->shader)) {
            SelectShader(s);
            open.shader = true;
        }
    }
    RValue script{{0}, 0, KIND_UNDEFINED};  // the copy releases what the slot held
    // The script value is copied out of the layer before it runs, as the script may replace the
    // layer's begin script or destroy the layer while it is still running.
    RValue_Copy(&script, &layer->beginScript);
    Layer_RunScript(layer->id, script, type, subtype);
    RValue_Free(&script);
}

void CloseLayer(CRoom* room, const LayerRef& ref, const LayerOpen& open, int32_t type, int32_t subtype) {
    // The end script lives in the layer and is skipped when the layer is gone. The shader and
    // effect steps below use what LayerOpen kept and need no layer.
    if (LayerStillThere(room, ref)) {
        RValue script{{0}, 0, KIND_UNDEFINED};
        RValue_Copy(&script, &ref.layer->endScript);
        Layer_RunScript(ref.id, script, type, subtype);
        RValue_Free(&script);
    }
    if (open.shader) SelectShader(nullptr);
    if (open.host) CallLayerEffect(open.host, open.layerId, "layer_end", type, subtype);
}

void SetLayerDepth(const CLayer* layer) {
    if (g_LayerForceDrawDepth) GR_DrawDepth = g_LayerForcedDepth;
    else GR_SetDepth(float(layer->depth));
}

// ---- elements ----

void DrawInstance(CInstance* instance) {
    if (!instance || !Drawable(instance)) return;
    if ((instance->instFlags & kCreatedBySequence) && (instance->instFlags & INSTFLAG_DRAWN_BY_SEQUENCE)) return;
    // An object with a draw event takes over its drawing completely: the sprite below is drawn
    // just for instances whose object has no such event.
    if (HasEvent(instance, EVENT_DRAW, kDrawNormal)) {
        CInstance* saved = g_InstanceBeingDrawn;
        g_InstanceBeingDrawn = instance;
        PerformEvent_Instance(instance, instance, EVENT_DRAW, kDrawNormal);
        g_InstanceBeingDrawn = saved;
        return;
    }
    CSprite* sprite = Sprite_Get(instance->spriteIndex);
    if (!sprite) return;
    if (instance->instFlags & INSTFLAG_UNTRANSFORMED) sprite->DrawInstanceSimple(instance);
    else sprite->DrawInstance(instance);
}

// A tile's rectangle (moved by the offset) touches the view.
bool TileVisible(const RoomViewRect& view, float x, float y, float w, float h) {
    // A negative scale gives a negative size, so the edges are sorted first: x 100 with w -32
    // covers 68 to 100. The comparisons are strict, so a tile that just touches the view's edge
    // still counts as visible.
    const float x2 = x + w, y2 = y + h;
    const float left = std::min(x, x2), right = std::max(x, x2);
    const float top = std::min(y, y2), bottom = std::max(y, y2);
    return !(left > view.right || top > view.bottom || right < view.left || bottom < view.top);
}

void DrawTile(const RoomViewRect& view, const CLayer* layer, bool visible, int32_t spriteIndex, float x, float y,
              int32_t left, int32_t top, int32_t width, int32_t height, float xscale, float yscale, int32_t colour,
              float alpha) {
    if (!visible) return;
    CSprite* sprite = Sprite_Get(spriteIndex);
    if (!sprite) return;
    // The layer offset is added before the visibility test, so a scrolled layer is tested where it
    // appears. A 32 pixel wide tile at x 10 with offset 5 and xscale 2 is tested as 15 to 79.
    const float px = x + layer->xOffset, py = y + layer->yOffset;
    if (!TileVisible(view, px, py, xscale * float(width), yscale * float(height))) return;
    sprite->DrawPart(0, uint32_t(colour), float(left), float(top), float(width), float(height), px, py, xscale,
                     yscale, alpha);
}

void DrawTileBatch(const RoomViewRect& view, const CLayer* layer, CTileBatchElement* batch) {
    // Drawing a tile runs no script: the blocks cannot change under this walk.
    for (TileBatchBlock* b = batch->firstBlock; b; b = b->next) {
        // The count is held within the block's fixed tile array before it is used as a loop limit;
        // a negative count draws nothing.
        const int32_t used = std::clamp(b->used, 0, TILE_BATCH_BLOCK_SIZE);
        for (int32_t i = 0; i < used; ++i) {
            const BatchedTile& t = b->tiles[i];
            DrawTile(view, layer, t.visible, t.sprite, t.x, t.y, t.left, t.top, t.width, t.height, t.xscale,
                     t.yscale, t.colour, t.alpha);
        }
    }
}

using V16 = GR_Vertex16;
using V24 = GR_Vertex24;

// Fills the whole target with a colour, whatever the matrices say.
void FillTarget(uint32_t colour, float alpha) {
    // NaN is handled apart because std::clamp would pass it through, and converting it to an
    // integer is undefined. An alpha of 0.5 gives 127.5, cut to 127, so colour 0x0000FF becomes
    // 0x7F0000FF.
    const float scaled = std::isnan(alpha) ? 0.0f : std::clamp(alpha * 255.0f, 0.0f, 255.0f);
    const uint32_t c = (colour & 0xFFFFFFu) | uint32_t(int32_t(scaled)) << 24;
    float world[16], viewM[16], projection[16], identity[16];
    GR_D3D_GetMatrix(GR_MATRIX_WORLD, world);
    GR_D3D_GetMatrix(GR_MATRIX_VIEW, viewM);
    GR_D3D_GetMatrix(GR_MATRIX_PROJECTION, projection);
    // What is already batched must be drawn with the old matrices and render state before either
    // is changed.
    GR_Batch_Flush();
    g_RenderStateManager.SaveState();
    Matrix_BuildIdentity(identity);
    // With three identity matrices the corners from -1 to 1 are clip space coordinates, so the
    // strip covers the whole viewport wherever the camera is.
    GR_D3D_SetMatrices(identity, identity, identity);
    g_RenderStateManager.SetRenderState(RS_CULLMODE, 0);
    g_RenderStateManager.SetRenderState(RS_FOGENABLE, 0);
    TextureObject* white = GR_WhiteTexturePage ? GR_TexturePage_Texture(GR_WhiteTexturePage) : nullptr;
    const float xs[4] = {-1, 1, -1, 1}, ys[4] = {-1, -1, 1, 1};
    // With a shader pending, and a white texture at hand, the vertices carry texture coordinates
    // as well; otherwise the plain colour layout is used, with a null texture when there is no
    // white page.
    if (Shader_Pending() && white) {
        auto* v = static_cast<V24*>(GR_Batch_AllocVerts(kPrimitiveTriangleStrip, white, GR_LAYOUT_TEXTURED, 4));
        for (int i = 0; i < 4; ++i) v[i] = {xs[i], ys[i], 1.0f, c, 0.0f, 0.0f};
    } else {
        auto* v = static_cast<V16*>(GR_Batch_AllocVerts(kPrimitiveTriangleStrip, white, GR_LAYOUT_COLOUR, 4));
        for (int i = 0; i < 4; ++i) v[i] = {xs[i], ys[i], 1.0f, c};
    }
    // This second flush must stay ahead of the restore below, or the strip would be drawn with the
    // caller's matrices instead of the identity ones.
    GR_Batch_Flush();
    GR_D3D_SetMatrices(world, viewM, projection);
    g_RenderStateManager.RestoreState();
}

// ---- the legacy path ----

void DrawLegacyBackgrounds(CRoom* room, const RoomViewRect& view, bool foreground) {
    // Slot order is drawing order, so a later slot covers an earlier one. DrawLegacy calls this
    // twice, once for the slots behind the room's content and once for those marked as foreground.
    for (int32_t i = 0; i < ROOM_BACKGROUND_COUNT; ++i) {
        const CBackGM* b = room->backgrounds[i];
        if (!b || !b->visible || b->foreground != foreground) continue;
        const CBackground* background = Background_Get(b->index);
        if (!background) continue;
        background->DrawTiled(b->htiled, b->vtiled, uint32_t(b->blend), b->x, b->y, b->xscale, b->yscale, view.left,
                              view.top, view.right - view.left, view.bottom - view.top, b->alpha);
    }
}

void DrawLegacyTile(const RoomViewRect& view, const RTile& t) {
    if (!t.visible) return;
    const CBackground* background = Background_Get(t.background);
    if (!background) return;
    if (!TileVisible(view, t.x, t.y, t.xscale * float(t.width), t.yscale * float(t.height))) return;
    background->Draw(uint32_t(t.blend), float(t.left), float(t.top), float(t.width), float(t.height), t.x, t.y,
                     t.xscale, t.yscale, t.alpha);
}

bool InstanceStillThere(CRoom* room, CInstance* instance) {
    // The id is read from the instance itself, so the pointer must still be readable here.
    // MarkDestroyed just flags an instance and leaves its removal to a later batch.
    return room && Room_GetCurrent() == room && Instance_Find(instance->id) == instance;
}

// Instances from the greatest depth, with particle systems and (when merging tiles) legacy tiles
// between them: at equal depth instances come first, then particle systems, then tiles.
void DrawLegacyContent(CRoom* room, const RoomViewRect& view) {
    Snapshot<CInstance*> instances(s_InstanceSnapshots);
    for (CInstance* i = room->active.last; i; i = i->prevInRoom) instances.items.push_back(i);
    // In a room with neither instances nor tiles the merge is still on; its one effect then is
    // that particle systems get a draw depth of their own. With instances but no tiles, particle
    // systems are drawn at whatever depth is already set.
    const bool mergeTiles = room->tileCount > 0 || instances.items.empty();
    // A particle depth at or below this value means that no particle system is left.
    constexpr float kEnd = -1e8f;
    float particleDepth = ParticleSystem_GetMaxDepth();
    int32_t tile = 0;
    // Particle systems and tiles deeper than `depth` (or as deep, when inclusive), merged with
    // each other by decreasing depth; at equal depth particle systems come first. Tiles are re-read
    // by index: a draw event may add or remove legacy tiles.
    auto drawDownTo = [&](float depth, bool inclusive) {
        for (;;) {
            // The test against kEnd ends the loop for the last call: with -INFINITY and inclusive,
            // every depth passes the comparison after it.
            const bool particlesDue =
                particleDepth > kEnd && (inclusive ? particleDepth >= depth : particleDepth > depth);
            const bool tileLeft = mergeTiles && room->tiles && tile < room->tileCount;
            const RTile t = tileLeft ? room->tiles[tile] : RTile{};
            const bool tileDue = tileLeft && (inclusive ? t.depth >= depth : t.depth > depth);
            // Take a particle system and a tile at 100, another tile at 50 and an instance at 60.
            // The system goes first because it wins the tie, then the tile at 100; the tile at 50
            // is not deeper than 60 and waits for the instance.
            if (particlesDue && (!tileDue || particleDepth >= t.depth)) {
                // Capped at 11000 to stay in front of the backgrounds, which DrawLegacy puts at
                // 12000.
                if (mergeTiles) GR_SetDepth(std::min(particleDepth, 11000.0f));
                ParticleSystem_DrawAtDepth(particleDepth);
                particleDepth = ParticleSystem_GetNextDepth(particleDepth);
            } else if (tileDue) {
                GR_SetDepth(std::min(t.depth, 11000.0f));
                DrawLegacyTile(view, t);
                ++tile;
            } else {
                return;
            }
        }
    };
    for (CInstance* instance : instances.items) {
        if (!InstanceStillThere(room, instance)) continue;
        // Read now and not when the snapshot was taken, since an earlier draw event may have
        // changed it. The order of the instances stays that of the snapshot.
        const float depth = instance->depth;
        // What lies deeper than the instance goes first.
        drawDownTo(depth, false);
        DrawInstance(instance);
        if (Room_GetCurrent() != room) return;
    }
    // After the last instance everything still waiting is drawn, whatever its depth.
    drawDownTo(-INFINITY, true);
}

void DrawLegacy(CRoom* room, const RoomViewRect& view) {
    // The depths form bands from back to front: backgrounds at 12000, particle systems and tiles
    // capped at 11000, foregrounds at -12000. The final -13000 is what the draw end event starts
    // with, as a pass without layers sets no depth itself.
    GR_SetDepth(12000.0f);
    DrawLegacyBackgrounds(room, view, false);
    DrawLegacyContent(room, view);
    if (Room_GetCurrent() != room) return;
    GR_SetDepth(-12000.0f);
    DrawLegacyBackgrounds(room, view, true);
    GR_SetDepth(-13000.0f);
}

// ---- event passes ----

struct PassKind {
    int32_t type, subtype;
    bool setDepth;    // the plain pass sets each layer's draw depth
    bool clearFirst;  // the clearing pass, when asked to clear
    bool cleared = false;
};

// Clears just before the first event of the pass, so a pass in which no instance has the event
// clears nothing. The caller learns this from the flag and can clear in another way.
void ClearOnce(PassKind& pass) {
    if (!pass.clearFirst || pass.cleared) return;
    GR_Draw_Clear(GR_Window_GetColour());
    pass.cleared = true;
}

void PassInstance(PassKind& pass, CInstance* instance) {
    ClearOnce(pass);
    PerformEvent_Instance(instance, instance, pass.type, pass.subtype);
}

void PassWithoutLayers(CRoom* room, PassKind& pass) {
    Snapshot<CInstance*> instances(s_InstanceSnapshots);
    for (CInstance* i = room->active.last; i; i = i->prevInRoom) instances.items.push_back(i);
    for (CInstance* instance : instances.items) {
        // Once an event has changed the room this check fails for every instance left, so the walk
        // runs out without performing more events.
        if (!InstanceStillThere(room, instance)) continue;
        if (!Drawable(instance) || !HasEvent(instance, pass.type, pass.subtype)) continue;
        PassInstance(pass, instance);
    }
}

// One layer of a pass: its set-up, its instance elements from the head, its closing steps.
void PassLayer(CRoom* room, const LayerRef& ref, PassKind& pass) {
    LayerOpen open;
    OpenLayer(open, ref.layer, pass.type, pass.subtype);
    if (LayerStillThere(room, ref)) {
        if (pass.setDepth) SetLayerDepth(ref.layer);
        Snapshot<ElementRef> elements(s_ElementSnapshots);
        SnapshotElements(ref.layer, elements.items);
        for (const ElementRef& e : elements.items) {
            // A lost layer ends the walk, while a lost element is just skipped. The layer has to
            // be checked first because the element check compares against it.
            if (!LayerStillThere(room, ref)) break;
            if (!ElementStillThere(room, ref.layer, e)) continue;
            // Instance elements are expected together at the head of the list: the first element
            // of another kind ends the walk, and an instance behind it would not get the event.
            if (e.element->kind != LAYER_ELEMENT_INSTANCE) break;
            CInstance* instance = static_cast<CInstanceElement*>(e.element)->instance;
            if (!instance) continue;
            // A deactivated instance ends the walk of this layer too, just as it does in
            // Layer_DrawLayers.
            if (instance->instFlags & INSTFLAG_DEACTIVATED) break;
            if (!(instance->instFlags & INSTFLAG_VISIBLE) || !Live(instance)) continue;
            if (!HasEvent(instance, pass.type, pass.subtype)) continue;
            PassInstance(pass, instance);
        }
    }
    CloseLayer(room, ref, open, pass.type, pass.subtype);
}

// The single instance of the only object type with the event: only its layer is visited.
void PassSingleInstance(CRoom* room, CInstance* instance, PassKind& pass) {
    // An instance on no layer gets no event on this path. Of all the layers, just this instance's
    // own one, if visible, has its scripts and effect run for the pass.
    if (!(instance->instFlags & INSTFLAG_ON_LAYER)) return;
    CLayer* layer = Layer_FindById(room, instance->layerId);
    if (!layer || !layer->visible) return;
    const LayerRef ref{layer, layer->id};
    LayerOpen open;
    OpenLayer(open, layer, pass.type, pass.subtype);
    // The opening steps may have run a script, so the layer and the instance are checked again
    // before use.
    if (LayerStillThere(room, ref) && InstanceStillThere(room, instance) && Drawable(instance) &&
        HasEvent(instance, pass.type, pass.subtype)) {
        if (pass.setDepth) SetLayerDepth(layer);
        PassInstance(pass, instance);
    }
    CloseLayer(room, ref, open, pass.type, pass.subtype);
}

// The fast path's view of the object types that have the event: true when the full walk is needed.
bool FastPath(CRoom* room, PassKind& pass) {
    // The result false means that nothing is left to do, either because the pass is not needed or
    // because it has been done here. An event outside the tables cannot be judged from them and
    // gets the full walk.
    const bool listed = pass.type >= 0 && pass.type < EVENT_LIST_TYPES && pass.subtype >= 0 &&
                        pass.subtype < EVENT_LIST_SUBTYPES;
    if (!listed) return true;
    const int32_t count = g_EventObjectCounts[pass.type][pass.subtype];
    const int32_t* items = g_EventObjectLists[pass.type][pass.subtype].items;
    // Without an object type that has the event the whole pass is dropped, including the begin and
    // end scripts of the layers.
    if (count <= 0 || !items) return false;
    auto firstInstance = [](int32_t objectIndex) -> CInstance* {
        CObject* object = Object_Get(objectIndex);
        ObjectInstanceNode* node = object ? object->m_Instances.first : nullptr;
        return node ? node->instance : nullptr;
    };
    if (count == 1) {
        CObject* object = Object_Get(items[0]);
        CInstance* first = firstInstance(items[0]);
        if (!first || !Live(first)) return false;
        if (object->m_Instances.count == 1) {
            PassSingleInstance(room, first, pass);
            return false;
        }
        return true;
    }
    // With several object types, one whose first instance is live is enough to ask for the full
    // walk.
    for (int32_t i = 0; i < count; ++i) {
        CInstance* first = firstInstance(items[i]);
        if (first && Live(first)) return true;
    }
    return false;
}

void RunPass(const RoomViewRect& view, PassKind& pass) {
    g_RoomViewRect = view;
    GR_D3D_SetMatricesChanged();
    CRoom* room = Room_GetCurrent();
    if (!room) return;
    if (!room->layers.first) {
        PassWithoutLayers(room, pass);
        return;
    }
    // Layer_RunScript makes this instance when it first has a script index to run. From then on
    // the fast path is not used, so visible layers get their scripts and effects run even in
    // passes for which no instance has an event.
    if (!LayerCallbackInstance && !FastPath(room, pass)) return;
    Snapshot<LayerRef> layers(s_LayerSnapshots);
    SnapshotLayers(room, layers.items);
    for (const LayerRef& ref : layers.items) {
        if (!LayerStillThere(room, ref)) {
            // A changed room ends the pass; a layer that merely disappeared is passed over.
            if (Room_GetCurrent() != room) return;
            continue;
        }
        if (!ref.layer->visible) continue;
        PassLayer(room, ref, pass);
    }
}

// ---- the view being drawn ----

// The room rectangle the current view shows (the bounds of a turned view).
RoomViewRect CurrentViewRect() {
    // Filled as x, y, width, height and angle in degrees.
    float v[5];
    GR_D3D_GetCurrentView(v);
    RoomViewRect r;
    if (std::fabs(v[4]) < 0.001f) {
        r.left = v[0];
        r.top = v[1];
        r.right = v[0] + v[2];
        r.bottom = v[1] + v[3];
        return r;
    }
    constexpr float kDegToRad = 3.14159265358979f / 180.0f;
    // The bounds of the turned rectangle, kept on the same centre. A 640 by 480 view at 0, 0
    // turned by 90 degrees gives w 480 and h 640, so left is 80, top is -80, and right and bottom
    // are both 560.
    const float c = std::fabs(std::cos(v[4] * kDegToRad)), s = std::fabs(std::sin(v[4] * kDegToRad));
    const float w = c * v[2] + s * v[3], h = s * v[2] + c * v[3];
    r.left = v[0] + (v[2] - w) / 2;
    r.top = v[1] + (v[3] - h) / 2;
    r.right = r.left + w;
    r.bottom = r.top + h;
    return r;
}

void SetWholeView(float w, float h) {
    if (NewFormat()) GR_Draw_SetDefaultView(0, 0, w, h, 0);
    else GR_D3D_SetView(0, 0, w, h, 0);
}

void PrepareApplicationSurface(bool enabled) {
    const int32_t windowW = GR_Window_GetWindowWidth(), windowH = GR_Window_GetWindowHeight();
    if (enabled) {
        int32_t w = 0, h = 0;
        GR_D3D_GetRenderSize(&w, &h);
        // Without a usable render size the surface takes the size of the window.
        if (w <= 0 || h <= 0) {
            w = windowW;
            h = windowH;
        }
        // The sizes are set when the surface is switched on or missing. In other frames they are
        // kept, so that a size set by an earlier resize survives.
        if (!s_AppSurfaceWasEnabled || !GR_Surface_Exists(g_ApplicationSurface)) {
            if (!GR_Surface_Exists(g_ApplicationSurface)) {
                const int32_t id = GR_Surface_Create(w, h, -1);
                g_ApplicationSurface = id >= 0 ? id : APPLICATION_SURFACE_NONE;
            }
            // If creation failed the recorded size is 1 by 1 and not zero.
            g_ApplicationWidth = GR_Surface_Exists(g_ApplicationSurface) ? w : 1;
            g_ApplicationHeight = GR_Surface_Exists(g_ApplicationSurface) ? h : 1;
        }
        int32_t rw = 0, rh = 0;
        // The recorded size follows a requested resize just when the resize succeeds, so it keeps
        // matching the real surface.
        if (GR_Surface_TakeAppResize(&rw, &rh) && GR_Surface_Exists(g_ApplicationSurface)) {
            if (GR_Surface_Resize(g_ApplicationSurface, rw, rh)) {
                g_ApplicationWidth = rw;
                g_ApplicationHeight = rh;
            }
        }
        GR_Window_SetClientSize(g_ApplicationWidth, g_ApplicationHeight);
    } else {
        g_ApplicationWidth = windowW;
        g_ApplicationHeight = windowH;
        // When disabled the surface is freed and its id reset, so that switching it on again
        // creates a new one.
        if (GR_Surface_Exists(g_ApplicationSurface)) GR_Surface_Free(g_ApplicationSurface, true);
        g_ApplicationSurface = APPLICATION_SURFACE_NONE;
    }
    GR_Window_SetAppSurfaceSize(g_ApplicationWidth, g_ApplicationHeight);
    s_AppSurfaceWasEnabled = enabled;
}

void DrawViews(CRoom* room) {
    if (room->clearDisplayBuffer) GR_Draw_Clear(GR_Window_GetColour());
    for (int32_t index = 0; index < ROOM_VIEW_COUNT; ++index) {
        const CViewGM* v = room->views[index];
        if (!v || !v->visible) continue;
        g_ViewCurrent = index;
        // Read before the camera scripts and events of this view run, and put back once the view
        // is finished, so the next view's port is scaled by the same factors.
        const float scaleX = GR_Window_GetPortScaleX(), scaleY = GR_Window_GetPortScaleY();
        // Copied because scripts may change the view while it is drawn: its closing steps must use
        // the same camera as its opening steps.
        const int32_t surface = v->surface, cameraId = v->camera;
        bool pushed = false;
        if (surface != -1 && GR_Surface_Exists(surface)) {
            GR_Batch_Flush();
            if (NewFormat()) g_CameraManager.SetActiveCamera(cameraId);
            // Pushing can fail, and the target is popped below just when it was really pushed; an
            // extra pop would take away the application surface underneath.
            pushed = GR_Surface_PushTarget(0, surface);
            GR_D3D_SetViewport(0, 0, GR_Surface_GetWidth(surface), GR_Surface_GetHeight(surface));
        } else {
            // Ports come from scripts: a product past the int range saturates instead of wrapping.
            GR_D3D_SetViewport(BuiltinVariable_Trunc(float(v->xport) * scaleX),
                               BuiltinVariable_Trunc(float(v->yport) * scaleY),
                               BuiltinVariable_Trunc(float(v->wport) * scaleX),
                               BuiltinVariable_Trunc(float(v->hport) * scaleY));
        }
        bool drawn = true;
        if (NewFormat()) {
            g_CameraManager.SetActiveCamera(cameraId);
            if (CCamera* camera = g_CameraManager.GetCamera(cameraId)) {
                if (camera->CallBeginScript()) camera->Apply();
            }
        } else {
            GR_D3D_SetView(v->xview, v->yview, v->wview, v->hview, v->angle);
        }
        // The camera's begin script may have changed the room. The drawing is then skipped, but
        // the end script, the pop and the port scale still get their turn.
        if (Room_GetCurrent() != room) drawn = false;
        if (drawn) DrawTheRoom(CurrentViewRect());
        if (NewFormat()) {
            g_CameraManager.SetActiveCamera(cameraId);
            // The camera is looked up again by id, since a script run while the view was drawn may
            // have destroyed it.
            if (CCamera* camera = g_CameraManager.GetCamera(cameraId)) camera->CallEndScript();
            g_CameraManager.SetActiveCamera(-1);
        }
        if (pushed) GR_Surface_PopTarget();
        GR_Window_SetPortScale(scaleX, scaleY);
        if (Room_GetCurrent() != room) break;
    }
    GR_Batch_Flush();
}

void DrawCursor() {
    CSprite* cursor = Sprite_Get(g_CursorSprite);
    if (!cursor) return;
    const float w = float(GR_Window_GetWindowWidth()), h = float(GR_Window_GetWindowHeight());
    float view[16];
    Matrix_BuildIdentity(view);
    // Moves the window's centre to the origin: in a 1280 by 720 window the pixel 640, 360 ends up
    // at 0, 0.
    view[12] = -w / 2;
    view[13] = -h / 2;
    view[14] = 16000.0f;
    GR_D3D_SetMatrix(GR_MATRIX_VIEW, view);
    const bool saved = GR_SpriteNoCull;
    // Culling is switched off for this one draw because the cursor is placed in window pixels, not
    // in room coordinates.
    GR_SpriteNoCull = true;
    // At device 0's position in window pixels, which the view above maps straight onto the window.
    cursor->Draw(0xFFFFFF, float(s_CursorImage), float(IO_MouseRawX(0)), float(IO_MouseRawY(0)), 1.0f, 1.0f, 0.0f,
                 1.0f);
    // Kept within the sprite's frames: a count that only grew would stop telling frames apart as
    // a float after a few days and overflow after a year.
    s_CursorImage = cursor->m_NumFrames > 0 ? (s_CursorImage + 1) % cursor->m_NumFrames : 0;
    GR_SpriteNoCull = saved;
}

void DrawRoomBody() {
    ProfilerRegion region(kPassDrawRoom);
    CRoom* room = Room_GetCurrent();
    const bool appSurface = GR_Window_GetAppSurfaceEnabled();
    // Mapping the mouse to the room letter-boxes only while the surface is really drawn to the window.
    GR_Window_SetAppSurfaceActive(appSurface);
    PrepareApplicationSurface(appSurface);
    const int32_t windowW = GR_Window_GetWindowWidth(), windowH = GR_Window_GetWindowHeight();

    GR_D3D_SetViewport(0, 0, windowW, windowH);
    SetWholeView(float(windowW), float(windowH));
    GR_Window_SetPortScale(1.0f, 1.0f);

    // Set when the view background is to be cleared but the pre-draw pass had no event to clear
    // before. With the application surface on, the clear waits until that surface has been popped,
    // so it reaches the window; without it the window is cleared at once.
    bool deferredClear = false;
    const bool clearView = room && room->clearViewBackground;
    const bool cleared = Layer_PerformEventPassClear(CurrentViewRect(), EVENT_DRAW, kPreDraw, clearView);
    if (clearView && !cleared) {
        if (appSurface) deferredClear = true;
        else GR_Draw_Clear(GR_Window_GetColour());
    }
    // True just when the push succeeded, so the pop further down always has a matching push.
    const bool appTarget = appSurface && GR_Surface_Exists(g_ApplicationSurface) &&
                           GR_Surface_PushTarget(0, g_ApplicationSurface);

    Room_UpdateViews();
    // DrawLegacyContent takes tiles by index and compares just the next one with the particle
    // systems, so the tiles must be in depth order before drawing starts.
    if (room && !room->layers.first && room->tiles) RoomAnim_SortTiles(room->tiles, room->tileCount);

    // The pre-draw events may have changed the room. The old one is then not drawn, but the rest
    // of the frame still runs.
    if (room && Room_GetCurrent() == room) {
        if (room->enableViews) {
            DrawViews(room);
        } else {
            // Without views the whole room is scaled to fill the application surface, or the
            // window when the surface is off, and counts as view 0.
            g_ViewCurrent = 0;
            GR_Batch_Flush();
            GR_D3D_SetViewport(0, 0, g_ApplicationWidth, g_ApplicationHeight);
            SetWholeView(float(room->width), float(room->height));
            DrawTheRoom(CurrentViewRect());
        }
    }

    // The port scale left by drawing the room is kept aside: post-draw runs at a scale of 1, and
    // the GUI events get the kept values back.
    const float scaleX = GR_Window_GetPortScaleX(), scaleY = GR_Window_GetPortScaleY();
    if (appTarget) GR_Surface_PopTarget();
    GR_D3D_SetViewport(0, 0, windowW, windowH);
    GR_D3D_SetView(0, 0, float(windowW), float(windowH), 0);
    GR_Window_SetPortScale(1.0f, 1.0f);
    if (deferredClear) GR_Draw_Clear(GR_Window_GetColour());

    Layer_PerformEventPass(CurrentViewRect(), EVENT_DRAW, kPostDraw);

    // A target left set by a script would make everything that follows land on the wrong surface,
    // so the frame ends here without the surface copy, the GUI or the cursor.
    if (GR_Surface_StackDepth() != 0) {
        g_ViewCurrent = 0;
        Error_Report("Unbalanced surface stack. You MUST use surface_reset_target() for each set.");
        return;
    }
    GR_Window_SetPortScale(scaleX, scaleY);
    if (NewFormat()) GR_SetDepth(0.0f);
    if (appSurface && g_ApplicationSurfaceDrawEnable && GR_Surface_Exists(g_ApplicationSurface))
        App_DrawSurfaceToWindow(g_ApplicationSurface, 0, 0, float(windowW), float(windowH),
                                GR_D3D_GetKeepAspectRatio(), true);

    Room_SetDrawingGUI(true);
    // Switches GUI drawing off if an event throws. On the normal path it is already off by then,
    // because the cursor must be drawn after the GUI state has ended, and doing it twice changes
    // nothing.
    struct GuiOff {
        ~GuiOff() { Room_SetDrawingGUI(false); }
    } guiOff;
    GUI_BeginDraw();
    Layer_PerformEventPass(g_RoomViewRect, EVENT_DRAW, kDrawGuiBegin);
    Layer_PerformEventPass(g_RoomViewRect, EVENT_DRAW, kDrawGui);
    Layer_PerformEventPass(g_RoomViewRect, EVENT_DRAW, kDrawGuiEnd);
    Room_SetDrawingGUI(false);

    DrawCursor();
    g_ViewCurrent = 0;
}

}  // namespace

// A forced depth is returned as it is; the clamp applies just to the layer's own depth.
float Layer_DrawDepth(const CLayer* layer) {
    return g_LayerForceDrawDepth ? g_LayerForcedDepth : GR_ClampDepth(float(layer->depth));
}

// The script comes either as a method object, called with the camera manager's script instance as
// self, or as a script index, run with the shared callback instance as both self and other. An
// object that is no method is ignored, and so is the index -1.
void Layer_RunScript(int32_t layerId, const RValue& script, int32_t type, int32_t subtype) {
    const LayerEventScope scope(layerId, type, subtype);
    // The root depth is noted before anything is pushed and restored on every way out, exceptions
    // included, which is why the pushes below have no matching pops.
    const int32_t rootDepth = GC_RootDepth();
    struct Roots {
        int32_t depth;
        ~Roots() { GC_RestoreRootDepth(depth); }
    } roots{rootDepth};
    if (script.Kind() == KIND_OBJECT) {
        if (!script.pObj || !JS_IsMethodObject(script.pObj)) return;
        CInstance* self = g_CameraManager.ScriptInstance();
        GC_PushRoot(script.pObj);
        if (self) GC_PushRoot(self);
        RValue result{{0}, 0, KIND_UNDEFINED};
        JS_CallMethodValue(self, &result, &script, 0, nullptr);
        RValue_Free(&result);
        return;
    }
    const int32_t index = RValue_ToInt32(&script);
    if (index == -1) return;
    // One callback instance is made on first need and then shared by every layer. It is in no room
    // list, so the engine root is what keeps it alive between calls.
    if (!LayerCallbackInstance) {
        LayerCallbackInstance = new CInstance(0, -1, false, 0, 0);
        GC_AddEngineRoot(reinterpret_cast<CScriptObject**>(&LayerCallbackInstance));
    }
    CInstance* self = LayerCallbackInstance;
    GC_PushRoot(self);
    // For the length of the call the instance counts as being on the layer whose script runs, and
    // Unmark takes it off again even when the script throws.
    self->instFlags |= INSTFLAG_ON_LAYER;
    self->layerId = layerId;
    struct Unmark {
        CInstance* self;
        ~Unmark() {
            self->instFlags &= ~INSTFLAG_ON_LAYER;
            self->layerId = -1;
        }
    } unmark{self};
    // Freed whether or not the script ran and wrote it: a missing or empty script writes nothing.
    RValue result{{0}, 0, KIND_UNDEFINED};
    Script_Perform(index, self, self, 0, &result, nullptr);
    RValue_Free(&result);
}

void Layer_PerformEventPass(const RoomViewRect& view, int32_t type, int32_t subtype) {
    // This form sets each visited layer's draw depth and does not clear.
    PassKind pass{type, subtype, true, false};
    RunPass(view, pass);
}

bool Layer_PerformEventPassClear(const RoomViewRect& view, int32_t type, int32_t subtype, bool clearFirst) {
    // This form leaves the draw depth alone, and tells the caller whether an event ran and so
    // caused the clear.
    PassKind pass{type, subtype, false, clearFirst};
    RunPass(view, pass);
    return pass.cleared;
}

void BackgroundElement_Draw(CLayer* layer, CBackgroundElement* element, const RoomViewRect& view) {
    const LayerBackgroundData* data = element->data;
    if (!data || !data->visible) return;
    CSprite* sprite = Sprite_Get(data->sprite);
    if (!sprite) {
        // A background without a sprite is a plain colour: it covers the whole target and ignores
        // the view and the layer offset.
        FillTarget(uint32_t(data->colour), data->alpha);
        return;
    }
    // Refused before the origin is touched, so the error leaves the sprite as it was.
    if (sprite->NineSliceEnabled()) {
        Error_Report("Background can't draw sprites that have nine-slice drawing enabled\n");
        return;
    }
    CRoom* room = Room_GetCurrent();
    float xscale = data->xscale, yscale = data->yscale;
    if (data->stretch && room) {
        // The scale that makes one copy of the sprite span the room: 1920 over a 64 pixel wide
        // sprite gives 30. The lower bound of 1 avoids a division by zero.
        xscale = float(room->width) / float(std::max(sprite->m_Width, 1));
        yscale = float(room->height) / float(std::max(sprite->m_Height, 1));
    }
    // The sprite is shared with everything else that draws it, so its origin is put back by a
    // destructor, which also covers an exception in DrawTiled.
    struct Origin {
        CSprite* sprite;
        int32_t x, y;
        ~Origin() {
            sprite->m_OriginX = x;
            sprite->m_OriginY = y;
        }
    } origin{sprite, sprite->m_OriginX, sprite->m_OriginY};
    sprite->m_OriginX = sprite->m_OriginY = 0;
    // The frame is cut towards zero, so 2.9 draws frame 2, and NaN or infinity draws frame 0. The
    // limits are the largest floats that fit an int32_t; converting anything beyond them would be
    // undefined.
    const float frame = std::isfinite(data->imageIndex) ? std::trunc(data->imageIndex) : 0.0f;
    sprite->DrawTiled(int32_t(std::clamp(frame, -2147483520.0f, 2147483520.0f)), data->htiled, data->vtiled,
                      uint32_t(data->colour), layer->xOffset, layer->yOffset, xscale, yscale, view.left, view.top,
                      view.right - view.left, view.bottom - view.top, data->alpha);
}

void Layer_DrawLayers(const RoomViewRect& view) {
    CRoom* room = Room_GetCurrent();
    if (!room) return;
    Snapshot<LayerRef> layers(s_LayerSnapshots);
    SnapshotLayers(room, layers.items);
    for (const LayerRef& ref : layers.items) {
        if (!LayerStillThere(room, ref)) {
            if (Room_GetCurrent() != room) break;
            continue;
        }
        CLayer* layer = ref.layer;
        if (!layer->visible) continue;
        // Set before the opening steps, so that what the begin script draws already lies at the
        // layer's depth.
        SetLayerDepth(layer);
        LayerOpen open;
        OpenLayer(open, layer, EVENT_DRAW, kDrawNormal);
        Snapshot<ElementRef> elements(s_ElementSnapshots);
        // Taken after the opening steps: elements added by the begin script are drawn, while those
        // added during the walk wait for the next one.
        if (LayerStillThere(room, ref)) SnapshotElements(layer, elements.items);
        for (const ElementRef& e : elements.items) {
            if (!LayerStillThere(room, ref)) break;
            if (!ElementStillThere(room, layer, e)) continue;
            CLayerElement* element = e.element;
            switch (element->kind) {
                case LAYER_ELEMENT_BACKGROUND:
                    BackgroundElement_Draw(layer, static_cast<CBackgroundElement*>(element), view);
                    break;
                case LAYER_ELEMENT_INSTANCE: {
                    CInstance* instance = static_cast<CInstanceElement*>(element)->instance;
                    // Leaves the whole layer, including elements of other kinds further on. The
                    // jump lands on CloseLayer, so the layer's end script, shader reset and effect
                    // end are not missed.
                    if (instance && (instance->instFlags & INSTFLAG_DEACTIVATED)) goto layerDone;
                    DrawInstance(instance);
                    break;
                }
                case LAYER_ELEMENT_TILE_BATCH:
                    DrawTileBatch(view, layer, static_cast<CTileBatchElement*>(element));
                    break;
                case LAYER_ELEMENT_SPRITE: {
                    auto* s = static_cast<CSpriteElement*>(element);
                    if (CSprite* sprite = Sprite_Get(s->sprite))
                        sprite->Draw(uint32_t(s->colour), s->imageIndex, s->x + layer->xOffset, s->y + layer->yOffset,
                                     s->xscale, s->yscale, s->angle, s->alpha);
                    break;
                }
                case LAYER_ELEMENT_TILEMAP:
                    Tilemap_Draw(view, layer, static_cast<CTilemapElement*>(element), 0, 0, GR_DrawDepth);
                    break;
                case LAYER_ELEMENT_PARTICLE_SYSTEM:
                    ParticleSystem_DrawElement(static_cast<CParticleSystemElement*>(element)->system);
                    break;
                case LAYER_ELEMENT_TILE: {
                    auto* t = static_cast<CTileElement*>(element);
                    DrawTile(view, layer, t->visible, t->sprite, t->x, t->y, t->left, t->top, t->width, t->height,
                             t->xscale, t->yscale, t->colour, t->alpha);
                    break;
                }
                case LAYER_ELEMENT_SEQUENCE:
                    SequenceElement_Draw(view, layer, static_cast<CSequenceElement*>(element));
                    break;
                default:
                    break;
            }
        }
    layerDone:
        CloseLayer(room, ref, open, EVENT_DRAW, kDrawNormal);
    }
    GR_Batch_Flush();
}

void DrawTheRoom(const RoomViewRect& view) {
    ProfilerRegion region(kPassDrawTheRoom);
    g_RoomViewRect = view;
    // A copy, because the passes below write g_RoomViewRect and the caller may have handed in that
    // very global by reference.
    const RoomViewRect rect = view;
    GR_D3D_SetMatricesChanged();
    CRoom* room = Room_GetCurrent();
    if (!room) return;
    // The alpha byte is forced to 255, so the target is opaque after the clear whatever the room's
    // colour holds.
    if (room->showColour) GR_D3D_Clear(uint32_t(room->colour) | 0xFF000000u, 0, 7, 1.0f);
    else if (room->clearViewBackground) GR_D3D_Clear(0, 0, 6, 1.0f);
    Layer_PerformEventPass(rect, EVENT_DRAW, kDrawBegin);
    // Draw events can change the room. The rest of this room's drawing is then dropped here and
    // after the content below.
    if (Room_GetCurrent() != room) return;
    if (room->layers.first) Layer_DrawLayers(rect);
    else DrawLegacy(room, rect);
    if (Room_GetCurrent() != room) return;
    Layer_PerformEventPass(rect, EVENT_DRAW, kDrawEnd);
}

void DrawRoom() {
    try {
        DrawRoomBody();
    } catch (const PZVSLException& e) {
        Exception_HandleUncaught(e.value);
    }
}

// ---- track paths ----

uint32_t TrackPathMap_Hash(void* const* path, int32_t length) {
    // Mixes the low 32 bits of the path's pointers, each rotated right by its position plus 7, so
    // the same pointers in another order normally give another hash. A first pointer ending in
    // 0x80 is rotated by 7 and contributes 1 for that bit.
    uint32_t hash = 0;
    for (int32_t k = 0; k < length; ++k) {
        const uint32_t low = uint32_t(reinterpret_cast<uintptr_t>(path[k]));
        const uint32_t r = uint32_t(k + 7) & 31u;
        // At k 25 the rotation is 0, and shifting a 32 bit value left by 32 would be undefined, so
        // the value is then used as it is.
        hash ^= r ? (low >> r) | (low << (32 - r)) : low;
    }
    hash &= 0x7FFFFFFFu;
    // Zero marks an empty slot in the table, so a hash of 0 is stored and searched as 1. An empty
    // path has the hash 1 for this reason.
    return hash ? hash : 1;
}

int32_t TrackPathMap_FindIndex(const TrackPathMap& map, void* const* path, int32_t length) {
    // The mask below works just for a capacity that is a power of two: with 8 slots the mask is 7,
    // and a hash of 13 starts at slot 5.
    if (!map.slots || map.capacity <= 0 || (map.capacity & (map.capacity - 1)) != 0 || length < 0) return -1;
    const uint32_t mask = uint32_t(map.capacity) - 1;
    const uint32_t hash = TrackPathMap_Hash(path, length);
    uint32_t index = hash & mask;
    // Limited to one round through the table, so a search in a full table ends as well.
    for (uint32_t probe = 0; probe <= mask; ++probe) {
        const TrackPathSlot& slot = map.slots[index];
        if (slot.hash == 0) return -1;
        // How far this slot's entry sits from its home, counted across the end of the table: home
        // 7 and index 1 of 8 give 2. Entries are expected to be placed so that none is nearer its
        // home than a displaced one would be, so a search that has gone further than this distance
        // can stop.
        const uint32_t distance = (index - (slot.hash & mask)) & mask;
        if (probe > distance) return -1;
        // The hash and length are compared first, which spares most pointer comparisons. The full
        // path still decides, since different paths can share a hash.
        if (slot.hash == hash && slot.length == length &&
            (length == 0 || (slot.path && std::equal(path, path + length, slot.path))))
            return int32_t(index);
        index = (index + 1) & mask;
    }
    return -1;
}
