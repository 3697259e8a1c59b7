#pragma once
// What the 2D drawing module uses of the graphics layer's canvas service
// (service kServiceIdGraphicsCanvas): the canvas answers kIIDGraphicsCanvas
// with these operations. The graphics layer implements it; tests use a fake.
#include "draw2d/device/JQDrawSurfaceIf.h"
#include "framework/core/JQSystemService.h"

// An optional display query: the first of five words goes out as 0x40 and
// comes back with a bit depth in its low six bits.
constexpr uint32 kIIDJQDisplayQuery = 0xC47B747C;

class cIJQDraw2DCanvas : public cIJQUnknown {
 public:
  // A new drawing surface (class kCLSIDJQDrawSurface) with one reference.
  virtual bool CreateDrawSurface(cIJQDrawSurface** out) = 0;
  // The display's current pixel format.
  virtual void GetPixelFormat(cJQPixelFormat* out) = 0;
  // Splits a native colour of the display format into its bytes.
  virtual void SplitColor(uint32 native, uint8* r, uint8* g, uint8* b) = 0;

 protected:
  ~cIJQDraw2DCanvas() = default;
};

class cIJQDisplayQuery : public cIJQUnknown {
 public:
  virtual bool QueryDisplay(uint32 record[5]) = 0;

 protected:
  ~cIJQDisplayQuery() = default;
};
