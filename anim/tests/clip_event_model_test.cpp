// Which clip events fire, when and how often: a model of the played clip
// written as a walk over loops (a loop index and a place in the clip), driven
// against the real clip entry and clip event node over seeded runs with speed
// changes, reversals, steps of 0 and steps over many loops; listeners that
// end or drop the entry while they are told; and the stored form of key
// lists and channels, whole and cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "anim/data/AnimResource.h"
#include "anim/runtime/ChoreoController.h"
#include "anim/runtime/ChoreoEntry.h"
#include "anim/runtime/ClipEventController.h"
#include "anim/tests/anim_resource_support.h"
#include "anim/tests/choreo_fakes.h"

namespace animtest {
namespace {

using ModelEvents = std::vector<std::pair<sint32, float>>;  // (id, time)

// Records every call's events; `onEvent` runs for each event as it is read.
class ModelListener final : public Counted<cIEventHandler, kIIDEventHandler> {
 public:
  void HandleEvents(cIJQUnknown*, cIJQUnknown*, uint32 tick, uint32, float32, float32 direction,
                    cIEventKeyList* keys, uint32 start, uint32) override {
    calls.push_back({});
    directions.push_back(direction);
    for (uint32 i = start; i < keys->GetEventKeyCount(); ++i) {
      cIEventKey* key = keys->GetEventKey(i);
      const sint32 id = key->GetEventId();
      const float time = key->GetTime();
      calls.back().emplace_back(id, time);
      if (onEvent) onEvent(sint32(tick), id);
    }
  }
  ModelEvents All(bool withStart = true) const {
    ModelEvents out;
    for (const auto& c : calls)
      for (const auto& e : c)
        if (withStart || e.first != kClipEventStart) out.push_back(e);
    return out;
  }
  std::vector<ModelEvents> calls;
  std::vector<float> directions;
  std::function<void(sint32, sint32)> onEvent;
};

// The played clip as the Parts describe it: a place `t` in [0, L] within
// loop `m`. Moving forwards the keys after t up to the new place fire in
// time order (equal times in the channel's order); going past L fires the
// end key at L and goes on from 0 of the next loop, where a key at 0 fires.
// Backwards the same walked down: keys before t down to the new place, in
// the reverse order, the end key at 0 and on from L of the loop below. The
// first pass also takes keys lying at its starting place. Landing exactly
// on L (or on 0 backwards) stays in the loop: its end is passed only by
// moving beyond it. Counted loops allow `wrapsLeft` loop ends (either way);
// with none left the place stops at the clip's edge.
struct sClipModel {
  double L = 1000;
  std::vector<std::pair<float, sint32>> keys;  // in channel order
  long m = 0;
  double t = 0;
  bool first = true;
  long wrapsLeft = -1;  // -1: endless

