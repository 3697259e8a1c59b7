#pragma once
// One worker thread that calls timed callbacks: one-shot or periodic, with
// fixed-rate entries keeping their phase. The thread starts with the first
// entry and idles while there are none.
#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "framework/core/JQCriticalSection.h"
#include "framework/core/JQEvent.h"
#include "framework/core/JQThread.h"
#include "framework/core/JQUnknown.h"

constexpr uint32 kIIDJQCallbackThread = 0x276C77C8;

// The user value is pointer-sized so that callers can pass an object.
using tJQCallbackFunction = void (*)(uintptr_t userData);

class cWKCallbackThread : public cIJQUnknown, private cIJQRunnable {
 public:
  cWKCallbackThread();
  virtual ~cWKCallbackThread();
  cWKCallbackThread(const cWKCallbackThread&) = delete;
  cWKCallbackThread& operator=(const cWKCallbackThread&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  // Counting works only once SetCounted(true) was called; before that AddRef
  // and Release return 1 and do nothing. Counting is atomic: timers on any
  // thread share the object. When one of its own callbacks releases the last
  // reference, the thread ends after that call and deletes the object then.
  uint32 AddRef() override;
  uint32 Release() override;
  void SetCounted(bool counted) { mbCounted = counted; }

  // The new entry's id (1, 2, 3 ...), or 0 once destruction has begun. The
  // entry is first due `intervalMs` from now.
  uint32 AddCallback(tJQCallbackFunction function, uintptr_t userData, uint32 intervalMs,
                     bool oneShot, bool fixedRate);
  bool RemoveCallback(uint32 id);
  bool SetPriority(sint32 level) { return mThread.SetPriority(level); }
  sint32 GetPriority() { return mThread.GetPriority(); }
  bool GetThreadId(uint32* out) { return mThread.GetThreadId(out); }

  // The instance's clock: milliseconds since construction, low 32 bits.
  // Due times are kept on the full 64-bit clock, so that entries go on
  // firing when the 32-bit value wraps (after about 49.7 days).
  uint32 Now() const;
  // When the entry fires next, on the clock of Now(); false when no entry
  // has the id.
  bool GetEntryDue(uint32 id, uint32* due) const;
  // Called from an entry's function: the callback thread running it, with the
  // entry's id in *id (when given); null and 0 anywhere else. Lets a function
  // tell a call of an entry it has since replaced from a call of the current
  // one.
  static cWKCallbackThread* CallingEntry(uint32* id);

  // The alertable sleep between passes, in microseconds; tests put a recorder
  // here (it must still sleep alertably). Null gives the normal sleep.
  using tSleepFunction = void (*)(uint32 microseconds);
  void SetPassSleep(tSleepFunction sleep) { mpPassSleep.store(sleep); }

 private:
  struct sEntry {
    uint32 id;
    tJQCallbackFunction function;
    uintptr_t userData;
    bool oneShot;
    uint32 interval;
    uint64 due;
    bool fixedRate;
  };
  uint32 Run(cIJQThread* thread) override;
  // Milliseconds since construction, in full.
  uint64 Now64() const;

  std::atomic<bool> mbRunning{true};
  std::atomic<tSleepFunction> mpPassSleep{nullptr};
  bool mbCounted = false;
  std::atomic<uint32> mnRefCount{0};
  // Set (on the callback thread) when a callback released the last reference.
  bool mbDeleteWhenDone = false;
  std::vector<sEntry> mEntries;
  // The calls of the running pass that have not been made yet, in order.
  // RemoveCallback takes an entry out of here too, so that a call removed by
  // an earlier call of the same pass (or meanwhile by another thread) is not
  // made after its removal.
  std::deque<sEntry> mPending;
  uint64 mnClockStart;
  cJQThread mThread;
  uint32 mnNextId = 1;
  cJQEvent mWakeUp;  // latching: set by AddCallback, taken by the idle thread
  // While the thread sleeps between passes: the time (on the instance's
  // clock) by which it looks at the list again. Under mLock.
  bool mbSleepKnown = false;
  uint64 mnSleepUntil = 0;
  mutable cJQCriticalSection mLock;
};

// The process-wide default instance (never counted), made on first use and
// destroyed at exit.
cWKCallbackThread* JQGetDefaultCallbackThread();
