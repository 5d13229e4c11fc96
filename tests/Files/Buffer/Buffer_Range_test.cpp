// Buffer range operations: copies with wrap and overlap, fill, whole-file save and load, zlib
// compression round trips and refusal of corrupt streams.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Platform/MemoryManager.h"

namespace Buffer_Range_test {

namespace {

std::vector<uint8_t> Bytes(const IBuffer& b) { return std::vector<uint8_t>(b.m_data, b.m_data + b.m_size); }

// The assertion needs a function returning void, and when it fails it leaves only Put, not the
// calling test. Bytes beyond the new used size keep their old values, and m_position is not
// touched.
void Put(IBuffer& b, std::vector<uint8_t> bytes) {
    ASSERT_LE(static_cast<int32_t>(bytes.size()), b.m_size);
    memcpy(b.m_data, bytes.data(), bytes.size());
    b.m_usedSize = static_cast<int32_t>(bytes.size());
}

// A double holds every 32-bit integer exactly, so patterns such as 0x04030201 reach the encoder
// without rounding.
BufferEncoded Num(int32_t type, double v) {
    BufferEncoded e;
    Buffer_EncodeNumber(type, v, e);
    return e;
}

// A scratch directory removed with its files at the end of each test.
class BufferFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array rather than a string literal.
        char pattern[] = "/tmp/buffer_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string Path(const char* name) const { return dir + "/" + name; }
    void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    // A failed read and an empty file both come back as an empty vector. A test that must tell
    // them apart has to check the file another way.
    std::vector<uint8_t> ReadFile(const std::string& path) {
        int64_t n = -1;
        uint8_t* block = Buffer_ReadWholeFile(path.c_str(), &n);
        std::vector<uint8_t> out;
        if (block) out.assign(block, block + n);
        MM_Free(block);
        return out;
    }
    int DirEntries() {
        // The -A option counts hidden files but not the . and .. entries, so a leftover temporary
        // file shows up even when its name begins with a dot. Subdirectories count as one entry
        // each.
        std::string cmd = "ls -A '" + dir + "' | wc -l";
        FILE* p = popen(cmd.c_str(), "r");
        int n = -1;
        if (p) {
            if (fscanf(p, "%d", &n) != 1) n = -1;
            pclose(p);
        }
        return n;
    }
    std::string dir;
};

TEST(BufferCopy, WrapSourceCrossingItsEndContinuesFromItsStart) {
    LocalBuffer src(6, buffer_wrap, 1);
    Put(src, {1, 2, 3, 4, 5, 6});
    LocalBuffer dst(8, buffer_fixed, 1);
    // The result is the destination offset after the last byte written, not the number of bytes: 1
    // + 5 = 6. Source offsets 4, 5, 0, 1, 2 supply the values 5 6 1 2 3.
    EXPECT_EQ(src.CopyTo(4, 5, &dst, 1), 6);
    EXPECT_EQ(Bytes(dst), (std::vector<uint8_t>{0, 5, 6, 1, 2, 3, 0, 0}));
    EXPECT_EQ(dst.m_usedSize, 6);
}

TEST(BufferCopy, DestinationRules) {
    LocalBuffer src(4, buffer_fixed, 1);
    Put(src, {1, 2, 3, 4});
    // A fixed destination cuts the count; an offset past its end copies nothing.
    LocalBuffer fixed(3, buffer_fixed, 1);
    // From offset 1 a three-byte destination has room for two bytes, so the copy ends at 3. Offset
    // 3 then equals the size, which already counts as outside and gives -1.
    EXPECT_EQ(src.CopyTo(0, 4, &fixed, 1), 3);
    EXPECT_EQ(Bytes(fixed), (std::vector<uint8_t>{0, 1, 2}));
    EXPECT_EQ(src.CopyTo(0, 4, &fixed, 3), -1);
    // A grow destination grows to exactly what is needed.
    LocalBuffer grow(2, buffer_grow, 1);
    // A count of -1 takes everything from the offset to the end of the used bytes, here 2 3 4.
    // Written at offset 3 they need 3 + 3 = 6 bytes, and the skipped byte at index 2 reads as
    // zero.
    EXPECT_EQ(src.CopyTo(1, -1, &grow, 3), 6);
    EXPECT_EQ(grow.m_size, 6);
    EXPECT_EQ(Bytes(grow), (std::vector<uint8_t>{0, 0, 0, 2, 3, 4}));
    // A wrap destination wraps, negative offsets counting back from its end.
    LocalBuffer wrap(3, buffer_wrap, 1);
    // Offset -1 becomes index 2. The 1 lands there, 2 and 3 go to indexes 0 and 1, and 4
    // overwrites the 1. The end offset is (2 + 4) mod 3 = 0, so 0 here is a success and -1 is the
    // failure value.
    EXPECT_EQ(src.CopyTo(0, 4, &wrap, -1), 0);
    EXPECT_EQ(Bytes(wrap), (std::vector<uint8_t>{2, 3, 4}));
    // Nothing is copied from where nothing was written.
    LocalBuffer empty(4, buffer_fixed, 1);
    // The source is bounded by its used size, not its allocated size: four bytes exist here but
    // none count as written.
    EXPECT_EQ(empty.CopyTo(0, 4, &fixed, 0), -1);
    EXPECT_EQ(src.CopyTo(0, 4, nullptr, 0), -1);
}

// Copies within one buffer read every source byte before it is overwritten.
TEST(BufferCopy, OverlapWithinOneBuffer) {
    LocalBuffer fixed(8, buffer_fixed, 1);
    Put(fixed, {1, 2, 3, 4, 5, 6, 7, 8});
    // A plain forward byte loop would read back its own output and give 1 2 1 2 1 2 1 2.
    fixed.CopyTo(0, 6, &fixed, 2);
    EXPECT_EQ(Bytes(fixed), (std::vector<uint8_t>{1, 2, 1, 2, 3, 4, 5, 6}));

    LocalBuffer wrap(8, buffer_wrap, 1);
    Put(wrap, {1, 2, 3, 4, 5, 6, 7, 8});
    // Copying forward one byte at a time would put 7 8 over the 1 2 still to be read and end with
    // 7 8 7 8 in front.
    EXPECT_EQ(wrap.CopyTo(6, 4, &wrap, 0), 4);  // source 7 8 1 2, the last two overwritten first
    EXPECT_EQ(Bytes(wrap), (std::vector<uint8_t>{7, 8, 1, 2, 5, 6, 7, 8}));

    LocalBuffer wrap2(8, buffer_wrap, 1);
    Put(wrap2, {1, 2, 3, 4, 5, 6, 7, 8});
    // This is the opposite hazard: a backward loop would write 5 to index 2 before the 3 there was
    // read. The bytes go to indexes 6, 7, 0, 1, 2, so the end offset is 11 mod 8 = 3.
    EXPECT_EQ(wrap2.CopyTo(0, 5, &wrap2, 6), 3);
    EXPECT_EQ(Bytes(wrap2), (std::vector<uint8_t>{3, 4, 5, 4, 5, 6, 1, 2}));

    // A grow buffer growing while it copies out of itself.
    LocalBuffer grow(4, buffer_grow, 1);
    Put(grow, {1, 2, 3, 4});
    // Index 3 is both the last source byte and the first destination byte, and the buffer has to
    // grow from 4 to 7. The source range must stay the original four bytes even if growing moves
    // the storage.
    EXPECT_EQ(grow.CopyTo(0, 4, &grow, 3), 7);
    EXPECT_EQ(Bytes(grow), (std::vector<uint8_t>{1, 2, 3, 1, 2, 3, 4}));
}

TEST(BufferCopy, RawAreas) {
    uint8_t src[5] = {1, 2, 3, 4, 5};
    uint8_t dst[4] = {};
    // Five bytes go into a four-byte area, so the end offset is (2 + 5) mod 4 = 3 and the last
    // byte written replaces the first.
    EXPECT_EQ(CopyMemoryWrapped(dst, 4, src, 5, 3, 5, 2, true, true), 3);
    // 4 5 1 2 3 from source offset 3, written from 2 on and wrapping: 3 lands on 4's byte.
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), (std::vector<uint8_t>{1, 2, 3, 5}));
    // Without wrapping, a destination offset equal to the size is refused. The next two calls show
    // the same -1 for a null destination and for a source of size 0.
    EXPECT_EQ(CopyMemoryWrapped(dst, 4, src, 5, 0, 2, 4, false, false), -1);
    EXPECT_EQ(CopyMemoryWrapped(nullptr, 4, src, 5, 0, 2, 0, false, false), -1);
    EXPECT_EQ(CopyMemoryWrapped(dst, 4, src, 0, 0, 2, 0, false, false), -1);
}

