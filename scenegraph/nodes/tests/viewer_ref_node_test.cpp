// The viewer reference node: lazy projections (first use, clipped
// viewports, given matrices, zero sub-windows, orthographic views), the
// mapping of points between world and device space, clones, and the stored
// form (round trip, a hand-written version 12 record, damaged records).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "framework/core/JQCOM.h"
#include "framework/util/JQPropertyMap.h"
#include "scenegraph/nodes/Light.h"
#include "scenegraph/core/SGNodeVisitor.h"
#include "scenegraph/nodes/ViewerRefNode.h"
#include "scenegraph/nodes/ViewerRefNodeRecursive.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

namespace {

using namespace nJQD3D9;

// A render-target surface of a size the test sets; not counted.
class Surface final : public cIJQGraphic4Surface {
 public:
  uint32 width = 200, height = 100;
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void ReleaseDeviceObject() override {}
  cIJQGraphic4DeviceDX* GetDevice() override { return nullptr; }
  cIJQGraphic4DeviceDX* GetDeviceDX() override { return nullptr; }
  bool IsCreated() override { return true; }
  uint32 GetSystemMemorySize() override { return 0; }
  bool SurvivesDeviceReset() override { return false; }
  bool IsValidForDevice() override { return true; }
  DWORD SetPriority(DWORD) override { return 0; }
  void PreLoad() override {}
  D3DPOOL GetPool() override { return D3DPOOL_DEFAULT; }
  uint32 GetVideoMemorySize() override { return 0; }
  DWORD GetPriority() override { return 0; }
  bool CopyRectFrom(const POINT&, cIJQGraphic4Surface*, const RECT*) override { return false; }
  bool CopyFrom(cIJQGraphic4Surface*) override { return false; }
  bool StretchRectFrom(const RECT*, cIJQGraphic4Surface*, const RECT*) override { return false; }
  bool StretchFrom(cIJQGraphic4Surface*) override { return false; }
  uint32 GetSurfaceKind() override { return 4; }
  uint32 GetWidth() override { return width; }
  uint32 GetHeight() override { return height; }
  cIJQGraphic4PixelFormat* GetPixelFormat() override { return nullptr; }
  D3DMULTISAMPLE_TYPE GetMultiSampleType() override { return D3DMULTISAMPLE_NONE; }
  DWORD GetMultiSampleQuality() override { return 0; }
};

class ViewerRefNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(com.Start());
    node = new cViewerRefNode();
    node->SetViewCount(1);
  }
  void TearDown() override {
    node.Clear();
    com.Stop();
  }
  std::string Written() {
    cSGMemoryWriter w;
    EXPECT_TRUE(node->Write(w, nullptr));
    return w.mBytes;
  }
  bool Read(const std::string& bytes) {
    cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    return node->Read(in, nullptr) && !in.Failed();
  }

  nodetest::ProvidedFakes fakes;
  cJQCOM com;
  cJQRefPtr<cViewerRefNode> node;
};

TEST_F(ViewerRefNodeTest, FirstUseComputesThePerspectiveProjection) {
  EXPECT_EQ(node->GetTargetAspect(), 0.0f);
  const cMatrix4& p = node->GetView(0).projection;
  const float c = 1.0f / std::tan(0.5f * 1.0471976f);
  // Camera space: x right, y forward (depth), z up. Target aspect 1.
  EXPECT_NEAR(p(0, 0), c, 1e-5f);
  EXPECT_NEAR(p(1, 2), c, 1e-5f);
  EXPECT_NEAR(p(2, 1), 100.0f / 99.0f, 1e-5f);
  EXPECT_NEAR(p(2, 3), -100.0f / 99.0f, 1e-5f);
  EXPECT_EQ(p(3, 1), 1.0f);
  EXPECT_EQ(p(3, 3), 0.0f);
  EXPECT_EQ(node->GetView(0).projectionDirty, 0);
}

