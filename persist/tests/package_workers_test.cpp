// Packages written while records are compressed by the workers: the file is
// the same, byte for byte, with any number of workers, and a record that
// could not be stored is always reported by a later call.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "fault_fs.h"
#include "framework/util/JQHash.h"
#include "persist/JQDBWorkers.h"
#include "test_util.h"

using namespace jqdbtest;

namespace {

struct WorkerCount {
  explicit WorkerCount(uint32 n) { JQDBSetWorkerCount(n); }
  ~WorkerCount() { JQDBSetWorkerCount(0); }
};

std::vector<uint8> Words(uint32 n, uint32 seed) {
  static const char* const kWords[] = {"floor ", "wall ", "terrain ", "paint ", "the ", "tile ", "of "};
  std::mt19937 rng(seed);
  std::vector<uint8> v;
  while (v.size() < n)
    for (const char* c = kWords[rng() % 7]; *c && v.size() < n; ++c) v.push_back(uint8(*c));
  return v;
}

std::vector<uint8> Noise(uint32 n, uint32 seed) {
  std::mt19937 rng(seed);
  std::vector<uint8> v(n);
  for (auto& b : v) b = uint8(rng() >> 24);
  return v;
}

// Records of every kind the writer treats differently: compressed in normal
// and fast mode, incompressible, too small to try, empty, the same key
// written twice in a row, a record stream, a deletion, a flush between
// writes (freed areas reused after it), and a change of the compression
// policy between writes. Ends with the package closed.
void WriteMixedPackage(const std::string& path) {
  Package pkg(path);
  ASSERT_TRUE(pkg->Open(true, true));
  for (uint32 i = 0; i < 60; ++i) {
    const cJQResourceKey key{7 + i % 3, i % 4, i, i % 7 == 0 ? 0x55u : 0u};
    std::vector<uint8> b;
    switch (i % 6) {
      case 0: b = Noise(3000 + i * 37, i); break;
      case 1: b = Words(5000 + i * 101, i); break;
      case 2: b = Words(10 + i % 40, i); break;
      case 3: b = Words(i % 2 ? 49 : 50, i); break;
      case 4: b = i % 12 == 4 ? Words(300000, i) : Words(70000 + i, i); break;
      default: break;  // empty
    }
    ASSERT_TRUE(pkg->WriteRecord(key, b.data(), uint32(b.size()))) << i;
    if (i % 10 == 9) {  // the same key again, at once
      const auto again = Words(2000 + i, i + 1000);
      ASSERT_TRUE(pkg->WriteRecord(key, again.data(), uint32(again.size()))) << i;
    }
    if (i == 20) {
      cJQDBRecord* r = nullptr;
      ASSERT_TRUE(pkg->CreateRecord(cJQResourceKey{9, 9, 9, 0}, &r));
      const auto s = Words(4000, 77);
      static_cast<cJQDBRecordStream*>(r)->WriteBytes(s.data(), uint32(s.size()));
      ASSERT_TRUE(pkg->CloseRecord(r));
      r->Release();
    }
    if (i == 25) {
      ASSERT_TRUE(pkg->DeleteRecord(cJQResourceKey{7 + 13 % 3, 13 % 4, 13, 0}));
    }
    if (i == 30) {
      ASSERT_TRUE(pkg->Flush());
    }
    if (i == 40) {
      pkg->SetCompressAll(false);
      pkg->SetCompressedType(8, true);
    }
  }
  // Rewrites after the flush: their old areas are freed for later writes.
  for (uint32 i = 1; i < 30; i += 6) {
    const cJQResourceKey key{7 + i % 3, i % 4, i, i % 7 == 0 ? 0x55u : 0u};
    const auto b = Words(1500 + i, i + 500);
    ASSERT_TRUE(pkg->WriteRecord(key, b.data(), uint32(b.size())));
  }
  ASSERT_TRUE(pkg->Close());
}

TEST(PackageWorkers, FileIsTheSameWithAnyNumberOfWorkers) {
  // The file this writer made before records were compressed by workers.
  constexpr uint32 kFileCrc = 0x12A70F0B;
  constexpr size_t kFileSize = 374222;
  std::vector<uint8> first;
  for (uint32 workers : {1u, 2u, 8u}) {
    WorkerCount count(workers);
    TempDir dir;
    const std::string path = dir.File("mixed.package");
    WriteMixedPackage(path);
    const auto bytes = ReadFile(path);
    EXPECT_EQ(bytes.size(), kFileSize) << workers << " workers";
    EXPECT_EQ(HashDataCRC32(bytes.data(), bytes.size(), false), kFileCrc) << workers << " workers";
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first) << workers << " workers";
  }
}

}  // namespace
