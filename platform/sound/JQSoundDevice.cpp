/*
 * Guards one back end and one mixer and moves the pair between closed, open and lost. Ready opens
 * the device lazily; it, Restore and SetPrimaryFormat first run NoticeLossLocked, which turns a
 * dead back end into the lost state. Only Restore leaves that state, and after Shutdown nothing
 * does. A format change closes the back end, sets the mixer and opens again, in that order, so
 * that no pull sees the two disagree.
 */
#include "platform/sound/JQSoundDevice.h"

namespace nJQDSound {

cJQSoundDevice::cJQSoundDevice(std::unique_ptr<cIJQSoundBackend> backend) : mBackend(std::move(backend)) {
  mMixer.SetOutput(mFormat);
}

cJQSoundDevice::~cJQSoundDevice() { Shutdown(); }

bool cJQSoundDevice::NoticeLossLocked() {
  if (mOpen && mBackend && !mBackend->Alive()) {
    // Close comes before the mixer's lock is taken: a back end may wait here for its audio thread,
    // and that thread needs the same lock inside Mix.
    mBackend->Close();
    mOpen = false;
    mLost = true;
    std::lock_guard mix(mMixer.Lock());
    mMixer.LoseAll();
  }
  return mLost || !mBackend;
}

bool cJQSoundDevice::CheckLost() {
  std::lock_guard lk(mLock);
  return NoticeLossLocked();
}

HRESULT cJQSoundDevice::Ready() {
  std::lock_guard lk(mLock);
  if (NoticeLossLocked()) return DSERR_BUFFERLOST;
  if (mOpen) return DS_OK;
  const HRESULT hr = mBackend->Open(mFormat, mMixer);
  if (FAILED(hr)) return hr;
  mOpen = true;
  return DS_OK;
}

HRESULT cJQSoundDevice::Restore() {
  std::lock_guard lk(mLock);
  // Called for its effect, not its result: a device that died since the last call is marked lost
  // here and reopened below in the same call.
  NoticeLossLocked();
  if (!mBackend) return DSERR_BUFFERLOST;
  if (!mLost) return DS_OK;
  if (FAILED(mBackend->Open(mFormat, mMixer))) return DSERR_BUFFERLOST;
  mOpen = true;
  mLost = false;
  return DS_OK;
}

HRESULT cJQSoundDevice::SetPrimaryFormat(const sJQSoundOutputFormat& format) {
  std::lock_guard lk(mLock);
  if (NoticeLossLocked()) return DSERR_BUFFERLOST;
  if (mOpen) {
    mBackend->Close();
    mOpen = false;
  }
  const sJQSoundOutputFormat previous = mFormat;
  mMixer.SetOutput(format);
  HRESULT hr = mBackend->Open(format, mMixer);
  if (SUCCEEDED(hr)) {
    // mFormat changes only after a successful open, so after a refusal Ready still opens with the
    // earlier format.
    mFormat = format;
    mOpen = true;
    return DS_OK;
  }
  // The device refused the format: it goes back to the one it had (opened again lazily).
  mMixer.SetOutput(previous);
  return hr;
}

void cJQSoundDevice::Shutdown() {
  std::lock_guard lk(mLock);
  if (!mBackend) return;
  if (mOpen) mBackend->Close();
  mOpen = false;
  mLost = true;
  mBackend.reset();
  std::lock_guard mix(mMixer.Lock());
  mMixer.LoseAll();
}

HRESULT cJQSoundDevice::SetCooperativeLevel(DWORD level) {
  if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
  // Writing the primary buffer directly is not offered: the device core owns the output.
  if (level == DSSCL_WRITEPRIMARY) return DSERR_UNSUPPORTED;
  std::lock_guard lk(mLock);
  mLevel = level;
  return DS_OK;
}

DWORD cJQSoundDevice::CooperativeLevel() {
  std::lock_guard lk(mLock);
  return mLevel;
}

DWORD cJQSoundDevice::Hardware3DBuffers() {
  std::lock_guard lk(mLock);
  return mBackend ? mBackend->Hardware3DBuffers() : 0;
}

bool cJQSoundDevice::ReverbPropertySets() {
  std::lock_guard lk(mLock);
  return mBackend && mBackend->ReverbPropertySets();
}

bool cJQSoundDevice::Emulated() {
  std::lock_guard lk(mLock);
  return !mBackend || mBackend->Emulated();
}

bool cJQSoundDevice::TakeHardwareVoice() {
  std::lock_guard lk(mLock);
  if (!mBackend || mHardwareInUse >= mBackend->Hardware3DBuffers()) return false;
  ++mHardwareInUse;
  return true;
}

void cJQSoundDevice::GiveHardwareVoice() {
  std::lock_guard lk(mLock);
  // The count is unsigned: a decrement at zero would wrap and make TakeHardwareVoice refuse from
  // then on.
  if (mHardwareInUse) --mHardwareInUse;
}

DWORD cJQSoundDevice::HardwareVoicesInUse() {
  std::lock_guard lk(mLock);
  return mHardwareInUse;
}

HRESULT cJQSoundDevice::SetProperty(const GUID& set, ULONG id, const void* data, ULONG length) {
  std::lock_guard lk(mLock);
  if (!mBackend) return DSERR_BUFFERLOST;
  return mBackend->SetProperty(set, id, data, length);
}

}  // namespace nJQDSound
