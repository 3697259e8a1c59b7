// Standard and effect lights: derived values, the colour tolerance and
// exact scalar comparisons, events, intensities, parameters, clones and the
// "_lght" records written by hand, round trips and damaged records.
#include <cmath>
#include <cstring>

#include "framework/core/JQCOM.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyMap.h"
#include "scenegraph/core/tests/sg_test_support.h"
#include "scenegraph/nodes/LightEffects.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/nodes/tests/light_test_support.h"

using namespace sgtest;

namespace {

// Records the events a light sends to its referrers.
struct EventLog final : cCompositionTreeNode {
  std::vector<uint32> ids;
  void HandleEvent(uint32 id, uintptr_t, cAttributeValue*, cIJQAttributeObject*) override { ids.push_back(id); }
};

// Moves a float by whole steps of its bit pattern. For a positive value a positive step is the
// next larger float; for a negative value, or -0, it goes away from zero, so Step(-0.0f, 31) is a
// tiny negative number. Step(0.5f, 1) is the float directly above 0.5.
float Step(float f, int steps) {
  sint32 bits;
  std::memcpy(&bits, &f, 4);
  bits += steps;
  std::memcpy(&f, &bits, 4);
  return f;
}

class LightTest : public nodetest::LightsTestBase {
 protected:
  // RoundTrip goes through the class registry, so a class has to be registered here before its
  // records can be loaded. The effect lights are in the list for the same reason as the standard
  // ones.
  void SetUp() override {
    SetUpWithClasses({kClassAmbientLight, kClassDirectionalLight, kClassPointLight, kClassSpotLight,
                      kClassEnvironmentCubeLight, kClassLinearFogLight, kClassDrawStateLight});
  }
  // Takes a fresh light, holds it and makes the log its referrer. The log belongs to the fixture,
  // so it outlives the lights held in a test body; each test still pairs this with Unwatch before
  // it lets the light go.
  template <class T>
  cJQRefPtr<T> Watched(T* light) {
    cJQRefPtr<T> held(light);
    held->AddReferrer(&log);
    return held;
  }
  template <class T>
  void Unwatch(T* light) {
    light->RemoveReferrer(&log);
  }
  // Saved through the class registry and loaded back through the resource
  // manager under the light's class id.
  template <class T>
  cJQRefPtr<T> RoundTrip(cLightT* light, uint32 iid) {
    // Save and Load each take a new number from the shared counter, so no two records of one test
    // go under the same instance. Save reports failure with the text "<failed>" rather than an
    // empty string, hence the comparison.
    const std::string bytes = Save(&light->GetResourcePart(), instance++);
    EXPECT_NE(bytes, "<failed>");
    return Load<T>(bytes, light->GetPersistClassId(), iid, instance++);
  }
  // Writes the light straight into memory, without the resource manager, so the bytes can be
  // compared one for one with a record built by hand.
  static std::string Written(cLightT* light) {
    cSGMemoryWriter out;
    EXPECT_TRUE(light->Write(out, nullptr));
    return out.mBytes;
  }

