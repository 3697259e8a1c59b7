// The locomotion clip set: sorted entries, maxima, speed ranges, turn clips.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "anim/data/AnimResource.h"
#include "anim/runtime/LocomotionClipSet.h"

namespace {

constexpr float kRad = 3.14159265358979f / 180.0f;

cJQRefPtr<cAnimResource> Clip(uint32 kind, float speed, float turn = 0.0f, float phase = 0.0f) {
  cJQRefPtr<cAnimResource> r(new cAnimResource());
  r->SetMode(kind);
  r->SetValue8(speed);
  r->SetDirectionAngle(turn);
  r->SetPhase(phase);
  return r;
}

class Walker final : public cILocomotionSpeedSource {
 public:
  float GetLocomotionSpeed() override { return 2.0f; }
};

// The clip as the set takes it.
cIJQUnknown* U(const cJQRefPtr<cAnimResource>& clip) { return static_cast<cIAnimResource*>(clip.get()); }

cJQRefPtr<cLocomotionClipSet> NewSet() { return cJQRefPtr<cLocomotionClipSet>(new cLocomotionClipSet()); }

TEST(LocomotionClipSet, SortsByKindThenSpeedAndKeepsTheMaxima) {
  auto set = NewSet();
  Walker owner;
  set->SetOwner(&owner);
  EXPECT_FLOAT_EQ(set->TopCycleSpeed(), 1.75f * 0.001f);
  EXPECT_FLOAT_EQ(set->TopTurnSpeed(), 2.0f * 0.65f);
  auto run = Clip(11, 3.0f), walk = Clip(11, 1.0f), stride = Clip(11, 2.0f), start = Clip(6, 0.8f),
       startTurning = Clip(6, 5.0f, 90 * kRad), idle = Clip(1, 0.0f);
  for (const auto* c : {&run, &walk, &start, &stride, &startTurning, &idle}) EXPECT_TRUE(set->AddClip(U(*c), 0.5f));
  EXPECT_FALSE(set->AddClip(nullptr, 0.0f));
  ASSERT_EQ(set->ClipCount(), 6);
  const cIJQUnknown* kOrder[] = {U(idle), U(start), U(startTurning), U(walk), U(stride), U(run)};
  for (sint32 i = 0; i < 6; ++i) EXPECT_EQ(set->GetClip(i), kOrder[i]) << i;
  EXPECT_FLOAT_EQ(set->GetValue(3), 0.5f);
  EXPECT_FLOAT_EQ(set->TopCycleSpeed(), 3.0f);
  EXPECT_FLOAT_EQ(set->TopTurnSpeed(), 0.8f);  // the turning start does not count
  EXPECT_EQ(set->IndexOfClip(U(run)), 5);
  EXPECT_EQ(set->NextOfKind(11, -1), 3);
  EXPECT_EQ(set->NextOfKind(11, 5), -1);
  EXPECT_EQ(set->PreviousOfKind(6, 100), 2);  // the start is clamped to the last entry
  EXPECT_EQ(set->PreviousOfKind(1, 0), -1);
  // The turn-clip answer is cached until the list changes.
  EXPECT_TRUE(set->HasTurnClips());
  set->RemoveClip(2);
  EXPECT_FALSE(set->HasTurnClips());
  set->RemoveAllClips();
  EXPECT_EQ(set->ClipCount(), 0);
}

TEST(LocomotionClipSet, FindSpeedRange) {
  auto set = NewSet();
  sint32 lo = 7, hi = 7;
  EXPECT_EQ(set->FindSpeedRange(11, 1.0f, &lo, &hi), 3.4028235e38f);
  EXPECT_EQ(lo, -1);
  EXPECT_EQ(hi, -1);
  auto one = Clip(11, 1.0f), two = Clip(11, 2.0f), three = Clip(11, 3.0f), other = Clip(12, 9.0f);
  set->AddClip(U(one), 0);
  EXPECT_FLOAT_EQ(set->FindSpeedRange(11, 5.0f, &lo, &hi), 1.0f);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, -1);
  set->AddClip(U(two), 0);
  set->AddClip(U(three), 0);
  set->AddClip(U(other), 0);
  const struct {
    float speed, answer;
    sint32 lower, upper;
  } kCases[] = {{0.5f, 1.0f, 0, 1}, {1.5f, 1.5f, 0, 1}, {2.0f, 2.0f, 0, 1}, {2.5f, 2.5f, 1, 2}, {4.0f, 3.0f, 1, 2}};
  for (const auto& c : kCases) {
    EXPECT_FLOAT_EQ(set->FindSpeedRange(11, c.speed, &lo, &hi), c.answer) << c.speed;
    EXPECT_EQ(lo, c.lower) << c.speed;
    EXPECT_EQ(hi, c.upper) << c.speed;
  }
}

