#pragma once
// An off-screen drawing surface of a control (the ticker's line, the debug
// display's bars): a plain 32-bit memory surface that the control draws into
// directly and blits into its window. Null when a side is below 1 or the
// pixels cannot be had. The caller owns the reference.
#include "draw2d/JQDrawSurface.h"
#include "draw2d/device/JQDraw2DTypes.h"
#include "draw2d/device/JQDrawSurfaceIf.h"

inline cIJQDrawSurface* JQWinMakeOffscreen(sint32 width, sint32 height) {
  if (width < 1 || height < 1) return nullptr;
  cIJQUnknown* object = JQNewDrawSurface();
  cIJQDrawSurface* surface = nullptr;
  if (!object || !object->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&surface)) || !surface) {
    if (object) object->Release();
    return nullptr;
  }
  if (!surface->Create(width, height, kPixelFormatA8R8G8B8, 32) || !surface->GetBits()) {
    surface->Release();
    return nullptr;
  }
  return surface;
}

// A native colour of a window (its target's pixel) as a pixel of the surface.
inline uint32 JQWinOffscreenPixel(cIJQDrawSurface* surface, uint32 argb) {
  return surface ? surface->ColorToPixel(uint8(argb >> 16), uint8(argb >> 8), uint8(argb)) : argb;
}
