/*
 * Keeps headless windows as records in mWindows, keyed by handle and guarded by mLock. Changes to
 * a handle without a record are ignored. The visible flag set here decides which windows the
 * script can send input to.
 */
#include "platform/win/display/headless/JQHeadlessDisplay.h"

namespace nJQWin {

bool cJQHeadlessDisplay::CreateNativeWindow(HWND hwnd, const sJQNativeWindowDesc& desc) {
  std::lock_guard lk(mLock);
  // A window starts hidden; a record already under this handle is replaced, its minimum size going
  // back to 0.
  mWindows[hwnd] = sNative{desc.title ? desc.title : "", desc.x, desc.y, desc.width, desc.height, false};
  return true;
}

void cJQHeadlessDisplay::DestroyNativeWindow(HWND hwnd) {
  std::lock_guard lk(mLock);
  mWindows.erase(hwnd);
  // Input still queued for the window goes too, so that a later pump does not deliver it to a dead
  // handle.
  for (auto it = mPending.begin(); it != mPending.end();) it = it->hwnd == hwnd ? mPending.erase(it) : it + 1;
}

void cJQHeadlessDisplay::ShowNativeWindow(HWND hwnd, int showCommand) {
  std::lock_guard lk(mLock);
  auto it = mWindows.find(hwnd);
  // Every command but SW_HIDE counts as visible, minimising included.
  if (it != mWindows.end()) it->second.visible = showCommand != SW_HIDE;
}

void cJQHeadlessDisplay::SetNativeTitle(HWND hwnd, const char* title) {
  std::lock_guard lk(mLock);
  auto it = mWindows.find(hwnd);
  if (it != mWindows.end()) it->second.title = title ? title : "";
}

void cJQHeadlessDisplay::SetNativeGeometry(HWND hwnd, int x, int y, int width, int height) {
  std::lock_guard lk(mLock);
  auto it = mWindows.find(hwnd);
  if (it == mWindows.end()) return;
  it->second.x = x;
  it->second.y = y;
  it->second.width = width;
  it->second.height = height;
}

void cJQHeadlessDisplay::SetNativeMinimumSize(HWND hwnd, int width, int height) {
  std::lock_guard lk(mLock);
  auto it = mWindows.find(hwnd);
  if (it == mWindows.end()) return;
  // Only recorded: SetNativeGeometry does not hold sizes to it.
  it->second.minWidth = width;
  it->second.minHeight = height;
}

void* cJQHeadlessDisplay::GetNativeHandle(HWND) { return nullptr; }

bool cJQHeadlessDisplay::GetNative(HWND hwnd, sNative& out) {
  std::lock_guard lk(mLock);
  auto it = mWindows.find(hwnd);
  if (it == mWindows.end()) return false;
  out = it->second;
  return true;
}

}  // namespace nJQWin
