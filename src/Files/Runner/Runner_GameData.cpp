// The game package: reading it, checking the container, the header pass and the chunk pass.
#include "Files/Runner/Runner_GameData.h"

#include <sys/stat.h>

#include "Files/Extension/Extension_Class.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "Files/Background/Background_Main.h"
#include "Files/Base/IniFile.h"
#include "Files/Code/Code_FuncChunk.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Verify.h"
#include "Files/Font/Font_Draw.h"
#include "Files/Font/Font_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/IO/LoadSave.h"
#include "Files/Language/Language_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Option/Option_Main.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Effects.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Room/Room_Switch.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Tags/TagManager.h"
#include "Files/TimeLine/Sequence_Main.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/Instance.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Vantle.h"

GameHeader g_GameHeader;
GamePackage g_GamePackage;

namespace {

bool IsId(const uint8_t* at, const char* id) { return std::memcmp(at, id, 4) == 0; }

uint32_t U32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Calls visit(id, data, size) for every non-empty chunk; the container was checked before.
template <class F>
void WalkChunks(uint8_t* base, uint32_t size, F&& visit) {
    for (uint32_t at = 8; at + 8 <= size;) {
        const uint32_t n = U32(base + at + 4);
        if (n) visit(base + at, base + at + 8, n);
        at += 8 + n;
    }
}

void ReplaceText(char** slot, const char* text) {
    MM_Free(*slot);
    *slot = text ? pz_strdup(text) : nullptr;
}

// Where the room order starts in a header of each version.
uint32_t RoomOrderAt(int32_t version) {
    if (version < 8) return 44;
    if (version < 10) return 100;
    static const uint32_t kAt[] = {104, 112, 120, 124};  // versions 10-13
    return version < 14 ? kAt[version - 10] : 128;
}

// The header fields of both readings; a header too short for its version is refused, not over-read.
bool ReadHeaderFields(const uint8_t* data, uint32_t size, bool firstReading) {
    const PackageSpan pkg{g_GamePackage.base, g_GamePackage.size};
    PackageReader r = PackageReader::Chunk(pkg, "GEN8", data, size);
    if (!r.Need(2, "the header's flag and version bytes")) return false;
    GameHeader h = g_GameHeader;  // filled here, stored only when the whole header reads
    h.header = data;
    h.debugDisabled = r.U8() != 0;
    h.version = r.U8();
    const uint32_t orderAt = RoomOrderAt(h.version);
    if (!r.Need(orderAt + 4 - r.Position(), "the header of this version")) return false;
    // Instance ids start above 100000 whatever the package says: lower numbers are object indices.
    h.lastInstanceId = std::max<uint32_t>(r.U32At(12), 100000);
    h.lastTileId = r.U32At(16);
    h.gameId = r.U32At(20);
    // Below version 8, offset 44 holds the room count: such a package has no major version and is
    // never of the new format.
    h.major = h.version >= 8 ? r.S32At(44) : 1;
    if (h.version >= 8) {
        h.windowWidth = r.U32At(60);
        h.windowHeight = r.U32At(64);
        h.windowFlags = r.U32At(68);
        if (g_CommandLine.inAWindow) h.windowFlags &= ~1u;
    }
    r.Seek(orderAt);
    h.roomCount = r.U32();
    if (!r.Count(h.roomCount, 4, "rooms of the room order")) return false;
    h.roomOrder = data + r.Position();
    h.gameSpeed = 0;
    if (h.version >= 14 && h.major > 1) {
        r.Skip(4 * h.roomCount + 40);
        h.gameSpeed = r.F32();
    }
    const uint32_t configAt = r.U32At(8), projectAt = r.U32At(40);
    const uint32_t displayAt = h.version >= 10 ? r.U32At(100) : 0;
    const uint64_t features = h.version >= 12 ? (uint64_t(r.U32At(116)) << 32 | r.U32At(112)) : ~0ull;
    const int32_t port = h.version >= 14 ? r.S32At(124) : 6502;
    if (!r.Ok()) return false;
    const char* config = r.Text(configAt, "the configuration name");
    const char* project = r.Text(projectAt, "the project name");
    const char* display = r.Text(displayAt, "the display name");
    if (!r.Ok()) return false;

    h.newCodeFormat = h.version > 14;
    h.newFormat = h.major > 1;
    if (firstReading) {
        h.featureBits = features;
        h.debuggerPort = port;
        h.config = h.project = h.displayName = nullptr;
        ReplaceText(&g_GameHeader.config, config ? config : "Default");
        ReplaceText(&g_GameHeader.project, project ? project : "");
        ReplaceText(&g_GameHeader.displayName, display ? display : "Made with Vantle");
        if (!g_GameHeader.config || !g_GameHeader.project || !g_GameHeader.displayName)
            return Code_LoadFailed("GEN8: no memory for the header's names");
        h.config = g_GameHeader.config;
        h.project = g_GameHeader.project;
        h.displayName = g_GameHeader.displayName;
        g_GameId = int32_t(h.gameId);
        if (h.version >= 8 && (h.windowFlags >> 12 & 1u)) g_CommandLine.platformService = true;
        g_GameFeatureBits = h.featureBits;
    }
    g_GameHeader = h;
    return true;
}

// The chunk pass has read a header.
bool s_HeaderRead = false;

// The chunk pass's readers. Each gets the chunk data and size; the package is g_GamePackage.
using ChunkReader = bool (*)(uint8_t* data, uint32_t size);

PackageSpan Pkg() { return PackageSpan{g_GamePackage.base, g_GamePackage.size}; }

// The package's TAGS chunk, read again when the game restarts (tags added while it ran go).
uint8_t* s_TagsChunk = nullptr;
uint32_t s_TagsSize = 0;

// A chunk that is {u32 count, count u32 code indices or offsets}.
bool ReadList(uint8_t* data, uint32_t size, const char* id, uint32_t* count, const uint8_t** items) {
    PackageReader r = PackageReader::Chunk(Pkg(), id, data, size);
    const uint32_t n = r.U32();
    if (!r.Count(n, 4, "list entries")) return false;
    *count = n;
    *items = data + 4;
    return true;
}

bool ReadNothing(uint8_t*, uint32_t) { return true; }

// Runs one chunk's reader. An allocation that throws (the scalar operator new refuses with
// std::bad_alloc) fails that chunk with a message instead of ending the program; what the reader had
// made by then is in its tables, which the end of the game frees.
template <class F>
bool ReadGuarded(const char* id, F&& read) {
    try {
        return read();
    } catch (const std::bad_alloc&) {
        return Code_LoadFailed("%.4s: memory ran out while reading the package", id);
    }
}

const struct {
    char id[5];
    ChunkReader read;
} kChunks[] = {
    {"GEN8", [](uint8_t* d, uint32_t n) {
         if (!GameData_ReadHeader(d, n)) return false;
         s_HeaderRead = true;
         if (!Room_ReadOrder(d)) return false;
         Room_SetLastInstanceId(int32_t(g_GameHeader.lastInstanceId));
         Room_SetLastTileId(int32_t(g_GameHeader.lastTileId));
         return true;
     }},
    {"OPTN", [](uint8_t* d, uint32_t n) {
         Option_Load(d, n, Pkg(), g_GameHeader.version);
         return Code_LastLoadError()[0] == '\0';
     }},
    {"LANG", [](uint8_t* d, uint32_t n) { return Language_Load(d, n, Pkg()); }},
    // Audio chunks of size 0 are skipped.
    {"SOND", [](uint8_t* d, uint32_t n) { return n == 0 || Audio_Load(d, n, Pkg()); }},
    {"AGRP", [](uint8_t* d, uint32_t n) { return n == 0 || AudioGroup_Load(d, n, Pkg()); }},
    {"AUDO", [](uint8_t* d, uint32_t n) { return n == 0 || Audio_WAVs(d, n, Pkg(), 0); }},
    {"SPRT", [](uint8_t* d, uint32_t n) { return Sprite_Load(d, n, Pkg(), g_GameHeader.newFormat); }},
    {"FONT", [](uint8_t* d, uint32_t n) { return Font_Load(d, n, Pkg(), g_GameHeader.version); }},
    {"BGND", [](uint8_t* d, uint32_t n) { return Background_Load(d, n, Pkg(), g_GameHeader.newFormat); }},
    {"TAGS", [](uint8_t* d, uint32_t n) {
         s_TagsChunk = d;
         s_TagsSize = n;
         return g_TagManager.LoadChunk(d, n, Pkg());
     }},
    {"PATH", [](uint8_t* d, uint32_t n) { return Path_Load(d, n, Pkg()); }},
    {"SCPT", [](uint8_t* d, uint32_t n) { return Script_Load(d, n, g_GamePackage.base, g_GamePackage.size); }},
    {"CODE", [](uint8_t* d, uint32_t n) {
         return g_GameHeader.newCodeFormat || Code_PatchLegacy(d, n, g_GamePackage.base, g_GamePackage.size);
     }},
    {"FUNC", [](uint8_t* d, uint32_t n) {
         return FUNC_Load(d, n, g_GamePackage.base, g_GamePackage.size, g_GameHeader.newCodeFormat);
     }},
    {"GLOB", [](uint8_t* d, uint32_t n) {
         return ReadList(d, n, "GLOB", &g_GamePackage.globalScriptCount, &g_GamePackage.globalScripts) &&
                GLOB_Load(d, n, g_GamePackage.base, g_GamePackage.size);
     }},
    {"VTEN", [](uint8_t* d, uint32_t n) {
         return ReadList(d, n, "VTEN", &g_GamePackage.gameEndCount, &g_GamePackage.gameEndScripts);
     }},
    {"SHDR", [](uint8_t* d, uint32_t n) { return Shaders_Load(d, n, Pkg()); }}, {"TMLN", [](uint8_t* d, uint32_t n) { return TimeLine_Load(d, n, Pkg()); }},
    {"OBJT", [](uint8_t* d, uint32_t n) { return Object_Load(d, n, Pkg(), g_GameHeader.version); }},
    {"ROOM", [](uint8_t* d, uint32_t n) { return Room_ReadChunk(d, n, g_GamePackage.base); }},
    {"ACRV", [](uint8_t* d, uint32_t n) { return AnimCurve_Load(d, n, Pkg()); }},
    {"SEQN", [](uint8_t* d, uint32_t n) { return Sequence_Load(d, n, Pkg()); }},
    {"EMBI", [](uint8_t* d, uint32_t n) { return EmbeddedImages_Load(d, n, Pkg()); }},
    {"TGIN", [](uint8_t* d, uint32_t n) { return TextureGroups_Load(d, n, Pkg()); }},
    {"TPAG", [](uint8_t* d, uint32_t n) { return TexturePageEntries_Load(d, n, Pkg()); }},
    {"TXTR", [](uint8_t* d, uint32_t n) { return Textures_Load(d, n, Pkg()); }}, {"FEDS", [](uint8_t* d, uint32_t n) { return g_EffectsManager.LoadDescriptions(d, n, Pkg()); }},
    {"FEAT", [](uint8_t* d, uint32_t n) {
         uint32_t count;
         const uint8_t* items;
         return ReadList(d, n, "FEAT", &count, &items);
     }},
    {"NINE", [](uint8_t*, uint32_t) {
         ConsoleChannel.Printf("Nine-slice resource type not handled yet\n");
         return true;
     }},
    {"STRG", ReadNothing}, {"VARI", ReadNothing}, {"EXTN", ReadNothing}, {"DAFL", ReadNothing},
    {"HELP", ReadNothing}, {"RASP", ReadNothing}, {"PSPS", ReadNothing}, {"STAT", ReadNothing},
};

// A game must have somewhere to start: a header, a room order, and a first room that exists.
// Without them the frame loop would run for ever in no room, doing nothing.
bool CheckStartRoom() {
    if (!s_HeaderRead) return Code_LoadFailed("the package has no header chunk (GEN8): it is not a complete game");
    if (Room_OrderCount() == 0) return Code_LoadFailed("the package has no room order: there is no room to start the game in");
    if (!Room_Exists(Room_First()))
        return Code_LoadFailed("the first room of the room order (%d) does not exist in the package's %d rooms", Room_First(),
                               Room_Count());
    return true;
}

}  // namespace

