// Pixel bitmaps: TBitmap blocks and their header, copies and take-overs, TBitmapFrames; CBitmap32
// construction from images, parts and colours, the background, edge, smoothing and alpha passes,
// resizing, opaque bounds and the way back; write_png_file read back with libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../IO/FileRoots.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Platform/TBitmap.h"
#include "kit/TextureWriter.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"

namespace Graphics_Bitmap32_test {

namespace {

// Pixels are 32-bit words with alpha in the top byte, then blue, green and red, so in
// little-endian memory they lie as R, G, B, A. That is why the tests can compare these words with
// raw rows and with PNG data by memcmp.
constexpr uint32_t RED = 0xFF0000FF, MAGENTA = 0xFFFF00FF, GREEN = 0xFF00FF00, BLUE = 0xFFFF0000;

// Takes a snapshot, so the result stays usable after a temporary bitmap is gone or the bitmap is
// changed. GetPixelArray reports its size in bytes, hence the division by 4; a bitmap without
// pixels gives an empty vector.
std::vector<uint32_t> Pixels(const CBitmap32& b) {
    int32_t bytes = 0;
    const uint32_t* p = b.GetPixelArray(&bytes);
    return p ? std::vector<uint32_t>(p, p + bytes / 4) : std::vector<uint32_t>{};
}

// A format-7 image of the given pixels made through BeginAccess, row by row.
TBitmap* ImageOf(int32_t w, int32_t h, const std::vector<uint32_t>& pixels) {
    // The caller must delete the image. Both sizes are set before the first BeginAccess because
    // that call makes the block from them, and pixels must hold at least w * h entries.
    auto* image = new TBitmap();
    image->SetWidth(w);
    image->SetHeight(h);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = nullptr;
        image->BeginAccess(y, &row, nullptr);
        memcpy(row, pixels.data() + y * w, size_t(w) * 4);
    }
    return image;
}

// Builds the value byte by byte, so p needs no alignment. The top byte is widened to unsigned
// before its shift, since a value of 128 or more would otherwise reach the sign bit of an int.
uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

TEST(TBitmap, BeginAccessMakesAZeroFilledBlockWithItsHeaderRecorded) {
    TBitmap image;
    EXPECT_EQ(image.GetFormat(), TBITMAP_32BIT);
    EXPECT_EQ(image.GetChangeCount(), -1);
    image.SetWidth(3);
    image.SetHeight(2);
    EXPECT_EQ(image.GetRowLength(), 12);
    uint8_t* row1 = nullptr;
    int32_t rowLength = 0;
    uint8_t* base = image.BeginAccess(1, &row1, &rowLength);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(row1, base + 12);
    EXPECT_EQ(rowLength, 12);
    // 52 bytes of header plus two rows of 3 * 4 = 12 bytes.
    EXPECT_EQ(image.GetBlockLength(), 52 + 24);
    const uint8_t* block = image.GetBlock();
    // The word at 8 is the offset of the pixels from the start of the block. The 40-byte info
    // header starts at 12, which puts width at 16, height at 20, bits per pixel at 26 and the
    // first pixel at 12 + 40 = 52.
    EXPECT_EQ(ReadU32(block + 8), 52u);
    EXPECT_EQ(ReadU32(block + 16), 3u);
    EXPECT_EQ(ReadU32(block + 20), 2u);
    EXPECT_EQ(block[26], 32);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(base[i], 0);
    // Rows outside the block have no address.
    uint8_t* outside = base;
    // The pointer starts out non-null, so finding null afterwards proves that BeginAccess wrote
    // it.
    image.BeginAccess(2, &outside, nullptr);
    EXPECT_EQ(outside, nullptr);

    // Row lengths per format (integer division, no alignment).
    struct Case {
        // Format 1 packs eight pixels to a byte (17 / 8 = 2) and format 2 packs two (5 / 2 = 2),
        // both rounding down. The others use 1, 2, 2, 3 and 4 bytes a pixel.
        int32_t format, width, rowLength;
    } cases[] = {{1, 17, 2}, {2, 5, 2}, {3, 5, 5}, {4, 5, 10}, {5, 5, 10}, {6, 5, 15}, {7, 5, 20}};
    for (const Case& c : cases) {
        TBitmap b;
        b.SetFormat(c.format);
        b.SetWidth(c.width);
        EXPECT_EQ(b.GetRowLength(), c.rowLength) << c.format;
        EXPECT_EQ(b.GetChangeCount(), 1);
    }
}

TEST(TBitmap, AssignCopiesTheBlockAndReadsTheWidthAndFormatFromIt) {
    TBitmap source;
    source.SetFormat(TBITMAP_24BIT);
    source.SetWidth(4);
    source.SetHeight(2);
    uint8_t* base = source.BeginAccess(0, nullptr, nullptr);
    for (int i = 0; i < 24; ++i) base[i] = uint8_t(i);
    TBitmap copy;
    copy.Assign(&source);
    EXPECT_EQ(copy.GetWidth(), 4);
    EXPECT_EQ(copy.GetHeight(), 2);
    EXPECT_EQ(copy.GetFormat(), TBITMAP_24BIT);
    EXPECT_EQ(copy.GetRowLength(), 12);
    EXPECT_EQ(copy.GetBlockLength(), source.GetBlockLength());
    uint8_t* copied = copy.BeginAccess(0, nullptr, nullptr);
    // The two images must not share a block: a change to one would show in the other.
    EXPECT_NE(copied, base);
    EXPECT_EQ(memcmp(copied, base, 24), 0);
    // Without a block the copy has the size and no block.
    TBitmap empty, other;
    empty.SetWidth(9);
    other.Assign(&empty);
    EXPECT_EQ(other.GetWidth(), 9);
    EXPECT_EQ(other.GetBlock(), nullptr);
}

TEST(TBitmap, FramesHandOutCopiesAndAttachRefusesHeadersThatDoNotFit) {
    const std::vector<uint32_t> pixels = {RED, GREEN, BLUE, MAGENTA, RED, GREEN};
    TBitmapFrames frames(pixels.data(), 3, 2);
    EXPECT_FALSE(frames.IsAnimation());
    EXPECT_EQ(frames.GetFrameCount(), 1);
    EXPECT_EQ(frames.GetFrame(1), nullptr);
    EXPECT_EQ(frames.GetFrame(-1), nullptr);
    // Each frame handed out belongs to the caller, hence the delete below.
    TBitmap* frame = frames.GetFrame(0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetWidth(), 3);
    EXPECT_EQ(frame->GetHeight(), 2);
    EXPECT_EQ(frame->GetRowLength(), 12);
    const uint8_t* block = frame->GetBlock();
    EXPECT_EQ(ReadU32(block + 12), 40u);
    EXPECT_EQ(block[24], 1);
    EXPECT_EQ(memcmp(frame->BeginAccess(0, nullptr, nullptr), pixels.data(), 24), 0);
    CBitmap32 bitmap(frame, false, false, true);
    EXPECT_EQ(Pixels(bitmap), pixels);
    delete frame;

    // A header claiming more pixels than the block holds, or rows before the header, is not taken.
    struct Case {
        // In order: 100 x 100 pixels claimed with 16 bytes present; pixels at 20, inside the
        // 52-byte header; pixels at 200 in a block of 56 bytes; and a width that is negative as a
        // signed number and whose 4-byte row length wraps to 0 in 32 bits.
        uint32_t offset, width, height;
        int32_t length;
    } bad[] = {{52, 100, 100, 52 + 16}, {20, 1, 1, 52 + 4}, {200, 1, 1, 52 + 4}, {52, 0x80000000u, 1, 60}};
    for (const Case& c : bad) {
        std::vector<uint8_t> bytes(size_t(c.length), 0);
        memcpy(&bytes[8], &c.offset, 4);
        memcpy(&bytes[16], &c.width, 4);
        memcpy(&bytes[20], &c.height, 4);
        TBitmap image;
        EXPECT_FALSE(image.Attach(bytes.data(), c.length)) << c.offset << " " << c.width;
        EXPECT_EQ(image.GetBlock(), nullptr);
    }
}

TEST(CBitmap32, CreateFilledMakesAtLeastOnePixelASide) {
    CBitmap32 b(0, 5, 0x0000FF);
    ASSERT_TRUE(b.IsValid());
    EXPECT_EQ(b.GetWidth(), 1);
    EXPECT_EQ(b.GetHeight(), 5);
    EXPECT_EQ(Pixels(b), std::vector<uint32_t>(5, RED));
    // A negative side becomes 1 just as 0 does, and the top byte of the colour is replaced by full
    // alpha: 0x12 turns into 0xFF.
    CBitmap32 c(-3, 1, 0x12345678);
    EXPECT_EQ(Pixels(c), std::vector<uint32_t>{0xFF345678});
}

TEST(CBitmap32, ImagesLoseTheirAlphaUnlessItIsKept) {
    const std::vector<uint32_t> half = {0x80112233, 0x40445566};
    TBitmap* image = ImageOf(2, 1, half);
    // Leaving out the fourth argument acts like false, which forces every alpha to 255; true takes
    // the words as they are.
    CBitmap32 opaque(image, false, false);
    CBitmap32 raw(image, false, false, true);
    CBitmap32 ex(image, false, false, false);
    EXPECT_EQ(Pixels(opaque), (std::vector<uint32_t>{0xFF112233, 0xFF445566}));
    EXPECT_EQ(Pixels(ex), Pixels(opaque));
    EXPECT_EQ(Pixels(raw), half);
    // 24-bit rows build opaque bitmaps; raw building takes only 32-bit images.
    TBitmap rgb;
    rgb.SetFormat(TBITMAP_24BIT);
    rgb.SetWidth(2);
    rgb.SetHeight(1);
    uint8_t* row = rgb.BeginAccess(0, nullptr, nullptr);
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    memcpy(row, bytes, 6);
    EXPECT_EQ(Pixels(CBitmap32(&rgb, false, false)), (std::vector<uint32_t>{0xFF030201, 0xFF060504}));
    EXPECT_FALSE(CBitmap32(&rgb, false, false, true).IsValid());
    // An image whose size grew after its block was made is refused instead of read past the block.
    image->SetHeight(50);
    // The block still holds one row of 8 bytes, while 2 x 50 pixels would take 400.
    EXPECT_FALSE(CBitmap32(image, false, false).IsValid());
    EXPECT_FALSE(CBitmap32(image, false, false, true).IsValid());
    delete image;
    EXPECT_FALSE(CBitmap32(static_cast<TBitmap*>(nullptr), false, false).IsValid());
}

TEST(CBitmap32, RemovingTheBackgroundClearsItsColourAndSpreadsEdgeColours) {
    // 4 x 3, bottom-left magenta; the red, green and blue pixels stay opaque.
    const uint32_t M = MAGENTA;
    const std::vector<uint32_t> pixels = {M, RED, M, M,  //
                                          M, M, M, GREEN,  //
                                          M, M, BLUE, M};
    TBitmap* image = ImageOf(4, 3, pixels);
    CBitmap32 b(image, true, false);
    delete image;
    const uint32_t m = MAGENTA & 0xFFFFFF;  // transparent magenta: no opaque neighbour
    // A transparent pixel takes the colour of an opaque neighbour and keeps alpha 0. Left or right
    // wins over above or below: the third pixel of row two has green to its right and blue below
    // and takes green. Diagonals do not count, nor do pixels that were only just coloured, so the
    // first pixel of row two stays magenta.
    const std::vector<uint32_t> expected = {
        RED & 0xFFFFFF, RED, RED & 0xFFFFFF, GREEN & 0xFFFFFF,  // right, -, left, below
        m, RED & 0xFFFFFF, GREEN & 0xFFFFFF, GREEN,             // -, above, right, -
        m, BLUE & 0xFFFFFF, BLUE, BLUE & 0xFFFFFF};             // -, right, -, left
    EXPECT_EQ(Pixels(b), expected);
}

TEST(CBitmap32, SmoothingLowersAlphaOncePerTransparentNeighbour) {
    // One row: transparent, opaque, transparent. The middle pixel is lowered twice: 255 -> 191.
    const std::vector<uint32_t> pixels = {0x00000000, 0xFF0000FF, 0x00000000};
    TBitmap* image = ImageOf(3, 1, pixels);
    // Alpha has to be kept here; forced to 255, the outer pixels would no longer be transparent
    // and nothing would be smoothed.
    CBitmap32 b(image, false, false, true);
    delete image;
    b.SmoothEdges();
    // Each transparent neighbour takes off 32, so 255 - 2 * 32 = 191. Places above and below the
    // single row lie outside the bitmap and take off nothing.
    EXPECT_EQ(Pixels(b)[1] >> 24, 191u);
    // A pixel brought to 0 counts as transparent for the pixels after it; alphas below 32 stay.
    CBitmap32 c(2, 1, 0);
    int32_t bytes = 0;
    uint32_t* p = c.GetPixelArray(&bytes);
    p[0] = 0x00000000;
    p[1] = 0x20000000;  // 32: lowered to 0
    c.SmoothEdges();
    // Smoothing works in place, so the pointer fetched before the call still shows the result.
    EXPECT_EQ(p[1] >> 24, 0u);
}

TEST(CBitmap32, AlphaFromBitmapTakesTheSmallerOfAlphaAndGrey) {
    CBitmap32 target(3, 1, 0);
    CBitmap32 mask(2, 1, 0);
    int32_t bytes = 0;
    uint32_t* m = mask.GetPixelArray(&bytes);
    m[0] = 0xFF306090;  // (0x90 + 0x60 + 0x30) / 3 = 96
    m[1] = 0xFFFFFFFF;
    target.AlphaFromBitmap(&mask);
    // The target starts at alpha 255, so the grey value decides: min(255, 96) = 0x60. The third
    // pixel lies beyond the 2-pixel mask and keeps its alpha.
    EXPECT_EQ(Pixels(target), (std::vector<uint32_t>{0x60000000, 0xFF000000, 0xFF000000}));
    // Nothing is compared afterwards; the call only has to return with a null mask.
    target.AlphaFromBitmap(nullptr);
}

TEST(CBitmap32, OpaqueBoundsAndResize) {
    CBitmap32 clear(10, 10, 0);
    int32_t bytes = 0;
    uint32_t* p = clear.GetPixelArray(&bytes);
    for (int i = 0; i < 100; ++i) p[i] &= 0x00FFFFFF;
    // With no opaque pixel the bounds come back inverted, the minimum at the last index and the
    // maximum at 0, so left > right marks an empty result. The caller frees the array with
    // MM_Free.
    float* bounds = clear.GetOpaqueBounds();
    EXPECT_EQ(std::vector<float>(bounds, bounds + 4), (std::vector<float>{9, 9, 0, 0}));
    MM_Free(bounds);
    // An alpha of 1 is enough to count. The pixels set are (2, 3) and (5, 7), and the right and
    // bottom bounds include them.
    p[3 * 10 + 2] |= 0x01000000;
    p[7 * 10 + 5] |= 0x01000000;
    bounds = clear.GetOpaqueBounds();
    EXPECT_EQ(std::vector<float>(bounds, bounds + 4), (std::vector<float>{2, 3, 5, 7}));
    MM_Free(bounds);
    // Even a bitmap without pixels returns an allocated array, which must be freed too.
    bounds = CBitmap32().GetOpaqueBounds();
    EXPECT_EQ(std::vector<float>(bounds, bounds + 4), (std::vector<float>{0, 0, 0, 0}));
    MM_Free(bounds);

    // 4 x 4 numbered pixels to 2 x 2 takes (0, 0), (2, 0), (0, 2), (2, 2).
    CBitmap32 grid(4, 4, 0);
    uint32_t* g = grid.GetPixelArray(&bytes);
    for (uint32_t i = 0; i < 16; ++i) g[i] = i;
    grid.Resize(2, 2);
    EXPECT_EQ(Pixels(grid), (std::vector<uint32_t>{0, 2, 8, 10}));
    // A side of 0 or less leaves the bitmap as it was, unlike construction, which raises it to 1.
    grid.Resize(0, 2);
    grid.Resize(2, -1);
    EXPECT_EQ(grid.GetWidth(), 2);
    EXPECT_EQ(Pixels(grid).size(), 4u);
    grid.Resize(3, 1);
    // Source columns are x * 2 / 3 rounded down: 0, 0, 1, which pick 0, 0 and 2 from the first
    // row.
    EXPECT_EQ(Pixels(grid), (std::vector<uint32_t>{0, 0, 2}));
}

TEST(CBitmap32, PartsMustLieInsideTheSource) {
    CBitmap32 source(4, 3, 0);
    int32_t bytes = 0;
    uint32_t* s = source.GetPixelArray(&bytes);
    // Each pixel holds its own index, y * 4 + x, so the part at (1, 1) must start with 5 and its
    // second row with 9.
    for (uint32_t i = 0; i < 12; ++i) s[i] = i;
    CBitmap32 part(&source, 1, 1, 3, 2);  // x + w = width: valid
    ASSERT_TRUE(part.IsValid());
    EXPECT_EQ(Pixels(part), (std::vector<uint32_t>{5, 6, 7, 9, 10, 11}));
    // Beyond the right edge (2 + 3 > 4), beyond the bottom (2 + 2 > 3), negative origins, negative
    // sizes, and an x whose sum with w does not fit in 32 bits: wrapped around, it would look
    // small enough to pass.
    struct Case {
        int32_t x, y, w, h;
    } refused[] = {{2, 1, 3, 2}, {1, 2, 3, 2}, {-1, 0, 2, 2}, {0, -1, 2, 2}, {1, 1, -1, 1}, {0, 0, 2, -2},
                   {INT32_MAX, 0, 2, 1}};
    for (const Case& c : refused) {
        CBitmap32 b(&source, c.x, c.y, c.w, c.h);
        EXPECT_FALSE(b.IsValid()) << c.x << "," << c.y << "," << c.w << "," << c.h;
        EXPECT_EQ(b.GetWidth(), 0);
        EXPECT_EQ(b.GetPixelArray(nullptr), nullptr);
    }
    CBitmap32 copy(&part);
    EXPECT_EQ(Pixels(copy), Pixels(part));
    TBitmap* back = part.ToImage();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetWidth(), 3);
    // These pixels have alpha 0, so the match also shows that ToImage keeps alpha.
    EXPECT_EQ(memcmp(back->BeginAccess(0, nullptr, nullptr), Pixels(part).data(), 24), 0);
    delete back;
    EXPECT_EQ(CBitmap32().ToImage(), nullptr);
}


