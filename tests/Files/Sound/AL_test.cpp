// The OpenAL-style layer's entry points: error codes, the source free list, buffer ids, queues,
// offsets, the WAV reader (valid, truncated and hostile images) and the debug overlay's rows.
#include <cmath>
#include <thread>

#include "Files/Sound/DIZezaDU/AL.h"
#include "Files/Sound/AudioTestUtil.h"
#include "Files/Sound/RecordingCanvas.h"
#include "kit/PackageWriter.h"

namespace AL_test {

namespace {

using audiotest::AudioContext;

// Adds nothing to the fixture, and exists to give these tests their own suite name. Every test
// gets a new device, context and mixer from SetUp, which is why literal ids such as 4 and 5 can be
// expected below. Open and Close both read the error, so one left pending by a test does not reach
// the next.
class ALApi : public AudioContext {};

TEST_F(ALApi, EntryPointErrorsFollowTheErrorModel) {
    const int32_t buffer = Buffer(AL_FORMAT_STEREO16, std::vector<uint8_t>(8));
    const int32_t source = Source();
    // A 16-bit stereo frame takes 4 bytes, so six bytes are one and a half frames and must be
    // refused, while eight are exactly two.
    std::vector<uint8_t> six(6), eight(8);
    int32_t value = 0;
    float real = 0;
    // The calls capture the locals by reference and run later, in table order, on the same source
    // and buffer. The rows also pin which check wins: a setter on an unknown source is ignored
    // before its value is looked at, so gain -5 on id 9999 gives no error, while gain -1 on a real
    // source gives AL_INVALID_VALUE.
    struct Row {
        const char* what;
        std::function<void()> call;
        int32_t error;
    } rows[] = {
        {"16-bit stereo, 6 bytes", [&] { alBufferData(buffer, AL_FORMAT_STEREO16, six.data(), 6, 48000); }, AL_INVALID_VALUE},
        {"16-bit stereo, 8 bytes", [&] { alBufferData(buffer, AL_FORMAT_STEREO16, eight.data(), 8, 48000); }, AL_NO_ERROR},
        {"buffer id 0", [&] { alBufferData(0, AL_FORMAT_MONO8, eight.data(), 8, 48000); }, AL_INVALID_VALUE},
        {"size 0", [&] { alBufferData(buffer, AL_FORMAT_MONO8, eight.data(), 0, 48000); }, AL_INVALID_VALUE},
        {"unknown format", [&] { alBufferData(buffer, 0x1206, eight.data(), 8, 48000); }, AL_INVALID_ENUM},
        {"frequency 0", [&] { alBufferData(buffer, AL_FORMAT_MONO8, eight.data(), 8, 0); }, AL_INVALID_VALUE},
        {"negative frequency", [&] { alBufferData(buffer, AL_FORMAT_MONO8, eight.data(), 8, -1); }, AL_INVALID_VALUE},
        {"buffer query, null destination", [&] { alGetBufferi(buffer, AL_SIZE, nullptr); }, AL_INVALID_VALUE},
        {"buffer query, unknown id", [&] { alGetBufferi(9999, AL_SIZE, &value); }, AL_INVALID_NAME},
        {"buffer query, unknown parameter", [&] { alGetBufferi(buffer, 0x1234, &value); }, AL_INVALID_ENUM},
        {"source getter, unknown id", [&] { alGetSourcei(9999, AL_SOURCE_STATE, &value); }, AL_INVALID_NAME},
        {"source getter, null destination", [&] { alGetSourcef(source, AL_GAIN, nullptr); }, AL_INVALID_VALUE},
        {"source setter, unknown id", [&] { alSourcef(9999, AL_GAIN, -5); }, AL_NO_ERROR},
        {"negative gain", [&] { alSourcef(source, AL_GAIN, -1); }, AL_INVALID_VALUE},
        {"NaN gain", [&] { alSourcef(source, AL_GAIN, NAN); }, AL_INVALID_VALUE},
        {"cone angle 361", [&] { alSourcef(source, AL_CONE_INNER_ANGLE, 361); }, AL_INVALID_VALUE},
        {"maximum gain 2", [&] { alSourcef(source, AL_MAX_GAIN, 2); }, AL_INVALID_VALUE},
        {"doppler factor 1.5", [&] { alSourcef(source, AL_SOURCE_DOPPLER_FACTOR, 1.5f); }, AL_INVALID_VALUE},
        {"looping 2", [&] { alSourcei(source, AL_LOOPING, 2); }, AL_INVALID_VALUE},
        {"gain through alSourcei", [&] { alSourcei(source, AL_GAIN, 1); }, AL_INVALID_ENUM},
        {"looping through alSourcef", [&] { alSourcef(source, AL_LOOPING, 1); }, AL_INVALID_ENUM},
        {"state read as a float", [&] { alGetSourcef(source, AL_SOURCE_STATE, &real); }, AL_INVALID_ENUM},
        {"pitch read as an int", [&] { alGetSourcei(source, AL_PITCH, &value); }, AL_INVALID_ENUM},
        {"direction through alSource3f", [&] { alSource3f(source, AL_DIRECTION, 0, 0, 1); }, AL_NO_ERROR},
        {"gain through alSource3f", [&] { alSource3f(source, AL_GAIN, 0, 0, 1); }, AL_INVALID_ENUM},
        {"negative listener gain", [&] { alListenerf(AL_GAIN, -1); }, AL_INVALID_VALUE},
        {"listener pitch", [&] { alListenerf(AL_PITCH, 1); }, AL_INVALID_ENUM},
        {"distance model 0xD009", [&] { alDistanceModel(0xD009); }, AL_INVALID_VALUE},
        {"distance model 0xD008", [&] { alDistanceModel(0xD008); }, AL_NO_ERROR},
        {"distance model 0", [&] { alDistanceModel(0); }, AL_NO_ERROR},
    };
    for (const Row& row : rows) {
        // Drops whatever error is still pending, so that the code read after the call belongs to
        // this row alone.
        alGetError();
        row.call();
        EXPECT_EQ(alGetError(), row.error) << row.what;
        EXPECT_EQ(alGetError(), AL_NO_ERROR) << row.what << ": reading the error clears it";
    }
    // The refused alBufferData rows must have left the buffer as the accepted one set it: 8 bytes
    // of 16-bit stereo, so a length of 8 / 4 = 2 frames. Had one of the refused 8-byte mono 8-bit
    // rows been applied, the length would be 8.
    alGetBufferi(buffer, AL_SIZE, &value);
    EXPECT_EQ(value, 8);
    EXPECT_EQ(AL_FindBuffer(context, buffer)->length, 2);
}

TEST_F(ALApi, DeletedSourcesComeBackInReverseOrderWithTheirProperties) {
    int32_t ids[3];
    alGenSources(3, ids);
    for (int i = 0; i < 3; ++i) {
        alSourcef(ids[i], AL_GAIN, 0.25f * float(i + 1));
        alSource3f(ids[i], AL_POSITION, float(i), 0, 0);
    }
    // Starts just the middle source, so that its playing state can be looked for after the delete
    // and the new generation.
    alSourcePlay(ids[1]);
    alDeleteSources(3, ids);
    int32_t again[3];
    alGenSources(3, again);
    // The free list is last in, first out: deleting pushes ids[0], ids[1], ids[2], and generating
    // pops them from the other end.
    EXPECT_EQ(again[0], ids[2]);
    EXPECT_EQ(again[1], ids[1]);
    EXPECT_EQ(again[2], ids[0]);
    for (int i = 0; i < 3; ++i) {
        // Looked up by the old id: neither deleting nor generating resets a record, so a caller
        // that receives a recycled source inherits its gain, position and state and must set what
        // it relies on.
        const ALsource* s = Record(ids[i]);
        EXPECT_FLOAT_EQ(s->gain, 0.25f * float(i + 1));
        EXPECT_FLOAT_EQ(s->position[0], float(i));
    }
    EXPECT_EQ(Record(ids[1])->state, AL_PLAYING);
    // The three recycled ids are in use again and the free list is empty, so a new record is made
    // and takes the next id after 1 to 3.
    int32_t fresh = Source();
    EXPECT_EQ(fresh, 4);
}

TEST_F(ALApi, BufferIdsAreNeverReused) {
    int32_t ids[5];
    alGenBuffers(5, ids);
    EXPECT_EQ(ids[4], 5);
    // The highest id is the telling one to delete: an allocator that took the largest living id
    // plus one would hand out 5 again.
    alDeleteBuffers(1, &ids[4]);
    EXPECT_FALSE(alIsBuffer(5));
    EXPECT_FALSE(alIsBuffer(0));
    int32_t next = 0;
    alGenBuffers(1, &next);
    EXPECT_GE(next, 6);
}

TEST_F(ALApi, BufferPropertyIsRefusedWhilePlayingAndOffsetsReadZeroWhenStopped) {
    const int32_t a = Mono16(std::vector<int16_t>(100)), b = Mono16(std::vector<int16_t>(100));
    const int32_t s = Source();
    alSourcei(s, AL_BUFFER, a);
    alSourcef(s, AL_SAMPLE_OFFSET, 40);
    EXPECT_EQ(Record(s)->sampleOffset, 40u);
    alSourcePlay(s);
    alGetError();
    // The refusal must also leave the current buffer alone, hence the check for a after the error.
    // Nothing is rendered in this test, so the offset is still the 40 set before the play.
    alSourcei(s, AL_BUFFER, b);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    EXPECT_EQ(Record(s)->current->id, a);
    // Starts at -1, a value no expected result has, so a getter that writes nothing cannot pass.
    int32_t offset = -1;
    alGetSourcei(s, AL_SAMPLE_OFFSET, &offset);
    EXPECT_EQ(offset, 40);
    alSourceStop(s);
    alGetSourcei(s, AL_SAMPLE_OFFSET, &offset);
    EXPECT_EQ(offset, 0) << "a stopped source reports offset 0 whatever it stores";
    // Stopping leaves the stored offset at 40; the zero comes from the getter, so the record and
    // the query may disagree.
    EXPECT_EQ(Record(s)->sampleOffset, 40u);
    // Offsets are limited to the buffer's length; seconds are scaled by the buffer's rate.
    alSourcef(s, AL_SAMPLE_OFFSET, 1e9f);
    // The buffer holds 100 samples, so the huge request lands on its end, 100, and not on the last
    // sample, 99.
    EXPECT_EQ(Record(s)->sampleOffset, 100u);
    alSourcef(s, AL_SEC_OFFSET, 0.0005f);
    // 0.0005 s at the buffer's 48000 Hz is 24 samples.
    EXPECT_EQ(Record(s)->sampleOffset, 24u);
    // Buffer 0 clears the current buffer, the offset and the processed count.
    alSourcei(s, AL_BUFFER, 0);
    EXPECT_EQ(Record(s)->current, nullptr);
    EXPECT_EQ(Record(s)->sampleOffset, 0u);
}

TEST_F(ALApi, PitchZeroIsStoredAsTheSmallestPitch) {
    const int32_t s = Source();
    alSourcef(s, AL_PITCH, 0);
    float pitch = 0;
    alGetSourcef(s, AL_PITCH, &pitch);
    // Zero is accepted and replaced by the setter, so the getter returns 0.001 and a caller cannot
    // read back the 0 it passed.
    EXPECT_FLOAT_EQ(pitch, 0.001f);
}

TEST_F(ALApi, GainReadsTheAppliedGainUntilTheSourceIsMixed) {
    const int32_t s = Source();
    alSourcei(s, AL_BUFFER, Mono16(std::vector<int16_t>(4000)));
    alSourcePlay(s);
    // This first mix applies the initial gain of 1. The buffer's 4000 samples outlast both
    // 64-frame blocks, so the source is still playing when the second one picks up the new gain.
    device->Render(64);
    alSourcef(s, AL_GAIN, 0.5f);
    float gain = 0;
    // The new gain has been set but no block has been mixed since, so the query still answers 1.
    // Code that reads a gain straight after setting it must expect the old value.
    alGetSourcef(s, AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 1.0f);
    device->Render(64);
    alGetSourcef(s, AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.5f);
}

TEST_F(ALApi, QueuesUnqueueOnlyProcessedBuffers) {
    const int32_t a = Mono16(std::vector<int16_t>(10)), b = Mono16(std::vector<int16_t>(10));
    const int32_t s = Source();
    const int32_t both[2] = {a, b};
    alSourceQueueBuffers(s, 2, both);
    EXPECT_EQ(Record(s)->current->id, a);
    EXPECT_EQ(Record(s)->buffersQueued, 2);
    // Queueing a buffer already in a queue is ignored: it would link the queue into a loop.
    alSourceQueueBuffers(s, 1, &a);
    EXPECT_EQ(Record(s)->buffersQueued, 2);
    alSourcePlay(s);
    // Buffer and device share the 48000 Hz rate, so 15 frames use up the 10 samples of a and 5 of
    // b, which leaves one buffer processed.
    device->Render(15);  // the first buffer is finished, the second is playing
    int32_t processed = 0;
    alGetSourcei(s, AL_BUFFERS_PROCESSED, &processed);
    EXPECT_EQ(processed, 1);
    int32_t out[2] = {};
    alGetError();
    // Asks for two while one is processed. The request is all or nothing: it does not hand back
    // the one that is ready.
    alSourceUnqueueBuffers(s, 2, out);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    EXPECT_EQ(Record(s)->buffersQueued, 2) << "a refused unqueue changes nothing";
    alSourceUnqueueBuffers(s, 1, out);
    EXPECT_EQ(out[0], a);
    EXPECT_EQ(Record(s)->buffersQueued, 1);
    EXPECT_EQ(Record(s)->current->id, b);
}

TEST_F(ALApi, DeletingAPlayingBufferLeavesTheSourceWithoutIt) {
    const int32_t a = Mono16(std::vector<int16_t>(1000, 1000)), b = Mono16(std::vector<int16_t>(1000, 1000));
    const int32_t s = Source();
    const int32_t both[2] = {a, b};
    alSourceQueueBuffers(s, 2, both);
    alSourcePlay(s);
    device->Render(64);
    // After 64 of 1000 samples a is still current and b is waiting, so this covers both a buffer
    // in use and one that is merely linked. The source must let go of the two, leaving no current
    // buffer, no queue head and a count of 0.
    alDeleteBuffers(2, both);
    EXPECT_EQ(Record(s)->current, nullptr);
    EXPECT_EQ(Record(s)->queueHead, nullptr);
    EXPECT_EQ(Record(s)->buffersQueued, 0);
    device->Render(64);  // reads nothing freed (the sanitizer build checks)
}

TEST_F(ALApi, PlayWithoutABufferStaysPlayingAndSilent) {
    const int32_t s = Source();
    alSourcePlay(s);
    // Rendering comes before the state query on purpose: with no buffer there is no end to reach,
    // so mixing must not stop the source.
    for (float v : RenderFloats(32)) EXPECT_EQ(v, 0.0f);
    int32_t state = 0;
    alGetSourcei(s, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_PLAYING);
}

// The stream thread and the main thread each set the mask just before they start a source: each
// source must get the mask of the thread that started it, whatever the other thread set meanwhile.
TEST_F(ALApi, ThePlayMaskIsTheStartingThreads) {
    const int32_t a = Source(), b = Source();
    alSetPlayMask(4);
    // The source is started from another thread on the context made current by the fixture's
    // thread, so the current context is shared between threads while the mask is not.
    std::thread other([b] {
        alSetPlayMask(2);
        alSourcePlay(b);
    });
    // Joining before a is played makes 2 the mask set last. If the threads shared one mask, a
    // would be given 2 here and not 4.
    other.join();
    alSourcePlay(a);
    ALCcontext* context = alcGetCurrentContext();
    EXPECT_EQ(AL_FindSource(context, a)->listenerMask, 4);
    EXPECT_EQ(AL_FindSource(context, b)->listenerMask, 2);
    // The mask belongs to the thread and not to the context, so closing the fixture does not undo
    // it. Without this, later tests on this thread would start their sources with mask 4.
    alSetPlayMask(1);
}

TEST_F(ALApi, ContextQueries) {
    EXPECT_STREQ(alcGetString(device, ALC_DEVICE_SPECIFIER), "DIZezaDU Device");
    EXPECT_EQ(alcGetString(nullptr, ALC_DEVICE_SPECIFIER), nullptr);
    // A device list: each name ends with a NUL and the list with an empty name.
    const char* list = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list, "default");
    // "default" fills indices 0 to 6 and its own NUL is at 7, so the empty name that ends the list
    // is at 8.
    EXPECT_EQ(list[8], '\0');
    audiotest::ConsoleCapture console;
    int32_t samples = -1;
    alcGetIntegerv(nullptr, ALC_CAPTURE_SAMPLES, 1, &samples);
    EXPECT_EQ(samples, 0);
    alcGetIntegerv(nullptr, 0x1234, 1, &samples);
    // The message prints the parameter in decimal: 0x1234 is 4660.
    EXPECT_NE(console.Text().find("DIZezaDu alcGetIntegerv currently does not support parameter 4660\n"), std::string::npos);
    EXPECT_EQ(alcGetContextsDevice(context), device);
}

// ---- WAV images ---------------------------------------------------------------------------------

std::vector<uint8_t> Wav(uint16_t channels, uint16_t bits, std::vector<uint8_t> samples = std::vector<uint8_t>(8, 1)) {
    // The default 8 bytes are whole frames in all four accepted layouts, and the data pointer
    // check below counts back by that same 8.
    return kit::WavFile(channels, bits, 22050, samples);
}

TEST_F(ALApi, WavImagesBecomeBuffersOrNothing) {
    auto cut = [](std::vector<uint8_t> v, size_t n) { v.resize(n); return v; };
    // Writes x in little-endian order, as WAV fields are stored. In these images the fmt size is
    // at 16, the format tag and channel count share the word at 20, the rate is at 24 and the data
    // size at 40. Size 0xFFFFFFF0 is chosen for wrapping: added to the data start, 44, in 32 bits
    // it gives 28, which looks inside the image, so a bounds check must not add that way.
    auto patch32 = [](std::vector<uint8_t> v, size_t at, uint32_t x) {
        for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
        return v;
    };
    std::vector<uint8_t> dataFirst = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 'a', 't', 'a', 2, 0, 0, 0, 1, 2};
    const std::vector<uint8_t> good = Wav(1, 16);
    std::vector<uint8_t> withList = Wav(2, 8);
    // An odd-sized chunk before "fmt " is skipped with its padding byte.
    withList.insert(withList.begin() + 12, {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0});
    struct Row {
        const char* what;
        std::vector<uint8_t> image;
        int32_t format;  // 0: no buffer
    } rows[] = {
        {"mono 16-bit", good, AL_FORMAT_MONO16},
        {"stereo 8-bit after a padded chunk", withList, AL_FORMAT_STEREO8},
        {"mono 8-bit", Wav(1, 8), AL_FORMAT_MONO8},
        {"stereo 16-bit", Wav(2, 16), AL_FORMAT_STEREO16},
        {"mono 24-bit", Wav(1, 24, std::vector<uint8_t>(9)), 0},
        {"data before fmt", dataFirst, 0},
        {"8 bytes: RIFF header without WAVE", cut(good, 8), 0},
        {"11 bytes", cut(good, 11), 0},
        {"12 bytes: no chunk", cut(good, 12), 0},
        {"fmt body cut", cut(good, 30), 0},
        {"data body cut", cut(good, good.size() - 1), 0},
        {"fmt body of 15 bytes", patch32(good, 16, 15), 0},
        {"data size past the image", patch32(good, 40, 0xFFFFFFF0u), 0},
        {"not PCM", patch32(good, 20, 3 | (1 << 16)), 0},
        {"frequency 0", patch32(good, 24, 0), 0},
        {"empty data", Wav(1, 16, {}), 0},
        {"odd data size for 16-bit", Wav(1, 16, {1, 2, 3}), 0},
    };
    for (const Row& row : rows) {
        int32_t before = 0;
        // A probe that shows where the id counter stands. Ids go up and are not reused, so before
        // + 1 is the id a buffer made by the reader would take, and finding it alive after a
        // failure means one was left behind.
        alGenBuffers(1, &before);
        const int32_t id = alCreateBufferFromWAV(row.image.data(), uint32_t(row.image.size()));
        if (!row.format) {
            EXPECT_EQ(id, 0) << row.what;
            EXPECT_FALSE(alIsBuffer(before + 1)) << row.what << ": a failure keeps no buffer";
            continue;
        }
        // Must stop the test on failure, since the lines below dereference the buffer found by
        // this id.
        ASSERT_NE(id, 0) << row.what;
        EXPECT_EQ(AL_FindBuffer(context, id)->format, row.format) << row.what;
        EXPECT_EQ(AL_FindBuffer(context, id)->frequency, 22050) << row.what;
        // The samples are the last 8 bytes of the image, and the buffer points straight at them.
        // Whoever passes an image must keep it in memory for as long as the buffer is used.
        EXPECT_EQ(AL_FindBuffer(context, id)->data, row.image.data() + row.image.size() - 8) << row.what << ": not copied";
    }
    EXPECT_EQ(alCreateBufferFromWAV(nullptr, 100), 0);
}

