// Surface loading, filtering, normal maps, image codecs and vertex-cache ordering.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/d3d9/tests/JQD3D9TestUtil.h"
#include "platform/d3dx/JQD3DX.h"

namespace nJQD3D9Test {
namespace {

using D3DXSurface = cDeviceTest;

// Returns a surface's pixels as ARGB words with no gaps between rows, whatever its format, so
// tests can compare whole images with ==. A failed lock is recorded with EXPECT because ASSERT's
// bare return does not compile in a function that returns a value.
std::vector<DWORD> Read(IDirect3DSurface9* s) {
  D3DSURFACE_DESC d;
  s->GetDesc(&d);
  std::vector<DWORD> out(size_t(d.Width) * d.Height);
  D3DLOCKED_RECT lr;
  EXPECT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Source rows advance by Pitch, which can be larger than the pixels of a row, while the output
  // advances by Width.
  for (UINT y = 0; y < d.Height; ++y)
    D3DConvertToARGB(d.Format, static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, &out[y * d.Width], d.Width);
  s->UnlockRect();
  return out;
}

TEST_F(D3DXSurface, LoadFromMemoryConvertsScalesAndKeys) {
  cRef<IDirect3DSurface9> dst;
  ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(2, 2, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, dst.out(), nullptr), D3D_OK);
  // A 4x4 R5G6B5 image: left half red, right half blue; box filtering halves it exactly.
  WORD src[16];
  // The top five bits of R5G6B5 are red and the lowest five blue, so columns 0 and 1 are full red
  // and columns 2 and 3 full blue.
  for (int i = 0; i < 16; ++i) src[i] = (i % 4) < 2 ? 0xF800 : 0x001F;
  RECT sr{0, 0, 4, 4};
  // The 8 is the source pitch, four pixels of two bytes. The final 0 is the colour key, and 0
  // means no keying.
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(dst, nullptr, nullptr, src, D3DFMT_R5G6B5, 8, nullptr, &sr, D3DX_FILTER_BOX, 0),
            D3D_OK);
  // Each destination pixel averages a 2x2 area of a single colour, so no rounding enters and the
  // comparison can be exact.
  EXPECT_EQ(Read(dst), (std::vector<DWORD>{0xffff0000u, 0xff0000ffu, 0xffff0000u, 0xff0000ffu}));
  // The colour key turns matching pixels transparent black.
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(dst, nullptr, nullptr, src, D3DFMT_R5G6B5, 8, nullptr, &sr, D3DX_FILTER_POINT,
                                      0xff0000ffu),
            D3D_OK);
  // Point sampling gives destination pixel 1 the source column (2*1+1)*4/(2*2) = 3, which is blue
  // and therefore keyed.
  EXPECT_EQ(Read(dst)[1], 0u);
  // It picks source pixels before filtering: red next to a keyed blue averages with
  // transparent black.
  const DWORD pair[2] = {0xffff0000u, 0xff0000ffu};
  RECT pairRect{0, 0, 2, 1}, one{0, 0, 1, 1};
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(dst, nullptr, &one, pair, D3DFMT_A8R8G8B8, 8, nullptr, &pairRect,
                                      D3DX_FILTER_BOX, 0xff0000ffu),
            D3D_OK);
  // Averaging ffff0000 with 00000000 gives 127.5 in alpha and red, about 0x80, and no blue. Keying
  // after the filter would instead meet the blend ff800080, which differs from the key, and leave
  // the blue in.
  EXPECT_TRUE(ColorNear(Read(dst)[0], 0x80800000u));
  // Bad pitch, rectangles outside.
  EXPECT_EQ(D3DXLoadSurfaceFromMemory(dst, nullptr, nullptr, src, D3DFMT_R5G6B5, 4, nullptr, &sr, D3DX_FILTER_BOX, 0),
            D3DERR_INVALIDCALL);
  // A row must fit its pitch however it is measured: a block row of two DXT1 blocks takes 16
  // bytes, and 2^30 + 1 four-byte pixels do not fit 8 bytes (in 32 bits they wrapped to 4).
  const BYTE blocks[32] = {};
  // The 8x8 rectangle is two rows of two 8-byte DXT1 blocks, exactly the 32 bytes of the array
  // when the pitch is 16.
  RECT twoBlocks{0, 0, 8, 8}, wide{0, 0, 0x40000001, 1};
  EXPECT_EQ(D3DXLoadSurfaceFromMemory(dst, nullptr, nullptr, blocks, D3DFMT_DXT1, 8, nullptr, &twoBlocks,
                                      D3DX_FILTER_POINT, 0),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXLoadSurfaceFromMemory(dst, nullptr, nullptr, blocks, D3DFMT_DXT1, 16, nullptr, &twoBlocks,
                                      D3DX_FILTER_POINT, 0),
            D3D_OK);
  EXPECT_EQ(D3DXLoadSurfaceFromMemory(dst, nullptr, nullptr, blocks, D3DFMT_A8R8G8B8, 8, nullptr, &wide,
                                      D3DX_FILTER_POINT, 0),
            D3DERR_INVALIDCALL);
  // The rectangle starts inside the 2x2 surface but ends at 3, so overlapping the surface is not
  // enough to be accepted.
  RECT outside{1, 1, 3, 3};
  EXPECT_EQ(D3DXLoadSurfaceFromMemory(dst, nullptr, &outside, src, D3DFMT_R5G6B5, 8, nullptr, &sr, D3DX_FILTER_BOX, 0),
            D3DERR_INVALIDCALL);
}

