// Resource rules (pools, locking, copies) and the format helpers.
#include <algorithm>
#include <compare>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "platform/d3d9/tests/JQD3D9TestUtil.h"

namespace nJQD3D9Test {
namespace {

using D3D9Resources = cDeviceTest;

// Walks a table of usage and pool pairs: each texture is created, locked, and locked again to show
// that a level allows one open lock at a time. The rest of the test covers combinations that
// creation itself refuses, then binding, then the rules for lock rectangles.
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
  // Creation has to succeed for each row, also for the two whose lock is refused: the refusal
  // belongs to LockRect, not to CreateTexture.
  for (const auto& c : cases) {
    cRef<IDirect3DTexture9> t;
    ASSERT_EQ(mDevice->CreateTexture(4, 4, 1, c.usage, D3DFMT_A8R8G8B8, c.pool, t.out(), nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), c.lock) << c.usage << "/" << c.pool;
    if (c.lock == D3D_OK) {
      EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);  // already locked
      EXPECT_EQ(t->UnlockRect(0), D3D_OK);
    }
    // No lock is open here on either path: a lockable level was just unlocked, and a refused lock
    // never opened one. The extra unlock must therefore fail for each row.
    EXPECT_EQ(t->UnlockRect(0), D3DERR_INVALIDCALL);
  }
  // Creation rules.
  cRef<IDirect3DTexture9> t;
  // Render targets live in the default pool only, so the managed pool is refused.
  EXPECT_EQ(mDevice->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.out(), nullptr),
            D3DERR_INVALIDCALL);
  // Dynamic usage cannot be combined with the managed pool either, although the table above shows
  // it working in the default pool.
  EXPECT_EQ(mDevice->CreateTexture(4, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.out(), nullptr),
            D3DERR_INVALIDCALL);
  // A side of zero is refused rather than rounded up to one.
  EXPECT_EQ(mDevice->CreateTexture(0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.out(), nullptr), D3DERR_INVALIDCALL);
  // A 4x4 texture has three levels at most (4x4, 2x2, 1x1), so asking for a fourth is an error and
  // is not cut down to three.
  EXPECT_EQ(mDevice->CreateTexture(4, 4, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.out(), nullptr), D3DERR_INVALIDCALL);
  // A depth format is refused for a managed texture created without depth-stencil usage.
  EXPECT_EQ(mDevice->CreateTexture(4, 4, 1, 0, D3DFMT_D24S8, D3DPOOL_MANAGED, t.out(), nullptr), D3DERR_INVALIDCALL);
  // System-memory textures cannot be drawn with.
  ASSERT_EQ(mDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, t.out(), nullptr), D3D_OK);
  // The refusal comes when the texture is bound, so a caller learns of it before any draw.
  EXPECT_EQ(mDevice->SetTexture(0, t), D3DERR_INVALIDCALL);
  // Lock rectangles must lie inside, and DXT rectangles start on block edges.
  cRef<IDirect3DTexture9> dxt;
  ASSERT_EQ(mDevice->CreateTexture(8, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, dxt.out(), nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  // For the 8x8 level, the first rectangle ends at x = 9, one past the edge. The second starts at
  // x = 2, which is not a multiple of 4. The third is exactly the lower right block.
  RECT outside{4, 4, 9, 8}, unaligned{2, 0, 6, 4}, block{4, 4, 8, 8};
  EXPECT_EQ(dxt->LockRect(0, &lr, &outside, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(dxt->LockRect(0, &lr, &unaligned, 0), D3DERR_INVALIDCALL);
  ASSERT_EQ(dxt->LockRect(0, &lr, &block, 0), D3D_OK);
  // The pitch is that of the whole level, not of the locked rectangle: the rectangle is one block
  // wide (8 bytes), but stepping down a block row still takes 16.
  EXPECT_EQ(lr.Pitch, 16);  // two blocks of 8 bytes per block row
  dxt->UnlockRect(0);
}

// Checks which byte ranges and flags a 64-byte dynamic buffer accepts, and that locks and unlocks
// have to pair up.
TEST_F(D3D9Resources, BufferLocks) {
  cRef<IDirect3DVertexBuffer9> vb;
  ASSERT_EQ(mDevice->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT, vb.out(), nullptr), D3D_OK);
  void* p;
  // Size 0 at offset 0 means the whole buffer. 60 + 4 = 64 ends exactly at the end and is allowed,
  // 60 + 8 = 68 runs past it, and offset 64 already starts outside. Read-only and discard
  // contradict each other, because discarding gives up the contents that would be read.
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
    // Only a lock that succeeded is closed, so each case starts with the buffer unlocked and one
    // result cannot disturb the next.
    if (c.expected == D3D_OK) {
      EXPECT_EQ(vb->Unlock(), D3D_OK);
    }
  }
  // The loop closed each lock it opened, so there is nothing left to unlock.
  EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
  D3DVERTEXBUFFER_DESC d;
  ASSERT_EQ(vb->GetDesc(&d), D3D_OK);
  EXPECT_EQ(d.Size, 64u);
  EXPECT_EQ(d.Pool, D3DPOOL_DEFAULT);
  cRef<IDirect3DIndexBuffer9> ib;
  // Index buffers take only the 16 and 32 bit index formats; a colour format is refused although
  // the size is fine.
  EXPECT_EQ(mDevice->CreateIndexBuffer(64, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, ib.out(), nullptr), D3DERR_INVALIDCALL);
}

// Follows data through the copy calls: system memory to a default-pool texture with UpdateTexture,
// then between render targets with StretchRect, then back to system memory with
// GetRenderTargetData. Results are checked by drawing the texture or by locking the target.
TEST_F(D3D9Resources, UpdateTextureAndSurfaceCopies) {
  cRef<IDirect3DTexture9> sys, vid;
  // A level count of 0 asks for the full chain, so the source has 4x4, 2x2 and 1x1 levels and the
  // destination below has 2x2 and 1x1.
  ASSERT_EQ(mDevice->CreateTexture(4, 4, 0, 0, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, sys.out(), nullptr), D3D_OK);
  ASSERT_EQ(mDevice->CreateTexture(2, 2, 0, 0, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, vid.out(), nullptr), D3D_OK);
  // The destination's levels take the source's levels of the same size.
  D3DLOCKED_RECT lr;
  // Only level 1 of the source is filled. Red can reach level 0 of the destination only if the two
  // 2x2 levels are paired by size; pairing them by index would bring in the unfilled 4x4 level.
  ASSERT_EQ(sys->LockRect(1, &lr, nullptr, 0), D3D_OK);
  // Rows are reached through Pitch and not by width times pixel size, since a row may be longer
  // than its pixels. 0xF800 has all five red bits of R5G6B5 set and nothing else.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) reinterpret_cast<WORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = 0xF800;
  sys->UnlockRect(1);
  ASSERT_EQ(mDevice->UpdateTexture(sys, vid), D3D_OK);
  // The copy runs one way only, from system memory to the default pool, so swapping the arguments
  // is an error.
  EXPECT_EQ(mDevice->UpdateTexture(vid, sys), D3DERR_INVALIDCALL);
  // Draw it to check the upload: a red texture.
  Begin();
  mDevice->SetTexture(0, vid);
  // Selecting the first argument passes the texture colour through alone, so the vertex colour has
  // no part in the pixel checked below.
  mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  // A fatal assertion inside a helper returns only from that helper. The wrapper ends the test as
  // well, so no pixel is checked after a failed draw.
  ASSERT_NO_FATAL_FAILURE(TexturedQuad(mDevice, 8, 8, 0));
  End();
  EXPECT_EQ(Pixel(4, 4), 0xffff0000u);
  mDevice->SetTexture(0, nullptr);

  // Non-square chains: levels are matched by both sides, also once one side has reached 1
  // (2x8, 1x4, 1x2, 1x1: a 1x2 destination takes the third level, not the 1x4 one).
  cRef<IDirect3DTexture9> tall, tallVid;
  ASSERT_EQ(mDevice->CreateTexture(2, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, tall.out(), nullptr), D3D_OK);
  // The longer side sets the chain length: 8, 4, 2, 1 gives four levels, although the width
  // reaches 1 after two.
  ASSERT_EQ(tall->GetLevelCount(), 4u);
  for (UINT l = 0; l < 4; ++l) {
    D3DSURFACE_DESC d;
    ASSERT_EQ(tall->GetLevelDesc(l, &d), D3D_OK);
    // The shift gives widths 2, 1, 0, 0 for the four levels; the 0 of the last two is held at 1.
    EXPECT_EQ(d.Width, 2u >> l ? 2u >> l : 1u);
    EXPECT_EQ(d.Height, 8u >> l);
    ASSERT_EQ(tall->LockRect(l, &lr, nullptr, 0), D3D_OK);
    // The blue channel names the level: 0x00, 0x40, 0x80 and 0xC0 for levels 0 to 3. One drawn
    // pixel then tells which source level was uploaded.
    for (UINT y = 0; y < d.Height; ++y)
      for (UINT x = 0; x < d.Width; ++x)
        reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = 0xff000000u | (l * 0x40);
    tall->UnlockRect(l);
  }
  // This chain has the levels 1x2 and 1x1, which match source levels 2 and 3. Matching by width
  // alone would stop at the 1x4 level and draw 0x40.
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
  // The argument before the output pointer says whether the target may be locked. It is 0 for a
  // and 1 for b, which is why b can be read directly below and a refuses its lock.
  ASSERT_EQ(mDevice->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, a.out(), nullptr), D3D_OK);
  ASSERT_EQ(mDevice->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 1, b.out(), nullptr), D3D_OK);
  RECT left{0, 0, 2, 4};
  ASSERT_EQ(mDevice->ColorFill(a, nullptr, 0xff0000ffu), D3D_OK);
  // The left half is painted over the blue fill, so a row of a reads green, green, blue, blue.
  ASSERT_EQ(mDevice->ColorFill(a, &left, 0xff00ff00u), D3D_OK);
  // Each source pixel becomes two in both directions. Point filtering keeps the edge sharp, so
  // columns 0 to 3 are green and 4 to 7 blue with no mixed pixel between them.
  ASSERT_EQ(mDevice->StretchRect(a, nullptr, b, nullptr, D3DTEXF_POINT), D3D_OK);
  ASSERT_EQ(b->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);  // created lockable
  // Columns 3 and 4 lie on either side of the colour edge, so a scale that is off by one pixel
  // shows here.
  EXPECT_EQ(static_cast<DWORD*>(lr.pBits)[3], 0xff00ff00u);
  EXPECT_EQ(static_cast<DWORD*>(lr.pBits)[4], 0xff0000ffu);
  b->UnlockRect();
  EXPECT_EQ(a->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);  // not lockable
  ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, sysSurface.out(), nullptr),
            D3D_OK);
  EXPECT_EQ(mDevice->GetRenderTargetData(a, sysSurface), D3DERR_INVALIDCALL);  // sizes differ
  // The same call succeeds with b, whose 8x8 size and format equal those of the system-memory
  // surface.
  EXPECT_EQ(mDevice->GetRenderTargetData(b, sysSurface), D3D_OK);
  // StretchRect does not write to system memory; GetRenderTargetData above is the way there.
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
  // An 8x8 DXT1 surface has two rows of blocks, so twice the pitch covers it completely. The fill
  // value marks a block that was copied.
  std::memset(lr.pBits, 0x11, size_t(lr.Pitch) * 2);
  src->UnlockRect();
  // The destination is square with side dstSize; `from` is the source rectangle and `at` the place
  // of its top left corner. With side 6 the last blocks reach past the edge as padding. That is
  // why 6x6 at the origin passes there, while the same rectangle stops in the middle of a block
  // when the side is 8.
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
    // Each case gets a new destination, so the bytes checked below cannot stem from an earlier
    // copy.
    ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(c.dstSize, c.dstSize, D3DFMT_DXT1, D3DPOOL_DEFAULT, dst.out(),
                                                   nullptr),
              D3D_OK);
    EXPECT_EQ(mDevice->UpdateSurface(src, &c.from, dst, &c.at), c.expected) << c.from.right << "x" << c.from.bottom;
    ASSERT_EQ(dst->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    const BYTE* bits = static_cast<const BYTE*>(lr.pBits);
    if (c.expected != D3D_OK) {
      // A refused copy must leave the destination untouched, not partly written. Sides 6 and 8
      // both round up to two rows of blocks, so twice the pitch is the whole surface in each case.
      EXPECT_TRUE(std::all_of(bits, bits + size_t(lr.Pitch) * 2, [](BYTE b) { return b == 0; }));
    } else {
      // Turns the pixel position into a block address. For {4, 4} on the 8x8 surface that is block
      // row 1 and block column 1: 16 + 8 = byte 24.
      const BYTE* block = bits + size_t(c.at.y / 4) * lr.Pitch + size_t(c.at.x / 4) * 8;
      EXPECT_TRUE(std::all_of(block, block + 8, [](BYTE b) { return b == 0x11; }));
    }
    dst->UnlockRect();
  }
}

