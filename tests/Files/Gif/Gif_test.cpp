// The GIF writer: the file layout of empty and one-frame GIFs (read back with giflib), the fixed
// palette and background, fixed and quantised frames with their windows, the quantiser's reserved
// neurons and its size floor, the table of handles, finishing into buffers and files, and the
// buffer held while a GIF is open.
#include <gif_lib.h>

#include <cstring>
#include <string>
#include <vector>

#include "../Function/FunctionTestUtil.h"
#include "../IO/FileRoots.h"
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Gif.h"
#include "Files/Gif/Gif_Main.h"
#include "Files/Gif/Gif_Quantise.h"
#include "Platform/OutputChannel.h"
#include "kit/ScopedBuiltins.h"

namespace Gif_test {

namespace {

// Copies the used part of a buffer, so the bytes outlive a later Buffer_Free of it. An index with
// no buffer gives an empty vector, which then fails a size check or decodes to null.
std::vector<uint8_t> BufferBytes(int32_t index) {
    IBuffer* b = Buffer_Get(index);
    if (!b) return {};
    return std::vector<uint8_t>(b->m_data, b->m_data + b->m_usedSize);
}

// A decoded GIF: giflib's record of the whole file (null when it does not read back).
struct Decoded {
    GifFileType* gif = nullptr;
    explicit Decoded(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {
        int error = 0;
        // giflib calls Read while DGifOpen is still running, before the gif member is set, so Read
        // finds this object through UserData. The byte vector and position are initialised before
        // the constructor body and are ready by then. The stored pointer also means the object
        // must not be copied or moved.
        gif = DGifOpen(this, Read, &error);
        // A file that opens but does not read to its end is closed here and nulled, so the
        // destructor cannot close it a second time.
        if (gif && DGifSlurp(gif) != GIF_OK) {
            DGifCloseFile(gif, &error);
            gif = nullptr;
        }
    }
    ~Decoded() {
        int error = 0;
        if (gif) DGifCloseFile(gif, &error);
    }
    static int Read(GifFileType* gif, GifByteType* out, int count) {
        auto* self = static_cast<Decoded*>(gif->UserData);
        const int left = int(self->m_bytes.size() - self->m_pos);
        // Clamps to what is left. At the end it returns 0, which giflib takes as a read error, so
        // a truncated GIF ends up as a null record instead of a read past the vector.
        const int n = count < left ? count : left;
        memcpy(out, self->m_bytes.data() + self->m_pos, size_t(n));
        self->m_pos += size_t(n);
        return n;
    }
    std::vector<uint8_t> m_bytes;
    size_t m_pos = 0;
};

std::vector<uint32_t> Filled(int32_t w, int32_t h, uint32_t rgba) { return std::vector<uint32_t>(size_t(w) * h, rgba); }

// Pixels hold red in the lowest byte, then green, blue and alpha on top, so 0xFF0000FF is opaque
// red.
constexpr uint32_t WHITE = 0xFFFFFFFF, RED = 0xFF0000FF, BLACK = 0xFF000000;

class GifWriter : public FileRoots {
protected:
    kit::ScopedBuiltins builtins;  // the stand-ins registered for the test go with it
    void SetUp() override {
        FileRoots::SetUp();
        // The function table is emptied before anything is registered. The tests also call
        // buffer_delete by name, which is not among the four names below, so Buffer_Manager_Init
        // has to come after this.
        Function_Free();
        Buffer_FreeAll();
        Buffer_Manager_Init();
        Function_Register("gif_add_surface", F_GifAddSurface, 3);
        Function_Register("gif_save", F_GifSave, 2);
        Function_Register("gif_save_buffer", F_GifSaveBuffer, 1);
        // An argument count of -1 leaves the check to the function itself: the tests call it with
        // one, two and three arguments, and one argument must reach its own error message.
        Function_Register("gif_open", F_GifOpen, -1);
        Error_SetSilent(false);
        Error_SetVariableTablesReady(true);
        s_console.clear();
        OutputChannel_SetCaptureSink(Capture);
    }
    void TearDown() override {
        OutputChannel_SetCaptureSink(nullptr);
        // GIFs go before buffers, because an open GIF counts as a user of its buffer.
        Gif_FreeAll();
        Buffer_FreeAll();
        g_pCurrentBuiltin = nullptr;
        Function_Free();
        // One test turns silent errors on and leaves the error flag raised; both are reset here so
        // that they do not reach the next test.
        Error_SetSilent(false);
        Error_ClearFlag();
        FileRoots::TearDown();
    }
    static void Capture(const char* text) { s_console += text; }
    // Static because the sink is a plain function without an object. It therefore survives from
    // test to test, and SetUp clears it.
    static std::string s_console;

