// The persistence system's own file calls under the fault-injecting file
// system: the start-up scan with "Groups.cache" saving, and the save road (a
// new package made, written and committed with backups), each failed at every
// call of every kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "persist/JQDBDirectoryFiles.h"
#include "persist/JQPersistResource.h"
#include "persist/KVPersistSystem.h"
#include "persist/tests/fault_fs.h"
#include "persist/tests/support/PackageCheck.h"
#include "persist/tests/support/ResourceTestSupport.h"

namespace {

using namespace jqrestest;
using jqdbtest::FaultFS;
using jqdbtest::Op;
using jqdbtest::OpName;

constexpr uint32 kTypeBlob = 0x0B10B000;

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The records of a package file by instance, "<unreadable>" when it is not sound.
std::map<uint32, std::string> Records(const std::string& path) {
  jqpkgcheck::Result check = jqpkgcheck::CheckPackageFile(path);
  if (!check.ok()) return {{0, "<unreadable: " + check.error + ">"}};
  std::map<uint32, std::string> out;
  cJQRefPtr<cJQDBSegmentPackedFile> p(new cJQDBSegmentPackedFile());
  p->Init();
  p->SetPath(cJQString(path.c_str()));
  if (!p->Open(true, false)) return {{0, "<unopenable>"}};
  cJQResourceKeyList keys;
  p->GetKeyList(&keys);
  for (const auto& k : keys) {
    uint32 size = p->GetRecordSize(k);
    std::string bytes(size, '\0');
    p->ReadRecord(k, bytes.data(), size);
    out[k.mnInstance] = bytes;
  }
  p->Close();
  p->Shutdown();
  return out;
}

// Files in a folder other than the expected ones (left-over temporary files).
std::vector<std::string> Strays(const std::string& folder, const std::vector<std::string>& expected) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && std::find(expected.begin(), expected.end(), name) == expected.end())
      out.push_back(name);
  }
  return out;
}

class PersistFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFolders.Setup();
    JQSetDataFolders(&mFolders);
    mTree.MakeDir("Game/Res/Objects");
    mTree.MakeDir("Game/Res/Catalog");
    mTree.MakeDir("User/Downloads");
  }
  void TearDown() override { JQSetDataFolders(nullptr); }
  cKVPersistSystem* NewSystem(FaultFS* fs) {
    auto* s = new cKVPersistSystem();
    s->AddRef();
    s->SetFileSystem(fs);
    s->Start();
    cJQRefPtr<cIJQPersistResourceFactory> blob(new cJQBinaryResourceFactory());
    s->RegisterResourceFactory(kClsidBinaryResourceFactory, kTypeBlob, blob.get());
    return s;
  }
  static void StopSystem(cKVPersistSystem* s) {
    s->PreAppShutdown();
    s->Stop();
    s->Release();
  }
  TempTree mTree;
  TestDataFolders mFolders{mTree};
};

// Whatever call of the scan and the cache save fails, every package keeps its
// bytes, "Groups.cache" is sound or absent, and nothing else is left behind.
TEST_F(PersistFaultTest, ScanAndGroupCacheSaveUnderEveryFault) {
  const std::string a = mTree.Path("Game/Res/Objects/a.package"), b = mTree.Path("User/Downloads/b.package"),
                    c = mTree.Path("User/Downloads/c.package"), cache = mTree.Path("User/Groups.cache");
  WritePackage(a, {{{kTypeBlob, 0x7F000010, 1, 0}, "a"}});
  WritePackage(b, {{{kTypeBlob, 0x7F000020, 1, 0}, "b"}});
  const std::string aBytes = Bytes(a), bBytes = Bytes(b);
  for (int k = 0; k < int(Op::kCount); ++k) {
    const Op kind = Op(k);
    for (uint32 n = 1;; ++n) {
      std::filesystem::remove(c);
      std::filesystem::remove(cache);
      {
        cKVPersistSystem* first = NewSystem(nullptr);  // the cache of a and b
        first->OpenResources(0xFFFF);
        StopSystem(first);
      }
      WritePackage(c, {{{kTypeBlob, 0x7F000030, 1, 0}, "c"}});  // the new cache also lists c
      const std::string cBytes = Bytes(c);
      FaultFS fs;
      fs.Reset(kind, n);
      cKVPersistSystem* system = NewSystem(&fs);
      system->OpenResources(0xFFFF);
      const bool failed = fs.failed;
      fs.Reset(kind, 0);
      StopSystem(system);
      const std::string at = std::string(OpName(kind)) + "#" + std::to_string(n);
      EXPECT_EQ(Bytes(a), aBytes) << at;
      EXPECT_EQ(Bytes(b), bBytes) << at;
      EXPECT_EQ(Bytes(c), cBytes) << at;
      if (std::filesystem::exists(cache)) {
        jqpkgcheck::Result check = jqpkgcheck::CheckPackageFile(cache);
        EXPECT_TRUE(check.ok()) << at << ": " << check.error;
      }
      if (kind != Op::kRemove) {
        EXPECT_EQ(Strays(mTree.Path("User"), {"Groups.cache"}), std::vector<std::string>()) << at;
        EXPECT_EQ(Strays(mTree.Path("User/Downloads"), {"b.package", "c.package"}), std::vector<std::string>())
            << at;
      }
      if (!failed) break;
      ASSERT_LT(n, 2000u);
    }
  }
}

