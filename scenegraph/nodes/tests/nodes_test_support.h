#pragma once
// Fixtures of the node tests: a renderable node with a box of its own, a
// render-group registry and a frame counter standing in for the materials
// module's and the display list's, a view context that records what is
// handed to it, and query visitors that record what they are given.
#include <gtest/gtest.h>
#include <strings.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "math/LinearVolumes.h"
#include "math/SolidVolumes.h"
#include "scenegraph/core/SGNodeVisitor.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/tests/sg_test_support.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/nodes/NodeVolumes.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/RenderableNode.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/nodes/Shape.h"

namespace nodetest {

constexpr uint32 kClsidBoxNode = 0x7E57B0C5;

// A volume on the stack: it holds a reference of its own, so the reference
// a test's QueryInterface and Release pair takes never deletes it.
template <class V>
struct Held final : V {
  template <class... A>
  explicit Held(A&&... a) : V(std::forward<A>(a)...) {
    this->AddRef();
  }
};

// A renderable node whose bounds are a box of half-extents around its
// origin; it hands itself to the view with the plane mask it was given.
class BoxNode final : public cRenderableNode {
 public:
  explicit BoxNode(const cVector3& half = {1, 1, 1}) : mHalf(half) {}
  void SetHalf(const cVector3& half) {
    mHalf = half;
    InvalidateSpatialData(this);
  }
  void GetBoundingBoxInFrame(cBoundingBox& out, const cTransform& frame) override {
    RefreshIfStale();
    cTransform t = TransformOfRigid(mWorld);
    t.Concatenate(frame);
    out = BoundsOfPlacedHalfExtents(mHalf, t);
  }
  void GetWorldBoundingBox(cBoundingBox& out) override {
    RefreshIfStale();
    out = BoundsOfRigidHalfExtents(mHalf, mWorld);
  }
  bool Intersects(cIBoundingVolume* volume) override {
    RefreshIfStale();
    return VolumeIntersectsBox(volume, mHalf, TransformOfRigid(mWorld));
  }
  bool IntersectNearest(float& distance, cIBoundingVolume* volume) override {
    RefreshIfStale();
    float d = 0;
    if (!VolumeNearestDistanceToBox(volume, d, mHalf, TransformOfRigid(mWorld)) || !(d < distance)) return false;
    distance = d;
    return true;
  }
  void AddToDisplayList(cRenderContext* context, uint32 argument) override {
    context->AddRenderable(this, context->GetViewTransform(), cSphere{}, uint8(argument));
  }
  void SubmitRenderParts(cRenderContext*, uint32) override {}
  uint32 GetPersistClassId() override { return kClsidBoxNode; }
  cSGClassDescriptor GetClassDescriptor() const override { return {"BoxNode", kClsidBoxNode, 1}; }
  bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer) override {
    return out.WriteClassDescriptor(GetClassDescriptor()) && WriteRenderable(out, writer);
  }
  bool Read(cISGResourceReader& in, cIJQPersistReader* reader) override {
    cSGClassDescriptor d;
    return in.ReadClassDescriptor(d) && ReadRenderable(in, reader);
  }
  using cRenderableNode::ReadRenderable;
  using cRenderableNode::WriteRenderable;

 protected:
  cCompositionTreeNode* NewEmpty() override { return new BoxNode(mHalf); }

 private:
  cVector3 mHalf;
};

// "Practical" at 0, case-insensitive names, at most 32.
struct FakeGroups final : cISGRenderGroupRegistry {
  std::vector<std::string> names{"Practical"};
  uint32 GetIndex(const char* name) override {
    for (size_t i = 0; i < names.size(); ++i)
      if (strcasecmp(names[i].c_str(), name) == 0) return uint32(i);
    if (names.size() >= 32) return 0;
    names.push_back(name);
    return uint32(names.size() - 1);
  }
  uint32 GetCount() override { return uint32(names.size()); }
  const char* GetName(uint32 i) override { return i < names.size() ? names[i].c_str() : nullptr; }
};

struct FakeFrames final : cISGFrameCounter {
  uint32 frame = 0;
  uint32 GetFrameNumber() override { return frame; }
};

// Installs the fakes for the life of a test.
struct ProvidedFakes {
  FakeGroups groups;
  FakeFrames frames;
  ProvidedFakes() {
    SGNodesProvideRenderGroups(&groups);
    SGNodesProvideFrameCounter(&frames);
  }
  ~ProvidedFakes() {
    SGNodesProvideRenderGroups(nullptr);
    SGNodesProvideFrameCounter(nullptr);
  }
};

