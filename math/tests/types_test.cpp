/*
 * Tests the matrix, quaternion, vector and stream code of the math types. Expected values come
 * from hand-worked cases, while random cases with fixed seeds check properties such as a matrix
 * times its inverse being the identity. Rotations are often compared as matrices, since several
 * angle triples or two opposite quaternions can describe one rotation. Vectors are columns, so in
 * a product written with * the rightmost factor acts first, whereas Multiply, Concatenate and
 * Combine apply their first or own operand first. The last part uses a small in-memory stream to
 * pin down byte order and an exact round trip.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "math/MathTypes.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// Moves by whole steps between adjacent floats, so a case can place a value exactly at the edge of
// the comparison window, whatever its magnitude.
float NextFloatUp(float f, int steps) {
  for (int i = 0; i < steps; ++i) f = std::nextafter(f, INFINITY);
  return f;
}
float NextFloatDown(float f, int steps) {
  for (int i = 0; i < steps; ++i) f = std::nextafter(f, -INFINITY);
  return f;
}

void ExpectMatrixNear(const cMatrix3& a, const cMatrix3& b, float tol) {
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(a.m[i], b.m[i], tol) << "element " << i;
}

TEST(MathMatrix, InverseHandTable) {
  struct Case {
    const char* name;
    cMatrix3 m;
    cMatrix3 expected;
  };
  const cMatrix3 rotPiX = cMatrix3::RotationX(kPi);
  // A singular matrix has no inverse, and the agreed answer is the zero matrix. Callers can tell
  // it from a real inverse, which is never all zero.
  const std::vector<Case> cases = {
      {"identity", cMatrix3::Identity(), cMatrix3::Identity()},
      {"diag(2,4,8)", cMatrix3::Scale(2, 4, 8), cMatrix3::Scale(0.5f, 0.25f, 0.125f)},
      {"rotation pi about X", rotPiX, rotPiX.Transpose()},
      // Zero in (0, 0) but full rank: needs a row exchange.
      {"zero pivot", cMatrix3::FromRows({0, 1, 0}, {1, 0, 0}, {0, 0, 2}),
       cMatrix3::FromRows({0, 1, 0}, {1, 0, 0}, {0, 0, 0.5f})},
      {"two equal rows", cMatrix3::FromRows({1, 2, 3}, {1, 2, 3}, {0, 1, 4}), cMatrix3::Zero()},
      {"all zero", cMatrix3::Zero(), cMatrix3::Zero()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectMatrixNear(c.m.Invert(), c.expected, 1e-6f);
  }
  // The singular results are exactly zero, not merely small.
  const cMatrix3 z = cases[4].m.Invert();
  for (float e : z.m) EXPECT_EQ(e, 0.0f);
}

TEST(MathMatrix, SingularMatrixWithHugeEntriesInvertsToZero) {
  // The running product of the pivots overflows to infinity before the zero
  // pivot comes; the matrix is singular all the same, and no NaN may escape.
  cMatrix4 m4 = cMatrix4::Zero();
  // 1e20 * 1e20 = 1e40 exceeds the float maximum of about 3.4e38, and infinity times the final
  // pivot 0 would be NaN, so the zero pivot has to be noticed by itself and not through the
  // product.
  m4(0, 0) = m4(1, 1) = m4(2, 2) = 1e20f;
  for (float e : m4.Invert().m) EXPECT_EQ(e, 0.0f);
  cLUDecomposition4 lu4;
  lu4.Decompose(m4.m);
  EXPECT_EQ(lu4.mfDeterminant, 0.0f);

  const cMatrix3 m3 = cMatrix3::FromRows({0, 3e19f, 0}, {2e20f, 0, 0}, {1, 2, 0});
  for (float e : m3.Invert().m) EXPECT_EQ(e, 0.0f);
  cLUDecomposition3 lu3;
  lu3.Decompose(m3.m);
  EXPECT_EQ(lu3.mfDeterminant, 0.0f);

  // Huge but regular: still inverted.
  const cMatrix3 big = cMatrix3::Scale(1e20f, 1e20f, 1e-20f);
  // The partial product 1e40 overflows although the true determinant is 1e20, so an infinite
  // product must not be taken as a sign of singularity.
  const cMatrix3 inv = big.Invert();
  EXPECT_FLOAT_EQ(inv(0, 0), 1e-20f);
  EXPECT_FLOAT_EQ(inv(1, 1), 1e-20f);
  EXPECT_FLOAT_EQ(inv(2, 2), 1e20f);
}

TEST(MathMatrix, InverseTimesMatrixIsIdentityForRandomMatrices) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  for (int n = 0; n < 200; ++n) {
    cMatrix4 m;
    for (float& e : m.m) e = u(rng);
    const cMatrix4 p = m * m.Invert();
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(p(i, j), i == j ? 1.0f : 0.0f, 2e-3f);
  }
}

TEST(MathMatrix, LUDecompositionSolvesAndGivesTheDeterminant) {
  // a(r, c) = values[r * n + c]; a zero in (0, 0) forces an exchange.
  const float a[9] = {0, 2, 1, 1, 1, 1, 2, 1, 3};
  cLUDecomposition3 lu;
  lu.Decompose(a);
  // det = 0*(3-1) - 2*(3-2) + 1*(1-2) = -3
  EXPECT_NEAR(lu.mfDeterminant, -3.0f, 1e-6f);
  const float b[3] = {5, 6, 13};
  float x[3];
  lu.Solve(b, x);
  // The exact solution is (7/3, 4/3, 7/3); putting x back into the equations checks it without
  // depending on those rounded thirds.
  for (int r = 0; r < 3; ++r) EXPECT_NEAR(a[3 * r] * x[0] + a[3 * r + 1] * x[1] + a[3 * r + 2] * x[2], b[r], 1e-5f);
  const float singular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 5, 5, 5, 5};
  cLUDecomposition4 lu4;
  lu4.Decompose(singular);
  EXPECT_EQ(lu4.mfDeterminant, 0.0f);
}

TEST(MathMatrix, RigidFourByFourInverseHasTransposedRotationAndMinusRtT) {
  const cMatrix3 r = cMatrix3::FromEulerAngles({0.3f, -0.7f, 1.1f});
  const cVector3 t(1, -2, 3);
  cMatrix4 m = cMatrix4::Translation(t);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = r(i, j);
  const cMatrix4 inv = m.Invert();
  // From q = R p + t follows p = R^T q - R^T t, so the last column of the inverse is -R^T t and
  // not just -t.
  const cVector3 mt = r.TransposeTimes(t) * -1.0f;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(inv(i, j), r(j, i), 1e-5f);
    EXPECT_NEAR(inv(i, 3), mt[i], 1e-5f);
    EXPECT_NEAR(inv(3, i), 0.0f, 1e-6f);
  }
  EXPECT_NEAR(inv(3, 3), 1.0f, 1e-6f);
}

TEST(MathMatrix, MultiplyAppliesFirstArgumentFirst) {
  const cMatrix3 a = cMatrix3::RotationX(kPi / 2);
  const cMatrix3 b = cMatrix3::RotationY(kPi / 2);
  // With column vectors this is b * a. In the other order the Y axis would stay put under the turn
  // about Y and then become Z, so the result tells the orders apart.
  const cMatrix3 ab = cMatrix3::Multiply(a, b);
  // Y axis: about X it becomes Z, then about Y it becomes X.
  const cVector3 v = ab * cVector3(0, 1, 0);
  EXPECT_NEAR(v.x, 1.0f, 1e-6f);
  EXPECT_NEAR(v.y, 0.0f, 1e-6f);
  EXPECT_NEAR(v.z, 0.0f, 1e-6f);
  cMatrix3 c = a;
  c.Concatenate(b);
  ExpectMatrixNear(c, ab, 0.0f);

  const cMatrix2 r = cMatrix2::Multiply(cMatrix2::Scale(2, 1), cMatrix2::Rotation(kPi / 2));
  // (1, 0) scaled to (2, 0), then turned to (0, 2).
  EXPECT_NEAR(r(0, 0) * 1 + r(0, 1) * 0, 0.0f, 1e-6f);
  EXPECT_NEAR(r(1, 0) * 1 + r(1, 1) * 0, 2.0f, 1e-6f);
}

TEST(MathMatrix, IsNearlyEqualWindowIsThirtyOneAboveThirtyTwoBelow) {
  struct Case {
    float a, b;
    bool equal;
  };
  const float b = 1.5f;
  // Measured as a minus b in float steps, the accepted range is -32 to 31, so swapping the
  // arguments can change the answer at 32 steps. The two zeros count as the same point: 16 steps
  // below zero against 16 above is -32 and passes, 17 against 16 is -33 and fails.
  const Case cases[] = {
      {b, b, true},
      {NextFloatUp(b, 31), b, true},
      {NextFloatUp(b, 32), b, false},
      {NextFloatDown(b, 32), b, true},
      {NextFloatDown(b, 33), b, false},
      {0.0f, -0.0f, true},
      {-0.0f, 0.0f, true},
      // Across zero: 16 steps above -0 and 16 below +0 are 32 apart.
      {NextFloatDown(0.0f, 16), NextFloatUp(0.0f, 16), true},
      {NextFloatDown(0.0f, 17), NextFloatUp(0.0f, 16), false},
  };
  for (const Case& c : cases) {
    cMatrix3 ma = cMatrix3::Identity(), mb = cMatrix3::Identity();
    ma.m[4] = c.a;
    mb.m[4] = c.b;
    EXPECT_EQ(cMatrix3::IsNearlyEqual(ma, mb), c.equal) << c.a << " vs " << c.b;
  }
}

TEST(MathEuler, RoundTripOverRandomAngles) {
  std::mt19937 rng(11);
  // The ranges stop short of -pi and, for the middle angle, of +-90 degrees. Beyond those margins
  // the same rotation may come back as a different triple, pi for -pi for instance, and comparing
  // angle by angle would fail.
  std::uniform_real_distribution<float> full(-kPi + 1e-3f, kPi);
  std::uniform_real_distribution<float> half(-kPi / 2 + 1e-2f, kPi / 2 - 1e-2f);
  for (int n = 0; n < 500; ++n) {
    const cVector3 e(full(rng), half(rng), full(rng));
    const cVector3 back = cMatrix3::FromEulerAngles(e).ToEulerAngles();
    EXPECT_NEAR(back.x, e.x, 2e-3f);
    EXPECT_NEAR(back.y, e.y, 2e-3f);
    EXPECT_NEAR(back.z, e.z, 2e-3f);
    // The quaternion of the same angles is the same rotation.
    ExpectMatrixNear(cQuaternion::FromEulerAngles(e).ToMatrix3(), cMatrix3::FromEulerAngles(e), 1e-5f);
    const cVector3 viaQ = cQuaternion::FromEulerAngles(e).ToEulerAngles();
    EXPECT_NEAR(viaQ.y, e.y, 2e-3f);
    // Matrix -> quaternion -> matrix.
    ExpectMatrixNear(cMatrix3::FromEulerAngles(e).ToQuaternion().ToMatrix3(), cMatrix3::FromEulerAngles(e), 1e-5f);
  }
}

TEST(MathEuler, PitchOfNinetyDegreesFoldsRollIntoX) {
  for (float pitch : {kPi / 2, -kPi / 2}) {
    // At +-90 degrees about Y the first and last turns share one axis, so just their combination
    // can be recovered. The decomposition reports it in x and sets z to exactly 0.
    const cMatrix3 m = cMatrix3::FromEulerAngles({0.4f, pitch, 0.3f});
    const cVector3 e = m.ToEulerAngles();
    EXPECT_EQ(e.z, 0.0f);
    EXPECT_NEAR(std::fabs(e.y), kPi / 2, 1e-3f);
    // The folded triple is the same rotation.
    ExpectMatrixNear(cMatrix3::FromEulerAngles(e), m, 1e-4f);
  }
}

TEST(MathEuler, AnglesNearNinetyDegreesOfPitchRebuildTheRotation) {
  // Close to +-90 degrees about Y the roll and heading columns shrink with
  // cos(ay), and the rounding of a rotation computed from a quaternion (a few
  // units of 2^-24 per element) must not be magnified into the angles: the
  // angles read back rebuild the same rotation, within the 1.2e-5 up to which
  // the decomposition treats the pitch as exactly 90 degrees.
  std::mt19937 rng(90);
  // Drawing the exponent spreads the distance from 90 degrees evenly over the decades from 1e-7 to
  // 1e-2, so both sides of the folding threshold get tested; a uniform distance would rarely be
  // tiny.
  std::uniform_real_distribution<float> full(-kPi + 1e-3f, kPi), exponent(-7, -2);
  double worst = 0;
  for (int n = 0; n < 4000; ++n) {
    const float delta = std::pow(10.0f, exponent(rng));
    const cVector3 e(full(rng), (n % 2 ? 1 : -1) * (kPi / 2 - delta), full(rng));
    const cQuaternion q = cQuaternion::FromEulerAngles(e);
    const cMatrix3 fromQ = q.ToMatrix3();
    const cMatrix3 viaQ = cMatrix3::FromEulerAngles(q.ToEulerAngles());
    const cMatrix3 viaM = cMatrix3::FromEulerAngles(fromQ.ToEulerAngles());
    for (int i = 0; i < 9; ++i) {
      worst = std::max({worst, double(std::fabs(viaQ.m[i] - fromQ.m[i])), double(std::fabs(viaM.m[i] - fromQ.m[i]))});
      // A NaN would slip through the maximum, because comparisons with NaN are false and the old
      // value stays; hence the separate check.
      ASSERT_TRUE(std::isfinite(viaQ.m[i]));
    }
  }
  EXPECT_LT(worst, 5e-5);
  // The same for the X, Z, Y order near +-90 degrees about Z, where the
  // decomposition folds the turns below 1.9e-4 of cos(az).
  worst = 0;
  for (int n = 0; n < 4000; ++n) {
    const float delta = std::pow(10.0f, exponent(rng));
    const float ax = full(rng), ay = full(rng), az = (n % 2 ? 1 : -1) * (kPi / 2 - delta);
    const cMatrix3 m = (cMatrix3::RotationY(ay) * cMatrix3::RotationZ(az) * cMatrix3::RotationX(ax)).ToQuaternion().ToMatrix3();
    const cVector3 back = m.ToEulerAnglesXZY();
    const cMatrix3 rebuilt = cMatrix3::RotationY(back.y) * cMatrix3::RotationZ(back.z) * cMatrix3::RotationX(back.x);
    for (int i = 0; i < 9; ++i) worst = std::max(worst, double(std::fabs(rebuilt.m[i] - m.m[i])));
  }
  // The limit is ten times that of the Y case because the folding threshold is larger too, 1.9e-4
  // against 1.2e-5.
  EXPECT_LT(worst, 5e-4);
}

TEST(MathEuler, XzyDecompositionRebuildsTheMatrix) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> full(-kPi + 1e-3f, kPi);
  std::uniform_real_distribution<float> half(-kPi / 2 + 1e-2f, kPi / 2 - 1e-2f);
  for (int n = 0; n < 200; ++n) {
    const float ax = full(rng), ay = full(rng), az = half(rng);
    const cMatrix3 m = cMatrix3::RotationY(ay) * cMatrix3::RotationZ(az) * cMatrix3::RotationX(ax);
    const cVector3 e = m.ToEulerAnglesXZY();
    ExpectMatrixNear(cMatrix3::RotationY(e.y) * cMatrix3::RotationZ(e.z) * cMatrix3::RotationX(e.x), m, 1e-4f);
  }
  // az at +-90 degrees: ay becomes 0 and the rotation about Y folds into ax, for either sign.
  for (float az : {kPi / 2, -kPi / 2})
    for (float ax : {0.3f, -1.0f, 2.5f}) {
      SCOPED_TRACE(testing::Message() << "az " << az << " ax " << ax);
      // With Z at +90 degrees a turn about Y acts like one about the original X axis: for ax = 0.3
      // the folded angle is 0.3 + 0.7 = 1.0, and at -90 degrees it is 0.3 - 0.7 = -0.4.
      const cMatrix3 m = cMatrix3::RotationY(0.7f) * cMatrix3::RotationZ(az) * cMatrix3::RotationX(ax);
      const cVector3 e = m.ToEulerAnglesXZY();
      EXPECT_EQ(e.y, 0.0f);
      ExpectMatrixNear(cMatrix3::RotationY(e.y) * cMatrix3::RotationZ(e.z) * cMatrix3::RotationX(e.x), m, 1e-4f);
    }
}

TEST(MathQuaternion, ToQuaternionOfIdentityAndHalfTurn) {
  const cQuaternion i = cMatrix3::Identity().ToQuaternion();
  EXPECT_EQ(i, cQuaternion(0, 0, 0, 1));
  // For a half turn the diagonal is 1, -1, -1, so 1 + trace is 0 and w vanishes. Dividing by w
  // would fail, so the conversion has to start from a large component, here x, whose sign may be
  // either.
  const cQuaternion x = cMatrix3::RotationX(kPi).ToQuaternion();
  EXPECT_NEAR(std::fabs(x.x), 1.0f, 1e-6f);
  EXPECT_NEAR(x.y, 0.0f, 1e-6f);
  EXPECT_NEAR(x.z, 0.0f, 1e-6f);
  EXPECT_NEAR(x.w, 0.0f, 1e-3f);
}

TEST(MathQuaternion, RotateVectorMatchesMatrixAndInverseUndoesIt) {
  const cQuaternion q = cQuaternion::FromEulerAngles({0.5f, -1.0f, 2.0f});
  const cVector3 v(1, 2, 3);
  cVector3 r = v;
  q.RotateVector(r);
  const cVector3 m = q.ToMatrix3() * v;
  EXPECT_NEAR(r.x, m.x, 1e-5f);
  EXPECT_NEAR(r.y, m.y, 1e-5f);
  EXPECT_NEAR(r.z, m.z, 1e-5f);
  q.RotateVectorInverse(r);
  EXPECT_NEAR(r.x, v.x, 1e-5f);
  EXPECT_NEAR(r.y, v.y, 1e-5f);
  EXPECT_NEAR(r.z, v.z, 1e-5f);
}

TEST(MathQuaternion, CombineRotatesByThisThenOther) {
  cQuaternion a = cQuaternion::FromAxisAngle({1, 0, 0}, kPi / 2);
  const cQuaternion b = cQuaternion::FromAxisAngle({0, 1, 0}, kPi / 2);
  a.Combine(b);
  cVector3 v(0, 1, 0);
  a.RotateVector(v);
  EXPECT_NEAR(v.x, 1.0f, 1e-6f);
  EXPECT_NEAR(v.y, 0.0f, 1e-6f);
  EXPECT_NEAR(v.z, 0.0f, 1e-6f);
}

TEST(MathQuaternion, SlerpEndsShorterArcAndOpposites) {
  const cQuaternion q1 = cQuaternion::FromEulerAngles({0.2f, 0.3f, 0.4f});
  const cQuaternion q2 = cQuaternion::FromEulerAngles({-1.0f, 0.5f, 2.0f});
  const cQuaternion s0 = cQuaternion::Slerp(0.0f, q1, q2);
  const cQuaternion s1 = cQuaternion::Slerp(1.0f, q1, q2);
  // Slerp takes the shorter arc by negating the first quaternion, not the second: t = 1 ends at q2
  // itself, while t = 0 may give -q1.
  const float sign = cQuaternion::Dot(q1, q2) < 0 ? -1.0f : 1.0f;
  EXPECT_NEAR(s0.x, sign * q1.x, 1e-5f);
  EXPECT_NEAR(s0.w, sign * q1.w, 1e-5f);
  EXPECT_NEAR(s1.x, q2.x, 1e-5f);
  EXPECT_NEAR(s1.w, q2.w, 1e-5f);
  // Halfway stays unit length on the great arc.
  const cQuaternion h = cQuaternion::Slerp(0.5f, q1, q2);
  EXPECT_NEAR(cQuaternion::Dot(h, h), 1.0f, 1e-5f);

  // Opposite quaternions are the same rotation: q2 for every t.
  const cQuaternion neg(-q1.x, -q1.y, -q1.z, -q1.w);
  // The dot product of the two is -1. After the sign change the angle is 0, and dividing by its
  // sine would give NaN, so the case for nearly equal quaternions has to catch this.
  for (float t : {0.0f, 0.3f, 1.0f}) {
    const cQuaternion r = cQuaternion::Slerp(t, q1, neg);
    EXPECT_TRUE(std::isfinite(r.w));
    EXPECT_NEAR(r.x, neg.x, 1e-6f);
    EXPECT_NEAR(r.w, neg.w, 1e-6f);
  }
  // Nearly equal quaternions interpolate linearly.
  const cQuaternion near = cQuaternion::FromEulerAngles({0.2f, 0.3f, 0.41f});
  const cQuaternion l = cQuaternion::Slerp(0.5f, q1, near);
  EXPECT_NEAR(l.x, 0.5f * (q1.x + near.x), 1e-7f);
  EXPECT_LE(cQuaternion::Dot(l, l), 1.0f + 1e-6f);
}

TEST(MathQuaternion, HeadingAboutZFromPlusYTowardsMinusX) {
  const cVector3 fwd(0, 1, 0), side(1, 0, 0);
  EXPECT_NEAR(cQuaternion::Identity().ComputeHeading(fwd, side), 0.0f, 1e-6f);
  EXPECT_NEAR(cQuaternion::FromAxisAngle({0, 0, 1}, 0.7f).ComputeHeading(fwd, side), 0.7f, 1e-5f);
  // Pitched almost straight up: the side vector decides.
  cQuaternion q = cQuaternion::FromAxisAngle({1, 0, 0}, 88.0f * kPi / 180.0f);
  // At 88 degrees of pitch the forward vector keeps a horizontal part of just cos 88 = 0.035, too
  // short to rely on, whereas the side vector lies on the pitch axis and stays horizontal.
  q.Combine(cQuaternion::FromAxisAngle({0, 0, 1}, 0.5f));
  EXPECT_NEAR(q.ComputeHeading(fwd, side), 0.5f, 1e-4f);
  // No usable projection: 0, not NaN.
  EXPECT_EQ(cQuaternion::Identity().ComputeHeading({0, 0, 0}, {0, 0, 0}), 0.0f);
}

bool IsOrthonormal(const cMatrix3& m) {
  const cMatrix3 p = m.Transpose() * m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (std::fabs(p(i, j) - (i == j ? 1.0f : 0.0f)) > 1e-5f) return false;
  return true;
}

TEST(MathMatrix, FromDirectionAndUp) {
  const cMatrix3 m = cMatrix3::FromDirectionAndUp({0, 2, 0}, {0, 0, 5});
  ExpectMatrixNear(m, cMatrix3::Identity(), 1e-6f);
  // Up parallel to the direction: the X-Z substitute.
  const cMatrix3 z = cMatrix3::FromDirectionAndUp({0, 0, 1}, {0, 0, 1});
  EXPECT_TRUE(IsOrthonormal(z));
  EXPECT_NEAR(z(0, 2), 1.0f, 1e-6f);  // Z column = (1, 0, 0)
  EXPECT_NEAR(z(2, 1), 1.0f, 1e-6f);  // Y column = direction
  // Up is -2 times the direction, so the parallel test has to work for opposite signs and unequal
  // lengths.
  const cMatrix3 p = cMatrix3::FromDirectionAndUp({1, 1, 0}, {-2, -2, 0});
  EXPECT_TRUE(IsOrthonormal(p));
  // Zero inputs give a defined rotation, never NaN.
  for (const cMatrix3& d : {cMatrix3::FromDirectionAndUp({0, 0, 0}, {0, 0, 1}),
                            cMatrix3::FromDirectionAndUp({1, 0, 0}, {0, 0, 0})}) {
    EXPECT_TRUE(IsOrthonormal(d));
  }
}

TEST(MathVector, NormalizeOfZeroStaysFinite) {
  cVector3 v;
  // Normalize returns the length before scaling: 5 for (3, 0, 4), and 0 for the zero vector, which
  // is left as it is since it has no direction to keep.
  EXPECT_EQ(v.Normalize(), 0.0f);
  EXPECT_EQ(v, cVector3());
  cVector3 w(3, 0, 4);
  EXPECT_EQ(w.Normalize(), 5.0f);
  EXPECT_NEAR(w.x, 0.6f, 1e-7f);
  cQuaternion q(0, 0, 0, 0);
  q.Normalize();
  EXPECT_EQ(q, cQuaternion::Identity());
}

// A minimal stream with the float operations of the framework streams,
// storing little-endian or big-endian bytes.
struct FakeStream {
  std::vector<uint8> bytes;
  size_t pos = 0;
  bool bigEndian = false;
  bool WriteFloat32(float f) {
    uint32 u;
    std::memcpy(&u, &f, 4);
    // For 1.0f, bits 0x3F800000, big-endian order shifts by 24, 16, 8, 0 and stores 3F 80 00 00;
    // little-endian shifts by 0, 8, 16, 24 and stores 00 00 80 3F.
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8(u >> (bigEndian ? 24 - 8 * i : 8 * i)));
    return true;
  }
  bool WriteInt32(sint32 v) {
    float f;
    std::memcpy(&f, &v, 4);
    return WriteFloat32(f);
  }
  bool ReadFloat32(float& f) {
    // A short read fails before anything changes, leaving pos and f as they were.
    if (pos + 4 > bytes.size()) return false;
    uint32 u = 0;
    for (int i = 0; i < 4; ++i) u |= uint32(bytes[pos + i]) << (bigEndian ? 24 - 8 * i : 8 * i);
    pos += 4;
    std::memcpy(&f, &u, 4);
    return true;
  }
};

TEST(MathStream, VectorAndQuaternionRoundTripInStreamByteOrder) {
  FakeStream s;
  s.bigEndian = true;
  const cVector3 v(1.0f, -2.5f, 3.25f);
  const cQuaternion q(0.1f, 0.2f, 0.3f, 0.9f);
  ASSERT_TRUE(v.Write(s));
  // The free WriteInt32 takes the result of <<, so writes can be chained. The size checked next is
  // 12 bytes for v, 16 for q and 4 for the integer.
  WriteInt32(s << q, 7);
  ASSERT_EQ(s.bytes.size(), 32u);
  EXPECT_EQ(s.bytes[0], 0x3F);  // 1.0f big-endian
  EXPECT_EQ(s.bytes[1], 0x80);
  cVector3 v2;
  cQuaternion q2;
  ASSERT_TRUE(v2.Read(s));
  s >> q2;
  EXPECT_EQ(v2, v);
  EXPECT_EQ(q2, q);
}

}  // namespace
