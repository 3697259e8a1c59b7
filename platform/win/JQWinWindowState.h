#pragma once
// What an output window needs beyond the basic window functions: z-order and full-screen
// placement (SetWindowPos), frame arithmetic (AdjustWindowRectEx: no frame of our own, the
// window manager draws it), leave tracking, the thread's execution state (keeping the
// screen awake), the system parameters read here, and a solid fill of a client area.
#include "platform/win/JQWinTypes.h"

namespace nJQWin {

struct sJQWindowTag;

inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-2));
inline constexpr UINT SWP_NOSIZE = 0x0001, SWP_NOMOVE = 0x0002, SWP_NOZORDER = 0x0004, SWP_NOACTIVATE = 0x0010,
                      SWP_FRAMECHANGED = 0x0020, SWP_SHOWWINDOW = 0x0040, SWP_HIDEWINDOW = 0x0080;
inline constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100u, WS_EX_CLIENTEDGE = 0x00000200u,
                       WS_EX_OVERLAPPEDWINDOW = 0x00000300u, WS_EX_TOPMOST = 0x00000008u;

// Moves and sizes the window (unless SWP_NOMOVE / SWP_NOSIZE) and shows or hides it. With
// HWND_TOPMOST a window whose style has WS_POPUP becomes a full-screen window on its monitor
// (SDL's full-screen desktop window); HWND_NOTOPMOST ends that.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
// Whether SetWindowPos made the window full screen.
bool JQIsWindowFullScreen(HWND hwnd);

// The window rectangle for a client rectangle: the same rectangle here, since the window
// manager draws the frame outside what the program sees. TRUE.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle);

inline constexpr DWORD TME_HOVER = 0x1, TME_LEAVE = 0x2, TME_CANCEL = 0x80000000u;
struct TRACKMOUSEEVENT {
  DWORD cbSize;
  DWORD dwFlags;
  HWND hwndTrack;
  DWORD dwHoverTime;
};
// Asks for WM_MOUSELEAVE when the mouse leaves the window: the display back end sends it
// (SDL's leave event; headless tests push it). FALSE for an unknown window.
BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);

using EXECUTION_STATE = DWORD;
inline constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x1, ES_DISPLAY_REQUIRED = 0x2,
                                 ES_CONTINUOUS = 0x80000000u;
// With ES_CONTINUOUS the state stays until changed: while it holds ES_DISPLAY_REQUIRED the
// screen saver is inhibited (SDL_DisableScreenSaver), otherwise allowed again. Returns the
// previous state.
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);

inline constexpr UINT SPI_GETSCREENSAVETIMEOUT = 0x000E, SPI_SETSCREENSAVETIMEOUT = 0x000F,
                      SPI_GETWHEELSCROLLLINES = 0x0068, SPI_GETSCREENSAVERRUNNING = 0x0072,
                      SPI_SETMOUSETRAILS = 0x005D, SPI_GETMOUSETRAILS = 0x005E, SPI_GETCURSORSHADOW = 0x101A,
                      SPI_SETCURSORSHADOW = 0x101B, SPI_GETMOUSESONAR = 0x101C, SPI_SETMOUSESONAR = 0x101D;
// Reads the few system values the program asks for: SPI_GETSCREENSAVERRUNNING (BOOL; what
// JQSetScreenSaverRunning last said, false by default: the desktop does not tell),
// SPI_GETWHEELSCROLLLINES (UINT, 3). Every other action, and every write of a system-wide
// setting, answers FALSE with ERROR_NOT_SUPPORTED: the program never changes them.
BOOL SystemParametersInfoA(UINT action, UINT uiParam, void* pvParam, UINT winIni);
void JQSetScreenSaverRunning(bool running);

// Fills a part of the client area (client coordinates; null: all of it) with a solid RGB
// colour (0x00BBGGRR, as RGB() makes it). The headless back end keeps the client area's
// pixels, which tests read back; on screen the device's next present covers the area, so
// there is nothing to draw.
BOOL JQFillClientArea(HWND hwnd, const RECT* area, DWORD rgb);
// Headless: the RGB colour last filled at a client pixel (false when nothing was filled
// there since the window was made or resized).
bool JQReadClientPixel(HWND hwnd, int x, int y, DWORD* rgb);

inline constexpr DWORD RGB(BYTE r, BYTE g, BYTE b) { return DWORD(r) | (DWORD(g) << 8) | (DWORD(b) << 16); }

}  // namespace nJQWin
