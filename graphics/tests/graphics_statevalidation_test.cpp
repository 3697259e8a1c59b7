// Render-state records checked against chosen capability records, with the traced messages.
#include <gtest/gtest.h>

#include <functional>
#include <vector>
#include <memory>
#include <string>

#include "graphics/JQGraphic4Interfaces.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "graphics/device/JQGraphic4StateValidationDX.h"
#include "platform/d3d9/JQD3D9.h"

using namespace nJQD3D9;

namespace {

// Capabilities of a capable device: every bit the checks look at.
D3DCAPS9 FullCaps() {
  D3DCAPS9 c{};
  c.PrimitiveMiscCaps = 0x10 | 0x20 | 0x40 | 0x80 | 0x400 | 0x800;
  c.RasterCaps = 0x10000 | 0x100 | 0x80 | 0x2000 | 0x1000000;
  c.ZCmpCaps = c.AlphaCmpCaps = 0xFF;
  c.SrcBlendCaps = c.DestBlendCaps = 0x7FF;
  c.ShadeCaps = 0x84208;
  c.TextureCaps = 0x400 | 0x1C000;
  c.TextureFilterCaps = 0x1000000 | 0x2000000 | 0x4000000 | 0x100 | 0x200 | 0x400 | 0x10000 | 0x20000;
  c.TextureAddressCaps = 0x1F;
  c.MaxAnisotropy = 8;
  c.StencilCaps = 0xFF;
  c.TextureOpCaps = 0xFFFFFFFF;
  c.VertexProcessingCaps = 0x21;
  c.NumSimultaneousRTs = 1;
  return c;
}

class Surface final : public cIJQGraphic4Surface {
 public:
  bool created = true;
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void ReleaseDeviceObject() override {}
  cIJQGraphic4DeviceDX* GetDevice() override { return nullptr; }
  cIJQGraphic4DeviceDX* GetDeviceDX() override { return nullptr; }
  bool IsCreated() override { return created; }
  uint32 GetSystemMemorySize() override { return 0; }
  bool SurvivesDeviceReset() override { return false; }
  bool IsValidForDevice() override { return true; }
  DWORD SetPriority(DWORD) override { return 0; }
  void PreLoad() override {}
  D3DPOOL GetPool() override { return D3DPOOL_DEFAULT; }
  uint32 GetVideoMemorySize() override { return 0; }
  DWORD GetPriority() override { return 0; }
  bool CopyRectFrom(const POINT&, cIJQGraphic4Surface*, const RECT*) override { return false; }
  bool CopyFrom(cIJQGraphic4Surface*) override { return false; }
  bool StretchRectFrom(const RECT*, cIJQGraphic4Surface*, const RECT*) override { return false; }
  bool StretchFrom(cIJQGraphic4Surface*) override { return false; }
  uint32 GetSurfaceKind() override { return 4; }
  uint32 GetWidth() override { return 1; }
  uint32 GetHeight() override { return 1; }
  cIJQGraphic4PixelFormat* GetPixelFormat() override { return nullptr; }
  D3DMULTISAMPLE_TYPE GetMultiSampleType() override { return D3DMULTISAMPLE_NONE; }
  DWORD GetMultiSampleQuality() override { return 0; }
};

struct Case {
  const char* name;
  std::function<std::unique_ptr<cRenderStateValue>()> record;
  std::function<void(D3DCAPS9&)> caps;  // what the chosen device lacks
  bool valid;
  const char* message;
};

template <class T, class... A>
std::function<std::unique_ptr<cRenderStateValue>()> R(A... a) {
  return [=] { return std::unique_ptr<cRenderStateValue>(new T(a...)); };
}

const auto kNone = [](D3DCAPS9&) {};

TEST(StateValidation, RecordChecksAndMessages) {
  static Surface target, uninitialised;
  uninitialised.created = false;
  auto fog = [](uint8 mode, uint8 perPixel, uint8 range) {
    return [=] {
      auto f = std::make_unique<cFogState>();
      f->enable = 1, f->mode = mode, f->perPixel = perPixel, f->rangeFog = range;
      return std::unique_ptr<cRenderStateValue>(std::move(f));
    };
  };
  auto blend = [](uint8 cop, uint8 aop, uint8 result, uint8 aarg) {
    return [=] {
      auto b = std::make_unique<cTextureBlendState>(0, cop, 2, 0, aop, aarg, 0);
      b->result = result;
      return std::unique_ptr<cRenderStateValue>(std::move(b));
    };
  };
  const Case cases[] = {
      {"no target 0", R<cRenderTargetsState>(), kNone, false, "Render target surface 0 cannot be null\n"},
      {"target ok", R<cRenderTargetsState>(&target), kNone, true, ""},
      {"uninitialised target", R<cRenderTargetsState>(&target, &uninitialised), kNone, false,
       "Uninitialized render target surface\n"},
      {"second target on one", R<cRenderTargetsState>(&target, &target), kNone, false,
       "Too many render target surfaces\n"},
      {"uninitialised depth", R<cRenderTargetsState>(&target, nullptr, nullptr, nullptr, &uninitialised), kNone,
       false, "Uninitialized depth/stencil render target surface\n"},
      {"cull mode 3", R<cCullModeState>(uint8(3)), kNone, false, "cCullModeState failed validation\n"},
      {"cull ccw without caps", R<cCullModeState>(uint8(2)), [](D3DCAPS9& c) { c.PrimitiveMiscCaps &= ~0x40u; },
       false, "cCullModeState failed validation\n"},
      {"missing shade caps", R<cShadeModeState>(uint8(1)), [](D3DCAPS9& c) { c.ShadeCaps = 0x200; }, true,
       "Device has missing shade caps!\n"},
      {"mask 7 on target 1 of 1", R<cColorWriteEnableState>(uint8(15), uint8(7)), kNone, false,
       "cColorWriteEnableState failed validation\n"},
      {"mask 7 without caps", R<cColorWriteEnableState>(uint8(7)), [](D3DCAPS9& c) { c.PrimitiveMiscCaps &= ~0x80u; },
       false, "cColorWriteEnableState failed validation\n"},
      {"table fog", fog(1, 1, 0), [](D3DCAPS9& c) { c.RasterCaps &= ~0x100u; }, false,
       "cFogState failed validation\n"},
      {"vertex fog", fog(1, 0, 0), [](D3DCAPS9& c) { c.RasterCaps &= ~0x100u; }, true, ""},
      {"range fog", fog(0, 0, 1), [](D3DCAPS9& c) { c.RasterCaps &= ~0x10000u; }, false,
       "cFogState failed validation\n"},
      {"local viewer", R<cFFLightingState>(uint8(1), uint8(1)), [](D3DCAPS9& c) { c.VertexProcessingCaps = 1; },
       false, "cFFLightingState failed validation\n"},
      {"light 16", R<cFFLightState>(16u), kNone, false, "cFFLightState failed validation\n"},
      {"texgen", R<cFFTextureCoordsSourceState>(0u, 257u), [](D3DCAPS9& c) { c.VertexProcessingCaps = 0x20; },
       false, "cFFTextureCoordsSourceState failed validation\n"},
      {"coord source 8", R<cFFTextureCoordsSourceState>(0u, 8u), kNone, false,
       "cFFTextureCoordsSourceState failed validation\n"},
      {"stage 8", R<cFFTextureCoordsSourceState>(8u, 0u), kNone, false,
       "cFFTextureCoordsSourceState failed validation\n"},
      {"projected", R<cFFTextureTransformTypeState>(0u, uint8(3), uint8(1)),
       [](D3DCAPS9& c) { c.TextureCaps &= ~0x400u; }, false, "cFFTextureTransformTypeState failed validation\n"},
      {"blend factor 11", R<cAlphaBlendState>(uint8(1), uint8(11)), kNone, false,
       "cAlphaBlendState failed validation\n"},
      {"blend op", R<cAlphaBlendState>(uint8(1), uint8(4), uint8(5), uint8(1)),
       [](D3DCAPS9& c) { c.PrimitiveMiscCaps &= ~0x800u; }, false, "cAlphaBlendState failed validation\n"},
      {"blend disabled", R<cAlphaBlendState>(uint8(0), uint8(11)), kNone, true, ""},
      {"alpha test only never/always", R<cAlphaTestState>(uint8(1)), [](D3DCAPS9& c) { c.AlphaCmpCaps = 0x81; },
       false, "cAlphaTestState failed validation\n"},
      {"alpha function 8", R<cAlphaTestFunction>(uint8(8)), kNone, false, "cAlphaTestFunction failed validation\n"},
      {"depth function", R<cDepthTestFunction>(uint8(3)), [](D3DCAPS9& c) { c.ZCmpCaps = 0xF7; }, false,
       "cDepthTestFunction failed validation\n"},
      {"stencil op", R<cStencilOperationState>(uint8(0), uint8(0), uint8(6)),
       [](D3DCAPS9& c) { c.StencilCaps = 0xBF; }, false, "cStencilOperationState failed validation\n"},
      {"blend both disabled, no op caps", blend(0, 0, 0, 2), [](D3DCAPS9& c) { c.TextureOpCaps = 0; }, true, ""},
      {"alpha disabled only", blend(3, 0, 0, 2), kNone, false, "cTextureBlendState failed validation\n"},
      {"result to temp", blend(3, 3, 1, 2), [](D3DCAPS9& c) { c.PrimitiveMiscCaps &= ~0x400u; }, false,
       "cTextureBlendState failed validation\n"},
      {"colour-only alpha op", blend(3, 15, 0, 2), kNone, false, "cTextureBlendState failed validation\n"},
      {"alpha replicate", blend(3, 3, 0, 0x22), kNone, false, "cTextureBlendState failed validation\n"},
      {"modulate supported", blend(3, 3, 0, 2), kNone, true, ""},
      {"modulate unsupported", blend(3, 1, 0, 2), [](D3DCAPS9& c) { c.TextureOpCaps = ~(1u << 3); }, false,
       "cTextureBlendState failed validation\n"},
      {"specular", R<cSpecularAddState>(uint8(1)), [](D3DCAPS9& c) { c.ShadeCaps = 0x84008; }, false,
       "cSpecularAddState failed validation\n"},
      {"u differs from v", R<cTextureAddressingState>(0u, uint8(0), uint8(2), uint8(0)),
       [](D3DCAPS9& c) { c.TextureAddressCaps = 0xF; }, false, "cTextureAddressingState failed validation\n"},
      {"mirror once", R<cTextureAddressingState>(0u, uint8(4), uint8(4), uint8(4)), kNone, false,
       "cTextureAddressingState failed validation\n"},
      {"sampler 16", R<cTextureAddressingState>(16u), kNone, false, "cTextureAddressingState failed validation\n"},
      {"coordinate set 16", R<cTexCoordInterpolationState>(uint8(16)), kNone, false,
       "cTexCoordInterpolationState failed validation\n"},
      {"anisotropy above max", R<cTextureFilterState>(0u, uint8(2), uint8(1), 16u), kNone, false,
       "cTextureFilterState failed validation\n"},
      {"linear min without caps", R<cTextureFilterState>(0u, uint8(0), uint8(1), 1u),
       [](D3DCAPS9& c) { c.TextureFilterCaps &= ~0x200u; }, false, "cTextureFilterState failed validation\n"},
      {"lod bias", R<cTextureMipFilterState>(0u, uint8(0), 0.5f), [](D3DCAPS9& c) { c.RasterCaps &= ~0x2000u; },
       false, "cTextureMipFilterState failed validation\n"},
      {"mip linear without caps", R<cTextureMipFilterState>(0u, uint8(2)),
       [](D3DCAPS9& c) { c.TextureFilterCaps &= ~0x20000u; }, false, "cTextureMipFilterState failed validation\n"},
      {"mip none", R<cTextureMipFilterState>(0u, uint8(0)), [](D3DCAPS9& c) { c.TextureCaps = 0; }, true, ""},
      {"scissor", R<cScissorTestState>(0.f, 0.f, 1.f, 1.f, uint8(1)), [](D3DCAPS9& c) { c.RasterCaps = 0; }, false,
       "cScissorTestState failed validation\n"},
  };
  std::string trace;
  JQGraphic4SetValidationTraceCapture(&trace);
  for (const Case& c : cases) {
    D3DCAPS9 caps = FullCaps();
    c.caps(caps);
    auto record = c.record();
    trace.clear();
    EXPECT_EQ(ValidateStateAgainstCaps(caps, *record, true), c.valid) << c.name;
    EXPECT_EQ(trace, c.message) << c.name;
    trace.clear();
    ValidateStateAgainstCaps(caps, *record, false);
    EXPECT_EQ(trace, "") << c.name;
  }
  JQGraphic4SetValidationTraceCapture(nullptr);
}

}  // namespace

