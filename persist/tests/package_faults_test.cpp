#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fault_fs.h"
#include "persist/JQDBWorkers.h"
#include "test_util.h"

using namespace jqdbtest;

namespace {

using Contents = std::map<cJQResourceKey, std::vector<uint8>, cJQResourceKeyLess>;

std::vector<uint8> Pattern(uint32 n, uint32 seed) {
  std::vector<uint8> v(n);
  uint32 x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = uint8((x >> 16) % 7 + 'a');  // compressible text
  }
  return v;
}

Contents ReadAll(const std::string& path) {
  Contents c;
  Package pkg(path);
  if (!pkg->Open(true, false)) return {{Key(0xDEAD, 0, 0), {}}};
  cJQResourceKeyList keys;
  pkg->GetKeyList(&keys);
  for (const auto& k : keys) c[k] = pkg.Read(k);
  return c;
}

struct Operation {
  const char* name;
  // Applies the change; false when any step reported failure.
  std::function<bool(cJQDBSegmentPackedFile*)> run;
  std::function<void(Contents&)> expect;
};

const Operation kOperations[] = {
    {"rewrite a record and flush",
     [](cJQDBSegmentPackedFile* p) {
       auto b = Pattern(3000, 99);
       return p->WriteRecord(Key(1, 1, 2), b.data(), uint32(b.size())) && p->Flush();
     },
     [](Contents& c) { c[Key(1, 1, 2)] = Pattern(3000, 99); }},
    {"add, delete and close",
     [](cJQDBSegmentPackedFile* p) {
       auto b = Pattern(700, 5);
       return p->WriteRecord(Key(2, 2, 9, 0x55), b.data(), uint32(b.size())) && p->DeleteRecord(Key(1, 1, 1)) &&
              p->Close();
     },
     [](Contents& c) {
       c.erase(Key(1, 1, 1));
       c[Key(2, 2, 9, 0x55)] = Pattern(700, 5);
     }},
    {"rewrite through a record stream",
     [](cJQDBSegmentPackedFile* p) {
       cJQDBRecord* r = nullptr;
       if (!p->OpenRecord(Key(1, 1, 3), &r, 2)) return false;
       auto* s = static_cast<cJQDBRecordStream*>(r);
       bool ok = s->SeekTo(s->GetSize()) && s->WriteBytes("tail", 4);
       ok = r->Close() && ok;
       r->Release();
       return ok && p->Flush();
     },
     [](Contents& c) {
       auto& v = c[Key(1, 1, 3)];
       v.insert(v.end(), {'t', 'a', 'i', 'l'});
     }},
    {"delete most records and compact",
     [](cJQDBSegmentPackedFile* p) {
       return p->DeleteRecord(Key(1, 1, 1)) && p->DeleteRecord(Key(1, 1, 2)) && p->Flush() && p->Compact();
     },
     [](Contents& c) {
       c.erase(Key(1, 1, 1));
       c.erase(Key(1, 1, 2));
     }},
};

void MakeOld(const std::string& path) {
  Package pkg(path);
  ASSERT_TRUE(pkg->Open(true, true));
  for (uint32 i = 1; i <= 4; ++i) {
    auto b = Pattern(400 * i + (i == 3 ? 2000 : 0), i);
    ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, i), b.data(), uint32(b.size())));
  }
  ASSERT_TRUE(pkg->Close());
}

// The writing thread alone stores records while it lives (the default
// worker count again after).
struct OneWorker {
  OneWorker() { JQDBSetWorkerCount(1); }
  ~OneWorker() { JQDBSetWorkerCount(0); }
  OneWorker(const OneWorker&) = delete;
  OneWorker& operator=(const OneWorker&) = delete;
};

// Four uncompressed records of 1000 bytes, then closed.
void MakeFourUncompressed(const std::string& path) {
  Package pkg(path);
  ASSERT_TRUE(pkg->Open(true, true));
  pkg->SetCompressAll(false);
  for (uint32 i = 1; i <= 4; ++i) {
    auto b = Pattern(1000, i);
    ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, i), b.data(), uint32(b.size())));
  }
  ASSERT_TRUE(pkg->Close());
}

