/*
 * Links the window toolkit to the Direct3D screen, keeping one screen surface and one draw target
 * in step with the device's render target. Init registers the text renderer, subscribes to device
 * events and, when a width was set, runs CreateDevice; afterwards HandleEvent attaches or detaches
 * the screen surface as devices come and go. Display settings are read inside Init, so they must
 * be set before it runs. Colour and format questions go through GetTargetSurface, while window
 * calls look the output window up afresh. Shutdown undoes what Init registered and drops the draw
 * target.
 */
#include "graphics/canvas/JQGraphic4Canvas.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "draw2d/JQDraw2DServiceIf.h"
#include "draw2d/JQDrawSurface.h"
#include "draw2d/JQDrawTarget.h"
#include "draw2d/JQPaintContext.h"
#include "draw2d/JQTextRenderer.h"
#include "fonts/JQFontManagerIf.h"
#include "fonts/JQGlyphRendererIf.h"
#include "framework/core/JQAttributeInfo.h"
#include "framework/core/JQConnectionRegistry.h"
#include "framework/core/JQString.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/canvas/JQGraphic4CanvasSurface.h"
#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "platform/win/JQWinMessageBox.h"
#include "platform/win/JQWinMessages.h"
#include "platform/win/JQWinMonitor.h"

namespace {

// Looks the window up on each call, so callers must expect null while the service is not
// registered. The pointer carries no reference for the caller, who must not release it.
cJQGraphic4OutputWindow* OutputWindow() {
  cJQServicePtr<cIJQSystemService> service(kJQGraphic4OutputWindowService, kIIDJQSystemService);
  return service ? static_cast<cJQGraphic4OutputWindow*>(service.get()) : nullptr;
}

}  // namespace

// The screen surface lives as long as the canvas, so the other methods use mpScreen without a null
// check. It stands for nothing until AttachScreen gives it a render target.
cJQGraphic4Canvas::cJQGraphic4Canvas() {
  mpScreen = new cJQGraphic4CanvasSurface();
  mpScreen->AddRef();
}

cJQGraphic4Canvas::~cJQGraphic4Canvas() {
  // Shutdown sets mpSystem and mpTarget to null, so after a normal stop these steps do nothing.
  // They matter when the canvas goes away without Shutdown, as the system would otherwise still
  // send events to a deleted object.
  if (mpSystem) {
    mpSystem->Disconnect(kMsgCurrentDeviceEvent, this, kMsgCurrentDeviceEvent);
    mpSystem->Release();
  }
  if (mpTarget) mpTarget->Release();
  mpScreen->Release();
}

bool cJQGraphic4Canvas::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDGraphicsCanvas) {
    *out = static_cast<cIJQCanvas*>(this);
  } else if (iid == kIIDJQSystemService) {
    *out = static_cast<cIJQSystemService*>(this);
  } else {
    // Ids not handled here go to the base class, which does its own reference counting. That is
    // why this path returns before the AddRef below.
    return cJQAttributeObject::QueryInterface(iid, out);
  }
  AddRef();
  return true;
}

bool cJQGraphic4Canvas::Init() {
  // 1. The 2D module's text renderer draws the fonts' glyphs.
  {
    cJQServicePtr<cIJQFontManager> fonts(kServiceIdFontManager, kIIDFontManager);
    cIJQUnknown* object = JQNewTextRenderer();
    cIJQGlyphRenderer* renderer = nullptr;
    if (object) {
      // The new object is held while it is queried. After the Release, the reference obtained by
      // QueryInterface is the one that keeps the renderer alive until it has been handed over.
      object->AddRef();
      if (!object->QueryInterface(kIIDJQGlyphRenderer, reinterpret_cast<void**>(&renderer))) renderer = nullptr;
      object->Release();
    }
    if (fonts && renderer) fonts->SetGlyphRenderer(renderer);
    if (renderer) renderer->Release();
  }
  // 2. Device changes attach and detach the screen surface.
  if (!mpSystem) {
    // mpSystem is set only when Connect succeeds, so a non-null pointer also means that a
    // Disconnect is owed. A second Init with the listener in place skips this whole step.
    if (cJQGraphic4System* system = JQGraphic4GetCurrentSystem()) {
      if (system->Connect(kMsgCurrentDeviceEvent, this, kMsgCurrentDeviceEvent)) {
        mpSystem = system;
        mpSystem->AddRef();
      }
      // A device that was ready before the listener was connected sends no new event for it, so
      // the screen is attached directly here.
      if (cJQGraphic4Device* device = system->GetActiveDevice(); device && device->IsReady()) AttachScreen();
    }
  }
  // 3. Without a width the device is made by others.
  if (mSettings.width == 0) return true;
  return CreateDevice();
}

