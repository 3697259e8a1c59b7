// Pixel conformance: small scenes drawn headless, checked against values worked out by hand.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>

#include "platform/d3d9/tests/JQD3D9TestUtil.h"

namespace nJQD3D9Test {
namespace {

using D3D9Render = cDeviceTest;

// The clip-space quad facing the viewer, lit by `light` at index 0 on `material`.
void DrawLitQuad(IDirect3DDevice9* dev, const D3DMATERIAL9& material, const D3DLIGHT9& light) {
  dev->SetMaterial(&material);
  dev->SetLight(0, &light);
  dev->LightEnable(0, 1);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kClipQuadN, sizeof kClipQuadN[0]), D3D_OK);
}

TEST_F(D3D9Render, OnePixelQuadHitsExactlyItsPixel) {
  Begin();
  mDevice->SetRenderState(D3DRS_LIGHTING, 0);
  Quad(2, 3, 3, 4, 0.5f, 0xffffffffu);
  End();
  std::vector<DWORD> px = Pixels();
  for (UINT y = 0; y < mHeight; ++y)
    for (UINT x = 0; x < mWidth; ++x)
      EXPECT_EQ(px[y * mWidth + x], (x == 2 && y == 3) ? 0xffffffffu : 0xff000000u) << x << "," << y;
}

TEST_F(D3D9Render, CullModesFollowScreenWinding) {
  // On screen (y down) these corners run clockwise.
  sVertexT cw[3] = {{0, 0, 0.5f, 1, 0xffff0000u}, {8, 0, 0.5f, 1, 0xffff0000u}, {0, 8, 0.5f, 1, 0xffff0000u}};
  struct {
    DWORD cull;
    bool drawn;
  } cases[] = {{D3DCULL_CCW, true}, {D3DCULL_CW, false}, {D3DCULL_NONE, true}};
  for (const auto& c : cases) {
    Begin();
    mDevice->SetRenderState(D3DRS_CULLMODE, c.cull);
    mDevice->SetFVF(kFVFT);
    ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, cw, sizeof cw[0]), D3D_OK);
    End();
    EXPECT_EQ(Pixel(1, 1), c.drawn ? 0xffff0000u : 0xff000000u) << c.cull;
  }
}

TEST_F(D3D9Render, FlatShadingTakesTheFirstVertex) {
  sVertexT tri[3] = {{-0.5f, -0.5f, 0.5f, 1, 0xffff0000u}, {7.5f, -0.5f, 0.5f, 1, 0xff00ff00u},
                     {-0.5f, 7.5f, 0.5f, 1, 0xff0000ffu}};
  struct {
    DWORD mode;
    bool uniform;
  } cases[] = {{D3DSHADE_FLAT, true}, {D3DSHADE_GOURAUD, false}};
  for (const auto& c : cases) {
    Begin();
    mDevice->SetRenderState(D3DRS_SHADEMODE, c.mode);
    mDevice->SetFVF(kFVFT);
    ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof tri[0]), D3D_OK);
    End();
    EXPECT_EQ(Pixel(5, 1) == 0xffff0000u, c.uniform) << c.mode;
    EXPECT_EQ(Pixel(1, 5) == 0xffff0000u, c.uniform) << c.mode;
  }
}

TEST_F(D3D9Render, DirectionalLightOnKnownNormal) {
  // A quad filling the target in clip space, facing the viewer.
  const auto& v = kClipQuadN;
  D3DMATERIAL9 m{};
  m.Diffuse = {1.0f, 0.5f, 0.25f, 1.0f};
  m.Ambient = {1, 1, 1, 1};
  D3DLIGHT9 l{};
  l.Type = D3DLIGHT_DIRECTIONAL;
  l.Diffuse = {1, 1, 1, 1};
  // 60 degrees off the normal: N.L = 0.5.
  l.Direction = {0, std::sin(float(M_PI) / 3), std::cos(float(M_PI) / 3)};
  Begin();
  mDevice->SetRenderState(D3DRS_AMBIENT, 0x00202020u);
  ASSERT_NO_FATAL_FAILURE(DrawLitQuad(mDevice, m, l));
  End();
  // ambient 0x20/255 + diffuse * 0.5 per channel.
  const float a = 32.0f / 255.0f;
  auto ch = [&](float d) { return unsigned(std::lround(std::min(1.0f, a + d * 0.5f) * 255)); };
  EXPECT_TRUE(ColorNear(Pixel(4, 4), D3DCOLOR_ARGB(255, ch(1.0f), ch(0.5f), ch(0.25f))));
  // The same light at a high index, with a disabled one before it, lights the quad alike.
  mDevice->LightEnable(0, 0);
  mDevice->SetLight(12, &l);
  mDevice->LightEnable(12, 1);
  Begin();
  ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), D3D_OK);
  End();
  EXPECT_TRUE(ColorNear(Pixel(4, 4), D3DCOLOR_ARGB(255, ch(1.0f), ch(0.5f), ch(0.25f))));
  // Material colour from the vertex: no diffuse colour in the vertices falls back to the material.
  mDevice->SetRenderState(D3DRS_LIGHTING, 0);
  Begin();
  mDevice->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
  ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), D3D_OK);
  End();
  EXPECT_EQ(Pixel(4, 4), 0xffffffffu);  // unlit without colours: white
}

TEST_F(D3D9Render, PointLightAttenuationAndRange) {
  D3DMATERIAL9 m{};
  m.Diffuse = {1, 1, 1, 1};
  D3DLIGHT9 l{};
  l.Type = D3DLIGHT_POINT;
  l.Diffuse = {1, 1, 1, 1};
  l.Position = {0, 0, -1.5f};  // 2 units in front of the quad's centre
  l.Attenuation0 = 0;
  l.Attenuation1 = 1;  // 1/d = 0.5 at the centre
  // Lighting is per vertex: at each corner (distance sqrt 6) N.L = 2/sqrt 6 and the
  // attenuation is 1/sqrt 6, so the quad is lit at 1/3 everywhere.
  struct {
    float range;
    unsigned expected;
  } cases[] = {{10, 85}, {2.4f, 0}};
  for (const auto& c : cases) {
    l.Range = c.range;
    Begin();
    ASSERT_NO_FATAL_FAILURE(DrawLitQuad(mDevice, m, l));
    End();
    EXPECT_TRUE(ColorNear(Pixel(4, 4), D3DCOLOR_ARGB(255, c.expected, c.expected, c.expected), 2)) << c.range;
  }
}

TEST_F(D3D9Render, TextureStageOperations) {
  const DWORD texel = 0x80402010u, diffuse = 0xff808080u, factor = 0x40ff0000u;
  cRef<IDirect3DTexture9> tex;
  SolidTexture(mDevice, texel, tex);
  // Expected colour channels worked out from texel (a .502 r .251 g .125 b .063), diffuse
  // (1, .502, .502, .502) and factor (.251, 1, 0, 0).
  struct {
    DWORD op, arg1, arg2, arg0;
    DWORD expected;
  } cases[] = {
      {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0x402010},
      {D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0x808080},
      {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0x201008},
      {D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0x402010},
      {D3DTOP_MODULATE4X, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0x804020},
      {D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0xc0a090},
      {D3DTOP_ADDSIGNED, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0x412111},
      {D3DTOP_SUBTRACT, D3DTA_DIFFUSE, D3DTA_TEXTURE, 0, 0x406070},
      {D3DTOP_ADDSMOOTH, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0xa09088},
      {D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0x605048},
      {D3DTOP_BLENDFACTORALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0x706864},  // 0.25 texel + 0.75 diffuse
      {D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, 0, 0xff0000},
      {D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, 0, 0xbfdfef},
      {D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTA_DIFFUSE, 0, 0x808080},
      {D3DTOP_MULTIPLYADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_TFACTOR, 0xff1008},
      {D3DTOP_LERP, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_TFACTOR, 0x408080},  // per channel by the factor
      {D3DTOP_DOTPRODUCT3, D3DTA_TFACTOR, D3DTA_TFACTOR, 0, 0xffffff},
      {D3DTOP_ADDSIGNED2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0x814121},  // 2 (t + d - .5)
      // Diffuse (= current on stage 0) alpha is 1: the first argument alone.
      {D3DTOP_BLENDDIFFUSEALPHA, D3DTA_TFACTOR, D3DTA_TEXTURE, 0, 0xff0000},
      {D3DTOP_BLENDCURRENTALPHA, D3DTA_TFACTOR, D3DTA_TEXTURE, 0, 0xff0000},
      {D3DTOP_MODULATEALPHA_ADDCOLOR, D3DTA_TFACTOR, D3DTA_TEXTURE, 0, 0xff0804},     // f + f.a t
      {D3DTOP_MODULATECOLOR_ADDALPHA, D3DTA_TFACTOR, D3DTA_TEXTURE, 0, 0x804040},     // f t + f.a
      {D3DTOP_MODULATEINVALPHA_ADDCOLOR, D3DTA_TFACTOR, D3DTA_TEXTURE, 0, 0xff180c},  // (1 - f.a) t + f
      {D3DTOP_MODULATEINVCOLOR_ADDALPHA, D3DTA_TFACTOR, D3DTA_TEXTURE, 0, 0x406050},  // (1 - f) t + f.a
  };
  for (const auto& c : cases) {
    Begin();
    mDevice->SetTexture(0, tex);
    mDevice->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, c.op);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, c.arg1);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG2, c.arg2);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG0, c.arg0);
    mDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    TexturedQuad(mDevice, 8, 8, diffuse);
    End();
    EXPECT_TRUE(ColorNear(Pixel(3, 3) & 0xffffff, c.expected & 0xffffff, 2)) << "op " << c.op;
  }
  mDevice->SetTexture(0, nullptr);
}

