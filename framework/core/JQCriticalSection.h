#pragma once
// The framework's re-entrant lock and the scoped holder every lock is taken
// through.
//
//   mutable cJQCriticalSection mLock;
//   ...
//   cJQLockHolder holder(mLock);   // Lock now, Unlock when the holder goes
#include "framework/core/JQTypes.h"

class cJQCriticalSection {
 public:
  cJQCriticalSection();
  ~cJQCriticalSection();
  cJQCriticalSection(const cJQCriticalSection&) = delete;
  cJQCriticalSection& operator=(const cJQCriticalSection&) = delete;

  // Deletes a heap-allocated section.
  void Destroy() { delete this; }
  // Enters the section (waiting while another thread owns it) and returns the
  // new entry count of the calling thread.
  sint32 Lock();
  // Leaves one level; returns the new entry count.
  sint32 Unlock();
  // Enters without waiting: the new entry count, or 0 when another thread owns
  // the section.
  sint32 TryLock();
  bool IsValid() const { return true; }
  // How deeply the owning thread has entered the section (exact only when
  // asked by the owner; 0 when free).
  sint32 GetLockCount() const;

 private:
  struct sBlock;
  sBlock* mpBlock;
};

// Calls Lock of the object it is given when made and Unlock when it goes. Works
// with any object that has Lock and Unlock (cJQCriticalSection, cJQMutex); it
// holds no reference. A null pointer makes a holder that does nothing.
template <class T = cJQCriticalSection>
class cJQLockHolder {
 public:
  explicit cJQLockHolder(T& lock) : mpLock(&lock) { mpLock->Lock(); }
  explicit cJQLockHolder(T* lock) : mpLock(lock) {
    if (mpLock) mpLock->Lock();
  }
  ~cJQLockHolder() {
    if (mpLock) mpLock->Unlock();
  }
  cJQLockHolder(const cJQLockHolder&) = delete;
  cJQLockHolder& operator=(const cJQLockHolder&) = delete;

 private:
  T* mpLock;
};
