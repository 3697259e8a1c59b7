#include "math/MathTypes.h"

#include <cstring>

sint32 MathFloatKey(float value) {
  uint32 bits;
  std::memcpy(&bits, &value, sizeof bits);
  if (bits & 0x80000000u) return static_cast<sint32>(0u - (bits & 0x7FFFFFFFu));
  return static_cast<sint32>(bits);
}

bool MathFloatNearlyEqual(float a, float b) {
  const sint32 diff =
      static_cast<sint32>(static_cast<uint32>(MathFloatKey(a)) - static_cast<uint32>(MathFloatKey(b)));
  return diff >= -32 && diff <= 31;
}

// ---------------------------------------------------------------- cVector3

float cVector3::Normalize() {
  const float len = Length();
  if (len > 0.0f && std::isfinite(len)) {
    const float inv = 1.0f / len;
    x *= inv, y *= inv, z *= inv;
  }
  return len;
}

// ---------------------------------------------------------------- cQuaternion

cQuaternion cQuaternion::FromAxisAngle(const cVector3& axis, float angle) {
  const float s = std::sin(angle * 0.5f);
  return {axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f)};
}

void cQuaternion::Normalize() {
  const float len = std::sqrt(x * x + y * y + z * z + w * w);
  if (!(len > 0.0f) || !std::isfinite(len)) {
    *this = Identity();
    return;
  }
  const float inv = 1.0f / len;
  x *= inv, y *= inv, z *= inv, w *= inv;
}

void cQuaternion::RotateVector(cVector3& v) const {
  // v' = v + 2w (q x v) + 2 q x (q x v), the expansion of R(q) v.
  const cVector3 q(x, y, z);
  const cVector3 t = cVector3::Cross(q, v) * 2.0f;
  v = v + t * w + cVector3::Cross(q, t);
}

void cQuaternion::RotateVectorInverse(cVector3& v) const { Conjugate().RotateVector(v); }

cQuaternion cQuaternion::Product(const cQuaternion& a, const cQuaternion& b) {
  // a (x) b with b = (x1, y1, z1, w1) applied first.
  return {b.w * a.x + b.x * a.w + b.z * a.y - b.y * a.z, b.w * a.y + b.y * a.w + b.x * a.z - b.z * a.x,
          b.w * a.z + b.z * a.w + b.y * a.x - b.x * a.y, b.w * a.w - b.x * a.x - b.y * a.y - b.z * a.z};
}

void cQuaternion::Combine(const cQuaternion& other) {
  cQuaternion p = Product(other, *this);
  const float inv = 1.0f / std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z + p.w * p.w);
  x = p.x * inv, y = p.y * inv, z = p.z * inv, w = p.w * inv;
}

cQuaternion cQuaternion::Slerp(float t, const cQuaternion& q1, const cQuaternion& q2) {
  cQuaternion a = q1;
  float c = Dot(a, q2);
  const float dx = a.x - q2.x, dy = a.y - q2.y, dz = a.z - q2.z, dw = a.w - q2.w;
  const float sx = a.x + q2.x, sy = a.y + q2.y, sz = a.z + q2.z, sw = a.w + q2.w;
  const float s = dx * dx + dy * dy + dz * dz + dw * dw;
  const float r = sx * sx + sy * sy + sz * sz + sw * sw;
  if (s > r) {
    a = {-a.x, -a.y, -a.z, -a.w};
    c = -c;
  }
  float w1, w2;
  if (1.0f - c > 0.001f) {
    const float theta = std::acos(c);
    const float k = 1.0f / std::sin(theta);
    w1 = k * std::sin((1.0f - t) * theta);
    w2 = k * std::sin(t * theta);
  } else {
    w1 = 1.0f - t;
    w2 = t;
  }
  return {w1 * a.x + w2 * q2.x, w1 * a.y + w2 * q2.y, w1 * a.z + w2 * q2.z, w1 * a.w + w2 * q2.w};
}

cMatrix3 cQuaternion::ToMatrix3() const {
  cMatrix3 r;
  r.m[0] = 1.0f - 2.0f * (y * y + z * z);
  r.m[1] = 2.0f * (x * y - z * w);
  r.m[2] = 2.0f * (x * z + y * w);
  r.m[3] = 2.0f * (x * y + z * w);
  r.m[4] = 1.0f - 2.0f * (x * x + z * z);
  r.m[5] = 2.0f * (y * z - x * w);
  r.m[6] = 2.0f * (x * z - y * w);
  r.m[7] = 2.0f * (y * z + x * w);
  r.m[8] = 1.0f - 2.0f * (x * x + y * y);
  return r;
}

