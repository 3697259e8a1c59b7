/*
 * Draws pixel spans and antialiased polygons into one target surface. SetTarget locks the surface
 * and picks a span blitter for its format; colours, gradient, source, tile and clip are state that
 * the drawing calls read. DrawSpans cuts the spans and hands them to the blitter as a solid fill,
 * a gradient, or an unscaled, scaled or tiled source, while FillPolygonAA counts samples and
 * writes pixels through the surface. Drawing needs a held lock, whose strength UpdateLock derives
 * from a drawing level and a pixel level.
 */
#include "draw2d/blit/JQBlitEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "draw2d/raster/JQSpanRows.h"

namespace {

// Level 1 reads and level 2 writes. Level 0 means no lock and must not get here, so callers test
// for it first.
constexpr uint32 LockFlags(sint32 level) { return level == 1 ? kBlitLockRead : kBlitLockWrite; }

// Nearest integer (ties to even) of a double, saturated to the range.
sint64 RoundSat(double v, double limit) {
  // std::clamp passes a NaN through, and casting one to an integer is undefined. Ties go to even
  // under the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
  if (std::isnan(v)) return 0;
  return static_cast<sint64>(std::nearbyint(std::clamp(v, -limit, limit)));
}
sint32 Round32(double v) { return static_cast<sint32>(RoundSat(v, 2147483647.0)); }

}  // namespace

cJQBlitEngine* JQNewBlitEngine() { return new (std::nothrow) cJQBlitEngine(); }

cJQBlitEngine::~cJQBlitEngine() {
  delete mpBlitter;
  if (mpSource) mpSource->Release();
  if (mpTarget) {
    // Unlock what the engine still holds, so the surface is not left locked.
    if (mnLockLevel) mpTarget->Unlock(LockFlags(mnLockLevel));
    mpTarget->Release();
  }
}

bool cJQBlitEngine::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != kIIDJQUnknown && iid != kIIDJQDrawContext) return false;
  *out = static_cast<cIJQDrawContext*>(this);
  AddRef();
  return true;
}

uint32 cJQBlitEngine::Release() {
  const sint32 n = --mnRefCount;
  if (n <= 0) {
    delete this;
    return 0;
  }
  return static_cast<uint32>(n);
}

// Has to follow each new lock, since the address and pitch of the pixels may differ from one lock
// to the next.
void cJQBlitEngine::ReadTargetBuffer() {
  cJQPixelFormat format;
  mpTarget->GetPixelFormat(&format);
  mTarget.width = mpTarget->GetWidth();
  mTarget.height = mpTarget->GetHeight();
  mTarget.format = format.code;
  mTarget.bits = mpTarget->GetBits();
  mTarget.pitch = mpTarget->GetPitch();
  mTarget.bytesPerPixel = static_cast<sint32>(mpTarget->GetBytesPerPixel());
}

// The old target is let go first, so a failed call leaves the engine with no target at all. On
// success the engine owns one reference and a write lock on the surface.
bool cJQBlitEngine::SetTarget(cIJQUnknown* surface) {
  ReleaseTarget();
  cIJQDrawSurface* target = nullptr;
  if (!surface || !surface->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&target)) || !target)
    return false;
  if (!target->Lock(kBlitLockWrite)) {
    target->Release();
    return false;
  }
  cJQPixelFormat format;
  target->GetPixelFormat(&format);
  // The blitters step by the format's pixel size: a surface whose rows are
  // laid out by another depth would be written past its rows.
  if (target->GetBytesPerPixel() * 8 == cJQPixelFormat::GetBitsPerPixel(format.code))
    mpBlitter = JQNewSpanBlitter(format.code);
  if (!mpBlitter) {
    target->Unlock(kBlitLockWrite);
    target->Release();
    return false;
  }
  mpTarget = target;
  ReadTargetBuffer();
  // The engine starts as if BeginDraw had been called: the lock is already held, and DrawSpans
  // works at once until EndDraw.
  mnLockLevel = mnDrawLevel = 2;
  mbTile = false;
  mClip = {0, 0, mTarget.width, mTarget.height};
  return true;
}

