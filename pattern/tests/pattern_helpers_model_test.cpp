// The pattern helpers against models written from what they are meant to do:
// the user's picture read into the pattern's texture image (sizes, one
// level, formats, opaque alpha, colours kept, block compression decoded by a
// decoder of our own), the image utility's stretched rectangle copy against
// a double-precision triangle filter, and the path shortening and file-name
// cleanup against step-by-step models, all on seeded inputs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "image/converter/JQImageConverter.h"
#include "pattern/KVPatternExport.h"
#include "pattern/KVPatternHelpers.h"
#include "pattern/KVPatternSurface.h"
#include "pattern/tests/helpers_test_support.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

namespace pattern_helpers_model {

struct sLcg {
  uint32 seed;
  uint32 Next() { return seed = seed * 1664525u + 1013904223u; }
  uint32 Below(uint32 n) { return (Next() >> 8) % n; }
};

// ---------------------------------------------------------------------------
// The user's picture as the pattern's texture image.

class PictureModel : public patterntest::ScratchFolderTest {
 protected:
  PictureModel() : ScratchFolderTest("patmodelXXXXXX") {}
};

// 5-6-5 fields widened to bytes by repeating their top bits.
uint32 Widen565(uint32 c) {
  const uint32 r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

// Pixel (x, y) of a block-compressed level with explicit 4-bit alpha: 16
// bytes per 4 x 4 block, the alpha nibbles first (row by row, low nibble
// first), then two 5-6-5 colours and 2-bit indices into the four colours
// (both ends and the two thirds between them).
uint32 DecodeExplicitAlphaBlock(const uint8* level, uint32 width, uint32 x, uint32 y) {
  const uint8* block = level + (size_t(y / 4) * ((width + 3) / 4) + x / 4) * 16;
  const uint32 i = (y % 4) * 4 + x % 4;
  const uint32 nibble = (block[i / 2] >> (4 * (i % 2))) & 15;
  const uint32 c0 = Widen565(uint32(block[8] | block[9] << 8)), c1 = Widen565(uint32(block[10] | block[11] << 8));
  const uint32 indices = uint32(block[12]) | uint32(block[13]) << 8 | uint32(block[14]) << 16 | uint32(block[15]) << 24;
  const uint32 index = (indices >> (2 * i)) & 3;
  uint32 colour = 0;
  for (sint32 shift = 0; shift < 24; shift += 8) {
    const uint32 a = (c0 >> shift) & 255, b = (c1 >> shift) & 255;
    const uint32 v = index == 0 ? a : index == 1 ? b : index == 2 ? (2 * a + b + 1) / 3 : (a + 2 * b + 1) / 3;
    colour |= v << shift;
  }
  return (nibble * 17) << 24 | colour;
}

// Pictures of odd, extreme, power-of-two and the largest accepted sizes, of
// 24 bits and of 32 bits whose alpha is 0, 255 or anything: the texture image
// has the picture's size, one level, format 1 holding every colour exactly
// under alpha 255, or format 5 decoding to alpha 255 and, on blocks of one
// colour, that colour exactly when 5-6-5 holds it and within one step of the
// 5-6-5 grid otherwise (partial blocks at odd edges included).
TEST_F(PictureModel, PicturesBecomeOpaqueTexturesOfTheirSizeAndColours) {
  sLcg rng{2027};
  const struct {
    sint32 w, h;
  } kSizes[] = {{1, 1}, {2, 1}, {1, 3}, {3, 5}, {7, 9}, {64, 64}, {128, 32}, {127, 33}, {1, 2048}, {2048, 1},
                {5, 2047}, {2048, 2048}};
  for (const auto& c : kSizes)
    for (sint32 alphaKind = 0; alphaKind < 4; ++alphaKind) {
      // 0: 24-bit file; 1: alpha 0; 2: alpha 255; 3: alpha of every value.
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " alpha kind " << alphaKind);
      // One colour per 4 x 4 block; half the blocks in colours 5-6-5 holds.
      const uint32 bw = uint32(c.w + 3) / 4, bh = uint32(c.h + 3) / 4;
      std::vector<uint32> blockColour(size_t(bw) * bh);
      for (size_t b = 0; b < blockColour.size(); ++b) {
        const uint32 v = rng.Next() & 0xFFFFFF;
        blockColour[b] = b % 2 ? Widen565(((v >> 19) & 31) << 11 | ((v >> 10) & 63) << 5 | ((v >> 3) & 31)) : v;
      }
      std::vector<uint32> px(size_t(c.w) * c.h);
      for (sint32 y = 0; y < c.h; ++y)
        for (sint32 x = 0; x < c.w; ++x) {
          const uint32 alpha = alphaKind == 1 ? 0 : alphaKind == 3 ? rng.Next() >> 24 : 255;
          px[size_t(y) * c.w + x] = alpha << 24 | blockColour[size_t(y / 4) * bw + size_t(x / 4)];
        }
      const std::string path = mDir + "/p.bmp";
      ASSERT_TRUE(JQImageWritePixels32(path.c_str(), reinterpret_cast<const uint8*>(px.data()), c.w, c.h,
                                       alphaKind != 0));
      for (bool compress : {false, true}) {
        cImageData* raw = nullptr;
        ASSERT_TRUE(LoadPatternImage(path.c_str(), &raw, compress)) << compress;
        cJQRefPtr<cImageData> image;
        image.Attach(raw);
        ASSERT_EQ(image->GetWidth(0), uint32(c.w));
        ASSERT_EQ(image->GetHeight(0), uint32(c.h));
        ASSERT_EQ(image->GetLevelCount(), 1u);
        ASSERT_EQ(image->GetFormat(), uint32(compress ? kImageFormatDXT3 : kImageFormatA8R8G8B8));
        const uint8* level = image->GetLevelData(0);
        for (sint32 y = 0; y < c.h; ++y)
          for (sint32 x = 0; x < c.w; ++x) {
            const uint32 want = 0xFF000000u | px[size_t(y) * c.w + x];
            if (!compress) {
              const uint8* p = level + size_t(y) * image->GetPitch(0) + size_t(x) * 4;
              ASSERT_EQ(uint32(p[0] | p[1] << 8 | p[2] << 16) | uint32(p[3]) << 24, want) << x << "," << y;
              continue;
            }
            const uint32 got = DecodeExplicitAlphaBlock(level, uint32(c.w), uint32(x), uint32(y));
            ASSERT_EQ(got >> 24, 255u) << x << "," << y;
            const bool exact = (size_t(y / 4) * bw + size_t(x / 4)) % 2 == 1;
            for (sint32 shift : {0, 8, 16}) {
              const sint32 d = std::abs(sint32((got >> shift) & 255) - sint32((want >> shift) & 255));
              ASSERT_LE(d, exact ? 0 : shift == 8 ? 4 : 8) << x << "," << y << " byte " << shift / 8 << std::hex
                                                           << " got " << got << " want " << want;
            }
          }
      }
      if (c.w * c.h > 100000) break;  // the largest pictures once
    }
  // One past the largest side, either way, is refused with a null image.
  for (auto [w, h] : {std::pair{2049, 1}, std::pair{1, 2049}}) {
    std::vector<uint32> px(size_t(w) * h, 0xFF102030);
    const std::string path = mDir + "/big.bmp";
    ASSERT_TRUE(JQImageWritePixels32(path.c_str(), reinterpret_cast<const uint8*>(px.data()), w, h, true));
    for (bool compress : {false, true}) {
      cImageData* raw = reinterpret_cast<cImageData*>(8);
      EXPECT_FALSE(LoadPatternImage(path.c_str(), &raw, compress)) << w << "x" << h;
      EXPECT_EQ(raw, nullptr);
    }
  }
  // Headers of empty, negative-width and too large (top-down included)
  // pictures, with rows for 16 pixels after them: refused.
  for (auto [w, h] : {std::pair{0, 4}, {4, 0}, {-4, 4}, {2049, -1}, {1, -2049}, {100000, 1}}) {
    std::vector<uint8> file(14 + 40 + 16 * 4, 0);
    auto put = [&](size_t at, uint32 v, int n) {
      for (int k = 0; k < n; ++k) file[at + k] = uint8(v >> (8 * k));
    };
    file[0] = 'B', file[1] = 'M';
    put(2, uint32(file.size()), 4), put(10, 54, 4), put(14, 40, 4), put(18, uint32(w), 4), put(22, uint32(h), 4);
    put(26, 1, 2), put(28, 32, 2);
    const std::string path = mDir + "/header.bmp";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
    std::fclose(f);
    for (bool compress : {false, true}) {
      cImageData* raw = reinterpret_cast<cImageData*>(8);
      EXPECT_FALSE(LoadPatternImage(path.c_str(), &raw, compress)) << w << "x" << h;
      EXPECT_EQ(raw, nullptr);
    }
  }
}

// ---------------------------------------------------------------------------
// The stretched rectangle copy.

sint32 MirrorIndex(sint32 i, sint32 size) {
  while (i < 0 || i >= size) i = i < 0 ? -i - 1 : 2 * size - i - 1;
  return i;
}

// Weights of one axis of the triangle filter, indices relative to the
// rectangle: the covered share of every source pixel when shrinking, the two
// nearest centres when enlarging (the rectangle's edges mirrored).
std::vector<std::vector<std::pair<sint32, double>>> TriangleAxis(sint32 source, sint32 target) {
  std::vector<std::vector<std::pair<sint32, double>>> axis(static_cast<size_t>(target));
  const double s = double(source) / target;
  for (sint32 i = 0; i < target; ++i) {
    auto& taps = axis[size_t(i)];
    if (source == target) {
      taps.emplace_back(i, 1.0);
    } else if (source > target) {
      for (sint32 j = 0; j < source; ++j) {
        const double cover = std::min((i + 1) * s, j + 1.0) - std::max(i * s, double(j));
        if (cover > 0) taps.emplace_back(j, cover / s);
      }
    } else {
      const double c = (i + 0.5) * s - 0.5;
      const sint32 j = sint32(std::floor(c));
      taps.emplace_back(MirrorIndex(j, source), 1 - (c - j));
      taps.emplace_back(MirrorIndex(j + 1, source), c - j);
    }
  }
  return axis;
}

// Seeded noise into rectangles of every kind of size, placed inside larger
// surfaces: every byte is the model's value rounded (to within float
// accumulation), and nothing outside the target rectangle changes.
TEST(StretchCopyModel, RectanglesFollowTheTriangleFilter) {
  sLcg rng{4242};
  struct sRect {
    sint32 sw, sh, tw, th;
  };
  const sRect kRects[] = {{1, 1, 1, 1},   {1, 1, 13, 7},   {13, 7, 1, 1},    {2, 2, 3, 3},     {3, 3, 2, 2},    {64, 64, 64, 64},
                {64, 64, 32, 128}, {100, 1, 33, 1}, {1, 100, 1, 33}, {7, 300, 21, 17}, {255, 3, 256, 3}, {256, 256, 102, 102},
                {1000, 2, 7, 5}, {5, 2, 1000, 3}};
  // The fixed rectangles and seeded ones of sides 1 to 300 either way.
  std::vector<sRect> rects(std::begin(kRects), std::end(kRects));
  for (sint32 n = 0; n < 40; ++n) {
    auto side = [&] { return 1 + sint32(rng.Below(rng.Below(4) == 0 ? 6 : 300)); };
    rects.push_back({side(), side(), side(), side()});
  }
  for (const auto& c : rects) {
    // The rectangles sit at an offset inside surfaces larger than they are.
    const sint32 sx = sint32(rng.Below(3)), sy = sint32(rng.Below(3)), tx = sint32(rng.Below(3)),
                 ty = sint32(rng.Below(3));
    const sint32 SW = c.sw + sx + 2, SH = c.sh + sy + 1, TW = c.tw + tx + 1, TH = c.th + ty + 2;
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th << " at " << sx << ","
                                    << sy << " -> " << tx << "," << ty);
    std::vector<uint32> src(size_t(SW) * SH), dst(size_t(TW) * TH);
    for (uint32& p : src) p = rng.Next();
    for (uint32& p : dst) p = rng.Next();
    const std::vector<uint32> before = dst;
    const sKVPixelView s{reinterpret_cast<uint8*>(src.data()), SW, SH, SW * 4, kPixelFormatARGB32};
    const sKVPixelView t{reinterpret_cast<uint8*>(dst.data()), TW, TH, TW * 4, kPixelFormatARGB32};
    ASSERT_TRUE(KVCopyPixelRect(s, {sx, sy, sx + c.sw, sy + c.sh}, t, {tx, ty, tx + c.tw, ty + c.th}));
    const auto ax = TriangleAxis(c.sw, c.tw), ay = TriangleAxis(c.sh, c.th);
    for (sint32 y = 0; y < TH; ++y)
      for (sint32 x = 0; x < TW; ++x) {
        const uint32 got = dst[size_t(y) * TW + x];
        const bool inside = x >= tx && x < tx + c.tw && y >= ty && y < ty + c.th;
        if (!inside) {
          ASSERT_EQ(got, before[size_t(y) * TW + x]) << "outside the target at " << x << "," << y;
          continue;
        }
        for (sint32 ch = 0; ch < 4; ++ch) {
          double v = 0;
          for (const auto& [j, wy] : ay[size_t(y - ty)])
            for (const auto& [i, wx] : ax[size_t(x - tx)])
              v += wy * wx * double((src[size_t(sy + j) * SW + size_t(sx + i)] >> (8 * ch)) & 255);
          ASSERT_LE(std::fabs(double((got >> (8 * ch)) & 255) - v), 0.52)
              << x - tx << "," << y - ty << " channel " << ch << " model " << v;
        }
      }
  }
}

