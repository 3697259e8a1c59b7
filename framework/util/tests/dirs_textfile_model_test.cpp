// Directory listings and text files checked against small independent models,
// over seeded folder trees and seeded byte sequences made in a temporary folder.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQDirectoryList.h"
#include "framework/util/JQDirectoryService.h"
#include "framework/util/JQFile.h"
#include "framework/util/JQTextFile.h"
#include "file_fixture.h"

using nJQTest::ReadAll;
using nJQTest::WriteAll;

namespace {

// ------------------------------------------------------------ name patterns

size_t CharLength(const std::string& text, size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  return std::min(n, text.size() - at);
}

std::string FoldAscii(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// '*' any run of characters, '?' one character; at the end of the name only '*'
// and ".*" may be left over ("name.*" also finds "name"); ASCII letters in any case.
bool ModelMatch(const std::string& t, size_t ti, const std::string& p, size_t pi) {
  if (pi == p.size()) return ti == t.size();
  if (ti == t.size()) {
    while (pi < p.size()) {
      if (p[pi] == '*') {
        ++pi;
      } else if (p[pi] == '.' && pi + 1 < p.size() && p[pi + 1] == '*') {
        pi += 2;
      } else {
        return false;
      }
    }
    return true;
  }
  if (p[pi] == '*') return ModelMatch(t, ti, p, pi + 1) || ModelMatch(t, ti + CharLength(t, ti), p, pi);
  if (p[pi] == '?') return ModelMatch(t, ti + CharLength(t, ti), p, pi + 1);
  return t[ti] == p[pi] && ModelMatch(t, ti + 1, p, pi + 1);
}

bool ModelNameMatches(const std::string& name, const std::string& pattern) {
  if (pattern == "*" || pattern == "*.*") return true;
  return ModelMatch(FoldAscii(name), 0, FoldAscii(pattern), 0);
}

struct sDiskEntry {
  std::string name;
  bool directory;  // a real folder; links never count as one
};

// The folder's entries as the file system gives them, "." and ".." left out.
std::vector<sDiskEntry> DiskEntries(const std::string& folder) {
  std::vector<sDiskEntry> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::lstat((folder + name).c_str(), &st) != 0) continue;
    out.push_back({name, S_ISDIR(st.st_mode)});
  }
  ::closedir(dir);
  return out;
}

std::multiset<std::string> ModelListing(const std::string& folder, const std::string& pattern, uint32 flags) {
  std::multiset<std::string> names;
  for (const auto& e : DiskEntries(folder)) {
    if (!ModelNameMatches(e.name, pattern)) continue;
    if (e.directory ? (flags & kDirListDirectories) : (flags & kDirListFiles)) names.insert(e.name);
  }
  return names;
}

// Every file of the tree, links to folders not followed: the files of a folder
// before those of its subfolders.
void ModelCollect(const std::string& folder, const std::string& pattern, bool top, int depth,
                  std::vector<std::string>& out) {
  std::vector<std::string> files;
  for (const auto& e : DiskEntries(folder))
    if (!e.directory && ModelNameMatches(e.name, pattern)) files.push_back(folder + e.name);
  if (top || depth > 1) out.insert(out.end(), files.begin(), files.end());
  for (const auto& e : DiskEntries(folder))
    if (e.directory) ModelCollect(folder + e.name + "/", pattern, top, depth + 1, out);
}

// Names of every form a pattern can tell apart: case, dots, none or several
// extensions, spaces, non-ASCII bytes.
const char* const kStems[] = {"a", "A", "ab", "Ab", "readme", "README", "x y", " lead", "trail ", "é", "日本",
                              "a.b", ".hidden", "..", "...x", "data.tar", "ñame", "q"};
const char* const kExtensions[] = {"", ".txt", ".TXT", ".Txt", ".t", ".tx", ".txt.bak", ".", "..", ".é", ".日"};
const char* const kPatterns[] = {"*", "*.*", "*.txt", "*.TXT", "a*", "A?", "?", "??", "*.", "a.*", "*.t?t",
                                 "*x*", "* *", "é*", "?本*", "*.bak", "readme.*", ".*", "*..", "*.txt.*",
                                 "...x*", "*?*", "data.tar.*", "q*.*"};

