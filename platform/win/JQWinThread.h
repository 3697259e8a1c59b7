#pragma once
// Threads: start, exit codes, suspend/resume, alertable sleeps and wake-ups,
// priorities (remembered and reported, not enforced) and names.
#include "platform/win/JQWinTypes.h"

namespace nJQWin {

using LPTHREAD_START_ROUTINE = DWORD (*)(void* param);
using PAPCFUNC = void (*)(UINT_PTR data);

inline constexpr DWORD CREATE_SUSPENDED = 0x4;

// Windows priority values; GetThreadPriority reports what was last set.
inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// The size of the alternate signal stack every thread the program starts runs
// with, so that a fault handler installed with SA_ONSTACK (the crash handler's)
// also runs after a thread has overflowed its own stack.
inline constexpr std::size_t kThreadSignalStackBytes = 256 * 1024;

// Gives the calling thread an alternate signal stack of kThreadSignalStackBytes
// for the object's lifetime, with an inaccessible page below it (a handler that
// overflows it faults instead of writing over other memory). The stack set
// before (a sanitizer's, say) is put back and the memory freed at the end; the
// unwinding of ExitThread runs the destructor too. Without memory for it the
// thread runs without one. Every thread made by CreateThread has one; a thread
// started with std::thread makes one first thing in its body.
class cThreadSignalStack {
 public:
  cThreadSignalStack();
  ~cThreadSignalStack();
  cThreadSignalStack(const cThreadSignalStack&) = delete;
  cThreadSignalStack& operator=(const cThreadSignalStack&) = delete;

 private:
  void* mpMapping = nullptr;
  std::size_t mnGuard = 0;
  void* mpPreviousStack = nullptr;
  std::size_t mnPreviousSize = 0;
  bool mbPreviousOff = true;
};

// Starts a thread running fn(param). The handle is signalled when the thread ends;
// the exit code is fn's result (or ExitThread's code). With CREATE_SUSPENDED the
// thread waits for ResumeThread before calling fn. Returns 0 on failure.
HANDLE CreateThread(void* security, std::size_t stackSize, LPTHREAD_START_ROUTINE fn, void* param,
                    DWORD flags, DWORD* threadId);
// Ends the calling thread (which must have been made by CreateThread) with the code.
// Unwinds the thread's stack (C++ destructors run).
[[noreturn]] void ExitThread(DWORD code);
// STILL_ACTIVE (259) while the thread runs.
BOOL GetExitCodeThread(HANDLE thread, DWORD* code);
DWORD GetThreadId(HANDLE thread);
// The calling thread's id (the kernel thread id; never 0).
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
// Pseudo handle of the calling thread; valid for Suspend/Priority/Wake calls only.
HANDLE GetCurrentThread();

// Suspend counts as on Windows: results are the previous count, (DWORD)-1 on failure.
// A thread suspended by another thread stops at once (signal-based); suspending the
// calling thread blocks it until another thread resumes it.
DWORD SuspendThread(HANDLE thread);
DWORD ResumeThread(HANDLE thread);

BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

// Names the thread for debuggers and tools (cut to the 15 bytes Linux allows).
BOOL SetThreadDescriptionA(HANDLE thread, const char* name);

// Queues fn(data) to run on the target thread the next time it sleeps or waits
// alertably (SleepEx / WaitForSingleObjectEx with alertable TRUE); that sleep or wait
// then ends. A null fn only wakes the thread.
DWORD QueueUserAPC(PAPCFUNC fn, HANDLE thread, UINT_PTR data);

// Sleeps the milliseconds; 0 gives up the rest of the time slice.
void Sleep(DWORD milliseconds);
// Alertable when asked: returns WAIT_IO_COMPLETION (0xC0) when woken by a queued call,
// else 0 after the full time.
DWORD SleepEx(DWORD milliseconds, BOOL alertable);

}  // namespace nJQWin
