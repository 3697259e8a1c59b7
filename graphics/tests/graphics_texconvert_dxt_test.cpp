// Software mip filtering of block-compressed textures: each generated level holds exactly the
// blocks that decoding level 0, filtering in A8R8G8B8 and encoding the result give by hand.
// Also the block decoders and the mip filters against references written from the formats'
// definitions, copies of compressed levels, and memory-image format conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

namespace {

// ---- Block decoding against a decoder written from the format's definition ----
// Endpoints are 5:6:5 widened by bit replication; four-colour blocks mix them 2:1 and 1:2
// as (171 c0 + 85 c1 + 128) >> 8; three-colour DXT1 blocks average them (rounding up) and
// give index 3 transparent black; DXT3 alpha is the nibble times 17; DXT5 alpha interpolates
// the two endpoints in sevenths (a0 > a1) or fifths with 0 and 255 as the last two entries.
uint32 RefChannelMix(uint32 a, uint32 b, uint32 wa, uint32 wb) { return (wa * a + wb * b + 128) >> 8; }

void RefColourPalette(const uint8* colour, bool allowThree, uint32 palette[4]) {
  const uint32 c0 = colour[0] | (colour[1] << 8), c1 = colour[2] | (colour[3] << 8);
  uint32 ch[2][3];
  for (int e = 0; e < 2; ++e) {
    const uint32 c = e ? c1 : c0;
    const uint32 r = c >> 11, g = (c >> 5) & 63, b = c & 31;
    ch[e][0] = (r << 3) | (r >> 2);
    ch[e][1] = (g << 2) | (g >> 4);
    ch[e][2] = (b << 3) | (b >> 2);
  }
  const auto pack = [](uint32 a, uint32 r, uint32 g, uint32 b) { return (a << 24) | (r << 16) | (g << 8) | b; };
  palette[0] = pack(255, ch[0][0], ch[0][1], ch[0][2]);
  palette[1] = pack(255, ch[1][0], ch[1][1], ch[1][2]);
  if (!allowThree || c0 > c1) {
    uint32 m2[3], m3[3];
    for (int k = 0; k < 3; ++k) {
      m2[k] = RefChannelMix(ch[0][k], ch[1][k], 171, 85);
      m3[k] = RefChannelMix(ch[0][k], ch[1][k], 85, 171);
    }
    palette[2] = pack(255, m2[0], m2[1], m2[2]);
    palette[3] = pack(255, m3[0], m3[1], m3[2]);
  } else {
    uint32 m[3];
    for (int k = 0; k < 3; ++k) m[k] = (ch[0][k] + ch[1][k] + 1) / 2;
    palette[2] = pack(255, m[0], m[1], m[2]);
    palette[3] = 0;
  }
}

void RefDecode(uint32 format, const uint8* block, uint32 out[16]) {
  const uint8* colour = format == D3DFMT_DXT1 ? block : block + 8;
  uint32 palette[4];
  RefColourPalette(colour, format == D3DFMT_DXT1, palette);
  const uint32 indices = colour[4] | (colour[5] << 8) | (colour[6] << 16) | (uint32(colour[7]) << 24);
  for (int i = 0; i < 16; ++i) out[i] = palette[(indices >> (2 * i)) & 3];
  if (format == D3DFMT_DXT3) {
    for (int i = 0; i < 16; ++i) out[i] = (out[i] & 0xFFFFFFu) | ((((block[i / 2] >> (4 * (i % 2))) & 15) * 17) << 24);
  } else if (format == D3DFMT_DXT5) {
    const int a0 = block[0], a1 = block[1];
    int alpha[8] = {a0, a1};
    // a0 + k (a1 - a0) / d rounded to the nearest integer (never a tie for d = 5 or 7).
    const auto lerp = [&](int k, int d) { return int(std::floor(a0 + double(k) * (a1 - a0) / d + 0.5)); };
    if (a0 > a1) {
      for (int k = 1; k <= 6; ++k) alpha[1 + k] = lerp(k, 7);
    } else {
      for (int k = 1; k <= 4; ++k) alpha[1 + k] = lerp(k, 5);
      alpha[6] = 0;
      alpha[7] = 255;
    }
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) out[i] = (out[i] & 0xFFFFFFu) | (uint32(alpha[(bits >> (3 * i)) & 7]) << 24);
  }
}