// Sends one colour from ARGB into each format and back. The expected value shows what the narrower
// format loses and how missing channels are filled in. The end of the test checks the pitch, row
// and vertex size helpers.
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
    // Four bytes hold one pixel of the widest format in the table; narrower ones use only the
    // first bytes.
    BYTE raw[4] = {};
    DWORD back = 0;
    // Examples from the table: R5G6B5 stores green 0x80 as 32 of 63, which widens to 0x82.
    // A1R5G5B5 turns alpha 0x7f, just below half, into 0. A format without alpha reads back as
    // opaque, and A8 returns black with its alpha.
    ASSERT_TRUE(D3DConvertFromARGB(c.format, &c.in, raw, 1));
    ASSERT_TRUE(D3DConvertToARGB(c.format, raw, &back, 1));
    EXPECT_EQ(back, c.out) << c.format;
  }
  DWORD unused;
  EXPECT_FALSE(D3DConvertToARGB(D3DFMT_DXT1, "\0\0\0\0\0\0\0", &unused, 1));  // blocks are decoded, not converted
  // Widths round up to whole blocks: 5 pixels need two. That makes 2 x 8 = 16 bytes for DXT1 and 2
  // x 16 = 32 for DXT5; the row count on the next lines rounds up the same way.
  EXPECT_EQ(D3DFormatPitch(D3DFMT_DXT1, 5), 16u);
  EXPECT_EQ(D3DFormatPitch(D3DFMT_DXT5, 5), 32u);
  EXPECT_EQ(D3DFormatRows(D3DFMT_DXT3, 5), 2u);
  // Position 12, normal 12 and colour 4 make 28. The first texture coordinate has the default two
  // floats (8) and the second is widened to three (12), which gives 48.
  EXPECT_EQ(D3DFVFSize(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(1)), 48u);
  // A transformed position has four floats, so 16 + 4 + 4 = 24.
  EXPECT_EQ(D3DFVFSize(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR), 24u);
}

