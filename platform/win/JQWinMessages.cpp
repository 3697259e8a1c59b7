/*
 * Keeps Win32-style windows, per-thread message queues, timers, painting flags and input state on
 * top of a display back end. The shared tables sit in one state object under one mutex; a thread
 * gets its queue at the first call that needs one, and a window links weakly to its creator's
 * queue. Display events and posts enter that queue, PeekMessageA and GetMessageA take them out
 * after running messages sent by other threads, and DispatchMessageA calls the window procedure.
 * The mutex is not recursive, so window procedures must run with it released.
 */
#include "platform/win/JQWinMessages.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/win/JQWinInternal.h"
#include "platform/win/JQWinThread.h"
#include "platform/win/JQWinTime.h"
#include "platform/win/display/JQDisplayBackend.h"
#include "platform/win/display/JQDisplayIme.h"
#include "platform/win/display/JQDisplayInput.h"

namespace nJQWin {

namespace {

using Clock = std::chrono::steady_clock;

struct sQueue;

// Held by shared pointer: the table drops its reference when the window goes, while a caller still
// inside the window procedure can go on reading its own copy.
struct sWindow {
  HWND hwnd{};
  // Id of the creating thread. DestroyWindow and SetTimer refuse other threads, and SendMessageA
  // uses it to choose between a direct call and a cross-thread send.
  DWORD owner = 0;
  // Weak, so a window does not keep the queue of an ended thread alive; lock() then gives null and
  // callers treat the window as unreachable.
  std::weak_ptr<sQueue> queue;
  WNDPROC proc = nullptr;
  LONG_PTR userData = 0;
  LONG_PTR id = 0;
  // style is stored without WS_VISIBLE. The visible flag below is the one source for that bit, and
  // GetWindowLongPtrA merges it back in.
  DWORD style = 0, exStyle = 0;
  HWND parent{};
  std::string className;
  std::string title;
  // Position is relative to the parent, or to the screen for a top-level window. No frame is
  // modelled, so the size serves as both client and window size.
  int x = 0, y = 0, width = 0, height = 0;
  bool visible = false, minimized = false, maximized = false;
  // True once the display made a native window, which is tried for windows without a parent. Child
  // windows exist in these tables alone.
  bool hasNative = false;
  // Stands in for a queued WM_PAINT: PeekLocked makes the message up from this flag for as long as
  // it is set.
  bool invalid = false;
  RECT invalidRect{};
  // Set at the start of DestroyWindow. The window stays in the table so its last messages can use
  // the handle, but IsWindow and PostMessageA already refuse it.
  bool destroying = false;
};

// One cross-thread SendMessageA call, shared by the waiting sender and the receiving queue. result
// and done are written and read under Lock(), and the sender sleeps on its own queue's condition
// variable.
struct sSent {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<sQueue> sender;
};

// hwnd is null for a timer that belongs to the thread. due is on the GetTickCount64 scale, in
// milliseconds.
struct sTimer {
  HWND hwnd;
  UINT_PTR id;
  UINT interval;
  TIMERPROC proc;
  ULONGLONG due;
};

// A queued message; input is what the display delivered (key and button messages among
// it move the thread's key state on when taken), as against what the program posted.
struct sPosted : MSG {
  // Not explicit on purpose of use: a plain MSG pushed into the queue converts to a program post
  // with input false, and DeliverInput passes true.
  sPosted(const MSG& m, bool fromInput = false) : MSG(m), input(fromInput) {}
  bool input;
};

// One thread's messages. Other threads reach it through sState::queues or a window's weak link and
// change it under Lock(); the owning thread is the one that takes messages out.
struct sQueue {
  DWORD tid = 0;
  std::condition_variable cv;
  std::deque<sPosted> posted;
  std::deque<std::shared_ptr<sSent>> sent;
  std::vector<sTimer> timers;
  // WM_QUIT is a flag, not a queued entry, so repeated PostQuitMessage calls before it is taken
  // collapse into one message with the last exit code.
  bool quit = false;
  int quitCode = 0;
  // Set with the thread's first native window and not cleared afterwards. From then on the thread
  // waits in the display's WaitEvents, where the condition variable cannot wake it.
  bool usesDisplay = false;
  bool alive = true;
  // The key and button state as of the input message last taken from this queue (what
  // GetKeyState and GetKeyboardState answer on the thread); the process-wide state in
  // sState is the one of all input delivered so far (GetAsyncKeyState).
  std::array<BYTE, 256> keys{};
};

// name owns the spelling given at registration; wc.lpszClassName is set to null because the
// caller's string may not outlive the call.
struct sClass {
  WNDCLASSA wc;
  std::string name;
  ATOM atom;
};

// Everything below is guarded by Lock().
std::mutex& Lock() {
  // Allocated once and not deleted, so it still exists for destructors that run late, such as the
  // one of the thread-local queue holder at exit.
  static std::mutex* m = new std::mutex;
  return *m;
}
struct sState {
  std::map<std::string, sClass> classes;  // by folded name
  ATOM nextAtom = 0xC000;
  std::unordered_map<std::uintptr_t, std::shared_ptr<sWindow>> windows;
  // Goes up by 2 for each window and is not wound back when a window dies, so a stale handle does
  // not come to name a newer window.
  std::uintptr_t nextHwnd = 0x10010;
  std::unordered_map<DWORD, std::shared_ptr<sQueue>> queues;
  std::map<std::string, UINT> registered;
  UINT nextRegistered = 0xC000;
  UINT_PTR nextThreadTimerId = 0x7FFF0001;
  std::array<BYTE, 256> keys{};
  POINT cursor{};
  // One of each for the whole process, not per thread. They are plain handles, and
  // ForgetWindowLocked clears them when the window they name goes.
  HWND capture{}, focus{}, active{};
};
// Callers must hold Lock() for whatever they read or change through this. Like the mutex, the
// object is not deleted.
sState& S() {
  static sState* s = new sState;
  return *s;
}

// Null for an unknown handle, without touching the last error; callers decide whether that is a
// failure.
std::shared_ptr<sWindow> FindWindowLocked(HWND hwnd) {
  auto it = S().windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
  return it == S().windows.end() ? nullptr : it->second;
}

// Takes the lock itself, so it must not be called with the lock held. The record stays valid after
// return, but another call may have taken the window out of the table by then.
std::shared_ptr<sWindow> FindWindowChecked(HWND hwnd) {
  std::lock_guard lk(Lock());
  auto w = FindWindowLocked(hwnd);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

// A thread sleeps either on the condition variable or inside the display, so both are woken. Even
// a display thread uses the condition variable while it waits for an answer in SendMessageA.
void WakeQueueLocked(sQueue& q) {
  q.cv.notify_all();
  if (q.usesDisplay) JQGetDisplayBackend()->Wake();
}

// ---- the calling thread's queue ----
struct sQueueHolder {
  std::shared_ptr<sQueue> queue;
  ~sQueueHolder();
};
// One of two strong references to the queue, the other being sState::queues. When the thread ends,
// the holder's destructor runs EndQueue, which drops both.
thread_local sQueueHolder tQueue;

// Creates the queue on first use and takes the lock for that, so call it before locking. The
// reference holds until the thread's queue is ended.
sQueue& MyQueue() {
  if (!tQueue.queue) {
    auto q = std::make_shared<sQueue>();
    q->tid = GetCurrentThreadId();
    std::lock_guard lk(Lock());
    q->keys = S().keys;  // a thread's state starts as the state of the moment
    S().queues[q->tid] = q;
    tQueue.queue = q;
  }
  return *tQueue.queue;
}

// For callers that must share ownership: a new window's weak link, or a sent message whose sender
// has to be woken later.
std::shared_ptr<sQueue> MyQueuePtr() {
  MyQueue();
  return tQueue.queue;
}

// The window's procedure, called without the lock.
LRESULT CallProc(const std::shared_ptr<sWindow>& w, UINT message, WPARAM wParam, LPARAM lParam) {
  // Copied under the lock because SetWindowLongPtrA may replace it at that moment. The call comes
  // after the unlock, since procedures call back into functions that lock.
  WNDPROC proc;
  {
    std::lock_guard lk(Lock());
    proc = w->proc;
  }
  return proc ? proc(w->hwnd, message, wParam, lParam) : DefWindowProcA(w->hwnd, message, wParam, lParam);
}

// Asks a window with a native window for the smallest size the user may give it (as
// Windows asks before a user's sizing, WM_GETMINMAXINFO) and hands it to the display, whose
// window manager keeps the window at least that large.
void ApplyMinimumSize(const std::shared_ptr<sWindow>& w) {
  // Zeroed first, so a procedure that ignores the message yields a minimum of 0 by 0. Negative
  // answers are raised to 0.
  MINMAXINFO info{};
  CallProc(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  JQGetDisplayBackend()->SetNativeMinimumSize(w->hwnd, std::max<LONG>(info.ptMinTrackSize.x, 0),
                                              std::max<LONG>(info.ptMinTrackSize.y, 0));
}

// Answers the sender of a message when its call ends, and also when the thread ends
// inside the window procedure (ExitThread unwinds through here): the sender then gets 0
// instead of waiting for an answer that never comes.
struct sAnswer {
  std::shared_ptr<sSent> sent;
  LRESULT result = 0;
  ~sAnswer() {
    std::lock_guard lk(Lock());
    // The result is stored before done under one lock, so a sender that sees done also sees the
    // result. It sleeps on its own queue's condition variable, hence the notify there.
    sent->result = result;
    sent->done = true;
    if (sent->sender) sent->sender->cv.notify_all();
  }
};

// Runs the messages other threads sent to this thread. Called without the lock.
bool ProcessIncomingSent(sQueue& q) {
  // Takes one message at a time and unlocks before running it. A procedure may therefore send or
  // pump messages itself, and nested calls simply take the next entries. Returns whether anything
  // ran.
  bool any = false;
  for (;;) {
    std::shared_ptr<sSent> s;
    std::shared_ptr<sWindow> w;
    {
      std::lock_guard lk(Lock());
      if (q.sent.empty()) break;
      s = q.sent.front();
      q.sent.pop_front();
      w = FindWindowLocked(s->hwnd);
    }
    sAnswer answer{s};
    // If the window went while the message waited, nothing is called and the sender gets the
    // initial 0.
    if (w) answer.result = CallProc(w, s->message, s->wParam, s->lParam);
    any = true;
  }
  return any;
}

// Needs the lock for the climb through parents. With mn and mx both 0 there is no range test;
// otherwise both ends count, so a range of 0x100 to 0x109 lets 0x109 through and stops 0x10A.
bool MatchesFilter(const std::shared_ptr<sWindow>& w, HWND msgHwnd, HWND filter, UINT message, UINT mn,
                   UINT mx) {
  if (mn || mx) {
    if (message < mn || message > mx) return false;
  }
  if (!filter) return true;
  // The special handle -1 asks for messages that belong to no window, such as those from
  // PostThreadMessageA.
  if (filter == reinterpret_cast<HWND>(-1)) return msgHwnd == nullptr;
  if (msgHwnd == filter) return true;
  // Children of the filter window also match.
  for (auto cur = w; cur && cur->parent;) {
    if (cur->parent == filter) return true;
    // A parent that is no longer in the table gives null and ends the climb without a match.
    cur = FindWindowLocked(cur->parent);
  }
  return false;
}

// Moves a key table on by a key or button message: the high bit is set while down, the
// low bit flips on each press (not on the repeats of a held key).
// Other messages leave it.
void ApplyKeyMessage(std::array<BYTE, 256>& keys, UINT message, WPARAM wParam) {
  auto press = [&](int vk, bool down) {
    if (down) {
      // The toggle flips only if the key was up. From 0x00 a press gives 0x81, a repeat leaves
      // 0x81, the release gives 0x01, and the next press gives 0x80.
      if (!(keys[vk] & 0x80)) keys[vk] ^= 0x01;
      keys[vk] |= 0x80;
    } else {
      keys[vk] &= static_cast<BYTE>(~0x80);
    }
  };
  switch (message) {
    case WM_KEYDOWN:
    // The mask keeps the index inside the 256-entry table whatever wParam holds.
    case WM_SYSKEYDOWN: press(static_cast<int>(wParam & 0xFF), true); return;
    case WM_KEYUP:
    case WM_SYSKEYUP: press(static_cast<int>(wParam & 0xFF), false); return;
    case WM_LBUTTONDOWN:
    // A double click arrives in place of the second button-down message, so it has to count as a
    // press too.
    case WM_LBUTTONDBLCLK: press(VK_LBUTTON, true); return;
    case WM_LBUTTONUP: press(VK_LBUTTON, false); return;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK: press(VK_RBUTTON, true); return;
    case WM_RBUTTONUP: press(VK_RBUTTON, false); return;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK: press(VK_MBUTTON, true); return;
    case WM_MBUTTONUP: press(VK_MBUTTON, false); return;
    default: return;
  }
}

// Finds the next message under the lock; false when none.
bool PeekLocked(sQueue& q, MSG* out, HWND filter, UINT mn, UINT mx, bool remove) {
  // The order sets the priority: posted messages and input first, then WM_QUIT, then WM_PAINT,
  // then due timers. With remove false nothing changes, neither the queue nor the key state.
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    auto w = it->hwnd ? FindWindowLocked(it->hwnd) : nullptr;
    if (it->hwnd && !w) continue;
    if (!MatchesFilter(w, it->hwnd, filter, it->message, mn, mx)) continue;
    *out = *it;
    if (remove) {
      // Input taken: the thread's key state becomes the one of this message.
      if (it->input) ApplyKeyMessage(q.keys, out->message, out->wParam);
      // The iterator is invalid from here on, so the code below reads the copy in out and then
      // returns.
      q.posted.erase(it);
      // An input-method message: its composition becomes what the window reads now.
      if (JQImeIsMessage(out->message)) JQImeMessageTaken(out->hwnd, out->message, out->wParam, out->lParam);
    }
    return true;
  }
  // WM_QUIT comes whatever range is asked for (a loop that waits for some messages only
  // still ends), once the posted messages the filter lets through are taken.
  if (q.quit) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), S().cursor};
    // A peek without removal leaves the flag set, so the next call reports WM_QUIT again.
    if (remove) q.quit = false;
    return true;
  }
  // remove has no effect on WM_PAINT. The message comes back on each call until BeginPaint, or
  // ValidateRect with a covering rectangle, clears the flag.
  for (auto& [key, w] : S().windows) {
    if (w->owner != q.tid || !w->invalid || w->destroying) continue;
    if (!MatchesFilter(w, w->hwnd, filter, WM_PAINT, mn, mx)) continue;
    *out = MSG{w->hwnd, WM_PAINT, 0, 0, GetTickCount(), S().cursor};
    return true;
  }
  ULONGLONG now = GetTickCount64();
  sTimer* best = nullptr;
  for (auto& t : q.timers) {
    if (t.due > now) continue;
    auto w = t.hwnd ? FindWindowLocked(t.hwnd) : nullptr;
    if (!MatchesFilter(w, t.hwnd, filter, WM_TIMER, mn, mx)) continue;
    // Of the expired timers, the one that has been due longest wins.
    if (!best || t.due < best->due) best = &t;
  }
  if (best) {
    *out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), GetTickCount(), S().cursor};
    // Counts from now, not from the missed due time, so late ticks are not made up. With interval
    // 10 and due 100, taking the timer at 135 gives one message and a next due of 145.
    if (remove) best->due = now + best->interval;
    return true;
  }
  return false;
}

