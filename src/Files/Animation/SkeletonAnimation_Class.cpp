// Skeleton data and skeleton state: loading from records and files, the page textures, the update
// that turns frames into track time, the Animation Update and Animation Event events, and drawing.
#include "Files/Animation/SkeletonAnimation_Class.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/ShapesM.h"
#include "Files/Graphics_API/Image_Main.h"
#include "Files/IO/LoadSave.h"
#include "Files/Object/Object_Event.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_Registry.h"
#include "Platform/FrameRateTimer.h"
#include "Platform/Instance.h"
#include "Platform/MethodObject.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Files/Sprite/Sprite_Main.h"

// Turns sprite skeleton records or files into reference-counted data, plays that data in
// per-instance states, and draws the posed result. Reading an atlas text calls CreateTexture for
// each page, which takes its texture from records prepared in file-wide variables or from image
// files, so those variables must be set before the read and cleared after it. Each update converts
// a frame number into track time, applies the tracks, runs the instance's events and then poses
// bones and bounds; drawing walks the posed slots afterwards. Events run scripts that can release
// the state being walked, so busy and hold counts postpone its destruction. States and combined
// skins each hold a reference on the data they point into.
bool g_SkeletonBlendModes = false;

namespace {

constexpr int32_t kEventAnimationUpdate = 58;
constexpr int32_t kEventAnimationEvent = 59;

// The text of the last failed load, cut to 511 characters and a terminator. A later successful
// load does not clear it.
char s_SpineError[512] = "";

// The pages a record prepares before its atlas text is read; page i takes entry i, extra pages the
// last one. Records of formats 0 and 1 carry their one page's image inline instead of an entry.
struct PreparedPages {
    // While this is not empty, CreateTexture takes its prepared branch and reads no page files.
    // SkeletonData_Create fills it just before the atlas is read and resets it straight after, so
    // the borrowed entry and image pointers do not outlive that call.
    std::vector<SkeletonPage> pages;
    std::vector<TexturePageEntry*> entries;
    size_t next = 0;
    const uint8_t* image = nullptr;  // PNG bytes, read up to the image's own end
    uint32_t imageLength = 0;
    bool imageTried = false;
    int32_t imageTexture = -1;
} s_Prepared;

// Page files an atlas of a ".json" skeleton may read: a text naming more, or images adding up to
// more pixels, is refused with the reason below rather than read on.
constexpr int32_t kMaxFilePages = 32;
// The limit is inclusive and covers all page files of one atlas together: 4096 * 4096 * 4 bytes is
// exactly 64 MB and still passes, but leaves no room for a second page.
constexpr uint64_t kMaxFilePageBytes = uint64_t(64) << 20;  // decoded RGBA: one 4096 x 4096 page
struct FilePages {
    int32_t count = 0;
    uint64_t bytes = 0;
    std::string error;
} s_FilePages;

// Set only around the deletion of an atlas that owns its page textures. Atlases made at run time
// are deleted with it off, so DisposeTexture leaves their page records to FreeCreated.
bool s_ReleasingTextures = false;

// A texture of the decoded image's own size (whatever the atlas text declared); -1 when the bytes
// are no image, kOverBudget (without decoding) when the image is past `budget` bytes of pixels.
constexpr int32_t kOverBudget = -2;
int32_t TextureFromPNG(const uint8_t* bytes, uint32_t length, int32_t* w, int32_t* h, uint64_t budget) {
    // The size is taken before decoding, so an image over the budget is turned away without
    // allocating its pixels. The 64-bit product avoids overflow, and since callers pass at most 64
    // MB, the int32 byte count given to the texture call further down fits as well.
    if (!GetPNGSize(bytes, length, w, h)) return -1;
    if (uint64_t(*w) * uint64_t(*h) * 4 > budget) return kOverBudget;
    // A buffer of its own: the shared PNG slot is not ours to free.
    uint8_t* pixels = DecodePNGToBuffer(bytes, length, w, h);
    if (!pixels) return -1;
    const int32_t id = GR_Texture_CreateFromPixels(*w, *h, pixels, *w * *h * 4);
    MM_Free(pixels);
    return id;
}

// Runs once for each page line while the kit reads an atlas, and attaches a SpineTexture record to
// the page. A page left without a record or texture is no load error here: TextureOfPage later
// returns false for it and its slots are not drawn.
void CreateTexture(Kit::AtlasPage* page, const char* path) {
    if (!s_Prepared.pages.empty()) {
        const size_t i = s_Prepared.next;
        auto* rec = new SpineTexture;
        rec->entry = s_Prepared.entries[i];
        page->rendererObject = rec;
        page->width = s_Prepared.pages[i].width;
        page->height = s_Prepared.pages[i].height;
        // The index stops at the last prepared page, so with two prepared pages and three atlas
        // pages the atlas pages take entries 0, 1 and 1.
        if (s_Prepared.next + 1 < s_Prepared.pages.size()) ++s_Prepared.next;
        if (s_Prepared.image && !rec->entry) {
            // The inline image, decoded once: the first page owns its texture, extra pages share it.
            int32_t w = 0, h = 0;
            // The flag is set before the attempt, so a broken image is decoded once and not again
            // for each extra page. After such a failure every page sharing the image gets texture
            // -1.
            if (!s_Prepared.imageTried) {
                s_Prepared.imageTried = true;
                // The clamp turns kOverBudget (-2) into -1. DisposeTexture treats any id other
                // than -1 as a texture to free, so -2 must not reach a record.
                s_Prepared.imageTexture =
                    std::max(TextureFromPNG(s_Prepared.image, s_Prepared.imageLength, &w, &h, kMaxFilePageBytes), -1);
                if (s_Prepared.imageTexture >= 0) {
                    page->width = w;
                    page->height = h;
                }
            } else if (s_Prepared.imageTexture >= 0) {
                // Marks the record as borrowing the first page's texture. Without it
                // DisposeTexture would free the same texture once for each page.
                rec->ownedElsewhere = 1;
                if (const TexturePage* tp = GR_Texture_Get(s_Prepared.imageTexture, 0, 0, 0, 1))
                    page->width = tp->width, page->height = tp->height;
            }
            rec->textureId = s_Prepared.imageTexture;
        }
        return;
    }
    // A page file: the save area first, then the bundle (both refuse paths that leave them).
    if (!s_FilePages.error.empty()) return;
    // The count goes up before any file is opened, so missing files count too. The 33rd page line
    // is the first one refused.
    if (++s_FilePages.count > kMaxFilePages) {
        s_FilePages.error = "the atlas names more than " + std::to_string(kMaxFilePages) + " page files";
        return;
    }
    uint32_t length = 0;
    uint8_t* bytes = LoadSave_ReadSaveFile(path, &length);
    if (!bytes) bytes = LoadSave_ReadBundleFile(path, &length);
    if (!bytes) return;
    int32_t w = 0, h = 0;
    // The budget is what earlier pages left over: after one 2048 x 2048 page (16 MB) the next may
    // take up to 48 MB. The subtraction cannot go below zero, because a page is added to the sum
    // only after it fitted.
    const int32_t id = TextureFromPNG(bytes, length, &w, &h, kMaxFilePageBytes - s_FilePages.bytes);
    MM_Free(bytes);
    if (id == kOverBudget)
        s_FilePages.error = "the atlas page images hold more than " + std::to_string(kMaxFilePageBytes >> 20) +
                            " MB of pixels";
    if (id < 0) return;
    // Charged with the decoded size and only for pages that became textures; files that are
    // missing or are no image cost nothing.
    s_FilePages.bytes += uint64_t(w) * uint64_t(h) * 4;
    auto* rec = new SpineTexture;
    rec->textureId = id;
    page->rendererObject = rec;
    page->width = w;
    page->height = h;
}

// The kit calls this for each page of an atlas being deleted. It frees the texture unless another
// record owns it, then the record, and clears the pointer so that a second call finds nothing to
// do. Textures reached through a texture page entry have id -1 here only if no id was given to the
// record.
void DisposeTexture(Kit::AtlasPage* page) {
    if (!s_ReleasingTextures) return;
    auto* rec = static_cast<SpineTexture*>(page->rendererObject);
    if (!rec) return;
    if (rec->textureId != -1 && !rec->ownedElsewhere) GR_Texture_Free(rec->textureId);
    delete rec;
    page->rendererObject = nullptr;
}

// Constructed during static initialisation, so the kit has both callbacks before the running
// program reads its first atlas.
struct CallbacksInstaller {
    CallbacksInstaller() { Kit::SetPageCallbacks(CreateTexture, DisposeTexture); }
} s_Installer;

// The texture and the page-to-texture coordinate mapping of an attachment's page.
struct PageTexture {
    TextureObject* texture = nullptr;
    float u0 = 0, v0 = 0, uw = 1, vh = 1;
};
// Fills the mapping from page coordinates (0 to 1) to coordinates in the real texture. False means
// there is nothing to draw with, and the caller skips the slot.
bool TextureOfPage(const Kit::AtlasPage* page, PageTexture* out) {
    const auto* rec = page ? static_cast<const SpineTexture*>(page->rendererObject) : nullptr;
    if (!rec) return false;
    if (rec->entry) {
        const TexturePageEntry* e = rec->entry;
        if (GR_TPE_IsUnmapped(e)) return false;
        TexturePage* p = GR_Texture_Get(e->page, 0, 0, 0, 1);
        if (!p || !p->texture) return false;
        out->texture = p->texture;
        // The page can be a rectangle inside a larger texture. With x = 512, width = 256 and a
        // texel width of 1/1024, u0 is 0.5 and uw 0.25, so a page coordinate of 0.5 lands at
        // 0.625.
        out->u0 = float(e->x) * p->texelWidth;
        out->v0 = float(e->y) * p->texelHeight;
        out->uw = float(e->width) * p->texelWidth;
        out->vh = float(e->height) * p->texelHeight;
        return true;
    }
    if (rec->textureId < 0) return false;
    TexturePage* p = GR_Texture_Get(rec->textureId, 0, 0, 0, 1);
    if (!p || !p->texture) return false;
    out->texture = p->texture;
    // A texture of the page's own starts at 0, so the default u0 and v0 stay. The scale is 1 when
    // page and texture have the same width.
    out->uw = float(page->width) * p->texelWidth;
    out->vh = float(page->height) * p->texelHeight;
    return true;
}

CInstance* DrawnInstance() { return g_pDrawnInstance; }

}  // namespace

