/*
 * Computes, for spheres, cones and boxes, the sphere overlap tests, the enclosing box, and the
 * support point, which is the farthest point of the shape along a direction. Placed queries first
 * fold the center, and an oriented shape's rotation, into one frame, then work on a shape centered
 * on the origin. The local support helpers therefore leave the center out, and it must be added
 * exactly once, by the frame or by the unplaced caller.
 */
#include "math/SolidVolumes.h"

#include "math/BoxTests.h"
#include "math/MeshVolume.h"

// ---------------------------------------------------------------- pair tests

bool SphereTouchesSphere(float r1, const cTransform& f1, float r2, const cTransform& f2) {
  // Squares are compared to save a root, and touching counts as a hit: radii 1 and 2 under scales
  // 2 and 1 give s = 4, so centers exactly 4 apart pass with 16 <= 16.
  const float s = f1.GetUniformScale() * r1 + f2.GetUniformScale() * r2;
  return (f1.mvTranslation - f2.mvTranslation).SquaredLength() <= s * s;
}

bool SphereTouchesBox(float radius, const cTransform& sphereFrame, const cVector3& halfExtents,
                      const cTransform& boxFrame) {
  const cVector3 q = boxFrame.InverseTransformPoint(sphereFrame.mvTranslation);
  const float s = sphereFrame.GetUniformScale();
  if ((boxFrame.muFlags & (cTransform::kNonUniformScale | cTransform::kGeneral)) == cTransform::kNonUniformScale) {
    // A box scaled along its own axes: measure the gap in the common frame,
    // with the scale of each axis moved into the half-extents and the
    // center's coordinates. One overall factor would shrink the gaps along
    // the less stretched axes and miss spheres that touch the box.
    const cVector3 scale = boxFrame.GetScale();
    // For a box at the origin with half-extents of 1 and a y scale of 4, a center at y = 5 has q.y
    // = 1.25. Scaling back gives h.y = 4 and qs.y = 5, a gap of 1, so a sphere of radius 1 just
    // touches.
    const cVector3 h(halfExtents.x * scale.x, halfExtents.y * scale.y, halfExtents.z * scale.z);
    const cVector3 qs(q.x * scale.x, q.y * scale.y, q.z * scale.z);
    return SquaredDistanceToBox(h, qs) <= s * s * radius * radius;
  }
  // d2 is in the box's unscaled units, hence the sp squared below: a local gap of 2 under a box
  // scale of 3 is 6 in the common frame, 4 * 9 = 36 squared.
  const float d2 = SquaredDistanceToBox(halfExtents, q);
  const float sp = boxFrame.GetUniformScale();
  return d2 * sp * sp <= s * s * radius * radius;
}

// ---------------------------------------------------------------- support points

cVector3 SphereLocalSupport(float radius, const cVector3& d) {
  // d need not be unit length: radius 2 and d = (0, 3, 4) give (0, 1.2, 1.6). A direction too
  // short to divide by still gets a surface point, on the +x side.
  const float n = d.Length();
  if (n <= kMathParallelEpsilon) return {radius, 0.0f, 0.0f};
  return d * (radius / n);
}

cVector3 ConeLocalSupport(float r, float h, const cVector3& d) {
  const float sigma2 = d.x * d.x + d.y * d.y;
  const float height = 2.0f * h;
  const float dz2 = d.z * d.z;
  const float rhs = (dz2 + sigma2) * (r * r) / (r * r + height * height);
  if (d.z > 0.0f && dz2 > rhs) return {0.0f, 0.0f, h};
  // Looking almost straight down, or along a zero vector, no rim point stands out; the base center
  // avoids dividing by a sigma near zero.
  if (std::fabs(sigma2) <= 1.421085629491018e-20f) return {0.0f, 0.0f, -h};
  const float sigma = std::sqrt(sigma2);
  return {r * d.x / sigma, r * d.y / sigma, -h};
}

