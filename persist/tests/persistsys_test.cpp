// The persistence system over a generated data tree: open passes, buckets,
// the group cache, creating and saving packages, and deleting by name.
#include <gtest/gtest.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/util/JQHash.h"
#include "persist/JQPersistResource.h"
#include "persist/KVDBProductSegments.h"
#include "persist/KVPersistSystem.h"
#include "persist/tests/support/ResourceTestSupport.h"
#include "persist/tests/support/ServiceFakes.h"
#include "platform/win/JQWinSystem.h"

namespace {

using namespace jqrestest;

// Test records carry this type. NewSystem registers the binary resource factory for it, which lets
// Blob hand a record's bytes back as they are.
constexpr uint32 kTypeBlob = 0x0B10B000;

// Each test starts with its own temporary tree and a running system that has not opened any
// packages yet. A test calls OpenResources or OpenFolder itself, once its files are in place. To
// show what survives on disk, a test stops mSystem and assigns a new one, which works over the
// same folders.
class PersistSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFolders.Setup();
    // Installed before the system is made, because the system already searches the data folders
    // while it starts: StartUpFindsVersionSigAndRegistersFactoryRows depends on that.
    JQSetDataFolders(&mFolders);
    mTree.MakeDir("Game/Res/Objects");
    mTree.MakeDir("Game/Res/Catalog");
    mTree.MakeDir("User/Downloads");
    mSystem = NewSystem();
  }
  void TearDown() override {
    // The reverse order of SetUp, so the system is stopped while the folders it was started with
    // are still installed.
    StopSystem(mSystem);
    JQSetDataFolders(nullptr);
  }
  // The caller takes over the returned system and has to stop it. The local reference to the
  // factory ends with this function, so later reads depend on the system keeping its own.
  cKVPersistSystem* NewSystem() {
    cKVPersistSystem* s = StartPersistSystem();
    cJQRefPtr<cIJQPersistResourceFactory> blob(new cJQBinaryResourceFactory());
    s->RegisterResourceFactory(kClsidBinaryResourceFactory, kTypeBlob, blob.get());
    return s;
  }
  // The pointer is taken by reference, and a test may stop mSystem without starting another.
  // TearDown then calls this again on the same variable, so a second stop has to be harmless.
  static void StopSystem(cKVPersistSystem*& s) { StopPersistSystem(s); }
  std::string Blob(cKVPersistSystem* s, const cJQResourceKey& key) {
    cIJQBinaryResource* r = nullptr;
    if (!s->GetResource(key, kIIDBinaryResource, reinterpret_cast<void**>(&r)) || !r) return "<none>";
    // Built from pointer and size, so zero bytes do not end it early, and copied before Release
    // because the data belongs to the resource.
    std::string out(reinterpret_cast<const char*>(r->GetData()), r->GetSize());
    r->Release();
    return out;
  }

  // Declared before mFolders, which is constructed from it; members are built in this order and
  // destroyed in the reverse one.
  TempTree mTree;
  TestDataFolders mFolders{mTree};
  cKVPersistSystem* mSystem = nullptr;
};

