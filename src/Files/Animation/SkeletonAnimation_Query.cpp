// Questions asked of a skeleton state: tracks and frames, slots and colours, bones through ds_maps,
// bounds, run-time attachments, slots under a point, and the collision tests of skeletal instances.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_DsMap.h"
#include "Platform/Instance.h"
#include "Platform/Mutex.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Platform/Saturate.h"
#include "Files/Code/Code_Error.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Class.h"

namespace {

// Reads and edits one skeleton state for the built-ins and tests its bounding polygons against
// other shapes. Track queries turn seconds into frames through a frame rate, and slot, bone and
// attachment calls look things up by name and fall back to a neutral answer when nothing matches.
// Bone values travel through ds_maps under the data-structure mutex. The collision tests share one
// order: hold the state, update it to the given frame and transform, check that no event script
// released it, then read m_pBounds. Run-time attachments live in m_Created, and slots point into
// that list's attachments, so slots are redirected before one is freed.
const Kit::Animation* FindAnimation(const Kit::Skeleton* sk, const char* name) {
    return sk ? sk->data->FindAnimation(name) : nullptr;
}
// The game's frame rate as an integer. GetFrame and SetFrame give up when it is below 1, which
// also keeps SetFrame from dividing by zero.
float WholeRate() { return float(Saturate_Int32(SkeletonAnimation_FrameRate(nullptr))); }

}  // namespace

