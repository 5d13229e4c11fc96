// The "Audio Debug!" overlay: one row per playing, paused or stopped source with its buffer, queue
// counts, gain and position, and a box per queued buffer.
#include <cstdio>

#include "Files/Sound/DIZezaDU/AL.h"
#include "Files/Sound/Audio_Voice.h"
#include "Platform/Saturate.h"

namespace {

constexpr uint32_t kOutline = 0xff00000, kWhite = 0xFFFFFFFF;

template <class... A>
void Print(AudioDebugCanvas& canvas, uint32_t outline, uint32_t colour, float x, float y, const char* format, A... args) {
    // Longer text is cut to 127 characters plus the terminator, so a long buffer name cannot
    // overrun the array.
    char text[128];
    std::snprintf(text, sizeof text, format, args...);
    canvas.Text(outline, colour, x, y, text);
}

// The gain in 16.16 fixed point, truncated and saturated.
int32_t Fixed16(float gain) {
    return Saturate_Int32(double(gain) * 65536.0);
}

}  // namespace

void alDebugDrawSources(AudioDebugCanvas& canvas) {
    ALCcontext* context = alcGetCurrentContext();
    if (!context) return;
    // Held for the whole walk, because the mixer moves each source's current buffer, offset and
    // state on under this same lock.
    MutexLock hold(context->lock);
    const float w3 = canvas.TextWidth("MMM"), w5 = canvas.TextWidth("MMMMM"), w8 = canvas.TextWidth("MMMMMMMM");
    const float h = canvas.LineHeight();
    canvas.Text(kOutline, kWhite, 10, 100, "Audio Debug!");
    canvas.Text(kOutline, kWhite, 10, 100 + h, "Active Sources");
    float y = 100 + 2 * h;
    for (ALsource* s = context->sourceHead; s; s = s->next) {
        uint32_t colour;
        if (s->state == AL_PLAYING) colour = 0xFFFFFFFF;
        else if (s->state == AL_PAUSED) colour = 0xFF00FFFF;
        else if (s->state == AL_STOPPED) colour = 0xFF0000FF;
        else continue;
        // Source ids count from 1 and voice slots from 0, so source 1 asks about slot 0. Without a
        // slot in use the row shows -1 and "none".
        const bool active = Audio_VoiceSlotInUse(s->id - 1);
        const ALbuffer* current = active ? s->current : nullptr;
        Print(canvas, kOutline, colour, 10, y, "%d", s->id);
        Print(canvas, kOutline, colour, 10 + w3, y, "%d", current ? current->id : -1);
        Print(canvas, kOutline, colour, 10 + 2 * w3, y, "%d", s->buffersProcessed);
        Print(canvas, kOutline, colour, 10 + 3 * w3, y, "%d", s->buffersQueued);
        // This is the gain the mixer last stored for a block, so it can trail a newly set gain.
        Print(canvas, kOutline, colour, 10 + 4 * w3, y, "%d", Fixed16(s->appliedGain));
        Print(canvas, kOutline, colour, 10 + 4 * w3 + w5, y, "%-10s", current && current->name ? current->name : "none");
        Print(canvas, kOutline, colour, 10 + 4 * w3 + w5 + 2 * w8, y, "%08x", s->sampleOffset);
        float x = 10 + 4 * w3 + w5 + 3 * w8;
        // The walk starts at the queue's head, so buffers already played but still linked get a
        // box too.
        for (const ALbuffer* b = s->queueHead; b; b = b->queueNext) {
            canvas.Rect(colour, x, y, 100, h);
            Print(canvas, 0, 0xFFFF0000, x + 40, y, "%d", b->id);
            // The marker scales the frame offset to the 100-unit box: frame 11025 of 44100 lands
            // at 25. The length test prevents a division by zero, and the 64-bit product keeps
            // large offsets from wrapping.
            if (b == s->current && b->length > 0)
                canvas.Rect(0xFFFF0000, x + float(uint64_t(s->sampleOffset) * 100 / uint64_t(b->length)), y, 1, h);
            // Box width of 100 plus a gap of 5.
            x += 105;
        }
        y += h;
    }
}
