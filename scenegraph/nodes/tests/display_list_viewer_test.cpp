// A viewer reference node in a scene driving the real display list: an outer
// view collects the scene, the viewer node is queued as a nested view, and
// closing the outer view opens the node's own view, whose collection hands
// the scene's renderable to the display list once per frame.
#include <gtest/gtest.h>

#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/tests/display_list_test_support.h"
#include "scenegraph/nodes/NodeHelpers.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/ViewerRefNode.h"
#include "scenegraph/nodes/ViewerRefNodeRecursive.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

namespace {

// Records the view contexts it is called back with.
struct RecordingBox final : cRenderableNode {
  struct Call {
    cCompositionTreeNode* viewer;
    cTransform camera;
    uint32 targetWidth;
  };
  std::vector<Call> calls;
  bool HasInfiniteBounds() override { return true; }
  void AddToDisplayList(cRenderContext* c, uint32 a) override {
    c->AddRenderable(this, c->GetViewTransform(), {}, uint8(a));
  }
  void SubmitRenderParts(cRenderContext* context, uint32) override {
    auto* view = dynamic_cast<cDisplayListViewContext*>(context);
    ASSERT_NE(view, nullptr);
    calls.push_back({view->mpViewer, view->mCameraTransform, view->mnTargetWidth});
  }
  cCompositionTreeNode* NewEmpty() override { return new RecordingBox(); }
};

// The outer view: the whole default target, no viewer node of its own.
using OuterViewer = sgtest::cTestViewer;

class ViewerDisplayListTest : public sgtest::DisplayListTestBase {
 protected:
  void SetUp() override {
    DisplayListTestBase::SetUp();
    if (HasFatalFailure()) return;
    scene = new cSceneNode();
    scene->AddChild(box.get());
    viewer = new cViewerRefNode();
    viewer->SetViewCount(1);
    viewer->SetTranslation({0, -10, 0});
    // Kept out of partitions by default: a scene offers it only when asked.
    viewer->SetIncludeInPartition(true);
    scene->AddChild(viewer.get());
  }
  void TearDown() override {
    viewer.Clear();
    scene.Clear();
    box.Clear();
    DisplayListTestBase::TearDown();
  }
  // One outer view collecting the scene from the origin.
  void OuterFrame() {
    list->BeginFrame(0);
    list->BeginScene();
    const float origin[2] = {0, 0}, size[2] = {1, 1}, depth[2] = {0, 1};
    cViewContext* view =
        list->BeginView(&outer, origin, size, depth, cTransform(), cMatrix4::Identity(), cMatrix4::Identity());
    ASSERT_NE(view, nullptr);
    auto* context = static_cast<cDisplayListViewContext*>(view);
    scene->SceneCollectRenderables(context);
    // A second offer in the same frame adds no second set of views.
    viewer->AddViewsToDisplayList(context, 0);
    list->EndView(0, nullptr, 0);
    list->EndScene();
  }

  cJQRefPtr<RecordingBox> box{new RecordingBox()};
  cJQRefPtr<cSceneNode> scene;
  cJQRefPtr<cViewerRefNode> viewer;
  OuterViewer outer;
};

TEST_F(ViewerDisplayListTest, AQueuedViewerOpensItsViewOncePerFrameAndItsSceneIsCollected) {
  for (int frame = 0; frame < 2; ++frame) {
    box->calls.clear();
    OuterFrame();
    // Nested views close before the outer view's renderables are called.
    ASSERT_EQ(box->calls.size(), 2u) << "the viewer's own view, then the outer one";
    EXPECT_EQ(box->calls[0].viewer, static_cast<cCompositionTreeNode*>(viewer.get()));
    EXPECT_FLOAT_EQ(box->calls[0].camera.mvTranslation.y, -10.0f) << "the view's camera is the node's";
    EXPECT_EQ(box->calls[0].targetWidth, 64u) << "the default target is the device's";
    EXPECT_EQ(box->calls[1].viewer, nullptr);
    EXPECT_EQ(viewer->GetLastFrame(), sint32(list->GetFrameNumber()));
  }
}

TEST_F(ViewerDisplayListTest, AViewOffTheTargetOpensNothingAndAViewerIsNotQueuedInItsOwnView) {
  viewer->SetViewViewport(0, 1.5f, 0, 1, 1);
  OuterFrame();
  EXPECT_EQ(box->calls.size(), 1u) << "only the outer view";

  // The node's own view: its context names the node, so the node does not
  // queue itself again.
  viewer->SetViewViewport(0, 0, 0, 1, 1);
  list->BeginFrame(0);
  list->BeginScene();
  const float origin[2] = {0, 0}, size[2] = {1, 1}, depth[2] = {0, 1};
  auto* view = static_cast<cDisplayListViewContext*>(list->BeginView(
      viewer.get(), origin, size, depth, cTransform(), cMatrix4::Identity(), cMatrix4::Identity()));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->mpLightSetCache != nullptr, true) << "the node's light-set cache";
  viewer->AddToDisplayList(view, 0);
  EXPECT_EQ(view->AddViewerNode(box.get(), 0), 1u) << "the queue was empty";
  list->EndView(0, nullptr, 0);
  list->EndScene();
}

