#pragma once
// Shared body of the solid volume classes (sphere, cones, boxes, mesh): the
// double dispatch of every pair overload and the sixteen linear entries,
// written once in terms of what each class supplies:
//   Frame(p)            its frame under a placement (center composed with p;
//                       the mesh: p itself)
//   OwnFrame()          its unplaced frame (the mesh: identity, flags 0)
//   HandOver()          the record handed to the other volume (oriented kinds
//                       hand over their aligned part; the frame carries the
//                       rotation)
//   Pair(selfFrame, record, otherFrame) for cMeshData, cAlignedCone, cSphere
//                       and cAlignedBox: the pair test, or false
//   LinearPlain(l), LinearPlaced(l, p), LinearPlainAt(t, l),
//   LinearPlacedAt(t, l, p) for cLine, cRay and cLineSegment.
#include "math/BoundingVolume.h"

template <class tInterface, class tDerived>
class cSolidVolumeT : public cVolumeObject<tInterface, tDerived> {
 public:
  // Self-placed: this placed by p; the other's record in its own frame.
  bool Intersects(const cTransform& p, const cOrientedCone& o) override {
    return Self().Pair(Self().Frame(p), static_cast<const cAlignedCone&>(o),
                       cTransform::RotationFrame(o.mvCenter, o.mqRotation));
  }
  bool Intersects(const cTransform& p, const cAlignedCone& o) override {
    return Self().Pair(Self().Frame(p), o, cTransform::CenterFrame(o.mvCenter));
  }
  bool Intersects(const cTransform& p, const cSphere& o) override {
    return Self().Pair(Self().Frame(p), o, cTransform::CenterFrame(o.mvCenter));
  }
  bool Intersects(const cTransform& p, const cOrientedBox& o) override {
    return Self().Pair(Self().Frame(p), static_cast<const cAlignedBox&>(o),
                       cTransform::RotationFrame(o.mvCenter, o.mqRotation));
  }
  bool Intersects(const cTransform& p, const cAlignedBox& o) override {
    return Self().Pair(Self().Frame(p), o, cTransform::CenterFrame(o.mvCenter));
  }
  // The other volume tests itself in the common frame against this one
  // placed by p.
  bool Intersects(const cTransform& p, cISolidVolume* other) override {
    return other && other->Intersects(Self().HandOver(), Self().Frame(p));
  }

  // Other-placed: this in the common frame; p is the other's whole frame.
  bool Intersects(const cMeshData& o, const cTransform& p) override { return Self().Pair(Self().OwnFrame(), o, p); }
  bool Intersects(const cAlignedCone& o, const cTransform& p) override {
    return Self().Pair(Self().OwnFrame(), o, p);
  }
  bool Intersects(const cSphere& o, const cTransform& p) override { return Self().Pair(Self().OwnFrame(), o, p); }
  bool Intersects(const cAlignedBox& o, const cTransform& p) override {
    return Self().Pair(Self().OwnFrame(), o, p);
  }
  bool Intersects(cISolidVolume* other, const cTransform& p) override {
    return other && other->Intersects(p, Self().HandOver(), Self().OwnFrame());
  }

  // Both-placed: this placed by p1; p2 is the other's whole frame.
  bool Intersects(const cTransform& p1, const cMeshData& o, const cTransform& p2) override {
    return Self().Pair(Self().Frame(p1), o, p2);
  }
  bool Intersects(const cTransform& p1, const cAlignedCone& o, const cTransform& p2) override {
    return Self().Pair(Self().Frame(p1), o, p2);
  }
  bool Intersects(const cTransform& p1, const cSphere& o, const cTransform& p2) override {
    return Self().Pair(Self().Frame(p1), o, p2);
  }
  bool Intersects(const cTransform& p1, const cAlignedBox& o, const cTransform& p2) override {
    return Self().Pair(Self().Frame(p1), o, p2);
  }
  bool Intersects(const cTransform& p1, cISolidVolume* other, const cTransform& p2) override {
    return other && other->Intersects(p2, Self().HandOver(), Self().Frame(p1));
  }

  // Linear entries. The generic ones bounce to the linear volume, which comes
  // back to the typed entry for its own kind.
  bool Intersects(const cTransform& p, const cLineSegment& l) override { return Self().LinearPlaced(l, p); }
  bool Intersects(const cTransform& p, const cRay& l) override { return Self().LinearPlaced(l, p); }
  bool Intersects(const cTransform& p, const cLine& l) override { return Self().LinearPlaced(l, p); }
  bool Intersects(const cTransform& p, cILinearVolume* l) override { return l && l->Intersects(AsVolume(), p); }
  bool Intersects(const cLineSegment& l) override { return Self().LinearPlain(l); }
  bool Intersects(const cRay& l) override { return Self().LinearPlain(l); }
  bool Intersects(const cLine& l) override { return Self().LinearPlain(l); }
  bool Intersects(cILinearVolume* l) override { return l && l->Intersects(AsVolume()); }
  bool IntersectAt(float* t, const cTransform& p, const cLineSegment& l) override {
    return Self().LinearPlacedAt(t, l, p);
  }
  bool IntersectAt(float* t, const cTransform& p, const cRay& l) override { return Self().LinearPlacedAt(t, l, p); }
  bool IntersectAt(float* t, const cTransform& p, const cLine& l) override { return Self().LinearPlacedAt(t, l, p); }
  bool IntersectAt(float* t, const cTransform& p, cILinearVolume* l) override {
    return l && l->IntersectAt(t, AsVolume(), p);
  }
  bool IntersectAt(float* t, const cLineSegment& l) override { return Self().LinearPlainAt(t, l); }
  bool IntersectAt(float* t, const cRay& l) override { return Self().LinearPlainAt(t, l); }
  bool IntersectAt(float* t, const cLine& l) override { return Self().LinearPlainAt(t, l); }
  bool IntersectAt(float* t, cILinearVolume* l) override { return l && l->IntersectAt(t, AsVolume()); }

 protected:
  using cVolumeObject<tInterface, tDerived>::cVolumeObject;

 private:
  tDerived& Self() { return *static_cast<tDerived*>(this); }
  cIBoundingVolume* AsVolume() { return static_cast<cIBoundingVolume*>(this); }
};
