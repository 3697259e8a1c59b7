/*
 * Decides whether a line, ray or segment meets a box, sphere or cone, and at which parameter. The
 * pair tests move the primitive into a frame with the solid at the origin, let a clip core find
 * the interval of the infinite line inside the solid, and pass it to Test or TestAt, where the
 * overloads for the primitive's type judge it. The yes-or-no sphere tests are the exception: they
 * compare a squared distance with the squared radius. The parameter found in the solid's frame is
 * handed back without conversion. The templates are defined here and instantiated at the end for
 * the three primitive types.
 */
#include "math/LinearTests.h"

#include <cmath>
#include <limits>
#include <utility>

// ---------------------------------------------------------------- cores

bool ClipLineToBox(float* t0, float* t1, const cVector3& e, const cVector3& o, const cVector3& d) {
  // Tells whether some axis has supplied an interval yet; the first one assigns it, later ones
  // only narrow it. Example: half extents 1, o = (-3, 0, 0) and d = (2, 0, 0) give lo = 2 and hi =
  // 4 on x, so [1, 2]; y and z are parallel and contain the origin.
  bool set = false;
  float a0 = 0.0f, a1 = 0.0f;
  for (int i = 0; i < 3; ++i) {
    const float lo = -e[i] - o[i];
    const float hi = e[i] - o[i];
    // The threshold applies to the raw component, not to one scaled by the length of d, so a very
    // short direction can count as parallel on an axis where a longer one does not.
    if (std::fabs(d[i]) > kMathParallelEpsilon) {
      const float inv = 1.0f / d[i];
      float s0 = lo * inv, s1 = hi * inv;
      // A negative component makes the line enter through the high face, so the two parameters
      // arrive in reverse order.
      if (s0 > s1) std::swap(s0, s1);
      if (!set) {
        a0 = s0, a1 = s1, set = true;
      } else {
        if (s0 > a0) a0 = s0;
        if (s1 < a1) a1 = s1;
      }
      // The strict comparison lets a line that just touches an edge or corner count as a hit.
      if (a0 > a1) return false;
    } else if (lo > 0.0f || hi < 0.0f) {
      // A line parallel to this slab never crosses its faces, so its origin alone decides.
      return false;
    }
  }
  // The outputs are written only on a hit; after a miss they keep what the caller put there.
  if (set) *t0 = a0, *t1 = a1;
  return set;
}

bool ClipSegmentToBox(float* t0, float* t1, const cVector3& e, const cVector3& start, const cVector3& end) {
  // The whole line through the two points is clipped, so true can come with an interval entirely
  // outside [0, 1]. Limiting it to the segment is left to the caller, as HitRule and ParamRule do
  // here.
  return ClipLineToBox(t0, t1, e, start, end - start);
}

int ClipLineToAlignedBoxInterval(float* t0, float* t1, const cVector3& e, const cVector3& center,
                                 const cVector3& o, const cVector3& d) {
  return ClipLineToBox(t0, t1, e, o - center, d) ? 2 : 0;
}

bool ClipLineToSphere(float* t0, float* t1, float radius, const cVector3& o, const cVector3& d) {
  const float a = cVector3::Dot(d, d);
  if (!(a > 0.0f)) return false;  // zero direction: no crossing to report
  // The roots are tc -+ sqrt(h / a), with tc the parameter of the point of
  // the line nearest the center and h = r^2 - (its distance)^2: the same
  // roots as (-b -+ sqrt(b^2 - a c)) / a, without subtracting |o|^2 from
  // b^2 / a, which loses every digit of the chord once the origin lies a few
  // thousand radii away (and overflows to NaN for huge coordinates).
  const float tc = -cVector3::Dot(d, o) / a;
  // Example: radius 5, o = (-10, 3, 0), d = (2, 0, 0). Then a = 4, tc = 5, p = (0, 3, 0) and h =
  // 25 - 9 = 16, so s = 2 and the interval is [3, 7].
  const cVector3 p = o + d * tc;
  const float h = radius * radius - cVector3::Dot(p, p);
  if (h < 0.0f) return false;
  if (h > 0.0f) {
    const float s = std::sqrt(h / a);
    *t0 = tc - s;
    *t1 = tc + s;
  } else {
    *t0 = *t1 = tc;
  }
  return true;
}

