/*
 * Builds Win32-style threads on pthreads, with a sThreadState per thread that holds its id,
 * suspend count, queued calls and start gate. CreateThread wraps that state in a cJQThreadObj and
 * passes a reference to ThreadStart, where sFinishGuard records the exit code and wakes waiters at
 * the end. A thread started some other way gets its state when Current() first runs on it.
 * Suspending another thread sends a signal whose handler parks it, while a thread that suspends
 * itself or starts suspended waits on the gate. Queued calls and exit results belong to
 * KernelLock; the suspend count is atomic because the signal handler reads it.
 */
#include "platform/win/JQWinThread.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <unordered_map>

#include "platform/win/JQWinInternal.h"

namespace nJQWin {

using namespace detail;

namespace detail {
DWORD AlertableSleep(DWORD milliseconds);
}

namespace {

const HANDLE kCurrentThreadPseudo = reinterpret_cast<HANDLE>(~std::uintptr_t(1));  // (HANDLE)-2

// Shared by the thread itself and its handle object, so it stays readable through a handle after
// the thread has ended. The States() map holds weak references and does not keep it alive.
struct sThreadState {
  DWORD tid = 0;
  std::atomic<pthread_t> pthread{};
  std::deque<std::pair<PAPCFUNC, UINT_PTR>> apcs;  // under KernelLock
  sJQWaiter* alertWaiter = nullptr;                // under KernelLock
  std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
  std::atomic<int> suspendCount{0};
  std::atomic<bool> inSuspendHandler{false};
  std::atomic<bool> alive{true};
  std::mutex gateLock;  // start gate and self-suspension
  std::condition_variable gate;
};

// The waitable object behind a thread handle. It becomes signalled once mDone is set and stays so,
// which means a wait begun after the thread ended succeeds too.
class cJQThreadObj : public cJQKernelObject {
 public:
  // The thread is joinable so that its pthread_t stays valid (for names, signals) while
  // handles exist; whoever drops the last reference joins it, or detaches it when that
  // is the thread itself.
  ~cJQThreadObj() override {
    // False when pthread_create failed, in which case there is no thread to join or detach.
    if (!mStarted) return;
    pthread_t pt = mState->pthread.load();
    if (pthread_equal(pt, pthread_self()))
      pthread_detach(pt);
    else
      pthread_join(pt, nullptr);
  }
  bool mStarted = false;
  bool IsWaitable() const override { return true; }
  bool IsSignaledLocked(DWORD) override { return mDone; }
  std::shared_ptr<sThreadState> mState = std::make_shared<sThreadState>();
  LPTHREAD_START_ROUTINE mFn = nullptr;
  void* mParam = nullptr;
  bool mDone = false;          // under KernelLock
  DWORD mExitCode = STILL_ACTIVE;  // under KernelLock
};

std::atomic<DWORD> gNextThreadId{1};

// Allocated and never freed, like the map below, so that threads still ending during process exit
// do not touch a destroyed mutex.
std::mutex& StatesLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::unordered_map<DWORD, std::weak_ptr<sThreadState>>& States() {
  static auto* map = new std::unordered_map<DWORD, std::weak_ptr<sThreadState>>;
  return *map;
}

// The main thread's state outlives its thread-local holder: static destructors
// run after thread-local ones at exit and may still ask which thread they are on.
// Never read: volatile, so that the optimiser keeps the store and leak checkers
// still find the state reachable.
std::shared_ptr<sThreadState>* volatile gMainThreadState = nullptr;
// Plain values without destructors, so they can still be read after tCurrent has been destroyed on
// the same thread.
thread_local bool tCurrentGone = false;
thread_local sThreadState* tGoneState = nullptr;

struct sCurrentThread {
  std::shared_ptr<sThreadState> state;
  std::shared_ptr<cJQThreadObj> obj;  // set for threads made by CreateThread
  DWORD pendingExitCode = 0;
  // Runs as the thread's thread-local data is torn down. For a thread not made by CreateThread
  // this is where its mutexes are abandoned, since no sFinishGuard ran for it.
  ~sCurrentThread() {
    if (state) {
      AbandonMutexesOf(state->tid);
      state->alive = false;
      std::lock_guard lk(StatesLock());
      States().erase(state->tid);
      // On Linux the main thread's id equals the process id.
      if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) {
        gMainThreadState = new std::shared_ptr<sThreadState>(state);
        tGoneState = state.get();
      }
    }
    tCurrentGone = true;
  }
};
thread_local sCurrentThread tCurrent;
thread_local sThreadState* tSignalState = nullptr;

void Register(const std::shared_ptr<sThreadState>& state) {
  std::lock_guard lk(StatesLock());
  States()[state->tid] = state;
}

// Returns the calling thread's state, creating and registering it on first use. After teardown it
// must not touch tCurrent, so it answers from tGoneState instead.
sThreadState& Current() {
  if (tCurrentGone) {
    if (!tGoneState) {
      // A thread asking after its own thread-local state was torn down: give it a
      // fresh state that lives until the process ends.
      auto* kept = new std::shared_ptr<sThreadState>(std::make_shared<sThreadState>());
      (*kept)->tid = gNextThreadId++;
      (*kept)->pthread = pthread_self();
      tGoneState = kept->get();
    }
    return *tGoneState;
  }
  if (!tCurrent.state) {
    auto state = std::make_shared<sThreadState>();
    state->tid = gNextThreadId++;
    state->pthread = pthread_self();
    tCurrent.state = state;
    tSignalState = state.get();
    Register(state);
  }
  return *tCurrent.state;
}

std::shared_ptr<sThreadState> StateOf(HANDLE h) {
  if (h == kCurrentThreadPseudo) {
    sThreadState& current = Current();
    // Points at the state without owning it: the empty first argument means no reference count.
    // This works because a state reached through tGoneState is kept until the process ends.
    if (tCurrentGone) return std::shared_ptr<sThreadState>(std::shared_ptr<sThreadState>(), &current);
    return tCurrent.state;
  }
  auto obj = LookupAs<cJQThreadObj>(h);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return obj->mState;
}

// ---- suspension by signal ----
int SuspendSignal() { return SIGRTMIN + 3; }

// Runs on the thread being suspended and stays here until its count drops to 0. The same signal
// also serves as the wake-up: it arrives inside sigsuspend, the nested handler call sees
// inSuspendHandler set and returns at once, and the loop then checks the count again.
void SuspendHandler(int) {
  // The interrupted code may be about to read errno, which the calls below can change.
  int saved = errno;
  sThreadState* s = tSignalState;
  if (s && !s->inSuspendHandler.load()) {
    s->inSuspendHandler = true;
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    // The signal is blocked while its own handler runs, so a wake-up sent between the count check
    // and sigsuspend stays pending. sigsuspend unblocks it and waits in one step, so that wake-up
    // is not lost.
    sigdelset(&mask, SuspendSignal());
    while (s->suspendCount.load() > 0) sigsuspend(&mask);
    s->inSuspendHandler = false;
  }
  errno = saved;
}

void InstallSuspendHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SuspendHandler;
    // SA_RESTART lets many interrupted system calls carry on after the resume instead of failing
    // with EINTR.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SuspendSignal(), &sa, nullptr);
  });
}

