#pragma once
// cJQWinMgr: the window manager service (service kWinMgrService, interface
// kIIDJQWinMgr). It owns the main (root) window, knows every live window (the
// registry), delivers sent, posted and broadcast messages, routes mouse and
// keyboard input (capture, modal window, hover, focus, key preview and
// bubbling, message filters), drives timer windows on its stopwatch, defers the
// deletion of windows while a delete lock is held and starts draw passes.
//
// The base class knows nothing of the operating system: posting synthetic
// input, the cursor, the mouse position and the modal message loop are filled
// in by the Windows implementation (cJQWinMgrW32, JQWinMgrW32.h).
//
// Window pointers the manager keeps without a reference (posted records, the
// delete-later list, the timer set, stored end requests) carry the stamp of the
// window's registration beside them: a record is acted on only while the same
// registration is live, so a window freed and a new one made at the same
// address never receive each other's messages.
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "framework/core/JQCriticalSection.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQKeyState.h"
#include "framework/util/JQTimer.h"
#include "ui/window/JQWin.h"

constexpr uint32 kClassJQWinMgr = 0x84174448;  // the Windows implementation
constexpr sint32 kJQWinMgrPriority = 1250000;
constexpr uint32 kClassJQCursorManager = 0x4352FEF3;

// Broadcast to every window when the program is activated (p1 1) or
// deactivated (p1 0).
constexpr uint32 kMsgAppActivate = 0x4348B111;
// Value messages around every modal loop: {type, window ID, window, number of
// modal loops running outside this one}.
constexpr uint32 kMsgModalBegin = 0x62BA7B42;
constexpr uint32 kMsgModalEnd = 0x62BA7B43;

// Results of DoModal.
constexpr uint32 kJQModalNotRun = 0x80000000u;  // the loop could not start, or its window went away
constexpr uint32 kJQModalQuit = 0x80000001u;    // the program was asked to quit meanwhile

class cJQWinMgr : public cJQSystemService, public cIJQWinMgr {
 public:
  cJQWinMgr();
  ~cJQWinMgr() override;
  cJQWinMgr(const cJQWinMgr&) = delete;
  cJQWinMgr& operator=(const cJQWinMgr&) = delete;

  // kIIDJQWinMgr: the manager; other ids go to the service base.
  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  // Service part. Start: a main window when there is none (made and created),
  // the tick list, the cursor manager, the stopwatch. Stop: capture, modal and
  // hover cleared, the main window destroyed and dropped, the cursor manager
  // shut down, focus cleared, the tick list left. Tick: posted messages, then
  // timer messages.
  bool Start() override;
  bool Stop() override;
  bool Tick(uint32 passNumber) override;
  bool Idle(uint32) override { return true; }

