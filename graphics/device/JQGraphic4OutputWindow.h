#pragma once
// The output window: the one window the program draws into, a system service (0xFB6372EE,
// priority 1500002) that owns the window class "{0xdb637c87}" and the window, turns window
// messages into events for its listeners ("CanvasEvent", "CanvasSizeMoveEvent",
// "CanvasCloseEvent", "MouseEvent", "KeyEvent", "PostedMsgEvent"), drives redraws from the
// framework's tick and switches the framework's ticking on and off (minimised, screen saver
// running, window being dragged, paused while the device is not ready).
#include <string>
#include <vector>

#include "framework/core/JQAttributeObject.h"
#include "framework/core/JQSystemService.h"
#include "framework/core/JQWinMsgHandler.h"
#include "graphics/device/JQGraphic4MonitorInfo.h"
#include "platform/win/JQWinMessages.h"

constexpr uint32 kIIDJQGraphic4OutputWindow = 0xBB6377FA;
constexpr uint32 kIIDJQGraphic4OutputWindowEvents = 0x5B637209;
constexpr sint32 kJQGraphic4OutputWindowPriority = 1500002;
// The window's private message, posted from any thread; its wParam becomes "PostedMsgEvent".
constexpr nJQWin::UINT kJQGraphic4PostedMessage = 1794;
constexpr const char* kJQGraphic4OutputWindowClass = "{0xdb637c87}";
// The framework's UTF-8 code page: the character code page of this platform.
constexpr uint32 kJQCodePageUTF8 = 8;

// Offered every message of the output window before the window handles it. The one hook
// interface of the program (the application and the input-method manager answer it).
constexpr uint32 kIIDJQGraphic4WindowMessageHook = 0xCAD6CBF0;
class cIJQGraphic4WindowMessageHook : public cIJQUnknown {
 public:
  // Sets *handled to take the message; the result is then the window procedure's.
  virtual nJQWin::LRESULT HookMessage(nJQWin::HWND window, nJQWin::UINT message, nJQWin::WPARAM wParam,
                                      nJQWin::LPARAM lParam, bool* handled) = 0;

 protected:
  ~cIJQGraphic4WindowMessageHook() = default;
};

class cJQGraphic4OutputWindow : public cJQAttributeObject, public cIJQSystemService, public cIJQWinMsgHandler {
 public:
  // Style flags.
  static constexpr uint32 kStyleResizable = 0x1, kStyleMinimiseBox = 0x2, kStyleMaximiseBox = 0x4,
                          kStyleCaption = 0x8;
  // Behaviour flags.
  static constexpr uint32 kEqualStepSizing = 0x1, kScreenSaverAllowed = 0x2, kSleepWhileInactive = 0x4,
                          kRedrawEveryTick = 0x8, kTickWhileMinimised = 0x10;

  cJQGraphic4OutputWindow();
  ~cJQGraphic4OutputWindow() override;

  // 0xBB6377FA, 0x5B637209, 1 and 0x3B253DC7: the window; 0x287FB697 the service part;
  // 0xE98B2F57 the message-handler part; 0xFB859324 the window without a reference.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQAttributeObject::AddRef(); }
  uint32 Release() override { return cJQAttributeObject::Release(); }
  const cAttributeInfoTable& GetAttributeInfoTable() override;

  // Service part.
  uint32 GetServiceId() override { return mnServiceId; }
  void SetServiceId(uint32 id) override { mnServiceId = id; }
  sint32 GetPriority() override { return kJQGraphic4OutputWindowPriority; }
  bool IsRunning() override { return mbRunning; }
  void SetRunning(bool running) override { mbRunning = running; }
  bool Start() override;
  bool Stop() override;
  bool Tick(uint32 passNumber) override;
  bool Idle(uint32) override { return true; }
  sint32 GetTickPriority() override { return kJQGraphic4OutputWindowPriority; }

  // The message-handler part does nothing with a message and reports it taken.
  bool ProcessMessage(cJQWinMessage*) override { return true; }

