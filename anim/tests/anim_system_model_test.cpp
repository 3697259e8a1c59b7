// The animation manager, director and system service against small models
// written from what they promise, mostly driven by seeded operation
// sequences.
//
// Manager: queues added, listed and unlisted on both lists, marked and
// removed, and updates whose queues change the lists in the middle of a pass
// (listing, unlisting, marking other queues and processing the removals from
// inside the pass). After every step the held queues, both lists and the
// order of the queue updates of the pass are compared with the model: every
// listed queue is updated once per list and pass, in list order, queues
// listed meanwhile included; a queue taken off a list in the middle of a pass
// is not updated later in it, and none is skipped or updated twice because of
// it. The clock's time under stopwatch readings that jump or go backwards is
// checked on the way. Also: removals while the queues are shifted, a detach
// from inside a pass, and managers sharing one clock.
//
// Director and service: the registration table in order, the service's ids,
// priority and answers, and seeded sequences over its two object lists and
// its stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <set>

#include "anim/runtime/AnimClock.h"
#include "anim/runtime/AnimManager.h"
#include "anim/tests/anim_test_support.h"
#include "anim/tests/choreo_fakes.h"

namespace {

using namespace animtest;

class ModelReadingClock final : public cAnimClock {
 public:
  uint64 reading = 0;
  uint64 GetElapsed() override { return reading; }
};

enum class Op { kList, kUnlist, kMark, kProcess };

// One change a queue makes from inside its update, resolved to its target.
struct sInPassOp {
  Op op;
  int target;
  int list;
};

struct ManagerModel {
  std::vector<int> held;
  std::vector<int> listed[2];
  std::vector<int> pendingUnlist[2];
  std::vector<int> marked;
  std::set<int> dual;  // queues with an active outlet
  std::set<int> removed;

  static bool Has(const std::vector<int>& v, int q) { return std::find(v.begin(), v.end(), q) != v.end(); }
  static void Erase(std::vector<int>& v, int q) { v.erase(std::remove(v.begin(), v.end(), q), v.end()); }