// Collects console output while a test runs. The sink is a plain function pointer without an
// object, so the text lives in a static member, and SetUp clears what an earlier test left there.
class WritePng : public FileRoots {
protected:
    void SetUp() override {
        FileRoots::SetUp();
        s_console.clear();
        OutputChannel_SetCaptureSink(Capture);
    }
    void TearDown() override {
        OutputChannel_SetCaptureSink(nullptr);
        FileRoots::TearDown();
    }
    static void Capture(const char* text) { s_console += text; }
    static std::string s_console;
};
std::string WritePng::s_console;

TEST_F(WritePng, WritesIntoAMissingFolderAndReadsBack) {
    // Half-transparent and fully transparent pixels are included because the colours must come
    // back exactly, neither scaled by alpha nor dropped.
    const std::vector<uint32_t> pixels = {RED, 0x80FF8040, 0x00000000, BLUE, GREEN, 0xFFFFFFFF};
    ASSERT_TRUE(write_png_file("shots/day 1/frame.png", reinterpret_cast<const uint8_t*>(pixels.data()), 3, 2));
    const kit::PngFile png = kit::ReadPngFile(save + "shots/day 1/frame.png");
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 3u);
    EXPECT_EQ(png.height, 2u);
    EXPECT_EQ(memcmp(png.rgba.data(), pixels.data(), 24), 0);
}

