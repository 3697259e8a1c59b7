// Skin compositing on the headless device against references written apart
// from it: diffuse composites of widths and heights from 1 to 17
// under 0 to 7 layers of every format against the block image fed the same
// levels; a composite restored from its stored material shows the pixels
// of the composite as it was made; the bump blend's 16.16 nearest sampling
// of the mask over every size and for masks far wider than the composite,
// and height maps made normals, against plain computations in doubles;
// mip-level selection and resampling against a plain closest-size search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "character/skins/KVSkinCompositing.h"
#include "character/skins/tests/support/CompositingTestSupport.h"
#include "framework/util/JQLogService.h"
#include "framework/util/JQTextStream.h"
#include "graphics/device/JQGraphic4PixelFormat.h"
#include "graphics/resources/JQGraphic4ImageUtility.h"
#include "graphics/resources/JQGraphic4MemorySurface.h"
#include "image/d3dx/JQImageD3DXCodec.h"
#include "persist/JQResourceKey.h"
#include "platform/d3dx/JQD3DX.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/TextureManager.h"

namespace skincompositingref {

using namespace sgtest;
using Bytes = std::vector<uint8>;
using skincompositingtest::BlockPainter;

class CompositingReferenceTest : public skincompositingtest::CompositingFixture {
 protected:
  void Material(const char* name, const char* base, const char* spec = "") {
    cJQRefPtr<cMaterialDefinition> d(new cMaterialDefinition());
    d->SetMaterialName(name);
    d->SetDefinitionName("StandardMaterial");
    if (*base) d->SetParameter("stdMatBaseTextureName", base);
    if (*spec) d->SetParameter("stdMatSpecMaskTextureName", spec);
    mMaterials->RegisterMaterialDefinition(d.get(), 2);
  }
};

cJQRefPtr<cImageData> Argb(uint32 w, uint32 h, std::mt19937& random, uint32 alphaOr, uint32 alphaAnd) {
  cJQRefPtr<cImageData> image(new cImageData());
  image->Init(w, h, 1, kImageFormatA8R8G8B8, 1.0f, 1);
  for (uint32 y = 0; y < h; ++y)
    for (uint32 x = 0; x < w; ++x) {
      const uint32 v = (uint32(random()) | alphaOr) & alphaAnd;
      std::memcpy(image->GetLevelData(0) + y * image->GetPitch(0) + 4 * x, &v, 4);
    }
  return image;
}


// A seeded level: pixel formats with alphas of 0, 255 or any by the 4 by 4
// block, block formats from random bytes with a share of opaque and clear
// blocks.
void SeedLevel(cImageData* image, uint32 level, std::mt19937& random) {
  const uint32 format = image->GetFormat(), w = image->GetWidth(level), h = image->GetHeight(level);
  uint8* d = image->GetLevelData(level);
  const uint32 size = image->GetLevelByteCount(level), pitch = image->GetPitch(level);
  for (uint32 i = 0; i < size; ++i) d[i] = uint8(random());
  if (format == kImageFormatA8R8G8B8)
    for (uint32 y = 0; y < h; ++y)
      for (uint32 x = 0; x < w; ++x) {
        const uint32 style = (x / 4 + 3 * (y / 4) + w) % 3;
        if (style < 2) d[y * pitch + 4 * x + 3] = style == 0 ? 255 : 0;
      }
  const uint32 stride = format == kImageFormatDXT1 ? 8 : 16;
  if (format == kImageFormatDXT1 || format == kImageFormatDXT3 || format == kImageFormatDXT5)
    for (uint32 i = 0; i + stride <= size; i += stride) {
      const uint32 style = random() % 3;
      if (style == 2) continue;
      if (format == kImageFormatDXT1) {
        // Opaque: colour 0 above colour 1; clear: three colours, all index 3.
        if ((d[i + 1] > d[i + 3]) != (style == 0)) std::swap(d[i + 1], d[i + 3]);
        if (d[i + 1] == d[i + 3]) d[i + 1] = style == 0 ? 0xFF : 0, d[i + 3] = style == 0 ? 0 : 0xFF;
        if (style == 1) std::memset(d + i + 4, 0xFF, 4);
      } else if (format == kImageFormatDXT3) {
        std::memset(d + i, style == 0 ? 0xFF : 0, 8);
      } else {
        d[i] = style == 0 ? 255 : 0;
        std::memset(d + i + 2, 0, 6);
      }
    }
}

// A seeded image of the format with its mip chain of `levels` levels.
cJQRefPtr<cImageData> Seeded(uint32 format, uint32 w, uint32 h, std::mt19937& random, uint32 levels = 1) {
  cJQRefPtr<cImageData> image(new cImageData());
  image->Init(w, h, levels, format, 1.0f, 1);
  for (uint32 l = 0; l < image->GetLevelCount(); ++l) SeedLevel(image.get(), l, random);
  return image;
}

// Diffuse composites of sizes from 1 to 17 in each direction, bases of every
// format the composite reads, 0 to 7 layers among which some are skipped (no
// base texture, a missing one), of a format the composite does not blend, or
// larger with a mip chain: level 0 is what the block image makes of the
// accepted layers' levels of the composite's size in their order, read back
// through the same road into a DXT1 texture.
TEST_F(CompositingReferenceTest, DiffuseCompositesOfEverySizeAndLayerCount) {
  const uint32 formats[] = {kImageFormatA8R8G8B8, kImageFormatR8G8B8, kImageFormatDXT1, kImageFormatDXT3,
                            kImageFormatDXT5};
  const uint32 layerFormats[] = {kImageFormatA8R8G8B8, kImageFormatDXT1, kImageFormatDXT3, kImageFormatDXT5,
                                 kImageFormatR8G8B8};
  Material("diffNoBase", "");
  Material("diffMissing", "diffNowhere");
  std::string name;
  EXPECT_EQ(CompositeSkinMaterial({}, name, false), -1);
  uint32 n = 0, composited = 0;
  for (uint32 w = 1; w <= 17; ++w)
    for (uint32 h : {w, 18 - w}) {
      std::mt19937 random(w * 31 + h);
      const uint32 layers = (w + h) % 8;  // 0 to 7 names, the first the base
      std::vector<std::string> names;
      cKVSkinBlockImage want;
      std::string what = std::to_string(w) + "x" + std::to_string(h);
      for (uint32 i = 0; i < layers; ++i) {
        const uint32 pick = random() % 7;
        if (i > 0 && pick >= 5) {
          names.push_back(pick == 5 ? "diffNoBase" : "diffMissing");
          what += " skipped";
          continue;
        }
        const uint32 format = i == 0 ? formats[random() % 5] : layerFormats[pick];
        const std::string tex = "diff" + std::to_string(++n);
        // Now and then a later layer of twice the size with its mip chain,
        // where the composite's size is a power of two: its level 1 is used.
        const bool larger = i > 0 && !(w & (w - 1)) && !(h & (h - 1)) && random() % 2;
        cJQRefPtr<cImageData> image = Seeded(format, larger ? 2 * w : w, larger ? 2 * h : h, random, larger ? 2 : 1);
        Store(tex, image.get());
        Material(tex.c_str(), tex.c_str());
        names.push_back(tex);
        what += " " + std::to_string(format) + (larger ? "(level 1)" : "");
        if (i == 0) want.InitFromLevel(image.get(), 0);
        else want.BlendLevel(image.get(), larger ? 1 : 0);
      }
      SCOPED_TRACE(what);
      mOut->text.clear();
      const sint32 handle = CompositeSkinMaterial(names, name, false);
      if (names.empty()) {
        EXPECT_EQ(handle, -1);
        continue;
      }
      ASSERT_NE(handle, -1);
      if (names.size() == 1) {
        EXPECT_EQ(name, names[0]) << "one layer: no composite";
        continue;
      }
      const Bytes got = Level0(name + "-diffuse");
      ASSERT_FALSE(got.empty());
      const uint32 across = (w + 3) / 4, down = (h + 3) / 4;
      cJQRefPtr<BlockPainter> painter(new BlockPainter());
      painter->blocks.resize(8 * across * down);
      painter->pitch = 8 * across;
      ASSERT_TRUE(want.WriteTo(painter->blocks.data(), painter->blocks.size()));
      cJQRefPtr<cSGProceduralTexture> reference(new cSGProceduralTexture());
      reference->Setup2D(painter.get(), w, h, 1, JQGetPixelFormatTable()->FindDXT(1), 1.0f);
      reference->CreateDeviceResources();
      ASSERT_TRUE(reference->IsCreated());
      EXPECT_EQ(got, ReadSurface(reference->GetDeviceTexture()->GetLevelSurface(0, 0)));
      EXPECT_EQ(mOut->text.find("Error occurred"), std::string::npos) << mOut->text;
      ++composited;
    }
  EXPECT_GT(composited, 20u);
}

// A composite whose third layer was skipped when it was made (its specular
// mask is missing) and which is then restored from the stored material with
// the base skin as the fallback texture: the restored 32-bit texture holds
// the made DXT1 composite's pixels, decoded. The skipped layer has no
// "baseTexture2"; it is not to come back as the fallback skin painted over
// the layers below it.
TEST_F(CompositingReferenceTest, RestoredCompositesShowTheCompositeAsItWasMade) {
  const uint32 w = 8, h = 8;
  std::mt19937 random(21);
  Store("refSkin", Argb(w, h, random, 0xFF000000u, 0xFFFFFFFFu).get());
  Store("refTattoo", Argb(w, h, random, 0, 0xFFFFFFFFu).get());
  Store("refFreckles", Argb(w, h, random, 0, 0x7FFFFFFFu).get());
  Store("refBlush", Argb(w, h, random, 0, 0xFFFFFFFFu).get());
  Material("refFace", "refSkin");
  Material("refInk", "refTattoo");
  Material("refSpots", "refFreckles", "refMissingMask");
  Material("refCheeks", "refBlush");
  std::string name;
  ASSERT_NE(CompositeSkinMaterial({"refFace", "refInk", "refSpots", "refCheeks"}, name, false), -1);
  cMaterialDefinition* made = Definition(name);
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(made->FindParameterValue("baseTexture2"), nullptr) << "the skipped layer";
  cIJQGraphic4PixelFormat* madeFormat = nullptr;
  const Bytes blocks = Level0(name + "-diffuse", &madeFormat);
  ASSERT_EQ(blocks.size(), size_t(w) * h / 2);

  // The stored material as a later session reads it: its textures not
  // registered yet.
  cJQRefPtr<cMaterialDefinition> stored;
  stored.Attach(made->Clone());
  stored->SetMaterialName("refStored");
  stored->SetParameter("compositeBaseTextureName", "refStored-diffuse");
  mMaterials->RegisterMaterialDefinition(stored.get(), 2);
  ASSERT_TRUE(RestoreCompositeSkinTextures("refStored", "refSkin"));
  const Bytes restored = Level0("refStored-diffuse");
  ASSERT_EQ(restored.size(), size_t(w) * h * 4);

  Bytes decoded(size_t(w) * h * 4);
  cJQGraphic4PixelFormatTable* table = JQGetPixelFormatTable();
  cJQGraphic4MemorySurface to(decoded.data(), table->FindRGB(32, 8, 8, 8, 8), w, h, 4 * w);
  ASSERT_TRUE(GetImageUtility()->LoadSurfaceFromMemory(blocks.data(), madeFormat, w, h, 2 * w, &to));
  // The device's load of the DXT1 level and the image utility's decoding
  // may round the thirds apart: one step.
  for (uint32 i = 0; i < w * h; ++i)
    for (uint32 c = 0; c < 3; ++c)
      ASSERT_NEAR(restored[4 * i + c], decoded[4 * i + c], 1) << "pixel " << i << " channel " << c;
}

// The bump blend over every composite size from 1 to 17 in each direction,
// with masks smaller, equal and larger: the working normal at (x, y) takes
// the mask texel of the 16.16 walk (step mW * 65536 / W truncated, started
// at half a step), computed here in doubles.
TEST_F(CompositingReferenceTest, BumpMaskSamplingOverEverySize) {
  for (uint32 W = 1; W <= 17; ++W)
    for (uint32 H = 1; H <= 17; ++H) {
      std::mt19937 random(W * 100 + H);
      const uint32 mw = std::array<uint32, 4>{1, W, 2 * W + 1, 3 + uint32(random() % 20)}[random() % 4];
      const uint32 mh = std::array<uint32, 4>{1, H, 2 * H + 1, 3 + uint32(random() % 20)}[random() % 4];
      const std::string what = std::to_string(W) + "x" + std::to_string(H) + " mask " + std::to_string(mw) + "x" +
                               std::to_string(mh);
      auto normals = [&]() {
        cJQRefPtr<cImageData> image(new cImageData());
        image->Init(W, H, 1, kImageFormatNormalMap, 1.0f, 1);
        for (uint32 i = 0; i < image->GetLevelByteCount(0); ++i) image->GetLevelData(0)[i] = uint8(random());
        return image;
      };
      cJQRefPtr<cImageData> base = normals(), layer = normals();
      cJQRefPtr<cImageData> mask(new cImageData());
      mask->Init(mw, mh, 1, kImageFormatA8, 1.0f, 1);
      for (uint32 i = 0; i < mask->GetLevelByteCount(0); ++i) {
        const uint32 r = random() % 4;
        mask->GetLevelData(0)[i] = uint8(r == 0 ? 0 : r == 1 ? 255 : random());
      }
      cJQRefPtr<cKVSkinBumpStrategy> bump(new cKVSkinBumpStrategy());
      ASSERT_TRUE(bump->InitTexture(W, H, base.get())) << what;
      ASSERT_TRUE(bump->BlendTextures(layer.get(), mask.get())) << what;
      cImageData* work = bump->GetWorkingImage();
      const double sx = std::floor(mw * 65536.0 / W), sy = std::floor(mh * 65536.0 / H);
      for (uint32 y = 0; y < H; ++y)
        for (uint32 x = 0; x < W; ++x) {
          const double mx = std::floor((std::floor(sx / 2) + x * sx) / 65536);
          const double my = std::floor((std::floor(sy / 2) + y * sy) / 65536);
          ASSERT_LT(mx, mw) << what;
          ASSERT_LT(my, mh) << what;
          const double a = mask->GetLevelData(0)[uint32(my) * mask->GetPitch(0) + uint32(mx)];
          const uint8* n = layer->GetLevelData(0) + y * layer->GetPitch(0) + 3 * x;
          const uint8* o = base->GetLevelData(0) + y * base->GetPitch(0) + 3 * x;
          const uint8* got = work->GetLevelData(0) + y * work->GetPitch(0) + 4 * x;
          for (int c = 0; c < 3; ++c) {
            const double want = a == 255 ? n[c] : a == 0 ? o[c] : std::floor((n[c] * a + o[c] * (256 - a)) / 256);
            ASSERT_EQ(got[c], want) << what << " pixel " << x << "," << y << " byte " << c;
          }
          ASSERT_EQ(got[3], 255) << what;
        }
    }
  EXPECT_EQ(mOut->text, "");
}

// A mask level far wider than the composite (65536 by 1 for a 256 by 256
// composite: the same pixel count, so it is the closest level): the 16.16
// walk across it passes 2^31, and each pixel still takes its own texel.
TEST_F(CompositingReferenceTest, BumpMaskWalksPastTheSigned32BitRange) {
  const uint32 W = 256, H = 256, mw = 65536, mh = 1;
  cJQRefPtr<cImageData> mask(new cImageData());
  mask->Init(mw, mh, 1, kImageFormatA8, 1.0f, 1);
  // Opaque only at the middle texel of each 256-texel run.
  for (uint32 i = 0; i < mw; ++i) mask->GetLevelData(0)[i] = (i % 256) == 128 ? 255 : 0;
  cJQRefPtr<cImageData> base(new cImageData()), layer(new cImageData());
  base->Init(W, H, 1, kImageFormatNormalMap, 1.0f, 1);
  layer->Init(W, H, 1, kImageFormatNormalMap, 1.0f, 1);
  std::memset(base->GetLevelData(0), 10, base->GetLevelByteCount(0));
  std::memset(layer->GetLevelData(0), 200, layer->GetLevelByteCount(0));
  cJQRefPtr<cKVSkinBumpStrategy> bump(new cKVSkinBumpStrategy());
  ASSERT_TRUE(bump->InitTexture(W, H, base.get()));
  if (!bump->BlendTextures(layer.get(), mask.get())) {
    // A device that cannot hold so wide a surface refuses the blend.
    EXPECT_NE(mOut->text.find("Allocation failure on temporary surface of size 1x65536"), std::string::npos);
    return;
  }
  cImageData* work = bump->GetWorkingImage();
  // Pixel x samples texel x * 256 + 128 (step 2^24, half a step in): opaque.
  for (uint32 y = 0; y < H; y += 51)
    for (uint32 x = 0; x < W; ++x)
      ASSERT_EQ(work->GetLevelData(0)[y * work->GetPitch(0) + 4 * x], 200) << "pixel " << x << "," << y;
}

// A height map blended through an opaque mask becomes the normals of its
// slopes: per pixel, with the rows and columns wrapping, s the sum of the
// row above minus the row below over the left and right neighbours, d the
// left column minus the right one over the rows above and below, and the
// normal (d, s, 1020 / amplitude) made unit length, each part stored as
// 128 + 127.5 x in the bytes (z, y, x) of the working pixel. The amplitude is
// the height map's own, not its creation value.
TEST_F(CompositingReferenceTest, HeightMapsBlendAsTheNormalsOfTheirSlopes) {
  const struct {
    uint32 w, h;
    float amplitude;
  } cases[] = {{1, 1, 10}, {1, 7, 4}, {7, 1, 2.5f}, {5, 3, 10}, {16, 16, 0.75f}, {17, 9, -3}};
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " amplitude " + std::to_string(c.amplitude);
    std::mt19937 random(c.w * 100 + c.h);
    cJQRefPtr<cImageData> heights(new cImageData());
    heights->Init(c.w, c.h, 1, kImageFormatL8, 7.0f, 1);
    heights->SetNormalMapAmplitude(c.amplitude);
    const uint32 hp = heights->GetPitch(0);
    for (uint32 y = 0; y < c.h; ++y)
      for (uint32 x = 0; x < c.w; ++x) heights->GetLevelData(0)[y * hp + x] = uint8((x * 37 + y * 11) % 256 + random() % 16);
    cJQRefPtr<cImageData> mask(new cImageData());
    mask->Init(c.w, c.h, 1, kImageFormatA8, 1.0f, 1);
    std::memset(mask->GetLevelData(0), 255, mask->GetLevelByteCount(0));
    cJQRefPtr<cImageData> flat(new cImageData());
    cJQRefPtr<cKVSkinBumpStrategy> bump(new cKVSkinBumpStrategy());
    ASSERT_TRUE(bump->CreateDefaultImageData(flat.get(), c.w, c.h));
    ASSERT_TRUE(bump->InitTexture(c.w, c.h, flat.get())) << what;
    ASSERT_TRUE(bump->BlendTextures(heights.get(), mask.get())) << what;
    cImageData* work = bump->GetWorkingImage();
    auto at = [&](sint32 x, sint32 y) {
      x = (x + sint32(c.w)) % sint32(c.w);
      y = (y + sint32(c.h)) % sint32(c.h);
      return double(heights->GetLevelData(0)[y * hp + x]);
    };
    for (sint32 y = 0; y < sint32(c.h); ++y)
      for (sint32 x = 0; x < sint32(c.w); ++x) {
        double s, d;
        if (c.w == 1) {
          s = 2 * (at(x, y - 1) - at(x, y + 1));
          d = 0;
        } else {
          s = (at(x - 1, y - 1) + at(x + 1, y - 1)) - (at(x - 1, y + 1) + at(x + 1, y + 1));
          d = (at(x - 1, y - 1) + at(x - 1, y + 1)) - (at(x + 1, y - 1) + at(x + 1, y + 1));
        }
        if (c.amplitude < 0) s = -s, d = -d;
        const double z = 1020 / std::fabs(c.amplitude), norm = std::sqrt(z * z + s * s + d * d);
        const double want[3] = {128 + 127.5 * z / norm, 128 + 127.5 * s / norm, 128 + 127.5 * d / norm};
        const uint8* got = work->GetLevelData(0) + y * work->GetPitch(0) + 4 * x;
        for (int k = 0; k < 3; ++k)
          ASSERT_NEAR(got[k], std::clamp(want[k], 0.0, 255.0), 1.5) << what << " pixel " << x << "," << y << " byte " << k;
        ASSERT_EQ(got[3], 255) << what;
      }
  }
  EXPECT_EQ(mOut->text, "");
}

