// Targa codec row: uncompressed and run-length coded colour-mapped, true
// colour and grey images, read and written without outside libraries.
#include <cstring>
#include <vector>

#include "image/ImbrixInternal.h"

using namespace nImbrix;

namespace {

struct TgaHeader {
  uint8 idLength, mapType, imageType;
  uint16 mapFirst, mapLength;
  uint8 mapEntryBits;
  sint16 xOrigin, yOrigin;
  uint16 width, height;
  uint8 depth, descriptor;
};

TgaHeader ParseHeader(const uint8* h) {
  TgaHeader t;
  t.idLength = h[0];
  t.mapType = h[1];
  t.imageType = h[2];
  t.mapFirst = GetLE16(h + 3);
  t.mapLength = GetLE16(h + 5);
  t.mapEntryBits = h[7];
  t.xOrigin = static_cast<sint16>(GetLE16(h + 8));
  t.yOrigin = static_cast<sint16>(GetLE16(h + 10));
  t.width = GetLE16(h + 12);
  t.height = GetLE16(h + 14);
  t.depth = h[16];
  t.descriptor = h[17];
  return t;
}

bool ReadHeaderBytes(cIJQImageStream* stream, TgaHeader& out) {
  uint8 h[18];
  if (!ImbrixSeek(stream, 0) || ImbrixRead(stream, h, 18) != 18) return false;
  out = ParseHeader(h);
  return true;
}

bool ValidType(uint8 t) { return (t >= 1 && t <= 3) || (t >= 9 && t <= 11); }
bool ValidDepth(uint8 d) { return d == 8 || d == 15 || d == 16 || d == 24 || d == 32; }

ImbrixAboutRecord* TgaAbout() {
  ImbrixAboutRecord* a = ImbrixNewAbout(kImbrixTagTGA, 0x000093D7, 100);
  if (!a) return nullptr;
  a->fileType = 0x54504943;  // 'TPIC'
  SetText(a->extensions[0], 8, ".tga");
  SetText(a->extensions[1], 8, ".vda");
  SetText(a->extensions[2], 8, ".icb");
  SetText(a->extensions[3], 8, ".vst");
  SetText(a->credit, 32, "Imbrix Targa codec");
  SetText(a->versionText, 8, "1.38");
  SetText(a->shortName, 8, "TGA");
  SetText(a->name, 16, "Targa");
  SetText(a->longName, 68, "Targa");
  return a;
}

sint32 TgaRecognise(cIJQImageStream* stream) {
  TgaHeader t;
  if (!ReadHeaderBytes(stream, t)) return 0;
  if (t.mapType > 1 || !ValidType(t.imageType) || !ValidDepth(t.depth)) return 0;
  bool plain = t.width >= 1 && t.width <= 4096 && t.height >= 1 && t.height <= 2048 && t.mapFirst <= 255 &&
               t.mapLength <= 256 && t.mapEntryBits <= 32 && t.xOrigin >= -2048 && t.xOrigin <= 4096 &&
               t.yOrigin >= -1024 && t.yOrigin <= 2048;
  return plain ? 100 : 60;
}

sint32 TgaOpen(ImbrixHandle** handle, cIJQImageStream* stream, sint32, sint32) {
  if (!handle) return 0;
  *handle = ImbrixNewHandle(kImbrixTagTGA, stream, 1);
  return *handle ? 1 : 0;
}

sint32 TgaClose(ImbrixHandle* handle) {
  if (!handle) return 0;
  ImbrixFree(handle);
  return 1;
}

sint32 TgaAlphaRule(const TgaHeader& t) {
  sint32 alpha = t.depth - 24;
  if (t.depth == 15 || t.depth == 16 || (t.depth == 8 && t.mapType == 1 && (t.mapEntryBits == 15 || t.mapEntryBits == 16)))
    alpha = (t.descriptor & 15) == 1 ? 1 : 0;
  if (alpha < 0) alpha = 0;
  if (alpha > 8) alpha = 8;
  return alpha;
}

uint8 Widen5(uint32 v) { return static_cast<uint8>((v & 31) * 255 / 31); }

ImbrixImageRecord* TgaReadHeader(ImbrixHandle* handle, sint32) {
  if (!handle) return nullptr;
  cIJQImageStream* stream = handle->stream;
  TgaHeader t;
  if (!ReadHeaderBytes(stream, t)) return nullptr;
  if (!ValidType(t.imageType) || !ValidDepth(t.depth == 0 ? 8 : t.depth) || t.mapType > 1) return nullptr;
  if (!ImbrixValidDimensions(t.width, t.height)) return nullptr;
  // Colour-mapped pixels of 16 bits index a map larger than the palette's
  // 256 entries: such files are refused, not shown as true colour.
  if ((t.imageType & 7) == 1 && t.depth > 8) return nullptr;
  ImbrixImageRecord* r = ImbrixNewImageRecord(kImbrixTagTGA);
  if (!r) return nullptr;
  r->dataSize = static_cast<uint32>(ImbrixSize(stream));
  r->compressed = (t.imageType & 8) ? 1 : 0;
  r->yOrigin = (t.descriptor & 0x20) ? t.yOrigin : -t.yOrigin;
  r->xOrigin = (t.descriptor & 0x10) ? -t.xOrigin : t.xOrigin;
  r->alphaBits = TgaAlphaRule(t);
  r->redBits = r->greenBits = r->blueBits = 8;
  r->width = t.width;
  r->height = t.height;
  if (!ImbrixSeek(stream, 18u + t.idLength)) {
    ImbrixFree(r);
    return nullptr;
  }
  uint8 type = t.imageType & 7;
  sint32 palCount = (type == 1) ? t.mapLength : (type == 3 ? 256 : 0);
  sint32 depth = t.depth == 0 ? 8 : t.depth;
  if (depth < 15) {
    r->bufferBits = 8;
    r->fileBits = depth;
    if (palCount == 0) palCount = depth >= 8 ? 256 : (1 << depth);
    if (palCount > 256) palCount = 256;
    r->paletteCount = palCount;
    r->firstPaletteEntry = t.mapFirst;
    // A grey image's pixels are levels, not indices: a colour map it carries
    // is no palette of its pixels. Only the map's own entries are read, never
    // the pixel data that follows a shorter map.
    if (t.mapType == 1 && type != 3) {
      sint32 entryBytes = (t.mapEntryBits + 7) / 8;
      const sint32 mapEntries = palCount < t.mapLength ? palCount : t.mapLength;
      std::vector<uint8> map(size_t(mapEntries) * entryBytes);
      if (!map.empty() && !ReadExact(stream, map.data(), map.size())) {
        ImbrixFree(r);
        return nullptr;
      }
      if (t.mapEntryBits == 15 || t.mapEntryBits == 16) r->redBits = r->greenBits = r->blueBits = 5;
      if (t.mapEntryBits == 24) r->alphaBits = 0;
      if (t.mapEntryBits == 32) r->alphaBits = 8;
      for (sint32 i = 0; i < mapEntries; ++i) {
        sint32 index = t.mapFirst + i;
        if (index > 255) break;
        const uint8* e = map.data() + size_t(i) * entryBytes;
        ImbrixPaletteEntry& p = r->palette[index];
        switch (t.mapEntryBits) {
          case 15:
          case 16: {
            uint32 v = GetLE16(e);
            p.blue = Widen5(v);
            p.green = Widen5(v >> 5);
            p.red = Widen5(v >> 10);
            p.alpha = r->alphaBits == 1 ? ((v & 0x8000) ? 255 : 0) : 255;
            break;
          }
          case 24:
            p = {e[0], e[1], e[2], 255};
            break;
          case 32:
            p = {e[0], e[1], e[2], e[3]};
            break;
          default:
            break;
        }
      }
    } else {
      for (sint32 i = 0; i < 256; ++i) r->palette[i] = {uint8(i), uint8(i), uint8(i), 255};
      r->alphaBits = 0;
    }
  } else if (type == 3 && depth == 16) {
    // Grey with transparency: a grey byte, then an alpha byte.
    r->bufferBits = 32;
    r->fileBits = 16;
    r->paletteCount = 0;
    r->alphaBits = 8;
  } else {
    if (depth == 16) depth = 15;
    r->bufferBits = 32;
    r->fileBits = depth;
    r->paletteCount = 0;
    r->redBits = r->greenBits = r->blueBits = depth == 15 ? 5 : 8;
    r->alphaBits = depth == 32 ? 8 : 0;
  }
  r->quality = 100;
  r->subFormat = 0;
  return r;
}

// Turns a row of file pixels into the buffer's form, mirrored when asked; the
// conversion is chosen once per row, not per pixel.
void ConvertRow(const uint8* src, sint32 width, sint32 fileBytes, bool alpha1, bool greyAlpha, bool mirror,
                uint8* out, sint32 bufBytes, const uint8* ahead) {
  const sint32 step = mirror ? -bufBytes : bufBytes;
  uint8* dst = mirror ? out + size_t(width - 1) * bufBytes : out;
  if (bufBytes == 1) {
    for (sint32 x = 0; x < width; ++x, dst += step) dst[0] = src[size_t(x) * fileBytes];
    return;
  }
  switch (fileBytes) {
    case 1:
      for (sint32 x = 0; x < width; ++x, dst += step) {
        dst[0] = dst[1] = dst[2] = src[x];
        dst[3] = 255;
      }
      break;
    case 2:
      if (greyAlpha) {
        for (sint32 x = 0; x < width; ++x, dst += step) {
          dst[0] = dst[1] = dst[2] = src[size_t(x) * 2];
          dst[3] = src[size_t(x) * 2 + 1];
        }
        break;
      }
      for (sint32 x = 0; x < width; ++x, dst += step) {
        const uint32 v = GetLE16(src + size_t(x) * 2);
        dst[0] = Widen5(v);
        dst[1] = Widen5(v >> 5);
        dst[2] = Widen5(v >> 10);
        dst[3] = alpha1 ? ((v & 0x8000) ? 255 : 0) : 255;
      }
      break;
    case 3:
      if (!mirror) {
        Expand24To32(out, src, size_t(width), ahead);
        break;
      }
      for (sint32 x = 0; x < width; ++x, dst += step) {
        const uint8* p = src + size_t(x) * 3;
        dst[0] = p[0];
        dst[1] = p[1];
        dst[2] = p[2];
        dst[3] = 255;
      }
      break;
    default:
      if (!mirror) {
        std::memcpy(out, src, size_t(width) * 4);
      } else {
        for (sint32 x = 0; x < width; ++x, dst += step) std::memcpy(dst, src + size_t(x) * 4, 4);
      }
      break;
  }
}

// Repeats one pixel `count` times.
void FillPixels(uint8* dst, const uint8* pixel, sint32 pixBytes, sint32 count) {
  if (count <= 0) return;
  if (pixBytes == 1) {
    std::memset(dst, pixel[0], size_t(count));
    return;
  }
  if (pixBytes == 4) {
    uint32 v;
    std::memcpy(&v, pixel, 4);
    for (sint32 i = 0; i < count; ++i) std::memcpy(dst + size_t(i) * 4, &v, 4);
    return;
  }
  std::memcpy(dst, pixel, size_t(pixBytes));
  size_t done = size_t(pixBytes), total = size_t(count) * pixBytes;
  while (done < total) {
    const size_t n = done < total - done ? done : total - done;
    std::memcpy(dst + done, dst, n);
    done += n;
  }
}

// One pixel of PixBytes bytes repeated over 32 bytes, as four words; for
// three-byte pixels the words repeat every 24 bytes (eight pixels).
template <sint32 PixBytes>
inline void RunPattern(const uint8* pixel, uint64 w[4]) {
  if constexpr (PixBytes == 3) {
    const uint64 v = uint64(pixel[0]) | (uint64(pixel[1]) << 8) | (uint64(pixel[2]) << 16);
    w[0] = w[3] = v | (v << 24) | (v << 48);
    w[1] = (v >> 16) | (v << 8) | (v << 32) | (v << 56);
    w[2] = (v >> 8) | (v << 16) | (v << 40);
  } else {
    uint64 v = 0;
    std::memcpy(&v, pixel, PixBytes);
    constexpr uint64 spread = PixBytes == 1 ? 0x0101010101010101ull
                              : PixBytes == 2 ? 0x0001000100010001ull
                                              : 0x0000000100000001ull;
    w[0] = w[1] = w[2] = w[3] = v * spread;
  }
}

inline void Store32(uint8* d, const uint64 w[4]) {
  std::memcpy(d, &w[0], 8);
  std::memcpy(d + 8, &w[1], 8);
  std::memcpy(d + 16, &w[2], 8);
  std::memcpy(d + 24, &w[3], 8);
}

// Writes one pixel over the 32 bytes at d. `Wide`: the processor has 32-byte
// vector words with byte shuffles within their halves (the packet loop's
// AVX2 build); a three-byte pixel is then spread by one shuffle, and may be
// read as four bytes (the packet loop holds more after it).
template <sint32 PixBytes, bool Wide>
inline void StoreRun32(uint8* d, const uint8* pixel) {
  typedef uint32 Octet __attribute__((vector_size(32)));
  if constexpr (PixBytes == 4) {
    // Eight copies of the pixel in one vector word: one store where the
    // processor has 32-byte words, else two.
    uint32 v;
    std::memcpy(&v, pixel, 4);
    const Octet o = {v, v, v, v, v, v, v, v};
    std::memcpy(d, &o, 32);
  } else if constexpr (PixBytes == 3 && Wide) {
    typedef uint8 Bytes32 __attribute__((vector_size(32)));
    // Byte i of the 32 is byte i % 3 of the pixel, taken from the copy of
    // the pixel in its own half of the word.
    uint32 v;
    std::memcpy(&v, pixel, 4);
    const Octet o = {v, v, v, v, v, v, v, v};
    Bytes32 b;
    std::memcpy(&b, &o, 32);
    const Bytes32 run = __builtin_shufflevector(b, b, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0,  //
                                                17, 18, 16, 17, 18, 16, 17, 18, 16, 17, 18, 16, 17, 18, 16, 17);
    std::memcpy(d, &run, 32);
  } else {
    uint64 w[4];
    RunPattern<PixBytes>(pixel, w);
    Store32(d, w);
  }
}

// Writes `bytes` bytes of a run of one pixel exactly (no byte beyond).
template <sint32 PixBytes>
void FillRun(uint8* d, const uint8* pixel, size_t bytes) {
  uint64 w[4];
  RunPattern<PixBytes>(pixel, w);
  constexpr size_t period = PixBytes == 3 ? 24 : 32;
  size_t i = 0;
  for (; i + 32 <= bytes; i += period) Store32(d + i, w);
  if (i == bytes) return;
  if (32 % PixBytes == 0 && bytes >= 32) {
    Store32(d + bytes - 32, w);  // the pattern is the same from any pixel on
  } else {
    std::memcpy(d + i, w, bytes - i);  // i starts a pixel, as the pattern does
  }
}

// The pixel bytes a packet gives, by its header: one look-up instead of the
// few steps of arithmetic in the packet loop.
template <sint32 PixBytes>
struct PacketBytes {
  uint16 of[256];
  constexpr PacketBytes() : of() {
    for (sint32 h = 0; h < 256; ++h) of[h] = uint16(((h & 0x7F) + 1) * PixBytes);
  }
};
template <sint32 PixBytes>
constexpr PacketBytes<PixBytes> kPacketBytes{};

// Decodes whole run-length packets of PixBytes-byte pixels from p into the
// row at x while the largest packet still fits before `end` and each packet
// ends inside the row; returns where it stopped and moves x on.
//
// While 32 bytes of the row are left, a packet of up to 32 bytes is written as
// one fixed 32-byte store (the bytes past the packet are written over by the
// packets that follow, and never lie past the row): short packets, the usual
// ones, then cost no loop or copy whose length varies. `ahead` is the row
// decoded next, fetched in step with this one.
template <sint32 PixBytes, bool Wide>
__attribute__((always_inline)) inline const uint8* DecodePackets(const uint8* p, const uint8* end, uint8* row,
                                                                 sint32& x, sint32 width, const uint8* ahead) {
  constexpr size_t largest = 1 + 128 * PixBytes;
  constexpr sint32 shortPixels = 32 / PixBytes;
  if (size_t(end - p) < largest) return p;
  const uint8* const last = end - largest;  // the last start of a packet read here
  const size_t rowBytes = size_t(width) * PixBytes;
  const ptrdiff_t toAhead = ahead - row;
  // The position is kept in a local pointer and handed back at the end:
  // stores through byte pointers could change the caller's count for all the
  // compiler knows, which would make it reload that count for every packet.
  uint8* d = row + size_t(x) * PixBytes;
  uint8* const rowEnd = row + rowBytes;
  // One packet: a short one as a fixed 32-byte store, a long one exactly;
  // false when a long one runs past the row (left to the caller).
  auto packet = [&]() {
    const size_t h = *p;
    const size_t k = h & 0x7F;  // the packet's pixels less one
    const size_t bytes = kPacketBytes<PixBytes>.of[h];
    PrefetchLine(d + toAhead, true);
    if (k < size_t(shortPixels)) {
      // A raw packet of one pixel (header 0) is stored as a run of one: such
      // packets stand between runs wherever a pixel differs from both its
      // neighbours, and taking them the same way as the runs keeps this
      // branch steady. One compare: headers 0 and 0x80-0xFF become 0xFF and
      // 0x7F-0xFE.
      if (uint8(h - 1) >= 0x7F) {
        StoreRun32<PixBytes, Wide>(d, p + 1);
        p += 1 + PixBytes;
      } else {
        std::memcpy(d, p + 1, 32);
        p += 1 + bytes;
      }
    } else {
      if (bytes > size_t(rowEnd - d)) return false;
      if (h & 0x80) {
        FillRun<PixBytes>(d, p + 1, bytes);
        p += 1 + PixBytes;
      } else {
        std::memcpy(d, p + 1, bytes);
        p += 1 + bytes;
      }
    }
    d += bytes;
    return true;
  };
  if (rowBytes >= 32) {
    uint8* const lastStore = rowEnd - 32;  // the last place a 32-byte store fits
    // Packets take at most one byte more than the pixel bytes they give, and
    // give at least one pixel, so the rest of the row reads at most this many
    // bytes (a short raw packet reads 32 after its header whatever its size):
    // while they are there, only the row's end needs watching.
    const size_t rest = size_t(rowEnd - d);
    if (size_t(end - p) >= rest + rest / PixBytes + 64) {
      while (d <= lastStore)
        if (!packet()) break;
    } else {
      while (d <= lastStore && p <= last)
        if (!packet()) break;
    }
  }
  // The row's last pixels, exactly.
  while (d < rowEnd && p <= last) {
    const uint8 h = *p;
    const size_t bytes = size_t((h & 0x7F) + 1) * PixBytes;
    if (bytes > size_t(rowEnd - d)) break;
    if (h & 0x80) {
      FillRun<PixBytes>(d, p + 1, bytes);
      p += 1 + PixBytes;
    } else {
      std::memcpy(d, p + 1, bytes);
      p += 1 + bytes;
    }
    d += bytes;
  }
  x = sint32((d - row) / PixBytes);
  return p;
}

// The packet loop compiled twice: for every x86-64 processor, and for those
// with 32-byte vector words (a short run is then one load, a shuffle for
// three-byte pixels, and one store); chosen once per image.
using DecodePacketsFn = const uint8* (*)(const uint8*, const uint8*, uint8*, sint32&, sint32, const uint8*);

template <sint32 PixBytes>
const uint8* DecodePacketsBase(const uint8* p, const uint8* end, uint8* row, sint32& x, sint32 width,
                               const uint8* ahead) {
  return DecodePackets<PixBytes, false>(p, end, row, x, width, ahead);
}

#if defined(__x86_64__) || defined(__i386__)
template <sint32 PixBytes>
__attribute__((target("avx2"))) const uint8* DecodePacketsAvx2(const uint8* p, const uint8* end, uint8* row,
                                                               sint32& x, sint32 width, const uint8* ahead) {
  return DecodePackets<PixBytes, true>(p, end, row, x, width, ahead);
}
#endif

template <sint32 PixBytes>
DecodePacketsFn ChooseDecodePackets() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return DecodePacketsAvx2<PixBytes>;
#endif
  return DecodePacketsBase<PixBytes>;
}

