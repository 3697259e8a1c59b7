// Seeded lives of the animation clock and of the animation manager, each
// compared step by step with a small model written from what the two promise:
// the clock's time from its stopwatch (rate, carried fractions, the step cap,
// pause and resume, resets, the twelve-day wrap told to every listener and
// callback), and the order and number of the queue updates of every manager
// pass while queues join, leave, are marked, destroyed or moved to another
// manager from inside the pass.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>

#include "anim/runtime/AnimClock.h"
#include "anim/runtime/AnimManager.h"
#include "anim/tests/choreo_fakes.h"

namespace {

using namespace animtest;

// ---------------------------------------------------------------- clock

// A clock on a stopwatch the test moves: the reading grows by the frame time
// while the clock runs and goes back to 0 when the clock resets it.
class StopwatchClock final : public cAnimClock {
 public:
  uint64 elapsed = 0;
  uint64 GetElapsed() override { return elapsed; }
  void Reset(sint32 value) override {
    cAnimClock::Reset(value);
    elapsed = 0;
  }
  void Frame(uint64 ms) {
    if (IsRunning()) elapsed += ms;
  }
};

// The clock as the test understands it: each step takes the stopwatch
// milliseconds since the previous one, never more than 100, scales them by
// the rate and adds what the last step left below a millisecond.
struct ClockModel {
  float rate = 1.0f;
  sint32 time = 0;
  float fraction = 0.0f;
  uint64 last = 0;
  bool running = false;
  uint64 elapsed = 0;
  std::vector<sint32> wraps;