TEST_F(PersistSystemTest, OpenPassFindsPackagesAndServesKeysThroughBuckets) {
  // A group id ignores case and everything from the first dot on, so "Chairs.package", "chairs"
  // and "CHAIRS.x.package" all give the same number.
  EXPECT_EQ(mSystem->GroupIdFromName("Chairs.package"), mSystem->GroupIdFromName("chairs"));
  EXPECT_EQ(mSystem->GroupIdFromName("Chairs.package"), mSystem->GroupIdFromName("CHAIRS.x.package"));
  // Records of a package's own group read back under the local group
  // 0xFFFFFFFE (the package's key mappers); these use other groups.
  const uint32 gObjects = mSystem->GroupIdFromName("furniture");
  const cJQResourceKey inGroup{kTypeBlob, gObjects, 1, 0};
  const cJQResourceKey inDefault{kTypeBlob, kDefaultResourceGroup, 2, 0};
  WritePackage(mTree.Path("Game/Res/Objects/Chairs.package"), {{inGroup, "chair"}, {inDefault, "default"}});
  // Lies one folder deeper and has an upper-case extension, so the pass must descend into
  // subfolders and compare extensions without regard to case.
  WritePackage(mTree.Path("Game/Res/Catalog/Sub/Deep.PACKAGE"), {{{kTypeBlob, 0x7F000001, 3, 0}, "deep"}});
  WritePackage(mTree.Path("User/Mine.package"), {{{kTypeBlob, 0x7F000002, 4, 0}, "mine"}});

  // The mask has to cover both trees: elsewhere in these tests 0xF is enough for packages under
  // Game/Res and 0xF00 for those under User.
  EXPECT_TRUE(mSystem->OpenResources(0xFFFF));
  EXPECT_EQ(mSystem->GetRegisteredCount(), 3u);
  EXPECT_EQ(Blob(mSystem, inGroup), "chair");
  EXPECT_EQ(Blob(mSystem, inDefault), "default") << "default-group keys are found through their type's bucket";
  EXPECT_EQ(Blob(mSystem, {kTypeBlob, 0x7F000001, 3, 0}), "deep");
  EXPECT_EQ(Blob(mSystem, {kTypeBlob, 0x7F000002, 4, 0}), "mine");
  // The group is known from Mine.package, but instance 5 is not in it. A matching bucket alone is
  // not enough; the package must hold the record.
  EXPECT_EQ(Blob(mSystem, {kTypeBlob, 0x7F000002, 5, 0}), "<none>");

  // FindSegmentWithKey hands out a reference with the segment, so each successful call in these
  // tests is paired with a Release.
  cJQDBSegment* s = nullptr;
  ASSERT_TRUE(mSystem->FindSegmentWithKey(inGroup, &s));
  // For a segment this is its own number, given at registration, and not the group of a record.
  EXPECT_GE(s->GetGroupId(), 5000u);
  // The type is passed where a group is expected: the record {kTypeBlob, kDefaultResourceGroup, 2,
  // 0} is filed under 0x0B10B000, its type, since the default group would say nothing about where
  // to look.
  EXPECT_TRUE(mSystem->SegmentHasGroup(s, kTypeBlob));
  const uint32 number = s->GetGroupId();
  s->Release();

  // Groups.cache is a sound package holding the group lists.
  jqpkgcheck::Result cache = jqpkgcheck::CheckPackageFile(mTree.Path("User/Groups.cache"));
  ASSERT_TRUE(cache.ok()) << cache.error;
  EXPECT_EQ(cache.records.count(jqpkgcheck::Key{0x4B565053, 1, 1, 0}), 1u);

  // A second pass finds the same segments again and keeps their numbers.
  EXPECT_TRUE(mSystem->OpenResources(0xFFFF));
  EXPECT_EQ(mSystem->GetRegisteredCount(), 3u);
  ASSERT_TRUE(mSystem->FindSegmentWithKey(inGroup, &s));
  EXPECT_EQ(s->GetGroupId(), number);
  s->Release();
  EXPECT_EQ(Blob(mSystem, inGroup), "chair");
}

TEST_F(PersistSystemTest, GroupCacheIsUsedWhileStampsHoldAndRebuiltOtherwise) {
  const std::string path = mTree.Path("Game/Res/Objects/a.package");
  WritePackage(path, {{{kTypeBlob, 0x7F000010, 1, 0}, "x"}});
  ASSERT_TRUE(mSystem->OpenResources(0xF));
  // The first pass has left a cache that lists group 0x7F000010 for a.package. The system is
  // stopped so that the next one has to start from that file.
  StopSystem(mSystem);

  // Replace the package with one of another group, keeping its time stamp:
  // the new system trusts the cached list (the old group) without reading the
  // index; once the time changes it reads the index again.
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Written under a name that does not end in .package and then moved over the old file, so the
  // path goes from one complete package to the other.
  WritePackage(path + ".new", {{{kTypeBlob, 0x7F000020, 1, 0}, "y"}});
  std::filesystem::rename(path + ".new", path);
  // Both st_mtime and utimbuf hold whole seconds, so a fraction in the old stamp is lost here. The
  // cached entry can only still match if stamps are compared by the second.
  struct utimbuf times {st.st_atime, st.st_mtime};
  ::utime(path.c_str(), &times);
  mSystem = NewSystem();
  ASSERT_TRUE(mSystem->OpenResources(0xF));
  // GetSegmentAt is used without a Release, unlike FindSegmentWithKey, so the pointer must not be
  // used after the system is stopped.
  cJQDBSegment* s = mSystem->GetSegmentAt(0);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(mSystem->SegmentHasGroup(s, 0x7F000010));
  EXPECT_FALSE(mSystem->SegmentHasGroup(s, 0x7F000020));
  StopSystem(mSystem);

  // Ten seconds is well beyond the one-second steps of the stamp, so the change cannot be lost in
  // rounding.
  times.modtime = st.st_mtime + 10;
  ::utime(path.c_str(), &times);
  mSystem = NewSystem();
  ASSERT_TRUE(mSystem->OpenResources(0xF));
  s = mSystem->GetSegmentAt(0);
  EXPECT_TRUE(mSystem->SegmentHasGroup(s, 0x7F000020));
  EXPECT_FALSE(mSystem->SegmentHasGroup(s, 0x7F000010));
}

