// The start-up folders, the registry readers and the start gate's settings
// against models written from their rules, over seeded environments: the
// program folder's layout, the ini file, the registry's game, display name
// and expansion entries near their size limits, and the command-line options
// in any letter case with relative, absolute, quoted and doubled-separator
// values, given on the command line or through the ini file. Each case builds
// its own tree and compares every base directory and user folder with what
// the model says.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <random>

#include "app/KVInstallPaths.h"
#include "app/tests/app_test_support.h"
#include "framework/util/JQLocale.h"

using namespace nAppTest;

namespace {

std::string RandomCase(std::mt19937& rng, const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    const unsigned r = rng() % 3;
    if (r == 0) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (r == 1) c = char(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A directory path as the program writes it: '/' separators and one
// trailing '/'.
std::string Dir(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// A full path of a value relative to the current directory, "." and ".."
// resolved, as a directory.
std::string FullDir(const std::string& value, const fs::path& cwd) {
  std::string v = value;
  for (char& c : v)
    if (c == '\\') c = '/';
  fs::path p = fs::path(v).is_absolute() ? fs::path(v) : cwd / v;
  return Dir(p.lexically_normal().string());
}

// A value written with '\' separators, as a Windows user would.
std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string AppPaths(const std::string& exe) {
  return "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + exe + "]\n";
}

// Registry texts write each '\' of a value as "\\".
std::string RegText(const std::string& value) {
  std::string out;
  for (char c : value) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

struct sSeed {
  // Environment.
  bool outLayout = false;      // the program folder lies in an "out" folder
  bool rwData = false;         // a sibling "../RWData/" exists
  int ini = 0;                 // 0 none, 1 GameDataDir, 2 GameDataDir with '\' separators and end
  bool game = false;           // the registry knows the game
  bool gamePathSlash = false;  // its "Path" ends in a separator
  int display = 0;             // 0 none, 1 a name, 2 wrong type, 3 too long, 4 empty
  bool expansions = false;     // "EPsInstalled" lists one installed and one not installed product
  // Command line.
  int mode = 0;  // 0 none, 1 develop, 2 install, 3 another word, 4 quoted develop
  int user = 0;  // 0 none, 1 absolute with a blank, 2 relative, 3 doubled separators, 4 the template
  int all = 0;   // 0 none, 1 absolute, 2 relative with '\'
  bool devFolders = false;  // "Res/UserData/" and "Res/AllUsersData/" exist (develop mode uses them)
  bool forceConfig = false;
};

class cStartupModel : public cAppTree {};

TEST_F(cStartupModel, SeededEnvironmentsGiveTheFoldersTheirRulesName) {
  std::mt19937 rng(20261222);
  const fs::path before = fs::current_path();
  const int kCases = 160;
  for (int n = 0; n < kCases; ++n) {
    sSeed s;
    s.outLayout = rng() % 3 == 0;
    s.rwData = rng() % 2 == 0;
    s.ini = int(rng() % 3);
    s.game = rng() % 5 != 0;
    s.gamePathSlash = rng() % 2 == 0;
    s.display = int(rng() % 5);
    s.expansions = rng() % 2 == 0;
    s.mode = int(rng() % 5);
    s.user = int(rng() % 5);
    s.all = int(rng() % 3);
    s.devFolders = rng() % 2 == 0;
    s.forceConfig = rng() % 2 == 0;
    const std::string label = "case " + std::to_string(n);

    // ---- the environment
    const fs::path c = root / ("c" + std::to_string(n));
    const fs::path caseHome = c / "home";
    const fs::path docs = caseHome / "My Documents";
    fs::create_directories(docs);
    setenv("HOME", caseHome.c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", docs.c_str(), 1);
    const fs::path app = s.outLayout ? c / "src" / "out" / "bin" : c / "tool" / "bin";
    fs::create_directories(app);
    if (s.rwData) fs::create_directories(app.parent_path() / "RWData");
    directories->SetAppDirectory(cJQString((app.string() + "/").c_str()));
    const fs::path data = c / "game data";
    fs::create_directories(data / "Res" / "UserData" / "Config");
    WriteFile(data / "Res" / "UserData" / "Config" / "a.cfg", "template a");
    if (s.devFolders) {
      fs::create_directories(data / "Res" / "UserData");
      fs::create_directories(data / "Res" / "AllUsersData");
    } else {
      // Without them there is no template in "Res/" either: install mode
      // then has nothing to copy.
      fs::remove_all(data / "Res" / "UserData");
    }
    if (s.ini == 1) WriteFile(app / "KV2Roomwright.ini", "[Directories]\nGameDataDir = " + data.string() + "\n");
    if (s.ini == 2)
      WriteFile(app / "KV2Roomwright.ini", "[Directories]\nGameDataDir = " + Backslashed(data.string()) + "\\\n");

    const fs::path gamePath = c / "Game";
    const fs::path ep1 = c / "EP1", ep2 = c / "EP2";
    std::string registry;
    const std::string longName(258, 'n');
    if (s.game) {
      std::string values;
      if (s.display == 1) values += "\"DisplayName\"=sz:\"Qels Deluxe\"\n";
      if (s.display == 2) values += "\"DisplayName\"=expand:\"Expanded\"\n";
      if (s.display == 3) values += "\"DisplayName\"=sz:\"" + longName + "\"\n";
      if (s.display == 4) values += "\"DisplayName\"=sz:\"\"\n";
      if (s.expansions) values += "\"EPsInstalled\"=sz:\"EP1.exe,EP2.exe,EP3.exe\"\n";
      registry = GameRegistry(RegText(gamePath.string() + (s.gamePathSlash ? "\\" : "")), values);
      registry += AppPaths("EP1.exe") + "\"Path\"=sz:\"" + ep1.string() + "\"\n\"Installed\"=dword:00000001\n";
      registry += AppPaths("EP2.exe") + "\"Path\"=sz:\"" + ep2.string() + "\"\n\"Installed\"=dword:00000000\n";
    }
    WriteRegistry(registry);

    // ---- the command line
    this->app.reset();
    cTestApplication& tool = App();
    auto add = [&tool](const std::string& word) {
      tool.mCommandLine.InsertWord(cJQString(word.c_str()), tool.mCommandLine.GetWordCount());
    };
    const std::string modeName = RandomCase(rng, "userDataMode");
    if (s.mode == 1) add("-" + modeName + ":" + RandomCase(rng, "develop"));
    if (s.mode == 2) add("-" + modeName + ":" + RandomCase(rng, "install"));
    if (s.mode == 3) add("-" + modeName + ":developer");
    if (s.mode == 4) add("-" + modeName + ":\"" + RandomCase(rng, "develop") + "\"");
    const std::string templatePath = Dir((data / "Res" / "UserData").string());
    std::string userValue;
    if (s.user == 1) userValue = "\"" + (c / "chosen user").string() + "\"";
    if (s.user == 2) userValue = "rel/user";
    if (s.user == 3) userValue = (c / "doubled").string() + "//";
    if (s.user == 4) userValue = templatePath;
    if (s.user) add("-" + RandomCase(rng, "activeUserDataDir") + ":" + userValue);
    std::string allValue;
    if (s.all == 1) allValue = (c / "everyone").string();
    if (s.all == 2) allValue = "rel\\all";
    if (s.all) add("-" + RandomCase(rng, "activeAllUsersDataDir") + ":" + allValue);
    if (s.forceConfig) add("-" + RandomCase(rng, "forceConfigInstall"));

    // ---- the model
    const std::string appDir = Dir(app.string());
    std::string game, resources;
    if (s.ini) {
      game = Dir(data.string());
    } else if (s.outLayout) {
      const std::string head = (c / "src").string() + "/";
      game = head + "KVData/";
      resources = head + "Utils/ContentViewer/Res/";
    } else {
      game = s.rwData ? Dir((app.parent_path() / "RWData").string()) : appDir;
      resources = appDir + "Viewer/Res/";
    }
    const bool develop = s.mode == 1 || s.mode == 4;
    const std::string displayFolder = s.game && s.display == 1 ? "Qels Deluxe" : "The Qels 2";
    const std::string docsBase = Dir(docs.string()) + "HV Games/" + displayFolder + "/";
    std::string user, all, templ;
    if (!develop) {
      templ = Dir(game + "Res/UserData/");
      if (s.user == 1) user = Dir((c / "chosen user").string());
      if (s.user == 2) user = FullDir("rel/user", c);
      if (s.user == 3) user = FullDir((c / "doubled").string() + "//", c);
      if (s.user == 4) user = FullDir(templatePath, c);
      if (user.empty() || Lower(user) == Lower(templ)) user = docsBase;
      all = docsBase;  // the shared documents are the user's documents here
      if (s.all == 1) all = Dir((c / "everyone").string());
      if (s.all == 2) all = FullDir("rel/all", c);
    } else {
      const bool devHere = s.devFolders && fs::is_directory(game + "Res/UserData/");
      user = devHere ? game + "Res/UserData/" : docsBase;
      all = s.devFolders && fs::is_directory(game + "Res/AllUsersData/") ? game + "Res/AllUsersData/" : docsBase;
      templ = user;
    }

    // A configuration the user changed: the force switch rebuilds it from
    // the template, else only missing files come back.
    const bool templateHere = fs::is_directory(game + "Res/UserData/Config/");
    if (!develop) WriteFile(fs::path(user) / "Config" / "mine.cfg", "user");

    fs::current_path(c);
    tool.RegisterStandardFolders();
    fs::current_path(before);

    // ---- compare
    EXPECT_EQ(std::string(tool.GetBaseDirectory0()), game) << label;
    EXPECT_EQ(std::string(tool.GetBaseDirectory2()), game) << label;
    EXPECT_EQ(std::string(tool.GetBaseDirectory3()), appDir) << label;
    if (!s.ini) {
      EXPECT_EQ(std::string(tool.GetBaseDirectory1()), resources) << label;
    }
    EXPECT_EQ(Folder(kDataFolderProgram), appDir) << label;
    EXPECT_EQ(Folder(kDataFolderUserData), user) << label;
    EXPECT_EQ(Folder(kDataFolderAllUsers), all) << label;
    EXPECT_EQ(Folder(kDataFolderUserTemplate), templ) << label;
    EXPECT_TRUE(fs::is_directory(user)) << label << " " << user;
    EXPECT_TRUE(fs::is_directory(all)) << label << " " << all;
    EXPECT_TRUE(fs::is_directory(Folder(kDataFolderUserConfig))) << label;
    EXPECT_EQ(Folder(kDataFolderUserConfig), user + "Config/") << label;
    if (!develop) {
      EXPECT_EQ(fs::exists(fs::path(user) / "Config" / "mine.cfg"), !s.forceConfig) << label;
      if (templateHere) {
        EXPECT_EQ(ReadFile(fs::path(user) / "Config" / "a.cfg"), "template a") << label;
      }
    }

    // The data roots: the game's "KVData/" and each installed expansion's.
    std::vector<std::string> roots = FolderList(kDataFolderAppRoot);
    std::vector<std::string> expectedRoots;
    if (s.game) {
      expectedRoots.push_back(gamePath.string() + "/KVData/");
      if (s.expansions) expectedRoots.push_back(ep1.string() + "/KVData/");
    }
    ASSERT_FALSE(roots.empty()) << label;
    EXPECT_EQ(roots.front(), game) << label;
    roots.erase(roots.begin());
    std::sort(roots.begin(), roots.end());
    std::sort(expectedRoots.begin(), expectedRoots.end());
    EXPECT_EQ(roots, expectedRoots) << label;
  }
}

}  // namespace

// The user's data folder named on the command line by another spelling of the
// template folder (a doubled or trailing separator, "." or ".." components,
// '\' separators, another letter case) is still the template: the user's
// documents are used instead, and no force switch removes the template's
// content.
TEST_F(cAppTree, AnySpellingOfTheTemplateKeepsTheTemplateWhole) {
  WriteRegistry(GameRegistry(gameDir.string()));
  const fs::path templ = dataDir / "Res" / "UserData";
  const std::string t = templ.string();
  const std::string data = dataDir.string();
  struct sCase {
    std::string ini;    // GameDataDir as written in the ini
    std::string value;  // activeUserDataDir
  } const cases[] = {
      {data, t + "/"},
      {data, t + "//"},
      {data, data + "/Res/./UserData"},
      {data, data + "//Res/UserData"},
      {data, data + "/Res/../Res/UserData/"},
      {data, Backslashed(t) + "\\\\"},
      {data, Lower(t)},
      {data + "//", t},
      {data + "/./", t + "/"},
  };
  for (const auto& c : cases) {
    const std::string label = c.ini + " | " + c.value;
    WriteFile(templ / "Config" / "a.cfg", "template a");
    WriteFile(templ / "Neighborhoods" / "N001" / "hood.txt", "template hood");
    WriteIni("[Directories]\nGameDataDir = " + c.ini + "\n");
    app.reset();
    AddWords({"-activeUserDataDir:" + c.value, "-forceConfigInstall", "-forceNeighborhoodReInstall"});
    App().LoadBaseDirectories();
    App().RegisterStandardFolders();
    EXPECT_EQ(ReadFile(templ / "Config" / "a.cfg"), "template a") << label;
    EXPECT_EQ(ReadFile(templ / "Neighborhoods" / "N001" / "hood.txt"), "template hood") << label;
    EXPECT_EQ(Folder(kDataFolderUserData), UserData()) << label;
    EXPECT_EQ(ReadFile(fs::path(UserData()) / "Config" / "a.cfg"), "template a") << label;
  }
}

// The registry readers over seeded registries near their limits: a game key
// of 250 to 259 bytes, a suffix that makes the key path just fit or just not,
// values of 255 to 259 bytes and of other types, missing keys and entries.
// The model: the key text must fit 259 bytes with its zero and be a text;
// key and suffix together at most 258 bytes with the key's zero; the value a
// REG_SZ of at most 258 bytes with its zero.
TEST_F(cAppTree, SeededRegistriesReadAsTheLimitsSay) {
  std::mt19937 rng(1122);
  const std::string prefix = "Software\\HV Games\\";
  int reads = 0;
  for (int n = 0; n < 200; ++n) {
    const size_t keyLength = 250 + rng() % 10;   // bytes of the game key, without its zero
    const int keyKind = int(rng() % 6);          // 0-2 sz, 3 empty, 4 no entry, 5 no "Game Registry"
    const size_t suffixLength = rng() % 3 == 0 ? 0 : 1 + rng() % 9;  // "\" and letters
    const int valueKind = int(rng() % 6);        // 0-2 sz, 3 expand, 4 dword, 5 absent
    const size_t valueLength = 255 + rng() % 5;
    const bool subKeyThere = rng() % 4 != 0;

    std::string key = prefix + std::string(keyLength - prefix.size(), char('a' + n % 26));
    if (keyKind == 3) key.clear();
    const std::string suffix = suffixLength ? "\\" + std::string(suffixLength - 1, 's') : "";
    const std::string value(valueLength, 'v');

    std::string text;
    if (keyKind != 4) {
      text += AppPaths("Qels2.exe");
      if (keyKind != 5) text += "\"Game Registry\"=sz:\"" + RegText(key) + "\"\n";
      text += "\"Path\"=sz:\"" + RegText(gameDir.string()) + "\"\n";
    }
    std::string valueLine;
    if (valueKind <= 2) valueLine = "\"Name\"=sz:\"" + value + "\"\n";
    if (valueKind == 3) valueLine = "\"Name\"=expand:\"" + value + "\"\n";
    if (valueKind == 4) valueLine = "\"Name\"=dword:00000007\n";
    if (!key.empty()) {
      text += "[HKEY_LOCAL_MACHINE\\" + key + "]\n" + (suffix.empty() ? valueLine : "");
      if (!suffix.empty() && subKeyThere) text += "[HKEY_LOCAL_MACHINE\\" + key + suffix + "]\n" + valueLine;
    }
    WriteRegistry(text);

    const bool keyRead = keyKind <= 2 && keyLength + 1 <= kKVRegistryBuffer;
    const bool keyFits = suffix.empty() || suffix.size() + keyLength + 1 <= kKVRegistryBuffer - 1;
    const bool opened = keyRead && keyFits && (suffix.empty() || subKeyThere);
    const bool valueRead = opened && valueKind <= 2 && valueLength + 1 < kKVRegistryBuffer;
    const std::string label = "case " + std::to_string(n) + " key " + std::to_string(keyLength) + " kind " +
                              std::to_string(keyKind) + " suffix " + std::to_string(suffix.size()) + " value " +
                              std::to_string(valueLength) + " kind " + std::to_string(valueKind);
    cJQString out("untouched");
    EXPECT_EQ(ReadGameRegistryString("Name", out, suffix.empty() ? nullptr : suffix.c_str()), valueRead) << label;
    EXPECT_EQ(std::string(out.ToChar()), valueRead ? value : "untouched") << label;
    reads += valueRead;
  }
  // The seed reaches both sides of every limit.
  EXPECT_GT(reads, 10);
}

// ---------------------------------------------------------------- start gate

class cGateRecorder : public cTestApplication {
 public:
  bool mbInputMethods = false;
  using cKVApplication::RunDebugSettings;

 protected:
  void CreateInputMethodServices() override { mbInputMethods = true; }
  void OpenResources() override {}
  cIJQUnknown* MakeDebugConsole() override { return nullptr; }
};

// The start gate's settings from the command line or from the ini file's
// [CommandLine] Append, their names in any letter case: "jqdebuglevel" takes
// only 0 to 2, "IME" is off only for "off" and "disabled" (any case), "l"
// names the language and wins over the registry's number.
TEST_F(cAppTree, SeededStartGateSettingsFromEverySource) {
  WriteRegistry(GameRegistry(gameDir.string()) +
                "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\KV2RoomwrightPlus.exe]\n"
                "\"Game Registry\"=sz:\"Software\\\\HV Games\\\\Roomwright\"\n"
                "[HKEY_LOCAL_MACHINE\\Software\\HV Games\\Roomwright\\1.0]\n\"Language\"=dword:00000002\n");
  cJQLocaleService* locale = new cJQLocaleService;
  locale->AddRef();
  framework.RegisterService(locale);
  uint32 german = 0, fromRegistry = uint32(KVLanguageFromRegistry(2));
  ASSERT_TRUE(locale->FindLanguageByEnglishName(cJQString("German"), &german));
  ASSERT_NE(german, fromRegistry);

  const struct {
    const char* value;
    sint32 level;  // -1: unchanged
  } levels[] = {{"0", 0}, {"1", 1}, {"2", 2}, {"3", -1}, {"-1", -1}, {"2x", -1}, {"x", -1}, {"\"1\"", 1}};
  const struct {
    const char* value;  // null: not given
    bool made;
  } imes[] = {{nullptr, true}, {"off", false}, {"disabled", false}, {"on", true},
              {"enabled", true}, {"offline", true}, {"\"off\"", false}};
  std::mt19937 rng(1125);
  for (int n = 0; n < 60; ++n) {
    const auto& level = levels[rng() % std::size(levels)];
    const auto& ime = imes[rng() % std::size(imes)];
    const bool language = rng() % 2 == 0;
    const bool fromIni = rng() % 2 == 0;
    std::vector<std::string> words = {"-" + RandomCase(rng, "jqdebuglevel") + ":" + level.value};
    if (ime.value) words.push_back("-" + RandomCase(rng, "IME") + ":" + RandomCase(rng, ime.value));
    if (language) words.push_back("-" + RandomCase(rng, "l") + ":German");
    std::string append;
    for (const auto& w : words) append += (append.empty() ? "" : " ") + w;
    WriteIni("[Directories]\nGameDataDir = " + dataDir.string() + "\n" +
             (fromIni ? "[CommandLine]\nAppend = " + append + "\n" : std::string()));
    app.reset();
    auto* gate = new cGateRecorder();
    app.reset(gate);
    if (!fromIni) AddWords(words);
    const sint32 before = level.level == 1 ? 0 : 1;
    framework.SetTraceLevel(before);
    locale->SetLanguage(1);
    gate->RegisterStandardFolders();
    gate->RunDebugSettings();
    EXPECT_TRUE(gate->PrepareStart());
    const std::string label = "case " + std::to_string(n) + (fromIni ? " ini: " : " command line: ") + append;
    EXPECT_EQ(framework.GetTraceLevel(), level.level == -1 ? before : level.level) << label;
    EXPECT_EQ(gate->mbInputMethods, ime.made) << label;
    EXPECT_EQ(locale->GetLanguage(), language ? german : fromRegistry) << label;
    gate->OnShutdown();
  }
  app.reset();
  framework.UnregisterService(locale);
  locale->Release();
}

// A user folder named through a link to the template is the template too.
TEST_F(cAppTree, ALinkToTheTemplateKeepsTheTemplateWhole) {
  WriteRegistry(GameRegistry(gameDir.string()));
  PointIniAtData();
  const fs::path templ = dataDir / "Res" / "UserData";
  WriteFile(templ / "Config" / "a.cfg", "template a");
  const fs::path link = root / "my patterns";
  fs::create_directory_symlink(templ, link);
  AddWords({"-activeUserDataDir:" + link.string(), "-forceConfigInstall"});
  App().RegisterStandardFolders();
  EXPECT_EQ(ReadFile(templ / "Config" / "a.cfg"), "template a");
  EXPECT_EQ(Folder(kDataFolderUserData), UserData());
}

// A user folder that cannot be made (a file stands where its parent would be)
// leaves the folder ids defined and the file as it was; nothing is written
// elsewhere instead.
TEST_F(cAppTree, AUserFolderThatCannotBeMadeIsLeftDefined) {
  WriteRegistry(GameRegistry(gameDir.string()));
  PointIniAtData();
  WriteFile(dataDir / "Res" / "UserData" / "Config" / "a.cfg", "template a");
  WriteFile(home / "Documents" / "HV Games", "a file");
  App().RegisterStandardFolders();
  EXPECT_EQ(Folder(kDataFolderUserData), UserData());
  EXPECT_EQ(Folder(kDataFolderUserConfig), UserData() + "Config/");
  EXPECT_EQ(ReadFile(home / "Documents" / "HV Games"), "a file");
  EXPECT_EQ(ReadFile(dataDir / "Res" / "UserData" / "Config" / "a.cfg"), "template a");
  EXPECT_FALSE(fs::exists(appDir / "Config"));
}