const char* CSkeletonAnimation::GetAnimationName(int32_t track) const {
    const Kit::TrackEntry* t = m_pState ? m_pState->GetCurrent(track) : nullptr;
    // A track that plays the empty animation counts as having none, so its name comes back as an
    // empty string, as it does for a track with no entry.
    return t && t->animation != Kit::EmptyAnimation() ? t->animation->name.c_str() : "";
}
const char* CSkeletonAnimation::GetSkinName() const {
    return m_pSkeleton && m_pSkeleton->skin ? m_pSkeleton->skin->name.c_str() : "";
}
float CSkeletonAnimation::GetAnimationFrames(const CSprite* sprite, int32_t track) const {
    const Kit::TrackEntry* t = m_pState ? m_pState->GetCurrent(track) : nullptr;
    // Duration in seconds times the rate, not rounded: 0.5 seconds at 30 frames per second gives
    // 15. The sprite matters because it can carry a playback speed of its own.
    return t ? t->animation->duration * SkeletonAnimation_FrameRate(sprite) : 0;
}
float CSkeletonAnimation::GetFrame(int32_t track) const {
    const Kit::TrackEntry* t = m_pState ? m_pState->GetCurrent(track) : nullptr;
    const float r = WholeRate();
    if (!t || r < 1) return 0;
    // trackTime is wrapped over the length of the animation, both in frames: 1.25 seconds into a 1
    // second animation at rate 30 is FloatWrap(37.5, 30).
    return FloatWrap(t->trackTime * r, t->animation->duration * r);
}
void CSkeletonAnimation::SetFrame(int32_t track, float frame) {
    Kit::TrackEntry* t = m_pState ? m_pState->GetCurrent(track) : nullptr;
    const float r = WholeRate();
    if (!t || r < 1 || !std::isfinite(frame)) return;
    // The reverse of GetFrame: the frame is wrapped over the animation's length in frames, then
    // divided by the rate to get seconds.
    t->trackTime = FloatWrap(frame, t->animation->duration * r) / r;
    // The previous time belongs to the old position, so it is reset with the new one. Nothing is
    // posed here; the flag below leaves that to a later update.
    t->trackLast = -1;
    m_NeedsUpdate = true;
}
bool CSkeletonAnimation::IsLooping(int32_t track) const {
    const Kit::TrackEntry* t = m_pState ? m_pState->GetCurrent(track) : nullptr;
    return t && t->loop;
}
bool CSkeletonAnimation::IsFinished(int32_t track) const {
    const Kit::TrackEntry* t = m_pState ? m_pState->GetCurrent(track) : nullptr;
    // A looping track is never finished, and neither is a track without an entry. A track that
    // does not loop is finished from the moment its time reaches the duration.
    return t && !t->loop && t->trackTime >= t->animation->duration;
}
float CSkeletonAnimation::GetAnimationDuration(const char* name) const {
    const Kit::Animation* a = FindAnimation(m_pSkeleton, name);
    if (!a) {
        ConsoleChannel.Printf("WARNING: Could not find animation \"%s\"\n", name ? name : "");
        return 0;
    }
    return a->duration;
}
int32_t CSkeletonAnimation::GetAnimationFrameCount(const char* name) const {
    const Kit::Animation* a = FindAnimation(m_pSkeleton, name);
    if (!a) {
        ConsoleChannel.Printf("WARNING: Could not find animation \"%s\"\n", name ? name : "");
        return 0;
    }
    // Half a frame is added before the conversion to an integer: 0.99 seconds at rate 30 is 29.7
    // and becomes 30.2, so a cut to a whole number gives 30 and not 29.
    return Saturate_Int32(double(a->duration) * WholeRate() + 0.5);
}
// Returns one frame number for each time the named event occurs, in timeline order and not
// rounded, so an event used twice appears twice. An unknown animation, a missing event timeline or
// a name without a match gives an empty list and a console warning.
std::vector<float> CSkeletonAnimation::GetEventFrames(const char* animation, const char* event) const {
    std::vector<float> out;
    const Kit::Animation* a = FindAnimation(m_pSkeleton, animation);
    if (!a) {
        ConsoleChannel.Printf("WARNING: Could not find animation \"%s\"\n", animation ? animation : "");
        return out;
    }
    if (a->timelines.empty()) ConsoleChannel.Printf("WARNING: Animation \"%s\" has no timelines\n", animation);
    const Kit::Timeline* events = nullptr;
    // The search stops at the first event timeline; the event names below are looked for in that
    // one alone.
    for (const Kit::Timeline& t : a->timelines)
        if (t.type == Kit::TimelineType::Event) {
            events = &t;
            break;
        }
    if (!events) {
        ConsoleChannel.Printf("WARNING: Could not find any events in animation \"%s\"\n", animation);
        return out;
    }
    const float r = SkeletonAnimation_FrameRate(nullptr);
    for (const Kit::Event& e : events->events)
        if (event && e.data->name == event) out.push_back(r * e.time);
    if (out.empty())
        ConsoleChannel.Printf("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n", event ? event : "",
                              animation);
    return out;
}
const char* CSkeletonAnimation::GetAttachmentName(const char* slot) const {
    const Kit::Slot* s = m_pSkeleton ? m_pSkeleton->FindSlot(slot) : nullptr;
    return s && s->attachment ? s->attachment->name.c_str() : "";
}
bool CSkeletonAnimation::HasAttachment(const char* slot, const char* attachment, bool skipSkins) const {
    if (!m_pSkeleton || !attachment) return false;
    if (!skipSkins) {
        // The skins searched are those of the skeleton data, whether or not the state wears them.
        const int32_t index = m_pSkeleton->FindSlotIndex(slot);
        for (const auto& skin : m_pSkeleton->data->skins)
            if (skin->Get(index, attachment)) return true;
    }
    // Run-time attachments belong to no slot, so the name alone decides here and the slot argument
    // plays no part.
    for (const Created& c : m_Created)
        if (c.attachment->name == attachment) return true;
    return false;
}
void CSkeletonAnimation::SetSlotColour(const char* slot, uint32_t colour) {
    Kit::Slot* s = m_pSkeleton ? m_pSkeleton->FindSlot(slot) : nullptr;
    if (!s) return;
    // Red sits in the low byte and blue in the third: 0x0000FF gives r = 1 with g and b at 0. The
    // slot's alpha is left alone; SetSlotAlpha changes it.
    s->colour.r = float(colour & 0xFF) / 255;
    s->colour.g = float((colour >> 8) & 0xFF) / 255;
    s->colour.b = float((colour >> 16) & 0xFF) / 255;
}
void CSkeletonAnimation::SetSlotAlpha(const char* slot, float alpha) {
    if (Kit::Slot* s = m_pSkeleton ? m_pSkeleton->FindSlot(slot) : nullptr) s->colour.a = alpha;
}
uint32_t CSkeletonAnimation::GetSlotColour(const char* slot) const {
    const Kit::Slot* s = m_pSkeleton ? m_pSkeleton->FindSlot(slot) : nullptr;
    // An unknown slot reads as opaque white, in line with the alpha of 1 that GetSlotAlpha gives.
    if (!s) return 0xFFFFFFFFu;
    // Channels are clamped to the range 0 to 1 before scaling, so a value above 1 cannot spill
    // into the next byte. The fraction is cut off: 0.5 becomes 127.
    auto ch = [](float v) { return v > 0 ? uint32_t(std::min(v, 1.0f) * 255) : 0u; };  // NaN is 0
    // The top byte is always 0xFF and does not carry the slot's alpha.
    return 0xFF000000u | ch(s->colour.b) << 16 | ch(s->colour.g) << 8 | ch(s->colour.r);
}
float CSkeletonAnimation::GetSlotAlpha(const char* slot) const {
    const Kit::Slot* s = m_pSkeleton ? m_pSkeleton->FindSlot(slot) : nullptr;
    return s ? s->colour.a : 1;
}