class DirsModel : public nJQTest::cTempFolderTest {
 protected:
  // A seeded tree of files, folders, links to both and a link back to the top.
  void MakeTree(std::mt19937& rng, const std::string& folder, int depth) {
    std::uniform_int_distribution<size_t> stem(0, std::size(kStems) - 1), ext(0, std::size(kExtensions) - 1);
    const int count = std::uniform_int_distribution<int>(2, 9)(rng);
    for (int i = 0; i < count; ++i) {
      const std::string name = std::string(kStems[stem(rng)]) + kExtensions[ext(rng)];
      if (name == "." || name == "..") continue;
      struct stat st;
      if (::lstat((folder + name).c_str(), &st) == 0) continue;
      const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
      if (kind < 6) {
        WriteAll(folder + name, name);
      } else if (kind < 8 && depth < 3) {
        ASSERT_EQ(::mkdir((folder + name).c_str(), 0755), 0);
        MakeTree(rng, folder + name + "/", depth + 1);
      } else if (kind == 8) {
        ASSERT_EQ(::symlink(msDir.c_str(), (folder + name).c_str()), 0);  // a loop back to the top
      } else {
        ASSERT_EQ(::symlink((folder + name + "-missing").c_str(), (folder + name).c_str()), 0);
      }
    }
  }
};

std::multiset<std::string> ScanNames(cJQDirectoryList& list) {
  std::multiset<std::string> names;
  for (sint32 i = 0; i < list.GetEntryCount(); ++i) names.insert(list.GetEntry(i)->msName.StdString());
  return names;
}

}  // namespace

// Every pattern over seeded trees: the listing, the name lists of every flag
// mix and the collected files equal the model, nothing missed or doubled.
TEST_F(DirsModel, ListingsAndCollectedFilesMatchTheModel) {
  for (uint32 seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::string top = Path("t" + std::to_string(seed) + "/");
    ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
    MakeTree(rng, top, 0);
    for (const char* pattern : kPatterns) {
      SCOPED_TRACE(std::string("pattern ") + pattern);
      const bool everything = std::string(pattern) == "*";
      cJQDirectoryList list(top.c_str(), false, false, false);
      list.SetPattern(pattern, false);
      const std::multiset<std::string> model = ModelListing(top, pattern, kDirListFiles | kDirListDirectories);
      // "." and ".." are the folder's own entries: a pattern may match them too.
      const bool dotMatches = everything || ModelNameMatches(".", pattern);
      const bool dotDotMatches = everything || ModelNameMatches("..", pattern);
      EXPECT_EQ(list.Scan(), !model.empty() || dotMatches || dotDotMatches);
      std::multiset<std::string> got = ScanNames(list);
      got.erase(".");
      got.erase("..");
      EXPECT_EQ(got, model);

      // With both dot flags the listing starts with ".", "..", wherever the folder
      // holds them, and holds each once.
      cJQDirectoryList dotted(top.c_str(), false, true, true);
      dotted.SetPattern(pattern, true);
      std::vector<std::string> order;
      for (sint32 i = 0; i < dotted.GetEntryCount(); ++i) order.push_back(dotted.GetEntry(i)->msName.StdString());
      std::vector<std::string> wantFront;
      if (dotMatches) wantFront.push_back(".");
      if (dotDotMatches) wantFront.push_back("..");
      ASSERT_GE(order.size(), wantFront.size());
      EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + wantFront.size()), wantFront);
      std::multiset<std::string> rest(order.begin() + wantFront.size(), order.end());
      EXPECT_EQ(rest, model);

      for (uint32 flags = 0; flags < 16; ++flags) {
        std::vector<cJQString> names;
        list.ListNames(names, flags);
        std::multiset<std::string> listed;
        for (const auto& n : names) listed.insert(n.StdString());
        std::multiset<std::string> want = ModelListing(top, pattern, flags);
        if (dotMatches && (flags & kDirListDot)) want.insert(".");
        if (dotDotMatches && (flags & kDirListDotDot)) want.insert("..");
        EXPECT_EQ(listed, want) << "flags " << flags;
        if (everything && (flags & 3) == 3) {
          ASSERT_GE(names.size(), 2u);
          EXPECT_EQ(names[0], ".");
          EXPECT_EQ(names[1], "..");
        }
      }

      // Recursion ends on the link loop and keeps the files-before-subfolders order.
      for (bool includeTop : {true, false}) {
        std::vector<std::string> want;
        ModelCollect(top, pattern, includeTop, 1, want);
        cJQDirectoryList walker(top.c_str(), false, false, false);
        walker.SetPattern(pattern, false);
        std::vector<cJQString> collected;
        EXPECT_TRUE(walker.CollectFiles(top.c_str(), collected, includeTop));
        std::vector<std::string> got2;
        for (const auto& c : collected) got2.push_back(c.StdString());
        EXPECT_EQ(std::multiset<std::string>(got2.begin(), got2.end()),
                  std::multiset<std::string>(want.begin(), want.end()));
        // A folder's own files come before any file of its subfolders.
        for (size_t i = 0; i + 1 < got2.size(); ++i) {
          const std::string folderA = got2[i].substr(0, got2[i].rfind('/') + 1);
          const std::string folderB = got2[i + 1].substr(0, got2[i + 1].rfind('/') + 1);
          if (folderA != folderB) {
            EXPECT_FALSE(folderA.compare(0, folderB.size(), folderB) == 0 && folderA.size() > folderB.size())
                << got2[i] << " before " << got2[i + 1];
          }
        }
      }
    }
  }
}

