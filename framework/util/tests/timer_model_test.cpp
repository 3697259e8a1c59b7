// Callback timers and the stopwatch against small reference models.
//
// Callback timers: seeded sequences of starts, one-shot starts, stops,
// re-timings, destructions and creations run on the timer service's callback
// thread under a clock moved by hand, with timers that act on other timers
// (or themselves) from inside their calls. A reference model of the timers
// and of the thread's passes predicts every call in order, every answer, the
// active flags, intervals and the references on held objects.
//
// Stopwatch: seeded sequences of its operations, each bracketed by readings
// of the same counter, bound what every reading may report.
//
// System information: the texts and numbers against what the kernel reports
// through /proc, read independently here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <new>
#include <mutex>
#include <sstream>
#include <random>
#include <string>
#include <thread>

#include <unistd.h>
#include <vector>

#include "framework/core/JQFrameWork.h"
#include "framework/core/JQThread.h"
#include "framework/core/JQUnknown.h"
#include "framework/core/JQString.h"
#include "framework/util/JQCallbackTimer.h"
#include "framework/util/JQSystemInfo.h"
#include "framework/util/JQTimer.h"
#include "platform/win/JQWinTime.h"

namespace {

// ---------------------------------------------------------------------------
// Callback timers
// ---------------------------------------------------------------------------

std::atomic<uint64> gModelNow{7000000};
uint64 ModelClock() { return gModelNow.load(); }

// Every pass of the callback thread that leaves entries behind ends in this
// sleep; counting them tells the test when a pass has seen the latest time.
std::mutex gPassLock;
std::condition_variable gPassEnded;
uint64 gModelPasses = 0;
void CountingSleep(uint32) {
  {
    std::lock_guard<std::mutex> guard(gPassLock);
    ++gModelPasses;
  }
  gPassEnded.notify_all();
  JQSleepMicroseconds(200);
}

constexpr int kTimers = 6;
constexpr int kObjects = 3;

enum class eAct { kNone, kStop, kStart, kStartOnce, kSetInterval, kSetSpare, kDestroy };

// What a timer does to a timer (possibly itself) each time it is called.
struct sReaction {
  eAct act = eAct::kNone;
  int target = 0;
  uint32 value = 0;
};

struct sCall {
  int timer;
  int answer;  // the reaction's answer: -1 none, else 0 or 1
  bool operator==(const sCall& o) const { return timer == o.timer && answer == o.answer; }
};

// The real side: the timers, what they do when called, and the calls made.
std::array<cJQCallbackTimer*, kTimers> gReal{};
std::array<sReaction, kTimers> gReactions{};
std::mutex gRealLogLock;
std::vector<sCall> gRealLog;

int RealAct(const sReaction& r) {
  cJQCallbackTimer* t = gReal[r.target];
  switch (r.act) {
    case eAct::kNone: return -1;
    case eAct::kStop: return t ? t->Stop() : -1;
    case eAct::kStart: return t ? t->Start(r.value) : -1;
    case eAct::kStartOnce: return t ? t->StartOnce(r.value) : -1;
    case eAct::kSetInterval: return t ? t->SetInterval(r.value) : -1;
    case eAct::kSetSpare: return t ? t->SetSpareValue(r.value) : -1;
    case eAct::kDestroy:
      if (!t) return -1;
      gReal[r.target] = nullptr;
      delete t;
      return 1;
  }
  return -1;
}

void RealCall(uintptr_t value) {
  const int timer = static_cast<int>(value);
  const int answer = RealAct(gReactions[timer]);
  std::lock_guard<std::mutex> lock(gRealLogLock);
  gRealLog.push_back({timer, answer});
}

void Idle(uintptr_t) {}

// The reference: timers as the timer layer keeps them, and the thread's
// entries in the order they were added.
struct sModel {
  struct sTimer {
    bool exists = false;
    bool active = false;
    bool oneShot = false;
    uint32 interval = 1000;
    uint32 spare = 100;
    uint32 entry = 0;
    int held = -1;
  };
  struct sEntry {
    uint32 id;
    int timer;
    bool oneShot;
    uint32 interval;
    uint64 due;
  };
  std::array<sTimer, kTimers> timers;
  std::vector<sEntry> entries;
  std::deque<sEntry> pending;
  uint64 now = 0;
  uint32 nextId = 1;
  std::vector<sCall> log;

