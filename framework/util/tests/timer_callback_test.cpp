#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "framework/core/JQFrameWork.h"
#include "framework/util/JQCallbackTimer.h"

namespace {

using namespace std::chrono_literals;

// Counts calls and lets the test wait for a number of them with a timeout.
struct cCallCounter {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;

  static void Call(uintptr_t self) {
    auto* counter = reinterpret_cast<cCallCounter*>(self);
    std::lock_guard<std::mutex> lock(counter->mutex);
    ++counter->calls;
    counter->changed.notify_all();
  }
  bool WaitFor(int n, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return calls >= n; });
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

// Held objects are counted from the callback thread too: locked counting.
struct cCountedObject : cJQUnknownMT {
  std::atomic<int>* destroyed;
  explicit cCountedObject(std::atomic<int>* d) : destroyed(d) {}
  ~cCountedObject() override { ++*destroyed; }
};

TEST(CallbackTimer, DefaultsAndStartRules) {
  cJQCallbackTimer timer;
  uint32 value = 0;
  timer.GetInterval(&value);
  EXPECT_EQ(value, 1000u);
  timer.GetSpareValue(&value);
  EXPECT_EQ(value, 100u);
  EXPECT_FALSE(timer.IsActive());
  EXPECT_FALSE(timer.Start());  // no function yet
  cCallCounter counter;
  timer.SetCallback(&cCallCounter::Call, reinterpret_cast<uintptr_t>(&counter));
  ASSERT_TRUE(timer.Start());
  EXPECT_TRUE(timer.IsActive());
  EXPECT_FALSE(timer.Start(5));  // already active: nothing changes
  timer.GetInterval(&value);
  EXPECT_EQ(value, 1000u);
  EXPECT_TRUE(timer.Stop());
  EXPECT_FALSE(timer.IsActive());
  EXPECT_EQ(counter.Calls(), 0);
  EXPECT_TRUE(timer.Stop());  // stopping an idle timer is harmless
}

TEST(CallbackTimer, PeriodicAndOneShotCalls) {
  cCallCounter periodic, once;
  cJQCallbackTimer a, b;
  a.SetCallback(&cCallCounter::Call, reinterpret_cast<uintptr_t>(&periodic));
  b.SetCallback(&cCallCounter::Call, reinterpret_cast<uintptr_t>(&once));
  b.SetInterval(5);
  ASSERT_TRUE(b.StartOnce());
  ASSERT_TRUE(a.Start(5));
  ASSERT_TRUE(periodic.WaitFor(4));
  EXPECT_TRUE(once.WaitFor(1));
  EXPECT_EQ(once.Calls(), 1);  // the periodic timer fired several times meanwhile
  EXPECT_FALSE(b.IsActive());
  EXPECT_TRUE(a.IsActive());
  a.Stop();
  // A one-shot with an explicit delay keeps the interval.
  ASSERT_TRUE(b.StartOnce(3));
  uint32 interval = 0;
  b.GetInterval(&interval);
  EXPECT_EQ(interval, 5u);
  EXPECT_TRUE(once.WaitFor(2));
}

TEST(CallbackTimer, SetIntervalReschedulesActiveTimer) {
  cCallCounter counter;
  cJQCallbackTimer timer;
  timer.SetCallback(&cCallCounter::Call, reinterpret_cast<uintptr_t>(&counter));
  std::atomic<int> destroyed{0};
  cCountedObject* object = new cCountedObject(&destroyed);
  object->AddRef();
  ASSERT_TRUE(timer.Start(60000, object));  // a minute: would never fire in this test
  EXPECT_EQ(object->GetRefCount(), 2u);
  ASSERT_TRUE(timer.SetInterval(5));  // rescheduled at once
  EXPECT_TRUE(timer.IsActive());
  EXPECT_EQ(object->GetRefCount(), 2u);  // still held across the restart
  EXPECT_TRUE(counter.WaitFor(2));
  timer.SetSpareValue(7);
  uint32 spare = 0;
  timer.GetSpareValue(&spare);
  EXPECT_EQ(spare, 7u);
  EXPECT_TRUE(timer.IsActive());
  timer.Stop();
  // A call in flight keeps its own reference until it returns.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (object->GetRefCount() != 1u && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(object->GetRefCount(), 1u);
  object->Release();
  EXPECT_EQ(destroyed.load(), 1);
}

struct cBlocker {
  std::mutex mutex;
  std::condition_variable cv;
  bool started = false, released = false;
  static void Call(uintptr_t self) {
    auto* b = reinterpret_cast<cBlocker*>(self);
    std::unique_lock<std::mutex> lock(b->mutex);
    b->started = true;
    b->cv.notify_all();
    b->cv.wait_for(lock, 5s, [b] { return b->released; });
  }
};

TEST(CallbackTimer, DestroyedTimerIsSkipped) {
  cBlocker blocker;
  cCallCounter victim;
  cJQCallbackTimer first;
  first.SetCallback(&cBlocker::Call, reinterpret_cast<uintptr_t>(&blocker));
  auto* second = new cJQCallbackTimer();
  second->SetCallback(&cCallCounter::Call, reinterpret_cast<uintptr_t>(&victim));
  // Both due together: the thread calls the first (which blocks), and the
  // second's call is then made for a timer that no longer exists.
  ASSERT_TRUE(first.StartOnce(20));
  ASSERT_TRUE(second->StartOnce(20));
  {
    std::unique_lock<std::mutex> lock(blocker.mutex);
    ASSERT_TRUE(blocker.cv.wait_for(lock, 5s, [&] { return blocker.started; }));
  }
  delete second;
  {
    std::lock_guard<std::mutex> lock(blocker.mutex);
    blocker.released = true;
    blocker.cv.notify_all();
  }
  // A third timer on the same thread proves the thread has moved on.
  cCallCounter after;
  cJQCallbackTimer third;
  third.SetCallback(&cCallCounter::Call, reinterpret_cast<uintptr_t>(&after));
  ASSERT_TRUE(third.StartOnce(1));
  ASSERT_TRUE(after.WaitFor(1));
  EXPECT_EQ(victim.Calls(), 0);
}

TEST(CallbackTimer, BindsToTheTimerService) {
  {
    cJQCallbackTimer orphan;  // no framework: the default thread
    EXPECT_FALSE(orphan.IsEnabled());
    EXPECT_EQ(orphan.GetCallbackThread(), JQGetDefaultCallbackThread());
    EXPECT_FALSE(orphan.Enable(true));
  }
  cJQFrameWork framework;
  JQSetFrameWork(&framework);
  cJQTimerService* service = new cJQTimerService();
  ASSERT_TRUE(framework.RegisterService(service));
  void* p = nullptr;
  ASSERT_TRUE(service->QueryInterface(kIIDJQTimerService, &p));
  static_cast<cIJQTimerService*>(p)->Release();
  EXPECT_EQ(service->GetServiceId(), kTimerService);
  EXPECT_EQ(service->GetPriority(), 2999999);
  {
    cCallCounter counter;
    cJQCallbackTimer timer;
    EXPECT_TRUE(timer.IsEnabled());
    EXPECT_EQ(timer.GetCallbackThread(), service->GetCallbackThread());
    timer.SetCallback(&cCallCounter::Call, reinterpret_cast<uintptr_t>(&counter));
    ASSERT_TRUE(timer.Start(2));
    EXPECT_TRUE(counter.WaitFor(2));
    // Unbinding does not move the scheduled call, and Stop still finds it.
    EXPECT_TRUE(timer.Enable(false));
    EXPECT_TRUE(timer.IsActive());
    timer.Stop();
    const int stopped = counter.Calls();
    cCallCounter witness;
    cJQCallbackTimer other;
    other.SetCallback(&cCallCounter::Call, reinterpret_cast<uintptr_t>(&witness));
    ASSERT_TRUE(other.Start(2));
    ASSERT_TRUE(witness.WaitFor(3));
    other.Stop();
    EXPECT_LE(counter.Calls(), stopped + 1);  // at most a call already in flight
    EXPECT_TRUE(timer.Enable(true));
    EXPECT_TRUE(timer.Enable(false));
    EXPECT_EQ(timer.GetCallbackThread(), JQGetDefaultCallbackThread());
    EXPECT_TRUE(timer.Enable(true));
    EXPECT_EQ(timer.GetCallbackThread(), service->GetCallbackThread());
  }
  framework.UnregisterService(service);
  JQSetFrameWork(nullptr);
}

// A one-way gate: Open lets every present and later Wait through.
struct cGate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    cv.notify_all();
  }
  bool Wait(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, timeout, [&] { return open; });
  }
};

