#include "framework/util/JQHash.h"

#include <array>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define JQ_HASH_CLMUL 1
#endif

namespace {

// Slice-by-8 tables for a most-significant-bit-first CRC held in the top bits
// of a 32-bit register: table[0] is the one-byte remainder table, table[k]
// the remainder of a byte followed by k zero bytes.
using cSliceTables = std::array<std::array<uint32, 256>, 8>;

constexpr cSliceTables MakeTables(uint32 poly) {
  cSliceTables t{};
  for (uint32 i = 0; i < 256; ++i) {
    uint32 v = i << 24;
    for (int k = 0; k < 8; ++k) v = (v & 0x80000000u) ? (v << 1) ^ poly : (v << 1);
    t[0][i] = v;
  }
  for (int k = 1; k < 8; ++k)
    for (uint32 i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
  return t;
}

// CRC-32/MPEG-2 and the OpenPGP CRC-24, the latter shifted into the top 24
// bits (generator 0x864CFB << 8) so that both share one loop.
constexpr cSliceTables kT32 = MakeTables(0x04C11DB7u);
constexpr cSliceTables kT24 = MakeTables(0x864CFB00u);

static_assert(kT32[0][1] == 0x04C11DB7u);
static_assert((kT24[0][1] >> 8) == 0x864CFBu);

constexpr std::array<uint8, 256> MakeLower() {
  std::array<uint8, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8>((i >= 'A' && i <= 'Z') ? i + 32 : i);
  return t;
}
constexpr std::array<uint8, 256> kLower = MakeLower();

template <bool kLowerCase>
inline uint32 Load(const uint8* p) {
  if constexpr (kLowerCase) {
    return (uint32(kLower[p[0]]) << 24) | (uint32(kLower[p[1]]) << 16) | (uint32(kLower[p[2]]) << 8) |
           uint32(kLower[p[3]]);
  } else {
    uint32 w;
    std::memcpy(&w, p, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    return w;
  }
}

template <bool kLowerCase>
uint32 CrcLoop(const cSliceTables& t, uint32 crc, const uint8* p, size_t n) {
  while (n >= 8) {
    uint32 w = crc ^ Load<kLowerCase>(p);
    uint32 x = Load<kLowerCase>(p + 4);
    crc = t[7][w >> 24] ^ t[6][(w >> 16) & 0xFF] ^ t[5][(w >> 8) & 0xFF] ^ t[4][w & 0xFF] ^ t[3][x >> 24] ^
          t[2][(x >> 16) & 0xFF] ^ t[1][(x >> 8) & 0xFF] ^ t[0][x & 0xFF];
    p += 8;
    n -= 8;
  }
  while (n--) {
    uint8 b = kLowerCase ? kLower[*p] : *p;
    crc = (crc << 8) ^ t[0][((crc >> 24) ^ b) & 0xFF];
    ++p;
  }
  return crc;
}

// x^n mod P for a polynomial P of degree 32 (its x^32 bit included).
constexpr uint64 XPowerModP(int n, uint64 poly) {
  uint64 v = 1;
  for (int i = 0; i < n; ++i) {
    v <<= 1;
    if (v & (1ull << 32)) v ^= poly;
  }
  return v;
}

#ifdef JQ_HASH_CLMUL
// Carry-less multiplication folding for long blocks: the message is folded
// 16 bytes at a time into a 128-bit remainder that is congruent to it modulo
// P; that remainder is then run through the table as 16 plain bytes. Both
// CRCs are most-significant-bit-first with a 32-bit register (the CRC-24 in
// its top 24 bits, i.e. modulo x^8 * P24), so one routine serves both.
struct cFoldConstants {
  uint64 k192;  // x^192 mod P
  uint64 k128;  // x^128 mod P
};

#define JQ_FOLD_TARGET __attribute__((target("pclmul,ssse3,sse4.1")))

template <bool kLowerCase>
JQ_FOLD_TARGET inline __m128i LoadBlock(const uint8* q, __m128i reverse) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  if constexpr (kLowerCase) {
    // 'A'..'Z' -> 'a'..'z': a signed compare after moving 'A' to -128.
    const __m128i shifted = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(128 - 'A')));
    const __m128i isUpper = _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + 26)));
    v = _mm_or_si128(v, _mm_and_si128(isUpper, _mm_set1_epi8(0x20)));
  }
  return _mm_shuffle_epi8(v, reverse);  // first byte in the highest bits
}

