#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "persist/KVDBProductSegments.h"
#include "fault_fs.h"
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

namespace {

// The folder's files changed behind an edit session: the record file of an
// edited record deleted, or replaced by a folder of its name. Its edit cannot
// reach the folder, and the commit says so instead of reporting success; the
// other edits are committed all the same.
TEST(FolderSegment, CommitThatCannotSaveAnEditFails) {
  for (const bool folder : {false, true}) {
    HostScope scope;
    TempDir dir;
    WriteFile(dir.File("00000001.txmt"), Text("one"));
    WriteFile(dir.File("00000002.txmt"), Text("two"));
    auto* seg = Make<cKVFolderSegment>(dir.Path());
    seg->SetDefaultGroup(0x10);
    seg->AddTypeExtension(kTxmt, "txmt");
    ASSERT_TRUE(seg->Open(true, true));
    ASSERT_TRUE(seg->BeginEditing());
    for (const uint32 instance : {1u, 2u}) {
      cJQDBRecord* w = nullptr;
      ASSERT_TRUE(seg->OpenRecord(Key(kTxmt, 0x10, instance), &w, 2));
      ASSERT_TRUE(static_cast<cJQDBRecordStream*>(w)->WriteBytes("+", 1));
      ASSERT_TRUE(w->Close());
      w->Release();
    }
    std::filesystem::remove(dir.File("00000001.txmt"));
    if (folder) std::filesystem::create_directory(dir.File("00000001.txmt"));
    EXPECT_FALSE(seg->Commit()) << folder;
    EXPECT_EQ(ReadFile(dir.File("00000002.txmt")), Text("two+")) << folder;
    seg->Release();
  }
}

// A folder edited in a process that was killed, during its session or at any
// change of its commit. At the next start the folder holds each record as
// before the commit or after it, a record moved to another key is found
// under one of the two, and a new session starts from the folder alone: no
// edit of the killed session shows in it or reaches the folder with the
// next commit. The same holds after a power loss (only synced bytes and
// names last), and a commit reported done holds every edit in all views.
TEST(FolderSegment, SessionOfAKilledProcessLeavesNoEditBehind) {
  const cJQResourceKey one = Key(kTxmt, 0x10, 1), two = Key(kTxmt, 0x10, 2), five = Key(kTxmt, 0x10, 5);
  auto prepare = [](const TempDir& dir) {
    WriteFile(dir.File("00000001.txmt"), Text("one"));
    WriteFile(dir.File("00000002.txmt"), Text("two"));
  };
  auto make = [](const std::string& path, cIJQDBFileSystem* fs) {
    auto* seg = new cKVFolderSegment;
    seg->AddRef();
    seg->SetFileSystem(fs);
    seg->Init();
    seg->SetPath(cJQString(path.c_str()));
    seg->SetDefaultGroup(0x10);
    seg->AddTypeExtension(kTxmt, "txmt");
    return seg;
  };
  // Edits record 1 and moves record 2 to record 5; commits when asked. A
  // commit reported done writes the number of changes made into `marks`.
  auto session = [&](const std::string& path, bool commit, const std::string& marks = "") {
    return [=](CrashFS* fs) {
      HostScope scope;
      auto* seg = make(path, fs);
      bool ok = seg->Open(true, true) && seg->BeginEditing();
      cJQDBRecord* w = nullptr;
      ok = ok && seg->OpenRecord(one, &w, 2) && static_cast<cJQDBRecordStream*>(w)->WriteBytes("+", 1) &&
           w->Close();
      if (w) w->Release();
      w = nullptr;
      ok = ok && seg->DeleteRecord(two) && seg->CreateRecord(five, &w) &&
           static_cast<cJQDBRecordStream*>(w)->WriteBytes("two", 3) && w->Close();
      if (w) w->Release();
      if (!commit) ::kill(::getpid(), SIGKILL);  // the program stops with the session open
      ok = ok && seg->Commit();
      if (ok && !marks.empty()) std::ofstream(marks) << fs->changes;
      seg->Release();
      return ok;
    };
  };
  using State = std::map<std::string, std::string>;
  auto records = [&](cJQDBSegment* seg) {
    State st;
    for (const auto& [name, key] : {std::pair{"1", one}, std::pair{"2", two}, std::pair{"5", five}})
      if (seg->HasRecord(key)) st[name] = ReadText(seg, key);
    return st;
  };
  const State before{{"1", "one"}, {"2", "two"}}, after{{"1", "one+"}, {"5", "two"}};
  auto check = [&](const std::string& dir, const std::string& at, bool committed) {
    HostScope scope;
    auto* seg = make(dir, nullptr);
    ASSERT_TRUE(seg->Open(true, true)) << at;
    const State found = records(seg);
    if (committed) {
      EXPECT_EQ(found, after) << at;
    } else {
      // Record by record, as before or as after.
      for (const char* name : {"1", "2", "5"}) {
        const bool asBefore = before.count(name) ? found.count(name) && found.at(name) == before.at(name)
                                                 : !found.count(name);
        const bool asAfter = after.count(name) ? found.count(name) && found.at(name) == after.at(name)
                                               : !found.count(name);
        EXPECT_TRUE(asBefore || asAfter) << at << ", record " << name;
      }
      EXPECT_TRUE(found.count("2") || found.count("5")) << at << ": the moved record is gone";
    }
    ASSERT_TRUE(seg->BeginEditing()) << at;
    EXPECT_TRUE(seg->IsUnchanged()) << at;
    EXPECT_EQ(records(seg), found) << at << ": the new session shows the folder";
    EXPECT_TRUE(seg->Commit()) << at;
    EXPECT_EQ(records(seg), found) << at << ": its commit changes nothing";
    seg->Release();
  };
  {
    TempDir dir, shadow;
    prepare(dir);
    EXPECT_EQ(RunUntilKilled(dir.Path(), shadow.Path(), 0, false, session(dir.Path(), false)), -1);
    check(dir.Path(), "killed with the session open", false);
  }
  int total;
  uint32 committedAt = 0;
  {
    TempDir dir, shadow;
    prepare(dir);
    total = RunUntilKilled(dir.Path(), shadow.Path(), 0, false, session(dir.Path(), true, shadow.File("marks")));
    ASSERT_GT(total, 0);
    std::ifstream(shadow.File("marks")) >> committedAt;
    ASSERT_GT(committedAt, 0u);
    check(dir.Path(), "committed", true);
  }
  for (int n = 1; n <= total; ++n)
    for (const bool afterChange : {false, true})
      for (const char* view : {"killed", "power loss", "power loss, names kept"}) {
        TempDir dir, scratch;
        prepare(dir);
        const std::string shadow = scratch.File("shadow");
        CrashFS::Snapshot(dir.Path(), shadow);
        const std::string marks = scratch.File("marks");
        ASSERT_EQ(RunUntilKilled(dir.Path(), shadow, uint32(n), afterChange, session(dir.Path(), true, marks)), -1);
        std::string folder = dir.Path();
        if (std::string(view) != "killed") {
          folder = scratch.File("view");
          CrashFS::PowerLossView(shadow, dir.Path(), folder, std::string(view) == "power loss, names kept");
        }
        const uint32 done = uint32(n) - (afterChange ? 0 : 1);
        check(folder,
              std::string("killed ") + (afterChange ? "after" : "before") + " change " + std::to_string(n) + "/" +
                  std::to_string(total) + ", " + view,
              done >= committedAt);
      }
}

// A record of the folder rewritten during an edit session the way resources
// are saved (open for writing, size set to 0, the new contents written):
// the copy made on the first write is cut to nothing and the new contents
// start at its beginning, with no bytes of the old ones, nor zeros, before
// them; a size set above the written bytes pads them, and writing goes on
// from where the record was cut.
TEST(FolderSegment, RewriteAfterSettingTheSizeStartsWhereTheRecordWasCut) {
  HostScope scope;
  TempDir dir;
  WriteFile(dir.File("00000001.txmt"), Text("old contents"));
  auto* seg = Make<cKVFolderSegment>(dir.Path());
  seg->SetDefaultGroup(0x10);
  seg->AddTypeExtension(kTxmt, "txmt");
  ASSERT_TRUE(seg->Open(true, true));
  ASSERT_TRUE(seg->BeginEditing());
  struct Case {
    uint32 size;
    const char* write;
    std::string want;
  } cases[] = {{0, "new", "new"}, {3, "!", "old!"}, {20, "", std::string("old contents") + std::string(8, '\0')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    cJQDBRecord* w = nullptr;
    ASSERT_TRUE(seg->OpenRecord(Key(kTxmt, 0x10, 1), &w, 3));
    auto* s = static_cast<cJQDBRecordStream*>(w);
    ASSERT_TRUE(s->SetSize(c.size));
    ASSERT_TRUE(s->WriteBytes(c.write, uint32(std::strlen(c.write))));
    ASSERT_TRUE(w->Close());
    w->Release();
    EXPECT_EQ(ReadText(seg, Key(kTxmt, 0x10, 1)), c.want);
    ASSERT_TRUE(seg->StopEditing(false));
    ASSERT_TRUE(seg->BeginEditing());
  }
  ASSERT_TRUE(seg->Commit());
  seg->Release();
}

}  // namespace

namespace {

// Seeded edit sessions on a folder segment against a model of the folder's
// records and the session's view of them: records created, rewritten as
// resources are saved (open for writing, size 0, new contents), deleted and
// read inside sessions that are committed or thrown away, and outside them.
// After every step each key of the view reads its bytes, the key list names
// each once and nothing else is found; after each session the folder on
// disk holds exactly the committed records.
TEST(FolderSegment, EditSessionsMatchAModel) {
  using tModel = std::map<cJQResourceKey, std::string, cJQResourceKeyLess>;
  HostScope scope;
  TempDir dir;
  auto* seg = Make<cKVFolderSegment>(dir.Path());
  seg->SetDefaultGroup(0x10);
  seg->AddTypeExtension(kTxmt, "txmt");
  ASSERT_TRUE(seg->Open(true, true));
  tModel folder, view;
  std::set<cJQResourceKey, cJQResourceKeyLess> deletedFromFolder, edited;  // in this session
  bool editing = false;
  std::mt19937 rng(9);
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE(step);
    const uint32 op = rng() % 100;
    const cJQResourceKey key = Key(kTxmt, 0x10, rng() % 10);
    const bool present = view.count(key) != 0;
    const std::string text = "t" + std::to_string(step) + std::string(rng() % 50, 'z');
    if (op < 20) {
      cJQDBRecord* w = nullptr;
      // In a session a record is made in the session's own folder, over
      // one of the folder's records too.
      ASSERT_EQ(seg->CreateRecord(key, &w), editing ? !edited.count(key) : !present);
      if (w && editing) {
        deletedFromFolder.erase(key);
        edited.insert(key);
      }
      if (w) {
        ASSERT_TRUE(static_cast<cJQDBRecordStream*>(w)->WriteBytes(text.data(), uint32(text.size())));
        ASSERT_TRUE(w->Close());
        w->Release();
        view[key] = text;
      }
    } else if (op < 40) {
      // In a session, opening a record for writing makes it when it is
      // missing, unless the session deleted it from the folder.
      cJQDBRecord* w = nullptr;
      ASSERT_EQ(seg->OpenRecord(key, &w, 3), present || (editing && !deletedFromFolder.count(key)));
      if (w && editing) edited.insert(key);
      if (w) {
        auto* s = static_cast<cJQDBRecordStream*>(w);
        ASSERT_TRUE(s->SetSize(0) && s->WriteBytes(text.data(), uint32(text.size())));
        ASSERT_TRUE(w->Close());
        w->Release();
        view[key] = text;
      }
    } else if (op < 55) {
      EXPECT_EQ(seg->DeleteRecord(key), present);
      view.erase(key);
      if (editing && folder.count(key)) deletedFromFolder.insert(key);
      edited.erase(key);
    } else if (op < 65) {
      if (!editing) {
        ASSERT_TRUE(seg->BeginEditing());
        editing = true;
      }
    } else if (op < 72) {
      if (editing) {
        ASSERT_TRUE(seg->Commit());
        editing = false;
        folder = view;
      }
    } else if (op < 78) {
      if (editing) {
        ASSERT_TRUE(seg->StopEditing(false));
        editing = false;
        view = folder;
      }
    }
    if (!editing) {
      folder = view;
      deletedFromFolder.clear();
      edited.clear();
    }
    cJQResourceKeyList keys;
    EXPECT_EQ(seg->GetKeyList(&keys), view.size());
    std::sort(keys.begin(), keys.end(), cJQResourceKeyLess());
    std::vector<cJQResourceKey> want;
    for (const auto& kv : view) want.push_back(kv.first);
    EXPECT_TRUE(keys == want);
    for (uint32 i = 0; i < 10; ++i) {
      const cJQResourceKey k = Key(kTxmt, 0x10, i);
      EXPECT_EQ(seg->HasRecord(k), view.count(k) == 1) << i;
      if (view.count(k)) {
        EXPECT_EQ(ReadText(seg, k), view[k]) << i;
      }
    }
    if (!editing) {
      for (uint32 i = 0; i < 10; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%08x.txmt", i);
        const auto it = folder.find(Key(kTxmt, 0x10, i));
        EXPECT_EQ(std::filesystem::exists(dir.File(name)), it != folder.end()) << name;
        if (it != folder.end()) {
          EXPECT_EQ(ReadFile(dir.File(name)), Text(it->second)) << name;
        }
      }
    }
    if (HasFailure()) break;
  }
  if (editing) seg->Commit();
  seg->Release();
}

}  // namespace

