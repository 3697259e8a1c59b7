// Debug traces and assertions: the flag word, the gated print and ask path,
// the log path, the trace file, the assertion box and the throw confirmation.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core_test_recorder.h"
#include "framework/core/JQTrace.h"
#include "framework/core/JQValueMessageServer.h"
#include "framework/core/tests/trace_capture.h"
#include "platform/win/JQWinMessageBox.h"
#include "platform/win/JQWinSystem.h"

namespace {

// Captures debugger output, answers boxes from a script and restores the
// environment variables and the trace outputs it changes.
class TraceTest : public nCoreTest::cDebuggerCaptureTest {
 protected:
  // The base fixture goes first so that its capture hook and scripted boxes are in place. TearDown
  // does not put the debug level back, so a test starts from 0 here and not from what the last one
  // left.
  void SetUp() override {
    cDebuggerCaptureTest::SetUp();
    mSavedOutputs = JQGetTraceOutputs();
    JQSetDebugLevel(0);
    UnsetTraceEnvironment();
  }
  void TearDown() override {
    cDebuggerCaptureTest::TearDown();
    JQSetTraceOutputs(mSavedOutputs);
    UnsetTraceEnvironment();
    if (!msDir.empty()) std::system(("rm -rf '" + msDir + "'").c_str());
  }
  std::string TempDir() {
    // mkdtemp writes the final name over the six X characters, so the pattern has to be a writable
    // array. msDir remembers one directory, the one TearDown removes, so a test may call this
    // once.
    char pattern[] = "/tmp/jq_trace_XXXXXX";
    msDir = mkdtemp(pattern);
    return msDir;
  }
  size_t Boxes() { return nJQWin::JQScriptedMessageBox().Records().size(); }

