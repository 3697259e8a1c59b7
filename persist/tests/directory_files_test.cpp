#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "framework/core/JQDictionary.h"
#include "framework/util/JQHash.h"
#include "persist/JQDBDirectoryFiles.h"
#include "persist/KVKeyFilters.h"
#include "test_util.h"

using namespace jqdbtest;

namespace {

constexpr uint32 kTxmt = 0x49596978;
constexpr uint32 kGroup = 0x7F001234;

struct Reporting final : cJQDBSegmentDirectoryFiles {
  std::vector<std::string> reports;
  void Report(const char* m) override { reports.emplace_back(m); }
};

struct Folder {
  TempDir dir;
  Reporting* seg;
  explicit Folder(bool configure = true) {
    seg = new Reporting;
    seg->AddRef();
    seg->Init();
    seg->SetPath(cJQString(dir.Path().c_str()));
    seg->SetDefaultGroup(kGroup);
    if (configure) seg->AddTypeExtension(kTxmt, "txmt");
  }
  ~Folder() { seg->Release(); }
  void File(const std::string& name, const std::string& text) { WriteFile(dir.File(name), Text(text)); }
  std::string Read(const cJQResourceKey& k) {
    uint32 size = seg->GetRecordSize(k);
    if (size == 0xFFFFFFFFu) return "<none>";
    std::string s(size, '\0');
    seg->ReadRecord(k, s.data(), size);
    s.resize(size);
    return s;
  }
};

TEST(DirectoryFiles, NamesAndKeys) {
  Folder f;
  f.File("0000002a.txmt", "forty-two");
  f.File("0000002A_old.TXMT", "old copy");
  f.File("0000007f1c0532fa.txmt", "other group");
  f.File("readme.txt", "not a record");
  f.File("1234567.txmt", "seven digits");
  f.File("00000003.49596978", "typed by extension");
  f.File("00000004.4959zz78", "leading hex of the extension");
  ASSERT_TRUE(f.seg->Open(true, true));
  EXPECT_EQ(f.Read(Key(kTxmt, kGroup, 0x2A)), "forty-two");
  EXPECT_EQ(f.Read(Key(kTxmt, 0x1C0532FA, 0x7F)), "other group");
  EXPECT_EQ(f.Read(Key(kTxmt, kGroup, 3)), "typed by extension");
  EXPECT_EQ(f.Read(Key(0x4959, kGroup, 4)), "leading hex of the extension");
  EXPECT_EQ(f.seg->GetRecordCount(), 4u);
  ASSERT_EQ(f.seg->reports.size(), 1u);
  EXPECT_NE(f.seg->reports[0].find("Duplicate resource key encountered"), std::string::npos);
  EXPECT_NE(f.seg->reports[0].find("0000002A_old.TXMT"), std::string::npos);

  cJQString name, ext;
  ASSERT_TRUE(f.seg->GetFileNameFromKey(Key(kTxmt, kGroup, 0x2A), name, ext));
  EXPECT_EQ(name.StdString() + "." + ext.StdString(), "0000002a.txmt");
  ASSERT_TRUE(f.seg->GetFileNameFromKey(Key(kTxmt, 0x1C0532FA, 0x7F), name, ext));
  EXPECT_EQ(name.StdString(), "0000007f1c0532fa");
  EXPECT_FALSE(f.seg->GetFileNameFromKey(Key(0x1234, kGroup, 1), name, ext));
}

TEST(DirectoryFiles, TrailingDigitsAndNamesAsInstances) {
  Folder f;
  f.seg->SetHexNameFlags(false, true);
  f.File("wall_0000002a.txmt", "a");
  f.File("wall_0000002a1c0532fa.txmt", "b");
  f.File("1234567.txmt", "c");
  ASSERT_TRUE(f.seg->Open(true, false));
  EXPECT_EQ(f.Read(Key(kTxmt, kGroup, 0x2A)), "a");
  EXPECT_EQ(f.Read(Key(kTxmt, 0x1C0532FA, 0x2A)), "b");
  EXPECT_EQ(f.seg->GetRecordCount(), 2u);
  f.seg->Close();
  f.seg->AddTypeExtension(kTxmt, "txmt");
  f.seg->SetNameAsInstance(true);
  ASSERT_TRUE(f.seg->Open(true, false));
  EXPECT_EQ(f.seg->GetRecordCount(), 3u);
  EXPECT_EQ(f.Read(Key(kTxmt, kGroup, HashStringCRC24("1234567", false) | 0xFF000000u)), "c");
}

TEST(DirectoryFiles, ConfigurationFromTheDictionary) {
  cJQDictionaryService dict;
  dict.Add("CN_DBSDF://7f001234/ 49596978:TXMT , 1c4a276c:txtr:filenameasinstanceid,");
  dict.Add("CN_DBSDF://11111111/abcdef00:other");
  dict.Add("CN_PRF://7f001234/abcdef00:other");
  cJQDBSegmentDirectoryFiles::SetConfigDictionary(&dict);
  Folder f(false);
  f.File("0000002a.txmt", "m");
  f.File("stone.txtr", "t");
  f.File("0000002b.other", "x");
  ASSERT_TRUE(f.seg->Open(true, false));
  cJQDBSegmentDirectoryFiles::SetConfigDictionary(nullptr);
  EXPECT_EQ(f.Read(Key(kTxmt, kGroup, 0x2A)), "m");
  EXPECT_EQ(f.Read(Key(0x1C4A276C, kGroup, HashStringCRC24("stone", false) | 0xFF000000u)), "t");
  EXPECT_EQ(f.seg->GetRecordCount(), 2u);
  EXPECT_EQ(f.seg->GetTypeTable()->GetCount(), 2u);
  f.seg->Close();
  EXPECT_EQ(f.seg->GetTypeTable()->GetCount(), 0u) << "configured pairs come back at the next open";
}

TEST(DirectoryFiles, MissingDirectory) {
  Folder f;
  f.seg->SetPath(cJQString((f.dir.Path() + "/nowhere").c_str()));
  EXPECT_FALSE(f.seg->Open(true, true));
  EXPECT_FALSE(f.seg->IsOpen());
  ASSERT_FALSE(f.seg->reports.empty());
  EXPECT_NE(f.seg->reports.back().find("Directory doesn't exist"), std::string::npos);
}

TEST(DirectoryFiles, WritesReplaceTheFileOnlyWhenCommitted) {
  Folder f;
  f.File("0000002a.txmt", "previous bytes");
  ASSERT_TRUE(f.seg->Open(true, true));
  const auto key = Key(kTxmt, kGroup, 0x2A);
  cJQDBRecord* w = nullptr;
  ASSERT_TRUE(f.seg->OpenRecord(key, &w, 2));
  auto* ws = static_cast<cJQDBRecordStream*>(w);
  ASSERT_TRUE(ws->WriteBytes("new", 3));
  // While the write is open: the file still holds its old bytes; a second
  // writer and any reader are refused.
  EXPECT_EQ(ReadFile(f.dir.File("0000002a.txmt")), Text("previous bytes"));
  cJQDBRecord* other = nullptr;
  EXPECT_FALSE(f.seg->OpenRecord(key, &other, 2));
  EXPECT_FALSE(f.seg->OpenRecord(key, &other, 1));
  uint32 size = 10;
  char buf[10];
  EXPECT_EQ(f.seg->ReadRecord(key, buf, size), 0xFFFFFFFFu);
  EXPECT_TRUE(w->Abort());
  w->Release();
  EXPECT_EQ(f.Read(key), "previous bytes");

  ASSERT_TRUE(f.seg->OpenRecord(key, &w, 2));
  ASSERT_TRUE(static_cast<cJQDBRecordStream*>(w)->WriteBytes("replaced", 8));
  EXPECT_TRUE(w->Close());
  w->Release();
  EXPECT_EQ(f.Read(key), "replaced");
  // Only the record file is left: no temporary or backup files.
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(f.dir.Path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);

  // Two readers may share a record.
  cJQDBRecord *r1 = nullptr, *r2 = nullptr;
  ASSERT_TRUE(f.seg->OpenRecord(key, &r1, 1));
  ASSERT_TRUE(f.seg->OpenRecord(key, &r2, 1));
  r1->Close();
  r2->Close();
  r1->Release();
  r2->Release();
}

// A record file whose owner set its permissions (private, or shared with the
// group) keeps them when the record is rewritten, though the new contents go
// to a new file that replaces it; a new record gets the permissions of any
// new file.
TEST(DirectoryFiles, RewrittenRecordKeepsTheFilesPermissions) {
  const auto fresh = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  for (const auto mode : {std::filesystem::perms(0600), std::filesystem::perms(0640), std::filesystem::perms(0664)}) {
    Folder f;
    f.File("0000002a.txmt", "previous bytes");
    std::filesystem::permissions(f.dir.File("0000002a.txmt"), mode);
    ASSERT_TRUE(f.seg->Open(true, true));
    for (const uint32 instance : {0x2Au, 0x2Bu}) {
      cJQDBRecord* w = nullptr;
      const auto key = Key(kTxmt, kGroup, instance);
      ASSERT_TRUE(instance == 0x2A ? f.seg->OpenRecord(key, &w, 2) : f.seg->CreateRecord(key, &w));
      ASSERT_TRUE(static_cast<cJQDBRecordStream*>(w)->WriteBytes("replaced", 8));
      EXPECT_TRUE(w->Close());
      w->Release();
    }
    EXPECT_EQ(f.Read(Key(kTxmt, kGroup, 0x2A)), "replaced");
    EXPECT_EQ(std::filesystem::status(f.dir.File("0000002a.txmt")).permissions(), mode) << int(mode);
    const auto made = std::filesystem::status(f.dir.File("0000002b.txmt")).permissions();
    EXPECT_EQ(made & fresh, fresh) << int(mode);
  }
}

TEST(DirectoryFiles, CreateDeleteAndNextFreeKey) {
  Folder f;
  f.File("00000001.txmt", "1");
  f.File("00000002.txmt", "2");
  f.File("00000004.txmt", "4");
  ASSERT_TRUE(f.seg->Open(true, true));
  cJQDBRecord* r = nullptr;
  EXPECT_FALSE(f.seg->CreateRecord(Key(kTxmt, kGroup, 1), &r)) << "the file exists";
  ASSERT_TRUE(f.seg->CreateRecord(Key(kTxmt, kGroup, 9), &r));
  ASSERT_TRUE(static_cast<cJQDBRecordStream*>(r)->WriteBytes("nine", 4));
  ASSERT_TRUE(r->Close());
  r->Release();
  EXPECT_EQ(ReadFile(f.dir.File("00000009.txmt")), Text("nine"));
  cJQResourceKey k{};
  ASSERT_TRUE(f.seg->GetNextFreeKey(kTxmt, k));
  EXPECT_EQ(k.mnInstance, 3u);
  ASSERT_TRUE(f.seg->GetNextFreeKey(kTxmt, k));
  EXPECT_EQ(k.mnInstance, 5u);
  ASSERT_TRUE(f.seg->DeleteRecord(Key(kTxmt, kGroup, 2)));
  EXPECT_FALSE(std::filesystem::exists(f.dir.File("00000002.txmt")));
  EXPECT_FALSE(f.seg->DeleteRecord(Key(kTxmt, kGroup, 2)));
  // A delete that cannot remove the file reports failure and keeps the record.
  std::filesystem::remove(f.dir.File("00000004.txmt"));
  std::filesystem::create_directory(f.dir.File("00000004.txmt"));
  std::filesystem::create_directory(f.dir.File("00000004.txmt/keep"));
  EXPECT_FALSE(f.seg->DeleteRecord(Key(kTxmt, kGroup, 4)));
  EXPECT_TRUE(f.seg->HasRecord(Key(kTxmt, kGroup, 4)));
}

struct EvilMapper final : cIJQDBFileNameMapper {
  std::string name = "../escape";
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool IsSegmentSupported(const char*, cIJQDBSegmentDirectoryFiles*) override { return true; }
  bool GetKeyFromFileName(const char*, cJQResourceKey&, cIJQDBSegmentDirectoryFiles*) override { return false; }
  bool GetFileNameFromKey(const cJQResourceKey&, cIJQString& n, cIJQString& e, cIJQDBSegmentDirectoryFiles*) override {
    n.AssignCString(name.c_str());
    e.AssignCString("txmt");
    return true;
  }
};

TEST(DirectoryFiles, UnsafeMappedNamesFallBackToHex) {
  for (const char* bad : {"../escape", "sub/dir", ".hidden", "tab\there", "a\\b"}) {
    Folder f;
    EvilMapper mapper;
    mapper.name = bad;
    f.seg->SetFileNameMapper(&mapper);
    ASSERT_TRUE(f.seg->Open(true, true));
    cJQDBRecord* r = nullptr;
    ASSERT_TRUE(f.seg->CreateRecord(Key(kTxmt, kGroup, 0x2A), &r)) << bad;
    ASSERT_TRUE(r->Close());
    r->Release();
    EXPECT_TRUE(std::filesystem::exists(f.dir.File("0000002a.txmt"))) << bad;
    f.seg->SetFileNameMapper(nullptr);
  }
}

TEST(DirectoryFiles, RefreshFollowsTheFolder) {
  Folder f;
  f.File("00000001.txmt", "1");
  f.File("00000002.txmt", "2");
  ASSERT_TRUE(f.seg->Open(true, false));
  EXPECT_FALSE(f.seg->Refresh());
  std::filesystem::remove(f.dir.File("00000001.txmt"));
  f.File("00000003.TXMT", "3");
  EXPECT_TRUE(f.seg->Refresh());
  EXPECT_FALSE(f.seg->HasRecord(Key(kTxmt, kGroup, 1)));
  EXPECT_EQ(f.Read(Key(kTxmt, kGroup, 3)), "3");
  EXPECT_TRUE(f.seg->SetAutoRefresh(true, 5));
  EXPECT_EQ(f.seg->GetRefreshPeriod(), 15u);
}

// A record file renamed behind the segment's back to another letter case
// (as a copy from a case-insensitive volume may do) is still the same record:
// Refresh takes the new spelling, and the record reads again.
TEST(DirectoryFiles, RefreshFollowsARenameToAnotherLetterCase) {
  Folder f;
  f.File("0000002a.txmt", "bytes");
  f.File("0000002b.txmt", "other");
  ASSERT_TRUE(f.seg->Open(true, false));
  std::filesystem::rename(f.dir.File("0000002a.txmt"), f.dir.File("0000002A.TXMT"));
  EXPECT_TRUE(f.seg->Refresh());
  EXPECT_EQ(f.Read(Key(kTxmt, kGroup, 0x2A)), "bytes");
  EXPECT_EQ(f.Read(Key(kTxmt, kGroup, 0x2B)), "other");
  cJQString name;
  ASSERT_TRUE(f.seg->GetRecordFileName(Key(kTxmt, kGroup, 0x2A), name));
  EXPECT_EQ(name.StdString(), "0000002A.TXMT");
  EXPECT_FALSE(f.seg->Refresh()) << "nothing changed since";
  EXPECT_EQ(f.seg->GetRecordCount(), 2u);
}

// A folder that exists but cannot be listed at the moment (here: the process
// is out of file descriptors) says nothing about its records: Refresh keeps
// the table and reports no change, and an open fails rather than presenting
// the folder as empty. Run in a child process, which alone runs out.
TEST(DirectoryFiles, FolderThatCannotBeListedKeepsItsRecords) {
  Folder f;
  f.File("00000001.txmt", "1");
  f.File("00000002.txmt", "2");
  Folder g;
  g.File("00000003.txmt", "3");
  ASSERT_TRUE(f.seg->Open(true, false));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_cur < 1024 ? rl.rlim_cur : 1024;
    ::setrlimit(RLIMIT_NOFILE, &rl);
    std::vector<int> held;
    for (int fd; (fd = ::dup(0)) >= 0;) held.push_back(fd);
    int code = 0;
    if (f.seg->Refresh()) code |= 1;
    if (f.seg->GetRecordCount() != 2) code |= 2;
    if (g.seg->Open(true, false) && g.seg->GetRecordCount() == 0) code |= 4;
    for (const int fd : held) ::close(fd);
    // With descriptors again, both follow their folders.
    std::filesystem::remove(f.dir.File("00000001.txmt"));
    if (!f.seg->Refresh() || f.seg->GetRecordCount() != 1) code |= 8;
    if (!g.seg->Open(true, false) || g.Read(Key(kTxmt, kGroup, 3)) != "3") code |= 16;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a change reported, 2: records dropped, 4: opened empty, "
                                       "8/16: the folder not followed afterwards";
}

// Refresh follows a folder that was empty when the segment opened, and one
// emptied behind its back; a folder that cannot be listed any more keeps the
// table as it is.
TEST(DirectoryFiles, RefreshFollowsAFolderThatIsOrBecomesEmpty) {
  Folder f;
  ASSERT_TRUE(f.seg->Open(true, false));
  f.File("00000005.txmt", "5");
  EXPECT_TRUE(f.seg->Refresh());
  EXPECT_EQ(f.Read(Key(kTxmt, kGroup, 5)), "5");
  std::filesystem::remove(f.dir.File("00000005.txmt"));
  EXPECT_TRUE(f.seg->Refresh());
  EXPECT_FALSE(f.seg->HasRecord(Key(kTxmt, kGroup, 5)));
  EXPECT_EQ(f.seg->GetRecordCount(), 0u);
  f.File("00000006.txmt", "6");
  ASSERT_TRUE(f.seg->Refresh());
  const std::string moved = f.dir.Path() + "-moved";
  std::filesystem::rename(f.dir.Path(), moved);
  EXPECT_FALSE(f.seg->Refresh());
  EXPECT_TRUE(f.seg->HasRecord(Key(kTxmt, kGroup, 6)));
  std::filesystem::rename(moved, f.dir.Path());
  EXPECT_EQ(f.Read(Key(kTxmt, kGroup, 6)), "6");
}

TEST(DirectoryFiles, InstanceHighFallbacks) {
  Folder f;
  f.File("0000002a.txmt", "x");
  ASSERT_TRUE(f.seg->Open(true, false));
  EXPECT_FALSE(f.seg->HasRecord(Key(kTxmt, kGroup, 0x2A, 7)));
  f.seg->SetIgnoreInstanceHigh(true);
  EXPECT_TRUE(f.seg->HasRecord(Key(kTxmt, kGroup, 0x2A, 7)));
}

// Auto refresh arms a one-shot timer when the segment opens (period at
// least 15 s) and re-arms it at every refresh; turning it off or shutting the
// segment down disarms it.
TEST(DirectoryFiles, AutoRefreshTimer) {
  Folder f;
  f.File("0000002a.txmt", "m");
  EXPECT_TRUE(f.seg->SetAutoRefresh(true, 1));
  EXPECT_EQ(f.seg->GetRefreshPeriod(), 15u);
  ASSERT_TRUE(f.seg->Open(true, false));
  EXPECT_TRUE(f.seg->IsRefreshPending());
  f.File("0000002b.txmt", "n");
  EXPECT_TRUE(f.seg->Refresh());
  EXPECT_EQ(f.Read(Key(kTxmt, kGroup, 0x2B)), "n");
  EXPECT_TRUE(f.seg->IsRefreshPending());
  f.seg->SetAutoRefresh(false, 60);
  EXPECT_FALSE(f.seg->IsRefreshPending());
  EXPECT_EQ(f.seg->GetRefreshPeriod(), 60u);
  f.seg->SetAutoRefresh(true, 60);
  EXPECT_TRUE(f.seg->IsRefreshPending());
  f.seg->Shutdown();
  EXPECT_FALSE(f.seg->IsRefreshPending());
  EXPECT_FALSE(f.seg->GetAutoRefresh());
}

// The key list is cached in the cache segment under the directory's time:
// a current list replaces the scan, a changed directory time brings the scan
// back, and a cached list naming a file outside the directory is not used.
TEST(DirectoryFiles, CachedKeyList) {
  Folder f;
  TempDir cacheDir;
  Package cache(cacheDir.File("cache.package"));
  ASSERT_TRUE(cache->Open(true, true));
  f.File("0000002a.txmt", "m");
  const auto when = std::filesystem::last_write_time(f.dir.Path());
  f.seg->SetCacheSegment(cache.p);
  ASSERT_TRUE(f.seg->Open(true, false));
  f.seg->Close();
  const cJQResourceKey cacheKey{kTypeDirectoryKeyListCache, 0, HashStringCRC32((f.dir.Path() + "/").c_str(), true), 0};
  ASSERT_TRUE(cache->HasRecord(cacheKey));

  f.File("0000002b.txmt", "n");
  std::filesystem::last_write_time(f.dir.Path(), when);
  f.seg->AddTypeExtension(kTxmt, "txmt");
  ASSERT_TRUE(f.seg->Open(true, false));
  EXPECT_EQ(f.seg->GetRecordCount(), 1u) << "the cached list stood in for the scan";
  EXPECT_EQ(f.Read(Key(kTxmt, kGroup, 0x2A)), "m");
  f.seg->Close();

  std::filesystem::last_write_time(f.dir.Path(), when + std::chrono::seconds(3));
  f.seg->AddTypeExtension(kTxmt, "txmt");
  ASSERT_TRUE(f.seg->Open(true, false));
  EXPECT_EQ(f.seg->GetRecordCount(), 2u);
  f.seg->Close();

  // A current list with a name that leaves the directory: scanned instead.
  uint32 size = cache->GetRecordSize(cacheKey);
  std::vector<uint8> rec(size);
  ASSERT_EQ(cache->ReadRecord(cacheKey, rec.data(), size), size);
  std::vector<uint8> bad(rec.begin(), rec.begin() + 4);
  const std::string evil = "../0000002c.txmt";
  const uint32 words[5] = {1, kTxmt, kGroup, 0x2C, uint32(evil.size())};
  for (uint32 w : words) bad.insert(bad.end(), reinterpret_cast<const uint8*>(&w), reinterpret_cast<const uint8*>(&w) + 4);
  bad.insert(bad.end(), evil.begin(), evil.end());
  ASSERT_TRUE(cache->WriteRecord(cacheKey, bad.data(), uint32(bad.size())));
  std::filesystem::last_write_time(f.dir.Path(), when + std::chrono::seconds(3));
  f.seg->AddTypeExtension(kTxmt, "txmt");
  ASSERT_TRUE(f.seg->Open(true, false));
  EXPECT_EQ(f.seg->GetRecordCount(), 2u);
  EXPECT_EQ(f.Read(Key(kTxmt, kGroup, 0x2C)), "<none>");
  f.seg->SetCacheSegment(nullptr);
}

// A disk that fills up while a record file is rewritten (writes past a
// file-size limit stop part-way): the record's Close fails, the file keeps its
// previous bytes and no other file is left in the folder. Run in a child
// process, which alone carries the limit.
TEST(DirectoryFiles, FileSizeLimitKeepsThePreviousFile) {
  Folder f;
  f.File("0000002a.txmt", "previous bytes");
  const auto key = Key(kTxmt, kGroup, 0x2A);
  const std::string big(20000, 'n');
  for (const rlim_t limit : {rlim_t(0), rlim_t(100), rlim_t(8192), rlim_t(19999)}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit rl{};
      ::getrlimit(RLIMIT_FSIZE, &rl);
      rl.rlim_cur = limit;
      if (::setrlimit(RLIMIT_FSIZE, &rl) != 0 || !f.seg->Open(true, true)) ::_exit(3);
      cJQDBRecord* w = nullptr;
      if (!f.seg->OpenRecord(key, &w, 2)) ::_exit(4);
      auto* ws = static_cast<cJQDBRecordStream*>(w);
      ws->WriteBytes(big.data(), uint32(big.size()));
      const bool closed = w->Close();
      w->Release();
      ::_exit(closed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << limit;
    EXPECT_EQ(WEXITSTATUS(status), 1) << limit;
    EXPECT_EQ(ReadFile(f.dir.File("0000002a.txmt")), Text("previous bytes")) << limit;
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(f.dir.Path())) {
      (void)e;
      ++files;
    }
    EXPECT_EQ(files, 1u) << limit;
  }
}

}  // namespace

