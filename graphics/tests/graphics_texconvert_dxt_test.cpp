// Software mip filtering of block-compressed textures: each generated level holds exactly the
// blocks that decoding level 0, filtering in A8R8G8B8 and encoding the result give by hand.
// Also the block decoders and the mip filters against references written from the formats'
// definitions, copies of compressed levels, and memory-image format conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <tuple>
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

// A level's pixels over the whole of its blocks (aw x ah): the pixels past its right or bottom
// edge repeat its last column and row, as the block writers fill them.
std::vector<DWORD> PaddedArea(const sJQWorkLevel& level, uint32 aw, uint32 ah) {
  std::vector<DWORD> area(size_t(aw) * ah);
  for (uint32 y = 0; y < ah; ++y)
    for (uint32 x = 0; x < aw; ++x)
      std::memcpy(&area[size_t(y) * aw + x], level.Row(std::min(y, level.height - 1)) + std::min(x, level.width - 1) * 4, 4);
  return area;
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
    // Levels smaller than a block are written into their one block; its pixels outside the
    // level repeat the level's last column and row, whatever the block held before.
    ASSERT_TRUE(ConvertTexture(t, t, c.fourTap));
    EXPECT_EQ(LevelBlocks(t, 0), level0);  // level 0 untouched
    for (uint32 level = 1; level < 5; ++level) {
      JQFilterLevel(current, &next, 0, c.fourTap);
      const uint32 aw = (next.width + 3) / 4 * 4, ah = (next.height + 3) / 4 * 4;
      const std::vector<DWORD> area = PaddedArea(next, aw, ah);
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
    const std::vector<uint8> level0 = LevelBlocks(t, 0);
    ASSERT_TRUE(ConvertTexture(t, t, c.fourTap));
    sJQWorkLevel current, next;
    current.width = c.width, current.height = c.height;
    {
      const std::vector<DWORD> area = decode(level0, c.width / 4, c.height / 4);
      current.pixels.assign(reinterpret_cast<const uint8*>(area.data()), reinterpret_cast<const uint8*>(area.data() + area.size()));
    }
    for (uint32 level = 1; level < levels; ++level) {
      JQFilterLevel(current, &next, 0, c.fourTap);
      ASSERT_EQ(next.width, t->GetLevelWidth(level));
      ASSERT_EQ(next.height, t->GetLevelHeight(level));
      const uint32 bw = (next.width + 3) / 4, bh = (next.height + 3) / 4;
      // The pixels of the blocks past the level's edge repeat its last column and row.
      const std::vector<DWORD> area = PaddedArea(next, bw * 4, bh * 4);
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

namespace {

// The bytes of one level (rows of the lock's row size) of any face.
std::vector<uint8> FaceLevelBytes(cIJQGraphic4Texture* t, uint32 level, uint32 face) {
  auto* s = static_cast<cIJQGraphic4LockableSurface*>(t->GetLevelSurface(level, face));
  cJQGraphic4SurfaceLock lock;
  std::vector<uint8> out;
  if (!s || !s->LockAll(&lock, true)) return out;
  for (uint32 r = 0; r < lock.rowCount; ++r)
    out.insert(out.end(), lock.bits + size_t(r) * size_t(lock.pitch),
               lock.bits + size_t(r) * size_t(lock.pitch) + lock.rowBytes);
  s->Unlock(&lock);
  return out;
}

sJQWorkLevel WorkLevelOf(cIJQGraphic4Texture* t, uint32 level, uint32 face, uint32 bytesPerPixel) {
  sJQWorkLevel w;
  w.width = t->GetLevelWidth(level);
  w.height = t->GetLevelHeight(level);
  w.bytesPerPixel = bytesPerPixel;
  w.pixels = FaceLevelBytes(t, level, face);
  return w;
}

// ---- Normal maps against the kernel written from its definition ----
// The table for an amplitude s: c = 1020 / s, e the halvings that bring 8355840 / c to 32767
// or below, and for i = 0..16383 the words round(32640 c d) and round(8355840 / 2^e d) with
// d = 1 / sqrt(c^2 + 64 i) (exactly: Newton steps from the previous entry's d diverge for the
// small c of large amplitudes).
struct sRefNormalTable {
  sint32 e = 0;
  std::vector<uint32> w0, w1;
};

sRefNormalTable RefNormalTable(double amplitude) {
  sRefNormalTable t;
  const double c = 1020.0 / amplitude;
  for (double v = 8355840.0 / c; v > 32767.0; v /= 2.0) ++t.e;
  for (uint32 i = 0; i < 16384; ++i) {
    const double d = 1.0 / std::sqrt(c * c + 64.0 * i);
    t.w0.push_back(uint32(std::floor(32640.0 * c * d + 0.5)));
    t.w1.push_back(uint32(std::floor(8355840.0 / std::ldexp(1.0, t.e) * d + 0.5)));
  }
  return t;
}

// One pixel from the height rows above (u) and below (w): S and D from the neighbours (the
// row wraps), then blue, green and red from the table.
uint32 RefNormalPixel(const uint8* u, const uint8* w, uint32 width, uint32 x, const sRefNormalTable& t) {
  int64_t s, d;
  if (width == 1) {
    s = 2 * (int64_t(u[0]) - w[0]);
    d = 0;
  } else {
    const uint32 l = (x + width - 1) % width, r = (x + 1) % width;
    s = (int64_t(u[l]) + u[r]) - (int64_t(w[l]) + w[r]);
    d = (int64_t(u[l]) + w[l]) - (int64_t(u[r]) + w[r]);
  }
  const uint32 i = std::min<uint32>(uint32((s * s + d * d) >> 6), 16383);
  const auto sat = [](int64_t v) { return uint32(std::clamp<int64_t>(128 + v, 0, 255)); };
  const uint32 blue = sat((256 * int64_t(t.w0[i])) >> 16);
  const uint32 green = sat((s * (int64_t(1) << t.e) * int64_t(t.w1[i])) >> 16);
  const uint32 red = sat((d * (int64_t(1) << t.e) * int64_t(t.w1[i])) >> 16);
  return 0xFF000000u | (red << 16) | (green << 8) | blue;
}

// The whole level: the row above the first is the last, the row below the last the first.
std::vector<uint32> RefNormalLevel(const std::vector<uint8>& heights, uint32 width, uint32 height,
                                   const sRefNormalTable& t) {
  std::vector<uint32> out(size_t(width) * height);
  for (uint32 y = 0; y < height; ++y) {
    const uint8* u = &heights[size_t((y + height - 1) % height) * width];
    const uint8* w = &heights[size_t((y + 1) % height) * width];
    for (uint32 x = 0; x < width; ++x) out[size_t(y) * width + x] = RefNormalPixel(u, w, width, x, t);
  }
  return out;
}

// Channels of two pixels at most `tolerance` apart.
bool NearPixel(uint32 a, uint32 b, uint32 tolerance) {
  for (int k = 0; k < 32; k += 8)
    if (std::abs(int((a >> k) & 0xFF) - int((b >> k) & 0xFF)) > int(tolerance)) return false;
  return true;
}

// Random L8 chain (every level random) and an X8R8G8B8 or A8R8G8B8 chain of the same shape.
struct sNormalCase {
  uint32 width, height, levels;
  float amplitude;
};

TEST(NormalMapReference, EveryPixelOfEveryLevelMatchesTheKernel) {
  const sNormalCase cases[] = {{1, 1, 1, 1.0f},   {1, 7, 1, 2.0f},    {7, 1, 1, 4.0f},   {3, 5, 1, 10.0f},
                               {16, 4, 5, 10.0f}, {4, 16, 5, 0.25f},  {8, 8, 4, 100.0f}, {32, 2, 6, 3.5f},
                               {2, 2, 2, 1.0e4f}, {64, 64, 7, 10.0f}};
  uint32 seed = 31337;
  for (const sNormalCase& c : cases)
    for (D3DFORMAT target : {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8}) {
      SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " levels " << c.levels << " amplitude "
                                      << c.amplitude << " format " << target);
      sMemoryChain heights(D3DFMT_L8, c.width, c.height, c.levels, seed++);
      sMemoryChain normals(target, c.width, c.height, c.levels, seed++);
      const sRefNormalTable table = RefNormalTable(c.amplitude);
      // The generator's own table agrees with the definition's to a unit of the last place.
      sJQNormalMapTable own;
      JQBuildNormalMapTable(c.amplitude, &own);
      ASSERT_EQ(own.shift, table.e);
      for (uint32 i = 0; i < 16384; ++i) {
        ASSERT_LE(std::abs(int(own.entries[4 * i]) - int(table.w0[i])), 1) << i;
        ASSERT_LE(std::abs(int(own.entries[4 * i + 1]) - int(table.w1[i])), 1) << i;
        ASSERT_EQ(own.entries[4 * i + 1], own.entries[4 * i + 2]) << i;
      }
      ASSERT_TRUE(GenerateNormalMap(heights.texture, normals.texture, c.amplitude));
      for (uint32 l = 0; l < c.levels; ++l) {
        const uint32 w = heights.texture->GetLevelWidth(l), h = heights.texture->GetLevelHeight(l);
        const std::vector<uint32> want = RefNormalLevel(heights.buffers[l], w, h, table);
        for (uint32 p = 0; p < want.size(); ++p) {
          uint32 got;
          std::memcpy(&got, &normals.buffers[l][4 * p], 4);
          ASSERT_TRUE(NearPixel(got, want[p], 1))
              << "level " << l << " pixel " << p % w << "," << p / w << " got " << std::hex << got << " want " << want[p];
        }
      }
    }
}

TEST(NormalMapReference, SlopesPointAwayFromHigherNeighbours) {
  // Heights rising to the right make red fall below 128 (the normal leans to -x); heights
  // rising downwards make green fall below 128 too (S = above - below). Blue stays above.
  std::vector<uint8> right(8 * 8), down(8 * 8);
  for (uint32 y = 0; y < 8; ++y)
    for (uint32 x = 0; x < 8; ++x) right[y * 8 + x] = uint8(100 + 10 * x), down[y * 8 + x] = uint8(100 + 10 * y);
  std::vector<uint32> normals(64);
  cJQRefPtr<cJQGraphic4MemoryTexture> h(new cJQGraphic4MemoryTexture()), n(new cJQGraphic4MemoryTexture());
  n->Create(reinterpret_cast<uint8*>(normals.data()), F(D3DFMT_X8R8G8B8), 8, 8, 32);
  h->Create(right.data(), F(D3DFMT_L8), 8, 8, 8);
  ASSERT_TRUE(GenerateNormalMap(h, n, 10.0f));
  const uint32 inner = normals[3 * 8 + 3];
  EXPECT_LT((inner >> 16) & 0xFF, 128u);
  EXPECT_EQ((inner >> 8) & 0xFF, 128u);
  EXPECT_GT(inner & 0xFF, 128u);
  h->Create(down.data(), F(D3DFMT_L8), 8, 8, 8);
  ASSERT_TRUE(GenerateNormalMap(h, n, 10.0f));
  EXPECT_EQ((normals[3 * 8 + 3] >> 16) & 0xFF, 128u);
  EXPECT_LT((normals[3 * 8 + 3] >> 8) & 0xFF, 128u);
  // The unit vector the kernel approximates: 128 + 127.5 (D, S, c) / |(D, S, c)|, with
  // S = (120 + 120) - (140 + 140) at row 3.
  const double c = 1020.0 / 10.0, s = -40.0;
  const double len = std::sqrt(c * c + s * s);
  EXPECT_NEAR(double((normals[3 * 8 + 3] >> 8) & 0xFF), 128 + 127.5 * s / len, 1.0);
  EXPECT_NEAR(double(normals[3 * 8 + 3] & 0xFF), 128 + 127.5 * c / len, 1.0);
}

TEST(NormalMapReference, ANegativeAmplitudeInvertsTheRelief) {
  // A stored amplitude may be negative: the relief turns inside out, as the surface loads'
  // normal maps and the image's own conversion make it (the normal still faces out of the
  // surface). The map of -s over heights h is the map of s over 255 - h.
  sMemoryChain heights(D3DFMT_L8, 16, 8, 4, 808);
  sMemoryChain inverted(D3DFMT_L8, 16, 8, 4, 808);
  for (auto& level : inverted.buffers)
    for (uint8& b : level) b = uint8(255 - b);
  for (float amplitude : {0.5f, 10.0f, 300.0f}) {
    SCOPED_TRACE(testing::Message() << "amplitude " << amplitude);
    sMemoryChain negative(D3DFMT_X8R8G8B8, 16, 8, 4, 1), positive(D3DFMT_X8R8G8B8, 16, 8, 4, 2);
    ASSERT_TRUE(GenerateNormalMap(heights.texture, negative.texture, -amplitude));
    ASSERT_TRUE(GenerateNormalMap(inverted.texture, positive.texture, amplitude));
    EXPECT_EQ(negative.buffers, positive.buffers);
    // Blue above 128 wherever the slope is not too steep for a byte to show it.
    if (amplitude <= 10.0f) {
      for (size_t p = 0; p < negative.buffers[0].size(); p += 4) ASSERT_GT(negative.buffers[0][p], 128) << "blue at " << p / 4;
    }
  }
}

TEST(NormalMapReference, RefusalsLeaveTheNormalMapUntouched) {
  sMemoryChain heights(D3DFMT_L8, 8, 8, 4, 1);
  sMemoryChain alpha(D3DFMT_A8, 8, 8, 4, 2);
  sMemoryChain wide(D3DFMT_R5G6B5, 8, 8, 4, 3);
  sMemoryChain normals(D3DFMT_X8R8G8B8, 8, 8, 4, 4);
  sMemoryChain fewer(D3DFMT_X8R8G8B8, 8, 8, 3, 5);
  sMemoryChain smaller(D3DFMT_X8R8G8B8, 4, 4, 3, 6);
  const auto before = normals.buffers;
  EXPECT_FALSE(GenerateNormalMap(alpha.texture, normals.texture, 1.0f)) << "height not L8";
  EXPECT_FALSE(GenerateNormalMap(heights.texture, wide.texture, 1.0f)) << "target not 8:8:8";
  EXPECT_EQ(normals.buffers, before);
  const auto fewerBefore = fewer.buffers, smallerBefore = smaller.buffers;
  EXPECT_FALSE(GenerateNormalMap(heights.texture, fewer.texture, 1.0f)) << "level counts differ";
  EXPECT_FALSE(GenerateNormalMap(heights.texture, smaller.texture, 1.0f)) << "sizes differ";
  EXPECT_EQ(fewer.buffers, fewerBefore);
  EXPECT_EQ(smaller.buffers, smallerBefore);
}

// The image utility's normal map of a height texture of another shape: the heights are first
// copied into a memory chain shaped like the normal map (matching levels copied, the rest
// filtered with the four-tap filter from the level above), then the kernel runs per level.
TEST(NormalMapReference, ComputeNormalMapReshapesTheHeightsFirst) {
  struct Case {
    uint32 hw, hh, hl, nw, nh, nl;
  };
  const Case cases[] = {
      {16, 16, 1, 16, 16, 5},  // one height level, a full chain of normals: generated
      {16, 16, 5, 16, 16, 2},  // more height levels than normals: copied
      {32, 8, 1, 16, 4, 5},    // larger heights: halved down first, then the chain
      {16, 4, 5, 8, 2, 4},     // heights with the level to start from: copied
  };
  uint32 seed = 4242;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hw << " x " << c.hh << " (" << c.hl << ") into " << c.nw << " x " << c.nh
                                    << " (" << c.nl << ")");
    sMemoryChain heights(D3DFMT_L8, c.hw, c.hh, c.hl, seed++);
    sMemoryChain normals(D3DFMT_A8R8G8B8, c.nw, c.nh, c.nl, seed++);
    const auto heightsBefore = heights.buffers;
    ASSERT_TRUE(GetImageUtility()->ComputeNormalMap(heights.texture, normals.texture, 10.0f, false));
    EXPECT_EQ(heights.buffers, heightsBefore) << "the heights are only read";
    // The same into a device texture, as an image of heights is uploaded.
    nGraphicsTest::HeadlessDevice device;
    ASSERT_TRUE(device.Open()) << JQD3D9LastContextError();
    cJQRefPtr<cJQGraphic4Texture> onDevice(new cJQGraphic4Texture());
    ASSERT_TRUE(onDevice->CreateTexture(&device.device, c.nw, c.nh, F(D3DFMT_X8R8G8B8), c.nl, 1.0f, 1));
    ASSERT_TRUE(GetImageUtility()->ComputeNormalMap(heights.texture, onDevice, 10.0f, false));
    for (uint32 l = 0; l < c.nl; ++l) {
      std::vector<uint8> opaque = normals.buffers[l];
      for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = FaceLevelBytes(onDevice, l, 0)[i];
      EXPECT_EQ(FaceLevelBytes(onDevice, l, 0), opaque) << "device level " << l;
    }
    onDevice = nullptr;
    device.Close();
    // The reshaped heights by hand.
    std::vector<sJQWorkLevel> shaped;
    uint32 match = c.hl;
    for (uint32 l = 0; l < c.hl; ++l)
      if (heights.texture->GetLevelWidth(l) == c.nw && heights.texture->GetLevelHeight(l) == c.nh) {
        match = l;
        break;
      }
    if (match < c.hl && c.hl - match >= c.nl) {
      for (uint32 l = 0; l < c.nl; ++l) shaped.push_back(heights.Level(match + l));
    } else {
      sJQWorkLevel first = match < c.hl ? heights.Level(match) : heights.Level(c.hl - 1);
      while (first.width != c.nw || first.height != c.nh) first = RefFilterLevel(first, 2, true);
      shaped.push_back(first);
      while (shaped.size() < c.nl) shaped.push_back(RefFilterLevel(shaped.back(), 2, true));
    }
    const sRefNormalTable table = RefNormalTable(10.0);
    for (uint32 l = 0; l < c.nl; ++l) {
      ASSERT_EQ(shaped[l].width, normals.texture->GetLevelWidth(l));
      ASSERT_EQ(shaped[l].height, normals.texture->GetLevelHeight(l));
      const std::vector<uint32> want = RefNormalLevel(shaped[l].pixels, shaped[l].width, shaped[l].height, table);
      for (uint32 p = 0; p < want.size(); ++p) {
        uint32 got;
        std::memcpy(&got, &normals.buffers[l][4 * p], 4);
        ASSERT_TRUE(NearPixel(got, want[p], 1)) << "level " << l << " pixel " << p << std::hex << " got " << got
                                                << " want " << want[p];
      }
    }
  }
}

}  // namespace

