#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "math/BoxTests.h"
#include "math/Frustum.h"

namespace {

constexpr float kPi = 3.14159265358979f;

cTransform Place(const cVector3& t, const cQuaternion& q = cQuaternion::Identity()) {
  cTransform p = cTransform::CenterFrame(t);
  p.SetRotation(q);
  return p;
}

TEST(MathBoxTests, OverlapTable) {
  const cVector3 unit(1, 1, 1);
  const cQuaternion rz45 = cQuaternion::FromAxisAngle({0, 0, 1}, kPi / 4);
  struct Case {
    const char* name;
    cVector3 ha;
    cTransform pa;
    cVector3 hb;
    cTransform pb;
    bool overlap;
  };
  const float s2 = std::sqrt(2.0f);
  const Case cases[] = {
      {"touching faces", unit, Place({0, 0, 0}), unit, Place({2, 0, 0}), true},
      {"0.001 apart", unit, Place({0, 0, 0}), unit, Place({2.001f, 0, 0}), false},
      {"nested", unit, Place({0, 0, 0}), {0.1f, 0.1f, 0.1f}, Place({0.2f, 0, 0}), true},
      // A diamond (cube turned 45 degrees) next to a cube: its corner reaches
      // x = sqrt(2), so a cube at 1 + sqrt(2) + 0.01 misses, at 2.3 overlaps.
      {"45 degrees, corner inside", unit, Place({0, 0, 0}, rz45), unit, Place({2.3f, 0, 0}), true},
      {"45 degrees, corner outside", unit, Place({0, 0, 0}, rz45), unit, Place({1 + s2 + 0.01f, 0, 0}), false},
      // Separated only by an edge-edge axis: two thin rods crossed at right
      // angles, one above the other, both turned 45 degrees.
      {"crossed rods apart in z", {2, 0.1f, 0.1f}, Place({0, 0, 0}),
       {0.1f, 2, 0.1f}, Place({0, 0, 0.25f}), false},
      {"parallel edges (exact permutation)", unit,
       Place({0, 0, 0}, cQuaternion::FromAxisAngle({0, 0, 1}, kPi / 2)), unit, Place({1.999f, 0, 0}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OverlapPlacedBoxes(c.ha, c.pa, c.hb, c.pb), c.overlap);
    EXPECT_EQ(OverlapPlacedBoxes(c.hb, c.pb, c.ha, c.pa), c.overlap);
  }
}

TEST(MathBoxTests, CrossAxisSeparatesRotatedBoxesThatFaceAxesDoNot) {
  // Two long thin boxes, turned +-45 degrees about z and laid in a cross, one
  // above the other with a gap that only an edge-edge axis sees: the face
  // axes' projections overlap since each box is diagonal.
  const cVector3 rod(3, 0.05f, 0.05f);
  const cTransform a = Place({0, 0, 0}, cQuaternion::FromAxisAngle({0, 0, 1}, kPi / 4));
  cTransform b = Place({0, 0, 0.2f}, cQuaternion::FromAxisAngle({0, 0, 1}, -kPi / 4));
  b.muFlags |= cTransform::kTranslation;
  // Tilt b about its long axis so its face axes are not z.
  cTransform tilt;
  tilt.SetRotation(cQuaternion::FromAxisAngle(cVector3(1, -1, 0).Normalized(), 0.5f));
  cTransform bt = tilt;
  bt.Concatenate(b);
  EXPECT_FALSE(OverlapPlacedBoxes(rod, a, rod, bt));
  bt.mvTranslation.z = 0.05f;
  EXPECT_TRUE(OverlapPlacedBoxes(rod, a, rod, bt));
}

TEST(MathBoxTests, ScaleMovesIntoTheHalfExtents) {
  cTransform scaled;
  scaled.SetScale(2, 2, 2);
  scaled.mvTranslation = {0, 0, 0};
  // A unit box scaled by 2 reaches x = 2: touches a unit box centered at 3.
  EXPECT_TRUE(OverlapPlacedBoxes({1, 1, 1}, scaled, {1, 1, 1}, Place({3, 0, 0})));
  EXPECT_FALSE(OverlapPlacedBoxes({1, 1, 1}, scaled, {1, 1, 1}, Place({3.01f, 0, 0})));
  EXPECT_FALSE(OverlapPlacedBoxes({1, 1, 1}, Place({3.01f, 0, 0}), {1, 1, 1}, scaled));
}

// A placement turned by q and scaled along its own axes by s (applied first).
cTransform TurnedAndScaled(const cVector3& t, const cQuaternion& q, const cVector3& s) {
  cTransform p;
  p.mMatrix = q.ToMatrix3() * cMatrix3::Scale(s.x, s.y, s.z);
  p.mvTranslation = t;
  p.muFlags = cTransform::kTranslation | cTransform::kRotation | cTransform::kScale | cTransform::kNonUniformScale;
  return p;
}

// Separating-axis overlap in double precision from the unit axes of each box
// and its scaled half-extents; `margin` is the smallest distance of any axis
// from deciding the other way.
bool ReferenceOverlap(const cVector3& ha, const cQuaternion& qa, const cVector3& sa, const cVector3& ta,
                      const cVector3& hb, const cQuaternion& qb, const cVector3& sb, const cVector3& tb,
                      double* margin) {
  struct Box {
    double axis[3][3], half[3], center[3];
  } boxes[2];
  const cVector3* h[2] = {&ha, &hb};
  const cQuaternion* q[2] = {&qa, &qb};
  const cVector3* s[2] = {&sa, &sb};
  const cVector3* t[2] = {&ta, &tb};
  for (int k = 0; k < 2; ++k) {
    const cMatrix3 r = q[k]->ToMatrix3();
    for (int i = 0; i < 3; ++i) {
      for (int c = 0; c < 3; ++c) boxes[k].axis[i][c] = r(c, i);
      boxes[k].half[i] = std::fabs(double((*h[k])[i]) * (*s[k])[i]);
      boxes[k].center[i] = (*t[k])[i];
    }
  }
  std::vector<std::array<double, 3>> axes;
  for (const Box& b : boxes)
    for (const auto& a : b.axis) axes.push_back({a[0], a[1], a[2]});
  for (const auto& u : boxes[0].axis)
    for (const auto& v : boxes[1].axis)
      axes.push_back({u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]});
  bool separated = false;
  *margin = 1e300;
  for (const auto& n : axes) {
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len < 1e-6) continue;  // parallel edges: the face axes decide
    double distance = 0, radii = 0;
    for (int c = 0; c < 3; ++c) distance += (boxes[0].center[c] - boxes[1].center[c]) * n[c] / len;
    for (const Box& b : boxes)
      for (int i = 0; i < 3; ++i)
        radii += b.half[i] * std::fabs(b.axis[i][0] * n[0] + b.axis[i][1] * n[1] + b.axis[i][2] * n[2]) / len;
    const double gap = std::fabs(distance) - radii;
    separated = separated || gap > 0;
    *margin = std::min(*margin, std::fabs(gap));
  }
  return !separated;
}

