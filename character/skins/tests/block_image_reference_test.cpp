// The skin block image against a reference written apart from it, in double
// precision, from the pixel rules of the block image and the public
// definitions of the DXT1, DXT3 and DXT5 blocks: the kernels over all their
// inputs, and seeded block images of every level format and of every size
// from 1 to 17 pixels in each direction under stacks of 0 to 6 layers,
// compared pixel for pixel (and byte for byte where blocks are only moved)
// after every step, then written out as DXT1 and judged against the
// encoder's own bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "character/skins/KVSkinBlockImage.h"
#include "image/shape/ImbrixBlockCodec.h"

namespace skinpixelref {

using Bytes = std::vector<uint8>;
using Pixel = std::array<double, 4>;  // alpha, red, green, blue

double Ch(uint32 argb, int c) { return double((argb >> (24 - 8 * c)) & 0xFF); }
uint32 Pack(const Pixel& p) {
  uint32 out = 0;
  for (int c = 0; c < 4; ++c) {
    EXPECT_TRUE(p[c] >= 0 && p[c] <= 255 && p[c] == std::floor(p[c])) << p[c];
    out |= uint32(p[c]) << (24 - 8 * c);
  }
  return out;
}

// 5-6-5 to 8 bits by repeating the top bits in the low ones (a 5-bit v is
// 8 v + floor(v / 4), a 6-bit one 4 v + floor(v / 16)), within one step of
// the exact v * 255 / 31 (or / 63).
uint32 RefExpand(uint32 c565) {
  const double r5 = (c565 >> 11) & 31, g6 = (c565 >> 5) & 63, b5 = c565 & 31;
  const double r = 8 * r5 + std::floor(r5 / 4), g = 4 * g6 + std::floor(g6 / 16), b = 8 * b5 + std::floor(b5 / 4);
  EXPECT_LE(std::fabs(r - r5 * 255 / 31), 1.0);
  EXPECT_LE(std::fabs(g - g6 * 255 / 63), 1.0);
  EXPECT_LE(std::fabs(b - b5 * 255 / 31), 1.0);
  return Pack({255, r, g, b});
}

// Per channel: floor((wx x + wy y + 128) / 256).
uint32 RefMix(uint32 x, uint32 y, double wx, double wy) {
  Pixel p;
  for (int c = 0; c < 4; ++c) p[c] = std::floor((wx * Ch(x, c) + wy * Ch(y, c) + 128) / 256);
  return Pack(p);
}
uint32 RefHalf(uint32 x, uint32 y) {
  Pixel p;
  for (int c = 0; c < 4; ++c) p[c] = std::ceil((Ch(x, c) + Ch(y, c)) / 2);
  return Pack(p);
}
// D + floor((w (S - D) + 128) / 256).
uint32 RefBlend(uint32 d, uint32 s, double w) {
  Pixel p;
  for (int c = 0; c < 4; ++c) p[c] = Ch(d, c) + std::floor((w * (Ch(s, c) - Ch(d, c)) + 128) / 256);
  return Pack(p);
}
double RefWeight(double a) { return a < 128 ? a : a + 1; }

uint32 Read16(const uint8* p) { return p[0] | (uint32(p[1]) << 8); }
uint32 Read32(const uint8* p) { return Read16(p) | (Read16(p + 2) << 16); }

// An 8-byte colour block decoded: four colours when colour 0 > colour 1 or
// when forced (the colour part of DXT3/DXT5), else three and transparent black.
std::array<uint32, 16> RefDecode(const uint8* b, bool fourColour) {
  const uint32 c0 = Read16(b), c1 = Read16(b + 2), idx = Read32(b + 4);
  const uint32 p0 = RefExpand(c0), p1 = RefExpand(c1);
  uint32 pal[4] = {p0, p1, 0, 0};
  if (fourColour || c0 > c1) {
    pal[2] = RefMix(p0, p1, 171, 85);
    pal[3] = RefMix(p0, p1, 85, 171);
  } else {
    pal[2] = RefHalf(p0, p1);
  }
  std::array<uint32, 16> out;
  for (int k = 0; k < 16; ++k) out[k] = pal[(idx >> (2 * k)) & 3];
  return out;
}

// The eight DXT5 weights: the endpoints in 16.16 and the steps between them.
std::array<double, 8> RefDXT5(double a0, double a1) {
  const double e0 = a0 * 65793 + 32768, e1 = a1 * 65793 + 32768;
  std::array<double, 8> t{std::floor(e0 / 65536), std::floor(e1 / 65536)};
  if (a1 >= a0) {
    const double step = std::floor((e1 - e0) / 5);
    for (int k = 1; k <= 4; ++k) t[1 + k] = std::floor((e0 + k * step) / 65536);
    t[6] = 0;
    t[7] = 256;
  } else {
    const double step = std::floor((e0 - e1) / 7);
    for (int k = 1; k <= 6; ++k) t[1 + k] = std::floor((e0 - k * step) / 65536);
  }
  return t;
}

// The colour part of a DXT3/DXT5 block as the DXT1 block that decodes to the
// same pixels in four-colour mode.
std::array<uint8, 8> RefFourColour(const uint8* b) {
  std::array<uint8, 8> out;
  std::copy(b, b + 8, out.begin());
  const uint32 c0 = Read16(b), c1 = Read16(b + 2);
  if (c0 > c1) return out;
  std::copy(b + 2, b + 4, out.begin());
  std::copy(b, b + 2, out.begin() + 2);
  uint32 idx = 0;
  if (c0 != c1)
    for (int k = 0; k < 16; ++k) idx |= (((Read32(b + 4) >> (2 * k)) & 3) ^ 1) << (2 * k);
  for (int j = 0; j < 4; ++j) out[4 + j] = uint8(idx >> (8 * j));
  return out;
}

// Every kernel over all its inputs (the blend over every destination,
// source and weight of one channel, four channels at a time).
TEST(SkinBlockReference, KernelsMatchTheDoubleReferenceOverAllInputs) {
  using namespace kvskinblock;
  for (uint32 c = 0; c < 65536; ++c) ASSERT_EQ(Expand565(uint16(c)), RefExpand(c)) << std::hex << c;
  for (uint32 x = 0; x < 256; ++x)
    for (uint32 y = 0; y < 256; ++y) {
      // The four channels carry x and y in rotated places.
      const uint32 px = x | (y << 8) | (((x + 1) & 255) << 16) | (((y * 7) & 255) << 24);
      const uint32 py = y | (x << 8) | (((y + 3) & 255) << 16) | (((x * 5) & 255) << 24);
      ASSERT_EQ(MixThird(px, py), RefMix(px, py, 85, 171)) << x << " " << y;
      ASSERT_EQ(MixHalf(px, py), RefHalf(px, py)) << x << " " << y;
    }
  for (uint32 w = 0; w <= 256; ++w)
    for (uint32 d = 0; d < 256; ++d)
      for (uint32 s = 0; s < 256; s += 4) {
        const uint32 dp = d * 0x01010101u, sp = s | ((s + 1) << 8) | ((s + 2) << 16) | ((s + 3) << 24);
        ASSERT_EQ(BlendPixel(dp, sp, w), RefBlend(dp, sp, w)) << d << " " << s << " " << w;
      }
  for (uint32 a = 0; a < 256; ++a) ASSERT_EQ(double(AlphaWeight(a)), RefWeight(a)) << a;
  for (uint32 n = 0; n < 16; ++n) ASSERT_EQ(double(kDXT3Weights[n]), RefWeight(17.0 * n)) << n;
  for (uint32 a0 = 0; a0 < 256; ++a0)
    for (uint32 a1 = 0; a1 < 256; ++a1) {
      uint32 got[8];
      DXT5Weights(uint8(a0), uint8(a1), got);
      const std::array<double, 8> want = RefDXT5(a0, a1);
      for (int k = 0; k < 8; ++k) {
        ASSERT_EQ(double(got[k]), want[k]) << a0 << " " << a1 << " entry " << k;
        // Against the format's own alphas, as a weight of 0 to 256: one step.
        const double alpha = k == 0   ? a0
                             : k == 1 ? a1
                             : a0 > a1 ? ((8 - k) * double(a0) + (k - 1) * double(a1)) / 7
                             : k == 6  ? 0
                             : k == 7  ? 255
                                       : ((6 - k) * double(a0) + (k - 1) * double(a1)) / 5;
        ASSERT_LE(std::fabs(got[k] - alpha * 256 / 255), 1.0) << a0 << " " << a1 << " entry " << k;
      }
    }
  std::mt19937 random(5);
  for (int i = 0; i < 40000; ++i) {
    uint8 b[8];
    for (uint8& v : b) v = uint8(random());
    if (i % 5 == 0) std::copy(b, b + 2, b + 2);  // equal colours
    const std::array<uint32, 16> want = RefDecode(b, true), three = RefDecode(b, false);
    uint32 got[16];
    DecodeColourBlock(b, got, true);
    ASSERT_EQ(std::vector<uint32>(got, got + 16), std::vector<uint32>(want.begin(), want.end()));
    DecodeColourBlock(b, got, false);
    ASSERT_EQ(std::vector<uint32>(got, got + 16), std::vector<uint32>(three.begin(), three.end()));
    uint8 four[8];
    ToFourColour(b, four);
    const std::array<uint8, 8> ref = RefFourColour(b);
    ASSERT_EQ(Bytes(four, four + 8), Bytes(ref.begin(), ref.end()));
    // The converted block decodes as DXT1 to the colour part's pixels.
    ASSERT_EQ(RefDecode(four, false), want);
  }
}

// ------------------------------------------------------------------ the block image model

struct Level {
  uint32 format = 0, width = 0, height = 0, pitch = 0;
  Bytes data;
  sKVSkinLevel View() const {
    sKVSkinLevel l;
    l.format = format;
    l.width = width;
    l.height = height;
    l.pitch = pitch;
    l.data = data.data();
    l.size = data.size();
    return l;
  }
};

// The block image as the rules state it, one block at a time.
struct Model {
  struct Block {
    bool decoded = false;
    std::array<uint8, 8> compressed{};
    std::array<uint32, 16> pixels{};
  };
  uint32 across = 0, down = 0, decodedCount = 0;
  std::vector<Block> blocks;

