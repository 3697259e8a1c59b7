/*
 * Carries input from test pushes and the script to the event sink, and lets threads sleep until
 * there is some. Push and Wake change shared state under mLock and then notify mCv, on which
 * WaitEvents sleeps. PumpEvents empties the queue, adds the script steps that have come due and
 * delivers everything after the lock is released.
 */
#include <chrono>
#include <utility>

#include "platform/win/display/headless/JQHeadlessDisplay.h"

namespace nJQWin {

void cJQHeadlessDisplay::Push(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard lk(mLock);
    mPending.push_back(MSG{hwnd, message, wParam, lParam, 0, {}});
  }
  mCv.notify_all();
}

void cJQHeadlessDisplay::PumpEvents(cIJQDisplayEventSink& sink) {
  std::deque<MSG> events;
  bool quit = false;
  // ScriptTarget takes mLock itself, so calling it inside the block below would deadlock.
  const HWND target = mbScripted ? ScriptTarget() : nullptr;
  {
    std::lock_guard lk(mLock);
    events.swap(mPending);
    RunScriptLocked(events, target);
    quit = std::exchange(mbPostQuit, false);
  }
  // Runs on a local queue without mLock, so a handler may push input or create and destroy
  // windows.
  for (const MSG& m : events) sink.DeliverInput(m.hwnd, m.message, m.wParam, m.lParam);
  if (quit) PostQuitMessage(kJQExitScriptEnded);
}

bool cJQHeadlessDisplay::WaitEvents(DWORD milliseconds) {
  // Several threads may own windows here, so a Wake must reach every waiter: each thread
  // returns once for every Wake it has not seen yet (also one that came before the wait).
  thread_local unsigned long seen = 0;
  std::unique_lock lk(mLock);
  auto ready = [&] { return mWakeSerial != seen || !mPending.empty(); };
  // A script can shorten the wait, so false may come back before the caller's own time is up.
  milliseconds = ScriptWaitLocked(milliseconds);
  bool got;
  if (milliseconds == INFINITE) {
    mCv.wait(lk, ready);
    got = true;
  } else {
    got = mCv.wait_for(lk, std::chrono::milliseconds(milliseconds), ready);
  }
  // Taking the latest serial merges wakes: a thread that saw 3 and finds 5 returns once, not
  // twice.
  seen = mWakeSerial;
  return got;
}

void cJQHeadlessDisplay::Wake() {
  {
    std::lock_guard lk(mLock);
    ++mWakeSerial;
  }
  mCv.notify_all();
}

bool cJQHeadlessDisplay::SetClipboardText(const char* text) {
  std::lock_guard lk(mLock);
  mClipboard = text ? text : "";
  return true;
}

bool cJQHeadlessDisplay::GetClipboardText(std::string& out) {
  std::lock_guard lk(mLock);
  out = mClipboard;
  return true;
}

void cJQHeadlessDisplay::SetCursorVisible(bool visible) {
  std::lock_guard lk(mLock);
  mCursorVisible = visible;
}

void cJQHeadlessDisplay::WarpCursor(HWND, int, int) {}

BOOL JQHeadlessPushInput(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  auto* headless = dynamic_cast<cJQHeadlessDisplay*>(JQGetDisplayBackend());
  if (!headless) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  headless->Push(hwnd, message, wParam, lParam);
  return TRUE;
}

}  // namespace nJQWin
