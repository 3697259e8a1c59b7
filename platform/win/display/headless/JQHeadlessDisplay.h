#pragma once
// The headless display back end: windows exist only as records, input comes from what
// tests push (JQHeadlessPushInput), the clipboard lives in memory.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "platform/win/JQWinMessages.h"
#include "platform/win/display/JQDisplayBackend.h"
#include "platform/win/display/headless/JQHeadlessScript.h"

namespace nJQWin {

class cJQHeadlessDisplay : public cIJQDisplayBackend {
 public:
  const char* Name() const override { return "headless"; }
  // Reads the scripted input JQ_HEADLESS_INPUT names (JQHeadlessScript.cpp);
  // false, with the reason on stderr, for a script that cannot be used.
  bool Init() override;
  void Shutdown() override {}

  // Windows (JQHeadlessWindow.cpp).
  bool CreateNativeWindow(HWND hwnd, const sJQNativeWindowDesc& desc) override;
  void DestroyNativeWindow(HWND hwnd) override;
  void ShowNativeWindow(HWND hwnd, int showCommand) override;
  void SetNativeTitle(HWND hwnd, const char* title) override;
  void SetNativeGeometry(HWND hwnd, int x, int y, int width, int height) override;
  void SetNativeMinimumSize(HWND hwnd, int width, int height) override;
  void* GetNativeHandle(HWND hwnd) override;

  // Events, clipboard and cursor (JQHeadlessEvents.cpp).
  void PumpEvents(cIJQDisplayEventSink& sink) override;
  bool WaitEvents(DWORD milliseconds) override;
  void Wake() override;
  bool SetClipboardText(const char* text) override;
  bool GetClipboardText(std::string& out) override;
  void SetCursorVisible(bool visible) override;
  void WarpCursor(HWND hwnd, int x, int y) override;

  // Queues an input event for the next PumpEvents.
  void Push(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  struct sNative {
    std::string title;
    int x, y, width, height;
    bool visible;
    int minWidth = 0, minHeight = 0;
  };
  // A copy of the native record of a window (false when it has none).
  bool GetNative(HWND hwnd, sNative& out);

 private:
  // Scripted input (JQHeadlessScript.cpp). The target is found without mLock held (it asks
  // the message layer, whose lock is held while a post wakes this display); the rest under it.
  HWND ScriptTarget();
  void RunScriptLocked(std::deque<MSG>& events, HWND target);
  DWORD ScriptWaitLocked(DWORD milliseconds);

  sJQHeadlessScript mScript;
  bool mbScripted = false, mbScriptStarted = false, mbScriptEndSet = false, mbScriptEnded = false,
       mbPostQuit = false;
  size_t mnScriptNext = 0;
  DWORD mnScriptDue = 0, mnScriptEnd = 0;

  std::mutex mLock;
  std::condition_variable mCv;
  std::deque<MSG> mPending;
  unsigned long mWakeSerial = 0;  // counts Wake calls; each waiting thread remembers what it saw
  std::map<HWND, sNative> mWindows;
  std::string mClipboard;
  bool mCursorVisible = true;
};

}  // namespace nJQWin
