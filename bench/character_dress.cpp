// Re-dressing a model from the material cache: six parts (each a model of
// two shapes on two bones of its own, attached as skin extensions of the
// part codes 10, 9, 7, 8, 3 and 5) taken off with RemovePartNodes, which
// parks them in the description's material cache, and put back with
// BuildPartMaterials from the cache. Its floor, in the same run and on the
// same nodes: the scene-graph calls that re-dressing comes down to, made
// directly (each shape off its node, each emptied shape node off its bone,
// the extension off the root, and all of it back). Each iteration times
// both; the counter is the ratio of their medians (goal: within 1.5x).
//
// Dressing afresh from loaded resources (descriptor, model and materials
// through the persistence system) is measured by the character tests'
// fixtures only; it is not reported here.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "character/KVCharacterDescription.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/nodes/ResourceNode.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/SkinAttachment.h"

namespace {

constexpr uint32 kCodes[] = {10, 9, 7, 8, 3, 5};
constexpr int kParts = 6;
constexpr sint32 kMaskBit = 14;

cJQRefPtr<cTransformNode> Node(const std::string& name, cCompositionTreeNode* parent) {
  cJQRefPtr<cTransformNode> n(new cTransformNode());
  SetNodeName(n.get(), name.c_str());
  if (parent) parent->AddChild(n.get());
  return n;
}

struct sModel {
  cJQRefPtr<cCompositionTreeNode> root;
  std::vector<cJQRefPtr<cSkinExtension>> parts;
};

// A root with two bones per part, and the six parts attached from models of
// their own.
sModel Dressed() {
  sModel m;
  m.root = Node("root", nullptr).get();
  for (int p = 0; p < kParts; ++p)
    for (int b = 0; b < 2; ++b) Node("bone" + std::to_string(p) + "_" + std::to_string(b), m.root.get());
  for (int p = 0; p < kParts; ++p) {
    cJQRefPtr<cResourceNode> model(new cResourceNode());
    for (int b = 0; b < 2; ++b) {
      cJQRefPtr<cTransformNode> bone = Node("bone" + std::to_string(p) + "_" + std::to_string(b), model.get());
      cJQRefPtr<cShapeRefNode> shapes(new cShapeRefNode());
      bone->AddChild(shapes.get());
      cJQRefPtr<cShape> shape(new cShape());
      shapes->AddShape(shape.get());
    }
    m.parts.emplace_back(AttachSkin(m.root.get(), std::to_string(1000 + p).c_str(), model.get(), kCodes[p], kMaskBit));
  }
  return m;
}

cJQRefPtr<cKVCharacterDescription> Description(const sModel& m, tKVPartKeyList& keys) {
  void* p = nullptr;
  cIJQUnknown* made = KVNewCharacterDescriptionObject();
  made->QueryInterface(kIIDCharacterDescriptionSelf, &p);
  cJQRefPtr<cKVCharacterDescription> d;
  d.Attach(static_cast<cKVCharacterDescription*>(p));
  d->SetModelRoot(m.root.get());
  d->SetKeepMaterialCache(1);
  for (int i = 0; i < kParts; ++i) {
    const cJQResourceKey key{0xEBCF3E20, 1, uint32(i + 1), 0};
    keys.push_back(key);
    sKVMaterialCacheEntry& entry = d->GetMaterialCache()[key];
    entry.modelRoot = m.root.get();
    entry.part = m.parts[size_t(i)];
  }
  return d;
}

double RedressFromCache(cKVCharacterDescription& d, const sModel& m, const tKVPartKeyList& keys) {
  const auto start = std::chrono::steady_clock::now();
  for (uint32 code : kCodes) d.RemovePartNodes(m.root.get(), code);
  const uint32 applied = d.BuildPartMaterials(keys, m.root.get(), 1, 4, 0);
  benchmark::DoNotOptimize(applied);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same scene-graph calls made directly.
double RedressDirectly(const sModel& m) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::pair<cJQRefPtr<cCompositionTreeNode>, cJQRefPtr<cCompositionTreeNode>>> parked;
  for (const cJQRefPtr<cSkinExtension>& part : m.parts) {
    for (uint32 i = part->GetPairCount(); i-- > 0;) {
      auto* node = dynamic_cast<cShapeRefNode*>(part->GetPairFirst(i));
      node->RemoveShape(dynamic_cast<cShape*>(part->GetPairSecond(i)));
      if (node->GetShapeCount() == 0 && node->GetParent()) {
        parked.emplace_back(node->GetParent(), node);
        node->GetParent()->RemoveChild(node);
      }
    }
    m.root->RemoveExtension(part.get());
  }
  for (const cJQRefPtr<cSkinExtension>& part : m.parts) {
    m.root->AddExtension(part.get());
    for (uint32 i = part->GetPairCount(); i-- > 0;) {
      auto* node = dynamic_cast<cShapeRefNode*>(part->GetPairFirst(i));
      auto* shape = dynamic_cast<cShape*>(part->GetPairSecond(i));
      if (!node->HasShape(shape)) node->AddShape(shape);
    }
  }
  for (auto& [parent, child] : parked) parent->AddChild(child.get());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

void BM_RedressFromTheMaterialCache(benchmark::State& state) {
  SGMaterialsInstall();
  NameTableInstance().Shutdown();
  NameTableInstance().Init();
  {
    const sModel cached = Dressed(), direct = Dressed();
    tKVPartKeyList keys;
    cJQRefPtr<cKVCharacterDescription> d = Description(cached, keys);
    std::vector<double> ours, floor;
    for (auto _ : state) {
      const double t = RedressFromCache(*d, cached, keys);
      state.SetIterationTime(t);
      ours.push_back(t);
      state.PauseTiming();
      floor.push_back(RedressDirectly(direct));
      state.ResumeTiming();
    }
    const double o = Median(ours), f = Median(floor);
    state.counters["floor_us"] = f * 1e6;
    state.counters["ratio_vs_floor"] = f > 0 ? o / f : 0;
  }
  NameTableInstance().Shutdown();
}

}  // namespace

BENCHMARK(BM_RedressFromTheMaterialCache)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
