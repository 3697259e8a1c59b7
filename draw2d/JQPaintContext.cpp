#include "draw2d/JQPaintContext.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "draw2d/JQDraw2DServiceIf.h"
#include "framework/core/JQSystemService.h"

namespace {

bool Intersect(const cJQDrawRect& a, const cJQDrawRect& b, cJQDrawRect* out) { return JQIntersectRect(a, b, out); }
bool SameRect(const cJQDrawRect& a, const cJQDrawRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

cIJQUnknown* JQNewPaintContext() {
  auto* p = new (std::nothrow) cJQPaintContext();
  return p ? static_cast<cIJQPaintContext*>(p) : nullptr;
}

cJQPaintContext::~cJQPaintContext() {
  if (mpContext) {
    mpContext->ReleaseTarget();
    mpContext->Release();
  }
  if (mpTarget) mpTarget->Release();
}

bool cJQPaintContext::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != kIIDJQUnknown && iid != kIIDJQPaintContext)) return false;
  *out = static_cast<cIJQPaintContext*>(this);
  AddRef();
  return true;
}

uint32 cJQPaintContext::Release() {
  const sint32 n = --mnRefCount;
  if (n <= 0) {
    delete this;
    return 0;
  }
  return static_cast<uint32>(n);
}

void cJQPaintContext::PushState() { mStates.push_back({mfTx, mfTy, mClip}); }

void cJQPaintContext::ResetClip() {
  mClip = mBounds;
  mbClipChanged = true;
}

void cJQPaintContext::IntersectClip(const cJQDrawRect& rect) {
  auto moved = [](sint32 v, float32 t) {
    const double d = std::trunc(double(v) + t);
    return static_cast<sint32>(std::isfinite(d) ? std::clamp(d, -2147483648.0, 2147483647.0) : 0.0);
  };
  const cJQDrawRect r{moved(rect.left, mfTx), moved(rect.top, mfTy), moved(rect.right, mfTx),
                      moved(rect.bottom, mfTy)};
  Intersect(mClip, r, &mClip);
  mbClipChanged = true;
}

void cJQPaintContext::IntersectClipUntranslated(const cJQDrawRect& rect) {
  Intersect(mClip, rect, &mClip);
  mbClipChanged = true;
}

void cJQPaintContext::Translate(const cJQDrawPoint& point) {
  mfTx += float32(point.x);
  mfTy += float32(point.y);
}

void cJQPaintContext::SetTranslation(const cJQDrawPoint& point) {
  mfTx = float32(point.x);
  mfTy = float32(point.y);
}

void cJQPaintContext::PopState() {
  if (mStates.empty()) return;
  const sState s = mStates.back();
  mStates.pop_back();
  mfTx = s.tx;
  mfTy = s.ty;
  mClip = s.clip;
  mbClipChanged = true;
}

void cJQPaintContext::PushAttributes() { mAttrStack.push_back(mAttr); }

void cJQPaintContext::PopAttributes() {
  if (mAttrStack.empty()) return;
  const sAttributes a = mAttrStack.back();
  mAttrStack.pop_back();
  SetAntialias(a.antialias);
  SetModulate(a.modulate);
  SetBlendMode(a.blend);
  SetPremultiplied(a.premultiplied);
  SetLineWidth(a.width);
}

cJQDrawRect* cJQPaintContext::GetBounds(cJQDrawRect* out) {
  *out = mBounds;
  return out;
}

cJQDrawRect* cJQPaintContext::GetClip(cJQDrawRect* out) {
  *out = mClip;
  return out;
}

cJQDrawPoint* cJQPaintContext::GetTranslation(cJQDrawPoint* out) {
  auto t = [](float32 v) { return static_cast<sint32>(std::clamp(double(std::trunc(v)), -2147483648.0, 2147483647.0)); };
  *out = {t(mfTx), t(mfTy)};
  return out;
}

