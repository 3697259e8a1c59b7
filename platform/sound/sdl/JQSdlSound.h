// The SDL2 sound device: SDL's audio subsystem with its own callback thread (independent
// of the display back end). Creation opens and closes the default device once to see that
// one is there; the primary format opens it for playing. A device that stops or vanishes
// makes the buffers report lost; Restore opens it again.
#pragma once

#include <cstdint>

#include "platform/sound/JQSoundBackend.h"

namespace nJQDSound {

class cJQSdlSound final : public cIJQSoundBackend {
 public:
  ~cJQSdlSound() override;
  const char* Name() const override { return "sdl"; }
  HRESULT Create() override;
  HRESULT Open(const sJQSoundOutputFormat& format, cJQSoundMixer& mixer) override;
  void Close() override;
  bool Alive() override;

 private:
  static void Callback(void* user, uint8_t* stream, int length);

  bool mSubsystem = false;
  uint32_t mDevice = 0;
  int mChannels = 2;
  cJQSoundMixer* mMixer = nullptr;
};

}  // namespace nJQDSound