// The wall form of a texture image against its model: the picture squeezed
// by the resampler to X = max(W / 3, 1) columns, that squeezed copy in
// columns [0, X) and [X, 2X) as it is, and stretched by the rectangle copy
// into [2X, W); without the wall form, the picture itself. Widths that are
// and are not multiples of 3, down to 1, and alpha of every value.
TEST_F(PictureModel, WallFormIsThreeSqueezedCopiesAcross) {
  sLcg rng{8};
  for (auto [w, h] : {std::pair{1, 1}, {2, 3}, {3, 2}, {4, 4}, {5, 1}, {7, 6}, {100, 9}, {101, 5}, {102, 3}, {1, 40}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    cJQRefPtr<cImageData> image;
    image.Attach(static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData)));
    ASSERT_TRUE(image);
    image->Init(uint32(w), uint32(h), 1, kImageFormatA8R8G8B8, 1.0f, 1);
    std::vector<uint32> px(size_t(w) * h);
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) {
        px[size_t(y) * w + x] = rng.Below(4) == 0 ? rng.Next() & 0x00FFFFFF : rng.Next();
        std::memcpy(image->GetLevelData(0) + size_t(y) * image->GetPitch(0) + size_t(x) * 4, &px[size_t(y) * w + x], 4);
      }
    cJQRefPtr<cIJQImageSurface> plain, wall;
    ASSERT_TRUE(MakeSurfaceFromImageData(image.get(), plain.AsOutParam(), false));
    ASSERT_TRUE(MakeSurfaceFromImageData(image.get(), wall.AsOutParam(), true));
    EXPECT_EQ(patterntest::ReadSurfaceTexels(plain.get()), px);
    ASSERT_EQ(wall->GetWidth(), w);
    ASSERT_EQ(wall->GetHeight(), h);
    // The model: the resampler's squeeze (transparent colours dropped), then
    // the copies.
    const sint32 x3 = std::max(w / 3, 1);
    std::vector<uint32> squeezed(size_t(x3) * h), in = px;
    sKVPixelSurface s{reinterpret_cast<uint8*>(in.data()), w, h, w * 4};
    sKVPixelSurface t{reinterpret_cast<uint8*>(squeezed.data()), x3, h, x3 * 4};
    ASSERT_TRUE(ScaleSurfaceInto(t, s, true));
    std::vector<uint32> want = px;
    const sKVPixelView sv{reinterpret_cast<uint8*>(squeezed.data()), x3, h, x3 * 4, kPixelFormatARGB32};
    const sKVPixelView wv{reinterpret_cast<uint8*>(want.data()), w, h, w * 4, kPixelFormatARGB32};
    for (sint32 k = 0; k < 3; ++k) {
      const sint32 right = k == 2 ? w : (k + 1) * x3;
      if (right > k * x3) {
        ASSERT_TRUE(KVCopyPixelRect(sv, {0, 0, x3, h}, wv, {k * x3, 0, right, h}));
      }
    }
    const std::vector<uint32> got = patterntest::ReadSurfaceTexels(wall.get());
    EXPECT_EQ(got, want);
    // The first two thirds are the squeeze itself.
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < std::min(2 * x3, w); ++x)
        ASSERT_EQ(got[size_t(y) * w + x], squeezed[size_t(y) * x3 + size_t(x % x3)]) << x << "," << y;
  }
}