// Milliseconds until the next timer of the queue that the filter lets through is due
// (INFINITE when none).
DWORD UntilNextTimerLocked(sQueue& q, HWND filter, UINT mn, UINT mx) {
  ULONGLONG now = GetTickCount64();
  ULONGLONG best = ~0ull;
  for (auto& t : q.timers) {
    // Not earlier than the best so far, so the window lookup and filter test can be skipped.
    if (t.due >= best) continue;
    auto w = t.hwnd ? FindWindowLocked(t.hwnd) : nullptr;
    if (MatchesFilter(w, t.hwnd, filter, WM_TIMER, mn, mx)) best = t.due;
  }
  if (best == ~0ull) return INFINITE;
  // A timer due at 5040 with the clock at 5000 gives 40, and an overdue one gives 0. The cap keeps
  // a real wait from ever looking like INFINITE.
  return best <= now ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(best - now, 0x7FFFFFFF));
}

void PumpDisplay(sQueue& q);

// Waits until something the filter lets through may be waiting for the queue (or a
// message sent from another thread), or the time passed. Messages the filter holds back
// do not end the wait: they would only make the caller look again at once. Call
// without lock.
void WaitForWork(sQueue& q, DWORD milliseconds, HWND filter = nullptr, UINT mn = 0, UINT mx = 0) {
  // May return with nothing to take, for example after a wake-up for a filtered message, so
  // callers look again in a loop.
  DWORD wait;
  bool display;
  {
    std::unique_lock lk(Lock());
    MSG m;
    // Checked under the same lock posters hold, and that lock is released only inside the
    // condition-variable wait, so a post cannot slip in between unnoticed there.
    if (!q.sent.empty() || PeekLocked(q, &m, filter, mn, mx, false)) return;
    // INFINITE is the largest DWORD, so a timer wins over it in the min. A caller's 500 with a
    // timer due in 40 gives 40.
    wait = std::min(milliseconds, UntilNextTimerLocked(q, filter, mn, mx));
    display = q.usesDisplay;
    if (!display) {
      if (wait == INFINITE)
        q.cv.wait(lk);
      else
        q.cv.wait_for(lk, std::chrono::milliseconds(wait));
      return;
    }
  }
  // Runs after the unlock, because events handed to the sink by the pump take Lock() themselves.
  JQGetDisplayBackend()->WaitEvents(wait);
  PumpDisplay(q);
}

