#pragma once
// Tooltips: the request record a control fills, the value messages of the
// protocol, the tooltip manager (cJQWinToolTipMgr, class 0x22C010CE) that
// listens for them and paces show delay and time-out with a callback timer,
// and its tooltip window (a hidden child of the main window that renders the
// tip into a 256 x 64 surface and draws last). Requesters never hold the
// manager: any listener of the same messages can stand in for it.
#include "framework/core/JQValueMessage.h"
#include "framework/util/JQCallbackTimer.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/window/JQWin.h"

constexpr uint32 kIIDJQWinToolTipMgr = 0x22C010CD;
constexpr uint32 kIIDJQWinToolTipWin = 0x22C010CF;
constexpr uint32 kIIDJQWinMessageHandlerSelf = 0xE98B2F57;
constexpr uint32 kToolTipWinID = 0x82F0121D;

// Value messages (cJQValueMessage {type, p1, p2, p3}).
constexpr uint32 kToolTipShow = 0x22C010D0;          // p1 request record (sent)
constexpr uint32 kToolTipUpdate = 0x22C010D1;        // p1 request record
constexpr uint32 kToolTipHideId = 0x22C010D2;        // p1 tip id: hides only that tip
constexpr uint32 kToolTipHide = 0x22C010D8;          // p1 tip id: hides whatever is shown
constexpr uint32 kToolTipSetTextColor = 0x22C010D5;  // p1 tip id, p2 0x00RRGGBB
constexpr uint32 kToolTipSetBackColor = 0x22C010D6;  // p1 tip id, p2 0x00RRGGBB
constexpr uint32 kToolTipShown = 0x22C010D3;         // from the manager (posted), p1 tip id
constexpr uint32 kToolTipHidden = 0x22C010D4;        // from the manager (posted), p1 tip id
constexpr uint32 kToolTipTick = 0x533CCA1E;          // the manager's pacing tick (posted)

// Window messages of the tooltip window.
constexpr uint32 kToolTipWinShow = 0xE2C7C838;
constexpr uint32 kToolTipWinHide = 0xE2C7C839;
constexpr uint32 kToolTipWinTextColor = 0xE2C7C83A;  // p1 0x00RRGGBB
constexpr uint32 kToolTipWinBackColor = 0xE2C7C83B;
constexpr uint32 kToolTipWinBorderColor = 0xE2C7C83C;

// The hide-any wildcard id.
constexpr uint32 kToolTipAnyId = 0xDEADBEEF;

// Request flags: delay and time-out, and the placement bits (the first one
// set, in the order below, decides; none means kTipBelowCentred).
enum : uint32 {
  kTipNoDelay = 0x1,
  kTipNoTimeout = 0x2,
  kTipAtPoint = 0x10000,
  kTipLeft = 0x20000,
  kTipLeftCentred = 0x40000,
  kTipLeftBottom = 0x80000,
  kTipRight = 0x100000,
  kTipRightCentred = 0x200000,
  kTipRightBottom = 0x400000,
  kTipAbove = 0x800000,
  kTipAboveCentred = 0x1000000,
  kTipAboveRight = 0x2000000,
  kTipBelow = 0x4000000,
  kTipBelowCentred = 0x8000000,
  kTipBelowRight = 0x10000000,
};

// The request record: its text field is a pointer in memory (the words of
// this record never go to a file).
struct sJQToolTipRequest {
  uint32 version = 1;
  uint32 flags = 0;
  const cIJQString* text = nullptr;  // lines separated by "\n"
  sint32 anchorLeft = 0, anchorTop = 0, anchorRight = 0, anchorBottom = 0;  // screen coordinates
  uint32 textColor = 0;        // 0x00RRGGBB
  uint32 backColor = 0xFFFFE0;
  uint32 borderColor = 0;
  uint32 tipId = 0;            // written by the manager
};

// Where a box of w x h goes for the placement flags and the anchor; the flags
// below kTipAtPoint mean kTipBelowCentred.
cJQRect JQToolTipPlace(uint32 flags, const cJQRect& anchor, sint32 w, sint32 h);

