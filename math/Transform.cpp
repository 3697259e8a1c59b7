/*
 * Applies, inverts and chains two kinds of placement: a quaternion with a translation, and a 3x3
 * matrix with a translation. Both map a point by the linear part first and the translation second,
 * and concatenating applies this one before the other. In the matrix kind, muFlags selects the
 * shortcuts for inverses and scales, so it must stay true to what mMatrix holds.
 */
#include "math/Transform.h"

// ---------------------------------------------------------------- cRigidTransform

void cRigidTransform::TransformPoint(cVector3& p) const {
  mqRotation.RotateVector(p);
  p += mvTranslation;
}

void cRigidTransform::InverseTransformPoint(cVector3& p) const {
  cVector3 t = mvTranslation;
  mqRotation.RotateVectorInverse(p);
  mqRotation.RotateVectorInverse(t);
  p -= t;
}

void cRigidTransform::TransformPlane(cPlane& plane) const {
  mqRotation.RotateVector(plane.mvNormal);
  // The offset needs the normal already rotated: the plane z = 2, with normal (0, 0, 1) and mfD =
  // -2, moved by 3 along z gets mfD = -5.
  plane.mfD -= cVector3::Dot(plane.mvNormal, mvTranslation);
}

void cRigidTransform::Invert() {
  cVector3 t = mvTranslation;
  // The translation is turned back while mqRotation is still the forward rotation; after the
  // conjugate below, the same call would turn it the wrong way.
  mqRotation.RotateVectorInverse(t);
  mvTranslation = -t;
  mqRotation = mqRotation.Conjugate();
}

void cRigidTransform::Concatenate(const cRigidTransform& other) {
  mqRotation.Combine(other.mqRotation);
  other.mqRotation.RotateVector(mvTranslation);
  mvTranslation += other.mvTranslation;
}

cMatrix4 cRigidTransform::ToMatrix4() const {
  const cMatrix3 r = GetMatrix3();
  cMatrix4 m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = r(i, j);
  m(0, 3) = mvTranslation.x, m(1, 3) = mvTranslation.y, m(2, 3) = mvTranslation.z;
  return m;
}

// ---------------------------------------------------------------- cTransform

void cTransform::SetRotation(const cQuaternion& q) {
  mMatrix = q.ToMatrix3();
  muFlags = (muFlags & kTranslation) | kRotation;
}

void cTransform::SetScale(float sx, float sy, float sz) {
  mMatrix = cMatrix3::Scale(sx, sy, sz);
  // Both scale flags are set even for equal factors, so SetScale(2, 2, 2) still takes the general
  // inverse. A former rotation is lost along with its flag.
  muFlags = (muFlags & kTranslation) | kScale | kNonUniformScale;
}

cVector3 cTransform::GetScale() const {
  if (!(muFlags & kScale)) return {1.0f, 1.0f, 1.0f};
  if (muFlags & kNonUniformScale)
    return {mMatrix.Column(0).Length(), mMatrix.Column(1).Length(), mMatrix.Column(2).Length()};
  const float s = mMatrix.Column(0).Length();
  return {s, s, s};
}

// Only the first column is measured, so scales (3, 1, 1) give 3; a caller that may meet unequal
// scales has to check the flags itself.
float cTransform::GetUniformScale() const {
  if (muFlags & kScale) return mMatrix.Column(0).Length();
  return 1.0f;
}

cMatrix3 cTransform::GetInverseMatrix() const {
  if ((muFlags & 0x1E) == 0) return mMatrix;
  if (!(muFlags & kGeneral) && !(muFlags & kScale)) return mMatrix.Transpose();
  if (!(muFlags & kGeneral) && !(muFlags & kNonUniformScale)) {
    const float s = GetUniformScale();
    // A scale of 0 leaves a singular matrix: its inverse is the zero matrix,
    // as on the general path, rather than 0 times infinity.
    if (s * s == 0.0f) return cMatrix3::Zero();
    // For M = s R the inverse is R^T / s, which is M^T / s^2: at s = 2 the transpose carries a
    // factor 2, and 2 / 4 leaves the needed 1 / 2.
    const float inv = 1.0f / (s * s);
    cMatrix3 r = mMatrix.Transpose();
    for (float& e : r.m) e *= inv;
    return r;
  }
  return mMatrix.Invert();
}

cVector3 cTransform::InverseTransformPoint(const cVector3& p) const {
  if ((muFlags & 0x1E) == 0) return p - mvTranslation;
  if (muFlags & (kScale | kGeneral)) {
    const cMatrix3 g = GetInverseMatrix();
    return g * p - g * mvTranslation;
  }
  return mMatrix.TransposeTimes(p) - mMatrix.TransposeTimes(mvTranslation);
}

cVector3 cTransform::InverseTransformVector(const cVector3& v) const {
  if ((muFlags & 0x1E) == 0) return v;
  if (muFlags & (kScale | kGeneral)) return GetInverseMatrix() * v;
  return mMatrix.TransposeTimes(v);
}

cPlane cTransform::TransformPlane(const cPlane& plane) const {
  const cMatrix3 g = GetInverseMatrix();
  cPlane r;
  // Normals go through the inverse transpose to stay perpendicular under unequal scales. The
  // result is not renormalized: scaling the plane z = 2 by 2 gives normal (0, 0, 0.5) and mfD =
  // -2, which is z = 4.
  r.mvNormal = g.TransposeTimes(plane.mvNormal);
  r.mfD = plane.mfD - cVector3::Dot(r.mvNormal, mvTranslation);
  return r;
}

void cTransform::Invert() {
  mMatrix = GetInverseMatrix();
  // This relies on mMatrix already being the inverse, so the two assignments cannot be swapped.
  mvTranslation = mMatrix * (-mvTranslation);
}

void cTransform::Concatenate(const cTransform& other) {
  // Flags only accumulate, so a product that happens to cancel to identity still takes the longer
  // paths.
  muFlags |= other.muFlags;
  mMatrix = cMatrix3::Multiply(mMatrix, other.mMatrix);
  mvTranslation = other.mMatrix * mvTranslation + other.mvTranslation;
}

void cTransform::ConcatenateRigid(const cRigidTransform& r) {
  muFlags |= kTranslation | kRotation;
  const cMatrix3 rm = r.GetMatrix3();
  mMatrix = cMatrix3::Multiply(mMatrix, rm);
  mvTranslation = rm * mvTranslation + r.mvTranslation;
}

cMatrix4 cTransform::ToMatrix4() const {
  cMatrix4 m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = mMatrix(i, j);
  m(0, 3) = mvTranslation.x, m(1, 3) = mvTranslation.y, m(2, 3) = mvTranslation.z;
  return m;
}