  uint32 instance = 20;
  EventLog log;
};

TEST(LightTypeName, NamesOfTheCodes) {
  const char* expected[] = {"ambient", "directional", "point", "spot",  "environmentCube", "linearFog",
                            "drawState", "user0",     "user1", "user2", "user3",           "user4"};
  // Codes 0 to 11 have names of their own. The two checks after the loop take the first code past
  // the table and the largest uint32, so a missing or signed bounds check would show.
  for (uint32 i = 0; i < 12; ++i) EXPECT_STREQ(cILight::GetLightTypeName(i), expected[i]) << i;
  EXPECT_STREQ(cILight::GetLightTypeName(12), "UNKNOWN");
  EXPECT_STREQ(cILight::GetLightTypeName(0xFFFFFFFFu), "UNKNOWN");
}

// The range is where the attenuated radiance falls to the cut-off: sqrt((|color * diffuse| /
// cutoff - 1) / falloff). For white at scale 1 that is sqrt((1.7321 / 0.5 - 1) / 0.4) =
// sqrt(6.1603) = 2.4820. The intensity is |color| * diffuse / 4 = 0.4330 and depends on neither
// falloff nor cut-off.
TEST_F(LightTest, PointRangeAndIntensityFromColourScaleFalloffAndCutoff) {
  const float nan = std::nanf("");
  struct Case {
    cVector3 color;
    float diffuse, falloff, cutoff;  // cutoff < -1: no property
    float range, intensity;
  } cases[] = {
      {{1, 1, 1}, 1, 0.4f, -2, 2.4820f, 0.4330f},          // the worked numbers
      {{1, 1, 1}, 1, 0.4f, 0.5f, 2.4820f, 0.4330f},        // property equal to the default
      {{0.2f, 0.2f, 0.2f}, 1, 0.4f, -2, 0, 0.0866f},       // radiance below the cut-off
      {{0.5f, 0, 0}, 1, 0.4f, -2, 0, 0.125f},              // radiance exactly at the cut-off
      {{1, 1, 1}, 1, 0, -2, 10000, 0.4330f},               // no falloff
      {{1, 1, 1}, 1, -1, -2, 10000, 0.4330f},              // negative falloff
      {{1, 1, 1}, 1, 0.4f, 1, 1.3528f, 0.4330f},           // another cut-off
      {{1, 1, 1}, 1, 0.4f, 0, 2.4820f, 0.4330f},           // zero cut-off: the default instead
      {{1, 1, 1}, 1, 0.4f, -1, 2.4820f, 0.4330f},          // negative cut-off: the default
      {{1, 1, 1}, 1, 0.4f, nan, 2.4820f, 0.4330f},         // NaN cut-off: the default
      {{2, 0, 0}, 0.5f, 0.4f, -2, 1.5811f, 0.25f},         // the scale counts in the radiance
  };
  for (const Case& c : cases) {
    // The property map is shared by all rows, so it is emptied first; otherwise the cut-off of one
    // row would still be in force in a later row that sets none.
    props->Clear();
    // The negated comparison is deliberate in its effect on NaN: NaN < -1 is false, so the NaN row
    // does set the property, as does the row with -1. Only the rows holding -2 leave it out.
    if (!(c.cutoff < -1)) props->SetValue("lightRadianceRangeCutoff", AnyFloat32(c.cutoff));
    cJQRefPtr<cPointLight> light(new cPointLight());
    light->SetFalloffRate(c.falloff);
    light->SetDiffuseScale(c.diffuse);
    // The colour comes last, when falloff and scale are in place. It differs from the black of a
    // new light in each row, so the values read below are derived from all three inputs.
    light->SetColor(c.color);
    EXPECT_NEAR(light->GetRange(), c.range, 1e-4f) << c.falloff << " " << c.cutoff;
    EXPECT_NEAR(light->GetIntensity(), c.intensity, 1e-4f);
    // The bounding sphere has to carry the very same number as the range, not just a close one.
    // The finite check matters for the rows with zero or negative falloff, where the formula would
    // divide by zero or take the root of a negative number; they get 10000 instead.
    EXPECT_EQ(light->GetSphere().mfRadius, light->GetRange());
    EXPECT_TRUE(std::isfinite(light->GetRange()));
  }
}

TEST_F(LightTest, NewLightsAndPerClassDefaults) {
  cJQRefPtr<cPointLight> point(new cPointLight());
  // The constructor leaves the derived fields at zero. Falloff 0.4 and specular scale 1 are
  // already set, yet range and intensity stay 0 until a setter that changes something runs the
  // update.
  EXPECT_EQ(point->GetRange(), 0.0f) << "nothing derived before the first setter";
  EXPECT_EQ(point->GetIntensity(), 0.0f);
  EXPECT_EQ(point->GetIntensityAt({0, 0, 0}), 0.0f);
  EXPECT_EQ(point->GetFalloffRate(), 0.4f);
  EXPECT_EQ(point->GetRelSpecularScale(), 1.0f);
  EXPECT_EQ(point->GetGroupName(), nullptr);
  cJQRefPtr<cAmbientLight> ambient(new cAmbientLight());
  EXPECT_EQ(ambient->GetRange(), 10000.0f);
  EXPECT_EQ(ambient->GetFalloffRate(), 0.0f);
  EXPECT_EQ(ambient->GetConeAngle(), 0.0f);
  EXPECT_EQ(ambient->GetBoundingVolume(), nullptr);
  EXPECT_EQ(ambient->GetStandardLight(), ambient.get());
  // Both calls are accepted and have no effect on an ambient light, whose range is the constant
  // 10000 and whose falloff reads as 0.
  ambient->SetRange(5);
  ambient->SetFalloffRate(3);
  EXPECT_EQ(ambient->GetRange(), 10000.0f) << "range and falloff belong to point and spot lights";
  cJQRefPtr<cLinearFogLight> fog(new cLinearFogLight());
  EXPECT_EQ(fog->GetStandardLight(), nullptr);
  EXPECT_EQ(fog->GetBoundingVolume(), nullptr);
  // Type codes and interface ids.
  struct Case {
    cLightT* light;
    uint32 type, iid;
  } cases[] = {{ambient.get(), 0, kIIDStandardLight},
               {new cDirectionalLight(), 1, kIIDStandardLight},
               {point.get(), 2, kIIDStandardLight},
               {new cSpotLight(), 3, kIIDStandardLight},
               {new cEnvironmentCubeLight(), 4, kIIDEnvironmentCubeLight},
               {fog.get(), 5, kIIDLinearFogLight},
               {new cDrawStateLight(), 6, kIIDDrawStateLight}};
  // The table mixes lights that are already held with ones just created. The pointer in the loop
  // takes its own reference, so a held light survives its turn and a new one is destroyed at the
  // end of it.
  for (const Case& c : cases) {
    cJQRefPtr<cLightT> held(c.light);
    EXPECT_EQ(c.light->GetLightType(), c.type);
    // Each successful query adds a reference, which is given back at once. The three ids must
    // answer with the address of the cILight part, because other tests receive such a pointer into
    // a cILight* through a cast of void** and would otherwise read the wrong object.
    for (uint32 iid : {kIIDLight, kIIDReferentNode, c.iid}) {
      void* p = nullptr;
      ASSERT_TRUE(c.light->QueryInterface(iid, &p)) << c.type << " " << std::hex << iid;
      EXPECT_EQ(p, static_cast<cILight*>(c.light));
      c.light->Release();
    }
    void* p = nullptr;
    ASSERT_TRUE(c.light->QueryInterface(kIIDSGResource, &p)) << "the resource part's ids";
    c.light->Release();
    EXPECT_STREQ(c.light->GetResourcePart().GetNameSuffix(), "_lght");
    EXPECT_EQ(c.light->GetResourcePart().GetClassDescriptor().mnClassId, c.light->GetPersistClassId());
  }
  EXPECT_STREQ(point->GetResourcePart().GetTypeCode(), "5pl");
}

// The tolerance is lopsided: a component counts as unchanged when the new value lies at most 32
// steps above the old one or at most 31 below. So +32 is ignored and +33 taken, while -31 is
// ignored and -32 taken.
TEST_F(LightTest, ColourToleranceAtItsEdges) {
  struct Case {
    int steps;
    bool changes;
  } cases[] = {{0, false}, {1, false}, {-1, false}, {31, false}, {32, false}, {33, true}, {-31, false},
               {-32, true}};
  for (const Case& c : cases) {
    auto light = Watched(new cAmbientLight());
    light->SetDiffuseScale(1);
    light->SetColor({0.5f, 0.25f, 2.0f});
    // The setup above sends events of its own. Clearing the log leaves just those of the second
    // SetColor, where y and z are equal to the old values and x alone decides.
    log.ids.clear();
    light->SetColor({Step(0.5f, c.steps), 0.25f, 2.0f});
    EXPECT_EQ(!log.ids.empty(), c.changes) << c.steps;
    EXPECT_EQ(light->GetColor().x, c.changes ? Step(0.5f, c.steps) : 0.5f) << c.steps;
    Unwatch(light.get());
  }
  // Every component one step off: unchanged. Across zero the order is by
  // magnitude: -0 and +0 are equal, the smallest negative is one step below.
  EXPECT_TRUE(cStandardLightBase::ColorComponentsEqual(0.0f, -0.0f));
  // In the order by magnitude +0 has place 0 and the stepped value place -31, a distance of 31 and
  // so still equal; with 33 steps it is outside. A plain difference of the raw bit patterns would
  // be near 2^31 in both cases.
  EXPECT_TRUE(cStandardLightBase::ColorComponentsEqual(0.0f, Step(-0.0f, 31)));
  EXPECT_FALSE(cStandardLightBase::ColorComponentsEqual(0.0f, Step(-0.0f, 33)));
}

TEST_F(LightTest, ScalarSettersCompareExactlyAndEventsComeInOrder) {
  auto light = Watched(new cPointLight());
  light->SetDiffuseScale(1);
  // The scale of a new light is 0, so 1 is a change. The bounds message has to come before the
  // attributes message, and each is sent once per update.
  EXPECT_EQ(log.ids, (std::vector<uint32>{kMsgBoundsUpdated, kMsgLightDependentAttributesChanged}));
  log.ids.clear();
  light->SetDiffuseScale(1);
  // 0.4 and 1 are the values a new point light starts with, so these setters meet an equal value
  // and return before the update.
  light->SetFalloffRate(0.4f);
  light->SetRelSpecularScale(1);
  EXPECT_TRUE(log.ids.empty()) << "unchanged values send nothing";
  light->SetRelSpecularScale(std::nanf(""));
  EXPECT_EQ(log.ids.size(), 2u) << "NaN is never equal";
  log.ids.clear();
  // The name is stored in lower case. It takes no part in the derived values, so there is no
  // bounds message, only the one for dependent attributes. An empty string removes the name, which
  // then reads as null.
  light->SetGroupName("Kitchen");
  EXPECT_STREQ(light->GetGroupName(), "kitchen");
  EXPECT_EQ(log.ids, (std::vector<uint32>{kMsgLightDependentAttributesChanged}));
  light->SetGroupName("");
  EXPECT_EQ(light->GetGroupName(), nullptr);
  Unwatch(light.get());

  auto ambient = Watched(new cAmbientLight());
  log.ids.clear();
  // The diffuse scale is still 0 here, so the intensity is 0 before and after. The event follows
  // from the changed colour and not from a changed result.
  ambient->SetColor({1, 0, 0});
  EXPECT_EQ(log.ids, (std::vector<uint32>{kMsgLightDependentAttributesChanged})) << "ambient has no bounds";
  Unwatch(ambient.get());
}

TEST_F(LightTest, ExplicitRangeHoldsUntilTheNextUpdate) {
  auto light = Watched(new cPointLight());
  light->SetDiffuseScale(1);
  light->SetColor({1, 1, 1});
  const float intensity = light->GetIntensity();
  log.ids.clear();
  // An explicit range replaces the derived one and moves the sphere with it, but leaves the
  // intensity alone. Setting the same range a second time sends nothing.
  light->SetRange(7);
  EXPECT_EQ(light->GetRange(), 7.0f);
  EXPECT_EQ(light->GetSphere().mfRadius, 7.0f);
  EXPECT_EQ(light->GetIntensity(), intensity);
  EXPECT_EQ(log.ids, (std::vector<uint32>{kMsgBoundsUpdated, kMsgLightDependentAttributesChanged}));
  log.ids.clear();
  light->SetRange(7);
  EXPECT_TRUE(log.ids.empty());
  light->SetDiffuseScale(2);
  // A changed scale runs the whole update, which overwrites the 7 set by hand: the radiance is 2 *
  // 1.7321 = 3.4641, divided by 0.5 gives 6.9282, and sqrt(5.9282 / 0.4) is about 3.85.
  EXPECT_NEAR(light->GetRange(), std::sqrt((2 * std::sqrt(3.0f) / 0.5f - 1) / 0.4f), 1e-4f) << "derived again";
  Unwatch(light.get());
}

TEST_F(LightTest, SpotClampCosinesAndCone) {
  struct Case {
    float angle, penumbra;
    float wantAngle, wantPenumbra;
  } cases[] = {{3, 0.5f, 3.1101768f, 0}, {-0.5f, 0, 0.5f, 0}, {0.5f, -0.25f, 0.5f, 0.25f}, {3.11f, 0.0001f, 3.11f, 0.0001f}};
  // Signs are dropped first, then the sum of angle and penumbra is held to 3.1101768. With 3 + 0.5
  // the sum is too large, so the angle becomes the limit and the penumbra 0. With 3.11 + 0.0001 it
  // is just below the limit and both stay as given.
  for (const Case& c : cases) {
    cJQRefPtr<cSpotLight> spot(new cSpotLight());
    spot->SetConePenumbra(c.penumbra);
    spot->SetConeAngle(c.angle);
    EXPECT_EQ(spot->GetConeAngle(), c.wantAngle) << c.angle;
    EXPECT_EQ(spot->GetConePenumbra(), c.wantPenumbra) << c.angle;
    EXPECT_FLOAT_EQ(spot->GetCosInnerHalfAngle(), std::cos(c.wantAngle * 0.5f));
    EXPECT_FLOAT_EQ(spot->GetCosOuterHalfAngle(), std::cos((c.wantAngle + c.wantPenumbra) * 0.5f));
  }
  cJQRefPtr<cSpotLight> spot(new cSpotLight());
  spot->SetConeAngle(1.0f);
  spot->SetConePenumbra(0.5f);
  spot->SetDiffuseScale(1);
  spot->SetColor({1, 1, 1});
  const float r = spot->GetRange();
  EXPECT_NEAR(r, 2.4820f, 1e-4f);
  // The cone has its tip at the light and opens along -z. Its height is the range, so the centre
  // sits at -r / 2, and the radius at the far end comes from the outer half angle (1 + 0.5) / 2 =
  // 0.75.
  EXPECT_FLOAT_EQ(spot->GetCone().mfHalfHeight, r * 0.5f);
  EXPECT_FLOAT_EQ(spot->GetCone().mfRadius, std::tan(0.75f) * r);
  EXPECT_FLOAT_EQ(spot->GetCone().mvCenter.z, -r * 0.5f);
  // SetRange places the cone again without deriving anything, so for 4 the centre moves to -2 and
  // the radius follows from the same half angle.
  spot->SetRange(4);
  EXPECT_FLOAT_EQ(spot->GetCone().mfRadius, std::tan(0.75f) * 4);
  EXPECT_FLOAT_EQ(spot->GetCone().mvCenter.z, -2.0f);
}

TEST_F(LightTest, IntensityAtPointsAndInBoxes) {
  cJQRefPtr<cPointLight> point(new cPointLight());
  point->SetDiffuseScale(1);
  point->SetColor({1, 1, 1});
  const float i0 = point->GetIntensity(), range = point->GetRange();
  struct P {
    cVector3 p;
    // Inside the range the strength is intensity / (1 + falloff * d²), which at distance 1 is i0 /
    // 1.4. The comparison with the range is strict, so a point exactly on the sphere gets 0.
    float want;
  } pointCases[] = {{{0, 0, 0}, i0},
                    {{1, 0, 0}, i0 / 1.4f},
                    {{0, range, 0}, 0},  // exactly at the range
                    {{0, 0, -3}, 0}};
  for (const P& c : pointCases) EXPECT_FLOAT_EQ(point->GetIntensityAt(c.p), c.want) << c.p.x << c.p.y << c.p.z;

  cJQRefPtr<cSpotLight> spot(new cSpotLight());
  spot->SetConeAngle(1.0f);
  spot->SetConePenumbra(1.0f);
  spot->SetDiffuseScale(1);
  spot->SetColor({1, 1, 1});
  const float si = spot->GetIntensity();
  const float ci = spot->GetCosInnerHalfAngle(), co = spot->GetCosOuterHalfAngle();
  // A point at 45 degrees off the axis lies between the inner (28.6) and
  // outer (57.3) half angles.
  const float s = std::sqrt(0.5f);
  // In the penumbra the strength is scaled linearly by the cosine, from 0 at the outer half angle
  // to 1 at the inner one. For the point at 45 degrees that is (0.7071 - 0.5403) / (0.8776 -
  // 0.5403), about 0.495. At the origin there is no direction to compare with the axis, and the
  // result is 0.
  P spotCases[] = {{{0, 0, 0}, 0},                                   // the origin is never lit
                   {{0, 0, -1}, si / 1.4f},                          // on the axis
                   {{0, 0, 1}, 0},                                   // behind
                   {{s, 0, -s}, si / 1.4f * ((s - co) / (ci - co))},  // in the penumbra
                   {{0.99f, 0, -0.1f}, 0}};                          // outside the outer cone
  for (const P& c : spotCases) EXPECT_NEAR(spot->GetIntensityAt(c.p), c.want, 1e-6f) << c.p.x << " " << c.p.z;

  // Boxes: corners (and the spot's centre) carried into light space.
  const cTransform shift = cTransform::CenterFrame({0, 0, -1});
  // The shift brings the box to -0.5..0.5 on each axis, so the eight corners are equally far from
  // the light, with d² = 0.75. Any one of them can stand for the maximum.
  EXPECT_FLOAT_EQ(point->GetMaxIntensity(cBoundingBox({-0.5f, -0.5f, 0.5f}, {0.5f, 0.5f, 1.5f}), shift),
                  point->GetIntensityAt({0.5f, 0.5f, -0.5f}));
  // A box around the spot's axis whose corners all lie out of range: only
  // the centre is lit.
  const cBoundingBox wide({-3, -3, -2.1f}, {3, 3, -0.1f});
  // The corners are more than 4.2 away while the range is about 2.48. The centre (0, 0, -1.1) lies
  // on the axis and gets si / (1 + 0.4 * 1.21).
  EXPECT_FLOAT_EQ(spot->GetMaxIntensity(wide, cTransform()), spot->GetIntensityAt({0, 0, -1.1f}));
  EXPECT_GT(spot->GetMaxIntensity(wide, cTransform()), 0.0f);
  // The result is the largest strength at the sample points, not over the whole box. A point light
  // samples the eight corners alone, here about 15.6 away.
  EXPECT_EQ(point->GetMaxIntensity(cBoundingBox({-9, -9, -9}, {9, 9, 9}), cTransform()), 0.0f)
      << "a box holding the light with no lit sample point";
  // Ambient and directional lights: their intensity anywhere.
  cJQRefPtr<cDirectionalLight> dir(new cDirectionalLight());
  dir->SetDiffuseScale(2);
  dir->SetColor({0, 3, 4});
  // The length of the colour is 5, so 5 * 2 * 0.25 = 2.5 at any distance.
  EXPECT_FLOAT_EQ(dir->GetIntensityAt({100, 0, 0}), 2.5f);
  EXPECT_FLOAT_EQ(dir->GetMaxIntensity(wide, cTransform()), 2.5f);
}

TEST_F(LightTest, LightParametersPerClass) {
  // The same setters are called on the four classes; those a class has no use for are ignored. The
  // colour slots therefore expect (1, 0.5, 0.25) * 2 in each case.
  auto fill = [](cStandardLightBase* l) {
    l->SetFalloffRate(0.3f);
    l->SetConeAngle(0.5f);
    l->SetConePenumbra(0.25f);
    l->SetRelSpecularScale(0.75f);
    l->SetDiffuseScale(2);
    l->SetColor({1, 0.5f, 0.25f});
  };
  struct Case {
    cStandardLightBase* light;
    int filled;
  } cases[] = {{new cAmbientLight(), 3}, {new cDirectionalLight(), 4}, {new cPointLight(), 6}, {new cSpotLight(), 8}};
  for (const Case& c : cases) {
    cJQRefPtr<cStandardLightBase> held(c.light);
    fill(c.light);
    cLightParameters p;
    // The slots start at 99 so that the zeros expected past the filled ones must have been written
    // by the light. Ambient fills the scaled colour, directional adds the specular scale, point
    // adds falloff and range, and spot adds the two cone angles.
    for (float& v : p.values) v = 99;
    c.light->GetLightParameters(p, nullptr);
    const float want[8] = {2, 1, 0.5f, 0.75f, 0.3f, c.light->GetRange(), 0.5f, 0.25f};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p.values[i], i < c.filled ? want[i] : 0.0f) << c.filled << " " << i;
  }
}

