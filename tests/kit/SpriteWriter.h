// Test kit: the SPRT chunk. A test describes sprites (bitmap, vector or skeletal; legacy or extended
// records; masks, sequence and nine-slice blocks), adds them to a Package and, after Build(), finds
// where every record and field landed. Records are written exactly as described, so a description
// (or the patch hook run after each record) can just as well produce a corrupt one.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/PackageWriter.h"
#include "kit/SequenceWriter.h"

namespace kit {

enum SpriteKind : int32_t { kSpriteBitmap = 0, kSpriteVector = 1, kSpriteSkeletal = 2 };
// The collision kind word of the record head.
enum SpriteCollision : int32_t { kCollisionBox = 0, kCollisionPrecise = 1, kCollisionRotatedRect = 2 };

// The seed of the key that scrambles skeletal texts. The sprite reader restores the texts with the
// same seed: the two must agree.
constexpr uint8_t kSkeletonTextSeed = 0x5D;

// Adds the key sequence (seed, then k * (k + 1) mod 256 after each byte) to each byte; Unscramble
// subtracts it. Each text starts a fresh key.
std::string ScrambleText(const std::string& text, uint8_t seed = kSkeletonTextSeed);
std::string UnscrambleText(const std::string& text, uint8_t seed = kSkeletonTextSeed);

// Mask bits: rows of (width + 7) >> 3 bytes, most significant bit first.
inline int32_t MaskRowBytes(int32_t width) { return (width + 7) >> 3; }
std::vector<uint8_t> MaskBits(int32_t width, int32_t height, const std::function<bool(int32_t x, int32_t y)>& set);
// From width x height bytes, non-zero meaning solid.
std::vector<uint8_t> MaskFromPixels(const uint8_t* pixels, int32_t width, int32_t height);
// Every pixel solid.
std::vector<uint8_t> FullMask(int32_t width, int32_t height);

struct NineSliceDef {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t enabled = 1;
    int32_t tileModes[5] = {0, 0, 0, 0, 0};  // left, top, right, bottom, centre
};

// Vector type block: version V, then (V >= 8) the page entries its shapes refer to, then the
// shape data, which runs to the end of the record.
struct VectorDef {
    int32_t version = 7;
    std::vector<int32_t> entries;  // TPAG entry numbers (-1: offset 0); written only when version >= 8
    std::vector<uint8_t> data;
};

// One atlas page record of skeletal formats 2 and 3.
struct SkeletalPageDef {
    int32_t width = 0, height = 0, word = 0;
};

// Skeletal type block: the atlas-page entries, the format F, the two texts (written scrambled with
// `seed` unless `scramble` is off) and the format's own part: F <= 1 the inline page {W, width,
// height, image bytes}, F 2 and 3 the page records; F >= 4 (unsigned) nothing after the lengths.
struct SkeletalDef {
    std::vector<int32_t> entries;  // TPAG entry numbers (-1: offset 0)
    uint32_t format = 2;
    int32_t skipped = 0;
    std::string skeleton, atlas;
    bool scramble = true;
    uint8_t seed = kSkeletonTextSeed;
    int32_t word = 0, pageWidth = 0, pageHeight = 0;  // F <= 1
    std::vector<uint8_t> pageImage;                   // F <= 1
    std::vector<SkeletalPageDef> pages;               // F 2 and 3
};

struct SpriteDef {
    std::string name;  // empty: name offset 0
    int32_t width = 32, height = 32;
    // Kept by meaning; the record stores them left, right, bottom, top.
    int32_t bboxLeft = 0, bboxTop = 0, bboxRight = 31, bboxBottom = 31;
    bool transparent = true, smooth = false, preload = true;
    int32_t bboxMode = 0;
    int32_t collision = kCollisionBox;
    int32_t xOrigin = 0, yOrigin = 0;

    // Frames: TPAG entry numbers of the package (-1: offset 0). Masks are written as given (each
    // normally height x MaskRowBytes(width) bytes); maskCount replaces the count word when set.
    std::vector<int32_t> frames;
    std::vector<std::vector<uint8_t>> masks;
    std::optional<int32_t> maskCount;