template <bool kLowerCase>
JQ_FOLD_TARGET uint32 CrcFold(const cSliceTables& t, const cFoldConstants& k, uint32 crc, const uint8* p,
                              size_t blocks) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i constants = _mm_set_epi64x(static_cast<long long>(k.k192), static_cast<long long>(k.k128));
  auto load = [reverse](const uint8* q) JQ_FOLD_TARGET { return LoadBlock<kLowerCase>(q, reverse); };
  __m128i acc = _mm_xor_si128(load(p), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
  for (size_t i = 1; i < blocks; ++i) {
    p += 16;
    const __m128i high = _mm_clmulepi64_si128(acc, constants, 0x11);  // a_hi * x^192
    const __m128i low = _mm_clmulepi64_si128(acc, constants, 0x00);   // a_lo * x^128
    acc = _mm_xor_si128(_mm_xor_si128(high, low), load(p));
  }
  alignas(16) uint8 remainder[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(remainder), _mm_shuffle_epi8(acc, reverse));
  return CrcLoop<false>(t, 0, remainder, 16);
}

bool HasCarrylessMultiply() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1") &&
                          __builtin_cpu_supports("ssse3");
  return has;
}

constexpr cFoldConstants kFold32{XPowerModP(192, 0x104C11DB7ull), XPowerModP(128, 0x104C11DB7ull)};
constexpr cFoldConstants kFold24{XPowerModP(192, 0x1864CFB00ull), XPowerModP(128, 0x1864CFB00ull)};
#endif

constexpr size_t kFoldThreshold = 64;

uint32 Crc(const cSliceTables& t, uint32 crc, const void* data, size_t n, bool lowerCase) {
  const uint8* p = static_cast<const uint8*>(data);
#ifdef JQ_HASH_CLMUL
  if (n >= kFoldThreshold && HasCarrylessMultiply()) {
    const cFoldConstants& k = &t == &kT32 ? kFold32 : kFold24;
    const size_t blocks = n / 16;
    crc = lowerCase ? CrcFold<true>(t, k, crc, p, blocks) : CrcFold<false>(t, k, crc, p, blocks);
    p += blocks * 16;
    n -= blocks * 16;
  }
#endif
  return lowerCase ? CrcLoop<true>(t, crc, p, n) : CrcLoop<false>(t, crc, p, n);
}

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// The camera code's angle normaliser: into [0, full turn).
float WrapAngleToFullTurn(float angle) {
  const float turn = kTwoPi;
  if (!(turn > 0.0f) || !std::isfinite(angle)) return angle;
  // Far outside one turn, adding or subtracting a turn no longer changes the
  // float (from about 2^27 on) and the loops below would never end: bring
  // the value near the range first.
  if (std::fabs(angle) > 1024.0f)
    angle = static_cast<float>(std::fmod(static_cast<double>(angle), static_cast<double>(turn)));
  while (angle < 0.0f) angle += turn;
  while (angle >= turn) angle -= turn;
  return angle;
}

// The shared scalar step of cSmoothFloat and cSmoothAngle.
float SmoothStep(float current, float target, float diff, uint32 elapsed, uint32 interval, float snapSq,
                 float minStep) {
  float distanceSq = diff * diff;
  float step = static_cast<float>(static_cast<double>(elapsed) * diff * 0.02f / static_cast<double>(interval));
  float stepSq = step * step;
  if (stepSq < snapSq) {
    if (distanceSq <= snapSq) return target;
    return current + Sign(diff) * minStep;
  }
  if (stepSq <= distanceSq) return current + step;
  return target;
}

}  // namespace

void BuildNameHashTables() {}

uint32 HashDataCRC32(const void* data, size_t length, bool lowerCase) {
  return Crc(kT32, 0xFFFFFFFFu, data, length, lowerCase);
}

uint32 HashDataCRC24(const void* data, size_t length, bool lowerCase) {
  return Crc(kT24, 0xB704CEu << 8, data, length, lowerCase) >> 8;
}

uint32 HashStringCRC32(const char* text, bool lowerCase) {
  return HashDataCRC32(text, std::strlen(text), lowerCase);
}

uint32 HashStringCRC24(const char* text, bool lowerCase) {
  return HashDataCRC24(text, std::strlen(text), lowerCase);
}

uint32 HashString33(const char* text) {
  uint32 h = 0;
  for (const signed char* p = reinterpret_cast<const signed char*>(text); *p; ++p)
    h = h * 33u + static_cast<uint32>(static_cast<sint32>(*p));
  return h;
}

uint32 HashInt32(uint32 key) {
  key += ~(key << 15);
  key ^= (key >> 10);
  key += (key << 3);
  key ^= (key >> 6);
  key += ~(key << 11);
  key ^= (key >> 16);
  return key;
}

uint32 HashInt64To32(uint32 low, uint32 high) {
  uint64 key = (static_cast<uint64>(high) << 32) | low;
  key += ~(key << 32);
  key ^= (key >> 22);
  key += ~(key << 13);
  key ^= (key >> 8);
  key += (key << 3);
  key ^= (key >> 15);
  key += ~(key << 27);
  key ^= (key >> 31);
  return static_cast<uint32>(key);
}

