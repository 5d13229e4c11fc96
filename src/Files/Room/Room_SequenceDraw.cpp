// Drawing a layer's sequence element: its instance's evaluation tree walked together with the
// sequence's tracks, each drawn track's node transform multiplied onto the world matrix; graphic
// tracks draw a sprite frame, sequence tracks their nested sequence, clip masks their subject
// through the stencil, instance tracks the game instances they drive and text tracks their text.
#include <cmath>
#include <cstring>

#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/TimeLine/Sequence_Main.h"
#include "Files/TimeLine/Sequence_Play.h"
#include "Files/TimeLine/Sequence_Properties.h"
#include "Files/TimeLine/Sequence_Tracks.h"
#include "Platform/FrameRateTimer.h"
#include "Platform/GC.h"

namespace {

constexpr uint8_t kImageSpeedSet = 0x4, kImageIndexSet = 0x8;

// Sets the world matrix to a × (current) for the life of the scope, then puts the old one back.
class WorldScope {
public:
    explicit WorldScope(const float* local) {
        GR_D3D_GetMatrix(GR_MATRIX_WORLD, m_saved);
        float product[16];
        Matrix_MultiplyInto(product, local, m_saved);
        GR_D3D_SetMatrix(GR_MATRIX_WORLD, product);
    }
    ~WorldScope() { GR_D3D_SetMatrix(GR_MATRIX_WORLD, m_saved); }
    WorldScope(const WorldScope&) = delete;
    WorldScope& operator=(const WorldScope&) = delete;

private:
    float m_saved[16];
};

void Translation(float* m, float x, float y) {
    Matrix_BuildIdentity(m);
    m[12] = x;
    m[13] = y;
}

int32_t Channel(float multiply, float add, int32_t element) {
    const float v = (multiply + add) * float(element);
    if (!(v > 0)) return 0;
    return v >= 255 ? 255 : int32_t(v);
}

// The element colour times the node's colour multiply plus add, per channel.
void NodeColour(const CSequenceElement* element, const SequenceEvalValues& v, uint32_t* colour, float* alpha) {
    const uint32_t c = uint32_t(element->colour);
    const int32_t r = Channel(v.colourMultiply[0], v.colourAdd[0], int32_t(c & 0xFF));
    const int32_t g = Channel(v.colourMultiply[1], v.colourAdd[1], int32_t((c >> 8) & 0xFF));
    const int32_t b = Channel(v.colourMultiply[2], v.colourAdd[2], int32_t((c >> 16) & 0xFF));
    *colour = uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
    float a = (v.colourMultiply[3] + v.colourAdd[3]) * element->alpha;
    if (!(a > 0)) a = 0;
    *alpha = a > 1 ? 1 : a;
}

// Sprite frames per frame of the drawing sequence: the sprite's frames per game frame over the
// sequence's, whichever unit (per second or per game frame) each speed is given in, so a sprite
// keeps its own pace in a sequence of either kind. A sequence or sprite of speed 0 shows its
// frames at rate 1.
float SpriteRate(int32_t spriteIndex, const CSprite* sprite, const CSequence* drawn) {
    if (!drawn || drawn->playbackSpeed == 0 || !std::isfinite(drawn->playbackSpeed)) return 1;
    const double fps = g_GameTimer.GetFPS();
    bool perSecond = false;
    double speed;
    if (sprite->HasSequence()) {
        speed = SpriteSequence_PlaybackSpeed(spriteIndex, &perSecond);
    } else {
        speed = Sprite_GetPlaybackSpeed(spriteIndex);
        if (speed == 0 || !std::isfinite(speed)) return 1;
        perSecond = Sprite_GetPlaybackSpeedType(spriteIndex) == 0;
    }
    const double sequencePerSecond = drawn->playbackSpeedType == 0 ? 1.0 : fps;
    const double spritePerSecond = perSecond ? 1.0 : fps;
    const double rate = speed * spritePerSecond / (double(drawn->playbackSpeed) * sequencePerSecond);
    return std::isfinite(rate) ? float(rate) : 1.0f;
}

int32_t GraphicFrame(int32_t spriteIndex, const CSprite* sprite, const CSequenceEvalNode* node,
                     const CSequenceKeyframeStore* store, int32_t k, const CSequence* drawn, float head,
                     float lastHead) {
    const int32_t count = sprite->m_NumFrames;
    if (count < 2) return 0;
    const CSequenceKeyframe* key = store->keys[k];
    float span = key->length;
    if (key->stretch)
        span = (k + 1 < store->count ? store->keys[k + 1]->time : drawn->length) - key->time - 1;
    const float tau = std::fmin(std::fmax(head, key->time), key->time + span) - key->time;
    const float rate = SpriteRate(spriteIndex, sprite, drawn);
    float p = rate * tau;
    const SequenceEvalValues& v = node->values;
    // A script-set image speed reads the frames its curve has run through since the key began.
    if ((v.valueFlags & kImageSpeedSet) && v.frameOffset >= 0) p = rate * v.frameOffset;
    if (v.valueFlags & kImageIndexSet) {
        const float f = std::isfinite(v.imageIndex) ? std::trunc(v.imageIndex) : 0.0f;
        if (!(f > 0)) return 0;
        return f >= float(count - 1) ? count - 1 : int32_t(f);
    }
    if (!std::isfinite(p)) return 0;
    if (sprite->HasSequence()) {
        float direction = lastHead > head ? -1.0f : 1.0f;
        SpriteSequence_WrapHead(spriteIndex, &p, &direction);
        return SpriteSequence_FrameAt(spriteIndex, p);
    }
    const double whole = std::fmod(std::trunc(double(p)), double(count));
    const int32_t f = int32_t(whole);
    return f < 0 ? (f + count) % count : f;
}

void DrawGraphic(CLayer* layer, CSequenceElement* element, CSequenceEvalNode* node, CSequenceTrack* track,
                 const CSequence* drawn, float head, float lastHead) {
    CSequenceKeyframeStore* store = track->GetKeyframeStore();
    const int32_t k = store ? store->FindActiveKey(head, drawn->length) : -1;
    if (k < 0) return;
    const CSequenceKeyframeData* data = store->keys[k]->FirstData();
    CSprite* sprite = data ? Sprite_Get(data->index) : nullptr;
    if (!sprite) return;
    const int32_t frame = GraphicFrame(data->index, sprite, node, store, k, drawn, head, lastHead);
    uint32_t colour;
    float alpha;
    NodeColour(element, node->values, &colour, &alpha);
    const float lx = layer ? layer->xOffset : 0, ly = layer ? layer->yOffset : 0;
    const float ox = float(sprite->m_OriginX), oy = float(sprite->m_OriginY);
    if (sprite->NineSliceEnabled()) {
        const float* m = node->values.matrix;
        const float sx = std::sqrt(m[0] * m[0] + m[1] * m[1]), sy = std::sqrt(m[4] * m[4] + m[5] * m[5]);
        if (sx < 0.999f || sx > 1.001f || sy < 0.999f || sy > 1.001f) {
            // The nine-slice is stretched to the scaled size instead of scaled as a picture.
            float world[16];
            GR_D3D_GetMatrix(GR_MATRIX_WORLD, world);
            float unscaled[16];
            std::memcpy(unscaled, world, sizeof unscaled);
            if (sx != 0) unscaled[0] /= sx, unscaled[1] /= sx;
            if (sy != 0) unscaled[4] /= sy, unscaled[5] /= sy;
            GR_D3D_SetMatrix(GR_MATRIX_WORLD, unscaled);
            sprite->Draw(colour, float(frame), sx * ox + lx, sy * oy + ly, sx, sy, 0, alpha);
            GR_D3D_SetMatrix(GR_MATRIX_WORLD, world);
            return;
        }
    }
    sprite->Draw(colour, float(frame), ox + lx, oy + ly, 1, 1, 0, alpha);
}

void DrawTracks(CLayer* layer, CSequenceElement* element, CSequenceEvalNode* node, CSequenceTrack* lastTrack,
                const CSequence* drawn, float head, float lastHead, float direction, int32_t depth);

void DrawNested(CLayer* layer, CSequenceElement* element, CSequenceEvalNode* node, CSequenceTrack* track,
                const CSequence* drawn, float head, float lastHead, int32_t depth) {
    CSequenceKeyframeStore* store = track->GetKeyframeStore();
    const int32_t k = store ? store->FindActiveKey(head, drawn->length) : -1;
    if (k < 0) return;
    CSequenceKeyframe* key = store->keys[k];
    CSequenceKeyframeData* data = key->FirstData();
    CSequence* nested = data ? KeyframeData_Sequence(data) : nullptr;
    if (!nested) return;
    float direction = lastHead > head ? -1.0f : 1.0f;
    TrackPath_Push(key);
    TrackPath_Push(data);
    TrackPath_Push(nested);
    float span = key->length;
    if (key->stretch) span = (k + 1 < store->count ? store->keys[k + 1]->time : drawn->length) - key->time;
    const float whole = std::isfinite(head) ? std::trunc(head) : 0.0f;
    if (key->time <= whole && whole < key->time + span) {
        const float h = std::fmin(std::fmax(head, key->time), key->time + span - 1) - key->time;
        const float l = std::fmin(std::fmax(lastHead, key->time), key->time + span - 1) - key->time;
        float rate = Sequence_NestedRate(nested->playbackSpeed, drawn);
        if ((node->values.valueFlags & kImageSpeedSet) && std::isfinite(node->values.imageSpeed))
            rate *= node->values.imageSpeed;
        float nestedHead = h * rate;
        bool finished = false, wrapped = false;
        nested->WrapHeadPosition(&nestedHead, &direction, &finished, &wrapped);
        DrawTracks(layer, element, node->firstChild, nested->lastTrack, nested, nestedHead, l * rate, direction,
                   depth + 1);
    }
    TrackPath_Pop();
    TrackPath_Pop();
    TrackPath_Pop();
}

// `depth` counts the lists of tracks entered, as the evaluation walk does: past its bound there are
// no nodes to draw (the walk made none), and the drawing stops there too.
void DrawTracks(CLayer* layer, CSequenceElement* element, CSequenceEvalNode* node, CSequenceTrack* lastTrack,
                const CSequence* drawn, float head, float lastHead, float direction, int32_t depth) {
    if (depth > kSequenceMaxDepth) return;
    CSequenceEvalNode* cursor = node;
    for (CSequenceTrack* track = lastTrack; track && !g_SequenceDrawGuard.abandoned; track = track->prev) {
        if ((track->kind >= SEQ_TRACK_REAL && track->kind <= SEQ_TRACK_STRING) || track->HasTag(TRACK_TAG_DISABLED))
            continue;
        if (track->HasTag(TRACK_TAG_HIDDEN)) {
            if (cursor) cursor = cursor->nextSibling;
            continue;
        }
        TrackPath_Push(track);
        if (cursor && track->kind != SEQ_TRACK_CLIPMASK_MASK && track->kind != SEQ_TRACK_CLIPMASK_SUBJECT) {
            WorldScope world(cursor->values.matrix);
            switch (track->kind) {
                case SEQ_TRACK_GRAPHIC: DrawGraphic(layer, element, cursor, track, drawn, head, lastHead); break;
                case SEQ_TRACK_SEQUENCE: DrawNested(layer, element, cursor, track, drawn, head, lastHead, depth); break;
                case SEQ_TRACK_CLIPMASK:
                    SequenceTrack_DrawClipMask(layer, element, cursor, track, drawn, head, lastHead, direction, depth,
                                               DrawTracks);
                    break;
                case SEQ_TRACK_INSTANCE: SequenceTrack_DrawInstances(element, track, drawn, head); break;
                case SEQ_TRACK_TEXT: SequenceTrack_DrawText(element, cursor, track, drawn, head); break;
                default: break;
            }
            // A clip mask draws its own sub-tracks (the mask and the subject) in its passes.
            if (track->lastSub && track->kind != SEQ_TRACK_CLIPMASK && !g_SequenceDrawGuard.abandoned)
                DrawTracks(layer, element, cursor->firstChild, track->lastSub, drawn, head, lastHead, direction,
                           depth + 1);
        }
        TrackPath_Pop();
        if (cursor) cursor = cursor->nextSibling;
    }
}

}  // namespace

