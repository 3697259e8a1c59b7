// Span routines of 8-bit alpha destinations (code 2): every operation comes
// down to what it does to alpha; the blends leave the destination as it was.
#include "draw2d/blit/JQSpanTemplates.h"

namespace {

using namespace nJQSpan;

// Keeps only the source alpha, widened to a byte by sSource: for an A4R4G4B4 pixel an alpha nibble
// of 8 gives 8 x 17 = 136.
template <int Kind>
struct sCopy8 {
  explicit sCopy8(const cJQSpanParams&) {}
  void operator()(uint8& d, uint32 raw) const { d = uint8(sSource<Kind>::Alpha(raw)); }
};
template <int Kind>
struct sModulate8 {
  explicit sModulate8(const cJQSpanParams& p) : ca(p.color >> 24) {}
  // The product is divided by 255 and rounded: 128 with a colour alpha of 128 gives t = 16512,
  // then (16512 + 64) >> 8 = 64. Kinds without alpha supply 255, which leaves exactly ca.
  void operator()(uint8& d, uint32 raw) const { d = uint8(ModulateChannel(sSource<Kind>::Alpha(raw), ca)); }
  uint32 ca;
};
// The blends: the key test runs, nothing is written.
struct sUnchanged8 {
  explicit sUnchanged8(const cJQSpanParams&) {}
  void operator()(uint8&, uint32) const {}
};
// The modulate-blend cells are routines of their own in every row, though
// they change nothing either.
template <int Kind, bool Keyed, int Sampling>
struct sUnchangedOwn8 : sUnchanged8 {
  using sUnchanged8::sUnchanged8;
};

// Writes `value` over every record without reading the source (U: value
// unused, nothing written; W: 255).
template <int Sampling, bool Write>
void Run8(const void* spans, uint32 count, const cJQPixelBuffer& dest, const cJQPixelBuffer&, const cJQSpanParams&) {
  // An unkeyed blend has no key to test and nothing to store, so the whole walk can be dropped.
  if constexpr (!Write) {
    (void)spans, (void)count, (void)dest;
  } else if constexpr (Sampling == kSpanSampleDirect) {
    const cJQSpan* s = static_cast<const cJQSpan*>(spans);
    for (uint32 k = 0; k < count; ++k) {
      // Spans must arrive clipped to the destination; the assert disappears in release builds and
      // the memset below does no clipping.
      assert(s[k].X0() + s[k].Count() <= uint32(dest.width) && s[k].Y() < uint32(dest.height));
      // One byte per pixel lets X0 and Count serve directly as byte offset and length. The row
      // offset is formed in 64 bits so that a large y times pitch does not wrap.
      std::memset(dest.bits + sint64(s[k].Y()) * dest.pitch + s[k].X0(), 255, s[k].Count());
    }
  } else if constexpr (Sampling == kSpanSampleScaled) {
    const cJQScaledSpan* s = static_cast<const cJQScaledSpan*>(spans);
    // Scaled records carry their own destination pointer, so dest is not needed. The source
    // position is ignored because the value is the same wherever it would be sampled.
    for (uint32 k = 0; k < count; ++k) std::memset(s[k].destination, 255, s[k].count);
  } else {
    const cJQTiledSpan* s = static_cast<const cJQTiledSpan*>(spans);
    // The whole count goes down at once: wrapping at the source width matters only to routines
    // that read the source.
    for (uint32 k = 0; k < count; ++k) std::memset(s[k].destination, 255, s[k].count);
  }
}

template <int Kind, bool Keyed, int Sampling, int Op>
struct sCell8 {
  // Dropping the key for A8 makes its keyed and unkeyed cells resolve to the same routine.
  static constexpr bool kKeyed = Keyed && Kind != kSpanSrcA8;
  // The kinds not named here return 255 from Alpha for any pixel, which is what allows the
  // constant fill in Pick.
  static constexpr bool kHasAlpha = Kind == kSpanSrcA4R4G4B4 || Kind == kSpanSrcA1R5G5B5 ||
                                    Kind == kSpanSrcA8R8G8B8 || Kind == kSpanSrcA8;
  // Keyed blends of kinds with the same width and mask share one routine.
  static constexpr int kBlendKind =
      Kind == kSpanSrcX1R5G5B5 ? kSpanSrcA1R5G5B5 : Kind == kSpanSrcX8R8G8B8 ? kSpanSrcA8R8G8B8 : Kind;
  static constexpr tJQSpanRoutine Pick() {
    if constexpr (Op == kSpanOpCopy) {
      // Without key and alpha a copy would store 255 everywhere, so the source need not be read. A
      // keyed copy still has to read it to find the pixels to skip.
      if constexpr (!kKeyed && !kHasAlpha) return &Run8<Sampling, true>;  // W
      else return &Walk<uint8, Kind, kKeyed, Sampling, sCopy8<Kind>>;
    } else if constexpr (Op == kSpanOpBlend) {
      if constexpr (!kKeyed) return &Run8<Sampling, false>;  // U
      else return &Walk<uint8, kBlendKind, true, Sampling, sUnchanged8>;
    } else if constexpr (Op == kSpanOpModulateBlend) {
      return &Walk<uint8, Kind, kKeyed, Sampling, sUnchangedOwn8<Kind, kKeyed, Sampling>>;
    } else {
      // Plain modulate and the premultiplied modulate blend both arrive here and store source
      // alpha times colour alpha.
      return &Walk<uint8, Kind, kKeyed, Sampling, sModulate8<Kind>>;
    }
  }
  static constexpr tJQSpanRoutine kRoutine = Pick();
};

}  // namespace

