#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/util/JQHash.h"
#include "persist/JQDBMultiPackage.h"
#include "persist/KVKeyFilters.h"
#include "test_util.h"

using namespace jqdbtest;

namespace {

std::vector<uint8> Compressible(uint32 n) {
  std::vector<uint8> v(n);
  for (uint32 i = 0; i < n; ++i) v[i] = uint8("package"[i % 7]);
  return v;
}

TEST(PackageCopy, CompressedRecordsStayCompressedBetweenPackages) {
  TempDir dir;
  Package a(dir.File("a.package")), b(dir.File("b.package"));
  ASSERT_TRUE(a->Open(true, true));
  ASSERT_TRUE(b->Open(true, true));
  b->SetCompressAll(false);  // the target would not compress on its own
  const auto big = Compressible(5000);
  ASSERT_TRUE(a->WriteRecord(Key(1, 1, 1), big.data(), 5000));
  ASSERT_TRUE(a->WriteRecord(Key(1, 1, 2), Text("tiny").data(), 4));
  ASSERT_TRUE(a->IsRecordCompressed(Key(1, 1, 1)));
  EXPECT_EQ(a->CopyRecords(b.p, nullptr, false, true), 2u);
  EXPECT_TRUE(b->IsRecordCompressed(Key(1, 1, 1)));
  EXPECT_EQ(b->GetStoredSize(Key(1, 1, 1)), a->GetStoredSize(Key(1, 1, 1)));
  EXPECT_EQ(b.Read(Key(1, 1, 1)), big);
  ASSERT_TRUE(b->Close());
  ASSERT_TRUE(b->Open(true, false));
  EXPECT_EQ(b.Read(Key(1, 1, 1)), big) << "the target wrote its own directory";

  // A move deletes from the source; copying from the other side works too.
  Package c(dir.File("c.package"));
  ASSERT_TRUE(c->Open(true, true));
  EXPECT_EQ(c->CopyRecords(a.p, nullptr, true, false), 2u);
  EXPECT_EQ(a->GetKeyList(nullptr), 0u);
  EXPECT_EQ(c.Read(Key(1, 1, 2)), Text("tiny"));
}

struct TypeFilter final : cIJQKeyFilter {
  uint32 type;
  explicit TypeFilter(uint32 t) : type(t) {}
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool Match(const cJQResourceKey& k) override { return k.mnType == type; }
};

TEST(PackageCopy, CopyWithFileCreatesTheOtherPackage) {
  TempDir dir;
  Package a(dir.File("a.package"));
  ASSERT_TRUE(a->Open(true, true));
  ASSERT_TRUE(a->WriteRecord(Key(1, 1, 1), Text("one").data(), 3));
  ASSERT_TRUE(a->WriteRecord(Key(2, 1, 1), Text("two").data(), 3));
  TypeFilter onlyTwo(2);
  EXPECT_EQ(a->CopyRecordsWithFile(dir.File("sub.package"), &onlyTwo, false, true), 1);
  Package sub(dir.File("sub.package"));
  ASSERT_TRUE(sub->Open(true, false));
  EXPECT_EQ(sub.Read(Key(2, 1, 1)), Text("two"));
  EXPECT_FALSE(sub->HasRecord(Key(1, 1, 1)));
  EXPECT_EQ(a->CopyRecordsWithFile(dir.File("missing/none.package"), nullptr, true, true), -1);
}

TEST(PackageCopy, ExportAndImportFiles) {
  TempDir dir;
  Package a(dir.File("a.package"));
  ASSERT_TRUE(a->Open(true, true));
  const auto big = Compressible(3000);
  ASSERT_TRUE(a->WriteRecord(Key(1, 1, 1), big.data(), 3000));
  ASSERT_TRUE(a->WriteRecord(Key(1, 1, 2), nullptr, 0));
  ASSERT_TRUE(a->ExportRecordToFile(Key(1, 1, 1), dir.File("out/deep/rec.bin")));
  EXPECT_EQ(ReadFile(dir.File("out/deep/rec.bin")), big);
  ASSERT_TRUE(a->ExportRecordToFile(Key(1, 1, 2), dir.File("empty.bin")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("empty.bin")));
  EXPECT_EQ(ReadFile(dir.File("empty.bin")).size(), 0u);
  EXPECT_FALSE(a->ExportRecordToFile(Key(9, 9, 9), dir.File("none.bin")));

  WriteFile(dir.File("in.bin"), Text("imported bytes"));
  ASSERT_TRUE(a->ImportRecordFromFile(Key(3, 3, 3), dir.File("in.bin")));
  EXPECT_EQ(a.Read(Key(3, 3, 3)), Text("imported bytes"));
  ASSERT_TRUE(a->ImportRecordFromFile(Key(1, 1, 1), dir.File("in.bin")));
  EXPECT_EQ(a.Read(Key(1, 1, 1)), Text("imported bytes"));
  WriteFile(dir.File("zero.bin"), {});
  EXPECT_FALSE(a->ImportRecordFromFile(Key(4, 4, 4), dir.File("zero.bin")));
}

TEST(PackageCopy, CountsAndStatistics) {
  TempDir dir;
  Package a(dir.File("a.package"));
  ASSERT_TRUE(a->Open(true, true));
  ASSERT_TRUE(a->WriteRecord(Key(1, 10, 1), Text("a").data(), 1));
  ASSERT_TRUE(a->WriteRecord(Key(1, 11, 2), Text("b").data(), 1));
  ASSERT_TRUE(a->WriteRecord(Key(2, 10, 3), Compressible(600).data(), 600));
  EXPECT_EQ(a->CountTypes(), 2u);
  EXPECT_EQ(a->CountGroups(), 2u);
  a->SetTrackTypesAndGroups(true);
  EXPECT_EQ(a->CountTypes(), 2u);
  ASSERT_TRUE(a->DeleteRecord(Key(2, 10, 3)));
  EXPECT_EQ(a->CountTypes(), 1u);
  EXPECT_EQ(a->CountGroups(), 2u);
  ASSERT_TRUE(a->WriteRecord(Key(2, 10, 3), Compressible(600).data(), 600));
  ASSERT_TRUE(a->Flush());
  sJQDBPackageStatistics s;
  ASSERT_TRUE(a->GetStatistics(s));
  EXPECT_EQ(s.mnUncompressedBytes, 602u);
  EXPECT_LT(s.mnStoredBytes, 602u);
  EXPECT_NE(s.mnDirectoryOffset, 0u);
  EXPECT_EQ(s.mnDirectorySize, 16u);
  EXPECT_EQ(s.mnIndexSize, 4u * 20);
  EXPECT_EQ(s.mnFileSize, ReadFile(dir.File("a.package")).size());
  EXPECT_TRUE(a->VerifyCompressedRecords());
}

TEST(PackageCopy, CompressionPolicy) {
  TempDir dir;
  Package a(dir.File("a.package"));
  ASSERT_TRUE(a->Open(true, true));
  struct Case {
    uint32 size;
    bool compressible;
    bool compressed;
  } cases[] = {{49, true, false}, {50, true, true}, {5000, false, false}};
  uint32 i = 0;
  for (const auto& c : cases) {
    std::vector<uint8> v = Compressible(c.size);
    if (!c.compressible)
      for (auto& b : v) b = uint8((i = i * 1103515245u + 12345u) >> 24);
    const auto k = Key(7, 7, c.size);
    ASSERT_TRUE(a->WriteRecord(k, v.data(), uint32(v.size())));
    EXPECT_EQ(a->IsRecordCompressed(k), c.compressed) << c.size;
    EXPECT_EQ(a.Read(k), v);
  }
  a->SetCompressAll(false);
  a->SetCompressedType(8, true);
  ASSERT_TRUE(a->WriteRecord(Key(8, 1, 1), Compressible(100).data(), 100));
  ASSERT_TRUE(a->WriteRecord(Key(9, 1, 1), Compressible(100).data(), 100));
  EXPECT_TRUE(a->IsRecordCompressed(Key(8, 1, 1)));
  EXPECT_FALSE(a->IsRecordCompressed(Key(9, 1, 1)));
}

// Three ".dat" files in a folder tree share one key; the last listed serves it.
TEST(MultiPackage, FolderOfDatFiles) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("sub"));
  const char* files[] = {"a.dat", "b.DAT", "sub/c.dat"};
  uint32 n = 0;
  for (const char* f : files) {
    Package p(dir.File(f));
    ASSERT_TRUE(p->Open(true, true));
    const std::string who = f;
    ASSERT_TRUE(p->WriteRecord(Key(1, 1, 1), who.data(), uint32(who.size())));
    ASSERT_TRUE(p->WriteRecord(Key(2, 2, n), who.data(), uint32(who.size())));
    ++n;
    ASSERT_TRUE(p->Close());
  }
  WriteFile(dir.File("ignored.package"), Text("not a dat"));
  auto* multi = new cJQDBSegmentMultiPackage;
  multi->AddRef();
  multi->Init();
  multi->SetPath(cJQString(dir.Path().c_str()));
  EXPECT_FALSE(multi->Open(true, true));
  ASSERT_TRUE(multi->Open(true, false));
  EXPECT_EQ(multi->GetPackageCount(), 3u);
  EXPECT_EQ(multi->GetKeyList(nullptr), 6u) << "a shared key is listed once per package";
  EXPECT_EQ(multi->GetRecordCount(), 4u);
  std::vector<uint8> buf(64);
  uint32 size = 64;
  multi->ReadRecord(Key(1, 1, 1), buf.data(), size);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), size), "sub/c.dat");
  EXPECT_FALSE(multi->WriteRecord(Key(5, 5, 5), "x", 1));
  EXPECT_FALSE(multi->DeleteRecord(Key(1, 1, 1)));
  cJQDBRecord* r = nullptr;
  ASSERT_TRUE(multi->OpenRecord(Key(2, 2, 0), &r, 1));
  EXPECT_TRUE(r->Close());
  r->Release();
  EXPECT_EQ(multi->MergeInto(cJQString(dir.File("merged.package").c_str()), nullptr), 6u);
  EXPECT_EQ(multi->MergeInto(cJQString(dir.File("no/such/dir.package").c_str()), nullptr), 0xFFFFFFFFu);
  multi->Close();
  multi->Release();

  TempDir empty;
  auto* none = new cJQDBSegmentMultiPackage;
  none->AddRef();
  none->Init();
  none->SetPath(cJQString(empty.Path().c_str()));
  EXPECT_FALSE(none->Open(true, false));
  EXPECT_FALSE(none->IsOpen());
  none->Release();
}

