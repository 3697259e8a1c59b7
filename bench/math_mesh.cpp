// Box-tree build and nearest-hit rays on a 50,000-triangle mesh; the rays
// per second are reported as items per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "math/MeshVolume.h"

namespace {

// A wavy height field of 50,000 triangles (125 x 200 quads).
void MakeTerrain(cMeshData& m) {
  // That makes 126 * 201 = 25,326 vertices, which must stay within the range of the 16-bit indices
  // used below, and 125 * 200 * 2 = 50,000 triangles.
  const int nx = 126, ny = 201;
  m.Resize(nx * ny, (nx - 1) * (ny - 1) * 2);
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x)
      m.SetVertex(static_cast<uint16>(y * nx + x),
                  {float(x), float(y), 2.0f * std::sin(0.2f * x) * std::cos(0.15f * y)});
  uint32 t = 0;
  for (int y = 0; y + 1 < ny; ++y)
    for (int x = 0; x + 1 < nx; ++x) {
      // The four corners of one quad. The first has a = 0, b = 1, c = 126 and d = 127, giving
      // triangles (0, 1, 127) and (0, 127, 126), which share the diagonal a-d and wind the same
      // way.
      const uint16 a = static_cast<uint16>(y * nx + x), b = static_cast<uint16>(a + 1),
                   c = static_cast<uint16>(a + nx), d = static_cast<uint16>(c + 1);
      m.SetTriangle(t++, a, b, d);
      m.SetTriangle(t++, a, d, c);
    }
}

void BM_MeshBuildTree50k(benchmark::State& state) {
  cMeshData m;
  MakeTerrain(m);
  for (auto _ : state) {
    m.BuildTree();
    benchmark::DoNotOptimize(m.mTree.data());
  }
  state.SetItemsProcessed(state.iterations() * m.GetTriangleCount());
}
BENCHMARK(BM_MeshBuildTree50k)->Unit(benchmark::kMillisecond);

void BM_MeshNearestHitRays50k(benchmark::State& state) {
  cMeshData m;
  MakeTerrain(m);
  m.BuildTree();
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> ux(0, 125), uy(0, 200);
  std::vector<cRay> rays(4096);
  for (cRay& r : rays) {
    // Heights stay within -2 to 2, so a ray from z = 30 to z = -5 must cross the surface. The
    // direction is not normalised: t = 1 is the target point, and crossings lie between 28/35 =
    // 0.8 and 32/35, about 0.91.
    const cVector3 from(ux(rng), uy(rng), 30.0f);
    const cVector3 to(ux(rng), uy(rng), -5.0f);
    r = {from, to - from};
  }
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    float t;
    hits += MeshIntersectLinearAt(&t, m, rays[i & 4095]);
    ++i;
  }
  // Keeping the total is enough to keep the calls in the loop, since each adds to it.
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
  state.counters["hit_ratio"] = double(hits) / double(i ? i : 1);
}
BENCHMARK(BM_MeshNearestHitRays50k);

}  // namespace