TEST_F(D3DXSurface, FilterTextureFillsLowerLevels) {
  cRef<IDirect3DTexture9> t;
  // A level count of 0 asks for the full chain, here 4x4, 2x2 and 1x1. That is why the loop below
  // stops before 3 and why level 3 is refused as a source.
  ASSERT_EQ(mDevice->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.out(), nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
  // Checkerboard of black and white: every lower level averages to mid grey.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = ((x + y) & 1) ? 0xffffffffu : 0xff000000u;
  t->UnlockRect(0);
  // The 0 is the level to start from: level 0 is read and the levels below it are written.
  ASSERT_EQ(D3DXFilterTexture(t, nullptr, 0, D3DX_FILTER_BOX), D3D_OK);
  for (UINT l = 1; l < 3; ++l) {
    cRef<IDirect3DSurface9> s;
    ASSERT_EQ(t->GetSurfaceLevel(l, s.out()), D3D_OK);
    // Two black and two white pixels average to 127.5, which can round either way, so the
    // comparison needs a tolerance.
    for (DWORD p : Read(s)) EXPECT_TRUE(ColorNear(p, 0xff808080u)) << l;
  }
  EXPECT_EQ(D3DXFilterTexture(t, nullptr, 3, D3DX_FILTER_BOX), D3DERR_INVALIDCALL);
}

// Seeded random ARGB pixels (a small LCG, so that every run sees the same images).
std::vector<DWORD> RandomPixels(size_t n, DWORD seed) {
  std::vector<DWORD> out(n);
  // The arithmetic wraps at 32 bits. The odd multiplier gives different seeds different starting
  // states.
  DWORD s = seed * 2654435761u + 1;
  for (DWORD& p : out) {
    s = s * 1664525u + 1013904223u;
    // With an odd multiplier and an odd increment the lowest bit of the state merely alternates,
    // so higher bits are folded down to make the low channels vary as well.
    p = s ^ (s >> 13);
  }
  return out;
}

// The counterpart of Read: it takes packed ARGB rows, at least Width * Height words, and converts
// them to the surface's own format. ASSERT returns from this helper only, so after a failed lock
// the calling test still runs on.
void WritePixels(IDirect3DSurface9* s, const std::vector<DWORD>& argb) {
  D3DSURFACE_DESC d;
  s->GetDesc(&d);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
  for (UINT y = 0; y < d.Height; ++y)
    D3DConvertFromARGB(d.Format, &argb[y * d.Width], static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, d.Width);
  s->UnlockRect();
}

// Reference of the area filters: every source pixel contributes to the destination pixels it
// overlaps in proportion to the overlap, so each source pixel contributes equally in total.
// Source pixel i spans [i * dw, (i + 1) * dw) and destination pixel x spans [x * sw, (x + 1) * sw)
// on a common axis.
std::vector<DWORD> AreaReference(const std::vector<DWORD>& src, UINT srcWidth, const RECT& sr, UINT dw, UINT dh) {
  // The weights below depend on the size of the rectangle, while indexing into src depends on the
  // width of the whole image, so the two are kept apart.
  const UINT sw = UINT(sr.right - sr.left), sh = UINT(sr.bottom - sr.top);
  // Integer spans keep the weights exact. Going from 3 pixels to 2, source pixel 1 spans [2, 4)
  // and destination pixel 0 spans [0, 3), so they overlap by 1; source pixel 0 overlaps by 2, and
  // the weights are 2:1. The hi > lo test also stops the unsigned subtraction from wrapping for
  // spans that do not meet.
  auto overlap = [](uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1) {
    const uint64_t lo = std::max(a0, b0), hi = std::min(a1, b1);
    return hi > lo ? double(hi - lo) : 0.0;
  };
  std::vector<DWORD> out(size_t(dw) * dh);
  for (UINT y = 0; y < dh; ++y)
    for (UINT x = 0; x < dw; ++x) {
      double sum[4] = {0, 0, 0, 0};
      for (UINT j = 0; j < sh; ++j) {
        const double wy = overlap(uint64_t(j) * dh, uint64_t(j + 1) * dh, uint64_t(y) * sh, uint64_t(y + 1) * sh);
        // Rows that miss the destination pixel add nothing, so their columns need not be visited.
        if (wy == 0) continue;
        for (UINT i = 0; i < sw; ++i) {
          const double wx = overlap(uint64_t(i) * dw, uint64_t(i + 1) * dw, uint64_t(x) * sw, uint64_t(x + 1) * sw);
          // src holds the whole image, so the row step is srcWidth and the rectangle's corner is
          // added to both coordinates.
          const DWORD c = src[size_t(sr.top + LONG(j)) * srcWidth + UINT(sr.left) + i];
          for (int k = 0; k < 4; ++k) sum[k] += wx * wy * ((c >> (8 * k)) & 0xff);
        }
      }
      DWORD c = 0;
      // On the common axes a destination pixel measures sw by sh, so its weights add up to sw *
      // sh. Dividing by that gives a true mean of at most 255, which cannot spill into the next
      // channel.
      for (int k = 0; k < 4; ++k) c |= DWORD(std::lround(sum[k] / (double(sw) * sh))) << (8 * k);
      out[size_t(y) * dw + x] = c;
    }
  return out;
}

// Channels are compared one at a time because a difference of whole words misleads: 0x0100 and
// 0x00ff differ by 1 as numbers but by 255 in the lowest channel. A tolerance of 0 means equality.
bool ChannelsWithin(DWORD a, DWORD b, int tolerance) {
  for (int k = 0; k < 32; k += 8)
    if (std::abs(int((a >> k) & 0xff) - int((b >> k) & 0xff)) > tolerance) return false;
  return true;
}

// Loads a rectangle of a seeded random image into a rectangle of a larger surface, for every
// filter and for ratios up, down, by whole factors and not, from single pixels and single rows,
// and compares with the reference of each filter; the pixels around the destination rectangle
// keep what they held.
TEST_F(D3DXSurface, StretchedLoadsMatchTheFilterDefinitions) {
  struct sCase {
    UINT sw, sh, dw, dh;
  };
  const sCase cases[] = {
      {3, 1, 2, 1}, {5, 3, 2, 1}, {7, 5, 3, 2}, {1, 6, 4, 2}, {4, 4, 8, 8},  {2, 3, 5, 7}, {6, 1, 1, 1},
      {9, 9, 3, 3}, {1, 1, 3, 2}, {10, 4, 5, 3}, {3, 3, 3, 3}, {8, 2, 2, 9}, {5, 5, 7, 3},
  };
  // The sizes leave room for the largest case at the offsets used below: the source needs 2 + 10
  // columns and 1 + 9 rows, the destination 1 + 8 columns and 3 + 9 rows. A larger case needs
  // these raised, or the load is refused and the reference reads past its image.
  const UINT srcW = 12, srcH = 11, dstW = 12, dstH = 12;
  const std::vector<DWORD> source = RandomPixels(size_t(srcW) * srcH, 7);
  // A different seed from the source, so that a source pixel written outside the rectangle shows
  // up against the background.
  const std::vector<DWORD> background = RandomPixels(size_t(dstW) * dstH, 8);
  cRef<IDirect3DSurface9> dst;
  ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(dstW, dstH, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, dst.out(), nullptr),
            D3D_OK);
  // Only POINT has a reference of its own. The other entries, the default included, must all match
  // the area average.
  const DWORD filters[] = {D3DX_FILTER_POINT, D3DX_FILTER_TRIANGLE, D3DX_FILTER_BOX,
                           D3DX_FILTER_TRIANGLE | D3DX_FILTER_MIRROR, D3DX_DEFAULT};
  for (const sCase& c : cases)
    for (DWORD filter : filters) {
      // The x and y offsets differ in both rectangles, so a mix-up of left with top or of source
      // with destination moves the result.
      const RECT sr{2, 1, LONG(2 + c.sw), LONG(1 + c.sh)}, dr{1, 3, LONG(1 + c.dw), LONG(3 + c.dh)};
      // The background is restored for each combination; otherwise pixels left by the previous
      // load would be taken for stray writes.
      WritePixels(dst, background);
      ASSERT_EQ(D3DXLoadSurfaceFromMemory(dst, nullptr, &dr, source.data(), D3DFMT_A8R8G8B8, srcW * 4, nullptr, &sr,
                                          filter, 0),
                D3D_OK);
      std::vector<DWORD> want;
      if (filter == D3DX_FILTER_POINT) {
        // The source pixel under the destination pixel's centre.
        want.resize(size_t(c.dw) * c.dh);
        // The centre (x + 1/2) * sw / dw is written as (2x + 1) * sw / (2 * dw) so that integer
        // division rounds it down exactly. From 3 pixels to 2 this picks columns 1*3/4 = 0 and
        // 3*3/4 = 2, skipping column 1.
        for (UINT y = 0; y < c.dh; ++y)
          for (UINT x = 0; x < c.dw; ++x)
            want[y * c.dw + x] = source[size_t(sr.top + LONG((2 * y + 1) * c.sh / (2 * c.dh))) * srcW + UINT(sr.left) +
                                        (2 * x + 1) * c.sw / (2 * c.dw)];
      } else {
        want = AreaReference(source, srcW, sr, c.dw, c.dh);
      }
      const std::vector<DWORD> got = Read(dst);
      int bad = 0;
      for (UINT y = 0; y < dstH; ++y)
        for (UINT x = 0; x < dstW; ++x) {
          const bool inside = LONG(x) >= dr.left && LONG(x) < dr.right && LONG(y) >= dr.top && LONG(y) < dr.bottom;
          // want is indexed from the corner of the destination rectangle, background from the
          // corner of the surface.
          const DWORD expected =
              inside ? want[size_t(y - UINT(dr.top)) * c.dw + x - UINT(dr.left)] : background[y * dstW + x];
          // Averages may be off by one from rounding; copied pixels and the untouched surroundings
          // must be exact. bad goes up only on a mismatch, so each combination reports at most
          // three pixels and one broken filter does not flood the log.
          if (!ChannelsWithin(got[y * dstW + x], expected, inside && filter != D3DX_FILTER_POINT ? 1 : 0) && bad++ < 3)
            ADD_FAILURE() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " filter " << std::hex << filter
                          << " at " << std::dec << x << "," << y << ": " << std::hex << got[y * dstW + x] << " want "
                          << expected;
        }
    }
}