bool cJQPaintContext::SetTarget(cIJQUnknown* object) {
  cIJQDrawSurface* surface = nullptr;
  if (object && (!object->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&surface)) || !surface))
    return false;
  if (surface && surface == mpTarget) {
    surface->Release();
    return true;
  }
  if (!surface && !mpTarget) return true;
  if (mpContext) {
    mpContext->ReleaseTarget();
    mpContext->Release();
    mpContext = nullptr;
  }
  if (mpTarget) mpTarget->Release();
  mpTarget = surface;
  if (!surface) return true;
  mClip = *surface->GetRectRef();
  mBounds = mClip;
  mfTx = mfTy = 0;
  cJQServicePtr<cIJQDraw2DService> service(kDraw2DService, kIIDJQDraw2DService);
  cIJQDrawContext* context = nullptr;
  // Without the service or a factory for the surface no low-level context is
  // made; the operations that need one then do nothing.
  if (service && service->CreateDrawContext(surface, &context) && context) {
    if (context->SetTarget(surface)) {
      mpContext = context;
      context->SetClipRect(mClip);
      context->SetColors(0, 4, mColors);
      context->SetBlendMode(mApplied.blend);
      context->SetPremultipliedAlpha(mApplied.premultiplied);
      context->SetModulate(mApplied.modulate);
      context->SetAntialias(mApplied.antialias);
      context->SetLineWidth(mApplied.width);
      // The new context now holds the applied values; attributes set since
      // the last shape (before this target or on the previous one) still
      // differ from them and are handed over at the next shape, so the
      // changed flag stays as it is.
      cJQDrawRect scratch;
      context->SetSource(nullptr, 0, 0, 0.0f, 0.0f, &scratch);
      context->SetGradient(nullptr, 0, 0);
      context->GetTargetRect(&mBounds);
    } else {
      context->Release();
    }
  }
  mAppliedClip = mClip;
  mbClipChanged = false;
  mbTexture = mbTile = false;
  mnSuspend = 0;
  return true;
}

void cJQPaintContext::ResetAttributes() {
  SetBlendMode(0);
  SetPremultiplied(0);
  SetModulate(0);
  SetAntialias(0);
  SetLineWidth(1.0f);
  ClearTexture();
  ClearTileRect();
  ClearGradient();
}

void cJQPaintContext::SetColorAt(sint32 index, uint32 argb) {
  if (index < 0 || index > 3) return;
  mColors[index] = argb;
  if (mpContext) mpContext->SetColors(0, 4, mColors);
}

void cJQPaintContext::SetBlendMode(sint32 mode) {
  mAttr.blend = mode;
  mbAttrChanged = true;
}
void cJQPaintContext::SetPremultiplied(uint8 flag) {
  mAttr.premultiplied = flag;
  mbAttrChanged = true;
}
void cJQPaintContext::SetModulate(uint8 flag) {
  mAttr.modulate = flag;
  mbAttrChanged = true;
}
void cJQPaintContext::SetAntialias(uint8 flag) {
  mAttr.antialias = flag;
  mbAttrChanged = true;
}
void cJQPaintContext::SetLineWidth(float32 width) {
  mAttr.width = width > 0.0f ? width : 0.0f;
  mbAttrChanged = true;
}

void cJQPaintContext::ClearGradient() {
  if (mpContext) mpContext->SetGradient(nullptr, 0, 0);
}

void cJQPaintContext::SetGradient(const float32* values, float32 originX, float32 originY) {
  if (mpContext) mpContext->SetGradient(values, originX, originY);
}

void cJQPaintContext::ClearTexture() {
  if (mpContext) {
    cJQDrawRect scratch;
    mpContext->SetSource(nullptr, 0, 0, 1.0f, 1.0f, &scratch);
  }
  if (mbTexture) {
    mbTexture = false;
    mbClipChanged = true;
  }
}

