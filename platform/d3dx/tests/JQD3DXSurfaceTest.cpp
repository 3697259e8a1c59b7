// Surface loading, filtering, normal maps, image codecs and vertex-cache ordering.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/d3d9/tests/JQD3D9TestUtil.h"
#include "platform/d3dx/JQD3DX.h"

namespace nJQD3D9Test {
namespace {

using D3DXSurface = cDeviceTest;

std::vector<DWORD> Read(IDirect3DSurface9* s) {
  D3DSURFACE_DESC d;
  s->GetDesc(&d);
  std::vector<DWORD> out(size_t(d.Width) * d.Height);
  D3DLOCKED_RECT lr;
  EXPECT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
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
  for (int i = 0; i < 16; ++i) src[i] = (i % 4) < 2 ? 0xF800 : 0x001F;
  RECT sr{0, 0, 4, 4};
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(dst, nullptr, nullptr, src, D3DFMT_R5G6B5, 8, nullptr, &sr, D3DX_FILTER_BOX, 0),
            D3D_OK);
  EXPECT_EQ(Read(dst), (std::vector<DWORD>{0xffff0000u, 0xff0000ffu, 0xffff0000u, 0xff0000ffu}));
  // The colour key turns matching pixels transparent black.
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(dst, nullptr, nullptr, src, D3DFMT_R5G6B5, 8, nullptr, &sr, D3DX_FILTER_POINT,
                                      0xff0000ffu),
            D3D_OK);
  EXPECT_EQ(Read(dst)[1], 0u);
  // It picks source pixels before filtering: red next to a keyed blue averages with
  // transparent black.
  const DWORD pair[2] = {0xffff0000u, 0xff0000ffu};
  RECT pairRect{0, 0, 2, 1}, one{0, 0, 1, 1};
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(dst, nullptr, &one, pair, D3DFMT_A8R8G8B8, 8, nullptr, &pairRect,
                                      D3DX_FILTER_BOX, 0xff0000ffu),
            D3D_OK);
  EXPECT_TRUE(ColorNear(Read(dst)[0], 0x80800000u));
  // Bad pitch, rectangles outside.
  EXPECT_EQ(D3DXLoadSurfaceFromMemory(dst, nullptr, nullptr, src, D3DFMT_R5G6B5, 4, nullptr, &sr, D3DX_FILTER_BOX, 0),
            D3DERR_INVALIDCALL);
  // A row must fit its pitch however it is measured: a block row of two DXT1 blocks takes 16
  // bytes, and 2^30 + 1 four-byte pixels do not fit 8 bytes (in 32 bits they wrapped to 4).
  const BYTE blocks[32] = {};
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
  RECT outside{1, 1, 3, 3};
  EXPECT_EQ(D3DXLoadSurfaceFromMemory(dst, nullptr, &outside, src, D3DFMT_R5G6B5, 8, nullptr, &sr, D3DX_FILTER_BOX, 0),
            D3DERR_INVALIDCALL);
}