// ---- the data ----
CSkeletonAnimationData::~CSkeletonAnimationData() {
    delete m_pSkeletonData;
    delete m_pClipper;
    s_ReleasingTextures = true;
    delete m_pAtlas;
    s_ReleasingTextures = false;
}

// Gives back one reference. States and combined skins take their own with AddRef, so data whose
// sprite has gone stays alive until the last of them lets go.
void CSkeletonAnimationData::Release() {
    if (--m_Refs <= 0) Guard_Destroy(this);
}

// Reads the atlas first because the skeleton text refers to its regions. When the skeleton text
// fails, the atlas stays in m_pAtlas and the destructor frees it with its textures, so the caller
// only has to release the object.
bool CSkeletonAnimationData::Load(const char* skeleton, int32_t skeletonLength, const char* atlas,
                                  int32_t atlasLength, const char* directory) {
    std::string error;
    m_pAtlas = Kit::Atlas_Create(atlas, atlasLength, directory, &error);
    if (m_pAtlas) {
        m_pSkeletonData = Kit::SkeletonData_Read(skeleton, skeletonLength, m_pAtlas, &error);
        m_Reader = m_pSkeletonData != nullptr;
    }
    if (!IsValid()) Spine_SetLastError(error.c_str());
    return IsValid();
}

// Reads name.atlas and name.json from the directory, trying the save area before the bundle for
// each, so a saved file takes the place of a bundled one. The directory is put straight in front
// of the name and must therefore end in its separator or be empty.
bool CSkeletonAnimationData::LoadFiles(const char* name, const char* directory) {
    char path[LOADSAVE_PATH_SIZE];
    uint32_t atlasLength = 0, jsonLength = 0;
    std::snprintf(path, sizeof path, "%s%s.atlas", directory, name);
    uint8_t* atlas = LoadSave_ReadSaveFile(path, &atlasLength);
    if (!atlas) atlas = LoadSave_ReadBundleFile(path, &atlasLength);
    std::snprintf(path, sizeof path, "%s%s.json", directory, name);
    uint8_t* json = LoadSave_ReadSaveFile(path, &jsonLength);
    if (!json) json = LoadSave_ReadBundleFile(path, &jsonLength);
    bool ok = false;
    if (atlas && json) {
        // Emptying the prepared pages sends CreateTexture down its page-file branch, and the fresh
        // FilePages starts the count and the pixel budget at zero for this atlas.
        s_Prepared = PreparedPages{};
        s_FilePages = FilePages{};
        std::string error;
        m_pAtlas = Kit::Atlas_Create(reinterpret_cast<const char*>(atlas), int32_t(atlasLength), directory, &error);
        // The atlas text itself can be well formed and still break the page limits. The atlas is
        // then deleted with the flag on, since its pages own textures, and the null pointer makes
        // the steps below skip the skeleton text.
        if (m_pAtlas && !s_FilePages.error.empty()) {
            // The pages read so far go with the refused atlas.
            error = s_FilePages.error;
            s_ReleasingTextures = true;
            delete m_pAtlas;
            s_ReleasingTextures = false;
            m_pAtlas = nullptr;
        }
        s_FilePages = FilePages{};
        if (m_pAtlas && !m_pAtlas->regions.empty()) {
            const Kit::AtlasRegion& r = m_pAtlas->regions[0];
            ConsoleChannel.Printf("First region name: %s, x: %d, y: %d\n", r.name.c_str(), r.x, r.y);
            const Kit::AtlasPage& p = m_pAtlas->pages[size_t(r.page)];
            ConsoleChannel.Printf("First page name: %s, size: %d, %d\n", p.name.c_str(), p.width, p.height);
        }
        if (m_pAtlas) {
            m_pSkeletonData = Kit::SkeletonData_Read(reinterpret_cast<const char*>(json), int32_t(jsonLength),
                                                     m_pAtlas, &error);
            m_Reader = true;
        }
        if (m_pSkeletonData) {
            ConsoleChannel.Printf("Default skin name: %s\n",
                                  m_pSkeletonData->defaultSkin ? m_pSkeletonData->defaultSkin->name.c_str() : "");
        } else {
            ConsoleChannel.Printf("Error: %s\n", error.c_str());
            Spine_SetLastError(error.c_str());
        }
        ok = m_pSkeletonData != nullptr;
    }
    MM_Free(atlas);
    MM_Free(json);
    return ok;
}

int32_t CSkeletonAnimationData::GetAtlasPageCount() const { return m_pAtlas ? int32_t(m_pAtlas->pages.size()) : 0; }

// A page number outside the atlas falls back to page 0. For a page on a texture page entry the
// result is the number of the shared texture page; for others it is the page's own texture, and -1
// means none.
int32_t CSkeletonAnimationData::GetAtlasPageTexture(int32_t n) const {
    if (!m_pAtlas || m_pAtlas->pages.empty()) return -1;
    if (n <= 0 || size_t(n) >= m_pAtlas->pages.size()) n = 0;
    const auto* rec = static_cast<const SpineTexture*>(m_pAtlas->pages[size_t(n)].rendererObject);
    if (!rec) return -1;
    return rec->entry ? rec->entry->page : rec->textureId;
}

