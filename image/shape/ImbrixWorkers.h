#pragma once
// The image library's workers: a small pool of threads that the block
// encoders spread their tiles over. One job runs at a time; a call made while
// another job runs (or from inside a job) does its work on the calling
// thread, so results never depend on how the work was split.
#include <functional>

#include "framework/core/JQTypes.h"

using tImbrixRange = std::function<void(uint32 begin, uint32 end)>;

// Calls fn over [0, count) in ranges of at most `grain` items, on the workers
// and the calling thread; returns when every range is done. fn must only
// write what its range owns.
void ImbrixParallelFor(uint32 count, uint32 grain, const tImbrixRange& fn);

// Number of threads a job may use, the caller included: 0 restores the
// default (the machine's cores), 1 keeps every job on the calling thread.
// Waits for a running job to end.
void ImbrixSetWorkerCount(uint32 count);
uint32 ImbrixWorkerCount();

// For tests: called by every helper thread as it begins to run, before it
// looks for work (a hook that waits shows how a helper that starts late
// behaves). Set while no pool is running; null removes it.
void ImbrixSetWorkerStartHook(void (*hook)());
