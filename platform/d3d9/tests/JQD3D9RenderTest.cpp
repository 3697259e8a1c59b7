// Pixel conformance: small scenes drawn headless, checked against values worked out by hand.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>

#include "platform/d3d9/tests/JQD3D9FixedFunctionReference.h"
#include "platform/d3d9/tests/JQD3D9TestUtil.h"

namespace nJQD3D9Test {
namespace {

using D3D9Render = cDeviceTest;

// The clip-space quad facing the viewer, lit by `light` at index 0 on `material`.
void DrawLitQuad(IDirect3DDevice9* dev, const D3DMATERIAL9& material, const D3DLIGHT9& light) {
  // The material and light are copied to the device before the draw, and light 0 stays enabled
  // after this returns. A caller that goes on to test another light index or an unlit draw has to
  // switch index 0 off itself, as the directional and spot light tests do.
  dev->SetMaterial(&material);
  dev->SetLight(0, &light);
  dev->LightEnable(0, 1);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // The vertices carry a position and a normal but no colour, so the lit result comes from the
  // material alone. This format is also the one the second draw of the directional light test
  // relies on, since that draw names none of its own.
  dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
  // A fatal assertion leaves only this helper and not the test that called it. Callers therefore
  // wrap the call in ASSERT_NO_FATAL_FAILURE, so that a refused draw stops them before they judge
  // pixels that were never drawn.
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kClipQuadN, sizeof kClipQuadN[0]), D3D_OK);
}

// The quad spans x 2 to 3 and y 3 to 4, one pixel in size, and the whole target is compared
// instead of that pixel alone. A rasteriser off by half a pixel, or with the wrong rule for shared
// edges, would light a neighbour or nothing, and either shows up here.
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

// D3DCULL_CCW names the winding that is thrown away, so the clockwise triangle survives it and
// vanishes under D3DCULL_CW. The case without culling shows that the triangle is drawable at all.
// Rendering with y flipped turns every winding around, which would swap the first two results.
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
    // Pixel (1, 1) lies well inside the triangle, whose long edge runs along x + y = 8, so the
    // check does not depend on edge rules.
    EXPECT_EQ(Pixel(1, 1), c.drawn ? 0xffff0000u : 0xff000000u) << c.cull;
  }
}

// Direct3D gives a flat triangle the colour of its first vertex, here red. The two probes sit near
// the other corners: with smooth shading pixel (5, 1) weighs green by 5.5 / 8 = 0.6875, blue by
// 1.5 / 8 = 0.1875 and red by only 0.125, so it cannot be taken for pure red, and pixel (1, 5)
// mirrors it with blue.
TEST_F(D3D9Render, FlatShadingTakesTheFirstVertex) {
  // Pixel centres lie at whole numbers for pre-transformed vertices, so corners at -0.5 and 7.5
  // put the edges exactly on the outer borders of an 8 pixel target.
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
    // Both sides are booleans: the pixel must be red under flat shading and must not be red under
    // smooth shading. The smooth colour itself is left open.
    EXPECT_EQ(Pixel(5, 1) == 0xffff0000u, c.uniform) << c.mode;
    EXPECT_EQ(Pixel(1, 5) == 0xffff0000u, c.uniform) << c.mode;
  }
}

TEST_F(D3D9Render, DirectionalLightOnKnownNormal) {
  // A quad filling the target in clip space, facing the viewer.
  const auto& v = kClipQuadN;
  D3DMATERIAL9 m{};
  m.Diffuse = {1.0f, 0.5f, 0.25f, 1.0f};
  // A white ambient material lets D3DRS_AMBIENT through unchanged. The light's own ambient colour
  // stays zero from the initialiser, so the global ambient is the only constant term in the sum.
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
  // Expected value of one channel in 8-bit steps, from its material diffuse `d`. For d = 0.5 it is
  // 32 + 0.25 * 255 = 95.75, rounded to 96. The clamp at 1 matches the saturation of lit colours.
  auto ch = [&](float d) { return unsigned(std::lround(std::min(1.0f, a + d * 0.5f) * 255)); };
  EXPECT_TRUE(ColorNear(Pixel(4, 4), D3DCOLOR_ARGB(255, ch(1.0f), ch(0.5f), ch(0.25f))));
  // The same light at a high index, with a disabled one before it, lights the quad alike.
  mDevice->LightEnable(0, 0);
  // Light indices in Direct3D 9 are free names and not slots: what a device limits is how many
  // lights are on at once. Index 12 with a single light enabled must therefore give the same
  // picture as index 0.
  mDevice->SetLight(12, &l);
  mDevice->LightEnable(12, 1);
  Begin();
  // Nothing but the light index has been changed since the first draw, so material, ambient colour
  // and vertex format are the ones set for it. That is why the same expected colour is used again.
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

// The quad lies at z = 0.5 and the light at z = -1.5, which makes the distance 2 at the centre and
// sqrt(1 + 1 + 4) = 2.449 at every corner. Since lighting is computed at the corners and
// interpolated, it is the corner distance that decides the colour of the centre pixel.
TEST_F(D3D9Render, PointLightAttenuationAndRange) {
  D3DMATERIAL9 m{};
  m.Diffuse = {1, 1, 1, 1};
  D3DLIGHT9 l{};
  l.Type = D3DLIGHT_POINT;
  l.Diffuse = {1, 1, 1, 1};
  l.Position = {0, 0, -1.5f};  // 2 units in front of the quad's centre
  // The attenuation is 1 / (A0 + A1 d + A2 d^2). With A0 at 0 and A2 left at 0 by the initialiser
  // only the linear term remains, which is what makes 1/d hold exactly.
  l.Attenuation0 = 0;
  l.Attenuation1 = 1;  // 1/d = 0.5 at the centre
  // Lighting is per vertex: at each corner (distance sqrt 6) N.L = 2/sqrt 6 and the
  // attenuation is 1/sqrt 6, so the quad is lit at 1/3 everywhere.
  struct {
    // Range 10 reaches the corners and gives 2/6 = 1/3 of 255, which is 85. Range 2.4 is longer
    // than the distance 2 to the centre but shorter than 2.449 to the corners, so the whole quad
    // goes dark. A light evaluated per pixel would still show at the centre.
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
  // The texel has a different value in each channel, so swapped channels cannot pass. Diffuse is
  // opaque while texel and factor have alphas of about a half and a quarter, which tells the blend
  // operations apart by the alpha they use.
  const DWORD texel = 0x80402010u, diffuse = 0xff808080u, factor = 0x40ff0000u;
  cRef<IDirect3DTexture9> tex;
  SolidTexture(mDevice, texel, tex);
  // Expected colour channels worked out from texel (a .502 r .251 g .125 b .063), diffuse
  // (1, .502, .502, .502) and factor (.251, 1, 0, 0).
  struct {
    // Some rows worked through: MODULATE red is 0x40 * 0x80 / 255 = 32, or 0x20. ADDSIGNED red is
    // 64 + 128 - 127.5 = 64.5, or 0x41. MULTIPLYADD is arg0 + arg1 * arg2, so red saturates and
    // green is just the product 0x10. LERP takes arg0 as the weight: red weight 1 gives the
    // texel's 0x40, green weight 0 the diffuse 0x80. DOTPRODUCT3 of the factor with itself sums to
    // 3 and clamps to white.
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
    // Alpha is tied to the opaque diffuse colour so that it plays no part in these cases.
    // DOTPRODUCT3 writes alpha as well, which is one reason to compare only the low 24 bits below.
    mDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    TexturedQuad(mDevice, 8, 8, diffuse);
    End();
    // A tolerance of 2 steps is needed because the operands are themselves rounded: 0x80 is 0.502
    // and not 0.5, and operations such as MODULATE4X multiply that difference.
    EXPECT_TRUE(ColorNear(Pixel(3, 3) & 0xffffff, c.expected & 0xffffff, 2)) << "op " << c.op;
  }
  // Direct3D keeps a reference to a bound texture. Unbinding it lets go of the texture together
  // with `tex` and keeps it out of later draws.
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
  // With the result sent to temp, the current register still holds the diffuse colour when stage 1
  // starts. If the stage wrote to current instead, temp would not hold the red texel and the sum
  // in stage 1 would lose its red.
  mDevice->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
  mDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  mDevice->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEMP);
  mDevice->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  // Alpha in stage 1 reads the texture and the diffuse colour directly and ignores what stage 0
  // produced: 0x80 times an alpha of 1 stays 0x80, as the expected colour has it.
  mDevice->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  mDevice->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  mDevice->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  // A stage reads by default the coordinate set with its own number, which would be set 1 here.
  // Pointing it at set 0 makes both stages sample at the same place.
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
    // Density matters to the exponential modes only. At depth 0.5 a density of 2 makes the product
    // 1, and 1 squared is still 1, so EXP and EXP2 share the factor e^-1 = 0.368. The linear rows
    // give (1 - 0.5) / 1 = 0.5 whether the fog is computed per vertex or from the table.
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
    // Fog mixes colour * f + fog * (1 - f). The quad is pure blue and the fog pure red, so
    // whatever blue loses red gains: at 0.368 blue is 94 and red 161.
    const unsigned blue = unsigned(std::lround(255 * c.factor)), red = 255 - blue;
    EXPECT_TRUE(ColorNear(Pixel(4, 4), D3DCOLOR_ARGB(255, red, 0, blue), 2))
        << c.tableMode << "/" << c.vertexMode;
  }
}

TEST_F(D3D9Render, AlphaTestAndBlend) {
  // Alpha test: 0x7f fails "greater or equal 0x80", 0x80 passes.
  Begin();
  // The two halves differ by one 8-bit alpha step around the reference 0x80, so an alpha test done
  // with a rounded or shifted reference would drop both halves or keep both.
  mDevice->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
  mDevice->SetRenderState(D3DRS_ALPHAREF, 0x80);
  mDevice->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  Quad(0, 0, 4, 8, 0.5f, 0x7fffffffu);
  Quad(4, 0, 8, 8, 0.5f, 0x80ffffffu);
  End();
  EXPECT_EQ(Pixel(1, 1), 0xff000000u);
  // The alpha written by the passing half is its own 0x80, so only the colour is compared.
  EXPECT_EQ(Pixel(5, 1) & 0xffffff, 0xffffffu);
  // Blend: source alpha over the cleared colour.
  mDevice->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  Begin(0xff0000ffu);
  mDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  // The source alpha 0x40 is 64 / 255 = 0.251. Red becomes 255 * 0.251 = 64 (0x40), and the blue
  // of the cleared target keeps 255 * 0.749 = 191 (0xbf).
  mDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  mDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  Quad(0, 0, 8, 8, 0.5f, 0x40ff0000u);
  End();
  EXPECT_TRUE(ColorNear(Pixel(3, 3) & 0xffffff, 0x4000bf, 1));
  // Colour write mask: only green may change.
  Begin(0xff000000u);
  mDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  // White is drawn over opaque black with only the green channel writable, which leaves green at
  // full and red and blue at zero. Alpha keeps the cleared 0xff, hence the exact comparison of all
  // four channels below.
  mDevice->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_GREEN);
  Quad(0, 0, 8, 8, 0.5f, 0xffffffffu);
  End();
  EXPECT_EQ(Pixel(3, 3), 0xff00ff00u);
}

