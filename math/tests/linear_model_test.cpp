// Seeded comparisons of the math value types, the LU inverse, the transforms
// and the gradient noise against an independent double-precision model of the
// same rules. Every case is drawn from a fixed seed, so a failure names a
// reproducible case.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>

#include "framework/core/JQRandom.h"
#include "math/GradientNoise.h"
#include "math/MathTypes.h"
#include "math/Transform.h"

namespace {

using D3 = std::array<double, 3>;
using D4 = std::array<double, 4>;  // x, y, z, w
using DM = std::array<double, 9>;  // row by row

// Used in double where the exact half turn matters: the near-half-turn angles of the axis-angle
// test and the wrap of heading differences.
constexpr double kPiD = 3.14159265358979323846;

// ------------------------------------------------------------ double model

D3 ToD(const cVector3& v) { return {v.x, v.y, v.z}; }
// The model keeps w at index 3, after x, y and z. QuatMatD, HamD and SlerpD all index by that
// order, so a change here must be made in each of them.
D4 ToD(const cQuaternion& q) { return {q.x, q.y, q.z, q.w}; }
// Widening float to double is exact, so the model starts from the very numbers the tested code
// holds. Elements are copied in storage order and then read as r[3 * row + column].
DM ToD(const cMatrix3& m) {
  DM r;
  for (int i = 0; i < 9; ++i) r[i] = m.m[i];
  return r;
}

DM Mul(const DM& a, const DM& b) {  // the mathematical product a*b
  // The braces zero the result, which the triple loop needs because it only adds to each element.
  DM r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[3 * i + j] += a[3 * i + k] * b[3 * k + j];
  return r;
}
D3 Mul(const DM& a, const D3& v) {
  return {a[0] * v[0] + a[1] * v[1] + a[2] * v[2], a[3] * v[0] + a[4] * v[1] + a[5] * v[2],
          a[6] * v[0] + a[7] * v[1] + a[8] * v[2]};
}
DM Tr(const DM& a) { return {a[0], a[3], a[6], a[1], a[4], a[7], a[2], a[5], a[8]}; }
double Det(const DM& a) {
  return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
         a[2] * (a[3] * a[7] - a[4] * a[6]);
}
// The cofactors are laid out already transposed. For diag(2, 4, 5) the determinant is 40 and
// element 0 is 4 * 5 / 40 = 0.5. There is no guard for a zero determinant, so a caller must pass
// an invertible matrix.
DM Inv(const DM& a) {  // adjugate over determinant
  const double d = Det(a);
  DM r = {a[4] * a[8] - a[5] * a[7], a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4],
          a[5] * a[6] - a[3] * a[8], a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5],
          a[3] * a[7] - a[4] * a[6], a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3]};
  for (double& e : r) e /= d;
  return r;
}
double DotD(const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
D3 CrossD(const D3& a, const D3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// Divides by the length without a test, so the caller has to exclude zero vectors. The basis test
// does that by skipping short draws first.
D3 NormD(const D3& a) {
  const double l = std::sqrt(DotD(a, a));
  return {a[0] / l, a[1] / l, a[2] / l};
}
// The three builders act on column vectors and turn counter-clockwise. A quarter turn from RotXD
// has (0, 0, 1) as its middle column, so it carries +Y to +Z.
DM RotXD(double a) { return {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)}; }
DM RotYD(double a) { return {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)}; }
DM RotZD(double a) { return {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1}; }

// Holds only for a unit quaternion, because the 1 - 2(...) diagonal assumes length 1. For z = w =
// 0.7071 the first column is 1 - 2 * 0.5 = 0, then 2 * 0.5 = 1, then 0, so +X goes to +Y: a
// quarter turn about Z.
DM QuatMatD(const D4& q) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  return {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
          2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
          2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
}
// Hamilton product a (x) b.
D4 HamD(const D4& a, const D4& b) {
  // The order of the arguments matters: rotating by the product applies b first and then a. The
  // Combine check relies on this by passing the newcomer as a and the current value as b.
  return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
          a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
          a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
          a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}
// Needs a quaternion of non-zero length, and keeps its sign. The component checks compare signs
// too, so this must not pick between q and -q.
D4 NormQD(const D4& q) {
  const double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  return {q[0] / l, q[1] / l, q[2] / l, q[3] / l};
}

// ------------------------------------------------------------ comparisons

void ExpectNearD(const D3& expected, const cVector3& got, double tol, const char* what, int n) {
  // ASSERT_NEAR returns only from this helper, which must therefore be void, so after a failure
  // the calling test goes on with its next statement. A tolerance of 0 demands equal values,
  // though 0 and -0 still count as equal.
  for (int i = 0; i < 3; ++i) ASSERT_NEAR(got[i], expected[i], tol) << what << " case " << n << " component " << i;
}
void ExpectNearD(const DM& expected, const cMatrix3& got, double tol, const char* what, int n) {
  for (int i = 0; i < 9; ++i) ASSERT_NEAR(got.m[i], expected[i], tol) << what << " case " << n << " element " << i;
}
void ExpectNearD(const D4& expected, const cQuaternion& got, double tol, const char* what, int n) {
  // The members are copied into an array so the loop can name the failing index. The matrix test
  // also uses this overload for 2x2 matrices, carrying their four elements in a quaternion.
  const float g[4] = {got.x, got.y, got.z, got.w};
  for (int i = 0; i < 4; ++i) ASSERT_NEAR(g[i], expected[i], tol) << what << " case " << n << " component " << i;
}

// ------------------------------------------------------------ seeded inputs

struct Draw {
  // One generator feeds every draw of a test, so each case depends on all draws before it. Adding,
  // removing or reordering a draw changes every later case under the same seed.
  std::mt19937 gen;
  explicit Draw(uint32 seed) : gen(seed) {}
  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
  // The distribution includes both ends, hence n - 1: Index(7) gives 0 to 6. n must be at least 1.
  int Index(int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen); }
  // Braced initialisation evaluates from left to right, so the components are drawn in the order
  // x, y, z.
  cVector3 Vector(float r) { return {Uniform(-r, r), Uniform(-r, r), Uniform(-r, r)}; }
  // Draws from a cube and keeps only points inside the unit ball, which makes the directions even;
  // normalising the whole cube would crowd them towards its corners. Lengths up to 0.1 are thrown
  // away so that the division does not magnify rounding. About half the draws survive.
  cVector3 UnitVector() {
    for (;;) {
      cVector3 v = Vector(1.0f);
      const float l = v.Length();
      if (l > 0.1f && l <= 1.0f) return v * (1.0f / l);
    }
  }
  // The same rejection in four dimensions, giving evenly spread rotations. The unit ball fills
  // only about 31 percent of the 4D cube, so a call takes some three tries on average and the
  // number of values it consumes varies.
  cQuaternion Rotation() {
    for (;;) {
      cQuaternion q(Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1));
      const float l = std::sqrt(cQuaternion::Dot(q, q));
      if (l > 0.1f && l <= 1.0f) return {q.x / l, q.y / l, q.z / l, q.w / l};
    }
  }
  cMatrix3 Matrix(float r) {
    cMatrix3 m;
    for (float& e : m.m) e = Uniform(-r, r);
    return m;
  }
};

constexpr int kCases = 4000;

// ============================================================ vectors, quaternions

TEST(MathModel, QuaternionRotationsAndProductsMatchTheMatrixFormula) {
  Draw d(11);
  for (int n = 0; n < kCases; ++n) {
    const cQuaternion q = d.Rotation(), o = d.Rotation();
    const cVector3 v = d.Vector(10.0f);
    const DM r = QuatMatD(ToD(q));
    ExpectNearD(r, q.ToMatrix3(), 2e-6, "ToMatrix3", n);
    cVector3 rv = v;
    q.RotateVector(rv);
    ExpectNearD(Mul(r, ToD(v)), rv, 2e-5, "RotateVector", n);
    cVector3 iv = v;
    // The model of the inverse is simply the transpose, which is valid because the matrix of a
    // unit quaternion is orthonormal.
    q.RotateVectorInverse(iv);
    ExpectNearD(Mul(Tr(r), ToD(v)), iv, 2e-5, "RotateVectorInverse", n);

    // Combine: this <- normalise(other (x) this); rotating by the result is
    // rotating by this, then by other.
    cQuaternion c = q;
    c.Combine(o);
    // Compared component by component, so a result of the opposite sign fails here even though it
    // is the same rotation. The matrix check after it ignores the sign and pins down the order of
    // the two rotations.
    ExpectNearD(NormQD(HamD(ToD(o), ToD(q))), c, 2e-6, "Combine", n);
    ExpectNearD(Mul(QuatMatD(ToD(o)), r), c.ToMatrix3(), 5e-6, "Combine order", n);
  }
}

