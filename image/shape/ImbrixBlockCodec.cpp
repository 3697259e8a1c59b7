// Block-compressed texture streams: decoder, fast and quality encoders.
#include "image/shape/ImbrixBlockCodec.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "image/shape/ImbrixWorkers.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

std::atomic<bool> gSimdAllowed{true};

// Whether the encoders may run their AVX2 code.
bool HaveAvx2() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool have = __builtin_cpu_supports("avx2");
  return have && gSimdAllowed.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

inline uint8 Widen5(uint32 v) { return static_cast<uint8>((v * 255 + 16) / 31); }
inline uint8 Widen6(uint32 v) { return static_cast<uint8>((v * 255 + 32) / 63); }

// Colour of a 16-bit end point as blue, green, red.
void Expand(uint32 c, bool is1555, uint8* bgr) {
  if (is1555) {
    bgr[2] = Widen5(c & 31);
    bgr[1] = Widen5((c >> 5) & 31);
    bgr[0] = Widen5((c >> 10) & 31);
  } else {
    bgr[2] = Widen5((c >> 11) & 31);
    bgr[1] = Widen6((c >> 5) & 63);
    bgr[0] = Widen5(c & 31);
  }
}

// Decodes a colour block into 16 pixels (64 bytes, rows of 16).
void DecodeColour(const uint8* b, bool bigEndian, bool is1555, uint8* out) {
  uint32 c0 = bigEndian ? (uint32(b[0]) << 8 | b[1]) : (b[0] | uint32(b[1]) << 8);
  uint32 c1 = bigEndian ? (uint32(b[2]) << 8 | b[3]) : (b[2] | uint32(b[3]) << 8);
  uint8 table[4][4];
  Expand(c0, is1555, table[0]);
  Expand(c1, is1555, table[1]);
  table[0][3] = table[1][3] = 255;
  for (int k = 0; k < 3; ++k) {
    if (c0 > c1) {
      table[2][k] = static_cast<uint8>((5 * table[0][k] + 3 * table[1][k]) >> 3);
      table[3][k] = static_cast<uint8>((3 * table[0][k] + 5 * table[1][k]) >> 3);
    } else {
      table[2][k] = static_cast<uint8>((table[0][k] + table[1][k]) >> 1);
      table[3][k] = 0;
    }
  }
  table[2][3] = 255;
  table[3][3] = c0 > c1 ? 255 : 0;
  for (int row = 0; row < 4; ++row) {
    uint8 sel = b[4 + row];
    for (int x = 0; x < 4; ++x) {
      int s = bigEndian ? (sel >> (6 - 2 * x)) & 3 : (sel >> (2 * x)) & 3;
      std::memcpy(out + row * 16 + x * 4, table[s], 4);
    }
  }
}

void AlphaTable(uint32 a0, uint32 a1, uint8* t) {
  t[0] = static_cast<uint8>(a0);
  t[1] = static_cast<uint8>(a1);
  if (a0 > a1) {
    for (int i = 1; i <= 6; ++i) t[1 + i] = static_cast<uint8>(((7 - i) * a0 + i * a1 + 3) / 7);
  } else {
    for (int i = 1; i <= 4; ++i) t[1 + i] = static_cast<uint8>(((5 - i) * a0 + i * a1 + 2) / 5);
    t[6] = 0;
    t[7] = 255;
  }
}

}  // namespace

bool BlockStreamKind(const uint8* d, uint64 available) {
  if (!d || available < 2 || d[1] != 0xFB) return false;
  uint8 k = d[0] & 0x7F;
  return k == 0x18 || k == 0x1A || k == 0x1C || k == 0x28;
}
bool BlockStreamIsExplicitAlpha(const uint8* d) { return (d[0] & 0x7F) == 0x1A; }
bool BlockStreamIsInterpolatedAlpha(const uint8* d) { return (d[0] & 0x7F) == 0x1C; }
bool BlockStreamIsBigEndian(const uint8* d) { return (d[0] & 0x7F) == 0x28; }

bool BlockStreamHead(const uint8* d, uint64 available, uint32& headLength, uint32& size, uint8& flags) {
  if (!BlockStreamKind(d, available)) return false;
  bool wide = (d[0] & 0x80) != 0;
  if (available < 8) return false;
  size = wide ? (uint32(d[2]) << 24 | uint32(d[3]) << 16 | uint32(d[4]) << 8 | d[5])
              : (uint32(d[2]) << 16 | uint32(d[3]) << 8 | d[4]);
  flags = wide ? d[6] : d[5];
  headLength = 8;
  return true;
}

sint64 BlockStreamDecode(uint8* dst, uint64 capacity, const uint8* s, uint64 available, uint32* eighth) {
  uint32 head = 0, size = 0;
  uint8 flags = 0;
  if (!BlockStreamHead(s, available, head, size, flags)) return -1;
  const uint64 blocks = size ? (uint64(size) - 1) / 64 + 1 : 0;
  const uint32 bytes = BlockBytes(s);
  if (blocks * 64 > capacity || head + blocks * bytes > available) return -1;
  const bool be = BlockStreamIsBigEndian(s), is1555 = (flags & 0x04) != 0;
  for (uint64 i = 0; i < blocks; ++i) {
    const uint8* b = s + head + i * bytes;
    uint8* out = dst + i * 64;
    if (bytes == 8) {
      DecodeColour(b, be, is1555, out);
    } else if (BlockStreamIsExplicitAlpha(s)) {
      DecodeColour(b + 8, be, is1555, out);
      for (int row = 0; row < 4; ++row)
        for (int x = 0; x < 4; ++x) {
          uint8 v = b[row * 2 + x / 2];
          out[row * 16 + x * 4 + 3] = static_cast<uint8>(((x & 1) ? v >> 4 : v & 15) * 17);
        }
    } else {
      DecodeColour(b + 8, be, is1555, out);
      uint8 t[8];
      AlphaTable(b[0], b[1], t);
      for (int half = 0; half < 2; ++half) {
        uint32 bits = b[2 + half * 3] | uint32(b[3 + half * 3]) << 8 | uint32(b[4 + half * 3]) << 16;
        for (int p = 0; p < 8; ++p) out[(half * 8 + p) * 4 + 3] = t[(bits >> (3 * p)) & 7];
      }
    }
    if (flags & 0x08) {
      for (int p = 0; p < 16; ++p) {
        uint8* px = out + p * 4;
        if (!px[3]) continue;
        for (int k = 0; k < 3; ++k) {
          uint32 v = (uint32(px[k]) * 255 + 128) / px[3];
          px[k] = static_cast<uint8>(v > 255 ? 255 : v);
        }
      }
    }
  }
  if (eighth) *eighth = size / 8;
  return size;
}

// --- tiles -----------------------------------------------------------------

void BlockTileImage(const uint8* pixels, sint32 width, sint32 height, sint32 rowStride, uint8* tiles) {
  sint32 tw = (width + 3) / 4, th = (height + 3) / 4;
  // Missing pixels are zero: the tiles the right and bottom edges cut are
  // cleared first, every other byte is written below.
  if (height & 3) std::memset(tiles + size_t(th - 1) * tw * 64, 0, size_t(tw) * 64);
  if (width & 3)
    for (sint32 t = 0; t < th; ++t) std::memset(tiles + (size_t(t) * tw + tw - 1) * 64, 0, 64);
  // Each tile is written whole, its four rows one after the other (so every
  // cache line of the output is filled at once), then the right edge's
  // pixels; rows of tiles are shared out over the image library's workers
  // (each writes only its own tiles).
  const sint32 whole = width / 4;
  const uint32 grain = std::max<uint32>(1, uint32(16384 / std::max<sint32>(tw, 1)));  // about 1 MiB of tiles
  ImbrixParallelFor(uint32(th), grain, [&](uint32 begin, uint32 end) {
    for (sint32 ty = sint32(begin); ty < sint32(end); ++ty) {
      const sint32 rows = std::min(4, height - ty * 4);
      const uint8* row[4];
      for (sint32 y = 0; y < 4; ++y) row[y] = pixels + sint64(ty * 4 + std::min(y, rows - 1)) * rowStride;
      uint8* out = tiles + size_t(ty) * tw * 64;
      if (rows == 4) {
        for (sint32 t = 0; t < whole; ++t, out += 64)
          for (sint32 y = 0; y < 4; ++y) std::memcpy(out + y * 16, row[y] + size_t(t) * 16, 16);
      } else {
        for (sint32 t = 0; t < whole; ++t, out += 64)
          for (sint32 y = 0; y < rows; ++y) std::memcpy(out + y * 16, row[y] + size_t(t) * 16, 16);
      }
      for (sint32 y = 0; y < rows; ++y)
        for (sint32 x = whole * 4; x < width; ++x) std::memcpy(out + y * 16 + (x & 3) * 4, row[y] + size_t(x) * 4, 4);
    }
  });
}

void BlockTileImage(const uint8* pixels, sint32 width, sint32 height, sint32 rowStride, std::vector<uint8>& tiles) {
  tiles.resize(size_t((width + 3) / 4) * ((height + 3) / 4) * 64);
  BlockTileImage(pixels, width, height, rowStride, tiles.data());
}

void BlockUntileImage(const uint8* tiles, sint32 width, sint32 height, bool bigEndianTiles, uint8* pixels,
                      sint32 rowStride) {
  sint32 w4 = (width + 3) & ~3;
  if (bigEndianTiles) w4 = (width + 7) & ~7;
  for (sint32 y = 0; y < height; ++y)
    for (sint32 x = 0; x < width; ++x) {
      sint32 bx = x / 4, by = y / 4;
      size_t n = bigEndianTiles
                     ? size_t((bx & 1) + 2 * (by & 1) + 4 * ((by / 2) * ((w4 / 4 + 1) / 2) + bx / 2))
                     : size_t(by) * (w4 / 4) + bx;
      std::memcpy(pixels + sint64(y) * rowStride + sint64(x) * 4, tiles + n * 64 + (y & 3) * 16 + (x & 3) * 4, 4);
    }
}

