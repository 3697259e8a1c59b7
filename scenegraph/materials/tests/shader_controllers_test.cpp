// The fixed-function, colour-scalar, texture-animation, render-target and reference-node
// controllers on a recording draw context: validation per capability set, dynamic flags per
// configuration, key-data equality and the records each hands over for a draw.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "framework/core/JQMessage.h"
#include "framework/core/JQMessageServer.h"
#include "framework/core/JQString.h"
#include "graphics/device/JQGraphic4DX9Driver.h"
#include "scenegraph/materials/ColourScalarControllers.h"
#include "scenegraph/materials/LightingControllers.h"
#include "scenegraph/materials/ReferenceNodeControllers.h"
#include "scenegraph/materials/RenderTargetController.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/materials/TextureAnimationControllers.h"
#include "scenegraph/materials/TransformControllers.h"
#include "scenegraph/materials/tests/ControllerTestSupport.h"
#include "scenegraph/materials/tests/ShaderTestSupport.h"

using namespace nShaderTest;
using namespace nControllerTest;

namespace {

// Fixture for driving controllers directly, without a renderer. A test configures a controller,
// optionally validates it, reads its dynamic flags, calls Apply on the shared context and then
// inspects what arrived in the recorder. The context, the capability set and the trace text come
// from the base fixture.
class ControllersTest : public DeviceContextFixture {
 protected:
  // The base must run first because it prepares the context that is changed here. A fatal failure
  // inside it returns only from the base function, so it has to be tested for before the recorder
  // is installed.
  void SetUp() override {
    DeviceContextFixture::SetUp();
    if (HasFatalFailure()) return;
    context.mpStateApplier = &recorder;
  }
  // Clears the trace first, so the text a test compares afterwards belongs to this call alone. The
  // defaults stand for an empty shader context with hardware processing; the lighting test passes
  // false for hardware to reach the software path.
  bool Validate(cIShaderController* c, const cRenderShaderContext& k = {}, bool hardware = true) {
    trace.clear();
    return c->InitDeviceResourcesAndValidate(Caps(), k, hardware, true);
  }