  // The pixel (x, y) of a 32/24-bit level, places past the edge taking the
  // nearest edge pixel.
  static uint32 Sample(const Level& l, uint32 x, uint32 y) {
    x = std::min(x, l.width - 1);
    y = std::min(y, l.height - 1);
    const uint32 bpp = l.format == 1 ? 4 : 3;
    const uint8* p = &l.data[size_t(y) * l.pitch + size_t(x) * bpp];
    const uint32 a = bpp == 4 ? p[3] : 255;
    return Pack({double(a), double(p[2]), double(p[1]), double(p[0])});
  }
  std::array<uint32, 16> LevelBlock(const Level& l, uint32 i) const {
    std::array<uint32, 16> out;
    for (uint32 k = 0; k < 16; ++k) out[k] = Sample(l, (i % across) * 4 + k % 4, (i / across) * 4 + k / 4);
    return out;
  }
  void Decode(Block& b) {
    if (b.decoded) return;
    b.pixels = RefDecode(b.compressed.data(), false);
    b.decoded = true;
    ++decodedCount;
  }
  void Take(Block& b, const uint8* colour) {
    std::copy(colour, colour + 8, b.compressed.begin());
    if (b.decoded) --decodedCount;
    b.decoded = false;
  }

  void Init(const Level& l) {
    across = (l.width + 3) / 4;
    down = (l.height + 3) / 4;
    blocks.assign(size_t(across) * down, Block{});
    decodedCount = 0;
    for (uint32 i = 0; i < blocks.size(); ++i) {
      Block& b = blocks[i];
      if (l.format == 1 || l.format == 2) {
        b.decoded = true;
        ++decodedCount;
        b.pixels = LevelBlock(l, i);
      } else if (l.format == 4) {
        std::copy(&l.data[i * 8], &l.data[i * 8] + 8, b.compressed.begin());
      } else if (l.format == 5 || l.format == 8) {
        b.compressed = RefFourColour(&l.data[i * 16 + 8]);
      }
    }
  }

