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

// The count changes only while its thread owns the section, so a plain load
// and store suffice (no locked read-modify-write besides the section's own).
sint32 cJQCriticalSection::Lock() {
  nJQWin::EnterCriticalSection(&mpBlock->section);
  const sint32 count = mpBlock->count.load(std::memory_order_relaxed) + 1;
  mpBlock->count.store(count, std::memory_order_relaxed);
  return count;
}

sint32 cJQCriticalSection::Unlock() {
  const sint32 count = mpBlock->count.load(std::memory_order_relaxed) - 1;
  mpBlock->count.store(count, std::memory_order_relaxed);
  nJQWin::LeaveCriticalSection(&mpBlock->section);
  return count;
}

sint32 cJQCriticalSection::TryLock() {
  if (!nJQWin::TryEnterCriticalSection(&mpBlock->section)) return 0;
  const sint32 count = mpBlock->count.load(std::memory_order_relaxed) + 1;
  mpBlock->count.store(count, std::memory_order_relaxed);
  return count;
}

sint32 cJQCriticalSection::GetLockCount() const { return mpBlock->count.load(std::memory_order_relaxed); }
