#pragma once
// The framework's worker thread, with priority levels 0 to 6, a name, an
// alertable wake-up and a thread block shared between the object and the
// running thread (either may end first). Each thread runs with a signal stack
// of its own (see kJQThreadSignalStackBytes).
#include <cstddef>
#include <cstdint>

#include "framework/core/JQTypes.h"

class cIJQThread;

// What a thread started with a runnable object calls; the result becomes the
// thread's exit code.
class cIJQRunnable {
 public:
  virtual uint32 Run(cIJQThread* thread) = 0;

 protected:
  ~cIJQRunnable() = default;
};

using tJQThreadFunction = uint32 (*)(void* userData);

// Priority levels; the Windows priorities they stand for are
// -15, -2, -1, 0, 1, 2, 15.
enum eJQThreadPriority : sint32 {
  kJQThreadPriorityIdle = 0,
  kJQThreadPriorityLowest = 1,
  kJQThreadPriorityBelowNormal = 2,
  kJQThreadPriorityNormal = 3,
  kJQThreadPriorityAboveNormal = 4,
  kJQThreadPriorityHighest = 5,
  kJQThreadPriorityTimeCritical = 6,
};

// Exit code of a thread that is still running.
constexpr uint32 kJQThreadStillActive = 259;

// The size of the alternate signal stack each started thread gets for its run
// (made when it starts, given back when it ends), so that a fault handler
// installed with SA_ONSTACK, like the crash handler's, also runs after the
// thread has overflowed its own stack. The crash handler gives the thread that
// installs it one of the same size. Every thread made by nJQWin::CreateThread
// has one (nJQWin::cThreadSignalStack), threads of std::thread make their own.
constexpr size_t kJQThreadSignalStackBytes = 256 * 1024;

class cIJQThread {
 public:
  virtual void Destroy() = 0;
  // Start a new thread; false when one is already running or creation fails.
  virtual bool Start(cIJQRunnable* runnable) = 0;
  virtual bool Start(tJQThreadFunction function, void* userData) = 0;
  // Called on the thread itself: stores the code and ends the thread.
  [[noreturn]] virtual void ExitThread(uint32 code) = 0;
  virtual bool Suspend() = 0;
  virtual bool Resume() = 0;
  // Sleeps the calling thread (alertably).
  virtual void Sleep(uint32 microseconds) = 0;
  // Ends an alertable sleep or wait of the thread.
  virtual bool Wake() = 0;
  // Waits for the thread to end: 1 when it ended, 0 on failure or when called
  // on the thread itself.
  virtual sint32 Join(uint32 timeoutMicroseconds = 0xFFFFFFFFu) = 0;
  virtual sint32 GetPriority() = 0;
  virtual bool SetPriority(sint32 level) = 0;
  virtual bool IsRunning() = 0;
  // Stores the name (empty for null); true when a thread exists and was told.
  virtual bool SetName(const char* name) = 0;
  virtual bool GetExitCode(uint32* out) = 0;
  virtual bool GetThreadId(uint32* out) = 0;
  virtual bool GetHandle(void** out) = 0;

 protected:
  virtual ~cIJQThread() = default;
};

class cJQThread final : public cIJQThread {
 public:
  cJQThread();
  ~cJQThread() override;
  cJQThread(const cJQThread&) = delete;
  cJQThread& operator=(const cJQThread&) = delete;

  void Destroy() override { delete this; }
  bool Start(cIJQRunnable* runnable) override;
  bool Start(tJQThreadFunction function, void* userData) override;
  [[noreturn]] void ExitThread(uint32 code) override;
  bool Suspend() override;
  bool Resume() override;
  void Sleep(uint32 microseconds) override;
  bool Wake() override;
  sint32 Join(uint32 timeoutMicroseconds = 0xFFFFFFFFu) override;
  sint32 GetPriority() override;
  bool SetPriority(sint32 level) override;
  bool IsRunning() override;
  bool SetName(const char* name) override;
  bool GetExitCode(uint32* out) override;
  bool GetThreadId(uint32* out) override;
  bool GetHandle(void** out) override;
  // The stored name.
  const char* GetName() const;

  struct sBlock;

 private:
  sBlock* mpBlock;
};

// Stores the calling thread's id in *out (when given) and returns it.
uint32 JQGetCurrentThreadId(uint32* out = nullptr);
// Sleeps alertably for the time rounded up to whole milliseconds; 0 yields.
void JQSleepMicroseconds(uint32 microseconds);
// Suspends the calling thread until another thread resumes it.
void JQSuspendCurrentThread();
// Milliseconds since the process started.
uint32 JQClock();
