#pragma once
// Kernel synchronisation objects: critical sections, events, named and unnamed
// mutexes, waits on handles and interlocked arithmetic.
#include <atomic>
#include "platform/win/JQWinTypes.h"

namespace nJQWin {

// ---- Critical sections: re-entrant locks, owned by one thread at a time. ----
struct sJQCriticalSectionImpl;
struct CRITICAL_SECTION {
  sJQCriticalSectionImpl* impl = nullptr;
};
void InitializeCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
// Enters without waiting; FALSE when another thread owns the section.
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);

// ---- Events ----
// Unnamed event (a name, when given, is shared within the process).
HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, const char* name);
// Manual reset: signalled until reset. Auto reset: releases one waiter, or stays
// signalled until one thread's wait consumes it.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Releases the threads waiting right now (manual: all, auto: one) and leaves the
// event non-signalled; nothing is kept when no thread waits.
BOOL PulseEvent(HANDLE event);

// ---- Mutexes ----
// Re-entrant for the owning thread. A name starting with "Global\" or "Local\" (or
// any other name) is shared across processes through flock() on a lock file in the
// user's private runtime folder (see JQRuntimeDirectory); an existing mutex of the same
// name is opened and GetLastError gives ERROR_ALREADY_EXISTS when this process already
// had it open. A holder that dies releases it. Unnamed (null) mutexes are process-local;
// one whose owner thread ends is abandoned: the next wait takes it with WAIT_ABANDONED
// (+ index for WaitForMultipleObjects).
HANDLE CreateMutexA(void* security, BOOL initialOwner, const char* name);
// FALSE with ERROR_NOT_OWNER when the caller does not own the mutex.
BOOL ReleaseMutex(HANDLE mutex);
// Folder of the lock files of named mutexes: $JQ_RUNTIME_DIR, else $XDG_RUNTIME_DIR/roomwright (when absolute),
// else /tmp/roomwright-<uid>; created 0700 and checked to belong to the user.
bool JQRuntimeDirectory(char* out, std::size_t size);

// ---- Waits ----
// Waits on a thread (ends), event, mutex (acquired) or change notification.
// Timeout in milliseconds, INFINITE waits without limit.
// Results: WAIT_OBJECT_0, WAIT_ABANDONED (an abandoned mutex, now owned), WAIT_TIMEOUT,
// WAIT_FAILED (GetLastError tells why).
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
// Alertable variant: returns WAIT_IO_COMPLETION when the thread is woken
// (JQWakeThread / QueueUserAPC) while waiting.
DWORD WaitForSingleObjectEx(HANDLE h, DWORD milliseconds, BOOL alertable);
// Wait for any one of count handles (waitAll must be FALSE; TRUE is refused with
// ERROR_NOT_SUPPORTED). Result WAIT_OBJECT_0 + index of the first signalled handle.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// ---- Interlocked arithmetic (full barriers) ----
LONG InterlockedIncrement(volatile LONG* target);
LONG InterlockedDecrement(volatile LONG* target);
// Returns the value before the add.
LONG InterlockedExchangeAdd(volatile LONG* target, LONG value);
LONG InterlockedExchange(volatile LONG* target, LONG value);
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand);
void* InterlockedExchangePointer(void* volatile* target, void* value);
void* InterlockedCompareExchangePointer(void* volatile* target, void* exchange, void* comparand);

}  // namespace nJQWin