TEST(MathModel, AxisAngleToMatrixToQuaternionAndBackIncludingHalfTurns) {
  Draw d(12);
  for (int n = 0; n < kCases; ++n) {
    const cVector3 axis = d.UnitVector();
    // A quarter of the cases lie within a few thousandths of a half turn,
    // where the trace is near -1 and the diagonal branch must carry it.
    const float angle = n % 4 == 0 ? static_cast<float>(kPiD) - d.Uniform(0.0f, 0.003f) : d.Uniform(-3.1f, 3.1f);
    const cQuaternion q = cQuaternion::FromAxisAngle(axis, angle);
    const DM rq = QuatMatD(ToD(q));
    const cMatrix3 m = q.ToMatrix3();
    // A small w is the hard case here. Half a turn less 0.003 leaves w at about 0.0015, so
    // recovering x, y and z by dividing by w would magnify the rounding of the matrix.
    const cQuaternion back = m.ToQuaternion();
    // The quaternion of the matrix is q or -q; both give the same rotation.
    ExpectNearD(rq, back.ToMatrix3(), 1e-5, "ToQuaternion rotation", n);
    const double len = std::sqrt(cQuaternion::Dot(back, back));
    ASSERT_NEAR(len, 1.0, 1e-6) << n;

    // The reference of the two branches, run in double on the float matrix.
    const DM M = ToD(m);
    auto at = [&](int r, int c) { return M[3 * r + c]; };
    D4 ref;
    // Summed in float, in this order, because the sum selects the branch. The first branch makes w
    // positive and the second makes the largest of x, y, z positive, so a different choice could
    // flip the sign and fail the component comparison.
    const float t = m(0, 0) + m(2, 2) + m(1, 1);
    if (t > 0.0f) {
      // For a rotation the trace is 4w^2 - 1, so s is 2|w| and exceeds 1 in this branch. The
      // difference at(2, 1) - at(1, 2) is 4xw, and multiplying by 0.5 / s leaves x, up to the
      // common sign.
      const double s = std::sqrt(at(0, 0) + at(2, 2) + at(1, 1) + 1.0), f = 0.5 / s;
      ref = {(at(2, 1) - at(1, 2)) * f, (at(0, 2) - at(2, 0)) * f, (at(1, 0) - at(0, 1)) * f, s / 2};
    } else {
      // Picks the largest diagonal element, keeping the lower index on a tie. With the trace at or
      // below 0, w^2 is at most 0.25, so the largest of x, y, z is at least 0.5 in size and s does
      // not come near 0.
      int i = m(1, 1) > m(0, 0) ? 1 : 0;
      if (m(2, 2) > m(i, i)) i = 2;
      // j and k follow i cyclically, for example i = 2 gives j = 0 and k = 1. That order fixes the
      // sign of the difference used for w two lines down.
      const int j = (i + 1) % 3, k = (j + 1) % 3;
      const double s = std::sqrt(at(i, i) - (at(j, j) + at(k, k)) + 1.0), f = 0.5 / s;
      ref[i] = s / 2;
      ref[3] = (at(k, j) - at(j, k)) * f;
      ref[j] = (at(j, i) + at(i, j)) * f;
      ref[k] = (at(k, i) + at(i, k)) * f;
    }
    ExpectNearD(NormQD(ref), back, 1e-5, "ToQuaternion components", n);
  }
}

// The double model of the interpolation rules.
D4 SlerpD(double t, const D4& q1, const D4& q2) {
  // A copy, because the start may be negated below to reach the nearer of the two signs.
  D4 a = q1;
  double c = 0, s = 0, r = 0;
  for (int i = 0; i < 4; ++i) {
    c += a[i] * q2[i];
    // For unit quaternions s and r are the squared distances from q2 to a and to -a. Their
    // difference s - r is -4c, so s > r says the same as c < 0: the ends lie more than a quarter
    // circle apart on the 4D sphere.
    s += (a[i] - q2[i]) * (a[i] - q2[i]);
    r += (a[i] + q2[i]) * (a[i] + q2[i]);
  }
  // The start is negated and not the end. At t = 1 the result is therefore q2 itself, while at t =
  // 0 it may be -q1. On a tie nothing is flipped.
  if (s > r) {
    for (double& e : a) e = -e;
    c = -c;
  }
  // These linear weights stand when the ends nearly coincide, where sin(th) would approach 0. The
  // blend is not normalised afterwards.
  double w1 = 1 - t, w2 = t;
  if (1 - c > 0.001) {
    // Reached only with c below 0.999, so th is at least about 0.0447 and the division is well
    // behaved. For c = 0.5 and t = 0.5, th is 1.0472, k is 1.1547 and both weights are 0.5774.
    const double th = std::acos(std::min(c, 1.0)), k = 1 / std::sin(th);
    w1 = k * std::sin((1 - t) * th);
    w2 = k * std::sin(t * th);
  }
  return {w1 * a[0] + w2 * q2[0], w1 * a[1] + w2 * q2[1], w1 * a[2] + w2 * q2[2], w1 * a[3] + w2 * q2[3]};
}

TEST(MathModel, SlerpFollowsTheShorterArcAndIsFiniteForEqualAndOppositeEnds) {
  Draw d(13);
  for (int n = 0; n < kCases; ++n) {
    const cQuaternion q1 = d.Rotation();
    cQuaternion q2;
    switch (n % 5) {
      case 0: q2 = q1; break;                                                  // equal
      // The same rotation with the opposite sign. The dot product is -1, so the start is flipped,
      // c becomes 1 and the linear weights return q2 for every t instead of dividing by sin(pi).
      case 1: q2 = {-q1.x, -q1.y, -q1.z, -q1.w}; break;                        // opposite
      case 2: {                                                                // nearly equal
        // Moving one component by at most 1e-3 leaves 1 - c near 5e-7 or less, far below the 0.001
        // threshold, so this case and the nearly opposite one exercise the linear weights.
        q2 = cQuaternion(q1.x + d.Uniform(-1e-3f, 1e-3f), q1.y, q1.z, q1.w);
        q2.Normalize();
        break;
      }
      case 3: {                                                                // nearly opposite
        q2 = cQuaternion(-q1.x, -q1.y + d.Uniform(-1e-3f, 1e-3f), -q1.z, -q1.w);
        q2.Normalize();
        break;
      }
      default: q2 = d.Rotation();
    }
    // Drawn before the skip below, so a skipped case still consumes the same values and the cases
    // after it stay as they were.
    const float ts[] = {0.0f, 1.0f, d.Uniform(0.0f, 1.0f)};
    const D4 a = ToD(q1), b = ToD(q2);
    // The absolute value is the dot product after the possible flip, which is what the 0.001
    // threshold is applied to.
    double c = std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
    if (std::fabs(1 - c - 0.001) < 1e-5) continue;  // the branch itself is rounding-dependent here
    for (float t : ts) {
      const cQuaternion got = cQuaternion::Slerp(t, q1, q2);
      ExpectNearD(SlerpD(t, a, b), got, 2e-5, "Slerp", n);
    }
  }
}

TEST(MathModel, EulerAnglesBuildRzRyRxAndDecomposeBack) {
  Draw d(14);
  for (int n = 0; n < kCases; ++n) {
    // Pitch is drawn near +-90 degrees in a quarter of the cases.
    const float ay = n % 4 == 0 ? (n % 8 == 0 ? 1.0f : -1.0f) * (1.5707963f - d.Uniform(0.0f, 2e-3f))
                                : d.Uniform(-1.57f, 1.57f);
    const cVector3 e(d.Uniform(-3.14f, 3.14f), ay, d.Uniform(-3.14f, 3.14f));
    // Read from right to left: the X rotation acts on the vector first, then Y, then Z.
    const DM ref = Mul(RotZD(e.z), Mul(RotYD(e.y), RotXD(e.x)));
    const cMatrix3 m = cMatrix3::FromEulerAngles(e);
    ExpectNearD(ref, m, 2e-6, "FromEulerAngles matrix", n);
    // Compared as matrices, so the sign the quaternion comes out with does not matter.
    ExpectNearD(ref, cQuaternion::FromEulerAngles(e).ToMatrix3(), 4e-6, "FromEulerAngles quaternion", n);

    // The decomposition rebuilds the matrix it came from.
    const cVector3 back = m.ToEulerAngles();
    // Rebuilding the matrix is the check that holds at every pitch. Near +-90 degrees the X and Z
    // turns share an axis, so many pairs of angles describe the same matrix.
    ExpectNearD(ToD(m), cMatrix3::FromEulerAngles(back), 2e-5, "ToEulerAngles rebuild", n);
    ASSERT_LE(std::fabs(back.y), 1.5707964f) << n;
    // The angles themselves are compared only well away from that pitch, where they are unique. X
    // and Z were drawn within 3.14, which stays 0.0016 short of pi, so the 5e-5 tolerance cannot
    // meet a wrap from pi to -pi.
    if (std::fabs(ay) < 1.5f) ExpectNearD(ToD(e), back, 5e-5, "ToEulerAngles angles", n);
    ExpectNearD(ToD(m), cMatrix3::FromEulerAngles(cQuaternion::FromEulerAngles(e).ToEulerAngles()), 2e-5,
                "quaternion ToEulerAngles", n);

    // Ry(ay) Rz(az) Rx(ax) decomposes through the second order, also near
    // +-90 degrees about Z.
    const cVector3 e2(e.x, e.z, e.y);  // ay drawn in full, az in [-pi/2, pi/2]
    const DM ref2 = Mul(RotYD(e2.y), Mul(RotZD(e2.z), RotXD(e2.x)));
    cMatrix3 m2;
    for (int i = 0; i < 9; ++i) m2.m[i] = static_cast<float>(ref2[i]);
    const cVector3 b2 = m2.ToEulerAnglesXZY();
    // Below the 1.9073486e-4 cut the yaw is dropped, which moves the
    // elements by up to twice the cut.
    const double c2 = std::hypot(double(m2(0, 0)), double(m2(2, 0)));
    ExpectNearD(ToD(m2), cMatrix3::RotationY(b2.y) * cMatrix3::RotationZ(b2.z) * cMatrix3::RotationX(b2.x),
                c2 > 1.9073486e-4 ? 2e-5 : 2e-5 + 2 * 1.9073486e-4, "ToEulerAnglesXZY rebuild", n);
  }
}

