// Paths: the linear, fixed and spline shapers, the arc-length tables and the
// way-point queries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "anim/runtime/Path.h"

namespace {

cJQRefPtr<cPath> MakePath(const std::vector<cVector3>& points, cPathShaper* shaper, bool build = true) {
  cJQRefPtr<cPath> path(new cPath());
  for (const cVector3& p : points) path->AddWayPoint(p, 0, 0);
  path->SetShaper(shaper);
  if (build) {
    EXPECT_TRUE(path->Build());
  }
  return path;
}

void ExpectNear(const cVector3& a, const cVector3& b, float tolerance = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

float UlpsAway(float value, sint32 ulps) {
  uint32 bits;
  std::memcpy(&bits, &value, sizeof bits);
  bits = uint32(int64_t(bits) + ulps);
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(Path, StraightLinearPathWorkedByHand) {
  auto path = MakePath({{0, 0, 0}, {3, 4, 0}}, cPathShaperLinear::Instance());
  EXPECT_FLOAT_EQ(path->Length(), 5.0f);
  EXPECT_FLOAT_EQ(path->GetWayPointDistance(0), 0.0f);
  EXPECT_FLOAT_EQ(path->GetWayPointDistance(1), 5.0f);
  EXPECT_FLOAT_EQ(path->GetWayPointStartDistance(1), 5.0f);
  const struct {
    float distance;
    cVector3 position;
  } kPositions[] = {
      {-1.0f, {0, 0, 0}}, {0.0f, {0, 0, 0}}, {2.5f, {1.5f, 2, 0}}, {4.0f, {2.4f, 3.2f, 0}}, {5.0f, {3, 4, 0}},
      {9.0f, {3, 4, 0}},
  };
  for (const auto& c : kPositions) {
    SCOPED_TRACE(c.distance);
    cVector3 p;
    path->PositionAtDistance(p, c.distance);
    ExpectNear(p, c.position);
    ExpectNear(path->PositionAtDistance(c.distance), c.position);
  }
  for (float d : {0.0f, 2.5f, 5.0f}) {
    cVector3 dir;
    EXPECT_TRUE(path->DirectionAtDistance(dir, d));
    if (d == 0.0f || d == 5.0f)
      ExpectNear(dir, {3, 4, 0});  // the end directions are differences, not normalised
    else
      ExpectNear(dir, {0.6f, 0.8f, 0});
    EXPECT_NEAR(path->HeadingAtDistance(d), std::atan2(-0.6f, 0.8f), 1e-5f);
  }
  // A change clears the built flag; the next Build fills the segments again.
  path->SetWayPointPosition(1, {0, 2, 0});
  EXPECT_FALSE(path->IsBuilt());
  EXPECT_TRUE(path->Build());
  EXPECT_TRUE(path->Build());
  EXPECT_FLOAT_EQ(path->Length(), 2.0f);
}

TEST(Path, BuildNeedsAShaperAndEmptyPathsAnswerTheirDefaults) {
  cJQRefPtr<cPath> path(new cPath());
  EXPECT_FALSE(path->Build());
  EXPECT_FALSE(path->IsBuilt());
  path->SetShaper(cPathShaperSpline::Instance());
  EXPECT_FALSE(path->Build());  // nothing to shape
  EXPECT_EQ(path->SegmentIndexAtDistance(1.0f, 0), -1);
  EXPECT_EQ(path->FindWayPointBeyond({0, 0, 0}, 1.0f, false), -1);
  EXPECT_EQ(path->FindWayPointAt({0, 0, 0}, 0), -1);
  EXPECT_FLOAT_EQ(path->Length(), 0.0f);
  cVector3 p{1, 1, 1};
  path->PositionAtDistance(p, 3.0f);
  ExpectNear(p, {0, 0, 0});
  cVector3 chord{1, 1, 1};
  path->ChordPointAtDistance(chord, 3.0f, true);
  ExpectNear(chord, {0, 0, 0});
}

TEST(Path, OnePointSplineHasFourSegmentsAtThePoint) {
  auto path = MakePath({{2, 3, 4}}, cPathShaperSpline::Instance());
  cPathWayPoint* only = path->GetWayPoint(0);
  ASSERT_EQ(only->SegmentCount(), 4);
  for (sint32 s = 0; s < 4; ++s) {
    cVector3 p;
    EXPECT_TRUE(cPathShaperSpline::Instance()->PositionOnSegment(only->GetSegment(s), 0.5f, p));
    ExpectNear(p, {2, 3, 4});
    EXPECT_FLOAT_EQ(only->GetSegment(s)->TotalLength(), 0.0f);
  }
  EXPECT_FLOAT_EQ(path->Length(), 0.0f);
  cVector3 p;
  path->PositionAtDistance(p, 1.0f);
  ExpectNear(p, {2, 3, 4});
}

TEST(Path, SplineThroughFourPointsStartsAndEndsOnThemWithEvenMarks) {
  const std::vector<cVector3> points = {{0, 0, 0}, {2, 1, 0}, {4, -1, 0}, {6, 0, 1}};
  auto path = MakePath(points, cPathShaperSpline::Instance());
  cPathShaper* spline = cPathShaperSpline::Instance();
  // n + 3 segments, four of them on the first way point.
  EXPECT_EQ(path->GetWayPoint(0)->SegmentCount(), 4);
  for (sint32 i = 1; i < 4; ++i) EXPECT_EQ(path->GetWayPoint(i)->SegmentCount(), 1) << i;
  const float length = path->Length();
  float chord = 0.0f;
  for (size_t i = 1; i < points.size(); ++i) chord += (points[i] - points[i - 1]).Length();
  EXPECT_GT(length, 0.8f * chord);
  EXPECT_FLOAT_EQ(path->GetWayPointDistance(0), 0.0f);
  EXPECT_FLOAT_EQ(path->GetWayPointDistance(3), length);
  EXPECT_LT(path->GetWayPointDistance(1), path->GetWayPointDistance(2));
  cVector3 p;
  path->PositionAtDistance(p, 0.0f);
  ExpectNear(p, points.front());
  path->PositionAtDistance(p, length);
  ExpectNear(p, points.back());
  // The spline passes near the end points just inside the path too.
  path->PositionAtDistance(p, length - 0.001f);
  ExpectNear(p, points.back(), 0.01f);
  // Every table pair marks 0.01 of length: consecutive marks' points lie
  // 0.01 apart along the curve (the samples were short enough).
  for (sint32 w = 0; w < path->WayPointCount(); ++w)
    for (sint32 s = 0; s < path->GetWayPoint(w)->SegmentCount(); ++s) {
      const cPathSegment* segment = path->GetWayPoint(w)->GetSegment(s);
      for (size_t k = 1; k + 1 < segment->PairCount(); ++k) {
        const auto& a = segment->Pair(k - 1);
        const auto& b = segment->Pair(k);
        EXPECT_NEAR(b.first - a.first, 0.01f, 1e-4f);
        EXPECT_LT(a.second, b.second);
        cVector3 pa, pb;
        spline->PositionOnSegment(segment, a.second, pa);
        spline->PositionOnSegment(segment, b.second, pb);
        EXPECT_NEAR((pb - pa).Length(), 0.01f, 0.0025f);
      }
      EXPECT_FLOAT_EQ(segment->Pair(segment->PairCount() - 1).second, 1.0f);
    }
  // Headings follow the spline's tangent.
  cVector3 dir;
  EXPECT_TRUE(path->DirectionAtDistance(dir, length / 2));
  EXPECT_NEAR(path->HeadingAtDistance(length / 2), std::atan2(-dir.x, dir.y), 1e-6f);
}

// The position at distance d is the point at arc length d along the curve.
// On evenly spaced points along x the spline runs along the x axis and x
// grows with d: a position that held at a way point and then hopped to the
// next (a segment taken that starts beyond the distance, its parameter
// clamped to 0) shows here. The tables hold the parameter every 0.01 of
// length and interpolate linearly between: where the speed along the curve
// changes fast (leaving the tripled first point at zero speed) a position
// between two marks may lie a few thousandths off.
TEST(Path, StraightPathPositionsAreAtTheirArcLength) {
  std::vector<cVector3> points;
  for (int i = 0; i <= 5; ++i) points.push_back({float(i), 0, 0});
  for (cPathShaper* shaper : {static_cast<cPathShaper*>(cPathShaperSpline::Instance()),
                              static_cast<cPathShaper*>(cPathShaperLinear::Instance())}) {
    SCOPED_TRACE(shaper == cPathShaperSpline::Instance() ? "spline" : "linear");
    auto path = MakePath(points, shaper);
    ASSERT_NEAR(path->Length(), 5.0f, 1e-3f);
    float previous = -1.0f;
    for (int k = 0; k <= 1000; ++k) {
      const float d = path->Length() * float(k) / 1000.0f;
      SCOPED_TRACE(d);
      const cVector3 p = path->PositionAtDistance(d);
      ExpectNear(p, {d, 0, 0}, 0.005f);
      EXPECT_GE(p.x, previous);
      previous = p.x;
      if (d > 0.001f && d < path->Length() - 0.001f) {
        cVector3 dir;
        EXPECT_TRUE(path->DirectionAtDistance(dir, d));
        EXPECT_GT(dir.x, 0.0f);
        EXPECT_NEAR(path->HeadingAtDistance(d), std::atan2(-1.0f, 0.0f), 1e-5f);
      }
    }
  }
}

// On a curve, small steps along the path move the position by no more than
// the step (no jumps), by nearly the whole step (the distance is arc
// length), and along the direction the path reports there.
TEST(Path, CurvedSplinePositionsMoveSmoothlyAlongTheirDirection) {
  std::vector<cVector3> points;
  for (int i = 0; i < 12; ++i) {
    const float a = float(i) * 0.7f;
    points.push_back({float(i) * 1.2f, 2.5f * std::sin(a), 0.3f * std::cos(a)});
  }
  auto path = MakePath(points, cPathShaperSpline::Instance());
  const float length = path->Length();
  const float h = 0.02f;
  float travelled = 0.0f;
  cVector3 previous = path->PositionAtDistance(0.0f);
  for (float d = h; d <= length; d += h) {
    SCOPED_TRACE(d);
    const cVector3 p = path->PositionAtDistance(d);
    const float moved = (p - previous).Length();
    EXPECT_LE(moved, h + 1e-3f);
    EXPECT_GE(moved, 0.9f * h);
    travelled += moved;
    previous = p;
    if (d + h < length) {
      // The direction against the central difference of the positions.
      const cVector3 chord = path->PositionAtDistance(d + h) - path->PositionAtDistance(d - h);
      cVector3 dir;
      ASSERT_TRUE(path->DirectionAtDistance(dir, d));
      ASSERT_GT(dir.Length(), 0.0f);
      EXPECT_GT(cVector3::Dot(dir, chord) / (dir.Length() * chord.Length()), 0.999f);
    }
  }
  // The walk covers the whole length, not the stretches between hops.
  EXPECT_NEAR(travelled, length - std::fmod(length, h), 0.01f * length);
  ExpectNear(path->PositionAtDistance(length), points.back());
}

TEST(Path, SplineBuildsEndFarFromTheOriginAndWithNonFinitePoints) {
  // At 1e7 the floats are a whole unit apart: no sample moves less than
  // 0.005 except by not moving at all.
  auto far = MakePath({{1e7f, 0, 0}, {1e7f + 40, 0, 0}, {1e7f + 80, 30, 0}}, cPathShaperSpline::Instance());
  EXPECT_TRUE(std::isfinite(far->Length()));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  auto broken = MakePath({{0, 0, 0}, {nan, 1, 0}, {inf, 2, 0}, {3, 3, 0}}, cPathShaperSpline::Instance());
  cVector3 p;
  broken->PositionAtDistance(p, 1.0f);
  broken->HeadingAtDistance(1.0f);
}

TEST(Path, EndDirectionsStepOverCoincidentWayPoints) {
  auto path = MakePath({{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 0, 0}}, cPathShaperLinear::Instance());
  cVector3 dir;
  EXPECT_TRUE(path->DirectionAtDistance(dir, 0.0f));
  ExpectNear(dir, {1, 0, 0});
  EXPECT_TRUE(path->DirectionAtDistance(dir, path->Length()));
  ExpectNear(dir, {1, 0, 0});
  // Way points all at one place: no direction, the zero vector.
  auto still = MakePath({{1, 1, 0}, {1, 1, 0}, {1, 1, 0}}, cPathShaperSpline::Instance());
  for (float d : {0.0f, 1.0f}) {
    EXPECT_FALSE(still->DirectionAtDistance(dir, d)) << d;
    ExpectNear(dir, {0, 0, 0});
  }
  EXPECT_FLOAT_EQ(still->Length(), 0.0f);
  EXPECT_FLOAT_EQ(still->GetWayPointDistance(1), 0.0f);
}

TEST(Path, FixedShaperStaysAtTheFirstWayPointFacingTheSecond) {
  auto path = MakePath({{1, 2, 0}, {1, 5, 0}, {4, 5, 0}}, cPathShaperFixed::Instance());
  // The fixed build leaves the way points' distances as they were.
  for (sint32 i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(path->GetWayPointDistance(i), 0.0f);
  path->GetWayPoint(1)->SetDistance(3.0f);
  path->GetWayPoint(2)->SetDistance(6.0f);
  // Inside the path every position is the first way point's; past the end
  // the path answers its last way point, whatever the shaper.
  for (float d : {0.0f, 1.5f, 4.0f, 5.9f}) {
    cVector3 p;
    path->PositionAtDistance(p, d);
    ExpectNear(p, {1, 2, 0});
  }
  cVector3 end;
  path->PositionAtDistance(end, 7.0f);
  ExpectNear(end, {4, 5, 0});
  cVector3 dir;
  EXPECT_TRUE(cPathShaperFixed::Instance()->DirectionOnSegment(path->GetWayPoint(2)->GetSegment(0), 0.5f, dir));
  ExpectNear(dir, {0, 1, 0});
}

TEST(Path, FindWayPointAtAllowsThirtyOneUnitsInTheLastPlace) {
  cJQRefPtr<cPath> path(new cPath());
  path->AddWayPoint({5, 5, 5}, 0, 0);
  path->AddWayPoint({1.0f, 0.0f, -2.0f}, 0, 0);
  EXPECT_EQ(path->FindWayPointAt({1.0f, -0.0f, -2.0f}, 0), 1);  // -0 equals +0
  EXPECT_EQ(path->FindWayPointAt({1.0f, 0.0f, -2.0f}, 2), -1);
  const struct {
    sint32 ulps;
    sint32 want;
  } kCases[] = {{31, 1}, {32, 1}, {33, -1}, {-31, 1}, {-32, -1}};
  // The way point minus the query must lie in -32..31.
  for (const auto& c : kCases) EXPECT_EQ(path->FindWayPointAt({UlpsAway(1.0f, c.ulps), 0, -2}, 0), c.want) << c.ulps;
  EXPECT_EQ(PathOrderedFloatBits(-0.0f), 0);
  EXPECT_LT(PathOrderedFloatBits(-1.0f), PathOrderedFloatBits(-0.5f));
}

TEST(Path, WayPointListQueriesAndChordPoints) {
  auto path = MakePath({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {8, 4, 0}}, cPathShaperLinear::Instance());
  EXPECT_EQ(path->FindWayPointBeyond({0, 0, 0}, 4.5f, false), 2);
  EXPECT_EQ(path->FindWayPointBeyond({8, 4, 0}, 4.5f, true), 1);
  EXPECT_EQ(path->FindWayPointBeyond({0, 0, 0}, 100.0f, false), -1);
  EXPECT_EQ(path->SegmentIndexAtDistance(0.0f, 0), -1);
  EXPECT_EQ(path->SegmentIndexAtDistance(2.0f, 0), 0);
  EXPECT_EQ(path->SegmentIndexAtDistance(4.0f, 0), 0);
  EXPECT_EQ(path->SegmentIndexAtDistance(5.0f, 0), 1);
  EXPECT_EQ(path->SegmentIndexAtDistance(50.0f, 0), 3);
  EXPECT_EQ(path->IndexOfWayPoint(path->GetWayPoint(2)), 2);
  // On a straight stretch the chord point is the position itself.
  cVector3 c;
  path->ChordPointAtDistance(c, 2.0f, false);
  ExpectNear(c, {2, 0, 0});
  // With the corner way points of kind 1 skipped, the chord runs from the
  // first to the last way point: the position at 5, (4, 1), projects onto it.
  path->GetWayPoint(1)->SetKind(1);
  path->GetWayPoint(2)->SetKind(1);
  path->ChordPointAtDistance(c, 5.0f, true);
  ExpectNear(c, {3.6f, 1.8f, 0});
  path->ChordPointAtDistance(c, 5.0f, false);
  ExpectNear(c, {4, 1, 0});
  // Insert and remove keep the order and clear the built flag.
  path->InsertWayPoint({9, 9, 9}, 1, 7, 42);
  EXPECT_FALSE(path->IsBuilt());
  EXPECT_EQ(path->GetWayPoint(1)->GetValue(), 42u);
  EXPECT_EQ(path->GetWayPoint(1)->GetKind(), 7u);
  EXPECT_EQ(path->GetWayPoint(1)->GetOwner(), path.get());
  path->RemoveWayPoint(1);
  EXPECT_EQ(path->WayPointCount(), 4);
  path->ClearWayPoints();
  EXPECT_EQ(path->WayPointCount(), 0);
}

TEST(Path, SegmentTablesInterpolate) {
  cJQRefPtr<cPathSegment> segment(new cPathSegmentLine());
  EXPECT_FLOAT_EQ(segment->ParameterAtLength(1.0f), 0.0f);  // fewer than two pairs
  segment->AddPair(0.0f, 0.0f);
  EXPECT_FLOAT_EQ(segment->TotalLength(), 0.0f);
  segment->AddPair(2.0f, 0.5f);
  segment->AddPair(2.0f, 0.75f);  // zero width: the predecessor's value
  segment->AddPair(4.0f, 1.0f);
  EXPECT_FLOAT_EQ(segment->TotalLength(), 4.0f);
  EXPECT_FLOAT_EQ(segment->ParameterAtLength(1.0f), 0.25f);
  EXPECT_FLOAT_EQ(segment->ParameterAtLength(2.0f), 0.5f);
  EXPECT_FLOAT_EQ(segment->ParameterAtLength(3.0f), 0.875f);
  EXPECT_FLOAT_EQ(segment->LengthAtParameter(0.25f), 1.0f);
  EXPECT_FLOAT_EQ(segment->LengthAtParameter(0.875f), 3.0f);
  void* face = nullptr;
  EXPECT_TRUE(segment->QueryInterface(kIIDPathSegmentLine, &face));
  segment->Release();
  EXPECT_FALSE(segment->QueryInterface(kIIDPathSegmentCubic, &face));
}

// The searches from a guess answer what scans answer: the way point for any
// distance (marks, way-point distances, ends, beyond them, -0) and the
// parameter at every mark of every segment and between marks.
TEST(Path, SearchesMatchScansAndLookupsFollowChanges) {
  std::vector<cVector3> points;
  for (int i = 0; i < 30; ++i) points.push_back({float(i) * 1.5f, 4.0f * std::sin(float(i) * 0.3f), 0.0f});
  auto path = MakePath(points, cPathShaperSpline::Instance());
  std::vector<float> distances = {-1.0f, -0.0f, 0.0f, path->Length(), path->Length() + 1.0f};
  for (sint32 i = 0; i < path->WayPointCount(); ++i) {
    const float d = path->GetWayPointDistance(i);
    distances.insert(distances.end(), {d, std::nextafter(d, -1.0f), std::nextafter(d, 1e9f)});
  }
  for (float d = 0.0f; d < path->Length(); d += 0.37f) distances.push_back(d);
  for (float d : distances) {
    sint32 scan = path->WayPointCount() - 1;
    for (sint32 b = 0; b < path->WayPointCount(); ++b)
      if (path->GetWayPointDistance(b) >= d) {
        scan = b - 1;
        break;
      }
    EXPECT_EQ(path->SegmentIndexAtDistance(d, 0), scan) << d;
  }
  for (sint32 i = 0; i < path->WayPointCount(); ++i)
    for (sint32 s = 0; s < path->GetWayPoint(i)->SegmentCount(); ++s) {
      const cPathSegment* segment = path->GetWayPoint(i)->GetSegment(s);
      const size_t n = segment->PairCount();
      for (size_t k = 0; k < n; ++k)
        for (float q : {segment->Pair(k).first, segment->Pair(k).first + 0.004f, segment->Pair(k).first - 0.004f}) {
          size_t j = 0;
          while (j < n && segment->Pair(j).first < q) ++j;
          float want = j == n ? segment->Pair(n - 1).second : segment->Pair(j).second;
          if (j > 0 && j < n) {
            const auto& a = segment->Pair(j - 1);
            const auto& b = segment->Pair(j);
            const float width = b.first - a.first;
            want = width == 0.0f ? a.second : a.second + (q - a.first) / width * (b.second - a.second);
          }
          ASSERT_EQ(segment->ParameterAtLength(q), want) << i << " " << s << " " << q;
        }
    }

  // The last lookup is kept per distance and dropped when a table, a way
  // point or the shaper changes.
  auto line = MakePath({{0, 0, 0}, {0, 4, 0}}, cPathShaperLinear::Instance());
  ExpectNear(line->PositionAtDistance(2.0f), {0, 2, 0});
  cPathSegment* segment = line->GetWayPoint(0)->GetSegment(0);
  segment->ClearTable();
  segment->AddPair(0.0f, 0.0f);
  segment->AddPair(4.0f, 0.5f);
  ExpectNear(line->PositionAtDistance(2.0f), {0, 1, 0});
  EXPECT_NEAR(line->HeadingAtDistance(2.0f), 0.0f, 1e-6f);
  line->SetWayPointPosition(1, {4, 0, 0});
  ASSERT_TRUE(line->Build());
  ExpectNear(line->PositionAtDistance(2.0f), {2, 0, 0});
  EXPECT_NEAR(line->HeadingAtDistance(2.0f), std::atan2(-1.0f, 0.0f), 1e-6f);
  line->SetShaper(cPathShaperFixed::Instance());
  ASSERT_TRUE(line->Build());
  ExpectNear(line->PositionAtDistance(2.0f), {0, 0, 0});
}

// The path's own position, direction and heading (from its flat copy of a
// built spline) against the shaper's, which go through the way point and
// segment objects: bit for bit, so -0 and +0 count as different answers.
void ExpectSameAsObjects(cPath* path, const std::vector<float>& distances) {
  cPathShaper* shaper = path->GetShaper();
  const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  const auto sameVector = [&](const cVector3& a, const cVector3& b) {
    return same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z);
  };
  // In order, backwards, and with each heading asked before the position,
  // so that the kept lookups are met in every order.
  std::vector<float> order = distances;
  order.insert(order.end(), distances.rbegin(), distances.rend());
  for (size_t k = 0; k < order.size(); ++k) {
    const float d = order[k];
    const bool headingFirst = k % 3 == 1;
    float heading = 0.0f;
    if (headingFirst) heading = path->HeadingAtDistance(d);
    cVector3 p, q, dp, dq;
    path->PositionAtDistance(p, d);
    shaper->PositionAtDistance(q, path, d);
    ASSERT_TRUE(sameVector(p, q)) << "position at " << d << ": " << p.x << " " << p.y << " " << p.z << " against "
                                  << q.x << " " << q.y << " " << q.z;
    if (!headingFirst) heading = path->HeadingAtDistance(d);
    const float want = shaper->HeadingAtDistance(path, d);
    ASSERT_TRUE(same(heading, want)) << "heading at " << d << ": " << heading << " against " << want;
    const bool a = path->DirectionAtDistance(dp, d);
    const bool b = shaper->DirectionAtDistance(dq, path, d);
    ASSERT_EQ(a, b) << d;
    ASSERT_TRUE(sameVector(dp, dq)) << "direction at " << d;
    ASSERT_TRUE(sameVector(path->PositionAtDistance(d), q)) << d;
  }
}

// Distances that meet every branch: the ends and either side of them, both
// zeros, beyond both ends, non-finite ones, every way point's distance and
// every segment's start with their float neighbours, table marks, and an
// even spread.
std::vector<float> TestDistances(cPath* path) {
  const float length = path->Length();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> distances = {-1.0f,   -0.0f,  0.0f,    0.0001f, 0.00011f, length,   length - 0.0001f,
                                  length + 1.0f, -inf, inf, std::numeric_limits<float>::quiet_NaN(),
                                  std::nextafter(length - 0.0001f, -inf), std::nextafter(length - 0.0001f, inf)};
  const auto around = [&](float d) {
    distances.insert(distances.end(), {d, std::nextafter(d, -inf), std::nextafter(d, inf)});
  };
  for (sint32 i = 0; i < path->WayPointCount(); ++i) {
    around(path->GetWayPointDistance(i));
    const cPathWayPoint* wayPoint = path->GetWayPoint(i);
    for (sint32 s = 0; s < wayPoint->SegmentCount(); ++s) {
      const cPathSegment* segment = wayPoint->GetSegment(s);
      around(segment->GetStartDistance());
      for (size_t k = 0; k < segment->PairCount(); k += 7) around(segment->GetStartDistance() + segment->Pair(k).first);
    }
  }
  for (int k = 0; k <= 997; ++k) distances.push_back(length * float(k) / 997.0f);
  return distances;
}

TEST(Path, FlatSplineAnswersAsTheObjects) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<cVector3> wavy;
  for (int i = 0; i < 60; ++i) {
    const float a = float(i) * 0.3f;
    wavy.push_back({float(i) * 1.5f, 4.0f * std::sin(a), 0.5f * std::cos(a)});
  }
  const struct {
    const char* name;
    std::vector<cVector3> points;
    bool flat;  // whether the built path answers from its flat copy
  } cases[] = {
      {"wavy", wavy, true},
      {"coincident runs", {{0, 0, 0}, {0, 0, 0}, {1, 2, 0}, {1, 2, 0}, {1, 2, 0}, {3, -1, 2}, {3, -1, 2}}, true},
      {"all at one place", {{1, 1, 0}, {1, 1, 0}, {1, 1, 0}}, true},
      {"one point", {{2, 3, 4}}, true},
      {"negative zeros", {{-0.0f, -0.0f, 0}, {0, 1, -0.0f}, {-1, 2, 0}}, true},
      {"far away", {{1e7f, 0, 0}, {1e7f + 40, 0, 0}, {1e7f + 80, 30, 0}}, true},
      // Its distances are all 0: every query is at an end.
      {"not finite", {{0, 0, 0}, {nan, 1, 0}, {3, 3, 0}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = MakePath(c.points, cPathShaperSpline::Instance());
    EXPECT_EQ(path->HasFlatSegments(), c.flat);
    ExpectSameAsObjects(path.get(), TestDistances(path.get()));
  }
  // The other shapers answer through the objects.
  for (cPathShaper* shaper : {static_cast<cPathShaper*>(cPathShaperLinear::Instance()),
                              static_cast<cPathShaper*>(cPathShaperFixed::Instance())})
    EXPECT_FALSE(MakePath(wavy, shaper)->HasFlatSegments());
}

TEST(Path, FlatSplineIsDroppedByEveryChange) {
  std::vector<cVector3> points;
  for (int i = 0; i < 12; ++i) points.push_back({float(i), std::sin(float(i)), 0.0f});
  auto path = MakePath(points, cPathShaperSpline::Instance());
  const float length = path->Length();
  const std::vector<float> distances = {length * 0.25f, length * 0.5f, length * 0.75f};
  // Each change, made after the path has answered at the distances, must
  // show in the next answers (the objects' answers after the change).
  const struct {
    const char* name;
    std::function<void(cPath*)> change;
  } changes[] = {
      {"a row", [](cPath* p) {
         const float row[4] = {5, 1, 0, 0};
         for (sint32 i = 0; i < p->WayPointCount(); ++i)
           static_cast<cPathSegmentCubic*>(p->GetWayPoint(i)->GetSegment(0))->SetRow(1, row);
       }},
      {"a table", [](cPath* p) {
         for (sint32 i = 0; i < p->WayPointCount(); ++i) {
           cPathSegment* segment = p->GetWayPoint(i)->GetSegment(0);
           segment->ClearTable();
           segment->AddPair(0.0f, 0.25f);
           segment->AddPair(100.0f, 0.75f);
         }
       }},
      {"a start", [](cPath* p) { p->GetWayPoint(5)->GetSegment(0)->SetStartDistance(0.0f); }},
      // Before the first way point's distance every position is that way
      // point's.
      {"a way-point distance", [](cPath* p) { p->GetWayPoint(0)->SetDistance(p->Length() * 0.3f); }},
      // The segment under the middle distance: the one before it then ends
      // there.
      {"a detached segment", [](cPath* p) {
         const float middle = p->Length() * 0.5f;
         for (sint32 i = 0; i < p->WayPointCount(); ++i) {
           cPathWayPoint* w = p->GetWayPoint(i);
           for (sint32 s = 0; s < w->SegmentCount(); ++s) {
             const cPathSegment* segment = w->GetSegment(s);
             if (segment->GetStartDistance() < middle && middle < segment->GetStartDistance() + segment->TotalLength()) {
               w->DetachSegment(s);
               return;
             }
           }
         }
         ADD_FAILURE() << "no segment under the middle";
       }},
      // The spline's PositionOnSegment has no answer on a line segment.
      {"a line segment", [](cPath* p) {
         for (sint32 i = 1; i < p->WayPointCount(); ++i) {
           cJQRefPtr<cPathSegment> line(new cPathSegmentLine());
           p->GetWayPoint(i)->AttachSegment(line.get());
         }
       }},
  };
  // Also when the way points were given another owner (or none) for the
  // change: the path that holds them is told all the same.
  auto other = MakePath(points, cPathShaperSpline::Instance());
  const struct {
    const char* name;
    bool reowned;
    cPath* meanwhile;
  } owners[] = {{"owned by the path", false, nullptr},
                {"owned by another path meanwhile", true, other.get()},
                {"without an owner meanwhile", true, nullptr}};
  for (const auto& c : changes)
    for (const auto& o : owners) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(o.name);
      auto changed = MakePath(points, cPathShaperSpline::Instance());
      ASSERT_TRUE(changed->HasFlatSegments());
      std::vector<cVector3> before;
      for (float d : distances) {
        before.push_back(changed->PositionAtDistance(d));
        changed->HeadingAtDistance(d);
      }
      auto ownAll = [&](cPath* owner) {
        for (sint32 i = 0; i < changed->WayPointCount(); ++i) changed->GetWayPoint(i)->SetOwner(owner);
      };
      if (o.reowned) ownAll(o.meanwhile);
      c.change(changed.get());
      if (o.reowned) ownAll(changed.get());
      EXPECT_FALSE(changed->HasFlatSegments());
      // Still built: Build keeps what it has and the objects answer.
      EXPECT_TRUE(changed->Build());
      ExpectSameAsObjects(changed.get(), distances);
      bool moved = false;
      for (size_t k = 0; k < distances.size(); ++k) {
        const cVector3 now = changed->PositionAtDistance(distances[k]);
        moved = moved || now.x != before[k].x || now.y != before[k].y || now.z != before[k].z;
      }
      EXPECT_TRUE(moved);
    }
  // A change to the way points clears the built flag; the next Build makes a
  // new flat copy.
  path->SetWayPointPosition(3, {3, 5, 0});
  EXPECT_FALSE(path->HasFlatSegments());
  ASSERT_TRUE(path->Build());
  EXPECT_TRUE(path->HasFlatSegments());
  ExpectSameAsObjects(path.get(), TestDistances(path.get()));
  path->SetShaper(cPathShaperLinear::Instance());
  ASSERT_TRUE(path->Build());
  EXPECT_FALSE(path->HasFlatSegments());
  path->SetShaper(cPathShaperSpline::Instance());
  ASSERT_TRUE(path->Build());
  EXPECT_TRUE(path->HasFlatSegments());
  path->AddWayPoint({20, 0, 0}, 0, 0);
  EXPECT_FALSE(path->HasFlatSegments());
  ASSERT_TRUE(path->Build());
  ExpectSameAsObjects(path.get(), TestDistances(path.get()));
}


// Linear paths over seeded way points (coincident ones among them) against
// the chain of straight pieces worked in doubles: way-point distances are
// the running sums of the piece lengths, a position at a distance lies on
// its piece at the travelled fraction (clamped to the ends), and the
// heading is atan2(-x, y) of the piece's direction. Float sums over up to
// ten pieces of up to 100 units stay within 1e-3 of the reference.
TEST(Path, LinearPositionsMatchTheStraightPiecesOverSeededPaths) {
  std::mt19937 rng(8086);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  for (int round = 0; round < 500; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<cVector3> points;
    const int n = 1 + pick(10);
    for (int i = 0; i < n; ++i) {
      if (i > 0 && pick(5) == 0)
        points.push_back(points.back());
      else
        points.push_back(cVector3(float(uniform(-50, 50)), float(uniform(-50, 50)), float(uniform(-5, 5))));
    }
    auto path = MakePath(points, cPathShaperLinear::Instance());
    std::vector<double> cum{0.0};
    for (int i = 1; i < n; ++i) {
      const double dx = points[size_t(i)].x - points[size_t(i - 1)].x, dy = points[size_t(i)].y - points[size_t(i - 1)].y,
                   dz = points[size_t(i)].z - points[size_t(i - 1)].z;
      cum.push_back(cum.back() + std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    const double length = n < 2 ? 0.0 : cum.back();
    EXPECT_NEAR(path->Length(), length, 1e-3);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(path->GetWayPointDistance(i), cum[size_t(i)], 1e-3) << "way point " << i;
    for (int probe = 0; probe < 20; ++probe) {
      double d;
      switch (pick(4)) {
        case 0: d = cum[size_t(pick(n))]; break;
        case 1: d = uniform(-10, 0); break;
        case 2: d = length + uniform(0, 10); break;
        default: d = uniform(0, length); break;
      }
      double want[3];
      const cVector3* a = &points[0];
      const cVector3* b = &points[0];
      double f = 0;
      if (n >= 2 && d > 0) {
        int i = 0;
        while (i + 2 < n && cum[size_t(i + 1)] < d) ++i;
        a = &points[size_t(i)], b = &points[size_t(i + 1)];
        const double piece = cum[size_t(i + 1)] - cum[size_t(i)];
        f = piece > 0 ? std::clamp((d - cum[size_t(i)]) / piece, 0.0, 1.0) : 1.0;
      }
      want[0] = a->x + f * (b->x - a->x), want[1] = a->y + f * (b->y - a->y), want[2] = a->z + f * (b->z - a->z);
      cVector3 got;
      path->PositionAtDistance(got, float(d));
      EXPECT_NEAR(got.x, want[0], 1e-3) << "distance " << d;
      EXPECT_NEAR(got.y, want[1], 1e-3) << "distance " << d;
      EXPECT_NEAR(got.z, want[2], 1e-3) << "distance " << d;
      EXPECT_FALSE(std::isnan(path->HeadingAtDistance(float(d)))) << "distance " << d;
      // Inside a piece of some length the heading is that piece's.
      const double piece = std::sqrt((b->x - a->x) * (b->x - a->x) + (b->y - a->y) * (b->y - a->y));
      if (n >= 2 && f > 0.01 && f < 0.99 && piece > 0.1) {
        EXPECT_NEAR(path->HeadingAtDistance(float(d)), std::atan2(-(b->x - a->x), b->y - a->y), 1e-3)
            << "distance " << d;
      }
    }
  }
}

}  // namespace
