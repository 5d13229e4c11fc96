// A path's points, its straight or smooth curve, the running lengths along the curve, the position at
// a fraction of the length, the point edits and transformations, and its line-strip drawing.
#include "Files/Path/Path_Class.h"

#include <cmath>
#include <cstring>

#include "Files/Graphics_API/CommonOpenGL/ShapesM.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Platform/MemoryManager.h"

namespace {

// GetPoint returns a reference, so its out-of-range answer needs an object that outlives the call.
const PathPoint kNoPoint = {0.0f, 0.0f, 1.0f};

// Past kMostPoints points the package's or a script's path is refused rather than grown.

PathCurvePoint Mid(const PathCurvePoint& a, const PathCurvePoint& b) {
    // Length stays 0 here and in Curve: ComputeLength fills it in once the whole curve stands.
    return {(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f, (a.speed + b.speed) / 2.0f, 0.0f};
}

PathCurvePoint Curve(const PathPoint& p) { return {p.x, p.y, p.speed, 0.0f}; }

// Distances in double: the square of a far but finite distance overflows a float.
double Squared(const PathCurvePoint& a, const PathCurvePoint& b) {
    const double dx = double(a.x) - double(b.x), dy = double(a.y) - double(b.y);
    return dx * dx + dy * dy;
}

int32_t Depth(int32_t precision) { return precision < 0 ? 0 : (precision > 8 ? 8 : precision); }

}  // namespace

CPathData::~CPathData() { Clear(); }

// Works out an upper bound from the settings alone, so edits can ask before they change anything.
// A closed smooth path of 4 points at precision 4 counts as 4 * 15 + 2 = 62 curve points.
bool CPathData::CurveFits(int64_t count, int32_t kind, bool closed, int32_t precision) {
    if (count <= 0) return true;
    int64_t most;
    if (kind != 1) {
        most = count + 1;
    } else {
        // A smooth piece of depth d adds at most 2^d - 1 points; the ends add two more.
        const int64_t pieces = closed ? count : (count > 2 ? count - 2 : 0);
        // The product needs 64 bits: 2^24 pieces of 255 points each is past the range of int32_t.
        most = pieces * ((int64_t(1) << Depth(precision)) - 1) + 2;
    }
    return most <= kMostCurvePoints;
}

// ---- Loading ----

bool CPathData::LoadFromChunk(PackageReader& record, const char* name) {
    const int32_t kind = record.S32();
    const int32_t closed = record.S32();
    const int32_t precision = record.S32();
    const uint32_t count = record.U32();
    if (!record.Ok()) return false;
    // Three floats make 12 bytes a point. The count is held against the bytes left before memory
    // is reserved, so a short record cannot ask for a huge block.
    if (count > uint32_t(kMostPoints) || uint64_t(count) * 12 > record.Remaining())
        return record.Fail("path \"%s\" holds %u points, more than its record has room for", name, count);
    if (!CurveFits(count, kind == 1 ? 1 : 0, closed != 0, precision))
        return record.Fail("path \"%s\": %u points at precision %d make a curve of more than %d points", name, count,
                           precision, kMostCurvePoints);
    // A record refused above this line leaves the old path in place; one refused below leaves the
    // path empty, because m_count stays 0 until every point has been read and checked.
    Clear();
    if (!ReservePoints(int32_t(count))) return record.Fail("path \"%s\": no memory for %u points", name, count);
    for (uint32_t i = 0; i < count; ++i) {
        const float x = record.F32(), y = record.F32(), speed = record.F32();
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(speed))
            return record.Fail("path \"%s\": point %u is not a finite number", name, i);
        m_points[i] = {x, y, speed};
    }
    m_count = int32_t(count);
    m_kind = kind == 1 ? 1 : 0;
    m_closed = closed != 0;
    // The precision is kept as stored: the curve's recursion depth is bounded below.
    m_precision = precision;
    Compute();
    return record.Ok();
}

// ---- Points ----

bool CPathData::ReservePoints(int32_t count) {
    // Capacity becomes exactly the count asked for and never shrinks here; spare room comes from
    // RoomForOne. On failure the array and its capacity stay as they were.
    if (count <= m_pointCapacity) return true;
    if (count > kMostPoints) return false;
    auto* grown = static_cast<PathPoint*>(MM_ReAlloc(m_points, sizeof(PathPoint) * size_t(count)));
    if (!grown) return false;
    m_points = grown;
    m_pointCapacity = count;
    return true;
}

