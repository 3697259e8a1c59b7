/*
 * Stands in for the real window manager and records what passes through it, next to a window that
 * logs its handler calls. Sending reaches ProcessMessage at once, but only for a registered
 * window; posting just appends to a public list that nothing here delivers. Deleting a window
 * first strips its focus, capture and hover, then destroys it through its parent or directly.
 * While the delete lock is held, requests made through DeleteWindowLater wait in a list that the
 * last unlock works off. Routing, filters, timers and modal calls are stubs with fixed answers, so
 * a test that needs their effects must call the window itself.
 */
#pragma once
// A small window manager for the window tests: a registry with serials,
// focus, capture, hover, timer windows, posting into a list, and the
// delete-later list with its lock. It is not counted (tests own it).
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "framework/util/JQCursor.h"
#include "framework/util/JQKeyState.h"
#include "ui/window/JQWin.h"

namespace nUITest {

class cTestWinMgr : public cIJQWinMgr {
 public:
  cTestWinMgr() { mCursors.Init(); }
  ~cTestWinMgr() { mCursors.Shutdown(); }

  // On an unknown interface id the method returns false and leaves out as it was.
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQWinMgr && iid != kIIDJQUnknown) return false;
    *out = static_cast<cIJQWinMgr*>(this);
    return true;
  }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }

  cIJQWin* GetMainWindow() override { return mpMain; }
  bool SetMainWindow(cIJQWin* window) override {
    mpMain = window;
    return true;
  }
  bool QueryMainWindow(uint32 iid, void** out) override { return mpMain && mpMain->QueryInterface(iid, out); }
  void DrawWindows() override {}
  bool PostEvent(uint32, JQValueWord, JQValueWord) override { return false; }
  bool PostMouseEvent(uint32, sint32, sint32, uint32) override { return false; }
  bool PostKeyEvent(uint32, JQValueWord, JQValueWord) override { return false; }
  bool SendMessage(cIJQWin* window, uint32 type, JQValueWord p1, JQValueWord p2, JQValueWord p3) override {
    cJQWinMessage m(type, p1, p2, p3);
    return SendMessageRecord(window, &m);
  }
  bool SendMessageRecord(cIJQWin* window, cJQWinMessage* message) override {
    // The registry is looked up by address before the window is called, so a null or unregistered
    // window gives false without being touched.
    return message && IsRegistered(window) && window->ProcessMessage(message);
  }
  bool PostMessage(cIJQWin* window, uint32 type, JQValueWord p1, JQValueWord p2, JQValueWord p3) override {
    cJQWinMessage m(type, p1, p2, p3);
    return PostMessageRecord(window, &m);
  }
  bool PostMessageRecord(cIJQWin* window, const cJQWinMessage* message) override {
    // The record is copied, so the caller's may be a local, as in PostMessage. Unlike sending,
    // posting does not ask whether the window is registered.
    posted.push_back({window, *message});
    return true;
  }
  void DispatchPostedMessages() override {}
  bool RouteMouseEvent(cJQWinMessage*) override { return false; }
  bool RouteKeyEvent(cJQWinMessage*) override { return false; }
  uint32 QueryOutput() override { return 0; }

  bool RegisterWindow(cIJQWin* window) override {
    // Null and duplicates are refused before a serial is taken, so a refused call uses up no
    // number.
    if (!window || mRegistry.count(window)) return false;
    // Serial 0 means none given yet, which is why the counter starts at 1. A window registered a
    // second time after leaving keeps its old serial.
    if (window->GetSerial() == 0) window->SetSerial(mnNextSerial++);
    mRegistry.insert(window);
    return true;
  }
  bool UnregisterWindow(cIJQWin* window) override {
    // A window that goes away leaves the delete-later list too.
    mLater.erase(std::remove(mLater.begin(), mLater.end(), window), mLater.end());
    return mRegistry.erase(window) > 0;
  }
  // Clears the manager's pointers to the window and to its descendants: focus inside a child
  // counts as focus inside the window. DeleteWindowNow calls this before destroying anything,
  // while the ancestor chain can still be walked.
  void ForgetWindow(cIJQWin* window) override {
    if (!window) return;
    if (mpCapture && (mpCapture == window || mpCapture->HasAncestor(window))) ReleaseCapture(mpCapture);
    // Focus is offered to the owner, or to the main window when there is no owner or the window
    // owns itself. SetFocus may refuse and leave mpFocus unchanged, so the result is checked again
    // below.
    if (mpFocus && (mpFocus == window || mpFocus->HasAncestor(window)))
      SetFocus(window->GetOwner() && window->GetOwner() != window ? window->GetOwner() : mpMain);
    // An owner that is gone or takes no focus leaves it inside the window that
    // goes: nobody keeps it then, as with the real manager.
    if (mpFocus && (mpFocus == window || mpFocus->HasAncestor(window))) mpFocus = nullptr;
    // Hover is cleared directly and not through SetHoverWindow, so this change does not show up in
    // hoverChanges.
    if (mpHover && (mpHover == window || mpHover->HasAncestor(window))) mpHover = nullptr;
  }
  bool DeleteWindowLater(cIJQWin* window) override {
    // Without a lock nothing is deferred: the window goes now, and the answer is that of
    // DeleteWindowNow.
    if (mnLock < 1) return DeleteWindowNow(window);
    // A window is not queued if it or an ancestor already is, since the ancestor's entry covers
    // it. With a parent queued, a request for its child returns true and the list still holds one
    // entry.
    if (!IsPendingDelete(window)) mLater.push_back(window);
    return true;
  }
  bool IsRegistered(cIJQWin* window) override { return window && mRegistry.count(window) > 0; }
  cIJQWin* WindowFromPoint(sint32 x, sint32 y) override { return mpMain ? mpMain->ChildFromPoint(x, y) : nullptr; }
  bool SetHoverWindow(cIJQWin* window) override {
    if (window == mpHover) return false;
    hoverChanges.push_back(window);
    mpHover = window;
    return true;
  }
  cIJQWin* GetHoverWindow() override { return mpHover; }
  cIJQUnknown* GetOutputObject() override { return nullptr; }
  void AddTimerWindow(cIJQWin* window) override { timers.insert(window); }
  void RemoveTimerWindow(cIJQWin* window) override { timers.erase(window); }
  cIJQWin* GetCapture() override { return mpCapture; }
  bool SetCapture(cIJQWin* window) override {
    mpCapture = window;
    return true;
  }
  bool ReleaseCapture(cIJQWin* window) override {
    // Only the current holder can release the capture; a call for another window changes nothing.
    if (!window || window != mpCapture) return false;
    mpCapture = nullptr;
    return true;
  }
  void ShowCursor(bool) override {}
  cIJQCursorManager* GetCursorManager() override { return &mCursors; }
  void GetMousePos(sint32* x, sint32* y) override { *x = *y = 0; }
  void GetMousePosIn(cIJQWin*, sint32* x, sint32* y) override { *x = *y = 0; }
  void SetMousePos(sint32, sint32) override {}
  cIJQWin* GetFocus() override { return mpFocus; }
  // Returns the window that has the focus after the call, so a refusal shows as a result other
  // than the argument. Null clears the focus without further checks.
  cIJQWin* SetFocus(cIJQWin* window) override {
    if (window == mpFocus) return mpFocus;
    if (window && (!IsRegistered(window) || !window->GetFlag(winflag_acceptfocus))) return mpFocus;
    mpFocus = window;
    return mpFocus;
  }
  cJQKeyState* GetKeyboard() override { return &mKeyboard; }
  void AddMessageFilter(cIJQWinMsgHook*) override {}
  void RemoveMessageFilter(cIJQWinMsgHook*) override {}
  uint32 DoModal(cIJQWin*) override { return 0x80000000u; }
  bool IsModal() override { return false; }
  sint32 GetModalDepth() override { return 0; }
  sint32 MessageBox(const char*, const char*, uint32) override { return -1; }
  bool Reserved44(JQValueWord, JQValueWord, JQValueWord) override { return false; }
  bool Reserved45(JQValueWord, JQValueWord, JQValueWord) override { return false; }
  bool Reserved46() override { return false; }
  bool Reserved47() override { return false; }
  bool Reserved48() override { return false; }
  void Reserved49(JQValueWord) override {}
  void Reserved50(JQValueWord) override {}
  void Reserved51(JQValueWord) override {}
  void Reserved52() override {}
  bool EndModal(cIJQWin*, uint32) override { return false; }
  void InvalidateAll() override {}
  bool DeleteWindowNow(cIJQWin* window) override {
    // This runs before the registry check, so an unregistered window loses focus, capture and
    // hover too, although the call then returns false.
    ForgetWindow(window);
    if (!IsRegistered(window)) return false;
    cIJQWin* parent = window->GetParent();
    // A registered parent destroys its own child; the direct path below is for windows without
    // such a parent.
    if (parent && IsRegistered(parent)) return parent->DestroyChild(window);
    // The extra reference keeps the object alive until Destroy has returned, even if Destroy drops
    // the last other one.
    window->AddRef();
    window->Destroy();
    window->Release();
    return true;
  }
  bool ProcessDeleteLater() override {
    if (mnLock > 0) return true;
    // The list is moved out first because destroying a window can reach UnregisterWindow, which
    // erases from mLater and would upset a loop over it.
    std::vector<cIJQWin*> later = std::move(mLater);
    // A moved-from vector has no promised content, so it is emptied explicitly.
    mLater.clear();
    for (cIJQWin* w : later) DeleteWindowNow(w);
    return true;
  }
  bool IsPendingDelete(cIJQWin* window) override {
    // Walks up the parents, so a child of a queued window counts as pending as well.
    for (cIJQWin* w = window; w; w = w->GetParent())
      if (std::find(mLater.begin(), mLater.end(), w) != mLater.end()) return true;
    return false;
  }
  sint32 BeginDeleteLock() override { return ++mnLock; }
  sint32 EndDeleteLock() override {
    // An unlock without a matching lock stays at 0 and processes nothing.
    if (mnLock <= 0) return mnLock = 0;
    // Locks nest: after two BeginDeleteLock calls the first unlock only counts down from 2 to 1,
    // and the second reaches 0 and deletes the queued windows.
    if (--mnLock == 0) ProcessDeleteLater();
    return mnLock;
  }
  void SendTimerMessages() override {}
  bool RunMessageFilters(cJQWinMessage*) override { return false; }
  void SetModalResult(cIJQWin*, uint32) override {}
  uint32 RunModalLoop(cIJQWin*, cIJQFrameWork*, uint32 code, uint32) override { return code; }

  const std::vector<cIJQWin*>& Later() const { return mLater; }
  size_t RegisteredCount() const { return mRegistry.size(); }
  cJQCursorManager& Cursors() { return mCursors; }

  struct sPosted {
    cIJQWin* window;
    cJQWinMessage message;
  };
  // Grows in posting order; the manager never empties it, so a test clears it between steps.
  std::vector<sPosted> posted;
  std::vector<cIJQWin*> hoverChanges;
  // A set, so adding the same window twice leaves one entry and one removal takes it out.
  std::set<cIJQWin*> timers;

 private:
  std::set<cIJQWin*> mRegistry;
  uint32 mnNextSerial = 1;
  cIJQWin* mpMain = nullptr;
  cIJQWin* mpFocus = nullptr;
  cIJQWin* mpCapture = nullptr;
  cIJQWin* mpHover = nullptr;
  sint32 mnLock = 0;
  std::vector<cIJQWin*> mLater;
  cJQKeyState mKeyboard;
  cJQCursorManager mCursors;
};