  // Window operations.
  void SetStyle(sint32 flags);  // -1 keeps the flags
  void SetTitle(const char* utf8);
  void SetClientSize(sint32 width, sint32 height);
  void SetMinimumClientSize(sint32 width, sint32 height);
  // Shrinks to at most the monitor's work area minus 10 pixels each way and centres there.
  void CenterOnMonitor(cJQGraphic4MonitorInfo* monitor);
  void SetBehaviourFlags(uint32 flags);
  void Activate(bool active);
  void BeginNoPaint();
  void EndNoPaint();
  void RequestRedraw();
  void FillBackground();
  uint32 GetStyle() const { return mnStyleFlags; }
  void GetTitle(std::string* out) const {
    if (out) *out = msTitle;
  }
  void GetClientRectScreen(nJQWin::RECT* out) const;
  void GetMinimumClientSize(sint32* width, sint32* height) const;
  uint32 GetBehaviourFlags() const { return mnBehaviourFlags; }
  bool IsActive() const;
  bool IsMinimised() const;
  bool IsMaximised() const;
  bool IsPaintEnabled() const { return mnNoPaintDepth == 0; }
  void SetFullScreen(bool fullScreen);
  void SetPaused(bool paused);
  bool IsFullScreen() const { return mbFullScreen; }
  bool IsPaused() const { return mbPaused; }
  nJQWin::HWND GetWindowHandle() const { return mhWnd; }
  nJQWin::ATOM GetClassAtom() const { return mnClassAtom; }
  void* GetMonitor() const;
  // False when adding a hook already present or removing an absent one; added hooks are
  // referenced until removed or the window stops.
  bool SetMessageHook(cIJQGraphic4WindowMessageHook* hook, bool add);

  // The background colour, RGB(2, 94, 168).
  static constexpr nJQWin::DWORD kBackground = 2u | (94u << 8) | (168u << 16);

 private:
  static nJQWin::LRESULT WindowProc(nJQWin::HWND hwnd, nJQWin::UINT message, nJQWin::WPARAM wParam,
                                             nJQWin::LPARAM lParam);
  nJQWin::LRESULT HandleMessage(nJQWin::UINT message, nJQWin::WPARAM wParam, nJQWin::LPARAM lParam);

  void UpdateTicking();
  void SaveRect();
  void ApplyRect();
  void EndSizeMove();
  void OnPaint();
  void OnChar(nJQWin::WPARAM unit, nJQWin::LPARAM lParam);
  void OnSizing(nJQWin::WPARAM edge, nJQWin::RECT* rect);
  void StartMouseTracking();
  void ReadMouseSettings();
  void WriteBackMouseSettings();
  void SendCanvas(sint32 kind);
  void SendSizeMove(sint32 flags, bool zeroRect);
  void SendMouse(sint32 kind, sint32 x, sint32 y, sint32 modifiers, bool doubleClick = false, sint32 delta = 0,
                 float amount = 0);
  void SendKey(sint32 kind, sint32 code, sint32 repeat, sint32 modifiers);
  static sint32 KeyModifiers();
  static sint32 MouseModifiers(nJQWin::WPARAM keys);

  uint32 mnServiceId;
  bool mbRunning = false;
  uint32 mnStyleFlags = 15;
  uint32 mnBehaviourFlags = 10;
  bool mbFullScreen = false, mbPaused = false, mbInSizeMove = false, mbSizedDuringMove = false,
       mbMovedDuringMove = false, mbMouseTracking = false, mbRedrawPending = false;
  uint32 mnHighSurrogate = 0;  // the first unit of a character outside the basic plane, 0 when none
  std::string msTitle;
  sint32 mnNoPaintDepth = 0;
  sint32 mnMinWidth = 0, mnMinHeight = 0;
  nJQWin::RECT mSaved{0, 0, 0, 0};
  nJQWin::ATOM mnClassAtom = 0;
  nJQWin::HWND mhWnd = nullptr;
  nJQWin::DWORD mnWindowStyle = 0xC80000;
  nJQWin::DWORD mnExStyle = 0;
  uint32 mnCodePage = kJQCodePageUTF8;
  struct sMouseSetting {
    nJQWin::UINT get, set;
    nJQWin::UINT value = 0;
    bool read = false;
  };
  sMouseSetting mMouseSettings[3];
  std::vector<cIJQGraphic4WindowMessageHook*> mHooks;
};

// What the graphics director's factory for class 0xBB637286 makes (count 0).
cIJQUnknown* JQNewGraphic4OutputWindow();
