// Span routines of the 16-bit destinations: A1R5G5B5 / X1R5G5B5 (codes 4 and
// 6), R5G6B5 (code 5) and A4R4G4B4 (code 7). Each format gives its packing
// of A, R, G, B bytes, its table weight, its blend and premultiplied blend;
// the routines are generated from them as the 32-bit ones are.
#include <algorithm>

#include "draw2d/blit/JQSpanTemplates.h"

namespace {

using namespace nJQSpan;

// min(max, s + ((d x (scale - w)) >> log2 scale)) on every field of a 16-bit
// pixel: the attenuation runs on alternate fields at once (their products
// stay inside their gaps), the saturating sum one field at a time.
template <uint32 EvenFields, uint32 OddFields, int ScaleBits, uint32... Masks>
inline uint32 PremulPacked(uint32 d, uint32 s, uint32 w) {
  const uint32 k = (1u << ScaleBits) - w;
  const uint32 att = ((((d & EvenFields) * k) >> ScaleBits) & EvenFields) | ((((d & OddFields) * k) >> ScaleBits) & OddFields);
  uint32 out = 0;
  ((out |= std::min<uint32>((s & Masks) + (att & Masks), Masks)), ...);
  return out;
}

// ModulateChannel on each of the four bytes.
inline uint32 ModulateArgb(uint32 s, uint32 c) {
  uint32 out = 0;
  for (int k = 0; k < 32; k += 8) out |= ModulateChannel((s >> k) & 255, (c >> k) & 255) << k;
  return out;
}

struct s1555 {
  static uint32 Pack(uint32 argb) {
    return ((argb >> 16) & 0x8000) | ((argb >> 9) & 0x7C00) | ((argb >> 6) & 0x03E0) | ((argb >> 3) & 0x001F);
  }
  // a5 = alpha >> 3, w = a5 + (a5 >> 4): 0 to 32.
  static uint32 Weight(uint32 alpha) {
    const uint32 a5 = alpha >> 3;
    return a5 + (a5 >> 4);
  }
  // (32 x d + w x (s - d) + 16) >> 5 on each colour field, red and blue in
  // one word (each field's sum stays below 1024, so blue cannot carry into
  // red); bit 15 moves towards the source's, counted as 1.
  static uint32 Blend(uint32 d, uint32 s, uint32 w) {
    const uint32 rb = ((((s & 0x7C1F) - (d & 0x7C1F)) * w + ((d & 0x7C1F) << 5) + 0x4010) >> 5) & 0x7C1F;
    const uint32 gd = (d >> 5) & 31, gs = (s >> 5) & 31, ad = d >> 15;
    const uint32 g = (32 * gd + w * gs - w * gd + 16) >> 5;
    const uint32 a = (32 * ad + w - w * ad + 16) >> 5;
    return rb | (g << 5) | (a << 15);
  }
  // The fill blend: colour fields as Blend, bit 15 set.
  static uint32 FillBlend(uint32 d, uint32 s, uint32 w) { return (Blend(d, s, w) & 0x7FFF) | 0x8000; }
  static uint32 Premul(uint32 d, uint32 s, uint32 w) {
    return PremulPacked<0x7C1F, 0x83E0, 5, 0x8000, 0x7C00, 0x03E0, 0x001F>(d, s, w);
  }
};

struct s565 {
  static uint32 Pack(uint32 argb) { return ((argb >> 8) & 0xF800) | ((argb >> 5) & 0x07E0) | ((argb >> 3) & 0x001F); }
  static uint32 Weight(uint32 alpha) { return s1555::Weight(alpha); }
  // Red and blue in one word (rounding 16 + (16 << 11)), green on its own.
  static uint32 Blend(uint32 d, uint32 s, uint32 w) {
    const uint32 rb = (((s & 0xF81F) - (d & 0xF81F)) * w + ((d & 0xF81F) << 5) + 0x8010) >> 5;
    const uint32 g = (((s & 0x07E0) - (d & 0x07E0)) * w + ((d & 0x07E0) << 5) + 0x10 * 32) >> 5;
    return (rb & 0xF81F) | (g & 0x07E0);
  }
  static uint32 FillBlend(uint32 d, uint32 s, uint32 w) { return Blend(d, s, w); }
  static uint32 Premul(uint32 d, uint32 s, uint32 w) {
    return PremulPacked<0xF81F, 0x07E0, 5, 0xF800, 0x07E0, 0x001F>(d, s, w);
  }
};

struct s4444 {
  static uint32 Pack(uint32 argb) {
    return ((argb >> 16) & 0xF000) | ((argb >> 12) & 0x0F00) | ((argb >> 8) & 0x00F0) | ((argb >> 4) & 0x000F);
  }
  // n = alpha >> 4, w = n + (n >> 3): 0 to 16.
  static uint32 Weight(uint32 alpha) {
    const uint32 n = alpha >> 4;
    return n + (n >> 3);
  }
  // Colour nibbles towards the source, alpha towards 0xF.
  static uint32 Blend(uint32 d, uint32 s, uint32 w) {
    uint32 out = 0;
    for (int k = 0; k < 12; k += 4) {
      const uint32 fd = (d >> k) & 15, fs = (s >> k) & 15;
      out |= ((16 * fd + w * (fs - fd) + 8) >> 4) << k;
    }
    const uint32 ad = d >> 12;
    return out | (((16 * ad + w * (15 - ad) + 8) >> 4) << 12);
  }
  static uint32 FillBlend(uint32 d, uint32 s, uint32 w) { return (Blend(d, s, w) & 0x0FFF) | 0xF000; }
  static uint32 Premul(uint32 d, uint32 s, uint32 w) {
    return PremulPacked<0x0F0F, 0xF0F0, 4, 0xF000, 0x0F00, 0x00F0, 0x000F>(d, s, w);
  }
};

// The fields of each 16-bit format for the four-pixel forms: position and
// width in the pixel, the byte of an A, R, G, B word it comes from, and
// whether it is the alpha field.
struct sField16 {
  int shift, bits, byte;
  bool alpha;
};
template <class F>
struct sLayout;
template <>
struct sLayout<s1555> {
  static constexpr sField16 kFields[] = {{15, 1, 3, true}, {10, 5, 2, false}, {5, 5, 1, false}, {0, 5, 0, false}};
  static constexpr int kScaleBits = 5;  // weights 0..32
};
template <>
struct sLayout<s565> {
  static constexpr sField16 kFields[] = {{11, 5, 2, false}, {5, 6, 1, false}, {0, 5, 0, false}};
  static constexpr int kScaleBits = 5;
};
template <>
struct sLayout<s4444> {
  static constexpr sField16 kFields[] = {{12, 4, 3, true}, {8, 4, 2, false}, {4, 4, 1, false}, {0, 4, 0, false}};
  static constexpr int kScaleBits = 4;  // weights 0..16
};

// The modulating operations on four pixels: the modulation in SSE2 lanes,
// then every field of the four pixels at once in 16-bit lanes.
template <class F, int Op>
struct sQuad16 {
  template <int Kind, bool Keyed>
  static void Run(uint16* d, __m128i raw, uint32 key, uint32 colour) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i s = sQuad::Expand4<Kind>(raw), cv = sQuad::Lo(_mm_set1_epi32(int(colour)));
    const __m128i m = _mm_packus_epi16(sQuad::Modulate(sQuad::Lo(s), cv), sQuad::Modulate(sQuad::Hi(s), cv));
    const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d));
    // Byte b of the four modulated words as 16-bit lanes.
    const auto byteOf = [&](int b) {
      return _mm_packs_epi32(_mm_and_si128(_mm_srl_epi32(m, _mm_cvtsi32_si128(8 * b)), _mm_set1_epi32(255)), zero);
    };
    constexpr int kScale = sLayout<F>::kScaleBits;
    __m128i w = zero;
    if constexpr (Op != kSpanOpModulate) {
      // a5 + (a5 >> 4) on 0..32, or n + (n >> 3) on 0..16.
      const __m128i part = _mm_srli_epi16(byteOf(3), 8 - kScale);
      w = _mm_add_epi16(part, _mm_srli_epi16(part, kScale - 1));
    }
    const __m128i full = _mm_set1_epi16(short(1 << kScale));
    __m128i out = zero;
    for (const sField16& f : sLayout<F>::kFields) {
      const __m128i mask = _mm_set1_epi16(short((1 << f.bits) - 1));
      const __m128i fs = _mm_srl_epi16(byteOf(f.byte), _mm_cvtsi32_si128(8 - f.bits));
      __m128i r;
      if constexpr (Op == kSpanOpModulate) {
        r = fs;
      } else {
        const __m128i fd = _mm_and_si128(_mm_srl_epi16(old, _mm_cvtsi32_si128(f.shift)), mask);
        if constexpr (Op == kSpanOpModulateBlend) {
          // (scale x d + w x (s - d) + scale / 2) >> scaleBits; an alpha
          // field moves towards all ones.
          const __m128i target = f.alpha ? mask : fs;
          const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(fd, kScale), _mm_mullo_epi16(w, target)),
                                            _mm_sub_epi16(_mm_set1_epi16(short(1 << (kScale - 1))), _mm_mullo_epi16(w, fd)));
          r = _mm_srli_epi16(sum, kScale);
        } else {
          // min(max, s + ((d x (scale - w)) >> scaleBits)).
          const __m128i att = _mm_srli_epi16(_mm_mullo_epi16(fd, _mm_sub_epi16(full, w)), kScale);
          r = _mm_min_epi16(_mm_add_epi16(fs, att), mask);
        }
      }
      out = _mm_or_si128(out, _mm_sll_epi16(r, _mm_cvtsi32_si128(f.shift)));
    }
    if constexpr (Keyed) {
      const __m128i hit = _mm_packs_epi32(sQuad::KeyHit<Kind>(raw, key), zero);
      out = _mm_or_si128(_mm_and_si128(hit, old), _mm_andnot_si128(hit, out));
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), out);
  }
};