// The save road: a new package made in Downloads and written, then an edit of
// it committed with backups. Whatever call fails, the package reads as before
// the step or after it, and no temporary file stays.
TEST_F(PersistFaultTest, SaveRoadUnderEveryFault) {
  const std::string path = mTree.Path("User/Downloads/Pattern-01.package");
  const cJQResourceKey first{kTypeBlob, 0x7F000061, 1, 0}, second{kTypeBlob, 0x7F000061, 2, 0};
  for (int k = 0; k < int(Op::kCount); ++k) {
    const Op kind = Op(k);
    for (uint32 n = 1;; ++n) {
      std::filesystem::remove(path);
      FaultFS fs;
      cKVPersistSystem* system = NewSystem(&fs);
      ASSERT_TRUE(system->OpenResources(0xFFFF));
      const std::string at = std::string(OpName(kind)) + "#" + std::to_string(n);
      fs.Reset(kind, n);
      // Made and written.
      cJQDBSegment* segment = nullptr;
      cJQString folder((mTree.Path("User/Downloads") + "/").c_str()), name("Pattern-01");
      bool made = system->CreateSegmentS(kIIDJQDBSegment, reinterpret_cast<void**>(&segment), 1, folder, name,
                                         kSegmentKindPackage, true) &&
                  segment;
      bool saved = made && segment->WriteRecord(first, "before", 6) && segment->Flush();
      if (!made || !std::filesystem::exists(path)) {
        EXPECT_FALSE(std::filesystem::exists(path) && saved) << at;
      } else {
        auto records = Records(path);
        if (saved) {
          EXPECT_EQ(records, (std::map<uint32, std::string>{{1, "before"}})) << at;
        } else {
          EXPECT_TRUE(records.empty() || records == (std::map<uint32, std::string>{{1, "before"}})) << at;
        }
      }
      // Edited and committed with backups.
      if (saved) {
        const auto before = Records(path);
        std::vector<cJQDBSegment*> list{segment};
        if (system->BeginEdit(list)) {
          const bool wrote = segment->WriteRecord(second, "after", 5);
          const bool committed = system->CommitEdit(list, true);
          system->EndEdit(list);
          segment->Close();
          auto after = before;
          after[2] = "after";
          const auto now = Records(path);
          if (wrote && committed) EXPECT_EQ(now, after) << at;
          else EXPECT_TRUE(now == before || now == after) << at << " holds " << now.size() << " records";
        }
      }
      const bool failed = fs.failed;
      fs.Reset(kind, 0);
      if (segment) segment->Release();
      StopSystem(system);
      if (kind != Op::kRemove) {
        EXPECT_EQ(Strays(mTree.Path("User/Downloads"), {"Pattern-01.package"}), std::vector<std::string>()) << at;
      }
      if (!failed) break;
      ASSERT_LT(n, 2000u);
    }
  }
}