TEST(LocomotionClipSet, FindTurnClipRoundsToEighthsAndMirrors) {
  auto set = NewSet();
  auto left = Clip(6, 1.0f, 90 * kRad, 0.0f), straight = Clip(8, 0.0f, 0.0f, 0.25f), half = Clip(8, 0, 180 * kRad);
  set->AddClip(U(left), 0);
  set->AddClip(U(straight), 0);
  set->AddClip(U(half), 0);
  const struct {
    uint32 kind;
    float wanted, phase, turn;
    sint32 index, mirrored;
  } kCases[] = {
      {6, 100 * kRad, 0.0f, 90 * kRad, 0, 0},    // two steps of 45 degrees
      {6, -90 * kRad, 0.5f, -90 * kRad, 0, 1},   // the start clip's other foot
      {6, -90 * kRad, 0.0f, -90 * kRad, -1, 0},  // same phase: no mirror for a start
      {8, -30 * kRad, 2.25f, 0.0f, 1, 0},        // no step; the phase's fraction
      {8, 172 * kRad, 0.0f, -180 * kRad, 2, 1},  // above the window's top: the other way round
      {8, 540 * kRad, 0.0f, -180 * kRad, 2, 1},  // 180 is above the window too
  };
  for (const auto& c : kCases) {
    float turn = 99.0f;
    sint32 mirrored = 9;
    EXPECT_EQ(set->FindTurnClip(c.kind, c.wanted, c.phase, &turn, &mirrored, -1), c.index) << c.wanted / kRad;
    EXPECT_NEAR(turn, c.turn, 1e-4f) << c.wanted / kRad;
    if (c.index >= 0) {
      EXPECT_EQ(mirrored, c.mirrored) << c.wanted / kRad;
    }
  }
  // A wanted turn that is not finite, or enormous, still answers.
  float turn = 0.0f;
  sint32 mirrored = 0;
  set->FindTurnClip(8, std::numeric_limits<float>::infinity(), 0.0f, &turn, &mirrored, -1);
  set->FindTurnClip(8, 1e30f, 0.0f, &turn, &mirrored, -1);
  EXPECT_TRUE(std::isfinite(turn));
  // The search starts after the start index.
  EXPECT_EQ(set->FindTurnClip(6, 90 * kRad, 0.0f, &turn, &mirrored, 0), -1);
}

TEST(LocomotionClipSet, AverageTopSpeedWeighsTheGaits) {
  auto set = NewSet();
  float weights[kLocomotionGaits] = {};
  EXPECT_FLOAT_EQ(set->AverageTopSpeed(weights), 1.75f);
  auto walk = Clip(11, 0.001f), walkFast = Clip(11, 0.002f), run = Clip(12, 0.004f);
  set->AddClip(U(walk), 0);
  set->AddClip(U(walkFast), 0);
  set->AddClip(U(run), 0);
  EXPECT_FLOAT_EQ(set->AverageTopSpeed(weights), 2.0f);  // no weight: gait 0's top speed
  weights[0] = 1.0f;
  weights[1] = 3.0f;
  EXPECT_FLOAT_EQ(set->AverageTopSpeed(weights), (1 * 2.0f + 3 * 4.0f) / 4);
  weights[1] = 0.005f;  // too small to count
  EXPECT_FLOAT_EQ(set->AverageTopSpeed(weights), 2.0f);
}

}  // namespace
