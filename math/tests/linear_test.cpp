#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "math/Frustum.h"
#include "volume_fixtures.h"

using namespace mathtest;

namespace {

template <class tVolume, class tRecord>
tVolume* Linear(const tRecord& r) {
  return new tVolume(r);
}

struct Expect {
  bool hit;
  bool paramHit;
  float t;  // checked when paramHit
};

// Runs one linear volume against one solid through the linear volume's and
// the solid's generic entries, plain and placed (the solid moved by a
// translation and the primitive with it), in both call orders.
void RunLinear(cILinearVolume* l, cISolidVolume* s, const Expect& e) {
  EXPECT_EQ(l->Intersects(s), e.hit) << "linear first";
  EXPECT_EQ(s->Intersects(l), e.hit) << "solid first";
  float t1 = -99.0f, t2 = -99.0f;
  EXPECT_EQ(l->IntersectAt(&t1, s), e.paramHit);
  EXPECT_EQ(s->IntersectAt(&t2, l), e.paramHit);
  if (e.paramHit) {
    EXPECT_NEAR(t1, e.t, 1e-5f);
    EXPECT_NEAR(t2, e.t, 1e-5f);
  }
  // Placed: the solid placed at +10 z, the primitive moved along.
  const cTransform p = cTransform::CenterFrame({0, 0, 10});
  cIBoundingVolume* moved = nullptr;
  ASSERT_TRUE(l->Clone(kIIDLinearVolume, reinterpret_cast<void**>(&moved)));
  cILinearVolume* ml = static_cast<cILinearVolume*>(moved);
  ml->Transform(p);
  EXPECT_EQ(ml->Intersects(s, p), e.hit) << "placed, linear first";
  EXPECT_EQ(s->Intersects(p, ml), e.hit) << "placed, solid first";
  t1 = t2 = -99.0f;
  EXPECT_EQ(ml->IntersectAt(&t1, s, p), e.paramHit);
  EXPECT_EQ(s->IntersectAt(&t2, p, ml), e.paramHit);
  if (e.paramHit) {
    EXPECT_NEAR(t1, e.t, 1e-4f);
    EXPECT_NEAR(t2, e.t, 1e-4f);
  }
  ml->Release();
}

TEST(MathLinear, RaysLinesAndSegmentsAgainstBoxes) {
  struct Case {
    const char* name;
    int kind;  // 0 line, 1 ray, 2 segment
    cVector3 a, b;
    Expect e;
  };
  // Unit cube at (5, 0, 0); the oriented twin below has the identity rotation.
  const Case cases[] = {
      {"ray from outside", 1, {0, 0, 0}, {1, 0, 0}, {true, true, 4.0f}},
      {"ray starting inside leaves", 1, {5, 0, 0}, {2, 0, 0}, {true, true, 0.5f}},
      {"ray pointing away", 1, {0, 0, 0}, {-1, 0, 0}, {false, false, 0}},
      {"line behind its origin", 0, {10, 0, 0}, {1, 0, 0}, {true, true, -6.0f}},
      {"zero direction inside never hits", 1, {5, 0, 0}, {0, 0, 0}, {false, false, 0}},
      {"line in a face plane", 0, {0, 1, 0}, {1, 0, 0}, {true, true, 4.0f}},
      {"line parallel beyond a face", 0, {0, 1.001f, 0}, {1, 0, 0}, {false, false, 0}},
      {"segment ending on a face", 2, {0, 0, 0}, {4, 0, 0}, {true, true, 1.0f}},
      {"segment short of the box", 2, {0, 0, 0}, {3.99f, 0, 0}, {false, false, 0}},
      {"segment wholly inside", 2, {4.5f, 0, 0}, {5.5f, 0, 0}, {true, false, 0}},
      {"segment starting inside", 2, {5, 0, 0}, {7, 0, 0}, {true, true, 0.5f}},
      {"diagonal ray", 1, {0, -5, 0}, {5, 5, 0}, {true, true, 0.8f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<cAlignedBoxVolume> box(Box({1, 1, 1}, {5, 0, 0}));
    Ref<cOrientedBoxVolume> obox(OBox({1, 1, 1}, {5, 0, 0}, cQuaternion::Identity()));
    for (cISolidVolume* s : {static_cast<cISolidVolume*>(box.get()), static_cast<cISolidVolume*>(obox.get())}) {
      if (c.kind == 0) {
        Ref<cLineVolume> l(Linear<cLineVolume>(cLine{c.a, c.b}));
        RunLinear(l.get(), s, c.e);
      } else if (c.kind == 1) {
        Ref<cRayVolume> l(Linear<cRayVolume>(cRay{c.a, c.b}));
        RunLinear(l.get(), s, c.e);
      } else {
        Ref<cLineSegmentVolume> l(Linear<cLineSegmentVolume>(cLineSegment{c.a, c.b}));
        RunLinear(l.get(), s, c.e);
      }
    }
  }
}

TEST(MathLinear, OrientedBoxPlacedEqualsComposedAlignedFrame) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-3, 3);
  cOrientedBox ob;
  ob.mvHalfExtents = {1, 0.5f, 2};
  ob.mvCenter = {0.5f, -0.5f, 1};
  ob.mqRotation = cQuaternion::FromEulerAngles({0.4f, 0.2f, 1.0f});
  const cTransform placement = RigidPlacement({1, 2, 3}, cQuaternion::FromEulerAngles({-0.3f, 0.5f, 0.1f}));
  Ref<cOrientedBoxVolume> vol(new cOrientedBoxVolume(ob));
  cTransform composed = cTransform::RotationFrame(ob.mvCenter, ob.mqRotation);
  composed.Concatenate(placement);
  int hits = 0;
  for (int n = 0; n < 300; ++n) {
    const cLine line{{u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}};
    const bool viaVolume = vol->Intersects(placement, line);
    EXPECT_EQ(viaVolume, LinearIntersects(line, static_cast<const cAlignedBox&>(ob), composed));
    float t1 = 0, t2 = 0;
    if (vol->IntersectAt(&t1, placement, line)) {
      ASSERT_TRUE(LinearIntersectAt(&t2, line, static_cast<const cAlignedBox&>(ob), composed));
      EXPECT_EQ(t1, t2);
    }
    hits += viaVolume;
  }
  EXPECT_GT(hits, 20);
}

TEST(MathLinear, SpheresDistanceAndRoots) {
  Ref<cSphereVolume> s(Sphere(2, {0, 0, 0}));
  struct Case {
    const char* name;
    int kind;
    cVector3 a, b;
    Expect e;
  };
  const Case cases[] = {
      {"ray starting inside", 1, {0, 0, 0}, {1, 0, 0}, {true, true, 2.0f}},
      {"ray from outside", 1, {-5, 0, 0}, {1, 0, 0}, {true, true, 3.0f}},
      {"segment ending on the surface", 2, {-5, 0, 0}, {-2, 0, 0}, {true, true, 1.0f}},
      {"segment inside", 2, {-1, 0, 0}, {1, 0, 0}, {true, false, 0}},
      {"grazing line", 0, {-5, 2, 0}, {1, 0, 0}, {true, true, 5.0f}},
      {"passing line", 0, {-5, 2.01f, 0}, {1, 0, 0}, {false, false, 0}},
      {"zero-direction ray inside", 1, {1, 0, 0}, {0, 0, 0}, {true, false, 0}},
      {"zero-direction ray outside", 1, {3, 0, 0}, {0, 0, 0}, {false, false, 0}},
      {"zero-length segment inside", 2, {0, 1, 0}, {0, 1, 0}, {true, false, 0}},
      {"zero-direction line inside", 0, {0, 1, 0}, {0, 0, 0}, {true, false, 0}},
      {"zero-direction line outside", 0, {0, 3, 0}, {0, 0, 0}, {false, false, 0}},
      {"ray pointing away", 1, {5, 0, 0}, {1, 0, 0}, {false, false, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.kind == 0) {
      Ref<cLineVolume> l(Linear<cLineVolume>(cLine{c.a, c.b}));
      RunLinear(l.get(), s.get(), c.e);
    } else if (c.kind == 1) {
      Ref<cRayVolume> l(Linear<cRayVolume>(cRay{c.a, c.b}));
      RunLinear(l.get(), s.get(), c.e);
    } else {
      Ref<cLineSegmentVolume> l(Linear<cLineSegmentVolume>(cLineSegment{c.a, c.b}));
      RunLinear(l.get(), s.get(), c.e);
    }
  }
  // A sphere placed with scale: the primitive is mapped into its frame.
  cTransform scaled;
  scaled.SetScale(2, 2, 2);
  EXPECT_TRUE(s->Intersects(scaled, cLine{{-10, 3.9f, 0}, {1, 0, 0}}));
  EXPECT_FALSE(s->Intersects(scaled, cLine{{-10, 4.1f, 0}, {1, 0, 0}}));
}

// Crossings of a line with a sphere at the origin in double precision, from
// the point of the line nearest the center (no cancellation between |o|^2
// and r^2). Writes the half-chord depth h = r^2 - (distance to the line)^2.
bool ReferenceSphereCrossing(float radius, const cVector3& o, const cVector3& d, double* t0, double* t1, double* h) {
  const double a = double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z;
  if (!(a > 0)) return false;
  const double tc = -(double(d.x) * o.x + double(d.y) * o.y + double(d.z) * o.z) / a;
  const double px = o.x + tc * d.x, py = o.y + tc * d.y, pz = o.z + tc * d.z;
  *h = double(radius) * radius - (px * px + py * py + pz * pz);
  if (*h < 0) return false;
  const double s = std::sqrt(*h / a);
  *t0 = tc - s;
  *t1 = tc + s;
  return true;
}

TEST(MathLinear, SphereCrossingsAgreeWithADoubleReferenceFarFromTheCenter) {
  // Float inputs carry a relative error of 2^-24; the crossings of a line
  // that does not graze the sphere are well conditioned, so both roots must
  // lie within a few dozen units of that error of (|o| + r) / |d|. Cases
  // within 5% of grazing are left out: there the root moves by the square
  // root of the input error. The parameter form must also agree with the
  // bool form, which measures the distance to the line.
  struct Case {
    const char* name;
    float radius;
    cVector3 o, d;
  };
  const Case hand[] = {
      {"ray 10000 away passing half a radius from the center", 1, {10000, 0.5f, 0}, {-1, 0, 0}},
      {"ray 1000 away, short direction", 0.25f, {0, -1000, 0.1f}, {0, 0.01f, 0}},
      {"line far away that misses by four radii", 1, {1e20f, 5, 0}, {1, 0, 0}},
      {"huge sphere seen from nearby", 1e6f, {0, 1.5e6f, 5e5f}, {0, -1, 0}},
      {"tiny sphere", 1e-4f, {0.3f, 0.4f, 5e-5f}, {-3, -4, 0}},
  };
  std::mt19937 rng(20261220);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  std::vector<Case> cases(std::begin(hand), std::end(hand));
  for (int i = 0; i < 4000; ++i) {
    const float r = std::exp(uniform(-6, 6));
    const float far = r * std::exp(uniform(0, 10));
    const cVector3 o(uniform(-far, far), uniform(-far, far), uniform(-far, far));
    // Aimed at a point within two radii of the center, so that both answers occur.
    const cVector3 aim(uniform(-2 * r, 2 * r), uniform(-2 * r, 2 * r), uniform(-2 * r, 2 * r));
    cases.push_back({"random", r, o, (aim - o) * std::exp(uniform(-4, 4))});
  }
  int hits = 0, misses = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " r " << c.radius << " o (" << c.o.x << ", " << c.o.y << ", "
                                    << c.o.z << ") d (" << c.d.x << ", " << c.d.y << ", " << c.d.z << ")");
    double r0 = 0, r1 = 0, h = 0;
    const bool expected = ReferenceSphereCrossing(c.radius, c.o, c.d, &r0, &r1, &h);
    if (std::fabs(h) < 0.05 * double(c.radius) * c.radius) continue;  // grazing
    float t0 = 0, t1 = 0;
    const bool hit = ClipLineToSphere(&t0, &t1, c.radius, c.o, c.d);
    ASSERT_EQ(hit, expected);
    const cLine line{c.o, c.d};
    EXPECT_EQ(LinearIntersects(line, cSphere{c.radius, {}}), expected) << "bool form";
    float t = 0;
    EXPECT_EQ(LinearIntersectAt(&t, line, cSphere{c.radius, {}}), expected) << "parameter form";
    if (!expected) {
      ++misses;
      continue;
    }
    ++hits;
    ASSERT_TRUE(std::isfinite(t0) && std::isfinite(t1));
    const double tol = 64 * double(kMathFloatEpsilon) * (c.o.Length() + c.radius) / c.d.Length();
    EXPECT_NEAR(t0, r0, tol);
    EXPECT_NEAR(t1, r1, tol);
    EXPECT_EQ(t, t0);
  }
  EXPECT_GT(hits, 500);
  EXPECT_GT(misses, 500);
}

