#include <gtest/gtest.h>

#include "persist/KVDBProductSegments.h"
#include "persist/KVGroupKeyMapper.h"
#include "test_util.h"

using namespace jqdbtest;

namespace {

struct Host final : cIKVSegmentHost {
  std::vector<cJQDBSegment*> removed, registered;
  std::vector<cJQResourceKey> noted, uncached;
  std::vector<std::string> reports;
  void NoteKeyInSegment(cJQDBSegment*, const cJQResourceKey& k, uint32) override { noted.push_back(k); }
  void RemoveSegment(cJQDBSegment* s) override { removed.push_back(s); }
  void RegisterSegment(cJQDBSegment* s) override { registered.push_back(s); }
  void UncacheResource(const cJQResourceKey& k) override { uncached.push_back(k); }
  void Report(const char* m) override { reports.emplace_back(m); }
};

struct HostScope {
  Host host;
  HostScope() { KVSetSegmentHost(&host); }
  ~HostScope() { KVSetSegmentHost(nullptr); }
};

template <class T>
T* Make(const std::string& path) {
  auto* s = new T;
  s->AddRef();
  s->Init();
  s->SetPath(cJQString(path.c_str()));
  return s;
}

std::string ReadText(cJQDBSegment* s, const cJQResourceKey& k) {
  uint32 size = s->GetRecordSize(k);
  if (size == 0xFFFFFFFFu) return "<none>";
  std::string t(size, '\0');
  s->ReadRecord(k, t.data(), size);
  t.resize(size);
  return t;
}

TEST(PackageSegment, SessionThrownAwayRestoresThePackage) {
  HostScope scope;
  TempDir dir;
  const std::string path = dir.File("user.package");
  auto* seg = Make<cKVPackageSegment>(path);
  ASSERT_TRUE(seg->Open(true, true));
  ASSERT_TRUE(seg->WriteRecord(Key(1, 1, 1), "before", 6));
  ASSERT_TRUE(seg->BeginEditing());
  EXPECT_TRUE(seg->IsUnchanged());
  ASSERT_TRUE(seg->WriteRecord(Key(1, 1, 1), "during", 6));
  ASSERT_TRUE(seg->WriteRecord(Key(1, 1, 2), "new", 3));
  EXPECT_TRUE(seg->Flush()) << "flushing is deferred while editing";
  EXPECT_FALSE(seg->IsUnchanged());
  EXPECT_TRUE(seg->StopEditing(true));
  EXPECT_TRUE(seg->IsEditing()) << "keep = true changes nothing";
  ASSERT_TRUE(seg->StopEditing(false));
  EXPECT_FALSE(seg->IsEditing());
  EXPECT_EQ(ReadText(seg, Key(1, 1, 1)), "before");
  EXPECT_FALSE(seg->HasRecord(Key(1, 1, 2)));
  // A committed session is written.
  ASSERT_TRUE(seg->BeginEditing());
  ASSERT_TRUE(seg->WriteRecord(Key(1, 1, 3), "kept", 4));
  ASSERT_TRUE(seg->Commit());
  seg->Close();
  seg->Release();
  Package pkg(path);
  ASSERT_TRUE(pkg->Open(true, false));
  EXPECT_EQ(pkg.Read(Key(1, 1, 3)), Text("kept"));
}

TEST(PackageSegment, EmptyAfterThrownAwaySessionIsDeleted) {
  HostScope scope;
  TempDir dir;
  const std::string path = dir.File("new.package");
  auto* seg = Make<cKVPackageSegment>(path);
  ASSERT_TRUE(seg->Open(true, true));
  seg->SetDeleteIfEmpty(true);
  ASSERT_TRUE(seg->BeginEditing());
  ASSERT_TRUE(seg->WriteRecord(Key(1, 1, 1), "x", 1));
  ASSERT_TRUE(seg->StopEditing(false));
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_EQ(scope.host.removed.size(), 1u);
  seg->Release();
}

TEST(PackageSegment, MappersNewestFirstAndStoredKeys) {
  HostScope scope;
  TempDir dir;
  const std::string path = dir.File("m.package");
  const uint32 g = 0x7F0000AA;
  auto* seg = Make<cKVPackageSegment>(path);
  seg->AddWriteMapper(new cKVGroupKeyMapper(0xFFFFFFFF, g));
  seg->AddReadMapper(new cKVGroupKeyMapper(g, 0xFFFFFFFF));
  seg->AddReadMapper(new cKVGroupKeyMapper(g, 0xFFFFFFFE));
  cJQResourceKey out;
  EXPECT_TRUE(seg->MapKeyForRead(Key(1, g, 1), out));
  EXPECT_EQ(out.mnGroup, 0xFFFFFFFEu);
  EXPECT_FALSE(seg->MapKeyForRead(Key(1, 5, 1), out));
  EXPECT_EQ(out.mnGroup, 5u);
  ASSERT_TRUE(seg->Open(true, true));
  ASSERT_TRUE(seg->WriteRecord(Key(1, 0xFFFFFFFF, 7), "m", 1));
  cJQDBRecord* r = nullptr;
  ASSERT_TRUE(seg->OpenRecord(Key(1, 0xFFFFFFFF, 8), &r, 2));
  ASSERT_TRUE(r->Close());
  r->Release();
  EXPECT_EQ(scope.host.noted.size(), 1u) << "a committed write is reported";
  seg->Close();
  seg->Release();
  // On disk the key carries the mapped group.
  Package pkg(path);
  ASSERT_TRUE(pkg->Open(true, false));
  EXPECT_TRUE(pkg->HasRecord(Key(1, g, 7)));
  EXPECT_FALSE(pkg->HasRecord(Key(1, 0xFFFFFFFF, 7)));
}

TEST(PackageSegment, BypassRecordDisablesMapping) {
  TempDir dir;
  const std::string path = dir.File("b.package");
  {
    Package pkg(path);
    ASSERT_TRUE(pkg->Open(true, true));
    ASSERT_TRUE(pkg->WriteRecord(Key(kTypeMappingBypass, 0, 0), "", 0));
    ASSERT_TRUE(pkg->WriteRecord(Key(1, 5, 1), "x", 1));
    ASSERT_TRUE(pkg->Close());
  }
  auto* seg = Make<cKVPackageSegment>(path);
  ASSERT_TRUE(seg->Open(true, false));
  EXPECT_TRUE(seg->IsMappingBypassed());
  seg->AddReadMapper(new cKVGroupKeyMapper(5, 6));
  cJQResourceKey out;
  EXPECT_TRUE(seg->MapKeyForRead(Key(1, 5, 1), out));
  EXPECT_EQ(out.mnGroup, 5u) << "keys pass unchanged";
  EXPECT_TRUE(seg->HasRecord(Key(1, 5, 1)));
  EXPECT_TRUE(seg->SetTypeMode(3, 9));
  EXPECT_EQ(seg->GetTypeMode(3), 9u);
  EXPECT_TRUE(seg->SetTypeMode(3, 0xFFFFFFFF));
  EXPECT_FALSE(seg->SetTypeMode(3, 0xFFFFFFFF));
  EXPECT_EQ(seg->GetTypeMode(3), 0xFFFFFFFFu);
  seg->Release();
}

constexpr uint32 kTxmt = 0x49596978;

TEST(FolderSegment, EditSessionRoutesRecords) {
  HostScope scope;
  TempDir dir;
  WriteFile(dir.File("00000001.txmt"), Text("one"));
  WriteFile(dir.File("00000002.txmt"), Text("two"));
  auto* seg = Make<cKVFolderSegment>(dir.Path());
  seg->SetDefaultGroup(0x10);
  seg->AddTypeExtension(kTxmt, "txmt");
  ASSERT_TRUE(seg->Open(true, true));
  ASSERT_TRUE(seg->BeginEditing());
  EXPECT_TRUE(std::filesystem::is_directory(dir.File(".0")));
  EXPECT_TRUE(seg->IsUnchanged());
  EXPECT_EQ(ReadText(seg, Key(kTxmt, 0x10, 1)), "one");
  cJQDBRecord* w = nullptr;
  ASSERT_TRUE(seg->OpenRecord(Key(kTxmt, 0x10, 1), &w, 2));
  ASSERT_TRUE(static_cast<cJQDBRecordStream*>(w)->WriteBytes("+", 1));
  ASSERT_TRUE(w->Close());
  w->Release();
  EXPECT_EQ(ReadText(seg, Key(kTxmt, 0x10, 1)), "one+") << "copy on write keeps the old bytes first";
  EXPECT_EQ(ReadFile(dir.File("00000001.txmt")), Text("one")) << "the folder is untouched until commit";
  ASSERT_TRUE(seg->DeleteRecord(Key(kTxmt, 0x10, 2)));
  EXPECT_FALSE(seg->HasRecord(Key(kTxmt, 0x10, 2)));
  EXPECT_EQ(seg->GetKeyList(nullptr), 1u);
  ASSERT_TRUE(seg->CreateRecord(Key(kTxmt, 0x10, 2), &w));
  ASSERT_TRUE(static_cast<cJQDBRecordStream*>(w)->WriteBytes("again", 5));
  ASSERT_TRUE(w->Close());
  w->Release();
  EXPECT_EQ(ReadText(seg, Key(kTxmt, 0x10, 2)), "again");
  ASSERT_TRUE(seg->DeleteRecord(Key(kTxmt, 0x10, 2)));
  ASSERT_TRUE(seg->Commit());
  EXPECT_FALSE(seg->IsEditing());
  EXPECT_EQ(ReadFile(dir.File("00000001.txmt")), Text("one+"));
  EXPECT_FALSE(std::filesystem::exists(dir.File("00000002.txmt")));
  EXPECT_FALSE(std::filesystem::exists(dir.File(".0")));

  // A session thrown away leaves the folder as it was.
  ASSERT_TRUE(seg->BeginEditing());
  ASSERT_TRUE(seg->CreateRecord(Key(kTxmt, 0x10, 5), &w));
  ASSERT_TRUE(w->Close());
  w->Release();
  ASSERT_TRUE(seg->StopEditing(false));
  EXPECT_FALSE(std::filesystem::exists(dir.File("00000005.txmt")));
  EXPECT_EQ(scope.host.uncached.size(), 1u);
  EXPECT_EQ(scope.host.registered.size(), 1u);
  seg->Release();
}

}  // namespace
