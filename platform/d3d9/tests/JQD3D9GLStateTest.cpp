// Draws send only the GL state that changed since the last draw: these scenes change state
// behind a device's back (GL calls of a caller, a second device on the same context, deleted
// and remade objects, a clear between draws) and check that every draw still comes out whole.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <functional>
#include <string>

#include "platform/d3d9/JQD3D9Device.h"
#include "platform/d3d9/tests/JQD3D9TestUtil.h"

namespace nJQD3D9Test {
namespace {

using D3D9GLState = cDeviceTest;

// Every pixel of the target has `color`.
::testing::AssertionResult AllPixels(const std::vector<DWORD>& px, DWORD color) {
  // The search stops at the first pixel that differs and reports its index in the vector. An empty
  // vector passes, so the read-back itself has to be checked elsewhere.
  for (size_t i = 0; i < px.size(); ++i)
    if (px[i] != color) return ::testing::AssertionFailure() << "pixel " << i << ": " << std::hex << px[i];
  return ::testing::AssertionSuccess();
}

// A vertex buffer holding one screen-space quad over [x0,x1) x [0,8) of one colour.
void QuadBuffer(IDirect3DDevice9* dev, float x0, float x1, DWORD color, cRef<IDirect3DVertexBuffer9>& vb) {
  // A failed assertion leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop their own test as well.
  ASSERT_EQ(dev->CreateVertexBuffer(4 * sizeof(sVertexT), D3DUSAGE_WRITEONLY, kFVFT, D3DPOOL_MANAGED, vb.out(),
                                    nullptr),
            D3D_OK);
  void* p;
  ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
  // Direct3D 9 puts pixel centres at whole coordinates, so the edges are moved by half a pixel.
  // With x0 = 4 and x1 = 8 the quad spans 3.5 to 7.5 and covers the centres 4, 5, 6 and 7. The
  // corners run top left, top right, bottom left, bottom right, the order a two-triangle strip
  // needs.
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
  // This draw leaves the device with GL state it has already sent, so the second draw below has
  // something it could wrongly skip.
  ASSERT_NO_FATAL_FAILURE(TexturedQuad(mDevice, 8, 8, 0xffffffffu));
  End();
  ASSERT_TRUE(AllPixels(Pixels(), 0xff00ff00u));
  // What a benchmark's own drawing leaves behind: every piece would spoil the next draw if the
  // device took its GL state for unchanged.
  Begin(0xff0000ffu);
  // Raw GL calls act on the context current in this thread, so the device's own has to be made
  // current first.
  ASSERT_TRUE(JQD3D9MakeContextCurrent(mDevice));
  GLuint vao = 0;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glUseProgram(0);
  // The target was just cleared to blue, so lost pixels show. A scissor left on would let one
  // pixel through, the colour mask would drop the green channel that the expected colour consists
  // of, and the zero blend factors would turn whatever is drawn into 0.
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 1, 1);
  glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_TRUE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ZERO, GL_ZERO);
  // Unit 5 and unit 0 both lose their 2D texture, and unit 0 its sampler too. Unit 0 is made
  // active again last, so the active unit alone gives no hint that bindings changed.
  glActiveTexture(GL_TEXTURE5);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindSampler(0, 0);
  // A current attribute value belongs to the context and not to the vertex array, so it outlives
  // the deletion of the array below.
  glVertexAttrib4f(5, 0, 0, 0, 0);
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &vao);
  // No Direct3D state is set again before this draw: the green can come back only if the device
  // itself restores what the calls above changed.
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
  // The corner covers pixels 0 and 1 in both directions, while the other device's quad covers x
  // from 4 to 7, so the scissor alone already hides that quad. Leaked into the first device, it
  // would cut the red quad down to 2x2 pixels.
  const RECT corner{0, 0, 2, 2};
  other->SetScissorRect(&corner);
  other->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  // Source times zero plus destination times one leaves the target as it was. Were the first
  // device to draw with this blend, its red would be missing.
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
  // The second round starts from the state that both devices left behind in the first.
  for (int round = 0; round < 2; ++round) {
    Begin();
    // The first round ends with the test on, so it has to go off here for the second clear to
    // reach the whole target and not just the corner.
    other->SetRenderState(D3DRS_SCISSORTESTENABLE, 0);  // clears keep to the scissor too
    ASSERT_EQ(other->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff0000ffu, 1, 0), D3D_OK);
    other->SetRenderState(D3DRS_SCISSORTESTENABLE, 1);
    ASSERT_EQ(other->BeginScene(), D3D_OK);
    // Both scenes are open at once and the draws alternate. The first device's second draw follows
    // the other's with no state call of its own in between, so it must notice by itself that the
    // context was used by another device.
    ASSERT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    ASSERT_EQ(other->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    ASSERT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    ASSERT_EQ(other->EndScene(), D3D_OK);
    End();
    const std::vector<DWORD> px = Pixels();
    // Red belongs at x = 0 to 3 and the cleared black from x = 4 on. Green there would mean that
    // the other device's vertices or target had been mixed up with this one's.
    for (UINT y = 0; y < kSize; ++y)
      for (UINT x = 0; x < kSize; ++x)
        EXPECT_EQ(px[y * kSize + x], x < 4 ? 0xffff0000u : 0xff000000u) << round << ": " << x << "," << y;
    // The other device's blend keeps its cleared blue everywhere.
    cRef<IDirect3DSurface9> target;
    ASSERT_EQ(other->GetRenderTarget(0, target.out()), D3D_OK);
    cRef<IDirect3DSurface9> copy;
    // GetRenderTargetData needs a system memory surface of the target's own size and format.
    ASSERT_EQ(other->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, copy.out(),
                                                 nullptr),
              D3D_OK);
    ASSERT_EQ(other->GetRenderTargetData(target, copy), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::vector<DWORD> theirs(size_t(kSize) * kSize);
    // Rows are copied one at a time because the pitch may be larger than the kSize * 4 bytes of a
    // row.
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
    // The stream lets go of the buffer before the block ends, so that the reference given up there
    // can be the last one and the buffer is gone before the next is made.
    mDevice->SetStreamSource(0, nullptr, 0, 0);
  }
  cRef<IDirect3DVertexBuffer9> right;
  ASSERT_NO_FATAL_FAILURE(QuadBuffer(mDevice, 4, 8, 0xff00ff00u, right));
  // Stream, offset and stride are the same as for the first buffer. If GL reuses the name as well,
  // comparing these values finds no difference, although the data is new.
  mDevice->SetStreamSource(0, right, 0, sizeof(sVertexT));
  Begin();
  ASSERT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  End();
  // Pixel (1, 3) lies in the old quad and (6, 3) in the new one, so red at the first would show
  // that the released buffer's vertices were still in use.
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
  // Red here would mean that the stage still sampled the texture released above.
  EXPECT_EQ(Pixel(4, 4), 0xff0000ffu);
  mDevice->SetTexture(0, nullptr);
  mDevice->SetRenderState(D3DRS_LIGHTING, 1);
  mDevice->SetRenderState(D3DRS_AMBIENT, 0xffffffffu);
  // The vertices carry no colour, so the lighting takes the material's colours. With white global
  // ambient light the result is the material's ambient colour itself: 0xffff0000 gives 1, 0, 0 and
  // comes back as 0xffff0000.
  mDevice->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
  D3DMATERIAL9 m{};
  m.Diffuse = {0, 0, 0, 1};  // no lights: the colour is the ambient term, the alpha the diffuse one
  // Only the material differs between these draws, so its values have to be sent again although
  // nothing else changed. Going back to red catches a value that was sent once and then taken for
  // still current.
  for (const DWORD color : {0xffff0000u, 0xff00ff00u, 0xffff0000u}) {
    m.Ambient = {float((color >> 16) & 0xff) / 255, float((color >> 8) & 0xff) / 255, float(color & 0xff) / 255, 1};
    mDevice->SetMaterial(&m);
    Begin();
    ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kClipQuadN, sizeof kClipQuadN[0]), D3D_OK);
    End();
    EXPECT_EQ(Pixel(4, 4), color);
  }
}