// Inside test of the finite cone in its own frame.
bool InsideCone(const cAlignedCone& c, const cVector3& p) {
  if (p.z < -c.mfHalfHeight || p.z > c.mfHalfHeight) return false;
  const float allowed = c.mfRadius * (c.mfHalfHeight - p.z) / (2 * c.mfHalfHeight);
  return p.x * p.x + p.y * p.y <= allowed * allowed;
}

TEST(MathLinear, ConeClipMatchesDenseSampling) {
  const cAlignedCone cone{1.5f, 1.0f, {0, 0, 0}};
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(-2.5f, 2.5f);
  int hits = 0, steep = 0;
  constexpr int kSamples = 4000;
  for (int n = 0; n < 3000; ++n) {
    const cVector3 o(u(rng), u(rng), u(rng));
    cVector3 d(u(rng), u(rng), u(rng));
    if (n % 3 == 0) d = cVector3(0.1f * d.x, 0.1f * d.y, d.z);  // many steep lines
    if (d.Length() < 0.05f) continue;
    // Sample t over a range that covers the cone's box from any origin here.
    const float range = 12.0f / d.Length();
    float first = NAN, last = NAN;
    for (int i = 0; i <= kSamples; ++i) {
      const float t = -range + 2 * range * i / kSamples;
      if (InsideCone(cone, o + d * t)) {
        if (std::isnan(first)) first = t;
        last = t;
      }
    }
    float t0 = 0, t1 = 0;
    const bool hit = ClipLineToCone(&t0, &t1, cone, o, d);
    const float step = 2 * range / kSamples;
    if (!std::isnan(first) && last - first > 2 * step) {
      ASSERT_TRUE(hit) << "missed a line through the cone, n=" << n;
      EXPECT_NEAR(t0, first, 1.5f * step) << n;
      EXPECT_NEAR(t1, last, 1.5f * step) << n;
      ++hits;
      if (std::fabs(d.z) > 1.5f * std::hypot(d.x, d.y)) ++steep;
    } else if (std::isnan(first) && hit) {
      // Only a sliver the sampling stepped over may be reported.
      EXPECT_LT(t1 - t0, 2 * step) << "phantom hit, n=" << n;
    }
  }
  EXPECT_GT(hits, 300);
  EXPECT_GT(steep, 50);
}