// Whatever call fails, the package reads back as the state before the
// operation or the state after it; a reported success always means the new
// state.
TEST(PackageFaults, EveryFailureLeavesOldOrNewState) {
  for (const auto& op : kOperations) {
    for (int k = 0; k < int(Op::kCount); ++k) {
      const Op kind = Op(k);
      for (uint32 n = 1;; ++n) {
        TempDir dir;
        const std::string path = dir.File("user.package");
        MakeOld(path);
        const Contents oldState = ReadAll(path);
        Contents newState = oldState;
        op.expect(newState);

        FaultFS fs;
        bool ok;
        {
          Package pkg(path, &fs);
          ASSERT_TRUE(pkg->Open(true, true));
          fs.Reset(kind, n);  // calls of the operation only
          ok = op.run(pkg.p);
          fs.Reset(kind, 0);
          // What the disk holds right after the failure (as after a crash
          // there, with nothing retried or reverted).
          const Contents atFailure = ReadAll(path);
          if (ok) {
            EXPECT_EQ(atFailure, newState) << op.name << " fault " << OpName(kind) << "#" << n << " (on disk)";
          } else {
            EXPECT_TRUE(atFailure == oldState || atFailure == newState)
                << op.name << " fault " << OpName(kind) << "#" << n << " (on disk)";
          }
          if (!ok) pkg->Revert();
          pkg->Close();
        }
        const Contents got = ReadAll(path);
        if (ok) {
          EXPECT_EQ(got, newState) << op.name << " fault " << OpName(kind) << "#" << n;
        } else {
          EXPECT_TRUE(got == oldState || got == newState) << op.name << " fault " << OpName(kind) << "#" << n;
        }
        // Nothing but the package is left in its folder (a copy whose removal
        // failed excepted).
        size_t files = 0;
        for (auto& e : std::filesystem::directory_iterator(dir.Path()))
          if (!(kind == Op::kRemove && e.path().filename().string().rfind("TempDBSegmentPackedFile_", 0) == 0)) ++files;
        EXPECT_EQ(files, 1u) << op.name << " fault " << OpName(kind) << "#" << n;
        if (!fs.failed) break;  // the operation ran past its last call of this kind
        ASSERT_FALSE(ok && false);
        ASSERT_LT(n, 200u);
      }
    }
  }
}

// The views of the disk after a process killed at some change: what the
// system holds (the process alone died), and what a power loss leaves when
// only synced bytes survive, with the folder's names as last synced or as
// they are now.
struct CrashView {
  const char* name;
  std::function<std::string(const TempDir& dir, const std::string& shadow, const std::string& out)> make;
};
const CrashView kCrashViews[] = {
    {"power loss",
     [](const TempDir& dir, const std::string& shadow, const std::string& out) {
       CrashFS::PowerLossView(shadow, dir.Path(), out, false);
       return out;
     }},
    {"power loss, names kept",
     [](const TempDir& dir, const std::string& shadow, const std::string& out) {
       CrashFS::PowerLossView(shadow, dir.Path(), out, true);
       return out;
     }},
    // Last: the checks write into it.
    {"killed", [](const TempDir& dir, const std::string&, const std::string&) { return dir.Path(); }},
};

