// The callback thread, the re-entrant lock, the events and the traces
// against small models over seeded runs, and both message servers when a
// listener drops the last reference to the server inside its handler.
//
// Callback thread: the test moves the instance's clock by hand and the sleep
// between passes is replaced by a gate that lets the thread run only while
// an entry is due or after the test changed something, so that after every
// step the thread has run every pass the clock allows. The calls made (in
// order), the answers of RemoveCallback (from the test and from inside
// callbacks), the ids handed out and every entry's due time are compared
// with a model of the pass loop. Callbacks add entries, remove themselves
// and others (also entries copied into the running pass) and take time.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/JQCallbackThread.h"
#include "framework/core/JQCriticalSection.h"
#include "framework/core/JQEvent.h"
#include "framework/core/JQMessageServer.h"
#include "framework/core/JQTrace.h"
#include "framework/core/JQValueMessageServer.h"
#include "framework/core/tests/trace_capture.h"
#include "platform/win/JQWinMessageBox.h"
#include "platform/win/JQWinSystem.h"
#include "platform/win/JQWinTime.h"

namespace messaging_model {

// ---- Callback thread ----

std::atomic<uint64> gClock{5000000};
uint64 ManualClock() { return gClock.load(); }

constexpr int kMaxEntries = 40;  // entries made in one run, by the test and by callbacks

// What the call of an entry does; the same for the real thread and the
// model, drawn from the seed, the entry and how often it was called.
struct sReaction {
  enum eKind { kNothing, kAdd, kRemoveSelf, kRemoveOther, kTakeTime } kind = kNothing;
  uint32 interval = 0;
  bool oneShot = false;
  bool fixedRate = false;
  int other = 0;      // kRemoveOther: the entry, by the order it was made in
  uint32 takes = 0;   // kTakeTime: milliseconds the clock moves during the call
};

sReaction ReactionOf(uint32 seed, int entry, int call, int made) {
  std::mt19937 rng(seed * 7919u + static_cast<uint32>(entry) * 104729u + static_cast<uint32>(call) * 13u);
  auto pick = [&](uint32 n) { return rng() % n; };
  sReaction r;
  uint32 roll = pick(100);
  if (roll < 45) return r;
  if (roll < 60) {
    if (made >= kMaxEntries) return r;
    r.kind = sReaction::kAdd;
    r.oneShot = pick(2) == 0;
    r.fixedRate = pick(2) == 0;
    static const uint32 intervals[] = {0, 1, 2, 3, 5, 8, 13};
    r.interval = intervals[pick(7)];
    if (!r.oneShot && r.interval == 0) r.interval = 1;  // else it would fire without end
  } else if (roll < 70) {
    r.kind = sReaction::kRemoveSelf;
  } else if (roll < 88) {
    r.kind = sReaction::kRemoveOther;
    r.other = static_cast<int>(pick(static_cast<uint32>(made)));
  } else {
    r.kind = sReaction::kTakeTime;
    r.takes = 1 + pick(12);
  }
  return r;
}

// Carries out a reaction through one side's own add, remove and clock calls,
// and returns what it adds to the call's line in the log.
template <class AddFn, class RemoveFn, class TakeFn>
std::string PerformReaction(const sReaction& r, int entry, AddFn add, RemoveFn remove, TakeFn take) {
  switch (r.kind) {
    case sReaction::kNothing:
      break;
    case sReaction::kAdd:
      return " +" + std::to_string(add(r.interval, r.oneShot, r.fixedRate));
    case sReaction::kRemoveSelf:
      return " -self=" + std::to_string(remove(entry));
    case sReaction::kRemoveOther:
      return " -E" + std::to_string(r.other) + "=" + std::to_string(remove(r.other));
    case sReaction::kTakeTime:
      take(r.takes);
      return " took " + std::to_string(r.takes);
  }
  return "";
}

struct sEntryModel {
  int entry;  // the order it was made in; its id is entry + 1
  bool oneShot;
  uint32 interval;
  uint64 due;
  bool fixedRate;
};

// The pass loop as the callback thread runs it, on the clock of the run.
class cCallbackModel {
 public:
  explicit cCallbackModel(uint32 seed) : mnSeed(seed) {}