// Checks each format twice: through its vertex size, and through the declaration built from it.
// The two must agree on where the elements after the weights begin.
TEST(D3D9Formats, BlendWeightFVFsCountTheirBetas) {
  // XYZB1..XYZB5 carry one to five floats after the position; with a LASTBETA flag the last
  // of them is the blend indices.
  struct {
    // Sizes follow from 12 bytes of position plus 4 for each beta. XYZB2 with a normal has the
    // normal at 12 + 8 = 20 and ends at 32. XYZB5 with a normal has it at 12 + 20 = 32 and ends at
    // 44.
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
    // The starting values are the table's marks for an absent element, so a declaration that lacks
    // one compares equal to a row that expects none.
    int weights = 0;
    BYTE indexType = 0xff;
    WORD normalOffset = 0;
    // The list ends with the D3DDECL_END entry, whose stream number is 0xFF.
    for (int i = 0; e[i].Stream != 0xFF; ++i) {
      if (e[i].Usage == D3DDECLUSAGE_BLENDWEIGHT) {
        // Weights start right behind the three floats of the position.
        EXPECT_EQ(e[i].Offset, 12u);
        // The types FLOAT1 to FLOAT4 have consecutive values, so the distance from FLOAT1 plus one
        // is the number of weights; FLOAT3 gives 3.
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

// Decodes hand-made 4x4 blocks into 16 ARGB pixels, row by row. Each block is built so that its
// first texels use different indices, which shows both the order of the index bits and the
// interpolation.
TEST(D3D9Formats, BlockDecoding) {
  DWORD out[16];
  // DXT1, opaque mode (c0 > c1): red and blue end points; indices 0,1,2,3 in the first row.
  const BYTE opaque[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0};
  ASSERT_TRUE(D3DDecodeBlock(D3DFMT_DXT1, opaque, out));
  EXPECT_EQ(out[0], 0xffff0000u);
  EXPECT_EQ(out[1], 0xff0000ffu);
  // 2 x 255 / 3 = 170 (0xaa) for red and 255 / 3 = 85 (0x55) for blue; the next texel has the two
  // shares swapped.
  EXPECT_EQ(out[2], 0xffaa0055u);  // 2/3 red + 1/3 blue
  EXPECT_EQ(out[3], 0xff5500aau);
  EXPECT_EQ(out[4], 0xffff0000u);  // second row: index 0
  // DXT1 with c0 <= c1: index 2 is the midpoint, index 3 transparent black.
  const BYTE punch[8] = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0};
  // The same two end points in the opposite order. The order alone switches the block to its
  // three-colour mode.
  ASSERT_TRUE(D3DDecodeBlock(D3DFMT_DXT1, punch, out));
  // The midpoint of 0 and 255 is 127.5, and the expected 0x80 shows that it is rounded up.
  EXPECT_EQ(out[2], 0xff800080u);
  EXPECT_EQ(out[3], 0x00000000u);
  // DXT3: explicit 4-bit alpha.
  BYTE dxt3[16] = {0x0F, 0xF0, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
  ASSERT_TRUE(D3DDecodeBlock(D3DFMT_DXT3, dxt3, out));
  // Alpha is taken four bits at a time, low half of each byte first, so the first two bytes give
  // F, 0, 0, F. Each 4-bit value widens to the full range: F becomes 0xff. The colour is red
  // throughout, so only alpha varies.
  EXPECT_EQ(out[0], 0xffff0000u);
  EXPECT_EQ(out[1], 0x00ff0000u);
  EXPECT_EQ(out[2], 0x00ff0000u);
  EXPECT_EQ(out[3], 0xffff0000u);
  // DXT5: interpolated alpha, 8-step mode; index 1 is a1, index 2 is (6 a0 + a1) / 7.
  BYTE dxt5[16] = {0xff, 0x00, 0x11, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
  ASSERT_TRUE(D3DDecodeBlock(D3DFMT_DXT5, dxt5, out));
  // Alpha indices are three bits wide and packed from the lowest bit. 0x11 is 00 010 001 in
  // binary, so the first texels have the indices 1, 2 and 0.
  EXPECT_EQ(out[0] >> 24, 0x00u);  // index 1
  EXPECT_EQ(out[1] >> 24, 0xdbu);  // index 2: (6*255 + 0 + 3) / 7 = 219
  EXPECT_EQ(out[2] >> 24, 0xffu);  // index 0
  // A format without blocks is reported by the return value.
  EXPECT_FALSE(D3DDecodeBlock(D3DFMT_A8R8G8B8, dxt5, out));
}

// Takes a block through the whole path of lock, upload, sampling and drawing, where the test above
// calls the decoder directly.
TEST_F(D3D9Resources, DxtTextureDrawsDecodedTexels) {
  cRef<IDirect3DTexture9> t;
  ASSERT_EQ(mDevice->CreateTexture(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, t.out(), nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
  const BYTE block[8] = {0x00, 0xF8, 0x1F, 0x00, 0x55, 0x55, 0, 0};  // rows 0-1 blue, rows 2-3 red
  // A 4x4 DXT1 level is a single block, so these 8 bytes fill it.
  std::memcpy(lr.pBits, block, 8);
  t->UnlockRect(0);
  Begin();
  mDevice->SetTexture(0, t);
  mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  ASSERT_NO_FATAL_FAILURE(TexturedQuad(mDevice, 8, 8, 0));
  End();
  // The quad is 8 pixels wide and high, so each texel covers 2x2 pixels. Row 1 falls into texel
  // row 0, and row 6 into texel row 3.
  EXPECT_EQ(Pixel(1, 1), 0xff0000ffu);
  EXPECT_EQ(Pixel(1, 6), 0xffff0000u);
  mDevice->SetTexture(0, nullptr);
}

// Compares a block that takes a snapshot of the device with one that is recorded from calls. The
// states are then changed again, so that each Apply has something visible to restore.
TEST_F(D3D9Resources, StateBlocksCaptureAndApply) {
  cRef<IDirect3DStateBlock9> all, recorded;
  mDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
  // The snapshot is taken at creation, so this block holds GREATER whatever is set afterwards.
  ASSERT_EQ(mDevice->CreateStateBlock(D3DSBT_ALL, all.out()), D3D_OK);
  ASSERT_EQ(mDevice->BeginStateBlock(), D3D_OK);
  mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  mDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  ASSERT_EQ(mDevice->EndStateBlock(recorded.out()), D3D_OK);
  cRef<IDirect3DStateBlock9> none;
  // The recording was closed just above, and ending one that is not open is an error.
  EXPECT_EQ(mDevice->EndStateBlock(none.out()), D3DERR_INVALIDCALL);
  // Both states move away from the values held by the blocks. Without this the checks after Apply
  // would pass even if Apply did nothing.
  mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  mDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  ASSERT_EQ(recorded->Apply(), D3D_OK);
  DWORD v;
  mDevice->GetRenderState(D3DRS_CULLMODE, &v);
  EXPECT_EQ(v, DWORD(D3DCULL_NONE));
  mDevice->GetRenderState(D3DRS_ZFUNC, &v);
  EXPECT_EQ(v, DWORD(D3DCMP_LESS));  // not recorded: untouched
  // The full block is applied last and brings back GREATER, which the recorded block left alone.
  ASSERT_EQ(all->Apply(), D3D_OK);
  mDevice->GetRenderState(D3DRS_ZFUNC, &v);
  EXPECT_EQ(v, DWORD(D3DCMP_GREATER));
}

// Which states each kind of block covers: a state is set to variant 1, the blocks are made, it
// is set to variant 2, and applying a block brings variant 1 back only where the block covers it.
// Recording names exactly what was set, and the device keeps its own state meanwhile.
TEST_F(D3D9Resources, StateBlocksCoverTheStatesOfTheirKind) {
  // One object for each variant: a binding is told apart by its address, and the setters pick
  // element v - 1.
  cRef<IDirect3DTexture9> tex[2];
  cRef<IDirect3DVertexBuffer9> vb[2];
  for (auto& t : tex)
    ASSERT_EQ(mDevice->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.out(), nullptr), D3D_OK);
  for (auto& b : vb) ASSERT_EQ(mDevice->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, b.out(), nullptr), D3D_OK);
  IDirect3DDevice9* d = mDevice;
  // Carries the variant in the first element, which is the only one the matrix getters look at.
  auto matrix = [](int v) {
    D3DMATRIX m{};
    m.m[0][0] = float(v);
    return m;
  };
  // One state with the means to set and read it. Adding a state needs a setter and a getter that
  // agree on variants 1 and 2, and two values that differ from each other on the device.
  struct sCase {
    const char* name;
    std::function<void(int)> set;  // variant 1 or 2
    std::function<int()> get;      // the variant set, 0 for neither
    // Whether a pixel-state block and a vertex-state block cover the state. A block of all states
    // is expected to cover each case, so it has no flag here.
    bool pixel, vertex;
  } cases[] = {
      {"z function", [&](int v) { d->SetRenderState(D3DRS_ZFUNC, v == 1 ? D3DCMP_GREATER : D3DCMP_LESS); },
       [&] {
         DWORD x;
         d->GetRenderState(D3DRS_ZFUNC, &x);
         // A value that is neither of the two gives 0, which fails the comparison whichever
         // variant is expected.
         return x == D3DCMP_GREATER ? 1 : x == D3DCMP_LESS ? 2 : 0;
       },
       true, false},
      {"cull mode", [&](int v) { d->SetRenderState(D3DRS_CULLMODE, DWORD(v)); },
       [&] {
         DWORD x;
         d->GetRenderState(D3DRS_CULLMODE, &x);
         return int(x);
       },
       false, true},
      {"fog end", [&](int v) { d->SetRenderState(D3DRS_FOGEND, F2D(float(v))); },
       [&] {
         DWORD x;
         d->GetRenderState(D3DRS_FOGEND, &x);
         return x == F2D(1) ? 1 : x == F2D(2) ? 2 : 0;
       },
       true, true},
      {"colour op", [&](int v) { d->SetTextureStageState(1, D3DTSS_COLOROP, DWORD(v) + 1); },
       [&] {
         DWORD x;
         d->GetTextureStageState(1, D3DTSS_COLOROP, &x);
         // The setter stores the variant plus one, so operations 2 and 3 stand for variants 1 and
         // 2.
         return int(x) - 1;
       },
       true, false},
      {"coordinate index", [&](int v) { d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, DWORD(v)); },
       [&] {
         DWORD x;
         d->GetTextureStageState(1, D3DTSS_TEXCOORDINDEX, &x);
         return int(x);
       },
       true, true},
      {"min filter", [&](int v) { d->SetSamplerState(2, D3DSAMP_MINFILTER, DWORD(v)); },
       [&] {
         DWORD x;
         d->GetSamplerState(2, D3DSAMP_MINFILTER, &x);
         return int(x);
       },
       true, false},
      {"world",
       [&](int v) {
         D3DMATRIX m = matrix(v);
         d->SetTransform(D3DTS_WORLD, &m);
       },
       [&] {
         D3DMATRIX m;
         d->GetTransform(D3DTS_WORLD, &m);
         return int(m.m[0][0]);
       },
       false, false},
      {"texture transform",
       [&](int v) {
         D3DMATRIX m = matrix(v);
         d->SetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + 3), &m);
       },
       [&] {
         D3DMATRIX m;
         d->GetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + 3), &m);
         return int(m.m[0][0]);
       },
       false, false},
      {"material",
       [&](int v) {
         D3DMATERIAL9 m{};
         m.Power = float(v);
         d->SetMaterial(&m);
       },
       [&] {
         D3DMATERIAL9 m;
         d->GetMaterial(&m);
         return int(m.Power);
       },
       false, false},
      {"viewport",
       [&](int v) {
         // The variant is the width; the members are x, y, width, height and the depth range.
         D3DVIEWPORT9 p{0, 0, DWORD(v), 4, 0, 1};
         d->SetViewport(&p);
       },
       [&] {
         D3DVIEWPORT9 p;
         d->GetViewport(&p);
         return int(p.Width);
       },
       false, false},
      {"scissor",
       [&](int v) {
         RECT r{0, 0, v, v};
         d->SetScissorRect(&r);
       },
       [&] {
         RECT r;
         d->GetScissorRect(&r);
         return int(r.right);
       },
       false, false},
      {"light",
       [&](int v) {
         D3DLIGHT9 l{};
         l.Type = D3DLIGHT_DIRECTIONAL;
         l.Range = float(v);
         // Light 3 is used here and light 4 by the enable case below, so setting one case does not
         // change what the other one reads.
         d->SetLight(3, &l);
       },
       [&] {
         D3DLIGHT9 l{};
         d->GetLight(3, &l);
         return int(l.Range);
       },
       false, true},
      {"light enable", [&](int v) { d->LightEnable(4, v == 1); },
       [&] {
         // Starts as neither 0 nor 1, so a getter that writes nothing yields 0 and not a variant.
         BOOL on = 7;
         d->GetLightEnable(4, &on);
         return on == 1 ? 1 : on == 0 ? 2 : 0;
       },
       false, true},
      {"vertex constant",
       [&](int v) {
         float f[4] = {float(v)};
         d->SetVertexShaderConstantF(9, f, 1);
       },
       [&] {
         float f[4];
         d->GetVertexShaderConstantF(9, f, 1);
         return int(f[0]);
       },
       false, true},
      {"vertex boolean",
       [&](int v) {
         BOOL b = v == 1;
         d->SetVertexShaderConstantB(3, &b, 1);
       },
       [&] {
         BOOL b;
         d->GetVertexShaderConstantB(3, &b, 1);
         return b ? 1 : 2;
       },
       false, true},
      {"pixel constant",
       [&](int v) {
         float f[4] = {float(v)};
         d->SetPixelShaderConstantF(5, f, 1);
       },
       [&] {
         float f[4];
         d->GetPixelShaderConstantF(5, f, 1);
         return int(f[0]);
       },
       true, false},
      {"pixel integer",
       [&](int v) {
         int i[4] = {v};
         d->SetPixelShaderConstantI(2, i, 1);
       },
       [&] {
         int i[4];
         d->GetPixelShaderConstantI(2, i, 1);
         return i[0];
       },
       true, false},
      {"texture", [&](int v) { d->SetTexture(5, tex[v - 1]); },
       [&] {
         cRef<IDirect3DBaseTexture9> t;
         d->GetTexture(5, t.out());
         // Compares addresses: the getter must return the very object that was bound.
         return t.p == tex[0].p ? 1 : t.p == tex[1].p ? 2 : 0;
       },
       false, false},
      {"stream", [&](int v) { d->SetStreamSource(1, vb[v - 1], 4 * UINT(v), 12); },
       [&] {
         cRef<IDirect3DVertexBuffer9> b;
         UINT offset, stride;
         d->GetStreamSource(1, b.out(), &offset, &stride);
         // Buffer and offset must belong together: the first buffer with offset 4 or the second
         // with offset 8. A block that restored only one of them would give 0.
         return b.p == vb[0].p && offset == 4 ? 1 : b.p == vb[1].p && offset == 8 ? 2 : 0;
       },
       false, false},
      {"format", [&](int v) { d->SetFVF(v == 1 ? D3DFVF_XYZ : D3DFVF_XYZRHW); },
       [&] {
         DWORD f;
         d->GetFVF(&f);
         return f == D3DFVF_XYZ ? 1 : f == D3DFVF_XYZRHW ? 2 : 0;
       },
       false, true},
  };
  // All states take variant 1 before the first block is made, since creating a block captures the
  // values of that moment.
  for (auto& c : cases) c.set(1);
  cRef<IDirect3DStateBlock9> all, pixel, vertex;
  ASSERT_EQ(d->CreateStateBlock(D3DSBT_ALL, all.out()), D3D_OK);
  ASSERT_EQ(d->CreateStateBlock(D3DSBT_PIXELSTATE, pixel.out()), D3D_OK);
  ASSERT_EQ(d->CreateStateBlock(D3DSBT_VERTEXSTATE, vertex.out()), D3D_OK);
  // Variant 2 is the background against which a restored state can be seen.
  for (auto& c : cases) c.set(2);
  struct {
    IDirect3DStateBlock9* block;
    const char* kind;
  } blocks[] = {{pixel, "pixel"}, {vertex, "vertex"}, {all, "all"}};
  for (const auto& b : blocks) {
    ASSERT_EQ(b.block->Apply(), D3D_OK);
    for (auto& c : cases) {
      // The full block covers each case; otherwise the flag for the block's own pipeline decides.
      const bool covered = b.block == all.p || (b.block == pixel.p ? c.pixel : c.vertex);
      // Uncovered states are checked too: they must still be at 2, so a block that restores too
      // much fails just like one that restores too little.
      EXPECT_EQ(c.get(), covered ? 1 : 2) << c.name << " after applying the " << b.kind << " block";
      // Returns to the background before the next block is applied. Otherwise a state restored by
      // the pixel block would look as if the vertex block had restored it.
      c.set(2);
    }
  }
  // Recording: every state set goes into the block alone; applying the block sets them all.
  for (auto& c : cases) {
    // Each case gets a recording of its own, so its block holds that one state and nothing else.
    ASSERT_EQ(d->BeginStateBlock(), D3D_OK);
    c.set(1);
    // The device was left at variant 2, and a set during recording must not change what the
    // getters return.
    EXPECT_EQ(c.get(), 2) << c.name << " set while recording";
    cRef<IDirect3DStateBlock9> recorded;
    ASSERT_EQ(d->EndStateBlock(recorded.out()), D3D_OK);
    ASSERT_EQ(recorded->Apply(), D3D_OK);
    EXPECT_EQ(c.get(), 1) << c.name << " from its recorded block";
    // Now the block is to learn variant 2: the device is set to 2, Capture reads it, the device
    // goes back to 1, and Apply must bring the 2. Without the new capture, Apply would give the
    // recorded 1.
    c.set(2);
    // Capture refreshes exactly the recorded state.
    ASSERT_EQ(recorded->Capture(), D3D_OK);
    c.set(1);
    ASSERT_EQ(recorded->Apply(), D3D_OK);
    EXPECT_EQ(c.get(), 2) << c.name << " captured into its recorded block";
  }
  // Bindings a block holds stay alive with it.
  d->SetTexture(5, nullptr);
  d->SetStreamSource(1, nullptr, 0, 0);
}

