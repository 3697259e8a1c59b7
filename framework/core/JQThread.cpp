/*
 * Runs a function or a runnable on a Windows-style thread and lets other code suspend, wake, join
 * and query it. State lives in a reference-counted block that the cJQThread object and the running
 * thread share, so either may go away first. Start fills a heap start block, creates the thread
 * suspended, records handle and id, then resumes it; ThreadEntry runs the work, publishes the exit
 * code and drops the thread's share. The block's lock guards the handle, which stays open after
 * the thread ends until a query, a new Start or the block's deletion closes it.
 */
#include "framework/core/JQThread.h"

#include <atomic>

#include "framework/core/JQCriticalSection.h"
#include "framework/core/JQString.h"
#include "platform/win/JQWinSync.h"
#include "platform/win/JQWinThread.h"
#include "platform/win/JQWinTime.h"

static_assert(kJQThreadSignalStackBytes == nJQWin::kThreadSignalStackBytes);

namespace {

// Lies outside the levels 0 to 6 that SetPriority accepts, so it can mark a priority that was
// never set.
constexpr sint32 kNoPriority = 0x12345678;
constexpr int kWindowsPriority[7] = {-15, -2, -1, 0, 1, 2, 15};

// Searches the table backwards from value to level: 2 gives level 5, while a value not in the
// table, such as 7, reads as normal.
sint32 LevelFromWindows(int priority) {
  for (sint32 level = 0; level < 7; ++level) {
    if (kWindowsPriority[level] == priority) return level;
  }
  return kJQThreadPriorityNormal;
}

}  // namespace

// Shared between the cJQThread object and its running thread; freed when the
// last of the two lets go.
struct cJQThread::sBlock {
  std::atomic<uint32> exitCode{0};
  nJQWin::HANDLE handle = nullptr;
  std::atomic<uint32> threadId{0};
  sint32 priority = kNoPriority;
  cJQString name;
  uint32 shares = 1;
  cJQCriticalSection lock;

  // StartThread calls this with the lock already held, so the lock must allow re-entry by its
  // owner.
  void AddShare() {
    cJQLockHolder holder(lock);
    ++shares;
  }
  void DropShare() {
    // The count is copied out because the lock is a member of the block: the holder must release
    // it before the block is deleted.
    uint32 left;
    {
      cJQLockHolder holder(lock);
      left = --shares;
    }
    if (left == 0) {
      if (handle) nJQWin::CloseHandle(handle);
      delete this;
    }
  }
};

namespace {

struct sStartBlock {
  tJQThreadFunction function;
  void* userData;
  cIJQRunnable* runnable;
  cJQThread* thread;
  cJQThread::sBlock* block;
};

// The thread runs with the signal stack every thread made by CreateThread gets.
nJQWin::DWORD ThreadEntry(void* param) {
  sStartBlock start = *static_cast<sStartBlock*>(param);
  // A successful start hands ownership of the start block to this thread; on failure StartThread
  // deletes it.
  delete static_cast<sStartBlock*>(param);
  uint32 code = start.runnable ? start.runnable->Run(start.thread) : start.function(start.userData);
  // From here on only the block is touched, since the cJQThread object may have been destroyed
  // during the run.
  start.block->exitCode.store(code);
  start.block->threadId.store(0);
  start.block->DropShare();
  return code;
}

}  // namespace

cJQThread::cJQThread() : mpBlock(new sBlock) {}

cJQThread::~cJQThread() { mpBlock->DropShare(); }

// Start is atomic: the check for a running thread, the creation and the
// storing of the handle happen under the block's lock, so two callers cannot
// both start a thread.
static bool StartThread(cJQThread::sBlock* block, sStartBlock* start) {
  nJQWin::HANDLE handle;
  {
    cJQLockHolder holder(block->lock);
    if (block->handle) {
      nJQWin::DWORD code = 0;
      if (nJQWin::GetExitCodeThread(block->handle, &code) && code == kJQThreadStillActive) {
        delete start;
        return false;
      }
      nJQWin::CloseHandle(block->handle);
      block->handle = nullptr;
    }
    // This share belongs to the new thread and is dropped by ThreadEntry or ExitThread. If
    // creation fails it is dropped below, where the object's own share keeps the count above zero.
    block->AddShare();
    nJQWin::DWORD id = 0;
    // Created suspended so that the handle and id are stored before the
    // thread can run (and end).
    handle = nJQWin::CreateThread(nullptr, 0, ThreadEntry, start, nJQWin::CREATE_SUSPENDED, &id);
    if (!handle) {
      block->DropShare();
      delete start;
      return false;
    }
    block->handle = handle;
    block->threadId.store(id);
    block->exitCode.store(kJQThreadStillActive);
  }
  nJQWin::ResumeThread(handle);
  return true;
}

bool cJQThread::Start(cIJQRunnable* runnable) {
  if (!runnable) return false;
  return StartThread(mpBlock, new sStartBlock{nullptr, nullptr, runnable, this, mpBlock});
}

bool cJQThread::Start(tJQThreadFunction function, void* userData) {
  if (!function) return false;
  return StartThread(mpBlock, new sStartBlock{function, userData, nullptr, this, mpBlock});
}

