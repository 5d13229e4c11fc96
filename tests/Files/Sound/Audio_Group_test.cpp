// Audio groups: the group table's refusals, a load on its thread (and on the calling thread when the
// thread cannot start) reported in the tick after it ended, damaged group files, an unload that
// waits for the group's voices to fade, the forgotten data of an unloaded group, and gain ramps.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/RunnerTestUtil.h"
#include "Files/Sound/AudioGroupFixture.h"
#include "Files/Sound/AudioTestUtil.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/OggFixtures.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Platform/PlatformPaths.h"
#include "kit/AudioGroupWriter.h"
#include "kit/Wait.h"

namespace Audio_Group_test {

namespace {

using audiotest::RefuseThread;

// A package with groups 0 "audiogroup_default", 1 "music" (a WAV and a compressed Ogg sound whose
// data is in audiogroup1.dat) and 2 "empty" (no sounds), sound on, its bundle in a fresh folder.
class AudioGroups : public audiotest::AudioGroupFixture {
protected:
    void SetUp() override {
        // The base set-up comes first, so the name is appended behind the groups already in the
        // package and gets index 2. Tests call Start() only afterwards, when the list is complete.
        AudioGroupFixture::SetUp();
        package.audioGroups.push_back("empty");
    }
    // Waits for the load thread's body to return.
    static void WaitForLoad(int32_t group) {
        // Works only for a load that really started its thread, since a null pointer fails here. A
        // failed ASSERT leaves this helper alone, and the calling test carries on after it.
        Thread* t = AudioGroup_Get(group)->loadThread;
        ASSERT_NE(t, nullptr);
        // Polls the flag without ticking, so the group still has state 1 on return and a test can
        // look at the moment between the end of the thread and the tick that reports it.
        ASSERT_TRUE(kit::WaitFor([t] { return !t->running.load(); }, 5));
    }
    // Goes from voice id to source slot to AL source. Gain changes show up here after a Tick, so
    // the callers tick before they read.
    float SourceGain(int32_t voiceId) {
        for (int32_t i = 0; i < Audio_VoiceCount(); ++i) {
            CAudioVoice* v = Audio_VoiceAt(i);
            // The gain set on the source (reading AL_GAIN gives the mixer's applied value).
            if (v->inUse && v->id == voiceId)
                return AL_FindSource(alcGetCurrentContext(), Audio_GetSourceName(v->sourceSlot))->gain;
        }
        // No voice in use has this id. A set gain is never below 0, so -1 fails each comparison
        // made with the result.
        return -1;
    }
};

TEST_F(AudioGroups, GroupZeroIsThePackageAndTheRefusals) {
    ASSERT_TRUE(Start()) << Code_LastLoadError();
    WriteFile(file.Build());
    // Group 0 can be neither loaded nor unloaded by a call, yet it counts as loaded with full
    // progress.
    EXPECT_FALSE(AudioGroup_LoadFile(0));
    EXPECT_FALSE(AudioGroup_Unload(0));
    EXPECT_TRUE(AudioGroup_IsLoaded(0));
    EXPECT_EQ(AudioGroup_GetProgress(0), 100);
    // The valid indexes are 0 to 2: -1 lies just below them, 3 is the first one past the end and
    // 99 is far outside.
    for (int32_t index : {-1, 3, 99}) {
        EXPECT_FALSE(AudioGroup_LoadFile(index)) << index;
        EXPECT_FALSE(AudioGroup_IsLoaded(index)) << index;
        EXPECT_EQ(AudioGroup_GetProgress(index), 0) << index;
        EXPECT_STREQ(AudioGroup_GetName(index), "<undefined>") << index;
    }
    EXPECT_STREQ(AudioGroup_GetName(1), "music");
    EXPECT_FALSE(AudioGroup_LoadFile(2)) << "a group without sounds";
    EXPECT_FALSE(AudioGroup_Unload(1)) << "not loaded";
    EXPECT_EQ(AudioGroup_Get(1)->soundCount, 2);
    EXPECT_EQ(AudioGroup_Get(0)->soundCount, 1);
    // A gain of 1 leaves a product unchanged, so an index without a group does not alter the
    // volume.
    EXPECT_EQ(Audio_GroupGetGain(7), 1.0f) << "no record";
}

TEST_F(AudioGroups, ALoadOnItsThreadIsReportedInTheTickAfterItEnded) {
    ASSERT_TRUE(Start()) << Code_LastLoadError();
    WriteFile(file.Build());
    AudioPlayParams refused;
    refused.InitPlain(1, false, 1);
    // The capture has to exist before the refused play, because the error line of that play is
    // searched for further down.
    audiotest::ConsoleCapture console;
    EXPECT_EQ(Audio_PlaySound(refused), -1);
    EXPECT_TRUE(AudioGroup_LoadFile(1));
    EXPECT_FALSE(AudioGroup_LoadFile(1)) << "a second load";
    EXPECT_EQ(AudioGroup_Get(1)->state, 1);
    EXPECT_FALSE(AudioGroup_IsLoaded(1));
    WaitForLoad(1);
    // The thread has ended but no tick has run, so neither the event nor the state change may be
    // visible yet. Both belong to the Tick below.
    EXPECT_EQ(AsyncQueue_Count(), 0) << "never in the call's frame";
    EXPECT_EQ(AudioGroup_Get(1)->state, 1) << "only the tick marks it loaded";
    Tick();
    EXPECT_EQ(AudioGroup_Get(1)->state, 2);
    EXPECT_TRUE(AudioGroup_IsLoaded(1));
    EXPECT_EQ(AudioGroup_GetProgress(1), 100);
    EXPECT_EQ(AsyncQueue_Count(), 1);
    EXPECT_GT(Audio_GetSound(1)->alBuffer, 0);
    EXPECT_NE(Audio_GetSound(2)->compressedData, nullptr);
    EXPECT_NE(console.Text().find("Error: Audio group for snd_music (1) is not loaded\n"), std::string::npos);
    EXPECT_NE(console.Text().find("Audio group 1 -> Loading...\nAudio_WAVs()\n"), std::string::npos) << console.Text();
    EXPECT_NE(console.Text().find("Audio group 1 -> Loaded\n"), std::string::npos);
    AudioPlayParams play;
    play.InitPlain(1, false, 1);
    EXPECT_GE(Audio_PlaySound(play), kFirstVoiceId);
    // A further tick finds the group already in state 2 and must not queue the event again.
    Tick();
    EXPECT_EQ(AsyncQueue_Count(), 1) << "one event per load";
}

TEST_F(AudioGroups, AThreadThatCannotStartLoadsAtOnceAndStillReportsInTheNextTick) {
    ASSERT_TRUE(Start()) << Code_LastLoadError();
    WriteFile(file.Build());
    // With the starter refusing, the load body runs inside AudioGroup_LoadFile: buffer and
    // progress are complete when it returns, while the event still waits for the tick.
    AudioGroup_SetThreadStarter(RefuseThread);
    EXPECT_TRUE(AudioGroup_LoadFile(1));
    EXPECT_FALSE(AudioGroup_Get(1)->threadStarted);
    EXPECT_GT(Audio_GetSound(1)->alBuffer, 0) << "prepared on the calling thread";
    EXPECT_EQ(AudioGroup_GetProgress(1), 100);
    EXPECT_EQ(AsyncQueue_Count(), 0);
    Tick();
    EXPECT_EQ(AsyncQueue_Count(), 1);
    EXPECT_TRUE(AudioGroup_IsLoaded(1));
}

TEST_F(AudioGroups, MissingAndDamagedFilesLeaveTheGroupUnloaded) {
    ASSERT_TRUE(Start()) << Code_LastLoadError();
    audiotest::ConsoleCapture console;
    // No group file has been written so far, so this is the missing file, which has its own
    // message, unlike the damaged ones below.
    EXPECT_FALSE(AudioGroup_LoadFile(1));
    EXPECT_NE(console.Text().find("Failed to load audiogroup1.dat\n"), std::string::npos) << console.Text();
    // Overwrites four bytes in place, so the file keeps its size and only the chosen field is
    // wrong.
    auto put = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    struct Row {
        const char* what;
        std::function<void(std::vector<uint8_t>&, const kit::AudioGroupFile&)> damage;
    };
    // Each row breaks one thing. The whole file's size is too large for a body that starts behind
    // a header. 0x40000000 entries of 4 bytes make 0x100000000, which is 0 in 32 bits, so a
    // wrapped product would pass a size check. An offset of size - 2 leaves two bytes where a
    // 4-byte count is read. 0xFFFFFFF0 plus 16 wraps to 0 in the same way.
    const Row rows[] = {
        {"not AUDO", [](std::vector<uint8_t>& b, const kit::AudioGroupFile&) { std::memcpy(&b[8], "AUDX", 4); }},
        {"shorter than 16 bytes", [](std::vector<uint8_t>& b, const kit::AudioGroupFile&) { b.resize(15); }},
        {"a body size of 0", [&](std::vector<uint8_t>& b, const kit::AudioGroupFile& f) { put(b, f.sizeWord, 0); }},
        {"a body past the end",
         [&](std::vector<uint8_t>& b, const kit::AudioGroupFile& f) { put(b, f.sizeWord, uint32_t(b.size())); }},
        {"more entries than the body holds", [&](std::vector<uint8_t>& b, const kit::AudioGroupFile&) { put(b, 16, 0x40000000u); }},
        {"an entry offset past the end",
         [&](std::vector<uint8_t>& b, const kit::AudioGroupFile& f) { put(b, f.offsetTable, uint32_t(b.size() - 2)); }},
        {"an entry's count past the end",
         [&](std::vector<uint8_t>& b, const kit::AudioGroupFile& f) { put(b, f.entryAt[1], 0xFFFFFFF0u); }},
    };
    // The bytes are built anew for each row, so no damage carries over to the next.
    for (const Row& row : rows) {
        std::vector<uint8_t> bytes = file.Build();
        row.damage(bytes, file);
        WriteFile(bytes);
        // A capture of its own for each row allows the exact comparison below: the format error
        // must be the only output, with no "Loading..." line before it.
        audiotest::ConsoleCapture lines;
        EXPECT_FALSE(AudioGroup_LoadFile(1)) << row.what;
        EXPECT_EQ(lines.Text(), "Format error loading audiogroup1.dat\n") << row.what;
        EXPECT_EQ(AudioGroup_Get(1)->state, 0) << row.what;
        EXPECT_EQ(AudioGroup_Get(1)->fileData, nullptr) << row.what;
        EXPECT_EQ(Audio_GetSound(1)->data, nullptr) << row.what;
    }
}

// The unloaded group's file is freed: a length probe of its compressed sound must not read it
// (AddressSanitizer sees a read of the freed file), and answers the stored length.
TEST_F(AudioGroups, UnloadWaitsForTheFadeAndTheSoundsForgetTheFreedFile) {
    ASSERT_TRUE(Start()) << Code_LastLoadError();
    WriteFile(file.Build());
    AudioGroup_SetThreadStarter(RefuseThread);
    ASSERT_TRUE(AudioGroup_LoadFile(1));
    Tick();
    AudioPlayParams play;
    // The voice loops, so it cannot end by itself, and its end must come from the unload.
    play.InitPlain(1, true, 1);
    const int32_t voice = Audio_PlaySound(play);
    ASSERT_GE(voice, kFirstVoiceId);
    audiotest::ConsoleCapture console;
    EXPECT_TRUE(AudioGroup_Unload(1));
    EXPECT_EQ(AudioGroup_Get(1)->state, 3);
    EXPECT_FALSE(AudioGroup_IsLoaded(1));
    EXPECT_FALSE(AudioGroup_Unload(1));
    int ticks = 0;
    // The counter equals the number of ticks run. The limit of 10 keeps a group that never falls
    // silent from hanging the test; the state check below then fails.
    for (; ticks < 10 && AudioGroup_Get(1)->state == 3; ++ticks) Tick(16);
    EXPECT_EQ(AudioGroup_Get(1)->state, 0);
    EXPECT_GE(ticks, 3) << "two ticks of fade, then the release is seen";
    EXPECT_FALSE(Audio_IsPlaying(voice));
    EXPECT_NE(console.Text().find("Audio group 1 -> Unloading...\n"), std::string::npos);
    EXPECT_NE(console.Text().find("Audio group 1 -> Unloaded\n"), std::string::npos);
    EXPECT_EQ(AudioGroup_Get(1)->fileData, nullptr);
    for (int32_t id : {1, 2}) {
        EXPECT_EQ(Audio_GetSound(id)->data, nullptr) << id;
        EXPECT_EQ(Audio_GetSound(id)->compressedData, nullptr) << id;
        EXPECT_EQ(Audio_GetSound(id)->alBuffer, -1) << id;
    }
    // Here 2 is a sound, not a voice. With its compressed data gone there is nothing to probe, so
    // the stored field is the answer.
    EXPECT_EQ(Audio_SoundLength(2), Audio_GetSound(2)->length);
    EXPECT_EQ(Audio_GetTrackPos(2), 0.0f);
    // Loaded again from a new file, the sounds point into it.
    ASSERT_TRUE(AudioGroup_LoadFile(1));
    Tick();
    EXPECT_TRUE(AudioGroup_IsLoaded(1));
    // The length is probed from the stream again, about 3 s, which shows that the sound has data
    // once more.
    EXPECT_GT(Audio_SoundLength(2), 2.9f);
    EXPECT_GT(Audio_GetSound(1)->alBuffer, 0);
}

TEST_F(AudioGroups, AGainRampMovesTheGroupsVoicesTickByTick) {
    ASSERT_TRUE(Start()) << Code_LastLoadError();
    WriteFile(file.Build());
    AudioGroup_SetThreadStarter(RefuseThread);
    ASSERT_TRUE(AudioGroup_LoadFile(1));
    Tick();
    AudioPlayParams music, base;
    // Sound 1 belongs to group 1 and sound 0 to group 0, so the second voice shows whether a ramp
    // leaks into another group.
    music.InitPlain(1, true, 1);
    base.InitPlain(0, true, 1);
    const int32_t inGroup = Audio_PlaySound(music), outside = Audio_PlaySound(base);
    ASSERT_GE(inGroup, kFirstVoiceId);
    ASSERT_GE(outside, kFirstVoiceId);
    // The ramp goes from 1 to 0 in 1000 ms: 0.75 after 250 ms and 0.5 after 500 ms. The last tick
    // brings the total to 1100 ms, past the end, where the gain must stop at 0 and not run on to
    // -0.1.
    Audio_GroupSetGain(1, 0.0f, 1000);
    Tick(250);
    EXPECT_NEAR(SourceGain(inGroup), 0.75f, 1e-4);
    EXPECT_NEAR(Audio_GroupGetGain(1), 0.75f, 1e-4);
    Tick(250);
    EXPECT_NEAR(SourceGain(inGroup), 0.5f, 1e-4);
    EXPECT_NEAR(SourceGain(outside), 1.0f, 1e-6) << "another group's voice";
    Tick(600);
    EXPECT_NEAR(SourceGain(inGroup), 0.0f, 1e-6);
    // The negative time counts as no ramp and the negative gain becomes 0. The group's gain is
    // read without a tick in between, so it must change within the call.
    Audio_GroupSetGain(1, -3.0f, -5);
    EXPECT_EQ(Audio_GroupGetGain(1), 0.0f) << "at once, never below 0";
    Audio_GroupSetGain(0, 0.5f, 0);
    // The group has its new gain already, but the tick is what carries it to the source.
    Tick();
    EXPECT_NEAR(SourceGain(outside), 0.5f, 1e-6) << "group 0 has a ramp too";
}

}  // namespace

}  // namespace Audio_Group_test
