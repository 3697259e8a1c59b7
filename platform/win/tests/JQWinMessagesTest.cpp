/*
 * Exercises the message layer of the Win32 emulation: queues, sends between threads, window
 * destruction, painting, timers, key state and the end of threads. A typical test makes a window,
 * posts messages or feeds input to it, takes them with PeekMessageA or GetMessageA, and compares
 * what came out with the entries its window procedure wrote to a shared log. The log, the fake
 * clock and the key-state records are globals, and the main thread's queue outlives a test, so
 * tests drain or clear what they would otherwise inherit or leave behind. Timer tests replace the
 * clock through JQSetClockHook and put it back at the end. Where a second thread serves a window,
 * its handle is published through an atomic before others post to it.
 */
#include <time.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/JQWinMessages.h"
#include "platform/win/JQWinSync.h"
#include "platform/win/JQWinThread.h"
#include "platform/win/JQWinTime.h"
#include "platform/win/display/JQDisplayBackend.h"
#include "platform/win/tests/JQWinTestUtil.h"

using namespace nJQWin;
using namespace std::chrono;

namespace {

// Messages seen by the test window procedure, in order, on any thread.
std::mutex gLogLock;
// Guarded by gLogLock, because the procedures of worker windows write here from their own threads.
std::vector<std::string> gLog;
void Log(const std::string& s) {
  std::lock_guard lk(gLogLock);
  gLog.push_back(s);
}
// Copies and clears under one lock, so an entry logged meanwhile by another thread lands either in
// this result or in the next one. Called as a plain statement it just discards what has piled up.
std::vector<std::string> TakeLog() {
  std::lock_guard lk(gLogLock);
  auto out = gLog;
  gLog.clear();
  return out;
}

// WM_USER + 3 answers the id of the thread the procedure runs on, which lets a sender prove where
// its message was handled. The destroy entries carry the window's id, so the log shows the order
// among several windows.
LRESULT TestProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_USER + 1: Log("user1:" + std::to_string(wParam)); return 0;
    case WM_USER + 2: return static_cast<LRESULT>(wParam * 2 + GetCurrentThreadId() * 0);
    case WM_USER + 3: return static_cast<LRESULT>(GetCurrentThreadId());
    case WM_DESTROY: Log("destroy:" + std::to_string(GetWindowLongPtrA(hwnd, GWLP_ID))); return 0;
    case WM_NCDESTROY: Log("ncdestroy:" + std::to_string(GetWindowLongPtrA(hwnd, GWLP_ID))); return 0;
    // Breaks out instead of returning so that DefWindowProcA validates the area; otherwise the
    // same WM_PAINT would be given again.
    case WM_PAINT: Log("paint"); break;
    default: break;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

void RegisterTestClass() {
  // The initialiser of a local static runs once even when several worker threads make their first
  // window at the same moment, so the class is registered a single time.
  static bool done = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = TestProc;
    wc.lpszClassName = "JQTestWindow";
    return RegisterClassA(&wc) != 0;
  }();
  ASSERT_TRUE(done);
}

HWND MakeWindow(HWND parent = nullptr, int id = 0) {
  RegisterTestClass();
  // The class was registered as "JQTestWindow"; the lower-case spelling here checks that class
  // names match regardless of case. The id travels in the menu argument and is read back through
  // GWLP_ID, for top-level windows as well as children.
  return CreateWindowExA(0, "jqtestwindow", "title", parent ? WS_CHILD : WS_OVERLAPPEDWINDOW, 0, 0, 100, 50, parent,
                         reinterpret_cast<void*>(static_cast<std::intptr_t>(id)), nullptr, nullptr);
}

// Messages are taken but not dispatched, so no procedure handles them. WM_PAINT is given until its
// area is validated, so an invalid window must be validated before this is called or the loop
// would not end.
void Drain() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  TakeLog();
}

TEST(MessageQueue, PostedMessagesArriveInOrderAndQuitComesLastWithItsCode) {
  HWND w = MakeWindow();
  ASSERT_NE(w, nullptr);
  Drain();
  PostMessageA(w, WM_USER + 1, 1, 0);
  PostQuitMessage(3);
  PostMessageA(w, WM_USER + 1, 2, 0);
  PostMessageA(nullptr, WM_USER + 1, 9, 0);  // a thread message: no window procedure
  MSG m;
  int got = 0;
  while (GetMessageA(&m, nullptr, 0, 0)) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
    ++got;
  }
  // Two window messages and the thread message. GetMessageA returns 0 for WM_QUIT, so the loop
  // ends without counting it, though m still holds it with its exit code.
  EXPECT_EQ(got, 3);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
  // The thread message with 9 was dispatched too, but without a window no procedure logs it.
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"user1:1", "user1:2"}));
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) << "WM_QUIT is delivered once";
  DestroyWindow(w);
}