float CSkeletonAnimationData::FirstAnimationDuration() const {
    return m_pSkeletonData && !m_pSkeletonData->animations.empty() ? m_pSkeletonData->animations[0]->duration : 0;
}

// Frames per second used to convert between frame numbers and animation seconds. A sprite whose
// speed type is not 1 gives its own playback speed; type 1, or no sprite, gives the game's rate
// and ignores the sprite's speed value.
float SkeletonAnimation_FrameRate(const CSprite* sprite) {
    if (sprite && sprite->m_PlaybackSpeedType != 1) return sprite->m_PlaybackSpeed;
    return float(g_GameTimer.GetFPS());
}

// ---- the state ----
CSkeletonAnimation::CSkeletonAnimation(CSkeletonAnimationData* data) : m_pData(data) {
    if (!data || !data->IsValid()) return;
    data->AddRef();
    m_pSkeleton = new Kit::Skeleton(data->m_pSkeletonData);
    m_pStateData = new Kit::AnimationStateData(data->m_pSkeletonData);
    m_pState = new Kit::AnimationState(m_pStateData);
    m_pState->rendererObject = this;
    m_pState->listener = [](Kit::AnimationState* state, Kit::EventType type, Kit::TrackEntry* entry,
                            const Kit::Event* event) {
        // Only events keyed in an animation go on to scripts; start, end and the other track
        // notices stop here. The receiver is the instance being drawn when the tracks are applied,
        // and without one the event is dropped.
        if (type != Kit::EventType::Event || !event || !event->data) return;
        CInstance* in = DrawnInstance();
        if (!in) return;
        (void)state;
        // An instance whose Animation Event is running gets no other: its script may draw a skeleton,
        // whose fresh state would pass the same event again and recurse without end.
        static std::vector<CInstance*> s_Running;
        if (std::find(s_Running.begin(), s_Running.end(), in) != s_Running.end()) return;
        // The string keyed on the frame wins, then the event's default, then an empty string.
        const char* text = event->hasString ? event->stringValue.c_str()
                           : event->data->hasString ? event->data->stringValue.c_str() : "";
        const int32_t map = DsMap_Build(5, "name", 0.0, event->data->name.c_str(), "track",
                                        double(entry ? entry->trackIndex : 0), (const char*)nullptr, "integer",
                                        double(event->intValue), (const char*)nullptr, "float",
                                        double(event->floatValue), (const char*)nullptr, "string", 0.0, text);
        // The script may destroy async_load and make a map of its own in the freed slot: only the
        // map this event made goes afterwards (the serial tells them apart), even when it raises.
        struct After {
            int32_t map;
            uint64_t serial;
            ~After() {
                if (map >= 0) DsMap_DestroyIfSame(map, serial);
                g_AsyncLoadMap = -1;
                s_Running.pop_back();
            }
        } after{map, map >= 0 ? DsMap_SerialAt(map) : 0};
        // Entered just before the script runs and taken off by After's destructor, also when the
        // script raises an error. Nested events of other instances finish in reverse order, so the
        // last element is the right one to remove.
        s_Running.push_back(in);
        g_AsyncLoadMap = map;
        PerformEvent_Instance(in, in, EVENT_OTHER, kEventAnimationEvent);
    };
    if (!data->m_pSkeletonData->animations.empty()) SetAnimationOnTrack(nullptr, 0, true, nullptr);
    SetSkinByName(nullptr);
    m_pBounds = new Kit::SkeletonBounds;
}

// The skin reference goes first because letting it go reads the skeleton. The state points at the
// mix data and is deleted before it, and the run-time attachments go only after the slots that may
// show them.
CSkeletonAnimation::~CSkeletonAnimation() {
    ReleaseSkinRef();
    delete m_pState;
    delete m_pStateData;
    delete m_pBounds;
    delete m_pSkeleton;
    for (const Created& c : m_Created) FreeCreated(c);
    if (m_pData && m_pSkeleton) m_pData->Release();
}

// Frees a run-time attachment with its single-page atlas. Only the page record is deleted and not
// the texture it names, because CopyFrom gives other states records with the same texture id.
void CSkeletonAnimation::FreeCreated(const Created& c) {
    // The page record is ours (the atlas frees page records only while sprite data is released).
    if (c.atlas && !c.atlas->pages.empty()) {
        delete static_cast<SpineTexture*>(c.atlas->pages[0].rendererObject);
        c.atlas->pages[0].rendererObject = nullptr;
    }
    delete c.attachment;
    delete c.atlas;
}

void CSkeletonAnimation::Release(CSkeletonAnimation* state) {
    if (!state || state->m_ReleasePending) return;
    // Marked at once: a built-in that resolved it, or a walk that holds it, sees it as gone.
    state->m_ReleasePending = true;
    // A state that is being updated or held is only marked. Update destroys it when its outermost
    // call ends and nothing holds it.
    if (state->m_Busy > 0 || state->m_Holds > 0) return;
    state->Destroy();
}

// True only when the new animation fades in on track 0. False covers both a plain switch and a
// refusal (unknown name, bad track, any other track), so it cannot be used as a success test.
bool CSkeletonAnimation::SetAnimationOnTrack(const char* name, int32_t track, bool loop, CInstance* instance) {
    if (!m_pSkeleton || track < 0 || track > 1000) return false;
    const Kit::SkeletonData* data = m_pSkeleton->data;
    const Kit::Animation* anim = nullptr;
    // A null name means the data's first animation, but only on track 0.
    if (!name && track == 0) {
        if (data->animations.empty()) return false;
        anim = data->animations[0].get();
    } else {
        anim = data->FindAnimation(name);
    }
    if (!anim) return false;
    if (Kit::TrackEntry* current = m_pState->GetCurrent(track)) {
        // With no mix time between the two, the track is emptied first, so the new animation
        // follows the empty one and not the old pose. An instance whose imageSpeed is 0 also gets
        // a tiny time step before the new animation is set.
        if (m_pStateData->GetMix(current->animation, anim) == 0) {
            m_pState->SetEmptyAnimation(track, 0);
            if (instance && instance->imageSpeed == 0) m_pState->Update(0.001f);
        }
    }
    Kit::TrackEntry* e = m_pState->SetAnimation(track, anim, loop);
    if (track != 0 || !e) return false;
    // A plain switch starts again from frame 0 and forces the next update even if the frame number
    // has not moved. During a crossfade the last frame is kept, so track time goes on from the
    // current frame.
    if (e->mixDuration == 0) {
        m_LastFrame = 0;
        m_NeedsUpdate = true;
    }
    m_pCurrentAnimation = anim;
    return e->mixDuration != 0;
}

// Null selects the default skin. A combined skin is let go first, which also clears the skeleton's
// pointer to it, so a combined skin does not count as already set even when its name matches.
void CSkeletonAnimation::SetSkinByName(const char* name) {
    if (!m_pSkeleton) return;
    ReleaseSkinRef();
    const Kit::SkeletonData* data = m_pSkeleton->data;
    if (!name) {
        if (!data->defaultSkin) return;
        name = data->defaultSkin->name.c_str();
    }
    // Setting the skin already shown must do nothing: the slot reset below would throw away
    // attachments that scripts have put on the slots. DrawAnimation comes through here on each
    // draw.
    if (m_pSkeleton->skin && m_pSkeleton->skin->name == name) return;
    if (m_pSkeleton->SetSkinByName(name)) m_pSkeleton->SetSlotsToSetupPose();
}

