// 1,000,000 GetResource hits on a warm cache of 10,000 resources, through the
// plain resource manager and through the persistence system (its events and
// text-entry dispatch included), beside a hash map of counted objects. One
// more run gives the persistence system the caches its start-up installs: the
// hits then pass three type caches, each holding resources of its own types,
// before they reach the general cache.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <unordered_map>

#include "persist/JQDBSegment.h"
#include "persist/JQPersistResource.h"
#include "persist/KVKeyFilters.h"
#include "persist/KVPersistSystem.h"

namespace {

void AddResources(cIJQResourceManager* manager, uint32 type, uint32 count) {
  for (uint32 i = 0; i < count; ++i) {
    auto* r = new cJQBinaryResource();
    r->AddRef();
    manager->AddResourceAs({type, 0x7F000001, i, 0}, r);
    r->Release();
  }
}

// The persistence system's own caches as its start-up sets them up (it asks
// them in the order they are listed here, after they were added in reverse).
void AddTypeCaches(cIJQResourceManager* manager) {
  cJQRefPtr<cJQResourceCache> general(new cJQResourceCache()), characters(new cJQResourceCache()),
      texts(new cJQResourceCache());
  cJQRefPtr<cJQSimpleResourceCache> code(new cJQSimpleResourceCache());
  cJQRefPtr<cIJQKeyFilter> characterTypes(JQNewCharacterDataKeyFilter()), textTypes(JQNewTextListKeyFilter()),
      codeTypes(JQNewObjectCodeKeyFilter());
  characters->SetFilter(characterTypes.get());
  characters->SetProfile(2);
  texts->SetFilter(textTypes.get());
  texts->SetMinEntries(100);
  texts->SetProfile(1);
  code->SetFilter(codeTypes.get());
  manager->AddCache(general.get());
  manager->AddCache(characters.get());
  manager->AddCache(texts.get());
  manager->AddCache(code.get());
  AddResources(manager, 0x4F424A44, 2000);  // 'OBJD'
  AddResources(manager, 0x53545223, 2000);  // 'STR#'
  AddResources(manager, 0x42484156, 2000);  // 'BHAV'
}

template <class Manager, bool kTypeCaches = false>
void WarmHits(benchmark::State& state) {
  auto* manager = new Manager();
  manager->AddRef();
  if (kTypeCaches) {
    AddTypeCaches(manager);
  } else {
    cJQRefPtr<cJQResourceCache> cache(new cJQResourceCache());
    manager->AddCache(cache.get());
  }
  AddResources(manager, 0x1234, 10000);
  for (auto _ : state) {
    for (uint32 i = 0; i < 1000000; ++i) {
      cJQPersistResource* r = nullptr;
      manager->GetResource({0x1234, 0x7F000001, (i * 7919u) % 10000u, 0}, kIIDJQPersistResource,
                           reinterpret_cast<void**>(&r));
      r->Release();
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
  manager->Stop();
  manager->Release();
}

void BM_ManagerWarmHits(benchmark::State& state) { WarmHits<cJQResourceManager>(state); }
void BM_PersistSystemWarmHits(benchmark::State& state) { WarmHits<cKVPersistSystem>(state); }
void BM_PersistSystemTypeCachesWarmHits(benchmark::State& state) { WarmHits<cKVPersistSystem, true>(state); }

// The anchor: the same lookups in a hash map of counted objects (find, then an
// atomic reference added and dropped). The objects have the size of the
// resources the managers hand out, so that both walk as much memory.
void BM_AnchorHashMapHits(benchmark::State& state) {
  struct sCounted {
    std::atomic<uint32> count{1};
    uint8 body[sizeof(cJQBinaryResource) - sizeof(std::atomic<uint32>)] = {};
  };
  std::unordered_map<cJQResourceKey, std::unique_ptr<sCounted>, cJQResourceKeyHash> map;
  for (uint32 i = 0; i < 10000; ++i) map[{0x1234, 0x7F000001, i, 0}] = std::make_unique<sCounted>();
  for (auto _ : state) {
    for (uint32 i = 0; i < 1000000; ++i) {
      auto it = map.find({0x1234, 0x7F000001, (i * 7919u) % 10000u, 0});
      it->second->count.fetch_add(1);
      it->second->count.fetch_sub(1);
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}

}  // namespace

BENCHMARK(BM_ManagerWarmHits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorHashMapHits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PersistSystemWarmHits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PersistSystemTypeCachesWarmHits)->Unit(benchmark::kMillisecond);
