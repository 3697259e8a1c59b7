/*
 * Moves a smoothed value toward its target by one time step; the angle form first reduces its gap
 * to the shorter way round and then shares the float form's stepping rule.
 */
#include "framework/util/JQSmoothed.h"

float JQWrapAngle(float radians) {
  float r = std::fmod(radians, kJQTwoPi);
  // fmod keeps the sign of its first argument, so -1 stays -1 here and becomes about 5.283.
  if (r < 0.0f) r += kJQTwoPi;
  // A tiny negative value plus 2 pi rounds to 2 pi itself.
  if (r >= kJQTwoPi) r = 0.0f;
  return r;
}

void cJQSmoothedFloat::StepOver(float gap, uint32 milliseconds) {
  if (mnSteps == 0) {
    mfCurrent = mfTarget;
    return;
  }
  // With 50 ms and 10 steps the fraction is 50 x 0.02 / 10 = 0.1.
  const float step = gap * JQSmoothingFraction(milliseconds, mnSteps);
  if (step * step < mfMinChangeSquared) {
    if (gap * gap <= mfMinChangeSquared)
      mfCurrent = mfTarget;
    else
      mfCurrent += gap > 0.0f ? mfMinChange : -mfMinChange;
  } else if (step * step <= gap * gap) {
    mfCurrent += step;
  } else {
    mfCurrent = mfTarget;
  }
}

void cJQSmoothedFloat::Step(uint32 milliseconds) { StepOver(mfTarget - mfCurrent, milliseconds); }

void cJQSmoothedAngle::Step(uint32 milliseconds) {
  mfCurrent = JQWrapAngle(mfCurrent);
  float gap = std::fmod(mfTarget - mfCurrent, kJQTwoPi);
  if (gap >= kJQPi) gap -= kJQTwoPi;
  if (gap < -kJQPi) gap += kJQTwoPi;
  StepOver(gap, milliseconds);
}
