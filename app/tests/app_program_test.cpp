// The program's whole run from a clean home folder, and the start checks.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/KVInstallPaths.h"
#include "app/KVProgram.h"
#include "app/KVTextSource.h"
#include "app/tests/app_test_support.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQSystemUtil.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQMessageIf.h"
#include "framework/util/JQPropertyService.h"
#include "persist/JQDBPackageFile.h"
#include "platform/win/JQWinMessageBox.h"
#include "platform/win/JQWinMessages.h"
#include "platform/win/JQWinSystem.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/MaterialParser.h"

using namespace nAppTest;

namespace {

class cCleanHome : public testing::Test {
 protected:
  void SetUp() override {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // A death test's child runs this again: it keeps its parent's folder.
    if (const char* inherited = getenv("KV_TEST_RUN_ROOT")) {
      root = inherited;
    } else {
      char pattern[] = "/tmp/kvrun-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      root = pattern;
      setenv("KV_TEST_RUN_ROOT", root.c_str(), 1);
      mbOwner = true;
    }
    fs::create_directories(root / "run");
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / ".local/share").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (root / "Documents").c_str(), 1);
    unsetenv("JQ_REGISTRY_FILE");
    setenv("JQ_DISPLAY", "headless", 1);
    // The run leaves through the leave question (or ends on a close request
    // during start-up), as a person would end it.
    setenv("JQ_HEADLESS_INPUT", KV_QUIT_SCRIPT, 1);
    registry = root / ".config" / "roomwright" / "registry.txt";
  }
  void TearDown() override {
    if (!mbOwner) return;
    if (HasFailure()) PrintCrashReports(root);
    unsetenv("KV_TEST_RUN_ROOT");
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  bool mbOwner = false;
 public:
  static fs::path root, registry;
};
fs::path cCleanHome::root, cCleanHome::registry;

// Runs the program and reports its boxes on stderr before exiting with its code.
[[noreturn]] void RunAndReport() {
  char name[] = "KV2Roomwright";
  char* argv[] = {name, nullptr};
  int code = KVRunProgram(1, argv);
  for (const auto& box : nJQWin::JQScriptedMessageBox().Records())
    std::fprintf(stderr, "box[%s|%s]\n", box.caption.c_str(), box.text.c_str());
  std::fflush(stderr);
  std::_Exit(code & 0xFF);
}

bool MakeStandIn() {
  fs::path game = cCleanHome::root / "StandIn";
  fs::create_directories(game / "KVData");
  WriteFile(cCleanHome::registry, GameRegistry(game.string(), "\"DisplayName\"=sz:\"The Qels 2\"\n"));
  WriteFile(cCleanHome::root / "installer-ran", "yes");
  return true;
}

TEST(ProgramLimits, TheOpenFileLimitIsRaisedForLargeDownloadsFolders) {
  // Every package of the Downloads folder holds an open file: a user's
  // folder of a thousand packages passes the usual soft limit of 1024, after
  // which packages are silently missing from the lists and saves fail.
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max != RLIM_INFINITY && before.rlim_max < 4096) GTEST_SKIP() << "hard limit too low to test";
  struct rlimit low = before;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  KVRaiseOpenFileLimit();
  struct rlimit now {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  const rlim_t wanted = before.rlim_max == RLIM_INFINITY ? rlim_t(kKVOpenFileLimit)
                                                          : std::min<rlim_t>(before.rlim_max, kKVOpenFileLimit);
  EXPECT_EQ(now.rlim_cur, wanted);
  EXPECT_EQ(now.rlim_max, before.rlim_max);
  // A soft limit already above what is wanted is left as it is.
  struct rlimit high = before;
  high.rlim_cur = before.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &high) == 0 && high.rlim_cur > wanted) {
    KVRaiseOpenFileLimit();
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, high.rlim_cur);
  }
  setrlimit(RLIMIT_NOFILE, &before);
}

TEST_F(cCleanHome, FirstRunMakesTheStandInAndReachesTheRunningState) {
  KVSetStandInInstaller(&MakeStandIn);
  EXPECT_EXIT(RunAndReport(), testing::ExitedWithCode(0), "");
  EXPECT_TRUE(fs::exists(root / "installer-ran"));
  EXPECT_TRUE(fs::is_directory(root / "Documents" / "HV Games" / "The Qels 2" / "Config"));
  // A later run finds the keys and makes nothing.
  fs::remove(root / "installer-ran");
  EXPECT_EXIT(RunAndReport(), testing::ExitedWithCode(0), "");
  EXPECT_FALSE(fs::exists(root / "installer-ran"));
  KVSetStandInInstaller(nullptr);
}