  void Remove(uint32 id) {
    auto match = [id](const sEntry& e) { return e.id == id; };
    entries.erase(std::remove_if(entries.begin(), entries.end(), match), entries.end());
    pending.erase(std::remove_if(pending.begin(), pending.end(), match), pending.end());
  }
  void Create(int t) { timers[t] = sTimer{true}; }
  bool Start(int t, uint32 value, bool once, int held) {
    sTimer& m = timers[t];
    if (m.active) return false;
    if (held >= 0) m.held = held;
    if (!once && value) m.interval = value;
    const uint32 due = once && value ? value : m.interval;
    m.active = true;
    m.oneShot = once;
    m.entry = nextId++;
    entries.push_back({m.entry, t, once, due, now + due});
    return true;
  }
  bool Stop(int t) {
    sTimer& m = timers[t];
    if (m.entry) Remove(m.entry);
    m.entry = 0;
    m.held = -1;
    m.active = m.oneShot = false;
    return true;
  }
  bool Retime(int t, bool spare, uint32 value) {
    sTimer& m = timers[t];
    const int held = m.held;
    (spare ? m.spare : m.interval) = value;
    if (m.active) {
      const bool once = m.oneShot;
      Stop(t);
      Start(t, 0, once, -1);
    }
    m.held = held;
    return true;
  }
  void Destroy(int t) {
    Stop(t);
    timers[t].exists = false;
  }
  int Act(const sReaction& r) {
    if (r.act == eAct::kNone || !timers[r.target].exists) return -1;
    switch (r.act) {
      case eAct::kStop: return Stop(r.target);
      case eAct::kStart: return Start(r.target, r.value, false, -1);
      case eAct::kStartOnce: return Start(r.target, r.value, true, -1);
      case eAct::kSetInterval: return Retime(r.target, false, r.value);
      case eAct::kSetSpare: return Retime(r.target, true, r.value);
      case eAct::kDestroy: Destroy(r.target); return 1;
      default: return -1;
    }
  }
  // One pass of the callback thread at `now`: the due entries are copied in
  // list order and called in that order; a call whose entry was removed by an
  // earlier call of the pass is not made.
  void Pass() {
    pending.clear();
    for (size_t i = 0; i < entries.size();) {
      sEntry& e = entries[i];
      if (e.due <= now) {
        pending.push_back(e);
        if (e.oneShot) {
          entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
          continue;
        }
        e.due = now + e.interval;
      }
      ++i;
    }
    while (!pending.empty()) {
      const sEntry e = pending.front();
      pending.pop_front();
      sTimer& m = timers[e.timer];
      if (e.oneShot && m.entry == e.id) {
        m.held = -1;
        m.entry = 0;
        m.active = m.oneShot = false;
      }
      log.push_back({e.timer, Act(gReactions[e.timer])});
    }
  }
};

std::string Describe(const std::vector<sCall>& calls, size_t from) {
  std::string s;
  for (size_t i = from; i < calls.size(); ++i)
    s += std::to_string(calls[i].timer) + "/" + std::to_string(calls[i].answer) + " ";
  return s;
}

class CallbackTimerModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Timers take the default thread first: make it on the real clock, so
    // that it keeps that clock for the tests that follow.
    JQGetDefaultCallbackThread();
    nJQWin::JQSetClockHook(&ModelClock);
    JQSetFrameWork(&mFramework);
    mpService = new cJQTimerService();
    ASSERT_TRUE(mFramework.RegisterService(mpService));
    mpService->GetCallbackThread()->SetPassSleep(&CountingSleep);
    // A timer that never comes due keeps the thread passing (and sleeping)
    // while the timers under test come and go.
    mpKeepAlive = new cJQCallbackTimer();
    mpKeepAlive->SetCallback(&Idle, 0);
    ASSERT_TRUE(mpKeepAlive->Start(0x7FFFFFFF));
  }
  void TearDown() override {
    for (cJQCallbackTimer*& t : gReal) {
      delete t;
      t = nullptr;
    }
    delete mpKeepAlive;
    mFramework.UnregisterService(mpService);
    JQSetFrameWork(nullptr);
    nJQWin::JQSetClockHook(nullptr);
  }
  // Waits for a pass that began after the clock was last moved to end.
  bool Settle() {
    std::unique_lock<std::mutex> guard(gPassLock);
    const uint64 seen = gModelPasses;
    return gPassEnded.wait_for(guard, std::chrono::seconds(10), [&] { return gModelPasses >= seen + 2; });
  }

  cJQFrameWork mFramework;
  cJQTimerService* mpService = nullptr;
  cJQCallbackTimer* mpKeepAlive = nullptr;
};