template <int Kind, class F>
struct sCopy16 {
  explicit sCopy16(const cJQSpanParams&) {}
  void operator()(uint16& d, uint32 raw) const { d = uint16(F::Pack(sSource<Kind>::Expand(raw))); }
  // Four pixels in 32-bit lanes: each field moved by one shift and mask.
  template <int K>
  static __m128i Convert4(__m128i raw) {
    const __m128i s = sQuad::Expand4<K>(raw);
    __m128i out = _mm_setzero_si128();
    // Each field's top bits move right into place (never left) and are masked.
    for (const sField16& f : sLayout<F>::kFields) {
      const __m128i field = _mm_srl_epi32(s, _mm_cvtsi32_si128(8 * f.byte + 8 - f.bits - f.shift));
      out = _mm_or_si128(out, _mm_and_si128(field, _mm_set1_epi32(((1 << f.bits) - 1) << f.shift)));
    }
    // Sign-extended low 16 bits, so that the signed pack keeps them.
    return _mm_srai_epi32(_mm_slli_epi32(out, 16), 16);
  }
  template <int K, bool Keyed>
  void Batch8(uint16* d, __m128i lo, __m128i hi, uint32 key) const {
    __m128i out = _mm_packs_epi32(Convert4<K>(lo), Convert4<K>(hi));
    if constexpr (Keyed) {
      const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
      const __m128i hit = _mm_packs_epi32(sQuad::KeyHit<K>(lo, key), sQuad::KeyHit<K>(hi, key));
      out = _mm_or_si128(_mm_and_si128(hit, old), _mm_andnot_si128(hit, out));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
  }
  template <int K, bool Keyed>
  void Batch4(uint16* d, __m128i raw, uint32 key) const {
    __m128i out = _mm_packs_epi32(Convert4<K>(raw), _mm_setzero_si128());
    if constexpr (Keyed) {
      const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d));
      const __m128i hit = _mm_packs_epi32(sQuad::KeyHit<K>(raw, key), _mm_setzero_si128());
      out = _mm_or_si128(_mm_and_si128(hit, old), _mm_andnot_si128(hit, out));
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), out);
  }
};
// The plain 16-bit copy of a source in the destination's own format.
struct sCopyRaw16 {
  explicit sCopyRaw16(const cJQSpanParams&) {}
  void operator()(uint16& d, uint32 raw) const { d = uint16(raw); }
};
template <int Kind, class F>
struct sBlend16 {
  explicit sBlend16(const cJQSpanParams& p) : w(F::Weight(p.color >> 24)) {}
  void operator()(uint16& d, uint32 raw) const {
    d = uint16(F::Blend(d, F::Pack(sSource<Kind>::Expand(raw) | 0xFF000000u), w));
  }
  uint32 w;
};
template <int Kind, class F>
struct sModulate16 {
  explicit sModulate16(const cJQSpanParams& p) : c(p.color) {}
  void operator()(uint16& d, uint32 raw) const { d = uint16(F::Pack(ModulateArgb(sSource<Kind>::Expand(raw), c))); }
  template <int K, bool Keyed>
  void Batch4(uint16* d, __m128i raw, uint32 key) const {
    sQuad16<F, kSpanOpModulate>::template Run<K, Keyed>(d, raw, key, c);
  }
  uint32 c;
};
template <int Kind, class F>
struct sModulateBlend16 {
  explicit sModulateBlend16(const cJQSpanParams& p) : c(p.color) {}
  void operator()(uint16& d, uint32 raw) const {
    const uint32 m = ModulateArgb(sSource<Kind>::Expand(raw), c);
    d = uint16(F::Blend(d, F::Pack(m), F::Weight(m >> 24)));
  }
  template <int K, bool Keyed>
  void Batch4(uint16* d, __m128i raw, uint32 key) const {
    sQuad16<F, kSpanOpModulateBlend>::template Run<K, Keyed>(d, raw, key, c);
  }
  uint32 c;
};
template <int Kind, class F>
struct sPremulBlend16 {
  explicit sPremulBlend16(const cJQSpanParams& p) : c(p.color) {}
  void operator()(uint16& d, uint32 raw) const {
    const uint32 m = ModulateArgb(sSource<Kind>::Expand(raw), c);
    d = uint16(F::Premul(d, F::Pack(m), F::Weight(m >> 24)));
  }
  template <int K, bool Keyed>
  void Batch4(uint16* d, __m128i raw, uint32 key) const {
    sQuad16<F, kSpanOpModulatePremulBlend>::template Run<K, Keyed>(d, raw, key, c);
  }
  uint32 c;
};