bool cJQPaintContext::SetTexture(cIJQDrawSurface* surface, float32 x, float32 y, float32 scaleX, float32 scaleY) {
  const bool result = mpContext && mpContext->SetSource(surface, x + mfTx, y + mfTy, scaleX, scaleY, &mTextureRect);
  if (result || mbTexture) mbClipChanged = true;
  mbTexture = result;
  return result;
}

void cJQPaintContext::ClearTileRect() {
  if (mpContext) mpContext->ClearTileRect();
  if (mbTile) {
    mbTile = false;
    if (mbTexture) mbClipChanged = true;
  }
}

bool cJQPaintContext::SetTileRect(const cJQDrawRect& rect) {
  if (rect.right <= rect.left || rect.bottom <= rect.top) {
    ClearTileRect();
    return true;
  }
  if (mpContext) mpContext->SetTileRect(rect);
  if (!mbTile) {
    mbTile = true;
    if (mbTexture) mbClipChanged = true;
  }
  return true;
}

void cJQPaintContext::FillClip() {
  const float32 p[4] = {float32(mClip.left), float32(mClip.top), float32(mClip.right), float32(mClip.bottom)};
  DrawPrimitivesUntranslated(kPrimitiveRects, p, 2);
}

void cJQPaintContext::DrawPoint(float32 x, float32 y) {
  const float32 p[2] = {x + 0.5f, y + 0.5f};
  DrawPrimitives(kPrimitivePoints, p, 1);
}

void cJQPaintContext::DrawLine(float32 x0, float32 y0, float32 x1, float32 y1) {
  const float32 p[4] = {x0 + 0.5f, y0 + 0.5f, x1 + 0.5f, y1 + 0.5f};
  DrawPrimitives(kPrimitiveLines, p, 2);
}

void cJQPaintContext::FillRect(const cJQDrawRect& rect) {
  // An empty or reversed rectangle (right <= left or bottom <= top) covers
  // nothing. The span path would draw nothing for it, but a draw context that
  // fills rectangles itself (a device) or as quadrilaterals (anti-aliased)
  // would fill the area between the swapped edges, beside the rectangle.
  if (rect.right <= rect.left || rect.bottom <= rect.top) return;
  // Translated in double precision and clamped to a range well outside any
  // target: a rectangle reaching far past the target (beyond what the shape
  // dispatch takes as floats) still fills what it covers, and a corner past
  // 2^24 keeps its exact pixel.
  const double limit = double(kCoordLimit) / 2;
  const auto at = [limit](sint32 v, float32 t) { return float32(std::clamp(double(v) + double(t), -limit, limit)); };
  const float32 p[4] = {at(rect.left, mfTx), at(rect.top, mfTy), at(rect.right, mfTx), at(rect.bottom, mfTy)};
  DrawPrimitivesUntranslated(kPrimitiveRects, p, 2);
}

void cJQPaintContext::FillEllipse(float32 left, float32 top, float32 right, float32 bottom) {
  const float32 p[4] = {left, top, right, bottom};
  DrawPrimitives(kPrimitiveEllipses, p, 2);
}

bool cJQPaintContext::DrawImage(cIJQDrawSurface* surface, const cJQDrawRect& s, const cJQDrawRect& d) {
  // Without an image the fill below would paint the plain colour where the
  // image should be.
  if (!surface) return false;
  if (s.right <= s.left || s.bottom <= s.top || d.right <= d.left || d.bottom <= d.top) return false;
  // Sizes in double precision: a rectangle from near one end of the range
  // to near the other is wider than 32 bits hold (a wrapped size would give a
  // negative scale, which no texture takes, and the fill below would paint
  // the plain colour).
  const float32 scaleX = float32((double(d.right) - d.left) / (double(s.right) - s.left));
  const float32 scaleY = float32((double(d.bottom) - d.top) / (double(s.bottom) - s.top));
  // The texture origin is where the image's corner lands: the source
  // rectangle's corner, scaled, falls on the destination's.
  SetTexture(surface, float32(double(d.left) - double(s.left) * scaleX), float32(double(d.top) - double(s.top) * scaleY),
             scaleX, scaleY);
  ClearTileRect();
  FillRect(d);
  ClearTexture();
  return true;
}