  // cIJQWinMgr, in slot order.
  cIJQWin* GetMainWindow() override { return mMain.p; }
  bool SetMainWindow(cIJQWin* window) override;
  bool QueryMainWindow(uint32 iid, void** out) override;
  void DrawWindows() override;
  // Synthetic input: false here (no operating-system side).
  bool PostEvent(uint32 type, JQValueWord modifiersOrWindow, JQValueWord value) override;
  bool PostMouseEvent(uint32 type, sint32 x, sint32 y, uint32 modifiers) override;
  bool PostKeyEvent(uint32 type, JQValueWord key, JQValueWord value) override;
  bool SendMessage(cIJQWin* window, uint32 type, JQValueWord p1, JQValueWord p2, JQValueWord p3) override;
  bool SendMessageRecord(cIJQWin* window, cJQWinMessage* message) override;
  // Any thread may post.
  bool PostMessage(cIJQWin* window, uint32 type, JQValueWord p1, JQValueWord p2, JQValueWord p3) override;
  bool PostMessageRecord(cIJQWin* window, const cJQWinMessage* message) override;
  void DispatchPostedMessages() override;
  bool RouteMouseEvent(cJQWinMessage* message) override;
  bool RouteKeyEvent(cJQWinMessage* message) override;
  uint32 QueryOutput() override { return 0; }
  bool RegisterWindow(cIJQWin* window) override;
  bool UnregisterWindow(cIJQWin* window) override;
  void ForgetWindow(cIJQWin* window) override;
  bool DeleteWindowLater(cIJQWin* window) override;
  bool IsRegistered(cIJQWin* window) override;
  cIJQWin* WindowFromPoint(sint32 x, sint32 y) override;
  bool SetHoverWindow(cIJQWin* window) override;
  cIJQWin* GetHoverWindow() override { return mHover.p; }
  cIJQUnknown* GetOutputObject() override { return nullptr; }
  void AddTimerWindow(cIJQWin* window) override;
  void RemoveTimerWindow(cIJQWin* window) override;
  cIJQWin* GetCapture() override { return mCapture.p; }
  bool SetCapture(cIJQWin* window) override;
  bool ReleaseCapture(cIJQWin* window) override;
  void ShowCursor(bool) override {}
  cIJQCursorManager* GetCursorManager() override { return mpCursors; }
  void GetMousePos(sint32* x, sint32* y) override;
  void GetMousePosIn(cIJQWin* window, sint32* x, sint32* y) override;
  void SetMousePos(sint32 x, sint32 y) override;
  cIJQWin* GetFocus() override { return mFocus.p; }
  cIJQWin* SetFocus(cIJQWin* window) override;
  cJQKeyState* GetKeyboard() override { return &mKeyboard; }
  void AddMessageFilter(cIJQWinMsgHook* filter) override;
  void RemoveMessageFilter(cIJQWinMsgHook* filter) override;
  uint32 DoModal(cIJQWin* window) override;
  bool IsModal() override { return mnModalDepth != 0; }
  sint32 GetModalDepth() override { return mnModalDepth; }
  sint32 MessageBox(const char* message, const char* title, uint32 buttons) override;
  bool Reserved44(JQValueWord, JQValueWord, JQValueWord) override { return false; }
  bool Reserved45(JQValueWord, JQValueWord, JQValueWord) override { return false; }
  bool Reserved46() override { return false; }
  bool Reserved47() override { return false; }
  bool Reserved48() override { return false; }
  void Reserved49(JQValueWord) override {}
  void Reserved50(JQValueWord) override {}
  void Reserved51(JQValueWord) override {}
  void Reserved52() override {}
  bool EndModal(cIJQWin* window, uint32 code) override;
  void InvalidateAll() override;
  bool DeleteWindowNow(cIJQWin* window) override;
  bool ProcessDeleteLater() override;
  bool IsPendingDelete(cIJQWin* window) override;
  sint32 BeginDeleteLock() override { return ++mnDeleteLock; }
  sint32 EndDeleteLock() override;
  void SendTimerMessages() override;
  bool RunMessageFilters(cJQWinMessage* message) override;
  void SetModalResult(cIJQWin* window, uint32 code) override;
  // Without an operating-system loop: the default code.
  uint32 RunModalLoop(cIJQWin* window, cIJQFrameWork* idle, uint32 defaultCode, uint32 quitCode) override;

  // -- Not part of the interface.
  bool IsStarted() const { return mbStarted; }
  cIJQWin* GetModalWindow() const { return mModal.p; }
  uint32 GetMouseModifiers() const { return mnMouseModifiers; }
  // The registration stamp of a window, 0 when it is not registered.
  uint64 StampOf(cIJQWin* window);
  // True while the window holds the registration of that stamp.
  bool IsSameRegistration(cIJQWin* window, uint64 stamp) { return stamp != 0 && StampOf(window) == stamp; }
  size_t GetPostedCount();
  size_t GetRegisteredCount();
  size_t GetDeleteLaterCount() const { return mLater.size(); }
  size_t GetTimerWindowCount() const { return mTimers.size(); }
  sint32 GetDeleteLockDepth() const { return mnDeleteLock; }
  // The stored end request of a window (false when there is none).
  bool GetModalResult(cIJQWin* window, uint32* code);
  // The stopwatch's elapsed milliseconds (p1 of Timer messages).
  uint32 GetElapsedMs() const { return uint32(mStopwatch.GetElapsed()); }

