/*
 * Runs the main window: Start creates it, WindowProc turns its Win32 messages into events, and
 * Stop takes it down again. WindowProc finds the object through the window's user data, offers the
 * message to the hooks and then passes it to HandleMessage, which sends events through the Send
 * helpers. mSaved holds the client rectangle of the normal window state in screen coordinates;
 * SaveRect fills it and ApplyRect moves the window to it. UpdateTicking decides from the window's
 * state whether the framework ticks, and mbRedrawPending with mnNoPaintDepth decides whether a
 * paint message leads to drawing.
 */
#include "graphics/device/JQGraphic4OutputWindow.h"

#include <algorithm>

#include "framework/core/JQFrameWork.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/JQGraphic4Interfaces.h"
#include "platform/win/JQWinMonitor.h"
#include "platform/win/JQWinThread.h"
#include "platform/win/JQWinWindowState.h"

using namespace nJQWin;

namespace {

// Edges of WM_SIZING.
constexpr WPARAM WMSZ_LEFT = 1, WMSZ_RIGHT = 2, WMSZ_TOP = 3, WMSZ_TOPLEFT = 4, WMSZ_TOPRIGHT = 5, WMSZ_BOTTOM = 6,
                 WMSZ_BOTTOMLEFT = 7, WMSZ_BOTTOMRIGHT = 8;

cIJQFrameWork* FrameWork() { return JQFrameWorkInstance(); }

bool FrameWorkTicking() {
  cIJQFrameWork* f = FrameWork();
  return f && f->IsTicking();
}

// Does nothing without a framework or its W32 interface. The reference got from the query is given
// back after the call.
void SetFrameWorkMainWindow(HWND hwnd) {
  cIJQFrameWork* f = FrameWork();
  void* p = nullptr;
  if (!f || !f->QueryInterface(kIIDJQFrameWorkW32, &p)) return;
  auto* w32 = static_cast<cIJQFrameWorkW32*>(p);
  w32->SetMainWindow(hwnd);
  w32->Release();
}

// The UTF-8 bytes of a code point.
int Utf8(uint32 cp, unsigned char out[4]) {
  if (cp < 0x80) {
    out[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  // U+20AC takes this branch and becomes E2 82 AC: the top 4 bits go into the first byte and 6
  // bits into each that follows.
  if (cp < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

// Passed through the LPARAM of EnumDisplayMonitors to FillOtherMonitor. The origin is the client
// area's top left corner on the screen, needed to turn screen coordinates into client ones.
struct sFillOthers {
  HMONITOR own;
  HWND hwnd;
  POINT origin;
};

}  // namespace

// Each entry pairs the action that reads a setting with the one that writes it. WM_SETTINGCHANGE
// names the writing action, so HandleMessage looks entries up by set and reads them by get.
cJQGraphic4OutputWindow::cJQGraphic4OutputWindow() : mnServiceId(kJQGraphic4OutputWindowService) {
  mMouseSettings[0].get = SPI_GETCURSORSHADOW;
  mMouseSettings[0].set = SPI_SETCURSORSHADOW;
  mMouseSettings[1].get = SPI_GETMOUSETRAILS;
  mMouseSettings[1].set = SPI_SETMOUSETRAILS;
  mMouseSettings[2].get = SPI_GETMOUSESONAR;
  mMouseSettings[2].set = SPI_SETMOUSESONAR;
}

cJQGraphic4OutputWindow::~cJQGraphic4OutputWindow() {
  for (cIJQGraphic4WindowMessageHook* h : mHooks) h->Release();
  if (mhWnd && IsWindow(mhWnd)) {
    // With the user data cleared, messages sent during DestroyWindow go to DefWindowProcA and not
    // into an object that is being destroyed.
    SetWindowLongPtrA(mhWnd, GWLP_USERDATA, 0);
    DestroyWindow(mhWnd);
  }
}

// The result is an untyped pointer, so the cast decides which base it points to; a caller has to
// read it back as that same base.
bool cJQGraphic4OutputWindow::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  switch (iid) {
    case kIIDJQGraphic4OutputWindow:
    case kIIDJQGraphic4OutputWindowEvents:
      *out = static_cast<cJQAttributeObject*>(this);
      AddRef();
      return true;
    case kIIDJQSystemService:
      *out = static_cast<cIJQSystemService*>(this);
      AddRef();
      return true;
    case kIIDJQWinMsgHandler:
      *out = static_cast<cIJQWinMsgHandler*>(this);
      AddRef();
      return true;
    default:
      return cJQAttributeObject::QueryInterface(iid, out);
  }
}

const cAttributeInfoTable& cJQGraphic4OutputWindow::GetAttributeInfoTable() {
  return JQGraphic4OutputWindowInfoTable();
}

// ---- Service ----

bool cJQGraphic4OutputWindow::Start() {
  mnCodePage = kJQCodePageUTF8;  // the keyboard's text arrives as Unicode here
  WNDCLASSA wc{};
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = &cJQGraphic4OutputWindow::WindowProc;
  wc.lpszClassName = kJQGraphic4OutputWindowClass;
  mnClassAtom = RegisterClassA(&wc);
  mhWnd = CreateWindowExA(0, kJQGraphic4OutputWindowClass, "", WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  if (mhWnd) {
    // Messages sent while CreateWindowExA ran found no user data and got default handling; from
    // here on they reach this object.
    SetWindowLongPtrA(mhWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ShowWindow(mhWnd, SW_HIDE);
    UpdateWindow(mhWnd);
    // Gives mSaved its first value from the place and size the system chose, so later resizing has
    // a corner to start from.
    GetClientRectScreen(&mSaved);
    SetFrameWorkMainWindow(mhWnd);
    // Fires every 2 seconds. WM_TIMER then checks the ticking conditions again, which is how a
    // screen saver that has started or ended gets noticed.
    SetTimer(mhWnd, 0, 2000, nullptr);
  }
  if (cIJQFrameWork* f = FrameWork()) f->JoinTickList(this);
  SetBehaviourFlags(10);
  // Must run before the mouse first enters the window, because StartMouseTracking switches these
  // settings off and the values read here are what gets written back.
  ReadMouseSettings();
  return true;
}

bool cJQGraphic4OutputWindow::Stop() {
  // Sent first, while the window still exists and the hooks are still registered.
  if (mhWnd) SendCanvas(0);
  for (cIJQGraphic4WindowMessageHook* h : mHooks) h->Release();
  mHooks.clear();
  if (mhWnd) {
    KillTimer(mhWnd, 0);
    // Cleared before DestroyWindow, so the messages of the destruction do not come back into
    // HandleMessage.
    SetWindowLongPtrA(mhWnd, GWLP_USERDATA, 0);
    DestroyWindow(mhWnd);
    mhWnd = nullptr;
    SetFrameWorkMainWindow(nullptr);
  }
  if (cIJQFrameWork* f = FrameWork()) f->LeaveTickList(this);
  // Has to follow DestroyWindow, since Windows does not unregister a class that still has a
  // window.
  UnregisterClassA(kJQGraphic4OutputWindowClass, nullptr);
  mnClassAtom = 0;
  WriteBackMouseSettings();
  // Give the screen saver and power saving back to the system.
  SetThreadExecutionState(ES_CONTINUOUS);
  return true;
}

// Only marks the window for repainting; the drawing event goes out later from OnPaint. While
// painting is held back the flag is set without invalidating, and EndNoPaint makes up for it.
bool cJQGraphic4OutputWindow::Tick(uint32) {
  if (mnBehaviourFlags & kRedrawEveryTick) {
    mbRedrawPending = true;
    if (mnNoPaintDepth == 0 && mhWnd) InvalidateRect(mhWnd, nullptr, FALSE);
  }
  return true;
}

// ---- Window procedure ----

LRESULT cJQGraphic4OutputWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<cJQGraphic4OutputWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcA(hwnd, message, wParam, lParam);
  // A hook may remove itself while it runs: walk a referenced copy.
  std::vector<cIJQGraphic4WindowMessageHook*> hooks = self->mHooks;
  for (cIJQGraphic4WindowMessageHook* h : hooks) h->AddRef();
  bool handled = false;
  LRESULT result = 0;
  for (cIJQGraphic4WindowMessageHook* h : hooks) {
    // The first hook that sets handled ends the search and its result is returned; later hooks and
    // HandleMessage do not see the message.
    if (!handled) result = h->HookMessage(hwnd, message, wParam, lParam, &handled);
  }
  for (cIJQGraphic4WindowMessageHook* h : hooks) h->Release();
  if (handled) return result;
  // Events may release the last outside reference of the window: keep it alive meanwhile.
  self->AddRef();
  result = self->HandleMessage(message, wParam, lParam);
  self->Release();
  return result;
}

LRESULT cJQGraphic4OutputWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND hwnd = mhWnd;
  switch (message) {
    case WM_MOVE: {
      // Bits of the size and move event: 0x1 moved, 0x2 sized, 0x4 maximised, 0x8 minimised, 0x10
      // inside a drag loop, 0x20 end of that loop.
      sint32 flags = 0x1;
      if (mbInSizeMove) {
        flags |= 0x10;
        mbMovedDuringMove = true;
      }
      SaveRect();
      // Windows parks a minimised window far off the screen, so such a move is not reported.
      if (!IsMinimised()) SendSizeMove(flags, false);
      return 0;
    }
    case WM_SIZE: {
      sint32 flags;
      bool zero = false;
      if (wParam == SIZE_RESTORED) {
        flags = 0x2;
        if (mbInSizeMove) {
          flags |= 0x10;
          mbSizedDuringMove = true;
        }
      } else if (wParam == SIZE_MINIMIZED) {
        // 0x2 and 0x8 together. The event carries an empty rectangle, because a minimised window
        // has no useful client area.
        flags = 0xA;
        zero = true;
      } else if (wParam == SIZE_MAXIMIZED) {
        flags = 0x6;
      } else {
        return 0;
      }
      UpdateTicking();
      // Saved before the event goes out, so handlers that read or change the size start from the
      // new rectangle.
      SaveRect();
      SendSizeMove(flags, zero);
      return 0;
    }
    case WM_ACTIVATE:
      UpdateTicking();
      SendCanvas(LOWORD(wParam) == WA_INACTIVE ? 2 : 1);
      // The high word is non-zero for a minimised window. Kind 9 thus follows kind 1 when a
      // minimised window is activated by something other than a mouse click.
      if (LOWORD(wParam) == WA_ACTIVE && HIWORD(wParam) != 0) SendCanvas(9);
      return 0;
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_CLOSE: {
      cAttributeValueNone none(kTypeIdNoEventData);
      // A true answer from a handler keeps the window open. Otherwise it is only hidden and the
      // framework is asked to quit; Stop destroys it.
      if (SendQuery(kMsgCanvasCloseEvent, 0, &none)) return 0;
      ShowWindow(hwnd, SW_HIDE);
      if (cIJQFrameWork* f = FrameWork()) f->RequestQuit(0);
      return 0;
    }
    case WM_ERASEBKGND:
      // While the framework ticks, or in full screen, the old picture stays until the next
      // drawing, which avoids flicker. Returning 1 tells Windows that no further erasing is
      // needed.
      if (!FrameWorkTicking() && !mbFullScreen) FillBackground();
      return 1;
    case WM_SETTINGCHANGE:
      // The user changed a mouse setting, so the stored value is read again and the new choice is
      // written back later. This class's own writes pass 0 as the last argument, so they broadcast
      // no such message.
      for (sMouseSetting& s : mMouseSettings)
        if (wParam == s.set) s.read = SystemParametersInfoA(s.get, 0, &s.value, 0) != FALSE;
      return 0;
    case WM_ACTIVATEAPP:
      UpdateTicking();
      SendCanvas(wParam ? 5 : 6);
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      if (!info) return 0;
      // Windows wants the minimum size of the whole window, so the frame is added to the client
      // minimum. Only the differences of the edges are used; the position does not matter.
      RECT r{mSaved.left, mSaved.top, mSaved.left + mnMinWidth, mSaved.top + mnMinHeight};
      AdjustWindowRectEx(&r, mnWindowStyle, FALSE, mnExStyle);
      info->ptMinTrackSize = POINT{r.right - r.left, r.bottom - r.top};
      return 0;
    }
    case WM_INPUTLANGCHANGE:
      mnCodePage = kJQCodePageUTF8;
      return DefWindowProcA(hwnd, message, wParam, lParam);
    case WM_DISPLAYCHANGE:
      SendCanvas(8);
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      // Kind 5 is a key press, 6 a release and 4 typed text. The low word of lParam is the repeat
      // count. System keys end here too and do not reach DefWindowProcA.
      if (!mbPaused) SendKey(5, static_cast<sint32>(wParam), LOWORD(static_cast<UINT_PTR>(lParam)), KeyModifiers());
      return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (!mbPaused) SendKey(6, static_cast<sint32>(wParam), LOWORD(static_cast<UINT_PTR>(lParam)), KeyModifiers());
      return 0;
    case WM_CHAR:
      if (!mbPaused) OnChar(wParam, lParam);
      return 0;
    case WM_TIMER:
      // The screen-saver timeout is never rewritten here: while the behaviour flags forbid the
      // saver, the execution state keeps the display awake (SetBehaviourFlags).
      UpdateTicking();
      SendCanvas(7);
      return 0;
    case WM_MOUSEMOVE:
      if (mbPaused) return 0;
      StartMouseTracking();
      SendMouse(13, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), MouseModifiers(wParam));
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK: {
      if (mbPaused) return 0;
      StartMouseTracking();
      // Capture brings the button's release to this window even when the pointer has left it by
      // then.
      SetCapture(hwnd);
      // Relies on the order of the message numbers: down, up and double click of the left button,
      // then of the right, then of the middle one.
      const sint32 kind = message <= WM_LBUTTONDBLCLK ? 7 : message <= WM_RBUTTONDBLCLK ? 8 : 9;
      const bool dbl = message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK || message == WM_MBUTTONDBLCLK;
      SendMouse(kind, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), MouseModifiers(wParam), dbl);
      return 0;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
      if (mbPaused) return 0;
      ReleaseCapture();
      const sint32 kind = message == WM_LBUTTONUP ? 10 : message == WM_RBUTTONUP ? 11 : 12;
      SendMouse(kind, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), MouseModifiers(wParam));
      return 0;
    }
    case WM_MOUSEWHEEL: {
      if (mbPaused) return 0;
      StartMouseTracking();
      // Wheel messages carry screen coordinates, unlike the other mouse messages, so they are
      // converted to match the client coordinates of the other events.
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ScreenToClient(hwnd, &p);
      UINT lines = 1;
      if (!SystemParametersInfoA(SPI_GETWHEELSCROLLLINES, 0, &lines, 0)) lines = 1;
      // One wheel notch is 120, and the factor below is 1/120: a delta of 120 with 3 lines per
      // notch gives an amount of 3.0, and -60 gives -1.5.
      const sint32 delta = GET_WHEEL_DELTA_WPARAM(wParam);
      SendMouse(14, p.x, p.y, MouseModifiers(wParam), false, delta,
                static_cast<float>(delta) * static_cast<float>(lines) * 0.008333334f);
      return 0;
    }
    case WM_SIZING:
      // OnSizing changes the proposed rectangle in place, and Windows uses it as the new size.
      if (mnBehaviourFlags & kEqualStepSizing) OnSizing(wParam, reinterpret_cast<RECT*>(lParam));
      return 1;
    case WM_ENTERSIZEMOVE:
      mbInSizeMove = true;
      UpdateTicking();
      return 0;
    case WM_EXITSIZEMOVE:
      EndSizeMove();
      return 0;
    case WM_CAPTURECHANGED:
      // Losing the capture also ends a drag loop. If WM_EXITSIZEMOVE comes as well, EndSizeMove
      // finds the flag already cleared and sends no second event.
      if (mbInSizeMove) EndSizeMove();
      return 0;
    case WM_MOUSELEAVE:
      if (mbPaused) return 0;
      mbMouseTracking = false;
      // Undoes what StartMouseTracking switched off, so the rest of the desktop keeps the user's
      // pointer settings.
      WriteBackMouseSettings();
      SendMouse(20, 0, 0, 0);
      return 0;
    case kJQGraphic4PostedMessage: {
      cJQGraphic4PostedMsgEventData data(sJQPostedMsgEvent{static_cast<sint32>(wParam)});
      SendEvent(kMsgPostedMsgEvent, 0, &data);
      return 0;
    }
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

// ---- Helpers of the window procedure ----

void cJQGraphic4OutputWindow::UpdateTicking() {
  cIJQFrameWork* f = FrameWork();
  if (!f) return;
  BOOL saverRunning = FALSE;
  if (!SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &saverRunning, 0)) saverRunning = FALSE;
  const bool want =
      !saverRunning && (!IsMinimised() || (mnBehaviourFlags & kTickWhileMinimised)) && !mbInSizeMove && !mbPaused;
  f->SetTicking(want);
}