namespace {

// ---- Memory-image loads against conversions written from the formats' layouts ----
// Each layout: bytes per pixel and {shift, bits} of alpha, red, green, blue (bits 0: absent),
// or luminance in the colour channels. Into A8R8G8B8 a channel widens by bit replication, a
// missing alpha is opaque and missing colour black; out of it a channel keeps its top bits,
// unused bits of 16-bit formats are set, and luminance is the Rec. 601 luma rounded.
struct sRefLayout {
  D3DFORMAT format;
  uint32 bytes;
  sChannelLayout a, r, g, b;
  bool luminance;
  uint32 meaningful;  // bits that carry data
};
const sRefLayout kRefLayouts[] = {
    {D3DFMT_A8R8G8B8, 4, {24, 8}, {16, 8}, {8, 8}, {0, 8}, false, 0xFFFFFFFFu},
    {D3DFMT_X8R8G8B8, 4, {0, 0}, {16, 8}, {8, 8}, {0, 8}, false, 0x00FFFFFFu},
    {D3DFMT_R8G8B8, 3, {0, 0}, {16, 8}, {8, 8}, {0, 8}, false, 0xFFFFFFu},
    {D3DFMT_R5G6B5, 2, {0, 0}, {11, 5}, {5, 6}, {0, 5}, false, 0xFFFFu},
    {D3DFMT_X1R5G5B5, 2, {0, 0}, {10, 5}, {5, 5}, {0, 5}, false, 0x7FFFu},
    {D3DFMT_A1R5G5B5, 2, {15, 1}, {10, 5}, {5, 5}, {0, 5}, false, 0xFFFFu},
    {D3DFMT_A4R4G4B4, 2, {12, 4}, {8, 4}, {4, 4}, {0, 4}, false, 0xFFFFu},
    {D3DFMT_X4R4G4B4, 2, {0, 0}, {8, 4}, {4, 4}, {0, 4}, false, 0x0FFFu},
    {D3DFMT_A8L8, 2, {8, 8}, {0, 8}, {0, 8}, {0, 8}, true, 0xFFFFu},
    {D3DFMT_L8, 1, {0, 0}, {0, 8}, {0, 8}, {0, 8}, true, 0xFFu},
    {D3DFMT_A8, 1, {0, 8}, {0, 0}, {0, 0}, {0, 0}, false, 0xFFu},
};

uint32 RefWiden(uint32 v, uint32 bits) {
  if (bits == 0) return 0;
  uint32 x = 0;
  for (int top = 8 - int(bits); top > -int(bits); top -= int(bits)) x |= top >= 0 ? v << top : v >> -top;
  return x & 0xFF;
}

uint32 RefToArgb(const sRefLayout& l, const uint8* p) {
  uint32 v = 0;
  for (uint32 k = 0; k < l.bytes; ++k) v |= uint32(p[k]) << (8 * k);
  const auto channel = [v](const sChannelLayout& c) { return RefWiden(Field(v, c), c.bits); };
  const uint32 a = l.a.bits ? channel(l.a) : 255;
  return (a << 24) | (channel(l.r) << 16) | (channel(l.g) << 8) | channel(l.b);
}

uint32 RefFromArgb(const sRefLayout& l, uint32 c) {
  const uint32 a = c >> 24, r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  uint32 v = 0;
  const auto put = [&v](const sChannelLayout& ch, uint32 x) {
    if (ch.bits) v |= (x >> (8 - ch.bits)) << ch.shift;
  };
  put(l.a, a);
  if (l.luminance) {
    const uint32 y = (r * 299 + g * 587 + b * 114 + 500) / 1000;
    put(l.r, y);
  } else {
    put(l.r, r), put(l.g, g), put(l.b, b);
  }
  return v;
}

// A memory image with a guard band after its rows: the pitch is wider than a row and the
// buffer holds two rows more, all preset to 0xA5.
struct sGuardedImage {
  std::vector<uint8> bytes;
  uint32 width, height, pitch;
  cJQRefPtr<cJQGraphic4MemorySurface> surface;
  sGuardedImage(D3DFORMAT format, uint32 bytesPerPixel, uint32 w, uint32 h)
      : bytes(size_t(w * bytesPerPixel + 5) * (h + 2), 0xA5), width(w), height(h), pitch(w * bytesPerPixel + 5) {
    surface = new cJQGraphic4MemorySurface(bytes.data(), F(format), w, h, sint32(pitch));
  }
  const uint8* At(uint32 x, uint32 y, uint32 bytesPerPixel) const { return &bytes[size_t(y) * pitch + x * bytesPerPixel]; }
  // True when every byte outside the w x h pixels still holds the preset.
  bool GuardIntact(uint32 bytesPerPixel) const {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const size_t y = i / pitch, x = i % pitch;
      if ((y >= height || x >= size_t(width) * bytesPerPixel) && bytes[i] != 0xA5) return false;
    }
    return true;
  }
};