// Every block of a surface decoded both ways: the block decoder, and the whole-surface
// decoder with the AVX2 kernels (where present) and the portable ones, into a destination
// of the given size inside a larger guarded buffer.
void ExpectSurfaceMatchesReference(uint32 format, const std::vector<uint8>& blocks, uint32 blocksWide, uint32 width,
                                   uint32 height) {
  const uint32 bytes = format == D3DFMT_DXT1 ? 8 : 16;
  const uint32 blocksHigh = uint32(blocks.size() / bytes / blocksWide);
  std::vector<uint32> expected(size_t(blocksWide) * 4 * blocksHigh * 4);
  const uint32 stride = blocksWide * 4;
  for (uint32 b = 0; b < blocksWide * blocksHigh; ++b) {
    uint32 ref[16], got[16];
    RefDecode(format, blocks.data() + size_t(b) * bytes, ref);
    if (format == D3DFMT_DXT1) JQDecodeDXT1Block(blocks.data() + size_t(b) * bytes, got);
    if (format == D3DFMT_DXT3) JQDecodeDXT3Block(blocks.data() + size_t(b) * bytes, got);
    if (format == D3DFMT_DXT5) JQDecodeDXT5Block(blocks.data() + size_t(b) * bytes, got);
    for (int i = 0; i < 16; ++i) {
      ASSERT_EQ(got[i], ref[i]) << "format " << format << " block " << b << " pixel " << i;
      expected[size_t((b / blocksWide) * 4 + i / 4) * stride + (b % blocksWide) * 4 + i % 4] = ref[i];
    }
  }
  for (bool portable : {false, true}) {
    gJQPortableBlockDecoding = portable;
    std::vector<uint32> pixels(size_t(stride) * (blocksHigh * 4 + 1), 0xDEADBEEFu);
    cJQRefPtr<cJQGraphic4MemorySurface> src(
        new cJQGraphic4MemorySurface(const_cast<uint8*>(blocks.data()), F(D3DFORMAT(format)), blocksWide * 4,
                                     blocksHigh * 4, sint32(blocksWide * bytes)));
    cJQRefPtr<cJQGraphic4MemorySurface> dst(new cJQGraphic4MemorySurface(
        reinterpret_cast<uint8*>(pixels.data()), F(D3DFMT_A8R8G8B8), width, height, sint32(stride * 4)));
    cJQGraphic4SurfaceLock s, d;
    ASSERT_TRUE(src->LockAll(&s, true));
    ASSERT_TRUE(dst->LockAll(&d, false));
    const bool ok = format == D3DFMT_DXT1   ? DecodeDXT1Surface(s, d)
                    : format == D3DFMT_DXT3 ? DecodeDXT3Surface(s, d)
                                            : DecodeDXT5Surface(s, d);
    src->Unlock(&s);
    dst->Unlock(&d);
    ASSERT_TRUE(ok);
    for (uint32 y = 0; y < blocksHigh * 4 + 1; ++y)
      for (uint32 x = 0; x < stride; ++x) {
        const uint32 want = x < width && y < height ? expected[size_t(y) * stride + x] : 0xDEADBEEFu;
        ASSERT_EQ(pixels[size_t(y) * stride + x], want)
            << "format " << format << " portable " << portable << " at " << x << "," << y;
      }
  }
  gJQPortableBlockDecoding = false;
}

TEST(BlockDecodeReference, EveryColourModeAndIndex) {
  // Colour pairs: every endpoint value against a few partners (both orders, so both modes),
  // equal endpoints, and neighbours; indices 0 1 2 3 in every row and column position.
  std::vector<std::pair<uint32, uint32>> pairs;
  for (uint32 c = 0; c < 65536; ++c) {
    pairs.push_back({c, 0x0000});
    pairs.push_back({c, 0xFFFF});
    pairs.push_back({c, c});
    pairs.push_back({c, (c * 40503u + 7) & 0xFFFF});
    pairs.push_back({(c * 40503u + 7) & 0xFFFF, c});
  }
  const uint32 indexPatterns[4] = {0xE4E4E4E4u, 0x1B1B1B1Bu, 0x4E4E4E4Eu, 0xB1B1B1B1u};
  for (uint32 format : {uint32(D3DFMT_DXT1), uint32(D3DFMT_DXT3), uint32(D3DFMT_DXT5)}) {
    SCOPED_TRACE(testing::Message() << "format " << format);
    const uint32 bytes = format == D3DFMT_DXT1 ? 8 : 16;
    std::vector<uint8> blocks(pairs.size() * bytes);
    for (size_t i = 0; i < pairs.size(); ++i) {
      uint8* b = blocks.data() + i * bytes;
      uint8* colour = bytes == 8 ? b : b + 8;
      colour[0] = uint8(pairs[i].first), colour[1] = uint8(pairs[i].first >> 8);
      colour[2] = uint8(pairs[i].second), colour[3] = uint8(pairs[i].second >> 8);
      const uint32 indices = indexPatterns[i % 4];
      for (int k = 0; k < 4; ++k) colour[4 + k] = uint8(indices >> (8 * k));
      if (bytes == 16)
        for (int k = 0; k < 8; ++k) b[k] = uint8(i * 37 + k * 91);
    }
    ExpectSurfaceMatchesReference(format, blocks, 64, 64 * 4, uint32(pairs.size() / 64) * 4);
  }
}

