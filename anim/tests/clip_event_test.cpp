// The clip event node on scripted entries: the clip times and loop counts of
// each pass are set by hand, the events reaching the listeners are recorded
// in the order they arrive (id and time), with the call's arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "anim/data/AnimResource.h"
#include "anim/runtime/ChoreoEntry.h"
#include "anim/runtime/ClipEventController.h"
#include "anim/tests/anim_resource_support.h"
#include "anim/tests/choreo_fakes.h"

namespace animtest {
namespace {

struct sHeard {
  std::string listener;
  uint32 tick = 0, sinceStart = 0, looping = 0;
  float clipTime = 0, direction = 0;
  std::vector<std::pair<sint32, float>> events;  // (id, time)
};

class Recorder final : public Counted<cIEventHandler, kIIDEventHandler> {
 public:
  Recorder(std::string n, std::vector<sHeard>* l) : name(std::move(n)), log(l) {}
  void HandleEvents(cIJQUnknown* source, cIJQUnknown* entry, uint32 word0, uint32 word1, float32 time0,
                    float32 time1, cIEventKeyList* keys, uint32 start, uint32 flags) override {
    EXPECT_NE(source, nullptr);
    EXPECT_NE(entry, nullptr);
    sHeard h{name, word0, word1, flags, time0, time1, {}};
    for (uint32 i = start; i < keys->GetEventKeyCount(); ++i)
      h.events.emplace_back(keys->GetEventKey(i)->GetEventId(), keys->GetEventKey(i)->GetTime());
    log->push_back(h);
  }
  std::string name;
  std::vector<sHeard>* log;
};

using Events = std::vector<std::pair<sint32, float>>;

class ClipEventTest : public AnimFrameworkTest {
 protected:
  void SetUp() override {
    AnimFrameworkTest::SetUp();
    queue = NewQueue();
    clip = New<cAnimResource>();
    clip->SetDuration(1000);
    auto events = New<cEventChannel>();
    for (auto [t, id] : {std::pair{100.0f, 11}, {500.0f, 12}, {950.0f, 13}}) events->AddEventKey(Key(t, id).get());
    clip->SetEventChannel(events.get());
    entry = new StubEntry("clip", nullptr);
    entry->clip = static_cast<cIAnimResource*>(clip.get());
    entry->started = true;
    entry->queue = queue.get();
    listener = new Recorder("entry", &heard);
    entry->linked = static_cast<cIEventHandler*>(listener.get());
    node = new cClipEventController();
    node->SetPlayedEntry(entry.get());
  }
  void TearDown() override {
    node.Clear();
    entry.Clear();
    queue->Clear(true);
    queue.Clear();
    AnimFrameworkTest::TearDown();
  }
  // One pass at the tick with the entry at that clip time and loop count;
  // the events heard in it (empty when none).
  Events Pass(sint32 tick, float clipTime, sint32 loops) {
    entry->clipTime = clipTime;
    entry->loopCount = loops;
    const size_t before = heard.size();
    node->UpdateNode(tick);
    return heard.size() > before ? heard.back().events : Events{};
  }

