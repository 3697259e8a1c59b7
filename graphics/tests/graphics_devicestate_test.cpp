/*
 * Checks a Direct3D 9 state cache against a test device: states go in through record objects or
 * direct setters, and the tests read the device back to see what arrived. The cache's change
 * counter shows whether a call was filtered as redundant or invalid. Open comes first in each
 * test, since it sets up the device and state that the rest uses. Viewport, scissor, render target
 * and shader constants wait in the cache until FlushDeferredState, so a test flushes before it
 * expects them on the device. The later tests capture the states that differ from the defaults
 * into shared, reference-counted blocks, compare their bytes, and apply them again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "graphics/JQGraphic4Errors.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/tests/graphics_recording_device.h"
#include "graphics/tests/support/DriverDeviceSetup.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"
#include "platform/d3d9/JQD3D9.h"

using namespace nJQD3D9;
using nJQWin::FALSE;
using nJQWin::TRUE;

namespace {

// A surface object that only answers its native surface.
class SurfaceDouble : public cIJQUnknown {
 public:
  // Borrows the surface without taking a reference, so the test must keep it alive while the
  // double is in use.
  explicit SurfaceDouble(IDirect3DSurface9* s) : native(s) {}
  // The native pointer goes out without AddRef, so a caller must not release it. On any other id
  // the result is false and *out stays untouched.
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQGraphic4NativeSurface) return false;
    *out = native;
    return true;
  }
  // The constant count means that Release never deletes, which lets a test put the double on the
  // stack.
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  // Only the cIJQUnknown methods exist behind the returned pointer. Code that receives it may
  // query for the native surface but must not call anything that cIJQGraphic4Surface adds.
  cIJQGraphic4Surface* AsSurface() { return reinterpret_cast<cIJQGraphic4Surface*>(static_cast<cIJQUnknown*>(this)); }
  IDirect3DSurface9* native;
};

// Fixture for the tests below. The target is 100 x 50 pixels, and the expected viewport, scissor
// and pixel positions are worked out from that size.
class DeviceStateTest : public nGraphicsTest::DeviceStateFixture {
 protected:
  // The depth flag decides whether there is a depth buffer, and with it the default of ZENABLE.
  // Tests that switch vertex processing pass 0x80 for a mixed device.
  void Open(bool depth, DWORD behaviour = 0x40) { OpenState(100, 50, depth, behaviour); }
  // Reads from the device, not from the cache. The odd start value stays in v if the call writes
  // nothing, so an unanswered query fails the comparison instead of passing as 0.
  DWORD RS(D3DRENDERSTATETYPE s) {
    DWORD v = 0xDEADBEEF;
    device->GetRenderState(s, &v);
    return v;
  }
  // Same start value as in RS, for the same reason: 0 and small numbers are real stage state
  // values.
  DWORD TSS(DWORD stage, D3DTEXTURESTAGESTATETYPE t) {
    DWORD v = 0xDEADBEEF;
    device->GetTextureStageState(stage, t, &v);
    return v;
  }
  D3DVIEWPORT9 Viewport() {
    D3DVIEWPORT9 vp{};
    device->GetViewport(&vp);
    return vp;
  }
};

TEST_F(DeviceStateTest, DefaultsAfterInitDevice) {
  Open(true);
  // Several of these values differ from what a fresh Direct3D 9 device holds (cull mode 3, texture
  // factor 0xFFFFFFFF, stage 0 modulating), so finding them shows that InitDevice really sent its
  // own defaults.
  EXPECT_EQ(RS(D3DRS_CULLMODE), 2u);
  EXPECT_EQ(RS(D3DRS_TEXTUREFACTOR), 0u);
  EXPECT_EQ(RS(D3DRS_ZENABLE), 1u);
  EXPECT_EQ(RS(D3DRS_ZFUNC), 4u);
  EXPECT_EQ(RS(D3DRS_ALPHAFUNC), 8u);
  EXPECT_EQ(RS(D3DRS_LIGHTING), 1u);
  EXPECT_EQ(RS(D3DRS_FILLMODE), 3u);
  EXPECT_EQ(RS(D3DRS_CLIPPING), 1u);
  EXPECT_EQ(RS(D3DRS_SCISSORTESTENABLE), 0u);
  for (DWORD s = 0; s < 8; ++s) {
    EXPECT_EQ(TSS(s, D3DTSS_COLOROP), DWORD(D3DTOP_DISABLE)) << s;
    EXPECT_EQ(TSS(s, D3DTSS_ALPHAOP), DWORD(D3DTOP_DISABLE)) << s;
    EXPECT_EQ(TSS(s, D3DTSS_COLORARG1), 1u) << s;  // current
    EXPECT_EQ(TSS(s, D3DTSS_TEXCOORDINDEX), s);
  }
  const D3DVIEWPORT9 vp = Viewport();
  EXPECT_EQ(vp.Width, 100u);
  EXPECT_EQ(vp.Height, 50u);
  // The cache addresses render states by its own index, so a D3DRS number has to pass through
  // RenderStateIndex first.
  EXPECT_EQ(state->GetDefaultRenderStateInternal(cJQGraphic4DeviceStateDX::RenderStateIndex(D3DRS_ZENABLE)), 1u);
}

TEST_F(DeviceStateTest, DepthTestDefaultFollowsTheSwapChain) {
  Open(false);
  // With no depth buffer the default itself becomes 0, so a later reset does not switch the depth
  // test on either.
  EXPECT_EQ(RS(D3DRS_ZENABLE), 0u);
}

// A call that fails while InitDevice sends the state throws, and what InitDevice took from the
// device (the swap chain, its back buffer and the depth surface) is given back all the same.
TEST_F(DeviceStateTest, AFailingCallInInitDeviceReleasesWhatItHeld) {
  // Opens normally first, so that a working device exists for the failing one to wrap.
  Open(true);
  class FailingRenderStates : public nGraphicsTest::RecordingDevice {
   public:
    using RecordingDevice::RecordingDevice;
    // Overrides just this one call, so InitDevice gets as far as sending render states and has
    // already taken its references when the error comes.
    HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return D3DERR_INVALIDCALL; }
  } failing(device);
  // The state object drops what it holds from the normal Open, so the count taken next is free of
  // its references.
  state->ReleaseDeviceObjects();
  // Direct3D has no call that reads a reference count, so an AddRef and Release pair is used:
  // Release returns the count that remains.
  device->AddRef();
  const ULONG before = device->Release();
  EXPECT_THROW(state->InitDevice(&failing), nWKGraphic4::cD3DException);
  device->AddRef();
  EXPECT_EQ(device->Release(), before);
  // The wrapper is a local and goes away with this test body, while the state object belongs to
  // the fixture, so it is released here first.
  state->ReleaseDeviceObjects();
}

TEST_F(DeviceStateTest, RedundantSetsMakeNoChange) {
  Open(true);
  const uint32 start = state->GetChangeCount();
  cCullModeState same(1);  // CULLMODE 2: what is in force
  state->ApplyState(same);
  EXPECT_EQ(state->GetChangeCount(), start);
  // Records count from 0 and Direct3D's cull modes from 1, so 0 becomes CULLMODE 1, no culling.
  cCullModeState none(0);
  state->ApplyState(none);
  EXPECT_EQ(state->GetChangeCount(), start + 1);
  EXPECT_EQ(RS(D3DRS_CULLMODE), 1u);
  // Dirty here means moved away from the default, not waiting to be sent: the device already holds
  // the 1.
  EXPECT_TRUE(state->IsRenderStateDirty(cJQGraphic4DeviceStateDX::RenderStateIndex(D3DRS_CULLMODE)));
  state->ApplyState(none);
  EXPECT_EQ(state->GetChangeCount(), start + 1);
  // A multi-state record filters each value on its own.
  cAlphaBlendState blend(1, 4, 5, 0);
  state->ApplyState(blend);
  EXPECT_EQ(state->GetChangeCount(), start + 4);  // enable, source, destination; the operation was add already
  EXPECT_EQ(RS(D3DRS_SRCBLEND), 5u);
  // Reset puts the defaults back and clears the masks.
  state->ResetToDefaults(cJQGraphic4DeviceStateDX::kResetStates);
  EXPECT_EQ(RS(D3DRS_CULLMODE), 2u);
  EXPECT_EQ(RS(D3DRS_ALPHABLENDENABLE), 0u);
  EXPECT_FALSE(state->IsRenderStateDirty(cJQGraphic4DeviceStateDX::RenderStateIndex(D3DRS_CULLMODE)));
}

TEST_F(DeviceStateTest, ViewportAndScissorRounding) {
  Open(true);
  // Left, top, right and bottom as fractions of the target, followed by the pixel rectangle
  // expected on the device.
  const struct {
    float l, t, r, b;
    DWORD x, y, w, h;
  } cases[] = {
      {0.0f, 0.0f, 1.0f, 1.0f, 0, 0, 100, 50},
      {0.125f, 0.25f, 0.875f, 0.75f, 12, 12, 75, 25},  // 12.5 -> 12, 12.5 -> 12, 87.5 -> 87, 37.5 -> 37
      {0.5f, 0.5f, 0.5f, 1.0f, 0, 0, 1, 1},            // zero width: 1 x 1 at the origin
      {0.1f, 0.0f, 0.104f, 1.0f, 0, 0, 1, 1},          // 10 and 10.4 round to the same column
      // Fractions from scripts stay inside the target: outside values clamp, inverted is empty.
      {-0.5f, -1.0f, 2.0f, 3.0f, 0, 0, 100, 50},
      {0.8f, 0.0f, 0.2f, 1.0f, 0, 0, 1, 1},
      {std::nanf(""), 0.5f, 0.5f, std::nanf(""), 0, 0, 1, 1},
  };
  // Both edges become whole pixels before they are subtracted. In the second row x runs from 12 to
  // 87, giving width 75, and y from 12 to 37, giving height 25. When either side comes out empty
  // or inverted, the whole rectangle is replaced by 1 x 1 at the origin, even if the other side
  // was usable.
  for (const auto& c : cases) {
    cViewportState v(c.l, c.t, c.r, c.b);
    state->ApplyState(v);
    state->FlushDeferredState(cJQGraphic4DeviceStateDX::kFlushViewport);
    const D3DVIEWPORT9 vp = Viewport();
    EXPECT_EQ(vp.X, c.x) << c.l;
    EXPECT_EQ(vp.Y, c.y) << c.t;
    EXPECT_EQ(vp.Width, c.w) << c.r;
    EXPECT_EQ(vp.Height, c.h) << c.b;
  }
  // Deferred: nothing reaches Direct3D before the flush.
  cViewportState half(0, 0, 0.5f, 0.5f);
  state->ApplyState(half);
  // The 1 is left over from the last table row, which shows that the new half-size viewport is
  // still waiting.
  EXPECT_EQ(Viewport().Width, 1u);
  state->FlushDeferredState(cJQGraphic4DeviceStateDX::kFlushViewport);
  EXPECT_EQ(Viewport().Width, 50u);
  cScissorTestState scissor(0.25f, 0.25f, 0.75f, 0.75f, 1);
  state->ApplyState(scissor);
  // The scissor rectangle goes out with the target flush, not with the viewport flush used above.
  state->FlushDeferredState(cJQGraphic4DeviceStateDX::kFlushTargets);
  RECT r{};
  device->GetScissorRect(&r);
  EXPECT_EQ(r.left, 25);
  EXPECT_EQ(r.top, 12);  // 12.5 rounds down
  EXPECT_EQ(r.right, 75);
  EXPECT_EQ(r.bottom, 37);
  EXPECT_EQ(RS(D3DRS_SCISSORTESTENABLE), 1u);
}

TEST_F(DeviceStateTest, ANewRenderTargetResendsViewportAndScissor) {
  Open(true);
  cViewportState half(0, 0, 0.5f, 0.5f);
  state->ApplyState(half);
  // The mask 127 sets the seven lowest flush bits, which takes in the viewport and the render
  // targets.
  state->FlushDeferredState(127);
  EXPECT_EQ(Viewport().Width, 50u);
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(64, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr),
            D3D_OK);
  IDirect3DSurface9* level = nullptr;
  texture->GetSurfaceLevel(0, &level);
  // The double holds no reference of its own, so level must stay unreleased until the default
  // target is back.
  SurfaceDouble target(level);
  cRenderTargetsState targets(target.AsSurface());
  state->ApplyState(targets);
  state->FlushDeferredState(127);
  IDirect3DSurface9* current = nullptr;
  device->GetRenderTarget(0, &current);
  EXPECT_EQ(current, level);
  // GetRenderTarget adds a reference to the surface it returns, and it has to be given back.
  current->Release();
  // Setting target 0 makes Direct3D 9 reset the viewport to the full surface. The cache therefore
  // keeps the fractions and works them out anew: 0.5 of 64 x 32 is 32 x 16.
  const D3DVIEWPORT9 vp = Viewport();
  EXPECT_EQ(vp.Width, 32u);  // half of the new target, sent again
  EXPECT_EQ(vp.Height, 16u);
  // Target 0 is required.
  cRenderTargetsState none;
  const uint32 count = state->GetChangeCount();
  state->ApplyState(none);
  EXPECT_EQ(state->GetChangeCount(), count);
  // The back buffer has to be bound again before the texture is released below. The width of 100
  // confirms both the old target and the full viewport.
  state->ResetToDefaults(cJQGraphic4DeviceStateDX::kResetTargets | cJQGraphic4DeviceStateDX::kResetViewport);
  state->FlushDeferredState(127);
  EXPECT_EQ(Viewport().Width, 100u);
  level->Release();
  texture->Release();
}

TEST_F(DeviceStateTest, ConstantsAndTheirRanges) {
  Open(true);
  const uint32 registers = driver->GetIntProperty(16);
  ASSERT_GT(registers, 0u);
  // Returns a pointer into the cached constants, four floats to a register. The caller writes
  // after the call has returned, so the range is marked on handing out the pointer, and the values
  // travel at the next flush.
  float* c = state->EditVertexShaderConstantsF(2, 1);
  ASSERT_NE(c, nullptr);
  c[0] = 1.5f;
  c[3] = -2.0f;
  state->FlushDeferredState(cJQGraphic4DeviceStateDX::kFlushConstants);
  float back[4] = {};
  device->GetVertexShaderConstantF(2, back, 1);
  EXPECT_EQ(back[0], 1.5f);
  EXPECT_EQ(back[3], -2.0f);
  // Outside the register count: no pointer, nothing marked.
  const uint32 count = state->GetChangeCount();
  EXPECT_EQ(state->EditVertexShaderConstantsF(registers, 1), nullptr);
  // The first register is valid, but the range ends one past the last, and it is refused as a
  // whole rather than shortened.
  EXPECT_EQ(state->EditVertexShaderConstantsF(registers - 1, 2), nullptr);
  // First register plus count wraps round to 1 in 32 bits, so a plain check of the sum against the
  // register count would let this through.
  EXPECT_EQ(state->EditVertexShaderConstantsF(0xFFFFFFFFu, 2), nullptr);
  EXPECT_EQ(state->EditPixelShaderConstantsF(driver->GetIntProperty(22), 1), nullptr);
  EXPECT_EQ(state->GetChangeCount(), count);
  EXPECT_NE(state->EditVertexShaderConstantsF(registers - 1, 1), nullptr);
  // Reset of the constants: zeros over the whole count at the next flush.
  state->ResetToDefaults(cJQGraphic4DeviceStateDX::kResetConstants);
  state->FlushDeferredState(cJQGraphic4DeviceStateDX::kFlushConstants);
  // Filled with 7 so that the zeros checked below must have come from the device.
  std::vector<float> all(size_t(registers) * 4, 7.0f);
  device->GetVertexShaderConstantF(0, all.data(), registers);
  for (float f : all) ASSERT_EQ(f, 0.0f);
}

TEST_F(DeviceStateTest, TransformsLightsAndMaterial) {
  Open(true);
  const float m[16] = {1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1};  // translation in the last column
  uint32 count = state->GetChangeCount();
  state->SetProjectionTransform(m);
  EXPECT_EQ(state->GetChangeCount(), count + 1);
  D3DMATRIX out{};
  device->GetTransform(D3DTS_PROJECTION, &out);
  EXPECT_EQ(out.m[3][0], 5.0f);  // Direct3D's layout: the translation in the last row
  // Stored without transposing, this puts m[12], a 0, where the translation's 5 belongs. Reading 5
  // afterwards therefore proves that the matrix was sent a second time.
  device->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(m));  // behind the cache
  state->SetProjectionTransform(m);
  EXPECT_EQ(state->GetChangeCount(), count + 1);  // same matrix: no change counted ...
  device->GetTransform(D3DTS_PROJECTION, &out);
  EXPECT_EQ(out.m[3][0], 5.0f);  // ... but sent again
  count = state->GetChangeCount();
  state->SetWorldTransform(m);
  state->SetWorldTransform(m);
  // Two equal world matrices in a row count as one change.
  EXPECT_EQ(state->GetChangeCount(), count + 1);
  // Lights and the enabled count.
  cFFLightState light(1);
  light.type = 1;
  light.range = 5;
  state->ApplyState(light);
  D3DLIGHT9 l{};
  device->GetLight(1, &l);
  EXPECT_EQ(l.Type, D3DLIGHT_POINT);
  EXPECT_EQ(l.Range, 5.0f);
  // The first argument is the number of enabled lights, counted from light 0, so 2 switches on
  // lights 0 and 1.
  cFFAmbientLightState ambient(2, 1.0f, 0, 0);
  state->ApplyState(ambient);
  BOOL on = FALSE;
  device->GetLightEnable(1, &on);
  EXPECT_TRUE(on);
  // Red 1.0 arrives as 0x40, about a quarter of 255, while the material's ambient read back below
  // is 4. The product of the two is about 1 again.
  EXPECT_EQ(RS(D3DRS_AMBIENT), 0xFF400000u);
  cFFMaterialState material;
  material.power = 3;
  state->ApplyState(material);
  D3DMATERIAL9 mat{};
  device->GetMaterial(&mat);
  EXPECT_EQ(mat.Power, 3.0f);
  EXPECT_EQ(mat.Ambient.r, 4.0f);
}

TEST_F(DeviceStateTest, RecordsOutsideTheTablesAreNotApplied) {
  Open(true);
  const uint32 count = state->GetChangeCount();
  // Valid stages are 0 to 7. The records that follow step outside other tables in the same way:
  // samplers 16 and 20, light 16, and a count of 17 lights.
  cTextureBlendState stage9(9, 3, 2, 3, 1, 2, 0);
  state->ApplyState(stage9);
  cTextureAddressingState sampler20(20, 1, 1, 1);
  state->ApplyState(sampler20);
  cTextureFilterState sampler16(16, 1, 1, 4);
  state->ApplyState(sampler16);
  cFFLightState light16(16);
  state->ApplyState(light16);
  cFFLightState badType(0);
  badType.type = 7;
  state->ApplyState(badType);
  cFFLightState negativeRange(0);  // a point light reaching -1: the device would refuse it
  negativeRange.type = 1;
  negativeRange.range = -1.0f;
  // A device call that fails surfaces as an exception, as the InitDevice test shows, so a bad
  // range has to be caught before it reaches SetLight.
  ASSERT_NO_THROW(state->ApplyState(negativeRange));
  cFFAmbientLightState tooMany(17, 0, 0, 0);
  state->ApplyState(tooMany);
  cFFTextureCoordsSourceState set200(0, 200);
  state->ApplyState(set200);
  cFFTextureTransformState stage8(8);
  state->ApplyState(stage8);
  cCullModeState cull7(7);  // CULLMODE 8: no such mode
  state->ApplyState(cull7);
  // Fields are judged one by one. The enable flag 1 passes, and destination 0 becomes factor 1,
  // which is in force already; the other two are dropped without holding these back.
  cAlphaBlendState blend(1, 200, 0, 9);  // factor 201 and operation 10 are no Direct3D values
  state->ApplyState(blend);
  cTextureBlendState ops(0, 40, 2, 3, 1, 2, 7);  // colour op 40 and argument source 7 are none either
  state->ApplyState(ops);
  cTextureAddressingState addressing(0, 9, 0, 0);
  state->ApplyState(addressing);
  // Only the valid values of the last records got through: ALPHABLENDENABLE, DESTBLEND stays
  // ZERO (1 already), ALPHAOP SELECTARG1, ALPHAARG1 texture, ADDRESSV and W wrap (already).
  EXPECT_EQ(RS(D3DRS_ALPHABLENDENABLE), 1u);
  EXPECT_EQ(RS(D3DRS_CULLMODE), 2u);
  // SRCBLEND still has its default of 2, so the bad factor neither reached the device nor was
  // clamped to a nearby value.
  EXPECT_EQ(RS(D3DRS_SRCBLEND), 2u);
  EXPECT_EQ(TSS(0, D3DTSS_COLOROP), DWORD(D3DTOP_DISABLE));
  EXPECT_EQ(TSS(0, D3DTSS_ALPHAOP), DWORD(D3DTOP_SELECTARG1));
  DWORD address = 0;
  device->GetSamplerState(0, D3DSAMP_ADDRESSU, &address);
  EXPECT_EQ(address, 1u);
  EXPECT_GT(state->GetChangeCount(), count);
}

// A program that only runs in software vertex processing.
class SoftwareProgram : public cIJQGraphic4ShaderProgram {
 public:
  sJQGraphic4ShaderProgramDesc desc;
  // With no interface to be had from this program, its descriptor is what the state class has to
  // go by.
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  const sJQGraphic4ShaderProgramDesc& GetDescriptor() override { return desc; }
};

TEST_F(DeviceStateTest, MixedDeviceSwitchesModesForPrograms) {
  // Direct3D lets software vertex processing be switched on and off at run time only on a mixed
  // device, hence 0x80.
  Open(true, 0x80);
  EXPECT_FALSE(device->GetSoftwareVertexProcessing());  // the default of a mixed device: hardware
  SoftwareProgram program;
  const uint32 count = state->GetChangeCount();
  state->SetVertexShader(&program);
  EXPECT_TRUE(device->GetSoftwareVertexProcessing());
  // Program and processing mode change together but count as one change.
  EXPECT_EQ(state->GetChangeCount(), count + 1);
  state->SetVertexShader(nullptr);  // fixed function runs in hardware here
  EXPECT_FALSE(device->GetSoftwareVertexProcessing());
  state->SetVertexShader(&program);
  // The program was set again just before, so the reset has a software mode to turn back.
  state->ResetToDefaults(cJQGraphic4DeviceStateDX::kResetStates);
  EXPECT_FALSE(device->GetSoftwareVertexProcessing());
}

// ---- State blocks ----

// A vertex buffer object that only answers its native buffer.
class BufferDouble : public cIJQUnknown {
 public:
  // Borrows the buffer, like SurfaceDouble: no reference is taken, so counts measured on the
  // buffer are not disturbed by the double.
  explicit BufferDouble(IDirect3DVertexBuffer9* b) : native(b) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQGraphic4NativeVertexBuffer) return false;
    *out = native;
    return true;
  }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  IDirect3DVertexBuffer9* native;
};

// Reads a 16-bit value stored low byte first, for instance 0x64 0x00 as 100. There is no range
// check here, so at + 1 must lie inside the record.
uint16 U16At(const std::vector<uint8>& r, size_t at) { return uint16(r[at] | (r[at + 1] << 8)); }

TEST_F(DeviceStateTest, EmptyCaptureIsTheShared100ByteBlock) {
  Open(true);
  std::string stats;
  state->DumpStateBlockStatistics(stats);
  EXPECT_EQ(stats, "State block count: 0\nState blocks alloc size: 0.0KB, avg: 0.0bytes, avg state changes: 0.0\n");
  cJQGraphic4StateBlockDX* a = nullptr;
  cJQGraphic4StateBlockDX* b = nullptr;
  state->CaptureStateBlock(1, &a);
  state->CaptureStateBlock(1, &b);
  ASSERT_NE(a, nullptr);
  // Equal content yields the same block, not a copy. Both captures still hand out a reference, so
  // both must be released.
  EXPECT_EQ(a, b);
  const std::vector<uint8>& r = a->GetRecord();
  // 8 bytes of header, 84 bytes of masks, and 8 sections that each hold a single zero byte make
  // 100.
  ASSERT_EQ(r.size(), 100u);
  // The header holds the total size in bytes 0 and 1, the flags in 2, the number of changes in 3,
  // then the offsets of part one and part two. An offset of 0xFFFF marks a part that is absent.
  EXPECT_EQ(U16At(r, 0), 100u);
  EXPECT_EQ(r[2], 1u);
  EXPECT_EQ(r[3], 0u);
  EXPECT_EQ(U16At(r, 4), 8u);
  EXPECT_EQ(U16At(r, 6), 0xFFFFu);
  for (size_t i = 8; i < 100; ++i) ASSERT_EQ(r[i], 0u) << i;
  EXPECT_EQ(state->GetStateBlockCount(), 1u);
  EXPECT_TRUE(a->IsValid());
  EXPECT_EQ(a->GetFlags(), 1u);
  a->Release();
  b->Release();  // the last user: the block goes and leaves the registry
  EXPECT_EQ(state->GetStateBlockCount(), 0u);
}

TEST_F(DeviceStateTest, CaptureOfKnownStatesByteForByte) {
  Open(true);
  cCullModeState cull(0);
  state->ApplyState(cull);
  cTextureFactorState factor(0x11223344u);
  state->ApplyState(factor);
  cTextureAddressingState clamp(3, 2, 0, 0);
  state->ApplyState(clamp);
  cJQGraphic4StateBlockDX* block = nullptr;
  state->CaptureStateBlock(1, &block);
  const std::vector<uint8>& r = block->GetRecord();
  const uint32 cullIndex = cJQGraphic4DeviceStateDX::RenderStateIndex(D3DRS_CULLMODE);      // 44
  const uint32 factorIndex = cJQGraphic4DeviceStateDX::RenderStateIndex(D3DRS_TEXTUREFACTOR);  // 60
  std::vector<uint8> expected(8 + 84, 0);
  expected[2] = 1;  // flags
  expected[3] = 3;  // changes
  expected[4] = 8;
  expected[6] = expected[7] = 0xFF;
  // One bit for each render state, eight to a byte. Index 44 gives mask byte 5, bit 4, and index
  // 60 gives mask byte 7, bit 4.
  expected[8 + cullIndex / 8] |= uint8(1u << (cullIndex % 8));
  expected[8 + factorIndex / 8] |= uint8(1u << (factorIndex % 8));
  expected[8 + 14] = 1 << 3;       // sampler mask: sampler 3
  // The per-sampler masks start at mask byte 52 and take two bytes each, so sampler 3 sits at 58,
  // which is byte 66 of the record.
  expected[8 + 52 + 2 * 3] = 1;    // per-sampler mask of sampler 3: ADDRESSU
  // Sections follow in a fixed order and begin with a count, even when it is 0. Render states are
  // an index byte and a four-byte value, low byte first, in rising index order. Cull mode 0 is
  // stored as the Direct3D value 1.
  const uint8 tail[] = {0,                                                  // textures
                        0,                                                  // vertex program
                        0,                                                  // pixel program
                        2, uint8(cullIndex), 1, 0, 0, 0,                    // render states
                        uint8(factorIndex), 0x44, 0x33, 0x22, 0x11,
                        0,                                                  // stages
                        1, 3, 1, 0, 3, 0, 0, 0,                             // sampler 3: ADDRESSU = CLAMP
                        0,                                                  // transforms
                        0};                                                 // material
  expected.insert(expected.end(), std::begin(tail), std::end(tail));
  // 92 bytes plus the 25 of the tail make 117. That fits in one byte, so the high byte of the size
  // stays 0.
  expected[0] = uint8(expected.size());
  EXPECT_EQ(r, expected);
  std::string stats;
  state->DumpStateBlockStatistics(stats);
  EXPECT_NE(stats.find("State block count: 1\n"), std::string::npos);
  block->Release();
}

TEST_F(DeviceStateTest, ApplyingBAfterARestoresWhatOnlyASet) {
  Open(true);
  cCullModeState cull(0);
  cFogState fog;
  fog.enable = 1;
  state->ApplyState(cull);
  state->ApplyState(fog);
  cJQGraphic4StateBlockDX* a = nullptr;
  state->CaptureStateBlock(1, &a);
  state->ResetToDefaults(1);
  state->ApplyState(cull);
  cJQGraphic4StateBlockDX* b = nullptr;
  state->CaptureStateBlock(1, &b);
  // Leaves the cache at its defaults, so that what the device shows next comes from the blocks
  // alone.
  state->ResetToDefaults(1);
  ASSERT_NE(a, b);
  state->ApplyStateBlock(a);
  EXPECT_EQ(RS(D3DRS_FOGENABLE), 1u);
  EXPECT_EQ(RS(D3DRS_CULLMODE), 1u);
  // Going from one block to another resets the states that only the earlier one had set, so a
  // block need not list states that should be at their defaults.
  state->ApplyStateBlock(b);
  EXPECT_EQ(RS(D3DRS_FOGENABLE), 0u);  // A's change undone
  EXPECT_EQ(RS(D3DRS_CULLMODE), 1u);   // set by B as well
  // The same block again with nothing dirty sends nothing: a change made behind the cache stays.
  device->SetRenderState(D3DRS_CULLMODE, 3);
  state->ApplyStateBlock(b);
  EXPECT_EQ(RS(D3DRS_CULLMODE), 3u);
  // A state set on its own after a block is restored when the next block comes.
  device->SetRenderState(D3DRS_CULLMODE, 1);
  cAlphaTestState test(1, 9);
  state->ApplyState(test);
  state->ApplyStateBlock(a);
  EXPECT_EQ(RS(D3DRS_ALPHATESTENABLE), 0u);
  EXPECT_EQ(RS(D3DRS_FOGENABLE), 1u);
  // A released block is never applied again; the same state then makes a new block.
  b->ReleaseDeviceObject();
  EXPECT_FALSE(b->IsValid());
  EXPECT_TRUE(b->GetRecord().empty());
  state->ApplyStateBlock(b);
  // Fog is still on from A, so applying the invalid block did not even undo the block in force.
  EXPECT_EQ(RS(D3DRS_FOGENABLE), 1u);
  state->ResetToDefaults(1);
  state->ApplyState(cull);
  cJQGraphic4StateBlockDX* again = nullptr;
  state->CaptureStateBlock(1, &again);
  // B is still held here, so a new block cannot have been given its address, and the comparison
  // means something.
  EXPECT_NE(again, b);
  again->Release();
  a->Release();
  b->Release();
}

// Reset and capture visit only the states that left their defaults: a state changed through a
// setter or by an applied block is reset and captured, one set back to its default is not.
TEST_F(DeviceStateTest, ResetAndCaptureSeeEveryStateThatLeftItsDefault) {
  Open(true);
  auto sampler = [&](DWORD s, D3DSAMPLERSTATETYPE t) {
    DWORD v = 0xDEADBEEF;
    device->GetSamplerState(s, t, &v);
    return v;
  };
  // Returns the block with a reference that the caller must release. Holding the blocks to the end
  // also makes comparing their pointers reliable.
  auto capture = [&] {
    cJQGraphic4StateBlockDX* block = nullptr;
    state->CaptureStateBlock(1, &block);
    return block;
  };
  auto expectDefaults = [&] {
    EXPECT_EQ(RS(D3DRS_FOGENABLE), 0u);
    EXPECT_EQ(TSS(3, D3DTSS_COLOROP), DWORD(D3DTOP_DISABLE));
    EXPECT_EQ(sampler(13, D3DSAMP_ADDRESSV), DWORD(D3DTADDRESS_WRAP));
  };
  cJQGraphic4StateBlockDX* empty = capture();
  state->SetRenderState(D3DRS_FOGENABLE, 1);
  state->SetTextureStageState(3, D3DTSS_COLOROP, D3DTOP_MODULATE);
  state->SetSamplerState(13, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  cJQGraphic4StateBlockDX* changed = capture();
  EXPECT_NE(changed, empty);
  state->ResetToDefaults(1);
  expectDefaults();
  cJQGraphic4StateBlockDX* afterReset = capture();
  // The empty block is still alive, so a second empty capture finds and returns it.
  EXPECT_EQ(afterReset, empty);
  // The same states brought by the block.
  state->ApplyStateBlock(changed);
  EXPECT_EQ(TSS(3, D3DTSS_COLOROP), DWORD(D3DTOP_MODULATE));
  cJQGraphic4StateBlockDX* applied = capture();
  // The same values brought by a block are marked in the cache just as the setters mark them;
  // otherwise this capture would come out smaller.
  EXPECT_EQ(applied, changed);
  state->ResetToDefaults(1);
  expectDefaults();
  // Changed and set back: nothing to record.
  state->SetRenderState(D3DRS_FOGENABLE, 1);
  state->SetRenderState(D3DRS_FOGENABLE, 0);
  cJQGraphic4StateBlockDX* back = capture();
  EXPECT_EQ(back, empty);
  // Five captures gave five references on two distinct blocks, so the repeated pointers are
  // released as often as they were handed out.
  for (cJQGraphic4StateBlockDX* b : {empty, changed, afterReset, applied, back}) b->Release();
}

TEST_F(DeviceStateTest, StreamsInPartTwoHoldTheirBuffers) {
  Open(true);
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  // AddRef returns the new count, so minus 1 is the count before the call. The Release that
  // follows undoes the probe.
  const ULONG base = vb->AddRef() - 1;
  vb->Release();
  BufferDouble buffer(vb);
  // The arguments after the buffer are stride 16 and offset 32, the reverse of the order in which
  // GetStreamSource returns them below.
  state->SetStreamSource(1, &buffer, 16, 32);
  cJQGraphic4StateBlockDX* block = nullptr;
  const ULONG before = vb->AddRef() - 1;  // with the device's binding
  vb->Release();
  state->CaptureStateBlock(2, &block);
  EXPECT_EQ(vb->AddRef() - 1, before + 1);  // the record holds a reference
  vb->Release();
  const std::vector<uint8>& r = block->GetRecord();
  EXPECT_EQ(r[2], 2u);
  EXPECT_EQ(U16At(r, 4), 0xFFFFu);
  EXPECT_EQ(U16At(r, 6), 8u);
  EXPECT_EQ(U16At(r, 8), 1u << 1);  // stream mask
  // The last bracket is the one stream's entry and contains a pointer, so the total depends on the
  // platform: 32 bytes with 8-byte pointers, 28 with 4-byte ones.
  EXPECT_EQ(r.size(), 8u + 4 + 1 + 1 + (1 + sizeof(void*) + 8) + 1);
  state->ResetToDefaults(2);
  IDirect3DVertexBuffer9* bound = nullptr;
  UINT offset = 0, stride = 0;
  device->GetStreamSource(1, &bound, &offset, &stride);
  EXPECT_EQ(bound, nullptr);
  state->ApplyStateBlock(block);
  device->GetStreamSource(1, &bound, &offset, &stride);
  EXPECT_EQ(bound, vb);
  EXPECT_EQ(offset, 32u);
  EXPECT_EQ(stride, 16u);
  if (bound) bound->Release();
  // The state object holds on to the block it applied last. Without this reset the Release below
  // would not be the final one, and the buffer's count would stay raised.
  state->ResetToDefaults(2);  // lets the applied block go
  block->Release();
  EXPECT_EQ(vb->AddRef() - 1, base);  // the block's reference went with it, and the binding
  // Two releases: one for the AddRef inside the check above, one for the reference from
  // CreateVertexBuffer.
  vb->Release();
  vb->Release();
}

TEST_F(DeviceStateTest, RecorderMakesACountedBlockOfBothParts) {
  Open(true);
  cCullModeState cull(2);
  state->ApplyState(cull);
  state->BeginStateBlock();  // starts from the defaults
  // The cull mode applied beforehand was 3, so reading 2 shows that recording resets the states
  // and does not carry them into the block.
  EXPECT_EQ(RS(D3DRS_CULLMODE), 2u);
  cDepthTestState depth(0, 0);
  state->ApplyState(depth);
  cJQGraphic4StateBlockDX* block = nullptr;
  state->EndStateBlock(&block);
  ASSERT_NE(block, nullptr);
  // Bits 1 and 2 together: the block has both parts. The two changes are ZENABLE and ZWRITEENABLE,
  // from a single depth record.
  EXPECT_EQ(block->GetFlags(), 3u);
  EXPECT_EQ(block->GetChangeCount(), 2u);
  void* p = nullptr;
  EXPECT_TRUE(block->QueryInterface(kIIDJQGraphic4Object, &p));
  // Gives back the reference that QueryInterface added. The one from EndStateBlock keeps the block
  // usable below.
  block->Release();
  state->ResetToDefaults(3);
  state->ApplyStateBlock(block);
  EXPECT_EQ(RS(D3DRS_ZENABLE), 0u);
  EXPECT_EQ(RS(D3DRS_ZWRITEENABLE), 0u);
  block->Release();
}

// The colour at the middle of render target 0 (A8R8G8B8 back buffer).
DWORD CentrePixel(IDirect3DDevice9* device) {
  IDirect3DSurface9* target = nullptr;
  device->GetRenderTarget(0, &target);
  D3DSURFACE_DESC desc{};
  target->GetDesc(&desc);
  IDirect3DSurface9* copy = nullptr;
  device->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
  device->GetRenderTargetData(target, copy);
  D3DLOCKED_RECT locked{};
  copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
  // Pitch is in bytes and may exceed the width, so it is divided by 4 to step rows of DWORDs. At
  // 100 x 50 this reads row 25, column 50.
  const DWORD pixel = static_cast<const DWORD*>(locked.pBits)[(desc.Height / 2) * (locked.Pitch / 4) + desc.Width / 2];
  copy->UnlockRect();
  copy->Release();
  target->Release();
  return pixel & 0x00FFFFFF;
}

// Covers the 100 x 50 target with two pretransformed triangles in green, a colour the test does
// not expect, so a result of 0x3366CC must come from the texture factor. The triangles run
// clockwise and would be culled at the default cull mode 2. Clearing depth requires a depth
// buffer, so the device must be opened with one.
void DrawQuad(IDirect3DDevice9* device) {
  struct sVertex {
    float x, y, z, rhw;
    DWORD colour;
  } quad[4] = {{0, 0, 0.5f, 1, 0xFF00FF00}, {100, 0, 0.5f, 1, 0xFF00FF00}, {0, 50, 0.5f, 1, 0xFF00FF00},
               {100, 50, 0.5f, 1, 0xFF00FF00}};
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  device->BeginScene();
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(sVertex));
  device->EndScene();
}

TEST_F(DeviceStateTest, APassDrawnThroughABlockMatchesTheStatesSetByHand) {
  Open(true, 0x40);
  // The pass: the texture factor selected for colour and alpha, no culling, no depth test.
  state->BeginStateBlock();
  cTextureFactorState factor(0xFF3366CCu);
  // Operation 1 becomes SELECTARG1 and source 5 becomes the texture factor, the values written by
  // hand further down.
  cTextureBlendState blend(0, 1, 5, 0, 1, 5, 0);
  cCullModeState cull(0);
  cDepthTestState depth(0, 0);
  for (cRenderStateValue* r : std::vector<cRenderStateValue*>{&factor, &blend, &cull, &depth}) state->ApplyState(*r);
  cJQGraphic4StateBlockDX* block = nullptr;
  state->EndStateBlock(&block);
  // Recording left these states in force. They are cleared so that the first picture depends on
  // the block alone.
  state->ResetToDefaults(3);
  state->FlushDeferredState(127);
  state->ApplyStateBlock(block);
  state->FlushDeferredState(127);
  DrawQuad(device);
  const DWORD throughBlock = CentrePixel(device);
  EXPECT_EQ(throughBlock, 0x3366CCu);
  // The same states made by hand on the device.
  state->ResetToDefaults(3);
  state->FlushDeferredState(127);
  device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF3366CC);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  device->SetRenderState(D3DRS_CULLMODE, 1);
  device->SetRenderState(D3DRS_ZENABLE, 0);
  device->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  DrawQuad(device);
  EXPECT_EQ(CentrePixel(device), throughBlock);
  block->Release();
}

// The bracket writes its overrides to the device and leaves the cached values as they were, which
// is how the restore knows what to send back. The two calls belong together, as the overrides stay
// on the device until the second.
TEST_F(DeviceStateTest, ProcessVerticesBracketOverridesOnlyOnTheDevice) {
  Open(true, 0x80);
  cFFTextureCoordsSourceState source(2, 5);
  cFFTextureTransformTypeState flags(3, 2, 0);
  state->ApplyState(source);
  state->ApplyState(flags);
  state->PrepareProcessVertices();
  // Inside the bracket a stage uses the coordinate set of its own number, so stage 2 reads 2
  // instead of 5. Texture transforms and clipping are off.
  EXPECT_EQ(TSS(2, D3DTSS_TEXCOORDINDEX), 2u);
  EXPECT_EQ(TSS(3, D3DTSS_TEXTURETRANSFORMFLAGS), 0u);
  EXPECT_EQ(RS(D3DRS_CLIPPING), 0u);
  state->RestoreAfterProcessVertices();
  EXPECT_EQ(TSS(2, D3DTSS_TEXCOORDINDEX), 5u);
  EXPECT_EQ(TSS(3, D3DTSS_TEXTURETRANSFORMFLAGS), 2u);
  EXPECT_EQ(RS(D3DRS_CLIPPING), 1u);
}

}  // namespace
