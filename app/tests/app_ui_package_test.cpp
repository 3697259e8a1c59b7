// The UI package build: the source folder's scripts, images and texts become
// package records under the keys their names give; every misnamed or broken
// file stops the build with its name.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/KVUIPackage.h"
#include "persist/KVStringSet.h"

namespace {

namespace fs = std::filesystem;

// A scratch source folder that lives as long as the object. A copy would share the same root, and
// the first destructor to run would delete the tree under the other.
struct Folder {
  Folder() {
    // mkdtemp overwrites the trailing X's in place, so it needs a writable buffer rather than a
    // literal.
    std::string pattern = "/tmp/kvuipkg-XXXXXX";
    root = mkdtemp(pattern.data());
  }
  ~Folder() {
    // With an error code, a failed removal doesn't throw out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void Put(const std::string& relative, const std::string& bytes) const {
    fs::create_directories((fs::path(root) / relative).parent_path());
    std::ofstream(fs::path(root) / relative, std::ios::binary) << bytes;
  }
  std::string root;
};

// Eight signature bytes plus the four of "rest" give the length 12. No image data follows, so the
// build has to accept a PNG without decoding it.
const std::string kPng("\x89PNG\r\n\x1a\nrest", 12);

}  // namespace

TEST(UIPackage, NamesGiveTheKeysAndTextsBecomeTextLists) {
  Folder f;
  f.Put("A99D8A11/0x10_Dialog.ui", "<LEGACY clsid=JQWin id=1>");
  f.Put("A99D8A11/2.ui", "<LEGACY clsid=JQWin id=2>");
  f.Put("499DB772/5A000001_Frame.png", kPng);
  f.Put("Texts.uitext", "list 0x7FFFBB41 3 Names\n1 = One\n");
  std::vector<sKVPackageRecord> records;
  std::string error;
  ASSERT_TRUE(KVBuildUIPackageRecords(f.root, records, error)) << error;
  // Four files, four records: with the four key checks below, this also rules out extra or
  // duplicate records.
  ASSERT_EQ(records.size(), 4u);
  auto has = [&](cJQResourceKey key) {
    for (const auto& r : records)
      if (r.key == key) return true;
    return false;
  };
  EXPECT_TRUE(has({0, 0xA99D8A11, 0x10, 0}));
  EXPECT_TRUE(has({0, 0xA99D8A11, 2, 0}));
  EXPECT_TRUE(has({0x856DDBAC, 0x499DB772, 0x5A000001, 0}));
  // This key comes from the list line inside the file, not from the name Texts.uitext.
  EXPECT_TRUE(has({kTypeTextList, 0x7FFFBB41, 3, 0}));
}

TEST(UIPackage, EveryBrokenOrMisnamedFileStopsTheBuild) {
  // Each why is a fragment the error must contain. For example, 123456789 is all hex digits, but
  // nine of them don't fit a 32-bit id.
  const struct {
    const char* file;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"A99D8A11/1.ui", "<LEGACY clsid=JQWin id=1 = 2>", "syntax error"},
      {"A99D8A11/Dialog.ui", "<LEGACY>", "hexadecimal"},
      {"Scripts/1.ui", "<LEGACY>", "hexadecimal"},
      {"1.ui", "<LEGACY>", "hexadecimal"},
      {"A99D8A11/123456789.ui", "<LEGACY>", "hexadecimal"},
      {"A99D8A11/1.png", "not a png", "PNG"},
      {"A99D8A11/1.txt", "x", "unknown kind"},
      {"Texts.uitext", "list nonsense\n", "Texts.uitext"},
  };
  for (const auto& c : cases) {
    Folder f;
    f.Put(c.file, c.bytes);
    std::vector<sKVPackageRecord> records;
    std::string error;
    EXPECT_FALSE(KVBuildUIPackageRecords(f.root, records, error)) << c.file;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.file << ": " << error;
    EXPECT_TRUE(records.empty());
  }
  // A link to a file that is gone, a linked folder and a pipe would be left
  // out unseen: each stops the build with its name too.
  Folder outside;
  outside.Put("A99D8A12/3.ui", "<LEGACY>");
  const struct {
    const char* name;
    std::string target;  // a link's target; empty: a pipe
  } odd[] = {
      {"A99D8A11/2_Gone.ui", outside.root + "/gone.ui"},
      {"A99D8A12", outside.root + "/A99D8A12"},
      {"A99D8A11/4.ui", ""},
  };
  for (const auto& c : odd) {
    Folder f;
    // A valid script beside the odd entry shows that one bad file leaves no records at all, not
    // just its own missing.
    f.Put("A99D8A11/1.ui", "<LEGACY>");
    const fs::path at = fs::path(f.root) / c.name;
    if (c.target.empty())
      ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
    else
      fs::create_symlink(c.target, at);
    std::vector<sKVPackageRecord> records;
    std::string error;
    EXPECT_FALSE(KVBuildUIPackageRecords(f.root, records, error)) << c.name;
    EXPECT_NE(error.find(c.name), std::string::npos) << c.name << ": " << error;
    EXPECT_TRUE(records.empty());
  }
  // The names differ, but 1 and 01 both read as instance 1 in the same group, so the keys collide.
  Folder twice;
  twice.Put("A99D8A11/1_A.ui", "<LEGACY>");
  twice.Put("A99D8A11/01_B.ui", "<LEGACY>");
  std::vector<sKVPackageRecord> records;
  std::string error;
  EXPECT_FALSE(KVBuildUIPackageRecords(twice.root, records, error));
  EXPECT_NE(error.find("same resource key"), std::string::npos) << error;
}

TEST(UIPackage, TheToolsOwnUIFolderBuilds) {
  std::vector<sKVPackageRecord> records;
  std::string error;
  EXPECT_TRUE(KVBuildUIPackageRecords(std::string(KV_DATA_SOURCE) + "/UI", records, error)) << error;
  // A lower bound, so adding files to the folder doesn't break the test.
  EXPECT_GE(records.size(), 3u);
}