TEST(MemoryImageLoads, EveryFormatPairConvertsEveryPixel) {
  uint32 seed = 555;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (auto [w, h] : {std::pair<uint32, uint32>{1, 1}, {7, 3}, {3, 9}, {16, 16}})
    for (const sRefLayout& from : kRefLayouts)
      for (const sRefLayout& to : kRefLayouts) {
        SCOPED_TRACE(testing::Message() << w << " x " << h << " " << from.format << " into " << to.format);
        sGuardedImage source(from.format, from.bytes, w, h), target(to.format, to.bytes, w, h);
        for (uint32 y = 0; y < h; ++y)
          for (uint32 x = 0; x < w * from.bytes; ++x) source.bytes[size_t(y) * source.pitch + x] = uint8(next() >> 24);
        const std::vector<uint8> sourceBefore = source.bytes;
        ASSERT_TRUE(GetImageUtility()->LoadSurface(source.surface, target.surface));
        EXPECT_EQ(source.bytes, sourceBefore);
        ASSERT_TRUE(target.GuardIntact(to.bytes));
        for (uint32 y = 0; y < h; ++y)
          for (uint32 x = 0; x < w; ++x) {
            const uint32 want = RefFromArgb(to, RefToArgb(from, source.At(x, y, from.bytes)));
            uint32 got = 0;
            for (uint32 k = 0; k < to.bytes; ++k) got |= uint32(target.At(x, y, to.bytes)[k]) << (8 * k);
            ASSERT_EQ(got & to.meaningful, want & to.meaningful) << "pixel " << x << "," << y;
          }
      }
}

