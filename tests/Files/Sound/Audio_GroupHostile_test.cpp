// Audio groups under hostile use: group files with empty and overlapping entries, a file that
// changes between loads, the game ending while the load thread runs, load/unload cycles with voices
// playing on the load thread's heels, and group gains that are not finite numbers.
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/RunnerTestUtil.h"
#include "Files/Sound/AudioGroupFixture.h"
#include "Files/Sound/AudioTestUtil.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/OggFixtures.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Platform/PlatformPaths.h"
#include "kit/AudioGroupWriter.h"

namespace Audio_GroupHostile_test {

namespace {

using audiotest::RefuseThread;

// A load thread that waits before it runs the load body: the caller's next steps happen while the
// thread is still due to prepare the group's sounds.
ThreadEntry s_DelayedEntry = nullptr;
bool StartLate(Thread& thread, ThreadEntry entry, void* arg) {
    s_DelayedEntry = entry;
    return thread.Start(
        [](Thread* t) {
            Thread::SleepMs(100);
            s_DelayedEntry(t);
        },
        arg, "Audio group load thread", 0);
}

// Groups 0 and 1 "music": a WAV sound and a compressed Ogg sound whose data is in audiogroup1.dat.
class AudioGroupHostile : public audiotest::AudioGroupFixture {
protected:
    // Ticks until the group leaves `state` (the load thread finishing, a fade ending); false after
    // a few seconds.
    bool TickWhile(int32_t state) {
        for (int i = 0; i < 3000 && AudioGroup_Get(1)->state == state; ++i) {
            Tick(16);
            Thread::SleepMs(1);
        }
        if (AudioGroup_Get(1)->state != state) return true;
        for (int32_t i = 0; i < Audio_VoiceCount(); ++i)
            if (const CAudioVoice* v = Audio_VoiceAt(i); v && v->inUse)
                std::printf("voice %d: sound %d state %d viaOgg %d stopRequested %d slot %d\n", v->id, v->soundId,
                            v->state, v->viaOgg, v->stopRequested, v->sourceSlot);
        return false;
    }
    int32_t Play(int32_t sound, bool loop = true) {
        AudioPlayParams p;
        p.InitPlain(sound, loop, 1);
        return Audio_PlaySound(p);
    }
};

// Empty entries, entries shared by both sounds, and an entry that is the group file's own "AUDO"
// body: each loads (a sound without usable data is skipped), plays or is refused, and unloads
// without a read outside the file (AddressSanitizer watches).
TEST_F(AudioGroupHostile, EmptySharedAndSelfOverlappingEntriesLoadPlayAndUnload) {
    ASSERT_TRUE(Start()) << Code_LastLoadError();
    const std::vector<uint8_t> wav = audiotest::GroupWav();
    struct Row {
        const char* what;
        std::vector<std::optional<std::vector<uint8_t>>> entries;
        int32_t pointSecondAt;  // 0: as built; otherwise the second entry's offset is overwritten
    };
    const Row rows[] = {
        {"both entries empty", {std::vector<uint8_t>{}, std::vector<uint8_t>{}}, 0},
        {"a WAV header and no more", {std::vector<uint8_t>(wav.begin(), wav.begin() + 12), std::vector<uint8_t>{1}}, 0},
        {"the Ogg entry is the WAV's bytes", {audiotest::GroupWav(), std::nullopt}, -1},
        {"the Ogg entry is the body size word", {audiotest::GroupWav(), std::vector<uint8_t>{}}, 12},
    };
    for (const Row& row : rows) {
        file.entries = row.entries;
        std::vector<uint8_t> bytes = file.Build();
        uint32_t second = row.pointSecondAt < 0 ? file.entryAt[0] : uint32_t(row.pointSecondAt);
        if (row.pointSecondAt != 0) std::memcpy(&bytes[file.offsetTable + 4], &second, 4);
        WriteFile(bytes);
        AudioGroup_SetThreadStarter(nullptr);
        ASSERT_TRUE(AudioGroup_LoadFile(1)) << row.what;
        ASSERT_TRUE(TickWhile(1)) << row.what;
        ASSERT_TRUE(AudioGroup_IsLoaded(1)) << row.what;
        Play(1);
        Play(2);
        (void)Audio_SoundLength(1);
        (void)Audio_SoundLength(2);
        for (int i = 0; i < 5; ++i) {
            Tick(16);
            Thread::SleepMs(2);
        }
        ASSERT_TRUE(AudioGroup_Unload(1)) << row.what;
        ASSERT_TRUE(TickWhile(3)) << row.what << ": the fade never ended";
        EXPECT_EQ(AudioGroup_Get(1)->state, 0) << row.what;
    }
}

// A group file replaced between an unload and the next load: the sounds must describe the new
// file. The Ogg sound's length probed from the first file (about 3 s) is kept as the answer for the
// second (a much shorter stream).
TEST_F(AudioGroupHostile, ALengthProbedFromAReplacedFileIsNotKept) {
    ASSERT_TRUE(Start()) << Code_LastLoadError();
    WriteFile(file.Build());
    AudioGroup_SetThreadStarter(RefuseThread);
    ASSERT_TRUE(AudioGroup_LoadFile(1));
    Tick();
    const float first = Audio_SoundLength(2);
    ASSERT_GT(first, 2.9f);
    ASSERT_TRUE(AudioGroup_Unload(1));
    Tick();
    ASSERT_EQ(AudioGroup_Get(1)->state, 0);
    file.entries = {audiotest::GroupWav(2000), oggtest::Fixture("short_mono.ogg")};
    WriteFile(file.Build());
    ASSERT_TRUE(AudioGroup_LoadFile(1));
    Tick();
    ASSERT_TRUE(AudioGroup_IsLoaded(1));
    EXPECT_LT(Audio_SoundLength(2), first - 0.5f) << "the length of the stream now in the file";
}

// The game ends while the load thread has yet to prepare the group: the audio engine shuts down
// (device closed, sources and sounds freed) and the thread must neither run on freed sounds nor
// leave AL buffers behind. AddressSanitizer and LeakSanitizer report any of it.
TEST_F(AudioGroupHostile, QuittingWhileTheLoadThreadRunsIsClean) {
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(Start()) << Code_LastLoadError();
        WriteFile(file.Build());
        AudioGroup_SetThreadStarter(StartLate);
        ASSERT_TRUE(AudioGroup_LoadFile(1));
        EXPECT_EQ(AudioGroup_Get(1)->state, 1);
        Audio_Quit();
        EXPECT_EQ(AudioGroup_Count(), 0);
        Runner_FreeAll();
        kit::ResetErrorState();
    }
}

// Load on the thread, play both sounds the moment the group is loaded, unload with them playing,
// reload as soon as the group is silent; the main thread asks for progress and lengths throughout.
// Many rounds give the load thread, the Ogg thread and the mixer room to race (run under
// AddressSanitizer here and ThreadSanitizer in the thread tests).
TEST_F(AudioGroupHostile, LoadPlayUnloadCyclesRaceNothing) {
    ASSERT_TRUE(Start()) << Code_LastLoadError();
    WriteFile(file.Build());
    int events = 0;
    for (int round = 0; round < 40; ++round) {
        ASSERT_TRUE(AudioGroup_LoadFile(1)) << round;
        for (int i = 0; i < 3000 && AudioGroup_Get(1)->state == 1; ++i) {
            const double p = AudioGroup_GetProgress(1);
            EXPECT_GE(p, 0);
            EXPECT_LE(p, 100);
            EXPECT_LT(Audio_SoundLength(1), 10.0f);
            EXPECT_EQ(Play(1), -1) << "not loaded yet";
            Tick(16);
            Thread::SleepMs(1);
        }
        ASSERT_EQ(AudioGroup_Get(1)->state, 2) << round;
        events = AsyncQueue_Count();
        const int32_t a = Play(1), b = Play(2);
        EXPECT_GE(a, kFirstVoiceId);
        EXPECT_GE(b, kFirstVoiceId);
        if (round % 2) Audio_PauseSound(a);
        Tick(16);
        ASSERT_TRUE(AudioGroup_Unload(1)) << round;
        EXPECT_FALSE(AudioGroup_LoadFile(1)) << "unloading";
        ASSERT_TRUE(TickWhile(3)) << round << ": never silent";
        EXPECT_EQ(AudioGroup_Get(1)->fileData, nullptr);
    }
    EXPECT_EQ(events, 40) << "one event 72 per load";
}

// An Ogg voice stopped before its decoding thread took the play: the stop replaces the play
// command, the thread sees a stop for a channel that is idle and never clears the channel's active
// flag, so the voice stays in use for good. The group waiting for its voices to go silent never
// unloads (it stays in state 3 and can never be loaded again). Suspending the decoding threads
// makes the window as wide as a slow pass would.
TEST_F(AudioGroupHostile, AnOggVoiceStoppedBeforeItsThreadTookThePlayIsReleased) {
    ASSERT_TRUE(Start()) << Code_LastLoadError();
    WriteFile(file.Build());
    AudioGroup_SetThreadStarter(RefuseThread);
    ASSERT_TRUE(AudioGroup_LoadFile(1));
    Tick();
    ASSERT_TRUE(AudioGroup_IsLoaded(1));
    OggAudio_SuspendThreads();
    const int32_t voice = Play(2);
    ASSERT_GE(voice, kFirstVoiceId);
    ASSERT_TRUE(AudioGroup_Unload(1));
    for (int i = 0; i < 4; ++i) Tick(16);
    OggAudio_ResumeThreads();
    EXPECT_TRUE(TickWhile(3)) << "the stopped voice is released and the group unloads";
    EXPECT_FALSE(Audio_IsPlaying(voice));
}

// The rest of that class: every request the main thread makes of an Ogg voice before its decoding
// thread took the play (pause, resume, a new position, a stop after any of them) must be kept or
// stand for the stream the thread then opens, never dropped or overwritten by the play.
TEST_F(AudioGroupHostile, RequestsMadeBeforeTheThreadTookThePlayAreKept) {
    ASSERT_TRUE(Start()) << Code_LastLoadError();
    WriteFile(file.Build());
    AudioGroup_SetThreadStarter(RefuseThread);
    ASSERT_TRUE(AudioGroup_LoadFile(1));
    Tick();
    ASSERT_TRUE(AudioGroup_IsLoaded(1));
    struct Row {
        const char* what;
        void (*request)(int32_t voice);
        bool playing, paused;
        float atLeast;  // the track position the stream starts from
    };
    const Row rows[] = {
        {"pause", [](int32_t v) { Audio_PauseSound(v); }, true, true, 0},
        {"pause then resume", [](int32_t v) { Audio_PauseSound(v); Audio_ResumeSound(v); }, true, false, 0},
        {"a new position", [](int32_t v) { Audio_SetTrackPos(v, 1.5f); }, true, false, 1.5f},
        {"paused at a new position", [](int32_t v) { Audio_SetTrackPos(v, 1.5f); Audio_PauseSound(v); }, true, true, 1.5f},
        {"a position then a stop", [](int32_t v) { Audio_SetTrackPos(v, 1.5f); Audio_StopSound(v); }, false, false, 0},
        {"a pause then a stop", [](int32_t v) { Audio_PauseSound(v); Audio_StopSound(v); }, false, false, 0},
    };
    for (const Row& row : rows) {
        OggAudio_SuspendThreads();
        const int32_t voice = Play(2);
        ASSERT_GE(voice, kFirstVoiceId) << row.what;
        row.request(voice);
        Tick(16);
        OggAudio_ResumeThreads();
        // A few passes of the decoding thread, on the audio clock and in real time; longer (up to
        // a few seconds) on a busy machine until the voice shows what the row asks.
        const auto settled = [&] {
            return Audio_IsPlaying(voice) == row.playing && Audio_IsPaused(voice) == row.paused &&
                   (!row.playing || Audio_GetTrackPos(voice) >= row.atLeast - 0.01f);
        };
        for (int i = 0; i < 600 && (i < 20 || !settled()); ++i) {
            Tick(1);
            Thread::SleepMs(5);
        }
        EXPECT_EQ(Audio_IsPlaying(voice), row.playing) << row.what;
        EXPECT_EQ(Audio_IsPaused(voice), row.paused) << row.what;
        if (row.playing) {
            EXPECT_GE(Audio_GetTrackPos(voice), row.atLeast - 0.01f) << row.what;
        }
        Audio_StopSound(voice);
        for (int i = 0; i < 200 && Audio_IsPlaying(voice); ++i) {
            Tick(16);
            Thread::SleepMs(2);
        }
        EXPECT_FALSE(Audio_IsPlaying(voice)) << row.what << ": never released";
    }
}

// audio_group_set_gain takes any number: +inf (or a double too large for a float) must not become
// the group's gain, and a ramp from it must not give NaN to every voice of the group.
TEST_F(AudioGroupHostile, NonFiniteGroupGainsNeverReachTheVoices) {
    ASSERT_TRUE(Start()) << Code_LastLoadError();
    WriteFile(file.Build());
    AudioGroup_SetThreadStarter(RefuseThread);
    ASSERT_TRUE(AudioGroup_LoadFile(1));
    Tick();
    const int32_t voice = Play(1);
    ASSERT_GE(voice, kFirstVoiceId);
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {inf, float(std::numeric_limits<double>::max()), -inf, std::nanf("")}) {
        Audio_GroupSetGain(1, bad, 0);
        Tick();
        EXPECT_TRUE(std::isfinite(Audio_GroupGetGain(1))) << bad;
        Audio_GroupSetGain(1, 0, 1000);
        Tick(500);
        EXPECT_TRUE(std::isfinite(Audio_GroupGetGain(1))) << "half way from " << bad;
        for (int32_t i = 0; i < Audio_VoiceCount(); ++i)
            if (CAudioVoice* v = Audio_VoiceAt(i); v->inUse && v->id == voice) {
                EXPECT_TRUE(std::isfinite(Audio_VoiceGain(v))) << "half way from " << bad;
            }
        Audio_GroupSetGain(1, 1, 0);
        Tick();
    }
}