void cJQBlitEngine::ReleaseTarget() {
  delete mpBlitter;
  mpBlitter = nullptr;
  if (!mpTarget) return;
  // With both levels at 0, UpdateLock gives the lock back. This must happen while mpTarget is
  // still set, as UpdateLock does nothing without a target.
  mnDrawLevel = mnPixelLevel = 0;
  UpdateLock();
  mpTarget->Release();
  mpTarget = nullptr;
  mTarget = {};
}

bool cJQBlitEngine::GetTargetRect(cJQDrawRect* out) { return mpTarget && out && mpTarget->GetRect(out); }

// Only the polygon fill reads this rectangle. DrawSpans cuts to the target and the source, so its
// spans must already be cut to any clip.
bool cJQBlitEngine::SetClipRect(const cJQDrawRect& rect) {
  mClip = rect;
  return true;
}

// Fills up to four slots from first on; entries past the fourth are ignored. The native pixels are
// worked out here for the current target and not again when it changes, so colours have to be set
// after SetTarget.
void cJQBlitEngine::SetColors(uint32 first, uint32 count, const uint32* argb) {
  if (!argb) return;
  for (uint32 i = 0; i < count && first + i < 4; ++i) {
    const uint32 c = argb[i];
    mColors[first + i] = c;
    mPixels[first + i] = mpTarget ? mpTarget->ColorToPixelA(uint8(c >> 16), uint8(c >> 8), uint8(c), uint8(c >> 24))
                                  : 0;
  }
}

// Takes twelve values: four channel levels, their four changes per x and their four changes per y.
// They become 16.16 fixed point with 1.0 standing for 255 (255 * 65536 = 16711680). Null switches
// the gradient off.
void cJQBlitEngine::SetGradient(const float32* values, float32 originX, float32 originY) {
  if (!values) {
    mbGradient = false;
    return;
  }
  for (int c = 0; c < 4; ++c) {
    const sint32 dx = Round32(static_cast<float32>(values[4 + c] * 16711680.0));
    const sint32 dy = Round32(static_cast<float32>(values[8 + c] * 16711680.0));
    const double level = static_cast<double>(Round32(static_cast<float32>(values[c] * 16711680.0)));
    // Moves the level from the origin back to pixel (0, 0) and adds half a unit for rounding. A
    // level of 0.5 with no slope gives 8355840 + 32768 = 8388608, which is 128 in 16.16.
    const double start = level + 32768.0 - (static_cast<double>(dx) * originX + static_cast<double>(dy) * originY);
    mGradient.dx[c] = dx;
    mGradient.dy[c] = dy;
    mGradient.start[c] = std::isfinite(start) ? static_cast<sint32>(std::clamp(std::trunc(start), -2147483648.0, 2147483647.0)) : 0;
  }
  mbGradient = true;
}