// Stretches between memory images: halving averages each 2 x 2 square (rounded to nearest),
// doubling repeats each pixel; a rectangle writes only inside itself; the colour key turns
// its pixels transparent black before they are averaged.
TEST(MemoryImageLoads, StretchesRectanglesAndColourKey) {
  uint32 seed = 9;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  std::vector<uint32> pixels(12 * 10);
  for (uint32& p : pixels) p = next();
  cJQRefPtr<cJQGraphic4MemorySurface> source(
      new cJQGraphic4MemorySurface(reinterpret_cast<uint8*>(pixels.data()), F(D3DFMT_A8R8G8B8), 12, 10, 48));
  const auto at = [&](uint32 x, uint32 y) { return pixels[y * 12 + x]; };
  const auto mean4 = [](uint32 a, uint32 b, uint32 c, uint32 d) {
    uint32 out = 0;
    for (int k = 0; k < 32; k += 8)
      out |= ((((a >> k) & 0xFF) + ((b >> k) & 0xFF) + ((c >> k) & 0xFF) + ((d >> k) & 0xFF) + 2) / 4) << k;
    return out;
  };
  {
    sGuardedImage half(D3DFMT_A8R8G8B8, 4, 6, 5);
    ASSERT_TRUE(GetImageUtility()->LoadSurface(source, half.surface));
    ASSERT_TRUE(half.GuardIntact(4));
    for (uint32 y = 0; y < 5; ++y)
      for (uint32 x = 0; x < 6; ++x) {
        uint32 got;
        std::memcpy(&got, half.At(x, y, 4), 4);
        ASSERT_EQ(got, mean4(at(2 * x, 2 * y), at(2 * x + 1, 2 * y), at(2 * x, 2 * y + 1), at(2 * x + 1, 2 * y + 1)))
            << x << "," << y;
      }
  }
  {
    sGuardedImage twice(D3DFMT_A8R8G8B8, 4, 24, 20);
    ASSERT_TRUE(GetImageUtility()->LoadSurface(source, twice.surface));
    ASSERT_TRUE(twice.GuardIntact(4));
    for (uint32 y = 0; y < 20; ++y)
      for (uint32 x = 0; x < 24; ++x) {
        uint32 got;
        std::memcpy(&got, twice.At(x, y, 4), 4);
        ASSERT_EQ(got, at(x / 2, y / 2)) << x << "," << y;
      }
  }
  {
    // Source rectangle (3, 2)-(8, 6) into destination (1, 4)-(6, 8): same size, a plain copy.
    sGuardedImage target(D3DFMT_A8R8G8B8, 4, 9, 9);
    const std::vector<uint8> before = target.bytes;
    const RECT sr{3, 2, 8, 6}, dr{1, 4, 6, 8};
    ASSERT_TRUE(GetImageUtility()->LoadSurfaceRect(source, &sr, target.surface, &dr, nullptr));
    for (uint32 y = 0; y < 9; ++y)
      for (uint32 x = 0; x < 9; ++x) {
        uint32 got, was;
        std::memcpy(&got, target.At(x, y, 4), 4);
        std::memcpy(&was, &before[size_t(y) * target.pitch + x * 4], 4);
        const bool inside = x >= 1 && x < 6 && y >= 4 && y < 8;
        ASSERT_EQ(got, inside ? at(x - 1 + 3, y - 4 + 2) : was) << x << "," << y;
      }
    ASSERT_TRUE(target.GuardIntact(4));
    // A destination rectangle reaching past the image is clipped, the source cut in
    // proportion: (6, 6)-(12, 12) on a 9 x 9 image from (0, 0)-(6, 6) copies (0, 0)-(3, 3).
    const RECT sr2{0, 0, 6, 6}, dr2{6, 6, 12, 12};
    ASSERT_TRUE(GetImageUtility()->LoadSurfaceRect(source, &sr2, target.surface, &dr2, nullptr));
    for (uint32 y = 6; y < 9; ++y)
      for (uint32 x = 6; x < 9; ++x) {
        uint32 got;
        std::memcpy(&got, target.At(x, y, 4), 4);
        ASSERT_EQ(got, at(x - 6, y - 6)) << x << "," << y;
      }
    ASSERT_TRUE(target.GuardIntact(4));
    // Nothing left after clipping: success, nothing written.
    const std::vector<uint8> kept = target.bytes;
    const RECT outside{20, 20, 30, 30};
    EXPECT_TRUE(GetImageUtility()->LoadSurfaceRect(source, nullptr, target.surface, &outside, nullptr));
    EXPECT_EQ(target.bytes, kept);
  }
  {
    // The colour key: keyed pixels become 0 and count as 0 in the averages.
    const uint32 key = pixels[0];
    pixels[1] = key, pixels[12] = key;
    sGuardedImage same(D3DFMT_A8R8G8B8, 4, 12, 10), half(D3DFMT_A8R8G8B8, 4, 6, 5);
    ASSERT_TRUE(GetImageUtility()->LoadSurfaceRect(source, nullptr, same.surface, nullptr, &key));
    ASSERT_TRUE(GetImageUtility()->LoadSurfaceRect(source, nullptr, half.surface, nullptr, &key));
    for (uint32 y = 0; y < 10; ++y)
      for (uint32 x = 0; x < 12; ++x) {
        uint32 got;
        std::memcpy(&got, same.At(x, y, 4), 4);
        ASSERT_EQ(got, at(x, y) == key ? 0u : at(x, y)) << x << "," << y;
      }
    uint32 corner;
    std::memcpy(&corner, half.At(0, 0, 4), 4);
    EXPECT_EQ(corner, mean4(0, 0, 0, at(1, 1) == key ? 0 : at(1, 1)));
  }
}