TEST_F(LightTest, ClonesCopyEveryFieldWithoutEvents) {
  auto spot = Watched(new cSpotLight());
  spot->SetGroupName("Hall");
  spot->SetConeAngle(0.8f);
  spot->SetDiffuseScale(1);
  spot->SetColor({1, 1, 1});
  // The explicit range is set after the other parameters, since a later change of any of them
  // would derive it again and the copy could no longer be told from a derived light.
  spot->SetRange(9);
  spot->SetName("lamp");
  log.ids.clear();
  cILight* copy = nullptr;
  ASSERT_TRUE(spot->Clone(0, kIIDLight, reinterpret_cast<void**>(&copy), nullptr));
  cJQRefPtr<cILight> held;
  // Clone hands over a reference, so the pointer is attached rather than assigned, which would
  // count it twice.
  held.Attach(copy);
  EXPECT_TRUE(log.ids.empty());
  auto* s = static_cast<cSpotLight*>(copy->GetStandardLight());
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s, spot.get());
  EXPECT_STREQ(s->GetGroupName(), "hall");
  EXPECT_EQ(s->GetRange(), 9.0f) << "the explicit range is copied, not derived";
  EXPECT_EQ(s->GetCone().mfRadius, spot->GetCone().mfRadius);
  EXPECT_EQ(s->GetCosInnerHalfAngle(), spot->GetCosInnerHalfAngle());
  EXPECT_EQ(s->GetIntensity(), spot->GetIntensity());
  EXPECT_STREQ(copy->GetName(), "lamp");
  // Referrers belong to the original: the log stays with it, and the copy starts with none.
  EXPECT_EQ(copy->GetReferrerCount(), 0u);
  Unwatch(spot.get());

  cJQRefPtr<cEnvironmentCubeLight> cube(new cEnvironmentCubeLight());
  const float c2[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  cube->SetColor(2, c2);
  cILight* cubeCopy = nullptr;
  ASSERT_TRUE(cube->Clone(0, kIIDEnvironmentCubeLight, reinterpret_cast<void**>(&cubeCopy), nullptr));
  cJQRefPtr<cILight> heldCube;
  heldCube.Attach(cubeCopy);
  float got[4];
  static_cast<cEnvironmentCubeLight*>(cubeCopy)->GetColor(got, 2);
  EXPECT_EQ(got[3], 0.4f);
}

