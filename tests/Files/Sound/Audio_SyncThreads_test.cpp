// Sync groups on their own "Ogg Sync Thread": a group whose thread cannot start leaves no slot
// behind and gives -1, the next group takes the slot and its thread mixes it; suspending pauses the
// group's passes; destroying the group ends its thread.
#include <string>

#include "Files/Sound/AudioGroupFixture.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sound/Audio_SyncGroup.h"
#include "Files/Sound/OggTestUtil.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"

namespace Audio_SyncThreads_test {

namespace {

using namespace oggtest;

class SyncThreads : public OggGame {
protected:
    void TearDown() override {
        OggSyncGroups_SetThreadStarter(nullptr);
        OggGame::TearDown();
    }
    // Frames until `done` holds, waiting a little between them for the thread; false after 10 s.
    template <class F>
    bool RunUntil(F&& done) {
        for (int i = 0; i < 1000; ++i) {
            if (done()) return true;
            Frame();
            Thread::SleepMs(10);
        }
        return done();
    }
};

TEST_F(SyncThreads, AGroupWhoseThreadCannotStartFreesItsSlotAndTheNextOneRuns) {
    Start({{.name = "snd_short", .kind = kit::kSoundCompressed, .audioIndex = 0}}, {Fixture("short_mono.ogg")},
          AL_FORMAT_MONO_FLOAT32, 22050, false);
    Audio_Tick();
    audiotest::ConsoleCapture console;
    OggSyncGroups_SetThreadStarter([](Thread& thread, ThreadEntry, void*) {
        thread.error = 11;
        return false;
    });
    EXPECT_EQ(Audio_CreateSyncGroup(false), -1);
    EXPECT_NE(console.Text().find("Error 11 creating ogg thread\n"), std::string::npos) << console.Text();
    EXPECT_EQ(OggSyncGroups_Count(), 0) << "no group left behind that answers nothing";
    EXPECT_EQ(Audio_PlayInSyncGroup(0, 0), -1);

    OggSyncGroups_SetThreadStarter(nullptr);
    ASSERT_EQ(Audio_CreateSyncGroup(false), 0) << "the slot is free for the next group";
    EXPECT_EQ(Audio_PlayInSyncGroup(0, 0), 0);
    Audio_StartSyncGroup(0);
    EXPECT_TRUE(RunUntil([] { return OggSyncGroups_Get(0)->Position() == 6615; })) << "its own thread decodes it";

    OggAudio_SuspendThreads();
    Thread::SleepMs(40);
    EXPECT_TRUE(OggSyncGroups_Get(0)->suspended.load());
    OggAudio_ResumeThreads();
    EXPECT_TRUE(RunUntil([] { return !OggSyncGroups_Get(0)->suspended.load(); }));

    Audio_DestroySyncGroup(0);
    EXPECT_EQ(OggSyncGroups_Get(0), nullptr);
}

// A play reopens each member on the group's thread; all the while the member counts as reading its
// audio group's file, so an unload ticking on the main thread during the open waits instead of
// freeing the bytes the thread parses (ASan). Many tries, as the window is short.
class SyncGroupUnloadRace : public audiotest::AudioGroupFixture {};

TEST_F(SyncGroupUnloadRace, UnloadDuringThePlayPassNeverFreesBytesAMemberReads) {
    OggAudio_SetMainThreadDecoding(false);
    ASSERT_TRUE(Start()) << Code_LastLoadError();
    WriteFile(file.Build());
    AudioGroup_SetThreadStarter(audiotest::RefuseThread);
    int freedWhileOpening = 0;
    for (int attempt = 0; attempt < 60; ++attempt) {
        ASSERT_TRUE(AudioGroup_LoadFile(1));
        Tick();
        ASSERT_TRUE(AudioGroup_IsLoaded(1));
        const int32_t g = Audio_CreateSyncGroup(true);
        ASSERT_GE(g, 0);
        ASSERT_EQ(Audio_PlayInSyncGroup(g, 2), 0);
        Audio_StartSyncGroup(g);
        ASSERT_TRUE(AudioGroup_Unload(1));
        // Spin the main thread's update while the group's thread runs its play pass.
        const int64_t until = Timing_GetMicroseconds() + 40000;
        while (Timing_GetMicroseconds() < until && AudioGroup_Get(1)->state != 0) Tick();
        if (AudioGroup_Get(1)->state == 0 && OggSyncGroups_Get(g) && OggSyncGroups_Get(g)->Position() > 0)
            ++freedWhileOpening;
        Thread::SleepMs(30);
        if (OggSyncGroups_Get(g)) Audio_DestroySyncGroup(g);
        while (AudioGroup_Get(1)->state != 0) Tick();
    }
    EXPECT_EQ(freedWhileOpening, 0) << "the audio group's file was freed while a member decoded from it";
}

}  // namespace

}  // namespace Audio_SyncThreads_test
