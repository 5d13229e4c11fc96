// Texture pages in real runs: a game's package pages (PNG, raw and QOI-like images, an external
// page, entries, groups and embedded images) load at start and the game runs; an entry naming no
// texture is reported and the game goes on; corrupt texture chunks stop the load with a message.
#include <algorithm>
#include <string>
#include <vector>

#include "games/GameRun.h"
#include "kit/QOIFWriter.h"
#include "kit/TextureWriter.h"

namespace TexturePages_game {

namespace {

kit::Package PagesGame() {
    kit::Package game = games::SingleRoomGame(games::Print("created") + games::EndGame(0) + "exit.i");
    const auto px = kit::SolidPixels(8, 8, 0xFF00FF00u);
    game.textures = {{kit::PngImage(px.data(), 8, 8)},
                     {kit::RawImage(px.data(), 8, 8)},
                     {kit::EncodeQOIF(px.data(), 8, 8)},
                     {kit::PackQOIF(kit::EncodeQOIF(px.data(), 8, 8))},
                     {{}, 0, 0, 2048, 1024, 0}};
    game.pageEntries = {{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 3}, {0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 9}};
    game.textureGroups = {{"level1", "tex", ".pzt", 2, {4}, {}, {}, {}}, {"Default", "", "", 0, {0, 1, 2, 3}, {}, {}, {}}};
    game.embeddedImages = {{"fallbacktexture", 0}};
    return game;
}

TEST(TexturePagesGame, PackagePagesLoadAtStartAndAnUnknownPageIsReported) {
    kit::Package game = PagesGame();
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    for (const char* id : {"TGIN", "TPAG", "TXTR", "EMBI"})
        EXPECT_TRUE(run.HasPrefix(std::string("Process Chunk: ") + id + " ")) << id;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "what!!!!"), 1) << run.output;
    EXPECT_TRUE(games::LinesInOrder(run, {"what!!!!", "created"}));
}

// Chunks written by hand: each one breaks one count, offset or length.
TEST(TexturePagesGame, CorruptTextureChunksStopTheLoadWithAMessage) {
    const struct {
        const char* what;
        const char* id;
        std::vector<uint32_t> words;
    } cases[] = {
        {"TXTR count past the chunk", "TXTR", {0x10000000u}},
        {"TXTR entry outside the package", "TXTR", {1, 0x7FFFFFF0u}},
        {"TPAG entry outside the package", "TPAG", {1, 0x7FFFFFF0u}},
        {"EMBI count past the chunk", "EMBI", {1, 0x1000000u}},
        {"TGIN entry outside the package", "TGIN", {1, 1, 0x7FFFFFF0u}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kit::Package game = games::SingleRoomGame(games::Print("created") + "exit.i");
        const std::vector<uint32_t> words = c.words;
        game.AddChunk(c.id, [words](kit::Out& o) {
            for (uint32_t w : words) o.U32(w);
        });
        games::RunOptions options;
        options.frames = 30;
        const games::GameResult run = games::RunGame(game, options);
        EXPECT_TRUE(games::ExitedWith(run, 1)) << run.output << run.errors;
        EXPECT_TRUE(run.OutputContains(std::string(c.id) + ":")) << run.output << run.errors;
        EXPECT_FALSE(run.Has("created"));
    }
}

}  // namespace

}  // namespace TexturePages_game
