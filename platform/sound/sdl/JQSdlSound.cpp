#include "platform/sound/sdl/JQSdlSound.h"

#include <SDL.h>

#include "platform/sound/JQSoundMixer.h"

namespace nJQDSound {

namespace {
// About 23 ms at 44,100 Hz: the device's period, which SDL rounds to what the driver takes.
constexpr Uint16 kPeriodFrames = 1024;

SDL_AudioSpec Spec(int channels, DWORD rate) {
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(rate);
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(channels);
  want.samples = kPeriodFrames;
  return want;
}
}  // namespace

cJQSdlSound::~cJQSdlSound() {
  Close();
  if (mSubsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

HRESULT cJQSdlSound::Create() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return DSERR_NODRIVER;
  // A device must really open: an audio driver without an output device (ALSA with no
  // sound card) is no driver at all.
  SDL_AudioSpec want = Spec(2, 44100), have{};
  const SDL_AudioDeviceID probe = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (probe == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return DSERR_NODRIVER;
  }
  SDL_CloseAudioDevice(probe);
  mSubsystem = true;
  return DS_OK;
}

void cJQSdlSound::Callback(void* user, uint8_t* stream, int length) {
  auto* self = static_cast<cJQSdlSound*>(user);
  const size_t frames = static_cast<size_t>(length) / (sizeof(int16_t) * static_cast<size_t>(self->mChannels));
  self->mMixer->Mix(reinterpret_cast<int16_t*>(stream), frames);
}

HRESULT cJQSdlSound::Open(const sJQSoundOutputFormat& format, cJQSoundMixer& mixer) {
  Close();
  if (!mSubsystem) return DSERR_NODRIVER;
  mChannels = format.channels;
  mMixer = &mixer;
  SDL_AudioSpec want = Spec(format.channels, format.rate), have{};
  want.callback = &cJQSdlSound::Callback;
  want.userdata = this;
  // No changes allowed: SDL converts our format to whatever the hardware plays.
  mDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (mDevice == 0) {
    mMixer = nullptr;
    return DSERR_NODRIVER;
  }
  SDL_PauseAudioDevice(mDevice, 0);
  return DS_OK;
}

void cJQSdlSound::Close() {
  if (mDevice == 0) return;
  // Waits for a running callback; none runs afterwards.
  SDL_CloseAudioDevice(mDevice);
  mDevice = 0;
  mMixer = nullptr;
}

bool cJQSdlSound::Alive() { return mDevice != 0 && SDL_GetAudioDeviceStatus(mDevice) != SDL_AUDIO_STOPPED; }

}  // namespace nJQDSound
