// Packages written while records are compressed by the workers: the file is
// the same, byte for byte, with any number of workers, and a record that
// could not be stored is always reported by a later call.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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
// written twice in a row, a record stream, deletions, a flush between writes
// (freed areas reused after it), a change of the compression policy between
// writes, and runs of small records. Ends with the package closed.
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
  // Many small records, several to a piece of work: one deleted and one
  // written again while their piece still takes more.
  for (uint32 i = 0; i < 300; ++i) {
    const auto b = i % 5 == 4 ? Noise(20 + i, i) : Words(20 + (i * 37) % 400, i);
    ASSERT_TRUE(pkg->WriteRecord(cJQResourceKey{11, 2, i, 0}, b.data(), uint32(b.size())));
    if (i == 150) {
      ASSERT_TRUE(pkg->DeleteRecord(cJQResourceKey{11, 2, 149, 0}));
    }
    if (i == 200) {
      const auto again = Words(333, 9);
      ASSERT_TRUE(pkg->WriteRecord(cJQResourceKey{11, 2, 199, 0}, again.data(), uint32(again.size())));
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
  constexpr uint32 kFileCrc = 0x9B6577FD;
  constexpr size_t kFileSize = 443815;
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


// Every call other than a write first stores the records that wait: counts,
// key lists and reads see them; Revert drops them with the rest of the
// unflushed changes.
TEST(PackageWorkers, WaitingRecordsAreSeenByEveryOtherCall) {
  WorkerCount count(4);
  TempDir dir;
  Package pkg(dir.File("p.package"));
  ASSERT_TRUE(pkg->Open(true, true));
  for (uint32 i = 0; i < 20; ++i) {
    const auto b = Words(3000 + i * 500, i);
    ASSERT_TRUE(pkg->WriteRecord(Key(4, 1, i), b.data(), uint32(b.size())));
  }
  EXPECT_TRUE(pkg->IsModified());
  EXPECT_EQ(pkg->GetRecordCount(), 20u);
  for (uint32 i = 0; i < 20; ++i) {
    EXPECT_EQ(pkg.Read(Key(4, 1, i)), Words(3000 + i * 500, i)) << i;
    EXPECT_TRUE(pkg->IsRecordCompressed(Key(4, 1, i))) << i;
  }
  ASSERT_TRUE(pkg->Flush());
  for (uint32 i = 20; i < 25; ++i) {
    const auto b = Words(3000, i);
    ASSERT_TRUE(pkg->WriteRecord(Key(4, 1, i), b.data(), uint32(b.size())));
  }
  EXPECT_TRUE(pkg->Revert());
  cJQResourceKeyList keys;
  pkg->GetKeyList(&keys);
  EXPECT_EQ(keys.size(), 20u);
  EXPECT_FALSE(pkg->HasRecord(Key(4, 1, 22)));
  EXPECT_TRUE(pkg->Close());
}

// A record whose store fails after its write returned: the flush reports it,
// the key keeps its previous contents, and the close saves everything else.
TEST(PackageWorkers, FailedStoreIsReportedByTheFlush) {
  WorkerCount count(4);
  TempDir dir;
  const std::string path = dir.File("p.package");
  const auto old = Words(4000, 1);
  {
    Package pkg(path);
    ASSERT_TRUE(pkg->Open(true, true));
    ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 1), old.data(), uint32(old.size())));
    ASSERT_TRUE(pkg->Close());
  }
  FaultFS fs;
  Package pkg(path, &fs);
  ASSERT_TRUE(pkg->Open(true, true));
  const auto changed = Words(4000, 2);
  fs.Reset(Op::kWrite, 1);
  fs.sticky = true;
  EXPECT_TRUE(pkg->WriteRecord(Key(1, 1, 1), changed.data(), uint32(changed.size())));
  EXPECT_FALSE(pkg->Flush());
  fs.Reset(Op::kWrite, 0);
  EXPECT_EQ(pkg.Read(Key(1, 1, 1)), old);
  const auto other = Words(5000, 3);
  EXPECT_TRUE(pkg->WriteRecord(Key(1, 1, 2), other.data(), uint32(other.size())));
  EXPECT_TRUE(pkg->Close());
  Package again(path);
  ASSERT_TRUE(again->Open(true, false));
  EXPECT_EQ(again.Read(Key(1, 1, 1)), old);
  EXPECT_EQ(again.Read(Key(1, 1, 2)), other);
}

// A record whose store fails after its write returned, with other changes
// made meanwhile: the flush or close that reports it commits none of them, so
// the package on disk is the one before the changes, not a mix of the two.
TEST(PackageWorkers, FailedStoreCommitsNoOtherChange) {
  WorkerCount count(4);
  for (const bool byClose : {false, true}) {
    TempDir dir;
    const std::string path = dir.File("p.package");
    const auto first = Words(4000, 1), second = Words(3000, 2);
    {
      Package pkg(path);
      ASSERT_TRUE(pkg->Open(true, true));
      ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 1), first.data(), uint32(first.size())));
      ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 2), second.data(), uint32(second.size())));
      ASSERT_TRUE(pkg->Close());
    }
    const auto before = ReadFile(path);
    FaultFS fs;
    {
      Package pkg(path, &fs);
      ASSERT_TRUE(pkg->Open(true, true));
      fs.Reset(Op::kWrite, 1);
      fs.sticky = true;
      const auto changed = Words(4000, 3);
      EXPECT_TRUE(pkg->WriteRecord(Key(1, 1, 1), changed.data(), uint32(changed.size())));
      EXPECT_TRUE(pkg->DeleteRecord(Key(1, 1, 2)));  // needs no write
      // The index, directory and header would fit again.
      fs.Reset(Op::kWrite, 0);
      EXPECT_FALSE(byClose ? pkg->Close() : pkg->Flush()) << byClose;
      // The header, and with it the index, is the one before the changes
      // (the file may have grown by the space the failed store took).
      const auto now = ReadFile(path);
      ASSERT_GE(now.size(), before.size());
      EXPECT_TRUE(std::equal(before.begin(), before.end(), now.begin())) << byClose;
      if (!byClose) {
        EXPECT_TRUE(pkg->Revert());
        EXPECT_EQ(pkg.Read(Key(1, 1, 2)), second);
      }
      pkg->Close();
    }
    Package again(path);
    ASSERT_TRUE(again->Open(true, false));
    EXPECT_EQ(again.Read(Key(1, 1, 1)), first) << byClose;
    EXPECT_EQ(again.Read(Key(1, 1, 2)), second) << byClose;
  }
}

