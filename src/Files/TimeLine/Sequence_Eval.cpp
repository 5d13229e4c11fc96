// Evaluation: curve channels sampled into polylines (linear, Catmull-Rom, Bezier) and read by
// bisection; parameter tracks sampled into rows, read, integrated and evaluated into a node's
// values; the sprite-frames look-up and the wrapping of a play head by loop mode.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/TimeLine/Sequence_Class.h"
#include "Files/TimeLine/Sequence_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"

namespace {

// A row stops growing here: keys that all name long curves cannot make it unbounded.
constexpr int32_t kMaxRowSamples = 1 << 22;

// Truncation towards zero that stays defined for any float.
float Trunc(float v) { return std::isfinite(v) ? std::trunc(v) : 0.0f; }

// Capacity counts x/y pairs, not floats, and doubles when full: 0, 1, 2, 4 and so on. A failed
// allocation leaves both pairs and capacity as they were, so the samples already held remain
// readable. Room is made for one more pair only, so call it before each append.
bool GrowSamples(float*& pairs, int32_t count, int32_t& capacity) {
    if (count < capacity) return true;
    const int32_t grown = capacity == 0 ? 1 : capacity * 2;
    auto* bigger = static_cast<float*>(MM_ReAlloc(pairs, sizeof(float) * 2 * size_t(grown)));
    if (!bigger) return false;
    pairs = bigger;
    capacity = grown;
    return true;
}

struct Vec2 {
    float x, y;
};

// The shared control polygon of Catmull-Rom sampling; grown, never shrunk.
Vec2* s_polygon = nullptr;
int32_t s_polygonCapacity = 0;

// The weights are used as given and are not clamped. They stay double so that the small knot
// differences in Catmull-Rom sampling lose precision only in the final rounding to float.
Vec2 Lerp2(double wa, Vec2 a, double wb, Vec2 b) {
    return Vec2{float(wa * a.x + wb * b.x), float(wa * a.y + wb * b.y)};
}

}  // namespace

// ---- curve channels -----------------------------------------------------------------------------

