// The skeleton kit: skeleton data read from our JSON schema and atlas text (both documented in
// Kit_Format.md beside this file), the posed skeleton, animation tracks with crossfades, bounding
// polygons and convex clipping. Every text is untrusted: indices, counts and references are checked
// while reading, and a bad text leaves the reader's error and no data.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Kit {

// Bones are posed with y growing downwards when this is on (the run-time turns it on before posing).
extern bool g_YDown;

struct Colour {
    float r = 1, g = 1, b = 1, a = 1;
};

enum class TransformMode : uint8_t { Normal, OnlyTranslation, NoRotationOrReflection, NoScale, NoScaleOrReflection };
enum class BlendMode : uint8_t { Normal, Additive, Multiply, Screen };
enum class AttachmentType : uint8_t { Region, Mesh, BoundingBox, Clipping };

// ---- atlas ----
struct AtlasPage {
    std::string name;
    int32_t width = 0, height = 0;
    void* rendererObject = nullptr;  // the run-time's texture record
};
struct AtlasRegion {
    std::string name;
    int32_t page = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
    float u = 0, v = 0, u2 = 1, v2 = 1;
};
struct Atlas;
// Called for every page line while an atlas is read, and for every page when it is disposed.
using PageCreate = void (*)(AtlasPage* page, const char* path);
using PageDispose = void (*)(AtlasPage* page);
void SetPageCallbacks(PageCreate create, PageDispose dispose);
struct Atlas {
    std::vector<AtlasPage> pages;
    std::vector<AtlasRegion> regions;
    // The first region of each name, so that reading a long text stays linear.
    std::unordered_map<std::string, size_t> regionIndex;
    ~Atlas();
    const AtlasRegion* FindRegion(const char* name) const;
};
// Null (with the error text) when the text is malformed.
Atlas* Atlas_Create(const char* text, int32_t length, const char* directory, std::string* error);
// An atlas of one page and one region, for attachments made at run time.
Atlas* Atlas_CreateSingle(const char* pageName, int32_t pageWidth, int32_t pageHeight, void* rendererObject,
                          const AtlasRegion& region);

// ---- data ----
struct BoneData {
    std::string name;
    int32_t parent = -1;
    float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    TransformMode mode = TransformMode::Normal;
};
struct SlotData {
    std::string name;
    int32_t bone = 0;
    Colour colour;
    bool hasDark = false;
    Colour dark{0, 0, 0, 0};
    std::string attachment;  // empty: none
    BlendMode blend = BlendMode::Normal;
};
struct Attachment {
    AttachmentType type = AttachmentType::Region;
    std::string name, path;
    const Atlas* atlas = nullptr;
    int32_t region = -1;  // in atlas->regions
    Colour colour;
    // region
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, width = 0, height = 0;
    float offset[8] = {};
    float uvs[8] = {};
    // mesh, bounding box, clipping: vertices in the slot bone's space
    std::vector<float> vertices;
    std::vector<float> meshUVs;
    std::vector<uint16_t> triangles;
    int32_t endSlot = -1;  // clipping
    void UpdateOffset();
    const AtlasPage* Page() const;
};
struct SkinEntry {
    int32_t slot;
    std::string name;
    Attachment* attachment;
};
struct Skin {
    std::string name;
    std::vector<SkinEntry> entries;
    // (slot, name) to its entry, so that filling and combining skins stay linear in their entries.
    std::unordered_map<std::string, size_t> entryIndex;
    Attachment* Get(int32_t slot, const std::string& name) const;
    void Set(int32_t slot, const std::string& name, Attachment* attachment);
    void AddSkin(const Skin& other);
};
struct EventData {
    std::string name;
    int32_t intValue = 0;
    float floatValue = 0;
    std::string stringValue;
    bool hasString = false;
};
struct Event {
    const EventData* data = nullptr;
    float time = 0;
    int32_t intValue = 0;
    float floatValue = 0;
    std::string stringValue;
    bool hasString = false;
};
enum class TimelineType : uint8_t { Rotate, Translate, Scale, Shear, Attachment, Colour, Event };
struct Timeline {
    TimelineType type = TimelineType::Rotate;
    int32_t target = 0;           // bone or slot index
    std::vector<float> times;
    std::vector<float> values;    // per frame: 1 (rotate), 2 (translate, scale, shear) or 4 (colour) values
    std::vector<uint8_t> stepped; // per frame: hold this frame's value until the next
    std::vector<std::string> names; // attachment frames; empty: none
    std::vector<Event> events;
    int32_t Stride() const;
};
struct Animation {
    std::string name;
    float duration = 0;
    std::vector<Timeline> timelines;
};
struct SkeletonData {
    std::vector<BoneData> bones;
    std::vector<SlotData> slots;
    std::vector<std::unique_ptr<Skin>> skins;
    std::vector<std::unique_ptr<Attachment>> attachments;  // owned; skins point into these
    std::vector<std::unique_ptr<EventData>> events;
    std::vector<std::unique_ptr<Animation>> animations;
    Skin* defaultSkin = nullptr;
    // Name to index, filled as the reader adds bones, slots and events (a text's look-ups stay
    // constant time, so a long text reads in linear time).
    std::unordered_map<std::string, int32_t> boneIndex, slotIndex;
    std::unordered_map<std::string, const EventData*> eventByName;
    // The first skin and animation of each name.
    std::unordered_map<std::string, Skin*> skinByName;
    std::unordered_map<std::string, Animation*> animationByName;
    int32_t FindBone(const char* name) const;
    int32_t FindSlot(const char* name) const;
    Skin* FindSkin(const char* name) const;
    Animation* FindAnimation(const char* name) const;
};
// Null (with the error text) when the skeleton text is malformed or names what the atlas lacks.
SkeletonData* SkeletonData_Read(const char* text, int32_t length, const Atlas* atlas, std::string* error);
// A region attachment on an atlas's first region.
Attachment* Attachment_CreateRegion(const Atlas* atlas, const char* name, const char* path);

