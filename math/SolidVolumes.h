#pragma once
// The convex bounding volumes: sphere, aligned and oriented cone, aligned and
// oriented box. Pairs with a test: sphere-sphere, sphere-box, box-box and
// box-mesh; every pair with a cone, and sphere-mesh, answers false.
#include "math/LinearTests.h"
#include "math/SolidVolumeBase.h"

// Pair tests on frames (each frame the volume's whole frame: center and
// rotation folded into the placement).
// |c1 - c2|^2 <= (s1 r1 + s2 r2)^2, s the frames' uniform scales.
bool SphereTouchesSphere(float r1, const cTransform& f1, float r2, const cTransform& f2);
// Squared distance from the sphere's center to the box, scaled, against r^2.
bool SphereTouchesBox(float radius, const cTransform& sphereFrame, const cVector3& halfExtents,
                      const cTransform& boxFrame);

// Local support points relative to the center.
cVector3 SphereLocalSupport(float radius, const cVector3& direction);
cVector3 ConeLocalSupport(float radius, float halfHeight, const cVector3& direction);
cVector3 BoxLocalSupport(const cVector3& halfExtents, const cVector3& direction);

// Shared body of the convex classes. tDerived supplies AlignedRecord(),
// Record() (its own record type), Frame(p), RigidFrame() and the local
// support / bounds hooks.
template <class tDerived>
class cConvexVolumeT : public cSolidVolumeT<cIConvexVolume, tDerived> {
 public:
  void* GetPrimitive() override { return &Self().Record(); }
  const void* GetPrimitive() const override { return &static_cast<const tDerived*>(this)->mRecord; }

  template <class L>
  bool LinearPlain(const L& l) {
    return LinearIntersects(l, Self().Record());
  }
  template <class L>
  bool LinearPlaced(const L& l, const cTransform& p) {
    return LinearIntersects(l, Self().AlignedRecord(), Self().Frame(p));
  }
  template <class L>
  bool LinearPlainAt(float* t, const L& l) {
    return LinearIntersectAt(t, l, Self().Record());
  }
  template <class L>
  bool LinearPlacedAt(float* t, const L& l, const cTransform& p) {
    return LinearIntersectAt(t, l, Self().AlignedRecord(), Self().Frame(p));
  }

 protected:
  using cSolidVolumeT<cIConvexVolume, tDerived>::cSolidVolumeT;

 private:
  tDerived& Self() { return *static_cast<tDerived*>(this); }
};

class cSphereVolume : public cConvexVolumeT<cSphereVolume> {
 public:
  static constexpr uint32 kClassID = kCLSIDSphereVolume;

  cSphereVolume() = default;
  explicit cSphereVolume(const cSphere& s) : mRecord(s) {}
  cSphereVolume(const cSphereVolume& o) : cConvexVolumeT(o), mRecord(o.mRecord) {}
  ~cSphereVolume() override = default;

  void* AnswersInterface(uint32 iid);
  cSphere& Record() { return mRecord; }
  const cSphere& AlignedRecord() const { return mRecord; }
  const cSphere& HandOver() const { return mRecord; }
  cTransform Frame(const cTransform& p) const { return p.ComposedWithCenter(mRecord.mvCenter); }
  cTransform OwnFrame() const { return cTransform::CenterFrame(mRecord.mvCenter); }

  bool Pair(const cTransform&, const cMeshData&, const cTransform&) const { return false; }
  bool Pair(const cTransform&, const cAlignedCone&, const cTransform&) const { return false; }
  bool Pair(const cTransform& self, const cSphere& o, const cTransform& of) const {
    return SphereTouchesSphere(mRecord.mfRadius, self, o.mfRadius, of);
  }
  bool Pair(const cTransform& self, const cAlignedBox& o, const cTransform& of) const {
    return SphereTouchesBox(mRecord.mfRadius, self, o.mvHalfExtents, of);
  }

