// Ogg sounds on the engine with the decode passes on the main thread: compressed and streamed sounds
// render exactly what the decoder gives, loops join without a seam, a stream that ends releases its
// voice, positioning and pausing, whole decoding at load, and the refusals (more than two channels,
// a start past the end, a seek before the data).
#include <cmath>
#include <memory>

#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/OggTestUtil.h"
#include "Files/Sound/TestRecords.h"
#include "Platform/MemoryManager.h"
#include "Vantle.h"
#include "Files/Sound/Audio_Voice.h"

namespace Audio_Ogg_test {

namespace {

using namespace oggtest;

// A sound of each kind over fixture data.
kit::SoundDef Compressed(const std::string& name, int32_t audioIndex) {
    // Kind 102 is compressed but neither streamed from a file nor decoded at load, so playing it
    // goes through an Ogg channel. The index picks the package's audio entry, and two sounds may
    // share one.
    return {.name = name, .kind = 102, .audioIndex = audioIndex};
}

TEST(OggMemory, SeekAndReadStayInsideTheData) {
    // Each byte equals its own position, so a byte that was read tells where the read began.
    const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    OggMemSource m{data, 10, 0};
    // Starting position and seek, then the return value and the position left behind. A refused
    // seek can still move the position, so both are checked.
    struct Case {
        int64_t start, offset;
        int whence, result;
        int64_t position;
    };
    // A target before the start, or an unknown whence such as 7, is refused and the position stays
    // at 3. A target past the end is refused too, but leaves the position at the end: 11 gives -1
    // and 10. INT64_MAX from 3 must count as past the end, though the plain sum would overflow.
    const Case cases[] = {
        {3, 0, SEEK_END, 0, 10}, {3, -4, SEEK_END, 0, 6}, {3, 2, SEEK_CUR, 0, 5},   {3, 7, SEEK_SET, 0, 7},
        {3, -1, SEEK_SET, -1, 3}, {3, -4, SEEK_CUR, -1, 3}, {3, -11, SEEK_END, -1, 3}, {3, 11, SEEK_SET, -1, 10},
        {3, 1, SEEK_END, -1, 10}, {3, 0, 7, -1, 3},         {3, INT64_MAX, SEEK_CUR, -1, 10},
    };
    for (const Case& c : cases) {
        m.position = c.start;
        EXPECT_EQ(OggMem_Seek(&m, c.offset, c.whence), c.result) << c.offset << " whence " << c.whence;
        EXPECT_EQ(m.position, c.position) << c.offset << " whence " << c.whence;
    }
    uint8_t out[16] = {};
    m.position = 7;
    // Only bytes 7, 8 and 9 are left, so a request for 16 gives 3 and the next one gives 0, which
    // tells the decoder the data has ended.
    EXPECT_EQ(OggMem_Read(out, 1, 16, &m), 3u);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(OggMem_Tell(&m), 10);
    EXPECT_EQ(OggMem_Read(out, 1, 16, &m), 0u);
    m.position = 0;
    // SIZE_MAX times 2 does not fit in a size_t. The answer is still the 10 bytes that exist,
    // which fit in the 16-byte buffer.
    EXPECT_EQ(OggMem_Read(out, SIZE_MAX, 2, &m), 10u) << "an overflowing request reads what is left";
}

TEST(OggText, ErrorCodesHaveTheirTexts) {
    EXPECT_STREQ(Ogg_ErrorText(-132), "Bitstream/page/packet is not Vorbis data.");
    EXPECT_STREQ(Ogg_ErrorText(-138), "Bitstream is not seekable.");
    // -2 is libvorbis's OV_EOF, which has no text of its own here and gets the one for unknown
    // codes.
    EXPECT_STREQ(Ogg_ErrorText(-2), "Unknown return/error code.");
}

// A loop goes back to its start with a raw seek, or with a length to its position modulo that
// length (a PCM seek): a half filled past the end continues with exactly the frames the rewind chose.
TEST(OggReadHalf, ALoopRewindsToTheStartOrToItsPositionWithinItsLength) {
    const std::vector<uint8_t> ogg = Fixture("stereo1000.ogg");
    const Decoded reference = Reference(ogg);
    // 1000 stereo frames make 2000 samples, which is why frame numbers are doubled wherever they
    // index the samples below.
    ASSERT_EQ(reference.samples.size(), 2000u);
    struct Case {
        bool loop;
        int64_t length;
        int64_t resume;  // the frame a rewind continues from; -1: no rewind
    };
    // The stream ends at frame 1000. With a length of 600 it goes on from 1000 mod 600 = 400, and
    // with a length of 1000 from 0. Length 0 means the plain start, and without a loop there is no
    // rewind whatever the length.
    const Case cases[] = {{true, 0, 0}, {true, 600, 400}, {true, 1000, 0}, {false, 600, -1}};
    for (const Case& c : cases) {
        OggVorbis_File vf{};
        // The decoder reads through this source for as long as it is open, so it is declared
        // beside it and must live until ov_clear.
        OggMemSource memory{};
        ASSERT_EQ(Ogg_OpenSource(&vf, &memory, nullptr, ogg.data(), int64_t(ogg.size())), 0);
        std::vector<uint8_t> half(kOggHalfBytes);
        long readError = 0;
        int seekError = 0;
        const int32_t got = Ogg_ReadHalf(&vf, half.data(), c.loop, c.length, readError, seekError);
        EXPECT_EQ(seekError, 0);
        std::vector<int16_t> expected(reference.samples);
        // Builds what the decoder should give: the whole sound once, then from the resume frame to
        // the end again and again until a half is full. For the length of 600 each further turn is
        // frames 400 to 999, as every turn ends at 1000.
        while (c.resume >= 0 && expected.size() * 2 < size_t(kOggHalfBytes))
            expected.insert(expected.end(), reference.samples.begin() + c.resume * 2, reference.samples.end());
        // Cuts the last turn where the half ends. Without a loop only the 4000 bytes of the sound
        // remain, and the half is left partly filled.
        expected.resize(std::min(expected.size(), size_t(kOggHalfBytes / 2)));
        // The byte count has to match before the copy below, which writes that many bytes into a
        // vector of the expected size.
        ASSERT_EQ(got, int32_t(expected.size() * 2)) << "length " << c.length;
        std::vector<int16_t> samples(expected.size());
        std::memcpy(samples.data(), half.data(), size_t(got));
        EXPECT_EQ(samples, expected) << "length " << c.length;
        ov_clear(&vf);
    }
}

// Adds nothing to OggGame; it gives these tests a suite name of their own.
class OggPlay : public OggGame {};

TEST_F(OggPlay, SourceSixIsServedByThreadTwoChannelOneAndEverySourceOfAnOddPoolHasAChannel) {
    Start({Compressed("snd", 0)}, {Fixture("short_mono.ogg")}, AL_FORMAT_MONO_FLOAT32, 22050);
    int32_t slot = -1;
    // Sources are dealt out over four threads in turn: source 6 goes to thread 6 mod 4 = 2, as
    // channel 6 / 4 = 1. The 128 sources give each thread 32 channels.
    COggThread* t = OggAudio().ThreadFor(6, &slot, true);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->index, 2);
    EXPECT_EQ(slot, 1);
    EXPECT_EQ(t->channels[1].sourceIndex, 6);
    EXPECT_EQ(t->channelCount, 32);
    EXPECT_EQ(OggAudio().ChannelsInTotal(), 128);