TEST(MathModel, HeadingAndBasisFromDirectionAndUp) {
  Draw d(15);
  for (int n = 0; n < kCases; ++n) {
    const cQuaternion q = d.Rotation();
    const D3 fwd = {0, 1, 0}, side = {1, 0, 0};
    const DM r = QuatMatD(ToD(q));
    const D3 f = Mul(r, fwd), s = Mul(r, side);
    // Squared horizontal lengths of the rotated forward and side axes. Working with squares is why
    // the factor in the branch is 100 for a ratio of 10.
    const double lf = f[0] * f[0] + f[1] * f[1], ls = s[0] * s[0] + s[1] * s[1];
    if (std::fabs(ls - 100 * lf) < 1e-3 * ls) continue;  // branch decided by rounding
    D3 h;
    // Forward points almost straight up or down, so its horizontal part is too short to give a
    // direction. The side axis turned a quarter circle about Z is used in its place.
    if (ls > 100 * lf) {
      h = {-s[1] / std::sqrt(ls), s[0] / std::sqrt(ls), 0};
      // Turning the side axis gives the right line but maybe the wrong end of it. The small
      // horizontal part that forward still has decides the sign.
      if (DotD(h, f) < 0) h = {-h[0], -h[1], 0};
    } else {
      h = {f[0] / std::sqrt(lf), f[1] / std::sqrt(lf), 0};
    }
    // Heading 0 is +Y and grows counter-clockwise seen from +Z: a forward of (-1, 0, 0) gives
    // atan2(1, 0), a quarter turn.
    const double expected = std::atan2(-h[0], h[1]);
    double diff = q.ComputeHeading({0, 1, 0}, {1, 0, 0}) - expected;
    // Folds the difference into -pi to pi, so 3.1415 against -3.1415 counts as nearly equal
    // instead of almost a full turn apart.
    diff = std::remainder(diff, 2 * kPiD);  // +-pi are one heading
    ASSERT_NEAR(diff, 0.0, 1e-4) << "heading case " << n;
  }
  for (int n = 0; n < kCases; ++n) {
    const cVector3 dir = d.Vector(5.0f);
    // Every third up vector is (nearly) parallel to the direction.
    const cVector3 up = n % 3 == 0 ? dir * d.Uniform(-3.0f, 3.0f) + d.Vector(1e-5f) : d.Vector(5.0f);
    // Very short vectors are skipped because normalising them is ill-conditioned. The scaled copy
    // of dir can also land here when its random factor is near 0.
    if (dir.Length() < 1e-2f || up.Length() < 1e-2f) continue;
    const D3 a = NormD(ToD(dir));
    D3 b = NormD(ToD(up));
    double dd = DotD(b, a);
    if (std::fabs(std::fabs(dd) - 0.999) < 1e-5) continue;
    // An up vector this close to the direction has too little left after projection, so a
    // replacement is built from the direction alone. Both candidates are perpendicular to a: (a2,
    // 0, -a0) gives a0 * a2 - a2 * a0 = 0.
    if (std::fabs(dd) > 0.999) {
      const double larger = std::max(std::fabs(a[0]), std::fabs(a[1]));
      // The choice guarantees a usable length. If z is the largest component the first candidate
      // contains it; otherwise the second contains the larger of x and y, which cannot be 0 for a
      // unit vector.
      if (std::fabs(a[2]) > larger)
        b = NormD({a[2], 0, -a[0]});
      else
        b = NormD({a[1], -a[0], 0});
      // The replacement is already perpendicular, so nothing may be projected out of it below.
      dd = 0;
    }
    const D3 v = NormD({b[0] - dd * a[0], b[1] - dd * a[1], b[2] - dd * a[2]});
    const D3 X = NormD(CrossD(a, v)), Z = NormD(CrossD(X, a));
    // The direction becomes the middle column, the image of +Y, with X and Z beside it as the
    // first and third columns.
    const DM ref = {X[0], a[0], Z[0], X[1], a[1], Z[1], X[2], a[2], Z[2]};
    // Compared loosely, because at |dd| just under 0.999 only about 0.045 of the up vector is left
    // after projection, and normalising that remainder enlarges rounding some 22 times. The
    // orthonormality check that follows can stay strict.
    const cMatrix3 got = cMatrix3::FromDirectionAndUp(dir, up);
    ExpectNearD(ref, got, 5e-4, "FromDirectionAndUp", n);
    ExpectNearD({1, 0, 0, 0, 1, 0, 0, 0, 1}, got.Transpose() * got, 1e-5, "orthonormal", n);
  }
}

// ============================================================ matrices, LU

TEST(MathModel, ProductsConcatenationTransposeAndTolerantComparison) {
  Draw d(16);
  for (int n = 0; n < kCases; ++n) {
    const cMatrix3 a = d.Matrix(4.0f), b = d.Matrix(4.0f);
    // Multiply(A, B) is B*A: A applied first.
    ExpectNearD(Mul(ToD(b), ToD(a)), cMatrix3::Multiply(a, b), 1e-4, "Multiply", n);
    // Concatenate works in place and must give the same b * a as Multiply(a, b).
    cMatrix3 c = a;
    c.Concatenate(b);
    ExpectNearD(Mul(ToD(b), ToD(a)), c, 1e-4, "Concatenate", n);
    ExpectNearD(Tr(ToD(a)), a.Transpose(), 0.0, "Transpose", n);
    cMatrix3 sum = a, dif = a;
    sum.Add(b);
    dif.Subtract(b);
    for (int i = 0; i < 9; ++i) {
      // Exact equality is possible because each element is a single float addition or subtraction,
      // rounded once.
      ASSERT_EQ(sum.m[i], a.m[i] + b.m[i]) << n;
      ASSERT_EQ(dif.m[i], a.m[i] - b.m[i]) << n;
    }

    // The elementary builders: right-handed rotations, diagonal scales.
    const float ang = d.Uniform(-6.3f, 6.3f);
    ExpectNearD(RotXD(ang), cMatrix3::RotationX(ang), 1e-6, "RotationX", n);
    ExpectNearD(RotYD(ang), cMatrix3::RotationY(ang), 1e-6, "RotationY", n);
    const cMatrix2 r2 = cMatrix2::Rotation(ang);
    // The quaternion serves only as a holder for four floats here, so the 2x2 elements can go
    // through the existing comparison.
    ExpectNearD(D4{std::cos(ang), -std::sin(ang), std::sin(ang), std::cos(ang)}, cQuaternion(r2.m[0], r2.m[1], r2.m[2], r2.m[3]),
                1e-6, "2x2 Rotation", n);
    const cVector3 sv = d.Vector(5.0f);
    ExpectNearD({sv.x, 0, 0, 0, sv.y, 0, 0, 0, sv.z}, cMatrix3::Scale(sv.x, sv.y, sv.z), 0.0, "Scale", n);
    const cMatrix2 s2 = cMatrix2::Scale(sv.x, sv.y);
    ExpectNearD(D4{sv.x, 0, 0, sv.y}, cQuaternion(s2.m[0], s2.m[1], s2.m[2], s2.m[3]), 0.0, "2x2 Scale", n);
    const cMatrix4 t4 = cMatrix4::Translation(sv);
    // The offset sits in the last column, at indices 3, 7 and 11, as needed for column vectors.
    const float t4ref[16] = {1, 0, 0, sv.x, 0, 1, 0, sv.y, 0, 0, 1, sv.z, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) ASSERT_EQ(t4.m[i], t4ref[i]) << "Translation case " << n;

    cMatrix4 a4, b4;
    for (int i = 0; i < 16; ++i) a4.m[i] = d.Uniform(-2, 2), b4.m[i] = d.Uniform(-2, 2);
    const cMatrix4 p4 = cMatrix4::Multiply(a4, b4);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        double s = 0;
        // The row comes from b4 and the column from a4, so the 4x4 Multiply follows the same rule
        // as the 3x3 one: its first argument is applied first.
        for (int k = 0; k < 4; ++k) s += double(b4(i, k)) * a4(k, j);
        ASSERT_NEAR(p4(i, j), s, 1e-5) << "Multiply4 case " << n;
      }

    cMatrix2 a2, b2;
    for (int i = 0; i < 4; ++i) a2.m[i] = d.Uniform(-2, 2), b2.m[i] = d.Uniform(-2, 2);
    const cMatrix2 p2 = cMatrix2::Multiply(a2, b2);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        ASSERT_NEAR(p2(i, j), double(b2(i, 0)) * a2(0, j) + double(b2(i, 1)) * a2(1, j), 1e-5) << n;

    // The tolerant comparison against the ordered-key rule written out on
    // 64-bit integers: steps between neighbours of a random element.
    cMatrix3 e = a;
    // Gives -40 to 39 steps, which reaches past both ends of the accepted range, so both verdicts
    // are drawn.
    const int steps = d.Index(80) - 40;
    const int which = d.Index(9);
    float f = e.m[which];
    // INFINITY is a float, so the float overload runs and each pass moves to the adjacent float.
    // With steps at 0 the element stays as it is.
    for (int i = 0; i < std::abs(steps); ++i) f = std::nextafter(f, steps > 0 ? INFINITY : -INFINITY);
    e.m[which] = f;
    // Turns the bits of a float into an integer that rises by 1 from each float to the next. 1.0f
    // is 0x3F800000 and its upper neighbour 0x3F800001. Negative values are mirrored, so -0 and +0
    // share key 0 and steps count correctly across zero.
    auto key = [](float x) -> long long {
      uint32 u;
      std::memcpy(&u, &x, 4);
      return (u & 0x80000000u) ? -static_cast<long long>(u & 0x7FFFFFFFu) : static_cast<long long>(u);
    };
    const long long diff = key(e.m[which]) - key(a.m[which]);
    // The accepted range is not symmetric, so the argument order matters: e may lie 32 steps below
    // a, but only 31 above it.
    ASSERT_EQ(cMatrix3::IsNearlyEqual(e, a), diff >= -32 && diff <= 31) << "steps " << steps << " case " << n;
  }
}