bool CSkeletonAnimation::GetMinMax(float* minX, float* minY, float* maxX, float* maxY) {
    if (!m_pSkeleton) return false;
    // This is a global of the Kit, so it is set before the transforms are worked out. The order
    // then matters: bones first, bounds second, because the polygons are placed from the bones'
    // world transforms.
    Kit::g_YDown = true;
    m_pSkeleton->UpdateWorldTransform();
    m_pBounds->Update(*m_pSkeleton, true);
    // Without any polygon there is no extent to report; the four outputs are then left as the
    // caller had them.
    if (m_pBounds->polygons.empty()) return false;
    *minX = m_pBounds->minX, *minY = m_pBounds->minY, *maxX = m_pBounds->maxX, *maxY = m_pBounds->maxY;
    return true;
}
int32_t CSkeletonAnimation::GetBoundsCount() {
    if (!m_pSkeleton) return 0;
    m_pBounds->Update(*m_pSkeleton, true);
    return int32_t(m_pBounds->polygons.size());
}
bool CSkeletonAnimation::GetBounds(int32_t n, std::string* name, std::vector<float>* points) {
    if (!m_pSkeleton) return false;
    Kit::g_YDown = true;
    m_pSkeleton->UpdateWorldTransform();
    m_pBounds->Update(*m_pSkeleton, true);
    // The index is checked after the update, since that is what fills the polygon list. Entry n of
    // boxes names entry n of polygons, and the points are copied out as a flat run of x, y pairs.
    if (n < 0 || size_t(n) >= m_pBounds->polygons.size()) return false;
    *name = m_pBounds->boxes[size_t(n)]->name;
    *points = m_pBounds->polygons[size_t(n)].vertices;
    return true;
}

// ---- bones through maps ----
namespace {

struct MapAccess {
    // Declared before map so that the lock is taken before the constructor looks the map up, and
    // it stays held until the object goes. Callers must check map for null before they use Real or
    // Text.
    MutexLock lock{Ds_GetMutex()};
    CDsMap* map;
    explicit MapAccess(int32_t index) : map(DsMap_GetByIndex(index)) {}
    void Real(const char* key, double v) {
        RValue k{}, value{};
        RValue_SetString(&k, key);
        RValue_SetReal(&value, v);
        // Replace is tried first and Add runs only when it reports failure, so a key already in
        // the map gets the new value.
        map->Replace(&k, &value) || map->Add(&k, &value);
        RValue_Free(&k);
    }
    void Text(const char* key, const char* text) {
        RValue k{}, value{};
        RValue_SetString(&k, key);
        RValue_SetString(&value, text);
        map->Replace(&k, &value) || map->Add(&k, &value);
        RValue_Free(&k);
        // The value is a string here and has to be freed along with the key; the number in Real
        // has nothing to free.
        RValue_Free(&value);
    }
};

// The numbers a script's map gives for some keys. The values are copied out under the lock and
// converted after it: a struct's valueOf may change or destroy the map, or swap the instance's
// sprite and so release the state, and the bone is looked up only once every value is read.
class MapNumbers {
public:
    // Works in two passes: copy the entries under the lock, then convert them with the lock
    // released. When the map does not exist both passes are skipped and Map() stays false.
    MapNumbers(int32_t index, std::initializer_list<const char*> keys) {
        std::vector<RValue> copies;
        {
            const MutexLock lock(Ds_GetMutex());
            CDsMap* map = DsMap_GetByIndex(index);
            if (!map) return;
            m_Map = true;
            for (const char* key : keys) {
                RValue k{}, copy{};
                RValue_SetString(&k, key);
                if (const DsMapEntry* e = map->Find(&k)) RValue_Copy(&copy, &e->value);
                else copy.kind = KIND_UNSET;
                RValue_Free(&k);
                copies.push_back(copy);
            }
        }
        // Frees the copies on the way out of the constructor, also when a conversion below leaves
        // by an exception.
        struct Freed {
            std::vector<RValue>& values;
            ~Freed() {
                for (RValue& v : values) RValue_Free(&v);
            }
        } freed{copies};
        size_t i = 0;
        for (const char* key : keys) {
            RValue& v = copies[i++];
            if (v.Kind() != KIND_UNSET) m_Values.push_back({key, float(RValue_ToReal(&v))});
        }
    }
    bool Map() const { return m_Map; }
    // Leaves the output untouched when the key was not given. The setters rely on this: they pass
    // the field itself, and an absent key keeps its present value.
    bool Get(const char* key, float* out) const {
        for (const auto& [name, value] : m_Values)
            if (std::strcmp(name, key) == 0) {
                *out = value;
                return true;
            }
        return false;
    }

private:
    bool m_Map = false;
    // The keys are kept as pointers and not copied, so they must outlive this object; the callers
    // pass string literals.
    std::vector<std::pair<const char*, float>> m_Values;
};

}  // namespace

