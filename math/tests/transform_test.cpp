/*
 * Checks affine transforms, rigid transforms and axis-aligned boxes, largely by computing one
 * result along several paths and comparing. A transform carries flag bits beside its matrix and
 * translation, and the bits, not the matrix contents, select the shortcut used for inversion and
 * for moving a box. Code that writes the matrix or translation directly must therefore keep
 * muFlags in step. Many operations change the object in place, which is why the cases often copy
 * the original first.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "math/BoundingBox.h"

namespace {

constexpr float kPi = 3.14159265358979f;

void ExpectNear(const cVector3& a, const cVector3& b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

void ExpectMatrixNear(const cMatrix3& a, const cMatrix3& b, float tol) {
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(a.m[i], b.m[i], tol) << "element " << i;
}

TEST(MathTransform, InversePathsAgreeWithTheGeneralInverse) {
  const cQuaternion q = cQuaternion::FromEulerAngles({0.3f, 1.2f, -0.4f});
  // Rotation only (flags 0x02): transpose path.
  cTransform rot;
  rot.SetRotation(q);
  EXPECT_EQ(rot.muFlags, 0x02u);
  ExpectMatrixNear(rot.GetInverseMatrix(), rot.mMatrix.Invert(), 1e-5f);

  // Rotation and uniform scale flagged 0x06 vs the same scale set by SetScale
  // (0x0C, general path): both give the same inverse.
  cTransform uniform(0x06, q.ToMatrix3(), {});
  // The inverse of 2R is half the transpose of R. The bare transpose of 2R would be four times too
  // large, so the path for 0x06 has to divide by the squared scale.
  for (float& e : uniform.mMatrix.m) e *= 2.0f;
  ExpectMatrixNear(uniform.GetInverseMatrix(), uniform.mMatrix.Invert(), 1e-5f);
  cTransform scaled;
  scaled.SetScale(2, 2, 2);
  EXPECT_EQ(scaled.muFlags, 0x0Cu);
  ExpectMatrixNear(scaled.GetInverseMatrix(), cMatrix3::Scale(0.5f, 0.5f, 0.5f), 1e-7f);

  // Concatenating a rotation and a non-uniform scale: flags 0x0E, general path.
  cTransform r2;
  r2.SetRotation(q);
  cTransform s2;
  s2.SetScale(1, 2, 3);
  r2.Concatenate(s2);
  // The bits are combined: 0x02 | 0x0C = 0x0E. With factors 1, 2 and 3 no single divisor turns the
  // transpose into the inverse.
  EXPECT_EQ(r2.muFlags, 0x0Eu);
  const cVector3 p(1, 2, 3);
  ExpectNear(r2.InverseTransformPoint(r2.TransformPoint(p)), p, 1e-5f);
  ExpectNear(r2.InverseTransformVector(r2.TransformVector(p)), p, 1e-5f);
}

TEST(MathTransform, FlagsDecideTheInverseEvenWhenTheyLie) {
  // Flags 0x01 say "translation only": the matrix is ignored by the inverse.
  cTransform t(0x01, cMatrix3::Scale(2, 2, 2), {1, 2, 3});
  // Just the translation is undone: (5, 5, 5) - (1, 2, 3) = (4, 3, 2). Had the matrix counted, the
  // result would be halved to (2, 1.5, 1).
  ExpectNear(t.InverseTransformPoint({5, 5, 5}), {4, 3, 2}, 0.0f);
  ExpectNear(t.InverseTransformVector({5, 5, 5}), {5, 5, 5}, 0.0f);
}

TEST(MathTransform, InvertConcatenateAndPlanes) {
  cTransform t;
  t.SetRotation(cQuaternion::FromAxisAngle({0, 0, 1}, 0.8f));
  t.mvTranslation = {3, -1, 2};
  // Assigning the field leaves muFlags alone, so the bit has to be added by hand or flag-driven
  // paths would skip the translation.
  t.muFlags |= cTransform::kTranslation;
  cTransform inv = t;
  inv.Invert();
  cTransform both = t;
  both.Concatenate(inv);
  ExpectMatrixNear(both.mMatrix, cMatrix3::Identity(), 1e-6f);
  ExpectNear(both.mvTranslation, {}, 1e-6f);

  // The plane z = 0 moved up by 5.
  const cTransform up(0x01, cMatrix3::Identity(), {0, 0, 5});
  const cPlane p = up.TransformPlane({{0, 0, 1}, 0});
  ExpectNear(p.mvNormal, {0, 0, 1}, 0.0f);
  // A point p lies on the plane when the dot product of normal and p, plus d, is 0; for (0, 0, 5)
  // that gives d = -5.
  EXPECT_EQ(p.mfD, -5.0f);
  // A point on a transformed plane stays on it.
  const cPlane tilted = t.TransformPlane({{1, 2, 3}, -4});
  const cVector3 onPlane(4, 0, 0);
  EXPECT_NEAR(tilted.SignedValue(t.TransformPoint(onPlane)), 0.0f, 1e-4f);

  cTransform c;
  c.ConcatenateRigid(cRigidTransform({1, 0, 0}, cQuaternion::FromAxisAngle({0, 0, 1}, kPi / 2)));
  EXPECT_EQ(c.muFlags, 0x03u);
  // Rotation comes before translation: (1, 0, 0) turns to (0, 1, 0), then moves to (1, 1, 0). The
  // other order would give (0, 2, 0).
  ExpectNear(c.TransformPoint({1, 0, 0}), {1, 1, 0}, 1e-6f);
  EXPECT_NEAR(c.ToMatrix4()(0, 3), 1.0f, 0.0f);
}

TEST(MathTransform, ScaleQueries) {
  cTransform t;
  EXPECT_EQ(t.GetUniformScale(), 1.0f);
  ExpectNear(t.GetScale(), {1, 1, 1}, 0.0f);
  t.SetScale(2, 3, 4);
  ExpectNear(t.GetScale(), {2, 3, 4}, 0.0f);
  EXPECT_EQ(t.GetUniformScale(), 2.0f);
  const cTransform u(0x06, cMatrix3::Scale(3, 3, 3), {});
  ExpectNear(u.GetScale(), {3, 3, 3}, 0.0f);
}

TEST(MathRigidTransform, ConcatenateWithInverseIsIdentity) {
  cRigidTransform r({1, 2, 3}, cQuaternion::FromEulerAngles({0.4f, -0.2f, 1.3f}));
  cRigidTransform inv = r;
  inv.Invert();
  cRigidTransform both = r;
  both.Concatenate(inv);
  // w may be 1 or -1, since a quaternion and its negative are the same rotation.
  EXPECT_NEAR(std::fabs(both.mqRotation.w), 1.0f, 1e-6f);
  ExpectNear(both.mvTranslation, {}, 1e-5f);

  cVector3 p(4, 5, 6);
  r.TransformPoint(p);
  r.InverseTransformPoint(p);
  ExpectNear(p, {4, 5, 6}, 1e-5f);

  // The matrix forms agree with the point form.
  cVector3 q(1, 0, 0);
  r.TransformPoint(q);
  ExpectNear(r.ToMatrix4().TransformPoint({1, 0, 0}), q, 1e-6f);
  cPlane plane{{0, 0, 1}, 0};
  r.TransformPlane(plane);
  EXPECT_NEAR(plane.SignedValue(q), plane.SignedValue(r.ToMatrix4().TransformPoint({1, 0, 0})), 1e-6f);
}

TEST(MathBoundingBox, TransformPathsAgreeOnA45DegreeCube) {
  const cBoundingBox cube({-1, -1, -1}, {1, 1, 1});
  const cQuaternion q = cQuaternion::FromAxisAngle({0, 0, 1}, kPi / 4);
  cTransform rotate;
  rotate.SetRotation(q);
  rotate.mvTranslation = {10, 0, 0};
  rotate.muFlags |= cTransform::kTranslation;
  cBoundingBox a = cube;
  a.Transform(rotate);  // absolute-matrix path
  // Each new half-extent is a sum of absolute matrix entries times the old ones: in x and y 0.7071
  // + 0.7071 = 1.4142, in z 1.
  ExpectNear(a.mvMin, {10 - std::sqrt(2.0f), -std::sqrt(2.0f), -1}, 1e-5f);
  ExpectNear(a.mvMax, {10 + std::sqrt(2.0f), std::sqrt(2.0f), 1}, 1e-5f);

  cTransform corners;
  corners.SetScale(1, 1, 1);  // flags 0x0C: eight-corner path
  cRigidTransform r({10, 0, 0}, q);
  corners.ConcatenateRigid(r);
  cBoundingBox b = cube;
  b.Transform(corners);
  ExpectNear(b.mvMin, a.mvMin, 1e-5f);
  ExpectNear(b.mvMax, a.mvMax, 1e-5f);

  cBoundingBox c = cube;
  c.TransformRigid(r);
  ExpectNear(c.mvMin, a.mvMin, 1e-5f);
  ExpectNear(c.mvMax, a.mvMax, 1e-5f);

  const cBoundingBox h = BoundsOfPlacedHalfExtents({1, 1, 1}, corners);
  ExpectNear(h.mvMin, a.mvMin, 1e-5f);
  const cBoundingBox hr = BoundsOfRigidHalfExtents({1, 1, 1}, r);
  ExpectNear(hr.mvMax, a.mvMax, 1e-5f);
}

TEST(MathBoundingBox, CornersExtendAndContain) {
  const cBoundingBox box({0, 1, 2}, {3, 4, 5});
  // The index is a bit mask, bit 0 for x, bit 1 for y and bit 2 for z, a set bit taking the
  // maximum: 5 is binary 101 and gives (3, 1, 5).
  ExpectNear(box.GetCorner(5), {3, 1, 5}, 0.0f);
  ExpectNear(box.GetCorner(0), box.mvMin, 0.0f);
  ExpectNear(box.GetCorner(7), box.mvMax, 0.0f);
  EXPECT_TRUE(box.Contains(box));
  EXPECT_FALSE(box.Contains(cBoundingBox({0, 1, 2}, {3, 4, 5.5f})));

  cBoundingBox e = cBoundingBox::Empty();
  // An empty box has to start so that the first point replaces both bounds, leaving minimum and
  // maximum equal.
  e.ExtendByPoint({1, 2, 3});
  ExpectNear(e.mvMin, {1, 2, 3}, 0.0f);
  ExpectNear(e.mvMax, {1, 2, 3}, 0.0f);
  e.ExtendByPoint({NAN, -1, 7});
  EXPECT_EQ(e.mvMin.x, 1.0f);  // NaN never replaces
  EXPECT_EQ(e.mvMin.y, -1.0f);
  EXPECT_EQ(e.mvMax.z, 7.0f);
  cBoundingBox f = cBoundingBox::Empty();
  f.ExtendByBox(box);
  EXPECT_TRUE(f.Contains(box) && box.Contains(f));
}

}  // namespace