struct cHeldObject : cJQUnknownMT {};

TEST_F(CallbackTimerModel, SeededSequencesMatchTheModel) {
  constexpr uint32 kIntervals[] = {1, 2, 3, 5, 8, 10};
  constexpr uint32 kSteps[] = {1, 1, 2, 3, 5, 10, 40, 1000};
  for (uint32 seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](uint32 n) { return static_cast<uint32>(rng() % n); };
    std::array<cHeldObject*, kObjects> objects{};
    for (auto*& o : objects) {
      o = new cHeldObject();
      o->AddRef();
    }
    sModel model;
    {
      std::lock_guard<std::mutex> lock(gRealLogLock);
      gRealLog.clear();
    }
    // About half the timers act on a timer when called.
    for (int t = 0; t < kTimers; ++t) {
      sReaction r;
      if (pick(2)) {
        r.act = static_cast<eAct>(1 + pick(6));
        r.target = static_cast<int>(pick(kTimers));
        r.value = kIntervals[pick(6)];
        if (r.act == eAct::kStart || r.act == eAct::kStartOnce) r.value = pick(3) ? r.value : 0;
      }
      gReactions[t] = r;
    }
    for (int t = 0; t < kTimers; ++t) {
      gReal[t] = new cJQCallbackTimer();
      gReal[t]->SetCallback(&RealCall, static_cast<uintptr_t>(t));
      model.Create(t);
    }
    for (int step = 0; step < 240; ++step) {
      const int t = static_cast<int>(pick(kTimers));
      const uint32 op = pick(18);
      const uint32 value = kIntervals[pick(6)];
      std::string what = "step " + std::to_string(step) + " op " + std::to_string(op) + " timer " +
                         std::to_string(t) + " value " + std::to_string(value);
      SCOPED_TRACE(what);
      if (op < 6) {
        // Move the clock; now and then far enough to pass the 32-bit wrap.
        const uint64 by = pick(40) == 0 ? 0xFFFFFFF0ull : kSteps[pick(8)];
        const size_t logged = model.log.size();
        model.now += by;
        model.Pass();
        gModelNow += by;
        ASSERT_TRUE(Settle()) << "the callback thread stopped passing";
        std::lock_guard<std::mutex> lock(gRealLogLock);
        ASSERT_EQ(gRealLog, model.log) << "expected " << Describe(model.log, logged) << "got "
                                       << Describe(gRealLog, logged);
      } else if (!model.timers[t].exists) {
        if (op < 9) {
          gReal[t] = new cJQCallbackTimer();
          gReal[t]->SetCallback(&RealCall, static_cast<uintptr_t>(t));
          model.Create(t);
        }
      } else if (op < 11) {
        const bool once = op >= 9;
        const uint32 arg = pick(3) ? value : 0;
        const int held = pick(3) == 0 ? static_cast<int>(pick(kObjects)) : -1;
        cIJQUnknown* object = held >= 0 ? objects[held] : nullptr;
        const bool real = once ? gReal[t]->StartOnce(arg, object) : gReal[t]->Start(arg, object);
        EXPECT_EQ(real, model.Start(t, arg, once, held));
      } else if (op < 13) {
        EXPECT_TRUE(gReal[t]->Stop());
        model.Stop(t);
      } else if (op < 15) {
        EXPECT_TRUE(gReal[t]->SetInterval(value));
        model.Retime(t, false, value);
      } else if (op < 16) {
        EXPECT_TRUE(gReal[t]->SetSpareValue(value));
        model.Retime(t, true, value);
      } else {
        delete gReal[t];
        gReal[t] = nullptr;
        model.Destroy(t);
      }
      // The state the model predicts, after every step.
      for (int i = 0; i < kTimers; ++i) {
        ASSERT_EQ(gReal[i] != nullptr, model.timers[i].exists) << "timer " << i;
        if (!gReal[i]) continue;
        EXPECT_EQ(gReal[i]->IsActive(), model.timers[i].active) << "timer " << i;
        uint32 interval = 0, spare = 0;
        gReal[i]->GetInterval(&interval);
        gReal[i]->GetSpareValue(&spare);
        EXPECT_EQ(interval, model.timers[i].interval) << "timer " << i;
        EXPECT_EQ(spare, model.timers[i].spare) << "timer " << i;
      }
      for (int o = 0; o < kObjects; ++o) {
        uint32 holders = 1;
        for (const auto& m : model.timers)
          if (m.exists && m.held == o) ++holders;
        ASSERT_EQ(objects[o]->GetRefCount(), holders) << "object " << o;
      }
      if (HasFatalFailure() || HasFailure()) break;
    }
    for (int t = 0; t < kTimers; ++t) {
      delete gReal[t];
      gReal[t] = nullptr;
    }
    for (auto* o : objects) {
      EXPECT_EQ(o->GetRefCount(), 1u);
      o->Release();
    }
    if (HasFailure()) break;
  }
}

