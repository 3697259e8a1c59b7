// Queue entries: clip updates at chosen ticks (a driver, loops, negative
// speed, end progress, a paused clip, a clip of length 0), the blend-out
// with its clip time, the state machine's edge cases, path updates on a
// straight stand-in path (distance, position through the offset, heading
// window, planned end, length 0), the time estimates of each class with
// their saturation, and every stream form read back, cut at every byte and,
// for look-at forms, written by hand in versions 2 to 5.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "anim/runtime/ChoreoEntry.h"
#include "anim/tests/choreo_fakes.h"
#include "framework/core/JQString.h"
#include "framework/util/JQMemoryStream.h"

namespace {

using namespace animtest;

// The heading window test uses this as one full turn: an end heading of 3.0 is expected to come
// back as 3.0 - 6.2832 = -3.2832, the same direction reached by turning the other way.
constexpr float kTwoPi = 6.28318530718f;

// An animation resource stand-in of a given length.
class StubClip final : public Counted<cIJQUnknown, 0x7E57C119>, public cIAnimClip {
 public:
  // Clip duration and cycle duration are the same number here, so these tests cannot tell which of
  // the two an entry reads.
  explicit StubClip(float d) : duration(d) {}
  float GetClipDuration() override { return duration; }
  float GetClipCycleDuration() override { return duration; }
  bool FirstTargetTranslatesBone(uint32 hash) override { return hash == translated; }
  float duration;
  uint32 translated = 0;
};

// A straight path along x with a fixed heading.
class StubPath final : public Counted<cIPath, 0x7E57FA7E> {
 public:
  // The heading is the same at every distance, so a heading other than this one must come from the
  // entry's own start or end heading. Positions are not clamped to the length: x is just the
  // distance asked for, which lets a test read the travelled distance back from the position.
  explicit StubPath(float l, float h = 0.5f) : length(l), heading(h) {}
  float Length() override { return length; }
  float HeadingAtDistance(float) override { return heading; }
  cVector3 PositionAtDistance(float d) override { return {d, 0, 0}; }
  float length, heading;
};

template <class T>
cJQRefPtr<T> New() {
  return cJQRefPtr<T>(new T());
}

cJQRefPtr<StubClip> Clip(float duration) { return cJQRefPtr<StubClip>(new StubClip(duration)); }

TEST(ClipEntry, UpdatesAtChosenTicks) {
  // Worked numbers: three loops from 500 over 2000 ticks give 2500, two wraps leave 500 and one
  // pass. The tiny clip covers 8,000,000 lengths in one step; a time equal to the length is not
  // wrapped, so it rests at 0.25 with progress 1. The clip of length 0 loses one loop per tick at
  // speed 1, hence 3 to 2. Every case stays in the playing state, because without an envelope the
  // weight never drops and the default end mode asks for that as well.
  const struct {
    const char* name;
    float clip, speed, clipTime, endProgress;
    sint32 loops;
    std::vector<sint32> ticks;
    float wantClipTime, wantProgress;
    sint32 wantLoops, wantState;
  } kCases[] = {
      {"forward", 1000, 1, 0, 1, 1, {0, 250, 500}, 500, 0.5f, 1, kEntryPlaying},
      {"backward from the end", 1000, -1, 1000, 1, 1, {0, 250}, 750, 0.25f, 1, kEntryPlaying},
      {"three loops passed twice in one update", 1000, 1, 500, 1, 3, {0, 2000}, 500, 0.5f, 1, kEntryPlaying},
      {"endless loops stay endless", 1000, 1, 500, 1, -1, {0, 2000}, 500, 0.5f, -1, kEntryPlaying},
      {"a tiny clip far behind wraps at once", 0.25f, 1, 0, 1, -1, {0, 2000000}, 0.25f, 1, -1, kEntryPlaying},
      {"stops at the end progress", 1000, 1, 0, 0.5f, 1, {0, 800}, 500, 0.5f, 1, kEntryPlaying},
      {"a clip of length 0 counts loops off", 0, 1, 0, 1, 3, {0, 1}, 0, 1, 2, kEntryPlaying},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto e = New<cChoreoClipEntry>();
    auto clip = Clip(c.clip);
    e->SetClip(static_cast<cIAnimClip*>(clip.get()) ? static_cast<cIJQUnknown*>(clip.get()) : nullptr);
    e->SetStartTime(0);
    e->SetSpeed(c.speed);
    e->SetClipTime(c.clipTime);
    e->SetEndProgress(c.endProgress);
    e->SetLoopCount(c.loops);
    for (sint32 t : c.ticks) e->Update(t);
    EXPECT_NEAR(e->GetClipTime(), c.wantClipTime, 1e-3);
    EXPECT_NEAR(e->GetProgress(), c.wantProgress, 1e-4);
    EXPECT_EQ(e->GetLoopCount(), c.wantLoops);
    EXPECT_EQ(e->GetState(), c.wantState);
  }
}

// Clip play against the update rule over seeded entries: clip lengths from
// a fraction of a tick to seconds (and 0), rates forwards, backwards and 0,
// one pass, several and endless, end progress below 1, starts after the
// first update, and seeded tick steps from 1 to many whole clips. The
// reference keeps the clip time in doubles; lengths, rates and ticks are
// chosen so that every sum is exact in floats as well, which makes clip
// time, progress and loop count agree exactly.
TEST(ClipEntry, PlayMatchesTheUpdateRuleOverSeededEntries) {
  // The seed makes a run repeatable. The engine's number sequence is fixed by the C++ standard,
  // but the mapping done by uniform_int_distribution is not, so a failing round number may mean
  // other values with another standard library.
  std::mt19937 rng(5150);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const float lengths[] = {1000, 250, 0.25f, 0, 64, 4096};
  const float speeds[] = {1, -1, 2, -0.5f, 0, 0.25f, -4};
  const sint32 loopCounts[] = {1, 2, 3, 5, -1};
  const float endProgress[] = {1, 0.5f, 0.75f};
  for (int round = 0; round < 600; ++round) {
    const float L = lengths[pick(6)], speed = speeds[pick(7)], endP = endProgress[pick(3)];
    sint32 loops = loopCounts[pick(5)];
    const sint32 start = pick(3) == 0 ? 0 : pick(500);
    float startClip = L * float(pick(5)) / 4;  // 0, a quarter, ..., the end
    SCOPED_TRACE("round " + std::to_string(round) + " L " + std::to_string(L) + " speed " + std::to_string(speed) +
                 " loops " + std::to_string(loops) + " end " + std::to_string(endP) + " start " +
                 std::to_string(start) + " clip " + std::to_string(startClip));
    auto e = New<cChoreoClipEntry>();
    auto clip = Clip(L);
    e->SetClip(clip.get());
    e->SetStartTime(start);
    e->SetSpeed(speed);
    e->SetClipTime(startClip);
    e->SetEndProgress(endP);
    e->SetLoopCount(loops);
    double clipTime = startClip, progress = 0;
    bool started = false;
    // Half the rounds make their first update 100 ticks before the start. Such an update moves
    // nothing but is still remembered in last, which is why started is kept apart from it.
    sint32 last = kTimeMin, tick = pick(2) == 0 ? start - 100 : start;
    for (int step = 0; step < 25; ++step) {
      e->Update(tick);
      // Decided before this update takes passes off, since an entry that begins the update with a
      // pass to spare may still wrap. It is asked again below with the new count: with two loops,
      // 900 plus 200 wraps to 100 and leaves a single pass, and from then on the end progress
      // applies.
      const bool looping = loops > 1 || loops == -1;
      if (tick - start >= 0) {
        // The first update at or after the start counts from the start, not from the last update.
        // With start 200 and updates at 100 and 230, D is 30 and not 130.
        const double D = double(tick) - double(started ? last : start);
        if (!(L > 0)) {
          // A clip without length has no time to wrap, so elapsed ticks times the absolute speed
          // come off the count directly, cut to a whole number and held at 1 or more. Five loops,
          // 3 ticks and speed -0.5 give 3.5, so 3. An endless count is left at -1.
          if (loops != -1) loops = sint32(std::max(1.0, std::trunc(loops - D * std::fabs(speed))));
          progress = 1;
        } else {
          clipTime += D * speed;
          if (looping) {
            // No more wraps than passes are left after this one.
            const double left = loops == -1 ? 1e300 : loops - 1;
            // Example with three loops and length 1000: a clip time of 4500 may wrap only twice,
            // to 2500, and the count drops to 1. The entry is then in its last pass and already
            // beyond the end, so the stop below puts it at the end progress instead of wrapping
            // on.
            double passes = 0;
            while (clipTime < 0 && passes < left) clipTime += L, ++passes;
            while (clipTime > L && passes < left) clipTime -= L, ++passes;
            if (loops != -1) loops = sint32(std::max(1.0, loops - passes));
          }
          // Progress runs from 0 to 1 in the direction of play: at speed -1 a clip time of 750 out
          // of 1000 is 0.25. Speed 0 counts as forwards. Times beyond the end in that direction
          // give 1.
          double p = speed < 0 ? (clipTime <= 0 ? 1 : (L - clipTime) / L) : (clipTime >= L ? 1 : clipTime / L);
          const bool stillLooping = loops > 1 || loops == -1;
          // Only the last pass stops at the end progress, and the clip time is then set from it:
          // length 1000, end 0.75, backwards gives 250. This needs no movement. A clip at speed 0
          // that was started at its end is pulled back to the end progress by its first update.
          if (!stillLooping && p >= endP - 0.000001) {
            p = endP;
            clipTime = L * (speed < 0 ? 1 - p : p);
          }
          progress = p;
        }
        started = true;
      }
      last = tick;
      // These asserts leave the test at the first mismatch. Clip time and loop count carry over
      // from step to step, so after one difference the following steps would only report the same
      // error again.
      ASSERT_EQ(e->GetLoopCount(), loops) << "tick " << tick;
      ASSERT_NEAR(e->GetClipTime(), clipTime, 1e-6 * (1 + L)) << "tick " << tick;
      ASSERT_NEAR(e->GetProgress(), progress, 1e-6) << "tick " << tick;
      EXPECT_FALSE(std::isnan(e->GetClipTime()) || std::isnan(e->GetProgress()));
      const int kind = pick(4);
      // One step in four on average covers one to three whole clip lengths plus 0 or 1 tick, which
      // lands on or just past a wrap. For lengths 0 and 0.25 the whole part is 0, so the step can
      // be 0 ticks; the second update at the same tick must then change nothing.
      tick += kind == 0 ? 1 + pick(16) : kind == 1 ? sint32(L) * (1 + pick(3)) + pick(2) : 1 + pick(300);
    }
  }
}

// A counted loop plays its passes and no more however the time is cut: one
// update over more passes than are left ends where many small updates end,
// with the same clip time, progress and loop count, and finished.
TEST(ClipEntry, OneLongUpdateEndsWhereManySmallOnesEnd) {
  // Backward cases start at clip time 1000, the far end, so that each first pass is a whole one,
  // as in the forward cases.
  const struct {
    const char* name;
    bool path;
    float speed, startClip;
    sint32 loops;
  } kCases[] = {
      {"clip, two passes, forwards", false, 1, 0, 2},
      {"clip, three passes, backwards", false, -1, 1000, 3},
      {"path, two passes, forwards", true, 1, 0, 2},
      {"path, three passes, backwards", true, -1, 1000, 3},
  };
  auto clip = Clip(1000);
  auto path = cJQRefPtr<StubPath>(new StubPath(1000));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Builds the same started entry anew for each way of cutting the time. A path of length 1000
    // at one unit per tick covers the same numbers as a clip of 1000 ticks, so both kinds share
    // one set of expectations. The update at tick 0 starts the entry before any time is measured.
    auto make = [&]() -> cJQRefPtr<cChoreoEntry> {
      cJQRefPtr<cChoreoEntry> e;
      if (c.path) {
        auto p = New<cChoreoPathEntry>();
        p->SetPath(path.get());
        p->SetRatePerTick(1);
        e = p.get();
      } else {
        auto k = New<cChoreoClipEntry>();
        k->SetClip(clip.get());
        e = k.get();
      }
      e->SetStartTime(0);
      e->SetSpeed(c.speed);
      e->SetClipTime(c.startClip);
      e->SetLoopCount(c.loops);
      e->Update(0);
      return e;
    };
    // Past the last pass by half a clip in one update, and in steps of 100.
    const sint32 end = 1000 * c.loops + 500;
    // Two passes forwards, end 2500: the single update may wrap once, to 1500, and stops at 1000.
    // In steps, the entry wraps at 1100 and stops at 2000. Three passes backwards, end 3500: 1000
    // - 3500 is -2500, two wraps give -500, and the entry stops at 0 with progress 1.
    auto once = make();
    once->Update(end);
    auto stepped = make();
    for (sint32 t = 100; t <= end; t += 100) stepped->Update(t);
    EXPECT_EQ(once->GetLoopCount(), stepped->GetLoopCount());
    EXPECT_NEAR(once->GetClipTime(), stepped->GetClipTime(), 1e-3);
    EXPECT_FLOAT_EQ(once->GetProgress(), stepped->GetProgress());
    EXPECT_FLOAT_EQ(once->GetProgress(), 1);
    EXPECT_FALSE(once->IsLooping());
    // The end time belongs to the update that sees the end, which comes later in the single long
    // step than in the small ones. So the two entries are not compared here; it is only checked
    // that the time was set.
    EXPECT_NE(once->GetEndTime(), kTimeMax);
  }
}