TEST_F(PersistSystemTest, DamagedGroupCacheIsRebuilt) {
  WritePackage(mTree.Path("Game/Res/Objects/a.package"), {{{kTypeBlob, 0x7F000010, 1, 0}, "x"}});
  std::filesystem::create_directories(mTree.Path("User"));
  { std::ofstream(mTree.Path("User/Groups.cache")) << "garbage that is not a package"; }
  // A cache that cannot be read must not fail the pass; the groups are taken from the packages
  // instead.
  EXPECT_TRUE(mSystem->OpenResources(0xF));
  EXPECT_EQ(Blob(mSystem, {kTypeBlob, 0x7F000010, 1, 0}), "x");
  // The system is still running here, so the pass itself must have replaced the garbage, not the
  // stop.
  jqpkgcheck::Result cache = jqpkgcheck::CheckPackageFile(mTree.Path("User/Groups.cache"));
  EXPECT_TRUE(cache.ok()) << cache.error;
}

TEST_F(PersistSystemTest, NewPackageInDownloadsIsCreatedWrittenAndFoundAgain) {
  ASSERT_TRUE(mSystem->OpenResources(0xFFFF));
  // The folder ends in a slash and the name has no extension; together they become
  // User/Downloads/Pattern-01.package, the file checked below.
  cJQString folder((mTree.Path("User/Downloads") + "/").c_str()), name("Pattern-01");
  cJQDBSegment* segment = nullptr;
  ASSERT_TRUE(mSystem->CreateSegmentS(kIIDJQDBSegment, reinterpret_cast<void**>(&segment), 1, folder, name,
                                      kSegmentKindPackage, true));
  const uint32 group = mSystem->GroupIdFromName("{pattern group text}");
  cJQBinaryResource* blob = nullptr;
  cJQRefPtr<cIJQPersistResourceFactory> factory(new cJQBinaryResourceFactory());
  ASSERT_TRUE(factory->Create(kTypeBlob, kIIDJQPersistResource, reinterpret_cast<void**>(&blob), 0, 0));
  // SaveResource gets no key of its own, so the resource must carry the full key before it is
  // saved.
  blob->SetKey({kTypeBlob, group, 7, 0});
  // 13 is the length of the text without its closing zero, so the record reads back as exactly
  // "texture bytes".
  blob->SetData("texture bytes", 13);
  EXPECT_TRUE(mSystem->SaveResource(blob, segment));
  cJQDBSegment* found = nullptr;
  ASSERT_TRUE(mSystem->FindSegmentWithKey({kTypeBlob, group, 7, 0}, &found)) << "the new group is filed at once";
  // Pointer equality shows that the look-up reaches the segment just created and not a second
  // object for the same file.
  EXPECT_EQ(found, segment);
  found->Release();

  // A second create of the same package returns the registered segment.
  cJQDBSegment* again = nullptr;
  ASSERT_TRUE(mSystem->CreateSegmentS(kIIDJQDBSegment, reinterpret_cast<void**>(&again), 1, folder, name,
                                      kSegmentKindPackage, true));
  EXPECT_EQ(again, segment);
  again->Release();
  segment->Release();
  blob->Release();
  // All references are given back first, and the file is examined only after the stop, when the
  // saved record must have reached the disk.
  StopSystem(mSystem);

  const std::string file = mTree.Path("User/Downloads/Pattern-01.package");
  jqpkgcheck::Result check = jqpkgcheck::CheckPackageFile(file);
  ASSERT_TRUE(check.ok()) << check.error;
  EXPECT_EQ(check.records.count(jqpkgcheck::Key{kTypeBlob, group, 7, 0}), 1u);

  mSystem = NewSystem();
  ASSERT_TRUE(mSystem->OpenResources(0xFFFF));
  EXPECT_EQ(Blob(mSystem, {kTypeBlob, group, 7, 0}), "texture bytes");
}

