// The graphics-device configuration manager over fake adapter records: the
// rules script's commands and functions, the choice of the active device from
// saved lists, the saved options, the configuration log and the upload offer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "command/JQCommandError.h"
#include "common/config/KVConfigurationManager.h"
#include "common/tests/config_manager_support.h"
#include "common/tests/data_folders_support.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQPropertyService.h"

namespace {

namespace fs = std::filesystem;

// A data-folder table whose rules-script list and logs folder the test sets.
using ConfigFolders = commontest::RulesFolderTable;

// Each test gets a fresh fixture with its own temporary folder, holding a rules script and a Logs
// folder, and a running manager. A test writes a script with WriteScript, makes adapters with
// Record, and then either runs the script on one record through Run or hands a whole list to
// ConfigureRecords.
class ConfigManagerTest : public commontest::ConfigManagerTestBase {
 protected:
  ConfigManagerTest() : ConfigManagerTestBase("") {}
  void SetUp() override {
    // The process id keeps test processes running at the same time apart, and the counter keeps
    // tests of one process apart. The first test of process 1234 works in kvconfig1234_1.
    root = fs::temp_directory_path() / ("kvconfig" + std::to_string(::getpid()) + "_" + std::to_string(++sCount));
    fs::create_directories(root / "Logs");
    folders.rules = {(root / "Graphics Rules.sgr").string()};
    folders.logs = (root / "Logs").string() + "/";
    // The table goes in by address before the manager starts and is taken out after it stops, so
    // the data folders stay available for the manager's whole life. Tests may still change
    // folders.rules and folders.logs afterwards.
    JQSetDataFolders(&folders);
    // A failed ASSERT inside StartManager returns from that helper alone. This wrapper ends SetUp
    // as well, so nothing goes on with a manager that did not start.
    ASSERT_NO_FATAL_FAILURE(StartManager());
    // The host is set through a free function, outside the fixture's own state. Clearing it here
    // and again in TearDown keeps the host set by one test from reaching the next.
    KVSetConfigLogUploadHost("");
  }
  void TearDown() override {
    StopManager();
    JQSetDataFolders(nullptr);
    KVSetConfigLogUploadHost("");
    // With an error code remove_all does not throw, so a folder that cannot be deleted does not
    // turn into a test failure.
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is on disk before the manager opens it. The default name is the one SetUp lists in
  // folders.rules.
  void WriteScript(const std::string& text, const std::string& name = "Graphics Rules.sgr") {
    std::ofstream(root / name) << text;
  }
  // Assigns into the base's member, whose address the manager received in StartManager. The
  // manager therefore sees the new switches without being restarted; replacing the object instead
  // of its contents would break that.
  void SetCommandLine(const char* text) { commandLine = cJQCommandLine(text); }

  // A record with fixed facts, reset and with its record text.
  static std::unique_ptr<cKVDeviceConfiguration> Record(sint32 index, const char* description = "JQ Card",
                                                        uint32 vendor = 0x4a51, uint32 device = 0x0d39,
                                                        const char* driver = "6.14.10.5303, GUID: abc") {
    // The order matters: Reset reads the vendor and device ids out of the chipset text, and
    // BuildRecordText puts the facts into one line. Both run after the texts are filled in, and a
    // caller that changes the chipset afterwards must run them again.
    auto r = std::make_unique<cKVDeviceConfiguration>();
    r->mnDeviceIndex = index;
    r->mNumbers[kKVNumDeviceNumber] = static_cast<float32>(index);
    r->mTexts[kKVTextCardName].AssignCString(description);
    cJQString chipset;
    // The ids travel as text, as in "Vendor: 4a51, Device: 0d39, Board: 00000000, Chipset: 0000"
    // for the default arguments.
    chipset.Format("Vendor: %04x, Device: %04x, Board: %08x, Chipset: %04x", vendor, device, 0u, 0u);
    r->mTexts[kKVTextCardChipset] = chipset;
    r->mTexts[kKVTextDriverVersion].AssignCString(driver);
    uint32 quad[4];
    // The build is the last of the four numbers, 5303 for "6.14.10.5303, GUID: abc". A driver text
    // that does not parse leaves the number as the record was constructed.
    if (KVParseDriverQuad(driver, quad)) r->mNumbers[kKVNumDriverBuild] = static_cast<float32>(quad[3]);
    // The log file is named after the computer, so this fixed name is what makes
    // "box-config-log.txt" predictable in the log tests.
    r->mTexts[kKVTextComputerName].AssignCString("box");
    r->Reset();
    r->BuildRecordText();
    return r;
  }

  // Runs the script for a record; the error text, or "" when it ran.
  std::string Run(cKVDeviceConfiguration& record) {
    // A script error arrives as an exception. Turning it into text lets a test check success and
    // failure in the same way, and the record keeps whatever the script did before the error.
    try {
      manager->RunRulesScript(record);
    } catch (const nJQCommandParser::cError& e) {
      return e.GetText();
    }
    return "";
  }

  uint32 Uint(cIJQPropertyMapString& map, const char* name) {
    // The odd starting value marks a property that was not copied: if CopyValue leaves v alone,
    // the caller sees 0xdeadbeef, which no test expects as a real value.
    AnyUint32 v(0xdeadbeef);
    map.CopyValue(name, v);
    return v.Get();
  }

  // Static because the test framework builds a new fixture object for each test; an ordinary
  // member would start again at 0 and give every test of the process the same folder.
  static inline int sCount = 0;
  fs::path root;
  ConfigFolders folders;
};

TEST_F(ConfigManagerTest, ScriptCommandsAndFunctions) {
  struct Case {
    const char* script;
    const char* error;     // "" when the run succeeds
    const char* property;  // device property checked afterwards (uint), or null
    uint32 value;
  };
  // The default record has vendor 0x4a51, device 0x0d39 (3385 in decimal) and driver 6.14.10.5303.
  // A vendor line matches when one of its ids does. compareDriverBuild gives the sign of the given
  // build against the record's, and the added 1 keeps it unsigned: 5303 gives 0+1=1, 6000 gives
  // 1+1=2, 10 gives -1+1=0. Options do not nest: after two option lines a single end leaves no
  // block open, so the following setting is an error. The error code still reads 1 while the
  // script runs.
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
    // "*" accepts any error text, for cases where the wording comes from the parser and is not
    // part of the check.
    if (std::string(c.error) == "*") {
      EXPECT_FALSE(error.empty());
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // Searching for an empty string succeeds in any text, so the check above passes even when an
    // unwanted error came back. This one demands that a successful case gave no error at all.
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
  // The two blocks named A stay two separate options instead of being merged, which is why the
  // first one can be looked at alone here. The reference stays good because nothing adds options
  // to this record afterwards.
  const cKVConfigOption& a = record->mOptions[0];
  ASSERT_EQ(a.mSettings.size(), 4u) << "settings 0 to 3, of which 0 to 2 stay empty";
  EXPECT_TRUE(a.mSettings[0].mUints.empty());
  ASSERT_EQ(a.mSettings[3].mSints.size(), 1u);
  EXPECT_EQ(a.mSettings[3].mSints[0].second, -3) << "truncated toward zero";
  EXPECT_EQ(a.mnValue, 3u) << "setOption changes the first option of the name";
  EXPECT_EQ(record->mOptions[1].mnValue, 0u);
  EXPECT_EQ(Uint(record->mDeviceProperties, "cc"), 0u);

  // The line asks for card configuration 0 explicitly, so the 1 read below can come from nothing
  // but -softwareRendering, which thus wins over the given number.
  SetCommandLine("prog -cardConfig:0 -softwareRendering");
  auto second = Record(0);
  EXPECT_EQ(Run(*second), "");
  EXPECT_EQ(Uint(second->mDeviceProperties, "cc"), 1u) << "softwareRendering makes cardConfig 1";
}

// The facts reach the script as they are: a '$' in a user, monitor or card
// name, in the command line's card configuration or in a name the script
// itself gives is no variable reference.
TEST_F(ConfigManagerTest, FactsWithDollarSignsKeepTheirText) {
  // In a quoted script text "$$" stands for one '$', so the vendor is named "V $" and the card
  // "Card $2". The record's default ids match both lines, which puts these names into cardVendor
  // and cardName for the stringProp lines to read.
  WriteScript(
      "vendor \"V $$\" 0x4a51\ncard 0x0d39 \"Card $$2\"\nend\n"
      "stringProp u \"${userName}\"\nstringProp m \"${monitorName}\"\nstringProp c \"${cardName}\"\n"
      "stringProp v \"${cardVendor}\"\nstringProp k \"${cardConfig}\"\nuintProp configParserErrorCode 0\n");
  SetCommandLine("prog -cardConfig:$2");
  auto record = Record(0);
  record->mTexts[kKVTextUserName].AssignCString("svc$");
  record->mTexts[kKVTextMonitorName].AssignCString("Cost $5 ${x}");
  EXPECT_EQ(Run(*record), "");
  // Each value is the fact after exactly one expansion. If the inserted text were scanned again,
  // "$5", "${x}" and "$2" would be taken for variables and the text would change or the run would
  // fail.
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
  // All three paths are tried in the order given and the last that exists is used. missing.sgr is
  // passed over, so second.sgr wins over first.sgr and r becomes 2.
  folders.rules = {(root / "first.sgr").string(), (root / "second.sgr").string(), (root / "missing.sgr").string()};
  EXPECT_EQ(Run(*record), "");
  EXPECT_EQ(Uint(record->mDeviceProperties, "r"), 2u) << "the last listed path that exists";
}

TEST_F(ConfigManagerTest, FactsAspectsRecordTextAndReset) {
  // The match is approximate: 1.30 still counts as 4:3, whose exact ratio is 1.333, while 1.25 is
  // 5:4. A ratio of 1.6 and the 0 of an unknown monitor fit no known shape.
  const std::pair<float32, const char*> aspects[] = {
      {1.6f, "<<UNRECOGNIZED>>"}, {1.30f, "4:3"}, {1.25f, "5:4"}, {1.7777778f, "16:9"}, {0.0f, "<<UNRECOGNIZED>>"}};
  for (const auto& [x, text] : aspects) EXPECT_STREQ(KVMonitorAspectText(x), text) << x;

  auto record = Record(1, "Card; with; blanks", 0x10de, 0x0042, "6.14.10.5303, GUID: g");
  // The fields are device number, description, vendor and device in hexadecimal, build, and the
  // full driver text. Semicolons separate them, so those in the description become blanks: "Card;
  // with" turns into "Card  with" with two blanks. Otherwise a saved list could not be split into
  // its fields again.
  EXPECT_STREQ(record->msRecordText.ToChar(), "1;Card  with  blanks;10de;0042;5303;6.14.10.5303, GUID: g");
  EXPECT_EQ(record->mnVendorId, 0x10deu);
  EXPECT_EQ(record->mnDeviceId, 0x42u);

  cKVDeviceConfiguration shortChipset;
  // The text stops inside the device id. The vendor's four digits are complete, yet it too reads
  // as 0: a chipset text is taken as a whole or not at all. The error code of 1 is the state after
  // Reset, before a script has set it to 0.
  shortChipset.mTexts[kKVTextCardChipset].AssignCString("Vendor: 10de, Device: 04");
  shortChipset.Reset();
  EXPECT_EQ(shortChipset.mnVendorId, 0u);
  EXPECT_EQ(shortChipset.mnParseError, 1u);

  cKVDeviceConfiguration gathered;
  // User and computer names differ between machines, so they only have to be present. The facts
  // with a fixed answer are compared exactly.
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
    // This becomes activeDeviceNum, which picks an entry of the saved list by its position,
    // counted from 0.
    sint32 number;
    std::string list;
    sint32 expected;
  };
  auto r0 = Record(0, "Same");
  auto r1 = Record(1, "Same");
  auto r2 = Record(2, "Other");
  // The texts are copied out here because the pointers are moved into the manager's list further
  // down and can no longer be used then.
  const std::string t0 = r0->msRecordText.ToChar(), t1 = r1->msRecordText.ToChar(), t2 = r2->msRecordText.ToChar();
  // A saved list is a count followed by records of six fields, each field closed by a semicolon.
  // The entry at the saved position is looked for as a whole text, then by number and description,
  // then by description alone, then by the entry's own number. In "description moved" entry 0 says
  // "7;Other": there is no adapter 7, but adapter 2 is called Other. In "unknown description"
  // nothing is called Gone, so the entry's number 1 is used, not the saved position 0.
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
  // With no rules listed no script runs, so the answers below rest on the record texts and the
  // saved values alone.
  folders.rules = {};
  manager->ConfigureRecords(std::move(records));
  cIJQPropertyMapString* global = service;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    global->SetValue("activeDeviceNum", AnySint32(c.number));
    global->SetValue("activeDeviceList", AnyString(c.list.c_str()));
    // Each round overwrites both saved values and then chooses again over the same three records,
    // so no case depends on the one before it.
    manager->ChooseActiveDevice();
    EXPECT_EQ(manager->GetActiveDeviceIndex(), c.expected);
  }
  // activeDeviceNum is still the 0 of the last case, a number that adapter 0 would fit. The
  // missing list alone makes the answer -1.
  global->RemoveValue("activeDeviceList");
  manager->ChooseActiveDevice();
  EXPECT_EQ(manager->GetActiveDeviceIndex(), -1) << "no saved list";
}

TEST_F(ConfigManagerTest, ConfigureRestoresSavedOptionsAndApplies) {
  // The condition makes the script fail on adapter 1 alone. Adapter 0 passes over it and reaches
  // the last line, which sets the error code to 0 and so makes the device valid.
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
  // The script sets the rasterizer property to false. A saved false agrees with it, so the saved
  // optionLevel of 2 is taken over; a saved true means the options were chosen for another way of
  // rendering, and Level stays at the script's 1.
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
    // The default is the value the script left behind, here from "setOption Level 1". Restoring
    // the user's 2 changes the current value and leaves the default alone.
    EXPECT_EQ(record.mOptions[0].mnDefault, 1u);
    EXPECT_EQ(Uint(record.mOptionProperties, "level"), 10 + c.expectedLevel);
    EXPECT_EQ(Uint(record.mOptionProperties, "optionLevel"), c.expectedLevel);

    manager->SetCurrentDevice(0);
    // In the first round the two global values differ on purpose: level is 11, from default
    // setting 1, while optionLevel keeps the user's 2. The user's choice is therefore not lost
    // when the defaults are applied.
    manager->ApplyDeviceDefaults(0);
    EXPECT_EQ(Uint(*global, "level"), 11u) << "the defaults' settings";
    EXPECT_EQ(Uint(*global, "optionLevel"), c.expectedLevel) << "the current values under option+name";
    // Starting from 99 shows that the queries write their answer in each case. An unknown option
    // writes 0 and does not leave the caller's number standing.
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
    // The second Twin has the same number of settings but no properties in them. Finding the
    // property shows that the first option of the name was asked.
    EXPECT_TRUE(manager->GetOptionSettingProperty("Twin", "twin", twin));
    EXPECT_TRUE(twin.Get());
    EXPECT_FALSE(manager->GetOptionSettingProperty("Twin", "none", twin));
    manager->SetOption("Twin", 2);  // past the settings: nothing
    EXPECT_EQ(record.mOptions[1].mnValue, 1u);
    // No record 9 exists. Queries then answer 0 as for an unknown option.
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
  // Both names hold values of a kind the script does not use, so a store that kept the old kind
  // would show up below.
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
  // Choosing an option stores the properties of that option's setting alone. The global level
  // becomes the unsigned 12 of Level's setting 2, although in the record's option properties the
  // boolean of Mode had the last word.
  manager->SetOption("Level", 2);
  uint32 value = 0;
  manager->GetOptionValue("Level", value);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(Uint(*global, "optionLevel"), 2u);
  EXPECT_EQ(Uint(*global, "level"), 12u);
  // The choice is noted on the device's own properties too, not just in the global set.
  EXPECT_EQ(Uint(record.mDeviceProperties, "optionLevel"), 2u);

  // The list of adapters is stored over a value of another kind.
  global->SetValue("activeDeviceList", AnySint32(1));
  manager->SetActiveDevice(nullptr);
  AnyString list;
  ASSERT_TRUE(global->CopyValue("activeDeviceList", list));
  // The stored list is the count and then each record text closed by a semicolon, the same form
  // that ChooseActiveDevice reads back. One adapter gives "1;0;JQ Card;4a51;0d39;5303;" and the
  // driver text with its closing semicolon.
  EXPECT_EQ(std::string(list.GetText()), "1;" + std::string(record.msRecordText.ToChar()) + ";");
}

TEST_F(ConfigManagerTest, NoAdaptersNoRecordsNoLog) {
  // An empty list is allowed input. It leaves no active device and writes no log, although no
  // switch turns the log off.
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
  // Stored to check that the log leaves it out: under "Global properties" the expected text shows
  // zoom and nothing else.
  global->SetValue("autoLoginInfo", AnyString("secret-token"));
  global->SetValue("zoom", AnyUint32(3));
  std::vector<std::unique_ptr<cKVDeviceConfiguration>> records;
  records.push_back(Record(0));
  manager->ConfigureRecords(std::move(records));
  const fs::path log = root / "Logs" / "box-config-log.txt";
  EXPECT_EQ(std::string(manager->GetLogPath().ToChar()), log.string());
  // Binary mode keeps the line ends as written, so "\r\n" can be compared byte for byte on each
  // platform.
  std::ifstream in(log, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string bytes = all.str();
  // The first line holds the time of writing and differs in each run. Only its beginning is
  // checked, and the exact comparison starts two characters after firstEnd, behind the line end.
  const size_t firstEnd = bytes.find("\r\n");
  ASSERT_NE(firstEnd, std::string::npos);
  EXPECT_EQ(bytes.rfind("Log generated on ", 0), 0u);
  // Within a section the properties stand in order of name, and the kind is padded to ten
  // characters, the length of "stringProp". The lines under "Options" are not padded and carry the
  // default. activeDeviceNum and optionVsynch are not in the script: the manager adds them to the
  // option properties.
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
  // Either switch is enough to suppress the log. "OFF" in capitals shows that the value is
  // compared without regard to case.
  for (const char* line : {"prog -cardConfig:1", "prog -writeLog:OFF"}) {
    SCOPED_TRACE(line);
    SetCommandLine(line);
    std::vector<std::unique_ptr<cKVDeviceConfiguration>> records;
    records.push_back(Record(0));
    manager->ConfigureRecords(std::move(records));
    EXPECT_TRUE(fs::is_empty(root / "Logs"));
    EXPECT_TRUE(manager->GetLogPath().IsEmpty());
  }
  // Without switches a log is wanted again, so the missing folder below is the one thing that
  // stands in its way. ConfigureRecords must get through that without failing.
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
    // Stored as the global testingCheatsEnabled, which asks for the upload just as -uploadLog:on
    // does.
    bool cheats;
    const char* configuredHost;
    bool expected;
    const char* host;
    const char* folder;
  };
  // An offer needs a request and a host. The request is -uploadLog:on or the cheats, and
  // -uploadLog:off overrules the cheats. -configLog may name host and folder, split at the first
  // slash: "host.test/logs/in/" gives "host.test" and "logs/in/". With nothing behind the host, or
  // just a slash, the usual folder is used. "-configLog:on" keeps the configured host, and with an
  // empty configured host a host on the command line still makes an offer.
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
    // Old text in the outputs shows that a refusal in these cases empties all three, so no target
    // of an earlier call stays behind.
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

// ---------------------------------------------------------------- reference of the rules

// What the configuration is meant to decide, written out plainly: the rules
// script's lines, each with its effect on a reference record, and the
// manager's operations on reference property sets. Seeded scripts and device
// identities drive the real manager and the reference side by side.
namespace reference {

// One form for the four kinds: integers and booleans use bits, floats use number, and the part not
// in use stays 0. Values of different kinds differ even when their numbers agree, so an unsigned 1
// does not pass for true.
struct Value {
  uint32 kind = kAnyTypeUint32;
  uint64 bits = 0;  // bool, unsigned or signed
  float32 number = 0;
  bool operator==(const Value&) const = default;
};
Value Bool(bool v) { return {kAnyTypeBoolean, v ? 1u : 0u, 0}; }
Value Uint(uint32 v) { return {kAnyTypeUint32, v, 0}; }
// Widened with its sign, so -3 is kept as 18446744073709551613. Both sides of a comparison go
// through this function, which makes the large number harmless.
Value Sint(sint32 v) { return {kAnyTypeSint32, static_cast<uint64>(static_cast<sint64>(v)), 0}; }
Value Float(float32 v) { return {kAnyTypeFloat32, 0, v}; }
using Props = std::map<std::string, Value>;

// Assignments are kept by kind and not in script order, because that is how they take effect.
// After "sintProp p -3" and then "uintProp p 7" in one setting, p ends as -3: the signed list is
// applied after the unsigned one.
struct Setting {
  std::vector<std::pair<std::string, Value>> assignments[4];  // bool, uint, sint, float
};
struct Option {
  std::string name;
  // value is the current choice. fallback is the default, copied from value once the script has
  // run without leaving an error code.
  uint32 value = 0, fallback = 0;
  std::vector<Setting> settings;
};

// The facts a generated script can ask about. The test turns them into a real record and a
// reference record, so both sides start from the same adapter.
struct Identity {
  sint32 index = 0;
  std::string description = "Card";
  uint32 vendor = 0, device = 0;
  bool shortChipset = false;
  std::string driver = "6.14.10.5303, GUID: g";
  float32 textureMemory = 0, memory = 0, pixelMajor = 0;
};

struct Record {
  Identity id;
  std::vector<Option> options;
  // Positions instead of pointers, since options grows while the script runs and may move its
  // elements. -1 means that no block or setting is open.
  sint32 currentOption = -1, currentSetting = -1;
  bool cardFound = false;
  std::string currentVendor, cardVendor, cardName;
  Props device, option;
  // A device counts as invalid until its script sets configParserErrorCode to 0, so a script that
  // breaks off before that line leaves 1.
  uint32 parseError = 1;

  // A chipset text that cannot be read gives ids of 0. A vendor or card line with an id that reads
  // as 0 then matches such an adapter.
  uint32 VendorId() const { return id.shortChipset ? 0 : id.vendor; }
  uint32 DeviceId() const { return id.shortChipset ? 0 : id.device; }
  Option* Find(const std::string& name) {
    for (Option& o : options)
      if (o.name == name) return &o;
    return nullptr;
  }
  void ApplySetting(const Setting& s, Props& target) const {
    for (const auto& kind : s.assignments)
      for (const auto& [name, value] : kind) target[name] = value;
  }
  // The order decides who wins. Settings are applied option by option, so a later option
  // overwrites an earlier one's property. The option values follow, and of two options of one name
  // the last remains: Level at 2 and then Level at 0 give optionLevel 0. The current values are
  // stored there even when the settings come from the defaults. A value past the settings applies
  // none.
  void ApplyOptions(bool fromDefaults) {
    for (const Option& o : options) {
      const uint32 v = fromDefaults ? o.fallback : o.value;
      if (v < o.settings.size()) ApplySetting(o.settings[v], option);
    }
    for (const Option& o : options) option["option" + o.name] = Uint(o.value);
    option["activeDeviceNum"] = Sint(id.index);
  }
};

// Ids are hexadecimal after "0x"/"0X", decimal (leading digits) otherwise.
uint32 ReadId(const std::string& text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return static_cast<uint32>(strtoull(text.c_str() + 2, nullptr, 16));
  // Reading stops at the first character that is no digit: "10de" gives 10, "0d39" gives 0 and
  // "ffff", with no digit at all, gives 0 as well.
  return static_cast<uint32>(strtoull(text.c_str(), nullptr, 10));
}

bool Quad(const std::string& text, uint32 out[4]) {
  int n = 0;
  unsigned a, b, c, d;
  // Text after the fourth number is ignored, so "6.14.10.5303, GUID: g" gives 6, 14, 10 and 5303.
  // "6.14.10" fills three numbers, and the function returns false without touching out.
  if (sscanf(text.c_str(), "%u.%u.%u.%u%n", &a, &b, &c, &d, &n) != 4) return false;
  out[0] = a, out[1] = b, out[2] = c, out[3] = d;
  return true;
}

// One script line (or a small group of lines) and what it does; false when
// the reference calls it an error, which ends the run.
struct Line {
  std::string text;
  // The functions capture by value, because they are called long after the generator's local names
  // and numbers are gone. They can be run again on other records, once for each adapter.
  std::function<bool(Record&)> apply;
};

// Builds each script line together with its effect, so text and reference cannot drift apart. All
// choices come from one seeded stream, so the same seed repeats the same script. An added, removed
// or reordered Pick shifts every later choice and gives all seeds other scripts.
class Generator {
 public:
  explicit Generator(uint32 seed) : rng(seed) {}

  std::vector<Line> Script() {
    std::vector<Line> lines;
    const int blocks = Pick(3, 8);
    for (int b = 0; b < blocks; ++b) {
      // The number is read as a percentage: 38 for option blocks, 17 each for vendor blocks and
      // setOption, 6 for probes, 8 for conditions, 4 for build comparisons, 5 for the rasterizer
      // and 5 for a line that is an error.
      const int r = Pick(0, 99);
      if (r < 38) OptionBlock(lines);
      else if (r < 55) VendorBlock(lines);
      else if (r < 72) SetOption(lines);
      else if (r < 78) Probe(lines);
      else if (r < 86) Condition(lines);
      else if (r < 90) Compare(lines);
      else if (r < 95) Rasterizer(lines);
      else lines.push_back({Pick(0, 1) ? "nonsense 1" : "card 0x0d39 Stray", [](Record&) { return false; }});
    }
    // Eight scripts in ten end with code 0 and are valid if nothing failed before. One ends with
    // code 3, and one sets no code, so the starting value of 1 remains.
    const int end = Pick(0, 9);
    if (end < 8) lines.push_back(Prop("configParserErrorCode", 0));
    else if (end == 8) lines.push_back(Prop("configParserErrorCode", 3));
    return lines;
  }

  Identity MakeIdentity(sint32 index) {
    // The same ids as in VendorBlock, so that matches are common. Likewise the memory sizes lie on
    // and beside the limits that Condition tests, such as 63 and 64.
    static const uint32 vendors[] = {0x4a51, 0x10de, 0x1002, 0x8086, 0x0000, 0xffff};
    static const uint32 devices[] = {0x0d39, 0x0042, 0x0000, 0xffff};
    static const char* const drivers[] = {"6.14.10.5303, GUID: g", "31.0.15.3623, GUID: x", "1.0.0.1, GUID: x",
                                          "6.14.10.6000"};
    static const float32 memories[] = {0, 32, 63, 64, 4096, 1.0e6f};
    Identity id;
    id.index = index;
    // One adapter in four has a semicolon in its description, which the record text has to
    // replace. The others share three names, so equal descriptions occur as well.
    id.description = Pick(0, 3) ? "Card " + std::to_string(Pick(0, 2)) : "Card; odd";
    id.vendor = vendors[Pick(0, 5)];
    id.device = devices[Pick(0, 3)];
    id.shortChipset = Pick(0, 9) == 0;
    id.driver = drivers[Pick(0, 3)];
    id.textureMemory = memories[Pick(0, 5)];
    id.memory = memories[Pick(0, 5)];
    id.pixelMajor = static_cast<float32>(Pick(0, 3));
    return id;
  }

  // Both ends are included. It is public because the test draws the number of adapters and the
  // user's choices from the same stream.
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
  std::mt19937 rng;

 private:
  static Line Prop(const std::string& name, uint32 value) {
    return {"uintProp " + name + " " + std::to_string(value), [name, value](Record& r) {
              r.device[name] = Uint(value);
              return true;
            }};
  }

  std::string OptionName() {
    // Level stands here twice, so half of the draws give it. That makes several options of one
    // name common, a case in which lookups and choices behave differently.
    static const char* const names[] = {"Level", "Twin", "Mode", "Level"};
    return names[Pick(0, 3)];
  }

  void OptionBlock(std::vector<Line>& lines) {
    const std::string name = OptionName();
    lines.push_back({"option " + name, [name](Record& r) {
                       r.options.push_back(Option{name, 0, 0, {}});
                       r.currentOption = static_cast<sint32>(r.options.size() - 1);
                       // A new option block starts without a setting, even if the block before it
                       // had one open. An assignment before the first setting line is therefore an
                       // error.
                       r.currentSetting = -1;
                       return true;
                     }});
    const int count = Pick(1, 8);
    for (int i = 0; i < count; ++i) {
      // The first round writes a setting line whatever the draw, so that the assignments have a
      // place to go.
      if (Pick(0, 2) == 0 || i == 0) {
        const int n = Pick(0, 4);
        lines.push_back({"  setting " + std::to_string(n), [n](Record& r) {
                           r.currentSetting = n;
                           Option& o = r.options[r.currentOption];
                           // Numbers may be skipped: "setting 3" on an empty option creates 0 to
                           // 3, and 0 to 2 stay empty. A number that exists already is kept, and
                           // further assignments are added to it.
                           if (o.settings.size() <= static_cast<size_t>(n)) o.settings.resize(n + 1);
                           return true;
                         }});
        // A property line before the first setting is an error.
        if (i == 0 && Pick(0, 14) == 0) lines.insert(lines.end() - 1, Assignment());
      }
      lines.push_back(Assignment());
    }
    lines.push_back({"end", [](Record& r) {
                       r.currentOption = r.currentSetting = -1;
                       return true;
                     }});
  }

  Line Assignment() {
    static const char* const props[] = {"p", "q", "level"};
    const std::string prop = props[Pick(0, 2)];
    const int kind = Pick(0, 3);
    std::string text;
    Value value;
    switch (kind) {
      case 0: {
        const bool v = Pick(0, 1);
        text = std::string("boolProp ") + prop + (v ? " true" : " false");
        value = Bool(v);
        break;
      }
      case 1: {
        // 16777217 is the first whole number a float32 cannot hold and would come back as
        // 16777216. 4294967295 is the largest unsigned value, and 3000000000 does not fit a signed
        // one. "(2.7)" goes through an expression and is cut to 2.
        static const std::pair<const char*, uint32> uints[] = {{"0", 0},
                                                               {"7", 7},
                                                               {"16777217", 16777217u},
                                                               {"4294967295", 4294967295u},
                                                               {"3000000000", 3000000000u},
                                                               {"(2.7)", 2}};
        const auto& [t, v] = uints[Pick(0, 5)];
        text = std::string(Pick(0, 1) ? "uintProp " : "intProp ") + prop + " " + t;
        value = Uint(v);
        break;
      }
      case 2: {
        // The smallest value is written as -2147483647 - 1 because 2147483648 itself does not fit
        // a 32-bit int before the minus is applied.
        static const std::pair<const char*, sint32> sints[] = {
            {"-3", -3}, {"0", 0}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
            {"16777217", 16777217}, {"(-2.7)", -2}};
        const auto& [t, v] = sints[Pick(0, 5)];
        text = std::string("sintProp ") + prop + " " + t;
        value = Sint(v);
        break;
      }
      default: {
        static const std::pair<const char*, float32> floats[] = {{"2.5", 2.5f}, {"-0.25", -0.25f}, {"0", 0.0f}};
        const auto& [t, v] = floats[Pick(0, 2)];
        text = std::string("floatProp ") + prop + " " + t;
        value = Float(v);
        break;
      }
    }
    // kind is also the index into assignments, so the case numbers above must keep the order bool,
    // unsigned, signed, float. These lines are generated inside option blocks alone, which keeps
    // currentOption valid here.
    return {"    " + text, [kind, prop, value](Record& r) {
              Option& o = r.options[r.currentOption];
              if (r.currentSetting < 0) return false;
              o.settings[r.currentSetting].assignments[kind].emplace_back(prop, value);
              return true;
            }};
  }

  std::string IdText(uint32 id) {
    char buffer[32];
    // Four ways to write one id. 0x4a51 becomes "0x4a51", "0X4A51", "19025" or "4a51". The first
    // three match the adapter, while the last is read as decimal 4 and does not.
    switch (Pick(0, 3)) {
      case 0: snprintf(buffer, sizeof buffer, "0x%04x", id); break;
      case 1: snprintf(buffer, sizeof buffer, "0X%X", id); break;
      case 2: snprintf(buffer, sizeof buffer, "%u", id); break;
      default: snprintf(buffer, sizeof buffer, "%04x", id); break;  // read as decimal
    }
    return buffer;
  }

  void VendorBlock(std::vector<Line>& lines) {
    static const uint32 vendors[] = {0x4a51, 0x10de, 0x1002, 0x8086, 0x0000, 0xffff};
    static const uint32 devices[] = {0x0d39, 0x0042, 0x0000, 0xffff};
    const std::string vendor = "V" + std::to_string(Pick(0, 9));
    std::string text = "vendor " + vendor;
    std::vector<std::string> ids;
    for (int i = Pick(1, 3); i > 0; --i) ids.push_back(IdText(vendors[Pick(0, 5)]));
    for (const std::string& id : ids) text += " " + id;
    lines.push_back({text, [vendor, ids](Record& r) {
                       r.currentVendor.clear();
                       // Once a card is found, later vendor blocks change nothing but the current
                       // vendor, which is empty for them. Before that a matching vendor sets
                       // cardVendor even if none of its cards fits, so a later matching block can
                       // still replace the name.
                       if (r.cardFound) return true;
                       for (const std::string& id : ids)
                         if (ReadId(id) == r.VendorId()) r.currentVendor = r.cardVendor = vendor;
                       return true;
                     }});
    for (int i = Pick(0, 3); i > 0; --i) {
      const std::string id = IdText(devices[Pick(0, 3)]);
      const std::string card = "C" + std::to_string(Pick(0, 99));
      lines.push_back({"  card " + id + " " + card, [id, card](Record& r) {
                         // Cards count inside a matching vendor block and until the first match,
                         // so of two lines with the same id the first gives the name.
                         if (r.currentVendor.empty() || r.cardFound) return true;
                         if (ReadId(id) == r.DeviceId()) {
                           r.cardFound = true;
                           r.cardName = card;
                         }
                         return true;
                       }});
    }
    lines.push_back({"end", [](Record&) { return true; }});
  }

  void SetOption(std::vector<Line>& lines) {
    // One draw in eight names an option that does not exist, which ends the script with an error.
    // The value is not checked against the settings: 7 is past every generated option, is stored
    // as it is and selects no setting.
    const std::string name = Pick(0, 7) ? OptionName() : "Missing";
    static const int values[] = {0, 1, 2, 3, 7};
    const int n = values[Pick(0, 4)];
    lines.push_back({"setOption " + name + " " + std::to_string(n), [name, n](Record& r) {
                       // The script command changes the first option of the name. The manager's
                       // SetOption, used for the user's choices, changes all of them.
                       Option* o = r.Find(name);
                       if (!o) return false;
                       o->value = static_cast<uint32>(n);
                       return true;
                     }});
  }

  void Probe(std::vector<Line>& lines) {
    const std::string name = Pick(0, 5) ? OptionName() : "Nothing";
    // The running number gives each probe its own property, so every value seen during the run
    // survives to the comparison. An option that is not there yet, or never comes, reads as 0.
    const std::string key = "seen" + std::to_string(probes++);
    lines.push_back({"uintProp " + key + " (getOption(" + name + "))", [name, key](Record& r) {
                       const Option* o = r.Find(name);
                       r.device[key] = Uint(o ? o->value : 0);
                       return true;
                     }});
  }

  // Conditions over the facts: memory and texture memory at the ends of
  // their ranges, the card match and the pixel programs.
  void Condition(std::vector<Line>& lines) {
    const std::string key = "cond" + std::to_string(probes++);
    static const float32 limits[] = {0, 63, 64, 1.0e6f};
    const float32 limit = limits[Pick(0, 3)];
    const int fact = Pick(0, 3);
    static const char* const facts[] = {"textureMemory", "memory", "maxPixelProgramVersionMajor", "isCardFound"};
    char text[256];
    // The whole if block is one Line, so the broken-script test never puts an error between its
    // parts. "%.0f" writes the largest limit as 1000000 and not with an exponent.
    snprintf(text, sizeof text, "if ($%s >= %.0f)\n  uintProp %s 1\nelse\n  uintProp %s 0\nendif", facts[fact],
             static_cast<double>(limit), key.c_str(), key.c_str());
    lines.push_back({text, [fact, limit, key](Record& r) {
                       // The order must match facts above, since one index picks the name in the
                       // script and the value here. The card match is read when the line runs, so
                       // it depends on the vendor blocks before it.
                       const float32 values[] = {r.id.textureMemory, r.id.memory, r.id.pixelMajor,
                                                 r.cardFound ? 1.0f : 0.0f};
                       r.device[key] = Uint(values[fact] >= limit ? 1 : 0);
                       return true;
                     }});
  }

  void Compare(std::vector<Line>& lines) {
    const std::string key = "cmp" + std::to_string(probes++);
    static const char* const builds[] = {"6.14.10.5303", "6.14.10.5302", "31.0.15.3623", "1.0.0.0", "6.14.10"};
    const std::string build = builds[Pick(0, 4)];
    lines.push_back({"uintProp " + key + " (compareDriverBuild(" + build + ")+1)", [build, key](Record& r) {
                       uint32 given[4], driver[4];
                       // The three-part build "6.14.10" cannot be read and ends the run with an
                       // error. Otherwise the first differing number decides: 31.0.15.3623 against
                       // 6.14.10.5303 gives 1 at 31 over 6, stored as 2.
                       if (!Quad(build, given) || !Quad(r.id.driver, driver)) return false;
                       sint32 result = 0;
                       for (int i = 0; i < 4 && result == 0; ++i)
                         if (given[i] != driver[i]) result = given[i] < driver[i] ? -1 : 1;
                       r.device[key] = Uint(static_cast<uint32>(result + 1));
                       return true;
                     }});
  }

  void Rasterizer(std::vector<Line>& lines) {
    const bool v = Pick(0, 1);
    lines.push_back({std::string("boolProp activeDeviceUseSoftwareRasterizer ") + (v ? "true" : "false"),
                     [v](Record& r) {
                       r.device["activeDeviceUseSoftwareRasterizer"] = Bool(v);
                       return true;
                     }});
  }

  int probes = 0;
};

// Runs the lines until the first error, then what the manager does after the
// script (the error code, the defaults, the options applied).
void RunReference(const std::vector<Line>& lines, Record& r) {
  // Stops at the first error but keeps what was done before it. The error code is then read from
  // the properties as they stand, so an error after the code was set to 0 still leaves a valid
  // device.
  for (const Line& line : lines)
    if (!line.apply(r)) break;
  r.currentOption = r.currentSetting = -1;
  const auto code = r.device.find("configParserErrorCode");
  // Only an unsigned value counts as the code. Without one parseError keeps its starting 1.
  if (code != r.device.end() && code->second.kind == kAnyTypeUint32) r.parseError = static_cast<uint32>(code->second.bits);
  if (r.parseError == 0) {
    // The defaults are taken before the options are applied, while value still holds what the
    // script chose. With another error code they stay 0 and the option properties stay empty.
    for (Option& o : r.options) o.fallback = o.value;
    r.ApplyOptions(false);
  }
}

std::string Text(const std::vector<Line>& lines) {
  std::string text;
  for (const Line& line : lines) text += line.text + "\n";
  return text;
}

Value Read(const AnyValue& v) {
  // The type id decides which cast is right. Other kinds, such as text, keep nothing but their id,
  // which is enough to make them differ from every expected value.
  switch (v.GetTypeId()) {
    case kAnyTypeBoolean: return Bool(static_cast<const AnyBoolean&>(v).Get());
    case kAnyTypeUint32: return Uint(static_cast<const AnyUint32&>(v).Get());
    case kAnyTypeSint32: return Sint(static_cast<const AnySint32&>(v).Get());
    case kAnyTypeFloat32: return Float(static_cast<const AnyFloat32&>(v).Get());
    default: return {v.GetTypeId(), 0, 0};
  }
}

std::string Show(const Value& v) {
  char buffer[64];
  // Comparing texts makes a failure readable and includes the kind. "%g" shows six significant
  // digits, enough for the 2.5, -0.25 and 0 the scripts use.
  snprintf(buffer, sizeof buffer, "kind %u bits %llu float %g", v.kind, static_cast<unsigned long long>(v.bits),
           static_cast<double>(v.number));
  return buffer;
}

// Every property the reference holds has that value in the real set; with
// `exact`, the real set holds nothing else.
void ExpectProps(cIJQPropertyMapString& real, const Props& expected, bool exact, const char* what) {
  for (const auto& [name, value] : expected) {
    AnyValue* got = real.GetValue(name.c_str());
    // A missing property is reported and skipped, because reading through the null pointer would
    // end the whole test program.
    if (!got) {
      ADD_FAILURE() << what << ": no " << name;
      continue;
    }
    EXPECT_EQ(Show(Read(*got)), Show(value)) << what << ": " << name;
  }
  if (!exact) return;
  cJQString key;
  AnyValue* value = nullptr;
  for (bool more = real.GetFirst(&key, &value); more; more = real.GetNext(&key, &value))
    EXPECT_TRUE(expected.count(key.ToChar())) << what << ": unexpected " << key.ToChar();
}

void ExpectRecord(const cKVDeviceConfiguration& real, Record& expected) {
  EXPECT_EQ(real.mnParseError, expected.parseError);
  EXPECT_EQ(real.mbCardFound, expected.cardFound);
  EXPECT_STREQ(real.msCardVendor.ToChar(), expected.cardVendor.c_str());
  EXPECT_STREQ(real.msCardName.ToChar(), expected.cardName.c_str());
  // The loop below uses one index for both lists, so different sizes must stop here. The same
  // holds for the settings of each option.
  ASSERT_EQ(real.mOptions.size(), expected.options.size());
  for (size_t i = 0; i < real.mOptions.size(); ++i) {
    const cKVConfigOption& o = real.mOptions[i];
    const Option& e = expected.options[i];
    SCOPED_TRACE(e.name);
    EXPECT_STREQ(o.msName.ToChar(), e.name.c_str());
    EXPECT_EQ(o.mnValue, e.value);
    EXPECT_EQ(o.mnDefault, e.fallback);
    ASSERT_EQ(o.mSettings.size(), e.settings.size());
    for (size_t s = 0; s < o.mSettings.size(); ++s) {
      // Compared assignment by assignment, kind by kind in order.
      const cKVConfigSetting& rs = o.mSettings[s];
      // Both lists are built bool, unsigned, signed, float, the order of the assignments array.
      // Comparing them whole checks order and repeated names too, which the finished properties
      // would hide.
      std::vector<std::string> realList, wantList;
      for (const auto& [n, v] : rs.mBools) realList.push_back(n.StdString() + "=" + Show(Bool(v)));
      for (const auto& [n, v] : rs.mUints) realList.push_back(n.StdString() + "=" + Show(Uint(v)));
      for (const auto& [n, v] : rs.mSints) realList.push_back(n.StdString() + "=" + Show(Sint(v)));
      for (const auto& [n, v] : rs.mFloats) realList.push_back(n.StdString() + "=" + Show(Float(v)));
      for (const auto& kind : e.settings[s].assignments)
        for (const auto& [n, v] : kind) wantList.push_back(n + "=" + Show(v));
      EXPECT_EQ(realList, wantList) << "setting " << s;
    }
  }
}

}  // namespace reference

TEST_F(ConfigManagerTest, SeededScriptsAgainstTheReference) {
  namespace ref = reference;
  // The record of a generated identity, reset and with its record text.
  auto RecordOf = [](sint32 i, const ref::Identity& id) {
    // Record has already run Reset on the full chipset text. The texts and numbers changed here
    // make a second Reset and BuildRecordText necessary, or the ids would still be those of the
    // old text.
    auto record = Record(i, id.description.c_str(), id.vendor, id.device, id.driver.c_str());
    if (id.shortChipset) record->mTexts[kKVTextCardChipset].AssignCString("Vendor: 10de");
    record->mNumbers[kKVNumTextureMemory] = id.textureMemory;
    record->mNumbers[kKVNumMemory] = id.memory;
    record->mNumbers[kKVNumPixelMajor] = id.pixelMajor;
    record->Reset();
    record->BuildRecordText();
    return record;
  };
  for (uint32 seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ref::Generator gen(seed);
    const std::vector<ref::Line> lines = gen.Script();
    const int adapters = gen.Pick(1, 3);
    std::vector<ref::Record> expected(adapters);
    std::vector<std::unique_ptr<cKVDeviceConfiguration>> records;
    for (int i = 0; i < adapters; ++i) {
      expected[i].id = gen.MakeIdentity(i);
      const ref::Identity& id = expected[i].id;
      auto record = RecordOf(i, id);
      records.push_back(std::move(record));
      ref::RunReference(lines, expected[i]);
    }
    WriteScript(ref::Text(lines));
    SCOPED_TRACE(ref::Text(lines));
    cIJQPropertyMapString& global = *service;
    // Without a saved list no adapter is active, hence the -1 below, and no saved options are put
    // back. The first configuration thus depends on the script and the facts alone.
    global.RemoveValue("activeDeviceList");
    global.RemoveValue("activeDeviceNum");
    manager->ConfigureRecords(std::move(records));
    ASSERT_EQ(manager->GetRecords().size(), static_cast<size_t>(adapters));
    EXPECT_EQ(manager->GetActiveDeviceIndex(), -1);
    for (int i = 0; i < adapters; ++i) {
      SCOPED_TRACE("adapter " + std::to_string(i));
      const cKVDeviceConfiguration& real = *manager->GetRecords()[i];
      ref::ExpectRecord(real, expected[i]);
      EXPECT_EQ(manager->IsDeviceValid(i), expected[i].parseError == 0);
      // The cast is needed because reading and walking through the set are not const operations.
      // Nothing is changed by the comparison.
      ref::ExpectProps(const_cast<cJQPropertyMapString&>(real.mDeviceProperties), expected[i].device, true, "device");
      ref::ExpectProps(const_cast<cJQPropertyMapString&>(real.mOptionProperties), expected[i].option, true, "option");
    }
    // The log: every adapter's section with its options, in adapter order,
    // after the info lines of all of them.
    {
      std::ifstream in(root / "Logs" / "box-config-log.txt", std::ios::binary);
      std::stringstream all;
      all << in.rdbuf();
      const std::string log = all.str();
      // The search starts behind the info lines and moves on to each section found, so sections in
      // the wrong order are missed and fail. Each text runs from the device heading through all
      // options to the next heading, so an extra option would break the match as well.
      size_t at = log.find("\r\nGlobal properties\r\n");
      ASSERT_NE(at, std::string::npos);
      for (int i = 0; i < adapters; ++i) {
        std::string section = "Device " + std::to_string(i) + "\r\n--------\r\n\r\nOptions\r\n-------\r\n";
        for (const ref::Option& o : expected[i].options)
          section += "uintProp " + o.name + " " + std::to_string(o.value) + " #default: " + std::to_string(o.fallback) +
                     "\r\n";
        section += "\r\nOption properties\r\n";
        const size_t found = log.find(section, at);
        EXPECT_NE(found, std::string::npos) << section;
        if (found != std::string::npos) at = found;
      }
    }

    // The user's choices on adapter 0: every option set to values in and
    // past its range, twice over, with the global set, the device properties
    // and the queries compared after every step.
    ref::Record& r = expected[0];
    // Collects what the user's choices must have put into the global set. That set also holds
    // properties from elsewhere, so it is compared without asking for an exact match.
    ref::Props userGlobal;
    manager->SetCurrentDevice(0);
    for (int step = 0; step < 6; ++step) {
      static const char* const names[] = {"Level", "Twin", "Mode", "Missing"};
      const std::string name = names[gen.Pick(0, 3)];
      const uint32 value = static_cast<uint32>(gen.Pick(0, 5));
      SCOPED_TRACE("SetOption " + name + " " + std::to_string(value));
      manager->SetOption(name.c_str(), value);
      for (ref::Option& o : r.options) {
        // A value past an option's settings is ignored for that option. With two options named
        // Level, one with 2 settings and one with 4, choosing 3 changes the second alone.
        if (o.name != name || o.settings.size() <= value) continue;
        o.value = value;
        userGlobal["option" + name] = ref::Uint(value);
        r.device["option" + name] = ref::Uint(value);
        r.ApplySetting(o.settings[value], userGlobal);
      }
      ref::ExpectProps(global, userGlobal, false, "global");
      ref::ExpectProps(const_cast<cJQPropertyMapString&>(manager->GetRecords()[0]->mDeviceProperties), r.device, true,
                       "device");
      uint32 got = 99, fallback = 99;
      manager->GetOptionValue(name.c_str(), got);
      manager->GetOptionDefault(name.c_str(), fallback);
      const ref::Option* first = r.Find(name);
      // An option can be left without settings when the script broke off right after its option
      // line. Such an option answers 0 for both queries, like an unknown one.
      const bool counted = first && !first->settings.empty();
      EXPECT_EQ(got, counted ? first->value : 0u);
      EXPECT_EQ(fallback, counted ? first->fallback : 0u);
      ref::Props selected;
      if (first && first->value < first->settings.size()) r.ApplySetting(first->settings[first->value], selected);
      for (const char* prop : {"p", "q", "level"}) {
        AnyUint32 u(0);
        AnyBoolean b(false);
        AnySint32 s(0);
        AnyFloat32 f(0);
        const auto it = selected.find(prop);
        // The property's kind is not known here, so each kind is asked in turn until one answers.
        // Only the presence is compared at this point.
        const bool has = manager->GetOptionSettingProperty(name.c_str(), prop, u) ||
                         manager->GetOptionSettingProperty(name.c_str(), prop, b) ||
                         manager->GetOptionSettingProperty(name.c_str(), prop, s) ||
                         manager->GetOptionSettingProperty(name.c_str(), prop, f);
        EXPECT_EQ(has, it != selected.end()) << prop;
      }
    }
    // Applying the device: the device properties (when valid), then the
    // option properties, go to the global set.
    if (gen.Pick(0, 1)) {
      // ApplyDevice copies the device properties first and the option properties after them, so an
      // option wins where both hold a name. ApplyDeviceDefaults takes the settings from the
      // defaults and copies no device properties.
      manager->ApplyDevice(0);
      if (r.parseError == 0) {
        r.ApplyOptions(false);
        for (const auto& [k, v] : r.device) userGlobal[k] = v;
      }
    } else {
      manager->ApplyDeviceDefaults(0);
      if (r.parseError == 0) r.ApplyOptions(true);
    }
    // For an invalid device this adds nothing, since its option properties were never filled.
    for (const auto& [k, v] : r.option) userGlobal[k] = v;
    ref::ExpectProps(global, userGlobal, false, "applied");
    ref::ExpectProps(const_cast<cJQPropertyMapString&>(manager->GetRecords()[0]->mOptionProperties), r.option, true,
                     "applied option");

    // A restart over the saved global set: the same identities are found
    // again and adapter 0 gets the user's values back when its rasterizer
    // setting matches the saved one.
    manager->SetActiveDevice(nullptr);
    global.SetValue("activeDeviceNum", AnySint32(0));
    AnyBoolean savedRasterizer(true);
    const auto own = r.device.find("activeDeviceUseSoftwareRasterizer");
    // A device whose script never set the property counts as true here, so a saved true matches it
    // and a saved false does not.
    const bool ownRasterizer = own == r.device.end() || own->second.bits != 0;
    // Three rounds in four save a matching value and expect the user's options back. In the others
    // the options must stay as the script left them.
    const bool savedMatches = gen.Pick(0, 3) != 0;
    global.RemoveValue("activeDeviceUseSoftwareRasterizer");
    global.SetValue("activeDeviceUseSoftwareRasterizer", AnyBoolean(savedMatches ? ownRasterizer : !ownRasterizer));
    std::vector<std::unique_ptr<cKVDeviceConfiguration>> again;
    std::vector<ref::Record> restarted(adapters);
    for (int i = 0; i < adapters; ++i) {
      restarted[i].id = expected[i].id;
      const ref::Identity& id = restarted[i].id;
      auto record = RecordOf(i, id);
      again.push_back(std::move(record));
      ref::RunReference(lines, restarted[i]);
    }
    ref::Record& back = restarted[0];
    if (back.parseError == 0 && savedMatches) {
      cJQString key;
      AnyValue* value = nullptr;
      // Done before ConfigureRecords, while the global set still holds what the user left.
      // Unsigned values whose name starts with "option" in any case count, and the rest is the
      // option's name: "optionLevel" gives "Level". The value goes to the first option of that
      // name, and a second one keeps the script's value.
      for (bool more = global.GetFirst(&key, &value); more; more = global.GetNext(&key, &value)) {
        const std::string k = key.ToChar();
        if (!value || value->GetTypeId() != kAnyTypeUint32 || k.size() < 6 || strncasecmp(k.c_str(), "option", 6))
          continue;
        if (ref::Option* o = back.Find(k.substr(6))) o->value = static_cast<AnyUint32*>(value)->Get();
      }
      back.ApplyOptions(false);
    }
    manager->ConfigureRecords(std::move(again));
    EXPECT_EQ(manager->GetActiveDeviceIndex(), 0);
    ref::ExpectRecord(*manager->GetRecords()[0], back);
    ref::ExpectProps(const_cast<cJQPropertyMapString&>(manager->GetRecords()[0]->mOptionProperties), back.option, true,
                     "restarted option");
    // One manager and one global set serve all 150 seeds. What this round stored is removed, or
    // the next seed would find options and properties of another script.
    for (const char* name : {"activeDeviceNum", "activeDeviceList", "activeDeviceUseSoftwareRasterizer"})
      global.RemoveValue(name);
    for (const auto& [k, v] : userGlobal) global.RemoveValue(k.c_str());
  }
}

// A script with an error at each of its lines in turn: what came before the
// error stays, nothing after it happens, and the device is invalid.
TEST_F(ConfigManagerTest, ErrorAtEveryLineKeepsWhatCameBefore) {
  namespace ref = reference;
  for (uint32 seed = 500; seed < 520; ++seed) {
    ref::Generator gen(seed);
    std::vector<ref::Line> lines = gen.Script();
    const ref::Identity id = gen.MakeIdentity(0);
    // The end is included, so the last round puts the error after the complete script.
    for (size_t at = 0; at <= lines.size(); ++at) {
      std::vector<ref::Line> broken = lines;
      // Odd positions get an unknown command, even ones a known command without its arguments, so
      // both kinds of error are met inside blocks as well as between them.
      broken.insert(broken.begin() + static_cast<std::ptrdiff_t>(at),
                    ref::Line{at % 2 ? "nonsense" : "setOption", [](ref::Record&) { return false; }});
      SCOPED_TRACE(ref::Text(broken));
      ref::Record expected;
      expected.id = id;
      ref::RunReference(broken, expected);
      WriteScript(ref::Text(broken));
      auto record = Record(0, id.description.c_str(), id.vendor, id.device, id.driver.c_str());
      record->mNumbers[kKVNumTextureMemory] = id.textureMemory;
      record->mNumbers[kKVNumMemory] = id.memory;
      record->mNumbers[kKVNumPixelMajor] = id.pixelMajor;
      std::vector<std::unique_ptr<cKVDeviceConfiguration>> records;
      records.push_back(std::move(record));
      manager->ConfigureRecords(std::move(records));
      const cKVDeviceConfiguration& real = *manager->GetRecords()[0];
      ref::ExpectRecord(real, expected);
      EXPECT_EQ(manager->IsDeviceValid(0), expected.parseError == 0);
      ref::ExpectProps(const_cast<cJQPropertyMapString&>(real.mDeviceProperties), expected.device, true, "device");
      // The other positions would mostly fail for the same reason, each with a full script in its
      // message, so the first failure ends the test.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST_F(ConfigManagerTest, ShippedRulesConfigureTheLayersAdapter) {
  // canonical throws when the file does not exist, so a moved rules file fails here and not later
  // as a puzzling invalid device.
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
  // Both start as false, so the true expected of useShaders has to come from the option
  // properties.
  AnyBoolean shaders(false), vsynch(false);
  EXPECT_TRUE(r.mOptionProperties.CopyValue("useShaders", shaders));
  EXPECT_TRUE(shaders.Get());
  EXPECT_TRUE(r.mOptionProperties.CopyValue("deviceVsynch", vsynch));
  for (const char* name : {"antialiasingSupport", "antialiasingQuality", "dynamicRenderStrategy"})
    EXPECT_NE(Uint(r.mOptionProperties, name), 0xdeadbeefu) << name;
  EXPECT_FALSE(r.mInfoLines.empty());
}

// The shipped rules over common kinds of adapter: the layer's own adapter,
// cards of the big vendors with and without pixel programs, little and huge
// texture memory, an unknown vendor reporting nothing, and the software
// rasteriser. Every one is usable and gets the settings the rules promise.
TEST_F(ConfigManagerTest, ShippedRulesGiveSensibleSettingsForCommonCards) {
  folders.rules = {fs::canonical(fs::path(JQ_TEST_SOURCE_DIR) / "../../data/Res/Config/Graphics Rules.sgr").string()};
  struct Case {
    const char* description;
    uint32 vendor, device;
    float32 textureMemory, pixelMajor;
    bool software;
  };
  // 63 lies just below the limit of 64 for little texture memory, 0 stands for an adapter that
  // reports nothing, and the last case repeats the GeForce with the software rasteriser to show
  // what that switch alone changes.
  const Case cases[] = {
      {"JQ Direct3D 9 on OpenGL 3.3", 0x4a51, 0x0d39, 256, 3, false},
      {"NVIDIA GeForce 6800", 0x10de, 0x0040, 256, 3, false},
      {"ATI Radeon 9600", 0x1002, 0x4150, 128, 2, false},
      {"Intel 82845G", 0x8086, 0x2562, 32, 1, false},
      {"Intel GMA", 0x8086, 0x2582, 63, 2, false},
      {"Big card", 0x10de, 0x1234, 1.0e6f, 3, false},
      {"Unknown adapter", 0xabcd, 0xffff, 0, 0, false},
      {"NVIDIA GeForce 6800", 0x10de, 0x0040, 256, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.description) + (c.software ? " (software)" : ""));
    SetCommandLine(c.software ? "prog -softwareRendering" : "prog");
    auto record = Record(0, c.description, c.vendor, c.device, "6.14.10.5303, GUID: g");
    record->mNumbers[kKVNumTextureMemory] = c.textureMemory;
    record->mNumbers[kKVNumPixelMajor] = c.pixelMajor;
    record->mNumbers[kKVNumMemory] = c.textureMemory == 0 ? 0 : 2048;
    std::vector<std::unique_ptr<cKVDeviceConfiguration>> records;
    records.push_back(std::move(record));
    manager->ConfigureRecords(std::move(records));
    ASSERT_TRUE(manager->IsDeviceValid(0));
    manager->SetCurrentDevice(0);
    // An adapter that reports 0 is not treated as having little memory, so the unknown adapter
    // keeps terrain at 1 and texture reduction at 0. 32 and 63 count as little, 128 does not.
    const bool little = c.textureMemory > 0 && c.textureMemory < 64;
    // Shaders need pixel programs of version 2 and real hardware: the Radeon with 2 gets 1, the
    // 82845G with 1 gets 0, and the GeForce gets 1 or, in software, 0. Terrain and
    // TextureReduction follow the texture memory, and the other options are the same for every
    // adapter.
    const std::pair<const char*, uint32> expected[] = {
        {"Vsynch", 1},
        {"Antialiasing", 0},
        {"RenderStrategy", 0},
        {"Shaders", c.pixelMajor >= 2 && !c.software ? 1u : 0u},
        {"Lighting", 1},
        {"Terrain", little ? 0u : 1u},
        {"Compositing", 0},
        {"LevelOfDetail", 0},
        {"TextureReduction", little ? 1u : 0u},
    };
    for (const auto& [name, value] : expected) {
      uint32 got = 99;
      manager->GetOptionValue(name, got);
      EXPECT_EQ(got, value) << name;
    }
    cKVDeviceConfiguration& r = *manager->GetRecords()[0];
    // Starts as the opposite of the expected value, so a copy that writes nothing cannot pass.
    AnyBoolean software(!c.software);
    EXPECT_TRUE(r.mDeviceProperties.CopyValue("activeDeviceUseSoftwareRasterizer", software));
    EXPECT_EQ(software.Get(), c.software);
    // Of these adapters the rules name only the layer's own, so the others get their settings
    // without a card match.
    EXPECT_EQ(r.mbCardFound, c.vendor == 0x4a51);
    // What the device creation reads comes out of the chosen settings.
    AnyBoolean vsynch(false);
    EXPECT_TRUE(r.mOptionProperties.CopyValue("deviceVsynch", vsynch));
    EXPECT_TRUE(vsynch.Get());
    EXPECT_EQ(Uint(r.mOptionProperties, "antialiasingQuality"), 0u);
    EXPECT_EQ(Uint(r.mOptionProperties, "dynamicRenderStrategy"), 0u);
  }
}

// Integers of an option's settings keep every digit, as the property
// commands outside an option block keep them.
TEST_F(ConfigManagerTest, SettingIntegersAreExact) {
  WriteScript(
      "option A\nsetting 0\n"
      "uintProp u 4294967295\nuintProp v 16777217\nintProp w 3000000000\nuintProp e (2.7)\n"
      "sintProp s 2147483647\nsintProp t -2147483648\nsintProp x (-2.7)\nend\n"
      "uintProp u 4294967295\n");
  auto record = Record(0);
  ASSERT_EQ(Run(*record), "");
  const cKVConfigSetting& setting = record->mOptions[0].mSettings[0];
  // intProp stores into the same unsigned list as uintProp, which makes four entries in script
  // order: u, v, w and e.
  ASSERT_EQ(setting.mUints.size(), 4u);
  EXPECT_EQ(setting.mUints[0].second, 4294967295u);
  EXPECT_EQ(setting.mUints[1].second, 16777217u);
  EXPECT_EQ(setting.mUints[2].second, 3000000000u);
  EXPECT_EQ(setting.mUints[3].second, 2u);
  ASSERT_EQ(setting.mSints.size(), 3u);
  EXPECT_EQ(setting.mSints[0].second, 2147483647);
  EXPECT_EQ(setting.mSints[1].second, -2147483647 - 1);
  EXPECT_EQ(setting.mSints[2].second, -2);
  // The second u stands after the end line and so becomes a device property. Both ways of writing
  // must give the same number.
  EXPECT_EQ(Uint(record->mDeviceProperties, "u"), setting.mUints[0].second) << "as the property command outside";
}

}  // namespace
