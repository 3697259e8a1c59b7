#include "math/TriangleTests.h"

#include <cmath>
#include <utility>

namespace {

inline float MaxAbs(const cVector3& v) { return std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z))); }

// Rounding of a cross product of float edges and of its dot product with a
// third difference, relative to their sizes: a result below it carries no
// sign. Shared vertices and collinear vertices land there, not at zero.
constexpr float kNoiseScale = 32.0f * kMathFloatEpsilon;

// The normal of two edges is zero up to rounding: the triangle is degenerate
// (collinear vertices that float rounding has not made exactly collinear).
inline bool NormalIsNoise(const cVector3& n, const cVector3& ea, const cVector3& eb) {
  return MaxAbs(n) <= kNoiseScale * MaxAbs(ea) * MaxAbs(eb);
}

// A signed distance n . (p - q) of a vertex from a plane through q with
// normal n = ea x eb, flushed to 0 within the coplanar epsilon or within
// rounding, so that a vertex lying on the plane (a shared vertex, a
// coplanar neighbour) counts as on it.
inline float PlaneDistance(const cVector3& n, const cVector3& ea, const cVector3& eb, const cVector3& p,
                           const cVector3& q) {
  const cVector3 r = p - q;
  const float d = cVector3::Dot(n, r);
  const float noise = kNoiseScale * MaxAbs(ea) * MaxAbs(eb) * MaxAbs(r);
  return std::fabs(d) <= kMathParallelEpsilon || std::fabs(d) <= noise ? 0.0f : d;
}

// The distances of one triangle's vertices scaled by a power of two (exact)
// so that the largest is near 1. Their signs, their ratios and the overlap of
// the intervals below do not change, and the products of four distances in
// the division-free intervals neither overflow for large triangles nor
// underflow for small ones.
inline void Normalize(float& d0, float& d1, float& d2) {
  const float m = std::fmax(std::fabs(d0), std::fmax(std::fabs(d1), std::fabs(d2)));
  if (m == 0.0f || !std::isfinite(m)) return;
  int e;
  std::frexp(m, &e);
  d0 = std::ldexp(d0, -e), d1 = std::ldexp(d1, -e), d2 = std::ldexp(d2, -e);
}

// Division-free interval of one triangle on the projection axis. Returns false
// when all three distances are zero (coplanar triangles).
bool ComputeIntervals(float vv0, float vv1, float vv2, float d0, float d1, float d2, float d0d1, float d0d2,
                      float& a, float& b, float& c, float& x0, float& x1) {
  if (d0d1 > 0.0f) {
    a = vv2, b = (vv0 - vv2) * d2, c = (vv1 - vv2) * d2, x0 = d2 - d0, x1 = d2 - d1;
  } else if (d0d2 > 0.0f) {
    a = vv1, b = (vv0 - vv1) * d1, c = (vv2 - vv1) * d1, x0 = d1 - d0, x1 = d1 - d2;
  } else if (d1 * d2 > 0.0f || d0 != 0.0f) {
    a = vv0, b = (vv1 - vv0) * d0, c = (vv2 - vv0) * d0, x0 = d0 - d1, x1 = d0 - d2;
  } else if (d1 != 0.0f) {
    a = vv1, b = (vv0 - vv1) * d1, c = (vv2 - vv1) * d1, x0 = d1 - d0, x1 = d1 - d2;
  } else if (d2 != 0.0f) {
    a = vv2, b = (vv0 - vv2) * d2, c = (vv1 - vv2) * d2, x0 = d2 - d0, x1 = d2 - d1;
  } else {
    return false;
  }
  return true;
}

// Two-dimensional edge-edge test: edge (v0, v0 + (ax, ay)) against (u0, u1).
bool EdgeEdge(float ax, float ay, const cVector3& v0, const cVector3& u0, const cVector3& u1, int i, int j) {
  const float bx = u0[i] - u1[i], by = u0[j] - u1[j];
  const float cx = v0[i] - u0[i], cy = v0[j] - u0[j];
  const float f = ay * bx - ax * by;
  const float d = by * cx - bx * cy;
  if ((f > 0.0f && d >= 0.0f && d <= f) || (f < 0.0f && d <= 0.0f && d >= f)) {
    const float e = ax * cy - ay * cx;
    if (f > 0.0f) {
      if (e >= 0.0f && e <= f) return true;
    } else {
      if (e <= 0.0f && e >= f) return true;
    }
  }
  return false;
}

}  // namespace

