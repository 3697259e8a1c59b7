/*
 * Starts the helpers as one full set and ends them by raising the stop flag before joining, so a
 * change of size replaces every thread.
 */
#include "framework/core/JQWorkerThreads.h"

#include <algorithm>

#include "platform/win/JQWinThread.h"

uint32 cJQWorkerThreads::DefaultCount() {
  // hardware_concurrency may answer 0 when the count is unknown; the clamp turns that into 1,
  // which means no helpers.
  static const uint32 cores = std::clamp<uint32>(std::thread::hardware_concurrency(), 1, kMostThreads);
  return cores;
}

bool cJQWorkerThreads::Ensure(const std::function<void()>& loop, const tStopping& stopping) {
  const uint32 helpers = Count() - 1;
  if (mThreads.size() == helpers) return true;
  Stop(stopping);
  stopping(false);
  try {
    for (uint32 i = 0; i < helpers; ++i) {
      mThreads.emplace_back([loop] {
        nJQWin::cThreadSignalStack signalStack;
        loop();
      });
    }
  } catch (...) {
    Stop(stopping);
    return false;
  }
  return true;
}

void cJQWorkerThreads::Stop(const tStopping& stopping) {
  stopping(true);
  for (std::thread& t : mThreads) t.join();
  mThreads.clear();
}
