#pragma once
// Windows and messages: window classes and handles with window procedures, one message
// queue per thread (made on first use), posting from any thread, sending to the owner
// thread, WM_QUIT with its exit code, waiting for messages, timers, painting requests,
// keyboard/mouse state, and the WM_*/VK_*/MK_* numbers.
//
// Native windows, input events, clipboard and cursors come from the display back end
// (platform/win/display/JQDisplayBackend.h): chosen once at start-up by name from
// JQ_DISPLAY (or JQSelectDisplayBackend), "headless" for tests, where tests feed input
// with JQHeadlessPushInput.
//
// Retrieval order of GetMessage/PeekMessage (as on Windows): messages sent from other
// threads are processed first (their window procedure runs inside the call); then posted
// messages and input in arrival order; then WM_QUIT once PostQuitMessage was called and
// no posted message remains; then WM_PAINT for a window with an invalid area; then
// WM_TIMER for a due timer.
#include <string>
#include "platform/win/JQWinTypes.h"

namespace nJQWin {

using ATOM = WORD;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;  // GetTickCount when queued
  POINT pt;    // cursor position when queued
};

// ---- Message numbers ----
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETTINGCHANGE = 0x001A;
inline constexpr UINT WM_ACTIVATEAPP = 0x001C;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_INPUTLANGCHANGE = 0x0051;
inline constexpr UINT WM_DISPLAYCHANGE = 0x007E;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;
inline constexpr UINT WM_IME_STARTCOMPOSITION = 0x010D;
inline constexpr UINT WM_IME_ENDCOMPOSITION = 0x010E;
inline constexpr UINT WM_IME_COMPOSITION = 0x010F;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_SIZING = 0x0214;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
inline constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
inline constexpr UINT WM_EXITSIZEMOVE = 0x0232;
inline constexpr UINT WM_IME_SETCONTEXT = 0x0281;
inline constexpr UINT WM_IME_NOTIFY = 0x0282;
inline constexpr UINT WM_IME_COMPOSITIONFULL = 0x0284;
inline constexpr UINT WM_IME_CHAR = 0x0286;
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// wParam of WM_SIZE / WM_ACTIVATE.
inline constexpr WPARAM SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2;
inline constexpr WPARAM WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2;

// Modifier bits of mouse messages' wParam.
inline constexpr WPARAM MK_LBUTTON = 0x1, MK_RBUTTON = 0x2, MK_SHIFT = 0x4, MK_CONTROL = 0x8, MK_MBUTTON = 0x10;

// Virtual keys ('0'..'9' and 'A'..'Z' are their ASCII codes).
inline constexpr int VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_CANCEL = 0x03, VK_MBUTTON = 0x04;
inline constexpr int VK_BACK = 0x08, VK_TAB = 0x09, VK_CLEAR = 0x0C, VK_RETURN = 0x0D;
inline constexpr int VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13, VK_CAPITAL = 0x14;
inline constexpr int VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23;
inline constexpr int VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28;
inline constexpr int VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_HELP = 0x2F;
inline constexpr int VK_LWIN = 0x5B, VK_RWIN = 0x5C, VK_APPS = 0x5D;
inline constexpr int VK_NUMPAD0 = 0x60;  // ... VK_NUMPAD9 = 0x69
inline constexpr int VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SEPARATOR = 0x6C, VK_SUBTRACT = 0x6D;
inline constexpr int VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F;
inline constexpr int VK_F1 = 0x70;  // ... VK_F24 = 0x87
inline constexpr int VK_NUMLOCK = 0x90, VK_SCROLL = 0x91;
inline constexpr int VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1, VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3;
inline constexpr int VK_LMENU = 0xA4, VK_RMENU = 0xA5;
inline constexpr int VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD;
inline constexpr int VK_OEM_PERIOD = 0xBE, VK_OEM_2 = 0xBF, VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB;
inline constexpr int VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE;

// PeekMessage flags.
inline constexpr UINT PM_NOREMOVE = 0x0, PM_REMOVE = 0x1;
// ShowWindow commands.
inline constexpr int SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_MAXIMIZE = 3, SW_SHOWNOACTIVATE = 4,
                     SW_SHOW = 5, SW_MINIMIZE = 6, SW_RESTORE = 9;
