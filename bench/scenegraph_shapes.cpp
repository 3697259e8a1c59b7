// Per frame, 10,000 shape reference nodes (sharing one shape with one morph
// target) each given a four-float value (the node colour: per-node material
// floats are not kept yet) and a morph weight through SetAttribute, then
// added to a counting view and asked for their render parts; next to a loop
// writing the same floats into a flat array with one virtual call per node.
// Goal: the node path at most 3x the plain loop.
#include <benchmark/benchmark.h>

#include <vector>

#include "framework/core/JQAttributeValue.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/ShapeRefNode.h"

#ifndef JQ_BENCH_NODES
#define JQ_BENCH_NODES 10000
#endif
namespace {

constexpr size_t kNodes = JQ_BENCH_NODES;

struct CountingView final : cRenderContext {
  cMatrix4 viewProjection = cMatrix4::Identity();
  cTransform view;
  std::vector<cISGRenderable*> queued;
  const cMatrix4& GetViewProjection() override { return viewProjection; }
  const cTransform& GetViewTransform() override { return view; }
  Filter* GetFilter() override { return nullptr; }
  uint32 AddRenderable(cISGRenderable* node, const cTransform&, const cSphere&, uint8) override {
    queued.push_back(node);
    return uint32(queued.size());
  }
};

struct Scene {
  cJQRefPtr<cShape> shape;
  std::vector<cJQRefPtr<cShapeRefNode>> nodes;
};

Scene& GetScene() {
  static Scene scene = [] {
    SGMaterialsInstall();
    NameTableInstance().Init();
    static cJQCOM com;
    com.Start();
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    Scene s;
    cGeometryNode* made = nullptr;
    BuildRectMesh(&made, 3, 3, 1, false, false, true, 0);
    cJQRefPtr<cGeometryNode> geometry;
    geometry.Attach(made);
    if (made) made->Rebuild();
    s.shape = new cShape();
    s.shape->SetLOD(geometry.get(), 0);
    for (size_t i = 0; i < kNodes; ++i) {
      cJQRefPtr<cShapeRefNode> node;
      node = new cShapeRefNode();
      node->AddShape(s.shape.get());
      node->SetFlags(kShapeRefInfiniteBounds);
      node->UpdateCachedSpatialData(cRigidTransform(), nullptr, 0);
      s.nodes.push_back(node);
    }
    return s;
  }();
  return scene;
}

void BM_Nodes(benchmark::State& state) {
  Scene& scene = GetScene();
  CountingView view;
  view.queued.reserve(kNodes);
  float t = 0;
  for (auto _ : state) {
    t += 0.01f;
    view.queued.clear();
    for (size_t i = 0; i < kNodes; ++i) {
      cShapeRefNode* node = scene.nodes[i].get();
      const cAttributeValueF4 colour(t, 0.5f, 0.25f, 1.0f);
      const cAttributeValueF1 weight(t);
      node->SetAttribute(kShapeColor, 0, &colour);
      node->SetAttribute(kMorphWeight, 0, &weight);
      node->AddToDisplayList(&view, 0);
    }
    for (cISGRenderable* r : view.queued) r->SubmitRenderParts(&view, 0);
    benchmark::DoNotOptimize(view.queued.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kNodes));
}

struct Sink {
  virtual ~Sink() = default;
  virtual void Take(const float* values) = 0;
};
struct CountingSink final : Sink {
  size_t count = 0;
  void Take(const float*) override { ++count; }
};

void BM_PlainLoop(benchmark::State& state) {
  std::vector<float> flat(kNodes * 5);
  CountingSink counting;
  Sink* sink = &counting;
  float t = 0;
  for (auto _ : state) {
    t += 0.01f;
    for (size_t i = 0; i < kNodes; ++i) {
      float* v = &flat[i * 5];
      v[0] = t;
      v[1] = 0.5f;
      v[2] = 0.25f;
      v[3] = 1.0f;
      v[4] = t;
      sink->Take(v);
    }
    benchmark::DoNotOptimize(flat.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kNodes));
}

BENCHMARK(BM_Nodes)->Name("ShapeRefNodes/SetAddSubmit")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoop)->Name("ShapeRefNodes/PlainLoop")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
