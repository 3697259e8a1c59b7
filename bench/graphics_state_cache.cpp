// Applying a pass's state block through the render-state cache, next to making the same Set*
// calls straight on the layer device, 10,000 passes per iteration: once with every state
// changing from pass to pass (two blocks alternate) and once with the block already in force.
// Goals: the cache within 1.1 x of the raw calls when everything changes, and at least 5 x
// faster when the block is in force.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"
#include "platform/d3d9/JQD3D9.h"

using namespace nJQD3D9;

namespace {

// Even on purpose of the alternation: passes run block 0, 1, 0, 1 and end on block 1, so the next
// iteration's first pass is a change as well.
constexpr int kPasses = 10000;

// Wraps a native texture in the interface that SetTexture takes; the native pointer is handed out
// through QueryInterface.
class TextureObject : public cIJQUnknown {
 public:
  explicit TextureObject(IDirect3DBaseTexture9* t) : native(t) {}
  bool QueryInterface(uint32 iid, void** out) override {
    // Any other id fails and leaves *out untouched. On success the native pointer is lent: no
    // reference is added to it.
    if (iid != kIIDJQGraphic4NativeTexture) return false;
    *out = native;
    return true;
  }
  // The count is fixed at 1 and Release never deletes, so the object's lifetime is that of its
  // declaration.
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  IDirect3DBaseTexture9* native;
};

// The raw calls a pass makes: what the records set, as the records' apply produces it.
struct sCall {
  int kind;  // 0 render state, 1 stage state, 2 sampler state
  // "where" is the stage or sampler number and stays 0 for a render state.
  uint32 where, state, value;
};
// Stands in for the device while a record is applied and writes down the calls it makes. The list
// setters go through the single ones, so a list of n values becomes n entries in the same order,
// ready to be replayed one by one.
class CallRecorder : public cIJQGraphic4RenderStateSetter {
 public:
  std::vector<sCall> calls;
  void SetRenderState(uint32 s, uint32 v) override { calls.push_back({0, 0, s, v}); }
  void SetRenderStates(const sJQStateValue* v, uint32 n) override {
    for (uint32 i = 0; i < n; ++i) SetRenderState(v[i].state, v[i].value);
  }
  void SetTextureStageState(uint32 st, uint32 t, uint32 v) override { calls.push_back({1, st, t, v}); }
  void SetTextureStageStates(uint32 st, const sJQStateValue* v, uint32 n) override {
    for (uint32 i = 0; i < n; ++i) SetTextureStageState(st, v[i].state, v[i].value);
  }
  void SetSamplerState(uint32 s, uint32 t, uint32 v) override { calls.push_back({2, s, t, v}); }
  // From here on the setters drop their calls and the getters return null or 0. A record that used
  // them would leave nothing in the list, and the raw side would then do less work than the cache.
  void SetLight(uint32, const void*) override {}
  void SetEnabledLightCount(uint32) override {}
  void SetMaterial(const void*) override {}
  void SetTextureTransform(uint32, const float*) override {}
  void SetRenderTargets(cIJQGraphic4Surface* const*, cIJQGraphic4Surface*) override {}
  void SetViewport(float, float, float, float) override {}
  void SetDepthRange(float, float) override {}
  void SetScissor(float, float, float, float, bool) override {}
  cIJQGraphic4Surface* GetDefaultRenderTarget() override { return nullptr; }
  cIJQGraphic4Surface* GetDefaultDepthStencil() override { return nullptr; }
  uint32 GetMaxActiveLights() override { return 0; }
};

// About 40 states of a pass; `alt` gives another value to every one of them.
std::vector<cRenderStateValue*> PassRecords(bool alt) {
  // The records are allocated here and belong to the caller, which deletes each one after applying
  // it.
  std::vector<cRenderStateValue*> r;
  auto* fog = new cFogState();
  // The enable flag is 1 in both variants, as is rangeFog at 0; the fields that depend on alt are
  // what differ between the blocks.
  fog->enable = 1;
  fog->mode = alt ? 2 : 3;
  fog->red = alt ? 0.5f : 0.25f;
  fog->density = alt ? 0.5f : 0.25f;
  fog->start = alt ? 3.0f : 4.0f;
  fog->end = alt ? 30.0f : 40.0f;
  fog->rangeFog = 0;
  r.push_back(fog);
  r.push_back(new cAlphaBlendState(1, alt ? 4 : 2, alt ? 5 : 3, alt ? 1 : 2));
  r.push_back(new cAlphaTestState(1, alt ? 10 : 20));
  r.push_back(new cAlphaTestFunction(alt ? 4 : 5));
  // Both variants pass the same two zeros, so this record does not differ between the blocks.
  r.push_back(new cDepthTestState(0, 0));
  r.push_back(new cDepthTestFunction(alt ? 1 : 2));
  r.push_back(new cStencilState(1, alt ? 0xF0 : 0x0F));
  r.push_back(new cStencilFunctionState(alt ? 2 : 3, alt ? 1 : 2, alt ? 0x7F : 0x3F));
  r.push_back(new cStencilOperationState(alt ? 1 : 2, alt ? 3 : 4, alt ? 5 : 6));
  r.push_back(new cColorWriteEnableState(alt ? 7 : 3, alt ? 1 : 2, alt ? 4 : 8, alt ? 5 : 6));
  r.push_back(new cCullModeState(alt ? 0 : 2));
  r.push_back(new cTextureFactorState(alt ? 0x80808080u : 0x40404040u));
  r.push_back(new cTextureBlendState(0, alt ? 3 : 4, 2, 3, alt ? 1 : 2, 2, 3));
  r.push_back(new cTextureBlendState(1, alt ? 6 : 7, 2, 0, alt ? 3 : 4, 2, 0));
  r.push_back(new cTextureFilterState(0, alt ? 1 : 0, alt ? 0 : 1, alt ? 2 : 4));
  r.push_back(new cTextureAddressingState(1, alt ? 2 : 1, alt ? 1 : 2, alt ? 3 : 4));
  return r;
}

// The driver sees only the hardware type.
struct sSetup {
  nGraphicsTest::HeadlessDevice headless;
  IDirect3DDevice9* device = nullptr;
  cJQGraphic4DeviceStateDX* state = nullptr;
  // Two for each block: block 0 uses textures 0 and 1, block 1 uses 2 and 3, so switching blocks
  // changes both texture slots.
  IDirect3DTexture9* textures[4] = {};
  cJQGraphic4StateBlockDX* blocks[2] = {};
  std::vector<sCall> calls[2];