// Reset puts every state back to a new device's, bindings and their numbers included.
TEST_F(D3D9Resources, ResetForgetsConstantsAndStreamNumbers) {
  cRef<IDirect3DVertexBuffer9> vb;
  ASSERT_EQ(mDevice->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, vb.out(), nullptr), D3D_OK);
  const float f[4] = {1, 2, 3, 4};
  const int i[4] = {5, 6, 7, 8};
  const BOOL b = 1;
  // Each register is set to something other than zero first, so the zeros read after Reset can
  // only come from Reset.
  ASSERT_EQ(mDevice->SetVertexShaderConstantF(7, f, 1), D3D_OK);
  ASSERT_EQ(mDevice->SetPixelShaderConstantF(7, f, 1), D3D_OK);
  ASSERT_EQ(mDevice->SetVertexShaderConstantI(3, i, 1), D3D_OK);
  ASSERT_EQ(mDevice->SetPixelShaderConstantI(3, i, 1), D3D_OK);
  ASSERT_EQ(mDevice->SetVertexShaderConstantB(3, &b, 1), D3D_OK);
  ASSERT_EQ(mDevice->SetPixelShaderConstantB(3, &b, 1), D3D_OK);
  ASSERT_EQ(mDevice->SetStreamSource(2, vb, 16, 20), D3D_OK);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = pp.BackBufferHeight = kSize;
  pp.BackBufferFormat = D3DFMT_A8R8G8B8;
  pp.EnableAutoDepthStencil = 1;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  ASSERT_EQ(mDevice->Reset(&pp), D3D_OK);
  float gf[4] = {9, 9, 9, 9};
  int gi[4] = {9, 9, 9, 9};
  BOOL gb = 9;
  ASSERT_EQ(mDevice->GetVertexShaderConstantF(7, gf, 1), D3D_OK);
  // The sum would be 10 if the constants had survived and 36 if this first read had left gf as it
  // was filled.
  EXPECT_EQ(gf[0] + gf[1] + gf[2] + gf[3], 0.0f);
  ASSERT_EQ(mDevice->GetPixelShaderConstantF(7, gf, 1), D3D_OK);
  EXPECT_EQ(gf[0] + gf[1] + gf[2] + gf[3], 0.0f);
  ASSERT_EQ(mDevice->GetVertexShaderConstantI(3, gi, 1), D3D_OK);
  // Combining the integers with OR gives 0 only if each of them is 0; a sum could cancel out.
  EXPECT_EQ(gi[0] | gi[1] | gi[2] | gi[3], 0);
  ASSERT_EQ(mDevice->GetPixelShaderConstantI(3, gi, 1), D3D_OK);
  EXPECT_EQ(gi[0] | gi[1] | gi[2] | gi[3], 0);
  ASSERT_EQ(mDevice->GetVertexShaderConstantB(3, &gb, 1), D3D_OK);
  EXPECT_EQ(gb, 0);
  ASSERT_EQ(mDevice->GetPixelShaderConstantB(3, &gb, 1), D3D_OK);
  EXPECT_EQ(gb, 0);
  cRef<IDirect3DVertexBuffer9> got;
  // Offset and stride start at 1, so the zeros expected below must have been written by the call.
  UINT offset = 1, stride = 1;
  ASSERT_EQ(mDevice->GetStreamSource(2, got.out(), &offset, &stride), D3D_OK);
  EXPECT_EQ(got.p, nullptr);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(stride, 0u);
}

// ---- The device state against a plain model, under long random call sequences ----------------
// Every state is a key with its value as words (objects by address; a light key is absent while
// the light does not exist). The model applies Direct3D's rules: a state block made by
// CreateStateBlock covers the states of its type, a recorded one exactly the states set while
// recording (which go into the block, not onto the device), Capture reads the covered states,
// Apply sets them, and Reset puts every state back to the new device's.
enum eStateKind {
  kKRender,
  kKStage,
  kKSampler,
  kKTransform,
  kKLight,
  // Kept apart from the light itself because the two are set by different calls, though making
  // either one also brings the other into being (see ModelWrite).
  kKLightOn,
  kKMaterial,
  kKViewport,
  kKScissor,
  kKVSF,
  kKPSF,
  kKVSI,
  kKPSI,
  kKVSB,
  kKPSB,
  kKTexture,
  kKStream,
  kKIndices,
  // One key for the flexible vertex format and the vertex declaration together, since setting
  // either replaces the other.
  kKDecl,
  kKVS,
  kKPS
};
// Names one state. The meaning of a and b depends on the kind: a is the state number, stage,
// sampler, register or light, and b is the type within a stage or sampler. Kinds with a single
// value leave both at 0.
struct sKey {
  int kind;
  DWORD a = 0;
  DWORD b = 0;
  // The generated comparison orders by kind, then a, then b, and makes the key usable in a map.
  // ModelApply walks its map in this order, so lights come before their enables.
  auto operator<=>(const sKey&) const = default;
};
using tValue = std::vector<DWORD>;
using tModelState = std::map<sKey, tValue>;

