// The persistence system's group filing: the stored form of "Groups.cache"
// (read back byte by byte), cache entries of other versions and unstamped
// entries, the choice of the segment that receives or serves a key, and the
// cache each resource type lands in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "framework/util/JQHash.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQPersistResource.h"
#include "persist/KVPersistSystem.h"
#include "persist/tests/support/ResourceTestSupport.h"

namespace {

using namespace jqrestest;

constexpr uint32 kTypeBlob = 0x0B10B000;
constexpr uint32 kTypeTextList = 0x53545223;  // 'STR#'

class GroupFilingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFolders.Setup();
    JQSetDataFolders(&mFolders);
    mTree.MakeDir("User");
    mSystem = NewSystem();
  }
  void TearDown() override {
    StopSystem();
    JQSetDataFolders(nullptr);
  }
  static cKVPersistSystem* NewSystem() { return StartPersistSystem(); }
  void StopSystem() { StopPersistSystem(mSystem); }
  // The bytes of the 'KVPS' record of User/Groups.cache.
  std::vector<uint8> CacheRecord() { return ReadGroupCacheRecord(mTree.Path("User/Groups.cache")); }
  void WriteCacheRecord(const std::vector<uint8>& bytes) {
    ASSERT_TRUE(WriteGroupCacheRecord(mTree.Path("User/Groups.cache"), bytes));
  }

  cJQDBSegment* SegmentOf(const std::string& relative) {
    cJQString wanted(mTree.Path(relative).c_str());
    for (uint32 i = 0; i < mSystem->GetSegmentCount(); ++i) {
      cJQDBSegment* s = mSystem->GetSegmentAt(i);
      cJQString path;
      s->GetPath(path);
      if (path.EqualsCString(wanted.ToChar(), false)) return s;
    }
    return nullptr;
  }
  std::string BestFor(const cJQResourceKey& key, bool inBucket) {
    cJQDBSegment* s = nullptr;
    const bool found = inBucket ? mSystem->FindBestSegmentForKey(key, kIIDJQDBSegment, reinterpret_cast<void**>(&s))
                                : mSystem->FindBestSegment(key, kIIDJQDBSegment, reinterpret_cast<void**>(&s));
    if (!found || !s) return "<none>";
    cJQString path;
    s->GetPath(path);
    s->Release();
    return std::filesystem::path(path.ToChar()).filename().string();
  }

  TempTree mTree;
  TestDataFolders mFolders{mTree};
  cKVPersistSystem* mSystem = nullptr;
};

void Put32(std::vector<uint8>& out, uint32 v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8(v >> (8 * i)));
}
void PutText(std::vector<uint8>& out, const std::string& s) {
  Put32(out, uint32(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}
uint32 Get32(const std::vector<uint8>& b, size_t& at) {
  uint32 v = 0;
  if (at + 4 <= b.size())
    for (int i = 0; i < 4; ++i) v |= uint32(b[at + i]) << (8 * i);
  at += 4;
  return v;
}

TEST_F(GroupFilingTest, GroupCacheRecordHasItsStoredLayout) {
  const uint32 group = 0x7F0000AA;
  const std::string path = mTree.Path("Game/Res/Objects/Chairs.package");
  WritePackage(path, {{{kTypeBlob, group, 1, 0}, "a"}, {{0x0C0C0C0C, kDefaultResourceGroup, 2, 0}, "b"}});
  ASSERT_TRUE(mSystem->OpenResources(0xF));

  const std::vector<uint8> b = CacheRecord();
  size_t at = 0;
  ASSERT_EQ(Get32(b, at), 4u) << "version";
  ASSERT_EQ(Get32(b, at), 1u) << "one entry";
  const uint32 length = Get32(b, at);
  ASSERT_LE(at + length, b.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + at), length),
            "%GameDataDir%/res/objects/chairs.package");
  at += length;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(Get32(b, at), uint32(st.st_mtime)) << "stamp: the file's modification time";
  const uint32 own = Get32(b, at);
  EXPECT_EQ(own, HashStringCRC24("chairs", true) | 0x7F000000) << "own group: the file name before its first '.'";
  std::vector<uint32> expected = {group, kDefaultResourceGroup, 0x0C0C0C0C, own};
  std::sort(expected.begin(), expected.end());
  const uint32 n = Get32(b, at);
  ASSERT_EQ(n, expected.size());
  std::vector<uint32> groups;
  for (uint32 i = 0; i < n; ++i) groups.push_back(Get32(b, at));
  EXPECT_EQ(groups, expected) << "ascending, without repeats, with the default group's types and the own group";
  EXPECT_EQ(at, b.size()) << "nothing follows the entries";
}

