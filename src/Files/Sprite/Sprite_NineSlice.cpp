// The nine-slice object scripts see (its six properties), the sprite's reference object that keeps
// it alive, and the mesh of regions that repeat, mirror, show once or hide: built into a cache per
// destination size, frame and sprite, and drawn as triangle lists.
#include "Files/Sprite/Sprite_NineSlice.h"

#include <cmath>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "Platform/OutputChannel.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptArray_Results.h"

// ---- the object -----------------------------------------------------------------------------------

NineSlice::NineSlice() : CScriptObject(0, KIND_UNSET) { kind = OBJECT_KIND_NINESLICE; }

NineSlice::~NineSlice() {
    MM_Free(positions);
    MM_Free(uvs);
    positions = uvs = nullptr;
}

NineSlice* NineSlice::Create() {
    auto* n = new NineSlice;
    n->Publish();
    return n;
}

void NineSlice::Publish() {
    if (m_Collected) return;
    m_Collected = true;
    Register(OBJECT_KIND_NINESLICE);
    InstallClass();
}

void NineSlice::Free(bool flag) {
    PrepareFree();
    FreeMembers(this, flag, nullptr);
    delete this;
}

void NineSlice::FreeOnGCThread(bool flag, GCDeferredContext* context) {
    FreeMembers(this, flag, context);
    delete this;
}

namespace {

NineSlice* Self(CInstance* self) { return reinterpret_cast<NineSlice*>(self); }

// The index a property access was given; ARRAY_NO_INDEX for none.
int64_t IndexOf(RValue** args, int32_t at) { return args && args[at] ? args[at]->v64 : ARRAY_NO_INDEX; }

bool RefuseIndex(int64_t index) {
    if (index == ARRAY_NO_INDEX) return false;
    Error_Report("trying to index a property which is not an array");
    return true;
}

template <int32_t NineSlice::*Field>
void GetInset(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    if (RefuseIndex(IndexOf(args, 0))) return;
    RValue_SetReal(result, double(Self(self)->*Field));
}

template <int32_t NineSlice::*Field>
void SetInset(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (RefuseIndex(IndexOf(args, 1))) return;
    NineSlice* n = Self(self);
    n->*Field = RValue_ToInt32(args[0]);
    n->dirty = true;
}

void GetEnabled(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    if (RefuseIndex(IndexOf(args, 0))) return;
    RValue_SetReal(result, Self(self)->enabled ? 1.0 : 0.0);
}

void SetEnabled(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (RefuseIndex(IndexOf(args, 1))) return;
    Self(self)->enabled = RValue_ToBool(args[0]);
}

// Element indices outside 0..4, negative ones included, are refused.
bool RefuseModeIndex(int64_t index) {
    if (index >= 0 && index < 5) return false;
    Error_Report("trying to access index %d from an array with %d elements", int32_t(index), 5);
    return true;
}

void GetTileMode(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    const NineSlice* n = Self(self);
    const int64_t index = IndexOf(args, 0);
    if (index == ARRAY_NO_INDEX) {
        double modes[5];
        for (int32_t i = 0; i < 5; ++i) modes[i] = n->tileMode[i];
        RValue_SetUndefined(result);
        CreateRealArray(result, 5, modes);
        return;
    }
    if (RefuseModeIndex(index)) return;
    RValue_SetReal(result, double(n->tileMode[index]));
}

void SetTileMode(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    NineSlice* n = Self(self);
    const int64_t index = IndexOf(args, 1);
    const RValue* value = args[0];
    if (index != ARRAY_NO_INDEX) {
        if (RefuseModeIndex(index)) return;
        n->tileMode[index] = RValue_ToInt32(value);
        n->dirty = true;
        return;
    }
    if (value->Kind() != KIND_ARRAY || !value->pArray) return;
    CScriptArray* array = value->pArray;
    if (array->length == 0) {
        Error_Report("Array passed to tilemode property is too small - should have %d elements", 5);
        return;
    }
    if (!array->elements) {
        Error_Report("Invalid array passed to tilemode property");
        return;
    }
    if (array->length < 5) {
        Error_Report("Array passed to tilemode property is too small - should have %d elements", 5);
        return;
    }
    for (int32_t i = 0; i < 5; ++i) {
        // A conversion may run script: the array is read again each step.
        if (!value->pArray || value->pArray->length <= i || !value->pArray->elements) return;
        int32_t mode = RValue_ToInt32(&value->pArray->elements[i]);
        if (mode < NINESLICE_STRETCH || mode > NINESLICE_HIDDEN) {
            ConsoleChannel.Printf(
                "Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n", mode);
            mode = NINESLICE_STRETCH;
        }
        n->tileMode[i] = mode;
        n->dirty = true;
    }
}

}  // namespace

