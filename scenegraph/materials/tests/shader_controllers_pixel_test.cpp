// Shader controllers drawing on the headless device (16 x 16 A8R8G8B8 with depth and stencil):
// pixels worked out by hand for model transforms, texture matrices and animations, depth
// offset, fixed-function lights, material and fog, draw-state lights, colour scalars, the
// reference-node depth test and stencil, and notification messages.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "framework/core/JQMessageServer.h"
#include "graphics/device/JQGraphic4PixelFormat.h"
#include "scenegraph/materials/ColourScalarControllers.h"
#include "scenegraph/materials/LightingControllers.h"
#include "scenegraph/materials/ReferenceNodeControllers.h"
#include "scenegraph/materials/RenderTargetController.h"
#include "graphics/resources/JQGraphic4Surfaces.h"
#include "scenegraph/materials/TextureAnimationControllers.h"
#include "scenegraph/materials/TransformControllers.h"
#include "scenegraph/materials/tests/ControllerTestSupport.h"
#include "scenegraph/materials/tests/ShaderTestSupport.h"

using namespace nShaderTest;
using namespace nControllerTest;

namespace {

// Stage codes of the texture blend record: operations 1 select argument 1; arguments 2 texture,
// 3 diffuse, 5 texture factor.
constexpr uint8 kSelect = 1, kTexture = 2, kDiffuse = 3, kFactor = 5;

struct sVertex {
  float x, y, z, nx, ny, nz, u, v;
};

class PixelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SGProvideTextureManager(&textures);
    SGResetAccessorCaches();
    ShaderSetValidationTraceCapture(&trace);
    ASSERT_TRUE(dev.Open(0x40, true)) << JQD3D9LastContextError();
    open = true;
    format = MakeFormat({{kVertexElementFloat3, kVertexUsagePos, 0},
                         {kVertexElementFloat3, kVertexUsageNorm, 0},
                         {kVertexElementFloat2, kVertexUsageTc, 0}});
    context.mpDevice = dev.Device();
    context.mpDeviceState = dev.state;
    Clear();
  }
  void TearDown() override {
    shaders.clear();
    for (cIJQGraphic4Buffer* b : buffers) b->Release();
    for (cIJQUnknown* t : textures.textures)
      if (t) t->Release();
    textures.textures.clear();
    for (cJQGraphic4Texture* t : deviceTextures) t->Release();
    ShaderSetValidationTraceCapture(nullptr);
    SGProvideTextureManager(nullptr);
    SGResetAccessorCaches();
    if (open) dev.Close();
  }

  // A 2 x 2 texture "checker": red, green / blue, white.
  void AddChecker() {
    auto* texture = new cJQGraphic4Texture();
    texture->AddRef();
    ASSERT_TRUE(texture->CreateTexture(dev.Device(), 2, 2, JQGraphic4FormatOf(D3DFMT_A8R8G8B8), 1, 1.0f, 2));
    IDirect3DTexture9* native = nullptr;
    ASSERT_TRUE(texture->QueryInterface(kIIDJQGraphic4NativeTexture2D, reinterpret_cast<void**>(&native)));
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(native->LockRect(0, &locked, nullptr, 0), D3D_OK);
    const DWORD texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    for (int y = 0; y < 2; ++y) std::memcpy(static_cast<char*>(locked.pBits) + y * locked.Pitch, texels + 2 * y, 8);
    native->UnlockRect(0);
    deviceTextures.push_back(texture);
    auto* sg = new FakeTexture(texture);
    sg->AddRef();
    textures.Add("checker", sg);
  }

  // A one-pass description: lighting off unless given, no depth test unless asked, stage 0
  // selecting `arg` for colour and alpha.
  cJQRefPtr<cShaderDescription> Description(uint8 arg, bool lighting = false, bool depth = false) {
    cJQRefPtr<cShaderDescription> d(new cShaderDescription());
    cFFLightingState light(lighting ? 1 : 0);
    d->AddShaderRenderState(light);
    cTextureBlendState select(0, kSelect, arg, 0, kSelect, arg, 0);
    d->AddPassRenderState(0, select);
    cDepthTestState test(depth ? 1 : 0, depth ? 1 : 0);
    d->AddPassRenderState(0, test);
    cCullModeState cull(0);
    d->AddPassRenderState(0, cull);
    if (arg == kTexture) d->SetPassTexture(0, 0, "checker", 0);
    return d;
  }
  cShader* Build(cShaderDescription* d, uint32 lights[12] = nullptr) {
    cShaderKey key = KeyFor(format.get());
    if (lights) SetLightCounts(key, lights);
    cJQRefPtr<cShader> s(new cShader());
    EXPECT_TRUE(s->Init(dev.Device(), d, dev.buffers, key, true)) << trace;
    shaders.push_back(s);
    return s.get();
  }
  // A rectangle from (x0, y0) to (x1, y1) at depth z with normal (0, 0, -1) and texture
  // coordinates 0..1 (v down).
  void Draw(cShader* s, cRenderPart& item, float x0 = -1, float y0 = -1, float x1 = 1, float y1 = 1, float z = 0.5f) {
    const sVertex quad[4] = {{x0, y1, z, 0, 0, -1, 0, 0},
                             {x1, y1, z, 0, 0, -1, 1, 0},
                             {x0, y0, z, 0, 0, -1, 0, 1},
                             {x1, y0, z, 0, 0, -1, 1, 1}};
    DrawVertices(s, item, quad);
  }
  void DrawVertices(cShader* s, cRenderPart& item, const sVertex quad[4]) {
    auto* vb = new cJQGraphic4VertexBuffer();
    vb->AddRef();
    buffers.push_back(vb);
    ASSERT_TRUE(vb->CreateBuffer(dev.Device(), sizeof(sVertex) * 4, kVertexProcessingHardware));
    std::memcpy(vb->LockBuffer(true, 0, 0), quad, sizeof(sVertex) * 4);
    vb->UnlockBuffer();
    drawer.vertices = vb;
    drawer.declaration = s->GetPass(0).mpVertexDeclaration.get();
    drawer.stride = sizeof(sVertex);
    item.mpGeometry = &drawer;
    item.mContext = KeyFor(format.get());
    if (item.mpShaderLights) {
      cShaderKey key = item.mContext;
      key.w[0] = lightKey.w[0];
      key.w[1] = lightKey.w[1];
      item.mContext = key;
    }
    s->Draw(&context, &item);
  }
  void Clear(DWORD colour = 0xFF000000) {
    dev.D3D()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, colour, 1.0f, 0);
  }
  // The pixel at (x, y) of the back buffer, A8R8G8B8.
  DWORD Pixel(int x, int y) {
    IDirect3DSurface9* target = nullptr;
    dev.D3D()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &target);
    IDirect3DSurface9* copy = nullptr;
    dev.D3D()->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    EXPECT_EQ(dev.D3D()->GetRenderTargetData(target, copy), D3D_OK);
    D3DLOCKED_RECT pixels{};
    copy->LockRect(&pixels, nullptr, D3DLOCK_READONLY);
    const DWORD p = static_cast<const DWORD*>(pixels.pBits)[y * (pixels.Pitch / 4) + x];
    copy->UnlockRect();
    copy->Release();
    target->Release();
    return p;
  }
  DWORD Rgb(int x, int y) { return Pixel(x, y) & 0x00FFFFFF; }
  static int Channel(DWORD p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }

  ShaderDevice dev;
  bool open = false;
  FakeTextureManager textures;
  std::vector<cJQGraphic4Texture*> deviceTextures;
  std::vector<cIJQGraphic4Buffer*> buffers;
  std::vector<cJQRefPtr<cShader>> shaders;
  cJQRefPtr<cJQGraphic4VertexFormat> format;
  FakeRenderData drawer;
  cViewContext context;
  cShaderKey lightKey;
  std::string trace;
};