TEST_F(GroupFilingTest, CacheEntriesOfOtherVersionsAreIgnoredAndUnstampedOnesTakenOnce) {
  const std::string path = mTree.Path("Game/Res/Objects/a.package");
  WritePackage(path, {{{kTypeBlob, 0x7F000010, 1, 0}, "x"}});
  const uint32 own = HashStringCRC24("a", true) | 0x7F000000;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Entries that claim the group 0x7F000099 instead of the real 0x7F000010.
  auto record = [&](uint32 version, uint32 stamp) {
    std::vector<uint8> b;
    Put32(b, version);
    Put32(b, 1);
    PutText(b, "%GameDataDir%/res/objects/a.package");
    Put32(b, stamp);
    Put32(b, own);
    Put32(b, 2);
    Put32(b, std::min(own, 0x7F000099u));
    Put32(b, std::max(own, 0x7F000099u));
    return b;
  };
  struct Case {
    const char* what;
    uint32 version, stamp;
    bool trusted;
  } cases[] = {
      {"version 4, current stamp", 4, uint32(st.st_mtime), true},
      {"version 4, unstamped", 4, 0, true},
      {"version 4, stale stamp", 4, uint32(st.st_mtime) - 100, false},
      {"version 3", 3, uint32(st.st_mtime), false},
      {"version 5", 5, uint32(st.st_mtime), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StopSystem();
    WriteCacheRecord(record(c.version, c.stamp));
    mSystem = NewSystem();
    ASSERT_TRUE(mSystem->OpenResources(0xF));
    cJQDBSegment* s = SegmentOf("Game/Res/Objects/a.package");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(mSystem->SegmentHasGroup(s, 0x7F000099), c.trusted);
    EXPECT_EQ(mSystem->SegmentHasGroup(s, 0x7F000010), !c.trusted);
    if (c.stamp == 0) {
      // The entry is stamped now and written back with the file's time.
      const std::vector<uint8> b = CacheRecord();
      size_t at = 8;
      at += Get32(b, at);
      EXPECT_EQ(Get32(b, at), uint32(st.st_mtime));
    }
  }
}

// Two starts over one unchanged installation write "Groups.cache" as the same
// bytes: the entries in a stable order, and a package reached both through a
// path with a doubled separator and through its plain path filed once.
TEST_F(GroupFilingTest, TwoStartsWriteTheSameGroupCache) {
  // The game's folder as the install path once made it: a "Path" value ending
  // in '/' with "/KVData/" appended.
  mFolders.DefineFolder(kDataFolderAppRoot, 0, (mTree.Path("Game") + "//").c_str(), false);
  std::vector<std::string> packages;
  for (const char* folder : {"Game/Res/Objects/", "Game/Res/Catalog/", "User/Downloads/"})
    for (int i = 0; i < 12; ++i) packages.push_back(folder + std::string("p") + std::to_string(i) + ".package");
  uint32 instance = 1;
  for (const std::string& p : packages) WritePackage(mTree.Path(p), {{{kTypeBlob, 0x7F000010, instance++, 0}, "x"}});
  auto cacheFile = [&] {
    std::ifstream f(mTree.Path("User/Groups.cache"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };

  ASSERT_TRUE(mSystem->OpenResources(0xF0F));
  ASSERT_TRUE(mSystem->OpenPackageFile(cJQString(mTree.Path("Game/Res/Catalog/p0.package").c_str())));
  ASSERT_TRUE(mSystem->OpenResources(0xF0F));
  const std::string first = cacheFile();
  const std::vector<uint8> record = CacheRecord();
  size_t at = 4;
  ASSERT_EQ(Get32(record, at), packages.size()) << "one entry per package";
  for (size_t i = 0; i < packages.size(); ++i) {
    const uint32 length = Get32(record, at);
    ASSERT_LE(at + length, record.size());
    const std::string path(reinterpret_cast<const char*>(record.data() + at), length);
    EXPECT_EQ(path.find("//"), std::string::npos) << path;
    at += length + 8;
    at += 4 * Get32(record, at);
  }

  for (int start = 2; start <= 3; ++start) {
    SCOPED_TRACE(start);
    StopSystem();
    mSystem = NewSystem();
    ASSERT_TRUE(mSystem->OpenResources(0xF0F));
    EXPECT_TRUE(cacheFile() == first) << "Groups.cache changed on an unchanged installation";
  }
}

TEST_F(GroupFilingTest, BestSegmentFollowsTypeModesAndHeldRecords) {
  // Two packages of the group "texts": a string package and an ordinary one,
  // both holding records of the group H as well.
  const uint32 h = 0x7F0000BB;
  const std::string strings = mTree.Path("Data/texts.string.package");
  const std::string plain = mTree.Path("Data/texts.package");
  WritePackage(strings, {{{kTypeTextList, h, 1, 0}, "s"}});
  WritePackage(plain, {{{kTypeBlob, h, 5, 0}, "p"}, {{kTypeTextList, h, 301, 0}, "held"}});
  ASSERT_TRUE(mSystem->OpenPackageFile(cJQString(strings.c_str())));
  ASSERT_TRUE(mSystem->OpenPackageFile(cJQString(plain.c_str())));

  struct Case {
    cJQResourceKey key;
    const char* best;
  } cases[] = {
      {{kTypeTextList, h, 147, 0}, "texts.string.package"},  // 3 beats 1
      {{kTypeTextList, h, 302, 0}, "texts.string.package"},
      {{kTypeTextList, h, 301, 0}, "texts.package"},         // the holder: 4 beats 3
      {{kTypeTextList, h, 148, 0}, "texts.package"},         // 0 never wins
      {{0x43545353, h, 9, 0}, "texts.string.package"},       // 'CTSS': mode 3
      {{kTypeBlob, h, 6, 0}, "texts.package"},               // the string package's default mode 0
      {{kTypeBlob, 0x7F0000CC, 1, 0}, "<none>"},             // a group no package has
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.key.mnType << " " << std::dec << c.key.mnInstance);
    EXPECT_EQ(BestFor(c.key, true), c.best);
    EXPECT_EQ(BestFor(c.key, false), c.best);
  }

  // A segment taken in again is removed completely first and comes back with
  // a new number.
  cJQDBSegment* s = SegmentOf("Data/texts.package");
  ASSERT_NE(s, nullptr);
  const uint32 before = s->GetGroupId();
  EXPECT_GE(before, 5000u);
  const uint32 count = mSystem->GetRegisteredCount();
  ASSERT_TRUE(mSystem->AddSegmentFirst(s));
  EXPECT_GT(s->GetGroupId(), before);
  EXPECT_EQ(mSystem->GetRegisteredCount(), count);
  EXPECT_EQ(BestFor({kTypeTextList, h, 301, 0}, true), "texts.package");
}

// A record written into a registered package in a group the package did not
// have, and noted as the system notes what it saves: the key is found
// through the group's bucket, also when that bucket was built before the
// write and the package's file time moved on in between (its group list is
// then rebuilt from its key list rather than filed).
TEST_F(GroupFilingTest, ARecordInAGroupNewToItsPackageIsFoundAfterTheWrite) {
  struct Case {
    const char* why;
    bool timeMovesOn;
  } cases[] = {{"written within the same second", false}, {"the file's time moved on", true}};
  uint32 n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = mTree.Path("Data/w" + std::to_string(n) + ".package");
    const uint32 a = 0x7F000A00 + n, b = 0x7F000B00 + n;
    ++n;
    WritePackage(path, {{{kTypeBlob, a, 1, 0}, "a"}});
    cJQRefPtr<cJQDBSegmentPackedFile> package(new cJQDBSegmentPackedFile());
    package->Init();
    package->SetPath(cJQString(path.c_str()));
    ASSERT_TRUE(package->Open(true, true));
    ASSERT_TRUE(mSystem->AddSegment(package.get()));
    const cJQResourceKey key{kTypeBlob, b, 2, 0};
    EXPECT_FALSE(mSystem->IsResourceInSegments(key)) << "the bucket of b is built without the package";

    ASSERT_TRUE(package->WriteRecord(key, "b", 1));
    ASSERT_TRUE(package->Flush());
    if (c.timeMovesOn) {
      const timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    }
    mSystem->NoteKeyInSegment(package.get(), key, 1);
    EXPECT_TRUE(mSystem->SegmentHasGroup(package.get(), b));
    EXPECT_TRUE(mSystem->IsResourceInSegments(key));
    EXPECT_EQ(BestFor(key, true), "w" + std::to_string(n - 1) + ".package");
    mSystem->RemoveSegment(package.get());
  }
}

// Packages of one group taken in, let go and taken in again during a session,
// while resources read from them are held: the front package serves the key,
// a package let go no longer does (and its resources stay whole), and one
// taken in again serves its keys once more.
TEST_F(GroupFilingTest, PackagesTakenInLetGoAndTakenInAgainServeTheirKeys) {
  cJQRefPtr<cJQBinaryResourceFactory> blob(new cJQBinaryResourceFactory());
  ASSERT_TRUE(mSystem->RegisterResourceFactory(kClsidBinaryResourceFactory, kTypeBlob, blob.get()));
  const uint32 group = 0x7F000C00;
  const cJQResourceKey key{kTypeBlob, group, 1, 0}, high{kTypeBlob, group, 1, 1};
  auto text = [&](const cJQResourceKey& k) -> std::string {
    cIJQBinaryResource* r = nullptr;
    if (!mSystem->GetResource(k, kIIDBinaryResource, reinterpret_cast<void**>(&r)) || !r) return "<none>";
    std::string s(reinterpret_cast<const char*>(r->GetData()), r->GetSize());
    r->Release();
    return s;
  };
  const std::string pathA = mTree.Path("Data/a.package"), pathB = mTree.Path("Data/b.package");
  WritePackage(pathA, {{key, "a"}, {high, "a high"}});
  WritePackage(pathB, {{key, "b"}});
  auto open = [](const std::string& path) {
    cJQRefPtr<cJQDBSegmentPackedFile> p(new cJQDBSegmentPackedFile());
    p->Init();
    p->SetPath(cJQString(path.c_str()));
    p->Open(true, false);
    return p;
  };
  cJQRefPtr<cJQDBSegmentPackedFile> a = open(pathA), b = open(pathB);
  ASSERT_TRUE(mSystem->AddSegment(a.get()));
  EXPECT_EQ(text(key), "a");
  EXPECT_EQ(text(high), "a high");
  ASSERT_TRUE(mSystem->AddSegment(b.get()));
  mSystem->UncacheResource(key);
  EXPECT_EQ(text(key), "b") << "the package taken in last is searched first";
  EXPECT_EQ(text(high), "a high");

  cIJQBinaryResource* held = nullptr;
  ASSERT_TRUE(mSystem->GetResource(key, kIIDBinaryResource, reinterpret_cast<void**>(&held)));
  ASSERT_TRUE(mSystem->RemoveSegment(b.get()));
  EXPECT_EQ(text(key), "a") << "the key leaves the caches with its package";
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(held->GetData()), held->GetSize()), "b");
  held->Release();

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(mSystem->RemoveSegment(a.get()));
    EXPECT_EQ(text(key), "<none>");
    EXPECT_EQ(text(high), "<none>");
    ASSERT_TRUE(mSystem->AddSegment(a.get()));
    EXPECT_EQ(text(key), "a") << "a package taken in again serves its keys";
    EXPECT_EQ(text(high), "a high");
  }
  ASSERT_TRUE(mSystem->AddSegment(b.get()));
  mSystem->UncacheResource(key);
  EXPECT_EQ(text(key), "b");
  mSystem->RemoveSegment(a.get());
  mSystem->RemoveSegment(b.get());
}

