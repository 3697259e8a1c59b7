// Texture caps fitting, memory surfaces and textures, and the software texture paths (filters,
// block decoders, conversion, normal maps).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "graphics/device/JQGraphic4RenderStates.h"
#include "graphics/resources/JQGraphic4MemorySurface.h"
#include "graphics/resources/JQGraphic4SurfaceReader.h"
#include "graphics/resources/JQGraphic4TextureCaps.h"
#include "graphics/resources/JQGraphic4TextureConvert.h"

using namespace nJQD3D9;

namespace {

cIJQGraphic4PixelFormat* F(uint32 f) { return JQGetPixelFormatTable()->GetByFormat(f); }

TEST(TextureCaps, SizeFitting) {
  D3DCAPS9 pow2{};
  // Bit 0x2 asks for power-of-two sizes and 0x4000 permits mip chains; the model further down
  // reads them the same way.
  pow2.TextureCaps = 0x2 | 0x4000;
  pow2.MaxTextureWidth = pow2.MaxTextureHeight = 2048;
  D3DCAPS9 aspect = pow2;
  aspect.MaxTextureAspectRatio = 8;
  D3DCAPS9 free{};
  free.TextureCaps = 0x4000;
  free.MaxTextureWidth = free.MaxTextureHeight = 4096;
  // The last three members are the expected width, height and level count. allow is the flag that
  // permits rounding down.
  struct Case {
    const D3DCAPS9* caps;
    uint32 format, w, h, levels;
    bool allow;
    uint32 ew, eh, elevels;
  };
  // With allow set, 100 x 100 drops to 64 x 64 because both sides exceed 32, but 20 x 100 still
  // goes up to 32 x 128. The aspect limit of 8 lifts 1024 x 4 to a height of 1024 / 8 = 128. A 16
  // x 4 texture has the chain 16, 8, 4, 2, 1, so 10 levels become 5, while a request for 0 stays
  // 0. A zero width becomes 1.
  const Case cases[] = {
      {&pow2, D3DFMT_A8R8G8B8, 100, 100, 1, false, 128, 128, 1},
      {&pow2, D3DFMT_A8R8G8B8, 100, 100, 1, true, 64, 64, 1},
      {&pow2, D3DFMT_A8R8G8B8, 20, 100, 1, true, 32, 128, 1},
      {&free, D3DFMT_DXT1, 5, 7, 1, false, 8, 8, 1},
      {&pow2, D3DFMT_DXT5, 5, 7, 0, false, 8, 8, 0},
      {&aspect, D3DFMT_A8R8G8B8, 1024, 4, 1, false, 1024, 128, 1},
      {&free, D3DFMT_A8R8G8B8, 16, 4, 10, false, 16, 4, 5},
      {&free, D3DFMT_A8R8G8B8, 16, 4, 0, false, 16, 4, 0},
      {&free, D3DFMT_A8R8G8B8, 0, 9000, 3, false, 1, 4096, 3},
      // Rounding up to whole blocks near 2^32 must not wrap the size to 0.
      {&free, D3DFMT_DXT1, 0xFFFFFFFEu, 0xFFFFFFFDu, 1, false, 4096, 4096, 1},
      {&free, uint32('U') | (uint32('Y') << 8) | (uint32('V') << 16) | (uint32('Y') << 24), 0xFFFFFFFFu, 8, 1, false,
       4096, 8, 1},
  };
  for (const Case& c : cases) {
    // The function edits its arguments in place, so it gets copies and the table row stays intact
    // for the messages.
    uint32 w = c.w, h = c.h, levels = c.levels;
    JQClampTextureSizeToCaps(*c.caps, F(c.format), &w, &h, &levels, c.allow);
    EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
    EXPECT_EQ(levels, c.elevels) << c.w << "x" << c.h;
  }
  D3DCAPS9 cube{};
  // Cube textures have their own bits: 0x20000 for power-of-two edges and 0x10000 for mip chains.
  cube.TextureCaps = 0x20000 | 0x10000;
  cube.MaxTextureWidth = 512;
  cube.MaxTextureHeight = 256;
  uint32 edge = 100, levels = 20;
  // 100 rounds up to 128, whose chain down to 1 has 8 levels, so the request for 20 is cut to 8.
  JQClampCubeTextureSizeToCaps(cube, F(D3DFMT_A8R8G8B8), &edge, &levels);
  EXPECT_EQ(edge, 128u);
  EXPECT_EQ(levels, 8u);
  // 1000 rounds up to 1024 and is then held to the smaller of the two limits, 256, since one edge
  // serves as both width and height.
  edge = 1000;
  JQClampCubeTextureSizeToCaps(cube, F(D3DFMT_A8R8G8B8), &edge, &levels);
  EXPECT_EQ(edge, 256u);
  edge = 0xFFFFFFFFu;
  // These caps carry no cube power-of-two bit, so the edge meets just the block rounding and the
  // limit of 4096. The rounding must not wrap to 0 on the way.
  JQClampCubeTextureSizeToCaps(free, F(D3DFMT_DXT5), &edge, &levels);
  EXPECT_EQ(edge, 4096u);
}

TEST(TextureCaps, SamplerClamping) {
  D3DCAPS9 caps{};
  caps.TextureCaps = 0x4000 | 0x2;
  caps.MaxAnisotropy = 4;
  // Linear minification, linear mip filtering and anisotropic filtering are missing, and
  // RasterCaps stays 0. That is why case 0 ends with point minification, mip filter 1 and a bias
  // of 0.
  caps.TextureFilterCaps = D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MINFPOINT |
                           D3DPTFILTERCAPS_MIPFPOINT;
  struct Case {
    bool filterable, pow2;
    uint8 mag, min;
    uint32 aniso;
    uint8 mip;
    float bias;
    uint8 emag, emin;
    uint32 eaniso;
    uint8 emip;
    float ebias;
  };
  // In case 0 the anisotropy of 16 is cut to the device's 4. In case 1 a request for 0 is raised
  // to 1. In the last case the power-of-two condition switches off both anisotropy and mip
  // filtering, though the caps would allow them.
  const Case cases[] = {
      {true, true, 2, 2, 16, 2, 0.5f, 1, 0, 4, 1, 0.0f},   // anisotropic magnification ends up linear
      {true, true, 0, 1, 0, 1, 0.0f, 0, 0, 1, 1, 0.0f},    // linear minification falls to point
      {false, true, 1, 1, 8, 2, 1.0f, 0, 0, 1, 0, 0.0f},   // not filterable
      {true, false, 1, 0, 4, 1, 0.0f, 1, 0, 1, 0, 0.0f},   // level 0 not a power of two
  };
  for (const Case& c : cases) {
    cTextureFilterState filter(0, c.mag, c.min, c.aniso);
    cTextureMipFilterState mip(0, c.mip, c.bias);
    JQClampSamplerStatesToCaps(caps, false, c.filterable, c.pow2, &filter, &mip);
    EXPECT_EQ(filter.magnification, c.emag);
    EXPECT_EQ(filter.minification, c.emin);
    EXPECT_EQ(filter.maxAnisotropy, c.eaniso);
    EXPECT_EQ(mip.mipFilter, c.emip);
    EXPECT_EQ(mip.lodBias, c.ebias);
  }
}

// ---- Size and sampler fitting against a model of the capability rules ----

uint64_t ModelRoundUpPow2(uint64_t v) {
  // Gives the smallest power of two that is not below v, and 1 for 0. In 64 bits 0xFFFFFFFF
  // reaches 2^32 instead of wrapping.
  uint64_t p = 1;
  while (p < v) p <<= 1;
  return p;
}
uint64_t ModelRoundDownPow2(uint64_t v) {
  // Gives the largest power of two that does not exceed v, for example 64 for 100. An input of 0
  // also gives 1.
  uint64_t p = 1;
  while (p * 2 <= v) p <<= 1;
  return p;
}
// Counts the levels down to 1 x 1, including the first. The shorter side is held at 1 while the
// longer one keeps halving, so 16 x 4 gives 5.
uint32 ModelChain(uint64_t w, uint64_t h) {
  uint32 n = 1;
  for (; w > 1 || h > 1; ++n) w = std::max<uint64_t>(1, w / 2), h = std::max<uint64_t>(1, h / 2);
  return n;
}

struct FitCase {
  uint32 format;
  uint64_t w, h;
  uint32 levels;
};

TEST(TextureCaps, SizeFittingFollowsTheCapsModel) {
  // FourCC codes put the first character in the lowest byte.
  constexpr uint32 kUYVY = uint32('U') | (uint32('Y') << 8) | (uint32('V') << 16) | (uint32('Y') << 24);
  constexpr uint32 kYUY2 = uint32('Y') | (uint32('U') << 8) | (uint32('Y') << 16) | (uint32('2') << 24);
  // The closing 0 stands for a null format pointer, which must be accepted and gets no block or
  // pair rounding.
  static const uint32 kFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_L8, D3DFMT_DXT1, D3DFMT_DXT5,
                                    kUYVY, kYUY2, 0};
  static const uint32 kLimits[] = {256, 1024, 2048, 4096, 1000, 8192};
  // A fixed seed gives the same sequence on every run, so the round number in a failure message is
  // enough to find the case again.
  std::mt19937 rng(81220);
  for (int round = 0; round < 20000; ++round) {
    D3DCAPS9 caps{};
    // Keeps just the capability bits that the rules below read.
    caps.TextureCaps = static_cast<DWORD>(rng()) & (0x2 | 0x20 | 0x100 | 0x4000 | 0x10000 | 0x20000);
    caps.MaxTextureWidth = kLimits[rng() % 6];
    // About two rounds in three use equal limits; the rest pick the height on its own, which
    // matters for the cube edge.
    caps.MaxTextureHeight = rng() % 3 ? caps.MaxTextureWidth : kLimits[rng() % 6];
    static const DWORD kRatios[] = {0, 1, 2, 8, 64, 4096};
    caps.MaxTextureAspectRatio = kRatios[rng() % 6];
    const uint32 format = kFormats[rng() % 8];
    cIJQGraphic4PixelFormat* pf = format ? F(format) : nullptr;
    const bool block = format == D3DFMT_DXT1 || format == D3DFMT_DXT5;
    const bool yuv = format == kUYVY || format == kYUY2;
    // One size in five is tiny, one lies within 16 of 2^32 and the rest are below 5000. This
    // reaches the zero, wrap-around and ordinary paths.
    auto size = [&]() -> uint64_t {
      switch (rng() % 5) {
        case 0: return rng() % 4;
        case 1: return 0xFFFFFFF0u + rng() % 16;
        default: return rng() % 5000;
      }
    };
    const bool allow = rng() % 2;
    const uint32 levelsIn = rng() % 4 == 0 ? 0 : rng() % 20;
    // The rules, in 64 bits.
    const bool pow2 = caps.TextureCaps & 0x2, conditional = caps.TextureCaps & 0x100;
    // The conditional bit lets an uncompressed texture keep a size that is not a power of two when
    // the caller allows it. The price is paid below: such a texture gets a single level.
    const bool keep = allow && conditional && pow2 && !block;
    uint64_t w = std::max<uint64_t>(size(), 1), h = std::max<uint64_t>(size(), 1);
    // Taken after zero has been raised to 1, so the function never sees a zero size here; the
    // fixed table above covers that input.
    const uint32 w0 = uint32(w), h0 = uint32(h);
    if (!keep && pow2) {
      // Rounding down needs both sides above 32. If either is smaller, both round up, so a small
      // side is not reduced further.
      if (allow && w > 32 && h > 32)
        w = ModelRoundDownPow2(w), h = ModelRoundDownPow2(h);
      else
        w = ModelRoundUpPow2(w), h = ModelRoundUpPow2(h);
    }
    // Runs after the power-of-two step, because that can leave sides of 1 or 2, which still have
    // to grow to a whole block of 4.
    if (block) w = (w + 3) / 4 * 4, h = (h + 3) / 4 * 4;
    if (yuv) w = (w + 1) / 2 * 2;
    // The limit is applied after rounding and taken as it stands, so with a limit of 1000 the
    // result need not be a power of two.
    w = std::min<uint64_t>(w, caps.MaxTextureWidth);
    h = std::min<uint64_t>(h, caps.MaxTextureHeight);
    // Bit 0x20 demands square textures, expressed here as a ratio of 1. A ratio of 0 means no
    // restriction and also avoids the division.
    const uint64_t r = (caps.TextureCaps & 0x20) ? 1 : caps.MaxTextureAspectRatio;
    if (r) {
      // The shorter side is raised and the longer one left alone. With a ratio of 8, 1024 x 4
      // becomes 1024 x 128.
      if (w > h)
        h = std::max(h, w / r);
      else
        w = std::max(w, h / r);
    }
    uint32 levels = 1;
    // The chain is measured on the fitted size, so this has to follow all the size steps. A
    // request for 0 levels stays 0 when chains are permitted; otherwise the answer is 1.
    if (!keep && (caps.TextureCaps & 0x4000)) levels = levelsIn ? std::min(levelsIn, ModelChain(w, h)) : 0;

    uint32 gw = w0, gh = h0, gl = levelsIn;
    JQClampTextureSizeToCaps(caps, pf, &gw, &gh, &gl, allow);
    // ASSERT ends the test at the first mismatch, which keeps one broken rule from printing
    // thousands of failures.
    ASSERT_EQ(gw, w) << "round " << round << " " << w0 << "x" << h0;
    ASSERT_EQ(gh, h) << "round " << round << " " << w0 << "x" << h0;
    ASSERT_EQ(gl, levels) << "round " << round << " " << w0 << "x" << h0;

    // The cube edge.
    uint64_t e = std::max<uint64_t>(size(), 1);
    const uint32 e0 = uint32(e);
    // Cubes have no rounding down and no conditional exception: the edge goes up whenever the cube
    // bit is set.
    if (caps.TextureCaps & 0x20000) e = ModelRoundUpPow2(e);
    if (block) e = (e + 3) / 4 * 4;
    if (yuv) e = (e + 1) / 2 * 2;
    e = std::min<uint64_t>(e, std::min(caps.MaxTextureWidth, caps.MaxTextureHeight));
    uint32 cubeLevels = 1;
    if (caps.TextureCaps & 0x10000) cubeLevels = levelsIn ? std::min(levelsIn, ModelChain(e, e)) : 0;
    uint32 ge = e0;
    // The 2D call has overwritten gl, so the requested count is restored before the cube call.
    gl = levelsIn;
    JQClampCubeTextureSizeToCaps(caps, pf, &ge, &gl);
    ASSERT_EQ(ge, e) << "round " << round << " edge " << e0;
    ASSERT_EQ(gl, cubeLevels) << "round " << round << " edge " << e0;
  }
}