cVector3 cQuaternion::ToEulerAngles() const { return ToMatrix3().ToEulerAngles(); }

cQuaternion cQuaternion::FromEulerAngles(const cVector3& e) {
  const float sx = std::sin(e.x * 0.5f), cx = std::cos(e.x * 0.5f);
  const float sy = std::sin(e.y * 0.5f), cy = std::cos(e.y * 0.5f);
  const float sz = std::sin(e.z * 0.5f), cz = std::cos(e.z * 0.5f);
  return {sx * cy * cz - cx * sy * sz, cx * sy * cz + sx * cy * sz, cx * cy * sz - sx * sy * cz,
          cx * cy * cz + sx * sy * sz};
}

float cQuaternion::ComputeHeading(const cVector3& forward, const cVector3& side) const {
  cVector3 f = forward, s = side;
  RotateVector(f);
  RotateVector(s);
  const float lf = f.x * f.x + f.y * f.y;
  const float ls = s.x * s.x + s.y * s.y;
  cVector3 h;
  if (ls > 100.0f * lf) {
    const float inv = 1.0f / std::sqrt(ls);
    h = cVector3(-s.y * inv, s.x * inv, 0.0f);
    if (cVector3::Dot(h, f) < 0.0f) h = -h;
  } else {
    if (!(lf > 0.0f)) return 0.0f;  // both projections empty: no heading
    const float inv = 1.0f / std::sqrt(lf);
    h = cVector3(f.x * inv, f.y * inv, 0.0f);
  }
  return MathAtan2(-h.x, h.y);
}

// ---------------------------------------------------------------- cMatrix2

cMatrix2 cMatrix2::Multiply(const cMatrix2& a, const cMatrix2& b) {
  cMatrix2 r;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) r(i, j) = b(i, 0) * a(0, j) + b(i, 1) * a(1, j);
  return r;
}

cMatrix2 cMatrix2::Rotation(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  cMatrix2 r;
  r.m[0] = c, r.m[1] = -s, r.m[2] = s, r.m[3] = c;
  return r;
}

cMatrix2 cMatrix2::Scale(float sx, float sy) {
  cMatrix2 r;
  r.m[0] = sx, r.m[3] = sy;
  return r;
}

// ---------------------------------------------------------------- cMatrix3

cMatrix3 cMatrix3::FromRows(const cVector3& r0, const cVector3& r1, const cVector3& r2) {
  cMatrix3 r;
  r.m[0] = r0.x, r.m[1] = r0.y, r.m[2] = r0.z;
  r.m[3] = r1.x, r.m[4] = r1.y, r.m[5] = r1.z;
  r.m[6] = r2.x, r.m[7] = r2.y, r.m[8] = r2.z;
  return r;
}

cMatrix3 cMatrix3::Multiply(const cMatrix3& a, const cMatrix3& b) {
  cMatrix3 r;
  for (int i = 0; i < 3; ++i) {
    const float b0 = b.m[3 * i], b1 = b.m[3 * i + 1], b2 = b.m[3 * i + 2];
    r.m[3 * i] = b0 * a.m[0] + b1 * a.m[3] + b2 * a.m[6];
    r.m[3 * i + 1] = b0 * a.m[1] + b1 * a.m[4] + b2 * a.m[7];
    r.m[3 * i + 2] = b0 * a.m[2] + b1 * a.m[5] + b2 * a.m[8];
  }
  return r;
}

void cMatrix3::Concatenate(const cMatrix3& other) { *this = Multiply(*this, other); }

void cMatrix3::Add(const cMatrix3& other) {
  for (int i = 0; i < 9; ++i) m[i] += other.m[i];
}

void cMatrix3::Subtract(const cMatrix3& other) {
  for (int i = 0; i < 9; ++i) m[i] -= other.m[i];
}

cMatrix3 cMatrix3::Transpose() const {
  cMatrix3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[3 * i + j] = m[3 * j + i];
  return r;
}

