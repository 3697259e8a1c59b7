// Reads a composition tree (a small resource holding a root node, with plain
// and transform nodes as shared objects of the record) from arbitrary bytes;
// a tree that reads is walked in both orders, cloned with its subtree,
// marked stale and refreshed, written again and released. Stored children
// that would make a cycle, sit under two parents or nest too deep must be
// refused, so no walk here may loop or recurse without bound.
//
// An input that begins with 'S' is a "_scen" record after that byte: a scene
// node whose tree may hold loose octrees and explicit-bound nodes. A scene
// that reads has its octrees sized (the size is not stored), places its
// nodes, answers a box query, a nearest query along a ray and a view's
// collection, is written again and released.
//
// An input that begins with 'L' is a "_lght" record after two bytes: the
// first picks one of the seven light classes; a light that reads is asked
// for its intensities at points and in a box, cloned, written again and
// released. Light reference nodes (with embedded copies) come in scenes.
//
// An input that begins with 'P' is a "_shpe" record after two bytes: the
// first sets whether levels of detail are in use. A shape that reads is
// asked for its levels and bounds, cloned, placed in a shape reference node
// (bounds, posed bones, attribute writes at indices from the input, volume
// tests, a view's collection, render parts), written again and released.
// Shape reference nodes themselves come in scenes. Names resolve in a small
// package: the geometry nodes "chair_body_gmnd" and "chairLOD15_body_gmnd"
// and the shape "chair_shpe" are held by the resource manager.
//
// An input that begins with 'V' is a "_view" record after that byte: a
// viewer that reads is cloned and released. Viewer reference nodes of every
// version (and recursive ones) come in scenes, where their views, point
// mappings and extra views are computed.
//
// An input that begins with 'C' is a "_cres" record after that byte: a
// resource node, owning its stored subtree or an instance of a resource node
// of the record (itself and its ancestors among them, which must be
// refused). A node that reads is walked, cloned with its subtree, dumped
// with every detail, written again and released.
#include <cstddef>
#include <cstdint>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "persist/JQResourceKey.h"
#include "persist/JQResourceManager.h"
#include "math/Frustum.h"
#include "math/LinearVolumes.h"
#include "math/SolidVolumes.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/tests/support/NodeTreeResource.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/nodes/LightEffects.h"
#include "scenegraph/nodes/LooseOctree.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/ResourceNode.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/TreeDumpVisitor.h"
#include "scenegraph/core/SGTextStreams.h"
#include "scenegraph/nodes/Viewer.h"
#include "scenegraph/nodes/ViewerRefNode.h"
#include "scenegraph/nodes/ViewerRefNodeRecursive.h"