  uint32 Add(uint32 interval, bool oneShot, bool fixedRate) {
    int entry = mnMade++;
    mEntries.push_back({entry, oneShot, interval, mnNow + interval, fixedRate});
    return static_cast<uint32>(entry + 1);
  }
  bool Remove(int entry) {
    auto take = [entry](auto& list) {
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->entry == entry) {
          list.erase(it);
          return true;
        }
      }
      return false;
    };
    const bool listed = take(mEntries);
    const bool pending = take(mPending);
    return listed || pending;
  }
  void Advance(uint32 ms) { mnNow += ms; }

  // Passes until nothing is due.
  void Run() {
    while (AnyDue()) Pass();
  }

  std::vector<std::string> log;
  std::vector<sEntryModel> mEntries;
  uint64 mnNow = 0;
  int mnMade = 0;

 private:
  bool AnyDue() const {
    for (const auto& e : mEntries)
      if (e.due <= mnNow) return true;
    return false;
  }
  void Pass() {
    const uint64 before = mnNow;
    mPending.clear();
    for (size_t i = 0; i < mEntries.size();) {
      sEntryModel& e = mEntries[i];
      if (e.due <= before) {
        mPending.push_back(e);
        if (e.oneShot) {
          mEntries.erase(mEntries.begin() + static_cast<std::ptrdiff_t>(i));
          continue;
        }
        e.due = (e.fixedRate ? e.due : before) + e.interval;
      }
      ++i;
    }
    while (!mPending.empty()) {
      sEntryModel call = mPending.front();
      mPending.pop_front();
      Call(call.entry);
    }
  }
  void Call(int entry) {
    int call = mnCalls[entry]++;
    std::string text = "E" + std::to_string(entry) + "#" + std::to_string(call);
    sReaction r = ReactionOf(mnSeed, entry, call, mnMade);
    text += PerformReaction(
        r, entry, [&](auto... a) { return Add(a...); }, [&](int e) { return Remove(e); },
        [&](uint32 takes) { mnNow += takes; });
    log.push_back(text);
  }

  uint32 mnSeed;
  std::deque<sEntryModel> mPending;
  std::map<int, int> mnCalls;
};

// The real thread with its pass sleep replaced by a gate.
class cCallbackRun {
 public:
  explicit cCallbackRun(uint32 seed) : mnSeed(seed) {
    spRun = this;
    mpThread = new cWKCallbackThread;
    mpThread->SetPassSleep(&Gate);
  }
  ~cCallbackRun() {
    {
      std::lock_guard<std::mutex> hold(mLock);
      mbClosing = true;
    }
    mWake.notify_all();
    delete mpThread;
    spRun = nullptr;
  }

  uint32 Add(uint32 interval, bool oneShot, bool fixedRate) {
    int entry;
    {
      std::lock_guard<std::mutex> hold(mLock);
      entry = mnMade++;
    }
    uint32 id = mpThread->AddCallback(&Called, static_cast<uintptr_t>(entry), interval, oneShot, fixedRate);
    return id;
  }
  bool Remove(int entry) { return mpThread->RemoveCallback(static_cast<uint32>(entry + 1)); }
  void Advance(uint32 ms) { gClock += ms; }

  // After a change by the test: lets the thread look again and waits until
  // it has run every pass the clock allows. `idle`: the model's list is
  // empty, so the thread goes idle instead of sleeping; then its work is
  // over once it has made `calls` calls.
  bool Settle(bool idle, size_t calls) {
    std::unique_lock<std::mutex> hold(mLock);
    uint64 generation = ++mnGeneration;
    mWake.notify_all();
    // A guard against a thread that never settles, not a timing condition.
    return mSettled.wait_for(hold, std::chrono::seconds(20), [&] {
      return idle ? log.size() >= calls : mnParkedGeneration == generation;
    });
  }