template <int Kind, class F, int Op>
struct sOp16;
template <int Kind, class F>
struct sOp16<Kind, F, kSpanOpCopy> { using type = sCopy16<Kind, F>; };
template <int Kind, class F>
struct sOp16<Kind, F, kSpanOpBlend> { using type = sBlend16<Kind, F>; };
template <int Kind, class F>
struct sOp16<Kind, F, kSpanOpModulate> { using type = sModulate16<Kind, F>; };
template <int Kind, class F>
struct sOp16<Kind, F, kSpanOpModulateBlend> { using type = sModulateBlend16<Kind, F>; };
template <int Kind, class F>
struct sOp16<Kind, F, kSpanOpModulatePremulBlend> { using type = sPremulBlend16<Kind, F>; };

// The kind whose unkeyed copies are plain 16-bit copies in each format.
template <class F>
constexpr int kOwnKind = std::is_same_v<F, s1555> ? kSpanSrcA1R5G5B5 : std::is_same_v<F, s565> ? kSpanSrcR5G6B5
                                                                                              : kSpanSrcA4R4G4B4;

template <class F>
struct sCells16 {
  template <int Kind, bool Keyed, int Sampling, int Op>
  struct Cell {
    static constexpr bool kKeyed = Keyed && Kind != kSpanSrcA8;
    // R5G6B5 keeps no alpha: its copies and modulations of the kinds that
    // differ only in alpha bits (1555 / x555, 8888 / x888) are shared.
    static constexpr bool kAlphaFree = std::is_same_v<F, s565> && (Op == kSpanOpCopy || Op == kSpanOpModulate);
    static constexpr int kKind = kAlphaFree && Kind == kSpanSrcX1R5G5B5   ? kSpanSrcA1R5G5B5
                                 : kAlphaFree && Kind == kSpanSrcX8R8G8B8 ? kSpanSrcA8R8G8B8
                                                                          : Kind;
    static constexpr tJQSpanRoutine Pick() {
      if constexpr (Op == kSpanOpCopy && !kKeyed && Kind == kOwnKind<F>)
        return &Walk<uint16, kSpanSrcR5G6B5, false, Sampling, sCopyRaw16>;  // shared by the three tables
      else
        return &Walk<uint16, kKind, kKeyed, Sampling, typename sOp16<kKind, F, Op>::type>;
    }
    static constexpr tJQSpanRoutine kRoutine = Pick();
  };
};

