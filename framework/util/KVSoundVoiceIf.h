#pragma once
// The sound voice's main interface, as far as the audio service and the sound
// command handler call it (start and stop, the user value). Header-only so
// that modules built before the sound modules can hold voices; the voice
// classes in sound/ implement it and add the rest of its operations after
// these, in this order.
#include "framework/core/JQUnknown.h"

constexpr uint32 kIIDSoundVoice = 0x206077D2;

class cIKVSoundVoice : public cIJQUnknown {
 public:
  virtual bool Init() = 0;
  virtual bool Shutdown() = 0;
  virtual bool Reserved5(sint32 a, sint32 b, sint32 c, sint32 d) = 0;
  // volume 0..1024; mode 1 restarts a voice that already plays.
  virtual bool Play(sint32 volume, bool loop, sint32 mode) = 0;
  virtual bool IsPlaying() = 0;
  virtual bool Stop() = 0;
  virtual bool StopNow() = 0;
  virtual bool Reserved10() = 0;
  virtual sint32 Reserved11() = 0;
  virtual sint32 GetUserValue() = 0;
  virtual void SetUserValue(sint32 value) = 0;

 protected:
  ~cIKVSoundVoice() = default;
};
