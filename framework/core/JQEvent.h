#pragma once
// The framework's event: auto-reset (one waiter released per signal) or
// manual-reset. Waits take microseconds.
#include "framework/core/JQTypes.h"

class cJQEvent {
 public:
  static constexpr uint32 kInfinite = 0xFFFFFFFFu;
  // Results of Wait.
  static constexpr sint32 kWaitFailed = 0;
  static constexpr sint32 kWaitSignalled = 1;
  static constexpr sint32 kWaitTimeout = 2;

  // An unnamed event, not signalled.
  explicit cJQEvent(bool manualReset = false);
  ~cJQEvent();
  cJQEvent(const cJQEvent&) = delete;
  cJQEvent& operator=(const cJQEvent&) = delete;

  void Destroy() { delete this; }
  // Auto-reset: pulses (releases one waiting thread; when none waits nothing
  // is kept) and returns whether that worked. Manual-reset: sets the event.
  bool Set();
  // Releases the threads waiting now and leaves the event reset.
  bool Pulse();
  // Sets the event so that it stays signalled until a waiter takes it (auto-
  // reset) or until Reset (manual-reset): a latching wake-up that is never lost
  // when nobody is waiting yet.
  bool Signal();
  // Waits until signalled: kInfinite waits without limit, any other value is
  // cut to whole milliseconds. Returns kWaitSignalled, kWaitTimeout or
  // kWaitFailed.
  sint32 Wait(uint32 microseconds);
  bool IsValid() const;
  bool Reset();
  // The platform handle of the event.
  bool GetHandle(void** out) const;

 private:
  struct sBlock;
  sBlock* mpBlock;
};