TEST(BlockDecodeReference, EveryAlphaEndpointPairAndIndex) {
  // DXT5: all 65536 endpoint pairs, each with the indices 0..7 twice over the block (and the
  // order reversed in every other block); DXT3: every nibble at every position.
  std::vector<uint8> dxt5(65536 * 16);
  for (uint32 p = 0; p < 65536; ++p) {
    uint8* b = dxt5.data() + size_t(p) * 16;
    b[0] = uint8(p >> 8), b[1] = uint8(p);
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) bits |= uint64_t((p & 1) ? 7 - (i & 7) : (i & 7)) << (3 * i);
    for (int k = 0; k < 6; ++k) b[2 + k] = uint8(bits >> (8 * k));
    const uint32 c0 = (p * 2654435761u) >> 16, c1 = (p * 40503u) & 0xFFFF;
    b[8] = uint8(c0), b[9] = uint8(c0 >> 8), b[10] = uint8(c1), b[11] = uint8(c1 >> 8);
    for (int k = 12; k < 16; ++k) b[k] = uint8(p * 13 + k);
  }
  ExpectSurfaceMatchesReference(D3DFMT_DXT5, dxt5, 256, 256 * 4, 256 * 4);
  std::vector<uint8> dxt3(16 * 16);
  for (uint32 n = 0; n < 16; ++n) {
    uint8* b = dxt3.data() + n * 16;
    for (int i = 0; i < 16; ++i) b[i / 2] |= uint8(((n + uint32(i)) & 15) << (4 * (i % 2)));
    b[8] = 0x00, b[9] = 0x10, b[10] = 0x00, b[11] = 0xF8;  // c0 < c1: still four colours
    b[12] = 0xE4, b[13] = 0x1B, b[14] = 0x4E, b[15] = 0xB1;
  }
  ExpectSurfaceMatchesReference(D3DFMT_DXT3, dxt3, 4, 16, 16);
}

TEST(BlockDecodeReference, ClippedLevelSizes) {
  // Levels that do not fill their last block row or column (and levels smaller than a
  // block): only the pixels inside the level are written.
  uint32 seed = 99;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (uint32 format : {uint32(D3DFMT_DXT1), uint32(D3DFMT_DXT3), uint32(D3DFMT_DXT5)}) {
    const uint32 bytes = format == D3DFMT_DXT1 ? 8 : 16;
    for (auto [w, h] : {std::pair<uint32, uint32>{1, 1}, {2, 2}, {3, 1}, {1, 6}, {5, 7}, {13, 4}, {16, 3}, {9, 9}}) {
      SCOPED_TRACE(testing::Message() << w << " x " << h);
      const uint32 bw = (w + 3) / 4, bh = (h + 3) / 4;
      std::vector<uint8> blocks(size_t(bw) * bh * bytes);
      for (uint8& b : blocks) b = uint8(next() >> 24);
      ExpectSurfaceMatchesReference(format, blocks, bw, w, h);
    }
  }
}

}  // namespace