TEST(MessageQueue, PeekFiltersAndCanLeaveTheMessage) {
  HWND w = MakeWindow();
  Drain();
  PostMessageA(w, WM_USER + 5, 0, 0);
  PostMessageA(w, WM_USER + 1, 7, 0);
  MSG m;
  // The range skips WM_USER + 5 at the head of the queue, and PM_NOREMOVE leaves the match in
  // place for the unfiltered takes below.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 1, WM_USER + 1, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 7u);
  ASSERT_TRUE(PeekMessageA(&m, w, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 5) << "the filtered peek left both messages";
  ASSERT_TRUE(PeekMessageA(&m, w, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 1);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  // WM_QUIT comes whatever the range, after the messages in the range.
  PostMessageA(w, WM_USER + 5, 0, 0);
  PostQuitMessage(4);
  PostMessageA(w, WM_USER + 1, 8, 0);
  // The quit was requested before this message was posted, yet the message comes first: WM_QUIT is
  // held back until nothing in the asked range is left.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 1, WM_USER + 1, PM_REMOVE));
  EXPECT_EQ(m.wParam, 8u);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 1, WM_USER + 1, PM_REMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 4u);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 5) << "left by the filtered takes";
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(w);
}

TEST(MessageQueue, PostFromAnotherThreadWakesABlockedWait) {
  std::atomic<DWORD> workerId{0};
  std::atomic<UINT> received{0};
  std::thread worker([&] {
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
    // Published after the peek that makes the queue. The main thread posts as soon as it sees the
    // id, and a post to a thread without a queue would fail.
    workerId = GetCurrentThreadId();
    if (GetMessageA(&m, nullptr, 0, 0) > 0) received = m.message;
  });
  while (!workerId) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_TRUE(PostThreadMessageA(workerId, WM_USER + 9, 0, 0));
  worker.join();
  EXPECT_EQ(received, WM_USER + 9);
  EXPECT_FALSE(PostThreadMessageA(workerId, WM_USER, 0, 0)) << "the thread and its queue are gone";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST(MessageQueue, WaitWithTimeoutReturnsWhenAMessageArrives) {
  Drain();
  // With no handles to wait on, only the queue can end the wait. The count is 0, so an arriving
  // message is reported as WAIT_OBJECT_0 + 0.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT), WAIT_TIMEOUT);
  DWORD me = GetCurrentThreadId();
  std::thread poster([&] {
    std::this_thread::sleep_for(milliseconds(10));
    PostThreadMessageA(me, WM_USER, 0, 0);
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0);
  // The wait reports the message without taking it, so it is still queued here and WaitMessage has
  // something to return for.
  EXPECT_TRUE(WaitMessage());
  poster.join();
  Drain();
}

// A window owned by a worker thread that serves its queue until told to quit.
struct sWorkerWindow {
  std::thread thread;
  std::atomic<HWND> hwnd{nullptr};
  std::atomic<DWORD> tid{0};
  // Returns once the window exists and its thread is about to serve it, so callers can use hwnd
  // and tid straight away.
  void Start() {
    thread = std::thread([this] {
      HWND w = MakeWindow(nullptr, 77);
      tid = GetCurrentThreadId();
      // Stored last: Start waits on hwnd alone, so tid must already be set when hwnd becomes
      // non-null.
      hwnd = w;
      MSG m;
      while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
    });
    while (!hwnd) std::this_thread::sleep_for(milliseconds(1));
  }
  // WM_QUIT ends the worker's loop. If the loop ends before WM_CLOSE is handled, the window goes
  // with its thread, so after the join the handle is dead either way.
  void Stop() {
    PostThreadMessageA(tid, WM_QUIT, 0, 0);
    PostMessageA(hwnd, WM_CLOSE, 0, 0);
    thread.join();
  }
};

// wParam of WM_USER + 20 carries the handle to send back to. The nested send answers a thread id,
// which is not 0, so 1 means that the round trip worked.
LRESULT BounceProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 20) {
    // Sends back to the window of the sending thread while that thread waits for us.
    return SendMessageA(reinterpret_cast<HWND>(wParam), WM_USER + 3, 0, 0) != 0 ? 1 : 0;
  }
  return TestProc(hwnd, message, wParam, lParam);
}

