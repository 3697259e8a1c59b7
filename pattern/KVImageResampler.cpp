#include "pattern/KVImageResampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "pattern/KVPatternSurface.h"

float32 CatmullRomKernel(float32 x) {
  const float32 a = std::fabs(x);
  if (a < 1.0f) return 1.5f * a * a * a - 2.5f * a * a + 1.0f;
  if (a < 2.0f) return -0.5f * a * a * a + 2.5f * a * a - 4.0f * a + 2.0f;
  return 0.0f;
}

void BuildFilterPhases(sint32 phases, sint32 taps, float32 step, sKVFilterPhases& out, float32 (*kernel)(float32)) {
  out.taps = taps;
  out.weights.assign(size_t(phases) * taps, 0);
  const float32 a0 = -step * float32(taps / 2 - 1);
  std::vector<float32> samples(static_cast<size_t>(taps));
  for (sint32 p = 0; p < phases; ++p) {
    const float32 ap = a0 - float32(p) * step / float32(phases);
    float32 sum = 0;
    for (sint32 j = 0; j < taps; ++j) sum += samples[size_t(j)] = kernel(ap + float32(j) * step);
    sint32* row = out.weights.data() + size_t(p) * taps;
    sint32 total = 0;
    for (sint32 j = 0; j < taps; ++j) {
      row[j] = sint32(samples[size_t(j)] * 16384.0f / sum);  // truncated toward zero
      total += row[j];
    }
    // Spread the residue: tap i loses r / n rounded away from zero.
    sint32 r = total - 16384;
    for (sint32 j = 0, n = taps; j < taps && r != 0; ++j, --n) {
      const sint32 c = r >= 0 ? (r + n - 1) / n : -((-r + n - 1) / n);
      row[j] -= c;
      r -= c;
    }
  }
}

sKVAxis KVResampleAxis(sint32 sourceSize, sint32 targetSize) {
  sKVAxis axis;
  const float32 s = float32(sourceSize) / float32(targetSize);
  axis.support = s >= 1.0f ? s : 1.0f;
  axis.taps = sint32(std::ceil(4.0f * axis.support));
  if (axis.taps & 1) ++axis.taps;
  axis.step16 = sint32(s * 65536.0f);
  // Wide taps (shrinking by 16384 and more) take the product past 32 bits.
  axis.start16 = sint32(sint64(axis.step16 >> 1) - sint64(axis.taps) * 32768 + 32768);
  return axis;
}

