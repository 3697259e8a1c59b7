/*
 * Gives Windows-style events, mutexes, waits, critical sections and interlocked operations on top
 * of POSIX and C++ primitives. A wait looks its handle up and normally goes through WaitOn, which
 * puts a waiter on each object's list and sleeps; a thread that sets an event or frees an unnamed
 * mutex consumes the object on behalf of a listed waiter and then wakes it. That state is shared
 * under KernelLock(), which functions ending in Locked expect their caller to hold. Named mutexes
 * stay outside this: they have a lock of their own per name and take flock() on a file to exclude
 * other processes.
 */
#include "platform/win/JQWinSync.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/win/JQWinInternal.h"
#include "platform/win/JQWinThread.h"

namespace nJQWin {

using namespace detail;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- wait machinery
namespace detail {

std::mutex& KernelLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: used by threads at exit
  return *lock;
}

// Wakes the waiters without giving them anything: each goes round the loop in WaitOn and tests its
// objects again.
void NotifyAllLocked(cJQKernelObject& obj) {
  for (auto& w : obj.mWaiters) w.first->cv.notify_one();
}

// Gives the object to the longest listed waiter that has received nothing yet. Consuming it here,
// in the waiter's name, means no other thread can take it between the notify and the moment the
// waiter runs. False means nobody took it, so the caller has to keep the signal itself.
bool HandToOneWaiterLocked(cJQKernelObject& obj) {
  for (auto& w : obj.mWaiters) {
    // A waiter stays listed until its thread runs again, so one that was already served must be
    // passed over or it would swallow a second signal.
    if (w.first->satisfiedIndex < 0) {
      obj.ConsumeLocked(w.first->tid);
      w.first->abandoned = obj.TakeAbandonedLocked();
      w.first->satisfiedIndex = w.second;
      w.first->cv.notify_one();
      return true;
    }
  }
  return false;
}

// As HandToOneWaiterLocked, for every unserved waiter. It does not test the state between waiters,
// so it suits objects that many threads may pass at once, such as manual-reset events.
void HandToAllWaitersLocked(cJQKernelObject& obj) {
  for (auto& w : obj.mWaiters) {
    if (w.first->satisfiedIndex < 0) {
      obj.ConsumeLocked(w.first->tid);
      w.first->abandoned = obj.TakeAbandonedLocked();
      w.first->satisfiedIndex = w.second;
      w.first->cv.notify_one();
    }
  }
}

}  // namespace detail

namespace {

// Waits until one of objs can be taken, an APC arrives (alertable only) or the time is up. The
// result carries the index: taking objs[2] gives WAIT_OBJECT_0 + 2, or WAIT_ABANDONED + 2 for an
// abandoned mutex. With objs empty only an APC or the timeout ends it.
DWORD WaitOn(const std::vector<std::shared_ptr<cJQKernelObject>>& objs, DWORD ms, bool alertable) {
  const DWORD tid = GetCurrentThreadId();
  const bool infinite = ms == INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : ms);
  std::unique_lock lk(KernelLock());
  sJQWaiter waiter;
  waiter.tid = tid;
  bool registered = false;
  // The waiter lives on this stack frame, so its address must be off every list, with the lock
  // held, before the function returns. An object passed twice has two entries; remove_if drops
  // both on the first pass.
  auto unregister = [&] {
    if (!registered) return;
    for (std::size_t i = 0; i < objs.size(); ++i) {
      auto& v = objs[i]->mWaiters;
      v.erase(std::remove_if(v.begin(), v.end(), [&](auto& p) { return p.first == &waiter; }), v.end());
    }
    if (alertable) SetAlertableWaiter(nullptr);
  };
  for (;;) {
    // Comes before the other tests: the object was already consumed for this thread, and leaving
    // with a timeout or another object would lose it.
    if (waiter.satisfiedIndex >= 0) {
      unregister();
      return (waiter.abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0) + static_cast<DWORD>(waiter.satisfiedIndex);
    }
    // The lowest index wins when several objects are signalled.
    for (std::size_t i = 0; i < objs.size(); ++i) {
      if (objs[i]->IsSignaledLocked(tid)) {
        objs[i]->ConsumeLocked(tid);
        const bool abandoned = objs[i]->TakeAbandonedLocked();
        unregister();
        return (abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0) + static_cast<DWORD>(i);
      }
    }
    // The lock is released before the APCs run because it is not recursive: an APC that called
    // SetEvent would lock it again on the same thread.
    if (alertable && HasPendingApcs()) {
      unregister();
      lk.unlock();
      RunPendingApcs();
      return WAIT_IO_COMPLETION;
    }
    // Tested after the objects, so a timeout of 0 is a poll: it takes a signalled object or
    // returns WAIT_TIMEOUT without ever being listed.
    if (!infinite && Clock::now() >= deadline) {
      unregister();
      return WAIT_TIMEOUT;
    }
    // Listed once, just before the first sleep. The lock has been held since the tests above and
    // the condition variable releases it atomically, so no signal can fall in between. A spurious
    // wake-up just repeats the tests.
    if (!registered) {
      for (std::size_t i = 0; i < objs.size(); ++i) objs[i]->mWaiters.emplace_back(&waiter, static_cast<int>(i));
      if (alertable) SetAlertableWaiter(&waiter);
      registered = true;
    }
    if (infinite)
      waiter.cv.wait(lk);
    else
      waiter.cv.wait_until(lk, deadline);
  }
}

