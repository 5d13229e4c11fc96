// Nine-slice settings: a frame divided by four insets into a 3 x 3 grid whose corners keep their
// size while the edges and centre stretch, repeat, mirror, show once or hide. The settings are a
// script-visible object (class "NineSlice") with the cached triangle mesh of the regions that do
// not stretch. A nine-slice read from a sprite record belongs to its sprite until a script is given
// it; from then on (and for one a script made) the collector owns it, and the sprite keeps it
// reachable through its reference object.
#pragma once
#include <cstdint>

#include "Platform/ScriptObject.h"

class CSprite;

constexpr int32_t OBJECT_KIND_NINESLICE = 20;

constexpr int32_t NINESLICE_STRETCH = 0;
constexpr int32_t NINESLICE_REPEAT = 1;
constexpr int32_t NINESLICE_MIRROR = 2;
constexpr int32_t NINESLICE_SINGLE = 3;
constexpr int32_t NINESLICE_HIDDEN = 4;

// The most vertices a mesh holds: a destination far larger than its tiles stops here.
constexpr int32_t NINESLICE_MAX_MESH_VERTICES = 6 * 65536;

class NineSlice : public CScriptObject {
public:
    // Settings that belong to a sprite record: not known to the collector.
    NineSlice();
    ~NineSlice() override;
    // A nine-slice for scripts: registered with the collector, its properties installed.
    static NineSlice* Create();
    // Hands a record's nine-slice to the collector (nothing when it already is).
    void Publish();
    bool Collected() const { return m_Collected; }

    void Free(bool flag) override;
    void FreeOnGCThread(bool flag, GCDeferredContext* context) override;

    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool enabled = false;
    int32_t tileMode[5] = {0, 0, 0, 0, 0};  // left, top, right, bottom, centre
    bool dirty = true;                      // the mesh must be rebuilt
    float cachedWidth = 0, cachedHeight = 0;
    int32_t cachedFrame = -1, cachedSprite = -1;
    float scaledOriginX = 0, scaledOriginY = 0;
    int32_t meshCapacity = 0, meshVertexCount = 0;
    float* positions = nullptr;  // x, y pairs from the destination's top-left corner
    float* uvs = nullptr;        // u, v pairs

    // Draws frame `frame` of a bitmap sprite at a destination size (negative: mirrored): all
    // regions stretching take the nine-cell path, others the cached mesh.
    static void Draw(NineSlice* n, uint32_t colour, int32_t frame, const CSprite* sprite, bool noOrigin, float x,
                     float y, float dw, float dh, float angle, float alpha);
    static void BuildMesh(NineSlice* n, int32_t frame, const CSprite* sprite, float width, float height);
    static void DrawMesh(NineSlice* n, uint32_t colour, const CSprite* sprite, bool noOrigin, float x, float y,
                         float angle, float alpha);

private:
    void InstallClass();
    bool m_Collected = false;
};

// Keeps the nine-slice of a sprite reachable for the collector while the sprite has it.
class CSpriteRef : public CScriptObject {
public:
    explicit CSpriteRef(CSprite* sprite);
    CSprite* sprite;  // null once the sprite let go
    bool GCMark(uint32_t* reachable, int32_t capacity) override;
    void Free(bool flag) override;
    void FreeOnGCThread(bool flag, GCDeferredContext* context) override;
};