// Three parts in turn: the depth comparison, depth bias on coplanar quads, and a stencil mask. The
// first two draw red and then green and tell from the surviving colour whether the second quad
// passed.
TEST_F(D3D9Render, DepthAndStencil) {
  struct {
    DWORD func;
    DWORD expected;
  } depth[] = {{D3DCMP_LESSEQUAL, 0xffff0000u}, {D3DCMP_GREATER, 0xff00ff00u}, {D3DCMP_ALWAYS, 0xff00ff00u}};
  for (const auto& c : depth) {
    Begin();
    mDevice->SetRenderState(D3DRS_ZENABLE, 1);
    // The comparison goes back to LESSEQUAL in each pass before the red quad, because the pass
    // before left its own function set. The red quad must always land, or the green one would be
    // tested against the cleared depth instead of 0.3.
    mDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    Quad(0, 0, 8, 8, 0.3f, 0xffff0000u);
    // Green lies at 0.6, behind red at 0.3. LESSEQUAL rejects it and red stays, while GREATER and
    // ALWAYS let it through.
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
    // Render states are DWORDs, so a float state is passed as its bit pattern through F2D and not
    // converted to an integer. The bias -0.01 moves the green quad from 0.5 to about 0.49, which
    // passes LESS against the stored 0.5. Without bias 0.5 < 0.5 fails and red stays.
    mDevice->SetRenderState(D3DRS_DEPTHBIAS, F2D(c.bias));
    Quad(0, 0, 8, 8, 0.5f, 0xff00ff00u);
    // The bias applies to every draw until it is changed, so it is cleared at once and the red
    // quad of the next pass is stored at its true depth.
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
  // Colour writes are off while the mark is made, so the white marking quad leaves only stencil
  // values behind. Otherwise the left half would be coloured even if the second draw failed there.
  mDevice->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  Quad(0, 0, 4, 8, 0.5f, 0xffffffffu);
  mDevice->SetRenderState(D3DRS_COLORWRITEENABLE, 0xf);
  // The second quad must only read the mark. KEEP leaves the stencil as it is, and EQUAL against
  // the reference 1 set above lets the quad through in columns 0 to 3 alone.
  mDevice->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  mDevice->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  Quad(0, 0, 8, 8, 0.5f, 0xff00ffffu);
  End();
  EXPECT_EQ(Pixel(1, 4), 0xff00ffffu);
  EXPECT_EQ(Pixel(6, 4), 0xff000000u);
}

// The right and bottom edges of a scissor rectangle are exclusive, so {2, 2, 4, 4} admits pixels 2
// and 3 in each direction. The probes take both corners inside, then the first pixel past the
// lower right corner and the one just left of the rectangle.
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

// Each level has its own solid colour, so the colour on screen names the level that was chosen. An
// 8 texel texture drawn over n pixels steps 8/n texels per pixel and selects level log2(8/n): size
// 4 gives level 1 (green), size 2 level 2 (blue), size 1 level 3 (white). With the mip filter NONE
// even the one-pixel quad samples level 0.
TEST_F(D3D9Render, MipLevelFollowsMinification) {
  const DWORD colors[] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xffffffffu};
  cRef<IDirect3DTexture9> tex;
  ASSERT_NO_FATAL_FAILURE(MipColorTexture(mDevice, 8, colors, 4, tex));
  // Halving 8 down to 1 gives the levels 8, 4, 2 and 1, one for each of the four colours.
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
  // Despite its name D3DSAMP_MAXMIPLEVEL is the index of the largest image that may be used. At
  // 1:1 level 0 would be chosen, and the limit 2 forces the 2 x 2 level, which is blue.
  mDevice->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 2);
  TexturedQuad(mDevice, 8, 8, 0xffffffffu);
  End();
  EXPECT_EQ(Pixel(0, 0), 0xff0000ffu);
  // A level-of-detail bias moves the choice: +1 takes the next smaller level at 1:1.
  Begin();
  // The limit is lifted first, since with it still at 2 the bias could not show: level 1 would be
  // out of reach.
  mDevice->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
  const float bias = 1.0f;
  // Sampler states are DWORDs too, so the bias goes in as the float's bit pattern. Passing 1 as an
  // integer would be read as a tiny float near zero and change nothing.
  DWORD biasBits;
  std::memcpy(&biasBits, &bias, 4);
  mDevice->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, biasBits);
  TexturedQuad(mDevice, 8, 8, 0xffffffffu);
  End();
  EXPECT_EQ(Pixel(0, 0), 0xff00ff00u);
  mDevice->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, 0);
  mDevice->SetTexture(0, nullptr);
}

// The centre of pixel 5 is at (5 + 0.5) / 8 * 2 = 1.375. WRAP leaves 0.375, the red texel. CLAMP
// holds it at 1, the green texel. MIRROR reflects it to 2 - 1.375 = 0.625, green again. BORDER
// ignores the texture and returns the border colour, blue here so that it matches neither texel.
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
    // The matrix is set in both cases, and only the flags decide whether it is used. Two-component
    // coordinates enter it as (u, v, 1, 0), so the third row yields 2 as third component, and
    // COUNT3 with PROJECTED divides by it. At pixel 7 u is close to 1 and picks the green texel,
    // halved it stays below 0.5 and picks the red one.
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

// One quad goes through vertex and index buffers to check several things in a row: the base vertex
// offset, that an unchanged state builds no new program, that a partial rewrite reaches the next
// draw, and that an index range past the buffer is refused.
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
  // The left edge at 3.5 makes the quad cover columns 4 to 7. Pixel (2, 2) therefore stays black,
  // and if the base vertex were ignored the padding vertices would pull the shape away from where
  // pixel (5, 2) expects it.
  v[2] = {3.5f, -0.5f, 0.5f, 1, 0xff00ff00u};
  v[3] = {7.5f, -0.5f, 0.5f, 1, 0xff00ff00u};
  v[4] = {3.5f, 7.5f, 0.5f, 1, 0xff00ff00u};
  v[5] = {7.5f, 7.5f, 0.5f, 1, 0xff00ff00u};
  ASSERT_EQ(vb->Unlock(), D3D_OK);
  ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
  // The indices run from 0 to 3 and reach vertices 2 to 5 only through the base vertex 2 of the
  // draw call. Both triangles, (0, 1, 2) and (2, 1, 3), wind clockwise on screen, so neither falls
  // to the culling of counterclockwise faces.
  const WORD idx[6] = {0, 1, 2, 2, 1, 3};
  std::memcpy(p, idx, sizeof idx);
  ASSERT_EQ(ib->Unlock(), D3D_OK);
  Begin();
  mDevice->SetFVF(kFVFT);
  mDevice->SetStreamSource(0, vb, 0, sizeof(sVertexT));
  mDevice->SetIndices(ib);
  ASSERT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 0, 4, 0, 2), D3D_OK);
  // The count is taken after the first draw, when the program for this state must exist. The
  // second draw changes nothing in between, so a higher count would mean that the lookup misses an
  // entry it has just stored.
  const UINT programs = JQD3D9FixedFunctionProgramCount(mDevice);
  ASSERT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 0, 4, 0, 2), D3D_OK);
  EXPECT_EQ(JQD3D9FixedFunctionProgramCount(mDevice), programs);  // same state: cached program
  End();
  EXPECT_EQ(Pixel(2, 2), 0xff000000u);
  EXPECT_EQ(Pixel(5, 2), 0xff00ff00u);
  // Rewrite the buffer with NOOVERWRITE on a later range: the draw sees the new bytes.
  ASSERT_EQ(vb->Lock(2 * sizeof(sVertexT), 4 * sizeof(sVertexT), &p, D3DLOCK_NOOVERWRITE), D3D_OK);
  // Lock returns a pointer to the start of the locked range, not of the buffer, so entries 0 to 3
  // here are vertices 2 to 5. Only their colour is rewritten, and the positions from the first
  // lock must survive.
  for (int i = 0; i < 4; ++i) static_cast<sVertexT*>(p)[i].color = 0xffff0000u;
  vb->Unlock();
  Begin();
  ASSERT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 0, 4, 0, 2), D3D_OK);
  End();
  EXPECT_EQ(Pixel(5, 2), 0xffff0000u);
  // Index range past the buffer.
  Begin();
  // Starting at index 3 with two triangles needs indices 3 to 8, but the buffer holds six. The
  // call must be refused with D3DERR_INVALIDCALL instead of reading beyond the end.
  EXPECT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 3, 2), D3DERR_INVALIDCALL);
  End();
  mDevice->SetStreamSource(0, nullptr, 0, 0);
  mDevice->SetIndices(nullptr);
}

// The top half of a texture is drawn yellow, read back directly, and then sampled onto the back
// buffer. Both checks look at which half is yellow, because a renderer on OpenGL, where rows count
// from the bottom, can turn the picture over in either step.
TEST_F(D3D9Render, RenderToTextureThenSampleIt) {
  cRef<IDirect3DTexture9> rt;
  cRef<IDirect3DSurface9> rts, bb;
  ASSERT_NO_FATAL_FAILURE(TargetTexture(D3DFMT_A8R8G8B8, rt, rts));
  // The back buffer is kept so it can be made the target again. Pixel reads and the second half of
  // the test expect the picture there and not in the texture.
  ASSERT_EQ(mDevice->GetRenderTarget(0, bb.out()), D3D_OK);
  ASSERT_EQ(mDevice->SetRenderTarget(0, rts), D3D_OK);
  ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000u, 1, 0), D3D_OK);
  ASSERT_EQ(mDevice->BeginScene(), D3D_OK);
  Quad(0, 0, 8, 4, 0.5f, 0xffffff00u);  // top half yellow
  End();
  {
    cRef<IDirect3DSurface9> copy;
    // GetRenderTargetData needs a system-memory surface of the same size and format as its source,
    // which is why this one repeats the 8 x 8 ARGB layout of the target.
    ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, copy.out(), nullptr), D3D_OK);
    ASSERT_EQ(mDevice->GetRenderTargetData(rts, copy), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Index 8 + 3 is pixel 3 of row 1, counting rows of eight 4-byte pixels. The row lies in the
    // top half, so it must be yellow.
    EXPECT_EQ(static_cast<DWORD*>(lr.pBits)[8 + 3], 0xffffff00u);
    copy->UnlockRect();
  }
  // The target is changed back before the texture is bound for sampling, since a texture cannot
  // reliably be drawn to and read in the same draw.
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
  // Subtracting half a pixel from both ends aligns the quad with the pixel borders of a kSize
  // target. Vertices 0 to 3 form a red quad and 4 to 7 the same quad in green, so the colour shows
  // which base vertex was applied.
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
  // The three leading sevens must be skipped by the start index 3. With base vertex 4 an index of
  // 7 would mean vertex 11 in a buffer of 8, so a draw that began at index 0 would also leave the
  // vertex data.
  const DWORD indices[9] = {7, 7, 7, 0, 1, 2, 2, 1, 3};  // a degenerate triangle, then the quad
  for (D3DFORMAT format : {D3DFMT_INDEX16, D3DFMT_INDEX32}) {
    const UINT size = format == D3DFMT_INDEX16 ? 2 : 4;
    cRef<IDirect3DIndexBuffer9> ib;
    ASSERT_EQ(mDevice->CreateIndexBuffer(9 * size, 0, format, D3DPOOL_MANAGED, ib.out(), nullptr), D3D_OK);
    ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
    for (int i = 0; i < 9; ++i) {
      // For 16-bit buffers the value is narrowed to a WORD first and copied from there. That way
      // the two bytes copied are the value itself, without relying on where the low half of a
      // DWORD lies in memory.
      const WORD small = WORD(indices[i]);
      std::memcpy(static_cast<BYTE*>(p) + i * size, size == 2 ? static_cast<const void*>(&small) : &indices[i], size);
    }
    ib->Unlock();
    for (int base : {0, 4}) {
      Begin();
      mDevice->SetFVF(kFVFT);
      mDevice->SetStreamSource(0, vb, 0, sizeof(sVertexT));
      mDevice->SetIndices(ib);
      // The smallest index 0 and the count of 4 describe the indices before the base vertex is
      // added, so they are the same for both bases.
      ASSERT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, base, 0, 4, 3, 2), D3D_OK);
      End();
      EXPECT_EQ(Pixel(1, 1), base ? 0xff00ff00u : 0xffff0000u) << size << "/" << base;
      EXPECT_EQ(Pixel(6, 6), base ? 0xff00ff00u : 0xffff0000u) << size << "/" << base;
    }
    // The device lets go of the index buffer before `ib` leaves the loop, so the 32-bit pass
    // starts without the 16-bit buffer bound.
    mDevice->SetIndices(nullptr);
  }
  mDevice->SetStreamSource(0, nullptr, 0, 0);
}

