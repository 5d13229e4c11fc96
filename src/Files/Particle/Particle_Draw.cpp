// Drawing particle systems and binding them to rooms. Built-in shapes go into the shared vertex batch
// as plain triangles; the blend mode changes only between particles that differ in it, and every
// way out of a walk leaves it normal, so what the game draws next is never added by mistake.
#include "Files/Particle/Particle_Draw.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Particle/BuiltinImages.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kShapeSlots = 15;
TextureObject* s_ShapeTextures[kShapeSlots] = {};
// Made with the shapes and freed with them; nothing draws with it.
TextureObject* s_SpareTexture = nullptr;
TexturePageEntry* s_Embedded[PARTICLE_SHAPE_COUNT] = {};

// The embedded image that replaces a shape is the first whose name contains the shape's name.
const char* const kShapeNames[PARTICLE_SHAPE_COUNT] = {
    "pt_shape_pixel",  "pt_shape_disk",  "pt_shape_square", "pt_shape_line",      "pt_shape_star",
    "pt_shape_circle", "pt_shape_ring",  "pt_shape_sphere", "pt_shape_flare",     "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke", "pt_shape_snow"};

// The saved layer names, one per system slot: filled at room end, used at room start.
char** s_SavedNames = nullptr;
int32_t s_SavedLength = 0;

int32_t SystemLength() {
    int32_t length = 0;
    ParticleSystem_Count(nullptr, &length);
    return length;
}

// A phase of the wiggle: 0..4 in quarter steps over 16 steps, folded back above 2.
float Fold(uint32_t phase) {
    float w = float(phase % 16u) * 0.25f;
    if (w > 2) w = 4 - w;
    return w;
}

// A float as an int32 toward zero; false for NaN and values past the int32 range.
bool WholeCentre(float v, int32_t* out) {
    if (!(v > -2147483648.0f && v < 2147483648.0f)) return false;
    *out = int32_t(v);
    return true;
}

uint32_t VertexColour(int32_t colour, float alpha) {
    float a = alpha * 255.0f;
    int32_t byte = 0;
    if (a >= 255.0f) byte = 255;
    else if (a > 0) byte = int32_t(a);  // NaN fails both tests: 0
    return (uint32_t(colour) & 0xFFFFFFu) | (uint32_t(byte) << 24);
}

void DrawShape(TextureObject* texture, float x, float y, float xs, float ys, float angle, int32_t colour,
               float alpha) {
    int32_t cx, cy;
    if (!WholeCentre(x, &cx) || !WholeCentre(y, &cy)) return;
    if (!std::isfinite(angle)) return;
    auto* v = static_cast<GR_Vertex24*>(GR_Batch_AllocVerts(4, texture, GR_LAYOUT_TEXTURED, 6));
    if (!v) return;
    const float left = -32.0f * xs, right = 32.0f * xs, top = -32.0f * ys, bottom = 32.0f * ys;
    const float dx[4] = {left, right, right, left}, dy[4] = {top, top, bottom, bottom};
    float px[4], py[4];
    const float fx = float(cx), fy = float(cy);
    if (std::fabs(angle) < 0.0001f) {
        for (int i = 0; i < 4; ++i) px[i] = fx + dx[i], py[i] = fy + dy[i];
    } else {
        const float c = std::cos(angle), s = std::sin(angle);
        for (int i = 0; i < 4; ++i) {
            px[i] = fx + dx[i] * c + dy[i] * s;
            py[i] = fy - dx[i] * s + dy[i] * c;
        }
    }
    const uint32_t word = VertexColour(colour, alpha);
    const float z = GR_DrawDepth;
    static constexpr int kCorner[6] = {0, 1, 2, 2, 3, 0};
    static constexpr float kU[4] = {0, 1, 1, 0}, kV[4] = {0, 0, 1, 1};
    for (int i = 0; i < 6; ++i) {
        const int k = kCorner[i];
        v[i] = GR_Vertex24{px[k], py[k], z, word, kU[k], kV[k]};
    }
}