namespace {

// Seeded edit sessions on a package segment against a model: writes,
// record streams and deletes inside sessions that are committed or thrown
// away (with compactions asked for meanwhile, which wait for the commit) and
// outside them, flushes that wait while a session runs. After every step the
// package reads as the model; after each session, and when the package is
// reopened, the file holds exactly what was committed or flushed.
TEST(PackageSegment, EditSessionsMatchAModel) {
  using tModel = std::map<cJQResourceKey, std::string, cJQResourceKeyLess>;
  HostScope scope;
  TempDir dir;
  const std::string path = dir.File("edit.package");
  auto* seg = Make<cKVPackageSegment>(path);
  ASSERT_TRUE(seg->Open(true, true));
  tModel saved, view;
  bool editing = false;
  std::mt19937 rng(13);
  auto onDisk = [&] {
    tModel disk;
    Package pkg(path);
    if (!pkg->Open(true, false)) return disk;
    cJQResourceKeyList keys;
    pkg->GetKeyList(&keys);
    for (const auto& k : keys) {
      const auto v = pkg.Read(k);
      disk[k] = std::string(v.begin(), v.end());
    }
    return disk;
  };
  for (int step = 0; step < 500; ++step) {
    SCOPED_TRACE(step);
    const uint32 op = rng() % 100;
    const cJQResourceKey key = Key(1 + rng() % 2, 7, rng() % 12);
    const std::string text = "p" + std::to_string(step) + std::string(rng() % 2 ? rng() % 40 : 600, 'q');
    if (op < 30) {
      ASSERT_TRUE(seg->WriteRecord(key, text.data(), uint32(text.size())));
      view[key] = text;
    } else if (op < 40) {
      cJQDBRecord* w = nullptr;
      ASSERT_TRUE(seg->OpenRecord(key, &w, 3));
      auto* s = static_cast<cJQDBRecordStream*>(w);
      ASSERT_TRUE(s->SetSize(0) && s->WriteBytes(text.data(), uint32(text.size())));
      ASSERT_TRUE(w->Close());
      w->Release();
      view[key] = text;
    } else if (op < 52) {
      EXPECT_EQ(seg->DeleteRecord(key), view.erase(key) == 1);
    } else if (op < 60) {
      ASSERT_TRUE(seg->Flush());
      if (!editing) saved = view;
    } else if (op < 64) {
      ASSERT_TRUE(seg->Flush() && seg->Compact());
      if (!editing) saved = view;
    } else if (op < 74) {
      if (!editing) {
        ASSERT_TRUE(seg->BeginEditing());
        editing = true;
        saved = view;
      }
    } else if (op < 82) {
      if (editing) {
        ASSERT_TRUE(seg->Commit());
        editing = false;
        saved = view;
      }
    } else if (op < 88) {
      if (editing) {
        ASSERT_TRUE(seg->StopEditing(false));
        editing = false;
        view = saved;
      }
    } else if (op < 92 && !editing) {
      ASSERT_TRUE(seg->Close());
      saved = view;
      ASSERT_TRUE(seg->Open(true, true));
    }
    cJQResourceKeyList keys;
    EXPECT_EQ(seg->GetKeyList(&keys), view.size());
    for (const auto& [k, v] : view) EXPECT_EQ(ReadText(seg, k), v);
    if (op >= 52 && op < 92) {
      EXPECT_TRUE(onDisk() == saved) << "the file holds what was last saved";
    }
    if (HasFailure()) break;
  }
  if (editing) seg->Commit();
  seg->Close();
  seg->Release();
}

}  // namespace
