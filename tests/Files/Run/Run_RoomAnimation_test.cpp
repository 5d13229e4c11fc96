// Layer element, background and tilemap animation arithmetic, and the depth order of legacy tiles.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Files/Run/Run_RoomAnimation.h"

namespace Run_RoomAnimation_test {

namespace {

// Runs one table through both element steppers: each row adds speed to the index and then wraps it
// by the frame count at most once. So 3.75 + 0.5 = 4.25 becomes 0.25 with 4 frames, while 3 + 10 =
// 13 loses 4 just once and stays at 9, outside the frame range.
TEST(RunRoomAnimation, BackgroundAndSpriteElementsAdvanceAndWrapOnce) {
    struct Case {
        const char* what;
        bool sprite;
        // The playback rate counts for sprite rows alone; the background call takes no such
        // argument, so those rows hold a plain 1.
        float index, speed, playback;
        int32_t type, frames;
        float fps, expected;
    } const cases[] = {
        {"per frame wraps by 4", false, 3.75f, 0.5f, 1, ANIM_SPEED_PER_FRAME, 4, 60, 0.25f},
        {"per second", false, 0, 30, 1, ANIM_SPEED_PER_SECOND, 4, 60, 0.5f},
        {"per second, no frame rate", false, 1, 30, 1, ANIM_SPEED_PER_SECOND, 4, 0, 1},
        {"negative wraps once", false, 0.25f, -0.5f, 1, ANIM_SPEED_PER_FRAME, 4, 60, 3.75f},
        {"one wrap only", false, 3, 10, 1, ANIM_SPEED_PER_FRAME, 4, 60, 9},
        {"sprite 15 fps at 60", true, 0, 1, 15, ANIM_SPEED_PER_SECOND, 8, 60, 0.25f},
        {"sprite per frame", true, 1, 2, 0.5f, ANIM_SPEED_PER_FRAME, 8, 60, 2},
        {"sprite without frame rate stays", true, 1, 2, 0.5f, ANIM_SPEED_PER_FRAME, 8, 0, 1},
    };
    for (const Case& c : cases) {
        float index = c.index;
        if (c.sprite) RoomAnim_Sprite(&index, c.speed, c.playback, c.type, c.frames, c.fps);
        else RoomAnim_Background(&index, c.speed, c.type, c.frames, c.fps);
        EXPECT_FLOAT_EQ(index, c.expected) << c.what;
    }
    // The step is the product of the speeds over the frame rate, 1 * -1 * 15 / 60 = -0.25. With no
    // frame rate it is 0, not a division by zero.
    EXPECT_FLOAT_EQ(RoomAnim_HeadStep(1, -1, 15, ANIM_SPEED_PER_SECOND, 60), -0.25f);
    EXPECT_FLOAT_EQ(RoomAnim_HeadStep(1, 1, 15, ANIM_SPEED_PER_SECOND, 0), 0);
}

// Unlike the element indices, tilemap time wraps by as many whole rounds as it takes: 3.99 + 10 =
// 13.99 loses 12 and ends at 1.99. A frame count of zero or below gives time 0, while a missing
// frame length or frame rate leaves the time as it was.
TEST(RunRoomAnimation, TilemapTimeNeverDividesByZero) {
    struct Case {
        float time;
        int64_t frameLength;
        int32_t frames;
        float fps, expected;
    } const cases[] = {
        {0, 100000, 4, 60, 10.0f / 60},    // ten frames a second at 60 fps
        {3.99f, 100000, 4, 1, 1.99f},      // wraps by the frame count
        {1.5f, 0, 4, 60, 1.5f},            // no frame length: stays
        {1.5f, 100000, 0, 60, 0},          // no frames
        {1.5f, 100000, -3, 60, 0},
        {1.5f, 100000, 4, 0, 1.5f},        // no frame rate
    };
    for (const Case& c : cases) {
        const float t = RoomAnim_TilemapTime(c.time, c.frameLength, c.frames, c.fps);
        EXPECT_NEAR(t, c.expected, 1e-5) << c.frameLength << " " << c.frames << " " << c.fps;
        EXPECT_FALSE(std::isnan(t));
    }
}

// The id tells the two tiles of depth 20 apart, which is what makes a sort that swaps equal depths
// visible.
struct Tile {
    float depth;
    int id;
};

TEST(RunRoomAnimation, TilesSortByDecreasingDepthKeepingEqualOnesInOrder) {
    std::vector<Tile> tiles = {{10, 1}, {20, 2}, {20, 3}, {5, 4}};
    RoomAnim_SortTiles(tiles.data(), int32_t(tiles.size()));
    std::vector<int> ids;
    for (const Tile& t : tiles) ids.push_back(t.id);
    EXPECT_EQ(ids, (std::vector<int>{2, 3, 1, 4}));

    float x = 1, y = 2;
    RoomAnim_Scroll(&x, &y, 2, -1);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 1);
}

}  // namespace

}  // namespace Run_RoomAnimation_test