template <int Kind, bool Keyed, int Sampling, int Op>
using tCell1555 = sCells16<s1555>::Cell<Kind, Keyed, Sampling, Op>;
template <int Kind, bool Keyed, int Sampling, int Op>
using tCell565 = sCells16<s565>::Cell<Kind, Keyed, Sampling, Op>;
template <int Kind, bool Keyed, int Sampling, int Op>
using tCell4444 = sCells16<s4444>::Cell<Kind, Keyed, Sampling, Op>;

uint16* PixelAt(const cJQPixelBuffer& dest, const cJQSpan& s) {
  assert(s.X0() + s.Count() <= uint32(dest.width) && s.Y() < uint32(dest.height));
  return reinterpret_cast<uint16*>(dest.bits + sint64(s.Y()) * dest.pitch) + s.X0();
}

// A gradient channel's level at the start of a span (32-bit wrapping).
uint32 Level(const cJQGradient& g, int channel, const cJQSpan& s) {
  return uint32(g.start[channel]) + s.X0() * uint32(g.dx[channel]) + s.Y() * uint32(g.dy[channel]);
}

void FillAll(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest, uint32 pixel) {
  for (uint32 k = 0; k < count; ++k) FillRun(PixelAt(dest, spans[k]), uint16(pixel), spans[k].Count());
}

