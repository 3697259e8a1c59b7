#pragma once
// What the shader tests share: a headless device with its render-state cache and the 34
// validation buffers, vertex formats by element list, a configurable controller, a recording
// render-data object (the draw item's drawer), a geometry item, scene-graph textures over
// device textures and a texture manager that hands them out by name.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/resources/JQGraphic4Buffers.h"
#include "graphics/resources/JQGraphic4Textures.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGTexture.h"
#include "scenegraph/materials/Shader.h"
#include "scenegraph/materials/ShaderController.h"

namespace nShaderTest {

using namespace nJQD3D9;

// A vertex format: {type, usage, index, stream} per element (stream 0 unless
// given).
struct sElement {
  uint32 type, usage, index, stream = 0;
};
inline cJQRefPtr<cJQGraphic4VertexFormat> MakeFormat(const std::vector<sElement>& elements) {
  cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
  m->Begin();
  for (const sElement& e : elements) m->AddElement(e.stream, e.type, e.usage, e.index);
  cJQGraphic4VertexFormat* format = nullptr;
  m->End(&format);
  cJQRefPtr<cJQGraphic4VertexFormat> held;
  held.Attach(format);
  return held;
}
// pos float3 and tc float2.
inline cJQRefPtr<cJQGraphic4VertexFormat> QuadFormat() {
  return MakeFormat({{kVertexElementFloat3, kVertexUsagePos, 0}, {kVertexElementFloat2, kVertexUsageTc, 0}});
}
// A key for a format: flag 0 (hardware vertex processing allowed) when `hardware`.
inline cShaderKey KeyFor(cJQGraphic4VertexFormat* format, bool hardware = true, uint32 more = 0) {
  cShaderKey k;
  k.w[2] = (hardware ? 1u : 0u) | (format->GetId() << 3) | more;
  return k;
}

// The headless device, its state object and the validation buffers.
struct ShaderDevice {
  nGraphicsTest::HeadlessDevice headless;
  cJQGraphic4DeviceStateDX* state = nullptr;
  cIJQGraphic4Buffer* buffers[kValidationBufferCount] = {};

  // 0x40 hardware, 0x20 software, 0x80 mixed vertex processing; with a D24S8 depth-stencil
  // buffer when asked.
  bool Open(DWORD behaviour = 0x40, bool depthStencil = false) {
    if (!depthStencil) {
      if (!headless.Open(behaviour)) return false;
    } else {
      if (!headless.CreateDirect3D()) return false;
      headless.CreateDriver();
      if (!headless.CreateDevice(behaviour, 16, true)) return false;
      headless.InitDriverFromDevice();
      headless.CreateTextureManager();
    }
    state = new cJQGraphic4DeviceStateDX(&headless.device, headless.device.driver);
    state->AddRef();
    state->InitDevice(headless.device.d3d);
    headless.device.state = state;
    for (uint32 i = 0; i < 32; ++i) {
      auto* b = new cJQGraphic4VertexBuffer();
      b->AddRef();
      if (!b->CreateBuffer(&headless.device, 16384, i < 16 ? kVertexProcessingHardware : kVertexProcessingSoftware))
        return false;
      buffers[i] = b;
    }
    for (uint32 i = 32; i < 34; ++i) {
      auto* b = new cJQGraphic4IndexBuffer();
      b->AddRef();
      if (!b->CreateBuffer(&headless.device, 6, i == 32 ? kVertexProcessingHardware : kVertexProcessingSoftware))
        return false;
      auto* indices = static_cast<uint16*>(b->LockBuffer(true, 0, 0));
      indices[0] = 0, indices[1] = 1, indices[2] = 2;
      b->UnlockBuffer();
      buffers[i] = b;
    }
    return true;
  }
  void Close() {
    for (cIJQGraphic4Buffer*& b : buffers) {
      if (b) b->Release();
      b = nullptr;
    }
    if (state) {
      state->ReleaseDeviceObjects();
      state->Release();
    }
    state = nullptr;
    headless.device.state = nullptr;
    headless.Close();
  }
  cIJQGraphic4DeviceDX* Device() { return &headless.device; }
  IDirect3DDevice9* D3D() { return headless.device.d3d; }
};

// A fixture with the device open for hardware vertex processing, a view context drawing on
// it and the controllers' validation trace captured into `trace`.
class DeviceContextFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dev.Open(0x40)) << JQD3D9LastContextError();
    ShaderSetValidationTraceCapture(&trace);
    context.mpDevice = dev.Device();
    context.mpDeviceState = dev.state;
  }
  void TearDown() override {
    ShaderSetValidationTraceCapture(nullptr);
    dev.Close();
  }
  cJQGraphic4DX9Driver* Caps() { return dev.headless.device.driver; }

  ShaderDevice dev;
  cViewContext context;
  std::string trace;
};