// Window styles (kept and reported; the display back end reads the frame bits).
inline constexpr DWORD WS_OVERLAPPED = 0x00000000u, WS_POPUP = 0x80000000u, WS_CHILD = 0x40000000u,
                       WS_MINIMIZE = 0x20000000u, WS_VISIBLE = 0x10000000u, WS_MAXIMIZE = 0x01000000u,
                       WS_CAPTION = 0x00C00000u, WS_SYSMENU = 0x00080000u, WS_THICKFRAME = 0x00040000u,
                       WS_MINIMIZEBOX = 0x00020000u, WS_MAXIMIZEBOX = 0x00010000u,
                       WS_OVERLAPPEDWINDOW = 0x00CF0000u;
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);
// Window long indexes.
inline constexpr int GWLP_WNDPROC = -4, GWLP_ID = -12, GWL_STYLE = -16, GWL_EXSTYLE = -20, GWLP_USERDATA = -21;
inline constexpr UINT CS_DBLCLKS = 0x0008;

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  void* hIcon;
  void* hCursor;
  void* hbrBackground;
  const char* lpszMenuName;
  const char* lpszClassName;
};
struct CREATESTRUCTA {
  void* lpCreateParams;
  HINSTANCE hInstance;
  void* hMenu;
  HWND hwndParent;
  int cy, cx, y, x;
  LONG style;
  const char* lpszName;
  const char* lpszClass;
  DWORD dwExStyle;
};
struct PAINTSTRUCT {
  void* hdc;
  BOOL fErase;
  RECT rcPaint;
};
// WM_GETMINMAXINFO's lParam. Of its sizes only ptMinTrackSize is used here: a window without
// parent is asked for it when it is shown, moved or resized, and its native window is kept
// at least that large (the client area: windows have no frame of their own here).
struct MINMAXINFO {
  POINT ptReserved, ptMaxSize, ptMaxPosition, ptMinTrackSize, ptMaxTrackSize;
};

// ---- Classes and windows ----
// Class names compare without regard to case. 0 with ERROR_CLASS_ALREADY_EXISTS (1410).
ATOM RegisterClassA(const WNDCLASSA* wc);
BOOL UnregisterClassA(const char* className, HINSTANCE instance);
// The window belongs to the calling thread. WM_NCCREATE then WM_CREATE are sent (lParam a
// CREATESTRUCTA*); a -1 from WM_CREATE or FALSE from WM_NCCREATE destroys it and gives 0,
// and so does a window its procedure destroyed while it was being made.
// A window without parent gets a native window from the display back end (hidden until
// shown or made with WS_VISIBLE); CW_USEDEFAULT sizes become 640x480.
HWND CreateWindowExA(DWORD exStyle, const char* className, const char* title, DWORD style, int x, int y, int width,
                     int height, HWND parent, void* menu, HINSTANCE instance, void* param);
// Sends WM_DESTROY then WM_NCDESTROY (children first), kills its timers, removes its
// queued messages. Only the owner thread may destroy a window (ERROR_ACCESS_DENIED).
// Windows still alive when their thread ends are destroyed then (before a wait on the
// thread returns).
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);
HWND GetParent(HWND hwnd);
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
// Returns the previous value.
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
// Default handling: WM_CLOSE destroys the window, WM_PAINT validates, WM_ERASEBKGND
// returns 1, WM_SETTEXT/WM_GETTEXT keep the title, others return 0.
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

BOOL ShowWindow(HWND hwnd, int command);  // previous visibility
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
BOOL SetWindowTextA(HWND hwnd, const char* text);
int GetWindowTextA(HWND hwnd, char* buffer, int size);
BOOL GetClientRect(HWND hwnd, RECT* out);  // left = top = 0
BOOL GetWindowRect(HWND hwnd, RECT* out);  // screen coordinates of the client area here
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);  // WM_MOVE, WM_SIZE
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
BOOL SetForegroundWindow(HWND hwnd);
HWND SetFocus(HWND hwnd);
HWND GetFocus();

// ---- Painting ----
// Marks an area (null: the whole client area) for repainting; WM_PAINT follows when the
// queue is otherwise empty.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
// Sends WM_PAINT at once when the window has an invalid area.
BOOL UpdateWindow(HWND hwnd);
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);
// Validates the window and gives the area to paint; no device context here (hdc null).
void* BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);