TEST(SendMessage, RunsOnTheOwnerThreadAndServesSendsBackMeanwhile) {
  HWND mine = MakeWindow();
  sWorkerWindow worker;
  worker.Start();
  // The answer is the worker's thread id, not the sender's: the procedure ran on the thread that
  // owns the window.
  EXPECT_EQ(SendMessageA(worker.hwnd, WM_USER + 3, 0, 0), static_cast<LRESULT>(worker.tid.load()));
  EXPECT_EQ(SendMessageA(mine, WM_USER + 3, 0, 0), static_cast<LRESULT>(GetCurrentThreadId()));
  SetWindowLongPtrA(worker.hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(BounceProc));
  // Both threads are inside SendMessageA at once: this one waits for the worker, and the worker
  // waits for an answer from a window of this one. Unless a waiting sender serves incoming sends,
  // neither would return.
  EXPECT_EQ(SendMessageA(worker.hwnd, WM_USER + 20, reinterpret_cast<WPARAM>(mine), 0), 1);
  HWND gone = worker.hwnd;
  worker.Stop();
  EXPECT_FALSE(IsWindow(gone));
  // No procedure runs for a dead handle, so the answer is 0 rather than a thread id.
  EXPECT_EQ(SendMessageA(gone, WM_USER + 3, 0, 0), 0);
  EXPECT_FALSE(PostMessageA(gone, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  DestroyWindow(mine);
  TakeLog();
}

TEST(Windows, DestroyGoesChildrenFirstAndOnlyOnTheOwnerThread) {
  HWND top = MakeWindow(nullptr, 1);
  HWND child = MakeWindow(top, 2);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), top);
  TakeLog();
  BOOL otherResult = TRUE;
  // Joined in the same statement, so otherResult is settled before it is read. It starts as TRUE
  // so that the refusal has to change it.
  std::thread([&] { otherResult = DestroyWindow(top); }).join();
  EXPECT_FALSE(otherResult);
  PostMessageA(child, WM_USER + 1, 0, 0);
  EXPECT_TRUE(DestroyWindow(top));
  // WM_DESTROY goes from the parent down and WM_NCDESTROY from the child up, so the parent (1) is
  // the first to hear of it and the last to go. The message posted to the child leaves no "user1"
  // entry.
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"destroy:1", "destroy:2", "ncdestroy:2", "ncdestroy:1"}));
  EXPECT_FALSE(IsWindow(child));
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) << "messages of a destroyed window are dropped";
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST(Windows, PaintComesAfterPostedMessagesUntilValidated) {
  HWND w = MakeWindow();
  Drain();
  PostMessageA(w, WM_USER + 1, 4, 0);
  InvalidateRect(w, nullptr, FALSE);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 1);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_PAINT);
  // The WM_PAINT taken just before was not dispatched, so the area is still invalid and the
  // message is made again.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_PAINT) << "WM_PAINT stays until the area is validated";
  DispatchMessageA(&m);  // DefWindowProc validates
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  InvalidateRect(w, nullptr, FALSE);
  // Calls the procedure directly instead of going through the queue, so the second "paint" is
  // logged with no message taken, and none is left afterwards.
  UpdateWindow(w);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"paint", "paint"}));
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(w);
}

// The time in milliseconds that the layer sees while FakeClock is hooked in. It moves only when a
// test changes it, so timers fall due at exact steps without sleeping. Atomic because the hook may
// be called from other threads.
std::atomic<ULONGLONG> gFakeNow{1000};
ULONGLONG FakeClock() { return gFakeNow; }

TEST(Timers, FireWhenDueOncePerRetrievalAndStopWhenKilled) {
  JQSetClockHook(FakeClock);
  HWND w = MakeWindow();
  Drain();
  EXPECT_EQ(SetTimer(w, 5, 100, nullptr), 5u);
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  gFakeNow += 100;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_EQ(m.wParam, 5u);
  gFakeNow += 1000;  // late by many intervals: still one message
  // 1000 ms are ten intervals of 100, but missed intervals are not made up: one message comes and
  // the next peek finds nothing.
  EXPECT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));

  // Static because a lambda that captures cannot be turned into the plain function pointer
  // SetTimer takes.
  static std::atomic<int> procCalls{0};
  // Without a window the id passed in does not count; the returned one is what KillTimer needs
  // later.
  UINT_PTR threadTimer = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) { ++procCalls; });
  EXPECT_NE(threadTimer, 0u);
  // Enough for the 10 ms timer, while timer 5 with its interval of 100 is not due yet, so the one
  // message taken must be the thread timer's.
  gFakeNow += 10;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  DispatchMessageA(&m);
  EXPECT_EQ(procCalls, 1);
  EXPECT_TRUE(KillTimer(nullptr, threadTimer));
  EXPECT_TRUE(KillTimer(w, 5));
  EXPECT_FALSE(KillTimer(w, 5));
  gFakeNow += 1000;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(w);
  // The hook is global; left in place, later tests would run on a clock that stands still.
  JQSetClockHook(nullptr);
}