bool CPathData::RoomForOne() {
    if (m_count < m_pointCapacity) return true;
    if (m_count >= kMostPoints) return false;
    // From an empty path the capacity runs 6, 15, 28 and so on, until kMostPoints cuts it off.
    const int64_t grown = int64_t(m_pointCapacity) + m_pointCapacity / 2 + 6;
    return ReservePoints(int32_t(grown < kMostPoints ? grown : kMostPoints));
}

int32_t CPathData::AddPoint(float x, float y, float speed) {
    if (!CurveFits(int64_t(m_count) + 1, m_kind, m_closed, m_precision) || !RoomForOne()) return -1;
    m_points[m_count++] = {x, y, speed};
    Compute();
    return m_count - 1;
}

bool CPathData::AddPoints(const PathPoint* points, int32_t count) {
    if (count <= 0) return count == 0;
    // Subtracting from kMostPoints cannot overflow, whereas m_count + count could; the sums that
    // follow rely on this test coming first. The source points must not lie in this path's own
    // array, since ReservePoints may move it before the copy.
    if (count > kMostPoints - m_count || !CurveFits(int64_t(m_count) + count, m_kind, m_closed, m_precision) ||
        !ReservePoints(m_count + count))
        return false;
    std::memcpy(m_points + m_count, points, sizeof(PathPoint) * size_t(count));
    m_count += count;
    Compute();
    return true;
}

bool CPathData::InsertPoint(int32_t n, float x, float y, float speed) {
    if (n < 0 || n > m_count) return false;
    if (!CurveFits(int64_t(m_count) + 1, m_kind, m_closed, m_precision) || !RoomForOne()) return false;
    // The ranges overlap, hence memmove. With 5 points and n = 2, points 2..4 move to 3..5; with n
    // equal to the count nothing moves and the point is appended.
    std::memmove(m_points + n + 1, m_points + n, sizeof(PathPoint) * size_t(m_count - n));
    m_points[n] = {x, y, speed};
    ++m_count;
    Compute();
    return true;
}

void CPathData::ChangePoint(int32_t n, float x, float y, float speed) {
    if (n < 0 || n >= m_count) return;
    m_points[n] = {x, y, speed};
    Compute();
}

void CPathData::DeletePoint(int32_t n) {
    if (n < 0 || n >= m_count) return;
    // Deleting the last point moves zero bytes. The capacity is kept for later additions.
    std::memmove(m_points + n, m_points + n + 1, sizeof(PathPoint) * size_t(m_count - n - 1));
    --m_count;
    Compute();
}

// The reference points into the path's own array, so it holds only until an edit moves, frees or
// shifts the points.
const PathPoint& CPathData::GetPoint(int32_t n) const {
    return n >= 0 && n < m_count ? m_points[n] : kNoPoint;
}

bool CPathData::SetClosed(bool closed) {
    // Closing can raise the bound: a smooth path has count - 2 pieces when open but count when
    // closed.
    if (!CurveFits(m_count, m_kind, closed, m_precision)) return false;
    m_closed = closed;
    Compute();
    return true;
}

bool CPathData::SetKind(int32_t kind) {
    kind = (kind == 0 || kind == 1) ? kind : 0;
    if (!CurveFits(m_count, kind, m_closed, m_precision)) return false;
    m_kind = kind;
    Compute();
    return true;
}

bool CPathData::SetPrecision(int32_t n) {
    // Clamped before the check and the store, so the getter reports the clamped value; a precision
    // from LoadFromChunk can lie outside 0..8.
    n = Depth(n);
    if (!CurveFits(m_count, m_kind, m_closed, n)) return false;
    m_precision = n;
    Compute();
    return true;
}

// Kind, closed and precision survive. The pointers and capacities are reset together, so the path
// can be filled again afterwards.
void CPathData::Clear() {
    MM_Free(m_points);
    MM_Free(m_curve);
    m_points = nullptr;
    m_curve = nullptr;
    m_pointCapacity = m_curveCapacity = m_count = m_curveCount = 0;
    m_length = 0;
}

// The old points are freed before the copy, which is why a path assigned to itself must return
// early. If memory runs out, the path ends up empty but with the source's settings. The curve is
// computed anew, not copied.
void CPathData::Assign(const CPathData* source) {
    if (!source || source == this) return;
    m_kind = source->m_kind;
    m_closed = source->m_closed;
    m_precision = source->m_precision;
    MM_Free(m_points);
    m_points = nullptr;
    m_pointCapacity = m_count = 0;
    if (source->m_count > 0 && ReservePoints(source->m_count)) {
        std::memcpy(m_points, source->m_points, sizeof(PathPoint) * size_t(source->m_count));
        m_count = source->m_count;
    }
    Compute();
}