// A text of the tool's text source, as the build put it into its package.
std::string ShippedText(uint32 group, uint16 list, uint16 entry) {
  std::vector<sKVTextSourceList> lists;
  std::string error;
  if (!KVParseTextSource(ReadFile(KV_TEXT_SOURCE), lists, error)) return "(unreadable: " + error + ")";
  for (const auto& l : lists)
    if (l.mnGroup == group && l.mnNumber == list)
      for (const auto& e : l.mEntries)
        if (e.first == entry) return e.second;
  return "(missing)";
}

TEST_F(cCleanHome, KeysThatPointNowhereShowTheNotInstalledBoxAndEndWithMinusOne) {
  // Title (1, 1) and message (4, 15) come from the tool's text package.
  const std::string box =
      "box[" + ShippedText(kKVTextGroup, 1, 1) + "|" + ShippedText(kKVTextGroup, 4, 15) + "]";
  WriteFile(registry, GameRegistry((root / "NoSuchGame").string()));
  EXPECT_EXIT(RunAndReport(), testing::ExitedWithCode(255), testing::HasSubstr(box));
  // Without keys, when no stand-in can be made, the same happens.
  fs::remove(registry);
  KVSetStandInInstaller([] { return false; });
  EXPECT_EXIT(RunAndReport(), testing::ExitedWithCode(255), testing::HasSubstr(box));
  KVSetStandInInstaller(nullptr);
}

// A first run whose documents folder or user folder is a link to nothing (a
// drive not mounted) cannot make the stand-in game: it says where, besides the
// box that no game was found, and leaves the links as they were.
TEST_F(cCleanHome, AFirstRunThatCannotMakeTheStandInSaysWhere) {
  const fs::path documents = root / "Documents";
  const fs::path user = documents / "HV Games" / "The Qels 2";
  const struct {
    const char* name;
    fs::path link;
  } cases[] = {{"documents", documents}, {"user folder", user}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(documents, ec);
    fs::remove_all(registry, ec);
    fs::create_directories(c.link.parent_path());
    fs::create_symlink(root / "unmounted", c.link);
    EXPECT_EXIT(
        RunAndReport(), testing::ExitedWithCode(255),
        testing::HasSubstr("The stand-in game installation of a computer without The Qels 2 could not be made"));
    EXPECT_TRUE(fs::is_symlink(c.link));
    EXPECT_FALSE(fs::exists(root / "unmounted"));
    EXPECT_THAT(ReadFile(registry), testing::Not(testing::HasSubstr("Qels2.exe")));
  }
}

// A first run whose user folder holds a plain file where the stand-in's
// "Downloads/" or "Projects/" folder goes: the message names that file, which
// is kept, not the game folder (which could be made).
TEST_F(cCleanHome, AFirstRunBlockedByAFileInTheUserFolderNamesIt) {
  const fs::path user = root / "Documents" / "HV Games" / "The Qels 2";
  for (const char* name : {"Downloads", "Projects"}) {
    SCOPED_TRACE(name);
    std::error_code ec;
    fs::remove_all(root / "Documents", ec);
    fs::remove_all(registry, ec);
    WriteFile(user / name, "mine");
    EXPECT_EXIT(RunAndReport(), testing::ExitedWithCode(255),
                testing::HasSubstr("could not be made: \"" + (user / name).string() + "\" is not a folder"));
    EXPECT_EQ(ReadFile(user / name), "mine");
  }
}

// A first run whose keys cannot be saved in the registry file (a folder stands
// where the file's new copy is written): the message names the registry file,
// not the game folder (which was made), and the file keeps what it held.
TEST_F(cCleanHome, AFirstRunWhoseKeysCannotBeSavedNamesTheRegistryFile) {
  WriteFile(registry, "; mine\n");
  fs::create_directories(fs::path(registry.string() + ".new") / "x");
  EXPECT_EXIT(RunAndReport(), testing::ExitedWithCode(255),
              testing::HasSubstr("its keys could not be saved in the registry file \"" + registry.string() + "\""));
  EXPECT_EQ(ReadFile(registry), "; mine\n");
}

