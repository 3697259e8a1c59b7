#pragma once
// The helper threads behind the program's worker pools (the image library's
// block encoders, the package writers): how many threads a pool may use and
// the starting and joining of its helpers. The pool keeps its own queue and
// locking; this only owns the threads. Not thread-safe by itself: the pool
// calls it under the lock that guards its thread list.
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "framework/core/JQTypes.h"

class cJQWorkerThreads {
 public:
  static constexpr uint32 kMostThreads = 16;

  // The machine's cores, 1 to kMostThreads (asked of the system once).
  static uint32 DefaultCount();

  // Threads a job may use, the calling thread included: 0 means the default.
  // Safe to read from any thread.
  void SetWanted(uint32 count) { mnWanted.store(count ? std::min(count, kMostThreads) : 0, std::memory_order_relaxed); }
  uint32 Count() const {
    const uint32 wanted = mnWanted.load(std::memory_order_relaxed);
    return wanted ? wanted : DefaultCount();
  }

  // `stopping(true)` must make every running `loop` return soon (set the
  // pool's stop flag under its lock and wake the helpers); `stopping(false)`
  // clears that flag before new helpers start.
  using tStopping = std::function<void(bool)>;

  // Makes sure Count() - 1 helpers run `loop` (each with a signal stack of its
  // own, so the crash handler reports an overflow there); a set of another
  // size is stopped first. False when a thread could not be started; then
  // none is left running.
  bool Ensure(const std::function<void()>& loop, const tStopping& stopping);

  // Asks the helpers to end and joins them.
  void Stop(const tStopping& stopping);

 private:
  std::vector<std::thread> mThreads;
  std::atomic<uint32> mnWanted{0};
};
