// CRC-32 and CRC-24 name-hash throughput next to zlib's crc32.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>

#include "framework/util/JQHash.h"

namespace {

// Steps through 50 characters from 'A' to 'r' in a fixed order: i = 0 gives 'A', 1 gives 'H', 8
// gives 'G'. Both letter cases occur, and no byte is zero, so a C string made from it keeps its
// full length.
std::string MakeData(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 7) % 50);
  return s;
}

void BM_HashCRC32(benchmark::State& state) {
  const std::string data = MakeData(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(HashDataCRC32(data.data(), data.size(), false));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// 32 bytes shows the cost of a short call, 65,536 bytes the sustained speed.
BENCHMARK(BM_HashCRC32)->Arg(32)->Arg(1 << 16);

void BM_HashCRC32Lower(benchmark::State& state) {
  const std::string data = MakeData(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(HashDataCRC32(data.data(), data.size(), true));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HashCRC32Lower)->Arg(32)->Arg(1 << 16);

// Passes true as the last argument, so BM_HashCRC32Lower is the closer CRC-32 counterpart.
void BM_HashCRC24(benchmark::State& state) {
  const std::string data = MakeData(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(HashDataCRC24(data.data(), data.size(), true));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HashCRC24)->Arg(32)->Arg(1 << 16);

// No length is passed, so finding the terminator is part of the measured work.
void BM_HashStringCRC32(benchmark::State& state) {
  const std::string data = MakeData(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(HashStringCRC32(data.c_str(), true));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HashStringCRC32)->Arg(32)->Arg(1 << 16);

void BM_ZlibCRC32(benchmark::State& state) {
  const std::string data = MakeData(static_cast<size_t>(state.range(0)));
  // 0 is zlib's starting value for a new checksum. The length is narrowed to uInt, which holds
  // both sizes used.
  for (auto _ : state)
    benchmark::DoNotOptimize(
        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ZlibCRC32)->Arg(32)->Arg(1 << 16);

}  // namespace