DecodePacketsFn ChooseDecodePackets(sint32 fileBytes) {
  switch (fileBytes) {
    case 1: return ChooseDecodePackets<1>();
    case 2: return ChooseDecodePackets<2>();
    case 3: return ChooseDecodePackets<3>();
    default: return ChooseDecodePackets<4>();
  }
}

sint32 TgaReadPixels(ImbrixHandle* handle, ImbrixImageRecord* record, void* buffer, sint32 rowStride) {
  if (!handle || !PixelCallOk(record, buffer, rowStride)) return 0;
  cIJQImageStream* stream = handle->stream;
  TgaHeader t;
  if (!ReadHeaderBytes(stream, t)) return 0;
  sint32 depth = t.depth == 0 ? 8 : t.depth;
  if (!ValidDepth(static_cast<uint8>(depth)) || ((t.imageType & 7) == 1 && t.depth > 8)) return 0;
  // The record must describe this file's image.
  if (record->width != t.width || record->height != t.height) return 0;
  sint32 bufBytes = record->bufferBits / 8;
  if ((depth < 15) != (bufBytes == 1)) return 0;
  sint32 fileBytes = (depth + 7) / 8;
  uint64 skip = 18u + t.idLength;
  if (t.mapType == 1) skip += uint64((t.mapEntryBits + 7) / 8) * t.mapLength;
  if (skip > 0xFFFFFFFFu || !ImbrixSeek(stream, static_cast<uint32>(skip))) return 0;

  const sint32 width = t.width, height = t.height;
  const bool greyAlpha = (t.imageType & 7) == 3 && depth == 16;
  const bool alpha1 = record->alphaBits != 0 && fileBytes == 2 && !greyAlpha;
  const bool rle = (t.imageType & 8) != 0;
  const bool mirror = (t.descriptor & 0x10) != 0;
  // File pixels that are already in the buffer's form go straight into it.
  const bool direct = !mirror && fileBytes == bufBytes;
  std::vector<uint8> row(direct ? 0 : size_t(width) * fileBytes);
  cBufferedReader in(stream);
  const DecodePacketsFn decodePackets = ChooseDecodePackets(fileBytes);
  // Run-length state carried from one row into the next.
  sint32 runLeft = 0, rawLeft = 0;
  uint8 runPixel[4] = {0, 0, 0, 0};
  // One row of file pixels: raw packets copied and runs repeated in bulk;
  // `ahead` is the row decoded next.
  auto decodeRow = [&](uint8* dst, const uint8* ahead) {
    if (!rle) return in.Bytes(dst, size_t(width) * fileBytes);
    sint32 x = 0;
    while (x < width) {
      if (runLeft == 0 && rawLeft == 0) {
        // Whole packets that end inside the row are decoded straight from
        // the reader's buffer while it holds the largest packet there can be;
        // the rest (a packet crossing the row's end, the end of the data)
        // take the careful way below.
        const uint64 largest = 1 + 128 * uint64(fileBytes);
        uint64 avail = 0;
        const uint8* const start = in.Window(largest, avail);
        const uint8* p = start;
        const uint8* const end = start + avail;
        p = decodePackets(p, end, dst, x, width, ahead);
        in.Advance(uint64(p - start));
        if (x >= width) break;
        uint8 h;
        if (!in.Byte(h)) return false;
        const sint32 n = (h & 0x7F) + 1;
        if (h & 0x80) {
          if (!in.Bytes(runPixel, fileBytes)) return false;
          runLeft = n;
        } else {
          rawLeft = n;
        }
      }
      if (runLeft) {
        const sint32 n = runLeft < width - x ? runLeft : width - x;
        FillPixels(dst + size_t(x) * fileBytes, runPixel, fileBytes, n);
        runLeft -= n;
        x += n;
      } else {
        const sint32 n = rawLeft < width - x ? rawLeft : width - x;
        if (!in.Bytes(dst + size_t(x) * fileBytes, size_t(n) * fileBytes)) return false;
        rawLeft -= n;
        x += n;
      }
    }
    return true;
  };
  auto* base = static_cast<uint8*>(buffer);
  auto bufferRow = [&](sint32 y) {
    const sint32 dy = (t.descriptor & 0x20) ? y : height - 1 - y;
    return base + sint64(dy) * rowStride;
  };
  for (sint32 y = 0; y < height; ++y) {
    uint8* out = bufferRow(y);
    const uint8* ahead = y + 1 < height ? bufferRow(y + 1) : out;
    if (direct) {
      if (!decodeRow(out, ahead)) return 0;
    } else {
      if (!decodeRow(row.data(), row.data())) return 0;
      ConvertRow(row.data(), width, fileBytes, alpha1, greyAlpha, mirror, out, bufBytes, ahead);
    }
  }
  return 1;
}

