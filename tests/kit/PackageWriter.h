// Test kit: writes game packages (the "FORM" container and its chunks) from assembled code, in the
// old (bytecode version 14 and below) or new layouts, with every offset patched as the loader expects.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kit/Assembler.h"

namespace kit {

// One CODE entry. An entry that shares another's bytecode (new layout only) names that entry and
// the byte offset where it starts executing; its own code is then unused.
struct CodeEntry {
    std::string name;  // empty: no name (offset 0)
    Code code;
    uint16_t locals = 0;
    uint16_t args = 0;    // argument count (bits 0-12)
    uint16_t flags = 0;   // flags 0-2 (written to bits 13-15 of the argument field)
    int sharedWith = -1;  // index of the entry whose bytecode this one uses
    uint32_t start = 0;   // start offset inside the shared bytecode
    bool absent = false;  // write a 0 offset in the CODE table for this index
    std::vector<std::string> localNames;  // the FUNC chunk's local list for this entry (new layout)
};

// A variable listed in VARI without any occurrence in the code.
struct DeclaredVariable {
    std::string name;
    int32_t instanceType;
};

// Header fields; offsets and layout follow the version byte.
struct Gen8 {
    uint8_t debugDisabled = 0;
    std::string config;   // empty: offset 0 ("Default")
    std::string project;  // empty: offset 0
    std::string display;  // empty: offset 0 (version 10 and later)
    uint32_t lastInstanceId = 100000;
    uint32_t lastTileId = 10000000;
    uint32_t gameId = 0;
    int32_t major = 2;
    uint32_t windowWidth = 640, windowHeight = 480, windowFlags = 0;
    uint64_t featureBits = ~0ull;
    uint32_t debuggerPort = 6502;
    std::vector<uint32_t> roomOrder;
    float gameSpeed = 60.0f;
};

// One event of an object type: its code is the CODE entry codeIndex (-1: an event without actions).
struct ObjectEvent {
    int32_t type = 0;
    int32_t subtype = 0;
    int32_t codeIndex = -1;
};

// One OBJT entry; the layout (physics block, its version 9 fields) follows the header version.
struct ObjectDef {
    std::string name;  // empty: offset 0
    int32_t sprite = -1;
    bool visible = true, managed = false, solid = false, persistent = false;
    int32_t depth = 0, parent = -1, mask = -1;
    bool usesPhysics = false;
    int32_t physicsShape = 1;  // 0 circle, 1 box, 2 polygon
    bool sensor = false;
    float density = 0.5f, restitution = 0.1f;
    int32_t collisionGroup = 0;
    float linearDamping = 0.1f, angularDamping = 0.1f;
    float friction = 0.2f;
    bool awake = true, kinematic = false;
    std::vector<std::pair<float, float>> vertices;
    std::vector<ObjectEvent> events;
    bool absent = false;  // a 0 offset in the table
};

// The OPTN chunk: the flag layout (format, flag bits, window colour) or the older field layout,
// whose 4-byte fields are given by byte offset; named options in both.
struct OptionsDef {
    bool flagLayout = true;
    uint32_t format = 2;
    uint32_t flags = 0;
    uint32_t windowColour = 0;
    std::map<uint32_t, uint32_t> fields;  // older layout: byte offset (0-136) -> value
    std::vector<std::pair<std::string, std::string>> named;
};

struct LanguageDef {
    std::string name, second;
    std::vector<std::string> texts;  // one per entry
};

// ROOM: rooms with their backgrounds, views, placed instances and tiles, in the entry layouts the
// loader reads (the physics fields when the header version is above 5).
struct RoomBackgroundDef {
    bool visible = false, foreground = false;
    int32_t index = -1, x = 0, y = 0;
    bool htiled = false, vtiled = false;
    int32_t hspeed = 0, vspeed = 0;
    bool stretch = false;
};
struct RoomViewDef {
    bool visible = false;
    int32_t xview = 0, yview = 0, wview = 640, hview = 480;
    int32_t xport = 0, yport = 0, wport = 640, hport = 480;
    int32_t hborder = 32, vborder = 32, hspeed = -1, vspeed = -1, object = -1;
};
struct RoomInstanceDef {
    int32_t x = 0, y = 0, object = 0, id = 0;
    int32_t creationCode = -1;  // CODE index, -1 none
    float xscale = 1, yscale = 1, imageSpeed = 1;
    int32_t imageIndex = 0;
    uint32_t colour = 0xFFFFFFFFu;  // blend low 24 bits, alpha top 8
    float angle = 0;
    int32_t preCreateCode = -1;
};
struct RoomTileDef {
    int32_t x = 0, y = 0, background = -1, left = 0, top = 0, width = 16, height = 16, depth = 0, id = 0;
    float xscale = 1, yscale = 1;
    uint32_t colour = 0xFFFFFFFFu;
};
// Layer records of a room (written when its flags are kRoomLayered or more): kind 1 background,
// 2 instances, 3 assets (tiles, sprites, sequences), 4 tilemap, 6 effect, anything else no data.
struct LayerEffectParamDef {
    int32_t type = 0;  // 0 number, 1 colour, 2 resource name
    std::string name;
    std::string value;  // empty: offset 0
};
struct LayerBackgroundDef {
    int32_t visible = 1, foreground = 0, sprite = -1, htiled = 0, vtiled = 0, stretch = 0;
    uint32_t colour = 0xFFFFFFFFu;
    float imageIndex = 0, imageSpeed = 1;
    int32_t speedType = 0;
};
struct LayerSpriteDef {
    std::string name;
    int32_t sprite = -1, x = 0, y = 0;
    float xscale = 1, yscale = 1;
    uint32_t colour = 0xFFFFFFFFu;
    float speed = 1;  // image speed (sprites) or speed scale (sequences)
    int32_t speedType = 0;
    float position = 0;  // image index (sprites) or head position (sequences)
    float angle = 0;
};
struct RoomLayerDef {
    std::string name;
    int32_t id = 0, kind = 2, depth = 0;
    float xOffset = 0, yOffset = 0, hSpeed = 0, vSpeed = 0;
    int32_t visible = 1, effectEnabled = 1;
    std::string effectType;  // empty: no described effect
    std::vector<LayerEffectParamDef> effectParams;
    LayerBackgroundDef background;                // kind 1
    std::vector<int32_t> instances;               // kind 2
    std::vector<RoomTileDef> tiles;               // kind 3
    std::vector<LayerSpriteDef> sprites;          // kind 3
    std::vector<LayerSpriteDef> sequences;        // kind 3 (sprite index = sequence index)
    int32_t tileset = -1, width = 0, height = 0;  // kind 4
    std::vector<uint32_t> cells;                  // kind 4, width x height
};
// Room versions (the upper 16 bits of RoomDef::flags): from 2 the room has layer records, from 3 its
// own sequence list too.
constexpr uint32_t kRoomLayered = 0x20000, kRoomLayeredWithSequences = 0x30000;
struct RoomDef {
    std::string name;     // empty: offset 0
    std::string caption;  // empty: offset 0
    int32_t width = 640, height = 480, speed = 30;
    bool persistent = false;
    int32_t colour = 0, showColour = 1;
    int32_t creationCode = -1;
    uint32_t flags = 0;  // 1 views, 2 clear display, 4 keep view background; upper 16 bits the version
    std::vector<RoomBackgroundDef> backgrounds;
    std::vector<RoomViewDef> views;
    std::vector<RoomInstanceDef> instances;
    std::vector<RoomTileDef> tiles;
    std::vector<RoomLayerDef> layers;  // needs kRoomLayered or more
    // The room's own sequence list (sequence indices; needs kRoomLayeredWithSequences), its count
    // word replaced when sequenceCount is set.
    std::vector<int32_t> sequences;
    std::optional<uint32_t> sequenceCount;
    bool physics = false;
    float gravityX = 0, gravityY = 10, pixelsToMetres = 0.1f;
    bool absent = false;  // a 0 offset in the table
};

// Sound kinds: streamed from a bundle file (`file`; its AUDO entry is not read), a WAV file in
// memory, Ogg Vorbis data in memory decoded while playing, Ogg Vorbis data decoded whole at load.
enum SoundKind : int32_t { kSoundStreamed = 100, kSoundWav = 101, kSoundCompressed = 102, kSoundDecodeOnLoad = 103 };

// SOND: one sound record; AUDO entries are byte strings (a WAV file for uncompressed sounds, an Ogg
// Vorbis stream for compressed ones).
struct SoundDef {
    std::string name;  // empty: name offset 0
    int32_t kind = 101;
    std::string file;  // empty: offset 0
    float volume = 1.0f;
    int32_t group = 0;
    int32_t audioIndex = 0;
    bool absent = false;  // a 0 offset in the table
};

// TXTR: one texture. An empty image is an external page (image offset 0), read later from a side
// file; width and height are written for every entry (the loader uses them for external ones).
struct TextureDef {
    std::vector<uint8_t> image;  // PNG, RAW or QOI-like bytes (kit/TextureWriter.h, kit/QOIFWriter.h)
    uint32_t flags = 0;          // bit 0: may be scaled down
    uint32_t mips = 0;
    uint32_t width = 0, height = 0;
    uint32_t numberInGroup = 0;
};
// TPAG: one 22-byte page entry; page is the TXTR entry number.
struct PageEntryDef {
    int16_t x = 0, y = 0, width = 0, height = 0;
    int16_t xOffset = 0, yOffset = 0, cropWidth = 0, cropHeight = 0;
    int16_t frameWidth = 0, frameHeight = 0;
    int16_t page = 0;
};
// EMBI: a named image and the TPAG entry it shows (-1: entry offset 0).
struct EmbeddedImageDef {
    std::string name;
    int32_t entry = -1;
};
// TGIN: one texture group; its page list holds TXTR entry numbers.
struct TextureGroupDef {
    std::string name;       // empty: offset 0
    std::string directory;  // empty: offset 0
    std::string extension;  // empty: offset 0
    int32_t loadType = 0;
    std::vector<int32_t> pages, sprites, fonts, tilesets;
};

// A RIFF/WAVE file: PCM with the given channels, bits and rate around the sample bytes.
std::vector<uint8_t> WavFile(uint16_t channels, uint16_t bits, uint32_t rate, const std::vector<uint8_t>& samples);
// The bytes of 16-bit samples.
std::vector<uint8_t> Samples16(const std::vector<int16_t>& samples);

// A little-endian byte sink with back-patching, handed to the chunk writers.
class Out {
public:
    std::vector<uint8_t> bytes;
    uint32_t Pos() const { return uint32_t(bytes.size()); }
    void U8(uint8_t v) { bytes.push_back(v); }
    void U16(uint16_t v) { U8(uint8_t(v)); U8(uint8_t(v >> 8)); }
    void U32(uint32_t v) { U16(uint16_t(v)); U16(uint16_t(v >> 16)); }
    void U64(uint64_t v) { U32(uint32_t(v)); U32(uint32_t(v >> 32)); }
    void F32(float v);
    void Raw(const std::vector<uint8_t>& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    void Zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    void Align(uint32_t n) { while (bytes.size() % n) U8(0); }
    void Patch32(uint32_t at, uint32_t v);
    uint32_t Read32(uint32_t at) const;
    // Writes a placeholder for the offset of a name's text, filled in when the strings are laid out.
    void Name(const std::string& text);

    std::vector<std::pair<uint32_t, std::string>> nameUses;
};

// Chunk framing, as a package lays out its chunks (and the side files laid out like one): the
// four-letter id, the size of what `body` writes, then that. Answers where the chunk's data starts.
uint32_t WriteChunk(Out& out, const char id[4], const std::function<void(Out&)>& body);
// A whole file of chunks: "FORM", the size of what `body` writes, then that.
void WriteForm(Out& out, const std::function<void(Out&)>& body);

class Package {
public:
    // version: the header's version byte; above 14 selects the new code layouts.
    explicit Package(uint8_t version = 17) : version(version) {}

