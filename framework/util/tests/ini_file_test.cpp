// Ini files as byte literals, compared whole after each SetValue.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQIniFile.h"
#include "file_fixture.h"

// The calendar clock as this program reads it, plus a step a test puts in as when
// the system clock is set; with no step it is what the C library's time() gives.
namespace {
std::atomic<long long> gWallClockStep{0};
}  // namespace
extern "C" time_t time(time_t* out) noexcept {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const time_t t = now.tv_sec + static_cast<time_t>(gWallClockStep.load());
  if (out) *out = t;
  return t;
}

using nJQTest::ReadAll;
using nJQTest::WriteAll;
using namespace std::string_literals;

namespace {

using tPairs = std::vector<std::pair<std::string, std::string>>;

void Collect(const cIJQString& key, const cIJQString& value, void* user) {
  static_cast<tPairs*>(user)->emplace_back(key.ToChar(), value.ToChar());
}

// A file object whose first opens fail, as while another writer holds the file.
class cBusyFile : public cJQFile {
 public:
  explicit cBusyFile(int busy) : mnBusy(busy) { SetBufferSizes(4096, 0); }
  bool Open(sint32 access, sint32 creationMode, sint32 share) override {
    ++mnAttempts;
    if (mnBusy-- > 0) return false;
    return cJQFile::Open(access, creationMode, share);
  }
  int mnBusy;
  int mnAttempts = 0;
};

}  // namespace

class IniFile : public nJQTest::cTempFolderTest {
 protected:
  std::string Get(cJQIniFile& ini, const char* section, const char* key) {
    cJQString value("<none>");
    if (!ini.GetValue(section, key, value)) return "<missing>";
    return value.StdString();
  }
};

TEST_F(IniFile, ReadingRules) {
  WriteAll(Path("r.ini"),
           "top=before\r\n"
           "[A]\r\nx=1\r\n[a]\r\nx=2\r\n"
           "  [Dir] ;note\r\n"
           " key  =  a=b ;c \r\n"
           "; key = comment\r\n"
           "\r\n\r\n"
           "k =\r\n"
           "noequals\r\n"
           "nul=a\0b\r\n"
           "dup=first\ndup=second\r"
           "[ Dir ]\r\nspaced=yes\n"
           "[]\r\nempty=header\n"
           "[open\r\nafter=open\n"
           "[Last]\r\nend=no line end"s);
  cJQIniFile ini(Path("r.ini").c_str());
  EXPECT_EQ(Get(ini, "a", "X"), "1");  // the first of two sections differing in case
  EXPECT_EQ(Get(ini, "dir", "KEY"), "a=b ;c");
  EXPECT_EQ(Get(ini, "Dir", "k"), "");
  EXPECT_EQ(Get(ini, "Dir", "nul"), "a b");
  EXPECT_EQ(Get(ini, "Dir", "dup"), "first");
  EXPECT_EQ(Get(ini, "Dir", "; key"), "<missing>");
  EXPECT_EQ(Get(ini, "Dir", "spaced"), "<missing>");  // "[ Dir ]" is another section
  EXPECT_EQ(Get(ini, " Dir ", "spaced"), "yes");
  // "[]" and "[open" are no headers, yet as '[' lines they end a section.
  EXPECT_EQ(Get(ini, " Dir ", "empty"), "<missing>");
  EXPECT_EQ(Get(ini, " Dir ", "after"), "<missing>");
  EXPECT_FALSE(ini.HasSection(""));
  EXPECT_EQ(Get(ini, "Last", "end"), "no line end");
  EXPECT_EQ(Get(ini, "", "top"), "<missing>");
  EXPECT_EQ(Get(ini, "Missing", "x"), "<missing>");

  tPairs pairs;
  EXPECT_TRUE(ini.EnumerateSection("DIR", Collect, &pairs));
  EXPECT_EQ(pairs, (tPairs{{"key", "a=b ;c"}, {"nul", "a b"}, {"dup", "first"}, {"dup", "second"}}));
  EXPECT_FALSE(ini.EnumerateSection("nope", Collect, &pairs));

  tPairs sections;
  EXPECT_TRUE(ini.EnumerateSections(Collect, &sections));
  std::vector<std::string> names;
  for (const auto& s : sections) names.push_back(s.first);
  EXPECT_EQ(names, (std::vector<std::string>{" Dir ", "A", "Dir", "Last"}));
  EXPECT_TRUE(ini.HasSection("last"));
  EXPECT_FALSE(ini.HasSection("open"));
}