bool CSkeletonAnimation::GetBoneData(const char* bone, int32_t index) {
    Kit::Bone* b = m_pSkeleton ? m_pSkeleton->FindBone(bone) : nullptr;
    MapAccess m(index);
    if (!b || !m.map) return false;
    // Cleared only once both the bone and the map are known to exist, so a failed call leaves the
    // script's map as it was.
    m.map->Clear();
    const Kit::BoneData& d = *b->data;
    m.Real("length", d.length);
    m.Real("x", d.x);
    m.Real("y", d.y);
    m.Real("angle", d.rotation);
    m.Real("xscale", d.scaleX);
    m.Real("yscale", d.scaleY);
    // A root bone gets an empty parent name here, while GetBoneState leaves the key out for it.
    m.Text("parent", b->parent ? b->parent->data->name.c_str() : "");
    return true;
}
bool CSkeletonAnimation::SetBoneData(const char* bone, int32_t index) {
    // Must come before the bone lookup: converting the values can run script that releases this
    // state. The caller has to hold the state, as Released() is read from it afterwards.
    const MapNumbers m(index, {"length", "x", "y", "angle", "xscale", "yscale"});
    Kit::Bone* b = m_pSkeleton && !Released() ? m_pSkeleton->FindBone(bone) : nullptr;
    if (!b || !m.Map()) return false;
    // This is the setup data the bone refers to, not the bone's own pose. It belongs to the shared
    // skeleton data, so a change reaches the other states made from it too.
    auto* d = const_cast<Kit::BoneData*>(b->data);
    m.Get("length", &d->length);
    m.Get("x", &d->x);
    m.Get("y", &d->y);
    m.Get("angle", &d->rotation);
    m.Get("xscale", &d->scaleX);
    m.Get("yscale", &d->scaleY);
    return true;
}
bool CSkeletonAnimation::GetBoneState(const char* bone, int32_t index) {
    Kit::Bone* b = m_pSkeleton ? m_pSkeleton->FindBone(bone) : nullptr;
    MapAccess m(index);
    if (!b || !m.map) return false;
    m.map->Clear();
    m.Real("x", b->x);
    m.Real("y", b->y);
    m.Real("angle", b->rotation);
    m.Real("xscale", b->scaleX);
    m.Real("yscale", b->scaleY);
    // The world values are those of the last transform update; none is made here.
    m.Real("worldX", b->worldX);
    m.Real("worldY", b->worldY);
    m.Real("worldAngleX", b->WorldRotationX());
    m.Real("worldAngleY", b->WorldRotationY());
    m.Real("worldScaleX", b->WorldScaleX());
    m.Real("worldScaleY", b->WorldScaleY());
    m.Real("appliedAngle", b->rotation);
    if (b->parent) m.Text("parent", b->parent->data->name.c_str());
    return true;
}
bool CSkeletonAnimation::SetBoneState(const char* bone, int32_t index) {
    // As in SetBoneData, the map is read before the bone is looked up, because the conversions can
    // run script.
    const MapNumbers m(index, {"angle", "xscale", "yscale", "worldX", "worldY", "x", "y"});
    Kit::Bone* b = m_pSkeleton && !Released() ? m_pSkeleton->FindBone(bone) : nullptr;
    if (!b || !m.Map()) return false;
    m.Get("angle", &b->rotation);
    m.Get("xscale", &b->scaleX);
    m.Get("yscale", &b->scaleY);
    // Starting from the bone's present world position makes an absent key count as unchanged.
    float wx = b->worldX, wy = b->worldY;
    m.Get("worldX", &wx);
    m.Get("worldY", &wy);
    // A world position that moved by 0.01 or more wins over x and y. A map filled by GetBoneState
    // with only x altered has equal world values, so x is applied below; with worldX raised from
    // 100 to 105 the new position is converted to local x and y, and the map's own x and y are
    // ignored.
    if (std::fabs(wx - b->worldX) >= 0.01f || std::fabs(wy - b->worldY) >= 0.01f) {
        const Kit::Bone* space = b->parent ? b->parent : b;
        space->WorldToLocal(wx, wy, &b->x, &b->y);
        return true;
    }
    m.Get("x", &b->x);
    m.Get("y", &b->y);
    return true;
}

