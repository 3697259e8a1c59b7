#pragma once
// Helpers shared by the codec rows (not part of the library's interface).
#include <cstring>
#include <vector>

#include "image/ImbrixLibrary.h"

namespace nImbrix {

// Reads a stream through a small buffer, byte by byte or in runs; reading
// past the end of the data sets the end flag and yields zero bytes.
class cBufferedReader {
 public:
  explicit cBufferedReader(cIJQImageStream* stream) : mpStream(stream), mBuf(16384) {}
  bool Byte(uint8& out) {
    if (mnPos == mnLen && !Fill()) return false;
    out = mBuf[mnPos++];
    return true;
  }
  bool Bytes(uint8* out, uint64 count) {
    while (count) {
      if (mnPos == mnLen && !Fill()) return false;
      uint64 n = mnLen - mnPos;
      if (n > count) n = count;
      std::memcpy(out, mBuf.data() + mnPos, n);
      mnPos += n;
      out += n;
      count -= n;
    }
    return true;
  }
  bool Skip(uint64 count) {
    while (count) {
      if (mnPos == mnLen && !Fill()) return false;
      uint64 n = mnLen - mnPos;
      if (n > count) n = count;
      mnPos += n;
      count -= n;
    }
    return true;
  }

 private:
  bool Fill() {
    sint32 n = ImbrixRead(mpStream, mBuf.data(), static_cast<sint32>(mBuf.size()));
    mnPos = 0;
    mnLen = n > 0 ? static_cast<uint64>(n) : 0;
    return mnLen > 0;
  }
  cIJQImageStream* mpStream;
  std::vector<uint8> mBuf;
  uint64 mnPos = 0, mnLen = 0;
};

inline void SetText(char* dst, size_t size, const char* text) {
  size_t n = std::strlen(text);
  if (n > size - 1) n = size - 1;
  std::memcpy(dst, text, n);
  dst[n] = 0;
}

// The common checks of ReadPixels: a record that describes an image of sane
// size in the expected buffer depth, and a stride that holds a row.
inline bool PixelCallOk(const ImbrixImageRecord* record, const void* buffer, sint32 rowStride) {
  if (!record || !buffer) return false;
  if (!ImbrixValidDimensions(record->width, record->height)) return false;
  if (record->bufferBits != 8 && record->bufferBits != 32) return false;
  return sint64(rowStride) >= sint64(record->width) * (record->bufferBits / 8);
}

}  // namespace nImbrix
