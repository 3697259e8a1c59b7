#include "persist/JQDBWorkers.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "framework/core/JQWorkerThreads.h"

bool cJQDBWork::RunIfUnclaimed() {
  uint32 expected = kQueued;
  if (!mnState.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel)) return false;
  Run();
  mnState.store(kDone, std::memory_order_release);
  mnState.notify_all();
  return true;
}

void cJQDBWork::Finish() {
  if (RunIfUnclaimed()) return;
  for (uint32 s = mnState.load(std::memory_order_acquire); s != kDone; s = mnState.load(std::memory_order_acquire))
    mnState.wait(s, std::memory_order_acquire);
}

namespace {

class cWorkers {
 public:
  ~cWorkers() {
    std::lock_guard<std::mutex> threads(mThreadsMutex);
    mThreads.Stop(Stopping());
  }

  void SetCount(uint32 count) {
    std::lock_guard<std::mutex> threads(mThreadsMutex);
    mThreads.Stop(Stopping());
    mThreads.SetWanted(count);
  }

  uint32 Count() const { return mThreads.Count(); }

  void Submit(std::shared_ptr<cJQDBWork> work) {
    // Without workers the work waits for the thread that finishes it.
    if (Count() < 2 || !EnsureThreads()) return;
    {
      // Handing over never waits: while a worker holds the queue (one that
      // the system has stopped in the middle, say) the work stays with the
      // thread that needs it, which runs it itself.
      std::unique_lock<std::mutex> lock(mMutex, std::try_to_lock);
      if (!lock.owns_lock()) return;
      mQueue.push_back(std::move(work));
    }
    mWake.notify_one();
  }

 private:
  bool EnsureThreads() {
    std::lock_guard<std::mutex> threads(mThreadsMutex);
    return mThreads.Ensure([this] { Loop(); }, Stopping());
  }

  // Stopping drops the queued work: it stays with the threads that wait for
  // it (they run it themselves).
  cJQWorkerThreads::tStopping Stopping() {
    return [this](bool stop) {
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mbStop = stop;
        if (stop) mQueue.clear();
      }
      if (stop) mWake.notify_all();
    };
  }

  void Loop() {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      mWake.wait(lock, [&] { return mbStop || !mQueue.empty(); });
      if (mbStop) return;
      std::shared_ptr<cJQDBWork> work = std::move(mQueue.front());
      mQueue.pop_front();
      lock.unlock();
      work->RunIfUnclaimed();
      work.reset();
      lock.lock();
    }
  }

  std::mutex mThreadsMutex;  // guards the thread set
  cJQWorkerThreads mThreads;

  std::mutex mMutex;  // guards what follows
  std::condition_variable mWake;
  std::deque<std::shared_ptr<cJQDBWork>> mQueue;
  bool mbStop = false;
};

cWorkers& Workers() {
  static cWorkers workers;
  return workers;
}

}  // namespace

void JQDBSubmitWork(std::shared_ptr<cJQDBWork> work) { Workers().Submit(std::move(work)); }
void JQDBSetWorkerCount(uint32 count) { Workers().SetCount(count); }
uint32 JQDBWorkerCount() { return Workers().Count(); }