  ModelEvents Move(double distance, bool forward) {
    ModelEvents out;
    const bool inclusive0 = first;
    first = false;
    if (distance == 0.0) {
      if (!inclusive0) return out;
      KeysIn(out, t, t, true, true, forward);
      return out;
    }
    double left = distance;  // unsigned distance still to go
    bool inclusive = inclusive0;
    for (;;) {
      const double room = forward ? L - t : t;
      if (left <= room) {
        const double to = forward ? t + left : t - left;
        if (forward)
          KeysIn(out, t, to, inclusive, true, true);
        else
          KeysIn(out, to, t, true, inclusive, false);
        t = to;
        return out;
      }
      // Up to the edge, then over it when a loop end is left.
      if (forward)
        KeysIn(out, t, L, inclusive, true, true);
      else
        KeysIn(out, 0, t, true, inclusive, false);
      if (wrapsLeft == 0) {
        t = forward ? L : 0;
        return out;
      }
      if (wrapsLeft > 0) --wrapsLeft;
      out.emplace_back(kClipEventEnd, forward ? float(L) : 0.0f);
      left -= room;
      m += forward ? 1 : -1;
      t = forward ? 0 : L;
      inclusive = true;
    }
  }
  // Keys with lo < time < hi, each bound included on request, in playing order.
  void KeysIn(ModelEvents& out, double lo, double hi, bool withLo, bool withHi, bool forward) const {
    std::vector<std::pair<sint32, float>> in;
    for (auto [time, id] : keys) {
      const bool above = time > lo || (withLo && time == lo);
      const bool below = time < hi || (withHi && time == hi);
      if (above && below) in.emplace_back(id, time);
    }
    std::stable_sort(in.begin(), in.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    if (!forward) std::reverse(in.begin(), in.end());
    out.insert(out.end(), in.begin(), in.end());
  }
};

class ClipEventModelTest : public AnimFrameworkTest {
 protected:
  void SetUp() override {
    AnimFrameworkTest::SetUp();
    clip = New<cAnimResource>();
    clip->SetDuration(1000);
    listener = new ModelListener();
  }
  void TearDown() override {
    node.Clear();
    played.Clear();
    AnimFrameworkTest::TearDown();
  }
  void SetKeys(const std::vector<std::pair<float, sint32>>& keys) {
    auto events = New<cEventChannel>();
    for (auto [t, id] : keys) events->AddEventKey(Key(t, id).get());
    clip->SetEventChannel(events.get());
  }
  void Play(float speed, float clipTime, sint32 loops) {
    played = new cChoreoClipEntry();
    played->SetClip(static_cast<cIAnimResource*>(clip.get()));
    played->SetStartTime(0);
    played->SetSpeed(speed);
    played->SetClipTime(clipTime);
    played->SetLoopCount(loops);
    played->SetEndMode(3);
    played->SetLinkedObject(static_cast<cIEventHandler*>(listener.get()));
    node = new cClipEventController();
    node->SetPlayedEntry(played.get());
    ASSERT_TRUE(node->Bind());
    listener->calls.clear();
    listener->directions.clear();
  }

