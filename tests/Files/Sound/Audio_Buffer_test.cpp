// Buffer sounds, play queues and streams on the engine as a game starts it, mixed on a mono memory
// device: the checks of a buffer sound in their order, rates and lengths, the bytes a sound plays,
// the buffer's reference, the events of a play queue, freeing a queued buffer sound, queues across a
// change of the channel count, and streams found, destroyed and freed.
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/FunctionTestUtil.h"
#include "Files/Run/Run_AsyncEvents.h"
#include "Files/Sound/AudioEngineFixture.h"
#include "Files/Sound/Audio_Buffer.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/OggFixtures.h"
#include "Files/Support/Support_AsyncQueue.h"

namespace Audio_Buffer_test {

namespace {

using audiotest::g_Clock;
using audiotest::MapReal;

Val Builtin(const char* name, std::vector<Val> args) { return BuiltinTest::CallWith(name, args); }

ALCdevice* MonoMemory() { return new ALCdevice_memory(AL_FORMAT_MONO_FLOAT32, 48000); }

struct Playback {
    int32_t queue, buffer, shutdown;
};
std::vector<Playback> g_Events;

void Record(int32_t subtype) {
    if (subtype != ASYNC_EVENT_AUDIO_PLAYBACK) return;
    g_Events.push_back({int32_t(MapReal(g_AsyncLoadMap, "queue_id")), int32_t(MapReal(g_AsyncLoadMap, "buffer_id")),
                        int32_t(MapReal(g_AsyncLoadMap, "queue_shutdown"))});
}

class BufferSounds : public audiotest::SoundOnGame {
protected:
    BufferSounds() : SoundOnGame(MonoMemory, Record) {}
    void SetUp() override {
        g_Events.clear();
        SoundOnGame::SetUp();
        Audio_Tick();  // the mixer's clock starts here, so plays start at once
    }

