// Throughput of the math value types and of frustum culling. Goals: 10M
// matrix multiplies, inverses and point transforms and 1M Slerps per second;
// 1M frustum-box classifications. Nothing here allocates.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "math/Frustum.h"
#include "math/Transform.h"

namespace {

// The generator starts from the same seed at each call, so runs work on the same matrices. All
// sixteen entries are drawn from -2 to 2, so no row or column has a fixed form such as 0 0 0 1.
std::vector<cMatrix4> RandomMatrices(size_t n) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-2, 2);
  std::vector<cMatrix4> m(n);
  for (cMatrix4& x : m)
    for (float& e : x.m) e = u(rng);
  return m;
}

void BM_Matrix4Multiply(benchmark::State& state) {
  const std::vector<cMatrix4> m = RandomMatrices(256);
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index without a division and works because 256 is a power of two. At i =
    // 255 the pair is m[255] and m[0].
    cMatrix4 r = cMatrix4::Multiply(m[i & 255], m[(i + 1) & 255]);
    // Without this the result would be unused and the compiler could drop the multiply being
    // timed.
    benchmark::DoNotOptimize(r);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Matrix4Multiply);

void BM_Matrix3Multiply(benchmark::State& state) {
  std::vector<cMatrix3> m(256);
  for (size_t k = 0; k < m.size(); ++k) m[k] = cMatrix3::FromEulerAngles({0.01f * k, 0.02f * k, 0.03f * k});
  size_t i = 0;
  for (auto _ : state) {
    cMatrix3 r = cMatrix3::Multiply(m[i & 255], m[(i + 1) & 255]);
    benchmark::DoNotOptimize(r);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Matrix3Multiply);

void BM_Matrix4Invert(benchmark::State& state) {
  const std::vector<cMatrix4> m = RandomMatrices(256);
  size_t i = 0;
  for (auto _ : state) {
    cMatrix4 r = m[i & 255].Invert();
    benchmark::DoNotOptimize(r);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Matrix4Invert);

void BM_Matrix3Invert(benchmark::State& state) {
  std::vector<cMatrix3> m(256);
  // The scale factors are never zero, so each matrix has an inverse: the determinant is (1 + k) *
  // 2 * 0.5, from 1 at k = 0 to 256 at k = 255.
  for (size_t k = 0; k < m.size(); ++k) m[k] = cMatrix3::Scale(1.0f + k, 2.0f, 0.5f) * cMatrix3::RotationX(0.1f * k);
  size_t i = 0;
  for (auto _ : state) {
    cMatrix3 r = m[i & 255].Invert();
    benchmark::DoNotOptimize(r);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Matrix3Invert);

void BM_TransformPoint(benchmark::State& state) {
  cTransform t = cTransform::CenterFrame({1, 2, 3});
  t.SetRotation(cQuaternion::FromEulerAngles({0.3f, 0.2f, 0.1f}));
  cVector3 p(1, 0, 0);
  for (auto _ : state) {
    // The result is the next pass's input, so the transforms form a chain and cannot overlap.
    // Scaling by a quarter after each one keeps the point from drifting away as the offset is
    // added again and again.
    p = t.TransformPoint(p);
    benchmark::DoNotOptimize(p);
    p *= 0.25f;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TransformPoint);

void BM_InverseTransformPointScaled(benchmark::State& state) {
  cTransform t;
  t.SetScale(1, 2, 3);
  t.ConcatenateRigid(cRigidTransform({1, 2, 3}, cQuaternion::FromEulerAngles({0.3f, 0.2f, 0.1f})));
  cVector3 p(1, 0, 0);
  for (auto _ : state) {
    // This is chained as well: each inverse transform waits for the point of the one before it.
    p = t.InverseTransformPoint(p);
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InverseTransformPointScaled);

void BM_Slerp(benchmark::State& state) {
  const cQuaternion a = cQuaternion::FromEulerAngles({0.1f, 0.7f, -0.3f});
  const cQuaternion b = cQuaternion::FromEulerAngles({1.1f, -0.2f, 2.3f});
  float t = 0.0f;
  for (auto _ : state) {
    cQuaternion r = cQuaternion::Slerp(t, a, b);
    benchmark::DoNotOptimize(r);
    // A sweep from 0 to 1 takes about a million passes, then starts again, so the parameter passed
    // to Slerp stays within 0 to 1.
    t += 1e-6f;
    if (t > 1.0f) t = 0.0f;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Slerp);

void BM_FrustumClassifyPlacedBox(benchmark::State& state) {
  cMatrix4 proj = cMatrix4::Zero();
  // Read as (row, column), this gives depth = (10/9)(z - 1) and w = z. At z = 1 the depth is 0,
  // and at z = 10 it is 10 / 10 = 1, so the view runs from 1 to 10 with sides at |x| = z and |y| =
  // z.
  proj(0, 0) = 1, proj(1, 1) = 1, proj(2, 2) = 10.0f / 9.0f, proj(2, 3) = -10.0f / 9.0f, proj(3, 2) = 1;
  cFrustum f;
  f.SetFromMatrix(proj);
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> u(-8, 8);
  std::vector<cTransform> placements(1024);
  for (cTransform& p : placements) {
    // Centres lie at x and y from -8 to 8 and z from -3 to 13, so boxes fall before, within,
    // beside and beyond the view and the timing covers a mix of outcomes.
    p = cTransform::CenterFrame({u(rng), u(rng), u(rng) + 5});
    p.SetRotation(cQuaternion::FromEulerAngles({u(rng), u(rng), u(rng)}));
  }
  const cVector3 h(0.5f, 0.5f, 0.5f);
  size_t i = 0;
  for (auto _ : state) {
    // The mask starts at zero for each box, so nothing carries over from the previous one.
    uint8 mask = 0;
    int r = f.ClassifyPlacedBox(mask, h, placements[i & 1023]);
    benchmark::DoNotOptimize(r);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrustumClassifyPlacedBox);

}  // namespace