TEST(MathBoxTests, BoxesScaledFlatThinOrToAPointAgreeWithADoubleReference) {
  // A placement may scale a box to nothing along one, two or all three of
  // its axes (a flat, thin or point box). The axis without scale keeps its
  // direction for the separating-axis test; none of it may turn into NaN and
  // make every pair overlap.
  const cQuaternion quarter = cQuaternion::FromAxisAngle({0, 0, 1}, kPi / 4);
  const cVector3 unit(1, 1, 1), origin;
  struct Case {
    const char* name;
    cVector3 half, scale, at;
    cQuaternion turn;
    bool overlap;
  };
  const Case cases[] = {
      {"point 100 away", unit, {0, 0, 0}, {100, 0, 0}, {}, false},
      {"point inside", unit, {0, 0, 0}, {0.5f, 0.5f, 0}, {}, true},
      {"flat square 2 along its turned normal", {10, 1, 10}, {1, 0, 1}, {-1.4142135f, 1.4142135f, 0}, quarter, false},
      {"flat square 1.2 along its turned normal", {10, 1, 10}, {1, 0, 1}, {-0.8485281f, 0.8485281f, 0}, quarter, true},
      {"stick beside a corner", {5, 1, 1}, {1, 0, 0}, {0, 3, 0}, quarter, false},
      {"stick through the box", {5, 1, 1}, {1, 0, 0}, {0, 1, 0}, quarter, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cTransform a = TurnedAndScaled(c.at, c.turn, c.scale);
    EXPECT_EQ(OverlapPlacedBoxes(c.half, a, unit, Place(origin)), c.overlap);
    EXPECT_EQ(OverlapPlacedBoxes(unit, Place(origin), c.half, a), c.overlap);
    double margin = 0;
    EXPECT_EQ(ReferenceOverlap(c.half, c.turn, c.scale, c.at, unit, {}, {1, 1, 1}, origin, &margin), c.overlap);
  }
  std::mt19937 rng(61);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  auto vec = [&](float lo, float hi) { return cVector3(uniform(lo, hi), uniform(lo, hi), uniform(lo, hi)); };
  auto turn = [&] { return cQuaternion::FromAxisAngle(vec(-1, 1).Normalized(), uniform(-kPi, kPi)); };
  auto scale = [&] {
    cVector3 s = vec(0.2f, 3);
    for (int i = 0; i < 3; ++i) {
      if (rng() % 3 == 0) s[i] = 0;  // flat along this axis
      if (rng() % 5 == 0) s[i] = -s[i];  // mirrored
    }
    return s;
  };
  int agreed[2] = {0, 0};
  for (int i = 0; i < 20000; ++i) {
    const cVector3 ha = vec(0, 2), hb = vec(0, 2), ta = vec(-4, 4), tb = vec(-4, 4), sa = scale(), sb = scale();
    const cQuaternion qa = turn(), qb = turn();
    double margin = 0;
    const bool expected = ReferenceOverlap(ha, qa, sa, ta, hb, qb, sb, tb, &margin);
    if (margin < 1e-4) continue;  // within rounding of touching
    const bool got = OverlapPlacedBoxes(ha, TurnedAndScaled(ta, qa, sa), hb, TurnedAndScaled(tb, qb, sb));
    ASSERT_EQ(got, expected) << "case " << i;
    ++agreed[got];
  }
  EXPECT_GT(agreed[0], 1000);
  EXPECT_GT(agreed[1], 1000);
}

TEST(MathBoxTests, SquaredDistanceAndPlaneClassification) {
  const cVector3 e(1, 2, 3);
  EXPECT_EQ(SquaredDistanceToBox(e, {0.5f, -1, 2}), 0.0f);
  EXPECT_EQ(SquaredDistanceToBox(e, {2, 3, 0}), 2.0f);
  EXPECT_EQ(SquaredDistanceToBox(e, {-3, 0, -5}), 8.0f);

  const cPlane xPlane{{1, 0, 0}, 0};  // positive side x > 0
  struct Case {
    cVector3 center;
    int expected;
  };
  const Case cases[] = {{{5, 0, 0}, 1}, {{-5, 0, 0}, -1}, {{0, 0, 0}, 0}, {{1, 0, 0}, 0}, {{-1, 0, 0}, 0},
                        {{1.001f, 0, 0}, 1}};
  for (const Case& c : cases) EXPECT_EQ(ClassifyBoxAgainstPlane(xPlane, e, c.center), c.expected) << c.center.x;

  cTransform scaled;
  scaled.SetScale(2, 2, 2);
  scaled.mvTranslation = {1.5f, 0, 0};
  // Half-extent 1 doubled: the box spans -0.5..3.5 and meets the plane.
  EXPECT_EQ(ClassifyPlacedBoxAgainstPlane(xPlane, {1, 1, 1}, scaled), 0);
  scaled.mvTranslation = {2.5f, 0, 0};
  EXPECT_EQ(ClassifyPlacedBoxAgainstPlane(xPlane, {1, 1, 1}, scaled), 1);
}

TEST(MathFrustum, IdentityMatrixIsTheClipBox) {
  cFrustum f;
  f.SetFromMatrix(cMatrix4::Identity());
  struct Case {
    cVector3 center;
    float half;
    int expected;
    uint8 maskAfter;
  };
  const Case cases[] = {
      {{0, 0, 0.5f}, 0.1f, -1, 0x3F},
      {{0, 0, 0}, 0.1f, 0, 0x3E},        // straddles the near plane only
      {{0, 0, -1}, 0.1f, 1, 0x00},       // behind the camera
      {{0, 0, 0.5f}, 0.5f, 0, 0x3C},     // touches near and far from inside: met
      {{5, 0, 0.5f}, 0.1f, 1, 0x00},     // right of the frustum
      {{0.95f, 0, 0.5f}, 0.1f, 0, 0x37}, // crosses the right plane
  };
  for (const Case& c : cases) {
    uint8 mask = 0;
    const cVector3 h(c.half, c.half, c.half);
    EXPECT_EQ(f.ClassifyBox(mask, h, c.center), c.expected) << c.center.x << "," << c.center.z;
    EXPECT_EQ(mask, c.maskAfter);
    uint8 mask2 = 0;
    EXPECT_EQ(f.ClassifyPlacedBox(mask2, h, cTransform::CenterFrame(c.center)), c.expected);
    EXPECT_EQ(mask2, c.maskAfter);
    uint8 mask3 = 0;
    EXPECT_EQ(f.ClassifyBoundingBox(mask3, cBoundingBox(c.center - h, c.center + h), cTransform()), c.expected);
    EXPECT_EQ(mask3, c.maskAfter);
  }
}

TEST(MathFrustum, MaskSkipsPlanesAndCulledBoxesKeepTheIncomingMask) {
  cFrustum f;
  f.SetFromMatrix(cMatrix4::Identity());
  uint8 all = kFrustumAllInside;
  // A box far outside is still "inside" when every plane is already known.
  EXPECT_EQ(f.ClassifyBox(all, {0.1f, 0.1f, 0.1f}, {100, 100, 100}), -1);
  EXPECT_EQ(all, kFrustumAllInside);
  // Earlier planes would set bits, then the right plane culls: mask unchanged.
  uint8 mask = 0x10;
  EXPECT_EQ(f.ClassifyBox(mask, {0.1f, 0.1f, 0.1f}, {5, 0, 0.5f}), 1);
  EXPECT_EQ(mask, 0x10);
  // A child starting from its parent's mask only adds bits.
  uint8 child = 0x3E;
  EXPECT_EQ(f.ClassifyBox(child, {0.1f, 0.1f, 0.1f}, {0, 0, 0.5f}), -1);
}

TEST(MathFrustum, PerspectiveMatrixAndTheVolumeObject) {
  // A perspective projection looking down +z with near 1 and far 10 and a
  // 90 degree field of view: clip = (x, y, (z - 1) * 10/9, z).
  cMatrix4 m = cMatrix4::Zero();
  m(0, 0) = 1, m(1, 1) = 1, m(2, 2) = 10.0f / 9.0f, m(2, 3) = -10.0f / 9.0f, m(3, 2) = 1;
  cFrustum f;
  f.SetFromMatrix(m);
  uint8 mask = 0;
  EXPECT_EQ(f.ClassifyBox(mask, {0.5f, 0.5f, 0.5f}, {0, 0, 5}), -1);
  mask = 0;
  EXPECT_EQ(f.ClassifyBox(mask, {0.5f, 0.5f, 0.5f}, {8, 0, 5}), 1);
  mask = 0;
  EXPECT_EQ(f.ClassifyBox(mask, {0.5f, 0.5f, 0.5f}, {0, 0, 11}), 1);

  cFrustumVolume* v = new cFrustumVolume(f);
  void* p = nullptr;
  EXPECT_FALSE(v->QueryInterface(kIIDSolidVolume, &p));
  ASSERT_TRUE(v->QueryInterface(kIIDBoundingVolume, &p));
  cIBoundingVolume* bv = static_cast<cIBoundingVolume*>(p);
  EXPECT_EQ(bv->GetClassID(), kCLSIDFrustumVolume);
  cFrustumVolume* copy = nullptr;
  ASSERT_TRUE(bv->Clone(kCLSIDFrustumVolume, reinterpret_cast<void**>(&copy)));
  EXPECT_EQ(copy->GetFrustum().mPlanes[2].mvNormal, f.mPlanes[2].mvNormal);
  EXPECT_EQ(copy->Release(), 0u);
  EXPECT_EQ(bv->Release(), 0u);
}

}  // namespace