// What the layer remembers of the GL context, against what the context holds (only what it
// claims to know is compared), and no GL error pending.
::testing::AssertionResult RememberedStateIsTheGLs() {
  // Differences are collected in one string, so a failure lists all that were found rather than
  // the first.
  const sGLShadow& s = JQD3D9GLShadow();
  std::string bad;
  auto note = [&](const std::string& what, long gl, long remembered) {
    bad += what + ": GL " + std::to_string(gl) + ", remembered " + std::to_string(remembered) + "\n";
  };
  GLint v = 0;
  // The value ~0u stands for a binding the layer does not claim to know, and is skipped. Zero is a
  // real answer, nothing bound, and is compared.
  if (s.program != ~0u) {
    glGetIntegerv(GL_CURRENT_PROGRAM, &v);
    if (GLuint(v) != s.program) note("program", v, long(s.program));
  }
  if (s.vao != ~0u) {
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &v);
    if (GLuint(v) != s.vao) note("vertex array", v, long(s.vao));
  }
  // The active unit has to be read before the loop below moves it.
  GLint active = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  if (s.activeUnit0 && active != GL_TEXTURE0) note("active unit", active - GL_TEXTURE0, 0);
  for (int i = 0; i < kMaxSamplers; ++i) {
    // Each sampler index owns three units, one in each block of kMaxSamplers: index 1 uses unit 1
    // for its 2D texture, kMaxSamplers + 1 for its cube map and 2 * kMaxSamplers + 1 for
    // textureMag. The sampler array is indexed by unit, so it spans all three blocks.
    const struct {
      int unit;
      GLenum binding;
      GLuint texture;
    } units[3] = {{i, GL_TEXTURE_BINDING_2D, s.texture2D[i]},
                  {kMaxSamplers + i, GL_TEXTURE_BINDING_CUBE_MAP, s.textureCube[i]},
                  {2 * kMaxSamplers + i, GL_TEXTURE_BINDING_2D, s.textureMag[i]}};
    for (const auto& u : units) {
      // GL answers the texture and sampler binding queries for the active unit only.
      glActiveTexture(GLenum(GL_TEXTURE0 + u.unit));
      const std::string unit = " of unit " + std::to_string(u.unit);
      if (u.texture != ~0u) {
        glGetIntegerv(u.binding, &v);
        if (GLuint(v) != u.texture) note("texture" + unit, v, long(u.texture));
      }
      if (s.sampler[u.unit] != ~0u) {
        glGetIntegerv(GL_SAMPLER_BINDING, &v);
        if (GLuint(v) != s.sampler[u.unit]) note("sampler" + unit, v, long(s.sampler[u.unit]));
      }
    }
  }
  // Without this the check itself would change the context and make the remembered active unit
  // false for the next draw.
  glActiveTexture(GLenum(active));
  for (GLuint i = 0; i < 16; ++i) {
    const BYTE kind = s.attribValue[i];
    if (kind == sGLShadow::kAttribUnknown) continue;
    // The kinds expand to (1, 1, 1, 1) for ones, (0, 0, 0, 0) for zeros and (0, 0, 0, 1) for the
    // remaining one. These values are exact in floating point, so they can be compared directly.
    const float xyz = kind == sGLShadow::kAttribOnes ? 1.0f : 0.0f, w = kind == sGLShadow::kAttribZeros ? 0.0f : 1.0f;
    float f[4];
    glGetVertexAttribfv(i, GL_CURRENT_VERTEX_ATTRIB, f);
    if (f[0] != xyz || f[1] != xyz || f[2] != xyz || f[3] != w)
      note("value of attribute " + std::to_string(i), long(f[0]), long(xyz));
  }
  if (s.pipelineKnown) {
    const auto& r = s.pipeline.render;
    auto enabled = [&](const char* what, GLenum cap, bool remembered) {
      if (bool(glIsEnabled(cap)) != remembered) note(what, glIsEnabled(cap), remembered);
    };
    enabled("scissor test", GL_SCISSOR_TEST, r[D3DRS_SCISSORTESTENABLE] != 0);
    enabled("blending", GL_BLEND, r[D3DRS_ALPHABLENDENABLE] != 0);
    // The depth and stencil tests count as on only when the pipeline's depth field is set too; the
    // render state alone is not enough.
    enabled("depth test", GL_DEPTH_TEST, s.pipeline.depth && r[D3DRS_ZENABLE]);
    enabled("stencil test", GL_STENCIL_TEST, s.pipeline.depth && r[D3DRS_STENCILENABLE]);
    // D3DCULL_NONE is not zero, so a plain truth test would take it for culling.
    enabled("culling", GL_CULL_FACE, r[D3DRS_CULLMODE] != D3DCULL_NONE);
    GLint box[4];
    glGetIntegerv(GL_SCISSOR_BOX, box);
    // The rectangle is compared only while the scissor test is on. Direct3D's top is held against
    // GL's y as it is, so no vertical flip is expected between the two.
    if (r[D3DRS_SCISSORTESTENABLE] && (box[0] != s.pipeline.scissor.left || box[1] != s.pipeline.scissor.top))
      note("scissor corner", box[0], s.pipeline.scissor.left);
    glGetIntegerv(GL_VIEWPORT, box);
    if (box[2] != GLint(s.pipeline.viewport.Width) || box[3] != GLint(s.pipeline.viewport.Height))
      note("viewport width", box[2], long(s.pipeline.viewport.Width));
    for (GLuint t = 0; t < 4; ++t) {
      GLboolean m[4];
      glGetBooleani_v(GL_COLOR_WRITEMASK, t, m);
      // The render state of target 0 does not adjoin those of targets 1 to 3, hence the separate
      // case: t = 2 gives D3DRS_COLORWRITEENABLE1 + 1, the mask of target 2.
      const DWORD cw = r[t == 0 ? D3DRS_COLORWRITEENABLE : D3DRENDERSTATETYPE(D3DRS_COLORWRITEENABLE1 + t - 1)];
      // The bits follow Direct3D's mask: red 1, green 2, blue 4, alpha 8. A green-only mask
      // therefore reads as 2.
      const DWORD gl = DWORD(m[0] ? 1 : 0) | (m[1] ? 2 : 0) | (m[2] ? 4 : 0) | (m[3] ? 8 : 0);
      if (gl != (cw & 0xf)) note("colour mask of target " + std::to_string(t), long(gl), long(cw & 0xf));
    }
  }
  // Asked last, so that an error raised by the queries above is reported too.
  if (const GLenum error = glGetError(); error != GL_NO_ERROR) note("GL error", long(error), 0);
  if (!bad.empty()) return ::testing::AssertionFailure() << bad;
  return ::testing::AssertionSuccess();
}