// Copies a value's bytes into words, so that states of different types can be compared and printed
// alike. Floats are compared by bits this way, so NaN patterns and signed zeros count as they are.
template <class T>
tValue Words(const T& v) {
  static_assert(sizeof(T) % 4 == 0);
  tValue w(sizeof(T) / 4);
  std::memcpy(w.data(), &v, sizeof(T));
  return w;
}
// An address takes two words on each platform because it is widened to 64 bits first. The stream
// values rely on this: their offset and stride are words 2 and 3.
tValue PointerWords(const void* p) { return Words(reinterpret_cast<uint64_t>(p)); }
// The inverse of Words. It copies the smaller of the two sizes and leaves the rest zero, so
// reading a pointer from a four-word stream value takes the address and ignores the numbers behind
// it.
template <class T>
T FromWords(const tValue& w) {
  T v{};
  std::memcpy(&v, w.data(), std::min(sizeof(T), w.size() * 4));
  return v;
}

// Render states of the two pipelines, as the state-block rules list them.
constexpr DWORD kModelPixelRS[] = {7,   8,   9,   14,  15,  16,  19,  20,  23,  24,  25,  26,  27,  36,  37,  38,
                                   52,  53,  54,  55,  56,  57,  58,  59,  60,  128, 129, 130, 131, 132, 133, 134,
                                   135, 198, 199, 200, 201, 202, 203, 204, 205, 168, 171, 174, 175, 176, 185, 186,
                                   187, 188, 189, 190, 191, 192, 193, 194, 195, 206, 207, 208, 209};
// States 9, 36, 37 and 38 stand in both lists, so a block of either type covers them.
constexpr DWORD kModelVertexRS[] = {9,   22,  28,  29,  34,  35,  36,  37,  38,  48,  136, 137, 139, 140, 141,
                                    142, 143, 145, 146, 147, 148, 151, 152, 154, 155, 156, 157, 158, 159, 160,
                                    161, 162, 163, 166, 167, 170, 172, 173, 178, 179, 180, 181, 182, 183, 184};
constexpr DWORD kModelStageTypes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 22, 23, 24, 26, 27, 28, 32};
// Used both for the sampler states and for the texture bindings, so the two sets of keys cover the
// same samplers.
constexpr DWORD kModelSamplers[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 256, 257, 258, 259, 260};
constexpr DWORD kModelTransforms[] = {2, 3, 16, 17, 18, 19, 20, 21, 22, 23, 256};
// Lights 0 to 9 have keys. Random calls touch no others, so no light goes unchecked.
constexpr DWORD kModelLights = 10;

// Which keys a block of `type` covers (lights: those that exist, asked separately).
bool TypeCovers(DWORD type, const sKey& k) {
  // Both flags are also true for a block of all states, so the cases below need no separate test
  // for that type.
  const bool all = type == D3DSBT_ALL, pixel = all || type == D3DSBT_PIXELSTATE,
             vertex = all || type == D3DSBT_VERTEXSTATE;
  auto in = [](const auto& list, DWORD v) { return std::find(std::begin(list), std::end(list), v) != std::end(list); };
  switch (k.kind) {
    case kKRender:
      // A render state in neither list belongs only to a block of all states. SetUp adds number
      // 165 as such a key.
      return all || (pixel && in(kModelPixelRS, k.a)) || (vertex && in(kModelVertexRS, k.a));
    case kKStage:
      // A pixel block covers each stage state. A vertex block covers just the two that concern
      // texture coordinates, which therefore belong to both.
      return pixel || (vertex && (k.b == D3DTSS_TEXCOORDINDEX || k.b == D3DTSS_TEXTURETRANSFORMFLAGS));
    case kKSampler:
      // Sampler state type 13 is the exception: it goes with the vertex block and not with the
      // pixel block.
      return k.b == 13 ? vertex : pixel;
    case kKLight:
    case kKLightOn:
    case kKVSF:
    case kKVSI:
    case kKVSB:
    case kKDecl:
    case kKVS:
      return vertex;
    case kKPSF:
    case kKPSI:
    case kKPSB:
    case kKPS:
      return pixel;
    // Transforms, material, viewport, scissor, textures, streams and indices end up here: neither
    // of the partial types covers them.
    default:
      return all;
  }
}

