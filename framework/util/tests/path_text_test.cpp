// Path text functions: tables of path strings and the parts they give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQPath.h"

namespace {
// Runs the path text functions over tables of literal inputs and compares the drive, directory,
// name, joined path or match result with a fixed expectation. Most tests loop over a local case
// table, then make single calls for size limits, failure results and the string-object forms. The
// tests share no state; this helper serves only the combine test. It turns a null result into the
// text "<null>", so that failures can sit in the same table as paths, and a size passed to it must
// not exceed kJQFullPathBuffer.
std::string Combine(const char* base, const char* relative, uint32 size = kJQFullPathBuffer) {
  char out[kJQFullPathBuffer];
  const char* result = JQCombinePathText(out, relative, size, base);
  return result ? std::string(result) : std::string("<null>");
}
}  // namespace

TEST(PathText, Split) {
  // The extension starts at the last dot of the file name, so "file.old.txt" gives "file.old" and
  // ".txt", while ".cfg" is all extension with an empty name. A dot inside a directory, as in
  // "/home/u/a.b/c", does not count. The directory keeps its closing separator.
  const struct {
    const char* path;
    const char *drive, *directory, *name, *extension;
  } cases[] = {
      {"D:\\dir\\file.old.txt", "D:", "\\dir\\", "file.old", ".txt"},
      {"dir\\.cfg", "", "dir\\", "", ".cfg"},
      {"file", "", "", "file", ""},
      {"D:", "D:", "", "", ""},
      {"/home/u/a.b/c", "", "/home/u/a.b/", "c", ""},
      {"a/b\\c.d", "", "a/b\\", "c", ".d"},
      {"", "", "", "", ""},
      {"C:rel.txt", "C:", "", "rel", ".txt"},
  };
  for (const auto& c : cases) {
    // The drive needs three bytes: letter, colon and the closing zero.
    char d[3], dir[256], n[256], e[256];
    JQSplitPathText(c.path, d, dir, n, e);
    EXPECT_STREQ(d, c.drive) << c.path;
    EXPECT_STREQ(dir, c.directory) << c.path;
    EXPECT_STREQ(n, c.name) << c.path;
    EXPECT_STREQ(e, c.extension) << c.path;
  }
  // Parts are cut to 255 bytes.
  const std::string longName(300, 'n');
  char n[256];
  // Null may be passed for each part the caller does not want.
  JQSplitPathText(longName.c_str(), nullptr, nullptr, n, nullptr);
  EXPECT_EQ(std::string(n), longName.substr(0, 255));
}

TEST(PathText, Make) {
  // Missing punctuation is filled in: "D" gains a colon, "x" a closing '/', "txt" a leading dot.
  // Punctuation already there is kept and not doubled, and null and empty parts both add nothing.
  const struct {
    const char *drive, *directory, *name, *extension, *expected;
  } cases[] = {
      {"D", "x", "y", "txt", "D:x/y.txt"},
      {"D:", "\\x\\", "y", ".txt", "D:\\x\\y.txt"},
      {nullptr, "/a/b", "c", nullptr, "/a/b/c"},
      {"", "", "name", "", "name"},
  };
  for (const auto& c : cases) {
    char out[kJQMakePathBuffer];
    EXPECT_TRUE(JQMakePathText(out, sizeof(out), c.drive, c.directory, c.name, c.extension));
    EXPECT_STREQ(out, c.expected);
  }
  const std::string big(200, 'd');
  cJQString out("unchanged"), dir(big.c_str()), name(big.c_str());
  EXPECT_FALSE(JQMakePath(out, nullptr, &dir, &name, nullptr));  // 401 bytes: too long
  // A failed make leaves the caller's string as it was.
  EXPECT_EQ(out, "unchanged");
  cJQString shortDir("/a"), shortName("b"), ext("c");
  EXPECT_TRUE(JQMakePath(out, nullptr, &shortDir, &shortName, &ext));
  EXPECT_EQ(out, "/a/b.c");
}

TEST(PathText, PartsOfAPathString) {
  cJQString out("x");
  EXPECT_TRUE(JQGetPathDirectory(cJQString("D:\\a\\b.txt"), out));
  EXPECT_EQ(out, "D:\\a\\");
  EXPECT_FALSE(JQGetPathDirectory(cJQString("b.txt"), out));
  // Failure here empties the output, unlike JQGetPathRoot below, which leaves it alone.
  EXPECT_EQ(out, "");
  EXPECT_TRUE(JQGetPathFileName(cJQString("/a/b.txt"), out, true));
  EXPECT_EQ(out, "b.txt");
  EXPECT_TRUE(JQGetPathFileName(cJQString("/a/b.txt"), out, false));
  EXPECT_EQ(out, "b");
  EXPECT_FALSE(JQGetPathFileName(cJQString("/a/"), out, true));
  EXPECT_FALSE(JQGetPathExtension(cJQString("/a.d/b"), out));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(JQGetPathExtension(cJQString("b.tar.gz"), out));
  EXPECT_EQ(out, ".gz");
  cJQString root("keep");
  EXPECT_FALSE(JQGetPathRoot(cJQString("/a/b"), root));
  EXPECT_EQ(root, "keep");
  EXPECT_TRUE(JQGetPathRoot(cJQString("c:\\a"), root));
  // The root ends in '/' even though the input used a backslash; the drive letter keeps its case.
  EXPECT_EQ(root, "c:/");
}

