// The skin block image and its pixel kernels: the kernels against their
// per-channel formulas, the edge cases of each layer format, and block images
// filled from hand-made DXT1, DXT3, DXT5, ARGB and RGB levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "character/skins/KVSkinBlockImage.h"
#include "graphics/device/JQGraphic4PixelFormat.h"
#include "graphics/resources/JQGraphic4ImageUtility.h"
#include "graphics/resources/JQGraphic4MemorySurface.h"

namespace {

using namespace kvskinblock;
using Bytes = std::vector<uint8>;

uint32 Channel(uint32 pixel, int c) { return (pixel >> (8 * c)) & 0xFF; }

// D + floor((w (S - D) + 128) / 256), the division rounding toward minus infinity.
uint32 BlendChannel(uint32 d, uint32 s, uint32 w) {
  const long t = long(w) * (long(s) - long(d)) + 128;
  const long q = t >= 0 ? t / 256 : -((-t + 255) / 256);
  return uint32(long(d) + q);
}

uint32 BlendPerChannel(uint32 d, uint32 s, uint32 w) {
  uint32 out = 0;
  for (int c = 0; c < 4; ++c) out |= BlendChannel(Channel(d, c), Channel(s, c), w) << (8 * c);
  return out;
}

// An 8-byte colour block.
Bytes Colour(uint16 c0, uint16 c1, uint32 indices) {
  return {uint8(c0), uint8(c0 >> 8), uint8(c1), uint8(c1 >> 8),
          uint8(indices), uint8(indices >> 8), uint8(indices >> 16), uint8(indices >> 24)};
}

Bytes Repeat(const Bytes& block, uint32 count) {
  Bytes out;
  for (uint32 i = 0; i < count; ++i) out.insert(out.end(), block.begin(), block.end());
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

sKVSkinLevel Level(uint32 format, uint32 width, uint32 height, const Bytes& data, uint32 pitch = 0) {
  sKVSkinLevel level;
  level.format = format;
  level.width = width;
  level.height = height;
  level.pitch = pitch;
  level.data = data.data();
  level.size = data.size();
  return level;
}

// An ARGB level whose every pixel is `pixel`.
Bytes Fill(uint32 width, uint32 height, uint32 pixel) {
  Bytes out(size_t(width) * height * 4);
  for (size_t i = 0; i < out.size(); i += 4) std::memcpy(&out[i], &pixel, 4);
  return out;
}

std::vector<uint32> Pixels(const cKVSkinBlockImage& image, uint32 block) {
  uint32 p[16];
  image.GetBlockPixels(block, p);
  return std::vector<uint32>(p, p + 16);
}

TEST(SkinBlockKernels, ExpansionMixesAndWeights) {
  const std::pair<uint16, uint32> expansions[] = {
      {0x0000, 0xFF000000}, {0xFFFF, 0xFFFFFFFF}, {0xF800, 0xFFFF0000},
      {0x07E0, 0xFF00FF00}, {0x001F, 0xFF0000FF}, {0x8410, 0xFF848284}};
  for (auto [c, argb] : expansions) EXPECT_EQ(Expand565(c), argb) << std::hex << c;

  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    const uint32 x = random(), y = random();
    uint32 third = 0, half = 0;
    for (int c = 0; c < 4; ++c) {
      third |= ((85 * Channel(x, c) + 171 * Channel(y, c) + 128) >> 8) << (8 * c);
      half |= ((Channel(x, c) + Channel(y, c) + 1) / 2) << (8 * c);
    }
    ASSERT_EQ(MixThird(x, y), third) << std::hex << x << " " << y;
    ASSERT_EQ(MixHalf(x, y), half) << std::hex << x << " " << y;
  }

  EXPECT_EQ(AlphaWeight(0), 0u);
  EXPECT_EQ(AlphaWeight(127), 127u);
  EXPECT_EQ(AlphaWeight(128), 129u);
  EXPECT_EQ(AlphaWeight(255), 256u);
  for (uint32 n = 0; n < 16; ++n) EXPECT_EQ(kDXT3Weights[n], AlphaWeight(17 * n)) << n;
  EXPECT_EQ(kDXT3Weights[8], 137u);
  EXPECT_EQ(kDXT3Weights[15], 256u);

  const struct {
    uint8 a0, a1;
    uint32 weights[8];
  } dxt5[] = {
      {255, 0, {256, 0, 219, 183, 146, 110, 73, 37}},
      {0, 255, {0, 256, 51, 102, 154, 205, 0, 256}},
      {0, 0, {0, 0, 0, 0, 0, 0, 0, 256}},
  };
  for (const auto& c : dxt5) {
    uint32 w[8];
    DXT5Weights(c.a0, c.a1, w);
    EXPECT_EQ(std::vector<uint32>(w, w + 8), std::vector<uint32>(c.weights, c.weights + 8))
        << int(c.a0) << "/" << int(c.a1);
  }
}

// The packed two-channel blend equals the per-channel formula for every
// weight, with the channel extremes and random pixels.
TEST(SkinBlockKernels, TwoChannelBlendEqualsThePerChannelFormula) {
  std::mt19937 random(11);
  std::vector<uint32> pixels = {0x00000000, 0xFFFFFFFF, 0xFF000000, 0x00FF00FF, 0xFF00FF00, 0x80808080, 0x01FE01FE};
  for (int i = 0; i < 300; ++i) pixels.push_back(random());
  for (uint32 w = 0; w <= 256; ++w)
    for (uint32 d : pixels)
      for (uint32 s : {pixels[0], pixels[1], pixels[5], pixels[(w * 7 + d) % pixels.size()]})
        ASSERT_EQ(BlendPixel(d, s, w), BlendPerChannel(d, s, w)) << std::hex << d << " " << s << std::dec << " " << w;
  EXPECT_EQ(BlendPixel(0x12345678, 0x9ABCDEF0, 256), 0x9ABCDEF0u);
  EXPECT_EQ(BlendPixel(0x12345678, 0x9ABCDEF0, 0), 0x12345678u);
}

TEST(SkinBlockKernels, DecodingAndTheFourColourConversion) {
  uint32 p[16];
  // Three-colour mode: index 2 is the half mix, index 3 transparent black.
  DecodeColourBlock(Colour(0x0000, 0xFFFF, 0xE4).data(), p, false);
  EXPECT_EQ(p[0], 0xFF000000u);
  EXPECT_EQ(p[1], 0xFFFFFFFFu);
  EXPECT_EQ(p[2], MixHalf(0xFF000000, 0xFFFFFFFF));
  EXPECT_EQ(p[3], 0u);
  // The colour part of DXT3/DXT5 always has four colours.
  DecodeColourBlock(Colour(0x0000, 0xFFFF, 0xE4).data(), p, true);
  EXPECT_EQ(p[2], MixThird(0xFFFFFFFF, 0xFF000000));
  EXPECT_EQ(p[3], MixThird(0xFF000000, 0xFFFFFFFF));

  uint8 out[8];
  // Colour 0 < colour 1, every pixel colour 0: exchanged, still colour 0.
  ToFourColour(Colour(0x1234, 0x8000, 0).data(), out);
  EXPECT_EQ(Bytes(out, out + 8), Colour(0x8000, 0x1234, 0x55555555));
  DecodeColourBlock(out, p, false);
  for (uint32 k = 0; k < 16; ++k) EXPECT_EQ(p[k], Expand565(0x1234)) << k;
  // Every index exchanged 0 with 1 and 2 with 3.
  ToFourColour(Colour(0x1000, 0x2000, 0x1B1B1B1B).data(), out);
  EXPECT_EQ(Bytes(out, out + 8), Colour(0x2000, 0x1000, 0x4E4E4E4E));
  ToFourColour(Colour(0x4444, 0x4444, 0x1B1B1B1B).data(), out);
  EXPECT_EQ(Bytes(out, out + 8), Colour(0x4444, 0x4444, 0));
  ToFourColour(Colour(0x9000, 0x1000, 0x1B1B1B1B).data(), out);
  EXPECT_EQ(Bytes(out, out + 8), Colour(0x9000, 0x1000, 0x1B1B1B1B));
}

// An 8 by 8 DXT1 base (four blocks) with DXT1 layers.
TEST(SkinBlockImage, DXT1LayersReplaceSkipOrOverlay) {
  const Bytes base = Concat({Colour(0xF800, 0x001F, 0), Colour(0x07E0, 0x0000, 0x55555555),
                             Colour(0x001F, 0x0000, 0), Colour(0xFFFF, 0x0000, 0xAAAAAAAA)});
  const Bytes opaque = Colour(0x8888, 0x1111, 0x12345678);
  const Bytes clear = Colour(0x1111, 0x8888, 0xFFFFFFFF);
  // Three-colour block: pixel 0 colour 0, the rest transparent.
  const Bytes partial = Colour(0x1111, 0x8888, 0xFFFFFFFC);
  const Bytes layer = Concat({opaque, clear, partial, clear});
  cKVSkinBlockImage image;
  image.InitFromLevel(Level(4, 8, 8, base));
  ASSERT_EQ(image.GetBlockCount(), 4u);
  const std::vector<uint32> before2 = Pixels(image, 2);
  image.BlendLevel(Level(4, 8, 8, layer));

  EXPECT_EQ(Bytes(image.GetCompressedBlock(0), image.GetCompressedBlock(0) + 8), opaque) << "copied byte for byte";
  EXPECT_FALSE(image.IsDecoded(0));
  EXPECT_FALSE(image.IsDecoded(1)) << "all indices 3: no change, still compressed";
  EXPECT_EQ(Bytes(image.GetCompressedBlock(1), image.GetCompressedBlock(1) + 8), Bytes(base.begin() + 8, base.begin() + 16));
  ASSERT_TRUE(image.IsDecoded(2));
  std::vector<uint32> expected = before2;
  expected[0] = Expand565(0x1111);
  EXPECT_EQ(Pixels(image, 2), expected);
  EXPECT_EQ(image.GetDecodedCount(), 1u);

  // An opaque block over a decoded one drops its pixels.
  image.BlendLevel(Level(4, 8, 8, Concat({clear, clear, opaque, clear})));
  EXPECT_FALSE(image.IsDecoded(2));
  EXPECT_EQ(image.GetDecodedCount(), 0u);

  // A layer of another block size, or with too little data, changes nothing.
  const Bytes saved(image.GetCompressedBlock(0), image.GetCompressedBlock(0) + 32);
  image.BlendLevel(Level(4, 4, 8, Repeat(opaque, 2)));
  image.BlendLevel(Level(4, 12, 8, Repeat(opaque, 6)));
  image.BlendLevel(Level(4, 8, 8, Repeat(opaque, 3)));
  EXPECT_EQ(Bytes(image.GetCompressedBlock(0), image.GetCompressedBlock(0) + 32), saved);
}

TEST(SkinBlockImage, DXT3AndDXT5LayersBlendByTheirAlphas) {
  const Bytes base = Repeat(Colour(0x8410, 0x0000, 0), 3);  // three blocks: 12 by 4
  const Bytes colour = Colour(0x001F, 0xF800, 0);            // colour 0 < colour 1: exchanged when taken
  uint8 four[8];
  ToFourColour(colour.data(), four);
  // DXT3: block 0 all 15, block 1 all 0, block 2 pixel 0 alpha 8 and the rest 15.
  Bytes alpha8(8, 0xFF);
  alpha8[0] = 0xF8;
  const Bytes dxt3 = Concat({Bytes(8, 0xFF), colour, Bytes(8, 0), colour, alpha8, colour});
  cKVSkinBlockImage image;
  image.InitFromLevel(Level(4, 12, 4, base));
  image.BlendLevel(Level(5, 12, 4, dxt3));
  EXPECT_EQ(Bytes(image.GetCompressedBlock(0), image.GetCompressedBlock(0) + 8), Bytes(four, four + 8));
  EXPECT_FALSE(image.IsDecoded(1));
  EXPECT_EQ(Bytes(image.GetCompressedBlock(1), image.GetCompressedBlock(1) + 8), Colour(0x8410, 0x0000, 0));
  ASSERT_TRUE(image.IsDecoded(2));
  const uint32 d = Expand565(0x8410), s = Expand565(0x001F);
  std::vector<uint32> p = Pixels(image, 2);
  EXPECT_EQ(p[0], BlendPerChannel(d, s, 137));
  EXPECT_EQ(p[1], s) << "alpha 15 gives the layer colour exactly";

  // DXT5: a0 = 255, a1 = 0 with all indices 0: weight 256 everywhere (taken);
  // a0 = 0, a1 = 255 with all indices 6: weight 0 (nothing); mixed indices blend.
  auto dxt5Block = [&](uint8 a0, uint8 a1, uint64 indexBits) {
    Bytes b = {a0, a1};
    for (int j = 0; j < 6; ++j) b.push_back(uint8(indexBits >> (8 * j)));
    return Concat({b, colour});
  };
  uint64 sixes = 0, mixed = 0;
  for (int k = 0; k < 16; ++k) {
    sixes |= uint64(6) << (3 * k);
    mixed |= uint64(k % 8) << (3 * k);
  }
  cKVSkinBlockImage five;
  five.InitFromLevel(Level(4, 12, 4, base));
  five.BlendLevel(Level(8, 12, 4, Concat({dxt5Block(255, 0, 0), dxt5Block(0, 255, sixes), dxt5Block(255, 0, mixed)})));
  EXPECT_EQ(Bytes(five.GetCompressedBlock(0), five.GetCompressedBlock(0) + 8), Bytes(four, four + 8));
  EXPECT_FALSE(five.IsDecoded(1));
  ASSERT_TRUE(five.IsDecoded(2));
  uint32 w[8];
  DXT5Weights(255, 0, w);
  p = Pixels(five, 2);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(p[k], BlendPerChannel(d, s, w[k % 8])) << k;
  EXPECT_EQ(five.GetDecodedCount(), 1u);
}

TEST(SkinBlockImage, ARGBLayersReplaceOrBlendByPixelAlpha) {
  cKVSkinBlockImage image;
  image.InitFromLevel(Level(1, 8, 4, Fill(8, 4, 0), 32));
  ASSERT_EQ(image.GetDecodedCount(), 2u);
  // Block 0: alpha 128 over 0; block 1: opaque.
  Bytes layer = Fill(8, 4, 0x80FF4020);
  for (uint32 y = 0; y < 4; ++y)
    for (uint32 x = 4; x < 8; ++x) {
      const uint32 opaque = 0xFF102030;
      std::memcpy(&layer[(y * 8 + x) * 4], &opaque, 4);
    }
  image.BlendLevel(Level(1, 8, 4, layer, 32));
  // floor((129 S + 128) / 256) per channel.
  const uint32 expected = (65u << 24) | (128u << 16) | (32u << 8) | 16u;
  for (uint32 v : Pixels(image, 0)) EXPECT_EQ(v, expected);
  for (uint32 v : Pixels(image, 1)) EXPECT_EQ(v, 0xFF102030u);

  // A fully transparent layer leaves a compressed base compressed; an opaque
  // one makes the block decoded without decoding.
  cKVSkinBlockImage compressed;
  compressed.InitFromLevel(Level(4, 8, 4, Repeat(Colour(0xF800, 0, 0), 2)));
  Bytes half = Fill(8, 4, 0x00FFFFFF);
  for (uint32 y = 0; y < 4; ++y)
    for (uint32 x = 4; x < 8; ++x) {
      const uint32 opaque = 0xFF00FF00;
      std::memcpy(&half[(y * 8 + x) * 4], &opaque, 4);
    }
  compressed.BlendLevel(Level(1, 8, 4, half, 32));
  EXPECT_FALSE(compressed.IsDecoded(0));
  EXPECT_TRUE(compressed.IsDecoded(1));
  EXPECT_EQ(compressed.GetDecodedCount(), 1u);
}

// Levels whose sides are no multiples of 4: pixels past the edge repeat the
// edge pixel; a level whose data are too short is not read.
TEST(SkinBlockImage, EdgeBlocksRepeatTheEdgePixelAndShortLevelsAreNotRead) {
  Bytes rgb(6 * 3 * 5, 0);  // 5 by 6, pitch 15 bytes
  for (uint32 y = 0; y < 6; ++y)
    for (uint32 x = 0; x < 5; ++x) {
      uint8* p = &rgb[y * 15 + x * 3];
      p[0] = uint8(x);       // blue
      p[1] = uint8(y);       // green
      p[2] = uint8(10 * x);  // red
    }
  cKVSkinBlockImage image;
  image.InitFromLevel(Level(2, 5, 6, rgb, 15));
  ASSERT_EQ(image.GetBlocksAcross(), 2u);
  ASSERT_EQ(image.GetBlocksDown(), 2u);
  const std::vector<uint32> corner = Pixels(image, 3);
  for (uint32 k = 0; k < 16; ++k) {
    const uint32 x = std::min(4 + k % 4, 4u), y = std::min(4 + k / 4, 5u);
    EXPECT_EQ(corner[k], 0xFF000000u | (10 * x) << 16 | y << 8 | x) << k;
  }

  const struct {
    const char* what;
    uint32 format;
    Bytes data;
    uint32 pitch;
  } shortLevels[] = {
      {"DXT1 one byte short", 4, Bytes(4 * 8 - 1, 0x77), 0},
      {"DXT5 one block short", 8, Bytes(3 * 16, 0x77), 0},
      {"ARGB one byte short", 1, Bytes(8 * 8 * 4 - 1, 0x77), 32},
      {"ARGB pitch below the row", 1, Bytes(8 * 8 * 4, 0x77), 16},
  };
  for (const auto& c : shortLevels) {
    cKVSkinBlockImage s;
    s.InitFromLevel(Level(c.format, 8, 8, c.data, c.pitch));
    EXPECT_EQ(s.GetBlockCount(), 4u) << c.what;
    EXPECT_EQ(s.GetDecodedCount(), 0u) << c.what;
    for (uint32 i = 0; i < 4; ++i) EXPECT_EQ(Pixels(s, i), std::vector<uint32>(16, 0xFF000000u)) << c.what;
  }
}

// Whole block images written back as DXT1: an untouched DXT1 base comes back
// byte for byte, DXT3/DXT5 bases as their four-colour colour parts, and
// decoded ARGB/RGB blocks as the image utility's encoder makes them.
// Seeded stacks of DXT1, DXT3, DXT5 and ARGB layers over a DXT1 base,
// compared after every layer with a plain per-pixel reference written from
// the formats' definitions: the base decoded, opaque layer blocks taking the
// layer's colours, three-colour DXT1 layers copying their non-transparent
// pixels, translucent pixels blended by their alpha's weight, transparent
// ones leaving the pixel. Each case favours the block-wide shortcuts
// (all opaque, all transparent) as well as mixed blocks.
TEST(SkinBlockImage, RandomLayerStacksMatchAPerPixelReference) {
  constexpr uint32 kW = 12, kH = 8, kAcross = kW / 4, kBlocks = (kW / 4) * (kH / 4);
  auto expand = [](uint32 c) {
    const uint32 r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
  };
  auto mix = [](uint32 x, uint32 y, uint32 wx, uint32 wy, bool half) {
    uint32 out = 0;
    for (int c = 0; c < 4; ++c) {
      const uint32 a = Channel(x, c), b = Channel(y, c);
      out |= (half ? (a + b + 1) / 2 : (wx * a + wy * b + 128) >> 8) << (8 * c);
    }
    return out;
  };
  // The 16 pixels of an 8-byte colour block.
  auto decode = [&](const uint8* b, bool fourColour) {
    const uint32 c0 = b[0] | (b[1] << 8), c1 = b[2] | (b[3] << 8);
    const uint32 idx = b[4] | (b[5] << 8) | (b[6] << 16) | (uint32(b[7]) << 24);
    const uint32 p0 = expand(c0), p1 = expand(c1);
    uint32 pal[4] = {p0, p1, 0, 0};
    if (fourColour || c0 > c1) {
      pal[2] = mix(p0, p1, 171, 85, false);
      pal[3] = mix(p0, p1, 85, 171, false);
    } else {
      pal[2] = mix(p0, p1, 0, 0, true);
    }
    std::vector<uint32> px(16);
    for (int k = 0; k < 16; ++k) px[k] = pal[(idx >> (2 * k)) & 3];
    return px;
  };
  auto weight = [](uint32 a) { return a + (a >> 7); };
  auto at = [&](uint32 block, int k) { return ((block / kAcross) * 4 + k / 4) * kW + (block % kAcross) * 4 + k % 4; };

  for (uint32 seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto colours = [&]() {
      // Equal colours now and then, either order otherwise.
      const uint16 a = uint16(random()), b = random() % 8 == 0 ? a : uint16(random());
      const uint32 idx = random() % 6 == 0 ? 0xFFFFFFFFu : random() % 6 == 0 ? 0u : uint32(random());
      return Colour(a, b, idx);
    };
    Bytes base;
    for (uint32 i = 0; i < kBlocks; ++i) base = Concat({base, colours()});
    cKVSkinBlockImage image;
    image.InitFromLevel(Level(4, kW, kH, base));
    std::vector<uint32> want(kW * kH);
    for (uint32 i = 0; i < kBlocks; ++i) {
      const std::vector<uint32> px = decode(&base[i * 8], false);
      for (int k = 0; k < 16; ++k) want[at(i, k)] = px[k];
    }
    std::string layers;
    for (int layer = 0; layer < 6; ++layer) {
      const uint32 format = std::array<uint32, 4>{1, 4, 5, 8}[random() % 4];
      layers += " " + std::to_string(format);
      Bytes data;
      if (format == 1) {
        const uint32 style = random() % 4;  // opaque, transparent, mixed, any
        data.resize(kW * kH * 4);
        for (uint32 i = 0; i < kW * kH; ++i) {
          uint32 v = random();
          if (style == 0) v |= 0xFF000000u;
          if (style == 1) v &= 0x00FFFFFFu;
          if (style == 2) v = (v & 0x00FFFFFF) | (std::array<uint32, 4>{0, 1, 128, 255}[random() % 4] << 24);
          std::memcpy(&data[i * 4], &v, 4);
        }
        image.BlendLevel(Level(1, kW, kH, data, kW * 4));
        for (uint32 i = 0; i < kBlocks; ++i) {
          uint32 all = 0xFFFFFFFFu, any = 0;
          for (int k = 0; k < 16; ++k) {
            uint32 v;
            std::memcpy(&v, &data[at(i, k) * 4], 4);
            all &= v >> 24 == 255 ? 0xFFFFFFFFu : 0;
            any |= v >> 24;
          }
          for (int k = 0; k < 16; ++k) {
            uint32 v;
            std::memcpy(&v, &data[at(i, k) * 4], 4);
            uint32& d = want[at(i, k)];
            if (all) d = v;
            else if (any) d = BlendPerChannel(d, v, weight(v >> 24));
          }
        }
      } else {
        for (uint32 i = 0; i < kBlocks; ++i) {
          if (format == 4) {
            data = Concat({data, colours()});
            continue;
          }
          Bytes alpha(8);
          const uint32 style = random() % 4;  // opaque, transparent, mixed, any
          for (uint8& a : alpha) a = uint8(random());
          if (format == 5 && style < 2) alpha.assign(8, style == 0 ? 0xFF : 0);
          if (format == 8 && style < 2) {
            // One endpoint of 255 or 0 and every index on it.
            alpha[0] = style == 0 ? 255 : 0, alpha[1] = uint8(random() % 255);
            if (style == 1) alpha[1] = uint8(1 + random() % 254);
            for (int j = 2; j < 8; ++j) alpha[j] = 0;
          }
          data = Concat({data, alpha, colours()});
        }
        image.BlendLevel(Level(format, kW, kH, data));
        for (uint32 i = 0; i < kBlocks; ++i) {
          const uint8* b = &data[i * (format == 4 ? 8 : 16)];
          if (format == 4) {
            const uint32 c0 = b[0] | (b[1] << 8), c1 = b[2] | (b[3] << 8);
            const std::vector<uint32> px = decode(b, false);
            for (int k = 0; k < 16; ++k)
              if (c0 > c1 || px[k] != 0) want[at(i, k)] = px[k];
            continue;
          }
          uint32 w[16];
          if (format == 5) {
            for (int k = 0; k < 16; ++k) w[k] = kDXT3Weights[(b[k / 2] >> (4 * (k % 2))) & 15];
          } else {
            const uint32 e0 = b[0] * 65793u + 32768u, e1 = b[1] * 65793u + 32768u;
            uint32 table[8] = {e0 >> 16, e1 >> 16};
            if (b[1] >= b[0]) {
              for (uint32 k = 1; k <= 4; ++k) table[1 + k] = (e0 + k * ((e1 - e0) / 5)) >> 16;
              table[6] = 0, table[7] = 256;
            } else {
              for (uint32 k = 1; k <= 6; ++k) table[1 + k] = (e0 - k * ((e0 - e1) / 7)) >> 16;
            }
            uint64 bits = 0;
            for (int j = 7; j >= 2; --j) bits = (bits << 8) | b[j];
            for (int k = 0; k < 16; ++k) w[k] = table[(bits >> (3 * k)) & 7];
          }
          const std::vector<uint32> px = decode(b + 8, true);
          for (int k = 0; k < 16; ++k) {
            uint32& d = want[at(i, k)];
            // A whole block of weight 256 takes the layer's colours as they
            // are; any other weight blends.
            d = BlendPerChannel(d, px[k], w[k]);
          }
        }
      }
      for (uint32 i = 0; i < kBlocks; ++i) {
        const std::vector<uint32> got = Pixels(image, i);
        for (int k = 0; k < 16; ++k)
          ASSERT_EQ(got[k], want[at(i, k)]) << "block " << i << " pixel " << k << " layers" << layers;
      }
    }
  }
}

// Bases of every format the block image reads (ARGB, RGB, DXT1, DXT3, DXT5)
// at sizes that are no multiple of 4, under seeded ARGB, DXT1, DXT3 and
// DXT5 layers of the same size, against a plain reference that pads the
// pixel formats by their edge pixels and decodes the block formats itself.
TEST(SkinBlockImage, OddSizedBasesOfEveryFormatMatchAPlainReference) {
  auto expand = [](uint32 c) {
    const uint32 r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
  };
  auto decode = [&](const uint8* b, bool fourColour, uint32 px[16]) {
    const uint32 c0 = b[0] | (b[1] << 8), c1 = b[2] | (b[3] << 8);
    const uint32 idx = b[4] | (b[5] << 8) | (b[6] << 16) | (uint32(b[7]) << 24);
    uint32 pal[4] = {expand(c0), expand(c1), 0, 0};
    for (int c = 0; c < 4; ++c) {
      const uint32 x = Channel(pal[0], c), y = Channel(pal[1], c);
      if (fourColour || c0 > c1) {
        pal[2] |= ((171 * x + 85 * y + 128) >> 8) << (8 * c);
        pal[3] |= ((85 * x + 171 * y + 128) >> 8) << (8 * c);
      } else {
        pal[2] |= ((x + y + 1) / 2) << (8 * c);
      }
    }
    for (int k = 0; k < 16; ++k) px[k] = pal[(idx >> (2 * k)) & 3];
  };
  const struct {
    uint32 w, h;
  } sizes[] = {{1, 1}, {2, 3}, {5, 7}, {9, 4}};
  uint32 seed = 100;
  for (const auto& size : sizes)
    for (uint32 baseFormat : {1u, 2u, 4u, 5u, 8u}) {
      SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + " base " + std::to_string(baseFormat));
      std::mt19937 random(++seed);
      const uint32 across = (size.w + 3) / 4, down = (size.h + 3) / 4, pw = 4 * across, ph = 4 * down;
      std::vector<uint32> want(pw * ph);
      auto blockData = [&](uint32 format) {
        Bytes data;
        for (uint32 i = 0; i < across * down; ++i) {
          if (format != 4) {
            Bytes alpha(8);
            for (uint8& a : alpha) a = uint8(random());
            if (random() % 4 == 0) alpha.assign(8, random() % 2 ? 0xFF : 0);
            data = Concat({data, alpha});
          }
          data = Concat({data, Colour(uint16(random()), uint16(random()), uint32(random()))});
        }
        return data;
      };
      // The padded place of pixel k of block i.
      auto at = [&](uint32 i, uint32 k) { return ((i / across) * 4 + k / 4) * pw + (i % across) * 4 + k % 4; };
      cKVSkinBlockImage image;
      if (baseFormat <= 2) {
        const uint32 bpp = baseFormat == 1 ? 4 : 3, pitch = size.w * bpp + 3;  // rows padded past the pixels
        Bytes data(size_t(pitch) * size.h);
        for (uint8& b : data) b = uint8(random());
        image.InitFromLevel(Level(baseFormat, size.w, size.h, data, pitch));
        for (uint32 y = 0; y < ph; ++y)
          for (uint32 x = 0; x < pw; ++x) {
            const uint8* p = &data[std::min(y, size.h - 1) * pitch + std::min(x, size.w - 1) * bpp];
            want[y * pw + x] = (bpp == 4 ? uint32(p[3]) << 24 : 0xFF000000u) | p[2] << 16 | p[1] << 8 | p[0];
          }
      } else {
        const Bytes data = blockData(baseFormat);
        image.InitFromLevel(Level(baseFormat, size.w, size.h, data));
        const uint32 stride = baseFormat == 4 ? 8 : 16;
        for (uint32 i = 0; i < across * down; ++i) {
          uint32 px[16];
          // DXT3 and DXT5 bases keep their colours, drop their alphas.
          decode(&data[i * stride + stride - 8], baseFormat != 4, px);
          for (uint32 k = 0; k < 16; ++k) want[at(i, k)] = px[k];
        }
      }
      for (int layer = 0; layer < 4; ++layer) {
        const uint32 format = std::array<uint32, 4>{1, 4, 5, 8}[random() % 4];
        SCOPED_TRACE("layer " + std::to_string(layer) + " format " + std::to_string(format));
        if (format == 1) {
          Bytes data(size_t(size.w) * size.h * 4);
          for (size_t i = 0; i < data.size(); i += 4) {
            const uint32 v = uint32(random()) & 0x00FFFFFFu, a = std::array<uint32, 4>{0, 255, 77, 200}[random() % 4];
            const uint32 p = v | a << 24;
            std::memcpy(&data[i], &p, 4);
          }
          image.BlendLevel(Level(1, size.w, size.h, data, size.w * 4));
          for (uint32 i = 0; i < across * down; ++i) {
            uint32 src[16], all = 0xFF, any = 0;
            for (uint32 k = 0; k < 16; ++k) {
              const uint32 x = std::min((i % across) * 4 + k % 4, size.w - 1);
              const uint32 y = std::min((i / across) * 4 + k / 4, size.h - 1);
              std::memcpy(&src[k], &data[(y * size.w + x) * 4], 4);
              all &= src[k] >> 24;
              any |= src[k] >> 24;
            }
            for (uint32 k = 0; k < 16; ++k) {
              uint32& d = want[at(i, k)];
              if (all == 0xFF) d = src[k];
              else if (any) d = BlendPerChannel(d, src[k], (src[k] >> 24) + (src[k] >> 31));
            }
          }
        } else {
          const Bytes data = blockData(format);
          image.BlendLevel(Level(format, size.w, size.h, data));
          for (uint32 i = 0; i < across * down; ++i) {
            uint32 px[16], w[16];
            if (format == 4) {
              const uint8* b = &data[i * 8];
              decode(b, false, px);
              const bool opaque = (b[0] | (b[1] << 8)) > (b[2] | (b[3] << 8));
              for (uint32 k = 0; k < 16; ++k)
                if (opaque || px[k]) want[at(i, k)] = px[k];
              continue;
            }
            const uint8* b = &data[i * 16];
            decode(b + 8, true, px);
            for (uint32 k = 0; k < 16; ++k) {
              if (format == 5) {
                const uint32 a = ((b[k / 2] >> (4 * (k % 2))) & 15) * 17;
                w[k] = a + (a >> 7);
              } else {
                // The DXT5 alpha of pixel k as the weight of its 16.16 value.
                uint64 bits = 0;
                for (int j = 7; j >= 2; --j) bits = (bits << 8) | b[j];
                const uint32 idx = (bits >> (3 * k)) & 7;
                const uint32 e0 = b[0] * 65793u + 32768u, e1 = b[1] * 65793u + 32768u;
                if (idx < 2) w[k] = (idx ? e1 : e0) >> 16;
                else if (b[1] >= b[0]) w[k] = idx == 6 ? 0 : idx == 7 ? 256 : (e0 + (idx - 1) * ((e1 - e0) / 5)) >> 16;
                else w[k] = (e0 - (idx - 1) * ((e0 - e1) / 7)) >> 16;
              }
              want[at(i, k)] = BlendPerChannel(want[at(i, k)], px[k], w[k]);
            }
          }
        }
        for (uint32 i = 0; i < across * down; ++i) {
          const std::vector<uint32> got = Pixels(image, i);
          for (uint32 k = 0; k < 16; ++k) ASSERT_EQ(got[k], want[at(i, k)]) << "block " << i << " pixel " << k;
        }
      }
      Bytes out(8 * across * down);
      EXPECT_TRUE(image.WriteTo(out.data(), out.size()));
      EXPECT_EQ(image.GetDecodedCount(), 0u);
    }
}

