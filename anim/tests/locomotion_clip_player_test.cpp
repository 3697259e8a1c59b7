// The locomotion clip player on a path entry and a fixed speed source: its
// entries, fades, ramp, rates and phase.
#include <gtest/gtest.h>

#include "anim/data/AnimResource.h"
#include "anim/runtime/ChoreoEntry.h"
#include "anim/runtime/LocomotionClipPlayer.h"

namespace {

class FixedSpeed final : public cILocomotionSpeedSource {
 public:
  explicit FixedSpeed(float s) : speed(s) {}
  float GetLocomotionSpeed() override { return speed; }
  float speed;
};

cJQRefPtr<cAnimResource> PlayerClip(uint32 kind, float duration, float speed) {
  cJQRefPtr<cAnimResource> r(new cAnimResource());
  r->SetMode(kind);
  r->SetDuration(duration);
  r->SetValue8(speed);
  return r;
}
cIJQUnknown* AsUnknown(const cJQRefPtr<cAnimResource>& clip) { return static_cast<cIAnimResource*>(clip.get()); }

struct PlayerWorld {
  PlayerWorld() {
    path = new cChoreoPathEntry();
    path->SetEndMode(0);  // finishes only when told
    path->SetSpeed(1.0f);
    path->SetWeight(1.0f);
    player = new cLocomotionClipPlayer();
  }
  // The path entry at progress v.
  bool At(float v, sint32 tick = 100) {
    path->SetClipTime(v);
    return player->Update(tick, &speed, path.get());
  }
  cJQRefPtr<cChoreoPathEntry> path;
  cJQRefPtr<cLocomotionClipPlayer> player;
  FixedSpeed speed{1.0f};
};

TEST(LocomotionClipPlayer, MakesItsEntryInReachAndKeepsTheCyclePhase) {
  PlayerWorld w;
  auto cycle = PlayerClip(11, 1000.0f, 1.0f);
  w.player->SetMainClip(AsUnknown(cycle));
  w.player->SetStart(2.0f);
  w.player->SetEnd(10.0f);
  w.player->SetSpeedAtStart(2.0f);  // distance per cycle
  w.player->SetSpeedAtEnd(2.0f);
  w.player->SetPhaseOrigin1(2.0f);
  w.player->SetPhaseOrigin2(2.0f);
  w.path->SetRatePerTick(0.004f);
  EXPECT_FALSE(w.At(1.0f));  // not yet in reach: nothing made
  EXPECT_EQ(w.player->GetMainEntry(), nullptr);
  const struct {
    float v, progress;
  } kSteps[] = {{3.0f, 0.5f}, {5.0f, 0.5f}, {6.0f, 0.0f}, {6.5f, 0.25f}};
  for (const auto& s : kSteps) {
    w.At(s.v);
    cIChoreoEntry* main = w.player->GetMainEntry();
    ASSERT_NE(main, nullptr);
    EXPECT_NEAR(main->GetProgress(), s.progress, 1e-5f) << s.v;
    EXPECT_NEAR(main->GetClipTime(), 1000.0f * s.progress, 1e-2f) << s.v;
    // 1000 ms of clip per 2-unit cycle, walked at 0.004 per tick: a cycle
    // in 500 ticks, twice the clip's own speed.
    EXPECT_FLOAT_EQ(main->GetSpeed(), 2.0f) << s.v;
    EXPECT_FLOAT_EQ(main->GetWeight(), 1.0f) << s.v;
    EXPECT_TRUE(main->IsLooping());
  }
  // A fade window of 0 drops the weight at once past the end.
  w.At(10.5f);
  EXPECT_FLOAT_EQ(w.player->GetMainEntry()->GetWeight(), 0.001f);
  EXPECT_FLOAT_EQ(w.player->GetFadeIn(), 0.0f);
}

TEST(LocomotionClipPlayer, TimedFadeOfATurnOnTheSpot) {
  PlayerWorld w;
  auto turn = PlayerClip(8, 500.0f, 0.0f);
  w.player->SetMainClip(AsUnknown(turn));
  w.player->SetEnd(1.0f);
  w.player->SetEntryValue2(1.0f);  // the entries' end phase
  w.path->SetPathMode(1);
  w.path->SetStartTime(1000);
  w.path->SetSpeed(0.001f);  // the turn itself hardly advances over these ticks
  const struct {
    sint32 tick;
    float fadeIn;
  } kTicks[] = {{945, 0.0f}, {1000, 0.5f}, {1055, 1.0f}, {1200, 1.0f}};
  for (const auto& c : kTicks) {
    w.At(0.0f, c.tick);
    EXPECT_NEAR(w.player->GetFadeIn(), c.fadeIn, 1e-5f) << c.tick;
  }
  // The turn reports its phase and weight to the path entry.
  EXPECT_FLOAT_EQ(w.path->GetModeOneWeight(), 1.0f);
}

TEST(LocomotionClipPlayer, RampsSpeedsAndBlendsWithoutDividingByZero) {
  const struct {
    const char* name;
    float rampTime, rampSpeed1, rampSpeed2, v;
    float wantRate;
  } kCases[] = {
      // Equal ramp speeds: tau = 2 d / (e1 + e2) = 2.5 of 10, so a quarter
      // of the way from 2 to 6 units per cycle.
      // (Rates at a walk of 0.003 per tick: 1000 ms of clip per cycle of
      // the reference distance.)
      {"equal speeds", 10.0f, 2.0f, 2.0f, 6.0f, 3.0f / 3.0f},
      {"no ramp time", 0.0f, 2.0f, 4.0f, 5.0f, 3.0f / 6.0f},
      {"standing ramp", 10.0f, 0.0f, 0.0f, 5.0f, 3.0f / 6.0f},
      {"before the ramp", 10.0f, 2.0f, 4.0f, 0.5f, 3.0f / 2.0f},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PlayerWorld w;
    auto main = PlayerClip(11, 1000.0f, 1.0f), second = PlayerClip(12, 1000.0f, 1.0f);
    w.player->SetMainClip(AsUnknown(main));
    w.player->SetSecondClip(AsUnknown(second));  // the same speed: the main clip alone
    w.player->SetEnd(20.0f);
    w.player->SetSpeedAtStart(2.0f);
    w.player->SetSpeedAtEnd(6.0f);
    w.player->SetRampStart(1.0f);
    w.player->SetRampTime(c.rampTime);
    w.player->SetRampSpeed1(c.rampSpeed1);
    w.player->SetRampSpeed2(c.rampSpeed2);
    w.path->SetRatePerTick(0.003f);
    w.speed.speed = 0.0f;  // standing as well
    w.At(c.v);
    ASSERT_NE(w.player->GetMainEntry(), nullptr);
    ASSERT_NE(w.player->GetSecondEntry(), nullptr);
    EXPECT_NEAR(w.player->GetMainEntry()->GetSpeed(), c.wantRate, 1e-5f);
    EXPECT_FLOAT_EQ(w.player->GetBlend(), 1.0f);
    EXPECT_FLOAT_EQ(w.player->GetMainEntry()->GetWeight(), 1.0f);
    EXPECT_FLOAT_EQ(w.player->GetSecondEntry()->GetWeight(), 0.001f);
  }
}

TEST(LocomotionClipPlayer, ChainsTakeTheHeadsFadesAndEndTheWalk) {
  PlayerWorld w;
  auto cycle = PlayerClip(11, 1000.0f, 1.0f);
  cJQRefPtr<cLocomotionClipPlayer> next(new cLocomotionClipPlayer());
  w.player->SetMainClip(AsUnknown(cycle));
  w.player->SetEnd(4.0f);
  w.player->SetFadeWindow(2.0f);
  w.player->SetSpeedAtStart(1.0f);
  w.player->SetSpeedAtEnd(1.0f);
  w.player->SetFlag2(true);
  w.player->SetNextPlayer(next.get());
  next->SetMainClip(AsUnknown(cycle));
  next->SetStart(4.0f);
  next->SetEnd(8.0f);
  EXPECT_EQ(next->GetPreviousPlayer(), w.player.get());
  EXPECT_EQ(next->GetFirstPlayer(), w.player.get());
  // v = 4.5: the head fades out (fo = (4 - 4.5 + 1) / 2 = 0.25) and the
  // member takes the head's weights.
  EXPECT_FALSE(w.At(4.5f));  // a player follows
  EXPECT_NEAR(w.player->GetFadeOut(), 0.25f, 1e-6f);
  EXPECT_TRUE(next->Update(100, &w.speed, w.path.get()));  // the chain's end, past the middle of the fade
  EXPECT_FLOAT_EQ(next->GetFadeOut(), w.player->GetFadeOut());
  w.player->Stop();
  EXPECT_EQ(next->GetPreviousPlayer(), nullptr);
  EXPECT_EQ(w.player->GetMainEntry(), nullptr);
}

}  // namespace