TEST_F(PixelTest, IdentityAndScaledModelTransforms) {
  AddChecker();
  auto d = Description(kTexture);
  cJQRefPtr<cFFModelTransformController> model(new cFFModelTransformController());
  d->AddPassController(0, model.get());
  cShader* s = Build(d.get());
  cTransform g2c;
  g2c.mvTranslation = {0.5f, 0.0f, 0.0f};
  cRenderPart item;
  item.mpTransform = &g2c;
  // A half-size quad moved right by 0.5: it covers x 0..1 in clip space, columns 8..11 show red.
  Draw(s, item, -0.5f, -0.5f, 0.5f, 0.5f);
  EXPECT_EQ(Rgb(2, 8), 0u);
  EXPECT_EQ(Rgb(9, 5), 0xFF0000u);
  EXPECT_EQ(Rgb(13, 5), 0x00FF00u);

  // The identity: the quad stays centred.
  Clear();
  cJQRefPtr<cFFModelTransformController> identity(new cFFModelTransformController());
  identity->SetMode(0);
  auto d2 = Description(kTexture);
  d2->AddPassController(0, identity.get());
  cShader* s2 = Build(d2.get());
  Draw(s2, item, -0.5f, -0.5f, 0.5f, 0.5f);
  EXPECT_EQ(Rgb(5, 5), 0xFF0000u);
  EXPECT_EQ(Rgb(13, 5), 0u);

  // Scaled by 2 (from the attribute block, the constant 1 otherwise): the whole target.
  Clear();
  cJQRefPtr<cFFScaleModelTransformController> scaled(new cFFScaleModelTransformController());
  scaled->SetScaleSource(0, 1.0f);
  auto d3 = Description(kTexture);
  d3->AddPassController(0, scaled.get());
  cShader* s3 = Build(d3.get());
  const float two = 2.0f;
  cRenderPart big;
  big.mpAttributeData = reinterpret_cast<const uint8*>(&two);
  big.mnAttributeDataSize = 4;
  Draw(s3, big, -0.5f, -0.5f, 0.5f, 0.5f);
  EXPECT_EQ(Rgb(1, 1), 0xFF0000u);
  EXPECT_EQ(Rgb(14, 14), 0xFFFFFFu);
}

