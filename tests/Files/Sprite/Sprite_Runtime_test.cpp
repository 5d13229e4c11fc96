// Run-time sprites on a real GL context: copies of package sprites whose pages hold frames at a
// reduced scale, the placeholder circle a failed download can leave, downloads that finish after
// their table has gone, deletion of names whose hashes collide, and a sprite assigned to itself.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/TexturePackage.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/LoopbackHttpServer.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Files/Support/Support_Http.h"
#include "Platform/HashMap.h"
#include "host/Host_Http.h"
#include "kit/SpriteWriter.h"

namespace Sprite_Runtime_test {

namespace {

std::vector<int32_t> s_Delivered;
void Capture(int32_t subtype) { s_Delivered.push_back(subtype); }

class SpriteRuntime : public texfix::TextureTest {
protected:
    void SetUp() override {
        texfix::TextureTest::SetUp();
        Sprite_Init();
        s_Delivered.clear();
        previous = AsyncQueue_SetDeliverer(Capture);
    }
    void TearDown() override {
        Host_Http_WaitIdle();
        AsyncQueue_Clear();
        AsyncQueue_SetDeliverer(previous);
        Sprite_Free();
        texfix::TextureTest::TearDown();
    }
    void LoadSprites(kit::Package& p, const std::shared_ptr<kit::SpriteChunk>& chunk) {
        ASSERT_TRUE(Load(p)) << Code_LastLoadError();
        const PackageSpan span{g_GamePackage.base, g_GamePackage.size};
        ASSERT_TRUE(Sprite_Load(g_GamePackage.base + chunk->chunk, chunk->chunkSize, span, chunk->wroteNewFormat))
            << Code_LastLoadError();
    }
    // A fresh context, textures and table for the next case of a table.
    void Reset() {
        TearDown();
        SetUp();
    }
    // Waits for the client, then walks the queue once.
    void Finish() {
        Host_Http_WaitIdle();
        AsyncQueue_Drain();
    }
    AsyncEventDeliverFn previous = nullptr;
};

// A package sprite of 32 x 32 whose page entry holds the frame in a w x 16 region (red).
TEST_F(SpriteRuntime, ACopyOfAReducedScaleFrameKeepsItsDrawnSize) {
    struct Case {
        int16_t entryWidth;
        int16_t wantCropWidth;  // of the copy's entry
    } cases[] = {{16, 32},  // page at half scale: sizes doubled
                 {0, 1}};   // an entry of width 0 has no scale: it counts as full size
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entryWidth);
        Reset();
        kit::Package p;
        const auto frames = kit::AddSpriteFrames(p, 16, 16, 1, {0xFF0000FFu});
        auto& e = p.pageEntries[size_t(frames[0])];
        e = {0, 0, c.entryWidth, 16, 0, 0, 32, 32, 32, 32, e.page};
        auto chunk = kit::AddSprites(p, {{.name = "spr_half", .width = 32, .height = 32, .bboxRight = 31,
                                          .bboxBottom = 31, .frames = frames}});
        LoadSprites(p, chunk);
        const int32_t copy = Sprite_Duplicate(0);
        ASSERT_EQ(copy, 1);
        const CSprite* s = Sprite_Get(copy);
        ASSERT_TRUE(s->m_OwnedEntries);
        ASSERT_EQ(s->m_BitmapCount, 1);
        const TexturePageEntry* entry = s->Entry(0);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->cropWidth, c.wantCropWidth);
        EXPECT_EQ(entry->frameWidth, c.wantCropWidth);
        EXPECT_EQ(entry->width, s->m_ppBitmaps[0]->GetWidth());
        EXPECT_EQ(s->m_Width, 32);
        EXPECT_STREQ(Sprite_GetName(copy), "__newsprite1");
        if (c.entryWidth == 16) {
            // Drawn, the 16-pixel bitmap covers the 32 x 32 frame.
            Sprite_Get(copy)->Draw(0xFFFFFFFFu, 0, 0, 0, 1, 1, 0, 1);
            GR_Batch_Flush();
            EXPECT_EQ(Pixel(30, 30), (std::vector<int>{255, 0, 0, 255}));
            EXPECT_EQ(Pixel(34, 34), (std::vector<int>{0, 0, 0, 255}));
        }
    }
}

