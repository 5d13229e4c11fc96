// audio_debug replaces the whole debug-overlay flags word: the source list, or nothing, never
// together with the sync-group panel or the other bits.
#include <gtest/gtest.h>

#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "Files/Sound/Audio_Main.h"

namespace Audio_Debug_test {

TEST(AudioDebug, TheSourceListReplacesTheWholeWord) {
    const int32_t keep = GR_DebugOverlayFlags;
    GR_DebugOverlayFlags = GR_OVERLAY_SYNC_GROUPS | GR_OVERLAY_BARS;
    Audio_SetDebug(true);
    EXPECT_EQ(GR_DebugOverlayFlags, GR_OVERLAY_AUDIO);
    Audio_SetDebug(false);
    EXPECT_EQ(GR_DebugOverlayFlags, 0);
    GR_DebugOverlayFlags = keep;
}

}  // namespace Audio_Debug_test
