#include "image/shape/ImbrixWorkers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "framework/core/JQWorkerThreads.h"

namespace {

std::atomic<void (*)()> gStartHook{nullptr};

struct sJob {
  const tImbrixRange* mpFn;
  uint32 mnCount, mnGrain, mnRanges;
  std::atomic<uint32> mnNext{0};

  void Work() {
    for (;;) {
      const uint32 r = mnNext.fetch_add(1, std::memory_order_relaxed);
      if (r >= mnRanges) return;
      const uint32 begin = r * mnGrain;
      (*mpFn)(begin, std::min(mnCount, begin + mnGrain));
    }
  }
};

class cWorkers {
 public:
  ~cWorkers() {
    std::lock_guard<std::mutex> job(mJobMutex);
    mThreads.Stop(Stopping());
  }

  void SetCount(uint32 count) {
    std::lock_guard<std::mutex> job(mJobMutex);
    mThreads.Stop(Stopping());
    mThreads.SetWanted(count);
  }

  uint32 Count() const { return mThreads.Count(); }

  void Run(uint32 count, uint32 grain, const tImbrixRange& fn) {
    if (grain == 0) grain = 1;
    const uint32 ranges = count / grain + (count % grain ? 1 : 0);
    std::unique_lock<std::mutex> jobLock(mJobMutex, std::try_to_lock);
    if (ranges < 2 || !jobLock.owns_lock() || Count() < 2) {
      if (count) fn(0, count);
      return;
    }
    // Helpers started now count every job after the current generation as
    // new, however late their threads begin to run (jobs are only posted
    // under the job lock, which is held here).
    uint64 started;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      started = mnGeneration;
    }
    if (!mThreads.Ensure([this, started] { Loop(started); }, Stopping())) {
      if (count) fn(0, count);
      return;
    }
    sJob job;
    job.mpFn = &fn;
    job.mnCount = count;
    job.mnGrain = grain;
    job.mnRanges = ranges;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mpJob = &job;
      ++mnGeneration;
    }
    mWake.notify_all();
    job.Work();
    // Every range is handed out: close the job to late helpers and wait for
    // the ones that joined.
    std::unique_lock<std::mutex> lock(mMutex);
    mpJob = nullptr;
    mIdle.wait(lock, [this] { return mnBusy == 0; });
  }

 private:
  cJQWorkerThreads::tStopping Stopping() {
    return [this](bool stop) {
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mbStop = stop;
      }
      if (stop) mWake.notify_all();
    };
  }

  void Loop(uint64 seen) {
    if (auto hook = gStartHook.load()) hook();
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      mWake.wait(lock, [&] { return mbStop || (mpJob && mnGeneration != seen); });
      if (mbStop) return;
      seen = mnGeneration;
      sJob* job = mpJob;
      ++mnBusy;
      lock.unlock();
      job->Work();
      lock.lock();
      if (--mnBusy == 0) mIdle.notify_all();
    }
  }

  std::mutex mJobMutex;  // one job at a time; guards the thread set
  cJQWorkerThreads mThreads;

  std::mutex mMutex;  // guards what follows
  std::condition_variable mWake, mIdle;
  sJob* mpJob = nullptr;
  uint64 mnGeneration = 0;
  uint32 mnBusy = 0;
  bool mbStop = false;
};

cWorkers& Workers() {
  static cWorkers workers;
  return workers;
}

}  // namespace

void ImbrixParallelFor(uint32 count, uint32 grain, const tImbrixRange& fn) { Workers().Run(count, grain, fn); }
void ImbrixSetWorkerCount(uint32 count) { Workers().SetCount(count); }
uint32 ImbrixWorkerCount() { return Workers().Count(); }
void ImbrixSetWorkerStartHook(void (*hook)()) { gStartHook = hook; }