    static Val Call(const char* name, std::initializer_list<Val> args) {
        std::vector<Val> copies(args);
        return BuiltinTest::CallWith(name, copies);
    }
    static Val R(double d) { return Val::Real(d); }

    // Opens, adds one frame and finishes: the file's bytes.
    static std::vector<uint8_t> OneFrame(int32_t w, int32_t h, const std::vector<uint32_t>& pixels, int32_t sw,
                                         int32_t sh, bool fixed, int32_t delay = 4, int32_t x = 0, int32_t y = 0) {
        const int32_t gif = Gif_Open(w, h);
        // EXPECT is used here because gtest's ASSERT macros need a function that returns void.
        EXPECT_GE(gif, 0);
        EXPECT_EQ(Gif_AddFrame(gif, pixels.data(), sw, sh, delay, x, y, fixed), 0);
        const int32_t buffer = Gif_Finish(gif);
        std::vector<uint8_t> bytes = BufferBytes(buffer);
        // Finishing hands the buffer over, so the helper frees it once its bytes are copied.
        Buffer_Free(buffer);
        return bytes;
    }
};
std::string GifWriter::s_console;

TEST_F(GifWriter, AnEmptyGifIsHeaderPaletteAndTrailer) {
    const int32_t gif = (int32_t)Call("gif_open", {R(320), R(240)}).Real();
    ASSERT_GE(gif, 0);
    const int32_t buffer = (int32_t)Call("gif_save_buffer", {R(gif)}).Real();
    const std::vector<uint8_t> bytes = BufferBytes(buffer);
    // 6 signature bytes, 7 of screen descriptor, 256 * 3 = 768 of palette and 1 trailer byte make
    // 782. With no frame the signature stays GIF87a.
    ASSERT_EQ(bytes.size(), 782u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF87a");
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 6, bytes.begin() + 13),
              (std::vector<uint8_t>{320 & 0xFF, 320 >> 8, 240, 0, 0xF7, 0, 0}));
    // The fixed palette: red and green levels 15, 47 .. 239, blue 31, 95, 159, 223.
    const uint8_t* palette = bytes.data() + 13;
    // An index is red step * 32 + green step * 4 + blue step, with eight steps of red and green
    // and four of blue. 0x97 is 151 = 4 * 32 + 5 * 4 + 3, so red is 15 + 4 * 32 = 143, green 15 +
    // 5 * 32 = 175 and blue 31 + 3 * 64 = 223.
    struct Entry {
        int n;
        uint8_t r, g, b;
    } entries[] = {{0, 15, 15, 31}, {3, 15, 15, 223}, {4, 15, 47, 31}, {32, 47, 15, 31}, {224, 239, 15, 31},
                   {255, 239, 239, 223}, {0x97, 143, 175, 223}};
    for (const Entry& e : entries) {
        EXPECT_EQ(palette[3 * e.n], e.r) << e.n;
        EXPECT_EQ(palette[3 * e.n + 1], e.g) << e.n;
        EXPECT_EQ(palette[3 * e.n + 2], e.b) << e.n;
    }
    EXPECT_EQ(bytes.back(), 0x3B);
    // The buffer is the caller's now: buffer_delete takes it.
    Call("buffer_delete", {R(buffer)});
    EXPECT_EQ(Buffer_Get(buffer), nullptr);
}

TEST_F(GifWriter, OneFrameIsGif89aWithTheLoopAndDelayBlocksFirstAndReadsBack) {
    const std::vector<uint8_t> bytes = OneFrame(4, 3, Filled(4, 3, WHITE), 4, 3, true, 0x10007);
    // Header and palette (781), loop block (19), control block (8), image descriptor (10) and the
    // frame's own palette (768) add up to 1586. A size above that makes the fixed offsets read
    // below valid, up to frame[37 + 768], which is byte 1586.
    ASSERT_GT(bytes.size(), 781u + 19 + 8 + 10 + 768);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
    const uint8_t* frame = bytes.data() + 781;
    const uint8_t application[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0',
                                   0x03, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(memcmp(frame, application, sizeof application), 0);
    // Delay: the low 16 bits of 0x10007.
    const uint8_t control[] = {0x21, 0xF9, 0x04, 0x00, 0x07, 0x00, 0xFF, 0x00};
    EXPECT_EQ(memcmp(frame + 19, control, sizeof control), 0);
    // The low three bits of 0x87 are 7, which gives a local palette of 2^(7 + 1) = 256 entries.
    // Its 768 bytes lie between this descriptor and the LZW code size.
    const uint8_t descriptor[] = {0x2C, 0, 0, 0, 0, 4, 0, 3, 0, 0x87};
    EXPECT_EQ(memcmp(frame + 27, descriptor, sizeof descriptor), 0);
    EXPECT_EQ(frame[37 + 768], 8) << "LZW minimum code size";
    EXPECT_EQ(bytes.back(), 0x3B);

    Decoded decoded(bytes);
    ASSERT_NE(decoded.gif, nullptr);
    ASSERT_EQ(decoded.gif->ImageCount, 1);
    const SavedImage& image = decoded.gif->SavedImages[0];
    // White is the last fixed index, 7 * 32 + 7 * 4 + 3 = 255, for each of the 4 * 3 = 12 pixels.
    EXPECT_EQ(std::vector<uint8_t>(image.RasterBits, image.RasterBits + 12), std::vector<uint8_t>(12, 255));
    GraphicsControlBlock gcb{};
    ASSERT_EQ(DGifSavedExtensionToGCB(decoded.gif, 0, &gcb), GIF_OK);
    EXPECT_EQ(gcb.DelayTime, 7);
    EXPECT_EQ(gcb.TransparentColor, NO_TRANSPARENT_COLOR);
    EXPECT_EQ(gcb.DisposalMode, DISPOSAL_UNSPECIFIED);
}

TEST_F(GifWriter, TheBackgroundIsTheFixedIndexOfTheColour) {
    // Colours are given with red in the low byte, so 255 is red: 7 * 32 = 224. For 0x808080 each
    // channel is 128, which is step 128 / 32 = 4 in red and green and 128 / 64 = 2 in blue, giving
    // 146.
    struct Case {
        double colour;
        int32_t index;
    } cases[] = {{255, 224}, {0xFF0000, 3}, {0x00FF00, 28}, {0xFFFFFF, 255}, {0, 0}, {0x808080, 4 * 32 + 4 * 4 + 2}};
    for (const Case& c : cases) {
        const int32_t gif = (int32_t)Call("gif_open", {R(64), R(64), R(c.colour)}).Real();
        int32_t background = -1;
        ASSERT_TRUE(Gif_GetInfo(gif, nullptr, nullptr, &background, nullptr));
        EXPECT_EQ(background, c.index) << c.colour;
        const std::vector<uint8_t> bytes = BufferBytes((int32_t)Call("gif_save_buffer", {R(gif)}).Real());
        // Byte 11 is the background index: 6 signature bytes, 4 of width and height and 1 of flags
        // come before it.
        EXPECT_EQ(bytes[11], c.index);
    }
}

TEST_F(GifWriter, FixedFramesTakeThePaletteIndexAndOffSurfacePositionsKeepTheBackground) {
    const int32_t gif = (int32_t)Call("gif_open", {R(4), R(4), R(255)}).Real();  // background 224
    // The window at (2, -1) over a 4 x 4 white surface: columns 0-1 and rows 1-3 are covered.
    ASSERT_EQ(Gif_AddFrame(gif, Filled(4, 4, WHITE).data(), 4, 4, 0, 2, -1, true), 0);
    Decoded decoded(BufferBytes(Gif_Finish(gif)));
    ASSERT_NE(decoded.gif, nullptr);
    ASSERT_EQ(decoded.gif->ImageCount, 1);
    const uint8_t* raster = decoded.gif->SavedImages[0].RasterBits;
    // Frame pixel (c, r) reads surface position (c + 2, r - 1). Pixel (1, 3) reads (3, 2) and is
    // white, 255; pixel (2, 1) reads (4, 0), past the right edge, and keeps 224.
    const uint8_t expected[16] = {224, 224, 224, 224, 255, 255, 224, 224, 255, 255, 224, 224, 255, 255, 224, 224};
    EXPECT_EQ(memcmp(raster, expected, 16), 0);
    // A window far off the surface (no overflow on the way) leaves only background.
    const int32_t far = Gif_Open(2, 2);
    // Column 1 would need INT32_MAX + 1, which does not fit in 32 bits, so the position has to be
    // worked out without a plain int32_t addition. This GIF was opened without a colour, so its
    // background is index 0.
    ASSERT_EQ(Gif_AddFrame(far, Filled(4, 4, WHITE).data(), 4, 4, 0, INT32_MAX, INT32_MIN, true), 0);
    Decoded offside(BufferBytes(Gif_Finish(far)));
    ASSERT_NE(offside.gif, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(offside.gif->SavedImages[0].RasterBits, offside.gif->SavedImages[0].RasterBits + 4),
              std::vector<uint8_t>(4, 0));
}

TEST_F(GifWriter, QuantisedFramesKeepTheirColours) {
    // Four quadrants of red, green, blue and white over 40 x 40.
    const int32_t w = 40, h = 40;
    std::vector<uint32_t> pixels(w * h);
    const uint32_t colours[4] = {RED, 0xFF00FF00, 0xFFFF0000, WHITE};
    // The lower half adds 2 and the right half adds 1: x = 25, y = 5 picks colours[1], green. The
    // 1600 pixels are well above the quantiser's floor of 503.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) pixels[y * w + x] = colours[(y >= h / 2) * 2 + (x >= w / 2)];
    Decoded decoded(OneFrame(w, h, pixels, w, h, false));
    ASSERT_NE(decoded.gif, nullptr);
    const SavedImage& image = decoded.gif->SavedImages[0];
    ASSERT_NE(image.ImageDesc.ColorMap, nullptr);
    for (int32_t i = 0; i < w * h; ++i) {
        // Indices depend on how the quantiser ordered its palette, so the pixel is looked up in
        // the frame's own map and compared by colour.
        const GifColorType c = image.ImageDesc.ColorMap->Colors[image.RasterBits[i]];
        const uint32_t p = pixels[i];
        // Channels become int before the subtraction, since an unsigned difference would wrap.
        // Quantising is lossy, so the three differences together may reach 12.
        ASSERT_LE(std::abs(int(c.Red) - int(p & 0xFF)) + std::abs(int(c.Green) - int(p >> 8 & 0xFF)) +
                      std::abs(int(c.Blue) - int(p >> 16 & 0xFF)),
                  12)
            << "pixel " << i;
    }
}

TEST_F(GifWriter, TheQuantiserReservesBlackWhiteAndTheFirstSample) {
    // The first sample is pixel 0: pure red becomes neuron 2.
    const int32_t count = 64 * 64;
    std::vector<uint32_t> pixels(count);
    // Black, white and seven close shades take turns. The added 0 to 6 changes only the red byte,
    // 0xA0 to 0xA6, without a carry.
    for (int32_t i = 0; i < count; ++i) pixels[i] = i % 3 == 0 ? BLACK : i % 3 == 1 ? WHITE : 0xFF3060A0 + (i % 7);
    pixels[0] = RED;
    GifQuantiser q(pixels.data(), count);
    q.Learn();
    // Neurons hold blue, green, red in that order, so pure red is 0, 0, 255. The exact comparison
    // holds only if learning leaves the reserved neurons where they started.
    EXPECT_EQ(q.Neuron(2)[0], 0.0);
    EXPECT_EQ(q.Neuron(2)[1], 0.0);
    EXPECT_EQ(q.Neuron(2)[2], 255.0);
    for (int32_t i : {0, 1})
        for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(q.Neuron(i)[c], i == 0 ? 0.0 : 255.0);
    // The steps depend on each other: learning, then the integer colour map, then the index that
    // sorts it by green. Search is used only after all three.
    q.BuildColourMap();
    q.BuildIndex();
    for (int32_t i = 1; i < GIFQ_NETSIZE; ++i) EXPECT_LE(q.Entry(i - 1)[1], q.Entry(i)[1]) << "sorted by green";
    struct Case {
        int32_t r, g, b;
    } exact[] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}};
    for (const Case& c : exact) {
        // Search returns a position in the sorted map, which is no longer the neuron number. The
        // entry's fourth value keeps that number, as the last two checks show.
        const int32_t* e = q.Entry(q.Search(c.r, c.g, c.b));
        EXPECT_EQ(e[2], c.r);
        EXPECT_EQ(e[1], c.g);
        EXPECT_EQ(e[0], c.b);
    }
    // Neuron numbers before sorting: black is 0 (or the first sample when it is black too), white 1.
    EXPECT_EQ(q.Entry(q.Search(255, 255, 255))[3], 1);
    EXPECT_EQ(q.Entry(q.Search(255, 0, 0))[3], 2);
}

TEST_F(GifWriter, SmallQuantisedFramesRaiseAndAddNothing) {
    const int32_t gif = Gif_Open(10, 10);
    // 10 * 10 = 100 pixels is below the floor. The raise leaves the GIF open and usable: the same
    // handle takes a fixed frame further down.
    EXPECT_RAISES(Gif_AddFrame(gif, Filled(10, 10, RED).data(), 10, 10, 0, 0, 0, false), "Gif too small");
    // 503 pixels is enough; fixed frames have no floor.
    const int32_t enough = Gif_Open(503, 1);
    EXPECT_EQ(Gif_AddFrame(enough, Filled(503, 1, RED).data(), 503, 1, 0, 0, 0, false), 0);
    EXPECT_EQ(Gif_AddFrame(gif, Filled(10, 10, RED).data(), 10, 10, 0, 0, 0, true), 0);
    Decoded decoded(BufferBytes(Gif_Finish(gif)));
    ASSERT_NE(decoded.gif, nullptr);
    EXPECT_EQ(decoded.gif->ImageCount, 1) << "the raised frame was not added";
    // While errors are caught silently the frame is still made.
    Error_SetSilent(true);
    const int32_t silent = Gif_Open(10, 10);
    // With silent errors the raise only sets the flag and control carries on, so the call still
    // returns 0 and the frame is counted.
    EXPECT_EQ(Gif_AddFrame(silent, Filled(10, 10, RED).data(), 10, 10, 0, 0, 0, false), 0);
    EXPECT_TRUE(Error_GetFlag());
    Decoded kept(BufferBytes(Gif_Finish(silent)));
    ASSERT_NE(kept.gif, nullptr);
    EXPECT_EQ(kept.gif->ImageCount, 1);
}

TEST_F(GifWriter, AFailedPixelReadAddsNoFrame) {
    const int32_t gif = Gif_Open(8, 8);
    EXPECT_EQ(Gif_AddFrame(gif, nullptr, 8, 8, 0, 0, 0, true), -1);
    // No pixels at 0 x 0 is also under the quantiser's floor, yet the answer is -1 and not a
    // raise, so the missing pixels are noticed before the size.
    EXPECT_EQ(Gif_AddFrame(gif, nullptr, 0, 0, 0, 0, 0, false), -1);
    const std::vector<uint8_t> bytes = BufferBytes(Gif_Finish(gif));
    // A written frame turns the signature into GIF89a. Finding GIF87a and the empty size of 782
    // shows that the failed calls changed neither the header nor the data.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF87a");
    EXPECT_EQ(bytes.size(), 782u);
    // Through the built-in: no surface can be read in this run-time yet.
    const int32_t open = (int32_t)Call("gif_open", {R(8), R(8)}).Real();
    EXPECT_EQ(Call("gif_add_surface", {R(open), R(0), R(5)}).Real(), -1);
    EXPECT_EQ(Call("gif_add_surface", {R(open + 1), R(0), R(5), R(1), R(2), R(0)}).Real(), -1);
    EXPECT_EQ(BufferBytes((int32_t)Call("gif_save_buffer", {R(open)}).Real()).size(), 782u);
}

TEST_F(GifWriter, HandlesTakeTheFirstEmptySlotAndBadOnesAreRefused) {
    const int32_t a = Gif_Open(2, 2), b = Gif_Open(2, 2), c = Gif_Open(2, 2);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 2);
    Buffer_Free(Gif_Finish(b));
    // Finishing b emptied slot 1, which is reused before slot 3 is taken.
    EXPECT_EQ(Gif_Open(2, 2), 1);
    EXPECT_EQ(Gif_Open(2, 2), 3);
    EXPECT_EQ(Gif_Open(2, 2), 4);  // the table doubled to 8
    // Slots 0 to 4 are open in a table of 8, so these are a negative handle, an empty slot inside
    // the table, the first number past its end and one far beyond it.
    for (double bad : {-1.0, 5.0, 8.0, 1e9}) {
        EXPECT_EQ(Call("gif_save_buffer", {R(bad)}).Real(), -1) << bad;
        EXPECT_EQ(Call("gif_save", {R(bad), Val::Str("x.gif")}).Real(), -1) << bad;
        EXPECT_EQ(Gif_AddFrame(int32_t(bad), Filled(2, 2, RED).data(), 2, 2, 0, 0, 0, true), -1) << bad;
    }
    // Unfinished GIFs are freed with the game (the fixture's tear-down).
}

