// Choosing lights for 10,000 parts among 32 lights in a still scene: the first frame of a
// viewer, whose parts choose afresh (every light weighed for every part), next to the next
// frame, served by the viewer's light-set cache. Goal: the cached frame takes at most a fifth
// of the fresh one.
#include <benchmark/benchmark.h>

#include <vector>

#include "framework/core/JQFrameWork.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/materials/NameTable.h"

namespace {

// Measures light choice alone: parts are handed to ChooseLights one by one and nothing is drawn.
// Scene sets up the list, the lights and the part boxes once, and Frame then opens a view, adds
// the lights again and asks for each part's lights. The list learns about a light through Access
// and about the view through Viewer, which also holds the light-set cache from one frame to the
// next. Run warms the scene with one frame, then times frames that either follow directly or come
// after an empty one.
constexpr uint32 kParts = 10000, kLights = 32;

struct Graphics {
  cJQFrameWork framework;
  cJQGraphic4OutputWindow* window = nullptr;
  cJQGraphic4System* system = nullptr;
  cJQGraphic4Device* device = nullptr;
  // The early returns leave device null, as does a failed Create, and Run tests just that pointer.
  // The output window is started and handed to the system before InitService.
  Graphics() {
    SGMaterialsInstall();
    NameTableInstance().Init();
    JQSetFrameWork(&framework);
    window = new cJQGraphic4OutputWindow();
    window->AddRef();
    if (!window->Start()) return;
    window->SetClientSize(64, 64);
    system = new cJQGraphic4System();
    system->AddRef();
    system->SetOutputWindow(window);
    if (!system->InitService()) return;
    device = system->GetActiveDevice();
    cJQGraphic4DeviceSettings settings;
    if (device && !device->Create(settings)) device = nullptr;
  }
};
Graphics& Get() {
  // Held by pointer and not deleted, so the framework, window and device are not torn down by
  // static destructors at exit.
  static Graphics* g = new Graphics();
  return *g;
}

struct LightNode final : cISGRenderable {
  void SubmitRenderParts(cRenderContext*, uint32) override {}
  void GetRenderGroupMaskAndId(uint32 out[2]) override {
    out[0] = 0xFFFFFFFF;
    out[1] = 0;
  }
  uint32 GetRenderGroupMatchMode() override { return 2; }
  uint32 GetLastModifiedFrame() override { return 0; }
  cCompositionTreeNode* GetRenderableTreeNode() override { return nullptr; }
};

// Point-like lights on a line: the weight falls off with the squared distance to the box
// centre; the ambient light's colour is its parameters.
struct Light {
  uint32 type = 2;
  float x = 0;
  // Passed to AddLight as the light's renderable, by address, so the lights vector must not grow
  // while a frame is in progress.
  LightNode node;
};
struct Access final : cIDisplayListLightAccess {
  // Undoes the cast made in Frame. A Light is not a cILight, so the pointer serves only as a
  // handle, and one that did not start as a Light must not reach these methods.
  static Light* Of(cILight* l) { return reinterpret_cast<Light*>(l); }
  uint32 GetLightType(cILight* l) override { return Of(l)->type; }
  bool GetLightParameters(cILight*, const cRenderPart*, float out[8]) override {
    for (int i = 0; i < 8; ++i) out[i] = 0.1f;
    return true;
  }
  float GetLightInfluence(cILight* l, const cBoundingBox& box, const cTransform&) override {
    // Only x counts, and the transform is ignored. A box from 25 to 26 has its centre at 25.5: the
    // light at 30 gives d = -4.5 and a weight of about 0.047, the one at 20 gives 5.5 and about
    // 0.032. The 1 in the divisor keeps the result finite when d is 0.
    const float d = (box.mvMin.x + box.mvMax.x) * 0.5f - Of(l)->x;
    return 1.0f / (1.0f + d * d);
  }
  const cIShaderLight* GetShaderLight(cILight*) override { return nullptr; }
};

struct Viewer final : cIDisplayListViewer {
  // A renderer that does nothing. It is a plain member of Viewer, so its reference counts are
  // constants and Release does not delete it.
  struct Renderer final : cPartRenderer {
    bool QueryInterface(uint32, void**) override { return false; }
    uint32 AddRef() override { return 2; }
    uint32 Release() override { return 1; }
    void Begin(cViewContext*) override {}
    void Render(cViewContext*, cRenderPart*, uint32) override {}
  } renderer;
  // Belongs to the viewer and not to a frame, which is what lets one frame find the light sets of
  // the frame before.
  cJQRefPtr<cLightSetCache> cache{new cLightSetCache()};
  cCompositionTreeNode* GetViewerNode() override { return nullptr; }
  uint32 GetViewerRenderType() override { return 0; }
  void GetLightMaskPair(uint32 out[2]) override {
    out[0] = 0xFFFFFFFF;
    out[1] = 0;
  }
  uint8 GetLightMatchMode() override { return 2; }
  uint32 GetViewerValue() override { return 0; }
  cIJQGraphic4Surface* GetColorTarget() override { return nullptr; }
  cIJQGraphic4Surface* GetDepthTarget() override { return nullptr; }
  uint32 GetRenderTargetCount() override { return 0; }
  cIJQGraphic4Surface* GetRenderTarget(uint32) override { return nullptr; }
  cIJQGraphic4Surface* GetFurtherTarget() override { return nullptr; }
  cIJQUnknown* GetRenderTargetObject() override { return nullptr; }
  void GetRenderTargetSize(uint32 out[3]) override { out[0] = out[1] = out[2] = 64; }
  cBoundingBox GetViewBoundingBox(const cTransform&) override { return {}; }
  void GetClearSettings(cViewClearSettings& out) override { out = cViewClearSettings(); }
  cPartRenderer* GetPartRenderer() override { return &renderer; }
  cIJQUnknown* GetLightSetCacheHolder() override { return cache.get(); }
};

struct Scene {
  cJQRefPtr<cDisplayList> list;
  Access access;
  Viewer viewer;
  std::vector<Light> lights{kLights};
  std::vector<cBoundingBox> boxes;
  Scene() {
    list.Attach(static_cast<cDisplayList*>(static_cast<cISGDisplayList*>(NewDisplayList())));
    list->AddRef();
    list->SetLightAccess(&access);
    list->AllocatePartIndices(kParts);
    for (uint32 i = 0; i < kLights; ++i) lights[i].x = float(i) * 10.0f;
    lights[0].type = 0;
    lights[1].type = 1;
    for (uint32 p = 0; p < kParts; ++p) {
      // Positions repeat after 320 parts, so part 320 has the same box as part 0. The lights stand
      // at 0, 10 and so on up to 310, which spreads them over the same stretch.
      const float x = float(p % 320);
      boxes.emplace_back(cVector3(x, 0, 0), cVector3(x + 1, 1, 1));
    }
  }
  // One frame of the viewer; `skip` lets a frame pass first, so that the cache is discarded.
  void Frame(bool skip) {
    if (skip) list->BeginFrame(0);
    list->BeginFrame(0);
    const float origin[2] = {0, 0}, size[2] = {1, 1}, depth[2] = {0, 1};
    list->BeginView(&viewer, origin, size, depth, cTransform(), cMatrix4::Identity(), cMatrix4::Identity());
    for (Light& l : lights) list->AddLight(reinterpret_cast<cILight*>(&l), &l.node, cTransform());
    const cTransform placed;
    for (uint32 p = 0; p < kParts; ++p) {
      cRenderPart part;
      // Each pass builds a new part, so the index is what stays the same between frames. It runs
      // from 0 to 9,999, matching the number passed to AllocatePartIndices.
      part.mnGlobalPartIndex = p;
      list->ChooseLights(part, boxes[p], placed, 0xFFFFFFFF, 0);
      benchmark::DoNotOptimize(part.mpLights);
    }
    list->EndView(0, nullptr, 0);
  }
};

void Run(benchmark::State& state, bool cached) {
  if (!Get().device) {
    state.SkipWithError("no device");
    return;
  }
  Scene scene;
  // This untimed frame leaves light sets behind, so the first timed frame of the cached run
  // already has a predecessor.
  scene.Frame(false);
  for (auto _ : state) scene.Frame(!cached);
  uint32 stats[6];
  scene.list->GetStatistics(stats, true);
  if (cached ? stats[2] == 0 : stats[3] == 0) state.SkipWithError("the frame did not take the expected road");
}

void BM_LightsChosenAfresh(benchmark::State& state) { Run(state, false); }
void BM_LightsFromTheCache(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_LightsChosenAfresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LightsFromTheCache)->Unit(benchmark::kMillisecond);

}  // namespace