// Opens a gate when its last reference goes.
struct cGateOnRelease : cJQUnknownMT {
  cGate* gate;
  explicit cGateOnRelease(cGate* g) : gate(g) {}
  ~cGateOnRelease() override { gate->Open(); }
};

// Two passes of a callback thread: the first call holds its pass until the
// later timer is due, so that the second pass finds both timers due; the
// second call waits for `release`.
struct sTwoPassScene {
  cWKCallbackThread* thread = JQGetDefaultCallbackThread();
  std::atomic<uint32> laterDue{0};
  cGate firstEntered, laterStarted, inSecondPass, release;
  std::atomic<int> calls{0};
  static void Call(uintptr_t p) {
    auto* s = reinterpret_cast<sTwoPassScene*>(p);
    const int n = ++s->calls;
    if (n == 1) {
      const uint32 entered = s->thread->Now();
      s->firstEntered.Open();
      s->laterStarted.Wait();
      const uint32 until = std::max(entered, s->laterDue.load()) + 2;
      while (s->thread->Now() < until) std::this_thread::yield();
    } else if (n == 2) {
      s->inSecondPass.Open();
      s->release.Wait();
    }
  }
};

// The service is gone and the last timer on its thread is destroyed while
// the thread is between two calls of one pass: the thread must end (the
// pending call is skipped) rather than wait for the lock the destruction
// holds while it joins the thread.
TEST(CallbackTimer, LastTimerOfAGoneServiceEndsTheThreadWithACallPending) {
  cJQFrameWork framework;
  JQSetFrameWork(&framework);
  cJQTimerService* service = new cJQTimerService();
  ASSERT_TRUE(framework.RegisterService(service));
  sTwoPassScene scene;
  scene.thread = service->GetCallbackThread();
  auto* first = new cJQCallbackTimer();
  auto* second = new cJQCallbackTimer();
  ASSERT_EQ(first->GetCallbackThread(), scene.thread);
  cCallCounter victim;
  first->SetCallback(&sTwoPassScene::Call, reinterpret_cast<uintptr_t>(&scene));
  second->SetCallback(&cCallCounter::Call, reinterpret_cast<uintptr_t>(&victim));
  ASSERT_TRUE(first->Start(1));
  ASSERT_TRUE(second->Start(1, new cGateOnRelease(&scene.release)));
  scene.laterDue = scene.thread->Now() + 1;
  scene.laterStarted.Open();
  // The second pass: the first timer's call runs, the second's is pending.
  ASSERT_TRUE(scene.inSecondPass.Wait());
  framework.UnregisterService(service);  // the timers hold the thread now
  delete first;
  // Destroying the second releases its held object (which lets the pending
  // call go ahead) and the thread's last reference.
  cGate destroyed;
  std::thread destroyer([&] {
    delete second;
    destroyed.Open();
  });
  const bool ended = destroyed.Wait();
  EXPECT_TRUE(ended) << "destroying the last timer hangs";
  if (ended) {
    destroyer.join();
  } else {
    destroyer.detach();
  }
  JQSetFrameWork(nullptr);
}

