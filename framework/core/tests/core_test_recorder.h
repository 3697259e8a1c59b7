/*
 * Records the calls a framework makes on its services, application and hooks as short text entries
 * in one shared log. Because all of them append to the same log, a test can check the order of
 * calls across objects by comparing one string. Start and stop entries also carry the life-cycle
 * state at that moment. The fixture creates the framework and application but does not make them
 * the process globals; a test calls Install for that or leaves it to the code it runs.
 */
#pragma once
// Shared test helpers of the framework life-cycle tests: a service and an
// application that record what the framework does to them in one log, and a
// fixture that builds and tears down a framework object.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/JQApp.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"

namespace nCoreTest {

struct sLog {
  std::vector<std::string> entries;
  void Add(const std::string& entry) { entries.push_back(entry); }
  std::string Text() const {
    std::string text;
    // Entries are joined by one blank with none in front: "create" and "gate" give "create gate".
    for (const auto& entry : entries) text += (text.empty() ? "" : " ") + entry;
    return text;
  }
  void Clear() { entries.clear(); }
};

inline std::string StateTag() {
  cIJQFrameWork* framework = JQFrameWorkInstance();
  // With no framework installed the tag is empty, so the recorders also work outside a life cycle.
  return framework ? "@" + std::to_string(framework->GetLifeCycleState()) : "";
}

class cRecorder : public cJQSystemService {
 public:
  cRecorder(sLog* log, std::string name, uint32 id, sint32 priority, sint32 tickPriority)
      : cJQSystemService(id, priority, tickPriority), mpLog(log), msName(std::move(name)) {}
  // Writes to the log, so the log must outlive every recorder.
  ~cRecorder() override { mpLog->Add("~" + msName); }
  bool Start() override {
    mpLog->Add("+" + msName + StateTag());
    return mbStartResult;
  }
  bool Stop() override {
    mpLog->Add("-" + msName + StateTag());
    return mbStopResult;
  }
  bool Tick(uint32 pass) override {
    mpLog->Add("t:" + msName + ":" + std::to_string(pass));
    // An action runs inside the tick, after its entry is logged, which lets a test change the
    // framework in the middle of a given pass.
    auto it = mTickActions.find(pass);
    if (it != mTickActions.end()) it->second();
    return true;
  }
  bool Idle(uint32 pass) override {
    mpLog->Add("i:" + msName + ":" + std::to_string(pass));
    return true;
  }
  sLog* mpLog;
  std::string msName;
  bool mbStartResult = true;
  bool mbStopResult = true;
  std::map<uint32, std::function<void()>> mTickActions;
};

class cRecordingApp : public cJQApp {
 public:
  explicit cRecordingApp(sLog* log) : cJQApp(0x2E8A2881, "Recording"), mpLog(log) {}
  bool Start() override {
    mpLog->Add("+app" + StateTag());
    return mbStartResult;
  }
  bool Stop() override {
    mpLog->Add("-app" + StateTag());
    return true;
  }
  void CreateServices() override {
    mpLog->Add("create");
    if (onCreateServices) onCreateServices();
  }
  void RegisterDirectors() override { mpLog->Add("directors"); }
  void CompleteSetup() override { mpLog->Add("setup"); }
  bool PrepareStart() override {
    mpLog->Add("gate");
    return mbGateResult;
  }
  bool OnStarted() override {
    mpLog->Add("started");
    if (onStarted) onStarted();
    return true;
  }
  bool OnShutdown() override {
    mpLog->Add("shutdown");
    return true;
  }
  sLog* mpLog;
  bool mbStartResult = true;
  bool mbGateResult = true;
  std::function<void()> onCreateServices;
  std::function<void()> onStarted;
};

class cRecordingHooks : public cJQCOMDirector {
 public:
  explicit cRecordingHooks(sLog* log) : mpLog(log) {}
  uint32 GetDirectorId() override { return 0x7E57; }
  bool PreFrameWorkInit() override { return Note("H:pre"); }
  bool PostFrameWorkInit() override { return Note("H:postfw"); }
  bool PostAppInit() override { return Note("H:postapp"); }
  bool PreAppShutdown() override { return Note("H:preshut"); }
  bool PostAppShutdown() override { return Note("H:postappshut"); }
  bool PostSystemShutdown() override { return Note("H:postsys"); }
  bool OnAbortiveQuit() override { return Note("H:abort"); }
  bool Note(const char* text) {
    // Each hook reports success through this result, so the hooks watch the life cycle without
    // stopping it.
    mpLog->Add(text);
    return true;
  }
  sLog* mpLog;
};

// Builds a framework and an application for each test and leaves the process
// globals clean afterwards.
class FrameWorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    JQSetExitCode(0);
    JQResetModuleCOMDirector();
    mpFrameWork = std::make_unique<cJQFrameWork>();
    mpApp = std::make_unique<cRecordingApp>(&mLog);
  }
  void TearDown() override {
    // A test that left a framework installed gets its shutdown here, while the framework and
    // application objects still exist; the globals are released after it.
    if (JQFrameWorkInstance()) JQFrameWorkInstance()->RunShutdown();
    JQReleaseGlobals();
    JQResetModuleCOMDirector();
    JQSetExitCode(0);
  }
  // Makes the framework and the application the process globals.
  void Install() {
    JQSetFrameWork(mpFrameWork.get());
    JQSetApplication(mpApp.get());
  }
  cRecorder* Make(const std::string& name, uint32 id, sint32 priority, sint32 tickPriority) {
    auto* service = new cRecorder(&mLog, name, id, priority, tickPriority);
    // Remembers the address for lookup by name and holds no reference, so an entry must not be
    // used once the log shows the service's destructor.
    mServices[name] = service;
    return service;
  }
  cRecorder* Make(const std::string& name, uint32 id, sint32 priority) { return Make(name, id, priority, priority); }

  // Declared first and so destroyed last: destructors that run while the framework and the
  // application go can still write to it.
  sLog mLog;
  // The application outlives the framework, which may still hold it.
  std::unique_ptr<cRecordingApp> mpApp;
  std::unique_ptr<cJQFrameWork> mpFrameWork;
  std::map<std::string, cRecorder*> mServices;  // not owned
};

}  // namespace nCoreTest
