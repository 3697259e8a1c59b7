// Service creation order, debug settings, the resource configuration and the
// start gate, with recording neighbours.
#include "app/KVMainDirector.h"
#include "app/tests/app_test_support.h"
#include "framework/util/JQClipboardService.h"
#include "framework/util/JQLocale.h"
#include "framework/util/JQLog.h"
#include "net/http/WKNetManager.h"
#include "net/http/WKNetSSLManager.h"

using namespace nAppTest;

namespace {

// The enumerator's integer value is the index into the table, so the names must stand in the order
// of eKVService. A service inserted there needs its name at the same place here, or the expected
// call lists below compare the wrong words.
const char* ServiceName(eKVService which) {
  static const char* const names[] = {"allocator", "net",   "ssl",       "log",   "property", "clock", "directory",
                                      "dictionary", "clipboard", "web", "timer", "console"};
  return names[int(which)];
}

// Notes the start-up hooks in mCalls in the order they are entered, so a test can compare the
// whole sequence. Some hooks go on to the real work; the others end here, and their note is the
// sole effect.
class cRecordingApplication : public cTestApplication {
 public:
  bool mbMakeIME = true;
  // Pairs of resource type and factory class in the order of registration, which the tests compare
  // as well.
  std::vector<std::pair<uint32, uint32>> mFactories;

  // The note is made before the real work, so "folders" marks the place where the registration
  // began. The base call must stay, since tests look at the folders it registers.
  void RegisterStandardFolders() override {
    mCalls.push_back("folders");
    cKVApplication::RegisterStandardFolders();
  }