TEST(HeadlessInput, FedInputArrivesInOrderAndUpdatesKeyAndCursorState) {
  ASSERT_STREQ(JQGetDisplayBackend()->Name(), "headless");
  HWND w = MakeWindow();
  MoveWindow(w, 10, 20, 100, 50, FALSE);
  Drain();
  EXPECT_TRUE(JQHeadlessPushInput(w, WM_KEYDOWN, VK_SHIFT, 1));
  EXPECT_TRUE(JQHeadlessPushInput(w, WM_CHAR, 'A', 1));
  EXPECT_TRUE(JQHeadlessPushInput(w, WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, MAKELPARAM(5, 6)));
  std::vector<UINT> seen;
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) seen.push_back(m.message);
  EXPECT_EQ(seen, (std::vector<UINT>{WM_KEYDOWN, WM_CHAR, WM_LBUTTONDOWN}));
  EXPECT_LT(GetKeyState(VK_SHIFT), 0) << "down";
  EXPECT_LT(GetAsyncKeyState(VK_LBUTTON), 0);
  POINT p;
  GetCursorPos(&p);
  // The click was fed at client point (5, 6) of a window placed at (10, 20), which is (15, 26) on
  // the screen.
  EXPECT_EQ(p.x, 15);
  EXPECT_EQ(p.y, 26);
  JQHeadlessPushInput(w, WM_KEYUP, VK_SHIFT, 1);
  JQHeadlessPushInput(w, WM_LBUTTONUP, 0, MAKELPARAM(5, 6));
  Drain();
  EXPECT_GE(GetKeyState(VK_SHIFT), 0);
  // Shift was pressed once, so the low bit went from 0 to 1. A test that pressed Shift once on
  // this thread beforehand would turn the result round.
  EXPECT_EQ(GetKeyState(VK_SHIFT) & 1, 1) << "the toggle bit flips on each press";
  DestroyWindow(w);
  EXPECT_FALSE(JQHeadlessPushInput(w, WM_KEYDOWN, 'A', 0));
}

// What a window procedure saw of the key state while handling each input message.
struct sSeenState {
  UINT message;
  WPARAM wParam;
  // keyDown and modifierDown come from GetKeyState, modifierDownNow from GetAsyncKeyState.
  // boardAgrees tells whether GetKeyboardState gave the same answers as GetKeyState for both keys.
  bool keyDown, modifierDown, modifierDownNow, boardAgrees;
};
std::vector<sSeenState> gSeenStates;
// The virtual keys StateProc asks about. The test sets them before it feeds a case, since the
// procedure has no other way to know them.
int gSeenKey = 0, gSeenModifier = 0;

