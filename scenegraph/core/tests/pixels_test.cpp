// Pixel access, fills, clones, mip generation and format conversion.
#include "image/tests/s3tc_reference.h"
#include "scenegraph/core/tests/sg_test_support.h"

namespace {

using namespace sgtest;

// Attach takes over the reference that creation returns, so the caller's pointer is the sole
// owner.
cJQRefPtr<cImageData> NewImage(uint32 w, uint32 h, uint32 levels, uint32 format) {
  cJQRefPtr<cImageData> image;
  image.Attach(static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData)));
  image->Init(w, h, levels, format, 1.0f, 1);
  return image;
}

TEST(ImagePixels, ChannelsRoundTripThroughTheirBytes) {
  // Values outside 0 to 1 clamp. In between, 0.5 * 255 is 127.5 and must give 128, while 0.4999 *
  // 255 is 127.47 and must give 127.
  struct Case {
    float32 v;
    uint8 b;
  } cases[] = {{1.0f, 255}, {-0.2f, 0}, {0.5f, 128}, {0.4999f, 127}, {2.0f, 255}, {0.0f, 0}};
  for (const Case& c : cases) EXPECT_EQ(SGChannelToByte(c.v), c.b) << c.v;
  // The counter is an int because a uint8 would wrap from 255 to 0 and the loop would not end.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(SGChannelToByte(SGByteToChannel(uint8(b))), b);
}

TEST(ImagePixels, ReadsAndWritesByFormat) {
  auto argb = NewImage(4, 4, 1, kImageFormatA8R8G8B8);
  const float32 rgb[3] = {1.0f, 0.5f, 0.0f};
  argb->SetPixelRGB(1, 2, rgb, 0);
  // Four pixels of 4 bytes make a 16-byte row, so this is row 2, pixel 1.
  const uint8* p = argb->GetLevelData(0) + 2 * 16 + 4;
  // Bytes lie as blue, green, red, alpha, and a pixel set from RGB alone reads back opaque.
  EXPECT_EQ(std::vector<uint8>(p, p + 4), (std::vector<uint8>{0, 128, 255, 255}));
  float32 out[4];
  argb->GetPixelARGB(1, 2, 0, out);
  EXPECT_EQ(out[0], 1.0f);
  // Floats are ordered alpha, red, green, blue, so this is green. The 0.5 written was stored as
  // 128 and comes back as 128 / 255.
  EXPECT_NEAR(out[2], 0.50196f, 1e-5);
  argb->SetPixelAlpha(1, 2, 0.0f, 0);
  EXPECT_EQ(argb->GetPixelAlpha(1, 2, 0), 0.0f);

  auto rgb24 = NewImage(2, 2, 1, kImageFormatR8G8B8);
  const float32 colour[4] = {0.0f, 0.2f, 0.4f, 0.6f};
  // Neither ARGB nor alpha writes may touch a 24-bit image: all 12 bytes (2 x 2 x 3) stay zero
  // although the colour is not black.
  rgb24->SetPixelARGB(0, 0, colour, 0);
  rgb24->SetPixelAlpha(0, 0, 0.0f, 0);
  EXPECT_EQ(std::vector<uint8>(rgb24->GetLevelData(0), rgb24->GetLevelData(0) + 12), std::vector<uint8>(12, 0));
  rgb24->SetPixelRGB(1, 1, rgb, 0);
  rgb24->GetPixelARGB(1, 1, 0, out);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 1.0f);

  auto alpha = NewImage(2, 2, 1, kImageFormatA8);
  alpha->SetPixelAlpha(1, 0, 0.5f, 0);
  EXPECT_EQ(alpha->GetLevelData(0)[1], 128);
  alpha->GetPixelRGB(1, 0, 0, out);
  EXPECT_EQ(out[0], 1.0f);
}