TEST_F(ViewerRefNodeTest, ViewportsSubWindowsAndGivenMatrices) {
  const float c = 1.0f / std::tan(0.5f * 1.0471976f);
  // The left half lies off the target: the same scale, only the right half.
  node->SetViewViewport(0, -0.5f, 0.0f, 1.0f, 1.0f);
  EXPECT_NEAR(node->GetView(0).projection(0, 0), 2.0f * c, 1e-5f);
  EXPECT_NEAR(node->GetView(0).projection(0, 1), -1.0f, 1e-5f);
  node->SetViewViewport(0, 0.0f, 0.0f, 1.0f, 1.0f);

  // A zero sub-window gives an all-zero projection.
  node->SetViewSubWindow(0, 0.0f, 0.0f, 0.0f, 1.0f);
  for (float v : node->GetView(0).projection.m) EXPECT_EQ(v, 0.0f);
  // The right half of the view fills the viewport.
  node->SetViewSubWindow(0, 0.5f, 0.0f, 0.5f, 1.0f);
  EXPECT_NEAR(node->GetView(0).projection(0, 0), 2.0f * c, 1e-5f);
  EXPECT_NEAR(node->GetView(0).projection(0, 1), -1.0f, 1e-5f);  // (1 - 0.5 - 1) / 0.5 times w
  node->SetViewSubWindow(0, 0.0f, 0.0f, 1.0f, 1.0f);

  cMatrix4 given = cMatrix4::Identity();
  given(0, 3) = 7.0f;
  node->SetViewProjectionMatrix(0, given);
  node->SetViewNearFar(0, 2.0f, 50.0f);  // dirty, but a given matrix is kept
  EXPECT_EQ(node->GetView(0).projection(0, 3), 7.0f);
  node->SetViewFOV(0, 1.0f);
  EXPECT_EQ(node->GetView(0).projectionType, kViewProjectionPerspective);
  EXPECT_NEAR(node->GetView(0).projection(0, 0), 1.0f / std::tan(0.5f), 1e-5f);

  node->SetViewOrthographic(0, -2, 2, -1, 1, 0, 10);
  const cMatrix4& o = node->GetView(0).projection;
  EXPECT_NEAR(o(0, 0), 0.5f, 1e-6f);
  EXPECT_NEAR(o(1, 2), 0.5f, 1e-6f);  // from the horizontal extent and the aspect
  EXPECT_NEAR(o(2, 1), 0.1f, 1e-6f);
  EXPECT_EQ(o(3, 3), 1.0f);
}

TEST_F(ViewerRefNodeTest, TargetSizeSetsTheAspectAndTheViewportMatrix) {
  Surface target;
  node->SetRenderTarget(&target, nullptr, 1.0f);
  const float c = 1.0f / std::tan(0.5f * 1.0471976f);
  EXPECT_NEAR(node->GetView(0).projection(1, 2), 2.0f * c, 1e-5f);  // 200 by 100
  target.width = 100;  // the size is polled at every fetch
  EXPECT_NEAR(node->GetView(0).projection(1, 2), c, 1e-5f);
  target.width = 200;
  node->SetRenderTarget(&target, nullptr, 2.0f);  // wide pixels
  EXPECT_NEAR(node->GetView(0).projection(1, 2), c, 1e-5f);

  node->SetViewViewport(0, 0.5f, 0.0f, 0.5f, 1.0f);
  node->SetViewDepthRange(0, 0.25f, 0.75f);
  const cMatrix4 m = node->GetViewportMatrix(0);
  EXPECT_EQ(m(0, 0), 50.0f);
  EXPECT_EQ(m(0, 3), 150.0f);
  EXPECT_EQ(m(1, 1), -50.0f);
  EXPECT_EQ(m(1, 3), 50.0f);
  EXPECT_EQ(m(2, 2), 0.5f);
  EXPECT_EQ(m(2, 3), 0.25f);
  // A viewport off the target: the identity.
  node->SetViewViewport(0, 1.5f, 0.0f, 0.5f, 1.0f);
  EXPECT_EQ(node->GetViewportMatrix(0)(0, 0), 1.0f);
  EXPECT_EQ(node->GetViewportMatrix(0)(0, 3), 0.0f);

  // Screen and world round trip through the right half of the target.
  node->SetViewViewport(0, 0.5f, 0.0f, 0.5f, 1.0f);
  const cVector3 world(1, 8, -0.5f);
  const cVector3 screen = node->WorldToScreen(world, 0);
  EXPECT_GT(screen.x, 100.0f);
  EXPECT_LT(screen.x, 200.0f);
  const cVector3 back = node->ScreenToWorld(screen, 0);
  EXPECT_NEAR(back.x, world.x, 1e-3f);
  EXPECT_NEAR(back.y, world.y, 1e-3f);
  EXPECT_NEAR(back.z, world.z, 1e-3f);
  node->SetRenderTarget(nullptr, nullptr, 1.0f);
}