TEST_F(GifWriter, OpenNeedsTwoDimensionsWithinTheFormat) {
    EXPECT_RAISES(Call("gif_open", {R(5)}), "gif_open: must specify dimensions for gif");
    // Too few arguments raise, but dimensions out of range only print a message and return -1. The
    // format stores each in 16 bits, hence the limit of 65535.
    for (auto [w, h] : {std::pair{0, 5}, {5, -1}, {65536, 1}, {1, 70000}}) {
        EXPECT_EQ(Call("gif_open", {R(w), R(h)}).Real(), -1) << w << "x" << h;
    }
    EXPECT_NE(s_console.find("gif_open: dimensions 0 x 5 are outside 1 to 65535"), std::string::npos) << s_console;
    // Handle 0 shows that none of the refused calls took a slot.
    EXPECT_EQ(Call("gif_open", {R(65535), R(1)}).Real(), 0);
}

TEST_F(GifWriter, SaveWritesTheFileAndEndsTheHandle) {
    const int32_t gif = (int32_t)Call("gif_open", {R(16), R(16)}).Real();
    int32_t buffer = -1;
    // The buffer number is fetched while the GIF is open, because gif_save does not return it and
    // the check that it was deleted needs it.
    ASSERT_TRUE(Gif_GetInfo(gif, nullptr, nullptr, nullptr, &buffer));
    ASSERT_EQ(Gif_AddFrame(gif, Filled(16, 16, RED).data(), 16, 16, 3, 0, 0, true), 0);
    EXPECT_EQ(Call("gif_save", {R(gif), Val::Str("clips/one.gif")}).Real(), 0);
    const std::string file = Get(save + "clips/one.gif");
    EXPECT_EQ(file.substr(0, 6), "GIF89a");
    Decoded decoded(std::vector<uint8_t>(file.begin(), file.end()));
    ASSERT_NE(decoded.gif, nullptr);
    EXPECT_EQ(decoded.gif->ImageCount, 1);
    // Index 224 is full red with no green or blue, 7 * 32.
    EXPECT_EQ(decoded.gif->SavedImages[0].RasterBits[0], 224);
    EXPECT_EQ(Buffer_Get(buffer), nullptr) << "gif_save deletes its buffer";
    EXPECT_EQ(Call("gif_save", {R(gif), Val::Str("clips/two.gif")}).Real(), -1);
    EXPECT_FALSE(Exists(save + "clips/two.gif"));
    // A name outside the save area writes nothing, and the handle is still finished.
    const int32_t other = Gif_Open(2, 2);
    // The 0 tells that the handle was valid and is now finished, not that a file was written.
    EXPECT_EQ(Call("gif_save", {R(other), Val::Str("../../escape.gif")}).Real(), 0);
    EXPECT_FALSE(Gif_IsOpen(other));
}

