// Tick passes of the framework over 20 services; a pass must allocate nothing
// once its copy buffer is warm (reported as the "allocations" counter).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "framework/core/JQFrameWork.h"
#include "bench/JQBenchAllocCount.h"

namespace {

class cCounter : public cJQSystemService {
 public:
  // The ids 100 to 119 used below give the values 0 to 4 here, four services for each.
  explicit cCounter(uint32 id) : cJQSystemService(id, 0, static_cast<sint32>(id % 5)) {}
  bool Tick(uint32 pass) override {
    // The sum gives Tick a small effect that depends on the pass number.
    mnSum += pass;
    return true;
  }
  uint64 mnSum = 0;
};

void BM_TickPass20Services(benchmark::State& state) {
  cJQFrameWork framework;
  std::vector<cJQRefPtr<cCounter>> services;
  for (uint32 i = 0; i < 20; ++i) {
    services.emplace_back(new cCounter(100 + i));
    framework.JoinTickList(services.back().get());
  }
  framework.RunTickPass(0);  // warms the copy buffer
  uint32 pass = 1;
  // Read after the warm-up pass, so its allocations stay out of the counter.
  long before = gAllocations.load();
  for (auto _ : state) framework.RunTickPass(pass++);
  state.counters["allocations"] = static_cast<double>(gAllocations.load() - before);
  // services is declared after framework and so is destroyed first; the services leave the list
  // while their references are still held.
  for (auto& service : services) framework.LeaveTickList(service.get());
}
BENCHMARK(BM_TickPass20Services)->Iterations(1000000);

void BM_IdlePass20Services(benchmark::State& state) {
  cJQFrameWork framework;
  std::vector<cJQRefPtr<cCounter>> services;
  for (uint32 i = 0; i < 20; ++i) {
    services.emplace_back(new cCounter(100 + i));
    framework.JoinTickList(services.back().get());
    framework.JoinIdleList(services.back().get());
  }
  // Eight untimed passes run before the allocation count is read.
  for (int i = 0; i < 8; ++i) framework.RunIdlePass();
  long before = gAllocations.load();
  for (auto _ : state) framework.RunIdlePass();
  state.counters["allocations"] = static_cast<double>(gAllocations.load() - before);
  // The services joined two lists, so they have to leave both before the references go.
  for (auto& service : services) {
    framework.LeaveTickList(service.get());
    framework.LeaveIdleList(service.get());
  }
}
BENCHMARK(BM_IdlePass20Services)->Iterations(1000000);

}  // namespace