// The tooltip window's interface.
class cIJQWinToolTip : public cIJQUnknown {
 public:
  virtual cIJQWin* GetWindow() = 0;
  virtual bool SetFont(cIJQFont* font, uint8 marginX, uint8 marginY) = 0;
  virtual bool SetRequest(const sJQToolTipRequest* request) = 0;

 protected:
  ~cIJQWinToolTip() = default;
};

class cJQWinToolTipWin : public cJQWin, public cIJQWinToolTip {
 public:
  cJQWinToolTipWin();
  ~cJQWinToolTipWin() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }
  cIJQWin* GetWindow() override { return this; }
  bool SetFont(cIJQFont* font, uint8 marginX, uint8 marginY) override;
  bool SetRequest(const sJQToolTipRequest* request) override;

  bool ProcessMessage(cJQWinMessage* message) override;
  bool Create() override;
  bool Destroy() override;
  bool Draw() override;

  // Renders the caption into the surface and places the window by the
  // placement table inside the main window. False without caption, surface
  // or font.
  virtual bool Render();
  virtual bool ColorToPixel(uint32* out, uint32 rgb);

  const cJQRect& GetBox() const { return mBox; }
  const cJQRect& GetAnchor() const { return mAnchor; }
  uint32 GetPlacement() const { return mnPlacement; }
  cIJQDrawSurface* GetSurface() const { return mpSurface; }

 private:
  cIJQFont* mpFont = nullptr;  // counted
  uint8 mnMarginX = 0, mnMarginY = 0;
  cIJQDrawSurface* mpSurface = nullptr;  // counted
  cJQRect mBox;
  cJQRect mAnchor;
  uint32 mnTextRGB = 0, mnBackRGB = 0xFFFFE0, mnBorderRGB = 0;
  uint32 mnTextColor = 0, mnBackColor = 0, mnBorderColor = 0;  // pixels of the surface
  uint32 mnPlacement = kTipBelowCentred;
};

// The tooltip manager's interface.
class cIJQWinToolTipMgr : public cIJQValueMessageListener {
 public:
  virtual bool Start(cIJQFont* font, uint8 marginX, uint8 marginY) = 0;
  virtual bool Stop() = 0;
  virtual ~cIJQWinToolTipMgr() = default;
};

class cJQWinToolTipMgr : public cIJQWinToolTipMgr {
 public:
  cJQWinToolTipMgr();
  ~cJQWinToolTipMgr() override;
  cJQWinToolTipMgr(const cJQWinToolTipMgr&) = delete;
  cJQWinToolTipMgr& operator=(const cJQWinToolTipMgr&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  bool DoMessage(cJQValueMessage* message) override;
  bool Start(cIJQFont* font, uint8 marginX, uint8 marginY) override;
  bool Stop() override;

  // The pacing tick, as the timer's posted message runs it.
  void Tick();
  bool IsStarted() const { return mbStarted; }
  bool IsShown() const { return mbShown; }
  uint32 GetCurrentId() const { return mnCurrent; }
  sint32 GetTickCount() const { return mnTicks; }
  bool IsTimerActive() const { return mTimer.IsActive(); }
  // The pacing run the timer's ticks belong to (their first word).
  uint32 GetPacing() const { return mnPacing; }

 private:
  static void TimerCallback(uintptr_t pacing);
  cIJQWinToolTip* FindWindow();  // no reference added
  void Show(sJQToolTipRequest* request);
  void Update(sJQToolTipRequest* request);
  void ShowNow(uint32 id);
  void Hide(uint32 id);
  void PostNotice(uint32 type, uint32 id);

  uint32 mnRefCount = 0;
  bool mbStarted = false;
  cJQCallbackTimer mTimer;
  sint32 mnDelayTicks = 1;
  sint32 mnTimeoutTicks = 3;
  sint32 mnTicks = 0;
  bool mbShown = false;
  uint32 mnIdCounter = 0;
  uint32 mnCurrent = 0xFFFFFFFF;
  // Counts the restarts of the pacing timer; the timer's ticks carry it.
  uint32 mnPacing = 0;
};

cIJQUnknown* JQNewWinToolTipMgr();