void CAnimationCurveChannel::BuildSamples() {
    // Counts refused builds too, since it comes before the size check.
    ++buildCount;
    sampleCount = 0;
    const int32_t n = pointCount;
    const int64_t steps = iterations > 0 ? iterations : 0;
    // Worked out in 64 bits before anything is allocated. Five points at 8 iterations give 4 * 8 +
    // 1 = 33 samples for Catmull-Rom and 4 * 16 + 1 = 65 for Bezier; the extra one is the final
    // point.
    int64_t expected = n;
    if (curveType == ANIMCURVE_CATMULLROM && n >= 2) expected = (n - 1) * steps + 1;
    if (curveType == ANIMCURVE_BEZIER && n >= 2) expected = (n - 1) * 2 * steps + 1;
    if (expected > ANIMCURVE_MAX_SAMPLES) {
        // A refused curve keeps zero samples, so UpdateSamples tries to build it again on each
        // call. The flag keeps the message from being printed each time.
        if (!refusedSize)
            ConsoleChannel.Printf("Animation curve channel of %d points at %d iterations would make %lld samples: more than %lld, it has none\n",
                                  n, iterations, static_cast<long long>(expected),
                                  static_cast<long long>(ANIMCURVE_MAX_SAMPLES));
        refusedSize = true;
        return;
    }
    // A sample that finds no memory is dropped and the count stays put, so sampleCount always
    // matches what was written.
    auto add = [&](float x, float y) {
        if (!GrowSamples(samples, sampleCount, sampleCapacity)) return;
        samples[2 * sampleCount] = x;
        samples[2 * sampleCount + 1] = y;
        ++sampleCount;
    };
    if (curveType == ANIMCURVE_CATMULLROM) {
        if (n < 2) {
            ConsoleChannel.Printf("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required\n");
        } else {
            // Two entries more than there are points, for the doubled first and last point.
            if (s_polygonCapacity < n + 2) {
                auto* grown = static_cast<Vec2*>(MM_ReAlloc(s_polygon, sizeof(Vec2) * size_t(n + 2)));
                if (!grown) return;
                s_polygon = grown;
                s_polygonCapacity = n + 2;
            }
            float minY = points[0]->value, maxY = points[0]->value;
            for (int32_t i = 1; i < n; ++i) {
                minY = std::min(minY, points[i]->value);
                maxY = std::max(maxY, points[i]->value);
            }
            // Values are scaled by their range so that large ones do not swamp x in the distances
            // below: 100 to 300 becomes 0 to 1. The floor of 1 avoids dividing by zero on a flat
            // curve and leaves ranges under 1 unstretched.
            const float range = std::max(maxY - minY, 1.0f);
            Vec2* g = s_polygon;
            for (int32_t i = 0; i < n; ++i) g[i + 1] = Vec2{points[i]->posx, (points[i]->value - minY) / range};
            // Each segment needs a neighbour on both sides. Repeating the end points gives the
            // first and last segments one.
            g[0] = g[1];
            g[n + 1] = g[n];
            // The fourth root of the squared distance is the square root of the distance, which is
            // centripetal knot spacing. Coincident points, such as the doubled ends, count as
            // 0.0001 and give a step of 0.1, so no two knots are equal and none of the divisions
            // below is by zero.
            auto dist = [](Vec2 a, Vec2 b) {
                const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
                const double d = dx * dx + dy * dy;
                return std::pow(d == 0 ? 0.0001 : d, 0.25);
            };
            for (int32_t i = 0; i + 1 < n; ++i) {
                const Vec2 p0 = g[i], p1 = g[i + 1], p2 = g[i + 2], p3 = g[i + 3];
                const double t1 = dist(p0, p1), t2 = t1 + dist(p1, p2), t3 = t2 + dist(p2, p3);
                // Carries the last x written in this segment. The spline may swing backwards in x,
                // but the bisection in Evaluate needs ascending x, so each sample is held between
                // its predecessor and the segment's end.
                float lower = p1.x;
                // The segment's end is left out because the next segment starts there; the last
                // point of all is added after the loop. With zero steps that point is the only
                // sample.
                for (int64_t j = 0; j < steps; ++j) {
                    const double t = t1 + (t2 - t1) / double(steps) * double(j);
                    // Repeated interpolation in three levels, with knots 0, t1, t2 and t3: three
                    // blends of neighbouring points, two of those, then one. At j = 0, t equals t1
                    // and each level that counts yields p1, so the curve passes through its
                    // points.
                    const Vec2 a1 = Lerp2((t1 - t) / t1, p0, t / t1, p1);
                    const Vec2 a2 = Lerp2((t2 - t) / (t2 - t1), p1, (t - t1) / (t2 - t1), p2);
                    const Vec2 a3 = Lerp2((t3 - t) / (t3 - t2), p2, (t - t2) / (t3 - t2), p3);
                    const Vec2 b1 = Lerp2((t2 - t) / t2, a1, t / t2, a2);
                    const Vec2 b2 = Lerp2((t3 - t) / (t3 - t1), a2, (t - t1) / (t3 - t1), a3);
                    const Vec2 v = Lerp2((t2 - t) / (t2 - t1), b1, (t - t1) / (t2 - t1), b2);
                    const float x = std::min(std::max(v.x, lower), p2.x);
                    lower = x;
                    // Undoes the scaling of the values; x was never scaled.
                    add(x, minY + range * v.y);
                }
            }
            add(points[n - 1]->posx, points[n - 1]->value);
        }
    } else if (curveType == ANIMCURVE_BEZIER) {
        if (n < 2) {
            ConsoleChannel.Printf("Cannot evaluate bezier animation curve, a minimum of 2 points is required\n");
        } else {
            for (int32_t i = 0; steps >= 1 && i + 1 < n; ++i) {
                const CCurvePoint& p = *points[i];
                const CCurvePoint& q = *points[i + 1];
                // Handles are offsets from their own point. The segment leaves p by its out handle
                // and reaches q by its in handle, so moving a point carries its handles along.
                const Vec2 b0{p.posx, p.value}, b1{p.posx + p.outX, p.value + p.outY};
                const Vec2 b2{q.posx + q.inX, q.value + q.inY}, b3{q.posx, q.value};
                // Twice the iterations, as the expected count above assumes; change both together.
                const int64_t m = 2 * steps;
                for (int64_t j = 0; j < m; ++j) {
                    // Runs from 0 up to but not including 1. With 4 iterations m is 8 and u goes
                    // 0, 0.125, up to 0.875.
                    const float u = (1.0f / float(m)) * float(j);
                    const float w = 1.0f - u;
                    const float c0 = w * w * w, c1 = 3 * w * w * u, c2 = 3 * w * u * u, c3 = u * u * u;
                    add(b0.x * c0 + b1.x * c1 + b2.x * c2 + b3.x * c3, b0.y * c0 + b1.y * c1 + b2.y * c2 + b3.y * c3);
                }
            }
            add(points[n - 1]->posx, points[n - 1]->value);
        }
    } else {
        // The points themselves are enough here, because Evaluate draws straight lines between
        // samples.
        for (int32_t i = 0; i < n; ++i) add(points[i]->posx, points[i]->value);
    }
    // Raises the channel's stamp to that of its newest point, which is what Refresh compares
    // against next time. UpdateSamples replaces it with a fresh stamp after the build.
    for (int32_t i = 0; i < n; ++i) m_changeStamp = std::max(m_changeStamp, points[i]->m_changeStamp);
}