bool PointInProjectedTriangle(const cVector3& p, const cTriangle& t, int i, int j) {
  const cVector3 &u0 = t.v[0], &u1 = t.v[1], &u2 = t.v[2];
  float a = u1[j] - u0[j], b = -(u1[i] - u0[i]), c = -a * u0[i] - b * u0[j];
  const float d0 = a * p[i] + b * p[j] + c;
  a = u2[j] - u1[j], b = -(u2[i] - u1[i]), c = -a * u1[i] - b * u1[j];
  const float d1 = a * p[i] + b * p[j] + c;
  a = u0[j] - u2[j], b = -(u0[i] - u2[i]), c = -a * u2[i] - b * u2[j];
  const float d2 = a * p[i] + b * p[j] + c;
  return d0 * d1 > 0.0f && d0 * d2 > 0.0f;
}

bool IntersectTrianglesCoplanar(const cTriangle& a, const cTriangle& b) {
  cVector3 n = cVector3::Cross(a.v[1] - a.v[0], a.v[2] - a.v[0]);
  // A degenerate first triangle (a point or a segment) has no normal to pick
  // the projection plane by; the second triangle's plane is the common one.
  if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f) n = cVector3::Cross(b.v[1] - b.v[0], b.v[2] - b.v[0]);
  const float nx = std::fabs(n.x), ny = std::fabs(n.y), nz = std::fabs(n.z);
  int dropped = 0;
  if (ny > nx) dropped = 1;
  if (nz > (dropped == 0 ? nx : ny)) dropped = 2;
  const int i = (dropped + 1) % 3, j = (dropped + 2) % 3;
  for (int eb = 0; eb < 3; ++eb) {
    const cVector3& b0 = b.v[eb];
    const cVector3& b1 = b.v[(eb + 1) % 3];
    const float ax = b1[i] - b0[i], ay = b1[j] - b0[j];
    for (int ea = 0; ea < 3; ++ea)
      if (EdgeEdge(ax, ay, b0, a.v[ea], a.v[(ea + 1) % 3], i, j)) return true;
  }
  return PointInProjectedTriangle(b.v[0], a, i, j) || PointInProjectedTriangle(a.v[0], b, i, j);
}