  // The due time of every entry alive, by the order it was made in.
  std::map<int, uint32> Dues() {
    std::map<int, uint32> dues;
    int made;
    {
      std::lock_guard<std::mutex> hold(mLock);
      made = mnMade;
    }
    for (int entry = 0; entry < made; ++entry) {
      uint32 due = 0;
      if (mpThread->GetEntryDue(static_cast<uint32>(entry + 1), &due)) dues[entry] = due;
    }
    return dues;
  }
  uint32 Now() { return mpThread->Now(); }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> hold(mLock);
    return log;
  }

 private:
  static void Called(uintptr_t data) { spRun->OnCall(static_cast<int>(data)); }

  void OnCall(int entry) {
    sReaction r;
    std::string text;
    {
      std::lock_guard<std::mutex> hold(mLock);
      int call = mnCalls[entry]++;
      text = "E" + std::to_string(entry) + "#" + std::to_string(call);
      r = ReactionOf(mnSeed, entry, call, mnMade);
    }
    text += PerformReaction(
        r, entry, [&](auto... a) { return Add(a...); }, [&](int e) { return Remove(e); },
        [&](uint32 takes) { gClock += takes; });
    std::lock_guard<std::mutex> hold(mLock);
    log.push_back(text);
    mSettled.notify_all();
  }

  bool AnyDue() {
    const uint32 now = mpThread->Now();
    for (const auto& [entry, due] : Dues())
      if (due <= now) return true;
    return false;
  }

  // The sleep between passes: returns at once while an entry is due, else
  // waits until the test changes something (or the run ends).
  static void Gate(uint32) {
    cCallbackRun* run = spRun;
    std::unique_lock<std::mutex> hold(run->mLock);
    for (;;) {
      if (run->mbClosing) return;
      const uint64 generation = run->mnGeneration;
      hold.unlock();
      const bool due = run->AnyDue();
      hold.lock();
      if (due || run->mbClosing) return;
      if (run->mnGeneration != generation) continue;
      run->mnParkedGeneration = generation;
      run->mSettled.notify_all();
      run->mWake.wait(hold, [&] { return run->mnGeneration != generation || run->mbClosing; });
      return;
    }
  }

  static inline cCallbackRun* spRun = nullptr;
  uint32 mnSeed;
  cWKCallbackThread* mpThread = nullptr;
  std::mutex mLock;
  std::condition_variable mWake;
  std::condition_variable mSettled;
  uint64 mnGeneration = 0;
  uint64 mnParkedGeneration = 0;
  bool mbClosing = false;
  int mnMade = 0;
  std::map<int, int> mnCalls;
  std::vector<std::string> log;
};

std::string Join(const std::vector<std::string>& log, size_t from) {
  std::string text;
  for (size_t i = from; i < log.size(); ++i) text += "[" + log[i] + "] ";
  return text;
}