TEST_F(ViewerRefNodeTest, PixelAspectViewAspectAndProjectionOffsetByHand) {
  cJQRefPtr<cJQPropertyMapString> props(new cJQPropertyMapString());
  SGLightsProvideProperties(props.get());
  Surface target;  // 200 x 100
  node->SetRenderTarget(&target, nullptr, 2.0f);  // pixels twice as wide as high
  node->SetViewPixelAspectRatio(0, 0.5f);
  const float c = 1.0f / std::tan(0.5f * 1.0471976f);
  struct Case {
    bool usePixelAspect, viewAspect;
    float a;  // the vertical scale over the horizontal one
  } cases[] = {
      // target aspect 200 / (2 x 100) = 1; the view's own 1 / 0.5 = 2
      {true, false, 2.0f},
      // without pixel aspects: the target's 200 / 100 and the view's 1 / 1
      {false, false, 2.0f},
      // the view's own numbers alone, its pixel aspect always counted
      {true, true, 2.0f},
      {false, true, 2.0f},
  };
  for (const Case& k : cases) {
    // A boolean property, as the application's options keep their switches.
    props->SetValue("usePixelAspectRatio", AnyBoolean(k.usePixelAspect));
    node->SetViewUseViewAspect(0, k.viewAspect);
    node->UpdateTargetAspect();
    const cMatrix4& p = node->GetView(0).projection;
    EXPECT_NEAR(p(0, 0), c, 1e-5f) << k.usePixelAspect << k.viewAspect;
    EXPECT_NEAR(p(1, 2), k.a * c, 1e-5f) << k.usePixelAspect << k.viewAspect;
  }
  // A pixel aspect of 1 on the view tells the cases apart.
  node->SetViewPixelAspectRatio(0, 1.0f);
  const Case second[] = {{true, false, 1.0f}, {false, false, 2.0f}, {true, true, 1.0f}, {false, true, 1.0f}};
  for (const Case& k : second) {
    props->SetValue("usePixelAspectRatio", AnyBoolean(k.usePixelAspect));
    node->SetViewUseViewAspect(0, k.viewAspect);
    node->UpdateTargetAspect();
    EXPECT_NEAR(node->GetView(0).projection(1, 2), k.a * c, 1e-5f) << k.usePixelAspect << k.viewAspect;
  }
  props->SetValue("usePixelAspectRatio", AnyBoolean(true));
  node->SetViewUseViewAspect(0, false);
  // A projection offset of half a viewport shifts the centre by 0.5 / 0.5.
  node->SetViewProjectionOffset(0, 0.25f, -0.5f);
  const cMatrix4& p = node->GetView(0).projection;
  EXPECT_NEAR(p(0, 1), 0.5f, 1e-6f);
  EXPECT_NEAR(p(1, 1), 1.0f, 1e-6f) << "-oy with oy = -0.5 / 0.5";
  // Orthographic: the offset and the bounds' centre enter the last column.
  node->SetViewOrthographic(0, -1, 3, -2, 2, 0, 10);
  const cMatrix4& o = node->GetView(0).projection;
  EXPECT_NEAR(o(0, 0), 0.5f, 1e-6f);
  EXPECT_NEAR(o(0, 3), 0.5f - 0.5f, 1e-6f) << "ox - (l + r) / (r - l)";
  EXPECT_NEAR(o(1, 3), 1.0f, 1e-6f) << "-(b + t) / (t - b) - oy";
  node->SetRenderTarget(nullptr, nullptr, 1.0f);
  SGLightsProvideProperties(nullptr);
}

