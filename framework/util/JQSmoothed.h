#pragma once
// Smoothed values: a current value that glides toward a target, one step per
// update. A step closes the gap by (target - current) x milliseconds x 0.02 /
// steps; while the gap is larger than minChange a step moves by at least
// minChange, a gap of at most minChange snaps to the target, and so does a
// step that would overshoot. Setting a target on a value that was never set
// also sets its current value (the value starts where it is first put).
//
// The angle form works on the shortest signed difference in [-pi, pi) with
// the current value wrapped into [0, 2 pi) first; the vector form compares
// squared lengths and makes its minimum move along the normalised gap. The
// vector form is a template over the vector type (anything with x, y and z
// members and a three-float constructor), since vectors belong to a later
// module.
#include <cmath>

#include "framework/core/JQTypes.h"

constexpr float kJQSmoothingRate = 0.02f;
constexpr float kJQTwoPi = 6.2831853f;
constexpr float kJQPi = 3.14159265f;

// The angle brought into [0, 2 pi) (NaN stays NaN).
float JQWrapAngle(float radians);

// The per-step fraction ms x 0.02 / steps; steps of 0 give a step that always
// reaches the target.
inline float JQSmoothingFraction(uint32 milliseconds, uint32 steps) {
  return static_cast<float>(milliseconds) * kJQSmoothingRate / static_cast<float>(steps);
}

class cJQSmoothedFloat {
 public:
  cJQSmoothedFloat() = default;

  // The step count and the minimum move (its square is kept as well).
  void SetSteps(uint32 steps) { mnSteps = steps; }
  uint32 GetSteps() const { return mnSteps; }
  void SetMinChange(float minChange) {
    mfMinChange = minChange;
    mfMinChangeSquared = minChange * minChange;
  }
  float GetMinChange() const { return mfMinChange; }
  float GetMinChangeSquared() const { return mfMinChangeSquared; }

  // The first target also becomes the current value.
  void SetTarget(float target) {
    mfTarget = target;
    if (!mbInitialised) {
      mfCurrent = target;
      mbInitialised = true;
    }
  }
  void SetCurrent(float current) { mfCurrent = current; }
  void Snap() { mfCurrent = mfTarget; }
  float GetCurrent() const { return mfCurrent; }
  float GetTarget() const { return mfTarget; }
  bool IsInitialised() const { return mbInitialised; }

  // One update of the given length.
  void Step(uint32 milliseconds);

 protected:
  // The step over a gap already computed (the angle form passes the
  // shortest one).
  void StepOver(float gap, uint32 milliseconds);

  uint32 mnSteps = 10;
  float mfMinChangeSquared = 0.0f;
  float mfMinChange = 0.0f;
  float mfCurrent = 0.0f;
  float mfTarget = 0.0f;
  bool mbInitialised = false;
};

class cJQSmoothedAngle : public cJQSmoothedFloat {
 public:
  // The current value is wrapped into [0, 2 pi), then moved along the
  // shorter way round.
  void Step(uint32 milliseconds);
};

template <class tVector>
class cJQSmoothedVector3T {
 public:
  cJQSmoothedVector3T() = default;

  void SetSteps(uint32 steps) { mnSteps = steps; }
  uint32 GetSteps() const { return mnSteps; }
  void SetMinChange(float minChange) {
    mfMinChange = minChange;
    mfMinChangeSquared = minChange * minChange;
  }
  float GetMinChange() const { return mfMinChange; }
  float GetMinChangeSquared() const { return mfMinChangeSquared; }

  void SetTarget(const tVector& target) {
    mTarget = target;
    if (!mbInitialised) {
      mCurrent = target;
      mbInitialised = true;
    }
  }
  void SetCurrent(const tVector& current) { mCurrent = current; }
  void Snap() { mCurrent = mTarget; }
  const tVector& GetCurrent() const { return mCurrent; }
  const tVector& GetTarget() const { return mTarget; }
  bool IsInitialised() const { return mbInitialised; }

  void Step(uint32 milliseconds) {
    const float dx = mTarget.x - mCurrent.x, dy = mTarget.y - mCurrent.y, dz = mTarget.z - mCurrent.z;
    if (mnSteps == 0) {
      mCurrent = mTarget;
      return;
    }
    const float f = JQSmoothingFraction(milliseconds, mnSteps);
    const float sx = dx * f, sy = dy * f, sz = dz * f;
    const float step = sx * sx + sy * sy + sz * sz;
    const float gap = dx * dx + dy * dy + dz * dz;
    if (step < mfMinChangeSquared) {
      if (gap <= mfMinChangeSquared) {
        mCurrent = mTarget;
      } else {
        const float k = mfMinChange / std::sqrt(gap);
        mCurrent = tVector(mCurrent.x + dx * k, mCurrent.y + dy * k, mCurrent.z + dz * k);
      }
    } else if (step <= gap) {
      mCurrent = tVector(mCurrent.x + sx, mCurrent.y + sy, mCurrent.z + sz);
    } else {
      mCurrent = mTarget;
    }
  }

 private:
  uint32 mnSteps = 10;
  float mfMinChangeSquared = 0.0f;
  float mfMinChange = 0.0f;
  tVector mCurrent{};
  tVector mTarget{};
  bool mbInitialised = false;
};