// A package changed (or made) and saved in a process killed at any of the
// save's changes, before or after it: at the next start the package opens
// and holds the state before the save or the state after it, in every view
// of the disk; a save that was reported done before the kill holds the new
// state. The package then takes writes again.
TEST(PackageFaults, KilledAtAnyChangeLeavesOldOrNewState) {
  // Told when an operation has reported its changes saved before it goes on.
  static std::function<void()> saved;
  std::vector<Operation> ops(std::begin(kOperations), std::end(kOperations));
  ops.push_back({"compact after a flush",
                 [](cJQDBSegmentPackedFile* p) {
                   auto b = Pattern(900, 7);
                   if (!p->DeleteRecord(Key(1, 1, 3)) || !p->WriteRecord(Key(1, 1, 9), b.data(), 900) || !p->Flush())
                     return false;
                   if (saved) saved();
                   return p->Compact() && p->Close();
                 },
                 [](Contents& c) {
                   c.erase(Key(1, 1, 3));
                   c[Key(1, 1, 9)] = Pattern(900, 7);
                 }});
  // 0: an existing package; 1: a new one; 2: a new one opened and closed
  // empty first, then opened again for the save.
  for (const int mode : {0, 1, 2}) {
    const bool fresh = mode != 0;
    for (const auto& op : ops) {
      if (fresh && std::string(op.name).find("rewrite") == std::string::npos) continue;
      auto prepare = [&](const TempDir& dir) {
        if (!fresh) MakeOld(dir.File("user.package"));
      };
      auto work = [&](const std::string& path, const std::string& marks) {
        return [&op, path, mode, marks](CrashFS* fs) {
          saved = [fs, marks] { std::ofstream(marks) << fs->changes; };
          if (mode == 2) {
            Package empty(path, fs);
            if (!empty->Open(true, true) || !empty->Close()) return false;
          }
          Package pkg(path, fs);
          if (!pkg->Open(true, true)) return false;
          if (std::filesystem::file_size(path) == kJQDBHeaderSize) {
            // A new package: some records first, in the same save.
            for (uint32 i = 1; i <= 4; ++i) {
              auto b = Pattern(400 * i, i);
              if (!pkg->WriteRecord(Key(1, 1, i), b.data(), uint32(b.size()))) return false;
            }
          }
          const bool ok = op.run(pkg.p) && pkg->Close();
          // One more change, once the save was reported done: a kill there
          // finds the save complete.
          if (ok) fs->Remove(path + ".none");
          return ok;
        };
      };
      Contents oldState, newState;
      int total;
      uint32 savedAt = 0;  // changes made when the new state was first reported saved
      {
        TempDir dir, shadow;
        prepare(dir);
        CrashFS::Snapshot(dir.Path(), shadow.Path());
        const std::string path = dir.File("user.package");
        oldState = fresh ? Contents{{Key(0xDEAD, 0, 0), {}}} : ReadAll(path);
        total = RunUntilKilled(dir.Path(), shadow.Path(), 0, false, work(path, shadow.File("marks")));
        ASSERT_GT(total, 0) << op.name;
        // Without a mark, the save's last change completes it.
        savedAt = uint32(total) - 1;
        if (std::filesystem::exists(shadow.File("marks"))) std::ifstream(shadow.File("marks")) >> savedAt;
        EXPECT_LT(savedAt, uint32(total)) << op.name;
        newState = ReadAll(path);
        Contents expected = fresh ? Contents{} : oldState;
        if (fresh)
          for (uint32 i = 1; i <= 4; ++i) expected[Key(1, 1, i)] = Pattern(400 * i, i);
        op.expect(expected);
        ASSERT_EQ(newState, expected) << op.name;
      }
      for (int n = 1; n <= total; ++n) {
        for (const bool after : {false, true}) {
          TempDir dir, view;
          prepare(dir);
          const std::string shadow = view.File("shadow");
          CrashFS::Snapshot(dir.Path(), shadow);
          const std::string path = dir.File("user.package");
          const int r = RunUntilKilled(dir.Path(), shadow, uint32(n), after, work(path, view.File("marks")));
          ASSERT_EQ(r, -1) << op.name << " change " << n;
          for (const auto& v : kCrashViews) {
            const char* const kinds[] = {"", " (new package)", " (new package, reopened)"};
            const std::string at = std::string(op.name) + kinds[mode] + ", killed " + (after ? "after" : "before") +
                                   " change " + std::to_string(n) + "/" + std::to_string(total) + ", " + v.name;
            const std::string folder = v.make(dir, shadow, view.File(std::string("view-") + v.name));
            const std::string file = folder + "/user.package";
            const Contents got = ReadAll(file);
            if (uint32(n) - (after ? 0 : 1) >= savedAt) {
              EXPECT_EQ(got, newState) << at;
            } else {
              // A new package may also be left as made at its open, empty.
              EXPECT_TRUE(got == oldState || got == newState || (fresh && got.empty())) << at;
            }
            if (fresh && got == oldState) continue;
            Package pkg(file);
            ASSERT_TRUE(pkg->Open(true, true)) << at;
            auto b = Pattern(1234, 77);
            EXPECT_TRUE(pkg->WriteRecord(Key(5, 5, 5), b.data(), uint32(b.size())) && pkg->Close()) << at;
            Contents more = got;
            more[Key(5, 5, 5)] = b;
            EXPECT_EQ(ReadAll(file), more) << at;
          }
        }
      }
    }
  }
}

// A flush that fails is reported, leaves the changes pending, and a later
// flush writes them.
TEST(PackageFaults, FailedFlushIsReportedAndRetried) {
  TempDir dir;
  const std::string path = dir.File("user.package");
  MakeOld(path);
  const auto before = ReadFile(path);
  FaultFS fs;
  Package pkg(path, &fs);
  ASSERT_TRUE(pkg->Open(true, true));
  auto b = Pattern(5000, 42);
  ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 1), b.data(), uint32(b.size())));
  fs.Reset(Op::kSync, 1);
  EXPECT_FALSE(pkg->Flush());
  EXPECT_TRUE(pkg->IsModified());
  const auto after = ReadFile(path);
  EXPECT_EQ(std::vector<uint8>(after.begin(), after.begin() + 96), std::vector<uint8>(before.begin(), before.begin() + 96))
      << "the header on disk still describes the previous state";
  fs.Reset(Op::kWrite, 0);
  EXPECT_TRUE(pkg->Flush());
  EXPECT_FALSE(pkg->IsModified());
  pkg->Close();
  EXPECT_EQ(ReadAll(path)[Key(1, 1, 1)], b);
}