// Draws a four-vertex triangle strip from stream 0 with the state the context's cache holds.
inline void DrawQuadStrip(cViewContext* context, cIJQGraphic4Buffer* vertices,
                          cJQGraphic4VertexDeclaration* declaration, uint32 stride) {
  cJQGraphic4DeviceStateDX* state = context->mpDeviceState;
  state->SetVertexDeclaration(static_cast<cIJQGraphic4Resource*>(declaration));
  state->SetStreamSource(0, vertices, stride, 0);
  state->FlushDeferredState(127);
  IDirect3DDevice9* d3d = state->GetDevice()->GetD3DDevice();
  d3d->BeginScene();
  d3d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  d3d->EndScene();
}

// A controller whose flags, key value and validation answer are set by the test; it counts
// its calls and logs them into an optional shared log.
class FakeController : public cShaderControllerBase {
 public:
  static constexpr uint32 kFamily = 0x11110010;
  explicit FakeController(uint32 flags = 0, uint32 key = 0, uint32 family = kFamily)
      : cShaderControllerBase(family), mnFlags(flags), mnKey(key) {}
  uint32 GetDynamicFlags() override { return mnFlags; }
  void Apply(cViewContext*, const cRenderPart*) override { Log("apply"); }
  void Restore(cViewContext*) override { Log("restore"); }
  void RecordStaticState(cJQGraphic4DeviceStateDX*, const cRenderShaderContext&) override { Log("record"); }
  void ApplyForValidation(cJQGraphic4DeviceStateDX*, const cRenderShaderContext&) override { ++validations; }
  uint32 KeyDataHash() const override { return HashBytes(&mnKey, 4, 0); }
  bool KeyDataEquals(const cShaderControllerBase& other) const override {
    return static_cast<const FakeController&>(other).mnKey == mnKey;
  }
  bool accept = true;
  uint32 validations = 0;
  std::vector<std::string>* log = nullptr;
  std::string name = "c";

 protected:
  bool OnInitDeviceResourcesAndValidate(cJQGraphic4DX9Driver*, const cRenderShaderContext&, bool, bool) override {
    return accept;
  }

 private:
  void Log(const char* what) {
    if (log) log->push_back(name + " " + what);
  }
  uint32 mnFlags, mnKey;
};