// The service's Start and Stop change nothing for its timers.
TEST_F(CallbackTimerModel, ServiceStopAndStartLeaveTimersRunning) {
  static std::atomic<int> calls{0};
  calls = 0;
  cJQCallbackTimer timer;
  ASSERT_EQ(timer.GetCallbackThread(), mpService->GetCallbackThread());
  timer.SetCallback([](uintptr_t) { ++calls; }, 0);
  ASSERT_TRUE(timer.Start(5));
  EXPECT_TRUE(mpService->Stop());
  gModelNow += 5;
  ASSERT_TRUE(Settle());
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(mpService->Start());
  gModelNow += 5;
  ASSERT_TRUE(Settle());
  EXPECT_EQ(calls.load(), 2);
  EXPECT_TRUE(timer.IsActive());
}

// A call already taken off the thread's list for a timer that is destroyed
// before the call reaches the timer, with a new timer made at the same
// address meanwhile: the call belongs to the destroyed timer and is skipped;
// the new timer, never started, is not called.
//
// The scene: a first timer's call tells the test it runs; the test then holds
// the timers' lock (stopping a third timer whose held object is released under
// it) and lets that call end; the thread takes the destroyed timer's call and
// waits for the lock, which the test sees as the thread blocking. Still under
// the lock, the test destroys that timer and makes the new one in its place.
struct sReuseScene {
  std::mutex lock;
  std::condition_variable changed;
  bool firstRunning = false, locked = false;
  std::atomic<bool> firstReturned{false};
  std::atomic<long> threadId{0};
  std::atomic<int> oldCalls{0}, newCalls{0};
  alignas(cJQCallbackTimer) unsigned char storage[sizeof(cJQCallbackTimer)];
  cJQCallbackTimer* reused = nullptr;
  bool blocked = false;

  template <class tCondition>
  bool Wait(tCondition condition) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), condition);
  }
  void Set(bool* flag) {
    std::lock_guard<std::mutex> guard(lock);
    *flag = true;
    changed.notify_all();
  }
};
sReuseScene* gReuse = nullptr;

