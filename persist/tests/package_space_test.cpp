#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "persist/JQDBWorkers.h"
#include "persist/KVKeyFilters.h"
#include "test_util.h"

using namespace jqdbtest;

namespace {

struct Fixture {
  TempDir dir;
  std::string path = dir.File("p.package");
  Package pkg{path};
  explicit Fixture(uint32 options = kJQDBOptDefault, uint32 grow = 4000) {
    EXPECT_TRUE(pkg->Open(true, true));
    pkg->SetOptions(options);
    uint32 at = 0;
    EXPECT_TRUE(pkg->AllocateSpace(at, grow));  // room for hand-placed holes
    EXPECT_EQ(at, 96u);
  }
  std::vector<sJQDBHole> Reusable() {
    sJQDBPackageStatistics s;
    EXPECT_TRUE(pkg->GetStatistics(s));
    return s.mReusable;
  }
};

TEST(PackageSpace, FreeingMergesNeighbours) {
  Fixture f;
  f.pkg->FreeSpace(150, 50);
  f.pkg->FreeSpace(300, 10);
  f.pkg->FreeSpace(200, 100);
  EXPECT_EQ(f.Reusable(), (std::vector<sJQDBHole>{{150, 160}}));
}

TEST(PackageSpace, BestFitAndGrowth) {
  Fixture f;
  f.pkg->FreeSpace(1000, 40);
  f.pkg->FreeSpace(2000, 30);
  f.pkg->FreeSpace(500, 30);
  uint32 at = 0;
  ASSERT_TRUE(f.pkg->AllocateSpace(at, 25));
  EXPECT_EQ(at, 500u);
  EXPECT_EQ(f.Reusable(), (std::vector<sJQDBHole>{{525, 5}, {1000, 40}, {2000, 30}}));
  ASSERT_TRUE(f.pkg->AllocateSpace(at, 30));
  EXPECT_EQ(at, 2000u);
  // Larger than any hole while the last hole ends at the end of the file.
  const uint32 end = 96 + 4000;
  f.pkg->FreeSpace(end - 100, 100);
  ASSERT_TRUE(f.pkg->AllocateSpace(at, 300));
  EXPECT_EQ(at, end - 100);
  EXPECT_EQ(f.pkg->GetFile()->GetSize(), end + 200u);
  // A hole beyond the end of the file is dropped at the next allocation.
  f.pkg->FreeSpace(999999, 10);
  ASSERT_TRUE(f.pkg->AllocateSpace(at, 1));
  for (const auto& h : f.Reusable()) EXPECT_NE(h.mnOffset, 999999u);
}

TEST(PackageSpace, WithoutReuseEverythingAppends) {
  Fixture f(kJQDBOptDeferFree);
  f.pkg->FreeSpace(500, 100);
  uint32 at = 0;
  ASSERT_TRUE(f.pkg->AllocateSpace(at, 10));
  EXPECT_EQ(at, 96u + 4000);
}

TEST(PackageSpace, DeferredFreeingKeepsFlushedAreas) {
  TempDir dir;
  Package pkg(dir.File("p.package"));
  ASSERT_TRUE(pkg->Open(true, true));
  pkg->SetCompressAll(false);
  std::vector<uint8> a(1000, 'a'), b(1000, 'b');
  ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 1), a.data(), 1000));
  const uint32 flushedAt = pkg->GetRecordOffset(Key(1, 1, 1));
  ASSERT_TRUE(pkg->Flush());
  ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 1), b.data(), 1000));  // old area deferred
  ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 2), b.data(), 1000));
  EXPECT_NE(pkg->GetRecordOffset(Key(1, 1, 2)), flushedAt);
  // An area written after the flush is reusable at once.
  const uint32 fresh = pkg->GetRecordOffset(Key(1, 1, 2));
  ASSERT_TRUE(pkg->DeleteRecord(Key(1, 1, 2)));
  ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 3), b.data(), 1000));
  EXPECT_EQ(pkg->GetRecordOffset(Key(1, 1, 3)), fresh);
  EXPECT_FALSE(pkg->GetRecordCommitted(Key(1, 1, 3)));
  pkg->SetOptions(kJQDBOptReuseFreeSpace | kJQDBOptDeferFree);  // no compaction
  ASSERT_TRUE(pkg->Flush());
  EXPECT_TRUE(pkg->GetRecordCommitted(Key(1, 1, 3)));
}