LRESULT StateProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Records key and mouse button messages; the rest goes to DefWindowProcA. Recorded messages are
  // answered here, so no default handling of keys such as Alt+F4 can act on the window in the
  // middle of a case.
  if ((message >= WM_KEYDOWN && message <= WM_SYSKEYUP) || (message >= WM_LBUTTONDOWN && message <= WM_MBUTTONDBLCLK)) {
    BYTE board[256];
    GetKeyboardState(board);
    // Both functions return a signed 16-bit value with the down state in the top bit, so a key
    // that is down reads as negative. In the board the same state is bit 0x80 of the key's byte.
    const bool key = GetKeyState(gSeenKey) < 0, modifier = GetKeyState(gSeenModifier) < 0;
    gSeenStates.push_back({message, wParam, key, modifier, GetAsyncKeyState(gSeenModifier) < 0,
                           ((board[gSeenKey] & 0x80) != 0) == key && ((board[gSeenModifier] & 0x80) != 0) == modifier});
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

HWND MakeStateWindow() {
  static bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = StateProc;
    wc.lpszClassName = "JQKeyStateWindow";
    return RegisterClassA(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return CreateWindowExA(0, "JQKeyStateWindow", "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 50, nullptr, nullptr, nullptr,
                         nullptr);
}

// GetKeyState and GetKeyboardState answer the state as of the input message last taken
// from the queue, however much input the display handed over at once: a shortcut typed
// fast (its modifier released in the same batch as the key's press) still reads the
// modifier down in the key's handler, a quick click reads the button down in its
// down handler. GetAsyncKeyState answers the state of the input delivered so far.
TEST(HeadlessInput, KeyStateFollowsTheMessagesTakenNotTheInputDelivered) {
  struct sCase {
    const char* name;
    int modifier, key;
    std::vector<std::pair<UINT, WPARAM>> input;  // all fed before the first retrieval
    std::vector<std::pair<bool, bool>> seen;     // key down, modifier down in each handler
  };
  // For ctrl+s the four handlers must see Ctrl alone, Ctrl with S, Ctrl alone, then nothing. In
  // the double click Ctrl is not fed, so the modifier stays up throughout and only the button
  // changes.
  const sCase cases[] = {
      {"ctrl+s", VK_CONTROL, 'S',
       {{WM_KEYDOWN, VK_CONTROL}, {WM_KEYDOWN, 'S'}, {WM_KEYUP, 'S'}, {WM_KEYUP, VK_CONTROL}},
       {{false, true}, {true, true}, {false, true}, {false, false}}},
      {"alt+f4", VK_MENU, VK_F1 + 3,
       {{WM_SYSKEYDOWN, VK_MENU}, {WM_SYSKEYDOWN, VK_F1 + 3}, {WM_SYSKEYUP, VK_F1 + 3}, {WM_KEYUP, VK_MENU}},
       {{false, true}, {true, true}, {false, true}, {false, false}}},
      {"shift+click", VK_SHIFT, VK_LBUTTON,
       {{WM_KEYDOWN, VK_SHIFT}, {WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT}, {WM_LBUTTONUP, MK_SHIFT},
        {WM_KEYUP, VK_SHIFT}},
       {{false, true}, {true, true}, {false, true}, {false, false}}},
      {"right double click", VK_CONTROL, VK_RBUTTON,
       {{WM_RBUTTONDOWN, MK_RBUTTON}, {WM_RBUTTONUP, 0}, {WM_RBUTTONDBLCLK, MK_RBUTTON}, {WM_RBUTTONUP, 0}},
       {{true, false}, {false, false}, {true, false}, {false, false}}},
  };
  HWND w = MakeStateWindow();
  ASSERT_NE(w, nullptr);
  Drain();
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    gSeenKey = c.key;
    gSeenModifier = c.modifier;
    gSeenStates.clear();
    for (auto [message, wParam] : c.input) {
      const bool key = message >= WM_KEYDOWN && message <= WM_SYSKEYUP;
      // The key-up messages have odd numbers (0x101, 0x105) and the key-down ones even (0x100,
      // 0x104), so the low bit picks lParam: repeat count 1, and for a release also the two top
      // bits, previously down and now going up.
      ASSERT_TRUE(JQHeadlessPushInput(w, message, wParam, key ? (message & 1 ? 0xC0000001 : 1) : MAKELPARAM(5, 5)));
    }
    MSG m;
    // Looking without taking the message leaves the state as it was.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    // Holds because each case ends with its keys released, so the state inherited from the case
    // before is up as well.
    EXPECT_GE(GetKeyState(c.modifier), 0);
    EXPECT_GE(GetKeyState(c.key), 0);
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    // Must stop the test on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(gSeenStates.size(), c.seen.size());
    for (size_t i = 0; i < c.seen.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(gSeenStates[i].message, c.input[i].first);
      EXPECT_EQ(gSeenStates[i].keyDown, c.seen[i].first);
      EXPECT_EQ(gSeenStates[i].modifierDown, c.seen[i].second);
      EXPECT_FALSE(gSeenStates[i].modifierDownNow) << "the whole batch was delivered before the first handler";
      EXPECT_TRUE(gSeenStates[i].boardAgrees);
    }
  }
  DestroyWindow(w);
}

// Input taken by nobody still moves the thread's key state on: a key released while its
// window was being destroyed does not stay down. Messages the program posts itself are
// no input and leave the state alone.
TEST(HeadlessInput, KeyStateLeftByDroppedInputAndUntouchedByPostedKeys) {
  HWND w = MakeStateWindow();
  ASSERT_NE(w, nullptr);
  Drain();
  JQHeadlessPushInput(w, WM_KEYDOWN, VK_CONTROL, 1);
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  ASSERT_LT(GetKeyState(VK_CONTROL), 0);
  JQHeadlessPushInput(w, WM_KEYUP, VK_CONTROL, 0xC0000001);
  JQHeadlessPushInput(w, WM_LBUTTONDOWN, MK_LBUTTON, 0);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));  // delivered, not taken
  // The queued Ctrl release and button press are dropped with the window, yet both must still
  // reach the key state: Ctrl reads up and the button down.
  DestroyWindow(w);
  EXPECT_GE(GetKeyState(VK_CONTROL), 0);
  EXPECT_LT(GetKeyState(VK_LBUTTON), 0);
  // The button is still held, and input needs a live window to be fed to. The release also keeps
  // the pressed state from leaking into later tests.
  w = MakeStateWindow();
  JQHeadlessPushInput(w, WM_LBUTTONUP, 0, 0);
  // Nothing is dispatched here: taking the message is enough to move the key state.
  Drain();
  EXPECT_GE(GetKeyState(VK_LBUTTON), 0);
  PostMessageA(w, WM_KEYDOWN, 'Q', 1);
  Drain();
  EXPECT_GE(GetKeyState('Q'), 0);
  EXPECT_GE(GetAsyncKeyState('Q'), 0);
  DestroyWindow(w);
}

