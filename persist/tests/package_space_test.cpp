#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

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