// Draws one particle; false ends the walk.
bool DrawParticle(const CPartSystem* s, const CParticle* p, const CPartType* t) {
    const uint32_t age = uint32_t(std::max(p->age, 0)), offset = uint32_t(std::max(p->wiggleOffset, 0));
    const float S = Fold(age + 2u * offset), Z = Fold(age + offset);
    float angle = p->angle;
    if (t->orientationRelative) angle += p->direction;
    angle += (S - 1) * t->orientationWiggle;
    const float size = p->size + (Z - 1) * t->sizeWiggle;
    const float xs = size * t->xScale, ys = size * t->yScale;
    const float x = s->x + p->x, y = s->y + p->y;
    if (Sprite_Exists(t->sprite)) {
        const int32_t frames = Sprite_GetFrameCount(t->sprite);
        if (frames <= 0) return false;
        int64_t frame = p->imageStart;
        if (t->animate) frame += t->stretch ? int64_t(p->age) * frames / p->life : int64_t(p->age);
        if (CSprite* sprite = Sprite_Get(t->sprite))
            sprite->Draw(uint32_t(p->colour), float(frame), x, y, xs, ys, angle, std::isnan(p->alpha) ? 0 : p->alpha);
        return true;
    }
    if (t->shape < 0 || t->shape >= PARTICLE_SHAPE_COUNT) return false;
    if (TexturePageEntry* entry = s_Embedded[t->shape]) {
        GR_TPE_DrawExt(entry, uint32_t(p->colour), 32, 32, x, y, xs, ys, angle * 0.017453292519943295f,
                       std::isnan(p->alpha) ? 0 : p->alpha);
        return true;
    }
    DrawShape(s_ShapeTextures[t->shape], x, y, xs, ys, angle * 0.017453292519943295f, p->colour, p->alpha);
    return true;
}

void Walk(const CPartSystem* s) {
    bool additive = false;
    const int32_t n = s->count;
    for (int32_t k = 0; k < n; ++k) {
        const CParticle* p = &s->particles[s->drawOldToNew ? k : n - 1 - k];
        if (p->life < 1) break;
        const CPartType* t = ParticleType_Get(p->type);
        if (!t) continue;
        if (bool(t->additive) != additive) {
            additive = t->additive;
            GR_D3D_SetBlendMode(additive ? 1 : 0);
        }
        if (!DrawParticle(s, p, t)) break;
    }
    GR_D3D_SetBlendMode(0);
}

bool Drawn(const CPartSystem* s) { return s && s->automaticDraw && !std::isnan(s->depth); }

// The depth the walk sees: the infinities held to the float range.
double WalkDepth(const CPartSystem* s) {
    return std::fmax(std::fmin(double(s->depth), double(FLT_MAX)), -double(FLT_MAX));
}

// 0.01 below a depth, and always strictly below it: where a step of 0.01 is lost (a float of 1e8,
// a double near the float limit) the walk would otherwise visit the same depth for ever.
double Below(double depth) {
    const double below = depth - 0.01;
    return below < depth ? below : std::nextafter(depth, -HUGE_VAL);
}

bool NewFormat() { return g_GameHeader.newFormat; }

CParticleSystemElement* ElementOf(const CPartSystem* s, CLayer** layer) {
    if (!CurrentRoom || s->elementId < 0) return nullptr;
    CLayerElement* e = Layer_FindElement(CurrentRoom, s->elementId, layer);
    return e && e->kind == LAYER_ELEMENT_PARTICLE_SYSTEM ? static_cast<CParticleSystemElement*>(e) : nullptr;
}

// A fresh element for the system at a whole depth of the current room (a dynamic layer made when
// none is there); -1 without a room.
int32_t AddAtDepth(int32_t id, float depth) {
    if (!CurrentRoom) return -1;
    auto* e = static_cast<CParticleSystemElement*>(Layer_NewParticleSystemElement());
    e->system = id;
    return Layer_AddElementAtDepth(CurrentRoom, Layer_WholeDepth(depth), e, true, 1);
}

int32_t AddToLayer(int32_t id, CLayer* layer) {
    auto* e = static_cast<CParticleSystemElement*>(Layer_NewParticleSystemElement());
    e->system = id;
    return Layer_AddElement(CurrentRoom, layer, e, true);
}

// Gives the system its new element, then takes the old one away: removed first, an old element
// alone on the dynamic layer the new one goes to would take that layer with it, and the system would
// land on a new layer of another id.
void ReplaceElement(CPartSystem* s, int32_t element) {
    const int32_t old = ElementOf(s, nullptr) ? s->elementId : -1;
    s->elementId = element;
    if (old >= 0) Layer_RemoveElement(CurrentRoom, old, true, false);
}

}  // namespace

// ---- Shapes ----