bool cJQBlitEngine::SetSource(cIJQDrawSurface* surface, float32 x, float32 y, float32 scaleX, float32 scaleY,
                              cJQDrawRect* out) {
  // The old source goes before any check, so every refusal below leaves no source, and DrawSpans
  // then fills with the colour or gradient.
  if (mpSource) {
    mpSource->Release();
    mpSource = nullptr;
  }
  if (!surface) return false;
  // A scale must be a finite number above 0 (65536 / scale is the step).
  if (!(std::isfinite(scaleX) && scaleX > 0.0f && std::isfinite(scaleY) && scaleY > 0.0f)) return false;
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  cIJQDrawSurface* source = nullptr;
  if (!surface->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&source)) || !source) return false;
  mpSource = source;
  cJQDrawRect rect{0, 0, 0, 0};
  source->GetRect(&rect);
  mnScaleX = Round32(static_cast<float32>(static_cast<double>(scaleX) * 65536.0));
  mnScaleY = Round32(static_cast<float32>(static_cast<double>(scaleY) * 65536.0));
  // The step through the source per target pixel, in 16.16: scale 2 gives 32768, half a source
  // pixel.
  mnDu = Round32(static_cast<float32>(65536.0 / static_cast<double>(scaleX)));
  mnDv = Round32(static_cast<float32>(65536.0 / static_cast<double>(scaleY)));
  constexpr double kLimit = 1099511627776.0;  // 2^40
  mnPixelOriginX = RoundSat(x, kLimit);
  mnPixelOriginY = RoundSat(y, kLimit);
  cJQDrawRect r;
  // The test uses the rounded 16.16 scales, so a scale of 1.000001 still counts as unscaled. The
  // origin is then in whole pixels, whereas the scaled branch keeps it in 16.16 source units: x =
  // 10 at scale 2 gives 327680, five source pixels.
  if (mnScaleX == 0x10000 && mnScaleY == 0x10000) {
    mnOriginX = mnPixelOriginX;
    mnOriginY = mnPixelOriginY;
    mbScaled = false;
    r = {Round32(rect.left + static_cast<double>(mnOriginX)), Round32(rect.top + static_cast<double>(mnOriginY)),
         Round32(rect.right + static_cast<double>(mnOriginX)), Round32(rect.bottom + static_cast<double>(mnOriginY))};
  } else {
    mnOriginX = RoundSat(static_cast<float32>(static_cast<double>(mnDu) * x), kLimit * 65536.0);
    mnOriginY = RoundSat(static_cast<float32>(static_cast<double>(mnDv) * y), kLimit * 65536.0);
    mbScaled = true;
    const double w = rect.right - rect.left, h = rect.bottom - rect.top;
    // A pixel belongs to the rectangle when its centre does. With x = 10.5, a width of 4 and scale
    // 2, the edges 10.5 and 18.5 give columns 10 to 17.
    r = {Round32(std::ceil(x - 0.5)), Round32(std::ceil(y - 0.5)), Round32(std::ceil(x + w * scaleX - 0.5)),
         Round32(std::ceil(y + h * scaleY - 0.5))};
  }
  if (out) *out = r;
  return true;
}

// The stronger of the two levels wins. A read-only LockPixels inside a drawing bracket changes
// nothing; when EndDraw follows, the write lock is given back and a read lock taken. The unlock
// uses the old level's flags, so mnLockLevel may change only after it.
void cJQBlitEngine::UpdateLock() {
  const sint32 wanted = std::max(mnDrawLevel, mnPixelLevel);
  if (wanted == mnLockLevel || !mpTarget) return;
  if (mnLockLevel) mpTarget->Unlock(LockFlags(mnLockLevel));
  mnLockLevel = wanted;
  if (wanted) {
    mpTarget->Lock(LockFlags(wanted));
    ReadTargetBuffer();
  }
}

// Levels are not counted: one EndDraw ends any number of BeginDraw calls. The surface stays locked
// while a pixel lock is still open.
bool cJQBlitEngine::EndDraw() {
  mnDrawLevel = 0;
  UpdateLock();
  return true;
}

bool cJQBlitEngine::BeginDraw() {
  mnDrawLevel = 2;
  UpdateLock();
  return true;
}

bool cJQBlitEngine::LockPixels(cJQPixelBuffer* out, uint8 readOnly) {
  mnPixelLevel = readOnly ? 1 : 2;
  UpdateLock();
  // The copied address and pitch hold only while the lock level stays as it is, because another
  // lock may bring new ones.
  if (out) *out = mTarget;
  return true;
}

void cJQBlitEngine::UnlockPixels() {
  mnPixelLevel = 0;
  UpdateLock();
}

// Cuts the spans to the half-open box and returns how many are left at the front of mClipped,
// which the next call overwrites. A span has its row in the high 16 bits and its column in the low
// 16: start 0x00050010 with end 0x00050020 is row 5, columns 16 to 31, and x1 = 24 shortens it to
// 16 to 23.
uint32 cJQBlitEngine::ClipSpans(const cJQSpan* spans, sint32 count, sint64 x0, sint64 y0, sint64 x1, sint64 y1) {
  mClipped.resize(static_cast<size_t>(count));
  uint32 kept = 0;
  for (sint32 i = 0; i < count; ++i) {
    const sint64 y = spans[i].start >> 16;
    if (y < y0 || y >= y1) continue;
    const sint64 a = spans[i].start & 0xFFFF;
    // The length comes from the difference, as an end at column 65536 carries into the row bits:
    // 0x0005FFF0 to 0x00060000 is 16 pixels long.
    const sint64 b = a + static_cast<sint32>(spans[i].end - spans[i].start);
    const sint64 l = std::max(a, x0), r = std::min(b, x1);
    if (l >= r) continue;
    mClipped[kept++] = cJQSpan::Make(uint32(y), uint32(l), uint32(r));
  }
  return kept;
}