// Uploads, copies, fills, read-backs, clears, target changes, new buffers and programs, a present
// and a reset between draws: every one binds or sets GL state outside the draws. After each the
// remembered state must still be the context's, and a draw sampling two stages (the first
// through an anisotropic sampler, which binds a third unit) shows both stages' textures.
TEST_F(D3D9GLState, WorkBetweenDrawsLeavesTheRememberedStateTrue) {
  cRef<IDirect3DTexture9> first, second, upload, made;
  cRef<IDirect3DCubeTexture9> cube;
  cRef<IDirect3DTexture9> target;
  cRef<IDirect3DSurface9> targetLevel, backBuffer;
  ASSERT_EQ(mDevice->GetRenderTarget(0, backBuffer.out()), D3D_OK);
  SolidTexture(mDevice, 0xffff0000u, first);
  // A texture in the default pool without dynamic usage cannot be locked, so its content arrives
  // through the system memory texture made next. It also has to be released before the reset step.
  ASSERT_EQ(mDevice->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, second.out(), nullptr), D3D_OK);
  ASSERT_EQ(mDevice->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, upload.out(), nullptr), D3D_OK);
  ASSERT_NO_FATAL_FAILURE(TargetTexture(D3DFMT_A8R8G8B8, target, targetLevel));
  // One texel is written, which fills a 1x1 texture. An assertion that fails in a lambda leaves
  // only the lambda, so its callers have to check for fatal failures.
  auto fill = [](IDirect3DTexture9* t, DWORD color) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    *static_cast<DWORD*>(lr.pBits) = color;
    ASSERT_EQ(t->UnlockRect(0), D3D_OK);
  };
  auto updateSecond = [&](DWORD color, bool wholeTexture) {
    ASSERT_NO_FATAL_FAILURE(fill(upload, color));
    if (wholeTexture) {
      ASSERT_EQ(mDevice->UpdateTexture(upload, second), D3D_OK);
      return;
    }
    cRef<IDirect3DSurface9> from, to;
    ASSERT_EQ(upload->GetSurfaceLevel(0, from.out()), D3D_OK);
    ASSERT_EQ(second->GetSurfaceLevel(0, to.out()), D3D_OK);
    ASSERT_EQ(mDevice->UpdateSurface(from, nullptr, to, nullptr), D3D_OK);
  };
  ASSERT_NO_FATAL_FAILURE(updateSecond(0xff0000ffu, true));
  D3DCAPS9 caps;
  ASSERT_EQ(mDevice->GetDeviceCaps(&caps), D3D_OK);
  // Stage 0 passes its texture on and stage 1 adds its own to it, so an error in either binding
  // changes the sum. It is a lambda because the reset step needs the same states again.
  auto states = [&](IDirect3DTexture9* stage1) {
    mDevice->SetRenderState(D3DRS_LIGHTING, 0);
    mDevice->SetTexture(0, first);
    mDevice->SetTexture(1, stage1);
    mDevice->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
    mDevice->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC);
    mDevice->SetSamplerState(0, D3DSAMP_MAXANISOTROPY, std::min<DWORD>(4, caps.MaxAnisotropy));
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    mDevice->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    mDevice->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  };
  states(second);
  const DWORD vs[] = {0xFFFE0200u, 0x0200001Fu, 0x80000000u, 0x900F0000u, 0x02000001u,
                      0xC00F0000u, 0x90E40000u, 0x0000FFFFu};  // vs_2_0: dcl_position v0; mov oPos, v0
  const WORD indices[3] = {0, 1, 2};
  // The steps build on one another, so their order matters. Each expected colour is the sum of
  // both stages' textures: at first 0xffff0000 and 0xff0000ff give 0xffff00ff, and once stage 0's
  // texture is filled with 0xff800000 the sum is 0xff8000ff.
  const struct {
    const char* step;
    std::function<void()> work;
    DWORD expected;  // the probe's colour afterwards
  } steps[] = {
      {"first draw", [] {}, 0xffff00ffu},
      {"a texture made", [&] { SolidTexture(mDevice, 0xff00ff00u, made); }, 0xffff00ffu},
      {"stage 0's texture locked and filled", [&] { fill(first, 0xff800000u); }, 0xff8000ffu},
      {"stage 1's texture updated whole", [&] { updateSecond(0xff00ff00u, true); }, 0xff80ff00u},
      {"stage 1's texture updated by surface", [&] { updateSecond(0xff000080u, false); }, 0xff800080u},
      {"a cube face filled",
       [&] {
         ASSERT_EQ(mDevice->CreateCubeTexture(2, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, cube.out(), nullptr), D3D_OK);
         D3DLOCKED_RECT lr;
         // Level 1 of the 2x2 cube is a single texel. The cube is never set on a stage, so the
         // probe's colour stays the same.
         ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACE_NEGATIVE_Y, 1, &lr, nullptr, 0), D3D_OK);
         ASSERT_EQ(cube->UnlockRect(D3DCUBEMAP_FACE_NEGATIVE_Y, 1), D3D_OK);
       },
       0xff800080u},
      {"a target filled, stretched into and read back",
       [&] {
         ASSERT_EQ(mDevice->ColorFill(targetLevel, nullptr, 0xff00ffffu), D3D_OK);
         ASSERT_EQ(mDevice->StretchRect(backBuffer, nullptr, targetLevel, nullptr, D3DTEXF_NONE), D3D_OK);
         // This last fill decides what the target holds. Stage 1 then samples 0xff008000, which
         // with stage 0's 0xff800000 gives 0xff808000.
         ASSERT_EQ(mDevice->ColorFill(targetLevel, nullptr, 0xff008000u), D3D_OK);
         (void)TargetPixels(targetLevel);
         mDevice->SetTexture(1, target);
       },
       0xff808000u},
      {"the back buffer locked and written",
       [&] {
         D3DLOCKED_RECT lr;
         ASSERT_EQ(backBuffer->LockRect(&lr, nullptr, 0), D3D_OK);
         ASSERT_EQ(backBuffer->UnlockRect(), D3D_OK);
       },
       0xff808000u},
      {"drawn into the target texture and cleared there through a scissor and a mask",
       [&] {
         ASSERT_EQ(mDevice->SetRenderTarget(0, targetLevel), D3D_OK);
         // The texture is now the render target and must not be sampled by the draw that writes to
         // it.
         mDevice->SetTexture(1, nullptr);
         // Set after SetRenderTarget, since changing target 0 puts the scissor rectangle back to
         // the whole target.
         const RECT corner{0, 0, 2, 2};
         mDevice->SetScissorRect(&corner);
         mDevice->SetRenderState(D3DRS_SCISSORTESTENABLE, 1);
         mDevice->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_GREEN);
         ASSERT_EQ(mDevice->BeginScene(), D3D_OK);
         ASSERT_NO_FATAL_FAILURE(TexturedQuad(mDevice, 8, 8, 0xffffffffu));
         ASSERT_EQ(mDevice->EndScene(), D3D_OK);
         // With the green-only mask applied, this clear could not write its blue. The corner must
         // become full 0xff0000ff, while the rest keeps the 0xff008000 of the earlier fill.
         ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff0000ffu, 1, 0), D3D_OK);
         const std::vector<DWORD> px = TargetPixels(targetLevel);
         for (UINT y = 0; y < kSize; ++y)
           for (UINT x = 0; x < kSize; ++x)  // clears keep to the scissor, not to the mask
             EXPECT_EQ(px[y * kSize + x], x < 2 && y < 2 ? 0xff0000ffu : 0xff008000u) << x << "," << y;
         // The probe draw needs the whole back buffer and all channels, so scissor, mask, target
         // and stage 1 are put back. Stage 1's texture still holds 0xff000080, which gives
         // 0xff800080.
         mDevice->SetRenderState(D3DRS_SCISSORTESTENABLE, 0);
         mDevice->SetRenderState(D3DRS_COLORWRITEENABLE, 0xf);
         ASSERT_EQ(mDevice->SetRenderTarget(0, backBuffer), D3D_OK);
         mDevice->SetTexture(1, second);
       },
       0xff800080u},
      {"buffers filled between SetStreamSource and an indexed draw, and a program made",
       [&] {
         cRef<IDirect3DVertexBuffer9> vb;
         ASSERT_EQ(mDevice->CreateVertexBuffer(3 * sizeof(sVertexP), D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT, vb.out(),
                                               nullptr),
                   D3D_OK);
         // The buffers are bound to the device while still empty and filled only afterwards. GL
         // keeps the index buffer binding inside the vertex array, so an upload at this point
         // could disturb what the draw relies on.
         mDevice->SetStreamSource(0, vb, 0, sizeof(sVertexP));
         cRef<IDirect3DIndexBuffer9> ib;
         ASSERT_EQ(mDevice->CreateIndexBuffer(sizeof indices, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, ib.out(), nullptr),
                   D3D_OK);
         mDevice->SetIndices(ib);
         void* p;
         // D3DLOCK_DISCARD is allowed only on dynamic buffers, and those cannot live in the
         // managed pool, hence the usage and pool chosen above.
         ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
         std::memcpy(p, kClipQuad, 3 * sizeof(sVertexP));
         ASSERT_EQ(vb->Unlock(), D3D_OK);
         ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
         std::memcpy(p, indices, sizeof indices);
         ASSERT_EQ(ib->Unlock(), D3D_OK);
         cRef<IDirect3DVertexShader9> program;
         ASSERT_EQ(mDevice->CreateVertexShader(vs, program.out()), D3D_OK);
         const float c0[4] = {1, 1, 1, 1};
         // The program reads only its position input, so this constant does not affect the
         // triangle; it just gives the layer one more thing to send.
         ASSERT_EQ(mDevice->SetVertexShaderConstantF(0, c0, 1), D3D_OK);
         mDevice->SetVertexShader(program);
         mDevice->SetFVF(D3DFVF_XYZ);
         ASSERT_EQ(mDevice->BeginScene(), D3D_OK);
         ASSERT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1), D3D_OK)
             << JQD3D9LastProgramError(mDevice);
         ASSERT_EQ(mDevice->EndScene(), D3D_OK);
         // The probe uses the fixed-function pipeline, and the buffers go out of scope with this
         // step, so all three are taken off the device.
         mDevice->SetVertexShader(nullptr);
         mDevice->SetStreamSource(0, nullptr, 0, 0);
         mDevice->SetIndices(nullptr);
       },
       0xff800080u},
      {"presented", [&] { ASSERT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK); }, 0xff800080u},
      {"reset",
       [&] {
         D3DPRESENT_PARAMETERS pp{};
         pp.BackBufferWidth = pp.BackBufferHeight = kSize;
         pp.BackBufferFormat = D3DFMT_A8R8G8B8;
         pp.EnableAutoDepthStencil = 1;
         pp.AutoDepthStencilFormat = D3DFMT_D24S8;
         pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
         // Reset fails while default pool resources or references to the back buffer are still
         // held, so the stage is emptied and the four references are dropped first. Steps that use
         // them cannot follow this one.
         mDevice->SetTexture(1, nullptr);
         second.reset();
         targetLevel.reset();
         target.reset();
         backBuffer.reset();
         ASSERT_EQ(mDevice->Reset(&pp), D3D_OK);
         // Reset returns the device's states to their defaults. With the second texture gone,
         // stage 1 takes the green one made earlier: 0xff800000 plus 0xff00ff00 gives 0xff80ff00.
         states(made);
       },
       0xff80ff00u},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    // The work runs before Begin because some steps open scenes of their own or change the target.
    // A fatal failure ends the test, since later steps need what this one should have left.
    ASSERT_NO_FATAL_FAILURE(s.work());
    // Checked before the probe as well, because its draw sets GL state again and could hide an
    // entry that the work had made false.
    EXPECT_TRUE(RememberedStateIsTheGLs()) << "after the work";
    Begin();
    ASSERT_NO_FATAL_FAILURE(TexturedQuad(mDevice, 8, 8, 0xffffffffu));
    End();
    EXPECT_TRUE(RememberedStateIsTheGLs()) << "after the draw";
    EXPECT_TRUE(AllPixels(Pixels(), s.expected));
  }
}

}  // namespace
}  // namespace nJQD3D9Test
