#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <random>
#include <thread>

#include "fault_fs.h"
#include "persist/JQDBWorkers.h"
#include "test_util.h"
#include "persist/tests/support/PackageBytes.h"

#include <functional>
#include <map>

#include <sys/wait.h>

using namespace jqdbtest;

namespace {

TEST(Package, CreateWriteFlushReopenRead) {
  TempDir dir;
  const std::string path = dir.File("a.package");
  std::vector<uint8> big(70000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8(i * 7 % 13);
  std::mt19937 rng(1);
  std::vector<uint8> noise(5000);
  for (auto& b : noise) b = uint8(rng());
  {
    Package pkg(path);
    ASSERT_TRUE(pkg->Open(true, true));
    EXPECT_EQ(ReadFile(path).size(), 96u);
    EXPECT_TRUE(pkg->WriteRecord(Key(1, 2, 3), Text("hello").data(), 5));
    EXPECT_TRUE(pkg->WriteRecord(Key(1, 2, 4), big.data(), uint32(big.size())));
    EXPECT_TRUE(pkg->WriteRecord(Key(5, 6, 7), noise.data(), uint32(noise.size())));
    EXPECT_TRUE(pkg->WriteRecord(Key(9, 9, 9), nullptr, 0));
    EXPECT_TRUE(pkg->IsRecordCompressed(Key(1, 2, 4)));
    EXPECT_FALSE(pkg->IsRecordCompressed(Key(5, 6, 7)));
    EXPECT_TRUE(pkg->Close());
  }
  Package pkg(path);
  ASSERT_TRUE(pkg->Open(true, false));
  EXPECT_EQ(pkg.Read(Key(1, 2, 3)), Text("hello"));
  EXPECT_EQ(pkg.Read(Key(1, 2, 4)), big);
  EXPECT_EQ(pkg.Read(Key(5, 6, 7)), noise);
  EXPECT_EQ(pkg->GetRecordSize(Key(9, 9, 9)), 0u);
  EXPECT_EQ(pkg->GetRecordOffset(Key(9, 9, 9)), 0u);
  cJQResourceKeyList keys;
  EXPECT_EQ(pkg->GetKeyList(&keys), 4u);
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_EQ(pkg->GetRecordCount(), 5u);  // the compressed-record directory counts here
  EXPECT_EQ(pkg->GetIndexMinorVersion(), 1u);
}

// Compressible bytes: words of a small vocabulary in a random order.
std::vector<uint8> VocabularyText(size_t size, uint32 seed, size_t words = 4096) {
  std::mt19937 rng(seed);
  std::vector<std::array<uint8, 6>> vocabulary(words);
  for (auto& word : vocabulary)
    for (auto& b : word) b = uint8(rng());
  std::vector<uint8> out;
  out.reserve(size + 6);
  while (out.size() < size) {
    const auto& word = vocabulary[rng() % vocabulary.size()];
    out.insert(out.end(), word.begin(), word.end());
  }
  out.resize(size);
  return out;
}

// Compressed records read whole, from stored sizes that fit the stack to one
// past what a thread keeps between reads, larger and smaller in turn, beside
// a damaged one, and from two threads at once: each read gives the record's
// own bytes, the damaged one nothing.
TEST(Package, CompressedRecordsReadWholeInAnyOrderOfSizesAndThreads) {
  TempDir dir;
  const std::string path = dir.File("c.package");
  const size_t sizes[] = {2000, 40000, 400000, 3000000, 90000};
  std::vector<std::vector<uint8>> plain;
  {
    Package pkg(path);
    ASSERT_TRUE(pkg->Open(true, true));
    for (uint32 i = 0; i < std::size(sizes); ++i) {
      plain.push_back(VocabularyText(sizes[i], i + 1, sizes[i] < 10000 ? 16 : 4096));
      ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, i), plain[i].data(), uint32(sizes[i])));
    }
    const auto damaged = VocabularyText(60000, 99);
    ASSERT_TRUE(pkg->WriteRecord(Key(2, 2, 2), damaged.data(), uint32(damaged.size())));
    ASSERT_TRUE(pkg->Close());
  }
  uint32 damagedAt = 0;
  {
    Package pkg(path);
    ASSERT_TRUE(pkg->Open(true, false));
    for (uint32 i = 0; i < std::size(sizes); ++i) ASSERT_TRUE(pkg->IsRecordCompressed(Key(1, 1, i))) << i;
    EXPECT_LT(pkg->GetStoredSize(Key(1, 1, 0)), 3072u);
    EXPECT_GT(pkg->GetStoredSize(Key(1, 1, 3)), 1u << 20);
    ASSERT_TRUE(pkg->IsRecordCompressed(Key(2, 2, 2)));
    damagedAt = pkg->GetRecordOffset(Key(2, 2, 2));
    pkg->Close();
  }
  // The damaged record's block loses its signature.
  auto bytes = ReadFile(path);
  bytes[damagedAt + 4] ^= 0xFF;
  WriteFile(path, bytes);

  Package pkg(path);
  ASSERT_TRUE(pkg->Open(true, false));
  auto readWhole = [&](const cJQResourceKey& key, size_t expected) {
    std::vector<uint8> out(expected + 1, 0xA5);
    uint32 size = uint32(out.size());
    const uint32 got = pkg->ReadRecord(key, out.data(), size);
    out.resize(got == size ? got : 0);
    return out;
  };
  for (uint32 i : {0u, 2u, 1u, 3u, 4u, 0u, 3u, 2u}) EXPECT_EQ(readWhole(Key(1, 1, i), sizes[i]), plain[i]) << i;
  uint32 size = 100000;
  std::vector<uint8> none(size);
  EXPECT_EQ(pkg->ReadRecord(Key(2, 2, 2), none.data(), size), 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(readWhole(Key(1, 1, 2), sizes[2]), plain[2]) << "a read after the damaged one";

  std::atomic<int> wrong{0};
  auto reader = [&](uint32 first) {
    for (int n = 0; n < 40; ++n) {
      const uint32 i = (first + uint32(n)) % 3 + 1;  // 40000 to 3000000 bytes
      if (readWhole(Key(1, 1, i), sizes[i]) != plain[i]) ++wrong;
    }
  };
  std::thread a(reader, 0), b(reader, 1);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

namespace {

// The bytes of a record opened for reading.
std::vector<uint8> OpenAndRead(Package& pkg, const cJQResourceKey& k) {
  cJQDBRecord* r = nullptr;
  if (!pkg->OpenRecord(k, &r, 1) || !r) return {};
  auto* stream = static_cast<cJQDBRecordStream*>(r);
  std::vector<uint8> bytes(stream->GetSize());
  if (!bytes.empty() && !stream->ReadBytes(bytes.data(), uint32(bytes.size()))) bytes = {9, 9, 9};
  r->Close();
  r->Release();
  return bytes;
}

// A small record opened in a package open only for reading brings along what
// is stored behind it: the record right behind it (a key list stored after
// the descriptor that uses it) opens from those bytes, once; every other open
// reads the file, and each gives the record's own bytes.
TEST(Package, TheSmallRecordBehindTheLastOneOpensWithoutARead) {
  TempDir dir;
  const std::string path = dir.File("p.package");
  const cJQResourceKey kFirst = Key(1, 1, 1), kBehind = Key(2, 1, 1), kNext = Key(1, 1, 2);
  PackageBuilder b;
  auto bytes = [](size_t n, uint8 seed) {
    std::vector<uint8> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8(seed + i * 31);
    return v;
  };
  // In the file in this order: 300 bytes, 28 right behind them, 200.
  b.records = {{kFirst, bytes(300, 1)}, {kBehind, bytes(28, 2)}, {kNext, bytes(200, 3)}};
  WriteFile(path, b.Build());
  auto expected = [&](const cJQResourceKey& k) {
    for (const auto& r : b.records)
      if (r.key == k) return r.bytes;
    return std::vector<uint8>{};
  };
  struct sCase {
    const char* what;
    bool write;
    std::vector<cJQResourceKey> opens;
    std::vector<uint32> reads;  // file reads of each open
  } cases[] = {
      {"the one behind, after the first", false, {kFirst, kBehind}, {1, 0}},
      {"the one behind, only once", false, {kFirst, kBehind, kBehind}, {1, 0, 1}},
      {"the one before", false, {kBehind, kFirst}, {1, 1}},
      {"one reaching past what came along", false, {kBehind, kNext}, {1, 1}},
      {"another open in between", false, {kFirst, kNext, kBehind}, {1, 1, 1}},
      {"open for writing too", true, {kFirst, kBehind}, {1, 1}},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.what);
    FaultFS fs;
    Package pkg(path, &fs);
    ASSERT_TRUE(pkg->Open(true, c.write));
    for (size_t i = 0; i < c.opens.size(); ++i) {
      SCOPED_TRACE(i);
      const uint32 before = fs.counts[int(Op::kRead)];
      EXPECT_EQ(OpenAndRead(pkg, c.opens[i]), expected(c.opens[i]));
      EXPECT_EQ(fs.counts[int(Op::kRead)] - before, c.reads[i]);
    }
  }
}

// What came along is not kept over a close: the record behind, changed while
// the package was closed, opens with its new bytes.
TEST(Package, WhatCameAlongGoesWithAClose) {
  TempDir dir;
  const std::string path = dir.File("p.package");
  PackageBuilder b;
  b.records = {{Key(1, 1, 1), std::vector<uint8>(100, 1)}, {Key(2, 1, 1), std::vector<uint8>(20, 2)}};
  WriteFile(path, b.Build());
  Package pkg(path);
  ASSERT_TRUE(pkg->Open(true, false));
  EXPECT_EQ(OpenAndRead(pkg, Key(1, 1, 1)), std::vector<uint8>(100, 1));
  ASSERT_TRUE(pkg->Close());
  b.records[1].bytes.assign(20, 7);
  WriteFile(path, b.Build());
  ASSERT_TRUE(pkg->Open(true, false));
  EXPECT_EQ(OpenAndRead(pkg, Key(2, 1, 1)), std::vector<uint8>(20, 7));
}

}  // namespace

