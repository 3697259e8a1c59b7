/*
 * Works out, in plain integer arithmetic, the value one operation should leave in one destination
 * pixel, for tests to compare with the routines. Op8888, Op8 and Op16 pick the formula by an op
 * number from 0 to 4: copy, blend, modulate, modulate-blend, premultiplied blend. A raw source
 * pixel is widened to 8-bit channels or converted directly to the destination format, then
 * weighted or packed as the op needs. Nothing keeps state between calls. The caller does the key
 * test and picks the source pixel.
 */
#pragma once
// A reference model of the span routines, written one plain function per
// formula and independent of the routine templates: source kinds, weights,
// blend, modulation, attenuation and the samplings.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "draw2d/blit/JQSpanBlitter.h"

namespace spanmodel {

// Kinds are numbered 0 A4R4G4B4, 1 A1R5G5B5, 2 X1R5G5B5, 3 R5G6B5, 4 A8R8G8B8, 5 X8R8G8B8, 6 A8.
inline uint32 KindBytes(int kind) { return kind == 6 ? 1 : kind >= 4 ? 4 : 2; }
// The bits of a source pixel that take part in the key test: kind 1 turns 0x9234 into 0x1234. The
// kind must be 0 to 6; the index is not checked.
inline uint32 KeyMask(int kind) {
  static const uint32 masks[] = {0x0FFF, 0x7FFF, 0x7FFF, 0xFFFF, 0x00FFFFFF, 0x00FFFFFF, 0xFFFFFFFF};
  return masks[kind];
}
inline uint32 Wide5(uint32 v) { return (v << 3) | (v >> 2); }
inline uint32 Wide6(uint32 v) { return (v << 2) | (v >> 4); }

struct Argb {
  uint32 a, r, g, b;
};
inline uint32 Pack(const Argb& c) { return (c.a << 24) | (c.r << 16) | (c.g << 8) | c.b; }

// Missing alpha reads as 255, and kind 6 is white with its byte as alpha. Kind 3 doesn't mask red,
// so p must hold no more than 16 bits.
inline Argb Expand(int kind, uint32 p) {
  switch (kind) {
    case 0: return {((p >> 12) & 15) * 17, ((p >> 8) & 15) * 17, ((p >> 4) & 15) * 17, (p & 15) * 17};
    case 1: return {(p & 0x8000) ? 255u : 0u, Wide5((p >> 10) & 31), Wide5((p >> 5) & 31), Wide5(p & 31)};
    case 2: return {255, Wide5((p >> 10) & 31), Wide5((p >> 5) & 31), Wide5(p & 31)};
    case 3: return {255, Wide5(p >> 11), Wide6((p >> 5) & 63), Wide5(p & 31)};
    case 4: return {p >> 24, (p >> 16) & 255, (p >> 8) & 255, p & 255};
    case 5: return {255, (p >> 16) & 255, (p >> 8) & 255, p & 255};
    default: return {p & 255, 255, 255, 255};
  }
}
inline Argb Split(uint32 p) { return {p >> 24, (p >> 16) & 255, (p >> 8) & 255, p & 255}; }

// Maps 0..255 to 0..128 so that full alpha replaces the destination entirely: 255 gives 127 + 1 =
// 128, 127 gives 63 and 128 gives 65.
inline uint32 Weight(uint32 alpha) {
  const uint32 w7 = alpha / 2;
  return w7 + w7 / 64;
}
inline uint32 BlendChannel(uint32 d, uint32 s, uint32 w) {
  const int diff = (int(s) - int(d)) * int(w) + 64;
  // Integer division cuts towards zero, so a negative value needs its own branch. From 255 to 0 at
  // weight 65 diff is -16511, which floors to -129 and gives 126; plain division would give 127.
  const int shifted = diff >= 0 ? diff / 128 : -((-diff + 127) / 128);  // flooring
  return uint32(int(d) + shifted);
}
// s x c / 255 rounded to nearest (255 keeps a channel, 0 clears it).
inline uint32 Modulate(uint32 s, uint32 c) { return (2 * s * c + 255) / 510; }
inline uint32 Attenuate(uint32 d, uint32 w) { return d - (d * w + 64) / 128; }

inline uint32 Op8888(int op, uint32 dest, const Argb& s, uint32 colour) {
  const Argb d = Split(dest), c = Split(colour);
  const Argb m{Modulate(s.a, c.a), Modulate(s.r, c.r), Modulate(s.g, c.g), Modulate(s.b, c.b)};
  switch (op) {
    case 0: return Pack(s);
    case 1: {
      const uint32 w = Weight(c.a);
      return Pack({BlendChannel(d.a, 255, w), BlendChannel(d.r, s.r, w), BlendChannel(d.g, s.g, w),
                   BlendChannel(d.b, s.b, w)});
    }
    case 2: return Pack(m);
    case 3: {
      const uint32 w = Weight(m.a);
      return Pack({BlendChannel(d.a, 255, w), BlendChannel(d.r, m.r, w), BlendChannel(d.g, m.g, w),
                   BlendChannel(d.b, m.b, w)});
    }
    default: {
      const uint32 w = Weight(m.a);
      // The source is added unweighted, since its colour counts as already multiplied by alpha;
      // the clamp stops a sum such as 200 + 100 from spilling into the next channel.
      const auto add = [&](uint32 dc, uint32 mc) { return std::min(255u, Attenuate(dc, w) + mc); };
      return Pack({add(d.a, m.a), add(d.r, m.r), add(d.g, m.g), add(d.b, m.b)});
    }
  }
}

// An A8 destination stays unchanged under ops 1 and 3, and op 4 stores the modulated alpha without
// reading dest.
inline uint32 Op8(int op, uint32 dest, int kind, uint32 raw, uint32 colour) {
  const uint32 a = Expand(kind, raw).a;
  switch (op) {
    case 0: return a;
    case 2:
    case 4: return Modulate(a, colour >> 24);
    default: return dest;
  }
}

// ---- 16-bit destinations, from their conversion tables and per-field
// formulas.
inline uint32 Convert1555(int kind, uint32 p) {
  // Four bits become five by repeating the top bit: 8 gives 17 and 15 gives 31, the top five bits
  // of the 8-bit values 136 and 255.
  const auto w45 = [](uint32 n) { return (n << 1) + (n >> 3); };
  switch (kind) {
    case 0: return ((p >> 15) << 15) | (w45((p >> 8) & 15) << 10) | (w45((p >> 4) & 15) << 5) | w45(p & 15);
    case 1: return p & 0xFFFF;
    case 2: return (p & 0x7FFF) | 0x8000;
    case 3: return 0x8000 | ((p >> 11) << 10) | ((((p >> 5) & 63) >> 1) << 5) | (p & 31);
    case 4: return ((p >> 31) << 15) | ((((p >> 16) & 255) >> 3) << 10) | ((((p >> 8) & 255) >> 3) << 5) | ((p & 255) >> 3);
    case 5: return 0x8000 | ((((p >> 16) & 255) >> 3) << 10) | ((((p >> 8) & 255) >> 3) << 5) | ((p & 255) >> 3);
    default: return 0x7FFF | (((p & 255) >> 7) << 15);
  }
}
inline uint32 Convert565(int kind, uint32 p) {
  switch (kind) {
    case 0: {
      const uint32 r = (p >> 8) & 15, g = (p >> 4) & 15, b = p & 15;
      return (((r << 1) + (r >> 3)) << 11) | (((g << 2) + (g >> 2)) << 5) | ((b << 1) + (b >> 3));
    }
    case 1:
    case 2: {
      const uint32 g = (p >> 5) & 31;
      return (((p >> 10) & 31) << 11) | (((g << 1) + (g >> 4)) << 5) | (p & 31);
    }
    case 3: return p & 0xFFFF;
    case 4:
    case 5: return ((((p >> 16) & 255) >> 3) << 11) | ((((p >> 8) & 255) >> 2) << 5) | ((p & 255) >> 3);
    default: return 0xFFFF;
  }
}
inline uint32 Convert4444(int kind, uint32 p) {
  switch (kind) {
    case 0: return p & 0xFFFF;
    case 1: return ((p & 0x8000) ? 0xF000u : 0u) | ((((p >> 10) & 31) >> 1) << 8) | ((((p >> 5) & 31) >> 1) << 4) | ((p & 31) >> 1);
    case 2: return 0xF000 | ((((p >> 10) & 31) >> 1) << 8) | ((((p >> 5) & 31) >> 1) << 4) | ((p & 31) >> 1);
    case 3: return 0xF000 | (((p >> 11) >> 1) << 8) | ((((p >> 5) & 63) >> 2) << 4) | ((p & 31) >> 1);
    case 4: return ((p >> 28) << 12) | (((p >> 20) & 15) << 8) | (((p >> 12) & 15) << 4) | ((p >> 4) & 15);
    case 5: return 0xF000 | (((p >> 20) & 15) << 8) | (((p >> 12) & 15) << 4) | ((p >> 4) & 15);
    default: return (((p & 255) >> 4) << 12) | 0x0FFF;
  }
}
inline uint32 Pack1555(const Argb& c) { return ((c.a >> 7) << 15) | ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3); }
inline uint32 Pack565(const Argb& c) { return ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3); }
inline uint32 Pack4444(const Argb& c) { return ((c.a >> 4) << 12) | ((c.r >> 4) << 8) | ((c.g >> 4) << 4) | (c.b >> 4); }

