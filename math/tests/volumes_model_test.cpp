// The convex volumes, bounding boxes and the frustum checked against an
// independent double-precision model over seeded random cases: pair tests
// through the generic entries, bounds and support points under every kind of
// placement, box growth and transforms, and plane-mask culling of boxes.
// Cases that lie within a tolerance of the decision boundary are skipped
// rather than compared; each test checks that enough cases were compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "math/Frustum.h"
#include "volume_fixtures.h"

using namespace mathtest;

namespace {

using D3 = std::array<double, 3>;

// An affine map in double: p -> M p + t.
struct DAffine {
  double m[3][3];
  D3 t;
  D3 Apply(const D3& p) const {
    D3 r;
    for (int i = 0; i < 3; ++i) r[i] = m[i][0] * p[0] + m[i][1] * p[1] + m[i][2] * p[2] + t[i];
    return r;
  }
  D3 Column(int j) const { return {m[0][j], m[1][j], m[2][j]}; }
};

D3 ToD(const cVector3& v) { return {v.x, v.y, v.z}; }
double Dot(const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double Len(const D3& a) { return std::sqrt(Dot(a, a)); }
D3 Sub(const D3& a, const D3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
D3 Cross(const D3& a, const D3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

DAffine ToD(const cTransform& t) {
  DAffine a;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a.m[i][j] = t.mMatrix(i, j);
  a.t = ToD(t.mvTranslation);
  return a;
}

// a after b.
DAffine After(const DAffine& a, const DAffine& b) {
  DAffine r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      r.m[i][j] = 0;
      for (int k = 0; k < 3; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
    }
  r.t = a.Apply(b.t);
  return r;
}

DAffine Rotation(const cQuaternion& q) {
  DAffine a;
  const cMatrix3 r = q.ToMatrix3();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a.m[i][j] = r(i, j);
  a.t = {0, 0, 0};
  return a;
}

DAffine Translation(const cVector3& c) {
  DAffine a{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, ToD(c)};
  return a;
}

struct Rng {
  std::mt19937 g;
  explicit Rng(unsigned seed) : g(seed) {}
  float U(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(g); }
  int I(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); }
  cVector3 V(float lo, float hi) { return {U(lo, hi), U(lo, hi), U(lo, hi)}; }
  cQuaternion Q() {
    cVector3 axis = V(-1, 1);
    if (axis.Length() < 0.1f) axis = {0, 0, 1};
    return cQuaternion::FromAxisAngle(axis.Normalized(), U(-3.1f, 3.1f));
  }
};

// Placement kinds: 0 flags 0, 1 translation, 2 rotation, 3 rotation and
// uniform scale, 4 rotation after a non-uniform scale, 5 a general matrix.
enum Kind { kNone, kMove, kTurn, kUniform, kNonUniform, kGeneral };

cTransform Placement(Rng& r, int kind) {
  cTransform p;
  if (kind == kNone) return p;
  p = cTransform::CenterFrame(r.V(-2, 2));
  if (kind == kMove) return p;
  const cQuaternion q = r.Q();
  p.SetRotation(q);
  if (kind == kTurn) return p;
  if (kind == kUniform) {
    const float s = r.U(0.4f, 2.5f);
    p.mMatrix = q.ToMatrix3() * cMatrix3::Scale(s, s, s);
    p.muFlags |= cTransform::kScale;
    return p;
  }
  if (kind == kNonUniform) {
    p.mMatrix = q.ToMatrix3() * cMatrix3::Scale(r.U(0.3f, 2.5f), r.U(0.3f, 2.5f), r.U(0.3f, 2.5f));
    p.muFlags |= cTransform::kScale | cTransform::kNonUniformScale;
    return p;
  }
  // A general matrix, kept away from singular.
  for (;;) {
    for (float& e : p.mMatrix.m) e = r.U(-1.5f, 1.5f);
    const cMatrix3& m = p.mMatrix;
    const double det = double(m(0, 0)) * (double(m(1, 1)) * m(2, 2) - double(m(1, 2)) * m(2, 1)) -
                       double(m(0, 1)) * (double(m(1, 0)) * m(2, 2) - double(m(1, 2)) * m(2, 0)) +
                       double(m(0, 2)) * (double(m(1, 0)) * m(2, 1) - double(m(1, 1)) * m(2, 0));
    if (std::fabs(det) > 0.3) break;
  }
  p.muFlags = 0x1F;
  return p;
}

// ---------------------------------------------------------------- pair model

// A box as orthogonal axes (unit) with half-lengths, around a center.
struct DBox {
  D3 axis[3];
  double half[3];
  D3 center;
};

// The box -h..h under an affine map whose columns are orthogonal.
DBox PlacedBox(const cVector3& h, const DAffine& f) {
  DBox b;
  for (int j = 0; j < 3; ++j) {
    const D3 c = f.Column(j);
    const double l = Len(c);
    b.axis[j] = {c[0] / l, c[1] / l, c[2] / l};
    b.half[j] = h[j] * l;
  }
  b.center = f.t;
  return b;
}

// Separation of two boxes: the largest gap over the fifteen axes (> 0
// separate, <= 0 overlap).
double BoxGap(const DBox& a, const DBox& b) {
  std::vector<D3> axes;
  for (const D3& u : a.axis) axes.push_back(u);
  for (const D3& u : b.axis) axes.push_back(u);
  for (const D3& u : a.axis)
    for (const D3& v : b.axis) axes.push_back(Cross(u, v));
  double worst = -1e300;
  for (const D3& n0 : axes) {
    const double l = Len(n0);
    if (l < 1e-3) continue;  // parallel edges: the face axes decide
    const D3 n = {n0[0] / l, n0[1] / l, n0[2] / l};
    double radii = 0;
    for (int i = 0; i < 3; ++i)
      radii += a.half[i] * std::fabs(Dot(a.axis[i], n)) + b.half[i] * std::fabs(Dot(b.axis[i], n));
    worst = std::max(worst, std::fabs(Dot(Sub(a.center, b.center), n)) - radii);
  }
  return worst;
}

// Distance from a point to a box (0 inside).
double BoxDistance(const DBox& b, const D3& p) {
  const D3 d = Sub(p, b.center);
  double s = 0;
  for (int i = 0; i < 3; ++i) {
    const double x = Dot(d, b.axis[i]);
    const double e = std::max(0.0, std::fabs(x) - b.half[i]);
    s += e * e;
  }
  return std::sqrt(s);
}

// One solid in the model: its kind and its whole frame in double.
struct Solid {
  enum { kSphere, kBox, kOBox, kCone, kOCone } kind;
  cISolidVolume* volume;
  float radius = 0;
  cVector3 half;
  cVector3 center;
  cQuaternion rotation = cQuaternion::Identity();

  // The frame of the record under a placement.
  DAffine Frame(const cTransform& p) const {
    DAffine f = After(ToD(p), Translation(center));
    if (kind == kOBox || kind == kOCone) f = After(f, Rotation(rotation));
    return f;
  }
};

Solid MakeSolid(Rng& r, int kind) {
  Solid s;
  s.kind = static_cast<decltype(s.kind)>(kind);
  s.center = r.V(-1, 1);
  s.half = r.V(0.05f, 1.5f);
  s.radius = r.U(0.05f, 1.5f);
  if (kind == Solid::kOBox || kind == Solid::kOCone) s.rotation = r.Q();
  // Now and then a degenerate volume: a point sphere, a flat or thin box, a
  // cone reduced to its base disc or to its axis.
  if (r.I(0, 7) == 0) {
    s.radius = r.I(0, 1) ? 0.0f : s.radius;
    const int flat = r.I(0, 2);
    for (int i = 0; i <= flat; ++i) s.half[(i + flat) % 3] = 0.0f;
  }
  switch (kind) {
    case Solid::kSphere:
      s.volume = Sphere(s.radius, s.center);
      break;
    case Solid::kBox:
      s.volume = Box(s.half, s.center);
      break;
    case Solid::kOBox:
      s.volume = OBox(s.half, s.center, s.rotation);
      break;
    case Solid::kCone:
      s.volume = Cone(s.radius, s.half.z, s.center);
      break;
    default:
      s.volume = OCone(s.radius, s.half.z, s.center, s.rotation);
      break;
  }
  return s;
}

// Model answer for a pair placed by pa and pb, with the distance of the case
// from the decision boundary; cones touch nothing.
bool ModelPair(const Solid& a, const cTransform& pa, const Solid& b, const cTransform& pb, double* margin) {
  *margin = 1e300;
  const bool aBox = a.kind == Solid::kBox || a.kind == Solid::kOBox;
  const bool bBox = b.kind == Solid::kBox || b.kind == Solid::kOBox;
  const DAffine fa = a.Frame(pa), fb = b.Frame(pb);
  if (a.kind == Solid::kSphere && b.kind == Solid::kSphere) {
    const double gap = Len(Sub(fa.t, fb.t)) - (Len(fa.Column(0)) * a.radius + Len(fb.Column(0)) * b.radius);
    *margin = std::fabs(gap);
    return gap <= 0;
  }
  if ((a.kind == Solid::kSphere && bBox) || (aBox && b.kind == Solid::kSphere)) {
    const Solid& s = a.kind == Solid::kSphere ? a : b;
    const Solid& x = a.kind == Solid::kSphere ? b : a;
    const DAffine& fs = a.kind == Solid::kSphere ? fa : fb;
    const DAffine& fx = a.kind == Solid::kSphere ? fb : fa;
    const double gap = BoxDistance(PlacedBox(x.half, fx), fs.t) - Len(fs.Column(0)) * s.radius;
    *margin = std::fabs(gap);
    return gap <= 0;
  }
  if (aBox && bBox) {
    const double gap = BoxGap(PlacedBox(a.half, fa), PlacedBox(b.half, fb));
    *margin = std::fabs(gap);
    return gap <= 0;
  }
  return false;
}

TEST(MathVolumesModel, PairTestsThroughEveryGenericEntryAgreeWithTheModel) {
  // Spheres are placed with at most a uniform scale (a sphere under a
  // non-uniform scale is by definition treated as uniform); aligned boxes
  // also with a scale along their own axes. Oriented boxes under a
  // non-uniform scale are sheared and not compared.
  Rng r(0x5eed01);
  int compared = 0, hits = 0, total = 0;
  for (int n = 0; n < 6000; ++n) {
    Solid a = MakeSolid(r, r.I(0, 4)), b = MakeSolid(r, r.I(0, 4));
    Ref<cISolidVolume> ra(a.volume), rb(b.volume);
    auto kindFor = [&](const Solid& s) { return r.I(0, s.kind == Solid::kBox ? kNonUniform : kUniform); };
    const cTransform pa = Placement(r, kindFor(a)), pb = Placement(r, kindFor(b));
    const cTransform none;
    ++total;
    double m1, m2, m3;
    const bool both = ModelPair(a, pa, b, pb, &m1);
    const bool other = ModelPair(a, none, b, pb, &m2);
    const bool self = ModelPair(a, pa, b, none, &m3);
    const double tol = 2e-4;
    if (m1 > tol) {
      ++compared;
      hits += both;
      EXPECT_EQ(a.volume->Intersects(pa, b.volume, pb), both)
          << "both-placed, case " << n << " kinds " << int(a.kind) << int(b.kind) << " flags " << pa.muFlags << ","
          << pb.muFlags;
      EXPECT_EQ(b.volume->Intersects(pb, a.volume, pa), both) << "both-placed reversed, case " << n;
    }
    if (m2 > tol) {
      EXPECT_EQ(a.volume->Intersects(b.volume, pb), other) << "other-placed, case " << n;
      EXPECT_EQ(b.volume->Intersects(pb, a.volume), other) << "self-placed reversed, case " << n;
    }
    if (m3 > tol) {
      // The convex kinds honour the placement of the self-placed entry.
      EXPECT_EQ(a.volume->Intersects(pa, b.volume), self) << "self-placed, case " << n;
      EXPECT_EQ(b.volume->Intersects(a.volume, pa), self) << "other-placed reversed, case " << n;
      EXPECT_EQ(b.volume->Intersects(none, a.volume, pa), self) << "both-placed identity, case " << n;
    }
  }
  EXPECT_GT(compared, total * 9 / 10);
  EXPECT_GT(hits, compared / 40);
}

TEST(MathVolumesModel, SphereAgainstABoxScaledAlongItsOwnAxes) {
  // A unit box stretched to (3, 1, 1): its faces are at x = +-3 and at
  // y, z = +-1. The distance to a sphere's center is measured in the common
  // frame, so the stretch along x does not enlarge gaps along y.
  cTransform stretched;
  stretched.SetScale(3, 1, 1);
  struct Case {
    cVector3 center;
    float radius;
    bool touches;
  } const cases[] = {
      {{0, 1.5f, 0}, 0.6f, true},                                   // 0.5 above the top face
      {{0, 1.5f, 0}, 0.4f, false},     {{3.5f, 0, 0}, 0.6f, true},  // 0.5 beyond the stretched face
      {{3.5f, 0, 0}, 0.4f, false},     {{0, 0, 1.2f}, 0.25f, true},
      {{3.3f, 1.4f, 0}, 0.45f, false},  // the corner is 0.5 away
      {{3.3f, 1.4f, 0}, 0.55f, true},
  };
  for (const Case& c : cases) {
    Ref<cISolidVolume> box(Box({1, 1, 1}, {0, 0, 0})), ball(Sphere(c.radius, c.center));
    EXPECT_EQ(box->Intersects(stretched, ball.get(), cTransform()), c.touches) << c.center.x << "," << c.center.y;
    EXPECT_EQ(ball->Intersects(box.get(), stretched), c.touches) << c.center.x << "," << c.center.y;
    EXPECT_EQ(box->Intersects(stretched, cSphere{c.radius, c.center}), c.touches);
  }
}

// ---------------------------------------------------------------- bounds and
// support

// Bounds of the box -h..h under a map, in double.
void CornerBounds(const cVector3& h, const DAffine& f, D3* lo, D3* hi) {
  for (int i = 0; i < 3; ++i) (*lo)[i] = 1e300, (*hi)[i] = -1e300;
  for (int c = 0; c < 8; ++c) {
    const D3 p = f.Apply({(c & 1) ? h.x : -h.x, (c & 2) ? h.y : -h.y, (c & 4) ? h.z : -h.z});
    for (int i = 0; i < 3; ++i) (*lo)[i] = std::min((*lo)[i], p[i]), (*hi)[i] = std::max((*hi)[i], p[i]);
  }
}

// Largest value of d.p over the volume -> the model support value. The local
// shapes: box -h..h, sphere of radius r, cone with apex (0, 0, h) and base
// disc of radius r at z = -h.
double ModelSupportValue(const Solid& s, const DAffine& f, const D3& d) {
  D3 dl;  // M^T d
  for (int j = 0; j < 3; ++j) dl[j] = Dot(f.Column(j), d);
  double local = 0;
  switch (s.kind) {
    case Solid::kSphere:
      local = s.radius * Len(dl);
      break;
    case Solid::kBox:
    case Solid::kOBox:
      for (int i = 0; i < 3; ++i) local += s.half[i] * std::fabs(dl[i]);
      break;
    default:
      local = std::max(s.half.z * dl[2], -s.half.z * dl[2] + s.radius * std::hypot(dl[0], dl[1]));
      break;
  }
  return Dot(f.t, d) + local;
}

// Whether a point in the volume's local frame lies in it, within tol.
bool InLocalShape(const Solid& s, const D3& q, double tol) {
  switch (s.kind) {
    case Solid::kSphere:
      return Len(q) <= s.radius + tol;
    case Solid::kBox:
    case Solid::kOBox:
      for (int i = 0; i < 3; ++i)
        if (std::fabs(q[i]) > s.half[i] + tol) return false;
      return true;
    default: {
      const double h = s.half.z;
      if (q[2] < -h - tol || q[2] > h + tol) return false;
      const double allowed = h > 0 ? s.radius * (h - q[2]) / (2 * h) : s.radius;
      return std::hypot(q[0], q[1]) <= allowed + tol;
    }
  }
}

D3 Solve(const DAffine& f, const D3& p) {
  // Cramer's rule on M x = p - t.
  const D3 b = Sub(p, f.t);
  const D3 c0 = f.Column(0), c1 = f.Column(1), c2 = f.Column(2);
  const double det = Dot(c0, Cross(c1, c2));
  return {Dot(b, Cross(c1, c2)) / det, Dot(c0, Cross(b, c2)) / det, Dot(c0, Cross(c1, b)) / det};
}

TEST(MathVolumesModel, SupportPointsAreFarthestPointsOfThePlacedVolume) {
  Rng r(0x5eed02);
  for (int n = 0; n < 5000; ++n) {
    const Solid s = MakeSolid(r, r.I(0, 4));
    Ref<cISolidVolume> ref(s.volume);
    cIConvexVolume* cv = static_cast<cIConvexVolume*>(s.volume);
    const cVector3 d = r.V(-1, 1) * r.U(0.1f, 3.0f);
    const D3 dd = ToD(d);
    struct Form {
      cVector3 got;
      DAffine frame;
    } forms[3];
    const cTransform p = Placement(r, r.I(0, kGeneral));
    cv->GetSupportPoint(&forms[0].got, p, d);
    forms[0].frame = s.Frame(p);
    const cRigidTransform rt(r.V(-2, 2), r.Q());
    cv->GetSupportPoint(&forms[1].got, rt, d);
    forms[1].frame = After(After(Translation(rt.mvTranslation), Rotation(rt.mqRotation)), s.Frame(cTransform()));
    cv->GetSupportPoint(&forms[2].got, d);
    forms[2].frame = s.Frame(cTransform());
    for (int k = 0; k < 3; ++k) {
      const DAffine& f = forms[k].frame;
      const D3 got = ToD(forms[k].got);
      const double scale = 1 + Len(f.t) + Len(f.Column(0)) + Len(f.Column(1)) + Len(f.Column(2));
      EXPECT_NEAR(Dot(got, dd), ModelSupportValue(s, f, dd), 1e-4 * scale * Len(dd))
          << "form " << k << " kind " << int(s.kind) << " case " << n;
      EXPECT_TRUE(InLocalShape(s, Solve(f, got), 1e-3 * scale))
          << "form " << k << " kind " << int(s.kind) << " case " << n;
    }
  }
}

TEST(MathVolumesModel, BoundsHoldEveryPointOfTheVolumeAndFollowTheModel) {
  // Boxes and cones: the exact bounds of the (local) box. Spheres: the exact
  // bounds of the ball under a rigid or uniformly scaled frame; under other
  // matrices the bounds of the transformed cube around it.
  Rng r(0x5eed03);
  for (int n = 0; n < 4000; ++n) {
    const Solid s = MakeSolid(r, r.I(0, 4));
    Ref<cISolidVolume> ref(s.volume);
    const int pk = r.I(0, kGeneral);
    const cTransform p = Placement(r, pk);
    const cRigidTransform rt(r.V(-2, 2), r.Q());
    cBoundingBox got[3];
    s.volume->GetBounds(&got[0], p);
    s.volume->GetBounds(&got[1], rt);
    s.volume->GetBounds(&got[2]);
    const DAffine frames[3] = {
        s.Frame(p), After(After(Translation(rt.mvTranslation), Rotation(rt.mqRotation)), s.Frame(cTransform())),
        s.Frame(cTransform())};
    for (int k = 0; k < 3; ++k) {
      const DAffine& f = frames[k];
      D3 lo, hi;
      cVector3 localHalf = s.half;
      if (s.kind == Solid::kSphere) localHalf = {s.radius, s.radius, s.radius};
      if (s.kind == Solid::kCone || s.kind == Solid::kOCone) localHalf = {s.radius, s.radius, s.half.z};
      const bool ball = s.kind == Solid::kSphere && (k > 0 || pk <= kUniform);
      if (ball) {
        const double rr = s.radius * Len(f.Column(0));
        for (int i = 0; i < 3; ++i) lo[i] = f.t[i] - rr, hi[i] = f.t[i] + rr;
      } else {
        CornerBounds(localHalf, f, &lo, &hi);
      }
      const double scale = 1 + Len(f.t) + Len(f.Column(0)) + Len(f.Column(1)) + Len(f.Column(2));
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(got[k].mvMin[i], lo[i], 1e-4 * scale) << "form " << k << " kind " << int(s.kind) << " case " << n;
        EXPECT_NEAR(got[k].mvMax[i], hi[i], 1e-4 * scale) << "form " << k << " kind " << int(s.kind) << " case " << n;
      }
      // Every support point lies within the bounds: the bounds hold the volume.
      for (int t = 0; t < 8; ++t) {
        const D3 d = ToD(r.V(-1, 1));
        const double v = ModelSupportValue(s, f, d);
        double boxV = 0;
        for (int i = 0; i < 3; ++i) boxV += d[i] >= 0 ? d[i] * got[k].mvMax[i] : d[i] * got[k].mvMin[i];
        EXPECT_GE(boxV, v - 1e-4 * scale * Len(d)) << "form " << k << " kind " << int(s.kind) << " case " << n;
      }
    }
  }
}

// ---------------------------------------------------------------- bounding box

TEST(MathVolumesModel, BoundingBoxGrowthContainmentAndTransformFollowTheModel) {
  Rng r(0x5eed04);
  for (int n = 0; n < 3000; ++n) {
    // Growth from the empty box by points, and merging with the empty box
    // either way round, give the component-wise extremes.
    const int count = r.I(1, 6);
    cBoundingBox grown = cBoundingBox::Empty();
    D3 lo = {1e300, 1e300, 1e300}, hi = {-1e300, -1e300, -1e300};
    for (int k = 0; k < count; ++k) {
      const cVector3 p = r.V(-5, 5);
      grown.ExtendByPoint(p);
      for (int i = 0; i < 3; ++i) lo[i] = std::min(lo[i], double(p[i])), hi[i] = std::max(hi[i], double(p[i]));
    }
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(grown.mvMin[i], lo[i]);
      ASSERT_EQ(grown.mvMax[i], hi[i]);
    }
    cBoundingBox merged = cBoundingBox::Empty();
    merged.ExtendByBox(grown);
    EXPECT_EQ(merged.mvMin, grown.mvMin);
    EXPECT_EQ(merged.mvMax, grown.mvMax);
    cBoundingBox same = grown;
    same.ExtendByBox(cBoundingBox::Empty());
    EXPECT_EQ(same.mvMin, grown.mvMin);
    EXPECT_EQ(same.mvMax, grown.mvMax);

    // Containment against sampled boxes, and the merge contains both.
    const cVector3 a = r.V(-5, 5), b = a + r.V(0, 3);
    const cBoundingBox other(a, b);
    bool contains = true;
    for (int i = 0; i < 3; ++i) contains = contains && grown.mvMin[i] <= a[i] && grown.mvMax[i] >= b[i];
    EXPECT_EQ(grown.Contains(other), contains);
    cBoundingBox both = grown;
    both.ExtendByBox(other);
    EXPECT_TRUE(both.Contains(grown) && both.Contains(other));

    // Transform under every kind of placement: the bounds of the eight
    // transformed corners.
    const cTransform t = Placement(r, r.I(0, kGeneral));
    cBoundingBox moved = other;
    moved.Transform(t);
    const cVector3 h = (b - a) * 0.5f;
    const DAffine f = After(ToD(t), Translation(a + h));
    D3 clo, chi;
    CornerBounds(h, f, &clo, &chi);
    const double scale = 1 + Len(f.t) + Len(f.Column(0)) + Len(f.Column(1)) + Len(f.Column(2));
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(moved.mvMin[i], clo[i], 1e-4 * scale) << n;
      EXPECT_NEAR(moved.mvMax[i], chi[i], 1e-4 * scale) << n;
    }
    const cRigidTransform rt(r.V(-2, 2), r.Q());
    cBoundingBox turned = other;
    turned.TransformRigid(rt);
    CornerBounds(h, After(After(Translation(rt.mvTranslation), Rotation(rt.mqRotation)), Translation(a + h)), &clo,
                 &chi);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(turned.mvMin[i], clo[i], 1e-4 * scale) << n;
      EXPECT_NEAR(turned.mvMax[i], chi[i], 1e-4 * scale) << n;
    }
  }
}

