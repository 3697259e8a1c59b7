// Writing RIFF/WAVE files: what the null device played, and test and fuzz fixtures.
// PCM formats of one or two channels get the 16-byte "fmt " chunk; more channels the
// 40-byte extensible form (channel mask 0x33 for four, 0x3F for six, PCM sub-format).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/sound/JQDSound.h"

namespace nJQDSound {

// The format of 16-bit (or 8-bit) PCM of the channels and rate: the plain PCM form for one
// or two channels, the extensible form otherwise.
WAVEFORMATEXTENSIBLE JQMakeWaveFormat(int channels, DWORD rate, int bits = 16);
// A whole WAV file: "RIFF" <size> "WAVE", "fmt " chunk, "data" chunk (padded to even).
std::vector<uint8_t> JQMakeWaveImage(const WAVEFORMATEX& format, const void* data, size_t bytes);

// A WAV file written as it goes; the sizes in its header are put right by Close.
class cJQWaveFileWriter {
 public:
  cJQWaveFileWriter() = default;
  cJQWaveFileWriter(const cJQWaveFileWriter&) = delete;
  cJQWaveFileWriter& operator=(const cJQWaveFileWriter&) = delete;
  ~cJQWaveFileWriter();

  // Creates (or replaces) the file and writes the header. False when it cannot be made.
  bool Open(const char* path, const WAVEFORMATEX& format);
  // Appends sample bytes; false on a write failure or past the 4 GB a RIFF file can hold
  // (nothing more is written then; what was written stays a valid file after Close).
  bool Write(const void* data, size_t bytes);
  // Pads the data to even length and writes the final sizes. True when all went well.
  bool Close();
  bool IsOpen() const { return mFile != nullptr; }
  uint64_t DataBytes() const { return mData; }

 private:
  void* mFile = nullptr;  // the platform file handle
  uint32_t mDataSizeAt = 0;
  uint64_t mData = 0;
  bool mFailed = false;
};

}  // namespace nJQDSound