TEST_F(ViewerDisplayListTest, TheViewContextClipPlanesBoundTheFrustumInWorldSpace) {
  list->BeginFrame(0);
  list->BeginScene();
  // A camera 10 along -y looking along +y through the viewer node's projection.
  const cViewerView& v = viewer->GetView(0);
  const cTransform camera(cTransform::kTranslation, cMatrix3::Identity(), {0, -10, 0});
  const float origin[2] = {0, 0}, size[2] = {1, 1}, depth[2] = {0, 1};
  auto* view = static_cast<cDisplayListViewContext*>(
      list->BeginView(&outer, origin, size, depth, camera, v.projection, cMatrix4::Identity()));
  ASSERT_NE(view, nullptr);
  EXPECT_FLOAT_EQ(view->GetEyePosition().y, -10.0f);
  auto inside = [&](const cVector3& p) {
    for (uint32 i = 0; i < 6; ++i) {
      float pl[4];
      view->GetClipPlane(i, pl);
      if (pl[0] * p.x + pl[1] * p.y + pl[2] * p.z + pl[3] < 0) return false;
    }
    return true;
  };
  EXPECT_TRUE(inside({0, 0, 0}));
  EXPECT_FALSE(inside({0, -20, 0})) << "behind the eye";
  EXPECT_FALSE(inside({0, 200, 0})) << "beyond the far plane";
  EXPECT_FALSE(inside({50, 0, 0})) << "off to the side";
  list->EndView(0, nullptr, 0);
  list->EndScene();
}

TEST_F(ViewerDisplayListTest, RenderViewsWithoutTheSceneGraphsDisplayListDrawsNothing) {
  EXPECT_FALSE(viewer->RenderViews());
  EXPECT_TRUE(box->calls.empty());
}


TEST_F(ViewerDisplayListTest, ARecursiveViewerOpensOneExtraViewPerFrameAndAMirrorFollowsTheProperty) {
  viewer->SetIncludeInPartition(false);
  cJQRefPtr<cViewerRefNodeRecursive> extra(new cViewerRefNodeRecursive());
  extra->SetTranslation({0, -5, 0});
  extra->SetIncludeInPartition(true);
  scene->AddChild(extra.get());
  cJQRefPtr<nodetest::BoxNode> floor(new nodetest::BoxNode({5, 5, 0.1f}));
  floor->SetTranslation({0, 0, -2});
  scene->AddChild(floor.get());
  auto extraViews = [&] {
    size_t n = 0;
    for (const auto& c : box->calls) n += c.viewer == static_cast<cCompositionTreeNode*>(extra.get());
    return n;
  };
  // Two outer views in one frame: only the first gets the extra view, drawn
  // from the node's own camera.
  box->calls.clear();
  list->BeginFrame(0);
  list->BeginScene();
  for (int view = 0; view < 2; ++view) {
    const float origin[2] = {0, 0}, size[2] = {1, 1}, depth[2] = {0, 1};
    auto* context = static_cast<cDisplayListViewContext*>(
        list->BeginView(&outer, origin, size, depth, cTransform(), cMatrix4::Identity(), cMatrix4::Identity()));
    ASSERT_NE(context, nullptr);
    scene->SceneCollectRenderables(context);
    list->EndView(0, nullptr, 0);
  }
  list->EndScene();
  ASSERT_EQ(extraViews(), 1u);
  for (const auto& c : box->calls)
    if (c.viewer == static_cast<cCompositionTreeNode*>(extra.get())) {
      EXPECT_FLOAT_EQ(c.camera.mvTranslation.y, -5.0f);
      EXPECT_EQ(c.targetWidth, 64u);
    }

  // "reflectionWithExtraViewer" off: a plain target is unaffected, a mirror
  // adds nothing.
  ASSERT_TRUE(properties->SetValue("reflectionWithExtraViewer", AnyUint32(0)));
  const float plane[4] = {0, 0, 1, 0};
  extra->AttachTarget(floor.get(), plane, 0);
  box->calls.clear();
  OuterFrame();
  EXPECT_EQ(extraViews(), 1u);
  extra->AttachTarget(floor.get(), plane, kViewerTargetMirror);
  box->calls.clear();
  OuterFrame();
  EXPECT_EQ(extraViews(), 0u);
  ASSERT_TRUE(properties->SetValue("reflectionWithExtraViewer", AnyUint32(1)));
  box->calls.clear();
  OuterFrame();
  EXPECT_EQ(extraViews(), 1u);
  extra->AttachTarget(nullptr);
}