TEST(PackageSpace, TrailingHoleIsCutAtFlush) {
  TempDir dir;
  const std::string path = dir.File("p.package");
  Package pkg(path);
  ASSERT_TRUE(pkg->Open(true, true));
  pkg->SetOptions(kJQDBOptReuseFreeSpace);
  pkg->SetCompressAll(false);
  std::vector<uint8> a(1000, 'a');
  ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 1), a.data(), 1000));
  ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 2), a.data(), 1000));
  ASSERT_TRUE(pkg->Flush());
  ASSERT_TRUE(pkg->DeleteRecord(Key(1, 1, 2)));
  ASSERT_TRUE(pkg->Flush());
  sJQDBPackageStatistics s;
  ASSERT_TRUE(pkg->GetStatistics(s));
  for (const auto& h : s.mReusable) EXPECT_LT(uint64(h.mnOffset) + h.mnSize, s.mnFileSize);
  pkg->Close();
  Package again(path);
  ASSERT_TRUE(again->Open(true, false));
  EXPECT_EQ(again.Read(Key(1, 1, 1)), a);
}

TEST(PackageSpace, InPlaceModeMarksBusyUntilFlush) {
  TempDir dir;
  const std::string path = dir.File("p.package");
  {
    Package pkg(path);
    ASSERT_TRUE(pkg->Open(true, true));
    ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 1), Text("x").data(), 1));
    ASSERT_TRUE(pkg->Close());
  }
  Package pkg(path);
  ASSERT_TRUE(pkg->Open(true, true));
  pkg->SetOptions(kJQDBOptReuseFreeSpace | kJQDBOptInPlace);
  ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 2), Text("y").data(), 1));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ReadFile(path).data()), 4), "BUSY");
  {
    Package reader(path);
    EXPECT_FALSE(reader->Open(true, false)) << "a busy package is unreadable";
  }
  ASSERT_TRUE(pkg->Flush());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ReadFile(path).data()), 4), "DBPF");
  pkg->Close();
  Package reader(path);
  ASSERT_TRUE(reader->Open(true, false));
  EXPECT_EQ(reader.Read(Key(1, 1, 2)), Text("y"));
}

// In-place mode hands the old index and hole list areas to reuse at the first
// allocation after a flush; the flush's own allocations must not hand over
// the index it has just written. Here the new hole list would otherwise take
// the new index's place, and the header would list no records at all.
TEST(PackageSpace, InPlaceFlushKeepsTheIndexItWrites) {
  TempDir dir;
  const std::string path = dir.File("p.package");
  const std::vector<uint8> a(100, 'a'), b(100, 'b'), c(100, 'c'), d(10, 'd');
  {
    Package pkg(path);
    ASSERT_TRUE(pkg->Open(true, true));
    pkg->SetCompressAll(false);
    ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 1), a.data(), 100));
    ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 2), b.data(), 100));
    ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 3), c.data(), 100));
    ASSERT_TRUE(pkg->Close());
  }
  {
    Package pkg(path);
    ASSERT_TRUE(pkg->Open(true, true));
    pkg->SetCompressAll(false);
    pkg->SetOptions(kJQDBOptReuseFreeSpace | kJQDBOptInPlace);
    ASSERT_TRUE(pkg->DeleteRecord(Key(1, 1, 2)));
    ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 4), d.data(), 10));
    ASSERT_TRUE(pkg->Flush());
    // A second round, now that the flush has written an index and a hole list.
    ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 5), d.data(), 10));
    ASSERT_TRUE(pkg->Close());
  }
  Package reader(path);
  ASSERT_TRUE(reader->Open(true, false));
  cJQResourceKeyList keys;
  reader->GetKeyList(&keys);
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_EQ(reader.Read(Key(1, 1, 1)), a);
  EXPECT_EQ(reader.Read(Key(1, 1, 3)), c);
  EXPECT_EQ(reader.Read(Key(1, 1, 4)), d);
  EXPECT_EQ(reader.Read(Key(1, 1, 5)), d);
  EXPECT_FALSE(reader->HasRecord(Key(1, 1, 2)));
}

