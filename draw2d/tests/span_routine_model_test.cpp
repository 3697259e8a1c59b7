// Span blitters of every destination format against a per-pixel reference
// written separately from the routines and from span_model.h: the four
// untextured fills with each format's accumulators, weights and rounding,
// and every textured cell reached through the blitter's own BlitSpans and
// record builders. Seeded span lists (empty, single, odd, long, touching
// the first and last pixel of a row, overlapping), seeded colours and
// gradients; each destination lies in a larger block whose guard bytes
// before, between and after the rows must stay as they were.
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "draw2d/blit/JQSpanBlitter.h"
#include "draw2d_test_support.h"

namespace spanref {

// ---- guarded buffers -------------------------------------------------------

// A pixel buffer inside a block of random bytes: `lead` bytes before the
// first row and `gap` bytes after every row belong to nobody.
struct Guarded {
  Guarded(sint32 w, sint32 h, sint32 bpp, uint32 lead, uint32 gap, std::mt19937& rng)
      : lead(lead), pitch(uint32(w * bpp) + gap) {
    block.resize(lead + size_t(pitch) * h + 16);
    for (auto& b : block) b = uint8(rng());
    buffer = {block.data() + lead, sint32(pitch), w, h, 0, bpp};
  }
  Guarded(const Guarded& o) : lead(o.lead), pitch(o.pitch), block(o.block), buffer(o.buffer) {
    buffer.bits = block.data() + lead;
  }
  size_t Offset(uint32 x, uint32 y) const { return lead + size_t(y) * pitch + size_t(x) * buffer.bytesPerPixel; }
  uint32 Get(uint32 x, uint32 y) const {
    uint32 v = 0;
    std::memcpy(&v, block.data() + Offset(x, y), size_t(buffer.bytesPerPixel));
    return v;
  }
  void Set(uint32 x, uint32 y, uint32 v) { std::memcpy(block.data() + Offset(x, y), &v, size_t(buffer.bytesPerPixel)); }
  uint32 lead, pitch;
  std::vector<uint8> block;
  cJQPixelBuffer buffer;
};

// The first byte where two blocks differ, described, or "" when equal.
std::string FirstDifference(const Guarded& got, const Guarded& want) {
  for (size_t i = 0; i < got.block.size(); ++i) {
    if (got.block[i] == want.block[i]) continue;
    std::ostringstream out;
    if (i < got.lead) {
      out << "guard byte " << i << " before the first row";
    } else {
      const size_t rel = i - got.lead, y = rel / got.pitch, inRow = rel % got.pitch;
      const size_t bpp = size_t(got.buffer.bytesPerPixel);
      if (inRow >= size_t(got.buffer.width) * bpp || y >= size_t(got.buffer.height))
        out << "guard byte after row " << y;
      else
        out << "pixel " << inRow / bpp << "," << y << std::hex << " got " << got.Get(uint32(inRow / bpp), uint32(y))
            << " want " << want.Get(uint32(inRow / bpp), uint32(y));
    }
    return out.str();
  }
  return "";
}

// ---- spans -----------------------------------------------------------------

// A seeded span list over a w x h destination: empty, one-pixel, odd and
// long spans, spans from the first pixel and to the last, and spans that
// overlap an earlier one on its row.
std::vector<cJQSpan> MakeSpans(std::mt19937& rng, uint32 w, uint32 h) {
  std::vector<cJQSpan> spans;
  const uint32 n = 1 + rng() % 7;
  for (uint32 i = 0; i < n; ++i) {
    const uint32 y = rng() % h;
    uint32 x0 = 0, x1 = 0;
    switch (rng() % 7) {
      case 0: x0 = x1 = rng() % (w + 1); break;            // empty
      case 1: x0 = rng() % w; x1 = x0 + 1; break;          // one pixel
      case 2: x0 = 0; x1 = 1 + rng() % w; break;           // from the first pixel
      case 3: x0 = rng() % w; x1 = w; break;               // to the last pixel
      case 4: x0 = 0; x1 = w; break;                       // the whole row
      case 5: x0 = rng() % w; x1 = std::min<uint32>(w, x0 + 1 + 2 * (rng() % 6)); break;  // odd
      default: x0 = rng() % w; x1 = x0 + rng() % (w - x0 + 1); break;
    }
    spans.push_back(cJQSpan::Make(y, x0, x1));
    if (rng() % 3 == 0 && x1 > x0) {  // overlaps the span just made
      const uint32 a = x0 + rng() % (x1 - x0), b = std::min<uint32>(w, a + 1 + rng() % 9);
      spans.push_back(cJQSpan::Make(y, a, b));
    }
  }
  return spans;
}

// ---- the reference ---------------------------------------------------------

enum Dest { kD8888, kD1555, kD565, kD4444, kD8 };
const char* const kDestName[] = {"8888", "1555", "565", "4444", "8"};
const sint32 kDestBytes[] = {4, 2, 2, 2, 1};

cJQSpanBlitter* NewBlitter(Dest d) {
  static const sint32 codes[] = {9, 6, 5, 7, 2};
  return JQNewSpanBlitter(codes[d]);
}

sint32 FloorShift(sint32 v, int bits) { return v >= 0 ? v >> bits : -((-v + (1 << bits) - 1) >> bits); }
uint32 Field(uint32 p, int shift, int bits) { return (p >> shift) & ((1u << bits) - 1); }

// The level of a gradient channel at the start of a span, 32-bit wrapping.
uint32 StartLevel(const cJQGradient& g, int c, uint32 x, uint32 y) {
  return uint32(g.start[c]) + x * uint32(g.dx[c]) + y * uint32(g.dy[c]);
}

// (scale x d + w x (s - d) + scale / 2) / scale, for the weighted means of
// the 16-bit formats (scale 32 or 16).
uint32 Mean(uint32 d, uint32 s, uint32 w, sint32 scale) {
  return uint32((scale * sint32(d) + sint32(w) * (sint32(s) - sint32(d)) + scale / 2) / scale);
}

// One pixel of an untextured operation (0 fill, 1 gradient, 2 blend fill,
// 3 blend gradient) at pixel i of a span starting at (x0, y).
uint32 Untextured(Dest dest, int op, uint32 d, const cJQGradient& g, uint32 x0, uint32 y, uint32 i, uint32 pixel,
                  uint32 argb) {
  const uint32 L0 = StartLevel(g, 0, x0, y), L1 = StartLevel(g, 1, x0, y), L2 = StartLevel(g, 2, x0, y),
               L3 = StartLevel(g, 3, x0, y);
  const uint32 dx0 = uint32(g.dx[0]), dx1 = uint32(g.dx[1]), dx2 = uint32(g.dx[2]), dx3 = uint32(g.dx[3]);
  const uint32 alpha = argb >> 24;
  switch (dest) {
    case kD8888: {
      const uint32 gradient = (((L0 + i * dx0) >> 16) & 255) | ((((L1 + i * dx1) >> 16) & 255) << 8) |
                              (((L2 | 0xFF000000u) + i * dx2) & 0xFFFF0000u);
      const auto blend = [&](uint32 c, uint32 W) {
        uint32 out = 0xFF000000u;
        for (int k = 0; k < 24; k += 8) {
          const sint32 dc = sint32(Field(d, k, 8)), cc = sint32(Field(c, k, 8));
          out |= uint32(dc + FloorShift((cc - dc) * sint32(W) + 128, 8)) << k;
        }
        return out;
      };
      if (op == 0) return pixel;
      if (op == 1) return gradient;
      if (op == 2) return blend(pixel, alpha + (alpha >> 7));
      const uint32 a = (L3 + i * dx3) >> 16;  // the A level on the fill's 0..256 scale
      return blend(gradient, a + (a >> 7));
    }
    case kD1555:
    case kD565: {
      const bool is565 = dest == kD565;
      const uint32 b = (L0 >> 3) + i * uint32(sint32(dx0) >> 3);
      uint32 colour;
      if (is565) {
        const uint32 gr = (L1 << 3) + i * (dx1 << 3), r = (L2 << 8) + i * (dx2 << 8);
        colour = ((r & 0xF8000000u) + (gr & 0x07E00000u) + (b & 0x001F0000u)) >> 16;
      } else {
        const uint32 gr = (L1 << 2) + i * (dx1 << 2), r = (L2 << 7) + i * (dx2 << 7);
        colour = (Field(r, 26, 5) << 10) | (Field(gr, 21, 5) << 5) | Field(b, 16, 5);
      }
      // Colour fields of the fill blend; 1555 sets bit 15.
      const auto fillBlend = [&](uint32 s, uint32 w) {
        const int rs = is565 ? 11 : 10, gb = is565 ? 6 : 5;
        const uint32 out = (Mean(Field(d, rs, 5), Field(s, rs, 5), w, 32) << rs) |
                           (Mean(Field(d, 5, gb), Field(s, 5, gb), w, 32) << 5) | Mean(Field(d, 0, 5), Field(s, 0, 5), w, 32);
        return is565 ? out : out | 0x8000;
      };
      if (op == 0) return pixel & 0xFFFF;
      if (op == 1) return is565 ? colour : colour | 0x8000;
      if (op == 2) return fillBlend(pixel, (alpha * 0x818180u) >> 26);
      return fillBlend(colour, (L3 * 132 + i * dx3 * 132) >> 26);
    }
    case kD4444: {
      // Red's top nibble is set once, at the span's start, and then steps.
      const uint32 b = (L0 >> 4) + i * uint32(sint32(dx0) >> 4), gr = L1 + i * dx1, r = (L2 << 4) + i * (dx2 << 4),
                   opaqueRed = ((L2 << 4) | 0xF0000000u) + i * (dx2 << 4);
      const auto pix = [&](uint32 red) { return ((red & 0xFF000000u) + (gr & 0x00F00000u) + (b & 0x000F0000u)) >> 16; };
      const auto fillBlend = [&](uint32 s, uint32 w) {
        uint32 out = 0xF000;
        for (int k = 0; k < 12; k += 4) out |= Mean(Field(d, k, 4), Field(s, k, 4), w, 16) << k;
        return out;
      };
      if (op == 0) return pixel & 0xFFFF;
      if (op == 1) return pix(opaqueRed);
      if (op == 2) return fillBlend(pixel, ((argb >> 27) + 1) >> 1);
      return fillBlend(pix(r), (L3 * 136 + i * dx3 * 136) >> 27);
    }
    default:
      if (op == 0 || op == 2) return pixel & 255;
      return ((L3 + i * dx3) >> 16) & 255;
  }
}

// Source kinds: bytes, key mask, expansion to A, R, G, B.
uint32 KindBytes(int kind) { return kind == 6 ? 1 : kind >= 4 ? 4 : 2; }
uint32 KeyMask(int kind) {
  const uint32 masks[] = {0x0FFF, 0x7FFF, 0x7FFF, 0xFFFF, 0x00FFFFFF, 0x00FFFFFF, 0};
  return masks[kind];
}
struct Argb {
  uint32 a, r, g, b;
};
uint32 W5(uint32 v) { return (v << 3) + (v >> 2); }
uint32 W6(uint32 v) { return (v << 2) + (v >> 4); }
Argb Expand(int kind, uint32 p) {
  switch (kind) {
    case 0: return {Field(p, 12, 4) * 17, Field(p, 8, 4) * 17, Field(p, 4, 4) * 17, Field(p, 0, 4) * 17};
    case 1: return {Field(p, 15, 1) * 255, W5(Field(p, 10, 5)), W5(Field(p, 5, 5)), W5(Field(p, 0, 5))};
    case 2: return {255, W5(Field(p, 10, 5)), W5(Field(p, 5, 5)), W5(Field(p, 0, 5))};
    case 3: return {255, W5(Field(p, 11, 5)), W6(Field(p, 5, 6)), W5(Field(p, 0, 5))};
    case 4: return {Field(p, 24, 8), Field(p, 16, 8), Field(p, 8, 8), Field(p, 0, 8)};
    case 5: return {255, Field(p, 16, 8), Field(p, 8, 8), Field(p, 0, 8)};
    default: return {p & 255, 255, 255, 255};
  }
}
// The modulation: s x c / 255 rounded to the nearest level, so that a
// channel modulated by 255 keeps its value.
uint32 Mod(uint32 s, uint32 c) { return (2 * s * c + 255) / 510; }
Argb Modulated(const Argb& s, uint32 colour) {
  return {Mod(s.a, colour >> 24), Mod(s.r, Field(colour, 16, 8)), Mod(s.g, Field(colour, 8, 8)), Mod(s.b, colour & 255)};
}

// Conversions of a source pixel into each 16-bit format, as each format's
// table gives them.
uint32 To1555(int kind, uint32 p) {
  const auto n45 = [](uint32 n) { return (n << 1) + (n >> 3); };
  switch (kind) {
    case 0: return (Field(p, 15, 1) << 15) | (n45(Field(p, 8, 4)) << 10) | (n45(Field(p, 4, 4)) << 5) | n45(Field(p, 0, 4));
    case 1: return p & 0xFFFF;
    case 2: return (p & 0x7FFF) | 0x8000;
    case 3: return 0x8000 | (Field(p, 11, 5) << 10) | ((Field(p, 5, 6) >> 1) << 5) | Field(p, 0, 5);
    case 4:
    case 5: {
      const uint32 a = kind == 4 ? Field(p, 31, 1) : 1;
      return (a << 15) | ((Field(p, 16, 8) >> 3) << 10) | ((Field(p, 8, 8) >> 3) << 5) | (Field(p, 0, 8) >> 3);
    }
    default: return 0x7FFF | (((p & 255) >> 7) << 15);
  }
}
uint32 To565(int kind, uint32 p) {
  switch (kind) {
    case 0: {
      const uint32 r = Field(p, 8, 4), g = Field(p, 4, 4), b = Field(p, 0, 4);
      return (((r << 1) + (r >> 3)) << 11) | (((g << 2) + (g >> 2)) << 5) | ((b << 1) + (b >> 3));
    }
    case 1:
    case 2: {
      const uint32 g = Field(p, 5, 5);
      return (Field(p, 10, 5) << 11) | (((g << 1) + (g >> 4)) << 5) | Field(p, 0, 5);
    }
    case 3: return p & 0xFFFF;
    case 4:
    case 5: return ((Field(p, 16, 8) >> 3) << 11) | ((Field(p, 8, 8) >> 2) << 5) | (Field(p, 0, 8) >> 3);
    default: return 0xFFFF;
  }
}
uint32 To4444(int kind, uint32 p) {
  switch (kind) {
    case 0: return p & 0xFFFF;
    case 1:
    case 2: {
      const uint32 a = kind == 1 ? Field(p, 15, 1) * 15 : 15;
      return (a << 12) | ((Field(p, 10, 5) >> 1) << 8) | ((Field(p, 5, 5) >> 1) << 4) | (Field(p, 0, 5) >> 1);
    }
    case 3: return 0xF000 | ((Field(p, 11, 5) >> 1) << 8) | ((Field(p, 5, 6) >> 2) << 4) | (Field(p, 0, 5) >> 1);
    case 4:
    case 5: {
      const uint32 a = kind == 4 ? Field(p, 28, 4) : 15;
      return (a << 12) | (Field(p, 20, 4) << 8) | (Field(p, 12, 4) << 4) | Field(p, 4, 4);
    }
    default: return (((p & 255) >> 4) << 12) | 0x0FFF;
  }
}

// The 8888 lane formulas.
uint32 Weight128(uint32 a) { return (a >> 1) + ((a >> 1) >> 6); }
uint32 Lane8888Blend(uint32 d, uint32 s, uint32 w) { return uint32(sint32(d) + FloorShift((sint32(s) - sint32(d)) * sint32(w) + 64, 7)); }

// One pixel of a textured operation on destination d from raw source p.
uint32 Textured(Dest dest, int op, uint32 d, int kind, uint32 p, uint32 colour) {
  const Argb s = Expand(kind, p), m = Modulated(s, colour);
  const uint32 ca = colour >> 24;
  switch (dest) {
    case kD8888: {
      const auto pack = [](Argb c) { return (c.a << 24) | (c.r << 16) | (c.g << 8) | c.b; };
      const Argb dd{d >> 24, Field(d, 16, 8), Field(d, 8, 8), Field(d, 0, 8)};
      const auto blend = [&](Argb t, uint32 w) {
        return pack({Lane8888Blend(dd.a, 255, w), Lane8888Blend(dd.r, t.r, w), Lane8888Blend(dd.g, t.g, w),
                     Lane8888Blend(dd.b, t.b, w)});
      };
      const auto premul = [&](uint32 dc, uint32 mc, uint32 w) { return std::min(255u, dc - ((dc * w + 64) >> 7) + mc); };
      switch (op) {
        case 0: return pack(s);
        case 1: return blend(s, Weight128(ca));
        case 2: return pack(m);
        case 3: return blend(m, Weight128(m.a));
        default: {
          const uint32 w = Weight128(m.a);
          return pack({premul(dd.a, m.a, w), premul(dd.r, m.r, w), premul(dd.g, m.g, w), premul(dd.b, m.b, w)});
        }
      }
    }
    case kD1555: {
      const auto w32 = [](uint32 a) { return (a >> 3) + ((a >> 3) >> 4); };
      const auto pack = [](Argb c) { return ((c.a >> 7) << 15) | ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3); };
      const auto blend = [&](uint32 t, uint32 w) {  // Blend1555: the source's bit 15 counts as 1
        return (Mean(Field(d, 15, 1), 1, w, 32) << 15) | (Mean(Field(d, 10, 5), Field(t, 10, 5), w, 32) << 10) |
               (Mean(Field(d, 5, 5), Field(t, 5, 5), w, 32) << 5) | Mean(Field(d, 0, 5), Field(t, 0, 5), w, 32);
      };
      const auto premul = [&](uint32 t, uint32 w) {  // PremulBlend1555
        uint32 out = 0;
        for (auto [shift, bits] : {std::pair{15, 1}, {10, 5}, {5, 5}, {0, 5}})
          out |= std::min((1u << bits) - 1, Field(t, shift, bits) + ((Field(d, shift, bits) * (32 - w)) >> 5)) << shift;
        return out;
      };
      switch (op) {
        case 0: return To1555(kind, p);
        case 1: return blend(To1555(kind, p), w32(ca));
        case 2: return pack(m);
        case 3: return blend(pack(m), w32(m.a));
        default: return premul(pack(m), w32(m.a));
      }
    }
    case kD565: {
      const auto w32 = [](uint32 a) { return (a >> 3) + ((a >> 3) >> 4); };
      const auto pack = [](Argb c) { return ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3); };
      const std::pair<int, int> fields[] = {{11, 5}, {5, 6}, {0, 5}};
      const auto blend = [&](uint32 t, uint32 w) {
        uint32 out = 0;
        for (auto [shift, bits] : fields) out |= Mean(Field(d, shift, bits), Field(t, shift, bits), w, 32) << shift;
        return out;
      };
      const auto premul = [&](uint32 t, uint32 w) {
        uint32 out = 0;
        for (auto [shift, bits] : fields)
          out |= std::min((1u << bits) - 1, Field(t, shift, bits) + ((Field(d, shift, bits) * (32 - w)) >> 5)) << shift;
        return out;
      };
      switch (op) {
        case 0: return To565(kind, p);
        case 1: return blend(To565(kind, p), w32(ca));
        case 2: return pack(m);
        case 3: return blend(pack(m), w32(m.a));
        default: return premul(pack(m), w32(m.a));
      }
    }
    case kD4444: {
      const auto w16 = [](uint32 a) { return (a >> 4) + ((a >> 4) >> 3); };
      const auto pack = [](Argb c) { return ((c.a >> 4) << 12) | ((c.r >> 4) << 8) | ((c.g >> 4) << 4) | (c.b >> 4); };
      const auto blend = [&](uint32 t, uint32 w) {  // Blend4444: the source alpha counts as 0xF
        uint32 out = Mean(Field(d, 12, 4), 15, w, 16) << 12;
        for (int k = 0; k < 12; k += 4) out |= Mean(Field(d, k, 4), Field(t, k, 4), w, 16) << k;
        return out;
      };
      const auto premul = [&](uint32 t, uint32 w) {
        uint32 out = 0;
        for (int k = 0; k < 16; k += 4) out |= std::min(15u, Field(t, k, 4) + ((Field(d, k, 4) * (16 - w)) >> 4)) << k;
        return out;
      };
      switch (op) {
        case 0: return To4444(kind, p);
        case 1: return blend(To4444(kind, p), w16(ca));
        case 2: return pack(m);
        case 3: return blend(pack(m), w16(m.a));
        default: return premul(pack(m), w16(m.a));
      }
    }
    default:
      switch (op) {
        case 0: return s.a;
        case 2:
        case 4: return Mod(s.a, ca);
        default: return d;
      }
  }
}

