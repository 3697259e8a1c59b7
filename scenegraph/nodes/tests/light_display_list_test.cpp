// Lights through the real display list: light reference nodes hand their
// lights to a view, ambient lights are filed apart, and a part between two
// point lights gets them in the order of their strength at its box.
#include <gtest/gtest.h>

#include "scenegraph/geometry/tests/display_list_test_support.h"
#include "scenegraph/nodes/LightAccess.h"
#include "scenegraph/nodes/LightRefNode.h"

namespace {

// A viewer of one 16 x 16 view without light-set cache, collecting every
// light (all masks, any group).
struct Viewer final : sgtest::cTestViewer {
  sgtest::cCountingRenderer drawer;
  Viewer() {
    width = height = depth = 16;
    renderer = &drawer;
  }
};

class LightDisplayListTest : public sgtest::DisplayListTestBase {
 protected:
  void SetUp() override {
    DisplayListTestBase::SetUp();
    if (HasFatalFailure()) return;
    list->SetLightAccess(SGNodesLightAccess());
    list->AllocatePartIndices(4);
  }
  // A node at `at` holding the light.
  cJQRefPtr<cLightRefNode> Place(cILight* light, const cVector3& at) {
    cJQRefPtr<cLightRefNode> node(new cLightRefNode());
    node->SetRenderGroupMatchMode(2);
    node->SetTranslation(at);
    node->SetLight(light);
    return node;
  }

  Viewer viewer;
};

cJQRefPtr<cPointLight> Point(float diffuse) {
  cJQRefPtr<cPointLight> p(new cPointLight());
  p->SetFalloffRate(0.1f);
  p->SetDiffuseScale(diffuse);
  p->SetColor({1, 1, 1});
  return p;
}

TEST_F(LightDisplayListTest, PartBetweenTwoPointLightsGetsThemInIntensityOrder) {
  auto weak = Point(2), strong = Point(3);
  cJQRefPtr<cAmbientLight> ambient(new cAmbientLight());
  ambient->SetDiffuseScale(0.5f);
  ambient->SetColor({0.2f, 0.4f, 0.6f});
  // The part's box spans 0..1 on each axis; the weak light sits nearer.
  auto nearNode = Place(weak.get(), {-1.5f, 0.5f, 0.5f});
  auto farNode = Place(strong.get(), {3.0f, 0.5f, 0.5f});
  auto ambientNode = Place(ambient.get(), {50, 50, 50});
  const cBoundingBox box(cVector3(0, 0, 0), cVector3(1, 1, 1));
  const float nearWeight = weak->GetMaxIntensity(box, cTransform::CenterFrame({1.5f, -0.5f, -0.5f}));
  const float farWeight = strong->GetMaxIntensity(box, cTransform::CenterFrame({-3.0f, -0.5f, -0.5f}));
  ASSERT_GT(nearWeight, 0.0f);
  ASSERT_GT(farWeight, 0.0f);
  ASSERT_NE(nearWeight, farWeight);

  list->BeginFrame(0);
  const float origin[2] = {0, 0}, size[2] = {1, 1}, depth[2] = {0, 1};
  cViewContext* view =
      list->BeginView(&viewer, origin, size, depth, cTransform(), cMatrix4::Identity(), cMatrix4::Identity());
  ASSERT_NE(view, nullptr);
  cRenderContext* context = static_cast<cDisplayListViewContext*>(view);
  ASSERT_NE(context, nullptr);
  for (cLightRefNode* n : {farNode.get(), ambientNode.get(), nearNode.get()}) n->SubmitLight(context, 63);
  EXPECT_EQ(list->GetLightRecordCount(), 2u);
  EXPECT_EQ(list->GetAmbientRecordCount(), 1u) << "ambient lights are filed apart";
  EXPECT_EQ(list->GetLightIndex(ambientNode.get()), -1);

  cRenderPart part;
  part.mnGlobalPartIndex = 0;
  list->ChooseLights(part, box, cTransform(), 0xFFFFFFFF, 0);
  ASSERT_NE(part.mpLights, nullptr);
  ASSERT_EQ(part.mpLights->mShader.count, 2u);
  cILight* first = part.mpLights->mpRecords[0]->mpLight;
  cILight* second = part.mpLights->mpRecords[1]->mpLight;
  EXPECT_EQ(first, nearWeight > farWeight ? static_cast<cILight*>(weak.get()) : strong.get());
  EXPECT_EQ(second, nearWeight > farWeight ? static_cast<cILight*>(strong.get()) : weak.get());
  // The ambient colour stands in front: colour times diffuse scale.
  EXPECT_FLOAT_EQ(part.mpLights->mShader.ambient[1], 0.2f);
  // The shader controllers read the light itself.
  EXPECT_EQ(part.mpLights->mpRecords[0]->mpShaderLight, static_cast<const cIShaderLight*>(
                                                             static_cast<cLightT*>(first)));
  list->EndView(0, nullptr, 0);
}

}  // namespace