// The device attaches a target only when it differs from the attached one: faces of two cube
// textures must never pass for each other, however the GL numbers the textures (faces +X and
// -X of textures whose numbers differ in bits 8 and 9 are the case that matters; the textures
// are numbered one after another, so a run of 2048 holds such pairs 768 apart).
TEST_F(D3D9Render, EveryTargetFaceIsAttachedForItsOwnDraws) {
  // The distance 768 is 0x300, bits 8 and 9 together. Pairs (k, k + 768) exist for k from 0 to
  // 1279, so a run of consecutive texture numbers contains pairs that differ in exactly these bits
  // wherever it happens to start.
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
    // Face `a` is cleared to red, then `b` to green, and `a` is read again. If the device took `b`
    // for the face already attached, it would skip the change and the green clear would land in
    // `a`.
    ASSERT_EQ(mDevice->SetRenderTarget(0, a), D3D_OK);
    ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xffff0000u, 1, 0), D3D_OK);
    ASSERT_EQ(mDevice->SetRenderTarget(0, b), D3D_OK);
    ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff00ff00u, 1, 0), D3D_OK);
    ASSERT_EQ(mDevice->GetRenderTargetData(a, copy), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Mismatches are counted instead of failing on the first one, so the report shows how many of
    // the pairs are affected.
    if (*static_cast<DWORD*>(lr.pBits) != 0xffff0000u) ++wrong;
    copy->UnlockRect();
  }
  EXPECT_EQ(wrong, 0);
  // The back buffer becomes the target again, otherwise a face of one of the cube textures would
  // still be bound when they are all released.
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
  // Both coordinate sets get the same u, so a case that reads set 1 expects the same colours as
  // one that reads set 0. Only the wrap state that governs the chosen set can make a difference.
  auto vertex = [](float x, float y, float u) { return sV{x, y, 0.5f, 1, u, 0.5f, u, 0.5f}; };
  const sV quad[6] = {vertex(-0.5f, -0.5f, 0.9f), vertex(7.5f, -0.5f, 0.1f), vertex(-0.5f, 7.5f, 0.9f),
                      vertex(7.5f, -0.5f, 0.1f),  vertex(7.5f, 7.5f, 0.1f),  vertex(-0.5f, 7.5f, 0.9f)};
  const DWORD white = 0xffffffffu, red = 0xffff0000u, blue = 0xff0000ffu, green = 0xff00ff00u;
  struct {
    const char* name;
    // D3DRS_WRAP0 and WRAP1 belong to coordinate sets 0 and 1, and the D3DWRAPCOORD bits inside
    // them to u and v. The long way gives u = 0.9 - 0.8 * 2.5/8 = 0.65 at pixel 2 and 0.35 at
    // pixel 5. The short way gives 0.9 + 0.2 * 2.5/8 = 0.9625 and 1.0375, which repeats to 0.0375.
    DWORD wrap0, wrap1, texCoordIndex;
    D3DPRIMITIVETYPE type;
    DWORD at2, at5;
    // The default lets all rows but the last leave the shade mode out. Flat shading applies to
    // colours only, so texture coordinates must still be interpolated and wrapped in that case.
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
    // Point filtering keeps neighbouring quarters from mixing, so every probe can be compared
    // exactly.
    mDevice->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    mDevice->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    ASSERT_EQ(mDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX2), D3D_OK);
    // Lines get their own geometry but the same u range over the same eight columns. Row 3 is the
    // only row the line covers, which is why both probes below read that row for triangles as
    // well.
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
  // The range is far beyond the corner distance of 2.449 and the attenuation is a constant 1, so
  // only the cone and N.L shape the result.
  l.Range = 100;
  l.Falloff = 1;
  const float deg = float(M_PI) / 180, nl = 2 / std::sqrt(6.0f);
  // Between the cones the strength is ((cos a - cos(Phi/2)) / (cos(Theta/2) - cos(Phi/2))) ^
  // Falloff, where a is the angle off the axis. For the 20 and 100 degree cones this is (0.8165 -
  // 0.6428) / (0.9848 - 0.6428) = 0.508, and a falloff of 1 leaves the ramp straight.
  const float edge = (nl - std::cos(50 * deg)) / (std::cos(10 * deg) - std::cos(50 * deg));
  struct {
    // Theta and Phi are full cone angles, so half of each is compared with 35.26 degrees. Half of
    // 90 is 45, which contains the corner. Half of 50 is 25, which leaves it outside. In the third
    // row the corner falls between 10 and 50, and the result is 0.8165 * 0.508 * 255, about 106.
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
    // Range fog uses the distance from the eye: at the corners sqrt(1 + 1 + 0.25) = 1.5, so the
    // factor is (2 - 1.5) / 2 = 0.25. Depth alone gives (2 - 0.5) / 2 = 0.75. Vertex fog is
    // interpolated from the corners, so the centre pixel shows the corner value in both cases.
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

// Checks that the capability bits agree with each other and that selecting the filter still draws.
// The texture has a single colour, so the result must be exact however many samples are averaged.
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
  // The same filter serves minification and magnification, while mip levels are blended linearly
  // in both qualities. The sample count falls back to 1 for bilinear, so that a value left from
  // the anisotropic setting cannot linger.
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
  // A level count of 0 asks for the full chain down to 1 x 1, for example five levels for a size
  // of 16. The loop takes the count from the texture itself, and level l has an edge of size >> l.
  ASSERT_EQ(dev->CreateTexture(size, size, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, tex.out(), nullptr), D3D_OK);
  for (UINT l = 0; l < tex->GetLevelCount(); ++l) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(l, &lr, nullptr, 0), D3D_OK);
    // Rows are addressed through the pitch, which is in bytes and may be larger than the row of
    // texels. That is why the address is formed on a byte pointer and only then read as DWORDs.
    for (UINT y = 0; y < size >> l; ++y)
      for (UINT x = 0; x < size >> l; ++x)
        reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + size_t(y) * lr.Pitch)[x] = l ? 0xff808080u : top(x, y);
    ASSERT_EQ(tex->UnlockRect(l), D3D_OK);
  }
}

TEST_F(D3D9Render, AnisotropicQualityMagnifiesAsBilinearAndMinifiesAnisotropically) {
  // The target is 16 x 16 here, and the pixel arithmetic of this test (the row length 16 in every
  // index) depends on that size.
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
  // Draws the whole texture over w x h pixels and returns the full target. With a pixel shader set
  // the texture stage states no longer count, so the sampler states are all that both paths share.
  // The shader is removed after each draw, or the next fixed-function draw would run through it.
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
    // Every pixel of the target is compared, including those outside the 14 x 14 quad, which both
    // pictures leave at the clear colour. Where a texture is magnified one pixel covers less than
    // a texel, so extra samples along an axis have nothing to add.
    for (size_t i = 0; i < bilinear.size(); ++i)
      ASSERT_TRUE(ColorNear(anisotropic[i], bilinear[i], 2)) << "pixel " << i % 16 << ", " << i / 16;
    EXPECT_TRUE(ColorNear(anisotropic[3 * 16 + 3], texels[0], 2)) << "texel centres keep their colour";
    EXPECT_TRUE(ColorNear(anisotropic[3 * 16 + 10], texels[1], 2));
    // Row 10, column 10 is the centre of the texel at (1, 1), the last of the four colours.
    EXPECT_TRUE(ColorNear(anisotropic[10 * 16 + 10], texels[3], 2));
  }

  // Minified 16 times along v only: columns of alternating black and white
  // stay apart under the anisotropic filter (which samples the detailed
  // level along the longer axis) and become the grey of the small levels
  // under bilinear, which takes the level of the longer axis.
  cRef<IDirect3DTexture9> stripes;
  ASSERT_NO_FATAL_FAILURE(
      ChainTexture(mDevice, 16, [](UINT x, UINT) { return x & 1 ? 0xffffffffu : 0xff000000u; }, stripes));
  // Largest difference in blue between neighbouring pixels of row 0, the only row the 16 x 1 quad
  // covers. Black and white columns that stay apart give a high value, an even grey gives about
  // zero.
  auto contrast = [](const std::vector<DWORD>& p) {
    int most = 0;
    for (UINT x = 1; x < 16; ++x) most = std::max(most, std::abs(int(p[x] & 0xff) - int(p[x - 1] & 0xff)));
    return most;
  };
  // Along v 16 texels fall on one pixel, which selects level log2(16) = 4, or 3.8 with the bias.
  // Levels 3 and 4 are both solid grey, so no column pattern may remain.
  EXPECT_LE(contrast(draw(stripes, false, false, 16, 1)), 8) << "bilinear";
  // The footprint is 16 times longer than wide. Fewer samples than that cannot cover it at the
  // detailed level, and part of the grey levels would come in, so the stripes are only demanded of
  // devices that offer 16.
  if (caps.MaxAnisotropy >= 16) {
    EXPECT_GE(contrast(draw(stripes, true, false, 16, 1)), 40) << "anisotropic: the columns stay apart";
    EXPECT_GE(contrast(draw(stripes, true, true, 16, 1)), 40) << "anisotropic, through a pixel program";
  }
  mDevice->SetTexture(0, nullptr);
}

TEST_F(D3D9Render, SignedFormatsAndBumpStages) {
  cRef<IDirect3D9> d3d;
  ASSERT_EQ(mDevice->GetDirect3D(d3d.out()), D3D_OK);
  // Only a signed format may be reported as usable for bump mapping. The second query, with an
  // ordinary colour format, keeps a device from passing by answering yes to everything.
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
    // In memory the low byte of these formats is du and the next one dv, both signed. X8L8V8U8
    // follows with an unsigned luminance and an unused byte. The casts keep the bit pattern of
    // negative values, so -127 is stored as 0x81.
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
    // The value fills both diagonal entries of the bump matrix. With dv at 0 only the first one
    // moves the lookup: u = 0.1 + 0.5 * 64/127 = 0.352 lies in the second quarter, green. In the
    // luminance row green is then multiplied by 0x80 / 255, which gives 0x80.
    float matrix;
    DWORD expected;
  } cases[] = {{"bump", D3DFMT_V8U8, D3DTOP_BUMPENVMAP, 0.5f, 0xff00ff00u},
               {"zero matrix", D3DFMT_V8U8, D3DTOP_BUMPENVMAP, 0.0f, 0xffff0000u},
               {"luminance", D3DFMT_X8L8V8U8, D3DTOP_BUMPENVMAPLUMINANCE, 0.5f, 0xff008000u}};
  // Set 0 spans the bump texture and set 1 is the constant point (0.1, 0.5). As the bump texture
  // is a single texel too, every pixel makes the same lookup and one probe is enough.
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
    // Scale 1 and offset 0 pass the luminance through unchanged. They are set for all cases, but
    // only BUMPENVMAPLUMINANCE reads them.
    mDevice->SetTextureStageState(0, D3DTSS_BUMPENVLSCALE, F2D(1.0f));
    mDevice->SetTextureStageState(0, D3DTSS_BUMPENVLOFFSET, F2D(0.0f));
    mDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    mDevice->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    DWORD passes = 0;
    // The combination is also put to ValidateDevice, the call by which a program asks whether a
    // set of stage states can be drawn.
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
    // A format without alpha bits must read as opaque, so 0x20 may come back only from A8R8G8B8.
    // The storage behind an X8R8G8B8 target may well hold the written alpha, and that must not
    // show when it is sampled.
    DWORD alpha;  // what the texture's alpha reads as
  } cases[] = {{D3DFMT_A8R8G8B8, 0x20}, {D3DFMT_X8R8G8B8, 0xff}, {D3DFMT_R5G6B5, 0xff}};
  for (const auto& c : cases) {
    cRef<IDirect3DTexture9> rt;
    cRef<IDirect3DSurface9> level, bb;
    ASSERT_NO_FATAL_FAILURE(TargetTexture(c.format, rt, level));
    ASSERT_EQ(mDevice->GetRenderTarget(0, bb.out()), D3D_OK);
    // Drawn with alpha 0x20 into the texture...
    ASSERT_EQ(mDevice->SetRenderTarget(0, level), D3D_OK);
    // Alpha is cleared to 0, so the 0x20 read back in the first case can only come from the quad.
    ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00000000u, 1, 0), D3D_OK);
    ASSERT_EQ(mDevice->BeginScene(), D3D_OK);
    Quad(0, 0, 8, 8, 0.5f, 0x20ffffffu);
    End();
    // ...then its alpha taken alone onto the back buffer.
    ASSERT_EQ(mDevice->SetRenderTarget(0, bb), D3D_OK);
    Begin();
    mDevice->SetTexture(0, rt);
    // Only alpha is judged: the alpha stage passes the texture's value through untouched, and it
    // is read from the top byte of the back buffer pixel.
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