// Colours that sit on the weight boundaries of every format, with random
// colour bytes, or wholly random ones.
uint32 SeededColour(std::mt19937& rng) {
  static const uint32 alphas[] = {0x00, 0x01, 0x02, 0x07, 0x08, 0x0F, 0x10, 0x7F, 0x80, 0x81,
                                  0xEF, 0xF0, 0xF7, 0xF8, 0xFE, 0xFF};
  switch (rng() % 4) {
    case 0: return 0xFFFFFFFFu;
    case 1: return uint32(rng());
    default: return (alphas[rng() % 16] << 24) | (uint32(rng()) & 0x00FFFFFF);
  }
}

// The four untextured operations of each blitter: seeded gradients (levels
// with fractions, steps of either sign, colour levels that wrap), seeded
// pixel values and alphas, on seeded span lists; the whole block is compared
// byte for byte.
TEST(SpanRoutineModel, UntexturedOperationsOfEveryFormat) {
  std::mt19937 rng(20261221);
  static const char* const kOpName[] = {"FillSpans", "GradientSpans", "BlendFillSpans", "BlendGradientSpans"};
  for (int dest = kD8888; dest <= kD8; ++dest) {
    std::unique_ptr<cJQSpanBlitter> blitter(NewBlitter(Dest(dest)));
    ASSERT_NE(blitter, nullptr);
    const sint32 bpp = kDestBytes[dest];
    for (int op = 0; op < 4; ++op) {
      for (int seed = 0; seed < 600; ++seed) {
        const uint32 w = 1 + rng() % 200, h = 1 + rng() % 5;
        Guarded got(sint32(w), sint32(h), bpp, 16 + bpp * (rng() % 4), uint32(bpp) * (1 + rng() % 4), rng);
        Guarded want = got;
        const std::vector<cJQSpan> spans = MakeSpans(rng, w, h);
        const uint32 pixel = uint32(rng()), argb = SeededColour(rng);
        cJQGradient g{};
        for (int c = 0; c < 3; ++c) {
          g.start[c] = sint32(rng() % (256 << 16));
          g.dx[c] = sint32(rng() % (6 << 16)) - (3 << 16);
          g.dy[c] = sint32(rng() % (16 << 16)) - (8 << 16);
          if (seed % 5 == 0) g.start[c] = sint32(rng());  // far outside 0..255: only the wrapped bits count
        }
        // The A level stays inside 0..255 over the whole buffer (the weight
        // scales are defined there); A8 destinations also see it wrap.
        const uint32 reach = w + h;
        const sint32 step = sint32(rng() % ((255u << 16) / reach + 1));
        g.dx[3] = rng() % 2 ? step : -step;
        g.dy[3] = g.dx[3];
        g.start[3] = g.dx[3] >= 0 ? sint32(rng() % (0x1000000u - uint32(step) * reach))
                                  : sint32(uint32(step) * reach + rng() % (0x1000000u - uint32(step) * reach));
        if (dest == kD8 && seed % 3 == 0) g.dx[3] = sint32(rng() % (64 << 16)) - (32 << 16);
        for (const cJQSpan& s : spans)
          for (uint32 i = 0; i < s.Count(); ++i)
            want.Set(s.X0() + i, s.Y(),
                     Untextured(Dest(dest), op, want.Get(s.X0() + i, s.Y()), g, s.X0(), s.Y(), i, pixel, argb));
        switch (op) {
          case 0: blitter->FillSpans(spans.data(), uint32(spans.size()), got.buffer, pixel); break;
          case 1: blitter->GradientSpans(spans.data(), uint32(spans.size()), got.buffer, g); break;
          case 2: blitter->BlendFillSpans(spans.data(), uint32(spans.size()), got.buffer, pixel, argb); break;
          default: blitter->BlendGradientSpans(spans.data(), uint32(spans.size()), got.buffer, g); break;
        }
        const std::string diff = FirstDifference(got, want);
        ASSERT_EQ(diff, "") << kDestName[dest] << " " << kOpName[op] << " seed " << seed << std::hex << " pixel "
                            << pixel << " argb " << argb;
      }
    }
  }
}