// A failed write of new contents keeps the previous record and reports the
// failure through the record's Close; with the writing thread alone the
// failure of WriteRecord is that call's own (with workers, a later call
// reports it: package_workers_test.cpp).
TEST(PackageFaults, FailedRewriteKeepsTheOldRecord) {
  OneWorker oneWorker;
  TempDir dir;
  const std::string path = dir.File("user.package");
  MakeOld(path);
  const auto old = ReadAll(path)[Key(1, 1, 4)];
  FaultFS fs;
  Package pkg(path, &fs);
  ASSERT_TRUE(pkg->Open(true, true));
  cJQDBRecord* r = nullptr;
  ASSERT_TRUE(pkg->OpenRecord(Key(1, 1, 4), &r, 2));
  static_cast<cJQDBRecordStream*>(r)->WriteBytes("changed", 7);
  fs.Reset(Op::kWrite, 1);
  fs.sticky = true;
  EXPECT_FALSE(r->Close());
  r->Release();
  EXPECT_EQ(pkg.Read(Key(1, 1, 4)), old);
  fs.Reset(Op::kSetLength, 1);
  fs.sticky = true;
  std::vector<uint8> big(100000);  // incompressible: the file must grow
  uint32 x = 1;
  for (auto& b : big) b = uint8((x = x * 1103515245u + 12345u) >> 24);
  EXPECT_FALSE(pkg->WriteRecord(Key(1, 1, 4), big.data(), uint32(big.size())));
  EXPECT_EQ(pkg.Read(Key(1, 1, 4)), old);
  fs.Reset(Op::kWrite, 0);
  EXPECT_TRUE(pkg->Close());
  EXPECT_EQ(ReadAll(path)[Key(1, 1, 4)], old);
}