TEST(MathLinear, ConeEdgeCases) {
  const cAlignedCone cone{2.0f, 1.0f, {0, 0, 0}};
  float t0, t1;
  // Mid-height radius is 1: below hits, equal is a single touching point.
  EXPECT_TRUE(ClipLineToCone(&t0, &t1, cone, {-5, 0.99f, 0}, {1, 0, 0}));
  EXPECT_FALSE(ClipLineToCone(&t0, &t1, cone, {-5, 1.0f, 0}, {1, 0, 0}));
  // Parallel to the caps, above the apex plane or below the base.
  EXPECT_FALSE(ClipLineToCone(&t0, &t1, cone, {-5, 0, 1.01f}, {1, 0, 0}));
  EXPECT_FALSE(ClipLineToCone(&t0, &t1, cone, {-5, 0, -1.01f}, {1, 0, 0}));
  // Along the axis: from base to apex.
  ASSERT_TRUE(ClipLineToCone(&t0, &t1, cone, {0, 0, -5}, {0, 0, 1}));
  EXPECT_NEAR(t0, 4.0f, 1e-5f);
  EXPECT_NEAR(t1, 6.0f, 1e-5f);
  // Parallel to a generator (zero leading coefficient): enters through the
  // base at x = 0.5, leaves through the side where 1.25 - 0.5 = 2 - 1.25.
  ASSERT_TRUE(ClipLineToCone(&t0, &t1, cone, {0.5f, 0, -1}, {-1, 0, 1}));
  EXPECT_NEAR(t0, 0.0f, 1e-5f);
  EXPECT_NEAR(t1, 1.25f, 1e-5f);
  // Zero direction: no hit, even inside.
  EXPECT_FALSE(ClipLineToCone(&t0, &t1, cone, {0, 0, 0}, {0, 0, 0}));
  // A shallow rising line whose roots both lie below the base misses.
  EXPECT_FALSE(ClipLineToCone(&t0, &t1, cone, {-10, 0, -1.5f}, {1, 0, 0.01f}));

  // Through the volumes: an oriented cone turned to point along +x.
  cOrientedCone oc;
  oc.mfRadius = 2;
  oc.mfHalfHeight = 1;
  oc.mvCenter = {10, 0, 0};
  oc.mqRotation = cQuaternion::FromAxisAngle({0, 1, 0}, kPi / 2);
  Ref<cOrientedConeVolume> v(new cOrientedConeVolume(oc));
  Ref<cRayVolume> ray(new cRayVolume(cRay{{0, 0, 0}, {1, 0, 0}}));
  float t = 0;
  EXPECT_TRUE(ray->IntersectAt(&t, v.get()));
  EXPECT_NEAR(t, 9.0f, 1e-5f);
  EXPECT_TRUE(v->IntersectAt(&t, ray.get()));
  EXPECT_NEAR(t, 9.0f, 1e-5f);
  Ref<cRayVolume> near(new cRayVolume(cRay{{0, 0, 1.9f}, {1, 0, 0}}));
  EXPECT_TRUE(near->Intersects(v.get()));  // the base disc has radius 2
  Ref<cRayVolume> off(new cRayVolume(cRay{{0, 0, 2.1f}, {1, 0, 0}}));
  EXPECT_FALSE(off->Intersects(v.get()));
}

