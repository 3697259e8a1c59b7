// Software mip filtering of block-compressed textures: each generated level holds exactly the
// blocks that decoding level 0, filtering in A8R8G8B8 and encoding the result give by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/device/JQGraphic4PixelFormat.h"
#include "graphics/resources/JQGraphic4ImageUtility.h"
#include "graphics/resources/JQGraphic4MemorySurface.h"
#include "graphics/resources/JQGraphic4TextureConvert.h"
#include "graphics/resources/JQGraphic4Textures.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"
#include "image/d3dx/JQImageD3DXCodec.h"
#include "image/shape/ImbrixBlockCodec.h"
#include "platform/d3d9/JQD3D9.h"
#include "platform/d3dx/JQD3DX.h"

using namespace nJQD3D9;

namespace {

cIJQGraphic4PixelFormat* F(D3DFORMAT f) { return JQGetPixelFormatTable()->GetByFormat(f); }

std::vector<uint8> LevelBlocks(cIJQGraphic4Texture* t, uint32 level) {
  auto* s = static_cast<cIJQGraphic4LockableSurface*>(t->GetLevelSurface(level, 0));
  cJQGraphic4SurfaceLock lock;
  std::vector<uint8> out;
  if (!s->LockAll(&lock, true)) return out;
  for (uint32 r = 0; r < lock.rowCount; ++r)
    out.insert(out.end(), lock.bits + size_t(r) * size_t(lock.pitch), lock.bits + size_t(r) * size_t(lock.pitch) + lock.rowBytes);
  s->Unlock(&lock);
  return out;
}

TEST(CompressedMipFiltering, GeneratedLevelsMatchDecodeFilterEncodeByHand) {
  nGraphicsTest::HeadlessDevice h;
  ASSERT_TRUE(h.Open()) << JQD3D9LastContextError();
  // The layer encodes blocks through the image library's codec, as in the program.
  JQD3DXSetImageCodec(JQImageD3DXCodec());
  struct Case {
    D3DFORMAT format;
    bool fourTap;
  };
  const Case cases[] = {{D3DFMT_DXT1, false}, {D3DFMT_DXT1, true}, {D3DFMT_DXT5, false}, {D3DFMT_DXT5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " four-tap " << c.fourTap);
    cJQRefPtr<cJQGraphic4Texture> t(new cJQGraphic4Texture());
    ASSERT_TRUE(t->CreateTexture(&h.device, 16, 16, F(c.format), 0, 1.0f, 1));
    ASSERT_EQ(t->GetLevelCount(), 5u);
    // Level 0: a gradient with varying alpha and one bright corner.
    std::vector<DWORD> image(256);
    for (uint32 y = 0; y < 16; ++y)
      for (uint32 x = 0; x < 16; ++x)
        image[y * 16 + x] = (DWORD(255 - x * 12) << 24) | (DWORD(x * 16) << 16) | (DWORD(y * 16) << 8) | DWORD((x + y) * 7);
    image[0] = 0xFFFFFFFFu;
    ASSERT_TRUE(GetImageUtility()->LoadSurfaceFromMemory(image.data(), F(D3DFMT_A8R8G8B8), 16, 16, 64,
                                                         t->GetLevelSurface(0, 0)));
    const std::vector<uint8> level0 = LevelBlocks(t, 0);

    // By hand: decode level 0 block by block, filter, encode each level.
    const uint32 blockBytes = c.format == D3DFMT_DXT1 ? 8 : 16;
    sJQWorkLevel current, next;
    current.width = current.height = 16;
    current.pixels.resize(16 * 16 * 4);
    for (uint32 b = 0; b < 16; ++b) {
      uint32 px[16];
      if (c.format == D3DFMT_DXT1) JQDecodeDXT1Block(level0.data() + b * blockBytes, px);
      else JQDecodeDXT5Block(level0.data() + b * blockBytes, px);
      for (uint32 y = 0; y < 4; ++y)
        std::memcpy(current.Row((b / 4) * 4 + y) + (b % 4) * 16, px + y * 4, 16);
    }
    // Levels smaller than a block are written into their one block; the pixels outside the
    // level keep what the block held before.
    std::vector<std::vector<uint8>> before(5);
    for (uint32 level = 1; level < 5; ++level) before[level] = LevelBlocks(t, level);
    ASSERT_TRUE(ConvertTexture(t, t, c.fourTap));
    EXPECT_EQ(LevelBlocks(t, 0), level0);  // level 0 untouched
    for (uint32 level = 1; level < 5; ++level) {
      JQFilterLevel(current, &next, 0, c.fourTap);
      const uint32 aw = (next.width + 3) / 4 * 4, ah = (next.height + 3) / 4 * 4;
      std::vector<DWORD> area(size_t(aw) * ah);
      for (uint32 b = 0; b < (aw / 4) * (ah / 4); ++b) {
        uint32 px[16];
        if (c.format == D3DFMT_DXT1) JQDecodeDXT1Block(before[level].data() + b * blockBytes, px);
        else JQDecodeDXT5Block(before[level].data() + b * blockBytes, px);
        for (uint32 y = 0; y < 4; ++y)
          std::memcpy(&area[size_t((b / (aw / 4)) * 4 + y) * aw + (b % (aw / 4)) * 4], px + y * 4, 16);
      }
      for (uint32 y = 0; y < next.height; ++y) std::memcpy(&area[size_t(y) * aw], next.Row(y), next.width * 4);
      std::vector<BYTE> expected;
      ASSERT_TRUE(JQImageD3DXCodec()->EncodeBlocks(c.format, aw, ah, area.data(), &expected));
      EXPECT_EQ(LevelBlocks(t, level), std::vector<uint8>(expected.begin(), expected.end())) << "level " << level;
      std::swap(current, next);
    }

    // A one-level source into a texture of half the size: no source level matches, so the
    // destination's level 0 is the source filtered once and the rest follow from it.
    cJQRefPtr<cJQGraphic4Texture> single(new cJQGraphic4Texture()), half(new cJQGraphic4Texture());
    ASSERT_TRUE(single->CreateTexture(&h.device, 16, 16, F(c.format), 1, 1.0f, 1));
    ASSERT_TRUE(GetImageUtility()->LoadSurfaceFromMemory(image.data(), F(D3DFMT_A8R8G8B8), 16, 16, 64,
                                                         single->GetLevelSurface(0, 0)));
    ASSERT_TRUE(half->CreateTexture(&h.device, 8, 8, F(c.format), 0, 1.0f, 1));
    ASSERT_TRUE(ConvertTexture(single, half, c.fourTap));
    for (uint32 level = 0; level < half->GetLevelCount(); ++level)
      EXPECT_EQ(LevelBlocks(half, level), LevelBlocks(t, level + 1)) << "level " << level;
  }
  JQD3DXSetImageCodec(nullptr);
  h.Close();
}

}  // namespace