bool ClipSegmentToSphere(float* t0, float* t1, float radius, const cVector3& start, const cVector3& end) {
  return ClipLineToSphere(t0, t1, radius, start, end - start);
}

namespace {

// Intersection of [a0, a1] with [b0, b1] into [r0, r1]; false when empty.
inline void Intersect(float a0, float a1, float b0, float b1, float* r0, float* r1) {
  *r0 = a0 > b0 ? a0 : b0;
  *r1 = a1 < b1 ? a1 : b1;
}

}  // namespace

bool ClipLineToCone(float* t0, float* t1, const cAlignedCone& cone, const cVector3& o, const cVector3& d) {
  const float hh = cone.mfHalfHeight;
  const float r = cone.mfRadius;
  // The half height is a divisor below, so it must be positive; the negated tests also turn away
  // NaN.
  if (!(hh > 0.0f) || !(r >= 0.0f)) return false;  // no volume to enter
  if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f) return false;
  // The cone's radius at height z is k * (hh - z). With half height 2 and radius 1, k is 0.25: the
  // radius is 1 at the base, 0.5 at z = 0 and 0 at the apex.
  const float k = r / (2.0f * hh);

  // The cap slab -hh <= z <= hh. Divided exactly so that the interval stays
  // right for lines almost parallel to the caps.
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // A line parallel to the caps keeps this unbounded interval. Its a below is then d.x^2 + d.y^2 >
  // 0, so the two roots bound the result instead.
  float s0 = -kInf, s1 = kInf;
  const float lo = -hh - o.z, hi = hh - o.z;
  if (d.z != 0.0f) {
    s0 = lo / d.z;
    s1 = hi / d.z;
    if (s0 > s1) std::swap(s0, s1);
  } else if (lo > 0.0f || hi < 0.0f) {
    return false;
  }

  // Inside the double cone x^2 + y^2 <= k^2 (z - hh)^2: f(t) = a t^2 + 2 b t + c <= 0.
  // Within the slab only the lower nappe remains (the upper one meets the slab
  // in the apex alone), and the finite cone is convex, so the result is one
  // interval.
  const float q = k * (o.z - hh);
  const float w = k * d.z;
  // The coefficients are differences of nearly equal squares when the line runs close to the slope
  // of the cone. A product of two floats is exact in double, so only the sums round.
  const double a = double(d.x) * d.x + double(d.y) * d.y - double(w) * w;
  const double b = double(d.x) * o.x + double(d.y) * o.y - double(w) * q;
  const double c = double(o.x) * o.x + double(o.y) * o.y - double(q) * q;
  float i0, i1;
  // The line leans further from the axis than the cone's side does, so it is inside between the
  // two roots, and without real roots it misses.
  if (a > 0.0) {
    const double disc = b * b - a * c;
    if (disc < 0.0) return false;
    const double sq = std::sqrt(disc);
    // Intersect reports nothing itself: an empty overlap shows as i0 > i1 and is rejected by the
    // comparison at the end.
    Intersect(float((-b - sq) / a), float((-b + sq) / a), s0, s1, &i0, &i1);
  } else if (a < 0.0) {
    // The line is steeper than the cone's side, so it is inside before the first root and after
    // the second, once in each nappe.
    const double disc = b * b - a * c;
    if (disc < 0.0) {
      i0 = s0, i1 = s1;  // f < 0 everywhere on the line
    } else {
      const double sq = std::sqrt(disc);
      float r0 = float((-b + sq) / a), r1 = float((-b - sq) / a);
      if (r0 > r1) std::swap(r0, r1);
      // Inside on (-inf, r0] and [r1, inf); keep the longer piece within the
      // slab (the other can only be the apex point).
      float p0, p1, q0, q1;
      // Example: half height 1, radius 1, a line up the axis from z = -3 with d.z = 1. The slab
      // gives [2, 4] and both roots are 4, the apex. The pieces are [2, 4] and [4, 4], and the
      // first is kept.
      Intersect(-kInf, r0, s0, s1, &p0, &p1);
      Intersect(r1, kInf, s0, s1, &q0, &q1);
      const float lp = p1 - p0, lq = q1 - q0;
      // The first piece needs to be non-empty before lengths are compared. If both are empty the
      // second is taken, and the final comparison rejects it.
      if (p0 <= p1 && (!(q0 <= q1) || lp >= lq)) {
        i0 = p0, i1 = p1;
      } else {
        i0 = q0, i1 = q1;
      }
    }
  } else {
    // Parallel to a generator: f is linear.
    if (b == 0.0) {
      // With a and b both 0 the value of f is c along the whole line, so it is either outside
      // everywhere or bounded by the slab alone.
      if (c > 0.0) return false;
      i0 = s0, i1 = s1;
    } else {
      const float root = float(-c / (2.0 * b));
      // A rising f is negative before its root, a falling one after it.
      if (b > 0.0)
        Intersect(-kInf, root, s0, s1, &i0, &i1);
      else
        Intersect(root, kInf, s0, s1, &i0, &i1);
    }
  }
  // Rejects empty intervals, single points and NaN together, before the outputs are written.
  if (!(i0 < i1)) return false;
  *t0 = i0;
  *t1 = i1;
  return true;
}

