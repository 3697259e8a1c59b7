#include <cmath>
#include <cstring>

#include "image/shape/ImbrixBlockCodec.h"
#include "image/shape/ImbrixGmCodec.h"
#include "image/shape/ImbrixPackedStream.h"
#include "image/tests/image_test_util.h"

// --- packed streams ----------------------------------------------------------

TEST(PackedStream, EncoderTailRules) {
  struct Case {
    std::string input;
    Bytes expect;
  } cases[] = {
      {"abc", {0x10, 0xFB, 0, 0, 3, 0xFF, 'a', 'b', 'c'}},
      {"aaaaaaaa", {0x10, 0xFB, 0, 0, 8, 0xE1, 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 0xFC}},
      {"", {0x10, 0xFB, 0, 0, 0, 0xFC}},
  };
  for (const Case& c : cases) {
    Bytes out(PackedStreamMaxSize(c.input.size()));
    uint32 n = PackedStreamPack(out.data(), reinterpret_cast<const uint8*>(c.input.data()), uint32(c.input.size()));
    out.resize(n);
    EXPECT_EQ(out, c.expect) << c.input;
  }
}

TEST(PackedStream, RoundTripsAndReadsEveryHead) {
  Bytes in(5000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint8((i % 97) < 50 ? i / 40 : i * 7);
  Bytes packed(PackedStreamMaxSize(in.size()));
  packed.resize(PackedStreamPack(packed.data(), in.data(), uint32(in.size())));
  EXPECT_LT(packed.size(), in.size());
  Bytes out(in.size());
  uint32 used = 0;
  ASSERT_EQ(PackedStreamUnpack(out.data(), out.size(), packed.data(), packed.size(), &used), 5000);
  EXPECT_EQ(out, in);
  EXPECT_EQ(used, packed.size());
  // The same commands under heads with extra bytes before the size.
  Bytes h11 = {0x11, 0xFB, 9, 9, 9};
  h11.insert(h11.end(), packed.begin() + 2, packed.end());
  Bytes h91 = {0x91, 0xFB, 9, 9, 9, 9, 0};
  h91.insert(h91.end(), packed.begin() + 2, packed.end());
  for (const Bytes& s : {h11, h91}) {
    std::fill(out.begin(), out.end(), 0);
    ASSERT_EQ(PackedStreamUnpack(out.data(), out.size(), s.data(), s.size()), 5000);
    EXPECT_EQ(out, in);
  }
  // Damaged: cut short, output larger than the head says, distance before the start.
  EXPECT_EQ(PackedStreamUnpack(out.data(), out.size(), packed.data(), packed.size() / 2), -1);
  Bytes small = packed;
  small[4] = 10;  // claims 10 bytes
  EXPECT_EQ(PackedStreamUnpack(out.data(), out.size(), small.data(), small.size()), -1);
  Bytes far = {0x10, 0xFB, 0, 0, 5, 0x05, 0x40, 'a', 0xFC};
  EXPECT_EQ(PackedStreamUnpack(out.data(), out.size(), far.data(), far.size()), -1);
  // Commands that end before giving the size the head announces.
  Bytes early = {0x10, 0xFB, 0, 0, 8, 0xFF, 'a', 'b', 'c'};
  EXPECT_EQ(PackedStreamUnpack(out.data(), out.size(), early.data(), early.size()), -1);
  EXPECT_FALSE(PackedStreamKind(Bytes{0x12, 0xFB}.data(), 2));
}

TEST(PackedStream, RandomInputsRoundTrip) {
  // Seeded inputs of many lengths and kinds: noise, runs, short and long
  // repeats (up to the encoder's farthest distance and past it).
  uint32 state = 0x2468ACE;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  const uint32 lengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 100, 1027, 1029, 4097, 70000, 140000, 300000};
  for (uint32 length : lengths)
    for (int kind = 0; kind < 4; ++kind) {
      Bytes in(length);
      for (uint32 i = 0; i < length; ++i) {
        switch (kind) {
          case 0: in[i] = uint8(next()); break;
          case 1: in[i] = uint8(i / 500); break;
          case 2: in[i] = i >= 8 && next() % 4 ? in[i - 1 - next() % 8] : uint8(next()); break;
          default: {
            const uint32 back = (kind + i / 4096) % 2 ? 131071 : 20000;
            in[i] = i >= back && next() % 64 ? in[i - back] : uint8(next());
          }
        }
      }
      Bytes packed(PackedStreamMaxSize(length));
      const uint32 n = PackedStreamPack(packed.data(), in.data(), length);
      ASSERT_GT(n, 0u);
      ASSERT_LE(n, packed.size());
      packed.resize(n);
      Bytes out(length + 64, 0xEE);
      uint32 used = 0;
      ASSERT_EQ(PackedStreamUnpack(out.data(), length, packed.data(), packed.size(), &used), sint64(length))
          << length << " kind " << kind;
      EXPECT_EQ(used, n) << length << " kind " << kind;
      EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin())) << length << " kind " << kind;
      EXPECT_EQ(out[length], 0xEE) << length << " kind " << kind;
      // One byte less room, or the stream cut by a byte, is refused.
      EXPECT_EQ(PackedStreamUnpack(out.data(), length - 1, packed.data(), packed.size()), -1) << length;
      EXPECT_EQ(PackedStreamUnpack(out.data(), length, packed.data(), packed.size() - 1), -1) << length;
    }
}

// --- block-compressed streams -----------------------------------------------

namespace {
Bytes Stream(uint8 kind, uint8 flags, const Bytes& block) {
  Bytes s(8 + block.size());
  const uint8 head[8] = {kind, 0xFB, 0, 0, 64, flags, 0, 4};
  std::copy(head, head + 8, s.begin());
  std::copy(block.begin(), block.end(), s.begin() + 8);
  return s;
}
}  // namespace