#define JQ_LOOKUP2_MIX(a, b, c) \
  do {                          \
    a -= b; a -= c; a ^= (c >> 13); \
    b -= c; b -= a; b ^= (a << 8);  \
    c -= a; c -= b; c ^= (b >> 13); \
    a -= b; a -= c; a ^= (c >> 12); \
    b -= c; b -= a; b ^= (a << 16); \
    c -= a; c -= b; c ^= (b >> 5);  \
    a -= b; a -= c; a ^= (c >> 3);  \
    b -= c; b -= a; b ^= (a << 10); \
    c -= a; c -= b; c ^= (b >> 15); \
  } while (0)

uint32 HashMix3(uint32 a, uint32 b, uint32 c) {
  JQ_LOOKUP2_MIX(a, b, c);
  return c;
}

uint32 HashBytes(const void* data, uint32 length, uint32 initval) {
  const uint8* k = static_cast<const uint8*>(data);
  uint32 a = 0x9E3779B9u, b = 0x9E3779B9u, c = initval;
  uint32 remaining = length;
  auto word = [](const uint8* p) {
    return uint32(p[0]) | (uint32(p[1]) << 8) | (uint32(p[2]) << 16) | (uint32(p[3]) << 24);
  };
  while (remaining >= 12) {
    a += word(k);
    b += word(k + 4);
    c += word(k + 8);
    JQ_LOOKUP2_MIX(a, b, c);
    k += 12;
    remaining -= 12;
  }
  c += length;
  switch (remaining) {
    case 11: c += uint32(k[10]) << 24; [[fallthrough]];
    case 10: c += uint32(k[9]) << 16; [[fallthrough]];
    case 9: c += uint32(k[8]) << 8; [[fallthrough]];
    case 8: b += uint32(k[7]) << 24; [[fallthrough]];
    case 7: b += uint32(k[6]) << 16; [[fallthrough]];
    case 6: b += uint32(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += uint32(k[3]) << 24; [[fallthrough]];
    case 3: a += uint32(k[2]) << 16; [[fallthrough]];
    case 2: a += uint32(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; [[fallthrough]];
    default: break;
  }
  JQ_LOOKUP2_MIX(a, b, c);
  return c;
}

#undef JQ_LOOKUP2_MIX

float WrapAngleDelta(float from, float to) {
  // The steps run in double precision over the single-precision constants.
  double d = static_cast<double>(to) - static_cast<double>(from);
  if (!std::isfinite(d)) return static_cast<float>(d);
  const double pi = kPi, twoPi = kTwoPi;
  // Far outside one turn the stepping loops below would take very long:
  // bring the value near the range first.
  if (std::fabs(d) > 1024.0) d = std::fmod(d, twoPi);
  while (d < -pi) d += twoPi;
  while (d >= pi) d -= twoPi;
  float result = static_cast<float>(d);
  if (result >= kPi) result = -kPi;  // rounding to float reached pi
  return result;
}

float Sign(float x) {
  if (x > 0.0f) return 1.0f;
  if (x < 0.0f) return -1.0f;
  return 0.0f;
}

void cSmoothFloat::Update(uint32 elapsed) {
  float diff = mTarget - mCurrent;
  mCurrent = SmoothStep(mCurrent, mTarget, diff, elapsed, mReferenceInterval, mSnapDistanceSq, mMinStep);
}

void cSmoothAngle::Update(uint32 elapsed) {
  mCurrent = WrapAngleToFullTurn(mCurrent);
  float diff = WrapAngleDelta(mCurrent, mTarget);
  mCurrent = SmoothStep(mCurrent, mTarget, diff, elapsed, mReferenceInterval, mSnapDistanceSq, mMinStep);
}

float* cSmoothVector3::UnitVector(float* out, float x, float y, float z) {
  float r = 1.0f / std::sqrt(x * x + y * y + z * z);
  out[0] = x * r;
  out[1] = y * r;
  out[2] = z * r;
  return out;
}

void cSmoothVector3::Update(uint32 elapsed) {
  float d[3], step[3];
  float distanceSq = 0.0f, stepSq = 0.0f;
  const float inverse = 1.0f / static_cast<float>(mReferenceInterval);
  for (int k = 0; k < 3; ++k) {
    d[k] = mTarget[k] - mCurrent[k];
    distanceSq += d[k] * d[k];
    float p = d[k] * static_cast<float>(elapsed);
    p = p * 0.02f;
    step[k] = p * inverse;
    stepSq += step[k] * step[k];
  }
  if (stepSq < mSnapDistanceSq) {
    if (mSnapDistanceSq < distanceSq) {
      float unit[3];
      UnitVector(unit, d[0], d[1], d[2]);
      for (int k = 0; k < 3; ++k) mCurrent[k] += unit[k] * mMinStep;
    } else {
      for (int k = 0; k < 3; ++k) mCurrent[k] = mTarget[k];
    }
    return;
  }
  if (stepSq <= distanceSq) {
    for (int k = 0; k < 3; ++k) mCurrent[k] += step[k];
  } else {
    for (int k = 0; k < 3; ++k) mCurrent[k] = mTarget[k];
  }
}