// Links inside the folder tree: a folder reached again through a link (back
// up the tree, to itself, or to a folder walked already) gives its packages
// once; a dangling link is passed over; a link to a folder outside the tree
// is walked.
TEST(MultiPackage, LinkedFoldersAreWalkedOnce) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> links;  // link -> target, inside the set
    uint32 packages;
  } cases[] = {
      {"back up", {{"sub/up", ".."}}, 2},
      {"back up and to itself", {{"sub/up", ".."}, {"sub/here", "."}}, 2},
      {"to a folder walked already, and dangling", {{"again", "sub"}, {"gone", "nothing"}}, 2},
      {"outside the tree", {{"sub/out", "../../outside"}}, 3},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::create_directories(dir.File("set/sub"));
    fs::create_directories(dir.File("outside"));
    uint32 n = 0;
    for (const char* f : {"set/a.dat", "set/sub/b.dat", "outside/c.dat"}) {
      Package p(dir.File(f));
      ASSERT_TRUE(p->Open(true, true));
      ASSERT_TRUE(p->WriteRecord(Key(1, 1, n++), f, uint32(std::strlen(f))));
      ASSERT_TRUE(p->Close());
    }
    for (const auto& [link, target] : c.links) fs::create_directory_symlink(target, dir.File("set/") + link);
    cJQRefPtr<cJQDBSegmentMultiPackage> multi(new cJQDBSegmentMultiPackage);
    multi->Init();
    multi->SetPath(cJQString(dir.File("set").c_str()));
    ASSERT_TRUE(multi->Open(true, false)) << c.name;
    EXPECT_EQ(multi->GetPackageCount(), c.packages) << c.name;
    EXPECT_EQ(multi->GetKeyList(nullptr), c.packages) << c.name;
  }
}

