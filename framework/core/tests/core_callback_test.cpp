#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/core/JQCallbackThread.h"
#include "platform/win/JQWinTime.h"

namespace {

// Spins (yielding) so that the next step follows a callback as closely as
// possible: that is when the thread is on its way to idle.
template <class F>
bool WaitFor(F condition) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// A clock the test moves by hand.
std::atomic<uint64> gFakeNow{1000000};
uint64 FakeClock() { return gFakeNow.load(); }

class CallbackThread : public ::testing::Test {
 protected:
  void SetUp() override {
    gFakeNow = 1000000;
    nJQWin::JQSetClockHook(&FakeClock);
    mpThread = new cWKCallbackThread;
  }
  void TearDown() override {
    delete mpThread;
    nJQWin::JQSetClockHook(nullptr);
  }
  void Advance(uint32 ms) { gFakeNow += ms; }
  cWKCallbackThread* mpThread = nullptr;
};

struct sLog {
  std::mutex lock;
  std::vector<uintptr_t> calls;
  void Add(uintptr_t value) {
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back(value);
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return calls.size();
  }
  std::vector<uintptr_t> Calls() {
    std::lock_guard<std::mutex> guard(lock);
    return calls;
  }
};
sLog* gLog = nullptr;
void Record(uintptr_t value) { gLog->Add(value); }

}  // namespace

TEST_F(CallbackThread, OneShotFiresOnceAndEqualDueTimesKeepTheirOrder) {
  sLog log;
  gLog = &log;
  uint32 now = mpThread->Now();
  uint32 zero = mpThread->AddCallback(Record, 1, 0, true, false);
  ASSERT_NE(zero, 0u);
  ASSERT_TRUE(WaitFor([&] { return log.Count() == 1; }));
  EXPECT_FALSE(mpThread->RemoveCallback(zero)) << "a one-shot entry is gone after it fired";

  uint32 a = mpThread->AddCallback(Record, 2, 5, true, false);
  uint32 b = mpThread->AddCallback(Record, 3, 5, true, false);
  EXPECT_EQ(b, a + 1);
  uint32 due = 0;
  ASSERT_TRUE(mpThread->GetEntryDue(a, &due));
  EXPECT_EQ(due, now + 5);
  Advance(5);
  ASSERT_TRUE(WaitFor([&] { return log.Count() == 3; }));
  EXPECT_EQ(log.Calls(), (std::vector<uintptr_t>{1, 2, 3}));
  gLog = nullptr;
}

TEST_F(CallbackThread, FixedRateCatchesUpWhileOtherEntriesWaitAFullInterval) {
  sLog log;
  gLog = &log;
  uint32 start = mpThread->Now();
  uint32 fixed = mpThread->AddCallback(Record, 1, 10, false, true);
  uint32 relative = mpThread->AddCallback(Record, 2, 10, false, false);
  Advance(35);
  // The fixed-rate entry fires at 10, 20 and 30 (three passes, all late);
  // the other fires once and next waits a full interval from now.
  // The due time moves before the callback runs, so wait for the calls too.
  ASSERT_TRUE(WaitFor([&] {
    uint32 due = 0;
    return mpThread->GetEntryDue(fixed, &due) && due == start + 40 && log.Count() >= 4;
  }));
  uint32 due = 0;
  ASSERT_TRUE(mpThread->GetEntryDue(relative, &due));
  EXPECT_EQ(due, start + 45);
  std::vector<uintptr_t> calls = log.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), 1u), 3);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), 2u), 1);
  EXPECT_TRUE(mpThread->RemoveCallback(fixed));
  EXPECT_TRUE(mpThread->RemoveCallback(relative));
  EXPECT_FALSE(mpThread->RemoveCallback(relative));
  gLog = nullptr;
}

namespace {

// Records the sleeps between passes, then sleeps for real (alertably, so the
// destructor's wake-up still ends it).
std::mutex gSleepLock;
std::vector<uint32> gSleeps;
void RecordSleep(uint32 microseconds) {
  {
    std::lock_guard<std::mutex> guard(gSleepLock);
    gSleeps.push_back(microseconds);
  }
  JQSleepMicroseconds(microseconds);
}
size_t SleepCount() {
  std::lock_guard<std::mutex> guard(gSleepLock);
  return gSleeps.size();
}

struct sSleepCase {
  const char* title;
  uint32 interval;
  bool fixedRate;
  uint32 lateBy;     // the clock jumps this far past the first due time
  uint32 callTakes;  // each call moves the clock this far
  uint32 expected;   // every sleep between passes, in microseconds
};

}  // namespace

