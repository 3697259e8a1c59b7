// Writing a whole package at once: the records read back from the finished
// file, and a failure leaves neither the target nor the temporary file.
#include <gtest/gtest.h>

#include <map>

#include "persist/KVNewPackageFile.h"
#include "persist/tests/fault_fs.h"
#include "persist/tests/test_util.h"

namespace {

using jqdbtest::TempDir;

TEST(NewPackageFile, RecordsReadBackAndFailuresLeaveNothing) {
  TempDir dir;
  const std::string path = dir.File("sub/folder/out.package");
  const std::vector<sKVPackageRecord> records = {{{0x53545223, 0x7F000001, 123, 0}, "first"},
                                                 {{0x49596978, 0x7F000001, 0x10, 0}, std::string(3000, 'x')}};
  ASSERT_TRUE(KVWriteNewPackageFile(path, records));
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));

  cJQRefPtr<cJQDBSegmentPackedFile> file(new cJQDBSegmentPackedFile());
  file->Init();
  file->SetPath(cJQString(path.c_str()));
  ASSERT_TRUE(file->Open(true, false));
  for (const sKVPackageRecord& r : records) {
    std::string back(file->GetRecordSize(r.key), '\0');
    uint32 size = uint32(back.size());
    file->ReadRecord(r.key, back.data(), size);
    EXPECT_EQ(back, r.bytes);
  }
  file->Close();
  file->Shutdown();

  // The target's place is taken by a folder: the rename fails, and the
  // temporary file goes away again.
  const std::string blocked = dir.File("blocked.package");
  std::filesystem::create_directories(blocked + "/inside");
  EXPECT_FALSE(KVWriteNewPackageFile(blocked, records));
  EXPECT_FALSE(std::filesystem::exists(blocked + ".new"));
  EXPECT_TRUE(std::filesystem::is_directory(blocked + "/inside"));
}

}  // namespace

namespace {

using jqdbtest::CrashFS;
using jqdbtest::RunUntilKilled;

using tRecords = std::map<std::string, std::string>;  // by instance, as text

// The records of a package file; {"<none>"} when there is no file,
// {"<unreadable>"} when it does not open.
tRecords PackageRecords(const std::string& path) {
  if (!std::filesystem::exists(path)) return {{"<none>", ""}};
  cJQRefPtr<cJQDBSegmentPackedFile> file(new cJQDBSegmentPackedFile());
  file->Init();
  file->SetPath(cJQString(path.c_str()));
  if (!file->Open(true, false)) return {{"<unreadable>", ""}};
  cJQResourceKeyList keys;
  file->GetKeyList(&keys);
  tRecords out;
  for (const auto& k : keys) {
    std::string back(file->GetRecordSize(k), '\0');
    uint32 size = uint32(back.size());
    file->ReadRecord(k, back.data(), size);
    out[std::to_string(k.mnInstance)] = back;
  }
  file->Close();
  file->Shutdown();
  return out;
}

// A package written whole (into a new folder, or over an older package) in a
// process killed at any of its changes, before or after it: after a power
// loss (only synced bytes and synced names last, a folder's name with its
// parent's sync) the target holds the old package or the new one, the new
// one once the write was reported done; and the next write of it succeeds
// and leaves no temporary file.
TEST(NewPackageFile, KilledAtAnyChangeLeavesTheOldOrTheNewPackage) {
  const std::vector<sKVPackageRecord> older = {{{0x53545223, 0x7F000001, 7, 0}, "older"}};
  const std::vector<sKVPackageRecord> two = {{{0x53545223, 0x7F000001, 1, 0}, "first"},
                                             {{0x49596978, 0x7F000001, 2, 0}, std::string(300, 'x')}};
  struct Case {
    const char* name;
    const char* target;  // under the root
    bool existing;       // an older package is there
    std::vector<sKVPackageRecord> records;
  };
  const Case cases[] = {{"new folders", "texts/en/out.package", false, two},
                        {"over an older package", "out.package", true, two},
                        {"no records, new folder", "ui/out.package", false, {}}};
  for (const Case& c : cases) {
    auto prepare = [&](const TempDir& root) {
      if (c.existing) {
        ASSERT_TRUE(KVWriteNewPackageFile(root.File(c.target), older));
      }
    };
    auto work = [&](const std::string& path) {
      return [&c, path](cIJQDBFileSystem* fs) { return KVWriteNewPackageFile(path, c.records, fs); };
    };
    tRecords oldState = {{"<none>", ""}}, newState;
    int total;
    {
      TempDir root, shadow;
      prepare(root);
      if (c.existing) oldState = PackageRecords(root.File(c.target));
      total = RunUntilKilled(root.Path(), shadow.Path(), 0, false, work(root.File(c.target)));
      ASSERT_GT(total, 0) << c.name;
      newState = PackageRecords(root.File(c.target));
      ASSERT_EQ(newState.count("<none>") + newState.count("<unreadable>"), 0u) << c.name;
    }
    for (int n = 1; n <= total; ++n)
      for (const bool after : {false, true})
        for (const bool namesKept : {false, true}) {
          TempDir root, scratch;
          prepare(root);
          const std::string shadow = scratch.File("shadow"), view = scratch.File("view");
          CrashFS::Snapshot(root.Path(), shadow);
          ASSERT_EQ(RunUntilKilled(root.Path(), shadow, uint32(n), after, work(root.File(c.target))), -1);
          CrashFS::PowerLossView(shadow, root.Path(), view, namesKept);
          const std::string at = std::string(c.name) + ", killed " + (after ? "after" : "before") + " change " +
                                 std::to_string(n) + "/" + std::to_string(total) +
                                 (namesKept ? ", power loss, names kept" : ", power loss");
          const std::string target = view + "/" + c.target;
          const tRecords got = PackageRecords(target);
          // The last change done: the write was about to report success.
          if (after && n == total) {
            EXPECT_EQ(got, newState) << at;
          } else {
            EXPECT_TRUE(got == oldState || got == newState) << at;
          }
          EXPECT_TRUE(KVWriteNewPackageFile(target, c.records)) << at;
          EXPECT_EQ(PackageRecords(target), newState) << at;
          EXPECT_FALSE(std::filesystem::exists(target + ".new")) << at;
        }
  }
}

}  // namespace