// Reads in binary mode, so comparisons are byte for byte. A file that cannot be opened gives an
// empty string, the same as an empty file, which is why the test below restores the access mode
// before calling this.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Packages found by the scan are only read: an empty, cut, garbage or
// unreadable package is skipped with one log line and keeps every byte, and a
// sound one is opened for writing only when the program writes into it.
TEST_F(PersistSystemTest, FoundPackagesAreOnlyReadAndDamagedOnesSkipped) {
  const std::string good = mTree.Path("User/Downloads/Good.package");
  WritePackage(good, {{{kTypeBlob, 0x7F000041, 1, 0}, "good"}});
  const std::string sound = FileBytes(good);
  // With at least 97 bytes, Short keeps the first 40 and Cut keeps 87 or more, so the two are real
  // and different truncations of the same package.
  ASSERT_GT(sound.size(), 96u);
  const bool root = geteuid() == 0;  // root reads a file whatever its mode
  // One kind of bad package: the bytes to write, whether to take away read access, and the words
  // expected in the log line as the reason for skipping it.
  struct Case {
    const char* name;
    std::string bytes;
    bool unreadable;
    const char* why;
  };
  const Case cases[] = {
      {"Empty", "", false, "it is empty"},
      {"Short", sound.substr(0, 40), false, "too short"},
      {"Cut", sound.substr(0, sound.size() - 10), false, "damaged"},
      {"Garbage", std::string(3000, '\x5A'), false, "damaged"},
      {"Locked", sound, true, "cannot be read"},
  };
  std::vector<std::string> files;
  // The same five files go into a user folder and a game folder, since the rule must hold in both.
  for (const char* folder : {"User/Downloads/", "Game/Res/Catalog/"}) {
    for (const Case& c : cases) {
      const std::string path = mTree.Path(std::string(folder) + c.name + ".package");
      // The temporary stream is closed at the end of this statement, so the bytes are in the file
      // before its mode changes and before the pass looks at it.
      std::ofstream(path, std::ios::binary) << c.bytes;
      // Locked holds a complete, sound package, so only its mode can be the reason for skipping
      // it.
      if (c.unreadable) std::filesystem::permissions(path, std::filesystem::perms::none);
      files.push_back(path);
    }
  }
  // The hook is a lambda without captures and can only reach a static variable. It is cleared
  // because a static keeps its text if the test runs again in the same process.
  static std::string log;
  log.clear();
  nJQWin::JQSetDebugOutputHook([](const char* text, void*) { log += text; }, nullptr);
  ASSERT_TRUE(mSystem->OpenResources(0xFFFF));
  nJQWin::JQSetDebugOutputHook(nullptr, nullptr);

  size_t at = 0;
  for (const std::string& path : files) {
    // The files were listed folder by folder in the order of the cases, so the remainder finds the
    // case: index 6 gives 6 % 5 = 1, which is Short in Game/Res/Catalog.
    const Case& c = cases[at++ % std::size(cases)];
    SCOPED_TRACE(path);
    // Root can read Locked in spite of its mode and finds a sound package there, so in that case
    // no log line may appear.
    const bool skipped = !(c.unreadable && root);
    const std::string line = "Skipped the package \"" + path + "\": " ;
    const size_t found = log.find(line);
    EXPECT_EQ(found != std::string::npos, skipped) << log;
    if (found != std::string::npos) {
      EXPECT_NE(log.find(c.why, found), std::string::npos) << log;
      EXPECT_EQ(log.find(line, found + 1), std::string::npos) << "one line per package";
    }
    // Gives read access back to Locked, whose bytes could not be compared otherwise.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    EXPECT_EQ(FileBytes(path), c.bytes) << "a package the program only read keeps every byte";
  }

  // The sound package is read without being opened for writing ...
  EXPECT_EQ(Blob(mSystem, {kTypeBlob, 0x7F000041, 1, 0}), "good");
  cJQDBSegment* segment = nullptr;
  ASSERT_TRUE(mSystem->FindSegmentWithKey({kTypeBlob, 0x7F000041, 1, 0}, &segment));
  // IsOpenForWrite tells how the segment is open now, while IsSegmentWritable tells whether it
  // could be written. Right after a scan the answers are false and true.
  EXPECT_FALSE(segment->IsOpenForWrite());
  EXPECT_TRUE(mSystem->IsSegmentWritable(segment)) << "its file can be written";
  // Flushing must leave a package that is open for reading alone; even a rewrite with equal
  // records could change its bytes.
  mSystem->FlushSegments();
  EXPECT_EQ(FileBytes(good), sound);
  // ... and for writing once the program writes into it.
  cJQBinaryResource* blob = nullptr;
  cJQRefPtr<cIJQPersistResourceFactory> factory(new cJQBinaryResourceFactory());
  ASSERT_TRUE(factory->Create(kTypeBlob, kIIDJQPersistResource, reinterpret_cast<void**>(&blob), 0, 0));
  blob->SetKey({kTypeBlob, 0x7F000041, 2, 0});
  blob->SetData("added", 5);
  // The segment found before the save is reopened for writing on demand, so the caller's pointer
  // stays valid and needs no new look-up.
  EXPECT_TRUE(mSystem->SaveResource(blob, segment));
  EXPECT_TRUE(segment->IsOpenForWrite());
  blob->Release();
  segment->Release();
  StopSystem(mSystem);
  jqpkgcheck::Result check = jqpkgcheck::CheckPackageFile(good);
  ASSERT_TRUE(check.ok()) << check.error;
  // Instance 1 from the original package and instance 2 just added: changing to write access must
  // not lose the records already there.
  EXPECT_EQ(check.records.size(), 2u);
}