// The display calls this from within PumpEvents. Both methods take Lock(), so pumping must happen
// without it. The object has no state of its own, which is why one instance serves all threads.
class cSink : public cIJQDisplayEventSink {
 public:
  void DeliverInput(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;
  void NativeGeometryChanged(HWND hwnd, int x, int y, int width, int height) override;
};
cSink gSink;

// Does nothing for a thread that has made no native window. usesDisplay can be read without the
// lock here because the queue's own thread is the one that sets it.
void PumpDisplay(sQueue& q) {
  if (q.usesDisplay) JQGetDisplayBackend()->PumpEvents(gSink);
}

// The state of all input delivered so far: keys and buttons, and the cursor position.
void UpdateInputStateLocked(const std::shared_ptr<sWindow>& w, UINT message, WPARAM wParam, LPARAM lParam) {
  // This table moves on at delivery, while a queue's own table waits until PeekLocked takes the
  // message. That gap is the difference between GetAsyncKeyState and GetKeyState.
  ApplyKeyMessage(S().keys, message, wParam);
  if (message == WM_MOUSEWHEEL) {
    S().cursor = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};  // screen
    return;
  }
  if (message < WM_MOUSEMOVE || message > WM_MBUTTONDBLCLK) return;  // not a move or button message
  // Client coordinates of mouse messages become the screen cursor position.
  int ox = 0, oy = 0;
  // Adds the offsets of the window and its ancestors. A click at 5,5 in a child at 10,20 of a
  // window at 100,50 puts the cursor at 115,75.
  for (auto cur = w; cur; cur = cur->parent ? FindWindowLocked(cur->parent) : nullptr) {
    ox += cur->x;
    oy += cur->y;
  }
  S().cursor = POINT{GET_X_LPARAM(lParam) + ox, GET_Y_LPARAM(lParam) + oy};
}