TEST_F(CallbackThread, SleepsUntilTheNextDueTimeOrBacksOffTenMilliseconds) {
  const sSleepCase cases[] = {
      {"a quick call sleeps until the entry is due again", 40, false, 0, 0, 40000},
      {"time spent in the call is taken off the sleep", 40, false, 0, 15, 25000},
      {"a call longer than its interval backs off", 5, false, 0, 8, 10000},
      {"a fixed-rate call longer than its interval backs off too", 5, true, 0, 8, 10000},
      {"a fixed-rate entry far behind backs off between its catch-up passes", 1, true, 500, 0, 10000},
  };
  for (const sSleepCase& c : cases) {
    SCOPED_TRACE(c.title);
    {
      std::lock_guard<std::mutex> guard(gSleepLock);
      gSleeps.clear();
    }
    cWKCallbackThread thread;
    thread.SetPassSleep(RecordSleep);
    static uint32 sCallTakes;
    static std::atomic<int> sCalls;
    sCallTakes = c.callTakes;
    sCalls = 0;
    uint32 id = thread.AddCallback(
        [](uintptr_t) {
          gFakeNow += sCallTakes;
          ++sCalls;
        },
        0, c.interval, false, c.fixedRate);
    Advance(c.interval + c.lateBy);
    // Sleeps from passes made before the first call do not count.
    ASSERT_TRUE(WaitFor([] { return sCalls.load() >= 1; }));
    {
      std::lock_guard<std::mutex> guard(gSleepLock);
      gSleeps.clear();
    }
    ASSERT_TRUE(WaitFor([] { return SleepCount() >= 2; }));
    EXPECT_TRUE(thread.RemoveCallback(id));
    std::lock_guard<std::mutex> guard(gSleepLock);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(gSleeps[i], c.expected) << "sleep " << i;
  }
}