// The file read byte by byte apart from our package code after writes that
// retry, drop or redo compression, with records past 64 KiB, and after a
// package is changed and saved again: index, directory and holes say exactly
// what the file holds, and the contents decode to what was written.
namespace layout_after_changes {

using Contents = std::map<cJQResourceKey, std::vector<uint8>>;

std::vector<uint8> Noise(uint32 n, uint32 seed) {
  std::vector<uint8> v(n);
  for (auto& b : v) b = uint8((seed = seed * 1103515245u + 12345u) >> 24);
  return v;
}
// Compressible: a little noise, then runs and copies of what came before,
// from near and (past 16 KiB) from far back.
std::vector<uint8> Repeats(uint32 n, uint32 seed) {
  std::vector<uint8> v = Noise(std::min(n, 600u), seed);
  while (v.size() < n) {
    const size_t at = v.size();
    if (at % 3000 < 40) v.push_back(v[at - 1]);
    else v.push_back(v[at >= 20000 ? at - 20000 + (at % 5) : at % 600]);
  }
  return v;
}

void ExpectFileHolds(const std::string& path, const Contents& want, uint32 userA, uint32 userB) {
  const pkgbytes::Package pkg = pkgbytes::ReadPackageFile(path);
  ASSERT_TRUE(pkg.ok()) << pkg.Problems();
  EXPECT_EQ(pkg.word[3], userA);
  EXPECT_EQ(pkg.word[4], userB);
  bool anyHigh = false, anyCompressed = false;
  for (const auto& [k, v] : want) anyHigh = anyHigh || k.mnInstanceHigh;
  EXPECT_EQ(pkg.minor, anyHigh ? 2u : 1u);
  for (const auto& [k, r] : pkg.records) {
    if (k == pkgbytes::kDirectory) continue;
    const cJQResourceKey key{k.type, k.group, k.instance, k.high};
    ASSERT_EQ(want.count(key), 1u) << "an extra record " << k.type << "/" << k.instance;
    EXPECT_TRUE(r.bytes == want.at(key)) << "record " << k.type << "/" << k.instance;
    if (r.compressed) {
      anyCompressed = true;
      EXPECT_LT(double(r.stored) / r.uncompressed, 0.8);
    }
  }
  EXPECT_EQ(pkg.records.size() - pkg.records.count(pkgbytes::kDirectory), want.size());
  EXPECT_EQ(pkg.records.count(pkgbytes::kDirectory), anyCompressed ? 1u : 0u)
      << "the directory exists exactly while a record is compressed";
}

struct Case {
  const char* name;
  // Writes into the package (open for writing); says what it should then hold.
  std::function<void(Package&, FaultFS&, Contents&)> act;
};

const Case kCases[] = {
    {"failed compressed write, stored as it is or written again",
     [](Package& p, FaultFS& fs, Contents& c) {
       const auto b = Repeats(5000, 3);
       fs.Reset(Op::kWrite, 1);  // the compressed block's write
       // (with workers the block is stored, and its write fails, at the flush)
       const bool stored = p->WriteRecord(Key(1, 1, 1), b.data(), uint32(b.size())) && p->Flush();
       EXPECT_TRUE(fs.failed);
       fs.Reset(Op::kWrite, 0);
       if (!stored) {
         EXPECT_TRUE(p->WriteRecord(Key(1, 1, 1), b.data(), uint32(b.size())));
       }
       c[Key(1, 1, 1)] = b;
     }},
    {"failed compressed write of a closed record, stored as it is",
     [](Package& p, FaultFS& fs, Contents& c) {
       const auto b = Repeats(5000, 4);
       cJQDBRecord* r = nullptr;
       ASSERT_TRUE(p->OpenRecord(Key(1, 1, 1), &r, 2));
       auto* stream = static_cast<cJQDBRecordStream*>(r);
       stream->SetSize(0);
       stream->WriteBytes(b.data(), uint32(b.size()));
       fs.Reset(Op::kWrite, 1);
       EXPECT_TRUE(r->Close()) << "the bytes are stored as they are";
       EXPECT_TRUE(p->Flush());
       EXPECT_TRUE(fs.failed);
       r->Release();
       fs.Reset(Op::kWrite, 0);
       c[Key(1, 1, 1)] = b;
     }},
    {"incompressible records and the smallest compressed size",
     [](Package& p, FaultFS&, Contents& c) {
       for (uint32 n : {49u, 50u, 51u, 3000u}) {
         c[Key(2, 1, n)] = Noise(n, n);
         c[Key(2, 2, n)] = std::vector<uint8>(n, 'a');
       }
       for (const auto& [k, v] : c) EXPECT_TRUE(p->WriteRecord(k, v.data(), uint32(v.size())));
     }},
    {"records past 64 KiB",
     [](Package& p, FaultFS&, Contents& c) {
       c[Key(3, 1, 1)] = Repeats(70000, 5);
       c[Key(3, 1, 2)] = Noise(100000, 6);
       c[Key(3, 1, 3, 0x1234)] = Repeats(300000, 7);  // fast mode, and 24-byte entries
       for (const auto& [k, v] : c) EXPECT_TRUE(p->WriteRecord(k, v.data(), uint32(v.size())));
     }},
};

// Each case, into a new package and into one written and flushed before,
// with the writing thread alone and with workers.
TEST(PackageLayout, FileSaysExactlyWhatItHoldsAfterEachKindOfWrite) {
  for (uint32 workers : {1u, 4u}) {
    JQDBSetWorkerCount(workers);
    for (const Case& c : kCases) {
      for (bool existing : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (existing ? ", existing package" : ", new package") + ", workers " +
                     std::to_string(workers));
        TempDir dir;
        const std::string path = dir.File("p.package");
        Contents want;
        if (existing) {
          Package first(path);
          first->SetPendingUserWords(7, 8);
          ASSERT_TRUE(first->Open(true, true));
          want[Key(1, 1, 1)] = Repeats(4000, 11);  // replaced by the first case
          want[Key(9, 9, 9)] = Noise(600, 12);
          for (const auto& [k, v] : want) ASSERT_TRUE(first->WriteRecord(k, v.data(), uint32(v.size())));
          ASSERT_TRUE(first->Close());
          ExpectFileHolds(path, want, 7, 8);
        }
        FaultFS fs;
        Package pkg(path, &fs);
        pkg->SetPendingUserWords(existing ? 1 : 7, 9);
        ASSERT_TRUE(pkg->Open(true, true));
        c.act(pkg, fs, want);
        ASSERT_TRUE(pkg->Close());
        ExpectFileHolds(path, want, 7, 9);
      }
    }
  }
  JQDBSetWorkerCount(0);
}