TEST(TextureCaps, SamplerFittingFollowsTheCapsModel) {
  std::mt19937 rng(81221);
  for (int round = 0; round < 20000; ++round) {
    D3DCAPS9 caps{};
    // One mask in four has every bit set, so rounds where nothing has to fall back occur as well
    // as mixed ones.
    auto bits = [&]() { return rng() % 4 == 0 ? 0xFFFFFFFFu : static_cast<DWORD>(rng()); };
    caps.TextureCaps = bits();
    caps.RasterCaps = bits();
    caps.TextureFilterCaps = bits();
    caps.CubeTextureFilterCaps = bits();
    // The device limit runs from 0 to 16 and the request from 0 to 19, so each can be the smaller
    // one and both can be 0.
    caps.MaxAnisotropy = rng() % 17;
    const bool cube = rng() % 2, filterable = rng() % 5 != 0, pow2Level0 = rng() % 2;
    const uint8 mag = rng() % 3, min = rng() % 3, mipIn = rng() % 3;
    const uint32 aniso = rng() % 20;
    const float bias = rng() % 2 ? 0.0f : -0.5f;
    // The filter bits come from the cube or the 2D field, and every later test of f follows that
    // choice.
    const DWORD f = cube ? caps.CubeTextureFilterCaps : caps.TextureFilterCaps;
    // A device that can neither point- nor linear-filter has no sensible answer; skip it.
    if (!(f & (D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR)) ||
        !(f & (D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR)))
      continue;
    // These are the results for a format that cannot be filtered: point filters, no mip filter,
    // anisotropy 1 and no bias.
    uint8 wantMag = 0, wantMin = 0, wantMip = 0;
    uint32 wantAniso = 1;
    float wantBias = 0;
    if (filterable) {
      wantAniso = std::max<uint32>(1, std::min<uint32>(aniso, caps.MaxAnisotropy));
      // The order of the steps matters: anisotropic first becomes linear, and that result is then
      // checked against the linear bit. With neither bit, 2 ends at 0. The early return can trust
      // that point filtering exists, because devices with neither basic filter were skipped above.
      auto fit = [&](uint8 v, DWORD anisotropic, DWORD linear, DWORD point) -> uint8 {
        if (v == 2 && !(f & anisotropic)) v = 1;
        if (v == 1 && !(f & linear)) return 0;
        if (v == 0 && !(f & point)) return 1;
        return v;
      };
      wantMag = fit(mag, D3DPTFILTERCAPS_MAGFANISOTROPIC, D3DPTFILTERCAPS_MAGFLINEAR, D3DPTFILTERCAPS_MAGFPOINT);
      wantMin = fit(min, D3DPTFILTERCAPS_MINFANISOTROPIC, D3DPTFILTERCAPS_MINFLINEAR, D3DPTFILTERCAPS_MINFPOINT);
      wantBias = (caps.RasterCaps & 0x2000) ? bias : 0.0f;
      wantMip = (caps.TextureCaps & (cube ? 0x10000u : 0x4000u)) ? mipIn : 0;
      // Linear falls to point before point is tested, so a 2 with neither mip bit ends at 0.
      if (wantMip == 2 && !(f & D3DPTFILTERCAPS_MIPFLINEAR)) wantMip = 1;
      if (wantMip == 1 && !(f & D3DPTFILTERCAPS_MIPFPOINT)) wantMip = 0;
      // Comes last because it overrides what the caps granted. Cube textures are exempt.
      if (!cube && (caps.TextureCaps & 0x2) && !pow2Level0) wantAniso = 1, wantMip = 0, wantBias = 0;
    }
    cTextureFilterState filter(0, mag, min, aniso);
    cTextureMipFilterState mip(0, mipIn, bias);
    JQClampSamplerStatesToCaps(caps, cube, filterable, pow2Level0, &filter, &mip);
    ASSERT_EQ(filter.magnification, wantMag) << "round " << round;
    ASSERT_EQ(filter.minification, wantMin) << "round " << round;
    ASSERT_EQ(filter.maxAnisotropy, wantAniso) << "round " << round;
    ASSERT_EQ(mip.mipFilter, wantMip) << "round " << round;
    // Exact comparison of floats is fine here, since the bias is either passed through or set to 0
    // and never calculated.
    ASSERT_EQ(mip.lodBias, wantBias) << "round " << round;
  }
}