namespace {

// Whether an axis's 16.16 positions, from the first tap of the first target
// pixel to the position past the last one, fit the signed 32-bit range:
// source sides past about 32768 pixels, or shrinking by more than about
// 21845, would wrap them and sample the wrong end of the line.
bool AxisFits(sint32 sourceSize, sint32 targetSize) {
  const float32 s = float32(sourceSize) / float32(targetSize);
  if (!(s * 65536.0f < 2147483648.0f)) return false;
  const sint64 step16 = sint32(s * 65536.0f);
  sint64 taps = sint64(std::ceil(4.0f * (s >= 1.0f ? s : 1.0f)));
  taps += taps & 1;
  const sint64 start16 = (step16 >> 1) - taps * 32768 + 32768, end16 = start16 + sint64(targetSize) * step16;
  return start16 >= INT32_MIN && end16 <= INT32_MAX;
}

bool SizesFit(sint32 targetWidth, sint32 targetHeight, sint32 sourceWidth, sint32 sourceHeight) {
  return AxisFits(sourceWidth, targetWidth) && AxisFits(sourceHeight, targetHeight);
}

inline uint8 ClampByte(sint32 sum) {
  const sint32 v = (sum + 8192) >> 14;
  return uint8(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline uint32 Filter(const uint32* const* pixels, const sint32* w, sint32 taps) {
  sint32 b[4] = {0, 0, 0, 0};
  for (sint32 j = 0; j < taps; ++j) {
    const uint32 p = *pixels[j];
    b[0] += w[j] * sint32(p & 0xFF);
    b[1] += w[j] * sint32((p >> 8) & 0xFF);
    b[2] += w[j] * sint32((p >> 16) & 0xFF);
    b[3] += w[j] * sint32(p >> 24);
  }
  return uint32(ClampByte(b[0])) | uint32(ClampByte(b[1])) << 8 | uint32(ClampByte(b[2])) << 16 |
         uint32(ClampByte(b[3])) << 24;
}

// Filter over consecutive pixels.
inline uint32 FilterRun(const uint32* pixels, const sint32* w, sint32 taps) {
  sint32 b[4] = {0, 0, 0, 0};
  for (sint32 j = 0; j < taps; ++j) {
    const uint32 p = pixels[j];
    b[0] += w[j] * sint32(p & 0xFF);
    b[1] += w[j] * sint32((p >> 8) & 0xFF);
    b[2] += w[j] * sint32((p >> 16) & 0xFF);
    b[3] += w[j] * sint32(p >> 24);
  }
  return uint32(ClampByte(b[0])) | uint32(ClampByte(b[1])) << 8 | uint32(ClampByte(b[2])) << 16 |
         uint32(ClampByte(b[3])) << 24;
}

// Whether every tap fits a signed 16-bit lane, as the SIMD filters multiply
// them (the 14-bit taps always do; a table that did not would take the
// plain loops).
bool TapsFit16(const sKVFilterPhases& table) {
  for (sint32 w : table.weights)
    if (w < -32768 || w > 32767) return false;
  return true;
}

#if defined(__SSE2__)
// The SIMD forms compute the same integer sums as the plain loops above
// (integer addition in any order), so their results are identical.
//
// Two taps' 16-bit weights side by side, four times: the multiplier of
// pmaddwd for two pixels whose channels are interleaved.
inline __m128i WeightPair(sint32 a, sint32 b) {
  return _mm_set1_epi32(sint32(uint32(uint16(sint16(a))) | uint32(uint16(sint16(b))) << 16));
}

// Four channel sums (int32 lanes B, G, R, A) rounded, shifted and clamped
// into one pixel, as ClampByte does each.
inline uint32 PackSums(__m128i sums) {
  const __m128i v = _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(8192)), 14);
  const __m128i w = _mm_packs_epi32(v, v);
  return uint32(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
}

inline uint32 PackedPair(const sint32* row, sint32 k) {
  return uint32(uint16(sint16(row[2 * k]))) | uint32(uint16(sint16(row[2 * k + 1]))) << 16;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Pairs of taps of each phase as pmaddwd multipliers (four copies of the two
// 16-bit weights each): phase p, pair k at words 4 x (p x taps / 2 + k).
// With AVX2, `wide` holds each whole group of eight taps as two 256-bit
// multipliers, pairs 0 and 2 and then pairs 1 and 3 of the group (the order
// in which the 128-bit halves meet the pixels).
struct sPackedPhases {
  std::vector<uint32> words, wide;
  sint32 half = 0, groups = 0;
  explicit sPackedPhases(const sKVFilterPhases& table, sint32 phases) : half(table.taps / 2) {
    words.reserve(size_t(phases) * size_t(half) * 4);
    for (sint32 p = 0; p < phases; ++p)
      for (sint32 k = 0; k < half; ++k) words.insert(words.end(), 4, PackedPair(table.Row(p), k));
    if (!HasAvx2()) return;
    groups = table.taps / 8;
    wide.reserve(size_t(phases) * size_t(groups) * 16);
    for (sint32 p = 0; p < phases; ++p)
      for (sint32 g = 0; g < groups; ++g)
        for (sint32 k : {0, 2, 1, 3}) wide.insert(wide.end(), 4, PackedPair(table.Row(p), 4 * g + k));
  }
  const uint32* Row(sint32 phase) const { return words.data() + size_t(phase) * size_t(half) * 4; }
  const uint32* WideRow(sint32 phase) const { return wide.data() + size_t(phase) * size_t(groups) * 16; }
};

inline __m128i LoadPair(const uint32* w) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(w)); }

// Even `taps` consecutive pixels filtered with a packed row, from tap `j`
// on, the sums of the taps before it in `sums`.
inline uint32 FilterRunSIMD(const uint32* pixels, const uint32* w, sint32 taps, sint32 j = 0,
                            __m128i sums = _mm_setzero_si128()) {
  const __m128i zero = _mm_setzero_si128();
  for (w += 2 * j; j + 4 <= taps; j += 4, w += 8) {
    // Pixels 0 1 2 3 to lanes 0 2 1 3, then the bytes of 0 and 1 (and of 2
    // and 3) interleaved: b0 b1 g0 g1 r0 r1 a0 a1 b2 b3 ...
    const __m128i q = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + j)),
                                        _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i x = _mm_unpacklo_epi8(q, _mm_srli_si128(q, 8));
    sums = _mm_add_epi32(sums, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), LoadPair(w)));
    sums = _mm_add_epi32(sums, _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), LoadPair(w + 4)));
  }
  if (j < taps) {
    const __m128i q = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels + j));
    const __m128i x = _mm_unpacklo_epi8(q, _mm_srli_si128(q, 4));
    sums = _mm_add_epi32(sums, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), LoadPair(w)));
  }
  return PackSums(sums);
}

