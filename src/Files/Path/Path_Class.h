// A path: control points with speed factors, the curve computed from them (straight segments or a
// smooth curve of quadratic pieces), its length, the position at any fraction of it, the edits and
// transformations of the path built-ins, and drawing it as a line strip.
#pragma once
#include <cstdint>

struct PathPoint {
    float x, y, speed;
};
struct PathCurvePoint {
    float x, y, speed, length;  // length: distance along the curve up to this point
};

class PackageReader;

class CPathData {
public:
    // The most points a path may have (12 bytes each).
    static constexpr int32_t kMostPoints = 1 << 24;
    // The most points a curve may have (16 bytes each).
    static constexpr int32_t kMostCurvePoints = 1 << 24;

    CPathData() = default;
    ~CPathData();
    CPathData(const CPathData&) = delete;
    CPathData& operator=(const CPathData&) = delete;

    // A path record of the package: kind, closed, precision (as stored) and the points. False, with
    // the reader failed, when the record does not fit or a point is not finite.
    bool LoadFromChunk(PackageReader& record, const char* name);

    // Every edit that would make the curve longer than CPathData::kMostCurvePoints at the curve's
    // most (each smooth piece making up to 2^precision - 1 points) is refused: the path stays as it was.

    // Returns the index of the new last point (-1 when memory runs out or the curve would not fit).
    int32_t AddPoint(float x, float y, float speed);
    // Adds count points and computes the curve once, so a long route costs time linear in its length
    // (false, nothing added, when they do not fit).
    bool AddPoints(const PathPoint* points, int32_t count);
    bool InsertPoint(int32_t n, float x, float y, float speed);  // 0 <= n <= count; false when refused
    void ChangePoint(int32_t n, float x, float y, float speed);  // 0 <= n < count
    void DeletePoint(int32_t n);                                 // 0 <= n < count
    // These three return false, the path unchanged, when its curve would no longer fit.
    bool SetClosed(bool closed);
    bool SetKind(int32_t kind);       // 0 and 1 stored, anything else 0
    bool SetPrecision(int32_t n);     // clamped to 0..8
    void Clear();
    void Assign(const CPathData* source);
    bool Append(const CPathData* other);  // false, nothing added, when the points or curve would not fit

    void Reverse();
    void Mirror();
    void Flip();
    void Rotate(float degrees);
    void Scale(float xFactor, float yFactor);
    void Shift(float dx, float dy);

    float GetLength() const { return m_length; }
    int32_t GetCount() const { return m_count; }
    int32_t GetKind() const { return m_kind; }
    bool GetClosed() const { return m_closed; }
    int32_t GetPrecision() const { return m_precision; }
    int32_t GetCurveCount() const { return m_curveCount; }
    const PathCurvePoint* GetCurve() const { return m_curve; }
    // Point n, or the shared point {0, 0, 1} for n out of range.
    const PathPoint& GetPoint(int32_t n) const;
    // Position at fraction t (clamped to 0..1) along the curve: x, y and the speed factor in percent
    // (0, 0, 100 for an empty path).
    void GetPosition(float t, float* x, float* y, float* speed) const;
    float XPosition(float t) const;
    float YPosition(float t) const;
    float SpeedPosition(float t) const;

    // Draws the curve as a line strip in the drawing colour: where its points lie (absolute) or moved
    // so that its start lies at (x, y).
    void Draw(bool absolute, float x, float y) const;

private:
    // GetPosition searching the curve from point *from on and leaving there where the position lies,
    // so a walk of rising fractions passes along the curve once.
    void PositionFrom(float t, int32_t* from, float* x, float* y, float* speed) const;
    void Compute();
    void ComputeStraight();
    void ComputeSmooth();
    void HandlePiece(int32_t depth, PathCurvePoint start, PathCurvePoint control, PathCurvePoint end);
    void ComputeLength();
    // By value: the point may be one of the curve's own, which growing the curve moves.
    bool AppendCurve(PathCurvePoint p);
    bool ReservePoints(int32_t count);
    // Room for one more point, growing by half again so adding point by point is not quadratic.
    bool RoomForOne();
    // Whether count points with these settings make a curve of at most kMostCurvePoints points.
    static bool CurveFits(int64_t count, int32_t kind, bool closed, int32_t precision);
    // The centre of the points' bounding box.
    void Centre(float* cx, float* cy) const;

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
