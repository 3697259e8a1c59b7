// The folder listing the open pass reads, and the open pass's short road for
// packages whose group list in "Groups.cache" was made from the very file: it
// must come to the answers the full examination of each file gives.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sys/syscall.h>

#include "framework/util/JQDirectoryList.h"
#include "persist/JQPersistResource.h"
#include "persist/KVDBProductSegments.h"
#include "persist/KVFolderListing.h"
#include "persist/KVPersistSystem.h"
#include "persist/tests/support/ResourceTestSupport.h"
#include "platform/win/JQWinSystem.h"

// The file-status calls this program makes, counted: a test of how the work
// grows with the number of packages reads the counter. Each call goes to the
// system as the C library's would.
namespace {
std::atomic<uint64_t> gFileStatusCalls{0};
}  // namespace
extern "C" int stat(const char* __restrict path, struct stat* __restrict out) noexcept {
  gFileStatusCalls.fetch_add(1, std::memory_order_relaxed);
  return int(::syscall(SYS_newfstatat, AT_FDCWD, path, out, 0));
}
extern "C" int lstat(const char* __restrict path, struct stat* __restrict out) noexcept {
  gFileStatusCalls.fetch_add(1, std::memory_order_relaxed);
  return int(::syscall(SYS_newfstatat, AT_FDCWD, path, out, AT_SYMLINK_NOFOLLOW));
}
extern "C" int fstatat(int folder, const char* __restrict path, struct stat* __restrict out, int flags) noexcept {
  gFileStatusCalls.fetch_add(1, std::memory_order_relaxed);
  return int(::syscall(SYS_newfstatat, folder, path, out, flags));
}