bool GameData_CheckPackage(const uint8_t* base, uint32_t size) {
    if (!base || size < 8) return Code_LoadFailed("the package holds %u bytes, too few for its container", size);
    if (IsId(base, "MROF"))
        return Code_LoadFailed("the package is byte-swapped (\"MROF\"); this runner reads little-endian packages only");
    if (!IsId(base, "FORM")) return Code_LoadFailed("the file is not a game package: it does not start with \"FORM\"");
    if (U32(base + 4) != size - 8)
        return Code_LoadFailed("Error attempting to load wad file with unexpected size %u szFORM %u", size, U32(base + 4));
    for (uint32_t at = 8; at < size;) {
        if (size - at < 8) return Code_LoadFailed("a chunk header at offset %u is cut off by the end of the package", at);
        const uint32_t n = U32(base + at + 4);
        if (n > size - at - 8) {
            char id[5] = {};
            std::memcpy(id, base + at, 4);
            for (char& c : id)
                if (c && (c < 32 || c > 126)) c = '?';
            return Code_LoadFailed("chunk %s at offset %u claims %u bytes, past the end of the package", id, at, n);
        }
        at += 8 + n;
    }
    return true;
}

void GameData_SetPackage(uint8_t* base, uint32_t size) {
    if (g_GamePackage.base && g_GamePackage.base != base) {
        // Rooms and their layers tell what they own by whether it lies in the package: they go
        // while the package they were built from is still the one asked about, or a record read
        // in place from it would be freed as their own.
        Room_Reset();
        MM_Free(g_GamePackage.base);
    }
    g_GamePackage.base = base;
    g_GamePackage.size = size;
}