TEST_F(ViewerRefNodeTest, WorldAndDevicePointsMapBothWays) {
  node->SetTranslation(cVector3(5, 0, 0));
  node->SetViewEyeTransform(0, cRigidTransform(cVector3(0, -10, 0), cQuaternion::Identity()));
  // Ten units in front of the eye, on the axis: the centre of the view.
  const cVector3 d = node->WorldToDevice(cVector3(5, 0, 0), 0);
  EXPECT_NEAR(d.x, 0.0f, 1e-5f);
  EXPECT_NEAR(d.y, 0.0f, 1e-5f);
  const cVector3 back = node->DeviceToWorld(d, 0);
  EXPECT_NEAR(back.x, 5.0f, 1e-3f);
  EXPECT_NEAR(back.y, 0.0f, 1e-3f);
  EXPECT_NEAR(back.z, 0.0f, 1e-3f);
  const cVector3 q = node->DeviceToWorld(node->WorldToDevice(cVector3(6, 3, 1), 0), 0);
  EXPECT_NEAR(q.x, 6.0f, 1e-3f);
  EXPECT_NEAR(q.y, 3.0f, 1e-3f);
  EXPECT_NEAR(q.z, 1.0f, 1e-3f);
  // Right of the axis is right on the device, above is up.
  const cVector3 r = node->WorldToDevice(cVector3(6, 0, 1), 0);
  EXPECT_GT(r.x, 0.0f);
  EXPECT_GT(r.y, 0.0f);
}

TEST_F(ViewerRefNodeTest, FieldOfViewAndClipAttributesPerView) {
  node->SetViewCount(3);
  cAttributeInfo info;
  ASSERT_TRUE(node->GetAttributeInfo(&info, kViewerNearFarClip));
  EXPECT_EQ(info.indexCount, 3u);
  EXPECT_EQ(info.valueTypeId, kTypeIdAttributeValueF2);
  node->SetViewProjectionMatrix(2, cMatrix4::Identity());
  cAttributeValueF1 fov(0.5f);
  ASSERT_TRUE(node->SetAttribute(kViewerFOV, 2, &fov));
  EXPECT_EQ(node->GetView(2).projectionType, kViewProjectionPerspective);
  cAttributeValueF2 clip;
  clip.Data()[0] = 0.5f;
  clip.Data()[1] = 500.0f;
  ASSERT_TRUE(node->SetAttribute(kViewerNearFarClip, 1, &clip));
  EXPECT_EQ(node->GetView(1).farClip, 500.0f);
  cAttributeValueF2 read;
  ASSERT_TRUE(node->GetAttribute(&read, kViewerNearFarClip, 1));
  EXPECT_EQ(read.Data()[0], 0.5f);
  cAttributeValueF1 readFov;
  ASSERT_TRUE(node->GetAttribute(&readFov, kViewerFOV, 2));
  EXPECT_EQ(readFov.Data()[0], 0.5f);
  // Another kind of value is refused; a view the node does not have is
  // refused for both attributes, changes nothing and reads zeros.
  EXPECT_FALSE(node->SetAttribute(kViewerFOV, 0, &clip));
  EXPECT_FALSE(node->SetAttribute(kViewerFOV, 3, &fov));
  EXPECT_FALSE(node->SetAttribute(kViewerNearFarClip, 3, &clip));
  EXPECT_EQ(node->GetViewCount(), 3u);
  node->SetViewNearFar(7, 1.0f, 2.0f);
  ASSERT_TRUE(node->GetAttribute(&read, kViewerNearFarClip, 9));
  EXPECT_EQ(read.Data()[0], 0.0f);
  EXPECT_EQ(read.Data()[1], 0.0f);

  sAttributeBindingRange range;
  node->GetAttributeIndexRange(range, kViewerFOV);
  uint32 steps = 0;
  for (; !range.current->Equals(range.end.get()) && steps < 10; range.current->Next(), ++steps) {
    const char *group = nullptr, *name = nullptr;
    range.current->Get(&group, &name);
    EXPECT_STREQ(group, "viewersGroup");
    EXPECT_STREQ(name, "fov");
  }
  EXPECT_EQ(steps, 3u);
}

TEST_F(ViewerRefNodeTest, IdentityAndVisitor) {
  struct Visitor final : cNodeVisitor {
    int viewers = 0, bases = 0;
    void VisitViewerRefNode(cCompositionTreeNode* node) override {
      ++viewers;
      cNodeVisitor::VisitViewerRefNode(node);
    }
    void VisitViewerRefNodeBase(cCompositionTreeNode*) override { ++bases; }
  } visitor;
  node->Accept(&visitor);
  EXPECT_EQ(visitor.viewers, 1);
  EXPECT_EQ(visitor.bases, 1);
  EXPECT_TRUE(node->IsA(kIIDViewerRefNode));
  EXPECT_TRUE(node->IsA(kIIDViewerRefNodeBase));
  EXPECT_EQ(node->GetClassDescriptor().mnVersion, 14u);
  // Created by class id through the node director.
  cJQRefPtr<cIJQUnknown> made;
  made = SGNewViewerRefNode();  // a new object holds no reference yet
  void* p = nullptr;
  ASSERT_TRUE(made->QueryInterface(kIIDViewerRefNode, &p));
  static_cast<cViewerRefNode*>(p)->Release();
}