namespace {

// The point p, in the plane of `t` (normal n), lies on t, edges and vertices
// included (up to the rounding of the edge functions).
bool PointOnTriangle(const cVector3& p, const cTriangle& t, const cVector3& n) {
  const float nx = std::fabs(n.x), ny = std::fabs(n.y), nz = std::fabs(n.z);
  int dropped = 0;
  if (ny > nx) dropped = 1;
  if (nz > (dropped == 0 ? nx : ny)) dropped = 2;
  const int i = (dropped + 1) % 3, j = (dropped + 2) % 3;
  bool below = false, above = false;
  for (int k = 0; k < 3; ++k) {
    const cVector3& a = t.v[k];
    const cVector3& b = t.v[(k + 1) % 3];
    const float f1 = (b[i] - a[i]) * (p[j] - a[j]), f2 = (b[j] - a[j]) * (p[i] - a[i]);
    const float e = f1 - f2;
    const float noise = kNoiseScale * (std::fabs(f1) + std::fabs(f2));
    if (e < -noise) below = true;
    if (e > noise) above = true;
  }
  return !(below && above);
}

// A degenerate triangle `s` (a segment or a point) against a proper triangle
// `t` whose plane (normal n) it crosses or touches: sd are the signed
// distances of s's vertices from that plane, not all 0 and not all strictly
// on one side. They meet when the point where s meets the plane lies on t.
bool DegenerateMeetsTriangle(const cTriangle& s, const float sd[3], const cTriangle& t, const cVector3& n) {
  for (int k = 0; k < 3; ++k) {
    if (sd[k] == 0.0f && PointOnTriangle(s.v[k], t, n)) return true;
    const int m = (k + 1) % 3;
    if ((sd[k] < 0.0f && sd[m] > 0.0f) || (sd[k] > 0.0f && sd[m] < 0.0f)) {
      const cVector3 x = s.v[k] + (s.v[m] - s.v[k]) * (sd[k] / (sd[k] - sd[m]));
      if (PointOnTriangle(x, t, n)) return true;
    }
  }
  return false;
}

// The two vertices of a degenerate triangle farthest apart: the segment (or
// point) it is.
void SegmentOf(const cTriangle& t, cVector3* p, cVector3* q) {
  float best = -1.0f;
  for (int k = 0; k < 3; ++k) {
    const cVector3 d = t.v[(k + 1) % 3] - t.v[k];
    const float l = cVector3::Dot(d, d);
    if (l > best) best = l, *p = t.v[k], *q = t.v[(k + 1) % 3];
  }
}

// Two degenerate triangles meet when their segments come within rounding of
// each other (closest points of two segments, clamped to both).
bool DegeneratesMeet(const cTriangle& a, const cTriangle& b) {
  cVector3 p0, p1, q0, q1;
  SegmentOf(a, &p0, &p1);
  SegmentOf(b, &q0, &q1);
  const cVector3 d1 = p1 - p0, d2 = q1 - q0, r = p0 - q0;
  const float aa = cVector3::Dot(d1, d1), ee = cVector3::Dot(d2, d2), f = cVector3::Dot(d2, r);
  float s = 0.0f, t = 0.0f;
  auto clamp01 = [](float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); };
  if (aa > 0.0f || ee > 0.0f) {
    if (aa == 0.0f) {
      t = clamp01(f / ee);
    } else {
      const float c = cVector3::Dot(d1, r);
      if (ee == 0.0f) {
        s = clamp01(-c / aa);
      } else {
        const float bb = cVector3::Dot(d1, d2), den = aa * ee - bb * bb;
        s = den > 0.0f ? clamp01((bb * f - c * ee) / den) : 0.0f;
        t = (bb * s + f) / ee;
        if (t < 0.0f) {
          t = 0.0f, s = clamp01(-c / aa);
        } else if (t > 1.0f) {
          t = 1.0f, s = clamp01((bb - c) / aa);
        }
      }
    }
  }
  const cVector3 gap = (p0 + d1 * s) - (q0 + d2 * t);
  const float tol = kNoiseScale * (MaxAbs(d1) + MaxAbs(d2) + MaxAbs(r));
  return MaxAbs(gap) <= tol;
}

}  // namespace