// The LU rules written out literally in 32-bit floats: division by the pivot,
// the exact-zero test on the running product of pivots.
template <int N>
bool LiteralLUSingular(const float* rowMajor) {
  float a[N * N];
  // Rows are never moved in memory; perm[i] names the stored row that currently stands at position
  // i.
  int perm[N];
  for (int i = 0; i < N * N; ++i) a[i] = rowMajor[i];
  for (int i = 0; i < N; ++i) perm[i] = i;
  float det = 1.0f;
  for (int k = 0; k < N - 1; ++k) {
    for (int p = k + 1; p < N; ++p)
      if (std::fabs(a[perm[p] * N + k]) > std::fabs(a[perm[k] * N + k])) {
        // The exchange happens as soon as a larger candidate appears, so one column may swap
        // several times, each time flipping the sign of det. The strict comparison keeps the
        // earlier row on a tie, and this affects the rounding of everything after it.
        std::swap(perm[p], perm[k]);
        det = -det;
      }
    const float pivot = a[perm[k] * N + k];
    det *= pivot;
    // Leaves before the division below, so no row is divided by a pivot of 0.
    if (det == 0.0f) return true;
    for (int j = k + 1; j < N; ++j) {
      float* row = a + perm[j] * N;
      const float l = row[k] / pivot;
      row[k] = l;
      for (int c = k + 1; c < N; ++c) row[c] -= l * a[perm[k] * N + c];
    }
  }
  // The last pivot has nothing left to eliminate, so it enters the determinant outside the loop.
  det *= a[perm[N - 1] * N + N - 1];
  return det == 0.0f;
}

TEST(MathModel, InverseResidualsAndSingularVerdicts) {
  Draw d(17);
  for (int n = 0; n < kCases; ++n) {
    cMatrix3 m = d.Matrix(3.0f);
    // A zero in the top left corner cannot serve as a pivot, so these cases depend on the row
    // exchange.
    if (n % 7 == 0) m.m[0] = 0.0f;  // full rank through pivoting
    const DM md = ToD(m);
    const double det = Det(md);
    const cMatrix3 inv = m.Invert();
    if (std::fabs(det) > 0.5) {
      // Residual of M * M^-1 against the identity, and closeness to the
      // exact inverse scaled by the condition of the matrix.
      const DM res = Mul(md, ToD(inv));
      DM exact = Inv(md);
      double norm = 0, inorm = 0;
      for (int i = 0; i < 9; ++i) norm = std::max(norm, std::fabs(md[i])), inorm = std::max(inorm, std::fabs(exact[i]));
      // The product of the largest elements of the matrix and its inverse is a rough condition
      // number. With norms 3 and 1 the tolerance is 5.4e-5. The element comparison multiplies by
      // inorm once more, since it measures the inverse itself and not a residual.
      const double tol = 2e-6 * 9 * norm * inorm;
      for (int i = 0; i < 9; ++i)
        ASSERT_NEAR(res[i], i % 4 == 0 ? 1.0 : 0.0, tol) << "residual case " << n << " element " << i;
      for (int i = 0; i < 9; ++i) ASSERT_NEAR(inv.m[i], exact[i], tol * inorm) << "inverse case " << n;
    }
    // The literal run takes the transpose. Both orientations have the same determinant on paper
    // but can choose different pivots and round differently, so the exact-zero verdict has to be
    // compared for one fixed orientation.
    ASSERT_EQ(LiteralLUSingular<3>(m.Transpose().m), inv.m[0] == 0 && inv.m[4] == 0 && inv.m[8] == 0 &&
                                                         inv.m[1] == 0 && inv.m[2] == 0 && inv.m[3] == 0)
        << "verdict case " << n;
  }
  // Exactly singular matrices of small integers (one row a combination of
  // the others) give the zero matrix, and so does the 4x4 twin. The first
  // rows below have a last pivot that cancels to 0 only when the multipliers
  // are true quotients.
  const cMatrix3 fixed[] = {
      cMatrix3::FromRows({-1, -5, -6}, {5, 7, -7}, {-8, -4, 26}),
      cMatrix3::FromRows({2, 4, -4}, {-9, -4, -8}, {-22, -16, -8}),
      cMatrix3::FromRows({-3, 6, -7}, {7, -6, 9}, {-9, 18, -21}),
  };
  for (const cMatrix3& m : fixed) {
    // The loop binds to a member of the returned matrix, and this keeps the whole temporary alive
    // until the loop ends.
    for (float e : m.Invert().m) ASSERT_EQ(e, 0.0f) << m(0, 0) << " " << m(0, 1) << " " << m(0, 2);
    cLUDecomposition3 lu;
    lu.Decompose(m.Transpose().m);
    ASSERT_EQ(lu.mfDeterminant, 0.0f) << m(0, 0) << " " << m(0, 1) << " " << m(0, 2);
  }
  for (int n = 0; n < kCases; ++n) {
    int r[2][3];
    for (auto& row : r)
      for (int& e : row) e = d.Index(19) - 9;
    // Factors from -3 to 3 on entries from -9 to 9 keep the dependent row within 54, so every
    // element is an exact float and the matrix has rank 2 at most.
    const int p = d.Index(7) - 3, q = d.Index(7) - 3;
    cMatrix3 m = cMatrix3::FromRows(cVector3(r[0][0], r[0][1], r[0][2]), cVector3(r[1][0], r[1][1], r[1][2]),
                                    cVector3(p * r[0][0] + q * r[1][0], p * r[0][1] + q * r[1][1],
                                             p * r[0][2] + q * r[1][2]));
    // Shuffle the dependent row into a random place.
    const int at = d.Index(3);
    // When at is 2 this swaps the row with itself and changes nothing.
    for (int c = 0; c < 3; ++c) std::swap(m(2, c), m(at, c));
    // The matrix is singular on paper, yet a multiplier such as 1/3 is rounded and can leave a
    // tiny last pivot. The expectation is therefore the literal verdict and not simply zero.
    const bool literal = LiteralLUSingular<3>(m.Transpose().m);
    const cMatrix3 inv = m.Invert();
    bool zero = true;
    for (float e : inv.m) zero = zero && e == 0.0f;
    ASSERT_EQ(zero, literal) << "integer singular case " << n;
    cLUDecomposition3 lu;
    // Decompose gets the elements untransposed here, so the literal run it is compared with does
    // too.
    lu.Decompose(m.m);
    ASSERT_EQ(lu.mfDeterminant == 0.0f, LiteralLUSingular<3>(m.m)) << "Decompose case " << n;

    // The singular 3x3 block is placed in a 4x4 whose last diagonal element is 1 to 5. The
    // determinant stays 0 on paper, while the 4x4 elimination gets one more step.
    cMatrix4 m4 = cMatrix4::Identity();
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m4(i, j) = m(i, j);
    m4(3, 3) = static_cast<float>(d.Index(5) + 1);
    const cMatrix4 inv4 = m4.Invert();
    bool zero4 = true;
    for (float e : inv4.m) zero4 = zero4 && e == 0.0f;
    ASSERT_EQ(zero4, LiteralLUSingular<4>(m4.Transpose().m)) << "4x4 integer singular case " << n;
  }
}

