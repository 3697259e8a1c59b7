// The device core's mixer: every playing secondary buffer (a voice) is resampled to the
// output rate (linear interpolation), scaled by its volume, spread over the output channels
// (by its 3D direction for 3D buffers) and summed into 16-bit output frames.
//
// Back ends call Mix from their own thread; the buffer objects change voices under the
// same lock (Lock()), so the mixer never sees half a change.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sound/JQSoundBackend.h"

namespace nJQDSound {

// The source format of a voice (PCM, 8-bit unsigned or 16-bit signed, 1..8 channels).
struct sJQVoiceFormat {
  int channels = 1;
  int bits = 16;
  DWORD rate = 44100;
  int blockAlign = 2;
};

// One secondary buffer's play state. Its sample bytes may be shared with duplicates.
struct sJQVoice {
  std::shared_ptr<std::vector<uint8_t>> data;
  sJQVoiceFormat format;
  DWORD frames = 0;       // length in frames
  DWORD frequency = 0;    // play rate in Hz
  LONG volume = 0;        // hundredths of a decibel, 0 = full
  bool is3D = false;
  float position[3] = {0, 0, 0};
  bool playing = false;
  bool looping = false;
  bool lost = false;
  uint64_t cursor = 0;    // read position in frames, 32.32 fixed point
  // Gain of source channel s on output channel o: gains[s][o]; refreshed by UpdateGains.
  std::array<std::array<float, 8>, 8> gains{};
};

class cJQSoundMixer {
 public:
  // The lock under which voices change and Mix runs.
  std::mutex& Lock() { return mLock; }
  // Output format; set while no back end pulls.
  void SetOutput(const sJQSoundOutputFormat& format);
  sJQSoundOutputFormat Output() const;

  void AddVoice(const std::shared_ptr<sJQVoice>& voice);     // under Lock()
  void RemoveVoice(const sJQVoice* voice);                   // under Lock()
  // Recomputes the voice's channel gains from its volume, format and direction (under Lock()).
  void UpdateGains(sJQVoice& voice) const;
  // Marks every voice lost and stopped (under Lock()).
  void LoseAll();

  // Writes `frames` interleaved 16-bit frames of the output format into out, advancing
  // every playing voice; silence when none plays. Takes Lock().
  void Mix(int16_t* out, size_t frames);
  // Frames mixed since the mixer was made (tests and diagnostics).
  uint64_t FramesMixed();

 private:
  void MixVoice(sJQVoice& v, float* acc, size_t frames) const;

  mutable std::mutex mLock;
  sJQSoundOutputFormat mOutput;
  std::vector<std::shared_ptr<sJQVoice>> mVoices;
  std::vector<float> mAcc;
  uint64_t mFramesMixed = 0;
};

// The gain of an attenuation in hundredths of a decibel (-10000 and below: 0).
float JQVolumeToGain(LONG volume);

}  // namespace nJQDSound
