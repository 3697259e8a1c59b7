// Writing a whole package at once: the records read back from the finished
// file, and a failure leaves neither the target nor the temporary file.
#include <gtest/gtest.h>

#include "persist/KVNewPackageFile.h"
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