void CSkeletonAnimation::ReleaseSkinRef() {
    CSkeletonSkinRef* ref = m_pSkinRef;
    if (!ref) return;
    m_pSkinRef = nullptr;
    // The skeleton must not keep pointing at a skin the collector may free.
    if (m_pSkeleton && m_pSkeleton->skin == ref->m_pSkin) m_pSkeleton->skin = nullptr;
    // The use count is the number of states showing this skin. The last one to leave takes it out
    // of the global set, after which the collector may free it.
    if (--ref->m_UseCount == 0) ObjectSet_RemoveGlobal(ref);
}

bool CSkeletonAnimation::SetSkin(CSkeletonSkinRef* ref) {
    if (!m_pSkeleton || !ref || !ref->m_pSkin) return false;
    // The skin's entries are indexed by its own skeleton's slots and hold that data's attachments.
    if (ref->m_pData != m_pData) return false;
    if (m_pSkeleton->skin == ref->m_pSkin) return true;
    ReleaseSkinRef();
    m_pSkinRef = ref;
    // The first use roots the object, so it survives while a state shows it even if no script
    // variable does. With two states the count is 2, and it stays rooted until both have let go.
    if (ref->m_UseCount++ == 0) ObjectSet_AddGlobal(ref);
    m_pSkeleton->SetSkin(ref->m_pSkin);
    m_pSkeleton->SetSlotsToSetupPose();
    return true;
}

namespace {

// A track entry and the entry it fades from, with their times, mix and loop flag. The animations
// are the same data's (or the kit's empty one), valid in a state of that data.
std::unique_ptr<Kit::TrackEntry> CloneEntry(const Kit::TrackEntry* e) {
    if (!e) return nullptr;
    std::unique_ptr<Kit::TrackEntry> c(new Kit::TrackEntry);
    c->animation = e->animation;
    c->trackIndex = e->trackIndex;
    c->loop = e->loop;
    c->trackTime = e->trackTime, c->trackLast = e->trackLast;
    c->mixTime = e->mixTime, c->mixDuration = e->mixDuration;
    // A fade that was itself interrupted hangs a chain of entries here. Each link is cloned, so
    // the two states own separate chains and advance them independently.
    c->mixingFrom = CloneEntry(e->mixingFrom.get());
    return c;
}

}  // namespace

// Translates an attachment shown by another state into one this state may show. CopyFrom must have
// cloned the run-time attachments before this is called, because they are matched by name in
// m_Created; no match empties the slot.
const Kit::Attachment* CSkeletonAnimation::OwnAttachmentFor(const CSkeletonAnimation* o,
                                                            const Kit::Attachment* a) const {
    if (!a) return nullptr;
    for (const Created& c : o->m_Created) {
        if (c.attachment != a) continue;
        // One of the other state's run-time attachments goes with that state: ours of its name.
        for (const Created& mine : m_Created)
            if (mine.attachment->name == a->name) return mine.attachment;
        return nullptr;
    }
    return a;  // the data's own (skins, combined skins): shared by every state of the data
}

void CSkeletonAnimation::ShowAttachmentsOf(const CSkeletonAnimation* o) {
    const size_t n = std::min(m_pSkeleton->slots.size(), o->m_pSkeleton->slots.size());
    for (size_t i = 0; i < n; ++i)
        m_pSkeleton->slots[i].attachment = OwnAttachmentFor(o, o->m_pSkeleton->slots[i].attachment);
}

void CSkeletonAnimation::CopyFrom(const CSkeletonAnimation* o) {
    // Both states must come from the same data, because animations, skins and attachments are
    // copied as plain pointers into it.
    if (!m_pSkeleton || !o || o == this || !o->m_pSkeleton || o->m_pData != m_pData) return;
    // The state entry by entry, so that the copy carries on from where the source is: its tracks
    // with their times and crossfades, its mixes, skin, run-time attachments, slots and bones.
    m_pState->tracks.clear();
    for (const auto& t : o->m_pState->tracks) m_pState->tracks.push_back(CloneEntry(t.get()));
    m_pCurrentAnimation = o->m_pCurrentAnimation;
    m_pStateData->defaultMix = o->m_pStateData->defaultMix;
    m_pStateData->mixes = o->m_pStateData->mixes;  // same data: the same animations
    if (o->m_pSkinRef) {
        SetSkin(o->m_pSkinRef);
    } else {
        // Letting the old reference go can set the skeleton's skin to null, so the source's skin
        // is assigned after it.
        ReleaseSkinRef();
        m_pSkeleton->skin = o->m_pSkeleton->skin;  // the data's own skin, or none
    }
    // Slots may still point at the attachments freed here. Nothing may read slot attachments until
    // ShowAttachmentsOf gives each slot a new one further down.
    for (const Created& c : m_Created) FreeCreated(c);
    m_Created.clear();
    for (const Created& c : o->m_Created) {
        const auto* rec = static_cast<const SpineTexture*>(c.atlas->pages[0].rendererObject);
        const Kit::AtlasPage& page = c.atlas->pages[0];
        Kit::Atlas* atlas = Kit::Atlas_CreateSingle(page.name.c_str(), page.width, page.height,
                                                    rec ? new SpineTexture(*rec) : nullptr, c.atlas->regions[0]);
        auto* a = new Kit::Attachment(*c.attachment);
        // The cloned attachment still names the source's atlas, which is freed with the source, so
        // it is pointed at its own copy.
        a->atlas = atlas;
        m_Created.push_back(Created{a, atlas});
    }
    const Kit::Skeleton& sk = *o->m_pSkeleton;
    Kit::Skeleton& mine = *m_pSkeleton;
    // Only local values are copied. The world matrices are worked out from them by Pose at the
    // end.
    for (size_t i = 0; i < mine.bones.size() && i < sk.bones.size(); ++i) {
        const Kit::Bone& from = sk.bones[i];
        Kit::Bone& to = mine.bones[i];
        to.x = from.x, to.y = from.y, to.rotation = from.rotation;
        to.scaleX = from.scaleX, to.scaleY = from.scaleY, to.shearX = from.shearX, to.shearY = from.shearY;
    }
    for (size_t i = 0; i < mine.slots.size() && i < sk.slots.size(); ++i) {
        mine.slots[i].colour = sk.slots[i].colour;
        mine.slots[i].dark = sk.slots[i].dark;
    }
    ShowAttachmentsOf(o);
    if (sk.slots.size() == mine.slots.size() && sk.drawOrder.size() == mine.slots.size()) {
        mine.drawOrder.clear();
        // Draw order holds pointers into the source's own slots, so each is turned into an index
        // and then into this skeleton's slot: a pointer to the source's third slot becomes index 2
        // and then &mine.slots[2].
        for (const Kit::Slot* s : sk.drawOrder) mine.drawOrder.push_back(&mine.slots[size_t(s - sk.slots.data())]);
    }
    mine.colour = sk.colour;
    mine.x = sk.x, mine.y = sk.y, mine.scaleX = sk.scaleX, mine.scaleY = sk.scaleY;
    m_LastFrame = o->m_LastFrame;
    m_LastDirection = 0;  // the copy's first step judges its direction afresh
    m_LastAngle = o->m_LastAngle;
    m_NeedsUpdate = o->m_NeedsUpdate;
    m_DrawCollision = o->m_DrawCollision;
    // Posed from what was copied, without applying the tracks again: the source has delivered its
    // events already, and a copy runs no script.
    Pose(m_LastAngle);
}