TEST_F(PersistSystemTest, CreateNeverTakesOverAForeignFile) {
  // A file that is not one of ours (not registered) keeps its bytes; the new
  // package gets a numbered name.
  std::filesystem::create_directories(mTree.Path("Elsewhere"));
  { std::ofstream(mTree.Path("Elsewhere/p.package")) << "not ours"; }
  cJQDBSegment* segment = nullptr;
  cJQString folder((mTree.Path("Elsewhere") + "/").c_str()), name("p");
  // No open pass has run, so p.package is unknown to the system although it exists. A registered
  // package of that name would be returned instead, as
  // NewPackageInDownloadsIsCreatedWrittenAndFoundAgain shows.
  ASSERT_TRUE(mSystem->CreateSegmentS(kIIDJQDBSegment, reinterpret_cast<void**>(&segment), 1, folder, name, 1, true));
  cJQString path;
  segment->GetPath(path);
  EXPECT_NE(std::string(path.ToChar()).find("p_1.package"), std::string::npos) << path.ToChar();
  segment->Release();
  std::ifstream in(mTree.Path("Elsewhere/p.package"));
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "not ours");
}

TEST_F(PersistSystemTest, DeleteByNameRemovesOnlyTheUsersOwnFile) {
  WritePackage(mTree.Path("Game/Res/Objects/Walls.package"), {{{kTypeBlob, 0x7F000031, 1, 0}, "game"}});
  WritePackage(mTree.Path("User/Downloads/Walls.package"), {{{kTypeBlob, 0x7F000032, 1, 0}, "user"}});
  WritePackage(mTree.Path("User/Downloads/Other.package"), {{{kTypeBlob, 0x7F000033, 1, 0}, "other"}});
  ASSERT_TRUE(mSystem->OpenResources(0xFFFF));
  // "walls" matches Walls.package without case or extension. Both trees have a file of that name,
  // but only the one under User may go, and its records must stop being served at the same time.
  EXPECT_TRUE(mSystem->DeleteSegmentsOfName(cJQString("walls")));
  EXPECT_FALSE(std::filesystem::exists(mTree.Path("User/Downloads/Walls.package")));
  EXPECT_TRUE(std::filesystem::exists(mTree.Path("Game/Res/Objects/Walls.package")));
  EXPECT_TRUE(std::filesystem::exists(mTree.Path("User/Downloads/Other.package")));
  EXPECT_EQ(Blob(mSystem, {kTypeBlob, 0x7F000031, 1, 0}), "game");
  EXPECT_EQ(Blob(mSystem, {kTypeBlob, 0x7F000032, 1, 0}), "<none>");
}

TEST_F(PersistSystemTest, ScanRulesForFoldersAndExclusions) {
  WritePackage(mTree.Path("User/Lots/skip.package"), {{{kTypeBlob, 0x7F000041, 1, 0}, "skip"}});
  WritePackage(mTree.Path("User/Keep/keep.package"), {{{kTypeBlob, 0x7F000042, 1, 0}, "keep"}});
  mTree.MakeDir("User/Some.FILES/inner");
  WritePackage(mTree.Path("User/Some.FILES/inner/hidden.package"), {{{kTypeBlob, 0x7F000043, 1, 0}, "h"}});
  mTree.MakeDir("User/THUMBNAILS");
  { std::ofstream(mTree.Path("User/notes.txt")) << "x"; }
  // Must be added before the pass it is to affect, and its mask shares bits with that pass. "LOTS"
  // also excludes the folder spelled Lots.
  mSystem->AddScanExclusion(0xF00, "LOTS");
  ASSERT_TRUE(mSystem->OpenResources(0xF00));
  EXPECT_EQ(Blob(mSystem, {kTypeBlob, 0x7F000041, 1, 0}), "<none>");
  EXPECT_EQ(Blob(mSystem, {kTypeBlob, 0x7F000042, 1, 0}), "keep");
  EXPECT_EQ(Blob(mSystem, {kTypeBlob, 0x7F000043, 1, 0}), "<none>") << "a .files folder is never descended into";
  // Three packages were written, but the one in Lots is excluded and the one below Some.FILES is
  // not reached, so only keep.package counts.
  EXPECT_EQ(mSystem->GetSegmentCountOfKind(1), 1u);
  EXPECT_EQ(mSystem->GetSegmentCountOfKind(2), 1u);
  EXPECT_EQ(mSystem->GetSegmentCountOfKind(3), 1u);
}