// Compressed sources decode as their blocks, the three-colour blocks' index 3 as transparent
// black; formats the conversions do not know are refused with the target untouched.
TEST(MemoryImageLoads, CompressedSourcesAndRefusedFormats) {
  uint32 seed = 77;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5})
    for (auto [w, h] : {std::pair<uint32, uint32>{1, 1}, {3, 5}, {8, 8}, {10, 6}}) {
      SCOPED_TRACE(testing::Message() << format << " " << w << " x " << h);
      const uint32 bytes = format == D3DFMT_DXT1 ? 8 : 16, bw = (w + 3) / 4, bh = (h + 3) / 4;
      std::vector<uint8> blocks(size_t(bw) * bh * bytes);
      for (uint8& b : blocks) b = uint8(next() >> 24);
      // Every other block of DXT1 in the three-colour order, one with all indices 3.
      if (format == D3DFMT_DXT1)
        for (uint32 k = 0; k < bw * bh; k += 2) {
          uint8* b = &blocks[size_t(k) * 8];
          std::swap(b[0], b[2]), std::swap(b[1], b[3]);
          if ((b[0] | (b[1] << 8)) > (b[2] | (b[3] << 8))) std::swap(b[0], b[2]), std::swap(b[1], b[3]);
          if (k == 0) b[4] = b[5] = b[6] = b[7] = 0xFF;
        }
      cJQRefPtr<cJQGraphic4MemorySurface> source(
          new cJQGraphic4MemorySurface(blocks.data(), F(format), w, h, sint32(bw * bytes)));
      sGuardedImage target(D3DFMT_A8R8G8B8, 4, w, h);
      ASSERT_TRUE(GetImageUtility()->LoadSurface(source, target.surface));
      ASSERT_TRUE(target.GuardIntact(4));
      for (uint32 y = 0; y < h; ++y)
        for (uint32 x = 0; x < w; ++x) {
          uint32 px[16], got;
          RefDecode(format, &blocks[(size_t(y / 4) * bw + x / 4) * bytes], px);
          std::memcpy(&got, target.At(x, y, 4), 4);
          ASSERT_EQ(got, px[(y % 4) * 4 + x % 4]) << x << "," << y;
        }
      if (format == D3DFMT_DXT1) {
        uint32 first;
        std::memcpy(&first, target.At(0, 0, 4), 4);
        EXPECT_EQ(first, 0u) << "index 3 of a three-colour block";
      }
    }
  // Formats without a conversion (R3G3B2, A8R3G3B2, A4L4, L16, A2R10G10B10, D16, the premultiplied
  // block formats), as source and as target.
  for (D3DFORMAT refused : {D3DFORMAT(27), D3DFORMAT(29), D3DFORMAT(52), D3DFORMAT(81), D3DFORMAT(35), D3DFMT_D16,
                            D3DFMT_DXT2, D3DFMT_DXT4}) {
    SCOPED_TRACE(testing::Message() << "format " << refused);
    ASSERT_NE(F(refused), nullptr);
    std::vector<uint8> odd(16 * 16 * 4, 0x5A);
    const std::vector<uint8> oddBefore = odd;
    cJQRefPtr<cJQGraphic4MemorySurface> strange(new cJQGraphic4MemorySurface(odd.data(), F(refused), 8, 8, 64));
    sGuardedImage plain(D3DFMT_A8R8G8B8, 4, 8, 8);
    const std::vector<uint8> plainBefore = plain.bytes;
    EXPECT_FALSE(GetImageUtility()->LoadSurface(strange, plain.surface));
    EXPECT_EQ(plain.bytes, plainBefore);
    EXPECT_FALSE(GetImageUtility()->LoadSurface(plain.surface, strange));
    EXPECT_EQ(odd, oddBefore);
  }
}

}  // namespace

namespace {

// Texture copies from memory chains into device textures, as the scene graph uploads its
// images: levels of the destination's size are copied, missing ones made from the level
// above (four-tap in software for the formats it filters), and a format the software path
// refuses goes level by level through the surface loads.
TEST(TextureCopyLevels, MemoryChainsIntoDeviceTextures) {
  nGraphicsTest::HeadlessDevice h;
  ASSERT_TRUE(h.Open()) << JQD3D9LastContextError();
  {
    // R5G6B5, 16 x 16 with 5 levels into 4 x 4 with 3: source levels 2 to 4.
    sMemoryChain source(D3DFMT_R5G6B5, 16, 16, 5, 11);
    cJQRefPtr<cJQGraphic4Texture> target(new cJQGraphic4Texture());
    ASSERT_TRUE(target->CreateTexture(&h.device, 4, 4, F(D3DFMT_R5G6B5), 3, 1.0f, 1));
    ASSERT_TRUE(GetImageUtility()->CopyTexture(source.texture, target));
    for (uint32 l = 0; l < 3; ++l) EXPECT_EQ(FaceLevelBytes(target, l, 0), source.buffers[l + 2]) << "level " << l;
    // With 3 source levels the 4 x 4 one is copied into level 0 and the rest are made.
    sMemoryChain shortSource(D3DFMT_R5G6B5, 16, 16, 3, 12);
    ASSERT_TRUE(GetImageUtility()->CopyTexture(shortSource.texture, target));
    EXPECT_EQ(FaceLevelBytes(target, 0, 0), shortSource.buffers[2]);
  }
  struct Case {
    D3DFORMAT from, to;
    uint32 width, height, sourceLevels;
  };
  const Case cases[] = {
      {D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, 16, 4, 1},  // the 1 x 1 level after the height reached 1
      {D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, 2, 16, 2},
      {D3DFMT_L8, D3DFMT_L8, 8, 8, 1},
      {D3DFMT_A8, D3DFMT_A8, 32, 1, 3},
      {D3DFMT_R8G8B8, D3DFMT_X8R8G8B8, 8, 8, 1},  // widened on the way, then filtered
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " into " << c.to << " " << c.width << " x " << c.height);
    sMemoryChain source(c.from, c.width, c.height, c.sourceLevels, 21);
    cJQRefPtr<cJQGraphic4Texture> target(new cJQGraphic4Texture());
    ASSERT_TRUE(target->CreateTexture(&h.device, c.width, c.height, F(c.to), 0, 1.0f, 1));
    ASSERT_TRUE(GetImageUtility()->CopyTexture(source.texture, target));
    const uint32 bpp = F(c.to)->GetBitsPerPixel() / 8;
    const uint32 family = bpp == 1 ? 2 : 0;
    std::vector<uint8> first = source.buffers[0];
    if (c.from == D3DFMT_R8G8B8) {
      first.clear();
      for (size_t i = 0; i < source.buffers[0].size(); i += 3)
        first.insert(first.end(), {source.buffers[0][i], source.buffers[0][i + 1], source.buffers[0][i + 2], 255});
    }
    ASSERT_EQ(FaceLevelBytes(target, 0, 0), first);
    for (uint32 l = 1; l < target->GetLevelCount(); ++l) {
      const std::vector<uint8> want = l < c.sourceLevels && c.from == c.to && c.sourceLevels >= target->GetLevelCount()
                                          ? source.buffers[l]
                                          : RefFilterLevel(WorkLevelOf(target, l - 1, 0, bpp), family, true).pixels;
      ASSERT_EQ(FaceLevelBytes(target, l, 0), want) << "level " << l;
    }
  }
  h.Close();
}