// ---------------------------------------------------------------- events
class cJQEventObj : public cJQKernelObject {
 public:
  cJQEventObj(bool manual, bool initial) : mManual(manual), mSignaled(initial) {}
  bool IsWaitable() const override { return true; }
  bool IsSignaledLocked(DWORD) override { return mSignaled; }
  // An auto-reset event lets one wait through per signal; a manual one stays as it is.
  void ConsumeLocked(DWORD) override {
    if (!mManual) mSignaled = false;
  }
  bool mManual;
  bool mSignaled;
};

// Guards gNamedEvents. The map holds weak pointers, so a name does not keep its event alive; an
// expired entry is replaced when the name is created again.
std::mutex gNamedEventsLock;
std::map<std::string, std::weak_ptr<cJQEventObj>> gNamedEvents;

// ---------------------------------------------------------------- mutexes
class cJQMutexObj;
// The unnamed mutexes each thread owns, so that a thread that ends owning some abandons
// them; under KernelLock(). Weak: a mutex whose handles are all closed just goes.
std::unordered_multimap<DWORD, std::pair<cJQMutexObj*, std::weak_ptr<cJQKernelObject>>>& OwnedMutexes() {
  static auto* owned = new std::unordered_multimap<DWORD, std::pair<cJQMutexObj*, std::weak_ptr<cJQKernelObject>>>;
  return *owned;
}

class cJQMutexObj : public cJQKernelObject {
 public:
  bool IsWaitable() const override { return true; }
  // The owner sees its own mutex as signalled, which is what makes it re-entrant.
  bool IsSignaledLocked(DWORD tid) override { return mOwner == 0 || mOwner == tid; }
  void ConsumeLocked(DWORD tid) override {
    // Only the first acquisition is recorded: a thread that takes the mutex twice has one entry
    // and mCount 2. The test must therefore precede the increment.
    if (mCount == 0) OwnedMutexes().emplace(tid, std::make_pair(this, weak_from_this()));
    mOwner = tid;
    ++mCount;
  }
  // Reads and clears the flag in one step, so a single wait reports the abandonment.
  bool TakeAbandonedLocked() override { return std::exchange(mAbandoned, false); }
  // The owner let go of it for good (released, or ended).
  void ForgetOwnerLocked() {
    // The entry is filed under the owner's id, so it has to be found before mOwner is cleared.
    auto range = OwnedMutexes().equal_range(mOwner);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second.first == this) {
        OwnedMutexes().erase(it);
        break;
      }
    mOwner = 0;
    mCount = 0;
  }
  DWORD mOwner = 0;
  int mCount = 0;
  bool mAbandoned = false;  // its owner ended owning it; the next wait that takes it says so
};

// One per name per process: the lock file and the in-process owner.
struct sNamedMutexState {
  std::string name;
  int fd = -1;
  std::mutex m;
  std::condition_variable cv;
  DWORD owner = 0;    // thread that owns (or is taking) the lock
  bool held = false;  // the file lock is held
  int count = 0;
  // Runs when the last object sharing this state goes. A flock() lock ends with the last
  // descriptor of its open file.
  ~sNamedMutexState() {
    if (fd >= 0) ::close(fd);
  }
};

std::mutex gNamedMutexLock;
std::map<std::string, std::weak_ptr<sNamedMutexState>> gNamedMutexes;

// Locks in two stages, because flock() belongs to the open file and all threads here share one
// descriptor: a second flock() on it would succeed at once. Threads of this process are kept apart
// by owner and cv, processes by the file lock.
class cJQNamedMutexObj : public cJQKernelObject {
 public:
  explicit cJQNamedMutexObj(std::shared_ptr<sNamedMutexState> state) : mState(std::move(state)) {}
  bool IsWaitable() const override { return true; }
  bool HasOwnWait() const override { return true; }

