/*
 * Checks the volume classes against small cases whose answers can be worked out by hand. A table
 * of volume pairs goes through the generic intersection entries in both call orders, and the typed
 * overloads are then held against the same geometry. Further tests cover interface queries,
 * cloning and reference counts, then bounds and support points in their plain, placed and rigid
 * forms, with aligned and oriented classes compared under an identity rotation. The last one
 * creates objects by class id through the director. Volumes from the builders are held in a Ref,
 * while pointers from a query, a clone or the director already carry a reference and are released
 * by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "math/MathDirector.h"
#include "volume_fixtures.h"

using namespace mathtest;

namespace {

// One row of the pair table. It stores factories instead of volumes, so the table owns no
// references and each run works on fresh objects. An empty placeA leaves A where its record puts
// it.
struct PairCase {
  std::string name;
  std::function<cISolidVolume*()> a;
  std::function<cISolidVolume*()> b;
  cTransform placeA;  // A's placement; B is in the common frame
  bool expected;
  bool exactBoundary = false;  // touching exactly: not repeated under a rotation
};

cTransform Translate(const cVector3& t) { return cTransform::CenterFrame(t); }

// Runs one pair through every generic entry, in both call orders, also with
// both volumes moved by one common rigid motion.
void RunPair(const PairCase& c) {
  // Adds the case name to every failure below, since all rows share the same assertions.
  SCOPED_TRACE(c.name);
  Ref<cISolidVolume> a(c.a()), b(c.b());
  const cTransform identity;  // flags 0
  const cTransform& p = c.placeA;
  // These four calls ask the same geometric question. Only the receiver and the argument that
  // carries A's placement change, so a differing answer points at one entry's dispatch or its
  // handling of the placement.
  EXPECT_EQ(a->Intersects(p, b.get()), c.expected) << "self-placed generic on A";
  EXPECT_EQ(b->Intersects(a.get(), p), c.expected) << "other-placed generic on B";
  EXPECT_EQ(a->Intersects(p, b.get(), identity), c.expected) << "both-placed generic on A";
  EXPECT_EQ(b->Intersects(identity, a.get(), p), c.expected) << "both-placed generic on B";

  // With a gap of exactly zero, rounding in the rotated coordinates could tip the answer either
  // way.
  if (c.exactBoundary) return;
  // A rigid motion applied to both volumes keeps every distance, so the expected answer stays the
  // same.
  cTransform g = RigidPlacement({3, -2, 7}, cQuaternion::FromEulerAngles({0.3f, 0.9f, -1.4f}));
  cTransform pg = p;
  // The common motion has to act after A's own placement: a point x of A goes to g(p(x)). In the
  // other order A would shift relative to B whenever p is not the identity.
  pg.Concatenate(g);
  EXPECT_EQ(a->Intersects(pg, b.get(), g), c.expected) << "both moved, A first";
  EXPECT_EQ(b->Intersects(g, a.get(), pg), c.expected) << "both moved, B first";
}

TEST(MathVolumes, PairTable) {
  const cQuaternion rz45 = cQuaternion::FromAxisAngle({0, 0, 1}, kPi / 4);
  const cQuaternion id = cQuaternion::Identity();
  // Serves two purposes: it is the distance from the box corner (1, 1, 0) to a sphere center at
  // (2, 2, 0), and the reach along x of a unit box turned 45 degrees about z. A sphere at x = 1.5
  // is therefore about 0.086 away from the turned box, so radius 0.1 hits and 0.05 misses.
  const float s2 = std::sqrt(2.0f);
  cTransform scale2;
  scale2.SetScale(2, 2, 2);
  // Replaces whatever flags SetScale left, so that only the scale flag remains. The unit sphere
  // then counts as radius 2 and reaches a unit sphere at x = 3 (2 + 1) but not one at x = 3.01.
  scale2.muFlags = cTransform::kScale;  // uniform: rotation times scale 2
  // Each row holds the name, A, B, A's placement, the expected answer and, if needed, the
  // exact-boundary mark. Pairs with a cone, and a sphere against a mesh, expect false although the
  // shapes overlap: the table pins that these combinations report no contact. For the turned
  // boxes, the neighbor's near face lies at 2.3 - 1 = 1.3, inside the reach of 1.414, or at 1.424,
  // just outside it.
  const std::vector<PairCase> cases = {
      {"spheres exactly touching", [] { return Sphere(1, {0, 0, 0}); }, [] { return Sphere(1, {2, 0, 0}); }, {}, true, true},
      {"spheres 2.0001 apart", [] { return Sphere(1, {0, 0, 0}); }, [] { return Sphere(1, {2.0001f, 0, 0}); }, {}, false},
      {"sphere moved by placement", [] { return Sphere(1, {0, 0, 0}); }, [] { return Sphere(1, {5, 0, 0}); },
       Translate({3, 0, 0}), true, true},
      {"sphere scaled by 2 touches", [] { return Sphere(1, {0, 0, 0}); }, [] { return Sphere(1, {3, 0, 0}); }, scale2,
       true},
      {"sphere scaled by 2 misses", [] { return Sphere(1, {0, 0, 0}); }, [] { return Sphere(1, {3.01f, 0, 0}); },
       scale2, false},
      {"sphere center inside box, tiny radius", [] { return Sphere(0.001f, {0.5f, 0.5f, 0}); },
       [] { return Box({1, 1, 1}, {0, 0, 0}); }, {}, true},
      {"sphere at box corner, reaches", [=] { return Sphere(s2 + 0.01f, {2, 2, 0}); },
       [] { return Box({1, 1, 1}, {0, 0, 0}); }, {}, true},
      {"sphere at box corner, short", [=] { return Sphere(s2 - 0.01f, {2, 2, 0}); },
       [] { return Box({1, 1, 1}, {0, 0, 0}); }, {}, false},
      {"sphere at turned box corner", [] { return Sphere(0.1f, {1.5f, 0, 0}); },
       [=] { return OBox({1, 1, 1}, {0, 0, 0}, rz45); }, {}, true},
      {"sphere beside turned box", [] { return Sphere(0.05f, {1.5f, 0, 0}); },
       [=] { return OBox({1, 1, 1}, {0, 0, 0}, rz45); }, {}, false},
      {"unit cubes touching", [] { return Box({1, 1, 1}, {0, 0, 0}); }, [] { return Box({1, 1, 1}, {2, 0, 0}); }, {},
       true, true},
      {"unit cubes 0.001 apart", [] { return Box({1, 1, 1}, {0, 0, 0}); },
       [] { return Box({1, 1, 1}, {2.001f, 0, 0}); }, {}, false},
      {"identity-turned box touching", [=] { return OBox({1, 1, 1}, {0, 0, 0}, id); },
       [] { return Box({1, 1, 1}, {2, 0, 0}); }, {}, true, true},
      {"45 degree box corner in", [=] { return OBox({1, 1, 1}, {0, 0, 0}, rz45); },
       [] { return Box({1, 1, 1}, {2.3f, 0, 0}); }, {}, true},
      {"45 degree box corner out", [=] { return OBox({1, 1, 1}, {0, 0, 0}, rz45); },
       [=] { return Box({1, 1, 1}, {1 + s2 + 0.01f, 0, 0}); }, {}, false},
      {"box moved onto box by placement", [] { return Box({1, 1, 1}, {-10, 0, 0}); },
       [] { return Box({1, 1, 1}, {0, 0, 0}); }, Translate({10.5f, 0, 0}), true},
      {"cone overlapping sphere", [] { return Cone(1, 1, {0, 0, 0}); }, [] { return Sphere(1, {0, 0, 0}); }, {}, false},
      {"cone overlapping box", [] { return Cone(1, 1, {0, 0, 0}); }, [] { return Box({1, 1, 1}, {0, 0, 0}); }, {},
       false},
      {"oriented cone overlapping box", [=] { return OCone(1, 1, {0, 0, 0}, rz45); },
       [] { return Box({1, 1, 1}, {0, 0, 0}); }, {}, false},
      {"cone overlapping cone", [] { return Cone(1, 1, {0, 0, 0}); }, [] { return Cone(1, 1, {0, 0, 0}); }, {}, false},
      {"cone overlapping mesh", [] { return Cone(1, 1, {0, 0, 0}); }, [] { return Quad(1, 0); }, {}, false},
      {"sphere overlapping mesh", [] { return Sphere(1, {0, 0, 0}); }, [] { return Quad(1, 0); }, {}, false},
      {"mesh through box", [] { return Quad(2, 0); }, [] { return Box({1, 1, 1}, {0, 0, 0}); }, {}, true},
      {"mesh touching box face", [] { return Quad(2, 1); }, [] { return Box({1, 1, 1}, {0, 0, 0}); }, {}, true},
      {"mesh above box", [] { return Quad(2, 1.01f); }, [] { return Box({1, 1, 1}, {0, 0, 0}); }, {}, false},
      {"mesh moved into turned box", [] { return Quad(0.5f, 10); },
       [=] { return OBox({1, 1, 1}, {0, 0, 0}, rz45); }, Translate({0, 0, -10}), true},
      // A small quad inside a large box touches no face: the mesh is a
      // surface, but triangle-box overlap counts the solid box.
      {"small mesh inside box", [] { return Quad(0.1f, 0); }, [] { return Box({1, 1, 1}, {0, 0, 0}); }, {}, true},
      {"crossing quads", [] { return Quad(1, 0); },
       [] {
         // Quad only makes squares of constant z, so this one in the plane x = 0 is built by hand.
         // It cuts the other quad along the y axis from -1 to 1.
         cMeshVolume* v = new cMeshVolume();
         FillMesh(v->GetMeshData(), {{0, -1, -1}, {0, 1, -1}, {0, 1, 1}, {0, -1, 1}}, {0, 1, 2, 0, 2, 3});
         return v;
       },
       {}, true},
      {"parallel quads", [] { return Quad(1, 0); }, [] { return Quad(1, 0.5f); }, {}, false},
      {"quad moved onto quad", [] { return Quad(1, 0); }, [] { return Quad(1, 0.5f); }, Translate({0.3f, 0, 0.5f}),
       true, true},
  };
  for (const PairCase& c : cases) RunPair(c);
}

// The typed overloads take a plain record in place of a volume. A placement in front of the record
// moves the receiver, and one behind it moves the record's shape.
TEST(MathVolumes, TypedOverloadsAgreeWithTheGenericOnes) {
  Ref<cSphereVolume> sphere(Sphere(1, {1.8f, 0, 0}));
  Ref<cAlignedBoxVolume> box(Box({1, 1, 1}, {0, 0, 0}));
  cOrientedBox ob;
  ob.mvHalfExtents = {1, 1, 1};
  ob.mvCenter = {0, 0, 0};
  ob.mqRotation = cQuaternion::FromAxisAngle({0, 0, 1}, kPi / 4);
  const cTransform id;
  // The sphere reaches x = 0.8: inside the aligned box, past the turned one's
  // face? The turned box reaches x = sqrt(2) along its diagonal.
  EXPECT_TRUE(sphere->Intersects(id, box->mRecord));
  EXPECT_TRUE(sphere->Intersects(id, ob));
  EXPECT_TRUE(box->Intersects(id, sphere->mRecord));
  EXPECT_TRUE(box->Intersects(sphere->mRecord, id));
  EXPECT_TRUE(box->Intersects(id, sphere->mRecord, cTransform::CenterFrame(sphere->mRecord.mvCenter)));
  // Ten units clear every shape here: the moved sphere is centered at x = 11.8, and the moved box
  // starts at x = 9, while the unmoved sphere ends at 2.8 and the turned box at about 1.41.
  const cTransform far = cTransform::CenterFrame({10, 0, 0});
  EXPECT_FALSE(sphere->Intersects(far, box->mRecord));
  EXPECT_FALSE(box->Intersects(far, sphere->mRecord));
  EXPECT_FALSE(box->Intersects(far, ob));
}

TEST(MathVolumes, QueryInterfaceAndClone) {
  Ref<cAlignedBoxVolume> box(Box({1, 2, 3}, {4, 5, 6}));
  void* out = nullptr;
  // With nowhere to write the result the query fails, and it must not leave a reference behind;
  // the count of 1 is the one held by the Ref.
  EXPECT_FALSE(box->QueryInterface(kIIDBoundingVolume, nullptr));
  EXPECT_EQ(box->GetRefCount(), 1);
  for (uint32 iid : {1u, kIIDBoundingVolume, kIIDSolidVolume, kIIDConvexVolume, kCLSIDAlignedBoxVolume}) {
    ASSERT_TRUE(box->QueryInterface(iid, &out)) << std::hex << iid;
    // A successful query adds a reference. Without this release the count would never return to
    // zero and the box would leak.
    box->Release();
  }
  // A marker value that is compared but never dereferenced. It shows that a failed query leaves
  // the caller's pointer alone instead of clearing it.
  out = reinterpret_cast<void*>(0x1);
  EXPECT_FALSE(box->QueryInterface(kIIDLinearVolume, &out));
  EXPECT_EQ(out, reinterpret_cast<void*>(0x1));  // untouched

  cIBoundingVolume* copy = nullptr;
  ASSERT_TRUE(box->Clone(kIIDBoundingVolume, reinterpret_cast<void**>(&copy)));
  // Checks that asking for the base interface still yields a copy of the full concrete class.
  cAlignedBoxVolume* typed = dynamic_cast<cAlignedBoxVolume*>(copy);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->GetRefCount(), 1);
  EXPECT_EQ(typed->mRecord.mvCenter, box->mRecord.mvCenter);
  // The copy has its own record, so a change to it must not reach the original's center.
  typed->mRecord.mvCenter.x = 100;
  EXPECT_EQ(box->mRecord.mvCenter.x, 4.0f);
  EXPECT_EQ(copy->GetClassID(), kCLSIDAlignedBoxVolume);
  // The clone arrives with a single reference owned by the caller, so this release is the last and
  // returns 0.
  EXPECT_EQ(copy->Release(), 0u);
  // A copy that does not answer the id is destroyed, not handed out.
  void* none = nullptr;
  EXPECT_FALSE(box->Clone(kIIDLinearVolume, &none));
  EXPECT_EQ(none, nullptr);

  // Each class answers its own ids only.
  struct Ids {
    // Borrowed; the Refs declared below keep the objects alive during the loop.
    cIBoundingVolume* v;
    uint32 classId;
    bool convex;
  };
  Ref<cMeshVolume> mesh(Quad(1, 0));
  Ref<cOrientedConeVolume> ocone(OCone(1, 1, {}, {}));
  Ref<cSphereVolume> sphere(Sphere(1, {}));
  for (const Ids& i : {Ids{mesh.get(), kCLSIDMeshVolume, false}, Ids{ocone.get(), kCLSIDOrientedConeVolume, true},
                       Ids{sphere.get(), kCLSIDSphereVolume, true}}) {
    EXPECT_EQ(i.v->GetClassID(), i.classId);
    // The mesh must refuse the convex id, while the cone and the sphere accept it.
    EXPECT_EQ(i.v->QueryInterface(kIIDConvexVolume, &out), i.convex);
    // A refused query added no reference, so releasing after it would take away the one the Ref
    // holds.
    if (i.convex) i.v->Release();
    ASSERT_TRUE(i.v->QueryInterface(i.classId, &out));
    i.v->Release();
  }
  // A cloned mesh is tested at once, without rebuilding its tree.
  cMeshVolume* meshCopy = nullptr;
  ASSERT_TRUE(mesh->Clone(kCLSIDMeshVolume, reinterpret_cast<void**>(&meshCopy)));
  Ref<cAlignedBoxVolume> through(Box({0.5f, 0.5f, 0.5f}, {0, 0, 0}));
  EXPECT_TRUE(meshCopy->Intersects(cTransform(), through.get()));
  meshCopy->Release();
}

TEST(MathVolumes, SphereBoundsAndSupport) {
  Ref<cSphereVolume> s(Sphere(1, {1, 0, 0}));
  cBoundingBox b;
  s->GetBounds(&b);
  EXPECT_EQ(b.mvMin, cVector3(0, -1, -1));
  // Takes the center (1, 0, 0) to (2, 5, 0) and the radius to 2, which gives bounds from (0, 3,
  // -2) to (4, 7, 2).
  cTransform uniform(cTransform::kScale | cTransform::kTranslation, cMatrix3::Scale(2, 2, 2), {0, 5, 0});
  s->GetBounds(&b, uniform);
  EXPECT_EQ(b.mvMin, cVector3(0, 3, -2));
  EXPECT_EQ(b.mvMax, cVector3(4, 7, 2));
  // Under a stretch along x alone the bounds follow the stretched cube around the sphere: center
  // (2, 0, 0) with half sizes (2, 1, 1).
  cTransform nonUniform;
  nonUniform.SetScale(2, 1, 1);
  s->GetBounds(&b, nonUniform);
  EXPECT_EQ(b.mvMin, cVector3(0, -1, -1));
  EXPECT_EQ(b.mvMax, cVector3(4, 1, 1));
  // The quarter turn takes the center to (0, 1, 0) and the translation lifts it to (0, 1, 1). The
  // angle is a rounded value, hence the tolerance in the checks.
  s->GetBounds(&b, cRigidTransform({0, 0, 1}, cQuaternion::FromAxisAngle({0, 0, 1}, kPi / 2)));
  EXPECT_NEAR(b.mvMin.y, 0.0f, 1e-6f);
  EXPECT_NEAR(b.mvMax.z, 2.0f, 1e-6f);

  cVector3 p;
  s->GetSupportPoint(&p, {0, 0, 0});
  EXPECT_EQ(p, cVector3(2, 0, 0));  // (r, 0, 0) from the center
  // The direction need not have unit length: the point still lies one radius from the center.
  s->GetSupportPoint(&p, {0, -3, 0});
  EXPECT_EQ(p, cVector3(1, -1, 0));
  s->GetSupportPoint(&p, uniform, {0, 0, 1});
  EXPECT_NEAR(p.z, 2.0f, 1e-6f);
  EXPECT_NEAR(p.y, 5.0f, 1e-6f);
  // The sphere's center turns to (0, 1, 0) first, and the radius is then added along the unrotated
  // query direction, giving (1, 1, 0).
  s->GetSupportPoint(&p, cRigidTransform({0, 0, 0}, cQuaternion::FromAxisAngle({0, 0, 1}, kPi / 2)), {1, 0, 0});
  EXPECT_NEAR(p.x, 1.0f, 1e-6f);
  EXPECT_NEAR(p.y, 1.0f, 1e-6f);
}

TEST(MathVolumes, ConeSupportAndBounds) {
  struct Case {
    cVector3 d;
    cVector3 expected;
  };
  // The apex gives h * dz and the rim gives r * s - h * dz, where s is the horizontal length of d.
  // The apex wins when 4 * dz > s with these sizes, so s = 3.9 picks the apex and a tie at s = 4
  // goes to the rim. Without a horizontal part there is no rim direction, and a zero or straight
  // downward d yields the center of the base.
  const float r = 1, h = 2;
  // Apex test threshold: dz^2 > (dz^2 + s^2) r^2 / (r^2 + 16) = (dz^2 + s^2) / 17.
  const Case cases[] = {
      {{0, 0, 1}, {0, 0, h}},
      {{0, 0, -1}, {0, 0, -h}},
      {{1, 0, 0}, {r, 0, -h}},
      {{0, -2, 0}, {0, -r, -h}},
      {{4, 0, 1}, {r, 0, -h}},   // dz^2 = 1 equals 17/17: on the boundary -> rim
      {{3.9f, 0, 1}, {0, 0, h}},
      {{0, 0, 0}, {0, 0, -h}},
  };
  for (const Case& c : cases) EXPECT_EQ(ConeLocalSupport(r, h, c.d), c.expected) << c.d.x << "," << c.d.z;

  // The same cone in both classes. With an identity rotation they must agree in every form, so
  // each serves as the reference for the other. Its bounds run from (0, 1, 1) to (2, 3, 5).
  Ref<cAlignedConeVolume> a(Cone(1, 2, {1, 2, 3}));
  Ref<cOrientedConeVolume> o(OCone(1, 2, {1, 2, 3}, cQuaternion::Identity()));
  cBoundingBox ba, bo;
  a->GetBounds(&ba);
  o->GetBounds(&bo);
  EXPECT_EQ(ba.mvMin, cVector3(0, 1, 1));
  EXPECT_EQ(bo.mvMin, ba.mvMin);
  EXPECT_EQ(bo.mvMax, ba.mvMax);
  const cRigidTransform rt({5, 0, 0}, cQuaternion::FromAxisAngle({1, 0, 0}, kPi / 2));
  a->GetBounds(&ba, rt);
  o->GetBounds(&bo, rt);
  EXPECT_NEAR(bo.mvMin.y, ba.mvMin.y, 1e-5f);
  EXPECT_NEAR(bo.mvMax.z, ba.mvMax.z, 1e-5f);
  cVector3 pa, po;
  // In the unplaced form the first and third directions lead to the apex and the second to the
  // rim, so both branches are compared.
  for (const cVector3& d : {cVector3(0, 0, 1), cVector3(1, 1, -1), cVector3(-0.2f, 0.1f, 3)}) {
    a->GetSupportPoint(&pa, d);
    o->GetSupportPoint(&po, d);
    EXPECT_NEAR((pa - po).Length(), 0.0f, 1e-5f);
    a->GetSupportPoint(&pa, rt, d);
    o->GetSupportPoint(&po, rt, d);
    EXPECT_NEAR((pa - po).Length(), 0.0f, 1e-5f);
    a->GetSupportPoint(&pa, cTransform::CenterFrame({0, 1, 0}), d);
    o->GetSupportPoint(&po, cTransform::CenterFrame({0, 1, 0}), d);
    EXPECT_NEAR((pa - po).Length(), 0.0f, 1e-5f);
  }
  // A turned cone's apex follows its rotation.
  Ref<cOrientedConeVolume> turned(OCone(1, 2, {0, 0, 0}, cQuaternion::FromAxisAngle({1, 0, 0}, -kPi / 2)));
  turned->GetSupportPoint(&po, {0, 1, 0});
  EXPECT_NEAR(po.y, 2.0f, 1e-5f);
}

TEST(MathVolumes, BoxSupportAndBoundsMatchBetweenAlignedAndIdentityOriented) {
  Ref<cAlignedBoxVolume> a(Box({1, 2, 3}, {1, 1, 1}));
  Ref<cOrientedBoxVolume> o(OBox({1, 2, 3}, {1, 1, 1}, cQuaternion::Identity()));
  // A zero component picks the positive side, so the result is a corner even for a zero direction.
  EXPECT_EQ(BoxLocalSupport({1, 2, 3}, {0, 0, 0}), cVector3(1, 2, 3));
  EXPECT_EQ(BoxLocalSupport({1, 2, 3}, {-1, 0, -0.5f}), cVector3(-1, 2, -3));
  // The same motion in matrix form and in quaternion form, to drive both families of overloads.
  const cTransform placed = RigidPlacement({0, 4, 0}, cQuaternion::FromAxisAngle({0, 1, 0}, 0.6f));
  const cRigidTransform rigid({0, 4, 0}, cQuaternion::FromAxisAngle({0, 1, 0}, 0.6f));
  cBoundingBox ba, bo;
  a->GetBounds(&ba, placed);
  o->GetBounds(&bo, placed);
  EXPECT_NEAR((ba.mvMin - bo.mvMin).Length(), 0.0f, 1e-5f);
  a->GetBounds(&ba, rigid);
  o->GetBounds(&bo, rigid);
  EXPECT_NEAR((ba.mvMax - bo.mvMax).Length(), 0.0f, 1e-5f);
  // The second direction has z = 0. In the unplaced form both classes must settle that tie on the
  // same side, or their points would lie 6 apart.
  for (const cVector3& d : {cVector3(1, -1, 1), cVector3(-2, 0.5f, 0)}) {
    cVector3 pa, po;
    a->GetSupportPoint(&pa, placed, d);
    o->GetSupportPoint(&po, placed, d);
    EXPECT_NEAR((pa - po).Length(), 0.0f, 1e-5f);
    a->GetSupportPoint(&pa, rigid, d);
    o->GetSupportPoint(&po, rigid, d);
    EXPECT_NEAR((pa - po).Length(), 0.0f, 1e-5f);
    a->GetSupportPoint(&pa, d);
    o->GetSupportPoint(&po, d);
    EXPECT_NEAR((pa - po).Length(), 0.0f, 1e-5f);
  }
  // The in-place constructor takes the full size.
  const cAlignedBoxVolume cell({4, 4, 4}, {2, 2, 2});
  EXPECT_EQ(cell.mRecord.mvHalfExtents, cVector3(2, 2, 2));
}

TEST(MathVolumes, GeometryDirectorMakesEveryKind) {
  cJQGeometryDirector* d = JQGetGeometryDirector();
  EXPECT_EQ(d->GetDirectorId(), 0xDCE48EC2u);
  // Creation by class id is checked through the base interface that all these kinds answer. The
  // release returning 0 shows that a new object comes with exactly one reference.
  for (uint32 clsid : {kCLSIDLineVolume, kCLSIDRayVolume, kCLSIDLineSegmentVolume, kCLSIDAlignedBoxVolume,
                       kCLSIDOrientedBoxVolume, kCLSIDSphereVolume, kCLSIDAlignedConeVolume,
                       kCLSIDOrientedConeVolume, kCLSIDMeshVolume, kCLSIDFrustumVolume}) {
    cIBoundingVolume* v = nullptr;
    ASSERT_TRUE(d->CreateObject(clsid, kIIDBoundingVolume, reinterpret_cast<void**>(&v))) << std::hex << clsid;
    EXPECT_EQ(v->GetClassID(), clsid);
    EXPECT_EQ(v->Release(), 0u);
  }
  void* v = nullptr;
  // A frustum volume does not answer the solid interface, so the request fails even though the
  // class id is known.
  EXPECT_FALSE(d->CreateObject(kCLSIDFrustumVolume, kIIDSolidVolume, &v));
  // A mesh made by class id and filled through its record.
  cMeshVolume* mesh = nullptr;
  ASSERT_TRUE(d->CreateObject(kCLSIDMeshVolume, kCLSIDMeshVolume, reinterpret_cast<void**>(&mesh)));
  // This is the mesh's own record and not a copy: what is filled in here shows up in the bounds
  // read from the mesh below.
  cMeshData* data = static_cast<cMeshData*>(mesh->GetPrimitive());
  EXPECT_TRUE(data->mVertices.empty());
  FillMesh(*data, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  cBoundingBox b;
  mesh->GetBounds(&b);
  EXPECT_EQ(b.mvMax, cVector3(1, 1, 0));
  // Gives back the reference that came with creation; data must not be used after this.
  mesh->Release();
}

}  // namespace