TEST(MemorySurface, LocksClipAndRefuse) {
  std::vector<uint8> pixels(100 * 4 * 10);
  cJQRefPtr<cJQGraphic4MemorySurface> s(new cJQGraphic4MemorySurface(pixels.data(), F(D3DFMT_A8R8G8B8), 100, 10, 400));
  cJQGraphic4SurfaceLock lock;
  // The rectangle covers x from -5 to 5 and is clipped to 0 to 5, which leaves 5 pixels of 4
  // bytes, or 20 bytes per row.
  ASSERT_TRUE(s->LockRect(&lock, -5, 0, 10, 2, true));
  EXPECT_EQ(lock.left, 0);
  EXPECT_EQ(lock.right, 5);
  EXPECT_EQ(lock.bits, pixels.data());
  EXPECT_EQ(lock.rowBytes, 20u);
  EXPECT_EQ(s->GetLockCount(), 1);
  s->Unlock(&lock);
  EXPECT_EQ(lock.surface, nullptr);
  // A lock that misses the surface still succeeds, but with null bits and no lock held. Callers
  // must check bits before writing, and no Unlock follows here.
  ASSERT_TRUE(s->LockRect(&lock, 120, 0, 4, 4, false));  // right of the surface
  EXPECT_EQ(lock.bits, nullptr);
  EXPECT_EQ(s->GetLockCount(), 0);
  // The inner image refuses rectangles that leave it, start outside or are inverted.
  cJQGraphic4MemoryD3DSurface* image = s->GetImage();
  D3DLOCKED_RECT locked{};
  const RECT bad[] = {{100, 0, 101, 1}, {95, 0, 101, 1}, {0, 8, 4, 11}, {4, 4, 2, 6}, {-1, 0, 2, 2}};
  for (const RECT& r : bad) EXPECT_EQ(image->LockRect(&locked, &r, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(image->GetLockCount(), 0u);
  EXPECT_EQ(image->UnlockRect(), D3DERR_INVALIDCALL);
  // The native query adds no reference.
  void* out = nullptr;
  // AddRef followed by Release reads the current reference count without changing it. The same
  // pair after the query shows that the count has not moved.
  image->AddRef();
  const ULONG before = image->Release();
  ASSERT_TRUE(s->QueryInterface(kIIDJQGraphic4NativeResource, &out));
  EXPECT_EQ(out, static_cast<IDirect3DSurface9*>(image));
  image->AddRef();
  EXPECT_EQ(image->Release(), before);

  // Blocks: (6, 9) is block row 2, block column 1; 16 rows are 4 block rows.
  std::vector<uint8> blocks(4 * 4 * 8);
  // A DXT1 block takes 8 bytes, so 4 blocks across make a pitch of 32 bytes.
  cJQRefPtr<cJQGraphic4MemorySurface> dxt(new cJQGraphic4MemorySurface(blocks.data(), F(D3DFMT_DXT1), 16, 16, 32));
  ASSERT_TRUE(dxt->LockRect(&lock, 6, 9, 4, 4, true));
  EXPECT_EQ(lock.bits, blocks.data() + 2 * 32 + 8);
  dxt->Unlock(&lock);
  ASSERT_TRUE(dxt->LockAll(&lock, true));
  EXPECT_EQ(lock.rowCount, 4u);
  EXPECT_EQ(lock.rowBytes, 32u);
  dxt->Unlock(&lock);
  // A height that is not a multiple of 4 still ends in a (partly used) block row, and a lock
  // counts every block row its pixel rows touch.
  cJQRefPtr<cJQGraphic4MemorySurface> odd(new cJQGraphic4MemorySurface(blocks.data(), F(D3DFMT_DXT1), 16, 10, 32));
  struct Case {
    sint32 y, height;
    uint32 rows, firstRow;
  };
  // For {2, 4} the pixel rows 2 to 5 touch block rows 0 and 1, which makes 2 rows. For {5, 5} rows
  // 5 to 9 touch block rows 1 and 2, so the lock starts at block row 1.
  const Case cases[] = {{0, 10, 3, 0}, {0, 6, 2, 0}, {2, 4, 2, 0}, {3, 1, 1, 0}, {8, 2, 1, 2}, {5, 5, 2, 1}};
  for (const Case& c : cases) {
    ASSERT_TRUE(odd->LockRect(&lock, 0, c.y, 16, c.height, true));
    EXPECT_EQ(lock.rowCount, c.rows) << "rows " << c.y << " + " << c.height;
    EXPECT_EQ(lock.bits, blocks.data() + c.firstRow * 32);
    odd->Unlock(&lock);
  }
  ASSERT_TRUE(odd->LockAll(&lock, true));
  EXPECT_EQ(lock.rowCount, 3u);
  odd->Unlock(&lock);
}

TEST(MemorySurface, RectanglesFormatCodesAndStretchClipping) {
  cJQRect r;
  EXPECT_TRUE(cJQRect::Intersect(&r, {0, 0, 10, 10}, {5, 5, 20, 20}));
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.right, 10);
  EXPECT_TRUE(cJQRect::Intersect(&r, {0, 0, 10, 10}, {10, 0, 20, 10}));  // touching
  EXPECT_TRUE(r.IsEmpty());
  EXPECT_FALSE(cJQRect::Intersect(&r, {0, 0, 10, 10}, {11, 0, 20, 10}));
  // A failed intersection clears the result, so nothing of the previous rectangle is left in r.
  EXPECT_EQ(r.right, 0);

  // A code of 0 means that the format has no Draw2D equivalent. Several formats share it, so the
  // way back is tested just for the other codes.
  const std::pair<uint32, uint32> codes[] = {{D3DFMT_R5G6B5, 5},   {D3DFMT_X1R5G5B5, 4}, {D3DFMT_A1R5G5B5, 6},
                                             {D3DFMT_A4R4G4B4, 7}, {D3DFMT_X8R8G8B8, 8}, {D3DFMT_A8R8G8B8, 9},
                                             {D3DFMT_DXT1, 0},     {D3DFMT_D24S8, 0}};
  for (auto [format, code] : codes) {
    EXPECT_EQ(JQGraphic4FormatToDraw2DCode(F(format)), code) << format;
    if (code) {
      EXPECT_EQ(JQGraphic4Draw2DCodeToFormat(code), F(format));
    }
  }
  EXPECT_EQ(JQGraphic4Draw2DCodeToFormat(3), nullptr);

  // A 2x stretch clipped on the left by 4 destination pixels moves the source by 2.
  RECT d{-4, 0, 16, 20}, s{0, 0, 10, 10};
  EXPECT_TRUE(JQGraphic4ClipStretchRects(&d, RECT{0, 0, 100, 100}, &s, RECT{0, 0, 10, 10}));
  EXPECT_EQ(d.left, 0);
  EXPECT_EQ(s.left, 2);
  EXPECT_EQ(s.right, 10);
  // The source lies wholly outside its bounds of 0 to 10, so nothing is left to copy and the call
  // returns false.
  RECT d2{0, 0, 10, 10}, s2{20, 0, 30, 10};
  EXPECT_FALSE(JQGraphic4ClipStretchRects(&d2, RECT{0, 0, 100, 100}, &s2, RECT{0, 0, 10, 10}));
}

TEST(MemorySurface, ReaderShowsTheLockToTheDrawingCode) {
  std::vector<uint8> pixels(4 * 3 * 2, 0);
  pixels[3 * 1 + 0] = 0x11, pixels[3 * 1 + 1] = 0x22, pixels[3 * 1 + 2] = 0x33;
  cJQRefPtr<cJQGraphic4MemorySurface> s(new cJQGraphic4MemorySurface(pixels.data(), F(D3DFMT_R8G8B8), 4, 2, 12));
  // The reader takes its lock when it is constructed and holds it for its lifetime, as the lock
  // counts before and after show.
  cJQRefPtr<cJQGraphic4SurfaceReader> reader(new cJQGraphic4SurfaceReader(s));
  EXPECT_EQ(s->GetLockCount(), 1);
  EXPECT_EQ(reader->GetWidth(), 4);
  EXPECT_EQ(reader->GetHeight(), 2);
  EXPECT_EQ(reader->GetBytesPerPixel(), 3u);
  // The first byte in memory is the lowest byte of the pixel value, so 11 22 33 reads as 0x332211.
  EXPECT_EQ(reader->GetPixel(1, 0), 0x332211u);
  reader->SetPixel(3, 1, 0xABCDEF);
  // Row 1 starts at byte 12 and pixel 3 lies 9 bytes further on; the low byte 0xEF comes first.
  EXPECT_EQ(pixels[12 + 9], 0xEF);
  EXPECT_EQ(pixels[12 + 11], 0xAB);
  EXPECT_EQ(reader->GetPixel(4, 0), 0u);  // outside
  void* out = nullptr;
  EXPECT_TRUE(reader->QueryInterface(kIIDJQDrawSurface, &out));
  // Gives back the reference that QueryInterface added. Without it, clearing the smart pointer
  // would not be the last release and the surface would stay locked.
  reader->Release();
  reader = nullptr;
  EXPECT_EQ(s->GetLockCount(), 0);  // released: unlocked

  std::vector<uint16> p565(4, 0);
  cJQRefPtr<cJQGraphic4MemorySurface> s565(
      new cJQGraphic4MemorySurface(reinterpret_cast<uint8*>(p565.data()), F(D3DFMT_R5G6B5), 2, 2, 4));
  cJQRefPtr<cJQGraphic4SurfaceReader> r565(new cJQGraphic4SurfaceReader(s565));
  cJQPixelFormat format;
  EXPECT_EQ(r565->GetPixelFormat(&format), 5u);
  EXPECT_EQ(format.bitsPerPixel, 16u);
  // Full red fills the 5-bit field: 31 shifted left by 11 is 0xF800.
  EXPECT_EQ(r565->ColorToPixel(255, 0, 0), 0xF800u);
  uint8 r = 0, g = 0, b = 0;
  EXPECT_TRUE(r565->PixelToRGB(0x07E0, &r, &g, &b));
  EXPECT_EQ(g, 63);  // the raw field, as the colour interface unpacks it
  EXPECT_EQ(r, 0);
}

TEST(MemoryTexture, LevelsAnswerTheirOwnSizeAndCopyBetweenMemory) {
  std::vector<uint32> l0(8 * 4), l1(4 * 2), l2(2);
  cJQRefPtr<cJQGraphic4MemoryTexture> t(new cJQGraphic4MemoryTexture());
  // The levels work on these vectors directly, so the vectors must outlive the texture. The last
  // argument is the pitch in bytes, 8 pixels of 4 bytes here.
  t->Create(reinterpret_cast<uint8*>(l0.data()), F(D3DFMT_A8R8G8B8), 8, 4, 32);
  t->AddLevel(reinterpret_cast<uint8*>(l1.data()), 4, 2, 16);
  t->AddLevel(reinterpret_cast<uint8*>(l2.data()), 2, 1, 8);
  EXPECT_EQ(t->GetLevelCount(), 3u);
  EXPECT_EQ(t->GetLevelWidth(1), 4u);
  EXPECT_EQ(t->GetLevelHeight(2), 1u);
  // Asking for a level past the end gives 0 rather than failing.
  EXPECT_EQ(t->GetLevelWidth(3), 0u);
  void* out = nullptr;
  // A memory texture has no native texture to hand out, so code that needs one can tell it from a
  // device texture.
  EXPECT_FALSE(t->QueryInterface(kIIDJQGraphic4NativeTexture, &out));
  // Memory to memory copies need no device.
  for (uint32 i = 0; i < l0.size(); ++i) l0[i] = i;
  std::vector<uint32> other(8 * 4);
  cJQRefPtr<cJQGraphic4MemorySurface> s(
      new cJQGraphic4MemorySurface(reinterpret_cast<uint8*>(other.data()), F(D3DFMT_A8R8G8B8), 8, 4, 32));
  const RECT part{2, 1, 5, 3};
  // The part is 3 x 2 pixels starting at (2, 1). Its first pixel is 1 * 8 + 2 = 10, and target
  // pixel (2, 1) comes from source (4, 2), which is 20. Column 3 lies outside the copy and stays
  // 0.
  EXPECT_TRUE(s->CopyRectFrom(POINT{0, 0}, t->GetLevelSurface(0, 0), &part));
  EXPECT_EQ(other[0], 10u);
  EXPECT_EQ(other[8 + 2], 20u);
  EXPECT_EQ(other[3], 0u);
}

TEST(SoftwareFilters, PackedAndEightBitVectors) {
  // Halves round up: (1 + 0 + 1) / 2 is 1, and 0xFF with 0 gives 0x80 in each byte without
  // spilling into its neighbour.
  EXPECT_EQ(JQAveragePacked(0x00000001u, 0, kJQMask8888), 0x00000001u);
  EXPECT_EQ(JQAveragePacked(0xFF00FF00u, 0x00FF00FFu, kJQMask8888), 0x80808080u);
  // 2:10:10:10: each field averages on its own.
  const uint32 a = (3u << 30) | (1023u << 20) | (0u << 10) | 1u, b = (0u << 30) | (0u << 20) | (1023u << 10) | 2u;
  // By field: (3 + 0 + 1) / 2 = 2, (1023 + 0 + 1) / 2 = 512 twice, and (1 + 2 + 1) / 2 = 2.
  const uint32 avg = JQAveragePacked(a, b, kJQMask2101010);
  EXPECT_EQ(avg >> 30, 2u);
  EXPECT_EQ((avg >> 20) & 1023, 512u);
  EXPECT_EQ((avg >> 10) & 1023, 512u);
  EXPECT_EQ(avg & 1023, 2u);

  const uint8 row[4] = {10, 20, 30, 40};
  uint8 out[2];
  // At the ends the outer tap folds onto the edge pixel, giving weights 3, 4, 1. The first output
  // is (30 + 80 + 30 + 4) >> 3 = 18 and the mirrored last one is (20 + 120 + 120 + 4) >> 3 = 33.
  JQFourTapRow8(out, row, 4);
  EXPECT_EQ(out[0], 18);
  EXPECT_EQ(out[1], 33);
  JQBoxRow8(out, row, 4);
  EXPECT_EQ(out[0], 15);
  EXPECT_EQ(out[1], 35);

  // A 1 x 8 level uses only the vertical step, an 8 x 1 level only the horizontal one.
  sJQWorkLevel tall, wide, next;
  tall.width = 1, tall.height = 8, tall.bytesPerPixel = 1;
  wide.width = 8, wide.height = 1, wide.bytesPerPixel = 1;
  tall.pixels = {0, 10, 20, 30, 40, 50, 60, 70};
  // Both levels hold the same bytes, so the vertical and the horizontal step must give the same
  // four averages.
  wide.pixels = tall.pixels;
  JQFilterLevel(tall, &next, 2, false);
  EXPECT_EQ(next.width, 1u);
  EXPECT_EQ(next.pixels, (std::vector<uint8>{5, 25, 45, 65}));
  JQFilterLevel(wide, &next, 2, false);
  EXPECT_EQ(next.height, 1u);
  EXPECT_EQ(next.pixels, (std::vector<uint8>{5, 25, 45, 65}));
  // The last argument selects the four-tap filter instead of the pair average. Its edge weights
  // give (0 + 40 + 20 + 4) >> 3 = 8.
  JQFilterLevel(tall, &next, 2, true);
  EXPECT_EQ(next.pixels[0], uint8((3 * 0 + 4 * 10 + 20 + 4) >> 3));
}

TEST(SoftwareFilters, BlockDecoders) {
  uint32 px[16];
  // Three-colour mode (colour 0 equal to colour 1): index 3 is transparent black.
  const uint8 dxt1[8] = {0x1F, 0x00, 0x1F, 0x00, 0xFF, 0x00, 0x00, 0x00};
  JQDecodeDXT1Block(dxt1, px);
  EXPECT_EQ(px[0], 0u);
  EXPECT_EQ(px[4], 0xFF0000FFu);
  // Four-colour mode: red to blue.
  const uint8 four[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0};
  JQDecodeDXT1Block(four, px);
  EXPECT_EQ(px[0], 0xFFFF0000u);
  EXPECT_EQ(px[1], 0xFF0000FFu);
  EXPECT_EQ(px[2], 0xFFAA0055u);
  EXPECT_EQ(px[3], 0xFF5500AAu);
  // Alpha is 4 bits per pixel, low half first, so the row reads 0, 1, 0, 15. Multiplying by 17
  // spreads that to 0, 17, 0, 255.
  uint8 dxt3[16] = {0x10, 0xF0};
  std::memcpy(dxt3 + 8, four, 8);
  JQDecodeDXT3Block(dxt3, px);
  EXPECT_EQ(px[0] >> 24, 0u);
  EXPECT_EQ(px[1] >> 24, 17u);
  EXPECT_EQ(px[3] >> 24, 255u);
  // The 3-bit indices start at byte 2, and 0x08 sets the second of them to 1.
  uint8 dxt5[16] = {200, 100, 0x08, 0, 0, 0, 0, 0};  // pixel 0 index 0, pixel 1 index 1
  std::memcpy(dxt5 + 8, four, 8);
  JQDecodeDXT5Block(dxt5, px);
  EXPECT_EQ(px[0] >> 24, 200u);
  EXPECT_EQ(px[1] >> 24, 100u);
  EXPECT_EQ(px[2] >> 24, 200u);
  // Whole surfaces: the destination lock bounds what is written; a short source is refused.
  std::vector<uint8> blocks(2 * 8, 0);
  std::memcpy(blocks.data(), four, 8);
  std::memcpy(blocks.data() + 8, four, 8);
  // Holds one word more than the 6 x 3 destination needs, as a marker to show writes past its end.
  std::vector<uint32> pixels(6 * 3 + 1, 0x12345678u);
  cJQRefPtr<cJQGraphic4MemorySurface> src(new cJQGraphic4MemorySurface(blocks.data(), F(D3DFMT_DXT1), 8, 4, 16));
  cJQRefPtr<cJQGraphic4MemorySurface> dst(
      new cJQGraphic4MemorySurface(reinterpret_cast<uint8*>(pixels.data()), F(D3DFMT_A8R8G8B8), 6, 3, 24));
  cJQGraphic4SurfaceLock s, d;
  ASSERT_TRUE(src->LockAll(&s, true));
  ASSERT_TRUE(dst->LockAll(&d, false));
  EXPECT_TRUE(DecodeDXT1Surface(s, d));
  EXPECT_EQ(pixels[0], 0xFFFF0000u);
  // Pixel 4 is the first column of the second block, of which just two columns fit into the width
  // of 6.
  EXPECT_EQ(pixels[4], 0xFFFF0000u);
  EXPECT_EQ(pixels[6 * 3], 0x12345678u);  // past the destination
  EXPECT_FALSE(DecodeDXT3Surface(s, d));  // 8 bytes per block where 16 are needed
  src->Unlock(&s);
  dst->Unlock(&d);
}

TEST(SoftwareFilters, WholeSurfacesDecodeAsTheirBlocks) {
  // Random blocks over a 12 x 8 level (whole blocks) and a 10 x 7 one (clipped edges): every
  // pixel equals the block decoder's, and nothing beyond the destination is written.
  uint32 seed = 12345;
  // The multiplication wraps in unsigned arithmetic, which is well defined. Bytes are taken from
  // the top of the value, because the low bits of such a generator repeat quickly.
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  const uint32 kinds[3] = {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5};
  for (int run = 0; run < 6; ++run) {  // each kind with the AVX2 decoder (where present) and the portable one
    const uint32 kind = kinds[run % 3];
    // This flag is global, so it is cleared again after the loop to keep later tests on the
    // default decoder.
    gJQPortableBlockDecoding = run >= 3;
    const uint32 bytes = kind == D3DFMT_DXT1 ? 8 : 16;
    std::vector<uint8> blocks(3 * 2 * bytes);
    for (uint8& b : blocks) b = uint8(next() >> 24);
    for (auto [w, h] : {std::pair<uint32, uint32>{12, 8}, {10, 7}}) {
      // Both sizes use a pitch of 12 pixels, so with 10 x 7 the last two columns and the bottom
      // row keep the marker and would show a write beyond the clipped edge.
      std::vector<uint32> pixels(12 * 8 + 4, 0xDEADBEEFu);
      cJQRefPtr<cJQGraphic4MemorySurface> src(new cJQGraphic4MemorySurface(blocks.data(), F(kind), 12, 8, 3 * bytes));
      cJQRefPtr<cJQGraphic4MemorySurface> dst(
          new cJQGraphic4MemorySurface(reinterpret_cast<uint8*>(pixels.data()), F(D3DFMT_A8R8G8B8), w, h, 48));
      cJQGraphic4SurfaceLock s, d;
      ASSERT_TRUE(src->LockAll(&s, true));
      ASSERT_TRUE(dst->LockAll(&d, false));
      const bool ok = kind == D3DFMT_DXT1 ? DecodeDXT1Surface(s, d)
                      : kind == D3DFMT_DXT3 ? DecodeDXT3Surface(s, d)
                                            : DecodeDXT5Surface(s, d);
      EXPECT_TRUE(ok);
      src->Unlock(&s);
      dst->Unlock(&d);
      for (uint32 by = 0; by < 2; ++by)
        for (uint32 bx = 0; bx < 3; ++bx) {
          uint32 block[16];
          const uint8* b = blocks.data() + (by * 3 + bx) * bytes;
          if (kind == D3DFMT_DXT1) JQDecodeDXT1Block(b, block);
          if (kind == D3DFMT_DXT3) JQDecodeDXT3Block(b, block);
          if (kind == D3DFMT_DXT5) JQDecodeDXT5Block(b, block);
          for (uint32 y = 0; y < 4; ++y)
            for (uint32 x = 0; x < 4; ++x) {
              const uint32 px = bx * 4 + x, py = by * 4 + y;
              const uint32 expected = px < w && py < h ? block[y * 4 + x] : 0xDEADBEEFu;
              EXPECT_EQ(pixels[py * 12 + px], expected) << kind << " " << px << "," << py << " run " << run;
            }
        }
    }
  }
  gJQPortableBlockDecoding = false;
  // The DXT5 alpha values of both modes.
  uint8 block[16] = {};
  uint32 out[16];
  block[0] = 10, block[1] = 80;  // five-value mode: 10, 80, 24, 38, 52, 66, 0, 255
  const uint32 five[8] = {10, 80, 24, 38, 52, 66, 0, 255};
  // The first alpha is the larger one here, which gives six values in between, for example (6 * 80
  // + 10) / 7 = 70.
  const uint32 sixValues[8] = {80, 10, 70, 60, 50, 40, 30, 20};
  for (int mode = 0; mode < 2; ++mode) {
    if (mode == 1) block[0] = 80, block[1] = 10;
    for (uint32 i = 0; i < 8; ++i) {
      // The 48 index bits are stored lowest byte first, so pixel 0 takes the lowest 3 bits and the
      // other pixels keep index 0.
      uint64_t bits = uint64_t(i);  // pixel 0 takes index i
      for (int k = 0; k < 6; ++k) block[2 + k] = uint8(bits >> (8 * k));
      JQDecodeDXT5Block(block, out);
      EXPECT_EQ(out[0] >> 24, mode == 0 ? five[i] : sixValues[i]) << mode << " " << i;
    }
  }
}

TEST(SoftwareFilters, ConvertTextureAndNormalMap) {
  // An 8 x 8 A8R8G8B8 chain rebuilt in place from level 0.
  std::vector<uint32> l0(64, 0xFF204060u), l1(16), l2(4), l3(1);
  l0[0] = 0xFFFFFFFFu;
  cJQRefPtr<cJQGraphic4MemoryTexture> t(new cJQGraphic4MemoryTexture());
  t->Create(reinterpret_cast<uint8*>(l0.data()), F(D3DFMT_A8R8G8B8), 8, 8, 32);
  t->AddLevel(reinterpret_cast<uint8*>(l1.data()), 4, 4, 16);
  t->AddLevel(reinterpret_cast<uint8*>(l2.data()), 2, 2, 8);
  t->AddLevel(reinterpret_cast<uint8*>(l3.data()), 1, 1, 4);
  EXPECT_TRUE(ConvertTexture(t, t, false));
  // The 2 x 2 square holds one white pixel and three equal ones, so the second pair averages to
  // itself. Rounding happens twice, and the expected value has to nest the same way: red goes from
  // 255 and 32 to 144, then with 32 to 88.
  EXPECT_EQ(l1[0], JQAveragePacked(JQAveragePacked(0xFFFFFFFFu, 0xFF204060u, kJQMask8888), 0xFF204060u, kJQMask8888));
  // Pixel (1, 1) covers columns and rows 2 to 3 of level 0, away from the white pixel, so the
  // colour must come through unchanged.
  EXPECT_EQ(l1[5], 0xFF204060u);
  EXPECT_NE(l3[0], 0u);
  // A copy into a smaller texture takes the matching levels.
  std::vector<uint32> m0(16), m1(4);
  cJQRefPtr<cJQGraphic4MemoryTexture> small(new cJQGraphic4MemoryTexture());
  small->Create(reinterpret_cast<uint8*>(m0.data()), F(D3DFMT_A8R8G8B8), 4, 4, 16);
  small->AddLevel(reinterpret_cast<uint8*>(m1.data()), 2, 2, 8);
  // The levels are matched by size: the 4 x 4 top level of the target takes level 1 of the source,
  // and the 2 x 2 one takes level 2.
  EXPECT_TRUE(ConvertTexture(t, small, true));
  EXPECT_EQ(m0, l1);
  EXPECT_EQ(m1, l2);
  // Not a power of two: refused.
  std::vector<uint32> odd(6 * 4);
  cJQRefPtr<cJQGraphic4MemoryTexture> npot(new cJQGraphic4MemoryTexture());
  npot->Create(reinterpret_cast<uint8*>(odd.data()), F(D3DFMT_A8R8G8B8), 6, 4, 24);
  EXPECT_FALSE(ConvertTexture(npot, small, true));

  // A flat height map gives (128, 128, 255, 255) for any amplitude; a wrong format is refused.
  std::vector<uint8> heights(4 * 4, 77);
  std::vector<uint32> normals(16);
  cJQRefPtr<cJQGraphic4MemoryTexture> h(new cJQGraphic4MemoryTexture()), n(new cJQGraphic4MemoryTexture());
  h->Create(heights.data(), F(D3DFMT_L8), 4, 4, 4);
  n->Create(reinterpret_cast<uint8*>(normals.data()), F(D3DFMT_X8R8G8B8), 4, 4, 16);
  for (float amplitude : {0.5f, 1.0f, 8.0f}) {
    EXPECT_TRUE(GenerateNormalMap(h, n, amplitude));
    // Without a slope the normal points straight out: red and green sit at the midpoint 0x80 and
    // blue at 0xFF. The unused top byte is written as 0xFF too.
    for (uint32 v : normals) EXPECT_EQ(v, 0xFF8080FFu);
  }
  // The source has to be a height map such as the L8 one above; an X8R8G8B8 source is turned down.
  EXPECT_FALSE(GenerateNormalMap(n, n, 1.0f));
  // A slope: heights rising to the right tilt the normal towards -x (red below 128), more
  // steeply with a larger amplitude.
  for (uint32 y = 0; y < 4; ++y)
    for (uint32 x = 0; x < 4; ++x) heights[y * 4 + x] = uint8(x * 20);
  // The texture reads the heights vector directly, so the new slope takes effect without creating
  // it again.
  ASSERT_TRUE(GenerateNormalMap(h, n, 1.0f));
  // Pixel (1, 1) has neighbours on all sides, so the result does not depend on how edges are
  // treated. Red is the byte at bit 16.
  const uint32 gentle = (normals[4 + 1] >> 16) & 0xFF;
  ASSERT_TRUE(GenerateNormalMap(h, n, 8.0f));
  const uint32 steep = (normals[4 + 1] >> 16) & 0xFF;
  EXPECT_LT(gentle, 128u);
  EXPECT_LT(steep, gentle);
}

}  // namespace