// A package on disk taken in with OpenPackageFile is only read until it is
// written, and the taking in already reads it; asked for again with
// CreateSegment, it opens for writing at the first write: a record added and
// one deleted land in the file.
TEST_F(GroupFilingTest, APackageTakenInAndAskedForAgainTakesWrites) {
  const std::string folder = mTree.Path("User/Mine/"), path = folder + "Mine.package";
  const cJQResourceKey kept{kTypeBlob, 0x7F000D00, 1, 0}, gone{kTypeBlob, 0x7F000D00, 2, 0},
      added{kTypeBlob, 0x7F000D00, 3, 0};
  WritePackage(path, {{kept, "k"}, {gone, "g"}});
  ASSERT_TRUE(mSystem->OpenPackageFile(cJQString(path.c_str())));
  cJQDBSegment* raw = nullptr;
  ASSERT_TRUE(mSystem->CreateSegment(kIIDJQDBSegment, reinterpret_cast<void**>(&raw), 1, folder.c_str(),
                                     "Mine.package", kSegmentKindPackage, false) &&
              raw);
  cJQRefPtr<cJQDBSegment> segment;
  segment.Attach(raw);
  EXPECT_TRUE(segment->WriteRecord(added, "a", 1));
  EXPECT_TRUE(segment->DeleteRecord(gone));
  EXPECT_TRUE(segment->Flush());
  ASSERT_TRUE(mSystem->RemoveSegment(segment.get()));
  segment->Close();
  segment.Clear();

  cJQRefPtr<cJQDBSegmentPackedFile> stored(new cJQDBSegmentPackedFile());
  stored->Init();
  stored->SetPath(cJQString(path.c_str()));
  ASSERT_TRUE(stored->Open(true, false));
  EXPECT_TRUE(stored->HasRecord(kept));
  EXPECT_TRUE(stored->HasRecord(added));
  EXPECT_FALSE(stored->HasRecord(gone));
  stored->Close();
}