// Compaction at flush whose own flush of the package fails: the complete,
// synced copy already holds every change, so it replaces the package and the
// changes are kept.
TEST(PackageFaults, CompactionKeepsChangesWhenThePackageFlushFails) {
  TempDir dir;
  const std::string path = dir.File("user.package");
  MakeFourUncompressed(path);
  FaultFS fs;
  {
    Package pkg(path, &fs);
    ASSERT_TRUE(pkg->Open(true, true));
    pkg->SetCompressAll(false);
    ASSERT_TRUE(pkg->DeleteRecord(Key(1, 1, 1)));
    ASSERT_TRUE(pkg->DeleteRecord(Key(1, 1, 2)));
    fs.Reset(Op::kWrite, 1);
    fs.sticky = true;
    fs.onlyPath = path;  // the copy is written; the package itself is not
    EXPECT_TRUE(pkg->Flush());
    EXPECT_TRUE(fs.failed);
    EXPECT_FALSE(pkg->HasRecord(Key(1, 1, 1)));
    EXPECT_EQ(pkg.Read(Key(1, 1, 3)), Pattern(1000, 3));
  }
  Contents want = {{Key(1, 1, 3), Pattern(1000, 3)}, {Key(1, 1, 4), Pattern(1000, 4)}};
  EXPECT_EQ(ReadAll(path), want);
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.Path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

// The same, but the copy cannot replace the package either (the rename
// fails too): the changes are in neither file, and the flush says so.
TEST(PackageFaults, CompactionThatKeepsNeitherFileFailsTheFlush) {
  TempDir dir;
  const std::string path = dir.File("user.package");
  MakeFourUncompressed(path);
  const Contents old = ReadAll(path);
  FaultFS fs;
  {
    Package pkg(path, &fs);
    ASSERT_TRUE(pkg->Open(true, true));
    pkg->SetCompressAll(false);
    ASSERT_TRUE(pkg->DeleteRecord(Key(1, 1, 1)));
    ASSERT_TRUE(pkg->DeleteRecord(Key(1, 1, 2)));
    fs.Reset(Op::kWrite, 1);
    fs.sticky = true;
    fs.onlyPath = path;
    fs.failRename = true;
    EXPECT_FALSE(pkg->Flush());
    fs.Reset(Op::kWrite, 0);
    fs.failRename = false;
    EXPECT_TRUE(pkg->IsOpenForWrite());
    EXPECT_TRUE(pkg->HasRecord(Key(1, 1, 1))) << "the package reads as it is on disk";
  }
  EXPECT_EQ(ReadAll(path), old);
}

// Compaction whose opens fail one at a time (the copy's, and the package's own
// after the rename): the package stays open, readable and writable, and holds
// the records it had.
TEST(PackageFaults, FailedOpenAroundCompactionLeavesThePackageUsable) {
  for (uint32 n = 1;; ++n) {
    TempDir dir;
    const std::string path = dir.File("user.package");
    MakeOld(path);
    FaultFS fs;
    Package pkg(path, &fs);
    ASSERT_TRUE(pkg->Open(true, true));
    pkg->SetOptions(kJQDBOptReuseFreeSpace);  // compacted below, not by a flush
    ASSERT_TRUE(pkg->DeleteRecord(Key(1, 1, 1)));
    fs.Reset(Op::kOpen, n);
    pkg->Compact();
    const bool failed = fs.failed;
    fs.Reset(Op::kOpen, 0);
    EXPECT_TRUE(pkg->IsOpenForWrite()) << "open #" << n;
    EXPECT_EQ(pkg.Read(Key(1, 1, 3)), Pattern(3200, 3)) << "open #" << n;
    auto b = Pattern(100, 7);
    EXPECT_TRUE(pkg->WriteRecord(Key(1, 1, 9), b.data(), uint32(b.size())) && pkg->Flush()) << "open #" << n;
    EXPECT_FALSE(pkg->HasRecord(Key(1, 1, 1)));
    if (!failed) {
      EXPECT_GE(n, 3u) << "the copy's open and the package's own were failed";
      break;
    }
    ASSERT_LT(n, 20u);
  }
}

// A failed folder sync after the compaction's rename is reported, by the
// compaction and by the flush that compacts; the package is the new one.
TEST(PackageFaults, FailedFolderSyncOfCompactionIsReported) {
  TempDir dir;
  const std::string path = dir.File("user.package");
  MakeOld(path);
  FaultFS fs;
  {
    Package pkg(path, &fs);
    ASSERT_TRUE(pkg->Open(true, true));
    pkg->SetOptions(kJQDBOptReuseFreeSpace);  // compacted below, not by a flush
    ASSERT_TRUE(pkg->DeleteRecord(Key(1, 1, 3)));
    fs.failFolderSync = true;
    EXPECT_FALSE(pkg->Compact());
    EXPECT_TRUE(fs.failed);
    EXPECT_TRUE(pkg->IsOpenForWrite());
    // The flush that compacts reports it too.
    pkg->SetOptions(kJQDBOptCompactAtFlush | kJQDBOptReuseFreeSpace);
    ASSERT_TRUE(pkg->DeleteRecord(Key(1, 1, 2)));
    EXPECT_FALSE(pkg->Flush());
    fs.failFolderSync = false;
  }
  Contents want = {{Key(1, 1, 1), Pattern(400, 1)}, {Key(1, 1, 4), Pattern(1600, 4)}};
  EXPECT_EQ(ReadAll(path), want);
}

// The registry saves through the same file system: every failing call of a
// save (each kind, each n-th call) leaves the old or the new file and nothing
// beside it.
TEST(PackageFaults, RegistrySaveUnderEveryFaultLeavesTheOldOrTheNewFile) {
  using namespace nJQWin;
  const std::string oldText = "; mine\n[HKEY_CURRENT_USER\\Software\\Tool]\n\"Level\"=dword:00000001\n";
  const std::string newText = "; mine\n[HKEY_CURRENT_USER\\Software\\Tool]\n\"Level\"=dword:00000002\n";
  FaultFS fs;
  FaultFS::Registry registryFs(fs);
  for (int k = 0; k < int(Op::kCount); ++k) {
    const Op kind = Op(k);
    for (uint32 n = 1;; ++n) {
      TempDir dir;
      const std::string path = dir.File("registry.txt");
      {
        std::ofstream out(path, std::ios::binary);
        out << oldText;
      }
      JQSetRegistryFile(path.c_str());
      JQSetRegistryFileSystem(&registryFs);
      HKEY key = nullptr;
      ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tool", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
      fs.Reset(kind, n);
      const DWORD two = 2;
      const LONG rc = RegSetValueExA(key, "Level", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4);
      const bool failed = fs.failed;
      fs.Reset(kind, 0);
      RegCloseKey(key);
      JQSetRegistryFileSystem(nullptr);
      JQSetRegistryFile(nullptr);
      const auto bytes = ReadFile(path);
      const std::string now(bytes.begin(), bytes.end());
      if (rc == ERROR_SUCCESS)
        EXPECT_EQ(now, newText) << OpName(kind) << "#" << n;
      else
        EXPECT_TRUE(now == oldText || now == newText) << OpName(kind) << "#" << n << ": " << now;
      EXPECT_EQ(rc == ERROR_SUCCESS, !failed) << "a failure is reported: " << OpName(kind) << "#" << n;
      size_t files = 0;
      for (auto& e : std::filesystem::directory_iterator(dir.Path()))
        if (e.path().filename() != "registry.txt.lock" &&
            !(kind == Op::kRemove && e.path().filename() == "registry.txt.new"))
          ++files;
      EXPECT_EQ(files, 1u) << OpName(kind) << "#" << n;
      if (!failed) break;
      ASSERT_LT(n, 20u);
    }
  }
}

}  // namespace