  sJQTraceOutputs mSavedOutputs;
  std::string msDir;
};

// The high digit of a flag word is the level itself. In the low digit, bit 0 is set for 0, 1, 2
// and 6, the levels that ask in a later test, and bit 3 is clear for 4 and 5, whose text comes out
// without the file. Level 4 thus gives 0x46.
TEST_F(TraceTest, FlagWordAndLogLevelOfEveryTraceLevel) {
  struct sCase {
    uint32 level;
    uint32 flags;
    sint32 logLevel;
  };
  const sCase cases[] = {
      {0, 0x0B, 2},   {1, 0x1B, 2},   {2, 0x2B, 2},   {3, 0x3A, 3},    {4, 0x46, 6},  {5, 0x56, 5},
      {6, 0x6B, 2},   {7, 0x7E, 5},   {8, 0x8A, -1},  {9, 0x9A, -1},   {15, 0xFA, -1},
  };
  for (const auto& c : cases) {
    cJQTraceMessage trace(c.level | 0x100, "f.cpp", 1);  // bits above 3 of the request are ignored
    EXPECT_EQ(trace.GetFlags(), c.flags) << "level " << c.level;
    EXPECT_EQ(trace.GetTraceLevel(), static_cast<sint32>(c.level));
    EXPECT_EQ(JQTraceLevelToLogLevel(c.level), c.logLevel) << "level " << c.level;
  }
}

TEST_F(TraceTest, DebugLevelGatesPrintingAndAsking) {
  struct sCase {
    const char* debugLevel;
    uint32 traceLevel;
    size_t printed;
    size_t boxes;
  };
  // Row order matters, because the level set by one row carries into the next: the last row asks
  // because the row before it left 3 behind.
  const sCase cases[] = {
      {"0", 0, 0, 0},  // level 0: nothing
      {"1", 0, 1, 0},  // level 1: printed, never asked
      {"3", 8, 1, 0},  // an unknown level acts as 2 (level 8 never asks)
      {"2", 0, 1, 1},  // "2" in the environment keeps the level as it was (3)
  };
  for (const auto& c : cases) {
    mDebugger.clear();
    nJQWin::JQScriptedMessageBox().Clear();
    setenv("JQFRAMEWORK_DEBUG_LEVEL", c.debugLevel, 1);
    cJQTraceMessage(c.traceLevel, "a.cpp", 7).Output("boom");
    EXPECT_EQ(mDebugger.size(), c.printed) << "debug level " << c.debugLevel;
    EXPECT_EQ(Boxes(), c.boxes) << "debug level " << c.debugLevel;
  }
  EXPECT_EQ(JQGetDebugLevel(), 3);
}

TEST_F(TraceTest, OnlyErrorLevelsAskAndIgnoreSilencesThatTraceOnly) {
  setenv("JQFRAMEWORK_DEBUG_LEVEL", "1", 1);
  JQSetDebugLevel(2);
  unsetenv("JQFRAMEWORK_DEBUG_LEVEL");  // without a framework or variable the level stays 2
  for (uint32 level = 0; level < 9; ++level) cJQTraceMessage(level, "a.cpp", 1).Output("x");
  EXPECT_EQ(Boxes(), 4u) << "levels 0, 1, 2 and 6 ask";

  nJQWin::JQScriptedMessageBox().Clear();
  nJQWin::JQScriptedMessageBox().QueueAnswer(nJQWin::IDIGNORE);
  // One object is used for both calls because the silence belongs to the trace object. A later
  // trace with the same level, file and line still asks.
  cJQTraceMessage silenced(0, "a.cpp", 3);
  EXPECT_EQ(silenced.Output("first"), kJQAssertIgnore);
  mDebugger.clear();
  // A Retry answer from JQAssertDialog is 0 as well, so the result alone does not prove silence;
  // the empty capture and the final count of two boxes do.
  EXPECT_EQ(silenced.Output("second"), 0);
  EXPECT_TRUE(mDebugger.empty());
  nJQWin::JQScriptedMessageBox().QueueAnswer(nJQWin::IDRETRY);
  EXPECT_EQ(cJQTraceMessage(0, "a.cpp", 3).Output("another"), kJQAssertRetry) << "a new trace still asks";
  EXPECT_EQ(Boxes(), 2u);
}

TEST_F(TraceTest, TextFormsAndTheTraceFile) {
  std::string dir = TempDir();
  std::string path = dir + "/trace.txt";
  setenv("WKSTD_OUTPUT_FILE_PATH", path.c_str(), 1);
  setenv("WKSTD_OUTPUT_PREFIX", "[P]", 1);
  JQSetDebugLevel(1);
  cJQTraceMessage(8, "src/a.cpp", 12).Output("eight");
  cJQTraceMessage(4, "src/a.cpp", 13).Output("four");  // levels 4 and 5 drop the file
  // The file prefix follows the trace level, 8 here, and not the log level 4 passed to Log. The
  // group name reaches neither the debugger nor the file.
  cJQTraceMessage(8, "src/b.cpp", 14).Log("Group", 4, "n=%d", 5);
  EXPECT_EQ(mDebugger, (std::vector<std::string>{"src/a.cpp (12): eight", "four", "src/b.cpp (14): n=5"}));
  // The file is read without closing anything first, so the texts must have reached it by the time
  // the trace calls return.
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "[P]src/a.cpp (12): eight[P]four[P]src/b.cpp (14): n=5") << "no separators, no line breaks";
}

TEST_F(TraceTest, LongTextsAreCut) {
  JQSetDebugLevel(1);
  std::string longText(3000, 'x');
  cJQTraceMessage(8, nullptr, 0).Printf("%s", longText.c_str());
  // The prefix counts towards the limit: "f.cpp (1): " takes 11 characters, which leaves room for
  // 1012 of the 3000.
  cJQTraceMessage(8, "f.cpp", 1).Output(longText.c_str());
  ASSERT_EQ(mDebugger.size(), 2u);
  EXPECT_EQ(mDebugger[0].size(), 1023u);
  EXPECT_EQ(mDebugger[1].size(), 1023u);
  EXPECT_EQ(cJQTraceMessage(8, nullptr, 0).Printf(nullptr), 0);
}