namespace {
// The debug information file beside the package (its path with the extension replaced by
// ".pzdebug"), handed to the debugger link; a file larger than a device would hold is not read.
constexpr int64_t kDebugInfoLimit = 64ll * 1024 * 1024;
void ReadDebugInfoFile(const char* package) {
    Debug_SetInfoFile(nullptr, 0);
    char path[LOADSAVE_PATH_SIZE + 16];
    snprintf(path, sizeof path, "%s", package);
    char* dot = std::strrchr(path, '.');
    const char* slash = std::strrchr(path, '/');
    if (!dot || (slash && dot < slash)) dot = path + strlen(path);
    snprintf(dot, sizeof path - size_t(dot - path), ".pzdebug");
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 || info.st_size > kDebugInfoLimit) return;
    uint32_t length = 0;
    uint8_t* bytes = LoadSave_ReadWholeFile(path, &length);
    if (bytes) Debug_SetInfoFile(bytes, int32_t(length));
    MM_Free(bytes);
}
}  // namespace

int32_t RunnerLoadGame() {
    const char* name = g_CommandLine.gameFile;
    DebugChannel.Printf("RunnerLoadGame: %s\n", name ? name : "");
    if (!name || !*name) {
        ConsoleChannel.Printf("No game package named: give -game with the path of games/game.ios\n");
        return -1;
    }
    // The bundle first, then the save area.
    static char path[LOADSAVE_PATH_SIZE];
    struct stat info;
    bool fromBundle = LoadSave_MapBundlePath(path, name) == 0 && path[0] && stat(path, &info) == 0 && S_ISREG(info.st_mode);
    if (!fromBundle) {
        DebugChannel.Printf("not in bundle\n");
        if (LoadSave_MapSavePath(path, name) != 0 || !path[0]) snprintf(path, sizeof path, "%s", name);
    }
    DebugChannel.Printf("RunnerLoadGame() - %s\n", path);
    ReplaceText(&g_GamePackage.fileName, path);
    g_GamePackage.fromBundle = fromBundle;
    WorkingDirectory_Compute();

    // options.ini beside the package.
    char ini[LOADSAVE_PATH_SIZE + 16];
    snprintf(ini, sizeof ini, "%s", path);
    DebugChannel.Printf("PZG Game launching. Game file: %s\n", ini);
    if (char* slash = std::strrchr(ini, '/')) {
        std::strcpy(slash, "/options.ini");
        DebugChannel.Printf("Checking if INIFile exists at %s\n", ini);
        if (stat(ini, &info) == 0 && S_ISREG(info.st_mode)) {
            DebugChannel.Printf("INIFile %s Exists, loading....\n", ini);
            uint32_t length = 0;
            uint8_t* text = LoadSave_ReadWholeFile(ini, &length);
            IniFile* file = new IniFile(reinterpret_cast<const char*>(text));
            MM_Free(text);
            Options_ReadIniFile(LoadSave_ApplyOptions(file));
            delete file;
        }
    }

    DebugChannel.Printf("Reading File %s\n", path);
    uint32_t size = 0;
    int context = MemoryManager_PushContext("WAD file");
    uint8_t* block = stat(path, &info) == 0 && S_ISREG(info.st_mode) ? LoadSave_ReadWholeFile(path, &size) : nullptr;
    MemoryManager_PopContext(context);
    if (!block) {
        ReleaseChannel.Printf("FAILED to load File %s\n", path);
        ConsoleChannel.Printf("Unable to find game!!: %s\n", name);
        return -1;
    }
    DebugChannel.Printf("Loaded File %s(%d)\n", path, int(size));
    ReadDebugInfoFile(path);
    GameData_SetPackage(block, size);
    Code_ClearLoadError();
    if (!GameData_CheckPackage(block, size)) {
        ConsoleChannel.Printf("The game package %s is corrupt: %s\n", path, Code_LastLoadError());
        return -1;
    }
    DebugChannel.Printf("IFF wad found\n");
    return 0;
}