// A one-shot timer stopped and started again while its earlier call waits in
// the running pass: that call is not made after the Stop, and nothing of it
// ends the new start (which would leave it scheduled yet out of reach of
// Stop).
TEST(CallbackTimer, LateCallOfAStoppedOneShotLeavesTheNewStartAlone) {
  sTwoPassScene scene;
  cJQCallbackTimer first, later;
  ASSERT_EQ(first.GetCallbackThread(), scene.thread);
  cCallCounter counter;
  first.SetCallback(&sTwoPassScene::Call, reinterpret_cast<uintptr_t>(&scene));
  later.SetCallback(&cCallCounter::Call, reinterpret_cast<uintptr_t>(&counter));
  ASSERT_TRUE(first.Start(1));
  ASSERT_TRUE(scene.firstEntered.Wait());
  ASSERT_TRUE(later.StartOnce(1));
  scene.laterDue = scene.thread->Now() + 1;
  scene.laterStarted.Open();
  // The second pass: the first timer's call runs, the one-shot's is pending.
  ASSERT_TRUE(scene.inSecondPass.Wait());
  EXPECT_TRUE(later.Stop());
  std::atomic<int> destroyed{0};
  auto* object = new cCountedObject(&destroyed);
  object->AddRef();
  ASSERT_TRUE(later.StartOnce(60000, object));  // would never fire in this test
  scene.release.Open();
  // The first timer's next call comes in a later pass: the second pass is over.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (scene.calls.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_GE(scene.calls.load(), 3);
  first.Stop();
  EXPECT_EQ(counter.Calls(), 0) << "the stopped call was made";
  EXPECT_TRUE(later.IsActive()) << "the late call ended the new start";
  EXPECT_EQ(object->GetRefCount(), 2u) << "the late call released the new start's object";
  EXPECT_TRUE(later.Stop());
  EXPECT_EQ(object->GetRefCount(), 1u);
  object->Release();
  EXPECT_EQ(destroyed.load(), 1);
}

}  // namespace