  DWORD OwnWait(DWORD ms) override {
    sNamedMutexState& s = *mState;
    const DWORD tid = GetCurrentThreadId();
    const bool infinite = ms == INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : ms);
    std::unique_lock lk(s.m);
    if (s.owner == tid && s.held) {
      ++s.count;
      return WAIT_OBJECT_0;
    }
    while (s.owner != 0) {
      // A timeout counts only if the mutex is still owned; one freed at the last moment is taken.
      if (infinite)
        s.cv.wait(lk);
      else if (s.cv.wait_until(lk, deadline) == std::cv_status::timeout && s.owner != 0)
        return WAIT_TIMEOUT;
    }
    // With owner set and held still false the claim is pending. Other threads then wait on cv with
    // their own timeouts instead of blocking on s.m behind a long flock().
    s.owner = tid;  // claim within the process, then take the file lock without s.m
    lk.unlock();
    bool ok = false;
    int err = 0;
    if (infinite) {
      // A signal can interrupt flock(); that is no failure, so the call is repeated.
      while (!(ok = ::flock(s.fd, LOCK_EX) == 0) && errno == EINTR) {
      }
      if (!ok) err = errno;
    } else {
      // flock() has no timeout, so it is polled, with pauses of 1, 2, 4, 8, 16 and then 20 ms,
      // each cut to the time left. The first try comes before the deadline test, so a timeout of 0
      // still makes one attempt.
      for (int pause = 1;; pause = std::min(pause * 2, 20)) {
        if (::flock(s.fd, LOCK_EX | LOCK_NB) == 0) {
          ok = true;
          break;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
          err = errno;
          break;
        }
        auto now = Clock::now();
        if (now >= deadline) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(pause)));
      }
    }
    lk.lock();
    // Gives the claim back and wakes one thread to try in turn. err is still 0 when the time
    // simply ran out.
    if (!ok) {
      s.owner = 0;
      s.cv.notify_one();
      if (err) {
        SetLastErrorFromErrno(err);
        return WAIT_FAILED;
      }
      return WAIT_TIMEOUT;
    }
    s.held = true;
    s.count = 1;
    return WAIT_OBJECT_0;
  }

  bool Release() {
    sNamedMutexState& s = *mState;
    std::lock_guard lk(s.m);
    if (s.owner != GetCurrentThreadId() || !s.held) {
      SetLastError(ERROR_NOT_OWNER);
      return false;
    }
    // Undoes one acquisition; only the last one frees the file lock. The next thread here then
    // takes the file lock afresh, which gives other processes a chance at it in between.
    if (--s.count == 0) {
      ::flock(s.fd, LOCK_UN);
      s.held = false;
      s.owner = 0;
      s.cv.notify_one();
    }
    return true;
  }

  std::shared_ptr<sNamedMutexState> mState;
};

// Turns a mutex name into a single file name by writing other bytes as %XX: "Global\Save" becomes
// "Global%5CSave.lock". A '/' cannot lead into another folder, '%' itself is encoded so that
// different names stay different, and a leading '.' becomes %2E.
std::string LockFileName(const char* name) {
  std::string out;
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '.' || c == ' ';
    if (plain && !(out.empty() && c == '.')) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out + ".lock";
}

}  // namespace

// ---------------------------------------------------------------- critical sections
struct sJQCriticalSectionImpl {
  // Recursive, so the owning thread may enter again; it must leave as often as it entered.
  std::recursive_mutex m;
};

// Must come before any other call on cs, since those use impl without testing it.
void InitializeCriticalSection(CRITICAL_SECTION* cs) { cs->impl = new sJQCriticalSectionImpl; }
void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  delete cs->impl;
  cs->impl = nullptr;
}
void EnterCriticalSection(CRITICAL_SECTION* cs) { cs->impl->m.lock(); }
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) { return cs->impl->m.try_lock() ? TRUE : FALSE; }
void LeaveCriticalSection(CRITICAL_SECTION* cs) { cs->impl->m.unlock(); }

// ---------------------------------------------------------------- events
HANDLE CreateEventA(void*, BOOL manualReset, BOOL initialState, const char* name) {
  if (name && *name) {
    std::lock_guard lk(gNamedEventsLock);
    // An existing event keeps its own reset mode and state; the arguments are ignored. The lock
    // covers both lookup and insertion, so two threads creating the same name get the same event.
    if (auto existing = gNamedEvents[name].lock()) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return NewHandle(existing);
    }
    auto ev = std::make_shared<cJQEventObj>(manualReset != FALSE, initialState != FALSE);
    gNamedEvents[name] = ev;
    SetLastError(ERROR_SUCCESS);
    return NewHandle(ev);
  }
  SetLastError(ERROR_SUCCESS);
  return NewHandle(std::make_shared<cJQEventObj>(manualReset != FALSE, initialState != FALSE));
}

