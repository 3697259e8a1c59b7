// The texture generators' texels against values worked out by hand (ramp
// ends, level counts and hues, face order, bottom-up noise rows, falloff),
// their refusals, the density-view rule, and the base texture filler on the
// headless device: read back, and drawn on a quad.
#include <gtest/gtest.h>

#include <cmath>

#include "graphics/device/JQGraphic4Utility.h"
#include "graphics/resources/JQGraphic4Textures.h"
#include "math/GradientNoise.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGProceduralTextures.h"
#include "scenegraph/core/tests/texture_test_support.h"

using namespace sgtest;

namespace {

// Attach puts the pointer a Make call handed out under a counted reference, so the tests can reuse
// one raw `made` variable for the next texture while earlier ones stay held under their own names.
cJQRefPtr<cSGTexture> Take(cSGTexture* made) {
  cJQRefPtr<cSGTexture> t;
  t.Attach(made);
  return t;
}

// The three bytes (blue, green, red) of a 24-bit texel.
std::vector<uint8> Texel24(cImageData* image, uint32 level, uint32 x, uint32 y) {
  const uint8* p = image->GetLevelData(level) + size_t(y) * image->GetPitch(level) + size_t(x) * 3;
  return {p[0], p[1], p[2]};
}

TEST(ProceduralTextures, ComponentBytes) {
  // The scale is 256 with a clamp to 255, not 255: 0.5 * 256 = 128 exactly, and 1/3 * 256 = 85.33
  // rounds to 85. Values below 0 and NaN must give 0, and anything that would reach 256 or more,
  // infinity included, must give 255.
  const struct {
    float x;
    uint8 b;
  } cases[] = {{1.0f, 255}, {0.5f, 128}, {0.0f, 0}, {-3.0f, 0}, {2.0f, 255}, {1.0f / 3.0f, 85}, {NAN, 0}, {INFINITY, 255}};
  for (const auto& c : cases) EXPECT_EQ(SGColorComponentToByte(c.x), c.b) << c.x;
}

// Red and blue share no channel, so a swapped ramp direction or a swapped byte order shows up at
// once in the end columns and rows.
TEST(ProceduralTextures, RampsRunFromColourAToColourB) {
  const float red[3] = {1, 0, 0}, blue[3] = {0, 0, 1};
  cSGTexture* made = nullptr;
  ASSERT_TRUE(MakeHorizontalRampTexture(4, 2, red, blue, &made));
  auto h = Take(made);
  cImageData* image = h->GetImageData();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetFormat(), kImageFormatR8G8B8);
  EXPECT_EQ(image->GetLevelCount(), 1u);
  EXPECT_EQ(Texel24(image, 0, 0, 0), (std::vector<uint8>{0, 0, 255})) << "column 0: colour A";
  // Four columns make three steps, so column 1 has t = 1/3: red is 2/3 * 256 = 170.67, which
  // rounds to 171, and blue is 1/3 * 256 = 85.33, which rounds to 85.
  EXPECT_EQ(Texel24(image, 0, 1, 0), (std::vector<uint8>{85, 0, 171})) << "t = 1/3";
  EXPECT_EQ(Texel24(image, 0, 3, 0), (std::vector<uint8>{255, 0, 0})) << "last column: colour B";
  for (uint32 c = 0; c < 4; ++c) EXPECT_EQ(Texel24(image, 0, c, 1), Texel24(image, 0, c, 0)) << "rows equal";

  ASSERT_TRUE(MakeVerticalRampTexture(3, 3, red, blue, &made));
  auto v = Take(made);
  image = v->GetImageData();
  EXPECT_EQ(Texel24(image, 0, 2, 0), (std::vector<uint8>{0, 0, 255}));
  // With three rows the middle one has t = 1 / (3 - 1), so red and blue are both 0.5 * 256 = 128.
  // The three checks use different columns, which also ties the colour to the row alone.
  EXPECT_EQ(Texel24(image, 0, 0, 1), (std::vector<uint8>{128, 0, 128})) << "t = 1/2";
  EXPECT_EQ(Texel24(image, 0, 1, 2), (std::vector<uint8>{255, 0, 0}));

