// Text files: line ends, byte-order marks, 16-bit text and line writing, on
// files written byte by byte from hex literals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQTextFile.h"
#include "file_fixture.h"

using nJQTest::Bytes;
using nJQTest::ReadAll;
using nJQTest::WriteAll;

class TextFile : public nJQTest::cTempFolderTest {
 protected:
  std::vector<std::string> Lines(const std::string& bytes) {
    WriteAll(Path("t.txt"), bytes);
    cJQTextFile file(Path("t.txt").c_str());
    std::vector<std::string> lines;
    cJQString line;
    while (file.ReadLine(line)) {
      lines.push_back(line.StdString());
      if (lines.size() > 100) break;
    }
    EXPECT_EQ(line, "");  // a failed read leaves the out string empty
    return lines;
  }
};

TEST_F(TextFile, LineEnds) {
  using V = std::vector<std::string>;
  const struct {
    std::string bytes;
    V lines;
  } cases[] = {
      {Bytes({0x61, 0x0D, 0x0A, 0x0D, 0x0A, 0x62}), V{"a", "", "b"}},
      {Bytes({0x61, 0x0A, 0x0D, 0x62}), V{"a", "b"}},
      {Bytes({0x61, 0x0D, 0x0D, 0x62}), V{"a", "", "b"}},
      {Bytes({0x61, 0x0A, 0x0A}), V{"a", ""}},
      {Bytes({0x61}), V{"a"}},
      {Bytes({0x61, 0x62}), V{"ab"}},
      {Bytes({0x0D}), V{""}},
      {"", V{}},
      {std::string(300, 'x') + "\r\n" + "y", V{std::string(300, 'x'), "y"}},  // lines across chunks
      {Bytes({0xFE, 0xFF, 0x61, 0x00}), V{"a"}},  // the other mark order: still 16-bit, little-endian
      {Bytes({0xFF, 0xFE, 0x61, 0x00, 0x0D, 0x00, 0x0A, 0x00, 0x62, 0x00}), V{"a", "b"}},
      {Bytes({0xFF, 0xFE, 0xE9, 0x00, 0xAC, 0x20, 0x0A, 0x00}), V{"\xC3\xA9\xE2\x82\xAC"}},
      {Bytes({0xFF, 0xFE, 0x61, 0x00, 0x62}), V{"a"}},  // odd length: the stray last byte is passed over
      {Bytes({0xFF, 0xFE, 0x0A}), V{""}},
      {Bytes({0xFF, 0xFE}), V{}},
      {std::string(127, 'x') + "\r\ny", V{std::string(127, 'x'), "y"}},  // CR LF across a chunk end
      {std::string(127, 'x') + "\r", V{std::string(127, 'x')}},  // a lone CR ending the last chunk
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Lines(c.bytes), c.lines) << ::testing::PrintToString(c.bytes);
  }
}

TEST_F(TextFile, MarkIsRecognisedOnOpen) {
  WriteAll(Path("m.txt"), Bytes({0xFF, 0xFE, 0x61, 0x00}));
  cJQTextFile file(Path("m.txt").c_str());
  ASSERT_TRUE(file.Open(kJQFileRead, kJQFileOpenExisting, kJQFileShareRead));
  EXPECT_EQ(file.GetTextWidth(), 2);
  EXPECT_TRUE(file.HasByteOrderMark());
  EXPECT_EQ(file.GetPosition(), 2);

  WriteAll(Path("p.txt"), "ab\n");
  cJQTextFile plain(Path("p.txt").c_str());
  ASSERT_TRUE(plain.Open(kJQFileRead, kJQFileOpenExisting, kJQFileShareRead));
  EXPECT_EQ(plain.GetTextWidth(), 0);
  EXPECT_EQ(plain.GetPosition(), 0);
  uint32 read = 0, write = 0;
  plain.GetBufferSizes(read, write);
  EXPECT_EQ(read, 4096u);
  EXPECT_EQ(write, 4096u);
}

TEST_F(TextFile, ReadLineIntoABuffer) {
  WriteAll(Path("b.txt"), "abcd\nxy");
  cJQTextFile file(Path("b.txt").c_str());
  char buffer[4] = {'-', '-', '-', '-'};
  uint32 size = 2;
  EXPECT_TRUE(file.ReadLine(buffer, size));
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(std::string(buffer, 4), "ab--");
  size = 4;
  EXPECT_TRUE(file.ReadLine(buffer, size));
  EXPECT_EQ(size, 2u);
  EXPECT_FALSE(file.ReadLine(buffer, size));

  cJQTextFile missing(Path("missing.txt").c_str());
  cJQString line("x");
  EXPECT_FALSE(missing.ReadLine(line));
  EXPECT_EQ(line, "");
}

TEST_F(TextFile, WriteLine) {
  cJQTextFile file(Path("w.txt").c_str());
  EXPECT_FALSE(file.WriteLine(cJQString("x")));  // not opened by WriteLine
  ASSERT_TRUE(file.Open(kJQFileWrite, kJQFileCreateAlways, 0));
  EXPECT_TRUE(file.WriteLine(cJQString("x")));
  EXPECT_TRUE(file.WriteLine("", 0));
  file.Close();
  EXPECT_EQ(ReadAll(Path("w.txt")), Bytes({0x78, 0x0D, 0x0A, 0x0D, 0x0A}));

  // In 16-bit text the line end is written as units; the bytes go as given.
  WriteAll(Path("w16.txt"), Bytes({0xFF, 0xFE}));
  cJQTextFile wide(Path("w16.txt").c_str());
  ASSERT_TRUE(wide.Open(kJQFileRead | kJQFileWrite, kJQFileOpenExisting, 0));
  wide.SeekToEnd();
  EXPECT_TRUE(wide.WriteLine("a\0", 2));
  wide.Close();
  EXPECT_EQ(ReadAll(Path("w16.txt")), Bytes({0xFF, 0xFE, 0x61, 0x00, 0x0D, 0x00, 0x0A, 0x00}));
}