TEST(PathText, Absolute) {
  // A drive path needs a letter, a colon and a backslash, so "D:/x" and "1:\x" fail. The rows with
  // a component starting with a dot are not absolute either, even when it is a plain name such as
  // ".hidden".
  const struct {
    const char* path;
    bool absolute;
  } cases[] = {
      {"D:\\x", true},      {"D:/x", false},   {"D:\\.cfg", false}, {"\\\\srv\\share", true},
      {"/home/u", true},    {"/home/./u", false}, {"/home/.hidden", false}, {"rel/x", false},
      {"1:\\x", false},     {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(JQIsAbsolutePathText(c.path), c.absolute) << c.path;
}

TEST(PathText, Combine) {
  // Base and relative are joined with '/' and then reduced. In the first row "D:\a/b\..\c\.\d\"
  // loses "b\..\" and ".\", leaving "D:\a/c\d\" with the remaining separators untouched. Backing
  // up exactly to the root gives "D:/" or "/"; going further gives null, as does using up a
  // relative base such as "x".
  const struct {
    const char *base, *relative, *expected;
  } cases[] = {
      {"D:\\a", "b\\..\\c\\.\\d\\", "D:\\a/c\\d\\"},
      {"D:\\", "..", "<null>"},
      {"D:\\a", "..", "D:/"},
      {"/a/b", "../c", "/a/c"},
      {"/a", "../..", "<null>"},  // ".." above the root
      {"/", "..", "<null>"},
      {"/a", "..", "/"},
      {"/a//b", "c", "/a//b/c"},  // repeated separators stay
      {"/a/", "./x/./", "/a/x/"},
      {"", "x", "x"},
      {"x", "..", "<null>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Combine(c.base, c.relative), c.expected) << c.base << " + " << c.relative;
  EXPECT_EQ(JQCombinePathText(nullptr, nullptr, 0, "/a"), nullptr);
  EXPECT_EQ(Combine("/abc", "d", 6), "<null>");  // needs 6 bytes and the zero
  EXPECT_EQ(Combine("/abc", "d", 7), "/abc/d");
  const std::string longBase(515, 'a');
  EXPECT_EQ(Combine(longBase.c_str(), "bcdef"), "<null>");  // the work text reaches 521 bytes
  // With a null output the function allocates the result, and the caller must release it with
  // free.
  char* allocated = JQCombinePathText(nullptr, "x", 0, "/a");
  ASSERT_NE(allocated, nullptr);
  EXPECT_STREQ(allocated, "/a/x");
  std::free(allocated);
}

TEST(PathText, FullPaths) {
  char out[kJQFullPathSize];
  ASSERT_NE(JQGetFullPathText(out, "\\\\srv\\share\\x\\..\\y", sizeof(out)), nullptr);
  EXPECT_STREQ(out, "\\\\srv\\share\\y");
  ASSERT_NE(JQGetFullPathText(out, "/a/./b/../c", sizeof(out)), nullptr);
  EXPECT_STREQ(out, "/a/c");
  ASSERT_NE(JQGetFullPathText(out, "d:\\x\\..\\y", sizeof(out)), nullptr);
  // Once ".." has backed up to the drive, the root is written as an upper-case letter with '/'.
  EXPECT_STREQ(out, "D:/y");

  char cwd[kJQFullPathBuffer];
  ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
  cJQString full;
  EXPECT_TRUE(JQGetFullPath(full, cJQString("sub/../file.txt")));
  // A relative path is resolved against the working directory. When that is "/" itself, no second
  // separator may be expected.
  EXPECT_EQ(full.StdString(), std::string(cwd) + (std::string(cwd) == "/" ? "" : "/") + "file.txt");

  const cJQString base("/base/dir");
  cJQString resolved("unchanged");
  EXPECT_TRUE(JQResolvePath(resolved, cJQString("../x"), &base));
  EXPECT_EQ(resolved, "/base/x");
  EXPECT_TRUE(JQResolvePath(resolved, cJQString("/abs/path"), &base));
  EXPECT_EQ(resolved, "/abs/path");
  // Reset first, so the check after the failing call proves that the output was not written.
  resolved = "unchanged";
  // Three ".." against the two components of "/base/dir" climb above the root.
  EXPECT_FALSE(JQResolvePath(resolved, cJQString("../../.."), &base));
  EXPECT_EQ(resolved, "unchanged");
  EXPECT_TRUE(JQGetFullPathFrom(resolved, cJQString("y"), nullptr));
  EXPECT_EQ(resolved, "y");
}

TEST(PathText, Prefix) {
  // Case and separator style are ignored, but the match must end at a component boundary: "D:\dir"
  // covers "d:/DIR/x" and not "D:\directory". A directory written with a closing separator does
  // not match the same path without one.
  const struct {
    const char *directory, *path;
    bool expected;
  } cases[] = {
      {"D:\\dir", "d:/DIR/x", true}, {"D:\\dir", "D:\\dir", true}, {"D:\\dir", "D:\\directory", false},
      {"D:\\dir\\", "D:\\dirx", false}, {"", "anything", true},   {"/a/b/", "/a/b/c", true},
      {"/a/b", "/a", false},          {"/a/b/", "/a/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(JQPathHasPrefix(c.directory, c.path), c.expected) << c.directory << " " << c.path;
}

TEST(PathText, Wildcards) {
  // '?' takes exactly one character and '*' any number, including none. For "abcbc" with "*bc" the
  // star must reach past the first "bc", since stopping there leaves text over. "*.*" needs a real
  // dot.
  const struct {
    const char *text, *pattern;
    bool expected;
  } cases[] = {
      {"abc", "a*c", true}, {"abc", "a?", false}, {"abc", "*", true},   {"", "*", true},
      {"", "", true},       {"a", "", false},     {"abc", "?b?", true}, {"abcbc", "*bc", true},
      {"abcbd", "*bc", false}, {"a.txt", "*.*", true}, {"atxt", "*.*", false}, {"aXb", "a*b*", true},
      {"ab", "a**b", true},
  };
  for (const auto& c : cases) EXPECT_EQ(JQMatchWildcardText(c.text, c.pattern), c.expected) << c.text << " ~ " << c.pattern;
  // The last argument turns case sensitivity on.
  EXPECT_FALSE(JQMatchWildcard("ABC", "a*", true));
  EXPECT_TRUE(JQMatchWildcard("ABC", "a*", false));
  EXPECT_TRUE(JQMatchWildcardString(cJQString("File.TXT"), cJQString("*.txt"), false));
  // Many stars against a long text finish quickly.
  const std::string text(5000, 'a');
  // The text holds no 'b', so the match must fail; trying each way of sharing 5000 letters among
  // eight stars would take far too long.
  EXPECT_FALSE(JQMatchWildcardText(text.c_str(), "*a*a*a*a*a*a*a*b"));
}

TEST(PathText, Components) {
  // Entries run from the last component back to the root. The count goes in as the capacity and
  // comes out as the number filled; with capacity 2, "a\b\c" gives "c/" and then the unsplit rest
  // "a\b\". A last component without a separator gains '/'.
  const struct {
    const char* path;
    sint32 count;
    std::vector<std::string> entries;
  } cases[] = {
      {"D:\\dir\\file", 8, {"file/", "dir\\", "D:\\"}},
      {"file", 8, {"file/"}},
      {"a\\b\\c", 2, {"c/", "a\\b\\"}},
      {"/home/u/", 8, {"u/", "home/"}},
      {"/a", 8, {"a/"}},
  };
  for (const auto& c : cases) {
    char entries[8][kJQPathComponentSize];
    sint32 count = c.count;
    EXPECT_TRUE(JQSplitPathComponents(c.path, entries, count)) << c.path;
    // Must stop the test on a mismatch, because the loop below indexes the expected entries by
    // count.
    ASSERT_EQ(count, static_cast<sint32>(c.entries.size())) << c.path;
    for (sint32 i = 0; i < count; ++i) EXPECT_EQ(entries[i], c.entries[i]) << c.path << " " << i;
  }
  char entries[4][kJQPathComponentSize];
  sint32 count = 4;
  EXPECT_FALSE(JQSplitPathComponents("", entries, count));
  EXPECT_EQ(count, 0);
  const std::string longPart = "/a/" + std::string(255, 'x');
  // The failed call above set count to 0, so the capacity has to be given again.
  count = 4;
  EXPECT_FALSE(JQSplitPathComponents(longPart.c_str(), entries, count));
  EXPECT_EQ(count, 0);
}

TEST(PathText, NormaliseAndTruncate) {
  cJQString path("a/b");
  JQNormalizeDirectoryPath(path, '\\');
  EXPECT_EQ(path, "a\\b\\");
  cJQString empty;
  JQNormalizeDirectoryPath(empty, '/');
  // An empty path becomes a lone separator.
  EXPECT_EQ(empty, "/");
  cJQString mixed("\\x\\y/");
  JQNormalizeDirectoryPath(mixed, '/');
  EXPECT_EQ(mixed, "/x/y/");

  // The count is in bytes, and a character that would be cut is dropped whole: "abc" plus a
  // two-byte character cut to 4 leaves "abc", while 5 keeps it. Two three-byte characters cut to 5
  // leave one. When adding rows, avoid a hex digit straight after an \x escape, as the escape
  // would absorb it.
  const struct {
    std::string text;
    uint32 count;
    std::string expected;
  } cases[] = {
      {"abc\xC3\xA9z", 4, "abc"},
      {"abc\xC3\xA9z", 5, "abc\xC3\xA9"},
      {"ab", 5, "ab"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80x", 3, ""},
  };
  for (const auto& c : cases) {
    cJQString s(c.text.c_str());
    JQTruncateUTF8(s, c.count);
    EXPECT_EQ(s.StdString(), c.expected);
  }
}