// Editors that save UTF-8 may put a byte order mark first (the program's own
// ini file is edited by hand): the first section is read all the same, and an
// edit keeps the mark and makes no second copy of that section.
TEST_F(IniFile, ByteOrderMarkBeforeTheFirstHeader) {
  const std::string path = Path("bom.ini");
  const std::string bom = "\xEF\xBB\xBF";
  WriteAll(path, bom + "[Directories]\r\nGameDataDir=/games/qels\r\n[CommandLine]\r\nAppend=-x\r\n");
  {
    cJQIniFile ini(path.c_str());
    EXPECT_EQ(Get(ini, "Directories", "GameDataDir"), "/games/qels");
    EXPECT_EQ(Get(ini, "CommandLine", "Append"), "-x");
    EXPECT_TRUE(ini.HasSection("directories"));
    tPairs pairs;
    EXPECT_TRUE(ini.EnumerateSection("Directories", Collect, &pairs));
    EXPECT_EQ(pairs, (tPairs{{"GameDataDir", "/games/qels"}}));
    tPairs sections;
    EXPECT_TRUE(ini.EnumerateSections(Collect, &sections));
    EXPECT_EQ(sections, (tPairs{{"CommandLine", ""}, {"Directories", ""}}));
    EXPECT_TRUE(ini.SetValue("Directories", "AppDir", "/app"));
    EXPECT_EQ(ReadAll(path), bom + "[Directories]\r\nGameDataDir=/games/qels\r\nAppDir = /app\r\n"
                                   "[CommandLine]\r\nAppend=-x\r\n");
  }
  // Only a mark at the very start is one.
  WriteAll(path, "[A]\r\nx=1\r\n" + bom + "[B]\r\ny=2\r\n");
  cJQIniFile later(path.c_str());
  EXPECT_EQ(Get(later, "A", "x"), "1");
  EXPECT_FALSE(later.HasSection("B"));
  EXPECT_EQ(Get(later, "B", "y"), "<missing>");
}

TEST_F(IniFile, NumbersAndBinary) {
  WriteAll(Path("n.ini"), "[N]\nnum= 42abc\nbad=abc\nneg=-7\nhex=0aff\nodd=0af\nwrong=0g\n");
  cJQIniFile ini(Path("n.ini").c_str());
  sint32 value = 0;
  EXPECT_TRUE(ini.GetInt("N", "num", value));
  EXPECT_EQ(value, 42);
  EXPECT_FALSE(ini.GetInt("N", "bad", value));
  EXPECT_TRUE(ini.GetInt("N", "neg", value));
  EXPECT_EQ(value, -7);

  uint8 bytes[4] = {};
  EXPECT_EQ(ini.GetBinary("N", "hex", bytes, 1), 1u);
  EXPECT_EQ(bytes[0], 0x0A);
  EXPECT_EQ(ini.GetBinary("N", "hex", bytes, 4), 2u);
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(ini.GetBinary("N", "odd", bytes, 4), 0u);
  EXPECT_EQ(ini.GetBinary("N", "wrong", bytes, 4), 0u);
  EXPECT_EQ(ini.GetBinary("N", "none", bytes, 4), 0u);

  uint8* allocated = reinterpret_cast<uint8*>(1);
  EXPECT_EQ(ini.GetBinaryAlloc("N", "none", allocated), 0u);
  EXPECT_EQ(allocated, reinterpret_cast<uint8*>(1));  // untouched
  EXPECT_EQ(ini.GetBinaryAlloc("N", "wrong", allocated), 0u);
  EXPECT_EQ(allocated, nullptr);
  ASSERT_EQ(ini.GetBinaryAlloc("N", "hex", allocated), 2u);
  EXPECT_EQ(allocated[0], 0x0A);
  EXPECT_EQ(allocated[1], 0xFF);
  std::free(allocated);

  const uint8 data[] = {0x0A, 0xFF};
  EXPECT_TRUE(ini.SetBinary("N", "out", data, 2));
  EXPECT_TRUE(ini.SetInt("N", "int", -12));
  EXPECT_EQ(Get(ini, "N", "out"), "0AFF");
  EXPECT_EQ(Get(ini, "N", "int"), "-12");
  EXPECT_FALSE(ini.SetInt("", "k", 1));
  EXPECT_FALSE(ini.SetBinary("N", "", data, 1));
}

