// Test fixture: a headless device with a small back buffer, and pixel read-back.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/d3d9/JQD3D9.h"

namespace nJQD3D9Test {
using namespace nJQD3D9;

template <class T>
struct cRef {
  T* p = nullptr;
  ~cRef() { reset(); }
  void reset() {
    if (p) p->Release();
    p = nullptr;
  }
  T** out() {
    reset();
    return &p;
  }
  T* operator->() const { return p; }
  operator T*() const { return p; }
};

struct sVertexT {  // XYZRHW | DIFFUSE
  float x, y, z, rhw;
  DWORD color;
};
inline constexpr DWORD kFVFT = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
struct sVertexTT {  // XYZRHW | DIFFUSE | TEX1
  float x, y, z, rhw;
  DWORD color;
  float u, v;
};
inline constexpr DWORD kFVFTT = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Quads filling the target in clip space (identity transforms, depth 0.5), as triangle strips.
struct sVertexP {  // XYZ
  float x, y, z;
};
inline constexpr sVertexP kClipQuad[4] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
struct sVertexPC {  // XYZ | DIFFUSE
  float x, y, z;
  DWORD c;
};
inline std::array<sVertexPC, 4> ClipQuadC(DWORD color) {
  return {{{-1, 1, 0.5f, color}, {1, 1, 0.5f, color}, {-1, -1, 0.5f, color}, {1, -1, 0.5f, color}}};
}
struct sVertexPN {  // XYZ | NORMAL
  float x, y, z, nx, ny, nz;
};
// Facing the viewer (-z in a left-handed view).
inline constexpr sVertexPN kClipQuadN[4] = {
    {-1, 1, 0.5f, 0, 0, -1}, {1, 1, 0.5f, 0, 0, -1}, {-1, -1, 0.5f, 0, 0, -1}, {1, -1, 0.5f, 0, 0, -1}};

// Float render and stage states travel as their bit pattern.
inline DWORD F2D(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

// A managed A8R8G8B8 texture of width x height texels, given row by row.
inline void TexelTexture(IDirect3DDevice9* dev, UINT width, UINT height, const DWORD* texels,
                         cRef<IDirect3DTexture9>& tex) {
  ASSERT_EQ(dev->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, tex.out(), nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (UINT y = 0; y < height; ++y)
    std::memcpy(static_cast<BYTE*>(lr.pBits) + size_t(y) * lr.Pitch, texels + size_t(y) * width, width * 4);
  ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
}
// A 1x1 texture of one colour.
inline void SolidTexture(IDirect3DDevice9* dev, DWORD color, cRef<IDirect3DTexture9>& tex) {
  TexelTexture(dev, 1, 1, &color, tex);
}
// A 4x1 texture of four colours along u, one per quarter: red, green, blue, white.
inline constexpr DWORD kQuarterColors[4] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xffffffffu};
inline void QuarterTexture(IDirect3DDevice9* dev, cRef<IDirect3DTexture9>& tex) {
  TexelTexture(dev, 4, 1, kQuarterColors, tex);
}

// A size x size texture with a full mip chain whose first levels are each one colour of `colors`.
inline void MipColorTexture(IDirect3DDevice9* dev, UINT size, const DWORD* colors, UINT levels,
                            cRef<IDirect3DTexture9>& tex) {
  ASSERT_EQ(dev->CreateTexture(size, size, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, tex.out(), nullptr), D3D_OK);
  for (UINT l = 0; l < levels; ++l) {
    D3DSURFACE_DESC d;
    ASSERT_EQ(tex->GetLevelDesc(l, &d), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(l, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < d.Height; ++y)
      for (UINT x = 0; x < d.Width; ++x)
        reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + size_t(y) * lr.Pitch)[x] = colors[l];
    ASSERT_EQ(tex->UnlockRect(l), D3D_OK);
  }
}

// Pretransformed vertices covering [0,w) x [0,h) with texture coordinates 0..u1 and 0..v1.
inline void TexturedQuad(IDirect3DDevice9* dev, float w, float h, DWORD diffuse, float u1 = 1, float v1 = 1) {
  sVertexTT v[4] = {{-0.5f, -0.5f, 0.5f, 1, diffuse, 0, 0},
                    {w - 0.5f, -0.5f, 0.5f, 1, diffuse, u1, 0},
                    {-0.5f, h - 0.5f, 0.5f, 1, diffuse, 0, v1},
                    {w - 0.5f, h - 0.5f, 0.5f, 1, diffuse, u1, v1}};
  ASSERT_EQ(dev->SetFVF(kFVFTT), D3D_OK);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), D3D_OK) << JQD3D9LastProgramError(dev);
}

