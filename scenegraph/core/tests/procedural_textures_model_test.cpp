// The texture generators against an independent model: every texel of every
// face and level of the coloured cube and the hue-level textures (sizes 1,
// odd and powers of two), and the material language's generator switches,
// whose registered textures must hold exactly what the generator makes of
// the switch's values, with malformed values making nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "math/GradientNoise.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGProceduralTextures.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/materials/tests/MaterialParserTestSupport.h"

using namespace nMaterialParserTest;

namespace {

cJQRefPtr<cSGTexture> Held(cSGTexture* made) {
  cJQRefPtr<cSGTexture> t;
  t.Attach(made);
  return t;
}

// round(x * 256) clamped to 0..255, in double precision.
uint8 ModelByte(double x) {
  const double v = std::nearbyint(x * 256.0);
  return uint8(std::clamp(v, 0.0, 255.0));
}

// Red, green and blue of a hue at full saturation and value: each channel
// ramps linearly over the 60 degrees on either side of its full segment.
void ModelHue(double hue, double rgb[3]) {
  const double h = std::fmod(std::fmod(hue, 360.0) + 360.0, 360.0);
  const double centres[3] = {0, 120, 240};
  for (int k = 0; k < 3; ++k) {
    const double d = std::fabs(std::fmod(h - centres[k] + 540.0, 360.0) - 180.0);
    rgb[k] = std::clamp(2.0 - d / 60.0, 0.0, 1.0);
  }
}

// A rounding that lands within a hair of a half may go either way in float.
bool NearHalf(double x) {
  const double v = x * 256.0;
  return std::fabs(v - std::floor(v) - 0.5) < 1e-3;
}

TEST(ProceduralTextureModel, ColouredCubeEveryTexel) {
  const uint8 faces[6][4] = {{0, 0, 255, 255},   {0, 255, 0, 255},   {255, 0, 0, 255},
                             {0, 255, 255, 255}, {255, 255, 0, 255}, {255, 0, 255, 255}};
  for (uint32 edge : {1u, 3u, 8u, 17u}) {
    SCOPED_TRACE(edge);
    cSGTexture* made = nullptr;
    ASSERT_TRUE(MakeColouredCubeTexture(edge, &made));
    auto cube = Held(made);
    EXPECT_EQ(cube->GetKind(), uint32(kSGTextureKindCube));
    cImageData* image = cube->GetImageData();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetFormat(), 1u) << "32-bit colour";
    ASSERT_EQ(image->GetElementCount(), 6u);
    ASSERT_EQ(image->GetLevelCount(), 1u);
    for (uint32 f = 0; f < 6; ++f) {
      image->SetCurrentElement(f);
      ASSERT_EQ(image->GetWidth(0), edge);
      ASSERT_EQ(image->GetHeight(0), edge);
      for (uint32 y = 0; y < edge; ++y)
        for (uint32 x = 0; x < edge; ++x) {
          const uint8* p = image->GetLevelData(0) + size_t(y) * image->GetPitch(0) + size_t(x) * 4;
          ASSERT_EQ(std::vector<uint8>(p, p + 4), std::vector<uint8>(faces[f], faces[f] + 4))
              << "face " << f << " at " << x << "," << y;
        }
    }
    image->SetCurrentElement(0);
  }
}

