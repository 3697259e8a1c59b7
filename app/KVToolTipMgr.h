#pragma once
// The tool's tooltip manager: the help balloons of the tool screens. A
// control under the mouse sends a show request (the toolkit's request record,
// ui/controls/JQWinToolTip.h) as a value message; the manager fills the
// balloon (cKVToolTipWindow) with the request's text, split at the first "|"
// into title and body, anchors it at the centre of the control, and shows it
// 50 ms later; it hides it on a hide message or after 3 seconds unless the
// request asked for no time-out. It writes 1 into the request's tip-id word
// as the handled flag. The two timers only post value messages; everything
// else runs in value-message dispatch on the main thread.
//
// The main window starts it through its system-service face (Start = Init,
// Stop = Shutdown); the toolkit's own manager class stays registered and
// unstarted.
#include "framework/core/JQSystemService.h"
#include "framework/core/JQValueMessage.h"
#include "framework/util/JQCallbackTimer.h"

class cIKVToolTipWindow;
class cIJQDrawSurface;

constexpr uint32 kIIDKVToolTipMgr = 0x22C010CD;
constexpr uint32 kMsgToolTipTick = 0xCA56DD76;
constexpr uint32 kMsgToolTipShow = 0x22C010D0;
constexpr uint32 kMsgToolTipShow2 = 0x22C010D1;
constexpr uint32 kMsgToolTipHide = 0x22C010D2;
constexpr uint32 kMsgToolTipTimeout = 0x22C010D8;
constexpr uint32 kMsgToolTipOther5 = 0x22C010D5;
constexpr uint32 kMsgToolTipOther6 = 0x22C010D6;
// The balloon's settings: the title font and the text font.
constexpr uint32 kKVToolTipTitleFont = 0xE9C86C9D;
constexpr uint32 kKVToolTipTextFont = 0xA85F1A83;
// The balloon's background surface and the UI image it is loaded from.
constexpr uint32 kCLSIDKVToolTipBackground = 0x14416190;
constexpr uint32 kKVUIImageGroup = 0x499DB772;
// Periods of the two timers, and the tick period while a tip is pending or shown.
constexpr uint32 kKVToolTipTickPeriod = 750;
constexpr uint32 kKVToolTipShownTickPeriod = 50;
constexpr uint32 kKVToolTipTimeoutPeriod = 3000;

class cIKVToolTipMgr : public cIJQValueMessageListener {
 public:
  virtual bool Init() = 0;
  virtual bool Shutdown() = 0;

 protected:
  ~cIKVToolTipMgr() = default;
};

class cKVToolTipMgr : public cJQSystemService, public cIKVToolTipMgr {
 public:
  cKVToolTipMgr();
  ~cKVToolTipMgr() override;

  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  bool Start() override { return Init(); }
  bool Stop() override { return Shutdown(); }

  bool DoMessage(cJQValueMessage* message) override;
  bool Init() override;
  // Stops both timers and waits for a timer callback that is posting.
  bool Shutdown() override;

  bool IsInitialised() const { return mbInitialised; }
  bool IsShowing() const { return mbShowing; }
  cIKVToolTipWindow* GetTipWindow() const { return mTip.get(); }
  cIJQDrawSurface* GetBackground() const { return mBackground.get(); }
  // The timers' state, for tests (which fire them through FireTimer).
  bool IsTickTimerActive() const { return mTickTimer.IsActive(); }
  bool IsTimeoutTimerActive() const { return mTimeoutTimer.IsActive(); }
  uint32 GetTickPeriod() const;
  // Runs a timer's callback at once, as the callback thread does when it is due.
  static void FireTimer(uintptr_t gate);
  uintptr_t GetTickGate() const { return mnTickGate; }
  uintptr_t GetTimeoutGate() const { return mnTimeoutGate; }

 private:
  void HideTip();

  bool mbInitialised = false;
  bool mbShowing = false;
  cJQRefPtr<cIKVToolTipWindow> mTip;
  cJQRefPtr<cIJQDrawSurface> mBackground;
  cJQCallbackTimer mTickTimer;
  cJQCallbackTimer mTimeoutTimer;
  // The timers' callbacks reach the manager only through these gates (a
  // process-wide table under one lock), so a callback never posts once
  // Shutdown has returned.
  uintptr_t mnTickGate = 0;
  uintptr_t mnTimeoutGate = 0;
};

// A new manager with one reference for the caller (the main window's maker).
cIJQUnknown* KVNewToolTipMgr();