TEST_F(IniFile, SetValueRewritesInPlace) {
  const std::string path = Path("w.ini");
  {
    // A missing file is created with exactly the header and the entry.
    cJQIniFile ini(path.c_str());
    EXPECT_TRUE(ini.SetValue("S", "k", "v"));
    EXPECT_EQ(ReadAll(path), "[S]\r\nk = v\r\n");
  }

  const struct {
    std::string before;
    const char *section, *key, *value;
    std::string after;
  } cases[] = {
      // An existing key: the line and the blank lines after it become the new line.
      {"[A]\r\nk=1\r\n\r\n[B]\r\n", "A", "K", "2", "[A]\r\nK = 2\r\n[B]\r\n"},
      // A new key in a section followed by another: just before the next header.
      {"[A]\r\nx=1\r\n; c\r\n[B]\r\ny=2\r\n", "a", "n", "3", "[A]\r\nx=1\r\n; c\r\nn = 3\r\n[B]\r\ny=2\r\n"},
      // A new key in the last section: at the end of the file.
      {"[A]\r\nx=1\r\n[B]\r\ny=2\r\n", "B", "z", "4", "[A]\r\nx=1\r\n[B]\r\ny=2\r\nz = 4\r\n"},
      // ... whose last line has no line end: it keeps its own value.
      {"[A]\r\nx=1", "A", "y", "2", "[A]\r\nx=1\r\ny = 2\r\n"},
      // A new section after a last line end: one empty line.
      {"[A]\r\nx=1\r\n", "New", "k", "v", "[A]\r\nx=1\r\n\r\n[New]\r\nk = v\r\n"},
      // ... without a last line end: two line ends.
      {"[A]\r\nx=1", "New", "k", "v", "[A]\r\nx=1\r\n\r\n[New]\r\nk = v\r\n"},
      // An empty existing file starts with two empty lines.
      {"", "S", "k", "v", "\r\n\r\n[S]\r\nk = v\r\n"},
      // Values holding '=' and ';' are written as they are.
      {"[A]\r\n", "A", "eq", "a=b;c", "[A]\r\neq = a=b;c\r\n"},
      // The last of the section's lines, replaced in a file with a duplicate key.
      {"[A]\r\nk=1\r\nk=2\r\n", "A", "k", "9", "[A]\r\nk = 9\r\nk=2\r\n"},
  };
  for (const auto& c : cases) {
    WriteAll(path, c.before);
    cJQIniFile edit(path.c_str());
    EXPECT_TRUE(edit.SetValue(c.section, c.key, c.value)) << c.before;
    EXPECT_EQ(ReadAll(path), c.after) << c.before;
    EXPECT_EQ(Get(edit, c.section, c.key), c.value) << c.before;
  }
}

TEST_F(IniFile, SequencesOfEditsKeepTheFileSound) {
  const std::string path = Path("seq.ini");
  WriteAll(path, "[One]\r\na=1\r\n[Two]\r\nb=2\r\n");
  cJQIniFile ini(path.c_str());
  EXPECT_EQ(Get(ini, "two", "b"), "2");
  EXPECT_TRUE(ini.SetValue("One", "a", "longer value"));
  EXPECT_EQ(Get(ini, "Two", "b"), "2");  // positions moved: the index is rebuilt
  EXPECT_TRUE(ini.SetValue("Two", "c", "3"));
  EXPECT_TRUE(ini.SetValue("Three", "d", "4"));
  EXPECT_TRUE(ini.SetValue("One", "e", "5"));
  EXPECT_EQ(ReadAll(path), "[One]\r\na = longer value\r\ne = 5\r\n[Two]\r\nb=2\r\nc = 3\r\n\r\n[Three]\r\nd = 4\r\n");
  EXPECT_EQ(Get(ini, "three", "D"), "4");
  EXPECT_TRUE(ini.CloseFile());
  EXPECT_EQ(Get(ini, "One", "e"), "5");
}