TEST_F(D3D9Render, TwoStagesWithTempAndAlpha) {
  cRef<IDirect3DTexture9> tex;
  SolidTexture(mDevice, 0x80ff0000u, tex);
  Begin();
  mDevice->SetTexture(0, tex);
  mDevice->SetTexture(1, tex);
  // Stage 0 puts the texture into temp; stage 1 adds temp to the diffuse colour.
  mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  mDevice->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
  mDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  mDevice->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEMP);
  mDevice->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  mDevice->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  mDevice->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  mDevice->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  mDevice->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
  TexturedQuad(mDevice, 8, 8, 0xff000040u);
  End();
  // Colour: red + diffuse blue; alpha: texture .5 * diffuse 1.
  EXPECT_TRUE(ColorNear(Pixel(2, 2), 0x80ff0040u));
  mDevice->SetTexture(0, nullptr);
  mDevice->SetTexture(1, nullptr);
}

TEST_F(D3D9Render, FogLinearTableAndVertex) {
  // Identity transforms: eye depth 0.5 everywhere; fog from 0 to 1 gives a factor of 0.5.
  const auto v = ClipQuadC(0xff0000ffu);
  struct {
    DWORD tableMode, vertexMode;
    float density;
    float factor;
  } cases[] = {{D3DFOG_LINEAR, D3DFOG_NONE, 1, 0.5f},
               {D3DFOG_NONE, D3DFOG_LINEAR, 1, 0.5f},
               {D3DFOG_EXP, D3DFOG_NONE, 2, std::exp(-1.0f)},
               {D3DFOG_EXP2, D3DFOG_NONE, 2, std::exp(-1.0f)}};
  for (const auto& c : cases) {
    Begin();
    mDevice->SetRenderState(D3DRS_LIGHTING, 0);
    mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    FogToRed(c.tableMode, c.vertexMode, 1, c.density);
    mDevice->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v.data(), sizeof v[0]), D3D_OK);
    End();
    const unsigned blue = unsigned(std::lround(255 * c.factor)), red = 255 - blue;
    EXPECT_TRUE(ColorNear(Pixel(4, 4), D3DCOLOR_ARGB(255, red, 0, blue), 2))
        << c.tableMode << "/" << c.vertexMode;
  }
}

TEST_F(D3D9Render, AlphaTestAndBlend) {
  // Alpha test: 0x7f fails "greater or equal 0x80", 0x80 passes.
  Begin();
  mDevice->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
  mDevice->SetRenderState(D3DRS_ALPHAREF, 0x80);
  mDevice->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  Quad(0, 0, 4, 8, 0.5f, 0x7fffffffu);
  Quad(4, 0, 8, 8, 0.5f, 0x80ffffffu);
  End();
  EXPECT_EQ(Pixel(1, 1), 0xff000000u);
  EXPECT_EQ(Pixel(5, 1) & 0xffffff, 0xffffffu);
  // Blend: source alpha over the cleared colour.
  mDevice->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  Begin(0xff0000ffu);
  mDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  mDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  mDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  Quad(0, 0, 8, 8, 0.5f, 0x40ff0000u);
  End();
  EXPECT_TRUE(ColorNear(Pixel(3, 3) & 0xffffff, 0x4000bf, 1));
  // Colour write mask: only green may change.
  Begin(0xff000000u);
  mDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  mDevice->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_GREEN);
  Quad(0, 0, 8, 8, 0.5f, 0xffffffffu);
  End();
  EXPECT_EQ(Pixel(3, 3), 0xff00ff00u);
}

TEST_F(D3D9Render, DepthAndStencil) {
  struct {
    DWORD func;
    DWORD expected;
  } depth[] = {{D3DCMP_LESSEQUAL, 0xffff0000u}, {D3DCMP_GREATER, 0xff00ff00u}, {D3DCMP_ALWAYS, 0xff00ff00u}};
  for (const auto& c : depth) {
    Begin();
    mDevice->SetRenderState(D3DRS_ZENABLE, 1);
    mDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    Quad(0, 0, 8, 8, 0.3f, 0xffff0000u);
    mDevice->SetRenderState(D3DRS_ZFUNC, c.func);
    Quad(0, 0, 8, 8, 0.6f, 0xff00ff00u);
    End();
    EXPECT_EQ(Pixel(4, 4), c.expected) << c.func;
  }
  // Depth bias (in depth units) moves a coplanar quad in front: LESS then passes.
  struct {
    float bias;
    DWORD expected;
  } biased[] = {{0.0f, 0xffff0000u}, {-0.01f, 0xff00ff00u}};
  for (const auto& c : biased) {
    Begin();
    mDevice->SetRenderState(D3DRS_ZENABLE, 1);
    mDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    Quad(0, 0, 8, 8, 0.5f, 0xffff0000u);
    mDevice->SetRenderState(D3DRS_DEPTHBIAS, F2D(c.bias));
    Quad(0, 0, 8, 8, 0.5f, 0xff00ff00u);
    mDevice->SetRenderState(D3DRS_DEPTHBIAS, 0);
    End();
    EXPECT_EQ(Pixel(4, 4), c.expected) << c.bias;
  }
  // Stencil: mark the left half, then draw only where the mark is.
  mDevice->SetRenderState(D3DRS_ZENABLE, 0);
  Begin();
  mDevice->SetRenderState(D3DRS_STENCILENABLE, 1);
  mDevice->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  mDevice->SetRenderState(D3DRS_STENCILREF, 1);
  mDevice->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
  mDevice->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  Quad(0, 0, 4, 8, 0.5f, 0xffffffffu);
  mDevice->SetRenderState(D3DRS_COLORWRITEENABLE, 0xf);
  mDevice->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  mDevice->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  Quad(0, 0, 8, 8, 0.5f, 0xff00ffffu);
  End();
  EXPECT_EQ(Pixel(1, 4), 0xff00ffffu);
  EXPECT_EQ(Pixel(6, 4), 0xff000000u);
}

TEST_F(D3D9Render, ScissorLimitsDrawing) {
  Begin();
  RECT s{2, 2, 4, 4};
  mDevice->SetScissorRect(&s);
  mDevice->SetRenderState(D3DRS_SCISSORTESTENABLE, 1);
  FullQuad(0xffffffffu);
  End();
  EXPECT_EQ(Pixel(2, 2), 0xffffffffu);
  EXPECT_EQ(Pixel(3, 3), 0xffffffffu);
  EXPECT_EQ(Pixel(4, 4), 0xff000000u);
  EXPECT_EQ(Pixel(1, 2), 0xff000000u);
}