template <class F>
void BlendFillAll(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest, uint32 pixel, uint32 w) {
  for (uint32 k = 0; k < count; ++k) {
    uint16* d = PixelAt(dest, spans[k]);
    for (uint32 i = 0, n = spans[k].Count(); i < n; ++i) d[i] = uint16(F::FillBlend(d[i], pixel, w));
  }
}

// The pre-shifted accumulators of the 1555 and 565 gradients: blue >> 3,
// green << gShift, red << rShift, and the alpha level x 132 for the weight.
struct sGradient16 {
  sGradient16(const cJQGradient& g, const cJQSpan& s, int gShift, int rShift) {
    b = Level(g, 0, s) >> 3;
    gr = Level(g, 1, s) << gShift;
    r = Level(g, 2, s) << rShift;
    a = Level(g, 3, s) * 132;
    db = uint32(g.dx[0] >> 3);
    dg = uint32(g.dx[1]) << gShift;
    dr = uint32(g.dx[2]) << rShift;
    da = uint32(g.dx[3]) * 132;
  }
  void Next() {
    b += db;
    gr += dg;
    r += dr;
    a += da;
  }
  uint32 b, gr, r, a, db, dg, dr, da;
};

}  // namespace

JQ_DEFINE_SPAN_TABLE(kSpanTable1555, tCell1555)
JQ_DEFINE_SPAN_TABLE(kSpanTable565, tCell565)
JQ_DEFINE_SPAN_TABLE(kSpanTable4444, tCell4444)

// ---- 1555 -----------------------------------------------------------------

void cJQSpanBlitter1555::FillSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest, uint32 pixel) {
  FillAll(spans, count, dest, pixel);
}

void cJQSpanBlitter1555::GradientSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest,
                                       const cJQGradient& gradient) {
  for (uint32 k = 0; k < count; ++k) {
    sGradient16 g(gradient, spans[k], 2, 7);
    uint16* d = PixelAt(dest, spans[k]);
    for (uint32 i = 0, n = spans[k].Count(); i < n; ++i, g.Next())
      d[i] = uint16(0x8000 | (((g.r >> 26) & 31) << 10) | (((g.gr >> 21) & 31) << 5) | ((g.b >> 16) & 31));
  }
}

void cJQSpanBlitter1555::BlendFillSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest,
                                        uint32 pixel, uint32 argb) {
  BlendFillAll<s1555>(spans, count, dest, pixel, ((argb >> 24) * 0x818180u) >> 26);
}

void cJQSpanBlitter1555::BlendGradientSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest,
                                            const cJQGradient& gradient) {
  for (uint32 k = 0; k < count; ++k) {
    sGradient16 g(gradient, spans[k], 2, 7);
    uint16* d = PixelAt(dest, spans[k]);
    for (uint32 i = 0, n = spans[k].Count(); i < n; ++i, g.Next()) {
      const uint32 c = (((g.r >> 26) & 31) << 10) | (((g.gr >> 21) & 31) << 5) | ((g.b >> 16) & 31);
      d[i] = uint16(s1555::FillBlend(d[i], c, g.a >> 26));
    }
  }
}

void cJQSpanBlitter1555::BlitSpans(const void* spans, uint32 count, const cJQPixelBuffer& dest,
                                   const cJQPixelBuffer& source, const cJQSpanParams& params, uint32 column) {
  RunTable(kSpanTable1555, spans, count, dest, source, params, column);
}

// ---- 565 ------------------------------------------------------------------

void cJQSpanBlitter565::FillSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest, uint32 pixel) {
  FillAll(spans, count, dest, pixel);
}

