#pragma once
// Placement types: the rigid transform (translation after a rotation
// quaternion) and the general transform (3x3 matrix, translation and a flag
// word that records what the matrix holds, so inverses take cheap paths).
#include "math/MathTypes.h"

// A plane (n, d): the signed value of a point p is n.p + d; the positive side
// is the one the normal points to. The normal need not be of unit length.
struct cPlane {
  cVector3 mvNormal;
  float mfD = 0.0f;

  float SignedValue(const cVector3& p) const { return cVector3::Dot(mvNormal, p) + mfD; }
};

class cRigidTransform {
 public:
  cVector3 mvTranslation;
  cQuaternion mqRotation;

  cRigidTransform() = default;
  cRigidTransform(const cVector3& t, const cQuaternion& q) : mvTranslation(t), mqRotation(q) {}

  // p <- R(q) p + t.
  void TransformPoint(cVector3& p) const;
  // p <- R(q)^T p - R(q)^T t.
  void InverseTransformPoint(cVector3& p) const;
  void RotateVector(cVector3& v) const { mqRotation.RotateVector(v); }
  // v <- R(q)^T v.
  void RotateVectorInverse(cVector3& v) const { mqRotation.RotateVectorInverse(v); }
  // n <- R(q) n; d <- d - n.t.
  void TransformPlane(cPlane& plane) const;
  // q <- conjugate; t <- -(R(q)^T t).
  void Invert();
  // this <- other after this.
  void Concatenate(const cRigidTransform& other);
  cMatrix3 GetMatrix3() const { return mqRotation.ToMatrix3(); }
  cMatrix4 ToMatrix4() const;
};

class cTransform {
 public:
  enum : uint32 {
    kTranslation = 0x01,
    kRotation = 0x02,
    kScale = 0x04,
    kNonUniformScale = 0x08,
    kGeneral = 0x10,
  };

  uint32 muFlags = 0;
  cMatrix3 mMatrix;
  cVector3 mvTranslation;

  cTransform() = default;
  cTransform(uint32 flags, const cMatrix3& m, const cVector3& t) : muFlags(flags), mMatrix(m), mvTranslation(t) {}

  // The center frame of a primitive: flags 0x01, identity matrix, the center.
  static cTransform CenterFrame(const cVector3& center) { return {kTranslation, cMatrix3::Identity(), center}; }
  // Center and rotation: flags 0x03.
  static cTransform RotationFrame(const cVector3& center, const cQuaternion& q) {
    cTransform t = CenterFrame(center);
    t.SetRotation(q);
    return t;
  }
  // T with its translation replaced by T applied to `center`, bit 0 set.
  cTransform ComposedWithCenter(const cVector3& center) const {
    return {muFlags | kTranslation, mMatrix, TransformPoint(center)};
  }

  // M p + t, whatever the flags say.
  cVector3 TransformPoint(const cVector3& p) const { return mMatrix * p + mvTranslation; }
  cVector3 TransformVector(const cVector3& v) const { return mMatrix * v; }
  cVector3 TransformVectorTransposed(const cVector3& v) const { return mMatrix.TransposeTimes(v); }

  // M <- R(q); flags <- (flags & 0x01) | 0x02.
  void SetRotation(const cQuaternion& q);
  // M <- diag(sx, sy, sz); flags <- (flags & 0x01) | 0x0C, also for equal factors.
  void SetScale(float sx, float sy, float sz);
  cVector3 GetScale() const;
  float GetUniformScale() const;
  // M^-1 by the cheapest path the flags allow.
  cMatrix3 GetInverseMatrix() const;
  cVector3 InverseTransformPoint(const cVector3& p) const;
  cVector3 InverseTransformVector(const cVector3& v) const;
  // n' = M^-T n, d' = d - n'.t; n' is not renormalised.
  cPlane TransformPlane(const cPlane& plane) const;
  // M <- M^-1, t <- -(M^-1 t); flags unchanged.
  void Invert();
  // this <- other after this.
  void Concatenate(const cTransform& other);
  // this <- r after this.
  void ConcatenateRigid(const cRigidTransform& r);
  cMatrix4 ToMatrix4() const;
};