// The same class in the other gain and pitch setters a group voice passes through: a sound's and a
// voice's gain ramp, the emitter's gain and pitch, the listener's gain and a play's own gain and
// pitch. None may leave an infinite gain to ramp from, nor a product of finite factors that
// overflows to infinity (times a gain or pitch of 0 that is NaN, which the layer refuses).
TEST_F(AudioGroupHostile, NonFiniteGainsAndPitchesOfTheOtherSettersNeverReachTheLayer) {
    ASSERT_TRUE(Start()) << Code_LastLoadError();
    WriteFile(file.Build());
    AudioGroup_SetThreadStarter(RefuseThread);
    ASSERT_TRUE(AudioGroup_LoadFile(1));
    Tick();
    const float inf = std::numeric_limits<float>::infinity(), big = std::numeric_limits<float>::max();
    const int32_t emitter = Audio_CreateEmitter();
    ASSERT_GE(emitter, 0);
    AudioPlayParams p;
    p.InitOnEmitter(emitter, 1, true, 1);
    p.gain = inf;
    p.pitch = inf;
    const int32_t voice = Audio_PlaySound(p);
    ASSERT_GE(voice, kFirstVoiceId);
    CAudioVoice* v = nullptr;
    for (int32_t i = 0; i < Audio_VoiceCount(); ++i)
        if (Audio_VoiceAt(i)->inUse && Audio_VoiceAt(i)->id == voice) v = Audio_VoiceAt(i);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(std::isfinite(Audio_SoundGetGain(voice))) << "a play's infinite gain";
    for (int32_t id : {voice, int32_t(1)}) {
        Audio_SoundGain(id, inf, 0);
        EXPECT_TRUE(std::isfinite(Audio_SoundGetGain(id))) << id;
        Audio_SoundGain(id, 0, 1000);
        Tick(500);
        EXPECT_TRUE(std::isfinite(Audio_SoundGetGain(id))) << "half way, " << id;
        Audio_SoundGain(id, big, 0);
    }
    Audio_EmitterGain(emitter, inf);
    EXPECT_TRUE(std::isfinite(Audio_EmitterGetGain(emitter)));
    Audio_EmitterGain(emitter, big);
    Audio_GroupSetGain(1, big, 0);
    Tick();
    EXPECT_TRUE(std::isfinite(Audio_VoiceGain(v))) << "a product of the largest floats";
    Audio_EmitterPitch(emitter, inf);
    Audio_SoundPitch(1, 256);
    EXPECT_TRUE(std::isfinite(Audio_VoicePitch(v)));
    Audio_EmitterPitch(emitter, 0);
    EXPECT_FALSE(std::isnan(Audio_VoicePitch(v)));
    Audio_SetMasterGain(0, inf);
    EXPECT_TRUE(std::isfinite(Audio_GetMasterGain(0)));
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    Audio_FreeEmitter(emitter);
}

}  // namespace

}  // namespace Audio_GroupHostile_test