    Audio_SetChannelCount(3);  // 6 sources: threads 0 and 1 serve two each
    ASSERT_EQ(Audio_GetSourceCount(), 6);
    // Six sources over four threads must round up to two channels each. Rounded down to one,
    // sources 4 and 5 would have none; here their slot is 4 / 4 = 5 / 4 = 1.
    for (int32_t s = 0; s < 6; ++s) {
        EXPECT_NE(OggAudio().ThreadFor(s, &slot, true), nullptr) << "source " << s;
        EXPECT_EQ(slot, s / 4);
    }
}

class OggExact : public OggGame {
protected:
    // Plays the whole fixture once and finds every decoded sample in the output, then silence.
    void PlaysExactly(const char* file, int32_t kind, int32_t format, uint32_t rate) {
        // The callers pass the fixture's own rate and channel count as the device format. Nothing
        // is resampled, so the output can be compared for equality and not just for closeness.
        Start({{.name = "snd", .kind = kind, .file = "music.ogg"}}, {Fixture(file)}, format, rate);
        // A streamed sound is read from a file, so it is pointed at the fixture once the load has
        // made the asset. The path is a temporary string and has to be copied.
        if (kind == 100) Audio_GetSound(0)->filePath = pz_strdup(FixturePath(file).c_str());
        const Decoded reference = Reference(Fixture(file));
        ASSERT_GT(reference.samples.size(), 1000u);
        const int32_t id = Play(0, false);
        // A refused play returns -1; ids from kFirstVoiceId up are voices.
        ASSERT_GE(id, kFirstVoiceId);
        EXPECT_TRUE(Audio_IsPlaying(id));
        // 3 s of sound and a little more.
        const std::vector<float> rendered = Frames(200);
        const int outputs = Format_Channels(format);
        // The sound need not begin at the first rendered sample, so its start is searched for; a
        // negative answer means it was not found.
        const long start = FindStart(rendered, reference.samples, outputs);
        ASSERT_GE(start, 0) << "the decoded samples are in the output";
        // The whole sound must lie within the rendered output, or the loop below would read past
        // its end.
        ASSERT_LE(start + long(reference.samples.size()), long(rendered.size()));
        for (size_t i = 0; i < reference.samples.size(); ++i)
            ASSERT_EQ(rendered[size_t(start) + i], Expected(reference.samples[i], outputs)) << "sample " << i;
        // Everything after the last decoded sample must be exactly zero: no buffer repeated, and
        // no rest of an older fill.
        for (size_t i = size_t(start) + reference.samples.size(); i < rendered.size(); ++i)
            ASSERT_EQ(rendered[i], 0.0f) << "silence after the end";
        EXPECT_FALSE(Audio_IsPlaying(id));
        EXPECT_FALSE(Audio_VoiceAt(0)->inUse) << "the ended stream's voice was released";
    }
};

TEST_F(OggExact, ACompressedStereoSoundRendersTheDecoderSamples) {
    // Kind 102: the stream is decoded from the package's bytes in memory.
    PlaysExactly("stereo44100.ogg", 102, AL_FORMAT_STEREO_FLOAT32, 44100);
}

TEST_F(OggExact, AStreamedMonoFileRendersTheDecoderSamples) {
    // Kind 100: the same comparison with the data read from a file on disk.
    PlaysExactly("mono22050.ogg", 100, AL_FORMAT_MONO_FLOAT32, 22050);
}

TEST_F(OggPlay, ALoopJoinsItsEndToItsStartWithoutASeam) {
    Start({Compressed("snd", 0)}, {Fixture("short_mono.ogg")}, AL_FORMAT_MONO_FLOAT32, 22050);
    const Decoded reference = Reference(Fixture("short_mono.ogg"));
    // 6615 mono samples of 16 bits are 13230 bytes, less than the 16384 of one fill, so the end
    // and the new start meet within one buffer.
    ASSERT_EQ(reference.samples.size(), 6615u) << "shorter than one 16 KB fill: the loop turns inside a fill";
    const int32_t id = Play(0, true);
    const std::vector<float> rendered = Frames(100);  // about 4.5 times round
    const long start = FindStart(rendered, reference.samples, 1);
    ASSERT_GE(start, 0);
    size_t checked = 0;
    // The expected sample is taken modulo the length, so sample 6615 of the output must be sample
    // 0 of the sound, with no gap and nothing repeated at the join.
    for (size_t i = size_t(start); i < rendered.size(); ++i, ++checked)
        ASSERT_EQ(rendered[i], Expected(reference.samples[checked % reference.samples.size()], 1))
            << "sample " << checked << " (round " << checked / reference.samples.size() << ")";
    EXPECT_GT(checked, 4 * reference.samples.size());
    EXPECT_TRUE(Audio_IsPlaying(id));
    // 6615 samples at 22050 Hz last 0.3 s, which bounds the position however many rounds have
    // played.
    const float position = Audio_GetTrackPos(id);
    EXPECT_GE(position, 0.0f);
    EXPECT_LT(position, 0.3f + 1e-3f) << "a looping voice's position wraps at the length";
}

TEST_F(OggPlay, AStreamThatEndsWaitsForItsSourceThenFreesTheVoice) {
    Start({Compressed("snd", 0)}, {Fixture("stereo44100.ogg")}, AL_FORMAT_STEREO_FLOAT32, 44100);
    const int32_t id = Play(0, false);
    SOggChannel* ch = nullptr;
    bool drained = false;
    int frames = 0;
    // The sound needs about 180 frames; the limit of 400 makes a voice that is never released fail
    // the test and not hang it.
    for (; frames < 400 && Audio_VoiceAt(0)->inUse; ++frames) {
        Frame();
        // The channel is looked up after the first frame and the pointer kept, so its state can
        // still be read once the voice is free.
        ch = ch ? ch : Channel(0);
        ASSERT_NE(ch, nullptr);
        // The ended state means that decoding is over while queued buffers still play. Releasing
        // the voice here would cut off the sound's last part.
        if (ch->state == OGG_ENDED) {
            drained = true;
            EXPECT_TRUE(Audio_VoiceAt(0)->inUse) << "the voice waits while the last buffer plays";
            EXPECT_EQ(SourceState(0), AL_PLAYING);
        }
    }
    EXPECT_TRUE(drained) << "the channel waited in the ended state";
    EXPECT_EQ(ch->state, OGG_IDLE);
    EXPECT_FALSE(Audio_VoiceAt(0)->inUse);
    EXPECT_FALSE(Audio_IsPlaying(id));
    // At 60 frames a second, the 0.1 s allowed is 6 frames either way.
    EXPECT_NEAR(frames / 60.0, 3.0, 0.1) << "released when the sound's 3 s are over";
}

TEST_F(OggPlay, SetPositionSeeksAndKeepsAPausedSourcePaused) {
    Start({Compressed("snd", 0)}, {Fixture("mono22050.ogg")}, AL_FORMAT_MONO_FLOAT32, 22050);
    const int32_t id = Play(0, false);
    Frames(5);
    Audio_PauseSound(id);
    EXPECT_TRUE(Audio_IsPaused(id));
    // The seek is asked for while the voice is paused. The frames after it let the channel's pass
    // carry it out, and that pass must not set the source playing again.
    Audio_SetTrackPos(id, 2.5f);
    Frames(2);
    SOggChannel* ch = Channel(0);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->startMs.load(), 2500);
    EXPECT_TRUE(Audio_IsPaused(id)) << "the seek kept the pause";
    EXPECT_NEAR(Audio_GetTrackPos(id), 2.5f, 0.01f);
    const std::vector<float> silent = Frames(3);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float s) { return s == 0; })) << "still paused";

    Audio_ResumeSound(id);
    const std::vector<float> after = Frames(10);
    const Decoded reference = Reference(Fixture("mono22050.ogg"));
    // 2500 ms at 22050 Hz is frame 55125, which is also the sample index since the sound is mono.
    const std::vector<int16_t> tail(reference.samples.begin() + 2500 * 22050 / 1000, reference.samples.end());
    // A start at 0 means the first sample after the resume is already the one at 2.5 s, so nothing
    // queued before the seek is heard.
    EXPECT_EQ(FindStart(after, tail, 1), 0) << "it plays on from 2.5 s";
    // Half a second is left of the 3 s, and the 50 frames since the resume cover about 0.83 s.
    Frames(40);
    EXPECT_FALSE(Audio_IsPlaying(id)) << "the half second left has played";
}

