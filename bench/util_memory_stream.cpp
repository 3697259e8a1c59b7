// Many small writes to a memory stream: the time per byte must stay flat as
// the stream grows (the capacity rule adds only 128 bytes at a time).
#include <benchmark/benchmark.h>

#include <vector>

#include "framework/util/JQMemoryStream.h"

namespace {

void MemoryStreamSmallWrites(benchmark::State& state) {
  const int64_t writes = state.range(0);
  for (auto _ : state) {
    cJQMemoryStream stream;
    for (int64_t i = 0; i < writes; ++i) stream.Out().WriteUInt32(static_cast<uint32>(i));
    benchmark::DoNotOptimize(stream.GetData());
  }
  state.SetComplexityN(writes);
  state.SetBytesProcessed(state.iterations() * writes * 4);
}
BENCHMARK(MemoryStreamSmallWrites)->RangeMultiplier(8)->Range(1 << 10, 1 << 22)->Complexity(benchmark::oN);

// The same writes as one run (WriteRun): the stream's cursor stays in locals.
void MemoryStreamRunWrites(benchmark::State& state) {
  const int64_t writes = state.range(0);
  for (auto _ : state) {
    cJQMemoryStream stream;
    stream.WriteRun([&](auto& w) {
      for (int64_t i = 0; i < writes; ++i) w.UInt32(static_cast<uint32>(i));
    });
    benchmark::DoNotOptimize(stream.GetData());
  }
  state.SetBytesProcessed(state.iterations() * writes * 4);
}
BENCHMARK(MemoryStreamRunWrites)->RangeMultiplier(8)->Range(1 << 10, 1 << 22);

void VectorSmallWrites(benchmark::State& state) {
  const int64_t writes = state.range(0);
  for (auto _ : state) {
    std::vector<uint8> bytes;
    for (int64_t i = 0; i < writes; ++i) {
      const uint32 value = static_cast<uint32>(i);
      const uint8* p = reinterpret_cast<const uint8*>(&value);
      bytes.insert(bytes.end(), p, p + 4);
    }
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * writes * 4);
}
// The anchor: the same writes appended to a vector, over the same counts, so
// that each stream row has its vector row of the same bytes.
BENCHMARK(VectorSmallWrites)->RangeMultiplier(8)->Range(1 << 10, 1 << 22);

}  // namespace