// The same with AVX2: whole groups of eight taps as two groups of four side
// by side, the rest as above.
__attribute__((target("avx2"))) uint32 FilterRunAVX2(const uint32* pixels, const sPackedPhases& packed,
                                                     sint32 phase, sint32 taps) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i sums = zero;
  const uint32* w = packed.WideRow(phase);
  sint32 j = 0;
  for (; j + 8 <= taps; j += 8, w += 16) {
    const __m256i q = _mm256_shuffle_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + j)),
                                           _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i x = _mm256_unpacklo_epi8(q, _mm256_srli_si256(q, 8));
    const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
    const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 8));
    sums = _mm256_add_epi32(sums, _mm256_madd_epi16(_mm256_unpacklo_epi8(x, zero), w0));
    sums = _mm256_add_epi32(sums, _mm256_madd_epi16(_mm256_unpackhi_epi8(x, zero), w1));
  }
  const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  return FilterRunSIMD(pixels, packed.Row(phase), taps, j, half);
}

// One target row from the filtered source rows: four pixels at a time, two
// taps (rows) at a time; `taps` is even.
void VerticalRowSIMD(const std::vector<std::vector<uint32>>& ring, const sint32* w, sint32 taps, uint32* out,
                     sint32 width) {
  const __m128i zero = _mm_setzero_si128();
  sint32 i = 0;
  for (; i + 4 <= width; i += 4) {
    __m128i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
    for (sint32 j = 0; j < taps; j += 2) {
      const __m128i m = WeightPair(w[j], w[j + 1]);
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ring[size_t(j)].data() + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ring[size_t(j) + 1].data() + i));
      const __m128i lo = _mm_unpacklo_epi8(a, b), hi = _mm_unpackhi_epi8(a, b);
      s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), m));
      s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), m));
      s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), m));
      s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), m));
    }
    const __m128i round = _mm_set1_epi32(8192);
    s0 = _mm_srai_epi32(_mm_add_epi32(s0, round), 14);
    s1 = _mm_srai_epi32(_mm_add_epi32(s1, round), 14);
    s2 = _mm_srai_epi32(_mm_add_epi32(s2, round), 14);
    s3 = _mm_srai_epi32(_mm_add_epi32(s3, round), 14);
    const __m128i pixels = _mm_packus_epi16(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, s3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), pixels);
  }
  std::vector<const uint32*> column;
  for (; i < width; ++i) {
    column.resize(size_t(taps));
    for (sint32 j = 0; j < taps; ++j) column[size_t(j)] = ring[size_t(j)].data() + i;
    out[i] = Filter(column.data(), w, taps);
  }
}
#endif

