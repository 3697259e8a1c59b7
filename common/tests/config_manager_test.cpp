// The graphics-device configuration manager over fake adapter records: the
// rules script's commands and functions, the choice of the active device from
// saved lists, the saved options, the configuration log and the upload offer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command/JQCommandError.h"
#include "common/config/KVConfigurationManager.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQPropertyService.h"

namespace {

namespace fs = std::filesystem;

// A data-folder table whose rules-script list and logs folder the test sets.
class ConfigFolders final : public cKVDataFolders {
 public:
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void LoadBaseDirectories() override {}
  bool GetFolderPath(uint32 id, cIJQString* out, bool, bool) override {
    if (id != kDataFolderLogs) return false;
    out->AssignCString(logs.c_str());
    return true;
  }
  bool GetFolderPathList(uint32 id, tJQStringList* out, bool, bool) override {
    if (id != kDataFileGraphicsRules) return false;
    for (const std::string& p : rules) out->emplace_back(p.c_str());
    return true;
  }
  std::vector<std::string> rules;
  std::string logs;
};

class ConfigManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("kvconfig" + std::to_string(::getpid()) + "_" + std::to_string(++sCount));
    fs::create_directories(root / "Logs");
    folders.rules = {(root / "Graphics Rules.sgr").string()};
    folders.logs = (root / "Logs").string() + "/";
    JQSetDataFolders(&folders);
    service = new cJQPropertyService();
    service->AddRef();
    ASSERT_TRUE(framework.RegisterService(service));
    JQSetFrameWork(&framework);
    manager = static_cast<cKVConfigurationManager*>(static_cast<cIKVConfigurationManager*>(KVNewConfigurationManager()));
    manager->AddRef();
    manager->UseCommandLine(&commandLine);
    ASSERT_TRUE(manager->Init());
    KVSetConfigLogUploadHost("");
  }
  void TearDown() override {
    manager->Release();
    JQSetFrameWork(nullptr);
    framework.UnregisterService(service);
    service->Release();
    JQSetDataFolders(nullptr);
    KVSetConfigLogUploadHost("");
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void WriteScript(const std::string& text, const std::string& name = "Graphics Rules.sgr") {
    std::ofstream(root / name) << text;
  }
  void SetCommandLine(const char* text) { commandLine = cJQCommandLine(text); }

  // A record with fixed facts, reset and with its record text.
  static std::unique_ptr<cKVDeviceConfiguration> Record(sint32 index, const char* description = "JQ Card",
                                                        uint32 vendor = 0x4a51, uint32 device = 0x0d39,
                                                        const char* driver = "6.14.10.5303, GUID: abc") {
    auto r = std::make_unique<cKVDeviceConfiguration>();
    r->mnDeviceIndex = index;
    r->mNumbers[kKVNumDeviceNumber] = static_cast<float32>(index);
    r->mTexts[kKVTextCardName].AssignCString(description);
    cJQString chipset;
    chipset.Format("Vendor: %04x, Device: %04x, Board: %08x, Chipset: %04x", vendor, device, 0u, 0u);
    r->mTexts[kKVTextCardChipset] = chipset;
    r->mTexts[kKVTextDriverVersion].AssignCString(driver);
    uint32 quad[4];
    if (KVParseDriverQuad(driver, quad)) r->mNumbers[kKVNumDriverBuild] = static_cast<float32>(quad[3]);
    r->mTexts[kKVTextComputerName].AssignCString("box");
    r->Reset();
    r->BuildRecordText();
    return r;
  }

  // Runs the script for a record; the error text, or "" when it ran.
  std::string Run(cKVDeviceConfiguration& record) {
    try {
      manager->RunRulesScript(record);
    } catch (const nJQCommandParser::cError& e) {
      return e.GetText();
    }
    return "";
  }

  uint32 Uint(cIJQPropertyMapString& map, const char* name) {
    AnyUint32 v(0xdeadbeef);
    map.CopyValue(name, v);
    return v.Get();
  }

  static inline int sCount = 0;
  fs::path root;
  ConfigFolders folders;
  cJQFrameWork framework;
  cJQPropertyService* service = nullptr;
  cJQCommandLine commandLine{""};
  cKVConfigurationManager* manager = nullptr;
};