// Publishes the end of a thread from its destructor, so it happens both when the thread function
// returns and when ExitThread unwinds the stack.
struct sFinishGuard {
  std::shared_ptr<cJQThreadObj> obj;
  ~sFinishGuard() {
    // Its queue and windows go, and mutexes it still owns are abandoned, before waits on
    // the thread end.
    EndThreadQueue();
    AbandonMutexesOf(obj->mState->tid);
    std::lock_guard lk(KernelLock());
    obj->mState->alive = false;
    // The exit code is stored before mDone and under the same lock, so GetExitCodeThread cannot
    // see a finished thread without its code.
    obj->mExitCode = tCurrent.pendingExitCode;
    obj->mDone = true;
    NotifyAllLocked(*obj);
  }
};

extern "C" void* ThreadStart(void* arg) {
  cThreadSignalStack signalStack;  // made first, so it is given back last
  auto* holder = static_cast<std::shared_ptr<cJQThreadObj>*>(arg);
  // Takes over the reference that CreateThread put on the heap; from here the thread keeps its own
  // object alive even if the caller closes the handle.
  std::shared_ptr<cJQThreadObj> obj = std::move(*holder);
  delete holder;
  obj->mState->pthread = pthread_self();
  tCurrent.state = obj->mState;
  tCurrent.obj = obj;
  tSignalState = obj->mState.get();
  Register(obj->mState);
  {
    std::unique_lock lk(obj->mState->gateLock);
    // A thread created suspended waits here, before the guard exists and before its function has
    // run. A count that is already 0 passes straight through.
    obj->mState->gate.wait(lk, [&] { return obj->mState->suspendCount.load() <= 0; });
  }
  sFinishGuard guard{obj};
  tCurrent.pendingExitCode = obj->mFn(obj->mParam);
  return nullptr;
}

}  // namespace

