// Base directories and the tool's folders, built over a temp tree.
#include "app/KVInstallPaths.h"
#include "app/KVStartupIni.h"
#include "common/config/KVConfigurationManager.h"
#include "app/tests/app_test_support.h"

#include <sys/stat.h>

using namespace nAppTest;

namespace {

TEST_F(cAppTree, IniGameDataDirWinsAndAppendAddsWords) {
  // The program folder holds "out", but the ini's folder is taken as it is.
  appDir = root / "src" / "out" / "bin";
  fs::create_directories(appDir);
  directories->SetAppDirectory(cJQString((appDir.string() + "/").c_str()));
  WriteIni("[CommandLine]\nAppend = -one  -two:2 three\n[Directories]\nGameDataDir = " + dataDir.string() +
           "\\sub\n");
  App().LoadBaseDirectories();
  EXPECT_EQ(std::string(App().GetBaseDirectory0()), dataDir.string() + "/sub/");
  EXPECT_EQ(std::string(App().GetBaseDirectory2()), dataDir.string() + "/sub/");
  EXPECT_EQ(std::string(App().GetBaseDirectory3()), appDir.string() + "/");
  auto& words = App().mCommandLine;
  ASSERT_EQ(words.GetWordCount(), 4);
  EXPECT_STREQ(words.GetWordChars(1), "-one");
  EXPECT_STREQ(words.GetWordChars(2), "-two:2");
  EXPECT_STREQ(words.GetWordChars(3), "three");
  EXPECT_EQ(Folder(kDataFolderProgram), appDir.string() + "/");
}

// A quoted value of Append keeps its blanks: it stays one word, as it would on
// the command line, so an option can name a folder with a blank in it.
TEST_F(cAppTree, IniAppendKeepsQuotedValuesWhole) {
  const fs::path chosen = root / "My Patterns";
  WriteIni("[CommandLine]\nAppend = -activeUserDataDir:\"" + chosen.string() + "\" -l:German\n");
  App().LoadBaseDirectories();
  auto& words = App().mCommandLine;
  ASSERT_EQ(words.GetWordCount(), 3);
  EXPECT_EQ(std::string(words.GetWordChars(1)), "-activeUserDataDir:\"" + chosen.string() + "\"");
  EXPECT_STREQ(words.GetWordChars(2), "-l:German");
  cJQString value;
  ASSERT_TRUE(words.GetOptionValue(cJQString("activeUserDataDir"), value, true));
  EXPECT_EQ(std::string(value.ToChar()), chosen.string());
}

TEST_F(cAppTree, IniGivesTheConfigLogUploadHost) {
  for (const auto& [text, host] : {std::pair<std::string, std::string>{"[ConfigLog]\nUploadHost = logs.example \n", "logs.example"},
                                   {"[ConfigLog]\nUploadHost =\n", ""},
                                   {"[Directories]\n", ""}}) {
    KVSetConfigLogUploadHost("before");
    WriteIni(text);
    App().LoadBaseDirectories();
    EXPECT_EQ(std::string(KVGetConfigLogUploadHost()), host) << text;
  }
  KVSetConfigLogUploadHost("");
}

TEST_F(cAppTree, WithoutIniTheOutRuleMatchesWholeComponentsOnly) {
  struct sCase {
    const char* appRelative;
    bool makeRWData;
    const char* game;       // relative to root; "" = the program folder
    const char* resources;  // relative to root
  } const cases[] = {
      {"src/out/bin", false, "src/KVData/", "src/Utils/ContentViewer/Res/"},
      {"out/Layout/bin", false, "KVData/", "Utils/ContentViewer/Res/"},
      {"Layout/bin", true, "Layout/RWData/", "Layout/bin/Viewer/Res/"},
      {"Layout2/bin", false, "", "Layout2/bin/Viewer/Res/"},
      {"timeout/bin", false, "", "timeout/bin/Viewer/Res/"},
  };
  for (const auto& c : cases) {
    app.reset();
    fs::path dir = root / c.appRelative;
    fs::create_directories(dir);
    if (c.makeRWData) fs::create_directories(dir.parent_path() / "RWData");
    directories->SetAppDirectory(cJQString((dir.string() + "/").c_str()));
    App().LoadBaseDirectories();
    std::string game = *c.game ? root.string() + "/" + c.game : dir.string() + "/";
    EXPECT_EQ(std::string(App().GetBaseDirectory0()), game) << c.appRelative;
    EXPECT_EQ(std::string(App().GetBaseDirectory1()), root.string() + "/" + c.resources) << c.appRelative;
  }
}

TEST_F(cAppTree, RegistryAddsTheGameAndInstalledExpansionsToTheDataRoot) {
  fs::create_directories(root / "EP1");
  WriteRegistry(GameRegistry(gameDir.string(), "\"EPsInstalled\"=sz:\"EP1.exe,EP2.exe\"\n") +
                "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\EP1.exe]\n"
                "\"Path\"=sz:\"" + (root / "EP1").string() + "\"\n\"Installed\"=dword:00000001\n"
                "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\EP2.exe]\n"
                "\"Path\"=sz:\"" + (root / "EP2").string() + "\"\n\"Installed\"=dword:00000000\n");
  PointIniAtData();
  App().RegisterStandardFolders();
  std::vector<std::string> roots = FolderList(kDataFolderAppRoot);
  std::vector<std::string> expected = {dataDir.string() + "/", (root / "EP1").string() + "/KVData/",
                                       gameDir.string() + "/KVData/"};
  EXPECT_EQ(roots, expected);
  // The tool's own files lie under the primary data root.
  EXPECT_EQ(Folder(kDataFileResourceGroups), dataDir.string() + "/Sys/BFResources.ini");
  EXPECT_EQ(Folder(kDataFileReleaseResourceGroups), dataDir.string() + "/Sys/BFReleaseResources.ini");
  EXPECT_EQ(Folder(kDataFolderResConfig), dataDir.string() + "/Res/BFConfig/");
}

// Install paths longer than Windows' 260 bytes are read whole, and a "Path"
// value ending in a separator joins "KVData/" without a doubled one.
TEST_F(cAppTree, LongInstallPathsJoinWithOneSeparator) {
  const fs::path deep = root / std::string(120, 'g') / std::string(120, 'h') / "Game";
  const fs::path expansion = root / std::string(120, 'e') / std::string(120, 'f') / "EP1";
  ASSERT_GT(deep.string().size(), 260u);
  WriteRegistry(GameRegistry(deep.string() + "/", "\"EPsInstalled\"=sz:\"EP1.exe\"\n") +
                "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\EP1.exe]\n"
                "\"Path\"=sz:\"" + expansion.string() + "/\"\n\"Installed\"=dword:00000001\n");
  cJQString path;
  ASSERT_TRUE(LookupGameInstall(nullptr, &path));
  EXPECT_EQ(std::string(path.ToChar()), deep.string() + "/");
  PointIniAtData();
  App().RegisterStandardFolders();
  const std::vector<std::string> expected = {dataDir.string() + "/", expansion.string() + "/KVData/",
                                             deep.string() + "/KVData/"};
  EXPECT_EQ(FolderList(kDataFolderAppRoot), expected);
}

TEST_F(cAppTree, UserDataFolderNameComesFromASafeDisplayName) {
  struct sCase {
    const char* displayValue;
    const char* folder;
  } const cases[] = {
      {"\"DisplayName\"=sz:\"Qels Deluxe\"\n", "Qels Deluxe"},
      {"\"DisplayName\"=sz:\"../../escape\"\n", "The Qels 2"},
      {"\"DisplayName\"=sz:\"..\"\n", "The Qels 2"},
      {"\"DisplayName\"=expand:\"Expanded\"\n", "The Qels 2"},
      {"", "The Qels 2"},
  };
  PointIniAtData();
  for (const auto& c : cases) {
    app.reset();
    WriteRegistry(GameRegistry(gameDir.string(), c.displayValue));
    App().RegisterStandardFolders();
    std::string expected = (home / "Documents" / "HV Games" / c.folder).string() + "/";
    EXPECT_EQ(Folder(kDataFolderUserData), expected) << c.displayValue;
    EXPECT_TRUE(fs::is_directory(expected));
  }
}

class cUserContent : public cAppTree {
 protected:
  void SetUp() override {
    cAppTree::SetUp();
    WriteRegistry(GameRegistry(gameDir.string()));
    PointIniAtData();
    fs::path templ = dataDir / "Res" / "UserData";
    WriteFile(templ / "Neighborhoods" / "N001" / "hood.txt", "template hood");
    WriteFile(templ / "Config" / "a.cfg", "template a");
    WriteFile(templ / "Config" / "b.cfg", "template b");
    WriteFile(templ / "Cameras" / "cameras.txt", "template cameras");
    WriteFile(templ / "Groups.cache", "template cache");
  }
};

TEST_F(cUserContent, FirstStartCopiesTemplatesAndLaterStartsKeepUserChanges) {
  App().RegisterStandardFolders();
  fs::path user = UserData();
  EXPECT_EQ(ReadFile(user / "Neighborhoods" / "N001" / "hood.txt"), "template hood");
  EXPECT_EQ(ReadFile(user / "Config" / "a.cfg"), "template a");
  EXPECT_EQ(ReadFile(user / "Cameras" / "cameras.txt"), "template cameras");
  EXPECT_EQ(ReadFile(user / "Groups.cache"), "template cache");
  EXPECT_TRUE(fs::is_directory(Folder(kDataFolderLogs)));

  // The user's edits survive; only missing configuration files come back.
  WriteFile(user / "Neighborhoods" / "N001" / "hood.txt", "user hood");
  WriteFile(user / "Config" / "a.cfg", "user a");
  fs::remove(user / "Config" / "b.cfg");
  app.reset();
  App().RegisterStandardFolders();
  EXPECT_EQ(ReadFile(user / "Neighborhoods" / "N001" / "hood.txt"), "user hood");
  EXPECT_EQ(ReadFile(user / "Config" / "a.cfg"), "user a");
  EXPECT_EQ(ReadFile(user / "Config" / "b.cfg"), "template b");

  // Force switches rebuild from the templates.
  app.reset();
  AddWords({"-forceNeighborhoodReInstall", "-forceConfigInstall", "-forceGroupsCacheReInstall"});
  WriteFile(user / "Config" / "extra.cfg", "user extra");
  WriteFile(user / "Groups.cache", "user cache");
  App().RegisterStandardFolders();
  EXPECT_EQ(ReadFile(user / "Neighborhoods" / "N001" / "hood.txt"), "template hood");
  EXPECT_EQ(ReadFile(user / "Config" / "a.cfg"), "template a");
  EXPECT_FALSE(fs::exists(user / "Config" / "extra.cfg"));
  EXPECT_EQ(ReadFile(user / "Groups.cache"), "template cache");
}

// A template copy that fails part way (a full disk, a template file that
// cannot be read; here a pipe stands among the template's files) leaves no
// half-made user folder: the next start copies the whole template.
TEST_F(cUserContent, AFailedTemplateCopyIsMadeWholeAtTheNextStart) {
  fs::path templ = dataDir / "Res" / "UserData" / "Neighborhoods";
  fs::create_directories(templ / "N002");
  ASSERT_EQ(mkfifo((templ / "N002" / "lot.txt").c_str(), 0600), 0);
  App().RegisterStandardFolders();
  fs::path user = UserData();
  EXPECT_FALSE(fs::exists(user / "Neighborhoods"));
  // The other folders are copied as usual.
  EXPECT_EQ(ReadFile(user / "Cameras" / "cameras.txt"), "template cameras");

  fs::remove(templ / "N002" / "lot.txt");
  WriteFile(templ / "N002" / "lot.txt", "template lot");
  app.reset();
  App().RegisterStandardFolders();
  EXPECT_EQ(ReadFile(user / "Neighborhoods" / "N001" / "hood.txt"), "template hood");
  EXPECT_EQ(ReadFile(user / "Neighborhoods" / "N002" / "lot.txt"), "template lot");
}

TEST_F(cUserContent, ForceSwitchesNeverFollowLinksOutOfTheUserFolder) {
  fs::path user = UserData();
  fs::path outside = root / "precious";
  WriteFile(outside / "keep.txt", "keep");
  WriteFile(root / "precious.cache", "keep cache");
  fs::create_directories(user);
  fs::create_directory_symlink(outside, user / "Neighborhoods");
  fs::create_directory_symlink(outside, user / "Config");
  fs::create_symlink(root / "precious.cache", user / "Groups.cache");
  AddWords({"-forceNeighborhoodReInstall", "-forceConfigInstall", "-forceGroupsCacheReInstall"});
  App().RegisterStandardFolders();
  EXPECT_EQ(ReadFile(outside / "keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(outside / "N001"));
  EXPECT_FALSE(fs::exists(outside / "a.cfg"));
  EXPECT_EQ(ReadFile(root / "precious.cache"), "keep cache");
  EXPECT_TRUE(fs::is_symlink(user / "Neighborhoods"));
}

// A user folder option whose value is empty once its quotes are gone names no
// folder: the documents base is used, never the current directory.
TEST_F(cUserContent, EmptyUserFolderOptionsAreIgnored) {
  fs::path cwd = root / "cwd";
  fs::create_directories(cwd);
  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  AddWords({"-activeUserDataDir:\"\"", "-activeAllUsersDataDir:''"});
  App().RegisterStandardFolders();
  fs::current_path(before);
  EXPECT_EQ(Folder(kDataFolderUserData), UserData());
  EXPECT_NE(Folder(kDataFolderAllUsers), cwd.string() + "/");
  EXPECT_TRUE(fs::is_empty(cwd));
}

TEST_F(cUserContent, ActiveUserDataDirAndDevelopMode) {
  // A user folder given on the command line takes the copies.
  fs::path chosen = root / "elsewhere";
  AddWords({"-activeUserDataDir:" + chosen.string()});
  App().RegisterStandardFolders();
  EXPECT_EQ(Folder(kDataFolderUserData), chosen.string() + "/");
  EXPECT_EQ(ReadFile(chosen / "Config" / "a.cfg"), "template a");

  // Develop mode with an existing "UserData/" under "Res/" uses it and copies
  // nothing into it.
  app.reset();
  AddWords({"-userDataMode:Develop"});
  fs::path devUser = dataDir / "Res" / "UserData";
  App().RegisterStandardFolders();
  EXPECT_EQ(Folder(kDataFolderUserData), devUser.string() + "/");
  EXPECT_EQ(Folder(kDataFolderUserTemplate), devUser.string() + "/");
  EXPECT_EQ(ReadFile(devUser / "Config" / "a.cfg"), "template a");
  EXPECT_EQ(Folder(kDataFolderAllUsers), UserData());
}

// A hand-edited ini: a byte-order mark, Windows line ends, an empty or blank
// value, a repeated key or another letter case. Each good value is still
// taken, and a setting left without one falls back to its own default alone.
TEST_F(cAppTree, HandEditedIniKeepsEachGoodSetting) {
  const std::string data = dataDir.string();
  const std::string fallback = appDir.string() + "/";  // no "out" folder, no "../RWData/"
  struct sCase {
    std::string text;
    std::string game;
    std::string host;
    std::vector<std::string> words = {};  // what Append adds
  } const cases[] = {
      {"\xEF\xBB\xBF[Directories]\r\nGameDataDir = " + data + "/sub\r\n[ConfigLog]\r\nUploadHost = logs.example\r\n"
       "[CommandLine]\r\nAppend = -l:German\t-IME:off \r\n",
       data + "/sub/", "logs.example", {"-l:German", "-IME:off"}},
      {"[Directories]\r\nGameDataDir =\r\n[ConfigLog]\r\nUploadHost = logs.example\r\n[CommandLine]\r\nAppend =\r\n",
       fallback, "logs.example"},
      {"[Directories]\nGameDataDir =    \n[ConfigLog]\nUploadHost = logs.example\n", fallback, "logs.example"},
      {"[Directories]\nGameDataDir = " + data + "/one\nGameDataDir = " + data + "/two\n[ConfigLog]\nUploadHost = h\n",
       data + "/one/", "h"},
      {"[directories]\ngamedatadir = " + data + "/sub\n[CONFIGLOG]\nuploadhost = h\n", data + "/sub/", "h"},
      {"[Directories]\nGameDataDir\n[ConfigLog]\nUploadHost = h\n", fallback, "h"},
      {"\xEF\xBB\xBF", fallback, ""},
      {"[Directories]\nGameDataDir = " + data + "/" + std::string(300, 'd') + "\n[ConfigLog]\nUploadHost = " +
           std::string(200, 'h') + "\n",
       data + "/" + std::string(300, 'd') + "/", std::string(200, 'h')},
  };
  for (const auto& c : cases) {
    app.reset();
    KVSetConfigLogUploadHost("before");
    WriteIni(c.text);
    App().LoadBaseDirectories();
    EXPECT_EQ(std::string(App().GetBaseDirectory0()), c.game) << c.text;
    EXPECT_EQ(std::string(KVGetConfigLogUploadHost()), c.host) << c.text;
    std::vector<std::string> words;
    for (sint32 i = 1; i < App().mCommandLine.GetWordCount(); ++i)
      words.emplace_back(App().mCommandLine.GetWordChars(i));
    EXPECT_EQ(words, c.words) << c.text;
  }
  KVSetConfigLogUploadHost("");
}

// The exchange settings of a hand-edited ini: blanks around a value and
// Windows line ends are no part of it; a missing key reads empty.
TEST_F(cAppTree, WebServiceIniValuesAreTrimmed) {
  struct sCase {
    std::string text;
    std::string host;
    std::string address;
  } const cases[] = {
      {"\xEF\xBB\xBF[WebService]\r\nExchangeHost = exchange.example:8443  \r\n"
       "SettingsAddress =  https://exchange.example/s.xml \t\r\n",
       "exchange.example:8443", "https://exchange.example/s.xml"},
      {"[WebService]\nExchangeHost =\nSettingsAddress = https://a.example/s\nSettingsAddress = https://b.example/s\n",
       "", "https://a.example/s"},
      {"[WebService]\nSettingsAddress = https://a.example/s\n", "", "https://a.example/s"},
  };
  for (const auto& c : cases) {
    WriteIni(c.text);
    cJQString host("before"), address("before");
    ASSERT_TRUE(KVReadWebServiceIni(cJQString((appDir / "KV2Roomwright.ini").c_str()), host, address)) << c.text;
    EXPECT_EQ(std::string(host.ToChar()), c.host) << c.text;
    EXPECT_EQ(std::string(address.ToChar()), c.address) << c.text;
  }
}

}  // namespace