TEST_F(ConfigManagerTest, ScriptCommandsAndFunctions) {
  struct Case {
    const char* script;
    const char* error;     // "" when the run succeeds
    const char* property;  // device property checked afterwards (uint), or null
    uint32 value;
  };
  const Case cases[] = {
      // An id of four characters "10de" is decimal 10; the vendor then matches id 10.
      {"vendor V 10de\ncard 0x0d39 C\nend\nuintProp r $isCardFound\n", "", "r", 0},
      {"vendor V 0x4a51 1\ncard 3385 Named\nend\nuintProp r $isCardFound\n", "", "r", 1},
      {"card 0x0d39 C\n", "*", nullptr, 0},
      {"vendor V 0x1234\ncard 0x0d39 C\nend\nuintProp r $isCardFound\n", "", "r", 0},
      {"uintProp r (compareDriverBuild(\"6.14.10.5303\")+1)\n", "", "r", 1},
      {"uintProp r (compareDriverBuild(6.14.10.6000)+1)\n", "", "r", 2},
      {"uintProp r (compareDriverBuild(6.14.10.10)+1)\n", "", "r", 0},
      {"uintProp r (compareDriverBuild(6.14.10))\n", "invalid driver format - must be of form 6.1.2.4520", nullptr, 0},
      {"uintProp r (getOption(Nothing)+7)\n", "", "r", 7},
      {"option A\nsetting 1\nend\nsetOption A 1\nuintProp r (getOption(A))\n", "", "r", 1},
      {"setOption Missing 1\n", "Unknown option: 'Missing'", nullptr, 0},
      {"option A\nboolProp x true\nend\n", "no setting command specified", nullptr, 0},
      {"option A\nsetting 1024\nend\n", "setting number out of range (0 to 1023): 1024", nullptr, 0},
      {"option A\nsetting -1\nend\n", "setting number out of range (0 to 1023): -1", nullptr, 0},
      {"option A\nsetting 0\nuintProp x (1,2)\nend\n", "*", nullptr, 0},
      {"uintProp r $cardConfig\n", "", "r", 0},
      {"nonsense 1\n", "*", nullptr, 0},
      {"option A\noption B\nend\nsetting 0\nend\n", "'setting' outside an option block", nullptr, 0},
      {"if ($deviceNumber = 0 and $isNewDevice = 1)\nuintProp r $configParserErrorCode\nendif\n", "", "r", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    WriteScript(c.script);
    auto record = Record(0);
    const std::string error = Run(*record);
    if (std::string(c.error) == "*") {
      EXPECT_FALSE(error.empty());
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    if (std::string(c.error).empty()) {
      EXPECT_EQ(error, "");
    }
    if (c.property) {
      EXPECT_EQ(Uint(record->mDeviceProperties, c.property), c.value);
    }
  }
}

TEST_F(ConfigManagerTest, OptionsSettingsAndCardConfigSwitch) {
  WriteScript(
      "option A\nsetting 3\nuintProp p 5\nfloatProp f 2.5\nsintProp s -3.7\nend\n"
      "option A\nsetting 0\nuintProp p 9\nend\n"
      "setOption A 3\n"
      "uintProp cc $cardConfig\n");
  auto record = Record(0);
  EXPECT_EQ(Run(*record), "");
  ASSERT_EQ(record->mOptions.size(), 2u);
  const cKVConfigOption& a = record->mOptions[0];
  ASSERT_EQ(a.mSettings.size(), 4u) << "settings 0 to 3, of which 0 to 2 stay empty";
  EXPECT_TRUE(a.mSettings[0].mUints.empty());
  ASSERT_EQ(a.mSettings[3].mSints.size(), 1u);
  EXPECT_EQ(a.mSettings[3].mSints[0].second, -3) << "truncated toward zero";
  EXPECT_EQ(a.mnValue, 3u) << "setOption changes the first option of the name";
  EXPECT_EQ(record->mOptions[1].mnValue, 0u);
  EXPECT_EQ(Uint(record->mDeviceProperties, "cc"), 0u);

  SetCommandLine("prog -cardConfig:0 -softwareRendering");
  auto second = Record(0);
  EXPECT_EQ(Run(*second), "");
  EXPECT_EQ(Uint(second->mDeviceProperties, "cc"), 1u) << "softwareRendering makes cardConfig 1";
}

// The facts reach the script as they are: a '$' in a user, monitor or card
// name, in the command line's card configuration or in a name the script
// itself gives is no variable reference.
TEST_F(ConfigManagerTest, FactsWithDollarSignsKeepTheirText) {
  WriteScript(
      "vendor \"V $$\" 0x4a51\ncard 0x0d39 \"Card $$2\"\nend\n"
      "stringProp u \"${userName}\"\nstringProp m \"${monitorName}\"\nstringProp c \"${cardName}\"\n"
      "stringProp v \"${cardVendor}\"\nstringProp k \"${cardConfig}\"\nuintProp configParserErrorCode 0\n");
  SetCommandLine("prog -cardConfig:$2");
  auto record = Record(0);
  record->mTexts[kKVTextUserName].AssignCString("svc$");
  record->mTexts[kKVTextMonitorName].AssignCString("Cost $5 ${x}");
  EXPECT_EQ(Run(*record), "");
  const std::pair<const char*, const char*> expected[] = {
      {"u", "svc$"}, {"m", "Cost $5 ${x}"}, {"c", "Card $2"}, {"v", "V $"}, {"k", "$2"}};
  for (const auto& [name, text] : expected) {
    AnyString value;
    EXPECT_TRUE(record->mDeviceProperties.CopyValue(name, value)) << name;
    EXPECT_STREQ(value.GetText(), text) << name;
  }
}

TEST_F(ConfigManagerTest, ScriptPathsMissingAndLastExisting) {
  folders.rules = {(root / "none.sgr").string()};
  auto record = Record(0);
  EXPECT_EQ(Run(*record), "configuration script could not be found");

  WriteScript("uintProp r 1\n", "first.sgr");
  WriteScript("uintProp r 2\n", "second.sgr");
  folders.rules = {(root / "first.sgr").string(), (root / "second.sgr").string(), (root / "missing.sgr").string()};
  EXPECT_EQ(Run(*record), "");
  EXPECT_EQ(Uint(record->mDeviceProperties, "r"), 2u) << "the last listed path that exists";
}

TEST_F(ConfigManagerTest, FactsAspectsRecordTextAndReset) {
  const std::pair<float32, const char*> aspects[] = {
      {1.6f, "<<UNRECOGNIZED>>"}, {1.30f, "4:3"}, {1.25f, "5:4"}, {1.7777778f, "16:9"}, {0.0f, "<<UNRECOGNIZED>>"}};
  for (const auto& [x, text] : aspects) EXPECT_STREQ(KVMonitorAspectText(x), text) << x;

  auto record = Record(1, "Card; with; blanks", 0x10de, 0x0042, "6.14.10.5303, GUID: g");
  EXPECT_STREQ(record->msRecordText.ToChar(), "1;Card  with  blanks;10de;0042;5303;6.14.10.5303, GUID: g");
  EXPECT_EQ(record->mnVendorId, 0x10deu);
  EXPECT_EQ(record->mnDeviceId, 0x42u);

  cKVDeviceConfiguration shortChipset;
  shortChipset.mTexts[kKVTextCardChipset].AssignCString("Vendor: 10de, Device: 04");
  shortChipset.Reset();
  EXPECT_EQ(shortChipset.mnVendorId, 0u);
  EXPECT_EQ(shortChipset.mnParseError, 1u);

  cKVDeviceConfiguration gathered;
  gathered.GatherFacts(2, nullptr);
  EXPECT_FALSE(gathered.mTexts[kKVTextUserName].IsEmpty());
  EXPECT_FALSE(gathered.mTexts[kKVTextComputerName].IsEmpty());
  EXPECT_STREQ(gathered.mTexts[kKVTextBuildType].ToChar(), "ReleaseSRT");
  EXPECT_STREQ(gathered.mTexts[kKVTextSoundCardName].ToChar(), "Unknown");
  EXPECT_EQ(gathered.mNumbers[kKVNumDeviceNumber], 2.0f);
  EXPECT_TRUE(gathered.Flag(kKVFactAppControlledAA)) << "no control-panel library: application controlled";
}

TEST_F(ConfigManagerTest, ChoosesActiveDeviceFromSavedList) {
  struct Case {
    const char* name;
    sint32 number;
    std::string list;
    sint32 expected;
  };
  auto r0 = Record(0, "Same");
  auto r1 = Record(1, "Same");
  auto r2 = Record(2, "Other");
  const std::string t0 = r0->msRecordText.ToChar(), t1 = r1->msRecordText.ToChar(), t2 = r2->msRecordText.ToChar();
  const Case cases[] = {
      {"exact record", 1, "3;" + t0 + ";" + t1 + ";" + t2 + ";", 1},
      {"leading 0", 0, "0;" + t0 + ";", -1},
      {"not a number", 0, "x;" + t0 + ";", -1},
      {"driver update, found by number and description", 2, "3;" + t0 + ";" + t1 + ";2;Other;4a51;0d39;6000;6.14.10.6000, GUID: n;", 2},
      {"equal descriptions: the saved number wins", 1, "2;" + t0 + ";1;Same;4a51;0d39;1;1.1.1.1, GUID: n;", 1},
      {"description moved: first by description", 0, "1;7;Other;4a51;0d39;1;1.1.1.1;", 2},
      {"unknown description: the saved number", 0, "1;1;Gone;4a51;0d39;1;1.1.1.1;", 1},
      {"unknown description and number", 0, "1;9;Gone;4a51;0d39;1;1.1.1.1;", -1},
      {"negative number", -1, "3;" + t0 + ";" + t1 + ";" + t2 + ";", -1},
      {"number past the list", 3, "3;" + t0 + ";" + t1 + ";" + t2 + ";", -1},
      {"too few separators", 0, "3;a;b", -1},
      {"no separators", 0, "3", -1},
  };
  std::vector<std::unique_ptr<cKVDeviceConfiguration>> records;
  records.push_back(std::move(r0));
  records.push_back(std::move(r1));
  records.push_back(std::move(r2));
  folders.rules = {};
  manager->ConfigureRecords(std::move(records));
  cIJQPropertyMapString* global = service;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    global->SetValue("activeDeviceNum", AnySint32(c.number));
    global->SetValue("activeDeviceList", AnyString(c.list.c_str()));
    manager->ChooseActiveDevice();
    EXPECT_EQ(manager->GetActiveDeviceIndex(), c.expected);
  }
  global->RemoveValue("activeDeviceList");
  manager->ChooseActiveDevice();
  EXPECT_EQ(manager->GetActiveDeviceIndex(), -1) << "no saved list";
}

TEST_F(ConfigManagerTest, ConfigureRestoresSavedOptionsAndApplies) {
  WriteScript(
      "option Level\nsetting 0\nuintProp level 10\nsetting 1\nuintProp level 11\nsetting 2\nuintProp level 12\nend\n"
      "option Twin\nsetting 0\nboolProp twin false\nsetting 1\nboolProp twin true\nend\n"
      "option Twin\nsetting 0\nsetting 1\nend\n"
      "setOption Level 1\n"
      "boolProp activeDeviceUseSoftwareRasterizer false\n"
      "if ($deviceNumber = 1)\n  nonsense\nendif\n"
      "uintProp configParserErrorCode 0\n");
  struct Case {
    bool savedRasterizer;
    uint32 expectedLevel;
  };
  for (const Case& c : {Case{false, 2}, Case{true, 1}}) {
    SCOPED_TRACE(c.savedRasterizer);
    cIJQPropertyMapString* global = service;
    auto r0 = Record(0);
    global->SetValue("activeDeviceNum", AnySint32(0));
    global->SetValue("activeDeviceList", AnyString(("2;" + std::string(r0->msRecordText.ToChar()) + ";x;y;z;w;v;").c_str()));
    global->SetValue("activeDeviceUseSoftwareRasterizer", AnyBoolean(c.savedRasterizer));
    global->SetValue("optionLevel", AnyUint32(2));
    global->SetValue("OPTIONTwin", AnyUint32(7));  // selects no setting
    std::vector<std::unique_ptr<cKVDeviceConfiguration>> records;
    records.push_back(std::move(r0));
    records.push_back(Record(1));
    manager->ConfigureRecords(std::move(records));
    ASSERT_EQ(manager->GetActiveDeviceIndex(), 0);
    EXPECT_TRUE(manager->IsDeviceValid(0));
    EXPECT_FALSE(manager->IsDeviceValid(1)) << "the script error of adapter 1";
    EXPECT_FALSE(manager->IsDeviceValid(5));
    cKVDeviceConfiguration& record = *manager->GetRecords()[0];
    EXPECT_EQ(record.mOptions[0].mnValue, c.expectedLevel);
    EXPECT_EQ(record.mOptions[0].mnDefault, 1u);
    EXPECT_EQ(Uint(record.mOptionProperties, "level"), 10 + c.expectedLevel);
    EXPECT_EQ(Uint(record.mOptionProperties, "optionLevel"), c.expectedLevel);

    manager->SetCurrentDevice(0);
    manager->ApplyDeviceDefaults(0);
    EXPECT_EQ(Uint(*global, "level"), 11u) << "the defaults' settings";
    EXPECT_EQ(Uint(*global, "optionLevel"), c.expectedLevel) << "the current values under option+name";
    uint32 value = 99;
    manager->GetOptionDefault("Level", value);
    EXPECT_EQ(value, 1u);
    manager->GetOptionValue("Unknown", value);
    EXPECT_EQ(value, 0u);

    // Two options of one name: lookups find the first, SetOption changes both.
    manager->SetOption("Twin", 1);
    EXPECT_EQ(record.mOptions[1].mnValue, 1u);
    EXPECT_EQ(record.mOptions[2].mnValue, 1u);
    AnyBoolean twin(false);
    EXPECT_TRUE(manager->GetOptionSettingProperty("Twin", "twin", twin));
    EXPECT_TRUE(twin.Get());
    EXPECT_FALSE(manager->GetOptionSettingProperty("Twin", "none", twin));
    manager->SetOption("Twin", 2);  // past the settings: nothing
    EXPECT_EQ(record.mOptions[1].mnValue, 1u);
    manager->SetCurrentDevice(9);
    manager->GetOptionValue("Level", value);
    EXPECT_EQ(value, 0u);
  }
}

// An assignment gives the property a value of its own kind, whatever kind of
// value the name held before: a later setting's assignment overwrites an
// earlier one, and a chosen option reaches the global properties even over a
// value of another kind stored there.
TEST_F(ConfigManagerTest, AssignmentsReplaceValuesOfAnotherKind) {
  WriteScript(
      "option Level\nsetting 0\nuintProp level 10\nsetting 1\nuintProp level 11\nsetting 2\nuintProp level 12\nend\n"
      "option Mode\nsetting 0\nboolProp level true\nend\n"
      "setOption Level 1\n"
      "uintProp configParserErrorCode 0\n");
  cIJQPropertyMapString* global = service;
  global->SetValue("optionLevel", AnySint32(5));
  global->SetValue("level", AnyString("high"));
  std::vector<std::unique_ptr<cKVDeviceConfiguration>> records;
  records.push_back(Record(0));
  manager->ConfigureRecords(std::move(records));
  ASSERT_TRUE(manager->IsDeviceValid(0));
  cKVDeviceConfiguration& record = *manager->GetRecords()[0];
  // The booleans of Mode come after the unsigned values of Level.
  AnyValue* level = record.mOptionProperties.GetValue("level");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->GetTypeId(), kAnyTypeBoolean);

  manager->SetCurrentDevice(0);
  manager->SetOption("Level", 2);
  uint32 value = 0;
  manager->GetOptionValue("Level", value);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(Uint(*global, "optionLevel"), 2u);
  EXPECT_EQ(Uint(*global, "level"), 12u);
  EXPECT_EQ(Uint(record.mDeviceProperties, "optionLevel"), 2u);

  // The list of adapters is stored over a value of another kind.
  global->SetValue("activeDeviceList", AnySint32(1));
  manager->SetActiveDevice(nullptr);
  AnyString list;
  ASSERT_TRUE(global->CopyValue("activeDeviceList", list));
  EXPECT_EQ(std::string(list.GetText()), "1;" + std::string(record.msRecordText.ToChar()) + ";");
}

