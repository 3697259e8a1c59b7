// 2D drawing, each case beside pixman doing the same work in the same run
// (goal: at least 0.8x pixman's speed):
// - format-converting rectangle copies of 1024 x 1024 pixels beside pixman's
//   SRC composite, and the plain copy beside memcpy;
// - span routines on 1024 x 768 A8R8G8B8 and A8 targets, full-width spans
//   and text-sized spans of 8 to 16 pixels: fills (also beside memset), blend
//   fill, copies, constant-alpha blend, A8 coverage modulate-blend (text),
//   premultiplied blend, scaled 1.5x nearest, tiled 64 x 64;
// - the same span cases on R5G6B5, A1R5G5B5 and A4R4G4B4 targets.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <memory>
#include <vector>

#include "draw2d/JQConvertRect.h"
#include "draw2d/blit/JQSpanBlitter.h"

namespace {

constexpr sint32 kSize = 1024;

// Two images of kSize x kSize without row padding. Format codes from 8 up take 4 bytes per pixel
// and lower ones 2, which fits the codes 5, 8 and 9 used here but not a one-byte format.
struct Buffers {
  Buffers(sint32 destCode, sint32 sourceCode)
      : destBytes(destCode >= 8 ? 4 : 2),
        sourceBytes(sourceCode >= 8 ? 4 : 2),
        dest(size_t(kSize) * kSize * destBytes),
        source(size_t(kSize) * kSize * sourceBytes) {
    // The shifted term changes every 128 bytes, which keeps the source from simply repeating every
    // 256. Bytes 0, 1 and 2 are 0, 131 and 6.
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8(i * 131 + (i >> 7));
  }
  // The byte counts must stay declared before the vectors. Members are initialised in declaration
  // order, and the vectors' sizes are computed from these counts.
  sint32 destBytes, sourceBytes;
  std::vector<uint8> dest, source;
};

// Any code other than 5 and 8 becomes A8R8G8B8, so a new code needs its own branch here. The span
// cases use TargetFormat instead.
pixman_format_code_t PixmanFormat(sint32 code) {
  return code == 5 ? PIXMAN_r5g6b5 : code == 8 ? PIXMAN_x8r8g8b8 : PIXMAN_a8r8g8b8;
}

// The destination code comes before the source code, as in ConvertRect. Without keying a null
// pointer is passed instead of a key. Throughput counts destination bytes, so a conversion to 565
// reports 2 bytes per pixel although it reads 4.
void Convert(benchmark::State& state, sint32 destCode, sint32 sourceCode, bool keyed) {
  Buffers b(destCode, sourceCode);
  const uint32 key = 0x00123456;
  for (auto _ : state) {
    ConvertRect(b.dest.data(), kSize * b.destBytes, destCode, b.source.data(), kSize * b.sourceBytes, sourceCode,
                kSize, kSize, keyed ? &key : nullptr);
    benchmark::DoNotOptimize(b.dest.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * b.destBytes);
}

void Pixman(benchmark::State& state, sint32 destCode, sint32 sourceCode) {
  Buffers b(destCode, sourceCode);
  // pixman wants a uint32_t pointer for any format and a row stride in bytes that is a multiple of
  // 4; the 16-bit rows, 2,048 bytes long, meet that.
  pixman_image_t* src = pixman_image_create_bits(PixmanFormat(sourceCode), kSize, kSize,
                                                 reinterpret_cast<uint32_t*>(b.source.data()), kSize * b.sourceBytes);
  pixman_image_t* dst = pixman_image_create_bits(PixmanFormat(destCode), kSize, kSize,
                                                 reinterpret_cast<uint32_t*>(b.dest.data()), kSize * b.destBytes);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kSize, kSize);
    benchmark::DoNotOptimize(b.dest.data());
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * b.destBytes);
}

