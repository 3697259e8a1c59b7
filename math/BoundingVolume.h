#pragma once
// Bounding-volume interfaces, their ids and the primitive records the volumes
// hold. Pairs of volumes are resolved by double dispatch: a generic operation
// of one volume calls the operation of the other that is specific to its own
// kind, handing over its record and its frame.
//
// Frames: a pair test receives each volume either unplaced (its record read as
// it stands) or with a placement, a cTransform from the volume's own frame into
// the common frame. Inside the tests every primitive is used through its center
// frame (flags 0x01, the center as translation, plus the rotation for the
// oriented kinds); under a placement T that frame is T composed with the
// center. The mesh has no center: its frame is the placement itself.
#include <new>

#include "framework/core/JQUnknown.h"
#include "math/BoundingBox.h"

constexpr uint32 kIIDBoundingVolume = 0x1CE54FD0;
constexpr uint32 kIIDSolidVolume = 0x5CE57549;
constexpr uint32 kIIDConvexVolume = 0xBD166DD5;
constexpr uint32 kIIDLinearVolume = 0xFCE591CB;

// Class ids (also answered as interface ids by their classes).
constexpr uint32 kCLSIDLineVolume = 0x3CE57CC0;
constexpr uint32 kCLSIDRayVolume = 0x7CE57EFF;
constexpr uint32 kCLSIDLineSegmentVolume = 0x3CE57F31;
constexpr uint32 kCLSIDAlignedBoxVolume = 0x3CE553FA;
constexpr uint32 kCLSIDOrientedBoxVolume = 0x7CE6D2E1;
constexpr uint32 kCLSIDSphereVolume = 0x7CE57A3C;
constexpr uint32 kCLSIDAlignedConeVolume = 0xBD18B3F9;
constexpr uint32 kCLSIDOrientedConeVolume = 0x7D18B3EB;
constexpr uint32 kCLSIDMeshVolume = 0xFCFE5320;
constexpr uint32 kCLSIDFrustumVolume = 0x0A6E6298;

// ---------------------------------------------------------------- records

struct cSphere {
  float mfRadius = 0.0f;
  cVector3 mvCenter;
};

// Axis along z: apex at center + (0, 0, half-height), base disc of the radius
// at center - (0, 0, half-height).
struct cAlignedCone {
  float mfRadius = 0.0f;
  float mfHalfHeight = 0.0f;
  cVector3 mvCenter;
};

// The aligned cone turned by a rotation about its center; its aligned part is
// handed over with the rotation folded into the frame.
struct cOrientedCone : cAlignedCone {
  cQuaternion mqRotation;
};

struct cAlignedBox {
  cVector3 mvHalfExtents;
  cVector3 mvCenter;
};

struct cOrientedBox : cAlignedBox {
  cQuaternion mqRotation;
};

// The direction is not normalised; parameters are in units of it.
struct cLine {
  cVector3 mvOrigin;
  cVector3 mvDirection;
};

struct cRay {
  cVector3 mvOrigin;
  cVector3 mvDirection;
};

// Parameters are in units of end - start.
struct cLineSegment {
  cVector3 mvStart;
  cVector3 mvEnd;
};

struct cMeshData;  // math/MeshVolume.h

// ---------------------------------------------------------------- interfaces

class cISolidVolume;
class cILinearVolume;

// Every volume, the frustum included. Volumes are reference counted (count 0
// at creation, first reference from QueryInterface, destroyed by the Release
// that reaches 0); they are not locked and are used on one thread.
class cIBoundingVolume : public cIJQUnknown {
 public:
  // New object of the same class holding a copy of the primitive, asked for
  // `iid`; false (and nothing leaked) when the copy does not answer it.
  virtual bool Clone(uint32 iid, void** out) = 0;
  virtual uint32 GetClassID() = 0;

 protected:
  virtual ~cIBoundingVolume() = default;
};