TEST_F(PixelTest, StaticTextureMatrixScalesAboutAnOrigin) {
  AddChecker();
  cRenderPart item;
  auto plain = Description(kTexture);
  Draw(Build(plain.get()), item);
  EXPECT_EQ(Rgb(1, 1), 0xFF0000u);
  // Scale 2 about (0.5, 0.5): the corner texel coordinate 0.09 becomes -0.31, which wraps into
  // the white texel; 0.91 becomes 1.31, the red one.
  Clear();
  cJQRefPtr<cFFTextureMatrixController> m(new cFFTextureMatrixController());
  m->SetScale({-1, {2.0f}});
  m->SetOrigin({-1, {0.5f, 0.5f}});
  auto d = Description(kTexture);
  d->AddPassController(0, m.get());
  cShader* s = Build(d.get());
  EXPECT_EQ(m->GetDynamicFlags(), 0u) << "recorded into the pass's state block";
  Draw(s, item);
  EXPECT_EQ(Rgb(1, 1), 0xFFFFFFu);
  EXPECT_EQ(Rgb(14, 14), 0xFF0000u);
  EXPECT_EQ(Rgb(7, 7), 0xFF0000u);
}

TEST_F(PixelTest, TileAndMatrixAnimationAtChosenTimes) {
  AddChecker();
  cJQRefPtr<cTextureTileAnimationController> tiles(new cTextureTileAnimationController());
  tiles->SetTiles(2, 2);
  tiles->SetTarget(kAnimTargetFixedFunction, 0);
  auto d = Description(kTexture);
  d->AddPassController(0, tiles.get());
  cShader* s = Build(d.get());
  const struct {
    float time;
    DWORD colour;
  } cases[] = {{0.5f, 0xFF0000}, {1.5f, 0x00FF00}, {2.0f, 0x0000FF}, {3.9f, 0xFFFFFF}, {4.0f, 0xFF0000}};
  cRenderPart item;
  for (const auto& c : cases) {
    Clear();
    context.mfFrameValue = c.time;
    Draw(s, item);
    EXPECT_EQ(Rgb(3, 3), c.colour) << "t = " << c.time;
    EXPECT_EQ(Rgb(12, 12), c.colour) << "t = " << c.time;
  }

  // Translation along u with the sawtooth wave, frequency 1, from 0 to 1: at t = 0.5 the left
  // half shows the right texel column.
  cJQRefPtr<cTextureMatrixAnimationController> moving(new cTextureMatrixAnimationController());
  const float from[2] = {0, 0}, to[2] = {1, 0};
  moving->SetTranslationAnimation(1.0f, 0.0f, from, to, 0);
  auto d2 = Description(kTexture);
  d2->AddPassController(0, moving.get());
  cShader* s2 = Build(d2.get());
  Clear();
  context.mfFrameValue = 0.5f;
  Draw(s2, item);
  EXPECT_EQ(Rgb(3, 3), 0x00FF00u);
  EXPECT_EQ(Rgb(12, 3), 0xFF0000u);
  Clear();
  context.mfFrameValue = 1.0f;  // back to the start
  Draw(s2, item);
  EXPECT_EQ(Rgb(3, 3), 0xFF0000u);
}