// A packed-file class of the test's own, registered with the COM object under
// the packed-file class id in place of the library's.
class cCountedPackage final : public cJQDBSegmentPackedFile {
 public:
  cCountedPackage() { ++sMade; }
  static inline int sMade = 0;
};

class cPackageClassDirector final : public cJQCOMDirector {
 public:
  explicit cPackageClassDirector(bool makes) {
    if (makes) RegisterClass(kClsidJQDBSegmentPackedFile, [] { return static_cast<cIJQUnknown*>(new cCountedPackage()); });
    else RegisterClass(kClsidJQDBSegmentPackedFile, [] { return static_cast<cIJQUnknown*>(nullptr); });
  }
  uint32 GetDirectorId() override { return 0x7E570001; }
};

// The multi-package segment makes its packages through the COM object when
// there is one, so that the class registered under the packed-file id serves;
// a COM object that cannot make one fails the open and leaves it closed.
TEST(MultiPackage, PackagesAreMadeThroughTheCOMObject) {
  TempDir dir;
  for (const char* f : {"a.dat", "b.dat"}) {
    Package p(dir.File(f));
    ASSERT_TRUE(p->Open(true, true));
    ASSERT_TRUE(p->WriteRecord(Key(1, 1, f[0]), f, 5));
    ASSERT_TRUE(p->Close());
  }
  enum class Com { kNone, kRegistered, kCannotMake };
  struct Case {
    const char* label;
    Com com;
    bool opens;
    int made;
  };
  const Case cases[] = {
      {"no COM object: the library's class directly", Com::kNone, true, 0},
      {"a class registered under the packed-file id", Com::kRegistered, true, 2},
      {"the COM object cannot make a package", Com::kCannotMake, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    cCountedPackage::sMade = 0;
    cJQCOM com;
    cPackageClassDirector director(c.com == Com::kRegistered);
    if (c.com != Com::kNone) {
      ASSERT_TRUE(com.Start());
      JQGetModuleCOMDirector()->AddSubDirector(&director);
    }
    auto* multi = new cJQDBSegmentMultiPackage;
    multi->AddRef();
    multi->Init();
    multi->SetPath(cJQString(dir.Path().c_str()));
    EXPECT_EQ(multi->Open(true, false), c.opens);
    EXPECT_EQ(multi->IsOpen(), c.opens);
    EXPECT_EQ(multi->GetPackageCount(), c.opens ? 2u : 0u);
    EXPECT_EQ(multi->GetRecordCount(), c.opens ? 2u : 0u);
    EXPECT_EQ(cCountedPackage::sMade, c.made);
    multi->Close();
    multi->Release();
    if (c.com != Com::kNone) {
      JQResetModuleCOMDirector();
      com.Stop();
    }
  }
}

}  // namespace

