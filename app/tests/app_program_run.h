#pragma once
// A headless program start with the program's real directors, for tests that
// look at the running program from their application's first tick: a clean home
// folder whose registry points at an empty game, and a runner that starts the
// framework in a death test's child and ends it with the run's exit code.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/KVFrameWork.h"
#include "app/tests/app_test_support.h"
#include "framework/core/JQRunFrameWork.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQTraceOutput.h"
#include "platform/win/display/JQDisplayBackend.h"

namespace nAppTest {

// Makes /tmp/<prefix>-XXXXXX as the home folder (XDG folders below it, the
// registry naming the empty game "Game/" there) and points the environment at
// it with the headless display. Empty when no folder could be made.
inline fs::path MakeHeadlessHome(const char* prefix) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  if (!mkdtemp(pattern.data())) return {};
  const fs::path root = pattern;
  fs::create_directories(root / "run");
  fs::create_directories(root / "Game" / "KVData");
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / ".local/share").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (root / "Documents").c_str(), 1);
  unsetenv("JQ_REGISTRY_FILE");
  setenv("JQ_DISPLAY", "headless", 1);
  // A run that does not end by itself is ended by the scripted input.
  setenv("JQ_HEADLESS_INPUT", KV_BOUNDED_SCRIPT, 1);
  WriteFile(root / ".config" / "roomwright" / "registry.txt", GameRegistry((root / "Game").string() + "/"));
  return root;
}

// What a check application's tick ends with once it has looked: its own tick
// (the start-up sequence's first stage), then the run's end with code 0.
#define EndRunAfterCheck(passNumber) (cKVApplication::Tick(passNumber), JQFrameWorkInstance()->RequestQuit(0), true)

// Runs the framework with `application` (taken over) as the program does and
// ends the process with the run's exit code; `afterRun`, when given, runs
// between the end of the run and the exit.
[[noreturn]] inline void RunFrameWorkAndExit(cKVApplication* application, void (*afterRun)() = nullptr) {
  cJQRefPtr<cKVApplication> app(application);
  std::string problem;
  if (!nJQWin::JQOpenDisplayBackend(problem)) std::_Exit(90);
  JQInstallTraceOutput();
  sJQFrameWorkPlugins plugins;
  JQFillCommandLinePlugins(plugins);
  JQSetFrameWorkPlugins(plugins);
  char name[] = "KV2Roomwright";
  char* argv[] = {name, nullptr};
  auto* commandLine = new cJQCommandLine(1, argv);
  commandLine->AddRef();
  cJQRefPtr<cKVFrameWork> framework(new cKVFrameWork);
  const sint32 result = JQRunFrameWork(framework.get(), static_cast<cIJQApp*>(app.get()), commandLine);
  if (afterRun) afterRun();
  std::fflush(stderr);
  std::_Exit(result & 0xFF);
}

}  // namespace nAppTest
