/*
 * Exercises the Windows-style critical sections, events, mutexes, waits and interlocked operations
 * from several threads, and in one test from a second process. Tests typically bring helper
 * threads to a known point with atomics, a pipe or a bounded poll, change an object's state, then
 * compare the wait results and last-error codes. Ownership belongs to a thread, so a helper that
 * gains a mutex releases it itself. Tests on named mutexes share a fixture that sets the runtime
 * folder before any mutex is created, since the folder is read from the process environment.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/win/JQWinInternal.h"
#include "platform/win/JQWinSync.h"
#include "platform/win/JQWinThread.h"
#include "platform/win/tests/JQWinTestUtil.h"

using namespace nJQWin;
using namespace std::chrono;

namespace {

// Waits (bounded) until the condition holds.
template <class F>
bool Eventually(F f) {
  // Up to 2000 checks with a sleep of 1 ms after each give roughly two seconds or more before
  // giving up; the check after the loop covers a change made during the last sleep.
  for (int i = 0; i < 2000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return f();
}

TEST(CriticalSection, ReentrantAndTryEnterFailsWhileAnotherThreadOwnsIt) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // the owner may enter again
  std::atomic<int> otherResult{-1};
  // The temporary thread is joined within the statement, so its result is final before it is
  // compared. The owner could not stand in for it, because its own try would succeed.
  std::thread([&] { otherResult = TryEnterCriticalSection(&cs); }).join();
  EXPECT_EQ(otherResult, FALSE);
  // Two leaves match the two successful enters; after one alone the section would still be owned
  // and the next thread's try would fail.
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread([&] {
    otherResult = TryEnterCriticalSection(&cs);
    if (otherResult) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_EQ(otherResult, TRUE);
  DeleteCriticalSection(&cs);
}

TEST(Event, TimedWaitsReportTimeoutAndSignal) {
  // The second argument selects manual reset and the third the initial state, so both events start
  // unsignalled.
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(manual, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  auto t0 = steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(automatic, 20), WAIT_TIMEOUT);
  // One millisecond of slack below the 20 asked for keeps clock rounding from failing the test,
  // while a wait that returns at once is still caught.
  EXPECT_GE(steady_clock::now() - t0, milliseconds(19));

  SetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "manual reset stays signalled";
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  SetEvent(automatic);  // nobody waits: kept until one wait consumes it
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  CloseHandle(manual);
  CloseHandle(automatic);
}

TEST(Event, AutoResetSetReleasesExactlyOneWaiter) {
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<int> released{0}, waiting{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      // Counted before the wait begins, so a count of 3 says the threads are running, not that
      // they are blocked yet.
      ++waiting;
      if (WaitForSingleObject(ev, 3000) == WAIT_OBJECT_0) ++released;
    });
  ASSERT_TRUE(Eventually([&] { return waiting == 3; }));
  std::this_thread::sleep_for(milliseconds(20));  // let them reach the wait
  SetEvent(ev);
  ASSERT_TRUE(Eventually([&] { return released == 1; }));
  // Leaves time for a wrongly released second waiter to show up before the count is compared
  // again.
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(released, 1);
  // Two threads are still blocked, so each set has to release one of them. If the second were
  // merged into the first, a waiter would run into its 3000 ms timeout and the count would stop at
  // 2.
  SetEvent(ev);
  SetEvent(ev);
  for (auto& t : threads) t.join();
  EXPECT_EQ(released, 3);
  CloseHandle(ev);
}

TEST(Event, PulseWithoutWaitersKeepsNothingAndReleasesAllManualWaiters) {
  HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  PulseEvent(ev);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);

  std::atomic<int> released{0}, waiting{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] {
      ++waiting;
      if (WaitForSingleObject(ev, 3000) == WAIT_OBJECT_0) ++released;
    });
  ASSERT_TRUE(Eventually([&] { return waiting == 2; }));
  // A pulse is not remembered, so both threads must already be blocked when it comes; one that
  // arrived later would time out and leave the count at 1.
  std::this_thread::sleep_for(milliseconds(20));
  PulseEvent(ev);
  for (auto& t : threads) t.join();
  EXPECT_EQ(released, 2);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT) << "a pulse leaves the event reset";
  CloseHandle(ev);
}

// Threads blocked on a manual-reset event when it is set are released, even when it is
// reset again before they run (a "wake everyone, then close the gate" signal).
TEST(Event, ManualResetSetReleasesTheWaitersOfThatMomentThoughResetAtOnce) {
  HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE other = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Counts the waits registered on the event itself, under the lock that guards the handle table.
  // This proves that the threads are blocked, which a counter raised before the wait cannot, so no
  // extra sleep is needed. The handle must still be open, as the lookup result is used directly.
  auto waiters = [&] {
    std::lock_guard lk(detail::KernelLock());
    return detail::LookupHandle(ev)->mWaiters.size();
  };
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] { released += WaitForSingleObject(ev, 5000) == WAIT_OBJECT_0; });
  // A wait on several handles must register on each of them to be released here. The event is at
  // index 1, so the expected result is WAIT_OBJECT_0 + 1, and the comparison adds 1 to the count
  // when it holds.
  threads.emplace_back([&] {
    HANDLE both[2] = {other, ev};
    released += WaitForMultipleObjects(2, both, FALSE, 5000) == WAIT_OBJECT_0 + 1;
  });
  EXPECT_TRUE(Eventually([&] { return waiters() == 2; }));
  // Nothing separates the set from the reset, so the release must be granted to the waiters by the
  // set. If woken threads looked at the event's state again, they could find it reset and wait on
  // until 5000 ms had passed.
  SetEvent(ev);
  ResetEvent(ev);
  for (auto& t : threads) t.join();
  EXPECT_EQ(released, 2);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT) << "the reset holds for later waits";
  CloseHandle(ev);
  CloseHandle(other);
}

TEST(Wait, MultipleObjectsReportTheSignalledIndexAndBadHandlesFail) {
  HANDLE a = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE b = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE both[2] = {a, b};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
  // The set comes from another thread after 10 ms, so that the wait below normally blocks first
  // and has to be woken through the second handle.
  std::thread t([&] {
    std::this_thread::sleep_for(milliseconds(10));
    SetEvent(b);
  });
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 3000), WAIT_OBJECT_0 + 1);
  t.join();
  // Waiting for all handles at once is refused with an error, even with a zero timeout and one
  // event already signalled.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  CloseHandle(a);
  // A closed handle is reported as invalid by a later wait, and closing it a second time fails
  // too.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(a));
  CloseHandle(b);
}

TEST(Mutex, RecursiveOwnershipAndReleaseByNonOwnerFails) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  // The mutex was created unowned, so even its creator may not release it before a wait has taken
  // it.
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  // The owner's second wait succeeds at once and raises the hold count to 2. The mutex becomes
  // free after two releases: other threads time out at counts 2 and 1 and get it at 0.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  DWORD other = 0;
  std::thread([&] { other = WaitForSingleObject(m, 10); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));
  std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT) << "still held once";
  EXPECT_TRUE(ReleaseMutex(m));
  std::thread([&] {
    other = WaitForSingleObject(m, 0);
    // Released by the thread that took it; ending while still owning it would abandon the mutex.
    if (other == WAIT_OBJECT_0) ReleaseMutex(m);
  }).join();
  EXPECT_EQ(other, WAIT_OBJECT_0);
  CloseHandle(m);
}

// A thread that ends owning a mutex abandons it: the next wait takes it and says so
// (WAIT_ABANDONED, with the index among several handles), whether that wait was already
// waiting or comes later; waits after that are plain again.
struct sMutexOwner {
  // Filled in by the test before the thread starts, or by Run when create is set. In that case the
  // test may read it only after it has seen owned become true.
  HANDLE mutex = nullptr;
  bool create = false;  // taken by CreateMutexA(TRUE), else by a wait
  bool twice = false;   // taken once more (recursively)
  // owned tells the test that the mutex is held; end tells the thread to finish. Both are atomic
  // because they are polled across threads.
  std::atomic<bool> owned{false}, end{false};
  // Has the signature CreateThread expects, and is also called from a std::thread. The object
  // passed in must outlive the thread. An early return leaves owned false, which the test notices
  // when its bounded poll runs out.
  static DWORD Run(void* p) {
    auto& o = *static_cast<sMutexOwner*>(p);
    if (o.create) o.mutex = CreateMutexA(nullptr, TRUE, nullptr);
    else if (WaitForSingleObject(o.mutex, 0) != WAIT_OBJECT_0) return 1;
    if (o.twice && WaitForSingleObject(o.mutex, 0) != WAIT_OBJECT_0) return 1;
    o.owned = true;
    while (!o.end) std::this_thread::sleep_for(milliseconds(1));
    ExitThread(5);  // ends without releasing it
  }
};

TEST(Mutex, AThreadThatEndsOwningItAbandonsItToTheNextWait) {
  // Across the four rows each flag is tried both ways. The first row, for example, takes the mutex
  // once by a wait on a thread from CreateThread, and lets the other thread's wait time out before
  // the owner ends.
  struct {
    bool create, twice, waitFirst, windowsThread;
  } cases[] = {{false, false, false, true}, {false, true, true, false}, {true, false, true, true},
               {true, true, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.create << c.twice << c.waitFirst << c.windowsThread);
    sMutexOwner o;
    o.create = c.create;
    o.twice = c.twice;
    if (!c.create) o.mutex = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE thread = nullptr;
    std::thread plain;
    if (c.windowsThread) thread = CreateThread(nullptr, 0, &sMutexOwner::Run, &o, 0, nullptr);
    else plain = std::thread([&] { sMutexOwner::Run(&o); });
    ASSERT_TRUE(Eventually([&] { return o.owned.load(); }));
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Built only after owned was seen, because with create set the owner thread writes the mutex
    // handle. The event is never set, so a successful wait can only come from index 1.
    HANDLE both[2] = {event, o.mutex};
    DWORD got = 0;
    std::thread waiter([&] {
      got = WaitForMultipleObjects(2, both, FALSE, c.waitFirst ? 5000 : 10);
      // An abandoned mutex is still handed over, so the waiter owns it now and must release it on
      // its own thread before the main thread can take it below.
      if (got == WAIT_ABANDONED + 1) ReleaseMutex(o.mutex);
    });
    // Either gives the waiter time to block before the owner ends, or lets its 10 ms wait run out
    // while the owner still holds the mutex.
    if (c.waitFirst) std::this_thread::sleep_for(milliseconds(20));
    else waiter.join();
    o.end = true;
    if (thread) {
      EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
      CloseHandle(thread);
    } else {
      plain.join();
    }
    if (c.waitFirst) {
      waiter.join();
      EXPECT_EQ(got, WAIT_ABANDONED + 1);
    } else {
      EXPECT_EQ(got, WAIT_TIMEOUT) << "owned while the owner runs";
      EXPECT_EQ(WaitForSingleObject(o.mutex, 0), WAIT_ABANDONED);
      // One release is enough even where the dead owner had taken the mutex twice: its count does
      // not pass to the next owner. The failing release further down confirms that no hold is left
      // over.
      EXPECT_TRUE(ReleaseMutex(o.mutex));
    }
    EXPECT_EQ(WaitForSingleObject(o.mutex, 0), WAIT_OBJECT_0) << "free, and no longer abandoned";
    EXPECT_TRUE(ReleaseMutex(o.mutex));
    EXPECT_FALSE(ReleaseMutex(o.mutex));
    CloseHandle(o.mutex);
    CloseHandle(event);
  }
}

// Points the runtime folder at a subfolder of a temporary directory, so the tests don't meet
// mutexes of other programs. The process id in the name keeps parallel runs apart, and as the name
// is built before the fork, parent and child use the same one.
class NamedMutex : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("JQ_RUNTIME_DIR", (mDir / "run").c_str(), 1);
    mName = "Global\\jq test " + std::to_string(getpid());
  }
  nJQWinTest::cTempDir mDir;
  std::string mName;
};

TEST_F(NamedMutex, HeldByAnotherProcessMakesTryLockFailAtOnceUntilItDies) {
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child takes the mutex, reports 'y' or 'n' through the pipe and then blocks while holding
  // it. It leaves with _exit so that it never returns into the test runner or runs the parent's
  // exit handlers.
  if (pid == 0) {
    HANDLE m = CreateMutexA(nullptr, FALSE, mName.c_str());
    char c = WaitForSingleObject(m, 0) == WAIT_OBJECT_0 ? 'y' : 'n';
    [[maybe_unused]] ssize_t w = write(toParent[1], &c, 1);
    [[maybe_unused]] ssize_t r = read(toChild[0], &c, 1);  // hold until told (or the pipe closes)
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has reported, so the waits below are certain to meet a mutex that is
  // already held.
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  HANDLE m = CreateMutexA(nullptr, FALSE, mName.c_str());
  ASSERT_NE(m, nullptr);
  auto t0 = steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
  // A zero timeout must only try the lock; the generous 500 ms limit tells a try from a blocking
  // wait even on a busy machine.
  EXPECT_LT(steady_clock::now() - t0, milliseconds(500));
  EXPECT_EQ(WaitForSingleObject(m, 30), WAIT_TIMEOUT);

  kill(pid, SIGKILL);  // a dead holder releases the lock
  waitpid(pid, nullptr, 0);
  // The mutex of a killed process comes back as a plain WAIT_OBJECT_0, unlike that of a thread
  // which ended in this process.
  EXPECT_EQ(WaitForSingleObject(m, 2000), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
  close(toChild[0]);
  close(toChild[1]);
  close(toParent[0]);
  close(toParent[1]);
}

TEST_F(NamedMutex, SecondOpenInProcessSharesTheMutexAndReportsAlreadyExists) {
  HANDLE a = CreateMutexA(nullptr, FALSE, mName.c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE b = CreateMutexA(nullptr, FALSE, mName.c_str());
  // The second creation still yields a usable handle; only the last error tells that the mutex
  // existed before.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0) << "re-entrant for the owning thread";
  DWORD other = 0;
  std::thread([&] { other = WaitForSingleObject(b, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  // Both handles count holds on one mutex: two waits need two releases, through whichever handle,
  // and a third release fails.
  EXPECT_TRUE(ReleaseMutex(b));
  EXPECT_TRUE(ReleaseMutex(a));
  EXPECT_FALSE(ReleaseMutex(a));
  std::thread([&] {
    other = WaitForSingleObject(b, 0);
    ReleaseMutex(b);
  }).join();
  EXPECT_EQ(other, WAIT_OBJECT_0);
  CloseHandle(a);
  CloseHandle(b);
}

TEST_F(NamedMutex, UnusableRuntimeFolderFailsCreation) {
  // No folder can be made below a plain file, so the runtime folder set here cannot come into
  // being and creation must return null.
  std::string file = mDir / "plainfile";
  nJQWinTest::WriteText(file, "x");
  setenv("JQ_RUNTIME_DIR", (file + "/sub").c_str(), 1);
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Global\\jq unusable"), nullptr);
}

TEST_F(NamedMutex, ARelativeXdgRuntimeFolderIsNotUsed) {
  // A relative XDG_RUNTIME_DIR would name another folder from every working
  // folder: two copies started from different folders would not see each
  // other's named mutexes. It is ignored, as the XDG rules ask.
  unsetenv("JQ_RUNTIME_DIR");
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied because the pointer from getenv may stop being valid once the variable is changed
  // below.
  const std::string oldXdg = saved ? saved : "";
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string a = mDir / "a", b = mDir / "b";
  ASSERT_EQ(mkdir(a.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(b.c_str(), 0700), 0);
  // The relative folder exists below both working folders, so it cannot be passed over merely for
  // being missing.
  for (const std::string& in : {a, b}) ASSERT_EQ(mkdir((in + "/rel-run").c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", "rel-run", 1);
  char fromA[4096] = {}, fromB[4096] = {};
  bool okA = false, okB = false;
  if (chdir(a.c_str()) == 0) {
    okA = JQRuntimeDirectory(fromA, sizeof fromA);
    if (chdir(b.c_str()) == 0) okB = JQRuntimeDirectory(fromB, sizeof fromB);
  }
  // Working folder and variable belong to the whole process. They are restored before the ASSERT
  // below, which would leave the test at once on failure and hand the changed state to later
  // tests.
  EXPECT_EQ(chdir(cwd), 0);
  if (saved) setenv("XDG_RUNTIME_DIR", oldXdg.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(okA && okB);
  EXPECT_EQ(fromA[0], '/') << fromA;
  EXPECT_STREQ(fromA, fromB);
}

// Four threads add 2 ten thousand times each, which makes 4 * 10000 * 2 = 80000 if no update is
// lost. After that, increment and decrement return the new value, while exchange and
// compare-exchange return the old one.
TEST(Interlocked, ConcurrentAddsAreNotLost) {
  volatile LONG counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) InterlockedExchangeAdd(&counter, 2);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  EXPECT_EQ(InterlockedIncrement(&counter), 80001);
  EXPECT_EQ(InterlockedDecrement(&counter), 80000);
  // The new value comes before the comparand: 80000 is not 1, so the counter stays; the next call
  // compares with 80000 and stores 5.
  EXPECT_EQ(InterlockedCompareExchange(&counter, 5, 1), 80000) << "no exchange when the comparand differs";
  EXPECT_EQ(InterlockedCompareExchange(&counter, 5, 80000), 80000);
  EXPECT_EQ(counter, 5);
  EXPECT_EQ(InterlockedExchange(&counter, 9), 5);
}

}  // namespace