// Looks in the current skin, then in the data's skins in their order, then among run-time
// attachments; skipSkins goes straight to the last. A null name empties the slot, while an unknown
// name leaves it as it was.
void CSkeletonAnimation::SetAttachment(const char* slot, const char* attachment, bool skipSkins) {
    if (!m_pSkeleton) {
        ConsoleChannel.Printf("Skeleton instance invalid - attempting to set attachment \"%s\" on slot \"%s\"\n",
                              attachment ? attachment : "", slot ? slot : "");
        return;
    }
    if (!m_pSkeleton->skin) {
        ConsoleChannel.Printf("Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n",
                              attachment ? attachment : "", slot ? slot : "");
        return;
    }
    const int32_t index = m_pSkeleton->FindSlotIndex(slot);
    if (index < 0) return;
    Kit::Slot& s = m_pSkeleton->slots[size_t(index)];
    if (!attachment) {
        s.attachment = nullptr;
        return;
    }
    const Kit::Attachment* found = nullptr;
    if (!skipSkins) {
        found = m_pSkeleton->skin->Get(index, attachment);
        for (size_t i = 0; !found && i < m_pSkeleton->data->skins.size(); ++i)
            found = m_pSkeleton->data->skins[i]->Get(index, attachment);
    }
    for (size_t i = 0; !found && i < m_Created.size(); ++i)
        if (m_Created[i].attachment->name == attachment) found = m_Created[i].attachment;
    if (found) s.attachment = found;
}

// Ignored unless both names are animations of this data.
void CSkeletonAnimation::SetMix(const char* from, const char* to, float duration) {
    if (!m_pSkeleton) return;
    const Kit::Animation* a = m_pSkeleton->data->FindAnimation(from);
    const Kit::Animation* b = m_pSkeleton->data->FindAnimation(to);
    if (a && b) m_pStateData->SetMix(a, b, duration);
}

void CSkeletonAnimation::ClearTrack(int32_t track) {
    if (m_pState && track >= 0 && size_t(track) < m_pState->tracks.size()) m_pState->ClearTrack(track);
}

// Moves track time by the difference between this frame and the last, applies the tracks, runs
// events and poses. With an instance, the outermost call raises Animation Update even if nothing
// has changed; without one, an unchanged state returns early and keeps its pose.
void CSkeletonAnimation::Update(CInstance* instance, const CSprite* sprite, float f, float x, float y, float sx,
                                float sy, float a) {
    if (!m_pSkeleton) return;
    // A frame that is no number (a script's image_index) would make the track time NaN for good:
    // the state stays at its last frame instead.
    if (!std::isfinite(f)) f = m_LastFrame;
    // Mirroring one axis reverses the sense of rotation, so the angle changes sign when exactly
    // one scale is negative: sx = -1, sy = 1, a = 30 gives -30. Two negative scales cancel out.
    // m_LastAngle stores the angle after this step.
    if ((sx < 0) != (sy < 0)) a = -a;
    // Scripts of the events below run while this state is walked: it outlives them, and a nested
    // update (a script asking for bounds) poses without running events again.
    const bool outer = m_Busy == 0;
    ++m_Busy;
    Kit::Skeleton& sk = *m_pSkeleton;
    if (m_NeedsUpdate || f != m_LastFrame || x != sk.x || y != sk.y || sx != sk.scaleX || sy != sk.scaleY ||
        a != m_LastAngle) {
        if (!sprite && instance) sprite = Sprite_Get(instance->spriteIndex);
        const float r = SkeletonAnimation_FrameRate(sprite);
        Kit::TrackEntry* t0 = m_pState->GetCurrent(0);
        // Animation length in frames: 30 frames per second and 2 seconds give 60.
        const float L = t0 ? r * t0->animation->duration : 0;
        if (t0 && L > 0) {
            float now = FloatWrap(f, L), old = FloatWrap(m_LastFrame, L);
            if (m_NeedsUpdate || now != old) {
                // A jump of half the length or more says nothing about direction, since it is
                // probably a wrap, and gives 0.
                const int32_t dir = std::fabs(now - old) < L / 2 ? (now > old ? 1 : now < old ? -1 : 0) : 0;
                // Uses the direction of the previous step to undo a wrap. With L = 60, moving
                // forward from 58 to 1 makes now 61, a step of 3 frames and not -57; moving
                // backward from 1 to 59 makes old 61, a step of -2.
                if (m_LastDirection > 0 && now < old) now += L;
                else if (m_LastDirection < 0 && now > old) old += L;
                m_LastDirection = dir;
                // Catches a wrap when no direction is known yet: from 59.5 to 0.2 with L = 60 the
                // drop of 59.3 is at least 59, so now counts as 60.2 and the step is 0.7 frames.
                const float step = (old - now >= L - 1 ? now + L : now) - old;
                // Back from frames to seconds: 3 frames of 60 in a 2 second animation are 0.1
                // seconds.
                m_pState->Update(t0->animation->duration * step / L);
            }
        } else if (m_NeedsUpdate) {
            // Without an animation of some length there are no frames to measure by, so a pending
            // change moves the state by one fixed step.
            m_pState->Update(1);
        }
        Kit::g_YDown = true;
        CInstance* drawn = g_pDrawnInstance;
        const Kit::StateListener listener = m_pState->listener;
        // A nested call applies the tracks with no listener, so it cannot pass the same events to
        // scripts again. The listener is put back right after.
        if (!outer) m_pState->listener = nullptr;
        m_pState->Apply(sk);
        m_pState->listener = listener;
        // Event scripts run inside Apply and may change the drawn instance, so the caller's is
        // restored.
        g_pDrawnInstance = drawn;
        m_LastFrame = f;
        sk.x = x, sk.y = y, sk.scaleX = sx, sk.scaleY = sy;
        m_LastAngle = a;
        m_NeedsUpdate = false;
        if (instance && outer) PerformEvent_Instance(instance, instance, EVENT_OTHER, kEventAnimationUpdate);
    } else if (!instance) {
        --m_Busy;
        return;
    } else if (outer) {
        PerformEvent_Instance(instance, instance, EVENT_OTHER, kEventAnimationUpdate);
    }
    // Posing comes after the Animation Update event so that bone values set by its script show in
    // this frame.
    if (!m_ReleasePending) Pose(a);
    // Carries out a release asked for while the state was busy. The object may be gone after this
    // line, so nothing may touch its members afterwards.
    if (--m_Busy == 0 && m_Holds == 0 && m_ReleasePending) Destroy();
}

// Works out world transforms and bounds with the instance's angle and scale folded into the root
// bone, then restores the root so that repeated calls do not add up. The skeleton needs at least
// one bone.
void CSkeletonAnimation::Pose(float a) {
    Kit::Skeleton& sk = *m_pSkeleton;
    Kit::g_YDown = true;
    Kit::Bone& root = sk.bones[0];
    const float rot = root.rotation, rsx = root.scaleX, rsy = root.scaleY;
    const float ssx = sk.scaleX, ssy = sk.scaleY;
    root.rotation += a;
    // The size of the scale goes to the root bone and only its sign stays on the skeleton: a root
    // scale of 0.5 with an instance scale of -2 poses with 1.0 and -1.
    root.scaleX *= std::fabs(ssx);
    root.scaleY *= std::fabs(ssy);
    sk.scaleX = ssx < 0 ? -1.0f : 1.0f;
    sk.scaleY = ssy < 0 ? -1.0f : 1.0f;
    sk.UpdateWorldTransform();
    m_pBounds->Update(sk, true);
    sk.scaleX = ssx, sk.scaleY = ssy;
    root.rotation = rot, root.scaleX = rsx, root.scaleY = rsy;
}

