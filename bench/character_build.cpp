// A queued model build of a character of six parts (kinds 1, 2, 4, 0x10, 8
// and 0x20, each a model of two shapes on two bones of its own, over a
// skeleton with those bones) whose resources are in memory, finished at once
// by the character system's TakeDescription with finish set. Beside it, in
// the same run and on the same description: the same operations called
// directly in sequence (model root, prefetch, load and apply per group of
// part kinds, the placed shapes gathered and their materials refreshed).
// Each iteration times both; the counter is the ratio of their medians
// (goal: within 1.1x).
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

#include "character/KVCharacterSearch.h"
#include "character/KVCharacterSystem.h"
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
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/geometry/GeometryNodeRenderData.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/nodes/ResourceNode.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"

#include "JQBenchPersistWorld.h"

namespace {

constexpr uint32 kKinds[] = {1, 2, 4, 0x10, 8, 0x20};
constexpr uint32 kCodes[] = {10, 9, 7, 8, 3, 5};
constexpr int kParts = 6;
constexpr uint16 kCategory = 1;

cJQRefPtr<cTransformNode> Node(const std::string& name, cCompositionTreeNode* parent) {
  cJQRefPtr<cTransformNode> n(new cTransformNode());
  SetNodeName(n.get(), name.c_str());
  if (parent) parent->AddChild(n.get());
  return n;
}
std::string Bone(int p, int b) { return "bone" + std::to_string(p) + "_" + std::to_string(b); }

// A persistence system with the skin catalogue and the character system,
// and a package of a skeleton, six part models and their skin descriptors.
struct sWorld {
  std::string root;
  nJQBench::cBenchGameFolders* folders = nullptr;
  cJQFrameWork framework;
  nJQBench::cBenchCOM com;
  nJQBench::cBenchKeyListClasses classes{0x7777C161};
  cKVPersistSystem* persist = nullptr;
  cKVSkinCatalog* catalog = nullptr;
  cKVCharacterSystem* system = nullptr;
  cJQRefPtr<cJQDBSegmentPackedFile> segment;
  cJQResourceKey skeleton;
  tKVPartKeyList keys;

  cJQResourceKey Save(cSGResource& resource, const std::string& name) {
    resource.SetResourceName(name.c_str(), segment.get());
    resource.SetModified(true);
    resource.SaveToSegment();
    cJQResourceKey key;
    resource.GetKey(&key);
    return key;
  }

