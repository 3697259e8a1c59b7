/*
 * Adds full-screen state, a readable client-area frame and screen-saver control to the basic
 * window functions. The extra state sits in a map keyed by window handle and is guarded, like the
 * process-wide flags, by one lock. Calls into SDL are made only when the back end in use is the
 * SDL one, and after that lock is released. On another back end, fills are stored as pixels, which
 * JQReadClientPixel returns while the window keeps its size.
 */
#include "platform/win/JQWinWindowState.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/win/JQWinMessages.h"
#include "platform/win/display/JQDisplayBackend.h"

namespace nJQWin {

namespace {

// An entry appears the first time a window changes z-order mode or is filled. Both vectors are
// indexed by y * frameWidth + x; filled tells a pixel painted with colour 0 from one never
// painted.
struct sWindowExtras {
  bool fullScreen = false;
  int frameWidth = 0, frameHeight = 0;
  std::vector<DWORD> pixels;  // headless client-area frame
  std::vector<bool> filled;
};

std::mutex gLock;
std::map<HWND, sWindowExtras> gExtras;
EXECUTION_STATE gExecutionState = ES_CONTINUOUS;
bool gScreenSaverRunning = false;

// Asking for the back end opens it on first use, and ends the process if none can be had.
bool OnSdl() { return std::strcmp(JQGetDisplayBackend()->Name(), "sdl") == 0; }

}  // namespace

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Skipped only when both position and size are to stay. With SWP_NOMOVE alone, a window at 10,20
  // given cx 800 and cy 600 keeps 10,20 and becomes 800 x 600.
  if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE)) {
    RECT r;
    GetWindowRect(hwnd, &r);
    const int nx = flags & SWP_NOMOVE ? r.left : x, ny = flags & SWP_NOMOVE ? r.top : y;
    const int nw = flags & SWP_NOSIZE ? r.right - r.left : cx, nh = flags & SWP_NOSIZE ? r.bottom - r.top : cy;
    MoveWindow(hwnd, nx, ny, nw, nh, TRUE);
  }
  // HWND_TOP and other windows do not touch the full-screen state.
  if (!(flags & SWP_NOZORDER) && (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST)) {
    // A topmost window without WS_POPUP gives false here, so the call ends full screen just as
    // HWND_NOTOPMOST does.
    const bool full = insertAfter == HWND_TOPMOST && (GetWindowLongPtrA(hwnd, GWL_STYLE) & WS_POPUP) != 0;
    bool changed;
    {
      std::lock_guard lk(gLock);
      // Remembers whether the state flips, so that a repeated call does not switch the SDL window
      // again.
      changed = gExtras[hwnd].fullScreen != full;
      gExtras[hwnd].fullScreen = full;
    }
    if (changed && OnSdl()) {
      if (SDL_Window* w = static_cast<SDL_Window*>(JQGetDisplayBackend()->GetNativeHandle(hwnd)))
        SDL_SetWindowFullscreen(w, full ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOW);
  // Comes after the show, so hiding wins when both flags are given.
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  return TRUE;
}

bool JQIsWindowFullScreen(HWND hwnd) {
  std::lock_guard lk(gLock);
  auto it = gExtras.find(hwnd);
  // The IsWindow test keeps an entry left by a destroyed window from counting as full screen.
  return it != gExtras.end() && it->second.fullScreen && IsWindow(hwnd);
}

BOOL AdjustWindowRectEx(RECT* rect, DWORD, BOOL, DWORD) { return rect ? TRUE : FALSE; }

// Only checks the request; nothing is recorded, since the back end sends the leave message without
// being asked. A wrong cbSize and an unknown window give the same error.
BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
  if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT) || !IsWindow(track->hwndTrack)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags) {
  EXECUTION_STATE previous;
  bool inhibit;
  {
    std::lock_guard lk(gLock);
    previous = gExecutionState;
    if (!(flags & ES_CONTINUOUS)) return previous;  // a one-off reset of the idle timer: nothing to keep
    gExecutionState = flags;
    // 0x80000002 inhibits the screen saver; 0x80000000 alone, or with ES_SYSTEM_REQUIRED, allows
    // it again.
    inhibit = (flags & ES_DISPLAY_REQUIRED) != 0;
  }
  if (OnSdl()) {
    if (inhibit)
      SDL_DisableScreenSaver();
    else
      SDL_EnableScreenSaver();
  }
  return previous;
}

BOOL SystemParametersInfoA(UINT action, UINT, void* pvParam, UINT) {
  switch (action) {
    case SPI_GETSCREENSAVERRUNNING:
      // A null pointer leaves the switch and is reported like an unsupported action.
      if (!pvParam) break;
      {
        std::lock_guard lk(gLock);
        *static_cast<BOOL*>(pvParam) = gScreenSaverRunning ? TRUE : FALSE;
      }
      return TRUE;
    case SPI_GETWHEELSCROLLLINES:
      if (!pvParam) break;
      *static_cast<UINT*>(pvParam) = 3;
      return TRUE;
    default:
      break;
  }
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

void JQSetScreenSaverRunning(bool running) {
  std::lock_guard lk(gLock);
  gScreenSaverRunning = running;
}

BOOL JQFillClientArea(HWND hwnd, const RECT* area, DWORD rgb) {
  RECT client;
  if (!GetClientRect(hwnd, &client)) return FALSE;
  if (OnSdl()) return TRUE;
  RECT r = area ? *area : client;
  // Clipping keeps the index below inside the frame. An area wholly outside ends with left >=
  // right or top >= bottom, so the loops paint nothing and the result is still TRUE.
  r.left = std::max(r.left, client.left);
  r.top = std::max(r.top, client.top);
  r.right = std::min(r.right, client.right);
  r.bottom = std::min(r.bottom, client.bottom);
  std::lock_guard lk(gLock);
  sWindowExtras& e = gExtras[hwnd];
  const int w = client.right, h = client.bottom;
  // A changed client size drops the whole old frame, because its row length no longer fits the
  // index.
  if (e.frameWidth != w || e.frameHeight != h) {
    e.frameWidth = w;
    e.frameHeight = h;
    e.pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(std::max(h, 0)), 0);
    e.filled.assign(e.pixels.size(), false);
  }
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
      e.pixels[i] = rgb;
      e.filled[i] = true;
    }
  return TRUE;
}

bool JQReadClientPixel(HWND hwnd, int x, int y, DWORD* rgb) {
  RECT client;
  if (!rgb || !GetClientRect(hwnd, &client)) return false;
  std::lock_guard lk(gLock);
  auto it = gExtras.find(hwnd);
  if (it == gExtras.end()) return false;
  const sWindowExtras& e = it->second;
  // A frame filled at 640 x 480 is stale once the window is 800 x 600: every read then fails until
  // the next fill.
  if (e.frameWidth != client.right || e.frameHeight != client.bottom || x < 0 || y < 0 || x >= e.frameWidth ||
      y >= e.frameHeight)
    return false;
  const size_t i = static_cast<size_t>(y) * static_cast<size_t>(e.frameWidth) + static_cast<size_t>(x);
  if (!e.filled[i]) return false;
  *rgb = e.pixels[i];
  return true;
}

}  // namespace nJQWin