// --- encoders --------------------------------------------------------------

namespace {

uint32 WriteHead(uint8* out, uint32 byteCount, uint32 mode, uint8 flags, sint32 width) {
  uint8 kind = (mode & kBlockModeBigEndian) ? 0x28
               : (mode & kBlockModeExplicitAlpha)     ? 0x1A
               : (mode & kBlockModeInterpolatedAlpha) ? 0x1C
                                                      : 0x18;
  if (byteCount > 16000000u) {
    out[0] = kind | 0x80;
    out[1] = 0xFB;
    out[2] = static_cast<uint8>(byteCount >> 24);
    out[3] = static_cast<uint8>(byteCount >> 16);
    out[4] = static_cast<uint8>(byteCount >> 8);
    out[5] = static_cast<uint8>(byteCount);
    out[6] = flags;
    out[7] = 0;
  } else {
    out[0] = kind;
    out[1] = 0xFB;
    out[2] = static_cast<uint8>(byteCount >> 16);
    out[3] = static_cast<uint8>(byteCount >> 8);
    out[4] = static_cast<uint8>(byteCount);
    out[5] = flags;
    out[6] = static_cast<uint8>(width >> 8);
    out[7] = static_cast<uint8>(width);
  }
  return 8;
}

// Which pixels of tile `t` lie inside the image.
uint32 InsideMask(uint32 t, sint32 width, sint32 height) {
  if (width <= 0 || height <= 0) return 0xFFFF;
  sint32 tw = (width + 3) / 4;
  sint32 tx = static_cast<sint32>(t % uint32(tw)) * 4, ty = static_cast<sint32>(t / uint32(tw)) * 4;
  uint32 mask = 0;
  for (int p = 0; p < 16; ++p)
    if (tx + (p & 3) < width && ty + p / 4 < height) mask |= 1u << p;
  return mask;
}

void PutColourBlock(uint8* b, uint32 c0, uint32 c1, const int* sel, bool bigEndian) {
  if (bigEndian) {
    b[0] = static_cast<uint8>(c0 >> 8);
    b[1] = static_cast<uint8>(c0);
    b[2] = static_cast<uint8>(c1 >> 8);
    b[3] = static_cast<uint8>(c1);
  } else {
    b[0] = static_cast<uint8>(c0);
    b[1] = static_cast<uint8>(c0 >> 8);
    b[2] = static_cast<uint8>(c1);
    b[3] = static_cast<uint8>(c1 >> 8);
  }
  for (int row = 0; row < 4; ++row) {
    uint8 v = 0;
    for (int x = 0; x < 4; ++x) {
      int s = sel[row * 4 + x] & 3;
      v |= static_cast<uint8>(bigEndian ? s << (6 - 2 * x) : s << (2 * x));
    }
    b[4 + row] = v;
  }
}

void PutExplicitAlpha(uint8* b, const uint8* tile, uint32 inside) {
  for (int row = 0; row < 4; ++row) {
    uint8 v[2] = {0, 0};
    for (int x = 0; x < 4; ++x) {
      int p = row * 4 + x;
      uint32 a = (inside >> p) & 1 ? (tile[p * 4 + 3] * 15u + 128) / 255 : 0;
      v[x / 2] |= static_cast<uint8>((x & 1) ? a << 4 : a);
    }
    b[row * 2] = v[0];
    b[row * 2 + 1] = v[1];
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The alpha fit's error with the sixteen pixels in the lanes of one AVX2
// register: each pixel's alpha (`alphas`, 255 outside the image) takes the
// first nearest table value; the squared differences of the pixels inside
// the image (`live` lanes all ones) are summed. Exact, as the plain loop.
__attribute__((target("avx2"))) long AlphaFitErrorAvx2(const uint16_t* alphas, const uint16_t* live, const uint8* t,
                                                        int* selOut) {
  const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(alphas));
  __m256i bestD = _mm256_set1_epi16(-1);  // above any square of a difference of bytes
  __m256i best = _mm256_setzero_si256();
  for (int s = 0; s < 8; ++s) {
    const __m256i diff = _mm256_abs_epi16(_mm256_sub_epi16(a, _mm256_set1_epi16(int16_t(t[s]))));
    const __m256i d = _mm256_mullo_epi16(diff, diff);  // at most 65025, unsigned
    const __m256i least = _mm256_min_epu16(bestD, d);
    const __m256i kept = _mm256_cmpeq_epi16(least, bestD);  // not strictly nearer: the earlier value stays
    best = _mm256_blendv_epi8(_mm256_set1_epi16(int16_t(s)), best, kept);
    bestD = least;
  }
  if (selOut) {
    alignas(32) uint16_t sel[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(sel), best);
    for (int p = 0; p < 16; ++p) selOut[p] = sel[p];
  }
  const __m256i counted = _mm256_and_si256(bestD, _mm256_load_si256(reinterpret_cast<const __m256i*>(live)));
  __m256i sum = _mm256_add_epi32(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(counted)),
                                 _mm256_cvtepu16_epi32(_mm256_extracti128_si256(counted, 1)));
  __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4E));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0xB1));
  return _mm_cvtsi128_si32(half);
}
#endif

// Interpolated alpha: fits end values to the block's alphas.
void PutInterpolatedAlpha(uint8* b, const uint8* tile, uint32 inside, uint32 mode, bool search) {
  int alphas[16], n = 0;
  for (int p = 0; p < 16; ++p)
    if ((inside >> p) & 1) alphas[n++] = tile[p * 4 + 3];
  if (n == 0) alphas[n++] = 255;
#if defined(__x86_64__) && defined(__GNUC__)
  const bool simd = HaveAvx2();
  alignas(32) uint16_t laneAlpha[16], live[16];
  for (int p = 0; p < 16; ++p) {
    const bool in = (inside >> p) & 1;
    laneAlpha[p] = in ? tile[p * 4 + 3] : 255;
    live[p] = in ? 0xFFFF : 0;
  }
#endif
  auto errorOf = [&](int a0, int a1, uint8* t, int* selOut) {
    AlphaTable(uint32(a0), uint32(a1), t);
#if defined(__x86_64__) && defined(__GNUC__)
    if (simd) return AlphaFitErrorAvx2(laneAlpha, live, t, selOut);
#endif
    long err = 0;
    for (int p = 0; p < 16; ++p) {
      int a = (inside >> p) & 1 ? tile[p * 4 + 3] : 255;
      int best = 0, bestD = 1 << 30;
      for (int s = 0; s < 8; ++s) {
        int d = (a - t[s]) * (a - t[s]);
        if (d < bestD) {
          bestD = d;
          best = s;
        }
      }
      if (selOut) selOut[p] = best;
      if ((inside >> p) & 1) err += bestD;
    }
    return err;
  };
  int lo = *std::min_element(alphas, alphas + n), hi = *std::max_element(alphas, alphas + n);
  uint8 t[8];
  int bestA0, bestA1;
  long bestErr;
  if (lo == hi) {
    // All equal: six-value table with every selector 0.
    bestA0 = lo;
    bestA1 = lo + 1 > 255 ? 255 : lo + 1;
    if (bestA1 == bestA0) bestA0 = 254;
    bestErr = errorOf(bestA0, bestA1, t, nullptr);
  } else {
    bestA0 = hi;
    bestA1 = lo;
    bestErr = errorOf(hi, lo, t, nullptr);  // eight-value table
    // Six-value tables over the alphas without 0 and/or 255.
    for (int variant = 0; variant < 4; ++variant) {
      bool drop0 = variant & 1, drop1 = variant & 2;
      if (drop0 && !(mode & kBlockModeTryWithoutZero) && variant) continue;
      if (drop1 && !(mode & kBlockModeTryWithoutOne)) continue;
      int l = 256, h = -1;
      for (int i = 0; i < n; ++i) {
        if ((drop0 && alphas[i] == 0) || (drop1 && alphas[i] == 255)) continue;
        l = std::min(l, alphas[i]);
        h = std::max(h, alphas[i]);
      }
      if (h < 0) continue;
      if (l == h) h = l + 1 > 255 ? 255 : l + 1, l = h == l ? l - 1 : l;
      long e = errorOf(l, h, t, nullptr);
      if (e < bestErr) {
        bestErr = e;
        bestA0 = l;
        bestA1 = h;
      }
    }
    if (search) {
      // Local refinement of the end values.
      for (int iter = 0; iter < 2; ++iter)
        for (int d0 = -4; d0 <= 4; ++d0)
          for (int d1 = -4; d1 <= 4; ++d1) {
            int a0 = bestA0 + d0, a1 = bestA1 + d1;
            if (a0 < 0 || a0 > 255 || a1 < 0 || a1 > 255 || a0 == a1) continue;
            if ((bestA0 > bestA1) != (a0 > a1)) continue;
            long e = errorOf(a0, a1, t, nullptr);
            if (e < bestErr) {
              bestErr = e;
              bestA0 = a0;
              bestA1 = a1;
            }
          }
    }
  }
  int sel[16];
  errorOf(bestA0, bestA1, t, sel);
  b[0] = static_cast<uint8>(bestA0);
  b[1] = static_cast<uint8>(bestA1);
  for (int half = 0; half < 2; ++half) {
    uint32 bits = 0;
    for (int p = 0; p < 8; ++p) bits |= uint32(sel[half * 8 + p]) << (3 * p);
    b[2 + half * 3] = static_cast<uint8>(bits);
    b[3 + half * 3] = static_cast<uint8>(bits >> 8);
    b[4 + half * 3] = static_cast<uint8>(bits >> 16);
  }
}

