#include <gtest/gtest.h>

#include <cmath>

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
