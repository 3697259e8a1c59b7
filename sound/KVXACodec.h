#pragma once
// XA sound data: the 24-byte header, the 4-bit ADPCM frames (15 bytes of 28 samples per
// channel; a stereo frame interleaves two channels byte by byte), the frame walk shared by
// the record and file readers, and our own encoder.
//
// Each sample is new = c1[k] last + c2[k] previous + nibble 2^(12 - s) (nothing added for
// shifts 13 to 15). Both readers saturate it to 16 bits and keep the saturated value as the
// history; the record decoder keeps float history and rounds to nearest (ties to even), the
// file reader keeps integer history rounded down. A predictor index above 3 is a corrupt
// frame.
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "framework/core/JQTypes.h"
#include "framework/util/KVSoundStreamIf.h"

constexpr uint32 kXAHeaderBytes = 24;
constexpr uint32 kXABlockBytes = 3840;
constexpr uint32 kXAFrameSamples = 28;

// Error codes of the XA and WAVE readers.
constexpr sint32 kKVSoundErrorNone = 0;
constexpr sint32 kKVSoundErrorNoFile = 1;
constexpr sint32 kKVSoundErrorFormat = 3;
constexpr sint32 kKVSoundErrorRead = 4;
constexpr sint32 kKVSoundErrorChunk = 5;

struct sKVXAHeader {
  uint32 mnDecodedSize = 0;  // bytes of PCM output
  sKVSoundFormat mFormat;
};

// Parses the 24 header bytes: 'X', 'A', two unused bytes, the decoded size, then format tag
// (must be 1), channels (1 or 2), samples per second, average bytes per second, block
// alignment and bits per sample (must be 16). False for anything else.
bool KVParseXAHeader(const uint8* bytes, sKVXAHeader& out);
// The 24 header bytes of a stream.
void KVWriteXAHeader(const sKVXAHeader& header, uint8* bytes);

// Decodes one frame (15 x channels bytes) into 28 x channels interleaved samples; false,
// with nothing written, when a predictor index is above 3. History: {last, previous} per
// channel.
bool KVDecodeXAFrameFloat(const uint8* frame, uint32 channels, float history[4], sint16* out);
bool KVDecodeXAFrameInt(const uint8* frame, uint32 channels, sint32 history[4], sint16* out);

// Encodes interleaved 16-bit samples (`frames` per channel, 1 or 2 channels) as a whole XA
// stream, header included. Per frame and channel it picks the predictor pair and shift whose
// decoding (as the record decoder decodes) errs least; the last frame is padded with zeros.
std::vector<uint8> KVEncodeXA(const sint16* samples, uint32 frames, uint32 channels, uint32 rate);

// The frame walk of both XA readers over blocks of 3,840 bytes. `Fill` reads up to `max`
// bytes of compressed data into the block buffer: the bytes read (0 at the end), or -1 on a
// read failure.
template <class tHistory>
class cKVXAFrameWalk {
 public:
  void Reset(uint32 decodedSize, uint32 channels) {
    mnOwed = decodedSize;
    mnChannels = channels;
    mnCursor = mnBlockFill = 0;
    mnFrameBytes = mnFrameRead = 0;
    mbEnded = false;
    std::memset(mHistory, 0, sizeof(mHistory));
  }
  uint32 Owed() const { return mnOwed; }
  bool Ended() const { return mbEnded; }

  // Up to n bytes of PCM; fewer when the data ends. `error` gets 3 for a corrupt frame and 4
  // for a failed block read.
  template <class tFill>
  uint32 Read(uint8* out, uint32 n, tFill&& fill, sint32& error) {
    if (n > mnOwed) n = mnOwed;
    uint32 done = 0;
    while (done < n) {
      if (mnFrameRead < mnFrameBytes) {
        const uint32 take = std::min(n - done, mnFrameBytes - mnFrameRead);
        std::memcpy(out + done, reinterpret_cast<const uint8*>(mFrame) + mnFrameRead, take);
        mnFrameRead += take;
        done += take;
        continue;
      }
      if (mbEnded || !NextFrame(fill, error)) {
        mbEnded = true;
        break;
      }
    }
    mnOwed -= done;
    return done;
  }

 private:
  template <class tFill>
  bool NextFrame(tFill& fill, sint32& error) {
    const uint32 frameBytes = 15 * mnChannels;
    if (mnCursor >= mnBlockFill) {
      // A short block means the data ended with it.
      if (mnBlockFill != 0 && mnBlockFill < kXABlockBytes) return false;
      const sint64 got = fill(mBlock, kXABlockBytes);
      if (got < 0) {
        error = kKVSoundErrorRead;
        return false;
      }
      mnBlockFill = uint32(got);
      mnCursor = 0;
      if (got == 0) return false;
    }
    // A partial last frame ends the data.
    if (mnCursor + frameBytes > mnBlockFill) return false;
    bool ok;
    if constexpr (std::is_floating_point_v<tHistory>)
      ok = KVDecodeXAFrameFloat(mBlock + mnCursor, mnChannels, mHistory, mFrame);
    else
      ok = KVDecodeXAFrameInt(mBlock + mnCursor, mnChannels, mHistory, mFrame);
    if (!ok) {
      error = kKVSoundErrorFormat;
      return false;
    }
    mnCursor += frameBytes;
    mnFrameBytes = kXAFrameSamples * mnChannels * 2;
    mnFrameRead = 0;
    return true;
  }

  uint8 mBlock[kXABlockBytes];
  sint16 mFrame[kXAFrameSamples * 2] = {};
  tHistory mHistory[4] = {};
  uint32 mnOwed = 0;
  uint32 mnChannels = 1;
  uint32 mnCursor = 0;
  uint32 mnBlockFill = 0;
  uint32 mnFrameBytes = 0;
  uint32 mnFrameRead = 0;
  bool mbEnded = false;
};