// --- writing ---------------------------------------------------------------

// Number of equal pixels from x (at most 128, never crossing the row end).
sint32 RunAt(const uint8* row, sint32 x, sint32 width, sint32 pixBytes) {
  if (x >= width) return 0;
  sint32 n = 1;
  while (x + n < width && n < 128 &&
         std::memcmp(row + size_t(x) * pixBytes, row + size_t(x + n) * pixBytes, pixBytes) == 0)
    ++n;
  return n;
}

// One row of buffer pixels in the file's form: 8 = the index or its grey
// level; 16 = the 1-5-5-5 word with the alpha bit from the pixel's alpha >> 7
// when the record has alpha bits, else 1; 24 = blue, green, red; 32 = blue,
// green, red, alpha.
void ConvertToFile(const ImbrixImageRecord* r, const uint8* src, sint32 width, sint32 depth, bool greyMap,
                   uint8* out) {
  switch (depth) {
    case 8:
      if (!greyMap) {
        std::memcpy(out, src, size_t(width));
        break;
      }
      for (sint32 x = 0; x < width; ++x) out[x] = r->palette[src[x]].green;
      break;
    case 16:
      for (sint32 x = 0; x < width; ++x) {
        const uint8* p = src + size_t(x) * 4;
        const uint32 a = r->alphaBits ? (p[3] >> 7) : 1;
        PutLE16(out + size_t(x) * 2,
                (a << 15) | (uint32(p[2] >> 3) << 10) | (uint32(p[1] >> 3) << 5) | (p[0] >> 3));
      }
      break;
    case 24:
      Pack32To24(out, src, size_t(width));
      break;
    default:
      std::memcpy(out, src, size_t(width) * 4);
      break;
  }
}