namespace detail {
// Takes no lock itself, though the queue belongs to KernelLock, so the caller is expected to hold
// it.
bool HasPendingApcs() { return !Current().apcs.empty(); }
// Runs queued calls in the order they were queued until the queue is empty, including those added
// meanwhile by the calls themselves. Returns whether there were any.
bool RunPendingApcs() {
  sThreadState& s = Current();
  bool ran = false;
  for (;;) {
    std::pair<PAPCFUNC, UINT_PTR> call;
    {
      std::lock_guard lk(KernelLock());
      if (s.apcs.empty()) break;
      // Copied and removed under the lock but called after it is released, so the function may
      // queue further calls or use kernel objects itself.
      call = s.apcs.front();
      s.apcs.pop_front();
    }
    if (call.first) call.first(call.second);
    // Also set for a null function, which is how an entry that merely wakes the thread ends an
    // alertable sleep.
    ran = true;
  }
  return ran;
}
void SetAlertableWaiter(sJQWaiter* waiter) { Current().alertWaiter = waiter; }
}  // namespace detail

cThreadSignalStack::cThreadSignalStack() {
  const long page = sysconf(_SC_PAGESIZE);
  mnGuard = page > 0 ? static_cast<std::size_t>(page) : 4096;
  void* p = mmap(nullptr, mnGuard + kThreadSignalStackBytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (p == MAP_FAILED) return;
  // Stacks grow downwards here, so the blocked page sits at the low end and the usable stack
  // starts just above it.
  mprotect(p, mnGuard, PROT_NONE);
  stack_t ss = {};
  ss.ss_sp = static_cast<char*>(p) + mnGuard;
  ss.ss_size = kThreadSignalStackBytes;
  stack_t previous = {};
  if (sigaltstack(&ss, &previous) != 0) {
    munmap(p, mnGuard + kThreadSignalStackBytes);
    return;
  }
  // Set once everything has succeeded; the destructor takes a null mapping to mean there is
  // nothing to undo.
  mpMapping = p;
  mbPreviousOff = (previous.ss_flags & SS_DISABLE) || !previous.ss_sp;
  mpPreviousStack = previous.ss_sp;
  mnPreviousSize = previous.ss_size;
}

cThreadSignalStack::~cThreadSignalStack() {
  if (!mpMapping) return;
  stack_t previous = {};
  if (mbPreviousOff) {
    previous.ss_flags = SS_DISABLE;
  } else {
    previous.ss_sp = mpPreviousStack;
    previous.ss_size = mnPreviousSize;
  }
  // The old stack is put back before the unmap, so the kernel does not keep pointing at freed
  // memory.
  sigaltstack(&previous, nullptr);
  munmap(mpMapping, mnGuard + kThreadSignalStackBytes);
}

HANDLE CreateThread(void*, std::size_t stackSize, LPTHREAD_START_ROUTINE fn, void* param, DWORD flags,
                    DWORD* threadId) {
  if (!fn) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  InstallSuspendHandler();
  auto obj = std::make_shared<cJQThreadObj>();
  obj->mFn = fn;
  obj->mParam = param;
  obj->mState->tid = gNextThreadId++;
  // Set before the thread exists, so it cannot slip past the gate in ThreadStart.
  if (flags & CREATE_SUSPENDED) obj->mState->suspendCount = 1;
  HANDLE h = NewHandle(obj);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // pthread_attr_setstacksize rejects sizes below the minimum, so small requests are raised to it;
  // 0 keeps the default size.
  if (stackSize) pthread_attr_setstacksize(&attr, std::max<std::size_t>(stackSize, PTHREAD_STACK_MIN));
  auto* holder = new std::shared_ptr<cJQThreadObj>(obj);
  pthread_t pt;
  int rc = pthread_create(&pt, &attr, ThreadStart, holder);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread started, so nobody else will free the holder. mStarted is still false, which keeps
    // the object's destructor from joining.
    delete holder;
    CloseHandle(h);
    SetLastErrorFromErrno(rc);
    return nullptr;
  }
  // ThreadStart stores the same value; whichever side runs first, it is set before that side goes
  // on. The local obj keeps the object alive, so its destructor cannot run before mStarted is
  // true.
  obj->mState->pthread = pt;
  obj->mStarted = true;
  if (threadId) *threadId = obj->mState->tid;
  return h;
}

void ExitThread(DWORD code) {
  // Must come before pthread_exit, whose unwinding runs sFinishGuard in ThreadStart, and that
  // reads this value.
  tCurrent.pendingExitCode = code;
  pthread_exit(nullptr);
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* code) {
  auto obj = LookupAs<cJQThreadObj>(thread);
  if (!obj || !code) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lk(KernelLock());
  *code = obj->mDone ? obj->mExitCode : STILL_ACTIVE;
  return TRUE;
}

DWORD GetThreadId(HANDLE thread) {
  auto s = StateOf(thread);
  return s ? s->tid : 0;
}

DWORD GetCurrentThreadId() { return (!tCurrentGone && tCurrent.state) ? tCurrent.state->tid : Current().tid; }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
HANDLE GetCurrentThread() { return kCurrentThreadPseudo; }