// The shared pointer keeps the event alive for the caller even if another thread closes the handle
// meanwhile.
static std::shared_ptr<cJQEventObj> EventOf(HANDLE h) {
  auto ev = LookupAs<cJQEventObj>(h);
  if (!ev) SetLastError(ERROR_INVALID_HANDLE);
  return ev;
}

BOOL SetEvent(HANDLE event) {
  auto ev = EventOf(event);
  if (!ev) return FALSE;
  std::lock_guard lk(KernelLock());
  if (ev->mManual) {
    // Every thread waiting now is released, even when the event is reset before it
    // runs again; later waits see the state.
    ev->mSignaled = true;
    HandToAllWaitersLocked(*ev);
  } else if (!HandToOneWaiterLocked(*ev)) {
    // Kept only when no waiter took it. Signals do not add up: two calls with nobody waiting let
    // one later wait through.
    ev->mSignaled = true;
  }
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto ev = EventOf(event);
  if (!ev) return FALSE;
  std::lock_guard lk(KernelLock());
  ev->mSignaled = false;
  return TRUE;
}

// Works because waiters are served directly: they hold their result before the state is cleared,
// and need not see the event signalled when they run.
BOOL PulseEvent(HANDLE event) {
  auto ev = EventOf(event);
  if (!ev) return FALSE;
  std::lock_guard lk(KernelLock());
  if (ev->mManual)
    HandToAllWaitersLocked(*ev);
  else
    HandToOneWaiterLocked(*ev);
  ev->mSignaled = false;
  return TRUE;
}

// ---------------------------------------------------------------- mutexes
bool JQRuntimeDirectory(char* out, std::size_t size) {
  std::string dir;
  if (const char* env = std::getenv("JQ_RUNTIME_DIR"); env && *env) {
    dir = env;
    if (!MakeDirectories(dir, 0700)) return false;
  } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/' && ::access(xdg, W_OK) == 0) {
    // Only an absolute folder (the XDG rules have a relative one ignored):
    // relative, it would be another folder from every working folder.
    dir = std::string(xdg) + "/roomwright";
  } else {
    // /tmp is shared by all users, so the user id keeps their folders apart.
    dir = "/tmp/roomwright-" + std::to_string(::getuid());
  }
  if (!EnsurePrivateDirectory(dir)) return false;
  // The terminating NUL needs a byte too: a path of 20 characters needs a buffer of 21.
  if (dir.size() + 1 > size) return false;
  std::memcpy(out, dir.c_str(), dir.size() + 1);
  return true;
}

HANDLE CreateMutexA(void*, BOOL initialOwner, const char* name) {
  if (!name || !*name) {
    auto m = std::make_shared<cJQMutexObj>();
    if (initialOwner) {
      const DWORD me = GetCurrentThreadId();
      std::lock_guard lk(KernelLock());
      // The mutex is new and no other thread can know it, so it is taken without a wait; the lock
      // is for OwnedMutexes().
      m->ConsumeLocked(me);
    }
    SetLastError(ERROR_SUCCESS);
    return NewHandle(m);
  }
  std::shared_ptr<sNamedMutexState> state;
  bool existed = false;
  {
    // Held through lookup, open and store so that the process has one descriptor per name. Two
    // descriptors would shut each other out, and a thread re-entering through the second would
    // block on itself.
    std::lock_guard lk(gNamedMutexLock);
    state = gNamedMutexes[name].lock();
    if (state) {
      existed = true;
    } else {
      char dir[4096];
      if (!JQRuntimeDirectory(dir, sizeof dir)) {
        SetLastErrorFromErrno(errno ? errno : EACCES);
        return nullptr;
      }
      std::string path = std::string(dir) + "/" + LockFileName(name);
      // O_CLOEXEC keeps programs started later from inheriting the descriptor, and with it the
      // lock. O_NOFOLLOW refuses a symbolic link in place of the lock file.
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return nullptr;
      }
      state = std::make_shared<sNamedMutexState>();
      state->name = name;
      state->fd = fd;
      gNamedMutexes[name] = state;
    }
  }
  auto obj = std::make_shared<cJQNamedMutexObj>(state);
  HANDLE h = NewHandle(obj);
  if (initialOwner) obj->OwnWait(INFINITE);
  // Set last, because the steps before it may change the error code.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto obj = LookupHandle(mutex);
  if (auto named = std::dynamic_pointer_cast<cJQNamedMutexObj>(obj)) return named->Release() ? TRUE : FALSE;
  auto m = std::dynamic_pointer_cast<cJQMutexObj>(obj);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lk(KernelLock());
  if (m->mOwner != GetCurrentThreadId() || m->mCount <= 0) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  // A mutex taken twice goes from 2 to 1 here and stays owned. At 0 the old owner's record is
  // removed first, so that the hand-over can record the new owner.
  if (--m->mCount == 0) {
    m->ForgetOwnerLocked();
    HandToOneWaiterLocked(*m);
  }
  return TRUE;
}