sint32 TgaWrite(ImbrixHandle* handle, ImbrixImageRecord* r, const void* pixels, sint32 rowStride) {
  if (!handle || !PixelCallOk(r, pixels, rowStride)) return 0;
  if (r->paletteCount < 0 || r->paletteCount > 256 || r->firstPaletteEntry < 0) return 0;
  cIJQImageStream* stream = handle->stream;
  const sint32 bufBytes = r->bufferBits / 8;
  sint32 depth;
  if (bufBytes == 1) {
    depth = 8;
  } else if (r->alphaBits <= 1 && r->redBits <= 5 && r->greenBits <= 5 && r->blueBits <= 5) {
    depth = 16;
  } else {
    depth = r->alphaBits == 0 ? 24 : 32;
  }
  bool grey = false;
  uint8 imageType = 2;
  sint32 mapBits = 32;
  if (depth == 8) {
    grey = true;
    for (sint32 i = 0; i < r->paletteCount && i < 256; ++i) {
      const ImbrixPaletteEntry& p = r->palette[i];
      if (p.alpha != 255 || p.red != p.green || p.green != p.blue) grey = false;
    }
    imageType = grey ? 3 : 1;
    if (!grey) {
      if (r->redBits == 5 && r->greenBits == 5 && r->blueBits == 5 && r->alphaBits <= 1)
        mapBits = 16;
      else if (r->alphaBits == 8)
        mapBits = 32;
      else
        mapBits = 24;
    }
  }
  if (r->compressed) imageType |= 8;

  uint8 h[18] = {};
  h[0] = 0;
  h[1] = (imageType & 7) == 1 ? 1 : 0;
  h[2] = imageType;
  PutLE16(h + 3, static_cast<uint32>(r->firstPaletteEntry));
  PutLE16(h + 5, static_cast<uint32>(r->paletteCount));
  h[7] = static_cast<uint8>(mapBits);
  PutLE16(h + 8, static_cast<uint32>(r->xOrigin));
  PutLE16(h + 10, static_cast<uint32>(-r->yOrigin));
  PutLE16(h + 12, static_cast<uint32>(r->width));
  PutLE16(h + 14, static_cast<uint32>(r->height));
  h[16] = static_cast<uint8>(depth);
  h[17] = depth == 24 ? 0 : static_cast<uint8>(r->alphaBits & 15);
  if (r->width > 0xFFFF || r->height > 0xFFFF) return 0;
  if (!WriteExact(stream, h, 18)) return 0;

  if (h[1] == 1) {
    sint32 entryBytes = mapBits / 8;
    std::vector<uint8> map;
    for (sint32 i = 0; i < r->paletteCount; ++i) {
      sint32 index = r->firstPaletteEntry + i;
      ImbrixPaletteEntry p = index < 256 ? r->palette[index] : ImbrixPaletteEntry{0, 0, 0, 0};
      uint8 e[4];
      if (entryBytes == 2) {
        uint32 a = r->alphaBits ? (p.alpha >> 7) : 1;
        PutLE16(e, (a << 15) | (uint32(p.red >> 3) << 10) | (uint32(p.green >> 3) << 5) | (p.blue >> 3));
      } else {
        e[0] = p.blue;
        e[1] = p.green;
        e[2] = p.red;
        e[3] = p.alpha;
      }
      map.insert(map.end(), e, e + entryBytes);
    }
    if (!map.empty() && !WriteExact(stream, map.data(), map.size())) return 0;
  }

  const sint32 width = r->width;
  const sint32 outBytes = depth == 15 ? 2 : depth / 8;
  std::vector<uint8> out(size_t(width) * 3 * outBytes + 16);
  // Each row is first turned into the file's pixel form as a whole (the form
  // chosen once per row, not per pixel); packets then copy from it.
  std::vector<uint8> converted((imageType & 8) ? size_t(width) * outBytes : 0);
  const auto* base = static_cast<const uint8*>(pixels);
  for (sint32 y = r->height - 1; y >= 0; --y) {
    const uint8* src = base + sint64(y) * rowStride;
    if (!(imageType & 8)) {
      ConvertToFile(r, src, width, depth, grey, out.data());
      if (!WriteExact(stream, out.data(), size_t(width) * outBytes)) return 0;
      continue;
    }
    ConvertToFile(r, src, width, depth, grey, converted.data());
    size_t n = 0;
    sint32 x = 0;
    while (x < width) {
      sint32 b = RunAt(src, x, width, bufBytes);
      bool run = b > 2 || (b == 2 && (depth > 8 || RunAt(src, x + b, width, bufBytes) > 1));
      if (run) {
        out[n++] = static_cast<uint8>(0x80 | (b - 1));
        std::memcpy(out.data() + n, converted.data() + size_t(x) * outBytes, size_t(outBytes));
        n += outBytes;
        x += b;
        continue;
      }
      sint32 count = 1;
      while (count < 128 && x + count < width) {
        sint32 next = RunAt(src, x + count, width, bufBytes);
        if (next > 2 || (depth > 8 && next > 1)) break;
        ++count;
      }
      if (width - (x + count) <= 3) count = width - x;
      if (count > 128) count = 128;
      out[n++] = static_cast<uint8>(count - 1);
      std::memcpy(out.data() + n, converted.data() + size_t(x) * outBytes, size_t(count) * outBytes);
      n += size_t(count) * outBytes;
      x += count;
    }
    if (!WriteExact(stream, out.data(), n)) return 0;
  }
  return 1;
}

}  // namespace

const ImbrixCodec kImbrixTGACodec = {TgaAbout, TgaRecognise, TgaOpen,  TgaReadHeader, TgaReadPixels,
                                     TgaClose, TgaOpen,      TgaWrite, TgaClose};