TEST(HeadlessInput, GetMessageWaitsForFedInput) {
  HWND w = MakeWindow();
  Drain();
  std::thread feeder([&] {
    std::this_thread::sleep_for(milliseconds(10));
    JQHeadlessPushInput(w, WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
  });
  MSG m;
  ASSERT_GT(GetMessageA(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.message, WM_MOUSEMOVE);
  // The feeder uses w by reference, so it has to finish before the window is destroyed.
  feeder.join();
  DestroyWindow(w);
}

TEST(Windows, TextGeometryAndRegisteredMessages) {
  HWND w = MakeWindow();
  EXPECT_TRUE(SetWindowTextA(w, "Roomwright"));
  char title[32];
  EXPECT_EQ(GetWindowTextA(w, title, sizeof title), 10);
  EXPECT_STREQ(title, "Roomwright");
  // A buffer of 5 holds four characters and the terminator, so the title is cut to "Room", and the
  // result counts characters without the terminator.
  EXPECT_EQ(GetWindowTextA(w, title, 5), 4);
  EXPECT_STREQ(title, "Room");
  RECT r;
  MoveWindow(w, 3, 4, 200, 100, TRUE);
  GetClientRect(w, &r);
  // The client area is as large as the window itself: this layer takes nothing off for a frame.
  // For the same reason client point (1, 1) of a window at (3, 4) is (4, 5) on the screen.
  EXPECT_EQ(r.right, 200);
  EXPECT_EQ(r.bottom, 100);
  POINT p{1, 1};
  ClientToScreen(w, &p);
  EXPECT_EQ(p.x, 4);
  EXPECT_EQ(p.y, 5);
  UINT a = RegisterWindowMessageA("KV2 Roomwright");
  // Registered messages start at 0xC000, clear of the WM_USER numbers used elsewhere. The same
  // text in another case must give the same number.
  EXPECT_GE(a, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageA("kv2 ROOMWRIGHT"), a);
  EXPECT_NE(RegisterWindowMessageA("other"), a);
  DestroyWindow(w);
  Drain();
}

}  // namespace

namespace {
TEST(DisplayBackend, ChosenOnceAndUnknownNamesRefused) {
  cIJQDisplayBackend* b = JQGetDisplayBackend();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(JQGetDisplayBackend(), b) << "one back end for the whole run";
  EXPECT_FALSE(JQSelectDisplayBackend("no-such-display"));
  EXPECT_FALSE(JQSelectDisplayBackend("headless")) << "too late: a back end is in use";
  // The two bytes C3 A9 are one character in UTF-8; the text must come back byte for byte.
  EXPECT_TRUE(JQSetClipboardText("copied \xC3\xA9"));
  std::string text;
  EXPECT_TRUE(JQGetClipboardText(text));
  EXPECT_EQ(text, "copied \xC3\xA9");
}
}  // namespace

namespace {
TEST(MessageQueue, PostsReachEachOfSeveralThreadsThatOwnWindows) {
  constexpr int kThreads = 3;
  std::atomic<HWND> windows[kThreads] = {};
  std::atomic<int> received[kThreads] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // Made inside the thread because a window belongs to the thread that creates it, and posts
      // to it go to that thread's queue.
      HWND w = MakeWindow(nullptr, 100 + i);
      windows[i] = w;
      MSG m;
      while (GetMessageA(&m, nullptr, 0, 0) > 0)
        if (m.message == WM_USER + 30) ++received[i];
      DestroyWindow(w);
    });
  for (auto& w : windows)
    while (!w) std::this_thread::sleep_for(milliseconds(1));
  for (int round = 0; round < 20; ++round) {
    // Takes the threads in turn: 0, 1, 2, 0 and so on. Over 20 rounds threads 0 and 1 get seven
    // posts and thread 2 gets six.
    int target = round % kThreads;
    int before = received[target];
    PostMessageA(windows[target], WM_USER + 30, 0, 0);
    // A wake-up that is lost shows as a failed round after three seconds instead of a hang.
    auto deadline = steady_clock::now() + seconds(3);
    while (received[target] == before && steady_clock::now() < deadline) std::this_thread::sleep_for(microseconds(200));
    ASSERT_EQ(received[target], before + 1) << "round " << round;
  }
  // Posted to the window like any other message, WM_QUIT still makes GetMessageA return 0, which
  // ends each thread's loop.
  for (auto& w : windows) PostMessageA(w, WM_QUIT, 0, 0);
  for (auto& t : threads) t.join();
  TakeLog();
}
}  // namespace

namespace {
// ---- Window procedures that act on their own windows while handling a message ----
HWND gDoomedParent = nullptr;
// Each branch changes windows, timers or the queue while the layer is still in the middle of
// delivering to this window. What it does not handle goes to TestProc, which logs the destruction.
LRESULT ReentrantProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      if (GetWindowLongPtrA(hwnd, GWLP_ID) == 13) DestroyWindow(hwnd);
      return 0;
    case WM_USER + 40:  // nested sends to itself: the sum wParam + ... + 1
      return wParam == 0 ? 0 : static_cast<LRESULT>(wParam) + SendMessageA(hwnd, WM_USER + 40, wParam - 1, 0);
    case WM_USER + 41:
      // With wParam set, the parent is destroyed and takes this child along. Either way the
      // procedure goes on running for a window that no longer exists, so afterwards it only asks
      // whether the handle is alive.
      DestroyWindow(wParam ? gDoomedParent : hwnd);
      Log(IsWindow(hwnd) ? "still" : "gone");
      return 0;
    case WM_USER + 42:
      Log("m" + std::to_string(wParam));
      if (wParam == 1) {
        PostQuitMessage(7);
        PostMessageA(hwnd, WM_USER + 42, 4, 0);
      }
      return 0;
    case WM_TIMER:
      Log("t" + std::to_string(wParam));
      if (wParam == 1) KillTimer(hwnd, 1);
      if (wParam == 2) SetTimer(hwnd, 2, 500, nullptr);  // the same id again: reset, not doubled
      if (wParam == 3) {
        KillTimer(hwnd, 3);
        SetTimer(hwnd, 4, 0, nullptr);  // no interval: the shortest one (10 ms)
      }
      return 0;
    default: return TestProc(hwnd, message, wParam, lParam);
  }
}

