#pragma once
// The spy's test stack: the controls on the headless output with the window
// classes' and the spy's directors served by the framework's object factory,
// the children and generic-window handlers of a window, and a spy test
// service that records what the test runner asks of it.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/core/JQDirector.h"
#include "framework/core/JQSystemService.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/controls/JQWinGen.h"
#include "ui/debug/JQSpy.h"
#include "ui/debug/JQSpyTestWindow.h"
#include "ui/tests/support/UIControlsStack.h"

namespace nUITest {

class cUISpyStack : public cUIControlsStack {
 public:
  // The controls on a 1024 x 720 output with a 10-point font (kept in
  // `font`); the framework's object factory serves the module director's
  // classes, the window classes' and the spy's among them.
  void StartSpyStack() {
    StartControls(1024, 720);
    if (testing::Test::HasFatalFailure()) return;
    font = UseFont(10);
    cJQCOMDirector* module = JQGetModuleCOMDirector();
    module->AddSubDirector(JQGetWinClassDirector());
    module->AddSubDirector(JQGetSpyDirector());
    ASSERT_TRUE(framework.GetCOM()->Start());
  }
  void StopSpyStack() {
    StopControls();
    JQResetModuleCOMDirector();
  }

  static std::vector<cIJQWin*> Children(cIJQWin* w) {
    std::vector<cIJQWin*> out;
    w->ForEachChild(
        kIIDJQWin,
        [](cIJQWin*, uint32, void* c, void* user) {
          static_cast<std::vector<cIJQWin*>*>(user)->push_back(static_cast<cIJQWin*>(c));
          return true;
        },
        &out);
    return out;
  }
  // The handler of a generic window as the class it is.
  template <class T>
  static T* Handler(cIJQWin* window) {
    cIJQWinGen* gen = nullptr;
    if (!window || !window->QueryInterface(kIIDJQWinGen, reinterpret_cast<void**>(&gen))) return nullptr;
    auto* handler = static_cast<T*>(gen->GetHandler());
    gen->Release();
    return handler;
  }

  cIJQFont* font = nullptr;
};

// A spy test service whose tests a test sets: Start and Stop mark a test
// running or not, every command is recorded ("start NAME", "stop NAME",
// "all"), and a test without a result answers `unknownResult`. With
// `runAllStartsAll`, All marks every test running.
class cRecordingSpyTests final : public cJQSystemService, public cIJQSpyTestService {
 public:
  cRecordingSpyTests(sint32 unknown, bool allStartsAll)
      : cJQSystemService(kServiceIdSpy, 1), unknownResult(unknown), runAllStartsAll(allStartsAll) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIIDJQSpy) {
      *out = static_cast<cIJQSpyTestService*>(this);
      AddRef();
      return true;
    }
    return cJQSystemService::QueryInterface(iid, out);
  }
  JQ_SERVICE_REFCOUNT()
  void ResetEnumeration() override { mnNext = 0; }
  bool NextName(cIJQString& out) override {
    if (mnNext >= names.size()) return false;
    out.AssignCString(names[mnNext++].c_str());
    return true;
  }
  bool IsRunning(const char* name) override { return running.count(name) != 0; }
  sint32 GetResult(const char* name) override { return results.count(name) ? results[name] : unknownResult; }
  bool StartTest(const char* name) override {
    calls.push_back(std::string("start ") + name);
    running.insert(name);
    return true;
  }
  bool StopTest(const char* name) override {
    calls.push_back(std::string("stop ") + name);
    running.erase(name);
    return true;
  }
  bool RunAll() override {
    calls.push_back("all");
    if (runAllStartsAll)
      for (const std::string& n : names) running.insert(n);
    return true;
  }

  std::vector<std::string> names;
  std::set<std::string> running;
  std::map<std::string, sint32> results;
  std::vector<std::string> calls;

 private:
  const sint32 unknownResult;
  const bool runAllStartsAll;
  size_t mnNext = 0;
};

}  // namespace nUITest
