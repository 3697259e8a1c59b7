#pragma once
// What the 2D drawing module uses of the graphics layer's canvas service
// (service kServiceIdGraphicsCanvas): the canvas answers kIIDGraphicsCanvas
// with these operations. The graphics layer implements it; tests use a fake.
#include "draw2d/device/JQDrawSurfaceIf.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQCanvasIf.h"

// An optional display query: the first of five words goes out as 0x40 and
// comes back with a bit depth in its low six bits.
constexpr uint32 kIIDJQDisplayQuery = 0xC47B747C;

// The 2D module's slots of the canvas interface: 3 CreateDrawSurface, 9 GetPixelFormat,
// 36 SplitColor.
using cIJQDraw2DCanvas = cIJQCanvas;

class cIJQDisplayQuery : public cIJQUnknown {
 public:
  virtual bool QueryDisplay(uint32 record[5]) = 0;

 protected:
  ~cIJQDisplayQuery() = default;
};