// Every level of the chain, down to 1x1, is the area average of the level above, for odd and
// non-square sizes.
TEST_F(D3DXSurface, FilterTextureMakesEachLevelFromTheOneAbove) {
  // Odd sizes halve downwards, so the ratios are not all 2: 7x5 gives 3x2 and then 1x1, and 1x9
  // gives 1x4, 1x2 and 1x1, with one side staying at 1 while the other shrinks.
  const UINT sizes[][2] = {{7, 5}, {1, 9}, {13, 2}, {6, 6}};
  for (const auto& size : sizes)
    for (DWORD filter : {DWORD(D3DX_FILTER_TRIANGLE), DWORD(D3DX_FILTER_BOX)}) {
      cRef<IDirect3DTexture9> t;
      ASSERT_EQ(mDevice->CreateTexture(size[0], size[1], 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.out(), nullptr),
                D3D_OK);
      {
        cRef<IDirect3DSurface9> top;
        ASSERT_EQ(t->GetSurfaceLevel(0, top.out()), D3D_OK);
        // The seed is built from the size, such as 7 * 31 + 5 = 222, so each size gets its own
        // image and both filters see the same one.
        WritePixels(top, RandomPixels(size_t(size[0]) * size[1], size[0] * 31 + size[1]));
      }
      ASSERT_EQ(D3DXFilterTexture(t, nullptr, 0, filter), D3D_OK);
      const UINT levels = t->GetLevelCount();
      ASSERT_GT(levels, 1u);
      for (UINT l = 1; l < levels; ++l) {
        // The reference starts from the stored level above, already rounded to bytes, and not from
        // level 0. Rounding therefore does not pile up along the chain, and a tolerance of 1 is
        // enough at any depth.
        cRef<IDirect3DSurface9> above, here;
        ASSERT_EQ(t->GetSurfaceLevel(l - 1, above.out()), D3D_OK);
        ASSERT_EQ(t->GetSurfaceLevel(l, here.out()), D3D_OK);
        D3DSURFACE_DESC ad, hd;
        above->GetDesc(&ad);
        here->GetDesc(&hd);
        const std::vector<DWORD> want =
            AreaReference(Read(above), ad.Width, RECT{0, 0, LONG(ad.Width), LONG(ad.Height)}, hd.Width, hd.Height);
        const std::vector<DWORD> got = Read(here);
        for (size_t i = 0; i < got.size(); ++i)
          EXPECT_TRUE(ChannelsWithin(got[i], want[i], 1))
              << size[0] << "x" << size[1] << " level " << l << " pixel " << i << ": " << std::hex << got[i]
              << " want " << want[i];
      }
      cRef<IDirect3DSurface9> last;
      ASSERT_EQ(t->GetSurfaceLevel(levels - 1, last.out()), D3D_OK);
      D3DSURFACE_DESC ld;
      last->GetDesc(&ld);
      // A product of 1 means both sides are 1, so the chain did not stop early.
      EXPECT_EQ(ld.Width * ld.Height, 1u);
    }
}

// The colour key matches whole ARGB values only: a pixel one bit off in any channel, alpha
// included, is kept; a match becomes transparent black. Sources without alpha read as opaque.
TEST_F(D3DXSurface, ColourKeyMatchesExactlyIncludingAlpha) {
  const DWORD key = 0xff20c040u;
  std::vector<DWORD> src = RandomPixels(64, 3);
  // Indices 0, 3, 6 and so on hold the key itself.
  for (size_t i = 0; i < src.size(); i += 3) src[i] = key;
  // Indices 1, 10, 19 up to 55 hold near misses. They leave remainder 1 when divided by 3, so they
  // do not overwrite keys. The flipped bits are 1, 10, 19, 28, 5, 14 and 23, which touch blue,
  // green, red and alpha.
  for (size_t i = 1; i < src.size(); i += 9) src[i] = key ^ (1u << (i % 32));
  cRef<IDirect3DSurface9> dst;
  ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, dst.out(), nullptr), D3D_OK);
  const RECT sr{0, 0, 8, 8};
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(dst, nullptr, nullptr, src.data(), D3DFMT_A8R8G8B8, 32, nullptr, &sr,
                                      D3DX_FILTER_POINT, key),
            D3D_OK);
  std::vector<DWORD> got = Read(dst);
  // Kept pixels must come back unchanged, which the equal sizes, point filter and shared format
  // make possible.
  for (size_t i = 0; i < src.size(); ++i) EXPECT_EQ(got[i], src[i] == key ? 0u : src[i]) << i;
  // X8R8G8B8 pixels read with alpha 255: the opaque key matches whatever the unused byte holds,
  // the same colour with alpha 0 does not.
  std::vector<DWORD> x8 = src;
  // The unused byte gets the pixel's index, 0 to 63, so it is not 255 in any pixel. A loader that
  // compared the raw word with the opaque key would find no match at all.
  for (size_t i = 0; i < x8.size(); ++i) x8[i] = (x8[i] & 0xffffff) | (DWORD(i) << 24);
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(dst, nullptr, nullptr, x8.data(), D3DFMT_X8R8G8B8, 32, nullptr, &sr,
                                      D3DX_FILTER_POINT, key),
            D3D_OK);
  got = Read(dst);
  // The near miss at index 28 differed from the key in an alpha bit only. That byte is now
  // ignored, so it counts as a match here.
  for (size_t i = 0; i < x8.size(); ++i)
    EXPECT_EQ(got[i], (x8[i] & 0xffffff) == (key & 0xffffff) ? 0u : (x8[i] | 0xff000000u)) << i;
  // This key has alpha 0 while X8 pixels read with alpha 255, so nothing matches and the colours
  // pass through as opaque.
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(dst, nullptr, nullptr, x8.data(), D3DFMT_X8R8G8B8, 32, nullptr, &sr,
                                      D3DX_FILTER_POINT, key & 0xffffff),
            D3D_OK);
  got = Read(dst);
  for (size_t i = 0; i < x8.size(); ++i) EXPECT_EQ(got[i], x8[i] | 0xff000000u) << i;
}

// A channel of `bits` bits widened to eight, to the nearest step of 1/255.
DWORD Widen(DWORD v, int bits) { return DWORD(std::lround(v * 255.0 / double((1u << bits) - 1))); }