// The target is cleared to zero in all channels including alpha, then red is blended in with
// DESTALPHA and INVDESTALPHA. A real alpha channel gives red * 0, which is black. A format without
// one must act as if its alpha were 1, so the full red arrives.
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
    // Entry 9 is pixel 1 of row 1 in rows of eight 4-byte pixels. The top byte is masked off,
    // since for X8R8G8B8 it has no defined content.
    EXPECT_EQ(static_cast<const DWORD*>(lr.pBits)[9] & 0xffffffu, c.expected) << c.format;
    copy->UnlockRect();
    // The back buffer goes back in place before `target` is released at the end of the pass, and
    // the next pass then finds it when it asks for the current target.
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
    // The A8B8G8R8 row holds the same colour as the A8R8G8B8 one with red and blue exchanged:
    // 0x802040c0 is alpha 80, blue 20, green 40, red c0. In R5G6B5 0xf81f sets all five red and
    // all five blue bits and no green, which widens to 0xffff00ff.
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
    // For a partial lock pBits points at the first pixel of the rectangle, here column 4, while
    // the pitch remains that of the whole level. Writing 4 * bytes per row therefore clears
    // columns 4 to 7 and nothing else.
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
    // The left half was not part of the second lock, so its texels must still be there, alpha
    // included. The black half is compared without alpha, which is 0 or 1 depending on the format.
    EXPECT_EQ(Pixel(1, 3), c.expected);
    EXPECT_EQ(Pixel(6, 3) & 0xffffffu, 0u);
  }
  // Stage 0 goes back to its Direct3D defaults: modulate for colour, the texture's value for
  // alpha.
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
// A D3DCOLOR keeps alpha in its top byte, but here it goes to index 3 behind red, green and blue,
// so that loops over 0 to 2 touch the colour alone.
sRGBA Unpack(DWORD argb) {
  return {{((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0, (argb & 0xff) / 255.0, (argb >> 24) / 255.0}};
}
// Reverse of Unpack, with out-of-range values clamped first and the rest rounded to the nearest
// step: 0.5 * 255 = 127.5 becomes 128.
DWORD Pack(const sRGBA& v) {
  auto q = [](double x) { return DWORD(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
  return (q(v.c[3]) << 24) | (q(v.c[0]) << 16) | (q(v.c[1]) << 8) | q(v.c[2]);
}
// The incoming value is `a` and the stored or reference value `b`, in the order Direct3D states
// its comparisons. Exact equality is sound for the uses here, since alphas are passed as whole
// 8-bit steps and depths as fractions that floats hold exactly.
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
  // The seed is fixed, so a failing round can be met again by running the test again. Adding or
  // removing a draw from the generator shifts all states that follow it.
  std::mt19937 rng(20261220u);
  auto pick = [&](std::initializer_list<DWORD> list) { return *(list.begin() + rng() % list.size()); };
  auto color = [&] { return DWORD(rng()); };
  for (int round = 0; round < 300; ++round) {
    // The states of this round.
    const DWORD clear = color(), diffuse = color(), texel = color(), factor = color(), blendFactor = color(),
                fogColor = color();
    // The three depths come from sets that never coincide. In sixteenths, cleared values are 0, 6,
    // 10, 16, quads 4, 8, 12 and probes 1, 7, 11, 14. At least 1/16 therefore lies between any
    // two, and no depth test hangs on rounding in the depth buffer.
    const float clearZ = float(pick({0, 3, 5, 8})) / 8, quadZ = float(pick({2, 4, 6})) / 8,
                probeZ = float(pick({1, 7, 11, 14})) / 16;
    // The upper bound is at least one more than the lower and at most 8: for x0 = 5, x1 is 6, 7 or
    // 8. The quad is never empty and never leaves the target.
    const UINT x0 = rng() % 8, x1 = x0 + 1 + rng() % (8 - x0), y0 = rng() % 8, y1 = y0 + 1 + rng() % (8 - y0);
    const bool ccwQuad = rng() % 2;
    const DWORD cull = pick({D3DCULL_NONE, D3DCULL_CW, D3DCULL_CCW});
    const DWORD colorOp = pick({2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
                alphaOp = pick({2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
    auto arg = [&] {
      return pick({D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_TFACTOR}) | pick({0, 0, 0x10, 0x20, 0x30});
    };
    // The mask 0x1f removes the alpha-replicate flag 0x20, which has no meaning for an alpha
    // argument that reads alpha anyway. The complement flag 0x10 is kept.
    const DWORD colorArg1 = arg(), colorArg2 = arg(), alphaArg1 = arg() & 0x1f, alphaArg2 = arg() & 0x1f;
    const bool fog = rng() % 3 == 0, tableFog = rng() % 2;
    // Start is 0 or 0.25 and end 0.625, 1 or 1.5, so the end is always larger and the division in
    // the reference cannot meet zero.
    const float fogStart = float(pick({0, 2})) / 8, fogEnd = float(pick({5, 8, 12})) / 8;
    const bool alphaTest = rng() % 2;
    const DWORD alphaFunc = 1 + rng() % 8;
    DWORD alphaRef = rng() % 256;
    const bool zEnable = rng() % 4 != 0, zWrite = rng() % 2;
    const DWORD zFunc = 1 + rng() % 8;
    const bool blend = rng() % 2;
    // These are the raw D3DBLEND values. 12 and 13, which set both factors at once, are left out,
    // and 11 (saturated source alpha) is offered for the source only. The numbers must stay in
    // step with the switch in factorOf, whose default branch stands for 15.
    const DWORD srcBlend = pick({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15}),
                dstBlend = pick({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15}), blendOp = 1 + rng() % 5;
    const DWORD writeMask = rng() % 16;
    const bool scissor = rng() % 2;
    // The edges are drawn independently, so the rectangle can be empty or reversed, such as left 5
    // and right 3. The reference tests x >= left and x < right, which no pixel meets then, and
    // expects nothing to be drawn.
    const RECT scissorRect{LONG(rng() % 8), LONG(rng() % 8), LONG(rng() % 9), LONG(rng() % 9)};

    // The reference fragment: stage 0, then fog.
    const sRGBA D = Unpack(diffuse), T = Unpack(texel), F = Unpack(factor);
    // Order matters: the source is chosen, then alpha is replicated, then the result complemented.
    // For the texture with 0x30 this is 1 - texture alpha in every channel. CURRENT falls into the
    // diffuse branch, because on stage 0 nothing has been computed before it.
    auto argValue = [&](DWORD a, int channel) {
      const sRGBA& src = (a & 0xf) == D3DTA_TEXTURE ? T : (a & 0xf) == D3DTA_TFACTOR ? F : D;
      double v = (a & 0x20) ? src.c[3] : src.c[channel];
      return (a & 0x10) ? 1 - v : v;
    };
    // Case numbers are the D3DTEXTUREOP values from SELECTARG1 (2) to BLENDFACTORALPHA (14, the
    // default branch). Results may leave 0..1, for example 4 * a1 * a2, and the callers clamp them
    // once at the end as the stage does.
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
      // With identity transforms the eye depth is the quad's z. For end 1, start 0.25 and z 0.5
      // the factor is 0.5 / 0.75 = 0.667. Fog changes only the three colour channels and comes
      // before the alpha test and blending.
      const double f = std::clamp(double(fogEnd - quadZ) / (fogEnd - fogStart), 0.0, 1.0);
      const sRGBA fc = Unpack(fogColor);
      for (int ch = 0; ch < 3; ++ch) frag.c[ch] = f * frag.c[ch] + (1 - f) * fc.c[ch];
    }
    // No alpha reference within rounding of the fragment's alpha.
    if (std::abs(frag.c[3] * 255 - alphaRef) < 1.5) alphaRef = frag.c[3] < 0.5 ? 255 : 0;
    const bool alphaPass = !alphaTest || Compare(alphaFunc, std::lround(frag.c[3] * 255), alphaRef);
    // CCW culling shows clockwise quads and CW culling shows counterclockwise ones. The inequality
    // covers both: for CCW and a clockwise quad it compares true with false and shows it, for CW
    // and a clockwise quad false with false and hides it.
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
    // Between BeginStateBlock and EndStateBlock the calls are recorded and do not reach the device
    // until Apply. The vertex format and the draw come after that point, so both kinds of round
    // draw in the same way and only the route of the states differs.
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
    // The sign is reversed against cx because clip space y points up while rows count down. An
    // edge at y0 lands at y0 - 0.25 in pixels, just before the centre of row y0, so rows y0 to y1
    // - 1 are covered without a centre lying on an edge.
    auto cy = [](float y) { return 1 - (y - 0.25f) / 4; };
    struct sV {
      float x, y, z;
      DWORD c;
      float u, v;
    } quad[4] = {{cx(float(x0)), cy(float(y0)), quadZ, diffuse, 0.5f, 0.5f},
                 {cx(float(x1)), cy(float(y0)), quadZ, diffuse, 0.5f, 0.5f},
                 {cx(float(x0)), cy(float(y1)), quadZ, diffuse, 0.5f, 0.5f},
                 {cx(float(x1)), cy(float(y1)), quadZ, diffuse, 0.5f, 0.5f}};
    // Exchanging the two middle vertices of the strip reverses the winding of both triangles while
    // the covered area stays the same.
    if (ccwQuad) std::swap(quad[1], quad[2]);
    d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK) << JQD3D9LastProgramError(d);
    // The picture is read before the probe is drawn, since the probe covers it wherever it passes.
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
    // The probe colour is opaque and drawn with fog, blending and tests other than depth switched
    // off, so it can be recognised exactly.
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
        // All conditions must hold together, and their order on the card does not matter here
        // because a rejected fragment changes neither colour nor depth.
        const bool drawn = x >= x0 && x < x1 && y >= y0 && y < y1 && faceShown && inScissor && alphaPass && depthPass;
        sRGBA out = dst;
        if (drawn) {
          sRGBA result = frag;
          if (blend) {
            // Blend factor for one channel, by D3DBLEND number. Factors built from alpha give the
            // same value for all channels, colour factors follow `ch`. The saturating one is
            // min(source alpha, 1 - destination alpha) for colour and 1 for alpha.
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
              // Operations 1 to 3 add or subtract the weighted terms. Minimum and maximum compare
              // the plain source and destination, without the factors.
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
            // A channel missing from the mask keeps the cleared value, which `out` started with.
            // Blending has already read all four destination channels by then, so the mask does
            // not affect the other results.
            if (writeMask & bit) out.c[ch] = result.c[ch];
          }
        }
        // Depth is written only if the fragment passed, the depth test is on and writing is on,
        // since Direct3D writes no depth with the test disabled. With quadZ 0.5, clearZ 1 and
        // probeZ 0.6875 a write makes the probe fail, and without one it shows.
        const float stored = drawn && zEnable && zWrite ? quadZ : clearZ;
        ASSERT_TRUE(ColorNear(first[y * 8 + x], Pack(out), 2))
            << "round " << round << " pixel " << x << "," << y << ": colour op " << colorOp << " (" << colorArg1 << ", "
            << colorArg2 << "), alpha op " << alphaOp << " (" << alphaArg1 << ", " << alphaArg2 << "), fog " << fog
            << (tableFog ? " table" : " vertex") << ", alpha test " << alphaTest << " func " << alphaFunc << " ref "
            << alphaRef << ", z " << zEnable << " func " << zFunc << ", cull " << cull
            << (ccwQuad ? " ccw quad" : " cw quad") << ", blend " << blend << " " << srcBlend << "/" << dstBlend
            << " op " << blendOp << ", mask " << writeMask << ", scissor " << scissor
            << (recorded ? ", from a state block" : "");
        // Compared without tolerance: the pixel either takes the opaque probe colour or is not
        // touched at all between the two reads.
        ASSERT_EQ(second[y * 8 + x], probeZ < stored ? probe : first[y * 8 + x])
            << "round " << round << " pixel " << x << "," << y << ": depth written " << stored << ", probe " << probeZ;
      }
  }
}

}  // namespace
}  // namespace nJQD3D9Test

// The fixed-function pipeline against a software reference written from Direct3D 9's own
// formulas: texture stage cascades, vertex lighting, texture coordinates, fog and the alpha test,
// for seeded random states.
namespace nJQD3D9Test {
namespace {

using D3D9FixedFunctionReference = cDeviceTest;

TEST_F(D3D9FixedFunctionReference, RandomStageCascadesMatchTheBlendingFormulas) {
  std::mt19937 rng(0x5eed0001u);
  auto pick = [&](std::initializer_list<DWORD> list) { return *(list.begin() + rng() % list.size()); };
  auto color = [&] { return DWORD(rng()); };
  constexpr int kStages = 3;
  // Left out are 17, which looks ahead to the next stage's texture, and 22 and 23, the bump
  // operations that alter the next stage's lookup. The reference computes each stage from its own
  // inputs and could not follow them. The alpha list also lacks the operations from 18 to 24,
  // which are meant for colour.
  const std::initializer_list<DWORD> colorOps = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                                 13, 14, 15, 16, 18, 19, 20, 21, 24, 25, 26};
  const std::initializer_list<DWORD> alphaOps = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 25, 26};
  auto arg = [&] {
    return pick({D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTA_SPECULAR, D3DTA_TEMP,
                 D3DTA_CONSTANT}) |
           pick({0, 0, D3DTA_COMPLEMENT, D3DTA_ALPHAREPLICATE, D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE});
  };
  struct sStage {
    // Argument arrays are indexed by the number in the state names, so entry 0 is ARG0, the third
    // operand used by MULTIPLYADD and LERP, and not the first argument.
    DWORD colorOp, colorArg[3], alphaOp, alphaArg[3], result, texel, constant;
  };
  IDirect3DDevice9* d = mDevice;
  for (int round = 0; round < 250; ++round) {
    const DWORD diffuse = color(), specular = color(), factor = color();
    const bool specularAdd = rng() % 3 == 0;
    sStage st[kStages];
    for (sStage& s : st) {
      s.colorOp = pick(colorOps);
      s.alphaOp = pick(alphaOps);
      for (DWORD& a : s.colorArg) a = arg();
      for (DWORD& a : s.alphaArg) a = arg();
      // About one stage in four writes to temp. When the last active stage does so, the picture
      // still comes from current, which then holds the result of an earlier stage or the diffuse
      // colour.
      s.result = rng() % 4 == 0 ? D3DTA_TEMP : D3DTA_CURRENT;
      s.texel = color();
      s.constant = color();
    }
    // Sometimes a stage ends the cascade early; what follows it must not count.
    if (rng() % 3 == 0) st[1 + rng() % (kStages - 1)].colorOp = D3DTOP_DISABLE;

    // The reference.
    const sRef4 D = RefUnpack(diffuse), S = RefUnpack(specular), F = RefUnpack(factor);
    // Current begins as the diffuse colour and temp as zero in all channels, so a stage that reads
    // either before it was written has a defined value.
    sRef4 current = D, temp{{0, 0, 0, 0}};
    for (int i = 0; i < kStages && st[i].colorOp != D3DTOP_DISABLE; ++i) {
      const sStage& s = st[i];
      const sRef4 T = RefUnpack(s.texel), K = RefUnpack(s.constant);
      // Arguments are read through references to `current` and `temp`, so all six have to be
      // evaluated before the stage's result is stored at the end of the loop body. Storing colour
      // first would let the alpha arguments see the new value.
      auto value = [&](DWORD a) { return RefArgument(a, D, current, T, F, S, temp, K); };
      sRef4 out;
      const sRef4 c0 = value(s.colorArg[0]), c1 = value(s.colorArg[1]), c2 = value(s.colorArg[2]);
      for (int ch = 0; ch < 3; ++ch)
        out.c[ch] = std::clamp(RefStageOp(s.colorOp, ch, c0, c1, c2, D.c[3], T.c[3], F.c[3], current.c[3]), 0.0, 1.0);
      // The alpha operation of the stage is ignored for DOTPRODUCT3, so its alpha arguments are
      // not evaluated either.
      if (s.colorOp == D3DTOP_DOTPRODUCT3) {
        out.c[3] = out.c[0];  // the dot product goes to alpha as well
      } else {
        const sRef4 b0 = value(s.alphaArg[0]), b1 = value(s.alphaArg[1]), b2 = value(s.alphaArg[2]);
        out.c[3] = std::clamp(RefStageOp(s.alphaOp, 3, b0, b1, b2, D.c[3], T.c[3], F.c[3], current.c[3]), 0.0, 1.0);
      }
      (s.result == D3DTA_TEMP ? temp : current) = out;
    }
    sRef4 expected = current;
    // Specular is added after the last stage, to the colour channels only, and saturates at 1.
    // Alpha stays as the cascade left it.
    if (specularAdd)
      for (int ch = 0; ch < 3; ++ch) expected.c[ch] = std::min(1.0, expected.c[ch] + S.c[ch]);

    // Draw.
    cRef<IDirect3DTexture9> tex[kStages];
    for (int i = 0; i < kStages; ++i) ASSERT_NO_FATAL_FAILURE(SolidTexture(d, st[i].texel, tex[i]));
    Begin();
    d->SetRenderState(D3DRS_LIGHTING, 0);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
    d->SetRenderState(D3DRS_SPECULARENABLE, specularAdd);
    for (int i = 0; i < kStages; ++i) {
      const sStage& s = st[i];
      d->SetTexture(i, tex[i]);
      d->SetTextureStageState(i, D3DTSS_COLOROP, s.colorOp);
      d->SetTextureStageState(i, D3DTSS_COLORARG0, s.colorArg[0]);
      d->SetTextureStageState(i, D3DTSS_COLORARG1, s.colorArg[1]);
      d->SetTextureStageState(i, D3DTSS_COLORARG2, s.colorArg[2]);
      d->SetTextureStageState(i, D3DTSS_ALPHAOP, s.alphaOp);
      d->SetTextureStageState(i, D3DTSS_ALPHAARG0, s.alphaArg[0]);
      d->SetTextureStageState(i, D3DTSS_ALPHAARG1, s.alphaArg[1]);
      d->SetTextureStageState(i, D3DTSS_ALPHAARG2, s.alphaArg[2]);
      d->SetTextureStageState(i, D3DTSS_RESULTARG, s.result);
      d->SetTextureStageState(i, D3DTSS_CONSTANT, s.constant);
      d->SetTextureStageState(i, D3DTSS_TEXCOORDINDEX, 0);
    }
    // Ends the cascade right after the stages under test, so that nothing set on the next stage
    // can take part when no random stage was disabled.
    d->SetTextureStageState(kStages, D3DTSS_COLOROP, D3DTOP_DISABLE);
    struct sV {
      float x, y, z;
      DWORD diffuse, specular;
      float u, v;
    } quad[4] = {{-1, 1, 0.5f, diffuse, specular, 0.5f, 0.5f},
                 {1, 1, 0.5f, diffuse, specular, 0.5f, 0.5f},
                 {-1, -1, 0.5f, diffuse, specular, 0.5f, 0.5f},
                 {1, -1, 0.5f, diffuse, specular, 0.5f, 0.5f}};
    d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1);
    // All corners share position depth, colours and texture coordinates, so interpolation adds
    // nothing and the centre pixel stands for the whole quad.
    ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK) << JQD3D9LastProgramError(d);
    End();
    for (int i = 0; i < kStages; ++i) d->SetTexture(i, nullptr);
    std::string stages;
    for (int i = 0; i < kStages; ++i) {
      char text[160];
      // The line lists every stage's states for a failure message, including the stages after a
      // disabled one. snprintf cuts text that would exceed the buffer instead of running over it.
      std::snprintf(text, sizeof text, " [%d: colour %u (%#x %#x %#x) alpha %u (%#x %#x %#x) to %u, tex %08x k %08x]",
                    i, unsigned(st[i].colorOp), unsigned(st[i].colorArg[0]), unsigned(st[i].colorArg[1]),
                    unsigned(st[i].colorArg[2]), unsigned(st[i].alphaOp), unsigned(st[i].alphaArg[0]),
                    unsigned(st[i].alphaArg[1]), unsigned(st[i].alphaArg[2]), unsigned(st[i].result),
                    unsigned(st[i].texel), unsigned(st[i].constant));
      stages += text;
    }
    ASSERT_TRUE(ColorNear(Pixel(4, 4), RefPack(expected), 2))
        << "round " << round << std::hex << ": diffuse " << diffuse << " specular " << specular << " factor " << factor
        << " specular add " << specularAdd << stages;
  }
}