// A surface made into a texture image and back is the same pixels: one
// level of format 1 of the surface's size, every word kept (alpha included).
TEST_F(PictureModel, SurfaceToTextureAndBackKeepsEveryPixel) {
  sLcg rng{12};
  for (auto [w, h] : {std::pair{1, 1}, {3, 5}, {64, 64}, {2048, 1}, {1, 2048}, {255, 17}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    cJQRefPtr<cIJQImageSurface> surface;
    surface.Attach(KVCreateSurface(w, h));
    ASSERT_TRUE(surface);
    std::vector<uint32> px(size_t(w) * h);
    ASSERT_TRUE(surface->Lock(kJQSurfaceLockCopy));
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) {
        px[size_t(y) * w + x] = rng.Next();
        std::memcpy(surface->GetBits() + size_t(y) * surface->GetPitch() + size_t(x) * 4, &px[size_t(y) * w + x], 4);
      }
    surface->Unlock(kJQSurfaceLockCopy);
    cImageData* raw = nullptr;
    ASSERT_TRUE(MakeImageDataFromSurface(surface.get(), &raw));
    cJQRefPtr<cImageData> image;
    image.Attach(raw);
    ASSERT_EQ(image->GetWidth(0), uint32(w));
    ASSERT_EQ(image->GetHeight(0), uint32(h));
    ASSERT_EQ(image->GetLevelCount(), 1u);
    ASSERT_EQ(image->GetFormat(), uint32(kImageFormatA8R8G8B8));
    for (sint32 y = 0; y < h; ++y)
      ASSERT_EQ(std::memcmp(image->GetLevelData(0) + size_t(y) * image->GetPitch(0), &px[size_t(y) * w], size_t(w) * 4), 0)
          << "row " << y;
    cJQRefPtr<cIJQImageSurface> back;
    ASSERT_TRUE(MakeSurfaceFromImageData(image.get(), back.AsOutParam(), false));
    ASSERT_TRUE(back->Lock(kJQSurfaceLockRead));
    for (sint32 y = 0; y < h; ++y)
      ASSERT_EQ(std::memcmp(back->GetBits() + size_t(y) * back->GetPitch(), &px[size_t(y) * w], size_t(w) * 4), 0)
          << "row " << y;
    back->Unlock(kJQSurfaceLockRead);
  }
}