TEST_F(D3D9Render, MipLevelFollowsMinification) {
  const DWORD colors[] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xffffffffu};
  cRef<IDirect3DTexture9> tex;
  ASSERT_NO_FATAL_FAILURE(MipColorTexture(mDevice, 8, colors, 4, tex));
  ASSERT_EQ(tex->GetLevelCount(), 4u);
  struct {
    float size;
    DWORD mip;
    DWORD expected;
  } cases[] = {{8, D3DTEXF_POINT, 0xffff0000u},
               {4, D3DTEXF_POINT, 0xff00ff00u},
               {2, D3DTEXF_POINT, 0xff0000ffu},
               {1, D3DTEXF_POINT, 0xffffffffu},
               {1, D3DTEXF_NONE, 0xffff0000u}};
  for (const auto& c : cases) {
    Begin();
    mDevice->SetTexture(0, tex);
    mDevice->SetSamplerState(0, D3DSAMP_MIPFILTER, c.mip);
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    TexturedQuad(mDevice, c.size, c.size, 0xffffffffu);
    End();
    EXPECT_EQ(Pixel(0, 0), c.expected) << c.size << "/" << c.mip;
  }
  // The most detailed level can be limited.
  Begin();
  mDevice->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  mDevice->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 2);
  TexturedQuad(mDevice, 8, 8, 0xffffffffu);
  End();
  EXPECT_EQ(Pixel(0, 0), 0xff0000ffu);
  // A level-of-detail bias moves the choice: +1 takes the next smaller level at 1:1.
  Begin();
  mDevice->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
  const float bias = 1.0f;
  DWORD biasBits;
  std::memcpy(&biasBits, &bias, 4);
  mDevice->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, biasBits);
  TexturedQuad(mDevice, 8, 8, 0xffffffffu);
  End();
  EXPECT_EQ(Pixel(0, 0), 0xff00ff00u);
  mDevice->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, 0);
  mDevice->SetTexture(0, nullptr);
}

TEST_F(D3D9Render, TextureAddressModes) {
  cRef<IDirect3DTexture9> tex;
  const DWORD redGreen[2] = {0xffff0000u, 0xff00ff00u};
  TexelTexture(mDevice, 2, 1, redGreen, tex);
  // u runs 0..2 over 8 pixels: pixel 5 samples u = 1.375 (the texture's left texel when wrapped).
  struct {
    DWORD mode;
    DWORD expected;
  } cases[] = {{D3DTADDRESS_WRAP, 0xffff0000u}, {D3DTADDRESS_CLAMP, 0xff00ff00u}, {D3DTADDRESS_MIRROR, 0xff00ff00u},
               {D3DTADDRESS_BORDER, 0xff0000ffu}};
  for (const auto& c : cases) {
    Begin();
    mDevice->SetTexture(0, tex);
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    mDevice->SetSamplerState(0, D3DSAMP_ADDRESSU, c.mode);
    mDevice->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xff0000ffu);
    TexturedQuad(mDevice, 8, 8, 0xffffffffu, 2, 1);
    End();
    EXPECT_EQ(Pixel(5, 0), c.expected) << c.mode;
  }
  mDevice->SetTexture(0, nullptr);
}

TEST_F(D3D9Render, TextureTransformProjected) {
  cRef<IDirect3DTexture9> tex;
  const DWORD redGreen[2] = {0xffff0000u, 0xff00ff00u};
  TexelTexture(mDevice, 2, 1, redGreen, tex);
  struct sVertexN {
    float x, y, z;
    float u, v;
  };
  sVertexN v[4] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
  // u' = u / 2 (third component = 2 after the matrix): the left texel everywhere.
  D3DMATRIX m = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}}};
  struct {
    DWORD flags;
    DWORD right;
  } cases[] = {{D3DTTFF_DISABLE, 0xff00ff00u}, {D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, 0xffff0000u}};
  for (const auto& c : cases) {
    Begin();
    mDevice->SetRenderState(D3DRS_LIGHTING, 0);
    mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    mDevice->SetTexture(0, tex);
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, c.flags);
    mDevice->SetTransform(D3DTS_TEXTURE0, &m);
    mDevice->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), D3D_OK);
    End();
    EXPECT_EQ(Pixel(7, 4), c.right) << c.flags;
  }
  mDevice->SetTexture(0, nullptr);
}

TEST_F(D3D9Render, BuffersIndexedDrawAndProgramCache) {
  cRef<IDirect3DVertexBuffer9> vb;
  cRef<IDirect3DIndexBuffer9> ib;
  ASSERT_EQ(mDevice->CreateVertexBuffer(6 * sizeof(sVertexT), D3DUSAGE_WRITEONLY, kFVFT, D3DPOOL_MANAGED, vb.out(),
                                        nullptr),
            D3D_OK);
  ASSERT_EQ(mDevice->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, ib.out(), nullptr), D3D_OK);
  void* p;
  ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
  sVertexT* v = static_cast<sVertexT*>(p);
  // Two vertices of padding, then a quad over the right half.
  v[0] = v[1] = {0, 0, 0, 1, 0};
  v[2] = {3.5f, -0.5f, 0.5f, 1, 0xff00ff00u};
  v[3] = {7.5f, -0.5f, 0.5f, 1, 0xff00ff00u};
  v[4] = {3.5f, 7.5f, 0.5f, 1, 0xff00ff00u};
  v[5] = {7.5f, 7.5f, 0.5f, 1, 0xff00ff00u};
  ASSERT_EQ(vb->Unlock(), D3D_OK);
  ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
  const WORD idx[6] = {0, 1, 2, 2, 1, 3};
  std::memcpy(p, idx, sizeof idx);
  ASSERT_EQ(ib->Unlock(), D3D_OK);
  Begin();
  mDevice->SetFVF(kFVFT);
  mDevice->SetStreamSource(0, vb, 0, sizeof(sVertexT));
  mDevice->SetIndices(ib);
  ASSERT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 0, 4, 0, 2), D3D_OK);
  const UINT programs = JQD3D9FixedFunctionProgramCount(mDevice);
  ASSERT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 0, 4, 0, 2), D3D_OK);
  EXPECT_EQ(JQD3D9FixedFunctionProgramCount(mDevice), programs);  // same state: cached program
  End();
  EXPECT_EQ(Pixel(2, 2), 0xff000000u);
  EXPECT_EQ(Pixel(5, 2), 0xff00ff00u);
  // Rewrite the buffer with NOOVERWRITE on a later range: the draw sees the new bytes.
  ASSERT_EQ(vb->Lock(2 * sizeof(sVertexT), 4 * sizeof(sVertexT), &p, D3DLOCK_NOOVERWRITE), D3D_OK);
  for (int i = 0; i < 4; ++i) static_cast<sVertexT*>(p)[i].color = 0xffff0000u;
  vb->Unlock();
  Begin();
  ASSERT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 0, 4, 0, 2), D3D_OK);
  End();
  EXPECT_EQ(Pixel(5, 2), 0xffff0000u);
  // Index range past the buffer.
  Begin();
  EXPECT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 3, 2), D3DERR_INVALIDCALL);
  End();
  mDevice->SetStreamSource(0, nullptr, 0, 0);
  mDevice->SetIndices(nullptr);
}

TEST_F(D3D9Render, RenderToTextureThenSampleIt) {
  cRef<IDirect3DTexture9> rt;
  cRef<IDirect3DSurface9> rts, bb;
  ASSERT_NO_FATAL_FAILURE(TargetTexture(D3DFMT_A8R8G8B8, rt, rts));
  ASSERT_EQ(mDevice->GetRenderTarget(0, bb.out()), D3D_OK);
  ASSERT_EQ(mDevice->SetRenderTarget(0, rts), D3D_OK);
  ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000u, 1, 0), D3D_OK);
  ASSERT_EQ(mDevice->BeginScene(), D3D_OK);
  Quad(0, 0, 8, 4, 0.5f, 0xffffff00u);  // top half yellow
  End();
  {
    cRef<IDirect3DSurface9> copy;
    ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, copy.out(), nullptr), D3D_OK);
    ASSERT_EQ(mDevice->GetRenderTargetData(rts, copy), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<DWORD*>(lr.pBits)[8 + 3], 0xffffff00u);
    copy->UnlockRect();
  }
  ASSERT_EQ(mDevice->SetRenderTarget(0, bb), D3D_OK);
  Begin();
  mDevice->SetTexture(0, rt);
  mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  TexturedQuad(mDevice, 8, 8, 0xffffffffu);
  End();
  EXPECT_EQ(Pixel(3, 1), 0xffffff00u);  // top stays top through the texture
  EXPECT_EQ(Pixel(3, 6), 0xff000000u);
  mDevice->SetTexture(0, nullptr);
}

