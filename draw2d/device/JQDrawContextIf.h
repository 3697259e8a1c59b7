#pragma once
// The low-level draw context (the software blit engine and the graphics
// layer's device contexts implement it) and the factory that makes one for a
// surface. Operations in interface order.
#include "draw2d/device/JQDrawSurfaceIf.h"

class cIJQDrawContext : public cIJQUnknown {
 public:
  // 3. Attaches the target surface (any object answering kIIDJQDrawSurface).
  virtual bool SetTarget(cIJQUnknown* surface) = 0;
  virtual void ReleaseTarget() = 0;
  virtual bool GetTargetRect(cJQDrawRect* out) = 0;
  virtual bool SetClipRect(const cJQDrawRect& rect) = 0;
  // 7. colours[first + i] = argb[i] for i < count (indices 0 to 3).
  virtual void SetColors(uint32 first, uint32 count, const uint32* argb) = 0;
  virtual void SetBlendMode(sint32 mode) = 0;
  virtual void SetPremultipliedAlpha(uint8 flag) = 0;
  virtual void SetModulate(uint8 flag) = 0;
  virtual void SetAntialias(uint8 flag) = 0;
  virtual void SetLineWidth(float32 width) = 0;
  // 13. Twelve floats (start, x step, y step of blue, green, red, alpha) or
  // null to turn the gradient off.
  virtual void SetGradient(const float32* values, float32 originX, float32 originY) = 0;
  // 14. The source surface (or null) with its origin and scale; the
  // destination rectangle it covers goes to `out`.
  virtual bool SetSource(cIJQDrawSurface* surface, float32 originX, float32 originY, float32 scaleX, float32 scaleY,
                         cJQDrawRect* out) = 0;
  virtual void ClearTileRect() = 0;
  virtual void SetTileRect(const cJQDrawRect& rect) = 0;
  virtual void Flush() = 0;
  virtual bool EndDraw() = 0;
  virtual bool BeginDraw() = 0;
  virtual bool LockPixels(cJQPixelBuffer* out, uint8 readOnly) = 0;
  virtual void UnlockPixels() = 0;
  // 22. Points are pairs of floats; answers kPrimitiveDrawn,
  // kPrimitiveNotHandled or kPrimitiveNoAntialias.
  virtual sint32 DrawPrimitives(sint32 kind, const float32* points, sint32 count) = 0;
  virtual void DrawSpans(const cJQSpan* spans, sint32 count) = 0;

 protected:
  ~cIJQDrawContext() = default;
};

// Makes draw contexts; registered with the 2D surface service.
class cIJQDrawContextFactory {
 public:
  virtual uint32 AddRef() = 0;
  virtual uint32 Release() = 0;
  // A new context with one reference, not yet attached to the surface.
  virtual bool CreateDrawContext(cIJQUnknown* surface, cIJQDrawContext** out) = 0;

 protected:
  ~cIJQDrawContextFactory() = default;
};