namespace {

// ---- Mip filters against per-channel references ----
// Channel layouts of the two packed families: {shift, bits} from the lowest channel up.
struct sChannelLayout {
  uint32 shift, bits;
};
const sChannelLayout k8888[4] = {{0, 8}, {8, 8}, {16, 8}, {24, 8}};
const sChannelLayout k2101010[4] = {{0, 10}, {10, 10}, {20, 10}, {30, 2}};

uint32 Field(uint32 p, const sChannelLayout& c) { return (p >> c.shift) & ((1u << c.bits) - 1); }

// Builds a pixel channel by channel from a function of the channel index.
template <class Fn>
uint32 PerChannel(const sChannelLayout (&layout)[4], Fn fn) {
  uint32 p = 0;
  for (int k = 0; k < 4; ++k) p |= (fn(k) & ((1u << layout[k].bits) - 1)) << layout[k].shift;
  return p;
}

TEST(MipFilterReference, PackedAverageIsTheRoundingUpMeanOfEveryChannel) {
  // Every pair of values of one channel (the others random) in both families.
  uint32 seed = 7;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int family = 0; family < 2; ++family) {
    const sChannelLayout(&layout)[4] = family ? k2101010 : k8888;
    const uint32 mask = family ? kJQMask2101010 : kJQMask8888;
    for (int k = 0; k < 4; ++k) {
      const uint32 n = 1u << layout[k].bits;
      for (uint32 x = 0; x < n; ++x)
        for (uint32 y = 0; y < n; ++y) {
          const uint32 noiseA = next(), noiseB = next();
          const uint32 fieldMask = (n - 1) << layout[k].shift;
          const uint32 a = (noiseA & ~fieldMask) | (x << layout[k].shift);
          const uint32 b = (noiseB & ~fieldMask) | (y << layout[k].shift);
          const uint32 want = PerChannel(layout, [&](int c) { return (Field(a, layout[c]) + Field(b, layout[c]) + 1) / 2; });
          ASSERT_EQ(JQAveragePacked(a, b, mask), want) << "family " << family << " channel " << k << " " << x << "," << y;
        }
    }
  }
}

// The next level as the filters define it, channel by channel, with the edges mirrored.
sJQWorkLevel RefFilterLevel(const sJQWorkLevel& in, uint32 family, bool fourTap) {
  const sChannelLayout(&layout)[4] = family == 1 ? k2101010 : k8888;
  const uint32 w = in.width, h = in.height, bpp = in.bytesPerPixel;
  sJQWorkLevel out;
  out.width = (w + 1) / 2;
  out.height = (h + 1) / 2;
  out.bytesPerPixel = bpp;
  out.pixels.resize(size_t(out.width) * out.height * bpp);
  const auto get = [&](uint32 x, uint32 y) -> uint32 {
    if (bpp == 1) return in.Row(y)[x];
    uint32 v;
    std::memcpy(&v, in.Row(y) + 4 * x, 4);
    return v;
  };
  const auto avg = [](uint32 a, uint32 b) { return (a + b + 1) / 2; };
  // One value of one channel (or the byte) through the row and column filters.
  const auto channel = [&](uint32 v, int k) { return bpp == 1 ? v : Field(v, layout[k]); };
  const auto mirror = [](sint32 i, uint32 n) -> uint32 { return i < 0 ? 1 : i >= sint32(n) ? n - 2 : uint32(i); };
  const auto rowTap = [&](uint32 y, uint32 i, int k) -> uint32 {
    if (w < 2) return channel(get(0, y), k);
    const uint32 n = w / 2;
    const uint32 c0 = channel(get(2 * i, y), k), c1 = channel(get(2 * i + 1, y), k);
    if (!fourTap) return avg(c0, c1);
    if (n == 1) return avg(c0, c1);
    const uint32 o0 = channel(get(mirror(sint32(2 * i) - 1, w), y), k);
    const uint32 o1 = channel(get(mirror(sint32(2 * i) + 2, w), y), k);
    if (bpp == 1) return (o0 + 3 * c0 + 3 * c1 + o1 + 4) >> 3;
    const uint32 inner = avg(c0, c1), outer = avg(o0, o1);
    return avg(inner, avg(outer, inner));
  };
  for (uint32 y = 0; y < out.height; ++y)
    for (uint32 x = 0; x < out.width; ++x) {
      const auto value = [&](int k) -> uint32 {
        if (h < 2) return rowTap(0, x, k);
        if (!fourTap) return avg(rowTap(2 * y, x, k), rowTap(2 * y + 1, x, k));
        const uint32 r0 = rowTap(mirror(sint32(2 * y) - 1, h), x, k), r1 = rowTap(2 * y, x, k);
        const uint32 r2 = rowTap(2 * y + 1, x, k), r3 = rowTap(mirror(sint32(2 * y) + 2, h), x, k);
        if (bpp == 1) return (3 * r1 + 3 * r2 + r0 + r3 + 4) >> 3;
        const uint32 b = avg(r1, r2), d = avg(r0, r3);
        return avg(b, avg(b, d));
      };
      if (bpp == 1) {
        out.Row(y)[x] = uint8(value(0));
      } else {
        const uint32 p = PerChannel(layout, value);
        std::memcpy(out.Row(y) + 4 * x, &p, 4);
      }
    }
  return out;
}

