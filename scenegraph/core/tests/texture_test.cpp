// Scene-graph textures on the headless device: upload and read back per
// format, cube faces from one element, the image let go after upload and
// fetched again, render-target sets (fallbacks, sizes, clears, binding),
// procedural paint and repaint after a device loss, and the missing-texture
// painter in every format.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graphics/device/JQGraphic4RenderStates.h"
#include "graphics/resources/JQGraphic4MemorySurface.h"
#include "scenegraph/core/SGTexture.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/materials/TextureManager.h"

using namespace sgtest;

namespace {

// Looks the format up in the shared table; the tests use the result without taking or releasing a
// reference.
cIJQGraphic4PixelFormat* F(D3DFORMAT f) { return JQGetPixelFormatTable()->GetByFormat(f); }

// An image of one level per element, each element's bytes from `fill`.
cJQRefPtr<cImageData> MakeImage(uint32 w, uint32 h, uint32 format, uint32 elements,
                                const std::function<uint8(uint32 element, uint32 index)>& fill) {
  // GetLevelByteCount and GetLevelData speak of the current element, so each element is selected
  // before it is filled. Selection goes back to element 0 at the end, so the image is handed over
  // at its first element.
  cJQRefPtr<cImageData> image(new cImageData());
  image->Init(w, h, 1, format, 1.0f, elements);
  for (uint32 e = 0; e < elements; ++e) {
    image->SetCurrentElement(e);
    const uint32 size = image->GetLevelByteCount(0);
    uint8* bytes = image->GetLevelData(0);
    for (uint32 i = 0; i < size; ++i) bytes[i] = fill(e, i);
  }
  image->SetCurrentElement(0);
  return image;
}

// One DXT1 block of a single colour (565), every index 0.
uint8 Dxt1Byte(uint16 color, uint32 index) {
  // The colour is stored twice, low byte first, followed by four zero index bytes: 0xF800 gives 00
  // F8 00 F8 00 00 00 00. The modulo repeats that block over the whole level, so the same function
  // both fills an image and predicts what is read back.
  const uint8 block[8] = {uint8(color), uint8(color >> 8), uint8(color), uint8(color >> 8), 0, 0, 0, 0};
  return block[index % 8];
}

// Expects tightly packed rows of 4-byte pixels. With w = 8, pixel (5, 5) starts at byte (5 * 8 +
// 5) * 4 = 180, and an A8R8G8B8 pixel reads as 0xAARRGGBB.
uint32 Pixel32(const std::vector<uint8>& bytes, uint32 w, uint32 x, uint32 y) {
  uint32 v = 0;
  std::memcpy(&v, bytes.data() + (size_t(y) * w + x) * 4, 4);
  return v;
}

// The filter settings live in a global texture manager, so they are put back both before and after
// each test; otherwise the options one test chooses would decide the formats of the next.
class TextureTest : public GraphicsSceneGraphTest {
 protected:
  void SetUp() override {
    GraphicsSceneGraphTest::SetUp();
    TextureManagerInstance().SetFilterSettings(3, 3, -0.2f);
  }
  void TearDown() override {
    TextureManagerInstance().SetFilterSettings(3, 3, -0.2f);
    GraphicsSceneGraphTest::TearDown();
  }
  cJQRefPtr<cSGTexture> Texture(uint32 kind = kSGTextureKind2D) { return cJQRefPtr<cSGTexture>(new cSGTexture(kind)); }
};

// Each case sets the manager's options, uploads an 8 x 8 image and hands the device texture with
// the bytes of its level 0 to the case's own check. A new format needs just another row in the
// table.
TEST_F(TextureTest, UploadsAndReadsBackPerFormat) {
  struct Case {
    const char* name;
    uint32 imageFormat;
    // Goes in as the first filter setting. In these cases 3 keeps full depth and compressed
    // formats, and 0 allows neither.
    uint32 options;
    std::function<uint8(uint32, uint32)> fill;
    std::function<void(cIJQGraphic4Texture*, const std::vector<uint8>&)> check;
  };
  // An 8 x 8 image of 4-byte pixels has 256 bytes, and since 7 is odd, i * 7 + 3 modulo 256 gives
  // each of them a different value. Swapped channels or a shifted row therefore cannot go
  // unnoticed.
  const auto bgra = [](uint32, uint32 i) { return uint8(i * 7 + 3); };
  const Case cases[] = {
      {"32-bit kept with full depth", kImageFormatA8R8G8B8, 3, bgra,
       [&](cIJQGraphic4Texture* t, const std::vector<uint8>& got) {
         EXPECT_EQ(t->GetPixelFormat()->GetFormat(), uint32(D3DFMT_A8R8G8B8));
         ASSERT_EQ(got.size(), 8u * 8 * 4);
         for (uint32 i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], bgra(0, i)) << i;
       }},
      {"24-bit limited to 16 bits", kImageFormatR8G8B8, 0,
       [](uint32, uint32 i) { return uint8(i % 3 == 2 ? 255 : 0); },
       [&](cIJQGraphic4Texture* t, const std::vector<uint8>& got) {
         cIJQGraphic4PixelFormat* f = t->GetPixelFormat();
         EXPECT_EQ(f->GetBitsPerPixel(), 16u) << f->GetName();
         void* p = nullptr;
         ASSERT_TRUE(f->QueryInterface(kIIDJQGraphic4PixelFormatRGB, &p));
         auto* rgb = static_cast<cIJQGraphic4PixelFormatRGB*>(p);
         EXPECT_EQ(rgb->GetAlphaBits(), 0u);
         // Colours for PackColor are given in the order blue, green, red, alpha, which is why red
         // is the third byte here and the fill sets every third byte.
         const uint8 red[4] = {0, 0, 255, 255};
         ASSERT_GE(got.size(), 2u);
         const uint8 white[4] = {255, 255, 255, 255};  // the bits the channels use
         EXPECT_EQ(uint32(got[0] | got[1] << 8) & rgb->PackColor(white), rgb->PackColor(red)) << "red";
       }},
      {"DXT1 kept when compressed formats are allowed", kImageFormatDXT1, 3,
       [](uint32, uint32 i) { return Dxt1Byte(0xF800, i); },
       [&](cIJQGraphic4Texture* t, const std::vector<uint8>& got) {
         EXPECT_EQ(t->GetPixelFormat()->GetFormat(), uint32(D3DFMT_DXT1));
         // An 8 x 8 level is two rows of two 4 x 4 blocks at 8 bytes each, 32 bytes in all.
         ASSERT_EQ(got.size(), 2u * 8 * 2);
         for (uint32 i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], Dxt1Byte(0xF800, i)) << i;
       }},
      {"DXT1 decoded when compressed formats are not allowed", kImageFormatDXT1, 0,
       [](uint32, uint32 i) { return Dxt1Byte(0xF800, i); },
       [&](cIJQGraphic4Texture* t, const std::vector<uint8>& got) {
         cIJQGraphic4PixelFormat* f = t->GetPixelFormat();
         EXPECT_EQ(f->GetKind(), kIIDJQGraphic4PixelFormatRGB) << f->GetName();
         EXPECT_EQ(f->GetBitsPerPixel(), 16u) << "one-bit alpha asks for 12 bits and 1 alpha bit";
         void* p = nullptr;
         ASSERT_TRUE(f->QueryInterface(kIIDJQGraphic4PixelFormatRGB, &p));
         auto* rgb = static_cast<cIJQGraphic4PixelFormatRGB*>(p);
         EXPECT_GE(rgb->GetAlphaBits(), 1u);
         // Alpha is 255 because the block decodes as opaque: equal end points select the DXT1 mode
         // in which index 3 is transparent, but the blocks here use index 0, the first colour.
         const uint8 red[4] = {0, 0, 255, 255};
         ASSERT_GE(got.size(), 2u);
         EXPECT_EQ(uint32(got[0] | got[1] << 8), rgb->PackColor(red) & 0xFFFFu) << "decoded red";
       }},
      {"luminance becomes a normal map", kImageFormatL8, 3, [](uint32, uint32) { return uint8(90); },
       [&](cIJQGraphic4Texture* t, const std::vector<uint8>& got) {
         cIJQGraphic4PixelFormat* f = t->GetPixelFormat();
         EXPECT_EQ(f->GetKind(), kIIDJQGraphic4PixelFormatRGB) << f->GetName();
         const uint32 size = f->GetBitsPerPixel() / 8;
         ASSERT_GE(size, 3u);
         // A flat height field: every normal points straight out (z up).
         const uint8* p = got.data() + (3 * 8 + 3) * size;
         // A normal component from -1 to 1 is stored as 0 to 255. The flat normal (0, 0, 1) thus
         // has x and y near 128 and z near 255; the small tolerances leave room for rounding.
         EXPECT_GE(p[0], 250) << "z in blue";
         EXPECT_NEAR(p[1], 128, 1);
         EXPECT_NEAR(p[2], 128, 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before SetImage, because that call already creates the device texture and
    // chooses its format.
    TextureManagerInstance().SetFilterSettings(c.options, 3, -0.2f);
    cJQRefPtr<cImageData> image = MakeImage(8, 8, c.imageFormat, 1, c.fill);
    cJQRefPtr<cSGTexture> texture = Texture();
    texture->SetImage(image.get(), 0);
    ASSERT_TRUE(texture->IsCreated());
    // Without a key the image could not be fetched again after a device loss, unlike the named
    // image in a later test.
    EXPECT_TRUE(texture->HoldsImage()) << "an unnamed image stays with the texture";
    c.check(texture->GetDeviceTexture(), ReadSurface(texture->GetDeviceTexture()->GetLevelSurface(0, 0)));
  }
}

TEST_F(TextureTest, CubeFromOneElementUsesItForEveryFaceAndSixElementsFaceByFace) {
  for (uint32 elements : {1u, 6u}) {
    SCOPED_TRACE(elements);
    // Every pixel of element e holds 40 * e, 40 * e + 1 and 40 * e + 2 with alpha 255, so the blue
    // byte alone tells which element a face came from. The largest, 202 for element 5, still fits
    // in a byte.
    cJQRefPtr<cImageData> image =
        MakeImage(4, 4, kImageFormatA8R8G8B8, elements, [](uint32 e, uint32 i) { return uint8(i % 4 == 3 ? 255 : 40 * e + i % 4); });
    cJQRefPtr<cSGTexture> cube = Texture(kSGTextureKindCube);
    EXPECT_EQ(cube->GetKind(), uint32(kSGTextureKindCube));
    cube->SetImage(image.get(), 1);
    ASSERT_TRUE(cube->IsCreated());
    for (uint32 face = 0; face < 6; ++face) {
      const std::vector<uint8> got = ReadSurface(cube->GetDeviceTexture()->GetLevelSurface(0, face));
      ASSERT_EQ(got.size(), 4u * 4 * 4);
      const uint32 e = elements == 1 ? 0 : face;
      // Byte 20 is the blue byte of pixel (1, 1). With one element every face must give 0; with
      // six, face 5 must give 200.
      EXPECT_EQ(got[5 * 4], uint8(40 * e)) << "face " << face;
    }
  }
}

// Follows a saved image through upload, release and a second upload that has to read it back from
// storage, then shows two exceptions: an edited image that is kept, and a key with nothing stored
// behind it.
TEST_F(TextureTest, NamedImageIsLetGoAfterUploadAndFetchedAgainByKey) {
  cJQRefPtr<cImageData> image =
      MakeImage(8, 8, kImageFormatA8R8G8B8, 1, [](uint32, uint32 i) { return uint8(i % 4 == 1 ? 200 : 255); });
  // Stored in the default group, known by a key of another group: the fetch
  // falls back to the default group.
  const cJQResourceKey stored{kClsidImageData, kDefaultResourceGroup, 0x42, 0};
  // The order matters: the image is saved under the stored key first and given its other group
  // afterwards, so nothing is saved under the key the texture will remember.
  image->SetKey(stored);
  ASSERT_TRUE(mManager->SaveResourceToSegment(image.get(), stored, mSegment));
  ASSERT_TRUE(image->SetResourceKey(0x77, 0x42));
  // Marks the image as matching its saved copy. A modified image would be held by the texture, as
  // the edited one below shows, and there would be no second fetch to test.
  image->SetModified(false);
  const cJQResourceKey own{kClsidImageData, 0x77, 0x42, 0};
  EXPECT_TRUE(mManager->IsResourceCached(own));

  cJQRefPtr<cSGTexture> texture = Texture();
  texture->SetImage(image.get(), 0);
  ASSERT_TRUE(texture->IsCreated());
  EXPECT_FALSE(texture->HoldsImage());
  EXPECT_EQ(texture->GetImageKey(), own);
  // Together with dropping the test's own reference next, this leaves the saved copy as the source
  // for the second upload, so the pixels checked later must have come from it.
  EXPECT_FALSE(mManager->IsResourceCached(own)) << "the key is dropped from the caches";
  image = nullptr;  // the image's memory is gone now

  texture->ReleaseDeviceResources();
  EXPECT_FALSE(texture->IsCreated());
  texture->CreateDeviceResources();
  ASSERT_TRUE(texture->IsCreated());
  EXPECT_FALSE(texture->HoldsImage()) << "let go again after the second upload";
  const std::vector<uint8> got = ReadSurface(texture->GetDeviceTexture()->GetLevelSurface(0, 0));
  // The fill sets byte 1 of each pixel, green, to 200 (0xC8) and the others to 255, which reads as
  // 0xFFFFC8FF.
  EXPECT_EQ(Pixel32(got, 8, 5, 5), 0xFFFFC8FFu);

  // A modified image is kept: its pixels exist nowhere else.
  cJQRefPtr<cImageData> edited = MakeImage(4, 4, kImageFormatA8R8G8B8, 1, [](uint32, uint32) { return uint8(1); });
  ASSERT_TRUE(edited->SetResourceKey(kDefaultResourceGroup, 0x43));
  edited->SetModified(true);
  texture->SetImage(edited.get(), 0);
  EXPECT_TRUE(texture->IsCreated());
  EXPECT_TRUE(texture->HoldsImage());

  // A key that nothing answers leaves the texture uncreated.
  cJQRefPtr<cImageData> lost = MakeImage(4, 4, kImageFormatA8R8G8B8, 1, [](uint32, uint32) { return uint8(1); });
  // This image is never saved. The texture lets it go all the same, because it has a key and is
  // unmodified, so the re-creation below finds nothing to upload.
  ASSERT_TRUE(lost->SetResourceKey(0x99, 0x44));
  lost->SetModified(false);
  cJQRefPtr<cSGTexture> orphan = Texture();
  orphan->SetImage(lost.get(), 0);
  EXPECT_FALSE(orphan->HoldsImage());
  lost = nullptr;
  orphan->ReleaseDeviceResources();
  orphan->CreateDeviceResources();
  EXPECT_FALSE(orphan->IsCreated());
  EXPECT_EQ(orphan->GetImageData(), nullptr);
}

TEST_F(TextureTest, TextureWithoutAnImageStaysUncreatedAndWithoutADeviceDoesNothing) {
  cJQRefPtr<cSGTexture> empty = Texture();
  empty->CreateDeviceResources();
  EXPECT_FALSE(empty->IsCreated());
  EXPECT_EQ(empty->GetWidth(), 0u);
  // With the device closed, SetImage can only store the image. The texture then has to hold on to
  // it until a device exists, and creation is asked for explicitly after OpenGraphics.
  CloseGraphics();
  cJQRefPtr<cSGTexture> early = Texture();
  EXPECT_EQ(early->GetDeviceTexture(), nullptr);
  cJQRefPtr<cImageData> image = MakeImage(4, 4, kImageFormatA8R8G8B8, 1, [](uint32, uint32) { return uint8(9); });
  early->SetImage(image.get(), 0);
  EXPECT_FALSE(early->IsCreated());
  EXPECT_TRUE(early->HoldsImage());
  OpenGraphics();
  early->CreateDeviceResources();
  EXPECT_TRUE(early->IsCreated()) << "a texture made before the device gets its device texture later";
  EXPECT_EQ(early->GetWidth(), 4u);
}

// ---------------------------------------------------------------- render targets

struct RecordingApplier final : cISGStateApplier {
  std::vector<cRenderTargetsState> records;
  // The kind is checked before the cast, since the cast itself checks nothing. Records are copied,
  // so they can be compared after BindTargets has returned.
  void ApplyState(cRenderStateValue& record) override {
    ASSERT_EQ(record.GetKind(), kRenderStateRenderTargets);
    records.push_back(static_cast<cRenderTargetsState&>(record));
  }
};

// Reuses one set for all its steps, so each set-up must also replace what the previous one left:
// targets, depth surface and flags.
TEST_F(TextureTest, RenderTargetSizesCountsAndDepth) {
  cJQRefPtr<cSGRenderTargetTexture> set(new cSGRenderTargetTexture());
  EXPECT_EQ(set->GetKind(), uint32(kSGTextureKindRenderTargets));
  EXPECT_FALSE(set->IsCreated()) << "no targets yet";
  const float32 clear[4] = {1, 0, 0, 0};

  set->SetupAbsolute(16, 8, 32, 8, 0, 2, clear, 0);
  ASSERT_TRUE(set->IsCreated());
  EXPECT_EQ(set->GetTargetCount(), 2u);
  EXPECT_EQ(set->GetTarget(0)->GetLevelWidth(0), 16u);
  EXPECT_EQ(set->GetTarget(1)->GetLevelHeight(0), 8u);
  // An index past the last target gives null instead of reading beyond the set.
  EXPECT_EQ(set->GetTarget(2), nullptr);
  EXPECT_EQ(set->GetDepthSurface(), nullptr);
  EXPECT_EQ(set->GetDepthBits(), 0u);

  // A depth surface asks for 24 depth bits (the new flags decide).
  set->SetupAbsolute(16, 8, 32, 8, 8, 1, clear, kSGRenderTargetDepth);
  ASSERT_TRUE(set->IsCreated());
  EXPECT_EQ(set->GetDepthBits(), 24u);
  ASSERT_NE(set->GetDepthSurface(), nullptr);
  void* p = nullptr;
  ASSERT_TRUE(set->GetDepthSurface()->GetPixelFormat()->QueryInterface(kIIDJQGraphic4PixelFormatDepthStencil, &p));
  // The device may choose a format with more depth bits than were asked for, so this is a lower
  // bound.
  EXPECT_GE(static_cast<cIJQGraphic4PixelFormatDepthStencil*>(p)->GetDepthBits(), 24u);
  // The same set without the depth flag must lose the depth surface it had a moment ago.
  set->SetupAbsolute(16, 8, 32, 8, 0, 1, clear, 0);
  EXPECT_EQ(set->GetDepthBits(), 0u);
  EXPECT_TRUE(set->IsCreated());

  // More than four targets is refused.
  set->SetupAbsolute(16, 8, 32, 8, 0, 5, clear, 0);
  // The refusal also discards the target from the previous set-up, so callers cannot go on using
  // an old one by mistake.
  EXPECT_FALSE(set->IsCreated());
  EXPECT_EQ(set->GetTargetCount(), 0u);
  EXPECT_EQ(set->GetTarget(0), nullptr);

  // Relative: fractions of the 64 x 48 screen, rounded; a size that rounds
  // to 0 becomes 1.
  struct Rel {
    float32 sx, sy;
    uint32 w, h;
  };
  // 0.26 covers both directions of rounding: 0.26 * 64 = 16.64 becomes 17, while 0.26 * 48 = 12.48
  // becomes 12. 0.001 * 64 = 0.064 rounds to 0 and is raised to 1.
  for (const Rel& r : {Rel{0.5f, 0.5f, 32, 24}, Rel{0.26f, 0.26f, 17, 12}, Rel{0.001f, 0.5f, 1, 24}}) {
    set->SetupRelative(r.sx, r.sy, 32, 0, 0, 1, clear, 0);
    ASSERT_TRUE(set->IsCreated()) << r.sx;
    // No flags were passed in; SetupRelative adds this one itself.
    EXPECT_EQ(set->GetFlags() & kSGRenderTargetRelative, kSGRenderTargetRelative);
    EXPECT_EQ(set->GetTarget(0)->GetLevelWidth(0), r.w) << r.sx;
    EXPECT_EQ(set->GetTarget(0)->GetLevelHeight(0), r.h) << r.sy;
    sJQRenderTargetDescription screen;
    GetRenderTargetDescription(&screen);
    EXPECT_FLOAT_EQ(set->GetAspectFactor(), screen.pixelAspect);
  }
  // Released with the device resources, made again on demand.
  set->ReleaseDeviceResources();
  EXPECT_FALSE(set->IsCreated());
  EXPECT_EQ(set->GetTargetSurface(0), nullptr);
  // Takes no sizes: the set remembers its last set-up and makes its targets from that.
  set->CreateDeviceResources();
  EXPECT_TRUE(set->IsCreated());
}

TEST_F(TextureTest, RenderTargetClearsAndBinding) {
  cJQRefPtr<cSGRenderTargetTexture> set(new cSGRenderTargetTexture());
  // Clear colours are floats in the order alpha, red, green, blue, so this is opaque green. The
  // checks mask off the top byte and compare red, green and blue only.
  const float32 green[4] = {1, 0, 1, 0};
  set->SetupAbsolute(8, 8, 32, 8, 8, 2, green, kSGRenderTargetDepth);
  ASSERT_TRUE(set->IsCreated());
  for (uint32 i = 0; i < 2; ++i) {
    const std::vector<uint32> px = ReadTarget(set->GetTargetSurface(i));
    ASSERT_EQ(px.size(), 64u);
    EXPECT_EQ(px[0] & 0xFFFFFF, 0x00FF00u) << "created sets are cleared to their clear colour";
  }
  const float32 blue[4] = {1, 0, 0, 1};
  // Right and bottom are exclusive, so the rectangle covers x and y from 0 to 3: pixel (1, 1) lies
  // inside and pixel (6, 6) outside.
  const RECT corner{0, 0, 4, 4};
  set->ClearColor(&corner, blue);
  std::vector<uint32> px = ReadTarget(set->GetTargetSurface(1));
  EXPECT_EQ(px[1 * 8 + 1] & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(px[6 * 8 + 6] & 0xFFFFFF, 0x00FF00u) << "outside the rectangle";
  set->ClearDepthStencil(nullptr, 0.5f, 3);
  px = ReadTarget(set->GetTargetSurface(0));
  EXPECT_EQ(px[6 * 8 + 6] & 0xFFFFFF, 0x00FF00u) << "depth and stencil leave the colour";
  const float32 red[4] = {1, 1, 0, 0};
  // Pixel (1, 1) was blue from the corner clear, so finding it red shows that a null rectangle
  // covers the whole target.
  set->ClearAll(nullptr, red, 1.0f, 0);
  px = ReadTarget(set->GetTargetSurface(0));
  EXPECT_EQ(px[1 * 8 + 1] & 0xFFFFFF, 0xFF0000u);

  RecordingApplier applier;
  // -1 binds all the targets in order, with the unused slots null. An index binds just that
  // target, and it goes into slot 0, not into the slot of its own number.
  set->BindTargets(&applier, -1);
  set->BindTargets(&applier, 1);
  ASSERT_EQ(applier.records.size(), 2u);
  EXPECT_EQ(applier.records[0].targets[0], set->GetTargetSurface(0));
  EXPECT_EQ(applier.records[0].targets[1], set->GetTargetSurface(1));
  EXPECT_EQ(applier.records[0].targets[2], nullptr);
  EXPECT_EQ(applier.records[0].depthStencil, set->GetDepthSurface());
  EXPECT_EQ(applier.records[1].targets[0], set->GetTargetSurface(1));
  EXPECT_EQ(applier.records[1].targets[1], nullptr);

  // Clears of an uncreated set do nothing.
  set->ReleaseDeviceResources();
  // The set must neither touch its released surfaces nor create itself again because of a clear.
  set->ClearAll(nullptr, red, 1.0f, 0);
  EXPECT_FALSE(set->IsCreated());
}

class RestrictedTextureTest : public TextureTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp, so the tests can install their refusal rule first and then open
    // the device themselves with OpenGraphics(true). The rule has to be in place before formats
    // are chosen.
    mbManualOpen = true;
    TextureTest::SetUp();
  }
};

TEST_F(RestrictedTextureTest, RenderTargetFormatFallsBackUnderARestrictedCapsTable) {
  struct Case {
    const char* name;
    std::function<bool(D3DFORMAT)> refused;  // as a render target
    uint32 bits, alpha;                      // of the chosen format, 0 bits: not created
  };
  // Formats without the RGB interface count as having no alpha, so the refusal rules can be asked
  // about any format.
  auto alphaOf = [](D3DFORMAT f) {
    void* p = nullptr;
    cIJQGraphic4PixelFormat* d = F(f);
    return d->QueryInterface(kIIDJQGraphic4PixelFormatRGB, &p) ? static_cast<cIJQGraphic4PixelFormatRGB*>(p)->GetAlphaBits() : 0u;
  };
  auto bitsOf = [](D3DFORMAT f) { return F(f)->GetBitsPerPixel(); };
  // The rows get stricter, and every one asks for 32 bits with 8 of alpha. Alpha is given up
  // first, then depth down to 16 bits, and with nothing left the set is not created.
  const Case cases[] = {
      {"everything offered", [](D3DFORMAT) { return false; }, 32, 8},
      {"no alpha", [&](D3DFORMAT f) { return alphaOf(f) > 0; }, 32, 0},
      {"no 32-bit formats either", [&](D3DFORMAT f) { return alphaOf(f) > 0 || bitsOf(f) >= 24; }, 16, 0},
      {"nothing", [](D3DFORMAT) { return true; }, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Refuses render-target textures and nothing else, so the device itself can still open and
    // other resources are unaffected.
    RestrictedD3D::refuse = [&c](DWORD usage, D3DRESOURCETYPE type, D3DFORMAT f) {
      return (usage & D3DUSAGE_RENDERTARGET) && type == D3DRTYPE_TEXTURE && c.refused(f);
    };
    OpenGraphics(true);
    cJQRefPtr<cSGRenderTargetTexture> set(new cSGRenderTargetTexture());
    const float32 clear[4] = {0, 0, 0, 0};
    set->SetupAbsolute(8, 8, 32, 8, 0, 1, clear, 0);
    if (c.bits == 0) {
      EXPECT_FALSE(set->IsCreated());
    } else {
      ASSERT_TRUE(set->IsCreated());
      cIJQGraphic4PixelFormat* f = set->GetTarget(0)->GetPixelFormat();
      EXPECT_EQ(f->GetBitsPerPixel(), c.bits) << f->GetName();
      // Compares just the presence of alpha, not its exact number of bits.
      EXPECT_EQ(alphaOf(D3DFORMAT(f->GetFormat())) > 0, c.alpha > 0) << f->GetName();
    }
    // The set is released before the device closes, so its surfaces do not outlive the device that
    // made them.
    set = nullptr;
    CloseGraphics();
  }
}

TEST_F(RestrictedTextureTest, TextureFormatFallsBackToWhatTheDeviceOffersOrStaysUncreated) {
  // 32-bit images on a device without 32-bit textures get 16 bits; with no
  // RGB texture format at all the texture stays uncreated.
  for (bool none : {false, true}) {
    SCOPED_TRACE(none);
    RestrictedD3D::refuse = [none](DWORD usage, D3DRESOURCETYPE type, D3DFORMAT f) {
      // Render targets and depth surfaces pass, which limits the shortage to ordinary textures.
      if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) return false;
      if (type != D3DRTYPE_TEXTURE) return false;
      return none || F(f)->GetBitsPerPixel() > 16;
    };
    OpenGraphics(true);
    cJQRefPtr<cImageData> image = MakeImage(8, 8, kImageFormatA8R8G8B8, 1, [](uint32, uint32) { return uint8(255); });
    cJQRefPtr<cSGTexture> texture(new cSGTexture());
    texture->SetImage(image.get(), 0);
    if (none) {
      EXPECT_FALSE(texture->IsCreated());
    } else {
      ASSERT_TRUE(texture->IsCreated());
      EXPECT_EQ(texture->GetDeviceTexture()->GetPixelFormat()->GetBitsPerPixel(), 16u);
    }
    texture = nullptr;
    CloseGraphics();
  }
}

TEST_F(TextureTest, RefusedCreationsLeaveObjectsUncreatedWithoutThrowing) {
  // A format the device cannot make a texture of: Direct3D refuses, nothing leaves.
  cJQRefPtr<cJQGraphic4Texture> raw(new cJQGraphic4Texture());
  sSGTextureDescription d;
  d.width = d.height = 8;
  d.levels = 1;
  // The four-character code of a packed YUV format. The table knows it, so the failure below comes
  // from creating the texture and not from a missing format.
  const char uyvy[4] = {'U', 'Y', 'V', 'Y'};
  d.format = JQGetPixelFormatTable()->FindYUV(uyvy);
  ASSERT_NE(d.format, nullptr);
  EXPECT_FALSE(CreateDeviceTexture(raw.get(), d, 1.0f, kSGTextureKind2D));
  EXPECT_FALSE(raw->IsCreated());
  // The format is now a usable one, which leaves the kind as the reason for the refusal.
  d.format = F(D3DFMT_A8R8G8B8);
  EXPECT_FALSE(CreateDeviceTexture(raw.get(), d, 1.0f, kSGTextureKindRenderTargets)) << "other kinds do nothing";

  // Out of video memory: the set stays uncreated until memory is there again.
  cJQRefPtr<cSGRenderTargetTexture> set(new cSGRenderTargetTexture());
  const float32 clear[4] = {0, 0, 0, 0};
  // The budget is 1 MiB, while two 1024 x 1024 targets at 4 bytes a pixel need 8 MiB. The later
  // budget of 64 MiB has room for them.
  JQD3D9SetVideoMemoryBudget(1u << 20);
  set->SetupAbsolute(1024, 1024, 32, 8, 0, 2, clear, 0);
  EXPECT_FALSE(set->IsCreated());
  JQD3D9SetVideoMemoryBudget(64u << 20);
  // The failed set-up is still remembered, so a retry does not need the sizes again.
  set->CreateDeviceResources();
  EXPECT_TRUE(set->IsCreated());

  // Without a ready device nothing is made.
  EXPECT_FALSE(ChooseTextureDescription(8, 8, 1, nullptr, false, kSGTextureKind2D, &d));
  // The format is valid here, so the render-target kind alone makes the answer false.
  EXPECT_FALSE(ChooseTextureDescription(8, 8, 1, F(D3DFMT_A8R8G8B8), false, kSGTextureKindRenderTargets, &d));
}

// ---------------------------------------------------------------- procedural textures

struct CountingProvider final : cSGTextureProvider {
  // Counters for each callback: tests compare them before and after a step to see whether the
  // texture painted, or only reported an attempt.
  uint32 painted = 0, finished = 0, described = 0;
  uint8 value = 0x40;
  uint32 grow = 0;
  // The sizes come in as requested and may be changed in place; with grow at 8, a request for 8 x
  // 8 becomes 16 x 16.
  void Describe(uint32* w, uint32* h, uint32*, float32*) override {
    ++described;
    *w += grow;
    *h += grow;
  }
  void Paint(cIJQGraphic4Surface* surface) override {
    ++painted;
    void* p = nullptr;
    ASSERT_TRUE(surface->QueryInterface(kIIDJQGraphic4LockableSurface, &p));
    auto* l = static_cast<cIJQGraphic4LockableSurface*>(p);
    cJQGraphic4SurfaceLock lock;
    ASSERT_TRUE(l->LockAll(&lock, false));
    // Rows are reached by pitch but filled only for rowBytes, so padding between rows is left
    // alone. The 64-bit product keeps its sign should the pitch be negative.
    for (uint32 r = 0; r < lock.rowCount; ++r) std::memset(lock.bits + sint64(r) * lock.pitch, value, lock.rowBytes);
    l->Unlock(&lock);
    l->Release();
  }
  void Painted() override { ++finished; }
};

TEST_F(TextureTest, ProceduralTexturePaintsRepaintsAndComesBackAfterADeviceLoss) {
  cJQRefPtr<CountingProvider> provider(new CountingProvider());
  cJQRefPtr<cSGProceduralTexture> texture(new cSGProceduralTexture());
  EXPECT_EQ(texture->GetKind(), uint32(kSGTextureKindUnset));
  texture->Setup2D(provider.get(), 8, 8, 1, F(D3DFMT_A8R8G8B8), 1.0f);
  EXPECT_EQ(texture->GetKind(), uint32(kSGTextureKind2D));
  EXPECT_FALSE(texture->IsCreated()) << "created on demand";
  texture->CreateDeviceResources();
  ASSERT_TRUE(texture->IsCreated());
  EXPECT_EQ(provider->painted, 1u);
  EXPECT_EQ(provider->finished, 1u);
  EXPECT_EQ(Pixel32(ReadSurface(texture->GetDeviceTexture()->GetLevelSurface(0, 0)), 8, 2, 2), 0x40404040u);

  provider->value = 0x80;
  // Paints into the device texture that already exists, unlike CreateDeviceResources, which paints
  // only when it has to make one.
  texture->Repaint();
  EXPECT_EQ(provider->painted, 2u);
  EXPECT_EQ(Pixel32(ReadSurface(texture->GetDeviceTexture()->GetLevelSurface(0, 0)), 8, 2, 2), 0x80808080u);
  texture->CreateDeviceResources();
  EXPECT_EQ(provider->painted, 2u) << "nothing to do while created";

  LoseAndRecoverDevice();
  ASSERT_TRUE(mDevice->IsReady());
  // The value changes after the loss, so pixels left from before could not pass for a fresh paint.
  provider->value = 0x22;
  texture->CreateDeviceResources();
  ASSERT_TRUE(texture->IsCreated());
  texture->Repaint();
  EXPECT_EQ(Pixel32(ReadSurface(texture->GetDeviceTexture()->GetLevelSurface(0, 0)), 8, 2, 2), 0x22222222u);

  // The provider may change the description; a cube paints each face; more
  // levels are built from level 0.
  provider->grow = 8;
  cJQRefPtr<cSGProceduralTexture> cube(new cSGProceduralTexture());
  // Asks for size 8, which the provider raises to 16, and passes 0 as the level count, which
  // yields more than one level. Level 1 is then 8 x 8, or 256 bytes.
  cube->SetupCube(provider.get(), 8, 0, 32, 8, 1.0f);
  EXPECT_EQ(cube->GetKind(), uint32(kSGTextureKindCube));
  const uint32 before = provider->painted;
  cube->CreateDeviceResources();
  ASSERT_TRUE(cube->IsCreated());
  // One paint per face means that only level 0 is painted; the smaller levels come from filtering.
  EXPECT_EQ(provider->painted - before, 6u);
  EXPECT_EQ(cube->GetWidth(), 16u);
  EXPECT_GT(cube->GetDeviceTexture()->GetLevelCount(), 1u);
  const std::vector<uint8> small = ReadSurface(cube->GetDeviceTexture()->GetLevelSurface(1, 5));
  ASSERT_EQ(small.size(), 8u * 8 * 4);
  EXPECT_NEAR(small[0], 0x22, 1) << "lower levels filtered from level 0";

  // A provider-less or failed set-up still reports the attempt.
  cJQRefPtr<cSGProceduralTexture> bad(new cSGProceduralTexture());
  bad->Setup2D(provider.get(), 8, 8, 1, nullptr, 1.0f);
  const uint32 finished = provider->finished;
  bad->CreateDeviceResources();
  EXPECT_FALSE(bad->IsCreated());
  // Painted is called even though no texture could be made, so a provider must not take that call
  // as proof of success.
  EXPECT_EQ(provider->finished, finished + 1);
}

TEST_F(TextureTest, BaseProviderPaintsWhite) {
  cJQRefPtr<cSGTextureProvider> white(new cSGTextureProvider());
  cJQRefPtr<cSGProceduralTexture> texture(new cSGProceduralTexture());
  texture->Setup2DWithBits(white.get(), 4, 4, 1, 32, 8, 1.0f);
  texture->CreateDeviceResources();
  ASSERT_TRUE(texture->IsCreated());
  const std::vector<uint8> got = ReadSurface(texture->GetDeviceTexture()->GetLevelSurface(0, 0));
  ASSERT_FALSE(got.empty());
  // Checking every byte covers alpha as well, so the default is opaque white.
  for (uint8 b : got) ASSERT_EQ(b, 0xFF);
}

// ---------------------------------------------------------------- painter

// A font of 4-pixel characters and 8-pixel lines that marks pixel (x + 2, y)
// of each drawing in its colour.
struct MarkingFont final : cISGFont, cISGFontSource {
  // Answers itself for any name and size, so the painter always ends up with this font.
  cISGFont* GetFont(const char*, uint32) override { return this; }
  uint32 GetTextWidth(const char*, uint32 length) override { return 4 * length; }
  uint32 GetLineHeight() override { return 8; }
  void DrawText(const sSGLockedLevel& level, sint32 x, sint32 y, const char*, uint32, uint32 color) override {
    // The casts to unsigned turn a negative y into a huge number, which is refused along with
    // positions past the right or bottom edge. A mark outside the level would otherwise write
    // beyond its memory.
    if (uint32(x) + 2 >= level.mnWidth || uint32(y) >= level.mnHeight) return;
    // Writes 4 bytes whatever the surface's format is: the font draws into a 32-bit level, and the
    // check of the text pixel later shows that it was converted.
    std::memcpy(level.mpBits + size_t(y) * level.mnPitch + size_t(x + 2) * 4, &color, 4);
  }
};

TEST(MissingTexturePainter, PaintsEveryFormatInItsOwnPixelSizeWithinTheRows) {
  // The level is wider than it is high, so the two diagonals start in different corners and do not
  // end in the opposite ones: the first runs from (0, 0) to (7, 7), the second starts at (11, 0).
  constexpr uint32 W = 12, H = 8, kGuard = 16;
  const D3DFORMAT formats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R8G8B8, D3DFMT_R5G6B5,   D3DFMT_A1R5G5B5,
                               D3DFMT_A4R4G4B4, D3DFMT_A8,       D3DFMT_L8,     D3DFMT_A8L8,     D3DFORMAT(81),
                               D3DFMT_DXT1,     D3DFMT_DXT3,     D3DFMT_DXT5};
  MarkingFont font;
  SGProvideFontSource(&font);
  for (D3DFORMAT d : formats) {
    cIJQGraphic4PixelFormat* format = F(d);
    SCOPED_TRACE(format->GetName());
    const uint32 rowBytes = format->GetRowBytes(W);
    // Rounds up to whole block rows: a DXT format with 4-pixel blocks has (8 + 3) / 4 = 2 rows, an
    // uncompressed one has 8.
    const uint32 rows = (H + format->GetBlockHeight() - 1) / format->GetBlockHeight();
    const uint32 pitch = rowBytes + kGuard;
    std::vector<uint8> memory(size_t(pitch) * rows, 0xAB);
    cJQGraphic4MemorySurface surface(memory.data(), format, W, H, sint32(pitch));
    // The surface lives on the stack. This extra reference keeps its count above zero while the
    // painter takes and releases its own.
    surface.AddRef();
    ASSERT_TRUE(PaintMissingTexture(&surface, "ab"));
    // The guard bytes after each row must still be 0xAB, which shows that the painter writes the
    // format's row size and not a fixed 4 bytes per pixel.
    for (uint32 r = 0; r < rows; ++r)
      for (uint32 g = 0; g < kGuard; ++g) ASSERT_EQ(memory[size_t(r) * pitch + rowBytes + g], 0xAB) << "row " << r;
    const uint8* row0 = memory.data();
    void* p = nullptr;
    if (format->QueryInterface(kIIDJQGraphic4PixelFormatDXT, &p)) {
      auto* dxt = static_cast<cIJQGraphic4PixelFormatDXT*>(p);
      // Every block decodes to opaque white: both colour end points white,
      // every index on the first, alpha all set.
      for (uint32 r = 0; r < rows; ++r)
        for (uint32 b = 0; b < rowBytes; b += dxt->GetBlockBytes()) {
          const uint8* block = memory.data() + size_t(r) * pitch + b;
          // The colour part is the last 8 bytes of a block: at offset 0 in an 8-byte block, and at
          // offset 8 in a 16-byte one, after the alpha part.
          const uint8* color = block + dxt->GetBlockBytes() - 8;
          EXPECT_EQ(color[0] & color[1] & color[2] & color[3], 0xFF);
          EXPECT_EQ(color[4] | color[5] | color[6] | color[7], 0);
          if (dxt->GetBlockBytes() == 16) {
            // In version 3 the alpha part is explicit values, so its first and last bytes are both
            // checked. In version 5 the first byte is an alpha end point, and that one alone is
            // tested.
            EXPECT_TRUE(block[0] == 0xFF && (dxt->GetVersion() != 3 || block[7] == 0xFF));
          }
        }
      continue;
    }
    const uint32 size = format->GetBitsPerPixel() / 8;
    auto pixel = [&](uint32 x, uint32 y) {
      uint32 v = 0;
      std::memcpy(&v, memory.data() + size_t(y) * pitch + size_t(x) * size, size);
      return v;
    };
    // Four bytes are handled apart because shifting a 32-bit value by 32 is undefined. Two bytes
    // give 0xFFFF.
    const uint32 mask = size == 4 ? ~0u : (1u << (8 * size)) - 1;
    uint32 red = 0, black = 0;
    const uint8 redBGRA[4] = {0, 0, 255, 255}, blackBGRA[4] = {0, 0, 0, 255};
    if (format->QueryInterface(kIIDJQGraphic4PixelFormatRGB, &p)) {
      red = static_cast<cIJQGraphic4PixelFormatRGB*>(p)->PackColor(redBGRA);
      black = static_cast<cIJQGraphic4PixelFormatRGB*>(p)->PackColor(blackBGRA);
    } else {
      ASSERT_TRUE(format->QueryInterface(kIIDJQGraphic4PixelFormatLuminance, &p));
      auto* lum = static_cast<cIJQGraphic4PixelFormatLuminance*>(p);
      const uint32 lmax = (1u << lum->GetLuminanceBits()) - 1;
      // Red has a luminance of 76 out of 255, scaled to the format's range with rounding, and full
      // alpha sits above it. With 8 bits each this gives 0xFF4C; black keeps only the alpha,
      // 0xFF00.
      red = (76 * lmax + 127) / 255 | (lum->GetAlphaBits() ? ((1u << lum->GetAlphaBits()) - 1) << lum->GetLuminanceBits() : 0);
      black = lum->GetAlphaBits() ? ((1u << lum->GetAlphaBits()) - 1) << lum->GetLuminanceBits() : 0;
    }
    EXPECT_EQ(pixel(0, 0), red & mask) << "diagonal";
    EXPECT_EQ(pixel(W - 1, 0), red & mask) << "other diagonal";
    EXPECT_EQ(pixel(H - 1, H - 1), red & mask);
    // The font marks two pixels to the right of where it draws, so this pixel shows that text
    // starts at (0, 0). It lies on neither diagonal.
    EXPECT_EQ(pixel(2, 0), black & mask) << "the text, in the level's format";
    // Pixel (5, 4) is off both diagonals, since 5 is neither 4 nor 11 - 4 = 7. White has every bit
    // of the pixel set.
    EXPECT_EQ(pixel(5, 4), mask) << "white";
    (void)row0;
  }
  // The font is a local object, so the provider must forget it before the test returns.
  SGProvideFontSource(nullptr);
}

}  // namespace
