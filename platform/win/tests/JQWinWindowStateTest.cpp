/*
 * Checks the window state that the platform layer keeps without a real screen: system parameters,
 * execution state, position, full screen, client pixels and the minimised and maximised flags. The
 * window tests create a window, change it through the Windows calls or pushed messages, read the
 * result back and destroy it. Within a test the steps build on each other, so their order matters.
 */
#include <gtest/gtest.h>

#include "platform/win/JQWinMessages.h"
#include "platform/win/JQWinWindowState.h"

using namespace nJQWin;

namespace {

// Adds no handling of its own, so the states seen in these tests come from the platform's default
// handling.
LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

// Several tests call this, so the class may already be registered; the registration result is
// ignored and the created window is what counts. Later checks rely on the size of 100 by 50.
HWND MakeWindow() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &Proc;
  wc.lpszClassName = "JQWinWindowStateTest";
  RegisterClassA(&wc);
  return CreateWindowExA(0, "JQWinWindowStateTest", "", WS_CAPTION, 10, 20, 100, 50, nullptr, nullptr, nullptr,
                         nullptr);
}

TEST(WindowState, SystemParametersReadOnlyTheValuesAskedFor) {
  BOOL running = TRUE;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  EXPECT_FALSE(running);
  JQSetScreenSaverRunning(true);
  SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0);
  EXPECT_TRUE(running);
  // Put back so that later tests do not find a running screen saver.
  JQSetScreenSaverRunning(false);
  UINT lines = 0;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWHEELSCROLLLINES, 0, &lines, 0));
  EXPECT_EQ(lines, 3u);
  // System-wide settings are neither read nor written.
  UINT value = 0;
  for (UINT action : {SPI_GETCURSORSHADOW, SPI_GETMOUSETRAILS, SPI_GETMOUSESONAR, SPI_GETSCREENSAVETIMEOUT,
                      SPI_SETSCREENSAVETIMEOUT, SPI_SETCURSORSHADOW, SPI_SETMOUSETRAILS, SPI_SETMOUSESONAR}) {
    // Cleared on each pass, so that an error left by the previous action cannot satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(SystemParametersInfoA(action, 0, &value, 0)) << action;
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  }
  EXPECT_FALSE(SystemParametersInfoA(SPI_GETWHEELSCROLLLINES, 0, nullptr, 0));
}

TEST(WindowState, ExecutionStateKeepsContinuousRequests) {
  // Sets a known start; its answer is ignored because it depends on what ran before. Each later
  // call answers the state before it, so a request is checked by the call that follows.
  SetThreadExecutionState(ES_CONTINUOUS);
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED), ES_CONTINUOUS);
  EXPECT_EQ(SetThreadExecutionState(ES_DISPLAY_REQUIRED), ES_CONTINUOUS | ES_DISPLAY_REQUIRED);  // one-off
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
}

TEST(WindowState, PositionsFullScreenFramesAndFills) {
  HWND w = MakeWindow();
  ASSERT_TRUE(w);
  // SWP_NOSIZE makes the call ignore the zero width and height, so the window stays 100 wide. The
  // next call does the reverse and keeps the position.
  ASSERT_TRUE(SetWindowPos(w, nullptr, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.right - r.left, 100);
  SetWindowPos(w, nullptr, 0, 0, 64, 32, SWP_NOMOVE | SWP_NOZORDER);
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.bottom - r.top, 32);
  // Only a pop-up window goes full screen.
  SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_FALSE(JQIsWindowFullScreen(w));
  // Topmost alone was not enough with a caption style; the same call succeeds once the style is
  // pop-up, and leaving topmost ends full screen.
  SetWindowLongPtrA(w, GWL_STYLE, WS_POPUP);
  SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_FRAMECHANGED);
  EXPECT_TRUE(JQIsWindowFullScreen(w));
  SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_FRAMECHANGED);
  EXPECT_FALSE(JQIsWindowFullScreen(w));
  // Headless windows have no border, so the frame rectangle must come back unchanged.
  RECT frame{5, 6, 7, 8};
  EXPECT_TRUE(AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_OVERLAPPEDWINDOW));
  EXPECT_EQ(frame.left, 5);
  EXPECT_EQ(frame.bottom, 8);
  TRACKMOUSEEVENT t{sizeof(TRACKMOUSEEVENT), TME_LEAVE, w, 0};
  EXPECT_TRUE(TrackMouseEvent(&t));
  // Fills land in the headless client frame; a resize starts a fresh frame.
  DWORD px = 0;
  EXPECT_FALSE(JQReadClientPixel(w, 1, 1, &px));
  // Right and bottom are exclusive: pixel 9,9 is filled and 10,10 is not. Column 64 lies outside a
  // client area 64 wide.
  const RECT part{0, 0, 10, 10};
  EXPECT_TRUE(JQFillClientArea(w, &part, RGB(1, 2, 3)));
  ASSERT_TRUE(JQReadClientPixel(w, 9, 9, &px));
  EXPECT_EQ(px, RGB(1, 2, 3));
  EXPECT_FALSE(JQReadClientPixel(w, 10, 10, &px));
  EXPECT_FALSE(JQReadClientPixel(w, 64, 0, &px));
  MoveWindow(w, 30, 40, 80, 32, FALSE);
  EXPECT_FALSE(JQReadClientPixel(w, 1, 1, &px));
  DestroyWindow(w);
  // From here the handle is stale, and each call must refuse it.
  EXPECT_FALSE(SetWindowPos(w, nullptr, 0, 0, 1, 1, 0));
  t.hwndTrack = w;
  EXPECT_FALSE(TrackMouseEvent(&t));
  EXPECT_FALSE(JQFillClientArea(w, nullptr, 0));
}

TEST(WindowState, DeliveredSizeMessagesSetMinimisedAndMaximised) {
  HWND w = MakeWindow();
  ASSERT_TRUE(w);
  const struct {
    WPARAM kind;
    bool iconic, zoomed;
  } steps[] = {{SIZE_MINIMIZED, true, false}, {SIZE_RESTORED, false, false}, {SIZE_MAXIMIZED, false, true},
               {SIZE_RESTORED, false, false}};
  for (const auto& s : steps) {
    JQHeadlessPushInput(w, WM_SIZE, s.kind, 0);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    // Comparing with FALSE turns the BOOL into a bool, as a true BOOL need not be 1.
    EXPECT_EQ(IsIconic(w) != FALSE, s.iconic) << s.kind;
    EXPECT_EQ(IsZoomed(w) != FALSE, s.zoomed) << s.kind;
  }
  DestroyWindow(w);
}

}  // namespace