// ---- drawing ----
void CSkeletonAnimationData::Draw(uint32_t colour, float frame, float x, float y, float xs, float ys, float angle,
                                  float alpha) {
    CInstance* in = DrawnInstance();
    if (in && in->skeleton) {
        // Resolved like every path from an instance to its state, and held across the update.
        CSkeletonAnimation* s = Guard_Resolved(in->skeleton);
        const CSkeletonAnimation::Hold hold(s);
        Kit::g_YDown = true;
        s->Update(in, nullptr, frame, x, y, xs, ys, angle);
        // The update's events may have replaced or released the state: look it up again.
        if (in->skeleton != s || s->Released() || !s->m_pSkeleton) return;
        DrawSkeleton(s->m_pSkeleton, colour, alpha);
        if (s->m_DrawCollision) DrawBounds(s->m_pBounds);
        return;
    }
    DrawAnimation(nullptr, nullptr, colour, nullptr, frame, x, y, xs, ys, angle, alpha);
}

void CSkeletonAnimationData::DrawAnimation(const char* animation, const char* skin, uint32_t colour,
                                           CInstance* instance, float frame, float x, float y, float xs, float ys,
                                           float angle, float alpha) {
    if (!IsValid()) return;
    CSkeletonAnimation* s =
        instance && instance->skeleton ? Guard_Resolved(instance->skeleton) : new CSkeletonAnimation(this);
    // True when the state was made here, and also when the instance's skeleton did not resolve to
    // itself. Only a temporary state is released at the end.
    const bool temporary = !(instance && instance->skeleton == s);
    CSkeletonAnimation::Hold hold(s);
    const Kit::Animation* before = s->m_pCurrentAnimation;
    if (animation) {
        // Names are compared first because setting the same animation again would restart it on
        // each draw.
        if (std::strcmp(animation, s->GetAnimationName(0)) != 0) s->SetAnimation(animation, true, nullptr);
    } else if (temporary) {
        s->SetAnimation(nullptr, true, nullptr);
    }
    if (skin) {
        if (std::strcmp(skin, s->GetSkinName()) != 0) s->SetSkinByName(skin);
    } else {
        s->SetSkinByName(nullptr);
    }
    // A change that begins a crossfade does not ask for an update itself, so it is forced here in
    // case frame and position are the same as last time.
    if (s->m_pCurrentAnimation != before) s->m_NeedsUpdate = true;
    // The null instance keeps Animation Update from running. Events keyed in the animation still
    // go to the drawn instance through the listener, so the state is tested again before drawing.
    s->Update(nullptr, nullptr, frame, x, y, xs, ys, angle);
    if (!s->Released() && s->m_pSkeleton) DrawSkeleton(s->m_pSkeleton, colour, alpha);
    if (temporary) hold.ReleaseAtEnd();
}

// Draws one moment of an animation, given in seconds, through a new state that is released
// afterwards.
void CSkeletonAnimationData::DrawTime(const char* animation, const char* skin, uint32_t colour, float time, float x,
                                      float y, float xs, float ys, float angle, float alpha) {
    if (!IsValid()) return;
    CSkeletonAnimation* s = new CSkeletonAnimation(this);
    s->SetAnimation(animation, true, nullptr);
    s->SetSkinByName(skin);
    float frame = 0;
    if (Kit::TrackEntry* t = s->m_pState->GetCurrent(0)) {
        const float d = t->animation->duration;
        const float L = SkeletonAnimation_FrameRate(nullptr) * d;
        // An animation without length has one frame: frame 0.
        frame = d > 0 ? std::floor(L * time / d + 0.5f) : 0;
    }
    s->Update(nullptr, nullptr, frame, x, y, xs, ys, angle);
    DrawSkeleton(s->m_pSkeleton, colour, alpha);
    CSkeletonAnimation::Release(s);
}

// Unlike DrawTime this passes the sprite on, so frames are counted at the sprite's own speed. The
// bounds it draws are filled by the Pose call at the end of Update.
void CSkeletonAnimationData::DrawCollision(const char* animation, const CSprite* sprite, float frame, float x, float y,
                                           float xs, float ys, float angle) {
    if (!IsValid()) return;
    CSkeletonAnimation* s = new CSkeletonAnimation(this);
    if (animation) s->SetAnimation(animation, true, nullptr);
    s->Update(nullptr, sprite, frame, x, y, xs, ys, angle);
    DrawBounds(s->m_pBounds);
    CSkeletonAnimation::Release(s);
}

void CSkeletonAnimationData::DrawInstance(const CSkeletonAnimation* source, const char* animation, const char* skin,
                                          uint32_t colour, float frame, float x, float y, float xs, float ys,
                                          float angle, float alpha) {
    if (!IsValid() || !source || source->m_pData != this) return;
    // The copy's updates deliver the Animation Event to the drawn instance, whose script may swap the
    // source's sprite and so release the source state: it lives until the drawing ends and, once
    // released, counts as gone.
    const CSkeletonAnimation::Hold hold(const_cast<CSkeletonAnimation*>(source));
    CSkeletonAnimation* s = new CSkeletonAnimation(this);
    s->CopyFrom(source);
    const Kit::Animation* before = s->m_pCurrentAnimation;
    // The copy already stands where the source does. Asking for the animation it is playing must
    // not restart it, so only another name sets a new one.
    if (animation && std::strcmp(animation, s->GetAnimationName(0)) != 0) s->SetAnimation(animation, true, nullptr);
    if (skin && std::strcmp(skin, s->GetSkinName()) != 0) s->SetSkinByName(skin);
    if (s->m_pCurrentAnimation != before) s->m_NeedsUpdate = true;
    s->Update(nullptr, nullptr, frame, x, y, xs, ys, angle);
    if (source->Released()) {
        CSkeletonAnimation::Release(s);
        return;
    }
    // The source's slots keep what they show, whatever the new skin would give them (attachments of
    // the data are shared; a run-time one is the copy's own of its name).
    s->ShowAttachmentsOf(source);
    DrawSkeleton(s->m_pSkeleton, colour, alpha);
    CSkeletonAnimation::Release(s);
}

// ---- combined skins ----
CSkeletonSkinRef::CSkeletonSkinRef(CSkeletonAnimation* state, const char* name, const std::vector<std::string>& names)
    : CScriptObject(0, KIND_UNSET), m_pSkin(new Kit::Skin) {
    m_pSkin->name = name ? name : "";
    if (state && state->m_pSkeleton && state->m_pData) {
        m_pData = state->m_pData;
        // The combined skin's entries point at attachments owned by the data, so the object keeps
        // the data alive even after the state it was made from has gone.
        m_pData->AddRef();
        const Kit::SkeletonData* d = state->m_pSkeleton->data;
        for (const std::string& n : names) {
            if (const Kit::Skin* k = d->FindSkin(n.c_str())) m_pSkin->AddSkin(*k);
            else ConsoleChannel.Printf("Skin %s not found in skeleton\n", n.c_str());
        }
    }
    Register(OBJECT_KIND_SKELETONSKIN);
}

// The skin is deleted before the data it points into is released. Both pointers are cleared, so
// running this again, as Free does, has no effect.
void CSkeletonSkinRef::PrepareFree() {
    CScriptObject::PrepareFree();
    // Always on the main thread: the data's reference may free textures.
    if (m_OwnsSkin) delete m_pSkin;
    m_pSkin = nullptr;
    if (m_pData) m_pData->Release();
    m_pData = nullptr;
}

void CSkeletonSkinRef::Free(bool flag) {
    PrepareFree();
    FreeMembers(this, flag, nullptr);
    delete this;
}

// Leaves out PrepareFree, whose release of the data may free textures and belongs on the main
// thread.
void CSkeletonSkinRef::FreeOnGCThread(bool flag, GCDeferredContext* context) {
    FreeMembers(this, flag, context);
    delete this;
}