// Sphere, cones, boxes and the mesh. Kind-specific overloads a class has no
// test for answer false.
class cISolidVolume : public cIBoundingVolume {
 public:
  // Self-placed: this placed by `p`, the other's record in the common frame.
  virtual bool Intersects(const cTransform& p, const cOrientedCone& other) = 0;
  virtual bool Intersects(const cTransform& p, const cAlignedCone& other) = 0;
  virtual bool Intersects(const cTransform& p, const cSphere& other) = 0;
  virtual bool Intersects(const cTransform& p, const cOrientedBox& other) = 0;
  virtual bool Intersects(const cTransform& p, const cAlignedBox& other) = 0;
  virtual bool Intersects(const cTransform& p, cISolidVolume* other) = 0;
  // Other-placed: this in the common frame, the other's whole frame is `p`.
  virtual bool Intersects(const cMeshData& other, const cTransform& p) = 0;
  virtual bool Intersects(const cAlignedCone& other, const cTransform& p) = 0;
  virtual bool Intersects(const cSphere& other, const cTransform& p) = 0;
  virtual bool Intersects(const cAlignedBox& other, const cTransform& p) = 0;
  virtual bool Intersects(cISolidVolume* other, const cTransform& p) = 0;
  // Both-placed: this placed by `p1`, the other's whole frame is `p2` (in the
  // generic form the other is placed by `p2`).
  virtual bool Intersects(const cTransform& p1, const cMeshData& other, const cTransform& p2) = 0;
  virtual bool Intersects(const cTransform& p1, const cAlignedCone& other, const cTransform& p2) = 0;
  virtual bool Intersects(const cTransform& p1, const cSphere& other, const cTransform& p2) = 0;
  virtual bool Intersects(const cTransform& p1, const cAlignedBox& other, const cTransform& p2) = 0;
  virtual bool Intersects(const cTransform& p1, cISolidVolume* other, const cTransform& p2) = 0;

  // Linear volumes. Placed forms: `p` places this volume in the frame of the
  // linear primitive. The parameter forms write *t on a hit.
  virtual bool Intersects(const cTransform& p, const cLineSegment& s) = 0;
  virtual bool Intersects(const cTransform& p, const cRay& r) = 0;
  virtual bool Intersects(const cTransform& p, const cLine& l) = 0;
  virtual bool Intersects(const cTransform& p, cILinearVolume* linear) = 0;
  virtual bool Intersects(const cLineSegment& s) = 0;
  virtual bool Intersects(const cRay& r) = 0;
  virtual bool Intersects(const cLine& l) = 0;
  virtual bool Intersects(cILinearVolume* linear) = 0;
  virtual bool IntersectAt(float* t, const cTransform& p, const cLineSegment& s) = 0;
  virtual bool IntersectAt(float* t, const cTransform& p, const cRay& r) = 0;
  virtual bool IntersectAt(float* t, const cTransform& p, const cLine& l) = 0;
  virtual bool IntersectAt(float* t, const cTransform& p, cILinearVolume* linear) = 0;
  virtual bool IntersectAt(float* t, const cLineSegment& s) = 0;
  virtual bool IntersectAt(float* t, const cRay& r) = 0;
  virtual bool IntersectAt(float* t, const cLine& l) = 0;
  virtual bool IntersectAt(float* t, cILinearVolume* linear) = 0;

  // Axis-aligned bounds in the common frame of the placed volume, or in the
  // volume's own frame.
  virtual void GetBounds(cBoundingBox* out, const cTransform& p) = 0;
  virtual void GetBounds(cBoundingBox* out, const cRigidTransform& r) = 0;
  virtual void GetBounds(cBoundingBox* out) = 0;
};

// Sphere, cones and boxes.
class cIConvexVolume : public cISolidVolume {
 public:
  // The point of the placed volume farthest along the direction (both in the
  // common frame).
  virtual void GetSupportPoint(cVector3* out, const cTransform& p, const cVector3& direction) = 0;
  virtual void GetSupportPoint(cVector3* out, const cRigidTransform& r, const cVector3& direction) = 0;
  virtual void GetSupportPoint(cVector3* out, const cVector3& direction) = 0;
  // Address of the primitive record.
  virtual void* GetPrimitive() = 0;
  virtual const void* GetPrimitive() const = 0;
};