// One package file opened, read, let go and rewritten over and over in a
// session (each time within the same second, with its record in another
// group): every round reads what the file holds now, and no file stays open.
TEST_F(GroupFilingTest, APackageOpenedAndLetGoInALoopReadsItsCurrentContents) {
  cJQRefPtr<cJQBinaryResourceFactory> blob(new cJQBinaryResourceFactory());
  ASSERT_TRUE(mSystem->RegisterResourceFactory(kClsidBinaryResourceFactory, kTypeBlob, blob.get()));
  const std::string path = mTree.Path("Data/loop.package");
  auto fds = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  size_t before = 0;
  for (uint32 round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const cJQResourceKey key{kTypeBlob, 0x7F000D00 + round % 3, 7, round % 2};
    const std::string text = "round " + std::to_string(round);
    WritePackage(path, {{key, text}});
    ASSERT_TRUE(mSystem->OpenPackageFile(cJQString(path.c_str())));
    cJQDBSegment* segment = SegmentOf("Data/loop.package");
    ASSERT_NE(segment, nullptr);
    cIJQBinaryResource* r = nullptr;
    ASSERT_TRUE(mSystem->GetResource(key, kIIDBinaryResource, reinterpret_cast<void**>(&r)) && r);
    ASSERT_TRUE(mSystem->RemoveSegment(segment));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->GetData()), r->GetSize()), text);
    r->Release();
    EXPECT_FALSE(mSystem->IsResourceCached(key));
    if (round == 1) before = fds();
    if (round > 1) {
      EXPECT_EQ(fds(), before);
    }
  }
}