TEST_F(LightTest, EffectLightsConstantsSettersAndIndexChecks) {
  cJQRefPtr<cEnvironmentCubeLight> cube(new cEnvironmentCubeLight());
  cJQRefPtr<cLinearFogLight> fog(new cLinearFogLight());
  cJQRefPtr<cDrawStateLight> states(new cDrawStateLight());
  const cVector3 far{1e6f, -1e6f, 3};
  EXPECT_EQ(cube->GetIntensityAt(far), 1000.0f);
  EXPECT_EQ(fog->GetIntensityAt(far), 2000.0f);
  EXPECT_EQ(states->GetMaxIntensity(cBoundingBox({0, 0, 0}, {1, 1, 1}), cTransform()), 3000.0f);

  float c[4];
  cube->GetColor(c, 3);
  EXPECT_EQ(c[0], 1.0f);
  const float red[4] = {1, 0, 0, 1};
  cube->SetColor(4, red);  // ignored instead of writing past the four colours
  cube->SetColor(0xFFFFFFFFu, red);
  // The green component tells the two apart: it is 1 in the default colours and 0 in the red
  // passed above, so a write that landed on a valid index would show.
  for (uint32 i = 0; i < 4; ++i) {
    cube->GetColor(c, i);
    EXPECT_EQ(c[1], 1.0f) << i;
  }
  // Reading past the four colours fills the output with zeros, so the caller's buffer does not
  // keep the values of the read before it.
  cube->GetColor(c, 7);
  EXPECT_EQ(c[0], 0.0f);
  EXPECT_EQ(c[3], 0.0f);

  EXPECT_EQ(fog->GetFogParameters()->start, 10.0f);
  fog->SetRange(5, 50);
  fog->SetColor({0.5f, 0.25f, 0});
  EXPECT_EQ(fog->GetFogParameters()->end, 50.0f);
  EXPECT_EQ(fog->GetFogParameters()->color[1], 0.25f);
  EXPECT_EQ(fog->GetFogEnd(), 50.0f);
  EXPECT_EQ(states->GetDrawStates()[0], 1);
  states->SetCullMode(0);
  states->SetFillMode(0);
  EXPECT_EQ(states->GetStateByte(0), 0);
  EXPECT_EQ(states->GetStateByte(1), 0);
}

