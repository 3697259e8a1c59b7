// Draws send only the GL state that changed since the last draw: these scenes change state
// behind a device's back (GL calls of a caller, a second device on the same context, deleted
// and remade objects, a clear between draws) and check that every draw still comes out whole.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include "platform/d3d9/tests/JQD3D9TestUtil.h"

namespace nJQD3D9Test {
namespace {

using D3D9GLState = cDeviceTest;

// Every pixel of the target has `color`.
::testing::AssertionResult AllPixels(const std::vector<DWORD>& px, DWORD color) {
  for (size_t i = 0; i < px.size(); ++i)
    if (px[i] != color) return ::testing::AssertionFailure() << "pixel " << i << ": " << std::hex << px[i];
  return ::testing::AssertionSuccess();
}

// A vertex buffer holding one screen-space quad over [x0,x1) x [0,8) of one colour.
void QuadBuffer(IDirect3DDevice9* dev, float x0, float x1, DWORD color, cRef<IDirect3DVertexBuffer9>& vb) {
  ASSERT_EQ(dev->CreateVertexBuffer(4 * sizeof(sVertexT), D3DUSAGE_WRITEONLY, kFVFT, D3DPOOL_MANAGED, vb.out(),
                                    nullptr),
            D3D_OK);
  void* p;
  ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
  const sVertexT v[4] = {{x0 - 0.5f, -0.5f, 0.5f, 1, color},
                         {x1 - 0.5f, -0.5f, 0.5f, 1, color},
                         {x0 - 0.5f, 7.5f, 0.5f, 1, color},
                         {x1 - 0.5f, 7.5f, 0.5f, 1, color}};
  std::memcpy(p, v, sizeof v);
  ASSERT_EQ(vb->Unlock(), D3D_OK);
}

TEST_F(D3D9GLState, ACallersOwnGLCallsAreUndoneAtTheNextDraw) {
  cRef<IDirect3DTexture9> green;
  SolidTexture(mDevice, 0xff00ff00u, green);
  mDevice->SetRenderState(D3DRS_LIGHTING, 0);
  mDevice->SetTexture(0, green);
  Begin();
  ASSERT_NO_FATAL_FAILURE(TexturedQuad(mDevice, 8, 8, 0xffffffffu));
  End();
  ASSERT_TRUE(AllPixels(Pixels(), 0xff00ff00u));
  // What a benchmark's own drawing leaves behind: every piece would spoil the next draw if the
  // device took its GL state for unchanged.
  Begin(0xff0000ffu);
  ASSERT_TRUE(JQD3D9MakeContextCurrent(mDevice));
  GLuint vao = 0;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glUseProgram(0);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 1, 1);
  glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_TRUE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ZERO, GL_ZERO);
  glActiveTexture(GL_TEXTURE5);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindSampler(0, 0);
  glVertexAttrib4f(5, 0, 0, 0, 0);
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &vao);
  ASSERT_NO_FATAL_FAILURE(TexturedQuad(mDevice, 8, 8, 0xffffffffu));
  End();
  EXPECT_TRUE(AllPixels(Pixels(), 0xff00ff00u));
  mDevice->SetTexture(0, nullptr);
}