class cDeviceTest : public ::testing::Test {
 protected:
  static constexpr UINT kSize = 8;
  void SetUp() override { Open(kSize, kSize, D3DFMT_D24S8); }
  // Bindings hold their objects, and objects hold the device (as in Direct3D, what a test
  // leaves bound would otherwise never be freed).
  void TearDown() override {
    if (!mDevice) return;
    for (DWORD i = 0; i < 16; ++i) mDevice->SetTexture(i, nullptr);
    for (UINT i = 0; i < 16; ++i) mDevice->SetStreamSource(i, nullptr, 0, 0);
    mDevice->SetIndices(nullptr);
    mDevice->SetVertexShader(nullptr);
    mDevice->SetPixelShader(nullptr);
    mDevice->SetVertexDeclaration(nullptr);
    for (DWORD i = 1; i < 4; ++i) mDevice->SetRenderTarget(i, nullptr);
    IDirect3DSurface9* backBuffer = nullptr;
    if (SUCCEEDED(mDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer))) {
      mDevice->SetRenderTarget(0, backBuffer);
      backBuffer->Release();
    }
    mDevice->SetDepthStencilSurface(nullptr);
  }
  void Open(UINT w, UINT h, D3DFORMAT depth) {
    mDevice.reset();
    mD3D.reset();
    mD3D.p = Direct3DCreate9(D3D_SDK_VERSION);
    // No silent pass without a GL context: the layer must work headless here.
    ASSERT_NE(mD3D.p, nullptr) << "no headless GL context: " << JQD3D9LastContextError();
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = w;
    pp.BackBufferHeight = h;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.EnableAutoDepthStencil = depth != D3DFMT_UNKNOWN;
    pp.AutoDepthStencilFormat = depth;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    ASSERT_EQ(mD3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                 mDevice.out()),
              D3D_OK);
    mWidth = w;
    mHeight = h;
  }
  // The pixels of the current render target 0 as A8R8G8B8, row by row.
  std::vector<DWORD> Pixels() {
    cRef<IDirect3DSurface9> bb;
    EXPECT_EQ(mDevice->GetRenderTarget(0, bb.out()), D3D_OK);
    return TargetPixels(bb);
  }
  // The pixels of an A8R8G8B8 render target of the back buffer's size, read back through a
  // system-memory copy.
  std::vector<DWORD> TargetPixels(IDirect3DSurface9* target) {
    std::vector<DWORD> out(size_t(mWidth) * mHeight);
    cRef<IDirect3DSurface9> copy;
    EXPECT_EQ(mDevice->CreateOffscreenPlainSurface(mWidth, mHeight, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, copy.out(),
                                                   nullptr),
              D3D_OK);
    EXPECT_EQ(mDevice->GetRenderTargetData(target, copy), D3D_OK);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (UINT y = 0; y < mHeight; ++y)
      std::memcpy(&out[size_t(y) * mWidth], static_cast<BYTE*>(lr.pBits) + size_t(y) * lr.Pitch, mWidth * 4);
    copy->UnlockRect();
    return out;
  }
  // A render-target texture of the back buffer's size, and its top level.
  void TargetTexture(D3DFORMAT format, cRef<IDirect3DTexture9>& tex, cRef<IDirect3DSurface9>& level) {
    ASSERT_EQ(mDevice->CreateTexture(mWidth, mHeight, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, tex.out(),
                                     nullptr),
              D3D_OK);
    ASSERT_EQ(tex->GetSurfaceLevel(0, level.out()), D3D_OK);
  }
  DWORD Pixel(UINT x, UINT y) { return Pixels()[size_t(y) * mWidth + x]; }
  // A screen-space quad covering [x0,x1) x [y0,y1) at depth z.
  void Quad(float x0, float y0, float x1, float y1, float z, DWORD color) {
    // Pixel centres are at integer coordinates: edges at -0.5 cover whole pixels.
    sVertexT v[4] = {{x0 - 0.5f, y0 - 0.5f, z, 1, color},
                     {x1 - 0.5f, y0 - 0.5f, z, 1, color},
                     {x0 - 0.5f, y1 - 0.5f, z, 1, color},
                     {x1 - 0.5f, y1 - 0.5f, z, 1, color}};
    ASSERT_EQ(mDevice->SetFVF(kFVFT), D3D_OK);
    ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(sVertexT)), D3D_OK);
  }
  void FullQuad(DWORD color, float z = 0.5f) { Quad(0, 0, float(mWidth), float(mHeight), z, color); }
  void Begin(DWORD clear = 0xff000000u) {
    ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, clear, 1.0f, 0),
              D3D_OK);
    ASSERT_EQ(mDevice->BeginScene(), D3D_OK);
  }
  void End() { ASSERT_EQ(mDevice->EndScene(), D3D_OK); }
  // Fog towards red, from depth 0 to `end`.
  void FogToRed(DWORD tableMode, DWORD vertexMode, float end, float density = 1) {
    mDevice->SetRenderState(D3DRS_FOGENABLE, 1);
    mDevice->SetRenderState(D3DRS_FOGCOLOR, 0x00ff0000u);
    mDevice->SetRenderState(D3DRS_FOGTABLEMODE, tableMode);
    mDevice->SetRenderState(D3DRS_FOGVERTEXMODE, vertexMode);
    mDevice->SetRenderState(D3DRS_FOGSTART, F2D(0));
    mDevice->SetRenderState(D3DRS_FOGEND, F2D(end));
    mDevice->SetRenderState(D3DRS_FOGDENSITY, F2D(density));
  }

  cRef<IDirect3D9> mD3D;
  cRef<IDirect3DDevice9> mDevice;
  UINT mWidth = 0, mHeight = 0;
};

// Channel-wise comparison with a tolerance in 8-bit steps.
inline ::testing::AssertionResult ColorNear(DWORD actual, DWORD expected, int tolerance = 1) {
  for (int s = 0; s < 32; s += 8) {
    int a = int((actual >> s) & 0xff), e = int((expected >> s) & 0xff);
    if (a - e > tolerance || e - a > tolerance) {
      char text[96];
      std::snprintf(text, sizeof text, "got 0x%08x, expected 0x%08x", unsigned(actual), unsigned(expected));
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace nJQD3D9Test