TEST(MipFilterReference, WholeChainsOfEverySizeAndFamily) {
  // Square, wide, tall and one-pixel levels, box and four-tap, all three families; each
  // level of the chain is filtered from the previous one down to 1 x 1.
  uint32 seed = 2024;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  const std::pair<uint32, uint32> sizes[] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {4, 4}, {8, 2}, {2, 8}, {32, 1},
                                             {1, 32}, {16, 4}, {4, 16}, {64, 8}, {32, 32}};
  for (uint32 family : {0u, 1u, 2u})
    for (bool fourTap : {false, true})
      for (auto [w, h] : sizes) {
        SCOPED_TRACE(testing::Message() << "family " << family << " four-tap " << fourTap << " " << w << " x " << h);
        sJQWorkLevel level;
        level.width = w, level.height = h, level.bytesPerPixel = family == 2 ? 1 : 4;
        level.pixels.resize(size_t(w) * h * level.bytesPerPixel);
        for (uint8& b : level.pixels) b = uint8(next() >> 24);
        while (level.width > 1 || level.height > 1) {
          sJQWorkLevel got;
          JQFilterLevel(level, &got, family, fourTap);
          const sJQWorkLevel want = RefFilterLevel(level, family, fourTap);
          ASSERT_EQ(got.width, want.width);
          ASSERT_EQ(got.height, want.height);
          ASSERT_EQ(got.pixels, want.pixels) << "from " << level.width << " x " << level.height;
          level = got;
        }
      }
}

}  // namespace

namespace {

// Levels whose height is not a multiple of the block height still have a last, partly used
// block row: same-format copies between compressed textures carry it like every other row.
TEST(CompressedMemoryCopy, CopiesKeepTheLastPartialBlockRow) {
  const auto fill = [](std::vector<uint8>& v, uint8 seed) {
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8(seed + i * 7);
  };
  // Memory textures of 8 x 6 and 4 x 3 (two block rows, then one): the whole chain copied.
  std::vector<uint8> a0(2 * 2 * 8), a1(1 * 1 * 8), b0(a0.size(), 0), b1(a1.size(), 0);
  fill(a0, 1), fill(a1, 50);
  cJQRefPtr<cJQGraphic4MemoryTexture> from(new cJQGraphic4MemoryTexture()), to(new cJQGraphic4MemoryTexture());
  from->Create(a0.data(), F(D3DFMT_DXT1), 8, 6, 16);
  from->AddLevel(a1.data(), 4, 3, 8);
  to->Create(b0.data(), F(D3DFMT_DXT1), 8, 6, 16);
  to->AddLevel(b1.data(), 4, 3, 8);
  ASSERT_TRUE(GetImageUtility()->CopyTexture(from.get(), to.get()));
  EXPECT_EQ(b0, a0);
  EXPECT_EQ(b1, a1);
  // A surface copy of a whole 8 x 6 level.
  std::vector<uint8> c0(a0.size(), 0);
  cJQRefPtr<cJQGraphic4MemorySurface> target(new cJQGraphic4MemorySurface(c0.data(), F(D3DFMT_DXT1), 8, 6, 16));
  ASSERT_TRUE(target->CopyFrom(from->GetLevelSurface(0, 0)));
  EXPECT_EQ(c0, a0);

  // Device textures of 8 x 12 (levels 8 x 12, 4 x 6, 2 x 3, 1 x 1) in the managed pool.
  nGraphicsTest::HeadlessDevice h;
  ASSERT_TRUE(h.Open()) << JQD3D9LastContextError();
  cJQRefPtr<cJQGraphic4Texture> source(new cJQGraphic4Texture()), copy(new cJQGraphic4Texture());
  ASSERT_TRUE(source->CreateTexture(&h.device, 8, 12, F(D3DFMT_DXT5), 0, 1.0f, 2));
  ASSERT_TRUE(copy->CreateTexture(&h.device, 8, 12, F(D3DFMT_DXT5), 0, 1.0f, 2));
  ASSERT_EQ(source->GetLevelCount(), 4u);
  for (uint32 level = 0; level < 4; ++level) {
    auto* s = static_cast<cIJQGraphic4LockableSurface*>(source->GetLevelSurface(level, 0));
    cJQGraphic4SurfaceLock lock;
    ASSERT_TRUE(s->LockAll(&lock, false));
    const uint32 blockRows = (source->GetLevelHeight(level) + 3) / 4;
    EXPECT_EQ(lock.rowCount, blockRows) << "level " << level;
    for (uint32 r = 0; r < blockRows; ++r)
      for (uint32 i = 0; i < lock.rowBytes; ++i) lock.bits[size_t(r) * size_t(lock.pitch) + i] = uint8(level * 31 + r * 17 + i);
    s->Unlock(&lock);
  }
  ASSERT_TRUE(GetImageUtility()->CopyTexture(source, copy));
  for (uint32 level = 0; level < 4; ++level) EXPECT_EQ(LevelBlocks(copy, level), LevelBlocks(source, level)) << level;
  source = nullptr;
  copy = nullptr;
  h.Close();
}

}  // namespace