// ---------------------------------------------------------------- frustum

// A view-projection matrix in double (clip = M (p, 1), 0 <= z <= w): a camera
// at `eye` turned by q looking down its +z, then a perspective or an
// orthographic projection.
void ViewProjection(Rng& r, double out[4][4]) {
  const cVector3 eye = r.V(-3, 3);
  const cMatrix3 rot = r.Q().ToMatrix3();
  double view[4][4] = {};
  for (int i = 0; i < 3; ++i) {
    double dot = 0;
    for (int j = 0; j < 3; ++j) {
      view[i][j] = rot(j, i);  // R^T
      dot += double(rot(j, i)) * eye[j];
    }
    view[i][3] = -dot;
  }
  view[3][3] = 1;
  double proj[4][4] = {};
  const double nearZ = r.U(0.1f, 2.0f), farZ = nearZ + r.U(2.0f, 40.0f);
  if (r.I(0, 3) > 0) {
    const double fy = 1.0 / std::tan(r.U(0.3f, 1.3f)), fx = fy / r.U(0.6f, 2.0f);
    proj[0][0] = fx, proj[1][1] = fy;
    proj[2][2] = farZ / (farZ - nearZ), proj[2][3] = -nearZ * farZ / (farZ - nearZ);
    proj[3][2] = 1;
  } else {
    proj[0][0] = 1.0 / r.U(1, 6), proj[1][1] = 1.0 / r.U(1, 6);
    proj[2][2] = 1.0 / (farZ - nearZ), proj[2][3] = -nearZ / (farZ - nearZ);
    proj[3][3] = 1;
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      out[i][j] = 0;
      for (int k = 0; k < 4; ++k) out[i][j] += proj[i][k] * view[k][j];
    }
}

