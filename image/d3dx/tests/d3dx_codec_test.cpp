// The image library as the D3DX image codec: RGBA images written into DXT
// surfaces through D3DX and decoded back, and files saved and loaded.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "image/d3dx/JQImageD3DXCodec.h"
#include "image/tests/s3tc_reference.h"
#include "platform/d3d9/tests/JQD3D9TestUtil.h"

namespace nJQD3D9Test {
namespace {

class ImageD3DXCodec : public cDeviceTest {
 protected:
  void SetUp() override {
    cDeviceTest::SetUp();
    JQD3DXSetImageCodec(JQImageD3DXCodec());
  }
  void TearDown() override { JQD3DXSetImageCodec(nullptr); }
};

// A 16 x 16 image of a smooth colour ramp along the diagonal (inside a block
// the colours lie on one line, as block coding assumes); alpha ramps down the
// rows, with one fully transparent corner block.
std::vector<DWORD> Ramps() {
  std::vector<DWORD> px(256);
  for (UINT y = 0; y < 16; ++y)
    for (UINT x = 0; x < 16; ++x) {
      const DWORD t = x + y;
      DWORD a = (x < 4 && y < 4) ? 0 : 255 - y * 8, r = 40 + t * 6, g = 200 - t * 5, b = 60 + t * 3;
      px[y * 16 + x] = a << 24 | r << 16 | g << 8 | b;
    }
  return px;
}

std::vector<DWORD> DecodeLevel(IDirect3DSurface9* s, D3DFORMAT format) {
  D3DSURFACE_DESC d;
  s->GetDesc(&d);
  std::vector<DWORD> out(size_t(d.Width) * d.Height);
  D3DLOCKED_RECT lr;
  EXPECT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  const UINT bytes = format == D3DFMT_DXT1 ? 8 : 16;
  DWORD block[16];
  for (UINT by = 0; by < d.Height / 4; ++by)
    for (UINT bx = 0; bx < d.Width / 4; ++bx) {
      D3DDecodeBlock(format, static_cast<BYTE*>(lr.pBits) + by * lr.Pitch + bx * bytes, block);
      for (UINT i = 0; i < 16; ++i) out[(by * 4 + i / 4) * d.Width + bx * 4 + i % 4] = block[i];
    }
  s->UnlockRect();
  return out;
}

int Channel(DWORD c, int k) { return int((c >> (8 * k)) & 0xFF); }

TEST_F(ImageD3DXCodec, LoadsRgbaIntoBlockSurfacesAndDecodesClose) {
  const std::vector<DWORD> src = Ramps();
  const RECT sr{0, 0, 16, 16};
  struct Case {
    D3DFORMAT format;
    int colourTolerance, alphaTolerance;
  } cases[] = {{D3DFMT_DXT1, 12, -1}, {D3DFMT_DXT3, 12, 9}, {D3DFMT_DXT5, 12, 6}};
  for (const Case& c : cases) {
    cRef<IDirect3DTexture9> tex;
    ASSERT_EQ(mDevice->CreateTexture(16, 16, 1, 0, c.format, D3DPOOL_MANAGED, tex.out(), nullptr), D3D_OK);
    cRef<IDirect3DSurface9> level;
    ASSERT_EQ(tex->GetSurfaceLevel(0, level.out()), D3D_OK);
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(level, nullptr, nullptr, src.data(), D3DFMT_A8R8G8B8, 64, nullptr, &sr,
                                        D3DX_FILTER_NONE, 0),
              D3D_OK);
    const std::vector<DWORD> back = DecodeLevel(level, c.format);
    double squares = 0;
    int count = 0;
    for (size_t i = 0; i < src.size(); ++i) {
      const int alpha = Channel(src[i], 3);
      if (c.alphaTolerance < 0) {
        // One bit of alpha: the transparent block reads transparent black,
        // every other pixel opaque.
        if (alpha == 0) {
          EXPECT_EQ(back[i], 0u) << i;
          continue;
        }
        EXPECT_EQ(Channel(back[i], 3), 255) << i;
      } else {
        EXPECT_NEAR(Channel(back[i], 3), alpha, c.alphaTolerance) << i;
        if (alpha == 0) continue;
      }
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(Channel(back[i], k), Channel(src[i], k), c.colourTolerance) << i;
        const int d = Channel(back[i], k) - Channel(src[i], k);
        squares += d * d;
        ++count;
      }
    }
    // Four colours per block over a ramp of seven steps: about a third of a
    // step of error on average, plus 5:6:5 rounding.
    EXPECT_LT(std::sqrt(squares / count), 5.0) << c.format;
  }
}