TEST_F(PixelTest, DepthOffsetWinsADepthContest) {
  // A camera looking along +y: clip z from y (near 1, far 10), w = y. Geometry at y = 2.
  cMatrix4 p = cMatrix4::Zero();
  p(0, 0) = 1.0f;
  p(1, 2) = 1.0f;
  p(2, 1) = 10.0f / 9.0f;
  p(2, 3) = -10.0f / 9.0f;
  p(3, 1) = 1.0f;
  context.mProjection = p;
  dev.state->SetProjectionTransform(p.m);
  auto quadAt = [](float y) {
    std::array<sVertex, 4> q = {{{-2, y, 2, 0, 0, -1, 0, 0},
                                  {2, y, 2, 0, 0, -1, 1, 0},
                                  {-2, y, -2, 0, 0, -1, 0, 1},
                                  {2, y, -2, 0, 0, -1, 1, 1}}};
    return q;
  };
  cJQRefPtr<cFFDepthOffsetController> offset(new cFFDepthOffsetController());
  offset->SetDepthOffset(3277);  // about 0.1 nearer in depth
  cTextureFactorState red(0xFFFF0000), green(0xFF00FF00);
  auto d1 = Description(kFactor, false, true);
  d1->AddPassRenderState(0, red);
  d1->AddPassController(0, offset.get());
  auto d2 = Description(kFactor, false, true);
  d2->AddPassRenderState(0, green);
  cShader* near = Build(d1.get());
  cShader* plain = Build(d2.get());
  cRenderPart item;
  // Red with the offset first, then green at the same depth: red stays in front.
  DrawVertices(near, item, quadAt(2.0f).data());
  DrawVertices(plain, item, quadAt(2.0f).data());
  EXPECT_EQ(Rgb(8, 8), 0xFF0000u);
  // Green slightly nearer than red's geometry but not than its offset: red still wins.
  Clear();
  DrawVertices(near, item, quadAt(2.0f).data());
  DrawVertices(plain, item, quadAt(1.9f).data());
  EXPECT_EQ(Rgb(8, 8), 0xFF0000u);
  // Leaving the shader restored the projection: green drawn alone at its depth, then red
  // without an offset behind it, keeps green.
  Clear();
  DrawVertices(plain, item, quadAt(2.0f).data());
  EXPECT_EQ(Rgb(8, 8), 0x00FF00u);
}

