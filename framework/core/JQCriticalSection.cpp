#include "framework/core/JQCriticalSection.h"

#include <atomic>

#include "platform/win/JQWinSync.h"

struct cJQCriticalSection::sBlock {
  nJQWin::CRITICAL_SECTION section;
  // Changed only by the owning thread; atomic so that other threads may read it.
  std::atomic<sint32> count{0};
};

cJQCriticalSection::cJQCriticalSection() : mpBlock(new sBlock) {
  nJQWin::InitializeCriticalSection(&mpBlock->section);
}

cJQCriticalSection::~cJQCriticalSection() {
  nJQWin::DeleteCriticalSection(&mpBlock->section);
  delete mpBlock;
}

sint32 cJQCriticalSection::Lock() {
  nJQWin::EnterCriticalSection(&mpBlock->section);
  return mpBlock->count.fetch_add(1, std::memory_order_relaxed) + 1;
}

sint32 cJQCriticalSection::Unlock() {
  sint32 count = mpBlock->count.fetch_sub(1, std::memory_order_relaxed) - 1;
  nJQWin::LeaveCriticalSection(&mpBlock->section);
  return count;
}

sint32 cJQCriticalSection::TryLock() {
  if (!nJQWin::TryEnterCriticalSection(&mpBlock->section)) return 0;
  return mpBlock->count.fetch_add(1, std::memory_order_relaxed) + 1;
}

sint32 cJQCriticalSection::GetLockCount() const { return mpBlock->count.load(std::memory_order_relaxed); }