  void GetBounds(cBoundingBox* out, const cTransform& p) override;
  void GetBounds(cBoundingBox* out, const cRigidTransform& r) override;
  void GetBounds(cBoundingBox* out) override;
  void GetSupportPoint(cVector3* out, const cTransform& p, const cVector3& d) override;
  void GetSupportPoint(cVector3* out, const cRigidTransform& r, const cVector3& d) override;
  void GetSupportPoint(cVector3* out, const cVector3& d) override;

  cSphere mRecord;
};

// Cones: every pair test answers false; bounds, support points and the
// linear tests are real.
class cAlignedConeVolume : public cConvexVolumeT<cAlignedConeVolume> {
 public:
  static constexpr uint32 kClassID = kCLSIDAlignedConeVolume;

  cAlignedConeVolume() = default;
  explicit cAlignedConeVolume(const cAlignedCone& c) : mRecord(c) {}
  cAlignedConeVolume(const cAlignedConeVolume& o) : cConvexVolumeT(o), mRecord(o.mRecord) {}
  ~cAlignedConeVolume() override = default;

  void* AnswersInterface(uint32 iid);
  cAlignedCone& Record() { return mRecord; }
  const cAlignedCone& AlignedRecord() const { return mRecord; }
  const cAlignedCone& HandOver() const { return mRecord; }
  cTransform Frame(const cTransform& p) const { return p.ComposedWithCenter(mRecord.mvCenter); }
  cTransform OwnFrame() const { return cTransform::CenterFrame(mRecord.mvCenter); }
  template <class R>
  bool Pair(const cTransform&, const R&, const cTransform&) const {
    return false;
  }

  void GetBounds(cBoundingBox* out, const cTransform& p) override;
  void GetBounds(cBoundingBox* out, const cRigidTransform& r) override;
  void GetBounds(cBoundingBox* out) override;
  void GetSupportPoint(cVector3* out, const cTransform& p, const cVector3& d) override;
  void GetSupportPoint(cVector3* out, const cRigidTransform& r, const cVector3& d) override;
  void GetSupportPoint(cVector3* out, const cVector3& d) override;

  cAlignedCone mRecord;
};

class cOrientedConeVolume : public cConvexVolumeT<cOrientedConeVolume> {
 public:
  static constexpr uint32 kClassID = kCLSIDOrientedConeVolume;

  cOrientedConeVolume() = default;
  explicit cOrientedConeVolume(const cOrientedCone& c) : mRecord(c) {}
  cOrientedConeVolume(const cOrientedConeVolume& o) : cConvexVolumeT(o), mRecord(o.mRecord) {}
  ~cOrientedConeVolume() override = default;

  void* AnswersInterface(uint32 iid);
  cOrientedCone& Record() { return mRecord; }
  const cAlignedCone& AlignedRecord() const { return mRecord; }
  const cAlignedCone& HandOver() const { return mRecord; }
  // F0 (center and rotation) concatenated with p, F0 first.
  cTransform Frame(const cTransform& p) const {
    cTransform f = OwnFrame();
    f.Concatenate(p);
    return f;
  }
  cTransform OwnFrame() const { return cTransform::RotationFrame(mRecord.mvCenter, mRecord.mqRotation); }
  template <class R>
  bool Pair(const cTransform&, const R&, const cTransform&) const {
    return false;
  }

  void GetBounds(cBoundingBox* out, const cTransform& p) override;
  void GetBounds(cBoundingBox* out, const cRigidTransform& r) override;
  void GetBounds(cBoundingBox* out) override;
  void GetSupportPoint(cVector3* out, const cTransform& p, const cVector3& d) override;
  void GetSupportPoint(cVector3* out, const cRigidTransform& r, const cVector3& d) override;
  void GetSupportPoint(cVector3* out, const cVector3& d) override;

  cOrientedCone mRecord;
};

class cAlignedBoxVolume : public cConvexVolumeT<cAlignedBoxVolume> {
 public:
  static constexpr uint32 kClassID = kCLSIDAlignedBoxVolume;