// ---- run-time attachments ----
void CSkeletonAnimation::CreateAttachment(const char* name, int32_t page, int32_t w, int32_t h, bool replace, float u,
                                          float v, float u2, float v2, float x, float y, float xs, float ys,
                                          float angle, Kit::Colour colour) {
    if (!m_pSkeleton || !name) return;
    // An index equal to the size means that the new attachment is appended; a smaller one names
    // the entry to be replaced.
    size_t at = m_Created.size();
    for (size_t i = 0; i < m_Created.size(); ++i)
        if (m_Created[i].attachment->name == name) {
            if (replace) at = i;
            else Error_Report("Custom attachment with name '%s' already exists", name);
            break;
        }
    // Each run-time attachment has its own page record and one-page atlas, both released through
    // FreeCreated. The record names a texture page directly and has no page entry.
    auto* rec = new SpineTexture;
    rec->textureId = page;
    rec->ownedElsewhere = 1;
    // When the texture page cannot be had, the attachment's own size stands in for the page size.
    const TexturePage* tp = GR_Texture_Get(page, 0, 0, 0, 1);
    const int32_t pw = tp ? tp->width : w, ph = tp ? tp->height : h;
    Kit::AtlasRegion region;
    region.name = name;
    region.width = w, region.height = h;
    region.u = u, region.v = v, region.u2 = u2, region.v2 = v2;
    // The page's coordinates are whole-texture ones: the atlas page spans the texture.
    Kit::Atlas* atlas = Kit::Atlas_CreateSingle(name, pw, ph, rec, region);
    Kit::Attachment* a = Kit::Attachment_CreateRegion(atlas, name, name);
    atlas->regions[0].u = u, atlas->regions[0].v = v, atlas->regions[0].u2 = u2, atlas->regions[0].v2 = v2;
    a->x = x, a->y = y, a->scaleX = xs, a->scaleY = ys, a->rotation = angle;
    a->width = float(w), a->height = float(h);
    a->colour = colour;
    // Has to follow the position, scale, rotation and size set above, because the corner offsets
    // are worked out from them.
    a->UpdateOffset();
    // A page record of our own: its texture is the texture page's, not a page entry's.
    if (at < m_Created.size()) {
        // Slots that show the old attachment are moved to the new one before the old is freed;
        // otherwise they would point at freed memory.
        Created old = m_Created[at];
        for (Kit::Slot& s : m_pSkeleton->slots)
            if (s.attachment == old.attachment) s.attachment = a;
        FreeCreated(old);
        m_Created[at] = Created{a, atlas};
    } else {
        m_Created.push_back(Created{a, atlas});
    }
}

void CSkeletonAnimation::CreateSpriteAttachment(const char* name, const CSprite* sprite, int32_t frame,
                                                uint32_t colour, bool replace, float x, float y, float xs, float ys,
                                                float angle, float alpha) {
    // Also guarantees that the entry count is positive, which the remainder below needs.
    if (!sprite || !sprite->m_ppEntries || sprite->m_EntryCount <= 0) {
        ConsoleChannel.Printf("ERROR: Sprite '%s' is not valid for use as an attachment\n",
                              sprite && sprite->m_pName ? sprite->m_pName : "");
        return;
    }
    // Negative frames use entry 0 and frames past the end wrap round: frame 7 of 4 entries uses
    // entry 3.
    const TexturePageEntry* e = sprite->m_ppEntries[std::max(frame, 0) % sprite->m_EntryCount];
    if (!e) return;
    // Cropping only brings a warning; the attachment is still made, from the cropped size.
    if (e->width != e->frameWidth || e->height != e->frameHeight)
        ConsoleChannel.Printf("WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n",
                              sprite->m_pName ? sprite->m_pName : "");
    const TexturePage* tp = GR_Texture_Get(e->page, 0, 0, 0, 1);
    const float tw = tp ? tp->texelWidth : 0, th = tp ? tp->texelHeight : 0;
    const Kit::Colour c{float(colour & 0xFF) / 255, float((colour >> 8) & 0xFF) / 255,
                        float((colour >> 16) & 0xFF) / 255, alpha};
    // Pixel positions on the page become fractions of the texture: an entry at x 64 and 32 wide,
    // with a texel width of 1/256, runs from 0.25 to 0.375. The position is moved back by the
    // entry's offset.
    CreateAttachment(name, e->page, e->width, e->height, replace, e->x * tw, e->y * th, (e->x + e->width) * tw,
                     (e->y + e->height) * th, x - e->xOffset, y - e->yOffset, xs, ys, angle, c);
}

bool CSkeletonAnimation::DestroyAttachment(const char* name) {
    if (!name) return false;
    for (size_t i = 0; i < m_Created.size(); ++i) {
        if (m_Created[i].attachment->name != name) continue;
        Created c = m_Created[i];
        // Slots that show the attachment are emptied before it is freed, so that none keeps a
        // pointer to it.
        if (m_pSkeleton)
            for (Kit::Slot& s : m_pSkeleton->slots)
                if (s.attachment == c.attachment) s.attachment = nullptr;
        FreeCreated(c);
        m_Created.erase(m_Created.begin() + long(i));
        return true;
    }
    return false;
}

