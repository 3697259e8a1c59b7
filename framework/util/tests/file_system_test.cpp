// File-system operations by path: attributes, copy, move, delete, touch,
// sizes, times, temporary files, free space and file-name validity.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "framework/core/JQString.h"
#include "framework/util/JQFileSystem.h"
#include "file_fixture.h"

using nJQTest::ReadAll;
using nJQTest::WriteAll;

namespace {
// Runs the path-based file functions on real files and checks both their return values and what is
// left on disk. The fixture gives each file-system test its own folder, and plain streams write
// and read the bytes, so results are confirmed without the functions under test. Within a test the
// steps run in sequence, and later checks often rely on files that earlier ones created, changed
// or deleted. File-name validity needs no disk and runs without the fixture.
cJQString S(const std::string& text) { return cJQString(text.c_str()); }
}  // namespace

class FileSystem : public nJQTest::cTempFolderTest {};

TEST_F(FileSystem, CheckAttributes) {
  WriteAll(Path("a.txt"), "x");
  WriteAll(Path("ro.txt"), "x");
  // Holds the same byte as a.txt, so the differing shortcut answers come from the name, and the
  // upper-case extension has to count.
  WriteAll(Path("b.LNK"), "x");
  ASSERT_EQ(::chmod(Path("ro.txt").c_str(), 0444), 0);
  const struct {
    std::string path;
    uint32 flags;
    bool expected;
  } cases[] = {
      {msDir, kJQAttrDirectory, true},
      {Path("a.txt"), kJQAttrDirectory, false},
      {Path("a.txt"), kJQAttrWritable, true},
      {Path("ro.txt"), kJQAttrWritable, false},
      {Path("ro.txt"), kJQAttrReadOnly, true},
      {Path("a.txt"), kJQAttrReadOnly, false},
      {Path("a.txt"), kJQAttrShortcut, false},
      {Path("b.LNK"), kJQAttrShortcut, true},
      {Path("a.txt"), kJQAttrShortcut | kJQAttrSkipShortcutTest, true},
      {Path("a.txt"), 0, true},
      {Path("a.txt"), 0x100, true},  // unknown bits are ignored
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JQCheckFileAttributes(S(c.path), c.flags), c.expected) << c.path << " " << c.flags;
  }
  EXPECT_TRUE(JQFileExists(S(msDir)));
  EXPECT_FALSE(JQFileExists(S(Path("none"))));
}

TEST_F(FileSystem, SetAttributes) {
  const cJQString file = S(Path("f.txt"));
  WriteAll(Path("f.txt"), "x");
  EXPECT_TRUE(JQSetFileAttributes(file, kJQAttrReadOnly, true));
  EXPECT_TRUE(JQCheckFileAttributes(file, kJQAttrReadOnly));
  EXPECT_TRUE(JQSetFileAttributes(file, kJQAttrReadOnly, true));  // already so: no change
  // POSIX lets a read-only file be unlinked when its folder is writable, so this refusal has to
  // come from the function itself.
  EXPECT_FALSE(JQDeleteFile(file));                                // read-only files stay
  EXPECT_TRUE(JQSetFileAttributes(file, kJQAttrWritable, true));
  EXPECT_TRUE(JQCheckFileAttributes(file, kJQAttrWritable));
  // Read-only wins over writable when both are asked.
  EXPECT_TRUE(JQSetFileAttributes(file, kJQAttrWritable | kJQAttrReadOnly, true));
  EXPECT_TRUE(JQCheckFileAttributes(file, kJQAttrReadOnly));
  EXPECT_FALSE(JQSetFileAttributes(file, kJQAttrDirectory, true));
  // Passing false with the read-only flag would ask to clear it. The shortcut flag makes the whole
  // call fail, and the next check shows that nothing was half applied.
  EXPECT_FALSE(JQSetFileAttributes(file, kJQAttrShortcut | kJQAttrReadOnly, false));
  EXPECT_TRUE(JQCheckFileAttributes(file, kJQAttrReadOnly));
}

TEST_F(FileSystem, CopyMoveDeleteTouch) {
  const cJQString a = S(Path("a.txt")), b = S(Path("b.txt")), c = S(Path("c.txt"));
  WriteAll(Path("a.txt"), "alpha");
  WriteAll(Path("b.txt"), "beta");
  EXPECT_FALSE(JQCopyFile(a, b, false));
  EXPECT_EQ(ReadAll(Path("b.txt")), "beta");
  EXPECT_TRUE(JQCopyFile(a, b, true));
  EXPECT_EQ(ReadAll(Path("b.txt")), "alpha");
  EXPECT_FALSE(JQCopyFile(a, a, true));  // never empties the source
  EXPECT_EQ(ReadAll(Path("a.txt")), "alpha");

  // A plain POSIX rename would silently replace b.txt, so the existing target has to be detected
  // separately.
  EXPECT_FALSE(JQMoveFile(a, b));  // the target exists
  EXPECT_TRUE(JQMoveFile(a, c));
  EXPECT_FALSE(JQFileExists(a));
  EXPECT_EQ(ReadAll(Path("c.txt")), "alpha");

  EXPECT_TRUE(JQDeleteFile(c));
  EXPECT_FALSE(JQDeleteFile(c));
  // 2 is ENOENT, left by the second delete. It is read at once, before another file call can
  // replace it.
  EXPECT_EQ(JQGetLastFileError(), 2u);
  EXPECT_FALSE(JQDeleteFile(S(msDir)));

  // c.txt was deleted above, so this touch creates it. For the existing b.txt, false keeps the
  // contents and true empties them.
  EXPECT_TRUE(JQTouchFile(c, false));
  EXPECT_EQ(ReadAll(Path("c.txt")), "");
  EXPECT_TRUE(JQTouchFile(b, false));
  EXPECT_EQ(ReadAll(Path("b.txt")), "alpha");
  EXPECT_TRUE(JQTouchFile(b, true));
  EXPECT_EQ(ReadAll(Path("b.txt")), "");
  EXPECT_FALSE(JQTouchFile(S(Path("no/x")), false));
}

