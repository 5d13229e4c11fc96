// The graphics information and image answers of the debugger link on a real GL context: texture
// pages in use are listed with the surfaces, and a page is read back whole.
#include <gtest/gtest.h>

#include <vector>

#include "DebugPeer.h"
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Debug.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/GLTestContext.h"

namespace Debug_Images_test {

namespace {

using debugpeer::In;
using debugpeer::Out;
using debugpeer::Packet;

// Both answers are written straight into local buffers and parsed from there, so no debugger or
// socket takes part; the fixture supplies the GL context that the texture calls need.
class DebugImages : public gltest::GLTest {};

// Copies the used bytes from offset `from` to the end into a reader of its own, which starts at 0
// and doesn't follow later writes to the buffer.
In Written(const CBuffer& b, size_t from = 0) {
    return In{netpeer::Bytes(b.m_data + from, b.m_data + b.m_usedSize)};
}

TEST_F(DebugImages, TexturePagesInUseAreListedAndReadBackWhole) {
    std::vector<uint8_t> red(4 * 4 * 4, 0);
    // Four bytes a pixel: setting bytes 0 and 3 of each makes all 16 pixels opaque red.
    for (size_t i = 0; i < red.size(); i += 4) red[i] = 255, red[i + 3] = 255;
    const int32_t page = GR_Texture_CreateFromPixels(4, 4, red.data(), int32_t(red.size()));
    ASSERT_GE(page, 0);

    CBuffer info(1024, buffer_grow, 1);
    Debug_WriteGraphicsInfo(&info, true);
    In listed = Written(info);
    const uint32_t pages = listed.U32(), surfaces = listed.U32();
    bool found = false;
    for (uint32_t i = 0; i < pages; ++i) found = found || int32_t(listed.U32()) == page;
    EXPECT_TRUE(found) << "page " << page << " not among " << pages;
    // Each surface entry takes 8 bytes; they are skipped unread, since only their number matters
    // here.
    listed.at += 8 * size_t(surfaces);
    EXPECT_EQ(listed.at, listed.b.size()) << "the counts do not match what follows them";

    // The page, then a page that does not exist.
    const netpeer::Bytes packet = Packet(18, Out().U32(2).U32(uint32_t(page)).U32(1).U32(99999).U32(1).b);
    CBuffer answer(1024, buffer_grow, 1);
    ProcessDebugPacket(nullptr, &answer, packet.data(), int32_t(packet.size()));
    // Skips the magic and the length, so the first word read is the command.
    In image = Written(answer, 8);
    EXPECT_EQ(image.U32(), 18u);
    EXPECT_EQ(image.U32(), 2u);
    EXPECT_EQ(int32_t(image.U32()), page);
    EXPECT_EQ(int32_t(image.U32()), -1) << "a page has no surface";
    EXPECT_EQ(image.U32(), 4u);
    EXPECT_EQ(image.U32(), 4u);
    // 4 x 4 pixels x 4 bytes; the test must stop on any other size, because the iterators below
    // rely on these bytes being there.
    ASSERT_EQ(image.U32(), 64u);
    EXPECT_EQ(std::vector<uint8_t>(image.b.begin() + long(image.at), image.b.begin() + long(image.at) + 4),
              (std::vector<uint8_t>{255, 0, 0, 255}));
    // The comparison above didn't move the reader, so the pixels are stepped over by hand.
    image.at += 64;
    // The missing page answers with this one word, without size or pixels.
    EXPECT_EQ(int32_t(image.U32()), -1);
    EXPECT_EQ(image.at, image.b.size());
    GR_Texture_Free(page);
}

}  // namespace

}  // namespace Debug_Images_test
