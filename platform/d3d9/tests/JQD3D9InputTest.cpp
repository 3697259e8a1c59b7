// Vertex input: declarations over two streams, stream offsets, and ProcessVertices.
#include "platform/d3d9/tests/JQD3D9TestUtil.h"

namespace nJQD3D9Test {
namespace {

using D3D9Input = cDeviceTest;

TEST_F(D3D9Input, DeclarationOverTwoStreams) {
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                        {1, 4, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                        D3DDECL_END()};
  cRef<IDirect3DVertexDeclaration9> decl;
  ASSERT_EQ(mDevice->CreateVertexDeclaration(elements, decl.out()), D3D_OK);
  UINT count = 0;
  ASSERT_EQ(decl->GetDeclaration(nullptr, &count), D3D_OK);
  EXPECT_EQ(count, 3u);
  const D3DVERTEXELEMENT9 duplicate[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                         {1, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                         D3DDECL_END()};
  cRef<IDirect3DVertexDeclaration9> bad;
  EXPECT_EQ(mDevice->CreateVertexDeclaration(duplicate, bad.out()), D3DERR_INVALIDCALL);

  cRef<IDirect3DVertexBuffer9> pos, col;
  ASSERT_EQ(mDevice->CreateVertexBuffer(16 + 4 * 16, 0, 0, D3DPOOL_MANAGED, pos.out(), nullptr), D3D_OK);
  ASSERT_EQ(mDevice->CreateVertexBuffer(4 * 8, 0, 0, D3DPOOL_MANAGED, col.out(), nullptr), D3D_OK);
  void* p;
  ASSERT_EQ(pos->Lock(0, 0, &p, 0), D3D_OK);
  // 16 bytes of padding skipped by the stream offset; a quad over the bottom half.
  const float q[4][4] = {{-0.5f, 3.5f, 0.5f, 1}, {7.5f, 3.5f, 0.5f, 1}, {-0.5f, 7.5f, 0.5f, 1}, {7.5f, 7.5f, 0.5f, 1}};
  std::memcpy(static_cast<BYTE*>(p) + 16, q, sizeof q);
  pos->Unlock();
  ASSERT_EQ(col->Lock(0, 0, &p, 0), D3D_OK);
  for (int i = 0; i < 4; ++i) static_cast<DWORD*>(p)[i * 2 + 1] = 0xff10e0f0u;  // colour at offset 4, stride 8
  col->Unlock();
  Begin();
  mDevice->SetVertexDeclaration(decl);
  mDevice->SetStreamSource(0, pos, 16, 16);
  mDevice->SetStreamSource(1, col, 0, 8);
  ASSERT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  End();
  EXPECT_EQ(Pixel(2, 2), 0xff000000u);
  EXPECT_EQ(Pixel(2, 5), 0xff10e0f0u);
  DWORD fvf = 1;
  mDevice->GetFVF(&fvf);
  EXPECT_EQ(fvf, 0u);  // a declaration, not a flexible format
  mDevice->SetStreamSource(0, nullptr, 0, 0);
  mDevice->SetStreamSource(1, nullptr, 0, 0);
  // Without a declaration or format nothing can be drawn.
  mDevice->SetVertexDeclaration(nullptr);
  Begin();
  EXPECT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
  End();
}

TEST_F(D3D9Input, ProcessVerticesWritesScreenPositions) {
  struct sIn {
    float x, y, z;
    DWORD c;
  } in[2] = {{0, 0, 0.5f, 0xff112233u}, {1, -1, 0, 0xff445566u}};
  cRef<IDirect3DVertexBuffer9> src, dst;
  ASSERT_EQ(mDevice->CreateVertexBuffer(sizeof in, 0, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DPOOL_SYSTEMMEM, src.out(),
                                        nullptr),
            D3D_OK);
  ASSERT_EQ(mDevice->CreateVertexBuffer(2 * 20, 0, D3DFVF_XYZRHW | D3DFVF_DIFFUSE, D3DPOOL_SYSTEMMEM, dst.out(),
                                        nullptr),
            D3D_OK);
  void* p;
  ASSERT_EQ(src->Lock(0, 0, &p, 0), D3D_OK);
  std::memcpy(p, in, sizeof in);
  src->Unlock();
  mDevice->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  mDevice->SetStreamSource(0, src, 0, sizeof(sIn));
  ASSERT_EQ(mDevice->ProcessVertices(0, 0, 2, dst, nullptr, 0), D3D_OK);
  ASSERT_EQ(dst->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
  const float* f = static_cast<const float*>(p);
  // Identity transforms on an 8x8 viewport: (0,0) is the centre, (1,-1) the bottom-right corner.
  EXPECT_FLOAT_EQ(f[0], 4);
  EXPECT_FLOAT_EQ(f[1], 4);
  EXPECT_FLOAT_EQ(f[2], 0.5f);
  EXPECT_FLOAT_EQ(f[3], 1);
  EXPECT_EQ(static_cast<const DWORD*>(p)[4], 0xff112233u);
  EXPECT_FLOAT_EQ(f[5], 8);
  EXPECT_FLOAT_EQ(f[6], 8);
  dst->Unlock();
  // Ranges past either buffer, also where the first index plus the count wraps around.
  struct {
    UINT srcStart, dstIndex, count;
  } outside[] = {{1, 0, 2}, {0, 1, 2}, {0xFFFFFFFFu, 0, 2}, {0, 0xFFFFFFFFu, 2}};
  for (const auto& c : outside)
    EXPECT_EQ(mDevice->ProcessVertices(c.srcStart, c.dstIndex, c.count, dst, nullptr, 0), D3DERR_INVALIDCALL)
        << c.srcStart << " " << c.dstIndex;
  mDevice->SetStreamSource(0, nullptr, 0, 0);
  EXPECT_EQ(mDevice->ProcessVertices(0, 0, 3, dst, nullptr, 0), D3DERR_INVALIDCALL);  // no stream
}

TEST_F(D3D9Input, CubeTextureWithCameraSpaceNormals) {
  cRef<IDirect3DCubeTexture9> cube;
  ASSERT_EQ(mDevice->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, cube.out(), nullptr), D3D_OK);
  const DWORD faceColors[6] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xffffff00u, 0xff00ffffu, 0xffff00ffu};
  for (int f = 0; f < 6; ++f) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(f), 0, &lr, nullptr, 0), D3D_OK);
    *static_cast<DWORD*>(lr.pBits) = faceColors[f];
    cube->UnlockRect(D3DCUBEMAP_FACES(f), 0);
  }
  const auto& quad = kClipQuadN;
  Begin();
  mDevice->SetRenderState(D3DRS_LIGHTING, 0);
  mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  mDevice->SetTexture(0, cube);
  mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  mDevice->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
  mDevice->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
  ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK);
  End();
  EXPECT_EQ(Pixel(4, 4), faceColors[D3DCUBEMAP_FACE_NEGATIVE_Z]);  // normals point down -z
  mDevice->SetTexture(0, nullptr);
}

}  // namespace
}  // namespace nJQD3D9Test