  void List(int q, int list) {
    Erase(pendingUnlist[list], q);
    if (!Has(listed[list], q)) listed[list].push_back(q);
  }
  void Unlist(int q, int list) {
    if (!Has(pendingUnlist[list], q)) pendingUnlist[list].push_back(q);
  }
  void Mark(int q) {
    if (!Has(marked, q)) marked.push_back(q);
  }
  void Process() {
    for (int list = 1; list >= 0; --list) {
      for (int q : pendingUnlist[list]) {
        if (list == 0) Erase(listed[1], q);
        Erase(listed[list], q);
      }
      pendingUnlist[list].clear();
    }
    for (int q : marked) {
      Erase(listed[0], q);
      Erase(listed[1], q);
      Erase(held, q);
      Erase(pendingUnlist[0], q);
      Erase(pendingUnlist[1], q);
      removed.insert(q);
    }
    marked.clear();
  }
};

std::string Name(int q) { return "q" + std::to_string(q); }
std::string OutletName(int q) { return "o" + std::to_string(q); }

class AnimManagerModelTest : public ::testing::TestWithParam<uint32> {};

TEST_P(AnimManagerModelTest, SeededSequencesFollowTheModel) {
  std::mt19937 rng(GetParam());
  auto pick = [&](int n) { return int(rng() % uint32(n)); };

  Log log;
  cJQRefPtr<cAnimManager> manager = NewManager();
  cJQRefPtr<ModelReadingClock> clock(new ModelReadingClock());
  manager->SetClock(clock.get());
  clock->Start();

  std::map<int, cJQRefPtr<cChoreoQueue>> queues;
  std::map<int, cJQRefPtr<StubEntry>> entries;
  std::map<int, std::deque<sInPassOp>> pending;  // per queue, fired in its update
  ManagerModel model;
  int nextId = 0;

  // Clock model: rate 1, steps above 100 capped, negative steps kept.
  sint32 modelTime = 0;
  uint32 lastReading = 0;

  auto realOf = [&](int q) { return static_cast<cIChoreoQueue*>(queues.at(q).get()); };
  auto apply = [&](const sInPassOp& op) {
    switch (op.op) {
      case Op::kList: manager->ListQueue(realOf(op.target), op.list); break;
      case Op::kUnlist: manager->UnlistQueue(realOf(op.target), op.list); break;
      case Op::kMark: manager->MarkQueueForRemoval(realOf(op.target)); break;
      case Op::kProcess: manager->ProcessPendingRemovals(); break;
    }
  };
  auto applyModel = [&](const sInPassOp& op) {
    switch (op.op) {
      case Op::kList: model.List(op.target, op.list); break;
      case Op::kUnlist: model.Unlist(op.target, op.list); break;
      case Op::kMark: model.Mark(op.target); break;
      case Op::kProcess: model.Process(); break;
    }
  };

  auto addQueue = [&]() {
    const int q = nextId++;
    queues[q] = NewQueue();
    manager->AddQueue(queues[q].get());
    entries[q] = MakeStub<StubEntry>(Name(q), &log);
    entries[q]->onUpdate = [&, q](sint32) {
      auto& ops = pending[q];
      if (ops.empty()) return;
      const sInPassOp op = ops.front();
      ops.pop_front();
      apply(op);
    };
    queues[q]->AddEntry(entries[q].get());
    model.held.push_back(q);
    model.List(q, 0);
    if (rng() % 2) {
      auto outlet = MakeStub<StubOutlet>(OutletName(q), 0, &log);
      queues[q]->AddProcessor(outlet.get());
      queues[q]->ActivateProcessor(outlet.get());
      model.dual.insert(q);
      model.List(q, 1);
    }
  };

  // A random change with a target among the held queues.
  auto randomOp = [&](bool inPass, int self) -> sInPassOp {
    const int kind = pick(inPass ? 4 : 3);
    const int target = model.held[pick(int(model.held.size()))];
    sInPassOp op{Op(kind), target, pick(2)};
    // A queue does not remove itself from inside its own update.
    if (op.op == Op::kProcess && ManagerModel::Has(model.marked, self)) op.op = Op::kUnlist;
    if (op.op == Op::kMark && target == self) op.op = Op::kUnlist;
    return op;
  };

  auto check = [&](const std::string& step) {
    SCOPED_TRACE(step);
    ASSERT_EQ(manager->GetQueueCount(), sint32(model.held.size()));
    for (size_t i = 0; i < model.held.size(); ++i)
      EXPECT_EQ(manager->GetQueue(sint32(i)), realOf(model.held[i])) << "held " << i;
    for (sint32 list = 0; list < 2; ++list) {
      ASSERT_EQ(manager->GetListedQueueCount(list), sint32(model.listed[list].size())) << "list " << list;
      for (size_t i = 0; i < model.listed[list].size(); ++i)
        EXPECT_EQ(manager->GetListedQueue(sint32(i), list), realOf(model.listed[list][i]))
            << "list " << list << " at " << i;
    }
    for (int q : model.removed) {
      EXPECT_EQ(queues.at(q)->GetAnimManager(), nullptr) << Name(q);
      EXPECT_EQ(queues.at(q)->GetRefCount(), 1u) << Name(q) << " kept by the manager";
    }
  };

  addQueue();
  addQueue();
  check("start");
  for (int step = 0; step < 120; ++step) {
    if (model.held.empty() || pick(6) == 0) {
      addQueue();
      check("add " + std::to_string(step));
      continue;
    }
    const int kind = pick(6);
    if (kind < 3) {
      const sInPassOp op = randomOp(false, -1);
      apply(op);
      applyModel(op);
      check("op " + std::to_string(step));
      continue;
    }
    if (kind == 3) {
      manager->ProcessPendingRemovals();
      model.Process();
      check("process " + std::to_string(step));
      continue;
    }

    // An update: the stopwatch moves (sometimes far, sometimes backwards).
    const sint64 move = pick(4) == 0 ? sint64(pick(3000)) - 500 : sint64(pick(60));
    clock->reading = uint64(std::max<sint64>(0, sint64(clock->reading) + move));
    const uint32 now = uint32(clock->reading);
    sint32 stepMs = sint32(now - lastReading);
    lastReading = now;
    if (stepMs > 100) stepMs = 100;
    modelTime += stepMs;
    ASSERT_EQ(clock->Advance(), modelTime) << "step " << step;
    const sint32 t = modelTime;

    // The model's pass, resolving what each queue does from inside its
    // update as it goes; the real pass then replays those changes.
    Log expected;
    pending.clear();
    std::set<int> done[2];
    for (int list = 0; list < 2; ++list) {
      // Each listed queue once, in list order, queues listed meanwhile too.
      for (;;) {
        auto next = std::find_if(model.listed[list].begin(), model.listed[list].end(),
                                 [&](int q) { return !done[list].count(q); });
        if (next == model.listed[list].end()) break;
        const int q = *next;
        done[list].insert(q);
        if (list == 0) {
          expected.push_back(Name(q) + ":update " + std::to_string(t));
          if (pick(2) == 0) {
            const sInPassOp op = randomOp(true, q);
            pending[q].push_back(op);
            applyModel(op);
          }
          if (model.dual.count(q)) expected.push_back(OutletName(q) + ":apply " + std::to_string(t));
        } else if (model.dual.count(q)) {
          expected.push_back(OutletName(q) + ":apply " + std::to_string(t));
        }
      }
    }
    model.Process();

    log.clear();
    manager->Update(true, false);
    EXPECT_EQ(log, expected) << "update at step " << step;
    check("update " + std::to_string(step));
    if (HasFailure()) return;
  }
}

// `count` queues added to the manager, each with one logging entry.
struct LoggedQueues {
  std::vector<cJQRefPtr<cChoreoQueue>> queues;
  std::vector<cJQRefPtr<StubEntry>> entries;
};
LoggedQueues AddLoggedQueues(cAnimManager* manager, int count, Log* log) {
  LoggedQueues made;
  for (int q = 0; q < count; ++q) {
    made.queues.push_back(NewQueue());
    manager->AddQueue(made.queues.back().get());
    made.entries.push_back(MakeStub<StubEntry>(Name(q), log));
    made.queues.back()->AddEntry(made.entries.back().get());
  }
  return made;
}

// A queue updated earlier in a pass, taken off its list and listed again
// later in the same pass, is not updated a second time in it.
TEST(AnimManagerPass, AQueueRelistedInThePassIsNotUpdatedTwice) {
  Log log;
  cJQRefPtr<cAnimManager> manager = NewManager();
  cJQRefPtr<ModelReadingClock> clock(new ModelReadingClock());
  manager->SetClock(clock.get());
  auto [queues, entries] = AddLoggedQueues(manager.get(), 4, &log);
  cIChoreoQueue* first = queues[0].get();
  entries[1]->onUpdate = [&](sint32) { manager->UnlistQueue(first, 0); };
  entries[2]->onUpdate = [&](sint32) { manager->ProcessPendingRemovals(); };
  entries[3]->onUpdate = [&](sint32) { manager->ListQueue(first, 0); };
  manager->Update(false, false);
  EXPECT_EQ(log, (Log{"q0:update 0", "q1:update 0", "q2:update 0", "q3:update 0"}));
  ASSERT_EQ(manager->GetListedQueueCount(0), 4);
  EXPECT_EQ(manager->GetListedQueue(3, 0), first);

  // The next pass runs it once, in its new place.
  for (auto& entry : entries) entry->onUpdate = nullptr;
  log.clear();
  manager->Update(false, false);
  EXPECT_EQ(log, (Log{"q1:update 0", "q2:update 0", "q3:update 0", "q0:update 0"}));
}

// A manager detached from inside its own pass: the queues after the one that
// detached it are not run, and nothing stays held.
TEST(AnimManagerPass, DetachFromInsideThePassEndsItCleanly) {
  Log log;
  cJQRefPtr<cAnimManager> manager = NewManager();
  cJQRefPtr<ModelReadingClock> clock(new ModelReadingClock());
  manager->SetClock(clock.get());
  auto [queues, entries] = AddLoggedQueues(manager.get(), 3, &log);
  entries[1]->onUpdate = [&](sint32) { manager->Detach(); };
  manager->Update(false, false);
  EXPECT_EQ(log, (Log{"q0:update 0", "q1:update 0"}));
  EXPECT_EQ(manager->GetQueueCount(), 0);
  EXPECT_EQ(manager->GetListedQueueCount(0), 0);
  EXPECT_EQ(manager->GetClock(), nullptr);
  EXPECT_EQ(clock->GetListenerCount(), 0);
  for (auto& queue : queues) {
    EXPECT_EQ(queue->GetAnimManager(), nullptr);
    EXPECT_EQ(queue->GetRefCount(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, AnimManagerModelTest, ::testing::Range(1u, 61u));

// A queue removed while the manager shifts its queues (its own or another's
// controller processes the removals): every queue still held is shifted
// once, none is skipped.
TEST(AnimManagerShift, RemovalsDuringAShiftSkipNoQueue) {
  const struct {
    const char* name;
    int hookOn, removed;
  } kCases[] = {
      {"a queue removes itself", 0, 0},
      {"a later queue removes an earlier one", 2, 0},
      {"a queue removes the next one", 1, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    cJQRefPtr<cAnimManager> manager = NewManager();
    std::vector<cJQRefPtr<cChoreoQueue>> queues;
    std::vector<cJQRefPtr<ShiftHookController>> controllers;
    for (int q = 0; q < 4; ++q) {
      queues.push_back(NewQueue());
      manager->AddQueue(queues.back().get());
      controllers.push_back(cJQRefPtr<ShiftHookController>(new ShiftHookController()));
      queues.back()->AddController(controllers.back().get());
    }
    cIChoreoQueue* removed = queues[c.removed].get();
    controllers[c.hookOn]->onShift = [&] {
      manager->MarkQueueForRemoval(removed);
      manager->ProcessPendingRemovals();
    };
    manager->ShiftTime(-500);
    EXPECT_EQ(manager->GetQueueCount(), 3);
    for (int q = 0; q < 4; ++q) {
      SCOPED_TRACE(q);
      // The removed queue is shifted only when its turn came before it left.
      const bool shiftedBefore = q != c.removed || c.removed <= c.hookOn;
      if (shiftedBefore) EXPECT_EQ(controllers[q]->shifts, std::vector<sint32>{-500});
      else EXPECT_TRUE(controllers[q]->shifts.empty());
    }
  }
}

// ---------------------------------------------------------------- service lists

class ListModelShared final : public cJQUnknown, public cIAnimSharedObject {
 public:
  bool QueryInterface(uint32 iid, void** out) override { return cJQUnknown::QueryInterface(iid, out); }
  uint32 AddRef() override { return cJQUnknown::AddRef(); }
  uint32 Release() override { return cJQUnknown::Release(); }
  void OnAnimSystemStop() override { ++stops; }
  uint32 GetUserCount() override { return users; }
  uint32 users = 0;
  int stops = 0;
};

// A user holds the shared object it links to.
class ListModelUser final : public cJQUnknown, public cIAnimSystemUser {
 public:
  explicit ListModelUser(uint32 id) : mnId(id) {}
  ~ListModelUser() override { SetSharedLink(nullptr); }
  bool QueryInterface(uint32 iid, void** out) override { return cJQUnknown::QueryInterface(iid, out); }
  uint32 AddRef() override { return cJQUnknown::AddRef(); }
  uint32 Release() override { return cJQUnknown::Release(); }
  void SetSharedLink(cIAnimSharedObject* shared) override {
    if (shared) shared->AddRef();
    if (link) {
      --link->users;
      link->Release();
    }
    link = static_cast<ListModelShared*>(shared);
    if (link) ++link->users;
  }
  void OnAnimSystemStop() override { ++stops; }
  uint32 GetUserId() override { return mnId; }
  cIAnimSharedObject* GetSharedLink() override { return link; }
  ListModelShared* link = nullptr;
  int stops = 0;

 private:
  uint32 mnId;
};

// Seeded sequences over the two object lists and the service's stop: the
// lists' order, the links, who is told of the stop and every object's
// reference count follow a model after each step.
TEST(AnimSystemListModel, SeededSequencesFollowTheModel) {
  for (uint32 seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return size_t(rng() % uint32(n)); };
    cJQRefPtr<cSceneDBAnimSystem_PredictiveMap> service(new cSceneDBAnimSystem_PredictiveMap());
    std::vector<cJQRefPtr<ListModelShared>> shareds;  // every one made
    std::vector<cJQRefPtr<ListModelUser>> users;
    std::vector<int> modelShared, modelUsers;  // indexes into the above
    std::vector<int> linkOf;                   // per user: shared index or -1
    std::vector<int> sharedStops, userStops;

    auto check = [&](int step) {
      SCOPED_TRACE(step);
      ASSERT_EQ(service->GetSharedCount(), sint32(modelShared.size()));
      ASSERT_EQ(service->GetUserCount(), sint32(modelUsers.size()));
      for (size_t i = 0; i < modelShared.size(); ++i)
        EXPECT_EQ(service->GetShared(uint32(i)), shareds[modelShared[i]].get());
      for (size_t i = 0; i < modelUsers.size(); ++i)
        EXPECT_EQ(service->GetUser(uint32(i)), users[modelUsers[i]].get());
      for (size_t s = 0; s < shareds.size(); ++s) {
        uint32 links = 0;
        for (int l : linkOf) links += l == int(s);
        const uint32 listed = ManagerModel::Has(modelShared, int(s)) ? 1 : 0;
        EXPECT_EQ(shareds[s]->users, links) << "shared " << s;
        EXPECT_EQ(shareds[s]->GetRefCount(), 1 + listed + links) << "shared " << s;
        EXPECT_EQ(shareds[s]->stops, sharedStops[s]) << "shared " << s;
      }
      for (size_t u = 0; u < users.size(); ++u) {
        const uint32 listed = ManagerModel::Has(modelUsers, int(u)) ? 1 : 0;
        EXPECT_EQ(users[u]->GetRefCount(), 1 + listed) << "user " << u;
        EXPECT_EQ(users[u]->link, linkOf[u] < 0 ? nullptr : shareds[linkOf[u]].get()) << "user " << u;
        EXPECT_EQ(users[u]->stops, userStops[u]) << "user " << u;
      }
    };

    for (int step = 0; step < 80; ++step) {
      const size_t kind = pick(10);
      if (kind < 2) {
        shareds.push_back(cJQRefPtr<ListModelShared>(new ListModelShared()));
        sharedStops.push_back(0);
        service->AddShared(shareds.back().get());
        modelShared.push_back(int(shareds.size() - 1));
      } else if (kind < 5) {
        const uint32 id = uint32(pick(6));
        users.push_back(cJQRefPtr<ListModelUser>(new ListModelUser(id)));
        userStops.push_back(0);
        linkOf.push_back(-1);
        // Linked to a shared object listed or not, or to none.
        if (!shareds.empty() && pick(4) != 0) {
          linkOf.back() = int(pick(shareds.size()));
          users.back()->SetSharedLink(shareds[linkOf.back()].get());
        }
        service->AddUser(users.back().get());
        modelUsers.push_back(int(users.size() - 1));
      } else if (kind < 7 && !modelUsers.empty()) {
        const size_t i = pick(modelUsers.size());
        const bool drop = pick(2) != 0;
        const int u = modelUsers[i];
        service->RemoveUser(uint32(i), drop);
        modelUsers.erase(modelUsers.begin() + i);
        if (drop && linkOf[u] >= 0) {
          const int s = linkOf[u];
          linkOf[u] = -1;
          if (std::count(linkOf.begin(), linkOf.end(), s) == 0) ManagerModel::Erase(modelShared, s);
        }
      } else if (kind < 8 && !modelShared.empty()) {
        const size_t i = pick(modelShared.size());
        service->RemoveShared(uint32(i));
        modelShared.erase(modelShared.begin() + i);
      } else if (kind < 9) {
        // Lookups by id: the first listed user with it, null for none.
        const uint32 id = uint32(pick(8));
        cIAnimSystemUser* expected = nullptr;
        for (int u : modelUsers)
          if (users[u]->GetUserId() == id) {
            expected = users[u].get();
            break;
          }
        EXPECT_EQ(service->FindUserById(id), expected) << "id " << id;
      } else {
        // The stop: users in order (each dropping what only it linked to),
        // then the shared objects left; both told once.
        while (!modelUsers.empty()) {
          const int u = modelUsers.front();
          ++userStops[u];
          modelUsers.erase(modelUsers.begin());
          if (linkOf[u] >= 0) {
            const int s = linkOf[u];
            linkOf[u] = -1;
            if (std::count(linkOf.begin(), linkOf.end(), s) == 0 && ManagerModel::Has(modelShared, s)) {
              // Dropped with the user's removal, before it would be told.
              ManagerModel::Erase(modelShared, s);
            }
          }
        }
        for (int s : modelShared) ++sharedStops[s];
        modelShared.clear();
        EXPECT_TRUE(service->Stop());
      }
      check(step);
      if (HasFailure()) return;
    }
    linkOf.assign(linkOf.size(), -1);
    service.Clear();
  }
}

// The clock's reference count, read through AddRef and Release.
uint32 RefsOf(cAnimClock* clock) {
  const uint32 refs = clock->AddRef() - 1;
  clock->Release();
  return refs;
}

// Managers sharing a clock: each is its listener once, whatever the number
// of SetClock calls; the wrap reaches every held queue of each once; a
// manager that ends leaves the clock's listeners and lets go of it.
TEST(AnimManagerClock, SharedClockListenersWrapsAndEnds) {
  Log log;
  cJQRefPtr<ModelReadingClock> clock(new ModelReadingClock());
  cJQRefPtr<cAnimManager> first = NewManager(), second = NewManager();
  first->SetClock(clock.get());
  first->SetClock(clock.get());
  second->SetClock(clock.get());
  EXPECT_EQ(clock->GetListenerCount(), 2);
  EXPECT_EQ(RefsOf(clock.get()), 3u);

  std::vector<cJQRefPtr<cChoreoQueue>> queues;
  std::vector<cJQRefPtr<StubEntry>> entries;
  for (cAnimManager* manager : {first.get(), second.get(), first.get()}) {
    queues.push_back(NewQueue());
    manager->AddQueue(queues.back().get());
    entries.push_back(MakeStub<StubEntry>(Name(int(entries.size())), &log));
    queues.back()->AddEntry(entries.back().get());
  }
  clock->Reset(kAnimClockWrap - 30);
  clock->Start();
  clock->reading = 70;
  EXPECT_EQ(clock->Advance(), 0);
  for (auto& entry : entries) EXPECT_EQ(entry->shifts, std::vector<sint32>{-(kAnimClockWrap + 40)});

  second.Clear();
  EXPECT_EQ(clock->GetListenerCount(), 1);
  EXPECT_EQ(clock->GetListener(0), static_cast<cIAnimManager*>(first.get()));
  EXPECT_EQ(queues[1]->GetAnimManager(), nullptr);
  EXPECT_EQ(queues[1]->GetRefCount(), 1u);
  first.Clear();
  EXPECT_EQ(clock->GetListenerCount(), 0);
  EXPECT_EQ(RefsOf(clock.get()), 1u);
}

// ---------------------------------------------------------------- director and service

// The module's classes as the director must register them, in this order.
const struct {
  uint32 clsid;
  const char* name;
} kExpectedClasses[] = {
    {0x5AFEED72, "cSceneDBAnimSystem_PredictiveMap"}, {0x3C163443, "cChannelTypeF1"},
    {0x6D41B703, "cChannelTypeF2"}, {0x9B071A30, "cChannelTypeF3"}, {0x1B115A91, "cChannelTypeF4"},
    {0x5B0AFF38, "cChannelTypeXYZ"}, {0x1B115B24, "cChannelTypeQ"}, {0xDBD60B2F, "cChannelValueOpsF"},
    {0x3B11AF68, "cChannelValueOpsXYZ"}, {0x9B11AF6F, "cChannelValueOpsQ"}, {0x3B071A5B, "cChannelData"},
    {0x3B427765, "cEventKey"}, {0x9B427BF9, "cEventKeyList"}, {0xBB426C5D, "cEventChannel"},
    {0xDB4265EC, "cNullEventHandler"}, {0x5D35D710, "cSharedChannelCubicKeys"},
    {0x5B1AA574, "cSharedChannelUniformFrames"}, {0x8C1EB8DC, "cSharedChannelFunctionHair"},
    {0x7D55B13E, "cIKChain"}, {0xEB2A8E03, "cIKTarget"}, {0x48EE7A41, "cIKStrategy7DOF"},
    {0x09F9E87E, "cIKStrategyLookAt"}, {0x2BB6BFB3, "cChannelUberOutletQ"}, {0x4BB92FF3, "cChannelUberOutletXYZ"},
    {0x6CE2F84C, "cChannelUberOutletAttribute"}, {0x0BB543A3, "cRotationChannelDriver"},
    {0x6BB93007, "cTranslationChannelDriver"}, {0x8CE2E07B, "cAttributeChannelDriver"},
    {0xCC1E854C, "cHairDynamicsController"}, {0xDC1D30CB, "cPathWayPoint"}, {0xFC1E349A, "cPathShaperLinear"},
    {0xBC27C513, "cPathShaperSpline"}, {0x1D110377, "cPathShaperFixed"}, {0x1C1D06AD, "cPath"},
    {0x1C38B7A0, "cPathSegmentLine"}, {0x5C38D2D4, "cPathSegmentCubic"}, {0xCD332895, "cNodeGroupChannelBinder"},
    {0x3C154630, "cBoneChannelBinder"}, {0xBC15313F, "cLocomotionNode"}, {0x49F5F8AB, "cAttributeChannelBinder"},
    {0x3D558FF8, "cIKChainController"}, {0x6A6FD053, "cLookAtController"}, {0xC8EBFF4D, "cClipEventController"},
    {0xAAC27E64, "cLocomotionClipPlayer"}, {0xCB05B68B, "cLocomotionClipSet"}, {0xA9DE45BA, "cAnimTarget"},
    {0xFB00791D, "cAnimResource"}, {0xFB00791E, "cAnimResourceConst"}, {0x499743E5, "cAnimScene"},
    {0x4D51F042, "cCinematicScene"}, {0x8B969D64, "cBlendEnvelope"}, {0x4B96AA16, "cRampSegment"},
    {0xC9DE69B6, "cChoreoClipEntry"}, {0x9C1D008C, "cChoreoPathEntry"}, {0x2A6F2E97, "cChoreoLookAtEntry"},
    {0xA9DE6C9C, "cChoreoChannelController"}, {0x7C152DC7, "cChoreoLocomotionController"},
    {0x68ECE76A, "cChoreoIKController"}, {0xC8EBF859, "cChoreoClipController"}, {0xDAFF3BDA, "cChoreoQueue"},
    {0xFAFEF2F2, "cAnimClock"}, {0x5AFEEF66, "cAnimManager"},
};

TEST(AnimDirectorTable, RegistersTheModulesClassesInOrder) {
  uint32 count = 0;
  const sAnimClassEntry* classes = cAnimDirector::Classes(&count);
  ASSERT_EQ(count, std::size(kExpectedClasses));
  for (uint32 i = 0; i < count; ++i) {
    EXPECT_EQ(classes[i].clsid, kExpectedClasses[i].clsid) << "#" << i + 1;
    EXPECT_STREQ(classes[i].name, kExpectedClasses[i].name) << "#" << i + 1;
  }
}

TEST_F(AnimFrameworkTest, TheServiceAnswersItsNamesAndNothingElse) {
  cSceneDBAnimSystem_PredictiveMap* system = AnimSystem();
  ASSERT_NE(system, nullptr);
  cIJQSystemService* service = static_cast<cIJQSystemService*>(system);
  EXPECT_EQ(service->GetServiceId(), 0xBAFEED76u);
  EXPECT_EQ(service->GetPriority(), 199999);
  EXPECT_EQ(service->GetTickPriority(), 199999);
  EXPECT_TRUE(service->IsRunning());
  EXPECT_TRUE(service->Tick(1));
  EXPECT_TRUE(service->Idle(1));

  const struct {
    uint32 iid;
    void* expected;
  } kCases[] = {
      {0x287FB697, service},
      {0x5AFEED72, static_cast<cIAnimSystem*>(system)},
      {0xFAFEED6C, static_cast<cIAnimSystem*>(system)},
      {0x12345678, nullptr},
      {0x3AFEEF61, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.iid);
    void* out = nullptr;
    const bool found = system->QueryInterface(c.iid, &out);
    EXPECT_EQ(found, c.expected != nullptr);
    EXPECT_EQ(out, c.expected);
    if (found && out) static_cast<cIJQUnknown*>(static_cast<cIAnimSystem*>(system))->Release();
  }

  // Looked up under its service id only; other ids give nothing.
  void* none = nullptr;
  EXPECT_FALSE(mFrameWork.LookupService(0xBAFEED77, kIIDAnimSystem, &none));
  EXPECT_EQ(none, nullptr);
}

}  // namespace