// ---------------------------------------------------------------- records

Bytes StandardBase(const std::string& cls, uint32 id, uint32 version, const std::string& group, float diffuse,
                   float specular, cVector3 color) {
  // The headers go from the class itself down to cObjectGraphNode, and the resource block appears
  // twice, once under cStandardLightBase and once under cLightT. The fields of the standard base
  // come after the whole nested cLightT part. The fields of the concrete class follow last and are
  // added by the caller.
  Bytes b;
  b.desc(cls, id, version).desc("cStandardLightBase", 0, 11).block("lamp_lght");
  b.desc("cLightT", 0, 1).block("lamp_lght").desc("cReferentNode", 0, 1).desc("cObjectGraphNode", 0, 4).u32(0).str("");
  b.str(group).f32(diffuse).f32(specular).f32(color.x).f32(color.y).f32(color.z);
  return b;
}

TEST_F(LightTest, RecordsMatchBytesWrittenByHand) {
  cJQRefPtr<cPointLight> point(new cPointLight());
  ASSERT_TRUE(point->GetResourcePart().SetResourceName("lamp_lght", mSegment));
  point->SetGroupName("Hall");
  point->SetDiffuseScale(1);
  point->SetColor({1, 1, 1});
  // The record holds the current range, here the 5 set by hand, although these parameters would
  // derive 2.48. A point light's own fields are the falloff and then the range.
  point->SetRange(5);
  Bytes want = StandardBase("cPointLight", kClassPointLight, 5, "hall", 1, 1, {1, 1, 1});
  want.f32(0.4f).f32(5);
  EXPECT_EQ(Written(point.get()), want.b);

  cJQRefPtr<cSpotLight> spot(new cSpotLight());
  ASSERT_TRUE(spot->GetResourcePart().SetResourceName("lamp_lght", mSegment));
  spot->SetConeAngle(0.5f);
  spot->SetConePenumbra(0.25f);
  Bytes spotWant = StandardBase("cSpotLight", kClassSpotLight, 5, "", 0, 1, {0, 0, 0});
  // The order for a spot light is falloff, angle, penumbra, range. The scale was never set, so the
  // radiance is 0, which is below the cut-off, and the stored range is 0.
  spotWant.f32(0.4f).f32(0.5f).f32(0.25f).f32(0);
  EXPECT_EQ(Written(spot.get()), spotWant.b);

  cJQRefPtr<cAmbientLight> ambient(new cAmbientLight());
  ASSERT_TRUE(ambient->GetResourcePart().SetResourceName("lamp_lght", mSegment));
  EXPECT_EQ(Written(ambient.get()), StandardBase("cAmbientLight", kClassAmbientLight, 1, "", 0, 1, {}).b);

  cJQRefPtr<cEnvironmentCubeLight> cube(new cEnvironmentCubeLight());
  ASSERT_TRUE(cube->GetResourcePart().SetResourceName("lamp_lght", mSegment));
  Bytes cubeWant;
  cubeWant.desc("cEnvironmentCubeLight", kClassEnvironmentCubeLight, 2).desc("cLightT", 0, 1).block("lamp_lght");
  // Two empty strings in a row: the first closes the cObjectGraphNode part, the second is the
  // texture name. The sixteen floats that follow are the four default colours.
  cubeWant.desc("cReferentNode", 0, 1).desc("cObjectGraphNode", 0, 4).u32(0).str("").str("");
  for (int i = 0; i < 16; ++i) cubeWant.f32(1);
  EXPECT_EQ(Written(cube.get()), cubeWant.b) << "no texture: an empty name";

  cJQRefPtr<cLinearFogLight> fog(new cLinearFogLight());
  ASSERT_TRUE(fog->GetResourcePart().SetResourceName("lamp_lght", mSegment));
  fog->SetRange(5, 50);
  Bytes fogWant;
  fogWant.desc("cLinearFogLight", kClassLinearFogLight, 1).desc("cLightT", 0, 1).block("lamp_lght");
  fogWant.desc("cReferentNode", 0, 1).desc("cObjectGraphNode", 0, 4).u32(0).str("");
  EXPECT_EQ(Written(fog.get()), fogWant.b) << "fog values are not stored";
}