TEST(SkinBlockImage, WrittenLevelsMatchByteForByte) {
  const Bytes dxt1 = Concat({Colour(0xF800, 0x001F, 0x12345678), Colour(0x0000, 0xFFFF, 0xFFFFFFFF),
                             Colour(0x07E0, 0x07E0, 0x0), Colour(0x1234, 0x4321, 0xE4E4E4E4)});
  cKVSkinBlockImage a;
  a.InitFromLevel(Level(4, 8, 8, dxt1));
  Bytes out(32, 0);
  ASSERT_TRUE(a.WriteTo(out.data(), out.size()));
  EXPECT_EQ(out, dxt1);

  for (uint32 format : {5u, 8u}) {
    Bytes level, expected;
    for (uint32 i = 0; i < 4; ++i) {
      const Bytes c = Colour(uint16(0x1000 * i), uint16(0x3000 - 0x800 * i), 0x1B2E3F40u * (i + 1));
      level = Concat({level, Bytes(8, uint8(0x11 * i)), c});
      uint8 f[8];
      ToFourColour(c.data(), f);
      expected = Concat({expected, Bytes(f, f + 8)});
    }
    cKVSkinBlockImage b;
    b.InitFromLevel(Level(format, 8, 8, level));
    ASSERT_TRUE(b.WriteTo(out.data(), out.size()));
    EXPECT_EQ(out, expected) << format;
  }

  // ARGB and RGB: compared with the same encoder run over the whole image,
  // seen as pixels without alpha. The ARGB pixels carry any alpha (the
  // written colours must not depend on it), and a block row of 20 blocks is
  // one run longer than the encoder takes at a time.
  constexpr uint32 kWide = 80, kHigh = 8, kBlocks = (kWide / 4) * (kHigh / 4);
  Bytes argb(kWide * kHigh * 4), rgb(kWide * kHigh * 3);
  std::mt19937 random(3);
  for (uint32 i = 0; i < kWide * kHigh; ++i) {
    const uint32 v = random();
    std::memcpy(&argb[i * 4], &v, 4);
    std::memcpy(&rgb[i * 3], &v, 3);
  }
  Bytes reference(kBlocks * 8, 0), written(kBlocks * 8, 0);
  cJQGraphic4PixelFormatTable* table = JQGetPixelFormatTable();
  cJQGraphic4MemorySurface source(argb.data(), table->FindRGB(32, 0, 8, 8, 8), kWide, kHigh, kWide * 4);
  cJQGraphic4MemorySurface target(reference.data(), table->FindDXT(1), kWide, kHigh, kWide * 2);
  ASSERT_TRUE(GetImageUtility()->LoadSurfaceRect(&source, nullptr, &target, nullptr, nullptr));
  for (const auto& [format, data, pitch] : {std::tuple{1u, argb, kWide * 4}, std::tuple{2u, rgb, kWide * 3}}) {
    cKVSkinBlockImage c;
    c.InitFromLevel(Level(format, kWide, kHigh, data, pitch));
    EXPECT_EQ(c.GetDecodedCount(), kBlocks);
    ASSERT_TRUE(c.WriteTo(written.data(), written.size()));
    EXPECT_EQ(c.GetDecodedCount(), 0u);
    EXPECT_EQ(written, reference) << format;
  }
}

}  // namespace