TEST_F(ViewerDisplayListTest, AViewClosedWhileTheDeviceIsNotReadyDrawsNothing) {
  // The device let go to be made again: the outer view still reports its
  // size, collects and closes, and the renderer touches no device target.
  outer.clear.mnFlags = 3;
  mDevice->ReplaceSettings(cJQGraphic4DeviceSettings());
  ASSERT_FALSE(mDevice->IsReady());
  box->calls.clear();
  OuterFrame();
  EXPECT_EQ(box->calls.size(), 1u) << "the outer view only: the viewer's default target has no size";
  mDevice->OnPaint(7);
  EXPECT_TRUE(mDevice->IsReady());
}

// With the scene-graph service running, the views' material slots come from
// its display list, and RenderViews draws a frame through it.
class ViewerServiceTest : public ViewerDisplayListTest {
 protected:
  void SetUp() override {
    ViewerDisplayListTest::SetUp();
    service = new cSceneGraphSystem();
    ASSERT_TRUE(mFrameWork.RegisterService(service.get()));
    service->Start();
    served = dynamic_cast<cDisplayList*>(GetDisplayList());
  }
  void TearDown() override {
    viewer.Clear();
    service->Stop();
    mFrameWork.UnregisterService(service.get());
    service.Clear();
    ViewerDisplayListTest::TearDown();
  }
  cJQRefPtr<cSceneGraphSystem> service;
  cDisplayList* served = nullptr;
};

TEST_F(ViewerServiceTest, MaterialSlotBlocksAreReservedGivenBackOnceAndRenderViewsDrawsAFrame) {
  ASSERT_NE(served, nullptr) << "the service's display list";
  const uint32 before = served->GetPartIndexCount();
  viewer->SetViewMaterialCount(0, 2);
  const sint32 block = viewer->GetView(0).viewMaterialBlock;
  ASSERT_GE(block, 0);
  EXPECT_EQ(served->GetPartIndexTable()[size_t(block)], -3) << "reserved";
  // A clone reserves a block of its own.
  void* p = nullptr;
  ASSERT_TRUE(viewer->Clone(1, kIIDViewerRefNode, &p, nullptr));
  cJQRefPtr<cViewerRefNode> clone;
  clone.Attach(static_cast<cViewerRefNode*>(p));
  ASSERT_EQ(clone->GetViewCount(), 1u);
  EXPECT_NE(clone->GetView(0).viewMaterialBlock, block);
  // Growing the list past its block moves it to a block that fits.
  viewer->SetViewMaterial(0, 3, nullptr);
  EXPECT_EQ(viewer->GetView(0).viewMaterials.size(), 4u);
  const sint32 grown = viewer->GetView(0).viewMaterialBlock;
  ASSERT_GE(grown, 0);
  for (sint32 i = grown; i < grown + 4; ++i) EXPECT_EQ(served->GetPartIndexTable()[size_t(i)], -3);
  viewer->SetViewCount(0);
  for (sint32 i = grown; i < grown + 4; ++i) EXPECT_NE(served->GetPartIndexTable()[size_t(i)], -3) << "given back";
  clone.Clear();
  EXPECT_GE(served->GetPartIndexCount(), before + 6) << "both blocks lie in the table";

  viewer->SetViewCount(1);
  cJQGraphic4DeviceEventData created;
  created.data.kind = 1;
  served->HandleEvent(kMsgCurrentDeviceEvent, 0, &created, nullptr);
  box->calls.clear();
  ASSERT_TRUE(viewer->RenderViews());
  ASSERT_EQ(box->calls.size(), 1u);
  EXPECT_EQ(box->calls[0].viewer, static_cast<cCompositionTreeNode*>(viewer.get()));
  EXPECT_EQ(viewer->GetLastFrame(), sint32(served->GetFrameNumber()));
}