TEST(ImagePixels, FillsEveryLevelAndClonesShareLevelsUntilConverted) {
  // Seven levels is the full chain for 64: 64, 32, 16, 8, 4, 2, 1.
  auto image = NewImage(64, 64, 7, kImageFormatA8R8G8B8);
  ASSERT_EQ(image->GetLevelCount(), 7u);
  const float32 rgb[3] = {0.0f, 1.0f, 0.0f};
  // Level -1 means all levels. The loop reads each level's last pixel, which a fill that stopped
  // short would miss.
  image->FillRGB(rgb, -1);
  for (uint32 l = 0; l < 7; ++l) {
    float32 out[4];
    image->GetPixelARGB(image->GetWidth(l) - 1, image->GetHeight(l) - 1, l, out);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[2], 1.0f);
  }
  cJQRefPtr<cImageData> clone;
  clone.Attach(image->Clone());
  const float32 red[4] = {1, 1, 0, 0};
  // The image was green, so the clone's red byte (offset 2) was 0. It can turn 255 only if this
  // write reaches bytes both objects use.
  image->SetPixelARGB(0, 0, red, 0);
  EXPECT_EQ(clone->GetLevelData(0)[2], 255) << "levels are shared";
  ASSERT_TRUE(image->ConvertFormat(kImageFormatR8G8B8));
  // Writing green would clear the red byte if the clone still shared this level.
  image->SetPixelRGB(0, 0, rgb, 0);
  EXPECT_EQ(clone->GetLevelData(0)[2], 255) << "conversion gave the image levels of its own";
  EXPECT_EQ(clone->GetFormat(), kImageFormatA8R8G8B8);
}

TEST(ImagePixels, MipmapsHalveToOneByOne) {
  auto image = NewImage(128, 64, 1, kImageFormatA8R8G8B8);
  const float32 c[4] = {1.0f, 0.2f, 0.4f, 0.6f};
  image->FillARGB(c, 0);
  // Copied before the mipmaps are made, so the later comparison shows that generation leaves level
  // 0 as it was.
  const std::vector<uint8> top(image->GetLevelData(0), image->GetLevelData(0) + image->GetLevelByteCount(0));
  image->GenerateMipmaps();
  // The longer side sets the count: 128 down to 1 is eight levels. The height reaches 1 at level 6
  // and stays there for level 7.
  ASSERT_EQ(image->GetLevelCount(), 8u);
  EXPECT_EQ(image->GetWidth(7), 1u);
  EXPECT_EQ(image->GetWidth(1), 64u);
  EXPECT_EQ(image->GetHeight(1), 32u);
  EXPECT_EQ(std::vector<uint8>(image->GetLevelData(0), image->GetLevelData(0) + top.size()), top);
  // Averaging a flat colour gives the same colour, so the 1 x 1 level must match the first pixel
  // of the top.
  EXPECT_EQ(std::vector<uint8>(image->GetLevelData(7), image->GetLevelData(7) + 4), std::vector<uint8>(top.begin(), top.begin() + 4));
  // 100 is not a power of two, so no chain is made and the single level stays.
  auto odd = NewImage(100, 100, 1, kImageFormatA8R8G8B8);
  odd->GenerateMipmaps();
  EXPECT_EQ(odd->GetLevelCount(), 1u);
}