// Indexed draws from 16- and 32-bit index buffers: the base vertex moves every index, the
// start index skips leading indices.
TEST_F(D3D9Render, IndexedDrawsWithBaseVertexAndStartIndex) {
  const float w = float(kSize), e = -0.5f;
  const sVertexT quads[8] = {{e, e, 0.5f, 1, 0xffff0000u},         {w + e, e, 0.5f, 1, 0xffff0000u},
                             {e, w + e, 0.5f, 1, 0xffff0000u},     {w + e, w + e, 0.5f, 1, 0xffff0000u},
                             {e, e, 0.5f, 1, 0xff00ff00u},         {w + e, e, 0.5f, 1, 0xff00ff00u},
                             {e, w + e, 0.5f, 1, 0xff00ff00u},     {w + e, w + e, 0.5f, 1, 0xff00ff00u}};
  cRef<IDirect3DVertexBuffer9> vb;
  ASSERT_EQ(mDevice->CreateVertexBuffer(sizeof quads, 0, kFVFT, D3DPOOL_MANAGED, vb.out(), nullptr), D3D_OK);
  void* p;
  ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
  std::memcpy(p, quads, sizeof quads);
  vb->Unlock();
  const DWORD indices[9] = {7, 7, 7, 0, 1, 2, 2, 1, 3};  // a degenerate triangle, then the quad
  for (D3DFORMAT format : {D3DFMT_INDEX16, D3DFMT_INDEX32}) {
    const UINT size = format == D3DFMT_INDEX16 ? 2 : 4;
    cRef<IDirect3DIndexBuffer9> ib;
    ASSERT_EQ(mDevice->CreateIndexBuffer(9 * size, 0, format, D3DPOOL_MANAGED, ib.out(), nullptr), D3D_OK);
    ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
    for (int i = 0; i < 9; ++i) {
      const WORD small = WORD(indices[i]);
      std::memcpy(static_cast<BYTE*>(p) + i * size, size == 2 ? static_cast<const void*>(&small) : &indices[i], size);
    }
    ib->Unlock();
    for (int base : {0, 4}) {
      Begin();
      mDevice->SetFVF(kFVFT);
      mDevice->SetStreamSource(0, vb, 0, sizeof(sVertexT));
      mDevice->SetIndices(ib);
      ASSERT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, base, 0, 4, 3, 2), D3D_OK);
      End();
      EXPECT_EQ(Pixel(1, 1), base ? 0xff00ff00u : 0xffff0000u) << size << "/" << base;
      EXPECT_EQ(Pixel(6, 6), base ? 0xff00ff00u : 0xffff0000u) << size << "/" << base;
    }
    mDevice->SetIndices(nullptr);
  }
  mDevice->SetStreamSource(0, nullptr, 0, 0);
}

// The device attaches a target only when it differs from the attached one: faces of two cube
// textures must never pass for each other, however the GL numbers the textures (faces +X and
// -X of textures whose numbers differ in bits 8 and 9 are the case that matters; the textures
// are numbered one after another, so a run of 2048 holds such pairs 768 apart).
TEST_F(D3D9Render, EveryTargetFaceIsAttachedForItsOwnDraws) {
  constexpr int kCount = 2048, kApart = 768;
  std::vector<cRef<IDirect3DCubeTexture9>> cubes(kCount);
  for (auto& c : cubes)
    ASSERT_EQ(mDevice->CreateCubeTexture(1, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, c.out(),
                                         nullptr),
              D3D_OK);
  cRef<IDirect3DSurface9> bb, copy;
  ASSERT_EQ(mDevice->GetRenderTarget(0, bb.out()), D3D_OK);
  ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(1, 1, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, copy.out(), nullptr), D3D_OK);
  int wrong = 0;
  for (int k = 0; k + kApart < kCount; ++k) {
    cRef<IDirect3DSurface9> a, b;
    ASSERT_EQ(cubes[k]->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_X, 0, a.out()), D3D_OK);
    ASSERT_EQ(cubes[k + kApart]->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_X, 0, b.out()), D3D_OK);
    ASSERT_EQ(mDevice->SetRenderTarget(0, a), D3D_OK);
    ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xffff0000u, 1, 0), D3D_OK);
    ASSERT_EQ(mDevice->SetRenderTarget(0, b), D3D_OK);
    ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff00ff00u, 1, 0), D3D_OK);
    ASSERT_EQ(mDevice->GetRenderTargetData(a, copy), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    if (*static_cast<DWORD*>(lr.pBits) != 0xffff0000u) ++wrong;
    copy->UnlockRect();
  }
  EXPECT_EQ(wrong, 0);
  ASSERT_EQ(mDevice->SetRenderTarget(0, bb), D3D_OK);
}

}  // namespace
}  // namespace nJQD3D9Test

namespace nJQD3D9Test {
namespace {

TEST_F(D3D9Render, WrapStatesInterpolateAcrossTheSeam) {
  cRef<IDirect3DTexture9> tex;
  QuarterTexture(mDevice, tex);
  // u runs from 0.9 at the left edge to 0.1 at the right. The long way down it passes blue (at
  // pixel 2) and green (pixel 5); the short way up through 1.0 is white, then red past the seam.
  struct sV {
    float x, y, z, rhw;
    float u0, v0, u1, v1;
  };
  auto vertex = [](float x, float y, float u) { return sV{x, y, 0.5f, 1, u, 0.5f, u, 0.5f}; };
  const sV quad[6] = {vertex(-0.5f, -0.5f, 0.9f), vertex(7.5f, -0.5f, 0.1f), vertex(-0.5f, 7.5f, 0.9f),
                      vertex(7.5f, -0.5f, 0.1f),  vertex(7.5f, 7.5f, 0.1f),  vertex(-0.5f, 7.5f, 0.9f)};
  const DWORD white = 0xffffffffu, red = 0xffff0000u, blue = 0xff0000ffu, green = 0xff00ff00u;
  struct {
    const char* name;
    DWORD wrap0, wrap1, texCoordIndex;
    D3DPRIMITIVETYPE type;
    DWORD at2, at5;
    DWORD shade = D3DSHADE_GOURAUD;
  } cases[] = {
      {"off", 0, 0, 0, D3DPT_TRIANGLELIST, blue, green},
      {"u of set 0", D3DWRAPCOORD_0, 0, 0, D3DPT_TRIANGLELIST, white, red},
      {"v only leaves u alone", D3DWRAPCOORD_1, 0, 0, D3DPT_TRIANGLELIST, blue, green},
      {"the stage's own set decides", 0, D3DWRAPCOORD_0, 1, D3DPT_TRIANGLELIST, white, red},
      {"other set's state has no effect", D3DWRAPCOORD_0, 0, 1, D3DPT_TRIANGLELIST, blue, green},
      {"lines too", D3DWRAPCOORD_0, 0, 0, D3DPT_LINELIST, white, red},
      {"with flat shading", D3DWRAPCOORD_0, 0, 0, D3DPT_TRIANGLELIST, white, red, D3DSHADE_FLAT},
  };
  for (const auto& c : cases) {
    Begin();
    mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    mDevice->SetRenderState(D3DRS_WRAP0, c.wrap0);
    mDevice->SetRenderState(D3DRS_WRAP1, c.wrap1);
    mDevice->SetRenderState(D3DRS_SHADEMODE, c.shade);
    mDevice->SetTexture(0, tex);
    mDevice->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, c.texCoordIndex);
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    mDevice->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    mDevice->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    ASSERT_EQ(mDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX2), D3D_OK);
    if (c.type == D3DPT_LINELIST) {
      // A horizontal line through the centres of row 3, the same u at both ends.
      const sV line[2] = {vertex(-0.5f, 3, 0.9f), vertex(7.5f, 3, 0.1f)};
      ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_LINELIST, 1, line, sizeof line[0]), D3D_OK)
          << JQD3D9LastProgramError(mDevice);
    } else {
      ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof quad[0]), D3D_OK)
          << JQD3D9LastProgramError(mDevice);
    }
    End();
    EXPECT_EQ(Pixel(2, 3), c.at2) << c.name;
    EXPECT_EQ(Pixel(5, 3), c.at5) << c.name;
  }
}

}  // namespace
}  // namespace nJQD3D9Test

