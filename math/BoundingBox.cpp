/*
 * Computes axis-aligned bounds of transformed boxes. The short path transforms the center and
 * multiplies the half-extents by the absolute matrix, so no corner is visited. General placements
 * with a bit of 0x18 set go through their eight corners instead; rigid ones always take the short
 * path.
 */
#include "math/BoundingBox.h"

namespace {

// |M| h.
cVector3 AbsTimes(const cMatrix3& m, const cVector3& h) {
  // Absolute values make every term add its full reach: row (0.6, -0.8, 0) with h = (1, 2, 0)
  // gives 0.6 + 1.6 = 2.2, where signed terms would cancel to -1.
  return {std::fabs(m.m[0]) * h.x + std::fabs(m.m[1]) * h.y + std::fabs(m.m[2]) * h.z,
          std::fabs(m.m[3]) * h.x + std::fabs(m.m[4]) * h.y + std::fabs(m.m[5]) * h.z,
          std::fabs(m.m[6]) * h.x + std::fabs(m.m[7]) * h.y + std::fabs(m.m[8]) * h.z};
}

// Bounds of the eight transformed corners, in corner order, from corner 0.
cBoundingBox CornerBounds(const cBoundingBox& box, const cTransform& t) {
  const cVector3 first = t.TransformPoint(box.GetCorner(0));
  cBoundingBox r(first, first);
  for (int i = 1; i < 8; ++i) r.ExtendByPoint(t.TransformPoint(box.GetCorner(i)));
  return r;
}

}  // namespace

void cBoundingBox::Transform(const cTransform& t) {
  if (t.muFlags & 0x18) {
    *this = CornerBounds(*this, t);
    return;
  }
  const cVector3 h = (mvMax - mvMin) * 0.5f;
  const cVector3 c = mvMin + h;
  const cVector3 c2 = t.TransformPoint(c);
  const cVector3 h2 = AbsTimes(t.mMatrix, h);
  mvMin = c2 - h2;
  mvMax = c2 + h2;
}

void cBoundingBox::TransformRigid(const cRigidTransform& r) {
  const cMatrix3 m = r.GetMatrix3();
  const cVector3 h = (mvMax - mvMin) * 0.5f;
  const cVector3 c = mvMin + h;
  const cVector3 c2 = m * c + r.mvTranslation;
  const cVector3 h2 = AbsTimes(m, h);
  mvMin = c2 - h2;
  mvMax = c2 + h2;
}

cBoundingBox BoundsOfHalfExtents(const cVector3& h, const cVector3& c) { return {c - h, c + h}; }

cBoundingBox BoundsOfPlacedHalfExtents(const cVector3& h, const cTransform& t) {
  if (t.muFlags & 0x18) return CornerBounds(cBoundingBox(-h, h), t);
  const cVector3 e = AbsTimes(t.mMatrix, h);
  // A box around the origin has its placed center at the translation.
  return {t.mvTranslation - e, t.mvTranslation + e};
}

cBoundingBox BoundsOfRigidHalfExtents(const cVector3& h, const cRigidTransform& r) {
  const cVector3 e = AbsTimes(r.GetMatrix3(), h);
  return {r.mvTranslation - e, r.mvTranslation + e};
}