  cJQRefPtr<cAnimResource> clip;
  cJQRefPtr<ModelListener> listener;
  cJQRefPtr<cChoreoClipEntry> played;
  cJQRefPtr<cClipEventController> node;
};

// Seeded runs of a real clip entry whose speed changes between passes (also
// to 0 and to the other direction), at steps of 0, short steps, steps to a
// key time or a loop end exactly and steps over up to fifty loops, endless
// and counted: after every pass the events heard are the model's, each
// once, in playing order, with the direction of the pass.
TEST_F(ClipEventModelTest, SpeedChangesAndReversalsHearWhatTheModelPasses) {
  const std::vector<std::vector<std::pair<float, sint32>>> channels = {
      {{100, 11}, {500, 12}, {950, 13}},
      {{0, 21}, {0, 22}, {250, 23}, {250, 24}, {1000, 25}},
      {{1000, 31}, {0, 32}, {500, 33}, {500, 34}, {500, 35}},
  };
  const float speeds[] = {1, 2, 0.5f, 1.5f, -1, -2, -0.5f, 0};
  std::mt19937 rng(515);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  for (int run = 0; run < 150; ++run) {
    const auto& keys = channels[size_t(run) % channels.size()];
    const sint32 loops = std::vector<sint32>{-1, -1, 1, 2, 5, 40}[size_t(pick(6))];
    float speed = speeds[pick(7)];
    const float startClip = pick(4) == 0 ? (pick(2) ? 0.0f : 1000.0f) : float(pick(1000));
    SCOPED_TRACE(testing::Message() << "run " << run << " loops " << loops << " from " << startClip);
    SetKeys(keys);
    Play(speed, startClip, loops);
    // The entry's own keys (start, state, blend-out) are left out of the model.
    sClipModel model;
    model.keys = keys;
    // The channel's order: by time, equal times in order of arrival.
    std::stable_sort(model.keys.begin(), model.keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    model.t = startClip;
    model.wrapsLeft = loops == -1 ? -1 : loops - 1;
    sint32 tick = 0;
    for (int step = 0; step < 40; ++step) {
      sint32 dt = 0;
      if (step > 0) {
        if (pick(4) == 0) speed = speeds[pick(8)];
        played->SetSpeed(speed);
        const double rate = std::fabs(speed);
        const int kind = pick(8);
        if (rate == 0 || kind == 0) {
          dt = pick(3) == 0 ? 0 : 1 + pick(50);
        } else if (kind == 1 && rate == 1) {
          // To a key time or the loop's edge exactly.
          const double in = model.t;
          std::vector<double> stops;
          for (auto [kt, id] : model.keys)
            if (speed > 0 ? kt > in : kt < in) stops.push_back(std::fabs(kt - in));
          stops.push_back(speed > 0 ? 1000 - in : in);
          dt = sint32(stops[size_t(pick(int(stops.size())))]);
        } else if (kind == 2) {
          dt = sint32((1000.0 * (1 + pick(50)) + pick(900)) / rate);
        } else {
          dt = 1 + pick(600);
        }
      }
      tick += dt;
      const bool forward = !(speed < 0);
      const ModelEvents expected = model.Move(std::fabs(double(speed) * dt), forward);
      const size_t before = listener->calls.size();
      node->UpdateNode(tick);
      ModelEvents got;
      for (size_t c = before; c < listener->calls.size(); ++c) {
        for (const auto& e : listener->calls[c])
          if (e.first != kClipEventStart) got.push_back(e);
        EXPECT_EQ(listener->directions[c], forward ? 1.0f : -1.0f) << "step " << step;
      }
      EXPECT_LE(listener->calls.size(), before + 1) << "one call per pass";
      ASSERT_EQ(got, expected) << "step " << step << " tick " << tick << " speed " << speed << " dt " << dt
                               << " model at loop " << model.m << " place " << model.t << " clip time "
                               << played->GetClipTime();
    }
    // The start key came once, first.
    ASSERT_FALSE(listener->calls.empty());
    EXPECT_EQ(listener->calls[0][0], (std::pair<sint32, float>{kClipEventStart, startClip}));
    const ModelEvents all = listener->All();
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auto& e) { return e.first == kClipEventStart; }), 1);
  }
}

// The path form over a looping path whose lap, scaled by the speed factor,
// spans the clip once: seeded steps, some of them over one lap or more,
// endless and counted laps, forwards and backwards: each pass hears what
// the model passes over the distance, a lap like a clip's loop.
TEST_F(ClipEventModelTest, APathEntryHearsEveryLapItsStepsPass) {
  const std::vector<std::pair<float, sint32>> keys = {{100, 11}, {500, 12}, {950, 13}};
  SetKeys(keys);
  struct sCase {
    float speed, rate, pathLength;
    sint32 loops;
  } const cases[] = {{1, 1, 1000, -1}, {1, 1, 1000, 30}, {2, 0.5f, 500, -1}, {-1, 1, 1000, -1}, {-2, 0.5f, 500, 20}};
  std::mt19937 rng(77);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  for (const sCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "speed " << c.speed << " loops " << c.loops);
    cJQRefPtr<StraightPath> path(new StraightPath(c.pathLength));
    cJQRefPtr<cChoreoPathEntry> entry(new cChoreoPathEntry());
    entry->SetPath(path.get());
    entry->SetClip(static_cast<cIAnimResource*>(clip.get()));
    entry->SetStartTime(0);
    entry->SetSpeed(c.speed);
    entry->SetRatePerTick(c.rate);
    const float scale = std::fabs(c.speed);
    const double startPlace = c.speed < 0 ? 999.0 : 0.0;
    entry->SetClipTime(float(startPlace / scale));
    entry->SetLoopCount(c.loops);
    entry->SetEndMode(3);
    entry->SetLinkedObject(static_cast<cIEventHandler*>(listener.get()));
    node = new cClipEventController();
    node->SetPlayedEntry(entry.get());
    ASSERT_TRUE(node->Bind());
    listener->calls.clear();
    sClipModel model;
    model.keys = keys;
    model.t = startPlace;
    model.wrapsLeft = c.loops == -1 ? -1 : c.loops - 1;
    const double perTick = std::fabs(double(c.speed) * c.rate) * scale;
    sint32 tick = 0;
    for (int step = 0; step < 30; ++step) {
      sint32 dt = 0;
      if (step > 0) dt = pick(3) == 0 ? sint32((1000.0 * (1 + pick(3)) + 1 + pick(900)) / perTick) : 1 + pick(300);
      tick += dt;
      const ModelEvents expected = model.Move(perTick * dt, c.speed > 0);
      const size_t before = listener->calls.size();
      node->UpdateNode(tick);
      ModelEvents got;
      for (size_t k = before; k < listener->calls.size(); ++k)
        for (const auto& e : listener->calls[k])
          if (e.first != kClipEventStart) got.push_back(e);
      ASSERT_EQ(got, expected) << "step " << step << " tick " << tick << " dt " << dt << " distance "
                               << entry->GetClipTime();
    }
  }
}