namespace nJQD3D9Test {
namespace {

using D3D9Lighting = cDeviceTest;

TEST_F(D3D9Lighting, SpotLightConeAndRangeFog) {
  const auto& v = kClipQuadN;
  D3DMATERIAL9 m{};
  m.Diffuse = {1, 1, 1, 1};
  // A spot 2 units in front of the quad, pointing at it. Lighting is per vertex: every corner
  // sees the light at cos 35.26 degrees (2 / sqrt 6) off the spot axis, which is also N.L.
  D3DLIGHT9 l{};
  l.Type = D3DLIGHT_SPOT;
  l.Diffuse = {1, 1, 1, 1};
  l.Position = {0, 0, -1.5f};
  l.Direction = {0, 0, 1};
  l.Attenuation0 = 1;
  l.Range = 100;
  l.Falloff = 1;
  const float deg = float(M_PI) / 180, nl = 2 / std::sqrt(6.0f);
  const float edge = (nl - std::cos(50 * deg)) / (std::cos(10 * deg) - std::cos(50 * deg));
  struct {
    float theta, phi;
    float lit;
  } cases[] = {{90 * deg, 100 * deg, nl},            // inside the inner cone: full light
               {10 * deg, 50 * deg, 0},              // outside the outer cone: none
               {20 * deg, 100 * deg, nl * edge}};    // between: the falloff ramp
  for (const auto& c : cases) {
    l.Theta = c.theta;
    l.Phi = c.phi;
    Begin();
    ASSERT_NO_FATAL_FAILURE(DrawLitQuad(mDevice, m, l));
    End();
    const unsigned e = unsigned(std::lround(c.lit * 255));
    EXPECT_TRUE(ColorNear(Pixel(4, 4), D3DCOLOR_ARGB(255, e, e, e), 2)) << c.theta << "/" << c.phi;
  }

  // Vertex fog by depth (0.5) or by distance from the eye (1.5 at every corner), linear 0..2.
  mDevice->LightEnable(0, 0);
  struct {
    DWORD range;
    float factor;
  } fog[] = {{0, 0.75f}, {1, 0.25f}};
  for (const auto& f : fog) {
    Begin();
    mDevice->SetRenderState(D3DRS_LIGHTING, 0);
    FogToRed(D3DFOG_NONE, D3DFOG_LINEAR, 2);
    mDevice->SetRenderState(D3DRS_RANGEFOGENABLE, f.range);
    mDevice->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), D3D_OK);
    End();
    // Unlit without vertex colours: white, fogged towards red.
    const unsigned gb = unsigned(std::lround(255 * f.factor));
    EXPECT_TRUE(ColorNear(Pixel(4, 4), D3DCOLOR_ARGB(255, 255, gb, gb), 2)) << f.range;
  }
}

}  // namespace
}  // namespace nJQD3D9Test

namespace nJQD3D9Test {
namespace {

TEST_F(D3D9Render, AnisotropicFilterWhereOffered) {
  D3DCAPS9 caps;
  ASSERT_EQ(mDevice->GetDeviceCaps(&caps), D3D_OK);
  ASSERT_GE(caps.MaxAnisotropy, 1u);
  // The filter is claimed exactly when more than one sample is offered.
  EXPECT_EQ((caps.TextureFilterCaps & D3DPTFILTERCAPS_MINFANISOTROPIC) != 0, caps.MaxAnisotropy > 1);
  cRef<IDirect3DTexture9> tex;
  SolidTexture(mDevice, 0xff336699u, tex);
  Begin();
  mDevice->SetTexture(0, tex);
  mDevice->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
  mDevice->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC);
  mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  TexturedQuad(mDevice, 8, 8, 0xffffffffu);
  End();
  EXPECT_EQ(Pixel(4, 4), 0xff336699u);
  mDevice->SetTexture(0, nullptr);
}

}  // namespace
}  // namespace nJQD3D9Test

namespace nJQD3D9Test {
namespace {

// The two filter qualities the texture manager hands out: bilinear with
// linear mip filtering, and the anisotropic one (both filters anisotropic, as
// many samples as the device offers), each with its small negative bias.
void SetFilterQuality(IDirect3DDevice9* dev, bool anisotropic, DWORD maxAnisotropy) {
  const DWORD filter = anisotropic ? D3DTEXF_ANISOTROPIC : D3DTEXF_LINEAR;
  dev->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
  dev->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
  dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
  dev->SetSamplerState(0, D3DSAMP_MAXANISOTROPY, anisotropic ? maxAnisotropy : 1);
  dev->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, F2D(-0.2f));
}

// A square texture with its mip chain: level 0 from `top` (row by row), the
// smaller levels grey.
void ChainTexture(IDirect3DDevice9* dev, UINT size, const std::function<DWORD(UINT, UINT)>& top,
                  cRef<IDirect3DTexture9>& tex) {
  ASSERT_EQ(dev->CreateTexture(size, size, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, tex.out(), nullptr), D3D_OK);
  for (UINT l = 0; l < tex->GetLevelCount(); ++l) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(l, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < size >> l; ++y)
      for (UINT x = 0; x < size >> l; ++x)
        reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + size_t(y) * lr.Pitch)[x] = l ? 0xff808080u : top(x, y);
    ASSERT_EQ(tex->UnlockRect(l), D3D_OK);
  }
}

TEST_F(D3D9Render, AnisotropicQualityMagnifiesAsBilinearAndMinifiesAnisotropically) {
  Open(16, 16, D3DFMT_D24S8);
  D3DCAPS9 caps;
  ASSERT_EQ(mDevice->GetDeviceCaps(&caps), D3D_OK);
  // Both qualities drawn through the fixed-function stage and through a
  // pixel program that samples s0.
  // ps_2_0: dcl t0.xy; dcl_2d s0; texld r0, t0, s0; mov oC0, r0.
  const DWORD tokens[] = {0xFFFF0200u, 0x0200001Fu, 0x80000000u, 0xB0030000u, 0x0200001Fu, 0x90000000u,
                          0xA00F0800u, 0x03000042u, 0x800F0000u, 0xB0E40000u, 0xA0E40800u, 0x02000001u,
                          0x800F0800u, 0x80E40000u, 0x0000FFFFu};
  cRef<IDirect3DPixelShader9> program;
  ASSERT_EQ(mDevice->CreatePixelShader(tokens, program.out()), D3D_OK);
  auto draw = [&](IDirect3DTexture9* tex, bool anisotropic, bool viaProgram, float w, float h) {
    Begin();
    mDevice->SetTexture(0, tex);
    SetFilterQuality(mDevice, anisotropic, caps.MaxAnisotropy);
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    mDevice->SetPixelShader(viaProgram ? program.p : nullptr);
    TexturedQuad(mDevice, w, h, 0xffffffffu);
    mDevice->SetPixelShader(nullptr);
    End();
    return Pixels();
  };

  // A 2x2 texture magnified 7 times: pixel 3 lies on texel 0's centre, pixel
  // 10 on texel 1's.
  const DWORD texels[4] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xffffffffu};
  cRef<IDirect3DTexture9> small;
  ASSERT_NO_FATAL_FAILURE(ChainTexture(mDevice, 2, [&](UINT x, UINT y) { return texels[y * 2 + x]; }, small));
  for (bool viaProgram : {false, true}) {
    SCOPED_TRACE(viaProgram ? "pixel program" : "fixed function");
    const std::vector<DWORD> bilinear = draw(small, false, viaProgram, 14, 14);
    const std::vector<DWORD> anisotropic = draw(small, true, viaProgram, 14, 14);
    for (size_t i = 0; i < bilinear.size(); ++i)
      ASSERT_TRUE(ColorNear(anisotropic[i], bilinear[i], 2)) << "pixel " << i % 16 << ", " << i / 16;
    EXPECT_TRUE(ColorNear(anisotropic[3 * 16 + 3], texels[0], 2)) << "texel centres keep their colour";
    EXPECT_TRUE(ColorNear(anisotropic[3 * 16 + 10], texels[1], 2));
    EXPECT_TRUE(ColorNear(anisotropic[10 * 16 + 10], texels[3], 2));
  }

  // Minified 16 times along v only: columns of alternating black and white
  // stay apart under the anisotropic filter (which samples the detailed
  // level along the longer axis) and become the grey of the small levels
  // under bilinear, which takes the level of the longer axis.
  cRef<IDirect3DTexture9> stripes;
  ASSERT_NO_FATAL_FAILURE(
      ChainTexture(mDevice, 16, [](UINT x, UINT) { return x & 1 ? 0xffffffffu : 0xff000000u; }, stripes));
  auto contrast = [](const std::vector<DWORD>& p) {
    int most = 0;
    for (UINT x = 1; x < 16; ++x) most = std::max(most, std::abs(int(p[x] & 0xff) - int(p[x - 1] & 0xff)));
    return most;
  };
  EXPECT_LE(contrast(draw(stripes, false, false, 16, 1)), 8) << "bilinear";
  if (caps.MaxAnisotropy >= 16) {
    EXPECT_GE(contrast(draw(stripes, true, false, 16, 1)), 40) << "anisotropic: the columns stay apart";
    EXPECT_GE(contrast(draw(stripes, true, true, 16, 1)), 40) << "anisotropic, through a pixel program";
  }
  mDevice->SetTexture(0, nullptr);
}

