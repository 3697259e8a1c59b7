// Smoothed values: one table over the float, angle and vector forms (a gap
// within minChange snaps, a small step is raised to minChange, a step that
// would overshoot snaps, the angle goes the short way across 0, a value never
// set jumps to its first target, steps of 0 reach the target).
#include <gtest/gtest.h>

#include "framework/util/JQSmoothed.h"

namespace {

struct Vec {
  float x = 0, y = 0, z = 0;
  Vec() = default;
  Vec(float ax, float ay, float az) : x(ax), y(ay), z(az) {}
};

struct Case {
  const char* what;
  uint32 steps;
  float minChange;
  float start, target;  // start: the first target, then current set to it
  uint32 ms;
  float expected;
};

TEST(SmoothedValues, FloatAndAngleStepsFollowTheTable) {
  const Case floats[] = {
      {"one seventh in 50 ms", 7, 0.01f, 0.0f, 7.0f, 50, 1.0f},
      {"two sevenths in 100 ms", 7, 0.01f, 0.0f, 7.0f, 100, 2.0f},
      {"gap within minChange snaps", 7, 0.01f, 1.0f, 1.005f, 50, 1.005f},
      {"small step raised to minChange", 7, 0.5f, 0.0f, 2.0f, 10, 0.5f},
      {"small step downwards", 7, 0.5f, 2.0f, 0.0f, 10, 1.5f},
      {"overshooting step snaps", 1, 0.01f, 0.0f, 3.0f, 100, 3.0f},
      {"no time still moves by minChange", 7, 0.25f, 0.0f, 1.0f, 0, 0.25f},
      {"steps of 0 reach the target", 0, 0.01f, 0.0f, 4.0f, 50, 4.0f},
  };
  for (const Case& c : floats) {
    cJQSmoothedFloat v;
    v.SetSteps(c.steps);
    v.SetMinChange(c.minChange);
    v.SetTarget(c.start);
    v.SetTarget(c.target);
    v.Step(c.ms);
    EXPECT_NEAR(v.GetCurrent(), c.expected, 1e-5f) << c.what;
    EXPECT_EQ(v.GetTarget(), c.target) << c.what;
  }

  const float pi = kJQPi;
  const Case angles[] = {
      // 6.2 to 0.1 is 0.183 forward across 0, not 6.1 back.
      {"short way forward across 0", 1, 0.01f, 6.2f, 0.1f, 25, 6.2f + (0.1f + kJQTwoPi - 6.2f) * 0.5f},
      {"short way back across 0", 1, 0.01f, 0.1f, 6.2f, 25, 0.1f - (0.1f + kJQTwoPi - 6.2f) * 0.5f},
      {"current wrapped first", 1, 0.01f, 2 * kJQTwoPi + 1.0f, 1.5f, 25, 1.25f},
      {"half a turn goes backwards", 1, 0.01f, 0.0f, pi, 25, -pi * 0.5f},
      {"gap within minChange snaps", 7, 0.01f, 6.28f, 0.001f, 50, 0.001f},
  };
  for (const Case& c : angles) {
    cJQSmoothedAngle v;
    v.SetSteps(c.steps);
    v.SetMinChange(c.minChange);
    v.SetTarget(c.start);
    v.SetTarget(c.target);
    v.Step(c.ms);
    EXPECT_NEAR(v.GetCurrent(), c.expected, 1e-4f) << c.what;
  }
}

TEST(SmoothedValues, AFirstTargetIsAlsoTheCurrentValue) {
  cJQSmoothedFloat f;
  EXPECT_FALSE(f.IsInitialised());
  f.SetCurrent(9.0f);  // setting the current value does not count as set
  f.SetTarget(3.0f);
  EXPECT_EQ(f.GetCurrent(), 3.0f);
  f.SetTarget(5.0f);
  EXPECT_EQ(f.GetCurrent(), 3.0f);

  cJQSmoothedVector3T<Vec> v;
  v.SetTarget(Vec(1, 2, 3));
  EXPECT_EQ(v.GetCurrent().y, 2.0f);
  EXPECT_TRUE(v.IsInitialised());
}

TEST(SmoothedValues, TheVectorComparesLengthsAndMovesAlongTheGap) {
  struct VCase {
    const char* what;
    uint32 steps;
    float minChange;
    Vec target;
    uint32 ms;
    Vec expected;
  } cases[] = {
      {"a seventh of the gap", 7, 0.01f, {7, 0, 14}, 50, {1, 0, 2}},
      {"minChange along the normalised gap", 7, 1.0f, {3, 4, 0}, 10, {0.6f, 0.8f, 0}},
      {"gap within minChange snaps", 7, 0.01f, {0.003f, 0.004f, 0}, 50, {0.003f, 0.004f, 0}},
      {"overshooting step snaps", 1, 0.01f, {1, 1, 1}, 100, {1, 1, 1}},
  };
  for (const VCase& c : cases) {
    cJQSmoothedVector3T<Vec> v;
    v.SetSteps(c.steps);
    v.SetMinChange(c.minChange);
    v.SetTarget(Vec(0, 0, 0));
    v.SetTarget(c.target);
    v.Step(c.ms);
    EXPECT_NEAR(v.GetCurrent().x, c.expected.x, 1e-5f) << c.what;
    EXPECT_NEAR(v.GetCurrent().y, c.expected.y, 1e-5f) << c.what;
    EXPECT_NEAR(v.GetCurrent().z, c.expected.z, 1e-5f) << c.what;
  }
}

TEST(SmoothedValues, WrapAngleKeepsZeroToTwoPi) {
  EXPECT_NEAR(JQWrapAngle(-0.5f), kJQTwoPi - 0.5f, 1e-5f);
  EXPECT_NEAR(JQWrapAngle(kJQTwoPi + 0.25f), 0.25f, 1e-5f);
  EXPECT_EQ(JQWrapAngle(-1e-9f), 0.0f);
  EXPECT_EQ(JQWrapAngle(0.0f), 0.0f);
}

}  // namespace
