/*
 * Exercises the locking, event, thread and atomic-add primitives with real threads. The thread
 * tests mostly share a gate, a manual-reset event plus a run counter, which holds a started thread
 * still until the test has looked at it. Where a test cannot know whether the other thread is
 * already waiting, it polls with a five-second limit and repeats its action on each round. Data
 * shared with a thread lives on the test's stack, so each test joins its threads or waits for
 * their last access before it returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "framework/core/JQCriticalSection.h"
#include "framework/core/JQEvent.h"
#include "framework/core/JQThread.h"
#include "framework/core/JQUnknown.h"

namespace {

// Waits up to a few seconds for a condition; false on time-out.
template <class F>
bool WaitFor(F condition) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The condition is called again on every round and may do work of its own; two tests use that to
  // repeat Set or Wake until the other thread reacts.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace

TEST(CriticalSection, CountsEntriesAndRefusesTryLockWhenBusy) {
  cJQCriticalSection section;
  EXPECT_EQ(section.Lock(), 1);
  EXPECT_EQ(section.Lock(), 2);
  EXPECT_EQ(section.GetLockCount(), 2);
  EXPECT_EQ(section.TryLock(), 3) << "re-entry by the owner never waits";
  EXPECT_EQ(section.Unlock(), 2);
  EXPECT_EQ(section.Unlock(), 1);

  // Three entries were taken and two given back, so this thread still holds the section. The try
  // must come from another thread, because the owner would simply re-enter.
  sint32 otherResult = -1;
  std::thread other([&] { otherResult = section.TryLock(); });
  other.join();
  EXPECT_EQ(otherResult, 0);
  EXPECT_EQ(section.Unlock(), 0);

  std::thread again([&] {
    otherResult = section.TryLock();
    if (otherResult) section.Unlock();
  });
  again.join();
  EXPECT_EQ(otherResult, 1);
}

TEST(CriticalSection, HolderGivesMutualExclusion) {
  cJQCriticalSection section;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        cJQLockHolder holder(section);
        cJQLockHolder nested(&section);  // re-entrant through a pointer
        // A plain long with no atomicity of its own: if the holders let two threads in at once,
        // lost updates would leave the total below 4 * 20000 = 80000.
        ++counter;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 80000);
  EXPECT_EQ(section.GetLockCount(), 0);
}

TEST(Event, AutoResetSetPulsesAndSignalLatches) {
  cJQEvent event(false);
  ASSERT_TRUE(event.IsValid());
  EXPECT_TRUE(event.Set());  // nobody waits: nothing is kept
  EXPECT_EQ(event.Wait(1500), cJQEvent::kWaitTimeout);
  EXPECT_TRUE(event.Signal());  // latched until one wait takes it
  EXPECT_EQ(event.Wait(0), cJQEvent::kWaitSignalled);
  EXPECT_EQ(event.Wait(0), cJQEvent::kWaitTimeout);

  // Set releases a thread that is waiting.
  std::atomic<bool> released{false};
  std::thread waiter([&] {
    EXPECT_EQ(event.Wait(cJQEvent::kInfinite), cJQEvent::kWaitSignalled);
    released = true;
  });
  // A Set that comes before the waiter blocks is lost, so one call would not do; it is repeated
  // until the waiter reports back.
  EXPECT_TRUE(WaitFor([&] {
    event.Set();
    return released.load();
  }));
  waiter.join();
}

TEST(Event, ManualResetStaysSetUntilReset) {
  cJQEvent event(true);
  EXPECT_TRUE(event.Set());
  EXPECT_EQ(event.Wait(0), cJQEvent::kWaitSignalled);
  // The first wait must not have used up the state, otherwise this one would never return.
  EXPECT_EQ(event.Wait(cJQEvent::kInfinite), cJQEvent::kWaitSignalled);
  EXPECT_TRUE(event.Reset());
  EXPECT_EQ(event.Wait(999), cJQEvent::kWaitTimeout) << "999 us is cut to 0 ms";
  void* handle = nullptr;
  EXPECT_TRUE(event.GetHandle(&handle));
  EXPECT_NE(handle, nullptr);
}

namespace {

struct sGate {
  // Manual reset, so once the gate is open a second start of the same function passes without
  // another Set.
  cJQEvent go{true};
  std::atomic<int> runs{0};
};

uint32 GatedFunction(void* data) {
  auto* gate = static_cast<sGate*>(data);
  gate->go.Wait(cJQEvent::kInfinite);
  // The first run returns 41 and the second 42, so the exit code tells which run it came from.
  return 40 + static_cast<uint32>(++gate->runs);
}

class cExitingRunnable : public cIJQRunnable {
 public:
  uint32 Run(cIJQThread* thread) override {
    // Kept in a member because the test can read it only after the thread has ended. The exit code
    // 7 then proves that ExitThread did not return, as the line after it would give 0.
    selfJoin = thread->Join();
    thread->ExitThread(7);
    return 0;  // not reached
  }
  sint32 selfJoin = -1;
};

}  // namespace

TEST(Thread, StartJoinRestartAndExitCodes) {
  sGate gate;
  cJQThread thread;
  uint32 code = 1;
  EXPECT_TRUE(thread.GetExitCode(&code));
  EXPECT_FALSE(thread.IsRunning());

  ASSERT_TRUE(thread.Start(GatedFunction, &gate));
  EXPECT_TRUE(thread.IsRunning());
  EXPECT_FALSE(thread.Start(GatedFunction, &gate)) << "a running thread refuses a second start";
  // The call fails while the thread runs, yet it still writes the still-active value.
  EXPECT_FALSE(thread.GetExitCode(&code));
  EXPECT_EQ(code, kJQThreadStillActive);
  uint32 id = 0;
  EXPECT_TRUE(thread.GetThreadId(&id));
  EXPECT_NE(id, 0u);

  gate.go.Set();
  EXPECT_EQ(thread.Join(), 1);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_TRUE(thread.GetExitCode(&code));
  EXPECT_EQ(code, 41u);

  ASSERT_TRUE(thread.Start(GatedFunction, &gate)) << "an ended thread can be started again";
  EXPECT_EQ(thread.Join(), 1);
  thread.GetExitCode(&code);
  EXPECT_EQ(code, 42u);

  cExitingRunnable runnable;
  ASSERT_TRUE(thread.Start(&runnable));
  EXPECT_EQ(thread.Join(), 1);
  EXPECT_EQ(runnable.selfJoin, 0) << "joining itself fails at once";
  thread.GetExitCode(&code);
  EXPECT_EQ(code, 7u);
}

TEST(Thread, RacingStartsStartOneThread) {
  sGate gate;
  cJQThread thread;
  std::atomic<int> started{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      if (thread.Start(GatedFunction, &gate)) ++started;
    });
  }
  // All callers finish before the gate opens. If the winning thread could end earlier, a late
  // caller might start it again, and two successful starts would be correct.
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(started.load(), 1);
  gate.go.Set();
  EXPECT_EQ(thread.Join(), 1);
  EXPECT_EQ(gate.runs.load(), 1);
}

TEST(Thread, NamesAndPriorities) {
  sGate gate;
  cJQThread thread;
  EXPECT_EQ(thread.GetPriority(), kJQThreadPriorityNormal);
  // The call reports failure because there is no thread to name, but the name is still stored.
  EXPECT_FALSE(thread.SetName("worker")) << "no thread yet";
  EXPECT_STREQ(thread.GetName(), "worker");
  EXPECT_TRUE(thread.SetPriority(5));
  EXPECT_EQ(thread.GetPriority(), 5);
  EXPECT_FALSE(thread.SetPriority(7));

  ASSERT_TRUE(thread.Start(GatedFunction, &gate));
  EXPECT_TRUE(thread.SetName("cWKCallbackThread"));
  EXPECT_EQ(thread.GetPriority(), kJQThreadPriorityNormal) << "a remembered level is not applied at start";
  for (sint32 level = 0; level <= 6; ++level) {
    EXPECT_TRUE(thread.SetPriority(level));
    EXPECT_EQ(thread.GetPriority(), level);
  }
  gate.go.Set();
  thread.Join();
  EXPECT_FALSE(thread.SetName(nullptr));
  EXPECT_STREQ(thread.GetName(), "");
}

TEST(Thread, WakeEndsAnAlertableSleep) {
  std::atomic<bool> done{false};
  cJQThread thread;
  ASSERT_TRUE(thread.Start(
      [](void* data) -> uint32 {
        // Sleeps for 60 seconds while the polling below gives up after 5, so the flag can be seen
        // in time only if Wake cuts the sleep short.
        JQSleepMicroseconds(60u * 1000u * 1000u);
        static_cast<std::atomic<bool>*>(data)->store(true);
        return 0;
      },
      &done));
  EXPECT_TRUE(WaitFor([&] {
    thread.Wake();
    return done.load();
  }));
  thread.Join();
}

TEST(Thread, ObjectMayGoBeforeItsThread) {
  sGate gate;
  auto* thread = new cJQThread;
  ASSERT_TRUE(thread->Start(GatedFunction, &gate));
  thread->Destroy();  // the shared block lives on until the thread ends
  gate.go.Set();
  // The thread object is gone, so there is nothing left to join. The counter is the last thing
  // GatedFunction touches in the gate, so the gate may leave scope once it reads 1.
  EXPECT_TRUE(WaitFor([&] { return gate.runs.load() == 1; }));
  // Give the thread a chance to drop its share; a sanitizer build reports any
  // use of freed memory here.
  for (int i = 0; i < 100; ++i) JQSleepMicroseconds(0);
}

TEST(Thread, SleepAndClockHelpers) {
  uint32 id = 0;
  EXPECT_EQ(JQGetCurrentThreadId(&id), id);
  EXPECT_NE(id, 0u);
  uint32 before = JQClock();
  JQSleepMicroseconds(1);  // rounds up to a whole millisecond
  EXPECT_GE(JQClock(), before);
}

TEST(AtomicAdd, LockedAddsFromManyThreadsAreExact) {
  volatile sint32 word = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50000; ++i) JQAtomicAdd(&word, 3);
      for (int i = 0; i < 50000; ++i) JQAtomicAdd(&word, -1);
    });
  }
  for (auto& thread : threads) thread.join();
  // Each thread adds 50000 * 3 and takes off 50000, a net 100000, so four threads give 400000. The
  // last call takes off exactly that and must return 0.
  EXPECT_EQ(word, 4 * 50000 * 2);
  EXPECT_EQ(JQAtomicAdd(&word, -400000), 0) << "returns the new value";
}