void cSink::DeliverInput(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard lk(Lock());
  auto w = FindWindowLocked(hwnd);
  // Events for a window that is not in the table are dropped before they touch the input state.
  if (!w) return;
  UpdateInputStateLocked(w, message, wParam, lParam);
  if (message == WM_SIZE) {
    // The display minimised, maximised or restored the window.
    w->minimized = wParam == SIZE_MINIMIZED;
    w->maximized = wParam == SIZE_MAXIMIZED;
  }
  // The whole client area is marked, and the message itself is not queued further down; a queued
  // copy would make the window paint twice.
  if (message == WM_PAINT) {
    w->invalid = true;
    w->invalidRect = RECT{0, 0, w->width, w->height};
  }
  auto q = w->queue.lock();
  if (!q) return;
  if (message != WM_PAINT)
    q->posted.push_back(sPosted(MSG{hwnd, message, wParam, lParam, GetTickCount(), S().cursor}, true));
  // The thread that pumps the display need not be the one that owns the window, so the owner is
  // woken.
  WakeQueueLocked(*q);
}

void cSink::NativeGeometryChanged(HWND hwnd, int x, int y, int width, int height) {
  std::lock_guard lk(Lock());
  auto w = FindWindowLocked(hwnd);
  if (!w) return;
  // Compared before the fields are overwritten. MoveWindow stores its values before it calls the
  // display, so a report of that same geometry finds no difference and posts nothing.
  bool moved = x != w->x || y != w->y, sized = width != w->width || height != w->height;
  w->x = x;
  w->y = y;
  w->width = width;
  w->height = height;
  auto q = w->queue.lock();
  if (!q) return;
  if (moved) q->posted.push_back(MSG{hwnd, WM_MOVE, 0, MAKELPARAM(x, y), GetTickCount(), S().cursor});
  if (sized)
    q->posted.push_back(MSG{hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height), GetTickCount(), S().cursor});
  WakeQueueLocked(*q);
}

// Removes a window and everything queued for it. Under the lock.
std::vector<HWND> ChildrenLocked(HWND parent) {
  // Direct children only; DestroyWindow calls itself for deeper levels. Handles are copied out
  // because the table changes as the children go.
  std::vector<HWND> out;
  for (auto& [key, w] : S().windows)
    if (w->parent == parent && !w->destroying) out.push_back(w->hwnd);
  return out;
}

// Sends no messages to the window. Calls from other threads still waiting in the queue's sent list
// stay there, and ProcessIncomingSent later answers them with 0.
void ForgetWindowLocked(const std::shared_ptr<sWindow>& w) {
  if (auto q = w->queue.lock()) {
    auto& p = q->posted;
    // Input nobody will take now still moves the thread's key state on (a key released
    // while its window went is not left down).
    for (const sPosted& m : p)
      if (m.hwnd == w->hwnd && m.input) ApplyKeyMessage(q->keys, m.message, m.wParam);
    p.erase(std::remove_if(p.begin(), p.end(), [&](const MSG& m) { return m.hwnd == w->hwnd; }), p.end());
    auto& t = q->timers;
    t.erase(std::remove_if(t.begin(), t.end(), [&](const sTimer& x) { return x.hwnd == w->hwnd; }), t.end());
  }
  JQImeForgetWindow(w->hwnd);
  auto& s = S();
  if (s.capture == w->hwnd) s.capture = nullptr;
  if (s.focus == w->hwnd) s.focus = nullptr;
  if (s.active == w->hwnd) s.active = nullptr;
  s.windows.erase(reinterpret_cast<std::uintptr_t>(w->hwnd));
}

// The thread's queue ends with it: its windows go, senders waiting on it are answered
// (0) and posts to the thread fail from now on. Runs on the ending thread.
void EndQueue(std::shared_ptr<sQueue>& queue) {
  // Makes a second call harmless: EndThreadQueue may have ended the queue before the holder's
  // destructor runs.
  if (!queue) return;
  std::vector<std::shared_ptr<sWindow>> natives;
  {
    std::lock_guard lk(Lock());
    queue->alive = false;
    std::vector<std::shared_ptr<sWindow>> mine;
    // Collected first, because ForgetWindowLocked erases from the map this loop walks. These
    // windows get no WM_DESTROY.
    for (auto& [key, w] : S().windows)
      if (w->owner == queue->tid) mine.push_back(w);
    for (auto& w : mine) {
      if (w->hasNative) natives.push_back(w);
      ForgetWindowLocked(w);
    }
    // The results still hold their initial 0. The waiting threads wake in SendMessageA, see done
    // and return it.
    for (auto& s : queue->sent) {
      s->done = true;
      if (s->sender) s->sender->cv.notify_all();
    }
    queue->sent.clear();
    S().queues.erase(queue->tid);
  }
  // The display is called after the unlock, from a list kept aside, as the windows are no longer
  // in the table.
  for (auto& w : natives) JQGetDisplayBackend()->DestroyNativeWindow(w->hwnd);
  queue.reset();
}

sQueueHolder::~sQueueHolder() { EndQueue(queue); }

}  // namespace

namespace detail {
// Ends the queue ahead of the thread-local destructor. If the thread uses a message function again
// afterwards, MyQueue makes a new one.
void EndThreadQueue() { EndQueue(tQueue.queue); }
}  // namespace detail

// ================================================================ classes and windows
ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc || !wc->lpszClassName || !*wc->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lk(Lock());
  // Classes are stored and looked up by the folded name, here and in UnregisterClassA and
  // CreateWindowExA; the given spelling is kept separately.
  std::string key = detail::FoldName(wc->lpszClassName);
  if (S().classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  sClass c{*wc, wc->lpszClassName, S().nextAtom++};
  c.wc.lpszClassName = nullptr;
  S().classes.emplace(key, c);
  return c.atom;
}

BOOL UnregisterClassA(const char* className, HINSTANCE) {
  if (!className) return FALSE;
  std::lock_guard lk(Lock());
  std::string key = detail::FoldName(className);
  if (!S().classes.count(key)) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // A class with a window still in the table cannot go. The window holds the original spelling, so
  // it is folded again for the comparison.
  for (auto& [k, w] : S().windows)
    if (detail::FoldName(w->className.c_str()) == key) {
      SetLastError(1412);  // ERROR_CLASS_HAS_WINDOWS
      return FALSE;
    }
  S().classes.erase(key);
  return TRUE;
}