// The weight scales of the blended fills, value by value at the boundaries
// where each format's weight steps: white blended over black, by the
// colour's alpha (fill) or by the A level (gradient), gives each colour
// field as weight x field maximum / scale, rounded half up.
TEST(SpanRoutineModel, WeightScalesOfTheBlendedFills) {
  struct Case {
    Dest dest;
    bool gradient;
    std::vector<std::pair<uint32, uint32>> weights;  // alpha or level, weight
  } cases[] = {
      {kD1555, false, {{0, 0}, {7, 0}, {8, 1}, {127, 16}, {128, 16}, {253, 31}, {254, 32}, {255, 32}}},
      {kD565, false, {{0, 0}, {7, 0}, {8, 1}, {127, 16}, {128, 16}, {253, 31}, {254, 32}, {255, 32}}},
      {kD1555, true, {{0, 0}, {7, 0}, {8, 1}, {127, 16}, {128, 16}, {248, 31}, {249, 32}, {255, 32}}},
      {kD565, true, {{0, 0}, {7, 0}, {8, 1}, {127, 16}, {128, 16}, {248, 31}, {249, 32}, {255, 32}}},
      {kD4444, false, {{0, 0}, {7, 0}, {8, 1}, {23, 1}, {24, 2}, {39, 2}, {40, 3}, {247, 15}, {248, 16}, {255, 16}}},
      {kD4444, true, {{0, 0}, {15, 0}, {16, 1}, {30, 1}, {31, 2}, {45, 2}, {46, 3}, {240, 15}, {241, 16}, {255, 16}}},
      {kD8888, false, {{0, 0}, {1, 1}, {127, 127}, {128, 129}, {254, 255}, {255, 256}}},
      {kD8888, true, {{0, 0}, {1, 1}, {127, 127}, {128, 129}, {254, 255}, {255, 256}}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<cJQSpanBlitter> blitter(NewBlitter(c.dest));
    for (auto [value, w] : c.weights) {
      SCOPED_TRACE(testing::Message() << kDestName[c.dest] << (c.gradient ? " gradient level " : " fill alpha ") << value);
      uint32 black[3] = {0, 0, 0};
      cJQPixelBuffer dest{reinterpret_cast<uint8*>(black), 12, 3 * 4 / kDestBytes[c.dest], 1, 0, kDestBytes[c.dest]};
      const cJQSpan span = cJQSpan::Make(0, 0, uint32(dest.width));
      if (c.gradient) {
        cJQGradient g{};
        for (int k = 0; k < 3; ++k) g.start[k] = 255 << 16;
        g.start[3] = sint32(value << 16);
        blitter->BlendGradientSpans(&span, 1, dest, g);
      } else {
        blitter->BlendFillSpans(&span, 1, dest, 0xFFFFFFFFu, value << 24);
      }
      const auto mean = [&](uint32 max, uint32 scale) { return (w * max + scale / 2) / scale; };
      uint32 expected;
      switch (c.dest) {
        case kD1555: expected = 0x8000 | (mean(31, 32) << 10) | (mean(31, 32) << 5) | mean(31, 32); break;
        case kD565: expected = (mean(31, 32) << 11) | (mean(63, 32) << 5) | mean(31, 32); break;
        case kD4444: expected = 0xF000 | (mean(15, 16) << 8) | (mean(15, 16) << 4) | mean(15, 16); break;
        default: expected = 0xFF000000u | (mean(255, 256) * 0x010101u); break;
      }
      if (kDestBytes[c.dest] == 2) expected |= expected << 16;
      for (uint32 word : black) EXPECT_EQ(word, expected) << std::hex << word << " weight " << std::dec << w;
    }
  }
}

// Every cell of every blitter through BlitSpans, with the records made by
// the blitter's own builders: seeded sources (a share of them carrying the
// colour key with other unmasked bits), seeded colours, scaled steps and
// tile origins, long spans that run the grouped paths and spans that
// overlap, the key flag's upper bytes set.
TEST(SpanRoutineModel, EveryCellThroughBlitSpans) {
  std::mt19937 rng(7302);
  for (int dest = kD8888; dest <= kD8; ++dest) {
    std::unique_ptr<cJQSpanBlitter> blitter(NewBlitter(Dest(dest)));
    const sint32 bpp = kDestBytes[dest];
    for (uint32 rowIndex = 0; rowIndex < 14; ++rowIndex) {
      const int kind = int(rowIndex >> 1);
      const bool keyed = (rowIndex & 1) && kind != 6;
      for (uint32 column = 0; column < 15; ++column) {
        const uint32 sampling = column / 5;
        const int op = int(column % 5);
        for (int seed = 0; seed < 12; ++seed) {
          SCOPED_TRACE(testing::Message() << kDestName[dest] << " row " << rowIndex << " column " << column << " seed "
                                          << seed);
          const uint32 w = 1 + rng() % 200, h = 1 + rng() % 4;
          Guarded got(sint32(w), sint32(h), bpp, 16 + bpp * (rng() % 4), uint32(bpp) * (1 + rng() % 3), rng);
          Guarded want = got;
          const std::vector<cJQSpan> spans = MakeSpans(rng, w, h);
          cJQSpanParams p;
          p.kind = kind;
          p.keyFlag = (rowIndex & 1) | (uint32(rng()) & 0xFFFFFF00u);  // only the low byte counts
          p.color = SeededColour(rng);
          // The source: as large as the destination for direct sampling,
          // large enough for every scaled position, a small tile otherwise.
          uint32 sw = w, sh = h;
          if (sampling == kSpanSampleScaled) {
            p.du = seed == 0 ? 0 : sint32(0x4000 + rng() % 0x30000);  // 0: one source pixel for the whole span
            p.dv = sint32(0x4000 + rng() % 0x30000);
            p.xStart = sint32(rng() % 0x10000);
            p.yStart = sint32(rng() % 0x10000);
            sw = ((uint32(p.xStart) + (w - 1) * uint32(p.du)) >> 16) + 1;
            sh = (((h - 1) * uint32(p.dv) + uint32(p.yStart)) >> 16) + 1;
          } else if (sampling == kSpanSampleTiled) {
            sw = 1 + rng() % 9;
            sh = 1 + rng() % 4;
            p.xStart = sint32(rng() % 1000);
            p.yStart = sint32(rng() % 1000);
          }
          Guarded source(sint32(sw), sint32(sh), sint32(KindBytes(kind)), 16, 4, rng);
          p.colorKey = source.Get(rng() % sw, rng() % sh) & KeyMask(kind);
          for (uint32 y = 0; y < sh; ++y)
            for (uint32 x = 0; x < sw; ++x)
              if (rng() % 4 == 0) source.Set(x, y, (uint32(rng()) & ~KeyMask(kind)) | p.colorKey);
          // The reference: each sampling's source position, then the per-pixel work.
          for (const cJQSpan& s : spans) {
            const uint32 y = s.Y(), x0 = s.X0();
            for (uint32 i = 0; i < s.Count(); ++i) {
              uint32 sx = x0 + i, sy = y;
              if (sampling == kSpanSampleScaled) {
                sx = (uint32(p.xStart) + x0 * uint32(p.du) + i * uint32(p.du)) >> 16;
                sy = (y * uint32(p.dv) + uint32(p.yStart)) >> 16;
              } else if (sampling == kSpanSampleTiled) {
                sx = ((x0 + uint32(p.xStart)) % sw + i) % sw;
                sy = (y + uint32(p.yStart)) % sh;
              }
              const uint32 raw = source.Get(sx, sy);
              if (keyed && (raw & KeyMask(kind)) == p.colorKey) continue;
              want.Set(x0 + i, y, Textured(Dest(dest), op, want.Get(x0 + i, y), kind, raw, p.color));
            }
          }
          const void* records = spans.data();
          const uint32 n = uint32(spans.size());
          if (sampling == kSpanSampleScaled)
            records = blitter->BuildScaledSpans(spans.data(), n, got.buffer, source.buffer, p, uint32(bpp));
          if (sampling == kSpanSampleTiled)
            records = blitter->BuildTiledSpans(spans.data(), n, got.buffer, source.buffer, p, uint32(bpp));
          const std::vector<uint8> sourceBefore = source.block;
          blitter->BlitSpans(records, n, got.buffer, source.buffer, p, column);
          const std::string diff = FirstDifference(got, want);
          ASSERT_EQ(diff, "") << std::hex << "colour " << p.color << " key " << p.colorKey;
          ASSERT_EQ(source.block, sourceBefore);
        }
      }
    }
  }
}

}  // namespace spanref