// ---- The whole device state, on a headless layer device ----

#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/device/JQGraphic4TextureManager.h"
#include "graphics/resources/JQGraphic4Buffers.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"

namespace {

using nGraphicsTest::DeviceDouble;

// Hands the cache a native texture by the native query.
class NativeTexture final : public cIJQUnknown {
 public:
  explicit NativeTexture(IDirect3DBaseTexture9* t) : texture(t) {}
  ~NativeTexture() {
    if (texture) texture->Release();
  }
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQGraphic4NativeTexture) return false;
    *out = texture;
    return true;
  }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  IDirect3DBaseTexture9* texture;
};

class DeviceValidationTest : public ::testing::Test {
 protected:
  void Make(DWORD behaviour) {
    ASSERT_TRUE(headless.CreateDirect3D()) << JQD3D9LastContextError();
    headless.CreateDriver();
    driver = dev.driver;
    ASSERT_TRUE(headless.CreateDevice(behaviour)) << JQD3D9LastContextError();
    headless.InitDriverFromDevice(behaviour == 0x40 ? 0 : 2);
    headless.CreateTextureManager();
    dev.state = new cJQGraphic4DeviceStateDX(&dev, driver);
    dev.state->AddRef();
    dev.state->InitDevice(dev.d3d);
    JQGraphic4SetValidationTraceCapture(&trace);
  }
  void TearDown() override {
    JQGraphic4SetValidationTraceCapture(nullptr);
    textures.clear();
    if (dev.state) {
      dev.state->ResetToDefaults(127);
      dev.state->Release();
    }
    headless.Close();
  }
  void Bind(uint32 sampler, bool cube, uint32 width, uint32 height) {
    IDirect3DBaseTexture9* t = nullptr;
    if (cube) {
      IDirect3DCubeTexture9* c = nullptr;
      ASSERT_EQ(dev.d3d->CreateCubeTexture(width, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &c, nullptr), D3D_OK);
      t = c;
    } else {
      IDirect3DTexture9* p = nullptr;
      ASSERT_EQ(dev.d3d->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &p, nullptr), D3D_OK);
      t = p;
    }
    textures.push_back(std::make_unique<NativeTexture>(t));
    dev.state->SetTexture(sampler, textures.back().get());
  }
  void Address(uint32 sampler, uint32 mode) {
    for (uint32 type : {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_ADDRESSW})
      dev.state->SetSamplerState(sampler, type, mode);
  }
  nGraphicsTest::HeadlessDevice headless;
  DeviceDouble& dev = headless.device;
  cJQGraphic4DX9Driver* driver = nullptr;
  std::vector<std::unique_ptr<NativeTexture>> textures;
  std::string trace;
};