void BM_Convert8888To8888(benchmark::State& state) { Convert(state, 9, 9, false); }
void BM_Pixman8888To8888(benchmark::State& state) { Pixman(state, 9, 9); }
// Moves the same 4,194,304 bytes as the plain 8888 copy, without any row or format handling, as a
// yardstick for both other versions.
void BM_Memcpy8888(benchmark::State& state) {
  Buffers b(9, 9);
  for (auto _ : state) {
    std::memcpy(b.dest.data(), b.source.data(), b.dest.size());
    benchmark::DoNotOptimize(b.dest.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4);
}
void BM_Convert565To8888(benchmark::State& state) { Convert(state, 9, 5, false); }
void BM_Pixman565To8888(benchmark::State& state) { Pixman(state, 9, 5); }
void BM_Convert8888To565(benchmark::State& state) { Convert(state, 5, 9, false); }
void BM_Pixman8888To565(benchmark::State& state) { Pixman(state, 5, 9); }
// The keyed copy has no pixman counterpart; it is to be read against the unkeyed 8888 copy above.
void BM_ConvertKeyed8888To8888(benchmark::State& state) { Convert(state, 9, 9, true); }
void BM_ConvertX8888To8888(benchmark::State& state) { Convert(state, 9, 8, false); }
void BM_PixmanX8888To8888(benchmark::State& state) { Pixman(state, 9, 8); }

}  // namespace

BENCHMARK(BM_Convert8888To8888);
BENCHMARK(BM_Pixman8888To8888);
BENCHMARK(BM_Memcpy8888);
BENCHMARK(BM_Convert565To8888);
BENCHMARK(BM_Pixman565To8888);
BENCHMARK(BM_Convert8888To565);
BENCHMARK(BM_Pixman8888To565);
BENCHMARK(BM_ConvertKeyed8888To8888);
BENCHMARK(BM_ConvertX8888To8888);
BENCHMARK(BM_PixmanX8888To8888);

// ---- Span routines -------------------------------------------------------