TEST_F(WritePng, FailuresReturnFalseAndLeaveTheOldFileAlone) {
    // An existing file is put in place first, so a failing call that opened or emptied its target
    // would show in the final read.
    Put(save + "keep.png", "old bytes");
    const uint32_t pixel = RED;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&pixel);
    EXPECT_FALSE(write_png_file("keep.png", p, 0, 1));
    EXPECT_FALSE(write_png_file("keep.png", nullptr, 1, 1));
    EXPECT_FALSE(write_png_file("keep.png", p, 1, -4));
    // A width libpng refuses fails inside its header step.
    const std::vector<uint32_t> wide(1000001, RED);
    s_console.clear();
    EXPECT_FALSE(write_png_file("keep.png", reinterpret_cast<const uint8_t*>(wide.data()), 1000001, 1));
    EXPECT_EQ(s_console, "[write_png_file] Error during writing header\n");
    EXPECT_EQ(Get(save + "keep.png"), "old bytes");
    // Names outside the save area, and files that cannot be stored, give false.
    EXPECT_FALSE(write_png_file("../outside.png", p, 1, 1));
    EXPECT_FALSE(write_png_file(nullptr, p, 1, 1));
    // A folder already has the name, so the finished image cannot be stored there, and the folder
    // must survive the attempt.
    std::filesystem::create_directories(save + "folder.png");
    EXPECT_FALSE(write_png_file("folder.png", p, 1, 1));
    EXPECT_TRUE(std::filesystem::is_directory(save + "folder.png"));
}

}  // namespace

}  // namespace Graphics_Bitmap32_test