  // One column (row) wide: colour A, no division by zero.
  ASSERT_TRUE(MakeHorizontalRampTexture(1, 2, red, blue, &made));
  auto one = Take(made);
  EXPECT_EQ(Texel24(one->GetImageData(), 0, 0, 1), (std::vector<uint8>{0, 0, 255}));
  ASSERT_TRUE(MakeVerticalRampTexture(2, 1, red, blue, &made));
  auto row = Take(made);
  EXPECT_EQ(Texel24(row->GetImageData(), 0, 1, 0), (std::vector<uint8>{0, 0, 255}));
}

// The hue step is 360 divided by the number of levels, here 72 degrees. Level 1 at hue 72 keeps
// green full and has red at 2 - 72/60 = 0.8, and 0.8 * 256 = 204.8 gives the 205 in the table.
// Level 2 at 144 has blue at 2 - 96/60 = 0.4, which gives 102.
TEST(ProceduralTextures, HueLevels) {
  cSGTexture* made = nullptr;
  ASSERT_TRUE(MakeMipTestTexture(16, 16, &made));
  auto mip = Take(made);
  cImageData* image = mip->GetImageData();
  ASSERT_EQ(image->GetLevelCount(), 5u) << "16, 8, 4, 2, 1";
  // Hues 0, 72, 144, 216, 288 at full saturation and value (blue, green, red).
  const std::vector<uint8> expect[5] = {{0, 0, 255}, {0, 255, 205}, {102, 255, 0}, {255, 102, 0}, {255, 0, 205}};
  for (uint32 i = 0; i < 5; ++i) {
    // The side halves per level (16, 8, 4, 2, 1), so side - 1 is the last texel of the level.
    // Checking two opposite corners catches a fill that stops early or uses the wrong level's
    // size.
    const uint32 side = 16u >> i;
    EXPECT_EQ(Texel24(image, i, 0, 0), expect[i]) << "level " << i;
    EXPECT_EQ(Texel24(image, i, side - 1, side - 1), expect[i]) << "level " << i;
  }
  // The last two numbers are the hue of level 0 and the step per level. A 4 x 2 image has levels 4
  // x 2, 2 x 1 and 1 x 1, hence hues 240, 300 and 360, and the last one must wrap round to red.
  ASSERT_TRUE(MakeHueLevelTexture(4, 2, 240, 60, &made));
  auto density = Take(made);
  image = density->GetImageData();
  ASSERT_EQ(image->GetLevelCount(), 3u);
  EXPECT_EQ(Texel24(image, 0, 3, 1), (std::vector<uint8>{255, 0, 0})) << "240: blue";
  EXPECT_EQ(Texel24(image, 1, 1, 0), (std::vector<uint8>{255, 0, 255})) << "300: magenta";
  EXPECT_EQ(Texel24(image, 2, 0, 0), (std::vector<uint8>{0, 0, 255})) << "360: red";
}