TEST(MathModel, LUSolveResidualsAndDeterminantsInBothSizes) {
  Draw d(18);
  for (int n = 0; n < kCases; ++n) {
    float a3[9], a4[16], b[4];
    for (float& e : a3) e = d.Uniform(-3, 3);
    for (float& e : a4) e = d.Uniform(-3, 3);
    for (float& e : b) e = d.Uniform(-3, 3);
    cLUDecomposition3 lu3;
    lu3.Decompose(a3);
    const double det3 = Det({a3[0], a3[1], a3[2], a3[3], a3[4], a3[5], a3[6], a3[7], a3[8]});
    // The tolerance combines an absolute and a relative part, so it neither vanishes for small
    // determinants nor becomes too strict for large ones.
    ASSERT_NEAR(lu3.mfDeterminant, det3, 1e-4 * (1 + std::fabs(det3))) << "det3 case " << n;
    // The residual is checked only for clearly invertible matrices; close to singular, the
    // rounding error of a solution has no useful bound.
    if (std::fabs(det3) > 0.5) {
      float x[3];
      lu3.Solve(b, x);
      for (int i = 0; i < 3; ++i) {
        double s = 0;
        for (int j = 0; j < 3; ++j) s += double(a3[3 * i + j]) * x[j];
        ASSERT_NEAR(s, b[i], 2e-4) << "solve3 case " << n;
      }
    }
    cLUDecomposition4 lu4;
    lu4.Decompose(a4);
    // The 4x4 determinant by cofactors of the first row.
    double det4 = 0;
    for (int c = 0; c < 4; ++c) {
      DM minor;
      int k = 0;
      // Gathers the 3x3 minor row by row by leaving out row 0 and column c. The sign below
      // alternates +, -, +, - along the first row.
      for (int r = 1; r < 4; ++r)
        for (int cc = 0; cc < 4; ++cc)
          if (cc != c) minor[k++] = a4[4 * r + cc];
      det4 += (c % 2 ? -1.0 : 1.0) * a4[c] * Det(minor);
    }
    ASSERT_NEAR(lu4.mfDeterminant, det4, 1e-4 * (1 + std::fabs(det4))) << "det4 case " << n;
    if (std::fabs(det4) > 1.0) {
      float x[4];
      lu4.Solve(b, x);
      for (int i = 0; i < 4; ++i) {
        double s = 0;
        for (int j = 0; j < 4; ++j) s += double(a4[4 * i + j]) * x[j];
        ASSERT_NEAR(s, b[i], 5e-4) << "solve4 case " << n;
      }
      cMatrix4 m4;
      std::memcpy(m4.m, a4, sizeof a4);
      const cMatrix4 i4 = m4.Invert();
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
          double s = 0;
          for (int k = 0; k < 4; ++k) s += double(a4[4 * i + k]) * i4(k, j);
          ASSERT_NEAR(s, i == j ? 1.0 : 0.0, 2e-3) << "inverse4 case " << n;
        }
    }
  }
}

// ============================================================ transforms

struct TD {  // the double model of a general transform
  DM m;
  D3 t;
};

// Builds one transform of each flag combination, for kinds 0 to 4. The rotation and translation
// are drawn for every kind, including those that do not use the rotation.
cTransform DrawTransform(Draw& d, int kind) {
  const cQuaternion q = d.Rotation();
  const cVector3 t = d.Vector(10.0f);
  cTransform x = cTransform::CenterFrame(t);
  switch (kind) {
    case 0: break;  // translation only
    case 1: x.SetRotation(q); break;
    case 2: {  // rotation and uniform scale
      x.SetRotation(q);
      const float s = d.Uniform(0.3f, 3.0f);
      // The elements are scaled directly, which bypasses the setters, so the flag has to be raised
      // by hand on the next line. The flags must agree with the matrix, since the scale queries
      // tested later depend on them.
      for (float& e : x.mMatrix.m) e *= s;
      x.muFlags |= cTransform::kScale;
      break;
    }
    case 3: {  // rotation and non-uniform scale
      x.SetRotation(q);
      // The scale stands on the right and acts first, along the local axes. The column lengths of
      // the product are therefore the three factors, which is what the GetScale check measures.
      x.mMatrix = x.mMatrix * cMatrix3::Scale(d.Uniform(0.3f, 3.0f), d.Uniform(0.3f, 3.0f), d.Uniform(0.3f, 3.0f));
      x.muFlags |= cTransform::kScale | cTransform::kNonUniformScale;
      break;
    }
    default: {  // general
      for (;;) {
        x.mMatrix = d.Matrix(2.0f);
        // Redraws until the determinant is clearly away from 0, because the inverse checks use
        // fixed tolerances and divide by it in the model.
        if (std::fabs(Det(ToD(x.mMatrix))) > 0.5) break;
      }
      x.muFlags |= cTransform::kGeneral;
    }
  }
  return x;
}

TEST(MathModel, GeneralTransformsApplyInvertAndCompose) {
  Draw d(19);
  for (int n = 0; n < kCases; ++n) {
    const cTransform x = DrawTransform(d, n % 5);
    const TD r{ToD(x.mMatrix), ToD(x.mvTranslation)};
    const DM ri = Inv(r.m);
    const cVector3 p = d.Vector(10.0f), v = d.Vector(3.0f);
    const D3 pd = ToD(p), vd = ToD(v);
    const D3 mp = Mul(r.m, pd);
    ExpectNearD({mp[0] + r.t[0], mp[1] + r.t[1], mp[2] + r.t[2]}, x.TransformPoint(p), 1e-4, "TransformPoint", n);
    ExpectNearD(Mul(r.m, vd), x.TransformVector(v), 1e-4, "TransformVector", n);
    ExpectNearD(Mul(Tr(r.m), vd), x.TransformVectorTransposed(v), 1e-4, "TransformVectorTransposed", n);
    ExpectNearD(ri, x.GetInverseMatrix(), 2e-4, "GetInverseMatrix", n);
    // The translation is taken off before the inverse matrix is applied, undoing the forward steps
    // in reverse order.
    const D3 q = Mul(ri, D3{pd[0] - r.t[0], pd[1] - r.t[1], pd[2] - r.t[2]});
    ExpectNearD(q, x.InverseTransformPoint(p), 2e-3, "InverseTransformPoint", n);
    ExpectNearD(Mul(ri, vd), x.InverseTransformVector(v), 5e-4, "InverseTransformVector", n);
    // The inverse undoes the forward map.
    ExpectNearD(pd, x.InverseTransformPoint(x.TransformPoint(p)), 2e-3, "round trip", n);

    // Planes: n' = M^-T n, d' = d - n'.t; a point on the plane maps onto the
    // mapped plane.
    const cPlane pl{d.UnitVector(), d.Uniform(-5, 5)};
    const cPlane got = x.TransformPlane(pl);
    // Normals need the inverse transpose to stay perpendicular under uneven scale, and the result
    // is not normalised. With scale (2, 1, 1) the plane x = 3 has normal (1, 0, 0) and d = -3; the
    // normal becomes (0.5, 0, 0), d stays -3, and the mapped point (6, 0, 0) gives 0.5 * 6 - 3 =
    // 0.
    const D3 nn = Mul(Tr(ri), ToD(pl.mvNormal));
    ExpectNearD(nn, got.mvNormal, 5e-4, "TransformPlane normal", n);
    ASSERT_NEAR(got.mfD, pl.mfD - DotD(nn, r.t), 5e-3) << "TransformPlane d case " << n;
    // The normal has length 1, so the point -d * n satisfies n.p + d = -d + d = 0 and lies on the
    // plane.
    const cVector3 on = pl.mvNormal * (-pl.mfD);
    ASSERT_NEAR(got.SignedValue(x.TransformPoint(on)), 0.0, 5e-3) << "plane point case " << n;

    cTransform inv = x;
    inv.Invert();
    ASSERT_EQ(inv.muFlags, x.muFlags);
    ExpectNearD(ri, inv.mMatrix, 2e-4, "Invert matrix", n);
    const D3 it = Mul(ri, r.t);
    ExpectNearD({-it[0], -it[1], -it[2]}, inv.mvTranslation, 2e-3, "Invert translation", n);

    // Concatenate: this <- other after this.
    const cTransform o = DrawTransform(d, d.Index(5));
    cTransform c = x;
    c.Concatenate(o);
    // The result must carry every flag of both operands, since either one may bring in scale that
    // the product then contains.
    ASSERT_EQ(c.muFlags, x.muFlags | o.muFlags);
    const DM om = ToD(o.mMatrix);
    ExpectNearD(Mul(om, r.m), c.mMatrix, 1e-4, "Concatenate matrix", n);
    const D3 ot = Mul(om, r.t);
    ExpectNearD({ot[0] + o.mvTranslation.x, ot[1] + o.mvTranslation.y, ot[2] + o.mvTranslation.z}, c.mvTranslation,
                5e-4, "Concatenate translation", n);
    // Other acts on the whole result M p + t, so its matrix multiplies both parts: om * (M p) here
    // and om * t in ot, with its own translation added last.
    const D3 twice = Mul(om, mp);
    ExpectNearD({twice[0] + ot[0] + o.mvTranslation.x, twice[1] + ot[1] + o.mvTranslation.y,
                 twice[2] + ot[2] + o.mvTranslation.z},
                c.TransformPoint(p), 5e-3, "Concatenate point", n);
    // The composed inverse path (flags ORed) still inverts the product.
    ExpectNearD(pd, c.InverseTransformPoint(c.TransformPoint(p)), 5e-3, "Concatenate inverse", n);

    const cRigidTransform rt(d.Vector(10.0f), d.Rotation());
    cTransform cr = x;
    cr.ConcatenateRigid(rt);
    ASSERT_EQ(cr.muFlags, x.muFlags | 0x03u);
    const DM rr = QuatMatD(ToD(rt.mqRotation));
    ExpectNearD(Mul(rr, r.m), cr.mMatrix, 1e-4, "ConcatenateRigid matrix", n);
    const D3 rtt = Mul(rr, r.t);
    ExpectNearD({rtt[0] + rt.mvTranslation.x, rtt[1] + rt.mvTranslation.y, rtt[2] + rt.mvTranslation.z},
                cr.mvTranslation, 5e-4, "ConcatenateRigid translation", n);

    const cMatrix4 m4 = x.ToMatrix4();
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) ASSERT_EQ(m4(i, j), x.mMatrix(i, j));
      ASSERT_EQ(m4(i, 3), x.mvTranslation[i]);
      ASSERT_EQ(m4(3, i), 0.0f);
    }
    ASSERT_EQ(m4(3, 3), 1.0f);

    // Scale queries: column lengths.
    const cVector3 sc = x.GetScale();
    const double c0 = std::sqrt(r.m[0] * r.m[0] + r.m[3] * r.m[3] + r.m[6] * r.m[6]);
    // Without the scale flag the answer must be exactly 1, which is why the tolerance passed is 0.
    if (!(x.muFlags & cTransform::kScale)) {
      ExpectNearD({1, 1, 1}, sc, 0, "GetScale", n);
      ASSERT_EQ(x.GetUniformScale(), 1.0f);
    } else {
      ASSERT_NEAR(x.GetUniformScale(), c0, 1e-5 * c0) << n;
      // Only the non-uniform flag makes the three columns count separately; otherwise the length
      // of the first column is expected for all three axes.
      if (x.muFlags & cTransform::kNonUniformScale) {
        const double c1 = std::sqrt(r.m[1] * r.m[1] + r.m[4] * r.m[4] + r.m[7] * r.m[7]);
        const double c2 = std::sqrt(r.m[2] * r.m[2] + r.m[5] * r.m[5] + r.m[8] * r.m[8]);
        ExpectNearD({c0, c1, c2}, sc, 1e-5 * (c0 + c1 + c2), "GetScale non-uniform", n);
      } else {
        ExpectNearD({c0, c0, c0}, sc, 1e-5 * c0, "GetScale uniform", n);
      }
    }
  }
}