  cJQRefPtr<cChoreoQueue> queue;
  cJQRefPtr<cAnimResource> clip;
  cJQRefPtr<StubEntry> entry;
  cJQRefPtr<Recorder> listener;
  cJQRefPtr<cClipEventController> node;
  std::vector<sHeard> heard;
};

TEST_F(ClipEventTest, PassesCollectTheirKeysInPlayingOrder) {
  struct sStep {
    sint32 tick;
    float clipTime;
    sint32 loops;
    Events expected;
  };
  struct sCase {
    const char* name;
    float speed, bindTime;
    sint32 bindLoops;
    std::vector<sStep> steps;
  };
  const sCase cases[] = {
      // From 0.9 L to 0.1 L of the next loop: the keys after 0.9 L, the end
      // key at L, the keys up to 0.1 L.
      {"forward loop",
       1,
       900,
       3,
       {{0, 900, 3, {{kClipEventStart, 900}}}, {200, 100, 2, {{13, 950}, {kClipEventEnd, 1000}, {11, 100}}}}},
      // A key at the start time fires on the first pass; later passes take
      // the stretch after the last clip time.
      {"forward from the start",
       1,
       0,
       1,
       {{0, 100, 1, {{kClipEventStart, 100}, {11, 100}}}, {10, 100, 1, {}}, {20, 600, 1, {{12, 500}}}}},
      // Backwards: descending times, the end key at 0.
      {"backward loop",
       -1,
       600,
       2,
       {{0, 600, 2, {{kClipEventStart, 600}}},
        {100, 200, 2, {{12, 500}}},
        {300, 800, 1, {{11, 100}, {kClipEventEnd, 0}, {13, 950}}}}},
      // Two loops passed in one pass (the 2150 ticks that take the clip
      // from 900 over two loop ends to 50): the whole clip once more in
      // between.
      {"two loops at once",
       1,
       900,
       5,
       {{0, 900, 5, {{kClipEventStart, 900}}},
        {2150, 50, 3, {{13, 950}, {kClipEventEnd, 1000}, {11, 100}, {12, 500}, {13, 950}, {kClipEventEnd, 1000}}}}},
      // An endless loop counts -1 throughout: the clip time going back marks it.
      {"endless loop",
       1,
       400,
       -1,
       {{0, 400, -1, {{kClipEventStart, 400}}}, {10, 200, -1, {{12, 500}, {13, 950}, {kClipEventEnd, 1000}, {11, 100}}}}},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    node = new cClipEventController();
    node->SetPlayedEntry(entry.get());
    entry->speed = c.speed;
    entry->clipTime = c.bindTime;
    entry->loopCount = c.bindLoops;
    ASSERT_TRUE(node->Bind());
    for (const sStep& s : c.steps) EXPECT_EQ(Pass(s.tick, s.clipTime, s.loops), s.expected) << "tick " << s.tick;
  }
}

TEST_F(ClipEventTest, StateAndBlendOutKeysFireOnce) {
  entry->clipTime = 0;
  ASSERT_TRUE(node->Bind());
  EXPECT_EQ(Pass(0, 0, 1), (Events{{kClipEventStart, 0}}));
  entry->stateRaised = true;
  EXPECT_EQ(Pass(10, 50, 1), (Events{{kClipEventState, 50}}));
  EXPECT_EQ(Pass(20, 60, 1), Events{});
  // The blend-out key falls in its place among the clip's keys.
  entry->blendOutStarted = true;
  entry->blendOutClipTime = 300;
  EXPECT_EQ(Pass(30, 200, 1), (Events{{11, 100}}));
  EXPECT_EQ(Pass(40, 600, 1), (Events{{kClipEventBlendOut, 300}, {12, 500}}));
  EXPECT_EQ(Pass(50, 990, 1), (Events{{13, 950}}));

  // Backwards, a blend-out already passed fires at the first stretch.
  node = new cClipEventController();
  node->SetPlayedEntry(entry.get());
  entry->speed = -1;
  entry->clipTime = 900;
  entry->blendOutClipTime = 950;
  ASSERT_TRUE(node->Bind());
  EXPECT_EQ(Pass(0, 900, 1), (Events{{kClipEventStart, 900}, {kClipEventState, 900}, {kClipEventBlendOut, 950}}));
  EXPECT_EQ(Pass(10, 400, 1), (Events{{12, 500}}));
}

TEST_F(ClipEventTest, ThePathFormWalksTheDistanceScaledBySpeed) {
  entry->pathFace = true;
  entry->speed = 2;  // one unit of distance covers 2 ms of clip time
  entry->clipTime = 0;
  ASSERT_TRUE(node->Bind());
  EXPECT_EQ(Pass(0, 0, 1), (Events{{kClipEventStart, 0}}));
  EXPECT_EQ(Pass(10, 300, 1), (Events{{11, 100}, {12, 500}}));
  EXPECT_EQ(Pass(20, 200, 1), (Events{{12, 500}}));  // back from 600 to 400
  EXPECT_EQ(heard.back().direction, -1.0f);
}

TEST_F(ClipEventTest, ListenersOfTheEntryElseOfTheQueueInListOrder) {
  cJQRefPtr<Recorder> first(new Recorder("first", &heard)), second(new Recorder("second", &heard));
  queue->AddAttachment(static_cast<cIEventHandler*>(first.get()));
  queue->AddAttachment(static_cast<cIEventHandler*>(second.get()));
  entry->startTime = 100;
  entry->loopCount = 3;
  entry->clipTime = 0;
  ASSERT_TRUE(node->Bind());
  Pass(150, 40, 3);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].listener, "entry");
  EXPECT_EQ(heard[0].tick, 150u);
  EXPECT_EQ(heard[0].sinceStart, 50u);
  EXPECT_EQ(heard[0].clipTime, 40.0f);
  EXPECT_EQ(heard[0].direction, 1.0f);
  EXPECT_EQ(heard[0].looping, 1u);