TEST(ClipEntry, ADriverSetsTheSpeedAndTheProgress) {
  auto driver = New<cChoreoClipEntry>();
  auto driverClip = Clip(2000);
  driver->SetClip(driverClip.get());
  driver->SetStartTime(0);
  auto e = New<cChoreoClipEntry>();
  auto clip = Clip(1000);
  e->SetClip(clip.get());
  e->SetStartTime(0);
  e->SetDriver(driver.get());
  e->Update(0);
  // Only the driven entry is updated, yet the driver must have moved as well: 500 of 2000 ticks is
  // progress 0.25. The driven speed is the ratio of the lengths, 1000 / 2000 = 0.5, which brings
  // both clips to the same progress, 250 of 1000.
  e->Update(500);
  EXPECT_FLOAT_EQ(driver->GetProgress(), 0.25f);
  EXPECT_FLOAT_EQ(e->GetSpeed(), 0.5f);
  EXPECT_FLOAT_EQ(e->GetClipTime(), 250);
  EXPECT_FLOAT_EQ(e->GetProgress(), 0.25f);

  // A paused clip keeps its time; its envelope still sets the weight.
  auto paused = New<cChoreoClipEntry>();
  paused->SetClip(clip.get());
  paused->SetStartTime(0);
  paused->SetClipTime(100);
  paused->SetClipPaused(true);
  cJQRefPtr<cBlendEnvelope> envelope(new cBlendEnvelope());
  // The fourth value is the held weight; the sixth to eighth are the blend-in, the blend-out and
  // the total in ticks. At tick 150 of a blend-in of 300 the weight is 0.5, although the clip time
  // stands still: the envelope runs on ticks since the start, not on clip time.
  envelope->Build({1, 0, 0, 1, 0, 300, 300, 1000});
  paused->SetEnvelope(envelope.get());
  paused->Update(150);
  EXPECT_EQ(paused->GetClipTime(), 100);
  EXPECT_FLOAT_EQ(paused->GetWeight(), 0.5f);
}