namespace {

// The index cache record lets a package open without reading its index; it is
// used only while its stamp matches the file.
TEST(PackageIndexCache, UsedOnlyWhileCurrent) {
  TempDir dir;
  const std::string path = dir.File("big.package");
  Package cache(dir.File("cache.package"));
  ASSERT_TRUE(cache->Open(true, true));
  {
    Package pkg(path);
    pkg->SetCacheSegment(cache.p);
    ASSERT_TRUE(pkg->Open(true, true));
    for (uint32 i = 0; i < 70; ++i) ASSERT_TRUE(pkg->WriteRecord(Key(1, 2, i, i % 3), "record", 6));
    ASSERT_TRUE(pkg->Close());
  }
  const cJQResourceKey cacheKey{kTypeIndexCache, 0, HashStringCRC32(path.c_str(), true), 0};
  ASSERT_TRUE(cache->HasRecord(cacheKey));
  // Spoil the index on disk, keeping size and time: only the cache can serve.
  auto bytes = ReadFile(path);
  const auto when = std::filesystem::last_write_time(path);
  const uint32 ioff = JQDBGetLE32(&bytes[kHdrIndexOffset]);
  const uint32 isize = JQDBGetLE32(&bytes[kHdrIndexSize]);
  for (uint32 i = 0; i < isize; i += 4) bytes[ioff + i] ^= 0x5A;  // every key's type
  WriteFile(path, bytes);
  std::filesystem::last_write_time(path, when);
  {
    Package pkg(path);
    pkg->SetCacheSegment(cache.p);
    ASSERT_TRUE(pkg->Open(true, false));
    for (uint32 i = 0; i < 70; ++i) EXPECT_EQ(pkg.Read(Key(1, 2, i, i % 3)), Text("record")) << i;
  }
  // A different time makes the cache stale: the spoiled index is read.
  std::filesystem::last_write_time(path, when + std::chrono::seconds(5));
  {
    Package pkg(path);
    pkg->SetCacheSegment(cache.p);
    if (pkg->Open(true, false)) {
      EXPECT_FALSE(pkg->HasRecord(Key(1, 2, 0, 0)));
    }
  }
  // A cache record of another version is not used either.
  std::filesystem::last_write_time(path, when);
  uint32 size = cache->GetRecordSize(cacheKey);
  std::vector<uint8> rec(size);
  ASSERT_EQ(cache->ReadRecord(cacheKey, rec.data(), size), size);
  Put(rec, 0, 2);
  ASSERT_TRUE(cache->WriteRecord(cacheKey, rec.data(), size));
  Package pkg(path);
  pkg->SetCacheSegment(cache.p);
  if (pkg->Open(true, false)) {
    EXPECT_FALSE(pkg->HasRecord(Key(1, 2, 0, 0)));
  }
}

// A closed package answers HasRecord, counts and key lists from a current
// index cache record without opening; a stale record makes it open on demand.
TEST(PackageIndexCache, ClosedPackageAnswersFromCache) {
  TempDir dir;
  const std::string path = dir.File("closed.package");
  Package cache(dir.File("cache.package"));
  ASSERT_TRUE(cache->Open(true, true));
  {
    Package pkg(path);
    pkg->SetCacheSegment(cache.p);
    ASSERT_TRUE(pkg->Open(true, true));
    for (uint32 i = 0; i < 5; ++i) ASSERT_TRUE(pkg->WriteRecord(Key(1, 2, i, 0), "rec", 3));
    ASSERT_TRUE(pkg->Close());
  }
  // Spoil the index on disk, keeping size and time: only the cache knows the keys.
  auto bytes = ReadFile(path);
  const auto when = std::filesystem::last_write_time(path);
  const uint32 ioff = JQDBGetLE32(&bytes[kHdrIndexOffset]);
  const uint32 isize = JQDBGetLE32(&bytes[kHdrIndexSize]);
  for (uint32 i = 0; i < isize; i += 4) bytes[ioff + i] ^= 0x5A;  // every key's type
  WriteFile(path, bytes);
  std::filesystem::last_write_time(path, when);
  {
    Package pkg(path);
    pkg->SetCacheSegment(cache.p);
    pkg->SetOpenMode(true, false);
    EXPECT_TRUE(pkg->HasRecord(Key(1, 2, 0, 0)));
    EXPECT_FALSE(pkg->HasRecord(Key(1, 2, 9, 0)));
    EXPECT_EQ(pkg->GetRecordCount(nullptr), 5u);
    cJQResourceKeyList keys;
    EXPECT_EQ(pkg->GetKeyList(&keys, nullptr), 5u);
    EXPECT_FALSE(pkg->IsOpen());
  }
  // Stale cache: the package is opened and its own (spoiled) index answers.
  std::filesystem::last_write_time(path, when + std::chrono::seconds(5));
  Package pkg(path);
  pkg->SetCacheSegment(cache.p);
  pkg->SetOpenMode(true, false);
  EXPECT_FALSE(pkg->HasRecord(Key(1, 2, 0, 0)));
  EXPECT_TRUE(pkg->IsOpen());
}

}  // namespace

