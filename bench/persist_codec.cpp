// Package codec throughput and ratio on a mixed corpus (manual pages, HTML,
// C++, a photo-like image, random bytes), normal and fast mode, beside zlib
// levels 1 and 6 on the same data.
// Inputs are compressed in 1 MiB blocks (the codec's blocks hold at most
// 16 MiB - 1 bytes). Counters: bytes/s of input (wall clock), and the ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "persist/JQDBCompression.h"
#include "bench/JQBenchPackage.h"
#include "persist/JQDBPackageFile.h"

namespace {

// Measures the package codec and zlib over the same 16 MiB of data, cut into 1 MiB blocks that are
// packed independently. Compression runs time the packing and report packed size over input size;
// decompression runs pack the blocks first and time just the unpacking. A second set of 400 short
// records feeds the text-record and size-bound runs and the two file-writing ones. Both sets are
// function-local statics, built on first use and then shared, with fixed seeds so that the
// generated bytes repeat from run to run.
constexpr size_t kBlock = 1 << 20;

// Appends up to `want` bytes of the files under `root` whose names end in
// `suffix` (gzip-compressed ones unpacked), in name order; generated text
// makes up what the machine does not have.
void AddFiles(std::vector<uint8>& v, const char* root, const char* suffix, size_t want, uint32 seed) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  // With an error code the directory walk does not throw: a missing root yields the end iterator
  // at once, the list stays empty and generated text supplies the whole share.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    // A file whose status cannot be read is passed over; the increment that follows overwrites ec
    // before the loop condition looks at it.
    if (!it->is_regular_file(ec)) continue;
    const std::string p = it->path().string();
    const size_t k = std::strlen(suffix);
    if (p.size() >= k && p.compare(p.size() - k, k, suffix) == 0) files.push_back(p);
  }
  // Directory iteration has no defined order, so sorting is what makes the same machine give the
  // same bytes each time.
  std::sort(files.begin(), files.end());
  // The goal is a total size, because v already holds the parts added by earlier calls.
  const size_t goal = v.size() + want;
  std::vector<char> buf(1 << 16);
  for (const std::string& f : files) {
    if (v.size() >= goal) break;
    gzFile g = gzopen(f.c_str(), "rb");  // reads plain files as they are
    if (!g) continue;
    int got;
    // gzread gives 0 at the end of the file and a negative value on error, and both move on to the
    // next file. The last chunk is trimmed: with 10000 bytes to go, a full 65536-byte read adds
    // 10000.
    while (v.size() < goal && (got = gzread(g, buf.data(), unsigned(buf.size()))) > 0)
      v.insert(v.end(), buf.begin(), buf.begin() + std::min<size_t>(size_t(got), goal - v.size()));
    gzclose(g);
  }
  std::mt19937 rng(seed);
  static const char* words[] = {"floor ",   "wall ",  "terrain ", "paint ", "material ", "texture ",
                                "pattern ", "price ", "the ",     "of ",    "a ",        "<property name=\"",
                                "\"/>\n",   "0.5 ",   "1024 ",    "catalog "};
  // Words go in whole, so the text can run past the goal by up to 15 bytes, the longest word
  // having 16. Corpus still ends at its exact size, since its last loop adds single bytes up to a
  // fixed total.
  while (v.size() < goal) {
    const char* w = words[rng() % 16];
    v.insert(v.end(), w, w + std::strlen(w));
  }
}