// A script may ask for any position: NaN, or seconds beyond what milliseconds in 32 bits hold, must
// neither wrap into a negative start nor leave the stream playing on from where it was decoded.
TEST_F(OggPlay, APositionThatIsNotANumberOrTooFarIsHandledSafely) {
    Start({Compressed("snd", 0)}, {Fixture("mono22050.ogg")}, AL_FORMAT_MONO_FLOAT32, 22050);
    const int32_t paused = Play(0, false);
    Frames(5);
    // NaN compares false with everything, so a plain range test does not catch it. The voice must
    // keep playing from some position within the sound.
    Audio_SetTrackPos(paused, std::nanf(""));
    Frames(2);
    ASSERT_NE(Channel(0), nullptr);
    EXPECT_GE(Channel(0)->startMs.load(), 0);
    float position = Audio_GetTrackPos(paused);
    EXPECT_GE(position, 0.0f);
    EXPECT_LE(position, 3.0f + 1e-3f);
    EXPECT_TRUE(Audio_IsPlaying(paused));

    // 1e12 s is 1e15 ms, far beyond 32 bits, and infinity has no integer value at all. 5 s
    // converts without trouble but lies past the 3 s end, and all three must end the stream alike.
    for (const float far : {1e12f, INFINITY, 5.0f}) {
        // The stop takes effect in the channel's next pass, so one frame runs before the next
        // play. That frees source 0, and Channel(0) below is again the channel of the new voice.
        Audio_StopAll(true);
        Frames(1);
        const int32_t id = Play(0, false);
        Frames(5);
        Audio_SetTrackPos(id, far);
        Frames(3);
        EXPECT_GE(Channel(0)->startMs.load(), 0) << far;
        position = Audio_GetTrackPos(id);
        EXPECT_GE(position, 0.0f) << far;
        EXPECT_LE(position, 3.0f + 1e-3f) << far;
        EXPECT_FALSE(Audio_IsPlaying(id)) << "a position past the end ends the stream (" << far << ")";
    }
}