// ---- slots under a point ----
std::vector<std::string> CSkeletonAnimation::FindSlots(float px, float py) const {
    // Tests the slots in draw order, collecting names from the back to the front, and reverses the
    // list at the end so that the topmost comes first. It uses the pose as it stands.
    std::vector<std::string> hits;
    if (!m_pSkeleton) return hits;
    std::vector<float> w;
    // Tells by the sign of a cross product on which side of the edge from a to b the point lies.
    // For the edge (0,0) to (10,0) the point (5,5) gives 5*0 - 5*10 = -50, a hit, and (5,-5) gives
    // 50, a miss. A point exactly on the edge gives 0 and misses.
    auto negative = [&](float ax, float ay, float bx, float by) {
        return (px - ax) * (by - ay) - (py - ay) * (bx - ax) < 0;
    };
    for (const Kit::Slot* s : m_pSkeleton->drawOrder) {
        const Kit::Attachment* a = s->attachment;
        if (!a) continue;
        bool hit = false;
        if (a->type == Kit::AttachmentType::Region) {
            w.resize(8);
            Kit::RegionWorldVertices(*a, *s->bone, w.data());
            hit = true;
            // The point must pass for all four edges; the remainder joins corner 3 back to corner
            // 0.
            for (int32_t i = 0; i < 4 && hit; ++i) {
                const int32_t j = (i + 1) % 4;
                hit = negative(w[size_t(i * 2)], w[size_t(i * 2 + 1)], w[size_t(j * 2)], w[size_t(j * 2 + 1)]);
            }
        } else if (a->type == Kit::AttachmentType::Mesh) {
            w.resize(a->vertices.size());
            Kit::VertexWorldVertices(*a, *s, w.data());
            // One triangle that covers the point is enough. The bound t + 2 leaves out an
            // incomplete group at the end of the index list.
            for (size_t t = 0; t + 2 < a->triangles.size() && !hit; t += 3) {
                // Indices count vertices, while w holds x and y in turn, hence the factor of 2.
                const size_t i0 = a->triangles[t] * 2u, i1 = a->triangles[t + 1] * 2u, i2 = a->triangles[t + 2] * 2u;
                hit = negative(w[i0], w[i0 + 1], w[i1], w[i1 + 1]) && negative(w[i1], w[i1 + 1], w[i2], w[i2 + 1]) &&
                      negative(w[i2], w[i2 + 1], w[i0], w[i0 + 1]);
            }
        } else if (a->type == Kit::AttachmentType::BoundingBox) {
            w.resize(a->vertices.size());
            Kit::VertexWorldVertices(*a, *s, w.data());
            const size_t n = w.size() / 2;
            // Fewer than three corners enclose nothing. The side asked for below is the opposite
            // of the one used for regions and meshes.
            hit = n >= 3;
            for (size_t i = 0; i < n && hit; ++i) {
                const size_t j = (i + 1) % n;
                hit = (px - w[i * 2]) * (w[j * 2 + 1] - w[i * 2 + 1]) - (py - w[i * 2 + 1]) * (w[j * 2] - w[i * 2]) > 0;
            }
        }
        if (hit) hits.push_back(s->data->name);
    }
    std::reverse(hits.begin(), hits.end());
    return hits;
}

