/*
 * Wraps a Win32 event object behind a private block. When CreateEventA fails the handle stays
 * null, and setting, resetting and waiting report failure without calling the platform; GetHandle
 * still returns true and hands out the null.
 */
#include "framework/core/JQEvent.h"

#include "platform/win/JQWinSync.h"

struct cJQEvent::sBlock {
  nJQWin::HANDLE handle = nullptr;
  uint32 manualReset = 0;
};

cJQEvent::cJQEvent(bool manualReset) : mpBlock(new sBlock) {
  mpBlock->manualReset = manualReset ? 1 : 0;
  mpBlock->handle = nJQWin::CreateEventA(nullptr, manualReset ? nJQWin::TRUE : nJQWin::FALSE, nJQWin::FALSE, nullptr);
}

cJQEvent::~cJQEvent() {
  if (mpBlock->handle) nJQWin::CloseHandle(mpBlock->handle);
  delete mpBlock;
}

bool cJQEvent::Set() {
  if (!mpBlock->handle) return false;
  if (mpBlock->manualReset) return nJQWin::SetEvent(mpBlock->handle) != 0;
  return nJQWin::PulseEvent(mpBlock->handle) != 0;
}

bool cJQEvent::Pulse() { return mpBlock->handle && nJQWin::PulseEvent(mpBlock->handle) != 0; }

bool cJQEvent::Signal() { return mpBlock->handle && nJQWin::SetEvent(mpBlock->handle) != 0; }

sint32 cJQEvent::Wait(uint32 microseconds) {
  if (!mpBlock->handle) return kWaitFailed;
  // kInfinite is tested before the division, which would turn it into a limit of 4294967 ms. 1500
  // becomes 1 ms, and a value below 1000 becomes 0, which checks the event without waiting.
  nJQWin::DWORD ms = microseconds == kInfinite ? nJQWin::INFINITE : microseconds / 1000;
  switch (nJQWin::WaitForSingleObject(mpBlock->handle, ms)) {
    case nJQWin::WAIT_OBJECT_0:
      return kWaitSignalled;
    case nJQWin::WAIT_TIMEOUT:
      return kWaitTimeout;
    default:
      return kWaitFailed;
  }
}

bool cJQEvent::IsValid() const { return mpBlock->handle != nullptr; }

bool cJQEvent::Reset() { return mpBlock->handle && nJQWin::ResetEvent(mpBlock->handle) != 0; }

bool cJQEvent::GetHandle(void** out) const {
  *out = mpBlock->handle;
  return true;
}