TEST_F(ConfigManagerTest, NoAdaptersNoRecordsNoLog) {
  manager->ConfigureRecords({});
  EXPECT_TRUE(manager->GetRecords().empty());
  EXPECT_EQ(manager->GetActiveDeviceIndex(), -1);
  EXPECT_TRUE(manager->GetLogPath().IsEmpty());
  EXPECT_TRUE(fs::is_empty(root / "Logs"));
}

TEST_F(ConfigManagerTest, LogBytesForFixedFacts) {
  WriteScript(
      "logSystemInfo \"Card: ${cardNameText}\"\n"
      "option Vsynch\nsetting 0\nboolProp deviceVsynch false\nsetting 1\nboolProp deviceVsynch true\nend\n"
      "setOption Vsynch 1\n"
      "floatProp gamma 1.5\nstringProp label hello\nsintProp offset -2\n"
      "uintProp configParserErrorCode 0\n");
  cIJQPropertyMapString* global = service;
  global->SetValue("autoLoginInfo", AnyString("secret-token"));
  global->SetValue("zoom", AnyUint32(3));
  std::vector<std::unique_ptr<cKVDeviceConfiguration>> records;
  records.push_back(Record(0));
  manager->ConfigureRecords(std::move(records));
  const fs::path log = root / "Logs" / "box-config-log.txt";
  EXPECT_EQ(std::string(manager->GetLogPath().ToChar()), log.string());
  std::ifstream in(log, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string bytes = all.str();
  const size_t firstEnd = bytes.find("\r\n");
  ASSERT_NE(firstEnd, std::string::npos);
  EXPECT_EQ(bytes.rfind("Log generated on ", 0), 0u);
  const std::string expected =
      "\r\n"
      "Card: JQ Card\r\n"
      "\r\n"
      "Global properties\r\n"
      "-----------------\r\n"
      "uintProp   zoom 3\r\n"
      "\r\n"
      "\r\n"
      "Device 0\r\n"
      "--------\r\n"
      "\r\n"
      "Options\r\n"
      "-------\r\n"
      "uintProp Vsynch 1 #default: 1\r\n"
      "\r\n"
      "Option properties\r\n"
      "-----------------\r\n"
      "sintProp   activeDeviceNum 0\r\n"
      "boolProp   deviceVsynch true\r\n"
      "uintProp   optionVsynch 1\r\n"
      "\r\n"
      "Device properties\r\n"
      "-----------------\r\n"
      "uintProp   configParserErrorCode 0\r\n"
      "floatProp  gamma 1.5\r\n"
      "stringProp label hello\r\n"
      "sintProp   offset -2\r\n"
      "\r\n";
  EXPECT_EQ(bytes.substr(firstEnd + 2), expected);
}

TEST_F(ConfigManagerTest, LogSwitchesAndUnwritableLog) {
  WriteScript("uintProp configParserErrorCode 0\n");
  for (const char* line : {"prog -cardConfig:1", "prog -writeLog:OFF"}) {
    SCOPED_TRACE(line);
    SetCommandLine(line);
    std::vector<std::unique_ptr<cKVDeviceConfiguration>> records;
    records.push_back(Record(0));
    manager->ConfigureRecords(std::move(records));
    EXPECT_TRUE(fs::is_empty(root / "Logs"));
    EXPECT_TRUE(manager->GetLogPath().IsEmpty());
  }
  SetCommandLine("prog");
  folders.logs = (root / "NoSuchFolder").string() + "/";
  std::vector<std::unique_ptr<cKVDeviceConfiguration>> records;
  records.push_back(Record(0));
  manager->ConfigureRecords(std::move(records));
  EXPECT_FALSE(manager->GetLogPath().IsEmpty()) << "the path is kept";
  EXPECT_FALSE(fs::exists(manager->GetLogPath().ToChar()));
}

TEST_F(ConfigManagerTest, UploadOffer) {
  WriteScript("uintProp configParserErrorCode 0\n");
  cJQString path, host, folder;
  // Before any log was written the offer is false.
  SetCommandLine("prog -uploadLog:on");
  KVSetConfigLogUploadHost("upload.example");
  EXPECT_FALSE(manager->GetConfigLogUploadTarget(path, host, folder));

  std::vector<std::unique_ptr<cKVDeviceConfiguration>> records;
  records.push_back(Record(0));
  manager->ConfigureRecords(std::move(records));
  const std::string log = manager->GetLogPath().ToChar();
  struct Case {
    const char* line;
    bool cheats;
    const char* configuredHost;
    bool expected;
    const char* host;
    const char* folder;
  };
  const Case cases[] = {
      {"prog -uploadLog:ON", false, "upload.example", true, "upload.example", "pub/incoming/configs/"},
      {"prog", true, "upload.example", true, "upload.example", "pub/incoming/configs/"},
      {"prog", false, "upload.example", false, "", ""},
      {"prog -uploadLog:off", true, "upload.example", false, "", ""},
      {"prog -uploadLog:on -configLog:on", false, "upload.example", true, "upload.example", "pub/incoming/configs/"},
      {"prog -uploadLog:on -configLog:host.test/logs/in/", false, "upload.example", true, "host.test", "logs/in/"},
      {"prog -uploadLog:on -configLog:host.test", false, "upload.example", true, "host.test", "pub/incoming/configs/"},
      {"prog -uploadLog:on -configLog:host.test/", false, "upload.example", true, "host.test", "pub/incoming/configs/"},
      {"prog -uploadLog:on", false, "", false, "", ""},
      {"prog -uploadLog:on -configLog:host.test", false, "", true, "host.test", "pub/incoming/configs/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SetCommandLine(c.line);
    static_cast<cIJQPropertyMapString*>(service)->SetValue("testingCheatsEnabled", AnyBoolean(c.cheats));
    KVSetConfigLogUploadHost(c.configuredHost);
    path.AssignCString("old");
    host.AssignCString("old");
    folder.AssignCString("old");
    EXPECT_EQ(manager->GetConfigLogUploadTarget(path, host, folder), c.expected);
    EXPECT_STREQ(host.ToChar(), c.host);
    EXPECT_STREQ(folder.ToChar(), c.folder);
    EXPECT_EQ(std::string(path.ToChar()), c.expected ? log : "");
  }
  // "configLog" "off" answers false and leaves the outputs alone.
  SetCommandLine("prog -uploadLog:on -configLog:Off");
  host.AssignCString("kept");
  EXPECT_FALSE(manager->GetConfigLogUploadTarget(path, host, folder));
  EXPECT_STREQ(host.ToChar(), "kept");
}

TEST_F(ConfigManagerTest, ShippedRulesConfigureTheLayersAdapter) {
  folders.rules = {fs::canonical(fs::path(JQ_TEST_SOURCE_DIR) / "../../data/Res/Config/Graphics Rules.sgr").string()};
  auto record = Record(0, "JQ Direct3D 9 on OpenGL 3.3", 0x4a51, 0x0d39, "1.0.0.1, GUID: x");
  record->mNumbers[kKVNumPixelMajor] = 3;
  record->mNumbers[kKVNumTextureMemory] = 256;
  std::vector<std::unique_ptr<cKVDeviceConfiguration>> records;
  records.push_back(std::move(record));
  manager->ConfigureRecords(std::move(records));
  ASSERT_TRUE(manager->IsDeviceValid(0));
  cKVDeviceConfiguration& r = *manager->GetRecords()[0];
  EXPECT_TRUE(r.mbCardFound);
  EXPECT_STREQ(r.msCardName.ToChar(), "JQ Direct3D 9 on OpenGL 3.3");
  AnyBoolean shaders(false), vsynch(false);
  EXPECT_TRUE(r.mOptionProperties.CopyValue("useShaders", shaders));
  EXPECT_TRUE(shaders.Get());
  EXPECT_TRUE(r.mOptionProperties.CopyValue("deviceVsynch", vsynch));
  for (const char* name : {"antialiasingSupport", "antialiasingQuality", "dynamicRenderStrategy"})
    EXPECT_NE(Uint(r.mOptionProperties, name), 0xdeadbeefu) << name;
  EXPECT_FALSE(r.mInfoLines.empty());
}

}  // namespace