bool IntersectTriangles(const cTriangle& A, const cTriangle& B) {
  // Plane of A; signed distances of B's vertices. A degenerate triangle (a
  // point or a segment: its normal zero up to rounding) has no plane, and
  // the distances from it are all 0.
  const cVector3 a1 = A.v[1] - A.v[2], a0 = A.v[0] - A.v[2];
  const cVector3 nA = cVector3::Cross(a1, a0);
  const bool flatA = NormalIsNoise(nA, a1, a0);
  float du0 = flatA ? 0.0f : PlaneDistance(nA, a1, a0, B.v[0], A.v[2]);
  float du1 = flatA ? 0.0f : PlaneDistance(nA, a1, a0, B.v[1], A.v[2]);
  float du2 = flatA ? 0.0f : PlaneDistance(nA, a1, a0, B.v[2], A.v[2]);
  Normalize(du0, du1, du2);
  const float du0du1 = du0 * du1, du0du2 = du0 * du2;
  if (du0du1 > 0.0f && du0du2 > 0.0f) return false;

  const cVector3 b1 = B.v[1] - B.v[2], b0 = B.v[0] - B.v[2];
  const cVector3 nB = cVector3::Cross(b1, b0);
  const bool flatB = NormalIsNoise(nB, b1, b0);
  float dv0 = flatB ? 0.0f : PlaneDistance(nB, b1, b0, A.v[0], B.v[2]);
  float dv1 = flatB ? 0.0f : PlaneDistance(nB, b1, b0, A.v[1], B.v[2]);
  float dv2 = flatB ? 0.0f : PlaneDistance(nB, b1, b0, A.v[2], B.v[2]);
  Normalize(dv0, dv1, dv2);
  const float dv0dv1 = dv0 * dv1, dv0dv2 = dv0 * dv2;
  if (dv0dv1 > 0.0f && dv0dv2 > 0.0f) return false;

  // Degenerate triangles: the projections of the coplanar branch would
  // compare a segment with the other triangle as if it lay in a common plane.
  // A segment crossing the other's plane meets the triangle only where it
  // crosses the plane; two segments meet where they come together.
  if (flatA && flatB) return DegeneratesMeet(A, B);
  if (flatA != flatB) {
    const float dA[3] = {dv0, dv1, dv2}, dB[3] = {du0, du1, du2};
    if (flatA && (dv0 != 0.0f || dv1 != 0.0f || dv2 != 0.0f)) return DegenerateMeetsTriangle(A, dA, B, nB);
    if (flatB && (du0 != 0.0f || du1 != 0.0f || du2 != 0.0f)) return DegenerateMeetsTriangle(B, dB, A, nA);
  }

  const cVector3 D = cVector3::Cross(nA, nB);
  int index = 0;
  float best = std::fabs(D.x);
  if (std::fabs(D.y) > best) best = std::fabs(D.y), index = 1;
  if (std::fabs(D.z) > best) index = 2;

  // The projections are taken relative to A's first vertex (the overlap of
  // the two intervals does not depend on the origin), so that their rounding
  // follows the size of the triangles rather than their distance from the
  // origin.
  const float ref = A.v[0][index];
  float a, b, c, x0, x1, d, e, f, y0, y1;
  if (!ComputeIntervals(0.0f, A.v[1][index] - ref, A.v[2][index] - ref, dv0, dv1, dv2, dv0dv1, dv0dv2, a, b, c, x0,
                        x1))
    return IntersectTrianglesCoplanar(A, B);
  if (!ComputeIntervals(B.v[0][index] - ref, B.v[1][index] - ref, B.v[2][index] - ref, du0, du1, du2, du0du1,
                        du0du2, d, e, f, y0, y1))
    return IntersectTrianglesCoplanar(A, B);

  const float xx = x0 * x1, yy = y0 * y1, xxyy = xx * yy;
  float tmp = a * xxyy;
  float i1a = tmp + b * x1 * yy, i1b = tmp + c * x0 * yy;
  const float m1 = std::fabs(tmp) + std::fabs(b * x1 * yy) + std::fabs(c * x0 * yy);
  tmp = d * xxyy;
  float i2a = tmp + e * xx * y1, i2b = tmp + f * xx * y0;
  const float m2 = std::fabs(tmp) + std::fabs(e * xx * y1) + std::fabs(f * xx * y0);
  if (i1a > i1b) std::swap(i1a, i1b);
  if (i2a > i2b) std::swap(i2a, i2b);
  const float lo = i1a > i2a ? i1a : i2a;
  const float hi = i1b < i2b ? i1b : i2b;
  // Touching counts: intervals that meet in one point (a shared vertex, a
  // vertex lying on the other triangle) are computed along different paths,
  // and their common end may differ by the rounding of those terms.
  return lo <= hi + 8.0f * kMathFloatEpsilon * (m1 + m2);
}

