#pragma once
// Internal to the platform layer: kernel objects behind handles and the wait machinery.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "platform/win/JQWinTypes.h"

namespace nJQWin::detail {

struct sJQWaiter;

// Base of every object a HANDLE names. Waitable objects override the Locked hooks,
// which run under KernelLock().
class cJQKernelObject : public std::enable_shared_from_this<cJQKernelObject> {
 public:
  virtual ~cJQKernelObject() = default;
  virtual bool IsWaitable() const { return false; }
  // Would a wait by thread tid be satisfied now?
  virtual bool IsSignaledLocked(DWORD /*tid*/) { return false; }
  // The wait by tid was satisfied: take ownership / reset an auto-reset state.
  virtual void ConsumeLocked(DWORD /*tid*/) {}
  // After ConsumeLocked: whether the object came from a thread that ended owning it (a
  // mutex; the wait then reports WAIT_ABANDONED). Clears the mark.
  virtual bool TakeAbandonedLocked() { return false; }
  // Objects whose waits cannot run under the kernel lock (named mutexes) wait here.
  virtual bool HasOwnWait() const { return false; }
  virtual DWORD OwnWait(DWORD /*milliseconds*/) { return WAIT_FAILED; }
  // Called when the last handle to the object is closed.
  virtual void OnLastHandleClosed() {}

  // Registered waiters with the index of this object in their wait; under KernelLock().
  std::vector<std::pair<sJQWaiter*, int>> mWaiters;
  int mHandleCount = 0;  // under the handle table's lock
};

struct sJQWaiter {
  std::condition_variable cv;
  int satisfiedIndex = -1;  // set by a signaller that handed the object over directly
  bool abandoned = false;   // ... and the object was an abandoned mutex
  DWORD tid = 0;
};

std::mutex& KernelLock();
// Wakes every waiter of the object (state changed to signalled); under KernelLock().
void NotifyAllLocked(cJQKernelObject& obj);
// Hands the object to the first waiter not yet satisfied (consuming on its behalf);
// returns false when none waits. Under KernelLock().
bool HandToOneWaiterLocked(cJQKernelObject& obj);
// Hands the object to every waiter not yet satisfied; under KernelLock().
void HandToAllWaitersLocked(cJQKernelObject& obj);
// The thread ended: the unnamed mutexes it still owns are abandoned, each handed to its
// next waiter (whose wait reports WAIT_ABANDONED). Takes KernelLock().
void AbandonMutexesOf(DWORD tid);

// Handle table.
HANDLE NewHandle(std::shared_ptr<cJQKernelObject> obj);
std::shared_ptr<cJQKernelObject> LookupHandle(HANDLE h);
template <class T>
std::shared_ptr<T> LookupAs(HANDLE h) {
  return std::dynamic_pointer_cast<T>(LookupHandle(h));
}

// Threads (JQWinThread.cpp): runs queued calls of the calling thread; true when any ran.
bool RunPendingApcs();
bool HasPendingApcs();
// The calling thread's alert state: waiters register so that QueueUserAPC can wake them.
void SetAlertableWaiter(sJQWaiter* waiter);  // under KernelLock()

// Messages (JQWinMessages.cpp): the calling thread is ending; its message queue and
// windows go now, before waits on the thread end (nothing posted to it is lost unseen).
void EndThreadQueue();

// Simple case folding of a UTF-8 name (JQWinPath.cpp).
std::string FoldName(const char* s);
// Lookups the path resolver answered with its careful walk, part by part, as
// the cached listings could not (JQWinPath.cpp; read by tests).
uint64_t ResolverWalks();

// Sets the last error from errno, and returns it.
DWORD SetLastErrorFromErrno(int err);

// Folder helpers shared by files, registry and mutexes.
// Makes dir (one level) 0700 when missing and checks that it is a real folder owned
// by the user and not reachable by others.
bool EnsurePrivateDirectory(const std::string& dir);
bool MakeDirectories(const std::string& dir, unsigned mode);

}  // namespace nJQWin::detail
