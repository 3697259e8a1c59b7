#pragma once
// An off-screen drawing surface of a control (the ticker's line, the debug
// display's bars): made by the 2D surface service, else handed out empty by
// the render canvas and given pixels here. Null when neither can make one or
// a side is below 1. The caller owns the reference.
#include "draw2d/JQDraw2DServiceIf.h"
#include "draw2d/device/JQDraw2DTypes.h"
#include "draw2d/device/JQDrawSurfaceIf.h"
#include "framework/util/JQGraphicsCanvasIf.h"

inline cIJQDrawSurface* JQWinMakeOffscreen(sint32 width, sint32 height, sint32 format = kPixelFormatAny) {
  if (width < 1 || height < 1) return nullptr;
  cJQServicePtr<cIJQDraw2DService> service(kDraw2DService, kIIDJQDraw2DService);
  cIJQDrawSurface* surface = nullptr;
  if (service) {
    if (!service->CreateSurface(&surface, width, height, format)) surface = nullptr;
    return surface;
  }
  cIJQGraphicsCanvas* canvas = JQGetGraphicsCanvasService();
  if (!canvas || !canvas->CreateDrawSurface(&surface) || !surface) return nullptr;
  if (!surface->Create(width, height, format, cJQPixelFormat::GetBitsPerPixel(format))) {
    surface->Release();
    return nullptr;
  }
  return surface;
}