// Six memory faces into a device cube: face order kept; once a face lacks levels, the later
// faces give only level 0 and the cube's chains are made once at the end, face by face.
TEST(TextureCopyLevels, SixFacesIntoACube) {
  nGraphicsTest::HeadlessDevice h;
  ASSERT_TRUE(h.Open()) << JQD3D9LastContextError();
  {
    // Single-level 8-bit faces (a computed falloff cube) into a cube of one level: copied.
    std::vector<std::unique_ptr<sMemoryChain>> faces;
    cIJQGraphic4Texture* list[6];
    for (uint32 f = 0; f < 6; ++f) {
      faces.push_back(std::make_unique<sMemoryChain>(D3DFMT_A8, 16, 16, 1, 300 + f));
      list[f] = faces.back()->texture.get();
    }
    cJQRefPtr<cJQGraphic4CubeTexture> cube(new cJQGraphic4CubeTexture());
    ASSERT_TRUE(cube->CreateTexture(&h.device, 16, F(D3DFMT_A8), 1, 1.0f, 1));
    ASSERT_TRUE(GetImageUtility()->LoadCubeFromTextures(list, cube));
    for (uint32 f = 0; f < 6; ++f) EXPECT_EQ(FaceLevelBytes(cube, 0, f), faces[f]->buffers[0]) << "face " << f;
  }
  for (uint32 shortFace : {6u, 0u, 3u}) {  // 6: every face has the whole chain
    SCOPED_TRACE(testing::Message() << "short face " << shortFace);
    std::vector<std::unique_ptr<sMemoryChain>> faces;
    cIJQGraphic4Texture* list[6];
    for (uint32 f = 0; f < 6; ++f) {
      faces.push_back(std::make_unique<sMemoryChain>(D3DFMT_A8R8G8B8, 8, 8, f == shortFace ? 1 : 4, 100 + f));
      list[f] = faces.back()->texture.get();
    }
    cJQRefPtr<cJQGraphic4CubeTexture> cube(new cJQGraphic4CubeTexture());
    ASSERT_TRUE(cube->CreateTexture(&h.device, 8, F(D3DFMT_A8R8G8B8), 4, 1.0f, 1));
    ASSERT_TRUE(GetImageUtility()->LoadCubeFromTextures(list, cube));
    for (uint32 f = 0; f < 6; ++f) {
      ASSERT_EQ(FaceLevelBytes(cube, 0, f), faces[f]->buffers[0]) << "face " << f;
      if (shortFace == 6) {
        for (uint32 l = 1; l < 4; ++l) ASSERT_EQ(FaceLevelBytes(cube, l, f), faces[f]->buffers[l]) << f << " " << l;
      }
      // Made levels come from the face's own level 0: the 1 x 1 level is near its mean.
      const std::vector<uint8> last = FaceLevelBytes(cube, 3, f);
      ASSERT_EQ(last.size(), 4u);
      for (int k = 0; k < 4; ++k) {
        uint32 sum = 0;
        const std::vector<uint8>& top = faces[f]->buffers[shortFace == 6 ? 3 : 0];
        for (size_t i = k; i < top.size(); i += 4) sum += top[i];
        EXPECT_NEAR(double(last[k]), double(sum) / double(top.size() / 4), 12.0) << "face " << f << " channel " << k;
      }
    }
  }
  h.Close();
}

}  // namespace

namespace {

// Loads into DXT1 memory images keep one bit of alpha exactly: every pixel of alpha 64 or
// more decodes opaque and every pixel below decodes transparent black, whatever colours the
// blocks hold (solid, two-colour, noisy) and wherever the rectangle falls.
TEST(CompressedMemoryCopy, Dxt1AlphaBitOfEveryPixel) {
  uint32 seed = 4711;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (uint32 pattern = 0; pattern < 6; ++pattern)
    for (auto [w, h] : {std::pair<uint32, uint32>{8, 8}, {6, 10}, {1, 1}, {13, 3}}) {
      SCOPED_TRACE(testing::Message() << "pattern " << pattern << " " << w << " x " << h);
      std::vector<uint32> pixels(size_t(w) * h);
      const uint32 solid = next() | 0xFF000000u, other = next() | 0xFF000000u;
      for (uint32 i = 0; i < pixels.size(); ++i) {
        uint32 p = pattern == 0 ? solid : pattern == 1 ? (i % 3 ? solid : other) : next();
        if (pattern >= 3) p = (p & 0x00FFFFFFu) | ((next() >> 24) << 24);  // alpha anywhere
        if (pattern == 4) p = (p & 0x00FFFFFFu) | (i % 2 ? 0xFF000000u : 0x3F000000u);
        if (pattern == 5) p = solid & (i % 5 ? 0xFFFFFFFFu : 0x00FFFFFFu);
        pixels[i] = p;
      }
      const uint32 bw = (w + 3) / 4, bh = (h + 3) / 4;
      std::vector<uint8> blocks(size_t(bw) * bh * 8 + 8, 0x3C);
      cJQRefPtr<cJQGraphic4MemorySurface> source(
          new cJQGraphic4MemorySurface(reinterpret_cast<uint8*>(pixels.data()), F(D3DFMT_A8R8G8B8), w, h, sint32(w * 4)));
      cJQRefPtr<cJQGraphic4MemorySurface> target(new cJQGraphic4MemorySurface(blocks.data(), F(D3DFMT_DXT1), w, h, sint32(bw * 8)));
      ASSERT_TRUE(GetImageUtility()->LoadSurface(source, target));
      const RECT part{LONG(w / 3), LONG(h / 3), LONG(w), LONG(h)};
      ASSERT_TRUE(GetImageUtility()->LoadSurfaceRect(source, &part, target, &part, nullptr));
      EXPECT_EQ(std::vector<uint8>(blocks.end() - 8, blocks.end()), std::vector<uint8>(8, 0x3C)) << "past the blocks";
      for (uint32 y = 0; y < h; ++y)
        for (uint32 x = 0; x < w; ++x) {
          uint32 px[16];
          RefDecode(D3DFMT_DXT1, &blocks[(size_t(y / 4) * bw + x / 4) * 8], px);
          const uint32 got = px[(y % 4) * 4 + x % 4], want = pixels[size_t(y) * w + x];
          if ((want >> 24) < 64) {
            ASSERT_EQ(got, 0u) << x << "," << y;
          } else {
            ASSERT_EQ(got >> 24, 255u) << x << "," << y << std::hex << " from " << want;
            // A solid colour over whole blocks keeps its 5:6:5 value (the edge blocks of other
            // sizes also hold the pixels that were there before).
            if ((pattern == 0 || pattern == 5) && w % 4 == 0 && h % 4 == 0) {
              for (int k = 0; k < 24; k += 8)
                ASSERT_LE(std::abs(int((got >> k) & 0xFF) - int((want >> k) & 0xFF)), 8) << x << "," << y;
            }
          }
        }
    }
}

}  // namespace

