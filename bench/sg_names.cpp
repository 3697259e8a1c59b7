// Names and handles: interning known and new names in the name table, copying
// name handles, enumerating the live handles, and walking the live scenes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "scenegraph/core/SGHandles.h"
#include "framework/core/JQIteratorRange.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/NameTable.h"

namespace {

// The suffixes are multiples of 7919 (0, 7919, 15838 and so on), so no name repeats, and the names
// differ only after their first sixteen characters.
std::vector<std::string> Names(size_t n) {
  std::vector<std::string> names;
  for (size_t i = 0; i < n; ++i) names.push_back("stdMatParameter_" + std::to_string(i * 7919));
  return names;
}

void BM_InternKnownNames(benchmark::State& state) {
  cNameTable table;
  table.Init();
  const auto names = Names(1000);
  // Interned before the clock starts, so the timed calls only ask for names the table has already
  // been given.
  for (const auto& n : names) table.Intern(n.c_str(), false);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(table.Intern(names[i++ % names.size()].c_str(), false));
}
BENCHMARK(BM_InternKnownNames);

void BM_InternAndReleaseNewNames(benchmark::State& state) {
  cNameTable table;
  table.Init();
  const auto names = Names(4096);
  for (auto _ : state) {
    // The release loop below uses 0 to 4095 as the handles instead of keeping what Intern
    // returned, so it relies on the table giving out exactly those numbers in each iteration.
    for (const auto& n : names) table.AddRefHandle(table.Intern(n.c_str(), true));
    for (size_t h = 0; h < names.size(); ++h) table.ReleaseHandle(sint32(h));
  }
  // Counts names, so the rate is per name and not per batch of 4096.
  state.SetItemsProcessed(state.iterations() * sint64(names.size()));
}
BENCHMARK(BM_InternAndReleaseNewNames);

void BM_CopyNameHandles(benchmark::State& state) {
  SGMaterialsInstall();
  NameTableInstance().Init();
  cNameHandle name("floorMaterialScaleU", true);
  for (auto _ : state) {
    // The copy dies at the end of the iteration, so its destruction is timed too.
    cNameHandle copy(name);
    benchmark::DoNotOptimize(copy.Get());
  }
}
BENCHMARK(BM_CopyNameHandles);

void BM_EnumerateLiveHandles(benchmark::State& state) {
  cNameTable table;
  table.Init();
  for (const auto& n : Names(1000)) table.AddRefHandle(table.Intern(n.c_str(), false));
  for (auto _ : state) {
    // The walk below uses the range up, so each iteration fills a fresh one.
    cJQIteratorRange range;
    table.Enumerate(range);
    uintptr_t sum = 0;
    for (; !range.AtEnd(); range.Next()) sum += range.Current();
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_EnumerateLiveHandles);

void BM_WalkLiveScenes(benchmark::State& state) {
  cJQRefPtr<cSceneGraphSystem> service(new cSceneGraphSystem());
  // Only the addresses of these ints serve as scenes; the vector has its full size from the start,
  // so they do not move.
  std::vector<int> scenes(64);
  for (int& s : scenes) service->AddScene(&s);
  for (auto _ : state) {
    cJQIteratorRange range;
    service->GetSceneIterator(range);
    uintptr_t sum = 0;
    for (; !range.AtEnd(); range.Next()) sum += range.Current();
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_WalkLiveScenes);

}  // namespace
