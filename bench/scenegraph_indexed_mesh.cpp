// The indexed mesh builder's End on a 200k-triangle grid fed one triangle at
// a time with separate position, normal and texture-coordinate indices, next
// to meshoptimizer's vertex remap over the same 600k corners as full
// attribute records (goal: End within 2x the remap).
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <vector>

#include "scenegraph/geometry/IndexedMeshBuilder.h"
#include "scenegraph/materials/NameTable.h"

namespace {

constexpr uint32 kCells = 317;  // 317 x 317 quads: 200,978 triangles
constexpr uint32 kSide = kCells + 1;

// The corners of every triangle as grid vertex numbers.
const std::vector<uint32>& Corners() {
  static const std::vector<uint32> corners = [] {
    std::vector<uint32> c;
    c.reserve(size_t(kCells) * kCells * 6);
    for (uint32 y = 0; y < kCells; ++y)
      for (uint32 x = 0; x < kCells; ++x) {
        const uint32 a = y * kSide + x;
        c.insert(c.end(), {a, a + 1, a + kSide, a + 1, a + kSide + 1, a + kSide});
      }
    return c;
  }();
  return corners;
}

cIndexedMeshBuilder* Fed() {
  auto* b = new cIndexedMeshBuilder();
  b->AddRef();
  b->Begin(false);
  for (uint32 i = 0; i < kSide * kSide; ++i) {
    const float x = float(i % kSide), y = float(i / kSide);
    b->AddPosition(cVector3(x, y, 0));
    b->AddNormal(cVector3(0, 0, 1));
    const float uv[2] = {x / kSide, y / kSide};
    b->AddTexCoord(uv, 0);
  }
  b->SetGroupName("grid");
  const std::vector<uint32>& c = Corners();
  for (size_t t = 0; t < c.size(); t += 3) {
    b->BeginPolygon();
    b->AddIndices(kMeshListPositions | kMeshListNormals | kMeshListTexCoords0, 3, &c[t], 0);
    b->EndPolygon();
  }
  return b;
}

void BM_IndexedMeshEnd(benchmark::State& state) {
  static bool started = [] {
    SGMaterialsInstall();
    NameTableInstance().Init();
    return true;
  }();
  (void)started;
  for (auto _ : state) {
    state.PauseTiming();
    cJQRefPtr<cIndexedMeshBuilder> b;
    b.Attach(Fed());
    state.ResumeTiming();
    b->End();
    benchmark::DoNotOptimize(b->GetData().mGroupArray[0].mnVertexCount);
    state.PauseTiming();
    b.Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Corners().size()));
}
BENCHMARK(BM_IndexedMeshEnd)->Unit(benchmark::kMillisecond);

void BM_MeshoptVertexRemap(benchmark::State& state) {
  struct Vertex {
    float pos[3], normal[3], uv[2];
  };
  const std::vector<uint32>& c = Corners();
  std::vector<Vertex> corners(c.size());
  for (size_t i = 0; i < c.size(); ++i) {
    const float x = float(c[i] % kSide), y = float(c[i] / kSide);
    corners[i] = {{x, y, 0}, {0, 0, 1}, {x / kSide, y / kSide}};
  }
  std::vector<unsigned int> remap(c.size());
  for (auto _ : state) {
    const size_t unique =
        meshopt_generateVertexRemap(remap.data(), nullptr, corners.size(), corners.data(), corners.size(), sizeof(Vertex));
    benchmark::DoNotOptimize(unique);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(c.size()));
}
BENCHMARK(BM_MeshoptVertexRemap)->Unit(benchmark::kMillisecond);

}  // namespace
