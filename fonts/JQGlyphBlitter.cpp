/*
 * Draws glyph coverage straight into the pixels of a 16-bit or 32-bit surface. A drawing call is
 * framed by BeginGlyphs, which locks the surface, and EndGlyphs, which unlocks it with the same
 * flags; DrawGlyphs in between takes no lock itself and draws nothing when the surface gives no
 * pixel pointer. Each run is clipped first, then written row by row in the chosen mode. Blending
 * on 32-bit pixels is plain arithmetic, while 16-bit pixels go through one table shared by all
 * blitters.
 */
#include "fonts/JQGlyphBlitter.h"

#include <algorithm>

#include "draw2d/device/JQDraw2DTypes.h"

namespace {

// Filled once by BuildBlendTable and only read after that. Results are 5-bit channel values, so a
// byte holds each.
uint8 gBlendTable[32 * 32 * 32];
bool gBlendTableBuilt = false;

void BuildBlendTable() {
  for (int c = 0; c < 32; ++c) {
    for (int d = 0; d < 32; ++d) {
      for (int k = 0; k < 32; ++k) {
        const double t = k * 0.03125;
        // The cast cuts the fraction off, and k stops at 31, so t stays below 1: c = 31, d = 0, k
        // = 31 gives 30.03, stored as 30.
        gBlendTable[c * 1024 + d * 32 + k] = uint8(int(d * (1.0 - t) + c * t));
      }
    }
  }
  gBlendTableBuilt = true;
}

// Blends two channels per multiplication. The weights v and 256 - v add up to 256, so a channel's
// sum is at most 255 * 256 + 128, which fits its 16 bits and cannot carry into the neighbour.
// Colour 255 over pixel 0 at v = 128 gives (32640 + 128) >> 8 = 128.
inline uint32 Blend32(uint32 colour, uint32 pixel, uint32 v) {
  const uint32 a = 256 - v;
  const uint32 even = (((colour & 0x00FF00FF) * v + (pixel & 0x00FF00FF) * a + 0x00800080) >> 8) & 0x00FF00FF;
  // These channels were shifted down before multiplying, so their results already sit in the upper
  // byte of each half and need no shift back, just the mask.
  const uint32 odd = (((colour >> 8) & 0x00FF00FF) * v + ((pixel >> 8) & 0x00FF00FF) * a + 0x00800080) & 0xFF00FF00;
  return even | odd;
}

// One 5- or 4-bit field of a 16-bit pixel moved toward the colour's.
inline uint32 BlendField(uint32 colour, uint32 pixel, int shift, uint32 mask, uint32 k) {
  // Fields of 4 bits use the same table: their indexes stay at 15 or below, and a blend never
  // leaves the span between d and c.
  const uint32 c = (colour >> shift) & mask, d = (pixel >> shift) & mask;
  return uint32(gBlendTable[c * 1024 + d * 32 + k]) << shift;
}

inline uint16 Blend16(sint32 format, uint32 colour, uint16 pixel, uint32 k) {
  switch (format) {
    case kPixelFormatX1R5G5B5:
    case kPixelFormatA1R5G5B5:
      return uint16(BlendField(colour, pixel, 10, 31, k) | BlendField(colour, pixel, 5, 31, k) |
                    BlendField(colour, pixel, 0, 31, k));
    case kPixelFormatR5G6B5:
      // Green is blended by its upper five bits, from bit 6, to suit the 32-step table; bit 5
      // comes out as 0.
      return uint16(BlendField(colour, pixel, 11, 31, k) | BlendField(colour, pixel, 6, 31, k) |
                    BlendField(colour, pixel, 0, 31, k));
    case kPixelFormatA4R4G4B4:
      // The alpha field is set to full rather than blended.
      return uint16(0xF000 | BlendField(colour, pixel, 8, 15, k) | BlendField(colour, pixel, 4, 15, k) |
                    BlendField(colour, pixel, 0, 15, k));
    default:
      return pixel;
  }
}

}  // namespace

// Builds the table on demand, so it can be asked for before any blitter exists.
const uint8* cJQGlyphBlitter::BlendTable() {
  if (!gBlendTableBuilt) BuildBlendTable();
  return gBlendTable;
}

cJQGlyphBlitter::cJQGlyphBlitter() {
  if (!gBlendTableBuilt) BuildBlendTable();
}

bool cJQGlyphBlitter::QueryInterface(uint32 iid, void** out) {
  // On an unknown id, *out is left untouched. On success the caller owns one new reference.
  if (iid != kIIDJQUnknown && iid != kIIDJQGlyphRenderer) return false;
  *out = static_cast<cIJQGlyphRenderer*>(this);
  AddRef();
  return true;
}

uint32 cJQGlyphBlitter::AddRef() { return ++mnRefCount; }