void SequenceElement_Draw(const RoomViewRect&, CLayer* layer, CSequenceElement* element) {
    if (!element) return;
    const int32_t elementId = element->id;
    const uint32_t scriptRuns = g_SequenceScriptRuns;
    SequenceManager_UpdateElement(element, true);
    // The update may have built the instance's tracks, whose create events may remove the element.
    if (scriptRuns != g_SequenceScriptRuns && (!CurrentRoom || Layer_FindElement(CurrentRoom, elementId, &layer) != element))
        return;
    CSequenceInstance* instance = SequenceManager_GetInstance(element->instanceId);
    CSequence* sequence = instance ? instance->Sequence() : nullptr;
    if (!sequence || !instance->rootNodes) return;
    float e[16];
    Matrix_BuildIdentity(e);
    const bool placed = element->x != 0 || element->y != 0 || element->angle != 0 || element->xscale != 1 ||
                        element->yscale != 1;
    if (placed)
        SequenceEvalNode_ComposeMatrix(e, element->x, element->y, element->xscale, element->yscale, element->angle, 0,
                                       0);
    WorldScope world(e);
    // Draw events of instance tracks run script in the middle of this walk: the instance and the
    // sequence are held for the collector, and a change to either stops the rest of the walk.
    GCRootScope holdInstance(instance);
    GCRootScope holdSequence(sequence);
    const SequenceDrawGuard outer = g_SequenceDrawGuard;
    g_SequenceDrawGuard = SequenceDrawGuard{elementId, instance->index, instance, SequenceStamp_Get(), false};
    const int32_t pathDepth = g_TrackPath.count;
    TrackPath_Push(sequence);
    if (sequence->xorigin != 0 || sequence->yorigin != 0) {
        float origin[16];
        Translation(origin, -sequence->xorigin, -sequence->yorigin);
        WorldScope shifted(origin);
        DrawTracks(layer, element, instance->rootNodes, sequence->lastTrack, sequence, instance->headPosition,
                   instance->lastHeadPosition, instance->headDirection, 1);
    } else {
        DrawTracks(layer, element, instance->rootNodes, sequence->lastTrack, sequence, instance->headPosition,
                   instance->lastHeadPosition, instance->headDirection, 1);
    }
    TrackPath_Pop();
    g_TrackPath.count = pathDepth;
    g_SequenceDrawGuard = outer;
}