DWORD SuspendThread(HANDLE thread) {
  auto s = StateOf(thread);
  if (!s || !s->alive) {
    if (s) SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  int prev = s->suspendCount.fetch_add(1);
  // The calling thread blocks on the gate instead of signalling itself, and returns the previous
  // count after it has been resumed.
  if (s.get() == &Current()) {
    std::unique_lock lk(s->gateLock);
    s->gate.wait(lk, [&] { return s->suspendCount.load() <= 0; });
    return static_cast<DWORD>(prev);
  }
  // A higher previous count means a stop was already requested, so just the count goes up:
  // suspending twice takes two resumes.
  if (prev == 0) {
    InstallSuspendHandler();
    // Wait (bounded) until the thread has stopped. No lock is taken here: the thread may
    // stop while holding one.
    if (pthread_kill(s->pthread, SuspendSignal()) == 0) {
      // 2000 rounds of 500 microseconds give up after about a second. The wait also ends early if
      // the thread dies or is resumed meanwhile.
      for (int i = 0; i < 2000 && !s->inSuspendHandler.load() && s->alive.load() && s->suspendCount.load() > 0;
           ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  return static_cast<DWORD>(prev);
}

DWORD ResumeThread(HANDLE thread) {
  auto s = StateOf(thread);
  if (!s) return static_cast<DWORD>(-1);
  int prev = s->suspendCount.load();
  // Retries until the decrement succeeds and stops at 0, so extra resumes do not push the count
  // below it. With a count of 2 the result is 2, the count becomes 1 and the thread stays stopped.
  while (prev > 0 && !s->suspendCount.compare_exchange_weak(prev, prev - 1)) {
  }
  if (prev == 1) {
    {
      // Taking and releasing the lock waits out a thread that has checked the count but not yet
      // begun to wait; without it the notify could fall into that gap and be missed.
      std::lock_guard lk(s->gateLock);
    }
    s->gate.notify_all();
    // A thread parked in the signal handler does not see the gate, so it is woken by a second
    // signal.
    if (s->inSuspendHandler.load() && s->alive.load()) pthread_kill(s->pthread, SuspendSignal());
  }
  return static_cast<DWORD>(prev < 0 ? 0 : prev);
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL: break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
  auto s = StateOf(thread);
  if (!s) return FALSE;
  s->priority = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  auto s = StateOf(thread);
  return s ? s->priority.load() : THREAD_PRIORITY_ERROR_RETURN;
}

BOOL SetThreadDescriptionA(HANDLE thread, const char* name) {
  auto s = StateOf(thread);
  if (!s) return FALSE;
  if (!s->alive || !name) {
    SetLastError(s->alive ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Linux allows 15 bytes; cut on a UTF-8 character boundary.
  std::size_t len = std::strlen(name);
  if (len > 15) {
    // name[15] is the first byte dropped. If a two-byte character fills bytes 14 and 15, that byte
    // is a continuation byte, so the cut moves back to 14 and drops the whole character.
    len = 15;
    while (len > 0 && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80) --len;
  }
  std::string cut(name, len);
  if (s->pthread.load() != pthread_t{}) {
    int rc = pthread_setname_np(s->pthread, cut.c_str());
    // ESRCH means the thread is already gone, which is not reported as a failure.
    if (rc != 0 && rc != ESRCH) {
      SetLastErrorFromErrno(rc);
      return FALSE;
    }
  }
  return TRUE;
}

DWORD QueueUserAPC(PAPCFUNC fn, HANDLE thread, UINT_PTR data) {
  auto s = StateOf(thread);
  if (!s || !s->alive) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // The lock covers both the queue and the waiter pointer, so the waiter cannot be swapped between
  // adding the call and notifying.
  std::lock_guard lk(KernelLock());
  s->apcs.emplace_back(fn, data);
  if (s->alertWaiter) s->alertWaiter->cv.notify_one();
  return 1;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    // pause returns after each handled signal, such as a suspend, so it has to be repeated.
    for (;;) pause();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD SleepEx(DWORD milliseconds, BOOL alertable) {
  if (!alertable) {
    Sleep(milliseconds);
    return 0;
  }
  // Calls queued earlier count at once: with one waiting, SleepEx(1000, TRUE) runs it and returns
  // without sleeping.
  if (RunPendingApcs()) return WAIT_IO_COMPLETION;
  if (milliseconds == 0) {
    sched_yield();
    // Another thread may have queued a call during the yield, so the queue is looked at once more.
    return RunPendingApcs() ? WAIT_IO_COMPLETION : 0;
  }
  DWORD r = AlertableSleep(milliseconds);
  return r == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : 0;
}

}  // namespace nJQWin