uint32 cJQGlyphBlitter::Release() {
  // A new blitter starts at count 0, so releasing one that was never referenced deletes it too.
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cJQGlyphBlitter::AttachFont(cIJQFont*) { return true; }
bool cJQGlyphBlitter::DetachFont(cIJQFont*) { return true; }

bool cJQGlyphBlitter::BeginGlyphs(cIJQFont*, cIJQDrawSurface* surface, sint32) {
  return surface && surface->Lock(kGlyphBlitterLockFlags);
}

bool cJQGlyphBlitter::EndGlyphs(cIJQFont*, cIJQDrawSurface* surface, sint32) {
  return surface && surface->Unlock(kGlyphBlitterLockFlags);
}

// Every path answers true, also those that draw nothing. An unknown mode code runs through the
// loops without writing a pixel.
bool cJQGlyphBlitter::DrawGlyphs(cIJQFont*, cIJQDrawSurface* surface, const cJQGlyphRun* runs, sint32 count,
                                 sint32 mode, const uint32* colours, const cJQDrawRect* clip) {
  if (!surface || !runs || !colours) return true;
  // A surface without pixels (not locked by this call's owner) draws nothing.
  uint8* bits = surface->GetBits();
  if (!bits) return true;
  const uint32 bitsPerPixel = surface->GetBitsPerPixel();
  // 24-bit pixels are not drawn: 4-byte writes would overrun 3-byte rows.
  if (bitsPerPixel != 16 && bitsPerPixel != 32) return true;
  const sint32 pitch = surface->GetPitch();
  sint32 format = 0;
  // The format matters just for blending, which must take pixels apart; the other modes write the
  // caller's native pixel values unchanged.
  if (mode == kGlyphModeBlend) {
    cJQPixelFormat pf;
    surface->GetPixelFormat(&pf);
    format = pf.code;
  }
  const sint32 surfaceWidth = surface->GetWidth(), surfaceHeight = surface->GetHeight();
  for (sint32 r = 0; r < count; ++r) {
    const cJQGlyphRun& run = runs[r];
    if (run.code < 32 || !run.pixels) continue;
    // The edges are worked out in 64 bits: a run and a clip may lie anywhere in
    // the 32-bit range, and their distance need not fit in 32 bits.
    sint64 left = run.left, top = run.top, right = run.right, bottom = run.bottom;
    sint64 sourceLeft = 0, sourceTop = 0;
    // Cuts the rectangle and moves the source start by the same distance, so pixels and coverage
    // stay aligned. A run at left = -3 clipped at 0 gets left = 0 and sourceLeft = 3; a second cut
    // adds to the first.
    auto clipTo = [&](sint64 l, sint64 t, sint64 rr, sint64 b) {
      if (left < l) {
        sourceLeft += l - left;
        left = l;
      }
      if (top < t) {
        sourceTop += t - top;
        top = t;
      }
      right = std::min(right, rr);
      bottom = std::min(bottom, b);
    };
    if (clip) clipTo(clip->left, clip->top, clip->right, clip->bottom);
    // The surface bounds apply even when the caller's clip is larger or null; this keeps the row
    // pointers inside the pixels and lets w fit in 32 bits.
    clipTo(0, 0, surfaceWidth, surfaceHeight);
    // The source holds width x height bytes: never read past it.
    right = std::min<sint64>(right, left + run.width - sourceLeft);
    bottom = std::min<sint64>(bottom, top + run.height - sourceTop);
    if (right <= left || bottom <= top) continue;
    const sint32 w = sint32(right - left);
    const uint8* source = run.pixels + sourceTop * run.pitch + sourceLeft;
    uint8* row = bits + top * pitch + left * (bitsPerPixel / 8);
    for (sint64 y = top; y < bottom; ++y, source += run.pitch, row += pitch) {
      if (bitsPerPixel == 32) {
        uint32* p = reinterpret_cast<uint32*>(row);
        for (sint32 x = 0; x < w; ++x) {
          const uint32 v = source[x];
          if (mode == kGlyphModeMono) {
            if (v > 127) p[x] = colours[0];
          } else if (mode == kGlyphModeColorTable) {
            if (v) p[x] = colours[v];
          } else if (mode == kGlyphModeBlend) {
            // Coverage 0 leaves the pixel as it is ((256 d + 128) >> 8 = d).
            if (v) p[x] = Blend32(colours[0], p[x], v);
          }
        }
      } else {
        uint16* p = reinterpret_cast<uint16*>(row);
        for (sint32 x = 0; x < w; ++x) {
          const uint32 v = source[x];
          if (mode == kGlyphModeMono) {
            if (v > 127) p[x] = uint16(colours[0]);
          } else if (mode == kGlyphModeColorTable) {
            if (v) p[x] = uint16(colours[v]);
          } else if (mode == kGlyphModeBlend) {
            // The shift maps coverage 0..255 to the table's 32 steps; coverage 1 to 7 lands on
            // step 0, which keeps the channel values.
            if (v) p[x] = Blend16(format, colours[0], p[x], v >> 3);
          }
        }
      }
    }
  }
  return true;
}

cIJQUnknown* JQNewGlyphBlitter() { return static_cast<cIJQGlyphRenderer*>(new cJQGlyphBlitter()); }
