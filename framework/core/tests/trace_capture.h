#pragma once
// Shared by the trace tests: a fixture that captures what reaches the debugger
// and answers message boxes from the scripted back end while a test runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/win/JQWinMessageBox.h"
#include "platform/win/JQWinSystem.h"

namespace nCoreTest {

class cDebuggerCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nJQWin::JQSetDebugOutputHook(&cDebuggerCaptureTest::Capture, this);
    nJQWin::JQScriptedMessageBox().Clear();
    nJQWin::JQSetMessageBoxBackend(&nJQWin::JQScriptedMessageBox());
  }
  void TearDown() override {
    nJQWin::JQSetDebugOutputHook(nullptr, nullptr);
    nJQWin::JQSetMessageBoxBackend(nullptr);
    nJQWin::JQScriptedMessageBox().Clear();
  }
  // Clears the environment variables that set the debug level and the trace file.
  static void UnsetTraceEnvironment() {
    for (const char* name : {"JQFRAMEWORK_DEBUG_LEVEL", "WKSTD_OUTPUT_FILE_PATH", "WKSTD_OUTPUT_PREFIX"})
      unsetenv(name);
  }
  static void Capture(const char* text, void* self) {
    static_cast<cDebuggerCaptureTest*>(self)->mDebugger.push_back(text);
  }

  std::vector<std::string> mDebugger;
};

}  // namespace nCoreTest
