// The render canvas's screen surface: attached to the device's render target it is live, the
// drawing context is handed out for it, and drawing through it lands on the back buffer.
#include "canvas_test_support.h"
#include "graphics/canvas/JQGraphic4CanvasSurface.h"
#include "graphics/resources/JQGraphic4Surfaces.h"

using namespace nCanvasTest;

namespace {

// The device's back buffer as a render-target surface object (referenced).
cIJQGraphic4Surface* BackBuffer(Device& device) {
  cIJQUnknown* object = JQNewGraphic4RenderTargetSurface();
  object->AddRef();
  cIJQGraphic4SurfaceDX* dx = nullptr;
  cIJQGraphic4Surface* surface = nullptr;
  if (object->QueryInterface(kIIDJQGraphic4SurfaceDX, reinterpret_cast<void**>(&dx))) {
    IDirect3DSurface9* native = nullptr;
    device.d3d()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &native);
    dx->AttachSurface(device.dx(), native);
    native->Release();
    dx->Release();
  }
  object->QueryInterface(kIIDJQGraphic4Surface, reinterpret_cast<void**>(&surface));
  object->Release();
  return surface;
}

}  // namespace

TEST_F(Draw2DTest, TheScreenSurfaceIsLiveOnlyWhileAttached) {
  auto* screen = new cJQGraphic4CanvasSurface();
  screen->AddRef();
  cJQPixelFormat format;
  screen->GetPixelFormat(&format);
  EXPECT_EQ(format.code, 3);
  EXPECT_EQ(format.bitsPerPixel, 16u);
  EXPECT_FALSE(screen->IsLive());
  EXPECT_FALSE(screen->Create(8, 8, 9, 32));
  cIJQDrawContext* out = nullptr;
  // Not live: no device context for it.
  EXPECT_FALSE(context->CreateDrawContext(static_cast<cIJQDrawSurface*>(screen), &out));

  cIJQGraphic4Surface* target = BackBuffer(device);
  ASSERT_NE(target, nullptr);
  screen->Attach(target);
  EXPECT_TRUE(screen->IsLive());
  screen->GetPixelFormat(&format);
  EXPECT_EQ(format.code, 9);
  EXPECT_EQ(screen->GetWidth(), 64);
  EXPECT_EQ(screen->GetHeight(), 64);
  EXPECT_EQ(screen->ColorToPixel(0x12, 0x34, 0x56), 0xFF123456u);
  uint8 r, g, b;
  ASSERT_TRUE(screen->PixelToRGB(0xFF6789AB, &r, &g, &b));
  EXPECT_EQ(r, 0x67);
  EXPECT_EQ(b, 0xAB);

  // Live: the drawing context is handed out, and a fill through it shows on the back buffer.
  ASSERT_TRUE(context->CreateDrawContext(static_cast<cIJQDrawSurface*>(screen), &out));
  ASSERT_TRUE(out->SetTarget(static_cast<cIJQDrawSurface*>(screen)));
  out->SetSource(nullptr, 0, 0, 1, 1, nullptr);
  const uint32 colour = 0xFF2080E0;
  out->SetColors(0, 1, &colour);
  out->BeginDraw();
  const float rect[4] = {6, 6, 14, 10};
  out->DrawPrimitives(kPrimitiveRects, rect, 2);
  out->EndDraw();
  out->Release();
  EXPECT_EQ(Pixel(6, 6), 0x2080E0u);
  EXPECT_EQ(Pixel(13, 9), 0x2080E0u);
  EXPECT_EQ(Pixel(14, 9), 0u);

  screen->Detach();
  EXPECT_FALSE(screen->IsLive());
  EXPECT_FALSE(context->CreateDrawContext(static_cast<cIJQDrawSurface*>(screen), &out));
  static_cast<cIJQDrawContext*>(context)->ReleaseTarget();
  target->Release();
  screen->Release();
}