TEST_F(D3D9Render, SignedFormatsAndBumpStages) {
  cRef<IDirect3D9> d3d;
  ASSERT_EQ(mDevice->GetDirect3D(d3d.out()), D3D_OK);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_QUERY_LEGACYBUMPMAP,
                                   D3DRTYPE_TEXTURE, D3DFMT_V8U8),
            D3D_OK);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_QUERY_LEGACYBUMPMAP,
                                   D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8),
            D3DERR_NOTAVAILABLE);

  // A 1x1 bump texture of a signed format: (du, dv) and, for X8L8V8U8, a luminance.
  auto bumpTexture = [&](D3DFORMAT format, signed char du, signed char dv, BYTE luminance,
                         cRef<IDirect3DTexture9>& tex) {
    ASSERT_EQ(mDevice->CreateTexture(1, 1, 1, 0, format, D3DPOOL_MANAGED, tex.out(), nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    BYTE* p = static_cast<BYTE*>(lr.pBits);
    p[0] = BYTE(du);
    p[1] = BYTE(dv);
    if (format == D3DFMT_X8L8V8U8) {
      p[2] = luminance;
      p[3] = 0;
    }
    ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
  };

  // Sampled on its own, a signed texel reads back as -1..1 (colour output clamps to 0..1).
  cRef<IDirect3DTexture9> plain;
  bumpTexture(D3DFMT_V8U8, 64, -127, 0, plain);
  Begin();
  mDevice->SetTexture(0, plain);
  mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  TexturedQuad(mDevice, 8, 8, 0xffffffffu);
  End();
  EXPECT_TRUE(ColorNear(Pixel(4, 4), 0xff8000ffu)) << "64 / 127 = 0.504 red, -1 green, blue and alpha 1";

  // Stage 0 bumps stage 1's lookup in a texture of four colours along u: u = 0.1 (red) moves by
  // 0.5 x du = 0.252 into green, or stays with a zero matrix; the luminance form scales the result.
  cRef<IDirect3DTexture9> quarters;
  QuarterTexture(mDevice, quarters);
  struct {
    const char* name;
    D3DFORMAT format;
    DWORD op;
    float matrix;
    DWORD expected;
  } cases[] = {{"bump", D3DFMT_V8U8, D3DTOP_BUMPENVMAP, 0.5f, 0xff00ff00u},
               {"zero matrix", D3DFMT_V8U8, D3DTOP_BUMPENVMAP, 0.0f, 0xffff0000u},
               {"luminance", D3DFMT_X8L8V8U8, D3DTOP_BUMPENVMAPLUMINANCE, 0.5f, 0xff008000u}};
  struct sV {
    float x, y, z, rhw, u0, v0, u1, v1;
  } quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 0, 0, 0.1f, 0.5f}, {7.5f, -0.5f, 0.5f, 1, 1, 0, 0.1f, 0.5f},
               {-0.5f, 7.5f, 0.5f, 1, 0, 1, 0.1f, 0.5f}, {7.5f, 7.5f, 0.5f, 1, 1, 1, 0.1f, 0.5f}};
  for (const auto& c : cases) {
    cRef<IDirect3DTexture9> bump;
    bumpTexture(c.format, 64, 0, 0x80, bump);
    Begin();
    mDevice->SetTexture(0, bump);
    mDevice->SetTexture(1, quarters);
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, c.op);
    mDevice->SetTextureStageState(0, D3DTSS_BUMPENVMAT00, F2D(c.matrix));
    mDevice->SetTextureStageState(0, D3DTSS_BUMPENVMAT11, F2D(c.matrix));
    mDevice->SetTextureStageState(0, D3DTSS_BUMPENVLSCALE, F2D(1.0f));
    mDevice->SetTextureStageState(0, D3DTSS_BUMPENVLOFFSET, F2D(0.0f));
    mDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    mDevice->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    DWORD passes = 0;
    EXPECT_EQ(mDevice->ValidateDevice(&passes), D3D_OK) << c.name;
    mDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX2);
    ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK)
        << c.name << ": " << JQD3D9LastProgramError(mDevice);
    End();
    EXPECT_TRUE(ColorNear(Pixel(4, 4), c.expected)) << c.name;
  }
  mDevice->SetTexture(0, nullptr);
  mDevice->SetTexture(1, nullptr);
}

}  // namespace
}  // namespace nJQD3D9Test

namespace nJQD3D9Test {
namespace {

TEST_F(D3D9Render, RenderTargetTexturesWithoutAlphaSampleOpaque) {
  struct {
    D3DFORMAT format;
    DWORD alpha;  // what the texture's alpha reads as
  } cases[] = {{D3DFMT_A8R8G8B8, 0x20}, {D3DFMT_X8R8G8B8, 0xff}, {D3DFMT_R5G6B5, 0xff}};
  for (const auto& c : cases) {
    cRef<IDirect3DTexture9> rt;
    cRef<IDirect3DSurface9> level, bb;
    ASSERT_NO_FATAL_FAILURE(TargetTexture(c.format, rt, level));
    ASSERT_EQ(mDevice->GetRenderTarget(0, bb.out()), D3D_OK);
    // Drawn with alpha 0x20 into the texture...
    ASSERT_EQ(mDevice->SetRenderTarget(0, level), D3D_OK);
    ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00000000u, 1, 0), D3D_OK);
    ASSERT_EQ(mDevice->BeginScene(), D3D_OK);
    Quad(0, 0, 8, 8, 0.5f, 0x20ffffffu);
    End();
    // ...then its alpha taken alone onto the back buffer.
    ASSERT_EQ(mDevice->SetRenderTarget(0, bb), D3D_OK);
    Begin();
    mDevice->SetTexture(0, rt);
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    TexturedQuad(mDevice, 8, 8, 0xffffffffu);
    End();
    mDevice->SetTexture(0, nullptr);
    EXPECT_EQ(Pixel(4, 4) >> 24, c.alpha) << c.format;
  }
}

}  // namespace
}  // namespace nJQD3D9Test

namespace nJQD3D9Test {
namespace {

TEST_F(D3D9Render, DestinationAlphaOfTargetsWithoutAlphaIsOne) {
  struct {
    D3DFORMAT format;
    DWORD expected;  // red scaled by the destination alpha
  } cases[] = {{D3DFMT_A8R8G8B8, 0x000000u}, {D3DFMT_X8R8G8B8, 0xff0000u}};
  for (const auto& c : cases) {
    cRef<IDirect3DSurface9> target, copy, bb;
    ASSERT_EQ(mDevice->CreateRenderTarget(8, 8, c.format, D3DMULTISAMPLE_NONE, 0, 0, target.out(), nullptr), D3D_OK);
    ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(8, 8, c.format, D3DPOOL_SYSTEMMEM, copy.out(), nullptr), D3D_OK);
    ASSERT_EQ(mDevice->GetRenderTarget(0, bb.out()), D3D_OK);
    ASSERT_EQ(mDevice->SetRenderTarget(0, target), D3D_OK);
    ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00000000u, 1, 0), D3D_OK);
    ASSERT_EQ(mDevice->BeginScene(), D3D_OK);
    mDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    mDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTALPHA);
    mDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVDESTALPHA);
    Quad(0, 0, 8, 8, 0.5f, 0xffff0000u);
    mDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    End();
    ASSERT_EQ(mDevice->GetRenderTargetData(target, copy), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<const DWORD*>(lr.pBits)[9] & 0xffffffu, c.expected) << c.format;
    copy->UnlockRect();
    ASSERT_EQ(mDevice->SetRenderTarget(0, bb), D3D_OK);
  }
}

}  // namespace
}  // namespace nJQD3D9Test

