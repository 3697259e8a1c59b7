/*
 * Turns XA frames into 16-bit PCM and PCM back into XA. Both decoders run one frame loop and
 * differ only in the step function handed to it, which computes a sample and advances the
 * channel's history. That history belongs to the caller and carries over from frame to frame, so
 * frames must be decoded in stream order, starting from zeros. The encoder runs the float step on
 * every candidate it tries, so a change to that step alters encoding as well as decoding.
 */
#include "sound/KVXACodec.h"

#include <cmath>

namespace {

// All coefficients are multiples of 1/64 and so exact in float; widening them to double in StepInt
// adds no error.
constexpr float kC1[4] = {0.0f, 0.9375f, 1.796875f, 1.53125f};
constexpr float kC2[4] = {0.0f, 0.0f, -0.8125f, -0.859375f};

uint16 XaLe16(const uint8* p) { return uint16(p[0] | (p[1] << 8)); }
uint32 XaLe32(const uint8* p) { return uint32(p[0]) | (uint32(p[1]) << 8) | (uint32(p[2]) << 16) | (uint32(p[3]) << 24); }
void XaPut16(uint8* p, uint32 v) {
  p[0] = uint8(v);
  p[1] = uint8(v >> 8);
}
void XaPut32(uint8* p, uint32 v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8(v >> (8 * i));
}

// Half 0 is the high nibble, the earlier sample. Values are two's complement: byte 0x93 gives -7,
// then 3.
sint32 Nibble(uint8 byte, int half) {
  const sint32 v = half == 0 ? byte >> 4 : byte & 15;
  return v >= 8 ? v - 16 : v;
}
// Shift 0 scales by 4096, shift 12 by 1. The test also keeps the unsigned 12 - shift from
// wrapping.
float Scale(uint32 shift) { return shift <= 12 ? float(1u << (12 - shift)) : 0.0f; }

// One sample as the record decoder computes it: float arithmetic, saturated, the saturated
// value kept as history, rounded to nearest (ties to even).
sint16 StepFloat(uint32 k, uint32 shift, sint32 nibble, float& last, float& previous) {
  float y = (kC1[k] * last + kC2[k] * previous) + float(nibble) * Scale(shift);
  if (!(y >= -32768.0f)) y = -32768.0f;  // (also catches a NaN, which cannot arise from finite history)
  if (y > 32767.0f) y = 32767.0f;
  previous = last;
  last = y;
  return sint16(std::nearbyint(y));
}

// One sample as the file reader computes it: integer history, rounded down, saturated.
sint16 StepInt(uint32 k, uint32 shift, sint32 nibble, sint32& last, sint32& previous) {
  // With k = 1, last = 100 and nibble 0 this gives 93.75: here 93 is returned and kept, while
  // StepFloat returns 94 and keeps 93.75.
  const double y = double(kC1[k]) * last + double(kC2[k]) * previous + double(nibble) * Scale(shift);
  const sint32 r = sint32(std::clamp(std::floor(y), -32768.0, 32767.0));
  previous = last;
  last = r;
  return sint16(r);
}

template <class tHistory, class tStep>
bool DecodeFrame(const uint8* frame, uint32 channels, tHistory history[4], sint16* out, tStep step) {
  // All heads are checked before any sample is stepped, so a refused frame leaves output and
  // history untouched.
  for (uint32 c = 0; c < channels; ++c)
    if ((frame[c] >> 4) > 3) return false;
  for (uint32 j = 0; j < 14; ++j) {
    for (uint32 c = 0; c < channels; ++c) {
      const uint8 head = frame[c];
      // Head bytes come first, one per channel, then 14 rows of one byte per channel. In stereo,
      // row 1 of channel 1 is frame[5] and fills out[5] and out[7].
      const uint8 byte = frame[channels + j * channels + c];
      for (int half = 0; half < 2; ++half)
        out[(2 * j + half) * channels + c] =
            step(head >> 4, head & 15, Nibble(byte, half), history[2 * c], history[2 * c + 1]);
    }
  }
  return true;
}

}  // namespace

// The caller must supply 24 readable bytes; `out` is written only on success.
bool KVParseXAHeader(const uint8* b, sKVXAHeader& out) {
  if (b[0] != 'X' || b[1] != 'A') return false;
  sKVXAHeader h;
  h.mnDecodedSize = XaLe32(b + 4);
  h.mFormat.mnFormatTag = XaLe16(b + 8);
  h.mFormat.mnChannels = XaLe16(b + 10);
  h.mFormat.mnSamplesPerSec = XaLe32(b + 12);
  h.mFormat.mnAvgBytesPerSec = XaLe32(b + 16);
  h.mFormat.mnBlockAlign = XaLe16(b + 20);
  h.mFormat.mnBitsPerSample = XaLe16(b + 22);
  h.mFormat.mnExtraSize = 0;
  if (h.mFormat.mnFormatTag != 1 || h.mFormat.mnChannels < 1 || h.mFormat.mnChannels > 2 ||
      h.mFormat.mnBitsPerSample != 16)
    return false;
  out = h;
  return true;
}

