// The sound back-end interface and the choice of a back end.
//
// A back end is the device under the DirectSound-shaped layer: it says whether a device is
// there, opens it in the primary format and pulls mixed frames from the device core
// (cJQSoundMixer) at its own pace. One back end per folder (sdl/, null/, manual/); the
// back end is chosen once, at the first DirectSoundCreate, by JQSelectSoundBackend's name,
// else the environment variable JQ_SOUND, else "sdl".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sound/JQDSound.h"

namespace nJQDSound {

// The format the device plays: 16-bit signed samples, interleaved.
struct sJQSoundOutputFormat {
  int channels = 2;
  DWORD rate = 44100;
};

class cJQSoundMixer;

class cIJQSoundBackend {
 public:
  virtual ~cIJQSoundBackend() = default;
  virtual const char* Name() const = 0;
  // At DirectSoundCreate: DS_OK when a device can be had, DSERR_NODRIVER when there is none,
  // DSERR_ALLOCATED when it is in use. A failure leaves nothing open.
  virtual HRESULT Create() = 0;
  // Opens the device in the format and starts pulling frames from the mixer (on the back
  // end's own thread, or when a test advances the clock). DS_OK or a DirectSound error.
  virtual HRESULT Open(const sJQSoundOutputFormat& format, cJQSoundMixer& mixer) = 0;
  // Stops pulling: no Mix call runs once it returns. Safe when not open.
  virtual void Close() = 0;
  // False once the open device stopped or vanished (its buffers are then lost).
  virtual bool Alive() = 0;
  // Hardware 3D buffers the device offers (0: none), whether it answers the reverb property
  // sets, whether it is a software (emulated) device.
  virtual DWORD Hardware3DBuffers() const { return 0; }
  virtual bool ReverbPropertySets() const { return false; }
  virtual bool Emulated() const { return true; }
  // A property Set on a buffer of this device (only called when ReverbPropertySets()).
  virtual HRESULT SetProperty(const GUID& /*set*/, ULONG /*id*/, const void* /*data*/, ULONG /*length*/) {
    return E_NOTIMPL;
  }
};

// Names of the built-in back ends ("manual null sdl").
std::string JQSoundBackendNames();
// Picks the back end by name before the first DirectSoundCreate; false for an unknown
// name or once the choice is made.
bool JQSelectSoundBackend(const char* name);
// The back end in use (choosing it now when not yet chosen); empty when the name chosen
// is unknown (DirectSoundCreate then fails with DSERR_NODRIVER).
std::string JQSoundBackendName();
// Tests: forgets the choice, so that the next DirectSoundCreate (or a select call) chooses
// again. Devices already made keep their back end.
void JQForgetSoundBackendChoice();
// A new instance of the chosen back end (null when the name is unknown). Internal.
std::unique_ptr<cIJQSoundBackend> JQMakeSoundBackend();

}  // namespace nJQDSound