TEST_F(OggPlay, AStartPastTheEndEndsAtOnce) {
    Start({Compressed("snd", 0)}, {Fixture("short_mono.ogg")}, AL_FORMAT_MONO_FLOAT32, 22050);
    // The start is 10 s into a 0.3 s sound. The play still returns a voice; the stream then ends
    // in the following passes without a sound.
    const int32_t id = Play(0, false, 10.0f);
    ASSERT_GE(id, kFirstVoiceId);
    const std::vector<float> rendered = Frames(3);
    EXPECT_TRUE(std::all_of(rendered.begin(), rendered.end(), [](float s) { return s == 0; }));
    EXPECT_FALSE(Audio_VoiceAt(0)->inUse);
    EXPECT_FALSE(Audio_IsPlaying(id));
}

TEST_F(OggPlay, ASoundDecodedAtLoadHoldsEveryFrameInOneBuffer) {
    Start({{.name = "snd", .kind = 103}}, {Fixture("stereo1000.ogg")}, AL_FORMAT_STEREO_FLOAT32, 44100);
    const CSoundAsset* s = Audio_GetSound(0);
    ASSERT_GT(s->alBuffer, 0);
    int32_t size = 0, channels = 0, frequency = 0;
    alGetBufferi(s->alBuffer, AL_SIZE, &size);
    alGetBufferi(s->alBuffer, AL_CHANNELS, &channels);
    alGetBufferi(s->alBuffer, AL_FREQUENCY, &frequency);
    // 1000 frames x 2 channels x 2 bytes = 4000.
    EXPECT_EQ(size, 4000) << "1000 stereo frames of 16 bits";
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(frequency, 44100);
    EXPECT_NEAR(Audio_SoundLength(0), 1000.0f / 44100.0f, 1e-6f);
    const int32_t id = Play(0, false);
    EXPECT_GE(id, kFirstVoiceId);
    // Once decoded at load the sound plays as an ordinary buffer and takes up no Ogg channel.
    EXPECT_FALSE(Audio_VoiceAt(0)->viaOgg) << "it plays from its buffer";
    const Decoded reference = Reference(Fixture("stereo1000.ogg"));
    EXPECT_GE(FindStart(Frames(2), reference.samples, 2), 0);
}