void ParticleShapes_CreateTextures() {
    ParticleShapes_FreeTextures();
    for (int32_t i = 0; i < PARTICLE_SHAPE_COUNT; ++i) s_ShapeTextures[i] = BuiltinImages_CreateTexture(i + 1);
    s_SpareTexture = BuiltinImages_CreateTexture(16);
    // "RAW " 64 x 64 of opaque white; the texture owns the block from here on.
    constexpr uint32_t kSize = 16 + 64 * 64 * 4;
    auto* block = static_cast<uint8_t*>(MM_Alloc(kSize));
    const uint32_t header[4] = {0x20574152u, 64, 64, 0};
    std::memcpy(block, header, sizeof header);
    std::memset(block + 16, 0xFF, kSize - 16);
    TextureInfo info{};
    s_ShapeTextures[PARTICLE_SHAPE_COUNT] = CreateTextureFromData(block, kSize, &info, 6, false);
    if (!s_ShapeTextures[PARTICLE_SHAPE_COUNT]) MM_Free(block);
}

void ParticleShapes_FreeTextures() {
    for (TextureObject*& t : s_ShapeTextures) {
        if (t) FreeTexture(t);
        t = nullptr;
    }
    if (s_SpareTexture) FreeTexture(s_SpareTexture);
    s_SpareTexture = nullptr;
    // The embedded entries lie in the package, which goes with the game.
    for (TexturePageEntry*& e : s_Embedded) e = nullptr;
}

TextureObject* ParticleShapes_Texture(int32_t slot) {
    return slot >= 0 && slot < kShapeSlots ? s_ShapeTextures[slot] : nullptr;
}

void ParticleShapes_FindEmbedded() {
    for (int32_t i = 0; i < PARTICLE_SHAPE_COUNT; ++i) {
        const EmbeddedImage* found = EmbeddedImage_Find(kShapeNames[i], true);
        s_Embedded[i] = found ? found->entry : nullptr;
    }
}

// ---- Drawing ----

void ParticleSystem_Draw(int32_t id) {
    if (const CPartSystem* s = ParticleSystem_Get(id)) Walk(s);
}

void ParticleSystem_DrawElement(int32_t id) {
    const CPartSystem* s = ParticleSystem_Get(id);
    if (s && s->automaticDraw) Walk(s);
}

float ParticleSystem_GetMaxDepth() {
    double best = -1e9;
    const int32_t n = SystemLength();
    for (int32_t i = 0; i < n; ++i) {
        const CPartSystem* s = ParticleSystem_Get(i);
        if (Drawn(s) && WalkDepth(s) > best) best = WalkDepth(s);
    }
    return float(best);
}

float ParticleSystem_GetNextDepth(float depth) {
    double best = -1e9;
    const double below = Below(double(depth));
    const int32_t n = SystemLength();
    for (int32_t i = 0; i < n; ++i) {
        const CPartSystem* s = ParticleSystem_Get(i);
        if (!Drawn(s)) continue;
        const double d = WalkDepth(s);
        if (d <= below && d > best) best = d;
    }
    return float(best);
}

void ParticleSystem_DrawAtDepth(float depth) {
    const double at = depth, below = Below(at);
    // A system's draw may not run script, yet the table is read again for each id all the same.
    for (int32_t i = 0; i < SystemLength(); ++i) {
        const CPartSystem* s = ParticleSystem_Get(i);
        if (!Drawn(s)) continue;
        const double d = WalkDepth(s);
        if (d <= at && d > below) Walk(s);
    }
}

// ---- Layers ----

bool ParticleSystem_MakeElement(int32_t layerId, int32_t* elementId, bool* tookLayerDepth, float* layerDepth) {
    *elementId = -1;
    *tookLayerDepth = false;
    if (!NewFormat()) return true;
    if (layerId == -1) {
        *elementId = AddAtDepth(-1, 0);
        return true;
    }
    CRoom* target = Layer_GetTargetRoom();
    CLayer* layer = Layer_FindById(target, layerId);
    if (!target || !layer) return false;
    *tookLayerDepth = true;
    *layerDepth = float(layer->depth);
    if (target == CurrentRoom) {
        *elementId = AddToLayer(-1, layer);
        return *elementId >= 0;
    }
    *elementId = AddAtDepth(-1, 0);
    return true;
}

void ParticleSystem_BindElement(int32_t id) {
    CPartSystem* s = ParticleSystem_Get(id);
    if (!s) return;
    if (CParticleSystemElement* e = ElementOf(s, nullptr)) e->system = id;
}

void ParticleSystem_RemoveElement(int32_t id) {
    CPartSystem* s = ParticleSystem_Get(id);
    if (!s) return;
    if (s->elementId >= 0 && CurrentRoom && ElementOf(s, nullptr)) Layer_RemoveElement(CurrentRoom, s->elementId, true, false);
    s->elementId = -1;
}