    static ALCdevice_memory* Device() {
        return static_cast<ALCdevice_memory*>(alcGetContextsDevice(alcGetCurrentContext()));
    }
    // A fixed buffer holding the bytes (used size their count).
    static int32_t BufferOf(const std::vector<uint8_t>& bytes) {
        const int32_t b = Buffer_Create(int32_t(bytes.size()), buffer_fixed, 1);
        if (!bytes.empty()) Buffer_WriteBytes(b, bytes.data(), int32_t(bytes.size()));
        return b;
    }
    // `frames` rendered samples, the tick run after each block of 480 (the clock moves with them).
    static std::vector<float> Render(int32_t frames) {
        std::vector<float> out;
        while (int32_t(out.size()) < frames) {
            const size_t at = Device()->Render(480);
            const float* samples = reinterpret_cast<const float*>(Device()->Samples().data() + at);
            out.insert(out.end(), samples, samples + 480);
            g_Clock += 10000;
            Audio_Tick();
        }
        return out;
    }
    static int32_t Play(int32_t id) {
        AudioPlayParams p;
        p.InitPlain(id, false, 1);
        return Audio_PlaySound(p);
    }
};

TEST_F(BufferSounds, ChecksComeInTheirOrderAndEachFailureLeavesNoRecord) {
    const int32_t grow = Buffer_Create(16, buffer_grow, 1);
    Buffer_WriteBytes(grow, "0123456789abcdef", 16);
    const int32_t empty = BufferOf({});
    const int32_t full = BufferOf(std::vector<uint8_t>(100, 128));
    struct Row {
        int32_t buffer, type, offset, length, channels;
        const char* line;
    } rows[] = {
        {-5, buffer_u8, 0, 0, 0, "audio_create_buffer_sound: Invalid buffer id: -5\n"},
        {grow, buffer_u8, 0, 0, 0, "audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n"},
        {empty, buffer_u8, 0, 0, 0, "is empty\n"},
        {full, buffer_u8, 50, 51, 0, "not enough data in buffer to create sound with offset 50 length 51"},
        // In 32 bits the sum would wrap below the used size.
        {full, buffer_u8, 2147483647, 10, 0, "with offset 2147483647 length 10"},
        // An odd byte count is no whole number of 16-bit frames: the layer refuses the data.
        {full, buffer_s16, 0, 3, 0, "OpenAL error: 40963 (Audio_CreateBufferSound(2))"},
    };
    for (const Row& row : rows) {
        audiotest::ConsoleCapture console;
        EXPECT_EQ(Audio_CreateBufferSound(row.buffer, row.type, 44100, row.offset, row.length, row.channels), -1);
        EXPECT_NE(console.Text().find(row.line), std::string::npos) << console.Text();
    }
    // The type is checked before the buffer, the channels after the used size.
    EXPECT_RAISES(Audio_CreateBufferSound(-5, 2, 44100, 0, 0, 0), "unsupported format (use buffer_u8,buffer_s16)");
    EXPECT_RAISES(Audio_CreateBufferSound(full, buffer_u8, 44100, 0, 0, 3), "channels should be audio_mono");
    for (CSoundAsset* s : Audio_BufferSoundTable()) EXPECT_EQ(s, nullptr);
    EXPECT_EQ(Buffer_Get(full)->m_refCount, 0);
    EXPECT_FALSE(Audio_FreeBufferSound(100000));
    EXPECT_FALSE(Audio_FreeBufferSound(99999));
}

TEST_F(BufferSounds, RatesAreClampedAndLengthsCountFrames) {
    // 44100 frames of 16-bit stereo.
    const int32_t b = BufferOf(std::vector<uint8_t>(4 * 44100, 0));
    struct Row {
        int32_t type, rate, channels;
        int32_t expectRate;
        float length;
    } rows[] = {
        {buffer_s16, 44100, 1, 44100, 1.0f}, {buffer_u8, 44100, 0, 44100, 4.0f}, {buffer_u8, 44100, 2, 44100, 4.0f},
        {buffer_s16, 4000, 0, 8000, 11.025f}, {buffer_s16, 96000, 0, 48000, 1.8375f},
    };
    for (const Row& row : rows) {
        const int32_t id = Audio_CreateBufferSound(b, row.type, row.rate, 0, 0, row.channels);
        ASSERT_GE(id, 100000);
        EXPECT_EQ(Audio_GetSound(id)->sampleRate, row.expectRate) << row.rate;
        EXPECT_FLOAT_EQ(Audio_SoundLength(id), row.length) << row.rate;
    }
    EXPECT_EQ(Buffer_Get(b)->m_refCount, 5) << "one reference per sound";
    for (int32_t id = 100000; id < 100005; ++id) EXPECT_TRUE(Audio_FreeBufferSound(id));
    EXPECT_EQ(Buffer_Get(b)->m_refCount, 0);
    EXPECT_EQ(Audio_BufferSoundTable().size(), 16u) << "the table grows by 16 slots";
}

TEST_F(BufferSounds, AnOffsetSoundPlaysTheBytesFromTheOffsetOn) {
    std::vector<uint8_t> bytes(100);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(20 + 2 * i);
    const int32_t id = Audio_CreateBufferSound(BufferOf(bytes), buffer_u8, 48000, 10, 0, 0);
    ASSERT_EQ(id, 100000);
    ASSERT_GE(Play(id), kFirstVoiceId);
    const std::vector<float> out = Render(960);
    size_t first = 0;
    while (first < out.size() && out[first] == 0) ++first;
    ASSERT_LT(first + 90, out.size());
    for (size_t i = 0; i < 90; ++i)
        EXPECT_NEAR(out[first + i], (float(bytes[10 + i]) - 128.0f) / 128.0f, 1e-6f) << i;
    for (size_t i = first + 90; i < out.size(); ++i) EXPECT_EQ(out[i], 0.0f) << "byte 99 is the last";
}

TEST_F(BufferSounds, AReferencedBufferIsNeitherResizedNorDeleted) {
    const int32_t b = BufferOf(std::vector<uint8_t>(64, 1));
    const int32_t id = Audio_CreateBufferSound(b, buffer_u8, 8000, 0, 0, 0);
    EXPECT_RAISES(Builtin("buffer_resize", {Val::Real(b), Val::Real(1 << 20)}),
                  "Cannot resize buffer, it's in use by 1 others");
    EXPECT_EQ(Buffer_Get(b)->m_size, 64);
    EXPECT_RAISES(Builtin("buffer_delete", {Val::Real(b)}), "Cannot delete buffer, it's in use by 1 others");
    EXPECT_TRUE(Audio_FreeBufferSound(id));
    Builtin("buffer_resize", {Val::Real(b), Val::Real(1 << 20)});
    EXPECT_EQ(Buffer_Get(b)->m_size, 1 << 20);
}

TEST_F(BufferSounds, AQueueReportsEachFinishedBufferAndFreeingReportsTheRest) {
    const int32_t b = BufferOf(std::vector<uint8_t>(480 * 2, 0x40));
    const int32_t q = Audio_CreatePlayQueue(buffer_s16, 48000, 0);
    ASSERT_EQ(q, 200000);
    int32_t voice = -1;
    for (int i = 0; i < 3; ++i) voice = Audio_QueueSound(q, b, 0, 0);
    ASSERT_GE(voice, kFirstVoiceId);
    EXPECT_EQ(Buffer_Get(b)->m_refCount, 3);
    EXPECT_FALSE(Audio_FreeBufferSound(100000)) << "queued on the queue's source";
    // Playing the queue starts the voice its buffers are on (a start gives it a new id).
    EXPECT_GT(Play(q), voice);
    EXPECT_EQ(Audio_VoiceAt(0)->soundId, q);
    Render(480 * 5);
    AsyncQueue_Drain();
    ASSERT_EQ(g_Events.size(), 3u);
    for (const Playback& e : g_Events) {
        EXPECT_EQ(e.queue, q);
        EXPECT_EQ(e.buffer, b);
        EXPECT_EQ(e.shutdown, 0);
    }
    EXPECT_EQ(Buffer_Get(b)->m_refCount, 0) << "a finished buffer's sound is freed";

    g_Events.clear();
    Audio_QueueSound(q, b, 0, 0);
    Audio_QueueSound(q, b, 0, 0);
    EXPECT_TRUE(Audio_FreePlayQueue(q));
    EXPECT_FALSE(Audio_FreePlayQueue(q));
    AsyncQueue_Drain();
    ASSERT_EQ(g_Events.size(), 2u);
    EXPECT_EQ(g_Events[0].shutdown, 1);
    EXPECT_EQ(g_Events[1].shutdown, 1);
    EXPECT_EQ(Buffer_Get(b)->m_refCount, 0);
}

TEST_F(BufferSounds, QueueRefusalsAndAChannelCountChangeLeaveNoQueueOnAGoneVoice) {
    {
        audiotest::ConsoleCapture console;
        EXPECT_EQ(Audio_QueueSound(200003, 0, 0, 0), -1);
        EXPECT_NE(console.Text().find("audio_queue_buffer_sound: Invalid queue id: 200003\n"), std::string::npos);
    }
    EXPECT_RAISES(Audio_CreatePlayQueue(buffer_s16, 48000, 3), "audio_create_play_queue: channels should be");
    EXPECT_RAISES(Audio_CreatePlayQueue(buffer_f32, 48000, 0), "audio_create_play_queue: unsupported format");
    const int32_t b = BufferOf(std::vector<uint8_t>(480, 0x40));
    const int32_t q = Audio_CreatePlayQueue(buffer_u8, 48000, 0);
    ASSERT_GE(Audio_QueueSound(q, b, 0, 0), kFirstVoiceId);
    // The voices are rebuilt: the queue reports its buffer and forgets the voice it was on.
    Audio_SetChannelCount(16);
    AsyncQueue_Drain();
    ASSERT_EQ(g_Events.size(), 1u);
    EXPECT_EQ(g_Events[0].shutdown, 1);
    EXPECT_GE(Audio_QueueSound(q, b, 0, 0), kFirstVoiceId);
    EXPECT_GE(Play(q), kFirstVoiceId);
    Render(960);
    AsyncQueue_Drain();
    EXPECT_EQ(g_Events.size(), 2u);
    EXPECT_EQ(Buffer_Get(b)->m_refCount, 0);
}

TEST_F(BufferSounds, TheGameEndGivesEveryBufferItsReferencesBack) {
    const int32_t b = BufferOf(std::vector<uint8_t>(480, 0x40));
    const int32_t q = Audio_CreatePlayQueue(buffer_u8, 48000, 0);
    Audio_QueueSound(q, b, 0, 0);
    Audio_CreateBufferSound(b, buffer_u8, 48000, 0, 0, 0);
    EXPECT_EQ(Buffer_Get(b)->m_refCount, 2);
    Audio_FreeBufferSounds();
    EXPECT_EQ(Buffer_Get(b)->m_refCount, 0);
    EXPECT_EQ(Audio_GetSound(q), nullptr);
    AsyncQueue_Drain();
    EXPECT_TRUE(g_Events.empty()) << "nothing is reported as the game ends";
}

// A queue that ran dry and is fed again: the new buffer is heard once the queue is played again
// and is reported as finished, not shut down.
TEST_F(BufferSounds, AQueueFedAgainAfterRunningDryPlaysTheNewBuffer) {
    const int32_t b = BufferOf(std::vector<uint8_t>(480 * 2, 0x40));
    const int32_t q = Audio_CreatePlayQueue(buffer_s16, 48000, 0);
    Audio_QueueSound(q, b, 0, 0);
    ASSERT_GE(Play(q), kFirstVoiceId);
    Render(480 * 4);
    AsyncQueue_Drain();
    ASSERT_EQ(g_Events.size(), 1u);
    g_Events.clear();
    ASSERT_GE(Audio_QueueSound(q, b, 0, 0), kFirstVoiceId);
    ASSERT_GE(Play(q), kFirstVoiceId);
    const std::vector<float> out = Render(480 * 4);
    size_t loud = 0;
    for (float f : out) loud += f != 0.0f;
    EXPECT_GE(loud, 400u) << "the second buffer is heard";
    AsyncQueue_Drain();
    ASSERT_EQ(g_Events.size(), 1u);
    EXPECT_EQ(g_Events[0].shutdown, 0);
    EXPECT_EQ(Buffer_Get(b)->m_refCount, 0);
}

// Buffers shorter than a block all end inside one block: each is a finished buffer (shutdown 0).
TEST_F(BufferSounds, ShortBuffersEndingInOneBlockAreReportedAsFinished) {
    const int32_t b = BufferOf(std::vector<uint8_t>(100 * 2, 0x40));
    const int32_t q = Audio_CreatePlayQueue(buffer_s16, 48000, 0);
    for (int i = 0; i < 3; ++i) Audio_QueueSound(q, b, 0, 0);
    ASSERT_GE(Play(q), kFirstVoiceId);
    Render(480 * 3);
    AsyncQueue_Drain();
    ASSERT_EQ(g_Events.size(), 3u);
    for (const Playback& e : g_Events) EXPECT_EQ(e.shutdown, 0);
    EXPECT_EQ(Buffer_Get(b)->m_refCount, 0);
}

// Stopping a queue's sound (audio_stop_sound on the queue id, then its fade) reports every queued
// buffer and gives the buffer its references back, so it can be deleted.
TEST_F(BufferSounds, StoppingAPlayingQueueReportsItsBuffersAndFreesTheirSounds) {
    const int32_t b = BufferOf(std::vector<uint8_t>(4800 * 2, 0x40));
    const int32_t q = Audio_CreatePlayQueue(buffer_s16, 48000, 0);
    for (int i = 0; i < 3; ++i) Audio_QueueSound(q, b, 0, 0);
    ASSERT_GE(Play(q), kFirstVoiceId);
    Render(480);
    Audio_StopSound(q);
    Render(480 * 6);
    AsyncQueue_Drain();
    EXPECT_EQ(g_Events.size(), 3u);
    EXPECT_EQ(Buffer_Get(b)->m_refCount, 0);
    // Played again, the queue has nothing left: queueing afresh works.
    EXPECT_GE(Audio_QueueSound(q, b, 0, 0), kFirstVoiceId);
    EXPECT_TRUE(Audio_FreePlayQueue(q));
    EXPECT_EQ(Buffer_Get(b)->m_refCount, 0);
}

// A buffer sound playing on several voices, freed while they play, then its slot reused at once.
TEST_F(BufferSounds, FreeingAPlayingBufferSoundAndReusingItsSlot) {
    const int32_t b = BufferOf(std::vector<uint8_t>(48000, 0x90));
    const int32_t id = Audio_CreateBufferSound(b, buffer_u8, 48000, 0, 0, 0);
    ASSERT_GE(Play(id), kFirstVoiceId);
    ASSERT_GE(Play(id), kFirstVoiceId);
    Render(480);
    EXPECT_TRUE(Audio_FreeBufferSound(id));
    const int32_t again = Audio_CreateBufferSound(b, buffer_u8, 48000, 100, 0, 0);
    EXPECT_EQ(again, id);
    const std::vector<float> out = Render(960);
    for (float f : out) EXPECT_EQ(f, 0.0f) << "the old voices are stopped";
    EXPECT_TRUE(Audio_FreeBufferSound(again));
    EXPECT_EQ(Buffer_Get(b)->m_refCount, 0);
}

// Every argument out of range: negative and huge lengths, offsets at and past the end, channel
// counts from negative to huge. Nothing is made, nothing crashes, no reference is left behind.
TEST_F(BufferSounds, HostileOffsetsAndLengthsMakeNothing) {
    const int32_t b = BufferOf(std::vector<uint8_t>(100, 0x80));
    struct Row {
        int32_t offset, length, channels;
    } rows[] = {
        {0, -1, 0},   {0, -100, 0},  {0, INT32_MIN, 0}, {100, 0, 0}, {101, 0, 0}, {99, 2, 0},
        {INT32_MIN, INT32_MAX, 0},   {INT32_MAX, INT32_MAX, 0},       {0, 0, -1}, {0, 0, INT32_MIN},
        {-50, -50, 0},
    };
    for (const Row& row : rows) {
        audiotest::ConsoleCapture console;
        try {
            EXPECT_EQ(Audio_CreateBufferSound(b, buffer_u8, 44100, row.offset, row.length, row.channels), -1)
                << row.offset << " " << row.length << " " << row.channels;
        } catch (...) {
        }
    }
    EXPECT_EQ(Buffer_Get(b)->m_refCount, 0);
    // Rates at every bound are clamped, never zero or negative.
    for (int32_t rate : {0, -1, INT32_MIN, INT32_MAX}) {
        const int32_t id = Audio_CreateBufferSound(b, buffer_u8, rate, 0, 0, 0);
        ASSERT_GE(id, 100000) << rate;
        EXPECT_TRUE(Audio_FreeBufferSound(id));
    }
}

// A queue played a second time while it plays: the second play gets a voice of its own (with no
// buffers) that lies before the queue's voice in the table. The tick's pass looks at only the first
// voice carrying the queue's id, so the buffers finishing on the real voice must still be reported.
TEST_F(BufferSounds, AQueuePlayedAgainWhilePlayingStillReportsItsBuffers) {
    const int32_t b = BufferOf(std::vector<uint8_t>(480 * 2, 0x40));
    const int32_t other = Audio_CreateBufferSound(b, buffer_u8, 48000, 0, 0, 0);
    ASSERT_GE(Play(other), kFirstVoiceId);  // takes the first voice
    const int32_t q = Audio_CreatePlayQueue(buffer_s16, 48000, 0);
    for (int i = 0; i < 3; ++i) Audio_QueueSound(q, b, 0, 0);
    ASSERT_GE(Play(q), kFirstVoiceId);
    EXPECT_EQ(Audio_VoiceAt(1)->soundId, q);
    EXPECT_TRUE(Audio_FreeBufferSound(other));  // the first voice is free again
    ASSERT_GE(Play(q), kFirstVoiceId) << "a second play of the playing queue";
    Render(480 * 6);
    AsyncQueue_Drain();
    EXPECT_EQ(g_Events.size(), 3u) << "each finished buffer is reported";
    EXPECT_EQ(Buffer_Get(b)->m_refCount, 0) << "and its buffer sound freed";
}

class Streams : public BufferSounds {
protected:
    void SetUp() override {
        paths.Make("audiostream");
        OggAudio_SetMainThreadDecoding(true);
        BufferSounds::SetUp();
    }
    void TearDown() override {
        BufferSounds::TearDown();
        OggAudio_SetMainThreadDecoding(false);
        paths.Drop();
    }
    TempSaveAndBundle paths;
};

TEST_F(Streams, TheSaveAreaIsPreferredAndADestroyedStreamGoesOnceItsVoiceIsReleased) {
    const std::vector<uint8_t> fixture = oggtest::Fixture("mono22050.ogg");
    const std::string ogg(fixture.begin(), fixture.end());
    TempSaveAndBundle::Write(paths.bundle + "music.ogg", ogg);
    TempSaveAndBundle::Write(paths.bundle + "only.ogg", ogg);
    TempSaveAndBundle::Write(paths.save + "music.ogg", ogg);
    const int32_t music = Audio_CreateStream("music.ogg"), only = Audio_CreateStream("only.ogg");
    ASSERT_EQ(music, 300000);
    ASSERT_EQ(only, 300001);
    EXPECT_EQ(std::string(Audio_GetSound(music)->filePath), paths.save + "music.ogg");
    EXPECT_EQ(std::string(Audio_GetSound(only)->filePath), paths.bundle + "only.ogg");
    EXPECT_EQ(Audio_GetType(music), 1);
    {
        audiotest::ConsoleCapture console;
        EXPECT_EQ(Audio_CreateStream("none.ogg"), -1);
        EXPECT_EQ(Audio_DestroyStream(299999), -1);
        EXPECT_EQ(Audio_DestroyStream(400000), -1);
        EXPECT_EQ(Audio_DestroyStream(300007), -1);
        EXPECT_EQ(console.Text(),
                  "audio_create_stream : could not file file 'none.ogg'\n"
                  "audio_destroy_stream : Invalid stream id: 299999\n"
                  "audio_destroy_stream : Invalid stream id: 400000\n");
    }
    ASSERT_GE(Play(music), kFirstVoiceId);
    Render(960);
    EXPECT_EQ(Audio_DestroyStream(music), 1);
    EXPECT_EQ(Audio_GetSound(music), nullptr) << "the id names nothing from now on";
    EXPECT_EQ(Audio_DestroyStream(music), -1);
    for (int i = 0; i < 20 && Audio_StreamTable()[0]; ++i) Render(480);
    EXPECT_EQ(Audio_StreamTable()[0], nullptr) << "freed once its channel stopped";
    EXPECT_EQ(Audio_CreateStream("music.ogg"), 300000) << "its slot is taken again";
}


// A built-in that found a buffer sound, a play queue or a voice holds it: script it runs frees the id
// at once (the id names nothing, its slot may be taken again) but the record, and the buffer a buffer
// sound plays from, stay until the built-in returns. A built-in that found nothing holds nothing.
TEST_F(BufferSounds, ARecordFreedUnderABuiltinThatFoundItGoesWhenTheBuiltinReturns) {
    const int32_t b = BufferOf(std::vector<uint8_t>(960, 128));
    IBuffer* buffer = Buffer_Get(b);
    const int32_t s = Audio_CreateBufferSound(b, buffer_u8, 48000, 0, 0, 0);
    const int32_t q = Audio_CreatePlayQueue(buffer_u8, 44100, 0);
    ASSERT_EQ(s, kAudioBufferSoundBase);
    ASSERT_EQ(q, kAudioQueueBase);
    ASSERT_EQ(buffer->m_refCount, 1);
    struct Case {
        const char* what;
        int32_t id, rate;
        bool (*free)(int32_t);
    };
    for (const Case& c : {Case{"buffer sound", s, 48000, Audio_FreeBufferSound}, Case{"play queue", q, 44100, Audio_FreePlayQueue}}) {
        {
            BuiltinGuard running;
            CSoundAsset* found = Audio_GetSound(c.id);
            ASSERT_NE(found, nullptr) << c.what;
            EXPECT_TRUE(c.free(c.id)) << c.what;
            EXPECT_EQ(Audio_GetSound(c.id), nullptr) << c.what << ": the id names nothing at once";
            EXPECT_EQ(Guard_Pending(), 1) << c.what;
            EXPECT_EQ(found->sampleRate, c.rate) << c.what << ": the record stays readable";
            if (c.id == s) {
                EXPECT_EQ(buffer->m_refCount, 1) << "its AL buffer still reads the bytes";
            }
        }
        EXPECT_EQ(Guard_Pending(), 0) << c.what;
    }
    EXPECT_EQ(buffer->m_refCount, 0) << "the record gave the buffer back as it went";

    // Found nothing: the free is not held back by the running built-in.
    const int32_t again = Audio_CreateBufferSound(b, buffer_u8, 48000, 0, 0, 0);
    ASSERT_EQ(again, kAudioBufferSoundBase) << "the slot is free again";
    {
        BuiltinGuard running;
        {
            BuiltinGuard freeing;  // audio_free_buffer_sound, called by script the outer one runs
            EXPECT_TRUE(Audio_FreeBufferSound(again));
        }
        EXPECT_EQ(Guard_Pending(), 0) << "freed as the freeing built-in returned";
    }

    // A voice found by its id, and the voice table rebuilt under it (audio_channel_num).
    const int32_t played = Audio_CreateBufferSound(b, buffer_u8, 48000, 0, 0, 0);
    const int32_t voiceId = Play(played);
    ASSERT_GE(voiceId, kFirstVoiceId);
    {
        BuiltinGuard running;
        CAudioVoice* voice = Audio_VoiceAt(0);
        ASSERT_NE(voice, nullptr);
        Audio_SetChannelCount(Audio_GetSourceCount() + 4);
        EXPECT_GE(Guard_Pending(), 1) << "the old voices wait";
        EXPECT_EQ(voice->id, voiceId) << "and stay readable";
    }
    EXPECT_EQ(Guard_Pending(), 0);
    EXPECT_TRUE(Audio_FreeBufferSound(played));
}

}  // namespace

}  // namespace Audio_Buffer_test