namespace {

// A memory texture with its own buffers: the given level-0 size and `levels` levels.
struct sMemoryChain {
  std::vector<std::vector<uint8>> buffers;
  cJQRefPtr<cJQGraphic4MemoryTexture> texture{new cJQGraphic4MemoryTexture()};
  sMemoryChain(D3DFORMAT format, uint32 width, uint32 height, uint32 levels, uint32 seed) {
    const uint32 bpp = F(format)->GetBitsPerPixel() / 8;
    for (uint32 l = 0; l < levels; ++l) {
      buffers.emplace_back(size_t(width) * height * bpp);
      for (uint8& b : buffers.back()) b = uint8((seed = seed * 1664525u + 1013904223u) >> 24);
      if (l == 0)
        texture->Create(buffers.back().data(), F(format), width, height, sint32(width * bpp));
      else
        texture->AddLevel(buffers.back().data(), width, height, sint32(width * bpp));
      width = std::max(1u, width / 2);
      height = std::max(1u, height / 2);
    }
  }
  sJQWorkLevel Level(uint32 l) const {
    sJQWorkLevel w;
    w.width = texture->GetLevelWidth(l);
    w.height = texture->GetLevelHeight(l);
    w.bytesPerPixel = uint32(buffers[l].size() / (size_t(w.width) * w.height));
    w.pixels = buffers[l];
    return w;
  }
};

TEST(MipFilterReference, ConvertTextureMakesEachLevelFromTheOneAbove) {
  struct Case {
    D3DFORMAT format;
    uint32 family;
    uint32 sw, sh, sourceLevels, dw, dh, destinationLevels;
    bool same;
  };
  const Case cases[] = {
      {D3DFMT_A8R8G8B8, 0, 16, 4, 5, 0, 0, 0, true},  // rebuilt in place, wide
      {D3DFMT_X8R8G8B8, 0, 2, 32, 6, 0, 0, 0, true},  // tall
      {D3DFMT_L8, 2, 32, 8, 6, 0, 0, 0, true},
      {D3DFORMAT(35), 1, 8, 16, 5, 0, 0, 0, true},  // A2R10G10B10
      {D3DFMT_A8, 2, 64, 1, 7, 0, 0, 0, true},         // one row
      {D3DFMT_A8R8G8B8, 0, 32, 8, 1, 8, 2, 4, false},  // one source level halved twice first
      {D3DFMT_L8, 2, 16, 64, 1, 4, 16, 5, false},
      {D3DFMT_A8R8G8B8, 0, 16, 16, 3, 16, 16, 5, false}, // too few source levels: level 0 copied
  };
  for (const Case& c : cases)
    for (bool fourTap : {false, true}) {
      SCOPED_TRACE(testing::Message() << "format " << c.format << " " << c.sw << " x " << c.sh << " four-tap " << fourTap);
      sMemoryChain source(c.format, c.sw, c.sh, c.sourceLevels, 77);
      if (c.same) {
        const sJQWorkLevel top = source.Level(0);
        ASSERT_TRUE(ConvertTexture(source.texture, source.texture, fourTap));
        EXPECT_EQ(source.buffers[0], top.pixels);
        for (uint32 l = 1; l < c.sourceLevels; ++l)
          ASSERT_EQ(source.buffers[l], RefFilterLevel(source.Level(l - 1), c.family, fourTap).pixels) << "level " << l;
        continue;
      }
      sMemoryChain destination(c.format, c.dw, c.dh, c.destinationLevels, 5);
      ASSERT_TRUE(ConvertTexture(source.texture, destination.texture, fourTap));
      // The first destination level: the matching source level, or the last one halved down.
      sJQWorkLevel expected = source.Level(0);
      for (uint32 l = 0; l < c.sourceLevels; ++l)
        if (source.texture->GetLevelWidth(l) == c.dw && source.texture->GetLevelHeight(l) == c.dh) expected = source.Level(l);
      if (c.sourceLevels == 1)
        while (expected.width != c.dw || expected.height != c.dh) expected = RefFilterLevel(expected, c.family, fourTap);
      ASSERT_EQ(destination.buffers[0], expected.pixels);
      for (uint32 l = 1; l < c.destinationLevels; ++l)
        ASSERT_EQ(destination.buffers[l], RefFilterLevel(destination.Level(l - 1), c.family, fourTap).pixels)
            << "level " << l;
    }
}

TEST(MipFilterReference, RowConverterWidensR8G8B8) {
  // Enough source levels: every level is copied, 24-bit pixels widened to B, G, R, 255.
  sMemoryChain source(D3DFMT_R8G8B8, 8, 4, 4, 3);
  sMemoryChain destination(D3DFMT_X8R8G8B8, 8, 4, 4, 9);
  ASSERT_TRUE(ConvertTexture(source.texture, destination.texture, false));
  for (uint32 l = 0; l < 4; ++l) {
    const size_t n = source.buffers[l].size() / 3;
    for (size_t i = 0; i < n; ++i) {
      const uint8* s = &source.buffers[l][3 * i];
      const uint8* d = &destination.buffers[l][4 * i];
      ASSERT_EQ(std::vector<uint8>(d, d + 4), (std::vector<uint8>{s[0], s[1], s[2], 255})) << "level " << l << " pixel " << i;
    }
  }
  // Too few source levels needs filtering, which has no 24-bit family: refused.
  sMemoryChain shortSource(D3DFMT_R8G8B8, 8, 4, 2, 3);
  EXPECT_FALSE(ConvertTexture(shortSource.texture, destination.texture, false));
}

}  // namespace