bool ClipSegmentToCone(float* t0, float* t1, const cAlignedCone& cone, const cVector3& start, const cVector3& end) {
  return ClipLineToCone(t0, t1, cone, start, end - start);
}

float SquaredDistanceToLine(const cVector3& p, const cLine& line) {
  const cVector3 w = p - line.mvOrigin;
  const float dd = cVector3::Dot(line.mvDirection, line.mvDirection);
  // Without this a zero direction would divide by zero.
  if (!(dd > 0.0f)) return w.SquaredLength();
  const float u = cVector3::Dot(w, line.mvDirection) / dd;
  return (w - line.mvDirection * u).SquaredLength();
}

float SquaredDistanceToRay(const cVector3& p, const cRay& ray) {
  const cVector3 w = p - ray.mvOrigin;
  const float s = cVector3::Dot(w, ray.mvDirection);
  // Points behind the origin are nearest to the origin. A zero direction gives s = 0 and also ends
  // here, so the division below is never by zero.
  if (s <= 0.0f) return w.SquaredLength();
  const float u = s / cVector3::Dot(ray.mvDirection, ray.mvDirection);
  return (w - ray.mvDirection * u).SquaredLength();
}

float SquaredDistanceToSegment(const cVector3& p, const cLineSegment& seg) {
  const cVector3 w = p - seg.mvStart;
  const cVector3 e = seg.mvEnd - seg.mvStart;
  const float s = cVector3::Dot(w, e);
  if (s <= 0.0f) return w.SquaredLength();
  const float ee = cVector3::Dot(e, e);
  // Past the end, the end point is nearest. For a segment from 0 to (4, 0, 0) and p = (6, 1, 0), s
  // = 24 and ee = 16, so the result is 4 + 1 = 5. A segment of zero length has already returned
  // above with s = 0.
  if (s >= ee) return (p - seg.mvEnd).SquaredLength();
  const float u = s / ee;
  return (w - e * u).SquaredLength();
}

// ---------------------------------------------------------------- mapping

cLine InverseTransformLinear(const cLine& l, const cTransform& f) {
  // The direction is not normalised here: the parameter counts in lengths of the direction, and
  // rescaling it would change what t means to the caller.
  return {f.InverseTransformPoint(l.mvOrigin), f.InverseTransformVector(l.mvDirection)};
}
cRay InverseTransformLinear(const cRay& l, const cTransform& f) {
  return {f.InverseTransformPoint(l.mvOrigin), f.InverseTransformVector(l.mvDirection)};
}
cLineSegment InverseTransformLinear(const cLineSegment& l, const cTransform& f) {
  return {f.InverseTransformPoint(l.mvStart), f.InverseTransformPoint(l.mvEnd)};
}