TEST_F(LightTest, ReadingDerivesAgainAndKeepsWhatIsNotStored) {
  // A stored range of 5 whose parameters derive 2.48 loads with 2.48.
  Bytes b = StandardBase("cPointLight", kClassPointLight, 3, "Hall", 1, 1, {1, 1, 1});
  b.f32(0.4f).f32(5);
  cJQRefPtr<cPointLight> point(new cPointLight());
  cSGMemoryReader in(reinterpret_cast<const uint8*>(b.b.data()), b.b.size());
  ASSERT_TRUE(point->Read(in, nullptr)) << "no version is tested";
  EXPECT_NEAR(point->GetRange(), 2.4820f, 1e-4f);
  EXPECT_NEAR(point->GetIntensity(), 0.4330f, 1e-4f);
  EXPECT_STREQ(point->GetGroupName(), "hall");
  EXPECT_STREQ(point->GetResourcePart().GetResourceName(), "lamp_lght");

  // Environment cube records of version 1 end after the texture name.
  Bytes v1;
  v1.desc("cEnvironmentCubeLight", kClassEnvironmentCubeLight, 1).desc("cLightT", 0, 1).block("cube_lght");
  v1.desc("cReferentNode", 0, 1).desc("cObjectGraphNode", 0, 4).u32(0).str("").str("");
  cJQRefPtr<cEnvironmentCubeLight> cube(new cEnvironmentCubeLight());
  cSGMemoryReader cubeIn(reinterpret_cast<const uint8*>(v1.b.data()), v1.b.size());
  ASSERT_TRUE(cube->Read(cubeIn, nullptr));
  float c[4];
  // The record has no colours to read, so the white ones the constructor set must still be there.
  cube->GetColor(c, 1);
  EXPECT_EQ(c[2], 1.0f);
  EXPECT_EQ(cube->GetTextureHandle(), -1) << "an empty name leaves no texture";
}

