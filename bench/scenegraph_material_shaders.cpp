// The material manager's GetShader for a key that is already built (the path every render part
// takes every frame), next to a plain std::unordered_map lookup of the same three words.
// Goal: GetShader within twice the plain lookup.
#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include "framework/core/JQDirector.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/NameTable.h"

namespace {

// Hands out bare shaders (no device); attribute reads find nothing.
class BareParser : public cIMaterialShaderParser {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void SetVariable(const char*, const char*, const char*) override {}
  void RemoveVariable(const char*, const char*) override {}
  float32 EvaluateFloat(const char*) override { return 0; }
  cIJQCommandParser* GetCommandParser() override { return nullptr; }
  void SetMaterialOverride(const char*, const char*) override {}
  void RemoveMaterialOverride(const char*) override {}
  void ParseAttributes(cMaterialCreateHints* hints, cMaterialDefinition*) override { *hints = cMaterialCreateHints(); }
  void EndAttributes() override {}
  uint32 CreateShader(cShader** shader, cMaterialDefinition*, tMaterialRenderStateTable,
                      const cRenderShaderContext& key) override {
    // Distinct ranges keep the shaders apart in the shared set.
    cJQRefPtr<cShaderDescription> d(new cShaderDescription());
    d->SetLightCountRange(1, 0, static_cast<sint32>(mnNext++));
    *shader = new cShader();
    (*shader)->AddRef();
    (*shader)->Init(nullptr, d.get(), nullptr, key, false);
    return kShaderErrorNone;
  }
  void CreateErrorShader(cShader** shader, cMaterialDefinition*, tMaterialRenderStateTable,
                         const cRenderShaderContext&, uint32) override {
    *shader = nullptr;
  }
  bool IsParsingAttributes() override { return false; }

 private:
  uint32 mnNext = 1;
};

constexpr uint32 kMaterials = 200, kKeysPerMaterial = 4;

cShaderKey KeyOf(uint32 material, uint32 k) {
  cShaderKey key;
  key.w[2] = 1 | ((k + 1) << 3) | ((material & 15) << 10);
  return key;
}

struct sLookup {
  sint32 handle;
  cShaderKey key;
};

// The lookups of a frame: every material's keys, visited in a scattered order.
std::vector<sLookup> Lookups(const std::vector<sint32>& handles) {
  std::vector<sLookup> out;
  for (uint32 i = 0; i < kMaterials * kKeysPerMaterial; ++i) {
    const uint32 j = (i * 7919) % (kMaterials * kKeysPerMaterial);
    out.push_back({handles[j / kKeysPerMaterial], KeyOf(j / kKeysPerMaterial, j % kKeysPerMaterial)});
  }
  return out;
}

void BM_GetShaderBuiltKey(benchmark::State& state) {
  JQResetModuleCOMDirector();
  SGProvideNameTable(&NameTableInstance());
  SGResetAccessorCaches();
  NameTableInstance().Init();
  BareParser parser;
  auto* manager = new cMaterialManager();
  manager->SetParser(&parser);
  manager->Start();
  std::vector<sint32> handles;
  for (uint32 m = 0; m < kMaterials; ++m) {
    cJQRefPtr<cMaterialDefinition> d(new cMaterialDefinition());
    d->SetMaterialName(("benchMaterial" + std::to_string(m)).c_str());
    handles.push_back(manager->RegisterMaterialDefinition(d.get(), kMaterialLoaded));
    for (uint32 k = 0; k < kKeysPerMaterial; ++k) manager->GetShader(handles.back(), KeyOf(m, k), false, 0, 0);
  }
  const std::vector<sLookup> lookups = Lookups(handles);
  size_t i = 0;
  for (auto _ : state) {
    const sLookup& l = lookups[i++ % lookups.size()];
    benchmark::DoNotOptimize(manager->GetShader(l.handle, l.key, true, 0, 0));
  }
  manager->Shutdown();
  manager->Release();
}
BENCHMARK(BM_GetShaderBuiltKey);

void BM_UnorderedMapOfThreeWords(benchmark::State& state) {
  // One map holding every key of the frame, found by the same three words.
  std::unordered_map<cShaderKey, void*, cShaderKeyHash> map;
  std::vector<sint32> handles;
  for (uint32 m = 0; m < kMaterials; ++m) {
    handles.push_back(static_cast<sint32>(m));
    for (uint32 k = 0; k < kKeysPerMaterial; ++k) map[KeyOf(m, k)] = &map;
  }
  const std::vector<sLookup> lookups = Lookups(handles);
  size_t i = 0;
  for (auto _ : state) {
    const sLookup& l = lookups[i++ % lookups.size()];
    auto it = map.find(l.key);
    benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
  }
}
BENCHMARK(BM_UnorderedMapOfThreeWords);

}  // namespace