void NineSlice::InstallClass() {
    RValue self;
    self.kind = KIND_OBJECT;
    self.flags = 0;
    self.pObj = this;
    Object_InitStruct(&self);
    className = "NineSlice";
    AddMemberProperty("left", false, GetInset<&NineSlice::left>, SetInset<&NineSlice::left>, 0);
    AddMemberProperty("top", false, GetInset<&NineSlice::top>, SetInset<&NineSlice::top>, 0);
    AddMemberProperty("right", false, GetInset<&NineSlice::right>, SetInset<&NineSlice::right>, 0);
    AddMemberProperty("bottom", false, GetInset<&NineSlice::bottom>, SetInset<&NineSlice::bottom>, 0);
    AddMemberProperty("enabled", false, GetEnabled, SetEnabled, 0);
    AddMemberProperty("tilemode", false, GetTileMode, SetTileMode, 0);
}

// ---- the sprite's reference object ----------------------------------------------------------------

CSpriteRef::CSpriteRef(CSprite* owner) : CScriptObject(0, KIND_UNSET), sprite(owner) { Register(OBJECT_KIND_NATIVE); }

bool CSpriteRef::GCMark(uint32_t* reachable, int32_t capacity) {
    if (!CScriptObject::GCMark(reachable, capacity)) return false;
    if (sprite && sprite->m_pNineSlice && sprite->m_pNineSlice->Collected())
        GC_MarkObject(sprite->m_pNineSlice, false);
    return true;
}

void CSpriteRef::Free(bool flag) {
    PrepareFree();
    FreeMembers(this, flag, nullptr);
    delete this;
}

void CSpriteRef::FreeOnGCThread(bool flag, GCDeferredContext* context) {
    FreeMembers(this, flag, context);
    delete this;
}

// ---- the mesh -------------------------------------------------------------------------------------

namespace {

// The source of a frame: its page and where the trimmed image lies.
struct FrameSource {
    TexturePage* page = nullptr;
    float xo = 0, yo = 0, cw = 0, ch = 0, px = 0, py = 0;
};

bool SourceOf(const CSprite* s, int32_t frame, FrameSource* out) {
    if (s->m_ppEntries) {
        const TexturePageEntry* e = s->Entry(frame);
        if (!e || GR_TPE_IsUnmapped(e)) return false;
        TexturePageEntry v;
        std::memcpy(&v, e, sizeof v);
        out->page = GR_Texture_Get(v.page, 0, 0, 0, 1);
        out->xo = v.xOffset, out->yo = v.yOffset, out->cw = v.cropWidth, out->ch = v.cropHeight;
        out->px = v.x, out->py = v.y;
    } else {
        out->page = frame >= 0 && frame < s->m_TextureCount && s->m_pTextureIds[frame] >= 0
                        ? GR_Texture_Get(s->m_pTextureIds[frame], 0, 0, 0, 1)
                        : nullptr;
        out->xo = out->yo = out->px = out->py = 0;
        out->cw = float(s->m_Width), out->ch = float(s->m_Height);
    }
    return out->page && out->page->texture;
}

// One axis of the grid: destination and source edges of the three parts.
struct Axis {
    float dst[4], src[4];
};

// Parts of a destination extent d over a source of `size` with insets lo and hi. When the insets
// fill the source the centre has no source pixels, yet the destination centre still spans what the
// insets leave: its edge is placed by that width, not by a factor of an empty source.
Axis Layout(float d, float size, float lo, float hi) {
    float first, last, centre = 0;
    if (d < lo) {
        first = d, last = 0;
    } else if (d < lo + hi) {
        first = lo, last = d - lo;
    } else {
        first = lo, last = hi, centre = d - lo - hi;
    }
    const float mid = size - lo - hi;
    return {{0, first, first + centre, first + centre + last}, {0, first, first + mid, first + mid + last}};
}

bool s_SaidLimit = false;
constexpr double kMostQuads = NINESLICE_MAX_MESH_VERTICES / 6 + 1;

class MeshWriter {
public:
    MeshWriter(NineSlice* n, float sx, float sy, float pageW, float pageH)
        : m_n(n), m_mirrored((sx < 0) != (sy < 0)), m_sx(sx), m_sy(sy), m_tw(pageW), m_th(pageH) {}