namespace {

// A translation leaves directions alone, so only the origin moves; a segment has to move both
// ends.
cLine Shifted(const cLine& l, const cVector3& c) { return {l.mvOrigin - c, l.mvDirection}; }
cRay Shifted(const cRay& l, const cVector3& c) { return {l.mvOrigin - c, l.mvDirection}; }
cLineSegment Shifted(const cLineSegment& l, const cVector3& c) { return {l.mvStart - c, l.mvEnd - c}; }

cLine RigidInverse(const cLine& l, const cRigidTransform& r) {
  // The rigid transform works in place, so it is applied to a copy and the caller's primitive
  // stays as it was.
  cLine out = l;
  r.InverseTransformPoint(out.mvOrigin);
  r.RotateVectorInverse(out.mvDirection);
  return out;
}
cRay RigidInverse(const cRay& l, const cRigidTransform& r) {
  cRay out = l;
  r.InverseTransformPoint(out.mvOrigin);
  r.RotateVectorInverse(out.mvDirection);
  return out;
}
cLineSegment RigidInverse(const cLineSegment& l, const cRigidTransform& r) {
  cLineSegment out = l;
  r.InverseTransformPoint(out.mvStart);
  r.InverseTransformPoint(out.mvEnd);
  return out;
}


// Hit and parameter rules of the three kinds.
inline bool HitRule(const cLine&, float, float) { return true; }
// Only the far end matters, since t0 <= t1: a ray that starts inside has t0 < 0 and still hits.
inline bool HitRule(const cRay&, float, float t1) { return t1 >= 0.0f; }
// The interval has to overlap [0, 1]; a segment wholly inside the solid counts as a hit.
inline bool HitRule(const cLineSegment&, float t0, float t1) { return t0 <= 1.0f && t1 >= 0.0f; }

inline bool ParamRule(const cLine&, float t0, float, float* t) {
  *t = t0;
  return true;
}
inline bool ParamRule(const cRay&, float t0, float t1, float* t) {
  // A ray starting inside the solid reports where it leaves, because its entry lies behind the
  // origin.
  if (!(t1 >= 0.0f)) return false;
  *t = t0 >= 0.0f ? t0 : t1;
  return true;
}
inline bool ParamRule(const cLineSegment&, float t0, float t1, float* t) {
  // A segment wholly inside crosses no surface and has no parameter to report. From x = -0.5 to
  // 0.5 in a box of half extent 1 the interval is [-0.5, 1.5]: HitRule accepts it, this rejects
  // it. Whatever passes yields a t within [0, 1].
  if (!(t0 <= 1.0f && t1 >= 0.0f) || (t0 < 0.0f && t1 > 1.0f)) return false;
  *t = t0 >= 0.0f ? t0 : t1;
  return true;
}

inline float SquaredDistance(const cVector3& p, const cLine& l) { return SquaredDistanceToLine(p, l); }
inline float SquaredDistance(const cVector3& p, const cRay& l) { return SquaredDistanceToRay(p, l); }
inline float SquaredDistance(const cVector3& p, const cLineSegment& l) { return SquaredDistanceToSegment(p, l); }

// Cores on a primitive already in the solid's frame with the solid at the origin.
template <class L>
bool BoxCore(const L& l, const cVector3& h, float* t0, float* t1) {
  return ClipLineToBox(t0, t1, h, LinearOrigin(l), LinearDirection(l));
}
template <class L>
bool SphereCore(const L& l, float r, float* t0, float* t1) {
  return ClipLineToSphere(t0, t1, r, LinearOrigin(l), LinearDirection(l));
}
template <class L>
bool ConeCore(const L& l, const cAlignedCone& c, float* t0, float* t1) {
  return ClipLineToCone(t0, t1, c, LinearOrigin(l), LinearDirection(l));
}

template <class L>
bool Test(const L& local, bool hit, float t0, float t1) {
  // The flag has to be tested first: after a miss t0 and t1 are still 0, which the rules for rays
  // and segments would accept.
  return hit && HitRule(local, t0, t1);
}
template <class L>
bool TestAt(float* t, const L& local, bool hit, float t0, float t1) {
  return hit && ParamRule(local, t0, t1, t);
}

}  // namespace