namespace {

// Decomposes the transpose of a row-major matrix (its values read column by
// column), solves M^T x = e_i and stores x as row i: the rows form M^-1. The
// same elimination as cLUDecomposition, with the pivot rows exchanged in
// place instead of through the permutation (the arithmetic is identical).
template <int N>
void InvertRowMajor(const float* in, float* out) {
  float a[N][N];
  int perm[N];
  #pragma GCC unroll 4
  for (int r = 0; r < N; ++r) {
    perm[r] = r;
    #pragma GCC unroll 4
    for (int c = 0; c < N; ++c) a[r][c] = in[c * N + r];
  }
  float det = 1.0f;
  bool singular = false;
  #pragma GCC unroll 4
  for (int k = 0; k < N - 1 && !singular; ++k) {
    #pragma GCC unroll 4
    for (int p = k + 1; p < N; ++p) {
      if (std::fabs(a[p][k]) > std::fabs(a[k][k])) {
        #pragma GCC unroll 4
        for (int c = 0; c < N; ++c) {
          const float t = a[p][c];
          a[p][c] = a[k][c];
          a[k][c] = t;
        }
        const int t = perm[p];
        perm[p] = perm[k];
        perm[k] = t;
        det = -det;
      }
    }
    const float pivot = a[k][k];
    det *= pivot;
    // A zero pivot is tested on its own: once the running product has
    // overflowed to infinity, multiplying by it gives NaN rather than 0.
    if (pivot == 0.0f || det == 0.0f) {
      singular = true;
      break;
    }
    // The multipliers are true quotients, not products with 1/pivot: on an
    // exactly singular matrix the quotient lets the last pivot cancel to 0,
    // where the rounded reciprocal leaves a residue and a huge "inverse".
    #pragma GCC unroll 4
    for (int j = k + 1; j < N; ++j) {
      const float l = a[j][k] / pivot;
      a[j][k] = l;
      #pragma GCC unroll 4
      for (int c = k + 1; c < N; ++c) a[j][c] -= l * a[k][c];
    }
  }
  if (!singular) {
    det *= a[N - 1][N - 1];
    singular = a[N - 1][N - 1] == 0.0f || det == 0.0f;
  }
  if (singular) {
    #pragma GCC unroll 4
    for (int i = 0; i < N * N; ++i) out[i] = 0.0f;
    return;
  }
  float invDiagonal[N];
  #pragma GCC unroll 4
  for (int i = 0; i < N; ++i) invDiagonal[i] = 1.0f / a[i][i];
  #pragma GCC unroll 4
  for (int col = 0; col < N; ++col) {
    float y[N];
    #pragma GCC unroll 4
    for (int i = 0; i < N; ++i) {
      float s = perm[i] == col ? 1.0f : 0.0f;
      #pragma GCC unroll 4
      for (int j = 0; j < i; ++j) s -= a[i][j] * y[j];
      y[i] = s;
    }
    float* x = out + col * N;
    #pragma GCC unroll 4
    for (int i = N - 1; i >= 0; --i) {
      float s = y[i];
      #pragma GCC unroll 4
      for (int j = i + 1; j < N; ++j) s -= a[i][j] * x[j];
      x[i] = s * invDiagonal[i];
    }
  }
}

}  // namespace

cMatrix3 cMatrix3::Invert() const {
  cMatrix3 r;
  InvertRowMajor<3>(m, r.m);
  return r;
}

bool cMatrix3::IsNearlyEqual(const cMatrix3& a, const cMatrix3& b) {
  for (int i = 0; i < 9; ++i)
    if (!MathFloatNearlyEqual(a.m[i], b.m[i])) return false;
  return true;
}

cMatrix3 cMatrix3::RotationX(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  return FromRows({1, 0, 0}, {0, c, -s}, {0, s, c});
}

cMatrix3 cMatrix3::RotationY(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  return FromRows({c, 0, s}, {0, 1, 0}, {-s, 0, c});
}

cMatrix3 cMatrix3::RotationZ(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  return FromRows({c, -s, 0}, {s, c, 0}, {0, 0, 1});
}

cMatrix3 cMatrix3::Scale(float sx, float sy, float sz) { return FromRows({sx, 0, 0}, {0, sy, 0}, {0, 0, sz}); }

cMatrix3 cMatrix3::FromEulerAngles(const cVector3& e) {
  const float sx = std::sin(e.x), cx = std::cos(e.x);
  const float sy = std::sin(e.y), cy = std::cos(e.y);
  const float sz = std::sin(e.z), cz = std::cos(e.z);
  return FromRows({cz * cy, sx * sy * cz - cx * sz, cx * sy * cz + sx * sz},
                  {sz * cy, sx * sy * sz + cx * cz, cx * sy * sz - sx * cz}, {-sy, sx * cy, cx * cy});
}

