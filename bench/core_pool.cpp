// Allocation and release through the block pools and the page heaps, next to
// glibc malloc in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "framework/core/JQAllocator.h"

namespace {

constexpr int kBatch = 512;

void BM_BlockPool28(benchmark::State& state) {
  cJQBlockPool pool(28, 11);
  std::vector<void*> blocks(kBatch);
  for (auto _ : state) {
    // The whole batch is live before the first free, so the pool has to supply 512 distinct blocks
    // instead of handing one block back and forth.
    for (int i = 0; i < kBatch; ++i) blocks[i] = pool.Allocate();
    benchmark::DoNotOptimize(blocks.data());
    for (int i = kBatch - 1; i >= 0; --i) pool.Free(blocks[i]);
  }
  // An allocation and a free count as one item each, so an iteration adds 1,024.
  state.SetItemsProcessed(state.iterations() * kBatch * 2);
}
BENCHMARK(BM_BlockPool28);

void BM_Malloc28(benchmark::State& state) {
  std::vector<void*> blocks(kBatch);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) blocks[i] = std::malloc(28);
    // Without this the compiler may drop malloc and free pairs whose memory is never used.
    benchmark::DoNotOptimize(blocks.data());
    for (int i = kBatch - 1; i >= 0; --i) std::free(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch * 2);
}
BENCHMARK(BM_Malloc28);

void BM_PageHeap(benchmark::State& state) {
  const uint32 sizeClass = static_cast<uint32>(state.range(0));
  const int count = 64;
  std::vector<void*> blocks(count);
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) blocks[i] = JQPoolAllocate(sizeClass);
    benchmark::DoNotOptimize(blocks.data());
    // Freed in the order of allocation, unlike the 28-byte benchmarks, and with the same size
    // class that was given to JQPoolAllocate.
    for (int i = 0; i < count; ++i) JQPoolFree(blocks[i], sizeClass);
  }
  state.SetItemsProcessed(state.iterations() * count * 2);
}
BENCHMARK(BM_PageHeap)->Arg(9)->Arg(12)->Arg(14)->Arg(16);

void BM_MallocPageSizes(benchmark::State& state) {
  // The argument is a power of two: 9 gives 512 bytes and 16 gives 65,536.
  const size_t size = size_t(1) << state.range(0);
  const int count = 64;
  std::vector<void*> blocks(count);
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) blocks[i] = std::malloc(size);
    benchmark::DoNotOptimize(blocks.data());
    for (int i = 0; i < count; ++i) std::free(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * count * 2);
}
BENCHMARK(BM_MallocPageSizes)->Arg(9)->Arg(12)->Arg(14)->Arg(16);

}  // namespace