// The save road in a process killed at any change it makes, before or after
// it: a new package made in Downloads and written, an edit of it committed
// with backups, the program stopped (saving "Groups.cache"). On the disk as
// the process left it, and as a power loss leaves it (only synced bytes and
// synced names), the package holds no records, the first, or both, and at
// least what was reported saved before the kill; "Groups.cache" is sound or
// absent; and the next start serves every record the package holds. The
// same when the Downloads folder is made by the save.
TEST_F(PersistFaultTest, SaveRoadKilledAtAnyChange) {
 for (const bool newFolder : {false, true}) {
  SCOPED_TRACE(newFolder ? "Downloads made by the save" : "Downloads there");
  const std::string user = mTree.Path("User"), path = mTree.Path("User/Downloads/Pattern-01.package");
  const std::string scratch = mTree.Path("crash"), marks = scratch + "/marks";
  const cJQResourceKey first{kTypeBlob, 0x7F000061, 1, 0}, second{kTypeBlob, 0x7F000061, 2, 0};
  auto road = [&](jqdbtest::CrashFS* fs) {
    auto* system = new cKVPersistSystem();
    system->AddRef();
    system->SetFileSystem(fs);
    system->Start();
    cJQRefPtr<cIJQPersistResourceFactory> blob(new cJQBinaryResourceFactory());
    system->RegisterResourceFactory(kClsidBinaryResourceFactory, kTypeBlob, blob.get());
    std::ofstream mark(marks, std::ios::trunc);
    bool ok = system->OpenResources(0xFFFF);
    cJQDBSegment* segment = nullptr;
    cJQString folder((mTree.Path("User/Downloads") + "/").c_str()), name("Pattern-01");
    ok = ok &&
         system->CreateSegmentS(kIIDJQDBSegment, reinterpret_cast<void**>(&segment), 1, folder, name,
                                kSegmentKindPackage, true) &&
         segment && segment->WriteRecord(first, "before", 6) && segment->Flush();
    mark << fs->changes << "\n" << std::flush;  // saved up to here
    if (ok) {
      std::vector<cJQDBSegment*> list{segment};
      ok = system->BeginEdit(list) && segment->WriteRecord(second, "after", 5) && system->CommitEdit(list, true);
      system->EndEdit(list);
    }
    mark << fs->changes << "\n" << std::flush;
    if (segment) {
      segment->Close();
      segment->Release();
    }
    StopSystem(system);
    return ok;
  };
  std::error_code ec;
  auto reset = [&] {
    std::filesystem::remove_all(scratch, ec);
    std::filesystem::create_directories(scratch + "/shadow");
    std::filesystem::remove_all(mTree.Path("User"), ec);
    mTree.MakeDir(newFolder ? "User" : "User/Downloads");
  };
  reset();
  const int total = jqdbtest::RunUntilKilled(user, scratch + "/shadow", 0, false, road);
  ASSERT_GT(total, 0);
  uint32 savedFirst = 0, savedBoth = 0;
  {
    std::ifstream in(marks);
    in >> savedFirst >> savedBoth;
  }
  const std::map<uint32, std::string> none, one{{1, "before"}}, both{{1, "before"}, {2, "after"}};
  ASSERT_EQ(Records(path), both);
  for (int n = 1; n <= total; ++n) {
    for (const bool after : {false, true}) {
      for (const bool powerLoss : {false, true}) {
        reset();
        jqdbtest::CrashFS::Snapshot(user, scratch + "/shadow");
        ASSERT_EQ(jqdbtest::RunUntilKilled(user, scratch + "/shadow", uint32(n), after, road), -1);
        const std::string at = std::string("killed ") + (after ? "after" : "before") + " change " +
                               std::to_string(n) + "/" + std::to_string(total) + (powerLoss ? ", power loss" : "");
        if (powerLoss) {
          // The user's folder as the power loss leaves it.
          jqdbtest::CrashFS::PowerLossView(scratch + "/shadow", user, scratch + "/view", false);
          std::filesystem::remove_all(user, ec);
          std::filesystem::rename(scratch + "/view", user);
        }
        // An empty file is the new package as made before its first header
        // (the next start skips it).
        const auto held =
            std::filesystem::exists(path) && std::filesystem::file_size(path) > 0 ? Records(path) : none;
        const uint32 done = uint32(n) - (after ? 0 : 1);  // changes that were made
        if (done >= savedBoth) EXPECT_EQ(held, both) << at;
        else if (done >= savedFirst) EXPECT_TRUE(held == one || held == both) << at;
        else EXPECT_TRUE(held == none || held == one || held == both) << at;
        const std::string cache = mTree.Path("User/Groups.cache");
        if (std::filesystem::exists(cache) && std::filesystem::file_size(cache) > 0) {
          jqpkgcheck::Result check = jqpkgcheck::CheckPackageFile(cache);
          EXPECT_TRUE(check.ok()) << at << ": " << check.error;
        }
        // The next start serves what the package holds.
        cKVPersistSystem* next = NewSystem(nullptr);
        ASSERT_TRUE(next->OpenResources(0xFFFF)) << at;
        for (const auto& [instance, text] : held) {
          cIJQBinaryResource* r = nullptr;
          const cJQResourceKey key{kTypeBlob, 0x7F000061, instance, 0};
          std::string got = "<none>";
          if (next->GetResource(key, kIIDBinaryResource, reinterpret_cast<void**>(&r)) && r) {
            got.assign(reinterpret_cast<const char*>(r->GetData()), r->GetSize());
            r->Release();
          }
          EXPECT_EQ(got, text) << at << ", record " << instance;
        }
        StopSystem(next);
      }
    }
  }
 }
}