// SetCurrentElement chooses the face that GetLevelData then reads, and the choice stays on the
// image. Each loop therefore selects its face before reading, and element 0 is selected again
// afterwards.
TEST(ProceduralTextures, CubesInFaceOrder) {
  cSGTexture* made = nullptr;
  ASSERT_TRUE(MakeColouredCubeTexture(4, &made));
  auto cube = Take(made);
  EXPECT_EQ(cube->GetKind(), uint32(kSGTextureKindCube));
  cImageData* image = cube->GetImageData();
  ASSERT_EQ(image->GetElementCount(), 6u);
  EXPECT_EQ(image->GetFormat(), kImageFormatA8R8G8B8);
  // Red, green, blue, yellow, cyan, magenta as blue, green, red, alpha bytes.
  const uint32 faces[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
  for (uint32 f = 0; f < 6; ++f) {
    image->SetCurrentElement(f);
    // The texel is compared as one 32-bit word, copied with memcpy because the data is a byte
    // pointer. The first and last four bytes of the level stand for the whole face.
    uint32 first = 0, last = 0;
    std::memcpy(&first, image->GetLevelData(0), 4);
    std::memcpy(&last, image->GetLevelData(0) + image->GetLevelByteCount(0) - 4, 4);
    EXPECT_EQ(first, faces[f]) << f;
    EXPECT_EQ(last, faces[f]) << f;
  }
  image->SetCurrentElement(0);

  // Exponent 0 turns the power into 1 whatever the direction, so each texel must be 1 * (200 - 10)
  // + 10 = 200, the high value.
  ASSERT_TRUE(MakeFalloffCubeTexture(4, 10, 200, cVector3(1, 0, 0), 0, &made));
  auto flat = Take(made);
  image = flat->GetImageData();
  for (uint32 f = 0; f < 6; ++f) {
    image->SetCurrentElement(f);
    for (uint32 b = 0; b < image->GetLevelByteCount(0); ++b) ASSERT_EQ(image->GetLevelData(0)[b], 200) << f;
  }
  image->SetCurrentElement(0);

  // Exponent 1 along +X: each texel holds |dot| * 255 of its own direction.
  ASSERT_TRUE(MakeFalloffCubeTexture(4, 0, 255, cVector3(1, 0, 0), 1, &made));
  auto linear = Take(made);
  image = linear->GetImageData();
  // Column 1, row 2 of a 4-texel edge gives u = (1 - 2) / 2 = -0.5 and v = 0. On face 0 the
  // direction (1, 0, -0.5) normalises to x = 0.894, and 0.894 * 255 = 228.08 is stored as 228; on
  // face 2 x is -0.447, whose absolute value gives 114. The byte is truncated, not rounded.
  for (uint32 f : {0u, 1u, 2u}) {
    image->SetCurrentElement(f);
    float dir[3];
    CubeMapTexelDirection(dir, f, 1, 2, 4);
    const cVector3 d = cVector3(dir[0], dir[1], dir[2]).Normalized();
    EXPECT_EQ(image->GetLevelData(0)[2 * image->GetPitch(0) + 1], uint8(std::fabs(d.x) * 255.0f)) << f;
  }
  image->SetCurrentElement(0);
  // A negative exponent where the dot is 0 (face +Y's centre lines are
  // perpendicular to +X only in the limit): every value stays a byte.
  ASSERT_TRUE(MakeFalloffCubeTexture(2, 0, 255, cVector3(0, 0, 0), -3, &made));
  auto reciprocal = Take(made);
  image = reciprocal->GetImageData();
  EXPECT_EQ(image->GetLevelData(0)[0], 255) << "1 / 0 clamps to the top";
}

// The expected texels come from a second noise object with the same seed, so the test pins the
// sampling and the row order, not the noise values themselves.
TEST(ProceduralTextures, NoiseIsFilledBottomUp) {
  cSGTexture* made = nullptr;
  ASSERT_TRUE(MakeNoiseTexture(8, 4, 1234, 4.0f, 2.0f, &made));
  auto t = Take(made);
  cImageData* image = t->GetImageData();
  EXPECT_EQ(image->GetFormat(), kImageFormatA8);
  // Dimension 2 and the seed must match what the generator uses, otherwise the two noise objects
  // have nothing in common.
  cJQRefPtr<cGradientNoise> noise(new cGradientNoise());
  noise->Init(2, 1234);
  for (uint32 i = 0; i < 4; ++i)
    for (uint32 j = 0; j < 8; ++j) {
      // The two scales are divisors: column j samples at j / 4 and row i at i / 2, which is why a
      // scale of 0 has to be refused. The final * 0.5 + 0.5 moves a signed noise value from -1..1
      // to 0..1.
      const float value = noise->Fractal2(float(j) * 0.25f, float(i) * 0.5f, 1.0f, 0.5f, 1) * 0.5f + 0.5f;
      // Sample row i is stored in image row 3 - i, so i = 0 lands in the last row.
      EXPECT_EQ(image->GetLevelData(0)[(3 - i) * image->GetPitch(0) + j], SGChannelToByte(value)) << i << "," << j;
    }
}

TEST(ProceduralTextures, RefusalsMakeNothing) {
  const float a[3] = {0, 0, 0};
  // The pointer starts as a non-null dummy that is never dereferenced, so the first check proves
  // that a refusal writes null instead of leaving the argument alone.
  cSGTexture* made = reinterpret_cast<cSGTexture*>(1);
  EXPECT_FALSE(MakeNoiseTexture(8, 8, 1, 0.0f, 1.0f, &made));
  EXPECT_EQ(made, nullptr);
  EXPECT_FALSE(MakeNoiseTexture(8, 8, 1, 1.0f, NAN, &made));
  EXPECT_FALSE(MakeHorizontalRampTexture(0, 8, a, a, &made));
  EXPECT_FALSE(MakeVerticalRampTexture(8, 100000, a, a, &made));
  EXPECT_FALSE(MakeMipTestTexture(0xFFFFFFFF, 2, &made));
  EXPECT_FALSE(MakeColouredCubeTexture(0, &made));
  // An edge of 1 is refused here although it is not 0: half the edge in whole numbers is 0, and
  // the texel direction is found by dividing by that half.
  EXPECT_FALSE(MakeFalloffCubeTexture(1, 0, 255, cVector3(1, 0, 0), 2, &made));
  EXPECT_EQ(made, nullptr);
}

TEST(ProceduralTextures, DensityViewRule) {
  std::string name;
  cSGTexture* made = nullptr;
  // 0x1C00 lacks the bit 0x2000 of the mask 0x3C00. The next call passes 0x3C05, which shows that
  // further bits do not disturb the rule.
  EXPECT_FALSE(SGDensityViewTexture(0x1C00, 64, 32, false, name, &made)) << "all four bits are needed";
  ASSERT_TRUE(SGDensityViewTexture(0x3C05, 64, 32, false, name, &made));
  EXPECT_EQ(name, "texDensity_64_32");
  ASSERT_NE(made, nullptr);
  auto t = Take(made);
  // The longer side sets the count: 64, 32, 16, 8, 4, 2, 1 are seven levels, while the height of
  // 32 reaches 1 a level earlier.
  EXPECT_EQ(t->GetImageData()->GetLevelCount(), 7u);
  EXPECT_EQ(Texel24(t->GetImageData(), 0, 0, 0), (std::vector<uint8>{255, 0, 0}));
  ASSERT_TRUE(SGDensityViewTexture(0x3C00, 64, 32, true, name, &made));
  EXPECT_EQ(made, nullptr) << "an existing texture is not made again";
  // A zero size still succeeds and yields the name, but no texture is made. A caller must
  // therefore test the pointer as well as the return value.
  ASSERT_TRUE(SGDensityViewTexture(0x3C00, 0, 32, false, name, &made));
  EXPECT_EQ(name, "texDensity_0_32");
  EXPECT_EQ(made, nullptr);
}

// ---- Every texel against references in double precision ----
// A float result that lands within a hair of a rounding or truncation boundary may go either
// way: such texels may differ by one.
bool NearBoundary(double v) { return std::fabs(v - std::floor(v + 0.5)) < 1e-3 || std::fabs(v - std::floor(v) - 0.5) < 1e-3; }

// Reference for the ramp and hue bytes: scale by 256, clamp, then round to nearest. The clamp
// comes first, so 255/256 and above give 255 and the rounding never sees 256. For example 0.9 *
// 256 = 230.4 gives 230.
uint8 RefComponentByte(double x) {
  const double v = x * 256.0;
  return v <= 0 ? 0 : v >= 255 ? 255 : uint8(std::nearbyint(v));
}

// Each texel is recomputed from its face direction in double precision. The expected byte is the
// truncated value, unlike the rounded bytes of the ramps.
TEST(ProceduralTextureReference, FalloffCubesTexelByTexel) {
  struct Case {
    uint32 edge;
    float low, high;
    cVector3 direction;
    sint32 exponent;
  };
  // The third case has low above high, so the brightness falls towards the direction, and its odd
  // edge gives h = 3, where u does reach 1. With an even edge u stops short: for 64 the last
  // column has (63 - 32) / 32 = 0.969. The case with exponent -2 has p of at least 1, so its
  // values start at 64 and clamp at 255.
  const Case cases[] = {
      {64, 0, 255, cVector3(0, 0, 1), 4},  // the post-processing vignette's cube
      {16, 20, 200, cVector3(1, 0, 0), 1},
      {7, 255, 0, cVector3(0.6f, -0.8f, 0), 3},
      {8, 0, 64, cVector3(0, 1, 0), -2},
      {2, 0, 255, cVector3(0, 0, -1), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "edge " << c.edge << " exponent " << c.exponent);
    cSGTexture* made = nullptr;
    ASSERT_TRUE(MakeFalloffCubeTexture(c.edge, c.low, c.high, c.direction, c.exponent, &made));
    auto cube = Take(made);
    EXPECT_EQ(cube->GetKind(), uint32(kSGTextureKindCube));
    cImageData* image = cube->GetImageData();
    ASSERT_EQ(image->GetElementCount(), 6u);
    ASSERT_EQ(image->GetFormat(), kImageFormatA8);
    ASSERT_EQ(image->GetLevelCount(), 1u);
    for (uint32 f = 0; f < 6; ++f) {
      image->SetCurrentElement(f);
      for (uint32 r = 0; r < c.edge; ++r)
        for (uint32 col = 0; col < c.edge; ++col) {
          // The face's direction at (column, row): h = edge / 2, u and v from -1 towards 1.
          const double h = double(c.edge / 2), u = (double(col) - h) / h, v = (double(r) - h) / h;
          // Rows follow the face order +X, -X, +Y, -Y, +Z, -Z. Opposite faces use the same u and v
          // and differ only in the sign of the fixed axis, so one is not mirrored against the
          // other. The vectors are not unit length, hence the division by len below.
          const double dirs[6][3] = {{1, v, u}, {-1, v, u}, {u, 1, v}, {u, -1, v}, {u, v, 1}, {u, v, -1}};
          const double* d = dirs[f];
          const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
          const double dot = (d[0] * c.direction.x + d[1] * c.direction.y + d[2] * c.direction.z) / len;
          // The power is taken of the signed dot with the exponent's absolute value, and the sign
          // is dropped later by fabs. A dot of -1 with exponent 5 gives -1 and then 1, so the side
          // facing away is as bright as the side facing the direction.
          double p = std::pow(dot, double(std::abs(c.exponent)));
          if (c.exponent < 0) p = 1.0 / p;
          const double value = std::clamp(std::fabs(p) * (double(c.high) - c.low) + c.low, 0.0, 255.0);
          const uint8 got = image->GetLevelData(0)[size_t(r) * image->GetPitch(0) + col];
          // Near a whole number the float result may fall just below it and truncate one lower
          // than the double: 100.0002 gives 100 but 99.9999 gives 99. An infinite p is sent this
          // way too; its value has already been clamped to 255.
          if (NearBoundary(value) || !std::isfinite(p))
            ASSERT_LE(std::fabs(double(got) - std::min(255.0, std::floor(value))), 1.0) << f << " " << col << "," << r;
          else
            ASSERT_EQ(got, uint8(value)) << "face " << f << " at " << col << "," << r << " value " << value;
        }
    }
    // The selected face is stored in the image, so the first one is put back before the reference
    // is let go.
    image->SetCurrentElement(0);
  }
}

TEST(ProceduralTextureReference, RampsAndHueLevelsTexelByTexel) {
  // No channel has the same value in both colours, so a mixed-up channel or end gives different
  // bytes. The sizes include 1 x 1, where the step count n - 1 is 0.
  const float a[3] = {0.9f, 0.1f, 0.25f}, b[3] = {0.05f, 1.0f, 0.7f};
  for (auto [w, h] : {std::pair<uint32, uint32>{1, 1}, {2, 5}, {7, 3}, {33, 2}}) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    for (bool horizontal : {true, false}) {
      cSGTexture* made = nullptr;
      ASSERT_TRUE(horizontal ? MakeHorizontalRampTexture(w, h, a, b, &made) : MakeVerticalRampTexture(w, h, a, b, &made));
      auto ramp = Take(made);
      cImageData* image = ramp->GetImageData();
      ASSERT_EQ(image->GetFormat(), kImageFormatR8G8B8);
      for (uint32 y = 0; y < h; ++y)
        for (uint32 x = 0; x < w; ++x) {
          // Only the coordinate along the ramp enters t; the loop over the other one proves that
          // it has no influence.
          const uint32 n = horizontal ? w : h, i = horizontal ? x : y;
          const double t = n > 1 ? double(i) / double(n - 1) : 0.0;
          const std::vector<uint8> got = Texel24(image, 0, x, y);
          for (int k = 0; k < 3; ++k) {
            const double channel = (1 - t) * a[2 - k] + t * b[2 - k];  // blue, green, red
            // The boundary test works on the scaled value, because the rounding happens after the
            // multiplication by 256.
            if (NearBoundary(channel * 256.0))
              ASSERT_LE(std::abs(int(got[k]) - int(RefComponentByte(channel))), 1);
            else
              ASSERT_EQ(got[k], RefComponentByte(channel)) << (horizontal ? "rampH " : "rampV ") << x << "," << y << " " << k;
          }
        }
    }
  }
  // Hue levels of a wide image (the height reaches 1 first): level i of N has hue i 360 / N.
  cSGTexture* made = nullptr;
  ASSERT_TRUE(MakeMipTestTexture(64, 8, &made));
  auto mip = Take(made);
  cImageData* image = mip->GetImageData();
  ASSERT_EQ(image->GetLevelCount(), 7u);
  for (uint32 i = 0; i < 7; ++i) {
    ASSERT_EQ(image->GetWidth(i), 64u >> i);
    // The height is 8, 4, 2, 1 and then stays at 1: from level 4 on, 8 >> i is 0 and needs the
    // max.
    ASSERT_EQ(image->GetHeight(i), std::max(1u, 8u >> i));
    // The division is done in whole numbers before the conversion. Level 1 has hue 360 / 7 = 51,
    // not 51.43, and the green channel would move by about two bytes with the fraction kept, more
    // than the tolerance of one.
    const double hue = double(i * 360 / 7);
    // Full saturation and value: the colour wheel's piecewise-linear channels.
    const auto wheel = [hue](double centre) {
      // The shortest distance round the colour wheel. For hue 308 and centre 0, 848 mod 360 = 128,
      // and 128 - 180 = -52, so d is 52 and not 308. The added 540 keeps the argument of fmod
      // positive.
      double d = std::fabs(std::fmod(hue - centre + 540.0, 360.0) - 180.0);
      // A channel is full within 60 degrees of its centre and falls to 0 at 120 degrees, so hue
      // 308 has full red.
      return std::clamp(2.0 - d / 60.0, 0.0, 1.0);
    };
    const double rgb[3] = {wheel(0), wheel(120), wheel(240)};
    for (uint32 y = 0; y < image->GetHeight(i); ++y)
      for (uint32 x = 0; x < image->GetWidth(i); ++x) {
        const std::vector<uint8> got = Texel24(image, i, x, y);
        for (int k = 0; k < 3; ++k)
          ASSERT_LE(std::abs(int(got[k]) - int(RefComponentByte(rgb[2 - k]))), 1) << "level " << i << " " << k;
      }
  }
}