TEST(BufferFill, ElementsOnAlignmentWithZeroedGaps) {
    LocalBuffer b(8, buffer_fixed, 4);
    Put(b, {9, 9, 9, 9, 9, 9, 9, 9});
    // Resetting the used size lets the later check prove that the fill itself raises it to 8. The
    // fill leaves m_position alone.
    b.m_usedSize = 0;
    // With stride 0 the step is the element size rounded up to the alignment: 2 bytes become 4, so
    // elements start at 0 and 4. The value 0x0201 is stored low byte first, as 1 2.
    b.FillItem(0, 8, Num(buffer_u16, 0x0201), 0, true);
    EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{1, 2, 0, 0, 1, 2, 0, 0}));
    EXPECT_EQ(b.m_usedSize, 8);
    EXPECT_EQ(b.m_position, 0);

    // Without the flag the gaps keep their bytes; an unaligned start begins with a gap.
    Put(b, {9, 9, 9, 9, 9, 9, 9, 9});
    // Start 1 is moved up to the next multiple of 4, so the single element sits at 4 and 5, and
    // bytes 1 to 3 are a gap.
    b.FillItem(1, -1, Num(buffer_u16, 0x0201), 0, false);
    EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{9, 9, 9, 9, 1, 2, 9, 9}));
}