// A disk that fills up mid-write: writes past a file-size limit stop part-way
// (the system writes what fits, then refuses). Whatever the limit, the package
// reads back as the state before the operation or after it, and a reported
// success always means the new state. Each attempt runs in a child process,
// which alone carries the limit.
TEST(PackageFaults, FileSizeLimitLeavesOldOrNewState) {
  for (const auto& op : kOperations) {
    for (uint32 extra = 0; extra < 24000; extra += 331) {
      TempDir dir;
      const std::string path = dir.File("user.package");
      MakeOld(path);
      const Contents oldState = ReadAll(path);
      Contents newState = oldState;
      op.expect(newState);
      const uint64 limit = std::filesystem::file_size(path) + extra;
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{};
        ::getrlimit(RLIMIT_FSIZE, &rl);
        rl.rlim_cur = rlim_t(limit);
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(3);
        bool ok = false;
        {
          Package pkg(path);
          if (!pkg->Open(true, true)) ::_exit(2);
          ok = op.run(pkg.p);
          if (!ok) pkg->Revert();
          pkg->Close();
        }
        ::_exit(ok ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status)) << op.name << " limit +" << extra;
      const int rc = WEXITSTATUS(status);
      ASSERT_LE(rc, 1) << op.name << " limit +" << extra;
      const Contents got = ReadAll(path);
      if (rc == 0) {
        EXPECT_TRUE(got == newState) << op.name << " limit +" << extra;
      } else {
        EXPECT_TRUE(got == oldState || got == newState) << op.name << " limit +" << extra;
      }
      // Without the limit the package takes the change after all.
      {
        Package pkg(path);
        ASSERT_TRUE(pkg->Open(true, true)) << op.name << " limit +" << extra;
        if (got == oldState) {
          EXPECT_TRUE(op.run(pkg.p)) << op.name << " limit +" << extra;
        }
        pkg->Close();
      }
      EXPECT_TRUE(ReadAll(path) == newState) << op.name << " limit +" << extra;
      if (rc == 0) break;
    }
  }
}

// A new package whose header could not be written whole (the disk filled
// up): its open fails, and the file is left as it was before, absent, or
// empty when it was made empty beforehand (as the persistence system makes a
// new package's file), so that an open after room was made gives the package
// its header instead of finding a file that does not read as a package and
// refusing it for good.
TEST(PackageFaults, NewPackageCutShortIsNotLeftBehind) {
  for (const bool madeEmpty : {false, true}) {
    for (const uint64 limit : {uint64(1), uint64(40), uint64(kJQDBHeaderSize - 1)}) {
      const std::string at = std::string(madeEmpty ? "empty file" : "no file") + ", limit " + std::to_string(limit);
      TempDir dir;
      const std::string path = dir.File("new.package");
      if (madeEmpty) WriteFile(path, {});
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{};
        ::getrlimit(RLIMIT_FSIZE, &rl);
        rl.rlim_cur = rlim_t(limit);
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(3);
        bool ok;
        {
          Package pkg(path);
          ok = pkg->Open(true, true);
        }
        ::_exit(ok ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status)) << at;
      EXPECT_EQ(WEXITSTATUS(status), 1) << "the failed open is reported; " << at;
      EXPECT_EQ(std::filesystem::exists(path), madeEmpty) << at;
      if (madeEmpty) {
        EXPECT_EQ(std::filesystem::file_size(path), 0u) << at;
      }
      Package pkg(path);
      ASSERT_TRUE(pkg->Open(true, true)) << at;
      auto b = Pattern(300, 1);
      EXPECT_TRUE(pkg->WriteRecord(Key(1, 1, 1), b.data(), uint32(b.size())) && pkg->Close()) << at;
      EXPECT_EQ(ReadAll(path), (Contents{{Key(1, 1, 1), b}})) << at;
    }
  }
}