TEST(BlockCodec, DecoderVectors) {
  Bytes out(64);
  // Colour 0 = 0xFFFF, colour 1 = 0, all selectors 2.
  Bytes s = Stream(0x18, 0, {0xFF, 0xFF, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA});
  ASSERT_EQ(BlockStreamDecode(out.data(), out.size(), s.data(), s.size()), 64);
  EXPECT_EQ((Bytes(out.begin(), out.begin() + 4)), (Bytes{159, 159, 159, 255}));
  // Equal colours: three-colour table, selector 3 transparent black.
  s = Stream(0x18, 0, {0x1F, 0x00, 0x1F, 0x00, 0xFF, 0, 0, 0});
  ASSERT_EQ(BlockStreamDecode(out.data(), out.size(), s.data(), s.size()), 64);
  EXPECT_EQ((Bytes(out.begin(), out.begin() + 4)), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ((Bytes(out.begin() + 16, out.begin() + 20)), (Bytes{255, 0, 0, 255}));
  // Interpolated alpha a0 = 0, a1 = 255: six-value table.
  Bytes blk = {0, 255, 0x06 | (7 << 3) | (2 << 6), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  s = Stream(0x1C, 0, blk);
  ASSERT_EQ(BlockStreamDecode(out.data(), out.size(), s.data(), s.size()), 64);
  EXPECT_EQ(out[3], 0);     // selector 6
  EXPECT_EQ(out[7], 255);   // selector 7
  EXPECT_EQ(out[11], 51);   // selector 2: (4 x 0 + 255 + 2) / 5
  // Explicit alpha nibbles, low nibble first.
  s = Stream(0x1A, 1, {0x21, 0x43, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(BlockStreamDecode(out.data(), out.size(), s.data(), s.size()), 64);
  EXPECT_EQ(out[3], 17);
  EXPECT_EQ(out[7], 34);
  EXPECT_EQ(out[15], 68);
  // Premultiplied colours.
  Bytes pre = {0, 0, 0, 0, 0, 0, 0, 0};
  s = Stream(0x1A, 0x08, {0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
  ASSERT_EQ(BlockStreamDecode(out.data(), out.size(), s.data(), s.size()), 64);
  EXPECT_EQ(out[3], 136);
  EXPECT_EQ(out[0], 255);  // 255 x 255 / 136 capped
}

TEST(BlockCodec, BadStreamsFail) {
  Bytes out(64);
  Bytes s = Stream(0x18, 0, {1, 2, 3});  // shorter than one block
  EXPECT_EQ(BlockStreamDecode(out.data(), out.size(), s.data(), s.size()), -1);
  s = Stream(0x18, 0, Bytes(16, 0));
  s[3] = 1;  // 320 bytes: more blocks than the data holds
  EXPECT_EQ(BlockStreamDecode(out.data(), out.size(), s.data(), s.size()), -1);
  Bytes wide = {0x98, 0xFB, 0x00, 0xF4, 0x24, 0x01, 0, 0};  // 16,000,001 bytes
  uint32 head, size;
  uint8 flags;
  ASSERT_TRUE(BlockStreamHead(wide.data(), wide.size(), head, size, flags));
  EXPECT_EQ(size, 16000001u);
  EXPECT_EQ(BlockStreamDecode(out.data(), out.size(), wide.data(), wide.size()), -1);
}

namespace {
double Rmse(const Bytes& a, const Bytes& b, bool alpha) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!alpha && i % 4 == 3) continue;
    double d = double(a[i]) - b[i];
    sum += d * d;
    ++n;
  }
  return std::sqrt(sum / n);
}

Bytes Smooth(sint32 w, sint32 h) {
  Bytes px(size_t(w) * h * 4);
  for (sint32 y = 0; y < h; ++y)
    for (sint32 x = 0; x < w; ++x) {
      uint8* p = &px[(size_t(y) * w + x) * 4];
      p[0] = uint8(x * 8);
      p[1] = uint8(128 + 100 * std::sin(y * 0.3));
      p[2] = uint8(y * 6);
      p[3] = uint8(x * 9);
    }
  return px;
}
}  // namespace

TEST(BlockCodec, EncodersRoundTrip) {
  const sint32 w = 30, h = 22;  // not multiples of 4
  Bytes px = Smooth(w, h);
  Bytes tiles;
  BlockTileImage(px.data(), w, h, w * 4, tiles);
  struct Case {
    uint32 mode;
    bool quality;
    double maxRmse;
  } cases[] = {{0, false, 8}, {0, true, 6}, {kBlockModeExplicitAlpha, true, 6}, {kBlockModeInterpolatedAlpha, true, 6},
               {kBlockModeExplicitAlpha, false, 8}, {kBlockMode1555, true, 8}};
  for (const Case& c : cases) {
    Bytes out(8 + tiles.size() / 2);
    uint32 n = c.quality ? BlockEncodeQuality(out.data(), tiles.data(), uint32(tiles.size()), c.mode, w, h)
                         : BlockEncodeFast(out.data(), tiles.data(), uint32(tiles.size()), c.mode, w, h);
    uint32 per = (c.mode & (kBlockModeExplicitAlpha | kBlockModeInterpolatedAlpha)) ? 16 : 8;
    ASSERT_EQ(n, 8 + tiles.size() / 64 * per);
    Bytes decoded(tiles.size());
    ASSERT_EQ(BlockStreamDecode(decoded.data(), decoded.size(), out.data(), n), sint64(tiles.size()));
    Bytes back(px.size());
    BlockUntileImage(decoded.data(), w, h, false, back.data(), w * 4);
    bool alpha = per == 16;
    EXPECT_LT(Rmse(px, back, false), c.maxRmse) << c.mode << " " << c.quality;
    if (alpha) {
      EXPECT_LT(Rmse(px, back, true), c.maxRmse) << c.mode;
    }
  }
}

TEST(BlockCodec, FastEncoderPicksExactColoursForTwoColourBlocks) {
  Bytes tile(64);
  for (int p = 0; p < 16; ++p) {
    uint8* q = &tile[p * 4];
    bool red = p % 3 == 0;
    q[0] = red ? 0 : 255;
    q[1] = 0;
    q[2] = red ? 255 : 0;
    q[3] = 255;
  }
  Bytes out(16);
  BlockEncodeFast(out.data(), tile.data(), 64, 0);
  Bytes dec(64);
  ASSERT_EQ(BlockStreamDecode(dec.data(), 64, out.data(), out.size()), 64);
  EXPECT_EQ(dec, tile);
}

TEST(BlockCodec, OneBitAlphaKeepsTransparentPixelsInBothEncoders) {
  // Under one-bit alpha the pixels of alpha below 64 take the three-colour
  // table's transparent entry, in the fast encoder as in the quality one,
  // on the portable and the vector path; the others stay opaque. Without
  // the mode every pixel stays opaque.
  struct Case {
    const char* name;
    int alpha[16];
  } cases[] = {
      {"one clear pixel", {0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
      {"half clear", {0, 255, 0, 255, 0, 255, 0, 255, 30, 200, 30, 200, 63, 100, 63, 100}},
      {"all clear", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (bool simd : {true, false}) {
    BlockEncodeAllowSimd(simd);
    for (const Case& c : cases)
      for (bool quality : {false, true})
        for (uint32 mode : {uint32(0), uint32(kBlockModeOneBitAlpha)}) {
          Bytes tile(64);
          for (int p = 0; p < 16; ++p) {
            uint8* q = &tile[p * 4];
            q[0] = uint8(p * 13);
            q[1] = uint8(200 - p * 9);
            q[2] = uint8(p % 3 * 100);
            q[3] = uint8(c.alpha[p]);
          }
          Bytes out(16);
          const uint32 n = quality ? BlockEncodeQuality(out.data(), tile.data(), 64, mode)
                                   : BlockEncodeFast(out.data(), tile.data(), 64, mode);
          Bytes dec(64);
          ASSERT_EQ(BlockStreamDecode(dec.data(), 64, out.data(), n), 64);
          for (int p = 0; p < 16; ++p) {
            const int want = mode && c.alpha[p] < 64 ? 0 : 255;
            EXPECT_EQ(dec[p * 4 + 3], want) << c.name << (quality ? " quality" : " fast") << " mode " << mode
                                            << " simd " << simd << " pixel " << p;
          }
        }
  }
  BlockEncodeAllowSimd(true);
}

TEST(BlockCodec, QualityEncoderKeepsFourColoursForOpaqueBlocks) {
  // Four greys, each in four pixels, all opaque: the block takes the
  // four-colour table (colour 0 the greater), as texture hardware reads the
  // colour half of 16-byte blocks that way whatever the order of its ends.
  // Only pixels left out (alpha of 64 or less under one-bit alpha) call for
  // the three-colour table.
  Bytes tile(64);
  for (int p = 0; p < 16; ++p) {
    uint8* q = &tile[p * 4];
    q[0] = q[1] = q[2] = uint8((p / 4) * 85);
    q[3] = 255;
  }
  for (uint32 mode : {uint32(0), uint32(kBlockModeOneBitAlpha), uint32(kBlockModeExplicitAlpha),
                      uint32(kBlockModeInterpolatedAlpha)}) {
    Bytes out(8 + 16);
    const uint32 n = BlockEncodeQuality(out.data(), tile.data(), 64, mode);
    const uint8* colour = &out[n - 8];
    const uint32 c0 = colour[0] | uint32(colour[1]) << 8, c1 = colour[2] | uint32(colour[3]) << 8;
    EXPECT_GT(c0, c1) << mode;
    Bytes dec(64);
    ASSERT_EQ(BlockStreamDecode(dec.data(), 64, out.data(), n), 64) << mode;
    EXPECT_LT(Rmse(tile, dec, false), 12) << mode;
  }
}

// --- DCT streams -----------------------------------------------------------

TEST(GmCodec, UniformGreyIsOneMacroblockOfDcTerms) {
  Bytes px(16 * 16 * 4, 128);
  Bytes out(GmMaxEncodedSize(16, 16));
  uint32 n = GmEncode(px.data(), out.data(), 16, 16, 64, false, 1, false);
  out.resize(n);
  sint32 w, h, ab, sc;
  uint32 len;
  ASSERT_TRUE(GmReadHead(out.data(), out.size(), w, h, ab, sc, len));
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 16);
  EXPECT_EQ(ab, 0);
  EXPECT_EQ(sc, 1);
  EXPECT_EQ(len, n);
  EXPECT_EQ(n % 16, 0u);
  Bytes dec(16 * 16 * 4);
  ASSERT_TRUE(GmDecode(dec.data(), 64, out.data(), out.size()));
  for (size_t i = 0; i < dec.size(); ++i) EXPECT_NEAR(dec[i], i % 4 == 3 ? 255 : 128, 2) << i;
}

TEST(GmCodec, RoundTripsWithAlphaPlanesAndRefusesDamage) {
  const sint32 w = 33, h = 17;  // 3 x 2 macroblocks
  Bytes px = Smooth(w, h);
  struct Case {
    bool alpha, four;
    sint32 q;
    double maxRmse;
  } cases[] = {{false, false, 1, 8}, {true, false, 5, 10}, {true, true, 17, 25}};
  for (const Case& c : cases) {
    Bytes out(GmMaxEncodedSize(w, h));
    uint32 n = GmEncode(px.data(), out.data(), w, h, w * 4, c.alpha, c.q, c.four);
    out.resize(n);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(out[3], 2);
    uint32 word = out[4] | out[5] << 8 | out[6] << 16 | uint32(out[7]) << 24;
    EXPECT_EQ((word >> 27) & 1, c.alpha ? 1u : 0u);
    EXPECT_EQ((word >> 22) & 31, uint32(c.q));
    EXPECT_EQ(word & 0xFFFFF, n);
    Bytes dec(48 * 32 * 4);
    ASSERT_TRUE(GmDecode(dec.data(), 48 * 4, out.data(), out.size()));
    Bytes crop(px.size());
    for (sint32 y = 0; y < h; ++y) std::memcpy(&crop[size_t(y) * w * 4], &dec[size_t(y) * 48 * 4], size_t(w) * 4);
    EXPECT_LT(Rmse(px, crop, false), c.maxRmse) << c.q;
    // A stream cut inside the macroblocks fails.
    Bytes cut(out.begin(), out.begin() + 11);
    cut[4] = cut[5] = cut[6] = 0;
    EXPECT_FALSE(GmDecode(dec.data(), 48 * 4, cut.data(), cut.size()));
  }
  EXPECT_FALSE(GmDecode(Bytes(64).data(), 64, Bytes{'X', 'M'}.data(), 2));
}

TEST(GmCodec, DecoderVectors) {
  // One macroblock, hand-written: scale 6; Y0 DC difference +10 (size 4 code
  // 110, bits 1010), no AC; the other blocks all zero differences; Cb, Cr 0.
  // Bits: 01 00110 | 110 1010 10 | 100 10 | 100 10 | 100 10 | 00 10 | 00 10
  std::string bits = "0100110" "110101010" "10010" "10010" "10010" "0010" "0010";
  Bytes s = {'G', 'M', 1, 1, 0, 0, 0, 0};
  uint8 acc = 0;
  int count = 0;
  for (char b : bits) {
    acc = uint8(acc << 1 | (b - '0'));
    if (++count == 8) {
      s.push_back(acc);
      acc = 0;
      count = 0;
    }
  }
  if (count) s.push_back(uint8(acc << (8 - count)));
  s.resize(s.size() + 8, 0);
  Bytes dec(16 * 16 * 4);
  ASSERT_TRUE(GmDecode(dec.data(), 64, s.data(), s.size()));
  // Y = 10 in every sample of Y0, 10 everywhere else too (shared predictor).
  int expect = 128 + ((76284 * 10 - 16 + 32768) >> 16);
  EXPECT_EQ(dec[2], expect);
  EXPECT_EQ(dec[(15 * 16 + 15) * 4 + 2], expect);
}

TEST(GmCodec, RowByRowOptionPlacesTheSameMacroblocksAcrossFirst) {
  const sint32 w = 48, h = 32;  // 3 x 2 macroblocks
  Bytes px = Smooth(w, h);
  Bytes out(GmMaxEncodedSize(w, h));
  out.resize(GmEncode(px.data(), out.data(), w, h, w * 4, false, 4, false));
  Bytes byColumn(size_t(w) * h * 4), byRow(size_t(w) * h * 4);
  ASSERT_TRUE(GmDecode(byColumn.data(), w * 4, out.data(), out.size()));
  ASSERT_TRUE(GmDecode(byRow.data(), w * 4, out.data(), out.size(), 1));
  // Macroblock k of the stream sits at (k / 2, k % 2) column by column and at
  // (k % 3, k / 3) row by row.
  for (sint32 k = 0; k < 6; ++k) {
    sint32 cx = k / 2, cy = k % 2, rx = k % 3, ry = k / 3;
    for (sint32 y = 0; y < 16; ++y) {
      const uint8* a = &byColumn[(size_t(cy * 16 + y) * w + cx * 16) * 4];
      const uint8* b = &byRow[(size_t(ry * 16 + y) * w + rx * 16) * 4];
      ASSERT_EQ(0, std::memcmp(a, b, 16 * 4)) << "macroblock " << k << " row " << y;
    }
  }
}

TEST(GmCodec, EscapeLevelsInBothForms) {
  // One macroblock, scale 6, Y0 with DC 0 and one escaped AC level (run 0,
  // level 5), every other block empty.
  auto stream = [](const std::string& level) {
    std::string bits = "0100110" "100" "000001" "000000" + level + "10" "10010" "10010" "10010" "0010" "0010";
    Bytes s = {'G', 'M', 1, 1, 0, 0, 0, 0};
    uint8 acc = 0;
    int count = 0;
    for (char b : bits) {
      acc = uint8(acc << 1 | (b - '0'));
      if (++count == 8) {
        s.push_back(acc);
        acc = 0;
        count = 0;
      }
    }
    if (count) s.push_back(uint8(acc << (8 - count)));
    s.resize(s.size() + 8, 0);
    return s;
  };
  auto decode = [](const Bytes& s, uint32 options) {
    Bytes dec(16 * 16 * 4);
    EXPECT_TRUE(GmDecode(dec.data(), 64, s.data(), s.size(), options));
    return dec;
  };
  Bytes eightBit = decode(stream("00000101"), 0);
  Bytes twelveBit = decode(stream("000000000101"), 2);
  EXPECT_EQ(eightBit, twelveBit);
  EXPECT_NE(eightBit[2], eightBit[(7 * 16 + 7) * 4 + 2]) << "the AC level shows in Y0";
  // A 12-bit level whose low 11 bits are zero ends the block: no AC at all.
  Bytes ended = decode(stream("100000000000"), 2);
  EXPECT_EQ(ended[2], ended[(7 * 16 + 7) * 4 + 2]);
}

namespace {
// A one-macroblock stream at scale 6 from bit text: Y0 carries `y0Ac` after a
// zero DC difference and ends with `eob`; every other block is empty.
Bytes OneMacroblock(const std::string& y0Ac, const std::string& eob) {
  std::string bits = "0100110" "100" + y0Ac + eob;
  for (int b = 0; b < 3; ++b) bits += "100" + eob;
  for (int b = 0; b < 2; ++b) bits += "00" + eob;
  Bytes s = {'G', 'M', 1, 1, 0, 0, 0, 0};
  for (size_t i = 0; i < bits.size(); i += 8) {
    uint8 v = 0;
    for (size_t j = 0; j < 8; ++j) v = uint8(v << 1 | (i + j < bits.size() && bits[i + j] == '1'));
    s.push_back(v);
  }
  s.resize(s.size() + 8, 0);
  return s;
}
std::string BitText(uint32 value, int bits) {
  std::string s;
  for (int i = bits - 1; i >= 0; --i) s += char('0' + ((value >> i) & 1));
  return s;
}
}  // namespace

TEST(GmCodec, AlternativeAcTableDecodesLikeEscapedLevels) {
  // Options 6 read the AC codes of MPEG-2's table one (end of block 0110).
  // Each code with its sign must give the same pixels as the same run and
  // level sent as an MPEG-1 escape under the first table.
  struct Row {
    int run, level;
    const char* code;
  } rows[] = {
      {0, 1, "10"}, {0, 2, "110"}, {0, 3, "0111"}, {0, 4, "11100"}, {0, 5, "11101"}, {0, 6, "000101"},
      {0, 7, "000100"}, {0, 8, "1111011"}, {0, 9, "1111100"}, {0, 10, "00100011"}, {0, 11, "00100010"},
      {0, 12, "11111010"}, {0, 13, "11111011"}, {0, 14, "11111110"}, {0, 15, "11111111"},
      {0, 16, "00000000011111"}, {0, 40, "000000000010000"},
      {1, 1, "010"}, {1, 2, "00110"}, {1, 3, "1111001"}, {1, 4, "00100111"}, {1, 5, "00100000"},
      {1, 6, "0000000010110"}, {1, 7, "0000000010101"}, {1, 18, "0000000000010000"},
      {2, 1, "00101"}, {2, 2, "0000111"}, {2, 3, "11111100"}, {2, 4, "0000001100"}, {2, 5, "0000000010100"},
      {3, 1, "00111"}, {3, 2, "00100110"}, {3, 3, "000000011100"}, {3, 4, "0000000010011"},
      {4, 1, "000110"}, {4, 2, "11111101"}, {4, 3, "000000010010"},
      {5, 1, "000111"}, {5, 2, "000000100"}, {5, 3, "0000000010010"},
      {6, 1, "0000110"}, {6, 2, "000000011110"}, {6, 3, "0000000000010100"},
      {7, 1, "0000100"}, {7, 2, "000000010101"}, {8, 1, "0000101"}, {8, 2, "000000010001"},
      {9, 1, "1111000"}, {9, 2, "0000000010001"}, {10, 1, "1111010"}, {10, 2, "0000000010000"},
      {11, 1, "00100001"}, {12, 1, "00100101"}, {13, 1, "00100100"}, {14, 1, "000000101"},
      {15, 1, "000000111"}, {16, 1, "0000001101"}, {17, 1, "000000011111"}, {21, 1, "000000010110"},
      {22, 1, "0000000011111"}, {26, 1, "0000000011011"}, {31, 1, "0000000000011011"},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    const Row& r = rows[i];
    const bool negative = i % 2;
    const int level = negative ? -r.level : r.level;
    Bytes coded = OneMacroblock(std::string(r.code) + (negative ? "1" : "0"), "0110");
    Bytes escaped = OneMacroblock("000001" + BitText(uint32(r.run), 6) + BitText(uint32(level) & 0xFF, 8), "10");
    Bytes a(16 * 16 * 4), b(16 * 16 * 4);
    ASSERT_TRUE(GmDecode(a.data(), 64, coded.data(), coded.size(), 6)) << r.code;
    ASSERT_TRUE(GmDecode(b.data(), 64, escaped.data(), escaped.size(), 0)) << r.code;
    EXPECT_EQ(a, b) << "run " << r.run << " level " << level << " code " << r.code;
    bool flat = true;
    for (size_t p = 0; p < 64; ++p) flat = flat && b[((p / 8) * 16 + p % 8) * 4 + 2] == b[2];
    EXPECT_FALSE(flat) << "the coefficient shows in Y0: run " << r.run;
  }
  // Escapes under table one carry the 12-bit level; a 12-bit level with its
  // low 11 bits zero ends the block.
  Bytes esc = OneMacroblock("000001" "000011" + BitText(uint32(-70) & 0xFFF, 12), "0110");
  Bytes ref = OneMacroblock("000001" "000011" + BitText(uint32(-70) & 0xFF, 8), "10");
  Bytes a(16 * 16 * 4), b(16 * 16 * 4);
  ASSERT_TRUE(GmDecode(a.data(), 64, esc.data(), esc.size(), 6));
  ASSERT_TRUE(GmDecode(b.data(), 64, ref.data(), ref.size(), 0));
  EXPECT_EQ(a, b);
}

TEST(GmCodec, AlternativeTableNeedsBothOptionBits) {
  // Bit 2 alone changes nothing: streams of our encoder decode as without it,
  // and under bits 1 and 2 the same bits mean other codes.
  const sint32 w = 32, h = 32;
  Bytes px = Smooth(w, h);
  Bytes out(GmMaxEncodedSize(w, h));
  out.resize(GmEncode(px.data(), out.data(), w, h, w * 4, false, 3, false));
  Bytes plain(size_t(w) * h * 4), bit2(plain.size()), both(plain.size());
  ASSERT_TRUE(GmDecode(plain.data(), w * 4, out.data(), out.size(), 0));
  ASSERT_TRUE(GmDecode(bit2.data(), w * 4, out.data(), out.size(), 4));
  EXPECT_EQ(plain, bit2);
  GmDecode(both.data(), w * 4, out.data(), out.size(), 6);
  EXPECT_NE(plain, both);
}

// --- DCT streams against a plain reference ----------------------------------
//
// A reference written straight from the stream's definition: the intra
// coefficient codes of MPEG-1 video as its tables print them, the zig-zag
// scan walked diagonal by diagonal, dequantisation, a double-precision
// inverse DCT and the integer colour conversion. The codec's integer inverse
// transform may differ from the exact one by one step per sample; everything
// else must match exactly.

namespace gmref {

struct Code {
  int run, level;
  const char* bits;  // as printed, spaces ignored; the sign bit follows
};
const Code kCoefficients[] = {
    {0, 1, "11"}, {1, 1, "011"}, {0, 2, "0100"}, {2, 1, "0101"}, {0, 3, "0010 1"}, {3, 1, "0011 1"},
    {4, 1, "0011 0"}, {1, 2, "0001 10"}, {5, 1, "0001 11"}, {6, 1, "0001 01"}, {7, 1, "0001 00"},
    {0, 4, "0000 110"}, {2, 2, "0000 100"}, {8, 1, "0000 111"}, {9, 1, "0000 101"}, {0, 5, "0010 0110"},
    {0, 6, "0010 0001"}, {1, 3, "0010 0101"}, {3, 2, "0010 0100"}, {10, 1, "0010 0111"}, {11, 1, "0010 0011"},
    {12, 1, "0010 0010"}, {13, 1, "0010 0000"}, {0, 7, "0000 0010 10"}, {1, 4, "0000 0011 00"},
    {2, 3, "0000 0010 11"}, {4, 2, "0000 0011 11"}, {5, 2, "0000 0010 01"}, {14, 1, "0000 0011 10"},
    {15, 1, "0000 0011 01"}, {16, 1, "0000 0010 00"}, {0, 8, "0000 0001 1101"}, {0, 9, "0000 0001 1000"},
    {0, 10, "0000 0001 0011"}, {0, 11, "0000 0001 0000"}, {1, 5, "0000 0001 1011"}, {2, 4, "0000 0001 0100"},
    {3, 3, "0000 0001 1100"}, {4, 3, "0000 0001 0010"}, {6, 2, "0000 0001 1110"}, {7, 2, "0000 0001 0101"},
    {8, 2, "0000 0001 0001"}, {17, 1, "0000 0001 1111"}, {18, 1, "0000 0001 1010"}, {19, 1, "0000 0001 1001"},
    {20, 1, "0000 0001 0111"}, {21, 1, "0000 0001 0110"}, {0, 12, "0000 0000 1101 0"}, {0, 13, "0000 0000 1100 1"},
    {0, 14, "0000 0000 1100 0"}, {0, 15, "0000 0000 1011 1"}, {1, 6, "0000 0000 1011 0"},
    {1, 7, "0000 0000 1010 1"}, {2, 5, "0000 0000 1010 0"}, {3, 4, "0000 0000 1001 1"}, {5, 3, "0000 0000 1001 0"},
    {9, 2, "0000 0000 1000 1"}, {10, 2, "0000 0000 1000 0"}, {22, 1, "0000 0000 1111 1"},
    {23, 1, "0000 0000 1111 0"}, {24, 1, "0000 0000 1110 1"}, {25, 1, "0000 0000 1110 0"},
    {26, 1, "0000 0000 1101 1"}, {0, 16, "0000 0000 0111 11"}, {0, 17, "0000 0000 0111 10"},
    {0, 18, "0000 0000 0111 01"}, {0, 19, "0000 0000 0111 00"}, {0, 20, "0000 0000 0110 11"},
    {0, 21, "0000 0000 0110 10"}, {0, 22, "0000 0000 0110 01"}, {0, 23, "0000 0000 0110 00"},
    {0, 24, "0000 0000 0101 11"}, {0, 25, "0000 0000 0101 10"}, {0, 26, "0000 0000 0101 01"},
    {0, 27, "0000 0000 0101 00"}, {0, 28, "0000 0000 0100 11"}, {0, 29, "0000 0000 0100 10"},
    {0, 30, "0000 0000 0100 01"}, {0, 31, "0000 0000 0100 00"}, {0, 32, "0000 0000 0011 000"},
    {0, 33, "0000 0000 0010 111"}, {0, 34, "0000 0000 0010 110"}, {0, 35, "0000 0000 0010 101"},
    {0, 36, "0000 0000 0010 100"}, {0, 37, "0000 0000 0010 011"}, {0, 38, "0000 0000 0010 010"},
    {0, 39, "0000 0000 0010 001"}, {0, 40, "0000 0000 0010 000"}, {1, 8, "0000 0000 0011 111"},
    {1, 9, "0000 0000 0011 110"}, {1, 10, "0000 0000 0011 101"}, {1, 11, "0000 0000 0011 100"},
    {1, 12, "0000 0000 0011 011"}, {1, 13, "0000 0000 0011 010"}, {1, 14, "0000 0000 0011 001"},
    {1, 15, "0000 0000 0001 0011"}, {1, 16, "0000 0000 0001 0010"}, {1, 17, "0000 0000 0001 0001"},
    {1, 18, "0000 0000 0001 0000"}, {6, 3, "0000 0000 0001 0100"}, {11, 2, "0000 0000 0001 1010"},
    {12, 2, "0000 0000 0001 1001"}, {13, 2, "0000 0000 0001 1000"}, {14, 2, "0000 0000 0001 0111"},
    {15, 2, "0000 0000 0001 0110"}, {16, 2, "0000 0000 0001 0101"}, {27, 1, "0000 0000 0001 1111"},
    {28, 1, "0000 0000 0001 1110"}, {29, 1, "0000 0000 0001 1101"}, {30, 1, "0000 0000 0001 1100"},
    {31, 1, "0000 0000 0001 1011"},
};
const char* const kDcSizeLuma[9] = {"100", "00", "01", "101", "110", "1110", "1111 0", "1111 10", "1111 110"};
const char* const kDcSizeChroma[9] = {"00", "01", "10", "110", "1110", "1111 0", "1111 10", "1111 110",
                                      "1111 1110"};
const int kMatrix[8][8] = {{8, 16, 19, 22, 26, 27, 29, 34},  {16, 16, 22, 24, 27, 29, 34, 37},
                           {19, 22, 26, 27, 29, 34, 34, 38}, {22, 22, 26, 27, 29, 34, 37, 40},
                           {22, 26, 27, 29, 32, 35, 40, 48}, {26, 27, 29, 32, 35, 40, 48, 58},
                           {26, 27, 29, 34, 38, 46, 56, 69}, {27, 29, 35, 38, 46, 56, 69, 83}};

std::string Plain(const char* bits) {
  std::string s;
  for (; *bits; ++bits)
    if (*bits != ' ') s += *bits;
  return s;
}

// Scan position -> natural position (row x 8 + column), diagonal by
// diagonal: odd diagonals run down-left, even ones up-right.
struct Scan {
  int natural[64];
  Scan() {
    int i = 0;
    for (int d = 0; d < 15; ++d) {
      const int lo = d < 8 ? 0 : d - 7, hi = d < 8 ? d : 7;
      for (int k = 0; k <= hi - lo; ++k) {
        const int row = d % 2 ? lo + k : hi - k;
        natural[i++] = row * 8 + (d - row);
      }
    }
  }
};
const Scan kScan;

// One macroblock's quantised values: the DC value (predictor plus
// difference) and the AC levels at their natural positions.
struct Macroblock {
  int scale = 0;
  int level[6][64] = {};
};

struct BitSource {
  const Bytes& data;
  uint64 limit;  // bytes
  uint64 pos;    // bits
  bool Bit(int& b) {
    if (pos >= limit * 8) return false;
    b = (data[pos / 8] >> (7 - pos % 8)) & 1;
    ++pos;
    return true;
  }
  bool Value(int n, int& v) {
    v = 0;
    for (int i = 0; i < n; ++i) {
      int b;
      if (!Bit(b)) return false;
      v = v << 1 | b;
    }
    return true;
  }
  // Tries a code as printed; on a match consumes it.
  bool Match(const std::string& code) {
    if (pos + code.size() > limit * 8) return false;
    for (size_t i = 0; i < code.size(); ++i)
      if (((data[(pos + i) / 8] >> (7 - (pos + i) % 8)) & 1) != code[i] - '0') return false;
    pos += code.size();
    return true;
  }
};

// Parses a stream of our layout, the macroblocks in column order; `end` is the
// bit after the last macroblock. Escapes are the 8-bit MPEG-1 form.
bool Parse(const Bytes& s, std::vector<Macroblock>& out, uint64& end, std::string& why) {
  if (s.size() < 8 || s[0] != 'G' || s[1] != 'M') return why = "head", false;
  const uint32 length = (s[4] | s[5] << 8 | s[6] << 16) & 0xFFFFF;
  BitSource in{s, length ? std::min<uint64>(length, s.size()) : s.size(), 64};
  const int count = s[2] * s[3];
  int pred[3] = {0, 0, 0}, scale = -1;
  std::vector<std::string> luma, chroma;
  for (int i = 0; i < 9; ++i) {
    luma.push_back(Plain(kDcSizeLuma[i]));
    chroma.push_back(Plain(kDcSizeChroma[i]));
  }
  out.assign(size_t(count), Macroblock{});
  for (int n = 0; n < count; ++n) {
    if (n > 0) {
      // Address increment: stuffing and escapes, then one of the 33 codes.
      for (;;) {
        if (in.Match("00000001111") || in.Match("00000001000")) continue;
        static const char* const kIncrements[33] = {
            "1",           "011",         "010",         "0011",        "0010",        "00011",       "00010",
            "0000111",     "0000110",     "00001011",    "00001010",    "00001001",    "00001000",    "00000111",
            "00000110",    "0000010111",  "0000010110",  "0000010101",  "0000010100",  "0000010011",  "0000010010",
            "00000100011", "00000100010", "00000100001", "00000100000", "00000011111", "00000011110", "00000011101",
            "00000011100", "00000011011", "00000011010", "00000011001", "00000011000"};
        bool found = false;
        for (const char* c : kIncrements)
          if (in.Match(c)) {
            found = true;
            break;
          }
        if (!found) return why = "address increment of macroblock " + std::to_string(n), false;
        break;
      }
    }
    int b0, b1;
    if (!in.Bit(b0)) return why = "type", false;
    if (!b0) {
      if (!in.Bit(b1)) return why = "type", false;
      if (b1 && !in.Value(5, scale)) return why = "scale", false;
    }
    if (scale < 0) return why = "no scale", false;
    Macroblock& mb = out[size_t(n)];
    mb.scale = scale;
    for (int b = 0; b < 6; ++b) {
      const std::vector<std::string>& sizes = b < 4 ? luma : chroma;
      int size = -1;
      for (int k = 0; k < 9 && size < 0; ++k)
        if (in.Match(sizes[size_t(k)])) size = k;
      if (size < 0) return why = "DC size", false;
      int diff = 0;
      if (size) {
        if (!in.Value(size, diff)) return why = "DC bits", false;
        if (!(diff >> (size - 1))) diff -= (1 << size) - 1;
      }
      int& p = pred[b < 4 ? 0 : b - 3];
      p += diff;
      mb.level[b][0] = p;
      int k = 0;
      for (;;) {
        if (in.Match("10")) break;
        int run = -1, level = 0;
        if (in.Match("000001")) {
          int v;
          if (!in.Value(6, run) || !in.Value(8, v)) return why = "escape", false;
          if (v == 0) {
            if (!in.Value(8, level)) return why = "escape", false;
          } else if (v == 128) {
            if (!in.Value(8, level)) return why = "escape", false;
            level -= 256;
          } else {
            level = v < 128 ? v : v - 256;
          }
        } else {
          for (const Code& c : kCoefficients)
            if (in.Match(Plain(c.bits))) {
              run = c.run;
              level = c.level;
              int sign;
              if (!in.Bit(sign)) return why = "sign", false;
              if (sign) level = -level;
              break;
            }
          if (run < 0) return why = "AC code in macroblock " + std::to_string(n), false;
        }
        k += run + 1;
        if (k > 63) return why = "run past the block", false;
        mb.level[b][kScan.natural[k]] = level;
      }
    }
  }
  end = in.pos;
  return true;
}

// C(u) cos((2x + 1) u pi / 16), C(0) = 1 / sqrt(2), else 1.
struct Basis {
  double c[8][8];
  Basis() {
    const double pi = 3.14159265358979323846;
    for (int u = 0; u < 8; ++u)
      for (int x = 0; x < 8; ++x) c[u][x] = (u ? 1 : std::sqrt(0.5)) * std::cos((2 * x + 1) * u * pi / 16);
  }
};
const Basis kBasis;

// The picture samples of one block: the exact inverse DCT of the dequantised
// levels, rounded and limited to -256..255.
void Samples(const int level[64], int scale, double out[64]) {
  double coef[64];
  coef[0] = level[0] * 8.0;
  for (int k = 1; k < 64; ++k) {
    const int L = level[k];
    const long m = long(L < 0 ? -L : L) * scale * kMatrix[k / 8][k % 8];
    long v = m >> 3;
    if (L < 0) v = -v;
    coef[k] = double(std::clamp<long>(v, -2048, 2047));
  }
  coef[0] = std::clamp(coef[0], -2048.0, 2047.0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double sum = 0;
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) sum += kBasis.c[u][x] * kBasis.c[v][y] * coef[v * 8 + u];
      out[y * 8 + x] = sum / 4;
    }
}

long FloorDiv65536(long v) { return v >= 0 ? v / 65536 : -((-v + 65535) / 65536); }
uint8 Clamp255(long v) { return uint8(v < 0 ? 0 : v > 255 ? 255 : v); }
void Colour(int Y, int cb, int cr, uint8 bgr[3]) {
  const long y = 76284L * Y - 16;
  bgr[2] = Clamp255(128 + FloorDiv65536(y + 104595L * cr + 32768));
  bgr[1] = Clamp255(128 + FloorDiv65536(y - 25625L * cb - 53281L * cr + 32768));
  bgr[0] = Clamp255(128 + FloorDiv65536(y + 132252L * cb + 32768));
}

// Compares a decoded padded picture with the reference: every pixel's colour
// must come from samples within one step of the exact ones. Gives the number
// of pixels that do not.
int CompareDecoded(const std::vector<Macroblock>& mbs, int mbw, int mbh, const Bytes& decoded, std::string& first) {
  int bad = 0;
  for (int n = 0; n < mbw * mbh; ++n) {
    const int mx = n / mbh, my = n % mbh;
    double s[6][64];
    for (int b = 0; b < 6; ++b) Samples(mbs[size_t(n)].level[b], mbs[size_t(n)].scale, s[b]);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const double ys = s[(y < 8 ? 0 : 2) + (x < 8 ? 0 : 1)][(y % 8) * 8 + x % 8];
        const double cbs = s[4][(y / 2) * 8 + x / 2], crs = s[5][(y / 2) * 8 + x / 2];
        const uint8* px = &decoded[(size_t(my * 16 + y) * size_t(mbw * 16) + size_t(mx * 16 + x)) * 4];
        auto near = [](double v, int d) { return std::clamp(int(std::lround(v)) + d, -256, 255); };
        bool ok = false;
        for (int dy = -1; dy <= 1 && !ok; ++dy)
          for (int db = -1; db <= 1 && !ok; ++db)
            for (int dr = -1; dr <= 1 && !ok; ++dr) {
              uint8 bgr[3];
              Colour(near(ys, dy), near(cbs, db), near(crs, dr), bgr);
              ok = bgr[0] == px[0] && bgr[1] == px[1] && bgr[2] == px[2];
            }
        if (!ok && !bad++)
          first = "macroblock " + std::to_string(n) + " pixel " + std::to_string(x) + "," + std::to_string(y) +
                  ": got " + std::to_string(px[0]) + "/" + std::to_string(px[1]) + "/" + std::to_string(px[2]) +
                  " from samples near " + std::to_string(ys) + " " + std::to_string(cbs) + " " + std::to_string(crs);
      }
  }
  return bad;
}

// Writes macroblocks in our layout from their values. `stuffing[n]` stuffing
// codes and `escapes[n]` address escapes go before macroblock n's increment;
// `increment[n]` is its (unused) increment value; `newScale[n]` sends the
// scale with the macroblock.
struct StreamPlan {
  std::vector<Macroblock> mbs;
  int mbw = 1, mbh = 1;
  std::vector<int> stuffing, escapes, increment;
  std::vector<bool> newScale;
};

struct BitSink {
  Bytes bytes;
  int fill = 0;
  void Bits(const std::string& bits) {
    for (char c : bits) {
      if (fill == 0) bytes.push_back(0);
      if (c == '1') bytes.back() |= uint8(0x80 >> fill);
      fill = (fill + 1) % 8;
    }
  }
  void Value(uint32 v, int n) {
    for (int i = n - 1; i >= 0; --i) Bits((v >> i) & 1 ? "1" : "0");
  }
};

Bytes Write(const StreamPlan& plan) {
  BitSink w;
  w.bytes.assign(8, 0);
  int pred[3] = {0, 0, 0};
  static const char* const kIncrements[5] = {"1", "011", "010", "0011", "0010"};
  for (size_t n = 0; n < plan.mbs.size(); ++n) {
    const Macroblock& mb = plan.mbs[n];
    if (n > 0) {
      for (int i = 0; i < plan.stuffing[n]; ++i) w.Bits("00000001111");
      for (int i = 0; i < plan.escapes[n]; ++i) w.Bits("00000001000");
      w.Bits(kIncrements[plan.increment[n]]);
    }
    if (plan.newScale[n]) {
      w.Bits("01");
      w.Value(uint32(mb.scale), 5);
    } else {
      w.Bits("1");
    }
    for (int b = 0; b < 6; ++b) {
      int& p = pred[b < 4 ? 0 : b - 3];
      const int d = mb.level[b][0] - p;
      p = mb.level[b][0];
      int size = 0;
      while ((std::abs(d) >> size) != 0) ++size;
      w.Bits(Plain((b < 4 ? kDcSizeLuma : kDcSizeChroma)[size]));
      if (size) w.Value(uint32(d > 0 ? d : d + (1 << size) - 1), size);
      int run = 0;
      for (int k = 1; k < 64; ++k) {
        const int L = mb.level[b][kScan.natural[k]];
        if (!L) {
          ++run;
          continue;
        }
        const Code* code = nullptr;
        for (const Code& c : kCoefficients)
          if (c.run == run && c.level == std::abs(L)) code = &c;
        if (code && (k + b) % 3) {  // some codable pairs go as escapes all the same
          w.Bits(Plain(code->bits));
          w.Bits(L < 0 ? "1" : "0");
        } else {
          w.Bits("000001");
          w.Value(uint32(run), 6);
          if (L >= 128) {
            w.Value(0, 8);
            w.Value(uint32(L), 8);
          } else if (L <= -128) {
            w.Value(0x80, 8);
            w.Value(uint32(L + 256), 8);
          } else {
            w.Value(uint32(L) & 0xFF, 8);
          }
        }
        run = 0;
      }
      w.Bits("10");
    }
  }
  w.fill = 0;
  w.Value(0x134, 32);
  while (w.bytes.size() % 16) w.bytes.push_back(0);
  w.bytes.resize(w.bytes.size() + 16, 0);
  Bytes& s = w.bytes;
  s[0] = 'G';
  s[1] = 'M';
  s[2] = uint8(plan.mbw);
  s[3] = uint8(plan.mbh);
  const uint32 word = uint32(plan.mbs[0].scale) << 22 | uint32(s.size());
  nImbrix::PutLE32(&s[4], word);
  return s;
}

// The encoder's values from the definitions, in double precision; pixels
// past the picture repeat its last column and row.
std::vector<Macroblock> Encode(const Bytes& px, int w, int h, int q) {
  const int mbw = (w + 15) / 16, mbh = (h + 15) / 16;
  std::vector<Macroblock> out;
  for (int mx = 0; mx < mbw; ++mx)
    for (int my = 0; my < mbh; ++my) {
      double Y[16][16], cb[16][16], cr[16][16];
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          const int sx = std::min(mx * 16 + x, w - 1), sy = std::min(my * 16 + y, h - 1);
          const uint8* p = &px[(size_t(sy) * size_t(w) + size_t(sx)) * 4];
          const double B = p[0], G = p[1], R = p[2];
          const double F = 0.299 * R + 0.587 * G + 0.114 * B;
          Y[y][x] = std::trunc(0.85546875 * F - 111);
          cb[y][x] = std::trunc((B - F) * 0.5643341 * 0.875 + 0.5);
          cr[y][x] = std::trunc((R - F) * 0.71326673 * 0.875 + 0.5);
        }
      double blocks[6][8][8];
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          for (int b = 0; b < 4; ++b) blocks[b][y][x] = Y[(b / 2) * 8 + y][(b % 2) * 8 + x];
          blocks[4][y][x] = (cb[2 * y][2 * x] + cb[2 * y][2 * x + 1] + cb[2 * y + 1][2 * x] + cb[2 * y + 1][2 * x + 1]) / 4;
          blocks[5][y][x] = (cr[2 * y][2 * x] + cr[2 * y][2 * x + 1] + cr[2 * y + 1][2 * x] + cr[2 * y + 1][2 * x + 1]) / 4;
        }
      Macroblock mb;
      mb.scale = q;
      for (int b = 0; b < 6; ++b)
        for (int v = 0; v < 8; ++v)
          for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
              for (int x = 0; x < 8; ++x) sum += blocks[b][y][x] * kBasis.c[u][x] * kBasis.c[v][y];
            const double F = sum / 4;
            const int c = int(std::trunc(F + 0.5));
            const int a = std::abs(c);
            int L;
            if (u == 0 && v == 0) {
              L = (a + 4) / 8;
            } else {
              const int m = 2 * q, wk = kMatrix[v][u];
              L = std::min(255, (((3 * m + 2) >> 2) + (32 * a + wk / 2) / wk) / (2 * m));
            }
            mb.level[b][v * 8 + u] = c < 0 ? -L : L;
          }
      out.push_back(mb);
    }
  return out;
}

}  // namespace gmref

TEST(GmCodec, HandWrittenStreamsDecodeAsTheReference) {
  // Pictures of 1 to 4 macroblocks a side, every macroblock with its own
  // values: flat blocks, sparse and dense coefficients, levels at the ends of
  // both escape forms, the longest runs, new scales from 1 to 31 within the
  // picture, and stuffing, escapes and other increments between macroblocks.
  uint32 state = 0x1357BDF;
  auto next = [&](uint32 n) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state % n;
  };
  const int sizes[][2] = {{1, 1}, {2, 3}, {3, 1}, {1, 4}, {4, 2}};
  for (int round = 0; round < 12; ++round)
    for (const auto& size : sizes) {
      gmref::StreamPlan plan;
      plan.mbw = size[0];
      plan.mbh = size[1];
      const int count = plan.mbw * plan.mbh;
      int dc[3] = {0, 0, 0};
      for (int n = 0; n < count; ++n) {
        gmref::Macroblock mb;
        const bool change = n == 0 || next(3) == 0;
        mb.scale = change ? 1 + int(next(31)) : plan.mbs.back().scale;
        for (int b = 0; b < 6; ++b) {
          int& p = dc[b < 4 ? 0 : b - 3];
          p = std::clamp(p + int(next(511)) - 255, -255, 255);
          mb.level[b][0] = p;
          const int kind = int(next(6));
          auto level = [&] {
            switch (next(5)) {
              case 0: return next(2) ? 255 : -256;  // the ends of the escape forms
              case 1: return next(2) ? 128 : -128;
              case 2: return next(2) ? 127 : -127;
              default: return (int(next(40)) + 1) * (next(2) ? 1 : -1);
            }
          };
          switch (kind) {
            case 0: break;  // flat
            case 1:         // the longest run: a single level at the last position
              mb.level[b][gmref::kScan.natural[63]] = level();
              break;
            case 2:  // first and last positions
              mb.level[b][gmref::kScan.natural[1]] = level();
              mb.level[b][gmref::kScan.natural[63]] = level();
              break;
            case 3:  // sparse
              for (int k = 1; k < 64; ++k)
                if (next(8) == 0) mb.level[b][gmref::kScan.natural[k]] = level();
              break;
            default:  // dense, mostly small levels
              for (int k = 1; k < 64; ++k)
                if (next(3)) mb.level[b][gmref::kScan.natural[k]] = next(4) ? int(next(9)) - 4 : level();
              break;
          }
        }
        plan.mbs.push_back(mb);
        plan.newScale.push_back(change);
        plan.stuffing.push_back(next(4) == 0 ? int(next(3)) + 1 : 0);
        plan.escapes.push_back(next(6) == 0 ? 1 : 0);
        plan.increment.push_back(next(3) == 0 ? int(next(5)) : 0);
      }
      const Bytes stream = gmref::Write(plan);
      // The reference reads back what it wrote.
      std::vector<gmref::Macroblock> parsed;
      uint64 end = 0;
      std::string why;
      ASSERT_TRUE(gmref::Parse(stream, parsed, end, why)) << why;
      for (int n = 0; n < count; ++n)
        ASSERT_EQ(0, std::memcmp(parsed[size_t(n)].level, plan.mbs[size_t(n)].level, sizeof parsed[0].level)) << n;
      Bytes decoded(size_t(count) * 256 * 4, 0xCD);
      ASSERT_TRUE(GmDecode(decoded.data(), plan.mbw * 64, stream.data(), stream.size())) << round;
      std::string first;
      EXPECT_EQ(gmref::CompareDecoded(parsed, plan.mbw, plan.mbh, decoded, first), 0)
          << "round " << round << " " << plan.mbw << "x" << plan.mbh << ": " << first;
      for (size_t i = 3; i < decoded.size(); i += 4) ASSERT_EQ(decoded[i], 255);
    }
}