// A user's package and record folder deleted by name stay deleted after a
// power loss (only synced names last).
TEST_F(PersistFaultTest, PackagesDeletedByNameStayDeletedAfterAPowerLoss) {
  const std::string user = mTree.Path("User"), scratch = mTree.Path("crash");
  WritePackage(mTree.Path("User/Downloads/Gone.package"), {{{kTypeBlob, 0x7F000070, 1, 0}, "gone"}});
  mTree.MakeDir("User/Downloads/Gone.files");
  std::ofstream(mTree.Path("User/Downloads/Gone.files/00000001.0b10b000")) << "gone";
  WritePackage(mTree.Path("User/Downloads/Kept.package"), {{{kTypeBlob, 0x7F000071, 1, 0}, "kept"}});
  std::filesystem::create_directories(scratch + "/shadow");
  jqdbtest::CrashFS::Snapshot(user, scratch + "/shadow");
  const int total = jqdbtest::RunUntilKilled(user, scratch + "/shadow", 0, false, [&](jqdbtest::CrashFS* fs) {
    auto* system = new cKVPersistSystem();
    system->AddRef();
    system->SetFileSystem(fs);
    system->Start();
    const bool ok = system->OpenResources(0xFFFF) && system->DeleteSegmentsOfName(cJQString("Gone"));
    StopSystem(system);
    return ok;
  });
  ASSERT_GT(total, 0);
  EXPECT_FALSE(std::filesystem::exists(mTree.Path("User/Downloads/Gone.package")));
  EXPECT_FALSE(std::filesystem::exists(mTree.Path("User/Downloads/Gone.files")));
  jqdbtest::CrashFS::PowerLossView(scratch + "/shadow", user, scratch + "/view", false);
  EXPECT_FALSE(std::filesystem::exists(scratch + "/view/Downloads/Gone.package"));
  EXPECT_FALSE(std::filesystem::exists(scratch + "/view/Downloads/Gone.files"));
  EXPECT_FALSE(Records(scratch + "/view/Downloads/Kept.package").empty());
}