TEST_F(PixelTest, DirectionalAndPointLights) {
  FakeLight sun;
  sun.colour[0] = 1.0f, sun.colour[1] = 0.5f, sun.colour[2] = 0.0f;
  sun.direction[2] = -1.0f;  // towards the viewer: the light travels along +z onto the quad
  LitItem lit({&sun});
  lightKey = lit.item.mContext;
  cJQRefPtr<cFFLightingController> lighting(new cFFLightingController());
  cJQRefPtr<cFFMaterialController> material(new cFFMaterialController());
  material->SetAmbient({-1, {0, 0, 0}}, {-1, 1.0f});
  auto d = Description(kDiffuse, true);
  d->AddPassController(0, lighting.get());
  d->AddPassController(0, material.get());
  uint32 counts[12] = {0, 1};
  cShader* s = Build(d.get(), counts);
  Draw(s, lit.item);
  const DWORD c = Rgb(8, 8);
  EXPECT_NEAR(Channel(c, 16), 255, 2);
  EXPECT_NEAR(Channel(c, 8), 128, 2);
  EXPECT_NEAR(Channel(c, 0), 0, 2);

  // A white point light 1 in front of the quad's centre, falloff 1. Lighting is per vertex: the
  // corners lie sqrt(3) away, each gets cos = 1 / sqrt(3) of 1 / (1 + 3) of the light (37 of
  // 255), everywhere across the quad; with a range of 1.5 they are out of reach.
  Clear();
  FakeLight bulb;
  bulb.type = kLightPoint;
  bulb.falloff = 1.0f;
  bulb.range = 2.0f;
  bulb.position[2] = -0.5f;
  LitItem lamp({&bulb});
  lightKey = lamp.item.mContext;
  uint32 pointCounts[12] = {0, 0, 1};
  cShader* s2 = Build(d.get(), pointCounts);
  Draw(s2, lamp.item);
  const float expected = 255.0f / std::sqrt(3.0f) / 4.0f;
  EXPECT_NEAR(Channel(Rgb(8, 8), 16), expected, 3);
  EXPECT_NEAR(Channel(Rgb(1, 14), 0), expected, 3);
  Clear();
  bulb.range = 1.5f;
  Draw(s2, lamp.item);
  EXPECT_EQ(Rgb(8, 8), 0u);
}

TEST_F(PixelTest, MaterialFromConstantsAttributesAndShapeColour) {
  FakeLight sun;
  sun.direction[2] = -1.0f;
  LitItem lit({&sun});
  lightKey = lit.item.mContext;
  uint32 counts[12] = {0, 1};
  cJQRefPtr<cFFLightingController> lighting(new cFFLightingController());
  // Constants: diffuse (0, 0.5, 1), recorded once.
  cJQRefPtr<cFFMaterialController> constant(new cFFMaterialController());
  constant->SetAmbient({-1, {0, 0, 0}}, {-1, 1.0f});
  constant->SetDiffuse({-1, {0.0f, 0.5f, 1.0f}}, {-1, 1.0f});
  auto d = Description(kDiffuse, true);
  d->AddPassController(0, lighting.get());
  d->AddPassController(0, constant.get());
  Draw(Build(d.get(), counts), lit.item);
  DWORD c = Rgb(8, 8);
  EXPECT_NEAR(Channel(c, 16), 0, 2);
  EXPECT_NEAR(Channel(c, 8), 128, 2);
  EXPECT_NEAR(Channel(c, 0), 255, 2);

  // From the attribute block, times the node's shape colour (alpha first).
  Clear();
  cJQRefPtr<cFFMaterialController> attributed(new cFFMaterialController());
  attributed->SetAmbient({-1, {0, 0, 0}}, {-1, 1.0f});
  attributed->SetDiffuse({4, {0, 0, 0}}, {-1, 1.0f});
  attributed->SetShapeColorIndex(0);
  auto d2 = Description(kDiffuse, true);
  d2->AddPassController(0, lighting.get());
  d2->AddPassController(0, attributed.get());
  cShader* s2 = Build(d2.get(), counts);
  const float block[4] = {0.0f, 1.0f, 1.0f, 0.0f};
  lit.item.mpAttributeData = reinterpret_cast<const uint8*>(block);
  lit.item.mnAttributeDataSize = sizeof(block);
  cJQRefPtr<ShapeColorNode> node(new ShapeColorNode());
  const float argb[4] = {1.0f, 0.5f, 0.5f, 1.0f};
  std::memcpy(node->argb, argb, 16);
  lit.renderable.mpNode = node.get();
  Draw(s2, lit.item);
  c = Rgb(8, 8);
  EXPECT_NEAR(Channel(c, 16), 128, 2);
  EXPECT_NEAR(Channel(c, 8), 128, 2);
  EXPECT_NEAR(Channel(c, 0), 0, 2);
}

