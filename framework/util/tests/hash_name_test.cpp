#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "framework/util/JQHash.h"

namespace {

// Bit-at-a-time reference of a most-significant-bit-first CRC.
uint32 ReferenceCrc(const std::string& text, bool lower, int width, uint32 poly, uint32 init) {
  const uint32 top = 1u << (width - 1);
  const uint32 mask = width == 32 ? 0xFFFFFFFFu : ((1u << width) - 1);
  uint32 crc = init;
  for (unsigned char c : text) {
    if (lower && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    crc ^= static_cast<uint32>(c) << (width - 8);
    for (int k = 0; k < 8; ++k) crc = (crc & top) ? ((crc << 1) ^ poly) & mask : (crc << 1) & mask;
  }
  return crc;
}

TEST(NameHash, CheckValues) {
  for (bool lower : {false, true}) {
    EXPECT_EQ(HashStringCRC32("123456789", lower), 0x0376E6E7u);
    EXPECT_EQ(HashStringCRC24("123456789", lower), 0x21CF02u);
    EXPECT_EQ(HashStringCRC32("", lower), 0xFFFFFFFFu);
    EXPECT_EQ(HashStringCRC24("", lower), 0xB704CEu);
  }
  EXPECT_EQ(HashString33(""), 0u);
  EXPECT_EQ(HashString33("abc"), 0x1A9A6u);
  // A byte 0xFF adds -1 at its step.
  EXPECT_EQ(HashString33("a\xFF"), 97u * 33u - 1u);
  EXPECT_EQ(HashInt32(0), 0x4636B9C9u);
  EXPECT_EQ(HashInt32(1), 0x62BAF5A0u);
  // The sound id of a well-known interface sound name.
  EXPECT_EQ(HashStringCRC24("ui_secondary_button", false) | 0xFF000000u, 0xFF4A5202u);
}

TEST(NameHash, LowerCaseOnlyFoldsAsciiLetters) {
  EXPECT_EQ(HashStringCRC32("ABC", true), HashStringCRC32("abc", true));
  EXPECT_EQ(HashStringCRC24("MixedCase.Package", true), HashStringCRC24("mixedcase.package", false));
  EXPECT_NE(HashStringCRC32("ABC", false), HashStringCRC32("abc", false));
  EXPECT_EQ(HashStringCRC32("\xC4", true), HashStringCRC32("\xC4", false));
  EXPECT_NE(HashStringCRC32("\xC4", true), HashStringCRC32("\xE4", true));
}

TEST(NameHash, TableDrivenMatchesBitwiseForEveryLength) {
  // Lengths around the 8-byte blocks and every byte value, both case modes.
  std::string text;
  for (int i = 0; i < 300; ++i) {
    for (bool lower : {false, true}) {
      EXPECT_EQ(HashStringCRC32(text.c_str(), lower), ReferenceCrc(text, lower, 32, 0x04C11DB7u, 0xFFFFFFFFu))
          << i;
      EXPECT_EQ(HashStringCRC24(text.c_str(), lower), ReferenceCrc(text, lower, 24, 0x864CFBu, 0xB704CEu)) << i;
    }
    text.push_back(static_cast<char>(1 + (i * 37) % 255));
  }
  // Counted blocks include NUL bytes.
  const char withNul[] = {'a', 0, 'b'};
  EXPECT_EQ(HashDataCRC32(withNul, 3, false), ReferenceCrc(std::string(withNul, 3), false, 32, 0x04C11DB7u, ~0u));
}

// The tables and byte loop exactly as the file formats define the two CRCs.
struct sDefinedCrc {
  uint32 t24[256], t32[256];
  sDefinedCrc() {
    for (uint32 i = 0; i < 256; ++i) {
      uint32 v = i << 16;
      for (int k = 0; k < 8; ++k) {
        v <<= 1;
        if (v & 0x1000000u) v ^= 0x1864CFBu;
      }
      t24[i] = v;
      v = i << 24;
      for (int k = 0; k < 8; ++k) v = (v & 0x80000000u) ? (v << 1) ^ 0x04C11DB7u : v << 1;
      t32[i] = v;
    }
  }
  static uint8 In(uint8 b, bool lower) { return lower && b >= 'A' && b <= 'Z' ? static_cast<uint8>(b + 32) : b; }
  uint32 Crc32(const uint8* p, size_t n, bool lower) const {
    uint32 crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ t32[((crc >> 24) ^ In(p[i], lower)) & 0xFF];
    return crc;
  }
  uint32 Crc24(const uint8* p, size_t n, bool lower) const {
    uint32 crc = 0xB704CEu;
    for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ t24[((crc >> 16) ^ In(p[i], lower)) & 0xFF];
    return crc & 0xFFFFFFu;
  }
  static uint32 Hash33(const uint8* p, size_t n) {
    uint32 h = 0;
    for (size_t i = 0; i < n; ++i) h = h * 33u + static_cast<uint32>(p[i] >= 0x80 ? int(p[i]) - 256 : int(p[i]));
    return h;
  }
};

TEST(NameHash, SeededRandomNamesMatchTheDefinition) {
  const sDefinedCrc defined;
  uint64 seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  // Names drawn from letters of both cases, other bytes and bytes 0x80 and
  // above, at every length up to 300, then long ones; each starts at a random
  // alignment within 16 bytes.
  std::vector<uint8> buffer(70000 + 32);
  for (int round = 0; round < 400; ++round) {
    const size_t length = round < 300 ? static_cast<size_t>(round) : 1000 + next() % 69000;
    const size_t offset = next() % 16;
    uint8* name = buffer.data() + offset;
    for (size_t i = 0; i < length; ++i) {
      const uint64 r = next();
      switch (r % 4) {
        case 0: name[i] = static_cast<uint8>('A' + (r >> 8) % 26); break;
        case 1: name[i] = static_cast<uint8>('a' + (r >> 8) % 26); break;
        case 2: name[i] = static_cast<uint8>(0x80 + (r >> 8) % 128); break;
        default: name[i] = static_cast<uint8>(1 + (r >> 8) % 255); break;
      }
    }
    name[length] = 0;
    const char* text = reinterpret_cast<const char*>(name);
    for (bool lower : {false, true}) {
      ASSERT_EQ(HashStringCRC32(text, lower), defined.Crc32(name, length, lower)) << length << " " << lower;
      ASSERT_EQ(HashStringCRC24(text, lower), defined.Crc24(name, length, lower)) << length << " " << lower;
      ASSERT_EQ(HashDataCRC32(name, length, lower), defined.Crc32(name, length, lower)) << length;
      ASSERT_EQ(HashDataCRC24(name, length, lower), defined.Crc24(name, length, lower)) << length;
    }
    ASSERT_EQ(HashString33(text), sDefinedCrc::Hash33(name, length)) << length;
    // The same name in upper and in lower case letters hashes alike when
    // folded, and folding leaves bytes 0x80 and above alone.
    std::string folded(text, length), raised(text, length);
    for (char& c : folded)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    for (char& c : raised)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    ASSERT_EQ(HashStringCRC32(raised.c_str(), true), HashStringCRC32(folded.c_str(), false));
    ASSERT_EQ(HashStringCRC24(raised.c_str(), true), HashStringCRC24(folded.c_str(), false));
  }
  // A counted block hashes its NUL bytes; a string stops at the first.
  std::vector<uint8> withNuls(5000);
  for (size_t i = 0; i < withNuls.size(); ++i) withNuls[i] = static_cast<uint8>(i % 7 == 0 ? 0 : 'A' + i % 26);
  for (bool lower : {false, true}) {
    EXPECT_EQ(HashDataCRC32(withNuls.data(), withNuls.size(), lower),
              defined.Crc32(withNuls.data(), withNuls.size(), lower));
    EXPECT_EQ(HashDataCRC24(withNuls.data(), withNuls.size(), lower),
              defined.Crc24(withNuls.data(), withNuls.size(), lower));
  }
  EXPECT_EQ(HashStringCRC32("ab\0cd", true), defined.Crc32(reinterpret_cast<const uint8*>("ab"), 2, true));
  // Every table entry, through one-byte names.
  for (uint32 b = 1; b < 256; ++b) {
    const char one[2] = {static_cast<char>(b), 0};
    const uint8 byte = static_cast<uint8>(b);
    EXPECT_EQ(HashStringCRC32(one, false), defined.Crc32(&byte, 1, false)) << b;
    EXPECT_EQ(HashStringCRC24(one, true), defined.Crc24(&byte, 1, true)) << b;
  }
}

TEST(NameHash, IntegerAndBlockHashes) {
  const uint32 golden = 0x9E3779B9u;
  EXPECT_EQ(HashBytes(nullptr, 0, 7), HashMix3(golden, golden, 7));
  // Tails: bytes 0-3 into a, 4-7 into b, 8-10 into c above its low byte.
  const uint8 tail[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};
  EXPECT_EQ(HashBytes(tail, 1, 5), HashMix3(golden + 0x11, golden, 5 + 1));
  EXPECT_EQ(HashBytes(tail, 9, 5), HashMix3(golden + 0x44332211u, golden + 0x88776655u, 5 + 9 + 0x9900));
  EXPECT_EQ(HashBytes(tail, 11, 0),
            HashMix3(golden + 0x44332211u, golden + 0x88776655u, 11 + 0xBBAA9900u));
  const uint8 block[12] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  uint32 a = 0x9E3779B9u + 1, b = 0x9E3779B9u + 2, c = 3;
  // One block step is the mix of the three words; the final mix follows with c + 12.
  uint32 expected;
  {
    a -= b; a -= c; a ^= (c >> 13); b -= c; b -= a; b ^= (a << 8);  c -= a; c -= b; c ^= (b >> 13);
    a -= b; a -= c; a ^= (c >> 12); b -= c; b -= a; b ^= (a << 16); c -= a; c -= b; c ^= (b >> 5);
    a -= b; a -= c; a ^= (c >> 3);  b -= c; b -= a; b ^= (a << 10); c -= a; c -= b; c ^= (b >> 15);
    c += 12;
    a -= b; a -= c; a ^= (c >> 13); b -= c; b -= a; b ^= (a << 8);  c -= a; c -= b; c ^= (b >> 13);
    a -= b; a -= c; a ^= (c >> 12); b -= c; b -= a; b ^= (a << 16); c -= a; c -= b; c ^= (b >> 5);
    a -= b; a -= c; a ^= (c >> 3);  b -= c; b -= a; b ^= (a << 10); c -= a; c -= b; c ^= (b >> 15);
    expected = c;
  }
  EXPECT_EQ(HashBytes(block, 12, 0), expected);
  // The 64-bit hash reduces to its low word and depends on both halves.
  EXPECT_NE(HashInt64To32(1, 0), HashInt64To32(0, 1));
  EXPECT_EQ(HashInt64To32(0, 0), 0x9C352659u);
  EXPECT_EQ(HashInt64To32(7, 5), 0xBAC39B86u);
}

TEST(NameHash, BlockHashOfSeededRandomBlocks) {
  // lookup2 as its definition reads: whole 12-byte blocks as little-endian
  // words, then the length into c and the tail bytes into place.
  auto reference = [](const uint8* k, uint32 length, uint32 initval) {
    uint32 a = 0x9E3779B9u, b = 0x9E3779B9u, c = initval, n = length;
    auto word = [](const uint8* p) { return p[0] + (uint32(p[1]) << 8) + (uint32(p[2]) << 16) + (uint32(p[3]) << 24); };
    uint32 words[3];
    for (; n >= 12; n -= 12, k += 12) {
      words[0] = word(k), words[1] = word(k + 4), words[2] = word(k + 8);
      a += words[0], b += words[1], c += words[2];
      // The full mix: HashMix3 gives only c, so run it out in the open.
      a -= b; a -= c; a ^= (c >> 13); b -= c; b -= a; b ^= (a << 8);  c -= a; c -= b; c ^= (b >> 13);
      a -= b; a -= c; a ^= (c >> 12); b -= c; b -= a; b ^= (a << 16); c -= a; c -= b; c ^= (b >> 5);
      a -= b; a -= c; a ^= (c >> 3);  b -= c; b -= a; b ^= (a << 10); c -= a; c -= b; c ^= (b >> 15);
    }
    c += length;
    for (uint32 i = 0; i < n; ++i) {
      if (i < 4) a += uint32(k[i]) << (8 * i);
      else if (i < 8) b += uint32(k[i]) << (8 * (i - 4));
      else c += uint32(k[i]) << (8 * (i - 7));
    }
    return HashMix3(a, b, c);
  };
  uint64 seed = 12345;
  std::vector<uint8> buffer(300);
  for (int round = 0; round < 2000; ++round) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const uint32 length = static_cast<uint32>((seed >> 33) % 260);
    const size_t offset = (seed >> 20) % 8;
    const uint32 initval = static_cast<uint32>(seed >> 7);
    for (uint32 i = 0; i < length; ++i) buffer[offset + i] = static_cast<uint8>((seed >> (i % 56)) + i * 131);
    ASSERT_EQ(HashBytes(buffer.data() + offset, length, initval), reference(buffer.data() + offset, length, initval))
        << length;
  }
}

TEST(NameHash, AngleWrapAndSign) {
  const float pi = 3.1415927f;
  EXPECT_FLOAT_EQ(WrapAngleDelta(0.0f, pi), -pi);
  EXPECT_EQ(WrapAngleDelta(-pi, 2.0f * pi), -pi);  // a difference of exactly 3 pi
  EXPECT_FLOAT_EQ(WrapAngleDelta(1.0f, 0.5f), -0.5f);
  EXPECT_NEAR(WrapAngleDelta(0.1f, 6.2f), 6.1f - 6.2831855f, 1e-5f);
  EXPECT_TRUE(std::isnan(WrapAngleDelta(0.0f, std::nanf(""))));
  // Values far outside one turn still end in range (and in finite time).
  float far = WrapAngleDelta(0.0f, 1e12f);
  EXPECT_GE(far, -pi);
  EXPECT_LT(far, pi);
  EXPECT_TRUE(std::isinf(WrapAngleDelta(0.0f, std::numeric_limits<float>::infinity())));
  EXPECT_EQ(Sign(2.0f), 1.0f);
  EXPECT_EQ(Sign(-0.5f), -1.0f);
  EXPECT_EQ(Sign(-0.0f), 0.0f);
  EXPECT_EQ(Sign(std::nanf("")), 0.0f);
}

TEST(NameHash, SmoothingSteps) {
  cSmoothFloat f;
  f.mReferenceInterval = 10;
  f.mSnapDistanceSq = 0.01f;
  f.mMinStep = 0.05f;
  f.mCurrent = 0.0f;
  f.mTarget = 0.05f;  // inside the snap distance
  f.Update(1);
  EXPECT_EQ(f.mCurrent, 0.05f);

  f.mCurrent = 0.0f;
  f.mTarget = 10.0f;
  f.Update(10);  // proportional: 2% of the distance
  EXPECT_FLOAT_EQ(f.mCurrent, 0.2f);
  f.Update(100000);  // a step that would pass the target lands on it
  EXPECT_EQ(f.mCurrent, 10.0f);

  f.mCurrent = 0.0f;
  f.mTarget = 1.0f;
  f.Update(1);  // step 0.002 is below the snap distance: fixed step
  EXPECT_FLOAT_EQ(f.mCurrent, 0.05f);

  cSmoothAngle a;
  a.mReferenceInterval = 1;
  a.mSnapDistanceSq = 1e-6f;
  a.mMinStep = 0.01f;
  a.mCurrent = 6.0f;
  a.mTarget = 0.2f;  // the shorter way is forward through 2 pi
  a.Update(1);
  EXPECT_GT(a.mCurrent, 6.0f);
  a.mCurrent = -1.0f;  // normalised into [0, 2 pi) first
  a.mTarget = 5.0f;
  a.Update(1);
  EXPECT_GT(a.mCurrent, 5.0f);

  // An angle far outside one turn is brought into it in finite time (a turn
  // subtracted from a float that large leaves it unchanged).
  for (float far : {1e9f, -1e9f, 3e38f, -3e38f, 2e8f}) {
    cSmoothAngle b;
    b.mReferenceInterval = 1;
    b.mSnapDistanceSq = 0.0f;
    b.mMinStep = 0.0f;
    b.mCurrent = far;
    b.mTarget = 1.0f;
    b.Update(1);
    const double turn = 6.2831855f;
    double start = std::fmod(static_cast<double>(far), turn);
    if (start < 0) start += turn;
    EXPECT_GE(b.mCurrent, -3.1415927f) << far;
    EXPECT_LT(b.mCurrent, 3.0f * 3.1415927f) << far;
    EXPECT_NEAR(b.mCurrent, start + 0.02 * WrapAngleDelta(static_cast<float>(start), 1.0f), 1e-3) << far;
  }

  cSmoothVector3 v;
  v.mReferenceInterval = 1;
  v.mSnapDistanceSq = 0.02f;
  v.mMinStep = 0.5f;
  v.mTarget[0] = 3.0f;
  v.mTarget[1] = 4.0f;
  v.Update(1);  // squared step 0.01 is short: fixed step along the unit vector
  EXPECT_FLOAT_EQ(v.mCurrent[0], 0.3f);
  EXPECT_FLOAT_EQ(v.mCurrent[1], 0.4f);
  v.Update(1000);
  EXPECT_EQ(v.mCurrent[0], 3.0f);
  EXPECT_EQ(v.mCurrent[1], 4.0f);
  float out[3];
  EXPECT_EQ(cSmoothVector3::UnitVector(out, 0.0f, 3.0f, 4.0f), out);
  EXPECT_FLOAT_EQ(out[2], 0.8f);
}

}  // namespace
