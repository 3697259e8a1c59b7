/*
 * Measures intervals as raw counter ticks and turns them into units only when a result is asked
 * for. Start stores a counter reading in mnStart, Stop moves the difference into mnAccumulated,
 * and the elapsed-time getters add the two without stopping anything. A zero mnStart means
 * stopped. The scaling factors and the reading cost come from one shared calibration, made at the
 * first call of Calibration.
 */
#include "framework/util/JQTimer.h"

#include <sched.h>

#include <chrono>
#include <thread>

#include "platform/win/JQWinTime.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define JQ_TIMER_TSC 1
#endif

namespace {

uint64 PerformanceCounter() {
  nJQWin::LARGE_INTEGER v{};
  nJQWin::QueryPerformanceCounter(&v);
  return static_cast<uint64>(v.QuadPart);
}

uint64 CycleCounter() {
#ifdef JQ_TIMER_TSC
  _mm_lfence();  // earlier instructions finish before the counter is read
  return __rdtsc();
#else
  return PerformanceCounter();
#endif
}

// Calibration values, computed once per process on first use: the counter
// frequency, the tick-to-unit factors and their reciprocals (as 32-bit floats,
// indexed by mode 2 to 6), and the cost of one counter reading.
struct cCalibration {
  uint64 frequency = 1;
  // Indexed directly by mode, so entries 0 and 1 stay zero; the getters return raw ticks for those
  // modes before they reach the table.
  float toUnit[7] = {};
  float toTicks[7] = {};
  uint64 overhead = 0;

  cCalibration() {
    nJQWin::LARGE_INTEGER f{};
    nJQWin::QueryPerformanceFrequency(&f);
    // A frequency of at least 1 keeps the division below defined.
    frequency = f.QuadPart > 0 ? static_cast<uint64>(f.QuadPart) : 1;
    const double p = 1.0 / static_cast<double>(frequency);
    toUnit[kWKTimerNanoseconds] = static_cast<float>(p * 1000000000.0);
    toUnit[kWKTimerMicroseconds] = static_cast<float>(p * 1000000.0);
    toUnit[kWKTimerMilliseconds] = static_cast<float>(p * 1000.0);
    toUnit[kWKTimerSeconds] = static_cast<float>(p);
    toUnit[kWKTimerMinutes] = static_cast<float>(p * 0.016666668f);
    for (int mode = kWKTimerNanoseconds; mode <= kWKTimerMinutes; ++mode)
      toTicks[mode] = static_cast<float>(1.0 / static_cast<double>(toUnit[mode]));
    // The smallest of eight back-to-back differences is kept, as an interruption between two
    // readings can only lengthen one.
    uint64 best = ~0ull;
    for (int i = 0; i < 8; ++i) {
      uint64 a = PerformanceCounter();
      uint64 b = PerformanceCounter();
      if (b - a < best) best = b - a;
    }
    overhead = best;
  }
};

// A function-local static is built once, even if several threads or other static initialisers get
// here first.
const cCalibration& Calibration() {
  static const cCalibration calibration;
  return calibration;
}

// Made before the program's entry so that the first stopwatch pays nothing.
[[maybe_unused]] const cCalibration& gEarlyCalibration = Calibration();

}  // namespace

uint64 cWKTimer::ReadCounter(sint32 mode) { return mode == kWKTimerCycles ? CycleCounter() : PerformanceCounter(); }

uint64 cWKTimer::GetCounterFrequency() { return Calibration().frequency; }

uint64 cWKTimer::GetCallOverhead() { return Calibration().overhead; }

uint64 cWKTimer::GetCycleFrequency() {
  static const uint64 cycles = [] {
#ifdef JQ_TIMER_TSC
    // Cycles counted over a short span of the high-resolution counter.
    const uint64 f = GetCounterFrequency();
    const uint64 t0 = PerformanceCounter();
    const uint64 c0 = CycleCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint64 t1 = PerformanceCounter();
    const uint64 c1 = CycleCounter();
    const double seconds = static_cast<double>(t1 - t0) / static_cast<double>(f);
    // For example, 150000000 cycles in 0.05 s give 3000000000. The real span is measured because
    // the sleep may last longer than 50 ms.
    return seconds > 0 ? static_cast<uint64>(static_cast<double>(c1 - c0) / seconds) : 0ull;
#else
    return GetCounterFrequency();
#endif
  }();
  return cycles;
}

void cWKTimer::Reset() {
  mnStart = 0;
  mnAccumulated = 0;
}

// Ticks of the cycle counter and of the high-resolution counter do not mix, so a change of mode
// drops what was accumulated.
void cWKTimer::SetUnits(sint32 mode) {
  mnMode = mode;
  Reset();
}

void cWKTimer::Start() { mnStart = ReadCounter(mnMode); }

void cWKTimer::Restart() {
  mnAccumulated = 0;
  mnStart = ReadCounter(mnMode);
}

uint64 cWKTimer::RunningTicks() const {
  if (mnStart == 0) return 0;
  const uint64 d = ReadCounter(mnMode) - mnStart;
  const uint64 overhead = Calibration().overhead;
  // With an overhead of 2, a difference of 2 counts as 1 and one of 10 as 8.
  return d <= overhead ? 1 : d - overhead;
}

void cWKTimer::Stop() {
  if (mnStart == 0) return;
  mnAccumulated += RunningTicks();
  mnStart = 0;
}

uint64 cWKTimer::GetElapsed() const {
  const uint64 ticks = mnAccumulated + RunningTicks();
  if (mnMode < 0 || mnMode > kWKTimerMinutes) return 0;
  if (mnMode <= kWKTimerTicks) return ticks;
  // At 10000000 ticks per second the microsecond factor is 0.1, so 25 ticks give 2.5, cut to 2.
  const long double value = static_cast<long double>(ticks) * Calibration().toUnit[mnMode];
  return static_cast<uint64>(value);
}

float cWKTimer::GetElapsedFloat() const {
  const uint64 ticks = mnAccumulated + RunningTicks();
  if (mnMode < 0 || mnMode > kWKTimerMinutes) return 0.0f;
  if (mnMode <= kWKTimerTicks) return static_cast<float>(ticks);
  return static_cast<float>(static_cast<long double>(ticks) * Calibration().toUnit[mnMode]);
}

void cWKTimer::SetElapsed(uint64 value) {
  if (mnMode == kWKTimerCycles || mnMode == kWKTimerTicks) {
    mnAccumulated = value;
  } else if (mnMode >= kWKTimerNanoseconds && mnMode <= kWKTimerMinutes) {
    // The reverse scaling: at that same frequency, 3 microseconds become 30 ticks.
    mnAccumulated = static_cast<uint64>(static_cast<long double>(value) * Calibration().toTicks[mnMode]);
  }
  mnStart = ReadCounter(mnMode);
}

void cWKTimer::WaitFor(uint32 duration) const {
  // An unknown mode always reports 0: there is nothing to wait for, and the
  // loop below would never end.
  if (mnMode < kWKTimerCycles || mnMode > kWKTimerMinutes) return;
  // A separate stopwatch keeps this one's times untouched.
  cWKTimer wait(mnMode);
  wait.Start();
  while (static_cast<uint32>(wait.GetElapsed()) < duration) sched_yield();
}
