// The geometry node's device build of a 100,000-vertex geometry with two linkages (one of
// position, normal and texture coordinates; one adding blend indices and weights in stream 1)
// and 100,000 triangles: formats, layout, buffers, vertex and index writes, bounds. The
// anchor copies the same vertex and index bytes with memcpy into the same buffers, locked the
// same way. Goal: at most 3 x the copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/JQBenchGraphics.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/GeometryNodeRenderData.h"
#include "scenegraph/materials/NameTable.h"

namespace {

// Doubles as the triangle count of each group. It must stay at or below 65,536, because the
// indices are 16-bit; the highest one here is 49,999.
constexpr uint32 kVertices = 50000;  // per linkage

void InstallMaterials() {
  SGMaterialsInstall();
  NameTableInstance().Init();
}
sBenchGraphics& Get() { return BenchGraphics(InstallMaterials); }

// The component count in perVertex has to match dataType, since the byte count comes from the
// vector. Three floats per vertex give 150,000 floats and 600,000 bytes. The values cycle through
// 0 to 9.76.
uint32 AddFloats(cGeometryDataContainer* c, uint32 usage, uint32 dataType, uint32 perVertex) {
  std::vector<float> v(size_t(kVertices) * perVertex);
  for (size_t i = 0; i < v.size(); ++i) v[i] = float(i % 977) * 0.01f;
  const uint32 e = c->AddElement(usage, 0, dataType, kGeomClassVertex);
  c->SetElementData(e, kVertices, v.data(), uint32(v.size() * 4), nullptr, 0);
  return e;
}

// The result carries one reference, taken here by AddRef. Callers pass it to Attach rather than to
// a constructor, so that reference is the one they release.
cGeometryDataContainer* MakeContainer() {
  auto* c = new cGeometryDataContainer();
  c->AddRef();
  std::vector<uint16> indices;
  // Triangle t uses vertices t, t + 1 and t + 2. The modulo wraps the end, so triangle 49,999 uses
  // 49,999, 0 and 1, and no index leaves the linkage's own vertices.
  for (uint32 t = 0; t < kVertices; ++t)
    for (uint32 k = 0; k < 3; ++k) indices.push_back(uint16((t + k) % kVertices));
  for (uint32 l = 0; l < 2; ++l) {
    const uint32 linkage = c->AddLinkage();
    c->AddLinkageElement(linkage, AddFloats(c, kUsagePosition, kGeomFloat3, 3));
    c->AddLinkageElement(linkage, AddFloats(c, kUsageNormal, kGeomFloat3, 3));
    c->AddLinkageElement(linkage, AddFloats(c, kUsageTexCoord, kGeomFloat2, 2));
    if (l == 1) {
      // One 32-bit word of zeros per vertex, so every blend index is 0, the first and only entry
      // of the group's bone list below.
      std::vector<uint32> blend(kVertices, 0);
      const uint32 e = c->AddElement(kUsageBlendIndices, 0, kGeomUint32, kGeomClassVertex);
      c->SetElementData(e, kVertices, blend.data(), kVertices * 4, nullptr, 0);
      c->AddLinkageElement(linkage, e);
      c->AddLinkageElement(linkage, AddFloats(c, kUsageWeights, kGeomFloat4, 4));
    }
    c->SetLinkageVertexCount(linkage, kVertices);
    // Each linkage gets one group with the same index list, which is why a finished build is
    // expected to have two parts.
    const uint32 g = c->AddGroup(kGeomTriangleList, "material", linkage, 0);
    const uint16 bones[1] = {0};
    c->SetGroupVertexIndicesAndBones(g, indices.data(), uint32(indices.size()), bones, 1);
  }
  c->AddTransform(cRigidTransform());
  return c;
}

struct sOwner final : cJQUnknown {};

void BM_DeviceBuild(benchmark::State& state) {
  sBenchGraphics& g = Get();
  if (!g.device) {
    state.SkipWithError("no device");
    return;
  }
  cJQRefPtr<cGeometryDataContainer> c;
  c.Attach(MakeContainer());
  // The owner is declared before the render data, which takes it by reference, so it is destroyed
  // after it.
  cJQRefPtr<sOwner> owner(new sOwner());
  cGeometryNodeRenderData rd(*owner);
  for (auto _ : state) {
    // The same render data object is built again in every iteration, so only the first pass starts
    // from an object never built before.
    rd.Build(c.get(), 0, g.device);
    benchmark::DoNotOptimize(rd.GetRenderInfo()->mBounds);
  }
  if (rd.GetRenderInfo()->mnPartCount != 2) state.SkipWithError("build failed");
}
BENCHMARK(BM_DeviceBuild)->Unit(benchmark::kMillisecond);

// The same build without a device: formats, parts and records only.
void BM_BuildWithoutDevice(benchmark::State& state) {
  // Called only for its setup. The result is ignored, so this benchmark also runs where no device
  // could be made.
  Get();
  cJQRefPtr<cGeometryDataContainer> c;
  c.Attach(MakeContainer());
  cJQRefPtr<sOwner> owner(new sOwner());
  cGeometryNodeRenderData rd(*owner);
  for (auto _ : state) {
    rd.Build(c.get(), 0, nullptr);
    benchmark::DoNotOptimize(rd.GetRenderInfo()->mBounds);
  }
}
BENCHMARK(BM_BuildWithoutDevice)->Unit(benchmark::kMillisecond);

// The anchor: the same buffers made and locked, the same bytes copied in.
void BM_MemcpyIntoLockedBuffers(benchmark::State& state) {
  sBenchGraphics& g = Get();
  if (!g.device) {
    state.SkipWithError("no device");
    return;
  }
  cJQRefPtr<cGeometryDataContainer> c;
  c.Attach(MakeContainer());
  cJQRefPtr<sOwner> owner(new sOwner());
  cGeometryNodeRenderData rd(*owner);
  // One untimed build supplies the three buffer sizes; nothing else from it is used in the timed
  // loop.
  rd.Build(c.get(), 0, g.device);
  const uint32 sizes[3] = {rd.GetVertexBuffer(0)->GetSize(), rd.GetVertexBuffer(1)->GetSize(),
                           rd.GetIndexBuffer()->GetSize()};
  std::vector<uint8> source[3];
  // The sources are plain fill, bytes of 1, 2 and 3, prepared before timing.
  for (int i = 0; i < 3; ++i) source[i].assign(sizes[i], uint8(i + 1));
  for (auto _ : state) {
    cIJQGraphic4Buffer* buffers[3];
    for (int i = 0; i < 3; ++i) {
      // Both arms are cast to the common base so that locking, unlocking and releasing can share
      // one loop. CreateBuffer is called through the concrete type instead.
      auto* b = i < 2 ? static_cast<cIJQGraphic4Buffer*>(new cJQGraphic4VertexBuffer())
                      : static_cast<cIJQGraphic4Buffer*>(new cJQGraphic4IndexBuffer());
      b->AddRef();
      if (i < 2)
        static_cast<cJQGraphic4VertexBuffer*>(b)->CreateBuffer(static_cast<cIJQGraphic4DeviceDX*>(g.device), sizes[i],
                                                               i == 0 ? 3 : 2);
      else
        static_cast<cJQGraphic4IndexBuffer*>(b)->CreateBuffer(static_cast<cIJQGraphic4DeviceDX*>(g.device), sizes[i], 3);
      buffers[i] = b;
    }
    // All three buffers are locked and filled before the first is unlocked, hence the separate
    // loops. Creation and release fall inside the timing too.
    for (int i = 0; i < 3; ++i) {
      void* p = buffers[i]->LockBuffer(true, 0, sizes[i]);
      std::memcpy(p, source[i].data(), sizes[i]);
    }
    for (int i = 0; i < 3; ++i) {
      buffers[i]->UnlockBuffer();
      buffers[i]->Release();
    }
  }
}
BENCHMARK(BM_MemcpyIntoLockedBuffers)->Unit(benchmark::kMillisecond);

}  // namespace