// A view of a rotation about a random axis and a move, and the way from camera space back to
// world space (the transpose of the rotation), for what the device is given.
struct sRefView {
  double r[3][3];
  sRefVec move;
  // Direct3D multiplies row vectors from the left, so the translation sits in the last row: camera
  // = world * r + move.
  D3DMATRIX Matrix() const {
    D3DMATRIX m{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m.m[i][j] = float(r[i][j]);
    m.m[3][0] = float(move.x);
    m.m[3][1] = float(move.y);
    m.m[3][2] = float(move.z);
    m.m[3][3] = 1;
    return m;
  }
  // Each world component is the dot product with one row of `r`, which multiplies by the
  // transpose. That undoes the matrix only because it is a pure rotation. A scale in it would
  // break the round trip.
  sRefVec WorldDirection(const sRefVec& eye) const {
    return {eye.Dot({r[0][0], r[0][1], r[0][2]}), eye.Dot({r[1][0], r[1][1], r[1][2]}),
            eye.Dot({r[2][0], r[2][1], r[2][2]})};
  }
  // The move is applied last on the way to camera space, so it has to be taken off first on the
  // way back, before the rotation is undone.
  sRefVec WorldPoint(const sRefVec& eye) const { return WorldDirection(eye - move); }
};
sRefView RefRandomView(std::mt19937& rng) {
  std::uniform_real_distribution<double> shift(-2, 2);
  sRefView v{};
  RefRandomRotation(rng, v.r);
  v.move = {shift(rng), shift(rng), shift(rng)};
  return v;
}

// One point per pixel, each with its own position, normal and colours, lit by random lights
// under a rotated and moved view. The reference works in camera space with Direct3D's lighting
// equations: ambient Ca (Ga + sum Atten Spot La), diffuse Cd sum Ld (N.L) Atten Spot, specular
// Cs sum Ls (N.H)^P Atten Spot, plus the emissive colour.
TEST_F(D3D9FixedFunctionReference, RandomVertexLightingMatchesTheLightingEquations) {
  std::mt19937 rng(0x5eed0002u);
  std::uniform_real_distribution<double> unit(0, 1);
  auto in = [&](double lo, double hi) { return lo + (hi - lo) * unit(rng); };
  auto colorValue = [&] {
    return D3DCOLORVALUE{float(unit(rng)), float(unit(rng)), float(unit(rng)), float(unit(rng))};
  };
  auto direction = [&] { return RefRandomDirection(rng); };
  IDirect3DDevice9* d = mDevice;
  for (int round = 0; round < 120; ++round) {
    const sRefView v = RefRandomView(rng);
    const D3DMATRIX view = v.Matrix();
    const D3DMATRIX identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    // Points, normals and lights are chosen in camera space, where the reference computes, and
    // converted to world space for the device. The device's view transform brings them back, so an
    // error in how it moves lights or normals shows as a difference.
    auto worldPoint = [&](const sRefVec& eye) { return v.WorldPoint(eye); };
    auto worldDirection = [&](const sRefVec& eye) { return v.WorldDirection(eye); };
    auto vec = [](const sRefVec& x) { return D3DVECTOR{float(x.x), float(x.y), float(x.z)}; };

    // Lights, some of them disabled, at scattered indices.
    struct sLight {
      D3DLIGHT9 l;
      sRefVec pos, dir;  // camera space
      bool enabled;
      DWORD index;
    };
    std::vector<sLight> lights;
    const int count = 1 + int(rng() % 4);
    for (int i = 0; i < count; ++i) {
      sLight L{};
      // Each light draws its index from its own block of three, 0 to 2 for the first, 3 to 5 for
      // the second, so two lights never share one and gaps between them occur often.
      L.index = DWORD(i * 3 + rng() % 3);
      // The first light is always on, so no round is left with ambient and emissive light alone.
      L.enabled = rng() % 4 != 0 || i == 0;
      L.l.Type = D3DLIGHTTYPE(1 + rng() % 3);
      L.l.Diffuse = colorValue();
      L.l.Specular = colorValue();
      L.l.Ambient = rng() % 2 ? colorValue() : D3DCOLORVALUE{0, 0, 0, 0};
      L.pos = {in(-2, 2), in(-2, 2), in(-1, 2)};
      // Spots aim near the middle of the points.
      L.dir = L.l.Type == D3DLIGHT_SPOT ? (sRefVec{in(-0.5, 0.5), in(-0.5, 0.5), 0.5} - L.pos).Unit() : direction();
      L.l.Position = vec(worldPoint(L.pos));
      L.l.Direction = vec(worldDirection(L.dir));
      L.l.Range = float(in(0.5, 4));
      L.l.Attenuation0 = float(rng() % 2 ? in(0.2, 1) : 0);
      L.l.Attenuation1 = float(in(0, 1));
      L.l.Attenuation2 = float(in(0, 1));
      // Three small coefficients would make the attenuation divisor nearly zero and the light
      // extremely bright. Raising the constant one to 1 avoids that.
      if (L.l.Attenuation0 + L.l.Attenuation1 + L.l.Attenuation2 < 0.2f) L.l.Attenuation0 = 1;
      L.l.Theta = float(in(0.1, 1.5));
      // Phi is drawn from Theta upward and stays below pi, as a valid spot needs an outer cone at
      // least as wide as the inner one.
      L.l.Phi = float(in(L.l.Theta, 2.8));
      L.l.Falloff = float(rng() % 3 == 0 ? 1 : in(0.3, 3));
      lights.push_back(L);
    }
    D3DMATERIAL9 material{colorValue(), colorValue(), colorValue(), colorValue(), float(in(1, 40))};
    const DWORD ambient = DWORD(rng());
    const bool colorVertex = rng() % 2, specularOn = rng() % 2, localViewer = rng() % 2, normalize = rng() % 2;
    // Values 0, 1 and 2 select the material, the vertex diffuse and the vertex specular colour.
    // The same four go to the reference and to the device's material source states.
    const DWORD sources[4] = {DWORD(rng() % 3), DWORD(rng() % 3), DWORD(rng() % 3), DWORD(rng() % 3)};  // d a s e

    struct sV {
      float x, y, z, nx, ny, nz;
      DWORD diffuse, specular;
    };
    std::vector<sV> points;
    std::vector<DWORD> expected;
    std::vector<bool> fragile;
    for (UINT py = 0; py < 8; ++py)
      for (UINT px = 0; px < 8; ++px) {
        // x = px / 4 - 1 lands on window position px, which is the centre of that pixel in
        // Direct3D 9. With the identity projection camera space is clip space, and z between 0.1
        // and 0.9 stays clear of both clip planes.
        const sRefVec P{px / 4.0 - 1, 1 - py / 4.0, in(0.1, 0.9)};
        // Normals of other lengths are used only when the device normalises them. Otherwise they
        // are unit vectors, so that the rounds without normalisation still have well-scaled light.
        sRefVec N = direction() * (normalize ? in(0.3, 2) : 1.0);
        if (rng() % 8 == 0) N = (sRefVec{0, 0, 0} - P).Unit();  // facing the eye
        const DWORD vd = DWORD(rng()), vs = DWORD(rng());
        const sRefVec w = worldPoint(P), wn = worldDirection(N);
        points.push_back({float(w.x), float(w.y), float(w.z), float(wn.x), float(wn.y), float(wn.z), vd, vs});

        const sRefVec n = normalize ? N.Unit() : N;
        auto source = [&](DWORD which, const D3DCOLORVALUE& m) {
          return RefMaterialSource(which, colorVertex, true, true, vd, vs, m);
        };
        const sRef4 Cd = source(sources[0], material.Diffuse), Ca = source(sources[1], material.Ambient),
                    Cs = source(sources[2], material.Specular), Ce = source(sources[3], material.Emissive),
                    Ga = RefUnpack(ambient);
        sRefLightSums sums(Ga);
        // Marks points where some light is about to cut off, at its range or at a side of a
        // surface. There the float arithmetic of the device and the doubles of the reference may
        // fall on different sides, so such points are left out of the comparison.
        bool edge = false;
        for (const sLight& L : lights) {
          if (!L.enabled) continue;
          const sRefLightWeights w = RefLightWeights(L.l, L.pos, L.dir, P, n, localViewer, double(material.Power));
          edge |= w.nearRange || w.nearSide;
          sums.Add(L.l, w);
        }
        expected.push_back(RefPack(sums.Color(Cd, Ca, Cs, Ce, specularOn)));
        fragile.push_back(edge);
      }

    Begin();
    d->SetTransform(D3DTS_WORLD, &identity);
    d->SetTransform(D3DTS_VIEW, &view);
    d->SetTransform(D3DTS_PROJECTION, &identity);
    d->SetRenderState(D3DRS_LIGHTING, 1);
    d->SetRenderState(D3DRS_AMBIENT, ambient);
    d->SetRenderState(D3DRS_COLORVERTEX, colorVertex);
    d->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, sources[0]);
    d->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, sources[1]);
    d->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, sources[2]);
    d->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, sources[3]);
    d->SetRenderState(D3DRS_SPECULARENABLE, specularOn);
    d->SetRenderState(D3DRS_LOCALVIEWER, localViewer);
    d->SetRenderState(D3DRS_NORMALIZENORMALS, normalize);
    d->SetMaterial(&material);
    for (const sLight& L : lights) {
      ASSERT_EQ(d->SetLight(L.index, &L.l), D3D_OK);
      ASSERT_EQ(d->LightEnable(L.index, L.enabled), D3D_OK);
    }
    // The stage passes the lit diffuse colour through unchanged. The specular sum is added after
    // it when SPECULARENABLE is on, so the pixel shows the complete lighting result.
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    d->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
    // One point per pixel means that each pixel shows the lighting of one vertex, without
    // interpolation in between, and each round tests 64 positions and normals.
    ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_POINTLIST, UINT(points.size()), points.data(), sizeof points[0]), D3D_OK)
        << JQD3D9LastProgramError(d);
    End();
    // The next round picks other indices and may have fewer lights, so a light left on, say at
    // index 10, would go on shining unnoticed by the reference.
    for (const sLight& L : lights) d->LightEnable(L.index, 0);
    const std::vector<DWORD> px = Pixels();
    for (size_t i = 0; i < px.size(); ++i) {
      if (fragile[i]) continue;
      std::string text;
      for (const sLight& L : lights) {
        char line[200];
        std::snprintf(line, sizeof line,
                      " [light %u type %d on %d range %.3g att %.3g %.3g %.3g theta %.3g phi %.3g falloff %.3g]",
                      unsigned(L.index), int(L.l.Type), int(L.enabled), L.l.Range, L.l.Attenuation0, L.l.Attenuation1,
                      L.l.Attenuation2, L.l.Theta, L.l.Phi, L.l.Falloff);
        text += line;
      }
      ASSERT_TRUE(ColorNear(px[i], expected[i], 2))
          << "round " << round << " pixel " << i % 8 << "," << i / 8 << ": colour vertex " << colorVertex << " sources "
          << sources[0] << sources[1] << sources[2] << sources[3] << " specular " << specularOn << " local viewer "
          << localViewer << " normalize " << normalize << " power " << material.Power << text;
    }
  }
  const D3DMATRIX identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  d->SetTransform(D3DTS_VIEW, &identity);
}