namespace {

constexpr sint32 kW = 1024, kH = 768;

// The buffer points into this object's own vector. A copy of a SpanImage would still point at the
// original's pixels, so build each one in place. Sources leave the code at 0, and their format is
// given by the params' kind instead.
struct SpanImage {
  SpanImage(sint32 w, sint32 h, uint32 bytes, sint32 code = 0) : pixels(size_t(w) * h * bytes) {
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8(i * 29 + (i >> 9));
    buffer = {pixels.data(), sint32(w * bytes), w, h, code, sint32(bytes)};
  }
  // Wraps the pixels without copying them. The caller must unref the result while this SpanImage
  // is still alive.
  pixman_image_t* Pixman(pixman_format_code_t format) const {
    return pixman_image_create_bits(format, buffer.width, buffer.height, reinterpret_cast<uint32_t*>(buffer.bits),
                                    buffer.pitch);
  }
  std::vector<uint8> pixels;
  cJQPixelBuffer buffer;
};

// Full rows, or text-sized runs of 8 to 16 pixels spread over the target.
std::vector<cJQSpan> MakeSpans(bool text) {
  std::vector<cJQSpan> spans;
  for (uint32 y = 0; y < uint32(kH); ++y) {
    if (!text) {
      spans.push_back(cJQSpan::Make(y, 0, kW));
      continue;
    }
    // The start shifts from row to row between 0 and 12, and the length runs from 8 to 16. Row 1
    // gives 7 to 23, then 31 to 44. Steps of 24 keep spans of a row apart, and the test on x + 16
    // keeps even the longest inside the row. Make takes an end, not a length.
    for (uint32 x = (y * 7) % 13; x + 16 <= uint32(kW); x += 24) spans.push_back(cJQSpan::Make(y, x, x + 8 + (x + y) % 9));
  }
  return spans;
}

// Gives the items per iteration, so rates are in pixels and full and text spans can be compared:
// full rows make 786,432.
uint64 PixelsOf(const std::vector<cJQSpan>& spans) {
  uint64 n = 0;
  for (const cJQSpan& s : spans) n += s.Count();
  return n;
}

// The values index the table in ParamsOf, whose size and loop bound of 9 must grow with a new
// case.
enum eCase { kFill, kBlendFill, kCopy8888, kCopy565, kBlend, kTextModulateBlend, kPremul, kScaled, kTiled };

// The table is static so that the returned reference stays valid; each call writes the same values
// again. The default colour has alpha 0x80, which the constant-alpha blend uses. The opaque white
// of kPremul matches Reference, which composites that case without a mask.
const cJQSpanParams& ParamsOf(eCase c) {
  static cJQSpanParams p[9];
  for (int i = 0; i < 9; ++i) p[i].color = 0x80FFFFFF;
  p[kCopy8888].kind = kSpanSrcA8R8G8B8;
  p[kCopy565].kind = kSpanSrcR5G6B5;
  p[kBlend].kind = kSpanSrcX8R8G8B8;
  p[kTextModulateBlend].kind = kSpanSrcA8;
  p[kTextModulateBlend].color = 0xFF204080;
  p[kPremul].kind = kSpanSrcA8R8G8B8;
  p[kPremul].color = 0xFFFFFFFF;
  p[kScaled].kind = kSpanSrcA8R8G8B8;
  // The source step per target pixel in 16.16 fixed point: 0xAAAB / 65536 is about 0.6667, or 1 /
  // 1.5. A full row of 1,024 pixels thus reads about 683 source pixels.
  p[kScaled].du = p[kScaled].dv = 0xAAAB;  // 1.5x
  p[kTiled].kind = kSpanSrcA8R8G8B8;
  return p[c];
}

// Must agree with TargetFormat below: code 2 has one byte per pixel, 9 has four, and 5, 6 and 7
// have two.
uint32 TargetBytes(sint32 code) { return code == 2 ? 1 : code == 9 ? 4 : 2; }
pixman_format_code_t TargetFormat(sint32 code) {
  switch (code) {
    case 2: return PIXMAN_a8;
    case 5: return PIXMAN_r5g6b5;
    case 6: return PIXMAN_a1r5g5b5;
    case 7: return PIXMAN_a4r4g4b4;
    default: return PIXMAN_a8r8g8b8;
  }
}

// Our routines on a target of code 9, 2, 5, 6 or 7.
void Ours(benchmark::State& state, eCase c, bool text, sint32 target) {
  SpanImage dest(kW, kH, TargetBytes(target), target);
  const std::vector<cJQSpan> spans = MakeSpans(text);
  const cJQSpanParams& p = ParamsOf(c);
  // Except for the 64 x 64 tile, the source is as large as the target, because the copy and blend
  // cases read it at the span's own position.
  SpanImage source(c == kTiled ? 64 : kW, c == kTiled ? 64 : kH, p.kind == kSpanSrcA8 ? 1 : p.kind == kSpanSrcR5G6B5 ? 2 : 4);
  std::unique_ptr<cJQSpanBlitter> made(JQNewSpanBlitter(target));
  cJQSpanBlitter& blitter = *made;
  const uint32 bytes = TargetBytes(target);
  const uint32 n = uint32(spans.size());
  // The target is not reset between iterations, so the blends work on the result of the previous
  // round, here and in Reference alike.
  for (auto _ : state) {
    switch (c) {
      case kFill: blitter.FillSpans(spans.data(), n, dest.buffer, 0x80402010); break;
      case kBlendFill: blitter.BlendFillSpans(spans.data(), n, dest.buffer, 0x80402010, 0x80402010); break;
      case kScaled:
        // Building the scaled spans is part of the timed work, since it happens on each pass. The
        // routine number combines the sampling mode, times five, with the operation.
        blitter.BlitSpans(blitter.BuildScaledSpans(spans.data(), n, dest.buffer, source.buffer, p, bytes), n, dest.buffer,
                          source.buffer, p, 5 * kSpanSampleScaled + kSpanOpCopy);
        break;
      case kTiled:
        blitter.BlitSpans(blitter.BuildTiledSpans(spans.data(), n, dest.buffer, source.buffer, p, bytes), n, dest.buffer,
                          source.buffer, p, 5 * kSpanSampleTiled + kSpanOpCopy);
        break;
      default: {
        // Both copy cases end up at kSpanOpCopy and differ by the source kind in the params.
        const uint32 op = c == kBlend ? kSpanOpBlend : c == kTextModulateBlend ? kSpanOpModulateBlend
                          : c == kPremul ? kSpanOpModulatePremulBlend : kSpanOpCopy;
        blitter.BlitSpans(spans.data(), n, dest.buffer, source.buffer, p, op);
      }
    }
    benchmark::DoNotOptimize(dest.pixels.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(PixelsOf(spans)));
}

// pixman doing the same work span by span.
void Reference(benchmark::State& state, eCase c, bool text, sint32 target) {
  SpanImage dest(kW, kH, TargetBytes(target), target);
  const std::vector<cJQSpan> spans = MakeSpans(text);
  const cJQSpanParams& p = ParamsOf(c);
  SpanImage source(c == kTiled ? 64 : kW, c == kTiled ? 64 : kH, p.kind == kSpanSrcA8 ? 1 : p.kind == kSpanSrcR5G6B5 ? 2 : 4);
  pixman_image_t* dst = dest.Pixman(TargetFormat(target));
  pixman_image_t* src = source.Pixman(p.kind == kSpanSrcA8 ? PIXMAN_a8 : p.kind == kSpanSrcR5G6B5 ? PIXMAN_r5g6b5
                                      : p.kind == kSpanSrcX8R8G8B8 ? PIXMAN_x8r8g8b8 : PIXMAN_a8r8g8b8);
  // The text colour 0xFF204080 from ParamsOf, each byte doubled to 16 bits.
  const pixman_color_t colour = {0x2020, 0x4040, 0x8080, 0xFFFF};
  pixman_image_t* solid = pixman_image_create_solid_fill(&colour);
  // Used as a mask, where its alpha alone counts: 0x8080 is the 0x80 constant alpha at 16 bits.
  const pixman_color_t half = {0, 0, 0, 0x8080};
  pixman_image_t* alpha = pixman_image_create_solid_fill(&half);
  if (c == kScaled) {
    pixman_transform_t t;
    pixman_transform_init_scale(&t, 0xAAAB, 0xAAAB);
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
  }
  // Makes coordinates wrap, so column 70 reads column 6. Without it, pixels beyond the 64 x 64
  // tile would be read as transparent.
  if (c == kTiled) pixman_image_set_repeat(src, PIXMAN_REPEAT_NORMAL);
  for (auto _ : state) {
    // pixman takes one rectangle per call, so it is called once for each span, while Ours hands
    // over the whole list at once. With text spans this call cost weighs most.
    for (const cJQSpan& s : spans) {
      const int x = int(s.X0()), y = int(s.Y()), w = int(s.Count());
      switch (c) {
        case kFill:
          // pixman_fill counts its stride in 32-bit words, not bytes, and its depth in bits: a
          // 16-bit row of 2,048 bytes gives 512 and 16.
          pixman_fill(reinterpret_cast<uint32_t*>(dest.buffer.bits), dest.buffer.pitch / 4, int(TargetBytes(target)) * 8, x,
                      y, w, 1, 0x80402010);
          break;
        case kBlendFill: pixman_image_composite32(PIXMAN_OP_OVER, solid, alpha, dst, 0, 0, 0, 0, x, y, w, 1); break;
        case kCopy8888:
        case kCopy565:
        case kScaled:
        case kTiled: pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, x, y, 0, 0, x, y, w, 1); break;
        case kBlend: pixman_image_composite32(PIXMAN_OP_OVER, src, alpha, dst, x, y, 0, 0, x, y, w, 1); break;
        // Here the source image is the mask, read at the span's position, and the solid colour is
        // what gets drawn through it.
        case kTextModulateBlend: pixman_image_composite32(PIXMAN_OP_OVER, solid, src, dst, 0, 0, x, y, x, y, w, 1); break;
        case kPremul: pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, x, y, 0, 0, x, y, w, 1); break;
      }
    }
    benchmark::DoNotOptimize(dest.pixels.data());
  }
  pixman_image_unref(solid);
  pixman_image_unref(alpha);
  pixman_image_unref(src);
  pixman_image_unref(dst);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(PixelsOf(spans)));
}