// ---------------------------------------------------------------- dispatch

// A queue with the clip controller and one real clip entry on a clip with
// keys at 100, 500 and 950 of 1000 ms, heard by the queue's two listeners.
class ClipEventDispatchTest : public AnimFrameworkTest {
 protected:
  void SetUp() override {
    AnimFrameworkTest::SetUp();
    queue = NewQueue();
    cJQRefPtr<cIChoreoController> clips;
    clips.Attach(static_cast<cIChoreoController*>(AnimCreateObject(kClsidChoreoClipController, kIIDChoreoController)));
    ASSERT_TRUE(clips);
    queue->AddController(clips.get());
    clip = New<cAnimResource>();
    clip->SetDuration(1000);
    auto events = New<cEventChannel>();
    for (auto [t, id] : {std::pair{100.0f, 11}, {500.0f, 12}, {950.0f, 13}}) events->AddEventKey(Key(t, id).get());
    clip->SetEventChannel(events.get());
    first = new ModelListener();
    second = new ModelListener();
    queue->AddAttachment(static_cast<cIEventHandler*>(first.get()));
    queue->AddAttachment(static_cast<cIEventHandler*>(second.get()));
    entry = new cChoreoClipEntry();
    entry->SetClip(static_cast<cIAnimResource*>(clip.get()));
    entry->SetStartTime(0);
    entry->SetLoopCount(1);
    queue->AddEntry(entry.get());
  }
  void TearDown() override {
    queue->Clear(true);
    queue.Clear();
    entry.Clear();
    AnimFrameworkTest::TearDown();
  }
  void Pass(sint32 tick) { queue->Update(tick, false, false, false, 0); }

  cJQRefPtr<cChoreoQueue> queue;
  cJQRefPtr<cAnimResource> clip;
  cJQRefPtr<ModelListener> first, second;
  cJQRefPtr<cChoreoClipEntry> entry;
};

// A listener that ends the entry on hearing a key, updating it at once
// (which runs the entry's clip event node again inside the pass being
// told): every listener still hears every event of the pass once, the state
// key included, and nothing of the pass again.
TEST_F(ClipEventDispatchTest, AListenerEndingTheEntryWhileToldHearsEachEventOnce) {
  // Blending out over the last 300 ms of its 1000.
  cJQRefPtr<cIBlendEnvelope> envelope;
  envelope.Attach(CreateBlendEnvelope());
  envelope->Build(1, 0, 0.0f, 1.0f, 0.0f, 100.0f, 300.0f, 1000.0f, false, 0, 0, 0, 0);
  entry->SetEnvelope(envelope.get());
  first->onEvent = [&](sint32 tick, sint32 id) {
    if (id == 12) entry->RaiseState(tick, kEntryFinished, true);
  };
  Pass(0);
  Pass(300);
  Pass(1200);  // one stretch: 500, the blend-out at 700 and 950 in one pass
  for (ModelListener* l : {first.get(), second.get()}) {
    ModelEvents all = l->All();
    std::stable_sort(all.begin(), all.end());
    EXPECT_EQ(all, (ModelEvents{{kClipEventState, 1000},
                                {kClipEventStart, 0},
                                {kClipEventBlendOut, 700},
                                {11, 100},
                                {12, 500},
                                {13, 950}}))
        << (l == first.get() ? "first" : "second");
  }
  // In order for the listener that was not the one ending the entry.
  EXPECT_EQ(second->All(false),
            (ModelEvents{{11, 100}, {kClipEventState, 1000}, {12, 500}, {kClipEventBlendOut, 700}, {13, 950}}));
}