TEST(MathModel, RigidTransformsApplyInvertAndCompose) {
  Draw d(20);
  for (int n = 0; n < kCases; ++n) {
    const cRigidTransform a(d.Vector(10.0f), d.Rotation()), b(d.Vector(10.0f), d.Rotation());
    const DM ra = QuatMatD(ToD(a.mqRotation)), rb = QuatMatD(ToD(b.mqRotation));
    const D3 ta = ToD(a.mvTranslation), tb = ToD(b.mvTranslation);
    const cVector3 p = d.Vector(10.0f);
    cVector3 fp = p;
    a.TransformPoint(fp);
    const D3 ap = Mul(ra, ToD(p));
    ExpectNearD({ap[0] + ta[0], ap[1] + ta[1], ap[2] + ta[2]}, fp, 1e-4, "TransformPoint", n);
    cVector3 ip = p;
    a.InverseTransformPoint(ip);
    ExpectNearD(Mul(Tr(ra), D3{p.x - ta[0], p.y - ta[1], p.z - ta[2]}), ip, 1e-4, "InverseTransformPoint", n);
    cVector3 iv = p;
    a.RotateVectorInverse(iv);
    ExpectNearD(Mul(Tr(ra), ToD(p)), iv, 1e-4, "RotateVectorInverse", n);

    cPlane pl{d.UnitVector(), d.Uniform(-5, 5)};
    // Has to be computed before TransformPlane, which overwrites pl in place. The saved point is
    // then mapped separately and must lie on the new plane.
    const cVector3 on = pl.mvNormal * (-pl.mfD);
    a.TransformPlane(pl);
    cVector3 onMapped = on;
    a.TransformPoint(onMapped);
    ASSERT_NEAR(pl.SignedValue(onMapped), 0.0, 1e-4) << "TransformPlane case " << n;
    // A rigid motion keeps lengths, so unlike the general transform the mapped normal must still
    // be a unit vector.
    ASSERT_NEAR(pl.mvNormal.Length(), 1.0, 1e-5) << n;

    cRigidTransform inv = a;
    inv.Invert();
    ExpectNearD(Tr(ra), inv.GetMatrix3(), 2e-6, "Invert rotation", n);
    // Solving p' = R p + t for p gives R^T p' - R^T t, so the inverse translation is the negated,
    // back-rotated t.
    const D3 it = Mul(Tr(ra), ta);
    ExpectNearD({-it[0], -it[1], -it[2]}, inv.mvTranslation, 1e-4, "Invert translation", n);

    cRigidTransform c = a;
    c.Concatenate(b);
    ExpectNearD(Mul(rb, ra), c.GetMatrix3(), 5e-6, "Concatenate rotation", n);
    const D3 bt = Mul(rb, ta);
    ExpectNearD({bt[0] + tb[0], bt[1] + tb[1], bt[2] + tb[2]}, c.mvTranslation, 1e-4, "Concatenate translation", n);
    // Applying a and then its inverse must give the identity, which tests Invert and Concatenate
    // together without the double model.
    cRigidTransform id = a;
    id.Concatenate(inv);
    ExpectNearD({1, 0, 0, 0, 1, 0, 0, 0, 1}, id.GetMatrix3(), 5e-6, "with inverse", n);
    ExpectNearD({0, 0, 0}, id.mvTranslation, 5e-5, "with inverse translation", n);

    const cMatrix4 m4 = a.ToMatrix4();
    const cMatrix3 m3 = a.GetMatrix3();
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) ASSERT_EQ(m4(i, j), m3(i, j));
      ASSERT_EQ(m4(i, 3), a.mvTranslation[i]);
      ASSERT_EQ(m4(3, i), 0.0f);
    }
    ASSERT_EQ(m4(3, 3), 1.0f);
  }
}

// ============================================================ gradient noise

// The double model of the generator: its own tables drawn from the shared
// random generator in the documented order, and the lattice sums.
struct NoiseModel {
  double g1[256];
  double g2[256][2];
  double g3[256][3];
  int perm[256];

  // All tables come from one random sequence, so the order of draws is part of the rule: for each
  // index first g1, then g2, then g3, and the shuffle only after all 256. Tables above dims draw
  // nothing and stay unset, so N2 needs dims of at least 2 and N3 needs 3.
  NoiseModel(uint32 dims, uint32 seed) {
    cJQRandom r(seed);
    for (int i = 0; i < 256; ++i) {
      perm[i] = i;
      g1[i] = 1.0 - 2.0 * static_cast<float>(r.NextUnit());
      if (dims > 1) {
        const double th = static_cast<float>(r.NextUnit()) * double(6.2831855f);
        g2[i][0] = std::cos(th), g2[i][1] = std::sin(th);
      }
      if (dims > 2) {
        double a, b, c, s;
        // Keeps points inside the unit ball, excluding the centre so the division by l is defined.
        // The number of tries varies, so accepting or rejecting one point differently would shift
        // every later gradient and the permutation.
        do {
          a = static_cast<float>(r.NextUnit());
          b = static_cast<float>(r.NextUnit());
          c = static_cast<float>(r.NextUnit());
          s = c * c + b * b + a * a;
        } while (!(s > 0 && s <= 1));
        const double l = std::sqrt(s);
        g3[i][0] = a / l, g3[i][1] = b / l, g3[i][2] = c / l;
      }
    }
    // Each entry is swapped with a partner from all 256 positions, not just the remaining ones.
    // Swaps keep perm a permutation of 0 to 255 whatever is drawn, including an entry swapped with
    // itself.
    for (int i = 0; i < 256; ++i) std::swap(perm[i], perm[r.NextBelow(256)]);
  }
  // The fade runs from 0 to 1 with zero slope at both ends: S(0.25) = 0.0625 * 2.5 = 0.15625 and
  // S(0.5) = 0.5.
  static double S(double t) { return t * t * (3 - 2 * t); }
  static double L(double a, double b, double w) { return a + (b - a) * w; }
  double N1(long long ix, double fx) const {
    // Each end contributes its slope times the signed distance from it. With fx = 0.25 and slopes
    // 0.4 and -0.8 the ends give 0.1 and 0.6, blended to 0.1 + 0.5 * 0.15625 = 0.178. Masking with
    // 0xFF also wraps negative cells: -1 becomes 255, whose neighbour is 0.
    return L(fx * g1[ix & 0xFF], (fx - 1) * g1[(ix + 1) & 0xFF], S(fx));
  }
  double N2(long long ix, double fx, long long iy, double fy) const {
    double c[2][2];
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        // The corner's x index goes through the permutation, y is added to the result, and the sum
        // is masked again before it selects a gradient. Adding i and j before masking lets a cell
        // at 255 share its far corner with cell 0.
        const double* g = g2[(iy + j + perm[(ix + i) & 0xFF]) & 0xFF];
        c[i][j] = g[0] * (fx - i) + g[1] * (fy - j);
      }
    // The first index of c is the x side, so the inner blends run along x for each y side and the
    // outer one along y.
    return L(L(c[0][0], c[1][0], S(fx)), L(c[0][1], c[1][1], S(fx)), S(fy));
  }
  double N3(long long ix, double fx, long long iy, double fy, long long iz, double fz) const {
    double c[2][2][2];
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k) {
          // Extends the 2D lookup by one level: x is permuted, y added and permuted again, then z
          // added. Swapping the axes would select other gradients.
          const double* g = g3[(iz + k + perm[(iy + j + perm[(ix + i) & 0xFF]) & 0xFF]) & 0xFF];
          c[i][j][k] = g[0] * (fx - i) + g[1] * (fy - j) + g[2] * (fz - k);
        }
    double z[2];
    for (int k = 0; k < 2; ++k) z[k] = L(L(c[0][0][k], c[1][0][k], S(fx)), L(c[0][1][k], c[1][1][k], S(fx)), S(fy));
    return L(z[0], z[1], S(fz));
  }
};