namespace {

using namespace jqrestest;

constexpr uint32 kTypeBlob = 0x0B10B000;

std::map<std::string, uint32> ListingOf(cKVFolderListing& listing) {
  std::map<std::string, uint32> out;
  for (bool more = listing.First(); more; more = listing.Next()) out[listing.GetName()] = listing.GetKind();
  return out;
}

// Kinds as the framework's directory list gives them (a link is a file, even
// one to a folder), the folder found in another letter case, the facts of
// each entry, and an empty listing for a folder that is missing.
TEST(FolderListing, ListsAsTheDirectoryListDoesAndKeepsEachEntrysFacts) {
  TempTree tree;
  tree.MakeDir("Data/Sub");
  { std::ofstream(tree.Path("Data/a.package"), std::ios::binary) << std::string(300, 'x'); }
  { std::ofstream(tree.Path("Data/.hidden")) << "h"; }
  std::filesystem::create_directory_symlink(tree.Path("Data/Sub"), tree.Path("Data/link"));
  std::filesystem::permissions(tree.Path("Data/.hidden"), std::filesystem::perms::owner_read);

  const bool root = geteuid() == 0;  // root may write a read-only file too
  cKVFolderListing listing((tree.Path("dATA")).c_str(), nullptr);
  std::map<std::string, uint32> expected;
  cJQDirectoryList list(tree.Path("Data").c_str(), true, false, false);
  for (sint32 i = 0; i < list.GetEntryCount(); ++i)
    expected[list.GetEntry(i)->msName.ToChar()] = uint32(list.GetEntry(i)->mnKind);
  EXPECT_EQ(ListingOf(listing), expected);
  EXPECT_EQ(expected, (std::map<std::string, uint32>{{".hidden", 8}, {"Sub", 4}, {"a.package", 8}, {"link", 8}}));

  struct stat st {};
  ASSERT_EQ(::stat(tree.Path("Data/a.package").c_str(), &st), 0);
  for (bool more = listing.First(); more; more = listing.Next()) {
    const std::string name = listing.GetName();
    SCOPED_TRACE(name);
    const sKVFolderEntryFacts& facts = listing.GetFacts();
    EXPECT_TRUE(facts.known);
    EXPECT_EQ(facts.regular, name == "a.package" || name == ".hidden");
    EXPECT_EQ(std::string(listing.GetPath().ToChar()), tree.Path("dATA") + "\\" + name);
    if (name == "a.package") {
      EXPECT_EQ(facts.size, 300u);
      EXPECT_EQ(facts.modified, sint64(st.st_mtime));
      EXPECT_TRUE(facts.ownerWrite);
      EXPECT_FALSE(listing.MayBeReadAndWritten()) << "its path in the folder's other spelling does not open as it is";
    }
    if (name == ".hidden") {
      EXPECT_FALSE(facts.ownerWrite);
    }
    if (name == "Sub") {
      EXPECT_FALSE(listing.MayBeReadAndWritten());
    }
  }

  cKVFolderListing exact((tree.Path("Data") + "/").c_str(), nullptr);
  // Folders and links are no plain files; a read-only file may be written by root.
  const std::map<std::string, bool> opens = {{"a.package", true}, {".hidden", root}, {"Sub", false}, {"link", false}};
  for (bool more = exact.First(); more; more = exact.Next())
    EXPECT_EQ(exact.MayBeReadAndWritten(), opens.at(exact.GetName())) << exact.GetName();

  cKVFolderListing missing(tree.Path("Nowhere/").c_str(), nullptr);
  EXPECT_FALSE(missing.First());
  EXPECT_FALSE(missing.GetFacts().known);
}

class OpenPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFolders.Setup();
    JQSetDataFolders(&mFolders);
    mTree.MakeDir("Game/Res/Objects");
    mTree.MakeDir("User");
  }
  void TearDown() override {
    StopSystem();
    JQSetDataFolders(nullptr);
  }
  void NewSystem() {
    StopSystem();
    mSystem = StartPersistSystem();
    cJQRefPtr<cIJQPersistResourceFactory> blob(new cJQBinaryResourceFactory());
    mSystem->RegisterResourceFactory(kClsidBinaryResourceFactory, kTypeBlob, blob.get());
  }
  void StopSystem() { StopPersistSystem(mSystem); }
  // The registered segment holding the key, or null (no reference kept).
  cJQDBSegment* SegmentWith(const cJQResourceKey& key) {
    cJQDBSegment* s = nullptr;
    if (!mSystem->FindSegmentWithKey(key, &s) || !s) return nullptr;
    s->Release();
    return s;
  }
  bool Save(cJQDBSegment* segment, const cJQResourceKey& key) {
    cJQBinaryResource* blob = nullptr;
    cJQRefPtr<cIJQPersistResourceFactory> factory(new cJQBinaryResourceFactory());
    if (!factory->Create(kTypeBlob, kIIDJQPersistResource, reinterpret_cast<void**>(&blob), 0, 0)) return false;
    blob->SetKey(key);
    blob->SetData("added", 5);
    const bool ok = mSystem->SaveResource(blob, segment);
    blob->Release();
    return ok;
  }

  TempTree mTree;
  TestDataFolders mFolders{mTree};
  cKVPersistSystem* mSystem = nullptr;
};