TEST(ClipEntry, TheBlendOutTakesOffTheClipTimeSinceItBegan) {
  auto e = New<cChoreoClipEntry>();
  auto clip = Clip(2000);
  e->SetClip(clip.get());
  e->SetStartTime(0);
  cJQRefPtr<cBlendEnvelope> envelope(new cBlendEnvelope());
  envelope->Build({1, 0, 0, 1, 0, 300, 300, 1000});
  e->SetEnvelope(envelope.get());
  e->Update(0);
  // The blend-out begins at 1000 - 300 = 700 and this update sees it 100 ticks late. The weight
  // belongs to tick 800, 1 - 100 / 300, while the start time and clip time of the blend-out are
  // taken back to 700.
  e->Update(800);
  EXPECT_TRUE(e->HasBlendOutStarted());
  EXPECT_EQ(e->GetState(), kEntryBlendingOut);
  EXPECT_EQ(e->GetBlendOutStartTime(), 700);
  EXPECT_FLOAT_EQ(e->GetBlendOutClipTime(), 700);
  EXPECT_NEAR(e->GetWeight(), 2.0f / 3.0f, 1e-5);
  // At the envelope's end the weight is 0 and the entry finishes (mode 5
  // needs the end progress too: the loop makes it run).
  e->SetEndMode(4);
  // The clip is only at 1000 of 2000 here, so the end time of 1000 comes from the entry finishing
  // by its weight and not from the clip reaching its end.
  e->Update(1000);
  EXPECT_TRUE(e->IsFinished());
  EXPECT_EQ(e->GetEndTime(), 1000);
}

// The blend-out clip time is where the clip stood when the blend-out began,
// however late the update that sees it: a clip that had stopped at its end
// (or the end progress) stays there, one that looped is wrapped by the loops
// it had left. Clip 1000, blend-out from tick 700 on (envelope total 1000).
TEST(ClipEntry, TheBlendOutClipTimeIsWhereTheClipStoodWhenItBegan) {
  struct sCase {
    const char* name;
    float speed, startClip, endProgress;
    sint32 loops, lateTick;
    float expected;
  };
  // In the first row the clip has stopped at 1000 by tick 1900; taking the 1200 late ticks off
  // that would give -200 instead of 700. Started at 500, the clip would be at 1200 by tick 700 and
  // so has stopped at 1000, or at 800 with end progress 0.8. In the two-loop row the clip time at
  // 1500 is 500 after one wrap; 500 - 800 is -300, and putting that pass back gives 700.
  const sCase cases[] = {
      {"once, updated after the end", 1, 0, 1, 1, 1900, 700},
      {"once, updated long after the end", 1, 0, 1, 1, 10000, 700},
      {"backwards, updated after the end", -1, 1000, 1, 1, 2500, 300},
      {"started late in the clip, stopped at its end", 1, 500, 1, 1, 1900, 1000},
      {"stopped at the end progress", 1, 500, 0.8f, 1, 1900, 800},
      {"two loops, blend-out in the first", 1, 0, 1, 2, 1500, 700},
      {"endless", 1, 0, 1, -1, 10000, 700},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto clip = Clip(1000);
    auto e = New<cChoreoClipEntry>();
    e->SetClip(clip.get());
    e->SetStartTime(0);
    e->SetSpeed(c.speed);
    e->SetClipTime(c.startClip);
    e->SetLoopCount(c.loops);
    e->SetEndProgress(c.endProgress);
    cJQRefPtr<cBlendEnvelope> envelope(new cBlendEnvelope());
    envelope->Build({1, 0, 0, 1, 0, 100, 300, 1000});
    e->SetEnvelope(envelope.get());
    e->Update(0);
    e->Update(c.lateTick);
    ASSERT_TRUE(e->HasBlendOutStarted());
    // The same tick for every row: the envelope counts from the start time, so speed, loops and
    // the end progress do not move the start of the blend-out, only the clip time that belongs to
    // it.
    EXPECT_EQ(e->GetBlendOutStartTime(), 700);
    EXPECT_NEAR(e->GetBlendOutClipTime(), c.expected, 1e-3f);
  }
}

TEST(ClipEntry, StateMachineEdges) {
  auto clip = Clip(1000);
  // Before the start: pending, no end time.
  auto early = New<cChoreoClipEntry>();
  early->SetClip(clip.get());
  early->SetStartTime(100);
  early->Update(50);
  EXPECT_EQ(early->GetState(), kEntryPending);
  EXPECT_EQ(early->GetEndTime(), kTimeMax);
  EXPECT_FALSE(early->HasStarted());

  // End mode 5 without an envelope never finishes by itself; the end time
  // is stamped at the first update past the end progress.
  auto ends = New<cChoreoClipEntry>();
  ends->SetClip(clip.get());
  ends->SetStartTime(0);
  ends->Update(0);
  ends->Update(1200);
  ends->Update(1500);
  EXPECT_FALSE(ends->IsFinished());
  EXPECT_EQ(ends->GetEndTime(), 1200);

  // Shifts leave the sentinels alone.
  auto shifted = New<cChoreoClipEntry>();
  shifted->ShiftTime(-500);
  EXPECT_EQ(shifted->GetStartTime(), kTimeMin);
  EXPECT_EQ(shifted->GetLastUpdateTime(), kTimeMin);
  EXPECT_EQ(shifted->GetEndTime(), kTimeMax);
  EXPECT_EQ(shifted->GetBlendOutStartTime(), kTimeMax);
  shifted->SetStartTime(1000);
  // This entry has no clip and still takes its start and last update times from the update. Both
  // must shift by the same -250, or the next update would measure a wrong span.
  shifted->Update(1000);
  shifted->ShiftTime(-250);
  EXPECT_EQ(shifted->GetStartTime(), 750);
  EXPECT_EQ(shifted->GetLastUpdateTime(), 750);

  // Raising the state.
  auto raised = New<cChoreoClipEntry>();
  // An entry that was never started or updated can still be finished from outside, and the given
  // tick becomes its end time. The second call asks for a lower state: the state only rises, so it
  // stays finished.
  raised->RaiseState(40, kEntryFinished, false);
  EXPECT_TRUE(raised->WasStateRaised());
  EXPECT_EQ(raised->GetState(), kEntryFinished);
  EXPECT_EQ(raised->GetEndTime(), 40);
  raised->RaiseState(50, kEntryPlaying, false);
  EXPECT_EQ(raised->GetState(), kEntryFinished);

  // End modes.
  const struct {
    // Read by mode: 2 is finished at once, 3 when the progress is at its end, 4 when the weight is
    // gone and the entry has started, 5 when weight and progress are both done. 7 stands for a
    // mode outside these and does not finish even with everything done.
    sint32 mode;
    float weight, progress;
    bool started, finished;
  } kModes[] = {{2, 1, 0, false, true},  {3, 1, 0.5f, false, false}, {3, 1, 1, false, true},
                {4, 0, 0, false, false}, {4, 0, 0, true, true},       {5, 0, 1, false, true},
                {5, 0.5f, 1, false, false}, {7, 0, 1, true, false}};
  for (const auto& m : kModes) {
    SCOPED_TRACE(m.mode);
    auto e = New<cChoreoClipEntry>();
    e->SetEndMode(m.mode);
    e->SetWeight(m.weight);
    e->SetProgress(m.progress);
    if (m.started) {
      e->SetStartTime(0);
      e->SetEndProgress(2);  // the update itself stamps nothing
      e->Update(0);
      // Put back before the check, so that the started rows are judged against the same end
      // progress as the others and differ from them only in having started.
      e->SetEndProgress(1);
    }
    EXPECT_EQ(e->IsFinished(), m.finished);
  }

  // Freezing drops the weight and the envelope.
  auto frozen = New<cChoreoClipEntry>();
  cJQRefPtr<cBlendEnvelope> envelope(new cBlendEnvelope());
  frozen->SetEnvelope(envelope.get());
  frozen->Freeze();
  EXPECT_TRUE(frozen->IsFrozen());
  EXPECT_EQ(frozen->GetWeight(), 0);
  EXPECT_EQ(frozen->GetEnvelope(), nullptr);
}