// The same on an endless loop with a pass over a whole loop: the pass run
// inside the telling measures from this pass, not the one before, and plays
// the loop again to nobody.
TEST_F(ClipEventDispatchTest, APassInsideTheTellingReplaysNoLoop) {
  entry->SetLoopCount(-1);
  bool raised = false;
  first->onEvent = [&](sint32 tick, sint32 id) {
    if (id != 12 || raised) return;
    raised = true;
    entry->RaiseState(tick, kEntryPlaying, true);
  };
  Pass(0);
  Pass(300);
  Pass(1300);
  const ModelEvents once = {{kClipEventStart, 0}, {11, 100}, {12, 500}, {kClipEventState, 300},
                            {13, 950},          {kClipEventEnd, 1000}, {11, 100}};
  EXPECT_EQ(first->All(), once);
  EXPECT_EQ(second->All(),
            (ModelEvents{{kClipEventStart, 0}, {11, 100}, {kClipEventState, 300}, {12, 500}, {13, 950},
                         {kClipEventEnd, 1000}, {11, 100}}));
}

// A listener dropping every entry of the queue while it is told, in a pass
// run by the entry itself (raising its state and applying it): the node
// goes with the entry and nothing else is told or touched; later passes of
// the queue hear nothing.
TEST_F(ClipEventDispatchTest, AListenerDroppingTheEntryWhileToldEndsItsEvents) {
  bool dropped = false;
  first->onEvent = [&](sint32, sint32 id) {
    if (id == 12 && !dropped) {
      dropped = true;
      queue->RemoveAllEntries();
    }
  };
  Pass(0);
  Pass(300);
  entry->Update(600);
  entry->RaiseState(600, kEntryBlendingOut, true);
  EXPECT_TRUE(dropped);
  const size_t firstCalls = first->calls.size(), secondCalls = second->calls.size();
  Pass(900);
  Pass(1500);
  EXPECT_EQ(first->calls.size(), firstCalls);
  EXPECT_EQ(second->calls.size(), secondCalls);
  EXPECT_EQ(second->All(), (ModelEvents{{kClipEventStart, 0}, {11, 100}, {kClipEventState, 600}, {12, 500}}));
}

// A listener queueing a new entry on the clip while it is told: the
// newcomer's node is made in the same queue pass and hears its start there,
// while the entry being told hears nothing of the pass again.
TEST_F(ClipEventDispatchTest, AListenerAddingAnEntryWhileToldHearsItStartInThePass) {
  cJQRefPtr<cChoreoClipEntry> added;
  first->onEvent = [&](sint32 tick, sint32 id) {
    if (id != 12 || added) return;
    added = new cChoreoClipEntry();
    added->SetClip(static_cast<cIAnimResource*>(clip.get()));
    added->SetStartTime(tick);
    added->SetClipTime(400);
    queue->AddEntry(added.get());
  };
  Pass(0);
  Pass(600);
  ASSERT_TRUE(added);
  EXPECT_EQ(second->All(), (ModelEvents{{kClipEventStart, 0}, {11, 100}, {12, 500}, {kClipEventStart, 400}}));
  Pass(1000);
  // Each entry goes on from where it was: 950 for the first, 500 and 950
  // for the newcomer (its clip time moved from 400 to 800).
  EXPECT_EQ(second->calls.back(), (ModelEvents{{12, 500}}));
  EXPECT_EQ(second->calls[second->calls.size() - 2], (ModelEvents{{13, 950}}));
}

// ---------------------------------------------------------------- stored form

