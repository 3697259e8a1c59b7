// The face system's blending steps over hand-made variants, each next to a
// plain loop doing the same arithmetic over packed float arrays, timed in
// the same run; the ratio is of their medians.
//
// - ApplyArchetypeEntry over 20,000 vertex records (targets from the first
//   named table, a blend result mask with every fifth record masked out)
//   next to the same update over packed positions, targets and masks
//   (goal: within 1.5x). Both paths of the step are measured.
// - BuildTriangleData of a 3,000-triangle variant (a grid whose corners
//   share normal items) next to a plain loop making the same triangle and
//   smoothed corner normals over packed arrays (goal: within 2x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "character/face/KVFaceSystem.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

cKVFaceSystem& Face() {
  static cKVFaceSystem* face = [] {
    auto* f = new cKVFaceSystem();
    f->AddRef();
    return f;
  }();
  return *face;
}

constexpr size_t kRecords = 20000;

void BM_ApplyArchetypeEntry20000(benchmark::State& state) {
  cKVFaceSystem& face = Face();
  face.SetUseSSE(state.range(0) != 0);
  cKVFaceVariant variant(3, 1, 0);
  variant.groups.resize(4);
  std::vector<float> positions(kRecords * 3), previous(kRecords * 3), targets(kRecords * 3), masks(kRecords),
      start(kRecords * 3);
  tKVFaceVector<sKVFacePoint> pairs;
  for (size_t i = 0; i < kRecords; ++i) {
    sKVFaceVertex r;
    for (int k = 0; k < 3; ++k) r.position[k] = r.base[k] = start[i * 3 + k] = float(i % 97) * 0.01f + float(k);
    variant.groups[i * 4 / kRecords].push_back(r);
    const sKVFacePoint t{float(i % 13) * 0.1f, float(i % 7) * 0.2f, 1.0f};
    pairs.push_back(t);
    pairs.push_back({0, 0, 1});
    targets[i * 3] = t.x, targets[i * 3 + 1] = t.y, targets[i * 3 + 2] = t.z;
    masks[i] = i % 5 == 0 ? 0.0f : 0.75f;
  }
  auto& table = face.Tables().firstNamed;
  table.resize(kFaceAgeGenderPlaces);
  table[KVFaceAgeGenderKey(3, 1)]["arch"][0] = pairs;
  tKVFaceVector<float32>& mask = face.GetBlendResultList(3, 1, 0);
  mask.assign(masks.begin(), masks.end());
  const sKVBlendEntry entry{"arch", kBlendArchetype, 0, 0.5f, {}};

  std::vector<double> steps, anchors;
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& g : variant.groups)
      for (auto& r : g) std::copy_n(r.base, 3, r.position);
    positions = start;
    auto t0 = std::chrono::steady_clock::now();
    const float value = entry.value;
    for (size_t i = 0; i < kRecords; ++i) {
      float* p = &positions[i * 3];
      std::copy_n(p, 3, &previous[i * 3]);
      const float m = masks[i];
      if (m == 0.0f) continue;
      const float w = m * value;
      for (int k = 0; k < 3; ++k) p[k] = p[k] + (targets[i * 3 + k] - p[k]) * w;
    }
    anchors.push_back(Seconds(t0));
    benchmark::DoNotOptimize(positions.data());
    state.ResumeTiming();
    t0 = std::chrono::steady_clock::now();
    face.ApplyArchetypeEntry(entry, variant);
    const double t = Seconds(t0);
    state.SetIterationTime(t);
    steps.push_back(t);
  }
  const double step = Median(steps), anchor = Median(anchors);
  state.counters["anchor_us"] = anchor * 1e6;
  state.counters["ratio_vs_anchor"] = anchor > 0 ? step / anchor : 0;
}
BENCHMARK(BM_ApplyArchetypeEntry20000)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A grid of 51 x 31 vertices: 50 x 30 quads, 3,000 triangles, corners'
// normal items the grid vertices.
constexpr uint32 kColumns = 51, kRows = 31;

