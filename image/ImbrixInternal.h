#pragma once
// Helpers shared by the codec rows (not part of the library's interface).
#include <bit>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <cstring>
#include <vector>

#include "image/ImbrixLibrary.h"

namespace nImbrix {

// Reads a stream through a small buffer, byte by byte or in runs; a read
// past the end of the data fails. A stream that holds its bytes in memory is
// read in place, with no copy into the buffer; the stream is then left just
// past the bytes used.
class cBufferedReader {
 public:
  explicit cBufferedReader(cIJQImageStream* stream) : mpStream(stream) {
    uint64 count = 0;
    const uint8* bytes = stream->BytesInPlace(count);
    const uint64 start = stream->Tell();
    if (bytes && start + count <= 0xFFFFFFFFu) {
      mpData = bytes;
      mnLen = count;
      mnStart = start;
      mbInPlace = true;
    } else {
      mBuf.resize(16384);
      mpData = mBuf.data();
    }
  }
  ~cBufferedReader() {
    if (mbInPlace) mpStream->Seek(static_cast<uint32>(mnStart + mnPos));
  }
  cBufferedReader(const cBufferedReader&) = delete;
  cBufferedReader& operator=(const cBufferedReader&) = delete;

  bool Byte(uint8& out) {
    if (mnPos == mnLen && !Fill()) return false;
    out = mpData[mnPos++];
    return true;
  }
  bool Bytes(uint8* out, uint64 count) {
    while (count) {
      if (mnPos == mnLen && !Fill()) return false;
      uint64 n = mnLen - mnPos;
      if (n > count) n = count;
      std::memcpy(out, mpData + mnPos, n);
      mnPos += n;
      out += n;
      count -= n;
    }
    return true;
  }
  // The buffered bytes from the read position, at least `want` of them when
  // the stream still holds that many (the buffer is compacted, grown and
  // refilled as needed); `avail` is how many there are. The bytes stay valid
  // until the next call that reads; Advance moves past those used.
  const uint8* Window(uint64 want, uint64& avail) {
    if (!mbInPlace && mnLen - mnPos < want) {
      if (mnPos) {
        std::memmove(mBuf.data(), mBuf.data() + mnPos, mnLen - mnPos);
        mnLen -= mnPos;
        mnPos = 0;
      }
      if (mBuf.size() < want) mBuf.resize(want);
      mpData = mBuf.data();
      while (mnLen < want) {
        const sint32 n = ImbrixRead(mpStream, mBuf.data() + mnLen, static_cast<sint32>(mBuf.size() - mnLen));
        if (n <= 0) break;
        mnLen += static_cast<uint64>(n);
      }
    }
    avail = mnLen - mnPos;
    return mpData + mnPos;
  }
  void Advance(uint64 count) { mnPos += count; }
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
    if (mbInPlace) return false;  // every byte is already there
    sint32 n = ImbrixRead(mpStream, mBuf.data(), static_cast<sint32>(mBuf.size()));
    mnPos = 0;
    mnLen = n > 0 ? static_cast<uint64>(n) : 0;
    return mnLen > 0;
  }
  cIJQImageStream* mpStream;
  std::vector<uint8> mBuf;
  const uint8* mpData = nullptr;  // the buffer, or the stream's own bytes
  uint64 mnPos = 0, mnLen = 0;
  uint64 mnStart = 0;  // the stream's position where in-place reading began
  bool mbInPlace = false;
};

// A resolution scaled for a file's field of at most `maxValue`: values past
// the field's range are held at its ends (0 for negative ones) rather than
// converted out of range.
inline uint32 ResolutionField(double value, uint32 maxValue) {
  if (!(value > 0)) return 0;
  if (value >= double(maxValue)) return maxValue;
  return static_cast<uint32>(value);
}

inline void SetText(char* dst, size_t size, const char* text) {
  size_t n = std::strlen(text);
  if (n > size - 1) n = size - 1;
  std::memcpy(dst, text, n);
  dst[n] = 0;
}

// Asks for the cache lines of [p, p + bytes) ahead of their use. Row loops
// that run from the last row of an image up to the first (bottom-up files)
// fetch the next row this way while they work on the current one: the
// processor's own prefetching follows rising addresses and falls behind at the
// start of every row of a falling sequence.
inline void PrefetchLine(const void* p, bool forWrite) {
  if (forWrite) __builtin_prefetch(p, 1, 3);
  else __builtin_prefetch(p, 0, 3);
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels per step: the 48 bytes are loaded as three words, realigned
// into four groups of four pixels and shuffled. Returns the pixels done.
__attribute__((target("ssse3"))) inline size_t Expand24To32Ssse3(uint8* out, const uint8* src, size_t width,
                                                                 const uint8* ahead) {
  const __m128i order = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  size_t x = 0;
  for (; x + 16 <= width; x += 16) {
    PrefetchLine(ahead + x * 4, true);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 3));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 3 + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 3 + 32));
    const __m128i p1 = _mm_alignr_epi8(b, a, 12);
    const __m128i p2 = _mm_alignr_epi8(c, b, 8);
    const __m128i p3 = _mm_srli_si128(c, 4);
    auto* d = reinterpret_cast<__m128i*>(out + x * 4);
    _mm_storeu_si128(d, _mm_or_si128(_mm_shuffle_epi8(a, order), alpha));
    _mm_storeu_si128(d + 1, _mm_or_si128(_mm_shuffle_epi8(p1, order), alpha));
    _mm_storeu_si128(d + 2, _mm_or_si128(_mm_shuffle_epi8(p2, order), alpha));
    _mm_storeu_si128(d + 3, _mm_or_si128(_mm_shuffle_epi8(p3, order), alpha));
  }
  return x;
}