bool CPathData::Append(const CPathData* other) {
    if (!other || other->m_count == 0) return true;
    // Appending a path to itself doubles its points: copy the count first.
    const int32_t add = other->m_count;
    if (add > kMostPoints - m_count || !CurveFits(int64_t(m_count) + add, m_kind, m_closed, m_precision) ||
        !ReservePoints(m_count + add))
        return false;
    // The source pointer is read after ReservePoints, so appending a path to itself copies from
    // the moved array, not the old one.
    std::memmove(m_points + m_count, other->m_points, sizeof(PathPoint) * size_t(add));
    m_count += add;
    Compute();
    return true;
}

// ---- Transformations ----

void CPathData::Centre(float* cx, float* cy) const {
    // The box encloses the control points, not the curve, which may not reach them when smooth.
    // With no points the starting bounds average to 0.
    float left = 1e8f, right = -1e8f, top = 1e8f, bottom = -1e8f;
    for (int32_t i = 0; i < m_count; ++i) {
        left = fminf(left, m_points[i].x);
        right = fmaxf(right, m_points[i].x);
        top = fminf(top, m_points[i].y);
        bottom = fmaxf(bottom, m_points[i].y);
    }
    *cx = (left + right) / 2.0f;
    *cy = (top + bottom) / 2.0f;
}

void CPathData::Reverse() {
    for (int32_t i = 0, j = m_count - 1; i < j; ++i, --j) {
        const PathPoint t = m_points[i];
        m_points[i] = m_points[j];
        m_points[j] = t;
    }
    Compute();
}

void CPathData::Mirror() {
    float cx, cy;
    Centre(&cx, &cy);
    // Reflects x about the centre: in a box from 10 to 30, x = 10 becomes 30. The box itself stays
    // where it was.
    for (int32_t i = 0; i < m_count; ++i) m_points[i].x = -(m_points[i].x - cx) + cx;
    Compute();
}

void CPathData::Flip() {
    float cx, cy;
    Centre(&cx, &cy);
    for (int32_t i = 0; i < m_count; ++i) m_points[i].y = -(m_points[i].y - cy) + cy;
    Compute();
}

void CPathData::Rotate(float degrees) {
    float cx, cy;
    Centre(&cx, &cy);
    const float a = degrees * 3.1415927f / 180.0f;
    const float c = cosf(a), s = sinf(a);
    for (int32_t i = 0; i < m_count; ++i) {
        // Both offsets are taken before either coordinate is written, because the new y needs the
        // old x. At 90 degrees an offset of (10, 0) becomes (0, -10), a counter-clockwise turn
        // where y grows downwards.
        const float x = m_points[i].x - cx, y = m_points[i].y - cy;
        m_points[i].x = x * c + y * s + cx;
        m_points[i].y = y * c - x * s + cy;
    }
    Compute();
}

// Speeds are left alone. A factor of 0 flattens that axis onto the centre line, and a negative one
// also mirrors it.
void CPathData::Scale(float xFactor, float yFactor) {
    float cx, cy;
    Centre(&cx, &cy);
    for (int32_t i = 0; i < m_count; ++i) {
        m_points[i].x = (m_points[i].x - cx) * xFactor + cx;
        m_points[i].y = (m_points[i].y - cy) * yFactor + cy;
    }
    Compute();
}

void CPathData::Shift(float dx, float dy) {
    for (int32_t i = 0; i < m_count; ++i) {
        m_points[i].x += dx;
        m_points[i].y += dy;
    }
    // The curve holds its own copies of the coordinates, so even a plain move has to compute it
    // again.
    Compute();
}

// ---- The curve ----

bool CPathData::AppendCurve(PathCurvePoint p) {
    if (m_curveCount == m_curveCapacity) {
        // The edits keep the curve within its bound; this only guards the arithmetic below.
        if (m_curveCount >= kMostCurvePoints) return false;
        // Grown by half again: a curve of many points is not copied once per few points.
        const int64_t wanted = int64_t(m_curveCount) + m_curveCount / 2 + 11;
        const int32_t capacity = int32_t(wanted < kMostCurvePoints ? wanted : kMostCurvePoints);
        auto* grown = static_cast<PathCurvePoint*>(MM_ReAlloc(m_curve, sizeof(PathCurvePoint) * size_t(capacity)));
        if (!grown) return false;
        m_curve = grown;
        m_curveCapacity = capacity;
    }
    m_curve[m_curveCount++] = p;
    return true;
}