// A home folder given as a relative path (HOME=relative): the first run's
// keys name the stand-in game by its full path, which later runs started in
// another working folder find.
TEST_F(cCleanHome, ARelativeHomeFolderKeepsFullPathsInTheRegistry) {
  const fs::path home = root / "relhome";
  fs::create_directories(home);
  setenv("HOME", fs::relative(home, fs::current_path()).c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_DOCUMENTS_DIR");
  EXPECT_EXIT(RunAndReport(), testing::ExitedWithCode(0), "");
  const std::string keys = ReadFile(home / ".config" / "roomwright" / "registry.txt");
  // A full path naming the same folder (it may keep the ".." parts it was given).
  const std::string tag = "\"Path\"=sz:\"";
  const size_t at = keys.find(tag);
  ASSERT_NE(at, std::string::npos) << keys;
  const size_t end = keys.find('"', at + tag.size());
  ASSERT_NE(end, std::string::npos);
  const std::string path = keys.substr(at + tag.size(), end - at - tag.size());
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/') << path;
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(path, home / "Documents" / "HV Games" / "The Qels 2" / "StandInGame", ec)) << path;
}

// A first run whose registry file's folder cannot be written (here a plain file
// stands where the folder would be, which no user can write into) stops with
// the folder's name and its own exit code before it makes anything.
TEST_F(cCleanHome, UnwritableRegistryFolderStopsTheFirstRunBeforeAnythingIsMade) {
  WriteFile(root / "blocker", "not a folder");
  setenv("XDG_CONFIG_HOME", (root / "blocker").c_str(), 1);
  EXPECT_EXIT(RunAndReport(), testing::ExitedWithCode(kKVExitRegistryUnwritable),
              testing::HasSubstr("The folder \"" + (root / "blocker").string() + "\" cannot be written"));
  EXPECT_FALSE(fs::exists(root / "Documents" / "HV Games"));
  EXPECT_EQ(ReadFile(root / "blocker"), "not a folder");
}

// Home folders of any length whose files fit in the longest path the system
// opens run; a longer one stops with a message naming its documents folder.
TEST_F(cCleanHome, LongHomeFoldersRunAndTooLongOnesStopWithTheirName) {
  const struct {
    size_t length;
    int code;
  } cases[] = {{1030, 0}, {kKVLongestPath - kKVUserFileRoom - 20, 0}, {kKVLongestPath - 40, kKVExitPathTooLong}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    fs::path home = root / ("L" + std::to_string(c.length));
    while (home.string().size() + 201 < c.length) home /= std::string(200, 'a');
    home /= std::string(c.length - home.string().size() - 1, 'b');
    ASSERT_EQ(home.string().size(), c.length);
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_DOCUMENTS_DIR");
    if (c.code == 0) {
      EXPECT_EXIT(RunAndReport(), testing::ExitedWithCode(0), "");
      EXPECT_TRUE(fs::exists(home / ".config/roomwright/registry.txt"));
    } else {
      EXPECT_EXIT(RunAndReport(), testing::ExitedWithCode(c.code),
                  testing::HasSubstr("The folder \"" + (home / "Documents").string() + "\" has a path of"));
      EXPECT_FALSE(fs::exists(home / "Documents"));
      EXPECT_FALSE(fs::exists(home / ".config"));
    }
  }
}

// A home folder with a backslash in its name (as "DOMAIN\user" homes have):
// the file layer reads it as a folder separator and the user's data would go
// to another folder ("DOMAIN/user/Documents/"). The run stops with the
// folder's name before it makes anything.
TEST_F(cCleanHome, AHomeFolderWithABackslashStopsTheRunWithItsName) {
  const fs::path home = root / "DOMAIN\\user";
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_DOCUMENTS_DIR");
  EXPECT_EXIT(RunAndReport(), testing::ExitedWithCode(kKVExitFolderUnusable),
              testing::HasSubstr("The folder \"" + (home / "Documents").string() + "\" has a backslash"));
  EXPECT_FALSE(fs::exists(root / "DOMAIN"));
  EXPECT_FALSE(fs::exists(home / "Documents"));
  EXPECT_FALSE(fs::exists(home / ".config"));
}

