// Skeletal sprites: a sprite's skeleton data (atlas, skeleton and pages, shared by the sprite and
// every state made from it), an instance's skeleton state (skeleton, tracks, bounds, run-time
// attachments), its frame-driven update with the Animation Update and Animation Event events, the
// drawing of skeletons, and the queries and collision tests on a state.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Animation/Kit/Kit.h"
#include "Files/Code/Code_Guard.h"
#include "Platform/ScriptObject.h"

class CInstance;
class CSprite;
class CSkeletonAnimation;
struct CollisionBox;
struct TexturePageEntry;

// One atlas page's texture: a page entry of the sprite, or a texture page of our own.
struct SpineTexture {
    TexturePageEntry* entry = nullptr;
    int32_t textureId = -1;
    uint8_t ownedElsewhere = 0;
};

// Shared by a sprite and every state made from it, and reached by built-ins through either: freed by
// the guard when the last reference goes.
class CSkeletonAnimationData : public GuardedRecord {
public:
    Kit::Atlas* m_pAtlas = nullptr;
    Kit::SkeletonData* m_pSkeletonData = nullptr;
    bool m_Reader = false;  // the skeleton text was read against the atlas
    Kit::SkeletonClipping* m_pClipper = nullptr;
    bool m_Premultiplied = false;

    CSkeletonAnimationData() = default;
    CSkeletonAnimationData(const CSkeletonAnimationData&) = delete;
    CSkeletonAnimationData& operator=(const CSkeletonAnimationData&) = delete;
    bool IsValid() const { return m_pAtlas && m_Reader && m_pSkeletonData; }
    // Reads the two texts; pages with entries take the sprite's entry i for page i.
    bool Load(const char* skeleton, int32_t skeletonLength, const char* atlas, int32_t atlasLength,
              const char* directory);
    bool LoadFiles(const char* name, const char* directory);

    // The sprite holds one reference, every state made from the data another.
    void AddRef() { ++m_Refs; }
    void Release();

    int32_t GetAtlasPageCount() const;
    int32_t GetAtlasPageTexture(int32_t n) const;
    bool IsPremultiplied() const { return m_Premultiplied; }
    float FirstAnimationDuration() const;

    void Draw(uint32_t colour, float frame, float x, float y, float xs, float ys, float angle, float alpha);
    void DrawAnimation(const char* animation, const char* skin, uint32_t colour, CInstance* instance, float frame,
                       float x, float y, float xs, float ys, float angle, float alpha);
    void DrawTime(const char* animation, const char* skin, uint32_t colour, float time, float x, float y, float xs,
                  float ys, float angle, float alpha);
    void DrawInstance(const CSkeletonAnimation* source, const char* animation, const char* skin, uint32_t colour,
                      float frame, float x, float y, float xs, float ys, float angle, float alpha);
    void DrawCollision(const char* animation, const CSprite* sprite, float frame, float x, float y, float xs, float ys,
                       float angle);
    void DrawSkeleton(Kit::Skeleton* skeleton, uint32_t colour, float alpha);
    void DrawBounds(const Kit::SkeletonBounds* bounds);

protected:
    ~CSkeletonAnimationData() override;

private:
    int32_t m_Refs = 1;
};

class CSkeletonAnimation;

constexpr int32_t OBJECT_KIND_SKELETONSKIN = 23;

// A skin combined at run time from named skins of one skeleton (skeleton_skin_create). States that
// wear it count their uses and keep it in the global object set; it holds a reference on the
// skeleton data because its entries are the data's attachments, indexed by the data's slots.
class CSkeletonSkinRef : public CScriptObject {
public:
    CSkeletonSkinRef(CSkeletonAnimation* state, const char* name, const std::vector<std::string>& names);
    Kit::Skin* m_pSkin = nullptr;
    bool m_OwnsSkin = true;
    int32_t m_UseCount = 0;
    CSkeletonAnimationData* m_pData = nullptr;
    void PrepareFree() override;
    void Free(bool flag) override;
    void FreeOnGCThread(bool flag, GCDeferredContext* context) override;
};

