#pragma once
// cJQSpyTestWindow (class kJQSpyTestWindowClassID): the test runner, a small
// movable window titled "Test Service Control Center" that lists the tests
// of the test service (kServiceIdSpy, interface kIIDJQSpy) and starts and
// stops them. Without the service the list stays empty and the buttons only
// refresh. The list is refreshed every 500 ms: the callback timer's thread
// only posts a message, the refresh itself runs on the window's thread.
#include <string>

#include "framework/util/JQCallbackTimer.h"
#include "ui/window/JQWin.h"

class cIJQFont;
class cIJQWinListBox;

constexpr uint32 kJQSpyTestWindowClassID = 0x440DF2A6;
// The message the timer posts to the window.
constexpr uint32 kJQSpyTestRefreshMsg = 0x440DF2A7;
constexpr uint32 kJQSpyTestRefreshMs = 500;

// Child IDs.
enum : uint32 {
  kJQSpyTestStartID = 1,
  kJQSpyTestStopID = 2,
  kJQSpyTestDoneID = 3,
  kJQSpyTestAllID = 4,
  kJQSpyTestListID = 5,
};

// What the window needs of the test service, in order of use.
class cIJQSpyTestService : public cIJQUnknown {
 public:
  virtual void ResetEnumeration() = 0;
  // The next test name; false after the last.
  virtual bool NextName(cIJQString& out) = 0;
  virtual bool IsRunning(const char* name) = 0;
  // 1 pass, 0 fail, anything else unknown.
  virtual sint32 GetResult(const char* name) = 0;
  virtual bool StartTest(const char* name) = 0;
  virtual bool StopTest(const char* name) = 0;
  virtual bool RunAll() = 0;

 protected:
  ~cIJQSpyTestService() = default;
};

// A row of the list: "%-32s | %-8s | %-8s", the name padded to 32 characters.
std::string JQSpyTestRowText(const char* name, bool running, sint32 result);
// The test name of a row: its first 32 characters without leading and
// trailing blanks.
std::string JQSpyTestNameOfRow(const char* row);

class cJQSpyTestWindow final : public cJQWin {
 public:
  cJQSpyTestWindow();
  ~cJQSpyTestWindow() override;

  bool Create() override;
  bool Destroy() override;
  bool Draw() override;
  bool ProcessMessage(cJQWinMessage* message) override;
  bool OnCommand(JQValueWord p1, JQValueWord p2) override;
  bool OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseMove(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseUpL(sint32 x, sint32 y, uint32 modifiers) override;
  // A drag ends when the capture goes elsewhere (the program deactivated,
  // another window took it) before the button came up.
  bool OnCaptureChanged(cIJQWin* previous, cIJQWin* next) override;

  // Rebuilds the list when the service's rows changed.
  void Refresh();
  cIJQWinListBox* GetList() const { return mpList; }
  bool HasService() const { return mpService != nullptr; }
  bool IsTimerActive() const { return mTimer.IsActive(); }
  // What the callback timer's thread runs: posts the refresh message.
  static void OnTimerTick(uintptr_t self);

 private:
  std::string SelectedName();

  cIJQFont* mpFont = nullptr;               // counted
  cIJQWinListBox* mpList = nullptr;         // counted
  cIJQSpyTestService* mpService = nullptr;  // counted
  cJQCallbackTimer mTimer;
};

// Class factory (count 0, at its window face).
cIJQUnknown* JQNewSpyTestWindow();