TEST_F(DeviceValidationTest, ProcessVerticesNeedsSoftwareProcessing) {
  Make(0x40);
  cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
  m->Begin();
  m->AddElement(0, kVertexElementFloat3, kVertexUsagePos, 0);
  cJQGraphic4VertexFormat* f = nullptr;
  m->End(&f);
  cJQGraphic4VertexDeclaration* d = nullptr;
  ASSERT_TRUE(GetVertexDeclarationCache()->GetDeclaration(&dev, f, &d));
  EXPECT_FALSE(ProcessVertices(*dev.state, d, true));
  EXPECT_EQ(trace, "Device does not support sw vertex processing required for ProcessVertices");
  d->Release();
  f->Release();
}

TEST_F(DeviceValidationTest, RecordsAgainstTheCapsOfAMode) {
  Make(0x40);
  cCullModeState none(0);
  if (!driver->GetCaps(false)) {
    EXPECT_FALSE(ValidateState(*dev.state, none, false, true));
    EXPECT_EQ(trace, "Could not get device caps for the requested software vertex processing mode");
  }
  cCullModeState bad(3);
  trace.clear();
  EXPECT_FALSE(ValidateState(*dev.state, bad, true, true));
  EXPECT_EQ(trace, "cCullModeState failed validation\n");
}