TEST_F(GifWriter, SaveFreesItsBufferWhenTheSaveRaises) {
    const int32_t gif = (int32_t)Call("gif_open", {R(4), R(4)}).Real();
    int32_t buffer = -1;
    ASSERT_TRUE(Gif_GetInfo(gif, nullptr, nullptr, nullptr, &buffer));
    ASSERT_EQ(Gif_AddFrame(gif, Filled(4, 4, RED).data(), 4, 4, 0, 0, 0, true), 0);
    // A raw pointer cannot stand for a file name: buffer_save raises part-way through gif_save.
    Val pointer;
    pointer.v.kind = KIND_PTR;
    pointer.v.ptr = nullptr;
    EXPECT_RAISES(Call("gif_save", {R(gif), pointer}), "String");
    // When the name is converted the GIF has already been finished, so no handle leads to the
    // buffer any more and gif_save itself has to free it on the way out.
    EXPECT_EQ(Buffer_Get(buffer), nullptr) << "the finished GIF's buffer outlived the failed save";
    EXPECT_FALSE(Gif_IsOpen(gif));
}

TEST_F(GifWriter, TheBufferOfAnOpenGifCannotBeDeleted) {
    const int32_t gif = Gif_Open(2, 2);
    int32_t buffer = -1;
    ASSERT_TRUE(Gif_GetInfo(gif, nullptr, nullptr, nullptr, &buffer));
    // The open GIF is the one user named in the message. Without that hold a game could delete the
    // buffer while frames are still being written to it.
    EXPECT_RAISES(Call("buffer_delete", {R(buffer)}), "Cannot delete buffer, it's in use by 1 others");
    ASSERT_NE(Buffer_Get(buffer), nullptr);
    // Finishing returns the same buffer number and drops the hold, so the delete that raised
    // before now succeeds.
    EXPECT_EQ(Gif_Finish(gif), buffer);
    Call("buffer_delete", {R(buffer)});
    EXPECT_EQ(Buffer_Get(buffer), nullptr);
}

}  // namespace

}  // namespace Gif_test