    bool Full() const { return m_n->meshVertexCount + 6 > NINESLICE_MAX_MESH_VERTICES; }

    // A quad from (x0, y0) to (x1, y1) showing texels (u0, v0) to (u1, v1) in frame-page pixels.
    bool Quad(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1) {
        if (Full()) {
            if (!s_SaidLimit) {
                s_SaidLimit = true;
                ConsoleChannel.Printf("NineSlice::BuildMesh :: a mesh stops at %d triangles; the rest of the "
                                      "regions is not drawn\n",
                                      NINESLICE_MAX_MESH_VERTICES / 3);
            }
            return false;
        }
        if (!Grow()) return false;
        u0 *= m_tw, u1 *= m_tw, v0 *= m_th, v1 *= m_th;
        x0 *= m_sx, x1 *= m_sx, y0 *= m_sy, y1 *= m_sy;
        const float corners[4][4] = {{x0, y0, u0, v0}, {x1, y0, u1, v0}, {x0, y1, u0, v1}, {x1, y1, u1, v1}};
        // Top-left 0, top-right 1, bottom-left 2, bottom-right 3; mirrored once, the order keeps the winding.
        static const int kPlain[6] = {0, 1, 2, 2, 1, 3};
        static const int kMirrored[6] = {2, 1, 0, 3, 1, 2};
        const int* order = m_mirrored ? kMirrored : kPlain;
        float* p = m_n->positions + 2 * m_n->meshVertexCount;
        float* t = m_n->uvs + 2 * m_n->meshVertexCount;
        for (int k = 0; k < 6; ++k) {
            const float* c = corners[order[k]];
            p[2 * k] = c[0], p[2 * k + 1] = c[1];
            t[2 * k] = c[2], t[2 * k + 1] = c[3];
        }
        m_n->meshVertexCount += 6;
        return true;
    }

private:
    bool Grow() {
        NineSlice* n = m_n;
        if (n->meshVertexCount + 6 <= n->meshCapacity) return true;
        int64_t capacity = n->meshCapacity > 0 ? n->meshCapacity : 1;
        while (capacity < n->meshVertexCount + 6) capacity *= 2;
        if (capacity > NINESLICE_MAX_MESH_VERTICES) capacity = NINESLICE_MAX_MESH_VERTICES;
        auto* p = static_cast<float*>(MM_ReAlloc(n->positions, size_t(capacity) * 2 * sizeof(float)));
        if (!p) return false;
        n->positions = p;
        auto* t = static_cast<float*>(MM_ReAlloc(n->uvs, size_t(capacity) * 2 * sizeof(float)));
        if (!t) return false;
        n->uvs = t;
        n->meshCapacity = int32_t(capacity);
        return true;
    }

    NineSlice* m_n;
    bool m_mirrored;
    float m_sx, m_sy, m_tw, m_th;
};

// One tiled axis of a cell: tile k's destination part and its texels, cut at the cell's far edge.
// False when tile k starts past the cell (no later tile can show).
struct TileSpan {
    float d0, d1, s0, s1;  // destination and texel coordinates; s runs backwards when mirrored
};

bool TileAlong(int64_t k, float cellStart, float cellEnd, float tile, float srcStart, float a0, float a1,
               bool mirrored, TileSpan* out) {
    const float start = cellStart + float(k) * tile;
    float d0, d1, s0, s1;
    if (!mirrored) {
        d0 = start + a0, d1 = start + a1;
        s0 = srcStart + a0, s1 = srcStart + a1;
    } else {
        d0 = start + tile - a1, d1 = start + tile - a0;
        s0 = srcStart + a1, s1 = srcStart + a0;
    }
    if (start >= cellEnd) return false;
    if (d0 >= cellEnd) {
        out->d0 = out->d1 = d0;
        return true;  // nothing of this tile shows; a later one cannot either, but the caller stops at start
    }
    if (d1 > cellEnd) {
        const float keep = (cellEnd - d0) / (d1 - d0);
        s1 = s0 + (s1 - s0) * keep;
        d1 = cellEnd;
    }
    *out = {d0, d1, s0, s1};
    return true;
}

}  // namespace

