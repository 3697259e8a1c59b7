// The package registry's 128-bit content digest over 64 MiB beside zlib's
// crc32 over the same bytes (goal: at least a third of zlib's rate), and the
// extraction of a 256 MiB packaged file beside a plain read/write copy of the
// same bytes (goal: within 1.2 times its time).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/services/KVPackageRegistryService.h"
#include "net/exchange/KVPackageFiles.h"

namespace {

namespace fs = std::filesystem;

// Fills the buffer from a fixed seed, so both checksum benchmarks read identical bytes, and keeps
// it until another size is asked for. Such a call refills the vector behind references handed out
// earlier.
const std::vector<uint8>& Data(size_t size) {
  static std::vector<uint8> data;
  if (data.size() != size) {
    data.resize(size);
    uint32 x = 12345;
    // The top byte is taken because the low bits of this kind of generator repeat after short
    // periods.
    for (uint8& b : data) b = uint8((x = x * 1103515245u + 12345u) >> 24);
  }
  return data;
}

constexpr size_t kDigestBytes = size_t(64) << 20;

// state.range(0): 1 for the default path (carry-less folding where the
// processor has it), 0 for the sliced tables alone.
void BM_RegistryUpdateDigest(benchmark::State& state) {
  const std::vector<uint8>& data = Data(kDigestBytes);
  // The label is set only when the folding path was asked for and refused; the run then still goes
  // ahead and is timed.
  if (!KVSetDigestCarryless(state.range(0) != 0) && state.range(0) != 0) state.SetLabel("no carry-less multiply");
  cJQRefPtr<cKVPackageRegistry> registry;
  // The static casts check nothing at run time and rely on KVNewPackageRegistry making a
  // cKVPackageRegistry.
  registry.Attach(static_cast<cKVPackageRegistry*>(static_cast<cIJQSystemService*>(KVNewPackageRegistry())));
  registry->AddRef();
  uint8 reg[16];
  for (auto _ : state) {
    registry->UpdateDigest(reg, data.data(), uint32(data.size()), false);
    benchmark::DoNotOptimize(reg);
  }
  // The switch outlives this benchmark, so the default path is put back for whatever runs next.
  KVSetDigestCarryless(true);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_RegistryUpdateDigest)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ZlibCrc32SameBytes(benchmark::State& state) {
  const std::vector<uint8>& data = Data(kDigestBytes);
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0L, data.data(), uInt(data.size())));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_ZlibCrc32SameBytes)->Unit(benchmark::kMillisecond);

constexpr size_t kPackagedBytes = size_t(256) << 20;

// A folder with a 256 MiB source file and a package holding it.
struct Fixture {
  std::string root, source, package;
  Fixture() {
    std::string t = (fs::temp_directory_path() / "kvbenchXXXXXX").string();
    root = mkdtemp(t.data());
    source = root + "/big.bin";
    {
      // The inner scope closes the file, and so flushes it, before the package writer reads it.
      std::ofstream out(source, std::ios::binary);
      std::vector<uint8> chunk(size_t(1) << 20);
      for (size_t i = 0; i < kPackagedBytes / chunk.size(); ++i) {
        // The pattern moves on by 31 per chunk; as 31 is odd, the 256 chunks all start with
        // different bytes.
        for (size_t j = 0; j < chunk.size(); ++j) chunk[j] = uint8(i * 31 + j);
        out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(chunk.size()));
      }
    }
    cJQRefPtr<cKVPackageFileWriter> writer(static_cast<cKVPackageFileWriter*>(KVNewPackageFileWriter()));
    // The path goes in without an extension, while the readers open big.Qels2Pack.
    writer->SetPath((root + "/big").c_str());
    writer->AddFile("data", source.c_str(), {}, "big");
    writer->Write(true);
    package = root + "/big.Qels2Pack";
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Created on the first call, before any timed loop, and shared by both copy benchmarks; its folder
// is removed at exit.
Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void BM_PackageExtractFile(benchmark::State& state) {
  Fixture& f = TheFixture();
  const std::string target = f.root + "/extracted.bin";
  for (auto _ : state) {
    state.PauseTiming();
    // Removing the old target makes each iteration create a new file instead of overwriting one.
    fs::remove(target);
    cJQRefPtr<cKVPackageFileReader> reader(static_cast<cKVPackageFileReader*>(KVNewPackageFileReader()));
    reader->SetPath(f.package.c_str());
    uint32 count = 0;
    // Asked for while the clock is stopped, so that work done to answer it is not counted; the
    // count itself is not used.
    reader->GetFileCount(count);
    state.ResumeTiming();
    // Index 0 is the single file the fixture added.
    if (!reader->ExtractFile(0, target.c_str())) state.SkipWithError("extraction failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPackagedBytes));
}
BENCHMARK(BM_PackageExtractFile)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_PlainCopySameBytes(benchmark::State& state) {
  Fixture& f = TheFixture();
  const std::string target = f.root + "/copied.bin";
  std::vector<char> buffer(size_t(1) << 20);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
    std::FILE* in = std::fopen(f.source.c_str(), "rb");
    std::FILE* out = std::fopen(target.c_str(), "wb");
    size_t n;
    while (in && out && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) std::fwrite(buffer.data(), 1, n, out);
    if (out) {
      // fflush hands stdio's buffer to the kernel first, since fsync only covers what the kernel
      // already has. Both fall inside the timed part, so the copy also pays for reaching the disk.
      std::fflush(out);
      fsync(fileno(out));
      std::fclose(out);
    }
    if (in) std::fclose(in);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPackagedBytes));
}
BENCHMARK(BM_PlainCopySameBytes)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
