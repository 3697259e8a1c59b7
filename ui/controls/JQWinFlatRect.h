#pragma once
// cJQWinFlatRect: the flat rectangle (class kJQWinFlatRectClassID, script
// "JQWinFlatRect"): a panel filled with the window's fill colour and framed by
// up to four one-pixel edges of their own colours, or a raised or sunken
// bevel. Mouse messages it does not take go to its parent.
#include "ui/controls/JQWinControlsIf.h"
#include "ui/window/JQWin.h"

enum : uint8 {
  kFlatRectLeft = 0x01,
  kFlatRectTop = 0x02,
  kFlatRectRight = 0x04,
  kFlatRectBottom = 0x08,
  kFlatRectRaised = 0x10,
  kFlatRectSunken = 0x20,
  kFlatRectNoFill = 0x40,
};

class cJQWinFlatRect : public cJQWin, public cIJQWinFlatRect {
 public:
  cJQWinFlatRect() = default;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  cIJQWin* GetWindow() override { return this; }
  void SetFillColorNative(uint32 pixel) override { cJQWin::SetFillColorNative(pixel); }
  void SetFillColor(uint8 r, uint8 g, uint8 b) override { cJQWin::SetFillColor(r, g, b); }
  uint32 GetFillColorNative() override { return cJQWin::GetFillColorNative(); }
  void GetFillColor(uint8* r, uint8* g, uint8* b) override { cJQWin::GetFillColor(r, g, b); }
  void SetAllEdgeColorsNative(uint32 pixel) override;
  void SetAllEdgeColors(uint8 r, uint8 g, uint8 b) override;
  void SetEdgeColor(uint32 edge, uint8 r, uint8 g, uint8 b) override;
  bool GetEdgeColor(uint32 edge, uint8* r, uint8* g, uint8* b) override;
  void SetStyle(uint8 style) override;
  uint8 GetStyle() override { return mnStyle; }
  bool HasStyle(uint8 bits) override { return (mnStyle & bits) != 0; }
  void SetEdgeColorsNative(uint32 left, uint32 top, uint32 right, uint32 bottom) override;
  void GetEdgeColorsNative(uint32* left, uint32* top, uint32* right, uint32* bottom) override;
  bool FitToRect(const cJQRect& rect) override;
  void SetFitMode(uint8 mode) override { mnFitMode = mode; }
  uint8 GetFitMode() override { return mnFitMode; }

  bool ProcessMessage(cJQWinMessage* message) override;
  bool Draw() override;

  uint32 EdgeColor(uint32 edge) const { return edge < 4 ? mEdges[edge] : 0; }

 private:
  uint8 mnFitMode = 0;
  uint8 mnStyle = 0;
  uint32 mEdges[4] = {0, 0, 0, 0};  // left, top, right, bottom, 0xAARRGGBB
};

cIJQUnknown* JQNewWinFlatRect();

// The render canvas's split of a pixel value into r, g, b (0, 0, 0 without the
// canvas) and its pixel value of r, g, b (0 without it).
void JQWinCanvasSplit(uint32 pixel, uint8* r, uint8* g, uint8* b);
uint32 JQWinCanvasPixel(uint8 r, uint8 g, uint8 b);