TEST(GmCodec, EncoderMatchesTheReferenceEncoder) {
  // Every scale, picture sizes from one pixel to odd sizes of several
  // macroblocks, flat, saturated, high-contrast, noisy and smooth content.
  // Levels may differ by one where the single-precision transform rounds the
  // other way; the layout around the macroblocks must be exact, and what the
  // codec decodes must be what the reference decodes from the same stream.
  uint32 state = 0xC0FFEE;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  const int sizes[][2] = {{1, 1}, {7, 3}, {16, 16}, {17, 17}, {33, 15}, {40, 1}, {1, 33}};
  int levels = 0, offByOne = 0;
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    for (int content = 0; content < 5; ++content) {
      Bytes px(size_t(w) * h * 4);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          uint8* p = &px[(size_t(y) * w + x) * 4];
          switch (content) {
            case 0: p[0] = p[1] = p[2] = 77; break;
            case 1: p[0] = 255, p[1] = 0, p[2] = 0; break;  // pure blue: the largest chroma
            case 2: p[0] = p[1] = p[2] = (x + y) % 2 ? 255 : 0; break;
            case 3:
              for (int c = 0; c < 3; ++c) p[c] = uint8(next());
              break;
            default:
              p[0] = uint8(x * 7), p[1] = uint8(y * 5), p[2] = uint8((x + y) * 3);
              break;
          }
          p[3] = uint8(x * 16 + y);
        }
      for (int q = 1; q <= 17; ++q) {
        const bool alpha = q % 3 != 0, four = q % 3 == 1;
        Bytes out(GmMaxEncodedSize(w, h));
        const uint32 n = GmEncode(px.data(), out.data(), w, h, w * 4, alpha, q, four);
        ASSERT_LE(n, out.size());
        out.resize(n);
        const std::string what = std::to_string(w) + "x" + std::to_string(h) + " content " +
                                 std::to_string(content) + " q " + std::to_string(q);
        std::vector<gmref::Macroblock> parsed;
        uint64 end = 0;
        std::string why;
        ASSERT_TRUE(gmref::Parse(out, parsed, end, why)) << what << ": " << why;
        const std::vector<gmref::Macroblock> want = gmref::Encode(px, w, h, q);
        ASSERT_EQ(parsed.size(), want.size()) << what;
        for (size_t m = 0; m < want.size(); ++m) {
          ASSERT_EQ(parsed[m].scale, q) << what;
          for (int b = 0; b < 6; ++b)
            for (int k = 0; k < 64; ++k) {
              const int d = std::abs(parsed[m].level[b][k] - want[m].level[b][k]);
              ++levels;
              offByOne += d == 1;
              ASSERT_LE(d, 1) << what << " macroblock " << m << " block " << b << " position " << k << ": "
                              << parsed[m].level[b][k] << " for " << want[m].level[b][k];
            }
        }
        // Zero bits to the byte, the end code, zero bytes to a multiple of
        // 16, the alpha plane, 16 zero bytes; the head's length is all of it.
        const int pw = (w + 15) / 16 * 16, ph = (h + 15) / 16 * 16;
        for (uint64 bit = end; bit % 8; ++bit) ASSERT_EQ((out[bit / 8] >> (7 - bit % 8)) & 1, 0) << what;
        size_t at = size_t((end + 7) / 8);
        ASSERT_EQ(Bytes(out.begin() + at, out.begin() + at + 4), (Bytes{0, 0, 1, 0x34})) << what;
        at += 4;
        for (; at % 16; ++at) ASSERT_EQ(out[at], 0) << what;
        if (alpha) {
          for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) {
              const uint8 a = px[(size_t(std::min(y, h - 1)) * w + std::min(x, w - 1)) * 4 + 3];
              const uint8 got = four ? uint8(x % 2 ? out[at + (size_t(y) * pw + x) / 2] & 15
                                                   : out[at + (size_t(y) * pw + x) / 2] >> 4)
                                     : out[at + size_t(y) * pw + x];
              ASSERT_EQ(got, four ? a >> 4 : a) << what << " alpha at " << x << "," << y;
            }
          at += four ? size_t(pw) * ph / 2 : size_t(pw) * ph;
        }
        ASSERT_EQ(out.size(), at + 16) << what;
        for (; at < out.size(); ++at) ASSERT_EQ(out[at], 0) << what;
        const uint32 word = nImbrix::GetLE32(&out[4]);
        EXPECT_EQ(word & 0xFFFFF, n) << what;
        EXPECT_EQ((word >> 20) & 3, four && alpha ? 1u : 0u) << what;
        EXPECT_EQ((word >> 22) & 31, uint32(q)) << what;
        EXPECT_EQ(word >> 27, alpha ? 1u : 0u) << what;
        EXPECT_EQ(out[2], pw / 16);
        EXPECT_EQ(out[3], ph / 16);
        // Our decoder on our stream, against the reference decoding.
        Bytes decoded(size_t(pw) * ph * 4);
        ASSERT_TRUE(GmDecode(decoded.data(), pw * 4, out.data(), out.size())) << what;
        std::string first;
        EXPECT_EQ(gmref::CompareDecoded(parsed, pw / 16, ph / 16, decoded, first), 0) << what << ": " << first;
        // Alpha from the plane: the byte, or the four bits widened.
        for (int y = 0; y < ph; ++y)
          for (int x = 0; x < pw; ++x) {
            const uint8 a = px[(size_t(std::min(y, h - 1)) * w + std::min(x, w - 1)) * 4 + 3];
            ASSERT_EQ(decoded[(size_t(y) * pw + x) * 4 + 3], !alpha ? 255 : four ? (a >> 4) * 17 : a)
                << what << " alpha at " << x << "," << y;
          }
      }
    }
  }
  // Off-by-one levels stay the exception.
  EXPECT_LT(offByOne * 100, levels) << offByOne << " of " << levels;
}
