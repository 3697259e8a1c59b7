// The package registry: the 128-bit content digest, the two records of a
// registry file byte for byte, loading, the edge cases of the names and
// entries, saves that fail at each step, and the save road registering the
// patterns it writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <strings.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/services/KVPackageRegistryService.h"
#include "common/tests/common_test_support.h"
#include "pattern/tests/pattern_test_support.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQResourceManager.h"
#include "persist/tests/fault_fs.h"

namespace {

using namespace commontest;
namespace fs = std::filesystem;

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

cKVPackageRegistry* NewRegistry() {
  auto* r = static_cast<cKVPackageRegistry*>(static_cast<cIJQSystemService*>(KVNewPackageRegistry()));
  r->AddRef();
  return r;
}

TEST(PackageDigest, CrcVectors) {
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  uint8 reg[16];
  ASSERT_TRUE(registry->UpdateDigest(reg, "abc", 3, false));
  EXPECT_TRUE(KVDigestFromRegister(reg) == (cKVGuid{0x27C0D34F, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFE612E}));
  // Continuing is the same as one run over the joined bytes.
  uint8 split[16];
  registry->UpdateDigest(split, "a", 1, false);
  registry->UpdateDigest(split, "bc", 2, true);
  EXPECT_EQ(0, std::memcmp(reg, split, 16));
  // Runs of bytes give what one byte at a time gives, at every length and
  // alignment, through the sliced tables and through the carry-less folding
  // (32-byte steps from 64 bytes on) where the processor has it.
  std::vector<uint8> data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8(i * 131 + (i >> 3));
  for (bool carryless : {false, true}) {
    const bool on = KVSetDigestCarryless(carryless);
    if (carryless && !on) continue;
    for (uint32 start : {0u, 1u, 7u}) {
      for (uint32 length : {15u, 16u, 17u, 31u, 32u, 33u, 47u, 63u, 64u, 65u, 80u, 95u, 96u, 97u, 127u, 128u, 129u,
                            255u, 993u - start, 4999u - start}) {
        uint8 whole[16], bytewise[16];
        registry->UpdateDigest(whole, data.data() + start, length, false);
        registry->UpdateDigest(bytewise, "", 0, false);
        for (uint32 i = 0; i < length; ++i) registry->UpdateDigest(bytewise, data.data() + start + i, 1, true);
        EXPECT_EQ(0, std::memcmp(whole, bytewise, 16)) << carryless << " " << start << " " << length;
        // Continuing from a register that is not all ones.
        registry->UpdateDigest(whole, data.data(), length, true);
        for (uint32 i = 0; i < length; ++i) registry->UpdateDigest(bytewise, data.data() + i, 1, true);
        EXPECT_EQ(0, std::memcmp(whole, bytewise, 16)) << carryless << " " << start << " " << length << " continued";
      }
    }
  }
  KVSetDigestCarryless(true);
  // Nothing at all leaves the register at all ones.
  registry->UpdateDigest(reg, "", 0, false);
  EXPECT_TRUE(KVDigestFromRegister(reg) == (cKVGuid{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));
  cKVGuid none;
  EXPECT_FALSE(registry->DigestPackage(nullptr, none));
}

class Registry : public World {
 protected:
  void TearDown() override {
    for (auto& s : mOpen) s->Close();
    mOpen.clear();
    World::TearDown();
  }
  // A package in the tree holding the records, opened for reading.
  cJQDBSegment* Package(const std::string& relative, const std::vector<jqrestest::Rec>& records) {
    jqrestest::WritePackage(mTree.Path(relative), records);
    cJQRefPtr<cJQDBSegmentPackedFile> segment(new cJQDBSegmentPackedFile());
    segment->Init();
    segment->SetPath(cJQString(mTree.Path(relative).c_str()));
    EXPECT_TRUE(segment->Open(true, false));
    mOpen.push_back(segment.get());
    return segment.get();
  }
  std::string Record(const std::string& registryFile, const cJQResourceKey& key) {
    cJQRefPtr<cJQDBSegmentPackedFile> segment(new cJQDBSegmentPackedFile());
    segment->Init();
    segment->SetPath(cJQString(registryFile.c_str()));
    if (!segment->Open(true, false)) return "<no file>";
    std::string bytes(segment->GetRecordSize(key), '\0');
    uint32 n = uint32(bytes.size());
    segment->ReadRecord(key, bytes.data(), n);
    segment->Close();
    return bytes;
  }
  std::vector<cJQRefPtr<cJQDBSegmentPackedFile>> mOpen;
  const std::vector<jqrestest::Rec> kRecords = {{{0x10, 0x7F000001, 2, 0}, "second"},
                                                {{0x10, 0x7F000001, 1, 0}, "first"},
                                                {{0x05, 0x7F000009, 7, 3}, "earlier type"}};
};

TEST_F(Registry, EqualRecordsDigestAlikeWhateverTheName) {
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  cKVGuid a, b, empty, other;
  ASSERT_TRUE(registry->DigestPackage(Package("User/a.package", kRecords), a));
  // The same records written in another order, under another name.
  ASSERT_TRUE(registry->DigestPackage(Package("Else/b.package", {kRecords[2], kRecords[0], kRecords[1]}), b));
  EXPECT_TRUE(a == b);
  ASSERT_TRUE(registry->DigestPackage(Package("User/empty.package", {}), empty));
  EXPECT_TRUE(empty == (cKVGuid{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));
  ASSERT_TRUE(registry->DigestPackage(Package("User/c.package", {{{0x10, 0x7F000001, 1, 0}, "firsT"}}), other));
  EXPECT_FALSE(a == other);
  // The digest is the CRC of the records' bytes in key order.
  uint8 reg[16];
  registry->UpdateDigest(reg, "earlier type", 12, false);
  registry->UpdateDigest(reg, "first", 5, true);
  registry->UpdateDigest(reg, "second", 6, true);
  EXPECT_TRUE(KVDigestFromRegister(reg) == a);

  // Records longer than a megabyte, first and in the middle, digest as
  // their bytes do.
  std::string longer(5u << 19 | 5, '\0');
  for (size_t i = 0; i < longer.size(); ++i) longer[i] = char(i * 7 + (i >> 11));
  cKVGuid big;
  ASSERT_TRUE(registry->DigestPackage(
      Package("User/big.package", {{{0x01, 1, 1, 0}, longer}, {{0x02, 1, 1, 0}, "x"}, {{0x03, 1, 1, 0}, longer + "y"}}),
      big));
  registry->UpdateDigest(reg, longer.data(), uint32(longer.size()), false);
  registry->UpdateDigest(reg, "x", 1, true);
  registry->UpdateDigest(reg, (longer + "y").data(), uint32(longer.size() + 1), true);
  EXPECT_TRUE(KVDigestFromRegister(reg) == big);
}

TEST_F(Registry, ARecordThatCannotBeReadWholeGivesNoDigest) {
  jqrestest::WritePackage(mTree.Path("User/short.package"), kRecords);
  jqdbtest::FaultFS faults;
  cJQRefPtr<cJQDBSegmentPackedFile> segment(new cJQDBSegmentPackedFile());
  segment->SetFileSystem(&faults);
  segment->Init();
  segment->SetPath(cJQString(mTree.Path("User/short.package").c_str()));
  ASSERT_TRUE(segment->Open(true, false));
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  cKVGuid whole, digest{7, 7, 7, 7};
  ASSERT_TRUE(registry->DigestPackage(segment.get(), whole));
  faults.Reset(jqdbtest::Op::kRead, 2);  // the second record's read comes up short
  faults.sticky = true;
  EXPECT_FALSE(registry->DigestPackage(segment.get(), digest));
  EXPECT_TRUE(faults.failed);
  EXPECT_TRUE(digest == (cKVGuid{7, 7, 7, 7}));
  segment->Close();
}

TEST_F(Registry, ARecordClaimingAHugeSizeGivesNoDigestWithoutTakingTheMemory) {
  // A package from outside whose index claims a compressed record of almost
  // two gigabytes: the record cannot be read, and no buffer of that size may
  // be taken for it.
  jqrestest::WritePackage(mTree.Path("User/huge.package"), kRecords);
  {
    cJQRefPtr<cJQDBSegmentPackedFile> segment(new cJQDBSegmentPackedFile());
    segment->Init();
    segment->SetPath(cJQString(mTree.Path("User/huge.package").c_str()));
    ASSERT_TRUE(segment->Open(true, true));
    ASSERT_TRUE(segment->SetUncompressedSize(kRecords[0].key, true, 0x7FFFFF00));
    ASSERT_TRUE(segment->Close());
  }
  cJQRefPtr<cJQDBSegmentPackedFile> huge(new cJQDBSegmentPackedFile());
  huge->Init();
  huge->SetPath(cJQString(mTree.Path("User/huge.package").c_str()));
  ASSERT_TRUE(huge->Open(true, false));
  mOpen.push_back(huge);
  ASSERT_GT(huge->GetRecordSize(kRecords[0].key), 0x10000000u);
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto digestWithLittleRoom = [&] {
    // Room for a quarter of a gigabyte more than the process holds now.
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    rlimit room;
    room.rlim_cur = room.rlim_max = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
    setrlimit(RLIMIT_AS, &room);
    cKVGuid digest;
    const bool ok = registry->DigestPackage(huge.get(), digest);
    std::_Exit(ok ? 1 : 0);
  };
  EXPECT_EXIT(digestWithLittleRoom(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Registry, RecordsAreWrittenByteForByteAndReadBack) {
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  ASSERT_TRUE(registry->Start());
  ASSERT_EQ(registry->GetEntryCount(), 2u);  // the user's and the shipped entry, both empty
  EXPECT_EQ(registry->GetEntryPath(0), mTree.Path("User/ContentRegistry"));
  cJQDBSegment* pattern = Package("User/Downloads/floor_1a.package", kRecords);
  ASSERT_TRUE(registry->RegisterPackage(pattern));
  cKVGuid digest;
  ASSERT_TRUE(registry->DigestPackage(pattern, digest));
  ASSERT_TRUE(registry->Stop());

  const std::string file = mTree.Path("User/ContentRegistry");
  EXPECT_EQ(Record(file, {0xCDB467B8, 1, 1, 0}), std::string("\1\0\0\0\0\0\0\0\0\0\0\0", 12));
  std::string want("\1\0\0\0\1\0\0\0", 8);
  for (uint32 w : {digest.d0, digest.d1, digest.d2, digest.d3})
    want += std::string{char(w), char(w >> 8), char(w >> 16), char(w >> 24)};
  want += std::string("\x08\0\0\0", 4) + "floor_1a";
  EXPECT_EQ(Record(file, {0xCDB467B8, 2, 1, 0}), want);

  // A version triple as stored.
  EXPECT_EQ(cKVPackageRegistry::VersionRecordBytes({0x01020304, -2, 7}),
            (std::vector<uint8>{1, 0, 0, 0, 4, 3, 2, 1, 0xFE, 0xFF, 7, 0}));

  // Read back by a new registry.
  cJQRefPtr<cKVPackageRegistry> again;
  again.Attach(NewRegistry());
  ASSERT_TRUE(again->Start());
  uint16 index = 9;
  EXPECT_TRUE(again->FindEntryOfDigest(digest, index));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(again->FindEntryOfName("FLOOR_1A", index));
  cJQString name;
  EXPECT_TRUE(again->GetNameOfDigest(digest, name));
  EXPECT_STREQ(name.ToChar(), "floor_1a");
  again->Stop();
}

TEST_F(Registry, EdgeCasesOfNamesEntriesAndUserContent) {
  // A shipped registry holding one digest, version 1.2.3.
  const cKVGuid shippedDigest{1, 2, 3, 4};
  std::string digests("\1\0\0\0\1\0\0\0", 8);
  for (uint32 w : {1u, 2u, 3u, 4u}) digests += std::string{char(w), 0, 0, 0};
  digests += std::string("\4\0\0\0", 4) + "base";
  jqrestest::WritePackage(mTree.Path("Game/Res/ContentRegistry"),
                          {{{0xCDB467B8, 1, 1, 0}, std::string("\1\0\0\0\1\0\0\0\2\0\3\0", 12)},
                           {{0xCDB467B8, 2, 1, 0}, digests}});
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  ASSERT_TRUE(registry->Start());
  sKVVersionTriple version;
  ASSERT_TRUE(registry->GetEntryVersion(1, version));
  EXPECT_EQ(version.major, 1);
  EXPECT_EQ(version.minor, 2);
  EXPECT_EQ(version.patch, 3);
  EXPECT_FALSE(registry->GetEntryVersion(2, version));

  // A shipped digest is not the user's to forget.
  EXPECT_TRUE(registry->ForgetUserDigest(shippedDigest));
  EXPECT_TRUE(registry->IsKnownDigest(shippedDigest));
  EXPECT_FALSE(registry->ForgetUserDigest({9, 9, 9, 9}));

  // A name registered under two digests keeps its first in the names map,
  // while both digests name it.
  ASSERT_TRUE(registry->RegisterUserName("twice", {5, 5, 5, 5}));
  ASSERT_TRUE(registry->RegisterUserName("twice", {6, 6, 6, 6}));
  ASSERT_TRUE(registry->ForgetUserDigest({5, 5, 5, 5}));
  uint16 index = 7;
  EXPECT_FALSE(registry->FindEntryOfName("twice", index));  // its first digest is gone
  cJQString name;
  EXPECT_TRUE(registry->GetNameOfDigest({6, 6, 6, 6}, name));

  // User content: registered names answer by their entry, others by folder.
  mTree.MakeDir("User/Downloads/Sub");
  mTree.MakeDir("Elsewhere");
  EXPECT_TRUE(registry->IsUserContent(mTree.Path("User/Downloads/Sub/new.package").c_str()));
  EXPECT_FALSE(registry->IsUserContent(mTree.Path("Elsewhere/new.package").c_str()));
  EXPECT_FALSE(registry->IsUserContent(mTree.Path("User/Downloads/../../Elsewhere/new.package").c_str()));
  EXPECT_FALSE(registry->IsUserContent(mTree.Path("User/../Elsewhere/x.package").c_str()));
  EXPECT_FALSE(registry->IsUserContent(mTree.Path("User/Downloads/base.package").c_str()));  // shipped name
  // A link inside the user's folder that leads out of it is not the user's.
  fs::create_directory_symlink(mTree.Path("Elsewhere"), mTree.Path("User/Link"));
  EXPECT_FALSE(registry->IsUserContent(mTree.Path("User/Link/new.package").c_str()));

  // A user package of the shipped name, in other case, registered and
  // unregistered: the shipped package stays known by its name.
  cJQDBSegment* mine = Package("User/Downloads/BASE.package", kRecords);
  ASSERT_TRUE(registry->RegisterPackage(mine));
  ASSERT_TRUE(registry->UnregisterPackage(mine));
  index = 7;
  EXPECT_TRUE(registry->FindEntryOfName("base", index));
  EXPECT_EQ(index, 1);

  // The user's entry is written at stop, once.
  ASSERT_TRUE(registry->Stop());
  const std::string file = mTree.Path("User/ContentRegistry");
  ASSERT_TRUE(fs::exists(file));
  fs::remove(file);
  ASSERT_TRUE(registry->Stop());
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(Registry, DamagedRegistryFilesLoadAsEmptyEntries) {
  const struct {
    const char* what;
    std::string digests;
  } cases[] = {
      {"short", std::string("\1\0\0\0", 4)},
      {"count past the record", std::string("\1\0\0\0\xFF\xFF\xFF\x0F", 8) + std::string(40, 'x')},
      {"name past the record", std::string("\1\0\0\0\1\0\0\0", 8) + std::string(16, '\1') + std::string("\xFF\xFF\0\0", 4) + "ab"},
      {"second entry cut", std::string("\1\0\0\0\2\0\0\0", 8) + std::string(16, '\1') + std::string("\1\0\0\0", 4) + "a" + std::string(10, '\2')},
  };
  for (const auto& c : cases) {
    jqrestest::WritePackage(mTree.Path("User/ContentRegistry"),
                            {{{0xCDB467B8, 1, 1, 0}, std::string("\1\0\0\0\5\0\0\0", 8)},  // a short version
                             {{0xCDB467B8, 2, 1, 0}, c.digests}});
    cJQRefPtr<cKVPackageRegistry> registry;
    registry.Attach(NewRegistry());
    ASSERT_TRUE(registry->Start()) << c.what;
    sKVVersionTriple version;
    ASSERT_TRUE(registry->GetEntryVersion(0, version));
    EXPECT_EQ(version.major, 0) << c.what;
    EXPECT_FALSE(registry->IsKnownDigest({0x01010101, 0x01010101, 0x01010101, 0x01010101})) << c.what;
    registry->Stop();
  }
  // A file that is no package.
  std::ofstream(mTree.Path("User/ContentRegistry"), std::ios::binary) << "no package";
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  ASSERT_TRUE(registry->Start());
  EXPECT_EQ(registry->GetEntryCount(), 2u);
  registry->Stop();
  EXPECT_EQ(Bytes(mTree.Path("User/ContentRegistry")), "no package");  // nothing changed, nothing written
}

TEST_F(Registry, ASaveThatFailsAtAnyStepKeepsTheOldFile) {
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  ASSERT_TRUE(registry->Start());
  ASSERT_TRUE(registry->RegisterUserName("old", {1, 1, 1, 1}));
  ASSERT_TRUE(registry->SaveUserRegistry());
  const std::string file = mTree.Path("User/ContentRegistry");
  const std::string before = Bytes(file);
  ASSERT_FALSE(before.empty());
  jqdbtest::FaultFS faults;
  registry->SetFileSystem(&faults);
  for (jqdbtest::Op op : {jqdbtest::Op::kMakeTemp, jqdbtest::Op::kOpen, jqdbtest::Op::kWrite, jqdbtest::Op::kSync,
                          jqdbtest::Op::kRename}) {
    faults.Reset(op, 1);
    ASSERT_TRUE(registry->RegisterUserName("new", {2, 2, 2, uint32(op)}));
    EXPECT_FALSE(registry->SaveUserRegistry()) << jqdbtest::OpName(op);
    EXPECT_TRUE(faults.failed) << jqdbtest::OpName(op);
    EXPECT_EQ(Bytes(file), before) << jqdbtest::OpName(op);
    for (auto& e : fs::directory_iterator(mTree.Path("User")))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << jqdbtest::OpName(op);
  }
  faults.Reset(jqdbtest::Op::kWrite, 0);
  EXPECT_TRUE(registry->SaveUserRegistry());
  EXPECT_NE(Bytes(file), before);
  registry->SetFileSystem(nullptr);
  registry->Stop();
}

// The user registry saved by a process killed at any change of the save,
// before or after it: the registry file is the old one or the new one, on
// the disk as the process left it and as a power loss leaves it (only synced
// bytes, the folder's names as last synced or as they are now); once the
// save was reported done, the new one.
TEST_F(Registry, ASaveKilledAtAnyChangeLeavesTheOldOrTheNewFile) {
  {
    cJQRefPtr<cKVPackageRegistry> registry;
    registry.Attach(NewRegistry());
    ASSERT_TRUE(registry->Start());
    ASSERT_TRUE(registry->RegisterUserName("old", {1, 1, 1, 1}));
    ASSERT_TRUE(registry->SaveUserRegistry());
    registry->Stop();
  }
  const std::string folder = mTree.Path("User"), file = folder + "/ContentRegistry";
  const std::string before = Bytes(file);
  auto save = [&](cIJQDBFileSystem* fs) {
    cJQRefPtr<cKVPackageRegistry> registry;
    registry.Attach(NewRegistry());
    if (!registry->Start()) return false;
    registry->SetFileSystem(fs);
    const bool ok = registry->RegisterUserName("new", {2, 2, 2, 2}) && registry->SaveUserRegistry();
    if (ok) fs->Remove(file + ".none");  // one more change, after the save was reported done
    return ok;
  };
  // What the save writes, and how many changes it makes.
  const std::string keep = folder + "/kept";
  fs::copy_file(file, keep);
  int total;
  std::string after;
  const std::string shadow = mTree.Path("crash/shadow"), views = mTree.Path("crash/views");
  {
    fs::create_directories(shadow);
    total = jqdbtest::RunUntilKilled(folder, shadow, 0, false, save);
    ASSERT_GT(total, 0);
    after = Bytes(file);
    ASSERT_NE(after, before);
  }
  for (int n = 1; n <= total; ++n) {
    for (const bool afterChange : {false, true}) {
      fs::remove(file);
      fs::copy_file(keep, file);
      for (auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".tmp") fs::remove(e.path());
      fs::remove_all(mTree.Path("crash"));
      jqdbtest::CrashFS::Snapshot(folder, shadow);
      ASSERT_EQ(jqdbtest::RunUntilKilled(folder, shadow, uint32(n), afterChange, save), -1);
      const std::string at =
          std::string("killed ") + (afterChange ? "after" : "before") + " change " + std::to_string(n);
      jqdbtest::CrashFS::PowerLossView(shadow, folder, views + "/synced", false);
      jqdbtest::CrashFS::PowerLossView(shadow, folder, views + "/names", true);
      const std::pair<const char*, std::string> seen[] = {{"killed", file},
                                                          {"power loss", views + "/synced/ContentRegistry"},
                                                          {"power loss, names kept", views + "/names/ContentRegistry"}};
      for (const auto& [view, path] : seen) {
        const std::string now = Bytes(path);
        if (n == total) {
          EXPECT_EQ(now, after) << at << ", " << view;
        } else {
          EXPECT_TRUE(now == before || now == after) << at << ", " << view << ": " << now.size() << " bytes";
        }
      }
    }
  }
  fs::remove(keep);
}

// The user registry saved into a user folder that the save makes, in a
// process killed at any change: after a power loss (a folder's name lasts
// only with its parent's sync) the file is absent or the new one, and the new
// one once the save was reported done.
TEST_F(Registry, ASaveIntoANewFolderLastsOnceReportedDone) {
  const std::string root = mTree.Root(), user = mTree.Path("User");
  const jqrestest::TempTree scratch;
  const std::string shadow = scratch.Path("shadow"), view = scratch.Path("view");
  auto save = [&](cIJQDBFileSystem* fs) {
    cJQRefPtr<cKVPackageRegistry> registry;
    registry.Attach(NewRegistry());
    if (!registry->Start()) return false;
    registry->SetFileSystem(fs);
    return registry->RegisterUserName("new", {2, 2, 2, 2}) && registry->SaveUserRegistry();
  };
  auto reset = [&] {
    fs::remove_all(shadow);
    fs::remove_all(view);
    fs::remove_all(user);
  };
  reset();
  fs::create_directories(shadow);
  const int total = jqdbtest::RunUntilKilled(root, shadow, 0, false, save);
  ASSERT_GT(total, 0);
  const std::string after = Bytes(user + "/ContentRegistry");
  ASSERT_FALSE(after.empty());
  for (int n = 1; n <= total; ++n)
    for (const bool afterChange : {false, true}) {
      reset();
      jqdbtest::CrashFS::Snapshot(root, shadow);
      ASSERT_EQ(jqdbtest::RunUntilKilled(root, shadow, uint32(n), afterChange, save), -1);
      jqdbtest::CrashFS::PowerLossView(shadow, root, view, false);
      const std::string at = std::string("killed ") + (afterChange ? "after" : "before") + " change " +
                             std::to_string(n) + "/" + std::to_string(total);
      const std::string file = view + "/User/ContentRegistry";
      if (n == total && afterChange) {
        EXPECT_EQ(Bytes(file), after) << at;
      } else {
        EXPECT_TRUE(!fs::exists(file) || Bytes(file) == after) << at;
      }
    }
}

// The new file of a save killed before its rename is removed at the next
// start once its maker is gone; this process's own, and names of another
// form, stay.
TEST_F(Registry, TheNewFileOfAKilledSaveGoesAtTheNextStart) {
  const std::string user = mTree.Path("User");
  mTree.MakeDir("User");
  const pid_t child = ::fork();
  if (child == 0) {
    std::string out;
    ::_exit(JQDBDefaultFileSystem()->MakeUniqueFile(user, "ContentRegistry", out) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string mine;
  ASSERT_TRUE(JQDBDefaultFileSystem()->MakeUniqueFile(user, "ContentRegistry", mine));
  const std::string gone = user + "/ContentRegistry" + std::to_string(child) + "-", older = user + "/ContentRegistry77.tmp";
  std::ofstream(older) << "older";
  auto left = [&] {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(user))
      if (e.path().string().rfind(gone, 0) == 0) out.push_back(e.path().string());
    return out;
  };
  ASSERT_EQ(left().size(), 1u);
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  ASSERT_TRUE(registry->Start());
  EXPECT_TRUE(left().empty());
  EXPECT_TRUE(fs::exists(mine));
  EXPECT_EQ(Bytes(older), "older");
  registry->Stop();
  fs::remove(mine);
  fs::remove(older);
}

// A user's package removed stays removed after a power loss (only synced
// names last).
TEST_F(Registry, ARemovedPackageStaysRemovedAfterAPowerLoss) {
  auto* manager = new cJQResourceManager();
  ASSERT_TRUE(mFrameWork.RegisterService(manager));
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  ASSERT_TRUE(registry->Start());
  cJQDBSegment* mine = Package("User/Downloads/mine.package", {{{1, 2, 3, 0}, "mine"}});
  manager->AddSegment(mine);
  ASSERT_TRUE(registry->RegisterPackage(mine));
  const jqrestest::TempTree scratch;
  const std::string root = mTree.Path("User"), shadow = scratch.Path("shadow"), view = scratch.Path("view");
  jqdbtest::CrashFS::Snapshot(root, shadow);
  const int total = jqdbtest::RunUntilKilled(root, shadow, 0, false, [&](cIJQDBFileSystem* fs) {
    registry->SetFileSystem(fs);
    return registry->RemovePackage(mine);
  });
  ASSERT_GE(total, 0);
  EXPECT_FALSE(fs::exists(mTree.Path("User/Downloads/mine.package")));
  jqdbtest::CrashFS::PowerLossView(shadow, root, view, false);
  EXPECT_TRUE(fs::is_directory(view + "/Downloads"));
  EXPECT_FALSE(fs::exists(view + "/Downloads/mine.package"));
  registry->Stop();
  manager->Stop();
  mFrameWork.UnregisterService(manager);
}

TEST_F(Registry, RebuildKeepsTheUsersEntryAndRemoveDeletesOnlyUserPackages) {
  auto* manager = new cJQResourceManager();
  ASSERT_TRUE(mFrameWork.RegisterService(manager));
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  ASSERT_TRUE(registry->Start());
  cJQDBSegment* shipped = Package("Game/Res/shipped.package", kRecords);
  cJQDBSegment* mine = Package("User/Downloads/mine.package", {{{1, 2, 3, 0}, "mine"}});
  manager->AddSegment(shipped);
  manager->AddSegment(mine);
  ASSERT_TRUE(registry->RegisterPackage(mine));
  ASSERT_TRUE(registry->SaveUserRegistry());
  const std::string userFile = Bytes(mTree.Path("User/ContentRegistry"));
  ASSERT_TRUE(registry->RebuildShippedRegistry({2, 0, 1}));
  EXPECT_EQ(Bytes(mTree.Path("User/ContentRegistry")), userFile);
  uint16 index = 9;
  EXPECT_TRUE(registry->FindEntryOfName("mine", index));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(registry->FindEntryOfName("shipped", index));
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(fs::exists(mTree.Path("Game/Res/ContentRegistry")));
  EXPECT_TRUE(registry->FindEntryOfResource({1, 2, 3, 0}, index));
  EXPECT_EQ(index, 0);
  // An added entry leaves the file at its path alone until it is saved.
  const std::string other = mTree.Path("Other.registry");
  std::ofstream(other, std::ios::binary) << "kept";
  ASSERT_TRUE(registry->AddEntryFromOpenPackages({3, 0, 0}, other.c_str()));
  EXPECT_EQ(Bytes(other), "kept");
  EXPECT_EQ(registry->GetEntryCount(), 3u);

  // Removing a package outside the user's folder never deletes its file.
  ASSERT_TRUE(registry->RemovePackage(shipped));
  EXPECT_TRUE(fs::exists(mTree.Path("Game/Res/shipped.package")));
  EXPECT_FALSE(registry->FindEntryOfName("shipped", index));
  ASSERT_TRUE(registry->RemovePackage(mine));
  EXPECT_FALSE(fs::exists(mTree.Path("User/Downloads/mine.package")));
  EXPECT_FALSE(manager->HasSegment(mine));
  registry->Stop();
  manager->Stop();
  mFrameWork.UnregisterService(manager);
}

// Long seeded runs of the user entry's operations against a plain model: the
// digests and their names held, and the names map (case ignored, a name keeps
// the first digest that brought it; dropping a digest drops the name only
// where it stood for that digest). Every digest has one fixed name; names
// repeat across digests, also differing only in case, and include the empty
// name, odd bytes and long names.
TEST_F(Registry, RandomRunsMatchAModelThroughSavesAndReloads) {
  struct sLess {
    bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
  };
  const std::vector<std::string> names = {"Brick",      "BRICK",  "brick", "", "a b;c\\d/e.f", "\xC3\xA9t\xC3\xA9",
                                          "\xFF\x01\x7F", "floor_1a", std::string(255, 'x'), std::string(4097, 'Y')};
  std::mt19937 random(20261220);
  std::vector<cKVGuid> pool = {{0, 0, 0, 0}, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {1, 0, 0, 0}, {0, 0, 0, 1}};
  while (pool.size() < 40) pool.push_back({uint32(random()), uint32(random()), uint32(random()), uint32(random())});
  auto nameOf = [&](size_t i) { return names[i % names.size()]; };
  auto key = [](const cKVGuid& g) { return std::tie(g.d0, g.d1, g.d2, g.d3); };

  std::map<size_t, std::string> held;          // pool index -> name
  std::map<std::string, size_t, sLess> named;  // the names map; exact until a reload
  bool exactNames = true;

  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  ASSERT_TRUE(registry->Start());
  // After a reload, right away every carried name answers; later ones only
  // never answer for a name no held digest carries.
  auto check = [&](const std::string& when, bool loose) {
    for (size_t i = 0; i < pool.size(); ++i) {
      uint16 index = 9;
      cJQString name;
      const bool has = held.count(i) != 0;
      ASSERT_EQ(registry->IsKnownDigest(pool[i]), has) << when << " digest " << i;
      ASSERT_EQ(registry->FindEntryOfDigest(pool[i], index), has) << when << " digest " << i;
      ASSERT_EQ(registry->GetNameOfDigest(pool[i], name), has) << when << " digest " << i;
      if (has) {
        ASSERT_EQ(index, 0) << when;
        ASSERT_EQ(std::string(name.ToChar()), held[i]) << when << " digest " << i;
      }
    }
    for (const std::string& n : names) {
      bool carried = false;
      for (const auto& [i, m] : held) carried = carried || (!n.empty() && strcasecmp(m.c_str(), n.c_str()) == 0);
      uint16 index = 9;
      const bool found = registry->FindEntryOfName(n.c_str(), index);
      if (exactNames) {
        auto it = named.find(n);
        ASSERT_EQ(found, !n.empty() && it != named.end() && held.count(it->second) != 0)
            << when << " name '" << n.substr(0, 20) << "'";
      } else if (!loose) {
        ASSERT_EQ(found, carried) << when << " name '" << n.substr(0, 20) << "'";
      } else if (found) {
        ASSERT_TRUE(carried) << when << " name '" << n.substr(0, 20) << "'";
      }
      if (found) {
        ASSERT_EQ(index, 0) << when;
      }
    }
  };
  auto step = [&](int s) {
    const size_t i = random() % pool.size();
    if (random() % 3 != 0) {
      ASSERT_TRUE(registry->RegisterUserName(nameOf(i).c_str(), pool[i]));
      held[i] = nameOf(i);
      named.emplace(nameOf(i), i);
    } else {
      ASSERT_EQ(registry->ForgetUserDigest(pool[i]), held.count(i) != 0) << "step " << s;
      if (held.count(i)) {
        auto it = named.find(held[i]);
        if (it != named.end() && it->second == i) named.erase(it);
        held.erase(i);
      }
    }
  };

  // Without reloads the names map is known exactly.
  for (int s = 0; s < 3000; ++s) {
    step(s);
    ASSERT_NO_FATAL_FAILURE(check("step " + std::to_string(s), false));
  }

  // Saves and reloads: the file holds exactly the model, sorted by digest,
  // and a new registry reads back every digest and name.
  const std::string file = mTree.Path("User/ContentRegistry");
  for (int round = 0; round < 25; ++round) {
    for (int s = 0; s < 40; ++s) {
      step(s);
      ASSERT_NO_FATAL_FAILURE(check("round " + std::to_string(round) + " step " + std::to_string(s), true));
    }
    ASSERT_TRUE(registry->SaveUserRegistry());
    std::vector<std::pair<cKVGuid, std::string>> want;
    for (const auto& [i, n] : held) want.emplace_back(pool[i], n);
    std::sort(want.begin(), want.end(), [&](const auto& a, const auto& b) { return key(a.first) < key(b.first); });
    const std::vector<uint8> bytes = cKVPackageRegistry::DigestRecordBytes(want);
    ASSERT_EQ(Record(file, {0xCDB467B8, 2, 1, 0}), std::string(bytes.begin(), bytes.end())) << "round " << round;
    ASSERT_TRUE(registry->Stop());
    registry.Attach(NewRegistry());
    ASSERT_TRUE(registry->Start());
    ASSERT_EQ(registry->GetEntryCount(), 2u);
    // Which of several digests a shared name now stands for depends on the
    // load order: from here on only whether some held digest carries it.
    exactNames = false;
    ASSERT_NO_FATAL_FAILURE(check("reload " + std::to_string(round), false));
  }
  registry->Stop();
}

// The save road over the stand-in installation, with the registry service.
class RegisteredPatterns : public pattest::PatternWorld {};

TEST_F(RegisteredPatterns, TheSaveRoadRegistersEveryPatternItWrites) {
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  ASSERT_TRUE(mFrameWork.RegisterService(registry.get()));
  ASSERT_TRUE(registry->Start());
  mServices.registry = nullptr;  // the registered service
  sKVPatternResult built;
  ASSERT_TRUE(KVBuildPattern(Inputs(kEntryKindFloor, WriteImage(8, 8)), mServices, &built));
  uint16 index = 9;
  EXPECT_TRUE(registry->FindEntryOfName(built.packageName.c_str(), index));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(registry->IsUserContent(built.packagePath.c_str()));
  registry->Stop();
  mFrameWork.UnregisterService(registry.get());
}


// Many saves and deletes with the registry service: after each step the
// registry knows exactly the patterns whose packages are there, the
// catalogue lists exactly them, and a package name that is taken already
// (in any case) makes the save fail without touching that file.
TEST_F(RegisteredPatterns, ManySavesAndDeletesKeepTheRegistryAndCatalogueInStep) {
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  ASSERT_TRUE(mFrameWork.RegisterService(registry.get()));
  ASSERT_TRUE(registry->Start());
  mServices.registry = nullptr;
  struct sLive {
    sint32 kind;
    std::string path, name;
    uint32 group;
    cKVGuid digest;
  };
  std::vector<sLive> live;
  std::vector<cKVGuid> gone;
  const std::string image = WriteImage(8, 8);
  std::mt19937 random(1220);
  auto entriesOf = [&](sint32 kind) {
    tKVEntryList list;
    if (kind == kEntryKindTerrainPaint)
      mCatalog->GetTerrainPaintEntries(list);
    else
      mCatalog->GetFloorWallEntries(list, kind == kEntryKindFloor ? 0 : 1);
    std::multiset<uint32> groups;
    for (auto* e : list) groups.insert(e->GetGroup());
    return groups;
  };
  std::multiset<uint32> standIn[7];
  for (sint32 kind : {kEntryKindFloor, kEntryKindWall, kEntryKindTerrainPaint}) standIn[kind] = entriesOf(kind);
  auto check = [&](const std::string& when) {
    for (sint32 kind : {kEntryKindFloor, kEntryKindWall, kEntryKindTerrainPaint}) {
      std::multiset<uint32> want = standIn[kind];
      for (const sLive& l : live)
        if (l.kind == kind) want.insert(l.group);
      ASSERT_EQ(entriesOf(kind), want) << when << " kind " << kind;
    }
    for (const sLive& l : live) {
      uint16 index = 9;
      cJQString name;
      ASSERT_TRUE(fs::exists(l.path)) << when;
      ASSERT_TRUE(registry->FindEntryOfDigest(l.digest, index) && index == 0) << when << " " << l.name;
      ASSERT_TRUE(registry->GetNameOfDigest(l.digest, name)) << when;
      ASSERT_EQ(std::string(name.ToChar()), l.name) << when;
      ASSERT_TRUE(registry->FindEntryOfName(l.name.c_str(), index) && index == 0) << when << " " << l.name;
      ASSERT_TRUE(registry->IsUserContent(l.path.c_str())) << when;
    }
    for (const cKVGuid& g : gone) ASSERT_FALSE(registry->IsKnownDigest(g)) << when;
  };
  const sint32 kinds[] = {kEntryKindFloor, kEntryKindWall, kEntryKindTerrainPaint};
  for (int step = 0; step < 240; ++step) {
    const std::string when = "step " + std::to_string(step);
    if (!live.empty() && random() % 3 == 0) {
      // The list's delete: the registry forgets the package, the catalogue
      // deletes it and reads its lists again.
      const size_t at = random() % live.size();
      const sLive doomed = live[at];
      tKVEntryList list;
      if (doomed.kind == kEntryKindTerrainPaint)
        mCatalog->GetTerrainPaintEntries(list);
      else
        mCatalog->GetFloorWallEntries(list, doomed.kind == kEntryKindFloor ? 0 : 1);
      cJQRefPtr<cKVPatternCatalogEntry> entry;
      for (auto* e : list)
        if (e->GetGroup() == doomed.group) entry = e;
      ASSERT_TRUE(entry) << when;
      cJQDBSegment* found = nullptr;
      ASSERT_TRUE(mPersist->FindSegmentWithKey(entry->GetKey(), &found) && found) << when;
      ASSERT_TRUE(registry->UnregisterPackage(found)) << when;
      found->Release();
      ASSERT_TRUE(mCatalog->DeleteEntryPackage(entry.get())) << when;
      mCatalog->Clear();
      mCatalog->Load();
      live.erase(live.begin() + long(at));
      gone.push_back(doomed.digest);
      ASSERT_FALSE(fs::exists(doomed.path)) << when;
    } else {
      const sint32 kind = kinds[random() % 3];
      const char* prefix = kind == kEntryKindFloor ? "floor_" : kind == kEntryKindWall ? "wall_" : "terrainPaint_";
      char hex[16];
      std::snprintf(hex, sizeof hex, "%x", mNextId + 1);
      if (step % 7 == 3) {
        // The next package name is taken, in some case: that save fails and
        // leaves the file as it was; the next one takes a new number.
        std::string taken = std::string(prefix) + hex + ".package";
        if (step % 2)
          for (char& c : taken) c = char(std::toupper(uint8(c)));
        const std::string path = Downloads() + "/" + taken;
        { std::ofstream(path, std::ios::binary) << "someone else's package"; }
        ASSERT_FALSE(KVBuildPattern(Inputs(kind, image), mServices)) << when;
        ASSERT_EQ(Bytes(path), "someone else's package") << when;
      }
      sKVPatternResult built;
      ASSERT_TRUE(KVBuildPattern(Inputs(kind, image), mServices, &built)) << when;
      cJQDBSegment* found = nullptr;
      cJQResourceKeyList keys;
      ASSERT_GT(mPersist->CollectKeysOfGroup(keys, built.group), 0u) << when;
      ASSERT_TRUE(mPersist->FindSegmentWithKey(keys[0], &found) && found) << when;
      cKVGuid digest;
      ASSERT_TRUE(registry->DigestPackage(found, digest)) << when;
      found->Release();
      live.push_back({kind, built.packagePath, built.packageName, built.group, digest});
    }
    ASSERT_NO_FATAL_FAILURE(check(when));
  }
  EXPECT_GT(live.size(), 60u);
  EXPECT_GT(gone.size(), 40u);
  // The next start reads back the same registry, which holds the live
  // patterns' digests and no other.
  ASSERT_TRUE(registry->Stop());
  {
    cJQRefPtr<cJQDBSegmentPackedFile> file(new cJQDBSegmentPackedFile());
    file->Init();
    file->SetPath(cJQString(mTree.Path("User/ContentRegistry").c_str()));
    ASSERT_TRUE(file->Open(true, false));
    const cJQResourceKey key{0xCDB467B8, 2, 1, 0};
    std::vector<uint8> bytes(file->GetRecordSize(key));
    uint32 n = uint32(bytes.size());
    ASSERT_GE(bytes.size(), 8u);
    ASSERT_EQ(file->ReadRecord(key, bytes.data(), n), bytes.size());
    file->Close();
    EXPECT_EQ(uint32(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24), uint32(live.size()));
  }
  registry.Attach(NewRegistry());
  ASSERT_TRUE(registry->Start());
  ASSERT_NO_FATAL_FAILURE(check("after a restart"));
  registry->Stop();
  mFrameWork.UnregisterService(registry.get());
}

}  // namespace