  entry->linked.Clear();
  Pass(250, 140, 3);
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[1].listener, "first");
  EXPECT_EQ(heard[2].listener, "second");
  EXPECT_EQ(heard[2].events, (Events{{11, 100}}));
  // A pass without events calls nobody.
  Pass(260, 150, 3);
  EXPECT_EQ(heard.size(), 3u);
}


// The keys a clip of length L with keys `keys` passes when its unwrapped
// position moves from a to b: forwards the keys in (a, b] and an end key at L
// for every multiple of L left behind; backwards the keys in [b, a) and an
// end key at 0 for every multiple passed going down. The first pass also
// takes a key lying exactly at its start.
Events ReferencePassed(double a, double b, bool first, double L, const std::vector<std::pair<float, sint32>>& keys) {
  std::vector<std::pair<double, std::pair<sint32, float>>> found;  // (position, event)
  const bool forward = b >= a;
  const double lo = std::min(a, b), hi = std::max(a, b);
  for (long m = long(std::floor(lo / L)) - 1; m <= long(std::floor(hi / L)) + 1; ++m) {
    for (auto [t, id] : keys) {
      const double pos = m * L + t;
      const bool in = forward ? (pos > a || (first && pos == a)) && pos <= b
                              : (pos < a || (first && pos == a)) && pos >= b;
      if (in) found.push_back({pos, {id, t}});
    }
    const double end = m * L;
    // The clip time wraps only once it is strictly past an end.
    const bool crossed = forward ? end >= a && end < b && end > 0.0 : end <= a && end > b;
    if (crossed) found.push_back({end, {kClipEventEnd, forward ? float(L) : 0.0f}});
  }
  std::stable_sort(found.begin(), found.end(), [&](const auto& x, const auto& y) {
    return forward ? x.first < y.first : x.first > y.first;
  });
  Events out;
  for (const auto& f : found) out.push_back(f.second);
  return out;
}

// A real clip entry playing the fixture's clip (keys at 100, 500 and 950 of
// 1000 ms) endlessly or for many loops, forwards and backwards, at seeded
// steps of which some span one or several whole loops: every key between
// two passes is heard exactly once, in playing order, with an end key per
// loop wrap, the same as the reference over the unwrapped clip position.
TEST_F(ClipEventTest, EveryKeyBetweenTwoPassesFiresOnceAcrossLoopWraps) {
  const std::vector<std::pair<float, sint32>> keys = {{100.0f, 11}, {500.0f, 12}, {950.0f, 13}};
  const double L = 1000.0;
  const float speeds[] = {1.0f, 2.0f, 0.5f, -1.0f, -1.5f, 3.0f};
  std::mt19937 rng(20261220);
  for (int run = 0; run < 60; ++run) {
    const float speed = speeds[(run / 2) % 6];
    const bool endless = run % 2 == 0;
    const float startClip = float(std::uniform_int_distribution<int>(0, 999)(rng));
    SCOPED_TRACE("run " + std::to_string(run) + " speed " + std::to_string(speed) + " start " +
                 std::to_string(startClip) + (endless ? " endless" : " counted"));
    cJQRefPtr<cChoreoClipEntry> played(new cChoreoClipEntry());
    played->SetClip(static_cast<cIAnimResource*>(clip.get()));
    played->SetStartTime(0);
    played->SetSpeed(speed);
    played->SetClipTime(startClip);
    played->SetLoopCount(endless ? -1 : 1000000);
    played->SetLinkedObject(static_cast<cIEventHandler*>(listener.get()));
    node = new cClipEventController();
    node->SetPlayedEntry(played.get());
    ASSERT_TRUE(node->Bind());
    heard.clear();
    double position = startClip;
    sint32 tick = 0;
    for (int step = 0; step < 40; ++step) {
      // Mostly short steps, now and then one or more whole loops at once
      // (exactly one loop among them).
      const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
      const sint32 dt = step == 0              ? 0
                        : kind < 6             ? std::uniform_int_distribution<sint32>(1, 400)(rng)
                        : kind < 8             ? std::uniform_int_distribution<sint32>(1000, 4000)(rng)
                        : kind < 9             ? sint32(L / std::fabs(speed))
                                               : std::uniform_int_distribution<sint32>(1, 30)(rng);
      tick += dt;
      const double next = startClip + double(speed) * tick;
      const size_t before = heard.size();
      node->UpdateNode(tick);
      Events got;
      if (heard.size() > before) got = heard.back().events;
      got.erase(std::remove_if(got.begin(), got.end(), [](const auto& e) { return e.first == kClipEventStart; }),
                got.end());
      EXPECT_EQ(got, ReferencePassed(position, next, step == 0, L, keys)) << "step " << step << " tick " << tick;
      position = next;
    }
  }

  // A node bound to an endless entry long after its start measures the
  // loops from its own first pass on, not from the entry's start.
  cJQRefPtr<cChoreoClipEntry> played(new cChoreoClipEntry());
  played->SetClip(static_cast<cIAnimResource*>(clip.get()));
  played->SetStartTime(0);
  played->SetClipTime(0);
  played->SetLoopCount(-1);
  played->SetLinkedObject(static_cast<cIEventHandler*>(listener.get()));
  played->Update(0);
  played->Update(10300);
  node = new cClipEventController();
  node->SetPlayedEntry(played.get());
  ASSERT_TRUE(node->Bind());
  heard.clear();
  node->UpdateNode(10300);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard.back().events, (Events{{kClipEventStart, 300}}));
  node->UpdateNode(11400);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard.back().events, ReferencePassed(300, 1400, false, L, keys));
}

