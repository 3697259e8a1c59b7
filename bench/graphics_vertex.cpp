// OptimizeIndexList on a 50,000-triangle grid next to meshoptimizer's vertex-cache ordering of the
// same indices (the optimiser's own work is the rebasing, the face reordering and the copies:
// goal under 10 % over the ordering); CopyVertexElements of 100,000 vertices next to memcpy of the
// same bytes (goal: at least half of memcpy's speed).
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "graphics/device/JQGraphic4Utility.h"
#include "graphics/device/JQGraphic4VertexBufferOptimizer.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"

namespace {

// 158 x 158 cells = 49,928 triangles over 25,281 vertices, rows shuffled a little so the ordering
// has work to do.
std::vector<uint16> Grid() {
  const uint32 cells = 158, w = cells + 1;
  std::vector<uint16> out;
  for (uint32 y = 0; y < cells; ++y)
    for (uint32 x = 0; x < cells; ++x) {
      const uint32 yy = (y * 37) % cells, v = yy * w + x;
      for (uint32 i : {v, v + 1, v + w, v + 1, v + w + 1, v + w}) out.push_back(static_cast<uint16>(i));
    }
  return out;
}

void BM_OptimizeIndexList(benchmark::State& state) {
  const std::vector<uint16> grid = Grid();
  std::vector<uint16> list;
  for (auto _ : state) {
    list = grid;
    benchmark::DoNotOptimize(OptimizeIndexList(static_cast<uint32>(list.size() / 3), list.data()));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(grid.size() / 3));
}
BENCHMARK(BM_OptimizeIndexList)->Unit(benchmark::kMillisecond);

void BM_MeshoptVertexCache(benchmark::State& state) {
  const std::vector<uint16> grid = Grid();
  // The ordering alone, on 32-bit indices converted once, into an output made once.
  const std::vector<unsigned> list(grid.begin(), grid.end());
  std::vector<unsigned> out(grid.size());
  for (auto _ : state) {
    meshopt_optimizeVertexCache(out.data(), list.data(), list.size(), 159 * 159);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(grid.size() / 3));
}
BENCHMARK(BM_MeshoptVertexCache)->Unit(benchmark::kMillisecond);

cJQGraphic4VertexFormat* Format() {
  cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
  m->Begin();
  m->AddElement(0, kVertexElementFloat3, kVertexUsagePos, 0);
  m->AddElement(0, kVertexElementFloat3, kVertexUsageNorm, 0);
  m->AddElement(0, kVertexElementARGB, kVertexUsageCol, 0);
  m->AddElement(0, kVertexElementFloat2, kVertexUsageTc, 0);
  cJQGraphic4VertexFormat* f = nullptr;
  m->End(&f);
  return f;
}

constexpr uint32 kVertices = 100000;

void BM_CopyVertexElements(benchmark::State& state) {
  cJQGraphic4VertexFormat* f = Format();
  std::vector<uint8> src(kVertices * f->GetStreamSize(0), 1), dst(src.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(CopyVertexElements(src.data(), 0, f, 0, dst.data(), 0, f, 0, kVertices));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(src.size()));
  f->Release();
}
BENCHMARK(BM_CopyVertexElements);

void BM_MemcpyVertices(benchmark::State& state) {
  cJQGraphic4VertexFormat* f = Format();
  std::vector<uint8> src(kVertices * f->GetStreamSize(0), 1), dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(src.size()));
  f->Release();
}
BENCHMARK(BM_MemcpyVertices);

}  // namespace

namespace {
// A subset copy (position and texture set out of the 36-byte vertices), for scale.
void BM_CopyVertexElementsSubset(benchmark::State& state) {
  cJQGraphic4VertexFormat* f = Format();
  cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
  m->Begin();
  m->AddElement(0, kVertexElementFloat3, kVertexUsagePos, 0);
  m->AddElement(0, kVertexElementFloat2, kVertexUsageTc, 0);
  cJQGraphic4VertexFormat* d = nullptr;
  m->End(&d);
  std::vector<uint8> src(kVertices * f->GetStreamSize(0), 1), dst(kVertices * d->GetStreamSize(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(CopyVertexElements(src.data(), 0, f, 0, dst.data(), 0, d, 0, kVertices));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(dst.size()));
  d->Release();
  f->Release();
}
BENCHMARK(BM_CopyVertexElementsSubset);
}  // namespace
