#pragma once
// The pieces every span routine is generated from: the source kinds (read
// width, expansion to A, R, G, B bytes, key mask), the three sampling walks
// with the optional key test, and the table builder. An operation is a small
// class constructed from the parameters with `void operator()(DT& d, raw)`.
#include <emmintrin.h>

#include <cassert>
#include <cstring>
#include <type_traits>
#include <utility>

#include "draw2d/blit/JQSpanBlitter.h"

namespace nJQSpan {

template <int Kind>
struct sSource;

template <>
struct sSource<kSpanSrcA4R4G4B4> {
  using T = uint16;
  static constexpr uint32 kKeyMask = 0x0FFF;
  static uint32 Expand(uint32 p) {
    // Each nibble n becomes n x 17.
    const uint32 spread = (p & 0xF) | ((p & 0xF0) << 4) | ((p & 0xF00) << 8) | ((p & 0xF000) << 12);
    return spread * 17;
  }
  static uint32 Alpha(uint32 p) { return (p >> 12) * 17; }
};
template <>
struct sSource<kSpanSrcA1R5G5B5> {
  using T = uint16;
  static constexpr uint32 kKeyMask = 0x7FFF;
  static uint32 Rgb(uint32 p) {
    const uint32 r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
    return (((r << 3) | (r >> 2)) << 16) | (((g << 3) | (g >> 2)) << 8) | ((b << 3) | (b >> 2));
  }
  static uint32 Expand(uint32 p) { return ((p & 0x8000) ? 0xFF000000u : 0u) | Rgb(p); }
  static uint32 Alpha(uint32 p) { return (p & 0x8000) ? 255 : 0; }
};
template <>
struct sSource<kSpanSrcX1R5G5B5> {
  using T = uint16;
  static constexpr uint32 kKeyMask = 0x7FFF;
  static uint32 Expand(uint32 p) { return 0xFF000000u | sSource<kSpanSrcA1R5G5B5>::Rgb(p); }
  static uint32 Alpha(uint32) { return 255; }
};
template <>
struct sSource<kSpanSrcR5G6B5> {
  using T = uint16;
  static constexpr uint32 kKeyMask = 0xFFFF;
  static uint32 Expand(uint32 p) {
    const uint32 r = p >> 11, g = (p >> 5) & 63, b = p & 31;
    return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
  }
  static uint32 Alpha(uint32) { return 255; }
};
template <>
struct sSource<kSpanSrcA8R8G8B8> {
  using T = uint32;
  static constexpr uint32 kKeyMask = 0x00FFFFFF;
  static uint32 Expand(uint32 p) { return p; }
  static uint32 Alpha(uint32 p) { return p >> 24; }
};
template <>
struct sSource<kSpanSrcX8R8G8B8> {
  using T = uint32;
  static constexpr uint32 kKeyMask = 0x00FFFFFF;
  static uint32 Expand(uint32 p) { return p | 0xFF000000u; }
  static uint32 Alpha(uint32) { return 255; }
};
template <>
struct sSource<kSpanSrcA8> {
  using T = uint8;
  static constexpr uint32 kKeyMask = 0xFFFFFFFF;
  static uint32 Expand(uint32 p) { return (p << 24) | 0x00FFFFFF; }
  static uint32 Alpha(uint32 p) { return p; }
};

// Stores one value into n consecutive pixels of 2 or 4 bytes (the run fill
// of the span fills): single pixels up to a 16-byte boundary, then aligned
// 16-byte stores, four at a time, then the pixels left over.
template <class T>
inline void FillRun(T* d, T value, uint32 n) {
  static_assert(sizeof(T) == 2 || sizeof(T) == 4);
  for (; n && (reinterpret_cast<uintptr_t>(d) & 15); --n) *d++ = value;
  const __m128i v = sizeof(T) == 4 ? _mm_set1_epi32(int(value)) : _mm_set1_epi16(short(value));
  constexpr uint32 kPerStore = 16 / sizeof(T);
  for (; n >= 4 * kPerStore; n -= 4 * kPerStore, d += 4 * kPerStore) {
    __m128i* p = reinterpret_cast<__m128i*>(d);
    _mm_store_si128(p, v);
    _mm_store_si128(p + 1, v);
    _mm_store_si128(p + 2, v);
    _mm_store_si128(p + 3, v);
  }
  for (; n >= kPerStore; n -= kPerStore, d += kPerStore) _mm_store_si128(reinterpret_cast<__m128i*>(d), v);
  for (; n; --n) *d++ = value;
}

// A channel modulated by a colour channel: s x c / 255 rounded to nearest,
// so that 255 keeps a channel as it is and 0 clears it ((t + (t >> 8)) >> 8
// with t = s x c + 128; every intermediate fits 16 bits).
inline uint32 ModulateChannel(uint32 s, uint32 c) {
  const uint32 t = s * c + 128;
  return (t + (t >> 8)) >> 8;
}

// The blend weight of an 8-bit alpha on the 0..128 scale.
inline uint32 Weight7(uint32 a) {
  const uint32 w7 = a >> 1;
  return w7 + (w7 >> 6);
}

// Four pixels in SSE2: two per register, four 16-bit lanes per pixel.
struct sQuad {
  static __m128i Lo(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
  static __m128i Hi(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
  static __m128i Round80() { return _mm_set1_epi16(short(kSpanRound80[0])); }
  static __m128i Round40() { return _mm_set1_epi16(short(kSpanRound40[0])); }
  // ModulateChannel in every 16-bit lane.
  static __m128i Modulate(__m128i s, __m128i c) {
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(s, c), Round80());
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  }
  // Each pixel's alpha lane copied over its four lanes, made a weight.
  static __m128i Weight(__m128i v) {
    const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF);
    const __m128i w7 = _mm_srli_epi16(a, 1);
    return _mm_add_epi16(w7, _mm_srli_epi16(w7, 6));
  }
  static __m128i Blend(__m128i d, __m128i s, __m128i w) {
    const __m128i diff = _mm_mullo_epi16(_mm_sub_epi16(s, d), w);
    return _mm_add_epi16(d, _mm_srai_epi16(_mm_add_epi16(diff, Round40()), 7));
  }
  static __m128i Attenuate(__m128i d, __m128i w) {
    return _mm_sub_epi16(d, _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(d, w), Round40()), 7));
  }
  // Four raw source pixels (zero-extended into 32-bit lanes) expanded to
  // A, R, G, B words.
  template <int Kind>
  static __m128i Expand4(__m128i v) {
    const auto i32 = [](uint32 x) { return _mm_set1_epi32(int(x)); };
    if constexpr (Kind == kSpanSrcA8R8G8B8) {
      return v;
    } else if constexpr (Kind == kSpanSrcX8R8G8B8) {
      return _mm_or_si128(v, i32(0xFF000000u));
    } else if constexpr (Kind == kSpanSrcA8) {
      return _mm_or_si128(_mm_slli_epi32(v, 24), i32(0x00FFFFFF));
    } else if constexpr (Kind == kSpanSrcA4R4G4B4) {
      // Nibbles spread one per byte, then n x 17 = n + (n << 4).
      const __m128i spread = _mm_or_si128(
          _mm_or_si128(_mm_and_si128(v, i32(0xF)), _mm_and_si128(_mm_slli_epi32(v, 4), i32(0xF00))),
          _mm_or_si128(_mm_and_si128(_mm_slli_epi32(v, 8), i32(0xF0000)), _mm_and_si128(_mm_slli_epi32(v, 12), i32(0xF000000))));
      return _mm_or_si128(spread, _mm_slli_epi32(spread, 4));
    } else {
      // Five-bit fields (v << 3) | (v >> 2); six-bit green (g << 2) | (g >> 4).
      constexpr bool k565 = Kind == kSpanSrcR5G6B5;
      const __m128i r = _mm_and_si128(_mm_srli_epi32(v, k565 ? 11 : 10), i32(31));
      const __m128i g = _mm_and_si128(_mm_srli_epi32(v, 5), i32(k565 ? 63 : 31));
      const __m128i b = _mm_and_si128(v, i32(31));
      const auto wide5 = [](__m128i c) { return _mm_or_si128(_mm_slli_epi32(c, 3), _mm_srli_epi32(c, 2)); };
      const __m128i g8 = k565 ? _mm_or_si128(_mm_slli_epi32(g, 2), _mm_srli_epi32(g, 4)) : wide5(g);
      __m128i out = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(wide5(r), 16), _mm_slli_epi32(g8, 8)), wide5(b));
      if constexpr (Kind == kSpanSrcA1R5G5B5) {
        // Bit 15 spread over the alpha byte.
        out = _mm_or_si128(out, _mm_and_si128(_mm_srai_epi32(_mm_slli_epi32(v, 16), 31), i32(0xFF000000u)));
      } else {
        out = _mm_or_si128(out, i32(0xFF000000u));
      }
      return out;
    }
  }
  // Lanes whose masked source equals the key.
  template <int Kind>
  static __m128i KeyHit(__m128i raw, uint32 key) {
    return _mm_cmpeq_epi32(_mm_and_si128(raw, _mm_set1_epi32(int(sSource<Kind>::kKeyMask))), _mm_set1_epi32(int(key)));
  }
  // Four contiguous source pixels into 32-bit lanes.
  template <class ST>
  static __m128i Load4(const ST* p) {
    if constexpr (sizeof(ST) == 4) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else if constexpr (sizeof(ST) == 2) {
      return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
    } else {
      sint32 four;
      std::memcpy(&four, p, 4);
      const __m128i zero = _mm_setzero_si128();
      return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
    }
  }
  // Stores r, keeping the destination pixels whose source matches the key.
  template <int Kind, bool Keyed>
  static void Store(uint32* d, __m128i old, __m128i r, __m128i raw, uint32 key) {
    if constexpr (Keyed) {
      const __m128i hit = KeyHit<Kind>(raw, key);
      r = _mm_or_si128(_mm_and_si128(hit, old), _mm_andnot_si128(hit, r));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), r);
  }
};