// A caller lowering a counted loop's count (to end the entry after the pass
// it is in) plays no loop: the passes after it hear the keys the clip time
// actually passed, the end of the clip once and no end key, whether the
// count falls to 1 or to 2, forwards and backwards, also when a loop wraps
// in the same pass, and nothing while the clip is paused.
TEST_F(ClipEventTest, ALoweredLoopCountPlaysNoLoops) {
  struct sCase {
    const char* name;
    float speed, startClip;
    sint32 lowerTo, tick;
    Events expected;
    bool paused = false;
  } const cases[] = {
      {"to 1 inside a pass", 1, 0, 1, 400, {}},
      {"to 2 inside a pass", 1, 0, 2, 400, {}},
      {"to 1, on to the end", 1, 0, 1, 1200, {{12, 500}, {13, 950}}},
      {"to 2, over one loop end", 1, 0, 2, 1200, {{12, 500}, {13, 950}, {kClipEventEnd, 1000}, {11, 100}}},
      {"backwards to 1", -1, 1000, 1, 400, {}},
      {"backwards to 2, over one loop end", -1, 1000, 2, 1200, {{12, 500}, {11, 100}, {kClipEventEnd, 0}, {13, 950}}},
      {"paused, to 1", 1, 0, 1, 1200, {}, true},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    cJQRefPtr<cChoreoClipEntry> played(new cChoreoClipEntry());
    played->SetClip(static_cast<cIAnimResource*>(clip.get()));
    played->SetStartTime(0);
    played->SetSpeed(c.speed);
    played->SetClipTime(c.startClip);
    played->SetLoopCount(5);
    played->SetEndMode(3);
    played->SetLinkedObject(static_cast<cIEventHandler*>(listener.get()));
    node = new cClipEventController();
    node->SetPlayedEntry(played.get());
    ASSERT_TRUE(node->Bind());
    node->UpdateNode(0);
    node->UpdateNode(300);
    played->SetClipPaused(c.paused);
    played->SetLoopCount(c.lowerTo);
    heard.clear();
    node->UpdateNode(c.tick);
    Events got;
    for (const sHeard& h : heard) got.insert(got.end(), h.events.begin(), h.events.end());
    EXPECT_EQ(got, c.expected);
  }
}