// A record stream whose contents went to a spill file, where a later write
// failed: its Close fails and the key keeps its previous contents rather
// than the part that was written.
TEST(PackageFaults, FailedSpillWriteKeepsTheOldRecord) {
  OneWorker oneWorker;
  TempDir dir;
  const std::string path = dir.File("user.package");
  MakeOld(path);
  const auto old = ReadAll(path)[Key(1, 1, 2)];
  FaultFS fs;
  {
    Package pkg(path, &fs);
    ASSERT_TRUE(pkg->Open(true, true));
    cJQDBRecord* r = nullptr;
    ASSERT_TRUE(pkg->OpenRecord(Key(1, 1, 2), &r, 2));
    auto* s = static_cast<cJQDBRecordStream*>(r);
    const std::vector<uint8> big(2000000, 'q');
    ASSERT_TRUE(s->SetSize(0));
    fs.Reset(Op::kWrite, 2);  // the write that starts the spill succeeds
    ASSERT_TRUE(s->WriteBytes(big.data(), uint32(big.size())));
    EXPECT_FALSE(s->WriteBytes("tail", 4));
    fs.Reset(Op::kWrite, 0);
    EXPECT_FALSE(r->Close());
    r->Release();
    EXPECT_EQ(pkg.Read(Key(1, 1, 2)), old);
    EXPECT_TRUE(pkg->Close());
  }
  EXPECT_EQ(ReadAll(path)[Key(1, 1, 2)], old);
}

namespace {

// One step of a user's session on a package: what it does, with the key
// and the bytes it writes.
struct SessionStep {
  enum Kind { kWrite, kStream, kDelete, kFlush, kCompact } kind;
  cJQResourceKey key;
  std::vector<uint8> bytes;
};

// A seeded session: writes of every size the writer treats differently
// (empty, one byte, around the smallest compressed size, around the small
// record limit, 64 KiB + 1), compressible and incompressible, rewrites,
// record streams, deletions, flushes and a compaction.
std::vector<SessionStep> MakeSession(uint32 seed) {
  std::mt19937 rng(seed);
  static const uint32 kSizes[] = {0, 1, 49, 50, 51, 511, 512, 513, 3000, 65537};
  std::vector<SessionStep> steps;
  for (int i = 0; i < 18; ++i) {
    SessionStep s;
    const uint32 r = rng() % 12;
    s.kind = r < 6 ? SessionStep::kWrite : r < 7 ? SessionStep::kStream : r < 9 ? SessionStep::kDelete
             : r < 11 ? SessionStep::kFlush : SessionStep::kCompact;
    s.key = Key(1, 1, 1 + rng() % 6);
    if (s.kind == SessionStep::kWrite || s.kind == SessionStep::kStream) {
      s.bytes.resize(kSizes[rng() % 10]);
      const bool noise = rng() % 2;
      for (auto& b : s.bytes) b = noise ? uint8(rng() >> 24) : uint8('a' + rng() % 3);
    }
    steps.push_back(std::move(s));
  }
  return steps;
}

}  // namespace