namespace {

// Memory images converted through A8R8G8B8 and back (no device): channels narrower than 8
// bits widen by bit replication (all ones give 255), and the round trip gives every
// pixel value back (the unused bits aside).
TEST(MemoryImageConversion, NarrowFormatsWidenByReplicationAndRoundTrip) {
  const auto widen = [](uint32 v, uint32 bits) -> uint32 {
    if (bits == 0) return 0;
    uint32 x = v << (8 - bits);
    for (uint32 b = bits; b < 8; b += bits) x |= x >> bits;
    return x & 0xFF;
  };
  struct Layout {
    D3DFORMAT format;
    uint32 bytes, meaningful;                    // bytes per pixel, bits that carry data
    uint32 aShift, aBits, rShift, rBits, gShift, gBits, bShift, bBits;  // bits 0: absent
    bool luminance;
  };
  const Layout layouts[] = {
      {D3DFMT_R5G6B5, 2, 0xFFFF, 0, 0, 11, 5, 5, 6, 0, 5, false},
      {D3DFMT_X1R5G5B5, 2, 0x7FFF, 0, 0, 10, 5, 5, 5, 0, 5, false},
      {D3DFMT_A1R5G5B5, 2, 0xFFFF, 15, 1, 10, 5, 5, 5, 0, 5, false},
      {D3DFMT_A4R4G4B4, 2, 0xFFFF, 12, 4, 8, 4, 4, 4, 0, 4, false},
      {D3DFMT_X4R4G4B4, 2, 0x0FFF, 0, 0, 8, 4, 4, 4, 0, 4, false},
      {D3DFMT_A8L8, 2, 0xFFFF, 8, 8, 0, 8, 0, 8, 0, 8, true},
      {D3DFMT_L8, 1, 0xFF, 0, 0, 0, 8, 0, 8, 0, 8, true},
      {D3DFMT_A8, 1, 0xFF, 0, 8, 0, 0, 0, 0, 0, 0, false},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(testing::Message() << "format " << l.format);
    const uint32 count = 1u << (8 * l.bytes), width = 256, height = count / width;
    std::vector<uint8> source(size_t(count) * l.bytes), back(source.size(), 0);
    for (uint32 v = 0; v < count; ++v)
      for (uint32 k = 0; k < l.bytes; ++k) source[size_t(v) * l.bytes + k] = uint8(v >> (8 * k));
    std::vector<uint32> argb(count, 0);
    cJQGraphic4MemorySurface from(source.data(), F(l.format), width, height, sint32(width * l.bytes));
    cJQGraphic4MemorySurface wide(reinterpret_cast<uint8*>(argb.data()), F(D3DFMT_A8R8G8B8), width, height,
                                  sint32(width * 4));
    cJQGraphic4MemorySurface narrow(back.data(), F(l.format), width, height, sint32(width * l.bytes));
    ASSERT_TRUE(GetImageUtility()->LoadSurface(&from, &wide));
    ASSERT_TRUE(GetImageUtility()->LoadSurface(&wide, &narrow));
    for (uint32 v = 0; v < count; ++v) {
      const auto field = [v](uint32 shift, uint32 bits) { return bits ? (v >> shift) & ((1u << bits) - 1) : 0u; };
      const uint32 a = l.aBits ? widen(field(l.aShift, l.aBits), l.aBits) : (l.format == D3DFMT_A8 ? v : 255u);
      uint32 want = a << 24;
      if (l.format != D3DFMT_A8)
        want |= (widen(field(l.rShift, l.rBits), l.rBits) << 16) | (widen(field(l.gShift, l.gBits), l.gBits) << 8) |
                widen(field(l.bShift, l.bBits), l.bBits);
      ASSERT_EQ(argb[v], want) << "pixel " << v;
      uint32 round = 0;
      for (uint32 k = 0; k < l.bytes; ++k) round |= uint32(back[size_t(v) * l.bytes + k]) << (8 * k);
      ASSERT_EQ(round & l.meaningful, v & l.meaningful) << "pixel " << v;
    }
  }
}

}  // namespace