TEST_F(D3DXSurface, FilterTextureFillsLowerLevels) {
  cRef<IDirect3DTexture9> t;
  ASSERT_EQ(mDevice->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.out(), nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
  // Checkerboard of black and white: every lower level averages to mid grey.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = ((x + y) & 1) ? 0xffffffffu : 0xff000000u;
  t->UnlockRect(0);
  ASSERT_EQ(D3DXFilterTexture(t, nullptr, 0, D3DX_FILTER_BOX), D3D_OK);
  for (UINT l = 1; l < 3; ++l) {
    cRef<IDirect3DSurface9> s;
    ASSERT_EQ(t->GetSurfaceLevel(l, s.out()), D3D_OK);
    for (DWORD p : Read(s)) EXPECT_TRUE(ColorNear(p, 0xff808080u)) << l;
  }
  EXPECT_EQ(D3DXFilterTexture(t, nullptr, 3, D3DX_FILTER_BOX), D3DERR_INVALIDCALL);
}

TEST_F(D3DXSurface, NormalMapOfARamp) {
  cRef<IDirect3DTexture9> height, normals;
  ASSERT_EQ(mDevice->CreateTexture(4, 1, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, height.out(), nullptr), D3D_OK);
  ASSERT_EQ(mDevice->CreateTexture(4, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, normals.out(), nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(height->LockRect(0, &lr, nullptr, 0), D3D_OK);
  const BYTE ramp[4] = {0, 51, 102, 153};  // rises by 0.2 per texel
  std::memcpy(lr.pBits, ramp, 4);
  height->UnlockRect(0);
  ASSERT_EQ(D3DXComputeNormalMap(normals, height, nullptr, D3DX_NORMALMAP_MIRROR, D3DX_CHANNEL_RED, 5.0f), D3D_OK);
  cRef<IDirect3DSurface9> s;
  ASSERT_EQ(normals->GetSurfaceLevel(0, s.out()), D3D_OK);
  // Texel 1: slope 0.2 * 5 = 1 → normal (-1, 0, 1) / sqrt 2.
  const DWORD n = Read(s)[1];
  EXPECT_NEAR(int((n >> 16) & 0xff), 37, 1);   // (1 - 0.7071) / 2 * 255
  EXPECT_NEAR(int((n >> 8) & 0xff), 128, 1);   // flat along v
  EXPECT_NEAR(int(n & 0xff), 218, 1);          // (1 + 0.7071) / 2 * 255
}

class cFakeCodec : public cIJQD3DXImageCodec {
 public:
  // "IMG" w h then ARGB words.
  bool Decode(const void* data, UINT size, UINT* w, UINT* h, std::vector<DWORD>* argb) override {
    const BYTE* b = static_cast<const BYTE*>(data);
    if (size < 5 || std::memcmp(b, "IMG", 3) != 0) return false;
    *w = b[3];
    *h = b[4];
    if (size < 5 + *w * *h * 4) return false;
    argb->resize(size_t(*w) * *h);
    std::memcpy(argb->data(), b + 5, argb->size() * 4);
    return true;
  }
  bool Encode(D3DXIMAGE_FILEFORMAT format, UINT w, UINT h, const DWORD* argb, std::vector<BYTE>* file) override {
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
  JQD3DXSetImageCodec(nullptr);
  EXPECT_EQ(D3DXLoadSurfaceFromFileInMemory(s, nullptr, nullptr, file, sizeof file, nullptr, D3DX_FILTER_NONE, 0,
                                            nullptr),
            D3DERR_NOTAVAILABLE);
  cFakeCodec codec;
  JQD3DXSetImageCodec(&codec);
  ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(s, nullptr, nullptr, file, sizeof file, nullptr, D3DX_FILTER_NONE, 0,
                                            nullptr),
            D3D_OK);
  EXPECT_EQ(Read(s), (std::vector<DWORD>{0x44332211u, 0x88776655u}));
  EXPECT_EQ(D3DXLoadSurfaceFromFileInMemory(s, nullptr, nullptr, file, 6, nullptr, D3DX_FILTER_NONE, 0, nullptr),
            D3DXERR_INVALIDDATA);  // truncated
  char dir[] = "/tmp/jqd3dxXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/out.png";
  ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, s, nullptr, nullptr), D3D_OK);
  std::ifstream in(path, std::ios::binary);
  std::vector<BYTE> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, std::vector<BYTE>(file, file + sizeof file));
  EXPECT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_BMP, s, nullptr, nullptr), D3DERR_NOTAVAILABLE);
  JQD3DXSetImageCodec(nullptr);
  std::remove(path.c_str());
  rmdir(dir);
}

