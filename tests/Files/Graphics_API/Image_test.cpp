// The image decoders on fixtures encoded at test time: the QOI-like format plain and packed, PNG of
// every colour type through the one-image slot, JPEG, GIF, the resampler and the decoding jobs.
#include "Files/Graphics_API/Image_Main.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <cstdio>
#include <jpeglib.h>

#include "ImageFixtures.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "kit/QOIFWriter.h"
#include "kit/Wait.h"

namespace Image_test {

using imagefix::Bytes;

namespace {

using Pixel = std::vector<int>;

// Reads one RGBA pixel as ints, so that a failed comparison prints numbers instead of characters.
// The width is the row length in pixels; x and y are not checked against the image.
Pixel At(const uint8_t* pixels, int32_t width, int32_t x, int32_t y) {
    const uint8_t* p = pixels + (size_t(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Builds a file by hand: a 12-byte header, then the opcode bytes. Width and height are 16-bit with
// the low byte first, so a width of 300 is stored as 0x2C, 0x01. The last four header bytes stay
// zero.
Bytes QOIF(uint16_t w, uint16_t h, std::initializer_list<uint8_t> stream) {
    Bytes b = {'f', 'i', 'o', 'q', uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0, 0, 0, 0};
    for (const uint8_t v : stream) b.push_back(v);
    return b;
}

// A small image with runs, repeats, small and large changes and alpha: every opcode kind.
std::vector<uint8_t> Gradient(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            // The left third is one constant colour, which makes the runs; from there on the
            // channels change from pixel to pixel and wrap at 256.
            const bool flat = x < w / 3;
            p[0] = flat ? 10 : uint8_t(x * 7 + y);
            p[1] = flat ? 20 : uint8_t(x * x + y * 3);
            p[2] = flat ? 30 : uint8_t((x ^ y) * 13);
            // Alpha steps down by 9 from 255 to 219 over five columns, then jumps back, so both
            // small and larger alpha changes occur.
            p[3] = flat ? 255 : uint8_t(255 - (x % 5) * 9);
        }
    return px;
}

// Owns a decoder's result and frees it with MM_Free, also when a failed ASSERT leaves the test
// early. It must not be copied, as both copies would free the same pixels.
struct Decoded {
    uint8_t* pixels = nullptr;
    int32_t w = 0, h = 0;
    ~Decoded() { MM_Free(pixels); }
};

}  // namespace

// ---- QOI-like -----------------------------------------------------------------------------------

TEST(QOIF, RunThenDifferenceOnThreeByThree) {
    Decoded d;
    // 15 is the 12-byte header plus three stream bytes. The temporary lives until the call
    // returns, so its data pointer holds for the whole decode.
    d.pixels = DecodeQOIF(QOIF(3, 3, {0x47, 0xC1, 0x00}).data(), 15, &d.w, &d.h);
    ASSERT_NE(d.pixels, nullptr);
    EXPECT_EQ(d.w, 3);
    EXPECT_EQ(d.h, 3);
    // 0x47 is a run of eight pixels. Nothing came before it, so it repeats the decoder's starting
    // colour, opaque black.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(At(d.pixels, 3, i % 3, i / 3), (Pixel{0, 0, 0, 255})) << i;
    // The ninth pixel comes from the two bytes 0xC1, 0x00: red one up, the rest unchanged.
    EXPECT_EQ(At(d.pixels, 3, 2, 2), (Pixel{1, 0, 0, 255}));
}

TEST(QOIF, SmallDifferenceWrapsEachChannel) {
    Decoded d;
    // The low six bits of 0x9F are 01, 11, 11, three signed two-bit changes: +1, -1, -1. From the
    // starting 0, 0, 0 they give 1, 255, 255, and alpha keeps its 255.
    const Bytes b = QOIF(1, 1, {0x9F});
    d.pixels = DecodeQOIF(b.data(), uint32_t(b.size()), &d.w, &d.h);
    ASSERT_NE(d.pixels, nullptr);
    EXPECT_EQ(At(d.pixels, 1, 0, 0), (Pixel{1, 255, 255, 255}));
}

TEST(QOIF, EveryOpcodeKindRoundTripsPlainAndPacked) {
    // Unequal odd sides, so that swapped dimensions or a wrong row length would show in the
    // comparison.
    const int w = 37, h = 23;
    const auto px = Gradient(w, h);
    const Bytes plain = kit::EncodeQOIF(px.data(), w, h);
    const Bytes packed = kit::PackQOIF(plain);
    for (const Bytes* b : {&plain, &packed}) {
        // Declared inside the loop so that the pixels of the plain file are freed before the
        // packed one is decoded.
        Decoded d;
        d.pixels = DecodeQOIF(b->data(), uint32_t(b->size()), &d.w, &d.h);
        ASSERT_NE(d.pixels, nullptr);
        EXPECT_EQ(d.w, w);
        EXPECT_EQ(d.h, h);
        EXPECT_EQ(0, std::memcmp(d.pixels, px.data(), px.size()));
        int32_t sw, sh;
        // The size query has to agree with the full decode for both kinds of file.
        EXPECT_TRUE(GetQOIFSize(b->data(), uint32_t(b->size()), &sw, &sh));
        EXPECT_EQ(sw, w);
        EXPECT_EQ(sh, h);
    }
}

TEST(QOIF, LongRunsStopAtTheLastPixel) {
    // A run of 8224 into an image of 10 pixels, then a byte the decoder must never need.
    Decoded d;
    // 0xC1 begins a two-byte code, as in the first test, but its second byte is absent: a decoder
    // that went on after the tenth pixel would run out of input.
    const Bytes b = QOIF(5, 2, {0x7F, 0xFF, 0xC1});
    d.pixels = DecodeQOIF(b.data(), uint32_t(b.size()), &d.w, &d.h);
    ASSERT_NE(d.pixels, nullptr);
    EXPECT_EQ(At(d.pixels, 5, 4, 1), (Pixel{0, 0, 0, 255}));
}

// Each case changes one thing in a file that is otherwise valid, so a result other than null
// points at the check for that one thing. A refusal also has to set the width to -1.
TEST(QOIF, DamagedInputGivesNull) {
    const int w = 16, h = 16;
    const auto px = Gradient(w, h);
    const Bytes plain = kit::EncodeQOIF(px.data(), w, h);
    const Bytes packed = kit::PackQOIF(plain);

    // The stream now ends before the image is complete.
    Bytes cut(plain.begin(), plain.end() - 3);
    Bytes damaged = packed;
    // Flips bits in the middle of the compressed data, which bzip2 detects through its checksums
    // if not earlier.
    damaged[packed.size() / 2] ^= 0x55;
    Bytes shortDeclared = packed;  // the unpacked file is longer than the header says
    // Byte 8 is part of the declared unpacked length. Even if it wraps from 0 to 255, the length
    // differs from the true one.
    shortDeclared[8] = uint8_t(shortDeclared[8] - 1);
    Bytes longDeclared = packed;   // ... or shorter
    longDeclared[8] = uint8_t(longDeclared[8] + 1);
    Bytes innerSize = packed;      // the outer header disagrees with the packed image
    // Width 16 becomes 17 in the outer header only; the header inside the packed data still says
    // 16.
    innerSize[4] = 17;
    Bytes packedCut(packed.begin(), packed.end() - 10);
    Bytes zero = plain;
    // The width takes two bytes, so both are cleared.
    zero[4] = zero[5] = 0;
    // About 4.3 billion pixels, or 17 GB as RGBA, against a stream whose single run gives 8224.
    Bytes huge = QOIF(65535, 65535, {0x7F, 0xFF});  // claims far more pixels than its stream holds
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"cut stream", cut},          {"damaged bzip2", damaged},  {"declared length short", shortDeclared},
        {"declared length long", longDeclared}, {"inner size differs", innerSize}, {"cut bzip2", packedCut},
        {"zero width", zero},         {"huge", huge},              {"header only", Bytes(plain.begin(), plain.begin() + 12)},
        {"too short", Bytes(plain.begin(), plain.begin() + 11)},   {"wrong magic", Bytes{'q', 'o', 'i', 'f', 1, 0, 1, 0, 0, 0, 0, 0, 0xFE}},
    };
    for (const auto& c : cases) {
        // Starts at 0, so that the -1 expected below must have been written by the decoder.
        int32_t w2 = 0, h2 = 0;
        uint8_t* p = DecodeQOIF(c.bytes.data(), uint32_t(c.bytes.size()), &w2, &h2);
        EXPECT_EQ(p, nullptr) << c.name;
        EXPECT_EQ(w2, -1) << c.name;
        // Matters only when the expectation above failed and pixels did come back.
        MM_Free(p);
    }
}

// ---- PNG -----------------------------------------------------------------------------------------

class PNG : public ::testing::Test {
protected:
    // The PNG slot and the texture scale are global. Both are reset here and not at the end of the
    // tests, because a failed ASSERT returns early and would hand them on to the next test.
    void TearDown() override {
        FreePNGFile();
        g_TextureGlobalScale = 1;
    }
};

TEST_F(PNG, PaletteAlphaComesFromTheTransparencyChunk) {
    imagefix::PNGSpec s;
    s.width = 3;
    s.colourType = 3;
    s.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    // One pixel for each palette entry, in order, so pixel x shows the colour and alpha of entry
    // x.
    s.rows = {0, 1, 2};
    const Bytes opaque = imagefix::EncodePNG(s);
    s.trns = {128, 0};  // entry 2 has none: opaque
    const Bytes alpha = imagefix::EncodePNG(s);

    int32_t w, h;
    const uint8_t* p = DecodePNG(opaque.data(), uint32_t(opaque.size()), &w, &h, false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(At(p, 3, 0, 0), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(At(p, 3, 1, 0), (Pixel{0, 255, 0, 255}));
    // Without this the slot would hand back the opaque image again and the alpha file would not be
    // decoded.
    FreePNGFile();
    p = DecodePNG(alpha.data(), uint32_t(alpha.size()), &w, &h, false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(At(p, 3, 0, 0), (Pixel{255, 0, 0, 128}));
    EXPECT_EQ(At(p, 3, 1, 0), (Pixel{0, 255, 0, 0}));
    EXPECT_EQ(At(p, 3, 2, 0), (Pixel{0, 0, 255, 255}));
}

TEST_F(PNG, EveryColourTypeAndDepthBecomesRGBA8) {
    // The rows are raw PNG bytes. 16-bit samples are high byte first and keep that byte: 0x80,
    // 0x40 becomes 0x80. Shallower greys are stretched to the full range: in 0x3F the 4-bit
    // samples 3 and 15 become 0x33 and 255, and in 0x40 the top two bits, 0 and 1, become 0 and
    // 255. Types without alpha come out opaque.
    const struct {
        const char* name;
        int type, depth;
        std::vector<uint8_t> row;  // two pixels
        Pixel first, second;
    } cases[] = {
        {"16-bit grey", 0, 16, {0x80, 0x40, 0xFF, 0xFF}, {0x80, 0x80, 0x80, 255}, {255, 255, 255, 255}},
        {"1-bit grey", 0, 1, {0x40}, {0, 0, 0, 255}, {255, 255, 255, 255}},
        {"4-bit grey", 0, 4, {0x3F}, {0x33, 0x33, 0x33, 255}, {255, 255, 255, 255}},
        {"8-bit grey", 0, 8, {7, 200}, {7, 7, 7, 255}, {200, 200, 200, 255}},
        {"grey + alpha", 4, 8, {7, 9, 200, 100}, {7, 7, 7, 9}, {200, 200, 200, 100}},
        {"16-bit grey + alpha", 4, 16, {7, 0, 9, 0, 200, 0, 100, 0}, {7, 7, 7, 9}, {200, 200, 200, 100}},
        {"RGB", 2, 8, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 255}, {4, 5, 6, 255}},
        {"16-bit RGB", 2, 16, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0}, {1, 2, 3, 255}, {4, 5, 6, 255}},
        {"RGBA", 6, 8, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4}, {5, 6, 7, 8}},
        {"16-bit RGBA", 6, 16, {1, 9, 2, 9, 3, 9, 4, 9, 5, 9, 6, 9, 7, 9, 8, 9}, {1, 2, 3, 4}, {5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        imagefix::PNGSpec s;
        s.width = 2;
        s.colourType = c.type;
        s.bitDepth = c.depth;
        s.rows = c.row;
        const Bytes b = imagefix::EncodePNG(s);
        int32_t w, h;
        const uint8_t* p = DecodePNG(b.data(), uint32_t(b.size()), &w, &h, false);
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(w, 2) << c.name;
        EXPECT_EQ(At(p, 2, 0, 0), c.first) << c.name;
        EXPECT_EQ(At(p, 2, 1, 0), c.second) << c.name;
        // Empties the slot, or the next case would be compared with this one's pixels.
        FreePNGFile();
    }
}

TEST_F(PNG, InterlacedImageDecodesInRowOrder) {
    // Neither side is a multiple of 8, the tile size of Adam7 interlacing, so the passes also have
    // to deal with partial tiles at the right and bottom edges.
    const auto px = Gradient(19, 11);
    imagefix::PNGSpec s;
    s.width = 19;
    s.height = 11;
    s.interlaced = true;
    s.rows = px;
    const Bytes b = imagefix::EncodePNG(s);
    Decoded d;
    // These pixels belong to the caller and go through MM_Free, unlike those of DecodePNG, which
    // FreePNGFile releases.
    d.pixels = DecodePNGToBuffer(b.data(), uint32_t(b.size()), &d.w, &d.h);
    ASSERT_NE(d.pixels, nullptr);
    EXPECT_EQ(0, std::memcmp(d.pixels, px.data(), px.size()));
}

TEST_F(PNG, TheSlotKeepsItsFirstImageUntilFreed) {
    // The two images differ in width as well as colour, so w alone tells which one a call
    // reported.
    const uint8_t red[4] = {255, 0, 0, 255}, blue[8] = {0, 0, 255, 255, 0, 0, 255, 255};
    const Bytes a = imagefix::EncodePNGRGBA(red, 1, 1), b = imagefix::EncodePNGRGBA(blue, 2, 1);
    int32_t w, h;
    const uint8_t* first = DecodePNG(a.data(), uint32_t(a.size()), &w, &h, false);
    // The slot is still full, so the blue file is passed over: the call returns the red pixels and
    // sets w to the red image's width.
    const uint8_t* second = DecodePNG(b.data(), uint32_t(b.size()), &w, &h, false);
    EXPECT_EQ(first, second);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(At(second, 1, 0, 0), (Pixel{255, 0, 0, 255}));
    FreePNGFile();
    // With the slot empty, the same bytes are decoded at last.
    const uint8_t* third = DecodePNG(b.data(), uint32_t(b.size()), &w, &h, false);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(At(third, 2, 1, 0), (Pixel{0, 0, 255, 255}));
}

TEST_F(PNG, TextureScaleHalvesWhileBothSidesAreTwoOrMore) {
    std::vector<uint8_t> px(256 * 3 * 4, 0);
    // Red equals the column and all rows are alike, so a scaled pixel shows which columns it was
    // averaged from.
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 3; ++y) px[(size_t(y) * 256 + x) * 4] = uint8_t(x), px[(size_t(y) * 256 + x) * 4 + 3] = 255;
    const Bytes b = imagefix::EncodePNGRGBA(px.data(), 256, 3);
    // 256 x 3 halves to 128 x 1 and then stops, because a height of 1 cannot be halved. Scales 2,
    // 4 and 8 therefore give the same size. Scale 1, or a call that does not allow scaling, leaves
    // the image as it is.
    const struct {
        int scale;
        bool mayScale;
        int w, h;
    } cases[] = {{4, true, 128, 1}, {2, true, 128, 1}, {8, true, 128, 1}, {4, false, 256, 3}, {1, true, 256, 3}};
    for (const auto& c : cases) {
        g_TextureGlobalScale = c.scale;
        int32_t w, h;
        const uint8_t* p = DecodePNG(b.data(), uint32_t(b.size()), &w, &h, c.mayScale);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(w, c.w) << c.scale;
        EXPECT_EQ(h, c.h) << c.scale;
        if (w == 128) {
            // Pixel 5 covers source columns 10 and 11; their mean of 10.5 is rounded down to 10.
            EXPECT_EQ(At(p, 128, 5, 0), (Pixel{(10 + 11) / 2, 0, 0, 255}));
        }
        FreePNGFile();
    }
    int32_t w, h;
    g_TextureGlobalScale = 8;
    // Both sides are long enough here for the scale to be the limit: 64, 32, 16, 8.
    std::vector<uint8_t> square(64 * 64 * 4, 200);
    const Bytes sq = imagefix::EncodePNGRGBA(square.data(), 64, 64);
    ASSERT_NE(DecodePNG(sq.data(), uint32_t(sq.size()), &w, &h, true), nullptr);
    EXPECT_EQ(w, 8);  // 8 halves three times
}

TEST_F(PNG, DamagedInputGivesNull) {
    const auto px = Gradient(20, 20);
    const Bytes good = imagefix::EncodePNGRGBA(px.data(), 20, 20);
    // The last 40 bytes are the 12 of the end chunk, the 4 of the data chunk's checksum and 24 of
    // compressed data.
    Bytes cut(good.begin(), good.end() - 40);
    Bytes corrupt = good;
    // The signature and header chunk take 33 bytes and the next chunk's length and type 8 more, so
    // byte 60 lies in the compressed pixels. The header stays whole.
    corrupt[60] ^= 0xFF;
    Bytes notPng = good;
    // Byte 1 is the P of the signature.
    notPng[1] = 'X';
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {{"cut", cut}, {"corrupt", corrupt}, {"not a PNG", notPng}, {"signature only", Bytes(good.begin(), good.begin() + 8)}};
    for (const auto& c : cases) {
        int32_t w = 0, h = 0;
        EXPECT_EQ(DecodePNG(c.bytes.data(), uint32_t(c.bytes.size()), &w, &h, false), nullptr) << c.name;
        EXPECT_EQ(w, -1) << c.name;
        // The buffer variant is held to the same cases; only its null result is checked.
        EXPECT_EQ(DecodePNGToBuffer(c.bytes.data(), uint32_t(c.bytes.size()), &w, &h), nullptr) << c.name;
        // The header of the cut and corrupt ones is whole: their size can be read.
        const bool headerWhole = c.name == std::string("cut") || c.name == std::string("corrupt");
        EXPECT_EQ(GetPNGSize(c.bytes.data(), uint32_t(c.bytes.size()), &w, &h), headerWhole) << c.name;
    }
    int32_t w, h;
    EXPECT_TRUE(GetPNGSize(good.data(), uint32_t(good.size()), &w, &h));
    EXPECT_EQ(w, 20);
}

// ---- JPEG and GIF --------------------------------------------------------------------------------

TEST(JPEG, GreyAndColourBecomeOpaqueRGBA) {
    std::vector<uint8_t> grey(16 * 8, 0x80), rgb(16 * 8 * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 250, rgb[i + 1] = 10, rgb[i + 2] = 10;
    // Pointers keep the sample vectors from being copied into the list.
    for (const auto& [samples, components] : {std::pair{&grey, 1}, std::pair{&rgb, 3}}) {
        const Bytes b = imagefix::EncodeJPEG(samples->data(), 16, 8, components);
        Decoded d;
        d.pixels = ReadJPEG(b.data(), uint32_t(b.size()), &d.w, &d.h);
        ASSERT_NE(d.pixels, nullptr);
        EXPECT_EQ(d.w, 16);
        EXPECT_EQ(d.h, 8);
        const Pixel p = At(d.pixels, 16, 7, 3);
        if (components == 1) {
            // JPEG is lossy, so values are compared with a tolerance. The three channels must
            // still match exactly, as they come from the same grey sample.
            EXPECT_NEAR(p[0], 0x80, 2);
            EXPECT_EQ(p[0], p[1]);
            EXPECT_EQ(p[1], p[2]);
        } else {
            // A wider margin than for grey, since the colour also goes through the conversion to
            // YCbCr and back, which rounds.
            EXPECT_NEAR(p[0], 250, 6);
            EXPECT_NEAR(p[1], 10, 6);
        }
        EXPECT_EQ(p[3], 255);
    }
}

TEST(JPEG, TruncatedOrCorruptGivesNull) {
    std::vector<uint8_t> rgb(64 * 64 * 3);
    // A busy pattern compresses badly and makes the scan long, so that cutting the file at half
    // its length falls inside the scan.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 31);
    const Bytes good = imagefix::EncodeJPEG(rgb.data(), 64, 64, 3);
    Bytes corrupt = good;
    for (size_t i = 2; i < 40; ++i) corrupt[i] = 0x00;  // the markers after SOI are gone
    // libjpeg only warns of these and decodes on, filling what the data do not hold with grey.
    Bytes segmentCut(good.begin(), good.begin() + long(good.size() * 2 / 3));
    segmentCut.insert(segmentCut.end(), {0xFF, 0xD9});
    Bytes claimsMore = good;
    // Searches for the baseline frame header, FF C0. After the marker come two length bytes and
    // one of precision, so the height is at +5 and +6 and the width at +7 and +8. The loop bound
    // keeps those offsets inside the file.
    for (size_t i = 0; i + 8 < claimsMore.size(); ++i)
        if (claimsMore[i] == 0xFF && claimsMore[i + 1] == 0xC0) {
            claimsMore[i + 5] = claimsMore[i + 7] = 0x04;  // 1024 x 1024, the scan holds 64 x 64
            claimsMore[i + 6] = claimsMore[i + 8] = 0x00;
            break;
        }
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {{"cut in the scan", Bytes(good.begin(), good.begin() + long(good.size() / 2))},
                 {"cut in the header", Bytes(good.begin(), good.begin() + 30)},
                 {"corrupt markers", corrupt},
                 {"scan cut short, end marker kept", segmentCut},
                 {"header claims more than the scan holds", claimsMore},
                 {"not a JPEG", Bytes{1, 2, 3, 4}}};
    for (const auto& c : cases) {
        int32_t w = 0, h = 0;
        uint8_t* p = ReadJPEG(c.bytes.data(), uint32_t(c.bytes.size()), &w, &h);
        EXPECT_EQ(p, nullptr) << c.name;
        // Cases where libjpeg merely warns must end like its hard errors, with no pixels and a
        // width of -1.
        EXPECT_EQ(w, -1) << c.name;
        MM_Free(p);
    }
}

TEST(GIF, TransparentIndexAndColourMaps) {
    imagefix::GIFSpec s;
    s.screenWidth = s.width = 4;
    s.screenHeight = s.height = 2;
    s.globalColours.resize(8 * 3);
    // Entry i is a red of i x 30, at most 210, so a pixel's red tells which index it came from.
    for (int i = 0; i < 8; ++i) s.globalColours[size_t(i) * 3] = uint8_t(i * 30);
    s.transparent = 5;
    s.raster = {5, 1, 2, 5, 3, 5, 7, 0};
    // The same frame again, so the file has more than one image while the expected pixels stay
    // those of the raster.
    s.extraFrames = 1;
    const Bytes b = imagefix::EncodeGIF(s);
    Decoded d;
    d.pixels = ReadGIF(b.data(), uint32_t(b.size()), &d.w, &d.h);
    ASSERT_NE(d.pixels, nullptr);
    ASSERT_EQ(d.w, 4);
    for (int i = 0; i < 8; ++i) {
        const Pixel p = At(d.pixels, 4, i % 4, i / 4);
        if (s.raster[size_t(i)] == 5) {
            // Index 5 has the colour 150, 0, 0 in the map, but a transparent pixel must come out
            // with its colour cleared too, not only its alpha.
            EXPECT_EQ(p, (Pixel{0, 0, 0, 0})) << i;
        } else {
            EXPECT_EQ(p, (Pixel{s.raster[size_t(i)] * 30, 0, 0, 255})) << i;
        }
    }
}

TEST(GIF, SmallFirstFrameSitsAtItsOffsetAndValuesPastTheMapAreClear) {
    imagefix::GIFSpec s;
    s.screenWidth = 5;
    s.screenHeight = 4;
    s.localColours = {10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0};  // four colours, no global map
    // The frame covers columns 2 and 3 from row 1 down. Of its nine rows just the first three fit
    // on the screen of four.
    s.left = 2;
    s.top = 1;
    s.width = 2;
    s.height = 9;  // taller than the screen: what falls off it is dropped
    s.interlaced = true;
    s.raster.assign(18, 1);
    // Marks the frame's top left pixel, which should land at (2, 1) on the screen.
    s.raster[0] = 2;
    const Bytes b = imagefix::EncodeGIF(s);
    Decoded d;
    d.pixels = ReadGIF(b.data(), uint32_t(b.size()), &d.w, &d.h);
    ASSERT_NE(d.pixels, nullptr);
    // This pixel, (2, 0) and (4, 3) lie outside the frame and must stay clear.
    EXPECT_EQ(At(d.pixels, 5, 0, 0), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(At(d.pixels, 5, 2, 0), (Pixel{0, 0, 0, 0}));
    // Index 2 of the local map; the fully visible pixel at (3, 3) has index 1, which is 40, 50,
    // 60.
    EXPECT_EQ(At(d.pixels, 5, 2, 1), (Pixel{70, 80, 90, 255}));
    EXPECT_EQ(At(d.pixels, 5, 3, 3), (Pixel{40, 50, 60, 255}));
    EXPECT_EQ(At(d.pixels, 5, 4, 3), (Pixel{0, 0, 0, 0}));

    // A raster value beyond a two-colour map reads as transparent.
    imagefix::GIFSpec t;
    t.screenWidth = t.width = 2;
    t.globalColours = {255, 255, 255, 1, 2, 3};
    // The frame's four-colour table lets the encoder write a 3; the global map of two wins.
    t.localColours = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    t.raster = {3, 1};
    const Bytes small = imagefix::EncodeGIF(t);
    Decoded e;
    e.pixels = ReadGIF(small.data(), uint32_t(small.size()), &e.w, &e.h);
    ASSERT_NE(e.pixels, nullptr);
    // 3 is past the two global entries. Had the local table been used, this pixel would be opaque
    // black.
    EXPECT_EQ(At(e.pixels, 2, 0, 0), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(At(e.pixels, 2, 1, 0), (Pixel{1, 2, 3, 255}));
}

TEST(GIF, TruncatedOrCorruptGivesNull) {
    imagefix::GIFSpec s;
    s.screenWidth = s.width = 32;
    s.screenHeight = s.height = 32;
    s.globalColours.resize(16 * 3, 7);
    s.raster.resize(32 * 32);
    for (size_t i = 0; i < s.raster.size(); ++i) s.raster[i] = uint8_t((i * 7) % 16);
    s.extraFrames = 1;
    const Bytes good = imagefix::EncodeGIF(s);
    Bytes corrupt = good;
    // The last byte of a GIF is its trailer; both frames before it remain whole.
    corrupt[good.size() - 1] = 0x99;  // not the trailer
    Bytes badCode = good;
    // 13 bytes of file header and screen descriptor, 48 of the 16-colour map and 10 of the image
    // descriptor come first; there is no graphic-control block or local map. 0x0F is above 8, the
    // largest minimum code size a GIF can have.
    badCode[13 + 48 + 10] = 0x0F;  // LZW minimum code size of the first frame
    // The cut in the second frame leaves the first one complete, yet the file must be refused: the
    // frames after the first are read as well.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {{"cut in the first frame", Bytes(good.begin(), good.begin() + 100)},
                 {"cut in the second frame", Bytes(good.begin(), good.end() - 30)},
                 {"bad trailer", corrupt},
                 {"bad code size", badCode},
                 {"header only", Bytes(good.begin(), good.begin() + 6)}};
    for (const auto& c : cases) {
        int32_t w = 0, h = 0;
        uint8_t* p = ReadGIF(c.bytes.data(), uint32_t(c.bytes.size()), &w, &h);
        EXPECT_EQ(p, nullptr) << c.name;
        MM_Free(p);
    }
}

// The logical screen costs its pixels whatever the frames hold: a screen beyond what the file's
// bytes describe, or beyond the caller's limit, is refused before anything is made; a screen within
// them still decodes.
TEST(GIF, ScreenPastItsDataOrTheLimitIsRefused) {
    // Each file holds a single 1 x 1 frame whatever its screen size, so only the screen grows from
    // case to case.
    imagefix::GIFSpec s;
    s.globalColours = {255, 0, 0, 0, 0, 255};
    s.raster = {1};
    // 2048 x 2048 is 4,194,304 pixels. It decodes with a limit of 0, so 0 does not mean that
    // nothing may pass, but it is beyond the explicit limit of 1,048,576. The two larger screens
    // are refused without such a limit, for lack of data.
    const struct {
        int side;
        int64_t limit;
        bool decodes;
    } cases[] = {{16384, 0, false}, {4096, 0, false}, {2048, 0, true}, {2048, 1024 * 1024, false}};
    for (const auto& c : cases) {
        s.screenWidth = s.screenHeight = c.side;
        const Bytes b = imagefix::EncodeGIF(s);
        Decoded d;
        d.pixels = ReadGIF(b.data(), uint32_t(b.size()), &d.w, &d.h, c.limit);
        EXPECT_EQ(d.pixels != nullptr, c.decodes) << c.side << " " << c.limit;
        if (c.decodes) {
            EXPECT_EQ(At(d.pixels, c.side, 0, 0), (Pixel{0, 0, 255, 255}));
        }
    }
}

// ---- resampling and jobs ------------------------------------------------------------------------

TEST(DownsampleImage, AveragesTwoByTwoBlocksInPlace) {
    std::vector<uint8_t> px = {
        0, 0, 0, 0,      4, 8, 12, 16,    100, 0, 0, 255, 101, 0, 0, 255,
        8, 8, 8, 8,      3, 0, 0, 0,      102, 0, 0, 255, 103, 0, 0, 255,
    };
    // Source and destination are the same buffer, so the output may not overwrite pixels that are
    // still to be read. Afterwards the first two pixels are the 2 x 1 result.
    DownsampleImage(2, 1, px.data(), 4, 2, px.data());
    // Each channel is averaged by itself and rounded down: red is 15 / 4 = 3, alpha 24 / 4 = 6.
    EXPECT_EQ(At(px.data(), 2, 0, 0), (Pixel{(0 + 4 + 8 + 3) / 4, (0 + 8 + 8 + 0) / 4, (0 + 12 + 8) / 4, (0 + 16 + 8) / 4}));
    // 100 + 101 + 102 + 103 is 406, and a quarter of it is rounded down to 101. The sum does not
    // fit a byte, so it has to be formed in a wider type.
    EXPECT_EQ(At(px.data(), 2, 1, 0), (Pixel{101, 0, 0, 255}));
}

namespace {

// Carries one result from the worker to the test. Only done is atomic; the other fields may be
// read once it is true. The object has to outlive its job, which holds a plain pointer to it.
struct JobResult {
    std::atomic<bool> done{false};
    uint8_t* pixels = nullptr;
    int32_t w = 0, h = 0;
    bool onWorker = false;
    // Filled in before the job starts, because Delivered compares its own thread with it.
    std::thread::id mainThread;
};

// The decoders' callback. It stores the pixels and does not free them, so they become the test's
// to release.
void Delivered(uint8_t* pixels, int32_t w, int32_t h, void* user) {
    auto* r = static_cast<JobResult*>(user);
    r->pixels = pixels;
    r->w = w;
    r->h = h;
    r->onWorker = std::this_thread::get_id() != r->mainThread;
    // Comes last: a thread that sees true also sees the fields written above, so moving it up
    // would let the test read them half filled.
    r->done.store(true);
}

// Polls the flag; its load pairs with the store in Delivered.
bool WaitFor(const JobResult& r) {
    return kit::WaitFor([&] { return r.done.load(); }, 10, 5);
}

}  // namespace

TEST(ImageJobs, DeliverOnAWorker) {
    // The global manager is swapped for a local one with its threads already running, and put back
    // once that one has shut down, so that other tests do not see a pointer to a dead object.
    JobManager* saved = g_pJobManager;
    JobManager jobs;
    jobs.Init(2);
    jobs.StartThreads();
    g_pJobManager = &jobs;

    const auto px = Gradient(64, 32);
    const Bytes png = imagefix::EncodePNGRGBA(px.data(), 64, 32);
    const Bytes qoif = kit::PackQOIF(kit::EncodeQOIF(px.data(), 64, 32));
    // Set only around the calls that start the jobs.
    g_TextureGlobalScale = 2;
    JobResult a, b, c;
    a.mainThread = b.mainThread = c.mainThread = std::this_thread::get_id();
    ASSERT_TRUE(DecodePNGAsync(png.data(), uint32_t(png.size()), Delivered, &a, true));
    ASSERT_TRUE(DecodeQOIFAsync(qoif.data(), uint32_t(qoif.size()), Delivered, &b, true));
    // The bytes are no PNG, but the call is still accepted: bad contents are reported through the
    // callback, with null pixels and a width of -1.
    ASSERT_TRUE(DecodePNGAsync(qoif.data(), uint32_t(qoif.size()), Delivered, &c, false));
    // Reset while the jobs may still be waiting. Image a must come out halved all the same, so the
    // scale has to be taken when the job is started, not when it runs.
    g_TextureGlobalScale = 1;
    // An empty input is refused in the call itself, as is a missing callback in the next line.
    EXPECT_FALSE(DecodePNGAsync(png.data(), 0, Delivered, &a, true));
    EXPECT_FALSE(DecodeQOIFAsync(qoif.data(), uint32_t(qoif.size()), nullptr, &b, true));
    // The results must not be read, nor the manager shut down, before all three accepted jobs have
    // delivered.
    ASSERT_TRUE(WaitFor(a) && WaitFor(b) && WaitFor(c));
    jobs.Shutdown();
    g_pJobManager = saved;

    EXPECT_TRUE(a.onWorker);
    EXPECT_EQ(a.w, 32);  // halved for the scale
    EXPECT_EQ(a.h, 16);
    EXPECT_EQ(b.w, 64);  // never scaled
    EXPECT_EQ(0, std::memcmp(b.pixels, px.data(), px.size()));
    EXPECT_EQ(c.pixels, nullptr);  // not a PNG
    EXPECT_EQ(c.w, -1);
    // Only a and b hold pixels; c was delivered null.
    MM_Free(a.pixels);
    MM_Free(b.pixels);
}

// A header claiming more than its data can describe is refused, at the real limit, before libjpeg
// sizes its buffers for it: a progressive image keeps a coefficient buffer for the whole picture,
// zeroed as the scans are read, so a forged size otherwise costs gigabytes first.
TEST(JPEG, SizePastTheLimitIsRefusedBeforeBuffersAreMade) {
    std::vector<uint8_t> rgb(8 * 8 * 3, 128);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = c.image_height = 8;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    // Comes after the defaults, which describe a baseline file, and before the start, which fixes
    // the scan layout.
    jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = rgb.data() + size_t(c.next_scanline) * 8 * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes forged(buffer, buffer + size);
    free(buffer);
    // The progressive frame header (FF C2): length, precision, then height and width.
    size_t sof = 0;
    // Offset 0 can stand for "not found", as a JPEG begins with its FF D8 marker. Without a break
    // the last match would win.
    for (size_t i = 0; i + 8 < forged.size(); ++i)
        if (forged[i] == 0xFF && forged[i + 1] == 0xC2) sof = i;
    ASSERT_NE(sof, 0u);
    // 0x1F40 is 8000; the height is written first, then the width. The scans still hold 8 x 8
    // pixels.
    forged[sof + 5] = 0x1F;  // 8000 x 8000
    forged[sof + 6] = 0x40;
    forged[sof + 7] = 0x1F;
    forged[sof + 8] = 0x40;

    // ru_maxrss is the highest memory use of the process so far and does not fall, so a large
    // buffer that ReadJPEG made and freed again would still raise it.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    int32_t w = 0, h = 0;
    uint8_t* p = ReadJPEG(forged.data(), uint32_t(forged.size()), &w, &h);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(w, -1);
    MM_Free(p);
    // 8000 x 8000 x 3 components x 2 bytes of coefficients would be 384 MB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes of peak growth";
}

}  // namespace Image_test