// One run; the first difference, or an empty text.
std::string RunCallbackLife(uint32 seed) {
  std::mt19937 rng(seed);
  auto pick = [&](uint32 n) { return rng() % n; };
  cCallbackModel model(seed);
  cCallbackRun real(seed);
  const uint32 start = real.Now();
  const int steps = 25 + static_cast<int>(pick(25));
  size_t compared = 0;
  for (int step = 0; step < steps; ++step) {
    std::ostringstream what;
    uint32 roll = pick(100);
    if (roll < 30 && model.mnMade < kMaxEntries) {
      static const uint32 intervals[] = {0, 1, 2, 4, 7, 10, 20};
      uint32 interval = intervals[pick(7)];
      bool oneShot = pick(3) == 0;
      bool fixedRate = pick(2) == 0;
      if (!oneShot && interval == 0) interval = 2;
      what << "Add(" << interval << (oneShot ? ", one-shot" : "") << (fixedRate ? ", fixed" : "") << ")";
      uint32 expected = model.Add(interval, oneShot, fixedRate);
      uint32 id = real.Add(interval, oneShot, fixedRate);
      if (id != expected)
        return "seed " + std::to_string(seed) + " step " + std::to_string(step) + " " + what.str() + ": id " +
               std::to_string(id) + " vs " + std::to_string(expected);
    } else if (roll < 45 && model.mnMade > 0) {
      int entry = static_cast<int>(pick(static_cast<uint32>(model.mnMade)));
      what << "Remove(E" << entry << ")";
      bool expected = model.Remove(entry);
      bool removed = real.Remove(entry);
      if (removed != expected)
        return "seed " + std::to_string(seed) + " step " + std::to_string(step) + " " + what.str() + ": " +
               std::to_string(removed) + " vs " + std::to_string(expected);
    } else {
      static const uint32 moves[] = {0, 1, 1, 2, 3, 5, 8, 15, 30};
      uint32 ms = moves[pick(9)];
      what << "Advance(" << ms << ")";
      model.Advance(ms);
      real.Advance(ms);
    }
    model.Run();
    std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " " + what.str() + ": ";
    if (!real.Settle(model.mEntries.empty(), model.log.size()))
      return where + "the thread did not settle; calls " + Join(real.Log(), compared) + " expected " +
             Join(model.log, compared);
    std::vector<std::string> calls = real.Log();
    if (calls != model.log)
      return where + "calls\n  real:  " + Join(calls, compared) + "\n  model: " + Join(model.log, compared);
    compared = calls.size();
    if (real.Now() != start + static_cast<uint32>(model.mnNow)) return where + "clock";
    std::map<int, uint32> expected;
    for (const auto& e : model.mEntries) expected[e.entry] = start + static_cast<uint32>(e.due);
    std::map<int, uint32> dues = real.Dues();
    if (dues != expected) {
      std::ostringstream text;
      text << where << "entries\n  real: ";
      for (const auto& [entry, due] : dues) text << "E" << entry << "@" << due - start << " ";
      text << "\n  model:";
      for (const auto& [entry, due] : expected) text << " E" << entry << "@" << due - start;
      return text.str();
    }
  }
  return "";
}

class CallbackThreadModel : public ::testing::Test {
 protected:
  void SetUp() override { nJQWin::JQSetClockHook(&ManualClock); }
  void TearDown() override { nJQWin::JQSetClockHook(nullptr); }
};

TEST_F(CallbackThreadModel, SeededRunsMatchThePassModel) {
  int failures = 0;
  for (uint32 seed = 1; seed <= 300 && failures < 3; ++seed) {
    std::string difference = RunCallbackLife(seed);
    if (!difference.empty()) {
      ++failures;
      ADD_FAILURE() << difference;
    }
  }
}

// ---- Events and locks ----

// Auto-reset and manual-reset events under seeded runs of every operation on
// one thread, against a one-bit model: Set pulses an auto-reset event (with
// nobody waiting nothing is kept) and sets a manual-reset one; Pulse leaves
// either reset; Signal sets either; a successful wait takes the signal of an
// auto-reset event only.
TEST(SyncModel, EventsFollowTheirResetRule) {
  for (bool manual : {false, true}) {
    for (uint32 seed = 1; seed <= 200; ++seed) {
      std::mt19937 rng(seed);
      cJQEvent event(manual);
      ASSERT_TRUE(event.IsValid());
      bool signalled = false;
      for (int step = 0; step < 40; ++step) {
        SCOPED_TRACE(testing::Message() << (manual ? "manual" : "auto") << " seed " << seed << " step " << step);
        switch (rng() % 6) {
          case 0:
            EXPECT_TRUE(event.Set());
            signalled = manual;
            break;
          case 1:
            EXPECT_TRUE(event.Pulse());
            signalled = false;
            break;
          case 2:
            EXPECT_TRUE(event.Signal());
            signalled = true;
            break;
          case 3:
            EXPECT_TRUE(event.Reset());
            signalled = false;
            break;
          default: {
            // 999 microseconds is cut to a wait of 0 milliseconds.
            const uint32 wait = rng() % 2 ? 0 : 999;
            EXPECT_EQ(event.Wait(wait), signalled ? cJQEvent::kWaitSignalled : cJQEvent::kWaitTimeout);
            if (!manual) signalled = false;
            break;
          }
        }
      }
    }
  }
}