    bool NewLayout() const { return version > 14; }

    // Adds a code entry assembled from text (or ready code); returns its code index.
    int AddCode(const std::string& name, const std::string& source, uint16_t locals = 0, uint16_t args = 0);
    int AddCode(CodeEntry entry);
    // An entry that starts at a label of another entry's bytecode (new layout; "" for its start).
    int AddSharedCode(const std::string& name, int sharedWith, const std::string& label, uint16_t locals = 0,
                      uint16_t args = 0);
    int AddString(const std::string& text);  // STRG index (interned)
    void DeclareVariable(const std::string& name, int32_t instanceType = -1) {
        declared.push_back({name, instanceType});
    }
    // Any further chunk, written after the built-in ones in the order added.
    void AddChunk(const char id[4], std::function<void(Out&)> write);
    // Writes those chunks after STRG instead, so that one of them can end the package (their names
    // must then already be strings).
    bool extraChunksLast = false;

    std::vector<uint8_t> Build();
    void WriteFile(const std::string& path);

    // Inputs, public so a test can bend any of them.
    uint8_t version;
    bool writeGen8 = true, writeStrg = true, writeVari = true, writeFunc = true, writeCode = true;
    Gen8 gen8;
    std::vector<CodeEntry> code;
    std::vector<std::string> strings;
    std::vector<DeclaredVariable> declared;
    // SCPT entries (name, code index; bit 31 marks constructor code) and GLOB code indices. A script
    // with an empty name is written as an empty slot. Neither chunk is written when its list is empty.
    struct ScriptEntry {
        std::string name;
        int32_t codeIndex;
    };
    std::vector<ScriptEntry> scripts;
    std::vector<int32_t> globalInit;
    std::vector<ObjectDef> objects;  // OBJT, written when not empty (or when writeObjt)
    bool writeObjt = false;
    std::vector<RoomDef> rooms;  // ROOM, written after OBJT when not empty
    std::optional<OptionsDef> options;  // OPTN, written when set
    // SOND (written when not empty), AGRP (written when not empty) and AUDO (written when not empty;
    // an absent entry is written as offset 0), in that order after the rooms.
    std::vector<SoundDef> sounds;
    std::vector<std::string> audioGroups;
    std::vector<std::optional<std::vector<uint8_t>>> audio;
    std::vector<std::string> languageEntries;  // LANG, written when writeLang
    std::vector<LanguageDef> languages;
    bool writeLang = false;
    // TGIN, TPAG, TXTR and EMBI, each written when not empty, in that order after the audio.
    std::vector<TextureGroupDef> textureGroups;
    std::vector<PageEntryDef> pageEntries;
    std::vector<TextureDef> textures;
    std::vector<EmbeddedImageDef> embeddedImages;
    int32_t textureGroupVersion = 1;
    uint32_t embeddedVersion = 1;
    // VARI header counts; computed from the code when not given.
    std::optional<uint32_t> globalCount, instanceCount, maxLocals;