  // Collects the state records in the order Apply hands them over. Validate does not empty it, so
  // a test calls Clear between steps whose records it wants to index from 0.
  Recorder recorder;
};

TEST_F(ControllersTest, DirectorCreatesEveryControllerByClassId) {
  const uint32 ids[] = {kClsidShaderConstantsController,
                        kClsidFFModelTransformController,
                        kClsidFFScaleModelTransformController,
                        kClsidFFTextureMatrixController,
                        kClsidFFDepthOffsetController,
                        kClsidTextureMatrixAnimationController,
                        kClsidTextureTileAnimationController,
                        kClsidFFLightingController,
                        kClsidFFMaterialController,
                        kClsidNonStandardLightController,
                        kClsidColorScalarController,
                        kClsidAnimatedAlphaColorScalarController,
                        kClsidLightRadianceColorScalarController,
                        kClsidRenderTargetController,
                        kClsidForceDepthTestFailController,
                        kClsidReflectionStencilController,
                        kClsidNotifyStringController};
  for (uint32 id : ids) {
    const sShaderControllerClass* row = FindShaderControllerClass(id);
    // Fatal, because the messages further down read the name through this pointer.
    ASSERT_NE(row, nullptr);
    cJQRefPtr<cIShaderController> c;
    ASSERT_TRUE(SGGetMaterialsCOMDirector()->CreateObject(id, kIIDShaderController, c.AsOutVoid())) << row->name;
    // The family id reaches the class's setters; the identity id is family + 1.
    void* p = nullptr;
    ASSERT_TRUE(c->QueryInterface(row->familyId, &p)) << row->name;
    // The queried pointer is a counted reference, given back here. The cast only serves to reach
    // Release.
    static_cast<cIShaderController*>(p)->Release();
    ASSERT_TRUE(c->QueryInterface(row->familyId + 1, &p)) << row->name;
    const uint32 flags = c->GetDynamicFlags();
    // Each table row holds two flag values, and a freshly created controller with nothing
    // configured must report one of them exactly. A controller whose default flags change needs
    // its row changed with it.
    EXPECT_TRUE(flags == row->flagsLow || flags == row->flagsHigh) << row->name << " flags " << flags;
  }
}

// ---- fixed-function transforms ----

TEST_F(ControllersTest, TextureMatrixUserMatrixAndFlags) {
  cJQRefPtr<cFFTextureMatrixController> plain(new cFFTextureMatrixController());
  plain->SetStage(1);
  EXPECT_EQ(plain->GetDynamicFlags(), 0u);
  // Nothing is asserted on this call: with no configuration and a null first argument it simply
  // has to return.
  plain->RecordStaticState(nullptr, {});

  // Scale 2 about (0.5, 0.5): (0.5, 0.5) stays, (1, 1) goes to (1.5, 1.5).
  cJQRefPtr<cFFTextureMatrixController> scaled(new cFFTextureMatrixController());
  // The first member of a source is a byte offset into the part's attribute block, and -1 selects
  // the constant that follows it. A constant source keeps the flags at 0, as checked below.
  scaled->SetScale({-1, {2.0f}});
  scaled->SetOrigin({-1, {0.5f, 0.5f}});
  // The translation sits in the third column. For one axis the result is 2 * u + (0.5 - 2 * 0.5) =
  // 2u - 0.5, which maps 0.5 to 0.5 and 1 to 1.5.
  const cMatrix3 m = scaled->ComputeUserMatrix(nullptr);
  auto map = [&](float u, float v) {
    return std::pair<float, float>(m(0, 0) * u + m(0, 1) * v + m(0, 2), m(1, 0) * u + m(1, 1) * v + m(1, 2));
  };
  EXPECT_FLOAT_EQ(map(0.5f, 0.5f).first, 0.5f);
  EXPECT_FLOAT_EQ(map(0.5f, 0.5f).second, 0.5f);
  EXPECT_FLOAT_EQ(map(1.0f, 1.0f).first, 1.5f);
  EXPECT_FLOAT_EQ(map(1.0f, 1.0f).second, 1.5f);
  EXPECT_EQ(scaled->GetDynamicFlags(), 0u);
  // Inverted, (1.5, 1.5) goes back to (1, 1).
  scaled->SetInvert(true);
  const cMatrix3 inv = scaled->ComputeUserMatrix(nullptr);
  // The inverse of 2u - 0.5 is 0.5u + 0.25, so 1.5 gives 0.75 + 0.25 = 1.
  EXPECT_FLOAT_EQ(inv(0, 0) * 1.5f + inv(0, 2), 1.0f);

  // An attribute-driven scale is dynamic even without a base; a base makes it dynamic too.
  cJQRefPtr<cFFTextureMatrixController> attributed(new cFFTextureMatrixController());
  // Offset 4 is in bytes, so it selects the second float of the block below, 3.0. The constant 1.0
  // is the fallback for a draw without a block.
  attributed->SetScale({4, {1.0f}});
  EXPECT_EQ(attributed->GetDynamicFlags(), 1u);
  const float block[2] = {0.0f, 3.0f};
  cRenderPart item;
  item.mpAttributeData = reinterpret_cast<const uint8*>(block);
  item.mnAttributeDataSize = sizeof(block);
  EXPECT_EQ(attributed->ComputeUserMatrix(&item)(0, 0), 3.0f);
  EXPECT_EQ(attributed->ComputeUserMatrix(nullptr)(0, 0), 1.0f) << "without a block the constant";
  cJQRefPtr<cFFTextureMatrixController> based(new cFFTextureMatrixController());
  based->SetBase(cFFTextureMatrixController::kBaseCameraToClip);
  EXPECT_EQ(based->GetDynamicFlags(), 1u);
  // Neither controller has been validated at this point. The expectation fails only if the two
  // compare equal while the hash is also nonzero.
  EXPECT_FALSE(plain->IsEqual(based.get()) && plain->GetHash() != 0);
}

TEST_F(ControllersTest, TextureMatrixRecordsPerBase) {
  // Expected coordinate count and projection flag for each base. Without a base two coordinates
  // are enough, bases 1 to 3 produce three, and base 4 produces four with the projection flag set.
  struct Case {
    uint16 base;
    uint8 count, projected;
  } cases[] = {{0, 2, 0}, {1, 3, 0}, {2, 3, 0}, {3, 3, 0}, {4, 4, 1}};
  cTransform g2c;  // at the camera's position: base 3 uses the identity rotation
  cRenderPart item;
  item.mpTransform = &g2c;
  for (const Case& c : cases) {
    cJQRefPtr<cFFTextureMatrixController> t(new cFFTextureMatrixController());
    t->SetStage(2);
    t->SetBase(c.base);
    // Base 0 alone would report flags 0, so the attribute source puts all five cases on the
    // per-draw path. No block is given to the item, which leaves the constant (1, 1) in effect and
    // the scale neutral.
    t->SetScaleVector({7, {1.0f, 1.0f}});  // attribute-driven: computed per draw
    ASSERT_EQ(t->GetDynamicFlags(), 1u);
    recorder.Clear();
    t->Apply(&context, &item);
    ASSERT_EQ(recorder.Kinds(), (std::vector<uint8>{kRenderStateFFTextureTransformType, kRenderStateFFTextureTransform}));
    const auto& type = recorder.At<cFFTextureTransformTypeState>(0);
    EXPECT_EQ(type.index, 2u);
    EXPECT_EQ(type.count, c.count) << "base " << c.base;
    EXPECT_EQ(type.projected, c.projected);
    // With the geometry exactly at the camera there is no direction to normalise. A division by
    // the zero length would show up here as a NaN or an infinity.
    for (float e : recorder.At<cFFTextureTransformState>(1).matrix) EXPECT_TRUE(std::isfinite(e)) << "base " << c.base;
  }
  // Base 3 with the geometry straight ahead along +z: the identity; along +x: z turns onto x.
  cJQRefPtr<cFFTextureMatrixController> orient(new cFFTextureMatrixController());
  orient->SetBase(3);
  orient->GetDynamicFlags();
  g2c.mvTranslation = {5.0f, 0.0f, 0.0f};
  recorder.Clear();
  orient->Apply(&context, &item);
  // The record is laid out in rows of four, so element 2 is the share of z in the resulting x. It
  // is 1 and not 5 because only the direction of the translation counts, not its length.
  EXPECT_NEAR(recorder.At<cFFTextureTransformState>(1).matrix[2], 1.0f, 1e-6f);
}

TEST_F(ControllersTest, ModelAndDepthOffsetFlagsAndKeys) {
  cJQRefPtr<cFFModelTransformController> a(new cFFModelTransformController()), b(new cFFModelTransformController());
  // The two controllers differ in nothing but the mode, so the inequality below shows that the
  // mode is part of the key data.
  b->SetMode(0);
  ASSERT_TRUE(Validate(a.get()));
  ASSERT_TRUE(Validate(b.get()));
  EXPECT_FALSE(a->IsEqual(b.get()));
  EXPECT_EQ(a->GetDynamicFlags(), 1u);
  cJQRefPtr<cFFScaleModelTransformController> s(new cFFScaleModelTransformController());
  EXPECT_EQ(s->GetDynamicFlags(), 1u);
  cJQRefPtr<cFFDepthOffsetController> d(new cFFDepthOffsetController());
  // The value 3 is also what the render-target controller reports once its undo option is set,
  // where 1 alone means applied per draw.
  EXPECT_EQ(d->GetDynamicFlags(), 3u);
  // A controller of another class is never equal, even with equal (empty) key data.
  cJQRefPtr<cReflectionStencilController> r(new cReflectionStencilController());
  ASSERT_TRUE(Validate(r.get()));
  EXPECT_FALSE(a->IsEqual(r.get()));
}

// ---- texture animation ----

TEST_F(ControllersTest, TileAnimationSteps) {
  cJQRefPtr<cTextureTileAnimationController> t(new cTextureTileAnimationController());
  // The default grid is 4 x 4 with one tile per unit of time. The tile is the whole part of the
  // time, wrapped at 16: 4.2 gives tile 4, which is column 0 of row 1, and -1 wraps to tile 15,
  // which is column 3 of row 3.
  struct Case {
    float time;
    uint32 column, row;
  } cases[] = {{1.5f, 1, 0}, {4.2f, 0, 1}, {16.0f, 0, 0}, {15.0f, 3, 3}, {-1.0f, 3, 3}};
  for (const Case& c : cases) {
    // 9 lies outside the 4 x 4 grid, so an output that GetTile leaves unwritten cannot pass for a
    // result.
    uint32 column = 9, row = 9;
    t->GetTile(c.time, &column, &row);
    EXPECT_EQ(column, c.column) << "t = " << c.time;
    EXPECT_EQ(row, c.row) << "t = " << c.time;
  }
  // Counts below 1 are taken as 1; huge and non-finite times give finite transforms.
  t->SetTiles(0, -3);
  // Converting a float beyond the integer range straight to an integer is undefined in C++, so
  // 1e30 and infinity must be dealt with before any tile index is formed from them.
  for (float time : {0.0f, 1e30f, -1e30f, INFINITY}) {
    const cMatrix3 m = t->ComputeTransform(time);
    for (float e : m.m) EXPECT_TRUE(std::isfinite(e)) << time;
  }
  // The grid of 0 x -3 counts as 1 x 1, so its one tile covers the whole texture and the scale
  // stays 1.
  EXPECT_EQ(t->ComputeTransform(5.0f)(0, 0), 1.0f);
  // Grids whose tile count does not fit 32 bits (65536 x 65536 would count
  // 0 tiles) still step through their tiles.
  struct Grid {
    // The counts are picked so that a 32-bit product gives a wrong tile. 65536 x 65537 would
    // shrink to 65536, and time 65536 would wrap to row 0 instead of row 1. The square of
    // 0x7FFFFFFF would shrink to 1 and hold column 0 instead of 3. In the first grid, 70000 -
    // 65536 leaves column 4464 of row 1.
    sint32 across, down;
    float time;
    uint32 column, row;
  } grids[] = {{65536, 65536, 70000.0f, 4464, 1},
               {65536, 65537, 65536.0f, 0, 1},
               {0x7FFFFFFF, 0x7FFFFFFF, 3.0f, 3, 0}};
  for (const Grid& g : grids) {
    t->SetTiles(g.across, g.down);
    uint32 column = 9, row = 9;
    t->GetTile(g.time, &column, &row);
    EXPECT_EQ(column, g.column) << g.across << " x " << g.down;
    EXPECT_EQ(row, g.row) << g.across << " x " << g.down;
  }

  // Delivery to the fixed-function stage: count 2, then the matrix; to pixel registers.
  t->SetTiles(4, 2);
  t->SetTarget(kAnimTargetFixedFunction, 3);
  context.mfFrameValue = 5.0f;  // frame 5: column 1, row 1
  // A null part is enough here, since the tile depends only on the frame value of the context.
  t->Apply(&context, nullptr);
  ASSERT_EQ(recorder.Kinds(), (std::vector<uint8>{kRenderStateFFTextureTransformType, kRenderStateFFTextureTransform}));
  EXPECT_EQ(recorder.At<cFFTextureTransformTypeState>(0).count, 2);
  const float* mx = recorder.At<cFFTextureTransformState>(1).matrix;
  // A 4 x 2 grid scales by 1/4 and 1/2, and column 1, row 1 shifts by the same amounts. The shift
  // stands in the third element of each row, not the fourth, as it does in the 3 x 3 matrix.
  EXPECT_EQ((std::vector<float>(mx, mx + 12)), (std::vector<float>{0.25f, 0, 0.25f, 0, 0, 0.5f, 0.5f, 0, 0, 0, 1, 0}));
  t->SetTarget(kAnimTargetPixelConstants, 6);
  t->Apply(&context, nullptr);
  // Pixel constants go to the device state object and not through the recorder. Two registers of
  // four floats starting at 6 hold the first two rows of the same matrix; the third row is not
  // compared.
  const float* regs = dev.state->EditPixelShaderConstantsF(6, 2);
  EXPECT_EQ((std::vector<float>(regs, regs + 8)), (std::vector<float>{0.25f, 0, 0.25f, 0, 0, 0.5f, 0.5f, 0}));
}

TEST_F(ControllersTest, MatrixAnimation) {
  cJQRefPtr<cTextureMatrixAnimationController> a(new cTextureMatrixAnimationController());
  // With no animation set the result must be the identity, compared element by element, at a time
  // other than 0.
  const cMatrix3 id = a->ComputeTransform(3.0f);
  const cMatrix3 identity;
  EXPECT_EQ(std::vector<float>(id.m, id.m + 9), std::vector<float>(identity.m, identity.m + 9));
  const float zero[2] = {0, 0}, one[2] = {1, 0};
  // Frequency 0.5, phase 0, from 0 to 1 along u, with waveform 0, the sawtooth. At time 0.5 the
  // wave stands at 0.5 * 0.5 = 0.25, which is also the shift.
  a->SetTranslationAnimation(0.5f, 0.0f, zero, one, 0);
  EXPECT_FLOAT_EQ(a->ComputeTransform(0.5f)(0, 2), 0.25f);
  // A quarter turn about the origin (0.5, 0.5) after the translation: (0.5, 0.5) moves only by it.
  cJQRefPtr<cTextureMatrixAnimationController> r(new cTextureMatrixAnimationController());
  r->SetRotationAnimation(1.0f, 0.0f, 0.0f, 1.0f, 0);  // sawtooth: angle = t turns
  const cMatrix3 q = r->ComputeTransform(0.25f);
  // Compared with a tolerance, because the cosine of a quarter turn computed in floats is not
  // exactly 0. The first check uses the origin itself, which has to stay where it is.
  EXPECT_NEAR(q(0, 0) * 0.5f + q(0, 1) * 0.5f + q(0, 2), 0.5f, 1e-6f);
  EXPECT_NEAR(q(0, 0) * 1.0f + q(0, 1) * 0.5f + q(0, 2), 0.5f, 1e-6f);  // (1, 0.5) -> (0.5, 1)
  EXPECT_NEAR(q(1, 0) * 1.0f + q(1, 1) * 0.5f + q(1, 2), 1.0f, 1e-6f);
  // Scaling stores reciprocals: a scale of 2 at wave 0 halves coordinates about the origin.
  cJQRefPtr<cTextureMatrixAnimationController> s(new cTextureMatrixAnimationController());
  const float two[2] = {2, 2};
  // Both ends of the range are 2, so the scale does not depend on the wave. The reciprocal 0.5
  // about the origin 0.5 gives a shift of 0.5 - 0.5 * 0.5 = 0.25.
  s->SetScaleAnimation(1.0f, 0.0f, two, two, 0);
  const cMatrix3 h = s->ComputeTransform(0.0f);
  EXPECT_FLOAT_EQ(h(0, 0), 0.5f);
  EXPECT_FLOAT_EQ(h(0, 2), 0.25f);
  // Validation applies the transform at 10 s to the state object.
  s->ApplyForValidation(dev.state, {});
}

// ---- lighting ----

TEST_F(ControllersTest, LightingRecordsPerLight) {
  FakeLight d1, d2, spot;
  d1.direction[2] = 1.0f;
  d2.colour[0] = 0.5f;
  d2.specular = 0.5f;
  spot.type = kLightSpot;
  spot.cone = 0.5f;
  spot.penumbra = 0.25f;
  spot.range = 7.0f;
  spot.falloff = 0.1f;
  spot.position[1] = 3.0f;
  const float ambient[3] = {0.1f, 0.2f, 0.3f};
  // The spot light is given first, yet the records below run directional, directional, spot.
  // Device light numbers therefore follow the grouping by type and not the order given here.
  LitItem lit({&spot, &d1, &d2}, ambient);
  cJQRefPtr<cFFLightingController> c(new cFFLightingController());
  c->Apply(&context, &lit.item);
  ASSERT_EQ(recorder.Kinds(), (std::vector<uint8>{kRenderStateFFAmbientLight, kRenderStateFFLight,
                                                  kRenderStateFFLight, kRenderStateFFLight}));
  const auto& a = recorder.At<cFFAmbientLightState>(0);
  EXPECT_EQ(a.enabledLights, 3u);
  EXPECT_EQ(a.blue, 0.3f);
  const auto& l0 = recorder.At<cFFLightState>(1);
  EXPECT_EQ(l0.light, 0u);
  EXPECT_EQ(l0.type, 0u);
  // The record holds the negated direction of the light: 1 along z becomes -1.
  EXPECT_EQ(l0.direction[2], -1.0f);
  EXPECT_EQ(l0.range, 1.0f);
  const auto& l1 = recorder.At<cFFLightState>(2);
  EXPECT_EQ(l1.light, 1u);
  // The specular colour is the light's colour times its specular factor: 0.5 * 0.5 = 0.25.
  EXPECT_EQ(l1.specular[0], 0.25f);
  const auto& l2 = recorder.At<cFFLightState>(3);
  EXPECT_EQ(l2.light, 2u);
  EXPECT_EQ(l2.type, 2u);
  EXPECT_EQ(l2.position[1], 3.0f);
  EXPECT_EQ(l2.attenuation[0], 1.0f);
  // The falloff goes to the last of the three attenuation terms, which fixed-function lighting
  // multiplies by the squared distance. The constant term stays 1, which keeps the divisor from
  // reaching 0 close to the light.
  EXPECT_EQ(l2.attenuation[2], 0.1f);
  EXPECT_EQ(l2.range, 7.0f);
  EXPECT_EQ(l2.theta, 0.5f);
  // The outer angle is the cone plus the penumbra, 0.5 + 0.25, while the inner angle above is the
  // cone alone.
  EXPECT_EQ(l2.phi, 0.75f);

  // Without lights: the ambient record alone with count 0 and black.
  recorder.Clear();
  cRenderPart bare;
  // The ambient record also carries the number of enabled lights. It is therefore sent for an
  // unlit part too, so that the count of an earlier draw does not stay in force.
  c->Apply(&context, &bare);
  ASSERT_EQ(recorder.Kinds(), (std::vector<uint8>{kRenderStateFFAmbientLight}));
  EXPECT_EQ(recorder.At<cFFAmbientLightState>(0).enabledLights, 0u);

  // Validation: software processing passes on any device; hardware needs the light count.
  EXPECT_TRUE(Validate(c.get(), lit.item.mContext, false));
  const uint32 maxLights = Caps()->GetIntProperty(25);
  // The expected result is worked out from the capabilities, so the test holds for whichever set
  // the fixture supplies: hardware needs boolean property 0 and room for the item's three lights.
  EXPECT_EQ(Validate(c.get(), lit.item.mContext, true), Caps()->GetBoolProperty(0) && maxLights >= 3) << trace;
  // The guard makes the light count the check that fails, so the exact message can be compared. A
  // device that takes 15 lights or more skips this step.
  if (Caps()->GetBoolProperty(0) && maxLights < 15) {
    cRenderShaderContext many;
    const uint32 counts[12] = {0, 15};
    SetLightCounts(many, counts);
    EXPECT_FALSE(Validate(c.get(), many, true));
    EXPECT_EQ(trace, "...failed -- hw ff max lights enabled CAP insufficient\n");
  }
}

TEST_F(ControllersTest, LightingPassesOverListEntriesWithoutALight) {
  // The display list leaves an entry of a part's light list empty for a light that has no
  // values to give the shaders: the device gets the lights there are, numbered without gaps,
  // and the ambient record counts those.
  FakeLight d1, d2, point;
  d1.colour[0] = 0.25f;
  d2.colour[0] = 0.5f;
  point.type = kLightPoint;
  point.range = 3.0f;
  LitItem lit({&d1, &d2, &point});
  // Only the list entry is emptied; nothing else on the item is adjusted. The controller must skip
  // the null pointer itself and cannot use the list position as the device light number.
  lit.lights[0] = nullptr;
  cJQRefPtr<cFFLightingController> c(new cFFLightingController());
  c->Apply(&context, &lit.item);
  ASSERT_EQ(recorder.Kinds(), (std::vector<uint8>{kRenderStateFFAmbientLight, kRenderStateFFLight,
                                                  kRenderStateFFLight}));
  EXPECT_EQ(recorder.At<cFFAmbientLightState>(0).enabledLights, 2u);
  const auto& l0 = recorder.At<cFFLightState>(1);
  EXPECT_EQ(l0.light, 0u);
  EXPECT_EQ(l0.type, 0u);
  // 0.5 identifies the second directional light, which has moved up to number 0. The dropped one
  // would have shown 0.25.
  EXPECT_EQ(l0.diffuse[0], 0.5f);
  const auto& l1 = recorder.At<cFFLightState>(2);
  EXPECT_EQ(l1.light, 1u);
  EXPECT_EQ(l1.type, 1u);
  EXPECT_EQ(l1.range, 3.0f);
}

TEST_F(ControllersTest, MaterialSourcesAndShapeColour) {
  cJQRefPtr<cFFMaterialController> constant(new cFFMaterialController());
  constant->SetDiffuse({-1, {0.5f, 0.25f, 1.0f}}, {-1, 0.5f});
  constant->SetPower({-1, 8.0f});
  EXPECT_EQ(constant->GetDynamicFlags(), 0u) << "all constants: recorded once";

  cJQRefPtr<cFFMaterialController> attributed(new cFFMaterialController());
  // Colour and alpha have separate sources. The colour takes three floats from byte 0 of the block
  // and the alpha stays constant, while the specular alpha below reads byte 12, the fourth float.
  attributed->SetEmissive({0, {0, 0, 0}}, {-1, 1.0f});
  attributed->SetSpecularAlpha({12, 0.0f});
  attributed->SetShapeColorIndex(0);
  EXPECT_EQ(attributed->GetDynamicFlags(), 1u);
  const float block[4] = {0.2f, 0.4f, 0.6f, 0.8f};
  cJQRefPtr<ShapeColorNode> node(new ShapeColorNode());
  const float argb[4] = {0.5f, 1.0f, 0.5f, 0.25f};
  std::memcpy(node->argb, argb, 16);
  LitItem lit;
  lit.renderable.mpNode = node.get();
  lit.item.mpAttributeData = reinterpret_cast<const uint8*>(block);
  lit.item.mnAttributeDataSize = sizeof(block);
  attributed->Apply(&context, &lit.item);
  ASSERT_EQ(recorder.Kinds(), (std::vector<uint8>{kRenderStateFFMaterial}));
  const auto& m = recorder.At<cFFMaterialState>(0);
  // Material records put alpha first, so the constant 1 leads the three block values, and specular
  // element 0 is the alpha 0.8. In the light records element 0 is red.
  EXPECT_EQ((std::vector<float>(m.emissive, m.emissive + 4)), (std::vector<float>{1.0f, 0.2f, 0.4f, 0.6f}));
  EXPECT_EQ(m.specular[0], 0.8f);
  EXPECT_EQ((std::vector<float>(m.diffuse, m.diffuse + 4)), (std::vector<float>{0.5f, 1.0f, 0.5f, 0.25f}))
      << "white diffuse times the shape colour";
  // The shape colour multiplies ambient as well as diffuse, while the emissive value above is left
  // untouched by it.
  EXPECT_EQ((std::vector<float>(m.ambient, m.ambient + 4)), (std::vector<float>{0.5f, 1.0f, 0.5f, 0.25f}));

  // Without a block the constants; without the node's attribute white.
  recorder.Clear();
  node->has = false;
  lit.item.mpAttributeData = nullptr;
  // The same controller is applied again with both sources gone. Emissive falls back to its
  // constant black with alpha 1, and the missing shape colour counts as a factor of 1.
  attributed->Apply(&context, &lit.item);
  const auto& k = recorder.At<cFFMaterialState>(0);
  EXPECT_EQ((std::vector<float>(k.emissive, k.emissive + 4)), (std::vector<float>{1.0f, 0, 0, 0}));
  EXPECT_EQ(k.diffuse[1], 1.0f);

  // A separate object with the same settings as the first one. Equality must come from the
  // configured values and not from the object's address.
  cJQRefPtr<cFFMaterialController> same(new cFFMaterialController());
  same->SetDiffuse({-1, {0.5f, 0.25f, 1.0f}}, {-1, 0.5f});
  same->SetPower({-1, 8.0f});
  ASSERT_TRUE(Validate(constant.get()));
  ASSERT_TRUE(Validate(same.get()));
  EXPECT_TRUE(constant->IsEqual(same.get()));
  EXPECT_FALSE(constant->IsEqual(attributed.get()));
}

TEST_F(ControllersTest, NonStandardLightValidationAndRecords) {
  FakeLight fog, state;
  fog.type = kLightLinearFog;
  fog.fogStart = 2.0f;
  fog.fogEnd = 6.0f;
  fog.colour[1] = 0.0f;
  state.type = kLightDrawState;
  state.bytes[0] = 0;
  state.bytes[1] = 0;
  LitItem lit({&state, &fog});
  // The index counts lights of the given type and not positions in the whole list. The item has
  // one fog and one draw-state light, so index 0 passes for both and any higher index is out of
  // range. A type this controller cannot handle fails whatever the index.
  struct Case {
    uint32 type, index;
    bool pass;
    const char* message;
  } cases[] = {
      {kLightEnvironmentCube, 0, false, "...failed -- not implemented yet\n"},
      {kLightLinearFog, 0, true, ""},
      {kLightLinearFog, 1, false, "...failed -- out of range light index\n"},
      {kLightDrawState, 0, true, ""},
      {kLightDrawState, 2, false, "...failed -- out of range light index\n"},
      {kLightPoint, 0, false, "...failed -- unsupported light type\n"},
      {9, 0, false, "...failed -- unsupported light type\n"},
  };
  for (const Case& c : cases) {
    cJQRefPtr<cNonStandardLightController> n(new cNonStandardLightController());
    n->SetLight(c.type, c.index);
    EXPECT_EQ(Validate(n.get(), lit.item.mContext), c.pass) << c.type << "/" << c.index;
    EXPECT_EQ(trace, c.message);
  }
  cJQRefPtr<cNonStandardLightController> f(new cNonStandardLightController());
  f->SetLight(kLightLinearFog, 0);
  f->Apply(&context, &lit.item);
  ASSERT_EQ(recorder.Kinds(), (std::vector<uint8>{kRenderStateFog}));
  const auto& r = recorder.At<cFogState>(0);
  EXPECT_EQ(r.enable, 1);
  EXPECT_EQ(r.mode, 3);
  EXPECT_EQ(r.start, 2.0f);
  EXPECT_EQ(r.end, 6.0f);
  // The fog light's green was set to 0 while its red was left alone, so these two lines show that
  // the colour is taken from the light channel by channel.
  EXPECT_EQ(r.green, 0.0f);
  EXPECT_EQ(r.red, 1.0f);
  recorder.Clear();
  cJQRefPtr<cNonStandardLightController> s(new cNonStandardLightController());
  s->SetLight(kLightDrawState, 0);
  s->Apply(&context, &lit.item);
  // One draw-state light yields two records, cull mode first and then fill mode.
  EXPECT_EQ(recorder.Kinds(), (std::vector<uint8>{kRenderStateCullMode, kRenderStateFillMode}));
  EXPECT_EQ(recorder.At<cCullModeState>(0).mode, 0);
  // No light of the type on the item: nothing.
  recorder.Clear();
  cRenderPart bare;
  s->Apply(&context, &bare);
  EXPECT_TRUE(recorder.records.empty());
  // Equal type and index are equal.
  cJQRefPtr<cNonStandardLightController> s2(new cNonStandardLightController());
  s2->SetLight(kLightDrawState, 0);
  ASSERT_TRUE(Validate(s.get(), lit.item.mContext));
  ASSERT_TRUE(Validate(s2.get(), lit.item.mContext));
  EXPECT_TRUE(s->IsEqual(s2.get()));
}

// ---- colour scalars ----

TEST_F(ControllersTest, ColourScalars) {
  EXPECT_EQ(nShaderControllers::ColorChannelToByte(1.0f), 255u);
  EXPECT_EQ(nShaderControllers::ColorChannelToByte(-0.2f), 0u);
  // 0.5 * 255 = 127.5 has to become 128, so the conversion rounds instead of cutting off. Values
  // below 0 are clamped, as the line above shows.
  EXPECT_EQ(nShaderControllers::ColorChannelToByte(0.5f), 128u);

  cJQRefPtr<cColorScalarController> constant(new cColorScalarController());
  constant->SetColorSource({-1, {0.5f, 0.25f, 1.0f}}, {-1, 1.0f});
  EXPECT_EQ(constant->GetDynamicFlags(), 0u);
  // Alpha is the top byte, followed by red, green and blue. Green is 0.25 * 255 = 63.75, which
  // rounds to 64 or 0x40.
  EXPECT_EQ(constant->ComputeFactor(nullptr), 0xFF8040FFu);

  // Shape colour and a texture light multiply the colour.
  FakeLight texture;
  texture.type = kLightEnvironmentCube;
  const float values[4] = {0.5f, 1.0f, 0.5f, 1.0f};  // alpha first
  std::memcpy(texture.texture[2], values, 16);
  LitItem lit({&texture});
  cJQRefPtr<ShapeColorNode> node(new ShapeColorNode());
  const float argb[4] = {1.0f, 0.5f, 1.0f, 1.0f};
  std::memcpy(node->argb, argb, 16);
  lit.renderable.mpNode = node.get();
  cJQRefPtr<cColorScalarController> lit2(new cColorScalarController());
  lit2->SetColorSource({-1, {1.0f, 1.0f, 1.0f}}, {-1, 1.0f});
  lit2->SetShapeColorIndex(0);
  // The first argument picks the texture slot whose values were filled in above, and the second
  // the light among the item's texture lights.
  lit2->SetTextureLightColor(2, 0);
  EXPECT_EQ(lit2->GetDynamicFlags(), 1u);
  lit2->Apply(&context, &lit.item);
  ASSERT_EQ(recorder.Kinds(), (std::vector<uint8>{kRenderStateTextureFactor}));
  // The factors multiply channel by channel: alpha 0.5 * 1, red 1 * 0.5, green 0.5 * 1 and blue 1
  // * 1. Each channel but blue gets its 0x80 from just one of the two sources, so losing either
  // source would show.
  EXPECT_EQ(recorder.At<cTextureFactorState>(0).color, 0x808080FFu);
  // A texture light index past the item's texture lights leaves that factor out.
  recorder.Clear();
  lit2->SetTextureLightColor(2, 1);
  lit2->Apply(&context, &lit.item);
  EXPECT_EQ(recorder.At<cTextureFactorState>(0).color, 0xFF80FFFFu);

  // Animated alpha: sine, frequency 1, phase 0, alpha 0 to 1.
  cJQRefPtr<cAnimatedAlphaColorScalarController> animated(new cAnimatedAlphaColorScalarController());
  // The alpha byte of the colour is 0 on purpose: the 0xFF expected at a quarter period can then
  // only come from the animation. The sine is mapped from -1..1 to the alpha range, so three
  // quarters of a period gives 0.
  animated->SetColor(0x00123456);
  animated->SetAlphaAnimation(1.0f, 0.0f, 0.0f, 1.0f, 2);
  EXPECT_EQ(animated->ComputeFactor(0.25f), 0xFF123456u);
  EXPECT_EQ(animated->ComputeFactor(0.75f), 0x00123456u);
  EXPECT_EQ(animated->GetDynamicFlags(), 1u);

  // Light radiance: the second point light times the scale; none: the factor is left alone.
  cJQRefPtr<cLightRadianceColorScalarController> radiance(new cLightRadianceColorScalarController());
  EXPECT_EQ(radiance->GetDynamicFlags(), 0u);
  const float scale[3] = {0.5f, 1.0f, 0.0f};
  radiance->SetLightRadiance(kLightPoint, 1, scale);
  EXPECT_EQ(radiance->GetDynamicFlags(), 1u);
  FakeLight p0, p1;
  p0.type = p1.type = kLightPoint;
  p1.colour[1] = 0.25f;
  LitItem points({&p0, &p1});
  recorder.Clear();
  radiance->Apply(&context, &points.item);
  ASSERT_EQ(recorder.Kinds(), (std::vector<uint8>{kRenderStateTextureFactor}));
  // The light's colour (1, 0.25, 1) times the scale (0.5, 1, 0) gives 0.5, 0.25 and 0, that is 80,
  // 40 and 00. The alpha byte is 0.
  EXPECT_EQ(recorder.At<cTextureFactorState>(0).color, 0x00804000u);
  recorder.Clear();
  // This item carries only a texture light, so there is no second point light to read.
  radiance->Apply(&context, &lit.item);
  EXPECT_TRUE(recorder.records.empty());
}

// ---- render targets ----

TEST_F(ControllersTest, RenderTargetValidation) {
  const sint32 n = static_cast<sint32>(Caps()->GetIntProperty(1));
  // Kind 0 is the compositing target with its single surface, and kind 1 selects among the current
  // targets, where -1 passes and n - 1 is the last valid index. Kind 2 is a texture, and it fails
  // here because no handle was set.
  struct Case {
    uint32 kind;
    sint32 index;
    bool pass;
    const char* message;
  } cases[] = {
      {0, 0, true, ""},
      {0, 1, false, "...failed -- compositing target only has one render target surface\n"},
      {1, -1, true, ""},
      {1, n - 1, true, ""},
      {1, n, false, "...failed -- out of range surface index\n"},
      {2, 0, false, "...failed -- render target texture handle is invalid\n"},
  };
  for (const Case& c : cases) {
    cJQRefPtr<cRenderTargetController> r(new cRenderTargetController());
    r->SetTarget(c.kind, c.index);
    EXPECT_EQ(Validate(r.get()), c.pass) << c.kind << "/" << c.index;
    EXPECT_EQ(trace, c.message);
  }
  // A handle of a texture that is not a render-target set.
  FakeTextureManager textures;
  SGProvideTextureManager(&textures);
  // Accessors keep what they looked up, so the caches must be reset after each change of the
  // manager, both here and when it is taken away again below.
  SGResetAccessorCaches();
  auto* plain = new FakeTexture(nullptr);
  plain->AddRef();
  textures.Add("plain", plain);
  {
    // The inner scope releases the controller while the texture and its manager still exist.
    cJQRefPtr<cRenderTargetController> r(new cRenderTargetController());
    r->SetTargetTexture(textures.GetTextureHandle("plain"), 0);
    // Not a fatal assertion, so the clean-up below runs even if this fails. Otherwise the global
    // manager pointer would be left pointing at a local object that is gone.
    EXPECT_FALSE(Validate(r.get()));
    EXPECT_EQ(trace, "...failed -- texture handle does not identify a render target texture\n");
  }
  plain->Release();
  SGProvideTextureManager(nullptr);
  SGResetAccessorCaches();
}

TEST_F(ControllersTest, RenderTargetRecordsAndRestore) {
  // Made-up addresses that serve only as identities to compare. Nothing may call through them.
  cIJQGraphic4Surface* surfaces[3] = {reinterpret_cast<cIJQGraphic4Surface*>(0x10),
                                      reinterpret_cast<cIJQGraphic4Surface*>(0x20),
                                      reinterpret_cast<cIJQGraphic4Surface*>(0x30)};
  context.mpColorTarget = surfaces[2];
  context.mpDepthTarget = surfaces[1];
  context.mnRenderTargetCount = 1;
  context.mpRenderTargets[0] = surfaces[0];
  const float vp[4] = {0.25f, 0.5f, 0.5f, 0.25f};
  std::memcpy(context.mViewport, vp, sizeof(vp));
  cViewContext parent;
  parent.mViewport[0] = 0.125f;
  context.mpParent = &parent;

  cJQRefPtr<cRenderTargetController> r(new cRenderTargetController());
  r->SetTarget(0, 0);
  r->SetViewportMode(cRenderTargetController::kViewportContext);
  ASSERT_TRUE(Validate(r.get()));
  EXPECT_EQ(r->GetDynamicFlags(), 1u);
  r->Apply(&context, nullptr);
  ASSERT_EQ(recorder.Kinds(), (std::vector<uint8>{kRenderStateRenderTargets, kRenderStateViewport}));
  EXPECT_EQ(recorder.At<cRenderTargetsState>(0).targets[0], surfaces[2]);
  EXPECT_EQ(recorder.At<cRenderTargetsState>(0).depthStencil, surfaces[1]);
  const auto& v = recorder.At<cViewportState>(1);
  // The context stores left, top, width and height, while the record holds edges: right is 0.25 +
  // 0.5 and bottom is 0.5 + 0.25.
  EXPECT_EQ((std::vector<float>{v.left, v.top, v.right, v.bottom}), (std::vector<float>{0.25f, 0.5f, 0.75f, 0.75f}));

  // Current targets, parent viewport; undo restores targets and viewport.
  recorder.Clear();
  r->SetTarget(1, -1);
  r->SetViewportMode(cRenderTargetController::kViewportParent);
  r->SetUndo(true);
  ASSERT_TRUE(Validate(r.get()));
  // Setting undo adds 2 to the flags, on top of the 1 for applying per draw.
  EXPECT_EQ(r->GetDynamicFlags(), 3u);
  r->Apply(&context, nullptr);
  EXPECT_EQ(recorder.At<cRenderTargetsState>(0).targets[0], surfaces[0]);
  EXPECT_EQ(recorder.At<cViewportState>(1).left, 0.125f);
  recorder.Clear();
  r->Restore(&context);
  ASSERT_EQ(recorder.Kinds(), (std::vector<uint8>{kRenderStateRenderTargets, kRenderStateViewport}));
  EXPECT_EQ(recorder.At<cRenderTargetsState>(0).targets[0], surfaces[0]);
  // Restore puts back the context's own viewport, whose right edge is 0.75, and not the parent's
  // that Apply had just set.
  EXPECT_EQ(recorder.At<cViewportState>(1).right, 0.75f);
  // An index past the context's targets sets none; mode 2 the whole target.
  recorder.Clear();
  r->SetTarget(1, 3);
  r->SetViewportMode(cRenderTargetController::kViewportWhole);
  // Applied without validating again: the context holds one target, so index 3 finds none at draw
  // time. The target record is left out, but the viewport is still sent.
  r->Apply(&context, nullptr);
  ASSERT_EQ(recorder.Kinds(), (std::vector<uint8>{kRenderStateViewport}));
  EXPECT_EQ(recorder.At<cViewportState>(0).right, 1.0f);
}

// ---- reference node ----

TEST_F(ControllersTest, ForceDepthTestFail) {
  cJQRefPtr<cCompositionTreeNode> viewer(new cCompositionTreeNode()), reference(new cCompositionTreeNode()),
      other(new cCompositionTreeNode());
  cRenderableEntry refEntry, otherEntry;
  refEntry.mpNode = reference.get();
  otherEntry.mpNode = other.get();
  cRenderPart onRef, onOther;
  onRef.mpRenderable = &refEntry;
  onOther.mpRenderable = &otherEntry;
  // The controller needs a viewer as well as a node on the part. The end of the test takes each of
  // them away in turn.
  context.mpViewer = viewer.get();

  cJQRefPtr<cForceDepthTestFailController> c(new cForceDepthTestFailController());
  EXPECT_EQ(c->GetDynamicFlags(), 1u);
  c->Apply(&context, &onOther);
  EXPECT_TRUE(recorder.records.empty()) << "mode 0 does nothing";
  c->SetMode(1);
  EXPECT_TRUE(Validate(c.get()));
  // Without a reference node every node gets "never".
  c->Apply(&context, &onRef);
  c->Apply(&context, &onOther);
  ASSERT_EQ(recorder.Kinds(), (std::vector<uint8>{kRenderStateDepthTestFunction, kRenderStateDepthTestFunction}));
  EXPECT_EQ(recorder.At<cDepthTestFunction>(0).function, 0);
  // With comparison -1 the reference node's depth test is left as the pass sets it.
  recorder.Clear();
  context.mpReferenceNode = reference.get();
  // Still on the default comparison of -1, since no depth function has been set yet.
  c->Apply(&context, &onRef);
  EXPECT_TRUE(recorder.records.empty());
  c->SetReferenceNodeDepthFunction(3);
  EXPECT_TRUE(Validate(c.get()));
  c->Apply(&context, &onRef);
  c->Apply(&context, &onOther);
  ASSERT_EQ(recorder.records.size(), 2u);
  // With a comparison set, the reference node gets exactly that function, while every other node
  // keeps 0, which fails the depth test.
  EXPECT_EQ(recorder.At<cDepthTestFunction>(0).function, 3);
  EXPECT_EQ(recorder.At<cDepthTestFunction>(1).function, 0);
  // No viewer or no node: nothing.
  recorder.Clear();
  cRenderPart nodeless;
  c->Apply(&context, &nodeless);
  context.mpViewer = nullptr;
  c->Apply(&context, &onOther);
  EXPECT_TRUE(recorder.records.empty());
  // Key data: mode and comparison.
  cJQRefPtr<cForceDepthTestFailController> d(new cForceDepthTestFailController());
  // The settings repeat the ones the first controller ended up with, mode 1 and comparison 3,
  // because it was last validated in that state.
  d->SetMode(1);
  d->SetReferenceNodeDepthFunction(3);
  ASSERT_TRUE(Validate(d.get()));
  EXPECT_TRUE(c->IsEqual(d.get()));
}

TEST_F(ControllersTest, ReflectionStencil) {
  cJQRefPtr<cCompositionTreeNode> viewer(new cCompositionTreeNode()), reference(new cCompositionTreeNode()),
      other(new cCompositionTreeNode());
  cRenderableEntry refEntry, otherEntry;
  refEntry.mpNode = reference.get();
  otherEntry.mpNode = other.get();
  cRenderPart onRef, onOther;
  onRef.mpRenderable = &refEntry;
  onOther.mpRenderable = &otherEntry;
  context.mpViewer = viewer.get();
  context.mpReferenceNode = reference.get();
  cJQRefPtr<cReflectionStencilController> c(new cReflectionStencilController());
  EXPECT_TRUE(Validate(c.get()));
  c->Apply(&context, &onRef);
  c->Apply(&context, &onOther);
  // Each part gets the full group of three records, the reference node and other nodes alike.
  // Index 1 is thus the function record of the first part and index 4 that of the second.
  ASSERT_EQ(recorder.Kinds(), (std::vector<uint8>{kRenderStateStencil, kRenderStateStencilFunction,
                                                  kRenderStateStencilOperation, kRenderStateStencil,
                                                  kRenderStateStencilFunction, kRenderStateStencilOperation}));
  EXPECT_EQ(recorder.At<cStencilFunctionState>(1).reference, 1u);
  EXPECT_EQ(recorder.At<cStencilFunctionState>(1).function, 7);
  // The only difference checked between the two groups is the reference value: 1 for the reference
  // node and 0 for any other, which lets the stencil buffer tell them apart.
  EXPECT_EQ(recorder.At<cStencilFunctionState>(4).reference, 0u);
  EXPECT_EQ(recorder.At<cStencilOperationState>(2).pass, 2);
  cJQRefPtr<cReflectionStencilController> d(new cReflectionStencilController());
  ASSERT_TRUE(Validate(d.get()));
  EXPECT_TRUE(c->IsEqual(d.get())) << "no key data: all equal";
}

// Keeps the type and text of each message delivered to it. It lives on the stack, so the reference
// counting is a dummy that never deletes, and it has to be removed from the server before it goes
// out of scope.
class Listener : public cIJQMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool DoMessage(cIJQMessage* m) override {
    // The type is stored before the text is looked for, so a message without a string still leaves
    // an entry here.
    types.push_back(m->GetType());
    void* p = nullptr;
    if (m->QueryObject1(kIIDJQString, &p) && p) {
      texts.emplace_back(static_cast<cIJQString*>(p)->ToChar());
      // The query hands out a counted reference. The characters have already been copied into the
      // vector, so the string can be released.
      static_cast<cIJQString*>(p)->Release();
    }
    return true;
  }
  std::vector<uint32> types;
  std::vector<std::string> texts;
};