// Whatever file call fails, with one thread or several: a record whose write
// answered true is in the package, or a later write, record close, flush or
// close answered false; a record whose write answered false keeps its
// previous contents; records not written are untouched.
TEST(PackageWorkers, NoWriteIsLostUnreported) {
  struct Step {
    enum Kind { kWrite, kStream, kFlush, kClose } kind;
    cJQResourceKey key;
    std::vector<uint8> bytes;
  };
  const std::vector<Step> steps = {
      {Step::kWrite, Key(1, 1, 1), Words(6000, 11)},  {Step::kWrite, Key(1, 1, 2), Noise(5000, 12)},
      {Step::kWrite, Key(3, 3, 1), Words(9000, 13)},  {Step::kStream, Key(3, 3, 2), Words(3000, 14)},
      {Step::kWrite, Key(1, 1, 3), Words(100, 15)},   {Step::kWrite, Key(3, 3, 3), Words(40, 16)},
      {Step::kFlush, {}, {}},                         {Step::kWrite, Key(3, 3, 4), Words(7000, 17)},
      {Step::kWrite, Key(1, 1, 4), Words(20000, 18)}, {Step::kClose, {}, {}},
  };
  using Contents = std::map<cJQResourceKey, std::vector<uint8>, cJQResourceKeyLess>;
  auto readAll = [](const std::string& path) {
    Contents c;
    Package pkg(path);
    if (!pkg->Open(true, false)) return c;
    cJQResourceKeyList keys;
    pkg->GetKeyList(&keys);
    for (const auto& k : keys) c[k] = pkg.Read(k);
    return c;
  };
  TempDir origin;
  const std::string oldPath = origin.File("old.package");
  {
    Package pkg(oldPath);
    ASSERT_TRUE(pkg->Open(true, true));
    for (uint32 i = 1; i <= 5; ++i) {
      const auto b = Words(2000 * i, i);
      ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, i), b.data(), uint32(b.size())));
    }
    ASSERT_TRUE(pkg->Close());
  }
  const Contents before = readAll(oldPath);
  for (uint32 workers : {1u, 4u}) {
    WorkerCount count(workers);
    for (Op kind : {Op::kWrite, Op::kSetLength, Op::kSync}) {
      for (uint32 n = 1;; ++n) {
        TempDir dir;
        const std::string path = dir.File("p.package");
        std::filesystem::copy_file(oldPath, path);
        FaultFS fs;
        std::vector<bool> results;
        {
          Package pkg(path, &fs);
          ASSERT_TRUE(pkg->Open(true, true));
          fs.Reset(kind, n);
          for (const Step& s : steps) {
            bool ok = false;
            switch (s.kind) {
              case Step::kWrite: ok = pkg->WriteRecord(s.key, s.bytes.data(), uint32(s.bytes.size())); break;
              case Step::kStream: {
                cJQDBRecord* r = nullptr;
                if (pkg->CreateRecord(s.key, &r)) {
                  static_cast<cJQDBRecordStream*>(r)->WriteBytes(s.bytes.data(), uint32(s.bytes.size()));
                  ok = pkg->CloseRecord(r);
                  r->Release();
                }
                break;
              }
              case Step::kFlush: ok = pkg->Flush(); break;
              case Step::kClose: ok = pkg->Close(); break;
            }
            results.push_back(ok);
          }
        }
        const std::string what = std::to_string(workers) + " workers, fault " + OpName(kind) + "#" + std::to_string(n);
        const Contents after = readAll(path);
        ASSERT_FALSE(after.empty()) << what;
        for (size_t i = 0; i < steps.size(); ++i) {
          const Step& s = steps[i];
          if (s.kind != Step::kWrite && s.kind != Step::kStream) continue;
          auto at = after.find(s.key);
          const bool stored = at != after.end() && at->second == s.bytes;
          if (results[i]) {
            bool reported = false;
            for (size_t j = i + 1; j < steps.size(); ++j) reported = reported || !results[j];
            EXPECT_TRUE(stored || reported) << what << ": step " << i << " lost without a report";
          } else {
            auto was = before.find(s.key);
            if (was == before.end()) EXPECT_TRUE(at == after.end()) << what << ": step " << i;
            else EXPECT_TRUE(at != after.end() && at->second == was->second) << what << ": step " << i;
          }
        }
        EXPECT_EQ(after.at(Key(1, 1, 5)), before.at(Key(1, 1, 5))) << what;
        if (!fs.failed) break;  // the steps ran past their last call of this kind
        ASSERT_LT(n, 300u);
      }
    }
  }
}

}  // namespace