  cAlignedBoxVolume() = default;
  explicit cAlignedBoxVolume(const cAlignedBox& b) : mRecord(b) {}
  // A box built in place from its full size and center.
  cAlignedBoxVolume(const cVector3& size, const cVector3& center) {
    mRecord.mvHalfExtents = size * 0.5f;
    mRecord.mvCenter = center;
  }
  cAlignedBoxVolume(const cAlignedBoxVolume& o) : cConvexVolumeT(o), mRecord(o.mRecord) {}
  ~cAlignedBoxVolume() override = default;

  void* AnswersInterface(uint32 iid);
  cAlignedBox& Record() { return mRecord; }
  const cAlignedBox& AlignedRecord() const { return mRecord; }
  const cAlignedBox& HandOver() const { return mRecord; }
  cTransform Frame(const cTransform& p) const { return p.ComposedWithCenter(mRecord.mvCenter); }
  cTransform OwnFrame() const { return cTransform::CenterFrame(mRecord.mvCenter); }

  bool Pair(const cTransform& self, const cMeshData& o, const cTransform& of) const;
  bool Pair(const cTransform&, const cAlignedCone&, const cTransform&) const { return false; }
  bool Pair(const cTransform& self, const cSphere& o, const cTransform& of) const {
    return SphereTouchesBox(o.mfRadius, of, mRecord.mvHalfExtents, self);
  }
  bool Pair(const cTransform& self, const cAlignedBox& o, const cTransform& of) const;

  void GetBounds(cBoundingBox* out, const cTransform& p) override;
  void GetBounds(cBoundingBox* out, const cRigidTransform& r) override;
  void GetBounds(cBoundingBox* out) override;
  void GetSupportPoint(cVector3* out, const cTransform& p, const cVector3& d) override;
  void GetSupportPoint(cVector3* out, const cRigidTransform& r, const cVector3& d) override;
  void GetSupportPoint(cVector3* out, const cVector3& d) override;

  cAlignedBox mRecord;
};

class cOrientedBoxVolume : public cConvexVolumeT<cOrientedBoxVolume> {
 public:
  static constexpr uint32 kClassID = kCLSIDOrientedBoxVolume;

  cOrientedBoxVolume() = default;
  explicit cOrientedBoxVolume(const cOrientedBox& b) : mRecord(b) {}
  cOrientedBoxVolume(const cOrientedBoxVolume& o) : cConvexVolumeT(o), mRecord(o.mRecord) {}
  ~cOrientedBoxVolume() override = default;

  void* AnswersInterface(uint32 iid);
  cOrientedBox& Record() { return mRecord; }
  const cAlignedBox& AlignedRecord() const { return mRecord; }
  const cAlignedBox& HandOver() const { return mRecord; }
  cTransform Frame(const cTransform& p) const {
    cTransform f = OwnFrame();
    f.Concatenate(p);
    return f;
  }
  cTransform OwnFrame() const { return cTransform::RotationFrame(mRecord.mvCenter, mRecord.mqRotation); }

  bool Pair(const cTransform& self, const cMeshData& o, const cTransform& of) const;
  bool Pair(const cTransform&, const cAlignedCone&, const cTransform&) const { return false; }
  bool Pair(const cTransform& self, const cSphere& o, const cTransform& of) const {
    return SphereTouchesBox(o.mfRadius, of, mRecord.mvHalfExtents, self);
  }
  bool Pair(const cTransform& self, const cAlignedBox& o, const cTransform& of) const;

  void GetBounds(cBoundingBox* out, const cTransform& p) override;
  void GetBounds(cBoundingBox* out, const cRigidTransform& r) override;
  void GetBounds(cBoundingBox* out) override;
  void GetSupportPoint(cVector3* out, const cTransform& p, const cVector3& d) override;
  void GetSupportPoint(cVector3* out, const cRigidTransform& r, const cVector3& d) override;
  void GetSupportPoint(cVector3* out, const cVector3& d) override;

  cOrientedBox mRecord;
};