TEST_F(TraceTest, AssertBoxTextsAndAnswers) {
  struct sCase {
    int button;
    sint32 answer;
  };
  for (const auto& c : {sCase{nJQWin::IDRETRY, 0}, sCase{nJQWin::IDIGNORE, 2}, sCase{nJQWin::IDABORT, 1}}) {
    nJQWin::JQScriptedMessageBox().Clear();
    nJQWin::JQScriptedMessageBox().QueueAnswer(c.button);
    EXPECT_EQ(JQAssertDialog(nullptr, "x > 0 ", "m.cpp", 9), c.answer);
  }
  // The loop clears the script on each pass, so the one record left is from the IDABORT pass.
  auto records = nJQWin::JQScriptedMessageBox().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "x > 0 Failed in m.cpp at line 9\nAbort to break, Retry to continue, Ignore to remove assert");
  EXPECT_EQ(records[0].caption.rfind("Assert failed - ", 0), 0u);
  EXPECT_NE(records[0].caption.find("(process id: "), std::string::npos);
  EXPECT_EQ(records[0].type & 0xF, nJQWin::MB_ABORTRETRYIGNORE);
  EXPECT_EQ(records[0].type & 0xF00, nJQWin::MB_DEFBUTTON2) << "Retry is the default";
  nJQWin::JQScriptedMessageBox().Clear();
  JQAssertDialog(nullptr, "t", nullptr, 0);
  EXPECT_EQ(nJQWin::JQScriptedMessageBox().Records()[0].text,
            "tFailed\nAbort to break, Retry to continue, Ignore to remove assert");
}

TEST_F(TraceTest, ThrowConfirmation) {
  cJQRefPtr<cIJQUnknown> object;
  object.Attach(JQCreateThrowConfirmation());
  void* answer = nullptr;
  ASSERT_TRUE(object->QueryInterface(kIIDJQThrowConfirmation, &answer));
  // The void pointer is first read back as cIJQUnknown, so that the step down can adjust the
  // address; a direct cast from void would not. The Release at the end gives back the reference
  // taken by QueryInterface.
  auto* confirmation = static_cast<cJQThrowConfirmation*>(static_cast<cIJQUnknown*>(answer));
  nJQWin::JQScriptedMessageBox().QueueAnswer(nJQWin::IDNO);
  EXPECT_FALSE(confirmation->Confirm(nullptr, 5));
  nJQWin::JQScriptedMessageBox().QueueAnswer(nJQWin::IDYES);
  EXPECT_TRUE(confirmation->Confirm("mod", 6));
  auto records = nJQWin::JQScriptedMessageBox().Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, "Module: not specified\nLine: 5");
  EXPECT_EQ(records[0].caption, "Exception about to be thrown, accept?");
  confirmation->Release();
}

// ---- with a framework ----

class cFakeLog final : public cJQSystemService {
 public:
  cFakeLog() : cJQSystemService(kServiceIdLog, 0) {}
  std::vector<std::string> records;
};

struct sLogCall {
  // Log is called through a plain function pointer with no argument for test state, so the
  // destination is static. A test must point it at a live vector before it traces.
  static std::vector<std::string>* sink;
  static bool Log(cIJQUnknown*, const char* file, sint32 line, const char* group, sint32 level, const char* format,
                  va_list* args) {
    char text[256];
    // With args the format is expanded, which uses up the list. Without them it is finished text
    // and goes through "%s", so a percent sign in it stays as it is. Text past 255 characters is
    // cut.
    if (args)
      vsnprintf(text, sizeof text, format, *args);
    else
      snprintf(text, sizeof text, "%s", format);
    sink->push_back(std::string(group) + "/" + std::to_string(level) + "/" + (file ? file : "") + ":" +
                    std::to_string(line) + "/" + text);
    return true;
  }
};
std::vector<std::string>* sLogCall::sink = nullptr;

class cBoxWatcher final : public cIJQValueMessageListener {
 public:
  // The watcher lives on the test's stack, so the reference counts are fixed numbers and Release
  // destroys nothing. It has to be removed from the server before it goes out of scope.
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool DoMessage(cJQValueMessage* m) override {
    types.push_back(m->mnType);
    // The box count at the moment of the message shows its order: 0 means before the box, 1 after
    // it.
    boxesSoFar.push_back(nJQWin::JQScriptedMessageBox().Records().size());
    return true;
  }
  std::vector<uint32> types;
  std::vector<size_t> boxesSoFar;
};