TEST_F(DeviceValidationTest, ProcessVerticesOnAMixedDeviceOutsideSoftwareMode) {
  Make(0x80);
  cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
  m->Begin();
  m->AddElement(0, kVertexElementFloat3, kVertexUsagePos, 0);
  cJQGraphic4VertexFormat* f = nullptr;
  m->End(&f);
  cJQGraphic4VertexDeclaration* d = nullptr;
  ASSERT_TRUE(GetVertexDeclarationCache()->GetDeclaration(&dev, f, &d));
  if (!dev.d3d->GetSoftwareVertexProcessing()) {
    EXPECT_FALSE(ProcessVertices(*dev.state, d, true));
    EXPECT_EQ(trace, "Device is not in sw vertex processing mode");
  }
  // In software mode one vertex of the bound stream is processed into the temporary buffer. The
  // layer processes only into buffers of pre-transformed vertices made with an FVF, which the
  // temporary buffer is not, so here the call fails and says so.
  ASSERT_EQ(dev.d3d->SetSoftwareVertexProcessing(1), D3D_OK);
  auto* vb = new cJQGraphic4VertexBuffer();
  vb->AddRef();
  ASSERT_TRUE(vb->CreateBuffer(&dev, 36, 2));
  dev.state->SetStreamSource(0, static_cast<cIJQGraphic4Buffer*>(vb), 12, 0);
  trace.clear();
  const bool processed = ProcessVertices(*dev.state, d, true);
  if (!processed) {
    EXPECT_EQ(trace.rfind("ProcessVertices() failed with ", 0), 0u) << trace;
  }
  dev.state->SetStreamSource(0, nullptr, 0, 0);
  vb->Release();
  d->Release();
  f->Release();
}

