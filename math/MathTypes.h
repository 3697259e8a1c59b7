#pragma once
// Value types of 3D math shared by the whole program: vectors, quaternions,
// 2x2/3x3/4x4 matrices and their LU solvers.
//
// Conventions: 32-bit floats everywhere; matrices are stored row by row and act
// on column vectors, so applying A and then B is the product B*A; a quaternion
// is (x, y, z, w) with w last; Euler angles are radians about X, then Y, then Z.
// Nothing here throws; the inverse of a singular matrix is the zero matrix.
#include <cmath>

#include "framework/core/JQTypes.h"

// The float epsilon and the largest float, spelled as the math code uses them.
constexpr float kMathFloatEpsilon = 1.1920929e-07f;
constexpr float kMathFloatMax = 3.4028235e38f;
// Threshold of every parallel / coplanar decision of the geometry tests.
constexpr float kMathParallelEpsilon = 1.1920929e-10f;

// Two-argument arc tangent, y first.
inline float MathAtan2(float y, float x) { return std::atan2(y, x); }

// Maps a float onto an ordered 32-bit key: the bit pattern read as a signed
// integer when the sign bit is clear, minus the magnitude bits when it is set
// (both zeros map to 0).
sint32 MathFloatKey(float value);
// True when key(a) - key(b), in wrapping 32-bit arithmetic, lies in [-32, 31].
bool MathFloatNearlyEqual(float a, float b);

class cVector3 {
 public:
  float x = 0.0f, y = 0.0f, z = 0.0f;

  constexpr cVector3() = default;
  constexpr cVector3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

  float& operator[](int i) { return (&x)[i]; }
  float operator[](int i) const { return (&x)[i]; }

