#pragma once
// A small pool of worker threads that runs one job at a time: a job is a
// range of items cut into pieces, taken by the workers and the calling thread
// alike. A call made while another job runs (or from inside a job) does its
// work on the calling thread, so results never depend on how work was split.
// The package codec and the image library's block encoders each keep one.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/core/JQTypes.h"

using tJQRange = std::function<void(uint32 begin, uint32 end)>;

class cJQWorkerPool {
 public:
  cJQWorkerPool() = default;
  ~cJQWorkerPool();
  cJQWorkerPool(const cJQWorkerPool&) = delete;
  cJQWorkerPool& operator=(const cJQWorkerPool&) = delete;

  // Calls fn over [0, count) in ranges of at most `grain` items, on the
  // workers and the calling thread; returns when every range is done. fn
  // must only write what its range owns.
  void Run(uint32 count, uint32 grain, const tJQRange& fn);

  // Threads a job may use, the caller included: 0 restores the default (the
  // machine's cores), 1 keeps every job on the calling thread. Waits for a
  // running job to end.
  void SetCount(uint32 count);
  uint32 Count() const;

 private:
  struct sJob;
  bool StartThreads();
  void StopThreads();
  void Loop();

  std::mutex mJobMutex;  // one job at a time; guards the thread list
  std::vector<std::thread> mThreads;
  std::atomic<uint32> mnWanted{0};

  std::mutex mMutex;  // guards what follows
  std::condition_variable mWake, mIdle;
  sJob* mpJob = nullptr;
  uint64 mnGeneration = 0;
  uint32 mnBusy = 0;
  bool mbStop = false;
};