// A documents folder named by XDG_DOCUMENTS_DIR too long to be given out at
// all, under a short home folder: it is the folder said to be too long (the
// run would otherwise take an empty documents folder and make its user data
// in "/HV Games/" at the top of the file system).
TEST_F(cCleanHome, ADocumentsFolderTooLongToBeGivenOutIsTheOneNamed) {
  std::string documents = root.string();
  while (documents.size() <= nJQWin::kJQFolderPathBytes) documents += "/" + std::string(200, 'd');
  setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
  std::string folder;
  EXPECT_TRUE(KVFindTooLongUserFolder(folder));
  EXPECT_TRUE(folder == documents) << folder.size() << " bytes: " << folder.substr(0, 80);
  // Short enough, nothing is named.
  setenv("XDG_DOCUMENTS_DIR", (root / "Documents").c_str(), 1);
  folder.clear();
  EXPECT_FALSE(KVFindTooLongUserFolder(folder)) << folder;
}

// Damaged registry files: an unreadable one stops the start with a box naming it
// and stays as it was; one with lines the registry cannot read keeps them.
TEST_F(cCleanHome, DamagedRegistryFilesAreNeverLost) {
  const std::string kept = GameRegistry((root / "NoSuchGame").string());
  struct sCase {
    const char* name;
    std::string text;  // empty: a folder in the file's place
  } const cases[] = {
      {"unreadable", ""},
      {"garbage", "\x01\x02 not a registry \xff\n[[[\n\"x\"=dword\n"},
      {"truncated", "; mine\r\n[HKEY_CURRENT_USER\\Software\\Tool]\r\n\"Name\"=sz:\"cut off her"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(registry);
    fs::remove_all(root / "Documents");
    fs::create_directories(registry.parent_path());
    if (c.text.empty()) {
      fs::create_directories(registry);
      WriteFile(registry / "inside", kept);
      EXPECT_EXIT(RunAndReport(), testing::ExitedWithCode(kKVExitRegistryUnreadable),
                  testing::HasSubstr("box[The Qels 2 Roomwright Plus|The registry file \"" + registry.string() +
                                     "\" cannot be read"));
      EXPECT_TRUE(fs::is_directory(registry));
      EXPECT_EQ(ReadFile(registry / "inside"), kept);
      EXPECT_FALSE(fs::exists(registry.string() + ".new"));
      EXPECT_FALSE(fs::exists(root / "Documents" / "HV Games")) << "no stand-in made";
    } else {
      WriteFile(registry, c.text);
      EXPECT_EXIT(RunAndReport(), testing::ExitedWithCode(0), "");
      // The first run added its keys; every byte of the file is still there, in order.
      EXPECT_EQ(ReadFile(registry).rfind(c.text, 0), 0u);
    }
  }
}

// Damaged packages in the game's folders and in Downloads/: a headless start
// reads around them and leaves every byte as it was (the scan only reads what
// it finds, and skips what is no package).
TEST_F(cCleanHome, DamagedPackagesKeepEveryByteThroughAStart) {
  const fs::path game = root / "Game";
  const fs::path downloads = root / "Documents" / "HV Games" / "The Qels 2" / "Downloads";
  WriteFile(registry, GameRegistry(game.string(), "\"DisplayName\"=sz:\"The Qels 2\"\n"));
  // A sound package of one record, made by the package writer (once: the
  // death test's child runs this body again in the same folder).
  const fs::path soundPath = game / "KVData" / "Res" / "Catalog" / "Sound.package";
  fs::create_directories(soundPath.parent_path());
  if (!fs::exists(soundPath)) {
    cJQRefPtr<cJQDBSegmentPackedFile> p(new cJQDBSegmentPackedFile());
    p->Init();
    p->SetPath(cJQString(soundPath.c_str()));
    ASSERT_TRUE(p->Open(true, true));
    ASSERT_TRUE(p->WriteRecord(cJQResourceKey{0x0B10B000, 0x7F000041, 1, 0}, "sound record", 12));
    ASSERT_TRUE(p->Close());
    p->Shutdown();
  }
  const std::string sound = ReadFile(soundPath);
  struct sCase {
    const char* name;
    std::string bytes;
    bool unreadable;
  } const cases[] = {
      {"empty", "", false},
      {"truncated", sound.substr(0, sound.size() / 2), false},
      {"garbage", std::string(4096, '\xA5'), false},
      {"unreadable", sound, true},
  };
  std::vector<std::pair<fs::path, std::string>> files = {{soundPath, sound}};
  for (const fs::path& folder : {game / "KVData" / "Res" / "Catalog", downloads}) {
    for (const auto& c : cases) {
      const fs::path path = folder / (std::string(c.name) + ".package");
      WriteFile(path, c.bytes);
      if (c.unreadable) fs::permissions(path, fs::perms::none);
      files.emplace_back(path, c.bytes);
    }
  }
  EXPECT_EXIT(RunAndReport(), testing::ExitedWithCode(0), "");
  for (const auto& [path, bytes] : files) {
    SCOPED_TRACE(path.string());
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadFile(path), bytes);
  }
}