// ---------------------------------------------------------------- path entry

TEST(PathEntry, TravelsAlongThePath) {
  auto e = New<cChoreoPathEntry>();
  // With length 100 and a rate of 0.1 per tick the whole path takes 1000 ticks. Tick 500 is
  // therefore distance 50 and progress 0.5, with 50 / 0.1 = 500 ticks left and a planned end at
  // 1000; a distance of 20 takes 200 ticks.
  auto path = cJQRefPtr<StubPath>(new StubPath(100, 0.5f));
  e->SetPath(path.get());
  e->SetStartTime(0);
  e->SetRatePerSecond(100);  // 0.1 per tick
  EXPECT_FLOAT_EQ(e->GetRatePerTick(), 0.1f);
  e->SetOffset(cRigidTransform({0, 0, 1}, cQuaternion::Identity()), nullptr);
  e->SetEndHeading(2.0f);
  // A path entry refuses to be mirrored: the setter reports false and the flag stays off. Callers
  // that set it on any kind of entry, as Fill does below, get no mirrored path from it.
  EXPECT_FALSE(e->SetMirrored(true));
  EXPECT_FALSE(e->IsMirrored());
  e->Update(0);
  e->Update(500);
  EXPECT_FLOAT_EQ(e->GetClipTime(), 50);
  EXPECT_FLOAT_EQ(e->GetProgress(), 0.5f);
  EXPECT_EQ(*e->GetPositionOutput(), (cVector3{50, 0, 1}));
  EXPECT_FLOAT_EQ(e->GetHeading(), 0.5f);
  EXPECT_FLOAT_EQ(e->GetFinalHeading(), 0.5f);
  EXPECT_EQ(e->GetRemainingTicks(true), 500);
  EXPECT_EQ(e->GetPlannedEndTime(true), 1000);
  EXPECT_EQ(e->GetTicksForClipTime(20), 200);
  // 1200 ticks would be distance 120; the entry stops at 100. Before the end the final heading was
  // that of the path, 0.5, and only now does the end heading of 2.0 take its place.
  e->Update(1200);
  EXPECT_FLOAT_EQ(e->GetProgress(), 1);
  EXPECT_FLOAT_EQ(e->GetFinalHeading(), 2.0f);  // the end heading once at the end

  // Modes 2 and 3 keep the start heading.
  e->SetPathMode(2);
  // Differs from the path's heading of 0.5, so the check can tell which of the two was used. The
  // next update is needed because the heading is worked out there.
  e->SetStartHeading(0.25f);
  e->Update(1300);
  EXPECT_FLOAT_EQ(e->GetHeading(), 0.25f);

  // Mode 1: no distance, progress 0, fixed remaining ticks.
  auto turn = New<cChoreoPathEntry>();
  turn->SetPath(path.get());
  turn->SetPathMode(1);
  turn->SetStartTime(0);
  turn->SetRatePerTick(0.1f);
  // In mode 1 the rate has no effect: 100 ticks at 0.1 would be distance 10, yet the clip time
  // stays 0. The remaining ticks are this fixed number, counted from the last update, so the
  // planned end is 100 + 250 = 350.
  turn->SetFixedRemainingTicks(250);
  turn->Update(0);
  turn->Update(100);
  EXPECT_EQ(turn->GetClipTime(), 0);
  EXPECT_EQ(turn->GetProgress(), 0);
  EXPECT_EQ(turn->GetRemainingTicks(false), 250);
  EXPECT_EQ(turn->GetPlannedEndTime(false), 350);
  // Progress stays 0 in mode 1, so the end cannot be told from it. Phase 1 together with a
  // mode-one weight of 0 is what makes this entry count as finished.
  turn->SetPhase(1);
  turn->SetModeOneWeight(0);
  EXPECT_TRUE(turn->IsFinished());
}

TEST(PathEntry, HeadingWindowAndPathsOfLengthZero) {
  auto e = New<cChoreoPathEntry>();
  auto flat = cJQRefPtr<StubPath>(new StubPath(0));
  e->SetPath(flat.get());
  e->SetStartTime(0);
  e->SetRatePerTick(0.1f);
  // 0.95 pi is about 2.985, so 3.0 lies just past the limit. On a path of length 0 the entry is at
  // its end at once, so heading and final heading both show the end heading, turned to -3.2832.
  e->SetEndHeading(3.0f);
  e->Update(0);
  e->Update(100);
  // 3.0 is above 0.95 pi: the turn goes the other way.
  EXPECT_NEAR(e->GetHeading(), 3.0f - kTwoPi, 1e-5);
  EXPECT_NEAR(e->GetFinalHeading(), 3.0f - kTwoPi, 1e-5);

  // Looping on a path of length 0: the distance grows unwrapped, and a
  // blend-out neither takes off nor wraps; nothing loops endlessly.
  auto loop = New<cChoreoPathEntry>();
  loop->SetPath(flat.get());
  loop->SetStartTime(0);
  loop->SetRatePerTick(1000.0f);
  loop->SetLoopCount(-1);
  cJQRefPtr<cBlendEnvelope> envelope(new cBlendEnvelope());
  // The blend-out begins at 300 - 100 = 200, so the update at 250 sees it 50 ticks late. On a path
  // with a length, 50 * 1000 would come off the distance; here 250000 stays as it is. Wrapping by
  // a length of 0 would never bring the distance into range, so it must not be tried.
  envelope->Build({1, 0, 0, 1, 0, 100, 100, 300});
  loop->SetEnvelope(envelope.get());
  loop->Update(0);
  loop->Update(250);
  EXPECT_FLOAT_EQ(loop->GetClipTime(), 250000);
  EXPECT_TRUE(loop->HasBlendOutStarted());
  EXPECT_FLOAT_EQ(loop->GetBlendOutClipTime(), 250000);
}

// ---------------------------------------------------------------- controller nodes