TEST_F(SpriteRuntime, APlaceholderIsAFilledCircleOf64Pixels) {
    const int32_t index = Sprite_CreateEmpty();
    GR_Draw_SetColour(0x00FF00);
    Sprite_MakePlaceholder(index);
    GR_Draw_SetColour(0xFFFFFF);
    const CSprite* s = Sprite_Get(index);
    ASSERT_EQ(s->m_NumFrames, 1);
    EXPECT_EQ(s->m_Width, 64);
    EXPECT_EQ(s->m_Height, 64);
    const CBitmap32* b = s->m_ppBitmaps[0];
    ASSERT_TRUE(b && b->IsValid());
    ASSERT_EQ(b->GetWidth(), 64);
    const uint32_t* px = b->GetPixelArray(nullptr);
    auto at = [&](int x, int y) { return px[size_t(y) * 64 + size_t(x)]; };
    EXPECT_EQ(at(32, 32), 0xFF00FF00u) << "the centre in the draw colour";
    EXPECT_EQ(at(5, 32), 0xFF00FF00u);
    EXPECT_EQ(at(1, 1) >> 24, 0u) << "corners outside the circle stay clear";
    EXPECT_EQ(at(62, 62) >> 24, 0u);
}

// A 404 with the placeholder option leaves the circle; the event comes without a map.
TEST_F(SpriteRuntime, AFailedDownloadCanLeaveThePlaceholder) {
    LoopbackHttpServer server;
    const int32_t index = Sprite_Add(server.Url("/missing").c_str(), 1, false, false, false, false, 0, 0, true);
    ASSERT_EQ(index, 0);
    EXPECT_EQ(Sprite_GetFrameCount(index), 0);
    Finish();
    EXPECT_EQ(s_Delivered, (std::vector<int32_t>{60}));
    EXPECT_EQ(Sprite_GetFrameCount(index), 1);
    EXPECT_EQ(Sprite_Get(index)->m_Width, 64);
}

// A download that finishes after its game ended finds another table (or none): it delivers no
// event and changes nothing there, whatever it received.
TEST_F(SpriteRuntime, ADownloadForAnEndedGameTouchesNothing) {
    for (bool placeholder : {false, true})
        for (const char* path : {"/hello", "/missing"})
            for (bool newTable : {false, true}) {
                SCOPED_TRACE(std::string(path) + (newTable ? " new table" : " empty table") +
                             (placeholder ? " placeholder" : ""));
                LoopbackHttpServer server;
                Reset();
                ASSERT_EQ(Sprite_Add(server.Url(path).c_str(), 1, false, false, false, false, 0, 0, placeholder), 0);
                Host_Http_WaitIdle();
                Sprite_Free();
                Sprite_Init();
                if (newTable) {
                    kit::Package p;
                    auto chunk = kit::AddSprites(p, {{.name = "spr_next", .frames = {-1, -1}}});
                    LoadSprites(p, chunk);
                }
                gltest::ConsoleLines console;
                AsyncQueue_Drain();
                EXPECT_TRUE(s_Delivered.empty());
                EXPECT_FALSE(console.Has("Failed to decode data in Sprite_Add " + server.Url(path)));
                if (newTable) {
                    const CSprite* s = Sprite_Get(0);
                    ASSERT_NE(s, nullptr);
                    EXPECT_EQ(s->m_NumFrames, 2);
                    EXPECT_EQ(s->m_BitmapCount, 0);
                    EXPECT_STREQ(Sprite_GetName(0), "spr_next");
                } else {
                    EXPECT_EQ(Sprite_TableLength(), 0);
                }
            }
}