// Values, keys and sections outside ASCII are written and read back byte for
// byte, by a fresh object too; section and key names match without regard to
// ASCII letter case, and keep their other bytes as written.
TEST_F(IniFile, NonAsciiTextIsKeptByteForByte) {
  const std::string path = Path("text.ini");
  WriteAll(path, "[A]\r\nx=1\r\n");
  const std::pair<const char*, std::string> rows[] = {
      {"Gr\xC3\xB6\xC3\x9F" "e", "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xEF\xBF\xBD \xEF\xBF\xBF"},
      {"Bytes", "bad \xFF\xFE \xC0\x80 \xED\xA0\x80 \x80 end\xE2\x82"},
      {"Caf\xC3\xA9", "cafe\xCC\x81 \xC2\x85 \xE2\x80\xA8 tab\there"},
  };
  {
    cJQIniFile ini(path.c_str());
    for (const auto& [key, value] : rows) EXPECT_TRUE(ini.SetValue("\xC3\x9C" "bung \xF0\x9F\x98\x80", key, value.c_str()));
  }
  cJQIniFile again(path.c_str());
  for (const auto& [key, value] : rows) {
    EXPECT_EQ(Get(again, "\xC3\x9C" "BUNG \xF0\x9F\x98\x80", key), value) << key;
  }
  EXPECT_EQ(Get(again, "\xC3\x9C" "bung \xF0\x9F\x98\x80", "CAF\xC3\xA9"), rows[2].second);
  EXPECT_EQ(Get(again, "A", "x"), "1");
}

TEST_F(IniFile, RefusedInput) {
  const std::string path = Path("bad.ini");
  WriteAll(path, "[A]\r\nx=1\r\n");
  cJQIniFile ini(path.c_str());
  EXPECT_FALSE(ini.SetValue("", "k", "v"));
  EXPECT_FALSE(ini.SetValue("A", "", "v"));
  EXPECT_FALSE(ini.SetValue("A", "k", "line\r\n[Evil]"));
  EXPECT_FALSE(ini.SetValue("A]x", "k", "v"));
  EXPECT_FALSE(ini.SetValue("A", "k=j", "v"));
  EXPECT_EQ(ReadAll(path), "[A]\r\nx=1\r\n");  // nothing written

  cJQIniFile missing(Path("none.ini").c_str());
  cJQString value;
  EXPECT_FALSE(missing.GetValue("A", "x", value));
  EXPECT_FALSE(missing.HasSection("A"));
  EXPECT_FALSE(missing.EnumerateSections(Collect, nullptr));
  cJQIniFile noFolder(Path("no/such.ini").c_str());
  EXPECT_FALSE(noFolder.SetValue("A", "k", "v"));
}

TEST_F(IniFile, KeepOpenOff) {
  const std::string path = Path("k.ini");
  WriteAll(path, "[A]\r\nx=1\r\n");
  cJQIniFile ini(path.c_str());
  EXPECT_TRUE(ini.SetKeepOpen(false));
  EXPECT_TRUE(ini.HasSection("a"));
  EXPECT_FALSE(ini.GetFileObject()->IsOpen());
  EXPECT_EQ(Get(ini, "A", "x"), "1");
  EXPECT_TRUE(ini.SetValue("A", "y", "2"));
  EXPECT_FALSE(ini.GetFileObject()->IsOpen());
  // Another handle can write the file between operations.
  WriteAll(path, "[A]\r\nx=changed\r\n");
  EXPECT_EQ(Get(ini, "A", "x"), "changed");
}