  void Frame(uint64 ms) {
    if (running) elapsed += ms;
  }
  void Reset(sint32 value) {
    time = value;
    fraction = 0.0f;
    last = 0;
    elapsed = 0;
    running = false;
  }
  void Advance() {
    sint64 step = sint64(elapsed) - sint64(last);
    last = elapsed;
    if (step > kAnimClockMaxStep) step = kAnimClockMaxStep;
    const float x = float(step) * rate + fraction;
    const float whole = std::trunc(x);
    fraction = x - whole;
    const sint64 t = sint64(time) + sint64(whole);
    ASSERT_GE(t, sint64(INT32_MIN));  // the lives keep the time in range
    time = sint32(t);
    if (time >= kAnimClockWrap) {
      wraps.push_back(-time);
      const bool was = running;
      Reset(0);
      running = was;
    }
  }
};

std::map<int, std::vector<sint32>> gWrapCalls;
template <int kId>
void WrapCallback(sint32 delta) {
  gWrapCalls[kId].push_back(delta);
}

TEST(AnimClockModel, SeededLivesOfSeveralClocksFollowTheModel) {
  // Frame times: none, a millisecond, a frame, seconds, an hour, more than a
  // day, and past the 32-bit count of milliseconds (34 days, 49.7 days + 7).
  const uint64 kFrames[] = {0, 1, 16, 33, 34, 1000, 5000, 3600000, 90000000, 3000000000ull, 4294967303ull};
  const float kRates[] = {1.0f, 0.5f, 0.25f, 0.1f, 1.0f / 3.0f, 2.0f, 10.0f, 0.0f, -0.5f, -1.0f, 100000.0f};
  size_t wrapsSeen = 0;
  for (uint32 seed : {1u, 2u, 3u, 17u, 2024u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    gWrapCalls.clear();
    constexpr int kClocks = 3;
    cJQRefPtr<StopwatchClock> clocks[kClocks];
    ClockModel models[kClocks];
    for (int c = 0; c < kClocks; ++c) clocks[c] = new StopwatchClock();
    clocks[0]->AddCallback(&WrapCallback<0>);
    clocks[1]->AddCallback(&WrapCallback<1>);
    clocks[1]->AddCallback(&WrapCallback<11>);
    clocks[2]->AddCallback(&WrapCallback<2>);
    // Managers listening (a queue's controller sees the shifts).
    cJQRefPtr<cAnimManager> managers[kClocks];
    std::vector<cJQRefPtr<StubController>> shifted(kClocks);
    std::vector<cJQRefPtr<cChoreoQueue>> queues(kClocks);
    for (int c = 0; c < kClocks; ++c) {
      managers[c] = NewManager();
      managers[c]->SetClock(clocks[c].get());
      queues[c] = NewQueue();
      managers[c]->AddQueue(queues[c].get());
      shifted[c] = MakeStub<StubController>("c", 0, nullptr);
      queues[c]->AddController(shifted[c].get());
    }

    for (int tick = 0; tick < 4000; ++tick) {
      const int c = int(pick(kClocks));
      StopwatchClock& clock = *clocks[c];
      ClockModel& model = models[c];
      const size_t op = pick(40);
      if (op == 0) {
        clock.Start();
        model.running = true;
      } else if (op == 1) {
        clock.Stop();
        model.running = false;
      } else if (op == 2) {
        const float rate = kRates[pick(std::size(kRates))];
        // A negative rate only from a time far from the 32-bit floor.
        if (rate < 0 && model.time < -100000000) continue;
        clock.SetRate(rate);
        model.rate = rate;
      } else if (op == 3) {
        const sint32 kValues[] = {0, kAnimClockWrap - 250, -5000, sint32(rng() % uint32(kAnimClockWrap))};
        const sint32 value = kValues[pick(4)];
        clock.Reset(value);
        model.Reset(value);
      } else {
        // Mostly plain frames; the long ones now and then.
        const uint64 frame = pick(6) ? kFrames[pick(5)] : kFrames[pick(std::size(kFrames))];
        clock.Frame(frame);
        model.Frame(frame);
        const sint32 got = clock.Advance();
        model.Advance();
        if (HasFatalFailure()) return;
        ASSERT_EQ(got, model.time) << "tick " << tick << " clock " << c << " frame " << frame;
      }
      ASSERT_EQ(clock.GetTime(), model.time) << "tick " << tick;
      ASSERT_EQ(clock.IsRunning(), model.running) << "tick " << tick;
      ASSERT_EQ(clock.GetRate(), model.rate);
    }
    // Every wrap reached the clock's callbacks, in order, and its manager.
    EXPECT_EQ(gWrapCalls[0], models[0].wraps);
    EXPECT_EQ(gWrapCalls[1], models[1].wraps);
    EXPECT_EQ(gWrapCalls[11], models[1].wraps);
    EXPECT_EQ(gWrapCalls[2], models[2].wraps);
    for (int c = 0; c < kClocks; ++c) {
      EXPECT_EQ(shifted[c]->shifts, models[c].wraps) << c;
      managers[c]->Detach();
    }
    for (const ClockModel& model : models) wrapsSeen += model.wraps.size();
  }
  EXPECT_GT(wrapsSeen, 0u);
}

TEST(AnimClockModel, AVeryLongFrameMovesTheTimeOnlyByTheCap) {
  // Frames longer than the 32-bit count of milliseconds can tell apart (24.8
  // and 49.7 days and more) are long frames like any other.
  for (uint64 frame : {2147483648ull, 3000000000ull, 4294967295ull, 4294967296ull + 7, 10000000000ull}) {
    SCOPED_TRACE(frame);
    cJQRefPtr<StopwatchClock> clock(new StopwatchClock());
    clock->Reset(1000);
    clock->Start();
    clock->Frame(20);
    EXPECT_EQ(clock->Advance(), 1020);
    clock->Frame(frame);
    EXPECT_EQ(clock->Advance(), 1120);
    clock->Frame(5);
    EXPECT_EQ(clock->Advance(), 1125);
  }
}

// One-shot callbacks that leave the clock while it tells them of the wrap.
cAnimClock* gLeavingClock = nullptr;
std::vector<std::string> gTold;
void LeaveOnWrap(sint32) {
  gTold.push_back("leave");
  gLeavingClock->RemoveCallback(gLeavingClock->FindCallback(&LeaveOnWrap));
}
void LeaveTooOnWrap(sint32) {
  gTold.push_back("leave too");
  gLeavingClock->RemoveCallback(gLeavingClock->FindCallback(&LeaveTooOnWrap));
}
void StayOnWrap(sint32) { gTold.push_back("stay"); }

TEST(AnimClockModel, EveryCallbackAndListenerIsToldOfAWrapWhileOthersLeave) {
  cJQRefPtr<StopwatchClock> clock(new StopwatchClock());
  gLeavingClock = clock.get();
  gTold.clear();
  clock->AddCallback(&LeaveOnWrap);
  clock->AddCallback(&LeaveTooOnWrap);
  clock->AddCallback(&StayOnWrap);

  // Four managers on the clock. While it is shifted, the first one's queue
  // takes its manager off the clock, and the second one's queue ends the
  // third manager, which must then not be told.
  constexpr int kManagers = 4;
  std::vector<cJQRefPtr<cAnimManager>> managers;
  std::vector<cJQRefPtr<cChoreoQueue>> queues;
  std::vector<cJQRefPtr<ShiftHookController>> hooks;
  for (int m = 0; m < kManagers; ++m) {
    managers.push_back(NewManager());
    queues.push_back(NewQueue());
    hooks.push_back(cJQRefPtr<ShiftHookController>(new ShiftHookController()));
    managers[m]->AddQueue(queues[m].get());
    queues[m]->AddController(hooks[m].get());
    managers[m]->SetClock(clock.get());
  }
  hooks[0]->onShift = [&] { managers[0]->SetClock(nullptr); };
  cJQRefPtr<ShiftHookController> thirdHook = hooks[2];
  hooks[1]->onShift = [&] {
    managers[2]->Detach();
    managers[2].Clear();
    queues[2].Clear();
  };

  clock->Reset(kAnimClockWrap - 10);
  clock->Start();
  clock->Frame(30);
  EXPECT_EQ(clock->Advance(), 0);
  const std::vector<sint32> once = {-(kAnimClockWrap + 20)};
  EXPECT_EQ(gTold, (std::vector<std::string>{"leave", "leave too", "stay"}));
  EXPECT_EQ(hooks[0]->shifts, once);
  EXPECT_EQ(hooks[1]->shifts, once);
  EXPECT_TRUE(thirdHook->shifts.empty());
  EXPECT_EQ(hooks[3]->shifts, once);
  EXPECT_EQ(clock->GetCallbackCount(), 1);
  EXPECT_EQ(clock->GetListenerCount(), 2);
  for (auto& m : managers)
    if (m) m->Detach();
}

// ---------------------------------------------------------------- manager

// What a pass does to a manager's lists, as the test understands it. The
// manager walks list 0 and then list 1 in order, each listed queue once; a
// queue listed during the pass is run in it (at the end of its list); a queue
// unlisted or marked during the pass stays on its lists until the pass is
// over; a queue destroyed or moved to another manager is never run again.
// After the pass the pending unlists (list 1, then list 0, which takes the
// queue off list 1 too) and then the marked queues are processed.
struct ManagerModel {
  std::vector<int> held;
  std::vector<int> listed[2];
  std::vector<int> pending[2];
  std::vector<int> marked;

  static bool Has(const std::vector<int>& v, int id) { return std::find(v.begin(), v.end(), id) != v.end(); }
  static void Erase(std::vector<int>& v, int id) { v.erase(std::remove(v.begin(), v.end(), id), v.end()); }

  void Join(int id, bool isHeld) {
    if (isHeld) held.push_back(id);
    List(id, 0);
    List(id, 1);
  }
  void List(int id, int l) {
    Erase(pending[l], id);
    if (!Has(listed[l], id)) listed[l].push_back(id);
  }
  void Unlist(int id, int l) {
    if (!Has(pending[l], id)) pending[l].push_back(id);
  }
  void Mark(int id) {
    if (!Has(marked, id)) marked.push_back(id);
  }
  // Destroyed or moved away: gone at once. During a pass the list keeps a
  // hole so that the walk stays in step.
  void Forget(int id, bool inPass) {
    for (auto& l : listed)
      for (int& slot : l)
        if (slot == id) slot = -1;
    if (!inPass)
      for (auto& l : listed) Erase(l, -1);
    Erase(pending[0], id);
    Erase(pending[1], id);
    Erase(marked, id);
  }
  // The ids that leave the manager for good.
  std::vector<int> ProcessPendingRemovals() {
    for (auto& l : listed) Erase(l, -1);
    for (int l = 1; l >= 0; --l) {
      for (int id : pending[l]) {
        if (l == 0) Erase(listed[1], id);
        Erase(listed[l], id);
      }
      pending[l].clear();
    }
    std::vector<int> gone = marked;
    for (int id : marked) {
      Erase(listed[0], id);
      Erase(listed[1], id);
      Erase(held, id);
    }
    marked.clear();
    return gone;
  }
};

// One life of a manager: queues with a controller (run in both passes), an
// entry (run in the main pass) and an active outlet (so that they belong on
// both lists), joining and leaving between passes and from inside them.
class ManagerLife {
 public:
  enum Op { kAddHeld, kAddLoose, kList, kUnlist, kMark, kDestroy, kMove, kOps };
  struct sAction {
    Op op;
    int target;  // the queue acted on, or the new queue's id
    int list;
  };
  struct sQueue {
    cChoreoQueue* queue = nullptr;
    cJQRefPtr<cChoreoQueue> hold;  // loose queues only
    bool held = false;
    bool belongs = false;  // still this manager's
  };

  explicit ManagerLife(uint32 seed) : rng(seed) {
    manager = NewManager();
    other = NewManager();
    clock = new StopwatchClock();
    clock->Start();
    manager->SetClock(clock.get());
    // The sentinel: first on list 1 for good, never on list 0; its
    // controller tells the hooks that the second walk has begun.
    sentinel = NewQueue(id(), true);
    // Unlisting from list 0 takes it off list 1 as well: listed there again.
    manager->UnlistQueue(sentinel, 0);
    manager->ProcessPendingRemovals();
    manager->ListQueue(sentinel, 1);
    model.Join(0, true);
    model.Unlist(0, 0);
    model.ProcessPendingRemovals();
    model.List(0, 1);
  }
  ~ManagerLife() {
    // The manager goes before the loose queues it still lists.
    const cIAnimManager* gone = manager.get();
    manager.Clear();
    for (sQueue& q : queues)
      if (q.hold) {
        EXPECT_NE(q.queue->GetAnimManager(), gone);
      }
    queues.clear();
    other.Clear();
  }

  int id() const { return int(queues.size()); }

  cChoreoQueue* NewQueue(int qid, bool held) {
    sQueue q;
    cJQRefPtr<cChoreoQueue> made = animtest::NewQueue();
    q.queue = made.get();
    q.held = held;
    q.belongs = true;
    if (held) {
      manager->AddQueue(made.get());
    } else {
      q.hold = made;
      made->SetAnimManager(manager.get());
    }
    auto controller = MakeStub<StubController>("C" + std::to_string(qid), 0, &log);
    controller->onUpdate = [this, qid](sint32) { Hook(qid); };
    made->AddController(controller.get());
    made->AddEntry(MakeStub<StubEntry>("E" + std::to_string(qid), &log).get());
    auto outlet = MakeStub<StubOutlet>("O", 0, nullptr);
    made->AddProcessor(outlet.get());
    made->ActivateProcessor(outlet.get());
    queues.push_back(std::move(q));
    return made.get();
  }

  // A random action on the real objects, recorded for the model.
  void Act(int self, int phase) {
    std::vector<int> targets, loose;
    for (int i = 1; i < id(); ++i)
      if (queues[i].belongs) {
        targets.push_back(i);
        if (!queues[i].held) loose.push_back(i);
      }
    const Op op = Op(rng() % kOps);
    sAction a{op, -1, int(rng() % 2)};
    switch (op) {
      case kAddHeld:
      case kAddLoose:
        if (targets.size() >= 14) return;
        a.target = id();
        NewQueue(a.target, op == kAddHeld);
        break;
      case kList:
      case kUnlist:
      case kMark:
        if (targets.empty()) return;
        a.target = targets[rng() % targets.size()];
        if (op == kList) manager->ListQueue(queues[a.target].queue, a.list);
        if (op == kUnlist) manager->UnlistQueue(queues[a.target].queue, a.list);
        if (op == kMark) manager->MarkQueueForRemoval(queues[a.target].queue);
        break;
      case kDestroy:
      case kMove:
        if (loose.empty()) return;
        a.target = loose[rng() % loose.size()];
        queues[a.target].belongs = false;
        if (op == kDestroy) {
          cJQRefPtr<cChoreoQueue> hold = std::move(queues[a.target].hold);
          hold.Clear();
        } else {
          queues[a.target].queue->SetAnimManager(other.get());
        }
        break;
      default:
        return;
    }
    actions[{self, phase}].push_back(a);
  }

  void Hook(int qid) {
    if (qid == 0) {
      phase = 1;
      return;
    }
    ++visits[{qid, phase}];
    const int n = int(rng() % 5);
    for (int k = 0; k < n && rng() % 3 == 0; ++k) Act(qid, phase);
  }

  void Apply(const sAction& a, bool inPass) {
    switch (a.op) {
      case kAddHeld:
      case kAddLoose:
        model.Join(a.target, a.op == kAddHeld);
        break;
      case kList:
        model.List(a.target, a.list);
        break;
      case kUnlist:
        model.Unlist(a.target, a.list);
        break;
      case kMark:
        model.Mark(a.target);
        break;
      case kDestroy:
      case kMove:
        model.Forget(a.target, inPass);
        break;
      default:
        break;
    }
  }

  // One pass of the model: the log it expects.
  Log ModelPass(sint32 t) {
    Log expected;
    for (int l = 0; l < 2; ++l) {
      for (size_t i = 0; i < model.listed[l].size(); ++i) {
        const int qid = model.listed[l][i];
        if (qid < 0) continue;
        expected.push_back("C" + std::to_string(qid) + ":update " + std::to_string(t));
        if (qid == 0) continue;
        for (const sAction& a : actions[{qid, l}]) Apply(a, true);
        if (l == 0) expected.push_back("E" + std::to_string(qid) + ":update " + std::to_string(t));
      }
    }
    return expected;
  }

  void Pass(int pass) {
    // Between passes: a few actions, now and then the removals on their own.
    actions.clear();
    visits.clear();
    for (int k = int(rng() % 3); k > 0; --k) Act(-1, -1);
    for (const sAction& a : actions[{-1, -1}]) Apply(a, false);
    if (rng() % 10 == 0) {
      manager->ProcessPendingRemovals();
      Leave(model.ProcessPendingRemovals());
    }
    actions.clear();

    static const uint64 kFrames[] = {0, 1, 33, 1000, 3600000};
    clock->Frame(kFrames[rng() % 5]);
    const sint32 t = clock->Advance();
    log.clear();
    phase = 0;
    manager->Update(rng() % 2 == 0, false);
    const Log expected = ModelPass(t);
    // Only the updates: the controllers also note entries leaving.
    Log updates;
    for (const std::string& line : log)
      if (line.find(":update ") != std::string::npos) updates.push_back(line);
    ASSERT_EQ(updates, expected) << "pass " << pass;
    for (const auto& [key, count] : visits) ASSERT_EQ(count, 1) << "queue " << key.first << " in walk " << key.second;
    Leave(model.ProcessPendingRemovals());

    // The manager's lists and held queues are the model's.
    for (int l = 0; l < 2; ++l) {
      ASSERT_EQ(manager->GetListedQueueCount(l), sint32(model.listed[l].size())) << "pass " << pass << " list " << l;
      for (size_t i = 0; i < model.listed[l].size(); ++i)
        ASSERT_EQ(manager->GetListedQueue(sint32(i), l), queues[model.listed[l][i]].queue) << "pass " << pass;
    }
    ASSERT_EQ(manager->GetQueueCount(), sint32(model.held.size()));
    for (size_t i = 0; i < model.held.size(); ++i)
      ASSERT_EQ(manager->GetQueue(sint32(i)), queues[model.held[i]].queue);
  }

  void Leave(const std::vector<int>& gone) {
    for (int qid : gone) {
      if (!queues[qid].belongs) continue;
      queues[qid].belongs = false;
      if (queues[qid].hold) {
        EXPECT_EQ(queues[qid].queue->GetAnimManager(), nullptr);
      }
      if (queues[qid].held) queues[qid].queue = nullptr;  // ended with the manager's reference
    }
  }

  std::mt19937 rng;
  Log log;
  cJQRefPtr<cAnimManager> manager, other;
  cJQRefPtr<StopwatchClock> clock;
  cChoreoQueue* sentinel = nullptr;
  ManagerModel model;
  std::vector<sQueue> queues;
  std::map<std::pair<int, int>, std::vector<sAction>> actions;
  std::map<std::pair<int, int>, int> visits;
  int phase = 0;
};

TEST(AnimManagerModel, SeededLivesUpdateEveryListedQueueOncePerWalkInOrder) {
  for (uint32 seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    ManagerLife life(seed);
    // The first queues, held and loose.
    for (int k = 0; k < 6; ++k) {
      const int qid = life.id();
      life.NewQueue(qid, k % 2 == 0);
      life.model.Join(qid, k % 2 == 0);
    }
    for (int pass = 0; pass < 300; ++pass) {
      life.Pass(pass);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// A queue whose last hold goes, or a manager whose last hold goes, from
// inside a pass: the queue finishes the update it is in, the manager the
// pass, and only then do they end.
TEST(AnimManagerModel, AQueueEndedInsideItsOwnUpdateFinishesIt) {
  Log log;
  cJQRefPtr<cAnimManager> manager = NewManager();
  cJQRefPtr<StopwatchClock> clock(new StopwatchClock());
  manager->SetClock(clock.get());
  cJQRefPtr<cChoreoQueue> loose = NewQueue(), after = NewQueue();
  loose->SetAnimManager(manager.get());
  manager->AddQueue(after.get());
  bool firstGone = false;
  auto first = MakeStub<StubEntry>("first", &log), second = MakeStub<StubEntry>("second", &log);
  first->destroyed = &firstGone;
  loose->AddEntry(first.get());
  loose->AddEntry(second.get());
  after->AddEntry(MakeStub<StubEntry>("after", &log).get());
  first->onUpdate = [&](sint32) { loose.Clear(); };
  first.Clear();
  manager->Update(false, true);
  EXPECT_EQ(log, (Log{"first:update 0", "second:update 0", "after:update 0"}));
  EXPECT_TRUE(firstGone);
  EXPECT_EQ(manager->GetListedQueueCount(0), 1);
  EXPECT_EQ(manager->GetListedQueue(0, 0), static_cast<cIChoreoQueue*>(after.get()));
}

TEST(AnimManagerModel, AManagerEndedInsideItsPassFinishesThePass) {
  Log log;
  cJQRefPtr<cAnimManager> manager = NewManager();
  cJQRefPtr<StopwatchClock> clock(new StopwatchClock());
  manager->SetClock(clock.get());
  cJQRefPtr<cChoreoQueue> a = NewQueue(), b = NewQueue();
  manager->AddQueue(a.get());
  manager->AddQueue(b.get());
  auto ea = MakeStub<StubEntry>("a", &log);
  a->AddEntry(ea.get());
  b->AddEntry(MakeStub<StubEntry>("b", &log).get());
  ea->onUpdate = [&](sint32) { manager.Clear(); };
  cIAnimManager* raw = manager.get();
  raw->Update(false, false);
  EXPECT_EQ(log, (Log{"a:update 0", "b:update 0"}));
  // Ended after the pass: its queues were let go and its clock left.
  EXPECT_EQ(a->GetAnimManager(), nullptr);
  EXPECT_EQ(b->GetAnimManager(), nullptr);
  EXPECT_EQ(a->EntryCount(), 0);
  EXPECT_EQ(clock->GetListenerCount(), 0);
}

}  // namespace
