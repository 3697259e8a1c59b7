// 1,000,000 GetResource hits on a warm cache of 10,000 resources, through the
// plain resource manager and through the persistence system (its events and
// text-entry dispatch included), beside a hash map of counted objects.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <unordered_map>

#include "persist/JQDBSegment.h"
#include "persist/JQPersistResource.h"
#include "persist/KVPersistSystem.h"

namespace {

template <class Manager>
void WarmHits(benchmark::State& state) {
  auto* manager = new Manager();
  manager->AddRef();
  cJQRefPtr<cJQResourceCache> cache(new cJQResourceCache());
  manager->AddCache(cache.get());
  for (uint32 i = 0; i < 10000; ++i) {
    auto* r = new cJQBinaryResource();
    r->AddRef();
    manager->AddResourceAs({0x1234, 0x7F000001, i, 0}, r);
    r->Release();
  }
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
