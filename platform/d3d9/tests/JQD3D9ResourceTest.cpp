// Resource rules (pools, locking, copies) and the format helpers.
#include <algorithm>

#include "platform/d3d9/tests/JQD3D9TestUtil.h"

namespace nJQD3D9Test {
namespace {

using D3D9Resources = cDeviceTest;

TEST_F(D3D9Resources, WhatMayBeLocked) {
  struct {
    DWORD usage;
    D3DPOOL pool;
    HRESULT lock;
  } cases[] = {{0, D3DPOOL_MANAGED, D3D_OK},
               {0, D3DPOOL_SYSTEMMEM, D3D_OK},
               {0, D3DPOOL_SCRATCH, D3D_OK},
               {0, D3DPOOL_DEFAULT, D3DERR_INVALIDCALL},
               {D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, D3D_OK},
               {D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, D3DERR_INVALIDCALL}};
  for (const auto& c : cases) {
    cRef<IDirect3DTexture9> t;
    ASSERT_EQ(mDevice->CreateTexture(4, 4, 1, c.usage, D3DFMT_A8R8G8B8, c.pool, t.out(), nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), c.lock) << c.usage << "/" << c.pool;
    if (c.lock == D3D_OK) {
      EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);  // already locked
      EXPECT_EQ(t->UnlockRect(0), D3D_OK);
    }
    EXPECT_EQ(t->UnlockRect(0), D3DERR_INVALIDCALL);
  }
  // Creation rules.
  cRef<IDirect3DTexture9> t;
  EXPECT_EQ(mDevice->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.out(), nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(mDevice->CreateTexture(4, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.out(), nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(mDevice->CreateTexture(0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.out(), nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(mDevice->CreateTexture(4, 4, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.out(), nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(mDevice->CreateTexture(4, 4, 1, 0, D3DFMT_D24S8, D3DPOOL_MANAGED, t.out(), nullptr), D3DERR_INVALIDCALL);
  // System-memory textures cannot be drawn with.
  ASSERT_EQ(mDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, t.out(), nullptr), D3D_OK);
  EXPECT_EQ(mDevice->SetTexture(0, t), D3DERR_INVALIDCALL);
  // Lock rectangles must lie inside, and DXT rectangles start on block edges.
  cRef<IDirect3DTexture9> dxt;
  ASSERT_EQ(mDevice->CreateTexture(8, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, dxt.out(), nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  RECT outside{4, 4, 9, 8}, unaligned{2, 0, 6, 4}, block{4, 4, 8, 8};
  EXPECT_EQ(dxt->LockRect(0, &lr, &outside, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(dxt->LockRect(0, &lr, &unaligned, 0), D3DERR_INVALIDCALL);
  ASSERT_EQ(dxt->LockRect(0, &lr, &block, 0), D3D_OK);
  EXPECT_EQ(lr.Pitch, 16);  // two blocks of 8 bytes per block row
  dxt->UnlockRect(0);
}

TEST_F(D3D9Resources, BufferLocks) {
  cRef<IDirect3DVertexBuffer9> vb;
  ASSERT_EQ(mDevice->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT, vb.out(), nullptr), D3D_OK);
  void* p;
  struct {
    UINT offset, size;
    DWORD flags;
    HRESULT expected;
  } cases[] = {{0, 0, 0, D3D_OK},
               {60, 4, D3DLOCK_NOOVERWRITE, D3D_OK},
               {0, 64, D3DLOCK_DISCARD, D3D_OK},
               {60, 8, 0, D3DERR_INVALIDCALL},
               {64, 1, 0, D3DERR_INVALIDCALL},
               {0, 4, D3DLOCK_READONLY | D3DLOCK_DISCARD, D3DERR_INVALIDCALL}};
  for (const auto& c : cases) {
    EXPECT_EQ(vb->Lock(c.offset, c.size, &p, c.flags), c.expected) << c.offset << "+" << c.size;
    if (c.expected == D3D_OK) {
      EXPECT_EQ(vb->Unlock(), D3D_OK);
    }
  }
  EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
  D3DVERTEXBUFFER_DESC d;
  ASSERT_EQ(vb->GetDesc(&d), D3D_OK);
  EXPECT_EQ(d.Size, 64u);
  EXPECT_EQ(d.Pool, D3DPOOL_DEFAULT);
  cRef<IDirect3DIndexBuffer9> ib;
  EXPECT_EQ(mDevice->CreateIndexBuffer(64, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, ib.out(), nullptr), D3DERR_INVALIDCALL);
}

TEST_F(D3D9Resources, UpdateTextureAndSurfaceCopies) {
  cRef<IDirect3DTexture9> sys, vid;
  ASSERT_EQ(mDevice->CreateTexture(4, 4, 0, 0, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, sys.out(), nullptr), D3D_OK);
  ASSERT_EQ(mDevice->CreateTexture(2, 2, 0, 0, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, vid.out(), nullptr), D3D_OK);
  // The destination's levels take the source's levels of the same size.
  D3DLOCKED_RECT lr;
  ASSERT_EQ(sys->LockRect(1, &lr, nullptr, 0), D3D_OK);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) reinterpret_cast<WORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = 0xF800;
  sys->UnlockRect(1);
  ASSERT_EQ(mDevice->UpdateTexture(sys, vid), D3D_OK);
  EXPECT_EQ(mDevice->UpdateTexture(vid, sys), D3DERR_INVALIDCALL);
  // Draw it to check the upload: a red texture.
  Begin();
  mDevice->SetTexture(0, vid);
  mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  ASSERT_NO_FATAL_FAILURE(TexturedQuad(mDevice, 8, 8, 0));
  End();
  EXPECT_EQ(Pixel(4, 4), 0xffff0000u);
  mDevice->SetTexture(0, nullptr);

  // Non-square chains: levels are matched by both sides, also once one side has reached 1
  // (2x8, 1x4, 1x2, 1x1: a 1x2 destination takes the third level, not the 1x4 one).
  cRef<IDirect3DTexture9> tall, tallVid;
  ASSERT_EQ(mDevice->CreateTexture(2, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, tall.out(), nullptr), D3D_OK);
  ASSERT_EQ(tall->GetLevelCount(), 4u);
  for (UINT l = 0; l < 4; ++l) {
    D3DSURFACE_DESC d;
    ASSERT_EQ(tall->GetLevelDesc(l, &d), D3D_OK);
    EXPECT_EQ(d.Width, 2u >> l ? 2u >> l : 1u);
    EXPECT_EQ(d.Height, 8u >> l);
    ASSERT_EQ(tall->LockRect(l, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < d.Height; ++y)
      for (UINT x = 0; x < d.Width; ++x)
        reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = 0xff000000u | (l * 0x40);
    tall->UnlockRect(l);
  }
  ASSERT_EQ(mDevice->CreateTexture(1, 2, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, tallVid.out(), nullptr), D3D_OK);
  ASSERT_EQ(mDevice->UpdateTexture(tall, tallVid), D3D_OK);
  Begin();
  mDevice->SetTexture(0, tallVid);
  ASSERT_NO_FATAL_FAILURE(TexturedQuad(mDevice, 8, 8, 0));
  End();
  EXPECT_EQ(Pixel(4, 4), 0xff000080u);  // the colour of level 2
  mDevice->SetTexture(0, nullptr);

  // StretchRect between render targets (scaled), ColorFill, GetRenderTargetData size checks.
  cRef<IDirect3DSurface9> a, b, sysSurface;
  ASSERT_EQ(mDevice->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, a.out(), nullptr), D3D_OK);
  ASSERT_EQ(mDevice->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 1, b.out(), nullptr), D3D_OK);
  RECT left{0, 0, 2, 4};
  ASSERT_EQ(mDevice->ColorFill(a, nullptr, 0xff0000ffu), D3D_OK);
  ASSERT_EQ(mDevice->ColorFill(a, &left, 0xff00ff00u), D3D_OK);
  ASSERT_EQ(mDevice->StretchRect(a, nullptr, b, nullptr, D3DTEXF_POINT), D3D_OK);
  ASSERT_EQ(b->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);  // created lockable
  EXPECT_EQ(static_cast<DWORD*>(lr.pBits)[3], 0xff00ff00u);
  EXPECT_EQ(static_cast<DWORD*>(lr.pBits)[4], 0xff0000ffu);
  b->UnlockRect();
  EXPECT_EQ(a->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);  // not lockable
  ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, sysSurface.out(), nullptr),
            D3D_OK);
  EXPECT_EQ(mDevice->GetRenderTargetData(a, sysSurface), D3DERR_INVALIDCALL);  // sizes differ
  EXPECT_EQ(mDevice->GetRenderTargetData(b, sysSurface), D3D_OK);
  EXPECT_EQ(mDevice->StretchRect(a, nullptr, sysSurface, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
}

// Block surfaces are copied in whole 4x4 blocks: a rectangle that ends inside a block of the
// destination (short of its edge) would carry the rest of that block along, so it is refused;
// one that ends at the destination's edge only fills the padding past it.
TEST_F(D3D9Resources, BlockCopiesStayInsideTheirRectangle) {
  cRef<IDirect3DSurface9> src, dst;
  ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(8, 8, D3DFMT_DXT1, D3DPOOL_SYSTEMMEM, src.out(), nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(src->LockRect(&lr, nullptr, 0), D3D_OK);
  std::memset(lr.pBits, 0x11, size_t(lr.Pitch) * 2);
  src->UnlockRect();
  struct {
    UINT dstSize;
    RECT from;
    POINT at;
    HRESULT expected;
  } cases[] = {{8, {0, 0, 4, 4}, {4, 4}, D3D_OK},          // whole blocks
               {8, {0, 0, 2, 4}, {0, 0}, D3DERR_INVALIDCALL},  // ends inside a block
               {8, {0, 0, 4, 3}, {4, 0}, D3DERR_INVALIDCALL},
               {6, {0, 0, 6, 6}, {0, 0}, D3D_OK},          // ends at the destination's edges
               {6, {4, 4, 6, 6}, {4, 4}, D3D_OK},
               {8, {0, 0, 6, 6}, {0, 0}, D3DERR_INVALIDCALL}};
  for (const auto& c : cases) {
    ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(c.dstSize, c.dstSize, D3DFMT_DXT1, D3DPOOL_DEFAULT, dst.out(),
                                                   nullptr),
              D3D_OK);
    EXPECT_EQ(mDevice->UpdateSurface(src, &c.from, dst, &c.at), c.expected) << c.from.right << "x" << c.from.bottom;
    ASSERT_EQ(dst->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    const BYTE* bits = static_cast<const BYTE*>(lr.pBits);
    if (c.expected != D3D_OK) {
      EXPECT_TRUE(std::all_of(bits, bits + size_t(lr.Pitch) * 2, [](BYTE b) { return b == 0; }));
    } else {
      const BYTE* block = bits + size_t(c.at.y / 4) * lr.Pitch + size_t(c.at.x / 4) * 8;
      EXPECT_TRUE(std::all_of(block, block + 8, [](BYTE b) { return b == 0x11; }));
    }
    dst->UnlockRect();
  }
}

TEST(D3D9Formats, ConversionsRoundTripAndExpand) {
  struct {
    D3DFORMAT format;
    DWORD in;
    DWORD out;
  } cases[] = {{D3DFMT_A8R8G8B8, 0x80123456u, 0x80123456u}, {D3DFMT_X8R8G8B8, 0x00123456u, 0xff123456u},
               {D3DFMT_R5G6B5, 0xffff8000u, 0xffff8200u},   {D3DFMT_X1R5G5B5, 0x12ffffffu, 0xffffffffu},
               {D3DFMT_A1R5G5B5, 0x7fff0000u, 0x00ff0000u}, {D3DFMT_A4R4G4B4, 0x8844cc00u, 0x8844cc00u},
               {D3DFMT_A8, 0x80ffffffu, 0x80000000u},       {D3DFMT_L8, 0xff808080u, 0xff808080u}};
  for (const auto& c : cases) {
    BYTE raw[4] = {};
    DWORD back = 0;
    ASSERT_TRUE(D3DConvertFromARGB(c.format, &c.in, raw, 1));
    ASSERT_TRUE(D3DConvertToARGB(c.format, raw, &back, 1));
    EXPECT_EQ(back, c.out) << c.format;
  }
  DWORD unused;
  EXPECT_FALSE(D3DConvertToARGB(D3DFMT_DXT1, "\0\0\0\0\0\0\0", &unused, 1));  // blocks are decoded, not converted
  EXPECT_EQ(D3DFormatPitch(D3DFMT_DXT1, 5), 16u);
  EXPECT_EQ(D3DFormatPitch(D3DFMT_DXT5, 5), 32u);
  EXPECT_EQ(D3DFormatRows(D3DFMT_DXT3, 5), 2u);
  EXPECT_EQ(D3DFVFSize(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(1)), 48u);
  EXPECT_EQ(D3DFVFSize(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR), 24u);
}

TEST(D3D9Formats, BlendWeightFVFsCountTheirBetas) {
  // XYZB1..XYZB5 carry one to five floats after the position; with a LASTBETA flag the last
  // of them is the blend indices.
  struct {
    DWORD fvf;
    UINT size;
    int weights;       // components of the BLENDWEIGHT element, 0 for none
    BYTE indexType;    // type of the BLENDINDICES element, 0xff for none
    WORD normalOffset; // where the normal starts, 0 for none
  } cases[] = {{D3DFVF_XYZB1, 16, 1, 0xff, 0},
               {D3DFVF_XYZB2 | D3DFVF_NORMAL, 32, 2, 0xff, 20},
               {D3DFVF_XYZB3, 24, 3, 0xff, 0},
               {D3DFVF_XYZB4, 28, 4, 0xff, 0},
               {D3DFVF_XYZB5 | D3DFVF_NORMAL, 44, 4, 0xff, 32},  // the fifth weight is stepped over
               {D3DFVF_XYZB1 | D3DFVF_LASTBETA_D3DCOLOR, 16, 0, D3DDECLTYPE_D3DCOLOR, 0},
               {D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4, 28, 3, D3DDECLTYPE_UBYTE4, 0},
               {D3DFVF_XYZB5 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL, 44, 4, D3DDECLTYPE_UBYTE4, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.fvf);
    EXPECT_EQ(D3DFVFSize(c.fvf), c.size);
    D3DVERTEXELEMENT9 e[MAXD3DDECLLENGTH];
    ASSERT_TRUE(D3DDeclFromFVF(c.fvf, e));
    int weights = 0;
    BYTE indexType = 0xff;
    WORD normalOffset = 0;
    for (int i = 0; e[i].Stream != 0xFF; ++i) {
      if (e[i].Usage == D3DDECLUSAGE_BLENDWEIGHT) {
        EXPECT_EQ(e[i].Offset, 12u);
        weights = e[i].Type - D3DDECLTYPE_FLOAT1 + 1;
      }
      if (e[i].Usage == D3DDECLUSAGE_BLENDINDICES) indexType = e[i].Type;
      if (e[i].Usage == D3DDECLUSAGE_NORMAL) normalOffset = e[i].Offset;
    }
    EXPECT_EQ(weights, c.weights);
    EXPECT_EQ(indexType, c.indexType);
    EXPECT_EQ(normalOffset, c.normalOffset);
  }
}

TEST(D3D9Formats, BlockDecoding) {
  DWORD out[16];
  // DXT1, opaque mode (c0 > c1): red and blue end points; indices 0,1,2,3 in the first row.
  const BYTE opaque[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0};
  ASSERT_TRUE(D3DDecodeBlock(D3DFMT_DXT1, opaque, out));
  EXPECT_EQ(out[0], 0xffff0000u);
  EXPECT_EQ(out[1], 0xff0000ffu);
  EXPECT_EQ(out[2], 0xffaa0055u);  // 2/3 red + 1/3 blue
  EXPECT_EQ(out[3], 0xff5500aau);
  EXPECT_EQ(out[4], 0xffff0000u);  // second row: index 0
  // DXT1 with c0 <= c1: index 2 is the midpoint, index 3 transparent black.
  const BYTE punch[8] = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0};
  ASSERT_TRUE(D3DDecodeBlock(D3DFMT_DXT1, punch, out));
  EXPECT_EQ(out[2], 0xff800080u);
  EXPECT_EQ(out[3], 0x00000000u);
  // DXT3: explicit 4-bit alpha.
  BYTE dxt3[16] = {0x0F, 0xF0, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
  ASSERT_TRUE(D3DDecodeBlock(D3DFMT_DXT3, dxt3, out));
  EXPECT_EQ(out[0], 0xffff0000u);
  EXPECT_EQ(out[1], 0x00ff0000u);
  EXPECT_EQ(out[2], 0x00ff0000u);
  EXPECT_EQ(out[3], 0xffff0000u);
  // DXT5: interpolated alpha, 8-step mode; index 1 is a1, index 2 is (6 a0 + a1) / 7.
  BYTE dxt5[16] = {0xff, 0x00, 0x11, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
  ASSERT_TRUE(D3DDecodeBlock(D3DFMT_DXT5, dxt5, out));
  EXPECT_EQ(out[0] >> 24, 0x00u);  // index 1
  EXPECT_EQ(out[1] >> 24, 0xdbu);  // index 2: (6*255 + 0 + 3) / 7 = 219
  EXPECT_EQ(out[2] >> 24, 0xffu);  // index 0
  EXPECT_FALSE(D3DDecodeBlock(D3DFMT_A8R8G8B8, dxt5, out));
}

TEST_F(D3D9Resources, DxtTextureDrawsDecodedTexels) {
  cRef<IDirect3DTexture9> t;
  ASSERT_EQ(mDevice->CreateTexture(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, t.out(), nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
  const BYTE block[8] = {0x00, 0xF8, 0x1F, 0x00, 0x55, 0x55, 0, 0};  // rows 0-1 blue, rows 2-3 red
  std::memcpy(lr.pBits, block, 8);
  t->UnlockRect(0);
  Begin();
  mDevice->SetTexture(0, t);
  mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  ASSERT_NO_FATAL_FAILURE(TexturedQuad(mDevice, 8, 8, 0));
  End();
  EXPECT_EQ(Pixel(1, 1), 0xff0000ffu);
  EXPECT_EQ(Pixel(1, 6), 0xffff0000u);
  mDevice->SetTexture(0, nullptr);
}

TEST_F(D3D9Resources, StateBlocksCaptureAndApply) {
  cRef<IDirect3DStateBlock9> all, recorded;
  mDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
  ASSERT_EQ(mDevice->CreateStateBlock(D3DSBT_ALL, all.out()), D3D_OK);
  ASSERT_EQ(mDevice->BeginStateBlock(), D3D_OK);
  mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  mDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  ASSERT_EQ(mDevice->EndStateBlock(recorded.out()), D3D_OK);
  cRef<IDirect3DStateBlock9> none;
  EXPECT_EQ(mDevice->EndStateBlock(none.out()), D3DERR_INVALIDCALL);
  mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  mDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  ASSERT_EQ(recorded->Apply(), D3D_OK);
  DWORD v;
  mDevice->GetRenderState(D3DRS_CULLMODE, &v);
  EXPECT_EQ(v, DWORD(D3DCULL_NONE));
  mDevice->GetRenderState(D3DRS_ZFUNC, &v);
  EXPECT_EQ(v, DWORD(D3DCMP_LESS));  // not recorded: untouched
  ASSERT_EQ(all->Apply(), D3D_OK);
  mDevice->GetRenderState(D3DRS_ZFUNC, &v);
  EXPECT_EQ(v, DWORD(D3DCMP_GREATER));
}

}  // namespace
}  // namespace nJQD3D9Test

namespace nJQD3D9Test {
namespace {

TEST_F(D3D9Resources, SizesWhoseRowsOrCornersWrapAreRefused) {
  // A row of 2^30 + 1 four-byte pixels does not fit the locked rectangle's pitch: in 32 bits it
  // would wrap to 4 bytes, and a lock would hand out a pitch and memory for a single pixel.
  for (D3DFORMAT f : {D3DFMT_A8R8G8B8, D3DFMT_DXT5}) {
    cRef<IDirect3DSurface9> wide;
    EXPECT_EQ(mDevice->CreateOffscreenPlainSurface(0x40000001u, 1, f, D3DPOOL_SYSTEMMEM, wide.out(), nullptr),
              D3DERR_INVALIDCALL)
        << f;
  }
  // A viewport whose far corner wraps around 32 bits back into the target.
  const D3DVIEWPORT9 wrapX{0xFFFFFFFFu, 0, 2, 2, 0, 1}, wrapY{0, 0xFFFFFFF0u, 4, 0x20, 0, 1};
  EXPECT_EQ(mDevice->SetViewport(&wrapX), D3DERR_INVALIDCALL);
  EXPECT_EQ(mDevice->SetViewport(&wrapY), D3DERR_INVALIDCALL);
  D3DVIEWPORT9 kept;
  ASSERT_EQ(mDevice->GetViewport(&kept), D3D_OK);
  EXPECT_EQ(kept.X, 0u);
  EXPECT_EQ(kept.Width, kSize);
}

TEST_F(D3D9Resources, DepthStencilStretchRectCopiesWholeSurfaces) {
  cRef<IDirect3DSurface9> from, to, other, target;
  ASSERT_EQ(mDevice->CreateDepthStencilSurface(8, 8, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, 0, from.out(), nullptr),
            D3D_OK);
  ASSERT_EQ(mDevice->CreateDepthStencilSurface(8, 8, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, 0, to.out(), nullptr),
            D3D_OK);
  ASSERT_EQ(mDevice->CreateDepthStencilSurface(4, 4, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, 0, other.out(), nullptr),
            D3D_OK);
  ASSERT_EQ(mDevice->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, target.out(), nullptr),
            D3D_OK);
  // Depth 0.25 in the source, 1.0 in the destination.
  ASSERT_EQ(mDevice->SetDepthStencilSurface(from), D3D_OK);
  ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 0.25f, 0), D3D_OK);
  ASSERT_EQ(mDevice->SetDepthStencilSurface(to), D3D_OK);
  ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, 0), D3D_OK);

  const RECT part{0, 0, 4, 4};
  struct {
    IDirect3DSurface9* src;
    const RECT* srcRect;
    IDirect3DSurface9* dst;
    bool inScene;
    HRESULT result;
  } refused[] = {{from, &part, to, false, D3DERR_INVALIDCALL},   // part of a surface
                 {from, nullptr, other, false, D3DERR_INVALIDCALL},  // another size
                 {from, nullptr, target, false, D3DERR_INVALIDCALL},  // depth into colour
                 {target, nullptr, to, false, D3DERR_INVALIDCALL},    // colour into depth
                 {from, nullptr, to, true, D3DERR_INVALIDCALL}};      // inside a scene
  for (const auto& c : refused) {
    if (c.inScene) {
      ASSERT_EQ(mDevice->BeginScene(), D3D_OK);
    }
    EXPECT_EQ(mDevice->StretchRect(c.src, c.srcRect, c.dst, nullptr, D3DTEXF_NONE), c.result);
    if (c.inScene) {
      ASSERT_EQ(mDevice->EndScene(), D3D_OK);
    }
  }
  ASSERT_EQ(mDevice->StretchRect(from, nullptr, to, nullptr, D3DTEXF_NONE), D3D_OK);

  // The copied depth decides: a quad at 0.5 fails LESS against 0.25, one at 0.125 passes.
  ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000u, 1.0f, 0), D3D_OK);
  ASSERT_EQ(mDevice->BeginScene(), D3D_OK);
  mDevice->SetRenderState(D3DRS_ZENABLE, 1);
  mDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  Quad(0, 0, 4, 8, 0.5f, 0xffff0000u);
  Quad(4, 0, 8, 8, 0.125f, 0xff00ff00u);
  ASSERT_EQ(mDevice->EndScene(), D3D_OK);
  EXPECT_EQ(Pixel(1, 1), 0xff000000u);
  EXPECT_EQ(Pixel(6, 1), 0xff00ff00u);
}

}  // namespace
}  // namespace nJQD3D9Test
