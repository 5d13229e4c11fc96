// Sync groups on their own "Ogg Sync Thread": a group whose thread cannot start leaves no slot
// behind and gives -1, the next group takes the slot and its thread mixes it; suspending pauses the
// group's passes; destroying the group ends its thread.
#include <string>

#include "Files/Sound/Audio_SyncGroup.h"
#include "Files/Sound/OggTestUtil.h"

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

}  // namespace

}  // namespace Audio_SyncThreads_test