// A looping path entry going round its path (the distance scaled by the
// speed spans the clip once per lap), forwards or backwards: each lap is
// heard like a clip's loop in the way the entry moves, the keys after the
// last pass up to the lap's end, an end key, the keys from the start of the
// next lap, at seeded steps shorter than a lap, and nothing after the last
// of counted laps: the same as the reference over the unwrapped distance.
TEST_F(ClipEventTest, ALoopingPathEntryHearsEachLapInItsDirection) {
  const std::vector<std::pair<float, sint32>> keys = {{100.0f, 11}, {500.0f, 12}, {950.0f, 13}};
  const double L = 1000.0;
  struct sCase {
    float speed, rate, pathLength;
    sint32 loops;
  } const cases[] = {{1, 1, 1000, -1}, {1, 1, 1000, 4}, {2, 0.5f, 500, -1}, {2, 0.5f, 500, 6},
                     {-1, 1, 1000, -1}, {-2, 0.5f, 500, 3}};
  std::mt19937 rng(4242);
  for (const sCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "speed " << c.speed << " loops " << c.loops);
    cJQRefPtr<StraightPath> path(new StraightPath(c.pathLength));
    cJQRefPtr<cChoreoPathEntry> played(new cChoreoPathEntry());
    played->SetPath(path.get());
    played->SetClip(static_cast<cIAnimResource*>(clip.get()));
    played->SetStartTime(0);
    played->SetSpeed(c.speed);
    played->SetRatePerTick(c.rate);
    // Backwards from just below the end (the reference takes a distance on
    // a multiple of L as the end of the loop below it).
    played->SetClipTime(c.speed < 0 ? float((L - 1) / std::fabs(c.speed)) : 0.0f);
    played->SetLoopCount(c.loops);
    played->SetEndMode(3);
    played->SetLinkedObject(static_cast<cIEventHandler*>(listener.get()));
    node = new cClipEventController();
    node->SetPlayedEntry(played.get());
    ASSERT_TRUE(node->Bind());
    heard.clear();
    // Clip-time units per tick: speed x rate x the scale |speed|.
    const double perTick = std::fabs(double(c.speed) * c.rate * c.speed);
    const double from = c.speed < 0 ? L - 1 : 0.0;
    // Counted laps end at the end of the last one.
    const double cap = c.loops == -1 ? HUGE_VAL : c.loops * L - (c.speed < 0 ? L - from : from);
    double position = from;
    sint32 tick = 0;
    for (int step = 0; step < 30; ++step) {
      if (step > 0) {
        const sint32 most = sint32((L - 1) / perTick);
        tick += std::uniform_int_distribution<sint32>(1, most)(rng);
      }
      const double next = from + (c.speed < 0 ? -1 : 1) * std::min(cap, perTick * tick);
      const size_t before = heard.size();
      node->UpdateNode(tick);
      Events got;
      if (heard.size() > before) {
        got = heard.back().events;
        EXPECT_EQ(heard.back().direction, c.speed < 0 ? -1.0f : 1.0f);
      }
      got.erase(std::remove_if(got.begin(), got.end(), [](const auto& e) { return e.first == kClipEventStart; }),
                got.end());
      ASSERT_EQ(got, ReferencePassed(position, next, step == 0, L, keys)) << "step " << step << " tick " << tick;
      position = next;
    }
  }
}