inline uint32 To565(const uint8* p) { return (uint32(p[2] >> 3) << 11) | (uint32(p[1] >> 2) << 5) | (p[0] >> 3); }
inline uint32 To1555(const uint8* p) { return (uint32(p[0] >> 3) << 10) | (uint32(p[1] >> 3) << 5) | (p[2] >> 3); }

struct Components {
  int r, g, b;
};

Components Split(uint32 c, bool is1555) {
  if (is1555) return {int(c & 31), int((c >> 5) & 31), int((c >> 10) & 31)};
  return {int((c >> 11) & 31), int((c >> 5) & 63), int(c & 31)};
}

// Palette of end colours c0, c1 per component; gives the number of colours.
// (Always inlined: the vector pair search calls it for every pair.)
__attribute__((always_inline)) inline int FastPalette(uint32 c0, uint32 c1, bool is1555, Components* pal) {
  const Components a = Split(c0, is1555), z = Split(c1, is1555);
  pal[0] = a;
  pal[1] = z;
  if (c0 > c1) {
    auto third = [](int x, int y) { return int(((2 * x + y) * 43690 + 21845) >> 17); };
    pal[2] = {third(a.r, z.r), third(a.g, z.g), third(a.b, z.b)};
    pal[3] = {third(z.r, a.r), third(z.g, a.g), third(z.b, a.b)};
    return 4;
  }
  pal[2] = {(a.r + z.r) / 2, (a.g + z.g) / 2, (a.b + z.b) / 2};
  pal[3] = {0, 0, 0};
  return 3;
}

inline int FastDistance(const Components& x, const Components& y) {
  return std::abs(x.r - y.r) + std::abs(x.g - y.g) + std::abs(x.b - y.b);
}

inline int FastSelector(const Components& c, const Components* pal, int count) {
  const int d0 = FastDistance(c, pal[0]), d1 = FastDistance(c, pal[1]), d2 = FastDistance(c, pal[2]);
  if (count == 4) {
    const int d3 = FastDistance(c, pal[3]);
    if (d2 >= d0) return 0;
    if (d2 < d3) return 2;
    if (d3 < d1) return 3;
    return 1;
  }
  if (d2 < d0 && d2 < d1) return 2;
  if (d1 < d0) return 1;
  return 0;
}

inline long FastWeighted(int dr, int dg, int db) {
  const long r = 8 * dr, g = 4 * dg, b = 8 * db;
  return r * r + g * g + b * b;
}

// Lower bounds of the pairs' errors. Every colour of a pair's palette lies,
// channel by channel, between the pair's two end colours (the intermediate
// colours are rounded averages of the ends), so a block colour's error under
// the pair is at least its weighted squared distance to the box the two end
// colours span. Per channel that distance is either below the box's low end
// or above its high end, and each part depends on one end alone: the sums
// are made once per block with every colour as a possible end, and the bound
// of a pair is then six table reads.
struct sPairBounds {
  static constexpr long kScale[3] = {64, 16, 64};  // (8 dr)^2, (4 dg)^2, (8 db)^2
  int value[3][16];
  long below[3][16], above[3][16];

  void Make(const Components* comps, const int* counts, int n) {
    for (int m = 0; m < n; ++m) {
      value[0][m] = comps[m].r;
      value[1][m] = comps[m].g;
      value[2][m] = comps[m].b;
    }
    for (int c = 0; c < 3; ++c)
      for (int m = 0; m < n; ++m) {
        const int v = value[c][m];
        long lo = 0, hi = 0;
        for (int k = 0; k < n; ++k) {
          const int d = v - value[c][k];
          const long e = long(counts[k]) * d * d;
          if (d > 0) lo += e;
          else hi += e;
        }
        below[c][m] = lo * kScale[c];
        above[c][m] = hi * kScale[c];
      }
  }

  long Of(int i, int j) const {
    long sum = 0;
    for (int c = 0; c < 3; ++c)
      sum += value[c][i] <= value[c][j] ? below[c][i] + above[c][j] : below[c][j] + above[c][i];
    return sum;
  }
};

// The pair search: the smallest error over every pair (i < j) of distinct
// colours, the first pair in (i, j) order among equal errors. The pair with
// the smallest bound is scored first, to reach a low error early; after it,
// only the pairs whose bound still lets them win (a smaller error, or an
// equal one earlier in the order) are scored. `error`(i, j, limit) gives the
// pair's exact error, or any value above `limit` once the error is known to
// exceed it. Gives the index pair through bestI, bestJ.
template <typename tError>
__attribute__((always_inline)) inline void PrunedPairSearch(const sPairBounds& bounds, int n, const tError& error,
                                                            int& bestI, int& bestJ) {
  long bound[16][16];
  long least = -1;
  int firstI = 0, firstJ = 1;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      const long b = bounds.Of(i, j);
      bound[i][j] = b;
      if (least < 0 || b < least) {
        least = b;
        firstI = i;
        firstJ = j;
      }
    }
  long bestErr = error(firstI, firstJ, -1);
  bestI = firstI;
  bestJ = firstJ;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      // Pairs before the best so far win ties, pairs after it must do better.
      const bool earlier = i < bestI || (i == bestI && j < bestJ);
      const long limit = earlier ? bestErr : bestErr - 1;
      if (bound[i][j] > limit || (i == firstI && j == firstJ)) continue;
      const long err = error(i, j, limit);
      if (err <= limit) {
        bestErr = err;
        bestI = i;
        bestJ = j;
      }
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The pairs (i < j) of n colours in (i, j) order, for every n up to 16, padded
// with pair (0, 1) to whole vectors of sixteen.
struct sPairLists {
  alignas(16) uint8 first[17][128];
  alignas(16) uint8 second[17][128];
  constexpr sPairLists() : first(), second() {
    for (int n = 0; n <= 16; ++n) {
      int p = 0;
      for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j, ++p) {
          first[n][p] = uint8(i);
          second[n][p] = uint8(j);
        }
      for (; p < 128; ++p) {
        first[n][p] = 0;
        second[n][p] = 1;
      }
    }
  }
};
constexpr sPairLists kPairLists;