// Fixture that keeps the device and a map of expected values side by side. A step calls the
// device, then makes the same change to the model through ModelWrite, ModelCapture or ModelApply,
// and Matches compares the two over mKeys. A new kind of state needs a key in SetUp and a case in
// Read, Write and RandomValue.
class cStateModel : public cDeviceTest {
 protected:
  // Makes the objects that random bindings choose from and lists the keys to compare. The textures
  // and buffers are in the managed pool because the test resets the device while they are alive,
  // which Direct3D 9 refuses for default-pool resources.
  void SetUp() override {
    cDeviceTest::SetUp();
    for (auto& t : mTex)
      ASSERT_EQ(mDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.out(), nullptr), D3D_OK);
    ASSERT_EQ(mDevice->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, mCube.out(), nullptr), D3D_OK);
    for (auto& b : mVB) ASSERT_EQ(mDevice->CreateVertexBuffer(256, 0, 0, D3DPOOL_MANAGED, b.out(), nullptr), D3D_OK);
    for (auto& b : mIB)
      ASSERT_EQ(mDevice->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, b.out(), nullptr), D3D_OK);
    const D3DVERTEXELEMENT9 e0[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    const D3DVERTEXELEMENT9 e1[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                    {1, 0, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                    D3DDECL_END()};
    ASSERT_EQ(mDevice->CreateVertexDeclaration(e0, mDecl[0].out()), D3D_OK);
    ASSERT_EQ(mDevice->CreateVertexDeclaration(e1, mDecl[1].out()), D3D_OK);
    // The smallest shaders, only a version and an end token, as nothing is drawn with them. Both
    // of a kind come from the same tokens; the model tells them apart by address.
    const DWORD vs[] = {0xFFFE0200u, 0x0000FFFFu}, ps[] = {0xFFFF0200u, 0x0000FFFFu};
    for (auto& s : mVS) ASSERT_EQ(mDevice->CreateVertexShader(vs, s.out()), D3D_OK);
    for (auto& s : mPS) ASSERT_EQ(mDevice->CreatePixelShader(ps, s.out()), D3D_OK);
    // Takes the render states of both lists, the highest being 209, and adds 165. Going by number
    // instead of by list gives a state that stands in both lists a single key.
    for (DWORD rs = 0; rs < 210; ++rs)
      if (std::count(std::begin(kModelPixelRS), std::end(kModelPixelRS), rs) ||
          std::count(std::begin(kModelVertexRS), std::end(kModelVertexRS), rs) || rs == 165)
        mKeys.push_back({kKRender, rs});
    for (DWORD s = 0; s < 8; ++s)
      for (DWORD t : kModelStageTypes) mKeys.push_back({kKStage, s, t});
    for (DWORD s : kModelSamplers)
      for (DWORD t = 1; t < 14; ++t) mKeys.push_back({kKSampler, s, t});
    for (DWORD t : kModelTransforms) mKeys.push_back({kKTransform, t});
    // Each light gets two keys, one for its data and one for its enable.
    for (DWORD i = 0; i < kModelLights; ++i) mKeys.push_back({kKLight, i}), mKeys.push_back({kKLightOn, i});
    mKeys.push_back({kKMaterial});
    mKeys.push_back({kKViewport});
    mKeys.push_back({kKScissor});
    // The vertex side has 256 float registers and the pixel side 32; the integer and boolean
    // registers below number 16 on both.
    for (DWORD r = 0; r < 256; ++r) mKeys.push_back({kKVSF, r});
    for (DWORD r = 0; r < 32; ++r) mKeys.push_back({kKPSF, r});
    for (DWORD r = 0; r < 16; ++r)
      for (int k : {kKVSI, kKPSI, kKVSB, kKPSB}) mKeys.push_back({k, r});
    for (DWORD s : kModelSamplers) mKeys.push_back({kKTexture, s});
    for (DWORD s = 0; s < 16; ++s) mKeys.push_back({kKStream, s});
    for (int k : {kKIndices, kKDecl, kKVS, kKPS}) mKeys.push_back({k});
  }
  // Releases what the random steps left behind before the base class tears down the device. The
  // blocks are held as plain pointers, so nothing else would release them.
  void TearDown() override {
    for (auto& b : mBlocks) b.block->Release();
    mBlocks.clear();
    // A test that stopped while recording leaves the recording open. It is ended here, and the
    // resulting block released if there is one.
    if (mRecording) {
      IDirect3DStateBlock9* b = nullptr;
      mDevice->EndStateBlock(&b);
      if (b) b->Release();
    }
    cDeviceTest::TearDown();
  }

  // The device's value of a key; false when the device has none (a light never made).
  bool Read(const sKey& k, tValue& v) {
    IDirect3DDevice9* d = mDevice;
    // Anything other than D3D_OK counts as having no value, so an unexpected failure of a getter
    // appears as a difference from the model.
    auto ok = [](HRESULT hr) { return hr == D3D_OK; };
    switch (k.kind) {
      case kKRender: {
        DWORD x;
        if (!ok(d->GetRenderState(D3DRENDERSTATETYPE(k.a), &x))) return false;
        v = {x};
        return true;
      }
      case kKStage: {
        DWORD x;
        if (!ok(d->GetTextureStageState(k.a, D3DTEXTURESTAGESTATETYPE(k.b), &x))) return false;
        v = {x};
        return true;
      }
      case kKSampler: {
        DWORD x;
        if (!ok(d->GetSamplerState(k.a, D3DSAMPLERSTATETYPE(k.b), &x))) return false;
        v = {x};
        return true;
      }
      case kKTransform: {
        D3DMATRIX m;
        if (!ok(d->GetTransform(D3DTRANSFORMSTATETYPE(k.a), &m))) return false;
        v = Words(m);
        return true;
      }
      case kKLight: {
        D3DLIGHT9 l;
        // The getter fails for a light that was never made, and the key is then absent instead of
        // holding zeros.
        if (!ok(d->GetLight(k.a, &l))) return false;
        v = Words(l);
        return true;
      }
      case kKLightOn: {
        BOOL on;
        if (!ok(d->GetLightEnable(k.a, &on))) return false;
        // The number is kept as the device reports it. The model holds 0 or 1, so an enable set
        // with 2 has to read back as 1.
        v = {DWORD(on)};
        return true;
      }
      case kKMaterial: {
        D3DMATERIAL9 m;
        if (!ok(d->GetMaterial(&m))) return false;
        v = Words(m);
        return true;
      }
      case kKViewport: {
        D3DVIEWPORT9 p;
        if (!ok(d->GetViewport(&p))) return false;
        v = Words(p);
        return true;
      }
      case kKScissor: {
        RECT r;
        if (!ok(d->GetScissorRect(&r))) return false;
        v = Words(r);
        return true;
      }
      case kKVSF: {
        float f[4];
        if (!ok(d->GetVertexShaderConstantF(k.a, f, 1))) return false;
        v = Words(f);
        return true;
      }
      case kKPSF: {
        float f[4];
        if (!ok(d->GetPixelShaderConstantF(k.a, f, 1))) return false;
        v = Words(f);
        return true;
      }
      case kKVSI: {
        int i[4];
        if (!ok(d->GetVertexShaderConstantI(k.a, i, 1))) return false;
        v = Words(i);
        return true;
      }
      case kKPSI: {
        int i[4];
        if (!ok(d->GetPixelShaderConstantI(k.a, i, 1))) return false;
        v = Words(i);
        return true;
      }
      case kKVSB: {
        BOOL b;
        if (!ok(d->GetVertexShaderConstantB(k.a, &b, 1))) return false;
        v = {DWORD(b)};
        return true;
      }
      case kKPSB: {
        BOOL b;
        if (!ok(d->GetPixelShaderConstantB(k.a, &b, 1))) return false;
        v = {DWORD(b)};
        return true;
      }
      case kKTexture: {
        cRef<IDirect3DBaseTexture9> t;
        if (!ok(d->GetTexture(k.a, t.out()))) return false;
        v = PointerWords(t.p);
        return true;
      }
      case kKStream: {
        cRef<IDirect3DVertexBuffer9> b;
        UINT offset = 0, stride = 0;
        if (!ok(d->GetStreamSource(k.a, b.out(), &offset, &stride))) return false;
        // Four words: two of address, then offset and stride. Write and RandomValue use the same
        // layout.
        v = PointerWords(b.p);
        v.push_back(offset);
        v.push_back(stride);
        return true;
      }
      case kKIndices: {
        cRef<IDirect3DIndexBuffer9> b;
        if (!ok(d->GetIndices(b.out()))) return false;
        v = PointerWords(b.p);
        return true;
      }
      case kKVS: {
        cRef<IDirect3DVertexShader9> s;
        if (!ok(d->GetVertexShader(s.out()))) return false;
        v = PointerWords(s.p);
        return true;
      }
      case kKPS: {
        cRef<IDirect3DPixelShader9> s;
        if (!ok(d->GetPixelShader(s.out()))) return false;
        v = PointerWords(s.p);
        return true;
      }
      case kKDecl: {
        // {0} none, {1, fvf} a flexible format, {2, address} a declaration of its own.
        DWORD fvf = 0;
        cRef<IDirect3DVertexDeclaration9> decl;
        if (!ok(d->GetFVF(&fvf)) || !ok(d->GetVertexDeclaration(decl.out()))) return false;
        if (fvf != 0 && !decl.p) return false;  // a format without its declaration
        // A flexible format is recorded by its code alone. The declaration that stands for it is
        // only required to exist, since its address is not known to the model.
        v = fvf ? tValue{1, fvf} : decl.p ? tValue{2} : tValue{0};
        // The address is split with its low word first, the order in which Write puts it together
        // again.
        if (!fvf && decl.p)
          v.push_back(DWORD(reinterpret_cast<uintptr_t>(decl.p))),
              v.push_back(DWORD(reinterpret_cast<uint64_t>(decl.p) >> 32));
        return true;
      }
    }
    return false;
  }
  // Sets a key's value on the device.
  HRESULT Write(const sKey& k, const tValue& v) {
    IDirect3DDevice9* d = mDevice;
    switch (k.kind) {
      case kKRender:
        return d->SetRenderState(D3DRENDERSTATETYPE(k.a), v[0]);
      case kKStage:
        return d->SetTextureStageState(k.a, D3DTEXTURESTAGESTATETYPE(k.b), v[0]);
      case kKSampler:
        return d->SetSamplerState(k.a, D3DSAMPLERSTATETYPE(k.b), v[0]);
      case kKTransform: {
        auto m = FromWords<D3DMATRIX>(v);
        return d->SetTransform(D3DTRANSFORMSTATETYPE(k.a), &m);
      }
      case kKLight: {
        auto l = FromWords<D3DLIGHT9>(v);
        return d->SetLight(k.a, &l);
      }
      case kKLightOn:
        // Passes the raw number, which may be 2; ModelWrite is where it becomes 1.
        return d->LightEnable(k.a, BOOL(v[0]));
      case kKMaterial: {
        auto m = FromWords<D3DMATERIAL9>(v);
        return d->SetMaterial(&m);
      }
      case kKViewport: {
        auto p = FromWords<D3DVIEWPORT9>(v);
        return d->SetViewport(&p);
      }
      case kKScissor: {
        auto r = FromWords<RECT>(v);
        return d->SetScissorRect(&r);
      }
      case kKVSF:
        // The four words are handed over as one register without conversion, so whatever bit
        // pattern was drawn must come back unchanged.
        return d->SetVertexShaderConstantF(k.a, reinterpret_cast<const float*>(v.data()), 1);
      case kKPSF:
        return d->SetPixelShaderConstantF(k.a, reinterpret_cast<const float*>(v.data()), 1);
      case kKVSI:
        return d->SetVertexShaderConstantI(k.a, reinterpret_cast<const int*>(v.data()), 1);
      case kKPSI:
        return d->SetPixelShaderConstantI(k.a, reinterpret_cast<const int*>(v.data()), 1);
      case kKVSB: {
        BOOL b = BOOL(v[0]);
        return d->SetVertexShaderConstantB(k.a, &b, 1);
      }
      case kKPSB: {
        BOOL b = BOOL(v[0]);
        return d->SetPixelShaderConstantB(k.a, &b, 1);
      }
      case kKTexture:
        return d->SetTexture(k.a, FromWords<IDirect3DBaseTexture9*>(v));
      case kKStream:
        // The address is taken from the first two words, and the offset and stride from the two
        // behind it.
        return d->SetStreamSource(k.a, FromWords<IDirect3DVertexBuffer9*>(v), v[2], v[3]);
      case kKIndices:
        return d->SetIndices(FromWords<IDirect3DIndexBuffer9*>(v));
      case kKVS:
        return d->SetVertexShader(FromWords<IDirect3DVertexShader9*>(v));
      case kKPS:
        return d->SetPixelShader(FromWords<IDirect3DPixelShader9*>(v));
      case kKDecl:
        // The first word is the tag described in Read: 1 sets a format, 2 an application's
        // declaration, and 0 clears the declaration.
        if (v[0] == 1) return d->SetFVF(v[1]);
        return d->SetVertexDeclaration(
            v[0] == 2 ? reinterpret_cast<IDirect3DVertexDeclaration9*>(uint64_t(v[1]) | (uint64_t(v[2]) << 32))
                      : nullptr);
    }
    return E_FAIL;
  }
  // What a successful Write does to the model: onto the recording when there is one.
  void ModelWrite(const sKey& k, tValue v) {
    // Any nonzero boolean is stored as 1, so 2 is expected to read back as 1. This comes before
    // the choice of destination and so holds for recorded values too.
    if (k.kind == kKVSB || k.kind == kKPSB || k.kind == kKLightOn) v[0] = v[0] ? 1 : 0;
    if (k.kind == kKDecl && v[0] == 1 && v[1] == 0) return;  // format 0 keeps the declaration
    // While recording, the value goes to the recording and mModel stays as it is, so the next
    // comparison also shows that the device did not change.
    tModelState& to = mRecording ? mRecordingState : mModel;
    to[k] = v;
    // The light rules below concern the device only. A recorded light gets its missing partner
    // when the block is applied, since ModelApply comes back through this method.
    if (mRecording) return;
    // A light made by its enable starts as the default light; one made by SetLight starts off.
    if (k.kind == kKLight && !mModel.count({kKLightOn, k.a})) mModel[{kKLightOn, k.a}] = {0};
    // Enabling or disabling a light that does not exist creates it: directional, white and
    // pointing along positive z. Together with the line above this keeps the data and the enable
    // of a light present or absent as a pair.
    if (k.kind == kKLightOn && !mModel.count({kKLight, k.a})) {
      D3DLIGHT9 l{};
      l.Type = D3DLIGHT_DIRECTIONAL;
      l.Diffuse = {1, 1, 1, 0};
      l.Direction = {0, 0, 1};
      mModel[{kKLight, k.a}] = Words(l);
    }
  }
  // Draws a value that the setter must accept, since the test asserts success for each set. New
  // ranges have to stay legal for their kind.
  tValue RandomValue(const sKey& k) {
    // Gives 0 to n - 1.
    auto r = [&](DWORD n) { return DWORD(mRng() % n); };
    // Quarters from -4 to 4, for example (20 - 16) / 4 = 1. They are exact in binary, so no
    // rounding gets between device and model.
    auto f = [&] { return float(int(r(33)) - 16) / 4; };
    switch (k.kind) {
      case kKRender:
      case kKStage:
      case kKSampler:
        // Two draws in three give a small number from 0 to 7, the rest any 32-bit pattern. Setters
        // are expected to store even values that name no valid mode.
        return {r(3) ? r(8) : DWORD(mRng())};
      case kKTransform: {
        D3DMATRIX m;
        for (auto& row : m.m)
          for (float& x : row) x = f();
        return Words(m);
      }
      case kKLight: {
        D3DLIGHT9 l{};
        // Gives 1 to 3, the three valid light types.
        l.Type = D3DLIGHTTYPE(1 + r(3));
        l.Diffuse = {f(), f(), f(), f()};
        l.Position = {f(), f(), f()};
        l.Direction = {f(), f(), f()};
        l.Range = float(r(100));
        l.Attenuation0 = f();
        return Words(l);
      }
      case kKLightOn:
      case kKVSB:
      case kKPSB:
        return {r(3)};
      case kKMaterial: {
        D3DMATERIAL9 m;
        // The material is 17 floats in a row: four colours of four and the power.
        for (int i = 0; i < 17; ++i) reinterpret_cast<float*>(&m)[i] = f();
        return Words(m);
      }
      case kKViewport: {
        D3DVIEWPORT9 p;
        p.X = r(kSize);
        // Keeps the rectangle inside the target: X is at most kSize - 1, and the width runs from 1
        // to what is left. With X = kSize - 1 the width can only be 1.
        p.Width = 1 + r(kSize - p.X);
        p.Y = r(kSize);
        p.Height = 1 + r(kSize - p.Y);
        p.MinZ = float(r(3)) / 4;
        // MinZ is 0, 0.25 or 0.5 and MaxZ is equal or 0.25 higher, so the range stays ordered and
        // within 0 to 1.
        p.MaxZ = p.MinZ + float(r(2)) / 4;
        return Words(p);
      }
      case kKScissor: {
        // Right and bottom are drawn independently of left and top, so a rectangle may be empty or
        // inverted. The device has to store it as given.
        RECT rc{LONG(r(8)), LONG(r(8)), LONG(r(16)), LONG(r(16))};
        return Words(rc);
      }
      case kKVSF:
      case kKPSF:
      case kKVSI:
      case kKPSI:
        return {DWORD(mRng()), DWORD(mRng()), r(9), DWORD(mRng())};
      case kKTexture: {
        IDirect3DBaseTexture9* pick[] = {nullptr, mTex[0], mTex[1], mCube};
        return PointerWords(pick[r(4)]);
      }
      case kKStream: {
        IDirect3DVertexBuffer9* pick[] = {nullptr, mVB[0], mVB[1]};
        tValue v = PointerWords(pick[r(3)]);
        v.push_back(4 * r(8));
        v.push_back(r(40));
        if (v[0] == 0 && v[1] == 0) v[2] = v[3] = 0;  // unbinding: keep the numbers tidy
        return v;
      }
      case kKIndices: {
        IDirect3DIndexBuffer9* pick[] = {nullptr, mIB[0], mIB[1]};
        return PointerWords(pick[r(3)]);
      }
      case kKVS: {
        IDirect3DVertexShader9* pick[] = {nullptr, mVS[0], mVS[1]};
        return PointerWords(pick[r(3)]);
      }
      case kKPS: {
        IDirect3DPixelShader9* pick[] = {nullptr, mPS[0], mPS[1]};
        return PointerWords(pick[r(3)]);
      }
      case kKDecl: {
        // Five equal chances: no declaration, a format of 0, a real format, and two for a
        // declaration made by the test. The format of 0 exercises the rule in ModelWrite that such
        // a call changes nothing.
        switch (r(5)) {
          case 0:
            return {0};
          case 4:
            return {1, 0};
          case 1:
            return {1, r(2) ? DWORD(D3DFVF_XYZ | D3DFVF_DIFFUSE) : DWORD(D3DFVF_XYZRHW | D3DFVF_TEX1)};
          default: {
            IDirect3DVertexDeclaration9* p = mDecl[r(2)];
            return {2, DWORD(reinterpret_cast<uint64_t>(p)), DWORD(reinterpret_cast<uint64_t>(p) >> 32)};
          }
        }
      }
    }
    return {};
  }
  // Whether every key reads as the model says; reports the first difference.
  ::testing::AssertionResult Matches() {
    for (const sKey& k : mKeys) {
      tValue v;
      // v stays empty if the device has no value, and it is compared only when both sides have
      // one.
      const bool has = Read(k, v);
      auto it = mModel.find(k);
      const bool modelHas = it != mModel.end();
      // Presence counts as well as value: a light known to only one side is a difference, just
      // like a light with other numbers.
      if (has != modelHas || (has && v != it->second)) {
        auto res = ::testing::AssertionFailure()
                   << "state kind " << k.kind << " [" << k.a << "," << k.b << "]: device " << (has ? "has" : "lacks")
                   << " it, model " << (modelHas ? "has" : "lacks") << " it";
        if (has && modelHas) {
          res << "; device";
          for (DWORD w : v) res << " " << w;
          res << ", model";
          for (DWORD w : it->second) res << " " << w;
        }
        return res;
      }
    }
    return ::testing::AssertionSuccess();
  }
  // Takes a snapshot through the same getters that Matches uses. Keys without a value are left
  // out, so a new device's snapshot holds no lights.
  tModelState ReadAll() {
    tModelState s;
    for (const sKey& k : mKeys)
      if (tValue v; Read(k, v)) s[k] = v;
    return s;
  }

  // Pairs a real state block with what the model expects it to hold. The entry owns one reference
  // to the block, so it must be released when the entry is removed.
  struct sModelBlock {
    IDirect3DStateBlock9* block;
    DWORD type;  // 0 recorded
    // The keys are the states the block covers, the values those of its last capture. For a
    // recorded block the set of keys stays as it was when recording ended.
    tModelState saved;
  };
  // Models both Capture and the capture that is part of CreateStateBlock; there b.saved starts
  // empty.
  void ModelCapture(sModelBlock& b) {
    // A recorded block re-reads only the keys it already has. A light that was recorded but does
    // not exist on the device keeps its earlier value.
    if (b.type == 0) {
      for (auto& [k, v] : b.saved)
        if (auto it = mModel.find(k); it != mModel.end()) v = it->second;
      return;
    }
    // Lights: every light the device has now.
    std::erase_if(b.saved, [](const auto& kv) { return kv.first.kind == kKLight || kv.first.kind == kKLightOn; });
    // Takes in each covered key that the model has now. With the erase above, a light that was
    // captured before a Reset and has not been made again drops out of the block.
    for (const sKey& k : mKeys)
      if (TypeCovers(b.type, k) && mModel.count(k)) b.saved[k] = mModel[k];
  }
  // Applies each saved value as if it had been set by a call of its own. The rules of ModelWrite
  // therefore hold here too: a missing light partner is created, and during a recording the values
  // go into the recording.
  void ModelApply(const sModelBlock& b) {
    for (const auto& [k, v] : b.saved) ModelWrite(k, v);
  }

  // The single source of chance in the test, so a seed replays the same calls.
  std::mt19937 mRng;
  std::vector<sKey> mKeys;
  // mModel is what the device should report now, mDefaults what it reported when new, and
  // mRecordingState what has been set since the open recording began.
  tModelState mModel, mDefaults, mRecordingState;
  // Must change together with the device's BeginStateBlock and EndStateBlock, because ModelWrite
  // chooses its destination by it.
  bool mRecording = false;
  std::vector<sModelBlock> mBlocks;
  cRef<IDirect3DTexture9> mTex[2];
  cRef<IDirect3DCubeTexture9> mCube;
  cRef<IDirect3DVertexBuffer9> mVB[2];
  cRef<IDirect3DIndexBuffer9> mIB[2];
  cRef<IDirect3DVertexDeclaration9> mDecl[2];
  cRef<IDirect3DVertexShader9> mVS[2];
  cRef<IDirect3DPixelShader9> mPS[2];
};