// Mip-level selection against a plain search in doubles: the closest pixel
// count with ties to the lower level, and the level of a requested size,
// found or resampled from a power-of-two level by halving both sides
// (rounding up) until they are the size, never upwards; a flat level
// resamples to its own colour.
TEST_F(CompositingReferenceTest, MipLevelSelectionMatchesAPlainSearch) {
  std::mt19937 random(31);
  uint32 resampled = 0;
  for (int round = 0; round < 400; ++round) {
    const uint32 w0 = 1u << (random() % 7), h0 = 1u << (random() % 7);
    const uint32 levels = 1 + random() % 8;
    cJQRefPtr<cImageData> image(new cImageData());
    image->Init(w0, h0, levels, kImageFormatA8R8G8B8, 1.0f, 1);
    const uint32 fill = uint32(random());
    for (uint32 l = 0; l < image->GetLevelCount(); ++l)
      for (uint32 i = 0; i + 4 <= image->GetLevelByteCount(l); i += 4) std::memcpy(image->GetLevelData(l) + i, &fill, 4);
    // Half the requests are sizes of the chain below the stored levels.
    const uint32 k = random() % 8;
    const bool chain = random() % 2;
    const uint32 W = chain ? std::max(1u, w0 >> k) : 1 + random() % 80;
    const uint32 H = chain ? std::max(1u, h0 >> k) : 1 + random() % 80;
    const std::string what = std::to_string(w0) + "x" + std::to_string(h0) + "/" + std::to_string(levels) + " want " +
                             std::to_string(W) + "x" + std::to_string(H);
    sint32 closest = 0, exact = -1;
    double gap = 1e300;
    for (uint32 l = 0; l < image->GetLevelCount(); ++l) {
      const double lw = image->GetWidth(l), lh = image->GetHeight(l);
      ASSERT_EQ(lw, std::max(1.0, std::floor(w0 / std::pow(2.0, l)))) << what;
      ASSERT_EQ(lh, std::max(1.0, std::floor(h0 / std::pow(2.0, l)))) << what;
      const double g = std::fabs(lw * lh - double(W) * H);
      if (g < gap) gap = g, closest = sint32(l);
      if (exact < 0 && lw == W && lh == H) exact = sint32(l);
    }
    ASSERT_EQ(FindClosestLevel(image.get(), W, H), closest) << what;
    ASSERT_EQ(FindLevelOfSize(image.get(), W, H), exact) << what;
    // The halving from the closest level.
    double cw = image->GetWidth(uint32(closest)), ch = image->GetHeight(uint32(closest));
    bool reachable = cw == W && ch == H;
    while (!reachable && !(cw == 1 && ch == 1)) {
      cw = std::ceil(cw / 2), ch = std::ceil(ch / 2);
      reachable = cw == W && ch == H;
    }
    cJQRefPtr<cImageData> out;
    const sint32 got = GetLevelOfSize(image.get(), W, H, out);
    if (!reachable) {
      ASSERT_EQ(got, -1) << what;
      continue;
    }
    ASSERT_NE(got, -1) << what;
    ASSERT_EQ(out->GetWidth(uint32(got)), W) << what;
    ASSERT_EQ(out->GetHeight(uint32(got)), H) << what;
    if (image->GetWidth(uint32(closest)) == W && image->GetHeight(uint32(closest)) == H) {
      ASSERT_EQ(out.get(), image.get()) << what;
      ASSERT_EQ(got, closest) << what;
    } else {
      ASSERT_NE(out.get(), image.get()) << what;
      ASSERT_EQ(got, 0) << what;
      ++resampled;
      ASSERT_EQ(out->GetFormat(), kImageFormatA8R8G8B8) << what;
      // A flat level resamples to the same colour everywhere.
      for (uint32 y = 0; y < H; ++y)
        for (uint32 x = 0; x < W; ++x) {
          uint32 v;
          std::memcpy(&v, out->GetLevelData(0) + y * out->GetPitch(0) + 4 * x, 4);
          ASSERT_EQ(v, fill) << what << " pixel " << x << "," << y;
        }
    }
  }
  EXPECT_GT(resampled, 40u);
}

}  // namespace skincompositingref