namespace {

// A flush changes the file the index cache record describes. A package
// flushed, then closed with nothing more to save, must not open later from
// the record made before that flush: here the flush leaves the file's size
// as it was (the new record takes the deleted one's place) within the same
// second, so only the record's contents can tell.
TEST(PackageIndexCache, NotUsedAfterAFlushThatChangedTheFile) {
  std::vector<uint8> a(1000), b(1000), c(1000);
  uint32 x = 99;
  for (auto* v : {&a, &b, &c})
    for (auto& byte : *v) byte = uint8((x = x * 1103515245u + 12345u) >> 24);
  TempDir dir;
  const std::string path = dir.File("p.package");
  Package cache(dir.File("cache.package"));
  ASSERT_TRUE(cache->Open(true, true));
  {
    Package pkg(path);
    pkg->SetCacheSegment(cache.p);
    ASSERT_TRUE(pkg->Open(true, true));
    ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 1), a.data(), 1000));
    ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 2), b.data(), 1000));
    ASSERT_TRUE(pkg->Close());
  }
  {
    Package pkg(path);
    pkg->SetCacheSegment(cache.p);
    ASSERT_TRUE(pkg->Open(true, true));
    pkg->SetOptions(kJQDBOptReuseFreeSpace);
    const uint64 size = ReadFile(path).size();
    ASSERT_TRUE(pkg->DeleteRecord(Key(1, 1, 1)));
    ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 3), c.data(), 1000));
    ASSERT_TRUE(pkg->Flush());
    EXPECT_EQ(ReadFile(path).size(), size) << "the new record is where the deleted one was";
    ASSERT_TRUE(pkg->Close());
  }
  Package pkg(path);
  pkg->SetCacheSegment(cache.p);
  ASSERT_TRUE(pkg->Open(true, false));
  EXPECT_FALSE(pkg->HasRecord(Key(1, 1, 1)));
  EXPECT_EQ(pkg.Read(Key(1, 1, 2)), b);
  EXPECT_EQ(pkg.Read(Key(1, 1, 3)), c);
}

}  // namespace