// Entries added or removed between two scans show in the second scan only.
TEST_F(DirsModel, RescanSeesEntriesThatAppearAndVanish) {
  std::mt19937 rng(77);
  const std::string top = Path("live/");
  ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
  MakeTree(rng, top, 2);
  cJQDirectoryList list(top.c_str(), true, false, false);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto entries = DiskEntries(top);
    if (!entries.empty() && (rng() % 2)) {
      const auto& victim = entries[rng() % entries.size()];
      if (victim.directory) {
        std::error_code ignored;
        std::filesystem::remove_all(top + victim.name, ignored);
      } else {
        ASSERT_EQ(::unlink((top + victim.name).c_str()), 0);
      }
    } else {
      WriteAll(top + "new " + std::to_string(round) + ".txt", "n");
    }
    if (DiskEntries(top).empty()) {
      // An empty folder still lists through "." and ".." of the file system.
      EXPECT_TRUE(list.Scan());
      EXPECT_EQ(ScanNames(list), std::multiset<std::string>{});
      continue;
    }
    EXPECT_TRUE(list.Scan());
    EXPECT_EQ(ScanNames(list), ModelListing(top, "*", kDirListFiles | kDirListDirectories));
  }
  list.SetPattern("*.none", false);
  EXPECT_FALSE(list.Scan());
  EXPECT_EQ(list.GetEntryCount(), 0);
  EXPECT_EQ(list.GetEntry(0), nullptr);
}

// ------------------------------------------------------------ text files