// A controller node that is a locomotion node and a look-at controller at
// once, logging what the entries ask of it.
class StubNode final : public cIAnimControllerNode, public cILocomotionNode, public cILookAtController {
 public:
  explicit StubNode(Log* l) : log(l) {}
  // The three bases lie at different addresses within the object, so each id needs the cast to its
  // own interface before the pointer goes out as void. Each successful answer adds a reference
  // that the caller has to release. An unknown id leaves the out pointer untouched.
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out) return false;
    if (iid == 1 || iid == kIIDAnimControllerNode)
      *out = static_cast<cIAnimControllerNode*>(this);
    else if (iid == kIIDLocomotionNode)
      *out = static_cast<cILocomotionNode*>(this);
    else if (iid == kIIDLookAtController)
      *out = static_cast<cILookAtController*>(this);
    else
      return false;
    AddRef();
    return true;
  }
  // The count starts at 0, so the first holder brings it to 1 and the last Release deletes the
  // node. A node created with new has to go into a reference pointer before anyone adds and
  // releases a reference, or that release would delete it.
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override {
    if (--refs == 0) {
      delete this;
      return 0;
    }
    return refs;
  }
  void UpdateNode(sint32 tick) override { log->push_back("node update " + std::to_string(tick)); }
  void ShiftTime(sint32) override {}
  void SetPlayedEntry(cIChoreoEntry*) override {}
  void SetLayer(sint32) override {}
  void SetOwnerObject(cIChoreoController*) override {}
  cIChannelDriver* GetJoint(sint32) override { return nullptr; }
  void AddJoint(cIChannelDriver*) override {}
  void InsertJoint(cIChannelDriver*) override {}
  void RemoveJointAt(sint32) override {}
  bool Bind() override { return true; }
  void Unbind(bool) override {}
  cIChoreoEntry* GetPlayedEntry() override { return nullptr; }
  cIChoreoController* GetOwnerObject() override { return nullptr; }
  sint32 GetLayer() override { return 0; }
  sint32 IndexOfJoint(cIChannelDriver*) override { return -1; }
  sint32 GetJointCount() override { return 0; }
  sint32 GetClassConstant() override { return 0; }
  // The two digits are the flags in argument order, so "stop 10" means stop the clip and do not go
  // idle.
  void StopLocomotion(bool stopClip, bool idle) override {
    log->push_back(std::string("stop ") + (stopClip ? "1" : "0") + (idle ? "1" : "0"));
  }
  void ResetLocomotion() override { log->push_back("reset"); }
  void AddLookEntry(cIChoreoEntry*) override {}
  void RemoveLookEntry(sint32) override {}
  void SetLookState(cIChoreoEntry*, sint32, sint32, sint32, float) override {}
  void RestartLook(cIChoreoEntry*, const cVector3&, sint32, sint32, float) override {}
  cIChoreoEntry* GetLookEntry(sint32) override { return nullptr; }
  sint32 IndexOfLookEntry(cIChoreoEntry*) override { return -1; }
  sint32 LookEntryCount() override { return 0; }
  sint32 GetLastPassTime() override { return 0; }
  cIChoreoEntry* GetActiveEntry() override { return active; }
  float GetLookEndTime() override { return endTime; }
  sint32 GetLookState() override { return kLookStateNone; }
  const void* GetCurrentRotationRecord() override { return nullptr; }

  // Borrowed, not owned: the log has to outlive the node. The test declares it before the node, so
  // it is destroyed after it.
  Log* log;
  uint32 refs = 0;
  // A plain pointer without a reference. The test sets it to make an entry the active one and
  // clears it again before the queue is emptied.
  cIChoreoEntry* active = nullptr;
  float endTime = 0;
};

// A controller that answers one more id and holds one node for every entry.
class NodeController final : public Counted<cIChoreoController, kIIDChoreoController> {
 public:
  NodeController(uint32 id, sint32 p, StubNode* n) : extra(id), priority(p), node(n) {}
  // The extra id lets one class stand in for the clip, locomotion and IK controllers, chosen at
  // construction. Whatever it does not match goes on to the base class, so the controller still
  // answers its common ids.
  bool QueryInterface(uint32 iid, void** out) override {
    if (out && iid == extra) {
      *out = static_cast<cIChoreoController*>(this);
      AddRef();
      return true;
    }
    return Counted::QueryInterface(iid, out);
  }
  void Update(sint32) override {}
  void ShiftTime(sint32) override {}
  void SetQueue(cIChoreoQueue*) override {}
  cIAnimControllerNode* FindChildByKey(cIChoreoEntry*) override { return node.get(); }
  cIAnimControllerNode* GetChild(sint32) override { return node.get(); }
  bool AddChild(cIAnimControllerNode*, cIChoreoEntry*) override { return false; }
  void RemoveChildAt(sint32) override {}
  void RemoveAllChildren() override {}
  bool OnEntry(cIChoreoEntry*, bool added) override { return !added; }
  cIChoreoQueue* GetQueue() override { return nullptr; }
  sint32 GetLastUpdateTime() override { return kTimeMin; }
  // Passes the question on to the node whatever the index, so the reference handed out is one on
  // the node and not on this controller.
  bool FindChild(uint32 iid, void** out, sint32) override { return node->QueryInterface(iid, out); }
  sint32 IndexOfChild(cIAnimControllerNode*) override { return 0; }
  sint32 ChildCount() override { return 1; }
  sint32 GetPriority() override { return priority; }
  uint32 extra;
  sint32 priority;
  cJQRefPtr<StubNode> node;
};

