// Spline paths against a model of the build worked in doubles: the control
// points with the ends tripled, the uniform cubic B-spline coefficients of
// each window, the arc-length tables sampled with steps halved until they
// move less than 0.005 and a mark every 0.01, and the way-point distances as
// chordal fractions of the spline's length. Seeded way points of 1, 2 and
// many points, coincident, collinear and turning back on themselves; the
// queries at the ends, beyond them, at every segment join and between.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "anim/runtime/Path.h"

namespace pathmodel {

struct P3 {
  double x = 0, y = 0, z = 0;
  P3() = default;
  P3(double ax, double ay, double az) : x(ax), y(ay), z(az) {}
  explicit P3(const cVector3& v) : x(v.x), y(v.y), z(v.z) {}
  double operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
  P3 operator+(const P3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  P3 operator-(const P3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  P3 operator*(double s) const { return {x * s, y * s, z * s}; }
};
double Norm(const P3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
double Dot(const P3& a, const P3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct sSegmentModel {
  double rows[3][4];
  double start = 0;
  std::vector<std::pair<double, double>> table;  // {length, parameter}
  P3 At(double t) const {
    return {rows[0][0] + t * (rows[0][1] + t * (rows[0][2] + t * rows[0][3])),
            rows[1][0] + t * (rows[1][1] + t * (rows[1][2] + t * rows[1][3])),
            rows[2][0] + t * (rows[2][1] + t * (rows[2][2] + t * rows[2][3]))};
  }
  P3 Slope(double t) const {
    P3 d;
    double* c[3] = {&d.x, &d.y, &d.z};
    for (int i = 0; i < 3; ++i) *c[i] = rows[i][1] + t * (2 * rows[i][2] + t * 3 * rows[i][3]);
    return d;
  }
  double Length() const { return table.size() < 2 ? 0 : table.back().first; }
  double ParameterAt(double length) const {
    if (table.size() < 2) return 0;
    size_t i = 0;
    while (i < table.size() && table[i].first < length) ++i;
    if (i == table.size()) return table.back().second;
    if (i == 0) return table[0].second;
    const double w = table[i].first - table[i - 1].first;
    if (w == 0) return table[i - 1].second;
    return table[i - 1].second + (length - table[i - 1].first) / w * (table[i].second - table[i - 1].second);
  }
};

// The spline build and its queries, from their description.
struct sSplineModel {
  std::vector<P3> points;
  std::vector<sSegmentModel> segments;  // in path order
  std::vector<int> owner;               // the way point each segment is attached to
  std::vector<double> distance;         // of each way point
  double total = 0;

  explicit sSplineModel(const std::vector<cVector3>& way) {
    for (const cVector3& p : way) points.emplace_back(p);
    const int n = int(points.size());
    std::vector<P3> control(3, points.front());
    control.insert(control.end(), points.begin(), points.end());
    for (int i = 0; i < 3; ++i) control.push_back(points.back());
    std::vector<double> chordal(size_t(n), 0.0);
    double chord = 0;
    int lastAttached = 0;
    for (int k = 0; k <= n + 2; ++k) {
      const P3 &a = control[size_t(k)], &b = control[size_t(k) + 1], &c = control[size_t(k) + 2],
               &d = control[size_t(k) + 3];
      sSegmentModel s;
      for (int i = 0; i < 3; ++i) {
        s.rows[i][0] = (a[i] + 4 * b[i] + c[i]) / 6;
        s.rows[i][1] = (-3 * a[i] + 3 * c[i]) / 6;
        s.rows[i][2] = (3 * a[i] - 6 * b[i] + 3 * c[i]) / 6;
        s.rows[i][3] = (-a[i] + 3 * b[i] - 3 * c[i] + d[i]) / 6;
      }
      s.start = total;
      s.table.emplace_back(0, 0);
      const int m = int((Norm(b - a) + Norm(c - b) + Norm(d - c)) * 33.333336);
      double length = 0;
      if (m > 0) {
        double step = 1.0 / m, t = 0;
        int marks = 1;
        P3 previous = s.At(0);
        while (t < 1) {
          const double next = std::min(t + step, 1.0);
          const P3 q = s.At(next);
          const double moved = Norm(q - previous);
          if (moved >= 0.005) {
            step /= 2;
            continue;
          }
          const double reached = length + moved;
          for (; marks * 0.01 <= reached; ++marks) {
            const double parameter = t + (marks * 0.01 - length) / moved * step;
            if (parameter < 1) s.table.emplace_back(marks * 0.01, parameter);
          }
          previous = q, t = next, length = reached, step = 1.0 / m;
        }
      }
      s.table.emplace_back(length, 1);
      total += length;
      const int w = k <= 3 ? 0 : k - 3;
      if (w != lastAttached) {
        chord += Norm(points[size_t(w)] - points[size_t(lastAttached)]);
        lastAttached = w;
      }
      chordal[size_t(w)] = chord;
      segments.push_back(s);
      owner.push_back(w);
    }
    for (int j = 0; j < n; ++j)
      distance.push_back(j == 0 ? 0 : j == n - 1 ? total : chord > 0 ? chordal[size_t(j)] / chord * total : 0);
  }
  double PathLength() const { return points.size() < 2 ? 0 : distance.back(); }
  // The way point index before the distance: -1 at or before the first.
  int IndexAt(double d) const {
    for (size_t b = 0; b < distance.size(); ++b)
      if (distance[b] >= d) return int(b) - 1;
    return int(distance.size()) - 1;
  }
  // The segment covering the distance: the last starting at or before it.
  const sSegmentModel& SegmentAt(double d) const {
    size_t s = 0;
    for (size_t k = 0; k < segments.size(); ++k)
      if (segments[k].start <= d) s = k;
    return segments[s];
  }
  P3 Position(double d) const {
    const int i = IndexAt(d);
    if (i == -1) return points.front();
    if (i >= int(points.size()) - 1) return points.back();
    const sSegmentModel& s = SegmentAt(d);
    return s.At(s.ParameterAt(d - s.start));
  }
  // The direction: at either end the first non-zero difference of way points
  // from that end, else the spline's slope. Zero when there is none.
  P3 Direction(double d) const {
    const size_t n = points.size();
    if (d <= 0.0001) {
      for (size_t i = 1; i < n; ++i)
        if (Norm(points[i] - points[0]) > 0) return points[i] - points[0];
      return {};
    }
    if (d >= PathLength() - 0.0001 || IndexAt(d) >= int(n) - 1) {
      for (size_t k = n - 1; k-- > 0;)
        if (Norm(points[n - 1] - points[k]) > 0) return points[n - 1] - points[k];
      return {};
    }
    const sSegmentModel& s = SegmentAt(d);
    return s.Slope(s.ParameterAt(d - s.start));
  }
};

// A built spline path of the points: a new one, or `reused` emptied and
// filled again (after a query or two on what it held), so that nothing kept
// from a path's earlier way points may show in its answers.
cJQRefPtr<cPath> SplinePath(const std::vector<cVector3>& points, cPath* reused = nullptr) {
  cJQRefPtr<cPath> path(reused ? reused : new cPath());
  if (reused) {
    cVector3 p;
    path->PositionAtDistance(p, 1.0f);
    path->HeadingAtDistance(1.0f);
    path->ClearWayPoints();
  }
  for (const cVector3& p : points) path->AddWayPoint(p, 0, 0);
  path->SetShaper(cPathShaperSpline::Instance());
  EXPECT_TRUE(path->Build());
  return path;
}

// Seeded way points of a few kinds.
std::vector<cVector3> Points(std::mt19937& rng, int shape, int n) {
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<cVector3> p;
  for (int i = 0; i < n; ++i) {
    switch (shape) {
      case 0:  // scattered, now and then the same point twice or three times
        if (i > 0 && std::uniform_int_distribution<int>(0, 3)(rng) == 0)
          p.push_back(p.back());
        else
          p.push_back(cVector3(8 * u(rng), 8 * u(rng), u(rng)));
        break;
      case 1:  // collinear, unevenly spaced, one stretch run back on itself
        p.push_back(cVector3(1, 2, 0) * (i == n / 2 ? float(i) - 2.5f : float(i) + 0.5f * u(rng)));
        break;
      default:  // a zig-zag of sharp corners
        p.push_back(cVector3(float(i), i % 2 ? 3.0f : -3.0f, 0));
        break;
    }
  }
  return p;
}

double Tolerance(const std::vector<cVector3>& points) {
  double size = 1;
  for (const cVector3& p : points) size = std::max({size, double(std::fabs(p.x)), double(std::fabs(p.y))});
  return 2e-5 * size * double(points.size() + 4);
}

// The spline build against the model: the segments of each way point, every
// table pair, the way-point distances and the path's length.
TEST(PathModel, SplineBuildsAsTheModel) {
  std::mt19937 rng(31337);
  for (int round = 0; round < 60; ++round) {
    const int shape = round % 3;
    const int n = round < 6 ? 1 + round % 2 : 3 + int(rng() % 12);
    const std::vector<cVector3> points = Points(rng, shape, n);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) + " points");
    auto path = SplinePath(points);
    const sSplineModel model(points);
    const double tol = Tolerance(points);
    ASSERT_NEAR(path->Length(), model.PathLength(), tol * 10);
    size_t k = 0;
    for (sint32 w = 0; w < path->WayPointCount(); ++w) {
      EXPECT_NEAR(path->GetWayPointDistance(w), model.distance[size_t(w)], tol * 10) << "way point " << w;
      for (sint32 s = 0; s < path->GetWayPoint(w)->SegmentCount(); ++s, ++k) {
        ASSERT_LT(k, model.segments.size());
        ASSERT_EQ(model.owner[k], w) << "segment " << k;
        const cPathSegment* segment = path->GetWayPoint(w)->GetSegment(s);
        const sSegmentModel& m = model.segments[k];
        EXPECT_NEAR(segment->GetStartDistance(), m.start, tol * 10) << "segment " << k;
        const auto* cubic = static_cast<const cPathSegmentCubic*>(segment);
        for (int c = 0; c < 3; ++c)
          for (int j = 0; j < 4; ++j) EXPECT_NEAR(cubic->GetRow(c)[j], m.rows[c][j], tol) << "segment " << k;
        // The tables may differ by a mark where a float sum lands on the
        // other side of it; every pair of one is on the other's curve.
        ASSERT_NEAR(double(segment->PairCount()), double(m.table.size()), 1.0) << "segment " << k;
        for (size_t j = 1; j + 1 < segment->PairCount(); ++j) {
          const auto& pair = segment->Pair(j);
          EXPECT_NEAR(m.ParameterAt(pair.first), pair.second, 2e-4) << "segment " << k << " pair " << j;
        }
        EXPECT_EQ(segment->Pair(0), std::make_pair(0.0f, 0.0f));
        EXPECT_EQ(segment->Pair(segment->PairCount() - 1).second, 1.0f);
        EXPECT_NEAR(segment->TotalLength(), m.Length(), tol * 10) << "segment " << k;
      }
    }
    EXPECT_EQ(k, model.segments.size());
  }
}

// Position, direction and heading along seeded paths (every other one a
// path emptied and filled again) against the model: before the start, at
// it, on every segment join and just either side of it, at every way
// point's distance, at the end and beyond, and at seeded distances between.
// Positions are finite everywhere, directions point the model's way, and no
// answer is a NaN.
TEST(PathModel, QueriesAlongTheSplineAsTheModel) {
  std::mt19937 rng(2718);
  cJQRefPtr<cPath> reused(new cPath());
  for (int round = 0; round < 45; ++round) {
    const int shape = round % 3;
    const int n = round < 6 ? 1 + round % 2 : 3 + int(rng() % 10);
    const std::vector<cVector3> points = Points(rng, shape, n);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) + " points");
    auto path = SplinePath(points, round % 2 ? reused.get() : nullptr);
    const sSplineModel model(points);
    const double length = model.PathLength();
    std::vector<double> at = {-5, -1e-3, 0, 1e-5, 1e-4, 2e-4, length - 2e-4, length - 1e-4, length,
                              length + 1e-4, length + 3};
    for (const sSegmentModel& s : model.segments) {
      at.push_back(s.start);
      at.push_back(s.start + 1e-3);
      at.push_back(s.start - 1e-3);
    }
    for (double d : model.distance) at.push_back(d);
    for (int i = 0; i < 40; ++i) at.push_back(std::uniform_real_distribution<double>(0, length)(rng));
    const double tol = Tolerance(points) * 50;
    for (double d : at) {
      const float fd = float(d);
      SCOPED_TRACE("distance " + std::to_string(d));
      cVector3 got;
      path->PositionAtDistance(got, fd);
      const P3 want = model.Position(double(fd));
      ASSERT_NEAR(got.x, want.x, tol);
      ASSERT_NEAR(got.y, want.y, tol);
      ASSERT_NEAR(got.z, want.z, tol);
      cVector3 dir;
      path->DirectionAtDistance(dir, fd);
      const float heading = path->HeadingAtDistance(fd);
      ASSERT_FALSE(std::isnan(heading));
      ASSERT_TRUE(std::isfinite(dir.x) && std::isfinite(dir.y) && std::isfinite(dir.z));
      const P3 wd = model.Direction(double(fd));
      const double wn = Norm(wd), gn = Norm(P3(dir));
      // Where the slope is well away from 0 the two point the same way
      // (away from the 0.0001 either side of the ends, where float and
      // double lengths may fall on different sides).
      const bool nearEndBounds = std::fabs(double(fd) - 1e-4) < 1e-5 ||
                                 std::fabs(double(fd) - (double(path->Length()) - 1e-4)) < 1e-5;
      if (wn > 0.05 && !nearEndBounds) {
        ASSERT_NEAR(gn, wn, tol * 10 + 1e-3 * wn);
        ASSERT_GT(Dot(P3(dir), wd) / (gn * wn), 0.9999);
        const double wh = std::atan2(-wd.x, wd.y);
        if (std::hypot(wd.x, wd.y) > 0.05) {
          double diff = std::fabs(heading - wh);
          diff = std::min(diff, 2 * M_PI - diff);
          ASSERT_LT(diff, 1e-3);
        }
      }
    }
  }
}

// The spline's length is the curve's arc length, found here by a much finer
// sum of chords; positions one mark (0.01) apart never lie more than a mark
// and a quarter apart (the parameter is interpolated linearly between marks,
// which near a stop of the curve, at its ends or where it turns back, puts a
// point up to a fifth of a mark off; a jump shows as far more).
TEST(PathModel, SplineLengthIsTheCurvesArcLength) {
  std::mt19937 rng(55);
  for (int round = 0; round < 9; ++round) {
    const std::vector<cVector3> points = Points(rng, round % 3, 3 + round);
    SCOPED_TRACE("round " + std::to_string(round));
    auto path = SplinePath(points);
    const sSplineModel model(points);
    double fine = 0;
    for (const sSegmentModel& s : model.segments) {
      const int steps = 20000;
      for (int i = 0; i < steps; ++i) fine += Norm(s.At(double(i + 1) / steps) - s.At(double(i) / steps));
    }
    EXPECT_NEAR(path->Length(), fine, 1e-4 * fine + 1e-3);
    cVector3 previous;
    path->PositionAtDistance(previous, 0.0f);
    for (int i = 1; float(i) * 0.01f <= path->Length(); ++i) {
      cVector3 p;
      path->PositionAtDistance(p, float(i) * 0.01f);
      ASSERT_LE((p - previous).Length(), 0.0125f) << "mark " << i;
      previous = p;
    }
  }
}

// ChordPointAtDistance on seeded linear and spline paths with kind-1 way
// points scattered among the others, against the projection worked from its
// description.
TEST(PathModel, ChordPointsAsDescribed) {
  std::mt19937 rng(8);
  for (int round = 0; round < 40; ++round) {
    const int n = 1 + int(rng() % 8);
    const std::vector<cVector3> points = Points(rng, 0, n);
    const bool spline = round % 2 == 1;
    SCOPED_TRACE("round " + std::to_string(round));
    cJQRefPtr<cPath> path(new cPath());
    std::vector<bool> kindOne;
    for (const cVector3& p : points) {
      kindOne.push_back(rng() % 3 == 0);
      path->AddWayPoint(p, kindOne.back() ? 1 : 0, 0);
    }
    path->SetShaper(spline ? static_cast<cPathShaper*>(cPathShaperSpline::Instance()) : cPathShaperLinear::Instance());
    ASSERT_TRUE(path->Build());
    const double length = path->Length();
    for (int probe = 0; probe < 30; ++probe) {
      const float d = float(std::uniform_real_distribution<double>(-1, length + 1)(rng));
      for (bool skip : {false, true}) {
        SCOPED_TRACE("distance " + std::to_string(d) + (skip ? " skipping" : ""));
        const auto one = [&](int i) { return skip && kindOne[size_t(i)]; };
        int i = path->SegmentIndexAtDistance(d, 0);
        i = std::clamp(i, 0, n - 1);
        while (i > 0 && one(i)) --i;
        while (i < n - 1 && one(i)) ++i;
        P3 want(points[size_t(i)]);
        if (!one(i) && i < n - 1) {
          int j = i + 1;
          while (j < n - 1 && one(j)) ++j;
          if (!one(j)) {
            const P3 a(points[size_t(i)]), s = P3(points[size_t(j)]) - a;
            double u = 0;
            if (Dot(s, s) > 0) u = std::clamp(Dot(P3(path->PositionAtDistance(d)) - a, s) / Dot(s, s), 0.0, 1.0);
            want = a + s * u;
          }
        }
        cVector3 got;
        path->ChordPointAtDistance(got, d, skip);
        ASSERT_NEAR(got.x, want.x, 1e-4);
        ASSERT_NEAR(got.y, want.y, 1e-4);
        ASSERT_NEAR(got.z, want.z, 1e-4);
      }
    }
  }
}

// The segment tables at and beyond their ends: a parameter below 0 or a
// length below 0 answers the first pair's value, one beyond the last the
// last pair's; a zero-width step answers the pair before it.
TEST(PathModel, TableQueriesAtAndBeyondTheirEnds) {
  cJQRefPtr<cPathSegment> segment(new cPathSegmentCubic());
  segment->AddPair(0, 0);
  segment->AddPair(0.5f, 0.25f);
  segment->AddPair(0.5f, 0.5f);  // zero width
  segment->AddPair(1.5f, 1.0f);
  struct sCase {
    float query, parameter, length;
  };
  const sCase cases[] = {
      {-1, 0, 0}, {0, 0, 0}, {0.25f, 0.125f, 0.5f}, {0.5f, 0.25f, 0.5f}, {1.0f, 0.75f, 1.5f}, {1.5f, 1, 1.5f},
      {9, 1, 1.5f},
  };
  for (const sCase& c : cases) {
    EXPECT_FLOAT_EQ(segment->ParameterAtLength(c.query), c.parameter) << c.query;
    EXPECT_FLOAT_EQ(segment->LengthAtParameter(c.query), c.length) << c.query;
  }
  EXPECT_FLOAT_EQ(segment->TotalLength(), 1.5f);
}

}  // namespace pathmodel
