// JPEG saves loading back, and the cube variants of sampler fitting and filterability.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "graphics/device/JQGraphic4PixelFormat.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "graphics/resources/JQGraphic4ImageUtility.h"
#include "graphics/resources/JQGraphic4MemorySurface.h"
#include "graphics/resources/JQGraphic4Surfaces.h"
#include "graphics/resources/JQGraphic4TextureCaps.h"
#include "graphics/resources/JQGraphic4Textures.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"
#include "graphics/tests/support/ReadAndRemove.h"
#include "image/d3dx/JQImageD3DXCodec.h"
#include "platform/d3d9/JQD3D9.h"
#include "platform/d3dx/JQD3DX.h"

using namespace nJQD3D9;

namespace {

cIJQGraphic4PixelFormat* F(D3DFORMAT f) { return JQGetPixelFormatTable()->GetByFormat(f); }

using nGraphicsTest::ReadAndRemove;

// A smooth 16 x 16 picture (JPEG keeps smooth areas close).
std::vector<uint32> Gradient() {
  // Red runs from 40 at x = 0 to 160 at x = 15 and green from 60 to 180 down the rows, so no
  // channel carries into the next one. Blue stays at 128 and alpha at 0xFF.
  std::vector<uint32> p(256);
  for (uint32 y = 0; y < 16; ++y)
    for (uint32 x = 0; x < 16; ++x) p[y * 16 + x] = 0xFF000000u | ((40 + x * 8) << 16) | ((60 + y * 8) << 8) | 128u;
  return p;
}

// Compares blue, green and red, the bytes at shifts 0, 8 and 16. Alpha is left out because JPEG
// does not store it. The size check comes first because the loop indexes want by the length of
// got.
void ExpectClose(const std::vector<uint32>& got, const std::vector<uint32>& want, int tolerance) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    for (int shift : {0, 8, 16}) {
      const int a = int((got[i] >> shift) & 0xFF), b = int((want[i] >> shift) & 0xFF);
      EXPECT_LE(std::abs(a - b), tolerance) << "pixel " << i << " shift " << shift;
    }
}

TEST(ImageFiles, JpegSavesLoadBackFromDeviceAndMemorySurfaces) {
  nGraphicsTest::HeadlessDevice h;
  ASSERT_TRUE(h.Open()) << JQD3D9LastContextError();
  // The codec is set through a free function, not on the device, so it is put in place before the
  // first save and taken off after the last load.
  JQD3DXSetImageCodec(JQImageD3DXCodec());
  cJQGraphic4ImageUtility* u = GetImageUtility();
  std::vector<uint32> picture = Gradient();

  cJQRefPtr<cJQGraphic4OffscreenSurface> device(new cJQGraphic4OffscreenSurface());
  ASSERT_TRUE(device->CreateSurface(&h.device, 16, 16, F(D3DFMT_A8R8G8B8), 1));
  ASSERT_TRUE(u->LoadSurfaceFromMemory(picture.data(), F(D3DFMT_A8R8G8B8), 16, 16, 64, device));
  // The memory surface works directly on the storage of picture, so the vector must outlive it and
  // must not be resized. The pitch of 64 is 16 pixels of 4 bytes.
  cJQRefPtr<cJQGraphic4MemorySurface> memory(
      new cJQGraphic4MemorySurface(reinterpret_cast<uint8*>(picture.data()), F(D3DFMT_A8R8G8B8), 16, 16, 64));

  // The process id keeps test processes running side by side from writing the same file.
  const std::string name = ::testing::TempDir() + "/jq_jpeg_" + std::to_string(getpid()) + ".jpg";
  cIJQGraphic4Surface* sources[2] = {device, memory};
  for (cIJQGraphic4Surface* source : sources) {
    ASSERT_TRUE(u->SaveSurfaceToFile(name.c_str(), source, cJQGraphic4ImageUtility::kFileJPEG));
    const std::vector<char> file = ReadAndRemove(name);
    ASSERT_GT(file.size(), 4u);
    EXPECT_EQ(uint8(file[0]), 0xFF);  // start-of-image marker
    EXPECT_EQ(uint8(file[1]), 0xD8);
    // The smallest channel value in the picture is 40, so a load that left these zeros untouched
    // would miss the tolerance of 12 and fail.
    std::vector<uint32> back(256, 0);
    cJQRefPtr<cJQGraphic4MemorySurface> into(
        new cJQGraphic4MemorySurface(reinterpret_cast<uint8*>(back.data()), F(D3DFMT_A8R8G8B8), 16, 16, 64));
    ASSERT_TRUE(u->LoadSurfaceFromFileInMemory(file.data(), uint32(file.size()), into, nullptr));
    ExpectClose(back, picture, 12);
  }
  JQD3DXSetImageCodec(nullptr);
  // Drops the reference to the offscreen surface before closing the device it was created on.
  device = nullptr;
  h.Close();
}

