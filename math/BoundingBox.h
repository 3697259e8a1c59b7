#pragma once
// Axis-aligned box in minimum/maximum form, and the bounds of boxes given by
// half-extents under the two kinds of placement.
#include "math/Transform.h"

class cBoundingBox {
 public:
  cVector3 mvMin;
  cVector3 mvMax;

  cBoundingBox() = default;
  cBoundingBox(const cVector3& mn, const cVector3& mx) : mvMin(mn), mvMax(mx) {}

  // The "empty" box that any first point or box replaces.
  static cBoundingBox Empty() {
    return {{kMathFloatMax, kMathFloatMax, kMathFloatMax}, {-kMathFloatMax, -kMathFloatMax, -kMathFloatMax}};
  }

  // x from max when bit 0 of the index is set, y by bit 1, z by bit 2.
  cVector3 GetCorner(int index) const {
    return {(index & 1) ? mvMax.x : mvMin.x, (index & 2) ? mvMax.y : mvMin.y, (index & 4) ? mvMax.z : mvMin.z};
  }
  // NaN components of the incoming value never replace.
  void ExtendByPoint(const cVector3& p) {
    for (int i = 0; i < 3; ++i) {
      if (p[i] < mvMin[i]) mvMin[i] = p[i];
      if (mvMax[i] < p[i]) mvMax[i] = p[i];
    }
  }
  void ExtendByBox(const cBoundingBox& o) {
    for (int i = 0; i < 3; ++i) {
      if (o.mvMin[i] < mvMin[i]) mvMin[i] = o.mvMin[i];
      if (mvMax[i] < o.mvMax[i]) mvMax[i] = o.mvMax[i];
    }
  }
  // Touching faces count as contained.
  bool Contains(const cBoundingBox& o) const {
    return mvMin.x <= o.mvMin.x && mvMin.y <= o.mvMin.y && mvMin.z <= o.mvMin.z && mvMax.x >= o.mvMax.x &&
           mvMax.y >= o.mvMax.y && mvMax.z >= o.mvMax.z;
  }
  // Replaces the box by the axis-aligned bounds of the transformed box.
  void Transform(const cTransform& t);
  void TransformRigid(const cRigidTransform& r);
};

// (c - h, c + h).
cBoundingBox BoundsOfHalfExtents(const cVector3& halfExtents, const cVector3& center);
// Bounds of the box -h..h placed by T.
cBoundingBox BoundsOfPlacedHalfExtents(const cVector3& halfExtents, const cTransform& t);
// Bounds of the box -h..h placed by r.
cBoundingBox BoundsOfRigidHalfExtents(const cVector3& halfExtents, const cRigidTransform& r);
