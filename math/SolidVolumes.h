#pragma once
// The convex bounding volumes: sphere, aligned and oriented cone, aligned and
// oriented box. Pairs with a test: sphere-sphere, sphere-box, box-box and
// box-mesh; every pair with a cone, and sphere-mesh, answers false.
#include "math/BoxTests.h"
#include "math/LinearTests.h"
#include "math/MeshVolume.h"
#include "math/SolidVolumeBase.h"

#include <type_traits>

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

// The interfaces every convex volume answers, then its own class ID.
void* AnswerConvexInterface(cIConvexVolume* self, void* classPointer, uint32 classID, uint32 iid);

// Shared body of the convex classes: the record (tRecord, whose aligned part
// tAligned is handed to other volumes), the frames and the linear tests.
// Oriented kinds (tRecord other than tAligned) carry a rotation in their
// frame. tDerived supplies the local support / bounds hooks.
template <class tDerived, class tRecord, class tAligned = tRecord>
class cConvexVolumeT : public cSolidVolumeT<cIConvexVolume, tDerived> {
 public:
  void* AnswersInterface(uint32 iid) {
    return AnswerConvexInterface(this, static_cast<tDerived*>(this), tDerived::kClassID, iid);
  }
  void* GetPrimitive() override { return &mRecord; }
  const void* GetPrimitive() const override { return &mRecord; }

  tRecord& Record() { return mRecord; }
  const tAligned& AlignedRecord() const { return mRecord; }
  const tAligned& HandOver() const { return mRecord; }

  // Aligned kinds: the center composed with p. Oriented kinds: F0 (center
  // and rotation) concatenated with p, F0 first.
  cTransform Frame(const cTransform& p) const {
    if constexpr (kOriented) {
      cTransform f = OwnFrame();
      f.Concatenate(p);
      return f;
    } else {
      return p.ComposedWithCenter(mRecord.mvCenter);
    }
  }
  cTransform OwnFrame() const {
    if constexpr (kOriented) {
      return cTransform::RotationFrame(mRecord.mvCenter, mRecord.mqRotation);
    } else {
      return cTransform::CenterFrame(mRecord.mvCenter);
    }
  }

  template <class L>
  bool LinearPlain(const L& l) {
    return LinearIntersects(l, mRecord);
  }
  template <class L>
  bool LinearPlaced(const L& l, const cTransform& p) {
    return LinearIntersects(l, AlignedRecord(), Frame(p));
  }
  template <class L>
  bool LinearPlainAt(float* t, const L& l) {
    return LinearIntersectAt(t, l, mRecord);
  }
  template <class L>
  bool LinearPlacedAt(float* t, const L& l, const cTransform& p) {
    return LinearIntersectAt(t, l, AlignedRecord(), Frame(p));
  }

  cConvexVolumeT() = default;
  explicit cConvexVolumeT(const tRecord& r) : mRecord(r) {}

  tRecord mRecord;

 protected:
  static constexpr bool kOriented = !std::is_same_v<tRecord, tAligned>;
};

class cSphereVolume : public cConvexVolumeT<cSphereVolume, cSphere> {
 public:
  static constexpr uint32 kClassID = kCLSIDSphereVolume;

  using cConvexVolumeT::cConvexVolumeT;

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
};

// Cones: every pair test answers false; bounds, support points and the
// linear tests are real.
template <class tDerived, class tRecord>
class cConeVolumeT : public cConvexVolumeT<tDerived, tRecord, cAlignedCone> {
 public:
  using cConvexVolumeT<tDerived, tRecord, cAlignedCone>::cConvexVolumeT;

  template <class R>
  bool Pair(const cTransform&, const R&, const cTransform&) const {
    return false;
  }
};

class cAlignedConeVolume : public cConeVolumeT<cAlignedConeVolume, cAlignedCone> {
 public:
  static constexpr uint32 kClassID = kCLSIDAlignedConeVolume;

  using cConeVolumeT::cConeVolumeT;