TEST_F(ViewerRefNodeTest, CloneCopiesTheViews) {
  node->SetViewCount(2);
  node->SetViewNearFar(1, 3.0f, 30.0f);
  void* p = nullptr;
  ASSERT_TRUE(node->Clone(0, kIIDViewerRefNode, &p, nullptr));
  cJQRefPtr<cViewerRefNode> copy;
  copy.Attach(static_cast<cViewerRefNode*>(p));
  ASSERT_EQ(copy->GetViewCount(), 2u);
  EXPECT_EQ(copy->GetView(1).nearClip, 3.0f);
  ASSERT_TRUE(node->Clone(2, kIIDViewerRefNode, &p, nullptr));
  copy.Attach(static_cast<cViewerRefNode*>(p));
  EXPECT_EQ(copy->GetViewCount(), 0u);
}

TEST_F(ViewerRefNodeTest, StoredForm) {
  node->SetViewCount(2);
  node->SetViewNearFar(0, 2.0f, 40.0f);
  node->SetViewEyeTransform(1, cRigidTransform(cVector3(1, 2, 3), cQuaternion{0, 0, 1, 0}));
  cMatrix4 given = cMatrix4::Identity();
  given(1, 3) = 4.0f;
  node->SetViewProjectionMatrix(1, given);
  node->SetViewMaterialCount(1, 2);
  const std::string bytes = Written();
  node = new cViewerRefNode();
  ASSERT_TRUE(Read(bytes));
  ASSERT_EQ(node->GetViewCount(), 2u);
  EXPECT_EQ(node->GetView(0).farClip, 40.0f);
  EXPECT_EQ(node->GetView(1).eyeTransform.mvTranslation.z, 3.0f);
  EXPECT_EQ(node->GetView(1).eyeTransform.mqRotation.z, 1.0f);
  EXPECT_EQ(node->GetView(1).projection(1, 3), 4.0f);
  EXPECT_EQ(node->GetView(1).viewMaterials.size(), 2u);
  EXPECT_EQ(Written(), bytes);

  // Version 12: no view-aspect byte, the projection always stored.
  const std::string viewBase = bytes.substr(0, bytes.size() - 4 - (4 + 1 + 27 * 4 + 4) - (4 + 1 + 27 * 4 + 64 + 4 + 2));
  const size_t descriptor = 1 + std::strlen("cViewerRefNode") + 8;
  std::string v12 = viewBase;
  v12[descriptor - 4] = 12;
  auto u32 = [&](uint32 v) { v12.append(reinterpret_cast<const char*>(&v), 4); };
  auto f = [&](float v) { v12.append(reinterpret_cast<const char*>(&v), 4); };
  u32(1);
  u32(kViewProjectionPerspective);
  const float fields[20] = {0, 0, 1, 1, 0, 0, 1, 1, 1, 25, 1, 0, 1, 1.0f, 0, 0, 0, 0, 0, 0};
  for (float x : fields) f(x);
  for (float x : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f}) f(x);
  for (int i = 0; i < 16; ++i) f(9.0f);
  u32(0);
  node = new cViewerRefNode();
  ASSERT_TRUE(Read(v12));
  ASSERT_EQ(node->GetViewCount(), 1u);
  EXPECT_EQ(node->GetView(0).farClip, 25.0f);
  EXPECT_NEAR(node->GetView(0).projection(0, 0), 1.0f / std::tan(0.5f), 1e-5f);  // recomputed

  // Damaged: every cut fails and keeps the views; a count beyond the record.
  for (size_t n = viewBase.size(); n < bytes.size(); ++n) {
    EXPECT_FALSE(Read(bytes.substr(0, n))) << n;
    EXPECT_EQ(node->GetViewCount(), 1u) << n;
  }
  std::string huge = viewBase;
  huge.append("\xff\xff\xff\x0f", 4);
  EXPECT_FALSE(Read(huge));
  // Before version 12 a view is a stored viewer: it needs the object reader.
  std::string v11 = viewBase;
  v11[descriptor - 4] = 11;
  v11.append("\x01\x00\x00\x00", 4);
  EXPECT_FALSE(Read(v11));
  EXPECT_EQ(node->GetViewCount(), 1u);
}

