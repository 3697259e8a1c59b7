#pragma once
// A small pseudo-random generator with two independent streams: a linear
// congruential stream of 32-bit integers and a multiplicative stream of floats
// in [0, 1). Not locked: each generator belongs to one owner.
#include "framework/core/JQTypes.h"

class cJQRandom {
 public:
  static constexpr uint32 kTimeSeed = 0xFFFFFFFFu;

  explicit cJQRandom(uint32 seed = kTimeSeed) { Seed(seed); }
  // kTimeSeed seeds from the calendar time and the processor clock. Both
  // streams take the seed.
  void Seed(uint32 seed);
  uint32 Next();
  // In [0, n); 0 (without advancing) when n is 0.
  uint32 NextBelow(uint32 n);
  // low + NextBelow(high - low), in unsigned 32-bit arithmetic.
  uint32 NextInRange(uint32 low, uint32 high);
  // In [0, 1); a float state of 0 is first seeded from the processor clock.
  float64 NextUnit();
  float64 NextUnitInRange(float64 a, float64 b);

  uint32 IntegerState() const { return mnIntState; }
  uint32 FloatState() const { return mnFloatState; }

 private:
  uint32 mnIntState = 0;
  uint32 mnFloatState = 0;
};

// The process-wide generator, seeded from the time at start-up.
cJQRandom& JQGlobalRandom();