// A zero component takes the positive side, so the answer is a corner even when a whole face or
// edge ties: h = (1, 2, 3) and d = (-1, 0, 5) give (-1, 2, 3).
cVector3 BoxLocalSupport(const cVector3& h, const cVector3& d) {
  return {d.x >= 0.0f ? h.x : -h.x, d.y >= 0.0f ? h.y : -h.y, d.z >= 0.0f ? h.z : -h.z};
}

namespace {

// F applied to the local support of F^T d.
template <class tLocal>
cVector3 PlacedSupport(const cTransform& f, const cVector3& d, tLocal local) {
  // The transpose, not the inverse, is needed: d . (M x) equals (M^T d) . x, so the local winner
  // stays the winner under scale too. Translation shifts all points alike and cannot change the
  // choice.
  return f.TransformPoint(local(f.TransformVectorTransposed(d)));
}

// Rigid frame of a center under (t, q): (R(q) c + t, q).
cRigidTransform RigidCenter(const cVector3& c, const cRigidTransform& r) {
  cVector3 p = c;
  r.TransformPoint(p);
  return {p, r.mqRotation};
}

// G applied to the local support of G's inverse rotation of d.
template <class tLocal>
cVector3 RigidSupport(const cRigidTransform& g, const cVector3& d, tLocal local) {
  cVector3 dl = d;
  g.RotateVectorInverse(dl);
  cVector3 p = local(dl);
  g.TransformPoint(p);
  return p;
}

}  // namespace

// The casts come before the conversion to void*, because a base may sit at another address than
// the object. The caller must cast back to exactly the type the ID names; an unknown ID yields
// null.
void* AnswerConvexInterface(cIConvexVolume* self, void* classPointer, uint32 classID, uint32 iid) {
  if (iid == kIIDJQUnknown) return static_cast<cIJQUnknown*>(self);
  if (iid == kIIDBoundingVolume) return static_cast<cIBoundingVolume*>(self);
  if (iid == kIIDSolidVolume) return static_cast<cISolidVolume*>(self);
  if (iid == kIIDConvexVolume) return self;
  if (iid == classID) return classPointer;
  return nullptr;
}

namespace {

cBoundingBox LocalConeBox(const cAlignedCone& c) {
  return {{-c.mfRadius, -c.mfRadius, -c.mfHalfHeight}, {c.mfRadius, c.mfRadius, c.mfHalfHeight}};
}

}  // namespace

// ---------------------------------------------------------------- sphere

void cSphereVolume::GetBounds(cBoundingBox* out, const cTransform& p) {
  const cTransform f = Frame(p);
  const float r = mRecord.mfRadius;
  // The cube around the sphere goes through the whole frame here, because the single factor used
  // below is read from the matrix's first column only.
  if (f.muFlags & 0x18) {
    cBoundingBox cube({-r, -r, -r}, {r, r, r});
    cube.Transform(f);
    *out = cube;
    return;
  }
  // Rotation leaves a sphere unchanged, so center and scaled radius are enough: radius 2, scale 3
  // and center (10, 0, 0) span (4, -6, -6) to (16, 6, 6).
  const float sr = f.GetUniformScale() * r;
  const cVector3 e(sr, sr, sr);
  *out = {f.mvTranslation - e, f.mvTranslation + e};
}

void cSphereVolume::GetBounds(cBoundingBox* out, const cRigidTransform& rt) {
  const cVector3 c = RigidCenter(mRecord.mvCenter, rt).mvTranslation;
  const float r = mRecord.mfRadius;
  *out = {c - cVector3(r, r, r), c + cVector3(r, r, r)};
}

void cSphereVolume::GetBounds(cBoundingBox* out) {
  const float r = mRecord.mfRadius;
  *out = {mRecord.mvCenter - cVector3(r, r, r), mRecord.mvCenter + cVector3(r, r, r)};
}

void cSphereVolume::GetSupportPoint(cVector3* out, const cTransform& p, const cVector3& d) {
  const float r = mRecord.mfRadius;
  *out = PlacedSupport(Frame(p), d, [r](const cVector3& v) { return SphereLocalSupport(r, v); });
}

