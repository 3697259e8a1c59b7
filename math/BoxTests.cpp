#include "math/BoxTests.h"

bool OverlapPlacedBoxes(const cVector3& halfA, const cTransform& placementA, const cVector3& halfB,
                        const cTransform& placementB) {
  cVector3 a = halfA, b = halfB;
  cMatrix3 rotA = placementA.mMatrix;
  cMatrix3 rotBT = placementB.mMatrix.Transpose();
  if (placementA.muFlags & cTransform::kScale) {
    const cVector3 s = placementA.GetScale();
    for (int j = 0; j < 3; ++j) {
      a[j] *= s[j];
      const float inv = 1.0f / s[j];
      for (int i = 0; i < 3; ++i) rotA(i, j) *= inv;
    }
  }
  if (placementB.muFlags & cTransform::kScale) {
    const cVector3 s = placementB.GetScale();
    for (int j = 0; j < 3; ++j) {
      b[j] *= s[j];
      const float inv = 1.0f / s[j];
      for (int c = 0; c < 3; ++c) rotBT(j, c) *= inv;
    }
  }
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