// Every source format the loads read, from seeded random bytes, against the layout of each
// format: its fields widened to eight bits, missing alpha opaque, luminance grey.
TEST_F(D3DXSurface, LoadsReadEveryFormatByItsChannelLayout) {
  // reference works out the expected ARGB value from the raw bytes of one pixel, without calling
  // the library's own converters, so an error in them cannot hide itself.
  struct sFormat {
    D3DFORMAT format;
    UINT bytes;
    DWORD (*reference)(const BYTE*);
  };
  // The lambdas capture nothing, which lets them convert to plain function pointers. Pixels are
  // little-endian, so the lowest field comes first: byte 0 is blue in A8R8G8B8 and red in
  // A8B8G8R8.
  const sFormat formats[] = {
      {D3DFMT_A8R8G8B8, 4, [](const BYTE* p) { return DWORD(p[0] | (p[1] << 8) | (p[2] << 16) | (DWORD(p[3]) << 24)); }},
      {D3DFMT_X8R8G8B8, 4, [](const BYTE* p) { return DWORD(p[0] | (p[1] << 8) | (p[2] << 16)) | 0xff000000u; }},
      {D3DFMT_A8B8G8R8, 4, [](const BYTE* p) { return DWORD(p[2] | (p[1] << 8) | (p[0] << 16) | (DWORD(p[3]) << 24)); }},
      {D3DFMT_R8G8B8, 3, [](const BYTE* p) { return DWORD(p[0] | (p[1] << 8) | (p[2] << 16)) | 0xff000000u; }},
      {D3DFMT_R5G6B5, 2,
       [](const BYTE* p) {
         // The word is put together from its bytes, so p need not be aligned. The padded rows
         // below do put some pixels at odd addresses.
         const DWORD w = DWORD(p[0] | (p[1] << 8));
         return 0xff000000u | (Widen(w >> 11, 5) << 16) | (Widen((w >> 5) & 63, 6) << 8) | Widen(w & 31, 5);
       }},
      {D3DFMT_X1R5G5B5, 2,
       [](const BYTE* p) {
         // Bit 15 is unused and random here, so it has to be masked off and must not affect the
         // result.
         const DWORD w = DWORD(p[0] | (p[1] << 8));
         return 0xff000000u | (Widen((w >> 10) & 31, 5) << 16) | (Widen((w >> 5) & 31, 5) << 8) | Widen(w & 31, 5);
       }},
      {D3DFMT_A1R5G5B5, 2,
       [](const BYTE* p) {
         // A one-bit alpha widens to 0 or 255 with nothing in between.
         const DWORD w = DWORD(p[0] | (p[1] << 8));
         return (Widen(w >> 15, 1) << 24) | (Widen((w >> 10) & 31, 5) << 16) | (Widen((w >> 5) & 31, 5) << 8) |
                Widen(w & 31, 5);
       }},
      {D3DFMT_A4R4G4B4, 2,
       [](const BYTE* p) {
         const DWORD w = DWORD(p[0] | (p[1] << 8));
         return (Widen(w >> 12, 4) << 24) | (Widen((w >> 8) & 15, 4) << 16) | (Widen((w >> 4) & 15, 4) << 8) |
                Widen(w & 15, 4);
       }},
      {D3DFMT_X4R4G4B4, 2,
       [](const BYTE* p) {
         // The top four bits hold noise, and the pixel must still read as opaque.
         const DWORD w = DWORD(p[0] | (p[1] << 8));
         return 0xff000000u | (Widen((w >> 8) & 15, 4) << 16) | (Widen((w >> 4) & 15, 4) << 8) | Widen(w & 15, 4);
       }},
      {D3DFMT_L8, 1, [](const BYTE* p) { return 0xff000000u | DWORD(p[0]) * 0x010101u; }},
      {D3DFMT_A8L8, 2, [](const BYTE* p) { return (DWORD(p[1]) << 24) | DWORD(p[0]) * 0x010101u; }},
      {D3DFMT_A8, 1, [](const BYTE* p) { return DWORD(p[0]) << 24; }},
  };
  const UINT w = 7, h = 5;
  cRef<IDirect3DSurface9> dst;
  ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, dst.out(), nullptr), D3D_OK);
  const RECT sr{0, 0, LONG(w), LONG(h)};
  for (const sFormat& f : formats) {
    // For R8G8B8 this gives 7 * 3 + 3 = 24 bytes. A loader that stepped by the pixel bytes alone
    // would drift by 3 bytes a row.
    const UINT pitch = w * f.bytes + 3;  // rows padded past their pixels
    // One random word is drawn for each byte of the image, padding included, and the format value
    // serves as the seed.
    const std::vector<DWORD> noise = RandomPixels(pitch * h, f.format);
    std::vector<BYTE> src(pitch * h);
    for (size_t i = 0; i < src.size(); ++i) src[i] = BYTE(noise[i] >> 7);
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(dst, nullptr, nullptr, src.data(), f.format, pitch, nullptr, &sr,
                                        D3DX_FILTER_POINT, 0),
              D3D_OK)
        << f.format;
    const std::vector<DWORD> got = Read(dst);
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x)
        EXPECT_TRUE(ChannelsWithin(got[y * w + x], f.reference(&src[y * pitch + x * f.bytes]), 1))
            << "format " << f.format << " at " << x << "," << y << ": " << std::hex << got[y * w + x] << " want "
            << f.reference(&src[y * pitch + x * f.bytes]);
  }
}

// Writing narrows each channel to the destination's field (to within one step of the field)
// and sets the fields a format has but the source colour does not give.
TEST_F(D3DXSurface, LoadsWriteEveryFormatByItsChannelLayout) {
  // One bit field of a stored pixel: where it starts, how wide it is and which source channel
  // feeds it.
  struct sField {
    int shift, bits, channel;  // channel: bit offset in ARGB, -1 for a field that must be all ones
  };
  // Bits not covered by a listed field go unchecked.
  struct sFormat {
    D3DFORMAT format;
    std::vector<sField> fields;
  };
  // In R5G6B5, for example, {11, 5, 16} says that bits 11 to 15 hold the channel found at bit 16
  // of ARGB, red. The X formats list their spare bits with -1.
  const sFormat formats[] = {
      {D3DFMT_R5G6B5, {{11, 5, 16}, {5, 6, 8}, {0, 5, 0}}},
      {D3DFMT_X1R5G5B5, {{15, 1, -1}, {10, 5, 16}, {5, 5, 8}, {0, 5, 0}}},
      {D3DFMT_A1R5G5B5, {{15, 1, 24}, {10, 5, 16}, {5, 5, 8}, {0, 5, 0}}},
      {D3DFMT_A4R4G4B4, {{12, 4, 24}, {8, 4, 16}, {4, 4, 8}, {0, 4, 0}}},
      {D3DFMT_X4R4G4B4, {{12, 4, -1}, {8, 4, 16}, {4, 4, 8}, {0, 4, 0}}},
      {D3DFMT_A8, {{0, 8, 24}}},
      {D3DFMT_A8B8G8R8, {{24, 8, 24}, {16, 8, 0}, {8, 8, 8}, {0, 8, 16}}},
      {D3DFMT_R8G8B8, {{16, 8, 16}, {8, 8, 8}, {0, 8, 0}}},
  };
  const UINT w = 9, h = 3;
  const std::vector<DWORD> src = RandomPixels(size_t(w) * h, 11);
  const RECT sr{0, 0, LONG(w), LONG(h)};
  for (const sFormat& f : formats) {
    cRef<IDirect3DSurface9> dst;
    ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(w, h, f.format, D3DPOOL_SYSTEMMEM, dst.out(), nullptr), D3D_OK)
        << f.format;
    // Both rectangles are 9x3, so point sampling maps pixels one to one and leaves format
    // conversion as the only change.
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(dst, nullptr, nullptr, src.data(), D3DFMT_A8R8G8B8, w * 4, nullptr, &sr,
                                        D3DX_FILTER_POINT, 0),
              D3D_OK)
        << f.format;
    const UINT bytes = D3DFormatBytesPerPixel(f.format);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(dst->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x) {
        const BYTE* p = static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * bytes;
        DWORD raw = 0;
        // Building the word from its bytes lets the same shifts serve pixels of one to four bytes,
        // including the three-byte R8G8B8, and avoids reading past the last pixel.
        for (UINT b = 0; b < bytes; ++b) raw |= DWORD(p[b]) << (8 * b);
        for (const sField& field : f.fields) {
          const DWORD max = (1u << field.bits) - 1, v = (raw >> field.shift) & max;
          if (field.channel < 0) {
            // The spare bits must be written as ones, so that the pixel is opaque if its memory is
            // read as the matching alpha format.
            EXPECT_EQ(v, max) << f.format;
            continue;
          }
          // The ideal value is kept as a fraction so that both rounding and truncation pass. Red
          // 200 in five bits is 200 * 31 / 255 = 24.3, so 24 and 25 are accepted and 23 is not.
          const double exact = ((src[y * w + x] >> field.channel) & 0xff) * double(max) / 255.0;
          EXPECT_LE(std::abs(double(v) - exact), 1.0)
              << "format " << f.format << " at " << x << "," << y << " field " << field.shift;
        }
      }
    dst->UnlockRect();
  }
}