    // Where things landed in the last Build() (package offsets), for tests that corrupt them.
    struct Layout {
        uint32_t chunk[13] = {};            // data offset of each chunk slot below
        uint32_t chunkSize[13] = {};
        std::vector<uint32_t> sound;        // offset of each SOND record (0 when absent)
        std::vector<uint32_t> audioEntry;   // offset of each AUDO entry's count word (0 when absent)
        std::vector<uint32_t> codeEntry;    // offset of each CODE entry (0 when absent)
        std::vector<uint32_t> bytecode;     // offset of each entry's instruction words
        std::vector<std::vector<uint32_t>> layer;  // offset of each room's layer records
        std::vector<uint32_t> pageEntry;    // offset of each TPAG entry
        std::vector<uint32_t> texture;      // offset of each TXTR entry
        std::vector<uint32_t> textureImage; // offset of each TXTR image (0 when external)
        std::vector<uint32_t> textureGroup; // offset of each TGIN entry
        uint32_t tgin = 0, tpag = 0, txtr = 0, embi = 0;  // data offset of each chunk (0 when absent)
    };
    Layout layout;
    enum ChunkSlot { kGEN8, kSTRG, kVARI, kFUNC, kCODE, kSCPT, kGLOB, kOPTN, kLANG, kOBJT, kSOND, kAGRP, kAUDO };

private:
    struct Extra {
        char id[4];
        std::function<void(Out&)> write;
    };
    std::vector<Extra> extra_;
    std::map<std::string, uint32_t> textAt_;  // package offset of each string's text