// A package that was closed after its resources were read (making it
// writable closes it, to be opened again on demand; an owner that lets a
// package go closes and shuts it down first) and is then let go: its
// resources leave the caches with it, the key is served by the package that
// still holds it, and the package is not opened again for that.
TEST_F(GroupFilingTest, APackageClosedAfterItsResourcesWereReadTakesThemAlongWhenLetGo) {
  cJQRefPtr<cJQBinaryResourceFactory> blob(new cJQBinaryResourceFactory());
  ASSERT_TRUE(mSystem->RegisterResourceFactory(kClsidBinaryResourceFactory, kTypeBlob, blob.get()));
  struct Case {
    const char* why;
    bool madeWritable;
    uint32 group;
  } cases[] = {{"made writable", true, 0x7F000E00}, {"closed and shut down", false, kDefaultResourceGroup}};
  uint32 n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const cJQResourceKey key{kTypeBlob, c.group, 3 + n, 0};
    auto text = [&] {
      cIJQBinaryResource* r = nullptr;
      if (!mSystem->GetResource(key, kIIDBinaryResource, reinterpret_cast<void**>(&r)) || !r)
        return std::string("<none>");
      std::string s(reinterpret_cast<const char*>(r->GetData()), r->GetSize());
      r->Release();
      return s;
    };
    const std::string oldPath = mTree.Path("Data/old" + std::to_string(n) + ".package");
    const std::string newName = "Data/new" + std::to_string(n) + ".package", newPath = mTree.Path(newName);
    ++n;
    WritePackage(oldPath, {{key, "old"}});
    WritePackage(newPath, {{key, "new"}});
    ASSERT_EQ(::chmod(newPath.c_str(), 0444), 0);
    ASSERT_TRUE(mSystem->OpenPackageFile(cJQString(oldPath.c_str())));
    ASSERT_TRUE(mSystem->OpenPackageFile(cJQString(newPath.c_str())));
    cJQDBSegment* segment = SegmentOf(newName);
    ASSERT_NE(segment, nullptr);
    cJQRefPtr<cJQDBSegment> keep(segment);
    EXPECT_EQ(text(), "new");
    if (c.madeWritable) {
      mSystem->MakeSegmentWritable(segment);
    } else {
      segment->Close();
      segment->Shutdown();
    }
    ASSERT_FALSE(segment->IsOpen());
    ASSERT_TRUE(mSystem->RemoveSegment(segment));
    EXPECT_FALSE(mSystem->IsResourceCached(key));
    EXPECT_EQ(text(), "old");
    EXPECT_FALSE(segment->IsOpen());
  }
}