TEST_F(ViewerServiceTest, ReadViewListsAndRecursiveViewersReserveBlocksOfTheirOwn) {
  ASSERT_NE(served, nullptr);
  viewer->SetViewMaterialCount(0, 2);
  const sint32 block = viewer->GetView(0).viewMaterialBlock;
  cSGMemoryWriter w;
  ASSERT_TRUE(viewer->Write(w, nullptr));
  cJQRefPtr<cViewerRefNode> read(new cViewerRefNode());
  cSGMemoryReader in(reinterpret_cast<const uint8*>(w.mBytes.data()), w.mBytes.size());
  ASSERT_TRUE(read->Read(in, nullptr));
  const sint32 readBlock = read->GetView(0).viewMaterialBlock;
  ASSERT_GE(readBlock, 0);
  EXPECT_NE(readBlock, block);
  EXPECT_EQ(served->GetPartIndexTable()[size_t(readBlock) + 1], -3);
  read.Clear();
  EXPECT_NE(served->GetPartIndexTable()[size_t(readBlock)], -3) << "given back with the node";
  EXPECT_EQ(served->GetPartIndexTable()[size_t(block)], -3) << "the original keeps its block";

  // The recursive viewer: a block for its list, grown with it, one of its
  // own for a clone, given back with the node.
  cJQRefPtr<cViewerRefNodeRecursive> extra(new cViewerRefNodeRecursive());
  extra->SetViewMaterialCount(1);
  const sint32 first = extra->GetViewMaterialBlock();
  ASSERT_GE(first, 0);
  EXPECT_EQ(served->GetPartIndexTable()[size_t(first)], -3);
  extra->SetViewMaterial(2, nullptr);
  const sint32 grown = extra->GetViewMaterialBlock();
  ASSERT_GE(grown, 0);
  for (sint32 i = grown; i < grown + 3; ++i) EXPECT_EQ(served->GetPartIndexTable()[size_t(i)], -3);
  void* p = nullptr;
  ASSERT_TRUE(extra->Clone(0, kIIDViewerRefNodeRecursive, &p, nullptr));
  cJQRefPtr<cViewerRefNodeRecursive> copy;
  copy.Attach(static_cast<cViewerRefNodeRecursive*>(p));
  EXPECT_GE(copy->GetViewMaterialBlock(), 0);
  EXPECT_NE(copy->GetViewMaterialBlock(), grown);
  extra.Clear();
  for (sint32 i = grown; i < grown + 3; ++i) EXPECT_NE(served->GetPartIndexTable()[size_t(i)], -3) << "given back";
}

TEST_F(ViewerServiceTest, NodesStampTheFrameOfTheDisplayListTheServiceHoldsNow) {
  ASSERT_NE(served, nullptr);
  // Each stamp reads the frame the list is at, also when it is kept.
  for (uint32 i = 0; i < 3; ++i) {
    served->BeginFrame(0);
    box->AddRenderGroupMask(2u << i);
    EXPECT_EQ(box->GetLastModifiedFrame(), served->GetFrameNumber());
  }
  ASSERT_GT(served->GetFrameNumber(), 2u);
  // A stopped service holds no list: frame 0. Started again it holds a new
  // one, whose frames count from the start.
  service->Stop();
  EXPECT_EQ(SGNodesFrameNumber(), 0u);
  service->Start();
  auto* again = dynamic_cast<cDisplayList*>(GetDisplayList());
  ASSERT_NE(again, nullptr);
  again->BeginFrame(0);
  box->AddRenderGroupMask(1u << 10);
  EXPECT_EQ(box->GetLastModifiedFrame(), again->GetFrameNumber());
  // A service taken out of the framework is not asked, though it and its
  // list live on.
  ASSERT_TRUE(mFrameWork.UnregisterService(service.get()));
  EXPECT_EQ(SGNodesFrameNumber(), 0u);
  ASSERT_TRUE(mFrameWork.RegisterService(service.get()));
  EXPECT_EQ(SGNodesFrameNumber(), again->GetFrameNumber());
}

}  // namespace
