/*
 * Sends a query volume to the test that suits its kind. A frustum is recognised by its class id
 * and classified directly; other volumes are asked for the solid interface first and the linear
 * one second, and the interface obtained runs the test. The distance functions accept linear
 * volumes alone. An interface obtained by Ask carries a reference, which sHeld gives back when the
 * test is done.
 */
#include "scenegraph/nodes/NodeVolumes.h"

namespace {

// The interface of a volume; the caller releases it.
template <class T>
T* Ask(cIBoundingVolume* volume, uint32 iid) {
  void* p = nullptr;
  if (!volume || !volume->QueryInterface(iid, &p)) return nullptr;
  return static_cast<T*>(p);
}

// Must not be copied: a copy would release the same reference a second time. Declared in an if
// statement, it lives until that statement ends, so the interface is still held while the returned
// test runs.
template <class T>
struct sHeld {
  T* p;
  ~sHeld() {
    if (p) p->Release();
  }
};

}  // namespace

cTransform TransformOfRigid(const cRigidTransform& r) { return cTransform::RotationFrame(r.mvTranslation, r.mqRotation); }

bool VolumeIntersectsBox(cIBoundingVolume* volume, const cVector3& half, const cTransform& frame) {
  if (!volume) return false;
  const cAlignedBox box{half, cVector3()};
  if (volume->GetClassID() == kCLSIDFrustumVolume) {
    uint8 mask = 0;
    // A positive class means the box is outside; zero and below count as meeting. The mask is not
    // used afterwards.
    return static_cast<cFrustumVolume*>(volume)->GetFrustum().ClassifyPlacedBox(mask, half, frame) <= 0;
  }
  if (sHeld<cISolidVolume> solid{Ask<cISolidVolume>(volume, kIIDSolidVolume)}; solid.p)
    return solid.p->Intersects(box, frame);
  if (sHeld<cILinearVolume> linear{Ask<cILinearVolume>(volume, kIIDLinearVolume)}; linear.p)
    return linear.p->Intersects(box, frame);
  return true;
}

bool VolumeIntersectsBoxWithArgument(cIBoundingVolume* volume, void*, const cVector3& half, const cTransform& frame) {
  return VolumeIntersectsBox(volume, half, frame);
}

bool VolumeIntersectsVolume(cIBoundingVolume* query, cISolidVolume* other, const cTransform& frame) {
  if (!query || !other) return false;
  if (query->GetClassID() == kCLSIDFrustumVolume) {
    // The frustum is tested against the other volume's bounding box, so a volume that misses it
    // can still be accepted when its box reaches in. Bounds from (0,0,0) to (4,2,2) give
    // half-extents (2,1,1) about the centre (2,1,1).
    cBoundingBox box;
    other->GetBounds(&box, frame);
    const cVector3 half = (box.mvMax - box.mvMin) * 0.5f;
    uint8 mask = 0;
    return static_cast<cFrustumVolume*>(query)->GetFrustum().ClassifyBox(mask, half, (box.mvMin + box.mvMax) * 0.5f) <=
           0;
  }
  if (sHeld<cISolidVolume> solid{Ask<cISolidVolume>(query, kIIDSolidVolume)}; solid.p)
    return solid.p->Intersects(other, frame);
  if (sHeld<cILinearVolume> linear{Ask<cILinearVolume>(query, kIIDLinearVolume)}; linear.p)
    return linear.p->Intersects(other, frame);
  // Unlike the box test, a query of an unknown kind meets nothing here.
  return false;
}

bool VolumeNearestDistanceToVolume(cIBoundingVolume* query, float& distance, cISolidVolume* other,
                                   const cTransform& frame) {
  if (!query || !other) return false;
  sHeld<cILinearVolume> linear{Ask<cILinearVolume>(query, kIIDLinearVolume)};
  if (!linear.p) return false;
  // The result goes through a local, so on a miss the caller's distance keeps its value.
  float t = 0.0f;
  if (!linear.p->IntersectAt(&t, other, frame)) return false;
  distance = t;
  return true;
}

bool VolumeNearestDistanceToBox(cIBoundingVolume* query, float& distance, const cVector3& half,
                                const cTransform& frame) {
  sHeld<cILinearVolume> linear{Ask<cILinearVolume>(query, kIIDLinearVolume)};
  if (!linear.p) return false;
  float t = 0.0f;
  if (!linear.p->IntersectAt(&t, cAlignedBox{half, cVector3()}, frame)) return false;
  distance = t;
  return true;
}

bool GetLinearVolume(cIBoundingVolume* volume, cVector3& start, cVector3& direction, uint32& kind) {
  sHeld<cILinearVolume> linear{Ask<cILinearVolume>(volume, kIIDLinearVolume)};
  if (!linear.p) return false;
  start = linear.p->GetOrigin();
  direction = linear.p->GetDirection();
  kind = volume->GetClassID();
  return true;
}

void BuildFrustumInFrame(cFrustum& out, const cRigidTransform& world, const cMatrix4& worldToClip) {
  // World comes first in the product: points go from the frame to the world and then to clip
  // space, which leaves the planes in the frame's own coordinates.
  out.SetFromMatrix(cMatrix4::Multiply(world.ToMatrix4(), worldToClip));
}