// Line, ray and segment.
class cILinearVolume : public cIBoundingVolume {
 public:
  // Re-expresses the primitive given in the source frame in the target frame.
  virtual void TransformBetween(const cTransform& source, const cTransform& target) = 0;
  virtual void Transform(const cTransform& t) = 0;
  virtual void InverseTransform(const cTransform& t) = 0;

  // Plain tests (both in one frame); generic: any solid or mesh volume.
  virtual bool Intersects(const cOrientedCone& c) = 0;
  virtual bool Intersects(const cAlignedCone& c) = 0;
  virtual bool Intersects(const cSphere& s) = 0;
  virtual bool Intersects(const cOrientedBox& b) = 0;
  virtual bool Intersects(const cAlignedBox& b) = 0;
  virtual bool Intersects(cIBoundingVolume* other) = 0;
  // Placed tests: `p` is the other's whole frame (its center is not read).
  virtual bool Intersects(const cMeshData& m, const cTransform& p) = 0;
  virtual bool Intersects(const cAlignedCone& c, const cTransform& p) = 0;
  virtual bool Intersects(const cSphere& s, const cTransform& p) = 0;
  virtual bool Intersects(const cAlignedBox& b, const cTransform& p) = 0;
  virtual bool Intersects(cIBoundingVolume* other, const cTransform& p) = 0;
  virtual bool IntersectAt(float* t, const cOrientedCone& c) = 0;
  virtual bool IntersectAt(float* t, const cAlignedCone& c) = 0;
  virtual bool IntersectAt(float* t, const cSphere& s) = 0;
  virtual bool IntersectAt(float* t, const cOrientedBox& b) = 0;
  virtual bool IntersectAt(float* t, const cAlignedBox& b) = 0;
  virtual bool IntersectAt(float* t, cIBoundingVolume* other) = 0;
  virtual bool IntersectAt(float* t, const cMeshData& m, const cTransform& p) = 0;
  virtual bool IntersectAt(float* t, const cAlignedCone& c, const cTransform& p) = 0;
  virtual bool IntersectAt(float* t, const cSphere& s, const cTransform& p) = 0;
  virtual bool IntersectAt(float* t, const cAlignedBox& b, const cTransform& p) = 0;
  virtual bool IntersectAt(float* t, cIBoundingVolume* other, const cTransform& p) = 0;

  virtual cVector3 GetDirection() = 0;
  virtual cVector3 GetOrigin() = 0;
  virtual bool ContainsPoint(const cVector3& p) = 0;
  virtual cVector3 GetPointAt(float t) = 0;
  virtual void* GetPrimitive() = 0;
  virtual const void* GetPrimitive() const = 0;
};

// Counting and interface answering shared by the volume classes: a plain
// (unlocked) 32-bit count that starts at 0. `tDerived` supplies
// AnswersInterface(iid) -> the pointer to hand out, or null.
template <class tInterface, class tDerived>
class cVolumeObject : public tInterface {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out) return false;
    void* p = static_cast<tDerived*>(this)->AnswersInterface(iid);
    if (!p) return false;
    *out = p;
    AddRef();
    return true;
  }
  uint32 AddRef() override { return static_cast<uint32>(++mnRefCount); }
  uint32 Release() override {
    if (--mnRefCount <= 0) {
      delete static_cast<tDerived*>(this);
      return 0;
    }
    return static_cast<uint32>(mnRefCount);
  }
  uint32 GetClassID() override { return tDerived::kClassID; }
  bool Clone(uint32 iid, void** out) override {
    if (!out) return false;
    tDerived* copy = new (std::nothrow) tDerived(*static_cast<tDerived*>(this));
    if (!copy) return false;
    if (copy->QueryInterface(iid, out)) return true;
    delete copy;  // the copy answers nothing asked: do not leak it
    return false;
  }
  sint32 GetRefCount() const { return mnRefCount; }

 protected:
  cVolumeObject() = default;
  cVolumeObject(const cVolumeObject&) : mnRefCount(0) {}
  cVolumeObject& operator=(const cVolumeObject&) { return *this; }

  sint32 mnRefCount = 0;
};