// An instance's state, reached through the instance by built-ins (which resolve it through the
// guard) and by the draw and collision walks (which hold it across the updates that run script).
class CSkeletonAnimation : public GuardedRecord {
public:
    float m_LastFrame = 0;
    int32_t m_LastDirection = 0;
    bool m_DrawCollision = false;
    bool m_NeedsUpdate = true;
    float m_LastAngle = 0;
    Kit::Skeleton* m_pSkeleton = nullptr;
    Kit::SkeletonBounds* m_pBounds = nullptr;
    const Kit::Animation* m_pCurrentAnimation = nullptr;
    Kit::AnimationState* m_pState = nullptr;
    Kit::AnimationStateData* m_pStateData = nullptr;
    CSkeletonAnimationData* m_pData = nullptr;  // a reference: the sprite may go first
    struct Created {
        Kit::Attachment* attachment;
        Kit::Atlas* atlas;
    };
    std::vector<Created> m_Created;
    CSkeletonSkinRef* m_pSkinRef = nullptr;
    // Frees a run-time attachment with its one-page atlas and that page's record.
    static void FreeCreated(const Created& created);

    explicit CSkeletonAnimation(CSkeletonAnimationData* data);
    CSkeletonAnimation(const CSkeletonAnimation&) = delete;
    CSkeletonAnimation& operator=(const CSkeletonAnimation&) = delete;
    // Marks the state released and frees it through the guard now, or when the last update or hold
    // on it ends.
    static void Release(CSkeletonAnimation* state);
    // Keeps a state alive across a call that updates it: the update's event scripts may swap the
    // sprite or otherwise release the state, which then goes when the hold ends. After the update
    // the holder asks Released() and treats a released state as gone.
    class Hold {
    public:
        explicit Hold(CSkeletonAnimation* state) : m_State(state) {
            if (m_State) ++m_State->m_Holds;
        }
        ~Hold() {
            if (m_State && --m_State->m_Holds == 0 && m_State->m_Busy == 0 && m_State->m_ReleasePending)
                m_State->Destroy();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        // Releases the held state when the hold ends (it is held, so Release could only mark it).
        void ReleaseAtEnd() {
            if (m_State) m_State->m_ReleasePending = true;
        }

    private:
        CSkeletonAnimation* m_State;
    };
    bool Released() const { return m_ReleasePending; }

    bool SetAnimation(const char* name, bool loop, CInstance* instance) {
        return SetAnimationOnTrack(name, 0, loop, instance);
    }
    bool SetAnimationOnTrack(const char* name, int32_t track, bool loop, CInstance* instance);
    void SetSkinByName(const char* name);
    // Wears a combined skin; one made from another skeleton's data is refused.
    bool SetSkin(CSkeletonSkinRef* ref);
    // Makes this state (built from the same data) a copy of the other: tracks entry by entry (times,
    // crossfades, loop flags), mixes, skin, run-time attachments, bones, slots (attachments, colours,
    // draw order), the collision flag and the last pose. No event is delivered: no script runs.
    void CopyFrom(const CSkeletonAnimation* other);
    // Every slot shows what the other state's slot of that index shows (same data).
    void ShowAttachmentsOf(const CSkeletonAnimation* other);
    void SetAttachment(const char* slot, const char* attachment, bool skipSkins);
    void SetMix(const char* from, const char* to, float duration);
    void ClearTrack(int32_t track);
    void Update(CInstance* instance, const CSprite* sprite, float frame, float x, float y, float xs, float ys,
                float angle);

    // queries
    const char* GetAnimationName(int32_t track) const;
    const char* GetSkinName() const;
    float GetAnimationFrames(const CSprite* sprite = nullptr, int32_t track = 0) const;
    float GetFrame(int32_t track) const;
    void SetFrame(int32_t track, float frame);
    bool IsLooping(int32_t track) const;
    bool IsFinished(int32_t track) const;
    float GetAnimationDuration(const char* name) const;
    int32_t GetAnimationFrameCount(const char* name) const;
    std::vector<float> GetEventFrames(const char* animation, const char* event) const;
    const char* GetAttachmentName(const char* slot) const;
    bool HasAttachment(const char* slot, const char* attachment, bool skipSkins) const;
    void SetSlotColour(const char* slot, uint32_t colour);
    void SetSlotAlpha(const char* slot, float alpha);
    uint32_t GetSlotColour(const char* slot) const;
    float GetSlotAlpha(const char* slot) const;
    bool GetMinMax(float* minX, float* minY, float* maxX, float* maxY);
    int32_t GetBoundsCount();
    bool GetBounds(int32_t n, std::string* name, std::vector<float>* points);
    void CreateAttachment(const char* name, int32_t page, int32_t w, int32_t h, bool replace, float u, float v,
                          float u2, float v2, float x, float y, float xs, float ys, float angle, Kit::Colour colour);
    void CreateSpriteAttachment(const char* name, const CSprite* sprite, int32_t frame, uint32_t colour, bool replace,
                                float x, float y, float xs, float ys, float angle, float alpha);
    bool DestroyAttachment(const char* name);
    // Slot names whose attachments cover the point, topmost first.
    std::vector<std::string> FindSlots(float px, float py) const;
    bool GetBoneData(const char* bone, int32_t map);
    bool SetBoneData(const char* bone, int32_t map);
    bool GetBoneState(const char* bone, int32_t map);
    bool SetBoneState(const char* bone, int32_t map);

