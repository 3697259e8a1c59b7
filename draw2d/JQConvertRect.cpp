#include "draw2d/JQConvertRect.h"

#include <emmintrin.h>

#include <cstring>
#include <vector>

namespace {

// Channel layout of a format: bits and shift of alpha, red, green, blue.
// alphaBits 0 with xAlpha: X bits, read as opaque and written as all ones.
template <int Code>
struct sFmt;
template <>
struct sFmt<4> {
  using T = uint16;
  static constexpr int a = 1, as = 15, r = 5, rs = 10, g = 5, gs = 5, b = 5, bs = 0;
  static constexpr bool x = true;
};
template <>
struct sFmt<5> {
  using T = uint16;
  static constexpr int a = 0, r = 5, rs = 11, g = 6, gs = 5, b = 5, bs = 0;
  [[maybe_unused]] static constexpr int as = 0;  // no alpha field
  static constexpr bool x = false;
};
template <>
struct sFmt<6> {
  using T = uint16;
  static constexpr int a = 1, as = 15, r = 5, rs = 10, g = 5, gs = 5, b = 5, bs = 0;
  static constexpr bool x = false;
};
template <>
struct sFmt<7> {
  using T = uint16;
  static constexpr int a = 4, as = 12, r = 4, rs = 8, g = 4, gs = 4, b = 4, bs = 0;
  static constexpr bool x = false;
};
template <>
struct sFmt<8> {
  using T = uint32;
  static constexpr int a = 8, as = 24, r = 8, rs = 16, g = 8, gs = 8, b = 8, bs = 0;
  static constexpr bool x = true;
};
template <>
struct sFmt<9> {
  using T = uint32;
  static constexpr int a = 8, as = 24, r = 8, rs = 16, g = 8, gs = 8, b = 8, bs = 0;
  static constexpr bool x = false;
};

template <int Code>
constexpr uint32 kKeyMask = Code == 5 ? 0xFFFFu : Code == 7 ? 0x0FFFu : (Code == 4 || Code == 6) ? 0x7FFFu : 0x00FFFFFFu;

// Moves an n-bit channel to m bits: widening replicates the top bits,
// narrowing keeps them.
template <int N, int M>
constexpr uint32 Scale(uint32 c) {
  if constexpr (M == N) {
    return c;
  } else if constexpr (M < N) {
    return c >> (N - M);
  } else {
    uint32 out = 0;
    int filled = 0;
    while (filled < M) {
      const int shift = M - filled - N;
      out |= shift >= 0 ? c << shift : c >> -shift;
      filled += N;
    }
    return out;
  }
}

template <int D, int S>
inline uint32 ConvertPixel(uint32 p) {
  using Sf = sFmt<S>;
  using Df = sFmt<D>;
  uint32 out = 0;
  out |= Scale<Sf::r, Df::r>((p >> Sf::rs) & ((1u << Sf::r) - 1)) << Df::rs;
  out |= Scale<Sf::g, Df::g>((p >> Sf::gs) & ((1u << Sf::g) - 1)) << Df::gs;
  out |= Scale<Sf::b, Df::b>((p >> Sf::bs) & ((1u << Sf::b) - 1)) << Df::bs;
  if constexpr (Df::a != 0) {
    constexpr uint32 full = ((1u << Df::a) - 1) << Df::as;
    if constexpr (Df::x || Sf::a == 0 || Sf::x) {
      out |= full;
    } else {
      out |= Scale<Sf::a, Df::a>((p >> Sf::as) & ((1u << Sf::a) - 1)) << Df::as;
    }
  }
  return out;
}

// 32-bit to 16-bit conversions, eight pixels at a time: each field moves by
// one shift and one mask (narrowing keeps the top bits), and the 32-bit lanes
// are packed to 16 bits. Answers the number of pixels done.
template <int D, int S>
sint32 NarrowEight(uint16* dp, const uint32* sp, sint32 width) {
  using Sf = sFmt<S>;
  using Df = sFmt<D>;
  const auto field = [](__m128i p, int srcShift, int srcBits, int dstShift, int dstBits) {
    const int shift = srcShift + srcBits - dstBits - dstShift;
    return _mm_and_si128(_mm_srli_epi32(p, shift), _mm_set1_epi32(int(((1u << dstBits) - 1) << dstShift)));
  };
  const auto convert = [&](__m128i p) {
    __m128i out = _mm_or_si128(_mm_or_si128(field(p, Sf::rs, Sf::r, Df::rs, Df::r), field(p, Sf::gs, Sf::g, Df::gs, Df::g)),
                               field(p, Sf::bs, Sf::b, Df::bs, Df::b));
    if constexpr (Df::a != 0) {
      if constexpr (Df::x || Sf::x) {
        out = _mm_or_si128(out, _mm_set1_epi32(int(((1u << Df::a) - 1) << Df::as)));
      } else {
        out = _mm_or_si128(out, field(p, Sf::as, Sf::a, Df::as, Df::a));
      }
    }
    // Sign-extend the low 16 bits so that the signed pack keeps them exactly.
    return _mm_srai_epi32(_mm_slli_epi32(out, 16), 16);
  };
  sint32 x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m128i lo = convert(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sp + x)));
    const __m128i hi = convert(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sp + x + 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dp + x), _mm_packs_epi32(lo, hi));
  }
  return x;
}