// One source line's horizontal pass. Taps inside the line are read in place;
// those reaching past either end are clamped to the end pixels.
void HorizontalRow(const uint32* line, sint32 sourceWidth, uint32* out, sint32 targetWidth, const sKVAxis& ax,
                   const sKVFilterPhases& table, const void* packed) {
  std::vector<const uint32*> gather(size_t(ax.taps));
  sint32 pos = ax.start16;
  for (sint32 x = 0; x < targetWidth; ++x, pos += ax.step16) {
    const sint32 h = pos >> 16;
    const sint32 phase = (pos >> 12) & 15;
    if (h >= 0 && h + ax.taps <= sourceWidth) {
#if defined(__SSE2__)
      if (packed) {
        const sPackedPhases& p = *static_cast<const sPackedPhases*>(packed);
        out[x] = p.groups > 0 ? FilterRunAVX2(line + h, p, phase, ax.taps)
                              : FilterRunSIMD(line + h, p.Row(phase), ax.taps);
        continue;
      }
#endif
      out[x] = FilterRun(line + h, table.Row(phase), ax.taps);
      continue;
    }
    for (sint32 j = 0; j < ax.taps; ++j) {
      sint32 i = h + j;
      i = i < 0 ? 0 : i >= sourceWidth ? sourceWidth - 1 : i;
      gather[size_t(j)] = line + i;
    }
    out[x] = Filter(gather.data(), table.Row(phase), ax.taps);
  }
  (void)packed;
}

// A source row as 32-bit ARGB with fully transparent pixels made 0.
void CopyZeroingTransparent(const uint8* source, uint32* line, sint32 count) {
  sint32 i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= count; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * size_t(i)));
    const __m128i clear = _mm_cmpeq_epi32(_mm_srli_epi32(v, 24), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i), _mm_andnot_si128(clear, v));
  }
#endif
  for (; i < count; ++i) {
    uint32 p;
    std::memcpy(&p, source + 4 * size_t(i), 4);
    line[i] = (p >> 24) == 0 ? 0 : p;
  }
}

}  // namespace