bool cJQGraphic4Canvas::CreateDevice() {
  // The window gets its size before the device is created. Centring needs the monitor of an active
  // device, so it is skipped when there is none yet.
  if (cJQGraphic4OutputWindow* window = OutputWindow()) {
    window->SetTitle("JQGraphic4 App");
    window->SetClientSize(mSettings.width, mSettings.height);
    if (cJQGraphic4Device* device = GetActiveGraphicsDevice()) window->CenterOnMonitor(device->GetMonitorInfo());
    window->SetStyle(15);
  }
  cJQGraphic4DX9Driver* driver = GetActiveDeviceDriver();
  if (!driver) return false;
  // Negative settings are raised to 0 before the unsigned conversion; -1 would otherwise turn into
  // 4294967295 bits.
  const uint32 bits = uint32(std::max(mSettings.bitsPerPixel, 0));
  // Windowed mode is only a first attempt. When no colour format fits or the switch fails, control
  // falls through to the full-screen path below.
  if (mnWindowed) {
    cIJQGraphic4PixelFormat* desktop = GetPixelFormatTable()->GetUnknown();
    cIJQGraphic4PixelFormat* colour =
        SelectColorFormat(driver->EnumFormats(kResourceKindBackBuffer, desktop, kIIDJQGraphic4PixelFormatRGB), bits, 0);
    if (colour && SwitchGraphicsDeviceWindowed(-1, colour, nullptr, 1, 0, 0, 0)) return true;
  }
  // Full screen: the display format, a back-buffer format for it and a display mode.
  cIJQGraphic4PixelFormat* display = SelectColorFormat(driver->EnumDisplayFormats(), bits, 0);
  // Each later choice depends on the display format: the back-buffer formats, the depth formats
  // and the display modes are all listed for it. Without one there is nothing to continue with.
  if (!display) return false;
  cIJQGraphic4PixelFormat* colour =
      SelectColorFormat(driver->EnumFormats(kResourceKindBackBuffer, display, kIIDJQGraphic4PixelFormatRGB), bits, 0);
  // The second format is the depth-stencil surface's: chosen among the depth formats.
  cIJQGraphic4PixelFormat* depth = SelectDepthStencilFormat(
      driver->EnumDepthStencilFormats(kResourceKindDepthStencilSurface, display, colour ? colour : display), 16, 0,
      false);
  if (!colour || !depth) return false;
  cJQGraphic4DisplayMode mode;
  // A mode has to be found for the chosen display format, and failure ends the creation here,
  // before any switch of the device is tried.
  if (!SelectDisplayMode(&mode, driver->EnumDisplayModes(display), uint32(std::max(mSettings.width, 0)),
                         uint32(std::max(mSettings.height, 0)), 16, 32, 0, 1000))
    return false;
  return SwitchGraphicsDevice(-1, mode, colour, depth, 1, 0, 0, 0);
}

bool cJQGraphic4Canvas::Shutdown() {
  // The screen lets go of the render target first, then the draw target made on top of it is
  // released. The font manager loses its glyph renderer before the listener goes. Clearing the
  // pointers makes a second Shutdown, or the destructor after it, harmless.
  mpScreen->Detach();
  if (mpTarget) {
    mpTarget->Release();
    mpTarget = nullptr;
  }
  cJQServicePtr<cIJQFontManager> fonts(kServiceIdFontManager, kIIDFontManager);
  if (fonts) fonts->SetGlyphRenderer(nullptr);
  if (mpSystem) {
    mpSystem->Disconnect(kMsgCurrentDeviceEvent, this, kMsgCurrentDeviceEvent);
    mpSystem->Release();
    mpSystem = nullptr;
  }
  return true;
}

void cJQGraphic4Canvas::HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) {
  cJQAttributeObject::HandleEvent(eventId, p1, p2, sender);
  // The type id is checked before the cast, because the payload is read as device event data and
  // p2 could hold another kind of value.
  if (eventId != kMsgCurrentDeviceEvent || !p2 || p2->GetTypeId() != kTypeIdDeviceEventData) return;
  const sint32 kind = static_cast<cJQGraphic4DeviceEventData*>(p2)->data.kind;
  if (kind == 0 || kind == 3) {
    mpScreen->Detach();
  } else if (kind == 1) {
    AttachScreen();
  }
}