// One changed point is enough to rebuild everything, so the scan stops at the first. Unlike
// UpdateSamples it neither consults nor sets m_refreshStamp, so the points are asked on each call.
void CAnimationCurveChannel::Refresh() {
    for (int32_t i = 0; i < pointCount; ++i)
        if (points[i]->EnsureUpToDate(m_changeStamp)) {
            BuildSamples();
            return;
        }
}

void CAnimationCurveChannel::UpdateSamples() {
    // A build takes a stamp of its own: a point changed right after it gets a later one, so the
    // change is seen (with the counter's current value both would be equal and it would be missed).
    if (sampleCount == 0) {
        BuildSamples();
        m_changeStamp = SequenceStamp_Next();
        return;
    }
    // Nothing has been stamped since the last check, so the points need not be asked. This keeps
    // repeated evaluation cheap.
    if (m_refreshStamp >= SequenceStamp_Get()) return;
    bool changed = false;
    for (int32_t i = 0; i < pointCount && !changed; ++i) changed = points[i]->EnsureUpToDate(m_changeStamp);
    m_refreshStamp = SequenceStamp_Get();
    if (changed) {
        BuildSamples();
        m_changeStamp = SequenceStamp_Next();
    }
}

// Finds the segment around x and interpolates along it. Samples at 0, 0.25, 0.5, 0.75 and 1 with x
// = 0.6 move mid from 2 to 3 and back to 2, so the result lies 0.4 of the way from the third
// sample to the fourth.
float CAnimationCurveChannel::Evaluate(float x) {
    UpdateSamples();
    // NaN has to be caught first, because clamp would let it through.
    x = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
    const int32_t n = sampleCount;
    if (n == 0) return 0.0f;
    if (n == 1) return samples[1];
    int32_t lo = 0, hi = n - 1, mid = hi / 2;
    if (hi >= 2) {
        // lo stays below hi, and hi starts at the last sample, so the sample after lo that is read
        // below exists. The loop ends when the two are neighbours.
        do {
            if (samples[2 * mid] > x) hi = mid;
            else lo = mid;
            mid = (lo + hi) / 2;
        } while (mid != lo);
    } else {
        lo = 0;
    }
    const float ax = samples[2 * lo], ay = samples[2 * lo + 1];
    const float bx = samples[2 * lo + 2], by = samples[2 * lo + 3];
    // Two samples at the same x form a vertical step; without this the slope would divide by zero.
    if (ax == bx) return ay;
    return ay + (x - ax) / (bx - ax) * (by - ay);
}

// ---- parameter tracks ---------------------------------------------------------------------------

bool CSequenceParameterTrack::BeginRow(int32_t row) {
    // Makes the row exist and empties it for refilling. Its buffer and capacity are kept, so a
    // rebuild of similar size needs no new memory.
    if (row < 0) return false;
    if (row >= rowCount) {
        const size_t n = size_t(row) + 1;
        auto* counts = static_cast<int32_t*>(MM_ReAlloc(sampleCounts, sizeof(int32_t) * n));
        // Each array's new pointer is stored at once, even if a later allocation fails, since the
        // old block may be gone. rowCount is raised only after all three have grown, so it never
        // promises more than the arrays hold.
        if (counts) sampleCounts = counts;
        auto* caps = static_cast<int32_t*>(MM_ReAlloc(sampleCapacities, sizeof(int32_t) * n));
        if (caps) sampleCapacities = caps;
        auto* list = static_cast<float**>(MM_ReAlloc(rows, sizeof(float*) * n));
        if (list) rows = list;
        if (!counts || !caps || !list) return false;
        for (int32_t i = rowCount; i <= row; ++i) {
            // Minus one marks a row that was never begun, zero one that was begun but is empty.
            // Readers treat both as having no samples.
            sampleCounts[i] = -1;
            sampleCapacities[i] = 0;
            rows[i] = nullptr;
        }
        rowCount = row + 1;
    }
    sampleCounts[row] = 0;
    return true;
}

// The row must have been opened with BeginRow. A sample beyond the limit, or one without memory,
// is dropped silently and the row keeps what it has.
void CSequenceParameterTrack::AppendSample(int32_t row, float x, float y) {
    int32_t& n = sampleCounts[row];
    if (n >= kMaxRowSamples || !GrowSamples(rows[row], n, sampleCapacities[row])) return;
    rows[row][2 * n] = x;
    rows[row][2 * n + 1] = y;
    ++n;
}

