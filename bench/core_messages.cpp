// Message server throughput: Send, and Post followed by the tick's drain,
// with 1, 10 and 100 listeners on the message's type. The anchor of Send is a
// loop of virtual calls over the same listeners; Send's goal is to allocate
// nothing ("allocations" counts heap allocations during the timed loop).
#include <benchmark/benchmark.h>

#include <vector>

#include "framework/core/JQMessageServer.h"
#include "framework/core/JQValueMessageServer.h"
#include "bench/JQBenchAllocCount.h"

namespace {

class cCounter final : public cIJQMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override { return --refs; }
  // Kept out of line so the anchor loop pays a real call per listener, as a
  // virtual call does, instead of having the compiler inline the count.
  [[gnu::noinline]] bool DoMessage(cIJQMessage*) override {
    ++calls;
    return true;
  }
  uint32 refs = 1;
  uint64 calls = 0;
};

class cValueCounter final : public cIJQValueMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override { return --refs; }
  bool DoMessage(cJQValueMessage*) override {
    ++calls;
    return true;
  }
  uint32 refs = 1;
  uint64 calls = 0;
};

constexpr int kBatch = 64;

void BM_Send(benchmark::State& state) {
  cJQRefPtr<cJQMessageServer> server(new cJQMessageServer());
  std::vector<cCounter> listeners(static_cast<size_t>(state.range(0)));
  for (auto& l : listeners) server->AddListener(&l, 1);
  cJQRefPtr<cIJQMessage> message(JQNewMessage());
  message->SetType(1);
  server->Send(message);  // builds the shared listener copy once
  long before = gAllocations.load();
  for (auto _ : state) server->Send(message);
  state.counters["allocations"] = static_cast<double>(gAllocations.load() - before);
  state.SetItemsProcessed(state.iterations());
  for (auto& l : listeners) server->RemoveListener(&l, 1);
}
BENCHMARK(BM_Send)->Arg(1)->Arg(10)->Arg(100);

// The anchor: the same listeners called through their interface in a loop.
void BM_VirtualCallLoop(benchmark::State& state) {
  std::vector<cCounter> listeners(static_cast<size_t>(state.range(0)));
  std::vector<cIJQMessageListener*> targets;
  for (auto& l : listeners) targets.push_back(&l);
  cJQRefPtr<cIJQMessage> message(JQNewMessage());
  message->SetType(1);
  for (auto _ : state) {
    for (cIJQMessageListener* target : targets) target->DoMessage(message);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VirtualCallLoop)->Arg(1)->Arg(10)->Arg(100);

void BM_PostAndDrain(benchmark::State& state) {
  cJQRefPtr<cJQMessageServer> server(new cJQMessageServer());
  std::vector<cCounter> listeners(static_cast<size_t>(state.range(0)));
  for (auto& l : listeners) server->AddListener(&l, 1);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      cJQRefPtr<cIJQMessage> message(JQNewMessage());
      message->SetType(1);
      server->Post(message, false);
    }
    server->ProcessQueued(0);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  for (auto& l : listeners) server->RemoveListener(&l, 1);
}
BENCHMARK(BM_PostAndDrain)->Arg(1)->Arg(10)->Arg(100);

void BM_ValueSend(benchmark::State& state) {
  cJQRefPtr<cJQValueMessageServer> server(new cJQValueMessageServer());
  std::vector<cValueCounter> listeners(static_cast<size_t>(state.range(0)));
  for (auto& l : listeners) server->AddListener(&l, 1);
  cJQValueMessage message(1);
  for (auto _ : state) server->Send(&message);
  state.SetItemsProcessed(state.iterations());
  for (auto& l : listeners) server->RemoveListener(&l, 1);
}
BENCHMARK(BM_ValueSend)->Arg(1)->Arg(10)->Arg(100);

void BM_ValuePostAndDrain(benchmark::State& state) {
  cJQRefPtr<cJQValueMessageServer> server(new cJQValueMessageServer());
  std::vector<cValueCounter> listeners(static_cast<size_t>(state.range(0)));
  for (auto& l : listeners) server->AddListener(&l, 1);
  cJQValueMessage message(1);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) server->Post(&message, false);
    server->ProcessQueued(0);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  for (auto& l : listeners) server->RemoveListener(&l, 1);
}
BENCHMARK(BM_ValuePostAndDrain)->Arg(1)->Arg(10)->Arg(100);

}  // namespace
