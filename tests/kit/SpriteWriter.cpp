// Test kit: sprite records of the SPRT chunk, their masks and texts, and the frames' texture page.
#include "kit/SpriteWriter.h"

#include <cstring>
#include <stdexcept>

#include "kit/TextureWriter.h"
#include "kit/WrittenChunks.h"

namespace kit {

namespace {

// Adds the key to each byte (sign 1) or subtracts it (sign -1). The key steps from its own last
// value and not from the text, so both directions walk the same sequence and undo each other. With
// seed 0x5D the keys run 0x5D, 0x26, 0xCA: 93 * 94 = 8742, which is 38 mod 256. "ab" becomes 0xBE
// 0x88. A key of 0 stays 0, so seed 0 leaves the text as it is.
std::string ApplyKey(const std::string& text, uint8_t seed, int sign) {
    std::string out = text;
    uint8_t k = seed;
    for (char& c : out) {
        c = char(uint8_t(uint8_t(c) + sign * k));
        k = uint8_t(k * (k + 1));
    }
    return out;
}

}  // namespace

std::string ScrambleText(const std::string& text, uint8_t seed) { return ApplyKey(text, seed, 1); }
std::string UnscrambleText(const std::string& text, uint8_t seed) { return ApplyKey(text, seed, -1); }

// Each row starts on a fresh byte, and the unused low bits of its last byte stay 0. With width 10
// a row takes 2 bytes, and x = 9 sets 0x80 >> 1 = 0x40 in the second.
std::vector<uint8_t> MaskBits(int32_t width, int32_t height, const std::function<bool(int32_t x, int32_t y)>& set) {
    const int32_t row = MaskRowBytes(width);
    std::vector<uint8_t> bits(size_t(row) * size_t(height), 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (set(x, y)) bits[size_t(y) * size_t(row) + size_t(x >> 3)] |= uint8_t(0x80u >> (x & 7));
    return bits;
}

// The source is one byte per pixel with rows exactly width apart, unlike the padded rows of the
// result.
std::vector<uint8_t> MaskFromPixels(const uint8_t* pixels, int32_t width, int32_t height) {
    return MaskBits(width, height, [&](int32_t x, int32_t y) { return pixels[size_t(y) * size_t(width) + size_t(x)] != 0; });
}

// Padding bits stay clear here too: a row of width 10 is 0xFF 0xC0.
std::vector<uint8_t> FullMask(int32_t width, int32_t height) {
    return MaskBits(width, height, [](int32_t, int32_t) { return true; });
}

// Runs while the package is being built and reads the chunks already in out, so the page entries
// that frames refer to must have been written before this one. Offsets to later data are first
// written as 0 and patched once the target's position is known.
void SpriteChunk::Write(Out& out) {
    const WrittenChunks w = ReadWrittenChunks(out);
    const bool nf = newFormat.value_or(w.newFormat);
    wroteNewFormat = nf;
    chunk = out.Pos();
    // Fresh layouts drop the offsets of an earlier build, and absent sprites keep all zeros.
    records.assign(sprites.size(), SpriteRecordLayout{});

    out.U32(uint32_t(sprites.size()));
    const uint32_t table = out.Pos();
    out.Zeros(4 * sprites.size());
    for (size_t i = 0; i < sprites.size(); ++i) {
        const SpriteDef& d = sprites[i];
        if (d.absent) continue;
        // The previous record may end on any byte, since masks and texts are written unpadded.
        // Align before taking the position, or the table would point at the padding.
        out.Align(4);
        SpriteRecordLayout& r = records[i];
        r.record = out.Pos();
        out.Patch32(table + uint32_t(4 * i), r.record);

        out.Name(d.name);
        for (int32_t v : {d.width, d.height, d.bboxLeft, d.bboxRight, d.bboxBottom, d.bboxTop}) out.U32(uint32_t(v));
        // The flags take a whole word each. Name, six sizes, three flags and four more words make
        // 14 words, so what follows starts at byte 56 of the record.
        out.U32(d.transparent);
        out.U32(d.smooth);
        out.U32(d.preload);
        for (int32_t v : {d.bboxMode, d.collision, d.xOrigin, d.yOrigin}) out.U32(uint32_t(v));

        // Turns entry numbers into package offsets. An empty list returns 0 and not the current
        // position, as the layout uses 0 for a part the record lacks.
        auto entryList = [&](const std::vector<int32_t>& entries) {
            const uint32_t at = out.Pos();
            for (int32_t e : entries) out.U32(w.EntryOffset(e, "SPRT: a frame"));
            return entries.empty() ? 0u : at;
        };
        // Shared by legacy records and extended bitmaps. The count word can differ from the number
        // of masks written, because maskCount overrides it without touching the mask bytes.
        auto maskBlock = [&] {
            r.maskCount = out.Pos();
            out.U32(uint32_t(d.maskCount.value_or(int32_t(d.masks.size()))));
            if (!d.masks.empty()) r.masks = out.Pos();
            for (const auto& m : d.masks) out.Raw(m);
        };

        if (!d.extended) {
            if (d.countFollows) {
                out.U32(0);
                r.frameCount = out.Pos();
            } else {
                r.frameCount = out.Pos();
            }
            out.U32(uint32_t(d.frames.size()));
            r.frames = entryList(d.frames);
            maskBlock();
        } else {
            // This marker stands at byte 56, where a legacy record has its frame count or 0.
            out.U32(0xFFFFFFFFu);
            r.version = out.Pos();
            out.U32(uint32_t(d.version));
            r.type = out.Pos();
            out.U32(uint32_t(d.type));
            // The type block's place depends on these words: byte 68 without them, and 76, 80 or
            // 84 with them for version 1, 2 or 3.
            if (nf) {
                r.speed = out.Pos();
                out.F32(d.speed);
                r.speedType = out.Pos();
                out.U32(uint32_t(d.speedType));
                // Placeholders, patched after the type block if their blocks are given. Where they
                // aren't written, sequenceOffset and nineSliceOffset stay 0 and the blocks below
                // are skipped, even when the description has them.
                if (d.version > 1) {
                    r.sequenceOffset = out.Pos();
                    out.U32(0);
                }
                if (d.version > 2) {
                    r.nineSliceOffset = out.Pos();
                    out.U32(0);
                }
            }
            r.typeBlock = out.Pos();
            switch (d.type) {
                case kSpriteBitmap:
                    // Without the new format, an extended bitmap has no frame count or list, just
                    // masks.
                    if (nf) {
                        r.frameCount = out.Pos();
                        out.U32(uint32_t(d.frames.size()));
                        r.frames = entryList(d.frames);
                    }
                    maskBlock();
                    break;
                case kSpriteVector:
                    r.vectorVersion = out.Pos();
                    out.U32(uint32_t(d.vector.version));
                    if (d.vector.version >= 8) {
                        r.vectorEntryCount = out.Pos();
                        out.U32(uint32_t(d.vector.entries.size()));
                        r.vectorEntries = entryList(d.vector.entries);
                    }
                    r.vectorData = out.Pos();
                    out.Raw(d.vector.data);
                    break;
                case kSpriteSkeletal: {
                    const SkeletalDef& s = d.skeletal;
                    r.skeletalEntryCount = out.Pos();
                    out.U32(uint32_t(s.entries.size()));
                    r.skeletalEntries = entryList(s.entries);
                    r.skeletalFormat = out.Pos();
                    out.U32(s.format);
                    out.U32(uint32_t(s.skipped));
                    r.skeletonLength = out.Pos();
                    // Scrambling changes bytes but not their number, so the plain text's size is
                    // also the stored length.
                    out.U32(uint32_t(s.skeleton.size()));
                    r.atlasLength = out.Pos();
                    out.U32(uint32_t(s.atlas.size()));
                    // The comparison is unsigned, so 0xFFFFFFFF ends here as well. The break
                    // leaves the switch, and a sequence or nine-slice block can still follow.
                    if (s.format >= 4) break;
                    if (s.format <= 1) {
                        r.inlinePage = out.Pos();
                        for (int32_t v : {s.word, s.pageWidth, s.pageHeight}) out.U32(uint32_t(v));
                    } else {
                        r.pageCount = out.Pos();
                        out.U32(uint32_t(s.pages.size()));
                    }
                    // Appends the bare bytes, with no length word or terminator: after a 5-byte
                    // skeleton the atlas starts at skeletonText + 5. Each call restarts the key
                    // from the seed.
                    auto text = [&](const std::string& t) {
                        const std::string stored = s.scramble ? ScrambleText(t, s.seed) : t;
                        out.bytes.insert(out.bytes.end(), stored.begin(), stored.end());
                    };
                    r.skeletonText = out.Pos();
                    text(s.skeleton);
                    r.atlasText = out.Pos();
                    text(s.atlas);
                    if (s.format <= 1) {
                        r.pageImage = out.Pos();
                        out.Raw(s.pageImage);
                    } else {
                        r.pages = out.Pos();
                        for (const SkeletalPageDef& p : s.pages)
                            for (int32_t v : {p.width, p.height, p.word}) out.U32(uint32_t(v));
                    }
                    break;
                }
                default: break;
            }
            if (r.sequenceOffset && (d.sequence || d.sequenceRecord)) {
                out.Align(4);
                r.sequence = out.Pos();
                out.Patch32(r.sequenceOffset, r.sequence);
                out.U32(0);
                if (d.sequence) out.Raw(*d.sequence);
                else WriteSequenceRecord(out, *d.sequenceRecord);
            }
            if (r.nineSliceOffset && d.nineSlice) {
                out.Align(4);
                r.nineSlice = out.Pos();
                out.Patch32(r.nineSliceOffset, r.nineSlice);
                const NineSliceDef& n = *d.nineSlice;
                for (int32_t v : {n.left, n.top, n.right, n.bottom, n.enabled}) out.U32(uint32_t(v));
                for (int32_t m : n.tileModes) out.U32(uint32_t(m));
            }
        }
        // Taken before the hook runs, so a cut made there doesn't change end. Absent sprites never
        // reach the hook.
        r.end = out.Pos();
        if (patch) patch(out, i, r);
    }
    // The closing padding counts towards chunkSize.
    out.Align(4);
    chunkSize = out.Pos() - chunk;
}

// The package's writer and the caller share the chunk, so changes made through the returned
// pointer reach Write, and its layout can be read afterwards. Names are interned from the sprites
// as passed in; a name set later is not added here.
std::shared_ptr<SpriteChunk> AddSprites(Package& package, std::vector<SpriteDef> sprites) {
    auto chunk = std::make_shared<SpriteChunk>();
    chunk->sprites = std::move(sprites);
    for (const SpriteDef& d : chunk->sprites)
        if (!d.name.empty()) package.AddString(d.name);
    package.AddChunk("SPRT", [chunk](Out& out) { chunk->Write(out); });
    return chunk;
}

// Frame f fills the columns from f * width: three 8 x 4 frames make a 24 x 4 page, and x = 2 of
// frame 1 lands in column 10. Positions and sizes are narrowed to int16_t for the entries, so the
// strip must fit that range.
std::vector<int32_t> AddSpriteFrames(Package& package, int32_t width, int32_t height, int32_t count,
                                     const std::vector<uint32_t>& colours) {
    const int32_t pageWidth = width * count;
    std::vector<uint8_t> pixels(size_t(pageWidth) * size_t(height) * 4);
    for (int32_t f = 0; f < count; ++f) {
        // No colours means opaque white, which also keeps the modulo from dividing by zero.
        const uint32_t c = colours.empty() ? 0xFFFFFFFFu : colours[size_t(f) % colours.size()];
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                for (int k = 0; k < 4; ++k)
                    pixels[(size_t(y) * size_t(pageWidth) + size_t(f * width + x)) * 4 + size_t(k)] = uint8_t(c >> (8 * k));
    }
    // Read before the push, so it is the index the new page gets.
    const int16_t page = int16_t(package.textures.size());
    package.textures.push_back({RawImage(pixels.data(), pageWidth, height)});
    std::vector<int32_t> entries;
    for (int32_t f = 0; f < count; ++f) {
        const int16_t w = int16_t(width), h = int16_t(height);
        package.pageEntries.push_back({int16_t(f * width), 0, w, h, 0, 0, w, h, w, h, page});
        entries.push_back(int32_t(package.pageEntries.size()) - 1);
    }
    return entries;
}

// The FORM size leaves out the 8 bytes of tag and size word: cutting to 1000 stores 992 as E0 03
// 00 00. The lower bound keeps the subtraction from wrapping, and a size beyond the package throws
// instead of growing it.
void CutPackage(std::vector<uint8_t>& bytes, uint32_t size) {
    if (size < 8 || size > bytes.size()) throw std::runtime_error("CutPackage: size out of range");
    bytes.resize(size);
    const uint32_t form = size - 8;
    for (int i = 0; i < 4; ++i) bytes[4 + size_t(i)] = uint8_t(form >> (8 * i));
}

}  // namespace kit