// A window that records the calls of its handlers ("name args") and answers
// what `answer` says; `onMessage` runs at the start of every handler.
class cRecordingWin : public cJQWin {
 public:
  explicit cRecordingWin(cIJQWinMgr* mgr, bool answer = true, bool* freed = nullptr)
      : cJQWin(mgr, mgr ? mgr->GetKeyboard() : nullptr), mbAnswer(answer), mpFreed(freed) {}
  ~cRecordingWin() override {
    // The flag outlives the object, so a test can tell that the window was freed without touching
    // it. The bool must therefore live longer than the window.
    if (mpFreed) *mpFreed = true;
  }

  std::vector<std::string> calls;
  void (*onMessage)(cRecordingWin* self) = nullptr;
  void* user = nullptr;

  bool OnCharacter(uint8 c) override { return Note("char " + std::to_string(c)); }
  bool OnKeyDown(JQValueWord k, JQValueWord m) override { return Note("keydown " + Words(k, m)); }
  bool OnKeyUp(JQValueWord k, JQValueWord m) override { return Note("keyup " + Words(k, m)); }
  bool OnSetFocus(cIJQWin* w) override {
    // The base handler runs first here, before the call is noted; its result is dropped and the
    // configured answer is returned.
    cJQWin::OnSetFocus(w);
    return Note("setfocus " + Ptr(w));
  }
  bool OnKillFocus(cIJQWin* w) override { return Note("killfocus " + Ptr(w)); }
  bool OnMouseDownL(sint32 x, sint32 y, uint32 m) override { return Note("downl " + Point(x, y, m)); }
  bool OnMouseDownR(sint32 x, sint32 y, uint32 m) override { return Note("downr " + Point(x, y, m)); }
  bool OnMouseUpL(sint32 x, sint32 y, uint32 m) override { return Note("upl " + Point(x, y, m)); }
  bool OnMouseUpR(sint32 x, sint32 y, uint32 m) override { return Note("upr " + Point(x, y, m)); }
  bool OnMouseMove(sint32 x, sint32 y, uint32 m) override { return Note("move " + Point(x, y, m)); }
  bool OnMouseWheel(sint32 x, sint32 y, uint32 m, sint32 d) override {
    return Note("wheel " + Point(x, y, m) + " " + std::to_string(d));
  }
  bool OnCaptureChanged(cIJQWin* a, cIJQWin* b) override { return Note("capture " + Ptr(a) + " " + Ptr(b)); }
  bool OnMouseEnter(cIJQWin* w) override { return Note("enter " + Ptr(w)); }
  bool OnMouseExit(cIJQWin* w) override { return Note("exit " + Ptr(w)); }
  bool OnTimer(uint32 ms) override { return Note("timer " + std::to_string(ms)); }
  bool OnCommand(JQValueWord a, JQValueWord b) override { return Note("command " + Words(a, b)); }

