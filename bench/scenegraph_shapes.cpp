// Per frame, 10,000 shape reference nodes (sharing one shape with one morph
// target, whose material has one four-float parameter) each given a
// kMaterialFloat4 value and a morph weight through SetAttribute, then added
// to a counting view and asked for their render parts, which the shape
// hands to a counting display list; next to a loop writing the same floats
// into a flat array with one virtual call per node (two sinks stand behind
// the call and the optimiser cannot tell which, so the call is made through
// the table). Goal: the node path at most 3x the plain loop. A second run
// moves the viewer every frame (a moving camera).
//
// A third run is the floor the node interfaces set: nodes of one cache line
// of state each that do nothing but the calls the path is made of (the two
// attribute writes with the value's type check, the add to the view, the
// view's queueing, the render-part submission and the sink's part). Any
// shape reference node costs at least this much per frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/core/JQAttributeValue.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/MaterialAttributeBlock.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/MaterialParserInterface.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/ShapeRefNode.h"

#ifndef JQ_BENCH_NODES
#define JQ_BENCH_NODES 10000
#endif
namespace {

constexpr size_t kNodes = JQ_BENCH_NODES;

// Queues the nodes it is handed, as a display list does, for their render
// parts afterwards. The queue is sized for the scene up front (growing is
// out of the way), as a display list keeps its room from frame to frame.
struct CountingView final : cRenderContext {
  cMatrix4 viewProjection = cMatrix4::Identity();
  cTransform view;
  std::vector<cISGRenderable*> queued;
  size_t count = 0;
  const cMatrix4& GetViewProjection() override { return viewProjection; }
  const cTransform& GetViewTransform() override { return view; }
  Filter* GetFilter() override { return nullptr; }
  uint32 AddRenderable(cISGRenderable* node, const cTransform&, const cSphere&, uint8) override {
    if (count == queued.size()) Grow();
    queued[count++] = node;
    return uint32(count);
  }
  __attribute__((noinline)) void Grow() { queued.resize(std::max<size_t>(16, queued.size() * 2)); }
};

// Counts the parts the shapes hand over; part slots are numbered in turn.
struct CountingDisplayList final : cIShapePartSink {
  size_t geometries = 0, parts = 0;
  uint32 next = 0;
  void AddGeometry(cIRenderData*, uint32, const sint32*, const uint32* const* values, const float* const*,
                   const uint32 (*)[2], const cRigidTransform*, uint32) override {
    ++geometries;
    parts += values != nullptr;
  }
  uint32 ReallocatePartIndices(uint32, uint32, uint32 count) override {
    const uint32 first = next;
    next += count;
    return first;
  }
  void FreePartIndices(uint32, uint32) override {}
};

// Stands in for the material language: every material has the parameter
// set "tint", four floats.
struct OneParameterParser final : cIMaterialShaderParser {
  cJQRefPtr<cMaterialAttributeBlock> layout;
  OneParameterParser() {
    layout = new cMaterialAttributeBlock();
    layout->AddAttribute("tint", cAttributeValueF4(1, 1, 1, 1));
  }
  bool QueryInterface(uint32, void** out) override {
    *out = this;
    return true;
  }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void SetVariable(const char*, const char*, const char*) override {}
  void RemoveVariable(const char*, const char*) override {}
  float32 EvaluateFloat(const char*) override { return 0; }
  cIJQCommandParser* GetCommandParser() override { return nullptr; }
  void SetMaterialOverride(const char*, const char*) override {}
  void RemoveMaterialOverride(const char*) override {}
  void ParseAttributes(cMaterialCreateHints* hints, cMaterialDefinition*) override {
    *hints = cMaterialCreateHints{};
    hints->mpAttributeLayout = layout.get();
  }
  void EndAttributes() override {}
  uint32 CreateShader(cShader** shader, cMaterialDefinition*, tMaterialRenderStateTable,
                      const cRenderShaderContext&) override {
    *shader = nullptr;
    return kShaderErrorParse;
  }
  void CreateErrorShader(cShader** shader, cMaterialDefinition*, tMaterialRenderStateTable,
                         const cRenderShaderContext&, uint32) override {
    *shader = nullptr;
  }
  bool IsParsingAttributes() override { return false; }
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
    static CountingDisplayList counting;
    SGShapesProvidePartSink(&counting);
    static OneParameterParser parser;
    MaterialManagerInstance().SetParser(&parser);
    if (!MaterialManagerInstance().IsStarted()) MaterialManagerInstance().Start();
    Scene s;
    cGeometryNode* made = nullptr;
    BuildRectMesh(&made, 3, 3, 1, false, false, true, 0);
    cJQRefPtr<cGeometryNode> geometry;
    geometry.Attach(made);
    if (made) made->Rebuild();
    s.shape = new cShape();
    s.shape->SetLOD(geometry.get(), 0);
    s.shape->SetMaterialBinding("tinted", "subset0");
    for (size_t i = 0; i < kNodes; ++i) {
      cJQRefPtr<cShapeRefNode> node;
      node = new cShapeRefNode();
      node->AddShape(s.shape.get());
      node->SetFlags(kShapeRefInfiniteBounds);
      // Each node at a place of its own on a grid.
      const cRigidTransform place(cVector3{float(i % 100), float(i / 100), 0.0f}, cQuaternion::Identity());
      node->UpdateCachedSpatialData(place, nullptr, 0);
      s.nodes.push_back(node);
    }
    return s;
  }();
  return scene;
}