// Texture coordinates per point: a set of one to four components or one generated in camera space,
// then the stage's transform (a row vector times the matrix) of COUNT1-4 components, divided by
// the last of them when PROJECTED. A 16 x 16 texture whose texels name their own column and row
// shows the coordinates that were sampled.
TEST_F(D3D9FixedFunctionReference, RandomTextureCoordinatesMatchGenerationAndTransforms) {
  std::mt19937 rng(0x5eed0003u);
  std::uniform_real_distribution<double> unit(0, 1);
  auto in = [&](double lo, double hi) { return lo + (hi - lo) * unit(rng); };
  IDirect3DDevice9* d = mDevice;
  std::vector<DWORD> texels(256);
  // Column and row are stored as multiples of 16 plus 8, the middle of their step. Dividing the
  // read value by 16 recovers the number even if the channel is off by several units.
  for (UINT j = 0; j < 16; ++j)
    for (UINT i = 0; i < 16; ++i) texels[j * 16 + i] = D3DCOLOR_ARGB(255, i * 16 + 8, j * 16 + 8, 0);
  cRef<IDirect3DTexture9> tex;
  ASSERT_NO_FATAL_FAILURE(TexelTexture(d, 16, 16, texels.data(), tex));
  const D3DMATRIX identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  for (int round = 0; round < 160; ++round) {
    const sRefView v = RefRandomView(rng);
    const D3DMATRIX view = v.Matrix();
    const int size1 = 1 + int(rng() % 4);  // set 0 has two components, set 1 this many
    const DWORD set = rng() % 2;
    // The generation mode lives in the upper 16 bits of TEXCOORDINDEX and the set number in the
    // lower ones: 0 passes the set through, 1 is the normal, 2 the position and 3 the reflection
    // vector, all in camera space.
    const DWORD gen = DWORD(rng() % 4) << 16;
    const DWORD count = rng() % 5;
    // Projection divides by the last component, which needs at least one more in front of it, so
    // it is drawn only from COUNT2 upward.
    const bool projected = count >= 2 && rng() % 2;
    D3DMATRIX m{};
    for (auto& row : m.m)
      for (float& x : row) x = float(in(-1, 1));
    // A world scale changes the camera-space normal's length (by 1 / scale) unless normals are
    // normalised; the reflection is only checked for unit normals.
    const bool normalize = rng() % 2;
    const double scale = gen == D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR && !normalize ? 1 : in(0.5, 2);
    const D3DMATRIX world = {{{float(scale), 0, 0, 0}, {0, float(scale), 0, 0}, {0, 0, float(scale), 0}, {0, 0, 0, 1}}};

    // Counted in floats: three for the position, three for the normal, two for set 0 and `size1`
    // for set 1. It is turned into bytes at the draw call.
    const size_t stride = 6 + 2 + size_t(size1);
    std::vector<float> vertices;
    struct sExpect {
      int column, row;  // -1: not checked
    };
    std::vector<sExpect> expected;
    for (UINT py = 0; py < 8; ++py)
      for (UINT px = 0; px < 8; ++px) {
        const sRefVec P{px / 4.0 - 1, 1 - py / 4.0, in(0.1, 0.9)}, N = RefRandomDirection(rng);
        // The position is divided by the scale so that the world matrix restores it and the point
        // still lands on its pixel. The normal is given unscaled, and the device shortens it by 1
        // / scale, as the reference does further down.
        const sRefVec w = v.WorldPoint(P) * (1 / scale), wn = v.WorldDirection(N);
        double t0[2] = {in(-1, 2), in(-1, 2)}, t1[4] = {in(-1, 2), in(-1, 2), in(-1, 2), in(-1, 2)};
        for (double x : {w.x, w.y, w.z, wn.x, wn.y, wn.z}) vertices.push_back(float(x));
        for (double x : t0) vertices.push_back(float(x));
        for (int i = 0; i < size1; ++i) vertices.push_back(float(t1[i]));

        // The input vector: missing components are 1 for the first one after the set's own, 0 after.
        double c[4] = {0, 0, 0, 0};
        if (gen == D3DTSS_TCI_PASSTHRU) {
          const int size = set == 0 ? 2 : size1;
          const double* src = set == 0 ? t0 : t1;
          // A set of two components becomes (u, v, 1, 0) and a single one (u, 1, 0, 0). That 1 is
          // what lets a row of the matrix act as a translation.
          for (int i = 0; i < 4; ++i) c[i] = i < size ? src[i] : i == size ? 1 : 0;
        } else {
          sRefVec g;
          const sRefVec n = normalize ? N : N * (1 / scale);
          if (gen == D3DTSS_TCI_CAMERASPACENORMAL)
            g = n;
          else if (gen == D3DTSS_TCI_CAMERASPACEPOSITION)
            g = P;
          else {
            // R = 2 (N.V) N - V, V the unit vector from the vertex to the eye (a local viewer).
            const sRefVec V = (sRefVec{0, 0, 0} - P).Unit();
            g = n * (2 * n.Dot(V)) - V;
          }
          c[0] = g.x, c[1] = g.y, c[2] = g.z, c[3] = 1;
        }
        double o[4] = {c[0], c[1], c[2], c[3]};
        if (count != 0)
          for (int j = 0; j < 4; ++j) o[j] = c[0] * m.m[0][j] + c[1] * m.m[1][j] + c[2] * m.m[2][j] + c[3] * m.m[3][j];
        // With COUNT1 or COUNT2 only the column is judged. Without a transform, or from COUNT3 on,
        // the second component is a plain coordinate and the row is checked as well.
        bool checkV = count == 0 || count >= 3;
        if (projected) {
          const double q = o[count - 1];
          // A divisor near zero blows up tiny rounding differences, so such points are not judged.
          // A placeholder must still be added, because `expected` is read by pixel number and one
          // missing entry would shift all that follow.
          if (std::abs(q) < 0.2) {
            expected.push_back({-1, -1});
            continue;
          }
          o[0] /= q;
          o[1] /= q;
          checkV = count >= 3;
        }
        auto texel = [](double x) {
          // Texel hit by a coordinate, or -1 when it is within 0.05 texel of a border between two.
          // For 0.53 the position is 8.48, texel 8. For 0.5 it is exactly 8, on a border, and is
          // skipped. For -0.3 it is -4.8, which clamps to 0 like the CLAMP addressing set below,
          // so positions outside the texture need no margin.
          const double t = x * 16, f = t - std::floor(t);
          if (t > 0.05 && t < 15.95 && (f < 0.05 || f > 0.95)) return -1;  // too near a texel edge
          return int(std::clamp(std::floor(t), 0.0, 15.0));
        };
        expected.push_back({texel(o[0]), checkV ? texel(o[1]) : -1});
      }

    Begin();
    d->SetTransform(D3DTS_WORLD, &world);
    d->SetTransform(D3DTS_VIEW, &view);
    d->SetTransform(D3DTS_PROJECTION, &identity);
    d->SetTransform(D3DTS_TEXTURE0, &m);
    d->SetRenderState(D3DRS_LIGHTING, 0);
    d->SetRenderState(D3DRS_LOCALVIEWER, 1);
    d->SetRenderState(D3DRS_NORMALIZENORMALS, normalize);
    d->SetTexture(0, tex);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, gen | set);
    d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, count | (projected ? DWORD(D3DTTFF_PROJECTED) : 0u));
    // Only set 1 needs size bits, as a set without any has two components, which is what set 0
    // carries. The size must match the floats pushed per vertex, or all vertices after the first
    // would be read from the wrong place.
    const DWORD sizeBits = size1 == 1   ? D3DFVF_TEXCOORDSIZE1(1)
                           : size1 == 2 ? D3DFVF_TEXCOORDSIZE2(1)
                           : size1 == 3 ? D3DFVF_TEXCOORDSIZE3(1)
                                        : D3DFVF_TEXCOORDSIZE4(1);
    ASSERT_EQ(d->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2 | sizeBits), D3D_OK);
    ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_POINTLIST, 64, vertices.data(), UINT(stride * sizeof(float))), D3D_OK)
        << JQD3D9LastProgramError(d);
    End();
    const std::vector<DWORD> px = Pixels();
    for (size_t i = 0; i < px.size(); ++i) {
      const int column = int((px[i] >> 16) & 0xff) / 16, row = int((px[i] >> 8) & 0xff) / 16;
      const char* what = "";
      // A wrong row replaces a wrong column in the message, and an expectation of -1 matches
      // anything. The message prints both numbers in any case.
      if (expected[i].column >= 0 && column != expected[i].column) what = "column";
      if (expected[i].row >= 0 && row != expected[i].row) what = "row";
      ASSERT_STREQ(what, "") << "round " << round << " pixel " << i % 8 << "," << i / 8 << ": set " << set << " (size "
                             << (set ? size1 : 2) << ") generation " << (gen >> 16) << " count " << count
                             << " projected " << projected << " scale " << scale << " normalize " << normalize
                             << ": sampled " << column << "," << row << ", expected " << expected[i].column << ","
                             << expected[i].row;
    }
  }
  d->SetTexture(0, nullptr);
  // The world scale, view and texture matrix are random leftovers of the last round and are set
  // back to the identity.
  d->SetTransform(D3DTS_WORLD, &identity);
  d->SetTransform(D3DTS_VIEW, &identity);
  d->SetTransform(D3DTS_TEXTURE0, &identity);
}