void cSphereVolume::GetSupportPoint(cVector3* out, const cRigidTransform& rt, const cVector3& d) {
  const float r = mRecord.mfRadius;
  *out = RigidSupport(RigidCenter(mRecord.mvCenter, rt), d, [r](const cVector3& v) { return SphereLocalSupport(r, v); });
}

void cSphereVolume::GetSupportPoint(cVector3* out, const cVector3& d) {
  *out = mRecord.mvCenter + SphereLocalSupport(mRecord.mfRadius, d);
}

// ---------------------------------------------------------------- cones

void cAlignedConeVolume::GetBounds(cBoundingBox* out, const cTransform& p) {
  cBoundingBox b = LocalConeBox(mRecord);
  // Frame(p) already holds the center, which is why the box is built around the origin. It is the
  // cone's box that gets transformed, not the cone, so the result can be loose after a rotation.
  b.Transform(Frame(p));
  *out = b;
}

void cAlignedConeVolume::GetBounds(cBoundingBox* out, const cRigidTransform& r) {
  cBoundingBox b = LocalConeBox(mRecord);
  b.TransformRigid(RigidCenter(mRecord.mvCenter, r));
  *out = b;
}

void cAlignedConeVolume::GetBounds(cBoundingBox* out) {
  const cVector3 e(mRecord.mfRadius, mRecord.mfRadius, mRecord.mfHalfHeight);
  *out = {mRecord.mvCenter - e, mRecord.mvCenter + e};
}

void cAlignedConeVolume::GetSupportPoint(cVector3* out, const cTransform& p, const cVector3& d) {
  const cAlignedCone c = mRecord;
  *out = PlacedSupport(Frame(p), d, [c](const cVector3& v) { return ConeLocalSupport(c.mfRadius, c.mfHalfHeight, v); });
}

void cAlignedConeVolume::GetSupportPoint(cVector3* out, const cRigidTransform& r, const cVector3& d) {
  const cAlignedCone c = mRecord;
  *out = RigidSupport(RigidCenter(mRecord.mvCenter, r), d,
                      [c](const cVector3& v) { return ConeLocalSupport(c.mfRadius, c.mfHalfHeight, v); });
}

void cAlignedConeVolume::GetSupportPoint(cVector3* out, const cVector3& d) {
  *out = mRecord.mvCenter + ConeLocalSupport(mRecord.mfRadius, mRecord.mfHalfHeight, d);
}

void cOrientedConeVolume::GetBounds(cBoundingBox* out, const cTransform& p) {
  cBoundingBox b = LocalConeBox(mRecord);
  b.Transform(Frame(p));
  *out = b;
}

void cOrientedConeVolume::GetBounds(cBoundingBox* out, const cRigidTransform& r) {
  cRigidTransform g(mRecord.mvCenter, mRecord.mqRotation);
  // Concatenate applies g first and r second. The other order would turn r's translation by the
  // cone's own rotation.
  g.Concatenate(r);
  cBoundingBox b = LocalConeBox(mRecord);
  b.TransformRigid(g);
  *out = b;
}

void cOrientedConeVolume::GetBounds(cBoundingBox* out) {
  cBoundingBox b = LocalConeBox(mRecord);
  b.TransformRigid(cRigidTransform(mRecord.mvCenter, mRecord.mqRotation));
  *out = b;
}

void cOrientedConeVolume::GetSupportPoint(cVector3* out, const cTransform& p, const cVector3& d) {
  // Copying into cAlignedCone drops the rotation, which the frame already carries.
  const cAlignedCone c = mRecord;
  *out = PlacedSupport(Frame(p), d, [c](const cVector3& v) { return ConeLocalSupport(c.mfRadius, c.mfHalfHeight, v); });
}

void cOrientedConeVolume::GetSupportPoint(cVector3* out, const cRigidTransform& r, const cVector3& d) {
  cRigidTransform g(mRecord.mvCenter, mRecord.mqRotation);
  g.Concatenate(r);
  const cAlignedCone c = mRecord;
  *out = RigidSupport(g, d, [c](const cVector3& v) { return ConeLocalSupport(c.mfRadius, c.mfHalfHeight, v); });
}