void Memset(benchmark::State& state, bool text, sint32 target) {
  SpanImage dest(kW, kH, TargetBytes(target), target);
  const std::vector<cJQSpan> spans = MakeSpans(text);
  const uint32 bytes = TargetBytes(target);
  for (auto _ : state) {
    // The offset is whole rows plus bytes within the row. On a 16-bit target the span from 31 to
    // 44 in row 1 starts at 2,048 + 62 = 2,110 and is 26 bytes long.
    for (const cJQSpan& s : spans)
      std::memset(dest.buffer.bits + sint64(s.Y()) * dest.buffer.pitch + s.X0() * bytes, 0x80, s.Count() * bytes);
    benchmark::DoNotOptimize(dest.pixels.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(PixelsOf(spans)));
}

// Registers four benchmarks: full and text spans, each for Ours and for Reference. The parameter
// a8 is passed on as the target's format code, whatever the format. The expansion ends in its own
// semicolon, so uses need none.
#define JQ_SPAN_CASE(name, c, a8)                                                                     \
  BENCHMARK_CAPTURE(Ours, name##_full, c, false, a8);                                                 \
  BENCHMARK_CAPTURE(Reference, name##_full_pixman, c, false, a8);                                     \
  BENCHMARK_CAPTURE(Ours, name##_text, c, true, a8);                                                  \
  BENCHMARK_CAPTURE(Reference, name##_text_pixman, c, true, a8);

JQ_SPAN_CASE(Fill8888, kFill, 9)
BENCHMARK_CAPTURE(Memset, Fill8888_full_memset, false, 9);
BENCHMARK_CAPTURE(Memset, Fill8888_text_memset, true, 9);
// Code 2 selects the A8 target, where memset writes one byte per pixel instead of four.
JQ_SPAN_CASE(FillA8, kFill, 2)
BENCHMARK_CAPTURE(Memset, FillA8_full_memset, false, 2);
BENCHMARK_CAPTURE(Memset, FillA8_text_memset, true, 2);
// Blends and copies have no memset counterpart, so from here the 32-bit cases have pixman alone
// beside them. The 16-bit targets below run the same cases with codes 5, 6 and 7, adding memset
// for full-width fills.
JQ_SPAN_CASE(BlendFill8888, kBlendFill, 9)
JQ_SPAN_CASE(Copy8888, kCopy8888, 9)
JQ_SPAN_CASE(Copy565To8888, kCopy565, 9)
JQ_SPAN_CASE(ConstantAlphaBlend8888, kBlend, 9)
JQ_SPAN_CASE(TextModulateBlend8888, kTextModulateBlend, 9)
JQ_SPAN_CASE(PremulBlend8888, kPremul, 9)
JQ_SPAN_CASE(Scaled15x8888, kScaled, 9)
JQ_SPAN_CASE(Tiled64_8888, kTiled, 9)
JQ_SPAN_CASE(CopyA8, kCopy8888, 2)

// The 16-bit targets.
#define JQ_SPAN_CASES_16(fmt, code)                                    \
  JQ_SPAN_CASE(Fill##fmt, kFill, code)                                 \
  BENCHMARK_CAPTURE(Memset, Fill##fmt##_full_memset, false, code);     \
  JQ_SPAN_CASE(BlendFill##fmt, kBlendFill, code)                       \
  JQ_SPAN_CASE(Copy8888To##fmt, kCopy8888, code)                       \
  JQ_SPAN_CASE(Copy565To##fmt, kCopy565, code)                         \
  JQ_SPAN_CASE(ConstantAlphaBlend##fmt, kBlend, code)                  \
  JQ_SPAN_CASE(TextModulateBlend##fmt, kTextModulateBlend, code)       \
  JQ_SPAN_CASE(PremulBlend##fmt, kPremul, code)                        \
  JQ_SPAN_CASE(Scaled15x##fmt, kScaled, code)                          \
  JQ_SPAN_CASE(Tiled64_##fmt, kTiled, code)

JQ_SPAN_CASES_16(565, 5)
JQ_SPAN_CASES_16(1555, 6)
JQ_SPAN_CASES_16(4444, 7)

}  // namespace
