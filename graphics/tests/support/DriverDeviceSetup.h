#pragma once
// Shared by the device-state tests: the Direct3D object, a driver over it and
// a device with a small back buffer, and a fixture with a device-state cache
// over them.
#include <gtest/gtest.h>

#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"
#include "platform/d3d9/JQD3D9.h"

namespace nGraphicsTest {

// Creates the Direct3D object the owner answers, a driver for adapter 0 (kept
// alive by `holder`) and a HAL device with an A8R8G8B8 back buffer of the given
// size, with a D24S8 depth buffer when asked, then sets the driver up on the
// device. Fails fatally when the object or the device cannot be made.
inline void OpenDriverAndDevice(OwnerDouble& owner, cJQGraphic4DX9Driver*& driver,
                                cJQRefPtr<cJQGraphic4DX9Driver>& holder, nJQD3D9::IDirect3DDevice9*& device,
                                uint32 width, uint32 height, bool depth, uint32 behaviour) {
  owner.d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(owner.d3d, nullptr) << JQD3D9LastContextError();
  driver = new cJQGraphic4DX9Driver(0, &owner);
  holder = driver;
  driver->Init(nullptr, 0);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = width;
  pp.BackBufferHeight = height;
  pp.BackBufferFormat = D3DFMT_A8R8G8B8;
  pp.EnableAutoDepthStencil = depth;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  ASSERT_EQ(owner.d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, behaviour, &pp, &device), D3D_OK);
  driver->Init(device, 0);
}

// A device-state cache over such a device: `OpenState` makes the device and
// the cache on it; the cache, the driver, the device and the Direct3D object
// are let go in that order after the test.
class DeviceStateFixture : public ::testing::Test {
 protected:
  void OpenState(uint32 width, uint32 height, bool depth, uint32 behaviour) {
    ASSERT_NO_FATAL_FAILURE(OpenDriverAndDevice(owner, driver, driverHolder, device, width, height, depth, behaviour));
    state = new cJQGraphic4DeviceStateDX(nullptr, driver);
    stateHolder = state;
    state->InitDevice(device);
  }
  void TearDown() override {
    stateHolder.Clear();
    driverHolder.Clear();
    if (device) device->Release();
    if (owner.d3d) owner.d3d->Release();
  }

  OwnerDouble owner;
  nJQD3D9::IDirect3DDevice9* device = nullptr;
  cJQGraphic4DX9Driver* driver = nullptr;
  cJQRefPtr<cJQGraphic4DX9Driver> driverHolder;
  cJQGraphic4DeviceStateDX* state = nullptr;
  cJQRefPtr<cJQGraphic4DeviceStateDX> stateHolder;
};

}  // namespace nGraphicsTest
