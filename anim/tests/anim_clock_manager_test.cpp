// The animation clock on a stopwatch whose reading the test sets (rate and
// carried fractions, the step cap, the twelve-day wrap told to listeners and
// callbacks) and the animation manager's lists (unlist then list, a queue on
// both lists, no clock, a queue marked twice, queues destroyed or moved to
// another manager while listed, also in the middle of a pass).
#include <gtest/gtest.h>

#include "anim/runtime/AnimClock.h"
#include "anim/runtime/AnimManager.h"
#include "anim/tests/choreo_fakes.h"
#include "scenegraph/core/SGTransformNode.h"

namespace {

using namespace animtest;

// A clock whose stopwatch reading is the test's.
class ReadingClock final : public cAnimClock {
 public:
  // The total elapsed time, not a step: the clock works out each step as the difference from the
  // reading it saw before, so tests set ever larger values and a smaller one stands for a
  // stopwatch that went back.
  uint64 reading = 0;
  uint64 GetElapsed() override { return reading; }
};

// Callbacks are registered as plain function addresses, which carry no state, so the deltas go to
// a global. It outlives each test, so a test that reads it has to clear it first.
std::vector<sint32> gCallbackDeltas;
void RecordDelta(sint32 delta) { gCallbackDeltas.push_back(delta); }

TEST(AnimClock, TimeFollowsTheStopwatchScaledCappedAndCarried) {
  const struct {
    const char* name;
    float rate;
    std::vector<uint64> readings;
    std::vector<sint32> times;
  } kCases[] = {
      {"rate 0.5, 3 ms steps carry the half milliseconds", 0.5f, {3, 6, 9, 12, 15}, {1, 3, 4, 6, 7}},
      {"a two-second stall moves 100 x rate", 1.0f, {10, 2010, 2015}, {10, 110, 115}},
      {"a stall at rate 0.5", 0.5f, {2000}, {50}},
      {"rate 2", 2.0f, {1, 2, 3}, {2, 4, 6}},
      {"a stopwatch reading that goes back moves the time back", 1.0f, {50, 40}, {50, 40}},
      {"rate 0 stands still", 0.0f, {30, 60}, {0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    cJQRefPtr<ReadingClock> clock(new ReadingClock());
    clock->SetRate(c.rate);
    for (size_t i = 0; i < c.readings.size(); ++i) {
      clock->reading = c.readings[i];
      // The time is checked both as the return value and through the getter, since Advance must
      // store what it returns.
      EXPECT_EQ(clock->Advance(), c.times[i]) << i;
      EXPECT_EQ(clock->GetTime(), c.times[i]);
    }
  }
}

// A step of 50 at rate -1e30 comes to -5e31, far outside sint32, and C++ leaves the conversion of
// such a float undefined. The time is expected to stop at the lowest sint32 instead of turning
// positive.
TEST(AnimClock, AHugeRateNeitherOverflowsNorWraps) {
  cJQRefPtr<ReadingClock> clock(new ReadingClock());
  clock->SetRate(-1e30f);
  clock->reading = 50;
  // Written as a subtraction because 2147483648 does not fit an int, so the lowest value has no
  // plain int literal.
  EXPECT_EQ(clock->Advance(), sint32(-2147483647 - 1));
  clock->SetRate(1e30f);
  clock->reading = 100;
  EXPECT_EQ(clock->Advance(), 0);  // wrapped: the time reached the twelve days
}

TEST(AnimClock, TheWrapResetsTheTimeAndTellsListenersAndCallbacks) {
  // The wrap resets the clock, and it must leave the clock running or stopped just as it was, so
  // both states are tried.
  for (bool running : {true, false}) {
    SCOPED_TRACE(running ? "running" : "stopped");
    gCallbackDeltas.clear();
    cJQRefPtr<ReadingClock> clock(new ReadingClock());
    cJQRefPtr<cAnimManager> manager = NewManager();
    cJQRefPtr<cChoreoQueue> queue = NewQueue();
    manager->AddQueue(queue.get());
    auto entry = MakeStub<StubEntry>("e", nullptr);
    queue->AddEntry(entry.get());
    // Setting the clock also registers the manager as its listener. The delta then travels from
    // the clock to the manager, on to its held queue and from there to the entry's shifts.
    manager->SetClock(clock.get());
    EXPECT_EQ(clock->FindListener(manager.get()), 0);
    clock->AddCallback(&RecordDelta);

    clock->Reset(kAnimClockWrap - 30);
    if (running) clock->Start();
    clock->reading = 80;  // capped at 100, takes the time 50 past the wrap
    EXPECT_EQ(clock->Advance(), 0);
    EXPECT_EQ(clock->IsRunning(), running);
    // The delta is the whole time reached, wrap - 30 + 80 = wrap + 50, and not just the wrap
    // length. The time drops to exactly 0, so entry times moved by this amount keep their distance
    // from it. One element means it was told once.
    const std::vector<sint32> expected = {-(kAnimClockWrap + 50)};
    EXPECT_EQ(entry->shifts, expected);
    EXPECT_EQ(gCallbackDeltas, expected);

    // Reset cleared the last reading: the next step counts from 0.
    clock->reading = 5;
    EXPECT_EQ(clock->Advance(), 5);
    manager->Detach();
    EXPECT_EQ(clock->GetListenerCount(), 0);
  }
}

TEST(AnimClock, ListsAndQueries) {
  cJQRefPtr<cAnimClock> clock(new cAnimClock());
  EXPECT_FALSE(clock->IsRunning());
  clock->Start();
  EXPECT_TRUE(clock->IsRunning());
  clock->Stop();
  EXPECT_FALSE(clock->IsRunning());
  clock->AddCallback(&RecordDelta);
  EXPECT_EQ(clock->FindCallback(&RecordDelta), 0);
  clock->RemoveCallback(5);  // out of range: nothing
  EXPECT_EQ(clock->GetCallbackCount(), 1);
  clock->RemoveCallback(0);
  EXPECT_EQ(clock->FindCallback(&RecordDelta), -1);
  EXPECT_EQ(clock->GetListener(3), nullptr);
  void* face = nullptr;
  EXPECT_TRUE(clock->QueryInterface(kIIDAnimClock, &face));
  // A successful query hands out a reference that the caller must give back. The void pointer is
  // cast to the interface that was asked for, as that is the type it points to.
  static_cast<cIAnimClock*>(face)->Release();
  EXPECT_FALSE(clock->QueryInterface(0x12345678, &face));
}

// ---------------------------------------------------------------- manager

class AnimManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = NewManager();
    clock = new ReadingClock();
    manager->SetClock(clock.get());
  }
  // A queue held by the manager, with one entry (so on list 0).
  cJQRefPtr<cChoreoQueue> HeldQueueWithEntry(const std::string& name) {
    // The queue gets its manager before its entry, because adding the entry is what puts the queue
    // on the manager's list 0. The entry's temporary pointer ends with the statement, after which
    // the queue's own reference keeps the entry alive.
    cJQRefPtr<cChoreoQueue> queue = NewQueue();
    manager->AddQueue(queue.get());
    queue->AddEntry(MakeStub<StubEntry>(name, &log).get());
    return queue;
  }
  // Declared first so that it is destroyed last: the stubs hold its address, and the manager may
  // keep queues with such stubs until it goes.
  Log log;
  cJQRefPtr<cAnimManager> manager;
  cJQRefPtr<ReadingClock> clock;
};

TEST_F(AnimManagerTest, UnlistThenListLeavesTheQueueListedOnce) {
  auto queue = HeldQueueWithEntry("e");
  EXPECT_EQ(manager->GetListedQueueCount(0), 1);
  // Unlisting only notes a pending removal. Listing the queue again before the removals are
  // processed must cancel that note without adding a second listing, hence a count of 1 and not 0
  // or 2.
  manager->UnlistQueue(queue.get(), 0);
  manager->ListQueue(queue.get(), 0);
  manager->ProcessPendingRemovals();
  EXPECT_EQ(manager->GetListedQueueCount(0), 1);
  EXPECT_EQ(manager->IndexOfListedQueue(queue.get(), 0), 0);
}

TEST_F(AnimManagerTest, UnlistingFromList0AlsoLeavesList1) {
  auto queue = HeldQueueWithEntry("e");
  auto outlet = MakeStub<StubOutlet>("o", 0, &log);
  queue->AddProcessor(outlet.get());
  // Activating a processor is what puts the queue on list 1; having an entry only put it on list
  // 0.
  queue->ActivateProcessor(outlet.get());
  EXPECT_EQ(manager->IndexOfListedQueue(queue.get(), 1), 0);
  manager->UnlistQueue(queue.get(), 0);
  // Pending until the removals are processed.
  EXPECT_EQ(manager->IndexOfListedQueue(queue.get(), 0), 0);
  manager->ProcessPendingRemovals();
  EXPECT_EQ(manager->IndexOfListedQueue(queue.get(), 0), -1);
  EXPECT_EQ(manager->IndexOfListedQueue(queue.get(), 1), -1);
}

TEST_F(AnimManagerTest, UpdateRunsList0ThenList1AndWithoutAClockOnlyTheRemovals) {
  auto queue = HeldQueueWithEntry("e");
  auto outlet = MakeStub<StubOutlet>("o", 0, &log);
  queue->AddProcessor(outlet.get());
  queue->ActivateProcessor(outlet.get());
  clock->reading = 40;
  clock->Advance();
  // The outlet appears twice in the log because its queue is on both lists, while the entry is
  // updated in the list 0 pass alone.
  manager->Update(true, false);
  // The main pass applies every outlet, the secondary one the active ones.
  EXPECT_EQ(log, (Log{"e:update 40", "o:apply 40", "o:apply 40"}));

  log.clear();
  manager->SetClock(nullptr);
  // Unlisted after the clock is gone, so the empty list below shows that Update still processes
  // removals, while the empty log shows that it ran no entry or outlet.
  manager->UnlistQueue(queue.get(), 0);
  manager->Update(true, true);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(manager->GetListedQueueCount(0), 0);
}

TEST_F(AnimManagerTest, AQueueMarkedTwiceIsRemovedOnce) {
  auto queue = HeldQueueWithEntry("e");
  manager->MarkQueueForRemoval(queue.get());
  manager->MarkQueueForRemoval(queue.get());
  // One reference is the test's and one the manager's, so the marks themselves add none. If the
  // second mark released the queue again, the count would fall to 0 and destroy it while the test
  // still uses it; it has to end at 1.
  EXPECT_EQ(queue->GetRefCount(), 2u);
  manager->Update(false, false);
  EXPECT_EQ(manager->GetQueueCount(), 0);
  EXPECT_EQ(manager->GetListedQueueCount(0), 0);
  EXPECT_EQ(queue->GetAnimManager(), nullptr);
  EXPECT_EQ(queue->EntryCount(), 0);
  EXPECT_EQ(queue->GetRefCount(), 1u);
}

TEST_F(AnimManagerTest, QueuesLeaveList1WhenTheirActiveListEmpties) {
  const struct {
    const char* name;
    std::function<void(cChoreoQueue*)> empty;
  } kCases[] = {
      {"RemoveAllProcessors", [](cChoreoQueue* q) { q->RemoveAllProcessors(false); }},
      {"Clear", [](cChoreoQueue* q) { q->Clear(false); }},
      {"DeactivateProcessor", [](cChoreoQueue* q) { q->DeactivateProcessor(q->GetProcessor(0)); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto queue = HeldQueueWithEntry("e");
    auto outlet = MakeStub<StubOutlet>("o", 0, &log);
    queue->AddProcessor(outlet.get());
    queue->ActivateProcessor(outlet.get());
    c.empty(queue.get());
    manager->ProcessPendingRemovals();
    EXPECT_EQ(manager->IndexOfListedQueue(queue.get(), 1), -1);
    // The fixture is set up once for all the cases, so each queue is taken out of the manager
    // before the next case adds its own.
    manager->MarkQueueForRemoval(queue.get());
    manager->ProcessPendingRemovals();
  }
}

TEST_F(AnimManagerTest, ADestroyedQueueIsNeverCalledAgain) {
  // Queues given the manager without being held, listed on both lists.
  Log order;
  cJQRefPtr<cChoreoQueue> first = NewQueue(), second = NewQueue(), third = NewQueue();
  // Setting the manager directly gives it no reference, so the test's pointers are the sole owners
  // and clearing one destroys its queue at once.
  for (cChoreoQueue* q : {first.get(), second.get(), third.get()}) q->SetAnimManager(manager.get());
  auto e1 = MakeStub<StubEntry>("first", &order), e2 = MakeStub<StubEntry>("second", &order),
       e3 = MakeStub<StubEntry>("third", &order);
  first->AddEntry(e1.get());
  second->AddEntry(e2.get());
  third->AddEntry(e3.get());
  auto outlet = MakeStub<StubOutlet>("o", 0, &order);
  second->AddProcessor(outlet.get());
  second->ActivateProcessor(outlet.get());
  // The second queue is now on both lists and also noted for removal and for unlisting, so its
  // destruction has to clear it from each of these records, or the manager would later follow a
  // dangling pointer.
  manager->MarkQueueForRemoval(second.get());
  manager->UnlistQueue(second.get(), 0);

  // The first queue's entry destroys the second queue in the middle of the
  // pass; the pass goes on with the third.
  e1->onUpdate = [&](sint32) { second.Clear(); };
  manager->Update(true, true);
  EXPECT_EQ(order, (Log{"first:update 0", "third:update 0"}));
  // The first and third queues remain on list 0; the second was the only one on list 1.
  EXPECT_EQ(manager->GetListedQueueCount(0), 2);
  EXPECT_EQ(manager->GetListedQueueCount(1), 0);

  // Another manager: the first one lets go of it.
  cJQRefPtr<cAnimManager> other = NewManager();
  // The move takes effect at once, without waiting for the pending removals to be processed.
  third->SetAnimManager(other.get());
  EXPECT_EQ(manager->IndexOfListedQueue(third.get(), 0), -1);
  order.clear();
  e1->onUpdate = nullptr;
  manager->Update(false, false);
  EXPECT_EQ(order, (Log{"first:update 0"}));

  // A manager destroyed before a queue it lists.
  manager.Clear();
  EXPECT_EQ(first->GetAnimManager(), nullptr);
  // The queue now dies after its manager, which works because the manager cleared the queue's
  // pointer to it when it was destroyed.
  first.Clear();
}

TEST_F(AnimManagerTest, DetachDropsQueuesClockAndOwner) {
  auto queue = HeldQueueWithEntry("e");
  cJQRefPtr<cTransformNode> node(new cTransformNode());
  ASSERT_TRUE(node->AddExtension(static_cast<cINodeExtension*>(manager.get())));
  ASSERT_TRUE(node->AddExtension(static_cast<cINodeExtension*>(queue.get())));
  // Detaching the manager also takes its held queue off the node, so the node is left with no
  // extension at all.
  manager->Detach();
  EXPECT_EQ(manager->GetQueueCount(), 0);
  EXPECT_EQ(manager->GetClock(), nullptr);
  EXPECT_EQ(clock->GetListenerCount(), 0);
  EXPECT_EQ(manager->GetOwner(), nullptr);
  EXPECT_EQ(queue->GetOwner(), nullptr);
  EXPECT_EQ(node->GetFirstExtension(), nullptr);
}

TEST_F(AnimManagerTest, ShiftTimeReachesEveryHeldQueue) {
  auto a = HeldQueueWithEntry("a");
  auto b = HeldQueueWithEntry("b");
  manager->ShiftTime(-250);
  // The cast holds because the fixture's helper adds only StubEntry objects. The delta must arrive
  // unchanged and once per entry.
  EXPECT_EQ(static_cast<StubEntry*>(a->GetEntry(0))->shifts, std::vector<sint32>{-250});
  EXPECT_EQ(static_cast<StubEntry*>(b->GetEntry(0))->shifts, std::vector<sint32>{-250});
}

TEST(AnimManagerStream, StoresOnlyItsDescriptorAndTheExtensionBlock) {
  cJQRefPtr<cAnimManager> manager = NewManager();
  EXPECT_STREQ(manager->GetKeyName(), "anim_manager");
  EXPECT_TRUE(manager->IsKindOf(kIIDAnimManager));
  cSGMemoryWriter out;
  ASSERT_TRUE(manager->Write(out));
  // {"cAnimManager", 0x5AFEEF66, 2} then {"cExtension", 0, 3}: each a
  // counted name and two words.
  EXPECT_EQ(out.mBytes.size(), size_t(1 + 12 + 8 + 1 + 10 + 8));
  // Starts at 1 to skip the byte that holds the name's length.
  EXPECT_EQ(out.mBytes.substr(1, 12), "cAnimManager");
  cJQRefPtr<cAnimManager> back = NewManager();
  cSGMemoryReader in(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size());
  EXPECT_TRUE(back->Read(in));
  EXPECT_EQ(in.BytesLeft(), 0u);
  // The first descriptor takes 1 + 12 + 8 = 21 bytes, so 20 cuts into its last word and the read
  // has to fail there.
  cSGMemoryReader cut(reinterpret_cast<const uint8*>(out.mBytes.data()), 20);
  EXPECT_FALSE(back->Read(cut));
}

}  // namespace
