#pragma once
// The line, the ray and the segment as bounding volumes: the query side of
// the geometry tests (picking, probing, octree walks).
#include "math/LinearTests.h"
#include "math/MeshVolume.h"

// Shared body of the three classes; tRecord is cLine, cRay or cLineSegment.
template <class tRecord, uint32 tClassID, class tDerived>
class cLinearVolumeT : public cVolumeObject<cILinearVolume, tDerived> {
 public:
  static constexpr uint32 kClassID = tClassID;

  cLinearVolumeT() = default;
  explicit cLinearVolumeT(const tRecord& r) : mRecord(r) {}
  cLinearVolumeT(const cLinearVolumeT& o) : cVolumeObject<cILinearVolume, tDerived>(o), mRecord(o.mRecord) {}

  void* AnswersInterface(uint32 iid) {
    switch (iid) {
      case kIIDJQUnknown:
        return static_cast<cIJQUnknown*>(this);
      case kIIDBoundingVolume:
        return static_cast<cIBoundingVolume*>(this);
      case kIIDLinearVolume:
        return static_cast<cILinearVolume*>(this);
      case tClassID:
        return static_cast<tDerived*>(this);
      default:
        return nullptr;
    }
  }

  // Plain tests.
  bool Intersects(const cOrientedCone& c) override { return LinearIntersects(mRecord, c); }
  bool Intersects(const cAlignedCone& c) override { return LinearIntersects(mRecord, c); }
  bool Intersects(const cSphere& s) override { return LinearIntersects(mRecord, s); }
  bool Intersects(const cOrientedBox& b) override { return LinearIntersects(mRecord, b); }
  bool Intersects(const cAlignedBox& b) override { return LinearIntersects(mRecord, b); }
  // Calls the other volume's entry for this kind; false for anything that is
  // not a solid or mesh volume (another linear volume, a frustum).
  bool Intersects(cIBoundingVolume* other) override {
    cISolidVolume* s = AsSolid(other);
    return s && s->Intersects(mRecord);
  }
  // Placed tests: p is the other's whole frame.
  bool Intersects(const cMeshData& m, const cTransform& p) override { return MeshIntersectsLinear(m, p, mRecord); }
  bool Intersects(const cAlignedCone& c, const cTransform& p) override { return LinearIntersects(mRecord, c, p); }
  bool Intersects(const cSphere& s, const cTransform& p) override { return LinearIntersects(mRecord, s, p); }
  bool Intersects(const cAlignedBox& b, const cTransform& p) override { return LinearIntersects(mRecord, b, p); }
  bool Intersects(cIBoundingVolume* other, const cTransform& p) override {
    cISolidVolume* s = AsSolid(other);
    return s && s->Intersects(p, mRecord);
  }
  bool IntersectAt(float* t, const cOrientedCone& c) override { return LinearIntersectAt(t, mRecord, c); }
  bool IntersectAt(float* t, const cAlignedCone& c) override { return LinearIntersectAt(t, mRecord, c); }
  bool IntersectAt(float* t, const cSphere& s) override { return LinearIntersectAt(t, mRecord, s); }
  bool IntersectAt(float* t, const cOrientedBox& b) override { return LinearIntersectAt(t, mRecord, b); }
  bool IntersectAt(float* t, const cAlignedBox& b) override { return LinearIntersectAt(t, mRecord, b); }
  bool IntersectAt(float* t, cIBoundingVolume* other) override {
    cISolidVolume* s = AsSolid(other);
    return s && s->IntersectAt(t, mRecord);
  }
  bool IntersectAt(float* t, const cMeshData& m, const cTransform& p) override {
    return MeshIntersectLinearAt(t, m, p, mRecord);
  }
  bool IntersectAt(float* t, const cAlignedCone& c, const cTransform& p) override {
    return LinearIntersectAt(t, mRecord, c, p);
  }
  bool IntersectAt(float* t, const cSphere& s, const cTransform& p) override {
    return LinearIntersectAt(t, mRecord, s, p);
  }
  bool IntersectAt(float* t, const cAlignedBox& b, const cTransform& p) override {
    return LinearIntersectAt(t, mRecord, b, p);
  }
  bool IntersectAt(float* t, cIBoundingVolume* other, const cTransform& p) override {
    cISolidVolume* s = AsSolid(other);
    return s && s->IntersectAt(t, p, mRecord);
  }

  void* GetPrimitive() override { return &mRecord; }
  const void* GetPrimitive() const override { return &mRecord; }
  tRecord& Record() { return mRecord; }

 protected:
  static cISolidVolume* AsSolid(cIBoundingVolume* v) { return dynamic_cast<cISolidVolume*>(v); }

  tRecord mRecord;
};

// The line and the ray: an origin and a direction; GetPointAt(t) is
// origin + t direction (t not clamped).
template <class tRecord, uint32 tClassID, class tDerived>
class cDirectedVolumeT : public cLinearVolumeT<tRecord, tClassID, tDerived> {
 public:
  using cLinearVolumeT<tRecord, tClassID, tDerived>::cLinearVolumeT;

  cVector3 GetDirection() override { return this->mRecord.mvDirection; }
  cVector3 GetOrigin() override { return this->mRecord.mvOrigin; }
  cVector3 GetPointAt(float t) override { return this->mRecord.mvOrigin + this->mRecord.mvDirection * t; }
};

class cLineVolume : public cDirectedVolumeT<cLine, kCLSIDLineVolume, cLineVolume> {
 public:
  using cDirectedVolumeT::cDirectedVolumeT;
  ~cLineVolume() override = default;

  void TransformBetween(const cTransform& source, const cTransform& target) override;
  void Transform(const cTransform& t) override;
  void InverseTransform(const cTransform& t) override;
  // Collinearity test with tolerance in units of the last place.
  bool ContainsPoint(const cVector3& p) override;
};

class cRayVolume : public cDirectedVolumeT<cRay, kCLSIDRayVolume, cRayVolume> {
 public:
  using cDirectedVolumeT::cDirectedVolumeT;
  ~cRayVolume() override = default;

  void TransformBetween(const cTransform& source, const cTransform& target) override;
  void Transform(const cTransform& t) override;
  void InverseTransform(const cTransform& t) override;
  // The origin, or a point the same way as the direction on its line.
  bool ContainsPoint(const cVector3& p) override;
};

class cLineSegmentVolume : public cLinearVolumeT<cLineSegment, kCLSIDLineSegmentVolume, cLineSegmentVolume> {
 public:
  using cLinearVolumeT::cLinearVolumeT;
  ~cLineSegmentVolume() override = default;

  void TransformBetween(const cTransform& source, const cTransform& target) override;
  void Transform(const cTransform& t) override;
  void InverseTransform(const cTransform& t) override;
  cVector3 GetDirection() override { return mRecord.mvEnd - mRecord.mvStart; }
  cVector3 GetOrigin() override { return mRecord.mvStart; }
  // Within the axis-aligned extent, then on the line.
  bool ContainsPoint(const cVector3& p) override;
  cVector3 GetPointAt(float t) override;
};

// The collinearity test: (diff . direction)^2 nearly equal to
// |direction|^2 |diff|^2 (within -32..31 units in the last place).
bool LinearPointIsCollinear(const cVector3& origin, const cVector3& direction, const cVector3& point);