// Must be called on the thread itself. ThreadEntry never gets control back, so its closing steps
// are done here first.
void cJQThread::ExitThread(uint32 code) {
  sBlock* block = mpBlock;
  block->exitCode.store(code);
  block->threadId.store(0);
  block->DropShare();
  nJQWin::ExitThread(code);
}

bool cJQThread::Suspend() {
  cJQLockHolder holder(mpBlock->lock);
  // SuspendThread returns the previous suspend count, so 0 is a success and only -1 means failure.
  return mpBlock->handle && nJQWin::SuspendThread(mpBlock->handle) != static_cast<nJQWin::DWORD>(-1);
}

bool cJQThread::Resume() {
  cJQLockHolder holder(mpBlock->lock);
  return mpBlock->handle && nJQWin::ResumeThread(mpBlock->handle) != static_cast<nJQWin::DWORD>(-1);
}

void cJQThread::Sleep(uint32 microseconds) { JQSleepMicroseconds(microseconds); }

// The APC carries no function; it serves to end an alertable wait such as the one in
// JQSleepMicroseconds.
bool cJQThread::Wake() {
  cJQLockHolder holder(mpBlock->lock);
  return mpBlock->handle && nJQWin::QueueUserAPC(nullptr, mpBlock->handle, 0) != 0;
}

sint32 cJQThread::Join(uint32) {
  nJQWin::HANDLE handle;
  {
    cJQLockHolder holder(mpBlock->lock);
    uint32 id = mpBlock->threadId.load();
    if (id != 0 && id == nJQWin::GetCurrentThreadId()) return 0;
    if (!mpBlock->handle) return 0;
    // Waiting on a duplicate lets the lock go first: the ending thread needs it in DropShare, and
    // IsRunning may close the original handle meanwhile.
    handle = nJQWin::DuplicateHandle(mpBlock->handle);
  }
  if (!handle) return 0;
  nJQWin::DWORD result = nJQWin::WaitForSingleObject(handle, nJQWin::INFINITE);
  nJQWin::CloseHandle(handle);
  return result == nJQWin::WAIT_OBJECT_0 ? 1 : 0;
}

sint32 cJQThread::GetPriority() {
  cJQLockHolder holder(mpBlock->lock);
  if (mpBlock->handle) return LevelFromWindows(nJQWin::GetThreadPriority(mpBlock->handle));
  return mpBlock->priority == kNoPriority ? kJQThreadPriorityNormal : mpBlock->priority;
}

bool cJQThread::SetPriority(sint32 level) {
  if (level < 0 || level > 6) return false;
  cJQLockHolder holder(mpBlock->lock);
  if (mpBlock->handle) return nJQWin::SetThreadPriority(mpBlock->handle, kWindowsPriority[level]) != 0;
  mpBlock->priority = level;
  return true;
}

// Also closes the handle of an ended thread, after which Join returns 0 at once. A thread must not
// return kJQThreadStillActive as its code, or it would count as running.
bool cJQThread::IsRunning() {
  cJQLockHolder holder(mpBlock->lock);
  if (!mpBlock->handle) return false;
  nJQWin::DWORD code = 0;
  if (nJQWin::GetExitCodeThread(mpBlock->handle, &code) && code == kJQThreadStillActive) return true;
  nJQWin::CloseHandle(mpBlock->handle);
  mpBlock->handle = nullptr;
  return false;
}

bool cJQThread::SetName(const char* name) {
  cJQLockHolder holder(mpBlock->lock);
  mpBlock->name = name ? name : "";
  if (mpBlock->threadId.load() == 0 || !mpBlock->handle) return false;
  nJQWin::SetThreadDescriptionA(mpBlock->handle, mpBlock->name.ToChar());
  return true;
}

const char* cJQThread::GetName() const { return mpBlock->name.ToChar(); }

bool cJQThread::GetExitCode(uint32* out) {
  *out = mpBlock->exitCode.load();
  return !IsRunning();
}

bool cJQThread::GetThreadId(uint32* out) {
  *out = mpBlock->threadId.load();
  return IsRunning();
}

// Hands out the block's own handle, possibly null, not a duplicate; the caller must not close it.
bool cJQThread::GetHandle(void** out) {
  cJQLockHolder holder(mpBlock->lock);
  *out = mpBlock->handle;
  return true;
}

uint32 JQGetCurrentThreadId(uint32* out) {
  uint32 id = nJQWin::GetCurrentThreadId();
  if (out) *out = id;
  return id;
}

void JQSleepMicroseconds(uint32 microseconds) {
  // Rounds up to whole milliseconds, so 1 gives 1 and 1500 gives 2; the 64-bit sum cannot overflow
  // near the top of the range.
  uint64 ms = (static_cast<uint64>(microseconds) + 999) / 1000;
  nJQWin::SleepEx(static_cast<nJQWin::DWORD>(ms), nJQWin::TRUE);
}

void JQSuspendCurrentThread() { nJQWin::SuspendThread(nJQWin::GetCurrentThread()); }

uint32 JQClock() { return static_cast<uint32>(nJQWin::JQProcessClockMs()); }
