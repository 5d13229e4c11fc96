// Texture groups and the texture load manager. Requests live in two lists changed only under the
// manager's mutex; decoding jobs publish into a queued request (found by id) with release stores,
// and only the main thread touches pages, texture objects and GL.
#include "Files/Graphics/Graphics_TextureGroup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <thread>

#include "Files/Code/Code_Main.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/Image_Main.h"
#include "Files/IO/LoadSave.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/OutputChannel.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

// Loads the pages of texture groups and keeps each group's loaded, fetched and error flags in step
// with them. GR_Texture_Prepare and LoadGroup create requests, which AdvancePageRequest and
// AdvanceGroupRequest step through numbered states: straight to the end when synchronous, or over
// later Tick calls when queued. A page goes from file, through decoding where that applies, to a
// texture object, and then its group's status is worked out again. The group table needs its own
// order: TextureGroups_Load, TextureGroups_RemapPages, then TextureGroups_AssignPages, whose
// stored index leads from a page back to its group.
TextureLoadManager g_TextureLoadManager;

namespace {

// One owned array, replaced as a whole by TextureGroups_Load. Pages refer to it by index, so an
// index kept from an earlier table has to pass ValidGroup before use.
TextureGroup* s_Groups = nullptr;
int32_t s_GroupCount = 0;

// Request ids: each counter hands out its value and counts on, back to 0 once it overflows.
int32_t s_NextPageId = 0;
int32_t s_NextGroupId = 0;

// The wrap is tested before the addition because signed overflow is undefined. Zero is a valid id,
// so a callback may receive it as a null user pointer and must still look it up.
int32_t NextId(int32_t& counter) {
    const int32_t id = counter;
    counter = counter == INT32_MAX ? 0 : counter + 1;
    return id;
}

// Counts the terminator. It sizes the name buffer in state 1 and also caps what
// TextureGroup_PageFileName writes.
constexpr size_t kFileNameSize = 260;

bool OwnTexture(const TexturePage* p) { return p && p->texture && !p->borrowed; }

bool StartsInternal(const char* name) { return name && std::strncmp(name, kInternalGroupPrefix, 6) == 0; }

// A list {int32 n; int32 items[n]} at a package offset, copied; offset 0 is an empty list.
bool ReadList(PackageReader& r, uint32_t offset, const char* what, int32_t** items, int32_t* count) {
    *items = nullptr;
    *count = 0;
    if (offset == 0) return true;
    PackageReader l = r.Rest(offset);
    const int32_t n = l.S32();
    if (!l.Ok()) return r.Fail("%s at offset %u lies outside the package", what, offset);
    if (n < 0) return r.Fail("%s at offset %u has %d items", what, offset, n);
    // The item bytes are checked against the package before the allocation, so a corrupt count
    // fails here instead of asking for a huge block. The outputs were cleared first, so a failed
    // read leaves nothing for FreeGroup to trip over.
    if (!l.Count(uint64_t(n), 4, what)) return r.Fail("%s at offset %u runs past the package", what, offset);
    *items = static_cast<int32_t*>(MM_Alloc(sizeof(int32_t) * size_t(n > 0 ? n : 1)));
    for (int32_t i = 0; i < n; ++i) (*items)[i] = l.S32();
    *count = n;
    return true;
}

// Releases just the four lists; the name, directory and extension pointers are dropped, not freed.
// Resetting the struct leaves null lists and zero counts behind.
void FreeGroup(TextureGroup& g) {
    MM_Free(g.pages);
    MM_Free(g.sprites);
    MM_Free(g.fonts);
    MM_Free(g.tilesets);
    g = TextureGroup{};
}

bool ValidGroup(int32_t group) { return group >= 0 && group < s_GroupCount; }

template <class R>
void Append(R*& head, R*& tail, int32_t& count, R* r) {
    r->next = nullptr;
    r->prev = tail;
    if (tail) tail->next = r;
    else head = r;
    tail = r;
    ++count;
}

// The caller holds the mutex and still owns the node afterwards. The node's links are cleared, so
// a loop that unlinks must read next beforehand, as Tick does.
template <class R>
void Unlink(R*& head, R*& tail, int32_t& count, R* r) {
    if (r->prev) r->prev->next = r->next;
    else head = r->next;
    if (r->next) r->next->prev = r->prev;
    else tail = r->prev;
    r->next = r->prev = nullptr;
    --count;
}

// Call with the mutex held, and use the result only while it stays held. Completions carry an id
// rather than a pointer, so one that arrives after its request was deleted finds nothing instead
// of touching freed memory.
PageLoadRequest* FindPageRequest(int32_t id) {
    for (PageLoadRequest* r = g_TextureLoadManager.pageHead; r; r = r->next)
        if (r->id == id) return r;
    return nullptr;
}

// Taking the pointer out by exchange means a second call frees null, so the failure paths and
// PageLoadRequest_Delete can both call this.
void FreeFileData(PageLoadRequest* r) {
    MM_Free(r->fileData.exchange(nullptr, std::memory_order_acq_rel));
    r->fileLength.store(0, std::memory_order_release);
}

void FreePixels(PageLoadRequest* r) { MM_Free(r->pixels.exchange(nullptr, std::memory_order_acq_rel)); }

// A cancelled request ends (9), and one whose page got its own texture meanwhile ends fetched or
// loaded (7, 8), dropping any file read so far; true when the request ended so.
bool EndedEarly(PageLoadRequest* r) {
    if (!r->cancelled && !OwnTexture(r->record)) return false;
    FreeFileData(r);
    r->state.store(r->cancelled ? 9 : r->fetch ? 7 : 8, std::memory_order_release);
    return true;
}

void DecodedCallback(uint8_t* pixels, int32_t width, int32_t height, void* user) {
    TextureLoadManager::OnImageDecoded(pixels, width, height, int32_t(reinterpret_cast<intptr_t>(user)));
}

// Installs the file data as the page's texture (the texture object takes the data); false when the
// data hold no image of a known kind, which fails the request.
bool InstallFile(PageLoadRequest* r) {
    // Ownership leaves the request here, before the texture is made. When the install fails, the
    // FreeFileData that follows in the caller therefore finds null and cannot free the same block
    // twice.
    uint8_t* data = r->fileData.exchange(nullptr, std::memory_order_acq_rel);
    const uint32_t length = r->fileLength.load(std::memory_order_acquire);
    ConsoleChannel.Printf("Loaded texture - %s - %d(%08x)\n", r->fileName ? r->fileName : "", int32_t(length), length);
    TextureInfo info{};
    TextureObject* t = CreateTextureFromData(data, length, &info, 6, false);
    // Page sizes are stored in 16 bits, so 65535 is the largest side accepted; 65536 would be cut
    // to 0. The test also keeps zero out of the divisions below. For an image 1024 wide,
    // texelWidth becomes 1/1024, which turns pixel positions into 0..1 coordinates.
    if (info.width <= 0 || info.height <= 0 || info.width > 0xFFFF || info.height > 0xFFFF) {
        FreeTexture(t);
        return false;
    }
    t->page = r->page;
    TexturePage* p = r->record;
    p->width = p->textureWidth = uint16_t(info.width);
    p->height = p->textureHeight = uint16_t(info.height);
    p->texelWidth = 1.0f / float(info.width);
    p->texelHeight = 1.0f / float(info.height);
    p->texture = t;
    p->borrowed = 0;
    return true;
}

// Looks only in the save area. When fromSave comes back false, the null result means not found
// there, and the caller goes on to the bundle; when it is true, null means the read failed.
uint8_t* ReadPageFile(const char* name, bool* fromSave, uint32_t* length) {
    *fromSave = LoadSave_SaveFileExists(name);
    return *fromSave ? LoadSave_ReadSaveFile(name, length) : nullptr;
}

}  // namespace