// The state letter of a thread of this process ('S' while it waits).
char ThreadState(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

struct cReuseTrigger : cJQUnknownMT {
  // Runs under the timers' lock, inside the third timer's Stop.
  ~cReuseTrigger() override {
    sReuseScene& s = *gReuse;
    s.Set(&s.locked);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!s.firstReturned.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    while (std::chrono::steady_clock::now() < deadline) {
      const char state = ThreadState(s.threadId.load());
      if (state == 'S' || state == 'D') {
        s.blocked = true;
        break;
      }
      std::this_thread::yield();
    }
    auto* old = reinterpret_cast<cJQCallbackTimer*>(s.storage);
    old->~cJQCallbackTimer();
    s.reused = new (s.storage) cJQCallbackTimer();
    s.reused->SetCallback([](uintptr_t) { ++gReuse->newCalls; }, 0);
  }
};

TEST_F(CallbackTimerModel, CallOfADestroyedTimerSkipsANewTimerAtItsAddress) {
  sReuseScene scene;
  gReuse = &scene;
  cJQCallbackTimer first, holder;
  first.SetCallback(
      [](uintptr_t) {
        sReuseScene& s = *gReuse;
        s.threadId = static_cast<long>(gettid());
        s.Set(&s.firstRunning);
        s.Wait([&] { return s.locked; });
        s.firstReturned = true;
      },
      0);
  holder.SetCallback(&Idle, 0);
  ASSERT_TRUE(first.StartOnce(5));
  auto* old = new (scene.storage) cJQCallbackTimer();
  old->SetCallback([](uintptr_t) { ++gReuse->oldCalls; }, 0);
  ASSERT_TRUE(old->StartOnce(5));  // due with the first, called after it
  ASSERT_TRUE(holder.Start(60000, new cReuseTrigger()));
  gModelNow += 5;
  ASSERT_TRUE(scene.Wait([&] { return scene.firstRunning; }));
  holder.Stop();  // the scene plays out under the lock
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(scene.blocked) << "the thread never waited for the lock";
  EXPECT_EQ(scene.oldCalls.load(), 0);
  EXPECT_EQ(scene.newCalls.load(), 0) << "the new timer was called for the old one";
  ASSERT_NE(scene.reused, nullptr);
  scene.reused->~cJQCallbackTimer();
  gReuse = nullptr;
}

// ---------------------------------------------------------------------------
// Stopwatch
// ---------------------------------------------------------------------------

// Ticks one interval of d counter ticks adds.
uint64 Counted(uint64 d) {
  const uint64 overhead = cWKTimer::GetCallOverhead();
  return d <= overhead ? 1 : d - overhead;
}

// The factor from ticks to a mode's unit, as the calibration computes it.
float ToUnit(sint32 mode) {
  const double p = 1.0 / static_cast<double>(cWKTimer::GetCounterFrequency());
  switch (mode) {
    case kWKTimerNanoseconds: return static_cast<float>(p * 1000000000.0);
    case kWKTimerMicroseconds: return static_cast<float>(p * 1000000.0);
    case kWKTimerMilliseconds: return static_cast<float>(p * 1000.0);
    case kWKTimerSeconds: return static_cast<float>(p);
    case kWKTimerMinutes: return static_cast<float>(p * static_cast<double>(0.016666668f));
    default: return 0.0f;
  }
}

uint64 Report(sint32 mode, uint64 ticks) {
  if (mode < 0 || mode > kWKTimerMinutes) return 0;
  if (mode <= kWKTimerTicks) return ticks;
  return static_cast<uint64>(static_cast<long double>(ticks) * ToUnit(mode));
}

uint64 ToTicks(sint32 mode, uint64 value) {
  if (mode <= kWKTimerTicks) return value;
  const float factor = static_cast<float>(1.0 / static_cast<double>(ToUnit(mode)));
  return static_cast<uint64>(static_cast<long double>(value) * factor);
}

// Every operation is bracketed by two readings of the counter. The model
// keeps the accumulated ticks as a range (exact after Reset, SetElapsed and
// SetUnits; widened by each Stop of a running interval) and the window in
// which the running interval began.
TEST(StopwatchModel, SeededSequencesStayWithinTheBrackets) {
  const sint32 modes[] = {kWKTimerCycles,       kWKTimerTicks,   kWKTimerNanoseconds,
                          kWKTimerMicroseconds, kWKTimerMilliseconds, kWKTimerSeconds,
                          kWKTimerMinutes,      7,                    -1};
  for (uint32 seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](uint32 n) { return static_cast<uint32>(rng() % n); };
    sint32 mode = modes[pick(9)];
    cWKTimer timer(mode);
    bool running = false;
    uint64 accLow = 0, accHigh = 0;      // ticks of finished intervals
    uint64 startLow = 0, startHigh = 0;  // the running interval began in here
    for (int step = 0; step < 200; ++step) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + " mode " +
                   std::to_string(mode));
      const uint32 op = pick(9);
      const sint32 counterMode = mode == kWKTimerCycles ? kWKTimerCycles : kWKTimerTicks;
      const uint64 before = cWKTimer::ReadCounter(counterMode);
      uint64 got = 0;
      float gotFloat = 0;
      uint64 setValue = 0;
      switch (op) {
        case 0: timer.Start(); break;
        case 1: timer.Restart(); break;
        case 2: timer.Stop(); break;
        case 3: timer.Reset(); break;
        case 4:
          setValue = pick(4) == 0 ? 0 : 1 + pick(5000);
          timer.SetElapsed(setValue);
          break;
        case 5:
          mode = modes[pick(9)];
          timer.SetUnits(mode);
          break;
        case 6: gotFloat = timer.GetElapsedFloat(); break;
        case 7: timer.GetElapsedTo(&got); break;
        default: got = timer.GetElapsed(); break;
      }
      const uint64 after = cWKTimer::ReadCounter(counterMode);
      // The running interval as short and as long as the brackets allow.
      const uint64 runLow = running ? Counted(before - startHigh) : 0;
      const uint64 runHigh = running ? Counted(after - startLow) : 0;
      switch (op) {
        case 0:
          running = true;
          startLow = before;
          startHigh = after;
          break;
        case 1:
          running = true;
          accLow = accHigh = 0;
          startLow = before;
          startHigh = after;
          break;
        case 2:
          accLow += runLow;
          accHigh += runHigh;
          running = false;
          break;
        case 3:
        case 5:
          running = false;
          accLow = accHigh = 0;
          break;
        case 4:
          // An unknown mode keeps what it had but still runs from now.
          if (mode >= 0 && mode <= kWKTimerMinutes) accLow = accHigh = ToTicks(mode, setValue);
          running = true;
          startLow = before;
          startHigh = after;
          break;
        case 6:
          if (mode < 0 || mode > kWKTimerMinutes) {
            EXPECT_EQ(gotFloat, 0.0f);
          } else {
            const long double factor = mode <= kWKTimerTicks ? 1.0L : ToUnit(mode);
            EXPECT_GE(gotFloat, static_cast<float>(static_cast<long double>(accLow + runLow) * factor));
            EXPECT_LE(gotFloat, static_cast<float>(static_cast<long double>(accHigh + runHigh) * factor));
          }
          break;
        case 7:
        case 8:
          EXPECT_GE(got, Report(mode, accLow + runLow));
          EXPECT_LE(got, Report(mode, accHigh + runHigh));
          break;
      }
      EXPECT_EQ(timer.IsRunning(), running);
      EXPECT_EQ(timer.GetUnits(), mode);
      if (!running) {
        // A stopped stopwatch does not move and reports what it accumulated.
        const uint64 first = timer.GetElapsed();
        EXPECT_EQ(timer.GetElapsed(), first);
        EXPECT_GE(first, Report(mode, accLow));
        EXPECT_LE(first, Report(mode, accHigh));
      }
      if (HasFailure()) return;
    }
  }
}