// The errors of every pair of the block's distinct colours, sixteen pairs in
// the lanes of one AVX2 register, summed colour by colour (exact integers, in
// sixteenths of the plain search's error: (8 dr)^2 + (4 dg)^2 + (8 db)^2 is
// sixteen times 4 dr^2 + dg^2 + 4 db^2). Red and blue (5 bits each) share a
// lane, red in the high byte: their differences are taken byte by byte and
// one multiply-add gives |dr| + |db| or dr^2 + db^2. `errors` gets one value
// per pair in (i, j) order. kFour: the four-colour table (no transparency:
// colour 0 is the greater, so every pair of distinct colours gets four); else
// the three-colour table (colour 0 the smaller).
template <bool kFour>
__attribute__((target("avx2"))) void FastPairErrorsAvx2(const Components* comps, const int* counts,
                                                         const uint32* colours, int n, sint32* errors) {
  alignas(16) uint8 r[16] = {}, g[16] = {}, b[16] = {}, low[16] = {}, high[16] = {};
  // Each colour's channels in every lane; a colour past n (odd n) weighs nothing.
  __m256i RB[16], G[16], W[8];
  alignas(32) int16_t w[16] = {};
  for (int k = 0; k < n; ++k) {
    r[k] = uint8(comps[k].r);
    g[k] = uint8(comps[k].g);
    b[k] = uint8(comps[k].b);
    low[k] = uint8(colours[k]);
    high[k] = uint8(colours[k] >> 8);
    w[k] = int16_t(counts[k]);
  }
  const int padded = (n + 1) & ~1;
  for (int k = 0; k < padded; ++k) {
    RB[k] = _mm256_set1_epi16(int16_t(r[k] << 8 | b[k]));
    G[k] = _mm256_set1_epi16(int16_t(g[k]));
  }
  for (int k = 0; k < padded; k += 2) W[k / 2] = _mm256_set1_epi32(sint32(uint16_t(w[k])) | sint32(w[k + 1]) << 16);
  const __m128i tr = _mm_load_si128(reinterpret_cast<const __m128i*>(r));
  const __m128i tg = _mm_load_si128(reinterpret_cast<const __m128i*>(g));
  const __m128i tb = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
  const __m128i tlow = _mm_load_si128(reinterpret_cast<const __m128i*>(low));
  const __m128i thigh = _mm_load_si128(reinterpret_cast<const __m128i*>(high));
  const __m256i third = _mm256_set1_epi16(21846);  // (s * 21846) >> 16 == s / 3 for s < 190
  const __m256i ones = _mm256_set1_epi8(1);
  const int pairs = n * (n - 1) / 2;
  for (int v = 0; v < pairs; v += 16) {
    const __m128i ii = _mm_load_si128(reinterpret_cast<const __m128i*>(kPairLists.first[n] + v));
    const __m128i jj = _mm_load_si128(reinterpret_cast<const __m128i*>(kPairLists.second[n] + v));
    // The bytes of `table` at the pairs' colour indices, widened to 16 bits.
#define JQ_PICK_BYTES(table, index) _mm256_cvtepu8_epi16(_mm_shuffle_epi8(table, index))
    const __m256i ic = _mm256_or_si256(JQ_PICK_BYTES(tlow, ii), _mm256_slli_epi16(JQ_PICK_BYTES(thigh, ii), 8));
    const __m256i jc = _mm256_or_si256(JQ_PICK_BYTES(tlow, jj), _mm256_slli_epi16(JQ_PICK_BYTES(thigh, jj), 8));
    // Colour 0 is the greater of the two (four colours) or the smaller (three).
    const __m256i iFirst = _mm256_cmpeq_epi16(kFour ? _mm256_max_epu16(ic, jc) : _mm256_min_epu16(ic, jc), ic);
    const __m256i ir = JQ_PICK_BYTES(tr, ii), ig = JQ_PICK_BYTES(tg, ii), ib = JQ_PICK_BYTES(tb, ii);
    const __m256i jr = JQ_PICK_BYTES(tr, jj), jg = JQ_PICK_BYTES(tg, jj), jb = JQ_PICK_BYTES(tb, jj);
#undef JQ_PICK_BYTES
    const __m256i p0r = _mm256_blendv_epi8(jr, ir, iFirst), p1r = _mm256_blendv_epi8(ir, jr, iFirst);
    const __m256i p0g = _mm256_blendv_epi8(jg, ig, iFirst), p1g = _mm256_blendv_epi8(ig, jg, iFirst);
    const __m256i p0b = _mm256_blendv_epi8(jb, ib, iFirst), p1b = _mm256_blendv_epi8(ib, jb, iFirst);
#define JQ_THIRD(x, y) _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_add_epi16(x, x), y), third)
#define JQ_HALF(x, y) _mm256_srli_epi16(_mm256_add_epi16(x, y), 1)
#define JQ_RB(r, b) _mm256_or_si256(_mm256_slli_epi16(r, 8), b)
    const __m256i p0rb = JQ_RB(p0r, p0b), p1rb = JQ_RB(p1r, p1b);
    const __m256i p2rb = kFour ? JQ_RB(JQ_THIRD(p0r, p1r), JQ_THIRD(p0b, p1b)) : JQ_RB(JQ_HALF(p0r, p1r), JQ_HALF(p0b, p1b));
    const __m256i p2g = kFour ? JQ_THIRD(p0g, p1g) : JQ_HALF(p0g, p1g);
    const __m256i p3rb = JQ_RB(JQ_THIRD(p1r, p0r), JQ_THIRD(p1b, p0b)), p3g = JQ_THIRD(p1g, p0g);
#undef JQ_RB
#undef JQ_HALF
#undef JQ_THIRD
    // Colour k's error under every pair of the vector.
    auto colourError = [&](int k) __attribute__((target("avx2"), always_inline)) {
      const __m256i crb = RB[k], cg = G[k];
#define JQ_DIST(p)                                                                                            \
  _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_abs_epi8(_mm256_sub_epi8(crb, p##rb)), ones),               \
                   _mm256_abs_epi16(_mm256_sub_epi16(cg, p##g)))
      const __m256i d0 = JQ_DIST(p0), d1 = JQ_DIST(p1), d2 = JQ_DIST(p2);
      __m256i srb, sg;
      if constexpr (kFour) {
        const __m256i d3 = JQ_DIST(p3);
        // 0 when d2 >= d0, else 2 when d2 < d3, else 3 when d3 < d1, else 1.
        const __m256i not0 = _mm256_cmpgt_epi16(d0, d2);
        const __m256i take2 = _mm256_cmpgt_epi16(d3, d2);
        const __m256i take3 = _mm256_cmpgt_epi16(d1, d3);
#define JQ_PICK4(c) \
  _mm256_blendv_epi8(p0##c, _mm256_blendv_epi8(_mm256_blendv_epi8(p1##c, p3##c, take3), p2##c, take2), not0)
        srb = JQ_PICK4(rb);
        sg = JQ_PICK4(g);
#undef JQ_PICK4
      } else {
        // 2 when d2 is below d0 and d1, else 1 when d1 < d0, else 0.
        const __m256i take2 = _mm256_and_si256(_mm256_cmpgt_epi16(d0, d2), _mm256_cmpgt_epi16(d1, d2));
        const __m256i take1 = _mm256_cmpgt_epi16(d0, d1);
#define JQ_PICK3(c) _mm256_blendv_epi8(_mm256_blendv_epi8(p0##c, p1##c, take1), p2##c, take2)
        srb = JQ_PICK3(rb);
        sg = JQ_PICK3(g);
#undef JQ_PICK3
      }
#undef JQ_DIST
      const __m256i erb = _mm256_abs_epi8(_mm256_sub_epi8(crb, srb)), eg = _mm256_sub_epi16(cg, sg);
      const __m256i rb = _mm256_maddubs_epi16(erb, erb);                                 // dr^2 + db^2
      return _mm256_add_epi16(_mm256_slli_epi16(rb, 2), _mm256_mullo_epi16(eg, eg));  // at most 11657
    };
    // Two colours at a time: their errors side by side, times their counts,
    // added into 32-bit sums (lanes 0-3 and 8-11 in `low`, 4-7 and 12-15 in `high`).
    __m256i sumLow = _mm256_setzero_si256(), sumHigh = _mm256_setzero_si256();
    for (int k = 0; k < padded; k += 2) {
      const __m256i e0 = colourError(k), e1 = colourError(k + 1);
      sumLow = _mm256_add_epi32(sumLow, _mm256_madd_epi16(_mm256_unpacklo_epi16(e0, e1), W[k / 2]));
      sumHigh = _mm256_add_epi32(sumHigh, _mm256_madd_epi16(_mm256_unpackhi_epi16(e0, e1), W[k / 2]));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(errors + v), _mm256_permute2x128_si256(sumLow, sumHigh, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(errors + v + 8),
                        _mm256_permute2x128_si256(sumLow, sumHigh, 0x31));
  }
}

// Index of the first smallest of `count` errors (the array holds whole
// vectors of sixteen; the entries past count are overwritten).
__attribute__((target("avx2"))) int FirstSmallestAvx2(sint32* errors, int count) {
  const int padded = (count + 15) & ~15;
  for (int p = count; p < padded; ++p) errors[p] = 0x7FFFFFFF;
  __m256i least = _mm256_load_si256(reinterpret_cast<const __m256i*>(errors));
  for (int p = 8; p < padded; p += 8)
    least = _mm256_min_epi32(least, _mm256_load_si256(reinterpret_cast<const __m256i*>(errors + p)));
  least = _mm256_min_epi32(least, _mm256_permute2x128_si256(least, least, 0x01));
  least = _mm256_min_epi32(least, _mm256_shuffle_epi32(least, 0x4E));
  least = _mm256_min_epi32(least, _mm256_shuffle_epi32(least, 0xB1));
  for (int p = 0;; p += 8) {
    const __m256i same = _mm256_cmpeq_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(errors + p)), least);
    const int lanes = _mm256_movemask_ps(_mm256_castsi256_ps(same));
    if (lanes) return p + __builtin_ctz(unsigned(lanes));
  }
}

// The pair with the smallest error, the first in (i, j) order among equals.
void FastPairSearchAvx2(const Components* comps, const int* counts, const uint32* colours, int n, bool transparent,
                        int& bestI, int& bestJ) {
  alignas(32) sint32 errors[128];
  if (transparent) {
    FastPairErrorsAvx2<false>(comps, counts, colours, n, errors);
  } else {
    FastPairErrorsAvx2<true>(comps, counts, colours, n, errors);
  }
  const int best = FirstSmallestAvx2(errors, n * (n - 1) / 2);
  bestI = kPairLists.first[n][best];
  bestJ = kPairLists.second[n][best];
}
#else
void FastPairSearchAvx2(const Components*, const int*, const uint32*, int, bool, int&, int&) {}
#endif

// Number of bits set in a 16-bit mask (without a library call on processors
// the build does not assume a population count instruction for).
inline int Bits16(uint32 m) {
  m = m - ((m >> 1) & 0x5555);
  m = (m & 0x3333) + ((m >> 2) & 0x3333);
  m = (m + (m >> 4)) & 0x0F0F;
  return int((m + (m >> 8)) & 0x1F);
}

// For every pixel, the pixels inside the image (`inside`) whose 16-bit colour
// equals its own, one bit each.
void SameColourMasks(const uint32* colours, uint32 inside, uint32* same) {
#if defined(__SSE2__)
  alignas(16) uint16_t c[16];
  for (int p = 0; p < 16; ++p) c[p] = uint16_t(colours[p]);
  const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(c));
  const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(c + 8));
  for (int p = 0; p < 16; ++p) {
    const __m128i v = _mm_set1_epi16(int16_t(c[p]));
    const __m128i eq = _mm_packs_epi16(_mm_cmpeq_epi16(low, v), _mm_cmpeq_epi16(high, v));
    same[p] = uint32(_mm_movemask_epi8(eq)) & inside;
  }
#else
  for (int p = 0; p < 16; ++p) {
    uint32 m = 0;
    for (int q = 0; q < 16; ++q) m |= uint32(colours[q] == colours[p]) << q;
    same[p] = m & inside;
  }
#endif
}

#if defined(__x86_64__) && defined(__GNUC__)
// FastSelector for the sixteen pixels at once, one pixel per lane.
__attribute__((target("avx2"))) void FastSelectorsAvx2(const uint32* pixelColour, bool is1555, const Components* pal,
                                                        int count, int* sel) {
  alignas(32) uint16_t c[16];
  for (int p = 0; p < 16; ++p) c[p] = uint16_t(pixelColour[p]);
  const __m256i C = _mm256_load_si256(reinterpret_cast<const __m256i*>(c));
  const __m256i five = _mm256_set1_epi16(31), six = _mm256_set1_epi16(63);
  const __m256i R = is1555 ? _mm256_and_si256(C, five) : _mm256_srli_epi16(C, 11);
  const __m256i G = _mm256_and_si256(_mm256_srli_epi16(C, 5), is1555 ? five : six);
  const __m256i B = is1555 ? _mm256_and_si256(_mm256_srli_epi16(C, 10), five) : _mm256_and_si256(C, five);
#define JQ_DIST(k)                                                                                                  \
  _mm256_add_epi16(                                                                                                \
      _mm256_add_epi16(_mm256_abs_epi16(_mm256_sub_epi16(R, _mm256_set1_epi16(int16_t(pal[k].r)))),               \
                       _mm256_abs_epi16(_mm256_sub_epi16(G, _mm256_set1_epi16(int16_t(pal[k].g))))),              \
      _mm256_abs_epi16(_mm256_sub_epi16(B, _mm256_set1_epi16(int16_t(pal[k].b)))))
  const __m256i d0 = JQ_DIST(0), d1 = JQ_DIST(1), d2 = JQ_DIST(2);
  const __m256i one = _mm256_set1_epi16(1), two = _mm256_set1_epi16(2), three = _mm256_set1_epi16(3);
  __m256i s;
  if (count == 4) {
    const __m256i d3 = JQ_DIST(3);
    // 0 when d2 >= d0, else 2 when d2 < d3, else 3 when d3 < d1, else 1.
    const __m256i not0 = _mm256_cmpgt_epi16(d0, d2), take2 = _mm256_cmpgt_epi16(d3, d2),
                  take3 = _mm256_cmpgt_epi16(d1, d3);
    s = _mm256_and_si256(not0, _mm256_blendv_epi8(_mm256_blendv_epi8(one, three, take3), two, take2));
  } else {
    // 2 when d2 is below d0 and d1, else 1 when d1 < d0, else 0.
    const __m256i take2 = _mm256_and_si256(_mm256_cmpgt_epi16(d0, d2), _mm256_cmpgt_epi16(d1, d2));
    const __m256i take1 = _mm256_cmpgt_epi16(d0, d1);
    s = _mm256_blendv_epi8(_mm256_and_si256(take1, one), two, take2);
  }
#undef JQ_DIST
  alignas(32) uint16_t out[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(out), s);
  for (int p = 0; p < 16; ++p) sel[p] = out[p];
}
#endif

// `alphaHalf`: the block is the colour half of a 16-byte block, whose alpha
// half carries the transparency. Texture hardware reads that colour half
// with the four-colour table whatever the order of its end colours, so it
// never takes the three-colour order there. `oneBitAlpha`: the pixels of
// alpha below 64 take the three-colour table's transparent entry (without
// it they only choose that table and keep their colour's selector).
void FastColourBlock(uint8* b, const uint8* tile, uint32 inside, bool is1555, bool bigEndian, bool alphaHalf,
                     bool oneBitAlpha) {
  uint32 colours[16];
  int counts[16], n = 0;
  uint32 pixelColour[16];
  bool transparent = false;
  uint32 clear = 0;  // pixels inside the image of alpha below 64
  for (int p = 0; p < 16; ++p) {
    const uint8* px = tile + p * 4;
    pixelColour[p] = is1555 ? To1555(px) : To565(px);
    if (!alphaHalf && ((inside >> p) & 1) && px[3] < 64) clear |= 1u << p;
  }
  transparent = clear != 0;
  // The distinct colours of the pixels inside the image, in the order they
  // first appear, with their pixel counts (under one-bit alpha those of the
  // opaque pixels only: the transparent ones show no colour).
  const uint32 counted = oneBitAlpha ? inside & ~clear : inside;
  uint32 same[16];
  SameColourMasks(pixelColour, counted, same);
  for (int p = 0; p < 16; ++p) {
    if (!((counted >> p) & 1) || (same[p] & ((1u << p) - 1))) continue;
    colours[n] = pixelColour[p];
    counts[n++] = Bits16(same[p]);
  }
  if (n == 0) {
    colours[0] = 0;
    counts[0] = 1;
    n = 1;
  }
  auto order = [&](uint32& c0, uint32& c1) {
    if (transparent ? c0 > c1 : c0 < c1) std::swap(c0, c1);
  };
  const bool simd = HaveAvx2();
  uint32 best0 = colours[0], best1 = colours[0];
  if (n == 2) {
    best0 = colours[0];
    best1 = colours[1];
    order(best0, best1);
  } else if (n > 2) {
    // Every pair of distinct colours is a candidate; the smallest error wins,
    // the first pair in (i, j) order among equals.
    Components comps[16];
    for (int k = 0; k < n; ++k) comps[k] = Split(colours[k], is1555);
    int bestI = 0, bestJ = 1;
    if (simd) {
      FastPairSearchAvx2(comps, counts, colours, n, transparent, bestI, bestJ);
    } else {
      sPairBounds bounds;
      bounds.Make(comps, counts, n);
      // Plain scoring: the sum stops as soon as it passes the limit.
      PrunedPairSearch(
          bounds, n,
          [&](int i, int j, long limit) {
            uint32 c0 = colours[i], c1 = colours[j];
            order(c0, c1);
            Components pal[4];
            const int count = FastPalette(c0, c1, is1555, pal);
            long err = 0;
            for (int k = 0; k < n; ++k) {
              const Components& c = comps[k];
              const Components& s = pal[FastSelector(c, pal, count)];
              err += counts[k] * FastWeighted(c.r - s.r, c.g - s.g, c.b - s.b);
              if (limit >= 0 && err > limit) break;
            }
            return err;
          },
          bestI, bestJ);
    }
    best0 = colours[bestI];
    best1 = colours[bestJ];
    order(best0, best1);
  }
  Components pal[4] = {};
  int count = FastPalette(best0, best1, is1555, pal);
  int sel[16];
#if defined(__x86_64__) && defined(__GNUC__)
  if (simd) {
    FastSelectorsAvx2(pixelColour, is1555, pal, count, sel);
  } else
#endif
  {
    for (int p = 0; p < 16; ++p) sel[p] = FastSelector(Split(pixelColour[p], is1555), pal, count);
  }
  // The transparent pixels take entry 3 of the three-colour table, which
  // the end colours' order chose above.
  if (oneBitAlpha && count == 3)
    for (int p = 0; p < 16; ++p)
      if ((clear >> p) & 1) sel[p] = 3;
  PutColourBlock(b, best0, best1, sel, bigEndian);
}

// --- quality colour fit ----------------------------------------------------

struct Vec3 {
  float r = 0, g = 0, b = 0;
  Vec3 operator+(const Vec3& o) const { return {r + o.r, g + o.g, b + o.b}; }
  Vec3 operator-(const Vec3& o) const { return {r - o.r, g - o.g, b - o.b}; }
  Vec3 operator*(float s) const { return {r * s, g * s, b * s}; }
  float Dot(const Vec3& o) const { return r * o.r + g * o.g + b * o.b; }
};

const Vec3 kWeight = {0.3f, 0.4f, 0.3f};

Vec3 Weighted(const uint8* px) { return {px[2] / 255.0f * kWeight.r, px[1] / 255.0f * kWeight.g, px[0] / 255.0f * kWeight.b}; }

Vec3 PrincipalAxis(const Vec3* pts, int n) {
  Vec3 mean;
  for (int i = 0; i < n; ++i) mean = mean + pts[i];
  mean = mean * (1.0f / n);
  float c[3][3] = {};
  for (int i = 0; i < n; ++i) {
    Vec3 d = pts[i] - mean;
    float v[3] = {d.r, d.g, d.b};
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) c[a][b] += v[a] * v[b];
  }
  Vec3 axis = {1, 1, 1};
  for (int it = 0; it < 8; ++it) {
    Vec3 next = {c[0][0] * axis.r + c[0][1] * axis.g + c[0][2] * axis.b,
                 c[1][0] * axis.r + c[1][1] * axis.g + c[1][2] * axis.b,
                 c[2][0] * axis.r + c[2][1] * axis.g + c[2][2] * axis.b};
    float len = std::sqrt(next.Dot(next));
    if (len < 1e-12f) break;
    axis = next * (1.0f / len);
  }
  return axis;
}

// Least-squares end points for points sorted along an axis, over every split
// into consecutive groups for the table positions. Gives the error.
//
// The sums of the table's groups are added up in group order; the sums of
// the leading groups are the same for every split that shares their bounds,
// so they are made once per outer bound and reused (the very same float
// operations in the same order as adding up all groups for each split).
namespace {
struct sFitSums {
  float aa = 0, bb = 0, ab = 0;
  Vec3 ax, bx;
  // Adds the group of weight w and weighted sum x at table value t.
  void Add(float w, const Vec3& x, float t) {
    const float alpha = 1 - t, beta = t;
    aa += w * alpha * alpha;
    bb += w * beta * beta;
    ab += w * alpha * beta;
    ax = ax + x * alpha;
    bx = bx + x * beta;
  }
};
}  // namespace

// The fit of one split (end colours A, Z and the weighted error), or false
// when its equations are singular.
inline bool SolveSplit(const sFitSums& s, float xx, Vec3& A, Vec3& Z, float& err) {
  const float det = s.aa * s.bb - s.ab * s.ab;
  if (std::fabs(det) < 1e-9f) return false;
  const float f = 1.0f / det;
  A = (s.ax * s.bb - s.bx * s.ab) * f;
  Z = (s.bx * s.aa - s.ax * s.ab) * f;
  auto clamp01 = [&](Vec3 v) {
    v.r = std::clamp(v.r, 0.0f, kWeight.r);
    v.g = std::clamp(v.g, 0.0f, kWeight.g);
    v.b = std::clamp(v.b, 0.0f, kWeight.b);
    return v;
  };
  A = clamp01(A);
  Z = clamp01(Z);
  err = xx + A.Dot(A) * s.aa + Z.Dot(Z) * s.bb + 2 * s.ab * A.Dot(Z) - 2 * A.Dot(s.ax) - 2 * Z.Dot(s.bx);
  return true;
}

// The splits of one fit, their sums side by side, in enumeration order.
struct sSplitSums {
  static constexpr int kMost = 969 + 16;  // splits of 16 points into four groups, padded to whole lanes
  alignas(32) float aa[kMost], bb[kMost], ab[kMost], axr[kMost], axg[kMost], axb[kMost], bxr[kMost], bxg[kMost],
      bxb[kMost];
  alignas(32) float err[kMost];
  alignas(32) float span[kMost];  // squared distance between the end colours
  int count = 0;
  void Push(const sFitSums& s) {
    aa[count] = s.aa, bb[count] = s.bb, ab[count] = s.ab;
    axr[count] = s.ax.r, axg[count] = s.ax.g, axb[count] = s.ax.b;
    bxr[count] = s.bx.r, bxg[count] = s.bx.g, bxb[count] = s.bx.b;
    ++count;
  }
  sFitSums At(int i) const {
    sFitSums s;
    s.aa = aa[i], s.bb = bb[i], s.ab = ab[i];
    s.ax = {axr[i], axg[i], axb[i]};
    s.bx = {bxr[i], bxg[i], bxb[i]};
    return s;
  }
};

#if defined(__x86_64__) && defined(__GNUC__)
// SolveSplit's errors for every split, eight at a time: the same float
// operations in the same order, lane by lane (no fused multiply-adds), so
// every error is the very value SolveSplit gives; singular splits get +inf.
__attribute__((target("avx2"))) void SolveSplitsAvx2(sSplitSums& q, float xx) {
  const __m256 zero = _mm256_setzero_ps(), two = _mm256_set1_ps(2.0f), one = _mm256_set1_ps(1.0f);
  const __m256 tiny = _mm256_set1_ps(1e-9f), inf = _mm256_set1_ps(__builtin_inff());
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256 wr = _mm256_set1_ps(kWeight.r), wg = _mm256_set1_ps(kWeight.g), wb = _mm256_set1_ps(kWeight.b);
  const __m256 vxx = _mm256_set1_ps(xx);
  for (int i = 0; i < q.count; i += 8) {
    const __m256 aa = _mm256_load_ps(q.aa + i), bb = _mm256_load_ps(q.bb + i), ab = _mm256_load_ps(q.ab + i);
    const __m256 axr = _mm256_load_ps(q.axr + i), axg = _mm256_load_ps(q.axg + i), axb = _mm256_load_ps(q.axb + i);
    const __m256 bxr = _mm256_load_ps(q.bxr + i), bxg = _mm256_load_ps(q.bxg + i), bxb = _mm256_load_ps(q.bxb + i);
    const __m256 det = _mm256_sub_ps(_mm256_mul_ps(aa, bb), _mm256_mul_ps(ab, ab));
    const __m256 singular = _mm256_cmp_ps(_mm256_and_ps(det, absMask), tiny, _CMP_LT_OQ);
    const __m256 f = _mm256_div_ps(one, det);
    // std::clamp(v, 0, hi): v < 0 ? 0 : hi < v ? hi : v.
#define JQ_CLAMP(v, hi) \
  _mm256_blendv_ps(_mm256_blendv_ps(v, hi, _mm256_cmp_ps(hi, v, _CMP_LT_OQ)), zero, _mm256_cmp_ps(v, zero, _CMP_LT_OQ))
#define JQ_END(p, pb, q2, qb, w) \
  JQ_CLAMP(_mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(p, pb), _mm256_mul_ps(q2, qb)), f), w)
    const __m256 Ar = JQ_END(axr, bb, bxr, ab, wr), Ag = JQ_END(axg, bb, bxg, ab, wg), Ab = JQ_END(axb, bb, bxb, ab, wb);
    const __m256 Zr = JQ_END(bxr, aa, axr, ab, wr), Zg = JQ_END(bxg, aa, axg, ab, wg), Zb = JQ_END(bxb, aa, axb, ab, wb);
#undef JQ_END
#undef JQ_CLAMP
#define JQ_DOT(xr, xg, xb, yr, yg, yb) \
  _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(xr, yr), _mm256_mul_ps(xg, yg)), _mm256_mul_ps(xb, yb))
    __m256 err = _mm256_add_ps(vxx, _mm256_mul_ps(JQ_DOT(Ar, Ag, Ab, Ar, Ag, Ab), aa));
    err = _mm256_add_ps(err, _mm256_mul_ps(JQ_DOT(Zr, Zg, Zb, Zr, Zg, Zb), bb));
    err = _mm256_add_ps(err, _mm256_mul_ps(_mm256_mul_ps(two, ab), JQ_DOT(Ar, Ag, Ab, Zr, Zg, Zb)));
    err = _mm256_sub_ps(err, _mm256_mul_ps(two, JQ_DOT(Ar, Ag, Ab, axr, axg, axb)));
    err = _mm256_sub_ps(err, _mm256_mul_ps(two, JQ_DOT(Zr, Zg, Zb, bxr, bxg, bxb)));