namespace {
// One chunk of the header pass: the strings, variables, extensions, code table and header.
bool ReadHeaderChunk(const uint8_t* chunk, uint8_t* data, uint32_t n, uint8_t* base, uint32_t size, bool newCode,
                     bool* header) {
    if (IsId(chunk, "STRG")) {
        DebugChannel.Printf("ID_STRG\n");
        return STRG_Load(data, n, base, size);
    }
    if (IsId(chunk, "VARI")) {
        DebugChannel.Printf("VARI_Load()\n");
        return newCode ? VARI_Load(data, n, base, size) : VARI_LoadLegacy(data, n, base, size);
    }
    if (IsId(chunk, "EXTN")) {
        DebugChannel.Printf("Extension_Load()\n");
        return Extension_Load(data, n, base, size);
    }
    if (IsId(chunk, "CODE")) {
        DebugChannel.Printf("Code_Load()\n");
        return Code_Load(data, n, base, size, newCode);
    }
    if (IsId(chunk, "GEN8") || IsId(chunk, "GEN7") || IsId(chunk, "GENL")) {
        DebugChannel.Printf("Get Header Information\n");
        if (!ReadHeaderFields(data, n, true)) return false;
        if (!*header) {
            DebugChannel.Printf("InitVSLFunctions\n");
            InitVSLFunctions();
        }
        *header = true;
    }
    return true;
}
}  // namespace

