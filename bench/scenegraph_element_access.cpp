// Walking a 1,000,000-vertex three-float element through the element
// accessors (MakeElementRange3) and gathering a sparse vector element over
// the same vertices (GatherElementVectors), next to plain indexed loops over
// the same arrays in the same run (goal: each within 2x its loop).
#include <benchmark/benchmark.h>

#include <vector>

#include "scenegraph/geometry/GeometryElementAccess.h"
#include "scenegraph/materials/NameTable.h"

namespace {

// Compares two accessor routines with hand-written loops over the arrays the container was filled
// from. All four benchmarks share one Fixture, built on first use, whose container has a dense
// position element and a sparse delta element in one linkage. The walks sum the floats of each
// position, while the gathers collect the vertices that have a delta together with their values.
// Each pair reports the same number of items, so the rates can be compared directly.
constexpr uint32 kVertices = 1000000;

struct Fixture {
  cJQRefPtr<cGeometryDataContainer> container;
  std::vector<float> positions;            // three floats per vertex
  std::vector<uint16> sparseIndices;       // every other vertex below 65536
  std::vector<float> sparseValues;
  Fixture() {
    SGMaterialsInstall();
    NameTableInstance().Init();
    container.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
    positions.resize(size_t(kVertices) * 3);
    for (size_t i = 0; i < positions.size(); ++i) positions[i] = float(i % 977) * 0.25f;
    const uint32 pos = container->AddElement(kUsagePosition, 0, kGeomFloat3, kGeomClassVertex);
    container->SetElementData(pos, kVertices, positions.data(), uint32(positions.size() * 4), nullptr, 0);
    // The counter is wider than the stored index because a uint16 could not reach 65536 and the
    // loop would not end. The last index stored is 65534.
    for (uint32 v = 0; v < 65536; v += 2) sparseIndices.push_back(uint16(v));
    sparseValues.resize(sparseIndices.size() * 3, 1.0f);
    const uint32 delta = container->AddElement(kUsageMorphPositionDelta, 0, kGeomFloat3, kGeomClassVertex);
    // The vertex count covers all 65,536 vertices, but values exist for only 32,768 of them; the
    // index array says which.
    container->SetElementData(delta, 65536, sparseValues.data(), uint32(sparseValues.size() * 4),
                              sparseIndices.data(), uint32(sparseIndices.size()));
    const uint32 l = container->AddLinkage();
    // Order matters: positions come first and deltas second, and the benchmarks ask for them by
    // the numbers 0 and 1.
    container->AddLinkageElement(l, pos);
    container->AddLinkageElement(l, delta);
    container->SetLinkageVertexCount(l, kVertices);
  }
};

Fixture& Data() {
  static Fixture f;
  return f;
}

void BM_ElementRange3Walk(benchmark::State& state) {
  Fixture& f = Data();
  for (auto _ : state) {
    // Made anew in each iteration, so the cost of setting up the range is part of the time. The
    // range holds the accessors, and the loop only borrows the first one.
    cGeomElementRange3 r;
    MakeElementRange3(r, f.container.get(), 0, 0);
    float sum = 0;
    for (cGeomElementAccessor<cGeomFloat3>* it = r.mBegin.get(); !it->Equals(*r.mEnd); it->Next()) {
      const cGeomFloat3 v = it->Get();
      sum += v.v[0] + v.v[1] + v.v[2];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kVertices);
}
BENCHMARK(BM_ElementRange3Walk)->Unit(benchmark::kMillisecond);

void BM_PlainIndexedWalk(benchmark::State& state) {
  Fixture& f = Data();
  // An identity table makes the anchor load an index for each vertex instead of running straight
  // through the array.
  std::vector<uint32> identity(kVertices);
  for (uint32 i = 0; i < kVertices; ++i) identity[i] = i;
  for (auto _ : state) {
    float sum = 0;
    for (uint32 i = 0; i < kVertices; ++i) {
      const float* v = &f.positions[size_t(identity[i]) * 3];
      sum += v[0] + v[1] + v[2];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kVertices);
}
BENCHMARK(BM_PlainIndexedWalk)->Unit(benchmark::kMillisecond);

void BM_GatherElementVectors(benchmark::State& state) {
  Fixture& f = Data();
  // Both vectors live outside the loop, as in the plain loop below, so their storage can be
  // reused.
  std::vector<uint16> at;
  std::vector<cVector3> values;
  for (auto _ : state) {
    GatherElementVectors(f.container.get(), 0, 1, at, values);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 65536);
}
BENCHMARK(BM_GatherElementVectors)->Unit(benchmark::kMicrosecond);

void BM_PlainGatherLoop(benchmark::State& state) {
  Fixture& f = Data();
  std::vector<uint16> at;
  std::vector<cVector3> values;
  for (auto _ : state) {
    // Maps a vertex to its place in the sparse arrays, with -1 for none. Vertex 6 maps to 3, so
    // its values start at float 9; vertex 7 stays at -1 and is passed over. Building the table is
    // part of the timed work.
    std::vector<sint32> remap(65536, -1);
    for (uint32 k = 0; k < f.sparseIndices.size(); ++k) remap[f.sparseIndices[k]] = sint32(k);
    at.clear();
    values.clear();
    for (uint32 n = 0; n < 65536; ++n)
      if (remap[n] >= 0) {
        at.push_back(uint16(n));
        const float* v = &f.sparseValues[size_t(remap[n]) * 3];
        values.emplace_back(v[0], v[1], v[2]);
      }
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 65536);
}
BENCHMARK(BM_PlainGatherLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