// ---------------------------------------------------------------- pair tests

template <class L>
bool LinearIntersects(const L& l, const cAlignedBox& box) {
  float t0 = 0.0f, t1 = 0.0f;
  const L local = Shifted(l, box.mvCenter);
  const bool hit = BoxCore(local, box.mvHalfExtents, &t0, &t1);
  return Test(local, hit, t0, t1);
}

template <class L>
bool LinearIntersects(const L& l, const cOrientedBox& box) {
  float t0 = 0.0f, t1 = 0.0f;
  // The box's centre and rotation form its frame; undoing them leaves an axis-aligned box at the
  // origin.
  const L local = RigidInverse(l, cRigidTransform(box.mvCenter, box.mqRotation));
  const bool hit = BoxCore(local, box.mvHalfExtents, &t0, &t1);
  return Test(local, hit, t0, t1);
}

template <class L>
bool LinearIntersects(const L& l, const cSphere& sphere) {
  // No crossing is needed for a yes or no, so this avoids the square root. It also accepts a
  // zero-length segment inside the sphere, which the parameter form reports as a miss.
  return SquaredDistance(sphere.mvCenter, l) <= sphere.mfRadius * sphere.mfRadius;
}

template <class L>
bool LinearIntersects(const L& l, const cAlignedCone& cone) {
  float t0 = 0.0f, t1 = 0.0f;
  // The cone core reads only the half height and the radius, so the centre has to be removed here.
  const L local = Shifted(l, cone.mvCenter);
  const bool hit = ConeCore(local, cone, &t0, &t1);
  return Test(local, hit, t0, t1);
}

template <class L>
bool LinearIntersects(const L& l, const cOrientedCone& cone) {
  float t0 = 0.0f, t1 = 0.0f;
  const L local = RigidInverse(l, cRigidTransform(cone.mvCenter, cone.mqRotation));
  const bool hit = ConeCore(local, cone, &t0, &t1);
  return Test(local, hit, t0, t1);
}

template <class L>
bool LinearIntersects(const L& l, const cAlignedBox& box, const cTransform& frame) {
  float t0 = 0.0f, t1 = 0.0f;
  const L local = InverseTransformLinear(l, frame);
  const bool hit = BoxCore(local, box.mvHalfExtents, &t0, &t1);
  return Test(local, hit, t0, t1);
}

template <class L>
bool LinearIntersects(const L& l, const cSphere& sphere, const cTransform& frame) {
  const L local = InverseTransformLinear(l, frame);
  // The sphere sits at the frame's origin, so the point measured from is zero, and the radius is
  // compared in the frame's own units.
  return SquaredDistance(cVector3(), local) <= sphere.mfRadius * sphere.mfRadius;
}

template <class L>
bool LinearIntersects(const L& l, const cAlignedCone& cone, const cTransform& frame) {
  float t0 = 0.0f, t1 = 0.0f;
  const L local = InverseTransformLinear(l, frame);
  const bool hit = ConeCore(local, cone, &t0, &t1);
  return Test(local, hit, t0, t1);
}

template <class L>
bool LinearIntersectAt(float* t, const L& l, const cAlignedBox& box) {
  float t0 = 0.0f, t1 = 0.0f;
  const L local = Shifted(l, box.mvCenter);
  const bool hit = BoxCore(local, box.mvHalfExtents, &t0, &t1);
  return TestAt(t, local, hit, t0, t1);
}

template <class L>
bool LinearIntersectAt(float* t, const L& l, const cOrientedBox& box) {
  float t0 = 0.0f, t1 = 0.0f;
  const L local = RigidInverse(l, cRigidTransform(box.mvCenter, box.mqRotation));
  const bool hit = BoxCore(local, box.mvHalfExtents, &t0, &t1);
  return TestAt(t, local, hit, t0, t1);
}