// Block-compressed sources decode as the block layouts define them: two 5:6:5 end points and
// their interpolations (with the three-colour and transparent mode of DXT1 when the first end
// point is not the greater), explicit 4-bit alpha (DXT3) and interpolated 8-bit alpha (DXT5).
TEST_F(D3DXSurface, BlockSourcesDecodeByTheBlockLayouts) {
  // Widens a 5:6:5 end point to opaque ARGB.
  auto endPoint = [](DWORD c) {
    return 0xff000000u | (Widen(c >> 11, 5) << 16) | (Widen((c >> 5) & 63, 6) << 8) | Widen(c & 31, 5);
  };
  // Blends the three colour channels with weights wa and wb. Alpha is left at 0, so callers add it
  // themselves.
  auto mix = [](DWORD a, DWORD b, int wa, int wb) {
    DWORD out = 0;
    for (int k = 0; k < 24; k += 8)
      out |= DWORD(std::lround((((a >> k) & 0xff) * wa + ((b >> k) & 0xff) * wb) / double(wa + wb))) << k;
    return out;
  };
  // Expands the 8 colour bytes of a block to 16 pixels. threeColour is set for DXT1 only, because
  // the colour half of DXT3 and DXT5 has four colours whatever the order of its end points.
  auto colours = [&](const BYTE* b, bool threeColour, DWORD out[16]) {
    // The mode depends on comparing the raw 16-bit values, so they are kept beside the widened
    // colours.
    const DWORD c0 = DWORD(b[0] | (b[1] << 8)), c1 = DWORD(b[2] | (b[3] << 8));
    DWORD pal[4] = {endPoint(c0), endPoint(c1), 0, 0};
    if (!threeColour || c0 > c1) {
      pal[2] = 0xff000000u | mix(pal[0], pal[1], 2, 1);
      pal[3] = 0xff000000u | mix(pal[0], pal[1], 1, 2);
    } else {
      // Entry 2 is the midpoint, and entry 3 keeps its initial 0, which is transparent black.
      pal[2] = 0xff000000u | mix(pal[0], pal[1], 1, 1);
    }
    // Each row of pixels has one byte with two bits per pixel, the leftmost pixel lowest. Pixel 6
    // is row 1, column 2, so its index sits in bits 4 and 5 of b[5].
    for (int i = 0; i < 16; ++i) out[i] = pal[(b[4 + i / 4] >> (2 * (i % 4))) & 3];
  };
  const UINT w = 8, h = 8;
  cRef<IDirect3DSurface9> dst;
  ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, dst.out(), nullptr), D3D_OK);
  const RECT sr{0, 0, LONG(w), LONG(h)};
  for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}) {
    // The pitch of a block format covers a row of blocks, not of pixels: 16 bytes here for DXT1
    // and 32 for the other two. Two such rows make up the 8x8 image.
    const UINT blockBytes = format == D3DFMT_DXT1 ? 8 : 16, pitch = 2 * blockBytes;
    const std::vector<DWORD> noise = RandomPixels(pitch * 2, format);
    std::vector<BYTE> src(pitch * 2);
    for (size_t i = 0; i < src.size(); ++i) src[i] = BYTE(noise[i] >> 9);
    // Both orders of the end points and of the alpha end points occur.
    std::swap(src[0], src[2]);
    // Gives the second block alpha end points 0 and 200. The first is not the greater, so the mode
    // with fixed 0 and 255 is sure to be tested.
    if (format == D3DFMT_DXT5) src[blockBytes] = 0, src[blockBytes + 1] = 200;
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(dst, nullptr, nullptr, src.data(), format, pitch, nullptr, &sr,
                                        D3DX_FILTER_POINT, 0),
              D3D_OK);
    const std::vector<DWORD> got = Read(dst);
    for (UINT by = 0; by < 2; ++by)
      for (UINT bx = 0; bx < 2; ++bx) {
        const BYTE* b = &src[by * pitch + bx * blockBytes];
        DWORD want[16];
        if (format == D3DFMT_DXT1) {
          colours(b, true, want);
        } else {
          // In the 16-byte formats alpha fills the first 8 bytes and colour the last 8.
          colours(b + 8, false, want);
          DWORD alpha[8] = {b[0], b[1]};
          if (format == D3DFMT_DXT5) {
            if (alpha[0] > alpha[1]) {
              // Six steps lie between the end points. For 200 and 60 the first is (6 * 200 + 60) /
              // 7 = 180.
              for (int i = 1; i < 7; ++i) alpha[i + 1] = DWORD(std::lround(((7 - i) * alpha[0] + i * alpha[1]) / 7.0));
            } else {
              // Four steps lie between the end points, and entries 6 and 7 are fixed. For 0 and
              // 200 the steps are 40, 80, 120 and 160.
              for (int i = 1; i < 5; ++i) alpha[i + 1] = DWORD(std::lround(((5 - i) * alpha[0] + i * alpha[1]) / 5.0));
              alpha[6] = 0;
              alpha[7] = 255;
            }
          }
          // The 3-bit alpha indices run across byte boundaries, so the six bytes are joined into
          // one 48-bit number first. Pixel 15 then uses bits 45 to 47.
          uint64_t bits = 0;
          for (int i = 0; i < 6; ++i) bits |= uint64_t(b[2 + i]) << (8 * i);
          for (int i = 0; i < 16; ++i) {
            // DXT3 stores a 4-bit alpha per pixel, two to a byte with the left pixel in the low
            // half, and needs no palette.
            const DWORD a = format == D3DFMT_DXT3 ? Widen((b[i / 2] >> (4 * (i % 2))) & 15, 4)
                                                  : alpha[(bits >> (3 * i)) & 7];
            want[i] = (want[i] & 0xffffff) | (a << 24);
          }
        }
        for (UINT i = 0; i < 16; ++i) {
          // Turns a block and a pixel within it into an image position. Pixel 5 of block (1, 0) is
          // row 1, column 5, so index 1 * 8 + 5 = 13.
          const DWORD g = got[(by * 4 + i / 4) * w + bx * 4 + i % 4];
          EXPECT_TRUE(ChannelsWithin(g, want[i], 1))
              << "format " << format << " block " << bx << "," << by << " pixel " << i << ": " << std::hex << g
              << " want " << want[i];
        }
      }
  }
}