// ---------------------------------------------------------------------------
// Path shortening and file-name cleanup.

// Widths of a proportional font: letters 3 to 9 pixels, the rest 2 to 4.
struct sFakeFont final : cIKVTextMeasure {
  sint32 widths[128];
  explicit sFakeFont(sLcg& rng) {
    for (sint32 i = 0; i < 128; ++i) widths[i] = std::isalnum(i) ? 3 + sint32(rng.Below(7)) : 2 + sint32(rng.Below(3));
  }
  sint32 Width(const std::string& s) const {
    sint32 w = 0;
    for (unsigned char c : s) w += widths[c & 127];
    return w;
  }
  sint32 TextWidth(const char* text, uint32 length) override { return Width(std::string(text, length)); }
};

// The shortening step by step: the middle separators first, moving outwards
// left then right, then a character at a time on the left, then on the right.
std::string ModelElide(const std::string& text, const sFakeFont& font, sint32 count, sint32 unit) {
  const sint32 limit = count * unit;
  if (count <= 0 || font.Width(text) <= limit) return text;
  const std::string dots = "...";
  const sint32 e = font.Width(dots);
  std::vector<size_t> p;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '/' || text[i] == '\\') p.push_back(i);
  size_t lc, rc;
  auto L = [&] { return font.Width(text.substr(0, lc)); };
  auto R = [&] { return font.Width(text.substr(rc)); };
  if (p.size() >= 2) {
    size_t kl = (p.size() - 1) / 2, kr = kl + 1;
    lc = p[kl] + 1;
    rc = p[kr];
    for (bool left = true; L() + e + R() > limit && kl > 0 && kr < p.size() - 1; left = !left) {
      if (left)
        lc = p[--kl] + 1;
      else
        rc = p[++kr];
    }
  } else {
    lc = rc = text.size() / 2;
  }
  while (L() + e + R() > limit && lc > 0) --lc;
  while (L() + e + R() > limit && rc < text.size()) ++rc;
  return text.substr(0, lc) + dots + text.substr(rc);
}

