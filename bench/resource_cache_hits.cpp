// 1,000,000 GetResource hits on a warm cache of 10,000 resources, through the
// plain resource manager and through the persistence system (its events and
// text-entry dispatch included).
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK(BM_ManagerWarmHits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PersistSystemWarmHits)->Unit(benchmark::kMillisecond);