// Block codec of the test: every block one solid colour, taken from its pixel (1,1).
class cSolidBlockCodec : public cFakeCodec {
 public:
  bool EncodeBlocks(D3DFORMAT format, UINT w, UINT h, const DWORD* argb, std::vector<BYTE>* blocks) override {
    if (format != D3DFMT_DXT1) return false;
    lastArea.assign(argb, argb + size_t(w) * h);
    blocks->clear();
    for (UINT by = 0; by < h / 4; ++by)
      for (UINT bx = 0; bx < w / 4; ++bx) {
        const DWORD c = argb[size_t(by * 4 + 1) * w + bx * 4 + 1];
        const WORD c565 = WORD(((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c >> 3) & 0x001F));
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
      const BYTE blue[8] = {0x1F, 0, 0x1F, 0, 0, 0, 0, 0};
      std::memcpy(static_cast<BYTE*>(lr.pBits) + by * lr.Pitch + b * 8, blue, 8);
    }
  level->UnlockRect();
  const DWORD red[4] = {0xffff0000u, 0xffff0000u, 0xffff0000u, 0xffff0000u};
  const RECT sr{0, 0, 2, 2}, dr{1, 1, 3, 3};  // inside block (0,0), not on its edges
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
  EXPECT_EQ(codec.lastArea[5], 0xffff0000u);
  EXPECT_EQ(codec.lastArea[15], 0xff0000ffu);
  ASSERT_EQ(level->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  DWORD block[16];
  for (UINT b = 0; b < 4; ++b) {
    D3DDecodeBlock(D3DFMT_DXT1, static_cast<BYTE*>(lr.pBits) + (b / 2) * lr.Pitch + (b % 2) * 8, block);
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
  const HRESULT hr =
      D3DXLoadSurfaceFromMemory(level, nullptr, nullptr, green.data(), D3DFMT_A8R8G8B8, 32, nullptr, &sr,
                                D3DX_FILTER_NONE, 0);
  JQD3DXSetImageCodec(nullptr);
  ASSERT_EQ(hr, D3D_OK);
  Begin();
  mDevice->SetTexture(0, tex);
  mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  ASSERT_NO_FATAL_FAILURE(TexturedQuad(mDevice, 8, 8, 0));
  End();
  EXPECT_EQ(Pixel(4, 4), 0xff00ff00u);
  mDevice->SetTexture(0, nullptr);
}

TEST(D3DXMesh, FaceAndVertexOrderArePermutations) {
  // A 4x4 grid of quads, faces listed in a scattered order.
  std::vector<WORD> idx;
  for (int q : {5, 0, 15, 10, 3, 12, 7, 1, 9, 14, 2, 11, 6, 13, 4, 8}) {
    const WORD x = WORD(q % 4), y = WORD(q / 4), v = WORD(y * 5 + x);
    idx.insert(idx.end(), {v, WORD(v + 1), WORD(v + 5), WORD(v + 5), WORD(v + 1), WORD(v + 6)});
  }
  const UINT faces = UINT(idx.size() / 3);
  std::vector<DWORD> faceRemap(faces), vertexRemap(25);
  ASSERT_EQ(D3DXOptimizeFaces(idx.data(), faces, 25, 0, faceRemap.data()), D3D_OK);
  std::vector<DWORD> sorted = faceRemap;
  std::sort(sorted.begin(), sorted.end());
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
  EXPECT_EQ(std::vector<DWORD>(remap30.begin() + 25, remap30.end()), (std::vector<DWORD>{25, 26, 27, 28, 29}));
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
  EXPECT_EQ(D3DXCreateMeshFVF(2, 70000, D3DXMESH_MANAGED, kFVFT, mDevice, mesh.out()), D3DERR_INVALIDCALL);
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
    const DWORD b = q * 4, quad[6] = {b, b + 1, b + 2, b + 2, b + 1, b + 3};
    std::copy(quad, quad + 6, idx + q * 6);
  }
  ASSERT_EQ(mesh->UnlockIndexBuffer(), D3D_OK);
  DWORD* attributes = nullptr;
  ASSERT_EQ(mesh->LockAttributeBuffer(0, &attributes), D3D_OK);
  EXPECT_EQ(mesh->LockAttributeBuffer(0, &attributes), D3DERR_INVALIDCALL);  // already locked
  attributes[2] = attributes[3] = 1;
  ASSERT_EQ(mesh->UnlockAttributeBuffer(), D3D_OK);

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
  const D3DXATTRIBUTERANGE table[2] = {{1, 0, 2, 0, 4}, {0, 2, 2, 4, 4}};
  EXPECT_EQ(mesh->SetAttributeTable(table, 2), D3D_OK);
  const D3DXATTRIBUTERANGE outside = {0, 3, 2, 0, 4};
  EXPECT_EQ(mesh->SetAttributeTable(&outside, 1), D3DERR_INVALIDCALL);
  DWORD entries = 0;
  ASSERT_EQ(mesh->GetAttributeTable(nullptr, &entries), D3D_OK);
  EXPECT_EQ(entries, 2u);
  drawSubset(1);
  EXPECT_EQ(Pixel(1, 3), 0xffff0000u);
  EXPECT_EQ(Pixel(6, 3), 0xff000000u);
}

}  // namespace
}  // namespace nJQD3D9Test