  cVector3 operator+(const cVector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  cVector3 operator-(const cVector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  cVector3 operator-() const { return {-x, -y, -z}; }
  cVector3 operator*(float s) const { return {x * s, y * s, z * s}; }
  cVector3& operator+=(const cVector3& o) {
    x += o.x, y += o.y, z += o.z;
    return *this;
  }
  cVector3& operator-=(const cVector3& o) {
    x -= o.x, y -= o.y, z -= o.z;
    return *this;
  }
  cVector3& operator*=(float s) {
    x *= s, y *= s, z *= s;
    return *this;
  }
  bool operator==(const cVector3& o) const { return x == o.x && y == o.y && z == o.z; }

  static float Dot(const cVector3& a, const cVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
  static cVector3 Cross(const cVector3& a, const cVector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  }
  float SquaredLength() const { return x * x + y * y + z * z; }
  float Length() const { return std::sqrt(SquaredLength()); }
  // Scales to unit length and returns the old length. A vector of zero (or
  // non-finite) length is left unchanged, so the result is never NaN.
  float Normalize();
  cVector3 Normalized() const {
    cVector3 v = *this;
    v.Normalize();
    return v;
  }

  // Binary stream form: x, y, z through the stream's 32-bit float operation.
  template <class tOStream>
  bool Write(tOStream& stream) const {
    return stream.WriteFloat32(x) && stream.WriteFloat32(y) && stream.WriteFloat32(z);
  }
  template <class tIStream>
  bool Read(tIStream& stream) {
    return stream.ReadFloat32(x) && stream.ReadFloat32(y) && stream.ReadFloat32(z);
  }
};

inline cVector3 operator*(float s, const cVector3& v) { return v * s; }

class cMatrix3;

class cQuaternion {
 public:
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;

  constexpr cQuaternion() = default;
  constexpr cQuaternion(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}

  static constexpr cQuaternion Identity() { return {0.0f, 0.0f, 0.0f, 1.0f}; }
  // Rotation by `angle` radians about a unit axis.
  static cQuaternion FromAxisAngle(const cVector3& axis, float angle);

  bool operator==(const cQuaternion& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }

  static float Dot(const cQuaternion& a, const cQuaternion& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  }
  cQuaternion Conjugate() const { return {-x, -y, -z, w}; }
  // Scales to unit length; a zero (or non-finite) quaternion becomes the identity.
  void Normalize();

  // v <- R(q) v, computed from the components.
  void RotateVector(cVector3& v) const;
  // v <- R(q)^T v.
  void RotateVectorInverse(cVector3& v) const;
  // this <- normalise(other (x) this): rotating by the result rotates by this, then by other.
  void Combine(const cQuaternion& other);
  // Hamilton product a (x) b, not normalised.
  static cQuaternion Product(const cQuaternion& a, const cQuaternion& b);

  // Spherical interpolation from q1 (t = 0) to q2 (t = 1) on the shorter arc;
  // the result is not renormalised.
  static cQuaternion Slerp(float t, const cQuaternion& q1, const cQuaternion& q2);

  cMatrix3 ToMatrix3() const;
  cVector3 ToEulerAngles() const;
  static cQuaternion FromEulerAngles(const cVector3& angles);
  // Heading about +Z, measured from +Y towards -X, of the rotated forward
  // vector (the side vector stands in when forward points almost along Z).
  // Returns 0 when both projections are zero.
  float ComputeHeading(const cVector3& forward, const cVector3& side) const;

  template <class tOStream>
  bool Write(tOStream& stream) const {
    return stream.WriteFloat32(x) && stream.WriteFloat32(y) && stream.WriteFloat32(z) &&
           stream.WriteFloat32(w);
  }
  template <class tIStream>
  bool Read(tIStream& stream) {
    return stream.ReadFloat32(x) && stream.ReadFloat32(y) && stream.ReadFloat32(z) &&
           stream.ReadFloat32(w);
  }
};

template <class tOStream>
  requires requires(tOStream& s, float f) { s.WriteFloat32(f); }
tOStream& operator<<(tOStream& stream, const cQuaternion& q) {
  q.Write(stream);
  return stream;
}

// Reads into a temporary and then assigns all four components.
template <class tIStream>
  requires requires(tIStream& s, float& f) { s.ReadFloat32(f); }
tIStream& operator>>(tIStream& stream, cQuaternion& q) {
  cQuaternion temp;
  temp.Read(stream);
  q = temp;
  return stream;
}

// Writes one signed 32-bit integer through the stream's integer operation.
template <class tOStream>
tOStream& WriteInt32(tOStream& stream, sint32 value) {
  stream.WriteInt32(value);
  return stream;
}

class cMatrix2 {
 public:
  float m[4] = {1.0f, 0.0f, 0.0f, 1.0f};

  float& operator()(int r, int c) { return m[2 * r + c]; }
  float operator()(int r, int c) const { return m[2 * r + c]; }

  static cMatrix2 Identity() { return {}; }
  // B*A: A first, then B.
  static cMatrix2 Multiply(const cMatrix2& a, const cMatrix2& b);
  static cMatrix2 Rotation(float angle);
  static cMatrix2 Scale(float sx, float sy);
};

class cMatrix3 {
 public:
  float m[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};

  float& operator()(int r, int c) { return m[3 * r + c]; }
  float operator()(int r, int c) const { return m[3 * r + c]; }

  static cMatrix3 Identity() { return {}; }
  static cMatrix3 Zero() {
    cMatrix3 z;
    for (float& e : z.m) e = 0.0f;
    return z;
  }
  static cMatrix3 FromRows(const cVector3& r0, const cVector3& r1, const cVector3& r2);
  cVector3 Row(int r) const { return {m[3 * r], m[3 * r + 1], m[3 * r + 2]}; }
  cVector3 Column(int c) const { return {m[c], m[3 + c], m[6 + c]}; }

  // B*A: element (i, j) = sum_k B(i, k) A(k, j); A is applied first.
  static cMatrix3 Multiply(const cMatrix3& a, const cMatrix3& b);
  // this <- other * this.
  void Concatenate(const cMatrix3& other);
  void Add(const cMatrix3& other);
  void Subtract(const cMatrix3& other);
  cMatrix3 Transpose() const;
  // M^-1 by LU decomposition with partial pivoting; the zero matrix when singular.
  cMatrix3 Invert() const;
  static bool IsNearlyEqual(const cMatrix3& a, const cMatrix3& b);

  // M*v.
  cVector3 operator*(const cVector3& v) const {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
            m[6] * v.x + m[7] * v.y + m[8] * v.z};
  }
  // M^T*v.
  cVector3 TransposeTimes(const cVector3& v) const {
    return {m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
            m[2] * v.x + m[5] * v.y + m[8] * v.z};
  }

  static cMatrix3 RotationX(float angle);
  static cMatrix3 RotationY(float angle);
  static cMatrix3 RotationZ(float angle);
  static cMatrix3 Scale(float sx, float sy, float sz);
  // Rz(az) * Ry(ay) * Rx(ax).
  static cMatrix3 FromEulerAngles(const cVector3& angles);
  // Inverse of FromEulerAngles: ay in [-pi/2, pi/2]; at +-90 degrees az = 0.
  cVector3 ToEulerAngles() const;
  // Decomposition M = Ry(ay) * Rz(az) * Rx(ax), returned as (ax, ay, az).
  cVector3 ToEulerAnglesXZY() const;
  cQuaternion ToQuaternion() const;
  // Rotation whose Y column is the direction and whose Z column is as close to
  // `up` as orthogonality allows. A zero direction stands for +Y and a zero up
  // for +Z, so the result is always orthonormal.
  static cMatrix3 FromDirectionAndUp(const cVector3& direction, const cVector3& up);
};

// The mathematical product a*b (b applied first).
inline cMatrix3 operator*(const cMatrix3& a, const cMatrix3& b) { return cMatrix3::Multiply(b, a); }

class cMatrix4 {
 public:
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  float& operator()(int r, int c) { return m[4 * r + c]; }
  float operator()(int r, int c) const { return m[4 * r + c]; }

  static cMatrix4 Identity() { return {}; }
  static cMatrix4 Zero() {
    cMatrix4 z;
    for (float& e : z.m) e = 0.0f;
    return z;
  }
  // B*A: A first, then B.
  static cMatrix4 Multiply(const cMatrix4& a, const cMatrix4& b);
  // this <- other * this.
  void Concatenate(const cMatrix4& other);
  cMatrix4 Transpose() const;
  // M^-1 by LU decomposition with partial pivoting; the zero matrix when singular.
  cMatrix4 Invert() const;
  // Identity with t in the fourth column of rows 0 to 2.
  static cMatrix4 Translation(const cVector3& t);
  // M*(p, 1), the w component dropped.
  cVector3 TransformPoint(const cVector3& p) const {
    return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
            m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
  }
};

inline cMatrix4 operator*(const cMatrix4& a, const cMatrix4& b) { return cMatrix4::Multiply(b, a); }

// LU factorisation (Doolittle form, partial pivoting) of an n x n matrix given
// as a(r, c) = values[r * n + c]. Factors hold L below the diagonal (unit
// diagonal not stored) and U on and above it, indexed by original row; the
// permutation lists the pivot rows in order; the determinant is 0 for a
// singular matrix.
template <int N>
class cLUDecomposition {
 public:
  float mFactors[N * N];
  sint32 mPermutation[N];
  float mfDeterminant = 1.0f;

  void Decompose(const float* values);
  // Solves A x = b for the decomposed A (meaningless when the determinant is 0).
  void Solve(const float* b, float* x) const;
};

using cLUDecomposition3 = cLUDecomposition<3>;
using cLUDecomposition4 = cLUDecomposition<4>;

extern template class cLUDecomposition<3>;
extern template class cLUDecomposition<4>;