using D3D9StateModel = cStateModel;

// Runs 1500 random steps for each of four seeds and compares each key after each step. A failure
// names the seed, the step and the last two actions, which is enough to replay it.
TEST_F(D3D9StateModel, GetsFollowTheModelThroughSetsStateBlocksAndResets) {
  // The defaults are read from the device itself. The test therefore checks that Reset returns to
  // them, not what they are.
  mDefaults = ReadAll();
  // A new device must have no light 0; otherwise the absent-light rules below would not be
  // exercised.
  EXPECT_FALSE(mDefaults.count({kKLight, 0}));
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    mRng.seed(seed);
    // Each seed starts from a fresh device state.
    for (auto& b : mBlocks) b.block->Release();
    // The references were given up just above, so the pointers must go too, or TearDown would
    // release them a second time.
    mBlocks.clear();
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = kSize;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.EnableAutoDepthStencil = 1;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    ASSERT_EQ(mDevice->Reset(&pp), D3D_OK);
    mModel = mDefaults;
    // Checks the starting point on its own, so a fault in Reset is not blamed on the first random
    // step.
    ASSERT_TRUE(Matches()) << "seed " << seed << " after the first reset";
    std::string last;
    for (int step = 0; step < 1500; ++step) {
      // Out of 100: below 70 sets a state, to 75 begins or ends a recording, to 79 creates a
      // block, to 84 captures, to 94 applies, to 97 releases, and 98 and 99 reset.
      DWORD op = mRng() % 100;
      // Steps that need a block turn into a plain set when there is none. This also keeps the
      // modulo by mBlocks.size() below from dividing by zero.
      if (mBlocks.empty() && op >= 80 && op < 98) op = 0;  // nothing to capture, apply or release
      if (mRecording && op >= 98) op = 0;                  // no reset while recording
      char what[96];
      if (op < 70) {
        const sKey k = mKeys[mRng() % mKeys.size()];
        const tValue v = RandomValue(k);
        std::snprintf(what, sizeof what, "set kind %d [%u,%u]", k.kind, unsigned(k.a), unsigned(k.b));
        ASSERT_EQ(Write(k, v), D3D_OK) << "seed " << seed << " step " << step << ": " << what;
        // The model follows only after the device has accepted the call.
        ModelWrite(k, v);
      } else if (op < 76) {
        // One range of op serves both ends of a recording, and the flag decides which is due, so
        // the calls always alternate.
        if (!mRecording) {
          std::snprintf(what, sizeof what, "begin recording");
          ASSERT_EQ(mDevice->BeginStateBlock(), D3D_OK);
          mRecording = true;
          // The new block must hold only what is set from here on, not the states of the previous
          // recording.
          mRecordingState.clear();
        } else {
          std::snprintf(what, sizeof what, "end recording");
          IDirect3DStateBlock9* b = nullptr;
          ASSERT_EQ(mDevice->EndStateBlock(&b), D3D_OK);
          mRecording = false;
          // Type 0 marks the block as recorded; ModelCapture depends on it.
          mBlocks.push_back({b, 0, mRecordingState});
        }
      } else if (op < 80) {
        // Gives 1 to 3, the values of D3DSBT_ALL, D3DSBT_PIXELSTATE and D3DSBT_VERTEXSTATE.
        const DWORD type = 1 + mRng() % 3;
        std::snprintf(what, sizeof what, "create block of type %u", unsigned(type));
        IDirect3DStateBlock9* b = nullptr;
        ASSERT_EQ(mDevice->CreateStateBlock(D3DSTATEBLOCKTYPE(type), &b), D3D_OK);
        mBlocks.push_back({b, type, {}});
        // Creating a block also captures, so the model's new entry is filled at once.
        ModelCapture(mBlocks.back());
      } else if (op < 85) {
        sModelBlock& b = mBlocks[mRng() % mBlocks.size()];
        std::snprintf(what, sizeof what, "capture block of type %u", unsigned(b.type));
        ASSERT_EQ(b.block->Capture(), D3D_OK);
        ModelCapture(b);
      } else if (op < 95) {
        sModelBlock& b = mBlocks[mRng() % mBlocks.size()];
        std::snprintf(what, sizeof what, "apply block of type %u", unsigned(b.type));
        ASSERT_EQ(b.block->Apply(), D3D_OK);
        ModelApply(b);
      } else if (op < 98) {
        const size_t i = mRng() % mBlocks.size();
        std::snprintf(what, sizeof what, "release block of type %u", unsigned(mBlocks[i].type));
        mBlocks[i].block->Release();
        // The entry goes together with the reference it owned.
        mBlocks.erase(mBlocks.begin() + long(i));
      } else {
        std::snprintf(what, sizeof what, "reset");
        ASSERT_EQ(mDevice->Reset(&pp), D3D_OK);
        // Only the device's state returns to the defaults. The blocks stay in mBlocks with their
        // contents, so a later Apply can bring back values from before the reset.
        mModel = mDefaults;
      }
      // Comparing after each step, not once at the end, makes the failing step the one that caused
      // the difference.
      ASSERT_TRUE(Matches()) << "seed " << seed << " step " << step << " after " << what << " (before: " << last << ")";
      last = what;
    }
  }
}

}  // namespace
}  // namespace nJQD3D9Test