void ResampleImage32(uint8* target, sint32 targetPitch, const uint8* source, sint32 sourcePitch, sint32 targetWidth,
                     sint32 targetHeight, sint32 sourceWidth, sint32 sourceHeight, tKVRowFromARGB toTarget,
                     tKVRowToARGB fromSource, bool transparentZero) {
  if (!target || !source || targetWidth <= 0 || targetHeight <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return;
  if (!SizesFit(targetWidth, targetHeight, sourceWidth, sourceHeight)) return;
  const sKVAxis ax = KVResampleAxis(sourceWidth, targetWidth), ay = KVResampleAxis(sourceHeight, targetHeight);
  sKVFilterPhases tx, ty;
  BuildFilterPhases(16, ax.taps, 1.0f / ax.support, tx);
  BuildFilterPhases(16, ay.taps, 1.0f / ay.support, ty);
#if defined(__SSE2__)
  const bool simdX = (ax.taps & 1) == 0 && TapsFit16(tx), simdY = (ay.taps & 1) == 0 && TapsFit16(ty);
  std::unique_ptr<sPackedPhases> packedX;
  if (simdX) packedX = std::make_unique<sPackedPhases>(tx, 16);
  const void* packed = packedX.get();
#else
  const void* packed = nullptr;
#endif
  std::vector<std::vector<uint32>> ring(size_t(ay.taps), std::vector<uint32>(size_t(targetWidth)));
  std::vector<uint32> line(size_t(sourceWidth > targetWidth ? sourceWidth : targetWidth));
  std::vector<uint32> row(static_cast<size_t>(targetWidth));
  std::vector<const uint32*> column(size_t(ay.taps));
  // 32-bit ARGB rows on 4-byte boundaries are filtered where they lie.
  const bool inPlace = !fromSource && !transparentZero &&
                       reinterpret_cast<uintptr_t>(source) % alignof(uint32) == 0 && sourcePitch % 4 == 0;
  sint32 posY = ay.start16;
  // ring[j] holds the filtered source row ringFirst + j (before clamping);
  // rows the next target row shares with this one are kept.
  bool ringValid = false;
  sint32 ringFirst = 0;
  for (sint32 y = 0; y < targetHeight; ++y, posY += ay.step16) {
    const sint32 first = posY >> 16;
    sint32 kept = 0;
    if (ringValid && first >= ringFirst && first - ringFirst < ay.taps) {
      const sint32 shift = first - ringFirst;
      std::rotate(ring.begin(), ring.begin() + shift, ring.end());
      kept = ay.taps - shift;
    }
    ringValid = true;
    ringFirst = first;
    for (sint32 j = kept; j < ay.taps; ++j) {
      sint32 r = first + j;
      r = r < 0 ? 0 : r >= sourceHeight ? sourceHeight - 1 : r;
      const uint8* src = source + size_t(r) * size_t(sourcePitch);
      const uint32* pixels = line.data();
      if (inPlace) {
        pixels = reinterpret_cast<const uint32*>(src);
      } else if (fromSource) {
        fromSource(src, line.data(), sourceWidth);
        if (transparentZero)
          for (sint32 i = 0; i < sourceWidth; ++i)
            if ((line[size_t(i)] >> 24) == 0) line[size_t(i)] = 0;
      } else if (transparentZero) {
        CopyZeroingTransparent(src, line.data(), sourceWidth);
      } else {
        std::memcpy(line.data(), src, size_t(sourceWidth) * 4);
      }
      HorizontalRow(pixels, sourceWidth, ring[size_t(j)].data(), targetWidth, ax, tx, packed);
    }
    const sint32* w = ty.Row((posY >> 12) & 15);
#if defined(__SSE2__)
    if (simdY) {
      VerticalRowSIMD(ring, w, ay.taps, row.data(), targetWidth);
    } else
#endif
    {
      for (sint32 i = 0; i < targetWidth; ++i) {
        for (sint32 j = 0; j < ay.taps; ++j) column[size_t(j)] = ring[size_t(j)].data() + i;
        row[size_t(i)] = Filter(column.data(), w, ay.taps);
      }
    }
    uint8* dst = target + size_t(y) * size_t(targetPitch);
    if (toTarget) toTarget(row.data(), dst, targetWidth);
    else std::memcpy(dst, row.data(), size_t(targetWidth) * 4);
  }
}

namespace {

// The plain box average: 32-bit sums of every square.
void BoxReducePlain(uint8* target, sint32 targetPitch, const uint8* source, sint32 sourcePitch, sint32 w, sint32 h,
                    sint32 block) {
  std::vector<uint32> sums(size_t(w) * 4);
  const uint32 count = uint32(block) * uint32(block);
  for (sint32 y = 0; y < h; ++y) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (sint32 r = 0; r < block; ++r) {
      const uint8* row = source + size_t(y * block + r) * size_t(sourcePitch);
      for (sint32 x = 0; x < w; ++x) {
        uint32* s = &sums[size_t(x) * 4];
        for (sint32 c = 0; c < block; ++c) {
          uint32 p;
          std::memcpy(&p, row + 4 * (size_t(x) * size_t(block) + size_t(c)), 4);
          s[0] += p & 0xFF, s[1] += (p >> 8) & 0xFF, s[2] += (p >> 16) & 0xFF, s[3] += p >> 24;
        }
      }
    }
    uint8* out = target + size_t(y) * size_t(targetPitch);
    for (sint32 x = 0; x < w; ++x) {
      const uint32* s = &sums[size_t(x) * 4];
      const uint32 p = (s[0] / count) | (s[1] / count) << 8 | (s[2] / count) << 16 | (s[3] / count) << 24;
      std::memcpy(out + 4 * size_t(x), &p, 4);
    }
  }
}

#if defined(__SSE2__)
// Column sums of `block` rows for `bytes` bytes of each row (16-bit lanes:
// block <= 257 keeps 255 x block in range), four pixels at a time.
void ColumnSumsSSE2(const uint8* rows, sint32 pitch, sint32 block, sint32 bytes, uint16* sums) {
  const __m128i zero = _mm_setzero_si128();
  sint32 i = 0;
  for (; i + 16 <= bytes; i += 16) {
    __m128i lo = zero, hi = zero;
    const uint8* p = rows + i;
    for (sint32 r = 0; r < block; ++r, p += pitch) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
      hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i + 8), hi);
  }
  for (; i < bytes; ++i) {
    uint32 s = 0;
    for (sint32 r = 0; r < block; ++r) s += rows[size_t(r) * size_t(pitch) + size_t(i)];
    sums[i] = uint16(s);
  }
}