namespace detail {
// Passes on the unnamed mutexes that thread tid still owns. They are collected first, because
// handing one over adds to OwnedMutexes() and could invalidate the iterators; the strong pointers
// also keep them alive meanwhile.
void AbandonMutexesOf(DWORD tid) {
  std::lock_guard lk(KernelLock());
  std::vector<std::shared_ptr<cJQKernelObject>> held;
  auto range = OwnedMutexes().equal_range(tid);
  for (auto it = range.first; it != range.second; ++it)
    if (auto obj = it->second.second.lock()) held.push_back(std::move(obj));
  OwnedMutexes().erase(tid);
  for (auto& obj : held) {
    auto* m = static_cast<cJQMutexObj*>(obj.get());
    if (m->mOwner != tid) continue;
    m->mOwner = 0;
    m->mCount = 0;
    // Set before the hand-over, which moves the flag to the waiter. With nobody waiting it stays
    // for the next wait.
    m->mAbandoned = true;
    HandToOneWaiterLocked(*m);
  }
}
}  // namespace detail

// ---------------------------------------------------------------- waits
DWORD WaitForSingleObjectEx(HANDLE h, DWORD milliseconds, BOOL alertable) {
  // Holding the shared pointer keeps the object alive for the whole wait, even if its handle is
  // closed.
  auto obj = LookupHandle(h);
  if (!obj || !obj->IsWaitable()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  if (obj->HasOwnWait()) return obj->OwnWait(milliseconds);
  return WaitOn({obj}, milliseconds, alertable != FALSE);
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) { return WaitForSingleObjectEx(h, milliseconds, FALSE); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (waitAll) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  if (count == 0 || count > 64 || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<cJQKernelObject>> objs;
  for (DWORD i = 0; i < count; ++i) {
    auto obj = LookupHandle(handles[i]);
    if (!obj || !obj->IsWaitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    // An object with its own wait sleeps outside the waiter lists, so it cannot be combined with
    // others; alone it can be waited for.
    if (obj->HasOwnWait()) {
      if (count == 1) return obj->OwnWait(milliseconds);
      SetLastError(ERROR_NOT_SUPPORTED);
      return WAIT_FAILED;
    }
    objs.push_back(std::move(obj));
  }
  return WaitOn(objs, milliseconds, false);
}

namespace detail {
// Zero-object alertable wait used by SleepEx.
DWORD AlertableSleep(DWORD milliseconds) { return WaitOn({}, milliseconds, true); }
}  // namespace detail

// ---------------------------------------------------------------- interlocked
LONG InterlockedIncrement(volatile LONG* t) { return __atomic_add_fetch(const_cast<LONG*>(t), 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(volatile LONG* t) { return __atomic_sub_fetch(const_cast<LONG*>(t), 1, __ATOMIC_SEQ_CST); }
// Returns the old value, unlike increment and decrement: with *t at 5 and v 3 it returns 5 and
// leaves 8.
LONG InterlockedExchangeAdd(volatile LONG* t, LONG v) {
  return __atomic_fetch_add(const_cast<LONG*>(t), v, __ATOMIC_SEQ_CST);
}
LONG InterlockedExchange(volatile LONG* t, LONG v) {
  return __atomic_exchange_n(const_cast<LONG*>(t), v, __ATOMIC_SEQ_CST);
}
// Returns the value found, whether or not it stored. The builtin writes that value into comparand
// on a mismatch, and on a match they are equal: with comparand 7 and exchange 9, a target of 7
// becomes 9 and 7 is returned; a target of 4 stays and 4 is returned.
LONG InterlockedCompareExchange(volatile LONG* t, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(const_cast<LONG*>(t), &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}
void* InterlockedExchangePointer(void* volatile* t, void* v) {
  return __atomic_exchange_n(const_cast<void**>(t), v, __ATOMIC_SEQ_CST);
}
void* InterlockedCompareExchangePointer(void* volatile* t, void* exchange, void* comparand) {
  __atomic_compare_exchange_n(const_cast<void**>(t), &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}

}  // namespace nJQWin
