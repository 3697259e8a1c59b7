/*
 * These tests drive the services built around the script parser: the cheat system, nested
 * commands, device capability functions, property cheats, the log settings parser and the batch
 * file parser with its disk watchers. Most feed script text through a parser and then check the
 * object that the script was meant to change, not just the error text. Tests that need files work
 * in a fresh temporary folder and delete it at the end. Some services are reached through
 * process-wide pointers (active device caps, data folders, change poster), so a test that sets one
 * to a local object sets it back to null before that object goes away.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "command/JQCommandFileParser.h"
#include "command/JQCommandParserDirector.h"
#include "command/JQDeviceCapFunctions.h"
#include "command/JQPropertyCheats.h"
#include "command/KVCheatSystem.h"
#include "command/KVLogConfigParser.h"
#include "command_test_util.h"
#include "framework/util/JQLogService.h"
#include "persist/JQPersistDirectoryWatcher.h"
#include "persist/KVDataFolders.h"

namespace {

// mkdtemp fills in the X characters in place, so the pattern has to be a writable array; the
// result is copied into the returned string before the array goes. A failure gives an empty
// string, which callers must check before they build paths from it. The caller removes the folder.
std::string MakeTempDir() {
  char pattern[] = "/tmp/command_services_XXXXXX";
  return mkdtemp(pattern) ? pattern : "";
}

// A command that records how it was called and offers completion.
class cRecordCommand : public cJQCommandParserCommand {
 public:
  // The pointers are kept as they are, so both texts must outlive the command. The tests pass
  // string literals.
  cRecordCommand(const char* name, const char* help) : msName(name), msHelp(help) {}
  const char* GetName() override { return msName; }
  const char* GetHelp(sint32) override { return msHelp; }
  // Joins the arguments with '|', starting with argument 0, the command word as the parser passed
  // it on. This shows where the line was split: "clear a_b" gives "clear|a_b". Clearing first
  // keeps a previous call out of the result.
  sint32 Execute(cJQCommandArguments& args) override {
    msLast.clear();
    for (sint32 i = 0; i < args.GetArgumentCount(); ++i) msLast += std::string(i ? "|" : "") + args.GetArgument(i);
    return 0;
  }
  const char* msName;
  const char* msHelp;
  std::string msLast;
};

TEST(CheatSystem, UnderscoresCaseAndCompletion) {
  cJQRefPtr<cKVCheatSystem> cheats(new cKVCheatSystem);
  ASSERT_TRUE(cheats->Start());
  cIKVCheatSystem* cheat = nullptr;
  ASSERT_TRUE(cheats->QueryInterface(kIIDKVCheatSystem, reinterpret_cast<void**>(&cheat)));
  // Asking for the parser must not add a reference to the cheat system; the count is compared
  // across two calls.
  uint32 before = cheats->GetRefCount();
  EXPECT_EQ(cheat->GetParser(), cheat->GetParser());
  EXPECT_EQ(before, cheats->GetRefCount());
  void* none = nullptr;
  // The parser's interface id is refused here. The parser is reached through GetParser instead.
  EXPECT_FALSE(cheats->QueryInterface(kIIDJQCommandParser, &none));

  // The raw pointers are kept to read msLast later. The test never releases them and does not
  // touch clear again once it has been unregistered.
  auto* clear = new cRecordCommand("clear", "Clears the console");
  auto* expand = new cRecordCommand("expand", "Expands");
  EXPECT_TRUE(cheat->RegisterCommand(clear));
  EXPECT_TRUE(cheat->RegisterCommand(expand));
  // Underscores are dropped from the command word but stay in the arguments, so cl_ear finds clear
  // while a_b arrives unchanged.
  EXPECT_TRUE(cheat->RunCheat("cl_ear a_b"));
  EXPECT_EQ("clear|a_b", clear->msLast);
  EXPECT_TRUE(cheat->RunCheat("CLEAR"));
  // Repeated underscores go too: s_e__t becomes set. The variable name is an argument and keeps
  // its leading underscore, hence the lookup of "_x".
  EXPECT_TRUE(cheat->RunCheat("s_e__t _x 1"));
  EXPECT_STREQ("1", cheat->GetParser()->LookupVariable("_x"));
  EXPECT_TRUE(cheat->RunCheat("_e_x_p_a_n_d_"));
  EXPECT_EQ("expand", expand->msLast);
  // The command word is the first word wherever it starts and whatever blank ends it: an
  // indented line (a script's inside an if) finds its command, a tab keeps the arguments as typed.
  EXPECT_TRUE(cheat->RunCheat("   cl_ear\ta_b c_d"));
  EXPECT_EQ("clear|a_b|c_d", clear->msLast);
  EXPECT_TRUE(cheat->RunCheat("set\ttab_name 3"));
  EXPECT_STREQ("3", cheat->GetParser()->LookupVariable("tab_name"));
  // An unknown command makes RunCheat return false, and the next line shows that the failure does
  // not block later cheats.
  EXPECT_FALSE(cheat->RunCheat("nosuch_command"));
  EXPECT_TRUE(cheat->RunCheat("set after 1"));
  // A definition's lines run as cheats too: a command word a parameter brings in loses its
  // underscores.
  for (const char* line : {"define m(c)", "&{c} inside 2", "enddef", "create m(s_e_t)"})
    EXPECT_TRUE(cheat->RunCheat(line)) << line;
  EXPECT_STREQ("2", cheat->GetParser()->LookupVariable("inside"));

  // The list starts with an entry of its own to show that completions are appended: "EX" matches
  // expand whatever the case, and it lands at index 1 behind "kept".
  std::vector<const char*> names{"kept"};
  EXPECT_TRUE(cheat->GetCompletions("EX", &names));
  ASSERT_EQ(2u, names.size());
  EXPECT_STREQ("expand", names[1]);
  names.clear();
  EXPECT_TRUE(cheat->GetCompletions("", &names));
  EXPECT_EQ(2u, names.size());  // every built-in is hidden
  EXPECT_FALSE(cheat->GetCompletions("x", nullptr));
  EXPECT_TRUE(cheat->UnregisterCommandObject(clear));
  EXPECT_FALSE(cheat->RunCheat("clear"));
  // Gives back the reference that QueryInterface handed out above; the smart pointer still holds
  // its own for Stop.
  cheat->Release();
  EXPECT_TRUE(cheats->Stop());
}

TEST(CheatSystem, NestedCommandsAndInterfaces) {
  ParserFixture f;
  cIJQCommandParserCommand* ifCommand = f.parser->FindCommand("if", 2);
  void* out = nullptr;
  // A successful query hands out a reference, so the result is released at once. The cast from
  // void* must name the same interface that was asked for.
  ASSERT_TRUE(ifCommand->QueryInterface(kIIDJQCommandParserMetaCommand, &out));
  static_cast<cIJQCommandParserMetaCommand*>(out)->Release();
  EXPECT_FALSE(ifCommand->QueryInterface(kIIDJQCommandParserNestedCommand, &out));
  EXPECT_EQ(nullptr, f.parser->FindCommand("alias", 5)->GetHelp(2));

  // A minimal block command: Execute pushes the command itself as the open block, so its
  // sub-commands can be found until "end" closes it.
  struct cBlock : cJQCommandParserNestedCommand {
    const char* GetName() override { return "block"; }
    sint32 Execute(cJQCommandArguments&) override {
      mpParserInterface->PushBlockCommand(this);
      return 0;
    }
  };
  // Sub-command lookup follows the case setting of the parser that the block is registered with,
  // so the same steps run under both settings.
  for (bool caseSensitive : {false, true}) {
    ParserFixture g(caseSensitive);
    auto* block = new cBlock;
    g.parser->RegisterCommand(block);
    auto* width = new cRecordCommand("Width", "w");
    // This extra reference keeps the first command alive after the second one of the same name
    // replaces it, so that the count returned by Release can be checked.
    width->AddRef();
    block->RegisterSubCommand(width);
    EXPECT_EQ(caseSensitive ? nullptr : width, block->FindSubCommand("WIDTH", 5));
    EXPECT_EQ(width, block->FindSubCommand("Width", 5));
    auto* second = new cRecordCommand("Width", "w2");
    block->RegisterSubCommand(second);
    EXPECT_EQ(0u, width->Release());  // the table let go of the first: ours was the last reference
    // Between block and end the name resolves to the replacement. After end the same line is an
    // error, because sub-commands are not visible at top level.
    EXPECT_EQ("", g.Run("block\nWidth 5\nend"));
    EXPECT_EQ("Width|5", second->msLast);
    EXPECT_NE("", g.Run("Width 5"));
  }

  cIJQUnknown* object = nullptr;
  ASSERT_TRUE(JQCommandParserDirector().CreateObject(kClassJQCommandParser, kIIDJQCommandParser,
                                                     reinterpret_cast<void**>(&object)));
  // CreateObject wrote a cIJQCommandParser pointer into this variable. Going back through void*
  // keeps the address as it was written, where a direct downcast could adjust it.
  static_cast<cIJQCommandParser*>(static_cast<void*>(object))->Release();
}

// Answers by property index: integer property 4 is 3 and the others have all bits set; boolean
// property 6 is true and the others false. A name mapped to the wrong index therefore shows up as
// a wrong value.
struct cFakeDevice : cIJQGraphicsDeviceCaps {
  bool GetIntProperty(sint32 index, uint32* out) override {
    *out = index == 4 ? 3u : 0xFFFFFFFFu;
    return true;
  }
  bool GetBoolProperty(sint32 index, bool* out) override {
    *out = index == 6;
    return true;
  }
};

TEST(DeviceCapFunctions, FakeDeviceAndNoDevice) {
  cFakeDevice device;
  ParserFixture f;
  JQRegisterGraphicsDeviceCapFunctions(f.parser, &device);
  EXPECT_EQ(3, f.parser->EvaluateInt("queryIntegerGraphicsDeviceCap(maxVertexProgramVersionMajorHW)"));
  // All bits set must be read as unsigned 4294967295, which a float rounds to 4294967296. A signed
  // reading would give -1.
  EXPECT_EQ(4294967296.0f, f.parser->EvaluateFloat("queryIntegerGraphicsDeviceCap(numSimultaneousRTs)"));
  EXPECT_TRUE(f.parser->EvaluateBool("queryBooleanGraphicsDeviceCap(hasCubeMapSupport)"));
  EXPECT_FALSE(f.parser->EvaluateBool("queryBooleanGraphicsDeviceCap(hasUByte4VertexType)"));
  EXPECT_EQ("test.txt(1): error: Unknown enum 'bogus'\n      in command 'setf x \"queryBooleanGraphicsDeviceCap(bogus)\"'",
            f.Run("setf x \"queryBooleanGraphicsDeviceCap(bogus)\""));

  ParserFixture g;
  // Clears the process-wide device first, so that a registration without a device has nothing to
  // fall back on.
  JQSetActiveGraphicsDeviceCaps(nullptr);
  JQRegisterGraphicsDeviceCapFunctions(g.parser, nullptr);
  EXPECT_NE(std::string::npos,
            g.Run("setb x \"queryBooleanGraphicsDeviceCap(hasCubeMapSupport)\"").find("No graphics device"));
  // The functions are not registered again, yet they now work: with no device of their own they
  // look up the active one at each call.
  JQSetActiveGraphicsDeviceCaps(&device);
  EXPECT_EQ("", g.Run("setb x \"queryBooleanGraphicsDeviceCap(hasCubeMapSupport)\""));
  // The device is a local object, so the global pointer must not outlive this test.
  JQSetActiveGraphicsDeviceCaps(nullptr);
}

TEST(PropertyCheats, SetAndRead) {
  cJQRefPtr<cJQPropertyMapString> props(new cJQPropertyMapString);
  ParserFixture f;
  RegisterPropertyCheats(f.parser, props);
  RegisterPropertyCheats(nullptr, props);
  // Fractions are cut toward zero (-2.7 gives -2, 3.99 gives 3), and -1 stored as unsigned wraps
  // to 4294967295, which passes the > 4294967000 test. A property set with intProp reads back
  // through uintProp and intProp but not sintProp. A name keeps the type it was first given: flag
  // still reads as a bool after floatProp sets it.
  struct Case {
    const char* script;
    const char* result;  // the variable r, or the start of the error
  } cases[] = {
      {"sintProp n -2.7\nseti r \"sintProp(n)\"", "-2"},
      {"uintProp n -1\nsetb r \"uintProp(n) > 4294967000\"", "1"},
      {"uintProp big 4294967295\nset r ok", "ok"},
      {"uintProp n 3.99\nseti r \"uintProp(n)\"", "3"},
      {"intProp x 5\nseti r \"uintProp(x) + intProp(x)\"", "10"},
      {"intProp x 5\nseti r \"sintProp(x)\"", "error: not an int property 'x'"},
      {"boolProp flag 1\nfloatProp flag 2.5\nsetb r \"boolProp(flag)\"", "1"},
      {"boolProp flag 1\nsetf r \"floatProp(flag)\"", "error: not a float property 'flag'"},
      {"setb r \"propExists(noSuchName)\"", "0"},
      {"setb r \"boolProp(noSuchName)\"", "error: no such property 'noSuchName'"},
      {"setb r \"boolProp(my_flag)\"", "error: expected ')'"},
      {"stringProp s 1+2\nlistProps s* -ints\nlistPropNames\nset r ok", "ok"},
  };
  // The rows share one parser and one property map, so both are emptied before each row. Reset
  // drops the variables but leaves the property commands registered.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    props->Clear();
    f.parser->Reset();
    std::string error = f.Run(c.script);
    // A row that should fail but runs is caught as well, because r is then compared with the error
    // text.
    if (error.empty())
      EXPECT_EQ(c.result, f.Var("r"));
    else
      EXPECT_NE(std::string::npos, error.find(c.result)) << error;
  }
  // Reads the map directly, past the script functions: the largest unsigned value survives
  // exactly, where a trip through float would have made it 4294967296, and the string is stored as
  // typed, not evaluated to 3.
  props->Clear();
  f.Run("uintProp big 4294967295\nstringProp s 1+2");
  AnyUint32 big;
  ASSERT_TRUE(props->CopyValue("big", big));
  EXPECT_EQ(4294967295u, big.Get());
  AnyString s;
  ASSERT_TRUE(props->CopyValue("s", s));
  EXPECT_STREQ("1+2", s.GetText());
}

TEST(LogConfig, CommandsDriveTheLogService) {
  std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  cJQLogService* log = new cJQLogService;
  log->AddRef();
  cKVLogConfigParser config;
  // The second argument is the folder in which relative log names land, so dump.txt is looked for
  // under Logs below.
  config.SetContext(log, (dir + "/Logs").c_str());
  std::filesystem::create_directories(dir + "/Logs");
  // The order of the lines matters: logReporterProp refers to the reporter MyLog and the filter F,
  // which earlier lines create. Naming MyLog a second time is accepted without an error.
  std::ofstream(dir + "/settings.cheat") << "logFile MyLog out.txt -append 1\n"
                                            "logFile MyLog other.txt\n"
                                            "logFile Stamp s.txt -timestampFilename 1\n"
                                            "logFilter F\n"
                                            "logFilterLevel * Render debug\n"
                                            "logReporterProp MyLog -enabled 0 -filter F -flush 3\n"
                                            "logServiceLevel warnings\n"
                                            "logWindow W\n"
                                            "logSettings dump.txt\n";
  config.ParseSettingsFile((dir + "/settings.cheat").c_str());
  EXPECT_EQ("", config.GetLastError());
  cIJQLogReporter* reporter = log->FindReporter("MyLog");
  ASSERT_NE(nullptr, reporter);
  EXPECT_FALSE(reporter->IsEnabled());
  ASSERT_NE(nullptr, reporter->GetFilter());
  EXPECT_STREQ("F", reporter->GetFilter()->GetName());
  EXPECT_EQ(3, reporter->GetFlushInterval());
  EXPECT_NE(nullptr, log->FindReporter("Stamp"));
  EXPECT_EQ(6, log->FindFilter("F")->GetGroupLevel("Render"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/Logs/dump.txt"));

  // Each line is run from its own file and must leave its message in GetLastError. The path in the
  // second row climbs out of the Logs folder.
  struct {
    const char* line;
    const char* error;
  } bad[] = {
      {"logServiceLevel verbose", "unknown log level verbose"},
      {"logFile Up ../../escape.txt", "log file path leaves the log folder: ../../escape.txt"},
      {"logFilter", "Expecting at least 1 arguments"},
  };
  for (const auto& b : bad) {
    std::ofstream(dir + "/bad.cheat") << b.line << "\n";
    config.ParseSettingsFile((dir + "/bad.cheat").c_str());
    EXPECT_NE(std::string::npos, config.GetLastError().find(b.error)) << config.GetLastError();
  }
  // A refused path must not leave a half-made reporter registered.
  EXPECT_EQ(nullptr, log->FindReporter("Up"));
  // A ".." is not refused as such: sub/../in.txt resolves to in.txt inside Logs. The empty error
  // afterwards also shows that a good run clears the message of the failed one before it.
  std::ofstream(dir + "/ok.cheat") << "logFile Inside sub/../in.txt\n";
  config.ParseSettingsFile((dir + "/ok.cheat").c_str());
  EXPECT_EQ("", config.GetLastError());
  EXPECT_NE(nullptr, log->FindReporter("Inside"));
  log->Stop();
  log->Release();
  std::filesystem::remove_all(dir);
}

TEST(CommandFileParser, BatchesFlagsAndWatchers) {
  std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  std::ofstream(dir + "/a.txt") << "set a 1\n";
  std::ofstream(dir + "/b.txt") << "bogus\n";
  std::ofstream(dir + "/c.txt") << "set c 1\n";
  cJQRefPtr<cJQCommandFileParser> files(new cJQCommandFileParser);
  EXPECT_FALSE(files->Shutdown());
  EXPECT_TRUE(files->Init());
  EXPECT_TRUE(files->ParseFileList());  // no parser yet
  cJQRefPtr<cJQCommandParser> parser(new cJQCommandParser);
  files->SetParser(parser, false);
  EXPECT_TRUE(parser->IsInitialized());
  EXPECT_FALSE(files->IsDirty());
  EXPECT_TRUE(files->ParseFileList());

  files->AddFile((dir + "/a.txt").c_str(), kJQCommandFileWatch);
  files->AddFile((dir + "/b.txt").c_str(), kJQCommandFileWatch);
  files->AddFile((dir + "/c.txt").c_str(), 0);
  // Two files are watched but they share a folder, and one watcher serves both.
  EXPECT_EQ(1u, files->GetWatcherCount());
  EXPECT_TRUE(files->IsDirty());
  EXPECT_TRUE(files->ParseFileList());  // b fails but is optional
  EXPECT_FALSE(files->IsDirty());
  EXPECT_STREQ("1", parser->LookupVariable("c"));
  // The same failure now counts: once b is listed as required, the batch returns false.
  files->AddFile((dir + "/b.txt").c_str(), kJQCommandFileRequired);
  EXPECT_FALSE(files->ParseFileList());
  EXPECT_STREQ("1", parser->LookupVariable("c"));

  // A path with a scheme is stored untouched, while a relative one gets forward slashes and is
  // made absolute against the current directory.
  files->AddFile("abc://server/x.txt", 0);
  EXPECT_EQ("abc://server/x.txt", files->GetFiles().back().msPath);
  files->AddFile("rel\\x.txt", 0);
  EXPECT_EQ((std::filesystem::current_path() / "rel/x.txt").string(), files->GetFiles().back().msPath);

  cJQRefPtr<cJQMessage> change(new cJQMessage);
  change->SetType(kMsgCommandFolderChanged);
  // Cleared first, so the flag seen below can only have come from the message.
  files->SetDirty(false);
  EXPECT_TRUE(files->DoMessage(change));
  EXPECT_TRUE(files->IsDirty());

  cJQRefPtr<cJQCommandParser> second(new cJQCommandParser);
  // Passing true here shuts down the parser being replaced.
  files->SetParser(second, true);
  EXPECT_FALSE(parser->IsInitialized());
  EXPECT_TRUE(files->Shutdown());
  EXPECT_EQ(0u, files->GetWatcherCount());
  std::filesystem::remove_all(dir);
}

// A data-folder table of a temp tree: only the folders defined by the test.
class cTempFolders final : public cKVDataFolders {
 public:
  // The table lives on the test's stack, so references are not counted: a holder that releases it
  // can never bring about its deletion.
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void LoadBaseDirectories() override {}
};

TEST(LogConfig, SettingsFilesComeFromTheDataFolders) {
  std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  std::filesystem::create_directories(dir + "/Config");
  std::filesystem::create_directories(dir + "/Logs");
  cTempFolders folders;
  folders.DefineFolder(kDataFolderResConfig, 0, (dir + "/Config/").c_str(), false);
  folders.DefineFolder(kDataFolderLogs, 0, (dir + "/Logs/").c_str(), false);
  JQSetDataFolders(&folders);
  // None of the config parsers below gets a SetContext call, yet their filters and reporters are
  // expected in this service, so it has to exist before the first run.
  cJQLogService* log = new cJQLogService;
  log->AddRef();

  // Only the user file exists: it runs alone.
  std::ofstream(dir + "/Config/UserLogSettings.cheat") << "logFilter UserFilter\nlogSettings user.txt\n";
  cKVLogConfigParser config;
  config.RunLogSettingsFiles();
  EXPECT_NE(nullptr, log->FindFilter("UserFilter"));
  // The main settings file has not been written yet. Checking this now makes the later find of
  // Main meaningful.
  EXPECT_EQ(nullptr, log->FindReporter("Main"));
  // Relative names land in the Logs folder of the table.
  EXPECT_TRUE(std::filesystem::exists(dir + "/Logs/user.txt"));

  // Both files: the main settings run first, the user's may refer to them.
  std::ofstream(dir + "/Config/LogSettings.cheat") << "logFile Main main.txt\nlogFilter MainFilter\n";
  // Opening the stream truncates the file, so the earlier user lines are gone. If the user file
  // ran first, neither Main nor MainFilter would exist yet.
  std::ofstream(dir + "/Config/UserLogSettings.cheat") << "logReporterProp Main -filter MainFilter\n";
  cKVLogConfigParser again;
  again.RunLogSettingsFiles();
  EXPECT_EQ("", again.GetLastError());
  cIJQLogReporter* reporter = log->FindReporter("Main");
  ASSERT_NE(nullptr, reporter);
  ASSERT_NE(nullptr, reporter->GetFilter());
  EXPECT_STREQ("MainFilter", reporter->GetFilter()->GetName());

  // A main file that leaves an "if" open fails alone: the user's file still runs.
  std::ofstream(dir + "/Config/LogSettings.cheat") << "if 0\nlogFilter Skipped\n";
  std::ofstream(dir + "/Config/UserLogSettings.cheat") << "logFilter AfterBroken\n";
  cKVLogConfigParser broken;
  broken.RunLogSettingsFiles();
  EXPECT_EQ(nullptr, log->FindFilter("Skipped"));
  // Had the open "if 0" carried over into the user's file, this filter would have been skipped as
  // well.
  EXPECT_NE(nullptr, log->FindFilter("AfterBroken"));

  JQSetDataFolders(nullptr);
  log->Stop();
  log->Release();
  std::filesystem::remove_all(dir);
}

// Hands the watcher's change reports to the test thread, which delivers them
// the way the message server would.
struct cChangeCatcher final : cIJQChangePoster {
  // Guards the three fields below, which PostChange writes on the watcher's thread and the test
  // reads on its own.
  std::mutex m;
  std::condition_variable cv;
  cIJQMessageListener* listener = nullptr;
  uint32 type = 0;
  int count = 0;
  void PostChange(cIJQMessageListener* to, uint32 t, uint32, const cJQString&) override {
    std::lock_guard<std::mutex> hold(m);
    listener = to;
    type = t;
    ++count;
    cv.notify_all();
  }
};

TEST(CommandFileParser, ChangingAWatchedFileOnDiskMarksItDirty) {
  std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  std::ofstream(dir + "/watched.txt") << "set a 1\n";
  cChangeCatcher catcher;
  // Set before the file parser starts a watcher, so that no report can go elsewhere. The inner
  // scope ends the parser's life before the poster is taken away again.
  JQSetChangePoster(&catcher);
  {
    cJQRefPtr<cJQCommandFileParser> files(new cJQCommandFileParser);
    ASSERT_TRUE(files->Init());
    cJQRefPtr<cJQCommandParser> parser(new cJQCommandParser);
    files->SetParser(parser, false);
    files->AddFile((dir + "/watched.txt").c_str(), kJQCommandFileWatch);
    ASSERT_TRUE(files->ParseFileList());
    ASSERT_FALSE(files->IsDirty());
    // The watch starts on the watcher's own thread, so the file is rewritten
    // until a change is seen (5 s at most).
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
      std::ofstream(dir + "/watched.txt", std::ios::app) << "set a " << i << "\n";
      std::unique_lock<std::mutex> hold(catcher.m);
      // The wait tests the count, not just the wake-up, so a report that came in before the wait
      // began is not lost and a spurious wake-up is not taken for one.
      seen = catcher.cv.wait_for(hold, std::chrono::milliseconds(50), [&] { return catcher.count > 0; });
    }
    ASSERT_TRUE(seen);
    cIJQMessageListener* to = nullptr;
    uint32 type = 0;
    {
      // Earlier rewrites may still be producing reports, so the fields are copied under the lock.
      // The lock is dropped before the message is delivered.
      std::lock_guard<std::mutex> hold(catcher.m);
      to = catcher.listener;
      type = catcher.type;
    }
    // The watcher reports to the parser's relay (which holds the parser by
    // no reference), and the relay hands the change to the parser.
    EXPECT_NE(static_cast<cIJQMessageListener*>(files.get()), to);
    EXPECT_EQ(kMsgCommandFolderChanged, type);
    cJQRefPtr<cJQMessage> change(new cJQMessage);
    change->SetType(type);
    ASSERT_NE(nullptr, to);
    EXPECT_TRUE(to->DoMessage(change));
    EXPECT_TRUE(files->IsDirty());
    EXPECT_TRUE(files->ParseFileList());
    // Late reports cannot set the flag again here, because they stop at the catcher until the test
    // delivers them.
    EXPECT_FALSE(files->IsDirty());
    EXPECT_TRUE(files->Shutdown());
  }
  JQSetChangePoster(nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// Derives straight from the base class and offers nothing but a text. The parser still has to add
// file, line and command, and marks the error as an unknown exception type.
class cOtherError : public cIJQExceptionBase {
 public:
  const char* GetText() const override { return "disk on fire"; }
};

TEST(CommandParser, OtherFrameworkErrorsAndMissingFiles) {
  struct cThrower : cJQCommandParserCommand {
    const char* GetName() override { return "burn"; }
    sint32 Execute(cJQCommandArguments&) override { throw cOtherError(); }
  };
  ParserFixture f;
  f.parser->RegisterCommand(new cThrower);
  EXPECT_EQ("test.txt(1): error: disk on fire (unknown exception type)\n      in command 'burn now'", f.Run("burn now"));
  std::string dir = MakeTempDir();
  f.parser->Reset();
  EXPECT_EQ("test.txt(1): error: File not found\n      in command 'include " + dir + "/none.txt'",
            f.Run("include " + dir + "/none.txt"));
  f.parser->Reset();
  // The same missing file that makes include fail is passed over without an error by sinclude.
  EXPECT_EQ("", f.Run("sinclude " + dir + "/none.txt"));
  std::filesystem::remove_all(dir);
}

}  // namespace