// Whether n pixels from d lie inside the buffer's rows (debug checks).
template <class DT>
inline bool InBuffer(const cJQPixelBuffer& b, const DT* d, uint32 n) {
  const sint64 offset = reinterpret_cast<const uint8*>(d) - b.bits;
  if (offset < 0 || offset >= sint64(b.pitch) * b.height) return false;
  return (offset % b.pitch) + sint64(n) * sint64(sizeof(DT)) <= sint64(b.width) * sint64(sizeof(DT));
}

// Operations with a four-pixel form (`Batch4`: four destination pixels, four
// raw source pixels, the keyed ones left as they were) run in groups of four.
template <class Op, class DT>
concept cBatched = requires(const Op& op, DT* d, __m128i raw) { op.template Batch4<0, false>(d, raw, 0u); };
// Operations that also have an eight-pixel form (`Batch8`: two vectors of
// four raw pixels).
template <class Op, class DT>
concept cBatched8 = requires(const Op& op, DT* d, __m128i raw) { op.template Batch8<0, false>(d, raw, raw, 0u); };

// Walks the records of one sampling, giving the operation each destination
// pixel with its raw source pixel; keyed rows skip source pixels equal to
// the key (the source position still advances).
template <class DT, int Kind, bool Keyed, int Sampling, class Op>
void Walk(const void* spans, uint32 count, const cJQPixelBuffer& dest, const cJQPixelBuffer& source,
          const cJQSpanParams& params) {
  using ST = typename sSource<Kind>::T;
  const Op op(params);
  const uint32 key = params.colorKey;
  const auto apply = [&](DT& d, uint32 raw) {
    if constexpr (Keyed) {
      if ((raw & sSource<Kind>::kKeyMask) == key) return;
    }
    op(d, raw);
  };
  // A run of contiguous source pixels.
  const auto run = [&](DT* d, const ST* p, uint32 n) {
    uint32 i = 0;
    if constexpr (cBatched8<Op, DT>) {
      for (; i + 8 <= n; i += 8)
        op.template Batch8<Kind, Keyed>(d + i, sQuad::Load4(p + i), sQuad::Load4(p + i + 4), key);
    }
    if constexpr (cBatched<Op, DT>) {
      for (; i + 4 <= n; i += 4) {
        op.template Batch4<Kind, Keyed>(d + i, sQuad::Load4(p + i), key);
      }
    }
    for (; i < n; ++i) apply(d[i], p[i]);
  };
  if constexpr (Sampling == kSpanSampleDirect) {
    const cJQSpan* s = static_cast<const cJQSpan*>(spans);
    for (uint32 k = 0; k < count; ++k) {
      const uint32 y = s[k].start >> 16, x = s[k].start & 0xFFFF, n = s[k].end - s[k].start;
      assert(x + n <= uint32(dest.width) && y < uint32(dest.height));
      assert(n == 0 || (x + n <= uint32(source.width) && y < uint32(source.height)));
      run(reinterpret_cast<DT*>(dest.bits + sint64(y) * dest.pitch) + x,
          reinterpret_cast<const ST*>(source.bits + sint64(y) * source.pitch) + x, n);
    }
  } else if constexpr (Sampling == kSpanSampleScaled) {
    const cJQScaledSpan* s = static_cast<const cJQScaledSpan*>(spans);
    const uint32 du = uint32(params.du);
    for (uint32 k = 0; k < count; ++k) {
      DT* d = reinterpret_cast<DT*>(s[k].destination);
      const ST* row = reinterpret_cast<const ST*>(s[k].sourceRow);
      uint32 u = s[k].u;
      const uint32 n = s[k].count;
      assert(n == 0 || ((u + uint64(du) * (n - 1)) >> 16) < uint64(source.width));
      assert(InBuffer(dest, d, n));
      uint32 i = 0;
      if constexpr (cBatched<Op, DT>) {
        for (; i + 4 <= n; i += 4, u += 4 * du) {
          const __m128i raw = _mm_set_epi32(int(row[(u + 3 * du) >> 16]), int(row[(u + 2 * du) >> 16]),
                                            int(row[(u + du) >> 16]), int(row[u >> 16]));
          op.template Batch4<Kind, Keyed>(d + i, raw, key);
        }
      }
      for (; i < n; ++i, u += du) apply(d[i], row[u >> 16]);
    }
  } else {
    // Tiled: runs up to the end of the source row, then from column 0.
    const cJQTiledSpan* s = static_cast<const cJQTiledSpan*>(spans);
    const uint32 width = uint32(source.width);
    for (uint32 k = 0; k < count; ++k) {
      DT* d = reinterpret_cast<DT*>(s[k].destination);
      const ST* row = reinterpret_cast<const ST*>(s[k].sourceRow);
      uint32 c = s[k].column, n = s[k].count;
      assert(n == 0 || c < width);
      assert(InBuffer(dest, d, n));
      while (n) {
        const uint32 part = n < width - c ? n : width - c;
        run(d, row + c, part);
        d += part;
        n -= part;
        c = 0;
      }
    }
  }
}