void ParticleSystem_ApplyDepth(int32_t id) {
    if (!NewFormat()) return;
    CPartSystem* s = ParticleSystem_Get(id);
    if (!s) return;
    ReplaceElement(s, AddAtDepth(id, s->depth));
}

void ParticleSystem_Reattach(int32_t id) {
    if (!NewFormat()) return;
    CPartSystem* s = ParticleSystem_Get(id);
    if (!s) return;
    CLayer* layer = nullptr;
    if (ElementOf(s, &layer) && layer && layer->depth == 0) return;
    ReplaceElement(s, AddAtDepth(id, 0));
}

int32_t ParticleSystem_GetLayer(int32_t id) {
    const CPartSystem* s = ParticleSystem_Get(id);
    if (!s) return -1;
    CLayer* layer = nullptr;
    return ElementOf(s, &layer) && layer ? layer->id : -1;
}

void ParticleSystem_SetLayer(int32_t id, int32_t layerId) {
    if (!NewFormat()) return;
    CPartSystem* s = ParticleSystem_Get(id);
    if (!s) return;
    CRoom* target = Layer_GetTargetRoom();
    CLayer* layer = Layer_FindById(target, layerId);
    if (layer && target == CurrentRoom) {
        const int32_t element = AddToLayer(id, layer);
        if (element >= 0) {
            ReplaceElement(s, element);
            s->depth = float(layer->depth);
            return;
        }
    }
    ReplaceElement(s, AddAtDepth(id, s->depth));
}

namespace {

// Takes every system's element away, keeping the name of a named layer that held it for the next
// room start; systems made for this room alone go when the room itself ends.
void Detach(bool roomEnd) {
    if (!NewFormat()) return;
    ParticleSystem_FreeLayerNames();
    const int32_t n = SystemLength();
    s_SavedNames = static_cast<char**>(MM_AllocZero(sizeof(char*) * size_t(n > 0 ? n : 1)));
    s_SavedLength = n;
    for (int32_t id = 0; id < n; ++id) {
        CPartSystem* s = ParticleSystem_Get(id);
        if (!s || s->elementId < 0) continue;
        CLayer* layer = nullptr;
        const bool found = ElementOf(s, &layer) != nullptr && layer;
        if (found && !layer->dynamic && layer->name && !(roomEnd && s->destroyAtRoomEnd)) {
            const size_t length = std::strlen(layer->name);
            s_SavedNames[id] = static_cast<char*>(MM_Alloc(length + 1));
            std::memcpy(s_SavedNames[id], layer->name, length + 1);
        }
        if (found) Layer_RemoveElement(CurrentRoom, s->elementId, true, false);
        s->elementId = -1;
        if (roomEnd && s->destroyAtRoomEnd) ParticleSystem_Destroy(id);
    }
}

}  // namespace

void ParticleSystem_RoomEnd() { Detach(true); }

void ParticleSystem_LoadStart() { Detach(false); }
void ParticleSystem_LoadEnd() { ParticleSystem_RoomStart(); }

void ParticleSystem_RoomStart() {
    if (!NewFormat()) return;
    const int32_t n = SystemLength();
    if (n > s_SavedLength) {
        auto* grown = static_cast<char**>(MM_ReAlloc(s_SavedNames, sizeof(char*) * size_t(n)));
        if (!grown) return;  // memory ran out: the systems keep the layers they have
        s_SavedNames = grown;
        for (int32_t i = s_SavedLength; i < n; ++i) s_SavedNames[i] = nullptr;
        s_SavedLength = n;
    }
    for (int32_t id = 0; id < n && CurrentRoom; ++id) {
        CPartSystem* s = ParticleSystem_Get(id);
        if (!s || s->elementId >= 0) continue;
        if (const char* name = s_SavedNames[id]) {
            CLayer* layer = Layer_FindByName(CurrentRoom, name);
            if (!layer) layer = Layer_Create(CurrentRoom, Layer_WholeDepth(s->depth), name);
            s->elementId = AddToLayer(id, layer);
        }
        if (s->elementId < 0) s->elementId = AddAtDepth(id, s->depth);
    }
    ParticleSystem_FreeLayerNames();
}

void ParticleSystem_ForgetLayerName(int32_t id) {
    if (id < 0 || id >= s_SavedLength) return;
    MM_Free(s_SavedNames[id]);
    s_SavedNames[id] = nullptr;
}

void ParticleSystem_FreeLayerNames() {
    for (int32_t i = 0; i < s_SavedLength; ++i) MM_Free(s_SavedNames[i]);
    MM_Free(s_SavedNames);
    s_SavedNames = nullptr;
    s_SavedLength = 0;
}