// The mixed corpus, 16 MiB: 4 MiB of manual pages, 2 MiB of HTML, 4 MiB of
// C++ headers (from the machine's documentation and compiler), 4 MiB of a
// photo-like RGBA image (smooth field and sensor noise) and 2 MiB of random
// bytes.
const std::vector<uint8>& Corpus() {
  static const std::vector<uint8> corpus = [] {
    std::vector<uint8> v;
    v.reserve(16 << 20);
    AddFiles(v, "/usr/share/man/man1", ".gz", 4u << 20, 1);
    AddFiles(v, "/usr/share/doc", ".html", 2u << 20, 2);
    AddFiles(v, "/usr/include/c++", ".h", 4u << 20, 3);
    std::mt19937 rng(12345);
    // Here i counts pixels in rows of 1024, so i = 2050 is x = 2, y = 2. At four bytes a pixel, 4
    // MiB makes about 1024 rows.
    for (uint32 i = 0; v.size() < (14u << 20); ++i) {
      const uint32 x = i % 1024, y = i / 1024;
      // The field stays within -100 to 100, so with noise of 0 to 6 the first channel lies between
      // 10 and 216 and the clamp is just a guard.
      const double f = 60 * std::sin(x * 0.013 + y * 0.007) + 40 * std::cos(y * 0.021 - x * 0.004);
      v.push_back(uint8(std::clamp(110 + f + rng() % 7, 0.0, 255.0)));
      v.push_back(uint8(std::clamp(120 + f * 0.8 + rng() % 7, 0.0, 255.0)));
      v.push_back(uint8(std::clamp(90 + f * 0.6 + rng() % 7, 0.0, 255.0)));
      v.push_back(255);
    }
    while (v.size() < (16u << 20)) v.push_back(uint8(rng()));  // 2 MiB random
    return v;
  }();
  return corpus;
}

// Packs the input block by block into one reused buffer. The compressor and the buffer are made
// before the loop, so their set-up is not timed.
void CodecCompress(benchmark::State& state, bool fast, const std::vector<uint8>& in) {
  cJQCompressor c;
  c.SetFastMode(fast);
  std::vector<uint8> out(c.GetMaxCompressedSize(kBlock));
  uint64 packed = 0;
  for (auto _ : state) {
    // Starting again at zero on each pass makes the ratio describe one pass, however many
    // iterations ran.
    packed = 0;
    for (size_t at = 0; at < in.size(); at += kBlock) {
      const uint32 n = uint32(std::min(kBlock, in.size() - at));
      uint32 len = 0;
      c.Compress(in.data() + at, n, out.data(), len);
      packed += len;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * in.size()));
  // Lower is better: 0.25 means the data shrank to a quarter.
  state.counters["ratio"] = double(packed) / double(in.size());
}

// The packing is done before the timed loop, with one compressor serving both directions.
void CodecDecompress(benchmark::State& state, bool fast) {
  const auto& in = Corpus();
  cJQCompressor c;
  c.SetFastMode(fast);
  std::vector<std::vector<uint8>> blocks;
  for (size_t at = 0; at < in.size(); at += kBlock) {
    std::vector<uint8> out(c.GetMaxCompressedSize(kBlock));
    uint32 len = 0;
    c.Compress(in.data() + at, uint32(std::min(kBlock, in.size() - at)), out.data(), len);
    // Trimmed to the packed length, because the block's size is later passed to Decompress as its
    // input length.
    out.resize(len);
    blocks.push_back(std::move(out));
  }
  // One block's worth is enough room, as no block was packed from more than kBlock bytes.
  std::vector<uint8> plain(kBlock);
  for (auto _ : state) {
    for (const auto& b : blocks) {
      uint32 got = 0;
      if (!c.Decompress(b.data(), uint32(b.size()), plain.data(), uint32(kBlock), got)) state.SkipWithError("decode");
    }
  }
  // Counts unpacked bytes, so the rate can be set beside the compression figures.
  state.SetBytesProcessed(int64_t(state.iterations() * in.size()));
}

// The default argument is evaluated at the call, so a corpus not yet built is made before the
// timed loop begins.
void ZlibCompress(benchmark::State& state, int level, const std::vector<uint8>& in = Corpus()) {
  std::vector<uint8> out(compressBound(kBlock));
  uint64 packed = 0;
  for (auto _ : state) {
    packed = 0;
    for (size_t at = 0; at < in.size(); at += kBlock) {
      // zlib reads this as the room available and overwrites it with the packed size. It must be
      // reset for each block, or the next call would be offered only the previous block's packed
      // size as room.
      uLongf len = uLongf(out.size());
      compress2(out.data(), &len, in.data() + at, uLong(std::min(kBlock, in.size() - at)), level);
      packed += len;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * in.size()));
  state.counters["ratio"] = double(packed) / double(in.size());
}