// Clip entries with blend envelopes on a real queue, driven over seeded
// time steps (0, one tick, small, huge, backwards) with a finish pass each
// step, against a plain reference of the rules: the envelope weight at the
// ticks since the start, the state rising 0 -> 1 -> 2 -> 3, the blend-out
// start tick, time shifts of the whole queue, the end tick stamped when the clip reaches its end, finished
// entries frozen and removed in the same pass, endless entries kept until
// their state is raised, and the queue on the manager's list 0 exactly
// while it holds entries.
TEST(ChoreoQueueOverTime, EntriesMatchTheRulesOverSeededSteps) {
  // One entry twice: the plain reference state and the real entry it is compared with. The
  // reference to the real entry is held here so that it can still be examined after the queue has
  // let it go. An end time of kTimeMax means not ended yet, a last time of kTimeMin never updated.
  struct Ref {
    sint32 start = 0;
    float clip = 0, blendIn = 0, blendOut = 0, total = 0, sustain = 1;
    bool endless = false, hasEnvelope = true;
    sint32 state = 0, endTime = kTimeMax, last = kTimeMin, blendOutTick = kTimeMax;
    bool started = false, blendOutStarted = false, gone = false;
    float clipTime = 0, progress = 0, weight = 1;
    cJQRefPtr<cChoreoClipEntry> real;
    // Takes ticks since the start. With blend-in 50, blend-out 200, total 350 and sustain 0.5 the
    // hold lasts 100: 25 gives 0.25, 100 gives 0.5, 250 is 100 ticks into the blend-out and gives
    // 0.25, and from 350 on it is 0. A ramp of 0 is never divided by, because the comparisons
    // before each division rule it out.
    float Envelope(float c) const {
      // Blend-in 0 -> sustain, hold, blend-out sustain -> 0 (mode 0, no corners).
      const float hold = total - blendIn - blendOut;
      if (c < blendIn) return c <= 0 ? 0.0f : c * sustain / blendIn;
      c -= blendIn;
      if (c < hold) return sustain;
      c -= hold;
      if (c <= 0) return sustain;
      return c < blendOut ? sustain - c * sustain / blendOut : 0.0f;
    }
    // Not a plain question: it raises the state to 3 once weight and progress are both done, and
    // then stamps the end time from the last update. Endless entries are left out, so they get
    // there only when their state is raised from outside.
    bool Finished() {
      if (state != 3 && !endless && weight <= 0.001f && progress >= 1 - 0.000001f) state = 3;
      if (state == 3 && endTime == kTimeMax && last != kTimeMin) endTime = last;
      return state == 3;
    }
    void Update(sint32 t) {
      const float d = float(sint64(t) - start);
      // A second update at the same tick moves nothing. When time runs backwards but stays after
      // the start, the span is negative and the clip time falls by as much. Before the start the
      // clip time stands still.
      if (t != last) {
        if (d >= 0) {
          const float span = float(sint64(t) - (started ? last : start));
          clipTime += span;
          if (endless) {
            while (clipTime < 0) clipTime += clip;
            while (clipTime > clip) clipTime -= clip;
          }
          float p = clipTime >= clip ? 1.0f : clipTime / clip;
          if (!endless && p >= 1 - 0.000001f) p = 1, clipTime = clip;
          progress = p;
        }
        // Also done before the start: ticks since the start are negative there, so a waiting entry
        // with an envelope has weight 0. Without an envelope the weight stays 1, so such an entry
        // reaches its end time but never finishes by itself.
        if (hasEnvelope) weight = Envelope(d);
      }
      if (t >= start) {
        if (!started) started = true, state = std::max(state, 1);
        if (!blendOutStarted && hasEnvelope && blendOut > 0) {
          const float f = d - (total - blendOut);
          // f is how many ticks ago the blend-out was due, so t - f is the tick it began. Start
          // 100, total 350, blend-out 200 and t = 400 give d = 300, f = 150 and tick 250. A
          // blend-out that would begin at or after an end time already stamped does not start.
          if (f >= 0 && std::trunc(double(t) - double(f)) < double(endTime)) {
            blendOutStarted = true;
            state = std::max(state, 2);
            blendOutTick = sint32(std::trunc(double(t) - double(f)));
          }
        }
      }
      // Set before Finished is asked, since Finished stamps the end time from it.
      last = t;
      // The end time is stamped when the clip reaches its end, even if the weight is not gone yet.
      // The entry may therefore carry an end time for many steps and still be in the queue. A time
      // stamped earlier is kept.
      if ((progress < 1 - 0.000001f || endless) && !Finished()) return;
      if (endTime == kTimeMax) endTime = t;
    }
  };

  const float clips[] = {1, 40, 300, 1000};
  const float ramps[] = {0, 1, 50, 200};
  for (uint32 seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto queue = NewQueue();
    auto manager = NewManager();
    manager->AddQueue(queue.get());
    std::vector<Ref> refs;
    sint32 tick = pick(200) - 100;
    auto add = [&]() {
      Ref r;
      r.start = tick + pick(400) - 100;
      r.clip = clips[pick(4)];
      r.blendIn = ramps[pick(4)];
      r.blendOut = ramps[pick(4)];
      // The total is never shorter than both ramps together, so the hold is 0, 100 or 200 ticks
      // and the reference needs no rule for overlapping ramps.
      r.total = r.blendIn + r.blendOut + float(pick(3) * 100);
      r.sustain = pick(2) ? 1.0f : 0.5f;
      r.endless = pick(4) == 0;
      r.hasEnvelope = pick(6) != 0;
      r.real = New<cChoreoClipEntry>();
      auto clip = Clip(r.clip);
      r.real->SetClip(clip.get());
      r.real->SetStartTime(r.start);
      r.real->SetLoopCount(r.endless ? -1 : 1);
      if (r.hasEnvelope) {
        auto envelope = New<cBlendEnvelope>();
        // A failed assert returns from this lambda only, not from the test; the macro also
        // requires the lambda to return nothing.
        ASSERT_TRUE(envelope->Build(1, 0, 0, r.sustain, 0, r.blendIn, r.blendOut, r.total, false, 0, 0, 0, 0));
        r.real->SetEnvelope(envelope.get());
      }
      queue->AddEntry(r.real.get());
      refs.push_back(std::move(r));
    };
    for (int i = 0, n = 1 + pick(4); i < n; ++i) add();
    for (int step = 0; step < 60; ++step) {
      const int kind = pick(10);
      if (kind == 0) {
        // Nothing moves.
      } else if (kind == 1) {
        tick -= 1 + pick(100);  // backwards
      } else if (kind == 2) {
        tick += 100000 + pick(1000000);  // huge
      } else if (kind == 3) {
        tick += 1;
      } else {
        tick += 1 + pick(120);
      }
      if (pick(8) == 0) add();
      if (pick(10) == 0) {
        // The clock wrapped: every time moves by the same amount, sentinels stay.
        const sint32 delta = pick(2) ? -tick : pick(2001) - 1000;
        // Half of the shifts move the present tick to 0. Start, last update, end and blend-out
        // ticks move together with the clock, so the spans between them, and with them weight and
        // progress, must be the same as without the shift. Entries already gone have left the
        // queue and are not shifted.
        queue->ShiftTime(delta);
        tick += delta;
        for (Ref& r : refs) {
          if (r.gone) continue;
          r.start += delta;
          if (r.last != kTimeMin) r.last += delta;
          if (r.endTime != kTimeMax) r.endTime += delta;
          if (r.blendOutTick != kTimeMax) r.blendOutTick += delta;
        }
      }
      if (pick(12) == 0) {
        // A state raised from outside: the entry finishes at that tick.
        for (Ref& r : refs)
          if (!r.gone) {
            // In this test this is the only way out for an endless entry or for one without an
            // envelope. It also hits entries that have not started. One entry is raised per step
            // at most.
            r.real->RaiseState(tick, kEntryFinished, false);
            r.state = 3;
            r.endTime = tick;
            break;
          }
      }
      queue->Update(tick, false, false, true, 0);
      // Comes before the checks, because they read both the entries in the queue and the manager's
      // list.
      manager->ProcessPendingRemovals();
      for (Ref& r : refs) {
        if (r.gone) continue;
        r.Update(tick);
        // A gone entry is taken as frozen, so its expected weight is 0 whatever the envelope said
        // at this tick. This matters for raised entries, which may leave in the middle of their
        // hold.
        if (r.Finished()) r.gone = true, r.weight = 0;
      }
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + " tick " +
                   std::to_string(tick));
      sint32 inQueue = 0;
      for (size_t i = 0; i < refs.size(); ++i) {
        Ref& r = refs[i];
        cChoreoClipEntry* e = r.real.get();
        SCOPED_TRACE("entry " + std::to_string(i) + " start " + std::to_string(r.start) + " clip " +
                     std::to_string(r.clip) + " in " + std::to_string(r.blendIn) + " out " +
                     std::to_string(r.blendOut) + " total " + std::to_string(r.total) +
                     (r.endless ? " endless" : "") + (r.hasEnvelope ? "" : " no envelope"));
        ASSERT_EQ(e->IsFrozen(), r.gone);
        ASSERT_EQ(e->GetQueue() != nullptr, !r.gone);
        ASSERT_EQ(queue->IndexOfEntry(e) >= 0, !r.gone);
        if (!r.gone) ++inQueue;
        ASSERT_EQ(e->GetState(), r.state);
        ASSERT_FALSE(std::isnan(e->GetWeight()) || std::isnan(e->GetProgress()) || std::isnan(e->GetClipTime()));
        ASSERT_NEAR(e->GetWeight(), r.weight, 1e-4);
        // The reference stops updating once an entry is gone, so from here on only entries still
        // in the queue can be compared.
        if (r.gone) continue;
        ASSERT_NEAR(e->GetProgress(), r.progress, 1e-5);
        ASSERT_NEAR(e->GetClipTime(), r.clipTime, 1e-3);
        ASSERT_EQ(e->GetEndTime(), r.endTime);
        ASSERT_EQ(e->HasBlendOutStarted(), r.blendOutStarted);
        ASSERT_EQ(e->GetBlendOutStartTime(), r.blendOutTick);
      }
      ASSERT_EQ(queue->EntryCount(), inQueue);
      ASSERT_EQ(manager->IndexOfListedQueue(queue.get(), 0) >= 0, inQueue > 0);
    }
    manager->Detach();
  }
}