bool cJQPaintContext::DrawImageTiled(cIJQDrawSurface* surface, const cJQDrawRect& tile, const cJQDrawRect& d,
                                     sint32 dx, sint32 dy) {
  if (!surface) return false;  // as DrawImage
  if (tile.right <= tile.left || tile.bottom <= tile.top || d.right <= d.left || d.bottom <= d.top) return false;
  SetTexture(surface, float32(d.left) + float32(dx), float32(d.top) + float32(dy), 1.0f, 1.0f);
  SetTileRect(tile);
  FillRect(d);
  ClearTileRect();
  ClearTexture();
  return true;
}

void cJQPaintContext::Flush() {
  if (mpContext) mpContext->Flush();
}

void cJQPaintContext::Suspend() {
  ++mnSuspend;
  if (mpContext) {
    mpContext->Flush();
    mpContext->EndDraw();
  }
}

void cJQPaintContext::Resume() {
  if (mnSuspend <= 0) return;
  if (--mnSuspend == 0 && mpContext) mpContext->BeginDraw();
}

bool cJQPaintContext::LockPixels(cJQPixelBuffer* out, uint8 readOnly) {
  return mpContext && mpContext->LockPixels(out, readOnly);
}

void cJQPaintContext::UnlockPixels() {
  if (mpContext) mpContext->UnlockPixels();
}

void cJQPaintContext::ApplyState() {
  if (!mpContext) return;
  if (mbAttrChanged) {
    mbAttrChanged = false;
    if (mAttr.blend != mApplied.blend) mpContext->SetBlendMode(mApplied.blend = mAttr.blend);
    if (mAttr.premultiplied != mApplied.premultiplied)
      mpContext->SetPremultipliedAlpha(mApplied.premultiplied = mAttr.premultiplied);
    if (mAttr.modulate != mApplied.modulate) mpContext->SetModulate(mApplied.modulate = mAttr.modulate);
    if (mAttr.antialias != mApplied.antialias) mpContext->SetAntialias(mApplied.antialias = mAttr.antialias);
    if (mAttr.width != mApplied.width) {
      mApplied.width = mAttr.width;
      const sint32 rounded = static_cast<sint32>(std::min(mAttr.width + 0.5f, 2147483520.0f));
      mApplied.intWidth = rounded ? rounded : 1;
      mpContext->SetLineWidth(mAttr.width);
    }
  }
  if (mbClipChanged) {
    mbClipChanged = false;
    cJQDrawRect effective = mClip;
    if (mbTexture && !mbTile) Intersect(mClip, mTextureRect, &effective);
    if (!SameRect(effective, mAppliedClip)) {
      mAppliedClip = effective;
      mpContext->SetClipRect(effective);
    }
  }
}

bool cJQPaintContext::PointsUsable(const float32* p, sint32 count) {
  if (!p) return count <= 0;
  for (sint32 i = 0; i < 2 * count; ++i) {
    if (!(std::fabs(p[i]) <= kCoordLimit)) return false;  // also false for NaN
  }
  return true;
}

sint32 cJQPaintContext::DrawPrimitives(sint32 kind, const float32* points, sint32 count) {
  if (count < 0) count = 0;
  mPoints.resize(size_t(2 * count));
  for (sint32 i = 0; i < count; ++i) {
    mPoints[size_t(2 * i)] = points[2 * i] + mfTx;
    mPoints[size_t(2 * i + 1)] = points[2 * i + 1] + mfTy;
  }
  ApplyState();
  return Dispatch(kind, mPoints.data(), count);
}

sint32 cJQPaintContext::DrawPrimitivesUntranslated(sint32 kind, const float32* points, sint32 count) {
  if (count < 0) count = 0;
  ApplyState();
  return Dispatch(kind, points, count);
}