// ---- requests ----------------------------------------------------------------------------------

PageLoadRequest* PageLoadRequest_New(int32_t page, bool fetch) {
    auto* r = new PageLoadRequest();
    r->id = NextId(s_NextPageId);
    r->page = page;
    r->fetch = fetch;
    return r;
}

void PageLoadRequest_Delete(PageLoadRequest* r) {
    if (!r) return;
    MM_Free(r->fileName);
    FreeFileData(r);
    FreePixels(r);
    delete r;
}

GroupLoadRequest* GroupLoadRequest_New(int32_t group, bool fetch) {
    auto* r = new GroupLoadRequest();
    r->id = NextId(s_NextGroupId);
    r->group = group;
    r->fetch = fetch;
    return r;
}

// ---- the manager -------------------------------------------------------------------------------

void TextureLoadManager::Init() {
    // Empties both lists before the settings are reset, which may block until running decodes
    // finish. It also creates the mutex when there is none yet.
    Clear();
    automatic = 1;
    debug = 0;
    asynchronous = 1;
    fallbackSprite = -1;
    initialised = 1;
}

// Until this has run the mutex is null, which is why GR_Texture_Prepare and TextureGroup_GetStatus
// test it before asking about requests.
void TextureLoadManager::CreateMutex() {
    if (!mutex) mutex = new Mutex("TextureLoadMutex");
}

