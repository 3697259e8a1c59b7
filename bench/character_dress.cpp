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
// Beside them: dressing a fresh model with the same six parts from loaded
// resources (each part's skin descriptor and model fetched through the
// persistence system, which holds them after the first fetch, and attached
// anew), reported as its own time.
//
// The COM object here hands out unique ids without waiting for the next
// second, as in the skin catalogue benchmark.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "character/KVCharacterDescription.h"
#include "character/KVCharacterSearch.h"
#include "character/skins/KVSkinCatalog.h"
#include "character/skins/KVSkinDescriptors.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "persist/JQDBPackageFile.h"
#include "persist/KVDataFolders.h"
#include "persist/KVGenericResourceFactory.h"
#include "persist/KVPersistSystem.h"
#include "persist/KVResourceKeyList.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/nodes/ResourceNode.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/SkinAttachment.h"

#include "JQBenchPersistWorld.h"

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

// ---------------------------------------------------------------- afresh

// A persistence system with the skin catalogue's descriptor types and a
// package of six part models and their skin descriptors.
struct sWorld {
  std::string root;
  nJQBench::cBenchGameFolders* folders = nullptr;
  cJQFrameWork framework;
  nJQBench::cBenchCOM com;
  nJQBench::cBenchKeyListClasses classes{0x7777C160};
  cKVPersistSystem* persist = nullptr;
  cKVSkinCatalog* catalog = nullptr;
  cJQRefPtr<cJQDBSegmentPackedFile> segment;
  tKVPartKeyList keys;

  sWorld() {
    std::string t = (std::filesystem::temp_directory_path() / "jqbenchdressXXXXXX").string();
    root = ::mkdtemp(t.data());
    folders = new nJQBench::cBenchGameFolders(root);
    folders->RegisterStandardFolders();
    JQSetDataFolders(folders);
    JQSetFrameWork(&framework);
    com.Start();
    JQGetModuleCOMDirector()->AddSubDirector(&classes);
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetNodesCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    for (uint32 clsid : cSceneGraphSystem::kStartClasses) cSGClassRegistry::Instance()->RegisterClass(clsid);
    persist = new cKVPersistSystem();
    persist->AddRef();
    persist->Start();
    framework.RegisterService(persist);
    cJQRefPtr<cKVGenericResourceFactory> generic(new cKVGenericResourceFactory());
    persist->RegisterResourceFactory(kCLSIDKVGenericResourceFactory, kTypeKVResourceKeyList, generic.get());
    catalog = new cKVSkinCatalog();
    catalog->AddRef();
    framework.RegisterService(catalog);
    catalog->Start();

    std::filesystem::create_directories(root + "/Game/Res/Sims3D");
    segment = new cJQDBSegmentPackedFile();
    segment->Init();
    segment->SetPath(cJQString((root + "/Game/Res/Sims3D/Parts.package").c_str()));
    segment->Open(true, true);
    persist->AddSegment(segment.get());
    cIJQPersistResourceFactory* factory = nullptr;
    persist->GetFactoryForType(kTypeSkin, &factory);
    for (int p = 0; p < kParts; ++p) {
      cJQRefPtr<cResourceNode> model(new cResourceNode());
      model->SetUserData(kCodes[p]);
      for (int b = 0; b < 2; ++b) {
        cJQRefPtr<cTransformNode> bone = Node("bone" + std::to_string(p) + "_" + std::to_string(b), model.get());
        cJQRefPtr<cShapeRefNode> shapes(new cShapeRefNode());
        bone->AddChild(shapes.get());
        cJQRefPtr<cShape> shape(new cShape());
        cSGResource& stored = shape->GetResourcePart();
        stored.SetResourceName(("part" + std::to_string(p) + "_" + std::to_string(b) + "_shpe").c_str(), segment.get());
        stored.SetModified(true);
        stored.SaveToSegment();
        shapes->AddShape(shape.get());
      }
      cSGResource& part = model->GetResourcePart();
      part.SetResourceName(("part" + std::to_string(p) + "_cres").c_str(), segment.get());
      part.SetModified(true);
      part.SaveToSegment();
      cJQResourceKey modelKey;
      part.GetKey(&modelKey);

      cJQPersistResource* made = nullptr;
      factory->Create(kTypeSkin, kIIDJQPersistResource, reinterpret_cast<void**>(&made));
      auto* skin = dynamic_cast<cKVSkinDescriptor*>(made);
      skin->SetAge(8);
      skin->SetGender(2);
      skin->SetOutfit(4);
      skin->SetResourceKey(modelKey);
      const cJQResourceKey key{kTypeSkin, kSkinCatalogGroup, uint32(p + 1), 0};
      skin->SetKey(key);
      persist->SaveResourceToSegment(skin, key, segment.get());
      made->Release();
      keys.push_back(key);
    }
    factory->Release();
    segment->Flush();
    persist->RemoveSegment(segment.get());
    persist->AddSegment(segment.get());
  }
};

sWorld& World() {
  static sWorld* world = new sWorld();
  return *world;
}

// A root with the bones of the six parts.
cJQRefPtr<cCompositionTreeNode> Bones() {
  cJQRefPtr<cCompositionTreeNode> root(Node("root", nullptr).get());
  for (int p = 0; p < kParts; ++p)
    for (int b = 0; b < 2; ++b) Node("bone" + std::to_string(p) + "_" + std::to_string(b), root.get());
  return root;
}

double DressAfresh(cKVCharacterDescription& d, const tKVPartKeyList& keys, uint32* applied) {
  cJQRefPtr<cCompositionTreeNode> root = Bones();
  const auto start = std::chrono::steady_clock::now();
  *applied = d.BuildPartMaterials(keys, root.get(), 1, 4, 1);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_DressAfreshFromLoadedResources(benchmark::State& state) {
  SGMaterialsInstall();
  NameTableInstance().Shutdown();
  NameTableInstance().Init();
  sWorld& w = World();
  void* p = nullptr;
  KVNewCharacterDescriptionObject()->QueryInterface(kIIDCharacterDescriptionSelf, &p);
  cJQRefPtr<cKVCharacterDescription> d;
  d.Attach(static_cast<cKVCharacterDescription*>(p));
  uint32 applied = 0;
  DressAfresh(*d, w.keys, &applied);  // the first fetch loads the resources
  if (applied != uint32(kParts)) state.SkipWithError("the parts did not load");
  {
    cJQRefPtr<cCompositionTreeNode> probe = Bones();
    d->BuildPartMaterials(w.keys, probe.get(), 1, 4, 1);
    std::vector<cShape*> placed;
    GatherPlacedShapes(probe.get(), placed);
    state.counters["shapes"] = double(placed.size());
  }
  for (auto _ : state) state.SetIterationTime(DressAfresh(*d, w.keys, &applied));
  state.counters["parts"] = applied;
}

}  // namespace

BENCHMARK(BM_RedressFromTheMaterialCache)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_DressAfreshFromLoadedResources)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
