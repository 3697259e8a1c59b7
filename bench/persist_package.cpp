// Writing 10,000 records of 1-64 KB into a package, flushing, reopening and
// reading them all back, beside a plain sequential write and read of the same
// bytes; the write and flush alone beside a plain write and fdatasync of the
// same bytes (with and without compression); and the heap used while opening
// a 100,000-record package (its peak) and held by its index afterwards.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/JQBenchPackage.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQDBWorkers.h"

// Heap bytes in use and their peak, counted by this program's operator new.
namespace {
std::atomic<int64_t> gHeapNow{0}, gHeapPeak{0};
}  // namespace

__attribute__((noinline)) void* operator new(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const int64_t now = gHeapNow += int64_t(malloc_usable_size(p));
  int64_t peak = gHeapPeak.load();
  while (now > peak && !gHeapPeak.compare_exchange_weak(peak, now)) {
  }
  return p;
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
  if (!p) return;
  gHeapNow -= int64_t(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

struct Records {
  std::vector<std::vector<uint8>> bytes;
  uint64 total = 0;
  Records() {
    std::mt19937 rng(99);
    static const char* words[] = {"wall ", "floor ", "paint ", "texture ", "the ", "of "};
    for (int i = 0; i < 10000; ++i) {
      std::vector<uint8> r(1024 + rng() % (63 * 1024));
      if (i % 2) {
        for (auto& b : r) b = uint8(rng());  // images already compressed
      } else {
        size_t at = 0;
        while (at < r.size()) {
          const char* w = words[rng() % 6];
          for (const char* c = w; *c && at < r.size(); ++c) r[at++] = uint8(*c);
        }
      }
      total += r.size();
      bytes.push_back(std::move(r));
    }
  }
};

const Records& Data() {
  static const Records r;
  return r;
}

double ProcessCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::string TempFolder() {
  std::string t = (std::filesystem::temp_directory_path() / "jqdbbenchXXXXXX").string();
  return ::mkdtemp(t.data());
}

void BM_PackageWriteFlushReopenRead(benchmark::State& state) {
  const auto& d = Data();
  const std::string dir = TempFolder();
  const std::string path = dir + "/bench.package";
  for (auto _ : state) {
    std::filesystem::remove(path);
    {
      auto* p = OpenBenchPackage(path, true);
      for (uint32 i = 0; i < d.bytes.size(); ++i)
        p->WriteRecord(cJQResourceKey{7, 1, i, 0}, d.bytes[i].data(), uint32(d.bytes[i].size()));
      if (!p->Close()) state.SkipWithError("close");
      p->Release();
    }
    auto* p = OpenBenchPackage(path, false);
    std::vector<uint8> buf(64 * 1024);
    cJQResourceKeyList keys;
    p->GetKeyList(&keys);
    for (const auto& k : keys) {
      uint32 size = uint32(buf.size());
      p->ReadRecord(k, buf.data(), size);
    }
    p->Release();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * d.total));
  state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
  std::filesystem::remove_all(dir);
}

void BM_PlainSequentialWriteRead(benchmark::State& state) {
  const auto& d = Data();
  const std::string dir = TempFolder();
  const std::string path = dir + "/plain.bin";
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    for (const auto& r : d.bytes)
      if (::write(fd, r.data(), r.size()) != ssize_t(r.size())) state.SkipWithError("write");
    ::fdatasync(fd);
    ::close(fd);
    fd = ::open(path.c_str(), O_RDONLY);
    std::vector<uint8> buf(64 * 1024);
    for (const auto& r : d.bytes)
      if (::read(fd, buf.data(), r.size()) != ssize_t(r.size())) state.SkipWithError("read");
    ::close(fd);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * d.total));
  std::filesystem::remove_all(dir);
}