 protected:
  // Noting comes before the early return, so the directory and dictionary services still show up
  // in the call list although nothing is made for them here.
  cIJQSystemService* MakeService(eKVService which) override {
    mCalls.push_back(std::string("make:") + ServiceName(which));
    // The directory and dictionary services of the fixture stay in place.
    if (which == eKVService::kDirectory || which == eKVService::kDictionary) return nullptr;
    return cKVApplication::MakeService(which);
  }
  // The base class is not called, so the pair stops here. It shows which configuration entries had
  // numbers that could be parsed.
  void RegisterConfiguredFactory(uint32 type, uint32 factoryClass) override {
    mFactories.push_back({type, factoryClass});
  }
  void OpenResources() override { mCalls.push_back("open resources"); }
  void CreateInputMethodServices() override { mCalls.push_back("ime"); }
};

// Adds a locale service and one recording application at a time to the tree and framework of
// cAppTree.
class cAppStartup : public cAppTree {
 protected:
  // The base class goes first, because the game folder and the framework used here come from it.
  // The registry and the ini file have to be in place before a test creates its application.
  void SetUp() override {
    cAppTree::SetUp();
    WriteRegistry(GameRegistry(gameDir.string()));
    PointIniAtData();
    locale = new cJQLocaleService;
    // The fixture's own reference. It keeps the pointer usable for the tests until TearDown
    // releases it.
    locale->AddRef();
    framework.RegisterService(locale);
  }
  // Undoes SetUp backwards: the application goes while the locale service and the framework are
  // still there, the service is unregistered before the fixture drops its reference, and the base
  // class comes last.
  void TearDown() override {
    rec.reset();
    framework.UnregisterService(locale);
    locale->Release();
    cAppTree::TearDown();
  }
  // Replaces the application of an earlier call, so a reference returned before must not be used
  // afterwards. The new object is constructed before the assignment destroys the old one, so both
  // exist for a moment.
  cRecordingApplication& Rec(const std::vector<std::string>& words = {}) {
    rec = std::make_unique<cRecordingApplication>();
    // Inserting at the current word count appends, which keeps the words in the order given.
    for (const auto& w : words) rec->mCommandLine.InsertWord(cJQString(w.c_str()), rec->mCommandLine.GetWordCount());
    return *rec;
  }
  // Flattens a category to "key=value" strings in the order of enumeration, so that one comparison
  // covers keys, values and order. A category without entries gives an empty list.
  std::vector<std::string> Dictionary(const char* category) {
    std::vector<std::string> out;
    JQEnumerateDictionary(dictionary, category, [&](const cIJQString& k, const cIJQString& v) {
      out.push_back(std::string(k.ToChar()) + "=" + v.ToChar());
    });
    return out;
  }
  cJQLocaleService* locale = nullptr;
  std::unique_ptr<cRecordingApplication> rec;
};

TEST_F(cAppStartup, ServicesFoldersAndLogSettingsInOrder) {
  auto& a = Rec({"-jqdebuglevel:2", "-logServiceLevel:warning"});
  a.CreateServices();
  // The whole list is compared, so an extra, missing or swapped call fails. The folders come after
  // the directory service and before the dictionary, and no console is made with these switches.
  std::vector<std::string> expected = {"make:allocator", "make:net",        "make:ssl",       "make:log",
                                       "make:property",  "make:clock",      "make:directory", "folders",
                                       "logscripts",     "make:dictionary", "make:clipboard", "make:web",
                                       "make:timer"};
  EXPECT_EQ(a.mCalls, expected);
  void* clipboard = nullptr;
  // A successful lookup hands out a counted reference, which is why each of these lookups is
  // paired with a Release.
  ASSERT_TRUE(framework.LookupService(kServiceIdClipboard, kIIDJQClipboardService, &clipboard));
  static_cast<cIJQClipboardService*>(clipboard)->Release();
  // The network manager is registered (not started: the framework starts it).
  void* net = nullptr;
  ASSERT_TRUE(framework.LookupService(kNetSettingsService, kIIDWKNetManager, &net));
  // The void pointer holds the interface that was asked for, so it has to be cast back to exactly
  // that type first. Casting straight to the class would skip any pointer adjustment between the
  // two.
  EXPECT_FALSE(static_cast<cWKNetManager*>(static_cast<cIWKNetManager*>(net))->IsStarted());
  static_cast<cIWKNetManager*>(net)->Release();
  // So is the SSL manager, with no context until the framework starts it.
  void* ssl = nullptr;
  ASSERT_TRUE(framework.LookupService(kSSLManagerService, kIIDWKNetSSLManager, &ssl));
  EXPECT_EQ(static_cast<cIWKNetSSLManager*>(ssl)->GetContext(), nullptr);
  static_cast<cIWKNetSSLManager*>(ssl)->Release();
  EXPECT_EQ(framework.GetTraceLevel(), 2);
  cIJQLogService* log = JQGetLogService();
  ASSERT_NE(log, nullptr);
  cIJQLogReporter* title = nullptr;
  ASSERT_TRUE(log->GetReporter("AppTitleBar", &title));
  EXPECT_FALSE(title->IsEnabled());
  title->Release();
  // The folders exist once the services are made.
  EXPECT_TRUE(fs::is_directory(UserData()));
  EXPECT_EQ(JQGetDataFolders(), static_cast<cIKVDataFolders*>(&a));
}

TEST_F(cAppStartup, DebugLevelOutOfRangeOrNotANumberIsIgnored) {
  // "3" lies above the accepted range and "2x" shows that a leading digit is not enough. Starting
  // from 1 exposes a lenient parse, which would leave 2 for "2x" or 0 for "abc".
  for (const char* value : {"3", "abc", "-1", "2x", ""}) {
    framework.SetTraceLevel(1);
    auto& a = Rec({std::string("-jqdebuglevel:") + value});
    a.CreateServices();
    EXPECT_EQ(framework.GetTraceLevel(), 1) << value;
  }
}

TEST_F(cAppStartup, ReleaseResourceFileWinsAndBadEntriesAreDropped) {
  // Both files exist, so the absence of 0x10 from CN_PRF below proves that the release file
  // replaces this one and is not merged with it.
  WriteFile(dataDir / "Sys" / "BFResources.ini", "[ResourceFactories]\n0x10 = 0x20\n");
  WriteFile(dataDir / "Sys" / "BFReleaseResources.ini",
            "[ResourceFactories]\n1 = 0x2\nbad = 3\n=4\n[DBSegments]\nBEGIN_GROUP = g\n0A = 9AF5E892;%DataDirectory%Res\\a\n"
            "[DBSegmentDirectoryFiles]\nTXT = 0x1\n");
  auto& a = Rec();
  // CreateServices would register the folders, but it is not run here, so this has to happen by
  // hand before the gate looks for its files.
  a.RegisterStandardFolders();
  // The start gate reads the configuration into the dictionary.
  EXPECT_TRUE(a.PrepareStart());
  // "=4" has no key and is dropped on reading. "bad=3" has one and stays in the dictionary; it
  // falls out later, when its key does not parse as a number.
  EXPECT_EQ(Dictionary("CN_PRF"), (std::vector<std::string>{"1=0x2", "bad=3"}));
  EXPECT_EQ(Dictionary("CN_PDBS"), (std::vector<std::string>{"BEGIN_GROUP=g", "0A=9AF5E892;%DataDirectory%Res\\a"}));
  EXPECT_EQ(Dictionary("CN_DBSDF"), (std::vector<std::string>{"TXT=0x1"}));

  // Only entries whose numbers parse reach the resource manager.
  EXPECT_EQ(a.mFactories, (std::vector<std::pair<uint32, uint32>>{{1, 2}}));
}

TEST_F(cAppStartup, ShippedResourceGroupsConfigureThePropertySetFactory) {
  fs::copy_file(fs::path(KV_DATA_SOURCE) / "Sys" / "BFResources.ini", dataDir / "Sys" / "BFResources.ini");
  auto& a = Rec();
  a.RegisterStandardFolders();
  EXPECT_TRUE(a.PrepareStart());
  EXPECT_EQ(a.mFactories, (std::vector<std::pair<uint32, uint32>>{
                              {0xEBFEE33F, 0xEBFEEC33}, {0xEBFEE342, 0xEBFEEC33},
                              {0xEBFEE345, 0xEBFEEC33}, {0xEBFEE349, 0xEBFEEC33},
                              // the UI images' factory (the image buffer service)
                              {0x856DDBAC, 0x656DDC30},
                              // the mouse cursors' factory
                              {0x686AA4B0, 0xC8696797}}));
  // The program's class table makes every factory named there.
  for (const auto& [type, clsid] : a.mFactories) {
    // Scoped to the round, so the reference is released before the next class is tried.
    cJQRefPtr<cIJQPersistResourceFactory> factory;
    EXPECT_TRUE(KVGetMainDirector()->CreateObject(clsid, kIIDJQPersistResourceFactory, factory.AsOutVoid()))
        << std::hex << type << " " << clsid;
  }
  // The tool's texture package reaches the segment list with its whole path:
  // a dictionary value ends at its first '/', so the shipped paths separate
  // their folders with '\' (a path cut to "%DataDirectory%Res" opened
  // nothing, and the preview drew its grid from the missing-texture
  // placeholder).
  std::vector<std::string> paths;
  for (const std::string& entry : Dictionary("CN_PDBS")) {
    // Dictionary() joined key and value with '=', so the first one is the split and a later '='
    // would belong to the value.
    const size_t eq = entry.find('=');
    sKVSegmentEntry parsed;
    if (!KVParseSegmentEntry(cJQString(entry.substr(0, eq).c_str()), cJQString(entry.substr(eq + 1).c_str()),
                             cJQString("/d/"), cJQString("English"), parsed))
      continue;
    std::string path = parsed.msPath.StdString();
    std::replace(path.begin(), path.end(), '\\', '/');
    paths.push_back(path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/d/Res/Textures/ToolTextures.package"}));
}

TEST(AppSegments, EntriesAreCheckedBeforeAnySegmentIsMade) {
  // The numbers are hexadecimal with or without "0x", so "0A" gives 10, and blanks around the
  // parts are trimmed. Refused are group marks, a missing ';', an empty path, and the nine digits
  // of "123456789", which exceed 32 bits. The last three fields count for accepted entries alone.
  struct sCase {
    const char* key;
    const char* value;
    bool ok;
    uint32 id, clsid;
    const char* path;
  } const cases[] = {
      {"0A", "9af5e892;%DataDirectory%Res/%Language%/x.package", true, 0x0A, 0x9AF5E892, "/d/Res/German/x.package"},
      {"0x1", " 0x20 ; p ", true, 1, 0x20, "p"},
      {"BEGIN_GROUP", "1;p", false, 0, 0, ""},
      {"END_GROUP", "1;p", false, 0, 0, ""},
      {"0A", "9af5e892", false, 0, 0, ""},
      {"0A", "zz;p", false, 0, 0, ""},
      {"0G", "1;p", false, 0, 0, ""},
      {"0A", "1;", false, 0, 0, ""},
      {"123456789", "1;p", false, 0, 0, ""},
  };
  for (const auto& c : cases) {
    sKVSegmentEntry entry;
    bool ok = KVParseSegmentEntry(cJQString(c.key), cJQString(c.value), cJQString("/d/"), cJQString("German"), entry);
    EXPECT_EQ(ok, c.ok) << c.key << " " << c.value;
    if (!ok || !c.ok) continue;
    EXPECT_EQ(entry.mnSegmentId, c.id);
    EXPECT_EQ(entry.mnClassId, c.clsid);
    EXPECT_STREQ(entry.msPath.ToChar(), c.path);
  }
  // Each place-holder of the entry is replaced once; a folder or language
  // name that spells the other one is not taken for it.
  const struct {
    // In the third row %DataDirectory% uses up the '%' that %Language% would need, so
    // "Language%/x" stays as text. In the fourth, taking out the inner place-holder leaves "%Lang"
    // and "uage%" around "/g/", and they are not read again as a new one.
    const char *value, *dataDirectory, *language, *path;
  } names[] = {
      {"1;%DataDirectory%Res/%Language%/x.package", "/g/%Language%/", "Fr", "/g/%Language%/Res/Fr/x.package"},
      {"1;%Language%/%DataDirectory%x", "/g/", "%DataDirectory%", "%DataDirectory%//g/x"},
      {"1;%DataDirectory%Language%/x", "/g/", "Fr", "/g/Language%/x"},
      {"1;%Lang%DataDirectory%uage%/x", "/g/", "Fr", "%Lang/g/uage%/x"},
  };
  for (const auto& c : names) {
    sKVSegmentEntry entry;
    ASSERT_TRUE(KVParseSegmentEntry(cJQString("0A"), cJQString(c.value), cJQString(c.dataDirectory),
                                    cJQString(c.language), entry));
    EXPECT_STREQ(entry.msPath.ToChar(), c.path) << c.value;
  }
}

// Input methods are on by default, and an unknown word such as "maybe" leaves them on.
TEST_F(cAppStartup, StartGateChoosesLanguageAndInputMethods) {
  struct sCase {
    std::vector<std::string> words;
    bool ime;
  } const cases[] = {
      {{}, true}, {{"-IME:OFF"}, false}, {{"-IME:Disabled"}, false}, {{"-IME:on"}, true}, {{"-IME:maybe"}, true}};
  for (const auto& c : cases) {
    // A new application in each round starts with an empty call list, so an "ime" found below
    // belongs to this case.
    auto& a = Rec(c.words);
    a.RegisterStandardFolders();
    EXPECT_TRUE(a.PrepareStart());
    bool made = std::find(a.mCalls.begin(), a.mCalls.end(), "ime") != a.mCalls.end();
    EXPECT_EQ(made, c.ime) << (c.words.empty() ? "" : c.words[0]);
    EXPECT_NE(a.GetPropertyFiles(), nullptr);
    // The property files live from PrepareStart to OnShutdown, which the checks on both sides pin
    // down.
    a.OnShutdown();
    EXPECT_EQ(a.GetPropertyFiles(), nullptr);
  }

  // The language's folder of the data folder; a language without one takes
  // the English folder (its UI fonts) and keeps its own texts.
  const std::string locales = dataDir.string() + "/Res/Locale/";
  fs::create_directories(locales + "German");
  fs::create_directories(locales + "English");
  const struct {
    const char* language;
    const char* folder;
  } languages[] = {{"German", "German"}, {"French", "English"}, {"English", "English"}};
  for (const auto& l : languages) {
    uint32 id = 0;
    ASSERT_TRUE(locale->FindLanguageByEnglishName(cJQString(l.language), &id));
    auto& a = Rec({std::string("-l:") + l.language});
    a.RegisterStandardFolders();
    a.PrepareStart();
    // French shows that the two results are separate: the language stays French while the folder
    // below is the English one.
    EXPECT_EQ(locale->GetLanguage(), id) << l.language;
    cJQString localized;
    a.GetFolderPath(kDataFolderLocalizedRes, &localized, true, false);
    EXPECT_EQ(std::string(localized.ToChar()), locales + l.folder + "/") << l.language;
  }
}

}  // namespace