namespace {

// A seeded session on a folder segment compared with a map of key to bytes:
// records created, rewritten (committed or aborted) and deleted through the
// segment, record files written and removed behind its back and taken in by
// Refresh, the segment closed and opened again. After every step each key of
// the map reads its bytes, the key lists (whole and by group) name each key
// once, and every other key is absent.
TEST(DirectoryFiles, SessionMatchesAModel) {
  using tModel = std::map<cJQResourceKey, std::string, cJQResourceKeyLess>;
  constexpr uint32 kOtherGroup = 0x7F005678;
  Folder f;
  ASSERT_TRUE(f.seg->Open(true, true));
  tModel model;
  std::mt19937 rng(5);
  auto fileName = [&](const cJQResourceKey& k) {
    char name[40];
    if (k.mnGroup == kGroup) std::snprintf(name, sizeof name, "%08x.txmt", k.mnInstance);
    else std::snprintf(name, sizeof name, "%08x%08x.txmt", k.mnInstance, k.mnGroup);
    return std::string(name);
  };
  auto text = [&] { return "v" + std::to_string(rng() % 1000) + std::string(rng() % 3000, char('a' + rng() % 26)); };
  auto write = [&](cJQDBRecord* r, const std::string& s) {
    return static_cast<cJQDBRecordStream*>(r)->WriteBytes(s.data(), uint32(s.size()));
  };
  for (int step = 0; step < 500; ++step) {
    SCOPED_TRACE(step);
    const uint32 op = rng() % 100;
    const cJQResourceKey key = Key(kTxmt, rng() % 3 ? kGroup : kOtherGroup, rng() % 12);
    const bool present = model.count(key) != 0;
    if (op < 45) {
      // A new record, or a rewrite of one there; one in five is aborted.
      cJQDBRecord* r = nullptr;
      if (op < 25)
        ASSERT_EQ(f.seg->CreateRecord(key, &r), !present);
      else
        ASSERT_EQ(f.seg->OpenRecord(key, &r, 2), present);
      if (r) {
        const std::string s = text();
        ASSERT_TRUE(write(r, s));
        if (rng() % 5 == 0) {
          EXPECT_TRUE(f.seg->AbortRecord(r));
        } else {
          ASSERT_TRUE(r->Close());
          model[key] = s;
        }
        r->Release();
      }
    } else if (op < 58) {
      EXPECT_EQ(f.seg->DeleteRecord(key), present);
      model.erase(key);
    } else if (op < 68) {
      // Behind the segment's back, then a refresh.
      if (rng() % 2) {
        const std::string s = text();
        f.File(fileName(key), s);
        model[key] = s;
      } else if (present) {
        std::filesystem::remove(f.dir.File(fileName(key)));
        model.erase(key);
      }
      f.seg->Refresh();
    } else if (op < 74) {
      ASSERT_TRUE(f.seg->Close());
      f.seg->AddTypeExtension(kTxmt, "txmt");  // pairs added by hand go with the close
      ASSERT_TRUE(f.seg->Open(true, true));
      // Reopening reads the folder as it is.
      for (auto it = model.begin(); it != model.end();)
        it = std::filesystem::exists(f.dir.File(fileName(it->first))) ? std::next(it) : model.erase(it);
      for (const auto& e : std::filesystem::directory_iterator(f.dir.Path())) {
        const std::string name = e.path().filename().string();
        for (uint32 i = 0; i < 12; ++i)
          for (uint32 g : {kGroup, kOtherGroup})
            if (fileName(Key(kTxmt, g, i)) == name) model[Key(kTxmt, g, i)] = f.Read(Key(kTxmt, g, i));
      }
    }
    cJQResourceKeyList keys;
    f.seg->GetKeyList(&keys);
    std::sort(keys.begin(), keys.end(), cJQResourceKeyLess());
    std::vector<cJQResourceKey> want;
    for (const auto& kv : model) want.push_back(kv.first);
    EXPECT_TRUE(keys == want) << keys.size() << " keys, model " << want.size();
    for (const auto& [k, v] : model) EXPECT_EQ(f.Read(k), v) << fileName(k);
    for (uint32 i = 0; i < 12; ++i) {
      const cJQResourceKey k = Key(kTxmt, kOtherGroup, i);
      EXPECT_EQ(f.seg->HasRecord(k), model.count(k) == 1);
    }
    cJQRefPtr<cIJQKeyFilter> other(new cKVGroupKeyFilter(kOtherGroup));
    uint32 inOther = 0;
    for (const auto& kv : model) inOther += kv.first.mnGroup == kOtherGroup;
    EXPECT_EQ(f.seg->GetRecordCount(other.get()), inOther);
    if (HasFailure()) break;
  }
}

}  // namespace