void ZlibDecompress(benchmark::State& state, int level) {
  const auto& in = Corpus();
  std::vector<std::vector<uint8>> blocks;
  for (size_t at = 0; at < in.size(); at += kBlock) {
    std::vector<uint8> out(compressBound(kBlock));
    uLongf len = uLongf(out.size());
    compress2(out.data(), &len, in.data() + at, uLong(std::min(kBlock, in.size() - at)), level);
    out.resize(len);
    blocks.push_back(std::move(out));
  }
  std::vector<uint8> plain(kBlock);
  for (auto _ : state) {
    for (const auto& b : blocks) {
      // In and out again: the capacity of plain going in, the unpacked size coming out.
      uLongf len = uLongf(kBlock);
      uncompress(plain.data(), &len, b.data(), uLong(b.size()));
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * in.size()));
}

void BM_CodecCompressNormal(benchmark::State& s) { CodecCompress(s, false, Corpus()); }
void BM_CodecCompressFast(benchmark::State& s) { CodecCompress(s, true, Corpus()); }
void BM_CodecDecompressNormal(benchmark::State& s) { CodecDecompress(s, false); }
void BM_CodecDecompressFast(benchmark::State& s) { CodecDecompress(s, true); }
void BM_ZlibCompressLevel1(benchmark::State& s) { ZlibCompress(s, 1); }
void BM_ZlibCompressLevel6(benchmark::State& s) { ZlibCompress(s, 6); }
void BM_ZlibDecompressLevel1(benchmark::State& s) { ZlibDecompress(s, 1); }
void BM_ZlibDecompressLevel6(benchmark::State& s) { ZlibDecompress(s, 6); }
// The corpus's parts one by one (manual pages, HTML, C++, photo, random),
// normal mode beside zlib level 6 and fast mode beside zlib level 1.
const std::vector<uint8>& CorpusPart(int64_t k) {
  // Part k runs from entry k to entry k + 1, so part 1, the HTML, covers 4 MiB to 6 MiB. The
  // offsets must follow the shares set in Corpus.
  static const size_t kStarts[] = {0, 4u << 20, 6u << 20, 10u << 20, 14u << 20, 16u << 20};
  static std::vector<uint8> parts[5];
  // Each part is copied out once and then kept, an empty vector marking one not yet made. The
  // index is unchecked and must be 0 to 4, which is what DenseRange(0, 4) supplies.
  if (parts[k].empty()) parts[k].assign(Corpus().begin() + kStarts[k], Corpus().begin() + kStarts[k + 1]);
  return parts[k];
}
void BM_CodecCompressNormalPart(benchmark::State& s) { CodecCompress(s, false, CorpusPart(s.range(0))); }
void BM_CodecCompressFastPart(benchmark::State& s) { CodecCompress(s, true, CorpusPart(s.range(0))); }
void BM_ZlibCompressLevel6Part(benchmark::State& s) { ZlibCompress(s, 6, CorpusPart(s.range(0))); }
void BM_ZlibCompressLevel1Part(benchmark::State& s) { ZlibCompress(s, 1, CorpusPart(s.range(0))); }
// 16 MiB of zeros in normal mode: the unbounded chain walk must stay linear.
void BM_CodecCompressZerosNormal(benchmark::State& s) {
  static const std::vector<uint8> zeros(16u << 20, 0);
  // The zeros are still cut into 1 MiB blocks, so a pass is 16 separate compressions.
  CodecCompress(s, false, zeros);
}