// ---------------------------------------------------------------- the recursive viewer

class RecursiveViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(com.Start());
    node = new cViewerRefNodeRecursive();
    node->SetRenderTarget(&target, nullptr, 1.0f);
    mirror = new nodetest::BoxNode({2, 2, 0.5f});
  }
  void TearDown() override {
    node->AttachTarget(nullptr);
    node.Clear();
    mirror.Clear();
    com.Stop();
  }
  static cMatrix4 Perspective() {
    // 90 degrees, near 1, far 100, camera y forward, z up.
    cMatrix4 p = cMatrix4::Zero();
    p(0, 0) = 1;
    p(1, 2) = 1;
    p(2, 1) = 100.0f / 99.0f;
    p(2, 3) = -100.0f / 99.0f;
    p(3, 1) = 1;
    return p;
  }
  static cTransform ViewOfCameraAt(const cVector3& eye) {
    cTransform view(cTransform::kTranslation, cMatrix3::Identity(), eye);
    view.Invert();
    return view;
  }
  static void Clip(const cMatrix4& m, const cVector3& p, float out[4]) {
    for (int r = 0; r < 4; ++r) out[r] = m(r, 0) * p.x + m(r, 1) * p.y + m(r, 2) * p.z + m(r, 3);
  }

  nodetest::ProvidedFakes fakes;
  cJQCOM com;
  Surface target;  // 200 x 100
  cJQRefPtr<cViewerRefNodeRecursive> node;
  cJQRefPtr<nodetest::BoxNode> mirror;
  const float whole[4] = {0, 0, 1, 1};
};

TEST_F(RecursiveViewerTest, NewNodeIdentityAndClearSettings) {
  cViewerClearSettings c;
  node->GetClearSettings(c);
  EXPECT_EQ(c.mnFlags, 0u);
  EXPECT_EQ(c.mColor[0], 1.0f);
  EXPECT_EQ(c.mColor[1], 0.0f);
  EXPECT_EQ(c.mfDepth, 1.0f);
  EXPECT_TRUE(node->IsA(kIIDViewerRefNodeRecursive));
  EXPECT_TRUE(node->IsA(kIIDViewerRefNodeBase));
  EXPECT_FALSE(node->IsA(kIIDViewerRefNode));
  void* p = nullptr;
  ASSERT_TRUE(node->QueryInterface(kIIDViewerRefNodeRecursive, &p));
  EXPECT_EQ(p, static_cast<void*>(node.get()));
  node->Release();
  EXPECT_FALSE(node->GetMaskBits() & (1u << kIncludeInPartitionMaskBit));
  // The full-target viewport matrix of the 200 x 100 target.
  const cMatrix4 vp = node->GetFullTargetViewportMatrix();
  EXPECT_EQ(vp(0, 0), 100.0f);
  EXPECT_EQ(vp(0, 3), 100.0f);
  EXPECT_EQ(vp(1, 1), -50.0f);
  EXPECT_EQ(vp(1, 3), 50.0f);
}