template <int D, int S, bool Keyed>
void ConvertRows(sint32 width, sint32 height, const cJQPixelBuffer& dest, const cJQPixelBuffer& source,
                 const cJQSpanParams& params) {
  using DT = typename sFmt<D>::T;
  using ST = typename sFmt<S>::T;
  uint8* d = dest.bits;
  const uint8* s = source.bits;
  const uint32 key = params.colorKey;
  for (sint32 y = 0; y < height; ++y) {
    DT* dp = reinterpret_cast<DT*>(d);
    const ST* sp = reinterpret_cast<const ST*>(s);
    sint32 x = 0;
    if constexpr (!Keyed && sizeof(DT) == 2 && sizeof(ST) == 4) x = NarrowEight<D, S>(dp, sp, width);
    for (; x < width; ++x) {
      const uint32 p = sp[x];
      const DT converted = static_cast<DT>(ConvertPixel<D, S>(p));
      if constexpr (Keyed) {
        // Written back unchanged under the key, so that the loop has no branch.
        dp[x] = (p & kKeyMask<S>) == key ? dp[x] : converted;
      } else {
        dp[x] = converted;
      }
    }
    d += dest.pitch;
    s += source.pitch;
  }
}

// The plain copy of one pixel size (a row at a time).
template <int Bytes>
void CopyRows(sint32 width, sint32 height, const cJQPixelBuffer& dest, const cJQPixelBuffer& source,
              const cJQSpanParams&) {
  uint8* d = dest.bits;
  const uint8* s = source.bits;
  const size_t n = static_cast<size_t>(width) * Bytes;
  for (sint32 y = 0; y < height; ++y) {
    std::memmove(d, s, n);
    d += dest.pitch;
    s += source.pitch;
  }
}

// In the rows of destinations 4 and 8, sources 6 and 9 convert as 4 and 8.
template <int D, int S>
constexpr int kShared = (D == 4 || D == 8) ? (S == 6 ? 4 : S == 9 ? 8 : S) : S;

template <int D, int S>
constexpr tJQConvertRoutine Plain() {
  if constexpr (D == S && (D == 5 || D == 6 || D == 7)) return &CopyRows<2>;
  else if constexpr (D == 9 && S == 9) return &CopyRows<4>;
  else return &ConvertRows<D, kShared<D, S>, false>;
}

#define JQ_CELL(D, S) {Plain<D, S>(), &ConvertRows<D, kShared<D, S>, true>}
#define JQ_ROW(D) {JQ_CELL(D, 4), JQ_CELL(D, 5), JQ_CELL(D, 6), JQ_CELL(D, 7), JQ_CELL(D, 8), JQ_CELL(D, 9)}

}  // namespace

const tJQConvertRoutine kFormatConvertTable[6][6][2] = {JQ_ROW(4), JQ_ROW(5), JQ_ROW(6),
                                                         JQ_ROW(7), JQ_ROW(8), JQ_ROW(9)};

#undef JQ_ROW
#undef JQ_CELL

uint32 GetFormatKeyMask(sint32 code) {
  switch (code) {
    case 4:
    case 6:
      return 0x7FFF;
    case 5:
      return 0xFFFF;
    case 7:
      return 0x0FFF;
    case 8:
    case 9:
      return 0x00FFFFFF;
    default:
      return 0xFFFFFFFF;
  }
}

