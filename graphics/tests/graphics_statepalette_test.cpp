// The render-state cache's last step of InitDevice: a device with alpha palettes gets the graphics
// system's alpha palette as palette 0, in force. The layer itself reports no alpha palettes, so
// the recording device here adds the capability to what it forwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/device/JQGraphic4System.h"
#include "graphics/tests/graphics_recording_device.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"

using namespace nJQD3D9;
using nGraphicsTest::RecordingDevice;

namespace {

// The driver and the state cache are both handed this object, so they see one and the same answer
// about alpha palettes. Only the capability query is overridden.
class PaletteCapsDevice : public RecordingDevice {
 public:
  PaletteCapsDevice(IDirect3DDevice9* device, bool alphaPalette) : RecordingDevice(device), mbAlphaPalette(alphaPalette) {}
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override {
    const HRESULT hr = RecordingDevice::GetDeviceCaps(caps);
    // The base call has to fill the record first, because it would overwrite the bit. The bit is
    // forced both ways, so no case depends on what the layer reports.
    if (mbAlphaPalette) caps->TextureCaps |= 0x80;  // D3DPTEXTURECAPS_ALPHAPALETTE
    else caps->TextureCaps &= ~DWORD(0x80);
    return hr;
  }

 private:
  bool mbAlphaPalette;
};

TEST(StatePaletteTest, InitDeviceSendsTheSystemsAlphaPaletteOnlyWhenTheDeviceHasAlphaPalettes) {
  struct Case {
    bool cap, system;
    bool sent;
  };
  // Both conditions hold in the first case, and each of the other two drops one of them, which
  // shows that neither is enough alone.
  const Case cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cap " << c.cap << " system " << c.system);
    nGraphicsTest::HeadlessDevice h;
    ASSERT_TRUE(h.CreateDirect3D()) << JQD3D9LastContextError();
    h.CreateDriver();
    ASSERT_TRUE(h.CreateDevice(0x40));
    PaletteCapsDevice recorder(h.device.d3d, c.cap);
    // The driver is initialised again through the recorder so that it takes up the chosen
    // capability. The check below proves this before the cache is built on that driver.
    h.device.driver->Init(&recorder, 0);
    EXPECT_EQ(h.device.driver->GetBoolProperty(8), c.cap);

    cJQGraphic4System* system = nullptr;
    if (c.system) {
      system = new cJQGraphic4System();
      system->AddRef();
      JQGraphic4SetCurrentSystem(system);
    }
    {
      // The inner scope ends the cache's life before the system is released and the device closed.
      cJQRefPtr<cJQGraphic4DeviceStateDX> state = new cJQGraphic4DeviceStateDX(nullptr, h.device.driver);
      state->InitDevice(&recorder);
      const std::vector<std::string> calls = recorder.Take();
      const auto entries = std::find(calls.begin(), calls.end(), "SetPaletteEntries");
      if (c.sent) {
        // Last of all: the entries, then the palette put in force.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2], "SetPaletteEntries");
        EXPECT_EQ(calls.back(), "SetCurrentTexturePalette");
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetPaletteEntries"), 1);
        PALETTEENTRY got[256] = {};
        // This reads the real device beneath the recorder, which shows that the entries arrived
        // and were not merely recorded.
        ASSERT_EQ(h.device.d3d->GetPaletteEntries(0, got), D3D_OK);
        // Direct3D 9 keeps a palette entry's alpha in peFlags, so entry 128 must be black with
        // alpha 128.
        for (int i = 0; i < 256; ++i) {
          EXPECT_EQ(got[i].peRed, 0);
          EXPECT_EQ(got[i].peGreen, 0);
          EXPECT_EQ(got[i].peBlue, 0);
          EXPECT_EQ(got[i].peFlags, i);
        }
        // The odd start value makes a query that writes nothing fail the comparison with 0.
        UINT current = 99;
        ASSERT_EQ(h.device.d3d->GetCurrentTexturePalette(&current), D3D_OK);
        EXPECT_EQ(current, 0u);

        // A reset device gets it again.
        state->InitDevice(&recorder);
        const std::vector<std::string> again = recorder.Take();
        EXPECT_EQ(std::count(again.begin(), again.end(), "SetPaletteEntries"), 1);
      } else {
        EXPECT_EQ(entries, calls.end());
        EXPECT_EQ(std::find(calls.begin(), calls.end(), "SetCurrentTexturePalette"), calls.end());
      }
    }
    if (system) system->Release();
    h.Close();
  }
}

}  // namespace