// A light holds one reference to its group name: a name replaced by a
// setter or by a record read over the light, and the name of a destroyed
// light, are given back to the name table.
TEST_F(LightTest, GroupNamesAreGivenBackWhenReplacedReadOverOrDestroyed) {
  cNameTable& names = NameTableInstance();
  const cNameHandle hall("hall"), kitchen("kitchen");
  // Other holders of the same names, the two handles among them, may already count. The checks
  // therefore compare with these starting values and not with fixed numbers.
  const uint32 hallStart = names.GetRefCount(hall.Get()), kitchenStart = names.GetRefCount(kitchen.Get());
  {
    cJQRefPtr<cPointLight> point(new cPointLight());
    point->SetGroupName("Hall");
    point->SetGroupName("Kitchen");
    EXPECT_EQ(names.GetRefCount(hall.Get()), hallStart) << "the replaced name";
    EXPECT_EQ(names.GetRefCount(kitchen.Get()), kitchenStart + 1);
    // Setting the name it already has must come out even. Taking the new reference without giving
    // back the old one would leave the count at two above the start.
    point->SetGroupName("Kitchen");
    EXPECT_EQ(names.GetRefCount(kitchen.Get()), kitchenStart + 1) << "the same name set again";
    Bytes b = StandardBase("cPointLight", kClassPointLight, 3, "Hall", 1, 1, {1, 1, 1});
    b.f32(0.4f).f32(5);
    cSGMemoryReader in(reinterpret_cast<const uint8*>(b.b.data()), b.b.size());
    ASSERT_TRUE(point->Read(in, nullptr));
    EXPECT_STREQ(point->GetGroupName(), "hall");
    EXPECT_EQ(names.GetRefCount(kitchen.Get()), kitchenStart) << "the name read over";
    EXPECT_EQ(names.GetRefCount(hall.Get()), hallStart + 1);
  }
  EXPECT_EQ(names.GetRefCount(hall.Get()), hallStart);
  EXPECT_EQ(names.GetRefCount(kitchen.Get()), kitchenStart);
}