namespace {

std::vector<float> s_World;  // shared scratch for world vertices

// Blend factor for a slot's mode, either the source or the destination side. DrawSkeleton uses the
// same pair for colour and for alpha.
int32_t BlendCode(Kit::BlendMode m, bool source) {
    enum { ONE = 2, INV_SRC_COLOUR = 4, SRC_ALPHA = 5, INV_SRC_ALPHA = 6, DEST_COLOUR = 9 };
    switch (m) {
    case Kit::BlendMode::Additive: return source ? SRC_ALPHA : ONE;
    case Kit::BlendMode::Multiply: return source ? DEST_COLOUR : INV_SRC_ALPHA;
    case Kit::BlendMode::Screen: return source ? ONE : INV_SRC_COLOUR;
    default: return source ? SRC_ALPHA : INV_SRC_ALPHA;
    }
}

// Remembers the shader, its uniform handle and the last value sent, so the handle is looked up
// only when the shader changes and the uniform is sent only when its value does.
Shader* s_TintShader = nullptr;
int32_t s_TintHandle = -1;
float s_TintValue[4] = {-1, -1, -1, -1};

uint8_t Channel(float v) {
    // Clamps to 0..1 and cuts off the fraction: 0.5 gives 127, and 1 or more gives 255.
    return v > 0 ? uint8_t(std::min(v, 1.0f) * 255) : 0;  // NaN (a script's alpha) is 0
}

}  // namespace

// Draws the slots in draw order from the pose of the last update; it moves nothing itself. Each
// attachment becomes world vertices, is clipped if a clip is active, and goes into the batch as
// separate triangles.
void CSkeletonAnimationData::DrawSkeleton(Kit::Skeleton* sk, uint32_t colour, float alpha) {
    if (!sk) return;
    int32_t saved[4] = {};
    const int32_t states[4] = {RS_SRCBLEND, RS_DESTBLEND, RS_SRCBLENDALPHA, RS_DESTBLENDALPHA};
    // With the switch off, slot blend modes are ignored and the caller's blending applies. With it
    // on, the four states are saved here and restored after the last slot.
    if (g_SkeletonBlendModes)
        for (int32_t i = 0; i < 4; ++i) saved[i] = g_RenderStateManager.GetRenderState(states[i]);
    Shader* shader = Shader_Current();
    if (shader != s_TintShader) {
        s_TintShader = shader;
        s_TintHandle = shader ? Shader_GetUniform(shader, "vt_SpineTintBlackColour") : -1;
        // Spoils the remembered value, since ordinary colour products are not negative, so the
        // first slot drawn with a new shader sends its tint.
        s_TintValue[0] = -1;
    }
    // The colour holds red in its lowest byte, then green, then blue: 0xFF0000 is pure blue. Any
    // top byte is ignored, because alpha comes separately.
    const float dr = float(colour & 0xFF) / 255, dg = float((colour >> 8) & 0xFF) / 255,
                db = float((colour >> 16) & 0xFF) / 255;
    for (size_t si = 0; si < sk->drawOrder.size(); ++si) {
        Kit::Slot* slot = sk->drawOrder[si];
        // The slot's place in the skeleton's slots, not in the draw order, because a clip names
        // its end slot by that index.
        const int32_t slotIndex = int32_t(slot - sk->slots.data());
        const Kit::Attachment* att = slot->attachment;
        if (!att) {
            // An empty slot can still be the one where a clip ends. Without this call the clip
            // would run on over the slots after it.
            if (m_pClipper) m_pClipper->ClipEnd(slotIndex);
            continue;
        }
        if (g_SkeletonBlendModes) {
            const int32_t src = BlendCode(slot->data->blend, true), dst = BlendCode(slot->data->blend, false);
            g_RenderStateManager.SetRenderState(RS_SRCBLEND, src);
            g_RenderStateManager.SetRenderState(RS_SRCBLENDALPHA, src);
            g_RenderStateManager.SetRenderState(RS_DESTBLEND, dst);
            g_RenderStateManager.SetRenderState(RS_DESTBLENDALPHA, dst);
        }
        const Kit::Colour ac = (att->type == Kit::AttachmentType::Region || att->type == Kit::AttachmentType::Mesh)
                                   ? att->colour
                                   : Kit::Colour{};
        if (shader && s_TintHandle != -1) {
            const Kit::Colour dark = slot->data->hasDark ? slot->dark : Kit::Colour{0, 0, 0, 0};
            const float v[4] = {dr * dark.r, dg * dark.g, db * dark.b, alpha};
            if (std::memcmp(v, s_TintValue, sizeof v) != 0) {
                // Vertices already in the batch were meant for the old tint, so they are drawn
                // before the uniform changes.
                GR_Batch_Flush();
                std::memcpy(s_TintValue, v, sizeof v);
                const double d[4] = {v[0], v[1], v[2], v[3]};
                Shader_SetUniformF(s_TintHandle, 4, d);
            }
        }
        if (att->type == Kit::AttachmentType::Clipping) {
            // Made when the first clip is met and kept with the data for later drawings.
            if (!m_pClipper) m_pClipper = new Kit::SkeletonClipping;
            m_pClipper->ClipStart(*slot, *att);
            continue;
        }
        const float* uvs;
        const uint16_t* tris;
        int32_t vertexCount, triCount;
        static const uint16_t kQuad[6] = {0, 1, 2, 2, 3, 0};
        if (att->type == Kit::AttachmentType::Region) {
            if (s_World.size() < 8) s_World.resize(8);
            Kit::RegionWorldVertices(*att, *slot->bone, s_World.data());
            uvs = att->uvs;
            tris = kQuad;
            vertexCount = 4;
            triCount = 2;
        } else if (att->type == Kit::AttachmentType::Mesh) {
            const size_t need = att->vertices.size();
            // The scratch buffer grows to a power of two and does not shrink: a need of 10 floats
            // allocates 16. The old contents may be lost because the vertices are written afresh
            // below.
            if (s_World.size() < need) {
                size_t n = 8;
                while (n < need) n <<= 1;
                s_World.assign(n, 0);
            }
            Kit::VertexWorldVertices(*att, *slot, s_World.data());
            uvs = att->meshUVs.data();
            tris = att->triangles.data();
            vertexCount = int32_t(need / 2);
            triCount = int32_t(att->triangles.size() / 3);
        } else {
            if (m_pClipper) m_pClipper->ClipEnd(slotIndex);
            continue;
        }
        const float* verts = s_World.data();
        if (m_pClipper && m_pClipper->IsClipping()) {
            m_pClipper->ClipTriangles(verts, tris, triCount, uvs);
            // From here the slot uses the clipper's arrays, with new vertex and triangle counts. A
            // shape clipped away completely has no triangles and is skipped below.
            verts = m_pClipper->clippedVertices.data();
            uvs = m_pClipper->clippedUVs.data();
            tris = m_pClipper->clippedTriangles.data();
            vertexCount = int32_t(m_pClipper->clippedVertices.size() / 2);
            triCount = int32_t(m_pClipper->clippedTriangles.size() / 3);
        }
        PageTexture pt;
        if (triCount > 0 && TextureOfPage(att->Page(), &pt)) {
            const Kit::Colour& kc = sk->colour;
            const Kit::Colour& sc = slot->colour;
            // Attachment, skeleton, slot and draw colour multiply together: red of 1, 1, 0.5 and
            // 0.5 gives 0.25, stored as 63.
            const uint32_t r = Channel(ac.r * kc.r * sc.r * dr), g = Channel(ac.g * kc.g * sc.g * dg),
                           b = Channel(ac.b * kc.b * sc.b * db), al = Channel(ac.a * kc.a * sc.a * alpha);
            const uint32_t c = r | g << 8 | b << 16 | al << 24;
            // The batch takes no indices, so shared corners are repeated: a region's two triangles
            // become 6 vertices.
            const int32_t n = triCount * 3;
            auto* v = static_cast<GR_Vertex24*>(GR_Batch_AllocVerts(4, pt.texture, GR_LAYOUT_TEXTURED, n));
            if (v)
                for (int32_t i = 0; i < n; ++i) {
                    const int32_t k = tris[i];
                    // An index past the vertices gives a transparent vertex at the origin, so
                    // nothing is read outside the arrays and all n places in the batch are still
                    // filled.
                    if (k >= vertexCount) {
                        v[i] = GR_Vertex24{0, 0, GR_DrawDepth, 0, 0, 0};
                        continue;
                    }
                    v[i] = GR_Vertex24{verts[k * 2], verts[k * 2 + 1], GR_DrawDepth, c, pt.u0 + uvs[k * 2] * pt.uw,
                                       pt.v0 + uvs[k * 2 + 1] * pt.vh};
                }
        }
        if (m_pClipper) m_pClipper->ClipEnd(slotIndex);
    }
    // Ends a clip whose end slot did not come after it in the draw order, so that it does not
    // reach into the next skeleton drawn with this clipper.
    if (m_pClipper) m_pClipper->ClipEnd();
    if (g_SkeletonBlendModes)
        for (int32_t i = 0; i < 4; ++i) g_RenderStateManager.SetRenderState(states[i], saved[i]);
}