// After a pass has written "Groups.cache", packages are changed without
// moving their times: one made read-only, one emptied, one made unreadable.
// The next pass, which trusts the cached lists, still finds the read-only one
// unwritable and skips the empty and unreadable ones with their log lines.
TEST_F(OpenPassTest, CachedPassComesToTheAnswersOfTheFullExamination) {
  struct Case {
    const char* name;
    uint32 group;
  };
  const Case cases[] = {{"Good", 0x7F000061}, {"ReadOnly", 0x7F000062}, {"Emptied", 0x7F000063},
                        {"Locked", 0x7F000064}};
  for (const Case& c : cases)
    WritePackage(mTree.Path(std::string("Game/Res/Objects/") + c.name + ".package"), {{{kTypeBlob, c.group, 1, 0}, c.name}});
  NewSystem();
  ASSERT_TRUE(mSystem->OpenResources(0xF));
  for (const Case& c : cases) EXPECT_NE(SegmentWith({kTypeBlob, c.group, 1, 0}), nullptr) << c.name;
  StopSystem();
  ASSERT_TRUE(std::filesystem::exists(mTree.Path("User/Groups.cache")));

  auto keepTime = [&](const std::string& path, auto change) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    change();
    struct utimbuf times {st.st_atime, st.st_mtime};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
  };
  const std::string dir = mTree.Path("Game/Res/Objects/");
  keepTime(dir + "ReadOnly.package", [&] {
    std::filesystem::permissions(dir + "ReadOnly.package", std::filesystem::perms::owner_read);
  });
  keepTime(dir + "Emptied.package", [&] { std::filesystem::resize_file(dir + "Emptied.package", 0); });
  keepTime(dir + "Locked.package", [&] {
    std::filesystem::permissions(dir + "Locked.package", std::filesystem::perms::none);
  });
  const bool root = geteuid() == 0;  // root opens a file whatever its mode

  static std::string log;
  log.clear();
  nJQWin::JQSetDebugOutputHook([](const char* text, void*) { log += text; }, nullptr);
  NewSystem();
  const bool opened = mSystem->OpenResources(0xF);
  nJQWin::JQSetDebugOutputHook(nullptr, nullptr);
  ASSERT_TRUE(opened);

  cJQDBSegment* good = SegmentWith({kTypeBlob, 0x7F000061, 1, 0});
  ASSERT_NE(good, nullptr);
  EXPECT_TRUE(KVIsReadUntilWritten(good));
  EXPECT_TRUE(mSystem->IsSegmentWritable(good));
  EXPECT_TRUE(Save(good, {kTypeBlob, 0x7F000061, 2, 0}));

  cJQDBSegment* readOnly = SegmentWith({kTypeBlob, 0x7F000062, 1, 0});
  ASSERT_NE(readOnly, nullptr);
  EXPECT_FALSE(KVIsReadUntilWritten(readOnly)) << "its file cannot be written: it is only read";
  EXPECT_FALSE(mSystem->IsSegmentWritable(readOnly));
  EXPECT_FALSE(Save(readOnly, {kTypeBlob, 0x7F000062, 2, 0}));

  EXPECT_EQ(SegmentWith({kTypeBlob, 0x7F000063, 1, 0}), nullptr);
  EXPECT_NE(log.find("Skipped the package \"" + dir + "Emptied.package\": it is empty"), std::string::npos) << log;
  if (!root) {
    EXPECT_EQ(SegmentWith({kTypeBlob, 0x7F000064, 1, 0}), nullptr);
    EXPECT_NE(log.find("Skipped the package \"" + dir + "Locked.package\": it cannot be read"), std::string::npos)
        << log;
  }
  std::filesystem::permissions(dir + "Locked.package", std::filesystem::perms::owner_all);
  std::filesystem::permissions(dir + "ReadOnly.package", std::filesystem::perms::owner_all);
}