struct FakeContext final : cRenderContext {
  cMatrix4 viewProjection;
  cTransform view;
  Filter* filter = nullptr;
  struct Added {
    cCompositionTreeNode* node;
    uint8 argument;
  };
  std::vector<Added> added;
  const cMatrix4& GetViewProjection() override { return viewProjection; }
  const cTransform& GetViewTransform() override { return view; }
  Filter* GetFilter() override { return filter; }
  uint32 AddRenderable(cISGRenderable* node, const cTransform&, const cSphere&, uint8 argument) override {
    added.push_back({node->GetRenderableTreeNode(), argument});
    return uint32(added.size());
  }
};

// Records every node it is given; answers 1 at the `stopAt`th.
struct RecordingVisitor final : cPartitionQueryVisitor {
  std::vector<cBoundedNode*> seen;
  size_t stopAt = 0;
  int Take(cBoundedNode* node) {
    seen.push_back(node);
    return seen.size() == stopAt ? 1 : 0;
  }
  int VisitWithArgument(cBoundedNode* node, cIBoundingVolume*, void*) override { return Take(node); }
  int Visit(cBoundedNode* node, cIBoundingVolume*) override { return Take(node); }
};

// Records the visiting order and lowers the distance to each node it hits.
struct NearestVisitor final : cPartitionNearestVisitor {
  std::vector<cBoundedNode*> order;
  cBoundedNode* hit = nullptr;
  void VisitNearest(void*, float& distance, cBoundedNode* node, cIBoundingVolume* volume) override {
    order.push_back(node);
    if (node->IntersectNearest(distance, volume)) hit = node;
  }
};

// Looking from `eye` along +z (no rotation), a symmetric frustum of
// half-angle 45 degrees from near to far.
inline cMatrix4 LookAlongZ(const cVector3& eye, float n, float f) {
  cMatrix4 proj = cMatrix4::Zero();
  proj(0, 0) = 1;
  proj(1, 1) = 1;
  proj(2, 2) = f / (f - n);
  proj(2, 3) = -n * f / (f - n);
  proj(3, 2) = 1;
  return cMatrix4::Multiply(cMatrix4::Translation(-eye), proj);
}

// Records of a node class saved and loaded through the class registry: the
// core's and the nodes module's classes made known, `kClass` registered.
template <uint32 kClass>
class NodeRecordTest : public sgtest::SceneGraphTest {
 protected:
  void SetUp() override {
    SceneGraphTest::SetUp();
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetNodesCOMDirector());
    ASSERT_TRUE(cSGClassRegistry::Instance()->RegisterClass(kClass));
  }
  void TearDown() override {
    com.Stop();
    SceneGraphTest::TearDown();
  }
  cJQCOM com;
};

// Geometry resources saved by our own writer into the resource manager's
// segment: one sphere mesh whose draw part is `subset` under each name, with
// the core's and the geometry module's classes made known.
class GeometryByNameTest : public sgtest::SceneGraphTest {
 protected:
  void SaveSpheres(std::initializer_list<const char*> names, const char* subset) {
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    for (uint32 clsid : {kClsidGeometryNode, kClsidGeometryDataContainer})
      ASSERT_TRUE(cSGClassRegistry::Instance()->RegisterClass(clsid));
    for (const char* name : names) {
      cGeometryNode* made = nullptr;
      ASSERT_TRUE(BuildSphereMesh(&made, 1.0f, 4, subset, false));
      cJQRefPtr<cGeometryNode> node;
      node.Attach(made);
      ASSERT_TRUE(node->GetResourcePart().SetResourceName(name, mSegment));
      node->GetResourcePart().SetModified(true);
      ASSERT_TRUE(node->GetResourcePart().SaveToSegment()) << name;
    }
    mManager->PurgeCaches();
  }
  void TearDown() override {
    SGShapesProvideLODSwitch(-1);
    com.Stop();
    SceneGraphTest::TearDown();
  }
  cJQCOM com;
};

// A shape of one sphere mesh (subset "ball") bound to the material.
inline cJQRefPtr<cShape> PaintedSphere(const char* material) {
  cGeometryNode* made = nullptr;
  EXPECT_TRUE(BuildSphereMesh(&made, 1.0f, 4, "ball", false));
  cJQRefPtr<cGeometryNode> geometry;
  geometry.Attach(made);
  made->Rebuild();
  cJQRefPtr<cShape> shape(new cShape());
  shape->SetLOD(geometry.get(), 0);
  shape->SetMaterialBinding(material, "ball");
  return shape;
}

}  // namespace nodetest
