// Skin compositing on the headless device: the mip-level operations, texture
// lookup with its default-group retry, composite materials (names,
// properties, reuse, rebuild, skipped layers), the diffuse composite read
// back against one made by decoding, blending per pixel and encoding with
// the same encoder, the bump blend with normal maps and height maps, the
// specular-mask composite, and restoring composite textures.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "character/skins/KVSkinBlockImage.h"
#include "character/skins/KVSkinCompositing.h"
#include "character/skins/tests/support/CompositingTestSupport.h"
#include "framework/util/JQLogService.h"
#include "framework/util/JQTextStream.h"
#include "graphics/device/JQGraphic4PixelFormat.h"
#include "image/d3dx/JQImageD3DXCodec.h"
#include "platform/d3dx/JQD3DX.h"
#include "graphics/resources/JQGraphic4ImageUtility.h"
#include "graphics/resources/JQGraphic4MemorySurface.h"
#include "persist/JQResourceKey.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/TextureManager.h"

using namespace sgtest;

namespace {

using Bytes = std::vector<uint8>;

bool Contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

class CompositingTest : public skincompositingtest::CompositingFixture {
 protected:
  // An image of one level per size given (largest first), each byte from `fill`.
  static cJQRefPtr<cImageData> Image(uint32 format, uint32 width, uint32 height, uint32 levels = 1, uint8 fill = 0) {
    cJQRefPtr<cImageData> image(new cImageData());
    image->Init(width, height, levels, format, 1.0f, 1);
    for (uint32 l = 0; l < image->GetLevelCount(); ++l)
      std::memset(image->GetLevelData(l), fill, image->GetLevelByteCount(l));
    return image;
  }
  // A layer material with the three texture properties (empty: absent).
  void Material(const char* name, const char* base, const char* spec = "", const char* normal = "") {
    cJQRefPtr<cMaterialDefinition> d(new cMaterialDefinition());
    d->SetMaterialName(name);
    d->SetDefinitionName("StandardMaterial");
    if (*base) d->SetParameter("stdMatBaseTextureName", base);
    if (*spec) d->SetParameter("stdMatSpecMaskTextureName", spec);
    if (*normal) d->SetParameter("stdMatNormalMapTextureName", normal);
    d->SetParameter("stdMatSpecPower", "3");
    mMaterials->RegisterMaterialDefinition(d.get(), 2);
  }
  std::string Param(const std::string& material, const char* name) {
    const char* v = Definition(material)->FindParameterValue(name);
    return v ? v : "<none>";
  }
};

// An ARGB image whose pixel (x, y) is f(x, y).
template <class F>
cJQRefPtr<cImageData> ArgbImage(uint32 w, uint32 h, F f) {
  cJQRefPtr<cImageData> image(new cImageData());
  image->Init(w, h, 1, kImageFormatA8R8G8B8, 1.0f, 1);
  for (uint32 y = 0; y < h; ++y)
    for (uint32 x = 0; x < w; ++x) {
      const uint32 v = f(x, y);
      std::memcpy(image->GetLevelData(0) + y * image->GetPitch(0) + 4 * x, &v, 4);
    }
  return image;
}

TEST_F(CompositingTest, MipLevelOperations) {
  // 8 x 8 with its chain: exact levels found, ties keep the lower level.
  cJQRefPtr<cImageData> chain = Image(kImageFormatA8R8G8B8, 8, 8, 4);
  EXPECT_EQ(FindLevelOfSize(chain.get(), 4, 4), 1);
  EXPECT_EQ(FindLevelOfSize(chain.get(), 3, 3), -1);
  EXPECT_EQ(FindClosestLevel(chain.get(), 5, 5), 1);   // 25: 16 is closer than 64
  EXPECT_EQ(FindClosestLevel(chain.get(), 10, 4), 0);  // 40: 24 from both 64 and 16, the lower level wins
  cJQRefPtr<cImageData> out;
  EXPECT_EQ(GetLevelOfSize(chain.get(), 2, 2, out), 2);
  EXPECT_EQ(out.get(), chain.get()) << "an existing level is the image itself";

  // A single-level power-of-two image is resampled down, never up.
  cJQRefPtr<cImageData> flat = ArgbImage(8, 8, [](uint32 x, uint32) { return x < 4 ? 0xFF0000FFu : 0xFFFF0000u; });
  ASSERT_EQ(GetLevelOfSize(flat.get(), 4, 4, out), 0);
  ASSERT_NE(out.get(), flat.get());
  EXPECT_EQ(out->GetWidth(0), 4u);
  EXPECT_EQ(out->GetFormat(), kImageFormatA8R8G8B8);
  uint32 left, right;
  std::memcpy(&left, out->GetLevelData(0), 4);
  std::memcpy(&right, out->GetLevelData(0) + 12, 4);
  EXPECT_EQ(left, 0xFF0000FFu);
  EXPECT_EQ(right, 0xFFFF0000u);
  EXPECT_EQ(GetLevelOfSize(flat.get(), 16, 16, out), -1);
  EXPECT_EQ(GetLevelOfSize(flat.get(), 4, 2, out), -1) << "halving keeps the aspect";
  // 12 x 12 is no power of two and has no 8 x 8 level.
  EXPECT_EQ(GetLevelOfSize(Image(kImageFormatA8R8G8B8, 12, 12).get(), 8, 8, out), -1);
}

TEST_F(CompositingTest, LookupRetriesInTheDefaultGroup) {
  Store("plain", Image(kImageFormatA8R8G8B8, 4, 4).get());
  Store("#0x00001234!grouped", Image(kImageFormatA8R8G8B8, 8, 8).get());
  cJQRefPtr<cImageData> image;
  EXPECT_TRUE(SkinTextureExists("plain"));
  EXPECT_TRUE(SkinTextureExists("#0x00005678!plain")) << "found again in the default group";
  ASSERT_TRUE(LoadSkinTexture("#0x00005678!plain", image));
  EXPECT_EQ(image->GetWidth(0), 4u);
  EXPECT_TRUE(LoadSkinTexture("#0x00001234!grouped", image));
  EXPECT_EQ(mOut->text, "");
  EXPECT_FALSE(SkinTextureExists("grouped"));
  EXPECT_FALSE(LoadSkinTexture("nothing", image));
  EXPECT_EQ(image.get(), nullptr);
  EXPECT_TRUE(Contains(mOut->text, "Texture grouped could not be loaded!"));
  EXPECT_TRUE(Contains(mOut->text, "Texture nothing could not be loaded!"));
}

TEST_F(CompositingTest, CompositeMaterialNamesPropertiesReuseAndRebuild) {
  Store("baseTex", Image(kImageFormatDXT1, 8, 8).get());
  Store("overTex", Image(kImageFormatA8R8G8B8, 8, 8).get());
  Store("overBump", Image(kImageFormatNormalMap, 8, 8).get());
  Material("a", "baseTex");
  Material("noBase", "");
  Material("b", "overTex", "", "overBump");
  Material("lostSpec", "overTex", "missingSpec");

  std::string name;
  EXPECT_EQ(CompositeSkinMaterial({}, name, false), -1);
  EXPECT_EQ(CompositeSkinMaterial({"", "a"}, name, false), -1);
  EXPECT_EQ(CompositeSkinMaterial({"a"}, name, false), mMaterials->GetMaterialHandle("a"));
  EXPECT_EQ(name, "a") << "one layer: the layer itself";

  const sint32 h = CompositeSkinMaterial({"a", "noBase", "lostSpec", "b"}, name, false);
  ASSERT_NE(h, -1);
  const std::string c = "a_noBase_lostSpec_b";
  EXPECT_STREQ(name.c_str(), Definition(c)->GetMaterialName());
  EXPECT_EQ(strcasecmp(name.c_str(), c.c_str()), 0);
  EXPECT_EQ(h, mMaterials->GetMaterialHandle(c.c_str()));
  EXPECT_EQ(mMaterials->GetEntry(h)->flags, 2u);
  EXPECT_STREQ(Definition(c)->GetDefinitionName(), "QelSkin");
  EXPECT_EQ(Param(c, "stdMatSpecPower"), "3") << "a copy of the first layer";
  EXPECT_EQ(Param(c, "baseTexture0"), "baseTex");
  EXPECT_EQ(Param(c, "baseTexture1"), "<none>") << "no base texture: skipped";
  EXPECT_EQ(Param(c, "baseTexture2"), "<none>") << "a missing specular mask skips the layer";
  EXPECT_EQ(Param(c, "baseTexture3"), "overTex") << "later layers keep their own indices";
  EXPECT_EQ(Param(c, "bumpTexture3"), "overBump");
  EXPECT_EQ(Param(c, "specTexture2"), "<none>");
  EXPECT_EQ(Param(c, "numTexturesToComposite"), "4");
  EXPECT_EQ(Param(c, "stdMatNormalMapTextureEnabled"), "true");
  EXPECT_EQ(Param(c, "compositeBaseTextureName"), c + "-diffuse");
  EXPECT_EQ(Param(c, "compositeSpecTextureName"), c + "-spec") << "the skipped layer's mask still counts";
  EXPECT_EQ(Param(c, "compositeBumpTextureName"), c + "-bump");
  EXPECT_EQ(Definition(c)->GetTextureCount(), 3u);
  EXPECT_TRUE(Contains(mOut->text, "Material noBase has no base texture! Cannot composite!"));
  EXPECT_TRUE(Contains(mOut->text, "Texture missingSpec could not be loaded!"));
  ASSERT_NE(Procedural(c + "-diffuse"), nullptr);
  ASSERT_NE(Procedural(c + "-spec"), nullptr);
  ASSERT_NE(Procedural(c + "-bump"), nullptr);

  // Without masks or normal maps only the diffuse composite is made.
  EXPECT_NE(CompositeSkinMaterial({"a", "a"}, name, false), -1);
  EXPECT_EQ(Param("a_a", "compositeSpecTextureName"), "<none>");
  EXPECT_EQ(Param("a_a", "stdMatNormalMapTextureEnabled"), "<none>");
  EXPECT_EQ(Procedural("a_a-spec"), nullptr);
  EXPECT_EQ(Procedural("a_a-bump"), nullptr);

  // Again: the same material, nothing composited; with rebuild the device
  // copies go and are composited again when next used.
  cSGProceduralTexture* diffuse = Procedural(c + "-diffuse");
  diffuse->CreateDeviceResources();
  ASSERT_TRUE(diffuse->IsCreated());
  EXPECT_EQ(CompositeSkinMaterial({"a", "noBase", "lostSpec", "b"}, name, false), h);
  EXPECT_EQ(name, c) << "the composite name as made";
  EXPECT_TRUE(diffuse->IsCreated());
  EXPECT_EQ(Procedural(c + "-diffuse"), diffuse);
  EXPECT_EQ(CompositeSkinMaterial({"a", "noBase", "lostSpec", "b"}, name, true), h);
  EXPECT_FALSE(diffuse->IsCreated());
  diffuse->CreateDeviceResources();
  EXPECT_TRUE(diffuse->IsCreated());
}

// Paints DXT1 blocks of the surface's size into it through the image utility.
class BlockPainter final : public cSGTextureProvider {
 public:
  Bytes blocks;
  void Paint(cIJQGraphic4Surface* surface) override {
    GetImageUtility()->LoadSurfaceFromMemory(blocks.data(), JQGetPixelFormatTable()->FindDXT(1), surface->GetWidth(),
                                             surface->GetHeight(), 2 * surface->GetWidth(), surface);
  }
};

// The diffuse composite of a DXT1 base and a translucent ARGB layer equals
// the base decoded, blended per pixel with the layer's alpha weights and
// encoded with the image utility's DXT1 encoder.
TEST_F(CompositingTest, DiffuseCompositeMatchesPerPixelBlend) {
  const uint32 n = 16;
  cJQRefPtr<cImageData> base =
      ArgbImage(n, n, [](uint32 x, uint32 y) { return 0xFF000000u | (x * 16) << 16 | (y * 16) << 8 | 0x40; });
  ASSERT_TRUE(base->ConvertFormat(kImageFormatDXT1));
  // A 32 x 32 layer with its mip chain: its 16 x 16 level is used.
  cJQRefPtr<cImageData> layer(new cImageData());
  layer->Init(2 * n, 2 * n, 2, kImageFormatA8R8G8B8, 1.0f, 1);
  for (uint32 l = 0; l < 2; ++l)
    for (uint32 y = 0; y < layer->GetHeight(l); ++y)
      for (uint32 x = 0; x < layer->GetWidth(l); ++x) {
        const uint32 alpha = l == 0 ? 0 : 1 + (x * 16 + y) % 254;
        const uint32 v = alpha << 24 | 0x00C02080u;
        std::memcpy(layer->GetLevelData(l) + y * layer->GetPitch(l) + 4 * x, &v, 4);
      }
  Store("skinBase", base.get());
  Store("skinOver", layer.get());
  Material("face", "skinBase");
  Material("tattoo", "skinOver");
  std::string name;
  ASSERT_NE(CompositeSkinMaterial({"face", "tattoo"}, name, false), -1);

  cSGProceduralTexture* t = Procedural("face_tattoo-diffuse");
  ASSERT_NE(t, nullptr);
  const Bytes got = Level0("face_tattoo-diffuse");
  ASSERT_EQ(t->GetDeviceTexture()->GetLevelWidth(0), n) << "the smallest layer size";
  ASSERT_STREQ(t->GetDeviceTexture()->GetPixelFormat()->GetName(), JQGetPixelFormatTable()->FindDXT(1)->GetName());

  // The base decoded block by block with the compositing's own palette.
  std::vector<uint32> decoded(n * n);
  for (uint32 by = 0; by < n / 4; ++by)
    for (uint32 bx = 0; bx < n / 4; ++bx) {
      uint32 block[16];
      kvskinblock::DecodeColourBlock(base->GetLevelData(0) + by * base->GetPitch(0) + 8 * bx, block, false);
      for (uint32 k = 0; k < 16; ++k) decoded[(4 * by + k / 4) * n + 4 * bx + k % 4] = block[k];
    }
  std::vector<uint32> pixels(n * n);
  for (uint32 i = 0; i < n * n; ++i) {
    const uint32 d = decoded[i];
    uint32 s;
    std::memcpy(&s, layer->GetLevelData(1) + (i / n) * layer->GetPitch(1) + 4 * (i % n), 4);
    pixels[i] = kvskinblock::BlendPixel(d, s, kvskinblock::AlphaWeight(s >> 24));
  }
  Bytes expected(n * n / 2);
  cJQGraphic4PixelFormatTable* table = JQGetPixelFormatTable();
  cJQGraphic4MemorySurface from(reinterpret_cast<uint8*>(pixels.data()), table->FindRGB(32, 0, 8, 8, 8), n, n, 4 * n);
  cJQGraphic4MemorySurface to(expected.data(), table->FindDXT(1), n, n, 2 * n);
  const nJQD3D9::RECT whole{0, 0, nJQD3D9::LONG(n), nJQD3D9::LONG(n)};
  ASSERT_TRUE(GetImageUtility()->LoadSurfaceRect(&from, &whole, &to, &whole, nullptr));
  // The expected blocks take the same road into a device texture of the
  // same format (the device's surface load re-encodes what it is given).
  cJQRefPtr<BlockPainter> painter(new BlockPainter());
  painter->blocks = expected;
  cJQRefPtr<cSGProceduralTexture> reference(new cSGProceduralTexture());
  reference->Setup2D(painter.get(), n, n, 1, table->FindDXT(1), 1.0f);
  reference->CreateDeviceResources();
  ASSERT_TRUE(reference->IsCreated());
  const Bytes want = ReadSurface(reference->GetDeviceTexture()->GetLevelSurface(0, 0));
  EXPECT_EQ(got, want);
  EXPECT_EQ(mOut->text, "");
}

TEST_F(CompositingTest, DiffuseSizesAndStops) {
  // 512 and 256 bases: the composite is 256 and the 512 texture gives its
  // 256 level; a 300 x 300 texture has no 256 level; a 512 texture without
  // levels is resampled.
  Store("big", Image(kImageFormatDXT1, 512, 512, 2, 0x11).get());
  Store("small", Image(kImageFormatDXT1, 256, 256, 1, 0x22).get());
  Store("odd", Image(kImageFormatDXT1, 300, 300, 1).get());
  Store("single", Image(kImageFormatA8R8G8B8, 512, 512, 1).get());
  Material("big", "big");
  Material("small", "small");
  Material("odd", "odd");
  Material("single", "single");
  std::string name;
  ASSERT_NE(CompositeSkinMaterial({"big", "small"}, name, false), -1);
  const Bytes a = Level0("big_small-diffuse");
  ASSERT_EQ(a.size(), 256u * 256 / 2);
  EXPECT_EQ(a[0], 0x22) << "the opaque DXT1 layer's blocks replace the base's";
  EXPECT_EQ(mOut->text, "");

  ASSERT_NE(CompositeSkinMaterial({"odd", "small"}, name, false), -1);
  const Bytes b = Level0("odd_small-diffuse");
  EXPECT_TRUE(Contains(mOut->text, "Texture  does not have a miplevel of size 256x256! Cannot composite!") ||
              Contains(mOut->text, "does not have a miplevel of size 256x256! Cannot composite!"));
  EXPECT_TRUE(Contains(mOut->text, "Error occurred in InitTexture()! Cannot composite!"));
  EXPECT_EQ(b, Bytes(b.size(), 0)) << "a stopped composite leaves level 0 zero";

  mOut->text.clear();
  ASSERT_NE(CompositeSkinMaterial({"single", "small"}, name, false), -1);
  Level0("single_small-diffuse");
  EXPECT_EQ(mOut->text, "") << "resampled to 256";

  // No layer texture loads: 256 x 256, reported, zero.
  cJQRefPtr<cKVSkinDiffuseStrategy> lost(new cKVSkinDiffuseStrategy());
  lost->AddLayer("gone", "gone");
  uint32 w = 0, h = 0, levels = 9;
  float32 value = 0;
  EXPECT_TRUE(lost->GetTextureDesc(&w, &h, &levels, &value));
  EXPECT_EQ(w, 256u);
  EXPECT_EQ(h, 256u);
  EXPECT_EQ(levels, 0u);
  EXPECT_FLOAT_EQ(value, 0.0001f);
  EXPECT_TRUE(Contains(mOut->text, "Could not load texture gone! Cannot composite!"));
  EXPECT_EQ(lost->GetLoadedCount(), 0u);
}

using PitchedBlockPainter = skincompositingtest::BlockPainter;

// Composites of sizes that are not multiples of 4 (down to 1 x 1): an opaque
// seeded ARGB base under an ARGB layer whose alphas are 0, 255 or a gradient
// give the per-pixel blend of a plain reference, encoded block by block
// (the edge blocks repeating the edge pixels), in the DXT1 texture the
// device makes of whole blocks.
TEST_F(CompositingTest, DiffuseCompositeOfOddSizesMatchesTheReference) {
  const struct {
    uint32 w, h;
    uint32 alphas;  // 0: all 0, 1: all 255, 2: a gradient
  } cases[] = {{1, 1, 2}, {2, 2, 2}, {3, 5, 1}, {6, 6, 2}, {6, 10, 0}, {10, 6, 2}, {16, 12, 2}};
  cJQGraphic4PixelFormatTable* table = JQGetPixelFormatTable();
  uint32 seed = 0;
  for (const auto& c : cases) {
    const std::string tag = std::to_string(c.w) + "x" + std::to_string(c.h) + "_" + std::to_string(c.alphas);
    SCOPED_TRACE(tag);
    std::mt19937 random(++seed);
    std::vector<uint32> base(c.w * c.h), layer(c.w * c.h), want(c.w * c.h);
    for (uint32 i = 0; i < c.w * c.h; ++i) {
      base[i] = 0xFF000000u | (random() & 0xFFFFFFu);
      const uint32 a = c.alphas == 0 ? 0 : c.alphas == 1 ? 255 : (i * 255) / std::max(1u, c.w * c.h - 1);
      layer[i] = a << 24 | (random() & 0xFFFFFFu);
      want[i] = 0;
      for (int ch = 0; ch < 4; ++ch) {
        const long d = (base[i] >> (8 * ch)) & 0xFF, s = (layer[i] >> (8 * ch)) & 0xFF, w = a + (a >> 7);
        const long t = w * (s - d) + 128;
        want[i] |= uint32(d + (t >= 0 ? t / 256 : -((-t + 255) / 256))) << (8 * ch);
      }
    }
    Store("oddBase" + tag, ArgbImage(c.w, c.h, [&](uint32 x, uint32 y) { return base[y * c.w + x]; }).get());
    Store("oddOver" + tag, ArgbImage(c.w, c.h, [&](uint32 x, uint32 y) { return layer[y * c.w + x]; }).get());
    Material(("oddBase" + tag).c_str(), ("oddBase" + tag).c_str());
    Material(("oddOver" + tag).c_str(), ("oddOver" + tag).c_str());
    std::string name;
    mOut->text.clear();
    ASSERT_NE(CompositeSkinMaterial({"oddBase" + tag, "oddOver" + tag}, name, false), -1);
    const Bytes got = Level0(name + "-diffuse");
    EXPECT_EQ(mOut->text, "");
    cSGProceduralTexture* t = Procedural(name + "-diffuse");
    ASSERT_TRUE(t && t->IsCreated());

    // The reference pixels padded to whole blocks by the edge pixels, encoded.
    const uint32 across = (c.w + 3) / 4, down = (c.h + 3) / 4;
    std::vector<uint32> padded(16 * across * down);
    for (uint32 y = 0; y < 4 * down; ++y)
      for (uint32 x = 0; x < 4 * across; ++x)
        padded[y * 4 * across + x] = want[std::min(y, c.h - 1) * c.w + std::min(x, c.w - 1)];
    Bytes blocks(8 * across * down);
    cJQGraphic4MemorySurface from(reinterpret_cast<uint8*>(padded.data()), table->FindRGB(32, 0, 8, 8, 8), 4 * across,
                                  4 * down, 16 * across);
    cJQGraphic4MemorySurface to(blocks.data(), table->FindDXT(1), 4 * across, 4 * down, 8 * across);
    ASSERT_TRUE(GetImageUtility()->LoadSurfaceRect(&from, nullptr, &to, nullptr, nullptr));
    cJQRefPtr<PitchedBlockPainter> painter(new PitchedBlockPainter());
    painter->blocks = blocks;
    painter->pitch = 8 * across;
    cJQRefPtr<cSGProceduralTexture> reference(new cSGProceduralTexture());
    reference->Setup2D(painter.get(), c.w, c.h, 1, table->FindDXT(1), 1.0f);
    reference->CreateDeviceResources();
    ASSERT_TRUE(reference->IsCreated());
    // The device rounds a DXT1 texture up to whole blocks, both alike.
    EXPECT_EQ(t->GetDeviceTexture()->GetLevelWidth(0), reference->GetDeviceTexture()->GetLevelWidth(0));
    EXPECT_EQ(t->GetDeviceTexture()->GetLevelHeight(0), reference->GetDeviceTexture()->GetLevelHeight(0));
    EXPECT_EQ(got, ReadSurface(reference->GetDeviceTexture()->GetLevelSurface(0, 0)));
  }
}

TEST_F(CompositingTest, SpecMaskCompositeIsClearedAndStopsAtTheSecondLayer) {
  Store("base", Image(kImageFormatDXT1, 8, 8, 1, 0x55).get());
  Store("mask", Image(kImageFormatA8, 8, 8, 1, 0x99).get());
  Store("rgbMask", Image(kImageFormatA8R8G8B8, 8, 8, 1, 0x99).get());
  Material("one", "base", "mask");
  Material("two", "base", "mask");
  Material("wrong", "base", "rgbMask");
  std::string name;
  ASSERT_NE(CompositeSkinMaterial({"one", "two"}, name, false), -1);
  const Bytes spec = Level0("one_two-spec");
  ASSERT_FALSE(spec.empty());
  EXPECT_EQ(spec, Bytes(spec.size(), 0));
  EXPECT_TRUE(Contains(mOut->text, "Error occurred in BlendTextures()! Cannot composite!"));

  mOut->text.clear();
  ASSERT_NE(CompositeSkinMaterial({"wrong", "base"}, name, false), -1);
  Material("base", "base");
  ASSERT_NE(CompositeSkinMaterial({"wrong", "one"}, name, false), -1);
  Level0("wrong_one-spec");
  EXPECT_TRUE(
      Contains(mOut->text, "Textures for spec mask compositing are not in 8-bit alpha format! Cannot composite!"));
}

// The bump blend: mask bytes 255, 128 and 0 by column, nearest-sampled from a
// mask of half the size; normal maps copied or blended, height maps made
// normals, other formats and sizes refused.
TEST_F(CompositingTest, BumpBlend) {
  const uint32 n = 8;
  cJQRefPtr<cKVSkinBumpStrategy> bump(new cKVSkinBumpStrategy());
  cJQRefPtr<cImageData> flat(new cImageData());
  ASSERT_TRUE(bump->CreateDefaultImageData(flat.get(), n, n));
  EXPECT_EQ(flat->GetFormat(), kImageFormatNormalMap);
  EXPECT_EQ(flat->GetLevelData(0)[3 * 7 + flat->GetPitch(0) * 5], 255);
  EXPECT_EQ(flat->GetLevelData(0)[3 * 7 + 1], 128);
  ASSERT_TRUE(bump->InitTexture(n, n, flat.get()));
  cImageData* work = bump->GetWorkingImage();
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(work->GetFormat(), kImageFormatA8R8G8B8);
  EXPECT_EQ(work->GetLevelData(0)[3], 255);

  // The mask is 4 x 4: column pairs of the working image share a mask pixel.
  cJQRefPtr<cImageData> mask = ArgbImage(4, 4, [](uint32 x, uint32) {
    const uint32 a[4] = {255, 128, 0, 128};
    return a[x] << 24;
  });
  cJQRefPtr<cImageData> normals(new cImageData());
  normals->Init(n, n, 1, kImageFormatNormalMap, 1.0f, 1);
  for (uint32 y = 0; y < n; ++y)
    for (uint32 x = 0; x < n; ++x) {
      uint8* p = normals->GetLevelData(0) + y * normals->GetPitch(0) + 3 * x;
      p[0] = 10;
      p[1] = 20;
      p[2] = uint8(30 + x);
    }
  ASSERT_TRUE(bump->BlendTextures(normals.get(), mask.get()));
  for (uint32 x = 0; x < n; ++x) {
    const uint8* o = work->GetLevelData(0) + 3 * work->GetPitch(0) + 4 * x;
    const uint32 a = (x / 2 == 0) ? 255 : (x / 2 == 2 ? 0 : 128);
    const uint8 in[3] = {10, 20, uint8(30 + x)}, old[3] = {255, 128, 128};
    for (int c = 0; c < 3; ++c) {
      const uint32 want = a == 255 ? in[c] : a == 0 ? old[c] : (in[c] * a + old[c] * (256 - a)) >> 8;
      EXPECT_EQ(o[c], want) << "x " << x << " byte " << c;
    }
    EXPECT_EQ(o[3], 255) << "the fourth byte is never touched";
  }

  // A flat height map gives flat normals where the mask is opaque.
  cJQRefPtr<cImageData> heights = Image(kImageFormatL8, n, n, 1, 77);
  ASSERT_TRUE(bump->BlendTextures(heights.get(), mask.get()));
  const uint8* o = work->GetLevelData(0);
  EXPECT_NEAR(o[0], 255, 1);
  EXPECT_NEAR(o[1], 128, 1);
  EXPECT_NEAR(o[2], 128, 1);
  EXPECT_EQ(mOut->text, "");

  EXPECT_FALSE(bump->BlendTextures(Image(kImageFormatA8R8G8B8, n, n).get(), mask.get()));
  EXPECT_TRUE(Contains(mOut->text, "is the wrong format to composite (") &&
              Contains(mOut->text, " != NormalMap888)"));
  EXPECT_FALSE(bump->BlendTextures(Image(kImageFormatNormalMap, 2 * n, 2 * n).get(), mask.get()));
  EXPECT_TRUE(Contains(mOut->text, "does not match the dimensions of the base map"));
  EXPECT_FALSE(bump->BlendTextures(nullptr, mask.get()));

  // No active device: no temporary surface.
  CloseGraphics();
  EXPECT_FALSE(bump->BlendTextures(normals.get(), mask.get()));
  EXPECT_TRUE(Contains(mOut->text, "Allocation failure on temporary surface of size 4x4"));
}

// Seeded bump blends against a plain reference: the mask nearest-sampled at
// pixel centres from a level of another size than the composite (smaller,
// larger, not a whole ratio), from ARGB, RGB (opaque) and 8-bit alpha
// masks, with alphas of 0, 255 and anything between.
TEST_F(CompositingTest, BumpBlendsMatchAPlainReference) {
  const uint32 W = 8, H = 6;
  const struct {
    uint32 format, mw, mh;
  } masks[] = {{kImageFormatA8R8G8B8, W, H}, {kImageFormatA8R8G8B8, 3, 5}, {kImageFormatA8R8G8B8, 13, 7},
               {kImageFormatA8, 5, 6},       {kImageFormatA8, 16, 12},    {kImageFormatR8G8B8, 4, 3},
               {kImageFormatDXT1, 8, 4},     {kImageFormatDXT3, 4, 8},    {kImageFormatDXT5, 12, 8}};
  uint32 seed = 0;
  for (const auto& m : masks) {
    SCOPED_TRACE("mask format " + std::to_string(m.format) + " " + std::to_string(m.mw) + "x" + std::to_string(m.mh));
    std::mt19937 random(++seed);
    auto normalMap = [&]() {
      cJQRefPtr<cImageData> image(new cImageData());
      image->Init(W, H, 1, kImageFormatNormalMap, 1.0f, 1);
      for (uint32 y = 0; y < H; ++y)
        for (uint32 x = 0; x < 3 * W; ++x) image->GetLevelData(0)[y * image->GetPitch(0) + x] = uint8(random());
      return image;
    };
    cJQRefPtr<cImageData> base = normalMap(), layer = normalMap();
    cJQRefPtr<cImageData> mask(new cImageData());
    mask->Init(m.mw, m.mh, 1, m.format, 1.0f, 1);
    std::vector<uint32> alpha(m.mw * m.mh);
    const bool blocks = m.format == kImageFormatDXT1 || m.format == kImageFormatDXT3 || m.format == kImageFormatDXT5;
    const uint32 bytes = m.format == kImageFormatA8 ? 1 : m.format == kImageFormatR8G8B8 ? 3 : 4;
    // Block masks: seeded blocks whose alphas are decoded here.
    for (uint32 i = 0; blocks && i < (m.mw / 4) * (m.mh / 4); ++i) {
      const uint32 stride = m.format == kImageFormatDXT1 ? 8 : 16;
      uint8* b = mask->GetLevelData(0) + i * stride;
      for (uint32 j = 0; j < stride; ++j) b[j] = uint8(random());
      uint8* colour = b + stride - 8;
      if (m.format == kImageFormatDXT1 && random() % 2) std::swap(colour[1], colour[3]);
      const uint32 c0 = colour[0] | colour[1] << 8, c1 = colour[2] | colour[3] << 8;
      const uint32 idx = colour[4] | colour[5] << 8 | colour[6] << 16 | uint32(colour[7]) << 24;
      uint64 bits = 0;
      for (int j = 7; j >= 2; --j) bits = (bits << 8) | b[j];
      for (uint32 k = 0; k < 16; ++k) {
        uint32 a = 255;
        if (m.format == kImageFormatDXT1) {
          a = c0 <= c1 && ((idx >> (2 * k)) & 3) == 3 ? 0 : 255;
        } else if (m.format == kImageFormatDXT3) {
          a = ((b[k / 2] >> (4 * (k % 2))) & 15) * 17;
        } else {
          const uint32 a0 = b[0], a1 = b[1], n = (bits >> (3 * k)) & 7;
          if (n < 2) a = n ? a1 : a0;
          else if (a0 > a1) a = ((8 - n) * a0 + (n - 1) * a1 + 3) / 7;
          else a = n == 6 ? 0 : n == 7 ? 255 : ((6 - n) * a0 + (n - 1) * a1 + 2) / 5;
        }
        alpha[((i / (m.mw / 4)) * 4 + k / 4) * m.mw + (i % (m.mw / 4)) * 4 + k % 4] = a;
      }
    }
    for (uint32 i = 0; !blocks && i < m.mw * m.mh; ++i) {
      const uint32 r = random() % 4;
      alpha[i] = bytes == 3 ? 255 : r == 0 ? 0 : r == 1 ? 255 : random() % 256;
      uint8* p = mask->GetLevelData(0) + (i / m.mw) * mask->GetPitch(0) + bytes * (i % m.mw);
      for (uint32 b = 0; b < bytes; ++b) p[b] = uint8(random());
      if (bytes != 3) p[bytes - 1] = uint8(alpha[i]);
    }
    cJQRefPtr<cKVSkinBumpStrategy> bump(new cKVSkinBumpStrategy());
    ASSERT_TRUE(bump->InitTexture(W, H, base.get()));
    ASSERT_TRUE(bump->BlendTextures(layer.get(), mask.get()));
    cImageData* work = bump->GetWorkingImage();
    for (uint32 y = 0; y < H; ++y)
      for (uint32 x = 0; x < W; ++x) {
        // Nearest sampling in 16.16 steps from half a step in (the step
        // truncated, so a position can fall just short of a cell's start).
        const uint32 sx = m.mw * 65536 / W, sy = m.mh * 65536 / H;
        const uint32 mx = std::min<uint32>((sx / 2 + x * sx) >> 16, m.mw - 1);
        const uint32 my = std::min<uint32>((sy / 2 + y * sy) >> 16, m.mh - 1);
        const uint32 a = alpha[my * m.mw + mx];
        const uint8* n = layer->GetLevelData(0) + y * layer->GetPitch(0) + 3 * x;
        const uint8* o = base->GetLevelData(0) + y * base->GetPitch(0) + 3 * x;
        const uint8* got = work->GetLevelData(0) + y * work->GetPitch(0) + 4 * x;
        for (int c = 0; c < 3; ++c) {
          const uint32 want = a == 255 ? n[c] : a == 0 ? o[c] : (n[c] * a + o[c] * (256 - a)) >> 8;
          // Interpolated DXT5 alphas may round either way: one step.
          ASSERT_NEAR(got[c], want, m.format == kImageFormatDXT5 ? 1 : 0)
              << "pixel " << x << "," << y << " byte " << c << " alpha " << a;
        }
        ASSERT_EQ(got[3], 255);
      }
  }
  EXPECT_EQ(mOut->text, "");
}

TEST_F(CompositingTest, BumpCompositeEndToEnd) {
  const uint32 n = 8;
  Store("base", ArgbImage(n, n, [](uint32 x, uint32) { return x < 4 ? 0xFF000000u : 0u; }).get());
  cJQRefPtr<cImageData> normals = Image(kImageFormatNormalMap, n, n, 1, 0);
  for (uint32 i = 0; i < n * n; ++i) normals->GetLevelData(0)[i / n * normals->GetPitch(0) + 3 * (i % n) + 1] = 200;
  Store("bumps", normals.get());
  Material("body", "base");
  Material("over", "base", "", "bumps");
  std::string name;
  ASSERT_NE(CompositeSkinMaterial({"body", "over"}, name, false), -1);
  const Bytes got = Level0("body_over-bump");
  ASSERT_EQ(got.size(), n * n * 4);
  // Left half: the layer's normals; right half: the flat default of the
  // first layer, which has no normal map.
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(got[1], 200);
  EXPECT_EQ(got[2], 0);
  EXPECT_EQ(got[4 * 7 + 0], 255);
  EXPECT_EQ(got[4 * 7 + 1], 128);
  EXPECT_EQ(got[4 * 7 + 2], 128);
}

TEST_F(CompositingTest, RestoreCompositeTextures) {
  Store("base", Image(kImageFormatDXT1, 8, 8, 1, 0x33).get());
  Store("bumps", Image(kImageFormatNormalMap, 8, 8).get());
  Material("body", "base", "", "bumps");
  Material("top", "base");
  std::string name;
  ASSERT_NE(CompositeSkinMaterial({"body", "top"}, name, false), -1);
  EXPECT_FALSE(RestoreCompositeSkinTextures(nullptr, nullptr));
  EXPECT_FALSE(RestoreCompositeSkinTextures("body", "base")) << "not QelSkin";
  // With its textures registered the material just takes their handles.
  const uint32 before = Definition("body_top")->GetTextureCount();
  EXPECT_TRUE(RestoreCompositeSkinTextures("body_top", nullptr));
  EXPECT_EQ(Definition("body_top")->GetTextureCount(), before);

  // A stored material without its textures: they are made again.
  cJQRefPtr<cMaterialDefinition> stored;
  stored.Attach(Definition("body_top")->Clone());
  stored->SetMaterialName("saved");
  stored->SetParameter("compositeBaseTextureName", "saved-diffuse");
  stored->SetParameter("compositeBumpTextureName", "saved-bump");
  mMaterials->RegisterMaterialDefinition(stored.get(), 2);
  EXPECT_TRUE(RestoreCompositeSkinTextures("saved", nullptr));
  ASSERT_NE(Procedural("saved-diffuse"), nullptr);
  ASSERT_NE(Procedural("saved-bump"), nullptr);
  const Bytes level = Level0("saved-diffuse");
  ASSERT_EQ(level.size(), 8u * 8 * 4) << "32-bit with alpha";
  EXPECT_EQ(Procedural("saved-bump")->GetProvider() != nullptr, true);

  // Damaged counts and a base that cannot be found.
  cJQRefPtr<cMaterialDefinition> damaged;
  damaged.Attach(stored->Clone());
  damaged->SetMaterialName("damaged");
  damaged->SetParameter("compositeBaseTextureName", "damaged-diffuse");
  damaged->SetParameter("numTexturesToComposite", "2147483648");
  mMaterials->RegisterMaterialDefinition(damaged.get(), 2);
  EXPECT_FALSE(RestoreCompositeSkinTextures("damaged", nullptr));
  EXPECT_EQ(Procedural("damaged-diffuse"), nullptr);
  damaged->SetParameter("numTexturesToComposite", "2");
  damaged->SetParameter("baseTexture0", "gone");
  EXPECT_FALSE(RestoreCompositeSkinTextures("damaged", "alsoGone"));
  EXPECT_TRUE(RestoreCompositeSkinTextures("damaged", "base")) << "the fallback name";
}

// A restored diffuse composite is 32-bit: one of a size that is no multiple
// of 4 holds the composite's own pixels (the DXT1 blocks decoded, the
// padding of the edge blocks left out), not the whole blocks scaled down.
TEST_F(CompositingTest, RestoredCompositesOfOddSizesKeepTheirPixels) {
  const uint32 w = 6, h = 5;
  std::mt19937 random(9);
  std::vector<uint32> base(w * h), layer(w * h), want(w * h);
  for (uint32 i = 0; i < w * h; ++i) {
    base[i] = 0xFF000000u | (random() & 0xFFFFFFu);
    const uint32 a = (i * 255) / (w * h - 1);
    layer[i] = a << 24 | (random() & 0xFFFFFFu);
    want[i] = kvskinblock::BlendPixel(base[i], layer[i], a + (a >> 7));
  }
  Store("restA", ArgbImage(w, h, [&](uint32 x, uint32 y) { return base[y * w + x]; }).get());
  Store("restB", ArgbImage(w, h, [&](uint32 x, uint32 y) { return layer[y * w + x]; }).get());
  cJQRefPtr<cMaterialDefinition> stored(new cMaterialDefinition());
  stored->SetMaterialName("restored");
  stored->SetDefinitionName("QelSkin");
  stored->SetParameter("compositeBaseTextureName", "restored-diffuse");
  stored->SetParameter("numTexturesToComposite", "2");
  stored->SetParameter("baseTexture0", "restA");
  stored->SetParameter("baseTexture1", "restB");
  mMaterials->RegisterMaterialDefinition(stored.get(), 2);
  ASSERT_TRUE(RestoreCompositeSkinTextures("restored", nullptr));
  const Bytes got = Level0("restored-diffuse");
  ASSERT_EQ(got.size(), size_t(w) * h * 4);
  EXPECT_EQ(mOut->text, "");

  // The reference: padded by the edge pixels, encoded, decoded here.
  std::vector<uint32> padded(8 * 8);
  for (uint32 y = 0; y < 8; ++y)
    for (uint32 x = 0; x < 8; ++x) padded[y * 8 + x] = want[std::min(y, h - 1) * w + std::min(x, w - 1)];
  Bytes blocks(4 * 8);
  cJQGraphic4PixelFormatTable* table = JQGetPixelFormatTable();
  cJQGraphic4MemorySurface from(reinterpret_cast<uint8*>(padded.data()), table->FindRGB(32, 0, 8, 8, 8), 8, 8, 32);
  cJQGraphic4MemorySurface to(blocks.data(), table->FindDXT(1), 8, 8, 16);
  ASSERT_TRUE(GetImageUtility()->LoadSurfaceRect(&from, nullptr, &to, nullptr, nullptr));
  auto expand = [](uint32 c) {
    const uint32 r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    return std::array<uint32, 3>{(b << 3) | (b >> 2), (g << 2) | (g >> 4), (r << 3) | (r >> 2)};
  };
  for (uint32 y = 0; y < h; ++y)
    for (uint32 x = 0; x < w; ++x) {
      const uint8* b = &blocks[(y / 4) * 16 + (x / 4) * 8];
      const uint32 c0 = b[0] | b[1] << 8, c1 = b[2] | b[3] << 8;
      const uint32 index = (b[4 + y % 4] >> (2 * (x % 4))) & 3;
      const auto p0 = expand(c0), p1 = expand(c1);
      for (uint32 c = 0; c < 3; ++c) {
        const uint32 v = index == 0   ? p0[c]
                         : index == 1 ? p1[c]
                         : c0 > c1    ? (index == 2 ? (2 * p0[c] + p1[c]) / 3 : (p0[c] + 2 * p1[c]) / 3)
                                      : (index == 2 ? (p0[c] + p1[c]) / 2 : 0);
        // Decoders round the thirds and halves their own way: one step.
        EXPECT_NEAR(got[(y * w + x) * 4 + c], v, 1) << "pixel " << x << "," << y << " channel " << c;
      }
    }
}

}  // namespace
