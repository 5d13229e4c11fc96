// The game globals at the start and the end of a game: legacy values, captions, the application
// surface state and the working directory.
#include <gtest/gtest.h>

#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_RoomCommand.h"

namespace Run_RoomCommand_test {

namespace {

TEST(RunGlobals, StartAndEndOfAGameResetTheGameGlobals) {
    Run_InitGlobals();
    EXPECT_EQ(g_Lives, -1);
    EXPECT_EQ(g_Health, 100);
    EXPECT_TRUE(g_ShowScore);
    EXPECT_EQ(g_CursorSprite, -1);
    // Only the health caption starts with a text.
    EXPECT_EQ(Run_GetCaption(0), nullptr);
    EXPECT_EQ(Run_GetCaption(1), nullptr);
    EXPECT_STREQ(Run_GetCaption(2), "Health: ");
    EXPECT_EQ(Run_GetCaption(3), nullptr);
    EXPECT_EQ(g_ApplicationSurface, APPLICATION_SURFACE_NONE);
    EXPECT_EQ(g_ApplicationWidth, -1);
    EXPECT_TRUE(g_ApplicationSurfaceDrawEnable);

    Run_SetCaption(0, "Score: ");
    Run_SetCaption(5, "ignored");
    Run_SetScoreDisplayFlag(true);
    g_GameId = 12;
    g_ApplicationSurface = 3;
    g_ApplicationSurfaceDrawEnable = false;
    g_ApplicationPendingWidth = 100;
    LoadSave_SetWorkingDirectory("/games/");
    EXPECT_STREQ(Run_GetCaption(0), "Score: ");

    Run_FreeGlobals();
    for (int32_t which : {0, 1, 2}) EXPECT_EQ(Run_GetCaption(which), nullptr) << which;
    EXPECT_EQ(g_GameId, 0);
    EXPECT_EQ(g_ApplicationSurface, APPLICATION_SURFACE_NONE);
    EXPECT_TRUE(g_ApplicationSurfaceDrawEnable);
    EXPECT_EQ(g_ApplicationPendingWidth, -1);
    EXPECT_EQ(LoadSave_GetWorkingDirectory(), nullptr);

    Run_InitGlobals();
    EXPECT_FALSE(Run_GetScoreDisplayFlag());
    EXPECT_STREQ(Run_GetCaption(2), "Health: ");
}

}  // namespace

}  // namespace Run_RoomCommand_test