// ---- skeleton ----
struct Skeleton;
struct Bone {
    const BoneData* data = nullptr;
    Bone* parent = nullptr;
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;
    void SetToSetupPose();
    void UpdateWorldTransform(const Skeleton& skeleton);
    float WorldRotationX() const;
    float WorldRotationY() const;
    float WorldScaleX() const;
    float WorldScaleY() const;
    void WorldToLocal(float wx, float wy, float* lx, float* ly) const;
};
struct Slot {
    const SlotData* data = nullptr;
    Bone* bone = nullptr;
    Colour colour;
    Colour dark;
    const Attachment* attachment = nullptr;
    void SetToSetupPose(const Skeleton& skeleton, int32_t index);
};
struct Skeleton {
    const SkeletonData* data = nullptr;
    std::vector<Bone> bones;
    std::vector<Slot> slots;
    std::vector<Slot*> drawOrder;
    const Skin* skin = nullptr;
    Colour colour;
    float x = 0, y = 0, scaleX = 1, scaleY = 1;
    explicit Skeleton(const SkeletonData* data);
    Skeleton(const Skeleton&) = delete;
    Skeleton& operator=(const Skeleton&) = delete;
    void UpdateWorldTransform();
    void SetBonesToSetupPose();
    void SetSlotsToSetupPose();
    Bone* FindBone(const char* name);
    Slot* FindSlot(const char* name);
    int32_t FindSlotIndex(const char* name) const;
    // The skin's attachment, else the data's default skin's.
    const Attachment* GetAttachment(int32_t slot, const std::string& name) const;
    void SetSkin(const Skin* newSkin);
    bool SetSkinByName(const char* name);
};
// The world vertices of a region's four corners (stride 2) or of a vertex attachment's vertices.
void RegionWorldVertices(const Attachment& region, const Bone& bone, float* out);
void VertexWorldVertices(const Attachment& attachment, const Slot& slot, float* out);

// ---- animation state ----
void Animation_Apply(const Animation& animation, Skeleton& skeleton, float lastTime, float time, bool loop,
                     float alpha, bool first, std::vector<Event>* events);
struct AnimationStateData {
    const SkeletonData* data;
    float defaultMix = 0;
    struct Mix {
        const Animation* from;
        const Animation* to;
        float duration;
    };
    std::vector<Mix> mixes;
    explicit AnimationStateData(const SkeletonData* d) : data(d) {}
    void SetMix(const Animation* from, const Animation* to, float duration);
    float GetMix(const Animation* from, const Animation* to) const;
};
struct TrackEntry {
    const Animation* animation = nullptr;
    int32_t trackIndex = 0;
    bool loop = false;
    float trackTime = 0, trackLast = -1;
    float mixTime = 0, mixDuration = 0;
    std::unique_ptr<TrackEntry> mixingFrom;
};
enum class EventType : int32_t { Start = 0, Interrupt = 1, End = 2, Complete = 3, Dispose = 4, Event = 5 };
struct AnimationState;
using StateListener = void (*)(AnimationState* state, EventType type, TrackEntry* entry, const Event* event);
struct AnimationState {
    const AnimationStateData* data;
    std::vector<std::unique_ptr<TrackEntry>> tracks;
    void* rendererObject = nullptr;
    StateListener listener = nullptr;
    std::vector<std::pair<int32_t, Event>> queued;  // events of the last apply, delivered after it
    explicit AnimationState(const AnimationStateData* d) : data(d) {}
    TrackEntry* GetCurrent(int32_t track) const;
    TrackEntry* SetAnimation(int32_t track, const Animation* animation, bool loop);
    TrackEntry* SetEmptyAnimation(int32_t track, float mixDuration);
    void ClearTrack(int32_t track);
    void Update(float delta);
    // Poses the skeleton from every track, then hands the events it passed to the listener.
    void Apply(Skeleton& skeleton);
};
// The animation with no timelines that empty tracks and crossfades to nothing use.
const Animation* EmptyAnimation();

// ---- bounds ----
struct Polygon {
    std::vector<float> vertices;
};
struct SkeletonBounds {
    std::vector<const Attachment*> boxes;
    std::vector<Polygon> polygons;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    void Update(const Skeleton& skeleton, bool updateAabb);
    bool ContainsPoint(float x, float y) const;
    bool IntersectsSegment(float x1, float y1, float x2, float y2) const;
    static bool PolygonContainsPoint(const Polygon& polygon, float x, float y);
    static bool PolygonIntersectsSegment(const Polygon& polygon, float x1, float y1, float x2, float y2);
};

// ---- clipping ----
struct SkeletonClipping {
    const Attachment* clip = nullptr;
    std::vector<float> polygon;  // world, clockwise on screen
    std::vector<float> clippedVertices, clippedUVs;
    std::vector<uint16_t> clippedTriangles;
    void ClipStart(const Slot& slot, const Attachment& clip);
    // Ends the clip when the slot of that index is where the clipping attachment ends it.
    void ClipEnd(int32_t slotIndex);
    void ClipEnd();
    bool IsClipping() const { return clip != nullptr; }
    // Clips the triangles against the convex clip polygon into the clipped arrays.
    void ClipTriangles(const float* vertices, const uint16_t* triangles, int32_t triangleCount, const float* uvs);
};

}  // namespace Kit