namespace nJQD3D9Test {
namespace {

TEST_F(D3D9Resources, SizesWhoseRowsOrCornersWrapAreRefused) {
  // A row of 2^30 + 1 four-byte pixels does not fit the locked rectangle's pitch: in 32 bits it
  // would wrap to 4 bytes, and a lock would hand out a pitch and memory for a single pixel.
  // Likewise a height near 2^32 must not wrap the block-row count to nothing (a lock would hand
  // out a pitch over no memory at all), and pitch x rows may not pass 32 bits (the first lock
  // could not allocate what the creation promised).
  struct {
    // Worked examples: 0x40000001 pixels of DXT5 are 0x10000001 blocks of 16 bytes, which wraps to
    // 16. A height of 0xFFFFFFFD plus 3 wraps to 0 when rounding up to blocks. 0x10000 x 0x10001
    // bytes is 2^32 + 65536, although pitch and row count each fit.
    UINT width, height;
    D3DFORMAT format;
  } tooBig[] = {{0x40000001u, 1, D3DFMT_A8R8G8B8}, {0x40000001u, 1, D3DFMT_DXT5},
                {4, 0xFFFFFFFDu, D3DFMT_DXT1},     {4, 0xFFFFFFFFu, D3DFMT_DXT5},
                {0x10000000u, 0x10000u, D3DFMT_A8}, {0x10000u, 0x10001u, D3DFMT_L8}};
  for (const auto& c : tooBig) {
    cRef<IDirect3DSurface9> s;
    // The refusal has to come from creation; by the time of the first lock the caller would
    // already hold a surface.
    EXPECT_EQ(mDevice->CreateOffscreenPlainSurface(c.width, c.height, c.format, D3DPOOL_SYSTEMMEM, s.out(), nullptr),
              D3DERR_INVALIDCALL)
        << c.width << "x" << c.height << " " << c.format;
  }
  // The helper itself must round up without wrapping: (2^32 - 3 + 3) / 4 = 2^30 block rows.
  EXPECT_EQ(D3DFormatRows(D3DFMT_DXT1, 0xFFFFFFFDu), 0x40000000u);
  // What does fit is allocated whole: the lock reaches the last byte of the last block row.
  {
    cRef<IDirect3DSurface9> tall;
    ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(4, 0x100001u, D3DFMT_DXT1, D3DPOOL_SYSTEMMEM, tall.out(), nullptr),
              D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tall->LockRect(&lr, nullptr, 0), D3D_OK);
    ASSERT_NE(lr.pBits, nullptr);
    EXPECT_EQ(lr.Pitch, 8);
    // 0x100001 rows round up to 0x40001 rows of blocks with 8 bytes each. The write goes to the
    // last of those bytes, offset 0x200007, in the block row that holds a single row of pixels.
    static_cast<BYTE*>(lr.pBits)[size_t(0x40001u) * 8 - 1] = 0x5a;
    EXPECT_EQ(tall->UnlockRect(), D3D_OK);
  }
  // A viewport whose far corner wraps around 32 bits back into the target.
  const D3DVIEWPORT9 wrapX{0xFFFFFFFFu, 0, 2, 2, 0, 1}, wrapY{0, 0xFFFFFFF0u, 4, 0x20, 0, 1};
  // In 32 bits 0xFFFFFFFF + 2 is 1 and 0xFFFFFFF0 + 0x20 is 16. A check on the wrapped sum would
  // take both corners for points inside the target.
  EXPECT_EQ(mDevice->SetViewport(&wrapX), D3DERR_INVALIDCALL);
  EXPECT_EQ(mDevice->SetViewport(&wrapY), D3DERR_INVALIDCALL);
  // A refused viewport must leave the previous one in force, here the one covering the full
  // target.
  D3DVIEWPORT9 kept;
  ASSERT_EQ(mDevice->GetViewport(&kept), D3D_OK);
  EXPECT_EQ(kept.X, 0u);
  EXPECT_EQ(kept.Width, kSize);
}

// Copies depth between two surfaces that were cleared to different values, then shows through the
// depth test that the copy arrived. In between, it tries the combinations that must be refused.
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
  // Clear works on the bound depth surface, which is why each of the two is bound before its own
  // clear. The second stays bound for the quads at the end.
  ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 0.25f, 0), D3D_OK);
  ASSERT_EQ(mDevice->SetDepthStencilSurface(to), D3D_OK);
  ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, 0), D3D_OK);

  const RECT part{0, 0, 4, 4};
  // Each row differs from the valid copy below in one respect, so the refusal can be put down to
  // that alone.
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
    // Only the last row opens a scene, and it is closed again after the call, so the valid copy
    // below runs outside one.
    if (c.inScene) {
      ASSERT_EQ(mDevice->BeginScene(), D3D_OK);
    }
    EXPECT_EQ(mDevice->StretchRect(c.src, c.srcRect, c.dst, nullptr, D3DTEXF_NONE), c.result);
    if (c.inScene) {
      ASSERT_EQ(mDevice->EndScene(), D3D_OK);
    }
  }
  // The same surfaces as in the last refused row, now outside a scene. No later clear touches the
  // depth, so the quads are tested against what this call wrote.
  ASSERT_EQ(mDevice->StretchRect(from, nullptr, to, nullptr, D3DTEXF_NONE), D3D_OK);

  // The copied depth decides: a quad at 0.5 fails LESS against 0.25, one at 0.125 passes.
  ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000u, 1.0f, 0), D3D_OK);
  ASSERT_EQ(mDevice->BeginScene(), D3D_OK);
  mDevice->SetRenderState(D3DRS_ZENABLE, 1);
  mDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  // The left half is drawn at 0.5 and the right half at 0.125. Had the destination kept its own
  // 1.0, both would pass and the left half would be red.
  Quad(0, 0, 4, 8, 0.5f, 0xffff0000u);
  Quad(4, 0, 8, 8, 0.125f, 0xff00ff00u);
  ASSERT_EQ(mDevice->EndScene(), D3D_OK);
  // Black is the cleared colour: the left quad was rejected by the copied 0.25.
  EXPECT_EQ(Pixel(1, 1), 0xff000000u);
  EXPECT_EQ(Pixel(6, 1), 0xff00ff00u);
}

}  // namespace
}  // namespace nJQD3D9Test
