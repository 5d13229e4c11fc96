// Sync groups on the engine with their passes on the main thread: the mix saturates, members wrap
// at their own lengths, a full group and a refused thread give -1, a stop closes the decoders and a
// replay counts one restart, the position divides by the first member's rate, the overlay panel, a
// destroyed stream a member still reads, an audio group a member plays from, a member that cannot
// open, and the built-ins.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Function/FunctionTestUtil.h"
#include "Files/Sound/AudioGroupFixture.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "Files/Sound/Audio_Buffer.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_SyncGroup.h"
#include "Files/Sound/OggTestUtil.h"
#include "Files/Sound/RecordingCanvas.h"

namespace Audio_SyncGroup_test {

namespace {

using namespace oggtest;

// Two kinds of check on the mixer: a table of small blocks picked for their edges, then one long
// ramped block compared with a plain loop that mixes one sample at a time.
TEST(SyncMix, SumsSaturateAndGainsRampAcrossTheBlock) {
    struct Case {
        std::vector<int16_t> out, in, expected;
        float g0, g1;
    };
    // The gain for sample i is g0 plus i times (g1 - g0) / count, so a block stops one step short
    // of g1: gains 0 to 1 over four samples use 0, 0.25, 0.5 and 0.75, which turns 1000 into 0,
    // 250, 500 and 750. In the last row 3.0e38 times 32767 overflows a float to infinity, and the
    // clamp must still bring that to 32767.
    const Case cases[] = {
        {{30000}, {30000}, {32767}, 1, 1},
        {{-30000}, {-30000}, {-32767}, 1, 1},
        {{-32768}, {0}, {-32767}, 1, 1},  // held to the symmetric range
        {{0, 0, 0, 0}, {1000, 1000, 1000, 1000}, {0, 250, 500, 750}, 0, 1},
        {{10, 10}, {-7, 7}, {6, 13}, 0.5f, 0.5f},  // 6.5 and 13.5, truncated
        {{5}, {32767}, {32767}, 3.0e38f, 3.0e38f},
    };
    for (const Case& c : cases) {
        // The mixer adds into its output buffer in place, so each case works on a copy and the
        // table keeps its starting values.
        std::vector<int16_t> out = c.out;
        SyncGroup_MixSamples(out.data(), c.in.data(), int32_t(c.in.size()), c.g0, c.g1);
        EXPECT_EQ(out, c.expected) << "first input " << c.in[0] << " gains " << c.g0 << " " << c.g1;
    }
    // A long block (the vectorised body and its tail) gives what one sample at a time gives.
    std::vector<int16_t> in(8195), out(8195, 20000), one(8195, 20000);
    // The step of 37 makes the input sweep the 16-bit range several times, starting at -32768, so
    // both clamps are reached. The length, 8195, is 8192 plus 3, which leaves a remainder for a
    // body that works in powers of two.
    for (size_t i = 0; i < in.size(); ++i) in[i] = int16_t(int32_t(i * 37 % 65536) - 32768);
    SyncGroup_MixSamples(out.data(), in.data(), int32_t(in.size()), 0.25f, 1.5f);
    const float step = (1.5f - 0.25f) / float(in.size());
    // The comparison is exact, so the mixer has to compute each gain from the index as done here;
    // adding the step up sample by sample could round differently. The buffer named one still
    // holds 20000 throughout, because the mixer was only given out.
    for (size_t i = 0; i < in.size(); ++i) {
        float v = (0.25f + step * float(i)) * float(in[i]) + float(one[i]);
        v = v > 32767 ? 32767 : v < -32767 ? -32767 : v;
        ASSERT_EQ(out[i], int16_t(v)) << i;
    }
}

// audioIndex picks an entry from the list of audio files handed to Start; the sound's own id is
// its place in the list of definitions.
kit::SoundDef Compressed(const std::string& name, int32_t audioIndex) {
    return {.name = name, .kind = kit::kSoundCompressed, .audioIndex = audioIndex};
}

Val Builtin(const char* name, std::vector<Val> args) { return BuiltinTest::CallWith(name, args); }

using audiotest::RecordingCanvas;

// Fixture for groups built from two compressed sounds of very different lengths. Tests ask for
// something through the Audio_ functions, run frames so that the passes carry it out, and then
// look at the group's record or at the rendered samples.
class SyncGroup : public OggGame {
protected:
    // short_mono.ogg (6615 frames) and mono22050.ogg (66150 frames), both mono at 22050 Hz.
    void StartTwo() {
        // The output is mono float at 22050 Hz, the rate of both files, so rendered samples can be
        // compared with decoded ones without resampling in between.
        Start({Compressed("snd_short", 0), Compressed("snd_long", 1)},
              {Fixture("short_mono.ogg"), Fixture("mono22050.ogg")}, AL_FORMAT_MONO_FLOAT32, 22050);
        Audio_Tick();
    }
    void TearDown() override {
        // The thread starter is global state, so it is cleared here and cannot carry over into the
        // next test.
        OggSyncGroups_SetThreadStarter(nullptr);
        OggGame::TearDown();
    }
    // Gives null once the group is destroyed or has ended by itself, so look the group up again
    // after frames that may have freed it rather than keeping the pointer.
    static COggSyncThread* G(int32_t index) { return OggSyncGroups_Get(index); }
};

TEST_F(SyncGroup, TwoMembersRenderTheirSumFromOneSource) {
    StartTwo();
    const int32_t g = Audio_CreateSyncGroup(false);
    ASSERT_EQ(g, 0);
    EXPECT_EQ(Audio_PlayInSyncGroup(g, 0), 0);
    EXPECT_EQ(Audio_PlayInSyncGroup(g, 1), 1);
    Audio_StartSyncGroup(g);
    EXPECT_TRUE(Audio_SyncGroupIsPlaying(g)) << "a play asked for counts as playing";
    // Frames run at 60 a second, so 30 of them give about 11025 samples, enough to contain the
    // stretch up to sample 6000 that is searched for below.
    const std::vector<float> rendered = Frames(30);
    const Decoded a = Reference(Fixture("short_mono.ogg")), b = Reference(Fixture("mono22050.ogg"));
    std::vector<int16_t> sum(b.samples);
    // Only the short file's 6615 samples are added; after them the sum is the long file alone. The
    // addition is done in int, so the clamp sees the true sum and not a wrapped 16-bit value.
    for (size_t i = 0; i < a.samples.size(); ++i) sum[i] = int16_t(std::clamp(sum[i] + a.samples[i], -32767, 32767));
    // From a little way in: the source's gain may still be ramping up over its first samples.
    const std::vector<int16_t> part(sum.begin() + 2000, sum.begin() + 6000);
    const long at = FindStart(rendered, part, 1);
    ASSERT_GE(at, 0) << "the two members, summed sample by sample";
    // The factor is 1/32768, the scale from 16-bit samples to float. Exact equality holds only if
    // the source plays at gain 1 with no resampling.
    for (size_t i = 0; i < part.size(); ++i)
        ASSERT_EQ(rendered[size_t(at) + i], float(part[i]) * 0.000030517578f) << i << " (direct: no panning)";
    EXPECT_TRUE(Audio_SyncGroupIsPlaying(g));
    EXPECT_FALSE(Audio_SyncGroupIsPaused(g));
    Audio_PauseSyncGroup(g);
    // The state is read and the silence recorded only after two frames, which give the pass time
    // to act on the request.
    Frames(2);
    EXPECT_TRUE(Audio_SyncGroupIsPaused(g));
    const std::vector<float> paused = Frames(3);
    EXPECT_TRUE(std::all_of(paused.begin(), paused.end(), [](float s) { return s == 0; }));
    Audio_ResumeSyncGroup(g);
    Frames(2);
    EXPECT_TRUE(Audio_SyncGroupIsPlaying(g));
}

TEST_F(SyncGroup, LoopingMembersWrapAtTheirOwnLengths) {
    StartTwo();
    const int32_t g = Audio_CreateSyncGroup(true);
    Audio_PlayInSyncGroup(g, 0);
    Audio_PlayInSyncGroup(g, 1);
    Audio_StartSyncGroup(g);
    // Four seconds at 22050 Hz are 88200 frames, against lengths of 66150 and 6615.
    Frames(240);  // four seconds: the long member wrapped once, the short one many times
    const COggSyncThread* group = G(g);
    const int64_t totals[2] = {6615, 66150};
    for (int i = 0; i < 2; ++i) {
        const SSyncMember& m = group->members[i];
        EXPECT_EQ(m.totalLength, totals[i]);
        const int64_t blocks = m.buffersPlayed + 1;  // the first block was decoded at the play
        // Nine blocks or more are needed to pass 66150. Without this check the modulo below could
        // hold for the long member without it ever having wrapped.
        EXPECT_GT(blocks * 8192, 66150);
        // Both members are fed whole blocks of 8192 frames and each wraps at its own length, which
        // keeps them in step. After 11 blocks, or 90112 frames, the short one would stand at 4117
        // and the long one at 23962.
        EXPECT_EQ(m.decodedPosition, blocks * 8192 % totals[i]) << "member " << i;
    }
    const int64_t position = G(g)->Position();
    // The group's position is that of the member decoded furthest, held to the longest member's
    // length. With 4117 and 23962 it is 23962.
    EXPECT_EQ(position, std::min<int64_t>(std::max(group->members[0].decodedPosition, group->members[1].decodedPosition),
                                          66150));
}

TEST_F(SyncGroup, TheThirtyThirdSoundIsRefusedAndTheGroupKeepsThirtyTwo) {
    StartTwo();
    audiotest::ConsoleCapture console;
    const int32_t g = Audio_CreateSyncGroup(false);
    // The same two sounds are added again and again: a repeated sound takes a slot of its own, and
    // the return value is that slot's index.
    for (int32_t i = 0; i < 32; ++i) ASSERT_EQ(Audio_PlayInSyncGroup(g, i % 2), i);
    EXPECT_EQ(Audio_PlayInSyncGroup(g, 0), -1) << "no member slot, not the capacity";
    EXPECT_EQ(G(g)->memberCount, 32);
    EXPECT_NE(console.Text().find("Too many sounds added to sync group, not adding this one.\n"), std::string::npos);
}

TEST_F(SyncGroup, AStopClosesTheDecodersAndTheReplayCountsOneRestart) {
    StartTwo();
    audiotest::ConsoleCapture console;
    const int32_t g = Audio_CreateSyncGroup(true);
    Audio_PlayInSyncGroup(g, 0);
    Audio_PlayInSyncGroup(g, 1);
    Audio_StartSyncGroup(g);
    Frames(5);
    Audio_StartSyncGroup(g);  // already playing: logged and dropped
    Frames(2);
    // The first and the last occurrence being the same place means the message was logged exactly
    // once. If it were missing, both searches would give npos and still compare equal, so the next
    // check is needed too.
    EXPECT_EQ(console.Text().find("OggSyncThread already playing, ignoring new play request\n"),
              console.Text().rfind("OggSyncThread already playing"));
    EXPECT_NE(console.Text().find("OggSyncThread already playing"), std::string::npos);
    EXPECT_TRUE(Audio_SyncGroupIsPlaying(g));
    // A play that was dropped must not count as a restart.
    EXPECT_EQ(G(g)->restartCount, 0);
    Audio_StopSyncGroup(g);
    Frames(2);
    EXPECT_FALSE(Audio_SyncGroupIsPlaying(g));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(G(g)->members[i].state, OGG_IDLE) << "decoder closed at the stop";
        EXPECT_EQ(G(g)->members[i].active, 0);
    }
    // The members stay in the group after a stop, so a second start opens their decoders again.
    // The count goes up once for the group, not once for each of its two members.
    Audio_StartSyncGroup(g);
    Frames(10);
    EXPECT_TRUE(Audio_SyncGroupIsPlaying(g));
    EXPECT_EQ(G(g)->restartCount, 1);
    EXPECT_EQ(G(g)->members[0].state, OGG_LOOPING);
}

// The track position is the group position plus the source's sample offset, divided by a rate. At
// offset 0 that is 6615 / 22050 = 0.3 seconds, or 0.15 with the fallback rate of 44100.
TEST_F(SyncGroup, ThePositionDividesByTheFirstMembersRateOr44100WithoutOne) {
    StartTwo();
    struct Case {
        bool emptyFirst;
        double rate;
    };
    for (const Case c : {Case{false, 22050}, Case{true, 44100}}) {
        const int32_t g = Audio_CreateSyncGroup(false);
        if (c.emptyFirst) {
            // A member without a sound takes slot 0, so the real sound lands in slot 1 and its
            // 22050 Hz is not used for the division.
            ASSERT_EQ(OggSyncGroup_AddSound(g, nullptr, nullptr), 0);
        }
        Audio_PlayInSyncGroup(g, 0);
        Audio_StartSyncGroup(g);
        Frame();  // the play pass: the short member decoded whole
        int32_t offset = 0;
        // No frame runs between this read and the track position check, so both work from the same
        // offset.
        alGetSourcei(G(g)->source, AL_SAMPLE_OFFSET, &offset);
        EXPECT_EQ(G(g)->Position(), 6615);
        EXPECT_FLOAT_EQ(Audio_SyncGroupGetTrackPos(g), float((6615.0 + offset) / c.rate)) << c.emptyFirst;
        Audio_DestroySyncGroup(g);
    }
    EXPECT_EQ(Audio_SyncGroupGetTrackPos(5), -1.0f);
}

TEST_F(SyncGroup, TheOverlayShowsTheChosenGroup) {
    StartTwo();
    const int32_t g = Audio_CreateSyncGroup(true);
    Audio_PlayInSyncGroup(g, 0);
    Audio_PlayInSyncGroup(g, 1);
    // Gain 0 on the long sound makes it the silent member, whose line changes colour once the
    // group plays.
    Audio_SoundGain(1, 0, 0);
    RecordingCanvas none;
    Audio_SetSyncGroupDebug(-1);
    Audio_DrawSyncGroupDebug(none);
    EXPECT_TRUE(none.calls.empty());

    Audio_SetSyncGroupDebug(g);
    RecordingCanvas idle;
    Audio_DrawSyncGroupDebug(idle);
    // Before the first play no member has been opened, so the lengths read 0, and with nothing
    // queued the panel has no bars, only text.
    const std::vector<std::string> before = {
        "text ff000000 ffffffff 10 100 Audio Sync Count 1 Debug 0, 2 channels, 0 fails",
        "text ff000000 ffffffff 10 120 0 buffers queued",
        "text ff000000 ff00ffff 10 140 Channel 0 : snd_short : 0 bytes 1 channels 22050 hz synclen 0 (0)",
        "text ff000000 ff00ffff 10 150 Channel 1 : snd_long : 0 bytes 1 channels 22050 hz synclen 0 (0)"};
    EXPECT_EQ(idle.calls, before);

    Audio_StartSyncGroup(g);
    Frame();
    RecordingCanvas playing;
    Audio_DrawSyncGroupDebug(playing);
    // Position and offset are read with no frame after the drawing, so they match the values that
    // were drawn.
    const int64_t position = G(g)->Position();
    int32_t offset = 0;
    alGetSourcei(G(g)->source, AL_SAMPLE_OFFSET, &offset);
    ASSERT_EQ(playing.calls.size(), 7u);
    EXPECT_EQ(playing.calls[1], "rect ffffffff 10 120 100 10");
    // The marker shows the play offset within a 100 pixel bar. A mono block of 8192 frames takes
    // 16384 bytes, so an offset of 4096 frames is 8192 bytes, half the bar, and lands at x = 60.
    EXPECT_EQ(playing.calls[2], "rect ff0000ff " + std::to_string(10 + offset * 2 * 100 / 16384) + " 120 1 10");
    EXPECT_EQ(playing.calls[3], "rect ffffffff 115 120 100 10");
    EXPECT_EQ(playing.calls[4], "text ff000000 ffffffff 10 120 2 buffers queued");
    // The number in brackets is the group position modulo this member's own length. At position
    // 16384 the short member shows 3154 and the long one 16384.
    EXPECT_EQ(playing.calls[5], "text ff000000 ff00ff00 10 140 Channel 0 : snd_short : 6615 bytes 1 channels 22050 hz "
                                "synclen 6615 (" + std::to_string(position % 6615) + ")");
    EXPECT_EQ(playing.calls[6], "text ff000000 ff0000ff 10 150 Channel 1 : snd_long : 66150 bytes 1 channels 22050 hz "
                                "synclen 66150 (" + std::to_string(position % 66150) + ")")
        << "a silent member is drawn in the other colour";

    // No group has index 7, so only the line with the count is drawn, and that count still
    // includes the live group.
    Audio_SetSyncGroupDebug(7);
    RecordingCanvas invalid;
    Audio_DrawSyncGroupDebug(invalid);
    EXPECT_EQ(invalid.calls, std::vector<std::string>{"text ff000000 ffffffff 10 100 Audio Sync Count 1"});
    Audio_SetSyncGroupDebug(-1);
}

TEST_F(SyncGroup, TheDebugSettersEachReplaceTheWholeFlagsWord) {
    StartTwo();
    // The flags word is global, so its value is kept here and put back at the end for the tests
    // that follow.
    const int32_t keep = GR_DebugOverlayFlags;
    // Starting from an unrelated flag shows that the setters assign the word instead of adding a
    // bit: the bars flag has to be gone after the first call.
    GR_DebugOverlayFlags = GR_OVERLAY_BARS;
    Audio_SetSyncGroupDebug(0);
    EXPECT_EQ(GR_DebugOverlayFlags, GR_OVERLAY_SYNC_GROUPS);
    Builtin("audio_debug", {Val::Real(1)});
    EXPECT_EQ(GR_DebugOverlayFlags, GR_OVERLAY_AUDIO) << "audio_debug(true) clears the sync flag";
    Builtin("audio_sync_group_debug", {Val::Real(0)});
    EXPECT_EQ(GR_DebugOverlayFlags, GR_OVERLAY_SYNC_GROUPS) << "and the reverse";
    Builtin("audio_sync_group_debug", {Val::Real(-1)});
    EXPECT_EQ(GR_DebugOverlayFlags, 0);
    GR_DebugOverlayFlags = keep;
}

// A stream destroyed while a member of a playing group reads it stays until the group is gone
// (the member reads its gain every frame: ASan sees a record freed early).
TEST_F(SyncGroup, ADestroyedStreamStaysWhileAMemberReadsIt) {
    StartTwo();
    // The record is built by hand with its own copies of the strings. The test never deletes it:
    // after Audio_AddStream the stream table holds it, and the slot is emptied only when no member
    // uses it.
    auto* stream = new CSoundAsset;
    stream->streamed = stream->compressed = 1;
    stream->fileName = pz_strdup("mono22050.ogg");
    stream->filePath = pz_strdup(FixturePath("mono22050.ogg").c_str());
    const int32_t id = Audio_AddStream(stream);
    const int32_t g = Audio_CreateSyncGroup(true);
    ASSERT_EQ(Audio_PlayInSyncGroup(g, id), 0);
    Audio_StartSyncGroup(g);
    Frames(3);
    // Success is reported at once even though the record has to wait for the group.
    EXPECT_EQ(Audio_DestroyStream(id), 1);
    Frames(10);
    // Stream ids start at kAudioStreamBase, so the table slot is the id less that base.
    const size_t slot = size_t(id - kAudioStreamBase);
    EXPECT_EQ(Audio_StreamTable()[slot], stream) << "a member still uses it";
    EXPECT_TRUE(Audio_SyncGroupIsPlaying(g));
    Audio_DestroySyncGroup(g);
    // Destroying the group only ends the last use; the record itself goes in the update of a
    // following frame.
    Frame();
    EXPECT_EQ(Audio_StreamTable()[slot], nullptr) << "freed once no member uses it";
}

// A member that cannot open its sound finishes the group: the next update prints why and frees it.
TEST_F(SyncGroup, AMemberThatCannotOpenFinishesTheGroup) {
    StartTwo();
    audiotest::ConsoleCapture console;
    auto* stream = new CSoundAsset;
    stream->streamed = stream->compressed = 1;
    stream->fileName = pz_strdup("gone.ogg");
    stream->filePath = pz_strdup("/nonexistent/gone.ogg");
    stream->sampleRate = 22050;
    const int32_t id = Audio_AddStream(stream);
    const int32_t g = Audio_CreateSyncGroup(false);
    Audio_PlayInSyncGroup(g, 0);
    // Joining works with a bad path because the file is opened only once the group plays. The
    // failure therefore shows up in the frames after the start.
    ASSERT_EQ(Audio_PlayInSyncGroup(g, id), 1);
    Audio_StartSyncGroup(g);
    Frames(3);
    // One member that fails takes the whole group with it, including snd_short, which could have
    // played.
    EXPECT_EQ(G(g), nullptr);
    EXPECT_NE(console.Text().find("Error (thread index 0): failed to open stream file!"), std::string::npos)
        << console.Text();
}

// A member decodes straight from its audio group's file: the group unloads only once the member has
// stopped, and a later play finds no data (the sounds forgot the freed file) and ends the group
// instead of reading freed bytes (ASan).
class SyncGroupOfAudioGroup : public audiotest::AudioGroupFixture {
protected:
    void TearDown() override {
        OggAudio_SetMainThreadDecoding(false);
        AudioGroupFixture::TearDown();
    }
    // Audio group 1 loaded, decoding on the main thread.
    void LoadGroupOne() {
        OggAudio_SetMainThreadDecoding(true);
        // A fatal assertion here leaves only this helper, so the tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(Start()) << Code_LastLoadError();
        WriteFile(file.Build());
        AudioGroup_SetThreadStarter(audiotest::RefuseThread);
        ASSERT_TRUE(AudioGroup_LoadFile(1));
        Tick();
    }
};

TEST_F(SyncGroupOfAudioGroup, TheGroupFileStaysWhileAMemberPlaysFromIt) {
    ASSERT_NO_FATAL_FAILURE(LoadGroupOne());
    const int32_t g = Audio_CreateSyncGroup(true);
    ASSERT_EQ(Audio_PlayInSyncGroup(g, 2), 0);
    Audio_StartSyncGroup(g);
    Tick(20);
    ASSERT_EQ(OggSyncGroups_Get(g)->Position(), 16384) << "two blocks decoded at the play";
    // The unload is accepted at once but carried out later: the state stays 3 while a member reads
    // the file and becomes 0 when the unload is done.
    EXPECT_TRUE(AudioGroup_Unload(1));
    for (int i = 0; i < 5; ++i) Tick(20);
    EXPECT_EQ(AudioGroup_Get(1)->state, 3) << "a member still decodes from the file";
    audiotest::ConsoleCapture console;
    // The stop closes the member's decoder, which is what lets the waiting unload go through.
    Audio_StopSyncGroup(g);
    Tick(20);
    Tick(20);
    EXPECT_EQ(AudioGroup_Get(1)->state, 0);
    // The group and its member still exist, but the data behind sound 2 is gone. Opening it fails,
    // and that ends the group.
    Audio_StartSyncGroup(g);
    Tick(20);
    Tick(20);
    EXPECT_EQ(OggSyncGroups_Get(g), nullptr);
    EXPECT_NE(console.Text().find("failed to open stream file!"), std::string::npos) << console.Text();
}

// A play asked while the group already plays is dropped, and the members it marked as reading
// (here one added after the first play, never opened) read nothing: the audio group still unloads.
TEST_F(SyncGroupOfAudioGroup, AnIgnoredReplayLeavesNoMemberMarkedAsReading) {
    ASSERT_NO_FATAL_FAILURE(LoadGroupOne());
    // The group is kept playing by a stream with a file of its own, so the member added later is
    // the only one that could hold audio group 1.
    auto* stream = new CSoundAsset;
    stream->streamed = stream->compressed = 1;
    stream->fileName = pz_strdup("mono22050.ogg");
    stream->filePath = pz_strdup(oggtest::FixturePath("mono22050.ogg").c_str());
    const int32_t id = Audio_AddStream(stream);
    const int32_t g = Audio_CreateSyncGroup(true);
    ASSERT_EQ(Audio_PlayInSyncGroup(g, id), 0);
    Audio_StartSyncGroup(g);
    Tick(20);
    Tick(20);
    ASSERT_TRUE(Audio_SyncGroupIsPlaying(g));
    ASSERT_EQ(Audio_PlayInSyncGroup(g, 2), 1) << "joins at the next play";
    Audio_StartSyncGroup(g);  // dropped: already playing
    Tick(20);
    Tick(20);
    EXPECT_TRUE(AudioGroup_Unload(1));
    for (int i = 0; i < 10; ++i) Tick(20);
    // If the dropped play had left the second member marked as reading, the unload would still be
    // waiting after these ten ticks.
    EXPECT_EQ(AudioGroup_Get(1)->state, 0) << "no open member reads the file, yet the unload waits";
    Audio_DestroySyncGroup(g);
}

TEST_F(SyncGroup, TheBuiltIns) {
    StartTwo();
    audiotest::ConsoleCapture console;
    struct Case {
        const char* name;
        int32_t argc;
        std::vector<Val> args;
        double result;
    };
    // The rows are one script on group 0 and depend on their order. No frame runs between them, so
    // the results are those right after each request: playing reads 1 as soon as a start is asked
    // for, and paused as soon as a pause is.
    const std::vector<Case> cases = {
        {"audio_create_sync_group", 1, {Val::Real(1)}, 0},
        {"audio_play_in_sync_group", 4, {Val::Real(0), Val::Real(0), Val::Real(0), Val::Real(0)}, 0},
        {"audio_play_in_sync_group", 4, {Val::Real(0), Val::Real(55)}, -1},
        {"audio_sync_group_is_playing", 1, {Val::Real(0)}, 0},
        {"audio_start_sync_group", 1, {Val::Real(0)}, 0},
        {"audio_sync_group_is_playing", 1, {Val::Real(0)}, 1},
        {"audio_pause_sync_group", 1, {Val::Real(0)}, 0},
        {"audio_sync_group_is_paused", 1, {Val::Real(0)}, 1},
        {"audio_resume_sync_group", 1, {Val::Real(0)}, 0},
        {"audio_stop_sync_group", 1, {Val::Real(0)}, 0},
        {"audio_sync_group_get_track_pos", 1, {Val::Real(0)}, 0},
        {"audio_sync_group_get_track_pos", 1, {Val::Real(9)}, -1},
        {"audio_sync_group_debug", 1, {Val::Real(-1)}, 0},
        {"audio_destroy_sync_group", 1, {Val::Real(0)}, 0},
        {"audio_sync_group_is_playing", 1, {Val::Real(0)}, 0},
        {"audio_destroy_sync_group", 1, {Val::Real(0)}, 0},
        {"audio_start_sync_group", 1, {Val::Real(3)}, 0},
    };
    for (const Case& c : cases) {
        const int32_t index = Function_Find(c.name);
        ASSERT_GE(index, 0) << c.name;
        // argc is the registered number of arguments. A row may pass fewer values, as the one for
        // sound 55 does with two of four.
        EXPECT_EQ(g_pBuiltins[index].argc, c.argc) << c.name;
        const Val result = Builtin(c.name, c.args);
        EXPECT_EQ(result.Real(), c.result) << c.name;
    }
    EXPECT_NE(console.Text().find("Error: no sound exists for soundid 55\n"), std::string::npos);
    EXPECT_EQ(console.Text().find("not yet available"), std::string::npos);
}

TEST_F(SyncGroup, PlayInSyncGroupRefusesWhatItCannotPlay) {
    Start({{.name = "snd_wav", .kind = kit::kSoundWav, .audioIndex = 0}, Compressed("snd_ogg", 1)},
          {kit::WavFile(1, 16, 22050, kit::Samples16(std::vector<int16_t>(100, 5))), Fixture("short_mono.ogg")},
          AL_FORMAT_MONO_FLOAT32, 22050);
    audiotest::ConsoleCapture console;
    const int32_t g = Audio_CreateSyncGroup(false);
    EXPECT_EQ(Audio_PlayInSyncGroup(g, 0), -1);
    EXPECT_NE(console.Text().find("Error: cannot play uncompressed sounds in a sync group\n"), std::string::npos);
    // The refused sound took no slot, so the first accepted one gets slot 0.
    EXPECT_EQ(Audio_PlayInSyncGroup(g, 1), 0);
    EXPECT_EQ(Audio_PlayInSyncGroup(g + 1, 1), -1) << "no such group";
}


// A built-in that found a sync group holds it: script it runs destroys the group at once (its thread,
// source and members go, the index names nothing) but the record stays until the built-in returns.
TEST_F(SyncGroup, AGroupDestroyedUnderABuiltinThatFoundItGoesWhenTheBuiltinReturns) {
    StartTwo();
    const int32_t g = Audio_CreateSyncGroup(false);
    ASSERT_EQ(Audio_PlayInSyncGroup(g, 0), 0);
    {
        BuiltinGuard running;
        // This pointer may be read after the destroy only because the guard is still in scope; it
        // must not be used once the block ends.
        COggSyncThread* found = G(g);
        ASSERT_NE(found, nullptr);
        Audio_DestroySyncGroup(g);
        EXPECT_EQ(G(g), nullptr) << "the index names nothing at once";
        EXPECT_EQ(Guard_Pending(), 1);
        EXPECT_FALSE(found->started) << "shut down at once";
        EXPECT_EQ(found->memberCount, 1) << "and still readable";
        EXPECT_EQ(Audio_CreateSyncGroup(false), g) << "its index may be taken again";
    }
    // Leaving the block released the guard, and with it the record that was held back.
    EXPECT_EQ(Guard_Pending(), 0);
    // The new group took the old one's index, so the delayed release must free the old record
    // itself and not whatever the index now names.
    EXPECT_NE(G(g), nullptr) << "the new group lives on";
}

}  // namespace

}  // namespace Audio_SyncGroup_test