// The real program from a folder of its own whose data has its UI package
// missing or damaged: it says so, naming the package, and ends with -1; with
// the whole package the same run starts and leaves with 0.
TEST_F(cCleanHome, AMissingOrDamagedUIPackageStopsTheStartWithItsName) {
  const fs::path game = root / "Game";
  fs::create_directories(game / "KVData");
  WriteFile(registry, GameRegistry(game.string(), "\"DisplayName\"=sz:\"The Qels 2\"\n"));
  const fs::path tool = root / "tool";
  const fs::path program = tool / "KV2Roomwright";
  fs::create_directories(tool);
  fs::copy_file(KV_PROGRAM_PATH, program, fs::copy_options::overwrite_existing);
  fs::permissions(program, fs::perms::owner_all);
  WriteFile(tool / "KV2Roomwright.ini", "[Directories]\nGameDataDir = " + (tool / "data").string() + "/\n");
  const fs::path package = tool / "data" / "Res" / "UI" / "ToolUI.package";
  const std::string whole = ReadFile(fs::path(KV_DATA_DIR) / "Res" / "UI" / "ToolUI.package");
  ASSERT_GT(whole.size(), 1000u);
  struct sCase {
    const char* name;
    bool present;
    std::string bytes;
    int code;
  } const cases[] = {
      {"missing", false, "", 255},
      {"empty", true, "", 255},
      {"truncated", true, whole.substr(0, whole.size() / 3), 255},
      {"whole", true, whole, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(tool / "data", ec);
    fs::copy(KV_DATA_DIR, tool / "data", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove(package);
    if (c.present) WriteFile(package, c.bytes);
    const fs::path errors = root / "stderr.txt";
    const int status = std::system(("'" + program.string() + "' 2>'" + errors.string() + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code);
    const std::string said = ReadFile(errors);
    if (c.code != 0) {
      EXPECT_THAT(said, testing::HasSubstr("its UI package (\"" + package.string() + "\") is missing or damaged"));
    } else {
      EXPECT_THAT(said, testing::Not(testing::HasSubstr("UI package")));
    }
    if (c.present) {
      EXPECT_EQ(ReadFile(package), c.bytes) << "the package is left as it was";
    }
  }
}

// The start checks with texts of the test's own.
class cCheckedApplication : public cTestApplication {
 public:
  void SetFlags(bool sibling, bool game) {
    mbSiblingBusy = sibling;
    mbGameRunning = game;
  }

 protected:
  cJQString LoadText(uint16 list, uint16 entry, uint32) override {
    if (list == 4 && entry == 8) return cJQString("%n%x %s is already running %s");
    if (list == 4) return cJQString(("text " + std::to_string(entry)).c_str());
    return cJQString();
  }
};

TEST_F(cAppTree, StartChecksShowTheLastApplicableText) {
  fs::create_directories(gameDir);
  struct sCase {
    bool sibling, game, installed;
    const char* text;  // null: no box, Start goes on
  } const cases[] = {
      {true, false, true, "%n%x The Qels 2 Roomwright Plus is already running %s"},
      {true, true, true, "text 6"},
      {true, true, false, "text 15"},
      {false, false, false, "text 15"},
      {false, false, true, nullptr},
  };
  for (const auto& c : cases) {
    WriteRegistry(c.installed ? GameRegistry(gameDir.string()) : "");
    nJQWin::JQScriptedMessageBox().Clear();
    cCheckedApplication a;
    a.SetFlags(c.sibling, c.game);
    testing::internal::CaptureStderr();
    EXPECT_EQ(a.Start(), c.text == nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    auto boxes = nJQWin::JQScriptedMessageBox().Records();
    if (!c.text) {
      EXPECT_TRUE(boxes.empty());
      a.Stop();
      continue;
    }
    // The refusal is said on the error stream too: a run without a desktop
    // (whose boxes nobody sees) does not end with -1 and nothing said.
    EXPECT_THAT(said, testing::HasSubstr(std::string(c.text) + "\n"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.text);
    EXPECT_EQ(boxes[0].caption, "The Qels 2 Roomwright Plus");
    EXPECT_EQ(boxes[0].type, nJQWin::MB_OK);
  }
}

// A computer where no graphics device can be made: the start stops with
// that reason in a box (and on the error stream), not silently.
TEST_F(cAppTree, NoGraphicsDeviceStopsTheStartWithItsReason) {
  class cNoDevice : public cCheckedApplication {
   protected:
    bool SetUpDevice() override { return false; }
  };
  fs::create_directories(gameDir);
  WriteRegistry(GameRegistry(gameDir.string()));
  nJQWin::JQScriptedMessageBox().Clear();
  cNoDevice a;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(a.Start());
  const std::string said = testing::internal::GetCapturedStderr();
  const auto boxes = nJQWin::JQScriptedMessageBox().Records();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_THAT(boxes[0].text, testing::HasSubstr("cannot make its graphics device"));
  EXPECT_EQ(boxes[0].caption, "The Qels 2 Roomwright Plus");
  EXPECT_THAT(said, testing::HasSubstr("cannot make its graphics device"));
  a.Stop();
}

// Locks that cannot be made (their folder is a plain file here) tell nothing
// of a running tool or game: the start stops with that reason, not with the
// text of a running game.
TEST_F(cAppTree, LocksThatCannotBeMadeStopTheStartWithTheirReason) {
  fs::create_directories(gameDir);
  WriteRegistry(GameRegistry(gameDir.string()));
  WriteFile(root / "blocker", "not a folder");
  setenv("JQ_RUNTIME_DIR", (root / "blocker").c_str(), 1);
  nJQWin::JQScriptedMessageBox().Clear();
  cCheckedApplication a;
  EXPECT_FALSE(a.Start());
  const auto boxes = nJQWin::JQScriptedMessageBox().Records();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_THAT(boxes[0].text, testing::HasSubstr("cannot make its lock files"));
  EXPECT_EQ(ReadFile(root / "blocker"), "not a folder");
}

std::vector<uint32>& GraphicsOptionChanges() {
  static std::vector<uint32> changes;
  return changes;
}

// Start's packed-archive set-up: the scene graph's material parser runs the
// property commands over the property service, and the property listener is
// registered with the property service from Start until Stop.
TEST_F(cAppTree, StartRegistersThePropertyListenerAndStopUnregistersIt) {
  fs::create_directories(gameDir);
  WriteRegistry(GameRegistry(gameDir.string()));
  auto* properties = new cJQPropertyService;
  properties->AddRef();
  ASSERT_TRUE(framework.RegisterService(properties));
  cJQCOM com;
  ASSERT_TRUE(com.Start());
  JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
  SGProvideMaterialParserFactory(&SGCreateMaterialParser);
  auto* scenes = new cSceneGraphSystem();
  scenes->AddRef();
  ASSERT_TRUE(framework.RegisterService(scenes));
  ASSERT_TRUE(scenes->Start());
  cKVGraphicsOptionListener::SetHandler([](uint32 id, bool, bool) { GraphicsOptionChanges().push_back(id); });

  cJQRefPtr<cKVGraphicsOptionListener> listener;
  {
    cCheckedApplication a;
    ASSERT_TRUE(a.Start());
    listener = a.GetPropertyListener();
    ASSERT_TRUE(listener);
    // The application's reference, one per registered property, and ours.
    EXPECT_EQ(listener->GetRefCount(), 1u + 12u + 1u);
    AnyBoolean reparse(false);
    EXPECT_TRUE(properties->CopyValue("reparseShaders", reparse) && reparse.Get());
    GraphicsOptionChanges().clear();
    properties->SetValue("useLODs", AnyBoolean(true));
    EXPECT_EQ(GraphicsOptionChanges(), std::vector<uint32>{0x6E0D2F76u});

    cIJQCommandParser* parser = scenes->GetMaterialParser()->GetCommandParser();
    parser->ParseCommandLine("boolProp startUpProperty 1");
    AnyBoolean value(false);
    EXPECT_TRUE(properties->CopyValue("startUpProperty", value) && value.Get());
    EXPECT_TRUE(parser->EvaluateBool("propExists(startUpProperty)"));

    a.Stop();
    EXPECT_EQ(a.GetPropertyListener(), nullptr);
    EXPECT_EQ(listener->GetRefCount(), 1u) << "unregistered everywhere and released by the application";
    GraphicsOptionChanges().clear();
    properties->SetValue("useLODs", AnyBoolean(false));
    EXPECT_TRUE(GraphicsOptionChanges().empty());
  }
  listener.Clear();

  cKVGraphicsOptionListener::SetHandler(nullptr);
  scenes->Stop();
  framework.UnregisterService(scenes);
  scenes->Release();
  SGProvideMaterialParserFactory(nullptr);
  com.Stop();
  // The scene graph's classes were added to the module director for this test alone.
  JQResetModuleCOMDirector();
  framework.UnregisterService(properties);
  properties->Release();
}

}  // namespace

namespace {

// Runs `body` with the standard error sent to a temporary file; returns what
// was written.
template <class F>
std::string CaptureStderr(F body) {
  char name[] = "/tmp/kv_stderr_XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  fflush(stderr);
  int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  body();
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  char buffer[512];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  unlink(name);
  return text;
}

// This test program is the "program's own file" the crash notice starts again.
// In that helper run it goes through the program's helper entry and then
// writes what its scripted message box recorded ("caption|text|type" lines) to
// the file KV_TEST_CRASH_BOX_FILE names.
__attribute__((constructor)) void RunAsCrashNoticeHelper(int argc, char** argv) {
  if (KVRunCrashNotice(argc, argv) < 0) return;
  if (const char* path = getenv("KV_TEST_CRASH_BOX_FILE"))
    if (FILE* f = fopen(path, "ab")) {
      for (const auto& box : nJQWin::JQScriptedMessageBox().Records())
        fprintf(f, "%s|%s|%u\n", box.caption.c_str(), box.text.c_str(), box.type);
      fclose(f);
    }
  _exit(0);
}

// Sends the notice helper's recorded boxes to a fresh file (for helpers
// prepared from now on); returns its path.
std::string RecordCrashBoxes(const std::string& folder) {
  std::string path = folder + "/boxes.txt";
  unlink(path.c_str());
  setenv("JQ_DISPLAY", "headless", 1);
  setenv("KV_TEST_CRASH_BOX_FILE", path.c_str(), 1);
  return path;
}

std::string ReadWhole(const std::string& path) {
  std::string text;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buffer[512];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    fclose(f);
  }
  return text;
}

TEST_F(cAppTree, CrashNoticeWritesThePreparedTextAndShowsTheBoxUnlessQuiet) {
  const std::string boxes = RecordCrashBoxes(root.string());
  for (bool quiet : {false, true}) {
    app.reset();
    if (quiet) AddWords({"-quietCrash"});
    nJQWin::JQScriptedMessageBox().Clear();
    unlink(boxes.c_str());
    KVCrashText() = "crashed";
    App().PrepareCrashNotice();
    // Texts changed after preparing do not reach the signal path.
    KVCrashText() = "changed later";
    cJQRefPtr<cIJQMessage> other(JQNewPlainMessage());
    other->SetType(kCrashMsgBefore);
    cJQRefPtr<cIJQMessage> after(JQNewPlainMessage());
    after->SetType(kCrashMsgAfter);
    std::string text = CaptureStderr([&] {
      EXPECT_FALSE(App().DoMessage(other.get()));
      EXPECT_TRUE(App().DoMessage(after.get()));
    });
    EXPECT_EQ(text, quiet ? "" : "The Qels 2 Roomwright Plus: crashed\n");
    EXPECT_TRUE(nJQWin::JQScriptedMessageBox().Records().empty()) << "no message box in the signal handler";
    // The box comes from the helper process, which has ended by now.
    EXPECT_EQ(ReadWhole(boxes), quiet ? "" : "The Qels 2 Roomwright Plus|crashed|16\n");
  }
  unsetenv("KV_TEST_CRASH_BOX_FILE");
}

TEST_F(cAppTree, CrashInChildWritesTheNoticeShowsTheBoxAndEndsWithTheCrashCode) {
  char folder[] = "/tmp/kv_crash_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string out = std::string(folder) + "/stderr.txt";
  const std::string boxes = RecordCrashBoxes(folder);
  KVCrashText() = "it broke";
  App().PrepareCrashNotice();
  unsetenv("KV_TEST_CRASH_BOX_FILE");
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    cJQCrashHandler& handler = App().GetCrashHandler();
    handler.SetReportFolder(folder);
    handler.SetTerminateDelay(0);
    handler.AddListener(&App());
    handler.InstallFilter(true);
    // An address in the never-mapped first page, not null: the undefined-behaviour checker
    // would stop a null store before it faults.
    volatile uintptr_t nowhere = 8;
    *reinterpret_cast<volatile int*>(nowhere) = 1;
    _exit(3);  // not reached
  }
  int status = 0;
  for (int i = 0; i < 600 && waitpid(pid, &status, WNOHANG) != pid; ++i) usleep(100000);
  if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), kJQCrashExitCode);
  std::string text;
  if (FILE* f = fopen(out.c_str(), "rb")) {
    char buffer[512];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), f)) > 0;) text.append(buffer, n);
    fclose(f);
  }
  EXPECT_NE(text.find("The Qels 2 Roomwright Plus: it broke\n"), std::string::npos) << text;
  EXPECT_EQ(ReadWhole(boxes), "The Qels 2 Roomwright Plus|it broke|16\n");
  std::filesystem::remove_all(folder);
}

}  // namespace