// Odd entries named like packages in a scanned folder (a FIFO, a socket, a
// link that loops, a folder) do not hold the start-up scan up: each is skipped
// (the folder is looked into as any folder), the good package beside them is
// taken in, and nothing of them changes. The scan learns whether a package may
// be written without opening it for writing: no close-after-write is seen.
TEST_F(OpenPassTest, OddEntriesNamedLikePackagesNeverHoldTheScanUp) {
  const std::string dir = mTree.Path("Game/Res/Objects/");
  WritePackage(dir + "Good.package", {{{kTypeBlob, 0x7F000071, 1, 0}, "good"}});
  struct Case {
    const char* name;
    const char* reason;  // the log line's reason, null for an entry that is not skipped as a package
  } cases[] = {
      {"Pipe.package", "it is a FIFO, not a file"},
      {"Socket.package", "it is a socket, not a file"},
      {"Loop.package", "it is a symbolic link that loops"},
      {"Folder.package", nullptr},
  };
  ASSERT_EQ(::mkfifo((dir + "Pipe.package").c_str(), 0644), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir + "Socket.package";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::symlink("Loop.package", (dir + "Loop.package").c_str()), 0);
  mTree.MakeDir("Game/Res/Objects/Folder.package");
  std::map<std::string, struct stat> before;
  for (const Case& c : cases) ASSERT_EQ(::lstat((dir + c.name).c_str(), &before[c.name]), 0) << c.name;

  const int watch = ::inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_CLOSE_WRITE | IN_MODIFY), 0);

  static std::string log;
  log.clear();
  nJQWin::JQSetDebugOutputHook([](const char* text, void*) { log += text; }, nullptr);
  NewSystem();
  auto pass = std::async(std::launch::async, [&] { return mSystem->OpenResources(0xF); });
  const bool prompt = pass.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!prompt) {
    // Let a scan blocked in the FIFO's open go, so the test can end.
    const int writer = ::open((dir + "Pipe.package").c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  const bool opened = pass.get();
  nJQWin::JQSetDebugOutputHook(nullptr, nullptr);
  ASSERT_TRUE(prompt) << "the scan waited on an odd entry";
  EXPECT_TRUE(opened);
  EXPECT_NE(SegmentWith({kTypeBlob, 0x7F000071, 1, 0}), nullptr);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reason) {
      EXPECT_NE(log.find("Skipped the package \"" + dir + c.name + "\": " + c.reason), std::string::npos) << log;
    }
    struct stat now {};
    ASSERT_EQ(::lstat((dir + c.name).c_str(), &now), 0);
    EXPECT_EQ(now.st_mode, before[c.name].st_mode);
    EXPECT_EQ(now.st_ino, before[c.name].st_ino);
    EXPECT_EQ(now.st_mtim.tv_sec, before[c.name].st_mtim.tv_sec);
    EXPECT_EQ(now.st_mtim.tv_nsec, before[c.name].st_mtim.tv_nsec);
  }
  char events[4096];
  const ssize_t n = ::read(watch, events, sizeof events);
  EXPECT_LE(n, 0) << "a package in the scanned folder was opened for writing";
  ::close(watch);
  ::close(sock);
}

// An entry whose name holds '\' (a file system here allows it; no Windows name
// can) is not taken in: every path here takes the '\' for a separator, so the
// user's "Downloads/..\..\Outside\Near.package" would be read as a package
// outside the user's folders, and a folder so named would be scanned there.
TEST_F(OpenPassTest, EntriesWhoseNamesHoldABackslashStayOutOfTheScan) {
  WritePackage(mTree.Path("User/Downloads/Mine.package"), {{{kTypeBlob, 0x7F000080, 1, 0}, "mine"}});
  WritePackage(mTree.Path("Outside/Near.package"), {{{kTypeBlob, 0x7F000081, 1, 0}, "near"}});
  WritePackage(mTree.Path("Outside/Sub/Far.package"), {{{kTypeBlob, 0x7F000082, 1, 0}, "far"}});
  const std::string odd = mTree.Path("User/Downloads/..\\..\\Outside\\");
  // Written under a plain name and renamed: the package writer's own paths take the '\' apart too.
  WritePackage(mTree.Path("Odd.package"), {{{kTypeBlob, 0x7F000083, 1, 0}, "odd"}});
  std::filesystem::rename(mTree.Path("Odd.package"), odd + "Near.package");
  mTree.MakeDir("User/Downloads/..\\..\\Outside\\Sub");

  static std::string log;
  log.clear();
  nJQWin::JQSetDebugOutputHook([](const char* text, void*) { log += text; }, nullptr);
  NewSystem();
  const bool opened = mSystem->OpenResources(0xF0F);
  nJQWin::JQSetDebugOutputHook(nullptr, nullptr);
  ASSERT_TRUE(opened);
  EXPECT_NE(log.find("Skipped the package \"" + odd + "Near.package\": its name holds a '\\'"), std::string::npos)
      << log;
  EXPECT_NE(SegmentWith({kTypeBlob, 0x7F000080, 1, 0}), nullptr);
  EXPECT_EQ(SegmentWith({kTypeBlob, 0x7F000081, 1, 0}), nullptr) << "a package outside the user's folders";
  EXPECT_EQ(SegmentWith({kTypeBlob, 0x7F000082, 1, 0}), nullptr) << "a folder outside the user's folders";
  EXPECT_EQ(SegmentWith({kTypeBlob, 0x7F000083, 1, 0}), nullptr);
  EXPECT_TRUE(std::filesystem::is_regular_file(odd + "Near.package"));
}