// A table of routines: Cell<Kind, Keyed, Sampling, Op>::kRoutine for every
// cell; storage row r serves row index 12 - r (row index 13 shares row 0).
using tRows = std::array<std::array<tJQSpanRoutine, 15>, 13>;

template <template <int, bool, int, int> class Cell, int RowIndex, size_t... Cols>
constexpr std::array<tJQSpanRoutine, 15> MakeRow(std::index_sequence<Cols...>) {
  return {Cell<RowIndex / 2, (RowIndex & 1) != 0, int(Cols) / 5, int(Cols) % 5>::kRoutine...};
}

template <template <int, bool, int, int> class Cell, size_t... Rows>
constexpr tRows MakeRows(std::index_sequence<Rows...>) {
  return {MakeRow<Cell, 12 - int(Rows)>(std::make_index_sequence<15>{})...};
}

}  // namespace nJQSpan

// Defines a table from its cell template: rows, row pointers (row index r
// leads to storage row 12 - r, row index 13 to storage row 0), zero word.
#define JQ_DEFINE_SPAN_TABLE(name, Cell)                                                                      \
  extern const cJQSpanTable name;                                                                            \
  const cJQSpanTable name = {                                                                                \
      nJQSpan::MakeRows<Cell>(std::make_index_sequence<13>{}),                                               \
      {name.rows[12].data(), name.rows[11].data(), name.rows[10].data(), name.rows[9].data(),               \
       name.rows[8].data(), name.rows[7].data(), name.rows[6].data(), name.rows[5].data(),                  \
       name.rows[4].data(), name.rows[3].data(), name.rows[2].data(), name.rows[1].data(),                  \
       name.rows[0].data(), name.rows[0].data()},                                                            \
      0};
