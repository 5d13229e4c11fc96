// Texture groups (the TGIN chunk) and the texture load manager: page and group load requests,
// advanced once per frame or run to their end, with image decoding on the job workers.
#pragma once
#include <atomic>
#include <cstdint>

struct PackageSpan;
struct TexturePage;
class Mutex;

constexpr const char* kInternalGroupPrefix = "__PZ__";

struct TextureGroup {
    const char* name;
    const char* directory;  // null or empty: no folder
    const char* extension;
    int32_t loadType;  // 0 in the package, 1 the whole group at once, else page by page
    uint8_t loaded, fetched, error;
    int32_t pageCount, spriteCount, fontCount, tilesetCount;
    // Copies of the package's lists (the page list is rewritten once TXTR is read).
    int32_t* pages;
    int32_t* sprites;
    int32_t* fonts;
    int32_t* tilesets;
};

struct PageLoadRequest {
    int32_t id;
    int32_t page;
    uint8_t fetch;
    char* fileName;
    std::atomic<uint8_t*> fileData{nullptr};
    std::atomic<uint32_t> fileLength{0};
    std::atomic<uint8_t*> pixels{nullptr};
    std::atomic<int32_t> width{0}, height{0};
    std::atomic<int32_t> imageKind{-1};
    std::atomic<int32_t> state{0};
    uint8_t cancelled;
    TexturePage* record;
    PageLoadRequest* next;
    PageLoadRequest* prev;
};

struct GroupLoadRequest {
    int32_t id;
    int32_t group;
    uint8_t fetch;
    int32_t state;
    uint8_t cancelled;
    GroupLoadRequest* next;
    GroupLoadRequest* prev;
};

class TextureLoadManager {
public:
    void Init();
    void CreateMutex();
    bool LoadGroup(int32_t group, bool fetch, bool asynchronous);
    bool UnloadGroup(int32_t group);
    void Tick();
    void CancelGroup(int32_t group, bool cancelPages);
    void CancelPage(int32_t page, bool cancelGroup);
    void CancelGroupRequest(GroupLoadRequest* request, bool cancelPages);
    // Advances a request; queued: returns at every waiting point (joining the list as it leaves
    // state 0). Run to the end otherwise. The group form's result is its outcome once finished.
    void AdvancePageRequest(PageLoadRequest* request, bool queued);
    bool AdvanceGroupRequest(GroupLoadRequest* request, bool queued);
    // Completions (any thread): publish under the mutex into the queued request with that id.
    static void OnFileLoaded(uint8_t* data, uint32_t length, int32_t requestId);
    static void OnImageDecoded(uint8_t* pixels, int32_t width, int32_t height, int32_t requestId);

    bool HasPageRequest(int32_t page, bool fetching);
    bool HasGroupRequest(int32_t group, bool fetching);
    int32_t PageRequestCount();
    int32_t GroupRequestCount();
    // Drops every queued request (end of game); decoding jobs still running find nothing.
    void Clear();

    PageLoadRequest* pageHead = nullptr;
    PageLoadRequest* pageTail = nullptr;
    int32_t pageCount = 0;
    GroupLoadRequest* groupHead = nullptr;
    GroupLoadRequest* groupTail = nullptr;
    int32_t groupCount = 0;
    uint8_t automatic = 1;
    uint8_t debug = 0;
    uint8_t asynchronous = 1;
    int32_t fallbackSprite = -1;
    Mutex* mutex = nullptr;
    uint8_t initialised = 0;
};

extern TextureLoadManager g_TextureLoadManager;

// New request records with fresh ids; deleting frees the file name and any data still held.
PageLoadRequest* PageLoadRequest_New(int32_t page, bool fetch);
void PageLoadRequest_Delete(PageLoadRequest* request);
GroupLoadRequest* GroupLoadRequest_New(int32_t group, bool fetch);

// ---- groups ----------------------------------------------------------------------------------------
bool TextureGroups_Load(uint8_t* data, uint32_t size, const PackageSpan& package);
void TextureGroups_RemapPages();
void TextureGroups_AssignPages();
void TextureGroups_Free();
int32_t TextureGroup_Count();
TextureGroup* TextureGroup_Get(int32_t index);
TextureGroup* TextureGroup_Find(const char* name, int32_t* index);
TextureGroup* TextureGroup_FindByPage(int32_t page);
int32_t TextureGroup_GetStatus(int32_t group);
const char* TextureGroup_StatusName(int32_t status);
void TextureGroup_UpdateStatus(int32_t group);
void TextureGroup_UpdateStatusOfPage(int32_t page);
void TextureGroup_ClearLoaded(int32_t group);
// The file an external page is read from (bounded to 260 bytes with the terminator).
void TextureGroup_PageFileName(int32_t page, char* out, size_t size);

// The texture-group panel of the debug overlay (groups named "__PZ__..." are the run-time's own and
// not listed); the number of group lines it printed.
int32_t TextureGroup_DrawInfo();

int32_t TextureLoadManager_FallbackSprite();
// texturegroup_set_mode: explicit, debug, fallback sprite (-1 when it does not exist).
void TextureLoadManager_SetMode(bool explicitMode, bool debug, int32_t fallbackSprite);