TEST(TextureCaps, CubeSamplerClamping) {
  // Cube textures follow CubeTextureFilterCaps and MIPCUBEMAP, whatever the 2D caps say, and
  // a level 0 that is not a power of two changes nothing.
  D3DCAPS9 caps{};
  caps.TextureCaps = 0x2 | 0x4000;  // POW2, MIPMAP: the 2D texture conditions only
  caps.MaxAnisotropy = 4;
  // With this bit present the bias passes through, so cases 0 and 2 expect their 0.5 and 0.25
  // back.
  caps.RasterCaps = 0x2000;
  // The 2D caps are far wider than the cube caps below. If they were consulted by mistake, case 0
  // would keep its anisotropic filters and fail.
  caps.TextureFilterCaps = 0x07FFFFFF;
  // Leaves out linear minification and both anisotropic bits. A minification of 2 therefore steps
  // to 1 and then to 0, while a magnification of 2 stops at 1.
  caps.CubeTextureFilterCaps = D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MINFPOINT |
                               D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR;
  D3DCAPS9 mipCube = caps;
  mipCube.TextureCaps |= 0x10000;  // MIPCUBEMAP
  // Filters are 0 for point, 1 for linear and 2 for anisotropic; for mip, 0 is none, 1 point and 2
  // linear. Members starting with e hold the expected result.
  struct Case {
    const D3DCAPS9* caps;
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
  const Case cases[] = {
      {&mipCube, true, true, 2, 2, 16, 2, 0.5f, 1, 0, 4, 2, 0.5f},    // anisotropic to linear, to point
      {&caps, true, true, 1, 1, 2, 2, 0.0f, 1, 0, 2, 0, 0.0f},        // no MIPCUBEMAP: no mip filter
      {&mipCube, true, false, 1, 0, 4, 1, 0.25f, 1, 0, 4, 1, 0.25f},  // no power-of-two step for cubes
      {&mipCube, false, true, 1, 1, 8, 2, 1.0f, 0, 0, 1, 0, 0.0f},    // not filterable
  };
  for (const Case& c : cases) {
    cTextureFilterState filter(0, c.mag, c.min, c.aniso);
    cTextureMipFilterState mip(0, c.mip, c.bias);
    JQClampSamplerStatesToCaps(*c.caps, true, c.filterable, c.pow2, &filter, &mip);
    // The pointer difference gives the index into cases, which each failure message then carries.
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(filter.magnification, c.emag);
    EXPECT_EQ(filter.minification, c.emin);
    EXPECT_EQ(filter.maxAnisotropy, c.eaniso);
    EXPECT_EQ(mip.mipFilter, c.emip);
    EXPECT_EQ(mip.lodBias, c.ebias);
  }
}

TEST(TextureCaps, CubeFilterabilityAndSamplerFittingOnTheDevice) {
  nGraphicsTest::HeadlessDevice h;
  ASSERT_TRUE(h.Open()) << JQD3D9LastContextError();
  {
    // The inner scope releases the cube texture before h.Close() runs.
    cJQRefPtr<cJQGraphic4CubeTexture> cube(new cJQGraphic4CubeTexture());
    ASSERT_TRUE(cube->CreateTexture(&h.device, 16, F(D3DFMT_A8R8G8B8), 0, 1.0f, 2));
    EXPECT_TRUE(IsCubeTextureFormatFilterable(cube->GetNativeTexture()));
    // The device's own cube caps decide: what they offer stays, what they lack falls back.
    D3DCAPS9 caps{};
    ASSERT_EQ(h.device.d3d->GetDeviceCaps(&caps), D3D_OK);
    cTextureFilterState filter(0, 1, 1, 64);
    cTextureMipFilterState mip(0, 2, 0.0f);
    // Starts from the same values as filter and mip, so that after both calls the device wrapper
    // must agree with the plain caps function. Nothing is hard-coded, because the caps depend on
    // the machine.
    cTextureFilterState expectedFilter(0, 1, 1, 64);
    cTextureMipFilterState expectedMip(0, 2, 0.0f);
    JQClampSamplerStatesToCaps(*h.device.driver->GetCurrentCaps(), true, true, true, &expectedFilter, &expectedMip);
    ClampCubeSamplerStatesToDeviceCaps(&filter, &mip, static_cast<cIJQGraphic4Texture*>(cube.operator->()));
    EXPECT_EQ(filter.magnification, expectedFilter.magnification);
    EXPECT_EQ(filter.minification, expectedFilter.minification);
    EXPECT_EQ(filter.maxAnisotropy, expectedFilter.maxAnisotropy);
    // The limit comes straight from GetDeviceCaps, apart from the driver's caps used above. The
    // floor of 1 covers a device that reports a maximum of 0.
    EXPECT_LE(filter.maxAnisotropy, std::max<uint32>(1, caps.MaxAnisotropy));
    EXPECT_EQ(mip.mipFilter, expectedMip.mipFilter);
  }
  h.Close();
}

}  // namespace