// Two names whose hashes collide: deleting one sprite leaves the other findable.
TEST_F(SpriteRuntime, DeletingASpriteLeavesANameOfTheSameHash) {
    std::unordered_map<uint32_t, std::string> seen;
    std::string first, second;
    for (int i = 0; second.empty(); ++i) {
        const std::string name = "spr_" + std::to_string(i);
        const uint32_t hash = StringHashMap<int32_t>::HashOf(name.c_str());
        auto [it, added] = seen.emplace(hash, name);
        if (!added) first = it->second, second = name;
    }
    kit::Package p;
    auto chunk = kit::AddSprites(p, {{.name = first, .frames = {-1}}, {.name = second, .frames = {-1}}});
    for (int32_t gone : {0, 1}) {
        SCOPED_TRACE(gone);
        Reset();
        LoadSprites(p, chunk);
        const std::string& kept = gone == 0 ? second : first;
        EXPECT_TRUE(Sprite_Delete(gone));
        EXPECT_FALSE(Sprite_Delete(gone));
        EXPECT_EQ(Sprite_Find((gone == 0 ? first : second).c_str()), -1);
        EXPECT_EQ(Sprite_Find(kept.c_str()), 1 - gone);
        EXPECT_STREQ(Sprite_GetName(gone), "<undefined>");
        EXPECT_EQ(Sprite_TableLength(), 2);
    }
}

TEST_F(SpriteRuntime, ASpriteAssignedToItselfIsUnchanged) {
    std::vector<uint8_t> px(12 * 4 * 4, 0xFF);
    const int32_t index = Sprite_CreateEmpty();
    CSprite* s = Sprite_Get(index);
    ASSERT_TRUE(s->SetFromPixels(px.data(), 12, 4, 3, false, false, false, 1, 2, true));
    const CBitmap32* bitmap = s->m_ppBitmaps[0];
    EXPECT_TRUE(Sprite_Assign(index, index));
    EXPECT_EQ(s->m_NumFrames, 3);
    EXPECT_EQ(s->m_Width, 4);
    EXPECT_EQ(s->m_OriginY, 2);
    EXPECT_EQ(s->m_ppBitmaps[0], bitmap) << "the frames were not rebuilt";
    EXPECT_STREQ(Sprite_GetName(index), "__newsprite0");
    EXPECT_FALSE(Sprite_Assign(index, index + 1));
    EXPECT_FALSE(Sprite_Assign(-1, index));
}

// A strip is cut into at most as many frames as it has columns: larger counts (up to a count that
// would make a bitmap and texture for each of a billion empty frames) do not load, and leave no
// frames behind.
TEST_F(SpriteRuntime, FrameCountsBeyondTheImageWidthDoNotLoad) {
    struct Case {
        int32_t frames;
        bool loads;
        int32_t wantFrames, wantWidth;
    } cases[] = {{-5, true, 1, 4}, {4, true, 4, 1}, {5, false, 0, 0}, {1000000000, false, 0, 0}};
    std::vector<uint8_t> px(4 * 2 * 4, 0xFF);
    const int32_t index = Sprite_CreateEmpty();
    CSprite* s = Sprite_Get(index);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        ASSERT_TRUE(s->SetFromPixels(px.data(), 4, 2, 2, false, false, false, 0, 0, true));
        gltest::ConsoleLines console;
        EXPECT_EQ(s->SetFromPixels(px.data(), 4, 2, c.frames, false, false, false, 0, 0, true), c.loads);
        EXPECT_EQ(s->m_NumFrames, c.wantFrames);
        EXPECT_EQ(s->m_BitmapCount, c.wantFrames);
        EXPECT_EQ(s->m_Width, c.wantWidth);
        EXPECT_STREQ(Sprite_GetName(index), "__newsprite0");
        if (!c.loads) {
            EXPECT_TRUE(console.Has("CSprite::LoadStrip :: " + std::to_string(c.frames) +
                                    " frames do not fit an image 4 pixels wide"));
        }
    }
}

}  // namespace

}  // namespace Sprite_Runtime_test
