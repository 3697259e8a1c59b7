// Span routines of 32-bit destinations (codes 8 and 9): four 8-bit channels,
// alpha included, each computed in a 16-bit lane.
#include <emmintrin.h>

#include "draw2d/blit/JQSpanTemplates.h"

namespace {

using namespace nJQSpan;

// Plain integer lanes: one channel at a time.
struct sScalarLanes {
  // With kQuads false the requires clauses remove every Batch4, so Walk finds no four-pixel form
  // and passes each pixel through operator().
  static constexpr bool kQuads = false;
  static uint32 Modulate(uint32 s, uint32 c) {
    uint32 out = 0;
    for (int k = 0; k < 32; k += 8) out |= ModulateChannel((s >> k) & 255, (c >> k) & 255) << k;
    return out;
  }
  // w runs from 0 to 128, and 128 yields s exactly. The shift must be arithmetic because the
  // difference can be negative: d = 200, s = 100, w = 64 gives (-6400 + 64) >> 7 = -50, hence 150.
  // The result stays between d and s, so no channel spills into the next.
  static uint32 Blend(uint32 d, uint32 s, uint32 w) {
    uint32 out = 0;
    for (int k = 0; k < 32; k += 8) {
      const sint32 dc = sint32((d >> k) & 255), sc = sint32((s >> k) & 255);
      out |= uint32(dc + (((sc - dc) * sint32(w) + 64) >> 7)) << k;
    }
    return out;
  }
  // The destination is reduced by its weighted share, then m is added whole. The clamp is needed
  // because the sum can pass 255: d = 200, w = 64 leaves 100, and m = 180 makes 280, stored as
  // 255.
  static uint32 PremulBlend(uint32 d, uint32 m, uint32 w) {
    uint32 out = 0;
    for (int k = 0; k < 32; k += 8) {
      const uint32 dc = (d >> k) & 255, mc = (m >> k) & 255;
      const uint32 t = dc - ((dc * w + 64) >> 7);
      const uint32 sum = t + mc;
      out |= (sum > 255 ? 255 : sum) << k;
    }
    return out;
  }
};

// SSE2: the four channels of a pixel in four 16-bit lanes, as the formulas
// have them (rounding words, arithmetic shift of the blend, unsigned pack).
struct sSse2Lanes {
  static constexpr bool kQuads = true;
  static __m128i Unpack(uint32 p) { return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(p)), _mm_setzero_si128()); }
  static uint32 Pack(__m128i v) { return uint32(_mm_cvtsi128_si32(_mm_packus_epi16(v, v))); }
  // Loads eight bytes, one rounding word per channel, so the array needs four 16-bit entries.
  // sQuad uses only the first entry, so all four must agree for single pixels and batches to
  // match.
  static __m128i Round80() { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kSpanRound80)); }
  static __m128i Round40() { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kSpanRound40)); }
  static uint32 Modulate(uint32 s, uint32 c) {
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(Unpack(s), Unpack(c)), Round80());
    // The shifts must be logical: 255 x 255 + 128 = 65153 fits a lane only as an unsigned value.
    // Adding its high byte, 254, gives 65407, and the final shift returns 255.
    return Pack(_mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8));
  }
  static uint32 Blend(uint32 d, uint32 s, uint32 w) {
    const __m128i dv = Unpack(d);
    // The 0..128 weight scale keeps this in a signed 16-bit lane: the extreme is 255 x 128 =
    // 32640, or 32704 with rounding. A 0..256 scale would overflow.
    const __m128i diff = _mm_mullo_epi16(_mm_sub_epi16(Unpack(s), dv), _mm_set1_epi16(short(w)));
    return Pack(_mm_add_epi16(dv, _mm_srai_epi16(_mm_add_epi16(diff, Round40()), 7)));
  }
  static uint32 PremulBlend(uint32 d, uint32 m, uint32 w) {
    const __m128i dv = Unpack(d);
    const __m128i cut = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(dv, _mm_set1_epi16(short(w))), Round40()), 7);
    const __m128i t = _mm_packus_epi16(_mm_sub_epi16(dv, cut), _mm_setzero_si128());
    // The saturating byte add clamps each channel on its own, matching the explicit test in the
    // scalar version.
    return uint32(_mm_cvtsi128_si32(_mm_adds_epu8(t, _mm_cvtsi32_si128(int(m)))));
  }
};

