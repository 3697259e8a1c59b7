#pragma once
// The view frustum as six unnormalised planes built from a view-projection
// matrix, and the culling of boxes against it with a plane mask, so that a
// hierarchy tests a child only against the planes its parent was not already
// wholly inside.
#include "math/BoundingVolume.h"

// Bit i of a plane mask: the box under test lies wholly inside plane i.
constexpr uint8 kFrustumAllInside = 0x3F;

struct cFrustum {
  enum { kNear, kFar, kLeft, kRight, kTop, kBottom, kPlaneCount };
  // Normals point out of the frustum: a point is inside a plane when its
  // signed value is <= 0.
  cPlane mPlanes[kPlaneCount];

  // Planes of the clip volume 0 <= z <= w, -w <= x, y <= w of clip = M * (p, 1).
  void SetFromMatrix(const cMatrix4& m);
  // 1: culled (the mask is left as it came in); -1: the mask is now 0x3F;
  // 0: the box crosses at least one plane.
  int ClassifyBox(uint8& mask, const cVector3& halfExtents, const cVector3& center) const;
  int ClassifyPlacedBox(uint8& mask, const cVector3& halfExtents, const cTransform& placement) const;
  int ClassifyBoundingBox(uint8& mask, const cBoundingBox& box, const cTransform& placement) const;
};

// The frustum as a registered volume: no pair tests.
class cFrustumVolume : public cVolumeObject<cIBoundingVolume, cFrustumVolume> {
 public:
  static constexpr uint32 kClassID = kCLSIDFrustumVolume;

  cFrustumVolume() = default;
  explicit cFrustumVolume(const cFrustum& f) : mFrustum(f) {}
  cFrustumVolume(const cFrustumVolume& o) : cVolumeObject(o), mFrustum(o.mFrustum) {}
  ~cFrustumVolume() override = default;

  void* AnswersInterface(uint32 iid);
  void* GetPrimitive() { return &mFrustum; }
  const void* GetPrimitive() const { return &mFrustum; }
  cFrustum& GetFrustum() { return mFrustum; }

 private:
  cFrustum mFrustum;
};