// Records of 1-64 KB as the packed-file segment sees them: text records are
// encoded in normal mode; for random ones the size bound alone must rule out
// the 0.8 ratio.
struct RecordSet {
  // Even turns of the loop make text and odd ones random bytes, giving 200 records of each kind.
  std::vector<std::vector<uint8>> text, random;
  uint64 textBytes = 0, randomBytes = 0;
  RecordSet() {
    std::mt19937 rng(99);
    static const char* words[] = {"wall ", "floor ", "paint ", "texture ", "the ", "of "};
    for (int i = 0; i < 400; ++i) {
      // Sizes run from 1024 to 65535 bytes, which is why a buffer sized for 64 KB of input serves
      // all the records.
      std::vector<uint8> r(1024 + rng() % (63 * 1024));
      if (i % 2) {
        for (auto& b : r) b = uint8(rng());
        // The size is added before the move, which leaves r without its bytes.
        randomBytes += r.size();
        random.push_back(std::move(r));
      } else {
        // A word that reaches the end of the record is cut there, so the size drawn above is kept
        // exactly.
        for (size_t at = 0; at < r.size();)
          for (const char* c = words[rng() % 6]; *c && at < r.size(); ++c) r[at++] = uint8(*c);
        textBytes += r.size();
        text.push_back(std::move(r));
      }
    }
  }
};
const RecordSet& Records() {
  static const RecordSet r;
  return r;
}
void BM_CodecCompressNormalTextRecords(benchmark::State& state) {
  cJQCompressor c;
  std::vector<uint8> out(c.GetMaxCompressedSize(64 * 1024));
  for (auto _ : state) {
    for (const auto& r : Records().text) {
      uint32 len = 0;
      c.Compress(r.data(), uint32(r.size()), out.data(), len);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * Records().textBytes));
}
void BM_CodecSizeBoundRandomRecords(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& r : Records().random) {
      const uint32 n = uint32(r.size());
      // The limit is four fifths of the size, rounded up: 1024 bytes give 4100 / 5 = 820, where
      // the exact value is 819.2. DoNotOptimize keeps the otherwise unused result from being
      // optimised away.
      benchmark::DoNotOptimize(cJQCompressor::MinCompressedSize(r.data(), n, (n * 4 + 4) / 5));
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * Records().randomBytes));
}

// Package write and close of the record set (text records compressed in
// normal mode, random ones refused by the size bound), beside a plain write
// and fdatasync of the same bytes.
std::string TempFolder() {
  // mkdtemp writes the unique name over the X characters in place, so it needs a writable string.
  std::string t = (std::filesystem::temp_directory_path() / "jqcodecbenchXXXXXX").string();
  return ::mkdtemp(t.data());
}
void BM_PackageWriteClose(benchmark::State& state) {
  const std::string dir = TempFolder(), path = dir + "/bench.package";
  uint64 bytes = 0;
  for (auto _ : state) {
    // Each pass begins without the file, so the package is written from nothing and not added to.
    std::filesystem::remove(path);
    auto* p = OpenBenchPackage(path, true);
    uint32 i = 0;
    bytes = 0;
    for (const auto* set : {&Records().text, &Records().random})
      for (const auto& r : *set) {
        // The counter runs on across both sets, so the 400 records get distinct keys, 0 to 399.
        if (!p->WriteRecord(cJQResourceKey{7, 1, i++, 0}, r.data(), uint32(r.size()))) state.SkipWithError("write");
        bytes += r.size();
      }
    // Closing is part of the timed work, as the sync and close are in the plain run.
    if (!p->Close()) state.SkipWithError("close");
    p->Release();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
  // Read after the last pass and before the folder is removed; it shows what the package takes on
  // disk for the same records.
  state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
  std::filesystem::remove_all(dir);
}
void BM_PlainWriteFdatasync(benchmark::State& state) {
  const std::string dir = TempFolder(), path = dir + "/plain.bin";
  uint64 bytes = 0;
  for (auto _ : state) {
    // O_TRUNC empties the file on each pass, the counterpart of the package run's remove.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    bytes = 0;
    for (const auto* set : {&Records().text, &Records().random})
      for (const auto& r : *set) {
        // A short write counts as a failure too, since the byte total assumes whole records.
        if (::write(fd, r.data(), r.size()) != ssize_t(r.size())) state.SkipWithError("write");
        bytes += r.size();
      }
    ::fdatasync(fd);
    ::close(fd);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_CodecCompressNormal)->Unit(benchmark::kMillisecond)->UseRealTime();
// The range registers five runs, one for each part of the corpus, with the argument as the part's
// index.
BENCHMARK(BM_CodecCompressNormalPart)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CodecCompressFastPart)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZlibCompressLevel6Part)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZlibCompressLevel1Part)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CodecCompressNormalTextRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecSizeBoundRandomRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecCompressFast)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZlibCompressLevel1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZlibCompressLevel6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CodecDecompressNormal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecDecompressFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDecompressLevel1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDecompressLevel6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecCompressZerosNormal)->Unit(benchmark::kMillisecond);
// Wall time matters for the two file runs: CPU time would leave out the time spent waiting for the
// disk.
BENCHMARK(BM_PackageWriteClose)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWriteFdatasync)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