// L plays no part in a copy, and as there is no Batch4, Walk gives it one pixel at a time in both
// tables.
template <int Kind, class L>
struct sCopy {
  explicit sCopy(const cJQSpanParams&) {}
  void operator()(uint32& d, uint32 raw) const { d = sSource<Kind>::Expand(raw); }
};
template <int Kind, class L>
struct sBlend {
  // The weight comes from the colour's alpha and holds for the whole call: 255 becomes 127 + 1 =
  // 128, 128 becomes 64 + 1 = 65, and 127 stays at 63.
  explicit sBlend(const cJQSpanParams& p) : w(Weight7(p.color >> 24)) {}
  // Source alpha is overwritten with 0xFF before blending, so the destination's alpha moves
  // towards opaque along with the colours.
  void operator()(uint32& d, uint32 raw) const { d = L::Blend(d, sSource<Kind>::Expand(raw) | 0xFF000000u, w); }
  // Must agree with operator() bit for bit, since Walk finishes the last pixels of a run one by
  // one and a difference would show as a seam. Here and in the other batches the old pixels are
  // read first, because a keyed store puts them back.
  template <int K, bool Keyed>
  void Batch4(uint32* d, __m128i raw, uint32 key) const
    requires L::kQuads
  {
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    const __m128i s = _mm_or_si128(sQuad::Expand4<K>(raw), _mm_set1_epi32(int(0xFF000000u)));
    const __m128i wv = _mm_set1_epi16(short(w));
    const __m128i r = _mm_packus_epi16(sQuad::Blend(sQuad::Lo(old), sQuad::Lo(s), wv),
                                       sQuad::Blend(sQuad::Hi(old), sQuad::Hi(s), wv));
    sQuad::Store<K, Keyed>(d, old, r, raw, key);
  }
  uint32 w;
};
template <int Kind, class L>
struct sModulate {
  explicit sModulate(const cJQSpanParams& p) : c(p.color) {}
  void operator()(uint32& d, uint32 raw) const { d = L::Modulate(sSource<Kind>::Expand(raw), c); }
  // The colour is repeated in all four pixels, so its low half, two pixels of words, serves both
  // halves of the batch.
  template <int K, bool Keyed>
  void Batch4(uint32* d, __m128i raw, uint32 key) const
    requires L::kQuads
  {
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    const __m128i s = sQuad::Expand4<K>(raw), cv = sQuad::Lo(_mm_set1_epi32(int(c)));
    const __m128i r = _mm_packus_epi16(sQuad::Modulate(sQuad::Lo(s), cv), sQuad::Modulate(sQuad::Hi(s), cv));
    sQuad::Store<K, Keyed>(d, old, r, raw, key);
  }
  uint32 c;
};
template <int Kind, class L>
struct sModulateBlend {
  explicit sModulateBlend(const cJQSpanParams& p) : c(p.color) {}
  void operator()(uint32& d, uint32 raw) const {
    // The weight is the modulated alpha, and the target's own alpha is then forced to 0xFF. Over a
    // destination alpha of 0, a modulated alpha of 128 has weight 65 and leaves (255 x 65 + 64) >>
    // 7 = 129.
    const uint32 m = L::Modulate(sSource<Kind>::Expand(raw), c);
    d = L::Blend(d, m | 0xFF000000u, Weight7(m >> 24));
  }
  template <int K, bool Keyed>
  void Batch4(uint32* d, __m128i raw, uint32 key) const
    requires L::kQuads
  {
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    if constexpr (K == kSpanSrcA8) {
      // Coverage of the colour (text): the target colour is the same for
      // every pixel, only the modulated alpha varies.
      const __m128i target = sQuad::Lo(_mm_set1_epi32(int(sScalarLanes::Modulate(0x00FFFFFFu, c) | 0xFF000000u)));
      // Each 32-bit lane holds one coverage byte, and coverage times alpha plus 128 fits its low
      // word. 16-bit operations therefore suffice and the upper words stay zero.
      const __m128i ta = _mm_add_epi16(_mm_mullo_epi16(raw, _mm_set1_epi32(int(c >> 24))), _mm_set1_epi32(0x80));
      const __m128i ma = _mm_srli_epi16(_mm_add_epi16(ta, _mm_srli_epi16(ta, 8)), 8);
      const __m128i w7 = _mm_srli_epi16(ma, 1);
      const __m128i w = _mm_add_epi16(w7, _mm_srli_epi16(w7, 6));
      // Weights are at most 128, so the signed pack does not alter them.
      const __m128i w16 = _mm_packs_epi32(w, w);
      // Doubles each weight to w0 w0 w1 w1 w2 w2 w3 w3; the 32-bit unpacks below double again,
      // giving each pixel its weight in all four channel lanes.
      const __m128i pairs = _mm_unpacklo_epi16(w16, w16);
      const __m128i r = _mm_packus_epi16(sQuad::Blend(sQuad::Lo(old), target, _mm_unpacklo_epi32(pairs, pairs)),
                                         sQuad::Blend(sQuad::Hi(old), target, _mm_unpackhi_epi32(pairs, pairs)));
      // A plain store is enough because sCells clears Keyed for the A8 kind.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), r);
      (void)key;
      return;
    }
    const __m128i s = sQuad::Expand4<K>(raw), cv = sQuad::Lo(_mm_set1_epi32(int(c)));
    const __m128i opaque = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
    const auto half = [&](__m128i dh, __m128i sh) {
      const __m128i m = sQuad::Modulate(sh, cv);
      // Has to be taken from m while the alpha lane still holds the modulated alpha; the target
      // replaces that lane with 255.
      const __m128i w = sQuad::Weight(m);
      // The modulated alpha lane replaced by 0xFF.
      const __m128i target = _mm_or_si128(_mm_andnot_si128(_mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0), m), opaque);
      return sQuad::Blend(dh, target, w);
    };
    const __m128i r = _mm_packus_epi16(half(sQuad::Lo(old), sQuad::Lo(s)), half(sQuad::Hi(old), sQuad::Hi(s)));
    sQuad::Store<K, Keyed>(d, old, r, raw, key);
  }
  uint32 c;
};
template <int Kind, class L>
struct sPremulBlend {
  explicit sPremulBlend(const cJQSpanParams& p) : c(p.color) {}
  void operator()(uint32& d, uint32 raw) const {
    const uint32 m = L::Modulate(sSource<Kind>::Expand(raw), c);
    // m is added without being scaled by its alpha, so its colours must already carry that factor.
    // At a modulated alpha of 255 the weight is 128, the destination drops to 0 and the result is
    // m itself.
    d = L::PremulBlend(d, m, Weight7(m >> 24));
  }
  // The modulated halves are used twice, for the weights and for the sum. The sum is made after
  // packing to bytes, where the add saturates per channel.
  template <int K, bool Keyed>
  void Batch4(uint32* d, __m128i raw, uint32 key) const
    requires L::kQuads
  {
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    const __m128i s = sQuad::Expand4<K>(raw), cv = sQuad::Lo(_mm_set1_epi32(int(c)));
    const __m128i mlo = sQuad::Modulate(sQuad::Lo(s), cv), mhi = sQuad::Modulate(sQuad::Hi(s), cv);
    const __m128i t = _mm_packus_epi16(sQuad::Attenuate(sQuad::Lo(old), sQuad::Weight(mlo)),
                                       sQuad::Attenuate(sQuad::Hi(old), sQuad::Weight(mhi)));
    sQuad::Store<K, Keyed>(d, old, _mm_adds_epu8(t, _mm_packus_epi16(mlo, mhi)), raw, key);
  }
  uint32 c;
};

