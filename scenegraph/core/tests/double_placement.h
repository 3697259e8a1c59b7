#pragma once
// Rotations and rigid placements in double precision, for the models that
// compute world transforms from scratch and compare them with the nodes'.
#include <array>

#include "math/MathTypes.h"

namespace sgref {

using V3 = std::array<double, 3>;
using M3 = std::array<double, 9>;  // row-major

inline M3 MatrixOf(const cQuaternion& q) {
  const double x = q.x, y = q.y, z = q.z, w = q.w;
  return {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
          2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
          2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
}
inline M3 Mul(const M3& a, const M3& b) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[3 * i + j] += a[3 * i + k] * b[3 * k + j];
  return r;
}
inline V3 Apply(const M3& m, const V3& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// A rigid placement: p -> R p + t.
struct Placement {
  M3 r{1, 0, 0, 0, 1, 0, 0, 0, 1};
  V3 t{0, 0, 0};
};

}  // namespace sgref