HWND CreateWindowExA(DWORD exStyle, const char* className, const char* title, DWORD style, int x, int y, int width,
                     int height, HWND parent, void* menu, HINSTANCE instance, void* param) {
  // Fetched before the lock below, because creating the queue takes the same lock.
  auto q = MyQueuePtr();
  auto w = std::make_shared<sWindow>();
  {
    std::lock_guard lk(Lock());
    // A null class name ends up as an unknown class and fails with the same error.
    auto it = className ? S().classes.find(detail::FoldName(className)) : S().classes.end();
    if (it == S().classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    if (parent && !FindWindowLocked(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    w->hwnd = reinterpret_cast<HWND>(S().nextHwnd);
    S().nextHwnd += 2;
    w->owner = q->tid;
    w->queue = q;
    // Copied from the class, so SetWindowLongPtrA can later replace it for this window alone.
    w->proc = it->second.wc.lpfnWndProc;
    w->className = it->second.name;
    w->title = title ? title : "";
    // The window starts hidden even when WS_VISIBLE was asked for; ShowWindow at the end turns it
    // visible, once creation has succeeded.
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    w->parent = parent;
    w->x = x == CW_USEDEFAULT ? 0 : x;
    w->y = y == CW_USEDEFAULT ? 0 : y;
    // The default width is 640, and a negative one such as -5 becomes 0. Height works the same way
    // with 480.
    w->width = width == CW_USEDEFAULT ? 640 : std::max(width, 0);
    w->height = height == CW_USEDEFAULT ? 480 : std::max(height, 0);
    // The menu argument doubles as the control id that GWLP_ID returns.
    w->id = reinterpret_cast<LONG_PTR>(menu);
    // Entered before the native window is made, since the sink drops events for handles it cannot
    // find.
    S().windows.emplace(reinterpret_cast<std::uintptr_t>(w->hwnd), w);
  }
  if (!parent) {
    sJQNativeWindowDesc desc{w->title.c_str(), w->x, w->y, w->width, w->height, style, exStyle};
    // On failure the table entry is taken out again. The procedure has not been called yet, so no
    // destroy messages are owed.
    if (!JQGetDisplayBackend()->CreateNativeWindow(w->hwnd, desc)) {
      std::lock_guard lk(Lock());
      ForgetWindowLocked(w);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    std::lock_guard lk(Lock());
    w->hasNative = true;
    q->usesDisplay = true;
  }
  CREATESTRUCTA cs{param,   instance, menu,       parent,    w->height,         w->width, w->y,
                   w->x,    static_cast<LONG>(style), w->title.c_str(), className, exStyle};
  // A 0 from WM_NCCREATE or a -1 from WM_CREATE cancels the creation. After the first refusal
  // WM_CREATE is not sent, but DestroyWindow still sends its two messages.
  if (!CallProc(w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      CallProc(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(w->hwnd);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // A window procedure that destroyed its own window while it was being made leaves
  // nothing to hand back.
  if (!IsWindow(w->hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (style & WS_VISIBLE) ShowWindow(w->hwnd, SW_SHOW);
  return w->hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  auto w = FindWindowChecked(hwnd);
  if (!w) return FALSE;
  // Only the creating thread may destroy a window.
  if (w->owner != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::vector<HWND> children;
  {
    std::lock_guard lk(Lock());
    // A procedure that calls DestroyWindow again from its WM_DESTROY handler gets TRUE at once;
    // without this the two would recurse endlessly.
    if (w->destroying) return TRUE;
    w->destroying = true;
    children = ChildrenLocked(hwnd);
  }
  // The order is WM_DESTROY to the parent, then the children in full, then WM_NCDESTROY to the
  // parent. The table entry goes after that, so data kept under GWLP_USERDATA can still be fetched
  // in both messages.
  CallProc(w, WM_DESTROY, 0, 0);
  for (HWND c : children) DestroyWindow(c);
  CallProc(w, WM_NCDESTROY, 0, 0);
  {
    std::lock_guard lk(Lock());
    ForgetWindowLocked(w);
  }
  if (w->hasNative) JQGetDisplayBackend()->DestroyNativeWindow(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  std::lock_guard lk(Lock());
  auto w = FindWindowLocked(hwnd);
  // A window being destroyed no longer counts, although FindWindowLocked still finds it.
  return w && !w->destroying ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  auto w = FindWindowChecked(hwnd);
  if (!w) return 0;
  if (processId) *processId = GetCurrentProcessId();
  return w->owner;
}

HWND GetParent(HWND hwnd) {
  auto w = FindWindowChecked(hwnd);
  return w ? w->parent : nullptr;
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
  std::lock_guard lk(Lock());
  auto w = FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_USERDATA: return w->userData;
    case GWLP_ID: return w->id;
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style | (w->visible ? WS_VISIBLE : 0));
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle);
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard lk(Lock());
  auto w = FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      break;
    case GWLP_USERDATA: old = w->userData; w->userData = value; break;
    case GWLP_ID: old = w->id; w->id = value; break;
    case GWL_STYLE:
      old = static_cast<LONG_PTR>(w->style | (w->visible ? WS_VISIBLE : 0));
      // The visible bit in the new value is ignored; visibility changes through ShowWindow.
      w->style = static_cast<DWORD>(value) & ~WS_VISIBLE;
      break;
    case GWL_EXSTYLE: old = static_cast<LONG_PTR>(w->exStyle); w->exStyle = static_cast<DWORD>(value); break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
  // The old value may well be 0, so the last error is cleared to let callers tell that from a
  // failure.
  SetLastError(ERROR_SUCCESS);
  return old;
}

LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // CreateWindowExA takes 0 as a refusal, so the default has to be TRUE.
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    // Clears the invalid flag. Without it a window that does not paint would get WM_PAINT without
    // end and its timers would starve.
    case WM_PAINT: ValidateRect(hwnd, nullptr); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SETTEXT: {
      const char* text = reinterpret_cast<const char*>(lParam);
      bool native;
      {
        std::lock_guard lk(Lock());
        auto w = FindWindowLocked(hwnd);
        if (!w) return FALSE;
        w->title = text ? text : "";
        native = w->hasNative;
      }
      // The flag was copied under the lock so that the display can be called without it.
      if (native) JQGetDisplayBackend()->SetNativeTitle(hwnd, text ? text : "");
      return TRUE;
    }
    case WM_GETTEXT: return GetWindowTextA(hwnd, reinterpret_cast<char*>(lParam), static_cast<int>(wParam));
    case WM_IME_COMPOSITION:
    case WM_IME_CHAR: return JQImeDefWindowProc(hwnd, message, wParam, lParam);
    default: return 0;
  }
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, message, wParam, lParam) : DefWindowProcA(hwnd, message, wParam, lParam);
}

BOOL ShowWindow(HWND hwnd, int command) {
  auto w = FindWindowChecked(hwnd);
  if (!w) return FALSE;
  bool was, now, native;
  {
    std::lock_guard lk(Lock());
    was = w->visible;
    // Every command except SW_HIDE makes the window visible, minimizing included.
    now = command != SW_HIDE;
    w->visible = now;
    if (command == SW_MINIMIZE || command == SW_SHOWMINIMIZED) {
      w->minimized = true;
      w->maximized = false;
    } else if (command == SW_MAXIMIZE) {
      w->maximized = true;
      w->minimized = false;
    } else if (command == SW_RESTORE || command == SW_SHOWNORMAL) {
      w->minimized = w->maximized = false;
    }
    if (now && !was) {
      w->invalid = true;
      w->invalidRect = RECT{0, 0, w->width, w->height};
    }
    native = w->hasNative;
  }
  // Asked before the window appears, so the limit is in place from the start. It calls the window
  // procedure and therefore stands outside the lock.
  if (native && now) ApplyMinimumSize(w);
  if (native) JQGetDisplayBackend()->ShowNativeWindow(hwnd, command);
  // Sent only when visibility really changed; showing a visible window again sends nothing. The
  // return value is the earlier visibility, not success.
  if (was != now) CallProc(w, WM_SHOWWINDOW, now ? TRUE : FALSE, 0);
  return was ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard lk(Lock());
  auto w = FindWindowLocked(hwnd);
  return w && w->visible ? TRUE : FALSE;
}
BOOL IsIconic(HWND hwnd) {
  std::lock_guard lk(Lock());
  auto w = FindWindowLocked(hwnd);
  return w && w->minimized ? TRUE : FALSE;
}
BOOL IsZoomed(HWND hwnd) {
  std::lock_guard lk(Lock());
  auto w = FindWindowLocked(hwnd);
  return w && w->maximized ? TRUE : FALSE;
}

BOOL SetWindowTextA(HWND hwnd, const char* text) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Goes through the window procedure, which may handle the text itself. From another thread the
  // call waits for the owner to answer.
  return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextA(HWND hwnd, char* buffer, int size) {
  std::lock_guard lk(Lock());
  auto w = FindWindowLocked(hwnd);
  if (!w || !buffer || size <= 0) return 0;
  // Leaves room for the terminating zero. The title Settings with a size of 5 copies 4 bytes and
  // gives Sett.
  int n = std::min<int>(static_cast<int>(w->title.size()), size - 1);
  std::memcpy(buffer, w->title.data(), static_cast<std::size_t>(n));
  buffer[n] = 0;
  return n;
}

BOOL GetClientRect(HWND hwnd, RECT* out) {
  auto w = FindWindowChecked(hwnd);
  if (!w || !out) return FALSE;
  std::lock_guard lk(Lock());
  *out = RECT{0, 0, w->width, w->height};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
  std::lock_guard lk(Lock());
  auto w = FindWindowLocked(hwnd);
  if (!w || !point) return FALSE;
  // Each position is relative to its parent, so the sum up to the top-level window gives screen
  // coordinates. The point is changed in place.
  for (auto cur = w; cur; cur = cur->parent ? FindWindowLocked(cur->parent) : nullptr) {
    point->x += cur->x;
    point->y += cur->y;
  }
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
  POINT origin{0, 0};
  // Converts 0,0 to find where the client area starts on screen. With an origin of 110,70 the
  // screen point 115,75 becomes 5,5.
  if (!point || !ClientToScreen(hwnd, &origin)) return FALSE;
  point->x -= origin.x;
  point->y -= origin.y;
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* out) {
  POINT origin{0, 0};
  RECT client;
  if (!out || !ClientToScreen(hwnd, &origin) || !GetClientRect(hwnd, &client)) return FALSE;
  *out = RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  auto w = FindWindowChecked(hwnd);
  if (!w) return FALSE;
  bool moved, sized, native;
  {
    std::lock_guard lk(Lock());
    width = std::max(width, 0);
    height = std::max(height, 0);
    // The comparison has to come before the fields are overwritten, as it decides which messages
    // go out below.
    moved = x != w->x || y != w->y;
    sized = width != w->width || height != w->height;
    w->x = x;
    w->y = y;
    w->width = width;
    w->height = height;
    if (repaint) {
      w->invalid = true;
      w->invalidRect = RECT{0, 0, width, height};
    }
    native = w->hasNative;
  }
  if (native) {
    ApplyMinimumSize(w);
    JQGetDisplayBackend()->SetNativeGeometry(hwnd, x, y, width, height);
  }
  // Called directly, not posted, so the procedure has handled the move and the new size before
  // this returns.
  if (moved) CallProc(w, WM_MOVE, 0, MAKELPARAM(x, y));
  if (sized) CallProc(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
  return TRUE;
}

// Sends no messages. Null means either that no window was active before or that the handle is
// unknown.
HWND SetActiveWindow(HWND hwnd) {
  std::lock_guard lk(Lock());
  HWND old = S().active;
  if (hwnd && !FindWindowLocked(hwnd)) return nullptr;
  S().active = hwnd;
  return old;
}
HWND GetActiveWindow() {
  std::lock_guard lk(Lock());
  return S().active;
}
BOOL SetForegroundWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  SetActiveWindow(hwnd);
  return TRUE;
}

HWND SetFocus(HWND hwnd) {
  std::shared_ptr<sWindow> oldW, newW;
  HWND old;
  {
    std::lock_guard lk(Lock());
    old = S().focus;
    if (hwnd && !(newW = FindWindowLocked(hwnd))) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // Setting the focus where it already is sends nothing.
    if (old == hwnd) return old;
    oldW = old ? FindWindowLocked(old) : nullptr;
    S().focus = hwnd;
  }
  // The loser hears first, then the winner. The state has already changed, so GetFocus inside
  // either handler gives the new window.
  if (oldW) CallProc(oldW, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (newW) CallProc(newW, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}
HWND GetFocus() {
  std::lock_guard lk(Lock());
  return S().focus;
}

// ================================================================ painting
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL) {
  std::lock_guard lk(Lock());
  auto w = FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  RECT r = rect ? *rect : RECT{0, 0, w->width, w->height};
  if (w->invalid) {
    // Keeps one bounding box, not a list. Joining 0,0,10,10 with 20,5,30,15 gives 0,0,30,15,
    // including parts nobody invalidated.
    w->invalidRect = RECT{std::min(w->invalidRect.left, r.left), std::min(w->invalidRect.top, r.top),
                          std::max(w->invalidRect.right, r.right), std::max(w->invalidRect.bottom, r.bottom)};
  } else {
    w->invalidRect = r;
  }
  w->invalid = true;
  // Nothing was posted, but a thread asleep in WaitForWork has to wake to find the new WM_PAINT.
  if (auto q = w->queue.lock()) WakeQueueLocked(*q);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  std::lock_guard lk(Lock());
  auto w = FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const RECT& i = w->invalidRect;
  // Clears the flag only if the rectangle covers the whole invalid box; a partial one leaves the
  // box as it was.
  if (!rect || (rect->left <= i.left && rect->top <= i.top && rect->right >= i.right && rect->bottom >= i.bottom))
    w->invalid = false;
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  auto w = FindWindowChecked(hwnd);
  if (!w) return FALSE;
  bool invalid;
  {
    std::lock_guard lk(Lock());
    invalid = w->invalid;
  }
  // Bypasses the queue, so painting happens before this returns and ahead of posted messages.
  if (invalid) CallProc(w, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL) {
  std::lock_guard lk(Lock());
  auto w = FindWindowLocked(hwnd);
  if (!w) return FALSE;
  if (rect) *rect = w->invalid ? w->invalidRect : RECT{0, 0, 0, 0};
  return w->invalid ? TRUE : FALSE;
}

void* BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  std::lock_guard lk(Lock());
  auto w = FindWindowLocked(hwnd);
  if (!w || !ps) return nullptr;
  // There is no device context here, and the function returns null on success as well. Callers get
  // the area to paint from rcPaint.
  ps->hdc = nullptr;
  ps->fErase = FALSE;
  ps->rcPaint = w->invalid ? w->invalidRect : RECT{0, 0, w->width, w->height};
  // Cleared at the start of painting, so an InvalidateRect made while painting leads to another
  // WM_PAINT.
  w->invalid = false;
  return nullptr;
}

BOOL EndPaint(HWND, const PAINTSTRUCT*) { return TRUE; }

// ================================================================ queues
BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!hwnd) {
    // Without a window the message goes to the calling thread's own queue. MyQueue may lock, so it
    // comes before the guard.
    sQueue& q = MyQueue();
    std::lock_guard lk(Lock());
    q.posted.push_back(MSG{nullptr, message, wParam, lParam, GetTickCount(), S().cursor});
    WakeQueueLocked(q);
    return TRUE;
  }
  std::lock_guard lk(Lock());
  auto w = FindWindowLocked(hwnd);
  auto q = w ? w->queue.lock() : nullptr;
  if (!w || !q || w->destroying) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  q->posted.push_back(MSG{hwnd, message, wParam, lParam, GetTickCount(), S().cursor});
  WakeQueueLocked(*q);
  return TRUE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard lk(Lock());
  auto it = S().queues.find(threadId);
  // A thread can be posted to once it has a queue, which exists after its first call that needs
  // one.
  if (it == S().queues.end()) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  it->second->posted.push_back(MSG{nullptr, message, wParam, lParam, GetTickCount(), S().cursor});
  WakeQueueLocked(*it->second);
  return TRUE;
}

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto w = FindWindowChecked(hwnd);
  if (!w) return 0;
  // On the owner's thread this is a plain call. Queuing it would make the thread wait for itself.
  if (w->owner == GetCurrentThreadId()) return CallProc(w, message, wParam, lParam);
  auto me = MyQueuePtr();
  auto s = std::make_shared<sSent>();
  *s = sSent{hwnd, message, wParam, lParam, 0, false, me};
  {
    std::lock_guard lk(Lock());
    auto q = w->queue.lock();
    if (!q || !q->alive) return 0;
    q->sent.push_back(s);
    WakeQueueLocked(*q);
  }
  for (;;) {
    // Serves incoming sends while waiting. If A sends to B and B's procedure sends back to A, A
    // must answer that one first or both would wait forever.
    ProcessIncomingSent(*me);
    std::unique_lock lk(Lock());
    if (s->done) return s->result;
    // A send that arrived since the last round is run before sleeping. The check and the wait
    // share the lock, so its notify is not lost.
    if (!me->sent.empty()) continue;
    me->cv.wait(lk);
  }
}

void PostQuitMessage(int exitCode) {
  sQueue& q = MyQueue();
  std::lock_guard lk(Lock());
  q.quit = true;
  q.quitCode = exitCode;
  WakeQueueLocked(q);
}

BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!msg) return FALSE;
  sQueue& q = MyQueue();
  PumpDisplay(q);
  // Sent messages run even when the peek then returns FALSE, so window procedures can be entered
  // from a call that only looks.
  ProcessIncomingSent(q);
  std::lock_guard lk(Lock());
  return PeekLocked(q, msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL GetMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (hwnd && hwnd != reinterpret_cast<HWND>(-1) && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  sQueue& q = MyQueue();
  for (;;) {
    // FALSE comes back for WM_QUIT alone. The error value -1 above counts as true, so a loop that
    // tests for nonzero does not stop on it.
    if (PeekMessageA(msg, hwnd, filterMin, filterMax, PM_REMOVE)) return msg->message == WM_QUIT ? FALSE : TRUE;
    WaitForWork(q, INFINITE, hwnd, filterMin, filterMax);
  }
}

// Makes no character messages out of key messages.
BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  // PeekLocked puts the timer's callback in lParam. When there is one it is called here, and the
  // window procedure does not see the message.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (!msg->hwnd) return 0;
  // The window may have been destroyed between taking the message and dispatching it; the message
  // is then dropped.
  auto w = FindWindowChecked(msg->hwnd);
  if (!w) return 0;
  return CallProc(w, msg->message, msg->wParam, msg->lParam);
}

BOOL JQHasQueuedMessage() {
  sQueue& q = MyQueue();
  PumpDisplay(q);
  std::lock_guard lk(Lock());
  MSG m;
  // Counts messages sent from other threads, invalid windows and due timers as well as posts, and
  // takes none of them.
  return !q.sent.empty() || PeekLocked(q, &m, nullptr, 0, 0, false) ? TRUE : FALSE;
}

BOOL WaitMessage() {
  sQueue& q = MyQueue();
  for (;;) {
    ProcessIncomingSent(q);
    if (JQHasQueuedMessage()) return TRUE;
    WaitForWork(q, INFINITE);
  }
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE*, BOOL, DWORD milliseconds, DWORD) {
  // Waiting on handles is not supported; only a count of 0, meaning messages alone, gets past
  // this.
  if (count != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  sQueue& q = MyQueue();
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds == INFINITE ? 0 : milliseconds);
  for (;;) {
    ProcessIncomingSent(q);
    // Looked at before the deadline, so a timeout of 0 works as a poll and a message that arrives
    // at the last moment still counts.
    if (JQHasQueuedMessage()) return WAIT_OBJECT_0;
    DWORD left = INFINITE;
    if (milliseconds != INFINITE) {
      auto now = Clock::now();
      if (now >= deadline) return WAIT_TIMEOUT;
      // The cast cuts off fractions, so one is added. With 0.4 ms left it would wait 0 and spin;
      // this way it waits 1.
      left = static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
    }
    WaitForWork(q, left);
  }
}

UINT RegisterWindowMessageA(const char* name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lk(Lock());
  std::string key = detail::FoldName(name);
  auto it = S().registered.find(key);
  // The same name gives the same id for the life of the process, so separate parts of a program
  // can agree on a message by name.
  if (it != S().registered.end()) return it->second;
  if (S().nextRegistered == 0) return 0;
  UINT id = S().nextRegistered++;
  S().registered.emplace(key, id);
  return id;
}

// ================================================================ timers
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT milliseconds, TIMERPROC proc) {
  // Shorter intervals are raised to 10 ms, so 0 or 1 cannot flood the queue.
  UINT interval = std::max<UINT>(milliseconds, 10);
  std::shared_ptr<sQueue> q = hwnd ? nullptr : MyQueuePtr();
  std::lock_guard lk(Lock());
  if (hwnd) {
    auto w = FindWindowLocked(hwnd);
    // A timer for a window can be set only by the thread that owns it.
    if (!w || w->owner != GetCurrentThreadId()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    q = w->queue.lock();
  }
  if (!q) return 0;
  ULONGLONG due = GetTickCount64() + interval;
  if (hwnd) {
    for (auto& t : q->timers)
      if (t.hwnd == hwnd && t.id == id) {
        // Setting an existing timer again replaces interval and callback and starts the period
        // afresh, without adding a second one.
        t = sTimer{hwnd, id, interval, proc, due};
        WakeQueueLocked(*q);
        return id;
      }
  } else {
    if (id) {
      for (auto& t : q->timers)
        if (!t.hwnd && t.id == id) {
          t = sTimer{nullptr, id, interval, proc, due};
          WakeQueueLocked(*q);
          return id;
        }
    }
    // A thread timer with a zero or unknown id gets a fresh one, so the caller must keep the
    // returned id for KillTimer.
    id = S().nextThreadTimerId++;
  }
  q->timers.push_back(sTimer{hwnd, id, interval, proc, due});
  WakeQueueLocked(*q);
  return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::shared_ptr<sQueue> q;
  if (hwnd) {
    // This guard ends with its block, as the lock is taken again below and is not recursive.
    std::lock_guard lk(Lock());
    auto w = FindWindowLocked(hwnd);
    q = w ? w->queue.lock() : nullptr;
  } else {
    q = MyQueuePtr();
  }
  if (!q) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::lock_guard lk(Lock());
  auto& t = q->timers;
  auto it = std::find_if(t.begin(), t.end(), [&](const sTimer& x) { return x.hwnd == hwnd && x.id == id; });
  if (it == t.end()) {
    SetLastError(1402);  // ERROR_INVALID_TIMER_ID... kept as the Windows "timer not found"
    return FALSE;
  }
  // Timer messages are not stored in the queue, so none is left behind after this; one the program
  // has already taken can still be dispatched.
  t.erase(it);
  return TRUE;
}

// ================================================================ input state
namespace {
// The key state GetKeyState answers on this thread: its queue's, as of the input message
// it took last; a thread without a queue has taken none and gets the current state. Under
// the lock.
const std::array<BYTE, 256>& ThreadKeysLocked() { return tQueue.queue ? tQueue.queue->keys : S().keys; }
}  // namespace

short GetKeyState(int virtualKey) {
  // Lock keys: the display knows their state even when they were set before the program ran.
  const int vk = virtualKey & 0xFF;
  // Asked before locking. A negative answer means no answer from the display, and the toggle bit
  // then comes from the key table.
  const int locked = (vk == VK_CAPITAL || vk == VK_NUMLOCK || vk == VK_SCROLL)
                         ? JQGetDisplayInput()->LockKeyToggled(vk) : -1;
  std::lock_guard lk(Lock());
  BYTE k = ThreadKeysLocked()[vk];
  const int toggled = locked >= 0 ? locked : (k & 0x01);
  // Down goes to the top bit and toggled to the lowest, so a table byte of 0x81 gives 0x8001,
  // which is negative as a short.
  return static_cast<short>(((k & 0x80) ? 0x8000 : 0) | toggled);
}
short GetAsyncKeyState(int virtualKey) {
  std::lock_guard lk(Lock());
  // Reports only whether the key is down by the input delivered so far; the low bit stays 0.
  return static_cast<short>((S().keys[virtualKey & 0xFF] & 0x80) ? 0x8000 : 0);
}
BOOL GetKeyboardState(BYTE* states256) {
  if (!states256) return FALSE;
  std::lock_guard lk(Lock());
  const auto& keys = ThreadKeysLocked();
  // Writes 256 bytes, so the caller's buffer must be at least that large.
  std::copy(keys.begin(), keys.end(), states256);
  return TRUE;
}
BOOL GetCursorPos(POINT* point) {
  if (!point) return FALSE;
  std::lock_guard lk(Lock());
  *point = S().cursor;
  return TRUE;
}
BOOL SetCursorPos(int x, int y) {
  HWND active;
  {
    std::lock_guard lk(Lock());
    S().cursor = POINT{x, y};
    active = S().active;
  }
  // The stored position is updated first and the display is called without the lock.
  JQGetDisplayBackend()->WarpCursor(active, x, y);
  return TRUE;
}
HWND SetCapture(HWND hwnd) {
  std::shared_ptr<sWindow> oldW;
  HWND old;
  {
    std::lock_guard lk(Lock());
    old = S().capture;
    S().capture = hwnd;
    // The old holder is told only if another window, or none, takes its place; capturing again for
    // the same window is silent.
    if (old && old != hwnd) oldW = FindWindowLocked(old);
  }
  if (oldW) CallProc(oldW, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}
BOOL ReleaseCapture() {
  std::shared_ptr<sWindow> oldW;
  {
    std::lock_guard lk(Lock());
    if (S().capture) oldW = FindWindowLocked(S().capture);
    // The state is cleared before the message goes out, so GetCapture inside the handler already
    // gives null.
    S().capture = nullptr;
  }
  if (oldW) CallProc(oldW, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}
HWND GetCapture() {
  std::lock_guard lk(Lock());
  return S().capture;
}
// ShowCursor, with the other cursor calls, is in JQWinCursor.cpp.

BOOL JQSetClipboardText(const char* utf8) { return JQGetDisplayBackend()->SetClipboardText(utf8 ? utf8 : "") ? TRUE : FALSE; }
bool JQGetClipboardText(std::string& out) { return JQGetDisplayBackend()->GetClipboardText(out); }

}  // namespace nJQWin
