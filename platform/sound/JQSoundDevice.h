// The device core behind one DirectSound object: the back end, the primary format, the
// mixer, device loss and reopening. Shared by the device object and its buffers, which
// may outlive it (they then report lost).
#pragma once

#include <memory>
#include <mutex>

#include "platform/sound/JQSoundBackend.h"
#include "platform/sound/JQSoundMixer.h"

namespace nJQDSound {

class cJQSoundDevice {
 public:
  explicit cJQSoundDevice(std::unique_ptr<cIJQSoundBackend> backend);
  ~cJQSoundDevice();

  cJQSoundMixer& Mixer() { return mMixer; }

  // Notices a device that stopped or vanished (every voice becomes lost); then DS_OK when
  // the device is open or opened now in the primary format, DSERR_BUFFERLOST while lost.
  HRESULT Ready();
  // True while the device is lost (after noticing a vanished one).
  bool CheckLost();
  // Reopens a lost device; DS_OK when it is there (again), DSERR_BUFFERLOST otherwise.
  HRESULT Restore();
  // New primary format: the device is (re)opened in it.
  HRESULT SetPrimaryFormat(const sJQSoundOutputFormat& format);
  // The device object went: the back end closes and is destroyed; every voice is lost.
  void Shutdown();

  HRESULT SetCooperativeLevel(DWORD level);
  DWORD CooperativeLevel();
  // Capabilities of the back end (zeros once shut down).
  DWORD Hardware3DBuffers();
  bool ReverbPropertySets();
  bool Emulated();
  // Hardware voices: taken at creation of a hardware buffer, given back at its release.
  bool TakeHardwareVoice();
  void GiveHardwareVoice();
  DWORD HardwareVoicesInUse();
  HRESULT SetProperty(const GUID& set, ULONG id, const void* data, ULONG length);

 private:
  bool NoticeLossLocked();

  std::mutex mLock;  // taken before the mixer's lock, never after it
  std::unique_ptr<cIJQSoundBackend> mBackend;
  cJQSoundMixer mMixer;
  sJQSoundOutputFormat mFormat;
  bool mOpen = false;
  bool mLost = false;
  DWORD mLevel = 0;
  DWORD mHardwareInUse = 0;
};

}  // namespace nJQDSound