cVector3 cMatrix3::ToEulerAngles() const {
  const cMatrix3& M = *this;
  const float c = std::sqrt(M(0, 0) * M(0, 0) + M(1, 0) * M(1, 0));
  cVector3 e;
  e.y = MathAtan2(-M(2, 0), c);
  if (c > 1.1920929e-5f) {
    e.z = MathAtan2(M(1, 0), M(0, 0));
    // Roll from Rz(az)^T M = Ry(ay) Rx(ax), whose row 1 is (0, cos ax,
    // -sin ax): the same angle as atan2(M(2, 1), M(2, 2)) for a rotation,
    // but from elements of full size, where row 2's shrink with cos(ay) and
    // near 90 degrees of pitch hold little but rounding.
    const float sz = M(1, 0) / c, cz = M(0, 0) / c;
    e.x = MathAtan2(sz * M(0, 2) - cz * M(1, 2), cz * M(1, 1) - sz * M(0, 1));
  } else {
    e.z = 0.0f;
    e.x = MathAtan2(-M(1, 2), M(1, 1));
  }
  return e;
}

cVector3 cMatrix3::ToEulerAnglesXZY() const {
  const cMatrix3& M = *this;
  const float c = std::sqrt(M(0, 0) * M(0, 0) + M(2, 0) * M(2, 0));
  cVector3 e;
  e.z = MathAtan2(M(1, 0), c);
  if (c > 1.9073486e-4f) {
    e.y = MathAtan2(-M(2, 0), M(0, 0));
    // Roll from Ry(ay)^T M = Rz(az) Rx(ax), whose row 2 is (0, sin ax,
    // cos ax): for a rotation the same angle as atan2(-M(1, 2), M(1, 1)),
    // whose elements shrink with cos(az) towards the 90 degree case.
    const float sy = -M(2, 0) / c, cy = M(0, 0) / c;
    e.x = MathAtan2(sy * M(0, 1) + cy * M(2, 1), sy * M(0, 2) + cy * M(2, 2));
  } else {
    // az at +-90 degrees: ay is folded into ax. Row 2 holds (0, sin ax, cos ax)
    // for either sign of az; row 0 would give ax + pi when az is -90 degrees.
    e.y = 0.0f;
    e.x = MathAtan2(M(2, 1), M(2, 2));
  }
  return e;
}

cQuaternion cMatrix3::ToQuaternion() const {
  const cMatrix3& M = *this;
  float q[4];  // x, y, z, w
  const float t = M(0, 0) + M(2, 2) + M(1, 1);
  if (t > 0.0f) {
    const float s = std::sqrt(t + 1.0f);
    q[3] = s * 0.5f;
    const float f = 0.5f / s;
    q[0] = (M(2, 1) - M(1, 2)) * f;
    q[1] = (M(0, 2) - M(2, 0)) * f;
    q[2] = (M(1, 0) - M(0, 1)) * f;
  } else {
    int i = M(1, 1) > M(0, 0) ? 1 : 0;
    if (M(2, 2) > M(i, i)) i = 2;
    const int j = (i + 1) % 3, k = (j + 1) % 3;
    const float s = std::sqrt(M(i, i) - (M(j, j) + M(k, k)) + 1.0f);
    q[i] = s * 0.5f;
    const float f = 0.5f / s;
    q[3] = (M(k, j) - M(j, k)) * f;
    q[j] = (M(j, i) + M(i, j)) * f;
    q[k] = (M(k, i) + M(i, k)) * f;
  }
  const float inv = 1.0f / std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  return {q[0] * inv, q[1] * inv, q[2] * inv, q[3] * inv};
}