  // Windows are named by ID and not by address, so expected strings can be written down: ID 7
  // gives "w7".
  static std::string Ptr(cIJQWin* w) { return w ? "w" + std::to_string(w->GetID()) : "null"; }

 private:
  bool Note(const std::string& call) {
    // The call is stored before the callback runs, so the callback finds it as the last entry. The
    // window must still exist when the callback returns, because mbAnswer is read afterwards.
    calls.push_back(call);
    if (onMessage) onMessage(this);
    return mbAnswer;
  }
  static std::string Words(JQValueWord a, JQValueWord b) { return std::to_string(a) + " " + std::to_string(b); }
  // The modifiers follow the coordinates: a left press at 10, 20 with m equal to 1 is noted as
  // "downl 10 20 1".
  static std::string Point(sint32 x, sint32 y, uint32 m) {
    return std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(m);
  }
  bool mbAnswer;
  bool* mpFreed;
};

// A plain counted window of the test manager, placed at the given area.
inline cJQRefPtr<cJQWin> NewWin(cIJQWinMgr* mgr, uint32 id, cJQRect area = {}) {
  cJQRefPtr<cJQWin> w(new cJQWin(mgr, mgr ? mgr->GetKeyboard() : nullptr));
  w->SetID(id);
  w->SetAreaRect(area);
  return w;
}

// The IDs of a window's children from the front.
inline std::vector<uint32> ChildIDs(cIJQWin* window) {
  std::vector<uint32> ids;
  // The lambda captures nothing, so the result vector travels through the user pointer.
  window->ForEachChild(
      kIIDJQWin,
      [](cIJQWin*, uint32 id, void*, void* user) {
        static_cast<std::vector<uint32>*>(user)->push_back(id);
        return true;
      },
      &ids);
  return ids;
}

}  // namespace nUITest