    // One function per chunk. CODE is written before VARI and FUNC so that their occurrence
    // chains can be laid through the bytecode; names are patched once STRG is laid out.
    void WriteGEN8(Out& out);
    void WriteSTRG(Out& out);
    void WriteVARI(Out& out);
    void WriteFUNC(Out& out);
    void WriteCODE(Out& out);
    void WriteSCPT(Out& out);
    void WriteGLOB(Out& out);
    void WriteOPTN(Out& out);
    void WriteLANG(Out& out);
    void WriteOBJT(Out& out);
    void WriteROOM(Out& out);
    void WriteLayers(Out& out, const RoomDef& room, uint32_t listAt, std::vector<uint32_t>& at);
    void WriteSOND(Out& out);
    void WriteAGRP(Out& out);
    void WriteAUDO(Out& out);
    void WriteTGIN(Out& out);
    void WriteTPAG(Out& out);
    void WriteTXTR(Out& out);
    void WriteEMBI(Out& out);
    void Chunk(Out& out, const char id[4], int slot, const std::function<void(Out&)>& body);
    const Code& BytecodeOf(size_t entry) const;
};

// Convenience: one package holding the given sources as code entries 0, 1, ...
std::vector<uint8_t> BuildPackage(const std::vector<std::string>& sources, uint8_t version = 17);

// A package (new layout) with one room of one instance of one object "o_game": its create event
// runs `create`, its step event `step` when given. Each code text should end with "exit.i".
Package SingleRoomGame(const std::string& create, const std::string& step = "");

}  // namespace kit