TEST_F(GroupFilingTest, ResourcesLandInTheCacheOfTheirType) {
  struct Case {
    uint32 type;
    int cache;  // index of the own cache (first to fourth as created)
  } cases[] = {{0x53545223, 2}, {0x42484156, 3}, {0x54544142, 3}, {0x42434F4E, 3}, {0xEBCF3E27, 1},
               {0x4F424A44, 1}, {0x5B12BF90, 1}, {kTypeBlob, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.type);
    const cJQResourceKey key{c.type, 0x7F000060, 1, 0};
    cJQRefPtr<cJQBinaryResource> r(new cJQBinaryResource());
    ASSERT_TRUE(mSystem->AddResourceAs(key, r.get()));
    for (uint32 i = 0; i < 4; ++i) EXPECT_EQ(mSystem->GetOwnCache(i)->Contains(key), int(i) == c.cache) << i;
  }
}

}  // namespace

// A pass that finds every package as the cache has it leaves "Groups.cache"
// untouched; a package that changed makes it written with the new groups.
TEST_F(GroupFilingTest, UnchangedCacheIsNotWrittenAgainAndAChangedOneIs) {
  const std::string path = mTree.Path("Game/Res/Objects/a.package");
  WritePackage(path, {{{kTypeBlob, 0x7F000010, 1, 0}, "x"}});
  ASSERT_TRUE(mSystem->OpenResources(0xF));
  const std::string cache = mTree.Path("User/Groups.cache");
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, cache.c_str(), old, 0), 0);
  auto cacheTime = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(cache.c_str(), &st), 0);
    return st.st_mtime;
  };

  StopSystem();
  mSystem = NewSystem();
  ASSERT_TRUE(mSystem->OpenResources(0xF));
  EXPECT_EQ(cacheTime(), 1000000000) << "an unchanged cache was written again";

  // The package gains a group; its time is moved on so its stamp differs.
  WritePackage(path, {{{kTypeBlob, 0x7F000010, 1, 0}, "x"}, {{kTypeBlob, 0x7F000020, 2, 0}, "y"}});
  const timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  StopSystem();
  mSystem = NewSystem();
  ASSERT_TRUE(mSystem->OpenResources(0xF));
  EXPECT_NE(cacheTime(), 1000000000) << "a changed cache was not written";
  StopSystem();
  mSystem = NewSystem();
  ASSERT_TRUE(mSystem->OpenResources(0xF));
  cJQDBSegment* s = SegmentOf("Game/Res/Objects/a.package");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(mSystem->SegmentHasGroup(s, 0x7F000020)) << "the written cache holds the new group";
}