namespace {
bool ReadHeaderPass(uint8_t* base, uint32_t size);
}  // namespace

bool GameData_ReadHeaderPass(uint8_t* base, uint32_t size) {
    return ReadGuarded("head", [&] { return ReadHeaderPass(base, size); });
}

namespace {
bool ReadHeaderPass(uint8_t* base, uint32_t size) {
    Code_ClearLoadError();
    GameData_SetPackage(base, size);
    // A package without extensions must not see the last game's.
    Extension_Free();
    if (!GameData_CheckPackage(base, size)) return false;
    // The code layouts follow the header version, whatever order the chunks come in.
    bool newCode = true;
    WalkChunks(base, size, [&](uint8_t* chunk, uint8_t* data, uint32_t n) {
        if ((IsId(chunk, "GEN8") || IsId(chunk, "GEN7") || IsId(chunk, "GENL")) && n >= 2) newCode = data[1] > 14;
    });
    bool ok = true, header = false;
    WalkChunks(base, size, [&](uint8_t* chunk, uint8_t* data, uint32_t n) {
        if (!ok) return;
        ok = ReadGuarded(reinterpret_cast<const char*>(chunk),
                         [&] { return ReadHeaderChunk(chunk, data, n, base, size, newCode, &header); });
    });
    // Without a header nothing says which layouts the chunks use, and no built-in is registered.
    if (ok && !header) return Code_LoadFailed("the package has no header chunk (GEN8): it is not a complete game");
    return ok;
}
}  // namespace

bool GameData_ReadHeader(const uint8_t* data, uint32_t size) { return ReadHeaderFields(data, size, false); }

bool LoadGameData() {
    DebugChannel.Printf("LoadGameData()\n");
    return GameData_ProcessChunks(g_GamePackage.base, g_GamePackage.size) && CheckStartRoom();
}

namespace {
bool ProcessChunks(uint8_t* base, uint32_t size);
}  // namespace

bool GameData_ProcessChunks(uint8_t* base, uint32_t size) {
    // The tables emptied for the load and the objects made before the first chunk allocate too.
    return ReadGuarded("load", [&] { return ProcessChunks(base, size); });
}

