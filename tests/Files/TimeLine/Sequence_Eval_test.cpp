// Evaluation: curve channels sampled and read, parameter tracks sampled, read and integrated, a
// track's parameters evaluated into a node, colour rows, and play heads wrapped by loop mode.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Files/TimeLine/Sequence_Class.h"
#include "Files/TimeLine/Sequence_Main.h"
#include "Files/TimeLine/SequenceFixture.h"

namespace Sequence_Eval_test {

using seqfix::SequenceTest;

// Shared builders for the tests below. They assemble channels and tracks directly in memory, and
// each test deletes what it built through SequenceObject_Delete.
class SequenceEval : public SequenceTest {
protected:
    // The list has one slot more than there are points, so an empty point set still asks for a
    // non-zero allocation and the zeroed last slot ends the list with a null. The list goes to the
    // channel through SetPoints, and the tests afterwards delete just the channel.
    static CAnimationCurveChannel* Channel(int32_t type, int32_t iterations, const std::vector<std::pair<float, float>>& pts) {
        auto* ch = new CAnimationCurveChannel;
        ch->curveType = type;
        ch->iterations = iterations;
        auto** list = static_cast<CCurvePoint**>(MM_AllocZero(sizeof(void*) * (pts.size() + 1)));
        for (size_t i = 0; i < pts.size(); ++i) {
            list[i] = new CCurvePoint;
            list[i]->posx = pts[i].first;
            list[i]->value = pts[i].second;
        }
        ch->SetPoints(list, int32_t(pts.size()));
        return ch;
    }
    // A Real (or Colour) track under a parent, with constant keys (time, length, value or colour).
    struct Key {
        float time, length, value;
        bool stretch = false;
        uint32_t colour = 0;
    };
    // Each key gets its own one-channel map with its data at index 0, which is where FirstData
    // finds it later. With a null parent the test deletes the returned track itself; with a parent
    // the track is appended to it, and the test deletes the parent alone.
    static CSequenceParameterTrack* Param(CSequenceTrack* parent, int32_t kind, int32_t parameter,
                                          const std::vector<Key>& keys, int32_t interpolation = 1) {
        auto* t = static_cast<CSequenceParameterTrack*>(SequenceTrack_New(kind));
        t->subType = parameter;
        t->interpolation = interpolation;
        for (const Key& k : keys) {
            auto* map = new KeyframeChannelMap(1);
            auto* d = new CSequenceKeyframeData(kind);
            d->value = k.value;
            d->colour = k.colour;
            map->Insert(0, d);
            t->store->AddKeyframe(k.stretch, false, map, k.time, k.length);
        }
        if (parent) parent->AppendSubTrack(t);
        return t;
    }
    // Flattens a sampled row into time, value, time, value. The rows are filled by evaluation, so
    // call Evaluate first; a row index at or past rowCount gives an empty vector.
    static std::vector<float> Row(CSequenceParameterTrack* t, int32_t r) {
        std::vector<float> out;
        // The rowCount test has to stay first, because it stops sampleCounts[r] from being read
        // for a row that does not exist.
        for (int32_t i = 0; r < t->rowCount && i < t->sampleCounts[r]; ++i) {
            out.push_back(t->rows[r][2 * i]);
            out.push_back(t->rows[r][2 * i + 1]);
        }
        return out;
    }
};

TEST_F(SequenceEval, LinearChannelsInterpolateAndClampTheirInput) {
    CAnimationCurveChannel* ch = Channel(ANIMCURVE_LINEAR, 16, {{0, 0}, {1, 10}});
    // Between the points the value is 10 times the input, so 0.25 gives 2.5. An input of -3 is
    // held at 0 and 7 is held at 1, giving the end values 0 and 10.
    const float cases[][2] = {{0.25f, 2.5f}, {-3, 0}, {7, 10}, {1, 10}, {0, 0}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(ch->Evaluate(c[0]), c[1]) << c[0];
    EXPECT_EQ(ch->Evaluate(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    SequenceObject_Delete(ch);
    // Fewer than two samples: nothing read outside the list.
    CAnimationCurveChannel* none = Channel(ANIMCURVE_LINEAR, 16, {});
    EXPECT_EQ(none->Evaluate(0.5f), 0.0f);
    CAnimationCurveChannel* one = Channel(ANIMCURVE_LINEAR, 16, {{0.3f, 7}});
    EXPECT_EQ(one->Evaluate(0.9f), 7.0f);
    // Two points share x = 0.5. Reading there gives the first of them, 2, and an input past the
    // end also gives 2 rather than the last point's 9.
    CAnimationCurveChannel* same = Channel(ANIMCURVE_LINEAR, 16, {{0, 1}, {0.5f, 2}, {0.5f, 9}});
    EXPECT_EQ(same->Evaluate(0.5f), 2.0f);
    EXPECT_EQ(same->Evaluate(0.9f), 2.0f);
    for (auto* c : {none, one, same}) SequenceObject_Delete(c);
}

TEST_F(SequenceEval, CatmullRomAndBezierSampleCounts) {
    CAnimationCurveChannel* cr = Channel(ANIMCURVE_CATMULLROM, 16, {{0, 0}, {0.5f, 1}, {1, 0}});
    cr->BuildSamples();
    // Two segments of 16 steps plus the closing point make 33 samples. They are stored as x, y
    // pairs, so the last sample sits at indices 64 and 65.
    ASSERT_EQ(cr->sampleCount, 33);
    EXPECT_EQ(cr->samples[0], 0.0f);
    EXPECT_EQ(cr->samples[1], 0.0f);
    EXPECT_EQ(cr->samples[64], 1.0f);
    EXPECT_EQ(cr->samples[65], 0.0f);
    // The x values must not go backwards.
    for (int32_t i = 1; i < cr->sampleCount; ++i) EXPECT_GE(cr->samples[2 * i], cr->samples[2 * i - 2]) << i;
    EXPECT_NEAR(cr->Evaluate(0.5f), 1.0f, 1e-4);
    // Coincident points: no division by zero.
    CAnimationCurveChannel* twin = Channel(ANIMCURVE_CATMULLROM, 4, {{0.5f, 1}, {0.5f, 1}});
    twin->BuildSamples();
    EXPECT_EQ(twin->sampleCount, 5);
    for (int32_t i = 0; i < 2 * twin->sampleCount; ++i) EXPECT_TRUE(std::isfinite(twin->samples[i]));
    struct Case {
        int32_t iterations, points, samples;
    } bezier[] = {{16, 2, 33}, {16, 3, 65}, {0, 3, 1}, {1, 2, 3}};
    for (const Case& c : bezier) {
        std::vector<std::pair<float, float>> pts;
        // Spreads x evenly from 0 to 1. The division needs at least two points, which each row of
        // the table has.
        for (int32_t i = 0; i < c.points; ++i) pts.push_back({float(i) / float(c.points - 1), float(i)});
        CAnimationCurveChannel* b = Channel(ANIMCURVE_BEZIER, c.iterations, pts);
        b->BuildSamples();
        EXPECT_EQ(b->sampleCount, c.samples) << c.iterations << " x " << c.points;
        SequenceObject_Delete(b);
    }
    // Too few points: no samples.
    CAnimationCurveChannel* lone = Channel(ANIMCURVE_BEZIER, 16, {{0, 4}});
    lone->BuildSamples();
    EXPECT_EQ(lone->sampleCount, 0);
    for (auto* c : {cr, twin, lone}) SequenceObject_Delete(c);
}

TEST_F(SequenceEval, AMovedPointResamplesOnceAndHugeIterationsGiveNoSamples) {
    CAnimationCurveChannel* ch = Channel(ANIMCURVE_LINEAR, 16, {{0, 0}, {1, 10}});
    EXPECT_FLOAT_EQ(ch->Evaluate(0.5f), 5);
    const int32_t built = ch->buildCount;
    EXPECT_FLOAT_EQ(ch->Evaluate(0.5f), 5);
    // A second read with nothing changed must reuse the samples, so the build counter stays put.
    EXPECT_EQ(ch->buildCount, built);
    ch->points[1]->value = 20;
    // The value is written straight into the point, so this call is what makes the channel sample
    // again. The line then runs from 0 to 20, giving 10 at 0.5 and 5 at 0.25, and both reads share
    // one rebuild.
    ch->points[1]->MarkChanged();
    EXPECT_FLOAT_EQ(ch->Evaluate(0.5f), 10);
    EXPECT_FLOAT_EQ(ch->Evaluate(0.25f), 5);
    EXPECT_EQ(ch->buildCount, built + 1);
    SequenceObject_Delete(ch);
    // At one sample per step, 1 << 21 iterations over one segment would need 2,097,153 samples.
    // The channel refuses, sets refusedSize and reads as 0.
    CAnimationCurveChannel* huge = Channel(ANIMCURVE_CATMULLROM, 1 << 21, {{0, 0}, {1, 1}});
    EXPECT_EQ(huge->Evaluate(0.5f), 0.0f);
    EXPECT_EQ(huge->sampleCount, 0);
    EXPECT_TRUE(huge->refusedSize);
    SequenceObject_Delete(huge);
}

TEST_F(SequenceEval, RealTracksSampleReadAndIntegrate) {
    CSequenceParameterTrack* t = Param(nullptr, SEQ_TRACK_REAL, 0, {{0, 0, 2}, {10, 0, 4}});
    // Halfway between 2 and 4 is 3. Times before the first key or after the last hold that key's
    // value.
    const float cases[][2] = {{5, 3}, {-1, 2}, {20, 4}, {10, 4}};
    float v;
    for (const auto& c : cases) {
        ASSERT_TRUE(t->Evaluate(0, &v, c[0], 30));
        EXPECT_FLOAT_EQ(v, c[1]) << c[0];
    }
    EXPECT_EQ(Row(t, 0), (std::vector<float>{0, 2, 10, 4}));
    // Interpolation 0 holds the earlier key's value until the next key, so time 5 gives 2 instead
    // of 3. It takes effect on the next Evaluate without any key being marked as changed.
    t->interpolation = 0;
    ASSERT_TRUE(t->Evaluate(0, &v, 5, 30));
    EXPECT_EQ(v, 2.0f);
    SequenceObject_Delete(t);

    // A key of length 1 yields one pair, not a start and an end. A stretched key holds its value
    // up to the next key's time, so time 10 appears twice in the last row, first with 1 and then
    // with 2.
    struct RowCase {
        std::vector<Key> keys;
        std::vector<float> row;
    } rows[] = {
        {{{0, 6, 1}}, {0, 1, 6, 1}},
        {{{0, 1, 1}}, {0, 1}},
        {{{0, 1, 1, true}, {10, 0, 2}}, {0, 1, 10, 1, 10, 2}},
    };
    for (const RowCase& c : rows) {
        CSequenceParameterTrack* r = Param(nullptr, SEQ_TRACK_REAL, 0, c.keys);
        ASSERT_TRUE(r->Evaluate(0, &v, 0, 30));
        EXPECT_EQ(Row(r, 0), c.row);
        SequenceObject_Delete(r);
    }

    CSequenceParameterTrack* flat = Param(nullptr, SEQ_TRACK_REAL, 0, {{0, 0, 1}, {10, 0, 1}});
    ASSERT_TRUE(flat->Evaluate(0, &v, 0, 30));
    ASSERT_TRUE(flat->Integrate(0, &v, 2, 4));
    EXPECT_FLOAT_EQ(v, 2);
    // Reversed bounds give 0, not the negative area -2.
    ASSERT_TRUE(flat->Integrate(0, &v, 4, 2));
    EXPECT_EQ(v, 0.0f);
    SequenceObject_Delete(flat);
    // An empty track has nothing to give.
    CSequenceParameterTrack* empty = Param(nullptr, SEQ_TRACK_REAL, 0, {});
    EXPECT_FALSE(empty->Evaluate(0, &v, 0, 30));
    SequenceObject_Delete(empty);
}

TEST_F(SequenceEval, ChangedKeysRebuildTheRow) {
    CSequenceParameterTrack* t = Param(nullptr, SEQ_TRACK_REAL, 0, {{0, 0, 2}, {10, 0, 4}});
    float v;
    // Builds the row with the old value 4 first, so that the change below has an existing row to
    // replace.
    ASSERT_TRUE(t->Evaluate(0, &v, 5, 30));
    // A real key's value is looked at again once its key says it changed.
    t->store->keys[1]->FirstData()->value = 8;
    t->store->keys[1]->MarkChanged();
    ASSERT_TRUE(t->Evaluate(0, &v, 5, 30));
    // The midpoint is now (2 + 8) / 2 = 5; a row left over from the first call would still give 3.
    EXPECT_FLOAT_EQ(v, 5);
    SequenceObject_Delete(t);
}

TEST_F(SequenceEval, ColourKeysFillFourChannelRows) {
    CSequenceParameterTrack* t = Param(nullptr, SEQ_TRACK_COLOUR, SEQ_PARAM_BLEND_ADD, {{4, 3, 0, false, 0xFF000080u}});
    uint32_t packed = 0;
    // A colour track writes a packed 32-bit colour through the output pointer, where a Real track
    // writes a float, so the variable passed must suit the track's kind.
    ASSERT_TRUE(t->Evaluate(0, &packed, 5, 30));
    // Row 1 carries the lowest byte, 0x80, as 128 / 255 = 0.50196, and row 0 the highest byte,
    // 0xFF, as 1. Packing them again must restore the exact bytes.
    EXPECT_EQ(Row(t, 1), (std::vector<float>{4, 0.5019608f, 6, 0.5019608f}));
    EXPECT_EQ(Row(t, 0), (std::vector<float>{4, 1, 6, 1}));
    EXPECT_EQ(packed, 0xFF000080u);
    SequenceObject_Delete(t);
}

TEST_F(SequenceEval, ParametersEvaluateIntoANode) {
    CSequenceTrack* g = SequenceTrack_New(SEQ_TRACK_GRAPHIC);
    // Two position tracks without evaluateOnce: the first in file order is visited last and wins.
    Param(g, SEQ_TRACK_REAL, SEQ_PARAM_POSITION, {{0, 0, 7}});
    Param(g, SEQ_TRACK_REAL, SEQ_PARAM_POSITION, {{0, 0, 9}});
    Param(g, SEQ_TRACK_REAL, SEQ_PARAM_GAIN, {{0, 0, 0.25f}});
    CSequenceParameterTrack* rotation = Param(g, SEQ_TRACK_REAL, SEQ_PARAM_ROTATION, {{0, 0, 45}});
    rotation->tags = new IntHashMap<TrackTag*>(8);
    // The tag's presence under this key is enough to have the track skipped, even though its
    // second field is 0.
    rotation->tags->Insert(TRACK_TAG_DISABLED, new TrackTag{TRACK_TAG_DISABLED, 0});
    Param(g, SEQ_TRACK_COLOUR, SEQ_PARAM_BLEND_MULTIPLY, {{0, 0, 0, false, 0x80FF0000u}});
    // A colour id carried by a Real track gives nothing.
    Param(g, SEQ_TRACK_REAL, SEQ_PARAM_BLEND_ADD, {{0, 0, 1}});
    SequenceEvalValues v;
    // A marker value: the disabled rotation track would write 45, so 12 surviving shows that
    // nothing was written.
    v.rotation = 12;
    g->EvaluateParameters(&v, -1, 3, 30);
    EXPECT_EQ(v.posx, 7.0f);
    EXPECT_EQ(v.gain, 0.25f);
    EXPECT_EQ(v.rotation, 12.0f);
    EXPECT_FALSE(v.parameterMask & (1 << SEQ_PARAM_ROTATION));
    EXPECT_TRUE(v.parameterMask & (1 << SEQ_PARAM_POSITION));
    EXPECT_FALSE(v.parameterMask & (1 << SEQ_PARAM_BLEND_ADD));
    // The array runs from the lowest byte to the highest, so 0x80FF0000 becomes 0, 0, 1 and 128 /
    // 255. This differs from the track's own rows, where the highest byte comes first.
    EXPECT_FLOAT_EQ(v.colourMultiply[0], 0);
    EXPECT_FLOAT_EQ(v.colourMultiply[1], 0);
    EXPECT_FLOAT_EQ(v.colourMultiply[2], 1);
    EXPECT_FLOAT_EQ(v.colourMultiply[3], 128.0f / 255.0f);
    SequenceObject_Delete(g);
}

TEST_F(SequenceEval, EvaluateOnceKeepsAParameterWhileTheMaskKeepsIt) {
    CSequenceTrack* g = SequenceTrack_New(SEQ_TRACK_GRAPHIC);
    CSequenceParameterTrack* scale = Param(g, SEQ_TRACK_REAL, SEQ_PARAM_SCALE, {{0, 0, 2}, {10, 0, 4}});
    scale->evaluateOnce = true;
    SequenceEvalValues v;
    const int32_t bit = 1 << SEQ_PARAM_SCALE;
    // A mask of -1 has every bit set, so it clears nothing from retainedMask.
    g->EvaluateParameters(&v, -1, 0, 30);
    EXPECT_EQ(v.scalex, 2.0f);
    EXPECT_TRUE(v.retainedMask & bit);
    // The track would give 4 at time 10, but the retained bit from the first call keeps 2. The
    // same SequenceEvalValues must be passed again for this to work, since it holds both the value
    // and the bit.
    g->EvaluateParameters(&v, -1, 10, 30);
    EXPECT_EQ(v.scalex, 2.0f);
    // Leaving the bit out of the mask drops the retention, so the track is evaluated afresh and
    // gives 4.
    g->EvaluateParameters(&v, ~bit, 10, 30);
    EXPECT_EQ(v.scalex, 4.0f);
    SequenceObject_Delete(g);
}

TEST_F(SequenceEval, ImageSpeedGivesTheFrameOffsetOverTheActiveKey) {
    CSequenceTrack* g = SequenceTrack_New(SEQ_TRACK_GRAPHIC);
    auto* map = new KeyframeChannelMap(1);
    map->Insert(0, new CSequenceKeyframeData(SEQ_TRACK_GRAPHIC));
    g->store->AddKeyframe(false, false, map, 2, 10);
    Param(g, SEQ_TRACK_REAL, SEQ_PARAM_IMAGE_SPEED, {{0, 0, 0.5f}});
    SequenceEvalValues v;
    g->EvaluateParameters(&v, -1, 6, 30);
    EXPECT_EQ(v.imageSpeed, 0.5f);
    // The active key starts at 2, so the offset at time 6 is (6 - 2) * 0.5 = 2.
    EXPECT_FLOAT_EQ(v.frameOffset, 2.0f);
    EXPECT_TRUE(v.valueFlags & 4);
    g->EvaluateParameters(&v, -1, 20, 30);
    // Time 20 lies beyond the key, which starts at 2 with length 10, and -1 reports that no key is
    // active.
    EXPECT_EQ(v.frameOffset, -1.0f);
    SequenceObject_Delete(g);
}

// Mode 2 bounces with a period of twice the length: 10.5 folds back to 20 - 10.5 = 9.5 with the
// direction reversed, and 25 is 5 into the next period, moving forward. Mode 1 wraps round, so
// -0.3 becomes 9.7. Mode 0 stops at the end it was moving towards and finishes, even when exactly
// on it. An unknown mode such as 7 leaves the head alone. In mode 2, a zero length or a non-finite
// head gives 0 and keeps the direction.
TEST_F(SequenceEval, HeadsWrapByLoopMode) {
    struct Case {
        int32_t loop;
        float length, head, direction;
        float expectHead, expectDirection;
        bool finished, wrapped;
    } cases[] = {
        {2, 10, 10.5f, 1, 9.5f, -1, false, true},
        {2, 10, 25, 1, 5, 1, false, true},
        {2, 10, 15, 1, 5, -1, false, true},
        {2, 10, 5, -1, 5, -1, false, false},
        {2, 0, 3, 1, 0, 1, false, true},
        {2, 10, std::numeric_limits<float>::infinity(), 1, 0, 1, false, true},
        {2, 10, std::numeric_limits<float>::quiet_NaN(), 1, 0, 1, false, true},
        {2, 10, 3e38f, 1, 0, 1, false, true},
        {1, 10, 10.5f, 1, 0.5f, 1, false, true},
        {1, 10, -0.3f, -1, 9.7f, -1, false, true},
        {0, 10, 10.5f, 1, 10, 1, true, true},
        {0, 10, 0, -1, 0, -1, true, true},
        {0, 10, 5, 1, 5, 1, false, false},
        {7, 10, 50, 1, 50, 1, false, false},
    };
    for (const Case& c : cases) {
        CSequence s;
        s.loopMode = c.loop;
        s.length = c.length;
        // The call changes head and direction in place, so it works on copies and the table keeps
        // the inputs for the failure messages.
        float head = c.head, direction = c.direction;
        // Finished starts as true so that the cases expecting false prove the call writes it.
        bool finished = true, wrapped = false;
        s.WrapHeadPosition(&head, &direction, &finished, &wrapped);
        // Neighbouring floats near 3e38 lie far more than a whole period apart, so no exact
        // position is expected. The head must only be finite and within the length, and the
        // table's expected head and direction go unused.
        if (c.head == 3e38f) {
            EXPECT_TRUE(std::isfinite(head));
            EXPECT_GE(head, 0.0f);
            EXPECT_LE(head, 10.0f);
        } else {
            EXPECT_NEAR(head, c.expectHead, 1e-5) << c.loop << " " << c.head;
            EXPECT_EQ(direction, c.expectDirection) << c.loop << " " << c.head;
        }
        EXPECT_EQ(finished, c.finished) << c.loop << " " << c.head;
        EXPECT_EQ(wrapped, c.wrapped) << c.loop << " " << c.head;
    }
}

}  // namespace Sequence_Eval_test