namespace {

std::string Utf8Of(const std::u16string& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32 c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size()) c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Lines of a unit sequence: CR or LF ends a line, and the other one of the two
// right after it belongs to the same end.
template <typename Units>
std::vector<Units> ModelLines(const Units& units) {
  std::vector<Units> lines;
  size_t i = 0;
  while (i < units.size()) {
    Units line;
    while (i < units.size() && units[i] != 13 && units[i] != 10) line += units[i++];
    if (i < units.size()) {
      const auto end = units[i++];
      if (i < units.size() && (units[i] == 13 || units[i] == 10) && units[i] != end) ++i;
    }
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> ReadLines(const std::string& path) {
  cJQTextFile file(path.c_str());
  std::vector<std::string> lines;
  cJQString line;
  while (file.ReadLine(line)) {
    lines.push_back(line.StdString());
    if (lines.size() > 5000) break;
  }
  EXPECT_EQ(line, "");
  return lines;
}

// Line lengths near the 128-byte read chunk and far above it.
size_t LineLength(std::mt19937& rng) {
  static const size_t kLengths[] = {0, 1, 2, 63, 64, 126, 127, 128, 129, 255, 256, 257, 1000, 5000};
  return rng() % 3 ? rng() % 12 : kLengths[rng() % std::size(kLengths)];
}

}  // namespace

// Seeded 8-bit files of mixed line ends, empty lines, long lines, any byte
// values and a last line with or without an end.
TEST_F(DirsModel, EightBitLinesMatchTheModel) {
  for (uint32 seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::string bytes;
    const int lines = static_cast<int>(rng() % 12);
    static const char* const kEnds[] = {"\r\n", "\n\r", "\r", "\n", "\r\r", "\n\n", "\r\n\r\n"};
    for (int l = 0; l < lines; ++l) {
      const size_t length = LineLength(rng);
      for (size_t k = 0; k < length; ++k) {
        char c = static_cast<char>(rng() % 256);
        if (c == 13 || c == 10) c = 'z';
        bytes += c;
      }
      if (l + 1 < lines || rng() % 2) bytes += kEnds[rng() % std::size(kEnds)];
    }
    WriteAll(Path("lines.txt"), bytes);
    const std::vector<std::string> want = bytes.size() >= 2 && ((uint8)bytes[0] | ((uint8)bytes[1] << 8)) == 0xFEFF
                                              ? std::vector<std::string>{}
                                              : ModelLines(bytes);
    if (bytes.size() >= 2 && (((uint8)bytes[0] | ((uint8)bytes[1] << 8)) == 0xFEFF ||
                              ((uint8)bytes[0] | ((uint8)bytes[1] << 8)) == 0xFFFE)) {
      continue;  // a mark by chance: read as 16-bit text, checked below
    }
    EXPECT_EQ(ReadLines(Path("lines.txt")), want);
  }
}

// Seeded 16-bit files after either mark, units of every plane, converted to UTF-8.
TEST_F(DirsModel, SixteenBitLinesMatchTheModel) {
  for (uint32 seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::u16string units;
    const int lines = static_cast<int>(rng() % 10);
    for (int l = 0; l < lines; ++l) {
      const size_t length = LineLength(rng);
      for (size_t k = 0; k < length; ++k) {
        switch (rng() % 4) {
          case 0: units += static_cast<char16_t>('a' + rng() % 26); break;
          case 1: units += static_cast<char16_t>(0x100 + rng() % 0xD000); break;
          case 2: units += static_cast<char16_t>(0xE000 + rng() % 0x1FFE); break;
          default:
            units += static_cast<char16_t>(0xD800 + rng() % 0x400);
            units += static_cast<char16_t>(0xDC00 + rng() % 0x400);
        }
        // Units whose low byte is 13 or 10 stay in the line: only whole units end one.
      }
      static const char16_t* const kEnds[] = {u"\r\n", u"\n\r", u"\r", u"\n", u"\r\r", u"\n\n"};
      if (l + 1 < lines || rng() % 2) units += kEnds[rng() % std::size(kEnds)];
    }
    std::string bytes = (seed % 2) ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t u : units) {
      bytes += static_cast<char>(u & 0xFF);
      bytes += static_cast<char>(u >> 8);
    }
    WriteAll(Path("wide.txt"), bytes);
    std::vector<std::string> want;
    for (const auto& line : ModelLines(units)) want.push_back(Utf8Of(line));
    EXPECT_EQ(ReadLines(Path("wide.txt")), want);
  }
}

// What WriteLine writes reads back unchanged, also after appending to the file
// and from a file cut short in the middle of a line.
TEST_F(DirsModel, WrittenLinesReadBackAndAppend) {
  for (uint32 seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<std::string> lines;
    const int count = static_cast<int>(rng() % 8) + 1;
    for (int l = 0; l < count; ++l) {
      std::string line;
      const size_t length = LineLength(rng);
      for (size_t k = 0; k < length; ++k) {
        char c = static_cast<char>(rng() % 256);
        if (c == 13 || c == 10) c = ' ';
        line += c;
      }
      lines.push_back(line);
    }
    if ((uint8)(lines[0].size() >= 2 ? lines[0][0] : 0) == 0xFF) lines[0][0] = 'f';  // no mark by chance
    if ((uint8)(lines[0].size() >= 2 ? lines[0][0] : 0) == 0xFE) lines[0][0] = 'f';
    const size_t split = rng() % (lines.size() + 1);
    const std::string path = Path("out.txt");
    ::unlink(path.c_str());
    {
      cJQTextFile file(path.c_str());
      ASSERT_TRUE(file.Open(kJQFileWrite, kJQFileCreateAlways, kJQFileShareRead));
      for (size_t i = 0; i < split; ++i) ASSERT_TRUE(file.WriteLine(cJQString(lines[i].c_str(), lines[i].size())));
    }
    {
      cJQTextFile file(path.c_str());
      ASSERT_TRUE(file.Open(kJQFileRead | kJQFileWrite, kJQFileOpenAlways, kJQFileShareRead));
      ASSERT_EQ(file.SeekToEnd(), static_cast<sint32>(file.GetSize()));
      for (size_t i = split; i < lines.size(); ++i)
        ASSERT_TRUE(file.WriteLine(cJQString(lines[i].c_str(), lines[i].size())));
    }
    std::string expected;
    for (const auto& l : lines) expected += l + "\r\n";
    ASSERT_EQ(ReadAll(path), expected);
    EXPECT_EQ(ReadLines(path), lines);

    // Cut short: every whole line stays, the cut one is read up to the cut.
    const size_t cut = rng() % (expected.size() + 1);
    WriteAll(path, expected.substr(0, cut));
    EXPECT_EQ(ReadLines(path), ModelLines(expected.substr(0, cut)));
  }
}

// ------------------------------------------------------------ directory service

namespace {

class cModelDirectoryService : public cJQDirectoryService {
 public:
  using cJQDirectoryService::SetMediumRoot;
};

// Either separator names the same folder on this platform.
std::string Slashed(const char* path) {
  std::string out = path ? path : "";
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

// The data and plug-in folders the program's ini file names, against a table
// of what the path functions make of each value (kept once known).
TEST_F(DirsModel, ServiceFoldersFromIniValues) {
  ASSERT_EQ(::mkdir(Path("Apps").c_str(), 0755), 0);
  const std::string app = Path("Apps/");
  const struct {
    const char* ini;
    std::string data;
    std::string plugIn;
  } cases[] = {
      {nullptr, app, app + "Plugins/"},
      {"", app, app + "Plugins/"},
      {"[Other]\r\nData=x\r\n", app, app + "Plugins/"},
      {"[Directories]\r\nData=\r\nPlugIn=\r\n", app, app + "Plugins/"},
      {"[Directories]\r\nData=.\r\n", app, app + "Plugins/"},
      {"[Directories]\r\nData=Game\\Data\r\nPlugIn=ext/", app + "Game/Data/", app + "ext/"},
      {"[Directories]\nData=a\\b\\..\\c\nPlugIn=..\\..\\up\n", app + "a/c/", Path("").substr(0, Path("").rfind('/', Path("").size() - 2) + 1) + "up/"},
      {"[Directories]\r\nData=/abs/d\r\nPlugIn=/abs/p/\r\n", "/abs/d/", "/abs/p/"},
      {"[Directories]\r\nData=with space\r\n", app + "with space/", app + "Plugins/"},
      {"[Directories]\r\nData=\xC3\xA9t\xC3\xA9\r\n", app + "\xC3\xA9t\xC3\xA9/", app + "Plugins/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini ? c.ini : "(no ini file)");
    ::unlink(Path("Apps/Tool.ini").c_str());
    if (c.ini) WriteAll(Path("Apps/Tool.ini"), c.ini);
    auto* service = new cModelDirectoryService;
    service->AddRef();
    service->InitProgramPathsFrom(Path("Apps/Tool.exe").c_str());
    EXPECT_EQ(Slashed(service->GetDataDirectory()), c.data);
    EXPECT_EQ(Slashed(service->GetPlugInDirectory()), c.plugIn);
    WriteAll(Path("Apps/Tool.ini"), "[Directories]\r\nData=changed\r\nPlugIn=changed\r\n");
    EXPECT_EQ(Slashed(service->GetDataDirectory()), c.data);
    EXPECT_EQ(Slashed(service->GetPlugInDirectory()), c.plugIn);
    service->Release();
  }
}

// The medium search finds the program's file in a tree with a link loop, and the
// first one found is the one in the shallowest listing order of the walk.
TEST_F(DirsModel, ServiceMediumSearchEndsOnALinkLoop) {
  for (uint32 seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::string root = Path("m" + std::to_string(seed) + "/");
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    MakeTree(rng, root, 1);
    ASSERT_EQ(::symlink(root.c_str(), (root + "again").c_str()), 0);
    // The program's file somewhere below, and maybe under a folder the link reaches again.
    std::vector<std::string> folders{root};
    for (size_t i = 0; i < folders.size(); ++i)
      for (const auto& e : DiskEntries(folders[i]))
        if (e.directory) folders.push_back(folders[i] + e.name + "/");
    const std::string home = folders[rng() % folders.size()];
    WriteAll(home + "Tool.exe", "");
    std::vector<std::string> walk;
    ModelCollect(root, "Tool.exe", true, 1, walk);
    ASSERT_FALSE(walk.empty());

    auto* service = new cModelDirectoryService;
    service->AddRef();
    service->InitProgramPathsFrom(Path("Apps/Tool.exe").c_str());
    service->GetMediumRoot();
    service->SetMediumRoot(root.c_str());
    service->SetSearchMedium(true);
    EXPECT_TRUE(service->ReadMediumInfo());
    EXPECT_EQ(std::string(service->GetMediumAppDirectory()), walk[0].substr(0, walk[0].rfind('/') + 1));
    service->Release();
  }
}