TEST_F(PersistSystemTest, CachesByTypeAndBackgroundOpen) {
  WritePackage(mTree.Path("Game/Res/Objects/c.package"), {{{0x53545223, 0x7F000050, 1, 0}, "s"}});
  cJQRefPtr<cIJQPersistResourceFactory> blob(new cJQBinaryResourceFactory());
  // Start-up already gives this type a factory. The binary one is registered over it so that the
  // payload "s" can be read as plain bytes.
  mSystem->RegisterResourceFactory(1, 0x53545223, blob.get());
  EXPECT_TRUE(mSystem->OpenResourcesInBackground());
  // The count and the look-ups below are settled only when the background pass has ended.
  mSystem->WaitForBackgroundOpen();
  EXPECT_EQ(mSystem->GetRegisteredCount(), 1u);
  cJQPersistResource* r = nullptr;
  ASSERT_TRUE(mSystem->GetResource({0x53545223, 0x7F000050, 1, 0}, kIIDJQPersistResource,
                                   reinterpret_cast<void**>(&r)));
  r->Release();
  // GetOwnCache counts from zero, so index 2 is the third cache. The test has already released its
  // reference, so the cache must hold one itself.
  EXPECT_TRUE(mSystem->GetOwnCache(2)->Contains({0x53545223, 0x7F000050, 1, 0})) << "text lists land in cache 3";
  EXPECT_FALSE(mSystem->GetOwnCache(0)->Contains({0x53545223, 0x7F000050, 1, 0}));
}

// A package whose commit always fails.
class FailingCommit final : public cJQDBSegmentPackedFile, public cIKVSegmentEditing {
 public:
  // The class has two interface bases at different addresses, so the editing interface must be
  // handed out through a static_cast to that base. The reference added with it belongs to the
  // caller.
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIIDKVSegmentEditing) {
      *out = static_cast<cIKVSegmentEditing*>(this);
      AddRef();
      return true;
    }
    return cJQDBSegmentPackedFile::QueryInterface(iid, out);
  }
  // Both bases declare AddRef and Release; sending them to the package base keeps one count for
  // the object, whichever interface a caller holds.
  uint32 AddRef() override { return cJQDBSegmentPackedFile::AddRef(); }
  uint32 Release() override { return cJQDBSegmentPackedFile::Release(); }
  cJQDBSegment* GetSegment() override { return this; }
  bool BeginEditing() override { return mbEditing = true; }
  bool IsEditing() override { return mbEditing; }
  bool IsUnchanged() override { return true; }
  bool Commit() override { return false; }
  // Ends the session whatever the flag says and reports success, so Commit is the only step of
  // this class that can make an edit fail.
  bool StopEditing(bool) override {
    mbEditing = false;
    return true;
  }
  void SetDeleteIfEmpty(bool) override {}

 private:
  bool mbEditing = false;
};

TEST_F(PersistSystemTest, CommitThatFailsPartWayRestoresTheBackups) {
  const std::string path = mTree.Path("User/Downloads/Edited.package");
  WritePackage(path, {{{kTypeBlob, 0x7F000061, 1, 0}, "before"}});
  ASSERT_TRUE(mSystem->OpenResources(0xF00));
  cJQDBSegment* edited = nullptr;
  ASSERT_TRUE(mSystem->FindSegmentWithKey({kTypeBlob, 0x7F000061, 1, 0}, &edited));
  cJQRefPtr<FailingCommit> failing(new FailingCommit());
  failing->Init();
  failing->SetPath(cJQString(mTree.Path("failing.package").c_str()));
  // The failing package is listed second, so a commit that follows the list has already dealt with
  // the real package when the failure comes and has something to undo.
  std::vector<cJQDBSegment*> list{edited, failing.get()};
  ASSERT_TRUE(mSystem->BeginEdit(list));
  ASSERT_TRUE(edited->WriteRecord({kTypeBlob, 0x7F000061, 2, 0}, "after", 5));
  EXPECT_FALSE(mSystem->CommitEdit(list, true));
  // The package is back as it was before the commit (record data written
  // during the session may remain as unused bytes at the end).
  EXPECT_FALSE(edited->HasRecord({kTypeBlob, 0x7F000061, 2, 0}));
  EXPECT_TRUE(edited->HasRecord({kTypeBlob, 0x7F000061, 1, 0}));
  // Closed before the check, so the file is examined in its final state and not while the segment
  // still has it open.
  edited->Close();
  jqpkgcheck::Result check = jqpkgcheck::CheckPackageFile(path);
  EXPECT_TRUE(check.ok()) << check.error;
  edited->Release();
}

}  // namespace