// Rectangles reaching outside their surface, empty or turned over are refused, and the
// destination keeps what it held.
TEST_F(D3DXSurface, SurfaceLoadsRefuseRectanglesOutsideTheirSurfaces) {
  cRef<IDirect3DSurface9> src, dst;
  ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(6, 4, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, src.out(), nullptr), D3D_OK);
  ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(5, 7, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, dst.out(), nullptr), D3D_OK);
  WritePixels(src, RandomPixels(24, 21));
  // The destination is 5x7, hence 35 pixels. It is A8R8G8B8, so the values written read back
  // exactly and can be compared as a whole at the end.
  const std::vector<DWORD> before = RandomPixels(35, 22);
  WritePixels(dst, before);
  const RECT fine{0, 0, 2, 2};
  // Each entry is wrong for both the 6x4 source and the 5x7 destination: negative left, negative
  // top, right edge at 7, bottom edge at 8, zero width, and right less than left. One list can
  // therefore serve both roles.
  const RECT bad[] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {5, 0, 7, 2}, {0, 6, 2, 8}, {2, 2, 2, 3}, {3, 1, 1, 3}};
  for (const RECT& r : bad) {
    EXPECT_EQ(D3DXLoadSurfaceFromSurface(dst, nullptr, &fine, src, nullptr, &r, D3DX_FILTER_TRIANGLE, 0),
              D3DERR_INVALIDCALL)
        << "source " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    EXPECT_EQ(D3DXLoadSurfaceFromSurface(dst, nullptr, &r, src, nullptr, &fine, D3DX_FILTER_TRIANGLE, 0),
              D3DERR_INVALIDCALL)
        << "destination " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
  // The size matches the source rectangle and pixel (4, 6) is a real one; only the far edges pass
  // 5 and 7. Such a load is refused whole, not clipped.
  const RECT past{4, 6, 6, 8};
  EXPECT_EQ(D3DXLoadSurfaceFromSurface(dst, nullptr, &past, src, nullptr, &fine, D3DX_FILTER_POINT, 0),
            D3DERR_INVALIDCALL);
  // One check after the loop covers all the refused loads, since a write by any of them would show
  // here.
  EXPECT_EQ(Read(dst), before);
}

TEST_F(D3DXSurface, NormalMapOfARamp) {
  cRef<IDirect3DTexture9> height, normals;
  ASSERT_EQ(mDevice->CreateTexture(4, 1, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, height.out(), nullptr), D3D_OK);
  ASSERT_EQ(mDevice->CreateTexture(4, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, normals.out(), nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(height->LockRect(0, &lr, nullptr, 0), D3D_OK);
  // A step of 51 is 51 / 255 = 0.2 once the height is scaled to the range 0 to 1.
  const BYTE ramp[4] = {0, 51, 102, 153};  // rises by 0.2 per texel
  // The texture has a single row, so the pitch does not matter.
  std::memcpy(lr.pBits, ramp, 4);
  height->UnlockRect(0);
  // The 5.0f multiplies the height differences. The single row gives no slope along v, so the
  // normal leans only along u.
  ASSERT_EQ(D3DXComputeNormalMap(normals, height, nullptr, D3DX_NORMALMAP_MIRROR, D3DX_CHANNEL_RED, 5.0f), D3D_OK);
  cRef<IDirect3DSurface9> s;
  ASSERT_EQ(normals->GetSurfaceLevel(0, s.out()), D3D_OK);
  // Texel 1: slope 0.2 * 5 = 1 → normal (-1, 0, 1) / sqrt 2.
  const DWORD n = Read(s)[1];
  EXPECT_NEAR(int((n >> 16) & 0xff), 37, 1);   // (1 - 0.7071) / 2 * 255
  // A component of 0 maps to (0 + 1) / 2 * 255 = 127.5, hence the tolerance of 1.
  EXPECT_NEAR(int((n >> 8) & 0xff), 128, 1);   // flat along v
  EXPECT_NEAR(int(n & 0xff), 218, 1);          // (1 + 0.7071) / 2 * 255
}

// A minimal image format for the tests: a 5-byte header with one byte each for width and height,
// then the pixels as they lie in memory. Encode and Decode mirror each other, so a saved file can
// be compared byte for byte with the one loaded.
class cFakeCodec : public cIJQD3DXImageCodec {
 public:
  // "IMG" w h then ARGB words.
  bool Decode(const void* data, UINT size, UINT* w, UINT* h, std::vector<DWORD>* argb) override {
    const BYTE* b = static_cast<const BYTE*>(data);
    // The size test comes first, so the header is not read from a shorter buffer.
    if (size < 5 || std::memcmp(b, "IMG", 3) != 0) return false;
    *w = b[3];
    *h = b[4];
    // A 2x1 image needs 5 + 2 * 1 * 4 = 13 bytes. Width and height are at most 255 each, so the
    // product cannot overflow.
    if (size < 5 + *w * *h * 4) return false;
    argb->resize(size_t(*w) * *h);
    // The pixels start at offset 5 and may be unaligned, so they are copied as bytes.
    std::memcpy(argb->data(), b + 5, argb->size() * 4);
    return true;
  }
  bool Encode(D3DXIMAGE_FILEFORMAT format, UINT w, UINT h, const DWORD* argb, std::vector<BYTE>* file) override {
    // Refusing other formats gives the test a way to see how a save reports a codec that cannot
    // encode.
    if (format != D3DXIFF_PNG) return false;
    file->assign({'I', 'M', 'G', BYTE(w), BYTE(h)});
    file->insert(file->end(), reinterpret_cast<const BYTE*>(argb), reinterpret_cast<const BYTE*>(argb + w * h));
    return true;
  }
};

TEST_F(D3DXSurface, FilesGoThroughTheImageCodec) {
  cRef<IDirect3DSurface9> s;
  ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(2, 1, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, s.out(), nullptr), D3D_OK);
  const BYTE file[] = {'I', 'M', 'G', 2, 1, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  // Clears any registered codec, so the first load shows what happens without one.
  JQD3DXSetImageCodec(nullptr);
  EXPECT_EQ(D3DXLoadSurfaceFromFileInMemory(s, nullptr, nullptr, file, sizeof file, nullptr, D3DX_FILTER_NONE, 0,
                                            nullptr),
            D3DERR_NOTAVAILABLE);
  cFakeCodec codec;
  // The codec is registered by address and lives on this stack frame, so it has to be unregistered
  // before the test ends.
  JQD3DXSetImageCodec(&codec);
  ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(s, nullptr, nullptr, file, sizeof file, nullptr, D3DX_FILTER_NONE, 0,
                                            nullptr),
            D3D_OK);
  // The words are little-endian: bytes 11 22 33 44 read as 0x44332211.
  EXPECT_EQ(Read(s), (std::vector<DWORD>{0x44332211u, 0x88776655u}));
  // Six bytes pass the header check but not the 13 the image needs, so it is Decode that fails and
  // the load reports bad data rather than a missing codec.
  EXPECT_EQ(D3DXLoadSurfaceFromFileInMemory(s, nullptr, nullptr, file, 6, nullptr, D3DX_FILTER_NONE, 0, nullptr),
            D3DXERR_INVALIDDATA);  // truncated
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char dir[] = "/tmp/jqd3dxXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/out.png";
  ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, s, nullptr, nullptr), D3D_OK);
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses round the first argument keep the line from being parsed as a function
  // declaration.
  std::vector<BYTE> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, std::vector<BYTE>(file, file + sizeof file));
  // Here a codec is registered but its Encode returns false, and the caller gets the same error as
  // with no codec.
  EXPECT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_BMP, s, nullptr, nullptr), D3DERR_NOTAVAILABLE);
  JQD3DXSetImageCodec(nullptr);
  std::remove(path.c_str());
  // rmdir removes only empty directories, so the file has to go first.
  rmdir(dir);
}