TEST_F(PixelTest, LinearFogAndDrawStateLights) {
  // A red quad at depth 0.5 (camera space is clip space here). Fog is computed per vertex from
  // the range (the corners lie 1.5 from the eye): from 0 to 3 in blue, half of each; from 0.6 to
  // 2, (2 - 1.5) / 1.4 of red; from 2 to 3 no fog at all.
  FakeLight fog;
  fog.type = kLightLinearFog;
  fog.colour[0] = 0.0f, fog.colour[1] = 0.0f, fog.colour[2] = 1.0f;
  fog.fogStart = 0.0f;
  fog.fogEnd = 3.0f;
  LitItem foggy({&fog});
  lightKey = foggy.item.mContext;
  uint32 counts[12] = {0, 0, 0, 0, 0, 1};
  cJQRefPtr<cNonStandardLightController> fogLight(new cNonStandardLightController());
  fogLight->SetLight(kLightLinearFog, 0);
  cTextureFactorState red(0xFFFF0000);
  auto d = Description(kFactor);
  d->AddPassRenderState(0, red);
  d->AddPassController(0, fogLight.get());
  cShader* s = Build(d.get(), counts);
  const struct {
    float start, end, red;
  } fogCases[] = {{0.0f, 3.0f, 0.5f}, {0.6f, 2.0f, 0.5f / 1.4f}, {2.0f, 3.0f, 1.0f}};
  for (const auto& f : fogCases) {
    Clear();
    fog.fogStart = f.start;
    fog.fogEnd = f.end;
    Draw(s, foggy.item);
    const DWORD c = Rgb(8, 8);
    EXPECT_NEAR(Channel(c, 16), f.red * 255.0f, 3) << f.start << ".." << f.end;
    EXPECT_NEAR(Channel(c, 0), (1.0f - f.red) * 255.0f, 3) << f.start << ".." << f.end;
  }

  // A draw-state light: culling both windings of the quad away, then wireframe.
  FakeLight state;
  state.type = kLightDrawState;
  LitItem stateItem({&state});
  lightKey = stateItem.item.mContext;
  uint32 stateCounts[12] = {0, 0, 0, 0, 0, 0, 1};
  cJQRefPtr<cNonStandardLightController> drawState(new cNonStandardLightController());
  drawState->SetLight(kLightDrawState, 0);
  auto d2 = Description(kFactor);
  d2->AddPassRenderState(0, red);
  d2->AddPassController(0, drawState.get());
  cShader* s2 = Build(d2.get(), stateCounts);
  // The light's cull byte reaches the device at draw time (Direct3D's cull mode is the byte
  // plus one); its fill byte 0 draws the quad as lines, leaving the inside empty.
  const struct {
    uint8 cull, solid;
    DWORD inside;
  } cases[] = {{0, 1, 0xFF0000}, {1, 1, 0xFF0000}, {2, 1, 0xFF0000}, {0, 0, 0}};
  for (const auto& k : cases) {
    Clear();
    state.bytes[0] = k.cull;
    state.bytes[1] = k.solid;
    Draw(s2, stateItem.item);
    ASSERT_FALSE(drawer.cullSeen.empty());
    EXPECT_EQ(drawer.cullSeen.back(), k.cull + 1u);
    if (k.cull == 0) {
      EXPECT_EQ(Rgb(4, 4), k.inside) << "solid " << int(k.solid);
    }
  }
}