void RegisterReentrantClass() {
  static bool done = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ReentrantProc;
    wc.lpszClassName = "JQReentrantWindow";
    return RegisterClassA(&wc) != 0;
  }();
  ASSERT_TRUE(done);
}

HWND MakeReentrant(HWND parent, int id) {
  RegisterReentrantClass();
  return CreateWindowExA(0, "JQReentrantWindow", "", parent ? WS_CHILD : 0, 0, 0, 10, 10, parent,
                         reinterpret_cast<void*>(static_cast<std::intptr_t>(id)), nullptr, nullptr);
}

// Stops after 100 messages, so a window that keeps producing new ones fails the comparison that
// follows instead of hanging the run.
void DispatchAll() {
  MSG m;
  for (int i = 0; i < 100 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageA(&m);
}

TEST(Windows, ProceduresThatSendToOrDestroyTheirOwnWindowsMidMessage) {
  Drain();
  HWND w = MakeReentrant(nullptr, 1);
  ASSERT_NE(w, nullptr);
  // 100 + 99 + ... + 1 = 5050, reached through a hundred sends nested inside the first one.
  EXPECT_EQ(SendMessageA(w, WM_USER + 40, 100, 0), 5050);
  PostMessageA(w, WM_USER + 41, 0, 0);
  PostMessageA(w, WM_USER + 1, 0, 0);  // behind it: dropped with the window
  DispatchAll();
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"destroy:1", "ncdestroy:1", "gone"}));

  gDoomedParent = MakeReentrant(nullptr, 2);
  HWND child = MakeReentrant(gDoomedParent, 3);
  PostMessageA(child, WM_USER + 41, 1, 0);  // the child destroys its parent, and so itself
  PostMessageA(gDoomedParent, WM_USER + 1, 0, 0);
  DispatchAll();
  // "gone" comes last because the child logs it after DestroyWindow has returned, when the whole
  // tree has been told and removed.
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"destroy:2", "destroy:3", "ncdestroy:3", "ncdestroy:2", "gone"}));

  // Destroyed by its own WM_CREATE: nothing is made.
  SetLastError(0);
  EXPECT_EQ(MakeReentrant(nullptr, 13), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  TakeLog();

  // A quit posted in the middle of a batch comes after the whole batch, and after
  // what was posted behind it.
  HWND q = MakeReentrant(nullptr, 4);
  // Handling 1 requests the quit and then posts 4 behind 2 and 3. The quit waits for an empty
  // queue, so all four are logged before the loop ends.
  for (int i = 1; i <= 3; ++i) PostMessageA(q, WM_USER + 42, i, 0);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0)) DispatchMessageA(&m);
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"m1", "m2", "m3", "m4"}));
  DestroyWindow(q);
  TakeLog();
}

TEST(Timers, SetAndKilledFromTheirOwnMessagesAndGoneWithTheirWindow) {
  JQSetClockHook(FakeClock);
  gFakeNow = 5000;
  Drain();
  HWND w = MakeReentrant(nullptr, 5);
  for (UINT_PTR id = 1; id <= 3; ++id) SetTimer(w, id, 100, nullptr);
  HWND other = MakeReentrant(nullptr, 6);
  SetTimer(other, 1, 100, nullptr);  // the same id on another window is another timer
  gFakeNow += 100;
  DispatchAll();
  // All four fall due at 5100. Both windows kill their timer 1 when it fires, timer 2 is set anew
  // for 5600, and timer 3 gives way to timer 4, due at 5110.
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"t1", "t2", "t3", "t1"}));
  gFakeNow += 10;
  DispatchAll();
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"t4"}));
  DestroyWindow(other);
  TakeLog();
  gFakeNow += 490;  // timer 2 due once again (reset to 500 from its first message)
  DispatchAll();
  // The clock stands at 5600. Timer 4 has been due since 5120 and gives one message despite the
  // many 10 ms intervals missed; timer 2 has just fallen due.
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"t4", "t2"}));
  DestroyWindow(w);
  TakeLog();
  EXPECT_FALSE(KillTimer(w, 2));
  gFakeNow += 1000;
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) << "a destroyed window's timers went with it";
  JQSetClockHook(nullptr);
}