// ---- Overlay ----------------------------------------------------------------------------------------

using audiotest::RecordingCanvas;

TEST_F(ALApi, OverlayDrawsOneRowPerSourceThatHasPlayed) {
    const int32_t a = Mono16(std::vector<int16_t>(200)), b = Mono16(std::vector<int16_t>(200));
    alBufferName(a, "snd_a");
    int32_t ids[3];
    alGenSources(3, ids);  // the third stays initial and gets no row
    const int32_t both[2] = {a, b};
    alSourceQueueBuffers(ids[0], 2, both);
    alSourcePlay(ids[0]);
    // Moves the first source 50 samples into a buffer of 200. The row shows this as hexadecimal
    // 00000032, and as a marker a quarter of the way along the 100-wide box: 256 + 25 = 281.
    device->Render(50);
    alSourcePlay(ids[1]);
    // Paused without a buffer: the source still gets a row, in another colour, with 0 queued,
    // offset 0 and no boxes.
    alSourcePause(ids[1]);
    RecordingCanvas canvas;
    alDebugDrawSources(canvas);
    // w3 = 18, w5 = 30, w8 = 48, h = 10.
    const std::vector<std::string> expected = {
        "text ff00000 ffffffff 10 100 Audio Debug!",
        "text ff00000 ffffffff 10 110 Active Sources",
        "text ff00000 ffffffff 10 120 1",
        "text ff00000 ffffffff 28 120 -1",  // no voice uses the source: shown as inactive
        "text ff00000 ffffffff 46 120 0",
        "text ff00000 ffffffff 64 120 2",
        "text ff00000 ffffffff 82 120 65536",
        "text ff00000 ffffffff 112 120 none      ",
        "text ff00000 ffffffff 208 120 00000032",
        "rect ffffffff 256 120 100 10",
        "text 0 ffff0000 296 120 " + std::to_string(a),
        "rect ffff0000 281 120 1 10",
        "rect ffffffff 361 120 100 10",
        "text 0 ffff0000 401 120 " + std::to_string(b),
        "text ff00000 ff00ffff 10 130 2",
        "text ff00000 ff00ffff 28 130 -1",
        "text ff00000 ff00ffff 46 130 0",
        "text ff00000 ff00ffff 64 130 0",
        "text ff00000 ff00ffff 82 130 65536",
        "text ff00000 ff00ffff 112 130 none      ",
        "text ff00000 ff00ffff 208 130 00000000",
    };
    // Compares the whole list, so a missing, extra or reordered draw call fails as well as a wrong
    // position. The first columns step by w3 from 10 to 82, then come 112 (w5 further), 208 (two
    // w8) and 256 (one w8). Rows are h apart, and the second queue box starts 105 after the first.
    EXPECT_EQ(canvas.calls, expected);
}

}  // namespace

}  // namespace AL_test