TEST_F(RecursiveViewerTest, TheMirrorReflectsTheOuterCameraAndClipsAtTheMirrorPlane) {
  // A floor mirror: the plane z = 0 of a target lying at z = -1.
  mirror->SetTranslation({0, 0, -1});
  const float plane[4] = {0, 0, 1, 0};
  node->AttachTarget(mirror.get(), plane, kViewerTargetMirror);
  const cTransform outerView = ViewOfCameraAt({0, -10, 2});
  cViewerRefNodeRecursive::sExtraView e;
  ASSERT_TRUE(node->ComputeExtraView(whole, outerView, Perspective(), e));
  // The camera below the mirror, looking the same way, its up axis turned
  // down and its right axis flipped: a proper rotation.
  EXPECT_NEAR(e.camera.mvTranslation.x, 0.0f, 1e-5f);
  EXPECT_NEAR(e.camera.mvTranslation.y, -10.0f, 1e-5f);
  EXPECT_NEAR(e.camera.mvTranslation.z, -4.0f, 1e-5f);
  const float axes[3][3] = {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(e.camera.mMatrix(r, c), axes[r][c], 1e-5f) << r << c;
  EXPECT_EQ(e.view.muFlags, 3u);
  // A world point seen by the reflected camera is its mirror image seen by
  // the outer camera, with x flipped.
  const cVector3 p(1.5f, 3, 0.5f), image(1.5f, 3, -2.5f);
  const cVector3 a = e.view.TransformPoint(p), b = outerView.TransformPoint(image);
  EXPECT_NEAR(a.x, -b.x, 1e-4f);
  EXPECT_NEAR(a.y, b.y, 1e-4f);
  EXPECT_NEAR(a.z, b.z, 1e-4f);
  // The near plane lies in the mirror: a point on it has clip z 0, a point
  // above it (what the mirror shows) lies inside, one below it outside.
  const cMatrix4 m = e.projection * e.view.ToMatrix4();
  float c[4];
  Clip(m, {0.5f, 4, -1}, c);
  EXPECT_NEAR(c[2], 0.0f, 1e-4f);
  Clip(m, {0, 4, 0}, c);
  EXPECT_GT(c[2], 0.0f);
  EXPECT_GT(c[3], 0.0f);
  Clip(m, {0, 4, -2}, c);
  EXPECT_LT(c[2], 0.0f);
  // x, y and w keep the outer projection's rows.
  for (int r : {0, 1, 3})
    for (int k = 0; k < 4; ++k) EXPECT_EQ(e.projection(r, k), Perspective()(r, k));
}

TEST_F(RecursiveViewerTest, ANearPlaneThroughTheEyeLeavesTheProjection) {
  // Identity outer projection: q is the plane in the reflected camera's
  // space, so q.w is the eye's distance from the mirror.
  struct Case {
    float d;
    bool changed;
  } cases[] = {{0.0f, false}, {0.5e-10f, false}, {-1.0e-10f, false}, {5e-10f, true}, {-5e-10f, true}, {1.0f, true}};
  for (const Case& k : cases) {
    const float plane[4] = {0, 0, 1, k.d};
    node->AttachTarget(mirror.get(), plane, kViewerTargetMirror);
    cViewerRefNodeRecursive::sExtraView e;
    node->ComputeExtraView(whole, cTransform(), cMatrix4::Identity(), e);
    const bool identity = std::memcmp(e.projection.m, cMatrix4::Identity().m, sizeof e.projection.m) == 0;
    EXPECT_EQ(!identity, k.changed) << k.d;
  }
}

TEST_F(RecursiveViewerTest, WithoutAUsableTargetTheNodesOwnCameraAndTheOuterProjection) {
  node->SetTranslation({3, 0, 0});
  const cTransform outerView = ViewOfCameraAt({0, -10, 2});
  for (bool infinite : {false, true}) {
    struct Infinite final : cRenderableNode {
      bool HasInfiniteBounds() override { return true; }
      void AddToDisplayList(cRenderContext*, uint32) override {}
      void SubmitRenderParts(cRenderContext*, uint32) override {}
      cCompositionTreeNode* NewEmpty() override { return new Infinite(); }
    };
    cJQRefPtr<Infinite> far(new Infinite());
    const float plane[4] = {0, 0, 1, 0};
    if (infinite) node->AttachTarget(far.get(), plane, kViewerTargetMirror | kViewerTargetRestrictToScreenRect);
    cViewerRefNodeRecursive::sExtraView e;
    ASSERT_TRUE(node->ComputeExtraView(whole, outerView, Perspective(), e));
    EXPECT_NEAR(e.camera.mvTranslation.x, 3.0f, 1e-6f) << infinite;
    EXPECT_NEAR(e.view.mvTranslation.x, -3.0f, 1e-6f) << infinite;
    EXPECT_EQ(std::memcmp(e.projection.m, Perspective().m, sizeof e.projection.m), 0) << infinite;
    EXPECT_EQ(e.corners[2], 1.0f);
    node->AttachTarget(nullptr);
  }
}

TEST_F(RecursiveViewerTest, TheViewIsRestrictedToTheTargetsScreenRectangle) {
  // Identity camera and projection: device x and y are the camera's x and y.
  struct Case {
    cVector3 at, half;
    float corners[4];  // expected, or all 0 for no view
  } cases[] = {
      {{0, 0, 0}, {0.5f, 0.25f, 0.1f}, {0.25f, 0.375f, 0.75f, 0.625f}},
      {{0.75f, 0, 0}, {0.5f, 0.25f, 0.1f}, {0.625f, 0.375f, 1.0f, 0.625f}},  // clamped at the right edge
      {{3, 0, 0}, {0.5f, 0.25f, 0.1f}, {0, 0, 0, 0}},                         // wholly outside
  };
  for (const Case& k : cases) {
    mirror->SetTranslation(k.at);
    mirror->SetHalf(k.half);
    const float plane[4] = {0, 0, 1, 0};
    node->AttachTarget(mirror.get(), plane, kViewerTargetRestrictToScreenRect);
    cViewerRefNodeRecursive::sExtraView e;
    const bool opened = node->ComputeExtraView(whole, cTransform(), cMatrix4::Identity(), e);
    EXPECT_EQ(opened, k.corners[2] != 0.0f) << k.at.x;
    if (!opened) continue;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(e.corners[i], k.corners[i], 1e-6f) << k.at.x << " " << i;
    // The restricted projection and viewport together map like the full
    // ones: T undoes S.
    const cMatrix4 restricted = e.viewport * e.projection, full = node->GetFullTargetViewportMatrix();
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(restricted.m[i], full.m[i], 1e-4f) << i;
  }
}

TEST_F(RecursiveViewerTest, StoredFormAndViewMaterials) {
  const float plane[4] = {0, 0, 1, 0.5f};
  node->AttachTarget(nullptr, plane, 0);
  node->SetRenderType(5);
  node->SetViewMaterialCount(2);  // no display list: no block
  EXPECT_EQ(node->GetViewMaterialCount(), 2u);
  EXPECT_EQ(node->GetViewMaterialBlock(), -1);
  node->SetViewMaterial(3, nullptr);
  EXPECT_EQ(node->GetViewMaterialCount(), 4u);
  cSGMemoryWriter w;
  ASSERT_TRUE(node->Write(w, nullptr));
  const std::string bytes = w.mBytes;
  const size_t descriptor = 1 + std::strlen("cViewerRefNodeRecursive") + 8;
  EXPECT_EQ(bytes.substr(1, descriptor - 9), "cViewerRefNodeRecursive");
  EXPECT_EQ(bytes.substr(bytes.size() - 8), std::string("\x04\x00\x00\x00\x00\x00\x00\x00", 8))
      << "four entries without names";
  cJQRefPtr<cViewerRefNodeRecursive> read(new cViewerRefNodeRecursive());
  auto readInto = [&](const std::string& b) {
    cSGMemoryReader in(reinterpret_cast<const uint8*>(b.data()), b.size());
    return read->Read(in, nullptr) && !in.Failed();
  };
  ASSERT_TRUE(readInto(bytes));
  EXPECT_EQ(read->GetRenderType(), 5u);
  EXPECT_EQ(read->GetViewMaterialCount(), 4u);
  for (const cMaterialHandle& h : read->GetViewMaterials()) EXPECT_EQ(h.Get(), -1);
  // Damaged: every cut fails and keeps the list; a count beyond the record.
  read->SetViewMaterialCount(1);
  for (size_t n = bytes.size() - 8; n < bytes.size(); ++n) {
    EXPECT_FALSE(readInto(bytes.substr(0, n))) << n;
    EXPECT_EQ(read->GetViewMaterialCount(), 1u) << n;
  }
  EXPECT_FALSE(readInto(bytes.substr(0, bytes.size() - 8) + std::string("\xff\xff\xff\x0f", 4)));
  // Clones copy the list; mode 2 does not.
  void* p = nullptr;
  ASSERT_TRUE(node->Clone(0, kIIDViewerRefNodeRecursive, &p, nullptr));
  cJQRefPtr<cViewerRefNodeRecursive> copy;
  copy.Attach(static_cast<cViewerRefNodeRecursive*>(p));
  EXPECT_EQ(copy->GetViewMaterialCount(), 4u);
  EXPECT_EQ(copy->GetRenderType(), 5u);
  ASSERT_TRUE(node->Clone(2, kIIDViewerRefNodeRecursive, &p, nullptr));
  copy.Attach(static_cast<cViewerRefNodeRecursive*>(p));
  EXPECT_EQ(copy->GetViewMaterialCount(), 0u);
}

}  // namespace