// A solid picture written as blocks reads back, by the hardware's rules, as
// its colour rounded to 5:6:5 in every pixel and format, opaque; white and
// black exactly (the colour at the top of the 16-bit range has no greater
// neighbour to pair with).
TEST_F(ImageD3DXCodec, SolidColoursComeBackInEveryBlockFormat) {
  const DWORD colours[] = {0xFFFFFFFF, 0xFF000000, 0xFF808080, 0xFFFF0000, 0xFF0000FF, 0xFFFFFF00, 0xFF123456};
  const struct {
    D3DFORMAT format;
    s3tc::Kind kind;
  } formats[] = {{D3DFMT_DXT1, s3tc::Kind::kDXT1}, {D3DFMT_DXT3, s3tc::Kind::kDXT3}, {D3DFMT_DXT5, s3tc::Kind::kDXT5}};
  for (const auto& f : formats)
    for (DWORD c : colours) {
      const std::vector<DWORD> src(64, c);
      std::vector<BYTE> blocks;
      ASSERT_TRUE(JQImageD3DXCodec()->EncodeBlocks(f.format, 8, 8, src.data(), &blocks));
      const unsigned pitch = 2 * s3tc::BlockBytes(f.kind);
      ASSERT_EQ(blocks.size(), 2u * pitch);
      const bool extreme = (c & 0xFFFFFF) == 0xFFFFFF || (c & 0xFFFFFF) == 0;
      for (unsigned y = 0; y < 8; ++y)
        for (unsigned x = 0; x < 8; ++x) {
          const s3tc::Pixel got = s3tc::DecodePixel(f.kind, blocks.data(), pitch, x, y);
          EXPECT_EQ(got[3], 255) << f.format << " " << std::hex << c << " at " << x << "," << y;
          for (int k = 0; k < 3; ++k) {
            if (extreme)
              EXPECT_EQ(got[k], Channel(c, k)) << f.format << " " << std::hex << c << " channel " << k;
            else
              EXPECT_NEAR(got[k], Channel(c, k), 4) << f.format << " " << std::hex << c << " channel " << k;
          }
        }
    }
}

TEST_F(ImageD3DXCodec, BlockEncoderRefusesWhatItCannotWrite) {
  const std::vector<DWORD> src = Ramps();
  std::vector<BYTE> blocks;
  cJQImageD3DXCodec* codec = JQImageD3DXCodec();
  EXPECT_FALSE(codec->EncodeBlocks(D3DFMT_A8R8G8B8, 16, 16, src.data(), &blocks));
  EXPECT_FALSE(codec->EncodeBlocks(D3DFMT_DXT1, 6, 16, src.data(), &blocks));
  ASSERT_TRUE(codec->EncodeBlocks(D3DFMT_DXT5, 16, 8, src.data(), &blocks));
  EXPECT_EQ(blocks.size(), 8u * 16);
}

TEST_F(ImageD3DXCodec, SavesAndLoadsFilesThroughTheCodecTable) {
  cRef<IDirect3DSurface9> s, back;
  ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, s.out(), nullptr), D3D_OK);
  ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, back.out(), nullptr),
            D3D_OK);
  const std::vector<DWORD> src = Ramps();
  const RECT sr{0, 0, 16, 16};
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(s, nullptr, nullptr, src.data(), D3DFMT_A8R8G8B8, 64, nullptr, &sr,
                                      D3DX_FILTER_NONE, 0),
            D3D_OK);
  char dir[] = "/tmp/jqimaged3dxXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // Lossless formats come back exactly, alpha included.
  for (D3DXIMAGE_FILEFORMAT format : {D3DXIFF_PNG, D3DXIFF_TGA}) {
    const std::string path = std::string(dir) + "/out.img";
    ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), format, s, nullptr, nullptr), D3D_OK) << format;
    std::ifstream in(path, std::ios::binary);
    std::vector<BYTE> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(back, nullptr, nullptr, file.data(), UINT(file.size()), nullptr,
                                              D3DX_FILTER_NONE, 0, nullptr),
              D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(back->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (UINT y = 0; y < 16; ++y)
      EXPECT_EQ(0, std::memcmp(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, &src[y * 16], 64)) << format << " " << y;
    back->UnlockRect();
    std::remove(path.c_str());
  }
  const std::string dds = std::string(dir) + "/out.dds";
  EXPECT_EQ(D3DXSaveSurfaceToFileA(dds.c_str(), D3DXIFF_DDS, s, nullptr, nullptr), D3DERR_NOTAVAILABLE);
  std::remove(dds.c_str());
  rmdir(dir);
  const BYTE junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_NE(D3DXLoadSurfaceFromFileInMemory(back, nullptr, nullptr, junk, sizeof junk, nullptr, D3DX_FILTER_NONE, 0,
                                            nullptr),
            D3D_OK);
}

}  // namespace
}  // namespace nJQD3D9Test