TEST_F(PixelTest, ColourScalarsThroughTheFactorStage) {
  cRenderPart item;
  // Constant (0.5, 0.25, 1.0, alpha 1.0).
  cJQRefPtr<cColorScalarController> constant(new cColorScalarController());
  constant->SetColorSource({-1, {0.5f, 0.25f, 1.0f}}, {-1, 1.0f});
  auto d = Description(kFactor);
  d->AddPassController(0, constant.get());
  Draw(Build(d.get()), item);
  EXPECT_EQ(Pixel(8, 8), 0xFF8040FFu);

  // Animated alpha, sine of frequency 1: alpha 255 at t = 0.25, 0 at t = 0.75.
  cJQRefPtr<cAnimatedAlphaColorScalarController> animated(new cAnimatedAlphaColorScalarController());
  animated->SetColor(0x00336699);
  animated->SetAlphaAnimation(1.0f, 0.0f, 0.0f, 1.0f, 2);
  auto d2 = Description(kFactor);
  d2->AddPassController(0, animated.get());
  cShader* s2 = Build(d2.get());
  context.mfFrameValue = 0.25f;
  Draw(s2, item);
  EXPECT_EQ(Pixel(8, 8), 0xFF336699u);
  context.mfFrameValue = 0.75f;
  Draw(s2, item);
  EXPECT_EQ(Pixel(8, 8), 0x00336699u);

  // Light radiance of the first point light times (1, 1, 0.5).
  FakeLight bulb;
  bulb.type = kLightPoint;
  bulb.colour[0] = 0.5f, bulb.colour[1] = 1.0f, bulb.colour[2] = 1.0f;
  LitItem lamp({&bulb});
  lightKey = lamp.item.mContext;
  cJQRefPtr<cLightRadianceColorScalarController> radiance(new cLightRadianceColorScalarController());
  const float scale[3] = {1.0f, 1.0f, 0.5f};
  radiance->SetLightRadiance(kLightPoint, 0, scale);
  auto d3 = Description(kFactor);
  d3->AddPassController(0, radiance.get());
  uint32 counts[12] = {0, 0, 1};
  Draw(Build(d3.get(), counts), lamp.item);
  EXPECT_EQ(Rgb(8, 8), 0x80FF80u);
}

TEST_F(PixelTest, ReferenceNodeDepthTestAndStencil) {
  cJQRefPtr<cCompositionTreeNode> viewer(new cCompositionTreeNode()), reference(new cCompositionTreeNode()),
      other(new cCompositionTreeNode());
  cRenderableEntry refEntry, otherEntry;
  refEntry.mpNode = reference.get();
  otherEntry.mpNode = other.get();
  cRenderPart onRef, onOther;
  onRef.mpRenderable = &refEntry;
  onOther.mpRenderable = &otherEntry;
  context.mpViewer = viewer.get();

  // "never" for every node but the reference node.
  cJQRefPtr<cForceDepthTestFailController> force(new cForceDepthTestFailController());
  force->SetMode(1);
  cTextureFactorState green(0xFF00FF00);
  auto d = Description(kFactor, false, true);
  d->AddPassRenderState(0, green);
  d->AddPassController(0, force.get());
  cShader* s = Build(d.get());
  Draw(s, onOther);
  Draw(s, onRef);
  EXPECT_EQ(Rgb(8, 8), 0u) << "without a reference node nothing passes";
  // With the reference node and comparison -1, the reference node keeps the pass's own depth
  // test (drawn first after the shader is entered, when the pass's state is applied).
  context.mpReferenceNode = reference.get();
  context.mpCurrentShader = nullptr;
  Draw(s, onRef);
  EXPECT_EQ(Rgb(8, 8), 0x00FF00u);
  Clear();
  Draw(s, onOther);
  EXPECT_EQ(Rgb(8, 8), 0u);

  // Stencil 1 under the reference node (left half), 0 under the other (right half); a pass
  // drawing only where the stencil is 1 then covers the left half alone.
  Clear();
  cJQRefPtr<cReflectionStencilController> stencil(new cReflectionStencilController());
  cTextureFactorState red(0xFFFF0000);
  auto marks = Description(kFactor);
  marks->AddPassRenderState(0, red);
  marks->AddPassController(0, stencil.get());
  cShader* m = Build(marks.get());
  Draw(m, onRef, -1, -1, 0, 1);
  Draw(m, onOther, 0, -1, 1, 1);
  cStencilState on(1, 0);
  cStencilFunctionState equal(2, 1, 0xFFFFFFFF);  // "equal"
  auto test = Description(kFactor);
  test->AddPassRenderState(0, green);
  test->AddPassRenderState(0, on);
  test->AddPassRenderState(0, equal);
  cRenderPart plain;
  Draw(Build(test.get()), plain);
  EXPECT_EQ(Rgb(3, 8), 0x00FF00u);
  EXPECT_EQ(Rgb(12, 8), 0xFF0000u);
}