// The primary template is left undefined, so an operation without a specialization fails to
// compile instead of getting a wrong routine.
template <int Kind, class L, int Op>
struct sOpOf;
template <int Kind, class L>
struct sOpOf<Kind, L, kSpanOpCopy> { using type = sCopy<Kind, L>; };
template <int Kind, class L>
struct sOpOf<Kind, L, kSpanOpBlend> { using type = sBlend<Kind, L>; };
template <int Kind, class L>
struct sOpOf<Kind, L, kSpanOpModulate> { using type = sModulate<Kind, L>; };
template <int Kind, class L>
struct sOpOf<Kind, L, kSpanOpModulateBlend> { using type = sModulateBlend<Kind, L>; };
template <int Kind, class L>
struct sOpOf<Kind, L, kSpanOpModulatePremulBlend> { using type = sPremulBlend<Kind, L>; };

// Binds the lane type first, which leaves Cell with the four parameters the table macro expects;
// the aliases below give each lane type its own cell template.
template <class L>
struct sCells {
  template <int Kind, bool Keyed, int Sampling, int Op>
  struct Cell {
    // The blend ignores the source alpha: x888 rows use the 8888 routines.
    static constexpr int kKind = (Op == kSpanOpBlend && Kind == kSpanSrcX8R8G8B8) ? kSpanSrcA8R8G8B8 : Kind;
    // Kind 6 has no key.
    static constexpr bool kKeyed = Keyed && Kind != kSpanSrcA8;
    static constexpr tJQSpanRoutine kRoutine =
        &Walk<uint32, kKind, kKeyed, Sampling, typename sOpOf<kKind, L, Op>::type>;
  };
};