TEST_F(D3D9GLState, TwoDevicesOnTheSharedContextKeepTheirOwnState) {
  cRef<IDirect3DDevice9> other;
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = pp.BackBufferHeight = kSize;
  pp.BackBufferFormat = D3DFMT_A8R8G8B8;
  pp.EnableAutoDepthStencil = 1;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  ASSERT_EQ(mD3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, other.out()),
            D3D_OK);
  // The other device draws its quad through a scissor, culled the other way, blended away.
  other->SetRenderState(D3DRS_LIGHTING, 0);
  const RECT corner{0, 0, 2, 2};
  other->SetScissorRect(&corner);
  other->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  other->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
  other->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  cRef<IDirect3DVertexBuffer9> left, right;
  ASSERT_NO_FATAL_FAILURE(QuadBuffer(mDevice, 0, 4, 0xffff0000u, left));
  ASSERT_NO_FATAL_FAILURE(QuadBuffer(other, 4, 8, 0xff00ff00u, right));
  mDevice->SetRenderState(D3DRS_LIGHTING, 0);
  mDevice->SetFVF(kFVFT);
  other->SetFVF(kFVFT);
  mDevice->SetStreamSource(0, left, 0, sizeof(sVertexT));
  other->SetStreamSource(0, right, 0, sizeof(sVertexT));
  for (int round = 0; round < 2; ++round) {
    Begin();
    other->SetRenderState(D3DRS_SCISSORTESTENABLE, 0);  // clears keep to the scissor too
    ASSERT_EQ(other->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff0000ffu, 1, 0), D3D_OK);
    other->SetRenderState(D3DRS_SCISSORTESTENABLE, 1);
    ASSERT_EQ(other->BeginScene(), D3D_OK);
    ASSERT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    ASSERT_EQ(other->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    ASSERT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    ASSERT_EQ(other->EndScene(), D3D_OK);
    End();
    const std::vector<DWORD> px = Pixels();
    for (UINT y = 0; y < kSize; ++y)
      for (UINT x = 0; x < kSize; ++x)
        EXPECT_EQ(px[y * kSize + x], x < 4 ? 0xffff0000u : 0xff000000u) << round << ": " << x << "," << y;
    // The other device's blend keeps its cleared blue everywhere.
    cRef<IDirect3DSurface9> target;
    ASSERT_EQ(other->GetRenderTarget(0, target.out()), D3D_OK);
    cRef<IDirect3DSurface9> copy;
    ASSERT_EQ(other->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, copy.out(),
                                                 nullptr),
              D3D_OK);
    ASSERT_EQ(other->GetRenderTargetData(target, copy), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::vector<DWORD> theirs(size_t(kSize) * kSize);
    for (UINT y = 0; y < kSize; ++y)
      std::memcpy(&theirs[size_t(y) * kSize], static_cast<BYTE*>(lr.pBits) + size_t(y) * lr.Pitch, kSize * 4);
    copy->UnlockRect();
    EXPECT_TRUE(AllPixels(theirs, 0xff0000ffu)) << round;
  }
  other->SetStreamSource(0, nullptr, 0, 0);
  mDevice->SetStreamSource(0, nullptr, 0, 0);
}

TEST_F(D3D9GLState, ObjectsMadeAgainAfterOthersWentAreDrawnFromTheirOwnData) {
  mDevice->SetRenderState(D3DRS_LIGHTING, 0);
  mDevice->SetFVF(kFVFT);
  // A buffer released and another made in its place (GL may give the new one the same name).
  {
    cRef<IDirect3DVertexBuffer9> left;
    ASSERT_NO_FATAL_FAILURE(QuadBuffer(mDevice, 0, 4, 0xffff0000u, left));
    mDevice->SetStreamSource(0, left, 0, sizeof(sVertexT));
    Begin();
    ASSERT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    End();
    mDevice->SetStreamSource(0, nullptr, 0, 0);
  }
  cRef<IDirect3DVertexBuffer9> right;
  ASSERT_NO_FATAL_FAILURE(QuadBuffer(mDevice, 4, 8, 0xff00ff00u, right));
  mDevice->SetStreamSource(0, right, 0, sizeof(sVertexT));
  Begin();
  ASSERT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  End();
  EXPECT_EQ(Pixel(1, 3), 0xff000000u);
  EXPECT_EQ(Pixel(6, 3), 0xff00ff00u);
  mDevice->SetStreamSource(0, nullptr, 0, 0);
  // The same for a texture, and a material changed between two draws of one program.
  {
    cRef<IDirect3DTexture9> red;
    SolidTexture(mDevice, 0xffff0000u, red);
    mDevice->SetTexture(0, red);
    Begin();
    ASSERT_NO_FATAL_FAILURE(TexturedQuad(mDevice, 8, 8, 0xffffffffu));
    End();
    EXPECT_EQ(Pixel(4, 4), 0xffff0000u);
    mDevice->SetTexture(0, nullptr);
  }
  cRef<IDirect3DTexture9> blue;
  SolidTexture(mDevice, 0xff0000ffu, blue);
  mDevice->SetTexture(0, blue);
  Begin();
  ASSERT_NO_FATAL_FAILURE(TexturedQuad(mDevice, 8, 8, 0xffffffffu));
  End();
  EXPECT_EQ(Pixel(4, 4), 0xff0000ffu);
  mDevice->SetTexture(0, nullptr);
  mDevice->SetRenderState(D3DRS_LIGHTING, 1);
  mDevice->SetRenderState(D3DRS_AMBIENT, 0xffffffffu);
  mDevice->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
  D3DMATERIAL9 m{};
  m.Diffuse = {0, 0, 0, 1};  // no lights: the colour is the ambient term, the alpha the diffuse one
  for (const DWORD color : {0xffff0000u, 0xff00ff00u, 0xffff0000u}) {
    m.Ambient = {float((color >> 16) & 0xff) / 255, float((color >> 8) & 0xff) / 255, float(color & 0xff) / 255, 1};
    mDevice->SetMaterial(&m);
    Begin();
    ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kClipQuadN, sizeof kClipQuadN[0]), D3D_OK);
    End();
    EXPECT_EQ(Pixel(4, 4), color);
  }
}

}  // namespace
}  // namespace nJQD3D9Test