TEST_F(OggPlay, MoreThanTwoChannelsAreRefused) {
    // The capture starts before the load, since the first refusal is logged while the sounds are
    // being prepared.
    audiotest::ConsoleCapture console;
    // Both sounds use the same six-channel data. The first, decoded at load, is refused then; the
    // second only when it is played, with its own message.
    Start({{.name = "six_load", .kind = 103}, Compressed("six", 0)}, {Fixture("six44100.ogg")},
          AL_FORMAT_STEREO_FLOAT32, 44100);
    EXPECT_EQ(Audio_GetSound(0)->alBuffer, 0) << "no buffer from whole decoding";
    EXPECT_NE(console.Text().find("Ogg sound six_load has 6 channels at 44100 Hz: only mono and stereo streams can play"),
              std::string::npos)
        << console.Text();
    EXPECT_EQ(Play(1, false), -1);
    EXPECT_NE(console.Text().find("Ogg sound six has 6 channels: only mono and stereo streams can play"),
              std::string::npos);
    // The refused play must give its voice back, or each attempt would use up a slot.
    EXPECT_FALSE(Audio_VoiceAt(0)->inUse);
    EXPECT_NEAR(Audio_SoundLength(1), 0.5f, 1e-3f) << "its information is still read";
}

TEST_F(OggPlay, WithoutADecodingThreadTheMainThreadPlaysTheStream) {
    audiotest::ConsoleCapture console;
    // Stands in for the starting of a thread and always fails with error 11, the number expected
    // in the log. It is set before the play, which is when a thread is first needed.
    OggAudio_SetThreadStarter([](Thread& thread, ThreadEntry, void*) {
        thread.error = 11;
        return false;
    });
    Start({Compressed("snd", 0)}, {Fixture("short_mono.ogg")}, AL_FORMAT_MONO_FLOAT32, 22050, false);
    // The start-up alone starts no decoding thread, so the engine has not yet fallen back to
    // polling.
    EXPECT_FALSE(OggAudio_Polling());
    const int32_t id = Play(0, true);
    ASSERT_GE(id, kFirstVoiceId);
    EXPECT_NE(console.Text().find("Error 11 creating ogg thread, swapping to main thread polling\n"), std::string::npos);
    EXPECT_TRUE(OggAudio_Polling());
    const Decoded reference = Reference(Fixture("short_mono.ogg"));
    // The play that met the failure is not lost: the main thread's passes decode it, and the sound
    // is in the output.
    EXPECT_GE(FindStart(Frames(10), reference.samples, 1), 0) << "the stream plays";
    EXPECT_TRUE(Audio_IsPlaying(id));
}