#undef JQ_DOT
    _mm256_store_ps(q.err + i, _mm256_blendv_ps(err, inf, singular));
    const __m256 dr = _mm256_sub_ps(Zr, Ar), dg = _mm256_sub_ps(Zg, Ag), db = _mm256_sub_ps(Zb, Ab);
    _mm256_store_ps(q.span + i,
                    _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dr, dr), _mm256_mul_ps(dg, dg)), _mm256_mul_ps(db, db)));
  }
}

// The sums of the splits b2 = b1 ... n that share the first two groups
// (`second`), appended to q: groups 2 and 3 added lane by lane with
// sFitSums::Add's operations in its order. pw and px* are prefix sums padded
// with eight more entries.
__attribute__((target("avx2"))) void PushFourGroupSplitsAvx2(sSplitSums& q, const sFitSums& second, int b1, int n,
                                                               const float* pw, const float* pxr, const float* pxg,
                                                               const float* pxb, const float* tv) {
  const __m256 a2 = _mm256_set1_ps(1 - tv[2]), t2 = _mm256_set1_ps(tv[2]);
  const __m256 a3 = _mm256_set1_ps(1 - tv[3]), t3 = _mm256_set1_ps(tv[3]);
  const __m256 w1 = _mm256_set1_ps(pw[b1]), wn = _mm256_set1_ps(pw[n]);
  const __m256 r1 = _mm256_set1_ps(pxr[b1]), g1 = _mm256_set1_ps(pxg[b1]), bl1 = _mm256_set1_ps(pxb[b1]);
  const __m256 rn = _mm256_set1_ps(pxr[n]), gn = _mm256_set1_ps(pxg[n]), bn = _mm256_set1_ps(pxb[n]);
  const __m256 aa0 = _mm256_set1_ps(second.aa), bb0 = _mm256_set1_ps(second.bb), ab0 = _mm256_set1_ps(second.ab);
  const __m256 axr0 = _mm256_set1_ps(second.ax.r), axg0 = _mm256_set1_ps(second.ax.g), axb0 = _mm256_set1_ps(second.ax.b);
  const __m256 bxr0 = _mm256_set1_ps(second.bx.r), bxg0 = _mm256_set1_ps(second.bx.g), bxb0 = _mm256_set1_ps(second.bx.b);
  const int total = n - b1 + 1;
  for (int k = 0; k < total; k += 8) {
    const int b2 = b1 + k, at = q.count + k;
    const __m256 pw2 = _mm256_loadu_ps(pw + b2);
    const __m256 pr2 = _mm256_loadu_ps(pxr + b2), pg2 = _mm256_loadu_ps(pxg + b2), pb2 = _mm256_loadu_ps(pxb + b2);
    // Group 2: [b1, b2); group 3: [b2, n).
    const __m256 w2 = _mm256_sub_ps(pw2, w1), w3 = _mm256_sub_ps(wn, pw2);
    const __m256 xr2 = _mm256_sub_ps(pr2, r1), xg2 = _mm256_sub_ps(pg2, g1), xb2 = _mm256_sub_ps(pb2, bl1);
    const __m256 xr3 = _mm256_sub_ps(rn, pr2), xg3 = _mm256_sub_ps(gn, pg2), xb3 = _mm256_sub_ps(bn, pb2);
#define JQ_ADD(acc, w, u, v) _mm256_add_ps(acc, _mm256_mul_ps(_mm256_mul_ps(w, u), v))
#define JQ_ADDX(acc, x, u) _mm256_add_ps(acc, _mm256_mul_ps(x, u))
    _mm256_storeu_ps(q.aa + at, JQ_ADD(JQ_ADD(aa0, w2, a2, a2), w3, a3, a3));
    _mm256_storeu_ps(q.bb + at, JQ_ADD(JQ_ADD(bb0, w2, t2, t2), w3, t3, t3));
    _mm256_storeu_ps(q.ab + at, JQ_ADD(JQ_ADD(ab0, w2, a2, t2), w3, a3, t3));
    _mm256_storeu_ps(q.axr + at, JQ_ADDX(JQ_ADDX(axr0, xr2, a2), xr3, a3));
    _mm256_storeu_ps(q.axg + at, JQ_ADDX(JQ_ADDX(axg0, xg2, a2), xg3, a3));
    _mm256_storeu_ps(q.axb + at, JQ_ADDX(JQ_ADDX(axb0, xb2, a2), xb3, a3));
    _mm256_storeu_ps(q.bxr + at, JQ_ADDX(JQ_ADDX(bxr0, xr2, t2), xr3, t3));
    _mm256_storeu_ps(q.bxg + at, JQ_ADDX(JQ_ADDX(bxg0, xg2, t2), xg3, t3));
    _mm256_storeu_ps(q.bxb + at, JQ_ADDX(JQ_ADDX(bxb0, xb2, t2), xb3, t3));
#undef JQ_ADDX
#undef JQ_ADD
  }
  q.count += total;
}

