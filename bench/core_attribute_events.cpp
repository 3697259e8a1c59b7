// Sending events from attribute objects. An unlinked object's SendEvent is one
// bit test: compare it with an empty virtual call the compiler cannot inline
// (goal: at most 1.5x). A send to four linked listeners goes through the
// connection registry: compare it with calling the same handlers from a vector
// (goal: at most 3x). A send must allocate nothing (the "allocations"
// counter, counted by this program's operator new).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "framework/core/JQAttributeObject.h"
#include "framework/core/JQConnectionRegistry.h"
#include "bench/JQBenchAllocCount.h"

namespace {

class cCounting final : public cJQAttributeObject {
 public:
  void HandleEvent(uint32 id, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override {
    if (id == 2) {
      mnCount += p1;
      return;
    }
    cJQAttributeObject::HandleEvent(id, p1, p2, sender);
  }
  uint64 mnCount = 0;
};

// An empty operation behind a virtual call.
struct cEmpty {
  virtual ~cEmpty() = default;
  __attribute__((noinline)) virtual void Nothing(uint32, uintptr_t, cAttributeValue*) { benchmark::ClobberMemory(); }
};

__attribute__((noinline)) cEmpty* MakeEmpty() { return new cEmpty(); }

void BM_SendEventUnlinked(benchmark::State& state) {
  cJQRefPtr<cCounting> object(new cCounting());
  cIJQAttributeObject* sender = object.get();
  benchmark::DoNotOptimize(sender);
  long before = gAllocations.load();
  for (auto _ : state) sender->SendEvent(1, 0, nullptr);
  state.counters["allocations"] = double(gAllocations.load() - before);
}
BENCHMARK(BM_SendEventUnlinked);

void BM_EmptyVirtualCall(benchmark::State& state) {
  cEmpty* empty = MakeEmpty();
  benchmark::DoNotOptimize(empty);
  for (auto _ : state) empty->Nothing(1, 0, nullptr);
  delete empty;
}
BENCHMARK(BM_EmptyVirtualCall);

void BM_SendEventFourListeners(benchmark::State& state) {
  cJQRefPtr<cCounting> source(new cCounting());
  std::vector<cJQRefPtr<cCounting>> listeners;
  for (int i = 0; i < 4; ++i) {
    listeners.emplace_back(new cCounting());
    source->Connect(1, listeners.back().get(), 2);
  }
  source->SendEvent(1, 1, nullptr);  // warms the send stack
  long before = gAllocations.load();
  for (auto _ : state) source->SendEvent(1, 1, nullptr);
  state.counters["allocations"] = double(gAllocations.load() - before);
  for (auto& listener : listeners) source->Disconnect(1, listener.get(), 2);
}
BENCHMARK(BM_SendEventFourListeners);

void BM_FourHandlersFromAVector(benchmark::State& state) {
  cJQRefPtr<cCounting> source(new cCounting());
  std::vector<cJQRefPtr<cCounting>> listeners;
  std::vector<cIJQAttributeObject*> direct;
  for (int i = 0; i < 4; ++i) {
    listeners.emplace_back(new cCounting());
    direct.push_back(listeners.back().get());
  }
  for (auto _ : state)
    for (cIJQAttributeObject* listener : direct) listener->HandleEvent(2, 1, nullptr, source.get());
}
BENCHMARK(BM_FourHandlersFromAVector);

}  // namespace