TEST(TextModel, ElisionFollowsTheStepsOnSeededPaths) {
  sLcg rng{99};
  sFakeFont font(rng);
  const char kChars[] = "abcdefghijklmnopqrstuvwxyzABC0123456789 ._-";
  for (sint32 n = 0; n < 3000; ++n) {
    std::string path = rng.Below(2) ? "C:" : "";
    const sint32 parts = sint32(rng.Below(8));
    for (sint32 k = 0; k < parts; ++k) {
      path += rng.Below(4) ? '/' : '\\';
      for (uint32 len = rng.Below(12); len > 0; --len) path += kChars[rng.Below(sizeof kChars - 1)];
    }
    for (uint32 len = rng.Below(6); len > 0; --len) path += kChars[rng.Below(sizeof kChars - 1)];
    const sint32 count = sint32(rng.Below(12)) - 1, unit = 1 + sint32(rng.Below(20));
    std::string got = path;
    ElideTextToWidth(got, &font, count, unit);
    ASSERT_EQ(got, ModelElide(path, font, count, unit)) << "'" << path << "' in " << count << " x " << unit;
  }
}

bool ModelValidName(const std::string& s) {
  if (s.size() > 256) return false;
  if (s.find_first_not_of(". ") == std::string::npos) return false;
  for (char c : s)
    if (std::strchr("\"*/:<>?\\|", c)) return false;
  std::string stem = s.substr(0, s.find('.'));
  for (char& c : stem) c = char(std::tolower(static_cast<unsigned char>(c)));
  static const char* const kReserved[] = {"con",  "prn",  "aux",  "clock$", "nul",  "com1", "com2", "com3",
                                          "com4", "com5", "com6", "com7",   "com8", "com9", "lpt1", "lpt2",
                                          "lpt3", "lpt4", "lpt5", "lpt6",   "lpt7", "lpt8", "lpt9"};
  for (const char* r : kReserved)
    if (stem == r) return false;
  return true;
}

