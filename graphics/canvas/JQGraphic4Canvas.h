#pragma once
// The render canvas service (0xC416025C): the window toolkit's view of the screen on the
// Direct3D device. At start it hands the 2D text renderer to the font manager, listens for
// "CurrentDeviceEvent" and, when display settings were given, opens the output window and
// creates the device. Its screen surface stands for the device's back buffer while a device
// exists; the window tree is drawn into it through the draw target made on the first device.
// It answers the toolkit's questions about the screen and makes drawing surfaces.
#include "framework/core/JQAttributeObject.h"
#include "framework/util/JQCanvasIf.h"
#include "graphics/canvas/JQGraphic4WindowHost.h"

class cJQGraphic4CanvasSurface;
class cIJQDrawTarget;

constexpr uint32 kServiceIdJQGraphic4Canvas = 0xC416025C;
constexpr sint32 kJQGraphic4CanvasPriority = 1499998;

class cJQGraphic4Canvas final : public cJQAttributeObject, public cIJQCanvas, public cIJQSystemService {
 public:
  cJQGraphic4Canvas();
  ~cJQGraphic4Canvas() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQAttributeObject::AddRef(); }
  uint32 Release() override { return cJQAttributeObject::Release(); }
  // "CurrentDeviceEvent" 1 attaches the screen surface to render target 0 (and makes or
  // refreshes the draw target); 0 and 3 detach it.
  void HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override;

  // Service part.
  uint32 GetServiceId() override { return mnServiceId; }
  void SetServiceId(uint32 id) override { mnServiceId = id; }
  sint32 GetPriority() override { return kJQGraphic4CanvasPriority; }
  bool IsRunning() override { return mbRunning; }
  void SetRunning(bool running) override { mbRunning = running; }
  bool Start() override { return Init(); }
  bool Stop() override { return Shutdown(); }
  bool Tick(uint32) override { return true; }
  bool Idle(uint32) override { return true; }
  sint32 GetTickPriority() override { return kJQGraphic4CanvasPriority; }

  // The text renderer to the font manager, the device listener, then (with a width in the
  // display settings) the output window and the device: windowed when asked and possible,
  // else full screen. False when no full-screen format or mode exists or its device fails.
  bool Init();
  bool Shutdown();

  // Canvas interface.
  bool CreateDrawSurface(cIJQDrawSurface** out) override;
  bool CreateSurfaceAs(uint32 iid, void** out) override;
  bool CreateSizedSurface(cIJQDrawSurface** out, sint32 width, sint32 height, uint32 formatFlags) override;
  cIJQDrawSurface* GetTargetSurface() override;
  void GetPixelFormat(cJQPixelFormat* out) override;
  bool GetScreenMode(sJQCanvasScreenMode* out) override;
  void ClearRecord(void* record) override;
  uint8 GetDeviceStatus() override;
  cIJQUnknown* GetWindowHost() override;
  sint32 ValidateWindow() override;
  uint32 InvalidateWindow() override;
  uint32 GetWindowState() override;
  sint32 MessageBox(const cIJQString* text, const cIJQString* caption) override;
  bool GetUnitScale(sint32* a, sint32* b) override;
  bool Reserved28() override { return true; }
  // No canvas cursor is drawn: the Windows cursor is always shown.
  void SetCursorImage(cIJQUnknown*, sint32, sint32) override {}
  bool UseWindowsCursor() override { return true; }
  bool GetCursorPos(sint32* x, sint32* y) override;
  uint32 MakeNativeColor(uint8 r, uint8 g, uint8 b) override;
  bool MakeNativeColorTo(uint8 r, uint8 g, uint8 b, uint32* out) override;
  void SplitColor(uint32 native, uint8* r, uint8* g, uint8* b) override;
  float Reserved50() override { return 60.0f; }
  float Reserved51() override { return 60.0f; }
  float Reserved52() override { return 60.0f; }
  void SetDisplaySettings(const sJQCanvasDisplaySettings& settings) override { mSettings = settings; }
  void SetWindowed(uint8 windowed) override { mnWindowed = windowed; }

  cJQGraphic4CanvasSurface* GetScreenSurface() const { return mpScreen; }
  cIJQDrawTarget* GetDrawTarget() const { return mpTarget; }

 private:
  void AttachScreen();
  bool CreateDevice();

  uint32 mnServiceId = kServiceIdJQGraphic4Canvas;
  bool mbRunning = false;
  cJQGraphic4CanvasSurface* mpScreen = nullptr;  // referenced
  cIJQDrawTarget* mpTarget = nullptr;            // referenced
  sJQCanvasDisplaySettings mSettings;
  uint8 mnWindowed = 0;
  cJQAttributeObject* mpSystem = nullptr;  // the graphics system listened to (referenced)
};

// Class factory of the canvas (count 0).
cIJQUnknown* JQNewGraphic4Canvas();