// The value 16 is skipped: 0x7F gives 15, 0x80 gives 17, and 0xF8 and above give 32.
inline uint32 Weight32(uint32 alpha) { return alpha / 8 + alpha / 128; }  // a5 + (a5 >> 4)
inline uint32 Weight16(uint32 alpha) { return alpha / 16 + alpha / 128; }  // n + (n >> 3)

// A 16-bit pixel as fields {shift, bits}.
struct Field {
  int shift, bits;
};
inline uint32 Get(uint32 p, Field f) { return (p >> f.shift) & ((1u << f.bits) - 1); }

// (scale x d + w x (s - d) + scale / 2) / scale per field; an alpha field
// moves towards all ones.
inline uint32 BlendFields(uint32 d, uint32 s, uint32 w, int scale, std::initializer_list<Field> colour, Field alpha) {
  uint32 out = 0;
  // The terms are unsigned, so w must not exceed scale; then the sum can't fall below zero.
  for (Field f : colour) out |= ((scale * Get(d, f) + w * Get(s, f) - w * Get(d, f) + scale / 2) / scale) << f.shift;
  if (alpha.bits) {
    const uint32 full = (1u << alpha.bits) - 1, ad = Get(d, alpha);
    out |= ((scale * ad + w * (full - ad) + scale / 2) / scale) << alpha.shift;
  }
  return out;
}
inline uint32 PremulFields(uint32 d, uint32 s, uint32 w, int scale, std::initializer_list<Field> fields) {
  uint32 out = 0;
  for (Field f : fields) {
    const uint32 max = (1u << f.bits) - 1;
    // The kept part is cut, not rounded: for a 1-bit alpha even weight 1 turns a set bit into 1 *
    // 31 / 32 = 0, so only the source can set it again.
    out |= std::min(max, Get(s, f) + Get(d, f) * (scale - w) / scale) << f.shift;
  }
  return out;
}