// Lays a curve's 0 to 1 x range over the key's time span. With start 10, span 20 and a scale of
// 1/255, a sample at (0.5, 128) lands at (20, 0.502). The caller must pass a curve and a channel
// index within its count.
void CSequenceParameterTrack::SampleCurve(CAnimationCurve* curve, int32_t channel, int32_t row, float start, float span,
                                          float yScale) {
    CAnimationCurveChannel* ch = curve->channels[channel];
    if (!ch) return;
    // Brings the channel up to date first, as its samples are copied directly instead of through
    // Evaluate.
    ch->UpdateSamples();
    for (int32_t i = 0; i < ch->sampleCount; ++i)
        AppendSample(row, start + ch->samples[2 * i] * span, ch->samples[2 * i + 1] * yScale);
}

bool CSequenceParameterTrack::EvaluateRow(int32_t row, float* out, float x, float length) {
    if (!out || row < 0) return false;
    // Stays true for a row that is missing or empty, so such a row is built again on each call. A
    // filled row is rebuilt only if the store changed since the last build.
    bool rebuild = true;
    if (row < rowCount && sampleCounts[row] > 0) {
        if (m_refreshStamp >= SequenceStamp_Get()) {
            rebuild = false;
        } else {
            rebuild = StoreChangedSince(m_changeStamp);
            m_refreshStamp = SequenceStamp_Get();
        }
    }
    if (rebuild) {
        // One change stamp covers all rows, so they are rebuilt together; refreshing only the
        // requested one would leave the others stale but marked current. Asking for row 3 when one
        // row exists builds rows 0 to 3.
        const int32_t upTo = std::max(rowCount, row + 1);
        for (int32_t i = 0; i < upTo; ++i) BuildRow(i, length);
        m_changeStamp = std::max(m_changeStamp, GetStoreChangeStamp());
    }
    // BeginRow can fail for lack of memory, so the row may still not exist after the build.
    if (row >= rowCount) return false;
    const int32_t n = sampleCounts[row];
    if (n <= 0) return false;
    const float* s = rows[row];
    // Outside the sampled range the nearest end value is held; nothing is extrapolated.
    if (x < s[0]) {
        *out = s[1];
        return true;
    }
    if (x > s[2 * (n - 1)]) {
        *out = s[2 * (n - 1) + 1];
        return true;
    }
    // The last sample at or before x.
    int32_t lo = 0, hi = n;
    // The sample at lo is at or before x, and hi is either the count or a sample past x. Among
    // samples with equal x, lo ends on the last, so a step takes its new value exactly at its
    // time.
    while (hi - lo > 1) {
        const int32_t mid = (lo + hi) / 2;
        if (s[2 * mid] <= x) lo = mid;
        else hi = mid;
    }
    // Without interpolation a sample's value holds until the next one. The last sample has no
    // successor to blend with.
    if (interpolation == 0 || lo == n - 1) {
        *out = s[2 * lo + 1];
        return true;
    }
    const float d = s[2 * lo + 2] - s[2 * lo];
    const float f = d <= 0 ? 0.0f : (x - s[2 * lo]) / d;
    *out = f * s[2 * lo + 3] + (1 - f) * s[2 * lo + 1];
    return true;
}

// Adds up the area under the row between a and b, piece by piece. It reads rows as they stand and
// never builds them, so EvaluateRow must have run first for the current keys.
bool CSequenceParameterTrack::Integrate(int32_t row, float* out, float a, float b) {
    if (!out || HasTag(TRACK_TAG_DISABLED) || !store || store->count == 0 || !rows || row < 0 || row >= rowCount ||
        sampleCounts[row] <= 0)
        return false;
    const float* s = rows[row];
    const int32_t n = sampleCounts[row];
    if (b - a <= 0) {
        *out = 0;
        return true;
    }
    if (n == 1) {
        *out = (b - a) * s[1];
        return true;
    }
    double sum = 0;
    // The stretch ahead of the first sample counts at that sample's value, matching what
    // EvaluateRow returns there.
    const float before = std::min(s[0], b) - a;
    if (before > 0) sum += double(before) * s[1];
    int32_t last = 0;
    for (int32_t i = 1; i < n; ++i) {
        const float sx = s[2 * (i - 1)], sy = s[2 * (i - 1) + 1];
        const float tx = s[2 * i], ty = s[2 * i + 1];
        if (!(b > sx)) break;
        last = i;
        if (a < tx) {
            // The width of the overlap between this segment and the range from a to b.
            float h = std::min(tx, b) - sx;
            if (a - sx > 0) h -= a - sx;
            if (h > 0) {
                // A sloped piece is a rectangle at the entry height plus a triangle. On a segment
                // from (0, 0) to (10, 10) with a = 2 and b = 6, h is 4, m is 1 and y0 is 2, giving
                // 8 + 8 = 16. Equal x values fall to the flat case, avoiding a division by zero.
                if (interpolation == 1 && tx != sx) {
                    const float m = (ty - sy) / (tx - sx);
                    const float y0 = a > sx ? sy + (a - sx) * m : sy;
                    sum += double(h) * h * m / 2 + double(h) * y0;
                } else {
                    sum += double(h) * sy;
                }
            }
        }
    }
    const float lastX = s[2 * last];
    if (b > lastX && last == n - 1) sum += double(b - lastX) * s[2 * last + 1];
    *out = float(std::max(sum, 0.0));
    return true;
}

