// The folder listing the open pass reads, and the open pass's short road for
// packages whose group list in "Groups.cache" was made from the very file: it
// must come to the answers the full examination of each file gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "framework/util/JQDirectoryList.h"
#include "persist/JQPersistResource.h"
#include "persist/KVDBProductSegments.h"
#include "persist/KVFolderListing.h"
#include "persist/KVPersistSystem.h"
#include "persist/tests/support/ResourceTestSupport.h"
#include "platform/win/JQWinSystem.h"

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

}  // namespace
