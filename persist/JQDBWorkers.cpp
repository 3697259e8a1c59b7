#include "persist/JQDBWorkers.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win/JQWinThread.h"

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

constexpr uint32 kMostThreads = 16;

// Asked of the system once (every write asks for the count).
uint32 DefaultCount() {
  static const uint32 cores = std::clamp<uint32>(std::thread::hardware_concurrency(), 1, kMostThreads);
  return cores;
}

class cWorkers {
 public:
  ~cWorkers() {
    std::lock_guard<std::mutex> threads(mThreadsMutex);
    StopThreads();
  }

  void SetCount(uint32 count) {
    std::lock_guard<std::mutex> threads(mThreadsMutex);
    StopThreads();
    mnWanted.store(count ? std::min(count, kMostThreads) : 0, std::memory_order_relaxed);
  }

  uint32 Count() const {
    const uint32 wanted = mnWanted.load(std::memory_order_relaxed);
    return wanted ? wanted : DefaultCount();
  }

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
    const uint32 helpers = Count() - 1;
    if (mThreads.size() == helpers) return true;
    StopThreads();
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mbStop = false;
    }
    try {
      for (uint32 i = 0; i < helpers; ++i) {
        mThreads.emplace_back([this] {
          nJQWin::cThreadSignalStack signalStack;  // so the crash handler reports an overflow here
          Loop();
        });
      }
    } catch (...) {
      StopThreads();
      return false;
    }
    return true;
  }

  // Under mThreadsMutex. Work still queued stays with the threads that wait
  // for it (they run it themselves).
  void StopThreads() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mbStop = true;
      mQueue.clear();
    }
    mWake.notify_all();
    for (std::thread& t : mThreads) t.join();
    mThreads.clear();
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

  std::mutex mThreadsMutex;  // guards the thread list
  std::vector<std::thread> mThreads;
  std::atomic<uint32> mnWanted{0};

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