void cJQGraphic4Canvas::AttachScreen() {
  cJQGraphic4Device* device = GetActiveGraphicsDevice();
  cIJQGraphic4Surface* target = device ? device->GetRenderTargetSurface(0) : nullptr;
  // Without an active device or a render target the previous state is left as it is. Both Init and
  // a device event can lead here.
  if (!target) return;
  mpScreen->Attach(target);
  // The draw target is made once and kept across devices. On a later device only the surface
  // beneath it has changed, so a refresh is enough.
  if (mpTarget) {
    mpTarget->RefreshTarget();
    return;
  }
  cIJQUnknown* targetObject = JQNewDrawTarget();
  cIJQUnknown* paintObject = JQNewPaintContext();
  cIJQDrawTarget* drawTarget = nullptr;
  cIJQPaintContext* paint = nullptr;
  // Both objects are held during the queries and let go at the end. If either query fails, the
  // releases below drop whatever was obtained, mpTarget stays null and the next attach tries
  // again.
  if (targetObject) targetObject->AddRef();
  if (paintObject) paintObject->AddRef();
  if (targetObject && paintObject &&
      targetObject->QueryInterface(kIIDJQDrawTarget, reinterpret_cast<void**>(&drawTarget)) &&
      paintObject->QueryInterface(kIIDJQPaintContext, reinterpret_cast<void**>(&paint))) {
    paint->SetTarget(static_cast<cIJQDrawSurface*>(mpScreen));
    paint->SetBlendMode(1);
    paint->SetModulate(1);
    drawTarget->Attach(paint, mpScreen);
    // The reference from QueryInterface moves to mpTarget. Setting the local to null keeps the
    // clean-up below from releasing it.
    mpTarget = drawTarget;
    drawTarget = nullptr;
  }
  if (drawTarget) drawTarget->Release();
  if (paint) paint->Release();
  if (targetObject) targetObject->Release();
  if (paintObject) paintObject->Release();
}

bool cJQGraphic4Canvas::CreateDrawSurface(cIJQDrawSurface** out) {
  return CreateSurfaceAs(kIIDJQDrawSurface, reinterpret_cast<void**>(out));
}

bool cJQGraphic4Canvas::CreateSurfaceAs(uint32 iid, void** out) {
  if (!out) return false;
  cIJQUnknown* object = JQNewDrawSurface();
  if (!object) return false;
  // The temporary reference keeps the surface alive through the query. On success the caller is
  // left with the reference that QueryInterface added and must release it.
  object->AddRef();
  const bool ok = object->QueryInterface(iid, out);
  object->Release();
  return ok;
}

bool cJQGraphic4Canvas::CreateSizedSurface(cIJQDrawSurface** out, sint32 width, sint32 height, uint32 formatFlags) {
  cJQServicePtr<cIJQDraw2DService> service(kDraw2DService, kIIDJQDraw2DService);
  if (!service || !out) return false;
  // With formatFlags 0 the new surface takes the format code of the current target, so that it
  // matches what the window tree is drawn into. Any other value is passed on as the format code
  // itself.
  cJQPixelFormat format;
  GetPixelFormat(&format);
  return service->CreateSurface(out, width, height, formatFlags ? sint32(formatFlags) : format.code);
}

cIJQDrawSurface* cJQGraphic4Canvas::GetTargetSurface() {
  // The draw target's surface comes first, and the screen surface answers until a draw target
  // exists. The result is borrowed: no reference is added for the caller.
  if (mpTarget) return mpTarget->GetSurface();
  return mpScreen;
}

void cJQGraphic4Canvas::GetPixelFormat(cJQPixelFormat* out) {
  if (cIJQDrawSurface* target = GetTargetSurface(); target && out) target->GetPixelFormat(out);
}

bool cJQGraphic4Canvas::GetScreenMode(sJQCanvasScreenMode* out) {
  if (!out) return false;
  cJQGraphic4System* system = JQGraphic4GetCurrentSystem();
  // The device's display mode is preferred, since it can differ from the desktop in full screen.
  // Without an adapter or a driver the desktop is measured instead, so any non-null out gets
  // filled in.
  if (system && system->GetAdapterCount() > 0) {
    if (cJQGraphic4DX9Driver* driver = GetActiveDeviceDriver()) {
      cJQGraphic4DisplayMode mode;
      driver->GetDisplayMode(&mode);
      out->width = sint32(mode.width);
      out->height = sint32(mode.height);
      out->bitsPerPixel = mode.format ? sint32(mode.format->GetBitsPerPixel()) : 0;
      return true;
    }
  }
  // The desktop: the primary monitor and the screen's planes x bits per pixel.
  nJQWin::MONITORINFO info{};
  // Windows requires cbSize to be set before the call. The structure starts zeroed, so a failed
  // call gives a size of 0 x 0 rather than garbage.
  info.cbSize = sizeof(info);
  nJQWin::GetMonitorInfoA(nJQWin::MonitorFromPoint({0, 0}, nJQWin::MONITOR_DEFAULTTOPRIMARY), &info);
  // The monitor rectangle is given by its edges, so the size is a difference: left 0 and right
  // 1920 give 1920.
  out->width = info.rcMonitor.right - info.rcMonitor.left;
  out->height = info.rcMonitor.bottom - info.rcMonitor.top;
  nJQWin::HDC dc = nJQWin::CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  // One plane of 32 bits gives 1 x 32 = 32. Without a device context the depth is reported as 0.
  out->bitsPerPixel = dc ? nJQWin::GetDeviceCaps(dc, 14 /* PLANES */) * nJQWin::GetDeviceCaps(dc, nJQWin::BITSPIXEL) : 0;
  if (dc) nJQWin::DeleteDC(dc);
  return true;
}