namespace {

// A seeded session over packages taken in and let go, compared after every
// step with a model: a map of key to bytes per package, the manager's order
// (the package taken in last is searched first) and what the caches hold.
// Resources are saved into a chosen package (a group new to it included),
// deleted (the package behind then serves the key), read, purged; packages
// leave and come back. Every read gives the cached bytes while the key is
// cached and otherwise the front-most package's; a key no package holds
// reads as nothing; key lists by group name every held key once per package.
TEST_F(GroupFilingTest, SessionOverPackagesMatchesAModel) {
  cJQRefPtr<cJQBinaryResourceFactory> blob(new cJQBinaryResourceFactory());
  ASSERT_TRUE(mSystem->RegisterResourceFactory(kClsidBinaryResourceFactory, kTypeBlob, blob.get()));
  ASSERT_TRUE(mSystem->RegisterResourceFactory(kClsidBinaryResourceFactory, kTypeBlob + 1, blob.get()));
  using tContents = std::map<cJQResourceKey, std::string, cJQResourceKeyLess>;
  constexpr int kPackages = 4;
  const uint32 groups[] = {0x7F001000, 0x7F001001, kDefaultResourceGroup};
  std::mt19937 rng(2024);
  std::vector<cJQRefPtr<cJQDBSegmentPackedFile>> packages;
  std::vector<tContents> contents(kPackages);
  std::vector<int> order;  // front first
  std::map<cJQResourceKey, std::string, cJQResourceKeyLess> cached;
  for (int i = 0; i < kPackages; ++i) {
    const std::string path = mTree.Path("Data/m" + std::to_string(i) + ".package");
    WritePackage(path, {});
    cJQRefPtr<cJQDBSegmentPackedFile> p(new cJQDBSegmentPackedFile());
    p->Init();
    p->SetPath(cJQString(path.c_str()));
    ASSERT_TRUE(p->Open(true, true));
    packages.push_back(p);
  }
  auto randomKey = [&] { return cJQResourceKey{kTypeBlob + uint32(rng() % 2), groups[rng() % 3], uint32(rng() % 6), 0}; };
  auto winner = [&](const cJQResourceKey& k) -> int {
    for (int i : order)
      if (contents[i].count(k)) return i;
    return -1;
  };
  auto read = [&](const cJQResourceKey& k) -> std::string {
    cIJQBinaryResource* r = nullptr;
    if (!mSystem->GetResource(k, kIIDBinaryResource, reinterpret_cast<void**>(&r)) || !r) return "<none>";
    std::string s(reinterpret_cast<const char*>(r->GetData()), r->GetSize());
    r->Release();
    return s;
  };
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    const uint32 op = rng() % 100;
    const int pi = int(rng() % kPackages);
    const bool listed = std::find(order.begin(), order.end(), pi) != order.end();
    const cJQResourceKey key = randomKey();
    if (op < 12) {
      // Taken in (again), at the front.
      ASSERT_TRUE(mSystem->AddSegment(packages[pi].get()));
      if (listed) {
        // Taken in again: it was let go first, its keys with it.
        for (const auto& kv : contents[pi]) cached.erase(kv.first);
        order.erase(std::find(order.begin(), order.end(), pi));
      }
      order.insert(order.begin(), pi);
    } else if (op < 20) {
      EXPECT_EQ(mSystem->RemoveSegment(packages[pi].get()), listed);
      if (listed) {
        for (const auto& kv : contents[pi]) cached.erase(kv.first);
        order.erase(std::find(order.begin(), order.end(), pi));
      }
    } else if (op < 45 && listed) {
      const std::string text = "s" + std::to_string(step) + std::string(rng() % 700, 'x');
      cJQRefPtr<cJQBinaryResource> r(new cJQBinaryResource());
      r->SetKey(key);
      r->SetData(text.data(), uint32(text.size()));
      ASSERT_TRUE(mSystem->SaveResource(r.get(), packages[pi].get()));
      contents[pi][key] = text;
      cached.erase(key);
    } else if (op < 55) {
      ASSERT_TRUE(mSystem->DeleteResource(key));
      if (const int w = winner(key); w >= 0) contents[w].erase(key);
      cached.erase(key);
    } else if (op < 60) {
      mSystem->PurgeCaches();
      cached.clear();
    } else if (op < 62 && listed) {
      ASSERT_TRUE(packages[pi]->Flush());
    } else {
      const int w = winner(key);
      const std::string want = cached.count(key) ? cached[key] : w >= 0 ? contents[w][key] : "<none>";
      EXPECT_EQ(read(key), want) << "key " << key.mnType << "/" << key.mnGroup << "/" << key.mnInstance;
      if (want != "<none>") cached[key] = want;
    }
    // Which package holds each key, and what the groups list.
    for (uint32 g : groups) {
      cJQResourceKeyList keys;
      mSystem->CollectKeysOfGroup(keys, g);
      std::multiset<std::pair<uint32, uint32>> got, want;
      for (const auto& k : keys) got.insert({k.mnType, k.mnInstance});
      for (int i : order)
        for (const auto& kv : contents[i])
          if (kv.first.mnGroup == g) want.insert({kv.first.mnType, kv.first.mnInstance});
      if (g == kDefaultResourceGroup) continue;  // its keys are found through their type
      EXPECT_TRUE(got == want) << "group " << g << ": " << got.size() << " vs " << want.size();
    }
    for (uint32 t = kTypeBlob; t < kTypeBlob + 2; ++t) {
      for (uint32 g : groups) {
        for (uint32 i = 0; i < 6; ++i) {
          const cJQResourceKey k{t, g, i, 0};
          EXPECT_EQ(mSystem->IsResourceInSegments(k), winner(k) >= 0) << t << "/" << g << "/" << i;
          cJQDBSegment* s = nullptr;
          if (mSystem->FindSegmentWithKey(k, &s)) {
            const int w = winner(k);
            EXPECT_TRUE(w >= 0 && s == static_cast<cJQDBSegment*>(packages[w].get())) << t << "/" << g << "/" << i;
            s->Release();
          }
        }
      }
    }
    if (HasFailure()) break;
  }
  for (int i : order) mSystem->RemoveSegment(packages[i].get());
}

}  // namespace