void BM_BuildTriangleData3000(benchmark::State& state) {
  cKVFaceSystem& face = Face();
  cKVFaceVariant variant(2, 0, 0);
  variant.groups.resize(1);
  variant.triangles.resize(1);
  auto& records = variant.groups[0];
  std::vector<float> grid;
  for (uint32 y = 0; y < kRows; ++y)
    for (uint32 x = 0; x < kColumns; ++x) grid.insert(grid.end(), {float(x), float(y), std::sin(x * 0.3f) * y * 0.1f});
  std::vector<uint16> items;
  auto corner = [&](uint32 x, uint32 y) {
    const uint32 v = y * kColumns + x;
    sKVFaceVertex r;
    std::copy_n(&grid[v * 3], 3, r.position);
    r.normalItem = uint16(v);
    items.push_back(uint16(v));
    records.push_back(r);
    return uint16(records.size() - 1);
  };
  for (uint32 y = 0; y + 1 < kRows; ++y)
    for (uint32 x = 0; x + 1 < kColumns; ++x) {
      sKVFaceTriangle a, b;
      a.corners[0] = corner(x, y), a.corners[1] = corner(x + 1, y), a.corners[2] = corner(x, y + 1);
      b.corners[0] = corner(x + 1, y), b.corners[1] = corner(x + 1, y + 1), b.corners[2] = corner(x, y + 1);
      variant.triangles[0].push_back(a);
      variant.triangles[0].push_back(b);
    }
  const size_t n = records.size();
  std::vector<float> positions(n * 3), normals(n * 3), triangleNormals(n), sums(size_t(kColumns) * kRows * 3);
  for (size_t i = 0; i < n; ++i) std::copy_n(records[i].position, 3, &positions[i * 3]);

  std::vector<double> builds, anchors;
  for (auto _ : state) {
    state.PauseTiming();
    auto t0 = std::chrono::steady_clock::now();
    // Triangle normals into every corner, sums per item, normalised back.
    std::fill(sums.begin(), sums.end(), 0.0f);
    for (size_t t = 0; t < n; t += 3) {
      const float *p1 = &positions[t * 3], *p2 = &positions[t * 3 + 3], *p3 = &positions[t * 3 + 6];
      const float e1[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
      const float e2[3] = {p2[0] - p3[0], p2[1] - p3[1], p2[2] - p3[2]};
      float c[3] = {e2[1] * e1[2] - e2[2] * e1[1], e2[2] * e1[0] - e2[0] * e1[2], e2[0] * e1[1] - e2[1] * e1[0]};
      const float length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
      for (float& k : c) k = length > 0 ? k / length : 0.0f;
      triangleNormals[t / 3] = p1[0] * c[0] + p1[1] * c[1] + p1[2] * c[2];
      for (size_t k = 0; k < 3; ++k) {
        std::copy_n(c, 3, &normals[(t + k) * 3]);
        float* s = &sums[size_t(items[t + k]) * 3];
        s[0] += c[0], s[1] += c[1], s[2] += c[2];
      }
    }
    for (size_t i = 0; i < n; ++i) {
      const float* s = &sums[size_t(items[i]) * 3];
      const float length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
      if (length > 0)
        for (int k = 0; k < 3; ++k) normals[i * 3 + k] = s[k] / length;
    }
    anchors.push_back(Seconds(t0));
    benchmark::DoNotOptimize(normals.data());
    state.ResumeTiming();
    t0 = std::chrono::steady_clock::now();
    face.BuildTriangleData(variant);
    const double t = Seconds(t0);
    state.SetIterationTime(t);
    builds.push_back(t);
  }
  const double build = Median(builds), anchor = Median(anchors);
  state.counters["triangles"] = double(variant.triangles[0].size());
  state.counters["anchor_us"] = anchor * 1e6;
  state.counters["ratio_vs_anchor"] = anchor > 0 ? build / anchor : 0;
}
BENCHMARK(BM_BuildTriangleData3000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