TEST(ImagePixels, ConversionsFollowTheAllowedPaths) {
  auto image = NewImage(8, 8, 4, kImageFormatR8G8B8);
  const float32 rgb[3] = {1.0f, 0.0f, 0.0f};
  image->FillRGB(rgb, -1);
  EXPECT_TRUE(image->ConvertFormat(kImageFormatR8G8B8));
  ASSERT_TRUE(image->ConvertFormat(kImageFormatA8R8G8B8));
  EXPECT_EQ(image->GetLevelCount(), 4u);
  float32 out[4];
  image->GetPixelARGB(7, 7, 0, out);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 1.0f);

  // Through the block encoders and back: a flat colour survives.
  ASSERT_TRUE(image->ConvertFormat(kImageFormatDXT5));
  // The pitch counts a row of blocks: 8 pixels are two blocks of 16 bytes, 32 in all. Two such
  // rows make the 64 bytes of the level.
  EXPECT_EQ(image->GetPitch(0), 32u);
  EXPECT_EQ(image->GetLevelByteCount(0), 64u);
  ASSERT_TRUE(image->ConvertFormat(kImageFormatA8R8G8B8));
  image->GetPixelARGB(3, 3, 0, out);
  EXPECT_NEAR(out[1], 1.0f, 0.02f);
  EXPECT_NEAR(out[2], 0.0f, 0.02f);
  EXPECT_FALSE(image->ConvertFormat(kImageFormatNormalMap));

  auto luminance = NewImage(16, 16, 5, kImageFormatL8);
  for (uint32 y = 0; y < 16; ++y)
    for (uint32 x = 0; x < 16; ++x) luminance->GetLevelData(0)[y * 16 + x] = uint8(x * 16);
  // Allowed paths depend on the source: luminance converts to a normal map but not to 32-bit
  // colour, and the refused call leaves the format alone.
  EXPECT_FALSE(luminance->ConvertFormat(kImageFormatA8R8G8B8));
  EXPECT_EQ(luminance->GetFormat(), kImageFormatL8);
  ASSERT_TRUE(luminance->ConvertFormat(kImageFormatNormalMap));
  EXPECT_EQ(luminance->GetLevelCount(), 5u);
  EXPECT_EQ(luminance->GetPitch(0), 48u);
  // Pixel (5, 5) of 3-byte pixels, away from the edges. The heights rise by 16 per pixel along x
  // and are constant along y, so y comes out as the middle value, 128. The bytes are z, y, x.
  const uint8* n = luminance->GetLevelData(0) + 5 * 48 + 5 * 3;
  EXPECT_GT(n[0], 128) << "z points up";
  EXPECT_LT(n[2], 128) << "the height rises along x, so the normal leans back";
  EXPECT_EQ(n[1], 128);
}

// A font of 4-pixel characters and 8-pixel lines that records what it draws
// and marks the first pixel of each drawing in its colour.
struct RecordingFont final : cISGFont, cISGFontSource {
  cISGFont* GetFont(const char* face, uint32 size) override {
    asked = std::string(face) + "/" + std::to_string(size);
    return this;
  }
  uint32 GetTextWidth(const char*, uint32 length) override { return 4 * length; }
  uint32 GetLineHeight() override { return 8; }
  void DrawText(const sSGLockedLevel& level, sint32 x, sint32 y, const char* text, uint32 length,
                uint32 color) override {
    drawn.push_back(std::to_string(x) + "," + std::to_string(y) + ":" + std::string(text, length) +
                    (color == 0xFF000000u ? " black" : color == 0xFF0000FFu ? " blue" : " ?"));
    // The extra 4 bytes put the mark one pixel to the right of x, so the drawing at 20,0 marks
    // pixel 21,0.
    std::memcpy(level.mpBits + size_t(y) * level.mnPitch + size_t(x) * 4 + 4, &color, 4);
  }
  std::string asked;
  std::vector<std::string> drawn;
};

TEST(ImagePixels, MissingTexturePlaceholderHasACrossAndTheNameInRows) {
  cJQRefPtr<cLevelInfo> level(cLevelInfo::Make(40, 20, kImageFormatA8R8G8B8));
  auto pixel = [&](uint32 x, uint32 y) {
    uint32 v;
    std::memcpy(&v, level->mBytes.data() + y * level->mnPitch + x * 4, 4);
    return v;
  };
  // Without a font: white and the two diagonals from the top corners.
  SGProvideFontSource(nullptr);
  SGPaintMissingTexture(*level, "abcde");
  // The lines run at 45 degrees, through (y, y) and (39 - y, y). With a height of half the width
  // they meet at the bottom, in columns 19 and 20, and the bottom right corner stays white.
  for (auto [x, y] : {std::pair{0u, 0u}, {19u, 19u}, {39u, 0u}, {20u, 19u}}) EXPECT_EQ(pixel(x, y), 0xFFFF0000u) << x;
  for (auto [x, y] : {std::pair{39u, 19u}, {1u, 0u}, {20u, 0u}}) EXPECT_EQ(pixel(x, y), 0xFFFFFFFFu) << x;

  RecordingFont font;
  SGProvideFontSource(&font);
  // The name is 5 x 4 = 20 pixels wide, so two copies fill the 40-pixel row. The second row starts
  // with "cde", 12 wide, then whole names at 12 and 32, the last running past the edge. The third
  // row starts with "e" at y 16, although only 4 pixel rows are left.
  SGPaintMissingTexture(*level, "abcde");
  EXPECT_EQ(font.asked, "Lucida Console/14");
  // Each line starts two characters further on; the whole name follows in
  // alternating colours until the row is full.
  EXPECT_EQ(font.drawn, (std::vector<std::string>{"0,0:abcde black", "20,0:abcde blue", "0,8:cde blue",
                                                  "12,8:abcde black", "32,8:abcde blue", "0,16:e blue",
                                                  "4,16:abcde black", "24,16:abcde blue"}));
  EXPECT_EQ(pixel(21, 0), 0xFF0000FFu) << "drawn into the level";
  font.drawn.clear();
  SGPaintMissingTexture(*level, "");
  EXPECT_TRUE(font.drawn.empty()) << "no text, no drawing";
  // The font is a local of this test, so the source must be cleared before it goes out of scope.
  SGProvideFontSource(nullptr);
}

}  // namespace