uint32 GetFormatBytesPerPixel(sint32 code) { return (code >= 4 && code <= 7) ? 2 : (code == 8 || code == 9) ? 4 : 0; }

uint32 GetFormatTableIndex(sint32 code) { return (code >= 4 && code <= 9) ? static_cast<uint32>(code - 4) : 0; }

tJQConvertRoutine GetFormatConverter(sint32 destCode, sint32 sourceCode, bool keyed) {
  return kFormatConvertTable[GetFormatTableIndex(destCode)][GetFormatTableIndex(sourceCode)][keyed ? 1 : 0];
}

bool ConvertRect(void* destBits, sint32 destPitch, sint32 destCode, const void* sourceBits, sint32 sourcePitch,
                 sint32 sourceCode, sint32 width, sint32 height, const uint32* colorKey) {
  const uint32 destBytes = GetFormatBytesPerPixel(destCode);
  const uint32 sourceBytes = GetFormatBytesPerPixel(sourceCode);
  if (!destBytes || !sourceBytes || width < 1 || height < 1 || !destBits || !sourceBits) return false;

  cJQPixelBuffer dest{static_cast<uint8*>(destBits), destPitch, width, height, destCode, sint32(destBytes)};
  cJQPixelBuffer source{const_cast<uint8*>(static_cast<const uint8*>(sourceBits)), sourcePitch, width, height,
                        sourceCode, sint32(sourceBytes)};

  // Byte ranges of both rectangles (the lowest row comes last with a
  // negative pitch).
  const auto range = [&](const cJQPixelBuffer& b, uint32 bytes, uintptr_t* lo, uintptr_t* hi) {
    const sint64 last = sint64(b.pitch) * (height - 1);
    const uintptr_t start = reinterpret_cast<uintptr_t>(b.bits);
    *lo = last < 0 ? start + last : start;
    *hi = (last < 0 ? start : start + last) + uintptr_t(width) * bytes - 1;
  };
  uintptr_t dLo, dHi, sLo, sHi;
  range(dest, destBytes, &dLo, &dHi);
  range(source, sourceBytes, &sLo, &sHi);
  const bool overlap = dLo <= sHi && sLo <= dHi;
  const uintptr_t d0 = reinterpret_cast<uintptr_t>(dest.bits), s0 = reinterpret_cast<uintptr_t>(source.bits);
  // The destination lies ahead of the source in the direction the rows go
  // through memory: at a higher address for rows going down, at a lower one
  // for rows going up (negative pitches).
  const bool ahead = destPitch < 0 && sourcePitch < 0 ? d0 < s0 : d0 > s0;
  if (overlap && ahead) {
    // Rows from the last to the first, so that the rows still to be read
    // are not written first.
    dest.bits += sint64(dest.pitch) * (height - 1);
    source.bits += sint64(source.pitch) * (height - 1);
    dest.pitch = -dest.pitch;
    source.pitch = -source.pitch;
  }

  cJQSpanParams params;
  const bool keyed = colorKey != nullptr;
  if (keyed) {
    params.colorKey = *colorKey & GetFormatKeyMask(sourceCode);
    params.keyFlag = 1;
  }
  const tJQConvertRoutine routine = GetFormatConverter(destCode, sourceCode, keyed);

  // A destination row that starts inside its own source row, to the right of
  // its start (a sideways shift): the routines walk left to right, so such
  // rows are converted from a copy of the source row.
  const sint64 shift = sint64(d0) - sint64(s0);
  const bool sideways =
      overlap && destPitch == sourcePitch && shift > 0 && shift < sint64(width) * sourceBytes;
  if (!sideways) {
    routine(width, height, dest, source, params);
    return true;
  }
  std::vector<uint8> row(size_t(width) * sourceBytes);
  for (sint32 y = 0; y < height; ++y) {
    std::memcpy(row.data(), source.bits, row.size());
    cJQPixelBuffer rowSource = source;
    rowSource.bits = row.data();
    routine(width, 1, dest, rowSource, params);
    dest.bits += dest.pitch;
    source.bits += source.pitch;
  }
  return true;
}