// Fog and the alpha test per point: vertex fog (by depth or by distance) and table fog, each
// linear ((end - d) / (end - start)), exponential (e^-(d density)) or squared exponential
// (e^-(d density)^2), mixed towards the fog colour; then the alpha test against ALPHAREF in 8-bit
// steps, with every comparison and references 0 and 255 among the random ones.
TEST_F(D3D9FixedFunctionReference, RandomFogAndAlphaTestMatchTheirFormulas) {
  std::mt19937 rng(0x5eed0004u);
  std::uniform_real_distribution<double> unit(0, 1);
  auto in = [&](double lo, double hi) { return lo + (hi - lo) * unit(rng); };
  auto pick = [&](std::initializer_list<DWORD> list) { return *(list.begin() + rng() % list.size()); };
  IDirect3DDevice9* d = mDevice;
  const D3DMATRIX identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  for (int round = 0; round < 200; ++round) {
    const DWORD mode = pick({D3DFOG_LINEAR, D3DFOG_EXP, D3DFOG_EXP2});
    const bool table = rng() % 2, range = rng() % 2, fog = rng() % 4 != 0;
    // One round in five has a fog range of zero width, where linear fog turns into a step. In the
    // others the start is at most 0.5 and the end at least 0.5.
    const double start = in(0, 0.5), end = rng() % 5 == 0 ? start : in(0.5, 1);
    const double density = rng() % 5 == 0 ? 0 : in(0, 4);
    const DWORD fogColor = DWORD(rng()), clear = DWORD(rng());
    const bool alphaTest = rng() % 2;
    // Half of the function's edge cases need extreme references: nothing lies below 0 or above
    // 255, so LESS at 0 and GREATER at 255 must reject every point.
    const DWORD func = 1 + rng() % 8, ref = pick({0, 255, DWORD(rng() % 256)});

    struct sV {
      float x, y, z;
      DWORD diffuse;
    };
    std::vector<sV> points;
    std::vector<DWORD> expected;
    std::vector<bool> fragile;
    for (UINT py = 0; py < 8; ++py)
      for (UINT px = 0; px < 8; ++px) {
        const double x = px / 4.0 - 1, y = 1 - py / 4.0, z = in(0.05, 0.95);
        DWORD c = DWORD(rng());
        // A random alpha rarely equals the reference, so about a quarter of the points get 0, 255
        // or the reference itself. That gives EQUAL, NOTEQUAL and the inclusive comparisons real
        // cases to decide.
        if (rng() % 4 == 0) c = (c & 0xffffff) | (pick({0, 255, ref}) << 24);
        points.push_back({float(x), float(y), float(z), c});
        sRef4 out = RefUnpack(c);
        bool edge = false;
        if (fog) {
          // Vertex fog by distance when asked; table fog always by depth.
          const double dist = !table && range ? std::sqrt(x * x + y * y + z * z) : z;
          double f;
          if (mode == D3DFOG_LINEAR) {
            // Close to the end of a zero-width range the factor jumps from 1 to 0, and the
            // device's rounding may put it on the other side. The flag is raised for any linear
            // fog near its end, which costs a few points and nothing else.
            edge = std::abs(dist - end) < 1e-3;
            // With equal start and end the division would be by zero, so the formula is replaced
            // by its limit: no fog before the end and full fog from it on.
            f = end == start ? (dist < end ? 1 : 0) : (end - dist) / (end - start);
          } else if (mode == D3DFOG_EXP) {
            f = std::exp(-dist * density);
          } else {
            f = std::exp(-(dist * density) * (dist * density));
          }
          f = std::clamp(f, 0.0, 1.0);
          const sRef4 fc = RefUnpack(fogColor);
          for (int ch = 0; ch < 3; ++ch) out.c[ch] = f * out.c[ch] + (1 - f) * fc.c[ch];
        }
        // Fog leaves alpha alone, so the test can compare the vertex's 8-bit alpha directly as
        // whole numbers, with no rounding between device and reference.
        const DWORD alpha = c >> 24;
        const bool pass = !alphaTest || Compare(func, alpha, ref);
        // A rejected point leaves the random clear colour in its pixel, alpha included.
        expected.push_back(pass ? RefPack(out) : clear);
        fragile.push_back(edge);
      }

    // The scene is cleared here by hand to a random colour, which makes a rejected point distinct
    // from one that was drawn black.
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f, 0), D3D_OK);
    ASSERT_EQ(d->BeginScene(), D3D_OK);
    d->SetTransform(D3DTS_WORLD, &identity);
    d->SetTransform(D3DTS_VIEW, &identity);
    d->SetTransform(D3DTS_PROJECTION, &identity);
    d->SetRenderState(D3DRS_LIGHTING, 0);
    d->SetRenderState(D3DRS_FOGENABLE, fog);
    d->SetRenderState(D3DRS_FOGCOLOR, fogColor);
    // One of the two modes is always NONE, so each round exercises either table or vertex fog. The
    // range flag is set in both, and with table fog it must have no effect.
    d->SetRenderState(D3DRS_FOGTABLEMODE, table ? mode : DWORD(D3DFOG_NONE));
    d->SetRenderState(D3DRS_FOGVERTEXMODE, table ? DWORD(D3DFOG_NONE) : mode);
    d->SetRenderState(D3DRS_RANGEFOGENABLE, range);
    d->SetRenderState(D3DRS_FOGSTART, F2D(float(start)));
    d->SetRenderState(D3DRS_FOGEND, F2D(float(end)));
    d->SetRenderState(D3DRS_FOGDENSITY, F2D(float(density)));
    d->SetRenderState(D3DRS_ALPHATESTENABLE, alphaTest);
    d->SetRenderState(D3DRS_ALPHAFUNC, func);
    d->SetRenderState(D3DRS_ALPHAREF, ref);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    ASSERT_EQ(d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE), D3D_OK);
    ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_POINTLIST, 64, points.data(), sizeof points[0]), D3D_OK)
        << JQD3D9LastProgramError(d);
    ASSERT_EQ(d->EndScene(), D3D_OK);
    const std::vector<DWORD> px = Pixels();
    for (size_t i = 0; i < px.size(); ++i) {
      if (fragile[i]) continue;
      ASSERT_TRUE(ColorNear(px[i], expected[i], 2))
          << "round " << round << " pixel " << i % 8 << "," << i / 8 << " (z " << points[i].z << ", colour " << std::hex
          << points[i].diffuse << std::dec << "): fog " << fog << " mode " << mode << (table ? " table" : " vertex")
          << " range " << range << " start " << start << " end " << end << " density " << density << ", alpha test "
          << alphaTest << " func " << func << " ref " << ref;
    }
  }
  d->SetRenderState(D3DRS_FOGENABLE, 0);
  d->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
}