// Without a source, the gradient takes precedence over the solid colour. With one, the source is
// locked for this call only, and each way out after that lock has to unlock it. The blitter gets
// copies of the buffer description, which the branches may shift or shrink freely.
void cJQBlitEngine::DrawSpans(const cJQSpan* spans, sint32 count) {
  if (!spans || count <= 0 || !mpTarget || !mpBlitter || !mnLockLevel || !mTarget.bits) return;
  const sint64 width = mTarget.width, height = mTarget.height;
  if (!mpSource) {
    const uint32 n = ClipSpans(spans, count, 0, 0, width, height);
    if (!n) return;
    if (mbGradient) {
      if (mbBlend)
        mpBlitter->BlendGradientSpans(mClipped.data(), n, mTarget, mGradient);
      else
        mpBlitter->GradientSpans(mClipped.data(), n, mTarget, mGradient);
    } else if (mbBlend) {
      mpBlitter->BlendFillSpans(mClipped.data(), n, mTarget, mPixels[0], mColors[0]);
    } else {
      mpBlitter->FillSpans(mClipped.data(), n, mTarget, mPixels[0]);
    }
    return;
  }
  if (!mpSource->Lock(kBlitLockSource)) return;
  cJQPixelFormat format;
  mpSource->GetPixelFormat(&format);
  cJQPixelBuffer source;
  source.width = mpSource->GetWidth();
  source.height = mpSource->GetHeight();
  source.format = format.code;
  source.bits = mpSource->GetBits();
  source.pitch = mpSource->GetPitch();
  source.bytesPerPixel = static_cast<sint32>(mpSource->GetBytesPerPixel());
  sint32 kind = -1;
  // Keeps the colour bits of the key and drops alpha: a key of 0xF0F0 on an A4R4G4B4 source
  // becomes 0x00F0.
  uint32 keyMask = 0;
  switch (format.code) {
    case 7: kind = kSpanSrcA4R4G4B4, keyMask = 0x0FFF; break;
    case 6: kind = kSpanSrcA1R5G5B5, keyMask = 0x7FFF; break;
    case 4: kind = kSpanSrcX1R5G5B5, keyMask = 0x7FFF; break;
    case 5: kind = kSpanSrcR5G6B5, keyMask = 0xFFFF; break;
    case 9: kind = kSpanSrcA8R8G8B8, keyMask = 0x00FFFFFF; break;
    case 8: kind = kSpanSrcX8R8G8B8, keyMask = 0x00FFFFFF; break;
    case 2: kind = kSpanSrcA8; break;
    default: break;
  }
  // A source laid out by a depth other than its format's would be read past
  // its rows.
  const bool depthMatches = uint32(source.bytesPerPixel) * 8 == cJQPixelFormat::GetBitsPerPixel(format.code);
  if (kind < 0 || !depthMatches || !source.bits || source.width <= 0 || source.height <= 0) {
    mpSource->Unlock(kBlitLockSource);
    return;
  }
  // A source sharing its pixel memory with the target (a surface drawn onto
  // itself, as when it scrolls) is read from a copy taken before the call:
  // the span routines read and write pixel by pixel, and would otherwise
  // read pixels this very call has already written.
  const auto extent = [](const cJQPixelBuffer& b, std::uintptr_t* lo, std::uintptr_t* hi) {
    // With a negative pitch the last row has the lowest address, so the range starts there and
    // ends after the first row. Either way it runs from the lowest byte to one past the highest.
    const std::intptr_t last = std::intptr_t(b.pitch) * (b.height - 1);
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(b.bits);
    *lo = last < 0 ? first + last : first;
    *hi = (last < 0 ? first : first + last) + std::uintptr_t(b.width) * std::uintptr_t(b.bytesPerPixel);
  };
  std::uintptr_t sLo, sHi, tLo, tHi;
  extent(source, &sLo, &sHi);
  extent(mTarget, &tLo, &tHi);
  if (mTarget.width > 0 && mTarget.height > 0 && sLo < tHi && tLo < sHi) {
    mSourceCopy.assign(reinterpret_cast<const uint8*>(sLo), reinterpret_cast<const uint8*>(sHi));
    // With a negative pitch, bits does not point at the start of the copied range, so its distance
    // from sLo is carried over.
    source.bits = mSourceCopy.data() + (reinterpret_cast<std::uintptr_t>(source.bits) - sLo);
  }
  cJQSpanParams params;
  params.kind = kind;
  params.color = mColors[0];
  uint32 key = 0;
  bool keyed = mpSource->GetColorKeyPixel(&key);
  if (kind == kSpanSrcA8) keyed = false;
  params.colorKey = key & keyMask;
  params.keyFlag = keyed ? 1 : 0;
  sint32 op;
  if (!mbBlend)
    op = mbModulate ? kSpanOpModulate : kSpanOpCopy;
  else if (!mbModulate)
    op = kSpanOpBlend;
  else
    op = mbPremultiplied ? kSpanOpModulatePremulBlend : kSpanOpModulateBlend;
  const uint32 destBytes = static_cast<uint32>(mTarget.bytesPerPixel);
  if (mbTile) {
    // Tiling wins over scaling; the tile is cut to the source, an empty one
    // draws nothing.
    cJQDrawRect tile;
    if (JQIntersectRect(mTile, {0, 0, source.width, source.height}, &tile)) {
      source.bits += sint64(tile.left) * source.bytesPerPixel + sint64(tile.top) * source.pitch;
      source.width = tile.right - tile.left;
      source.height = tile.bottom - tile.top;
      // The phase that puts tile column 0 on the origin.
      params.xStart = sint32(((-mnPixelOriginX) % source.width + source.width) % source.width);
      params.yStart = sint32(((-mnPixelOriginY) % source.height + source.height) % source.height);
      const uint32 n = ClipSpans(spans, count, 0, 0, width, height);
      if (n) {
        const cJQTiledSpan* records = mpBlitter->BuildTiledSpans(mClipped.data(), n, mTarget, source, params, destBytes);
        // Operation codes come in groups by span record: unscaled from 0, scaled from 5, tiled
        // from 10. The code must match the type of the records passed.
        mpBlitter->BlitSpans(records, n, mTarget, source, params, uint32(10 + op));
      }
    }
  } else if (mbScaled) {
    // Half a step moves the sample to the pixel's centre. At scale 2 and x = 10 the start is 16384
    // - 327680 = -311296, so columns 10 and 11 read source column 0, and column 12 reads column 1.
    const sint64 xs = (mnDu >> 1) - mnOriginX, ys = (mnDv >> 1) - mnOriginY;
    // The start can need more than 32 bits. Its low half still gives x * du + start modulo 2^32,
    // while the ranges below use the full value.
    params.xStart = sint32(uint32(uint64(xs)));
    params.yStart = sint32(uint32(uint64(ys)));
    params.du = mnDu;
    params.dv = mnDv;
    // Target pixels whose sample (x * du + start) >> 16 lies in the source.
    auto range = [](sint64 start, sint64 step, sint64 size, sint64 limit, sint64* lo, sint64* hi) {
      const sint64 end = size << 16;
      // A huge scale rounds the step to 0 (65536 / 200000, for one). Each pixel then reads the
      // same sample, so all of them are in or none, and the division below is avoided.
      if (step <= 0) {
        const bool in = start >= 0 && start < end;
        *lo = 0;
        *hi = in ? limit : 0;
        return;
      }
      // Smallest x with x * step + start >= 0, and with x * step + start >= end.
      auto ceilDiv = [](sint64 a, sint64 b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); };
      *lo = std::max<sint64>(0, ceilDiv(-start, step));
      *hi = std::min<sint64>(limit, ceilDiv(end - start, step));
    };
    sint64 x0, x1, y0, y1;
    // For the start of -311296 above and a source 4 wide, this gives x0 = 10 and x1 = 18 on a
    // target wide enough: eight columns for four source pixels.
    range(xs, mnDu, source.width, width, &x0, &x1);
    range(ys, mnDv, source.height, height, &y0, &y1);
    const uint32 n = ClipSpans(spans, count, x0, y0, x1, y1);
    if (n) {
      const cJQScaledSpan* records = mpBlitter->BuildScaledSpans(mClipped.data(), n, mTarget, source, params, destBytes);
      mpBlitter->BlitSpans(records, n, mTarget, source, params, uint32(5 + op));
    }
  } else {
    const sint64 ox = mnOriginX, oy = mnOriginY;
    const uint32 n = ClipSpans(spans, count, std::max<sint64>(0, ox), std::max<sint64>(0, oy),
                               std::min<sint64>(width, ox + source.width), std::min<sint64>(height, oy + source.height));
    if (n) {
      // Target pixel (x, y) reads source pixel (x - ox, y - oy); only
      // pixels inside the source are left in the spans.
      const std::intptr_t shift = static_cast<std::intptr_t>(ox * source.bytesPerPixel + oy * source.pitch);
      // The shifted base can lie outside the buffer, so it is worked out as an integer and is
      // valid only for pixels within the clipped spans. With ox = 10, column 10 lands on source
      // column 0.
      source.bits = reinterpret_cast<uint8*>(reinterpret_cast<std::intptr_t>(source.bits) - shift);
      // The moved buffer's extent in target coordinates.
      source.width = sint32(ox + source.width);
      source.height = sint32(oy + source.height);
      mpBlitter->BlitSpans(mClipped.data(), n, mTarget, source, params, uint32(op));
    }
  }
  mpSource->Unlock(kBlitLockSource);
}

