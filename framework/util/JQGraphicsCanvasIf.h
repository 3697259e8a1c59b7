#pragma once
// What the framework utilities use of the graphics layer's 2D canvas service (service
// 0xC416025C, interface 0x0073283C): whether the Windows cursor is to be shown, and the
// cursor image drawn by the canvas for cursors without a Windows handle. The graphics
// layer's canvas implements this interface as part of its own.
#include "framework/core/JQSystemService.h"
#include "framework/util/JQCanvasIf.h"

// The cursor slots of the canvas interface (31 SetCursorImage, 32 UseWindowsCursor).
using cIJQGraphicsCanvas = cIJQCanvas;

// The canvas service of the running framework (no reference added), or null.
inline cIJQGraphicsCanvas* JQGetGraphicsCanvasService() {
  static sJQServiceCache<cIJQGraphicsCanvas> cache;
  return JQCachedService(cache, kServiceIdGraphicsCanvas, kIIDGraphicsCanvas);
}