// Index of the first smallest error below `below`, or -1.
__attribute__((target("avx2"))) int FirstSmallestAvx2(const sSplitSums& q, float below) {
  __m256 m = _mm256_set1_ps(below);
  for (int i = 0; i < q.count; i += 8) m = _mm256_min_ps(m, _mm256_load_ps(q.err + i));
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, m);
  float least = below;
  for (float v : lanes) least = v < least ? v : least;
  if (!(least < below)) return -1;
  const __m256 target = _mm256_set1_ps(least);
  for (int i = 0; i < q.count; i += 8) {
    const int lanes = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_load_ps(q.err + i), target, _CMP_EQ_OQ));
    if (lanes) return i + __builtin_ctz(unsigned(lanes));
  }
  return -1;
}

// The split whose error is at most `tie` with the smallest span, starting
// from split `from` (the first among equals).
__attribute__((target("avx2"))) int ClosestWithinAvx2(const sSplitSums& q, float tie, int from) {
  int closest = from;
  const __m256 limit = _mm256_set1_ps(tie);
  for (int i = 0; i < q.count; i += 8) {
    int lanes = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_load_ps(q.err + i), limit, _CMP_LE_OQ));
    for (; lanes; lanes &= lanes - 1) {
      const int k = i + __builtin_ctz(unsigned(lanes));
      if (q.span[k] < q.span[closest]) closest = k;
    }
  }
  return closest;
}
#endif

