// The headless display-link stand-in: one tick per frame interval while the game loop runs.
#include "host/Host_Frame.h"

#include "Files/Runner/Runner_Seams.h"
#include "Platform/Timing.h"
#include "Vantle.h"

int64_t Host_RunFrames(int64_t maxFrames, int64_t interval) {
    int64_t frames = 0;
    int64_t next = Timing_GetMicroseconds();
    while (g_GameRunning && (maxFrames < 0 || frames < maxFrames)) {
        Runner_DoFrame();
        ++frames;
        if (interval > 0) {
            next += interval;
            const int64_t wait = next - Timing_GetMicroseconds();
            if (wait > 0) Timing_SleepMicroseconds(wait);
        }
    }
    return frames;
}