// The draw item's drawer: logs every call; answers the handles the test sets. With a vertex
// buffer set, DrawPart binds it and really draws a strip of two triangles.
class FakeRenderData : public cIRenderData {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool PrepareFor(uint8) override { return true; }
  const cGeometryRenderInfo* GetRenderInfo() override { return nullptr; }
  const cGeometryRenderPartInfo* GetPart(uint32) override { return nullptr; }
  sint32 ProcessPartVertices(uint32 index, cViewContext*, cJQGraphic4VertexFormat*, bool first) override {
    log.push_back("process " + std::to_string(index) + (first ? " hw" : " sw"));
    return processResult;
  }
  void DrawPartAt(uint32 index, cViewContext* context, sint32 base) override {
    log.push_back("drawAt " + std::to_string(index) + " " + std::to_string(base));
    Observe(context);
  }
  sint32 DrawPart(uint32 index, cViewContext* context, bool software, bool stream1) override {
    log.push_back("draw " + std::to_string(index) + (software ? " sw" : " hw") + (stream1 ? " def" : ""));
    Observe(context);
    if (vertices && declaration) DrawQuadStrip(context, vertices, declaration, stride);
    return drawResult;
  }
  // The cull mode the pass left in the cache (0 none, 1 clockwise, 2 counter-clockwise) is
  // noted; then the cull mode is changed to counter-clockwise, as another pass would.
  void Observe(cViewContext* context) {
    if (!context->mpDeviceState) return;
    const sint32 index = cJQGraphic4DeviceStateDX::RenderStateIndex(D3DRS_CULLMODE);
    cullSeen.push_back(context->mpDeviceState->GetRenderStateInternal(static_cast<uint32>(index)));
    cCullModeState other(2);
    context->mpDeviceState->ApplyState(other);
  }
  std::vector<std::string> log;
  std::vector<uint32> cullSeen;
  sint32 processResult = 7, drawResult = 9;
  cIJQGraphic4Buffer* vertices = nullptr;
  cJQGraphic4VertexDeclaration* declaration = nullptr;
  uint32 stride = 0;
};

// A geometry item that substitutes its own drawer and part index 3, and a key with w2 = 0x5.
class FakeGeometryItem : public cSharedDeviceObjectBase<cIShaderGeometryItem> {
 public:
  FakeGeometryItem() : cSharedDeviceObjectBase(kIIDShaderGeometryItem) {}
  uint32 GetHash() override { return HashUInt32(kIIDShaderGeometryItem); }
  bool IsEqual(cISharedDeviceObject* other) override { return other == this; }
  const cRenderPart* MakeDrawItem(const cRenderPart* item, const cViewContext*) override {
    substitute = *item;
    substitute.mpGeometry = &drawer;
    substitute.mnPartIndex = 3;
    substitute.mnFlags |= cRenderPart::kFlagClippingRequired;
    return &substitute;
  }
  cRenderShaderContext* MakeKey(cRenderShaderContext* out, const cRenderShaderContext& key) override {
    *out = cRenderShaderContext();
    out->w[2] = keyW2 ? keyW2 : key.w[2];
    return out;
  }
  FakeRenderData drawer;
  cRenderPart substitute;
  uint32 keyW2 = 0;
};

// A scene-graph texture over a device texture the test made.
class FakeTexture : public cSGTextureBase {
 public:
  explicit FakeTexture(cJQGraphic4Texture* texture) : mpTexture(texture) {}
  void CreateDeviceResources() override { ++creates; }
  void ReleaseDeviceResources() override { ++releases; }
  uint32 GetKind() override { return kSGTextureKind2D; }
  bool IsCreated() override { return mpTexture && mpTexture->IsCreated(); }
  cIJQGraphic4Texture* GetSamplingTexture() override { return mpTexture; }
  uint32 creates = 0, releases = 0;

 private:
  cJQGraphic4Texture* mpTexture;
};

// Hands out textures by name; handles are indices + 1.
class FakeTextureManager : public cISGTextureManager {
 public:
  void Start() override {}
  void Shutdown() override {}
  sint32 GetTextureHandle(const char* name) override {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return static_cast<sint32>(i + 1);
    names.emplace_back(name);
    textures.push_back(nullptr);
    return static_cast<sint32>(names.size());
  }
  void AddRefHandle(sint32) override {}
  void ReleaseHandle(sint32) override {}
  cIJQUnknown* GetTexture(sint32 handle) override {
    return handle >= 1 && static_cast<size_t>(handle) <= textures.size() ? textures[handle - 1] : nullptr;
  }
  const char* GetTextureName(sint32 handle) override {
    return handle >= 1 && static_cast<size_t>(handle) <= names.size() ? names[handle - 1].c_str() : "";
  }
  void Add(const char* name, cIJQUnknown* texture) { textures[GetTextureHandle(name) - 1] = texture; }
  std::vector<std::string> names;
  std::vector<cIJQUnknown*> textures;
};

}  // namespace nShaderTest
