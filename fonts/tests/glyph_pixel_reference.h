#pragma once
// A per-pixel reference for the glyph blitter, written from its rules alone:
// what one target pixel becomes after a glyph pixel of coverage `v`, in each
// mode, on 32-bit pixels and on 16-bit pixels of each format code. Shared by
// the blitter's tests and those of the text renderer that draws through it.
#include <cmath>

#include "framework/core/JQTypes.h"

namespace glyphref {

// The blend table entry, worked out afresh for every pixel.
inline uint32 TableBlend(uint32 c, uint32 d, uint32 k) {
  return uint32(std::trunc(d * (1.0 - k / 32.0) + c * (k / 32.0)));
}

// One target pixel after a glyph pixel of coverage v, by the blitter's rules.
inline uint32 RefPixel(sint32 mode, uint32 bits, sint32 format, const uint32* colours, uint32 pixel, uint32 v) {
  const uint32 mask = bits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
  if (mode == 1) return v >= 128 ? colours[0] & mask : pixel;
  if (mode == 2) return v != 0 ? colours[v] & mask : pixel;
  if (mode != 3) return pixel;
  const uint32 colour = colours[0] & mask;
  if (bits == 32) {
    uint32 out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      const uint32 c = (colour >> shift) & 0xFF, d = (pixel >> shift) & 0xFF;
      out |= ((v * c + (256 - v) * d + 128) >> 8) << shift;
    }
    return out;
  }
  if (v == 0) return pixel;
  const uint32 k = v >> 3;
  auto field = [&](int shift, uint32 fieldMask) {
    return TableBlend((colour >> shift) & fieldMask, (pixel >> shift) & fieldMask, k) << shift;
  };
  switch (format) {
    case 4:
    case 6: return field(10, 31) | field(5, 31) | field(0, 31);
    case 5: return field(11, 31) | field(6, 31) | field(0, 31);
    case 7: return 0xF000 | field(8, 15) | field(4, 15) | field(0, 15);
    default: return pixel;
  }
}

}  // namespace glyphref