TEST_F(IniFile, LookupsSeeChangesMadeBehindTheObjectsBack) {
  const std::string path = Path("c.ini");
  WriteAll(path, "[A]\r\nx=1\r\n");
  cJQIniFile ini(path.c_str());
  ini.SetKeepOpen(false);  // each object lets go of the file between operations
  EXPECT_EQ(Get(ini, "A", "x"), "1");
  // Another ini object of the program: seen at once.
  cJQIniFile other(path.c_str());
  other.SetKeepOpen(false);
  ASSERT_TRUE(other.SetValue("a", "X", "22"));
  EXPECT_EQ(Get(ini, "A", "x"), "22");
  // Another program rewrites the file, or puts a new file in its place: seen once the
  // table's short trust has run out.
  WriteAll(path, "[A]\r\nx=333\r\ny=4\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Get(ini, "A", "x"), "333");
  EXPECT_EQ(Get(ini, "A", "y"), "4");
  WriteAll(Path("new.ini"), "[B]\r\nz=5\r\n");
  ASSERT_EQ(std::rename(Path("new.ini").c_str(), path.c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Get(ini, "A", "x"), "<missing>");
  EXPECT_EQ(Get(ini, "b", "Z"), "5");
  // Gone from disk: nothing is answered from the old table.
  ASSERT_EQ(std::remove(path.c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Get(ini, "b", "z"), "<missing>");
}

TEST_F(IniFile, BusyWriterIsWaitedFor) {
  const std::string path = Path("busy.ini");
  WriteAll(path, "[A]\r\nx=1\r\n");
  cJQIniFile ini(path.c_str());
  auto* busy = new cBusyFile(2);
  busy->SetName(path.c_str());
  EXPECT_TRUE(ini.SetFileObject(busy));
  EXPECT_TRUE(ini.SetValue("A", "x", "2"));
  EXPECT_EQ(busy->mnAttempts, 3 + 0);  // two refusals, then the open
  EXPECT_EQ(ReadAll(path), "[A]\r\nx = 2\r\n");

  // Held for good: the writer gives up after about three seconds.
  cJQIniFile blocked(path.c_str());
  auto* always = new cBusyFile(1 << 30);
  always->SetName(path.c_str());
  blocked.SetFileObject(always);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(blocked.SetValue("A", "x", "3"));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(2000));
  EXPECT_LT(waited, std::chrono::milliseconds(4500));
  EXPECT_EQ(ReadAll(path), "[A]\r\nx = 2\r\n");
}

TEST_F(IniFile, TheBusyWaitKeepsItsLengthWhenTheClockIsSet) {
  // A file held for good whose second refused open sets the system clock an hour
  // back or forward; some twenty attempts later (five seconds) the step is undone,
  // so that a wait that followed the clock ends at all.
  class cSteppingFile : public cBusyFile {
   public:
    explicit cSteppingFile(long long step) : cBusyFile(1 << 30), mnStep(step) {}
    bool Open(sint32 access, sint32 creationMode, sint32 share) override {
      if (mnAttempts == 1) gWallClockStep = mnStep;
      if (mnAttempts == 21) gWallClockStep = 0;
      return cBusyFile::Open(access, creationMode, share);
    }
    long long mnStep;
  };
  const std::string path = Path("stepped.ini");
  WriteAll(path, "[A]\r\nx=1\r\n");
  for (long long step : {-3600LL, 3600LL}) {
    cJQIniFile ini(path.c_str());
    auto* file = new cSteppingFile(step);
    file->SetName(path.c_str());
    ini.SetFileObject(file);
    EXPECT_FALSE(ini.SetValue("A", "x", "2"));
    gWallClockStep = 0;
    // About three seconds of quarter-second naps, whichever way the clock went.
    EXPECT_GE(file->mnAttempts, 5) << step;
    EXPECT_LE(file->mnAttempts, 16) << step;
  }
  EXPECT_EQ(ReadAll(path), "[A]\r\nx=1\r\n");
}

TEST_F(IniFile, ContextSections) {
  const std::string path = Path("ctx.ini");
  WriteAll(path,
           "[Directories]\r\nData=plain\r\nOnly=base\r\nRoot=%gamedatadir%Res\r\n"
           "[Test-Directories]\r\nData=test\r\n"
           "[Debug-Directories]\r\nOther=debug\r\n");
  cJQCommandLine commandLine("-iniContext:Debug;;Test");
  cKVContextIniFile ini(path.c_str(), nullptr, &commandLine);
  EXPECT_EQ(ini.GetContexts().size(), 2u);
  EXPECT_EQ(Get(ini, "Directories", "Data"), "test");
  EXPECT_EQ(Get(ini, "Directories", "Other"), "debug");
  EXPECT_EQ(Get(ini, "Directories", "Only"), "base");
  EXPECT_EQ(Get(ini, "Directories", "None"), "<missing>");
  EXPECT_TRUE(ini.HasContextSection("directories"));
  EXPECT_FALSE(ini.HasContextSection("Other"));
  tPairs pairs;
  EXPECT_TRUE(ini.EnumerateSection("Directories", Collect, &pairs));
  EXPECT_EQ(pairs, (tPairs{{"Other", "debug"}}));

  // Without a data-folder lookup the text stays; with one it is expanded.
  EXPECT_EQ(Get(ini, "Directories", "Root"), "%gamedatadir%Res");
  JQSetDataFolderPathFunction([](uint32 id, cIJQString& out) {
    if (id != kDataFolderAppRoot) return false;
    out.AssignCString("/game/");
    return true;
  });
  EXPECT_EQ(Get(ini, "Directories", "Root"), "/game/Res");
  JQSetDataFolderPathFunction(nullptr);

  cKVContextIniFile first(path.c_str(), "Debug", &commandLine);
  EXPECT_EQ(first.GetContexts()[0], "Debug");
}

// Writes that the system refuses half way (disk full, size limit) leave the
// file as it was, and the edit reports failure.
TEST_F(IniFile, FailedWriteKeepsTheOldFile) {
  const std::string path = Path("full.ini");
  std::string tail;
  for (int i = 0; i < 40; ++i) tail += "key" + std::to_string(i) + " = value " + std::to_string(i) + "\r\n";
  const std::string before = "[A]\r\nk=1\r\n[B]\r\n" + tail;
  const struct {
    const char *section, *key;
  } cases[] = {{"A", "k"}, {"A", "new"}, {"B", "new"}, {"New", "k"}};

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  for (const auto& c : cases) {
    WriteAll(path, before);
    cJQIniFile ini(path.c_str());
    EXPECT_EQ(Get(ini, "B", "key39"), "value 39");
    struct rlimit limit = saved;
    limit.rlim_cur = before.size() + 4;  // room for a few bytes, not for the edit
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool ok = ini.SetValue(c.section, c.key, "a value far too long to fit in the room that is left");
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_FALSE(ok) << c.section << "/" << c.key;
    EXPECT_EQ(ReadAll(path), before) << c.section << "/" << c.key;
    EXPECT_EQ(Get(ini, "B", "key39"), "value 39");
    EXPECT_EQ(Get(ini, "A", "k"), "1");
  }
  // A file the edit would create is not left behind half written.
  const std::string fresh = Path("fresh.ini");
  {
    cJQIniFile ini(fresh.c_str());
    struct rlimit limit = saved;
    limit.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool ok = ini.SetValue("Section", "k", "v");
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_FALSE(ok);
  }
  EXPECT_FALSE(std::filesystem::exists(fresh));
  std::signal(SIGXFSZ, oldHandler);
}

// Enumerations report the file as it is: callbacks may edit the file they
// are enumerating, and section names come in their spelling in the file read
// last, not in that of a file read before.
TEST_F(IniFile, EnumerationsFollowTheFileAsItChanges) {
  const std::string path = Path("e.ini");
  WriteAll(path, "[Video]\r\na=1\r\nb=2\r\n");
  cJQIniFile ini(path.c_str());
  struct sEdit {
    cJQIniFile* ini;
    tPairs seen;
  } edit{&ini, {}};
  EXPECT_TRUE(ini.EnumerateSection("video", [](const cIJQString& key, const cIJQString& value, void* user) {
    auto* e = static_cast<sEdit*>(user);
    e->seen.emplace_back(key.ToChar(), value.ToChar());
    e->ini->SetValue("Video", (std::string(key.ToChar()) + "x").c_str(), "new");
  }, &edit));
  EXPECT_EQ(edit.seen, (tPairs{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(ReadAll(path), "[Video]\r\na=1\r\nb=2\r\nax = new\r\nbx = new\r\n");

  tPairs sections;
  EXPECT_TRUE(ini.EnumerateSections(Collect, &sections));
  EXPECT_EQ(sections, (tPairs{{"Video", ""}}));
  // Another file, and the same file rewritten by another program.
  const std::string other = Path("o.ini");
  WriteAll(other, "[VIDEO]\r\nc=3\r\n[Sound]\r\n");
  ini.SetFileName(other.c_str());
  sections.clear();
  EXPECT_TRUE(ini.EnumerateSections(Collect, &sections));
  EXPECT_EQ(sections, (tPairs{{"Sound", ""}, {"VIDEO", ""}}));
  ini.SetKeepOpen(false);
  WriteAll(other, "[sound]\r\n[video]\r\n");
  sections.clear();
  EXPECT_TRUE(ini.EnumerateSections(Collect, &sections));
  EXPECT_EQ(sections, (tPairs{{"sound", ""}, {"video", ""}}));
}

// An object given another file reads and edits that file only, also when its
// lookups so far were answered without an index of the old one.
TEST_F(IniFile, SetFileNameLetsGoOfTheOldFile) {
  WriteAll(Path("a.ini"), "[S]\r\nk=from a\r\n");
  WriteAll(Path("b.ini"), "[X]\r\nx=1\r\ny=2\r\n[S]\r\nk=from b\r\n");
  cJQIniFile ini(Path("a.ini").c_str());
  EXPECT_EQ(Get(ini, "S", "k"), "from a");
  ini.SetFileName(Path("b.ini").c_str());
  EXPECT_EQ(Get(ini, "S", "k"), "from b");
  EXPECT_TRUE(ini.HasSection("X"));
  EXPECT_TRUE(ini.SetValue("S", "k", "new"));
  EXPECT_EQ(ReadAll(Path("b.ini")), "[X]\r\nx=1\r\ny=2\r\n[S]\r\nk = new\r\n");
  EXPECT_EQ(ReadAll(Path("a.ini")), "[S]\r\nk=from a\r\n");
}