// Adds nothing to the graphics fixture, which supplies the device for the drawing test; the name
// only groups these tests.
class TextureFillerTest : public GraphicsSceneGraphTest {};

// A filler that replaces Fill and counts its calls.
struct GreyFiller final : cTextureFiller {
  int fills = 0;
  void Fill(cIJQGraphic4Surface* level0) override {
    ++fills;
    // The base fill still does the painting, which is why the test can both count the call and
    // read white back.
    cTextureFiller::Fill(level0);
  }
};

TEST_F(TextureFillerTest, TheBaseFillLeavesANewTextureOpaqueWhite) {
  cJQRefPtr<GreyFiller> filler(new GreyFiller());
  cJQRefPtr<cSGProceduralTexture> texture(new cSGProceduralTexture());
  texture->Setup2DWithBits(filler.get(), 8, 8, 1, 32, 8, 1.0f);
  texture->CreateDeviceResources();
  ASSERT_TRUE(texture->IsCreated());
  // Creating the device resources must call the filler exactly once for this one-level texture.
  EXPECT_EQ(filler->fills, 1);
  const std::vector<uint8> got = ReadSurface(texture->GetDeviceTexture()->GetLevelSurface(0, 0));
  // The size is checked before the loop because an empty read-back would pass the loop without a
  // single comparison.
  ASSERT_EQ(got.size(), 8u * 8u * 4u);
  for (uint8 b : got) ASSERT_EQ(b, 0xFF);
}