// The output must point to a float. It is left untouched when the result is false, which lets
// callers keep a default in it.
bool CSequenceRealTrack::Evaluate(int32_t row, void* out, float time, float length) {
    if (HasTag(TRACK_TAG_DISABLED) || !store || store->count == 0) return false;
    return EvaluateRow(row, static_cast<float*>(out), time, length);
}

// Flattens the keys, in store order, into one row of samples. A constant key gives one sample, or
// two to hold its value over time; a curve key gives its channel's samples stretched over its
// span.
void CSequenceRealTrack::BuildRow(int32_t r, float length) {
    if (!BeginRow(r)) return;
    const float e = length + 1;
    CSequenceKeyframeStore* keys = GetKeyframeStore();
    if (!keys) return;
    for (int32_t i = 0; i < keys->count; ++i) {
        const CSequenceKeyframe* k = keys->keys[i];
        // A key without data for this row may lend its first data only if that has a curve, whose
        // channels can serve several rows. A plain value belongs to its own row alone.
        CSequenceKeyframeData* d = k->Data(r);
        if (!d) {
            d = k->FirstData();
            if (d && !d->HasCurve()) d = nullptr;
        }
        if (!d) continue;
        const bool isLast = i + 1 == keys->count;
        // The zero for the last key is a filler; each use below checks isLast first.
        const float nextTime = isLast ? 0.0f : keys->keys[i + 1]->time;
        if (!d->HasCurve()) {
            AppendSample(r, k->time, d->value);
            // The second sample keeps the value level. Stretched keys at 10 and 20 with values 1
            // and 5 give (10, 1), (20, 1), (20, 5), so 15 reads 1 and 20 reads 5 even with
            // interpolation on.
            if (!k->stretch && k->length > 1) AppendSample(r, k->time + k->length, d->value);
            else if (k->stretch && isLast && e - k->time > 1) AppendSample(r, e, d->value);
            else if (k->stretch && !isLast && k->time + 1 < nextTime) AppendSample(r, nextTime, d->value);
            continue;
        }
        float span = Trunc(k->length);
        // A stretched key runs to the next key, or to length + 1 if it is the last. If the next
        // key is not later, the key's own length stands.
        if (k->stretch) {
            if (isLast) {
                if (e <= 0) continue;
                span = Trunc(e - k->time);
            } else if (nextTime - k->time > 0) {
                span = Trunc(nextTime - k->time);
            }
        }
        CAnimationCurve* curve = d->hasEmbeddedCurve ? d->embeddedCurve : KeyframeData_ListCurve(d);
        if (!curve) {
            ConsoleChannel.Printf("Could not find anim curve.\n");
            continue;
        }
        if (curve->channelCount <= 0) continue;
        // A curve with fewer channels than rows serves the remaining rows from its last channel,
        // so a single-channel curve drives both x and y.
        SampleCurve(curve, std::min(r, curve->channelCount - 1), r, k->time, span, 1);
    }
}

namespace {

// A colour's byte for a channel: 0 alpha (bits 24-31), 1 red, 2 green, 3 blue.
int32_t ChannelShift(int32_t c) { return c == 0 ? 24 : (c - 1) * 8; }

}  // namespace

