// The layer and the mixer at the edges a game can reach: positions, velocities and gains that are
// not finite numbers, extreme pitches and offsets, and queues that mix buffer formats.
#include <cmath>
#include <limits>

#include "Files/Sound/AudioTestUtil.h"

namespace AL_Edges_test {

namespace {

using audiotest::AudioContext;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();

class MixerEdges : public AudioContext {
protected:
    MixerEdges() { deviceFormat = AL_FORMAT_STEREO_FLOAT32; }
    // A looping source over a constant level, playing.
    int32_t Playing(int16_t level) {
        const int32_t s = Source();
        alSourcei(s, AL_BUFFER, Mono16(std::vector<int16_t>(480, level)));
        alSourcei(s, AL_LOOPING, 1);
        alSourcePlay(s);
        return s;
    }
};

// One source with geometry that is not a number must not reach the other sources: the mix is shared,
// and NaN or infinity in any gain spreads through every sample of the block.
TEST_F(MixerEdges, NonFiniteGeometryLeavesTheOtherSourcesAsTheyWere) {
    const int32_t steady = Playing(8192);
    alSource3f(steady, AL_POSITION, 2, 0, 0);
    const std::vector<float> alone = RenderFloats(256);
    struct Row {
        const char* what;
        float position[3], velocity[3];
    } rows[] = {
        {"NaN position", {kNaN, 0, 0}, {0, 0, 0}},
        {"NaN depth", {0, 0, kNaN}, {0, 0, 0}},
        {"infinite position", {kInf, 0, 1}, {0, 0, 0}},
        {"both infinite", {-kInf, 0, kInf}, {0, 0, 0}},
        {"NaN velocity", {1, 0, 0}, {kNaN, 0, 0}},
        {"infinite velocity", {1, 0, 0}, {0, 0, kInf}},
    };
    for (const Row& row : rows) {
        const int32_t odd = Playing(4096);
        alSource3f(odd, AL_POSITION, row.position[0], row.position[1], row.position[2]);
        alSource3f(odd, AL_VELOCITY, row.velocity[0], row.velocity[1], row.velocity[2]);
        for (int block = 0; block < 3; ++block) {
            const std::vector<float> out = RenderFloats(256);
            for (size_t i = 0; i < out.size(); ++i) {
                ASSERT_TRUE(std::isfinite(out[i])) << row.what << " block " << block << " sample " << i;
                // The odd source adds at most its own level; it never takes the steady one away.
                ASSERT_LE(std::fabs(out[i] - alone[i % alone.size()]), 0.125f + 1e-6f) << row.what << " sample " << i;
            }
        }
        int32_t state = 0;
        alGetSourcei(odd, AL_SOURCE_STATE, &state);
        EXPECT_EQ(state, AL_PLAYING) << row.what;
        alSourceStop(odd);
        alDeleteSources(1, &odd);
    }
}

// A velocity that is not a number gives no pitch: the source still moves through its data.
TEST_F(MixerEdges, ANonFiniteDopplerShiftKeepsTheSourceMoving) {
    const int32_t s = Source();
    alSourcei(s, AL_BUFFER, Mono16(std::vector<int16_t>(4800, 1000)));
    alSource3f(s, AL_POSITION, 1, 0, 0);
    alSource3f(s, AL_VELOCITY, kNaN, 0, 0);
    alSourcePlay(s);
    RenderFloats(256);
    EXPECT_EQ(Record(s)->sampleOffset, 256u);
}

// The listener's gain may be any value ≥ 0, infinity included; a gain that cannot be rendered
// gives silence, not infinite samples on a float device.
TEST_F(MixerEdges, AnInfiniteListenerGainGivesFiniteSamples) {
    Playing(8192);
    alListenerf(AL_GAIN, kInf);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    for (float v : RenderFloats(256)) ASSERT_TRUE(std::isfinite(v));
}

// Pitches at the ends of the range mix without a hang, read only inside the data, and keep the
// offset inside the buffer.
TEST_F(MixerEdges, ExtremePitchesStayInsideTheData) {
    for (float pitch : {0.0f, 1e-30f, 1e6f, 3.4e38f, kInf}) {
        for (int looping = 0; looping < 2; ++looping) {
            const int32_t s = Source();
            alSourcei(s, AL_BUFFER, Mono16(std::vector<int16_t>(7, 1000)));
            alSourcei(s, AL_LOOPING, looping);
            alSourcef(s, AL_PITCH, pitch);
            EXPECT_EQ(alGetError(), AL_NO_ERROR) << pitch;
            alSourcePlay(s);
            for (int block = 0; block < 3; ++block) RenderFloats(1024);
            EXPECT_LT(Record(s)->sampleOffset, 7u) << pitch << " looping " << looping;
            alSourceStop(s);
            alDeleteSources(1, &s);
        }
    }
    for (float pitch : {-1.0f, kNaN, -kInf}) {
        // A reused record keeps its last pitch: a refused value leaves it as it was.
        const int32_t s = Source();
        float before = 0, after = 0;
        alGetSourcef(s, AL_PITCH, &before);
        alSourcef(s, AL_PITCH, pitch);
        EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << pitch;
        alGetSourcef(s, AL_PITCH, &after);
        EXPECT_EQ(after, before) << pitch;
    }
}

// Offsets given in seconds beyond any length land at the end; played from there nothing is read.
TEST_F(MixerEdges, HugeOffsetsLandAtTheEnd) {
    for (float seconds : {1e30f, kInf}) {
        const int32_t s = Source();
        alSourcei(s, AL_BUFFER, Mono16(std::vector<int16_t>(5, 1000)));
        alSourcef(s, AL_SEC_OFFSET, seconds);
        EXPECT_EQ(Record(s)->sampleOffset, 5u) << seconds;
        alSourcePlay(s);
        for (float v : RenderFloats(64)) ASSERT_EQ(v, 0.0f) << seconds;
        alDeleteSources(1, &s);
    }
}

// The layer does not check that a queue's buffers share one format. Reading the next buffer with
// the first one's frame size ran past its data (stereo 16-bit frames over a mono 8-bit buffer).
TEST_F(MixerEdges, AQueueThatChangesFormatNeverReadsPastABuffer) {
    const int32_t s = Source();
    const int32_t wide = Buffer(AL_FORMAT_STEREO16, std::vector<uint8_t>(16, 0x40));
    const int32_t narrow = Buffer(AL_FORMAT_MONO8, std::vector<uint8_t>(4, 200));
    const int32_t queue[] = {wide, narrow};
    alSourceQueueBuffers(s, 2, queue);
    alSourcePlay(s);
    for (int block = 0; block < 2; ++block)
        for (float v : RenderFloats(64)) ASSERT_TRUE(std::isfinite(v));
    // And the other way round: mono 8-bit frames first, then stereo 16-bit.
    const int32_t t = Source();
    const int32_t again[] = {Buffer(AL_FORMAT_MONO8, std::vector<uint8_t>(4, 200)),
                             Buffer(AL_FORMAT_STEREO16, std::vector<uint8_t>(16, 0x40))};
    alSourceQueueBuffers(t, 2, again);
    alSourcePlay(t);
    for (int block = 0; block < 2; ++block)
        for (float v : RenderFloats(64)) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace

}  // namespace AL_Edges_test