// Temporary files a killed save left: beside the packages of Downloads (a
// compaction's copy, a restored backup) they go at the next start, in a
// record folder (a record's new file) at its next open for writing, and a
// private temporary folder with its spill files at the next process's first
// one; each only once its maker is gone. Those of a maker that still runs, or
// that an open holds for writing, names of any other form (older temporary
// files) and the user's own files stay.
TEST_F(PersistFaultTest, LeftoversOfAKilledSaveGoOnceTheirMakerIsGone) {
  const std::string downloads = mTree.Path("User/Downloads"), records = downloads + "/Work.files";
  mTree.MakeDir("User/Downloads/Work.files");
  WritePackage(downloads + "/kept.package", {{{kTypeBlob, 0x7F000010, 1, 0}, "a"}});
  const std::pair<std::string, std::string> kinds[] = {
      {downloads, "TempDBSegmentPackedFile_"}, {downloads, ".restore_"}, {records, ".jqdbwrite_"}};
  // A process makes one file of each kind, then ends (or waits to be stopped).
  auto maker = [&](bool stays, int pipeFd[2]) {
    const pid_t child = ::fork();
    if (child == 0) {
      std::string out;
      for (const auto& [folder, prefix] : kinds)
        if (!JQDBDefaultFileSystem()->MakeUniqueFile(folder, prefix, out)) ::_exit(1);
      if (stays) {
        char c = 0;
        if (::write(pipeFd[1], &c, 1) != 1 || ::read(pipeFd[0], &c, 1) < 0) ::_exit(2);
      }
      ::_exit(0);
    }
    return child;
  };
  auto namesOf = [&](pid_t owner) {
    std::vector<std::string> out;
    for (const auto& [folder, prefix] : kinds)
      for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind(prefix + std::to_string(owner) + "-", 0) == 0)
          out.push_back(e.path().string());
    return out;
  };
  int gonePipe[2] = {-1, -1}, livePipe[2], ackPipe[2];
  ASSERT_EQ(::pipe(livePipe), 0);
  ASSERT_EQ(::pipe(ackPipe), 0);
  const pid_t gone = maker(false, gonePipe);
  int status = 0;
  ASSERT_EQ(::waitpid(gone, &status, 0), gone);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  int ends[2] = {livePipe[0], ackPipe[1]};
  const pid_t live = maker(true, ends);
  char c;
  ASSERT_EQ(::read(ackPipe[0], &c, 1), 1);
  const std::vector<std::string> goneFiles = namesOf(gone), liveFiles = namesOf(live);
  ASSERT_EQ(goneFiles.size(), 3u);
  ASSERT_EQ(liveFiles.size(), 3u);
  // Of a maker that is gone, but held open for writing; of older forms; the user's.
  const std::string held = downloads + "/TempDBSegmentPackedFile_" + std::to_string(gone) + "-1.tmp";
  const std::vector<std::string> others = {held,
                                           downloads + "/TempDBSegmentPackedFile_3480123.tmp",
                                           downloads + "/.restore_" + std::to_string(gone) + "-x.tmp",
                                           downloads + "/TempDBSegmentPackedFile_" + std::to_string(gone) + "-1.txt",
                                           records + "/.jqdbwrite_2211.tmp"};
  for (const auto& f : others) std::ofstream(f) << "mine";
  auto holder = JQDBDefaultFileSystem()->NewFile();
  ASSERT_TRUE(holder->Open(held, true));

  cKVPersistSystem* system = NewSystem(nullptr);
  ASSERT_TRUE(system->OpenResources(0xFFFF));
  StopSystem(system);
  cJQRefPtr<cJQDBSegmentDirectoryFiles> folder(new cJQDBSegmentDirectoryFiles());
  folder->Init();
  folder->SetPath(cJQString((records + "/").c_str()));
  ASSERT_TRUE(folder->Open(true, true));
  folder->Close();
  folder->Shutdown();
  for (const auto& f : goneFiles) EXPECT_FALSE(std::filesystem::exists(f)) << f;
  for (const auto& f : liveFiles) EXPECT_TRUE(std::filesystem::exists(f)) << f;
  for (const auto& f : others) EXPECT_EQ(Bytes(f), "mine") << f;
  EXPECT_TRUE(Bytes(downloads + "/kept.package").size() > 0);
  holder->Close();

  // Private temporary folders: "jqdb-<id>-" and six characters.
  const std::string base = mTree.Path("tmp");
  const std::vector<std::pair<std::string, bool>> folders = {{"jqdb-" + std::to_string(gone) + "-a1B2c3", false},
                                                             {"jqdb-" + std::to_string(live) + "-a1B2c3", true},
                                                             {"jqdb-" + std::to_string(gone) + "-a1B2c34", true},
                                                             {"jqdb-Ab12cd", true},
                                                             {"jqdb-" + std::to_string(::getpid()) + "-zzzzzz", true}};
  for (const auto& [name, stays] : folders) {
    mTree.MakeDir("tmp/" + name);
    std::ofstream(base + "/" + name + "/Record_00000001_" + std::to_string(gone) + "-5.tmp") << "spill";
  }
  JQDBRemoveAbandonedPrivateFolders(base);
  for (const auto& [name, stays] : folders) EXPECT_EQ(std::filesystem::exists(base + "/" + name), stays) << name;

  ASSERT_EQ(::write(livePipe[1], &c, 1), 1);
  ASSERT_EQ(::waitpid(live, &status, 0), live);
  for (int fd : {livePipe[0], livePipe[1], ackPipe[0], ackPipe[1]}) ::close(fd);
}

}  // namespace