TEST(ChoreoEntryNodes, UpdateWithIKStopPathFreezeAndTheLookAtTime) {
  Log log;
  cJQRefPtr<StubNode> node(new StubNode(&log));
  auto queue = NewQueue();
  // All three controllers hold the same node, so a log line shows that the node was reached but
  // not through which controller. The order of the log and its exact length carry the checks.
  queue->AddController(cJQRefPtr<NodeController>(new NodeController(kIIDChoreoClipController, 4, node.get())).get());
  queue->AddController(
      cJQRefPtr<NodeController>(new NodeController(kIIDChoreoLocomotionController, 1, node.get())).get());
  queue->AddController(cJQRefPtr<NodeController>(new NodeController(kIIDChoreoIKController, 3, node.get())).get());

  auto clip = New<cChoreoClipEntry>();
  queue->AddEntry(clip.get());
  clip->SetStartTime(0);
  // The last argument asks for the nodes to be updated at the given tick. The comparison is exact:
  // the shared node must be updated once, although three controllers lead to it.
  clip->RaiseState(30, kEntryBlendingOut, true);
  EXPECT_EQ(log, Log{"node update 30"});
  EXPECT_EQ(clip->GetState(), kEntryBlendingOut);

  // StopPath of a running path entry goes through its locomotion node.
  log.clear();
  auto path = New<cChoreoPathEntry>();
  queue->AddEntry(path.get());
  path->SetStartTime(0);
  path->SetLoopCount(-1);
  // The entry has to be running for the stop to go to the node. StopPath then turns the endless
  // count into a last pass and leaves the state at playing; it does not finish the entry.
  path->Update(0);
  path->StopPath(50, true, false);
  EXPECT_EQ(path->GetLoopCount(), 1);
  EXPECT_EQ(path->GetState(), kEntryPlaying);
  path->Freeze();
  EXPECT_EQ(log, (Log{"stop 10", "reset"}));

  // Without a weight it just finishes.
  auto quiet = New<cChoreoPathEntry>();
  quiet->StopPath(60, false, true);
  EXPECT_EQ(quiet->GetState(), kEntryFinished);
  EXPECT_EQ(quiet->GetEndTime(), 60);
  // 0.001 is the largest weight that the finish rule in the reference above still counts as gone.
  EXPECT_FLOAT_EQ(quiet->GetWeight(), 0.001f);

  // The look-at entry's time comes from the look-at controller while it is
  // the active entry.
  auto look = New<cChoreoLookAtEntry>();
  queue->AddEntry(look.get());
  look->SetStartTime(0);
  look->Update(10);
  // A fraction above one half, so 250 shows that the time is rounded; cutting it off would give
  // 249. The value is taken as ticks still to go, which makes the planned end 10 + 250 = 260.
  node->endTime = 249.6f;
  EXPECT_EQ(look->GetRemainingTicks(false), 0);
  node->active = look.get();
  EXPECT_EQ(look->GetRemainingTicks(false), 250);
  EXPECT_EQ(look->GetPlannedEndTime(false), 260);
  EXPECT_EQ(look->GetTicksForClipTime(100), 100);
  EXPECT_EQ(look->GetTicksForClipTime(1000), 250);
  node->active = nullptr;
  queue->Clear(true);
}

// ---------------------------------------------------------------- estimates

TEST(ChoreoEntryEstimates, EachClass) {
  auto clip = Clip(1000);
  auto e = New<cChoreoClipEntry>();
  e->SetClip(clip.get());
  e->SetStartTime(0);
  // At speed 2 a clip of 1000 takes 500 ticks and a clip time of 300 takes 150. 5000 would take
  // 2500, more than the 500 left, so the answer is 500.
  e->SetSpeed(2);
  EXPECT_EQ(e->GetRemainingTicks(true), kTimeMax);  // never updated
  e->Update(0);
  EXPECT_EQ(e->GetRemainingTicks(true), 500);
  EXPECT_EQ(e->GetPlannedEndTime(true), 500);
  EXPECT_EQ(e->GetTicksForClipTime(300), 150);
  EXPECT_EQ(e->GetTicksForClipTime(5000), 500);  // limited to what is left
  EXPECT_EQ(e->GetTicksForClipTime(0), 0);
  // The flag chooses between the present pass and all of them: false gives 3 * 500 = 1500, true
  // still 500. For an endless entry the first has no end and is kTimeMax.
  e->SetLoopCount(3);
  EXPECT_EQ(e->GetRemainingTicks(false), 1500);
  EXPECT_EQ(e->GetRemainingTicks(true), 500);
  e->SetLoopCount(-1);
  EXPECT_EQ(e->GetRemainingTicks(false), kTimeMax);
  EXPECT_EQ(e->GetPlannedEndTime(false), kTimeMax);
  e->SetLoopCount(1);
  // 1000 / 1e-9 is 1e12 ticks, while a sint32 ends near 2.1e9. The planned end must saturate too,
  // or adding the last update to kTimeMax could overflow.
  e->SetSpeed(1e-9f);  // far past 32 bits: saturates
  EXPECT_EQ(e->GetRemainingTicks(true), kTimeMax);
  EXPECT_EQ(e->GetPlannedEndTime(true), kTimeMax);
  e->SetSpeed(0);
  EXPECT_EQ(e->GetTicksForClipTime(10), kTimeMax);

  auto noClip = New<cChoreoClipEntry>();
  // Without a clip the only time left is the wait for the start: 300 - 100 = 200, and the planned
  // end is the start itself.
  noClip->SetStartTime(300);
  noClip->Update(100);
  EXPECT_EQ(noClip->GetRemainingTicks(true), 200);
  EXPECT_EQ(noClip->GetPlannedEndTime(true), 300);

  // A look-at entry without a look-at controller.
  auto look = New<cChoreoLookAtEntry>();
  EXPECT_EQ(look->GetRemainingTicks(false), kTimeMax);
  look->SetStartTime(0);
  look->Update(10);
  EXPECT_EQ(look->GetRemainingTicks(false), 0);
  EXPECT_EQ(look->GetPlannedEndTime(false), 10);
  // A look-at entry ignores loop count and speed; both read back as 1. Fill below sets them on
  // every kind of entry, so they do not show in a look-at form.
  look->SetLoopCount(5);
  look->SetSpeed(3);
  EXPECT_EQ(look->GetLoopCount(), 1);
  EXPECT_EQ(look->GetSpeed(), 1);
}

// ---------------------------------------------------------------- stream forms

std::string Saved(cIChoreoEntry* e) {
  cJQRefPtr<cJQMemoryStream> s(new cJQMemoryStream());
  // A plain expectation, because the fatal asserts of gtest cannot be used in a function that
  // returns a value.
  EXPECT_TRUE(e->Write(*s));
  return std::string(reinterpret_cast<const char*>(s->GetData()), s->GetSize());
}

bool Load(cIChoreoEntry* e, const std::string& bytes) {
  cJQRefPtr<cJQMemoryStream> s(new cJQMemoryStream());
  if (!bytes.empty()) s->WriteBytes(bytes.data(), uint32(bytes.size()));
  return e->Read(*s);
}

std::vector<uint32> Words(const std::string& b) {
  // A length that is not a multiple of 4 would lose its last bytes here without a word, so the
  // caller checks the size first.
  std::vector<uint32> w(b.size() / 4);
  std::memcpy(w.data(), b.data(), w.size() * 4);
  return w;
}

uint32 Bits(float f) {
  uint32 u;
  std::memcpy(&u, &f, 4);
  return u;
}