TEST(PackageSpace, CompactionAndRatio) {
  TempDir dir;
  const std::string path = dir.File("p.package");
  Package pkg(path);
  ASSERT_TRUE(pkg->Open(true, true));
  pkg->SetOptions(kJQDBOptReuseFreeSpace | kJQDBOptDeferFree);
  pkg->SetCompressAll(false);
  std::vector<uint8> a(1000, 'a'), b(3000, 'b');
  ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 1), a.data(), 1000));
  ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 2), b.data(), 3000));
  ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 3), a.data(), 1000));
  ASSERT_TRUE(pkg->Flush());
  ASSERT_TRUE(pkg->DeleteRecord(Key(1, 1, 2)));
  ASSERT_TRUE(pkg->Flush());
  const uint64 before = ReadFile(path).size();
  ASSERT_TRUE(pkg->Compact());
  EXPECT_TRUE(pkg->IsOpenForWrite());
  const uint64 after = ReadFile(path).size();
  EXPECT_LT(after, before);
  EXPECT_EQ(after, 96u + 2000 + 2 * 20);
  EXPECT_EQ(pkg.Read(Key(1, 1, 3)), a);
  uint32 count = 1;
  uint64 bytes = 1;
  ASSERT_TRUE(pkg->GetFreeSpace(count, bytes));
  EXPECT_EQ(count, 0u);
  // No records: a bare header.
  ASSERT_TRUE(pkg->DeleteRecord(Key(1, 1, 1)));
  ASSERT_TRUE(pkg->DeleteRecord(Key(1, 1, 3)));
  ASSERT_TRUE(pkg->Flush());
  ASSERT_TRUE(pkg->Compact());
  EXPECT_EQ(ReadFile(path).size(), 96u);
}

TEST(PackageSpace, CompactAtFlushOnlyAboveTheRatio) {
  for (bool above : {false, true}) {
    TempDir dir;
    const std::string path = dir.File("p.package");
    Package pkg(path);
    ASSERT_TRUE(pkg->Open(true, true));
    pkg->SetCompressAll(false);
    pkg->SetOptions(kJQDBOptReuseFreeSpace);
    std::vector<uint8> a(1000, 'a');
    ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 1), a.data(), 1000));
    ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 2), a.data(), 1000));
    ASSERT_TRUE(pkg->Flush());
    ASSERT_TRUE(pkg->DeleteRecord(Key(1, 1, 1)));
    // Free 1000 of 96 + 1000 + 1000 + index: free / used just below or above.
    const double used = double(ReadFile(path).size()) - 1000;
    // The ratio itself (as near as a float gets from above) does not compact.
    float ratio = float(1000.0 / used);
    if (double(ratio) < 1000.0 / used) ratio = std::nextafter(ratio, 2.0f);
    pkg->SetCompactionRatio(above ? ratio - 0.01f : ratio);
    pkg->SetOptions(kJQDBOptReuseFreeSpace | kJQDBOptCompactAtFlush);
    ASSERT_TRUE(pkg->Flush());
    uint32 count = 0;
    uint64 bytes = 0;
    ASSERT_TRUE(pkg->GetFreeSpace(count, bytes));
    EXPECT_EQ(count == 0, above) << above;
  }
}

TEST(PackageSpace, RevertReturnsToTheLastFlush) {
  TempDir dir;
  const std::string path = dir.File("p.package");
  Package pkg(path);
  ASSERT_TRUE(pkg->Open(true, true));
  ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 1), Text("kept").data(), 4));
  ASSERT_TRUE(pkg->Flush());
  EXPECT_TRUE(pkg->Revert()) << "nothing modified";
  ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 1), Text("dropped").data(), 7));
  ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 2), Text("dropped").data(), 7));
  ASSERT_TRUE(pkg->Revert());
  EXPECT_EQ(pkg.Read(Key(1, 1, 1)), Text("kept"));
  EXPECT_FALSE(pkg->HasRecord(Key(1, 1, 2)));
  EXPECT_TRUE(pkg->IsOpenForWrite());
  pkg->SetOptions(kJQDBOptReuseFreeSpace);
  ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 2), Text("x").data(), 1));
  EXPECT_FALSE(pkg->Revert()) << "without deferred freeing";
}

}  // namespace