void NineSlice::BuildMesh(NineSlice* n, int32_t frame, const CSprite* s, float width, float height) {
    n->meshVertexCount = 0;
    n->cachedWidth = width;
    n->cachedHeight = height;
    n->cachedSprite = s ? s->m_Index : -1;
    n->cachedFrame = frame;
    n->dirty = false;
    n->scaledOriginX = n->scaledOriginY = 0;
    if (!s || !std::isfinite(width) || !std::isfinite(height)) return;
    FrameSource src;
    if (!SourceOf(s, frame, &src)) return;

    const float sw = float(s->m_Width), sh = float(s->m_Height);
    const float sx = width < 0 ? -1.0f : 1.0f, sy = height < 0 ? -1.0f : 1.0f;
    const float W = std::fabs(width), H = std::fabs(height);
    const Axis cols = Layout(W, sw, float(n->left), float(n->right));
    const Axis rows = Layout(H, sh, float(n->top), float(n->bottom));
    n->scaledOriginX = sw != 0 ? sx * W / sw * float(s->m_OriginX) : 0;
    n->scaledOriginY = sh != 0 ? sy * H / sh * float(s->m_OriginY) : 0;

    MeshWriter out(n, sx, sy, src.page->texelWidth, src.page->texelHeight);
    const float trimRight = src.xo + src.cw, trimBottom = src.yo + src.ch;
    // Frame pixels to page pixels.
    const float ux = src.px - src.xo, vy = src.py - src.yo;
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c) {
            int32_t mode = NINESLICE_STRETCH;
            if (r == 1 && c == 0) mode = n->tileMode[0];
            if (r == 0 && c == 1) mode = n->tileMode[1];
            if (r == 1 && c == 2) mode = n->tileMode[2];
            if (r == 2 && c == 1) mode = n->tileMode[3];
            if (r == 1 && c == 1) mode = n->tileMode[4];
            if (mode == NINESLICE_HIDDEN) continue;
            const float sx0 = cols.src[c], sx1 = cols.src[c + 1], sy0 = rows.src[r], sy1 = rows.src[r + 1];
            const float dx0 = cols.dst[c], dx1 = cols.dst[c + 1], dy0 = rows.dst[r], dy1 = rows.dst[r + 1];
            const float srcW = sx1 - sx0, srcH = sy1 - sy0;
            if (!(srcW > 0) || !(srcH > 0) || src.xo > sx1 || src.yo > sy1) continue;

            if (mode == NINESLICE_STRETCH) {
                // Only the trimmed rectangle has texels: the destination edges move with the source.
                const float cx0 = std::fmax(sx0, src.xo), cx1 = std::fmin(sx1, trimRight);
                const float cy0 = std::fmax(sy0, src.yo), cy1 = std::fmin(sy1, trimBottom);
                if (!(cx1 > cx0) || !(cy1 > cy0)) continue;
                const float ex0 = dx0 + (dx1 - dx0) * (cx0 - sx0) / srcW, ex1 = dx0 + (dx1 - dx0) * (cx1 - sx0) / srcW;
                const float ey0 = dy0 + (dy1 - dy0) * (cy0 - sy0) / srcH, ey1 = dy0 + (dy1 - dy0) * (cy1 - sy0) / srcH;
                if (!out.Quad(ex0, ey0, ex1, ey1, ux + cx0, vy + cy0, ux + cx1, vy + cy1)) return;
                continue;
            }
            // Repeat, mirror, and one tile for mode 3 and any mode the range does not know.
            const bool tiled = mode == NINESLICE_REPEAT || mode == NINESLICE_MIRROR;
            double across = tiled ? std::ceil(double(dx1 - dx0) / srcW) : 1;
            double down = tiled ? std::ceil(double(dy1 - dy0) / srcH) : 1;
            if (!(across >= 1) || !(down >= 1)) continue;
            // A mesh holds fewer quads than this: more tiles along one axis cannot show, and a
            // count of a huge destination would not fit the loop's integer.
            across = std::fmin(across, kMostQuads);
            down = std::fmin(down, kMostQuads);
            // The part of every tile that has texels.
            const float a0 = std::fmax(sx0, src.xo) - sx0, a1 = std::fmin(sx1, trimRight) - sx0;
            const float b0 = std::fmax(sy0, src.yo) - sy0, b1 = std::fmin(sy1, trimBottom) - sy0;
            if (!(a1 > a0) || !(b1 > b0)) continue;
            for (int64_t j = 0; j < int64_t(down); ++j) {
                TileSpan v;
                const bool flipY = mode == NINESLICE_MIRROR && (j & 1);
                if (!TileAlong(j, dy0, dy1, srcH, sy0, b0, b1, flipY, &v)) break;
                if (!(v.d1 > v.d0)) continue;
                bool shown = false;
                for (int64_t i = 0; i < int64_t(across); ++i) {
                    TileSpan h;
                    const bool flipX = mode == NINESLICE_MIRROR && (i & 1);
                    if (!TileAlong(i, dx0, dx1, srcW, sx0, a0, a1, flipX, &h)) break;
                    if (!(h.d1 > h.d0)) continue;
                    if (!out.Quad(h.d0, v.d0, h.d1, v.d1, ux + h.s0, vy + v.s0, ux + h.s1, vy + v.s1)) return;
                    shown = true;
                }
                // Every row has the same columns: when far out, where a float cannot tell a tile's
                // texels apart, they all round away, no later row shows anything either.
                if (!shown) break;
            }
        }
}

