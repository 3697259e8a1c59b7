/*
 * Derives frustum planes from a 4x4 matrix and classifies boxes against them. The normals point
 * outward, so a box wholly on the positive side of one plane is outside. Box queries run through
 * Cull, which skips planes marked in the caller's mask and marks those the box lies wholly behind.
 * A mask therefore stays valid only for boxes contained in the one that produced it.
 */
#include "math/Frustum.h"

#include "math/BoxTests.h"

namespace {

cPlane PlaneOf(float a, float b, float c, float d) { return {{a, b, c}, d}; }

}  // namespace

void cFrustum::SetFromMatrix(const cMatrix4& m) {
  auto r = [&](int row, int col) { return m(row, col); };
  // Each plane is the negated combination of whole rows.
  mPlanes[kNear] = PlaneOf(-r(2, 0), -r(2, 1), -r(2, 2), -r(2, 3));
  mPlanes[kFar] = PlaneOf(-(r(3, 0) - r(2, 0)), -(r(3, 1) - r(2, 1)), -(r(3, 2) - r(2, 2)), -(r(3, 3) - r(2, 3)));
  mPlanes[kLeft] = PlaneOf(-(r(3, 0) + r(0, 0)), -(r(3, 1) + r(0, 1)), -(r(3, 2) + r(0, 2)), -(r(3, 3) + r(0, 3)));
  // For clip x = 3 and w = 2 this plane gives -(2 - 3) = 1, positive and so outside.
  mPlanes[kRight] = PlaneOf(-(r(3, 0) - r(0, 0)), -(r(3, 1) - r(0, 1)), -(r(3, 2) - r(0, 2)), -(r(3, 3) - r(0, 3)));
  mPlanes[kTop] = PlaneOf(-(r(3, 0) - r(1, 0)), -(r(3, 1) - r(1, 1)), -(r(3, 2) - r(1, 2)), -(r(3, 3) - r(1, 3)));
  mPlanes[kBottom] = PlaneOf(-(r(3, 0) + r(1, 0)), -(r(3, 1) + r(1, 1)), -(r(3, 2) + r(1, 2)), -(r(3, 3) + r(1, 3)));
}

namespace {

template <class tClassify>
int Cull(uint8& mask, tClassify classify) {
  uint8 added = 0;
  for (int i = 0; i < cFrustum::kPlaneCount; ++i) {
    if (mask & (1u << i)) continue;
    const int side = classify(i);
    // Leaving here drops the bits in added, so an outside result does not change the mask.
    if (side > 0) return side;
    if (side < 0) added |= static_cast<uint8>(1u << i);
  }
  mask |= added;
  return mask == kFrustumAllInside ? -1 : 0;
}

}  // namespace

int cFrustum::ClassifyBox(uint8& mask, const cVector3& h, const cVector3& center) const {
  return Cull(mask, [&](int i) { return ClassifyBoxAgainstPlane(mPlanes[i], h, center); });
}

int cFrustum::ClassifyPlacedBox(uint8& mask, const cVector3& h, const cTransform& placement) const {
  return Cull(mask, [&](int i) { return ClassifyPlacedBoxAgainstPlane(mPlanes[i], h, placement); });
}

int cFrustum::ClassifyBoundingBox(uint8& mask, const cBoundingBox& box, const cTransform& placement) const {
  const cVector3 h = (box.mvMax - box.mvMin) * 0.5f;
  const cVector3 c = box.mvMin + h;
  // Composing puts the box center into the translation, which the placed plane test reads as the
  // center.
  return ClassifyPlacedBox(mask, h, placement.ComposedWithCenter(c));
}

void* cFrustumVolume::AnswersInterface(uint32 iid) {
  switch (iid) {
    case kIIDJQUnknown:
      return static_cast<cIJQUnknown*>(this);
    case kIIDBoundingVolume:
      return static_cast<cIBoundingVolume*>(this);
    case kClassID:
      return this;
    default:
      return nullptr;
  }
}