cMatrix3 cMatrix3::FromDirectionAndUp(const cVector3& direction, const cVector3& up) {
  cVector3 a = direction;
  if (!(a.Normalize() > 0.0f) || !std::isfinite(a.x + a.y + a.z)) a = cVector3(0, 1, 0);
  cVector3 b = up;
  if (!(b.Normalize() > 0.0f) || !std::isfinite(b.x + b.y + b.z)) b = cVector3(0, 0, 1);
  float d = cVector3::Dot(b, a);
  if (std::fabs(d) > 0.999f) {
    const float ax = std::fabs(a.x), ay = std::fabs(a.y), az = std::fabs(a.z);
    const float larger = ax >= ay ? ax : ay;
    if (az > larger) {
      b = cVector3(a.z, 0.0f, -a.x) * (1.0f / std::sqrt(a.x * a.x + a.z * a.z));
    } else {
      b = cVector3(a.y, -a.x, 0.0f) * (1.0f / std::sqrt(a.x * a.x + a.y * a.y));
    }
    d = 0.0f;
  }
  cVector3 v = b - a * d;
  v.Normalize();
  cVector3 X = cVector3::Cross(a, v);
  X.Normalize();
  cVector3 Z = cVector3::Cross(X, a);
  Z.Normalize();
  return FromRows({X.x, a.x, Z.x}, {X.y, a.y, Z.y}, {X.z, a.z, Z.z});
}

// ---------------------------------------------------------------- cMatrix4

cMatrix4 cMatrix4::Multiply(const cMatrix4& a, const cMatrix4& b) {
  cMatrix4 r;
  for (int i = 0; i < 4; ++i) {
    const float* bi = b.m + 4 * i;
    for (int j = 0; j < 4; ++j)
      r.m[4 * i + j] = bi[0] * a.m[j] + bi[1] * a.m[4 + j] + bi[2] * a.m[8 + j] + bi[3] * a.m[12 + j];
  }
  return r;
}

void cMatrix4::Concatenate(const cMatrix4& other) { *this = Multiply(*this, other); }

cMatrix4 cMatrix4::Transpose() const {
  cMatrix4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[4 * i + j] = m[4 * j + i];
  return r;
}

cMatrix4 cMatrix4::Invert() const {
  cMatrix4 r;
  InvertRowMajor<4>(m, r.m);
  return r;
}

cMatrix4 cMatrix4::Translation(const cVector3& t) {
  cMatrix4 r;
  r.m[3] = t.x, r.m[7] = t.y, r.m[11] = t.z;
  return r;
}

// ---------------------------------------------------------------- LU

template <int N>
void cLUDecomposition<N>::Decompose(const float* values) {
  for (int i = 0; i < N * N; ++i) mFactors[i] = values[i];
  for (int i = 0; i < N; ++i) mPermutation[i] = i;
  mfDeterminant = 1.0f;
  float* a = mFactors;
  for (int k = 0; k < N - 1; ++k) {
    // Pivot search: a strictly larger candidate is exchanged at once; ties
    // keep the earlier row.
    for (int p = k + 1; p < N; ++p) {
      if (std::fabs(a[mPermutation[p] * N + k]) > std::fabs(a[mPermutation[k] * N + k])) {
        const sint32 t = mPermutation[p];
        mPermutation[p] = mPermutation[k];
        mPermutation[k] = t;
        mfDeterminant = -mfDeterminant;
      }
    }
    const int pr = mPermutation[k];
    const float pivot = a[pr * N + k];
    mfDeterminant *= pivot;
    // A zero pivot makes the matrix singular even when the running product
    // has overflowed to infinity (where the product would be NaN, not 0).
    if (pivot == 0.0f || mfDeterminant == 0.0f) {
      mfDeterminant = 0.0f;
      return;
    }
    // True quotients, as in the inverse above, so that exactly singular
    // matrices reach a zero determinant.
    for (int j = k + 1; j < N; ++j) {
      float* row = a + mPermutation[j] * N;
      const float l = row[k] / pivot;
      row[k] = l;
      for (int c = k + 1; c < N; ++c) row[c] -= l * a[pr * N + c];
    }
  }
  const float last = a[mPermutation[N - 1] * N + (N - 1)];
  mfDeterminant = last == 0.0f ? 0.0f : mfDeterminant * last;
}

template <int N>
void cLUDecomposition<N>::Solve(const float* b, float* x) const {
  float y[N];
  for (int i = 0; i < N; ++i) {
    const float* row = mFactors + mPermutation[i] * N;
    float s = b[mPermutation[i]];
    for (int j = 0; j < i; ++j) s -= row[j] * y[j];
    y[i] = s;
  }
  for (int i = N - 1; i >= 0; --i) {
    const float* row = mFactors + mPermutation[i] * N;
    float s = y[i];
    for (int j = i + 1; j < N; ++j) s -= row[j] * x[j];
    x[i] = s / row[i];
  }
}

template class cLUDecomposition<3>;
template class cLUDecomposition<4>;