// Floor and fraction of a float, in exact arithmetic.
void Split(float x, long long* i, double* f) {
  *i = static_cast<long long>(std::floor(double(x)));
  *f = double(x) - double(*i);
}

TEST(MathModel, NoiseMatchesTheLatticeModelAtSeededPoints) {
  Draw d(21);
  // Generators of fewer dimensions draw the same permutation and the tables
  // they were asked for from the same sequence.
  for (uint32 dims : {1u, 2u}) {
    for (uint32 seed : {3u, 0xCAFEu}) {
      cGradientNoise noise;
      noise.Init(dims, seed);
      const NoiseModel model(dims, seed);
      for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(noise.mPermutation[i], model.perm[i]) << dims << "D permutation " << i;
        ASSERT_NEAR(noise.mGradients1[i], model.g1[i], 1e-7) << dims;
        if (dims == 2) {
          ASSERT_NEAR(noise.mGradients2[i][1], model.g2[i][1], 1e-6);
        }
      }
      for (int n = 0; n < 500; ++n) {
        // The range goes beyond 256 on both sides of 0, so the wrap of the tables and negative
        // cells are both covered.
        const float x = d.Uniform(-300, 300), y = d.Uniform(-300, 300);
        long long ix, iy;
        double fx, fy;
        Split(x, &ix, &fx);
        Split(y, &iy, &fy);
        ASSERT_NEAR(noise.Noise1(x), model.N1(ix, fx), 2e-5) << dims << "D Noise1 " << x;
        if (dims == 2) {
          ASSERT_NEAR(noise.Noise2(x, y), model.N2(ix, fx, iy, fy), 2e-5) << "2D Noise2 " << x;
        }
      }
    }
  }
  for (uint32 seed : {1u, 77u, 123456u, 0xDEADBEEFu}) {
    cGradientNoise noise;
    noise.Init(3, seed);
    const NoiseModel model(3, seed);
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(noise.mPermutation[i], model.perm[i]) << "permutation " << i;
      ASSERT_NEAR(noise.mGradients1[i], model.g1[i], 1e-7);
      for (int k = 0; k < 2; ++k) ASSERT_NEAR(noise.mGradients2[i][k], model.g2[i][k], 1e-6);
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(noise.mGradients3[i][k], model.g3[i][k], 1e-6);
    }
    for (int n = 0; n < kCases; ++n) {
      const float x = d.Uniform(-300, 300), y = d.Uniform(-300, 300), z = d.Uniform(-300, 300);
      long long ix, iy, iz;
      double fx, fy, fz;
      Split(x, &ix, &fx);
      Split(y, &iy, &fy);
      Split(z, &iz, &fz);
      ASSERT_NEAR(noise.Noise1(x), model.N1(ix, fx), 2e-5) << "Noise1 " << x;
      ASSERT_NEAR(noise.Noise2(x, y), model.N2(ix, fx, iy, fy), 2e-5) << "Noise2 " << x << " " << y;
      ASSERT_NEAR(noise.Noise3(x, y, z), model.N3(ix, fx, iy, fy, iz, fz), 2e-5) << "Noise3 " << x;
      // Values at lattice points are 0 and every value is bounded.
      ASSERT_EQ(noise.Noise3Lattice(static_cast<sint32>(ix), 0, static_cast<sint32>(iy), 0, static_cast<sint32>(iz), 0),
                0.0f);
      ASSERT_LE(std::fabs(noise.Noise1(x)), 1.0f);
      ASSERT_LE(std::fabs(noise.Noise2(x, y)), 1.0f);  // sqrt(2)/2 at most
      ASSERT_LE(std::fabs(noise.Noise3(x, y, z)), 1.0f);  // sqrt(3)/2 at most

      // Fractal sums: each octave doubles the coordinates exactly.
      const uint32 octaves = static_cast<uint32>(d.Index(6));
      const float amp = d.Uniform(0.1f, 2.0f), pers = d.Uniform(0.1f, 0.9f);
      double s1 = 0, s3 = 0, a = amp;
      long long jx = ix, jy = iy, jz = iz;
      double gx = fx, gy = fy, gz = fz;
      for (uint32 o = 0; o < octaves; ++o) {
        s1 += a * model.N1(jx, gx);
        s3 += a * model.N3(jx, gx, jy, gy, jz, gz);
        // Doubles cell and fraction separately, so no precision is lost as the coordinates grow.
        // Cell 3 with fraction 0.75 gives 1.5, so it becomes cell 7 with fraction 0.5, which is 2
        // * 3.75 = 7.5.
        for (auto [ii, ff] : {std::pair<long long*, double*>{&jx, &gx}, {&jy, &gy}, {&jz, &gz}}) {
          const double f2 = 2 * *ff;
          *ii = 2 * *ii + (f2 >= 1 ? 1 : 0);
          *ff = f2 >= 1 ? f2 - 1 : f2;
        }
        a *= pers;
      }
      ASSERT_NEAR(noise.Fractal1(x, amp, pers, octaves), s1, 1e-4) << "Fractal1 " << x << " " << octaves;
      ASSERT_NEAR(noise.Fractal3(x, y, z, amp, pers, octaves), s3, 1e-4) << "Fractal3 " << x << " " << octaves;
      // With a single octave the persistence has no effect, so the sum reduces to the plain noise
      // times the amplitude.
      ASSERT_FLOAT_EQ(noise.Fractal2(x, y, amp, pers, 1), amp * noise.Noise2(x, y));
    }
  }
}

TEST(MathModel, NoiseIsContinuousAcrossCellBoundaries) {
  cGradientNoise noise;
  noise.Init(3, 4242);
  Draw d(22);
  for (int n = 0; n < kCases; ++n) {
    const int cell = d.Index(600) - 300;
    const float y = d.Uniform(-50, 50), z = d.Uniform(-50, 50);
    // Just below and at the integer: the two cells meet with value and slope
    // close to continuous (the fade has zero slope at the ends).
    const float below = std::nextafter(static_cast<float>(cell), -INFINITY);
    const float at = static_cast<float>(cell);
    ASSERT_NEAR(noise.Noise1(below), noise.Noise1(at), 1e-4) << cell;
    ASSERT_NEAR(noise.Noise2(below, y), noise.Noise2(at, y), 1e-4) << cell;
    ASSERT_NEAR(noise.Noise3(y, below, z), noise.Noise3(y, at, z), 1e-4) << cell;
    // A coordinate a hair below 0 lies at the lower corner of cell 0: its
    // fraction rounds to 1 in cell -1, which is the same point.
    const float hair = -d.Uniform(1e-30f, 2.9e-8f);
    sint32 hi;
    float hf;
    cGradientNoise::FloorAndFraction(hair, &hi, &hf);
    // Either answer names the same lattice point, so both are accepted. A fraction of exactly 1 is
    // not: in cell -1 it has to stay below 1.
    ASSERT_TRUE((hi == 0 && hf == 0.0f) || (hi == -1 && hf > 0.99999f && hf < 1.0f)) << hair << " " << hi << " " << hf;
    ASSERT_NEAR(noise.Noise2(hair, y), noise.Noise2(0.0f, y), 1e-4) << hair;
    ASSERT_NEAR(noise.Noise3(y, z, hair), noise.Noise3(y, z, 0.0f), 1e-4) << hair;
    // The four octaves double the tiny offset each time, up to 8 times its size, with weights 1,
    // 0.5, 0.25 and 0.125, and the sum must still match the one at 0.
    ASSERT_NEAR(noise.Fractal3(hair, y, z, 1.0f, 0.5f, 4), noise.Fractal3(0.0f, y, z, 1.0f, 0.5f, 4), 1e-4) << hair;
    // The lattice forms agree with the split forms at the top of a cell.
    ASSERT_NEAR(noise.Noise1Lattice(cell - 1, 0.9999999f), noise.Noise1Lattice(cell, 0.0f), 1e-5) << cell;
  }
}