template <class L>
bool LinearIntersectAt(float* t, const L& l, const cSphere& sphere) {
  float t0 = 0.0f, t1 = 0.0f;
  const L local = Shifted(l, sphere.mvCenter);
  // The distance test cannot supply a parameter, so this form solves for the crossings.
  const bool hit = SphereCore(local, sphere.mfRadius, &t0, &t1);
  return TestAt(t, local, hit, t0, t1);
}

template <class L>
bool LinearIntersectAt(float* t, const L& l, const cAlignedCone& cone) {
  float t0 = 0.0f, t1 = 0.0f;
  const L local = Shifted(l, cone.mvCenter);
  const bool hit = ConeCore(local, cone, &t0, &t1);
  return TestAt(t, local, hit, t0, t1);
}

template <class L>
bool LinearIntersectAt(float* t, const L& l, const cOrientedCone& cone) {
  float t0 = 0.0f, t1 = 0.0f;
  const L local = RigidInverse(l, cRigidTransform(cone.mvCenter, cone.mqRotation));
  const bool hit = ConeCore(local, cone, &t0, &t1);
  return TestAt(t, local, hit, t0, t1);
}

template <class L>
bool LinearIntersectAt(float* t, const L& l, const cAlignedBox& box, const cTransform& frame) {
  float t0 = 0.0f, t1 = 0.0f;
  const L local = InverseTransformLinear(l, frame);
  const bool hit = BoxCore(local, box.mvHalfExtents, &t0, &t1);
  // On a miss *t stays unwritten, so a caller may keep an earlier value in it.
  return TestAt(t, local, hit, t0, t1);
}

template <class L>
bool LinearIntersectAt(float* t, const L& l, const cSphere& sphere, const cTransform& frame) {
  float t0 = 0.0f, t1 = 0.0f;
  const L local = InverseTransformLinear(l, frame);
  const bool hit = SphereCore(local, sphere.mfRadius, &t0, &t1);
  return TestAt(t, local, hit, t0, t1);
}

template <class L>
bool LinearIntersectAt(float* t, const L& l, const cAlignedCone& cone, const cTransform& frame) {
  float t0 = 0.0f, t1 = 0.0f;
  const L local = InverseTransformLinear(l, frame);
  const bool hit = ConeCore(local, cone, &t0, &t1);
  return TestAt(t, local, hit, t0, t1);
}

// A new overload of either template needs a line here as well, or callers in other source files
// will not link.
#define JQ_INSTANTIATE_LINEAR_TESTS(L)                                                        \
  template bool LinearIntersects<L>(const L&, const cAlignedBox&);                            \
  template bool LinearIntersects<L>(const L&, const cOrientedBox&);                           \
  template bool LinearIntersects<L>(const L&, const cSphere&);                                \
  template bool LinearIntersects<L>(const L&, const cAlignedCone&);                           \
  template bool LinearIntersects<L>(const L&, const cOrientedCone&);                          \
  template bool LinearIntersects<L>(const L&, const cAlignedBox&, const cTransform&);         \
  template bool LinearIntersects<L>(const L&, const cSphere&, const cTransform&);             \
  template bool LinearIntersects<L>(const L&, const cAlignedCone&, const cTransform&);        \
  template bool LinearIntersectAt<L>(float*, const L&, const cAlignedBox&);                   \
  template bool LinearIntersectAt<L>(float*, const L&, const cOrientedBox&);                  \
  template bool LinearIntersectAt<L>(float*, const L&, const cSphere&);                       \
  template bool LinearIntersectAt<L>(float*, const L&, const cAlignedCone&);                  \
  template bool LinearIntersectAt<L>(float*, const L&, const cOrientedCone&);                 \
  template bool LinearIntersectAt<L>(float*, const L&, const cAlignedBox&, const cTransform&); \
  template bool LinearIntersectAt<L>(float*, const L&, const cSphere&, const cTransform&);     \
  template bool LinearIntersectAt<L>(float*, const L&, const cAlignedCone&, const cTransform&);

// The header only declares the templates, so these three types are the ones other source files can
// use.
JQ_INSTANTIATE_LINEAR_TESTS(cLine)
JQ_INSTANTIATE_LINEAR_TESTS(cRay)
JQ_INSTANTIATE_LINEAR_TESTS(cLineSegment)
