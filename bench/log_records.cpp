// Records per second to a file reporter beside fprintf of a like line, and the
// cost of a record that a filter drops before any formatting; both count the
// allocations per record.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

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
  // The anchor below writes the same text: check the first record's.
  char first[128] = {};
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    const size_t n = std::fread(first, 1, sizeof first - 1, f);
    first[n] = 0;
    std::fclose(f);
  }
  const char* tail = std::strstr(first, " 0 INFO Bench\nrecord 1 with a little text\n");
  if (std::strncmp(first, "#1 ", 3) != 0 || !tail || tail - first != 3 + 12)
    state.SkipWithError("the record's text is not the anchor's");
  unlink(path.c_str());
  rmdir(dir);
}
BENCHMARK(ToFile);

// The anchor: fprintf of the same text the reporter writes for a record
// (its default form "#%r %t %f %L %G\n%M\n": number, time of day, frame,
// level, group, then the message formatted from the same format) to a
// buffered file; the time text is made once, as the log clock keeps its text
// for the millisecond.
void AnchorFprintf(benchmark::State& state) {
  char dir[] = "/tmp/jq_logbench_XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temp folder");
    return;
  }
  std::string path = std::string(dir) + "/anchor.log";
  FILE* f = std::fopen(path.c_str(), "w");
  const char* time = "10:46:38:123";
  int i = 0;
  for (auto _ : state) {
    ++i;
    std::fprintf(f, "#%d %s %d INFO Bench\nrecord %d with a little text\n", i, time, 0, i);
  }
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

// The same with a group name too long for a short-string buffer.
void DroppedLongGroup(benchmark::State& state) {
  static const char kGroup[] = "A group name longer than any short-string buffer holds";
  auto* log = new cJQLogService();
  log->AddRef();
  log->CreateFileReporter("File", "/dev/null", true, false);
  log->SetReporterGroupLevel("File", kGroup, kJQLogError);
  JQ_LOG(kGroup, kJQLogDebug, "dropped %d", 1);
  const long before = gAllocations.load();
  for (auto _ : state) JQ_LOG(kGroup, kJQLogDebug, "dropped %d", 1);
  state.counters["allocs_per_record"] = double(gAllocations.load() - before) / double(state.iterations());
  log->Stop();
  log->Release();
}
BENCHMARK(DroppedLongGroup);

// A reporter whose Report, called under the service's reporter lock, waits
// until it is let go (a minute at most, so that a lock taken by a dropped
// record shows as a stall instead of a hang).
class cHoldingReporter final : public cJQLogReporter {
 public:
  void Report(const cIJQLogRecord&) override {
    inside.store(true);
    for (int i = 0; i < 60000 && !release.load(); ++i) usleep(1000);
  }
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
};

// Dropped records while another thread holds the service's lock: they cost
// what they cost without it, since a dropped record takes no lock.
void DroppedWhileLocked(benchmark::State& state) {
  auto* log = new cJQLogService();
  log->AddRef();
  cJQRefPtr<cHoldingReporter> holder(new cHoldingReporter());
  log->AddReporter("Hold", holder.get());
  log->SetReporterGroupLevel("Hold", "Hold", kJQLogAll);
  log->SetReporterGroupLevel("Hold", "Bench", kJQLogError);
  JQ_LOG("Bench", kJQLogDebug, "dropped %d", 1);  // the group's first record registers its name
  std::thread other([] { JQ_LOG("Hold", kJQLogError, "holds the lock"); });
  while (!holder->inside.load()) std::this_thread::yield();
  const long before = gAllocations.load();
  for (auto _ : state) JQ_LOG("Bench", kJQLogDebug, "dropped %d", 1);
  state.counters["allocs_per_record"] = double(gAllocations.load() - before) / double(state.iterations());
  holder->release.store(true);
  other.join();
  log->Stop();
  log->Release();
}
BENCHMARK(DroppedWhileLocked);

}  // namespace