bool OverlapTriangleBox(const cTriangle& t, const cVector3& h) {
  const cVector3 &v0 = t.v[0], &v1 = t.v[1], &v2 = t.v[2];
  const cVector3 e0 = v1 - v0, e1 = v2 - v1, e2 = v0 - v2;

  auto sep = [](float p0, float p1, float rad) {
    const float mn = p0 < p1 ? p0 : p1, mx = p0 < p1 ? p1 : p0;
    return mn > rad || mx < -rad;
  };
  // Edge x box-axis; only the two distinct vertex projections are computed.
  auto X = [&](const cVector3& e, const cVector3& pa, const cVector3& pb) {
    const float fa = std::fabs(e.z), fb = std::fabs(e.y);
    return sep(e.z * pa.y - e.y * pa.z, e.z * pb.y - e.y * pb.z, fa * h.y + fb * h.z);
  };
  auto Y = [&](const cVector3& e, const cVector3& pa, const cVector3& pb) {
    const float fa = std::fabs(e.z), fb = std::fabs(e.x);
    return sep(-e.z * pa.x + e.x * pa.z, -e.z * pb.x + e.x * pb.z, fa * h.x + fb * h.z);
  };
  auto Z = [&](const cVector3& e, const cVector3& pa, const cVector3& pb) {
    const float fa = std::fabs(e.y), fb = std::fabs(e.x);
    return sep(e.y * pa.x - e.x * pa.y, e.y * pb.x - e.x * pb.y, fa * h.x + fb * h.y);
  };
  if (X(e0, v0, v2) || Y(e0, v0, v2) || Z(e0, v1, v2)) return false;
  if (X(e1, v0, v2) || Y(e1, v0, v2) || Z(e1, v0, v1)) return false;
  if (X(e2, v0, v1) || Y(e2, v0, v1) || Z(e2, v1, v2)) return false;

  for (int q = 0; q < 3; ++q) {
    float mn = v0[q], mx = v0[q];
    if (v1[q] < mn) mn = v1[q];
    if (v1[q] > mx) mx = v1[q];
    if (v2[q] < mn) mn = v2[q];
    if (v2[q] > mx) mx = v2[q];
    if (mn > h[q] || mx < -h[q]) return false;
  }

  // The plane of a degenerate triangle (its normal zero up to rounding) is
  // no plane: the axes above have settled it as the segment it is.
  const cVector3 n = cVector3::Cross(v0 - v2, v1 - v2);
  if (NormalIsNoise(n, v0 - v2, v1 - v2)) return true;
  const float d = -cVector3::Dot(n, v2);
  cVector3 vmin;
  for (int q = 0; q < 3; ++q) vmin[q] = n[q] > 0.0f ? -h[q] : h[q];
  const cVector3 vmax = -vmin;
  return cVector3::Dot(n, vmin) + d <= 0.0f && cVector3::Dot(n, vmax) + d >= 0.0f;
}

bool IntersectLineTriangleRaw(float* t, const cVector3& edge1, const cVector3& edge2, const cVector3& s,
                              const cVector3& direction) {
  const cVector3 p = cVector3::Cross(direction, edge2);
  const float det = cVector3::Dot(edge1, p);
  if (std::fabs(det) <= kMathParallelEpsilon) return false;
  // A determinant within its own rounding carries no sign and gives a
  // crossing anywhere on the line: the line is parallel to the plane, or the
  // triangle degenerate (collinear vertices that rounding has not made
  // exactly collinear), and neither is ever hit.
  if (std::fabs(det) <= kNoiseScale * MaxAbs(direction) * MaxAbs(edge1) * MaxAbs(edge2)) return false;
  const float u = cVector3::Dot(s, p);
  if (det > 0.0f) {
    if (u < 0.0f || u > det) return false;
  } else {
    if (u > 0.0f || u < det) return false;
  }
  const cVector3 q = cVector3::Cross(s, edge1);
  const float v = cVector3::Dot(direction, q);
  if (det > 0.0f) {
    if (!(v >= 0.0f && u + v <= det)) return false;
  } else {
    if (!(v <= 0.0f && u + v >= det)) return false;
  }
  *t = cVector3::Dot(edge2, q) / det;
  return true;
}

namespace {

inline bool RawOf(float* t, const cTriangle& tri, const cVector3& origin, const cVector3& direction) {
  return IntersectLineTriangleRaw(t, tri.v[1] - tri.v[0], tri.v[2] - tri.v[0], origin - tri.v[0], direction);
}

}  // namespace

bool IntersectLineTriangle(const cTriangle& tri, const cVector3& origin, const cVector3& direction) {
  float t;
  return RawOf(&t, tri, origin, direction);
}

bool IntersectRayTriangle(const cTriangle& tri, const cVector3& origin, const cVector3& direction) {
  float t;
  return RawOf(&t, tri, origin, direction) && t >= 0.0f;
}

bool IntersectSegmentTriangle(const cTriangle& tri, const cVector3& start, const cVector3& end) {
  float t;
  return RawOf(&t, tri, start, end - start) && t >= 0.0f && t <= 1.0f;
}

bool IntersectLineTriangleAt(float* t, const cTriangle& tri, const cVector3& origin, const cVector3& direction) {
  return RawOf(t, tri, origin, direction);
}

void GetTriangleBounds(const cTriangle& tri, cBoundingBox* out) {
  out->mvMin = out->mvMax = tri.v[0];
  out->ExtendByPoint(tri.v[1]);
  out->ExtendByPoint(tri.v[2]);
}
