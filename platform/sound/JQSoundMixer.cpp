/*
 * Turns a set of shared voices into one stream of 16-bit frames. Mix holds the lock for a whole
 * block, lets MixVoice add each playing voice to a float accumulator, then clamps and rounds the
 * sums. MixVoice only applies the stored gains, so UpdateGains must run after a change of volume,
 * direction or output channels; AddVoice and SetOutput do this themselves. The mutex is not
 * recursive: SetOutput, Output, Mix and FramesMixed take it, the other methods leave it to the
 * caller.
 */
#include "platform/sound/JQSoundMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nJQDSound {

float JQVolumeToGain(LONG volume) {
  if (volume <= DSBVOLUME_MIN) return 0.0f;
  if (volume >= DSBVOLUME_MAX) return 1.0f;
  // 2000 hundredths of a decibel are a factor of ten in amplitude: -2000 gives 0.1, -600 about
  // 0.5.
  return static_cast<float>(std::pow(10.0, volume / 2000.0));
}

void cJQSoundMixer::SetOutput(const sJQSoundOutputFormat& format) {
  std::lock_guard lk(mLock);
  mOutput = format;
  for (auto& v : mVoices) UpdateGains(*v);
}

sJQSoundOutputFormat cJQSoundMixer::Output() const {
  std::lock_guard lk(mLock);
  return mOutput;
}

void cJQSoundMixer::AddVoice(const std::shared_ptr<sJQVoice>& voice) {
  UpdateGains(*voice);
  mVoices.push_back(voice);
}

void cJQSoundMixer::RemoveVoice(const sJQVoice* voice) {
  std::erase_if(mVoices, [voice](const std::shared_ptr<sJQVoice>& v) { return v.get() == voice; });
}

void cJQSoundMixer::LoseAll() {
  for (auto& v : mVoices) {
    v->lost = true;
    v->playing = false;
  }
}

void cJQSoundMixer::UpdateGains(sJQVoice& v) const {
  for (auto& row : v.gains) row.fill(0.0f);
  const float g = JQVolumeToGain(v.volume);
  const int out = mOutput.channels;
  const int in = v.format.channels;
  if (in == 1) {
    if (out == 1) {
      v.gains[0][0] = g;
    } else if (v.is3D) {
      // Equal-power pan between the front speakers by the horizontal share of the direction:
      // -1 fully left, 0 ahead (or no direction), +1 fully right.
      const float x = v.position[0], y = v.position[1], z = v.position[2];
      const float len = std::sqrt(x * x + y * y + z * z);
      // y and z count only through the length, so ahead and behind sound alike. Straight ahead
      // gives pan 0, angle pi/4 and about 0.707 g on each side, whose squares add up to g squared.
      const float pan = len > 1e-6f ? std::clamp(x / len, -1.0f, 1.0f) : 0.0f;
      const float angle = (pan + 1.0f) * 0.25f * 3.14159265358979f;
      v.gains[0][0] = g * std::cos(angle);
      v.gains[0][1] = g * std::sin(angle);
    } else {
      // A plain mono buffer plays centred at full level on both front speakers.
      v.gains[0][0] = g;
      v.gains[0][1] = g;
    }
  } else if (in == 2 && out == 1) {
    v.gains[0][0] = g * 0.5f;
    v.gains[1][0] = g * 0.5f;
  } else {
    // Channel for channel in speaker order; channels the output lacks are dropped.
    for (int c = 0; c < in && c < out; ++c) v.gains[c][c] = g;
  }
}

namespace {
inline float Sample(const uint8_t* frame, int channel, int bits) {
  // Unsigned 8-bit silence is 128; this maps 0 to -32768 and 255 to 32512, the scale of 16-bit
  // samples.
  if (bits == 8) return static_cast<float>((static_cast<int>(frame[channel]) - 128) * 256);
  const uint8_t* p = frame + channel * 2;
  return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))));
}
}  // namespace

void cJQSoundMixer::MixVoice(sJQVoice& v, float* acc, size_t frames) const {
  if (!v.data || v.frames == 0 || mOutput.rate == 0) {
    v.playing = false;
    return;
  }
  const int in = v.format.channels;
  const int out = mOutput.channels;
  const int bits = v.format.bits;
  const size_t align = static_cast<size_t>(v.format.blockAlign);
  const uint8_t* bytes = v.data->data();
  // Source frames per output frame in 32.32 fixed point: 22050 Hz into 44100 Hz gives 0x80000000,
  // half a frame.
  const uint64_t step = (static_cast<uint64_t>(v.frequency) << 32) / mOutput.rate;
  const uint64_t end = static_cast<uint64_t>(v.frames) << 32;
  for (size_t f = 0; f < frames; ++f) {
    const uint32_t index = static_cast<uint32_t>(v.cursor >> 32);
    uint32_t next = index + 1;
    // Interpolation at the last frame needs a neighbour: a loop takes frame 0, a one-shot buffer
    // repeats its last frame instead of reading past the data.
    if (next >= v.frames) next = v.looping ? 0 : index;
    const float frac = static_cast<float>(static_cast<uint32_t>(v.cursor)) * (1.0f / 4294967296.0f);
    const uint8_t* a = bytes + index * align;
    const uint8_t* b = bytes + next * align;
    float* o = acc + f * out;
    for (int c = 0; c < in; ++c) {
      const float sa = Sample(a, c, bits);
      const float s = frac == 0.0f ? sa : sa + (Sample(b, c, bits) - sa) * frac;
      for (int k = 0; k < out; ++k) o[k] += s * v.gains[c][k];
    }
    v.cursor += step;
    if (v.cursor >= end) {
      if (v.looping) {
        // A remainder, not one subtraction, since a step can exceed a short buffer: 2 frames long,
        // cursor 1, step 4 gives 5, then 1.
        v.cursor %= end;
      } else {
        // A one-shot buffer stops at its end with the cursor back at the start.
        v.playing = false;
        v.cursor = 0;
        return;
      }
    }
  }
}

void cJQSoundMixer::Mix(int16_t* out, size_t frames) {
  std::lock_guard lk(mLock);
  const size_t n = frames * static_cast<size_t>(mOutput.channels);
  mAcc.assign(n, 0.0f);
  for (auto& v : mVoices)
    if (v->playing && !v->lost) MixVoice(*v, mAcc.data(), frames);
  for (size_t i = 0; i < n; ++i) {
    // Clamped once, after the sum: two voices at 20000 give 40000 and play as 32767 instead of
    // wrapping.
    const float s = std::clamp(mAcc[i], -32768.0f, 32767.0f);
    out[i] = static_cast<int16_t>(std::lrintf(s));
  }
  mFramesMixed += frames;
}

uint64_t cJQSoundMixer::FramesMixed() {
  std::lock_guard lk(mLock);
  return mFramesMixed;
}

}  // namespace nJQDSound