// ---- Threads that end ----
std::atomic<HWND> gEndingWindow{nullptr};
// ExitThread does not return, so the procedure gives no result and the layer itself has to answer
// the sender.
LRESULT EndingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 60) ExitThread(3);  // ends while another thread waits for the answer
  return TestProc(hwnd, message, wParam, lParam);
}
// With a null argument the thread returns at once and leaves its window undestroyed, so the end of
// the thread has to clean up. Otherwise it serves messages until it is ended from inside
// EndingProc.
DWORD ServeUntilEnded(void* serve) {
  HWND w = MakeWindow(nullptr, 70);
  SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EndingProc));
  // Published after the procedure is swapped, so a sender that sees the handle is sure to reach
  // EndingProc.
  gEndingWindow = w;
  MSG m;
  if (serve)
    while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  return 0;
}

TEST(MessageQueue, AThreadThatHasEndedTakesNoMoreMessages) {
  // Once a wait on the thread is over, its queue and windows are gone: posts fail
  // rather than be lost unseen.
  for (int round = 0; round < 50; ++round) {
    gEndingWindow = nullptr;
    DWORD tid = 0;
    HANDLE thread = CreateThread(nullptr, 0, ServeUntilEnded, nullptr, 0, &tid);
    // The queue and windows must be gone before the wait is released, not shortly after. If the
    // order were wrong, only some rounds might show it, hence the repetition.
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
    HWND gone = gEndingWindow;
    SCOPED_TRACE(round);
    ASSERT_FALSE(PostThreadMessageA(tid, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    ASSERT_FALSE(IsWindow(gone));
    ASSERT_FALSE(PostMessageA(gone, WM_USER, 0, 0));
    ASSERT_EQ(SendMessageA(gone, WM_USER + 3, 0, 0), 0);
  }
  TakeLog();
}

TEST(SendMessage, TheSenderIsAnsweredWhenTheOwnerThreadEndsInsideTheCall) {
  gEndingWindow = nullptr;
  HANDLE thread = CreateThread(nullptr, 0, ServeUntilEnded, reinterpret_cast<void*>(1), 0, nullptr);
  while (!gEndingWindow) std::this_thread::sleep_for(milliseconds(1));
  std::atomic<bool> answered{false};
  // Sends from a thread of its own, so a send that is never answered blocks that thread and not
  // the test.
  std::thread sender([&] {
    EXPECT_EQ(SendMessageA(gEndingWindow, WM_USER + 60, 0, 0), 0);
    answered = true;
  });
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  CloseHandle(thread);
  // Allows up to 500 × 10 ms, five seconds, for the answer after the owner thread has ended.
  for (int i = 0; i < 500 && !answered; ++i) std::this_thread::sleep_for(milliseconds(10));
  if (!answered) {
    sender.detach();  // blocked for good: the run goes on without it
    FAIL() << "the sender still waits for a thread that has ended";
  }
  sender.join();
  TakeLog();
}

// ---- Filtered waits ----
double ThreadCpuMs() {
  timespec ts;
  // Counts the CPU time of the calling thread alone. It stands still while the thread sleeps, so
  // it tells a real wait from a busy one.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

TEST(MessageQueue, AFilteredGetMessageSleepsWhileOnlyOtherMessagesWait) {
  JQSetClockHook(FakeClock);
  HWND wanted = MakeWindow(nullptr, 80), other = MakeWindow(nullptr, 81);
  Drain();
  // Waiting for other windows: a posted message, a repaint and a due timer.
  PostMessageA(other, WM_USER + 1, 0, 0);
  InvalidateRect(other, nullptr, FALSE);
  SetTimer(other, 9, 10, nullptr);
  gFakeNow += 10;
  std::thread later([&] {
    std::this_thread::sleep_for(milliseconds(300));
    PostMessageA(wanted, WM_USER + 2, 5, 0);
  });
  const double before = ThreadCpuMs();
  MSG m;
  ASSERT_EQ(GetMessageA(&m, wanted, 0, 0), TRUE);
  const double used = ThreadCpuMs() - before;
  later.join();
  EXPECT_EQ(m.message, WM_USER + 2);
  // The wait lasts about 300 ms. A loop that kept looking would burn close to that much CPU, while
  // a sleeping one uses almost none; the limit lies between the two.
  EXPECT_LT(used, 100.0) << "the wait looked again and again instead of sleeping (ms of CPU)";
  // The due timer is found although the posted WM_USER + 1 is still queued, since the range leaves
  // that one out.
  ASSERT_EQ(GetMessageA(&m, nullptr, WM_TIMER, WM_TIMER), TRUE) << "a matching due timer ends the wait";
  EXPECT_EQ(m.wParam, 9u);
  KillTimer(other, 9);
  // Has to come before Drain, which would otherwise be given WM_PAINT for this window without end.
  ValidateRect(other, nullptr);
  Drain();
  DestroyWindow(wanted);
  DestroyWindow(other);
  JQSetClockHook(nullptr);
}
}  // namespace
