// A path's points, its straight curve (a closed path returns to its first point), the running
// lengths along the curve and the position at a fraction of the length.
#include "Files/Path/Path_Class.h"

#include <cmath>

#include "Platform/MemoryManager.h"

CPathData::~CPathData() { Clear(); }

int32_t CPathData::AddPoint(float x, float y, float speed) {
    if (m_count == m_pointCapacity) {
        auto* grown = static_cast<PathPoint*>(MM_ReAlloc(m_points, sizeof(PathPoint) * (size_t)(m_pointCapacity + 6)));
        if (!grown) return -1;
        m_points = grown;
        m_pointCapacity += 6;
    }
    m_points[m_count] = {x, y, speed};
    ++m_count;
    Compute();
    return m_count - 1;
}

void CPathData::SetClosed(bool closed) {
    m_closed = closed;
    Compute();
}

void CPathData::SetKind(int32_t kind) {
    m_kind = (kind == 0 || kind == 1) ? kind : 0;
    Compute();
}

void CPathData::Clear() {
    MM_Free(m_points);
    MM_Free(m_curve);
    m_points = nullptr;
    m_curve = nullptr;
    m_pointCapacity = m_curveCapacity = m_count = m_curveCount = 0;
    m_length = 0;
}

void CPathData::Compute() {
    const int32_t needed = m_count + (m_closed && m_count > 0 ? 1 : 0);
    if (needed > m_curveCapacity) {
        auto* grown = static_cast<PathCurvePoint*>(MM_ReAlloc(m_curve, sizeof(PathCurvePoint) * (size_t)(needed + 11)));
        if (!grown) {
            m_curveCount = 0;
            m_length = 0;
            return;
        }
        m_curve = grown;
        m_curveCapacity = needed + 11;
    }
    m_curveCount = 0;
    for (int32_t i = 0; i < needed; ++i) {
        const PathPoint& p = m_points[i % m_count];
        m_curve[m_curveCount++] = {p.x, p.y, p.speed, 0.0f};
    }
    float total = 0.0f;
    for (int32_t i = 1; i < m_curveCount; ++i) {
        const float dx = m_curve[i].x - m_curve[i - 1].x, dy = m_curve[i].y - m_curve[i - 1].y;
        total += sqrtf(dx * dx + dy * dy);
        m_curve[i].length = total;
    }
    m_length = total;
}

void CPathData::GetPosition(float t, float* x, float* y, float* speed) const {
    if (m_curveCount == 0) {
        *x = 0, *y = 0, *speed = 100;
        return;
    }
    const PathCurvePoint* c = m_curve;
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
    int32_t i = m_curveCount - 2;
    for (int32_t j = 1; j <= m_curveCount - 2; ++j)
        if (c[j].length > d) {
            i = j - 1;
            break;
        }
    const float span = c[i + 1].length - c[i].length;
    if (span == 0.0f) {
        *x = c[i].x, *y = c[i].y, *speed = c[i].speed;
        return;
    }
    const float f = (d - c[i].length) / span;
    *x = c[i].x + f * (c[i + 1].x - c[i].x);
    *y = c[i].y + f * (c[i + 1].y - c[i].y);
    *speed = c[i].speed + f * (c[i + 1].speed - c[i].speed);
}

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