// Exact conversions of a stopped stopwatch: SetElapsed and Stop add a known
// number of ticks only in the unscaled modes, so the scaled modes are read
// through SetElapsed's own conversion with the counter frozen by Stop right
// after; the reading may not drift from the value set by more than the ticks
// the Stop added (a handful of nanoseconds).
TEST(StopwatchModel, UnitsRoundTripThroughSetElapsed) {
  const struct {
    sint32 mode;
    uint64 value;
  } cases[] = {
      {kWKTimerNanoseconds, 1}, {kWKTimerNanoseconds, 123456789},     {kWKTimerMicroseconds, 999},
      {kWKTimerMicroseconds, 4000000000ull}, {kWKTimerMilliseconds, 1500}, {kWKTimerMilliseconds, 86400000},
      {kWKTimerSeconds, 90}, {kWKTimerSeconds, 3600}, {kWKTimerMinutes, 3}, {kWKTimerMinutes, 1440},
  };
  for (const auto& c : cases) {
    cWKTimer timer(c.mode);
    const uint64 before = cWKTimer::ReadCounter(kWKTimerTicks);
    timer.SetElapsed(c.value);
    timer.Stop();
    const uint64 after = cWKTimer::ReadCounter(kWKTimerTicks);
    const uint64 ticks = ToTicks(c.mode, c.value);
    EXPECT_GE(timer.GetElapsed(), Report(c.mode, ticks + 1)) << c.mode << " " << c.value;
    EXPECT_LE(timer.GetElapsed(), Report(c.mode, ticks + Counted(after - before))) << c.mode << " " << c.value;
    // Reported within one unit of the value set (float factors lose a little).
    EXPECT_NEAR(static_cast<double>(timer.GetElapsed()), static_cast<double>(c.value),
                1.0 + static_cast<double>(c.value) * 1e-6 + static_cast<double>(Report(c.mode, after - before)))
        << c.mode << " " << c.value;
  }
}

