#pragma once
// A headless device of its own size with a render-state cache, and a 2D drawing context that
// follows it, for the canvas tests; pixels are read back from render target 0.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "draw2d/JQDrawSurface.h"
#include "graphics/canvas/JQGraphic4Draw2D.h"
#include "graphics/canvas/JQGraphic4Painters.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/resources/JQGraphic4Textures.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"

namespace nCanvasTest {

using namespace nJQD3D9;

struct Device {
  nGraphicsTest::HeadlessDevice headless;
  cJQGraphic4DeviceStateDX* state = nullptr;

  bool Open(UINT size) {
    if (!headless.CreateDirect3D()) return false;
    headless.CreateDriver();
    if (!headless.CreateDevice(0x40, size)) return false;
    headless.InitDriverFromDevice();
    headless.CreateTextureManager();
    state = new cJQGraphic4DeviceStateDX(&headless.device, headless.device.driver);
    state->AddRef();
    state->InitDevice(headless.device.d3d);
    headless.device.state = state;
    return true;
  }
  void Close() {
    if (state) {
      state->ResetToDefaults(127);
      state->Release();
    }
    state = nullptr;
    headless.device.state = nullptr;
    headless.Close();
  }
  IDirect3DDevice9* d3d() { return headless.device.d3d; }
  cIJQGraphic4DeviceDX* dx() { return &headless.device; }

  void Clear(DWORD colour) { d3d()->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0); }

  // Render target 0 as 0xAARRGGBB values, row by row.
  std::vector<uint32> Pixels(uint32* width = nullptr) {
    IDirect3DSurface9* target = nullptr;
    d3d()->GetRenderTarget(0, &target);
    D3DSURFACE_DESC desc{};
    target->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    d3d()->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    d3d()->GetRenderTargetData(target, copy);
    D3DLOCKED_RECT locked{};
    copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    std::vector<uint32> out(desc.Width * desc.Height);
    for (UINT y = 0; y < desc.Height; ++y)
      std::memcpy(&out[y * desc.Width], static_cast<const uint8*>(locked.pBits) + y * locked.Pitch, desc.Width * 4);
    copy->UnlockRect();
    copy->Release();
    target->Release();
    if (width) *width = desc.Width;
    return out;
  }
};

// A context on its own device, drawing inside a scene.
class Draw2DTest : public ::testing::Test {
 protected:
  void OpenContext(UINT size = 64) {
    ASSERT_TRUE(device.Open(size)) << JQD3D9LastContextError();
    context = new cJQGraphic4Draw2D();
    context->AddRef();
    context->SetDeviceSource(device.dx());
    context->CreateDeviceResources();
    ASSERT_TRUE(context->HasDeviceResources());
    device.Clear(0xFF000000);
    device.d3d()->BeginScene();
    size_ = size;
  }
  void SetUp() override { OpenContext(); }
  void TearDown() override {
    if (device.d3d()) device.d3d()->EndScene();
    if (context) context->Release();
    context = nullptr;
    device.Close();
  }
  // A drawing surface of the device's size as the draw-context base's target (what the
  // canvas's back-buffer surface is in the program).
  void AttachTarget() {
    cIJQUnknown* object = JQNewDrawSurface();
    object->AddRef();
    cIJQDrawSurface* surface = nullptr;
    ASSERT_TRUE(object->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&surface)));
    object->Release();
    ASSERT_TRUE(surface->Create(sint32(size_), sint32(size_), kPixelFormatA8R8G8B8, 32));
    ASSERT_TRUE(static_cast<cIJQDrawContext*>(context)->SetTarget(surface));
    surface->Release();
    // No source: fills are not limited to a source's rectangle.
    static_cast<cIJQDrawContext*>(context)->SetSource(nullptr, 0, 0, 1, 1, nullptr);
  }
  uint32 Pixel(sint32 x, sint32 y) {
    const std::vector<uint32> p = device.Pixels();
    return p[size_t(y) * size_ + size_t(x)] & 0xFFFFFF;
  }
  // An image of the context filled from a function of the pixel (A8R8G8B8).
  template <class F>
  sint32 MakeImage(sint32 w, sint32 h, F colour, const uint32* key = nullptr) {
    const sint32 image = context->CreateImage(w, h, 32, 8);
    if (image < 0) return image;
    context->AddRefImage(image);
    std::vector<uint32> pixels(size_t(w) * h);
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) pixels[size_t(y) * w + x] = colour(x, y);
    context->UpdateImagePixels(image, pixels.data(), JQGetPixelFormatTable()->GetByFormat(D3DFMT_A8R8G8B8),
                               uint32(w), uint32(h), uint32(w) * 4, key);
    return image;
  }

  Device device;
  cJQGraphic4Draw2D* context = nullptr;
  UINT size_ = 64;
};

// Channel distance of two colours (largest of the three).
inline int ColourDistance(uint32 a, uint32 b) {
  int d = 0;
  for (int s = 0; s < 24; s += 8) d = std::max(d, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
  return d;
}

// The page texel of a texture at (x, y) (A8R8G8B8 pages).
inline uint32 PageTexel(cJQGraphic4Texture* texture, sint32 x, sint32 y) {
  IDirect3DTexture9* native = texture->GetNativeTexture();
  D3DLOCKED_RECT locked{};
  RECT r{x, y, x + 1, y + 1};
  if (native->LockRect(0, &locked, &r, D3DLOCK_READONLY) != D3D_OK) return 0xDEADBEEF;
  uint32 v;
  std::memcpy(&v, locked.pBits, 4);
  native->UnlockRect(0);
  return v;
}

}  // namespace nCanvasTest
