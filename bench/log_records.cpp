// Records per second to a file reporter beside fprintf of a like line, and the
// cost of a record that a filter drops before any formatting; both count the
// allocations per record.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/JQBenchAllocCount.h"
#include "framework/util/JQLogService.h"

namespace {

void ToFile(benchmark::State& state) {
  char dir[] = "/tmp/jq_logbench_XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temp folder");
    return;
  }
  std::string path = std::string(dir) + "/bench.log";
  auto* log = new cJQLogService();
  log->AddRef();
  log->CreateFileReporter("File", path.c_str(), false, false);
  log->SetReporterGroupLevel("File", "Bench", kJQLogAll);
  log->SetReporterFlushInterval("File", 100);
  int i = 0;
  const long before = gAllocations.load();
  for (auto _ : state) JQ_LOG("Bench", kJQLogInfo, "record %d with a little text", ++i);
  state.counters["allocs_per_record"] = double(gAllocations.load() - before) / double(state.iterations());
  state.SetItemsProcessed(state.iterations());
  log->Stop();
  log->Release();
  unlink(path.c_str());
  rmdir(dir);
}
BENCHMARK(ToFile);

// The anchor: fprintf of a line of the same kind to a buffered file.
void AnchorFprintf(benchmark::State& state) {
  char dir[] = "/tmp/jq_logbench_XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temp folder");
    return;
  }
  std::string path = std::string(dir) + "/anchor.log";
  FILE* f = std::fopen(path.c_str(), "w");
  int i = 0;
  for (auto _ : state) std::fprintf(f, "[INFO] Bench: record %d with a little text\n", ++i);
  state.SetItemsProcessed(state.iterations());
  std::fclose(f);
  unlink(path.c_str());
  rmdir(dir);
}
BENCHMARK(AnchorFprintf);

void DroppedByFilter(benchmark::State& state) {
  auto* log = new cJQLogService();
  log->AddRef();
  log->CreateFileReporter("File", "/dev/null", true, false);
  log->SetReporterGroupLevel("File", "Bench", kJQLogError);
  JQ_LOG("Bench", kJQLogDebug, "dropped %d", 1);  // the group's first record registers its name
  const long before = gAllocations.load();
  for (auto _ : state) JQ_LOG("Bench", kJQLogDebug, "dropped %d", 1);
  state.counters["allocs_per_record"] = double(gAllocations.load() - before) / double(state.iterations());
  log->Stop();
  log->Release();
}
BENCHMARK(DroppedByFilter);

}  // namespace