// A package changed again and again (records replaced by larger, smaller,
// compressible and incompressible contents, deleted, added, emptied) keeps an
// index, a directory and a hole list that describe its file exactly.
TEST(PackageLayout, ChangedAndSavedAgainTheFileStillSaysExactlyWhatItHolds) {
  TempDir dir;
  const std::string path = dir.File("p.package");
  Contents want;
  uint32 seed = 1;
  for (uint32 round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Package pkg(path);
    ASSERT_TRUE(pkg->Open(true, true));
    for (uint32 i = 0; i < 8; ++i) {
      const cJQResourceKey k = Key(0x10 + i % 3, 1, (round * 5 + i * 3) % 11);
      const uint32 n = (seed = seed * 69069u + 1u) % 9000;
      if (n % 5 == 0 && want.count(k)) {
        EXPECT_TRUE(pkg->DeleteRecord(k));
        want.erase(k);
        continue;
      }
      auto v = n % 2 ? Noise(n, seed) : Repeats(n, seed);
      if (n % 7 == 0) v.clear();
      ASSERT_TRUE(pkg->WriteRecord(k, v.data(), uint32(v.size())));
      want[k] = v;
    }
    if (round % 3 == 2) {
      ASSERT_TRUE(pkg->Flush());  // a flush between changes, then more changes
    }
    const auto v = Repeats(2000 + round * 300, round);
    ASSERT_TRUE(pkg->WriteRecord(Key(0x20, 2, round % 4), v.data(), uint32(v.size())));
    want[Key(0x20, 2, round % 4)] = v;
    ASSERT_TRUE(pkg->Close());
    ExpectFileHolds(path, want, 0, 0);
  }
}

}  // namespace layout_after_changes
// A package open for writing in one segment: a second segment cannot open
// it for writing too (the two would place records over each other's and the
// last flush would drop the other's records); it reads the flushed state, and
// writes once the first has closed.
TEST(Package, OneWriterAtATime) {
  TempDir dir;
  const std::string path = dir.File("p.package");
  const std::vector<uint8> x(500, 'x'), y(500, 'y'), z(300, 'z');
  Package a(path), b(path);
  a->SetCompressAll(false);
  b->SetCompressAll(false);
  ASSERT_TRUE(a->Open(true, true));
  ASSERT_TRUE(a->WriteRecord(Key(1, 1, 9), z.data(), 300));
  ASSERT_TRUE(a->Flush());
  EXPECT_FALSE(b->Open(true, true));
  ASSERT_TRUE(b->SetOpenMode(true, true));
  EXPECT_EQ(b.Read(Key(1, 1, 9)), z) << "on demand, the second opens for reading";
  EXPECT_FALSE(b->WriteRecord(Key(1, 1, 2), y.data(), 500));
  ASSERT_TRUE(a->WriteRecord(Key(1, 1, 1), x.data(), 500));
  ASSERT_TRUE(b->Close());
  ASSERT_TRUE(a->Close());
  ASSERT_TRUE(b->Open(true, true));
  ASSERT_TRUE(b->WriteRecord(Key(1, 1, 2), y.data(), 500));
  ASSERT_TRUE(b->Close());
  Package r(path);
  ASSERT_TRUE(r->Open(true, false));
  EXPECT_EQ(r.Read(Key(1, 1, 1)), x);
  EXPECT_EQ(r.Read(Key(1, 1, 2)), y);
  EXPECT_EQ(r.Read(Key(1, 1, 9)), z);
}