// The six clip conditions as functions that are <= 0 inside, in plane order
// near, far, left, right, top, bottom.
double ClipValue(const double m[4][4], int plane, const D3& p) {
  double c[4];
  for (int i = 0; i < 4; ++i) c[i] = m[i][0] * p[0] + m[i][1] * p[1] + m[i][2] * p[2] + m[i][3];
  switch (plane) {
    case 0:
      return -c[2];
    case 1:
      return c[2] - c[3];
    case 2:
      return -c[0] - c[3];
    case 3:
      return c[0] - c[3];
    case 4:
      return c[1] - c[3];
    default:
      return -c[1] - c[3];
  }
}

TEST(MathVolumesModel, FrustumCullingFollowsTheClipVolumeForEveryMask) {
  // Boxes are placed near the frustum (around points that project inside or
  // just outside it), in every placement kind and through all three culling
  // entries, with a random incoming mask. The model decides each plane from
  // the eight corners in clip space.
  Rng r(0x5eed05);
  int compared = 0, outcomes[3] = {0, 0, 0};
  for (int n = 0; n < 8000; ++n) {
    double md[4][4];
    ViewProjection(r, md);
    cMatrix4 m;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) m(i, j) = static_cast<float>(md[i][j]);
    double mf[4][4];  // the matrix as the frustum sees it
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) mf[i][j] = m(i, j);
    cFrustum frustum;
    frustum.SetFromMatrix(m);

    const cVector3 center = r.V(-8, 8);
    const cVector3 half = r.V(0.01f, 3.0f);
    const int entry = r.I(0, 2);
    const uint8 incoming = r.I(0, 3) == 0 ? 0 : static_cast<uint8>(r.I(0, 63));
    cTransform place = Placement(r, r.I(0, kGeneral));
    if (entry == 0)
      place = cTransform::CenterFrame(center);
    else
      place.mvTranslation = center;

    DAffine f = ToD(place);
    uint8 mask = incoming;
    int got;
    if (entry == 0) {
      got = frustum.ClassifyBox(mask, half, center);
    } else if (entry == 1) {
      got = frustum.ClassifyPlacedBox(mask, half, place);
    } else {
      // A min/max box around a point other than the origin of its frame.
      const cVector3 offset = r.V(-1, 1);
      place.mvTranslation = center - place.TransformVector(offset);
      f = After(ToD(place), Translation(offset));
      got = frustum.ClassifyBoundingBox(mask, cBoundingBox(offset - half, offset + half), place);
    }

    // Model: planes in order, skipping the known ones.
    bool ambiguous = false;
    int expected = 0;
    uint8 added = 0;
    for (int i = 0; i < 6 && !ambiguous; ++i) {
      if (incoming & (1u << i)) continue;
      double lo = 1e300, hi = -1e300, mag = 0;
      for (int c = 0; c < 8; ++c) {
        const D3 p = f.Apply({(c & 1) ? half.x : -half.x, (c & 2) ? half.y : -half.y, (c & 4) ? half.z : -half.z});
        const double v = ClipValue(mf, i, p);
        lo = std::min(lo, v), hi = std::max(hi, v);
        mag = std::max(mag, std::fabs(v));
        for (int k = 0; k < 3; ++k) mag = std::max(mag, std::fabs(p[k]));
      }
      const double tol = 1e-4 * (1 + mag);
      if (std::fabs(lo) < tol || std::fabs(hi) < tol) ambiguous = true;
      if (lo > 0) {
        expected = 1;
        break;
      }
      if (hi < 0) added |= static_cast<uint8>(1u << i);
    }
    if (ambiguous) continue;
    ++compared;
    const uint8 maskAfter = expected == 1 ? incoming : static_cast<uint8>(incoming | added);
    if (expected != 1) expected = maskAfter == kFrustumAllInside ? -1 : 0;
    ++outcomes[expected + 1];
    EXPECT_EQ(got, expected) << "entry " << entry << " mask " << int(incoming) << " case " << n;
    EXPECT_EQ(int(mask), int(maskAfter)) << "entry " << entry << " mask " << int(incoming) << " case " << n;

    // A box with a point strictly inside the clip volume is never culled from
    // an empty mask.
    if (incoming == 0 && got == 1) {
      for (int c = 0; c < 8; ++c) {
        const D3 p = f.Apply({(c & 1) ? half.x : -half.x, (c & 2) ? half.y : -half.y, (c & 4) ? half.z : -half.z});
        bool inside = true;
        for (int i = 0; i < 6; ++i) inside = inside && ClipValue(mf, i, p) < 0;
        EXPECT_FALSE(inside) << "a visible box was culled, case " << n;
      }
    }
  }
  EXPECT_GT(compared, 8000 * 8 / 10);
  for (int k = 0; k < 3; ++k) EXPECT_GT(outcomes[k], 100) << "outcome " << k - 1;
}

TEST(MathVolumesModel, FrustumPlanesMatchAnIndependentExtraction) {
  // Each plane's signed value at any point equals the clip condition of the
  // matrix (the planes are not normalised), so inside the frustum means every
  // value <= 0.
  Rng r(0x5eed06);
  for (int n = 0; n < 500; ++n) {
    double md[4][4];
    ViewProjection(r, md);
    cMatrix4 m;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) m(i, j) = static_cast<float>(md[i][j]);
    double mf[4][4];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) mf[i][j] = m(i, j);
    cFrustum frustum;
    frustum.SetFromMatrix(m);
    for (int k = 0; k < 10; ++k) {
      const cVector3 p = r.V(-10, 10);
      for (int i = 0; i < 6; ++i) {
        const double want = ClipValue(mf, i, ToD(p));
        EXPECT_NEAR(frustum.mPlanes[i].SignedValue(p), want, 1e-4 * (1 + std::fabs(want) + 10 * 4)) << i;
      }
    }
  }
}

}  // namespace