namespace nJQD3D9Test {
namespace {

// Texture levels go to OpenGL as they lie where it reads the format itself
// (A8R8G8B8, X8R8G8B8, A8B8G8R8) and through ARGB otherwise: each samples the
// colour it was given, X8R8G8B8 with alpha 1 whatever its fourth byte holds,
// and a later lock of part of the level replaces only that part.
TEST_F(D3D9Render, TextureLevelsSampleTheirTexelsInEveryUploadForm) {
  struct {
    D3DFORMAT format;
    DWORD texel;     // as stored
    DWORD expected;  // as sampled, ARGB
    UINT bytes;
  } cases[] = {{D3DFMT_A8R8G8B8, 0x80c04020u, 0x80c04020u, 4},
               {D3DFMT_X8R8G8B8, 0x20c04020u, 0xffc04020u, 4},
               {D3DFMT_A8B8G8R8, 0x802040c0u, 0x80c04020u, 4},
               {D3DFMT_R5G6B5, 0xf81fu, 0xffff00ffu, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    cRef<IDirect3DTexture9> tex;
    ASSERT_EQ(mDevice->CreateTexture(8, 8, 1, 0, c.format, D3DPOOL_MANAGED, tex.out(), nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < 8; ++y)
      for (UINT x = 0; x < 8; ++x)
        std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * c.bytes, &c.texel, c.bytes);
    ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
    // The right half made black afterwards.
    const RECT right = {4, 0, 8, 8};
    ASSERT_EQ(tex->LockRect(0, &lr, &right, 0), D3D_OK);
    for (UINT y = 0; y < 8; ++y) std::memset(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, 0, 4 * c.bytes);
    ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
    Begin();
    mDevice->SetTexture(0, tex);
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    mDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    TexturedQuad(mDevice, 8, 8, 0xffffffffu);
    End();
    mDevice->SetTexture(0, nullptr);
    EXPECT_EQ(Pixel(1, 3), c.expected);
    EXPECT_EQ(Pixel(6, 3) & 0xffffffu, 0u);
  }
  mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  mDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  mDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
}

// Random pixel states drawn one quad at a time, each pixel checked against a reference worked
// out here: texture stage 0's colour and alpha operations, fog, alpha test, culling, scissor,
// depth test and write, blending and the channel write mask. A second full-target quad that
// passes only in front of the stored depth then shows what the first one wrote into depth.
// Every other round sets the states through a recorded state block.
namespace {
struct sRGBA {
  double c[4];  // r, g, b, a in 0..1
};
sRGBA Unpack(DWORD argb) {
  return {{((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0, (argb & 0xff) / 255.0, (argb >> 24) / 255.0}};
}
DWORD Pack(const sRGBA& v) {
  auto q = [](double x) { return DWORD(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
  return (q(v.c[3]) << 24) | (q(v.c[0]) << 16) | (q(v.c[1]) << 8) | q(v.c[2]);
}
bool Compare(DWORD func, double a, double b) {
  switch (func) {
    case D3DCMP_NEVER:
      return false;
    case D3DCMP_LESS:
      return a < b;
    case D3DCMP_EQUAL:
      return a == b;
    case D3DCMP_LESSEQUAL:
      return a <= b;
    case D3DCMP_GREATER:
      return a > b;
    case D3DCMP_NOTEQUAL:
      return a != b;
    case D3DCMP_GREATEREQUAL:
      return a >= b;
    default:
      return true;
  }
}
}  // namespace

TEST_F(D3D9Render, RandomPixelStatesMatchAReferenceAtEveryPixel) {
  std::mt19937 rng(20261220u);
  auto pick = [&](std::initializer_list<DWORD> list) { return *(list.begin() + rng() % list.size()); };
  auto color = [&] { return DWORD(rng()); };
  for (int round = 0; round < 300; ++round) {
    // The states of this round.
    const DWORD clear = color(), diffuse = color(), texel = color(), factor = color(), blendFactor = color(),
                fogColor = color();
    const float clearZ = float(pick({0, 3, 5, 8})) / 8, quadZ = float(pick({2, 4, 6})) / 8,
                probeZ = float(pick({1, 7, 11, 14})) / 16;
    const UINT x0 = rng() % 8, x1 = x0 + 1 + rng() % (8 - x0), y0 = rng() % 8, y1 = y0 + 1 + rng() % (8 - y0);
    const bool ccwQuad = rng() % 2;
    const DWORD cull = pick({D3DCULL_NONE, D3DCULL_CW, D3DCULL_CCW});
    const DWORD colorOp = pick({2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
                alphaOp = pick({2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
    auto arg = [&] {
      return pick({D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_TFACTOR}) | pick({0, 0, 0x10, 0x20, 0x30});
    };
    const DWORD colorArg1 = arg(), colorArg2 = arg(), alphaArg1 = arg() & 0x1f, alphaArg2 = arg() & 0x1f;
    const bool fog = rng() % 3 == 0, tableFog = rng() % 2;
    const float fogStart = float(pick({0, 2})) / 8, fogEnd = float(pick({5, 8, 12})) / 8;
    const bool alphaTest = rng() % 2;
    const DWORD alphaFunc = 1 + rng() % 8;
    DWORD alphaRef = rng() % 256;
    const bool zEnable = rng() % 4 != 0, zWrite = rng() % 2;
    const DWORD zFunc = 1 + rng() % 8;
    const bool blend = rng() % 2;
    const DWORD srcBlend = pick({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15}),
                dstBlend = pick({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15}), blendOp = 1 + rng() % 5;
    const DWORD writeMask = rng() % 16;
    const bool scissor = rng() % 2;
    const RECT scissorRect{LONG(rng() % 8), LONG(rng() % 8), LONG(rng() % 9), LONG(rng() % 9)};

    // The reference fragment: stage 0, then fog.
    const sRGBA D = Unpack(diffuse), T = Unpack(texel), F = Unpack(factor);
    auto argValue = [&](DWORD a, int channel) {
      const sRGBA& src = (a & 0xf) == D3DTA_TEXTURE ? T : (a & 0xf) == D3DTA_TFACTOR ? F : D;
      double v = (a & 0x20) ? src.c[3] : src.c[channel];
      return (a & 0x10) ? 1 - v : v;
    };
    auto op = [&](DWORD o, double a1, double a2) {
      switch (o) {
        case 2:
          return a1;
        case 3:
          return a2;
        case 4:
          return a1 * a2;
        case 5:
          return 2 * a1 * a2;
        case 6:
          return 4 * a1 * a2;
        case 7:
          return a1 + a2;
        case 8:
          return a1 + a2 - 0.5;
        case 9:
          return 2 * (a1 + a2 - 0.5);
        case 10:
          return a1 - a2;
        case 11:
          return a1 + a2 - a1 * a2;
        case 12:
          return a1 * D.c[3] + a2 * (1 - D.c[3]);
        case 13:
          return a1 * T.c[3] + a2 * (1 - T.c[3]);
        default:
          return a1 * F.c[3] + a2 * (1 - F.c[3]);
      }
    };
    sRGBA frag;
    for (int ch = 0; ch < 3; ++ch)
      frag.c[ch] = std::clamp(op(colorOp, argValue(colorArg1, ch), argValue(colorArg2, ch)), 0.0, 1.0);
    frag.c[3] = std::clamp(op(alphaOp, argValue(alphaArg1, 3), argValue(alphaArg2, 3)), 0.0, 1.0);
    if (fog) {
      const double f = std::clamp(double(fogEnd - quadZ) / (fogEnd - fogStart), 0.0, 1.0);
      const sRGBA fc = Unpack(fogColor);
      for (int ch = 0; ch < 3; ++ch) frag.c[ch] = f * frag.c[ch] + (1 - f) * fc.c[ch];
    }
    // No alpha reference within rounding of the fragment's alpha.
    if (std::abs(frag.c[3] * 255 - alphaRef) < 1.5) alphaRef = frag.c[3] < 0.5 ? 255 : 0;
    const bool alphaPass = !alphaTest || Compare(alphaFunc, std::lround(frag.c[3] * 255), alphaRef);
    const bool faceShown = cull == D3DCULL_NONE || (cull == D3DCULL_CCW) != ccwQuad;
    const bool depthPass = !zEnable || Compare(zFunc, quadZ, clearZ);

    // Draw.
    IDirect3DDevice9* d = mDevice;
    cRef<IDirect3DTexture9> tex;
    ASSERT_NO_FATAL_FAILURE(SolidTexture(d, texel, tex));
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, clearZ, 0), D3D_OK);
    ASSERT_EQ(d->BeginScene(), D3D_OK);
    // Every other round the states come from a recorded state block.
    const bool recorded = round % 2;
    if (recorded) {
      ASSERT_EQ(d->BeginStateBlock(), D3D_OK);
    }
    d->SetRenderState(D3DRS_LIGHTING, 0);
    d->SetTexture(0, tex);
    d->SetTextureStageState(0, D3DTSS_COLOROP, colorOp);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, colorArg1);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, colorArg2);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, alphaOp);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, alphaArg1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG2, alphaArg2);
    d->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
    d->SetRenderState(D3DRS_FOGENABLE, fog);
    d->SetRenderState(D3DRS_FOGCOLOR, fogColor);
    d->SetRenderState(D3DRS_FOGTABLEMODE, tableFog ? D3DFOG_LINEAR : D3DFOG_NONE);
    d->SetRenderState(D3DRS_FOGVERTEXMODE, tableFog ? D3DFOG_NONE : D3DFOG_LINEAR);
    d->SetRenderState(D3DRS_FOGSTART, F2D(fogStart));
    d->SetRenderState(D3DRS_FOGEND, F2D(fogEnd));
    d->SetRenderState(D3DRS_ALPHATESTENABLE, alphaTest);
    d->SetRenderState(D3DRS_ALPHAFUNC, alphaFunc);
    d->SetRenderState(D3DRS_ALPHAREF, alphaRef);
    d->SetRenderState(D3DRS_ZENABLE, zEnable);
    d->SetRenderState(D3DRS_ZWRITEENABLE, zWrite);
    d->SetRenderState(D3DRS_ZFUNC, zFunc);
    d->SetRenderState(D3DRS_CULLMODE, cull);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, blend);
    d->SetRenderState(D3DRS_SRCBLEND, srcBlend);
    d->SetRenderState(D3DRS_DESTBLEND, dstBlend);
    d->SetRenderState(D3DRS_BLENDOP, blendOp);
    d->SetRenderState(D3DRS_BLENDFACTOR, blendFactor);
    d->SetRenderState(D3DRS_COLORWRITEENABLE, writeMask);
    d->SetRenderState(D3DRS_SCISSORTESTENABLE, scissor);
    d->SetScissorRect(&scissorRect);
    if (recorded) {
      cRef<IDirect3DStateBlock9> block;
      ASSERT_EQ(d->EndStateBlock(block.out()), D3D_OK);
      ASSERT_EQ(block->Apply(), D3D_OK);
    }
    // Clip space with identity transforms; edges a quarter pixel before the pixel boundaries.
    auto cx = [](float x) { return (x - 0.25f) / 4 - 1; };
    auto cy = [](float y) { return 1 - (y - 0.25f) / 4; };
    struct sV {
      float x, y, z;
      DWORD c;
      float u, v;
    } quad[4] = {{cx(float(x0)), cy(float(y0)), quadZ, diffuse, 0.5f, 0.5f},
                 {cx(float(x1)), cy(float(y0)), quadZ, diffuse, 0.5f, 0.5f},
                 {cx(float(x0)), cy(float(y1)), quadZ, diffuse, 0.5f, 0.5f},
                 {cx(float(x1)), cy(float(y1)), quadZ, diffuse, 0.5f, 0.5f}};
    if (ccwQuad) std::swap(quad[1], quad[2]);
    d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK) << JQD3D9LastProgramError(d);
    const std::vector<DWORD> first = Pixels();
    // The depth probe: plain opaque colour, in front of whatever depth is stored.
    d->SetRenderState(D3DRS_FOGENABLE, 0);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    d->SetRenderState(D3DRS_COLORWRITEENABLE, 0xf);
    d->SetRenderState(D3DRS_SCISSORTESTENABLE, 0);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ZENABLE, 1);
    d->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    const DWORD probe = 0xff123456u;
    const sV probeQuad[4] = {{-1, 1, probeZ, probe, 0, 0},
                             {1, 1, probeZ, probe, 0, 0},
                             {-1, -1, probeZ, probe, 0, 0},
                             {1, -1, probeZ, probe, 0, 0}};
    ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, probeQuad, sizeof probeQuad[0]), D3D_OK);
    ASSERT_EQ(d->EndScene(), D3D_OK);
    const std::vector<DWORD> second = Pixels();
    d->SetTexture(0, nullptr);

