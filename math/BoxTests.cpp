#include "math/BoxTests.h"

namespace {

// Divides each column of m (an axis of a placement) by the scale of that
// axis and moves the scale into the half-extents. An axis scaled to nothing
// has no direction left to divide out; it becomes a unit vector at right
// angles to the others, so that a flat, thin or point box still has every
// separating axis (the half-extent along it is 0 either way).
void MoveScaleIntoHalfExtents(cMatrix3& m, cVector3& half, const cVector3& s) {
  bool lost[3];
  int kept = -1, lostCount = 0;
  for (int j = 0; j < 3; ++j) {
    half[j] *= s[j];
    const float inv = 1.0f / s[j];
    lost[j] = !std::isfinite(inv);
    if (lost[j]) {
      ++lostCount;
      continue;
    }
    kept = j;
    for (int i = 0; i < 3; ++i) m(i, j) *= inv;
  }
  if (lostCount == 0) return;
  auto setColumn = [&m](int j, const cVector3& v) {
    for (int i = 0; i < 3; ++i) m(i, j) = v[i];
  };
  if (lostCount == 3) {
    m = cMatrix3::Identity();
    return;
  }
  if (lostCount == 2) {
    // One axis u left: the other two from the coordinate axis least along it.
    const cVector3 u = m.Column(kept);
    int least = 0;
    for (int i = 1; i < 3; ++i)
      if (std::fabs(u[i]) < std::fabs(u[least])) least = i;
    cVector3 e;
    e[least] = 1.0f;
    const cVector3 v = cVector3::Cross(u, e).Normalized();
    const cVector3 w = cVector3::Cross(u, v).Normalized();
    const int j1 = (kept + 1) % 3, j2 = (kept + 2) % 3;
    setColumn(j1, v);
    setColumn(j2, w);
    return;
  }
  for (int j = 0; j < 3; ++j)
    if (lost[j]) setColumn(j, cVector3::Cross(m.Column((j + 1) % 3), m.Column((j + 2) % 3)).Normalized());
}

}  // namespace

bool OverlapPlacedBoxes(const cVector3& halfA, const cTransform& placementA, const cVector3& halfB,
                        const cTransform& placementB) {
  cVector3 a = halfA, b = halfB;
  cMatrix3 rotA = placementA.mMatrix;
  cMatrix3 rotB = placementB.mMatrix;
  if (placementA.muFlags & cTransform::kScale) MoveScaleIntoHalfExtents(rotA, a, placementA.GetScale());
  if (placementB.muFlags & cTransform::kScale) MoveScaleIntoHalfExtents(rotB, b, placementB.GetScale());
  const cMatrix3 rotBT = rotB.Transpose();
  const cVector3 T = rotBT * (placementA.mvTranslation - placementB.mvTranslation);
  const cMatrix3 R = cMatrix3::Multiply(rotA, rotBT);
  return OverlapBoxesSeparatingAxes(a, b, R, T);
}

bool OverlapBoxesSeparatingAxes(const cVector3& a, const cVector3& b, const cMatrix3& R, const cVector3& T) {
  float absR[9];
  for (int i = 0; i < 9; ++i) absR[i] = std::fabs(R.m[i]) + kMathFloatEpsilon;
  auto AR = [&](int i, int j) { return absR[3 * i + j]; };

  // B's axes.
  for (int i = 0; i < 3; ++i) {
    const float rb = b[i] + a[0] * AR(i, 0) + a[1] * AR(i, 1) + a[2] * AR(i, 2);
    if (std::fabs(T[i]) > rb) return false;
  }
  // A's axes; U is the center distance in A's frame.
  cVector3 U;
  for (int j = 0; j < 3; ++j) {
    U[j] = T[0] * R(0, j) + T[1] * R(1, j) + T[2] * R(2, j);
    const float ra = a[j] + b[0] * AR(0, j) + b[1] * AR(1, j) + b[2] * AR(2, j);
    if (std::fabs(U[j]) > ra) return false;
  }
  // A's axis j cross B's axis k; S(p, q) = R(q, p).
  for (int j = 0; j < 3; ++j) {
    const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
    for (int k = 0; k < 3; ++k) {
      const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
      const float dist = std::fabs(U[j2] * R(k, j1) - U[j1] * R(k, j2));
      const float radii = a[j1] * AR(k, j2) + a[j2] * AR(k, j1) + b[k1] * AR(k2, j) + b[k2] * AR(k1, j);
      if (dist > radii) return false;
    }
  }
  return true;
}

float SquaredDistanceToBox(const cVector3& h, const cVector3& p) {
  float d = 0.0f;
  for (int i = 0; i < 3; ++i) {
    if (p[i] < -h[i]) {
      const float e = p[i] + h[i];
      d += e * e;
    } else if (p[i] > h[i]) {
      const float e = p[i] - h[i];
      d += e * e;
    }
  }
  return d;
}

namespace {

int ClassifyRadius(float r, float s) {
  // Sign bit of (r - s) minus sign bit of (s + r).
  return (std::signbit(r - s) ? 1 : 0) - (std::signbit(s + r) ? 1 : 0);
}

}  // namespace

int ClassifyBoxAgainstPlane(const cPlane& plane, const cVector3& h, const cVector3& center) {
  const cVector3& n = plane.mvNormal;
  const float r = std::fabs(n.x * h.x) + std::fabs(n.y * h.y) + std::fabs(n.z * h.z);
  const float s = cVector3::Dot(n, center) + plane.mfD;
  return ClassifyRadius(r, s);
}

int ClassifyPlacedBoxAgainstPlane(const cPlane& plane, const cVector3& h, const cTransform& placement) {
  const cVector3 n = placement.TransformVectorTransposed(plane.mvNormal);
  const float r = std::fabs(n.x * h.x) + std::fabs(n.y * h.y) + std::fabs(n.z * h.z);
  const float s = cVector3::Dot(plane.mvNormal, placement.mvTranslation) + plane.mfD;
  return ClassifyRadius(r, s);
}