JQ_DEFINE_SPAN_TABLE(kSpanTable8, sCell8)

void cJQSpanBlitter8::FillSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest, uint32 pixel) {
  for (uint32 k = 0; k < count; ++k) {
    assert(spans[k].X0() + spans[k].Count() <= uint32(dest.width) && spans[k].Y() < uint32(dest.height));
    // Only the low byte of pixel is stored: 0x12345680 writes 0x80.
    std::memset(dest.bits + sint64(spans[k].Y()) * dest.pitch + spans[k].X0(), uint8(pixel), spans[k].Count());
  }
}

void cJQSpanBlitter8::GradientSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest,
                                    const cJQGradient& gradient) {
  for (uint32 k = 0; k < count; ++k) {
    const uint32 x = spans[k].X0(), y = spans[k].Y();
    assert(x + spans[k].Count() <= uint32(dest.width) && y < uint32(dest.height));
    // Channel 3 in 16.16 fixed point, evaluated at the span's own buffer position. Unsigned
    // arithmetic lets a negative step wrap correctly: start 0x800000 with dx -0x8000 gives
    // 0x7F0000 at x = 2, stored as 127.
    uint32 v = uint32(gradient.start[3]) + x * uint32(gradient.dx[3]) + y * uint32(gradient.dy[3]);
    uint8* d = dest.bits + sint64(y) * dest.pitch + x;
    for (uint32 i = 0, n = spans[k].Count(); i < n; ++i, v += uint32(gradient.dx[3])) d[i] = uint8(v >> 16);
  }
}

void cJQSpanBlitter8::BlendFillSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest, uint32 pixel,
                                     uint32) {
  // The last argument, the blend colour, is ignored: the destination takes the fill value itself,
  // unweighted.
  FillSpans(spans, count, dest, pixel);
}

void cJQSpanBlitter8::BlendGradientSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest,
                                         const cJQGradient& gradient) {
  GradientSpans(spans, count, dest, gradient);
}

void cJQSpanBlitter8::BlitSpans(const void* spans, uint32 count, const cJQPixelBuffer& dest,
                                const cJQPixelBuffer& source, const cJQSpanParams& params, uint32 column) {
  RunTable(kSpanTable8, spans, count, dest, source, params, column);
}