    const sRGBA dst = Unpack(clear), BF = Unpack(blendFactor);
    for (UINT y = 0; y < 8; ++y)
      for (UINT x = 0; x < 8; ++x) {
        const bool inScissor = !scissor || (LONG(x) >= scissorRect.left && LONG(x) < scissorRect.right &&
                                            LONG(y) >= scissorRect.top && LONG(y) < scissorRect.bottom);
        const bool drawn = x >= x0 && x < x1 && y >= y0 && y < y1 && faceShown && inScissor && alphaPass && depthPass;
        sRGBA out = dst;
        if (drawn) {
          sRGBA result = frag;
          if (blend) {
            auto factorOf = [&](DWORD b, int ch) {
              const bool alpha = ch == 3;
              switch (b) {
                case 1:
                  return 0.0;
                case 2:
                  return 1.0;
                case 3:
                  return frag.c[ch];
                case 4:
                  return 1 - frag.c[ch];
                case 5:
                  return frag.c[3];
                case 6:
                  return 1 - frag.c[3];
                case 7:
                  return dst.c[3];
                case 8:
                  return 1 - dst.c[3];
                case 9:
                  return dst.c[ch];
                case 10:
                  return 1 - dst.c[ch];
                case 11:
                  return alpha ? 1.0 : std::min(frag.c[3], 1 - dst.c[3]);
                case 14:
                  return BF.c[ch];
                default:
                  return 1 - BF.c[ch];
              }
            };
            for (int ch = 0; ch < 4; ++ch) {
              const double s = frag.c[ch] * factorOf(srcBlend, ch), t = dst.c[ch] * factorOf(dstBlend, ch);
              const double v = blendOp == 1   ? s + t
                               : blendOp == 2 ? s - t
                               : blendOp == 3 ? t - s
                               : blendOp == 4 ? std::min(frag.c[ch], dst.c[ch])
                                              : std::max(frag.c[ch], dst.c[ch]);
              result.c[ch] = std::clamp(v, 0.0, 1.0);
            }
          }
          for (int ch = 0; ch < 4; ++ch) {
            const DWORD bit = ch == 3 ? 8u : 1u << ch;  // red 1, green 2, blue 4, alpha 8
            if (writeMask & bit) out.c[ch] = result.c[ch];
          }
        }
        const float stored = drawn && zEnable && zWrite ? quadZ : clearZ;
        ASSERT_TRUE(ColorNear(first[y * 8 + x], Pack(out), 2))
            << "round " << round << " pixel " << x << "," << y << ": colour op " << colorOp << " (" << colorArg1 << ", "
            << colorArg2 << "), alpha op " << alphaOp << " (" << alphaArg1 << ", " << alphaArg2 << "), fog " << fog
            << (tableFog ? " table" : " vertex") << ", alpha test " << alphaTest << " func " << alphaFunc << " ref "
            << alphaRef << ", z " << zEnable << " func " << zFunc << ", cull " << cull
            << (ccwQuad ? " ccw quad" : " cw quad") << ", blend " << blend << " " << srcBlend << "/" << dstBlend
            << " op " << blendOp << ", mask " << writeMask << ", scissor " << scissor
            << (recorded ? ", from a state block" : "");
        ASSERT_EQ(second[y * 8 + x], probeZ < stored ? probe : first[y * 8 + x])
            << "round " << round << " pixel " << x << "," << y << ": depth written " << stored << ", probe " << probeZ;
      }
  }
}

}  // namespace
}  // namespace nJQD3D9Test