TEST(BufferFill, StrideCutsOrSpacesTheElement) {
    LocalBuffer b(10, buffer_fixed, 1);
    b.FillItem(0, 10, Num(buffer_u32, 0x04030201), 6, true);
    EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 1, 2, 3, 4}));
    LocalBuffer c(7, buffer_fixed, 1);
    // The nonzero background shows that the final 0 is written by the fill and is not just the
    // buffer's initial content.
    for (int i = 0; i < 7; i++) c.m_data[i] = 9;
    // Elements start at 0, 2 and 4. At index 6 only one byte remains, too little for a two-byte
    // element, so it is treated as a gap and zeroed rather than given half an element.
    c.FillItem(0, 7, Num(buffer_u32, 0x04030201), 2, true);  // element cut to 2 bytes
    EXPECT_EQ(Bytes(c), (std::vector<uint8_t>{1, 2, 1, 2, 1, 2, 0}));
}

TEST(BufferFill, WrapBufferFillsAcrossItsEnd) {
    LocalBuffer b(5, buffer_wrap, 1);
    // The four bytes land on indexes 3, 4, 0 and 1. Having crossed the end, the fill makes the
    // used size the full 5, although index 2 was not written.
    b.FillItem(3, 4, Num(buffer_u8, 7), 0, false);
    EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{7, 7, 0, 7, 7}));
    EXPECT_EQ(b.m_usedSize, 5);
    LocalBuffer fixed(5, buffer_fixed, 1);
    // Unlike a wrap buffer, a fixed one refuses a start at its size or below zero and leaves the
    // used size at 0. An oversized count is merely cut: from 3, the 40 becomes 2.
    fixed.FillItem(5, 4, Num(buffer_u8, 7), 0, false);
    fixed.FillItem(-1, 4, Num(buffer_u8, 7), 0, false);
    EXPECT_EQ(fixed.m_usedSize, 0);
    fixed.FillItem(3, 40, Num(buffer_u8, 7), 0, false);
    EXPECT_EQ(Bytes(fixed), (std::vector<uint8_t>{0, 0, 0, 7, 7}));
}