TEST_F(OggPlay, AnInterruptionPausesTheVoicesAndStopsRefillingUntilItEnds) {
    Start({Compressed("snd", 0), Compressed("snd2", 1)}, {Fixture("mono22050.ogg"), Fixture("short_mono.ogg")},
          AL_FORMAT_MONO_FLOAT32, 22050);
    // The first voice plays once and the second loops; the 3 s sound is long enough for both still
    // to be playing at the end of the test.
    const int32_t a = Play(0, false), b = Play(1, true);
    Frames(3);
    ASSERT_EQ(SourceState(0), AL_PLAYING);
    ASSERT_EQ(SourceState(1), AL_PLAYING);
    Host_Audio_Interruption(true);
    EXPECT_TRUE(Audio_IsSuspended());
    EXPECT_EQ(SourceState(0), AL_PAUSED);
    EXPECT_EQ(SourceState(1), AL_PAUSED);
    // The refill count is kept to compare twice: it must not move during the 20 silent frames, and
    // must grow after the interruption ends.
    const int32_t played = Channel(0)->buffersPlayed;
    const std::vector<float> quiet = Frames(20);
    EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](float s) { return s == 0; }));
    EXPECT_EQ(Channel(0)->buffersPlayed.load(), played) << "nothing refills while suspended";
    Host_Audio_Interruption(false);
    EXPECT_FALSE(Audio_IsSuspended());
    EXPECT_EQ(SourceState(0), AL_PLAYING);
    EXPECT_EQ(SourceState(1), AL_PLAYING);
    Frames(30);
    EXPECT_GT(Channel(0)->buffersPlayed.load(), played) << "refilling goes on";
    EXPECT_TRUE(Audio_IsPlaying(a));
    EXPECT_TRUE(Audio_IsPlaying(b));
}