// Builds one colour channel per row, in ChannelShift's order with alpha as row 0. Rows hold
// fractions from 0 to 1 for plain colours.
void CSequenceColourTrack::BuildRow(int32_t c, float length) {
    if (!BeginRow(c)) return;
    CSequenceKeyframeStore* keys = GetKeyframeStore();
    if (!keys) return;
    const float end = length + 1;
    for (int32_t i = 0; i < keys->count; ++i) {
        const CSequenceKeyframe* k = keys->keys[i];
        CSequenceKeyframeData* d = k->Data(c);
        // Any first data will do here, with or without a curve, because one packed colour contains
        // all four channels.
        if (!d) d = k->FirstData();
        if (!d) continue;
        const bool isLast = i + 1 == keys->count;
        const float nextTime = isLast ? 0.0f : keys->keys[i + 1]->time;
        CAnimationCurve* curve = d->embeddedCurve ? d->embeddedCurve : KeyframeData_ListCurve(d);
        // A curve that left the list is no curve: the key's own colour, as with none named.
        if (!d->embeddedCurve && KeyframeData_CurveIndex(d) == -1) {
            // For 0x80FF4020, row 0 gives 0x80 / 255 = 0.502 and row 1 gives 0x20 / 255 = 0.125.
            // Rows above 3 get 0, as their shift would repeat alpha or run past 32 bits.
            const float v = c > 3 ? 0.0f : float((d->colour >> ChannelShift(c)) & 0xFF) / 255.0f;
            AppendSample(c, k->time, v);
            if (k->stretch) {
                // The hold ends one unit before the next key, so with interpolation the colour
                // blends over that last unit. Keys at 10 and 20 give samples at 10, 19 and 20.
                if (!isLast && nextTime > k->time + 1) AppendSample(c, nextTime - 1, v);
                if (isLast && end - k->time > 1) AppendSample(c, end, v);
            } else if (k->length > 1) {
                AppendSample(c, k->time + k->length - 1, v);
            }
            continue;
        }
        if (!curve) {
            ConsoleChannel.Printf("Could not find anim curve.\n");
            continue;
        }
        float duration = k->length;
        if (k->stretch) {
            if (!isLast) {
                if (nextTime - k->time > 0) duration = nextTime - k->time;
            } else {
                if (end <= 0) continue;
                duration = end - k->time;
            }
        }
        if (curve->channelCount <= 0) continue;
        // The factor is 1/255: curve values are on a 0 to 255 scale, while rows hold fractions.
        SampleCurve(curve, std::min(c, curve->channelCount - 1), c, k->time, Trunc(duration), 0.003921569f);
    }
}

// Ignores the row argument and packs all four rows into one 32-bit colour. If any row has no
// value, the output stays unwritten.
bool CSequenceColourTrack::Evaluate(int32_t, void* out, float time, float length) {
    if (!out || HasTag(TRACK_TAG_DISABLED) || !store || store->count == 0) return false;
    uint32_t packed = 0;
    for (int32_t c = 0; c < 4; ++c) {
        float v;
        if (!EvaluateRow(c, &v, time, length)) return false;
        const float scaled = Trunc(v * 255.0f);
        // Clamping before the shift keeps an overshooting curve from spilling into the
        // neighbouring channel's bits.
        const uint32_t byte = scaled <= 0 ? 0u : scaled >= 255 ? 255u : uint32_t(scaled);
        packed |= byte << ChannelShift(c);
    }
    *static_cast<uint32_t*>(out) = packed;
    return true;
}

// ---- evaluating a track's parameters --------------------------------------------------------------

namespace {

// The track kind a parameter's node field takes its value from; 0 for an id that drives nothing.
int32_t ParameterSource(int32_t id) {
    // Guards the shared node fields: a sub-track whose kind differs from the one given here is
    // skipped by EvaluateParameters.
    switch (id) {
        case SEQ_PARAM_BLEND_ADD: case SEQ_PARAM_BLEND_MULTIPLY: return SEQ_TRACK_COLOUR;
        case SEQ_PARAM_GAIN: case SEQ_PARAM_PITCH: case SEQ_PARAM_FALLOFF: case SEQ_PARAM_ROTATION:
        case SEQ_PARAM_POSITION: case SEQ_PARAM_SCALE: case SEQ_PARAM_ORIGIN: case SEQ_PARAM_IMAGE_SPEED:
        case SEQ_PARAM_IMAGE_INDEX: case SEQ_PARAM_FRAME_SIZE: case SEQ_PARAM_CHARACTER_SPACING:
        case SEQ_PARAM_LINE_SPACING: case SEQ_PARAM_PARAGRAPH_SPACING: return SEQ_TRACK_REAL;
        default: return 0;
    }
}

// The node fields of a Real parameter (row 0, row 1); null where it has none.
void RealFields(SequenceEvalValues* v, int32_t id, float** f0, float** f1) {
    *f0 = *f1 = nullptr;
    // Frame size and the spacing parameters have no field here, so they are stored only when the
    // caller supplies textValues.
    switch (id) {
        case SEQ_PARAM_GAIN: *f0 = &v->gain; break;
        case SEQ_PARAM_PITCH: *f0 = &v->pitch; break;
        case SEQ_PARAM_FALLOFF: *f0 = &v->falloff; break;
        case SEQ_PARAM_ROTATION: *f0 = &v->rotation; break;
        case SEQ_PARAM_POSITION: *f0 = &v->posx; *f1 = &v->posy; break;
        case SEQ_PARAM_SCALE: *f0 = &v->scalex; *f1 = &v->scaley; break;
        case SEQ_PARAM_ORIGIN: *f0 = &v->xorigin; *f1 = &v->yorigin; break;
        case SEQ_PARAM_IMAGE_SPEED: *f0 = &v->imageSpeed; break;
        case SEQ_PARAM_IMAGE_INDEX: *f0 = &v->imageIndex; break;
        default: break;
    }
}

}  // namespace