 protected:
  // A counted window slot. A window nobody holds yet (count 0) is kept without
  // a reference unless `own` is set: releasing the only reference would free a
  // window its creator has not taken.
  struct sWinRef {
    cIJQWin* p = nullptr;
    bool held = false;
    void Set(cIJQWin* window, bool own = false);
    ~sWinRef() { Set(nullptr); }
  };
  // Fits the main window to a client size: (0, 0, width, height).
  void FitMainWindow(sint32 width, sint32 height);
  bool IsStartedFlag() const { return mbStarted; }

  bool mbStarted = false;
  cIJQFrameWork* mpFramework = nullptr;
  sWinRef mCapture, mFocus, mModal, mHover, mMain;
  sint32 mnMouseX = 0, mnMouseY = 0;
  uint32 mnMouseModifiers = 0;
  sint32 mnModalDepth = 0;
  bool mbDrawingEnabled = true;

 private:
  struct sPosted {
    cIJQWin* target = nullptr;  // null: every window
    uint64 stamp = 0;           // the target's registration when posted
    cJQWinMessage message;
    uint64 wordStamps[3] = {0, 0, 0};  // registrations of the windows the words name
    uint64 serial = 0;                 // order of posting
    bool input = false;                // posted while an input event was routed
  };
  // Delivers one posted record outside the queue lock.
  void Deliver(sPosted& record);
  // True for a record that carries input taken before the innermost modal
  // loop began (a click's command, posted when the click was routed) to a
  // window outside the modal window: delivered now, that input would act
  // behind the dialog.
  bool IsInputBehindModal(const sPosted& record);
  // The depth of input routing on the calling thread: records posted while
  // it is above 0 carry input.
  static sint32& RoutingDepth();
  // The serial the next posted record gets.
  uint64 NextPostSerial();
  // The registry's windows and stamps at this moment.
  std::vector<std::pair<cIJQWin*, uint64>> SnapshotRegistry();

  // Posted queue and its lock.
  cJQCriticalSection mQueueLock;
  std::vector<sPosted> mPosted;
  size_t mnPostedHead = 0;
  sint32 mnRound = 0;  // records still to deliver in the current round
  uint64 mnPostSerial = 0;
  // Records posted before this serial were posted before the innermost
  // modal loop began.
  uint64 mnModalPostMark = 0;

  // Registry (written on the main thread; read under the lock by posting threads).
  std::mutex mRegistryLock;
  std::unordered_map<cIJQWin*, uint64> mRegistry;
  uint64 mnNextStamp = 1;
  uint32 mnNextSerial = 1;

  cJQKeyState mKeyboard;
  cIJQCursorManager* mpCursors = nullptr;  // counted

  sint32 mnDeleteLock = 0;
  sint32 mnDeleteRunning = 0;
  std::vector<std::pair<cIJQWin*, uint64>> mLater;

  struct sModalResult {
    uint32 serial = 0;
    uint32 code = 0;
  };
  std::map<cIJQWin*, sModalResult> mModalResults;

  std::vector<cIJQWinMsgHook*> mFilters;  // counted

  std::map<cIJQWin*, uint64> mTimers;
  std::map<cIJQWin*, uint64>::iterator mTimerNext;
  bool mbTimerWalk = false;
  cWKTimer mStopwatch{kWKTimerMilliseconds};

  // Policy switches.
  static constexpr bool kCaptureTakeover = true;
  static constexpr bool kHoverOutsideModal = false;
  static constexpr bool kModalReleasesCapture = true;
  static constexpr bool kModalShows = true;
  static constexpr bool kModalToFront = true;
  static constexpr bool kModalAlwaysDetach = false;
  static constexpr bool kModalDetachIfAdopted = true;
};

// The window manager of the running framework (no reference added), or null.
cIJQWinMgr* JQGetWinMgr();