namespace {
// Each block format round trip: two colours in halves and, for the formats
// with alpha, an alpha ramp; levels of 8 x 8 down to 1 x 1 (blocks cut by
// the level's edge).
TEST(ImagePixels, BlockFormatsKeepColoursAndAlphaThroughConversion) {
  struct Case {
    uint32 format;
    bool alpha;
  } cases[] = {{kImageFormatDXT1, false}, {kImageFormatDXT3, true}, {kImageFormatDXT5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    auto image = NewImage(8, 8, 4, kImageFormatA8R8G8B8);
    for (uint32 level = 0; level < 4; ++level) {
      const uint32 w = image->GetWidth(level);
      for (uint32 y = 0; y < w; ++y)
        for (uint32 x = 0; x < w; ++x) {
          // At width 8 the halves meet on a block boundary, so each block has one colour. At
          // widths 4 and 2 both colours share a block. At width 1, w / 2 is 0, so the pixel is
          // blue, with alpha 0 in the alpha formats.
          const float32 argb[4] = {c.alpha ? float32(x) / 7.0f : 1.0f, x < w / 2 ? 1.0f : 0.0f, 0.0f,
                                   x < w / 2 ? 0.0f : 1.0f};
          image->SetPixelARGB(x, y, argb, level);
        }
    }
    ASSERT_TRUE(image->ConvertFormat(c.format));
    EXPECT_EQ(image->GetLevelCount(), 4u);
    // A 1 x 1 level still takes a whole block.
    EXPECT_EQ(image->GetLevelByteCount(3), c.format == kImageFormatDXT1 ? 8u : 16u);
    ASSERT_TRUE(image->ConvertFormat(kImageFormatA8R8G8B8));
    for (uint32 level = 0; level < 4; ++level) {
      const uint32 w = image->GetWidth(level);
      for (uint32 y = 0; y < w; ++y)
        for (uint32 x = 0; x < w; ++x) {
          float32 argb[4];
          image->GetPixelARGB(x, y, level, argb);
          const float32 a = c.alpha ? float32(x) / 7.0f : 1.0f;
          // Alpha gets the wider margin because DXT3 stores it in 4 bits, in steps of 1 / 15,
          // about 0.067. Pure red and pure blue are exact in 5-6-5 bits, so the colours can be
          // held tighter.
          EXPECT_NEAR(argb[0], a, 0.07f) << level << " " << x << "," << y;
          EXPECT_NEAR(argb[1], x < w / 2 ? 1.0f : 0.0f, 0.02f) << level << " " << x << "," << y;
          EXPECT_NEAR(argb[3], x < w / 2 ? 0.0f : 1.0f, 0.02f) << level << " " << x << "," << y;
        }
    }
  }
}
}  // namespace

namespace {
// Stored block textures read back the way the card shows them: the thirds
// between the end colours, and the colour half of DXT3/DXT5 always in four
// colours, whatever the order of its end colours. Every value below follows
// from the block by hand: white is 0xFFFF, black 0x0000, pure red 0xF800
// (255, 0, 0), pure blue 0x001F (0, 0, 255).
TEST(ImagePixels, BlockTexturesDecodeAsTheCardReadsThem) {
  struct Case {
    const char* what;
    uint32 format;
    // DXT1 uses the first 8 bytes and the rest are zero. A colour half is two little-endian 5-6-5
    // words followed by one selector byte per row.
    uint8 block[16];
    // White and black in thirds give 170 (0xAA) and 85 (0x55). When colour 0 is not above colour
    // 1, DXT1 instead gives the midpoint 0x80 and transparent black. DXT3 alpha is a nibble
    // repeated, low nibble first: 0x8F gives 0xFF, then 0x88. In the DXT5 case, 255 * 6 / 7 rounds
    // to 219 (0xDB) and 255 * 5 / 7 to 182 (0xB6).
    uint32 pixel[4];  // A8R8G8B8 words of indices 0, 1, 2 and 3
  } const cases[] = {
      {"DXT1 four colours", kImageFormatDXT1, {0xFF, 0xFF, 0x00, 0x00, 0xE4, 0xE4, 0xE4, 0xE4},
       {0xFFFFFFFFu, 0xFF000000u, 0xFFAAAAAAu, 0xFF555555u}},
      {"DXT1 three colours", kImageFormatDXT1, {0x00, 0x00, 0xFF, 0xFF, 0xE4, 0xE4, 0xE4, 0xE4},
       {0xFF000000u, 0xFFFFFFFFu, 0xFF808080u, 0x00000000u}},
      {"DXT3, colour 0 above colour 1, alpha 15 and 8",
       kImageFormatDXT3,
       {0x8F, 0x8F, 0x8F, 0x8F, 0x8F, 0x8F, 0x8F, 0x8F, 0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4},
       {0xFFFF0000u, 0x880000FFu, 0xFFAA0055u, 0x885500AAu}},
      {"DXT3, colour 0 below colour 1: still four colours",
       kImageFormatDXT3,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4},
       {0xFF0000FFu, 0xFFFF0000u, 0xFF5500AAu, 0xFFAA0055u}},
      {"DXT3, equal end colours", kImageFormatDXT3,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE4, 0xE4, 0xE4, 0xE4},
       {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}},
      // Alpha 255, 0: eight values, indices 0..3 of the 3-bit field giving
      // 255, 0, 219 and 182.
      {"DXT5, colour 0 below colour 1",
       kImageFormatDXT5,
       {0xFF, 0x00, 0x88, 0x86, 0x68, 0x88, 0x86, 0x68, 0x00, 0x00, 0xFF, 0xFF, 0xE4, 0xE4, 0xE4, 0xE4},
       {0xFF000000u, 0x00FFFFFFu, 0xDB555555u, 0xB6AAAAAAu}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto image = NewImage(4, 4, 1, c.format);
    const size_t bytes = c.format == kImageFormatDXT1 ? 8 : 16;
    // The block is stored directly, without the encoder, so the conversion below tests decoding
    // alone.
    std::memcpy(image->GetLevelData(0), c.block, bytes);
    const s3tc::Kind kind = c.format == kImageFormatDXT1   ? s3tc::Kind::kDXT1
                            : c.format == kImageFormatDXT3 ? s3tc::Kind::kDXT3
                                                           : s3tc::Kind::kDXT5;
    const auto reference = s3tc::DecodeBlock(kind, c.block);
    ASSERT_TRUE(image->ConvertFormat(kImageFormatA8R8G8B8));
    // Each row's four pixels take indices 0, 1, 2, 3 (selector byte 0xE4).
    for (uint32 y = 0; y < 4; ++y)
      for (uint32 x = 0; x < 4; ++x) {
        uint32 word;
        std::memcpy(&word, image->GetLevelData(0) + y * image->GetPitch(0) + x * 4, 4);
        EXPECT_EQ(word, c.pixel[x]) << std::hex << x << "," << y;
        const s3tc::Pixel& r = reference[y * 4 + x];
        // The reference pixel is ordered blue, green, red, alpha, and is packed here into the same
        // word layout as the image. It checks the hand-computed values a second way.
        EXPECT_EQ(word, uint32(r[3]) << 24 | uint32(r[2]) << 16 | uint32(r[1]) << 8 | uint32(r[0]))
            << "as the reference reads it: " << x << "," << y;
      }
  }
}
}  // namespace