namespace {
bool ProcessChunks(uint8_t* base, uint32_t size) {
    DebugChannel.Printf("initialise everything! %p, %u\n", static_cast<void*>(base), size);
    Script_Init();
    Object_Init();
    Sprite_Init();
    Background_Init();
    Font_Init();
    Sequence_Init();
    TimeLine_Init();
    Path_FreeAll();
    Option_Reset();
    Room_Reset();
    LayerManager_Clear();
    Camera_GameLoad();
    if (g_GameHeader.newFormat) Camera_CreateDefault();
    s_HeaderRead = false;
    // Everything the load makes joins the oldest generation, which only a full collection visits;
    // the global object sits in its remembered set, so engine objects made now outlive every
    // automatic collection.
    GC_Init();
    GC_SetAllocGeneration(GC_GENERATION_COUNT - 1);
    struct YoungAgain {
        ~YoungAgain() { GC_SetAllocGeneration(0); }
    } youngAgain;
    Variable_CreateGlobalObject();
    if (g_GC.enabled) GC_StartThread();
    if (!base) return false;
    Code_ClearLoadError();
    if (!GameData_CheckPackage(base, size)) return false;
    bool ok = true;
    WalkChunks(base, size, [&](uint8_t* chunk, uint8_t* data, uint32_t n) {
        char id[5] = {};
        std::memcpy(id, chunk, 4);
        ConsoleChannel.Printf("Process Chunk: %s   %u  (%4.2fMB)\n", id, n, double(n) / 1048576.0);
        const int context = MemoryManager_PushContext("chunk");
        bool known = false;
        for (const auto& row : kChunks) {
            if (std::memcmp(row.id, id, 4) != 0) continue;
            known = true;
            // An "AGRP" chunk counts only with the new audio engine.
            if (!std::strcmp(id, "AGRP") && !g_Options.newAudio) break;
            if (!ReadGuarded(id, [&] { return row.read(data, n); })) ok = false;
            break;
        }
        if (!known) {
            ConsoleChannel.Printf("unknown Chunk %s:%d\n", id, int32_t(U32(chunk)));
            ok = false;
        }
        MemoryManager_PopContext(context);
    });
    EmbeddedImage_FindFallback();
    ParticleShapes_FindEmbedded();
    // Distance-field fonts draw with the game's shader of that name, found once the shaders are in.
    Font_InitSDFShader();
    // Every id is patched in now: the code is checked before any of it runs.
    return ok && Sprite_CheckEntries() && Background_CheckEntries() && Font_CheckEntries() && Code_VerifyPackage();
}
}  // namespace

bool PrepareGame() {
    ReleaseChannel.Printf("Audio_Init()\n");
    Audio_Init();
    ReleaseChannel.Printf("Game_Prepare()\n");
    Game_Prepare();
    ReleaseChannel.Printf("Script_Prepare() \n");
    if (!Script_Prepare()) {
        ConsoleChannel.Printf("Failed to compile the scripts.\n");
        return false;
    }
    ReleaseChannel.Printf("TimeLine_Prepare() \n");
    if (!TimeLine_Prepare()) {
        ConsoleChannel.Printf("Failed to compile the actions in the time lines.\n");
        return false;
    }
    ReleaseChannel.Printf("Object_Prepare() \n");
    if (!Object_Prepare()) {
        ConsoleChannel.Printf("Failed to compile the actions in the objects.\n");
        return false;
    }
    ReleaseChannel.Printf("Room_Prepare() \n");
    Room_Prepare();
    if (!Sequence_Prepare()) {
        ConsoleChannel.Printf("Failed to prepare Sequences\n");
        return false;
    }
    Room_AddPackageSequences();
    Audio_Prepare();
    ReleaseChannel.Printf("Finished PrepareGame() \n");
    return true;
}

const uint8_t* GameData_GetDebugRecord(int32_t) { return nullptr; }

void GameData_ReloadTags() {
    // The chunk passed its checks at load, and the package block has not changed since.
    if (s_TagsChunk && g_GamePackage.base) g_TagManager.LoadChunk(s_TagsChunk, s_TagsSize, Pkg());
    else g_TagManager.Free();
}

void GameData_Free() {
    // Time line names point into the package.
    TimeLine_Free();
    s_TagsChunk = nullptr;
    s_TagsSize = 0;
    MM_Free(g_GamePackage.base);
    MM_Free(g_GamePackage.fileName);
    g_GamePackage = GamePackage{};
    MM_Free(g_GameHeader.config);
    MM_Free(g_GameHeader.project);
    MM_Free(g_GameHeader.displayName);
    g_GameHeader = GameHeader{};
}

// Before any package is read (tables built by hand) the new layout holds.
bool Game_IsNewFormat() { return !g_GameHeader.header || g_GameHeader.newFormat; }
