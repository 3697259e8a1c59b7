// Buffered sequential and random 4 KB reads of a 200 MB file through the file
// class, next to plain fread and pread on the same file in the same run. The
// file is made by the benchmark itself and removed at exit. Random reads move
// the logical position; the read buffer is then filled by one positional read.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "framework/util/JQFile.h"

namespace {

// Four benchmarks read one shared file: two in order from start to end, two at random offsets.
// BigFile creates the file on its first call and then only returns its path, and RandomOffsets
// gives both random benchmarks the same list, so each pair does the same work. The sequential ones
// open the file anew in each pass, which puts opening inside the timing; the random ones keep one
// open file for all passes. The file size is a multiple of kBlock, so whole blocks can be expected
// throughout.
constexpr uint64 kFileSize = 200ull << 20;
constexpr uint32 kBlock = 4096;
constexpr int kRandomReads = 20000;

const std::string& BigFile() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/jqbench-XXXXXX";
    // mkstemp writes the final name over the X characters in place, so pattern must be writable
    // and holds the real path afterwards.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) std::abort();
    std::vector<char> block(1 << 20);
    std::mt19937 random(7);
    for (char& c : block) c = static_cast<char>(random());
    // One random megabyte is written 200 times. The loop writes whole blocks only, so kFileSize
    // must stay a multiple of block.size() or the file would come out longer. The fixed seed gives
    // the same content in every run.
    for (uint64 written = 0; written < kFileSize; written += block.size()) {
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
    }
    ::close(fd);
    // atexit accepts only a plain function, so the lambda cannot capture the path and needs a
    // static. It is constructed before the handler is registered, and so is still alive when the
    // handler runs.
    static std::string remove = pattern;
    std::atexit([] { ::unlink(remove.c_str()); });
    return pattern;
  }();
  return path;
}

const std::vector<uint32>& RandomOffsets() {
  static const std::vector<uint32> offsets = [] {
    std::vector<uint32> result(kRandomReads);
    std::mt19937 random(11);
    // Picks one of 51,200 blocks and turns it into a byte offset: a random value of 51,203 gives
    // block 3, offset 12,288. The highest offset is 209,711,104, which fits the sint32 that
    // RandomFile passes to Seek.
    for (uint32& offset : result) offset = static_cast<uint32>(random() % (kFileSize / kBlock)) * kBlock;
    return result;
  }();
  return offsets;
}

void SequentialFile(benchmark::State& state) {
  char block[kBlock];
  // Creates the file before the timing starts.
  BigFile();
  for (auto _ : state) {
    cJQFile file(BigFile().c_str());
    file.SetBufferSizes(static_cast<sint32>(state.range(0)), 0);
    if (!file.Open(kJQFileRead, kJQFileOpenExisting, kJQFileShareRead)) state.SkipWithError("open");
    // count goes in as the size wanted and comes back as the size read, so it is set again before
    // each call; zero ends the loop.
    uint32 count = kBlock;
    while (file.ReadPartial(block, count) && count > 0) count = kBlock;
    benchmark::DoNotOptimize(block);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(SequentialFile)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

void SequentialFread(benchmark::State& state) {
  char block[kBlock];
  BigFile();
  for (auto _ : state) {
    FILE* file = std::fopen(BigFile().c_str(), "rb");
    // After 51,200 full blocks the next fread returns 0 and ends the loop.
    while (std::fread(block, 1, kBlock, file) == kBlock) {
    }
    std::fclose(file);
    benchmark::DoNotOptimize(block);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(SequentialFread)->Unit(benchmark::kMillisecond);

void RandomFile(benchmark::State& state) {
  char block[kBlock];
  cJQFile file(BigFile().c_str());
  file.SetBufferSizes(kBlock, 0);
  if (!file.Open(kJQFileRead, kJQFileOpenExisting, kJQFileShareRead)) state.SkipWithError("open");
  for (auto _ : state) {
    for (uint32 offset : RandomOffsets()) {
      file.Seek(static_cast<sint32>(offset));
      file.Read(block, kBlock);
    }
    benchmark::DoNotOptimize(block);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRandomReads));
}
BENCHMARK(RandomFile)->Unit(benchmark::kMillisecond);

void RandomPread(benchmark::State& state) {
  char block[kBlock];
  const int fd = ::open(BigFile().c_str(), O_RDONLY);
  for (auto _ : state) {
    for (uint32 offset : RandomOffsets()) {
      // pread takes the offset itself, so no seek is needed. Anything short of a full block counts
      // as an error.
      if (::pread(fd, block, kBlock, offset) != kBlock) state.SkipWithError("pread");
    }
    benchmark::DoNotOptimize(block);
  }
  ::close(fd);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRandomReads));
}
BENCHMARK(RandomPread)->Unit(benchmark::kMillisecond);

}  // namespace