namespace {

// A package whose index names a record outside the file cannot be compacted
// (that record cannot be copied), yet its other changes must still be saved:
// the flush then writes them in place.
TEST(PackageSpace, FlushSavesWhenCompactionCannotCopyEveryRecord) {
  TempDir dir;
  const std::string path = dir.File("p.package");
  PackageBuilder b;
  b.records.push_back({Key(1, 1, 1), std::vector<uint8>(4000, 'a')});
  b.records.push_back({Key(1, 1, 2), Text("kept record")});
  b.records.push_back({Key(1, 1, 3), Text("lost bytes")});
  uint32 ioff = 0;
  auto bytes = b.Build(&ioff);
  Put(bytes, ioff + 2 * 20 + 12, 0x100000);  // the third record's offset, far past the end
  WriteFile(path, bytes);
  {
    Package pkg(path);
    ASSERT_TRUE(pkg->Open(true, true));
    ASSERT_TRUE(pkg->DeleteRecord(Key(1, 1, 1)));  // frees far more than the compaction ratio
    ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 4), Text("new").data(), 3));
    EXPECT_FALSE(pkg->Compact());
    EXPECT_TRUE(pkg->Flush());
    EXPECT_FALSE(pkg->IsModified());
    EXPECT_TRUE(pkg->Close());
  }
  Package pkg(path);
  ASSERT_TRUE(pkg->Open(true, false));
  EXPECT_FALSE(pkg->HasRecord(Key(1, 1, 1)));
  EXPECT_EQ(pkg.Read(Key(1, 1, 2)), Text("kept record"));
  EXPECT_EQ(pkg.Read(Key(1, 1, 4)), Text("new"));
  EXPECT_TRUE(pkg->HasRecord(Key(1, 1, 3)));
}

}  // namespace

namespace {

// Random writes (plain, compressible, empty, instance-high keys), rewrites,
// deletes, record streams, flushes, compactions, reverts and reopenings
// under each option set, checked against a map of what each key must hold:
// after every reopening every record reads back, the key list is the map's,
// and no two areas of the file overlap.
TEST(PackageSpace, RandomChangesReadBackUnderEveryOptionSet) {
  for (const uint32 options : {uint32(kJQDBOptDefault), uint32(kJQDBOptReuseFreeSpace), 0u,
                               uint32(kJQDBOptReuseFreeSpace | kJQDBOptInPlace),
                               uint32(kJQDBOptReuseFreeSpace | kJQDBOptDeferFree)}) {
    SCOPED_TRACE(options);
    TempDir dir;
    const std::string path = dir.File("p.package");
    std::map<cJQResourceKey, std::vector<uint8>, cJQResourceKeyLess> model;
    uint32 x = 12345 + options;
    auto next = [&x] { return (x = x * 1103515245u + 12345u) >> 8; };
    auto bytes = [&](uint32 n) {
      std::vector<uint8> v(n);
      const bool text = next() % 2;
      for (auto& b : v) b = text ? uint8('a' + next() % 5) : uint8(next());
      return v;
    };
    auto check = [&](const char* when, int step) {
      Package pkg(path);
      ASSERT_TRUE(pkg->Open(true, false)) << when << step;
      cJQResourceKeyList keys;
      pkg->GetKeyList(&keys);
      ASSERT_EQ(keys.size(), model.size()) << when << step;
      std::vector<std::pair<uint32, uint32>> areas;
      for (const auto& [k, v] : model) {
        EXPECT_EQ(pkg.Read(k), v) << when << step << " key " << k.mnInstance;
        const uint32 stored = pkg->GetStoredSize(k);
        if (stored) areas.push_back({pkg->GetRecordOffset(k), stored});
      }
      std::sort(areas.begin(), areas.end());
      for (size_t i = 1; i < areas.size(); ++i)
        EXPECT_LE(uint64(areas[i - 1].first) + areas[i - 1].second, areas[i].first) << when << step;
    };
    auto pkg = std::make_unique<Package>(path);
    ASSERT_TRUE((*pkg)->Open(true, true));
    (*pkg)->SetOptions(options);
    auto flushed = model;
    for (int step = 0; step < 400; ++step) {
      const uint32 op = next() % 22;
      if (op >= 20) {
        if (options & kJQDBOptDeferFree) {
          ASSERT_TRUE((*pkg)->Revert()) << step;
          (*pkg)->SetOptions(options);
          model = flushed;
          check("revert", step);
        }
        continue;
      }
      const cJQResourceKey key = Key(1 + next() % 2, 7, next() % 24, next() % 5 == 0 ? 3 : 0);
      if (op < 9) {
        const uint32 n = next() % 4 == 0 ? next() % 60 : next() % 9000;
        const auto v = bytes(n);
        if ((*pkg)->WriteRecord(key, v.data(), n)) model[key] = v;
      } else if (op < 11) {
        const auto v = bytes(next() % 3000);
        cJQDBRecord* r = nullptr;
        if ((*pkg)->OpenRecord(key, &r, 2)) {
          auto* s = static_cast<cJQDBRecordStream*>(r);
          ASSERT_TRUE(s->SetSize(0) && s->WriteBytes(v.data(), uint32(v.size())));
          ASSERT_TRUE(r->Close());
          r->Release();
          model[key] = v;
        }
      } else if (op < 14) {
        EXPECT_EQ((*pkg)->DeleteRecord(key), model.erase(key) == 1) << step;
      } else if (op < 16) {
        ASSERT_TRUE((*pkg)->Flush()) << step;
        flushed = model;
      } else if (op < 17) {
        ASSERT_TRUE((*pkg)->Flush() && (*pkg)->Compact()) << step;
        flushed = model;
        check("compact", step);
      } else if (op < 19) {
        ASSERT_TRUE((*pkg)->Close()) << step;
        flushed = model;
        check("reopen", step);
        pkg = std::make_unique<Package>(path);
        ASSERT_TRUE((*pkg)->Open(true, true));
        (*pkg)->SetOptions(options);
      } else {
        EXPECT_EQ((*pkg).Read(key), model.count(key) ? model[key] : std::vector<uint8>{}) << step;
      }
      if (HasFailure()) return;
    }
    ASSERT_TRUE((*pkg)->Close());
    check("end", 0);
  }
}

}  // namespace

