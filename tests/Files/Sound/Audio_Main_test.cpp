// The audio engine's life (sound off, -noaudio, the source pool, the channel count, a second game
// in one process) and the sound assets read from kit-built packages through the runner's chunk
// pass, including damaged records.
#include "Files/Code/Code_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/RunnerTestUtil.h"
#include "Files/Sound/AudioTestUtil.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sound/Audio_Main.h"

namespace Audio_Main_test {

namespace {

// Engine flags as a game sets them, restored afterwards.
struct AudioSwitches {
    // Both flags are saved in the initialiser list, before the body overwrites them. The factory
    // is set to null so that a device factory given by an earlier test does not carry over into
    // this one.
    AudioSwitches(bool enabled, bool noAudio) : keepEnabled(g_Options.newAudio), keepOff(g_CommandLine.audioOff) {
        g_Options.newAudio = enabled;
        g_CommandLine.audioOff = noAudio;
        alcSetPlatformDeviceFactory(nullptr);
    }
    // The engine quits first, while the flags are still the ones it was started with, and only
    // then do the old values return. A failed ASSERT leaves the test early, but this still runs,
    // so the next test starts without an engine.
    ~AudioSwitches() {
        Audio_Quit();
        g_Options.newAudio = keepEnabled;
        g_CommandLine.audioOff = keepOff;
    }
    bool keepEnabled, keepOff;
};

TEST(AudioEngine, NoAudioOrSoundOffMakesNoDeviceAndLeavesTheTickInert) {
    // Each pass blocks sound through one switch alone: first -noaudio with sound on in the
    // options, then sound off in the options without -noaudio.
    for (bool noAudio : {true, false}) {
        AudioSwitches switches(/*enabled=*/noAudio, noAudio);
        Audio_Init();
        EXPECT_FALSE(Audio_GetSystem());
        EXPECT_EQ(alcGetCurrentContext(), nullptr);
        EXPECT_EQ(Audio_GetSourceCount(), 0);
        // The tick must be harmless with no context to mix for. It leaves the tick time at 0,
        // which is how the other tests here tell a tick that did nothing from one that ran.
        Audio_Tick();
        EXPECT_EQ(g_AudioTickTime.load(), 0);
        // With no engine the request is dropped: the pool stays at 0 and does not grow to 8. The
        // rate and channel getters still answer, with 48000 and 2, so callers need no check for a
        // missing device.
        Audio_SetChannelCount(8);
        EXPECT_EQ(Audio_GetSourceCount(), 0);
        EXPECT_EQ(Audio_GetOutputSampleRate(), 48000);
        EXPECT_EQ(Audio_GetOutputChannels(), 2);
    }
}

TEST(AudioEngine, StartsWith128SourcesAndAgainInASecondGame) {
    // The switches object lives for one pass, so its destructor shuts the engine down between the
    // games and the second Audio_Init has to build everything again.
    for (int game = 0; game < 2; ++game) {
        AudioSwitches switches(true, false);
        Audio_Init();
        // An ASSERT, because the checks below read through the context pointer.
        ASSERT_NE(alcGetCurrentContext(), nullptr) << "game " << game;
        EXPECT_NE(alcGetContextsDevice(alcGetCurrentContext()), nullptr);
        EXPECT_TRUE(Audio_GetSystem());
        EXPECT_EQ(Audio_GetSourceCount(), 128) << "game " << game;
        EXPECT_EQ(Audio_GetVoiceLimit(), 128);
        EXPECT_EQ(alcGetCurrentContext()->distanceModel, AL_INVERSE_DISTANCE);
        // OpenAL's own default for the listener's "at" vector is (0, 0, -1), so a z of 1 shows
        // that the engine has set the orientation itself.
        EXPECT_EQ(alcGetCurrentContext()->listenerAt[2], 1.0f);
        // 0 is never the name of an OpenAL source, so a zero here would be a pool slot that was
        // not generated.
        for (int32_t i = 0; i < 128; ++i) ASSERT_NE(Audio_GetSourceName(i), 0);
        Audio_Tick();
        EXPECT_NE(g_AudioTickTime.load(), 0);
        EXPECT_NE(g_AudioLastMixTime.load(), 0);
        // A second call of the one-time set-up answers no and opens nothing.
        EXPECT_FALSE(alInitDefaultDevice(nullptr, nullptr));
    }
    // Checked outside the loop, after the second pass's destructor has run: quitting must leave no
    // current context behind.
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
}

TEST(AudioEngine, ChannelCountRoundsAndRebuildsThePool) {
    AudioSwitches switches(true, false);
    Audio_Init();
    // In the positive rows the pool gets the request plus its remainder by 4: 3 gives 3 + 3 = 6, 7
    // gives 10, 5 gives 6, 6 gives 8, and 4 and 128 stay as they are. A negative request ends at
    // the minimum of 2.
    struct Row {
        int32_t asked, sources;
    } rows[] = {{1, 2}, {3, 6}, {7, 10}, {5, 6}, {4, 4}, {6, 8}, {128, 128}, {-3, 2}};
    // The order of the rows matters. Every row must ask for a pool of another size than the row
    // before left, starting from 128, because an unchanged count logs nothing and the console
    // check would then fail.
    for (const Row& row : rows) {
        // A new capture for each row, so the text compared below holds this row's output alone.
        audiotest::ConsoleCapture console;
        Audio_SetChannelCount(row.asked);
        EXPECT_EQ(Audio_GetSourceCount(), row.sources) << row.asked;
        EXPECT_EQ(Audio_GetVoiceLimit(), row.sources) << row.asked;
        EXPECT_EQ(console.Text(), "Audio setting channel count to " + std::to_string(row.sources) + "\n") << row.asked;
    }
    audiotest::ConsoleCapture console;
    Audio_SetChannelCount(1);  // 2, the current count
    EXPECT_EQ(console.Text(), "") << "the same count changes nothing and logs nothing";
    EXPECT_EQ(Audio_GetSourceCount(), 2);
}

// Counts past the supported maximum are clamped with a line saying so; the rounding is done in 64
// bits, so INT32_MAX neither overflows nor asks for a pool the size of memory.
TEST(AudioEngine, ChannelCountIsClampedToTheSupportedMaximum) {
    AudioSwitches switches(true, false);
    Audio_Init();
    // This line follows the constant, but the notices in the rows spell out 1024 and the rounded
    // counts. Changing kMaxAudioChannels means changing those texts too.
    const std::string clamped = "Audio setting channel count to " + std::to_string(kMaxAudioChannels) + "\n";
    // The notice quotes the count after rounding, not the one asked for: 1023 becomes 1023 + 3 =
    // 1026, and INT32_MAX becomes 2147483650, which no longer fits in 32 bits. The rows run in
    // order: asking for the maximum prints nothing only because the row before it already left the
    // pool at that size.
    struct Row {
        int32_t asked;
        int32_t sources;
        // All that the call may print, compared as a whole; empty when the count stays the same.
        std::string console;
    } rows[] = {
        {INT32_MAX, kMaxAudioChannels,
         "Audio channel count 2147483650 is more than the 1024 supported: using 1024\n" + clamped},
        {0, 2, "Audio setting channel count to 2\n"},
        {1000000, kMaxAudioChannels, "Audio channel count 1000000 is more than the 1024 supported: using 1024\n" + clamped},
        {-1, 2, "Audio setting channel count to 2\n"},
        {kMaxAudioChannels - 1, kMaxAudioChannels,
         "Audio channel count 1026 is more than the 1024 supported: using 1024\n" + clamped},
        {kMaxAudioChannels, kMaxAudioChannels, ""},
        {INT32_MIN, 2, "Audio setting channel count to 2\n"},
    };
    for (const Row& row : rows) {
        audiotest::ConsoleCapture console;
        Audio_SetChannelCount(row.asked);
        EXPECT_EQ(Audio_GetSourceCount(), row.sources) << row.asked;
        EXPECT_EQ(Audio_GetVoiceLimit(), row.sources) << row.asked;
        EXPECT_EQ(console.Text(), row.console) << row.asked;
    }
}

TEST(AudioEngine, SuspendStopsTheTickUntilResumed) {
    AudioSwitches switches(true, false);
    Audio_Init();
    Audio_Suspend();
    // Cleared by hand, so that a time left by anything earlier cannot pass for a tick made during
    // the suspension.
    g_AudioTickTime = 0;
    Audio_Tick();
    EXPECT_EQ(g_AudioTickTime.load(), 0);
    Audio_Resume();
    Audio_Tick();
    EXPECT_NE(g_AudioTickTime.load(), 0);
}

TEST(AudioEngine, ALErrorsAreLoggedWithWhereTheyHappened) {
    AudioSwitches switches(true, false);
    Audio_Init();
    audiotest::ConsoleCapture console;
    // A gain below zero is outside OpenAL's range, so the call raises AL_INVALID_VALUE, 0xA003,
    // which the log prints in decimal as 40963.
    alSourcef(Audio_GetSourceName(0), AL_GAIN, -1);
    EXPECT_EQ(Audio_CheckALError("Testing"), AL_INVALID_VALUE);
    // 0x1234 names no listener property, which raises AL_INVALID_ENUM, 0xA002 or 40962. OpenAL
    // keeps the first error until it is read, so seeing this one also shows that the check before
    // it cleared its own.
    alListenerf(0x1234, 1);
    EXPECT_EQ(Audio_CheckALError(nullptr), AL_INVALID_ENUM);
    // With a null place the line ends after the number, without empty brackets.
    EXPECT_EQ(console.Text(), "OpenAL error: 40963 (Testing)\nOpenAL error: 40962\n");
}

// ---- Sound assets through the chunk pass -----------------------------------------------------------

class SoundAssets : public runtest::RunnerFixture {
protected:
    // The old -noaudio flag is saved before it is cleared, so every test starts with audio
    // allowed. A test that wants it off sets the flag itself before loading.
    void SetUp() override {
        RunnerFixture::SetUp();
        alcSetPlatformDeviceFactory(nullptr);
        keepOff = g_CommandLine.audioOff;
        g_CommandLine.audioOff = false;
        package = kit::SingleRoomGame("");
        package.options->flags = 4;  // sound on
    }
    // The base fixture tears down while the flag still has the test's value; the saved value goes
    // back last.
    void TearDown() override {
        RunnerFixture::TearDown();
        g_CommandLine.audioOff = keepOff;
    }
    // Loads the package and, with prepare, starts the engine and makes the AL buffers.
    bool LoadAndPrepare(bool prepare = true) {
        // A failed load returns before the engine is started, and the caller prints the load
        // error.
        if (!Load(package)) return false;
        if (prepare) {
            // The engine must be up before the sounds are prepared, since AL buffers can only be
            // made with a current context.
            Audio_Init();
            Audio_Prepare();
        }
        return true;
    }
    // Four 16-bit mono samples, enough to give a sound a real AL buffer.
    static std::vector<uint8_t> Wav() { return kit::WavFile(1, 16, 44100, kit::Samples16({1, 2, 3, 4})); }

