// Paths: the straight and smooth curves with their lengths and positions, the point edits and
// transformations, the table with its names and growth, and the "PATH" reader with hostile records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue_TestUtil.h"
#include "kit/PathWriter.h"
#include "kit/RuntimeState.h"

namespace Path_Class_test {

struct Pt {
    float x, y;
};

void Fill(CPathData& p, std::initializer_list<Pt> points, int32_t kind, bool closed, int32_t precision = 4) {
    p.SetKind(kind);
    p.SetClosed(closed);
    p.SetPrecision(precision);
    for (const Pt& q : points) p.AddPoint(q.x, q.y, 100);
}

std::vector<Pt> Points(const CPathData& p) {
    std::vector<Pt> out;
    for (int32_t i = 0; i < p.GetCount(); ++i) out.push_back({p.GetPoint(i).x, p.GetPoint(i).y});
    return out;
}

void ExpectPoints(const CPathData& p, std::initializer_list<Pt> want) {
    const std::vector<Pt> got = Points(p);
    ASSERT_EQ(got.size(), want.size());
    size_t i = 0;
    for (const Pt& w : want) {
        EXPECT_NEAR(got[i].x, w.x, 1e-3) << "point " << i;
        EXPECT_NEAR(got[i].y, w.y, 1e-3) << "point " << i;
        ++i;
    }
}

TEST(PathCurve, LengthsCurveCountsAndPositionsOfTheEdgeCases) {
    const struct {
        const char* what;
        std::initializer_list<Pt> points;
        int32_t kind;
        bool closed;
        int32_t precision;
        int32_t curveCount;
        float length;
        float t, x, y;
    } cases[] = {
        {"closed triangle", {{0, 0}, {100, 0}, {100, 100}}, 0, true, 4, 4, 341.42136f, 0.5f, 100, 70.710678f},
        {"open straight", {{0, 0}, {100, 0}, {100, 100}}, 0, false, 4, 3, 200, 0.25f, 50, 0},
        {"smooth open two points", {{0, 0}, {100, 0}}, 1, false, 4, 2, 100, 0.5f, 50, 0},
        {"smooth open one point", {{7, 9}}, 1, false, 4, 2, 0, 0.5f, 7, 9},
        {"smooth precision 0", {{0, 0}, {100, 0}, {100, 100}}, 1, false, 0, 2, 141.42136f, 0.5f, 50, 50},
        // The control point within 4 pixels of both ends adds only the middle point.
        {"smooth short piece", {{0, 0}, {4, 0}, {8, 0}}, 1, false, 4, 3, 8, 0.5f, 4, 0},
        // Every level subdivides: 2^4 - 1 points of the one piece, plus both ends.
        {"smooth far piece", {{0, 0}, {100, 0}, {100, 100}}, 1, false, 4, 17, 0, 0, 0, 0},
        {"empty", {}, 1, true, 4, 0, 0, 0.5f, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CPathData p;
        Fill(p, c.points, c.kind, c.closed, c.precision);
        EXPECT_EQ(p.GetCurveCount(), c.curveCount);
        if (c.length > 0 || c.curveCount < 3) {
            EXPECT_NEAR(p.GetLength(), c.length, 1e-3);
        }
        if (c.t > 0) {
            EXPECT_NEAR(p.XPosition(c.t), c.x, 1e-3);
            EXPECT_NEAR(p.YPosition(c.t), c.y, 1e-3);
        }
    }
}

TEST(PathCurve, ASmoothClosedPathStartsAndEndsAtItsFirstCurvePoint) {
    CPathData p;
    Fill(p, {{0, 0}, {100, 0}, {100, 100}, {0, 100}}, 1, true, 3);
    ASSERT_GT(p.GetCurveCount(), 4);
    const PathCurvePoint* c = p.GetCurve();
    EXPECT_EQ(c[0].x, c[p.GetCurveCount() - 1].x);
    EXPECT_EQ(c[0].y, c[p.GetCurveCount() - 1].y);
    // Four pieces of 2^3 - 1 points each, plus the closing copy.
    EXPECT_EQ(p.GetCurveCount(), 4 * 7 + 1);
    // The curve cuts the corners: its length is below the square's 400.
    EXPECT_LT(p.GetLength(), 400.0f);
    EXPECT_GT(p.GetLength(), 300.0f);
}

TEST(PathCurve, TheClosingCopySurvivesTheCurveGrowingUnderIt) {
    // Eleven pieces of one point each fill the curve's first 11 places exactly: the closing copy of
    // the first point is taken while the curve grows.
    CPathData p;
    p.SetKind(1);
    p.SetPrecision(1);
    for (int i = 0; i < 11; ++i) p.AddPoint(100.0f * std::cos(i * 0.5712f), 100.0f * std::sin(i * 0.5712f), 100);
    ASSERT_EQ(p.GetCurveCount(), 12);
    EXPECT_EQ(p.GetCurve()[11].x, p.GetCurve()[0].x);
    EXPECT_EQ(p.GetCurve()[11].y, p.GetCurve()[0].y);
}

TEST(PathCurve, PrecisionClampsAndPositionsClampToTheEnds) {
    CPathData p;
    for (const auto& [in, out] : {std::pair{20, 8}, {-3, 0}, {5, 5}}) {
        p.SetPrecision(in);
        EXPECT_EQ(p.GetPrecision(), out) << in;
    }
    Fill(p, {{0, 0}, {100, 0}, {100, 100}}, 0, false);
    float x1, y1, s1, x2, y2, s2;
    p.GetPosition(1.0f, &x1, &y1, &s1);
    p.GetPosition(1.5f, &x2, &y2, &s2);
    EXPECT_EQ(x1, x2);
    EXPECT_EQ(y1, y2);
    EXPECT_EQ(p.XPosition(-1.0f), p.XPosition(0.0f));
    EXPECT_EQ(p.XPosition(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    CPathData empty;
    EXPECT_EQ(empty.SpeedPosition(0.5f), 100.0f);
    // Kind: only 0 and 1 are kinds.
    p.SetKind(5);
    EXPECT_EQ(p.GetKind(), 0);
}

TEST(PathCurve, SpeedsAreInterpolatedAlongTheCurve) {
    CPathData p;
    p.SetClosed(false);
    p.AddPoint(0, 0, 100);
    p.AddPoint(100, 0, 50);
    EXPECT_NEAR(p.SpeedPosition(0.5f), 75.0f, 1e-4);
    p.SetKind(1);  // two points: smooth is the same segment
    EXPECT_NEAR(p.SpeedPosition(0.5f), 75.0f, 1e-4);
}

TEST(PathEdits, InsertChangeDeleteAppendAndAssign) {
    CPathData p;
    Fill(p, {{0, 0}, {10, 0}}, 0, false);
    p.InsertPoint(0, -10, 0, 100);
    p.InsertPoint(3, 20, 0, 100);  // n = count appends
    p.InsertPoint(9, 99, 99, 100);  // ignored
    p.InsertPoint(-1, 99, 99, 100);
    ExpectPoints(p, {{-10, 0}, {0, 0}, {10, 0}, {20, 0}});
    EXPECT_NEAR(p.GetLength(), 30, 1e-4);
    p.ChangePoint(3, 40, 0, 100);
    p.ChangePoint(4, 1, 1, 1);  // no point 4
    p.DeletePoint(0);
    p.DeletePoint(7);
    ExpectPoints(p, {{0, 0}, {10, 0}, {40, 0}});
    EXPECT_NEAR(p.GetLength(), 40, 1e-4);
    // The shared point for indices out of range.
    EXPECT_EQ(p.GetPoint(3).speed, 1.0f);
    EXPECT_EQ(p.GetPoint(-1).x, 0.0f);

    p.Append(&p);  // itself: its points twice
    EXPECT_EQ(p.GetCount(), 6);
    CPathData q;
    q.Assign(&p);
    EXPECT_EQ(q.GetCount(), 6);
    EXPECT_FALSE(q.GetClosed());
    EXPECT_EQ(q.GetLength(), p.GetLength());
    q.Append(nullptr);
    CPathData none;
    q.Append(&none);
    EXPECT_EQ(q.GetCount(), 6);
    q.Clear();
    EXPECT_EQ(q.GetCount(), 0);
    EXPECT_EQ(q.GetLength(), 0.0f);
}

// Each smooth piece may make up to 2^precision - 1 curve points: every edit that could take the curve
// past its bound is refused whole, the path left as it was, so repeated doubling cannot run away.
TEST(PathEdits, EditsThatCouldOutgrowTheCurveAreRefused) {
    const int32_t most = CPathData::kMostCurvePoints;
    // A closed smooth path at precision 8: n points may make n x 255 + 2 curve points.
    const int32_t fits = (most - 2) / 255;
    std::vector<PathPoint> points(size_t(fits), PathPoint{0, 0, 100});
    for (int32_t i = 0; i < fits; ++i) points[size_t(i)].x = float(i % 1000);  // close points: a short curve
    CPathData p;
    ASSERT_TRUE(p.SetKind(1));
    ASSERT_TRUE(p.SetPrecision(8));
    ASSERT_TRUE(p.AddPoints(points.data(), fits));
    EXPECT_EQ(p.GetCount(), fits);
    const float length = p.GetLength();
    EXPECT_EQ(p.AddPoint(1, 1, 100), -1);
    EXPECT_FALSE(p.InsertPoint(0, 1, 1, 100));
    EXPECT_FALSE(p.Append(&p));
    const PathPoint one = {5, 5, 100};
    EXPECT_FALSE(p.AddPoints(&one, 1));
    EXPECT_EQ(p.GetCount(), fits);
    EXPECT_EQ(p.GetLength(), length);
    // Fewer curve points are always allowed; more are refused.
    EXPECT_TRUE(p.SetPrecision(4));
    EXPECT_TRUE(p.AddPoint(1, 1, 100) >= 0);
    EXPECT_FALSE(p.SetPrecision(8));
    EXPECT_EQ(p.GetPrecision(), 4);
    EXPECT_TRUE(p.SetKind(0));
    EXPECT_TRUE(p.SetPrecision(8));
    EXPECT_FALSE(p.SetKind(1));
    EXPECT_EQ(p.GetKind(), 0);
    // An open smooth path has two pieces fewer than a closed one: closing it may not fit.
    CPathData q;
    q.SetKind(1);
    q.SetClosed(false);
    q.SetPrecision(8);
    ASSERT_TRUE(q.AddPoints(points.data(), fits));
    EXPECT_TRUE(q.AddPoint(1, 1, 100) >= 0);
    EXPECT_FALSE(q.SetClosed(true));
    EXPECT_FALSE(q.GetClosed());
}

TEST(PathEdits, TransformationsWorkAboutTheBoundingBoxCentre) {
    const struct {
        const char* what;
        std::function<void(CPathData&)> apply;
        std::initializer_list<Pt> want;
    } cases[] = {
        {"reverse", [](CPathData& p) { p.Reverse(); }, {{10, 20}, {10, 0}, {0, 0}}},
        {"mirror", [](CPathData& p) { p.Mirror(); }, {{10, 0}, {0, 0}, {0, 20}}},
        {"flip", [](CPathData& p) { p.Flip(); }, {{0, 20}, {10, 20}, {10, 0}}},
        // On screen a positive angle turns counter-clockwise: (x cos a + y sin a, y cos a - x sin a).
        {"rotate 90", [](CPathData& p) { p.Rotate(90); }, {{-5, 15}, {-5, 5}, {15, 5}}},
        {"scale", [](CPathData& p) { p.Scale(2, 0.5f); }, {{-5, 5}, {15, 5}, {15, 15}}},
        {"shift", [](CPathData& p) { p.Shift(3, -4); }, {{3, -4}, {13, -4}, {13, 16}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CPathData p;
        Fill(p, {{0, 0}, {10, 0}, {10, 20}}, 0, false);
        c.apply(p);
        ExpectPoints(p, c.want);
        // The curve follows the points at once.
        EXPECT_NEAR(p.GetCurve()[0].x, p.GetPoint(0).x, 1e-4);
    }
    CPathData empty;  // no points: the centre (0, 0), nothing to move
    empty.Rotate(45);
    empty.Scale(3, 3);
    EXPECT_EQ(empty.GetCount(), 0);
}

class PathTable : public ::testing::Test {
protected:
    void SetUp() override {
        kit::ResetErrorState();
        Path_FreeAll();
        Code_ClearLoadError();
    }
    void TearDown() override {
        Path_FreeAll();
        MM_Free(block);
    }
    // Reads a PATH chunk of these paths; `corrupt` may change the bytes first.
    bool Load(const std::vector<kit::PathDef>& defs,
              const std::function<void(std::vector<uint8_t>&, const kit::PathChunk&)>& corrupt = {}) {
        kit::Package p(17);
        auto chunk = kit::AddPaths(p, defs);
        std::vector<uint8_t> bytes = p.Build();
        if (corrupt) corrupt(bytes, *chunk);
        MM_Free(block);
        block = static_cast<uint8_t*>(MM_Alloc(bytes.size()));
        std::memcpy(block, bytes.data(), bytes.size());
        return Path_Load(block + chunk->chunk, chunk->chunkSize, PackageSpan{block, uint32_t(bytes.size())});
    }
    uint8_t* block = nullptr;
};

TEST_F(PathTable, AddDeleteDuplicateAssignAndNames) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Path_Add(), i);
    EXPECT_STREQ(Path_GetName(1), "__newpath1");
    EXPECT_EQ(Path_Delete(0), 1);
    EXPECT_EQ(Path_Delete(0), 0);
    EXPECT_EQ(Path_Add(), 3);  // slots are never reused
    EXPECT_STREQ(Path_GetName(0), "<undefined>");
    EXPECT_EQ(Path_Find("__newpath3"), 3);
    EXPECT_EQ(Path_Find("__newpath0"), -1);
    EXPECT_EQ(Path_Count(), 3);

    Path_Get(1)->AddPoint(0, 0, 100);
    Path_Get(1)->AddPoint(30, 40, 100);
    const int32_t copy = Path_Duplicate(1);
    EXPECT_EQ(copy, 4);
    EXPECT_STREQ(Path_GetName(copy), "__newpath4");
    EXPECT_EQ(Path_Get(copy)->GetCount(), 2);
    EXPECT_EQ(Path_Duplicate(0), -1);

    EXPECT_RAISES(Path_Assign(2, 2), "ERROR: Can not assign a path to itself!");
    EXPECT_EQ(Path_Assign(2, 0), 0);   // no source
    EXPECT_EQ(Path_Assign(99, 1), 0);  // target outside the table
    EXPECT_EQ(Path_Assign(0, 1), 1);   // an empty slot gets a path
    EXPECT_TRUE(Path_Exists(0));
    EXPECT_STREQ(Path_GetName(0), "");
    EXPECT_NEAR(Path_Get(0)->GetLength(), 100.0f, 1e-4);
}

TEST_F(PathTable, ReadsThePackagesPaths) {
    ASSERT_TRUE(Load({{.name = "pth_square", .kind = 0, .closed = true, .precision = 6,
                       .points = {{0, 0, 100}, {100, 0, 50}, {100, 100, 100}, {0, 100, 100}}},
                      {.absent = true},
                      {.name = "pth_curve", .kind = 1, .closed = false, .precision = 12, .points = {{0, 0}, {50, 50}, {100, 0}}}}))
        << Code_LastLoadError();
    EXPECT_EQ(Path_Count(), 2);
    EXPECT_EQ(Path_SlotCount(), 3);
    EXPECT_EQ(Path_Find("pth_curve"), 2);
    EXPECT_FALSE(Path_Exists(1));
    const CPathData* square = Path_Get(0);
    EXPECT_TRUE(square->GetClosed());
    EXPECT_EQ(square->GetPrecision(), 6);
    EXPECT_NEAR(square->GetLength(), 400.0f, 1e-3);
    EXPECT_EQ(square->GetPoint(1).speed, 50.0f);
    // The precision is kept as stored; the curve's depth stops at 8.
    const CPathData* curve = Path_Get(2);
    EXPECT_EQ(curve->GetPrecision(), 12);
    EXPECT_LE(curve->GetCurveCount(), 255 + 2);
    EXPECT_EQ(Path_Add(), 3);
}

TEST_F(PathTable, RefusesRecordsThatDoNotFitAndCoordinatesThatAreNoNumbers) {
    auto put = [](std::vector<uint8_t>& b, uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    uint32_t nanBits, infBits;
    std::memcpy(&nanBits, &nan, 4);
    std::memcpy(&infBits, &inf, 4);
    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&, const kit::PathChunk&)> corrupt;
        const char* message;
    } cases[] = {
        {"slot count", [&](std::vector<uint8_t>& b, const kit::PathChunk& c) { put(b, c.chunk, 0x40000000u); }, "path offsets"},
        {"record outside", [&](std::vector<uint8_t>& b, const kit::PathChunk& c) { put(b, c.chunk + 4, 0xFFFFFF00u); }, "outside the chunk"},
        {"record before", [&](std::vector<uint8_t>& b, const kit::PathChunk& c) { put(b, c.chunk + 4, 8); }, "outside the chunk"},
        {"name", [&](std::vector<uint8_t>& b, const kit::PathChunk& c) { put(b, c.records[0], 0xFFFFFF00u); }, "name"},
        {"point count", [&](std::vector<uint8_t>& b, const kit::PathChunk& c) { put(b, c.records[0] + 16, 0x7FFFFFFFu); }, "pth"},
        {"negative count", [&](std::vector<uint8_t>& b, const kit::PathChunk& c) { put(b, c.records[0] + 16, 0x80000000u); }, "pth"},
        {"one point too many", [&](std::vector<uint8_t>& b, const kit::PathChunk& c) { put(b, c.records[0] + 16, 3); }, "pth"},
        {"NaN", [&](std::vector<uint8_t>& b, const kit::PathChunk& c) { put(b, c.records[0] + 20 + 12, nanBits); }, "path \"pth\": point 1"},
        {"infinite", [&](std::vector<uint8_t>& b, const kit::PathChunk& c) { put(b, c.records[0] + 20 + 4, infBits); }, "path \"pth\": point 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Load({{.name = "pth", .points = {{0, 0}, {10, 0}}}}, c.corrupt));
        const std::string error = Code_LastLoadError();
        EXPECT_NE(error.find("PATH"), std::string::npos) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(Path_SlotCount(), 0);  // nothing half-read is left
    }
}

}  // namespace Path_Class_test