// A stopwatch of an unknown mode measures nothing (it reports 0), so waiting
// for a duration in its unit has nothing to wait for: it returns at once
// instead of spinning for ever.
TEST(StopwatchModel, WaitForInAnUnknownModeReturns) {
  for (sint32 mode : {7, -1, 1000}) {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::thread waiter([&] {
      cWKTimer(mode).WaitFor(1);
      std::lock_guard<std::mutex> guard(lock);
      done = true;
      changed.notify_all();
    });
    bool returned;
    {
      std::unique_lock<std::mutex> guard(lock);
      returned = changed.wait_for(guard, std::chrono::seconds(10), [&] { return done; });
    }
    EXPECT_TRUE(returned) << "WaitFor never returns in mode " << mode;
    if (returned) {
      waiter.join();
    } else {
      waiter.detach();
    }
  }
}

// ---------------------------------------------------------------------------
// System information
// ---------------------------------------------------------------------------

std::string ReadFirstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The value of the first "name : value" line of a /proc file with that name.
std::string ProcField(const char* path, const std::string& name) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key.erase(key.find_last_not_of(" \t") + 1);
    if (key != name) continue;
    const size_t start = line.find_first_not_of(" \t", colon + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return {};
}

TEST(SystemInfoReference, RoundingFollowsTheFormulaEverywhere) {
  std::mt19937 rng(5);
  std::vector<uint32> values = {1, 2, 3, 4, 5, 7, 8, 1023, 1024, 1025, 0x7FFFFFFF, 0xFFFFFFFC};
  for (int i = 0; i < 2000; ++i) values.push_back(static_cast<uint32>(rng()));
  for (uint32 v : values) {
    const uint32 rounded = JQRoundMB(v);
    EXPECT_EQ(rounded, ((v - 1) | 3u) + 1) << v;
    EXPECT_EQ(rounded % 4, 0u) << v;
    EXPECT_GE(rounded, v) << v;
    EXPECT_LT(rounded - v, 4u) << v;
  }
}

TEST(SystemInfoReference, AgreesWithTheKernel) {
  cJQString text;
  EXPECT_TRUE(JQGetOSVersionText(text));
  EXPECT_EQ(std::string(text.ToChar()),
            ReadFirstLine("/proc/sys/kernel/ostype") + " " + ReadFirstLine("/proc/sys/kernel/osrelease"));

  EXPECT_TRUE(JQGetComputerName(text, "fallback"));
  EXPECT_EQ(std::string(text.ToChar()), ReadFirstLine("/proc/sys/kernel/hostname"));

  // Total memory in MB (kB >> 10 is bytes >> 20), rounded up to 4.
  std::istringstream total(ProcField("/proc/meminfo", "MemTotal"));
  unsigned long long totalKb = 0;
  total >> totalKb;
  ASSERT_GT(totalKb, 0u);
  uint32 totalMb = 0, availableMb = 0;
  EXPECT_TRUE(JQGetMemoryMB(&totalMb, &availableMb));
  EXPECT_EQ(totalMb, JQRoundMB(static_cast<uint32>(totalKb >> 10)));
  EXPECT_EQ(availableMb % 4, 0u);
  EXPECT_LE(availableMb, totalMb);

#if defined(__x86_64__) || defined(__i386__)
  const std::string vendor = ProcField("/proc/cpuinfo", "vendor_id");
  if (!vendor.empty()) {
    EXPECT_TRUE(JQGetCPUVendor(text));
    EXPECT_EQ(std::string(text.ToChar()), vendor);
  }
  // The feature word is the one whose bits the kernel lists by these names.
  std::istringstream flagText(ProcField("/proc/cpuinfo", "flags"));
  std::vector<std::string> flags;
  for (std::string f; flagText >> f;) flags.push_back(f);
  if (!flags.empty()) {
    const uint32 features = JQGetCPUFeatures();
    const struct {
      int bit;
      const char* name;
    } bits[] = {{0, "fpu"}, {4, "tsc"}, {8, "cx8"}, {15, "cmov"}, {23, "mmx"}, {25, "sse"}, {26, "sse2"}};
    for (const auto& b : bits) {
      const bool listed = std::find(flags.begin(), flags.end(), b.name) != flags.end();
      EXPECT_EQ((features >> b.bit & 1) != 0, listed) << b.name;
    }
  }
#endif
}

// The speed record's words agree with one another.
TEST(SystemInfoReference, SpeedRecordIsConsistent) {
  const sJQProcessorSpeed speed = JQMeasureCPUSpeed();
  EXPECT_EQ(speed.mnReportMHz, speed.mnMHz);
  if (speed.mnTimeBase != 0) {
    EXPECT_EQ(speed.mnMHz, speed.mnCycles / speed.mnTimeBase);
  }
}

}  // namespace