// ---- collisions ----
bool CSkeletonAnimation::GetBoundingBox(CollisionBox* box, float frame, float x, float y, float xs, float ys,
                                        float angle) {
    if (!m_pBounds || !m_pSkeleton) return false;
    // No instance is handed to the update; the drawn instance only supplies the sprite, for its
    // frame rate.
    CInstance* in = g_pDrawnInstance;
    // Taken before the update, so that Released() can still be read afterwards even if an event
    // script let this state go.
    const Hold hold(this);
    Update(nullptr, in ? Sprite_Get(in->spriteIndex) : nullptr, frame, x, y, xs, ys, angle);
    // The update's event may have released this state (a script swapped the sprite): it is gone.
    if (Released() || !m_pBounds || m_pBounds->polygons.empty()) return false;
    box->left = m_pBounds->minX, box->top = m_pBounds->minY;
    box->right = m_pBounds->maxX, box->bottom = m_pBounds->maxY;
    return true;
}
bool CSkeletonAnimation::CollisionPoint(float f, float x, float y, float xs, float ys, float a, float px, float py) {
    // The result is worked out before the hold ends, so the state can be freed on return without
    // harm to the answer.
    const Hold hold(this);
    Update(nullptr, nullptr, f, x, y, xs, ys, a);
    return !Released() && m_pBounds && m_pBounds->ContainsPoint(px, py);
}
bool CSkeletonAnimation::CollisionLine(float f, float x, float y, float xs, float ys, float a, float x1, float y1,
                                       float x2, float y2) {
    const Hold hold(this);
    Update(nullptr, nullptr, f, x, y, xs, ys, a);
    return !Released() && m_pBounds && m_pBounds->IntersectsSegment(x1, y1, x2, y2);
}
bool CSkeletonAnimation::CollisionRectangle(float f, float x, float y, float xs, float ys, float a, float x1,
                                            float y1, float x2, float y2) {
    const Hold hold(this);
    Update(nullptr, nullptr, f, x, y, xs, ys, a);
    if (Released() || !m_pBounds) return false;
    const Kit::SkeletonBounds& b = *m_pBounds;
    // Tries the diagonal first and then the four sides, stopping at the first segment that meets a
    // bound.
    return b.IntersectsSegment(x1, y1, x2, y2) || b.IntersectsSegment(x1, y1, x2, y1) ||
           b.IntersectsSegment(x2, y1, x2, y2) || b.IntersectsSegment(x2, y2, x1, y2) ||
           b.IntersectsSegment(x1, y2, x1, y1);
}
bool CSkeletonAnimation::CollisionEllipse(float f, float x, float y, float xs, float ys, float a, float x1, float y1,
                                          float x2, float y2) {
    const Hold hold(this);
    Update(nullptr, nullptr, f, x, y, xs, ys, a);
    if (Released() || !m_pBounds || m_pBounds->polygons.empty()) return false;
    const Kit::SkeletonBounds& b = *m_pBounds;
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, rx = std::fabs(x2 - x1) / 2, ry = std::fabs(y2 - y1) / 2;
    // A flat ellipse has no area, and its zero radius would be a divisor below.
    if (rx <= 0 || ry <= 0) return false;
    // Only whole points in the overlap of the bounds' box and the ellipse's box are scanned. The
    // corners may come in either order, and without an overlap the loops do not run.
    const int32_t i0 = Saturate_Int32(std::max(b.minX, std::min(x1, x2)));
    const int32_t i1 = Saturate_Int32(std::min(b.maxX, std::max(x1, x2)));
    const int32_t j0 = Saturate_Int32(std::max(b.minY, std::min(y1, y2)));
    const int32_t j1 = Saturate_Int32(std::min(b.maxY, std::max(y1, y2)));
    // Bounded by the overlap of two boxes the caller keeps inside the room.
    if (int64_t(i1 - i0) * (j1 - j0) > (int64_t(1) << 24)) return false;
    // The INT32_MAX tests end the loop before the increment could overflow when a limit was
    // saturated.
    for (int32_t j = j0; j <= j1 && j < INT32_MAX; ++j)
        for (int32_t i = i0; i <= i1 && i < INT32_MAX; ++i) {
            const float dx = (float(i) - cx) / rx, dy = (float(j) - cy) / ry;
            // Points outside the ellipse are dropped before the polygon test. With radii 20 and
            // 10, a point 10 across and 5 down from the centre gives 0.25 + 0.25 = 0.5 and is
            // tested.
            if (dx * dx + dy * dy > 1) continue;
            if (b.ContainsPoint(float(i), float(j))) return true;
        }
    return false;
}
bool CSkeletonAnimation::CollisionSkeleton(CSkeletonAnimation* a, CSkeletonAnimation* b, const CInstance* ia,
                                           const CInstance* ib) {
    if (!a || !b) return false;
    auto* ca = const_cast<CInstance*>(ia);
    auto* cb = const_cast<CInstance*>(ib);
    // Either update's events may release either state.
    const Hold holdA(a), holdB(b);
    a->Update(nullptr, nullptr, ca->GetImageIndex(), ca->x, ca->y, ca->imageXScale, ca->imageYScale, ca->imageAngle);
    // The first update can release the second state, so that is checked before it is updated. Both
    // are checked again afterwards, since the second update can release either.
    if (b->Released()) return false;
    b->Update(nullptr, nullptr, cb->GetImageIndex(), cb->x, cb->y, cb->imageXScale, cb->imageYScale, cb->imageAngle);
    if (a->Released() || b->Released() || !a->m_pBounds || !b->m_pBounds) return false;
    for (const Kit::Polygon& p : b->m_pBounds->polygons) {
        const size_t n = p.vertices.size();
        // Skips polygons without a point, which would also make the remainder below divide by
        // zero.
        if (n < 2) continue;
        for (size_t i = 0; i < n; i += 2) {
            // Steps to the next x, y pair and closes the outline: with four corners n is 8, and
            // the pair at 6 joins the one at 0.
            const size_t j = (i + 2) % n;
            if (a->m_pBounds->IntersectsSegment(p.vertices[i], p.vertices[i + 1], p.vertices[j], p.vertices[j + 1]))
                return true;
        }
    }
    return false;
}
bool CSkeletonAnimation::CollisionSprite(const CSprite* sprite, const CollisionBox& box, int32_t frame,
                                         const CInstance* self, const CInstance* other) {
    // The update uses self's transform, while other supplies the placement of the sprite whose
    // mask is tested; both must be given.
    if (!sprite || sprite->m_NumFrames <= 0 || !m_pBounds) return false;
    auto* s = const_cast<CInstance*>(self);
    const Hold hold(this);
    Update(nullptr, nullptr, s->GetImageIndex(), s->x, s->y, s->imageXScale, s->imageYScale, s->imageAngle);
    if (Released() || !m_pBounds || m_pBounds->polygons.empty()) return false;
    const float l = std::max(m_pBounds->minX, box.left), r = std::min(m_pBounds->maxX, box.right);
    const float t = std::max(m_pBounds->minY, box.top), b = std::min(m_pBounds->maxY, box.bottom);
    // Both conditions are written as negated successes, so a NaN in any limit ends the test with
    // no collision. The area is limited to 2^24 points, a square of 4096 by 4096.
    if (!(l <= r && t <= b) || !(double(r - l) * double(b - t) <= double(1 << 24))) return false;
    const float ang = -other->imageAngle * 3.14159265f / 180, c = std::cos(ang), sn = std::sin(ang);
    for (int32_t j = Saturate_Int32(t); j <= Saturate_Int32(b) && j < INT32_MAX; ++j)
        for (int32_t i = Saturate_Int32(l); i <= Saturate_Int32(r) && i < INT32_MAX; ++i) {
            const float dx = float(i) - other->x, dy = float(j) - other->y;
            const float lx = (c * dx - sn * dy) / other->imageXScale + float(sprite->m_OriginX);
            const float ly = (sn * dx + c * dy) / other->imageYScale + float(sprite->m_OriginY);
            // Keeps the mask index inside the sprite. A NaN, as 0 divided by a zero scale gives,
            // fails the comparisons and is skipped too.
            if (!(lx >= 0 && ly >= 0 && lx < float(sprite->m_Width) && ly < float(sprite->m_Height))) continue;
            const int32_t mx = int32_t(lx), my = int32_t(ly);
            const uint8_t* bits = sprite->GetMaskBits(frame);
            // Mask rows are padded to whole bytes, with the leftmost pixel in the highest bit. For
            // a width of 20 a row takes 3 bytes, so pixel (10, 2) is in byte 2*3 + 1 = 7 under the
            // bit 0x20.
            if (!bits || !(bits[my * ((sprite->m_Width + 7) >> 3) + (mx >> 3)] & (0x80 >> (mx & 7)))) continue;
            if (m_pBounds->ContainsPoint(float(i), float(j))) return true;
        }
    return false;
}