// Keys on the clip's edges and sharing times (two at 0, two at 250, one at
// the end L) on a real entry played forwards and backwards, once, in
// counted and in endless loops, at seeded steps among which some land
// exactly on a loop seam or the clip's end and some cross several loops:
// after each pass the keys heard are those the reference passed. The
// reference walks the played distance r (clip time forwards, L less the
// clip time backwards) from the start over every loop: a key lies at
// m L + r in loop m; a seam, where the end key fires, lies between loop
// m - 1 and m, after the keys at r = L of loop m - 1 and before those at
// r = 0 of loop m, and is passed only once the clip is strictly beyond it;
// keys of one time keep the channel's order forwards and reverse it
// backwards. A pass from a to b hears what lies after a (at a itself on
// the first pass) up to b.
TEST_F(ClipEventTest, KeysOnTheEdgesAndAtOneTimeFireOncePerLoopInOrder) {
  const double L = 1000;
  const std::vector<std::pair<float, sint32>> keys = {{0, 21}, {0, 22}, {250, 23}, {250, 24}, {1000, 25}};
  auto edged = New<cEventChannel>();
  for (auto [t, id] : keys) edged->AddEventKey(Key(t, id).get());
  clip->SetEventChannel(edged.get());
  struct sItem {
    double pos;
    int rank;  // 0 a key, 1 a seam, 2 a key at the start of a later loop
    int order;
    std::pair<sint32, float> event;
  };
  // Everything between the played distances a and b of an entry of `loops`
  // passes (-1 endless) in playing order.
  auto reference = [&](double a, double b, bool first, bool forward, sint32 loops) {
    std::vector<sItem> items;
    const long lastLoop = loops == -1 ? long(std::floor(b / L)) + 1 : loops - 1;
    for (long m = 0; m <= lastLoop; ++m) {
      for (size_t k = 0; k < keys.size(); ++k) {
        const double r = forward ? keys[k].first : L - keys[k].first;
        const int rank = r == 0 && m > 0 ? 2 : 0;
        const int order = forward ? int(k) : -int(k);
        items.push_back({m * L + r, rank, order, {keys[k].second, keys[k].first}});
      }
      if (m > 0) items.push_back({m * L, 1, 0, {kClipEventEnd, forward ? float(L) : 0.0f}});
    }
    auto before = [](const sItem& x, const sItem& y) {
      return std::tie(x.pos, x.rank, x.order) < std::tie(y.pos, y.rank, y.order);
    };
    std::sort(items.begin(), items.end(), before);
    Events out;
    for (const sItem& i : items) {
      const bool afterA = i.pos > a || (i.pos == a && (i.rank > 0 || first));
      const bool upToB = i.pos < b || (i.pos == b && i.rank == 0);
      if (afterA && upToB) out.push_back(i.event);
    }
    return out;
  };
  std::mt19937 rng(7071);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const float speeds[] = {1, -1, 2, -2, 0.5f};
  const sint32 loopCounts[] = {1, 2, 3, -1};
  for (int run = 0; run < 80; ++run) {
    const float speed = speeds[pick(5)];
    const sint32 loops = loopCounts[pick(4)];
    const bool forward = speed > 0;
    const double startDistance = pick(3) == 0 ? 0.0 : pick(4) == 0 ? 250.0 : double(pick(1000));
    SCOPED_TRACE(testing::Message() << "run " << run << " speed " << speed << " loops " << loops << " from "
                                    << startDistance);
    cJQRefPtr<cChoreoClipEntry> played(new cChoreoClipEntry());
    played->SetClip(static_cast<cIAnimResource*>(clip.get()));
    played->SetStartTime(0);
    played->SetSpeed(speed);
    played->SetClipTime(float(forward ? startDistance : L - startDistance));
    played->SetLoopCount(loops);
    played->SetEndMode(3);
    played->SetLinkedObject(static_cast<cIEventHandler*>(listener.get()));
    node = new cClipEventController();
    node->SetPlayedEntry(played.get());
    ASSERT_TRUE(node->Bind());
    heard.clear();
    const double cap = loops == -1 ? HUGE_VAL : loops * L;
    double distance = startDistance;
    double tick = 0;
    for (int step = 0; step < 30; ++step) {
      if (step > 0) {
        // To the next seam or key time exactly, a short step, or one or
        // more whole loops.
        const int kind = pick(5);
        double to;
        if (kind == 0) {
          to = (std::floor(distance / L) + 1) * L;
        } else if (kind == 1) {
          const double in = std::fmod(distance, L);
          to = distance - in + (in < 250 ? 250 : in < 750 ? 750 : L);
        } else if (kind == 2) {
          to = distance + L * (1 + pick(3));
        } else {
          to = distance + 1 + pick(400);
        }
        tick += std::ceil((to - distance) / std::fabs(speed));
      }
      const double next = std::min(cap, startDistance + std::fabs(speed) * tick);
      const size_t before = heard.size();
      node->UpdateNode(sint32(tick));
      Events got;
      if (heard.size() > before) got = heard.back().events;
      got.erase(std::remove_if(got.begin(), got.end(), [](const auto& e) { return e.first == kClipEventStart; }),
                got.end());
      ASSERT_EQ(got, reference(distance, next, step == 0, forward, loops))
          << "step " << step << " tick " << tick << " from " << distance << " to " << next;
      distance = next;
    }
  }
}

