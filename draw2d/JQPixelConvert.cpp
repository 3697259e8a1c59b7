#include "draw2d/JQPixelConvert.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "draw2d/JQDrawSurface.h"

uint32 LowestSetBit(uint32 value) { return value ? uint32(__builtin_ctz(value)) : 0; }

cJQChannelMasks GetChannelMasks(sint32 code) {
  switch (code) {
    case kPixelFormatX1R5G5B5: return {16, 0, 0x7C00, 0x03E0, 0x001F};
    case kPixelFormatR5G6B5: return {16, 0, 0xF800, 0x07E0, 0x001F};
    case kPixelFormatA1R5G5B5: return {16, 0x8000, 0x7C00, 0x03E0, 0x001F};
    case kPixelFormatA4R4G4B4: return {16, 0xF000, 0x0F00, 0x00F0, 0x000F};
    case kPixelFormatX8R8G8B8: return {32, 0, 0x00FF0000, 0x0000FF00, 0x000000FF};
    case kPixelFormatA8R8G8B8: return {32, 0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF};
    default: return {};
  }
}

void BuildConvertTable(cJQPixelConvertTable* table, const cJQChannelMasks& dest, const cJQChannelMasks& source) {
  const uint32 srcMask[4] = {source.alpha, source.red, source.green, source.blue};
  const uint32 dstMask[4] = {dest.alpha, dest.red, dest.green, dest.blue};
  uint32 shift[4], mult[4], down[4];
  uint32 fill = 0;
  for (int c = 0; c < 4; ++c) {
    shift[c] = LowestSetBit(srcMask[c]);
    // Scales the channel's largest value to nearly 2^32; its top bits are kept.
    mult[c] = srcMask[c] ? 0xFFFFFFFFu / (srcMask[c] >> shift[c]) : 0;
    const uint32 top = dstMask[c] ? 31 - uint32(__builtin_clz(dstMask[c])) : 31;
    down[c] = 31 - top;
    // A channel the source lacks comes out full.
    if (!srcMask[c]) fill += dstMask[c];
  }
  for (uint32 k = 0; k < 4; ++k) {
    for (uint32 v = 0; v < 256; ++v) {
      const uint32 s = v << (8 * k);
      uint32 entry = k == 0 ? fill : 0;
      for (int c = 0; c < 4; ++c) entry += ((mult[c] * ((s & srcMask[c]) >> shift[c])) >> down[c]) & dstMask[c];
      table->entries[k][v] = entry;
    }
  }
  table->sourceBytes = source.bitsPerPixel / 8;
  table->destBytes = dest.bitsPerPixel / 8;
}

namespace {

template <uint32 S, uint32 D>
void ConvertRows(const cJQPixelConvertTable& t, uint8* dst, sint32 dstPitch, const uint8* src, sint32 srcPitch,
                 sint32 width, sint32 height) {
  for (sint32 y = 0; y < height; ++y, dst += dstPitch, src += srcPitch) {
    const uint8* s = src;
    uint8* d = dst;
    for (sint32 x = 0; x < width; ++x, s += S, d += D) {
      uint32 sum = t.entries[0][s[0]] + t.entries[1][s[1]];
      if constexpr (S >= 3) sum += t.entries[2][s[2]];
      if constexpr (S == 4) sum += t.entries[3][s[3]];
      if constexpr (D == 2) {
        const uint16 v = uint16(sum);
        std::memcpy(d, &v, 2);
      } else if constexpr (D == 3) {
        d[0] = uint8(sum);
        d[1] = uint8(sum >> 8);
        d[2] = uint8(sum >> 16);
      } else {
        std::memcpy(d, &sum, 4);
      }
    }
  }
}

template <uint32 S>
void ConvertFrom(const cJQPixelConvertTable& t, uint8* dst, sint32 dstPitch, const uint8* src, sint32 srcPitch,
                 sint32 width, sint32 height) {
  switch (t.destBytes) {
    case 2: ConvertRows<S, 2>(t, dst, dstPitch, src, srcPitch, width, height); break;
    case 3: ConvertRows<S, 3>(t, dst, dstPitch, src, srcPitch, width, height); break;
    case 4: ConvertRows<S, 4>(t, dst, dstPitch, src, srcPitch, width, height); break;
    default: break;
  }
}

}  // namespace

void ConvertPixelsByTable(const cJQPixelConvertTable& table, void* destBits, sint32 destPitch, const void* sourceBits,
                          sint32 sourcePitch, sint32 width, sint32 height) {
  if (!destBits || !sourceBits || width <= 0 || height <= 0) return;
  auto* dst = static_cast<uint8*>(destBits);
  const auto* src = static_cast<const uint8*>(sourceBits);
  switch (table.sourceBytes) {
    case 2: ConvertFrom<2>(table, dst, destPitch, src, sourcePitch, width, height); break;
    case 3: ConvertFrom<3>(table, dst, destPitch, src, sourcePitch, width, height); break;
    case 4: ConvertFrom<4>(table, dst, destPitch, src, sourcePitch, width, height); break;
    default: break;
  }
}

namespace {

cJQRefPtr<cIJQDrawSurface> NewTempSurface(sint32 width, sint32 height, sint32 code) {
  cJQRefPtr<cIJQDrawSurface> s;
  cIJQUnknown* object = JQNewDrawSurface();
  if (!object) return s;
  object->AddRef();
  object->QueryInterface(kIIDJQDrawSurface, s.AsOutVoid());
  object->Release();
  if (s && !s->Create(width, height, code, cJQPixelFormat::GetBitsPerPixel(code))) s.Clear();
  return s;
}

// Copies the whole of `source` onto `dest` (same size) under the conversion lock.
bool CopyWhole(cIJQDrawSurface* dest, cIJQDrawSurface* source) {
  if (!dest->Lock(kLockConvert)) return false;
  cJQDrawRect rect;
  source->GetRect(&rect);
  const bool ok = dest->Blit(source, rect, *dest->GetRectRef(), nullptr);
  dest->Unlock(kLockConvert);
  return ok;
}

}  // namespace