// OpenFolder registers the folder's packages and announces the groups of
// their records once each, in order of first appearance; one failed
// announcement makes the result false but the others are still made; without
// the service the folder still opens.
TEST_F(PersistSystemTest, OpenFolderAnnouncesTheGroupsOfItsPackages) {
  WritePackage(mTree.Path("Extra/a.package"), {{{kTypeBlob, 0x7F000011, 1, 0}, "a1"},
                                               {{kTypeBlob, 0x7F000022, 2, 0}, "a2"},
                                               {{kTypeBlob, 0x7F000011, 3, 0}, "a3"}});
  WritePackage(mTree.Path("Extra/Sub/b.package"), {{{kTypeBlob, 0x7F000022, 4, 0}, "b4"},
                                                   {{kTypeBlob, 0x7F000033, 5, 0}, "b5"}});
  const cJQString folder(mTree.Path("Extra").c_str());
  // A missing folder and an empty path are both refused, and this is tried before a service is
  // installed, so the result cannot come from a failed announcement.
  EXPECT_FALSE(mSystem->OpenFolder(cJQString(mTree.Path("Missing").c_str())));
  EXPECT_FALSE(mSystem->OpenFolder(cJQString("")));

  cJQRefPtr<AnnouncementsFake> service(new AnnouncementsFake());
  // Group 0x7F000022 occurs in both packages, so its failure must neither stop the groups after it
  // nor lead to a second attempt.
  service->failing = 0x7F000022;
  bool opened = false;
  {
    // Installed only for this block, so the OpenFolder call at the end of the test runs without a
    // service.
    ScopedServiceFrameWork framework(service.get());
    opened = mSystem->OpenFolder(folder);
  }
  const std::vector<uint32> told = service->told;

  EXPECT_FALSE(opened) << "one announcement failed";
  // Five records carry the groups 11, 22, 11, 22 and 33 (last digits), which leaves three
  // announcements across both packages.
  ASSERT_EQ(told.size(), 3u);
  const std::set<uint32> distinct(told.begin(), told.end());
  // Compared as a set because the order depends on which package is met first: starting with
  // b.package gives 22, 33, 11 instead of 11, 22, 33.
  EXPECT_EQ(distinct, (std::set<uint32>{0x7F000011, 0x7F000022, 0x7F000033}));
  EXPECT_EQ(Blob(mSystem, {kTypeBlob, 0x7F000033, 5, 0}), "b5") << "the packages are registered";
  EXPECT_EQ(Blob(mSystem, {kTypeBlob, 0x7F000011, 3, 0}), "a3");

  // A second tree, apart from the data folders, shows that OpenFolder also takes packages from a
  // place no open pass covers.
  TempTree other;
  WritePackage(other.Path("c.package"), {{{kTypeBlob, 0x7F000044, 6, 0}, "c6"}});
  EXPECT_TRUE(mSystem->OpenFolder(cJQString(other.Root().c_str()))) << "no service: nobody to tell";
  EXPECT_EQ(Blob(mSystem, {kTypeBlob, 0x7F000044, 6, 0}), "c6");
}