namespace {

// Seeded sessions on a folder of packages, each file's records kept in a
// model map: files are written, changed (records added, replaced, deleted),
// removed and added between opens of a multi-package segment over the
// folder. Each open serves every key from the file listed last that holds it
// (a folder's own files in name order, then its subfolders), lists each
// file's keys once per file, counts served keys (through a filter, only those
// it accepts), and merges into one package holding exactly the served bytes;
// a key whose serving file went away is served by the one before it.
TEST(MultiPackage, SessionsMatchTheListingOrderModel) {
  using tContents = std::map<cJQResourceKey, std::vector<uint8>, cJQResourceKeyLess>;
  const std::vector<std::string> names = {"p0.dat", "p1.dat", "p2.DAT", "sub/a.dat", "sub/b.dat", "sub/deep/c.dat"};
  std::mt19937 rng(77);
  TempDir dir;
  std::filesystem::create_directories(dir.File("sub/deep"));
  std::vector<std::optional<tContents>> files(names.size());
  auto writeFile = [&](size_t i) {
    std::filesystem::remove(dir.File(names[i]));
    Package p(dir.File(names[i]));
    ASSERT_TRUE(p->Open(true, true));
    for (const auto& [k, v] : *files[i]) ASSERT_TRUE(p->WriteRecord(k, v.data(), uint32(v.size())));
    ASSERT_TRUE(p->Close());
  };
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    // Change some files.
    for (int c = 0; c < 3; ++c) {
      const size_t i = rng() % names.size();
      const uint32 what = rng() % 5;
      if (what == 0 && files[i]) {
        files[i].reset();
        std::filesystem::remove(dir.File(names[i]));
        continue;
      }
      if (!files[i]) files[i].emplace();
      for (int n = rng() % 6; n > 0; --n) {
        const cJQResourceKey k = Key(1 + rng() % 2, rng() % 2, rng() % 8);
        if (rng() % 4 == 0) {
          files[i]->erase(k);
        } else {
          std::vector<uint8> v(rng() % 2 ? rng() % 40 : 600 + rng() % 900);
          const uint8 seed = uint8(rng());
          for (size_t j = 0; j < v.size(); ++j) v[j] = uint8(seed + (rng() % 3 ? 0 : j));
          (*files[i])[k] = std::move(v);
        }
      }
      writeFile(i);
    }
    tContents served;
    std::map<cJQResourceKey, size_t, cJQResourceKeyLess> server;
    size_t listed = 0, packages = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      if (!files[i]) continue;
      ++packages;
      for (const auto& [k, v] : *files[i]) {
        served[k] = v;
        server[k] = i;
        ++listed;
      }
    }
    cJQRefPtr<cJQDBSegmentMultiPackage> multi(new cJQDBSegmentMultiPackage);
    multi->Init();
    multi->SetPath(cJQString(dir.Path().c_str()));
    const bool opened = multi->Open(true, false);
    ASSERT_EQ(opened, packages > 0);
    if (!opened) continue;
    EXPECT_EQ(multi->GetPackageCount(), packages);
    EXPECT_EQ(multi->GetKeyList(nullptr), listed);
    EXPECT_EQ(multi->GetRecordCount(), served.size());
    for (uint32 t = 1; t <= 2; ++t) {
      cJQRefPtr<cIJQKeyFilter> filter(new cJQTypeKeyFilter(t));
      uint32 want = 0;
      for (const auto& kv : served) want += kv.first.mnType == t;
      EXPECT_EQ(multi->GetRecordCount(filter.get()), want) << "type " << t;
    }
    for (const auto& [k, v] : served) {
      EXPECT_EQ(multi->GetRecordSize(k), v.size());
      std::vector<uint8> got(v.size() + 1);
      uint32 size = uint32(got.size());
      multi->ReadRecord(k, got.data(), size);
      got.resize(size);
      EXPECT_TRUE(got == v) << "key " << k.mnType << "/" << k.mnGroup << "/" << k.mnInstance;
      cJQDBSegment* s = nullptr;
      ASSERT_TRUE(multi->FindSegmentForKey(k, &s));
      cJQString path;
      s->GetPath(path);
      s->Release();
      EXPECT_EQ(std::filesystem::path(path.ToChar()), std::filesystem::path(dir.File(names[server[k]])));
    }
    for (uint32 i = 0; i < 8; ++i) {
      const cJQResourceKey k = Key(1, 0, i);
      EXPECT_EQ(multi->HasRecord(k), served.count(k) == 1);
    }
    const std::string merged = dir.File("merged.package");
    std::filesystem::remove(merged);
    EXPECT_EQ(multi->MergeInto(cJQString(merged.c_str()), nullptr), listed);
    multi->Close();
    Package out(merged);
    ASSERT_TRUE(out->Open(true, false));
    cJQResourceKeyList keys;
    EXPECT_EQ(out->GetKeyList(&keys), served.size());
    for (const auto& [k, v] : served) EXPECT_TRUE(out.Read(k) == v);
    if (HasFailure()) break;
  }
}

}  // namespace