struct TraceFrameWorkTest : nCoreTest::FrameWorkTest {
  void SetUp() override {
    nCoreTest::FrameWorkTest::SetUp();
    nJQWin::JQSetDebugOutputHook(&TraceFrameWorkTest::Capture, this);
    nJQWin::JQScriptedMessageBox().Clear();
    nJQWin::JQSetMessageBoxBackend(&nJQWin::JQScriptedMessageBox());
    mSaved = JQGetTraceOutputs();
  }
  void TearDown() override {
    // Putting the saved outputs back keeps later traces from reaching sLogCall::sink, which still
    // points at a vector local to the finished test.
    JQSetTraceOutputs(mSaved);
    nJQWin::JQSetDebugOutputHook(nullptr, nullptr);
    nJQWin::JQSetMessageBoxBackend(nullptr);
    nCoreTest::FrameWorkTest::TearDown();
  }
  static void Capture(const char* text, void* self) {
    static_cast<TraceFrameWorkTest*>(self)->mDebugger.push_back(text);
  }
  std::vector<std::string> mDebugger;
  sJQTraceOutputs mSaved;
};

TEST_F(TraceFrameWorkTest, ARunningLogServiceTakesTheTraceInsteadOfTheDebugger) {
  Install();
  std::vector<std::string> logged;
  sLogCall::sink = &logged;
  sJQTraceOutputs outputs;
  outputs.log = &sLogCall::Log;
  JQSetTraceOutputs(outputs);
  cJQRefPtr<cFakeLog> log(new cFakeLog());
  ASSERT_TRUE(mpFrameWork->RegisterService(log));

  cJQTraceMessage(8, "a.cpp", 3).Log("Net", -1, "not running %d", 1);
  EXPECT_TRUE(logged.empty());
  EXPECT_EQ(mDebugger.size(), 1u) << "a stopped log service leaves the trace to the debugger";

  log->SetRunning(true);
  mDebugger.clear();
  cJQTraceMessage(8, "a.cpp", 4).Log("Net", -1, "value %d", 7);
  // Output takes no group or log level, so the record gets "ASSERT" and the 2 that
  // JQTraceLevelToLogLevel gives for level 0.
  cJQTraceMessage(0, "b.cpp", 5).Output("failed");  // framework trace level 2: may ask
  EXPECT_EQ(logged, (std::vector<std::string>{"Net/-1/a.cpp:4/value 7", "ASSERT/2/b.cpp:5/failed"}));
  EXPECT_TRUE(mDebugger.empty());
  EXPECT_EQ(nJQWin::JQScriptedMessageBox().Records().size(), 1u) << "the box is still shown";
  mpFrameWork->UnregisterService(log);
}

TEST_F(TraceFrameWorkTest, AssertBoxIsAnnouncedThroughTheValueMessageServer) {
  Install();
  cJQRefPtr<cJQValueMessageServer> server(new cJQValueMessageServer());
  ASSERT_TRUE(mpFrameWork->RegisterService(server));
  cBoxWatcher watcher;
  server->AddListener(&watcher, kMsgAssertDialogOpening);
  server->AddListener(&watcher, kMsgAssertDialogClosed);
  // No answer is queued, so the box takes its default, the second of Abort, Retry and Ignore.
  EXPECT_EQ(JQAssertDialogWithOwner(mpFrameWork.get(), "t", "f.cpp", 1), kJQAssertRetry);  // the default button
  EXPECT_EQ(watcher.types, (std::vector<uint32>{kMsgAssertDialogOpening, kMsgAssertDialogClosed}));
  EXPECT_EQ(watcher.boxesSoFar, (std::vector<size_t>{0, 1}));
  server->RemoveListener(&watcher, kMsgAssertDialogOpening);
  server->RemoveListener(&watcher, kMsgAssertDialogClosed);
  mpFrameWork->UnregisterService(server);
}

}  // namespace