// Full-screen, minimised and maximised rectangles are left out, so mSaved stays the one to return
// to.
void cJQGraphic4OutputWindow::SaveRect() {
  if (mbFullScreen || IsMinimised() || IsMaximised()) return;
  GetClientRectScreen(&mSaved);
}

void cJQGraphic4OutputWindow::ApplyRect() {
  if (!mhWnd || mbFullScreen || IsMinimised() || IsMaximised()) return;
  RECT r = mSaved;
  // Grows the client rectangle to the outer one that MoveWindow expects, using the stored styles.
  // With a frame of 8 and a top of 31, {100, 100, 900, 700} becomes {92, 69, 908, 708}, a window
  // of 816 by 639.
  AdjustWindowRectEx(&r, mnWindowStyle, FALSE, mnExStyle);
  MoveWindow(mhWnd, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

void cJQGraphic4OutputWindow::EndSizeMove() {
  if (!mbInSizeMove) return;  // a lone end of a loop changes nothing
  // Collected before the next line clears the flags: a loop that only moved the window gives 0x21.
  const sint32 flags = (mbSizedDuringMove ? 0x2 : 0) | (mbMovedDuringMove ? 0x1 : 0) | 0x20;
  // Must be cleared before UpdateTicking, which keeps ticking off while mbInSizeMove is set.
  mbInSizeMove = mbSizedDuringMove = mbMovedDuringMove = false;
  SaveRect();
  UpdateTicking();
  SendSizeMove(flags, false);
}

static BOOL FillOtherMonitor(HMONITOR monitor, HDC, RECT* part, LPARAM data) {
  auto* f = reinterpret_cast<sFillOthers*>(data);
  if (monitor != f->own) {
    // The enumeration hands over the part of the client area on this monitor in screen
    // coordinates. With the origin at (1800, 100), {1920, 100, 2600, 700} becomes {120, 0, 800,
    // 600}.
    RECT client{part->left - f->origin.x, part->top - f->origin.y, part->right - f->origin.x,
                part->bottom - f->origin.y};
    JQFillClientArea(f->hwnd, &client, cJQGraphic4OutputWindow::kBackground);
  }
  return TRUE;
}

void cJQGraphic4OutputWindow::OnPaint() {
  // Gives up some processor time per paint while another window is active.
  if (!IsActive() && (mnBehaviourFlags & kSleepWhileInactive)) Sleep(15);
  PAINTSTRUCT ps;
  BeginPaint(mhWnd, &ps);
  if (FrameWorkTicking() && mbRedrawPending) {
    if (mnNoPaintDepth != 0) {
      // Painting is held back, so only the background is shown. The pending flag stays set, and
      // the drawing event follows after the last EndNoPaint.
      FillBackground();
    } else {
      // Cleared before the event, so a redraw requested by a handler while it draws is not lost.
      mbRedrawPending = false;
      if (!mbFullScreen) {
        // Parts of the window on another monitor than its own are not drawn by the device.
        RECT screen;
        GetClientRectScreen(&screen);
        sFillOthers f{MonitorFromWindow(mhWnd, MONITOR_DEFAULTTONULL), mhWnd, POINT{screen.left, screen.top}};
        EnumDisplayMonitors(nullptr, &screen, &FillOtherMonitor, reinterpret_cast<LPARAM>(&f));
      }
      SendCanvas(3);
    }
  }
  EndPaint(mhWnd, &ps);
}

void cJQGraphic4OutputWindow::OnChar(WPARAM unit, LPARAM lParam) {
  // The display delivers typed text as UTF-16 units; each character becomes one key event
  // per UTF-8 byte. A high surrogate waits for its low half; an unpaired half is dropped
  // (nothing is sent out of order).
  const uint32 u = static_cast<uint32>(unit & 0xFFFF);
  uint32 cp;
  if (u >= 0xD800 && u <= 0xDBFF) {
    mnHighSurrogate = u;
    return;
  }
  if (u >= 0xDC00 && u <= 0xDFFF) {
    if (!mnHighSurrogate) return;
    // D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, which goes out as the four
    // bytes F0 9F 98 80.
    cp = 0x10000 + ((mnHighSurrogate - 0xD800) << 10) + (u - 0xDC00);
  } else {
    cp = u;
  }
  // Also drops a high half that was waiting when an ordinary character came instead of its
  // partner.
  mnHighSurrogate = 0;
  unsigned char bytes[4];
  const int n = Utf8(cp, bytes);
  const sint32 repeat = LOWORD(static_cast<UINT_PTR>(lParam));
  // Bytes are sent as signed values, so F0 arrives as -16; a receiver has to cast back to an
  // unsigned byte. The repeat count goes with each byte.
  for (int i = 0; i < n; ++i) SendKey(4, static_cast<sint32>(static_cast<sint8>(bytes[i])), repeat, 0);
}

// Gives width and height the same change in pixels, not the same ratio. Dragging the right edge
// from 900 to 950 gives d = 50 and moves the bottom from 700 to 750. At a corner only the vertical
// movement counts; the horizontal proposal is overwritten.
void cJQGraphic4OutputWindow::OnSizing(WPARAM edge, RECT* r) {
  if (!r || !mhWnd) return;
  RECT cur;
  GetWindowRect(mhWnd, &cur);
  LONG d;
  switch (edge) {
    case WMSZ_LEFT: d = r->left - cur.left; r->top = cur.top + d; break;
    case WMSZ_RIGHT: d = r->right - cur.right; r->bottom = cur.bottom + d; break;
    case WMSZ_TOP:
    case WMSZ_TOPLEFT: d = r->top - cur.top; r->left = cur.left + d; break;
    // The two edges grow in opposite directions here: moving the top up by 10 gives d = -10, so
    // the right edge has to move by +10.
    case WMSZ_TOPRIGHT: d = r->top - cur.top; r->right = cur.right - d; break;
    case WMSZ_BOTTOM:
    case WMSZ_BOTTOMRIGHT: d = r->bottom - cur.bottom; r->right = cur.right + d; break;
    case WMSZ_BOTTOMLEFT: d = r->bottom - cur.bottom; r->left = cur.left - d; break;
    default: break;
  }
}

void cJQGraphic4OutputWindow::StartMouseTracking() {
  if (mbMouseTracking) return;
  // Windows reports leaving once per request, so the flag stays set until WM_MOUSELEAVE clears it
  // and the next mouse message asks again.
  mbMouseTracking = true;
  TRACKMOUSEEVENT t{sizeof(TRACKMOUSEEVENT), TME_LEAVE, mhWnd, 0};
  TrackMouseEvent(&t);
  // Settings that could not be read are left alone, since there would be no value to restore.
  for (sMouseSetting& s : mMouseSettings)
    if (s.read) SystemParametersInfoA(s.set, 0, nullptr, 0);  // off while the mouse is over the window
}

void cJQGraphic4OutputWindow::ReadMouseSettings() {
  for (sMouseSetting& s : mMouseSettings) s.read = SystemParametersInfoA(s.get, 0, &s.value, 0) != FALSE;
}

void cJQGraphic4OutputWindow::WriteBackMouseSettings() {
  // The value goes into both parameters because the actions differ: mouse trails take it from the
  // second argument, cursor shadow and sonar from the third.
  for (sMouseSetting& s : mMouseSettings)
    if (s.read) SystemParametersInfoA(s.set, s.value, reinterpret_cast<void*>(static_cast<UINT_PTR>(s.value)), 0);
}

// GetKeyState is negative while a key is down. The bits are the same as in MouseModifiers, so
// handlers can test key and mouse events alike.
sint32 cJQGraphic4OutputWindow::KeyModifiers() {
  sint32 m = 0;
  if (GetKeyState(VK_SHIFT) < 0) m |= 0x1;
  if (GetKeyState(VK_CONTROL) < 0) m |= 0x2;
  if (GetKeyState(VK_MENU) < 0) m |= 0x4;
  if (GetKeyState(VK_LBUTTON) < 0) m |= 0x10;
  if (GetKeyState(VK_RBUTTON) < 0) m |= 0x20;
  if (GetKeyState(VK_MBUTTON) < 0) m |= 0x40;
  return m;
}

sint32 cJQGraphic4OutputWindow::MouseModifiers(WPARAM keys) {
  sint32 m = 0;
  if (keys & MK_SHIFT) m |= 0x1;
  if (keys & MK_CONTROL) m |= 0x2;
  // The mouse message's key flags have no bit for Alt, so its state is asked for separately.
  if (GetKeyState(VK_MENU) < 0) m |= 0x4;
  if (keys & MK_LBUTTON) m |= 0x10;
  if (keys & MK_RBUTTON) m |= 0x20;
  if (keys & MK_MBUTTON) m |= 0x40;
  return m;
}

// Kinds sent here: 0 stop, 1 and 2 window activated and deactivated, 3 draw, 4 style changed, 5
// and 6 application activated and deactivated, 7 timer, 8 display changed, 9 activated while
// minimised.
void cJQGraphic4OutputWindow::SendCanvas(sint32 kind) {
  cJQGraphic4CanvasEventData data(sJQKindEvent{kind});
  SendEvent(kMsgCanvasEvent, 0, &data);
}

void cJQGraphic4OutputWindow::SendSizeMove(sint32 flags, bool zeroRect) {
  RECT r{0, 0, 0, 0};
  if (!zeroRect) GetClientRectScreen(&r);
  cJQGraphic4SizeMoveEventData data(sJQSizeMoveEvent{r.left, r.top, r.right, r.bottom, flags});
  SendEvent(kMsgCanvasSizeMoveEvent, 0, &data);
}

void cJQGraphic4OutputWindow::SendMouse(sint32 kind, sint32 x, sint32 y, sint32 modifiers, bool doubleClick,
                                        sint32 delta, float amount) {
  cJQGraphic4MouseEventData data(sJQMouseEvent{kind, x, y, modifiers, doubleClick ? 1u : 0u, delta, amount});
  SendEvent(kMsgMouseEvent, 0, &data);
}

void cJQGraphic4OutputWindow::SendKey(sint32 kind, sint32 code, sint32 repeat, sint32 modifiers) {
  cJQGraphic4KeyEventData data(sJQKeyEvent{kind, code, repeat, modifiers});
  SendEvent(kMsgKeyEvent, 0, &data);
}

// ---- Window operations ----

void cJQGraphic4OutputWindow::SetStyle(sint32 flags) {
  // -1 keeps the stored flags and only applies them again, as SetFullScreen does on leaving full
  // screen.
  if (flags != -1) mnStyleFlags = static_cast<uint32>(flags);
  mnWindowStyle = WS_SYSMENU;
  if (mnStyleFlags & kStyleMinimiseBox) mnWindowStyle |= WS_MINIMIZEBOX;
  if (mnStyleFlags & kStyleMaximiseBox) mnWindowStyle |= WS_MAXIMIZEBOX;
  if (mnStyleFlags & kStyleResizable) mnWindowStyle |= WS_THICKFRAME;
  if (mnStyleFlags & kStyleCaption) mnWindowStyle |= WS_CAPTION;
  mnExStyle = (mnStyleFlags & kStyleResizable) ? WS_EX_OVERLAPPEDWINDOW : 0;
  // In full screen only the stored styles change; they reach the window when full screen ends.
  if (mbFullScreen || !mhWnd) return;
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrA(mhWnd, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrA(mhWnd, GWL_EXSTYLE));
  if ((style & (WS_POPUP | WS_OVERLAPPEDWINDOW)) == mnWindowStyle && (exStyle & WS_EX_OVERLAPPEDWINDOW) == mnExStyle)
    return;
  ApplyRect();
  // The mask is WS_POPUP together with WS_OVERLAPPEDWINDOW, the bits compared above. Others, such
  // as visibility, are kept.
  SetWindowLongPtrA(mhWnd, GWL_STYLE, static_cast<LONG_PTR>((style & ~0x80CF0000u) | mnWindowStyle));
  SetWindowLongPtrA(mhWnd, GWL_EXSTYLE, static_cast<LONG_PTR>((exStyle & ~WS_EX_OVERLAPPEDWINDOW) | mnExStyle));
  // SWP_FRAMECHANGED makes Windows work out the frame anew after the style change, and
  // HWND_NOTOPMOST takes back the topmost place that full screen gave.
  SetWindowPos(mhWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE);
  ShowWindow(mhWnd, SW_SHOWNORMAL);
  SendCanvas(4);
}

void cJQGraphic4OutputWindow::SetTitle(const char* utf8) {
  msTitle = utf8 ? utf8 : "";
  if (mhWnd) SetWindowTextA(mhWnd, msTitle.c_str());  // text is UTF-8 at every boundary here
}

// Keeps the top left corner. While ApplyRect refuses to move the window, the size is still
// remembered in mSaved.
void cJQGraphic4OutputWindow::SetClientSize(sint32 width, sint32 height) {
  mSaved.right = mSaved.left + width;
  mSaved.bottom = mSaved.top + height;
  ApplyRect();
}

void cJQGraphic4OutputWindow::SetMinimumClientSize(sint32 width, sint32 height) {
  mnMinWidth = width;
  mnMinHeight = height;
  if (!mhWnd) return;
  RECT client;
  GetClientRect(mhWnd, &client);
  // Only grows, each side on its own: a client area of 500 by 600 with a minimum of 640 by 480
  // becomes 640 by 600.
  if (client.right < width || client.bottom < height)
    SetClientSize(std::max<sint32>(client.right, width), std::max<sint32>(client.bottom, height));
}

void cJQGraphic4OutputWindow::CenterOnMonitor(cJQGraphic4MonitorInfo* monitor) {
  if (!monitor) return;
  RECT work;
  monitor->GetWorkArea(&work);
  const sint32 workW = work.right - work.left, workH = work.bottom - work.top;
  sint32 w = mSaved.right - mSaved.left, h = mSaved.bottom - mSaved.top;
  // A size that does not fit is cut to 10 less than the work area. A width of 2000 on a 1920 wide
  // area becomes 1910, leaving 5 on either side.
  if (w > workW) w = workW - 10;
  if (h > workH) h = workH - 10;
  mSaved.left = work.left + (workW - w) / 2;
  mSaved.top = work.top + (workH - h) / 2;
  mSaved.right = mSaved.left + w;
  mSaved.bottom = mSaved.top + h;
  ApplyRect();
}

void cJQGraphic4OutputWindow::SetBehaviourFlags(uint32 flags) {
  mnBehaviourFlags = flags;
  if (flags & kScreenSaverAllowed)
    SetThreadExecutionState(ES_CONTINUOUS);
  else
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
}

void cJQGraphic4OutputWindow::Activate(bool active) { SetActiveWindow(active ? mhWnd : nullptr); }

void cJQGraphic4OutputWindow::BeginNoPaint() {
  // Takes back a paint request already on its way. mbRedrawPending stays set, and calls may nest,
  // each needing its own EndNoPaint.
  if (mnNoPaintDepth == 0 && mbRedrawPending && mhWnd) ValidateRect(mhWnd, nullptr);
  ++mnNoPaintDepth;
}

void cJQGraphic4OutputWindow::EndNoPaint() {
  if (mnNoPaintDepth == 0) return;
  // Only the outermost end asks for a repaint, and it does so even if no redraw was requested
  // meanwhile.
  if (--mnNoPaintDepth == 0) {
    mbRedrawPending = true;
    if (mhWnd) InvalidateRect(mhWnd, nullptr, FALSE);
  }
}

void cJQGraphic4OutputWindow::RequestRedraw() {
  mbRedrawPending = true;
  if (mnNoPaintDepth == 0 && mhWnd) {
    InvalidateRect(mhWnd, nullptr, FALSE);
    // Sends WM_PAINT at once, so the drawing is done before this returns, whereas Tick leaves it
    // to the message loop.
    UpdateWindow(mhWnd);
  }
}

void cJQGraphic4OutputWindow::FillBackground() {
  if (mhWnd) JQFillClientArea(mhWnd, nullptr, kBackground);
}

void cJQGraphic4OutputWindow::GetClientRectScreen(RECT* out) const {
  if (!out) return;
  POINT origin{0, 0};
  RECT client{0, 0, 0, 0};
  if (mhWnd && ClientToScreen(mhWnd, &origin) && GetClientRect(mhWnd, &client)) {
    *out = RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
  } else {
    *out = RECT{0, 0, 0, 0};
  }
}

void cJQGraphic4OutputWindow::GetMinimumClientSize(sint32* width, sint32* height) const {
  if (width) *width = mnMinWidth;
  if (height) *height = mnMinHeight;
}

bool cJQGraphic4OutputWindow::IsActive() const { return mhWnd && GetActiveWindow() == mhWnd; }
bool cJQGraphic4OutputWindow::IsMinimised() const { return mhWnd && IsIconic(mhWnd); }
bool cJQGraphic4OutputWindow::IsMaximised() const { return mhWnd && IsZoomed(mhWnd); }

void cJQGraphic4OutputWindow::SetFullScreen(bool fullScreen) {
  if (fullScreen) {
    if (mbFullScreen) return;
    // Set before the styles change, so the move and size messages this causes do not overwrite
    // mSaved.
    mbFullScreen = true;
    if (!mhWnd) return;
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrA(mhWnd, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrA(mhWnd, GWL_EXSTYLE));
    SetWindowLongPtrA(mhWnd, GWL_STYLE,
                      static_cast<LONG_PTR>((style & ~(0x00C70000u | WS_POPUP)) | WS_POPUP | WS_SYSMENU));
    SetWindowLongPtrA(mhWnd, GWL_EXSTYLE, static_cast<LONG_PTR>(exStyle & ~WS_EX_OVERLAPPEDWINDOW));
    // Position and size are left as they are; this only puts the window on top and refreshes its
    // frame.
    SetWindowPos(mhWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE);
    ShowWindow(mhWnd, SW_SHOWNORMAL);
  } else {
    if (!mbFullScreen) return;
    // Cleared first, since SetStyle and ApplyRect both stop early while it is set.
    mbFullScreen = false;
    SetStyle(-1);
    ApplyRect();
  }
}

void cJQGraphic4OutputWindow::SetPaused(bool paused) {
  mbPaused = paused;
  UpdateTicking();
}

// Null without a window, or when the window lies on no monitor.
void* cJQGraphic4OutputWindow::GetMonitor() const {
  return mhWnd ? MonitorFromWindow(mhWnd, MONITOR_DEFAULTTONULL) : nullptr;
}

// The list holds one reference per hook. Adding a hook twice or removing an unknown one returns
// false and changes nothing. A change made during a message takes effect with the next one, as
// WindowProc walks a copy.
bool cJQGraphic4OutputWindow::SetMessageHook(cIJQGraphic4WindowMessageHook* hook, bool add) {
  if (!hook) return false;
  auto it = std::find(mHooks.begin(), mHooks.end(), hook);
  if (add) {
    if (it != mHooks.end()) return false;
    hook->AddRef();
    mHooks.push_back(hook);
    return true;
  }
  if (it == mHooks.end()) return false;
  mHooks.erase(it);
  hook->Release();
  return true;
}

cIJQUnknown* JQNewGraphic4OutputWindow() {
  // The step through cJQAttributeObject picks which base's cIJQUnknown is handed out.
  return static_cast<cIJQUnknown*>(static_cast<cJQAttributeObject*>(new cJQGraphic4OutputWindow()));
}