void Fill(cIChoreoEntry* e) {
  // The values differ from each other as far as their types allow, so that two fields swapped in a
  // stream form change the saved bytes. The rotation has length 1, since 0.36 + 0.64 = 1.
  e->SetStartTime(100);
  e->SetProgress(0.25f);
  e->SetEndProgress(0.75f);
  e->SetEndMode(3);
  e->SetUserWord(6);
  e->SetWeight(0.5f);
  e->SetMirrored(true);
  e->SetLoopCount(4);
  e->SetSpeed(-2);
  e->SetUserFloat(1.5f);
  e->SetOffset(cRigidTransform({1, 2, 3}, {0, 0, 0.6f, 0.8f}), nullptr);
  e->SetAnchorTransform(cRigidTransform({4, 5, 6}, cQuaternion::Identity()));
  e->SetUserFlag2(false);
  e->SetClipTime(33);
}

TEST(ChoreoEntryStream, TheClipFormWordByWord) {
  auto e = New<cChoreoClipEntry>();
  Fill(e.get());
  const std::string bytes = Saved(e.get());
  // 49 words of 4 bytes: 18 before the transforms, three transforms of 8 words, and 7 after them.
  // The entry has neither clip nor envelope, so nothing of variable length is in between.
  ASSERT_EQ(bytes.size(), 196u);
  const std::vector<uint32> expected = {
      0xC9DE69B6, 1, 0x3AFF30DB, 7, 0, 0, 100, uint32(kTimeMax), Bits(0.25f), Bits(0.75f), 3, 6, Bits(0.5f), 0, 1, 4,
      Bits(-2), Bits(1.5f),
      // offset, anchor, root anchor: translation, rotation, 1.0
      Bits(1), Bits(2), Bits(3), 0, 0, Bits(0.6f), Bits(0.8f), Bits(1), Bits(4), Bits(5), Bits(6), 0, 0, 0, Bits(1),
      Bits(1), 0, 0, 0, 0, 0, 0, Bits(1), Bits(1),
      uint32(kTimeMin), 0, 0, uint32(kTimeMax), Bits(kFloatTimeInfinite), 0, Bits(33)};
  EXPECT_EQ(Words(bytes), expected);
}

TEST(ChoreoEntryStream, EveryFormReadsBackAndShortFormsChangeNothing) {
  cJQRefPtr<cBlendEnvelope> envelope(new cBlendEnvelope());
  envelope->Build({1, 0, 0, 1, 0, 300, 300, 1000, true});
  std::vector<cJQRefPtr<cIChoreoEntry>> sources = {
      cJQRefPtr<cIChoreoEntry>(new cChoreoClipEntry()), cJQRefPtr<cIChoreoEntry>(new cChoreoPathEntry()),
      cJQRefPtr<cIChoreoEntry>(new cChoreoLookAtEntry())};
  for (auto& source : sources) {
    SCOPED_TRACE(source->GetKind());
    Fill(source.get());
    source->SetEnvelope(envelope.get());
    if (source->GetKind() == 4) {
      cIChoreoLookAtEntry* look = nullptr;
      // The answer carries a reference of its own, which is released after the fields are set.
      ASSERT_TRUE(source->QueryInterface(kIIDChoreoLookAtEntry, reinterpret_cast<void**>(&look)));
      look->SetLookAtName("door");
      look->SetTurnSpeed(2);
      look->SetReturnSpeed(3);
      look->SetInsist(true);
      look->SetLookState(9902);
      look->Release();
    }
    const std::string bytes = Saved(source.get());
    cJQRefPtr<cIChoreoEntry> back;
    back.Attach(static_cast<cIChoreoEntry*>(source->GetKind() == 1   ? NewChoreoClipEntry()
                                            : source->GetKind() == 2 ? NewChoreoPathEntry()
                                                                     : NewChoreoLookAtEntry()));
    back->AddRef();
    ASSERT_TRUE(Load(back.get(), bytes));
    // Comparing the saved bytes covers every field that is in the form at once, without a getter
    // for each.
    EXPECT_EQ(Saved(back.get()), bytes);
    EXPECT_FLOAT_EQ(back->GetEnvelope()->GetDuration(), 1000);

    // Taken before the bad loads and compared after all of them. A failed read must therefore
    // leave the entry whole, which rules out setting fields while the stream may still run out.
    const std::string before = Saved(back.get());
    for (size_t cut = 0; cut < bytes.size(); ++cut)
      EXPECT_FALSE(Load(back.get(), bytes.substr(0, cut))) << cut;
    // Garbage inside the envelope.
    std::string bad = bytes;
    // A look-at form puts 8 bytes, its class id and version, in front of the clip form. Then come
    // the clip form's own 8 bytes and 12 words, and 16 bytes further on the count: byte 72 in clip
    // and path forms, 80 in look-at forms.
    const size_t envelopeCount = (source->GetKind() == 4 ? 8 : 0) + 8 + 12 * 4 + 16;
    // The largest sint32, far more elements than the stream holds. The reader has to refuse it and
    // not make room for it first.
    const sint32 huge = 0x7FFFFFFF;
    bad.replace(envelopeCount, 4, reinterpret_cast<const char*>(&huge), 4);
    EXPECT_FALSE(Load(back.get(), bad));
    EXPECT_EQ(Saved(back.get()), before);
  }
}

TEST(ChoreoEntryStream, LookAtFormsOfEachVersion) {
  auto clipForm = Saved(New<cChoreoClipEntry>().get());
  auto form = [&](uint32 version, bool extraVector, bool returnSpeed, bool insist) {
    cJQRefPtr<cJQMemoryStream> s(new cJQMemoryStream());
    s->WriteUInt32(kClsidChoreoLookAtEntry);
    s->WriteUInt32(version);
    s->WriteBytes(clipForm.data(), uint32(clipForm.size()));
    cJQString name;
    name.AssignCString("lamp");
    s->WriteString(name);
    // Only version 2 has this vector, and no getter shows it. A reader that did not step over it
    // would take its 1 for the turn speed, which the check for 1.25 would catch.
    if (extraVector) cVector3(1, 2, 3).Write(*s);
    s->WriteFloat32(1.25f);
    if (returnSpeed) s->WriteFloat32(0.75f);
    s->WriteInt32(1000);
    s->WriteInt32(9903);
    s->WriteInt32(400);
    if (insist) s->WriteInt32(1);
    return std::string(reinterpret_cast<const char*>(s->GetData()), s->GetSize());
  };
  // The return speed is in the form only from version 5 on; before that it takes the turn speed,
  // 1.25. The insist word comes with version 4, and versions 2 and 3 must read as false.
  const struct {
    uint32 version;
    bool extra, back, insist;
    float wantReturn;
    bool wantInsist;
  } kVersions[] = {{2, true, false, false, 1.25f, false},
                   {3, false, false, false, 1.25f, false},
                   {4, false, false, true, 1.25f, true},
                   {5, false, true, true, 0.75f, true}};
  for (const auto& v : kVersions) {
    SCOPED_TRACE(v.version);
    auto look = New<cChoreoLookAtEntry>();
    // Set before loading so that versions 2 and 3, which have no insist word, must turn it off
    // themselves. Left at its old value, it would fail the check.
    look->SetInsist(true);
    const std::string bytes = form(v.version, v.extra, v.back, v.insist);
    ASSERT_TRUE(Load(look.get(), bytes));
    EXPECT_STREQ(look->GetLookAtName(), "lamp");
    EXPECT_EQ(look->GetTurnSpeed(), 1.25f);
    EXPECT_EQ(look->GetReturnSpeed(), v.wantReturn);
    EXPECT_EQ(look->GetInsist(), v.wantInsist);
    EXPECT_EQ(look->GetLookState(), 9903);
    EXPECT_EQ(look->GetHoldTime(), 400);
    // One byte short is enough to fail in each version, so the last word of every layout is really
    // needed and none is filled in from a default.
    EXPECT_FALSE(Load(look.get(), bytes.substr(0, bytes.size() - 1)));
  }
}

}  // namespace
