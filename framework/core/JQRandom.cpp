/*
 * Advances two separately stored 32-bit states, one for integers and one for floats, so drawing
 * from one leaves the other's sequence unchanged.
 */
#include "framework/core/JQRandom.h"

#include <ctime>

void cJQRandom::Seed(uint32 seed) {
  if (seed == kTimeSeed) {
    uint32 c = static_cast<uint32>(std::clock());
    seed = static_cast<uint32>(std::time(nullptr)) ^ (c | (c << 16));
  }
  mnIntState = seed;
  mnFloatState = seed;
}

uint32 cJQRandom::Next() {
  uint64 v = static_cast<uint64>(mnIntState) * 1103515245u + 12345u;
  mnIntState = static_cast<uint32>(v);
  return static_cast<uint32>(v >> 16);
}

uint32 cJQRandom::NextBelow(uint32 n) {
  if (n == 0) return 0;
  // Scales instead of taking a remainder: with n = 10 a draw of 0x80000000 gives 5 and the largest
  // draw gives 9.
  return static_cast<uint32>((static_cast<uint64>(Next()) * n) >> 32);
}

uint32 cJQRandom::NextInRange(uint32 low, uint32 high) { return low + NextBelow(high - low); }

float64 cJQRandom::NextUnit() {
  // A state of 0 would stay 0 through every multiplication.
  if (mnFloatState == 0) mnFloatState = static_cast<uint32>(std::clock());
  mnFloatState *= 663608941u;
  // Read as signed, the state 0x80000000 gives 0.0 and 0x7FFFFFFF gives just under 1.
  return static_cast<float64>(static_cast<sint32>(mnFloatState)) * (1.0 / 4294967296.0) + 0.5;
}

float64 cJQRandom::NextUnitInRange(float64 a, float64 b) { return a + NextUnit() * (b - a); }

cJQRandom& JQGlobalRandom() {
  static cJQRandom sRandom(cJQRandom::kTimeSeed);
  return sRandom;
}