void cJQGraphic4Canvas::ClearRecord(void* record) {
  // Exactly 12 bytes are cleared, so the caller's record must be at least that large.
  if (record) std::memset(record, 0, 12);
}

uint8 cJQGraphic4Canvas::GetDeviceStatus() {
  cJQGraphic4Device* device = GetActiveGraphicsDevice();
  return device && device->IsReady() ? 1 : 0;
}

cIJQUnknown* cJQGraphic4Canvas::GetWindowHost() {
  // The framework keeps the service alive; the lookup's reference is not kept.
  cJQServicePtr<cIJQUnknown> host(kJQGraphic4WindowHostService, kIIDJQGraphic4WindowHost);
  return host.get();
}

sint32 cJQGraphic4Canvas::ValidateWindow() {
  // A null rectangle covers the whole client area, so pending repaints of the window are dropped.
  if (cJQGraphic4OutputWindow* window = OutputWindow()) nJQWin::ValidateRect(window->GetWindowHandle(), nullptr);
  return 1;
}

uint32 cJQGraphic4Canvas::InvalidateWindow() {
  cJQGraphic4OutputWindow* window = OutputWindow();
  if (!window) return 0;
  // The whole client area is marked for repainting without erasing its background. The result is
  // the window's active state, not the success of the call, and is 0 when there is no window.
  nJQWin::InvalidateRect(window->GetWindowHandle(), nullptr, nJQWin::FALSE);
  return GetWindowState();
}

uint32 cJQGraphic4Canvas::GetWindowState() {
  cJQGraphic4OutputWindow* window = OutputWindow();
  return window && window->IsActive() ? 1 : 0;
}

sint32 cJQGraphic4Canvas::MessageBox(const cIJQString* text, const cIJQString* caption) {
  cJQGraphic4OutputWindow* window = OutputWindow();
  // Pending repaints are dropped before the modal box opens, and the whole window is invalidated
  // once it closes, so that the area the box covered is drawn again. Null strings are shown as
  // empty ones.
  ValidateWindow();
  const sint32 result = nJQWin::MessageBoxA(window ? window->GetWindowHandle() : nullptr, text ? text->ToChar() : "",
                                            caption ? caption->ToChar() : "", nJQWin::MB_TOPMOST);
  InvalidateWindow();
  return result;
}

bool cJQGraphic4Canvas::GetUnitScale(sint32* a, sint32* b) {
  if (a) *a = 1;
  if (b) *b = 1;
  return true;
}

bool cJQGraphic4Canvas::GetCursorPos(sint32* x, sint32* y) {
  // The point is in client coordinates when there is an output window, otherwise in screen
  // coordinates. A point outside the client area is not clamped and can be negative.
  nJQWin::POINT p{0, 0};
  nJQWin::GetCursorPos(&p);
  if (cJQGraphic4OutputWindow* window = OutputWindow()) nJQWin::ScreenToClient(window->GetWindowHandle(), &p);
  if (x) *x = p.x;
  if (y) *y = p.y;
  return true;
}

uint32 cJQGraphic4Canvas::MakeNativeColor(uint8 r, uint8 g, uint8 b) {
  cIJQDrawSurface* target = GetTargetSurface();
  // The target surface decides the pixel layout, so a native colour is only meaningful for the
  // target that was current when it was made. Without a target the result is 0.
  return target ? target->ColorToPixel(r, g, b) : 0;
}

bool cJQGraphic4Canvas::MakeNativeColorTo(uint8 r, uint8 g, uint8 b, uint32* out) {
  if (out) *out = MakeNativeColor(r, g, b);
  return true;
}

void cJQGraphic4Canvas::SplitColor(uint32 native, uint8* r, uint8* g, uint8* b) {
  // Local bytes let callers pass null for channels they don't need, and leave black when there is
  // no target to ask.
  uint8 rr = 0, gg = 0, bb = 0;
  if (cIJQDrawSurface* target = GetTargetSurface()) target->PixelToRGB(native, &rr, &gg, &bb);
  if (r) *r = rr;
  if (g) *g = gg;
  if (b) *b = bb;
}

cIJQUnknown* JQNewGraphic4Canvas() {
  auto* canvas = new (std::nothrow) cJQGraphic4Canvas();
  // A failed allocation of the canvas gives null. The cast picks one of the class's several
  // interface bases as the way to cIJQUnknown.
  return canvas ? static_cast<cIJQSystemService*>(canvas) : nullptr;
}
