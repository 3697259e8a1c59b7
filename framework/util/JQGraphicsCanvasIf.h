#pragma once
// What the framework utilities use of the graphics layer's 2D canvas service (service
// 0xC416025C, interface 0x0073283C): whether the Windows cursor is to be shown, and the
// cursor image drawn by the canvas for cursors without a Windows handle. The graphics
// layer's canvas implements this interface as part of its own.
#include "framework/core/JQSystemService.h"

class cIJQGraphicsCanvas : public cIJQUnknown {
 public:
  // The cursor image and hot spot for a cursor without a Windows handle.
  virtual void SetCursorImage(cIJQUnknown* image, sint32 hotSpotX, sint32 hotSpotY) = 0;
  // Whether the Windows cursor is to be shown (the canvas answers true).
  virtual bool UseWindowsCursor() = 0;

 protected:
  ~cIJQGraphicsCanvas() = default;
};

// The canvas service of the running framework (no reference added), or null.
inline cIJQGraphicsCanvas* JQGetGraphicsCanvasService() {
  static sJQServiceCache<cIJQGraphicsCanvas> cache;
  return JQCachedService(cache, kServiceIdGraphicsCanvas, kIIDGraphicsCanvas);
}