// `moveViewer`: the viewer's transform changes every frame (a moving
// camera), so that no node can keep its view transform from the frame
// before.
void RunNodes(benchmark::State& state, bool moveViewer) {
  Scene& scene = GetScene();
  const cShapeRefParamBlock* block = scene.nodes.empty() ? nullptr : scene.nodes[0]->GetParamBlock();
  if (!block || block->floatCount[3] != 1 || block->partCount != 1) {
    state.SkipWithError("the nodes hold no four-float material parameter");
    return;
  }
  CountingView view;
  view.queued.resize(kNodes);
  float t = 0;
  for (auto _ : state) {
    t += 0.01f;
    if (moveViewer) view.view.mvTranslation.x = t;
    view.count = 0;
    // This frame's values, the same for every node as in the plain loop.
    const cAttributeValueF4 tint(t, 0.5f, 0.25f, 1.0f);
    const cAttributeValueF1 weight(t);
    for (size_t i = 0; i < kNodes; ++i) {
      cShapeRefNode* node = scene.nodes[i].get();
      node->SetAttribute(kMaterialFloat4, 0, &tint);
      node->SetAttribute(kMorphWeight, 0, &weight);
      node->AddToDisplayList(&view, 0);
    }
    for (size_t i = 0; i < view.count; ++i) view.queued[i]->SubmitRenderParts(&view, 0);
    benchmark::DoNotOptimize(view.queued.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kNodes));
}

void BM_Nodes(benchmark::State& state) { RunNodes(state, false); }
void BM_NodesMovingViewer(benchmark::State& state) { RunNodes(state, true); }

struct Sink {
  virtual ~Sink() = default;
  virtual void Take(const float* values) = 0;
};
struct CountingSink final : Sink {
  size_t count = 0;
  void Take(const float*) override { ++count; }
};
// Never used: with one sink class alone the optimiser knows every class
// that can stand behind the call and makes it a plain add.
struct OtherSink final : Sink {
  size_t sum = 0;
  void Take(const float* values) override { sum += size_t(values[0]); }
};

void BM_PlainLoop(benchmark::State& state) {
  std::vector<float> flat(kNodes * 5);
  CountingSink counting;
  OtherSink other;
  // The call through the table is what the loop stands for: the optimiser
  // must not see which sink it is.
  bool useOther = false;
  benchmark::DoNotOptimize(useOther);
  Sink* sink = useOther ? static_cast<Sink*>(&other) : &counting;
  benchmark::DoNotOptimize(sink);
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
  if (counting.count != size_t(state.iterations()) * kNodes) state.SkipWithError("the sink missed calls");
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kNodes));
}