// Runs one request at a time on a thread of its own.
class cOtherThread {
 public:
  cOtherThread() : mThread([this] { Loop(); }) {}
  ~cOtherThread() {
    {
      std::lock_guard<std::mutex> hold(mLock);
      mbQuit = true;
    }
    mChanged.notify_all();
    mThread.join();
  }
  // TryLock from the other thread (left again when it was had).
  sint32 TryLock(cJQCriticalSection* section) {
    std::unique_lock<std::mutex> hold(mLock);
    mpSection = section;
    mbDone = false;
    mChanged.notify_all();
    mChanged.wait(hold, [&] { return mbDone; });
    return mnResult;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> hold(mLock);
    for (;;) {
      mChanged.wait(hold, [&] { return mbQuit || mpSection; });
      if (mbQuit) return;
      mnResult = mpSection->TryLock();
      if (mnResult) mpSection->Unlock();
      mpSection = nullptr;
      mbDone = true;
      mChanged.notify_all();
    }
  }
  std::mutex mLock;
  std::condition_variable mChanged;
  cJQCriticalSection* mpSection = nullptr;
  sint32 mnResult = 0;
  bool mbDone = false;
  bool mbQuit = false;
  std::thread mThread;
};

// Re-entrant sections under seeded runs of Lock, Unlock and TryLock on one
// thread, against a count per section: every result and GetLockCount match,
// and another thread's TryLock fails exactly while this thread holds the
// section (and gets it, with a count of 1, when it is free).
TEST(SyncModel, ReentrantLockCountsAndOwnership) {
  cOtherThread other;
  for (uint32 seed = 1; seed <= 100; ++seed) {
    std::mt19937 rng(seed);
    cJQCriticalSection sections[3];
    sint32 counts[3] = {0, 0, 0};
    for (int step = 0; step < 60; ++step) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
      const size_t i = rng() % 3;
      // Sections are entered in one order (a later one is not held while an
      // earlier one is entered), as deadlock-free code does.
      bool laterHeld = false;
      for (size_t j = i + 1; j < 3; ++j) laterHeld = laterHeld || counts[j] > 0;
      switch (laterHeld ? 2 : rng() % 5) {
        case 0:
          EXPECT_EQ(sections[i].Lock(), ++counts[i]);
          break;
        case 1:
          EXPECT_EQ(sections[i].TryLock(), ++counts[i]) << "the owner re-enters without waiting";
          break;
        case 2:
        case 3:
          if (counts[i] > 0) {
            EXPECT_EQ(sections[i].Unlock(), --counts[i]);
          }
          break;
        default:
          EXPECT_EQ(other.TryLock(&sections[i]), counts[i] > 0 ? 0 : 1);
          break;
      }
      EXPECT_EQ(sections[i].GetLockCount(), counts[i]);
    }
    for (size_t i = 0; i < 3; ++i) {
      while (counts[i] > 0) {
        EXPECT_EQ(sections[i].Unlock(), --counts[i]);
      }
      EXPECT_EQ(other.TryLock(&sections[i]), 1) << "free again";
    }
  }
}

// ---- Traces ----

// Every trace level under debug levels 0, 1 and 2, with and without a source
// file, through Output (twice on one trace, the box answered from a seed) and
// through Log, without a framework: what reaches the debugger and what the
// box shows, against a model of the flag word and the two paths.
class TraceModel : public nCoreTest::cDebuggerCaptureTest {
 protected:
  void SetUp() override {
    cDebuggerCaptureTest::SetUp();
    mSavedLevel = JQGetDebugLevel();
    UnsetTraceEnvironment();
  }
  void TearDown() override {
    cDebuggerCaptureTest::TearDown();
    JQSetDebugLevel(mSavedLevel);
  }

  sint32 mSavedLevel = 0;
};