TEST_F(OggPlay, StoppingAtOnceReleasesTheVoiceOnlyOnceTheChannelHasStopped) {
    Start({Compressed("snd", 0)}, {Fixture("mono22050.ogg")}, AL_FORMAT_MONO_FLOAT32, 22050);
    const int32_t id = Play(0, false);
    Frames(3);
    // The voice stops counting as playing at once, but its slot is held. The channel stops the
    // source in its next pass, run by the single frame below.
    Audio_StopAll(true);
    EXPECT_FALSE(Audio_IsPlaying(id)) << "a stop at once is a stop at once";
    EXPECT_TRUE(Audio_VoiceAt(0)->inUse) << "the source is the channel's until it has stopped";
    Frames(1);
    EXPECT_FALSE(Audio_VoiceAt(0)->inUse);
    EXPECT_EQ(Channel(0)->state, OGG_IDLE);
    EXPECT_EQ(SourceState(0), AL_STOPPED);
}

// A stream on an emitter that is stopped keeps its source until its channel has stopped it: were the
// emitter to release the voice first, the next sound would take the source and the channel's late stop
// would silence it.
TEST_F(OggPlay, AStoppedStreamOnAnEmitterKeepsItsSourceUntilTheChannelHasStopped) {
    // A constant level other than zero for one second, so any part of it that plays shows up as
    // non-zero output.
    const std::vector<int16_t> tone(22050, 8000);
    Start({Compressed("ogg", 0), {.name = "wav", .kind = 101, .audioIndex = 1}},
          {Fixture("mono22050.ogg"), kit::WavFile(1, 16, 22050, kit::Samples16(tone))}, AL_FORMAT_MONO_FLOAT32, 22050);
    const int32_t emitter = Audio_CreateEmitter();
    ASSERT_GE(emitter, 0);
    AudioPlayParams p;
    p.InitOnEmitter(emitter, 0, false, 1);
    const int32_t ogg = Audio_PlaySound(p);
    ASSERT_GE(ogg, kFirstVoiceId);
    Frames(3);
    Audio_StopSound(ogg);
    // Runs frames only until the voice is free, so the channel's state is read at the earliest
    // moment another sound could take the source.
    for (int i = 0; i < 10 && Audio_VoiceAt(0)->inUse; ++i) Frame();
    ASSERT_FALSE(Audio_VoiceAt(0)->inUse);
    EXPECT_EQ(Channel(0)->state, OGG_IDLE) << "the voice went free only once its channel was idle";
    // The voice just freed is there to be taken, so a stop still pending on the old channel would
    // silence this sound within the frames below.
    const int32_t wav = Play(1, true);
    ASSERT_GE(wav, kFirstVoiceId);
    const std::vector<float> after = Frames(3);
    EXPECT_TRUE(Audio_IsPlaying(wav)) << "the stream's late stop did not take the new sound's source";
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](float s) { return s != 0; }));
}

// A damaged stream never plays: the decoder's refusal is logged and the voice goes free.
TEST_F(OggPlay, DamagedDataIsReportedAndNeverPlays) {
    audiotest::ConsoleCapture console;
    std::vector<uint8_t> damaged = Fixture("mono22050.ogg");
    // In an Ogg Vorbis file the first page, with the identification header, is 58 bytes long, so
    // starting at 60 leaves it whole and damages the headers that follow. XOR with a value other
    // than zero changes every byte it touches.
    for (size_t i = 60; i < 400 && i < damaged.size(); i += 7) damaged[i] ^= 0x5A;
    std::vector<uint8_t> truncated = Fixture("stereo44100.ogg");
    // The first third of a good file: its headers are whole, but the data stops in the middle of
    // the stream.
    truncated.resize(truncated.size() / 3);
    // The third sound is 64 equal bytes with no Ogg page in them. It is decoded at load, so its
    // error, -132 for data that is not Vorbis, is logged before anything plays.
    Start({Compressed("bad", 0), Compressed("cut", 1), {.name = "junk", .kind = 103, .audioIndex = 2}},
          {damaged, truncated, std::vector<uint8_t>(64, 0x4F)}, AL_FORMAT_MONO_FLOAT32, 22050);
    EXPECT_EQ(Audio_GetSound(2)->alBuffer, 0);
    EXPECT_NE(console.Text().find("Error -132 opening ogg stream for junk"), std::string::npos) << console.Text();
    Play(0, false);
    Play(1, true);
    // Long enough for a sound of 3 s to finish, so that a voice still held at the end was not
    // merely still playing.
    Frames(400);
    EXPECT_NE(console.Text().find("Error (thread index 0): ov_open_callbacks returned"), std::string::npos)
        << console.Text();
    EXPECT_FALSE(Audio_VoiceAt(0)->inUse);
}