void cJQSpanBlitter565::GradientSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest,
                                      const cJQGradient& gradient) {
  for (uint32 k = 0; k < count; ++k) {
    sGradient16 g(gradient, spans[k], 3, 8);
    uint16* d = PixelAt(dest, spans[k]);
    for (uint32 i = 0, n = spans[k].Count(); i < n; ++i, g.Next())
      d[i] = uint16(((g.r & 0xF8000000u) + (g.gr & 0x07E00000u) + (g.b & 0x001F0000u)) >> 16);
  }
}

void cJQSpanBlitter565::BlendFillSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest, uint32 pixel,
                                       uint32 argb) {
  BlendFillAll<s565>(spans, count, dest, pixel, ((argb >> 24) * 0x818180u) >> 26);
}

void cJQSpanBlitter565::BlendGradientSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest,
                                           const cJQGradient& gradient) {
  for (uint32 k = 0; k < count; ++k) {
    sGradient16 g(gradient, spans[k], 3, 8);
    uint16* d = PixelAt(dest, spans[k]);
    for (uint32 i = 0, n = spans[k].Count(); i < n; ++i, g.Next()) {
      const uint32 c = ((g.r & 0xF8000000u) + (g.gr & 0x07E00000u) + (g.b & 0x001F0000u)) >> 16;
      d[i] = uint16(s565::FillBlend(d[i], c, g.a >> 26));
    }
  }
}

void cJQSpanBlitter565::BlitSpans(const void* spans, uint32 count, const cJQPixelBuffer& dest,
                                  const cJQPixelBuffer& source, const cJQSpanParams& params, uint32 column) {
  RunTable(kSpanTable565, spans, count, dest, source, params, column);
}

// ---- 4444 -----------------------------------------------------------------

void cJQSpanBlitter4444::FillSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest, uint32 pixel) {
  FillAll(spans, count, dest, pixel);
}

namespace {

// Blue >> 4 (its low four bits lost), green as it is, red << 4 (with the top
// nibble set for the plain gradient), alpha level x 136.
struct sGradient4444 {
  sGradient4444(const cJQGradient& g, const cJQSpan& s, bool opaque) {
    b = Level(g, 0, s) >> 4;
    gr = Level(g, 1, s);
    r = (Level(g, 2, s) << 4) | (opaque ? 0xF0000000u : 0u);
    a = Level(g, 3, s) * 136;
    db = uint32(g.dx[0] >> 4);
    dg = uint32(g.dx[1]);
    dr = uint32(g.dx[2]) << 4;
    da = uint32(g.dx[3]) * 136;
  }
  uint32 Pixel() const { return ((r & 0xFF000000u) + (gr & 0x00F00000u) + (b & 0x000F0000u)) >> 16; }
  void Next() {
    b += db;
    gr += dg;
    r += dr;
    a += da;
  }
  uint32 b, gr, r, a, db, dg, dr, da;
};

}  // namespace

void cJQSpanBlitter4444::GradientSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest,
                                       const cJQGradient& gradient) {
  for (uint32 k = 0; k < count; ++k) {
    sGradient4444 g(gradient, spans[k], true);
    uint16* d = PixelAt(dest, spans[k]);
    for (uint32 i = 0, n = spans[k].Count(); i < n; ++i, g.Next()) d[i] = uint16(g.Pixel());
  }
}

void cJQSpanBlitter4444::BlendFillSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest,
                                        uint32 pixel, uint32 argb) {
  BlendFillAll<s4444>(spans, count, dest, pixel, ((argb >> 27) + 1) >> 1);
}

void cJQSpanBlitter4444::BlendGradientSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest,
                                            const cJQGradient& gradient) {
  for (uint32 k = 0; k < count; ++k) {
    sGradient4444 g(gradient, spans[k], false);
    uint16* d = PixelAt(dest, spans[k]);
    for (uint32 i = 0, n = spans[k].Count(); i < n; ++i, g.Next())
      d[i] = uint16(s4444::FillBlend(d[i], g.Pixel(), g.a >> 27));
  }
}

void cJQSpanBlitter4444::BlitSpans(const void* spans, uint32 count, const cJQPixelBuffer& dest,
                                   const cJQPixelBuffer& source, const cJQSpanParams& params, uint32 column) {
  RunTable(kSpanTable4444, spans, count, dest, source, params, column);
}