// Level i of N (the levels the image's chain has) is one colour: hue
// i * 360 / N (integer division) for the mip test, 240 + 60 i for the
// density view's texture; blue, green, red in memory.
TEST(ProceduralTextureModel, HueLevelsEveryTexel) {
  struct Case {
    uint32 w, h;
    bool density;
  };
  const Case cases[] = {{1, 1, false}, {5, 3, false}, {1, 17, false}, {16, 16, false}, {100, 7, false},
                        {1, 1, true},  {5, 3, true},  {64, 64, true}, {3, 40, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << (c.density ? " density" : " mipTest"));
    cSGTexture* made = nullptr;
    ASSERT_TRUE(c.density ? MakeHueLevelTexture(c.w, c.h, 240.0f, 60.0f, &made) : MakeMipTestTexture(c.w, c.h, &made));
    auto texture = Held(made);
    cImageData* image = texture->GetImageData();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetFormat(), 2u) << "24-bit colour";
    // The chain halves while both sides are powers of two, down to 1 x 1.
    auto powerOfTwo = [](uint32 v) { return (v & (v - 1)) == 0; };
    uint32 levels = 1;
    for (uint32 w = c.w, h = c.h; powerOfTwo(w) && powerOfTwo(h) && (w > 1 || h > 1); ++levels)
      w = std::max(1u, w >> 1), h = std::max(1u, h >> 1);
    ASSERT_EQ(image->GetLevelCount(), levels);
    for (uint32 i = 0; i < levels; ++i) {
      const uint32 w = std::max(1u, c.w >> i), h = std::max(1u, c.h >> i);
      ASSERT_EQ(image->GetWidth(i), w);
      ASSERT_EQ(image->GetHeight(i), h);
      double rgb[3];
      ModelHue(c.density ? 240.0 + 60.0 * i : double(i * 360 / levels), rgb);
      for (uint32 y = 0; y < h; ++y)
        for (uint32 x = 0; x < w; ++x) {
          const uint8* p = image->GetLevelData(i) + size_t(y) * image->GetPitch(i) + size_t(x) * 3;
          for (int k = 0; k < 3; ++k) {
            const double channel = rgb[2 - k];
            if (NearHalf(channel))
              ASSERT_LE(std::abs(int(p[k]) - int(ModelByte(channel))), 1);
            else
              ASSERT_EQ(p[k], ModelByte(channel)) << "level " << i << " at " << x << "," << y << " byte " << k;
          }
        }
    }
  }
}

// Noise is filled bottom-up: texel (j, height - 1 - i) holds the noise at
// (j / horizontal period, i / vertical period), one octave, times 0.5 plus
// 0.5, as the image's set-texel operation stores it.
TEST(ProceduralTextureModel, NoiseEveryTexel) {
  struct Case {
    uint32 w, h, seed;
    float ph, pv;
  };
  const Case cases[] = {{1, 1, 0, 1, 1}, {7, 5, 99, 2.5f, -3}, {16, 16, 0xFFFFFFFE, 8, 8}, {3, 32, 7, -0.75f, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " seed " << c.seed);
    cSGTexture* made = nullptr;
    ASSERT_TRUE(MakeNoiseTexture(c.w, c.h, c.seed, c.ph, c.pv, &made));
    auto texture = Held(made);
    cImageData* image = texture->GetImageData();
    ASSERT_EQ(image->GetFormat(), 3u) << "8-bit single channel";
    ASSERT_EQ(image->GetLevelCount(), 1u);
    cJQRefPtr<cGradientNoise> noise(new cGradientNoise());
    noise->Init(2, c.seed);
    for (uint32 i = 0; i < c.h; ++i)
      for (uint32 j = 0; j < c.w; ++j) {
        const float value = noise->Fractal2(float(j) * (1.0f / c.ph), float(i) * (1.0f / c.pv), 1.0f, 0.5f, 1);
        ASSERT_EQ(image->GetLevelData(0)[size_t(c.h - 1 - i) * image->GetPitch(0) + j],
                  SGChannelToByte(value * 0.5f + 0.5f))
            << j << "," << i;
      }
  }
}

// ---- The material language's generator switches ----

class GeneratorSwitches : public ParserFixture {
 protected:
  void SetUp() override {
    ParserFixture::SetUp();
    TextureManagerInstance().Start();
  }
  void TearDown() override {
    TextureManagerInstance().Shutdown();
    ParserFixture::TearDown();
  }
  // Runs one texture command in a fixed-function stage; "" when it ran.
  std::string RunTexture(const std::string& command) {
    parser->mnMode = kMaterialModeCreating;
    return Lines({"material", "shader", "pass -fixedFunction", "stage", command});
  }
  void Fresh() {
    TearDown();
    SetUp();
  }
  static cImageData* Registered(const char* name) {
    cTextureManager& textures = TextureManagerInstance();
    if (!textures.IsTextureRegistered(name)) return nullptr;
    auto* texture = dynamic_cast<cSGTexture*>(textures.GetTexture(textures.GetTextureHandle(name)));
    return texture ? texture->GetImageData() : nullptr;
  }
  // Every byte of every face and level equal.
  static void ExpectSameImage(cImageData* got, cImageData* want) {
    ASSERT_NE(got, nullptr);
    ASSERT_NE(want, nullptr);
    ASSERT_EQ(got->GetFormat(), want->GetFormat());
    ASSERT_EQ(got->GetElementCount(), want->GetElementCount());
    ASSERT_EQ(got->GetLevelCount(), want->GetLevelCount());
    for (uint32 e = 0; e < want->GetElementCount(); ++e) {
      got->SetCurrentElement(e);
      want->SetCurrentElement(e);
      for (uint32 i = 0; i < want->GetLevelCount(); ++i) {
        ASSERT_EQ(got->GetWidth(i), want->GetWidth(i));
        ASSERT_EQ(got->GetHeight(i), want->GetHeight(i));
        const uint32 size = want->GetLevelByteCount(i);
        ASSERT_EQ(got->GetLevelByteCount(i), size);
        ASSERT_EQ(std::vector<uint8>(got->GetLevelData(i), got->GetLevelData(i) + size),
                  std::vector<uint8>(want->GetLevelData(i), want->GetLevelData(i) + size))
            << "face " << e << " level " << i;
      }
    }
    got->SetCurrentElement(0);
    want->SetCurrentElement(0);
  }
};