TEST(MathModel, OctaveCountFollowsTheLimitRules) {
  cGradientNoise noise;
  Draw d(23);
  for (int n = 0; n < kCases; ++n) {
    const float a = d.Uniform(1, 1000), b = d.Uniform(0.1f, 4), c = d.Uniform(0.05f, 0.95f);
    // Each limit is switched off by a 0, dd in a third of the cases and e in a fifth. Both are off
    // when n is a multiple of 15, and the expected count is then -1.
    const float dd = n % 3 == 0 ? 0.0f : d.Uniform(0.01f, 10), e = n % 5 == 0 ? 0.0f : d.Uniform(1e-4f, 0.5f);
    int expected;
    if (e == 0 && dd == 0) {
      expected = -1;
    } else {
      double t = 3.4028235e38;
      // The octave at which the amplitude b * c^t has fallen to e. For b = 1, c = 0.5 and e =
      // 0.125 this is t = 3.
      if (e != 0) t = std::log(double(b) / e) / std::log(1.0 / c);
      // The second limit asks how often a can be halved before it reaches dd: 100 down to 1 takes
      // 6.64 halvings, which rounds to 7. The smaller of the two limits wins.
      if (dd > 0 && std::log(double(a) / dd) / std::log(2.0) < t) t = std::log(double(a) / dd) / std::log(2.0);
      // A limit that is already passed at the start, such as b below e, gives a negative t; one
      // octave is still expected.
      if (t < 1) t = 1;
      // Draws whose t + 0.5 lies next to an integer are skipped, since float and double could
      // truncate them to different counts.
      if (std::fabs(t + 0.5 - std::round(t + 0.5)) < 1e-4) continue;  // rounding decides
      expected = static_cast<int>(t + 0.5);
      if (t > 1e9) continue;  // unbounded: the clamp is the implementation's
    }
    ASSERT_EQ(noise.OctaveCount(a, b, c, dd, e), expected) << a << " " << b << " " << c << " " << dd << " " << e;
  }
}

}  // namespace

namespace {

// A placement scaled down to nothing (every flag path that can carry a
// scale) has a singular matrix: each path answers the zero matrix, as the
// general inverse does, and the inverse maps stay finite.
TEST(MathModel, ZeroScaleInvertsToTheZeroMatrixOnEveryPath) {
  cTransform uniform = cTransform::CenterFrame({1, 2, 3});
  uniform.SetRotation(cQuaternion::FromAxisAngle({0, 0, 1}, 0.5f));
  // Multiplying by 0 keeps the sign of each element and so can leave -0, which the equality checks
  // against 0.0f accept.
  for (float& e : uniform.mMatrix.m) e *= 0.0f;
  uniform.muFlags |= cTransform::kScale;  // 0x07: rotation times a uniform scale of 0
  cTransform nonUniform = cTransform::CenterFrame({1, 2, 3});
  nonUniform.SetScale(0, 0, 0);  // 0x0D
  const cTransform general(0x11, cMatrix3::Zero(), {1, 2, 3});
  for (const cTransform& x : {uniform, nonUniform, general}) {
    for (float e : x.GetInverseMatrix().m) ASSERT_EQ(e, 0.0f) << "flags " << x.muFlags;
    // Only finiteness is asked of the mapped values, so an infinity or NaN from dividing by the
    // zero scale would fail here.
    const cVector3 p = x.InverseTransformPoint({4, 5, 6});
    const cVector3 v = x.InverseTransformVector({4, 5, 6});
    const cPlane pl = x.TransformPlane({{0, 0, 1}, 2});
    for (float e : {p.x, p.y, p.z, v.x, v.y, v.z, pl.mvNormal.x, pl.mvNormal.y, pl.mvNormal.z, pl.mfD})
      ASSERT_TRUE(std::isfinite(e)) << "flags " << x.muFlags;
    cTransform inv = x;
    inv.Invert();
    for (float e : inv.mMatrix.m) ASSERT_EQ(e, 0.0f) << "flags " << x.muFlags;
  }
}

}  // namespace

namespace {

// The factorisation rules run literally in 32-bit floats: pivot search that
// exchanges at once and keeps the earlier row on ties, quotient multipliers,
// running determinant; then the two substitutions.
template <int N>
struct LiteralLU {
  // Holds both factors in place, with rows reached through perm: the multipliers below the
  // diagonal and the upper factor on and above it. The unit diagonal of the lower factor is not
  // stored.
  float a[N * N];
  int perm[N];
  float det = 1.0f;

  explicit LiteralLU(const float* rowMajor) {
    for (int i = 0; i < N * N; ++i) a[i] = rowMajor[i];
    for (int i = 0; i < N; ++i) perm[i] = i;
    for (int k = 0; k < N - 1; ++k) {
      for (int p = k + 1; p < N; ++p)
        if (std::fabs(a[perm[p] * N + k]) > std::fabs(a[perm[k] * N + k])) {
          std::swap(perm[p], perm[k]);
          det = -det;
        }
      const float pivot = a[perm[k] * N + k];
      det *= pivot;
      // Stops with the factors only partly formed, so Solve may be called only when det is not 0.
      if (det == 0.0f) return;
      for (int j = k + 1; j < N; ++j) {
        float* row = a + perm[j] * N;
        row[k] = row[k] / pivot;
        for (int c = k + 1; c < N; ++c) row[c] -= row[k] * a[perm[k] * N + c];
      }
    }
    det *= a[perm[N - 1] * N + N - 1];
  }
  // Applies the permutation to b, then substitutes forward and back. For rows (0, 2) and (4, 6)
  // the rows are exchanged and det is -8. With b = (2, 10), y is (10, 2), so x1 = 2 / 2 = 1 and x0
  // = (10 - 6 * 1) / 4 = 1.
  void Solve(const float* b, float* x) const {
    float y[N];
    for (int i = 0; i < N; ++i) {
      float s = b[perm[i]];
      // There is no division in the forward pass, because the lower factor has ones on its
      // diagonal.
      for (int j = 0; j < i; ++j) s -= a[perm[i] * N + j] * y[j];
      y[i] = s;
    }
    // Runs from the last row upwards, since each row needs the x values to its right to be known
    // already.
    for (int i = N - 1; i >= 0; --i) {
      float s = y[i];
      for (int j = i + 1; j < N; ++j) s -= a[perm[i] * N + j] * x[j];
      x[i] = s / a[perm[i] * N + i];
    }
  }
};

// Demands equal floats at every stage, not closeness, so the tested class must perform the same
// operations in the same order: a multiplier taken as a product with the reciprocal of the pivot
// could already differ in the last bit.
template <int N>
void CompareWithLiteral(Draw& d, int n) {
  float m[N * N], b[N];
  // Small integers give many ties between pivot candidates; every fifth
  // matrix is drawn from reals instead.
  for (float& e : m) e = n % 5 == 0 ? d.Uniform(-4, 4) : static_cast<float>(d.Index(7) - 3);
  for (float& e : b) e = static_cast<float>(d.Index(9) - 4);
  const LiteralLU<N> ref(m);
  cLUDecomposition<N> lu;
  lu.Decompose(m);
  ASSERT_EQ(lu.mfDeterminant, ref.det) << N << "x" << N << " case " << n;
  // A singular matrix leaves the elimination early, so permutation, factors and solutions are not
  // compared.
  if (ref.det == 0.0f) return;
  for (int i = 0; i < N; ++i) ASSERT_EQ(lu.mPermutation[i], ref.perm[i]) << N << "x" << N << " case " << n;
  for (int i = 0; i < N * N; ++i) ASSERT_EQ(lu.mFactors[i], ref.a[i]) << N << "x" << N << " case " << n;
  float x[N], xr[N];
  lu.Solve(b, x);
  ref.Solve(b, xr);
  for (int i = 0; i < N; ++i) ASSERT_EQ(x[i], xr[i]) << N << "x" << N << " case " << n;
}

TEST(MathModel, DecompositionFollowsThePivotingRulesExactly) {
  Draw d(24);
  for (int n = 0; n < kCases; ++n) {
    // Both sizes draw from the same generator in turn, so changing the 3x3 draws also changes the
    // 4x4 cases.
    CompareWithLiteral<3>(d, n);
    CompareWithLiteral<4>(d, n);
  }
}

}  // namespace
