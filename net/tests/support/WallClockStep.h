#pragma once
// The calendar clock of the net test program: the C library's time() is
// replaced for the program (in http_client_test.cpp) by the real time plus a
// step a test puts in, as when the system clock is set. With no step it reads
// the real time, so every other test sees the clock it always saw.
#include <atomic>

namespace nNetTest {

void SetWallClockStep(long long seconds);

// A step for the scope of the object; the clock is right again at its end.
class cWallClockStep {
 public:
  explicit cWallClockStep(long long seconds = 0) { SetWallClockStep(seconds); }
  ~cWallClockStep() { SetWallClockStep(0); }
  cWallClockStep(const cWallClockStep&) = delete;
  cWallClockStep& operator=(const cWallClockStep&) = delete;
  void Set(long long seconds) { SetWallClockStep(seconds); }
};

}  // namespace nNetTest