  sWorld() {
    std::string t = (std::filesystem::temp_directory_path() / "jqbenchbuildXXXXXX").string();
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
    persist = new cKVPersistSystem();
    persist->AddRef();
    persist->Start();
    framework.RegisterService(persist);
    // The scene-graph classes register their resource factories with the
    // running persistence system.
    for (uint32 clsid : cSceneGraphSystem::kStartClasses) cSGClassRegistry::Instance()->RegisterClass(clsid);
    cJQRefPtr<cKVGenericResourceFactory> generic(new cKVGenericResourceFactory());
    persist->RegisterResourceFactory(kCLSIDKVGenericResourceFactory, kTypeKVResourceKeyList, generic.get());
    catalog = new cKVSkinCatalog();
    catalog->AddRef();
    framework.RegisterService(catalog);
    catalog->Start();
    system = new cKVCharacterSystem();
    system->AddRef();
    framework.RegisterService(system);
    system->Init();

    std::filesystem::create_directories(root + "/Game/Res/Sims3D");
    segment = new cJQDBSegmentPackedFile();
    segment->Init();
    segment->SetPath(cJQString((root + "/Game/Res/Sims3D/Parts.package").c_str()));
    segment->Open(true, true);
    persist->AddSegment(segment.get());

    cJQRefPtr<cResourceNode> bones(new cResourceNode());
    for (int p = 0; p < kParts; ++p)
      for (int b = 0; b < 2; ++b) Node(Bone(p, b), bones.get());
    skeleton = Save(bones->GetResourcePart(), "skeleton_cres");

    cIJQPersistResourceFactory* factory = nullptr;
    persist->GetFactoryForType(kTypeSkin, &factory);
    for (int p = 0; p < kParts; ++p) {
      cJQRefPtr<cResourceNode> model(new cResourceNode());
      model->SetUserData(kCodes[p]);
      for (int b = 0; b < 2; ++b) {
        cJQRefPtr<cTransformNode> bone = Node(Bone(p, b), model.get());
        cJQRefPtr<cShapeRefNode> shapes(new cShapeRefNode());
        bone->AddChild(shapes.get());
        cJQRefPtr<cShape> shape(new cShape());
        Save(shape->GetResourcePart(), "part" + std::to_string(p) + "_" + std::to_string(b) + "_shpe");
        shapes->AddShape(shape.get());
      }
      const cJQResourceKey modelKey = Save(model->GetResourcePart(), "part" + std::to_string(p) + "_cres");
      cJQPersistResource* made = nullptr;
      factory->Create(kTypeSkin, kIIDJQPersistResource, reinterpret_cast<void**>(&made));
      auto* skin = dynamic_cast<cKVSkinDescriptor*>(made);
      skin->SetAge(8);
      skin->SetGender(2);
      skin->SetOutfit(uint8(kKinds[p]));
      skin->SetResourceKey(modelKey);
      const cJQResourceKey key{kTypeSkin, kSkinCatalogGroup, uint32(p + 1), 0};
      skin->SetKey(key);
      persist->SaveResourceToSegment(skin, key, segment.get());
      made->Release();
      keys.push_back(key);
    }
    factory->Release();
    segment->Flush();
    // Filed again with every group it now holds.
    persist->RegisterSegment(segment.get());
  }
};

sWorld& World() {
  static sWorld* world = new sWorld();
  return *world;
}

// The build's operations called directly, in the order of its steps.
double BuildDirectly(cKVCharacterDescription& d) {
  const auto start = std::chrono::steady_clock::now();
  cCompositionTreeNode* root = nullptr;
  d.CreateModelRoot(&root);
  d.SetModelRoot(root);
  if (root) root->Release();
  const std::vector<std::vector<uint32>> groups = {{1}, {2}, {4}, {0x10, 8}, {0x20}};
  for (const auto& group : groups) {
    for (uint32 kind : group) d.PrefetchParts(kCategory, kind);
    for (uint32 kind : group) d.LoadParts(kCategory, kind);
    for (uint32 kind : group) d.ApplyParts(d.GetModelRoot(), kCategory, kind, true, 0);
  }
  std::vector<cShape*> placed;
  GatherPlacedShapes(d.GetModelRoot(), placed);
  std::vector<cJQRefPtr<cShape>> shapes(placed.begin(), placed.end());
  for (const auto& shape : shapes) {
    if (cGeometryNode* geometry = shape->GetFirstGeometry()) {
      cGeometryNodeRenderData& data = geometry->GetRenderData();
      for (uint32 part = 0; data.GetPart(part); ++part)
        if (const char* name = data.GetPartMaterialName(part)) shape->PrepareMaterials(name);
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double BuildQueued(cKVCharacterSystem& system, cKVCharacterDescription& d) {
  const auto start = std::chrono::steady_clock::now();
  system.QueueItem(1, &d, kCategory);
  cKVCharacterDescription* out = nullptr;
  system.TakeDescription(1, &out, true);
  if (out) out->Release();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

void BM_QueuedBuildFinishedAtOnce(benchmark::State& state) {
  SGMaterialsInstall();
  NameTableInstance().Shutdown();
  NameTableInstance().Init();
  {
    sWorld& w = World();
    void* p = nullptr;
    // The description's own interface comes without a reference: the holder
    // takes one.
    KVNewCharacterDescriptionObject()->QueryInterface(kIIDCharacterDescriptionSelf, &p);
    cJQRefPtr<cKVCharacterDescription> d(static_cast<cKVCharacterDescription*>(p));
    d->SetAge(8), d->SetGender(2);
    d->SetSkeletonKey(w.skeleton);
    for (int i = 0; i < kParts; ++i) {
      d->ClearPartList(uint16(kKinds[i]), kCategory);
      d->AddPartKey(uint16(kKinds[i]), kCategory, w.keys[size_t(i)]);
    }
    BuildQueued(*w.system, *d);  // the first build loads the resources
    std::vector<cShape*> placed;
    GatherPlacedShapes(d->GetModelRoot(), placed);
    state.counters["shapes"] = double(placed.size());
    if (placed.size() != 2u * kParts) state.SkipWithError("the parts were not applied");
    std::vector<double> ours, direct;
    for (auto _ : state) {
      const double t = BuildQueued(*w.system, *d);
      state.SetIterationTime(t);
      ours.push_back(t);
      state.PauseTiming();
      direct.push_back(BuildDirectly(*d));
      state.ResumeTiming();
    }
    const double o = Median(ours), f = Median(direct);
    state.counters["direct_us"] = f * 1e6;
    state.counters["ratio_vs_direct"] = f > 0 ? o / f : 0;
  }
  NameTableInstance().Shutdown();
}

}  // namespace

BENCHMARK(BM_QueuedBuildFinishedAtOnce)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);