// Without antialiasing, or for an unknown kind, nothing is drawn and the answer says which.
// kPrimitiveDrawn also covers calls with nothing to draw, such as null points or a polygon of
// fewer than three.
sint32 cJQBlitEngine::DrawPrimitives(sint32 kind, const float32* points, sint32 count) {
  if (!mbAntialias) return kPrimitiveNoAntialias;
  sint32 per;
  switch (kind) {
    case kPrimitiveTriangles: per = 3; break;
    case kPrimitiveQuads: per = 4; break;
    case kPrimitivePolygon: per = count; break;
    default: return kPrimitiveNotHandled;
  }
  if (!points || per < 3 || !mpTarget || !mnLockLevel) return kPrimitiveDrawn;
  // Only whole groups are filled: seven points make two triangles and the last point is ignored. A
  // polygon takes all its points in a single turn.
  for (sint32 i = 0; i + per <= count; i += per) FillPolygonAA(points + 2 * i, per);
  return kPrimitiveDrawn;
}

// Scales the points by 8, so that each pixel becomes 8 by 8 samples, and counts the samples
// covered per pixel. One point that is not finite, even only after scaling, drops the whole
// polygon. The colour is slot 0; the blend flag, gradient and source play no part.
void cJQBlitEngine::FillPolygonAA(const float32* points, sint32 n) {
  if (n < 3) return;
  std::vector<float32>& scaled = mScaledPoints;
  scaled.resize(static_cast<size_t>(2 * n));
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (sint32 i = 0; i < n; ++i) {
    const float32 x = points[2 * i] * 8.0f, y = points[2 * i + 1] * 8.0f;
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    scaled[size_t(2 * i)] = x;
    scaled[size_t(2 * i + 1)] = y;
    if (i == 0 || x < minX) minX = x;
    if (i == 0 || x > maxX) maxX = x;
    if (i == 0 || y < minY) minY = y;
    if (i == 0 || y > maxY) maxY = y;
  }
  auto cell = [](double v) {
    return static_cast<sint64>(std::clamp(std::ceil(v - 0.5), -1073741824.0, 1073741824.0));
  };
  // Rounds outwards to whole pixels: x from 1.5 to 3.25 is 12 to 26 in samples, giving columns 1
  // to 3.
  sint64 c0 = cell(minX) >> 3, c1 = (cell(maxX) + 7) >> 3, r0 = cell(minY) >> 3, r1 = (cell(maxY) + 7) >> 3;
  // The clip and the target both bound the fill.
  c0 = std::max<sint64>({c0, mClip.left, 0});
  c1 = std::min<sint64>({c1, mClip.right, mTarget.width});
  r0 = std::max<sint64>({r0, mClip.top, 0});
  r1 = std::min<sint64>({r1, mClip.bottom, mTarget.height});
  if (c0 >= c1 || r0 >= r1) return;
  cJQSpanRowList& rows = mRows;
  BuildPolygonSpans(rows, scaled.data(), n, sint32(r0 * 8), sint32(r1 * 8));
  const sint32 columns = sint32(c1 - c0);
  mCoverage.assign(size_t(columns), 0);
  uint8* cover = mCoverage.data();
  const sint64 lo = c0 * 8, hi = c1 * 8;
  const uint32 colour = mColors[0];
  const sint32 cr = (colour >> 16) & 0xFF, cg = (colour >> 8) & 0xFF, cb = colour & 0xFF;
  auto writeRow = [&](sint64 row) {
    for (sint32 i = 0; i < columns; ++i) {
      // A full pixel counts 8 * 8 = 64 samples, which gives 255; half of them give 127. This
      // relies on the spans of one sample row not overlapping. The counter is cleared here for the
      // next pixel row.
      const uint32 alpha = uint32(cover[i]) * 255 >> 6;
      cover[i] = 0;
      if (!alpha) continue;
      const sint32 x = sint32(c0 + i), y = sint32(row);
      if (alpha >= 255) {
        mpTarget->SetPixel(x, y, mPixels[0]);
        continue;
      }
      uint8 r = 0, g = 0, b = 0;
      mpTarget->PixelToRGB(mpTarget->GetPixel(x, y), &r, &g, &b);
      // Moves the channel towards the colour by alpha / 256, rounded: from 0 to 255 with alpha 127
      // it is (32385 + 128) >> 8 = 127.
      const auto mix = [alpha](sint32 c, sint32 to) { return uint8(c + (((to - c) * sint32(alpha) + 128) >> 8)); };
      mpTarget->SetPixel(x, y, mpTarget->ColorToPixel(mix(r, cr), mix(g, cg), mix(b, cb)));
    }
  };
  sint64 pending = -1;
  for (const cJQSpanRow& span : rows) {
    const sint64 row = span.y >> 3;
    // Eight sample rows gather in cover before their pixel row is written. Spans must come ordered
    // by y, or a row would be blended more than once.
    if (row != pending) {
      if (pending >= 0) writeRow(pending);
      pending = row;
    }
    const sint64 a = std::max<sint64>(span.first, lo), b = std::min<sint64>(span.end, hi);
    if (a >= b) continue;
    const sint64 pa = (a >> 3) - c0, pb = (b >> 3) - c0;
    if (pa == pb) {
      cover[pa] = uint8(cover[pa] + (b - a));
    } else {
      // The end columns get their partial counts and those between get 8. With c0 = 0, samples 13
      // to 29 (b = 30) add 3, 8 and 6 to columns 1, 2 and 3, which is 17 in all.
      cover[pa] = uint8(cover[pa] + (8 - (a & 7)));
      for (sint64 p = pa + 1; p < pb; ++p) cover[p] = uint8(cover[p] + 8);
      // When b is the right bound, pb is one past the last column; b & 7 is 0 then, and the test
      // keeps the write inside the array.
      if (b & 7) cover[pb] = uint8(cover[pb] + (b & 7));
    }
  }
  // The loop writes a row only when the next one begins, so the last one is still waiting here.
  if (pending >= 0) writeRow(pending);
}