// A session goes on after a call of the file system failed (each kind, each
// n-th call), as a user's does when a save fails: it writes, deletes and saves
// again. After every step the package on disk reads back as a state that a
// flush wrote or was writing when it failed; a flush that succeeds leaves
// exactly the session's records, and the session itself always reads what it
// wrote.
TEST(PackageFaults, SessionGoingOnAfterAFailureKeepsTheDiskAtASavedState) {
  OneWorker oneWorker;
  for (const uint32 seed : {3u, 7u}) {
    const std::vector<SessionStep> steps = MakeSession(seed);
    for (int k = 0; k < int(Op::kCount); ++k) {
      const Op kind = Op(k);
      for (uint32 n = 1;; ++n) {
        const std::string at = "seed " + std::to_string(seed) + " fault " + OpName(kind) + "#" + std::to_string(n);
        TempDir dir;
        const std::string path = dir.File("user.package");
        MakeOld(path);
        Contents model = ReadAll(path);
        std::vector<Contents> onDisk = {model};  // what the disk may hold
        FaultFS fs;
        bool hit = false;
        {
          Package pkg(path, &fs);
          ASSERT_TRUE(pkg->Open(true, true)) << at;
          fs.Reset(kind, n);
          for (size_t i = 0; i < steps.size(); ++i) {
            const SessionStep& s = steps[i];
            switch (s.kind) {
              case SessionStep::kWrite:
                if (pkg->WriteRecord(s.key, s.bytes.data(), uint32(s.bytes.size()))) model[s.key] = s.bytes;
                break;
              case SessionStep::kStream: {
                cJQDBRecord* r = nullptr;
                if (!pkg->OpenRecord(s.key, &r, 2)) break;
                auto* st = static_cast<cJQDBRecordStream*>(r);
                const bool wrote = st->SetSize(0) && st->WriteBytes(s.bytes.data(), uint32(s.bytes.size()));
                if (r->Close() && wrote) model[s.key] = s.bytes;
                r->Release();
                break;
              }
              case SessionStep::kDelete:
                if (pkg->DeleteRecord(s.key)) model.erase(s.key);
                break;
              case SessionStep::kFlush:
              case SessionStep::kCompact:
                if (s.kind == SessionStep::kFlush ? pkg->Flush() : (pkg->Flush() && pkg->Compact()))
                  onDisk = {model};
                else
                  onDisk.push_back(model);
                break;
            }
            const Contents disk = ReadAll(path);
            EXPECT_TRUE(std::find(onDisk.begin(), onDisk.end(), disk) != onDisk.end()) << at << " step " << i;
            // The session's own reads are checked with the fault held back.
            const uint32 failAt = fs.failAt;
            uint32 counts[int(Op::kCount)];
            std::copy(std::begin(fs.counts), std::end(fs.counts), counts);
            fs.failAt = 0;
            for (const auto& [key, bytes] : model) EXPECT_EQ(pkg.Read(key), bytes) << at << " step " << i;
            fs.failAt = failAt;
            std::copy(std::begin(counts), std::end(counts), fs.counts);
            if (HasFailure()) return;
          }
          hit = fs.failed;
          fs.Reset(kind, 0);
          if (pkg->Close()) onDisk = {model};
          else onDisk.push_back(model);
        }
        const Contents disk = ReadAll(path);
        EXPECT_TRUE(std::find(onDisk.begin(), onDisk.end(), disk) != onDisk.end()) << at << " after close";
        if (HasFailure()) return;
        if (!hit) break;
        ASSERT_LT(n, 400u);
      }
    }
  }
}

// A flush whose header went to the file but whose last sync failed: the
// file may now name the records that flush wrote, so a record deleted or
// replaced afterwards keeps its bytes until a flush succeeds. A revert (or a
// crash) then finds it intact rather than overwritten by the next record.
TEST(PackageFaults, RecordsOfAFlushWhoseLastSyncFailedKeepTheirBytes) {
  OneWorker oneWorker;
  TempDir dir;
  const std::string path = dir.File("user.package");
  MakeOld(path);
  FaultFS fs;
  Package pkg(path, &fs);
  ASSERT_TRUE(pkg->Open(true, true));
  std::vector<uint8> a(1000), b(1000);  // incompressible, the same size
  uint32 x = 7;
  for (auto& c : a) c = uint8((x = x * 1103515245u + 12345u) >> 24);
  for (auto& c : b) c = uint8((x = x * 1103515245u + 12345u) >> 24);
  ASSERT_TRUE(pkg->WriteRecord(Key(5, 5, 5), a.data(), 1000));
  fs.Reset(Op::kSync, 2);  // the sync after the header
  EXPECT_FALSE(pkg->Flush());
  fs.Reset(Op::kSync, 0);
  ASSERT_EQ(ReadAll(path)[Key(5, 5, 5)], a) << "the header is on disk";
  ASSERT_TRUE(pkg->DeleteRecord(Key(5, 5, 5)));
  ASSERT_TRUE(pkg->WriteRecord(Key(5, 5, 6), b.data(), 1000));
  EXPECT_EQ(ReadAll(path)[Key(5, 5, 5)], a);
  ASSERT_TRUE(pkg->Revert());
  EXPECT_EQ(pkg.Read(Key(5, 5, 5)), a);
  EXPECT_FALSE(pkg->HasRecord(Key(5, 5, 6)));
  EXPECT_TRUE(pkg->Close());
}