// Pre-transformed vertices: table fog is the rasteriser's, by the pixel's eye distance w
// (1 / RHW, under a W-friendly projection); vertex fog is not computed for them, so its factor is
// the specular alpha given.
TEST_F(D3D9FixedFunctionReference, PretransformedVerticesTakeTableFogByTheirDepth) {
  // The fourth column makes w equal to the camera-space z. Such a projection is what lets table
  // fog work by eye distance w instead of by the depth value z.
  const D3DMATRIX perspective = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 1}, {0, 0, -0.1f, 0}}};
  mDevice->SetTransform(D3DTS_PROJECTION, &perspective);
  struct sV {
    float x, y, z, rhw;
    DWORD diffuse, specular;
  };
  struct {
    const char* name;
    DWORD table, vertex;
    float density;
    DWORD specular;
    // With RHW 0.5 the eye distance is 2. Linear fog ending at 4 gives 0.5, and density 0.5 makes
    // the exponent 1 for both exponential modes. Using z = 0.5 by mistake would give (4 - 0.5) / 4
    // = 0.875 in the linear case. Where both modes are set the table wins, as a specular alpha of
    // 0 would otherwise mean full fog.
    double factor;
  } cases[] = {
      {"table linear", D3DFOG_LINEAR, D3DFOG_NONE, 1, 0xff000000u, 0.5},  // (4 - 2) / 4
      {"table exp", D3DFOG_EXP, D3DFOG_NONE, 0.5f, 0xff000000u, std::exp(-1.0)},
      {"table exp2", D3DFOG_EXP2, D3DFOG_NONE, 0.5f, 0x00000000u, std::exp(-1.0)},
      {"table before vertex", D3DFOG_LINEAR, D3DFOG_LINEAR, 1, 0x00000000u, 0.5},
      {"vertex: the specular alpha", D3DFOG_NONE, D3DFOG_LINEAR, 1, 0x40000000u, 0x40 / 255.0},
  };
  for (const auto& c : cases) {
    Begin();
    mDevice->SetRenderState(D3DRS_LIGHTING, 0);
    FogToRed(c.table, c.vertex, 4, c.density);
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    const float w = 8, h = 8, rhw = 0.5f;  // eye distance 2
    const sV v[4] = {{-0.5f, -0.5f, 0.5f, rhw, 0xff0000ffu, c.specular},
                     {w - 0.5f, -0.5f, 0.5f, rhw, 0xff0000ffu, c.specular},
                     {-0.5f, h - 0.5f, 0.5f, rhw, 0xff0000ffu, c.specular},
                     {w - 0.5f, h - 0.5f, 0.5f, rhw, 0xff0000ffu, c.specular}};
    ASSERT_EQ(mDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR), D3D_OK);
    ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), D3D_OK)
        << JQD3D9LastProgramError(mDevice);
    End();
    // The quad is blue and the fog red, so the expected pixel is the factor in blue and the rest
    // in red: the last case gives blue 64 and red 191.
    const unsigned blue = unsigned(std::lround(255 * c.factor));
    EXPECT_TRUE(ColorNear(Pixel(4, 4), D3DCOLOR_ARGB(255, 255 - blue, 0, blue), 2)) << c.name;
  }
  mDevice->SetRenderState(D3DRS_FOGENABLE, 0);
}

// The states the pattern previews draw with: lit by directional lights on a white ambient and
// diffuse material without specular, vertices without colours (so the material's colours count),
// the base texture tiled through a COUNT2 scale of texture coordinate set 0, multiplied by the
// lit colour, its alpha the texture's.
TEST_F(D3D9FixedFunctionReference, PatternPreviewStatesMatchTheReference) {
  std::mt19937 rng(0x5eed0005u);
  std::uniform_real_distribution<double> unit(0, 1);
  auto in = [&](double lo, double hi) { return lo + (hi - lo) * unit(rng); };
  IDirect3DDevice9* d = mDevice;
  std::vector<DWORD> texels(256);
  for (DWORD& t : texels) t = DWORD(rng());
  cRef<IDirect3DTexture9> tex;
  ASSERT_NO_FATAL_FAILURE(TexelTexture(d, 16, 16, texels.data(), tex));
  const D3DMATRIX identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  for (int round = 0; round < 60; ++round) {
    const sRefView v = RefRandomView(rng);
    const D3DMATRIX view = v.Matrix();
    const double scaleU = double(1 + rng() % 4) * (rng() % 2 ? 1 : 0.5), scaleV = double(1 + rng() % 4);
    const D3DMATRIX texture = {{{float(scaleU), 0, 0, 0}, {0, float(scaleV), 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    // At most 127 per channel, so that ambient light alone does not saturate and the directional
    // lights remain visible in many points.
    const DWORD ambient = DWORD(rng()) & 0x7f7f7f;
    struct sLight {
      D3DLIGHT9 l;
      sRefVec dir;
    };
    std::vector<sLight> lights(1 + rng() % 3);
    for (sLight& L : lights) {
      L.l = {};
      L.l.Type = D3DLIGHT_DIRECTIONAL;
      L.l.Diffuse = {float(in(0, 1)), float(in(0, 1)), float(in(0, 1)), 1};
      L.l.Ambient = {float(in(0, 0.3)), float(in(0, 0.3)), float(in(0, 0.3)), 1};
      L.dir = RefRandomDirection(rng);
      const sRefVec w = v.WorldDirection(L.dir);
      L.l.Direction = {float(w.x), float(w.y), float(w.z)};
    }
    D3DMATERIAL9 material{};
    // White diffuse and ambient colours make the material neutral: the lit colour is simply the
    // sum of the light reaching the point. Power and emissive colour stay zero from the
    // initialiser.
    material.Diffuse = material.Ambient = {1, 1, 1, 1};
    material.Specular = {0, 0, 0, 0};

    struct sV {
      float x, y, z, nx, ny, nz, u, v;
    };
    std::vector<sV> points;
    std::vector<DWORD> expected;
    for (UINT py = 0; py < 8; ++py)
      for (UINT px = 0; px < 8; ++px) {
        const sRefVec P{px / 4.0 - 1, 1 - py / 4.0, in(0.1, 0.9)}, N = RefRandomDirection(rng);
        // Coordinates at a texel's centre after the scale and a number of repeats.
        const int i = int(rng() % 16), j = int(rng() % 16), ku = int(rng() % 3) - 1, kv = int(rng() % 3) - 1;
        // Works backwards from the texel to the coordinate that must reach it. For scale 2, texel
        // 3 and one repeat, u = (1 + 3.5 / 16) / 2 = 0.609. The device doubles it to 1.21875,
        // wraps it to 0.21875 and samples position 3.5, the centre of texel 3, far from any
        // border.
        const double u = (ku + (i + 0.5) / 16) / scaleU, t = (kv + (j + 0.5) / 16) / scaleV;
        const sRefVec w = v.WorldPoint(P), wn = v.WorldDirection(N);
        points.push_back(
            {float(w.x), float(w.y), float(w.z), float(wn.x), float(wn.y), float(wn.z), float(u), float(t)});
        const sRef4 Ga = RefUnpack(ambient), T = RefUnpack(texels[size_t(j) * 16 + size_t(i)]);
        sRef4 out;
        for (int ch = 0; ch < 3; ++ch) {
          // Lighting of one channel: global ambient, then each light's ambient and its diffuse
          // times N.L. The light's direction points away from the light, hence the factor -1, and
          // surfaces turned away add nothing. The colour members are adjacent floats, so `ch`
          // steps from r to g and b.
          double lit = Ga.c[ch];
          for (const sLight& L : lights)
            lit += (&L.l.Ambient.r)[ch] + (&L.l.Diffuse.r)[ch] * std::max(0.0, N.Dot(L.dir * -1));
          // The sum is clamped before it meets the texture, because the vertex colour saturates
          // first. A sum of 1.4 on a texel of 0.5 gives 0.5 and not 0.7.
          out.c[ch] = std::clamp(lit, 0.0, 1.0) * T.c[ch];
        }
        out.c[3] = T.c[3];
        expected.push_back(RefPack(out));
      }

    Begin();
    d->SetTransform(D3DTS_WORLD, &identity);
    d->SetTransform(D3DTS_VIEW, &view);
    d->SetTransform(D3DTS_PROJECTION, &identity);
    d->SetTransform(D3DTS_TEXTURE0, &texture);
    d->SetRenderState(D3DRS_LIGHTING, 1);
    d->SetRenderState(D3DRS_AMBIENT, ambient);
    d->SetMaterial(&material);
    for (DWORD i = 0; i < lights.size(); ++i) {
      ASSERT_EQ(d->SetLight(i, &lights[i].l), D3D_OK);
      ASSERT_EQ(d->LightEnable(i, 1), D3D_OK);
    }
    d->SetTexture(0, tex);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    // COUNT2 passes two transformed components on without a division, which is all that a scale of
    // u and v needs.
    d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    // Ends the cascade after stage 0, so the pixel is the product of texture and lit colour with
    // nothing added.
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    ASSERT_EQ(d->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1), D3D_OK);
    ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_POINTLIST, 64, points.data(), sizeof points[0]), D3D_OK)
        << JQD3D9LastProgramError(d);
    End();
    // The number of lights changes from round to round, so all of them are switched off here. A
    // third light left on would still shine in a round that uses one.
    for (DWORD i = 0; i < lights.size(); ++i) d->LightEnable(i, 0);
    const std::vector<DWORD> px = Pixels();
    for (size_t i = 0; i < px.size(); ++i)
      ASSERT_TRUE(ColorNear(px[i], expected[i], 2))
          << "round " << round << " pixel " << i % 8 << "," << i / 8 << ": scale " << scaleU << " x " << scaleV << ", "
          << lights.size() << " lights, ambient " << std::hex << ambient;
  }
  d->SetTexture(0, nullptr);
  d->SetTransform(D3DTS_VIEW, &identity);
  d->SetTransform(D3DTS_TEXTURE0, &identity);
}

}  // namespace
}  // namespace nJQD3D9Test