// ---- Queues ----
// hwnd null posts a thread message to the calling thread. Any thread may post.
// FALSE with ERROR_INVALID_WINDOW_HANDLE for a window that does not exist.
BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// FALSE with ERROR_INVALID_THREAD_ID (1444) when the thread has no queue (it never used
// one, or it has ended).
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window procedure on the owner thread: directly when that is the calling
// thread, else queued to the owner and waited for (the caller keeps serving messages
// sent to its own thread meanwhile, so two threads sending to each other do not
// deadlock). 0 for an unknown window, or when the owner thread ends first.
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// WM_QUIT with the code is delivered after the posted messages.
void PostQuitMessage(int exitCode);
// Waits for a message for the window (null: any of the thread) within [min, max]
// (0, 0: all). Returns FALSE for WM_QUIT (msg->wParam is the exit code), -1 on error.
BOOL GetMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// Typed text reaches the queue as WM_CHAR straight from the display back end (which
// knows the keyboard layout and input method), so this makes no message of its own and
// returns FALSE; it is kept so that message loops read as on Windows.
BOOL TranslateMessage(const MSG* msg);
// Calls the window procedure (WM_TIMER with a timer procedure in lParam calls that).
LRESULT DispatchMessageA(const MSG* msg);
// Blocks until the queue holds a message (including a due timer or a WM_PAINT request).
BOOL WaitMessage();
// Blocks up to milliseconds for a message: WAIT_OBJECT_0 when one is there, WAIT_TIMEOUT.
// (The handle-waiting part of the Windows function is not offered: count must be 0.)
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask);
inline constexpr DWORD QS_ALLINPUT = 0x04FF;
// The calling thread's queue status: TRUE when a message is waiting.
BOOL JQHasQueuedMessage();
// Registered message numbers (0xC000..0xFFFF); the same name gives the same number
// within the process.
UINT RegisterWindowMessageA(const char* name);

// ---- Timers ----
// Per-thread timers: with a window, id identifies the timer of that window (an existing
// one is reset) and the result is id; without a window a new id is made and returned.
// WM_TIMER (wParam id, lParam the timer procedure) is produced when due and nothing
// else waits; a timer fires at most once per retrieval however late it is.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT milliseconds, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// ---- Keyboard and mouse state (kept from the input the back end delivers) ----
// High bit (0x8000 as SHORT, negative) when down; low bit toggles on every press.
// GetKeyState and GetKeyboardState give the state as of the input message the calling
// thread last took from its queue (GetMessage, PeekMessage with PM_REMOVE), so that a
// handler sees the keys as they were when its message happened; GetAsyncKeyState and
// GetCursorPos give the state of all input delivered so far.
short GetKeyState(int virtualKey);
short GetAsyncKeyState(int virtualKey);
BOOL GetKeyboardState(BYTE* states256);
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();
int ShowCursor(BOOL show);  // the display counter

// ---- Clipboard text (through the display back end; headless keeps it in memory) ----
BOOL JQSetClipboardText(const char* utf8);
bool JQGetClipboardText(std::string& out);

// ---- Headless back end: input that tests feed ----
// Queues an input message for the window as if the display had delivered it (key and
// button messages update the key state; mouse messages the cursor position, taken from
// lParam as client coordinates). Delivered through the window's owner queue in order.
BOOL JQHeadlessPushInput(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;

// Word helpers.
inline constexpr WORD LOWORD(UINT_PTR v) { return static_cast<WORD>(v & 0xFFFF); }
inline constexpr WORD HIWORD(UINT_PTR v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
inline constexpr LPARAM MAKELPARAM(int lo, int hi) {
  return static_cast<LPARAM>(static_cast<DWORD>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)));
}
inline constexpr int GET_X_LPARAM(LPARAM l) { return static_cast<short>(l & 0xFFFF); }
inline constexpr int GET_Y_LPARAM(LPARAM l) { return static_cast<short>((l >> 16) & 0xFFFF); }
inline constexpr short GET_WHEEL_DELTA_WPARAM(WPARAM w) { return static_cast<short>((w >> 16) & 0xFFFF); }

}  // namespace nJQWin