namespace {

// What the converter refuses (so that the caller falls back): false, with the destination's
// levels as they were.
TEST(MipFilterReference, RefusalsTouchNothing) {
  struct Case {
    const char* what;
    D3DFORMAT from;
    uint32 sw, sh, sl;
    D3DFORMAT to;
    uint32 dw, dh, dl;
  };
  const Case cases[] = {
      {"matching level not a power of two", D3DFMT_A8R8G8B8, 12, 8, 1, D3DFMT_A8R8G8B8, 12, 8, 3},
      {"last level narrower than the target", D3DFMT_A8R8G8B8, 4, 4, 3, D3DFMT_A8R8G8B8, 8, 8, 2},
      {"halving passes the target's height", D3DFMT_A8R8G8B8, 16, 16, 1, D3DFMT_A8R8G8B8, 8, 2, 2},
      {"formats differ where levels are made", D3DFMT_A8R8G8B8, 16, 16, 1, D3DFMT_X8R8G8B8, 8, 8, 2},
      {"too few levels and formats differ", D3DFMT_R8G8B8, 8, 8, 1, D3DFMT_X8R8G8B8, 8, 8, 4},
      {"a format without a filter family", D3DFMT_R5G6B5, 16, 16, 1, D3DFMT_R5G6B5, 8, 8, 2},
      {"no converter between the formats", D3DFMT_A8R8G8B8, 8, 8, 4, D3DFMT_L8, 8, 8, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sMemoryChain source(c.from, c.sw, c.sh, c.sl, 3), target(c.to, c.dw, c.dh, c.dl, 4);
    const auto sourceBefore = source.buffers, targetBefore = target.buffers;
    EXPECT_FALSE(ConvertTexture(source.texture, target.texture, true));
    EXPECT_FALSE(ConvertTexture(source.texture, target.texture, false));
    EXPECT_EQ(target.buffers, targetBefore);
    EXPECT_EQ(source.buffers, sourceBefore);
  }
  // In place: a level 0 that is not a power of two, or a format without a family.
  for (auto [format, w, h] : {std::tuple<D3DFORMAT, uint32, uint32>{D3DFMT_A8R8G8B8, 6, 4}, {D3DFMT_A4R4G4B4, 8, 8}}) {
    sMemoryChain chain(format, w, h, 3, 5);
    const auto before = chain.buffers;
    EXPECT_FALSE(ConvertTexture(chain.texture, chain.texture, true));
    EXPECT_EQ(chain.buffers, before);
  }
}

}  // namespace

namespace {

// Image files into memory images: a lossless PNG lands pixel for pixel (converted to the
// image's format, the colour key applied); a file that does not decode, whole or cut short,
// gives false and leaves the image as it was.
TEST(MemoryImageLoads, FilesDecodeIntoTheImageOrLeaveItAlone) {
  uint32 seed = 2718;
  std::vector<DWORD> pixels(5 * 3);
  for (DWORD& p : pixels) p = (seed = seed * 1664525u + 1013904223u);
  pixels[4] = 0xFF123456u;
  std::vector<BYTE> file;
  ASSERT_TRUE(JQImageD3DXCodec()->Encode(D3DXIFF_PNG, 5, 3, pixels.data(), &file));
  UINT w = 0, h = 0;
  std::vector<DWORD> decoded;
  ASSERT_TRUE(JQImageD3DXCodec()->Decode(file.data(), UINT(file.size()), &w, &h, &decoded));
  ASSERT_EQ(w * h, 15u);
  for (const sRefLayout& to : kRefLayouts) {
    SCOPED_TRACE(testing::Message() << "format " << to.format);
    sGuardedImage target(to.format, to.bytes, 5, 3);
    const uint32 key = 0xFF123456u;
    ASSERT_TRUE(GetImageUtility()->LoadSurfaceFromFileInMemory(file.data(), uint32(file.size()), target.surface, &key));
    ASSERT_TRUE(target.GuardIntact(to.bytes));
    for (uint32 i = 0; i < 15; ++i) {
      const uint32 argb = decoded[i] == key ? 0u : decoded[i];
      const uint32 want = RefFromArgb(to, argb);
      uint32 got = 0;
      for (uint32 k = 0; k < to.bytes; ++k) got |= uint32(target.At(i % 5, i / 5, to.bytes)[k]) << (8 * k);
      ASSERT_EQ(got & to.meaningful, want & to.meaningful) << "pixel " << i;
    }
    const std::vector<uint8> before = target.bytes;
    const std::vector<BYTE> junk(64, 0x42);
    EXPECT_FALSE(GetImageUtility()->LoadSurfaceFromFileInMemory(junk.data(), uint32(junk.size()), target.surface, nullptr));
    EXPECT_FALSE(GetImageUtility()->LoadSurfaceFromFileInMemory(file.data(), uint32(file.size() / 2), target.surface, nullptr));
    EXPECT_FALSE(GetImageUtility()->LoadSurfaceFromFileInMemory(file.data(), 0, target.surface, nullptr));
    EXPECT_EQ(target.bytes, before);
  }
}

}  // namespace

namespace {

// A level smaller than its blocks (or not a multiple of 4 across or down) is encoded from its
// own pixels alone: whatever its blocks held before, a uniform texture's small levels decode to
// the texture's colour, through mip generation, a texture conversion and a load into the level,
// on memory and device textures alike.
TEST(CompressedSmallLevels, UniformTexturesKeepTheirColourWhateverTheBlocksHeld) {
  nGraphicsTest::HeadlessDevice h;
  ASSERT_TRUE(h.Open()) << JQD3D9LastContextError();
  JQD3DXSetImageCodec(JQImageD3DXCodec());
  enum Path { kGenerate, kConvert, kLoad };
  struct Case {
    D3DFORMAT format;
    uint32 width, height;
    bool device;
    Path path;
  };
  std::vector<Case> cases;
  for (D3DFORMAT f : {D3DFMT_DXT1, D3DFMT_DXT5})
    for (auto [w, ht] : {std::pair<uint32, uint32>{8, 8}, {16, 4}, {4, 16}})
      for (bool device : {false, true})
        for (Path p : {kGenerate, kConvert, kLoad}) cases.push_back({f, w, ht, device, p});
  const DWORD colours[] = {0xFF7B7D7Bu, 0x80C01040u, 0xFFFFFFFFu, 0xFF102030u};
  uint32 seed = 12345;
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (const Case& c : cases)
    for (DWORD colour : colours) {
      SCOPED_TRACE(testing::Message() << "format " << c.format << " " << c.width << " x " << c.height << " device "
                                      << c.device << " path " << c.path << " colour " << std::hex << colour);
      const uint32 bytes = c.format == D3DFMT_DXT1 ? 8 : 16;
      cJQRefPtr<cIJQGraphic4Texture> t;
      std::vector<std::vector<uint8>> buffers;
      if (c.device) {
        cJQRefPtr<cJQGraphic4Texture> d(new cJQGraphic4Texture());
        ASSERT_TRUE(d->CreateTexture(&h.device, c.width, c.height, F(c.format), 0, 1.0f, 1));
        t = d.get();
      } else {
        cJQRefPtr<cJQGraphic4MemoryTexture> m(new cJQGraphic4MemoryTexture());
        for (uint32 w = c.width, ht = c.height, level = 0;; w = std::max(1u, w / 2), ht = std::max(1u, ht / 2), ++level) {
          const uint32 pitch = (w + 3) / 4 * bytes;
          buffers.emplace_back(size_t(pitch) * ((ht + 3) / 4));
          if (level == 0) m->Create(buffers.back().data(), F(c.format), w, ht, sint32(pitch));
          else m->AddLevel(buffers.back().data(), w, ht, sint32(pitch));
          if (w == 1 && ht == 1) break;
        }
        t = m.get();
      }
      const uint32 levels = t->GetLevelCount();
      ASSERT_GT(levels, 2u);
      // Level 0 takes the colour; the lower levels hold random blocks.
      const std::vector<DWORD> image(size_t(c.width) * c.height, colour);
      ASSERT_TRUE(GetImageUtility()->LoadSurfaceFromMemory(image.data(), F(D3DFMT_A8R8G8B8), c.width, c.height,
                                                           c.width * 4, t->GetLevelSurface(0, 0)));
      for (uint32 level = 1; level < levels; ++level) {
        auto* s = static_cast<cIJQGraphic4LockableSurface*>(t->GetLevelSurface(level, 0));
        cJQGraphic4SurfaceLock lock;
        ASSERT_TRUE(s->LockAll(&lock, false));
        for (uint32 r = 0; r < lock.rowCount; ++r)
          for (uint32 b = 0; b < lock.rowBytes; ++b) lock.bits[size_t(r) * size_t(lock.pitch) + b] = uint8(next() >> 24);
        s->Unlock(&lock);
      }
      switch (c.path) {
        case kGenerate: ASSERT_TRUE(GetImageUtility()->GenerateMipLevels(t)); break;
        case kConvert: ASSERT_TRUE(ConvertTexture(t, t, true)); break;
        case kLoad:
          for (uint32 level = 1; level < levels; ++level) {
            const uint32 w = t->GetLevelWidth(level), ht = t->GetLevelHeight(level);
            ASSERT_TRUE(GetImageUtility()->LoadSurfaceFromMemory(image.data(), F(D3DFMT_A8R8G8B8), w, ht, w * 4,
                                                                 t->GetLevelSurface(level, 0)));
          }
          break;
      }
      uint32 top[16];
      RefDecode(c.format, LevelBlocks(t, 0).data(), top);
      for (uint32 level = 1; level < levels; ++level) {
        const uint32 w = t->GetLevelWidth(level), ht = t->GetLevelHeight(level);
        const std::vector<uint8> blocks = LevelBlocks(t, level);
        for (uint32 y = 0; y < ht; ++y)
          for (uint32 x = 0; x < w; ++x) {
            uint32 px[16];
            RefDecode(c.format, blocks.data() + (size_t(y / 4) * ((w + 3) / 4) + x / 4) * bytes, px);
            ASSERT_EQ(px[(y % 4) * 4 + x % 4], top[0]) << "level " << level << " pixel " << x << ", " << y;
          }
      }
    }
  JQD3DXSetImageCodec(nullptr);
  h.Close();
}


// A load into part of a level changes only the blocks it touches, and in them only its own
// pixels: the level's other pixels keep their colour, whether or not the block reaches past the
// level's edge.
TEST(CompressedSmallLevels, PartialLoadsKeepTheLevelsOtherPixels) {
  nGraphicsTest::HeadlessDevice h;
  ASSERT_TRUE(h.Open()) << JQD3D9LastContextError();
  JQD3DXSetImageCodec(JQImageD3DXCodec());
  struct Case {
    D3DFORMAT format;
    bool device;
    uint32 width, height;
    RECT rect;
  };
  const Case cases[] = {{D3DFMT_DXT1, true, 8, 8, {2, 2, 4, 4}},  {D3DFMT_DXT5, true, 8, 8, {4, 0, 6, 3}},
                        {D3DFMT_DXT1, false, 6, 6, {4, 0, 6, 2}}, {D3DFMT_DXT5, false, 6, 6, {1, 4, 3, 6}},
                        {D3DFMT_DXT5, false, 7, 5, {5, 3, 7, 5}}};
  const DWORD keep = 0xFF0000FFu, put = 0xFFFF0000u;  // exact in every block format
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " device " << c.device << " " << c.width << " x "
                                    << c.height);
    const uint32 bytes = c.format == D3DFMT_DXT1 ? 8 : 16, bw = (c.width + 3) / 4, bh = (c.height + 3) / 4;
    cJQRefPtr<cIJQGraphic4Texture> t;
    std::vector<uint8> buffer(size_t(bw) * bh * bytes);
    if (c.device) {
      cJQRefPtr<cJQGraphic4Texture> d(new cJQGraphic4Texture());
      ASSERT_TRUE(d->CreateTexture(&h.device, c.width, c.height, F(c.format), 1, 1.0f, 1));
      t = d.get();
    } else {
      cJQRefPtr<cJQGraphic4MemoryTexture> m(new cJQGraphic4MemoryTexture());
      m->Create(buffer.data(), F(c.format), c.width, c.height, sint32(bw * bytes));
      t = m.get();
    }
    const std::vector<DWORD> whole(size_t(c.width) * c.height, keep), part(16, put);
    ASSERT_TRUE(GetImageUtility()->LoadSurfaceFromMemory(whole.data(), F(D3DFMT_A8R8G8B8), c.width, c.height,
                                                         c.width * 4, t->GetLevelSurface(0, 0)));
    const std::vector<uint8> before = LevelBlocks(t, 0);
    const uint32 rw = uint32(c.rect.right - c.rect.left), rh = uint32(c.rect.bottom - c.rect.top);
    ASSERT_TRUE(GetImageUtility()->LoadSurfaceRectFromMemory(part.data(), F(D3DFMT_A8R8G8B8), rw, rh, rw * 4,
                                                             t->GetLevelSurface(0, 0), &c.rect, nullptr));
    const std::vector<uint8> after = LevelBlocks(t, 0);
    for (uint32 y = 0; y < c.height; ++y)
      for (uint32 x = 0; x < c.width; ++x) {
        const size_t at = (size_t(y / 4) * bw + x / 4) * bytes;
        uint32 px[16];
        RefDecode(c.format, after.data() + at, px);
        const bool inside = LONG(x) >= c.rect.left && LONG(x) < c.rect.right && LONG(y) >= c.rect.top &&
                            LONG(y) < c.rect.bottom;
        EXPECT_EQ(px[(y % 4) * 4 + x % 4], inside ? put : keep) << "pixel " << x << ", " << y;
        const bool touched = LONG(x / 4) >= c.rect.left / 4 && LONG(x / 4) <= (c.rect.right - 1) / 4 &&
                             LONG(y / 4) >= c.rect.top / 4 && LONG(y / 4) <= (c.rect.bottom - 1) / 4;
        if (!touched) {
          EXPECT_TRUE(std::equal(before.begin() + at, before.begin() + at + bytes, after.begin() + at))
              << "block of pixel " << x << ", " << y;
        }
      }
  }
  JQD3DXSetImageCodec(nullptr);
  h.Close();
}

}  // namespace