// Write + flush only: the records written into a new package and closed (the
// close flushes and syncs the file), beside the same bytes written to a plain
// file and synced with fdatasync. Arguments: 1 compresses records (the
// default), 0 stores them as they are; the threads the writes may use (0: the
// machine's cores, 1: the writing thread alone).
void BM_PackageWriteFlush(benchmark::State& state) {
  const auto& d = Data();
  const std::string dir = TempFolder();
  const std::string path = dir + "/bench.package";
  JQDBSetWorkerCount(uint32(state.range(1)));
  double cpu = 0;
  for (auto _ : state) {
    const double cpuBefore = ProcessCpuSeconds();
    std::filesystem::remove(path);
    auto* p = new cJQDBSegmentPackedFile;
    p->AddRef();
    p->Init();
    p->SetPath(cJQString(path.c_str()));
    p->SetCompressAll(state.range(0) != 0);
    p->Open(true, true);
    for (uint32 i = 0; i < d.bytes.size(); ++i)
      if (!p->WriteRecord(cJQResourceKey{7, 1, i, 0}, d.bytes[i].data(), uint32(d.bytes[i].size())))
        state.SkipWithError("write");
    if (!p->Close()) state.SkipWithError("close");
    p->Release();
    cpu += ProcessCpuSeconds() - cpuBefore;
  }
  state.SetBytesProcessed(int64_t(state.iterations() * d.total));
  state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
  // Processor time of every thread of the program, per iteration.
  state.counters["all_threads_cpu_s"] = cpu / double(state.iterations());
  std::filesystem::remove_all(dir);
  JQDBSetWorkerCount(0);
}

void BM_PlainWriteSync(benchmark::State& state) {
  const auto& d = Data();
  const std::string dir = TempFolder();
  const std::string path = dir + "/plain.bin";
  for (auto _ : state) {
    std::filesystem::remove(path);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    for (const auto& r : d.bytes)
      if (::write(fd, r.data(), r.size()) != ssize_t(r.size())) state.SkipWithError("write");
    if (::fdatasync(fd) != 0) state.SkipWithError("sync");
    ::close(fd);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * d.total));
  std::filesystem::remove_all(dir);
}

// 100,000 small text records (100-400 bytes), all compressed, written and
// flushed. Argument: the threads the writes may use (0: the machine's cores).
void BM_PackageWriteSmallRecords(benchmark::State& state) {
  static const char* words[] = {"wall ", "floor ", "paint ", "texture ", "the ", "of "};
  std::mt19937 rng(7);
  std::vector<std::string> records(100000);
  for (auto& r : records) {
    const size_t n = 100 + rng() % 300;
    while (r.size() < n) r += words[rng() % 6];
  }
  const std::string dir = TempFolder();
  const std::string path = dir + "/small.package";
  JQDBSetWorkerCount(uint32(state.range(0)));
  for (auto _ : state) {
    std::filesystem::remove(path);
    auto* p = OpenBenchPackage(path, true);
    for (uint32 i = 0; i < records.size(); ++i)
      if (!p->WriteRecord(cJQResourceKey{7, 1, i, 0}, records[i].data(), uint32(records[i].size())))
        state.SkipWithError("write");
    if (!p->Close()) state.SkipWithError("close");
    p->Release();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * records.size()));
  std::filesystem::remove_all(dir);
  JQDBSetWorkerCount(0);
}

// Opening a package of 100,000 small records: the loaded (compact) index's
// memory, per record.
void BM_OpenHundredThousandRecordIndex(benchmark::State& state) {
  const std::string dir = TempFolder();
  const std::string path = dir + "/many.package";
  {
    auto* p = OpenBenchPackage(path, true);
    p->SetCompressAll(false);
    const uint8 byte = 1;
    for (uint32 i = 0; i < 100000; ++i) p->WriteRecord(cJQResourceKey{7 + i % 5, 1 + i % 40, i, 0}, &byte, 1);
    p->Close();
    p->Release();
  }
  double indexBytes = 0, openPeak = 0;
  for (auto _ : state) {
    gHeapPeak = gHeapNow.load();
    const int64_t before = gHeapNow.load();
    auto* p = OpenBenchPackage(path, false);
    openPeak = double(gHeapPeak.load() - before);
    sJQDBPackageStatistics s;
    p->GetStatistics(s);
    benchmark::DoNotOptimize(s);
    p->Release();
  }
  {
    // The compact index of 100,000 entries as loaded.
    cJQDBCompactIndex index;
    std::vector<sJQDBFullEntry> entries(100000);
    for (uint32 i = 0; i < 100000; ++i) entries[i] = {{7 + i % 5, 1 + i % 40, i, 0}, {96 + i, 1, 1}};
    index.BuildFromEntries(entries.data(), 100000, nullptr);
    indexBytes = index.GetMemoryUse();
  }
  state.counters["open_peak_MB"] = openPeak / 1e6;
  state.counters["index_MB"] = indexBytes / 1e6;
  state.counters["index_bytes_per_record"] = indexBytes / 100000.0;
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_PackageWriteFlushReopenRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSequentialWriteRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackageWriteFlush)->Args({1, 0})->Args({1, 1})->Args({0, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWriteSync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackageWriteSmallRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenHundredThousandRecordIndex)->Unit(benchmark::kMillisecond);

}  // namespace