bool ConvertSurfaceFormat(cIJQDrawSurface* surface, sint32 code) {
  if (!surface) return false;
  cJQPixelFormat old;
  surface->GetPixelFormat(&old);
  if (old.code == code) return true;
  if (!surface->HasPixels()) return false;
  const sint32 width = surface->GetWidth(), height = surface->GetHeight();
  uint32 key = 0;
  const bool keyed = surface->GetColorKeyPixel(&key);
  uint8 kr = 0, kg = 0, kb = 0;
  if (keyed) surface->PixelToRGB(key, &kr, &kg, &kb);
  // The copies must take every pixel, keyed or not.
  surface->ClearColorKey();
  auto restoreKey = [&] {
    if (keyed) surface->SetColorKeyPixel(key);
  };
  // The converted copy, and an exact copy of the old pixels to come back to
  // should the re-created surface fail.
  cJQRefPtr<cIJQDrawSurface> converted = NewTempSurface(width, height, code);
  cJQRefPtr<cIJQDrawSurface> backup = NewTempSurface(width, height, old.code);
  if (!converted || !backup || !CopyWhole(converted.get(), surface) || !CopyWhole(backup.get(), surface)) {
    restoreKey();
    return false;
  }
  surface->Destroy();
  if (surface->Create(width, height, code, cJQPixelFormat::GetBitsPerPixel(code)) &&
      CopyWhole(surface, converted.get())) {
    if (keyed) surface->SetColorKeyPixel(surface->ColorToPixel(kr, kg, kb));
    return true;
  }
  surface->Destroy();
  if (surface->Create(width, height, old.code, old.bitsPerPixel)) CopyWhole(surface, backup.get());
  restoreKey();
  return false;
}

bool DrawRectOutline(cIJQDrawSurface* surface, const cJQDrawRect& r, uint32 pixel, sint32 t) {
  // An empty or reversed rectangle has no outline: its lines, which take
  // their ends either way round, would be drawn beside it.
  if (r.right <= r.left || r.bottom <= r.top) return true;
  // The lines' far edges in 64 bits, held in the coordinate range (a large or
  // negative thickness must not wrap them around to the other end).
  const auto held = [](sint64 v) {
    return sint32(std::clamp<sint64>(v, std::numeric_limits<sint32>::min(), std::numeric_limits<sint32>::max()));
  };
  // A thickness beyond the rectangle's height (top and bottom lines) or width
  // (side lines) fills it: the lines stop at its edges rather than run past
  // the opposite one. In a rectangle one pixel high the sides are single
  // points, which a line would thicken downwards; the top line covers them.
  const sint64 height = sint64(r.bottom) - r.top, width = sint64(r.right) - r.left;
  const sint32 across = sint32(std::min<sint64>(t, height));
  const sint32 down = height > 1 ? sint32(std::min<sint64>(t, width)) : std::min(t, 1);
  const sint32 bottom = held(sint64(r.bottom) - across), right = held(sint64(r.right) - down);
  return surface->DrawLine(r.left, r.top, r.right - 1, r.top, pixel, across) &&
         surface->DrawLine(r.left, bottom, r.right - 1, bottom, pixel, across) &&
         surface->DrawLine(right, r.top, right, r.bottom - 1, pixel, down) &&
         surface->DrawLine(r.left, r.top, r.left, r.bottom - 1, pixel, down);
}

uint32 AdjustColor(cIJQDrawSurface* surface, uint8 red, uint8 green, uint8 blue, sint32 amount) {
  if (amount != 0) {
    auto move = [amount](uint8 c) {
      const sint32 v = sint32(c) + amount;
      return uint8(v < 0 ? 0 : v > 255 ? 255 : v);
    };
    red = move(red);
    green = move(green);
    blue = move(blue);
  }
  return surface->ColorToPixel(red, green, blue);
}

bool DrawBevelRect(cIJQDrawSurface* surface, const cJQDrawRect& r, uint8 red, uint8 green, uint8 blue, uint8 raised,
                   uint8 fill) {
  const uint32 base = surface->ColorToPixel(red, green, blue);
  const sint32 d = raised ? 56 : -56;
  const uint32 light = AdjustColor(surface, red, green, blue, d);
  const uint32 dark = AdjustColor(surface, red, green, blue, -d);
  bool fillFailed = false;
  if (fill && surface->Lock(kLockShapeFill)) {
    fillFailed = !surface->FillRect(base, r, nullptr);
    surface->Unlock(kLockShapeFill);
  }
  // An empty or reversed rectangle has no edges (as DrawRectOutline).
  if (r.right <= r.left || r.bottom <= r.top) return !fillFailed;
  if (!surface->Lock(kLockBevel)) return !fillFailed;
  bool ok = surface->DrawLine(r.left, r.top, r.right - 1, r.top, light, 1);
  ok = surface->DrawLine(r.left, r.top, r.left, r.bottom - 1, light, 1) && ok;
  ok = surface->DrawLine(r.right - 1, r.top, r.right - 1, r.bottom - 1, dark, 1) && ok;
  ok = surface->DrawLine(r.left, r.bottom - 1, r.right - 1, r.bottom - 1, dark, 1) && ok;
  surface->Unlock(kLockBevel);
  return !fillFailed && ok;
}