  sSetup() {
    headless.owner.answersReference = false;
    // The benchmarks below have no skip path, so a failed setup ends the process instead of
    // leaving a null device to be timed.
    if (!headless.CreateDirect3D()) std::abort();
    headless.CreateDriver();
    if (!headless.CreateDevice(0x40, 64, true)) std::abort();
    headless.InitDriverFromDevice();
    device = headless.device.d3d;
    state = new cJQGraphic4DeviceStateDX(nullptr, headless.device.driver);
    state->AddRef();
    state->InitDevice(device);
    for (auto& t : textures) device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
    for (int b = 0; b < 2; ++b) {
      // Each block starts from the defaults; without this, block 1 would be captured on top of
      // what block 0 had set.
      state->ResetToDefaults(3);
      CallRecorder recorder;
      for (cRenderStateValue* r : PassRecords(b == 1)) {
        // Each record is applied twice, to the cache for the captured block and to the recorder
        // for the raw list, so both sides of the comparison come from the same records.
        state->ApplyState(*r);
        JQApplyRenderState(*r, recorder);
        delete r;
      }
      TextureObject t0(textures[b * 2]), t1(textures[b * 2 + 1]);
      // Textures are not part of the records, so they are set here before the capture, and Raw
      // sets its own pair by hand.
      state->SetTexture(0, &t0);
      state->SetTexture(1, &t1);
      state->CaptureStateBlock(1, &blocks[b]);
      calls[b] = recorder.calls;
    }
    // Leaves the cache at the defaults, not at block 1, when the first benchmark starts.
    state->ResetToDefaults(3);
  }

  // Replays block b straight on the device, with no check for values already set. The recorded
  // numbers are passed on with a cast only, so they must already be Direct3D values.
  void Raw(int b) {
    for (const sCall& c : calls[b]) {
      switch (c.kind) {
        case 0: device->SetRenderState(D3DRENDERSTATETYPE(c.state), c.value); break;
        case 1: device->SetTextureStageState(c.where, D3DTEXTURESTAGESTATETYPE(c.state), c.value); break;
        default: device->SetSamplerState(c.where, D3DSAMPLERSTATETYPE(c.state), c.value); break;
      }
    }
    device->SetTexture(0, textures[b * 2]);
    device->SetTexture(1, textures[b * 2 + 1]);
  }
};

sSetup& Setup() {
  // Shared by the four benchmarks and built by whichever asks first, before its timing loop, so
  // setup cost is not measured.
  static sSetup* s = new sSetup();
  return *s;
}

void BM_CacheEveryStateChanges(benchmark::State& st) {
  sSetup& s = Setup();
  for (auto _ : st)
    for (int i = 0; i < kPasses; ++i) s.state->ApplyStateBlock(s.blocks[i & 1]);
  // The 2 stands for the two textures, which are not in the recorded list.
  st.counters["states per pass"] = double(s.calls[0].size() + 2);
}
BENCHMARK(BM_CacheEveryStateChanges)->Unit(benchmark::kMillisecond);

void BM_RawEveryStateChanges(benchmark::State& st) {
  sSetup& s = Setup();
  for (auto _ : st)
    for (int i = 0; i < kPasses; ++i) s.Raw(i & 1);
}
BENCHMARK(BM_RawEveryStateChanges)->Unit(benchmark::kMillisecond);

// Only the first pass can find another block in force; from then on block 0 is applied over
// itself, which is the case being timed.
void BM_CacheBlockInForce(benchmark::State& st) {
  sSetup& s = Setup();
  for (auto _ : st)
    for (int i = 0; i < kPasses; ++i) s.state->ApplyStateBlock(s.blocks[0]);
}
BENCHMARK(BM_CacheBlockInForce)->Unit(benchmark::kMillisecond);

// The same repeated block without the cache: the full list of calls is made on every pass,
// although no value changes after the first.
void BM_RawBlockInForce(benchmark::State& st) {
  sSetup& s = Setup();
  for (auto _ : st)
    for (int i = 0; i < kPasses; ++i) s.Raw(0);
}
BENCHMARK(BM_RawBlockInForce)->Unit(benchmark::kMillisecond);

}  // namespace
