// Message server throughput: Send, and Post followed by the tick's drain,
// with 1, 10 and 100 listeners on the message's type.
#include <benchmark/benchmark.h>

#include <vector>

#include "framework/core/JQMessageServer.h"
#include "framework/core/JQValueMessageServer.h"

namespace {

class cCounter final : public cIJQMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override { return --refs; }
  bool DoMessage(cIJQMessage*) override {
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
  for (auto _ : state) server->Send(message);
  state.SetItemsProcessed(state.iterations());
  for (auto& l : listeners) server->RemoveListener(&l, 1);
}
BENCHMARK(BM_Send)->Arg(1)->Arg(10)->Arg(100);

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