std::string ModelKeyBytes(float32 time, sint32 id, const std::string& text) {
  return Bytes().u32(kClsidEventKey).desc("cEventKey", kClsidEventKey, 5).f32(time).u32(uint32(id)).str(text).b;
}

class EventChannelStoreTest : public AnimResourceTest {};

// Seeded key lists and channels (times repeated, at 0 and negative, texts
// empty or holding several entries) written and read back: a list keeps
// its order, a channel comes back in time order with equal times in stored
// order, and writing again gives the same bytes. Every cut of a stored list
// or channel short of its end is refused.
TEST_F(EventChannelStoreTest, ListsAndChannelsRoundTripAndEveryCutFails) {
  std::mt19937 rng(1234);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const char* texts[] = {"", "a=1\n", "\nsound=step\nfoot=L\n", "x=\n"};
  for (int run = 0; run < 12; ++run) {
    const bool channel = run % 2 == 1;
    const int n = pick(6);
    struct sKey {
      float32 time;
      sint32 id;
      std::string text;
    };
    std::vector<sKey> keys;
    for (int i = 0; i < n; ++i)
      keys.push_back({float32(pick(4) == 0 ? -50 : 100 * pick(4)), sint32(pick(1000)) - 500, texts[pick(4)]});
    Bytes b;
    b.u32(channel ? kClsidEventChannel : kClsidEventKeyList);
    if (channel) b.desc("cEventChannel", kClsidEventChannel, 1);
    b.desc("cEventKeyList", kClsidEventKeyList, 1).u32(uint32(keys.size()));
    for (const sKey& k : keys) b.raw(ModelKeyBytes(k.time, k.id, k.text));
    const std::string record = InlineRecord(b.b);
    SCOPED_TRACE(testing::Message() << "run " << run << (channel ? " channel" : " list") << " keys " << n);

    auto object = LoadInline(record);
    ASSERT_TRUE(object);
    auto* list = AnimFace<cIEventKeyList>(object.get());
    ASSERT_NE(list, nullptr);
    std::vector<sKey> expected = keys;
    if (channel)
      std::stable_sort(expected.begin(), expected.end(), [](const sKey& x, const sKey& y) { return x.time < y.time; });
    ASSERT_EQ(list->GetEventKeyCount(), uint32(expected.size()));
    for (uint32 i = 0; i < list->GetEventKeyCount(); ++i) {
      EXPECT_EQ(list->GetEventKey(i)->GetTime(), expected[i].time) << i;
      EXPECT_EQ(list->GetEventKey(i)->GetEventId(), expected[i].id) << i;
      EXPECT_EQ(std::string(list->GetEventKey(i)->GetParameterText()), expected[i].text) << i;
    }
    const std::string again = Inline(object.get());
    auto reread = LoadInline(again);
    ASSERT_TRUE(reread);
    EXPECT_EQ(Inline(reread.get()), again);
    if (!channel) {
      EXPECT_EQ(again, record);
    }

    // A key that is another class (an empty key list in its place) is refused.
    if (n > 0) {
      Bytes wrong;
      wrong.u32(channel ? kClsidEventChannel : kClsidEventKeyList);
      if (channel) wrong.desc("cEventChannel", kClsidEventChannel, 1);
      wrong.desc("cEventKeyList", kClsidEventKeyList, 1).u32(uint32(keys.size()));
      wrong.u32(kClsidEventKeyList).desc("cEventKeyList", kClsidEventKeyList, 1).u32(0);
      for (size_t k = 1; k < keys.size(); ++k) wrong.raw(ModelKeyBytes(keys[k].time, keys[k].id, keys[k].text));
      EXPECT_FALSE(LoadInline(InlineRecord(wrong.b)));
    }
    // Cut anywhere inside the object (the holder's header stays whole).
    const size_t objectStart = record.size() - b.b.size();
    for (size_t cut = objectStart; cut < record.size(); ++cut)
      ASSERT_FALSE(LoadInline(record.substr(0, cut))) << "cut at " << cut - objectStart;
  }
}

}  // namespace
}  // namespace animtest