namespace {

class cHookApplication : public cTestApplication {
 public:
  void FinishStartup() { mbStartupRunning = false; }
  int mnNotices = 0;

 protected:
  void ShowComeForwardNotice() override { ++mnNotices; }
};

TEST_F(cAppTree, ComeForwardMessageIsHandledAndShowsTheNoticeOnlyAfterStartup) {
  cHookApplication a;
  cIKVWindowMessageHook* hook = nullptr;
  ASSERT_TRUE(a.QueryInterface(kIIDKVWindowMessageHook, reinterpret_cast<void**>(&hook)));
  hook->Release();
  ASSERT_NE(a.GetRegisteredMessage(), 0u);
  // Another message is left to the window.
  bool handled = true;
  EXPECT_EQ(hook->HookMessage(nullptr, nJQWin::WM_PAINT, 0, 0, &handled), 0);
  EXPECT_FALSE(handled);
  // During start-up: handled, no notice.
  handled = false;
  EXPECT_EQ(hook->HookMessage(nullptr, a.GetRegisteredMessage(), 0, 0, &handled), 0);
  EXPECT_TRUE(handled);
  EXPECT_EQ(a.mnNotices, 0);
  // Afterwards the notice too.
  a.FinishStartup();
  handled = false;
  hook->HookMessage(nullptr, a.GetRegisteredMessage(), 0, 0, &handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(a.mnNotices, 1);
}

TEST_F(cAppTree, QuitRequestRecordQuitsWithZeroAndOtherRecordsAreIgnored) {
  cTestApplication a;
  cJQValueMessage other(0x12345678, 7);
  EXPECT_FALSE(a.DoMessage(&other));
  nJQWin::MSG msg{};
  EXPECT_FALSE(nJQWin::PeekMessageA(&msg, nullptr, nJQWin::WM_QUIT, nJQWin::WM_QUIT, nJQWin::PM_REMOVE));
  cJQValueMessage quit(kKVQuitRequestMessage);
  EXPECT_TRUE(a.DoMessage(&quit));
  ASSERT_TRUE(nJQWin::PeekMessageA(&msg, nullptr, nJQWin::WM_QUIT, nJQWin::WM_QUIT, nJQWin::PM_REMOVE));
  EXPECT_EQ(msg.wParam, 0u);
}

TEST_F(cAppTree, PartsAnswerTheirInterfaces) {
  cTestApplication a;
  for (uint32 iid : {kIIDKVMainWindowAccess, kIIDKVWindowMessageHook, kIIDKVCrashNoticeListener, kIIDDataFolders,
                     kIIDJQApp, kIIDJQSystemService}) {
    void* out = nullptr;
    EXPECT_TRUE(a.QueryInterface(iid, &out)) << std::hex << iid;
    if (out) static_cast<cIJQUnknown*>(out)->Release();
  }
  cIKVMainWindowAccess* access = nullptr;
  ASSERT_TRUE(a.QueryInterface(kIIDKVMainWindowAccess, reinterpret_cast<void**>(&access)));
  // No main window or options before the tool screens make them.
  EXPECT_EQ(access->GetMainWindow(), nullptr);
  EXPECT_EQ(access->GetOptions(), nullptr);
  access->Release();
}

}  // namespace