namespace {

// The same decode, filter and encode chain on wide and tall compressed textures, whose lower
// levels are narrower or lower than one block.
TEST(CompressedMipFiltering, WideAndTallLevelsMatchDecodeFilterEncodeByHand) {
  nGraphicsTest::HeadlessDevice h;
  ASSERT_TRUE(h.Open()) << JQD3D9LastContextError();
  JQD3DXSetImageCodec(JQImageD3DXCodec());
  struct Case {
    D3DFORMAT format;
    uint32 width, height;
    bool fourTap;
  };
  const Case cases[] = {{D3DFMT_DXT1, 16, 4, true}, {D3DFMT_DXT5, 4, 16, false}, {D3DFMT_DXT3, 32, 8, true},
                        {D3DFMT_DXT5, 8, 32, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " " << c.width << " x " << c.height);
    cJQRefPtr<cJQGraphic4Texture> t(new cJQGraphic4Texture());
    ASSERT_TRUE(t->CreateTexture(&h.device, c.width, c.height, F(c.format), 0, 1.0f, 1));
    const uint32 levels = t->GetLevelCount();
    std::vector<DWORD> image(size_t(c.width) * c.height);
    for (uint32 i = 0; i < image.size(); ++i) image[i] = DWORD(i * 2654435761u) | (i % 3 ? 0xFF000000u : 0);
    ASSERT_TRUE(GetImageUtility()->LoadSurfaceFromMemory(image.data(), F(D3DFMT_A8R8G8B8), c.width, c.height,
                                                         c.width * 4, t->GetLevelSurface(0, 0)));
    const uint32 bytes = c.format == D3DFMT_DXT1 ? 8 : 16;
    const auto decode = [&](const std::vector<uint8>& blocks, uint32 bw, uint32 bh) {
      std::vector<DWORD> area(size_t(bw) * 4 * bh * 4);
      for (uint32 b = 0; b < bw * bh; ++b) {
        uint32 px[16];
        RefDecode(c.format, blocks.data() + size_t(b) * bytes, px);
        for (uint32 y = 0; y < 4; ++y)
          std::memcpy(&area[size_t((b / bw) * 4 + y) * bw * 4 + (b % bw) * 4], px + y * 4, 16);
      }
      return area;
    };
    std::vector<std::vector<uint8>> before(levels);
    for (uint32 level = 0; level < levels; ++level) before[level] = LevelBlocks(t, level);
    ASSERT_TRUE(ConvertTexture(t, t, c.fourTap));
    sJQWorkLevel current, next;
    current.width = c.width, current.height = c.height;
    {
      const std::vector<DWORD> area = decode(before[0], c.width / 4, c.height / 4);
      current.pixels.assign(reinterpret_cast<const uint8*>(area.data()), reinterpret_cast<const uint8*>(area.data() + area.size()));
    }
    for (uint32 level = 1; level < levels; ++level) {
      JQFilterLevel(current, &next, 0, c.fourTap);
      ASSERT_EQ(next.width, t->GetLevelWidth(level));
      ASSERT_EQ(next.height, t->GetLevelHeight(level));
      const uint32 bw = (next.width + 3) / 4, bh = (next.height + 3) / 4;
      std::vector<DWORD> area = decode(before[level], bw, bh);
      for (uint32 y = 0; y < next.height; ++y) std::memcpy(&area[size_t(y) * bw * 4], next.Row(y), next.width * 4);
      std::vector<BYTE> expected;
      ASSERT_TRUE(JQImageD3DXCodec()->EncodeBlocks(c.format, bw * 4, bh * 4, area.data(), &expected));
      EXPECT_EQ(LevelBlocks(t, level), std::vector<uint8>(expected.begin(), expected.end())) << "level " << level;
      std::swap(current, next);
    }
  }
  JQD3DXSetImageCodec(nullptr);
  h.Close();
}

}  // namespace