TEST_F(TraceModel, EveryLevelAndDebugLevelMatchesTheFlagModel) {
  std::mt19937 rng(12345);
  const int answers[] = {nJQWin::IDRETRY, nJQWin::IDIGNORE, nJQWin::IDABORT};
  for (sint32 debugLevel : {0, 1, 2}) {
    for (uint32 level = 0; level < 16; ++level) {
      for (const char* file : {static_cast<const char*>(nullptr), "src/t.cpp"}) {
        SCOPED_TRACE(testing::Message() << "debug level " << debugLevel << " trace level " << level << " file "
                                        << (file ? file : "none"));
        // The flag word, from the construction rule.
        bool ask = false, print = true, fileLine = true;
        if (level != 8) {
          if (level == 4 || level == 5) fileLine = false;
          if (level <= 2 || level == 6) ask = true;
        }
        const char* shown = fileLine ? file : nullptr;
        auto lineOf = [&](const char* where, const std::string& text) {
          return where ? std::string(where) + " (33): " + text : text;
        };

        JQSetDebugLevel(debugLevel);
        cJQTraceMessage trace(level, file, 33);
        std::vector<std::string> printed;
        std::vector<std::string> boxes;
        sint32 expectedAnswers[2] = {0, 0};
        bool silenced = false;
        for (int call = 0; call < 2; ++call) {
          const std::string text = "t" + std::to_string(call) + " ";
          const bool printNow = !silenced && debugLevel >= 1 && print;
          const bool askNow = !silenced && debugLevel >= 2 && ask;
          if (printNow) printed.push_back(lineOf(shown, text));
          if (askNow) {
            const int answer = answers[rng() % 3];
            nJQWin::JQScriptedMessageBox().QueueAnswer(answer);
            boxes.push_back(shown ? text + "Failed in " + shown +
                                        " at line 33\nAbort to break, Retry to continue, Ignore to remove assert"
                                  : text + "Failed\nAbort to break, Retry to continue, Ignore to remove assert");
            expectedAnswers[call] = answer == nJQWin::IDRETRY ? 0 : answer == nJQWin::IDIGNORE ? 2 : 1;
            if (answer == nJQWin::IDIGNORE) silenced = true;
          }
          EXPECT_EQ(trace.Output(text.c_str()), expectedAnswers[call]) << "call " << call;
        }
        // The log path prints always, with the source file whatever the
        // flag word says, and never asks.
        EXPECT_EQ(trace.Log("Group", 4, "n=%d", 7), 0);
        printed.push_back(lineOf(file, "n=7"));

        EXPECT_EQ(mDebugger, printed);
        std::vector<std::string> shownBoxes;
        for (const auto& record : nJQWin::JQScriptedMessageBox().Records()) shownBoxes.push_back(record.text);
        EXPECT_EQ(shownBoxes, boxes);
        EXPECT_EQ(JQGetDebugLevel(), debugLevel) << "without a framework or variable the level stays";
        mDebugger.clear();
        nJQWin::JQScriptedMessageBox().Clear();
      }
    }
  }
}

// ---- Message servers let go of by a listener ----

// The last reference to a server may go inside a listener's DoMessage (an
// owner that shuts down from a message handler). Whatever the server is
// doing then - a send, the posted pass, a directed batch - it must not touch
// itself once gone, and every listener and message it held is given back.

// Counts the objects alive (set as a message's object 1).
class cCounted final : public cIJQUnknown {
 public:
  explicit cCounted(int* live) : mpLive(live) { ++*mpLive; }
  ~cCounted() { --*mpLive; }
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++mnRefs; }
  uint32 Release() override {
    if (mnRefs < 2) {
      delete this;
      return 0;
    }
    return --mnRefs;
  }

 private:
  int* mpLive;
  uint32 mnRefs = 0;
};

struct sServerScene {
  int liveListeners = 0;
  int liveMessages = 0;
  std::vector<std::string> heard;
  // The only reference to the server (one of the two).
  cJQRefPtr<cIJQMessageServer> objectServer;
  cJQRefPtr<cIJQValueMessageServer> valueServer;
};