// The same with AVX2: 32 bytes of every row of the band summed in registers,
// then stored once.
__attribute__((target("avx2"))) void ColumnSumsAVX2(const uint8* rows, sint32 pitch, sint32 block, sint32 bytes,
                                                    uint16* sums) {
  const sint32 whole = bytes & ~31;
  for (sint32 i = 0; i < whole; i += 32) {
    __m256i lo = _mm256_setzero_si256(), hi = lo;
    const uint8* p = rows + i;
    for (sint32 r = 0; r < block; ++r, p += pitch) {
      lo = _mm256_add_epi16(lo, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
      hi = _mm256_add_epi16(hi, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i + 16), hi);
  }
  // The compiler leaves the upper halves of the vector registers dirty before
  // the tail call below; every SSE instruction after it (the rest of the box
  // average, the scaler) would then run several times slower.
  _mm256_zeroupper();
  ColumnSumsSSE2(rows + whole, pitch, block, bytes - whole, sums + whole);
}
#endif

}  // namespace

void BoxReduceImage32(uint8* target, sint32 targetPitch, const uint8* source, sint32 sourcePitch, sint32 targetWidth,
                      sint32 targetHeight, sint32 block) {
  if (!target || !source || targetWidth <= 0 || targetHeight <= 0 || block < 1) return;
#if defined(__SSE2__)
  if (block <= 257) {
    // The column sums of each band of `block` rows, then the sums of `block`
    // columns: the same integer sums as the plain loops. The quotient is
    // taken as (s + 0.5) / count in floating point, exact for these sums:
    // (s + 0.5) / count lies at least 0.5 / count from a whole number, and in
    // double precision the error stays below 2^-28.
    const sint32 bytes = targetWidth * block * 4;
    std::vector<uint16> columns(static_cast<size_t>(bytes));
    const double inverse = 1.0 / double(uint32(block) * uint32(block));
    const __m128 scale1 = _mm_set1_ps(1.0f / float32(uint32(block) * uint32(block)));
    const bool avx2 = HasAvx2();
    const __m128i zero = _mm_setzero_si128();
    for (sint32 y = 0; y < targetHeight; ++y) {
      const uint8* rows = source + size_t(y) * size_t(block) * size_t(sourcePitch);
      if (avx2)
        ColumnSumsAVX2(rows, sourcePitch, block, bytes, columns.data());
      else
        ColumnSumsSSE2(rows, sourcePitch, block, bytes, columns.data());
      uint8* out = target + size_t(y) * size_t(targetPitch);
      const uint16* c = columns.data();
      for (sint32 x = 0; x < targetWidth; ++x) {
        __m128i q;
        if (block <= 16) {
          // Up to 16 x 16 x 255: the sums fit 16-bit lanes, two pixels a step.
          __m128i s = zero;
          sint32 k = 0;
          for (; k + 2 <= block; k += 2, c += 8) s = _mm_add_epi16(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
          if (k < block) {
            s = _mm_add_epi16(s, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c)));
            c += 4;
          }
          s = _mm_unpacklo_epi16(_mm_add_epi16(s, _mm_srli_si128(s, 8)), zero);
          // Single precision is exact here: (s + 0.5) / count is at least
          // 0.5 / 256 from a whole number and its error below 256 x 2^-23.
          q = _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(s), _mm_set1_ps(0.5f)), scale1));
        } else {
          __m128i s = zero;
          for (sint32 k = 0; k < block; ++k, c += 4)
            s = _mm_add_epi32(s, _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c)), zero));
          const __m128d half = _mm_set1_pd(0.5), scale = _mm_set1_pd(inverse);
          const __m128i q01 = _mm_cvttpd_epi32(_mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(s), half), scale));
          const __m128i q23 =
              _mm_cvttpd_epi32(_mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(_mm_srli_si128(s, 8)), half), scale));
          q = _mm_unpacklo_epi64(q01, q23);
        }
        const __m128i b = _mm_packs_epi32(q, q);
        const uint32 p = uint32(_mm_cvtsi128_si32(_mm_packus_epi16(b, b)));
        std::memcpy(out + 4 * size_t(x), &p, 4);
      }
    }
    return;
  }
