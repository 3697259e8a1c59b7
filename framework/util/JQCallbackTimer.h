#pragma once
// Timed calls: cJQCallbackTimer calls a function with a user value on a
// callback thread, once or every interval (milliseconds), until stopped. The
// timer service cJQTimerService owns the callback thread that timers normally
// use; a timer that cannot reach the service runs on the process-wide default
// callback thread. Every live timer is kept in one process-wide registry
// under one lock, by a serial number that its calls carry, so that a call
// already scheduled for a timer that has since been destroyed is recognised
// and skipped (even when a new timer now lives at the same address).
#include <cstdint>

#include "framework/core/JQCallbackThread.h"
#include "framework/core/JQSystemService.h"
#include "framework/core/JQTypes.h"
#include "framework/core/JQUnknown.h"

constexpr uint32 kTimerService = 0xA76C78E7;
constexpr uint32 kIIDJQTimerService = 0x276C784B;
constexpr sint32 kJQTimerServicePriority = 2999999;

class cIJQTimerService : public cIJQUnknown {
 public:
  // The service's callback thread; no reference added.
  virtual cWKCallbackThread* GetCallbackThread() = 0;

 protected:
  ~cIJQTimerService() = default;
};

class cJQTimerService : public cJQSystemService, public cIJQTimerService {
 public:
  cJQTimerService();
  ~cJQTimerService() override;

  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()
  cWKCallbackThread* GetCallbackThread() override { return mpThread; }

 private:
  cWKCallbackThread* mpThread;
};

// The timer's function; the user value is pointer-sized so that callers can
// pass an object.
using tJQTimerFunction = void (*)(uintptr_t userData);

class cJQCallbackTimer {
 public:
  // Interval 1000 ms, spare value 100, not active; bound to the timer service
  // when the framework has one, else to the default callback thread.
  cJQCallbackTimer();
  virtual ~cJQCallbackTimer();
  cJQCallbackTimer(const cJQCallbackTimer&) = delete;
  cJQCallbackTimer& operator=(const cJQCallbackTimer&) = delete;

  // Stored and reported only; an active timer is restarted.
  bool SetSpareValue(uint32 value);
  bool GetSpareValue(uint32* out) const;
  // An active timer is rescheduled with the new interval at once.
  bool SetInterval(uint32 milliseconds);
  bool GetInterval(uint32* out) const;
  // Periodic calls every interval (a non-zero argument becomes the interval).
  // The object, when given, is kept alive while the timer is active. False
  // when already active, without a function, or when the thread refuses.
  bool Start(uint32 interval = 0, cIJQUnknown* object = nullptr);
  // One call after the delay (0: the interval, which is not changed).
  bool StartOnce(uint32 delay = 0, cIJQUnknown* object = nullptr);
  bool Stop();
  bool IsActive() const;
  bool SetCallback(tJQTimerFunction function, uintptr_t userData);
  // Binds to (true) or unbinds from (false) the timer service's callback
  // thread; false when binding fails (the default thread is used then). A
  // call already scheduled is not moved.
  bool Enable(bool enable);
  bool IsEnabled() const { return mbEnabled; }
  // The thread in use; no reference added.
  cWKCallbackThread* GetCallbackThread() const { return mpThread; }

 private:
  // Thread references given up under the registry lock, released once it is
  // left (see the .cpp).
  struct sReleases;
  static void Trampoline(uintptr_t serial);
  bool StartEntry(uint32 interval, cIJQUnknown* object, bool oneShot, sReleases& releases);
  bool StopLocked(sReleases& releases);
  template <class tStore>
  bool Restart(tStore store);
  void ReleaseServiceThread(sReleases& releases);
  void ForgetEntryThread(sReleases& releases);

  bool mbEnabled = true;
  tJQTimerFunction mpFunction = nullptr;
  uintptr_t mnUserData = 0;
  uint32 mnSpareValue = 100;
  uint32 mnInterval = 1000;
  bool mbActive = false;
  bool mbOneShot = false;
  uint32 mnEntryId = 0;
  cWKCallbackThread* mpThread = nullptr;
  bool mbThreadHeld = false;  // a reference on the service's thread
  // The thread the current entry lives on (with a reference of its own), so
  // that Enable can change threads without losing track of a scheduled call.
  cWKCallbackThread* mpEntryThread = nullptr;
  cIJQUnknown* mpHeld = nullptr;
  // This timer's key in the registry: unique for the life of the process.
  uintptr_t mnSerial = 0;
};