// `a`, `z`: the end colours of the best split; `alternativeA`, `alternativeZ`:
// those of the split that fits as well within rounding with the closest end
// colours (the best split's own when no other does).
float ClusterFit(const Vec3* sorted, const float* weights, int n, bool four, Vec3& a, Vec3& z, Vec3& alternativeA,
                 Vec3& alternativeZ) {
  const float tv4[4] = {0, 1.0f / 3, 2.0f / 3, 1}, tv3[3] = {0, 0.5f, 1};
  const float* tv = four ? tv4 : tv3;
  float bestErr = 1e30f;
  // Prefix sums over the sorted points make every group O(1).
  float pw[17] = {0};
  Vec3 px[17];
  float xx = 0;
  for (int i = 0; i < n; ++i) {
    pw[i + 1] = pw[i] + weights[i];
    px[i + 1] = px[i] + sorted[i] * weights[i];
    xx += weights[i] * sorted[i].Dot(sorted[i]);
  }
  auto group = [&](sFitSums& s, int from, int to, int g) { s.Add(pw[to] - pw[from], px[to] - px[from], tv[g]); };
  const bool simd = HaveAvx2();
  // The prefix sums side by side, padded for whole lanes.
  float pwPad[17 + 8] = {}, pxr[17 + 8] = {}, pxg[17 + 8] = {}, pxb[17 + 8] = {};
  for (int i = 0; i <= n; ++i) {
    pwPad[i] = pw[i];
    pxr[i] = px[i].r;
    pxg[i] = px[i].g;
    pxb[i] = px[i].b;
  }
  // Every split's sums, with group bounds b0 <= b1 (<= b2) in the same order
  // as ever.
  thread_local sSplitSums splits;
  splits.count = 0;
  for (int b0 = 0; b0 <= n; ++b0) {
    sFitSums first;
    group(first, 0, b0, 0);
    for (int b1 = b0; b1 <= n; ++b1) {
      sFitSums second = first;
      group(second, b0, b1, 1);
      if (!four) {
        group(second, b1, n, 2);
        splits.Push(second);
        continue;
      }
#if defined(__x86_64__) && defined(__GNUC__)
      if (simd) {
        PushFourGroupSplitsAvx2(splits, second, b1, n, pwPad, pxr, pxg, pxb, tv);
        continue;
      }
#endif
      for (int b2 = b1; b2 <= n; ++b2) {
        sFitSums all = second;
        group(all, b1, b2, 2);
        group(all, b2, n, 3);
        splits.Push(all);
      }
    }
  }
  // Every split's error (singular splits: +inf) and the span between its end
  // colours; the first split with the smallest error wins. Splits within
  // rounding of that error fit the points equally well, but not equally once
  // the end colours are quantised: a split that leaves an end group empty
  // extrapolates that end past the points (two colours fitted as an end and
  // a third of the way, say), and the rounded extrapolated end no longer
  // interpolates onto the colours. Of those splits the one with the end
  // colours closest together (the first among equals) is given as the
  // alternative, for the caller to weigh once both are quantised.
  int best = -1, closest = -1;
  float least = bestErr;
#if defined(__x86_64__) && defined(__GNUC__)
  if (simd) {
    for (int i = splits.count; i % 8; ++i) splits.Push(sFitSums());  // singular: never taken
    SolveSplitsAvx2(splits, xx);
    best = FirstSmallestAvx2(splits, bestErr);
    if (best < 0) return bestErr;
    least = splits.err[best];
    closest = ClosestWithinAvx2(splits, least + 1e-6f * (xx + 1e-3f), best);
  } else
#endif
  {
    for (int i = 0; i < splits.count; ++i) {
      Vec3 A, Z;
      float err = 0;
      splits.err[i] = SolveSplit(splits.At(i), xx, A, Z, err) ? err : __builtin_inff();
      const Vec3 d = Z - A;
      splits.span[i] = d.Dot(d);
      if (splits.err[i] < least) least = splits.err[i], best = i;
    }
    if (best < 0) return bestErr;
    const float tie = least + 1e-6f * (xx + 1e-3f);
    closest = best;
    for (int i = 0; i < splits.count; ++i)
      if (splits.err[i] <= tie && splits.span[i] < splits.span[closest]) closest = i;
  }
  SolveSplit(splits.At(best), xx, a, z, bestErr);
  alternativeA = a;
  alternativeZ = z;
  if (closest != best) {
    float err = 0;
    SolveSplit(splits.At(closest), xx, alternativeA, alternativeZ, err);
  }
  return bestErr;
}

uint32 Quantise(const Vec3& v, bool is1555) {
  int r = int(std::lround(v.r / kWeight.r * 255)), g = int(std::lround(v.g / kWeight.g * 255)),
      b = int(std::lround(v.b / kWeight.b * 255));
  r = std::clamp(r, 0, 255);
  g = std::clamp(g, 0, 255);
  b = std::clamp(b, 0, 255);
  if (is1555)
    return (uint32((b * 31 + 127) / 255) << 10) | (uint32((g * 31 + 127) / 255) << 5) | uint32((r * 31 + 127) / 255);
  return (uint32((r * 31 + 127) / 255) << 11) | (uint32((g * 63 + 127) / 255) << 5) | uint32((b * 31 + 127) / 255);
}

