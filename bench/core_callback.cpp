// Jitter of a 2 ms periodic callback on the callback thread, next to a plain
// timerfd loop: the mean and worst lateness in microseconds over the run.
#include <benchmark/benchmark.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "framework/core/JQCallbackThread.h"
#include "framework/core/JQEvent.h"

namespace {

using tClock = std::chrono::steady_clock;
// One iteration lasts about 200 ms: 100 ticks at 2 ms.
constexpr int kTicks = 100;
constexpr uint32 kIntervalMs = 2;

struct sJitter {
  tClock::time_point start;
  std::vector<double> lateness;
  // Set on the 100th tick; the benchmark thread waits for it before it reads lateness.
  cJQEvent done{true};
};

// Measures against the schedule fixed by start, not against the previous tick, so drift adds up.
// With two values stored, the third tick is expected at start + 6 ms; running at 6.05 ms it
// records 50.
void OnTick(uintptr_t data) {
  auto* jitter = reinterpret_cast<sJitter*>(data);
  // Later ticks leave the vector alone, so it no longer changes once done is set.
  if (jitter->lateness.size() >= kTicks) return;
  auto expected = jitter->start + std::chrono::milliseconds(kIntervalMs * (jitter->lateness.size() + 1));
  jitter->lateness.push_back(std::chrono::duration<double, std::micro>(tClock::now() - expected).count());
  if (jitter->lateness.size() == kTicks) jitter->done.Set();
}

void Report(benchmark::State& state, const std::vector<double>& lateness) {
  // worst starts at 0, so ticks that come early, with negative lateness, lower the mean but not
  // the worst.
  double sum = 0, worst = 0;
  for (double value : lateness) {
    sum += value;
    worst = std::max(worst, value);
  }
  state.counters["mean_late_us"] = sum / static_cast<double>(lateness.size());
  state.counters["worst_late_us"] = worst;
}

void BM_CallbackThreadJitter(benchmark::State& state) {
  std::vector<double> all;
  for (auto _ : state) {
    cWKCallbackThread thread;
    sJitter jitter;
    jitter.start = tClock::now();
    uint32 id = thread.AddCallback(OnTick, reinterpret_cast<uintptr_t>(&jitter), kIntervalMs, false, true);
    jitter.done.Wait(cJQEvent::kInfinite);
    // The callback holds a raw pointer to jitter, so it is removed before jitter goes out of
    // scope.
    thread.RemoveCallback(id);
    all.insert(all.end(), jitter.lateness.begin(), jitter.lateness.end());
  }
  Report(state, all);
}
BENCHMARK(BM_CallbackThreadJitter)->Iterations(3)->UseRealTime();

void BM_TimerfdJitter(benchmark::State& state) {
  std::vector<double> all;
  for (auto _ : state) {
    int fd = timerfd_create(CLOCK_MONOTONIC, 0);
    itimerspec spec{};
    spec.it_interval.tv_nsec = kIntervalMs * 1000000L;
    spec.it_value.tv_nsec = kIntervalMs * 1000000L;
    auto start = tClock::now();
    timerfd_settime(fd, 0, &spec, nullptr);
    uint64_t expirations = 0, seen = 0;
    while (seen < kTicks) {
      if (read(fd, &expirations, sizeof(expirations)) != sizeof(expirations)) break;
      // One read returns the expirations since the last read, and each is measured against its own
      // deadline. Waking at 6.1 ms with one tick seen and two expired records about 2100 and 100
      // microseconds.
      for (uint64_t i = 0; i < expirations && seen < kTicks; ++i) {
        ++seen;
        auto expected = start + std::chrono::milliseconds(kIntervalMs * seen);
        all.push_back(std::chrono::duration<double, std::micro>(tClock::now() - expected).count());
      }
    }
    close(fd);
  }
  Report(state, all);
}
BENCHMARK(BM_TimerfdJitter)->Iterations(3)->UseRealTime();

}  // namespace