template <int Kind, bool Keyed, int Sampling, int Op>
using tCellSse2 = sCells<sSse2Lanes>::Cell<Kind, Keyed, Sampling, Op>;
template <int Kind, bool Keyed, int Sampling, int Op>
using tCellScalar = sCells<sScalarLanes>::Cell<Kind, Keyed, Sampling, Op>;

// The pitch counts bytes and x counts pixels, so the row offset is added before the cast and x
// after it.
uint32* PixelAt(const cJQPixelBuffer& dest, uint32 x, uint32 y) {
  return reinterpret_cast<uint32*>(dest.bits + sint64(y) * dest.pitch) + x;
}

// d + (((c - d) x W + 128) >> 8) on red, green and blue (W on 0..256);
// alpha 0xFF.
inline uint32 BlendRgb256(uint32 d, uint32 c, sint32 w) {
  uint32 out = 0xFF000000u;
  for (int k = 0; k < 24; k += 8) {
    const sint32 dc = sint32((d >> k) & 255), cc = sint32((c >> k) & 255);
    // Weight 256 gives c exactly and 0 keeps d. With d = 100, c = 200, w = 129 this is 100 +
    // (13028 >> 8) = 150. Products reach 65280, beyond a signed 16-bit lane, hence the 32-bit
    // arithmetic.
    out |= uint32(dc + (((cc - dc) * w + 128) >> 8)) << k;
  }
  return out;
}

// The gradient's colour accumulators at (x, y); red's top byte set to 0xFF.
struct sGradientWalk {
  // Accumulators are 16.16 and unsigned, so negative steps work by wrapping. Red must stay within
  // 0 to 0xFFFFFF along the span, because a carry or borrow would change the 0xFF above it, which
  // Pixel hands out as alpha.
  sGradientWalk(const cJQGradient& g, uint32 x, uint32 y) {
    for (int c = 0; c < 4; ++c) v[c] = uint32(g.start[c]) + x * uint32(g.dx[c]) + y * uint32(g.dy[c]);
    v[2] |= 0xFF000000u;
    for (int c = 0; c < 4; ++c) step[c] = uint32(g.dx[c]);
  }
  // Channels 0, 1 and 2 are blue, green and red. Integer parts 0x40, 0x80 and 0x10 give
  // 0xFF108040; red and the opaque byte are already in place and need only the mask. Channel 3 is
  // left out.
  uint32 Pixel() const { return ((v[0] >> 16) & 0xFF) | ((v[1] >> 8) & 0xFF00) | (v[2] & 0xFFFF0000u); }
  void Next() {
    for (int c = 0; c < 4; ++c) v[c] += step[c];
  }
  uint32 v[4];
  uint32 step[4];
};

}  // namespace