  void GetBounds(cBoundingBox* out, const cTransform& p) override;
  void GetBounds(cBoundingBox* out, const cRigidTransform& r) override;
  void GetBounds(cBoundingBox* out) override;
  void GetSupportPoint(cVector3* out, const cTransform& p, const cVector3& d) override;
  void GetSupportPoint(cVector3* out, const cRigidTransform& r, const cVector3& d) override;
  void GetSupportPoint(cVector3* out, const cVector3& d) override;
};

class cOrientedConeVolume : public cConeVolumeT<cOrientedConeVolume, cOrientedCone> {
 public:
  static constexpr uint32 kClassID = kCLSIDOrientedConeVolume;

  using cConeVolumeT::cConeVolumeT;

  void GetBounds(cBoundingBox* out, const cTransform& p) override;
  void GetBounds(cBoundingBox* out, const cRigidTransform& r) override;
  void GetBounds(cBoundingBox* out) override;
  void GetSupportPoint(cVector3* out, const cTransform& p, const cVector3& d) override;
  void GetSupportPoint(cVector3* out, const cRigidTransform& r, const cVector3& d) override;
  void GetSupportPoint(cVector3* out, const cVector3& d) override;
};

// Boxes: pairs with a sphere, a box or a mesh; a cone answers false.
template <class tDerived, class tRecord>
class cBoxVolumeT : public cConvexVolumeT<tDerived, tRecord, cAlignedBox> {
 public:
  using cConvexVolumeT<tDerived, tRecord, cAlignedBox>::cConvexVolumeT;

  bool Pair(const cTransform& self, const cMeshData& o, const cTransform& of) const {
    return MeshIntersectsPlacedBox(o, of, this->mRecord.mvHalfExtents, self);
  }
  bool Pair(const cTransform&, const cAlignedCone&, const cTransform&) const { return false; }
  bool Pair(const cTransform& self, const cSphere& o, const cTransform& of) const {
    return SphereTouchesBox(o.mfRadius, of, this->mRecord.mvHalfExtents, self);
  }
  bool Pair(const cTransform& self, const cAlignedBox& o, const cTransform& of) const {
    return OverlapPlacedBoxes(this->mRecord.mvHalfExtents, self, o.mvHalfExtents, of);
  }
};

class cAlignedBoxVolume : public cBoxVolumeT<cAlignedBoxVolume, cAlignedBox> {
 public:
  static constexpr uint32 kClassID = kCLSIDAlignedBoxVolume;

  using cBoxVolumeT::cBoxVolumeT;
  cAlignedBoxVolume() = default;
  // A box built in place from its full size and center.
  cAlignedBoxVolume(const cVector3& size, const cVector3& center) {
    mRecord.mvHalfExtents = size * 0.5f;
    mRecord.mvCenter = center;
  }

  void GetBounds(cBoundingBox* out, const cTransform& p) override;
  void GetBounds(cBoundingBox* out, const cRigidTransform& r) override;
  void GetBounds(cBoundingBox* out) override;
  void GetSupportPoint(cVector3* out, const cTransform& p, const cVector3& d) override;
  void GetSupportPoint(cVector3* out, const cRigidTransform& r, const cVector3& d) override;
  void GetSupportPoint(cVector3* out, const cVector3& d) override;
};

class cOrientedBoxVolume : public cBoxVolumeT<cOrientedBoxVolume, cOrientedBox> {
 public:
  static constexpr uint32 kClassID = kCLSIDOrientedBoxVolume;

  using cBoxVolumeT::cBoxVolumeT;

  void GetBounds(cBoundingBox* out, const cTransform& p) override;
  void GetBounds(cBoundingBox* out, const cRigidTransform& r) override;
  void GetBounds(cBoundingBox* out) override;
  void GetSupportPoint(cVector3* out, const cTransform& p, const cVector3& d) override;
  void GetSupportPoint(cVector3* out, const cRigidTransform& r, const cVector3& d) override;
  void GetSupportPoint(cVector3* out, const cVector3& d) override;
};
