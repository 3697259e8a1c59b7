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