// Both tables are generated from the same operations and differ only in the lane type.
JQ_DEFINE_SPAN_TABLE(kSpanTable8888, tCellSse2)
JQ_DEFINE_SPAN_TABLE(kSpanTable8888Scalar, tCellScalar)

void cJQSpanBlitter8888::FillSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest, uint32 pixel) {
  for (uint32 k = 0; k < count; ++k) {
    assert((spans[k].start & 0xFFFF) + spans[k].Count() <= uint32(dest.width) && spans[k].Y() < uint32(dest.height));
    // The pixel is stored whole, its alpha byte included, whereas the blending fill always writes
    // alpha 0xFF.
    FillRun(PixelAt(dest, spans[k].X0(), spans[k].Y()), pixel, spans[k].Count());
  }
}

void cJQSpanBlitter8888::GradientSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest,
                                       const cJQGradient& gradient) {
  for (uint32 k = 0; k < count; ++k) {
    assert(spans[k].X0() + spans[k].Count() <= uint32(dest.width) && spans[k].Y() < uint32(dest.height));
    // Starting afresh from the gradient's origin for each span makes the colours independent of
    // how the area was cut into spans.
    sGradientWalk g(gradient, spans[k].X0(), spans[k].Y());
    uint32* d = PixelAt(dest, spans[k].X0(), spans[k].Y());
    for (uint32 i = 0, n = spans[k].Count(); i < n; ++i, g.Next()) d[i] = g.Pixel();
  }
}

void cJQSpanBlitter8888::BlendFillSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest,
                                        uint32 pixel, uint32 argb) {
  const uint32 a = argb >> 24;
  // Stretches alpha to 0..256 so that 255 becomes 256 and replaces the colour fully; 127 stays 127
  // and 128 becomes 129. Only the alpha of argb is used, the colour comes from pixel.
  const sint32 w = sint32(a + (a >> 7));
  for (uint32 k = 0; k < count; ++k) {
    assert(spans[k].X0() + spans[k].Count() <= uint32(dest.width) && spans[k].Y() < uint32(dest.height));
    uint32* d = PixelAt(dest, spans[k].X0(), spans[k].Y());
    // Even at weight 0 the pixels are rewritten: the colours stay, but alpha becomes 0xFF.
    for (uint32 i = 0, n = spans[k].Count(); i < n; ++i) d[i] = BlendRgb256(d[i], pixel, w);
  }
}

void cJQSpanBlitter8888::BlendGradientSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest,
                                            const cJQGradient& gradient) {
  for (uint32 k = 0; k < count; ++k) {
    assert(spans[k].X0() + spans[k].Count() <= uint32(dest.width) && spans[k].Y() < uint32(dest.height));
    sGradientWalk g(gradient, spans[k].X0(), spans[k].Y());
    uint32* d = PixelAt(dest, spans[k].X0(), spans[k].Y());
    for (uint32 i = 0, n = spans[k].Count(); i < n; ++i, g.Next()) {
      // The A level on the 0..256 scale as the blend fill has it: 255 puts
      // the gradient's colour down exactly, 0 leaves the colour as it was.
      const uint32 a = g.v[3] >> 16;
      // Channel 3 must stay within 0 to 0xFFFFFF over the span, since a is not masked and a weight
      // above 256 could push a channel out of its byte.
      d[i] = BlendRgb256(d[i], g.Pixel(), sint32(a + (a >> 7)));
    }
  }
}

void cJQSpanBlitter8888::BlitSpans(const void* spans, uint32 count, const cJQPixelBuffer& dest,
                                   const cJQPixelBuffer& source, const cJQSpanParams& params, uint32 column) {
  RunTable(kSpanTable8888, spans, count, dest, source, params, column);
}
