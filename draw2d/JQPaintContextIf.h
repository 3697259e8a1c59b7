/*
 * Callers set a target, then state, then draw. Position and clip are saved on one stack and
 * drawing attributes on another, so each needs its own push and pop. Clip and attribute changes
 * wait in the painter until the next shape, while colours and gradients go straight to the
 * low-level context.
 */
#pragma once
// The paint context (the stateful painter windows, controls, the text
// renderer and the canvas draw through) and the draw target that wraps a
// surface together with its paint context. Operations in interface order.
#include "draw2d/device/JQDrawContextIf.h"

class cIJQPaintContext : public cIJQUnknown {
 public:
  virtual void PushState() = 0;
  virtual void ResetClip() = 0;
  // The rectangle is moved by the current translation first: with x translation 10, a left edge of
  // 5 clips at 15. The clip can only shrink here; ResetClip or PopState widens it.
  virtual void IntersectClip(const cJQDrawRect& rect) = 0;
  virtual void IntersectClipUntranslated(const cJQDrawRect& rect) = 0;
  virtual void Translate(const cJQDrawPoint& point) = 0;
  virtual void SetTranslation(const cJQDrawPoint& point) = 0;
  virtual void PopState() = 0;
  // Colours, gradient, texture and tile rectangle are not saved.
  virtual void PushAttributes() = 0;
  virtual void PopAttributes() = 0;
  virtual cJQDrawRect* GetBounds(cJQDrawRect* out) = 0;
  virtual cJQDrawRect* GetClip(cJQDrawRect* out) = 0;
  virtual cJQDrawPoint* GetTranslation(cJQDrawPoint* out) = 0;
  virtual sint32 GetStateDepth() = 0;
  virtual bool HasTarget() = 0;
  // A new surface resets clip, translation and suspend count but keeps both stacks. True does not
  // promise a low-level context, so GetDrawContext may still be null.
  virtual bool SetTarget(cIJQUnknown* surface) = 0;
  // 18. No reference added.
  virtual cIJQDrawContext* GetDrawContext() = 0;
  virtual void ResetAttributes() = 0;
  virtual void SetColorAt(sint32 index, uint32 argb) = 0;
  virtual void SetColor(uint32 argb) = 0;
  virtual void SetBlendMode(sint32 mode) = 0;
  virtual void SetPremultiplied(uint8 flag) = 0;
  virtual void SetModulate(uint8 flag) = 0;
  virtual void SetAntialias(uint8 flag) = 0;
  virtual void SetLineWidth(float32 width) = 0;
  virtual void ClearGradient() = 0;
  virtual void SetGradient(const float32* values, float32 originX, float32 originY) = 0;
  virtual void ClearTexture() = 0;
  // The translation is added at the time of the call, so later moves leave the texture where it
  // is.
  virtual bool SetTexture(cIJQDrawSurface* surface, float32 x, float32 y, float32 scaleX, float32 scaleY) = 0;
  virtual void ClearTileRect() = 0;
  virtual bool SetTileRect(const cJQDrawRect& rect) = 0;
  virtual void FillClip() = 0;
  virtual void DrawPoint(float32 x, float32 y) = 0;
  virtual void DrawLine(float32 x0, float32 y0, float32 x1, float32 y1) = 0;
  virtual void FillRect(const cJQDrawRect& rect) = 0;
  // 37., 38. Both places fill the ellipse.
  virtual void FillEllipse(float32 left, float32 top, float32 right, float32 bottom) = 0;
  virtual void FillEllipseSecond(float32 left, float32 top, float32 right, float32 bottom) = 0;
  // Source 10..20 onto 100..140 gives scale 4 and texture origin 100 - 10 * 4 = 60. Any texture
  // and tile rectangle set before are cleared.
  virtual bool DrawImage(cIJQDrawSurface* surface, const cJQDrawRect& sourceRect, const cJQDrawRect& destRect) = 0;
  virtual bool DrawImageTiled(cIJQDrawSurface* surface, const cJQDrawRect& tileRect, const cJQDrawRect& destRect,
                              sint32 dx, sint32 dy) = 0;
  virtual void Flush() = 0;
  virtual bool IsSuspended() = 0;
  // Calls nest: drawing begins again only at the Resume that brings the count to zero.
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
  // The count is in points, so one rectangle passes 2.
  virtual sint32 DrawPrimitives(sint32 kind, const float32* points, sint32 count) = 0;
  virtual sint32 DrawPrimitivesUntranslated(sint32 kind, const float32* points, sint32 count) = 0;
  virtual bool LockPixels(cJQPixelBuffer* out, uint8 readOnly) = 0;
  virtual void UnlockPixels() = 0;

 protected:
  ~cIJQPaintContext() = default;
};

class cIJQDrawTarget : public cIJQUnknown {
 public:
  // 3. The target's own surface interface; no reference added.
  virtual cIJQDrawSurface* GetSurface() = 0;
  virtual cIJQPaintContext* GetPaintContext() = 0;
  virtual cIJQPaintContext* BeginDraw() = 0;
  virtual void EndDraw() = 0;
  virtual bool Attach(cIJQPaintContext* paintContext, cIJQDrawSurface* surface) = 0;
  virtual void RefreshTarget() = 0;
  virtual void SetColorFromKey(cIJQDrawSurface* surface) = 0;

 protected:
  // Protected, so holders cannot delete through the interface and must use Release.
  ~cIJQDrawTarget() = default;
};