// A resource read with its links through the persistence system has the
// textures it names read ahead through the system's own request.
TEST_F(PersistSystemTest, LoaderReadsTexturesNamedByLinkedResources) {
  const cJQResourceKey model{kTypeBlob, 0x7F000070, 1, 0}, texture{kTypeBlob, 0x7F000070, 2, 0};
  // The zeros are built with std::string(4, '\0') because a plain literal would end at its first
  // zero.
  WritePackage(mTree.Path("Game/Res/Objects/t.package"),
               {{model, std::string(4, '\0') + "model"}, {texture, "texture"}});
  ASSERT_TRUE(mSystem->OpenResources(0xFFFF));
  cJQRefPtr<CommonSystemFake> common(new CommonSystemFake(texture));
  ScopedServiceFrameWork framework(common.get());
  // Only the model is requested. If the texture becomes loaded as well, the system must have asked
  // for it itself.
  ASSERT_TRUE(mSystem->RequestLoad(model, 0, 5000, false, true));
  // Loading moves on between ticks, so the test polls with a pause of a millisecond, for at most
  // 2000 rounds. It leaves early once the texture is there; on a timeout the checks below fail
  // instead of the test hanging.
  for (int i = 0; i < 2000 && !mSystem->IsLoaded(texture); ++i) {
    mSystem->Tick(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(mSystem->IsLoaded(model));
  EXPECT_TRUE(mSystem->IsLoaded(texture));
  // Exactly one entry: the service was asked once, although two resources were read.
  EXPECT_EQ(common->asked, std::vector<uint32>{1});
}

namespace {

// Records events for later comparison. codes[i] and keys[i] describe the same event, since both
// lists grow together in OnPersistEvent. Reference counting goes to cJQUnknown alone, so the
// system and the test share one count.
class EventLog final : public cJQUnknown, public cIKVPersistListener {
 public:
  bool QueryInterface(uint32 iid, void** out) override { return cJQUnknown::QueryInterface(iid, out); }
  uint32 AddRef() override { return cJQUnknown::AddRef(); }
  uint32 Release() override { return cJQUnknown::Release(); }
  void OnPersistEvent(uint32 code, const cJQResourceKey& key) override {
    codes.push_back(code);
    keys.push_back(key);
  }
  std::vector<uint32> codes;
  std::vector<cJQResourceKey> keys;
};

}  // namespace

// Listeners hear of being added and removed, of cache searches (found or
// not), segment reads, record opening and cache purges, in the order the
// operations run; the service's stop tells every listener still added.
TEST_F(PersistSystemTest, ListenersHearLoadsCacheTrafficAndStop) {
  const cJQResourceKey key{kTypeBlob, 0x7F000080, 1, 0};
  WritePackage(mTree.Path("Game/Res/Objects/e.package"), {{key, "e"}});
  ASSERT_TRUE(mSystem->OpenResources(0xFFFF));
  cJQRefPtr<EventLog> first(new EventLog()), second(new EventLog());
  mSystem->AddListener(first.get());
  mSystem->AddListener(second.get());
  EXPECT_EQ(Blob(mSystem, key), "e");
  EXPECT_EQ(Blob(mSystem, key), "e");
  cJQDBRecord* record = nullptr;
  ASSERT_TRUE(mSystem->OpenResourceRecord(key, &record, false));
  EXPECT_TRUE(mSystem->CloseResourceRecord(key, record));
  mSystem->PurgeOwnCaches();
  mSystem->RemoveListener(first.get());
  // By operation: adding gives 0; the first Blob gives 6, 8, 2, 3, a search that misses and then a
  // segment read; the second gives 6, 7, served from the cache without a read; opening and closing
  // the record gives 4, 5; the purge 9, 10; removal 1. The single 0 shows that first is not told
  // when second is added.
  EXPECT_EQ(first->codes, (std::vector<uint32>{0, 6, 8, 2, 3, 6, 7, 4, 5, 9, 10, 1}));
  EXPECT_EQ(first->keys[1], key);
  // Being removed concerns no resource, so that event comes with an empty key.
  EXPECT_EQ(first->keys.back(), cJQResourceKey{});
  EXPECT_EQ(first->GetRefCount(), 1u) << "the system let go of it";

  StopSystem(mSystem);
  EXPECT_EQ(second->codes.back(), 1u);
  // second was added later and never removed by hand, yet hears as many events: its own adding,
  // the same traffic, and the stop in place of the removal. It is not told that first was removed.
  EXPECT_EQ(second->codes.size(), first->codes.size());
  EXPECT_EQ(second->GetRefCount(), 1u);
}

// Start-up finds "Version.sig" in any of the "Sys/" paths, registers the
// factory rows (a type whose factory class cannot be made stays without one)
// and serves the description-entry type's factory look-up with the text-entry
// factory, whose class id both rows name.
TEST_F(PersistSystemTest, StartUpFindsVersionSigAndRegistersFactoryRows) {
  EXPECT_FALSE(mSystem->IsVersionSigFound());
  // Adds a further "Sys/" path, so the list below has at least two entries and the file can be put
  // somewhere other than the first.
  mFolders.DefineFolder(kDataFolderSys, 0, "SysPatch/", false);
  tJQStringList sys;
  GetDataFolderPathList(kDataFolderSys, &sys, true, false);
  ASSERT_GE(sys.size(), 2u);
  std::filesystem::create_directories(sys[1].ToChar());
  // Put into the second path on purpose; a search that looked only at the first would miss it.
  std::ofstream(std::string(sys[1].ToChar()) + "Version.sig") << "v";
  // The search runs only during start-up, so the file has no effect until a new system is made.
  StopSystem(mSystem);
  mSystem = NewSystem();
  EXPECT_TRUE(mSystem->IsVersionSigFound());

  cIJQPersistResourceFactory* text = nullptr;
  cIJQPersistResourceFactory* description = nullptr;
  ASSERT_TRUE(mSystem->GetFactoryForType(0x2026960B, &text));
  ASSERT_TRUE(mSystem->GetFactoryForType(0x4D45F8E6, &description));
  EXPECT_EQ(text, description);
  // Both look-ups returned the same factory but each added a reference, so it is released twice.
  text->Release();
  description->Release();
  for (uint32 type : {0x4F424A44u, 0x53545223u, 0x46414D73u}) {
    cIJQPersistResourceFactory* f = nullptr;
    EXPECT_TRUE(mSystem->GetFactoryForType(type, &f)) << std::hex << type;
    // EXPECT_TRUE lets the loop go on after a failed look-up, which may leave the pointer null.
    if (f) f->Release();
  }
}