namespace {

// The rectangle copy into a DXT1 memory image (no device): the blocks the
// rectangle covers are the image library's fast encoding of the source
// pixels, the other blocks are left as they were.
TEST(CompressedMemoryCopy, RectangleCopyEncodesOnlyTheCoveredBlocks) {
  std::vector<uint32> pixels(8 * 8);
  for (uint32 i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | (i * 0x030507u);
  std::vector<uint8> blocks(4 * 8, 0xAB);
  cJQGraphic4MemorySurface source(reinterpret_cast<uint8*>(pixels.data()), F(D3DFMT_A8R8G8B8), 8, 8, 32);
  cJQGraphic4MemorySurface target(blocks.data(), F(D3DFMT_DXT1), 8, 8, 16);
  const RECT top{0, 0, 8, 4};
  ASSERT_TRUE(GetImageUtility()->LoadSurfaceRect(&source, &top, &target, &top, nullptr));
  std::vector<uint8> expected(16);
  BlockEncodeFastRows(expected.data(), 16, reinterpret_cast<const uint8*>(pixels.data()), 8, 4, 32, 0);
  EXPECT_EQ(std::vector<uint8>(blocks.begin(), blocks.begin() + 16), expected);
  EXPECT_EQ(std::vector<uint8>(blocks.begin() + 16, blocks.end()), std::vector<uint8>(16, 0xAB));
  // A rectangle inside one block keeps the rest of that block's pixels.
  const RECT corner{0, 4, 2, 6};
  std::vector<uint8> before(blocks);
  ASSERT_TRUE(GetImageUtility()->LoadSurfaceRect(&source, &corner, &target, &corner, nullptr));
  EXPECT_NE(std::vector<uint8>(blocks.begin() + 16, blocks.begin() + 24), std::vector<uint8>(before.begin() + 16, before.begin() + 24));
  EXPECT_EQ(std::vector<uint8>(blocks.begin() + 24, blocks.end()), std::vector<uint8>(8, 0xAB));
}

// DXT1 keeps one bit of alpha whichever side the image lands on: a memory image takes the
// transparent entry for the pixels that are transparent in the source, as a level of a device
// texture loaded the Direct3D way does, and a copy between memory textures keeps them.
TEST(CompressedMemoryCopy, TransparentPixelsStayTransparentInDxt1) {
  // Left half opaque colours, right half transparent; alpha 63 counts as transparent, 255 not.
  std::vector<uint32> pixels(8 * 8);
  for (uint32 y = 0; y < 8; ++y)
    for (uint32 x = 0; x < 8; ++x) pixels[y * 8 + x] = x < 4 ? 0xFF000000u | (x * 0x400000u) | (y * 0x2000u) : 0x3F102030u;
  const auto alphas = [](const std::vector<uint8>& blocks, uint32 width, uint32 height) {
    std::vector<uint8> out(size_t(width) * height);
    for (uint32 by = 0; by < (height + 3) / 4; ++by)
      for (uint32 bx = 0; bx < (width + 3) / 4; ++bx) {
        uint32 px[16];
        JQDecodeDXT1Block(blocks.data() + (size_t(by) * ((width + 3) / 4) + bx) * 8, px);
        for (uint32 y = 0; y < 4 && by * 4 + y < height; ++y)
          for (uint32 x = 0; x < 4 && bx * 4 + x < width; ++x) out[(by * 4 + y) * width + bx * 4 + x] = uint8(px[y * 4 + x] >> 24);
      }
    return out;
  };
  std::vector<uint8> expected(8 * 8);
  for (uint32 i = 0; i < expected.size(); ++i) expected[i] = (i % 8) < 4 ? 255 : 0;

  // The Direct3D side: a system-memory DXT1 level.
  nGraphicsTest::HeadlessDevice h;
  ASSERT_TRUE(h.Open()) << JQD3D9LastContextError();
  JQD3DXSetImageCodec(JQImageD3DXCodec());
  cJQRefPtr<cJQGraphic4Texture> onDevice(new cJQGraphic4Texture());
  ASSERT_TRUE(onDevice->CreateTexture(&h.device, 8, 8, F(D3DFMT_DXT1), 1, 1.0f, 1));
  ASSERT_TRUE(GetImageUtility()->LoadSurfaceFromMemory(pixels.data(), F(D3DFMT_A8R8G8B8), 8, 8, 32,
                                                       onDevice->GetLevelSurface(0, 0)));
  EXPECT_EQ(alphas(LevelBlocks(onDevice, 0), 8, 8), expected);
  // A memory image copied onto a device level (scaled to the level's size on the way)
  // gives the same level.
  cJQRefPtr<cJQGraphic4Texture> copied(new cJQGraphic4Texture());
  ASSERT_TRUE(copied->CreateTexture(&h.device, 8, 8, F(D3DFMT_DXT1), 1, 1.0f, 1));
  cJQGraphic4MemorySurface memory(reinterpret_cast<uint8*>(pixels.data()), F(D3DFMT_A8R8G8B8), 8, 8, 32);
  ASSERT_TRUE(GetImageUtility()->LoadSurfaceRect(&memory, nullptr, copied->GetLevelSurface(0, 0), nullptr, nullptr));
  EXPECT_EQ(LevelBlocks(copied, 0), LevelBlocks(onDevice, 0));
  JQD3DXSetImageCodec(nullptr);
  h.Close();

  // A memory image: whole blocks and a rectangle that covers blocks only in part.
  std::vector<uint8> blocks(4 * 8, 0);
  cJQGraphic4MemorySurface source(reinterpret_cast<uint8*>(pixels.data()), F(D3DFMT_A8R8G8B8), 8, 8, 32);
  cJQGraphic4MemorySurface target(blocks.data(), F(D3DFMT_DXT1), 8, 8, 16);
  ASSERT_TRUE(GetImageUtility()->LoadSurface(&source, &target));
  EXPECT_EQ(alphas(blocks, 8, 8), expected);
  const RECT part{2, 2, 7, 7};
  ASSERT_TRUE(GetImageUtility()->LoadSurfaceRect(&source, &part, &target, &part, nullptr));
  EXPECT_EQ(alphas(blocks, 8, 8), expected);

  // Mip filtering between memory textures (decode, filter, encode): the 4 x 4 level is
  // opaque on its left half and transparent on its right half.
  cJQRefPtr<cJQGraphic4MemoryTexture> from(new cJQGraphic4MemoryTexture()), to(new cJQGraphic4MemoryTexture());
  from->Create(blocks.data(), F(D3DFMT_DXT1), 8, 8, 16);
  std::vector<uint8> small(8, 0);
  to->Create(small.data(), F(D3DFMT_DXT1), 4, 4, 8);
  ASSERT_TRUE(GetImageUtility()->CopyTexture(from.get(), to.get()));
  std::vector<uint8> halfExpected(4 * 4);
  for (uint32 i = 0; i < halfExpected.size(); ++i) halfExpected[i] = (i % 4) < 2 ? 255 : 0;
  EXPECT_EQ(alphas(small, 4, 4), halfExpected);
}

}  // namespace
