// Exact Direct3D call streams of the render-state cache, seen through a recording device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/tests/graphics_recording_device.h"
#include "graphics/tests/support/DriverDeviceSetup.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"

using namespace nJQD3D9;
using nGraphicsTest::RecordingDevice;

namespace {

// The driver sees only the hardware type.
struct Owner : nGraphicsTest::OwnerDouble {
  Owner() { answersReference = false; }
};

// Stands in for an engine surface: the one thing it answers is the query for the native surface,
// and it hands that pointer out without adding a reference. It lives on the test's stack, so
// AddRef and Release report a constant and never delete it.
class SurfaceObject : public cIJQUnknown {
 public:
  explicit SurfaceObject(IDirect3DSurface9* s) : native(s) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQGraphic4NativeSurface) return false;
    *out = native;
    return true;
  }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  IDirect3DSurface9* native;
};

using Lines = std::vector<std::string>;

// The state cache talks to the recorder, which wraps the real device; each Take hands over the
// calls noted since the previous Take, so a test reads as pairs of action and expected lines.
class CallStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 100 by 50 size is what the pixel values in the viewport and scissor expectations are
    // computed from.
    ASSERT_NO_FATAL_FAILURE(
        nGraphicsTest::OpenDriverAndDevice(owner, driver, driverHolder, device, 100, 50, true, 0x40));
    recorder = new RecordingDevice(device);
    state = new cJQGraphic4DeviceStateDX(nullptr, driver);
    stateHolder = state;
    state->InitDevice(recorder);
    // Throws away what InitDevice sent, so that each test starts from an empty list.
    recorder->Take();
  }
  // GoogleTest runs this even when SetUp stopped at a fatal failure, hence the null checks.
  void TearDown() override {
    // As the graphics device does before letting the Direct3D device go: what the cache bound
    // (the render target of a test) is unbound, so that the device is not kept alive by it.
    if (state) state->ReleaseDeviceObjects();
    // The cache was initialised with the recorder, so its holder is cleared before the recorder is
    // deleted, and the device goes last.
    stateHolder.Clear();
    driverHolder.Clear();
    delete recorder;
    if (device) device->Release();
    if (owner.d3d) owner.d3d->Release();
  }
  Owner owner;
  IDirect3DDevice9* device = nullptr;
  RecordingDevice* recorder = nullptr;
  cJQGraphic4DX9Driver* driver = nullptr;
  cJQRefPtr<cJQGraphic4DX9Driver> driverHolder;
  cJQGraphic4DeviceStateDX* state = nullptr;
  cJQRefPtr<cJQGraphic4DeviceStateDX> stateHolder;
};

TEST_F(CallStreamTest, OnlyChangedValuesAreSent) {
  const uint32 count = state->GetChangeCount();
  // The cache already holds cull mode 1 after InitDevice, so applying it again neither calls the
  // device nor raises the change count.
  cCullModeState same(1);
  state->ApplyState(same);
  EXPECT_TRUE(recorder->Take().empty());
  EXPECT_EQ(state->GetChangeCount(), count);
  cCullModeState none(0);
  state->ApplyState(none);
  EXPECT_EQ(recorder->Take(), Lines{"RS 22=1"});
  // The record's blend factors 4 and 5 arrive one higher, as Direct3D's 5 (source alpha) and 6
  // (inverse source alpha).
  cAlphaBlendState blend(1, 4, 5, 0);
  state->ApplyState(blend);
  EXPECT_EQ(recorder->Take(), (Lines{"RS 27=1", "RS 19=5", "RS 20=6"}));  // BLENDOP was add already
  cFFAmbientLightState lights(2, 0, 0, 0);
  state->ApplyState(lights);
  EXPECT_EQ(recorder->Take(), (Lines{"LightEnable 0=1", "LightEnable 1=1"}));
  // Going from two lights to one switches off light 1 only; light 0 is already on and is not sent
  // again.
  cFFAmbientLightState fewer(1, 0, 0, 0);
  state->ApplyState(fewer);
  EXPECT_EQ(recorder->Take(), Lines{"LightEnable 1=0"});
}

TEST_F(CallStreamTest, DeferredItemsWaitForTheFlushInOrder) {
  cViewportState viewport(0, 0, 0.5f, 0.5f);
  // Fractions are scaled by the target size and cut to whole pixels: 0.25 * 50 = 12.5 gives 12 and
  // 0.75 * 50 = 37.5 gives 37.
  cScissorTestState scissor(0.25f, 0.25f, 0.75f, 0.75f, 1);
  state->ApplyState(viewport);
  state->ApplyState(scissor);
  float* c = state->EditVertexShaderConstantsF(4, 2);
  ASSERT_NE(c, nullptr);
  // Registers 4-5 and then 1 are edited; the flush sends one span from the lowest to the highest,
  // 1 to 5, untouched 2 and 3 included.
  state->EditVertexShaderConstantsF(1, 1);
  EXPECT_TRUE(recorder->Take().empty());
  state->FlushDeferredState(127);
  EXPECT_EQ(recorder->Take(), (Lines{"Scissor 25,12,75,37", "RS 174=1", "Viewport 0,0,50,25", "VSConstF 1+5"}));
  state->FlushDeferredState(127);
  EXPECT_TRUE(recorder->Take().empty());
  // A new render target: viewport and scissor are sent again for it.
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(64, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr),
            D3D_OK);
  IDirect3DSurface9* level = nullptr;
  texture->GetSurfaceLevel(0, &level);
  SurfaceObject surface(level);
  // The object implements only cIJQUnknown, so this cast holds as long as nothing beyond those
  // methods is called on it.
  cRenderTargetsState targets(reinterpret_cast<cIJQGraphic4Surface*>(static_cast<cIJQUnknown*>(&surface)));
  state->ApplyState(targets);
  EXPECT_TRUE(recorder->Take().empty());
  state->FlushDeferredState(127);
  // The record names no depth surface: the device's is taken off as well.
  EXPECT_EQ(recorder->Take(),
            (Lines{"RenderTarget 0", "SetDepthStencilSurface", "Scissor 16,8,48,24", "Viewport 0,0,32,16"}));
  level->Release();
  texture->Release();
}

TEST_F(CallStreamTest, ProjectionIsAlwaysSentAndBlocksInForceSendNothing) {
  const float m[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  state->SetProjectionTransform(m);
  state->SetProjectionTransform(m);
  EXPECT_EQ(recorder->Take(), (Lines{"Transform 3", "Transform 3"}));
  state->SetWorldTransform(m);
  state->SetWorldTransform(m);
  EXPECT_EQ(recorder->Take(), Lines{"Transform 256"});
  cFogState fog;
  fog.enable = 1;
  state->ApplyState(fog);
  cJQGraphic4StateBlockDX* block = nullptr;
  // The block is captured with fog on. The reset then turns fog off, and its own calls are dropped
  // by the Take, so applying the block has exactly one value to send.
  state->CaptureStateBlock(1, &block);
  state->ResetToDefaults(1);
  recorder->Take();
  state->ApplyStateBlock(block);
  EXPECT_EQ(recorder->Take(), Lines{"RS 28=1"});
  state->ApplyStateBlock(block);
  EXPECT_TRUE(recorder->Take().empty());
  // ResetToDefaults(4) makes the next flush send zeros over each kind's register count.
  state->ResetToDefaults(4);
  state->FlushDeferredState(4);
  // Only the first line is compared; its register count comes from the driver, so the test follows
  // whatever the device reports.
  const Lines sent = recorder->Take();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), "VSConstF 0+" + std::to_string(driver->GetIntProperty(16)));
  block->Release();
}

}  // namespace