TEST_F(ControllersTest, NotifyStringPostsOneMessagePerDraw) {
  cJQRefPtr<cJQMessageServer> server(new cJQMessageServer());
  Listener listener;
  server->AddListener(&listener, kNotifyStringMessageType);
  cJQRefPtr<cNotifyStringController> silent(new cNotifyStringController(server.get()));
  EXPECT_EQ(silent->GetDynamicFlags(), 0u);
  // With no text set, Apply must leave the queue empty, in line with the flags of 0.
  silent->Apply(&context, nullptr);
  EXPECT_EQ(server->GetQueueSize(), 0u);

  cJQRefPtr<cNotifyStringController> c(new cNotifyStringController(server.get()));
  c->SetText("Mirror");
  EXPECT_EQ(c->GetDynamicFlags(), 1u);
  c->Apply(&context, nullptr);
  c->Apply(&context, nullptr);
  // Apply only queues the messages, and two equal ones in a row are not merged. The listener sees
  // nothing until the queue is processed below.
  EXPECT_EQ(server->GetQueueSize(), 2u);
  server->ProcessQueued(1);
  EXPECT_EQ(listener.types, (std::vector<uint32>{kNotifyStringMessageType, kNotifyStringMessageType}));
  EXPECT_EQ(listener.texts, (std::vector<std::string>{"Mirror", "Mirror"}));
  // The listener is declared after the server and is therefore destroyed before it. Without this
  // call the server would keep a dangling pointer.
  server->RemoveListener(&listener, kNotifyStringMessageType);

  // Texts differing in case are different; two without text are equal.
  cJQRefPtr<cNotifyStringController> upper(new cNotifyStringController(server.get()));
  upper->SetText("MIRROR");
  cJQRefPtr<cNotifyStringController> silent2(new cNotifyStringController(server.get()));
  // The casts give the list one element type, so the same loop can validate all four before their
  // keys are compared.
  for (cIShaderController* x : {static_cast<cIShaderController*>(c.get()), static_cast<cIShaderController*>(upper.get()),
                                static_cast<cIShaderController*>(silent.get()),
                                static_cast<cIShaderController*>(silent2.get())})
    ASSERT_TRUE(Validate(x));
  EXPECT_FALSE(c->IsEqual(upper.get()));
  EXPECT_TRUE(silent->IsEqual(silent2.get()));
  EXPECT_FALSE(silent->IsEqual(c.get()));
}

}  // namespace