// A package whose owner set its permissions keeps them through a compaction,
// which writes a new file and renames it over the package.
TEST(Package, CompactionKeepsThePackagesPermissions) {
  for (const auto mode : {std::filesystem::perms(0600), std::filesystem::perms(0640), std::filesystem::perms(0664)}) {
    TempDir dir;
    const std::string path = dir.File("p.package");
    const std::vector<uint8> x(3000, 'x');
    {
      Package w(path);
      ASSERT_TRUE(w->Open(true, true));
      for (uint32 i = 0; i < 10; ++i) ASSERT_TRUE(w->WriteRecord(Key(1, 1, i), x.data(), uint32(x.size())));
      ASSERT_TRUE(w->Close());
    }
    std::filesystem::permissions(path, mode);
    {
      Package w(path);
      ASSERT_TRUE(w->Open(true, true));
      for (uint32 i = 0; i < 8; ++i) ASSERT_TRUE(w->DeleteRecord(Key(1, 1, i)));
      ASSERT_TRUE(w->Compact());
      ASSERT_TRUE(w->Close());
    }
    Package r(path);
    ASSERT_TRUE(r->Open(true, false));
    EXPECT_FALSE(r->HasRecord(Key(1, 1, 0)));
    EXPECT_EQ(r.Read(Key(1, 1, 9)), x);
    EXPECT_EQ(std::filesystem::status(path).permissions(), mode) << int(mode);
  }
}

