// Ogg streams on their own decoding threads: the threads keep the sources fed while the main thread
// renders, a suspension waits for every running thread and nothing refills until the resume, a
// stream that ends on its thread is released by the main thread, and shutting down while suspended
// still ends the threads.
#include <chrono>
#include <thread>

#include "Files/Sound/OggTestUtil.h"

namespace Audio_OggThreads_test {

namespace {

using namespace oggtest;

class OggThreads : public OggGame {
protected:
    void StartThreaded(int sounds) {
        std::vector<kit::SoundDef> defs;
        std::vector<std::vector<uint8_t>> audio;
        for (int i = 0; i < sounds; ++i) {
            defs.push_back({.name = "snd" + std::to_string(i), .kind = 102, .audioIndex = i});
            audio.push_back(Fixture(i % 2 ? "short_mono.ogg" : "stereo44100.ogg"));
        }
        Start(defs, audio, AL_FORMAT_STEREO_FLOAT32, 44100, false);
    }
    // Frames until `done` holds, waiting a little between them for the threads; false after 10 s.
    template <class F>
    bool RunUntil(F&& done) {
        for (int i = 0; i < 1000; ++i) {
            if (done()) return true;
            Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    // Whether slot 0's source reaches `state` within a few seconds, the engine's frames not run (they
    // would not change a pause).
    static bool SettlesAt(int32_t state) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            if (SourceState(0) == state) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return SourceState(0) == state;
    }
    static int32_t Processed(int32_t slot) {
        int32_t n = 0;
        alGetSourcei(Audio_GetSourceName(slot), AL_BUFFERS_PROCESSED, &n);
        return n;
    }
};

TEST_F(OggThreads, DecodingThreadsKeepTheSourcesFed) {
    StartThreaded(6);
    std::vector<int32_t> ids;
    for (int i = 0; i < 6; ++i) ids.push_back(Play(i, true));
    EXPECT_FALSE(OggAudio_Polling());
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(OggAudio().ThreadAt(i)->ownThread) << "thread " << i;
    ASSERT_TRUE(RunUntil([] {
        for (int32_t s = 0; s < 6; ++s)
            if (!Channel(s) || Channel(s)->buffersPlayed.load() < 3) return false;
        return true;
    })) << "every channel refilled its buffers";
    for (int32_t id : ids) EXPECT_TRUE(Audio_IsPlaying(id));
}

TEST_F(OggThreads, SuspendWaitsForEveryThreadAndNothingRefillsUntilTheResume) {
    audiotest::ConsoleCapture console;
    StartThreaded(4);
    for (int i = 0; i < 4; ++i) Play(i, true);
    ASSERT_TRUE(RunUntil([] { return Channel(3) && Channel(3)->buffersPlayed.load() >= 2; }));
    Audio_Suspend();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(OggAudio().ThreadAt(i)->suspended.load()) << "thread " << i;
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(console.Text().find("Ogg thread " + std::to_string(i) + " suspended\n"), std::string::npos);
    int32_t played[4];
    for (int32_t s = 0; s < 4; ++s) played[s] = Channel(s)->buffersPlayed.load();
    // The mixer goes on using up what is queued; the threads take nothing back.
    for (int i = 0; i < 30; ++i) {
        g_Device->Render(4096);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    for (int32_t s = 0; s < 4; ++s) {
        EXPECT_EQ(Channel(s)->buffersPlayed.load(), played[s]) << "source " << s;
        EXPECT_GT(Processed(s), 0) << "its buffers wait, played";
    }
    Audio_Resume();
    EXPECT_TRUE(RunUntil([&] { return Channel(0)->buffersPlayed.load() > played[0]; })) << "decoding goes on";
}

TEST_F(OggThreads, AStreamEndingOnItsThreadIsReleasedByTheMainThread) {
    StartThreaded(2);
    const int32_t id = Play(1, false);  // short_mono: 0.3 s
    EXPECT_TRUE(RunUntil([] { return !Audio_VoiceAt(0)->inUse; }));
    EXPECT_FALSE(Audio_IsPlaying(id));
    EXPECT_EQ(Channel(0)->state, OGG_IDLE);
    // The voice plays the next sound at once.
    const int32_t next = Play(0, true);
    EXPECT_TRUE(RunUntil([] { return Channel(0)->buffersPlayed.load() >= 1; }));
    EXPECT_TRUE(Audio_IsPlaying(next));
}

// A seek makes the decoding thread stop the source, decode from the new place and play it again. A
// pause that lands while the source is stopped must hold once the thread has played it again (and
// a resume in the same place must not be undone). The main thread waits for the stop and pauses
// right then, many times over; the thread's pass takes a few milliseconds to decode the two
// buffers, so most attempts land inside.
TEST_F(OggThreads, APauseWhileTheThreadRestartsTheSourceIsNotLost) {
    StartThreaded(1);  // stereo44100, looping, on source 0
    const int32_t id = Play(0, true);
    ASSERT_TRUE(RunUntil([] { return Channel(0) && Channel(0)->state.load() >= OGG_STREAMING; }));
    int caught = 0;
    for (int attempt = 0; attempt < 200 && caught < 8; ++attempt) {
        Audio_ResumeSound(id);
        ASSERT_TRUE(RunUntil([] { return SourceState(0) == AL_PLAYING; })) << "attempt " << attempt;
        Audio_SetTrackPos(id, 0.25f * float(attempt % 4));
        bool stopped = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (!stopped && std::chrono::steady_clock::now() < until) stopped = SourceState(0) == AL_STOPPED;
        Audio_PauseSound(id);
        if (!stopped) continue;  // the thread was through before this looked
        ++caught;
        // Once the thread is through the seek the source is paused, whichever side of it the pause
        // fell on (on a loaded machine, or under a thread checker, the seek can take far longer
        // than two passes: a fixed wait read a source still stopped for it).
        EXPECT_TRUE(SettlesAt(AL_PAUSED)) << "attempt " << attempt << ": " << SourceState(0);
        EXPECT_TRUE(Audio_IsPaused(id)) << "attempt " << attempt;
    }
    EXPECT_GT(caught, 0) << "no pause landed while the source was stopped";

    // The resume in the same place: the thread must not pause the source again.
    caught = 0;
    for (int attempt = 0; attempt < 200 && caught < 4; ++attempt) {
        Audio_PauseSound(id);
        ASSERT_TRUE(RunUntil([] { return SourceState(0) == AL_PAUSED; })) << "attempt " << attempt;
        Audio_SetTrackPos(id, 0.25f * float(attempt % 4));
        bool stopped = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (!stopped && std::chrono::steady_clock::now() < until) stopped = SourceState(0) == AL_STOPPED;
        Audio_ResumeSound(id);
        if (!stopped) continue;
        ++caught;
        EXPECT_TRUE(SettlesAt(AL_PLAYING)) << "attempt " << attempt << ": " << SourceState(0);
    }
    EXPECT_GT(caught, 0) << "no resume landed while the source was stopped";
}

TEST_F(OggThreads, ShuttingDownWhileSuspendedEndsTheThreads) {
    StartThreaded(2);
    Play(0, true);
    Play(1, true);
    ASSERT_TRUE(RunUntil([] { return Channel(1) && Channel(1)->state.load() >= OGG_STREAMING; }));
    Audio_Suspend();
    OggAudio_Shutdown();  // a thread waiting on the resume would never be joined
    EXPECT_EQ(OggAudio().ThreadCount(), 0);
    Audio_Resume();
}

}  // namespace

}  // namespace Audio_OggThreads_test
