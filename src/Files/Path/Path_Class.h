// A path: control points with speed factors, the curve computed from them, its length and the
// position at any fraction of it. Only straight curves are computed here; the smooth kind, the
// precision, the transformations and drawing belong to the full path module that replaces this file.
#pragma once
#include <cstdint>

struct PathPoint {
    float x, y, speed;
};
struct PathCurvePoint {
    float x, y, speed, length;  // length: distance along the curve up to this point
};

class CPathData {
public:
    CPathData() = default;
    ~CPathData();
    CPathData(const CPathData&) = delete;
    CPathData& operator=(const CPathData&) = delete;

    // Returns the index of the new last point.
    int32_t AddPoint(float x, float y, float speed);
    void SetClosed(bool closed);
    void SetKind(int32_t kind);  // stored (0 straight, 1 smooth; others 0); the curve stays straight
    void Clear();

    float GetLength() const { return m_length; }
    int32_t GetCount() const { return m_count; }
    int32_t GetKind() const { return m_kind; }
    bool GetClosed() const { return m_closed; }
    // Position at fraction t (clamped to 0..1) along the curve: x, y and the speed factor in percent
    // (0, 0, 100 for an empty path).
    void GetPosition(float t, float* x, float* y, float* speed) const;
    float XPosition(float t) const;
    float YPosition(float t) const;
    float SpeedPosition(float t) const;

private:
    void Compute();

    int32_t m_pointCapacity = 0;
    PathPoint* m_points = nullptr;
    int32_t m_curveCapacity = 0;
    PathCurvePoint* m_curve = nullptr;
    int32_t m_count = 0;
    int32_t m_kind = 0;
    bool m_closed = true;
    int32_t m_precision = 4;
    int32_t m_curveCount = 0;
    float m_length = 0;
};