// A counted loop played past its end: cut into one update, into steps of a
// tenth of a loop, or into steps of a few ticks, the same keys are heard,
// each once and in playing order: those of every pass, an end key between
// passes, and none after the last pass.
TEST_F(ClipEventTest, ACountedLoopIsHeardTheSameHoweverItsTimeIsCut) {
  for (float speed : {1.0f, -1.0f, 2.0f}) {
    for (sint32 loops : {2, 3}) {
      SCOPED_TRACE("speed " + std::to_string(speed) + " loops " + std::to_string(loops));
      const sint32 length = sint32(1000 / std::fabs(speed)) * loops;
      auto heardWith = [&](sint32 step) {
        cJQRefPtr<cChoreoClipEntry> played(new cChoreoClipEntry());
        played->SetClip(static_cast<cIAnimResource*>(clip.get()));
        played->SetStartTime(0);
        played->SetSpeed(speed);
        played->SetClipTime(speed < 0 ? 1000.0f : 0.0f);
        played->SetLoopCount(loops);
        played->SetEndMode(3);
        played->SetLinkedObject(static_cast<cIEventHandler*>(listener.get()));
        node = new cClipEventController();
        node->SetPlayedEntry(played.get());
        EXPECT_TRUE(node->Bind());
        heard.clear();
        for (sint32 t = 0;; t = std::min(t + step, length + 700)) {
          node->UpdateNode(t);
          if (t == length + 700) break;
        }
        Events all;
        for (const sHeard& h : heard)
          for (const auto& e : h.events)
            if (e.first != kClipEventStart) all.push_back(e);
        return all;
      };
      const Events once = heardWith(length + 700);
      sint32 ends = 0;
      for (const auto& e : once) ends += e.first == kClipEventEnd;
      EXPECT_EQ(ends, loops - 1);
      EXPECT_EQ(once.size(), size_t(3 * loops + loops - 1));
      EXPECT_EQ(heardWith(sint32(100 / std::fabs(speed))), once);
      EXPECT_EQ(heardWith(7), once);
    }
  }
}


// A clip entry with a blend-out, played once, in counted loops and endless
// loops, forwards and backwards, heard over passes of 1, 4, 16, 33 and 100
// ticks, uneven passes, passes of 0 and 16, and one pass of the whole time
// (a stall): the same events in the same order, the blend-out key at the
// clip time at which the blend-out began and in the loop it began in, also
// when the clip had stopped at its end or a pass crossed several loops.
TEST_F(ClipEventTest, ABlendingOutEntryIsHeardTheSameHoweverItsTimeIsCut) {
  std::mt19937 random(11);
  std::vector<sint32> uneven;
  for (int i = 0; i < 500; ++i) uneven.push_back(sint32(random() % 120));
  const std::vector<std::vector<sint32>> patterns = {{1}, {4}, {16}, {33}, {100}, uneven, {0, 16}, {1 << 30}};
  for (float speed : {1.0f, -1.0f, 2.0f}) {
    for (sint32 loops : {1, 3, -1}) {
      for (sint32 until : {1900, 2500, 10000}) {
        SCOPED_TRACE(testing::Message() << "speed " << speed << ", loops " << loops << ", until " << until);
        // The blend-out ends with the last pass, or after 2300 ticks.
        const float total = loops == -1 ? 2300.0f : 1000.0f * float(loops) / std::fabs(speed);
        std::vector<Events> all;
        for (const auto& pattern : patterns) {
          cJQRefPtr<cChoreoClipEntry> played(new cChoreoClipEntry());
          played->SetClip(static_cast<cIAnimResource*>(clip.get()));
          played->SetStartTime(0);
          played->SetSpeed(speed);
          played->SetClipTime(speed < 0 ? 1000.0f : 0.0f);
          played->SetLoopCount(loops);
          cJQRefPtr<cIBlendEnvelope> envelope;
          envelope.Attach(CreateBlendEnvelope());
          envelope->Build(1, 0, 0.0f, 1.0f, 0.0f, 100.0f, 300.0f, total, false, 0, 0, 0, 0);
          played->SetEnvelope(envelope.get());
          played->SetLinkedObject(static_cast<cIEventHandler*>(listener.get()));
          node = new cClipEventController();
          node->SetPlayedEntry(played.get());
          EXPECT_TRUE(node->Bind());
          heard.clear();
          node->UpdateNode(0);
          size_t i = 0;
          for (sint32 t = 0; t < until;) {
            t = sint32(std::min<sint64>(until, sint64(t) + pattern[i++ % pattern.size()]));
            node->UpdateNode(t);
          }
          Events events;
          for (const sHeard& h : heard) events.insert(events.end(), h.events.begin(), h.events.end());
          all.push_back(events);
        }
        // Passes of one tick hear the blend-out key once, when it began.
        const auto blendOuts =
            std::count_if(all[0].begin(), all[0].end(), [](const auto& e) { return e.first == kClipEventBlendOut; });
        EXPECT_EQ(blendOuts, float(until) >= total - 300.0f ? 1 : 0);
        for (size_t k = 1; k < all.size(); ++k) EXPECT_EQ(all[k], all[0]) << "pattern " << k;
      }
    }
  }
}

}  // namespace
}  // namespace animtest
