#include <gtest/gtest.h>

#include <filesystem>

#include "persist/JQDBFileIO.h"
#include "persist/tests/test_util.h"

namespace {

// The size a writable file reports follows its own writes and length changes
// (it is asked of the system only once), and agrees with the disk throughout.
TEST(PackageFileIO, WritableFileSizeFollowsWritesAndLengthChanges) {
  jqdbtest::TempDir dir;
  const std::string path = dir.File("size.bin");
  auto file = JQDBDefaultFileSystem()->NewFile();
  ASSERT_TRUE(file->Create(path));
  const uint8 bytes[100] = {1, 2, 3};
  auto check = [&](uint64 expected) {
    EXPECT_EQ(file->GetSize(), expected);
    EXPECT_EQ(std::filesystem::file_size(path), expected);
  };
  check(0);
  struct Step {
    char op;  // 'w' write at `at` of `n` bytes, 'l' set length to `at`
    uint64 at;
    uint32 n;
    uint64 size;
  } steps[] = {
      {'w', 0, 10, 10},  {'w', 50, 20, 70}, {'w', 5, 10, 70},  {'w', 90, 0, 70},
      {'l', 200, 0, 200}, {'w', 150, 100, 250}, {'l', 30, 0, 30}, {'l', 30, 0, 30},
  };
  for (const auto& s : steps) {
    if (s.op == 'w') {
      ASSERT_TRUE(file->WriteAt(s.at, bytes, s.n));
    } else {
      ASSERT_TRUE(file->SetLength(s.at));
    }
    check(s.size);
  }
  ASSERT_TRUE(file->Close());
  EXPECT_EQ(file->GetSize(), 0u);

  // Reopened, the size is read from the disk again.
  ASSERT_TRUE(file->Open(path, true));
  check(30);
  ASSERT_TRUE(file->WriteAt(40, bytes, 4));
  check(44);
  // A read-only handle sees what another handle wrote.
  auto reader = JQDBDefaultFileSystem()->NewFile();
  ASSERT_TRUE(reader->Open(path, false));
  EXPECT_EQ(reader->GetSize(), 44u);
  ASSERT_TRUE(file->WriteAt(60, bytes, 4));
  EXPECT_EQ(reader->GetSize(), 64u);
  EXPECT_FALSE(reader->WriteAt(0, bytes, 1));
  EXPECT_FALSE(reader->SetLength(0));
  EXPECT_EQ(reader->GetSize(), 64u);
}

}  // namespace