// A node reduced to the calls the node path is made of, with its state on
// one cache line: the attribute writes check the value's type through the
// value as the node's do, the add hands the node to the view, the
// submission hands one part to the sink. The members are kept out of line,
// as a node's are to its callers.
struct alignas(64) FloorNode final : cISGRenderable {
  uint32 modifiedFrame = 0;
  uint32 slot = 0;
  float tint[4] = {};
  float weight = 0;
  const float* weights = &weight;
  cIShapePartSink* sink = nullptr;
  __attribute__((noipa)) bool SetAttribute(uint32 id, uint32 index, const cAttributeValue* value);
  __attribute__((noipa)) void AddToDisplayList(cRenderContext* context, uint32 argument);
  __attribute__((noipa)) void SubmitRenderParts(cRenderContext*, uint32) override {
    const uint32* values = reinterpret_cast<const uint32*>(tint);
    sink->AddGeometry(nullptr, slot, nullptr, &values, &weights, nullptr, nullptr, 0);
  }
  void GetRenderGroupMaskAndId(uint32 out[2]) override { out[0] = out[1] = 0; }
  uint32 GetRenderGroupMatchMode() override { return 2; }
  uint32 GetLastModifiedFrame() override { return modifiedFrame; }
  cCompositionTreeNode* GetRenderableTreeNode() override { return nullptr; }
};

uint32 gFloorFrame = 1;

bool FloorNode::SetAttribute(uint32 id, uint32 index, const cAttributeValue* value) {
  if (id == kMaterialFloat4) {
    if (index != 0 || value->GetTypeId() != kTypeIdAttributeValueF4) return false;
    std::memcpy(tint, static_cast<const cAttributeValueF4*>(value)->Data(), sizeof tint);
  } else if (id == kMorphWeight) {
    if (index != 0 || value->GetTypeId() != kTypeIdAttributeValueF1) return false;
    weight = (*static_cast<const cAttributeValueF1*>(value))[0];
  } else {
    return false;
  }
  modifiedFrame = gFloorFrame;
  return true;
}

void FloorNode::AddToDisplayList(cRenderContext* context, uint32 argument) {
  static const cTransform kView;
  static const cSphere kSphere;
  context->AddRenderable(this, kView, kSphere, uint8(argument));
}

void BM_InterfaceFloor(benchmark::State& state) {
  static CountingDisplayList counting;
  std::vector<FloorNode> nodes(kNodes);
  for (size_t i = 0; i < kNodes; ++i) {
    nodes[i].sink = &counting;
    nodes[i].slot = uint32(i);
  }
  CountingView view;
  view.queued.resize(kNodes);
  float t = 0;
  for (auto _ : state) {
    t += 0.01f;
    view.count = 0;
    const cAttributeValueF4 tint(t, 0.5f, 0.25f, 1.0f);
    const cAttributeValueF1 weight(t);
    for (FloorNode& node : nodes) {
      node.SetAttribute(kMaterialFloat4, 0, &tint);
      node.SetAttribute(kMorphWeight, 0, &weight);
      node.AddToDisplayList(&view, 0);
    }
    for (size_t i = 0; i < view.count; ++i) view.queued[i]->SubmitRenderParts(&view, 0);
    benchmark::DoNotOptimize(view.queued.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kNodes));
}

BENCHMARK(BM_Nodes)->Name("ShapeRefNodes/SetAddSubmit")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoop)->Name("ShapeRefNodes/PlainLoop")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NodesMovingViewer)->Name("ShapeRefNodes/SetAddSubmitMovingViewer")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InterfaceFloor)->Name("ShapeRefNodes/InterfaceFloor")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