TEST_F(LightTest, EveryClassRoundTripsThroughTheResourceManager) {
  // A failed ASSERT inside the lambda leaves the lambda only, so the test goes on with a light
  // that has no name.
  auto name = [this](cLightT* l, const char* n) { ASSERT_TRUE(l->GetResourcePart().SetResourceName(n, mSegment)); };
  {
    cJQRefPtr<cSpotLight> spot(new cSpotLight());
    name(spot.get(), "spot_lght");
    spot->SetGroupName("Hall");
    spot->SetConeAngle(0.7f);
    spot->SetConePenumbra(0.2f);
    spot->SetFalloffRate(0.1f);
    spot->SetRelSpecularScale(0.5f);
    spot->SetDiffuseScale(3);
    spot->SetColor({1, 0.5f, 0});
    auto back = RoundTrip<cILight>(spot.get(), kIIDLight);
    ASSERT_TRUE(back);
    auto* s = static_cast<cSpotLight*>(back->GetStandardLight());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetLightType(), kLightSpot);
    EXPECT_EQ(s->GetConeAngle(), 0.7f);
    EXPECT_EQ(s->GetConePenumbra(), 0.2f);
    EXPECT_EQ(s->GetFalloffRate(), 0.1f);
    EXPECT_EQ(s->GetRelSpecularScale(), 0.5f);
    // No range was set by hand, so the loaded light derives its range from the same floats by the
    // same steps, and an exact comparison holds.
    EXPECT_EQ(s->GetRange(), spot->GetRange());
    EXPECT_EQ(s->GetCone().mfRadius, spot->GetCone().mfRadius);
    EXPECT_STREQ(s->GetGroupName(), "hall");
    EXPECT_STREQ(s->GetResourcePart().GetResourceName(), "spot_lght");
  }
  {
    cJQRefPtr<cLinearFogLight> fog(new cLinearFogLight());
    name(fog.get(), "fog_lght");
    fog->SetRange(5, 50);
    fog->SetColor({0, 0, 0});
    auto back = RoundTrip<cLinearFogLight>(fog.get(), kIIDLinearFogLight);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetFogParameters()->start, 10.0f) << "not stored: the defaults come back";
    EXPECT_EQ(back->GetFogParameters()->end, 100.0f);
    EXPECT_EQ(back->GetFogParameters()->color[0], 1.0f);
  }
  {
    cJQRefPtr<cDrawStateLight> states(new cDrawStateLight());
    name(states.get(), "states_lght");
    states->SetCullMode(0);
    auto back = RoundTrip<cDrawStateLight>(states.get(), kIIDDrawStateLight);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetDrawStates()[0], 1);
  }
  {
    cJQRefPtr<cEnvironmentCubeLight> cube(new cEnvironmentCubeLight());
    name(cube.get(), "cube_lght");
    const float c[4] = {0.25f, 0.5f, 0.75f, 0};
    cube->SetColor(3, c);
    auto back = RoundTrip<cEnvironmentCubeLight>(cube.get(), kIIDEnvironmentCubeLight);
    ASSERT_TRUE(back);
    float got[4];
    back->GetColor(got, 3);
    EXPECT_EQ(got[2], 0.75f);
    EXPECT_EQ(got[3], 0.0f);
  }
  for (uint32 id : {kClassAmbientLight, kClassDirectionalLight}) {
    cJQRefPtr<cStandardLightBase> light(
        static_cast<cStandardLightBase*>(static_cast<cILight*>(id == kClassAmbientLight ? SGNewAmbientLight()
                                                                                         : SGNewDirectionalLight())));
    name(light.get(), "l_lght");
    light->SetDiffuseScale(1);
    light->SetColor({0, 3, 4});
    auto back = RoundTrip<cILight>(light.get(), kIIDLight);
    ASSERT_TRUE(back);
    // The colour has length 5, which gives 5 for the ambient light and 1.25 for the directional
    // one. Both ignore the position, so any point serves.
    EXPECT_EQ(back->GetIntensityAt({}), light->GetIntensityAt({})) << std::hex << id;
  }
}

TEST_F(LightTest, ShortRecordsFailAndLeaveTheLightUntouched) {
  Bytes b = StandardBase("cSpotLight", kClassSpotLight, 5, "hall", 1, 1, {1, 1, 1});
  b.f32(0.4f).f32(0.5f).f32(0.25f).f32(3);
  // Each proper prefix is tried on a new light. The record's angle, scale and group name differ
  // from those of a new light, so a reader that stored fields as it went would be caught at the
  // cuts near the end.
  for (size_t cut = 0; cut < b.b.size(); ++cut) {
    cJQRefPtr<cSpotLight> spot(new cSpotLight());
    cSGMemoryReader in(reinterpret_cast<const uint8*>(b.b.data()), cut);
    EXPECT_FALSE(spot->Read(in, nullptr)) << cut;
    EXPECT_EQ(spot->GetConeAngle(), 0.0f) << cut;
    EXPECT_EQ(spot->GetDiffuseScale(), 0.0f) << cut;
    EXPECT_EQ(spot->GetGroupName(), nullptr) << cut;
  }
  Bytes cube;
  cube.desc("cEnvironmentCubeLight", kClassEnvironmentCubeLight, 2).desc("cLightT", 0, 1).block("c_lght");
  cube.desc("cReferentNode", 0, 1).desc("cObjectGraphNode", 0, 4).u32(0).str("").str("");
  for (int i = 0; i < 16; ++i) cube.f32(0.5f);
  for (size_t cut = 0; cut < cube.b.size(); ++cut) {
    cJQRefPtr<cEnvironmentCubeLight> light(new cEnvironmentCubeLight());
    cSGMemoryReader in(reinterpret_cast<const uint8*>(cube.b.data()), cut);
    EXPECT_FALSE(light->Read(in, nullptr)) << cut;
    float c[4];
    light->GetColor(c, 0);
    EXPECT_EQ(c[0], 1.0f) << cut;
  }
  // The same short records, now framed and sent through the resource manager. A load has to give
  // null, not a half-filled light. The step of 5 keeps the number of loads down.
  for (size_t cut = 0; cut < b.b.size(); cut += 5) {
    Bytes framed;
    framed.frame(kClassSpotLight).raw(b.b.substr(0, cut));
    EXPECT_FALSE(Load<cILight>(framed.b, kClassSpotLight, kIIDLight, instance++)) << cut;
  }
}

}  // namespace
