// A display-list frame of 10,000 parts: 1,000 renderables each adding one 10-part geometry,
// drawn with 20 materials (shaders built from descriptions: one pass, lighting, culling and
// depth test off), collected, sorted in view order and drawn by the default part renderer.
// The anchor issues the same 10,000 draws by hand through the graphics layer in the same
// order, applying the same pass state blocks when the material changes. Goal: at most 1.3 x
// the anchor.
#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "bench/JQBenchGraphics.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/GeometryNodeRenderData.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/Shader.h"

namespace {

// Times 10,000 draws along two paths over the same kind of Scene, which ties one ten-part
// container to its render data, a shader table and a display list. On the measured path each Shape
// goes to the list, which gets the geometry through SubmitRenderParts and its shaders through the
// lookup set on it. The anchor fetches the shaders before its loop and walks the shapes once per
// material. Both paths need the device from Get, skip without one, and close each frame with
// Finish.
constexpr uint32 kShapes = 1000, kPartsPerShape = 10, kMaterials = 20;

void InstallMaterials() {
  SGMaterialsInstall();
  NameTableInstance().Init();
}
sBenchGraphics& Get() { return BenchGraphics(InstallMaterials); }

struct Shaders final : cIRenderPartShaderLookup {
  cIJQGraphic4DeviceDX* device = nullptr;
  std::map<std::pair<sint32, uint32>, cJQRefPtr<cShader>> built;
  cShader* GetShader(sint32 handle, const cRenderShaderContext& key, bool, uint32, uint32) override {
    // The map entry is created empty on first request and filled below, so a repeated handle and
    // key word 2 return the same shader. The map keeps the reference and callers get a borrowed
    // pointer, which lasts as long as this table.
    cJQRefPtr<cShader>& s = built[{handle, key.w[2]}];
    if (!s) {
      cJQRefPtr<cShaderDescription> d(new cShaderDescription());
      cCullModeState cull(0);
      d->AddPassRenderState(0, cull);
      cDepthTestState depth(0, 0);
      d->AddPassRenderState(0, depth);
      // Materials differ by their fog start, so that each has its own state block.
      cFogState fog;
      fog.start = float(handle);
      d->AddPassRenderState(0, fog);
      cFFLightingState lighting(0);
      d->AddShaderRenderState(lighting);
      s = new cShader();
      s->Init(device, d.get(), nullptr, key, false);
    }
    return s.get();
  }
};

// Exists only because cGeometryNodeRenderData is constructed with a reference to an owner.
struct sOwner final : cJQUnknown {};

// Ten small quads in one linkage, one group each.
cGeometryDataContainer* TenQuads() {
  auto* c = new cGeometryDataContainer();
  // This reference leaves with the raw pointer, and Scene passes it straight to Attach.
  c->AddRef();
  std::vector<float> p;
  std::vector<uint32> col;
  for (uint32 q = 0; q < kPartsPerShape; ++q) {
    // Quads start 0.2 apart and are 0.1 wide, so they do not touch: quad 0 starts at -1.0 and quad
    // 9 spans 0.8 to 0.9.
    const float x = -1.0f + 0.2f * float(q);
    const float corners[4][2] = {{x, -0.1f}, {x + 0.1f, -0.1f}, {x, 0.1f}, {x + 0.1f, 0.1f}};
    for (const auto& k : corners) p.insert(p.end(), {k[0], k[1], 0.0f});
    col.insert(col.end(), 4, 0xFF000000u | (q * 0x151515u));
  }
  const uint32 pos = c->AddElement(kUsagePosition, 0, kGeomFloat3, kGeomClassVertex);
  c->SetElementData(pos, uint32(p.size() / 3), p.data(), uint32(p.size() * 4), nullptr, 0);
  const uint32 colour = c->AddElement(kUsageColor, 0, kGeomUint32, kGeomClassVertex);
  c->SetElementData(colour, uint32(col.size()), col.data(), uint32(col.size() * 4), nullptr, 0);
  const uint32 l = c->AddLinkage();
  c->AddLinkageElement(l, pos);
  c->AddLinkageElement(l, colour);
  c->SetLinkageVertexCount(l, 4 * kPartsPerShape);
  for (uint16 q = 0; q < kPartsPerShape; ++q) {
    const uint32 g = c->AddGroup(kGeomTriangleList, "part", l, 0);
    const uint16 b = uint16(4 * q);
    // Indices count through the whole linkage, not from the start of the group. Quad 9 has b = 36
    // and uses 36, 37, 38 and 38, 37, 39, the last of the 40 vertices.
    const uint16 idx[6] = {b, uint16(b + 1), uint16(b + 2), uint16(b + 2), uint16(b + 1), uint16(b + 3)};
    c->SetGroupVertexIndices(g, idx, 6);
  }
  return c;
}

struct Shape final : cISGRenderable {
  cDisplayList* list = nullptr;
  cIRenderData* geometry = nullptr;
  // One shader handle for each part of the shared geometry. The list is given a pointer to this
  // array, so a Shape must stay in place while a frame uses it.
  sint32 handles[kPartsPerShape];
  void SubmitRenderParts(cRenderContext*, uint32) override {
    list->AddGeometry(geometry, kGeometryNoLights, handles, nullptr, nullptr, nullptr, nullptr, 0);
  }
  void GetRenderGroupMaskAndId(uint32 out[2]) override {
    out[0] = 0xFFFFFFFF;
    out[1] = 0;
  }
  uint32 GetRenderGroupMatchMode() override { return 2; }
  uint32 GetLastModifiedFrame() override { return 0; }
  cCompositionTreeNode* GetRenderableTreeNode() override { return nullptr; }
};

struct Scene {
  cJQRefPtr<cGeometryDataContainer> container;
  // Members are destroyed in reverse order, so the list's reference goes before the shaders and
  // render data it points to, and the data goes before its owner.
  cJQRefPtr<sOwner> owner{new sOwner()};
  cGeometryNodeRenderData data{*owner};
  Shaders shaders;
  cJQRefPtr<cDisplayList> list;
  std::vector<Shape> shapes{kShapes};
  explicit Scene(cJQGraphic4Device* device) {
    container.Attach(TenQuads());
    data.Build(container.get(), 0, device);
    shaders.device = device;
    // static_cast checks nothing at run time, so NewDisplayList has to return a real cDisplayList.
    list.Attach(static_cast<cDisplayList*>(static_cast<cISGDisplayList*>(NewDisplayList())));
    list->AddRef();
    list->SetShaderLookup(&shaders);
    for (uint32 s = 0; s < kShapes; ++s) {
      shapes[s].list = list.get();
      shapes[s].geometry = &data;
      // Handles run from 1 to 20. Shape 0 takes 1 to 10, shape 1 takes 11 to 20 and shape 2 starts
      // again at 1, so neighbouring parts differ in material and each material has 500 parts.
      for (uint32 p = 0; p < kPartsPerShape; ++p) shapes[s].handles[p] = sint32((s * kPartsPerShape + p) % kMaterials) + 1;
    }
  }
};

void BM_DisplayListFrame(benchmark::State& state) {
  sBenchGraphics& g = Get();
  if (!g.device) {
    state.SkipWithError("no device");
    return;
  }
  Scene scene(g.device);
  const float origin[2] = {0, 0}, size[2] = {1, 1}, depth[2] = {0, 1};
  for (auto _ : state) {
    scene.list->BeginFrame(0);
    scene.list->BeginScene();
    scene.list->BeginView(nullptr, origin, size, depth, cTransform(), cMatrix4::Identity(), cMatrix4::Identity());
    for (Shape& s : scene.shapes) scene.list->AddRenderable(&s, cTransform(), cBoundingBox(), 63);
    scene.list->EndView(0, nullptr, 0);
    scene.list->EndScene();
    g.device->Finish();
  }
  uint32 stats[6];
  scene.list->GetStatistics(stats, true);
  // The expected count covers the whole run, 10,000 per iteration, so frames that dropped parts
  // cannot pass as fast ones.
  if (stats[0] != kShapes * kPartsPerShape * state.iterations()) state.SkipWithError("parts were not all drawn");
}
BENCHMARK(BM_DisplayListFrame)->Unit(benchmark::kMillisecond);

void BM_SameDrawsByHand(benchmark::State& state) {
  sBenchGraphics& g = Get();
  if (!g.device) {
    state.SkipWithError("no device");
    return;
  }
  Scene scene(g.device);
  cJQGraphic4DeviceStateDX* deviceState = g.device->GetStateCache();
  cRenderShaderContext key;
  // GetShader looks up by this word. It holds the low seven bits of the format id above three
  // lower bits: id 5 gives 1 | 40 = 41. Part 0 can speak for all ten, since they share one
  // linkage.
  key.w[2] = 1u | ((scene.data.GetPart(0)->mpFormat->GetId() & 0x7F) << 3);
  std::vector<cShader*> shaders;
  for (uint32 m = 1; m <= kMaterials; ++m) shaders.push_back(scene.shaders.GetShader(sint32(m), key, true, 0, 0));
  cViewContext context;
  context.mpDevice = g.device;
  context.mpDeviceState = deviceState;
  for (auto _ : state) {
    g.device->BeginScene();
    // Going material by material keeps state changes to 20 a frame. shaders[m] was built for
    // handle m + 1, hence the offset in the comparison below.
    for (uint32 m = 0; m < kMaterials; ++m) {
      deviceState->ApplyStateBlock(shaders[m]->GetPass(0).mpStateBlock.get());
      for (uint32 s = 0; s < kShapes; ++s)
        for (uint32 p = 0; p < kPartsPerShape; ++p)
          if (uint32(scene.shapes[s].handles[p]) == m + 1) scene.data.DrawPart(p, &context, false, true);
    }
    g.device->EndScene();
    g.device->Finish();
  }
}
BENCHMARK(BM_SameDrawsByHand)->Unit(benchmark::kMillisecond);

}  // namespace