TEST_F(GeneratorSwitches, EachSwitchRegistersWhatItsGeneratorMakes) {
  struct Case {
    const char* command;
    const char* name;
    cSGTexture* (*make)();
  };
  const Case cases[] = {
      {"texture n -noise (7,5) 3 (2.5,4)", "n",
       [] {
         cSGTexture* t = nullptr;
         MakeNoiseTexture(7, 5, 3, 2.5f, 4.0f, &t);
         return t;
       }},
      // Sizes are rounded toward zero.
      {"texture h -rampH (4.9,2) (1,0,0) (0,0.5,1)", "h",
       [] {
         cSGTexture* t = nullptr;
         static const float a[3] = {1, 0, 0}, b[3] = {0, 0.5f, 1};
         MakeHorizontalRampTexture(4, 2, a, b, &t);
         return t;
       }},
      {"texture v -rampV (3,6) (1,0,0) (0,0.5,1)", "v",
       [] {
         cSGTexture* t = nullptr;
         static const float a[3] = {1, 0, 0}, b[3] = {0, 0.5f, 1};
         MakeVerticalRampTexture(3, 6, a, b, &t);
         return t;
       }},
      {"texture m -mipTest (8,4)", "m",
       [] {
         cSGTexture* t = nullptr;
         MakeMipTestTexture(8, 4, &t);
         return t;
       }},
      {"texture c -normalizationCubeMap 4", "c",
       [] {
         cSGTexture* t = nullptr;
         MakeColouredCubeTexture(4, &t);
         return t;
       }},
      // Size, direction, {low, high}, exponent.
      {"texture f -alphaFalloffCubeMap 8 (0,0,1) (10,250) 2", "f",
       [] {
         cSGTexture* t = nullptr;
         MakeFalloffCubeTexture(8, 10, 250, cVector3(0, 0, 1), 2, &t);
         return t;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(RunTexture(c.command), "");
    auto want = Held(c.make());
    ASSERT_NE(want.get(), nullptr);
    ExpectSameImage(Registered(c.name), want->GetImageData());
    // A second command with the name uses the registered texture as it is.
    Fresh();
  }
}

// Values the generators refuse make no texture and fail no script; a switch
// short of values fails the command.
TEST_F(GeneratorSwitches, MalformedValuesMakeNothing) {
  const char* const refused[] = {
      "texture a -mipTest (0,4)",
      "texture a -mipTest (-3,4)",
      "texture a -rampH (0,0) (1,0,0) (0,0,1)",
      "texture a -noise (4,4) 1 (0,1)",
      "texture a -normalizationCubeMap 0",
      "texture a -normalizationCubeMap -2",
      "texture a -alphaFalloffCubeMap 1 (0,0,1) (0,255) 2",
      "texture a -alphaFalloffCubeMap -8 (0,0,1) (0,255) 2",
  };
  for (const char* command : refused) {
    SCOPED_TRACE(command);
    EXPECT_EQ(RunTexture(command), "");
    EXPECT_EQ(Registered("a"), nullptr);
    Fresh();
  }
  EXPECT_NE(RunTexture("texture a -rampH (4,4) (1,0,0)"), "") << "one value short";
  EXPECT_EQ(Registered("a"), nullptr);
}

}  // namespace