    // Tests fill in the sounds, groups and audio entries before they load it.
    kit::Package package;
    bool keepOff = false;
};

TEST_F(SoundAssets, SlotsNamesAndLookUps) {
    package.sounds = {{.absent = true}, {.name = "snd_a"}, {.name = "snd_dup", .audioIndex = 1},
                      {.name = "snd_dup", .file = "dup.wav"}, {.name = "snd_far", .audioIndex = 9}};
    package.audio = {Wav(), Wav()};
    ASSERT_TRUE(LoadAndPrepare()) << Code_LastLoadError();
    // The absent record keeps its slot: five are counted and index 0 answers null, so the later
    // sounds keep their indexes.
    EXPECT_EQ(Audio_SoundCount(), 5);
    EXPECT_EQ(Audio_GetSound(0), nullptr);
    EXPECT_EQ(Audio_GetSoundName(0), nullptr);
    EXPECT_EQ(Audio_Find("snd_a"), 1);
    EXPECT_EQ(Audio_Find("snd_dup"), 3) << "the higher index of two equal names";
    EXPECT_EQ(Audio_Find("snd_none"), -1);
    EXPECT_EQ(Audio_GetSound(5), nullptr) << "the id at the count";
    EXPECT_EQ(Audio_GetSound(-1), nullptr);
    EXPECT_EQ(Audio_GetSound(100000), nullptr);
    EXPECT_STREQ(Audio_GetSound(3)->fileName, "dup.wav");
    EXPECT_EQ(Audio_GetSound(1)->fileName, nullptr);
    EXPECT_NE(Audio_GetSound(1)->data, nullptr);
    EXPECT_EQ(Audio_GetSound(4)->data, nullptr) << "an audio index at or past the entry count";
    // Sounds 1 and 2 use separate audio entries with the same bytes, and each must still get a
    // buffer of its own.
    EXPECT_GT(Audio_GetSound(1)->alBuffer, 0);
    EXPECT_GT(Audio_GetSound(2)->alBuffer, 0);
    EXPECT_NE(Audio_GetSound(1)->alBuffer, Audio_GetSound(2)->alBuffer);
    EXPECT_STREQ(Audio_GetName(1), "snd_a");
    // For the absent slot this look-up gives a printable placeholder, where Audio_GetSoundName
    // gives null. The same placeholder answers an unused voice id and an index past the sounds.
    EXPECT_STREQ(Audio_GetName(0), "<undefined>");
    EXPECT_STREQ(Audio_GetName(400001), "<undefined>") << "no voice has that id";
    EXPECT_STREQ(Audio_GetName(77), "<undefined>");
    // Streams answer to their id until destroyed.
    auto* stream = new CSoundAsset;
    // Stream ids start at 300000, well clear of the sound indexes, and Audio_GetSound resolves
    // both kinds.
    const int32_t id = Audio_AddStream(stream);
    EXPECT_EQ(id, 300000);
    EXPECT_EQ(Audio_GetSound(id), stream);
    // The flag alone hides the stream from look-ups; nothing has been removed from a list at this
    // point.
    stream->destroyed = 1;
    EXPECT_EQ(Audio_GetSound(id), nullptr);
    EXPECT_EQ(Audio_GetSound(id + 1), nullptr);
}

TEST_F(SoundAssets, KindsSetTheFlags) {
    // Only 5 and 100 give a streamed sound, 102 one that is just compressed, and 103 one decoded
    // at load. The values around them, -2, 0, 101 and 104, set no flag at all.
    struct Row {
        int32_t kind;
        uint8_t streamed, compressed, decompress;
    } rows[] = {{0, 0, 0, 0},   {-2, 0, 0, 0},  {5, 1, 1, 0},   {100, 1, 1, 0},
                {101, 0, 0, 0}, {102, 0, 1, 0}, {103, 0, 0, 1}, {104, 0, 0, 0}};
    // The sounds go in row by row, so a sound's index is also its row's index in the loop below.
    for (const Row& row : rows) package.sounds.push_back({.name = "k" + std::to_string(row.kind), .kind = row.kind});
    // Loaded without preparing: the flags and defaults come from the records alone, and no buffer
    // exists yet.
    ASSERT_TRUE(LoadAndPrepare(false)) << Code_LastLoadError();
    for (size_t i = 0; i < std::size(rows); ++i) {
        const CSoundAsset* s = Audio_GetSound(int32_t(i));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->streamed, rows[i].streamed) << rows[i].kind;
        EXPECT_EQ(s->compressed, rows[i].compressed) << rows[i].kind;
        EXPECT_EQ(s->decompressOnLoad, rows[i].decompress) << rows[i].kind;
        EXPECT_EQ(s->alBuffer, 0);
        EXPECT_EQ(s->pitch, 1.0f);
        EXPECT_EQ(s->length, -1.0f);
    }
}

TEST_F(SoundAssets, VolumeIsTheInitialGain) {
    package.sounds = {{.name = "soft", .volume = 0.25f}};
    ASSERT_TRUE(LoadAndPrepare(false));
    EXPECT_EQ(Audio_GetSound(0)->gain.value, 0.25f);
}

TEST_F(SoundAssets, WithoutGroupsEverySoundIsInGroupZeroWithPackageData) {
    package.sounds = {{.name = "a", .group = 3}, {.name = "b", .group = 0, .audioIndex = 1}};
    package.audio = {Wav(), std::nullopt};
    // The package names no groups, so the 3 in the first sound's record is replaced by 0 and its
    // data is still found in the package.
    ASSERT_TRUE(LoadAndPrepare()) << Code_LastLoadError();
    EXPECT_EQ(Audio_GetSound(0)->group, 0);
    EXPECT_NE(Audio_GetSound(0)->data, nullptr);
    EXPECT_EQ(Audio_GetSound(1)->data, nullptr) << "entry offset 0: no data";
    EXPECT_EQ(AudioGroup_Count(), 0);
}

TEST_F(SoundAssets, GroupsKeepTheirSoundsDataApart) {
    package.audioGroups = {"audiogroup_default", "music"};
    package.sounds = {{.name = "a", .group = 0}, {.name = "b", .group = 1, .audioIndex = 1}};
    package.audio = {Wav(), Wav()};
    // Both sounds have bytes in the package built here, but only group 0 may take them from it.
    ASSERT_TRUE(LoadAndPrepare()) << Code_LastLoadError();
    EXPECT_EQ(AudioGroup_Count(), 2);
    EXPECT_STREQ(AudioGroup_GetName(1), "music");
    EXPECT_NE(Audio_GetSound(0)->data, nullptr);
    EXPECT_GT(Audio_GetSound(0)->alBuffer, 0);
    EXPECT_EQ(Audio_GetSound(1)->group, 1);
    EXPECT_EQ(Audio_GetSound(1)->data, nullptr) << "group 1's data comes from its group file";
}

TEST_F(SoundAssets, ABadWavLeavesTheSoundWithoutABuffer) {
    std::vector<uint8_t> truncated = Wav();
    // In the usual WAV layout the format fields fill bytes 20 to 35, so a cut at 30 goes through
    // the middle of them.
    truncated.resize(30);
    package.sounds = {{.name = "cut"}, {.name = "ok", .audioIndex = 1}};
    package.audio = {truncated, Wav()};
    // One unreadable sound does not fail the load; it costs only its own buffer, and the next
    // sound still gets one.
    ASSERT_TRUE(LoadAndPrepare()) << Code_LastLoadError();
    EXPECT_EQ(Audio_GetSound(0)->alBuffer, 0);
    EXPECT_GT(Audio_GetSound(1)->alBuffer, 0);
}

TEST_F(SoundAssets, NoAudioReadsTheRecordsButMakesNoBuffers) {
    // Set after SetUp has cleared it and before the load; TearDown restores the earlier value.
    g_CommandLine.audioOff = true;
    package.sounds = {{.name = "a"}};
    package.audio = {Wav()};
    ASSERT_TRUE(LoadAndPrepare());
    EXPECT_EQ(Audio_Find("a"), 0);
    EXPECT_EQ(Audio_GetSound(0)->alBuffer, 0);
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
}

TEST_F(SoundAssets, DamagedChunksFailTheLoadNamingTheSound) {
    struct Row {
        const char* what;
        // Changes the built bytes in place, using the offsets that Build noted in the layout.
        std::function<void(std::vector<uint8_t>&, const kit::Package::Layout&)> damage;
        // A part of the load error that must appear, naming the chunk or the sound at fault.
        const char* message;
    } rows[] = {
        {"a record past the end",
         [](std::vector<uint8_t>& b, const kit::Package::Layout& l) {
             // The offset itself lies inside the package, but only 8 bytes follow it, too few for
             // a record. The chunk holds a count and then one 4-byte offset per sound, so +8 is
             // the entry of sound 1.
             const uint32_t x = uint32_t(b.size() - 8);
             std::memcpy(&b[l.chunk[kit::Package::kSOND] + 8], &x, 4);
         },
         "SOND (sound 1): offset"},
        {"a name offset past the end",
         [](std::vector<uint8_t>& b, const kit::Package::Layout& l) {
             // The name's offset is the first field of the sound's record.
             const uint32_t x = 0xFFFFFF00u;
             std::memcpy(&b[l.sound[0]], &x, 4);
         },
         "SOND (sound 0): the sound's name"},
        {"a sound count past the chunk",
         [](std::vector<uint8_t>& b, const kit::Package::Layout& l) {
             // At 4 bytes an offset this count needs exactly 2^32 bytes, which is 0 in 32-bit
             // arithmetic, so a size check done in 32 bits would let it through.
             const uint32_t x = 0x40000000u;
             std::memcpy(&b[l.chunk[kit::Package::kSOND]], &x, 4);
         },
         "SOND"},
        {"an audio entry longer than the package",
         [](std::vector<uint8_t>& b, const kit::Package::Layout& l) {
             // The length is still positive as a signed 32-bit number, so a test for negative
             // lengths alone would not stop it.
             const uint32_t x = 0x7FFFFFF0u;
             std::memcpy(&b[l.audioEntry[1]], &x, 4);
         },
         "the data of sound \"snd_b\""},
        {"an audio entry offset past the end",
         [](std::vector<uint8_t>& b, const kit::Package::Layout& l) {
             // Two bytes remain after this offset, so not even the entry's 4-byte length can be
             // read.
             const uint32_t x = uint32_t(b.size() - 2);
             std::memcpy(&b[l.chunk[kit::Package::kAUDO] + 4], &x, 4);
         },
         "the data of sound \"snd_a\""},
        {"a group record past the end",
         [](std::vector<uint8_t>& b, const kit::Package::Layout& l) {
             // So near the top of 32 bits that adding a record's size of 16 or more would wrap
             // round to a small offset.
             const uint32_t x = 0xFFFFFFF0u;
             std::memcpy(&b[l.chunk[kit::Package::kAGRP] + 4], &x, 4);
         },
         "AGRP (group 0)"},
    };
    for (const Row& row : rows) {
        kit::Package p = kit::SingleRoomGame("");
        p.options->flags = 4;
        p.audioGroups = {"audiogroup_default"};
        p.sounds = {{.name = "snd_a"}, {.name = "snd_b", .audioIndex = 1}};
        p.audio = {Wav(), Wav()};
        // Build must come before the damage, which needs the layout it fills in.
        std::vector<uint8_t> bytes = p.Build();
        row.damage(bytes, p.layout);
        EXPECT_FALSE(LoadBytes(bytes)) << row.what;
        EXPECT_NE(std::string(Code_LastLoadError()).find(row.message), std::string::npos)
            << row.what << ": " << Code_LastLoadError();
        // The failed load is cleared away and the error state reset, so each row starts afresh and
        // its message cannot be one left by the row before.
        Runner_FreeAll();
        GC_StopThread();
        kit::ResetErrorState();
    }
}

// A package may name more groups, or longer group names, than the run-time copies for it: each
// 4-byte "AGRP" entry costs a group record and a copy of its name. Past the bounds the load fails
// with a line saying why; at them it loads.
TEST_F(SoundAssets, TooManyAudioGroupsOrTooMuchGroupNameFailTheLoad) {
    struct Row {
        const char* what;
        // How many groups, and the length of each one's name. The last row makes 1100 x 4000 =
        // 4,400,000 characters in all.
        size_t groups, nameLength;
        const char* message;  // null: loads
    } rows[] = {
        {"the most groups", kMaxAudioGroups, 1, nullptr},
        {"one group more", kMaxAudioGroups + 1, 1, "audio groups are more than a game may have"},
        {"names past the bound in all", 1100, 4000, "the audio groups' names are longer than"},
    };
    for (const Row& row : rows) {
        kit::Package p = kit::SingleRoomGame("");
        p.options->flags = 4;
        // Every group gets the same name, so the first row also shows that equal group names do
        // not fail a load.
        p.audioGroups.assign(row.groups, std::string(row.nameLength, 'g'));
        p.sounds = {{.name = "snd_a"}};
        p.audio = {Wav()};
        EXPECT_EQ(LoadBytes(p.Build()), row.message == nullptr) << row.what << ": " << Code_LastLoadError();
        if (row.message) {
            EXPECT_NE(std::string(Code_LastLoadError()).find(row.message), std::string::npos)
                << row.what << ": " << Code_LastLoadError();
        }
        else
            EXPECT_EQ(AudioGroup_Count(), int32_t(row.groups)) << row.what;
        Runner_FreeAll();
        GC_StopThread();
        kit::ResetErrorState();
    }
}

}  // namespace

}  // namespace Audio_Main_test
