#pragma once
// The render canvas's interface (service 0xC416025C, interface 0x0073283C), in slot order:
// what the window toolkit, the 2D drawing module, the fonts and the framework's cursors call
// on the screen. One query hands out one pointer, so every user reaches the same interface;
// the graphics layer's canvas implements it. Slots without an operation answer 0, false or
// nothing, so doubles override only what they use. Surfaces and pixel formats are the 2D
// drawing module's types, named here only.
#include "framework/core/JQSystemService.h"

class cIJQDrawSurface;
class cIJQString;
struct cJQPixelFormat;

struct sJQCanvasScreenMode {
  sint32 width = 0, height = 0, bitsPerPixel = 0;
};
// Width, height, bits per pixel and four further words (stored, not read by the canvas).
struct sJQCanvasDisplaySettings {
  sint32 width = 0, height = 0, bitsPerPixel = 0;
  uint32 words[4] = {0, 0, 0, 0};
};

class cIJQCanvas : public cIJQUnknown {
 public:
  // 3. A new drawing surface (one reference).
  virtual bool CreateDrawSurface(cIJQDrawSurface**) { return false; }
  // 4. The same class asked for another interface.
  virtual bool CreateSurfaceAs(uint32, void**) { return false; }
  // 5. A drawing surface of a size in the canvas's format (format flags as the 2D service's).
  virtual bool CreateSizedSurface(cIJQDrawSurface**, sint32, sint32, uint32) { return false; }
  virtual uint32 Reserved6() { return 0; }
  virtual uint32 Reserved7() { return 0; }
  // 8. The surface the window tree is drawn into (no reference added).
  virtual cIJQDrawSurface* GetTargetSurface() { return nullptr; }
  // 9. The target surface's pixel format.
  virtual void GetPixelFormat(cJQPixelFormat*) {}
  // 10. The screen's width, height and bits per pixel.
  virtual bool GetScreenMode(sJQCanvasScreenMode*) { return false; }
  // 11. Clears a 12-byte record.
  virtual void ClearRecord(void*) {}
  // 12. The device's status byte (0 while it is not ready).
  virtual uint8 GetDeviceStatus() { return 0; }
  virtual uint32 Reserved13() { return 0; }
  // 14. The window host service (no reference added), or null.
  virtual cIJQUnknown* GetWindowHost() { return nullptr; }
  virtual uint32 Reserved15() { return 0; }
  virtual uint32 Reserved16() { return 0; }
  virtual uint32 Reserved17() { return 0; }
  // 18.-20. The output window's client area validated / invalidated, and its state flag.
  virtual sint32 ValidateWindow() { return 0; }
  virtual uint32 InvalidateWindow() { return 0; }
  virtual uint32 GetWindowState() { return 0; }
  // 21. A message box over the output window.
  virtual sint32 MessageBox(const cIJQString*, const cIJQString*) { return 0; }
  virtual uint32 Reserved22() { return 0; }
  virtual uint32 Reserved23() { return 0; }
  virtual uint32 Reserved24() { return 0; }
  virtual uint32 Reserved25() { return 0; }
  // 26. Writes 1 and 1.
  virtual bool GetUnitScale(sint32*, sint32*) { return false; }
  virtual uint32 Reserved27() { return 0; }
  virtual bool Reserved28() { return false; }
  virtual uint32 Reserved29() { return 0; }
  virtual uint32 Reserved30() { return 0; }
  // 31. The cursor image and hot spot for a cursor without a Windows handle.
  virtual void SetCursorImage(cIJQUnknown*, sint32, sint32) {}
  // 32. Whether the Windows cursor is to be shown.
  virtual bool UseWindowsCursor() { return false; }
  // 33. The cursor in the output window's client coordinates.
  virtual bool GetCursorPos(sint32*, sint32*) { return false; }
  // 34.-36. Native colours of the target surface.
  virtual uint32 MakeNativeColor(uint8, uint8, uint8) { return 0; }
  virtual bool MakeNativeColorTo(uint8, uint8, uint8, uint32*) { return false; }
  virtual void SplitColor(uint32, uint8*, uint8*, uint8*) {}
  virtual void Reserved37() {}
  virtual void Reserved38() {}
  virtual void Reserved39() {}
  virtual void Reserved40() {}
  virtual void Reserved41() {}
  virtual void Reserved42() {}
  virtual void Reserved43() {}
  virtual void Reserved44() {}
  virtual void Reserved45() {}
  virtual void Reserved46() {}
  virtual void Reserved47() {}
  virtual void Reserved48() {}
  virtual uint32 Reserved49() { return 0; }
  virtual float Reserved50() { return 0.0f; }
  virtual float Reserved51() { return 0.0f; }
  virtual float Reserved52() { return 0.0f; }
  // 53. The display settings of the next Init.
  virtual void SetDisplaySettings(const sJQCanvasDisplaySettings&) {}
  virtual uint32 Reserved54() { return 0; }
  // 55. Whether Init opens a windowed device.
  virtual void SetWindowed(uint8) {}
  virtual uint32 Reserved56() { return 0; }
  virtual uint32 Reserved57() { return 0; }
  virtual uint32 Reserved58() { return 0; }
  virtual uint32 Reserved59() { return 0; }
  virtual uint32 Reserved60() { return 0; }
  virtual uint32 Reserved61() { return 0; }
  virtual uint32 Reserved62() { return 0; }
  virtual uint32 Reserved63() { return 0; }
  virtual uint32 Reserved64() { return 0; }
  virtual uint32 Reserved65() { return 0; }
  virtual uint32 Reserved66() { return 0; }
  virtual uint32 Reserved67() { return 0; }
  virtual uint32 Reserved68() { return 0; }

 protected:
  ~cIJQCanvas() = default;
};