// A user's Downloads folder of separate packages, each of its own group: the
// open pass and then a look-up of one key of every package (as the
// catalogue's load does) ask for the files' status a number of times that
// grows as the packages do, not as their square (at 200 and 800 packages).
TEST_F(OpenPassTest, StartUpWorkGrowsAsThePackagesDo) {
  struct Counts {
    uint64 pass = 0, lookups = 0;
  };
  auto startUp = [&](uint32 packages) {
    for (uint32 i = 0; i < packages; ++i) {
      const std::string path = mTree.Path("User/Downloads/Pattern" + std::to_string(i) + ".package");
      if (!std::filesystem::exists(path)) WritePackage(path, {{{kTypeBlob, 0x7F100000u + i, 1, 0}, "pattern"}});
    }
    std::filesystem::remove(mTree.Path("User/Groups.cache"));
    NewSystem();
    Counts counts;
    uint64 before = gFileStatusCalls.load();
    EXPECT_TRUE(mSystem->OpenResources(0xFFFF));
    counts.pass = gFileStatusCalls.load() - before;
    before = gFileStatusCalls.load();
    for (uint32 i = 0; i < packages; ++i) {
      cJQDBSegment* s = SegmentWith({kTypeBlob, 0x7F100000u + i, 1, 0});
      cJQString path;
      if (s) s->GetPath(path);
      EXPECT_NE(std::string(path.ToChar()).find("/Pattern" + std::to_string(i) + ".package"), std::string::npos) << i;
    }
    counts.lookups = gFileStatusCalls.load() - before;
    return counts;
  };
  const Counts small = startUp(200), large = startUp(800);
  ASSERT_GT(small.pass, 0u) << "the file-status calls are not counted";
  ASSERT_GT(small.lookups, 0u) << "the file-status calls are not counted";
  EXPECT_LE(large.pass, small.pass * 5) << small.pass << " calls for 200 packages, " << large.pass << " for 800";
  EXPECT_LE(large.lookups, small.lookups * 5) << small.lookups << " calls for 200 packages, " << large.lookups
                                              << " for 800";
}

// A group's bucket made by the walk that made another group's lists the same
// segments in the same order as one made for itself: the registry's order,
// the folders before the packages.
TEST_F(OpenPassTest, ABucketMadeAlongWithAnothersKeepsTheRegistrysOrder) {
  WritePackage(mTree.Path("User/Downloads/Shared.package"), {{{kTypeBlob, 0x7F000091, 1, 0}, "a"}});
  WritePackage(mTree.Path("User/Keep/Shared.package"), {{{kTypeBlob, 0x7F000092, 1, 0}, "b"}});
  WritePackage(mTree.Path("User/Downloads/Other.package"), {{{kTypeBlob, 0x7F000093, 1, 0}, "c"}});
  mTree.MakeDir("User/Downloads/Shared.files");
  for (bool otherFirst : {false, true}) {
    SCOPED_TRACE(otherFirst ? "made along with another group's" : "made for itself");
    NewSystem();
    ASSERT_TRUE(mSystem->OpenResources(0xFFFF));
    const uint32 shared = mSystem->GroupIdFromName("shared");
    if (otherFirst) {
      ASSERT_NE(SegmentWith({kTypeBlob, 0x7F000093, 1, 0}), nullptr);
    }
    std::vector<cJQDBSegment*> bucket;
    mSystem->CopyBucket(shared, bucket);
    std::vector<cJQDBSegment*> folders, packages;
    for (uint32 i = 0; i < mSystem->GetSegmentCount(); ++i) {
      cJQDBSegment* s = mSystem->GetSegmentAt(i);
      cJQString path;
      s->GetPath(path);
      const std::string p = path.ToChar();
      if (p.find("Shared.files") != std::string::npos) folders.push_back(s);
      else if (p.find("Shared.package") != std::string::npos) packages.push_back(s);
    }
    ASSERT_EQ(folders.size(), 1u);
    ASSERT_EQ(packages.size(), 2u);
    folders.insert(folders.end(), packages.begin(), packages.end());
    EXPECT_EQ(bucket, folders);
    for (cJQDBSegment* s : bucket) s->Release();
  }
}

}  // namespace