namespace {

size_t Count(cCompositionTreeNode* root, bool postOrder) {
  size_t n = 0;
  cNodeRange range;
  root->GetSubtree(range, postOrder, nullptr);
  for (; !range.AtEnd(); range.Next()) ++n;
  return n;
}

struct CountingVisitor final : cPartitionQueryVisitor {
  size_t seen = 0;
  int VisitWithArgument(cBoundedNode*, cIBoundingVolume*, void*) override { return ++seen, 0; }
  int Visit(cBoundedNode* node, cIBoundingVolume* volume) override {
    node->Intersects(volume);
    return ++seen, 0;
  }
};

struct NearestVisitor final : cPartitionNearestVisitor {
  void VisitNearest(void*, float& distance, cBoundedNode* node, cIBoundingVolume* volume) override {
    node->IntersectNearest(distance, volume);
  }
};

struct View final : cRenderContext {
  cMatrix4 viewProjection;
  cTransform view;
  size_t added = 0;
  const cMatrix4& GetViewProjection() override { return viewProjection; }
  const cTransform& GetViewTransform() override { return view; }
  Filter* GetFilter() override { return nullptr; }
  uint32 AddRenderable(cISGRenderable*, const cTransform&, const cSphere&, uint8) override { return uint32(++added); }
};

// A volume on the stack that a QueryInterface and Release pair never deletes.
template <class V>
struct Held final : V {
  template <class... A>
  explicit Held(A&&... a) : V(static_cast<A&&>(a)...) {
    this->AddRef();
  }
};

void Scene(const uint8_t* data, size_t size) {
  cJQRefPtr<cSceneNode> scene(new cSceneNode());
  cSGMemoryReader reader(data, size);
  if (!SGReadResourceRecord(&scene->GetResourcePart(), reader)) return;
  const size_t nodes = Count(scene.get(), false);
  // Sizes from the input's length: from nothing fitting to everything.
  const float sizes[] = {0.0f, 1.0f, 100.0f, 1e30f};
  std::vector<cJQRefPtr<cCompositionTreeNode>> octrees;
  scene->FindNodesByInterface(kIIDLooseOctreePartitionNode, octrees);
  for (size_t i = 0; i < octrees.size(); ++i)
    static_cast<cLooseOctreePartitionNode*>(octrees[i].get())->SetSize(sizes[(size + i) % 4]);
  scene->ProcessPartitioningUpdates();
  Held<cAlignedBoxVolume> box(cVector3(50, 50, 50), cVector3(1, 2, 3));
  CountingVisitor counting;
  scene->SceneQuery(&counting, &box);
  scene->SceneQueryWithArgument(&counting, &box, nullptr);
  if (counting.seen > 2 * nodes) __builtin_trap();  // each node at most once per query
  Held<cRayVolume> ray(cRay{{-100, 1, 2}, {1, 0.1f, 0}});
  NearestVisitor nearest;
  float distance = kMathFloatMax;
  scene->SceneQueryNearest(distance, nullptr, &nearest, &ray);
  View view;
  view.viewProjection(3, 2) = 1;
  view.viewProjection(3, 3) = 0;
  scene->SceneCollectRenderables(&view);
  if (view.added > nodes) __builtin_trap();
  // Viewers that read compute their views and extra views from what they
  // hold.
  std::vector<cJQRefPtr<cCompositionTreeNode>> viewers;
  scene->FindNodesByInterface(kIIDViewerRefNodeBase, viewers);
  for (const auto& n : viewers) {
    if (auto* v = dynamic_cast<cViewerRefNode*>(n.get())) {
      for (uint32 i = 0; i < v->GetViewCount() && i < 8; ++i) {
        v->GetView(i);
        v->ScreenToWorld(v->WorldToScreen({1, 2, 3}, i), i);
      }
    } else if (auto* r = dynamic_cast<cViewerRefNodeRecursive*>(n.get())) {
      const float corners[4] = {0, 0, 1, 1};
      cViewerRefNodeRecursive::sExtraView extra;
      r->ComputeExtraView(corners, cTransform(), cMatrix4::Identity(), extra);
    }
  }
  cSGMemoryWriter out;
  SGWriteResourceRecord(&scene->GetResourcePart(), out);
}

void Light(const uint8_t* data, size_t size) {
  if (size < 1) return;
  cIJQUnknown* (*const kCreators[])() = {SGNewAmbientLight,         SGNewDirectionalLight, SGNewPointLight,
                                         SGNewSpotLight,            SGNewEnvironmentCubeLight,
                                         SGNewLinearFogLight,       SGNewDrawStateLight};
  cJQRefPtr<cLightT> light(static_cast<cLightT*>(static_cast<cILight*>(kCreators[data[0] % 7]())));
  cSGMemoryReader reader(data + 1, size - 1);
  if (!SGReadResourceRecord(&light->GetResourcePart(), reader)) return;
  const cBoundingBox box({-1, -2, -3}, {4, 5, 6});
  light->GetMaxIntensity(box, cTransform::CenterFrame({0, 0, -2}));
  light->GetIntensityAt({0, 0, -1});
  light->GetIntensityAt({0, 0, 0});
  cILight* copy = nullptr;
  if (light->Clone(0, kIIDLight, reinterpret_cast<void**>(&copy), nullptr) && copy) copy->Release();
  cSGMemoryWriter out;
  SGWriteResourceRecord(&light->GetResourcePart(), out);
}

void Shape(const uint8_t* data, size_t size) {
  if (size < 1) return;
  SGShapesProvideLODSwitch(data[0] & 1);
  cJQRefPtr<cShape> shape(static_cast<cShape*>(static_cast<cReferentNode*>(SGNewShape())));
  cSGMemoryReader reader(data + 1, size - 1);
  if (!SGReadResourceRecord(&shape->GetResourcePart(), reader)) return;
  // A shape that read keeps at most one level.
  if (shape->GetLevels().size() > 1) __builtin_trap();
  std::vector<sint32> lods;
  shape->GetActiveLOD(lods);
  cBoundingBox box;
  shape->AddBounds(box);
  cReferentNode* copy = nullptr;
  if (shape->Clone(0, kIIDShape, reinterpret_cast<void**>(&copy), nullptr) && copy) copy->Release();
  cJQRefPtr<cShapeRefNode> node(static_cast<cShapeRefNode*>(static_cast<cBoundedNode*>(SGNewShapeRefNode())));
  node->AddShape(shape.get());
  node->AddShape(shape.get());
  node->UpdateCachedSpatialData(cRigidTransform(), nullptr, 0);
  // Bone ids and attribute indices as animation data would give them.
  const sBoneTransform bones[2] = {{sint32(size), cRigidTransform()}, {sint32(data[0]) - 128, cRigidTransform()}};
  node->UpdateCachedSpatialData(cRigidTransform(), bones, 2);
  const cAttributeValueF4 four(1, 2, 3, 4);
  const cAttributeValueF1 one(0.5f);
  for (uint32 id : {kMaterialFloat1, kMaterialFloat4, kMorphWeight, kShapeColor}) {
    node->SetAttribute(id, uint32(size % 5), id == kMaterialFloat4 || id == kShapeColor
                                                 ? static_cast<const cAttributeValue*>(&four)
                                                 : static_cast<const cAttributeValue*>(&one));
    cAttributeValueF4 out4;
    node->GetAttribute(&out4, id, data[0]);
  }
  Held<cRayVolume> ray(cRay{{-100, 0, 0}, {1, 0, 0}});
  node->Intersects(&ray);
  float distance = kMathFloatMax;
  node->IntersectNearest(distance, &ray);
  View view;
  node->AddToDisplayList(&view, '?');
  node->SubmitRenderParts(&view, 0);
  node->RemoveShape(shape.get());
  cSGMemoryWriter out;
  SGWriteResourceRecord(&shape->GetResourcePart(), out);
  SGShapesProvideLODSwitch(-1);
}

void Viewer(const uint8_t* data, size_t size) {
  cJQRefPtr<cViewer> viewer(static_cast<cViewer*>(static_cast<cObjectGraphNode*>(SGNewViewer())));
  cSGMemoryReader reader(data, size);
  if (!SGReadResourceRecord(&viewer->GetResourcePart(), reader)) return;
  // Every material entry takes at least one byte of the record.
  if (viewer->GetView().viewMaterials.size() > size) __builtin_trap();
  cObjectGraphNode* copy = nullptr;
  if (viewer->Clone(0, kIIDViewer, reinterpret_cast<void**>(&copy), nullptr) && copy) copy->Release();
}

void ResourceNode(const uint8_t* data, size_t size) {
  cJQRefPtr<cResourceNode> node(static_cast<cResourceNode*>(static_cast<cCompositionTreeNode*>(SGNewResourceNode())));
  cSGMemoryReader reader(data, size);
  if (!SGReadResourceRecord(&node->GetResourcePart(), reader)) return;
  const size_t nodes = Count(node.get(), false);
  if (Count(node.get(), true) != nodes) __builtin_trap();
  cCompositionTreeNode* copy = nullptr;
  if (node->Clone(1, kIIDCompositionTreeNode, reinterpret_cast<void**>(&copy), nullptr) && copy) {
    if (Count(copy, false) != nodes) __builtin_trap();
    copy->Release();
  }
  cJQRefPtr<cCompositionTreeDumpVisitor> dump(new cCompositionTreeDumpVisitor());
  cJQRefPtr<cSGTextOStream> text(new cSGTextOStream());
  dump->SetOutput(text.get());
  dump->SetFlags(0x7FFFF);
  dump->Dump(node.get());
  if (dump->GetCounts().total != nodes) __builtin_trap();
  cSGMemoryWriter out;
  SGWriteResourceRecord(&node->GetResourcePart(), out);
}

// The small package names resolve in: a framework with a resource manager
// holding two geometry nodes (a plain name and its level-15 variant) and a
// shape with the plain one.
void HoldSmallPackage() {
  static cJQFrameWork framework;
  auto* manager = new cJQResourceManager();
  framework.RegisterService(manager);
  JQSetFrameWork(&framework);
  static std::vector<cJQRefPtr<cGeometryNode>> geometry;
  static cJQRefPtr<cShape> shape;
  cGeometryNode* plain = nullptr;
  for (const char* name : {"chair_body_gmnd", "chairLOD15_body_gmnd"}) {
    cGeometryNode* made = nullptr;
    if (!BuildSphereMesh(&made, 1.0f, 4, "body", false)) continue;
    made->Rebuild();
    made->GetResourcePart().SetResourceName(name, nullptr);  // no segment: held, not saved
    cJQResourceKey key;
    ParseResourceName(key, name, kClsidGeometryNode, nullptr);
    manager->AddResourceAs(key, &made->GetResourcePart());
    if (!plain) plain = made;
    geometry.emplace_back().Attach(made);
  }
  shape = static_cast<cShape*>(static_cast<cReferentNode*>(SGNewShape()));
  shape->GetResourcePart().SetResourceName("chair_shpe", nullptr);
  if (plain) shape->SetLOD(plain, 0);
  cJQResourceKey key;
  ParseResourceName(key, "chair_shpe", kClsidShape, nullptr);
  manager->AddResourceAs(key, &shape->GetResourcePart());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    SGMaterialsInstall();
    NameTableInstance().Init();
    static cJQCOM com;
    com.Start();
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetNodesCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    HoldSmallPackage();
    return true;
  }();
  (void)started;
  if (size > 0 && data[0] == 'S') {
    Scene(data + 1, size - 1);
    return 0;
  }
  if (size > 0 && data[0] == 'P') {
    Shape(data + 1, size - 1);
    return 0;
  }
  if (size > 0 && data[0] == 'V') {
    Viewer(data + 1, size - 1);
    return 0;
  }
  if (size > 0 && data[0] == 'C') {
    ResourceNode(data + 1, size - 1);
    return 0;
  }
  if (size > 0 && data[0] == 'L') {
    Light(data + 1, size - 1);
    return 0;
  }
  cJQRefPtr<sgtest::cNodeTreeResource> resource(new sgtest::cNodeTreeResource());
  cSGMemoryReader reader(data, size);
  const bool read = SGReadResourceRecord(resource.get(), reader);
  cJQRefPtr<cCompositionTreeNode> root = resource->mRoot;
  if (!read || !root) return 0;
  const size_t pre = Count(root.get(), false);
  if (Count(root.get(), true) != pre) __builtin_trap();
  cCompositionTreeNode* copy = nullptr;
  if (root->Clone(1, kIIDCompositionTreeNode, reinterpret_cast<void**>(&copy), nullptr) && copy) {
    if (Count(copy, false) != pre) __builtin_trap();
    copy->Release();
  }
  MarkSubtreeStale(root.get(), nullptr);
  cRigidTransform world;
  if (cCompositionTreeNode* last = root->GetFirstChild()) last->GetWorldTransform(world);
  UpdateSubtreeSpatialData(root.get());
  cSGMemoryWriter out;
  SGWriteResourceRecord(resource.get(), out);
  resource->mRoot.Clear();
  return 0;
}