void TextureLoadManager::Clear() {
    if (!mutex) CreateMutex();
    // A request whose decoding job is still running keeps its file data until the job is done.
    for (;;) {
        // State 4 means a job is reading the request's file data. The lock is released before each
        // sleep because OnImageDecoded needs it to move the request on to 6 or 13; sleeping while
        // holding it would never end.
        bool waiting = false;
        {
            MutexLock lock(mutex);
            for (PageLoadRequest* r = pageHead; r; r = r->next)
                if (r->state.load(std::memory_order_acquire) == 4) waiting = true;
            if (!waiting) {
                while (pageHead) {
                    PageLoadRequest* r = pageHead;
                    Unlink(pageHead, pageTail, pageCount, r);
                    PageLoadRequest_Delete(r);
                }
                while (groupHead) {
                    GroupLoadRequest* r = groupHead;
                    Unlink(groupHead, groupTail, groupCount, r);
                    delete r;
                }
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Cancelled requests do not count, so a page can be asked for again while its old request is still
// winding down; the differing ids keep the two apart. With fetching set, a pending plain load does
// not count either. A request that has finished still counts until Tick removes it.
bool TextureLoadManager::HasPageRequest(int32_t page, bool fetching) {
    MutexLock lock(mutex);
    for (PageLoadRequest* r = pageHead; r; r = r->next)
        if (r->page == page && !r->cancelled && (!fetching || r->fetch)) return true;
    return false;
}

bool TextureLoadManager::HasGroupRequest(int32_t group, bool fetching) {
    MutexLock lock(mutex);
    for (GroupLoadRequest* r = groupHead; r; r = r->next)
        if (r->group == group && !r->cancelled && (!fetching || r->fetch)) return true;
    return false;
}

int32_t TextureLoadManager::PageRequestCount() {
    MutexLock lock(mutex);
    return pageCount;
}

int32_t TextureLoadManager::GroupRequestCount() {
    MutexLock lock(mutex);
    return groupCount;
}

// Takes ownership of data in every case: it is freed when the request is gone or the length is 0,
// and otherwise handed to the request. The state is stored last, so whoever sees 3 or 5 also sees
// the pointer and the length.
void TextureLoadManager::OnFileLoaded(uint8_t* data, uint32_t length, int32_t id) {
    TextureLoadManager& m = g_TextureLoadManager;
    MutexLock lock(m.mutex);
    PageLoadRequest* r = FindPageRequest(id);
    if (!r) {
        MM_Free(data);
        return;
    }
    if (!data || length == 0) {
        MM_Free(data);
        r->state.store(12, std::memory_order_release);
        return;
    }
    r->fileData.store(data, std::memory_order_release);
    r->fileLength.store(length, std::memory_order_release);
    r->state.store(r->fetch ? 3 : 5, std::memory_order_release);
}

// Takes ownership of pixels, with the state stored last as in OnFileLoaded. The file data stays
// with the request, because state 6 still builds the texture object from it before uploading the
// pixels.
void TextureLoadManager::OnImageDecoded(uint8_t* pixels, int32_t width, int32_t height, int32_t id) {
    TextureLoadManager& m = g_TextureLoadManager;
    MutexLock lock(m.mutex);
    PageLoadRequest* r = FindPageRequest(id);
    if (!r) {
        MM_Free(pixels);
        return;
    }
    if (!pixels) {
        r->state.store(13, std::memory_order_release);
        return;
    }
    r->pixels.store(pixels, std::memory_order_release);
    r->width.store(width, std::memory_order_release);
    r->height.store(height, std::memory_order_release);
    r->state.store(6, std::memory_order_release);
}

// Runs until the request waits (2 or 4) or is finished (10). State 0 finds the page, 1 reads the
// file, 3 starts decoding, 5 installs the file, 6 installs it with decoded pixels, and 7 refreshes
// mips. States 8, 9, 11, 12 and 13 are the endings: loaded, cancelled, no such page, file failure
// and decode failure. A request that is not queued skips 2, 3 and 4, so it reaches 10 in one call
// and the caller deletes it.
void TextureLoadManager::AdvancePageRequest(PageLoadRequest* r, bool queued) {
    for (;;) {
        const int32_t state = r->state.load(std::memory_order_acquire);
        switch (state) {
            case 0:
                r->record = GR_Texture_GetIfUsed(r->page);
                r->state.store(r->record ? 1 : 11, std::memory_order_release);
                // Queuing has to come before state 1, since OnFileLoaded looks the request up in
                // the list by id. From here on the list owns it, and Tick deletes it. A request
                // for a missing page is queued too and leaves the same way.
                if (queued) {
                    MutexLock lock(mutex);
                    Append(pageHead, pageTail, pageCount, r);
                }
                break;
            case 1: {
                if (EndedEarly(r)) break;
                char name[kFileNameSize];
                TextureGroup_PageFileName(r->page, name, sizeof name);
                char* copy = static_cast<char*>(MM_Alloc(std::strlen(name) + 1));
                if (copy) std::memcpy(copy, name, std::strlen(name) + 1);
                MM_Free(r->fileName);
                r->fileName = copy;
                bool fromSave = false;
                uint32_t length = 0;
                uint8_t* data = ReadPageFile(name, &fromSave, &length);
                // A file in the save area wins over the bundled one. A request that is not queued
                // must also read here, because OnFileLoaded could not find it in the list. It goes
                // to 5 even when fetching, so its file is installed without a decoding job.
                if (fromSave || !queued) {
                    if (!fromSave) data = LoadSave_ReadBundleFile(name, &length);
                    if (!data) {
                        r->record->loadError = -1;
                        r->state.store(12, std::memory_order_release);
                        break;
                    }
                    r->fileData.store(data, std::memory_order_release);
                    r->fileLength.store(length, std::memory_order_release);
                    r->state.store(queued && r->fetch ? 3 : 5, std::memory_order_release);
                    break;
                }
                // The asynchronous read completes before it returns on this platform.
                r->state.store(2, std::memory_order_release);
                data = LoadSave_ReadBundleFile(name, &length);
                OnFileLoaded(data, length, r->id);
                break;
            }
            // Even a cancelled request is left alone here: a job in state 4 still reads the file
            // data, so freeing it now would pull the memory from under the job. The cancellation
            // takes effect in the state the completion sets.
            case 2:
            case 4:
                return;
            case 3: {
                if (EndedEarly(r)) break;
                const uint8_t* data = r->fileData.load(std::memory_order_acquire);
                const uint32_t length = r->fileLength.load(std::memory_order_acquire);
                if (!data) {
                    r->record->loadError = -1;
                    r->state.store(12, std::memory_order_release);
                    break;
                }
                void* user = reinterpret_cast<void*>(intptr_t(r->id));
                bool queuedJob = false;
                // The leading bytes choose the decoder, and each length test keeps the comparison
                // inside the data. Any other kind of file queues no job and goes to state 5, where
                // it is installed as it is.
                if (length >= 4 && (std::memcmp(data, "fioq", 4) == 0 || std::memcmp(data, "2zoq", 4) == 0)) {
                    r->imageKind.store(2, std::memory_order_release);
                    r->state.store(4, std::memory_order_release);
                    queuedJob = DecodeQOIFAsync(data, length, DecodedCallback, user, true);
                } else if (length >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) {
                    r->imageKind.store(1, std::memory_order_release);
                    r->state.store(4, std::memory_order_release);
                    queuedJob = DecodePNGAsync(data, length, DecodedCallback, user, true);
                }
                // The state is 4 before the job can publish; a job that was not queued wraps the file.
                if (!queuedJob) r->state.store(5, std::memory_order_release);
                // Nothing more can be done until the job publishes 6 or 13; a later Tick picks the
                // request up from there.
                if (queuedJob && queued) return;
                break;
            }
            case 5: {
                if (EndedEarly(r)) break;
                if (!r->fileData.load(std::memory_order_acquire) || r->fileLength.load(std::memory_order_acquire) == 0 ||
                    !InstallFile(r)) {
                    FreeFileData(r);
                    r->record->loadError = -1;
                    r->state.store(12, std::memory_order_release);
                    break;
                }
                r->state.store(r->fetch ? 7 : 8, std::memory_order_release);
                break;
            }
            case 6: {
                // EndedEarly is not enough here, because the decoded pixels have to be released as
                // well as the file data.
                if (r->cancelled || OwnTexture(r->record)) {
                    FreeFileData(r);
                    FreePixels(r);
                    r->state.store(r->cancelled ? 9 : 8, std::memory_order_release);
                    break;
                }
                if (!r->fileData.load(std::memory_order_acquire) || !InstallFile(r)) {
                    FreeFileData(r);
                    FreePixels(r);
                    r->record->loadError = -1;
                    r->state.store(12, std::memory_order_release);
                    break;
                }
                // The upload needs the texture object InstallFile has just made, so the order
                // cannot be swapped. This path ends in 8 directly and skips the mip refresh of
                // state 7, which serves files installed without decoded pixels.
                if (uint8_t* pixels = r->pixels.exchange(nullptr, std::memory_order_acq_rel)) {
                    UploadDecodedPixels(r->record->texture, pixels, r->width.load(std::memory_order_acquire),
                                        r->height.load(std::memory_order_acquire));
                    MM_Free(pixels);
                }
                r->state.store(8, std::memory_order_release);
                break;
            }
            case 7:
                if (!r->cancelled && OwnTexture(r->record)) RefreshTextureMips(r->record->texture);
                r->state.store(r->cancelled ? 9 : 8, std::memory_order_release);
                break;
            case 12:
            case 13:
                // A failure reported by a completion reaches the page here, so the group's request
                // ends as failed instead of waiting for a texture that will not come.
                if (r->record) r->record->loadError = -1;
                [[fallthrough]];
            case 8:
            case 9:
            case 11:
                // Each ending passes through here, so the group's flags are up to date before
                // state 10 lets Tick delete the request.
                TextureGroup_UpdateStatusOfPage(r->page);
                r->state.store(10, std::memory_order_release);
                break;
            default:
                return;
        }
    }
}

namespace {
// Whether every listed page of the group is a page of the table.
bool GroupPagesValid(const TextureGroup& g) {
    for (int32_t i = 0; i < g.pageCount; ++i)
        if (!GR_Texture_GetIfUsed(g.pages[i])) return false;
    return true;
}
}  // namespace

// State 0 starts the page requests, 1 waits for them, 2 and 3 end as loaded or cancelled, 5 and 6
// as an unknown group or a failure, and 4 is finished. A queued request belongs to the list after
// the first call; otherwise the caller deletes it.
bool TextureLoadManager::AdvanceGroupRequest(GroupLoadRequest* r, bool queued) {
    for (;;) {
        switch (r->state) {
            case 0: {
                if (ValidGroup(r->group)) {
                    const TextureGroup& g = s_Groups[r->group];
                    for (int32_t i = 0; i < g.pageCount; ++i) {
                        const int32_t page = g.pages[i];
                        if (page < 0 || page >= GR_Texture_Count()) continue;
                        // A page that failed stays failed until the group is loaded explicitly.
                        const TexturePage* known = GR_Texture_GetIfUsed(page);
                        if (known && known->loadError) continue;
                        PageLoadRequest* pr = PageLoadRequest_New(page, r->fetch);
                        AdvancePageRequest(pr, queued);
                        // A page request that is not queued has already run to its end and sits in
                        // no list, so it is freed here. A queued one belongs to the list and must
                        // not be touched.
                        if (!queued) PageLoadRequest_Delete(pr);
                    }
                    r->state = 1;
                } else {
                    r->state = 5;
                }
                if (queued) {
                    MutexLock lock(mutex);
                    Append(groupHead, groupTail, groupCount, r);
                    return true;
                }
                break;
            }
            case 1: {
                if (r->cancelled) {
                    r->state = 3;
                    break;
                }
                if (!ValidGroup(r->group)) {
                    r->state = 5;
                    break;
                }
                TextureGroup& g = s_Groups[r->group];
                // The flags are worked out afresh instead of counting finished page requests, so
                // it does not matter which request loaded a page. A group with no pages comes out
                // loaded and fetched, and its request succeeds at once.
                TextureGroup_UpdateStatus(r->group);
                // A listed page outside the table counts as failed: no state could ever load it.
                if (g.error || !GroupPagesValid(g)) r->state = 6;
                else if (g.loaded && (!r->fetch || g.fetched)) r->state = 2;
                else if (queued) return true;
                else r->state = 6;  // every page request ran to its end and the group is still not loaded
                break;
            }
            case 2:
            case 3:
                r->state = 4;
                return true;
            case 5:
            case 6:
                r->state = 4;
                return false;
            default:
                return false;
        }
    }
}

// Pages go first so that a group whose last page finishes in this tick can finish in it too. The
// mutex stays held while AdvancePageRequest may lock it again through OnFileLoaded, so it has to
// allow the same thread to lock it more than once.
void TextureLoadManager::Tick() {
    MutexLock lock(mutex);
    for (PageLoadRequest* r = pageHead; r;) {
        // Read before advancing, because r may be deleted below.
        PageLoadRequest* next = r->next;
        AdvancePageRequest(r, true);
        if (r->state.load(std::memory_order_acquire) == 10) {
            Unlink(pageHead, pageTail, pageCount, r);
            PageLoadRequest_Delete(r);
        }
        r = next;
    }
    for (GroupLoadRequest* r = groupHead; r;) {
        GroupLoadRequest* next = r->next;
        AdvanceGroupRequest(r, true);
        if (r->state == 4) {
            Unlink(groupHead, groupTail, groupCount, r);
            delete r;
        }
        r = next;
    }
}

// Only sets flags; Tick later ends and frees the requests. With cancelPages, every queued request
// for a page of this group is marked, including those that a different group request or a single
// page load started.
void TextureLoadManager::CancelGroupRequest(GroupLoadRequest* request, bool cancelPages) {
    MutexLock lock(mutex);
    request->cancelled = 1;
    if (!cancelPages || !ValidGroup(request->group)) return;
    const TextureGroup& g = s_Groups[request->group];
    for (PageLoadRequest* r = pageHead; r; r = r->next)
        for (int32_t i = 0; i < g.pageCount; ++i)
            if (g.pages[i] == r->page) r->cancelled = 1;
}

void TextureLoadManager::CancelGroup(int32_t group, bool cancelPages) {
    MutexLock lock(mutex);
    for (GroupLoadRequest* r = groupHead; r; r = r->next)
        if (r->group == group) CancelGroupRequest(r, cancelPages);
}

// With cancelGroup, requests for the page's whole group are marked as well, but the requests
// already queued for its other pages carry on.
void TextureLoadManager::CancelPage(int32_t page, bool cancelGroup) {
    MutexLock lock(mutex);
    for (PageLoadRequest* r = pageHead; r; r = r->next)
        if (r->page == page) r->cancelled = 1;
    if (!cancelGroup) return;
    const TexturePage* p = GR_Texture_GetIfUsed(page);
    if (!p || p->group < 0) return;
    for (GroupLoadRequest* r = groupHead; r; r = r->next)
        if (r->group == p->group) r->cancelled = 1;
}

// Returns true only when this call itself loaded the group synchronously. An already loaded group,
// a pending request and any asynchronous start all give false, so false does not mean failure;
// TextureGroup_GetStatus tells them apart.
bool TextureLoadManager::LoadGroup(int32_t group, bool fetch, bool async) {
    if (!ValidGroup(group)) {
        ConsoleChannel.Printf("TextureLoadManager::LoadGroup(): Texture group with index %d not found\n", group);
        return false;
    }
    const TextureGroup& g = s_Groups[group];
    if (g.loaded && (!fetch || g.fetched)) return false;
    if (HasGroupRequest(group, fetch)) return false;
    // An explicit load tries the pages that failed before once more.
    for (int32_t i = 0; i < g.pageCount; ++i)
        if (TexturePage* p = GR_Texture_GetIfUsed(g.pages[i])) p->loadError = 0;
    // The errors had to be cleared before this point: state 0 skips pages marked as failed, and
    // any mark left over would end the request as failed.
    GroupLoadRequest* r = GroupLoadRequest_New(group, fetch);
    if (async) {
        AdvanceGroupRequest(r, true);
        return false;
    }
    AdvanceGroupRequest(r, false);
    delete r;
    return g.loaded && (!fetch || g.fetched);
}

bool TextureLoadManager::UnloadGroup(int32_t group) {
    if (!ValidGroup(group)) {
        ConsoleChannel.Printf("TextureLoadManager::UnloadGroup(): Texture group with index %d not found\n", group);
        return false;
    }
    const TextureGroup& g = s_Groups[group];
    if (g.loadType == 0) {
        ConsoleChannel.Printf("TextureLoadManager::UnloadGroup(): Texture group %s is in WAD and can't be unloaded\n",
                              g.name ? g.name : "");
        return false;
    }
    CancelGroup(group, true);
    for (int32_t i = 0; i < g.pageCount; ++i) CancelPage(g.pages[i], false);
    // Vertices waiting in the batch still refer to these texture objects, so they are drawn before
    // the textures are freed. Requests are cancelled earlier still, so that none of them installs
    // a page again afterwards.
    GR_Batch_Flush();
    for (int32_t i = 0; i < g.pageCount; ++i)
        if (g.pages[i] >= 0 && g.pages[i] < GR_Texture_Count()) GR_Texture_Free(g.pages[i]);
    TextureGroup_UpdateStatus(group);
    return true;
}

// ---- GR_Texture_Prepare --------------------------------------------------------------------------

bool GR_Texture_Prepare(int32_t index, int32_t force, int32_t request, int32_t synchronous, int32_t allowGroup) {
    TexturePage* p = GR_Texture_GetIfUsed(index);
    if (!p) return false;
    bool resident = OwnTexture(p);
    if (resident) return true;
    TextureLoadManager& m = g_TextureLoadManager;
    // Without a request, only internal pages load in explicit mode. With force set the answer is
    // true even though nothing is resident, so such a caller must cope with a page that has no
    // texture of its own.
    if (!m.mutex || !(request || p->internal || m.automatic)) return force != 0;
    // A page whose load failed is not asked for again by drawing: every frame would read (and
    // report) the same missing or broken file once more. Loading its group explicitly retries.
    if (p->loadError) return force != 0;
    const bool queue = !synchronous && m.asynchronous;
    // For load type 1 the whole group is requested, not just this page, so its other pages are
    // ready when drawing reaches them. Other pages take the single page branch below.
    if (allowGroup && ValidGroup(p->group) && s_Groups[p->group].loadType == 1) {
        if (s_Groups[p->group].loaded) {
            resident = true;
        } else if (!m.HasGroupRequest(p->group, true)) {
            GroupLoadRequest* r = GroupLoadRequest_New(p->group, true);
            m.AdvanceGroupRequest(r, queue);
            if (!queue) delete r;
        }
        // The record never moves, even when loading grew the table.
        resident = resident || OwnTexture(p);
    } else if (!m.HasPageRequest(index, true)) {
        PageLoadRequest* r = PageLoadRequest_New(index, true);
        m.AdvancePageRequest(r, queue);
        if (!queue) PageLoadRequest_Delete(r);
        // Worth testing even after queuing: a file that needs no decoding is installed within the
        // call above, so the page can be drawn at once.
        resident = OwnTexture(p);
    }
    return force || resident;
}

// ---- groups ----------------------------------------------------------------------------------------

bool TextureGroups_Load(uint8_t* data, uint32_t size, const PackageSpan& package) {
    // Groups are built in a separate array and put in place only when every entry has been read,
    // so a failure leaves the current table as it was. So does a version above 1, which is
    // reported but counts as success.
    PackageReader r = PackageReader::Chunk(package, "TGIN", data, size);
    // Page lists are mapped when TXTR is read: groups read after it would name pages by texture number.
    if (GR_Texture_EntriesMapped()) return r.Fail("the texture groups come after the textures");
    const int32_t version = r.S32();
    if (!r.Ok()) return false;
    if (version > 1) {
        ConsoleChannel.Printf("TGIN: version %d is not read\n", version);
        return true;
    }
    const uint32_t count = r.U32();
    if (!r.Count(count, 4, "texture group offsets")) return false;
    auto* groups = static_cast<TextureGroup*>(MM_AllocZero(sizeof(TextureGroup) * (count ? count : 1)));
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i) {
        // An entry is eight 4-byte fields, 32 bytes in all: three text offsets, the load type and
        // four list offsets. They must be read in exactly this order.
        PackageReader e = r.Entry(r.U32(), 32);
        const uint32_t name = e.U32(), dir = e.U32(), ext = e.U32();
        const int32_t loadType = e.S32();
        const uint32_t lists[4] = {e.U32(), e.U32(), e.U32(), e.U32()};
        TextureGroup& g = groups[i];
        g.name = e.Text(name, "group name");
        g.directory = e.Text(dir, "group directory");
        g.extension = e.Text(ext, "group extension");
        g.loadType = loadType;
        ok = e.Ok() && ReadList(e, lists[0], "group page list", &g.pages, &g.pageCount) &&
             ReadList(e, lists[1], "group sprite list", &g.sprites, &g.spriteCount) &&
             ReadList(e, lists[2], "group font list", &g.fonts, &g.fontCount) &&
             ReadList(e, lists[3], "group tileset list", &g.tilesets, &g.tilesetCount);
        // Groups of load type 0 start out as loaded, and UnloadGroup refuses them.
        g.loaded = loadType == 0;
        if (!e.Ok()) ok = false;
    }
    if (!ok) {
        // The array was allocated zeroed, so entries that were not reached hold null lists and can
        // go through FreeGroup like the rest.
        for (uint32_t i = 0; i < count; ++i) FreeGroup(groups[i]);
        MM_Free(groups);
        return false;
    }
    TextureGroups_Free();
    s_Groups = groups;
    s_GroupCount = int32_t(count);
    return true;
}

// Replaces texture numbers with page indices in place, so it must run exactly once per loaded
// table: a second pass would take the indices for texture numbers.
void TextureGroups_RemapPages() {
    for (int32_t g = 0; g < s_GroupCount; ++g)
        for (int32_t i = 0; i < s_Groups[g].pageCount; ++i) {
            // A value naming no texture of the package names no page: kept as it was, it would be
            // taken as a page index and load or free whatever page later takes that index.
            s_Groups[g].pages[i] = GR_Texture_PageOfEntry(s_Groups[g].pages[i]);
        }
}

// Needs the remapped page lists. A page listed by two groups ends up with the later one's index,
// whereas TextureGroup_FindByPage returns the earlier one.
void TextureGroups_AssignPages() {
    for (int32_t g = 0; g < s_GroupCount; ++g)
        for (int32_t i = 0; i < s_Groups[g].pageCount; ++i)
            if (TexturePage* p = GR_Texture_GetIfUsed(s_Groups[g].pages[i])) {
                p->group = g;
                p->internal = StartsInternal(s_Groups[g].name);
            }
}

void TextureGroups_Free() {
    for (int32_t i = 0; i < s_GroupCount; ++i) FreeGroup(s_Groups[i]);
    MM_Free(s_Groups);
    s_Groups = nullptr;
    s_GroupCount = 0;
}

int32_t TextureGroup_Count() { return s_GroupCount; }
TextureGroup* TextureGroup_Get(int32_t index) { return ValidGroup(index) ? &s_Groups[index] : nullptr; }

TextureGroup* TextureGroup_Find(const char* name, int32_t* index) {
    if (!name) return nullptr;
    for (int32_t i = 0; i < s_GroupCount; ++i)
        if (s_Groups[i].name && std::strcmp(s_Groups[i].name, name) == 0) {
            if (index) *index = i;
            return &s_Groups[i];
        }
    return nullptr;
}

TextureGroup* TextureGroup_FindByPage(int32_t page) {
    for (int32_t g = 0; g < s_GroupCount; ++g)
        for (int32_t i = 0; i < s_Groups[g].pageCount; ++i)
            if (s_Groups[g].pages[i] == page) return &s_Groups[g];
    return nullptr;
}

// Fetched is tested before loaded because it is the stronger state. A loaded group with a fetch
// still pending reports 2, since the request list is consulted only for groups that are not
// loaded.
int32_t TextureGroup_GetStatus(int32_t group) {
    if (!ValidGroup(group)) return -1;
    const TextureGroup& g = s_Groups[group];
    if (g.fetched) return 3;
    if (g.loaded) return 2;
    if (g_TextureLoadManager.mutex && g_TextureLoadManager.HasGroupRequest(group, false)) return 1;
    return 0;
}

const char* TextureGroup_StatusName(int32_t status) {
    // Indexed by the values TextureGroup_GetStatus returns, so the order must match; its -1 for an
    // invalid group gives Unknown.
    static const char* const kNames[] = {"Unloaded", "Loading", "Loaded", "Fetched"};
    return status >= 0 && status <= 3 ? kNames[status] : "Unknown";
}

// Starts from success and takes flags away. The scan stops at the first page without its own
// texture, so an error on a later page does not show until the pages before it have loaded.
// Fetched also requires the TEX_FETCHED flag on every page's texture.
void TextureGroup_UpdateStatus(int32_t group) {
    if (!ValidGroup(group)) return;
    TextureGroup& g = s_Groups[group];
    g.loaded = 1;
    g.fetched = 1;
    g.error = 0;
    for (int32_t i = 0; i < g.pageCount; ++i) {
        const TexturePage* p = GR_Texture_GetIfUsed(g.pages[i]);
        if (!p) {
            g.loaded = g.fetched = 0;
            return;
        }
        if (p->loadError) g.error = 1;
        if (!OwnTexture(p)) {
            g.loaded = g.fetched = 0;
            return;
        }
        if (!(p->texture->flags & TEX_FETCHED)) g.fetched = 0;
    }
}

void TextureGroup_UpdateStatusOfPage(int32_t page) {
    const TexturePage* p = GR_Texture_GetIfUsed(page);
    if (p) TextureGroup_UpdateStatus(p->group);
}

void TextureGroup_ClearLoaded(int32_t group) {
    // A group that is not loaded is not fetched either.
    if (ValidGroup(group)) s_Groups[group].loaded = s_Groups[group].fetched = 0;
}

// With directory "tex", name "ui", number 2 and extension ".png" the result is "tex/ui_2.png", or
// "ui_2.png" without a directory. A page in no valid group with entry number 5 gives
// "texture_5.pztex". Names that are too long are cut but still terminated, and an unknown page
// gives an empty string.
void TextureGroup_PageFileName(int32_t page, char* out, size_t size) {
    if (size == 0) return;
    if (size > kFileNameSize) size = kFileNameSize;
    const TexturePage* p = GR_Texture_GetIfUsed(page);
    if (!p) {
        out[0] = '\0';
        return;
    }
    if (ValidGroup(p->group)) {
        const TextureGroup& g = s_Groups[p->group];
        const char* name = g.name ? g.name : "";
        const char* ext = g.extension ? g.extension : "";
        if (g.directory && g.directory[0]) std::snprintf(out, size, "%s/%s_%d%s", g.directory, name, p->numberInGroup, ext);
        else std::snprintf(out, size, "%s_%d%s", name, p->numberInGroup, ext);
        return;
    }
    std::snprintf(out, size, "texture_%d.pztex", p->entryNumber);
}

int32_t TextureLoadManager_FallbackSprite() { return g_TextureLoadManager.fallbackSprite; }

// Any negative sprite is stored as -1, the same value Init sets, so readers have one value to test
// for no chosen sprite.
void TextureLoadManager_SetMode(bool explicitMode, bool debug, int32_t fallbackSprite) {
    TextureLoadManager& m = g_TextureLoadManager;
    m.automatic = !explicitMode;
    m.debug = debug;
    if (fallbackSprite >= 0 && !Sprite_Exists(fallbackSprite)) {
        ConsoleChannel.Printf("texturegroup_mode: Specified sprite %d does not exist, switching back to default\n",
                              fallbackSprite);
        fallbackSprite = -1;
    }
    m.fallbackSprite = fallbackSprite < 0 ? -1 : fallbackSprite;
}

// ---- the debug overlay's panel ---------------------------------------------------------------------

int32_t TextureGroup_DrawInfo() {
    const int32_t line = GR_DebugText_LineHeight();
    const int32_t count = TextureGroup_Count();
    auto listed = [](const TextureGroup* g) { return g && g->name && std::strncmp(g->name, "__PZ__", 6) != 0; };
    int32_t widest = 0;
    for (int32_t i = 0; i < count; ++i)
        if (const TextureGroup* g = TextureGroup_Get(i); listed(g))
            widest = std::max(widest, GR_DebugText_Width(g->name, 0x7FFFFFFF));
    // The status column starts at least 200 pixels right of the names, or 20 past the widest one:
    // a widest name of 150 gives x = 210, and one of 250 gives 280.
    const float second = float(10 + std::max(200, widest + 20));
    GR_DebugText_Printf(0xFF000000u, 0xFFFFFFFFu, 10, 100, "Texture Group Info");
    float y = float(100 + 2 * line);
    GR_DebugText_Printf(0xFF000000u, 0xFFFFFFFFu, 10, y, "Name:");
    GR_DebugText_Printf(0xFF000000u, 0xFFFFFFFFu, second, y, "Status:");
    int32_t lines = 0;
    for (int32_t i = 0; i < count; ++i) {
        const TextureGroup* g = TextureGroup_Get(i);
        if (!listed(g)) continue;
        y += float(line);
        GR_DebugText_Printf(0xFF000000u, 0xFFFFFFFFu, 10, y, "%s", g->name);
        GR_DebugText_Printf(0xFF000000u, 0xFFFFFFFFu, second, y, "%s", TextureGroup_StatusName(TextureGroup_GetStatus(i)));
        ++lines;
    }
    // Counts the group rows only, not the title or the column headings, so a caller placing
    // something below has to allow for those itself.
    return lines;
}