TEST_F(CallbackThread, OnlyAnEntryDueBeforeTheSleepEndsWakesTheThread) {
  {
    std::lock_guard<std::mutex> guard(gSleepLock);
    gSleeps.clear();
  }
  sLog log;
  gLog = &log;
  {
    cWKCallbackThread thread;
    thread.SetPassSleep(RecordSleep);
    // The first entry wakes the idle thread (its first sleep ends at once on
    // that wake-up); the second sleep lasts until the entry is due.
    thread.AddCallback(Record, 1, 60000, true, false);
    ASSERT_TRUE(WaitFor([] { return SleepCount() >= 2; }));
    // Due later than that: the thread sleeps on.
    thread.AddCallback(Record, 2, 120000, true, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(SleepCount(), 2u);
    // Due sooner: the thread wakes and sleeps until the new entry is due.
    thread.AddCallback(Record, 3, 10, true, false);
    ASSERT_TRUE(WaitFor([] { return SleepCount() >= 3; }));
    {
      std::lock_guard<std::mutex> guard(gSleepLock);
      EXPECT_EQ(gSleeps[1], 60000000u);
      EXPECT_EQ(gSleeps[2], 10000u);
    }
    // Every entry is still called when due.
    Advance(120000);
    ASSERT_TRUE(WaitFor([&] { return log.Count() == 3; }));
    const std::vector<uintptr_t> calls = log.Calls();
    EXPECT_EQ(calls, (std::vector<uintptr_t>{1, 2, 3}));
  }
  gLog = nullptr;
}

// An interval near the top of the range is waited for in full: the due time
// lies past the wrap of the 32-bit clock (it does not stop at 0xFFFFFFFF).
TEST_F(CallbackThread, IntervalsNearTheTopAreWaitedForInFull) {
  Advance(100);
  uint32 id = mpThread->AddCallback(Record, 0, 0xFFFFFFF0u, false, false);
  uint32 due = 0;
  ASSERT_TRUE(mpThread->GetEntryDue(id, &due));
  EXPECT_EQ(due, static_cast<uint32>(100u + 0xFFFFFFF0u));
  EXPECT_TRUE(mpThread->RemoveCallback(id));
}

namespace {
struct sSelfRemover {
  cWKCallbackThread* thread;
  std::atomic<uint32> id{0};
  std::atomic<int> calls{0};
};
void RemoveSelf(uintptr_t data) {
  auto* self = reinterpret_cast<sSelfRemover*>(data);
  ++self->calls;
  self->thread->RemoveCallback(self->id.load());
}
}  // namespace

TEST_F(CallbackThread, CallbackMayRemoveItself) {
  sSelfRemover remover;
  remover.thread = mpThread;
  remover.id = mpThread->AddCallback(RemoveSelf, reinterpret_cast<uintptr_t>(&remover), 1, false, false);
  Advance(1);
  ASSERT_TRUE(WaitFor([&] { return remover.calls.load() == 1; }));
  Advance(50);
  // A further pass would have called it again; adding and firing a marker entry
  // proves the thread has run at least one pass since.
  std::atomic<int> marker{0};
  mpThread->AddCallback([](uintptr_t data) { ++*reinterpret_cast<std::atomic<int>*>(data); },
                        reinterpret_cast<uintptr_t>(&marker), 0, true, false);
  ASSERT_TRUE(WaitFor([&] { return marker.load() == 1; }));
  EXPECT_EQ(remover.calls.load(), 1);
}

TEST(CallbackThreadRace, AddingToAnIdleThreadLosesNoWakeUp) {
  // Real clock: each one-shot entry is due at once; the thread goes idle after
  // each, and the next AddCallback must wake it.
  cWKCallbackThread thread;
  std::atomic<int> fired{0};
  auto bump = [](uintptr_t data) { ++*reinterpret_cast<std::atomic<int>*>(data); };
  for (int i = 1; i <= 2000; ++i) {
    ASSERT_NE(thread.AddCallback(bump, reinterpret_cast<uintptr_t>(&fired), 0, true, false), 0u);
    ASSERT_TRUE(WaitFor([&] { return fired.load() == i; })) << "lost wake-up at entry " << i;
  }
  // Several threads adding at once.
  std::vector<std::thread> adders;
  for (int t = 0; t < 4; ++t) {
    adders.emplace_back([&] {
      for (int i = 0; i < 50; ++i) thread.AddCallback(bump, reinterpret_cast<uintptr_t>(&fired), 0, true, false);
    });
  }
  for (auto& adder : adders) adder.join();
  EXPECT_TRUE(WaitFor([&] { return fired.load() == 2200; }));
}

TEST(CallbackThreadObject, CountingAndInterfaces) {
  auto* thread = new cWKCallbackThread;
  EXPECT_EQ(thread->AddRef(), 1u) << "not counted yet";
  EXPECT_EQ(thread->Release(), 1u);
  void* out = nullptr;
  EXPECT_TRUE(thread->QueryInterface(kIIDJQCallbackThread, &out));
  EXPECT_EQ(out, static_cast<cIJQUnknown*>(thread));
  EXPECT_FALSE(thread->QueryInterface(42, &out));
  thread->SetCounted(true);
  EXPECT_EQ(thread->AddRef(), 1u);
  EXPECT_EQ(thread->AddRef(), 2u);
  EXPECT_EQ(thread->Release(), 1u);
  EXPECT_EQ(thread->Release(), 0u);  // destroyed
  EXPECT_NE(JQGetDefaultCallbackThread(), nullptr);
}

// Timers on several threads take and drop references on one counted thread.
TEST(CallbackThreadObject, CountingFromSeveralThreadsLosesNoReference) {
  auto* thread = new cWKCallbackThread;
  thread->SetCounted(true);
  thread->AddRef();
  std::vector<std::thread> users;
  for (int t = 0; t < 4; ++t) {
    users.emplace_back([thread] {
      for (int i = 0; i < 20000; ++i) {
        thread->AddRef();
        thread->Release();
      }
    });
  }
  for (auto& user : users) user.join();
  EXPECT_EQ(thread->AddRef(), 2u);
  EXPECT_EQ(thread->Release(), 1u);
  EXPECT_EQ(thread->Release(), 0u);
}

namespace {
// Opens when the thread that made it ends (its thread-local objects go).
struct sThreadEnd {
  std::mutex lock;
  std::condition_variable cv;
  bool ended = false;
  bool Wait() {
    std::unique_lock<std::mutex> hold(lock);
    return cv.wait_for(hold, std::chrono::seconds(10), [this] { return ended; });
  }
};
struct sThreadEndMarker {
  sThreadEnd* end = nullptr;
  ~sThreadEndMarker() {
    if (!end) return;
    std::lock_guard<std::mutex> hold(end->lock);
    end->ended = true;
    end->cv.notify_all();
  }
};
struct sLastRelease {
  cWKCallbackThread* thread;
  sThreadEnd end;
  std::atomic<int> calls{0};
};
void ReleaseLast(uintptr_t data) {
  auto* scene = reinterpret_cast<sLastRelease*>(data);
  thread_local sThreadEndMarker marker;
  marker.end = &scene->end;
  ++scene->calls;
  scene->thread->Release();
}
}  // namespace

// The last reference goes inside a callback (a timer destroyed by its own
// call once the timer service is gone): the thread ends after the call and
// the object goes with it, the entry due with it in the same pass is not
// called.
TEST(CallbackThreadObject, LastReleaseInsideACallbackEndsTheThread) {
  sLastRelease scene;
  scene.thread = new cWKCallbackThread;
  scene.thread->SetCounted(true);
  scene.thread->AddRef();
  std::atomic<int> after{0};
  const uint32 dueLater = 20;
  ASSERT_NE(scene.thread->AddCallback(ReleaseLast, reinterpret_cast<uintptr_t>(&scene), dueLater, true, false), 0u);
  ASSERT_NE(scene.thread->AddCallback([](uintptr_t d) { ++*reinterpret_cast<std::atomic<int>*>(d); },
                                      reinterpret_cast<uintptr_t>(&after), dueLater + 1000, true, false),
            0u);
  ASSERT_TRUE(scene.end.Wait()) << "the callback thread did not end";
  EXPECT_EQ(scene.calls.load(), 1);
  EXPECT_EQ(after.load(), 0);
}

// The instance's clock is reported in 32 bits and wraps after about 49.7
// days; entries scheduled across the wrap still fire when due, periodic ones
// keep firing, and an interval near the top of the range is still waited for
// in full.
TEST_F(CallbackThread, EntriesKeepFiringAcrossTheClockWrap) {
  sLog log;
  gLog = &log;
  // The fake clock moves only by hand: short real sleeps keep the test quick.
  mpThread->SetPassSleep([](uint32) { JQSleepMicroseconds(1000); });
  Advance(0xFFFFFF00u);  // 256 ms before the 32-bit clock wraps
  const uint32 periodic = mpThread->AddCallback(Record, 1, 100, false, false);
  const uint32 fixed = mpThread->AddCallback(Record, 2, 100, false, true);
  mpThread->AddCallback(Record, 3, 1000, true, false);  // due after the wrap
  const uint32 far = mpThread->AddCallback(Record, 4, 0xFFFFFFF0u, true, false);
  uint32 due = 0;
  ASSERT_TRUE(mpThread->GetEntryDue(periodic, &due));
  EXPECT_EQ(due, 0xFFFFFF64u);
  for (int step = 0; step < 12; ++step) {
    const size_t before = log.Count();
    Advance(100);
    // Both periodic entries fire on every step; the one-shot at its time.
    const size_t expected = before + 2 + (step == 9 ? 1 : 0);
    ASSERT_TRUE(WaitFor([&] { return log.Count() == expected; })) << "step " << step << " now " << mpThread->Now();
  }
  ASSERT_TRUE(mpThread->GetEntryDue(fixed, &due));
  EXPECT_EQ(due, 0xFFFFFF00u + 1300u);  // low 32 bits, as Now() reports
  EXPECT_TRUE(mpThread->GetEntryDue(far, &due)) << "not fired: far from due";
  EXPECT_TRUE(mpThread->RemoveCallback(periodic));
  EXPECT_TRUE(mpThread->RemoveCallback(fixed));
  EXPECT_TRUE(mpThread->RemoveCallback(far));
  std::vector<uintptr_t> calls = log.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), 3u), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), 4u), 0);
  gLog = nullptr;
}