bool CSprite::FindSkeletonSlot(CInstance* instance, int32_t list, float px, float py) const {
    if (m_Type != SPRITE_TYPE_SKELETAL || !m_pSkeletonData) return false;
    CDsList* l = DsList_Get(list);
    if (!l) return false;
    // Emptied before the search, so a search without hits leaves an empty list.
    l->Clear();
    CSkeletonAnimation* s = instance ? Guard_Resolved(instance->skeleton) : nullptr;
    const bool temporary = !s;
    // An instance without a state, or no instance at all, gets a state made for this one search.
    if (temporary) s = new CSkeletonAnimation(m_pSkeletonData);
    const CSkeletonAnimation::Hold hold(s);
    float frame = instance ? instance->GetImageIndex() : 0;
    const float L = s->GetAnimationFrames(this, 0);
    // Brings the image index into the animation's length; a length of 0 leaves it as it is.
    if (L > 0) frame = FloatWrap(frame, L);
    if (instance) s->Update(instance, this, frame, instance->x, instance->y, instance->imageXScale,
                            instance->imageYScale, instance->imageAngle);
    // The update's event may have changed the list or the state: look both up again.
    l = DsList_Get(list);
    // An instance whose state was swapped or released during the update ends the search here, with
    // the list already emptied.
    if (!temporary && (instance->skeleton != s || s->Released())) return false;
    if (l)
        for (const std::string& name : s->FindSlots(px, py)) {
            RValue v{};
            RValue_SetString(&v, name.c_str());
            l->Add(&v);
            RValue_Free(&v);
        }
    // The hold is still active, so this only marks the state; it is destroyed when the hold ends
    // on return.
    if (temporary) CSkeletonAnimation::Release(s);
    return true;
}