  void Blend(const Level& l) {
    if ((l.width + 3) / 4 != across || (l.height + 3) / 4 != down) return;
    for (uint32 i = 0; i < blocks.size(); ++i) {
      Block& b = blocks[i];
      if (l.format == 4) {
        const uint8* layer = &l.data[i * 8];
        if (Read16(layer) > Read16(layer + 2)) {
          Take(b, layer);
          continue;
        }
        if (Read32(layer + 4) == 0xFFFFFFFFu) continue;
        Decode(b);
        const std::array<uint32, 16> px = RefDecode(layer, false);
        for (int k = 0; k < 16; ++k)
          if (px[k] != 0) b.pixels[k] = px[k];
      } else if (l.format == 5 || l.format == 8) {
        const uint8* layer = &l.data[i * 16];
        std::array<double, 16> w;
        for (int k = 0; k < 16; ++k) {
          if (l.format == 5) {
            w[k] = RefWeight(17.0 * ((layer[k / 2] >> (4 * (k % 2))) & 15));
          } else {
            // Pixel k's 3-bit index: bits 3k to 3k + 2 of bytes 2 to 7.
            const uint32 bit = 16 + 3 * k;
            uint32 index = 0;
            for (uint32 j = 0; j < 3; ++j) index |= ((layer[(bit + j) / 8] >> ((bit + j) % 8)) & 1) << j;
            w[k] = RefDXT5(layer[0], layer[1])[index];
          }
        }
        const bool all = std::all_of(w.begin(), w.end(), [](double v) { return v == 256; });
        const bool none = std::all_of(w.begin(), w.end(), [](double v) { return v == 0; });
        if (all) {
          Take(b, RefFourColour(layer + 8).data());
          continue;
        }
        if (none) continue;
        Decode(b);
        const std::array<uint32, 16> px = RefDecode(layer + 8, true);
        for (int k = 0; k < 16; ++k) b.pixels[k] = RefBlend(b.pixels[k], px[k], w[k]);
      } else if (l.format == 1) {
        const std::array<uint32, 16> px = LevelBlock(l, i);
        bool all = true, any = false;
        for (uint32 v : px) {
          all = all && (v >> 24) == 255;
          any = any || (v >> 24) != 0;
        }
        if (all) {
          if (!b.decoded) ++decodedCount;
          b.decoded = true;
          b.pixels = px;
        } else if (any) {
          Decode(b);
          for (int k = 0; k < 16; ++k) b.pixels[k] = RefBlend(b.pixels[k], px[k], RefWeight(px[k] >> 24));
        }
      }
    }
  }
};

// A seeded level of the format. Pixel levels have rows padded by a few
// bytes and end right after the last pixel; block levels hold a mix of
// opaque, transparent, translucent and degenerate blocks.
Level MakeLevel(std::mt19937& random, uint32 format, uint32 w, uint32 h) {
  Level l{format, w, h, 0, {}};
  const uint32 blocks = ((w + 3) / 4) * ((h + 3) / 4);
  auto colour = [&](Bytes& out) {
    uint16 c0 = uint16(random()), c1 = uint16(random());
    switch (random() % 5) {
      case 0: c1 = c0; break;
      case 1: if (c0 < c1) std::swap(c0, c1); break;
      case 2: if (c0 > c1) std::swap(c0, c1); break;
      default: break;
    }
    uint32 idx = random();
    if (random() % 6 == 0) idx = random() % 2 ? 0xFFFFFFFFu : 0u;
    for (uint32 v : {uint32(c0), uint32(c0) >> 8, uint32(c1), uint32(c1) >> 8}) out.push_back(uint8(v));
    for (int j = 0; j < 4; ++j) out.push_back(uint8(idx >> (8 * j)));
  };
  if (format == 1 || format == 2) {
    const uint32 bpp = format == 1 ? 4 : 3;
    l.pitch = w * bpp + random() % 5;
    l.data.resize(size_t(l.pitch) * (h - 1) + size_t(w) * bpp);
    for (uint8& b : l.data) b = uint8(random());
    if (format == 1) {
      // Alphas by the block: all opaque, all clear, from a few values, any.
      for (uint32 y = 0; y < h; ++y)
        for (uint32 x = 0; x < w; ++x) {
          const uint32 style = ((x / 4) * 7 + (y / 4) * 3 + 11 * (w + h)) % 4;
          uint8& a = l.data[size_t(y) * l.pitch + 4 * x + 3];
          if (style == 0) {
            a = 255;
          } else if (style == 1) {
            a = 0;
          } else if (style == 2) {
            a = std::array<uint8, 5>{0, 1, 127, 128, 255}[random() % 5];
          }
        }
    }
    return l;
  }
  for (uint32 i = 0; i < blocks; ++i) {
    if (format == 5) {
      const uint32 style = random() % 4;
      for (int j = 0; j < 8; ++j) l.data.push_back(style == 0 ? 0xFF : style == 1 ? 0 : uint8(random()));
      if (style == 3) l.data[l.data.size() - 1 - random() % 8] = 0x8F;  // alphas 8 and 15 side by side
    } else if (format == 8) {
      const uint32 style = random() % 5;
      uint8 a0 = uint8(random()), a1 = uint8(random());
      uint64 bits = 0;
      for (int k = 0; k < 16; ++k) bits |= uint64(random() % 8) << (3 * k);
      if (style == 0) a0 = 255, bits = 0;                            // every weight 256
      if (style == 1) a0 = 0, a1 = uint8(random()), bits = 0;        // every weight 0
      if (style == 2) {                                               // six-entry form: 0 and 256
        if (a0 > a1) std::swap(a0, a1);
        for (int k = 0; k < 16; ++k) bits = (bits & ~(uint64(7) << (3 * k))) | (uint64(6 + k % 2) << (3 * k));
      }
      l.data.push_back(a0);
      l.data.push_back(a1);
      for (int j = 0; j < 6; ++j) l.data.push_back(uint8(bits >> (8 * j)));
    }
    if (format == 4 || format == 5 || format == 8) colour(l.data);
    else for (int j = 0; j < 8; ++j) l.data.push_back(uint8(random()));
  }
  return l;
}

// The block image and the model agree on every block: flags, pixels of the
// decoded blocks, bytes of the others, and the decoded count.
void ExpectSame(const cKVSkinBlockImage& image, const Model& model, const std::string& what) {
  ASSERT_EQ(image.GetBlocksAcross(), model.across) << what;
  ASSERT_EQ(image.GetBlocksDown(), model.down) << what;
  ASSERT_EQ(image.GetBlockCount(), model.blocks.size()) << what;
  ASSERT_EQ(image.GetDecodedCount(), model.decodedCount) << what;
  for (uint32 i = 0; i < model.blocks.size(); ++i) {
    const Model::Block& b = model.blocks[i];
    ASSERT_EQ(image.IsDecoded(i), b.decoded) << what << " block " << i;
    uint32 px[16];
    image.GetBlockPixels(i, px);
    const std::array<uint32, 16> want = b.decoded ? b.pixels : RefDecode(b.compressed.data(), false);
    for (int k = 0; k < 16; ++k)
      ASSERT_EQ(px[k], want[k]) << what << " block " << i << " pixel " << k << std::hex << " got " << px[k]
                                << " want " << want[k];
    if (!b.decoded) {
      ASSERT_EQ(Bytes(image.GetCompressedBlock(i), image.GetCompressedBlock(i) + 8),
                Bytes(b.compressed.begin(), b.compressed.end()))
          << what << " block " << i;
    }
  }
}

// The 5-6-5 colour the fast encoder takes a pixel for: each channel's top bits.
uint32 Truncated565(uint32 argb) {
  return (((argb >> 19) & 31) << 11) | (((argb >> 10) & 63) << 5) | ((argb >> 3) & 31);
}

// The fast encoder's end colours are two of the block's own colours (as
// 5-6-5): true when the block's are.
bool EndColoursOfTheBlock(const std::array<uint32, 16>& px, const uint8* block) {
  auto has = [&](uint32 c) {
    return std::any_of(px.begin(), px.end(), [&](uint32 v) { return Truncated565(v) == c; });
  };
  return has(Read16(block)) && has(Read16(block + 2));
}

// Every size from 1 by 1 to 17 by 17, each base format the block image reads
// and one it does not, under 0 to 6 seeded layers of the four layer formats,
// of formats that are not blended and of another block size.
TEST(SkinBlockReference, SeededImagesOfEverySizeAndFormatMatchTheModel) {
  uint32 reencoded = 0, moved = 0;
  for (uint32 w = 1; w <= 17; ++w)
    for (uint32 h = 1; h <= 17; ++h)
      for (uint32 baseFormat : {1u, 2u, 4u, 5u, 8u, 3u}) {
        std::mt19937 random(w * 1000 + h * 10 + baseFormat);
        std::string what = std::to_string(w) + "x" + std::to_string(h) + " base " + std::to_string(baseFormat);
        const Level base = MakeLevel(random, baseFormat, w, h);
        cKVSkinBlockImage image;
        Model model;
        image.InitFromLevel(base.View());
        model.Init(base);
        ExpectSame(image, model, what);
        if (HasFatalFailure()) return;
        const uint32 layers = (w + h + baseFormat) % 7;
        for (uint32 n = 0; n < layers; ++n) {
          const uint32 pick = random() % 10;
          const uint32 format = pick < 8 ? std::array<uint32, 4>{1, 4, 5, 8}[pick % 4] : pick == 8 ? 2 : 6;
          // Now and then a layer a block wider or lower: left out.
          const bool other = random() % 9 == 0;
          const Level layer = MakeLevel(random, format, other && w > 4 ? w - 4 : w, other && w <= 4 ? h + 4 : h);
          what += " + " + std::to_string(format) + (other ? "(other size)" : "");
          image.BlendLevel(layer.View());
          model.Blend(layer);
          ExpectSame(image, model, what);
          if (HasFatalFailure()) return;
        }
        // Written out: moved blocks byte for byte, decoded ones encoded anew,
        // each alone as the fast encoder makes its opaque pixels: opaque,
        // its end colours two of its own.
        Bytes out(model.blocks.size() * 8, 0xCD);
        ASSERT_TRUE(image.WriteTo(out.data(), out.size())) << what;
        EXPECT_EQ(image.GetDecodedCount(), 0u) << what;
        for (uint32 i = 0; i < model.blocks.size(); ++i) {
          const Model::Block& b = model.blocks[i];
          const uint8* got = &out[i * 8];
          EXPECT_FALSE(image.IsDecoded(i)) << what << " block " << i;
          if (!b.decoded) {
            ++moved;
            ASSERT_EQ(Bytes(got, got + 8), Bytes(b.compressed.begin(), b.compressed.end())) << what << " block " << i;
            continue;
          }
          ++reencoded;
          std::array<uint32, 16> opaque = b.pixels;
          for (uint32& v : opaque) v |= 0xFF000000u;
          const std::array<uint32, 16> decoded = RefDecode(got, false);
          for (int k = 0; k < 16; ++k) ASSERT_EQ(decoded[k] >> 24, 255u) << what << " block " << i << " pixel " << k;
          ASSERT_TRUE(EndColoursOfTheBlock(opaque, got)) << what << " block " << i << ": end colours not of the block";
          // The encoder's own block for these pixels, alone.
          uint8 alone[8];
          BlockEncodeFastRows(alone, 8, reinterpret_cast<const uint8*>(opaque.data()), 4, 4, 16, 0);
          ASSERT_EQ(Bytes(got, got + 8), Bytes(alone, alone + 8)) << what << " block " << i;
        }
      }
  // Both kinds of block were met.
  EXPECT_GT(reencoded, 1000u);
  EXPECT_GT(moved, 1000u);
}

}  // namespace skinpixelref