// A filler that paints every byte 0x80 instead of the base fill.
struct HalfFiller final : cTextureFiller {
  void Fill(cIJQGraphic4Surface* level0) override {
    cIJQGraphic4LockableSurface* lockable = nullptr;
    // Without a lockable surface the fill returns silently and leaves the texture unpainted; the
    // drawing test would then notice the wrong colour.
    if (!level0 || !level0->QueryInterface(kIIDJQGraphic4LockableSurface, reinterpret_cast<void**>(&lockable)))
      return;
    cJQGraphic4SurfaceLock lock;
    if (lockable->LockAll(&lock, false) && lock.bits) {
      // Rows are written one by one at their pitch, and just rowBytes of each, so any padding
      // between rows is left alone. The same byte in each channel makes the result independent of
      // channel order.
      for (uint32 r = 0; r < lock.rowCount; ++r) std::memset(lock.bits + sint64(r) * lock.pitch, 0x80, lock.rowBytes);
      lockable->Unlock(&lock);
    }
    // Balances the reference QueryInterface returned, whether or not the lock succeeded.
    lockable->Release();
  }
};

// Draws a quad textured with the texture's device texture over a 16 x 16
// render target of its own (stage 0 selecting the texture, no depth test,
// no culling, no blending) and reads back the centre texel; 0xBAD... when a
// step fails.
DWORD DrawTexturedQuad(cJQGraphic4Device* device, cSGProceduralTexture* texture) {
  IDirect3DDevice9* d3d = device->GetDirect3DDevice();
  // The cast gives null when there is no device texture or it belongs to another class, and the
  // function then stops before it touches the device.
  auto* native = dynamic_cast<cJQGraphic4Texture*>(texture->GetDeviceTexture());
  if (!d3d || !native) return 0xBAD0001u;
  IDirect3DSurface9* previous = nullptr;
  IDirect3DSurface9* target = nullptr;
  IDirect3DSurface9* copy = nullptr;
  // GetRenderTarget adds a reference to the surface, so it has to be released below as well as
  // restored.
  d3d->GetRenderTarget(0, &previous);
  // Both error codes have bits above the low 24, while a colour is masked to 24 bits, so a failure
  // can never be mistaken for a texel.
  DWORD result = 0xBAD0002u;
  // The render target is created as not lockable, so its pixels are copied to a system-memory
  // surface. GetRenderTargetData requires the same size and format in both.
  if (d3d->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &target, nullptr) == D3D_OK &&
      d3d->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr) == D3D_OK) {
    d3d->SetRenderTarget(0, target);
    // The field order has to match the vertex format set below: position with rhw, then one
    // texture coordinate pair. The positions are already in pixels, so no transform applies, and
    // the strip covers the whole target.
    struct sVertex {
      float x, y, z, rhw, u, v;
    } quad[4] = {{0, 0, 0.5f, 1, 0, 0}, {16, 0, 0.5f, 1, 1, 0}, {0, 16, 0.5f, 1, 0, 1}, {16, 16, 0.5f, 1, 1, 1}};
    d3d->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    d3d->SetTexture(0, native->GetNativeTexture());
    d3d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d3d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d3d->SetRenderState(D3DRS_ZENABLE, 0);
    d3d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d3d->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    d3d->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    // Black is neither of the colours the tests expect, so a quad that covers nothing cannot pass.
    d3d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    const bool begun = d3d->BeginScene() == D3D_OK;
    const bool drawn = d3d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(sVertex)) == D3D_OK;
    if (begun) d3d->EndScene();
    // Unbinding drops the reference the device holds on the bound texture, so the texture's
    // lifetime is again up to its owner.
    d3d->SetTexture(0, nullptr);
    D3DLOCKED_RECT locked{};
    if (drawn && d3d->GetRenderTargetData(target, copy) == D3D_OK &&
        copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
      // The pitch is in bytes and is divided by 4 to index whole texels: with a pitch of 64 the
      // index is 8 * 16 + 8 = 136, row 8, column 8. The mask removes alpha.
      result = static_cast<const DWORD*>(locked.pBits)[8 * (locked.Pitch / 4) + 8] & 0x00FFFFFF;
      copy->UnlockRect();
    }
    // The old target goes back before the temporary one is released below, so the device is not
    // left drawing to it.
    d3d->SetRenderTarget(0, previous);
  }
  if (copy) copy->Release();
  if (target) target->Release();
  if (previous) previous->Release();
  return result;
}

TEST_F(TextureFillerTest, AQuadDrawnWithAFilledTextureShowsItsFill) {
  cJQRefPtr<cTextureFiller> white(new cTextureFiller());
  cJQRefPtr<cSGProceduralTexture> texture(new cSGProceduralTexture());
  texture->Setup2DWithBits(white.get(), 8, 8, 1, 32, 8, 1.0f);
  texture->CreateDeviceResources();
  ASSERT_TRUE(texture->IsCreated());
  EXPECT_EQ(DrawTexturedQuad(mDevice, texture.get()), 0xFFFFFFu) << "the base filler's white";
  // The second texture differs from the first in its filler alone, so a different colour can come
  // only from the overridden Fill.
  cJQRefPtr<HalfFiller> half(new HalfFiller());
  cJQRefPtr<cSGProceduralTexture> grey(new cSGProceduralTexture());
  grey->Setup2DWithBits(half.get(), 8, 8, 1, 32, 8, 1.0f);
  grey->CreateDeviceResources();
  ASSERT_TRUE(grey->IsCreated());
  EXPECT_EQ(DrawTexturedQuad(mDevice, grey.get()), 0x808080u) << "a derived fill replaces it";
}

}  // namespace