// Each edit that changes points or settings ends here, since positions, length and drawing read
// only the curve. Resetting the count but not the buffer reuses its memory. Lengths come last
// because they need the finished points.
void CPathData::Compute() {
    m_curveCount = 0;
    if (m_kind == 1) ComputeSmooth();
    else ComputeStraight();
    ComputeLength();
}

void CPathData::ComputeStraight() {
    for (int32_t i = 0; i < m_count; ++i)
        if (!AppendCurve(Curve(m_points[i]))) return;
    // Repeating the first point makes the closing segment part of the length. A single closed
    // point gives two equal curve points and a length of 0.
    if (m_closed && m_count > 0) AppendCurve(Curve(m_points[0]));
}

// Each piece is a quadratic curve from the midpoint of one pair of neighbouring points to the
// midpoint of the next, with the shared point as its control. Neighbouring pieces therefore meet
// with the same direction. An open path also starts and ends on its real end points.
void CPathData::ComputeSmooth() {
    const int32_t n = m_count;
    if (n == 0) return;
    // A stored precision outside 0..8 (a package's) must not make the recursion deeper than 8.
    const int32_t depth = m_precision < 0 ? 0 : (m_precision > 8 ? 8 : m_precision);
    int32_t pieces;
    if (m_closed) {
        pieces = n;
    } else {
        if (!AppendCurve(Curve(m_points[0]))) return;
        // Two open points give no pieces, only the straight line between them; one point gives -1,
        // so the loop is skipped and that point is stored twice.
        pieces = n - 2;
    }
    for (int32_t i = 0; i < pieces; ++i) {
        const PathCurvePoint p0 = Curve(m_points[i % n]), p1 = Curve(m_points[(i + 1) % n]),
                             p2 = Curve(m_points[(i + 2) % n]);
        // The midpoints where pieces join are not stored; HandlePiece adds only points inside a
        // piece. The modulo matters for closed paths, whose last two pieces wrap round to the
        // first points.
        HandlePiece(depth, Mid(p0, p1), p1, Mid(p1, p2));
    }
    if (m_closed) {
        // At depth 0 the pieces add nothing, so there may be no first point to repeat.
        if (m_curveCount > 0) AppendCurve(m_curve[0]);
    } else {
        AppendCurve(Curve(m_points[n - 1]));
    }
}

// Halves the piece at its middle point m and recurses into both halves, adding m between them so
// that points arrive in curve order. For start (0, 0), control (20, 0) and end (20, 20), m is (15,
// 5) and the first half's control is (10, 0).
void CPathData::HandlePiece(int32_t depth, PathCurvePoint start, PathCurvePoint control, PathCurvePoint end) {
    if (depth == 0) return;
    const PathCurvePoint m = {(start.x + 2.0f * control.x + end.x) / 4.0f, (start.y + 2.0f * control.y + end.y) / 4.0f,
                              (start.speed + 2.0f * control.speed + end.speed) / 4.0f, 0.0f};
    // A half is split further only while its end lies more than 4 units from the control (16 is 4
    // squared), so short pieces get few points even at high precision.
    if (Squared(start, control) > 16.0f) HandlePiece(depth - 1, start, Mid(start, control), m);
    AppendCurve(m);
    if (Squared(control, end) > 16.0f) HandlePiece(depth - 1, m, Mid(control, end), end);
}

void CPathData::ComputeLength() {
    m_length = 0.0f;
    if (m_curveCount == 0) return;
    m_curve[0].length = 0.0f;
    double total = 0.0;
    for (int32_t i = 1; i < m_curveCount; ++i) {
        // Summed in double so that many short segments are not lost to rounding; only the stored
        // values are floats.
        total += sqrt(Squared(m_curve[i], m_curve[i - 1]));
        m_curve[i].length = float(total);
    }
    m_length = float(total);
}

// ---- Positions ----

void CPathData::GetPosition(float t, float* x, float* y, float* speed) const {
    int32_t from = 1;
    PositionFrom(t, &from, x, y, speed);
}