namespace {
struct sCanceller {
  cWKCallbackThread* thread;
  std::atomic<uint32> victim{0};
  std::atomic<int> removed{-1};
};
void CancelVictim(uintptr_t data) {
  auto* self = reinterpret_cast<sCanceller*>(data);
  gLog->Add(1);
  self->removed = self->thread->RemoveCallback(self->victim.load()) ? 1 : 0;
}
}  // namespace

// An entry removed by the call of another entry due in the same pass is not
// called after its removal, one-shot or periodic.
TEST_F(CallbackThread, AnEntryRemovedByAnEarlierCallOfTheSamePassIsNotCalled) {
  for (bool oneShot : {true, false}) {
    SCOPED_TRACE(oneShot ? "one-shot" : "periodic");
    sLog log;
    gLog = &log;
    sCanceller canceller;
    canceller.thread = mpThread;
    mpThread->AddCallback(CancelVictim, reinterpret_cast<uintptr_t>(&canceller), 10, true, false);
    canceller.victim = mpThread->AddCallback(Record, 2, 10, oneShot, false);
    Advance(10);
    ASSERT_TRUE(WaitFor([&] { return canceller.removed.load() >= 0; }));
    EXPECT_EQ(canceller.removed.load(), 1) << "the removal found the entry";
    // A marker entry added now runs after that pass has ended.
    mpThread->AddCallback(Record, 3, 0, true, false);
    ASSERT_TRUE(WaitFor([&] { return log.Count() >= 2; }));
    Advance(20);
    mpThread->AddCallback(Record, 3, 0, true, false);
    ASSERT_TRUE(WaitFor([&] { return log.Count() >= 3; }));
    EXPECT_EQ(log.Calls(), (std::vector<uintptr_t>{1, 3, 3}));
    gLog = nullptr;
  }
}