// A package held open for reading while another open (in this process or in
// a child process) deletes records, saves, and writes new records of the same
// sizes in later sessions: the reader's index still names the old areas, so
// each of its reads gives the record's old bytes or fails, never the bytes of
// a record written since. A reader opened afterwards sees the new state.
TEST(Package, ReaderBesideWriterNeverGetsAnotherRecordsBytes) {
  struct Case {
    const char* name;
    std::vector<uint32> deleted;  // instances of the 20 records
  } cases[] = {
      {"one in the middle", {7}},
      {"the last ones", {18, 19}},
      {"all of them", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
  };
  for (const uint32 size : {300u, 1000u}) {
    for (const bool child : {false, true}) {
      for (const auto& c : cases) {
        const std::string at = std::string(c.name) + ", size " + std::to_string(size) + (child ? ", child" : "");
        TempDir dir;
        const std::string path = dir.File("p.package");
        auto bytes = [&](uint32 instance, uint8 fill) {
          std::vector<uint8> v(size, fill);
          v[0] = uint8(instance);
          return v;
        };
        {
          Package w(path);
          w->SetCompressAll(false);
          ASSERT_TRUE(w->Open(true, true));
          for (uint32 i = 0; i < 20; ++i) ASSERT_TRUE(w->WriteRecord(Key(1, 1, i), bytes(i, 'a').data(), size));
          ASSERT_TRUE(w->Close());
        }
        Package r(path);
        ASSERT_TRUE(r->Open(true, false)) << at;
        auto write = [&]() {
          bool ok = true;
          {
            Package w(path);
            w->SetCompressAll(false);
            ok = w->Open(true, true);
            for (const uint32 i : c.deleted) ok = ok && w->DeleteRecord(Key(1, 1, i));
            ok = ok && w->Close();
          }
          for (uint32 session = 0; ok && session < 2; ++session) {
            Package w(path);
            w->SetCompressAll(false);
            ok = w->Open(true, true);
            for (uint32 i = 0; ok && i < 20; ++i)
              ok = w->WriteRecord(Key(2, 2, session * 20 + i), bytes(i, uint8('p' + session)).data(), size);
            ok = ok && w->Close();
          }
          return ok;
        };
        if (child) {
          const pid_t pid = ::fork();
          ASSERT_GE(pid, 0);
          if (pid == 0) ::_exit(write() ? 0 : 1);
          int status = 0;
          ASSERT_EQ(::waitpid(pid, &status, 0), pid);
          ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << at;
        } else {
          ASSERT_TRUE(write()) << at;
        }
        for (uint32 i = 0; i < 20; ++i) {
          const auto got = r.Read(Key(1, 1, i));
          EXPECT_TRUE(got.empty() || got == bytes(i, 'a')) << at << ": record " << i << " read as '" << got[1] << "'";
        }
        ASSERT_TRUE(r->Close());
        Package after(path);
        ASSERT_TRUE(after->Open(true, false)) << at;
        EXPECT_EQ(after->GetRecordCount(), 20u - c.deleted.size() + 40u) << at;
        EXPECT_EQ(after.Read(Key(2, 2, 23)), bytes(3, 'q')) << at;
      }
    }
  }
}

namespace {

// Seeded record sets of the sizes the writer and reader treat differently
// (empty, one byte, around the smallest compressed size and the small-record
// limit, 64 KiB and one byte either side, past the writer's spill size),
// incompressible or highly repetitive, and runs of many small records (the
// index forms change with the count): written, flushed, reopened and read
// back whole, through a read and through a record stream, with one writing
// thread and with workers.
TEST(Package, RandomRecordSetsRoundTrip) {
  static const uint32 kSizes[] = {0, 1, 2, 49, 50, 51, 511, 512, 513, 65535, 65536, 65537, 2100000};
  for (const uint32 workers : {1u, 4u}) {
    JQDBSetWorkerCount(workers);
    for (uint32 seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(testing::Message() << "workers " << workers << " seed " << seed);
      std::mt19937 rng(seed);
      std::map<cJQResourceKey, std::vector<uint8>, cJQResourceKeyLess> model;
      const uint32 count = seed % 3 == 0 ? 700 : 12;  // many small ones, or a few of every size
      for (uint32 i = 0; i < count; ++i) {
        const uint32 n = count > 100 ? rng() % 60 : kSizes[rng() % std::size(kSizes)];
        std::vector<uint8> v(n);
        switch (rng() % 3) {
          case 0: for (auto& b : v) b = uint8(rng()); break;                  // incompressible
          case 1: std::fill(v.begin(), v.end(), uint8(rng())); break;         // one long run
          default: for (size_t j = 0; j < n; ++j) v[j] = uint8("floor wall "[(j + seed) % 11]);  // repeats
        }
        model[Key(0x1000 + rng() % 4, rng() % 3, rng() % 100000, rng() % 4 == 0 ? rng() : 0)] = std::move(v);
      }
      TempDir dir;
      const std::string path = dir.File("r.package");
      {
        Package pkg(path);
        ASSERT_TRUE(pkg->Open(true, true));
        for (const auto& [k, v] : model) ASSERT_TRUE(pkg->WriteRecord(k, v.data(), uint32(v.size())));
        ASSERT_TRUE(pkg->Flush());
        ASSERT_TRUE(pkg->Close());
      }
      Package pkg(path);
      ASSERT_TRUE(pkg->Open(true, false));
      cJQResourceKeyList keys;
      EXPECT_EQ(pkg->GetKeyList(&keys), model.size());
      for (const auto& [k, v] : model) {
        EXPECT_EQ(pkg->GetRecordSize(k), v.size());
        EXPECT_TRUE(pkg.Read(k) == v) << k.mnType << " " << k.mnInstance << " size " << v.size();
        EXPECT_TRUE(OpenAndRead(pkg, k) == v) << k.mnType << " " << k.mnInstance << " size " << v.size();
      }
      if (HasFailure()) break;
    }
  }
  JQDBSetWorkerCount(0);
}

}  // namespace