    // collisions, each after an update with the given frame and transform
    bool GetBoundingBox(CollisionBox* box, float imageIndex, float x, float y, float xscale, float yscale,
                        float angle);
    bool CollisionPoint(float imageIndex, float x, float y, float xscale, float yscale, float angle, float px,
                        float py);
    bool CollisionRectangle(float imageIndex, float x, float y, float xscale, float yscale, float angle, float x1,
                            float y1, float x2, float y2);
    bool CollisionEllipse(float imageIndex, float x, float y, float xscale, float yscale, float angle, float x1,
                          float y1, float x2, float y2);
    bool CollisionLine(float imageIndex, float x, float y, float xscale, float yscale, float angle, float x1,
                       float y1, float x2, float y2);
    static bool CollisionSkeleton(CSkeletonAnimation* a, CSkeletonAnimation* b, const CInstance* ia,
                                  const CInstance* ib);
    bool CollisionSprite(const CSprite* sprite, const CollisionBox& box, int32_t frame, const CInstance* self,
                         const CInstance* other);
    // Frames of the animation on track 0 (for the drawing and image-index code).
    float GetAnimationFrames() { return GetAnimationFrames(nullptr, 0); }

protected:
    ~CSkeletonAnimation() override;

private:
    // Hands the state to the guard, once: a released state that a built-in still holds may be held
    // and updated again before the guard frees it.
    void Destroy() {
        if (m_Destroyed) return;
        m_Destroyed = true;
        Guard_Destroy(this);
    }
    void Pose(float angle);
    // The attachment of ours that stands for the other state's: the data's own as it is, a run-time
    // one by its name among ours (none when we have no such).
    const Kit::Attachment* OwnAttachmentFor(const CSkeletonAnimation* other, const Kit::Attachment* a) const;
    void ReleaseSkinRef();
    int32_t m_Busy = 0;          // updates running scripts from inside this state
    int32_t m_Holds = 0;         // callers keeping the state alive across an update
    bool m_ReleasePending = false;
    bool m_Destroyed = false;
};

// The frame rate the skeletal frames count in: the sprite's playback speed when it counts in frames
// per second of its own, else the game speed.
float SkeletonAnimation_FrameRate(const CSprite* sprite);
// One atlas page as a skeletal record describes it.
struct SkeletonPage {
    int32_t width, height, word;
};
// Skeleton data from the restored texts and the atlas pages (page i draws from entry i; a page
// without an entry draws from the inline PNG `image`, of at most `imageLength` bytes, when one is
// given); null when the data is not complete (Spine_LastError says why).
CSkeletonAnimationData* SkeletonData_Create(const char* skeleton, int32_t skeletonLength, const char* atlas,
                                            int32_t atlasLength, const SkeletonPage* pages, int32_t pageCount,
                                            TexturePageEntry* const* entries, const uint8_t* image = nullptr,
                                            uint32_t imageLength = 0);
void SkeletonData_Delete(CSkeletonAnimationData* data);
// Skeleton data from a ".json" file of the save area or bundle (its atlas beside it); null when
// not complete.
CSkeletonAnimationData* SkeletonData_CreateFromFile(const char* name);
// The size of the data's skeleton in its setup pose; false when it has no bounds.
bool SkeletonData_Measure(CSkeletonAnimationData* data, int32_t* width, int32_t* height);
const char* Spine_LastError();
void Spine_SetLastError(const char* text);
// The length in seconds of the data's first animation, 0 for none.
float SkeletonData_FirstAnimationDuration(const CSkeletonAnimationData* data);
// The atlas pages of skeleton data and the texture page each is drawn from (-1 for a page without a
// valid texture): what prefetching and flushing a skeletal sprite walk.
int32_t SkeletonData_GetAtlasPageCount(CSkeletonAnimationData* data);
int32_t SkeletonData_GetAtlasPageTexture(CSkeletonAnimationData* data, int32_t page);
void SkeletonData_Draw(CSkeletonAnimationData* data, uint32_t colour, float frame, float x, float y, float xscale,
                       float yscale, float angle, float alpha);

// Whether skeleton drawing sets each slot's blend mode (off at start).
extern bool g_SkeletonBlendModes;