void CSequenceTrack::EvaluateParameters(SequenceEvalValues* v, int32_t keepMask, float x, float length) {
    EvaluateParameters(v, keepMask, x, length, nullptr);
}

// Fills v from the sub-tracks, walking from the last to the first. v must persist between calls,
// because a parameter marked as retained is not evaluated again and its old value is used.
// Clearing a bit in keepMask forces that parameter to be evaluated anew.
void CSequenceTrack::EvaluateParameters(SequenceEvalValues* v, int32_t keepMask, float x, float length,
                                        float* textValues) {
    v->xorigin = v->yorigin = 0;
    v->parameterMask = 0;
    v->valueFlags = 0;
    // The origin was just reset to zero, so an old value can never be kept for it.
    keepMask &= ~(1 << SEQ_PARAM_ORIGIN);
    int32_t retained = v->retainedMask & keepMask;
    for (CSequenceTrack* sub = lastSub; sub; sub = sub->prev) {
        if (sub->kind < SEQ_TRACK_REAL || sub->kind > SEQ_TRACK_STRING || sub->HasTag(TRACK_TAG_DISABLED)) continue;
        const int32_t p = sub->subType;
        const int32_t source = ParameterSource(p);
        // Only a track of the field's own type gives a value (Bool and String tracks give none).
        if (source == 0 || sub->kind != source) continue;
        const int32_t bit = 1 << p;
        // A track evaluated each time cancels retention. An evaluate-once track runs on the first
        // pass and sets its bit; on the next pass the bit makes it skip. It also yields to a track
        // that already set the parameter in this pass.
        if (!sub->evaluateOnce) {
            retained &= ~bit;
        } else {
            if (retained & bit) continue;
            if (!(v->parameterMask & bit)) retained |= bit;
        }
        if (sub->evaluateOnce && (v->parameterMask & bit)) continue;
        // The value comes from the end of the link chain, while the parameter id and the
        // evaluate-once setting stay those of the sub-track. The kind is checked before the cast.
        CSequenceTrack* end = sub->LinkEnd();
        auto* track = end && (end->kind == SEQ_TRACK_REAL || end->kind == SEQ_TRACK_COLOUR)
                          ? static_cast<CSequenceParameterTrack*>(end)
                          : nullptr;
        if (source == SEQ_TRACK_COLOUR) {
            float* target = p == SEQ_PARAM_BLEND_ADD ? v->colourAdd : v->colourMultiply;
            // The neutral colours: adding 0 or multiplying by all ones changes nothing. Evaluate
            // leaves packed alone on failure, so these then stand.
            uint32_t packed = p == SEQ_PARAM_BLEND_ADD ? 0u : 0xFFFFFFFFu;
            if (track && track->kind == SEQ_TRACK_COLOUR) track->Evaluate(0, &packed, x, length);
            // Unpacks from the low byte up, so the target order is red, green, blue, alpha, unlike
            // the rows, where alpha comes first.
            for (int32_t k = 0; k < 4; ++k) target[k] = float((packed >> (8 * k)) & 0xFF) / 255.0f;
        } else if (track && track->kind == SEQ_TRACK_REAL) {
            float* f0;
            float* f1;
            RealFields(v, p, &f0, &f1);
            float value;
            if (textValues && p >= SEQ_PARAM_FRAME_SIZE) {
                // Text tracks keep these in their node's kind-specific area.
                const int32_t at = p == SEQ_PARAM_FRAME_SIZE ? 0 : p - SEQ_PARAM_FRAME_SIZE + 1;
                // Frame size fills slots 0 and 1, and the id one above it goes to slot 2. This
                // relies on the spacing ids following frame size in the enumeration.
                f0 = &textValues[at];
                if (p == SEQ_PARAM_FRAME_SIZE) f1 = &textValues[1];
            }
            if (f0 && track->Evaluate(0, &value, x, length)) *f0 = value;
            if (f1 && track->Evaluate(1, &value, x, length)) *f1 = value;
        }
        // Set even if no value could be written, so it says that a matching track was met, not
        // that a field changed.
        v->parameterMask |= bit;
        if (p == SEQ_PARAM_IMAGE_SPEED) {
            v->valueFlags |= 4;
            if (kind == SEQ_TRACK_GRAPHIC || kind == SEQ_TRACK_INSTANCE) {
                // Minus one stands unless an active key and an integral are found. The integral of
                // the image speed since the key's start is the number of frames advanced: speed 2
                // from 10 to 15 gives 10. It has to follow the Evaluate call above, which builds
                // the row it reads.
                v->frameOffset = -1;
                CSequenceKeyframeStore* keys = GetKeyframeStore();
                const int32_t k = keys ? keys->FindActiveKey(x, length) : -1;
                float area;
                if (k >= 0 && track && track->kind == SEQ_TRACK_REAL && track->Integrate(0, &area, keys->keys[k]->time, x))
                    v->frameOffset = area;
            }
        }
        if (p == SEQ_PARAM_IMAGE_INDEX) v->valueFlags |= 8;
    }
    // Masked again because the loop may have set bits that the caller did not ask to keep.
    v->retainedMask = retained & keepMask;
}