std::string ModelSanitize(std::string s) {
  s.erase(0, std::min(s.find_first_not_of('.'), s.size()));
  std::string single;
  for (char c : s)
    if (c != '.' || single.empty() || single.back() != '.') single += c;
  if (ModelValidName(single)) return single;
  // Name and extension of the last path component; the drive and folders go.
  const size_t cut = single.find_last_of("/\\:");
  const std::string file = cut == std::string::npos ? single : single.substr(cut + 1);
  const size_t dot = file.rfind('.');
  return (dot == std::string::npos ? file : file.substr(0, dot)) + "a" +
         (dot == std::string::npos ? "" : file.substr(dot));
}

TEST(TextModel, FileNameCleanupFollowsTheStepsOnSeededNames) {
  sLcg rng{31};
  const char* const kPieces[] = {".", "..", " ", "con", "CoM3", "lpt9", "com0", "clock$", "aux", "nul", "pattern",
                                 "bmp", "x", "*", "?", "|", ":", "\"", "<", "/", "\\", "9"};
  for (sint32 n = 0; n < 5000; ++n) {
    std::string name;
    for (uint32 k = rng.Below(6); k > 0; --k) name += kPieces[rng.Below(std::size(kPieces))];
    std::string got = name;
    SanitizeFileName(got);
    ASSERT_EQ(got, ModelSanitize(name)) << "'" << name << "'";
  }
}

}  // namespace pattern_helpers_model
