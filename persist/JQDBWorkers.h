#pragma once
// The package writers' workers: a small process-wide pool of threads that
// compresses records while the thread that writes them goes on. A piece of
// work is claimed exactly once, by a worker or by a thread that needs its
// result and finds it not yet started, so results never depend on how many
// workers there are or which one ran what; and a thread that waits never waits
// on work nobody runs.
#include <atomic>
#include <memory>

#include "framework/core/JQTypes.h"

class cJQDBWork {
 public:
  virtual ~cJQDBWork() = default;

  // Runs the work on the calling thread unless it was claimed already; true
  // when this call ran it.
  bool RunIfUnclaimed();
  bool IsClaimed() const { return mnState.load(std::memory_order_acquire) != kQueued; }
  bool IsDone() const { return mnState.load(std::memory_order_acquire) == kDone; }
  // Returns once the work is done: runs it here when no thread has claimed it,
  // else waits for the thread that did. Everything the work wrote is then
  // visible to the caller.
  void Finish();
  // Marks work that needs no running as done.
  void MarkDone() { mnState.store(kDone, std::memory_order_release); }

 protected:
  // The work itself: it must touch only what the object owns.
  virtual void Run() = 0;

 private:
  static constexpr uint32 kQueued = 0, kRunning = 1, kDone = 2;
  std::atomic<uint32> mnState{kQueued};
};

// Hands work to the workers (first in, first out). With a single thread
// allowed it is only kept for the thread that finishes it.
void JQDBSubmitWork(std::shared_ptr<cJQDBWork> work);

// Number of threads a package write may use, the writing thread included: 0
// restores the default (the machine's cores), 1 makes every package write
// compress and store its record within the writing call. Waits for the work
// the workers have started.
void JQDBSetWorkerCount(uint32 count);
uint32 JQDBWorkerCount();