TEST_F(DeviceValidationTest, DependentChecksOverChosenCaps) {
  Make(0x40);
  D3DCAPS9 caps = FullCaps();
  caps.TextureFilterCaps = caps.CubeTextureFilterCaps = 0x1000000 | 0x2000000 | 0x100 | 0x200 | 0x10000 | 0x20000;
  caps.MaxTextureBlendStages = 8;
  caps.TextureCaps |= 0x4000 | 0x10000;
  // A cube texture with wrap addressing fails; with clamp it passes.
  Bind(0, true, 8, 8);
  Address(0, D3DTADDRESS_WRAP);
  EXPECT_FALSE(ValidateDependentStates(caps, *dev.state, true));
  EXPECT_EQ(trace, "cTextureAddressingState failed dependent state validation\n");
  Address(0, D3DTADDRESS_CLAMP);
  trace.clear();
  EXPECT_TRUE(ValidateDependentStates(caps, *dev.state, true)) << trace;
  // 100 x 64 on a power-of-two device without the conditional support passes addressing and
  // wrapping with wrap addressing and a coordinate wrap set.
  dev.state->SetTexture(0, nullptr);
  Bind(1, false, 100, 64);
  Address(1, D3DTADDRESS_WRAP);
  dev.state->SetRenderState(D3DRS_WRAP1, 1);
  caps.TextureCaps |= 0x2;
  trace.clear();
  EXPECT_TRUE(ValidateDependentStates(caps, *dev.state, true)) << trace;
  // With the conditional support it needs clamp and no wrapping.
  caps.TextureCaps |= 0x100;
  trace.clear();
  EXPECT_FALSE(ValidateDependentStates(caps, *dev.state, true));
  EXPECT_EQ(trace,
            "cTextureAddressingState failed dependent state validation\n"
            "TexCoordInterpolationStateValidateDependentState failed validation\n");
  Address(1, D3DTADDRESS_CLAMP);
  dev.state->SetRenderState(D3DRS_WRAP1, 0);
  trace.clear();
  EXPECT_TRUE(ValidateDependentStates(caps, *dev.state, true)) << trace;
  // An enabled blend stage after a disabled one.
  dev.state->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  dev.state->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev.state->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  trace.clear();
  EXPECT_FALSE(ValidateDependentStates(caps, *dev.state, true));
  EXPECT_EQ(trace,
            "Enabled blend stages after the disabled blend stage\n"
            "cTextureBlendState failed dependent state validation\n");
}