TEST_F(BufferFiles, SaveAndLoadRanges) {
    LocalBuffer b(8, buffer_fixed, 1);
    Put(b, {1, 2, 3, 4, 5});
    // The -1 stops at the used size, so five bytes are saved and not the eight allocated. The
    // count of 10 below is cut the same way, leaving offsets 3 and 4.
    ASSERT_EQ(b.Save(Path("all").c_str(), 0, -1), 1);
    EXPECT_EQ(ReadFile(Path("all")), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    ASSERT_EQ(b.Save(Path("part").c_str(), 3, 10), 1);
    EXPECT_EQ(ReadFile(Path("part")), (std::vector<uint8_t>{4, 5}));

    LocalBuffer empty(4, buffer_fixed, 1);
    ASSERT_EQ(empty.Save(Path("empty").c_str(), 0, -1), 1);
    // The file is examined with stat because ReadFile would return an empty vector for a missing
    // file too.
    struct stat st {};
    ASSERT_EQ(stat(Path("empty").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);

    // A ten-byte file: a grow buffer takes it whole, a fixed one what fits.
    WriteFile(Path("ten"), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    LocalBuffer grow(4, buffer_grow, 1);
    // The last argument is the offset in the buffer, so the size becomes 2 + 10 = 12.
    ASSERT_EQ(grow.Load(Path("ten").c_str(), 0, -1, 2), 1);
    EXPECT_EQ(grow.m_size, 12);
    LocalBuffer fixed(4, buffer_fixed, 1);
    ASSERT_EQ(fixed.Load(Path("ten").c_str(), 0, -1, 2), 1);
    EXPECT_EQ(Bytes(fixed), (std::vector<uint8_t>{0, 0, 0, 1}));
    EXPECT_EQ(fixed.m_usedSize, 4);
    LocalBuffer wrap(4, buffer_wrap, 1);
    // File bytes 7 8 9 are written from buffer index 3 on: 7 at 3, then 8 and 9 at 0 and 1. Index
    // 2 stays zero.
    ASSERT_EQ(wrap.Load(Path("ten").c_str(), 7, 3, 3), 1);
    EXPECT_EQ(Bytes(wrap), (std::vector<uint8_t>{8, 9, 0, 7}));

    EXPECT_EQ(fixed.Load(Path("missing").c_str(), 0, -1, 0), 0);
    EXPECT_EQ(fixed.Load("http://example.com/x", 0, -1, 0), 0);
    EXPECT_EQ(fixed.Load("https://example.com/x", 0, -1, 0), 0);
}

// The old file is replaced only by a whole new one, and no temporary file is left behind.
TEST_F(BufferFiles, SaveReplacesTheOldFileOnlyWhenTheNewOneIsWhole) {
    LocalBuffer b(4, buffer_fixed, 1);
    Put(b, {1, 2, 3, 4});
    WriteFile(Path("keep"), {9, 9});
    ASSERT_EQ(b.Save(Path("keep").c_str(), 0, -1), 1);
    EXPECT_EQ(ReadFile(Path("keep")), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(DirEntries(), 1);

    // A directory in the way: nothing is replaced, nothing is left over.
    ASSERT_EQ(mkdir(Path("adir").c_str(), 0775), 0);
    EXPECT_EQ(b.Save(Path("adir").c_str(), 0, -1), 0);
    // The two entries are the file saved earlier and the directory itself, so the failed save
    // added nothing.
    EXPECT_EQ(DirEntries(), 2);
    // A directory that does not exist.
    EXPECT_EQ(b.Save(Path("no/such/file").c_str(), 0, -1), 0);
    EXPECT_EQ(b.Save(nullptr, 0, -1), 0);
}

TEST_F(BufferFiles, WholeFileReadCountsTheBytesActuallyRead) {
    // Files under /proc report a size of 0 and still hold text.
    int64_t n = -1;
    uint8_t* block = Buffer_ReadWholeFile("/proc/self/status", &n);
    ASSERT_NE(block, nullptr);
    EXPECT_GT(n, 0);
    // The block carries a zero byte after the n bytes read, which is what allows strlen here. The
    // count has to come from reading to the end, not from the reported size.
    EXPECT_EQ(static_cast<int64_t>(strlen(reinterpret_cast<char*>(block))), n);
    MM_Free(block);

    WriteFile(Path("zero"), {});
    block = Buffer_ReadWholeFile(Path("zero").c_str(), &n);
    // An empty file still yields a block holding just the terminator, so a null result means
    // failure and not emptiness.
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(block[0], 0);
    MM_Free(block);

    EXPECT_EQ(Buffer_ReadWholeFile(dir.c_str(), &n), nullptr);  // a directory is not a file
    EXPECT_EQ(Buffer_ReadWholeFile(Path("missing").c_str(), &n), nullptr);
    EXPECT_EQ(n, 0);
}

TEST(BufferCompress, RoundTripOfARange) {
    LocalBuffer b(4096, buffer_fixed, 1);
    // The values repeat every 13 bytes, which makes the data easy to compress. Each WriteItem also
    // moves the used size on, and Compress takes its range from the used bytes.
    for (int i = 0; i < 4096; i++) b.WriteItem(buffer_u8, Num(buffer_u8, (i * 7) % 13));
    int32_t packedLen = 0;
    uint8_t* packed = b.Compress(100, 3000, &packedLen);
    ASSERT_NE(packed, nullptr);
    ASSERT_GT(packedLen, 0);
    EXPECT_LT(packedLen, 3000);

    // The final true hands the block to z, so packed is not freed here, whereas the tests that
    // copy the packed bytes free them on their own.
    LocalBuffer z(packed, packedLen, buffer_fixed, 1, true);
    // Decompress reads as far as the used size, so it must be set by hand when a buffer is built
    // around an existing block.
    z.m_usedSize = packedLen;
    int32_t plainLen = 0;
    uint8_t* plain = z.Decompress(&plainLen);
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(plainLen, 3000);
    EXPECT_EQ(memcmp(plain, b.m_data + 100, 3000), 0);
    MM_Free(plain);

    LocalBuffer none(8, buffer_fixed, 1);
    EXPECT_EQ(none.Compress(0, -1, &packedLen), nullptr);
    EXPECT_EQ(none.Decompress(&plainLen), nullptr);
    EXPECT_EQ(plainLen, 0);
}

TEST(BufferCompress, IncompressibleInputStillFits) {
    // A zlib stream adds a two-byte header and a four-byte checksum, so tiny inputs come out
    // larger than they went in. The output space must allow for that growth.
    for (int32_t n : {1, 7, 50, 99, 1000}) {
        LocalBuffer b(n, buffer_fixed, 1);
        uint32_t x = 12345;
        for (int32_t i = 0; i < n; i++) {
            // The fixed seed and 32-bit wraparound make the sequence the same on each run. The top
            // byte is used because the low bits of such a generator repeat after short periods.
            x = x * 1103515245u + 12345u;
            b.WriteItem(buffer_u8, Num(buffer_u8, x >> 24));
        }
        int32_t len = 0;
        uint8_t* packed = b.Compress(0, -1, &len);
        ASSERT_NE(packed, nullptr) << n;
        LocalBuffer z(packed, len, buffer_fixed, 1, true);
        z.m_usedSize = len;
        int32_t back = 0;
        uint8_t* plain = z.Decompress(&back);
        ASSERT_EQ(back, n);
        EXPECT_EQ(memcmp(plain, b.m_data, static_cast<size_t>(n)), 0);
        MM_Free(plain);
    }
}

TEST(BufferCompress, CorruptOrTruncatedStreamsAreRefused) {
    LocalBuffer notZlib(16, buffer_fixed, 1);
    Put(notZlib, {'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'});
    int32_t len = 123;
    EXPECT_EQ(notZlib.Decompress(&len), nullptr);
    EXPECT_EQ(len, 0);

    LocalBuffer src(64, buffer_fixed, 1);
    for (int i = 0; i < 64; i++) src.WriteItem(buffer_u8, Num(buffer_u8, i));
    int32_t packedLen = 0;
    uint8_t* packed = src.Compress(0, -1, &packedLen);
    ASSERT_NE(packed, nullptr);
    LocalBuffer cut(packedLen, buffer_fixed, 1);
    memcpy(cut.m_data, packed, static_cast<size_t>(packedLen));
    // One byte of the four-byte checksum remains, so the compressed data is complete and the
    // refusal rests on the unfinished trailer.
    cut.m_usedSize = packedLen - 3;  // trailer missing
    EXPECT_EQ(cut.Decompress(&len), nullptr);
    cut.m_usedSize = packedLen;
    // Flipping all eight bits guarantees a different byte. The full length is restored first, so
    // the checksum value is now the sole defect.
    cut.m_data[packedLen - 1] ^= 0xFF;  // checksum wrong
    EXPECT_EQ(cut.Decompress(&len), nullptr);
    MM_Free(packed);
}

TEST(BufferCompress, BytesAfterTheStreamAreIgnored) {
    LocalBuffer src(32, buffer_fixed, 1);
    for (int i = 0; i < 32; i++) src.WriteItem(buffer_u8, Num(buffer_u8, i));
    int32_t packedLen = 0;
    uint8_t* packed = src.Compress(0, -1, &packedLen);
    LocalBuffer z(packedLen + 5, buffer_fixed, 1);
    memcpy(z.m_data, packed, static_cast<size_t>(packedLen));
    // The five extra bytes are counted as used, so Decompress must find the end of the stream from
    // its contents rather than from the buffer length.
    z.m_usedSize = packedLen + 5;
    int32_t len = 0;
    uint8_t* plain = z.Decompress(&len);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(len, 32);
    MM_Free(plain);
    MM_Free(packed);
}

}  // namespace

namespace {

// A 2 x 2 surface with id 7 standing in for the graphics subsystem.
uint8_t g_pixels[16];
// Each pixel takes 4 bytes, so a row is 8 bytes and the surface 16. Reading yields 1 to 16 in a
// newly allocated block, and writing copies into g_pixels, where the test can inspect it.
const BufferSurfaceAccess kFakeSurface = {
    [](int32_t id) { return id == 7; },
    [](int32_t) { return 2; },
    [](int32_t) { return 2; },
    [](int32_t) {
        auto* p = static_cast<uint8_t*>(MM_Alloc(16));
        for (int i = 0; i < 16; i++) p[i] = static_cast<uint8_t>(i + 1);
        return p;
    },
    [](int32_t, const uint8_t* pixels) { memcpy(g_pixels, pixels, 16); },
};

TEST(BufferSurface, RowsGoInAtThePositionAndOutFromTheOffset) {
    Buffer_SetSurfaceAccess(&kFakeSurface);
    LocalBuffer fixed(12, buffer_fixed, 1);
    // The first row ends at 8 and the second would end at 16, past the size of 12. Rows go in
    // whole or not at all, so index 8 stays zero.
    fixed.GetSurface(7);  // the second row does not fit and is dropped
    EXPECT_EQ(fixed.m_position, 8);
    EXPECT_EQ(fixed.m_data[7], 8);
    EXPECT_EQ(fixed.m_data[8], 0);
    LocalBuffer grow(4, buffer_grow, 1);
    // Starting at position 2, both rows end at 2 + 16 = 18 and the last pixel byte, 16, is at
    // index 17.
    grow.Seek(0, 2);
    grow.GetSurface(7);
    EXPECT_EQ(grow.m_position, 18);
    EXPECT_EQ(grow.m_data[17], 16);
    grow.GetSurface(8);  // no such surface
    EXPECT_EQ(grow.m_position, 18);

    memset(g_pixels, 0, sizeof g_pixels);
    // The checks below depend on this size: offset 5 needs 21 bytes and is refused, while offset 2
    // needs 18 and returns the pixels stored above. This growth leaves spare room beyond the 18
    // bytes needed, unlike CopyTo.
    ASSERT_EQ(grow.m_size, 20);
    grow.SetSurface(7, 5);  // 5 + 16 > size: unchanged
    EXPECT_EQ(g_pixels[0], 0);
    grow.SetSurface(7, 2);
    EXPECT_EQ(g_pixels[0], 1);
    EXPECT_EQ(g_pixels[15], 16);

    // The access table is shared by all buffers, so it is cleared before the test ends. Without a
    // table GetSurface leaves the position where it was.
    Buffer_SetSurfaceAccess(nullptr);
    grow.GetSurface(7);
    EXPECT_EQ(grow.m_position, 18);
}

}  // namespace

}  // namespace Buffer_Range_test