void KVWriteXAHeader(const sKVXAHeader& h, uint8* b) {
  b[0] = 'X';
  b[1] = 'A';
  b[2] = b[3] = 0;
  XaPut32(b + 4, h.mnDecodedSize);
  XaPut16(b + 8, h.mFormat.mnFormatTag);
  XaPut16(b + 10, h.mFormat.mnChannels);
  XaPut32(b + 12, h.mFormat.mnSamplesPerSec);
  XaPut32(b + 16, h.mFormat.mnAvgBytesPerSec);
  XaPut16(b + 20, h.mFormat.mnBlockAlign);
  XaPut16(b + 22, h.mFormat.mnBitsPerSample);
}

bool KVDecodeXAFrameFloat(const uint8* frame, uint32 channels, float history[4], sint16* out) {
  return DecodeFrame(frame, channels, history, out, StepFloat);
}

bool KVDecodeXAFrameInt(const uint8* frame, uint32 channels, sint32 history[4], sint16* out) {
  return DecodeFrame(frame, channels, history, out, StepInt);
}

std::vector<uint8> KVEncodeXA(const sint16* samples, uint32 frames, uint32 channels, uint32 rate) {
  channels = std::clamp<uint32>(channels, 1, 2);
  sKVXAHeader h;
  h.mnDecodedSize = frames * channels * 2;
  h.mFormat.mnFormatTag = 1;
  h.mFormat.mnChannels = uint16(channels);
  h.mFormat.mnSamplesPerSec = rate;
  h.mFormat.mnAvgBytesPerSec = rate * channels * 2;
  h.mFormat.mnBlockAlign = uint16(channels * 2);
  h.mFormat.mnBitsPerSample = 16;
  // Rounded up: 29 samples per channel take 2 frames, 0 samples give a bare header. The decoded
  // size in the header excludes the padding, so a reader knows where to stop.
  const uint32 frameCount = (frames + kXAFrameSamples - 1) / kXAFrameSamples;
  std::vector<uint8> out(kXAHeaderBytes + size_t(frameCount) * 15 * channels, 0);
  KVWriteXAHeader(h, out.data());

  float history[4] = {};
  for (uint32 f = 0; f < frameCount; ++f) {
    uint8* frame = out.data() + kXAHeaderBytes + size_t(f) * 15 * channels;
    for (uint32 c = 0; c < channels; ++c) {
      sint32 source[kXAFrameSamples];
      for (uint32 i = 0; i < kXAFrameSamples; ++i) {
        const uint32 at = f * kXAFrameSamples + i;
        source[i] = at < frames ? samples[size_t(at) * channels + c] : 0;
      }
      // Every predictor pair and shift is tried from the channel's history; the one whose
      // decoded samples are nearest the source wins.
      double bestError = -1.0;
      uint8 bestHead = 0;
      sint32 bestNibbles[kXAFrameSamples] = {};
      float bestHistory[2] = {};
      for (uint32 k = 0; k < 4; ++k) {
        // Shifts above 12 are left out because their scale is 0, which would divide by zero below.
        for (uint32 shift = 0; shift <= 12; ++shift) {
          // Each try works on copies, so a losing candidate leaves the channel's history alone.
          float last = history[2 * c], previous = history[2 * c + 1];
          const float scale = Scale(shift);
          sint32 nibbles[kXAFrameSamples];
          double error = 0.0;
          for (uint32 i = 0; i < kXAFrameSamples; ++i) {
            const float predicted = kC1[k] * last + kC2[k] * previous;
            const double wanted = (double(source[i]) - double(predicted)) / double(scale);
            const sint32 nibble = sint32(std::clamp(std::lround(wanted), -8L, 7L));
            // Stepping with the clamped nibble feeds its quantisation error into the next
            // prediction, just as in decoding.
            const sint16 decoded = StepFloat(k, shift, nibble, last, previous);
            const double d = double(source[i]) - double(decoded);
            error += d * d;
            nibbles[i] = nibble;
          }
          // A negative bestError means no candidate yet. On a tie the earlier one stays, so
          // silence after zero history gets head 0 and zero nibbles.
          if (bestError < 0.0 || error < bestError) {
            bestError = error;
            bestHead = uint8((k << 4) | shift);
            std::memcpy(bestNibbles, nibbles, sizeof(nibbles));
            bestHistory[0] = last;
            bestHistory[1] = previous;
          }
        }
      }
      frame[c] = bestHead;
      // Masking keeps the low four bits, the inverse of Nibble: -7 and 3 pack to 0x93.
      for (uint32 j = 0; j < 14; ++j)
        frame[channels + j * channels + c] =
            uint8(((bestNibbles[2 * j] & 15) << 4) | (bestNibbles[2 * j + 1] & 15));
      // The next frame must start from the winner's history, because that is what the decoder will
      // hold there.
      history[2 * c] = bestHistory[0];
      history[2 * c + 1] = bestHistory[1];
    }
  }
  return out;
}