enum Format16 { k1555, k565, k4444 };

// Blends convert the source straight to the destination format, while modulation works on 8-bit
// channels and packs afterwards. Op 1 takes its weight from the colour's alpha, ops 3 and 4 from
// the modulated alpha.
inline uint32 Op16(Format16 f, int op, uint32 d, int kind, uint32 raw, uint32 colour) {
  const Argb s = Expand(kind, raw), c = Split(colour);
  const Argb m{Modulate(s.a, c.a), Modulate(s.r, c.r), Modulate(s.g, c.g), Modulate(s.b, c.b)};
  const Field r5{10, 5}, g5{5, 5}, b5{0, 5}, a1{15, 1}, r565{11, 5}, g6{5, 6};
  const Field n0{0, 4}, n1{4, 4}, n2{8, 4}, n3{12, 4};
  switch (f) {
    case k1555:
      switch (op) {
        case 0: return Convert1555(kind, raw);
        case 1: return BlendFields(d, Convert1555(kind, raw), Weight32(c.a), 32, {r5, g5, b5}, a1);
        case 2: return Pack1555(m);
        case 3: return BlendFields(d, Pack1555(m), Weight32(m.a), 32, {r5, g5, b5}, a1);
        // Here a1 sits among the fields, so alpha is attenuated and added like a colour instead of
        // moving towards one.
        default: return PremulFields(d, Pack1555(m), Weight32(m.a), 32, {r5, g5, b5, a1});
      }
    case k565:
      switch (op) {
        case 0: return Convert565(kind, raw);
        case 1: return BlendFields(d, Convert565(kind, raw), Weight32(c.a), 32, {r565, g6, b5}, {0, 0});
        case 2: return Pack565(m);
        case 3: return BlendFields(d, Pack565(m), Weight32(m.a), 32, {r565, g6, b5}, {0, 0});
        default: return PremulFields(d, Pack565(m), Weight32(m.a), 32, {r565, g6, b5});
      }
    default:
      switch (op) {
        case 0: return Convert4444(kind, raw);
        case 1: return BlendFields(d, Convert4444(kind, raw), Weight16(c.a), 16, {n0, n1, n2}, n3);
        case 2: return Pack4444(m);
        case 3: return BlendFields(d, Pack4444(m), Weight16(m.a), 16, {n0, n1, n2}, n3);
        default: return PremulFields(d, Pack4444(m), Weight16(m.a), 16, {n0, n1, n2, n3});
      }
  }
}

// Copying bytes puts no alignment demand on p. On a little-endian machine the high bytes not read
// stay 0; bytes must be at most 4.
inline uint32 LoadPixel(const uint8* p, uint32 bytes) {
  uint32 v = 0;
  std::memcpy(&v, p, bytes);
  return v;
}

}  // namespace spanmodel