namespace {

// A seeded session on one package, compared after every step with a map of
// what each key holds: writes (compressible or not, empty, past the small
// record limit), record streams that change part of a record or are aborted,
// readers kept open across a replace, deletes, flushes, compactions (asked
// for and at flush), reverts, reopenings read-only and read/write, records of
// one type moved to another package and some copied back, records exported
// to a file and imported under another key, look-ups with the instance-high
// fallback, all with an index cache segment, one writing thread or four
// workers. Each step the
// live package reads every key as the map says, its key lists (whole and by
// type or group) name each live key once, and deleted keys stay gone; each
// reopening reads the file (or its cache) as the last save left it.
TEST(PackageSpace, SessionMatchesAModelStepByStep) {
  using tModel = std::map<cJQResourceKey, std::vector<uint8>, cJQResourceKeyLess>;
  static const uint32 kSizes[] = {0, 1, 49, 50, 300, 512, 513, 4000, 70000};
  struct sWorkersBack {
    ~sWorkersBack() { JQDBSetWorkerCount(0); }
  } workersBack;
  for (const uint32 workers : {1u, 4u}) {
    JQDBSetWorkerCount(workers);
    for (uint32 seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(testing::Message() << "workers " << workers << " seed " << seed);
      std::mt19937 rng(seed * 7919 + workers);
      TempDir dir;
      const std::string path = dir.File("m.package");
      Package cache(dir.File("cache.package"));
      ASSERT_TRUE(cache->Open(true, true));
      tModel model, saved, moved;
      std::set<cJQResourceKey, cJQResourceKeyLess> everDeleted;
      auto bytes = [&](uint32 n) {
        std::vector<uint8> v(n);
        const uint32 kind = rng() % 3;
        for (auto& b : v) b = kind == 0 ? uint8(rng()) : kind == 1 ? uint8('a' + rng() % 4) : uint8(7);
        return v;
      };
      // Odd seeds keep few keys (the small index forms), even ones enough for
      // the compact form a package of 64 records or more is loaded into.
      const uint32 instances = seed % 2 ? 20 : 400;
      auto randomKey = [&] { return Key(0x100 + rng() % 3, rng() % 3, rng() % instances, rng() % 6 == 0 ? 5 : 0); };
      auto open = [&](bool write) {
        auto p = std::make_unique<Package>(path);
        (*p)->SetCacheSegment(cache.p);
        EXPECT_TRUE((*p)->Open(true, write));
        return p;
      };
      auto check = [&](Package& pkg, const tModel& want, const char* when, int step) {
        cJQResourceKeyList keys;
        pkg->GetKeyList(&keys);
        std::sort(keys.begin(), keys.end(), cJQResourceKeyLess());
        std::vector<cJQResourceKey> expected;
        for (const auto& kv : want) expected.push_back(kv.first);
        EXPECT_TRUE(keys == expected) << when << " step " << step << ": " << keys.size() << " keys, model "
                                      << expected.size();
        for (const auto& [k, v] : want) {
          EXPECT_EQ(pkg->GetRecordSize(k), v.size()) << when << " step " << step;
          EXPECT_TRUE(pkg.Read(k) == v) << when << " step " << step << " key " << k.mnType << "/" << k.mnGroup
                                        << "/" << k.mnInstance << " size " << v.size();
        }
        for (const auto& k : everDeleted) {
          if (want.count(k)) continue;
          EXPECT_FALSE(pkg->HasRecord(k)) << when << " step " << step;
        }
        for (uint32 t = 0x100; t < 0x103; ++t) {
          auto* f = new cJQTypeKeyFilter(t);
          f->AddRef();
          cJQResourceKeyList some;
          const uint32 n = pkg->GetKeyList(&some, f);
          f->Release();
          uint32 m = 0;
          for (const auto& kv : want) m += kv.first.mnType == t;
          EXPECT_EQ(n, m) << when << " step " << step;
          EXPECT_EQ(some.size(), m) << when << " step " << step;
          for (const auto& k : some) EXPECT_EQ(k.mnType, t);
        }
        for (uint32 g = 0; g < 3; ++g) {
          auto* f = new cKVGroupKeyFilter(g);
          f->AddRef();
          uint32 m = 0;
          for (const auto& kv : want) m += kv.first.mnGroup == g;
          EXPECT_EQ(pkg->GetRecordCount(f), m) << when << " step " << step;
          f->Release();
        }
      };
      auto pkg = open(true);
      uint32 options = kJQDBOptDefault;
      for (int step = 0; step < 260; ++step) {
        uint32 op = rng() % 106;
        // Sessions with many keys mostly write, so that the package fills.
        if (instances > 100 && op >= 62 && rng() % 2) op = rng() % 30;
        const cJQResourceKey key = randomKey();
        if (op < 30) {
          const auto v = bytes(kSizes[rng() % std::size(kSizes)]);
          ASSERT_TRUE((*pkg)->WriteRecord(key, v.data(), uint32(v.size()))) << step;
          model[key] = v;
        } else if (op < 42) {
          // Part of a record rewritten through a stream (a new one when absent).
          cJQDBRecord* r = nullptr;
          ASSERT_TRUE((*pkg)->OpenRecord(key, &r, 2)) << step;
          auto* s = static_cast<cJQDBRecordStream*>(r);
          std::vector<uint8> v = model.count(key) ? model[key] : std::vector<uint8>{};
          ASSERT_EQ(s->GetSize(), v.size()) << step;
          const uint32 at = v.empty() ? 0 : rng() % uint32(v.size() + 1);
          const auto part = bytes(kSizes[rng() % 6]);
          ASSERT_TRUE(s->SeekTo(at) && s->WriteBytes(part.data(), uint32(part.size()))) << step;
          if (v.size() < at + part.size()) v.resize(at + part.size());
          std::copy(part.begin(), part.end(), v.begin() + at);
          if (rng() % 4 == 0 && !v.empty()) {
            v.resize(rng() % v.size());
            ASSERT_TRUE(s->SetSize(uint32(v.size()))) << step;
          }
          if (rng() % 5 == 0) {
            EXPECT_TRUE((*pkg)->AbortRecord(r)) << step;
          } else {
            ASSERT_TRUE(r->Close()) << step;
            model[key] = v;
          }
          r->Release();
        } else if (op < 48 && model.count(key)) {
          // A reader open while the key is replaced keeps the old bytes.
          cJQDBRecord* r = nullptr;
          ASSERT_TRUE((*pkg)->OpenRecord(key, &r, 1)) << step;
          const auto old = model[key];
          const auto v = bytes(kSizes[rng() % std::size(kSizes)]);
          EXPECT_FALSE((*pkg)->WriteRecord(key, v.data(), uint32(v.size()))) << "a reader is open, step " << step;
          auto* s = static_cast<cJQDBRecordStream*>(r);
          std::vector<uint8> got(s->GetSize());
          EXPECT_TRUE(got.empty() || s->ReadBytes(got.data(), uint32(got.size())));
          EXPECT_TRUE(got == old) << step;
          r->Close();
          r->Release();
        } else if (op < 62) {
          EXPECT_EQ((*pkg)->DeleteRecord(key), model.erase(key) == 1) << step;
          everDeleted.insert(key);
        } else if (op < 70) {
          ASSERT_TRUE((*pkg)->Flush()) << step;
          saved = model;
        } else if (op < 74) {
          ASSERT_TRUE((*pkg)->Flush() && (*pkg)->Compact()) << step;
          saved = model;
        } else if (op < 78) {
          ASSERT_TRUE((*pkg)->Revert()) << step;
          (*pkg)->SetOptions(options);
          model = saved;
        } else if (op < 84) {
          ASSERT_TRUE((*pkg)->Close()) << step;
          saved = model;
          pkg = open(true);
          (*pkg)->SetOptions(options);
        } else if (op < 88) {
          // Read-only, then read/write again.
          ASSERT_TRUE((*pkg)->Close()) << step;
          saved = model;
          pkg = open(false);
          check(*pkg, model, "read-only", step);
          pkg = open(true);
          (*pkg)->SetOptions(options);
        } else if (op < 92) {
          options = rng() % 2 ? uint32(kJQDBOptDefault) : uint32(kJQDBOptDefault | kJQDBOptCompactAtFlush);
          (*pkg)->SetOptions(options);
        } else if (op < 96) {
          // A second package opened on the file reads the last save.
          ASSERT_TRUE((*pkg)->Flush()) << step;
          saved = model;
          Package other(path);
          ASSERT_TRUE(other->Open(true, false));
          check(other, saved, "other", step);
        } else if (op < 98) {
          EXPECT_EQ((*pkg)->HasRecord(key), model.count(key) == 1) << step;
        } else if (op < 101) {
          // The records of one type moved out to another package, then some
          // of them copied back.
          const uint32 type = 0x100 + rng() % 3;
          cJQRefPtr<cIJQKeyFilter> ofType(new cJQTypeKeyFilter(type));
          uint32 moving = 0;
          for (const auto& kv : model) moving += kv.first.mnType == type;
          EXPECT_EQ((*pkg)->CopyRecordsWithFile(dir.File("moved.package"), ofType.get(), false, false),
                    sint32(moving)) << step;
          for (auto it = model.begin(); it != model.end();) {
            if (it->first.mnType != type) {
              ++it;
              continue;
            }
            moved[it->first] = it->second;
            everDeleted.insert(it->first);
            it = model.erase(it);
          }
          const uint32 group = rng() % 3;
          cJQRefPtr<cIJQKeyFilter> back(new cKVTypeAndGroupKeyFilter(type, group));
          uint32 returning = 0;
          for (const auto& kv : moved)
            if (kv.first.mnType == type && kv.first.mnGroup == group) {
              model[kv.first] = kv.second;
              ++returning;
            }
          EXPECT_EQ((*pkg)->CopyRecordsWithFile(dir.File("moved.package"), back.get(), true, true),
                    sint32(returning)) << step;
        } else if (op < 103) {
          // Out to a plain file and in again under another key.
          if (model.count(key) && !model[key].empty()) {
            const std::string file = dir.File("export/record.bin");
            ASSERT_TRUE((*pkg)->ExportRecordToFile(key, file)) << step;
            const cJQResourceKey other = randomKey();
            ASSERT_TRUE((*pkg)->ImportRecordFromFile(other, file)) << step;
            model[other] = model[key];
          }
        } else {
          // Keys looked up with the instance-high fallbacks on: a key of
          // instance-high 0 finds the record whatever its high word.
          (*pkg)->SetAnyInstanceHighFallback(true);
          const cJQResourceKey low{key.mnType, key.mnGroup, key.mnInstance, 0};
          bool any = false;
          for (const auto& kv : model)
            any = any || (kv.first.mnType == low.mnType && kv.first.mnGroup == low.mnGroup &&
                          kv.first.mnInstance == low.mnInstance);
          EXPECT_EQ((*pkg)->HasRecord(low), any) << step;
          (*pkg)->SetAnyInstanceHighFallback(false);
        }
        check(*pkg, model, "live", step);
        if (HasFailure()) break;
      }
      ASSERT_TRUE((*pkg)->Close());
      {
        Package plain(path);
        ASSERT_TRUE(plain->Open(true, false));
        check(plain, model, "end, from the file", 0);
      }
      pkg = open(false);
      check(*pkg, model, "end", 0);
      pkg.reset();
      if (HasFailure()) break;
    }
  }
}

}  // namespace