TEST(MathLinear, ContainsPoint) {
  const float big = 1000.0f;
  struct Case {
    const char* name;
    int kind;
    cVector3 a, b, p;
    bool expected;
  };
  const Case cases[] = {
      {"line: on", 0, {0, 0, 0}, {1, 2, 3}, {2, 4, 6}, true},
      {"line: behind is on", 0, {0, 0, 0}, {1, 2, 3}, {-1, -2, -3}, true},
      {"line: off", 0, {0, 0, 0}, {1, 2, 3}, {1, 2, 3.1f}, false},
      {"line: zero direction holds everything", 0, {0, 0, 0}, {0, 0, 0}, {5, 6, 7}, true},
      {"ray: origin with zero direction", 1, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}, true},
      {"ray: other point with zero direction", 1, {1, 1, 1}, {0, 0, 0}, {2, 1, 1}, false},
      {"ray: ahead", 1, {0, 0, 0}, {1, 0, 0}, {big, 0, 0}, true},
      {"ray: behind", 1, {0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, false},
      {"segment: inside", 2, {0, 0, 0}, {2, 2, 0}, {1, 1, 0}, true},
      {"segment: end", 2, {0, 0, 0}, {2, 2, 0}, {2, 2, 0}, true},
      {"segment: beyond", 2, {0, 0, 0}, {2, 2, 0}, {3, 3, 0}, false},
      {"segment: before", 2, {0, 0, 0}, {2, 2, 0}, {-1, -1, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.kind == 0) {
      EXPECT_EQ(cLineVolume(cLine{c.a, c.b}).ContainsPoint(c.p), c.expected);
    } else if (c.kind == 1) {
      EXPECT_EQ(cRayVolume(cRay{c.a, c.b}).ContainsPoint(c.p), c.expected);
    } else {
      EXPECT_EQ(cLineSegmentVolume(cLineSegment{c.a, c.b}).ContainsPoint(c.p), c.expected);
    }
  }
}

TEST(MathLinear, TransformsCloneAndPointsAt) {
  cLineSegment seg{{1, 2, 3}, {4, 5, 6}};
  Ref<cLineSegmentVolume> s(new cLineSegmentVolume(seg));
  cLineSegmentVolume* copy = nullptr;
  ASSERT_TRUE(s->Clone(kCLSIDLineSegmentVolume, reinterpret_cast<void**>(&copy)));
  s->InverseTransform(cTransform::CenterFrame({1, 1, 1}));
  EXPECT_EQ(copy->Record().mvStart, cVector3(1, 2, 3));
  EXPECT_EQ(s->Record().mvStart, cVector3(0, 1, 2));
  EXPECT_EQ(copy->GetDirection(), cVector3(3, 3, 3));
  EXPECT_EQ(copy->GetPointAt(2.0f), cVector3(7, 8, 9));
  copy->Release();

  const cTransform a = RigidPlacement({1, 2, 3}, cQuaternion::FromEulerAngles({0.5f, 0.1f, -0.7f}));
  cTransform b;
  b.SetScale(2, 1, 0.5f);
  Ref<cRayVolume> r(new cRayVolume(cRay{{1, 0, 0}, {0, 1, 0}}));
  r->TransformBetween(a, a);
  EXPECT_NEAR((r->GetOrigin() - cVector3(1, 0, 0)).Length(), 0.0f, 1e-5f);
  EXPECT_NEAR((r->GetDirection() - cVector3(0, 1, 0)).Length(), 0.0f, 1e-5f);
  // Between two frames: a point out of the source frame, into the target.
  const cVector3 shared = a.InverseTransformPoint(r->GetPointAt(3.0f));
  r->TransformBetween(a, b);
  EXPECT_NEAR((b.InverseTransformPoint(r->GetPointAt(3.0f)) - shared).Length(), 0.0f, 1e-4f);
  EXPECT_EQ(r->GetPointAt(-1.0f), r->GetOrigin() - r->GetDirection());  // not clamped
}

TEST(MathLinear, NoTestBetweenLinearVolumesOrWithAFrustum) {
  Ref<cLineVolume> a(new cLineVolume(cLine{{0, 0, 0}, {1, 0, 0}}));
  Ref<cRayVolume> b(new cRayVolume(cRay{{0, 0, 0}, {0, 1, 0}}));
  Ref<cFrustumVolume> f(new cFrustumVolume());
  float t = 0;
  EXPECT_FALSE(a->Intersects(b.get()));
  EXPECT_FALSE(a->Intersects(f.get()));
  EXPECT_FALSE(a->IntersectAt(&t, b.get(), cTransform()));
  EXPECT_FALSE(a->Intersects(nullptr));
}

}  // namespace