TEST_F(FileSystem, SizesAndTimes) {
  WriteAll(Path("s.txt"), "12345");
  EXPECT_EQ(JQGetFileSize(S(Path("s.txt"))), 5u);
  // The all-ones value tells a missing file from an empty one, whose size would be 0.
  EXPECT_EQ(JQGetFileSize(S(Path("none"))), 0xFFFFFFFFu);
  const uint32 now = static_cast<uint32>(std::time(nullptr));
  const uint32 modified = JQGetFileTime(S(Path("s.txt")), kJQFileTimeModification);
  EXPECT_LE(modified, now + 1);
  EXPECT_GE(modified + 60, now);
  EXPECT_EQ(JQGetFileTime(S(Path("s.txt")), 4), 0u);
  EXPECT_EQ(JQGetFileTime(S(Path("none")), kJQFileTimeModification), 0u);
}

TEST_F(FileSystem, TempFilesAreNewAndExclusive) {
  cJQString folder;
  ASSERT_TRUE(JQGetTempPath(folder));
  EXPECT_EQ(folder.StdString().back(), '/');
  struct stat st;
  ASSERT_EQ(::stat(folder.ToChar(), &st), 0);
  // The mask picks the group and other permission bits: 0700 leaves 0, while 0755 would leave 055
  // and fail.
  EXPECT_EQ(st.st_mode & 077, 0u);  // private to the user

  // The names a caller would form for the next seconds are taken already.
  const long now = static_cast<long>(std::time(nullptr));
  for (long t = now - 3; t <= now + 3; ++t) {
    WriteAll(Path("job_") + std::to_string(t) + ".dat", "taken");
  }
  // The string goes in as the name prefix and comes back as the full path of the created file.
  cJQString name("job_");
  ASSERT_TRUE(JQMakeTempFileIn(S(msDir), name, ".dat"));
  const std::string made = name.StdString();
  EXPECT_EQ(made.rfind(Path("job_"), 0), 0u);
  EXPECT_EQ(ReadAll(made), "");  // a new, empty file
  // Conversion stops at the dot of the suffix. With now at 1000, the names 997 to 1003 are taken
  // and the result must be below 997, so the search for a free number goes downwards.
  const long number = std::stol(made.substr(Path("job_").size()));
  EXPECT_LT(number, now - 3);

  cJQString plain;
  ASSERT_TRUE(JQMakeTempFile(plain, nullptr));
  EXPECT_EQ(plain.StdString().rfind(folder.StdString() + "WK_", 0), 0u);
  EXPECT_TRUE(plain.EndsWith(".tmp"));
  // This file lies in the shared temporary folder, outside msDir, so the fixture's clean-up would
  // not remove it.
  EXPECT_TRUE(JQDeleteFile(plain));

  // A long prefix is cut on a character boundary.
  std::string longPrefix(243, 'p');
  // 243 single bytes plus these two make 245, so a cut after 244 bytes would split the character.
  longPrefix += "\xC3\xA9";  // a two-byte character across byte 244
  cJQString cut(longPrefix.c_str());
  cJQString missingFolder;
  EXPECT_FALSE(JQMakeTempFileIn(S(Path("missing/")), cut, nullptr));
  EXPECT_EQ(cut.StdString(), longPrefix);  // unchanged on failure
}

TEST_F(FileSystem, DiskFreeSpace) {
  EXPECT_GT(JQGetDiskFreeSpace(S(msDir)), 0u);
  // None of these path parts exist, so the answer has to come from a folder further up.
  EXPECT_GT(JQGetDiskFreeSpace(S(Path("not/yet/there.txt"))), 0u);
  EXPECT_EQ(JQGetDiskFreeSpace(S("Q:\\data")), 0u);
  cJQString label("keep");
  EXPECT_FALSE(JQGetVolumeLabel(S(msDir), label));
  EXPECT_EQ(label, "keep");
}

TEST(FileNames, Validity) {
  // Device names are refused in either case, even with extensions, when the file system is null or
  // "NTFS". That name is compared exactly, so "ntfs" lets "con" through. Forbidden characters such
  // as the question mark are refused on ext4 too.
  const struct {
    const char* name;
    const char* fileSystem;
    bool valid;
  } cases[] = {
      {"Com1.txt", nullptr, false}, {"a:b", nullptr, false},       {"clock$", nullptr, false},
      {".", nullptr, false},        {" .", nullptr, false},        {"", nullptr, false},
      {"com10", nullptr, true},     {"LPT9.log.txt", "NTFS", false}, {"con", "ext4", true},
      {"con", "ntfs", true},        {"a?b", "ext4", false},         {"ordinary name.txt", nullptr, true},
      {"nul.", nullptr, false},     {"..x", nullptr, true},         {"a|b", nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JQIsValidFileName(cJQString(c.name), c.fileSystem), c.valid) << "'" << c.name << "'";
  }
  // A single asterisk is refused below, so accepting 300 of them shows that length alone skips the
  // check.
  const std::string longName(300, '*');
  EXPECT_TRUE(JQIsValidFileName(cJQString(longName.c_str())));  // longer names are not examined
  for (char ch : std::string("\"*/:<>?\\|")) EXPECT_FALSE(JQIsValidFileNameChar(ch));
  EXPECT_TRUE(JQIsValidFileNameChar('a'));
}