// ---- sprite frames and heads ----------------------------------------------------------------------

bool SpriteFramesTrack_GetFrameAt(CSequenceTrack* track, float x, float* frame, float* baseFrame) {
    *frame = *baseFrame = -1;
    CSequenceKeyframeStore* s = track ? track->GetOwnKeyframeStore() : nullptr;
    if (!s || s->count == 0) return false;
    // Bisects by start time but stops early once a key covers x. With a single key the loop does
    // not run and the check after it decides.
    int32_t lo = 0, hi = s->count, mid = s->count / 2, found = -1;
    while (lo != mid) {
        if (s->Covers(mid, x)) {
            found = mid;
            break;
        }
        if (x < s->keys[mid]->time) hi = mid;
        else lo = mid;
        mid = (lo + hi) / 2;
    }
    if (found < 0) {
        if (!s->Covers(lo, x)) return false;
        found = lo;
    }
    const CSequenceKeyframe* k = s->keys[found];
    const CSequenceKeyframe* n = found + 1 < s->count ? s->keys[found + 1] : nullptr;
    const CSequenceKeyframeData* dk = k->FirstData();
    const CSequenceKeyframeData* dn = n ? n->FirstData() : nullptr;
    // A key without data borrows the next key's index, with no blending.
    if (!dk) {
        if (!dn) return false;
        *frame = *baseFrame = float(dn->index);
        return true;
    }
    const float f = float(dk->index);
    // Moves evenly towards the next key's index: index 3 at 10 and 7 at 20 give 5 at 15, while the
    // base frame stays 3. Without a next index the frame advances by one over the key's length, a
    // zero length counting as 1.
    if (dn) {
        *frame = f + (float(dn->index) - f) * (x - k->time) / (n->time - k->time);
    } else {
        const float span = k->length == 0 ? 1.0f : k->length;
        *frame = f + (x - k->time) / span;
    }
    *baseFrame = f;
    return true;
}

// Brings the head back into the sequence by loop mode. finished is cleared on entry but wrapped is
// only ever set, so the caller must initialise it. An unknown mode leaves the head where it is.
void CSequence::WrapHeadPosition(float* head, float* direction, bool* finished, bool* wrapped) const {
    *finished = false;
    float h = *head;
    const float l = length;
    switch (loopMode) {
        case 0:
            // Reaching an end finishes playback only when moving towards it, so a head resting at
            // 0 can start forwards without being reported as finished.
            if (h <= 0) {
                h = 0;
                if (*direction < 0) *finished = *wrapped = true;
            } else if (h >= l) {
                h = l;
                if (*direction > 0) *finished = *wrapped = true;
            }
            break;
        case 1:
            if (h >= 0 && h < l) break;
            *wrapped = true;
            // The inner fmod keeps the sign of h, so the length is added and the remainder taken
            // again. With length 100, -30 becomes 70 and 250 becomes 50.
            if (!std::isfinite(h)) h = 0;
            else if (l > 0) h = std::fmod(std::fmod(h, l) + l, l);
            break;
        case 2: {
            if (h >= 0 && h < l) break;
            *wrapped = true;
            // A new sequence (length 0) or a head that is no number has nowhere to bounce: it rests at 0.
            if (!(l > 0) || !std::isfinite(h)) {
                h = 0;
                break;
            }
            // Reflects the head off the ends. With length 100, -30 becomes 30 going forwards; 130
            // has passed one end, so it becomes 70 going backwards; 230 has passed two and becomes
            // 30 going forwards. An even number of passes means forwards.
            if (h < 0) h = -h;
            const double n = std::floor(double(h) / double(l));
            const float c = std::fmod(std::fmod(h, l) + l, l);
            if (std::fmod(n, 2.0) == 0) {
                h = c;
                *direction = 1;
            } else {
                h = l - c;
                *direction = -1;
            }
            break;
        }
        default: break;
    }
    *head = h;
}