void NineSlice::DrawMesh(NineSlice* n, uint32_t colour, const CSprite* s, bool noOrigin, float x, float y,
                         float angle, float alpha) {
    if (!n || !s || n->meshVertexCount < 3) return;
    FrameSource src;
    if (!SourceOf(s, n->cachedFrame, &src)) return;
    // Clamped before it becomes an integer: alphas past 1 are opaque, NaN clear.
    const float av = alpha * 255.0f;
    const uint32_t a = av >= 255.0f ? 255u : av > 0.0f ? uint32_t(av) : 0u;
    const uint32_t col = (a << 24) | (colour & 0xFFFFFFu);
    const float ox = noOrigin ? 0 : n->scaledOriginX, oy = noOrigin ? 0 : n->scaledOriginY;
    float rot[16];
    const bool turned = angle != 0;
    if (turned) Matrix_BuildRotationZ(rot, angle);
    const float z = GR_DrawDepth;
    struct V {
        float x, y, z;
        uint32_t colour;
        float u, v;
    };
    static_assert(sizeof(V) == 24);
    // Whole triangles per reservation, as many as one batch holds.
    const int32_t most = (GR_Batch_MaxVerts() / 3) * 3;
    for (int32_t first = 0; first + 3 <= n->meshVertexCount; first += most) {
        int32_t count = n->meshVertexCount - first;
        if (count > most) count = most;
        count -= count % 3;
        auto* v = static_cast<V*>(GR_Batch_AllocVerts(4, src.page->texture, GR_LAYOUT_TEXTURED, count));
        if (!v) return;
        const float* p = n->positions + 2 * first;
        const float* t = n->uvs + 2 * first;
        for (int32_t k = 0; k < count; ++k) {
            const float lx = p[2 * k] - ox, ly = p[2 * k + 1] - oy;
            float gx = x + lx, gy = y + ly;
            if (turned) {
                gx = lx * rot[0] + ly * rot[4] + rot[12] + x;
                gy = lx * rot[1] + ly * rot[5] + rot[13] + y;
            }
            v[k] = V{gx, gy, z, col, t[2 * k], t[2 * k + 1]};
        }
    }
}