// Draws the box around all bounding polygons, then each polygon's outline, in world coordinates as
// the last Pose left them.
void CSkeletonAnimationData::DrawBounds(const Kit::SkeletonBounds* b) {
    if (!b) return;
    GR_Draw_Line(b->minX, b->minY, b->maxX, b->minY);
    GR_Draw_Line(b->maxX, b->minY, b->maxX, b->maxY);
    GR_Draw_Line(b->maxX, b->maxY, b->minX, b->maxY);
    GR_Draw_Line(b->minX, b->maxY, b->minX, b->minY);
    for (const Kit::Polygon& p : b->polygons) {
        const size_t n = p.vertices.size();
        for (size_t i = 0; i + 1 < n; i += 2) {
            // Wraps the last corner back to the first to close the outline: with 6 floats, i = 4
            // gives j = 0.
            const size_t j = (i + 2) % n;
            GR_Draw_Line(p.vertices[i], p.vertices[i + 1], p.vertices[j], p.vertices[j + 1]);
        }
    }
}

// ---- the services the sprites, instances and collision pass call ----
CSkeletonAnimationData* SkeletonData_Create(const char* skeleton, int32_t skeletonLength, const char* atlas,
                                            int32_t atlasLength, const SkeletonPage* pages, int32_t pageCount,
                                            TexturePageEntry* const* entries, const uint8_t* image,
                                            uint32_t imageLength) {
    // Starts from an empty record so that nothing of an earlier load is used. Without an entries
    // array each page gets a null entry, which is what lets the inline image supply its texture.
    s_Prepared = PreparedPages{};
    for (int32_t i = 0; i < pageCount && pages; ++i) {
        s_Prepared.pages.push_back(pages[i]);
        s_Prepared.entries.push_back(entries ? entries[i] : nullptr);
    }
    if (image && imageLength) {
        s_Prepared.image = image;
        s_Prepared.imageLength = imageLength;
    }
    auto* data = new CSkeletonAnimationData;
    const bool ok = data->Load(skeleton, skeletonLength, atlas, atlasLength, "");
    // Reset whether or not the load worked: the record holds borrowed pointers, and left-over
    // pages would send later atlases down the prepared branch.
    s_Prepared = PreparedPages{};
    if (!ok) {
        data->Release();
        return nullptr;
    }
    return data;
}

// Drops the sprite's reference. States and combined skins that still use the data keep it alive.
void SkeletonData_Delete(CSkeletonAnimationData* data) {
    if (data) data->Release();
}

CSkeletonAnimationData* SkeletonData_CreateFromFile(const char* path) {
    if (!path) return nullptr;
    // The last separator of either kind: "art/hero.v2.json" splits into the directory "art/", with
    // its separator kept, and the name "hero.v2" once the last extension is removed. LoadFiles
    // adds both extensions itself.
    const char* cut = std::max(std::strrchr(path, '/'), std::strrchr(path, '\\'));
    const std::string directory = cut ? std::string(path, size_t(cut - path) + 1) : std::string();
    std::string name = cut ? cut + 1 : path;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    auto* data = new CSkeletonAnimationData;
    if (!data->LoadFiles(name.c_str(), directory.c_str())) {
        data->Release();
        return nullptr;
    }
    return data;
}

// Measures with a skeleton of its own, so no playing state is disturbed and no events run.
bool SkeletonData_Measure(CSkeletonAnimationData* data, int32_t* width, int32_t* height) {
    if (!data || !data->IsValid()) return false;
    // The setup pose's extent: every region and mesh vertex, and every bounding box.
    Kit::g_YDown = true;
    Kit::Skeleton sk(data->m_pSkeletonData);
    sk.SetSkinByName(data->m_pSkeletonData->defaultSkin ? data->m_pSkeletonData->defaultSkin->name.c_str() : "");
    sk.SetSlotsToSetupPose();
    sk.UpdateWorldTransform();
    // The limits start inside out, so the first vertex replaces all four and no vertex at all is
    // recognised below by minX > maxX.
    float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
    std::vector<float> w;
    for (const Kit::Slot& s : sk.slots) {
        if (!s.attachment) continue;
        if (s.attachment->type == Kit::AttachmentType::Region) {
            w.resize(8);
            Kit::RegionWorldVertices(*s.attachment, *s.bone, w.data());
        } else if (s.attachment->type != Kit::AttachmentType::Clipping) {
            w.resize(s.attachment->vertices.size());
            Kit::VertexWorldVertices(*s.attachment, s, w.data());
        } else {
            continue;
        }
        for (size_t i = 0; i + 1 < w.size(); i += 2) {
            minX = std::min(minX, w[i]), maxX = std::max(maxX, w[i]);
            minY = std::min(minY, w[i + 1]), maxY = std::max(maxY, w[i + 1]);
        }
    }
    // Nothing visible was found, so the result is false and the caller's width and height are left
    // alone. Otherwise the extent is rounded: -10.4 to 20.3 is 30.7 and gives 31.
    if (minX > maxX) return false;
    *width = int32_t(std::lround(maxX - minX));
    *height = int32_t(std::lround(maxY - minY));
    return true;
}

const char* Spine_LastError() { return s_SpineError; }
// Text longer than the buffer is cut, and null clears the message.
void Spine_SetLastError(const char* text) { std::snprintf(s_SpineError, sizeof s_SpineError, "%s", text ? text : ""); }
// This and the calls below accept null data: the duration and page count are then 0, the texture
// is -1 and drawing does nothing.
float SkeletonData_FirstAnimationDuration(const CSkeletonAnimationData* data) {
    return data ? data->FirstAnimationDuration() : 0;
}
int32_t SkeletonData_GetAtlasPageCount(CSkeletonAnimationData* data) { return data ? data->GetAtlasPageCount() : 0; }
int32_t SkeletonData_GetAtlasPageTexture(CSkeletonAnimationData* data, int32_t page) {
    return data ? data->GetAtlasPageTexture(page) : -1;
}
void SkeletonData_Draw(CSkeletonAnimationData* data, uint32_t colour, float frame, float x, float y, float xscale,
                       float yscale, float angle, float alpha) {
    if (data) data->Draw(colour, frame, x, y, xscale, yscale, angle, alpha);
}
