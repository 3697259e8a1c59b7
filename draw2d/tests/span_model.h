#pragma once
// A reference model of the span routines, written one plain function per
// formula and independent of the routine templates: source kinds, weights,
// blend, modulation, attenuation and the samplings.
#include <vector>

#include "draw2d/blit/JQSpanBlitter.h"

namespace spanmodel {

inline uint32 KindBytes(int kind) { return kind == 6 ? 1 : kind >= 4 ? 4 : 2; }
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

inline uint32 Weight(uint32 alpha) {
  const uint32 w7 = alpha / 2;
  return w7 + w7 / 64;
}
inline uint32 BlendChannel(uint32 d, uint32 s, uint32 w) {
  const int diff = (int(s) - int(d)) * int(w) + 64;
  const int shifted = diff >= 0 ? diff / 128 : -((-diff + 127) / 128);  // flooring
  return uint32(int(d) + shifted);
}
inline uint32 Modulate(uint32 s, uint32 c) { return (s * c + 128) / 256; }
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
      const auto add = [&](uint32 dc, uint32 mc) { return std::min(255u, Attenuate(dc, w) + mc); };
      return Pack({add(d.a, m.a), add(d.r, m.r), add(d.g, m.g), add(d.b, m.b)});
    }
  }
}

inline uint32 Op8(int op, uint32 dest, int kind, uint32 raw, uint32 colour) {
  const uint32 a = Expand(kind, raw).a;
  switch (op) {
    case 0: return a;
    case 2:
    case 4: return Modulate(a, colour >> 24);
    default: return dest;
  }
}

inline uint32 LoadPixel(const uint8* p, uint32 bytes) {
  uint32 v = 0;
  std::memcpy(&v, p, bytes);
  return v;
}

}  // namespace spanmodel