void cOrientedConeVolume::GetSupportPoint(cVector3* out, const cVector3& d) {
  const cAlignedCone c = mRecord;
  *out = RigidSupport(cRigidTransform(mRecord.mvCenter, mRecord.mqRotation), d,
                      [c](const cVector3& v) { return ConeLocalSupport(c.mfRadius, c.mfHalfHeight, v); });
}

// ---------------------------------------------------------------- boxes

void cAlignedBoxVolume::GetBounds(cBoundingBox* out, const cTransform& p) {
  *out = BoundsOfPlacedHalfExtents(mRecord.mvHalfExtents, Frame(p));
}

void cAlignedBoxVolume::GetBounds(cBoundingBox* out, const cRigidTransform& r) {
  *out = BoundsOfRigidHalfExtents(mRecord.mvHalfExtents, RigidCenter(mRecord.mvCenter, r));
}

void cAlignedBoxVolume::GetBounds(cBoundingBox* out) {
  *out = BoundsOfHalfExtents(mRecord.mvHalfExtents, mRecord.mvCenter);
}

void cAlignedBoxVolume::GetSupportPoint(cVector3* out, const cTransform& p, const cVector3& d) {
  const cVector3 h = mRecord.mvHalfExtents;
  *out = PlacedSupport(Frame(p), d, [h](const cVector3& v) { return BoxLocalSupport(h, v); });
}

void cAlignedBoxVolume::GetSupportPoint(cVector3* out, const cRigidTransform& r, const cVector3& d) {
  const cVector3 h = mRecord.mvHalfExtents;
  *out = RigidSupport(RigidCenter(mRecord.mvCenter, r), d, [h](const cVector3& v) { return BoxLocalSupport(h, v); });
}

void cAlignedBoxVolume::GetSupportPoint(cVector3* out, const cVector3& d) {
  *out = mRecord.mvCenter + BoxLocalSupport(mRecord.mvHalfExtents, d);
}

void cOrientedBoxVolume::GetBounds(cBoundingBox* out, const cTransform& p) {
  *out = BoundsOfPlacedHalfExtents(mRecord.mvHalfExtents, Frame(p));
}

void cOrientedBoxVolume::GetBounds(cBoundingBox* out, const cRigidTransform& r) {
  cRigidTransform g(mRecord.mvCenter, mRecord.mqRotation);
  g.Concatenate(r);
  *out = BoundsOfRigidHalfExtents(mRecord.mvHalfExtents, g);
}

void cOrientedBoxVolume::GetBounds(cBoundingBox* out) {
  *out = BoundsOfRigidHalfExtents(mRecord.mvHalfExtents, cRigidTransform(mRecord.mvCenter, mRecord.mqRotation));
}

void cOrientedBoxVolume::GetSupportPoint(cVector3* out, const cTransform& p, const cVector3& d) {
  const cVector3 h = mRecord.mvHalfExtents;
  *out = PlacedSupport(Frame(p), d, [h](const cVector3& v) { return BoxLocalSupport(h, v); });
}

void cOrientedBoxVolume::GetSupportPoint(cVector3* out, const cRigidTransform& r, const cVector3& d) {
  cRigidTransform g(mRecord.mvCenter, mRecord.mqRotation);
  g.Concatenate(r);
  const cVector3 h = mRecord.mvHalfExtents;
  *out = RigidSupport(g, d, [h](const cVector3& v) { return BoxLocalSupport(h, v); });
}

// Even unplaced, the box has its own rotation: d is turned into the box's axes before the corner
// is picked, then the corner is turned back and moved to the center.
void cOrientedBoxVolume::GetSupportPoint(cVector3* out, const cVector3& d) {
  const cVector3 h = mRecord.mvHalfExtents;
  *out = RigidSupport(cRigidTransform(mRecord.mvCenter, mRecord.mqRotation), d,
                      [h](const cVector3& v) { return BoxLocalSupport(h, v); });
}