TEST_F(PixelTest, RenderTargetPassSampledByASecondPass) {
  // The back buffer as the context's current target; a 16 x 16 render-target texture as its
  // compositing target.
  IDirect3DSurface9* backBuffer = nullptr;
  ASSERT_EQ(dev.D3D()->GetRenderTarget(0, &backBuffer), D3D_OK);
  cJQRefPtr<cJQGraphic4RenderTargetSurface> back(new cJQGraphic4RenderTargetSurface());
  back->AttachSurface(dev.Device(), backBuffer);
  backBuffer->Release();
  auto* target = new cJQGraphic4Texture();
  target->AddRef();
  deviceTextures.push_back(target);
  ASSERT_TRUE(target->CreateRenderTargetTexture(dev.Device(), 16, 16, JQGraphic4FormatOf(D3DFMT_A8R8G8B8), 1));
  auto* sampled = new FakeTexture(target);
  sampled->AddRef();
  textures.Add("checker", sampled);
  context.mpColorTarget = target->GetLevelSurface(0, 0);
  context.mnRenderTargetCount = 1;
  context.mpRenderTargets[0] = back.get();

  // Pass 1: into the texture, cleared to blue, a red quad in the middle; undo on.
  cJQRefPtr<cRenderTargetController> into(new cRenderTargetController());
  into->SetTarget(cRenderTargetController::kTargetCompositing, 0);
  into->SetViewportMode(cRenderTargetController::kViewportWhole);
  const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  into->SetClearColor(true, blue);
  into->SetUndo(true);
  cTextureFactorState red(0xFFFF0000);
  auto d1 = Description(kFactor);
  d1->AddPassRenderState(0, red);
  d1->AddPassController(0, into.get());
  cShader* first = Build(d1.get());
  ASSERT_EQ(first->GetPass(0).mRestoreControllers.size(), 1u);
  // Pass 2: samples the texture over the whole back buffer.
  auto d2 = Description(kTexture);
  cShader* second = Build(d2.get());

  cRenderPart item;
  Draw(first, item, -0.5f, -0.5f, 0.5f, 0.5f);
  EXPECT_EQ(Rgb(8, 8), 0u) << "the back buffer is untouched by the first pass";
  // Entering the second shader restores the back buffer and the viewport.
  Draw(second, item);
  EXPECT_EQ(Rgb(1, 1), 0x0000FFu);
  EXPECT_EQ(Rgb(8, 8), 0xFF0000u);
  EXPECT_EQ(Rgb(14, 2), 0x0000FFu);

  // Without the clear, the texture keeps what the first draw left outside the new quad.
  cJQRefPtr<cRenderTargetController> noClear(new cRenderTargetController());
  noClear->SetTarget(cRenderTargetController::kTargetCompositing, 0);
  noClear->SetUndo(true);
  cTextureFactorState green(0xFF00FF00);
  auto d3 = Description(kFactor);
  d3->AddPassRenderState(0, green);
  d3->AddPassController(0, noClear.get());
  cShader* third = Build(d3.get());
  Clear();
  Draw(third, item, -1.0f, 0.5f, -0.5f, 1.0f);  // top-left corner only
  Draw(second, item);
  EXPECT_EQ(Rgb(1, 1), 0x00FF00u);
  EXPECT_EQ(Rgb(8, 8), 0xFF0000u);
  EXPECT_EQ(Rgb(14, 14), 0x0000FFu);
}

TEST_F(PixelTest, NotificationPostedPerDraw) {
  cJQRefPtr<cJQMessageServer> server(new cJQMessageServer());
  cJQRefPtr<cNotifyStringController> notify(new cNotifyStringController(server.get()));
  notify->SetText("reflection");
  auto d = Description(kDiffuse);
  d->AddPassController(0, notify.get());
  cShader* s = Build(d.get());
  cRenderPart item;
  Draw(s, item);
  Draw(s, item);
  EXPECT_EQ(server->GetQueueSize(), 2u);
}

}  // namespace