class cLettingGo final : public cIJQMessageListener, public cIJQValueMessageListener {
 public:
  cLettingGo(sServerScene* scene, std::string name, bool letsGo)
      : mpScene(scene), mName(std::move(name)), mbLetsGo(letsGo) {
    ++scene->liveListeners;
  }
  ~cLettingGo() { --mpScene->liveListeners; }
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++mnRefs; }
  uint32 Release() override {
    if (mnRefs < 2) {
      delete this;
      return 0;
    }
    return --mnRefs;
  }
  bool DoMessage(cIJQMessage* message) override { return Heard(message->GetType()); }
  bool DoMessage(cJQValueMessage* message) override { return Heard(message->mnType); }

 private:
  bool Heard(uint32 type) {
    mpScene->heard.push_back(mName + ":" + std::to_string(type));
    if (mbLetsGo) {
      mpScene->objectServer.Clear();
      mpScene->valueServer.Clear();
    }
    return true;
  }
  sServerScene* mpScene;
  std::string mName;
  bool mbLetsGo;
  uint32 mnRefs = 0;
};

enum class eWhere { kSend, kPosted, kDirected };

struct sLetGoCase {
  const char* title;
  bool value;
  eWhere where;
};

TEST(MessageServerLetGo, TheLastReferenceMayGoInsideAHandler) {
  const sLetGoCase cases[] = {
      {"object server, send", false, eWhere::kSend},
      {"object server, posted pass", false, eWhere::kPosted},
      {"object server, directed batch", false, eWhere::kDirected},
      {"value server, send", true, eWhere::kSend},
      {"value server, posted pass", true, eWhere::kPosted},
      {"value server, directed batch", true, eWhere::kDirected},
  };
  for (const sLetGoCase& c : cases) {
    SCOPED_TRACE(c.title);
    sServerScene scene;
    cJQMessageServer* object = nullptr;
    cJQValueMessageServer* value = nullptr;
    if (c.value) {
      value = new cJQValueMessageServer();
      scene.valueServer = value;
    } else {
      object = new cJQMessageServer();
      scene.objectServer = object;
    }
    {
      // Held by the server only (and by the directed queue).
      cJQRefPtr<cLettingGo> first(new cLettingGo(&scene, "first", true));
      cJQRefPtr<cLettingGo> second(new cLettingGo(&scene, "second", false));
      auto message = [&](uint32 type) {
        cJQRefPtr<cIJQMessage> m(JQNewMessage());
        m->SetType(type);
        m->SetObject1(cJQRefPtr<cCounted>(new cCounted(&scene.liveMessages)).get());
        return m;
      };
      for (cLettingGo* listener : {first.get(), second.get()}) {
        if (object) object->AddListener(listener, 5);
        if (value) value->AddListener(listener, 5);
      }
      if (c.where == eWhere::kPosted) {
        for (uint32 type : {5u, 6u}) {
          cJQValueMessage record(type);
          if (object) object->Post(message(type).get(), false);
          if (value) value->Post(&record, false);
        }
      }
      if (c.where == eWhere::kDirected) {
        for (cLettingGo* listener : {first.get(), second.get()}) {
          cJQValueMessage record(7);
          if (object) object->PostTo(message(7).get(), listener);
          if (value) value->PostTo(&record, listener);
        }
      }
      first.Clear();
      second.Clear();
      if (c.where == eWhere::kSend) {
        cJQRefPtr<cIJQMessage> sent = message(5);
        cJQValueMessage record(5);
        if (object) object->Send(sent.get());
        if (value) value->Send(&record);
      } else {
        // The pass runs on a server whose owner lets go of it meanwhile.
        if (object) object->ProcessQueued(0);
        if (value) value->ProcessQueued(0);
      }
    }
    EXPECT_FALSE(scene.objectServer || scene.valueServer) << "the first listener let go of the server";
    ASSERT_FALSE(scene.heard.empty());
    EXPECT_EQ(scene.heard.front(), c.where == eWhere::kDirected ? "first:7" : "first:5");
    if (c.where == eWhere::kSend) {
      EXPECT_EQ(scene.heard, (std::vector<std::string>{"first:5", "second:5"}))
          << "a send in progress reaches every listener it collected";
    }
    EXPECT_EQ(scene.liveListeners, 0) << "every listener is given back";
    EXPECT_EQ(scene.liveMessages, 0) << "every message is given back";
  }
}

}  // namespace messaging_model
