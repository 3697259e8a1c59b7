/*
 * Checks the thread calls of the platform layer by starting real threads and watching them from
 * the test's thread. Bodies talk back through atomics or block on an event, and the tests poll or
 * wait with time limits so that a failure shows as a failed check and not as a hang. Where a body
 * uses a local variable or an event of the test, the test waits for the thread's end before that
 * object goes away.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <pthread.h>

#include "platform/win/JQWinSync.h"
#include "platform/win/JQWinThread.h"
#include "platform/win/tests/JQWinTestUtil.h"

using namespace nJQWin;
using namespace std::chrono;

namespace {

template <class F>
bool Eventually(F f) {
  // The 3000 pauses of at least 1 ms allow about three seconds or more before the condition counts
  // as failed.
  for (int i = 0; i < 3000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  // One last look, because the condition may have come true during the final pause.
  return f();
}

// Shows whether a thread's stack was unwound: the destructor writes through the pointer, so the
// flag must outlive the thread.
struct sDestructorFlag {
  std::atomic<bool>* flag;
  ~sDestructorFlag() { *flag = true; }
};

DWORD ExitEarly(void* p) {
  sDestructorFlag guard{static_cast<std::atomic<bool>*>(p)};
  // Control does not come back from this call, so guard is destroyed only if ending the thread
  // unwinds the stack.
  ExitThread(42);
}

TEST(Thread, ExitCodeIsStillActiveWhileRunningThenTheResult) {
  // Manual reset and not yet signalled: the body stays blocked until SetEvent, which keeps the
  // "still running" checks free of a race.
  HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  auto body = [](void* p) -> DWORD {
    WaitForSingleObject(static_cast<HANDLE>(p), 5000);
    return 7;
  };
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, body, ev, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(GetThreadId(t), id);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
  SetEvent(ev);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 7u);
  CloseHandle(t);
  CloseHandle(ev);
}

TEST(Thread, ExitThreadEndsWithItsCodeAndUnwinds) {
  std::atomic<bool> destroyed{false};
  HANDLE t = CreateThread(nullptr, 0, ExitEarly, &destroyed, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 42u);
  EXPECT_TRUE(destroyed);
  CloseHandle(t);
}

TEST(Thread, CreateSuspendedWaitsForResume) {
  std::atomic<bool> ran{false};
  auto body = [](void* p) -> DWORD {
    *static_cast<std::atomic<bool>*>(p) = true;
    return 0;
  };
  HANDLE t = CreateThread(nullptr, 0, body, &ran, CREATE_SUSPENDED, nullptr);
  // Nothing can prove that a thread will never start, so 30 ms without an end stands for
  // "suspended".
  EXPECT_EQ(WaitForSingleObject(t, 30), WAIT_TIMEOUT);
  EXPECT_FALSE(ran);
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(ran);
  EXPECT_EQ(ResumeThread(t), 0u) << "resuming a thread that is not suspended";
  CloseHandle(t);
}

TEST(Thread, SuspendStopsARunningThreadUntilResumed) {
  // Static because a lambda converts to a plain thread function only without captures. The values
  // are set again below, since statics outlive one run of the test.
  static std::atomic<long> counter{0};
  static std::atomic<bool> stop{false};
  counter = 0;
  stop = false;
  auto body = [](void*) -> DWORD {
    while (!stop) ++counter;
    return 0;
  };
  HANDLE t = CreateThread(nullptr, 0, body, nullptr, 0, nullptr);
  ASSERT_TRUE(Eventually([] { return counter > 0; }));
  // Each call answers the count before it: two suspends give 0 and 1 and leave 2, then the resumes
  // give 2 and 1 and leave 0. Only at 0 does the counter move again.
  EXPECT_EQ(SuspendThread(t), 0u);
  EXPECT_EQ(SuspendThread(t), 1u);
  long frozen = counter;
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(counter, frozen);
  EXPECT_EQ(ResumeThread(t), 2u);
  std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(counter, frozen) << "still suspended once";
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_TRUE(Eventually([&] { return counter > frozen; }));
  stop = true;
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  CloseHandle(t);
}

TEST(Thread, QueuedCallEndsAnAlertableSleepButNotAPlainOne) {
  static std::atomic<int> calls{0};
  static std::atomic<DWORD> sleepResult{0};
  static std::atomic<bool> sleeping{false};
  calls = 0;
  auto body = [](void*) -> DWORD {
    sleeping = true;
    sleepResult = SleepEx(10000, TRUE);
    return 0;
  };
  HANDLE t = CreateThread(nullptr, 0, body, nullptr, 0, nullptr);
  ASSERT_TRUE(Eventually([] { return sleeping.load(); }));
  // The flag is set just before SleepEx, so this pause gives the thread time to be really asleep
  // when the call is queued.
  std::this_thread::sleep_for(milliseconds(10));
  auto apc = [](UINT_PTR data) { calls += static_cast<int>(data); };
  EXPECT_EQ(QueueUserAPC(apc, t, 5), 1u);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(sleepResult, WAIT_IO_COMPLETION);
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(QueueUserAPC(apc, t, 1), 0u) << "the thread has ended";
  CloseHandle(t);

  // A call queued before an alertable sleep runs at once; a plain sleep ignores it.
  QueueUserAPC(apc, GetCurrentThread(), 1);
  // The queued call stays pending through the plain sleep, so calls is still 5. The alertable
  // sleep then runs it (5 + 1 = 6), and the last SleepEx finds an empty queue and answers 0 after
  // its timeout.
  Sleep(1);
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(SleepEx(5000, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(calls, 6);
  EXPECT_EQ(SleepEx(1, TRUE), 0u);
}

TEST(Thread, PriorityIsRememberedAndUnknownValuesRefused) {
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_TIME_CRITICAL);
  EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 3));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The test runs on the runner's own thread, so the priority is put back for the tests that
  // follow.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
  EXPECT_EQ(GetThreadPriority(reinterpret_cast<HANDLE>(0x7777)), THREAD_PRIORITY_ERROR_RETURN);
}

TEST(Thread, NameIsCutToWhatLinuxAllowsOnACharacterBoundary) {
  HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  static std::atomic<pthread_t> handle{};
  auto body = [](void* p) -> DWORD {
    handle = pthread_self();
    WaitForSingleObject(static_cast<HANDLE>(p), 5000);
    return 0;
  };
  HANDLE t = CreateThread(nullptr, 0, body, ev, 0, nullptr);
  // The body publishes its pthread id, which the name is read back through; until then there is
  // nothing to query.
  ASSERT_TRUE(Eventually([] { return handle != pthread_t{}; }));
  // 14 ASCII bytes then a two-byte character: the character does not fit in 15 bytes.
  EXPECT_TRUE(SetThreadDescriptionA(t, "cWKCallbackThr\xC3\xA9"));
  char name[32] = {};
  // 14 + 2 = 16 bytes exceed the 15 allowed, so the whole last character goes and 14 bytes remain.
  pthread_getname_np(handle.load(), name, sizeof name);
  EXPECT_EQ(std::string(name), "cWKCallbackThr");
  SetEvent(ev);
  WaitForSingleObject(t, 5000);
  EXPECT_FALSE(SetThreadDescriptionA(t, "late"));
  CloseHandle(t);
  CloseHandle(ev);
}

TEST(Thread, IdsAreDistinctAndStablePerThread) {
  DWORD mine = GetCurrentThreadId();
  EXPECT_EQ(GetCurrentThreadId(), mine);
  DWORD other = 0;
  // This thread is not made by CreateThread, yet must get an id too. The join makes reading other
  // safe from a race.
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, mine);
}

}  // namespace