void QualityColourBlock(uint8* b, const uint8* tile, uint32 inside, uint32 mode, bool is1555, bool bigEndian) {
  Vec3 pts[16];
  float weights[16];
  int n = 0, insideCount = 0, taking = 0;  // distinct colours, pixels inside, pixels taking part
  int pointOf[16];
  for (int p = 0; p < 16; ++p) {
    pointOf[p] = -1;
    if (!((inside >> p) & 1)) continue;
    ++insideCount;
    const uint8* px = tile + p * 4;
    if ((mode & kBlockModeOneBitAlpha) && px[3] <= 64) continue;
    ++taking;
    Vec3 v = Weighted(px);
    int i = 0;
    while (i < n && !(pts[i].r == v.r && pts[i].g == v.g && pts[i].b == v.b)) ++i;
    if (i == n) {
      pts[n] = v;
      weights[n++] = 0;
    }
    weights[i] += 1;
    pointOf[p] = i;
  }
  // The three-colour table (and its transparent entry) only when pixels
  // were left out; repeated colours are no reason for it.
  const bool three = taking < insideCount;
  uint32 c0 = 0, c1 = 0, alternative0 = 0, alternative1 = 0;
  if (n > 0) {
    Vec3 best0, best1;
    float bestErr = 1e30f;
    Vec3 axes[2] = {PrincipalAxis(pts, n), {}};
    // The axis through the two colours farthest apart.
    float far = -1;
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) {
        Vec3 d = pts[i] - pts[j];
        if (d.Dot(d) > far) {
          far = d.Dot(d);
          axes[1] = d;
        }
      }
    Vec3 alt0, alt1;
    struct sKnownFit {
      int order[16];
      float err;
      Vec3 a, z, altA, altZ;
    } fits[32];
    int knownCount = 0;
    for (const Vec3& start : axes) {
      Vec3 axis = start;
      int previous[16] = {};
      for (int iter = 0; iter < 16; ++iter) {
        int idx[16];
        for (int i = 0; i < n; ++i) idx[i] = i;
        // Each colour's place along the axis, worked out once for the sort.
        float along[16];
        for (int i = 0; i < n; ++i) along[i] = pts[i].Dot(axis);
        std::sort(idx, idx + n, [&](int x, int y) { return along[x] < along[y]; });
        // Stop when the order repeats (read in either direction).
        if (iter > 0) {
          bool same = true, reversed = true;
          for (int i = 0; i < n; ++i) {
            same = same && idx[i] == previous[i];
            reversed = reversed && idx[i] == previous[n - 1 - i];
          }
          if (same || reversed) break;
        }
        std::copy(idx, idx + n, previous);
        Vec3 sorted[16];
        float w[16];
        for (int i = 0; i < n; ++i) {
          sorted[i] = pts[idx[i]];
          w[i] = weights[idx[i]];
        }
        Vec3 a = sorted[0], z = sorted[n - 1], altA = a, altZ = z;
        float err = 0;
        if (n > 1) {
          // The fit depends on the order alone: an order either search has
          // already fitted gives the very same result again.
          sKnownFit* known = nullptr;
          for (int k = 0; k < knownCount && !known; ++k)
            if (std::equal(idx, idx + n, fits[k].order)) known = &fits[k];
          if (known) {
            err = known->err;
            a = known->a;
            z = known->z;
            altA = known->altA;
            altZ = known->altZ;
          } else {
            err = ClusterFit(sorted, w, n, !three, a, z, altA, altZ);
            sKnownFit& f = fits[knownCount++];
            std::copy(idx, idx + n, f.order);
            f.err = err;
            f.a = a;
            f.z = z;
            f.altA = altA;
            f.altZ = altZ;
          }
        }
        if (err < bestErr) {
          bestErr = err;
          best0 = a;
          best1 = z;
          alt0 = altA;
          alt1 = altZ;
        }
        Vec3 next = z - a;
        if (next.Dot(next) < 1e-12f || (next.r == axis.r && next.g == axis.g && next.b == axis.b)) break;
        axis = next;
      }
    }
    c0 = Quantise(best0, is1555);
    c1 = Quantise(best1, is1555);
    alternative0 = Quantise(alt0, is1555);
    alternative1 = Quantise(alt1, is1555);
  }
  // The end colours in the table's order, every pixel's selector, and the
  // weighted error of the pixels taking part.
  auto finish = [&](uint32& end0, uint32& end1, int* sel) {
    bool useThree = three, equalEnds = false;
    if (end0 == end1) {
      equalEnds = true;
      // Equal ends: the three-colour table with every selector 0. 0xFFFF has
      // no greater neighbour; two equal ends give that table as well (colour
      // 0 is not the greater), and every pixel keeps the colour.
      if (end0 < 0xFFFF) end1 = end0 + 1;
      useThree = true;
    }
    if (useThree ? end0 > end1 : end0 < end1) std::swap(end0, end1);
    // Selectors: nearest table colour (weighted) for every pixel.
    uint8 e0[3], e1[3];
    Expand(end0, is1555, e0);
    Expand(end1, is1555, e1);
    float table[4][3];
    for (int k = 0; k < 3; ++k) {
      table[0][k] = e0[k];
      table[1][k] = e1[k];
      if (!useThree) {
        table[2][k] = float((5 * e0[k] + 3 * e1[k]) >> 3);
        table[3][k] = float((3 * e0[k] + 5 * e1[k]) >> 3);
      } else {
        table[2][k] = float((e0[k] + e1[k]) >> 1);
      }
    }
    const float wk[3] = {kWeight.b, kWeight.g, kWeight.r};
    float error = 0;
    for (int p = 0; p < 16; ++p) {
      const uint8* px = tile + p * 4;
      if (three && ((inside >> p) & 1) && pointOf[p] < 0) {
        sel[p] = 3;
        continue;
      }
      int best = 0;
      float bestD = 1e30f;
      for (int s = 0; s < (useThree ? 3 : 4); ++s) {
        float d = 0;
        for (int k = 0; k < 3; ++k) {
          float e = (px[k] - table[s][k]) * wk[k];
          d += e * e;
        }
        if (d < bestD) {
          bestD = d;
          best = s;
        }
      }
      sel[p] = equalEnds ? 0 : best;
      if ((inside >> p) & 1) {
        float d = 0;
        for (int k = 0; k < 3; ++k) {
          const float e = (px[k] - table[sel[p]][k]) * wk[k];
          d += e * e;
        }
        error += d;
      }
    }
    return error;
  };
  const bool tryAlternative = alternative0 != c0 || alternative1 != c1;
  int sel[16];
  const float kept = finish(c0, c1, sel);
  if (tryAlternative) {
    // The alternative fit, kept when its quantised colours show the block
    // with a smaller error.
    int altSel[16];
    if (finish(alternative0, alternative1, altSel) < kept) {
      c0 = alternative0;
      c1 = alternative1;
      std::copy(altSel, altSel + 16, sel);
    }
  }
  PutColourBlock(b, c0, c1, sel, bigEndian);
}

}  // namespace

void BlockEncodeAllowSimd(bool allow) { gSimdAllowed.store(allow, std::memory_order_relaxed); }

namespace {

// Runs encode(tile, block output) over every tile on the image library's
// workers. Every block has a fixed size and place in the stream, and a tile's
// block depends on that tile alone, so the stream is the same however the
// tiles are shared out.
// Ranges of a few milliseconds at most: on a busy machine a worker that is
// held up keeps the others waiting for no longer than its last range.
uint32 TileGrain(uint32 tileCount) {
  const uint32 workers = ImbrixWorkerCount();
  return std::clamp<uint32>(tileCount / std::max<uint32>(workers * 32, 1), 16, 512);
}

template <typename tEncode>
void EncodeTiles(uint8* blocks, uint32 tileCount, uint32 blockBytes, const tEncode& encode) {
  ImbrixParallelFor(tileCount, TileGrain(tileCount), [&](uint32 begin, uint32 end) {
    for (uint32 t = begin; t < end; ++t) encode(t, blocks + size_t(t) * blockBytes);
  });
}

}  // namespace

namespace {

// What a mode word asks of the fast encoder.
struct sFastMode {
  bool bigEndian, is1555, explicitAlpha, interpolated;
  uint32 mode, blockBytes;
  explicit sFastMode(uint32 m) : mode(m) {
    bigEndian = (m & kBlockModeBigEndian) != 0;
    is1555 = !bigEndian && (m & kBlockMode1555);
    explicitAlpha = !bigEndian && (m & kBlockModeExplicitAlpha);
    interpolated = !bigEndian && !explicitAlpha && (m & kBlockModeInterpolatedAlpha);
    blockBytes = (explicitAlpha || interpolated) ? 16 : 8;
  }
};

// One tile's block: the alpha half of the 16-byte kinds, then the colours.
void FastBlock(uint8* block, const uint8* tile, uint32 inside, const sFastMode& m) {
  if (m.explicitAlpha) {
    PutExplicitAlpha(block, tile, inside);
    block += 8;
  } else if (m.interpolated) {
    PutInterpolatedAlpha(block, tile, inside, m.mode, false);
    block += 8;
  }
  FastColourBlock(block, tile, inside, m.is1555, m.bigEndian, m.explicitAlpha || m.interpolated,
                  (m.mode & kBlockModeOneBitAlpha) != 0);
}

// Tile (tx, ty) of 32-bit rows, as BlockTileImage cuts it (missing pixels zero).
void CutTile(const uint8* pixels, sint32 width, sint32 height, sint32 rowStride, sint32 tx, sint32 ty, uint8* tile) {
  const sint32 x0 = tx * 4, y0 = ty * 4;
  const sint32 columns = std::min(4, width - x0), rows = std::min(4, height - y0);
  if (columns < 4 || rows < 4) std::memset(tile, 0, 64);
  for (sint32 y = 0; y < rows; ++y)
    std::memcpy(tile + y * 16, pixels + sint64(y0 + y) * rowStride + sint64(x0) * 4, size_t(columns) * 4);
}

}  // namespace

uint32 BlockEncodeFast(uint8* output, const uint8* tiles, uint32 byteCount, uint32 mode, sint32 width,
                       sint32 height) {
  const sFastMode m(mode);
  uint8 flags = m.bigEndian ? 0 : static_cast<uint8>(((mode >> 8) & 1) | (mode & 4));
  const uint32 head = WriteHead(output, byteCount, mode, flags, width);
  const uint32 tileCount = byteCount / 64;
  EncodeTiles(output + head, tileCount, m.blockBytes, [&](uint32 t, uint8* block) {
    FastBlock(block, tiles + size_t(t) * 64, InsideMask(t, width, height), m);
  });
  return head + tileCount * m.blockBytes;
}

void BlockEncodeFastRows(uint8* blocks, uint32 blockRowPitch, const uint8* pixels, sint32 width, sint32 height,
                         sint32 rowStride, uint32 mode) {
  if (width <= 0 || height <= 0) return;
  const sFastMode m(mode);
  const uint32 tw = uint32(width + 3) / 4, tileCount = tw * (uint32(height + 3) / 4);
  ImbrixParallelFor(tileCount, TileGrain(tileCount), [&](uint32 begin, uint32 end) {
    alignas(16) uint8 tile[64];
    for (uint32 t = begin; t < end; ++t) {
      const uint32 tx = t % tw, ty = t / tw;
      CutTile(pixels, width, height, rowStride, sint32(tx), sint32(ty), tile);
      FastBlock(blocks + size_t(ty) * blockRowPitch + size_t(tx) * m.blockBytes, tile, InsideMask(t, width, height), m);
    }
  });
}

uint32 BlockEncodeQuality(uint8* output, const uint8* tiles, uint32 byteCount, uint32 mode, sint32 width,
                          sint32 height) {
  const bool be = (mode & kBlockModeBigEndian) != 0, is1555 = !be && (mode & kBlockMode1555);
  uint8 flags = be ? 0 : (mode & kBlockMode1555) ? ((mode & kBlockModeExplicitAlpha) ? 5 : 4)
                                                 : static_cast<uint8>((mode >> 8) & 1);
  const uint32 head = WriteHead(output, byteCount, mode, flags, width);
  const bool explicitAlpha = !be && (mode & kBlockModeExplicitAlpha);
  const bool interpolated = !be && !explicitAlpha && (mode & kBlockModeInterpolatedAlpha);
  const uint32 blockBytes = (explicitAlpha || interpolated) ? 16 : 8;
  const uint32 tileCount = byteCount / 64;
  EncodeTiles(output + head, tileCount, blockBytes, [&](uint32 t, uint8* block) {
    const uint8* tile = tiles + size_t(t) * 64;
    const uint32 inside = InsideMask(t, width, height);
    if (explicitAlpha) {
      PutExplicitAlpha(block, tile, inside);
      block += 8;
    } else if (interpolated) {
      PutInterpolatedAlpha(block, tile, inside, mode, true);
      block += 8;
    }
    QualityColourBlock(block, tile, inside, (explicitAlpha || interpolated) ? 0 : mode, is1555, be);
  });
  return head + tileCount * blockBytes;
}