#endif
  BoxReducePlain(target, targetPitch, source, sourcePitch, targetWidth, targetHeight, block);
}

bool ScaleSurfaceInto(sKVPixelSurface& target, const sKVPixelSurface& source, bool transparentZero) {
  if (!target.bits || !source.bits || target.width <= 0 || target.height <= 0 || source.width <= 0 ||
      source.height <= 0 || !SizesFit(target.width, target.height, source.width, source.height))
    return false;
  ResampleImage32(target.bits, target.pitch, source.bits, source.pitch, target.width, target.height, source.width,
                  source.height, nullptr, nullptr, transparentZero);
  return true;
}

namespace {

// Whether a surface's rows are laid out with its pixel format's depth, the
// pixel size the row converters step by (a 24-bit surface of code 8 would be
// read or written past its rows).
bool DepthIsFormats(cIJQImageSurface* surface) {
  sint32 code = 0, bits = 0;
  surface->GetPixelFormat(code, bits);
  return bits == JQPixelFormatBits(code);
}

}  // namespace

bool ScaleSurfaceInto(cIJQImageSurface* target, cIJQImageSurface* source, bool transparentZero) {
  if (!target || !source || !source->Lock(kJQSurfaceLockRead)) return false;
  if (!target->Lock(kJQSurfaceLockRead)) {
    source->Unlock(kJQSurfaceLockRead);
    return false;
  }
  const sKVPixelView t = KVSurfaceView(target), s = KVSurfaceView(source);
  tKVRowToARGB fromSource = nullptr;
  tKVRowFromARGB toTarget = nullptr;
  // The formats are read while locked: a surface loaded on its first lock
  // has its format only then.
  const bool ok = t.bits && s.bits && DepthIsFormats(target) && DepthIsFormats(source) && t.width > 0 &&
                  t.height > 0 && s.width > 0 && s.height > 0 && SizesFit(t.width, t.height, s.width, s.height) &&
                  KVRowConverters(s.code, &fromSource, nullptr) && KVRowConverters(t.code, nullptr, &toTarget);
  if (ok)
    ResampleImage32(t.bits, t.pitch, s.bits, s.pitch, t.width, t.height, s.width, s.height, toTarget, fromSource,
                    transparentZero);
  target->Unlock(kJQSurfaceLockRead);
  source->Unlock(kJQSurfaceLockRead);
  return ok;
}