    // Legacy record (frame count at 56) unless extended. countFollows writes 0 at 56 and the count
    // at 60 (the new-format form of a legacy record).
    bool extended = false;
    bool countFollows = false;

    // Extended record: header version, type, playback speed and its type; in new-format data the
    // sequence (version >= 2) and nine-slice (version >= 3) offsets, with their blocks written after
    // the type block when given. The sequence bytes follow one skipped word.
    int32_t version = 3;
    int32_t type = kSpriteBitmap;
    float speed = 30.0f;
    int32_t speedType = 0;
    std::optional<std::vector<uint8_t>> sequence;
    std::optional<SequenceDef> sequenceRecord;  // written in place of `sequence` when that is not set
    std::optional<NineSliceDef> nineSlice;
    VectorDef vector;
    SkeletalDef skeletal;

    bool absent = false;  // a 0 offset in the chunk's table
};

// Where one record's parts landed: package offsets, 0 for parts the record does not have.
struct SpriteRecordLayout {
    uint32_t record = 0, end = 0;  // the record's first byte and one past its last
    uint32_t frameCount = 0;       // the word the frame count is read from
    uint32_t frames = 0;           // the first frame offset
    uint32_t maskCount = 0, masks = 0;
    // Extended head.
    uint32_t version = 0, type = 0, speed = 0, speedType = 0, sequenceOffset = 0, nineSliceOffset = 0;
    uint32_t typeBlock = 0;
    uint32_t sequence = 0;   // the skipped word; the sequence record follows it
    uint32_t nineSlice = 0;  // the 40-byte block
    // Vector block.
    uint32_t vectorVersion = 0, vectorEntryCount = 0, vectorEntries = 0, vectorData = 0;
    // Skeletal block.
    uint32_t skeletalEntryCount = 0, skeletalEntries = 0, skeletalFormat = 0, skeletonLength = 0, atlasLength = 0;
    uint32_t inlinePage = 0;  // F <= 1: the word W, then width and height
    uint32_t pageCount = 0;   // F 2 and 3
    uint32_t skeletonText = 0, atlasText = 0;
    uint32_t pages = 0;      // F 2 and 3: the first page record
    uint32_t pageImage = 0;  // F <= 1

    // A field's position from the record's start.
    uint32_t Rel(uint32_t at) const { return at - record; }
};

// The chunk a Package writes for its sprites. Its description may be changed up to Build(); the
// layout is filled by each Build().
struct SpriteChunk {
    std::vector<SpriteDef> sprites;
    // New-format data follows the package header (version 8 or later with major above 1) unless set.
    std::optional<bool> newFormat;
    // Run after each record is written, with the bytes so far: patch words (out.Patch32) or cut the
    // record (out.bytes.resize) to make a corrupt one.
    std::function<void(Out& out, size_t sprite, const SpriteRecordLayout& record)> patch;

    // Filled by Build().
    uint32_t chunk = 0, chunkSize = 0;  // data offset and size of the SPRT chunk
    bool wroteNewFormat = false;
    std::vector<SpriteRecordLayout> records;  // one per sprite (all zero when absent)

    void Write(Out& out);
};

// Adds the SPRT chunk to the package (after the texture chunks, so frames can name page entries);
// the names are interned at once so the chunk may also come after the strings.
std::shared_ptr<SpriteChunk> AddSprites(Package& package, std::vector<SpriteDef> sprites);

// One texture page (a raw image) holding `count` frames of width x height side by side, frame i of
// colours[i % colours.size()], and one page entry per frame; returns the entries' numbers.
std::vector<int32_t> AddSpriteFrames(Package& package, int32_t width, int32_t height, int32_t count,
                                     const std::vector<uint32_t>& colours);

// Cuts a built package to `size` bytes and fixes its FORM size (a record that runs past the end).
void CutPackage(std::vector<uint8_t>& bytes, uint32_t size);

}  // namespace kit
