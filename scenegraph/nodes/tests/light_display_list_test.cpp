// Lights through the real display list: light reference nodes hand their
// lights to a view, ambient lights are filed apart, and a part between two
// point lights gets them in the order of their strength at its box.
#include <gtest/gtest.h>

#include "framework/core/JQCOM.h"
#include "framework/util/JQPropertyService.h"
#include "graphics/JQGraphic4Events.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/nodes/LightAccess.h"
#include "scenegraph/nodes/LightRefNode.h"

namespace {

// A viewer of one 16 x 16 view without light-set cache, collecting every
// light (all masks, any group).
struct Viewer final : cIDisplayListViewer {
  struct Renderer final : cPartRenderer {
    bool QueryInterface(uint32, void**) override { return false; }
    uint32 AddRef() override { return 2; }
    uint32 Release() override { return 1; }
    void Begin(cViewContext*) override {}
    void Render(cViewContext*, cRenderPart*, uint32) override {}
  } renderer;
  cCompositionTreeNode* GetViewerNode() override { return nullptr; }
  uint32 GetViewerRenderType() override { return 0; }
  void GetLightMaskPair(uint32 out[2]) override {
    out[0] = 0xFFFFFFFF;
    out[1] = 0;
  }
  uint8 GetLightMatchMode() override { return 2; }
  uint32 GetViewerValue() override { return 0; }
  cIJQGraphic4Surface* GetColorTarget() override { return nullptr; }
  cIJQGraphic4Surface* GetDepthTarget() override { return nullptr; }
  uint32 GetRenderTargetCount() override { return 0; }
  cIJQGraphic4Surface* GetRenderTarget(uint32) override { return nullptr; }
  cIJQGraphic4Surface* GetFurtherTarget() override { return nullptr; }
  cIJQUnknown* GetRenderTargetObject() override { return nullptr; }
  void GetRenderTargetSize(uint32 out[3]) override { out[0] = out[1] = out[2] = 16; }
  cBoundingBox GetViewBoundingBox(const cTransform&) override { return {}; }
  void GetClearSettings(cViewClearSettings& out) override { out = cViewClearSettings(); }
  cPartRenderer* GetPartRenderer() override { return &renderer; }
  cIJQUnknown* GetLightSetCacheHolder() override { return nullptr; }
};

class LightDisplayListTest : public sgtest::GraphicsSceneGraphTest {
 protected:
  void SetUp() override {
    GraphicsSceneGraphTest::SetUp();
    properties = new cJQPropertyService();
    ASSERT_TRUE(mFrameWork.RegisterService(properties));
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    list.Attach(static_cast<cDisplayList*>(static_cast<cISGDisplayList*>(NewDisplayList())));
    list->AddRef();
    cJQGraphic4DeviceEventData created;
    created.data.kind = 1;
    list->HandleEvent(kMsgCurrentDeviceEvent, 0, &created, nullptr);
    list->SetLightAccess(SGNodesLightAccess());
    list->AllocatePartIndices(4);
  }
  void TearDown() override {
    list.Clear();
    com.Stop();
    mFrameWork.UnregisterService(properties);
    GraphicsSceneGraphTest::TearDown();
  }
  // A node at `at` holding the light.
  cJQRefPtr<cLightRefNode> Place(cILight* light, const cVector3& at) {
    cJQRefPtr<cLightRefNode> node(new cLightRefNode());
    node->SetRenderGroupMatchMode(2);
    node->SetTranslation(at);
    node->SetLight(light);
    return node;
  }

  cJQPropertyService* properties = nullptr;
  cJQCOM com;
  cJQRefPtr<cDisplayList> list;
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