// Block codec of the test: every block one solid colour, taken from its pixel (1,1).
class cSolidBlockCodec : public cFakeCodec {
 public:
  // Expects w and h to be multiples of 4 and emits 8 bytes per block, row by row. Taking one inner
  // pixel for a whole block makes it easy to tell from the result which blocks were encoded again.
  bool EncodeBlocks(D3DFORMAT format, UINT w, UINT h, const DWORD* argb, std::vector<BYTE>* blocks) override {
    if (format != D3DFMT_DXT1) return false;
    // Keeps a copy of the pixels handed in, so the test can check which area the loader passed and
    // what it held.
    lastArea.assign(argb, argb + size_t(w) * h);
    blocks->clear();
    for (UINT by = 0; by < h / 4; ++by)
      for (UINT bx = 0; bx < w / 4; ++bx) {
        const DWORD c = argb[size_t(by * 4 + 1) * w + bx * 4 + 1];
        // Moves the top bits of each channel into 5:6:5. For 0xffff0000, shifting right by 8 and
        // masking leaves 0xF800.
        const WORD c565 = WORD(((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c >> 3) & 0x001F));
        // Both end points are the same colour and the index bytes are 0, so the sixteen pixels all
        // decode to that colour.
        blocks->insert(blocks->end(), {BYTE(c565), BYTE(c565 >> 8), BYTE(c565), BYTE(c565 >> 8), 0, 0, 0, 0});
      }
    return true;
  }
  std::vector<DWORD> lastArea;
};

TEST_F(D3DXSurface, WritingIntoBlockSurfacesGoesThroughTheBlockEncoder) {
  cRef<IDirect3DTexture9> tex;
  ASSERT_EQ(mDevice->CreateTexture(8, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, tex.out(), nullptr), D3D_OK);
  cRef<IDirect3DSurface9> level;
  ASSERT_EQ(tex->GetSurfaceLevel(0, level.out()), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(level->LockRect(&lr, nullptr, 0), D3D_OK);
  for (UINT by = 0; by < 2; ++by)
    for (UINT b = 0; b < 2; ++b) {
      // Both end points are 0x001F, pure blue, with zero indices, so the whole 8x8 level starts
      // out blue.
      const BYTE blue[8] = {0x1F, 0, 0x1F, 0, 0, 0, 0, 0};
      std::memcpy(static_cast<BYTE*>(lr.pBits) + by * lr.Pitch + b * 8, blue, 8);
    }
  level->UnlockRect();
  const DWORD red[4] = {0xffff0000u, 0xffff0000u, 0xffff0000u, 0xffff0000u};
  const RECT sr{0, 0, 2, 2}, dr{1, 1, 3, 3};  // inside block (0,0), not on its edges
  // This codec handles files but does not override EncodeBlocks, so the write must be refused for
  // want of a block encoder.
  cFakeCodec filesOnly;
  JQD3DXSetImageCodec(&filesOnly);
  EXPECT_EQ(D3DXLoadSurfaceFromMemory(level, nullptr, &dr, red, D3DFMT_A8R8G8B8, 8, nullptr, &sr, D3DX_FILTER_NONE, 0),
            D3DERR_NOTAVAILABLE);
  cSolidBlockCodec codec;
  JQD3DXSetImageCodec(&codec);
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(level, nullptr, &dr, red, D3DFMT_A8R8G8B8, 8, nullptr, &sr, D3DX_FILTER_NONE, 0),
            D3D_OK);
  JQD3DXSetImageCodec(nullptr);
  // The encoder saw only the touched block: the old pixels around the new ones kept.
  ASSERT_EQ(codec.lastArea.size(), 16u);
  EXPECT_EQ(codec.lastArea[0], 0xff0000ffu);
  // Index 5 is pixel (1, 1), the corner of the written rectangle, while 0 and 15 lie outside it.
  EXPECT_EQ(codec.lastArea[5], 0xffff0000u);
  EXPECT_EQ(codec.lastArea[15], 0xff0000ffu);
  ASSERT_EQ(level->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  DWORD block[16];
  for (UINT b = 0; b < 4; ++b) {
    D3DDecodeBlock(D3DFMT_DXT1, static_cast<BYTE*>(lr.pBits) + (b / 2) * lr.Pitch + (b % 2) * 8, block);
    // Pixel 0 was not written, yet it turns red because the codec fills a block with the colour of
    // its pixel (1, 1). The other three blocks must still be blue.
    EXPECT_EQ(block[0], b == 0 ? 0xffff0000u : 0xff0000ffu) << "block " << b;
  }
  level->UnlockRect();
}

// Video-memory textures cannot be locked, but the loader writes their levels all the same,
// blocks included, and the texture draws what was loaded.
TEST_F(D3DXSurface, LoadingIntoVideoMemoryBlockTextures) {
  cRef<IDirect3DTexture9> tex;
  ASSERT_EQ(mDevice->CreateTexture(8, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_DEFAULT, tex.out(), nullptr), D3D_OK);
  cRef<IDirect3DSurface9> level;
  ASSERT_EQ(tex->GetSurfaceLevel(0, level.out()), D3D_OK);
  std::vector<DWORD> green(64, 0xff00ff00u);
  const RECT sr{0, 0, 8, 8};
  cSolidBlockCodec codec;
  JQD3DXSetImageCodec(&codec);
  // The result is held back so that the codec is unregistered before an ASSERT can leave the test.
  const HRESULT hr =
      D3DXLoadSurfaceFromMemory(level, nullptr, nullptr, green.data(), D3DFMT_A8R8G8B8, 32, nullptr, &sr,
                                D3DX_FILTER_NONE, 0);
  JQD3DXSetImageCodec(nullptr);
  ASSERT_EQ(hr, D3D_OK);
  Begin();
  mDevice->SetTexture(0, tex);
  // Outputs the first argument alone, which is the texture by default, so the vertex colour does
  // not tint the result.
  mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  // A fatal failure inside the helper returns only from the helper; this wrapper ends the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(TexturedQuad(mDevice, 8, 8, 0));
  End();
  EXPECT_EQ(Pixel(4, 4), 0xff00ff00u);
  // Unbinds the texture so that the device does not carry it beyond this test.
  mDevice->SetTexture(0, nullptr);
}

TEST(D3DXMesh, FaceAndVertexOrderArePermutations) {
  // A 4x4 grid of quads, faces listed in a scattered order.
  std::vector<WORD> idx;
  for (int q : {5, 0, 15, 10, 3, 12, 7, 1, 9, 14, 2, 11, 6, 13, 4, 8}) {
    // Four quads a side need five vertices a side. Quad 5 is x = 1, y = 1, so v = 6, and its
    // triangles are 6, 7, 11 and 11, 7, 12.
    const WORD x = WORD(q % 4), y = WORD(q / 4), v = WORD(y * 5 + x);
    idx.insert(idx.end(), {v, WORD(v + 1), WORD(v + 5), WORD(v + 5), WORD(v + 1), WORD(v + 6)});
  }
  const UINT faces = UINT(idx.size() / 3);
  std::vector<DWORD> faceRemap(faces), vertexRemap(25);
  ASSERT_EQ(D3DXOptimizeFaces(idx.data(), faces, 25, 0, faceRemap.data()), D3D_OK);
  std::vector<DWORD> sorted = faceRemap;
  std::sort(sorted.begin(), sorted.end());
  // A sorted copy that reads 0, 1, 2 and so on shows that each face occurs exactly once. The order
  // itself is left open.
  for (UINT i = 0; i < faces; ++i) EXPECT_EQ(sorted[i], i);
  ASSERT_EQ(D3DXOptimizeVertices(idx.data(), faces, 25, 0, vertexRemap.data()), D3D_OK);
  EXPECT_EQ(std::set<DWORD>(vertexRemap.begin(), vertexRemap.end()).size(), 25u);
  // The first vertex fetched comes first.
  EXPECT_EQ(vertexRemap[0], idx[0]);
  // Unused vertices go to the end, so the remap stays a permutation that can be inverted;
  // out-of-range indices are refused.
  std::vector<DWORD> remap30(30);
  ASSERT_EQ(D3DXOptimizeVertices(idx.data(), faces, 30, 0, remap30.data()), D3D_OK);
  EXPECT_EQ(std::set<DWORD>(remap30.begin(), remap30.end()).size(), 30u);
  // The quads use vertices 0 to 24 only, so 25 to 29 are the unused ones and must keep their order
  // at the end.
  EXPECT_EQ(std::vector<DWORD>(remap30.begin() + 25, remap30.end()), (std::vector<DWORD>{25, 26, 27, 28, 29}));
  // The indices go up to 24, beyond the 20 vertices claimed here.
  EXPECT_EQ(D3DXOptimizeFaces(idx.data(), faces, 20, 0, faceRemap.data()), D3DERR_INVALIDCALL);
}

}  // namespace
}  // namespace nJQD3D9Test