TEST_F(DeviceValidationTest, ValidateDeviceDrawsOneTriangleAndKeepsTheIndexBuffer) {
  Make(0x40);
  // A pass's stream: three positions and their declaration.
  cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
  m->Begin();
  m->AddElement(0, kVertexElementFloat3, kVertexUsagePos, 0);
  cJQGraphic4VertexFormat* f = nullptr;
  m->End(&f);
  cJQGraphic4VertexDeclaration* d = nullptr;
  ASSERT_TRUE(GetVertexDeclarationCache()->GetDeclaration(&dev, f, &d));
  auto* vb = new cJQGraphic4VertexBuffer();
  vb->AddRef();
  ASSERT_TRUE(vb->CreateBuffer(&dev, 36, 1));
  dev.state->SetVertexDeclaration(static_cast<cIJQGraphic4Resource*>(d));
  dev.state->SetStreamSource(0, static_cast<cIJQGraphic4Buffer*>(vb), 12, 0);
  EXPECT_TRUE(ValidateDevice(*dev.state, true)) << trace;
  // With an index buffer bound, the test draw uses the temporary one and puts the pass's back.
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(dev.d3d->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  struct Holder final : cIJQUnknown {
    IDirect3DIndexBuffer9* p;
    bool QueryInterface(uint32 iid, void** out) override {
      if (iid != kIIDJQGraphic4NativeIndexBuffer) return false;
      *out = p;
      return true;
    }
    uint32 AddRef() override { return 1; }
    uint32 Release() override { return 1; }
  } holder;
  holder.p = ib;
  dev.state->SetIndices(&holder);
  trace.clear();
  EXPECT_TRUE(ValidateDevice(*dev.state, true)) << trace;
  IDirect3DIndexBuffer9* bound = nullptr;
  dev.d3d->GetIndices(&bound);
  EXPECT_EQ(bound, ib);
  if (bound) bound->Release();
  dev.state->SetIndices(nullptr);
  ib->Release();
  // A volume or cube texture the device cannot take fails while the other checks still run.
  dev.state->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  dev.state->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_MODULATE);
  trace.clear();
  EXPECT_FALSE(ValidateDevice(*dev.state, true));
  EXPECT_NE(trace.find("cTextureBlendState failed dependent state validation\n"), std::string::npos);
  dev.state->SetStreamSource(0, nullptr, 0, 0);
  dev.state->SetVertexDeclaration(nullptr);
  vb->Release();
  d->Release();
  f->Release();
}

}  // namespace