void CPathData::PositionFrom(float t, int32_t* from, float* x, float* y, float* speed) const {
    if (m_curveCount == 0) {
        *x = 0, *y = 0, *speed = 100;
        return;
    }
    const PathCurvePoint* c = m_curve;
    // The negated test also sends a NaN fraction to the start. A length of 0 must be caught here,
    // as there is no distance to walk.
    if (m_curveCount == 1 || m_length == 0.0f || !(t > 0.0f)) {
        *x = c[0].x, *y = c[0].y, *speed = c[0].speed;
        return;
    }
    if (t >= 1.0f) {
        const PathCurvePoint& last = c[m_curveCount - 1];
        *x = last.x, *y = last.y, *speed = last.speed;
        return;
    }
    const float d = t * m_length;
    // The running lengths never fall: the first point past d lies no earlier than for a smaller d.
    int32_t i = m_curveCount - 2;
    // The search stops before the last point; if none lies past d, i keeps its starting value, the
    // last segment. Starting at 1 or later keeps j - 1 a valid index.
    for (int32_t j = *from < 1 ? 1 : *from; j <= m_curveCount - 2; ++j)
        if (c[j].length > d) {
            i = j - 1;
            break;
        }
    *from = i + 1;
    const float span = c[i + 1].length - c[i].length;
    // Coinciding neighbours have no span to divide by.
    if (span == 0.0f) {
        *x = c[i].x, *y = c[i].y, *speed = c[i].speed;
        return;
    }
    // With running lengths 0, 10, 30 and t = 0.5, d is 15, the segment starts at 10 and f is 5 /
    // 20 = 0.25.
    const float f = (d - c[i].length) / span;
    *x = c[i].x + f * (c[i + 1].x - c[i].x);
    *y = c[i].y + f * (c[i + 1].y - c[i].y);
    *speed = c[i].speed + f * (c[i + 1].speed - c[i].speed);
}

// Each of these three walks the curve from its start; a caller needing several values does better
// with one GetPosition call.
float CPathData::XPosition(float t) const {
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return x;
}

float CPathData::YPosition(float t) const {
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return y;
}

float CPathData::SpeedPosition(float t) const {
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return s;
}

// ---- Drawing ----

void CPathData::Draw(bool absolute, float x, float y) const {
    // A length that is not finite (points far out) draws nothing rather than a strip of no end.
    if (!std::isfinite(m_length)) return;
    // Past this many vertices a longer path gets wider steps: the strip stays a bounded amount of work.
    constexpr float kMostVertices = 65536.0f;
    // About one vertex for every 4 units: a length of 100 gives 25, and one more when closed.
    // Lengths that round to 0 draw nothing.
    const float rounded = nearbyintf(m_length / 4.0f);
    if (!(rounded >= 1.0f)) return;
    const int32_t n = rounded > kMostVertices ? int32_t(kMostVertices) : int32_t(rounded);
    const int32_t m = n + (m_closed ? 1 : 0);
    float dx = 0.0f, dy = 0.0f;
    // Relative drawing moves the curve's start onto (x, y); absolute drawing adds x and y as a
    // plain offset, which Path_Draw passes as 0.
    if (!absolute) {
        float s;
        GetPosition(0.0f, &dx, &dy, &s);
        dx = x - dx;
        dy = y - dy;
    } else {
        dx = x;
        dy = y;
    }
    // The strip goes out in pieces no larger than the batch takes; neighbouring pieces share a vertex.
    constexpr int32_t kPiece = 1024;
    float xy[2 * kPiece];
    const float step = 1.0f / float(m);
    float t = 0.0f;
    int32_t filled = 0;
    int32_t from = 1;
    for (int32_t k = 0; k < m; ++k) {
        float px, py, s;
        // The search position carries over between vertices, which works only because t never
        // falls.
        PositionFrom(t, &from, &px, &py, &s);
        t += step;
        xy[2 * filled] = px + dx;
        xy[2 * filled + 1] = py + dy;
        // The last vertex of a full piece becomes the first of the next, so the strip has no gap.
        // With m = 2000, pieces of 1024 and 977 vertices go out.
        if (++filled == kPiece) {
            GR_Draw_LineStrip(xy, filled);
            xy[0] = xy[2 * (filled - 1)];
            xy[1] = xy[2 * (filled - 1) + 1];
            filled = 1;
        }
    }
    // A single vertex left over is either the shared one, already drawn, or a strip with no
    // segment.
    if (filled > 1) GR_Draw_LineStrip(xy, filled);
}