namespace nJQD3D9Test {
namespace {

using D3DXMeshDraw = cDeviceTest;

TEST_F(D3DXMeshDraw, CreateMeshFVFBuffersAndSubsets) {
  // Bad requests: no faces, an unknown vertex format, 16-bit indices for too many vertices.
  cRef<ID3DXMesh> mesh;
  EXPECT_EQ(D3DXCreateMeshFVF(0, 4, D3DXMESH_MANAGED, kFVFT, mDevice, mesh.out()), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateMeshFVF(2, 4, D3DXMESH_MANAGED, 0xdeadbeefu, mDevice, mesh.out()), D3DERR_INVALIDCALL);
  // 16-bit indices cannot reach 70000 vertices, and D3DXMESH_32BIT is not given.
  EXPECT_EQ(D3DXCreateMeshFVF(2, 70000, D3DXMESH_MANAGED, kFVFT, mDevice, mesh.out()), D3DERR_INVALIDCALL);
  // None of the refused calls may leave a mesh behind.
  EXPECT_EQ(mesh.p, nullptr);

  // Two quads side by side (left half subset 0, right half subset 1), 32-bit indices.
  ASSERT_EQ(D3DXCreateMeshFVF(4, 8, D3DXMESH_MANAGED | D3DXMESH_32BIT, kFVFT, mDevice, mesh.out()), D3D_OK);
  EXPECT_EQ(mesh->GetNumFaces(), 4u);
  EXPECT_EQ(mesh->GetNumBytesPerVertex(), sizeof(sVertexT));
  cRef<IDirect3DVertexBuffer9> vb;
  cRef<IDirect3DIndexBuffer9> ib;
  ASSERT_EQ(mesh->GetVertexBuffer(vb.out()), D3D_OK);
  ASSERT_EQ(mesh->GetIndexBuffer(ib.out()), D3D_OK);
  D3DVERTEXBUFFER_DESC vd;
  D3DINDEXBUFFER_DESC id;
  ASSERT_EQ(vb->GetDesc(&vd), D3D_OK);
  ASSERT_EQ(ib->GetDesc(&id), D3D_OK);
  EXPECT_EQ(vd.Pool, D3DPOOL_MANAGED);
  EXPECT_EQ(id.Format, D3DFMT_INDEX32);
  sVertexT* v = nullptr;
  ASSERT_EQ(mesh->LockVertexBuffer(0, reinterpret_cast<void**>(&v)), D3D_OK);
  for (int q = 0; q < 2; ++q) {
    // Direct3D 9 puts pixel centres at whole coordinates, so edges at -0.5, 3.5 and 7.5 fall
    // between pixels. The quads cover columns 0 to 3 and 4 to 7 exactly, with no shared column.
    const float x0 = q * 4 - 0.5f, x1 = x0 + 4;
    const DWORD c = q == 0 ? 0xffff0000u : 0xff0000ffu;
    v[q * 4 + 0] = {x0, -0.5f, 0.5f, 1, c};
    v[q * 4 + 1] = {x1, -0.5f, 0.5f, 1, c};
    v[q * 4 + 2] = {x0, 7.5f, 0.5f, 1, c};
    v[q * 4 + 3] = {x1, 7.5f, 0.5f, 1, c};
  }
  ASSERT_EQ(mesh->UnlockVertexBuffer(), D3D_OK);
  DWORD* idx = nullptr;
  ASSERT_EQ(mesh->LockIndexBuffer(0, reinterpret_cast<void**>(&idx)), D3D_OK);
  for (DWORD q = 0; q < 2; ++q) {
    // The corners run left to right and then down, so the two triangles share the edge from b + 1
    // to b + 2.
    const DWORD b = q * 4, quad[6] = {b, b + 1, b + 2, b + 2, b + 1, b + 3};
    std::copy(quad, quad + 6, idx + q * 6);
  }
  ASSERT_EQ(mesh->UnlockIndexBuffer(), D3D_OK);
  DWORD* attributes = nullptr;
  ASSERT_EQ(mesh->LockAttributeBuffer(0, &attributes), D3D_OK);
  EXPECT_EQ(mesh->LockAttributeBuffer(0, &attributes), D3DERR_INVALIDCALL);  // already locked
  // The attribute buffer has one entry per face, and faces 2 and 3 form the right quad.
  attributes[2] = attributes[3] = 1;
  ASSERT_EQ(mesh->UnlockAttributeBuffer(), D3D_OK);

  // The ASSERT returns only from the lambda, so if DrawSubset fails the End call is skipped and
  // the test goes on.
  auto drawSubset = [&](DWORD subset) {
    Begin();
    mDevice->SetRenderState(D3DRS_LIGHTING, 0);
    mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    ASSERT_EQ(mesh->DrawSubset(subset), D3D_OK);
    End();
  };
  // By the attribute buffer, then by an attribute table that names the left quad subset 1.
  drawSubset(1);
  EXPECT_EQ(Pixel(1, 3), 0xff000000u);
  EXPECT_EQ(Pixel(6, 3), 0xff0000ffu);
  // Each range gives the subset, its first face and face count, then its first vertex and vertex
  // count. This table swaps the numbers that the attribute buffer gives the two quads.
  const D3DXATTRIBUTERANGE table[2] = {{1, 0, 2, 0, 4}, {0, 2, 2, 4, 4}};
  EXPECT_EQ(mesh->SetAttributeTable(table, 2), D3D_OK);
  // Faces 3 and 4 are asked for, but the mesh ends at face 3.
  const D3DXATTRIBUTERANGE outside = {0, 3, 2, 0, 4};
  EXPECT_EQ(mesh->SetAttributeTable(&outside, 1), D3DERR_INVALIDCALL);
  DWORD entries = 0;
  // Passing null for the table asks for the number of entries only. It is still 2, so the refused
  // call did not replace the table.
  ASSERT_EQ(mesh->GetAttributeTable(nullptr, &entries), D3D_OK);
  EXPECT_EQ(entries, 2u);
  // The attribute buffer still gives subset 1 to the right quad, so drawing the left one shows
  // that the table takes precedence.
  drawSubset(1);
  EXPECT_EQ(Pixel(1, 3), 0xffff0000u);
  EXPECT_EQ(Pixel(6, 3), 0xff000000u);
}

}  // namespace
}  // namespace nJQD3D9Test