// Package bytes are untrusted: damaged streams (bytes flipped anywhere, cut short, a last page that
// claims a huge length) are decoded whole, measured and streamed without a crash or a read outside
// their data. The seed is fixed, so a failure repeats.
TEST_F(OggPlay, MutatedStreamsAreDecodedWithoutHarm) {
    Start({Compressed("snd", 0)}, {Fixture("short_mono.ogg")}, AL_FORMAT_MONO_FLOAT32, 22050);
    const std::vector<uint8_t> original = Fixture("stereo1000.ogg");
    uint32_t seed = 12345;
    // A linear congruential generator on 32-bit unsigned numbers, where the overflow is defined to
    // wrap. Every round draws from the same sequence, so adding or removing a draw changes all the
    // rounds after it.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 300; ++round) {
        // Each copy lives in a block of exactly its size, so a read past it is caught.
        std::vector<uint8_t> bytes = original;
        const int kind = round % 3;
        if (kind == 0) {
            // One to eight flips. The mask runs from 1 to 255 and is never 0, so each flip changes
            // the byte it hits.
            for (int flips = 1 + int(next() % 8); flips > 0; --flips) bytes[next() % bytes.size()] ^= uint8_t(1 + next() % 255);
        } else if (kind == 1) {
            // The new length is anything from 0 to one less than the whole, so an empty stream is
            // among the cases.
            bytes.resize(next() % bytes.size());
        } else {
            // The granule position of the last page: the stream's claimed length.
            // The search starts at the last place a whole capture pattern fits (a compare of the
            // pattern at the very last byte read three bytes past the copy).
            size_t page = bytes.size() - 4;
            while (page > 0 && std::memcmp(&bytes[page], "OggS", 4) != 0) --page;
            // In an Ogg page header the 8-byte granule position comes after the 4-byte pattern,
            // the version and the flags, at offset 6.
            for (int b = 0; b < 8; ++b) bytes[page + 6 + size_t(b)] = uint8_t(next());
        }
        // An empty copy still gets a block of one byte, so the pointer is valid while the size
        // handed on is 0.
        std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.size() ? bytes.size() : 1]);
        if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
        // A sound outside the package, with only the fields that measuring and decoding need
        // filled in by hand.
        const audiotest::Record<CSoundAsset> record = audiotest::MakeRecord<CSoundAsset>();
        CSoundAsset& sound = *record;
        sound.compressed = 1;
        sound.compressedData = block.get();
        sound.compressedSize = int32_t(bytes.size());
        Ogg_ReadSoundInfo(&sound);
        const int32_t buffer = DecompressOgg(&sound);
        // Failing to decode is a fair result for damaged data. When there is a buffer it must hold
        // something, but no more than the 1000 stereo frames of the undamaged sound.
        if (buffer > 0) {
            int32_t size = 0;
            alGetBufferi(buffer, AL_SIZE, &size);
            EXPECT_GT(size, 0);
            EXPECT_LE(size, 4000) << "no more than the stream holds";
            // Deleted in each round, so the 300 rounds do not pile up buffers.
            alDeleteBuffers(1, &buffer);
        }
        // The same bytes streamed on a channel.
        CSoundAsset* played = Audio_GetSound(0);
        // The loaded sound borrows this round's block, which is freed when the round ends. The
        // channel must therefore have let go of the stream by then.
        played->compressedData = block.get();
        played->compressedSize = int32_t(bytes.size());
        played->sampleRate = 0;
        // Even rounds loop, so damaged streams also go through the rewind.
        Play(0, round % 2 == 0);
        Frames(3);
        // The stop, the one frame after it and the check that the voice is free must all come
        // before the block goes out of scope; otherwise a later pass could decode from freed
        // memory.
        Audio_StopAll(true);
        Frames(1);
        ASSERT_FALSE(Audio_VoiceAt(0)->inUse) << "round " << round;
    }
}

}  // namespace

}  // namespace Audio_Ogg_test