// Sixteen pixels per step: four words shuffled to twelve bytes each and
// joined into three. Returns the pixels done.
__attribute__((target("ssse3"))) inline size_t Pack32To24Ssse3(uint8* out, const uint8* src, size_t width,
                                                               const uint8* ahead) {
  const __m128i order = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  size_t x = 0;
  for (; x + 16 <= width; x += 16) {
    PrefetchLine(ahead + x * 4, false);
    const auto* s = reinterpret_cast<const __m128i*>(src + x * 4);
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(s), order);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(s + 1), order);
    const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(s + 2), order);
    const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(s + 3), order);
    auto* o = reinterpret_cast<__m128i*>(out + x * 3);
    _mm_storeu_si128(o, _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_storeu_si128(o + 1, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    _mm_storeu_si128(o + 2, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
  }
  return x;
}

inline bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

// Blue-green-red triples to blue-green-red-alpha pixels with alpha 255, many
// pixels at a time (by byte shuffles where the processor has them, else four
// from three words). `ahead`, when given, is the row the caller writes next:
// its lines are fetched in step with this one's.
inline void Expand24To32(uint8* out, const uint8* src, size_t width, const uint8* ahead = nullptr) {
  size_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (HasSsse3()) x = Expand24To32Ssse3(out, src, width, ahead ? ahead : out);
#endif
  if constexpr (std::endian::native == std::endian::little) {
    for (; x + 4 <= width; x += 4) {
      if (ahead && x % 16 == 0) PrefetchLine(ahead + x * 4, true);
      // Each word is loaded and stored on its own: gathering them in an array
      // first would make the wider copy wait on the narrower stores.
      uint64 w01;
      uint32 w2;
      std::memcpy(&w01, src + x * 3, 8);
      std::memcpy(&w2, src + x * 3 + 8, 4);
      const uint64 lo = (w01 & 0xFFFFFFull) | ((w01 << 8) & 0xFFFFFF00000000ull) | 0xFF000000FF000000ull;
      const uint64 hi = ((w01 >> 48) | (uint64(w2) << 16)) & 0xFFFFFFull;
      const uint64 hi2 = hi | (uint64(w2 >> 8) << 32) | 0xFF000000FF000000ull;
      std::memcpy(out + x * 4, &lo, 8);
      std::memcpy(out + x * 4 + 8, &hi2, 8);
    }
  }
  for (; x < width; ++x) {
    out[x * 4] = src[x * 3];
    out[x * 4 + 1] = src[x * 3 + 1];
    out[x * 4 + 2] = src[x * 3 + 2];
    out[x * 4 + 3] = 255;
  }
}

// Blue-green-red-alpha pixels to blue-green-red triples (alpha dropped).
// `ahead`, when given, is the row the caller reads next (fetched in step).
inline void Pack32To24(uint8* out, const uint8* src, size_t width, const uint8* ahead = nullptr) {
  size_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (HasSsse3()) x = Pack32To24Ssse3(out, src, width, ahead ? ahead : src);
#endif
  if constexpr (std::endian::native == std::endian::little) {
    for (; x + 4 <= width; x += 4) {
      if (ahead && x % 16 == 0) PrefetchLine(ahead + x * 4, false);
      // Each word is loaded and stored on its own (see above).
      uint64 p01, p23;
      std::memcpy(&p01, src + x * 4, 8);
      std::memcpy(&p23, src + x * 4 + 8, 8);
      const uint64 lo = (p01 & 0xFFFFFFull) | ((p01 >> 8) & 0xFFFFFF000000ull) | (p23 << 48);
      const uint32 hi = uint32((p23 >> 16) & 0xFFull) | uint32((p23 >> 32) << 8);
      std::memcpy(out + x * 3, &lo, 8);
      std::memcpy(out + x * 3 + 8, &hi, 4);
    }
  }
  for (; x < width; ++x) {
    out[x * 3] = src[x * 4];
    out[x * 3 + 1] = src[x * 4 + 1];
    out[x * 3 + 2] = src[x * 4 + 2];
  }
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
