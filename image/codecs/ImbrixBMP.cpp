// Windows BMP codec row: core, 40-byte and 108-byte headers, palettes, bit
// fields, 4- and 8-bit run-length coding, top-down and bottom-up rows.
#include <algorithm>
#include <cstring>
#include <vector>

#include "image/ImbrixInternal.h"

using namespace nImbrix;

namespace {

struct BmpInfo {
  uint32 fileSize = 0, dataOffset = 0, headerSize = 0;
  sint32 width = 0, height = 0;  // height as stored (sign = row order)
  uint32 bitCount = 0, compression = 0, xPelsPerMeter = 0, coloursUsed = 0;
  uint32 masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  uint32 subFormat = 0;
  // The pixels are bit fields under the file's own masks (compression 3);
  // otherwise 16- and 32-bit pixels have the fixed 5-5-5 and 8-8-8 layouts.
  bool bitFields = false;
};

// Reads and parses the file header and the information header (and the masks
// that follow a 40-byte header with bit fields).
bool ReadBmpInfo(cIJQImageStream* stream, BmpInfo& info) {
  uint8 h[14 + 108 + 12] = {};
  if (!ImbrixSeek(stream, 0) || ImbrixRead(stream, h, 18) != 18) return false;
  if (h[0] != 'B' || h[1] != 'M') return false;
  info.fileSize = GetLE32(h + 2);
  info.dataOffset = GetLE32(h + 10);
  info.headerSize = GetLE32(h + 14);
  if (info.headerSize < 12) return false;
  uint32 rest = (info.headerSize > 108 ? 108 : info.headerSize) - 4;
  if (ImbrixRead(stream, h + 18, static_cast<sint32>(rest)) != static_cast<sint32>(rest)) return false;
  const uint8* ih = h + 14;
  if (info.headerSize == 12) {
    info.width = GetLE16(ih + 4);
    info.height = GetLE16(ih + 6);
    info.bitCount = GetLE16(ih + 10);
    info.subFormat = 1;
    return true;
  }
  info.width = static_cast<sint32>(GetLE32(ih + 4));
  info.height = static_cast<sint32>(GetLE32(ih + 8));
  info.bitCount = GetLE16(ih + 14);
  info.compression = GetLE32(ih + 16);
  info.xPelsPerMeter = GetLE32(ih + 24);
  info.coloursUsed = GetLE32(ih + 32);
  if (info.headerSize == 40 && info.compression == 3) {
    info.subFormat = 3;
    uint8 m[12];
    if (ImbrixRead(stream, m, 12) != 12) return false;
    info.masks[0] = GetLE32(m);
    info.masks[1] = GetLE32(m + 4);
    info.masks[2] = GetLE32(m + 8);
    info.bitFields = true;
  } else {
    if (info.headerSize == 108) info.subFormat = 2;
    // The headers of 52 bytes and more keep the masks themselves (red, green
    // and blue from byte 40, alpha from byte 52 in those of 56 and more);
    // they apply only to bit-field pixels. OS/2's 64-byte header has none:
    // there compression 3 is a different coding.
    if (info.compression == 3 && info.headerSize >= 52 && info.headerSize != 64) {
      info.bitFields = true;
      info.masks[0] = GetLE32(ih + 40);
      info.masks[1] = GetLE32(ih + 44);
      info.masks[2] = GetLE32(ih + 48);
      if (info.headerSize >= 56) info.masks[3] = GetLE32(ih + 52);
    }
  }
  return true;
}

sint32 MaskShift(uint32 mask) {
  if (!mask) return 0;
  sint32 s = 0;
  while (!(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

sint32 MaskWidth(uint32 mask) {
  if (!mask) return 0;
  mask >>= MaskShift(mask);
  sint32 w = 0;
  while (mask & 1) {
    mask >>= 1;
    ++w;
  }
  return w;
}

ImbrixAboutRecord* BmpAbout() {
  ImbrixAboutRecord* a = ImbrixNewAbout(kImbrixTagBMP, 0x000093D7, 100);
  if (!a) return nullptr;
  a->fileType = 0x42494E41;   // 'BINA'
  a->fileType2 = 0x2E424D50;  // '.BMP'
  SetText(a->extensions[0], 8, ".bmp");
  SetText(a->credit, 32, "Imbrix BMP codec");
  SetText(a->versionText, 8, "1.27");
  SetText(a->shortName, 8, "BMP");
  SetText(a->name, 16, "BMP");
  SetText(a->longName, 68, "Windows BMP");
  return a;
}

sint32 BmpRecognise(cIJQImageStream* stream) {
  uint8 h[2];
  if (!ImbrixSeek(stream, 0) || ImbrixRead(stream, h, 2) != 2) return 0;
  return (h[0] == 'B' && h[1] == 'M') ? 100 : 0;
}

sint32 BmpOpen(ImbrixHandle** handle, cIJQImageStream* stream, sint32, sint32) {
  if (!handle) return 0;
  *handle = ImbrixNewHandle(kImbrixTagBMP, stream, 1);
  return *handle ? 1 : 0;
}

sint32 BmpClose(ImbrixHandle* handle) {
  if (!handle) return 0;
  ImbrixFree(handle);
  return 1;
}

bool ValidBitCount(uint32 bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Pixel data this reader cannot decode is refused rather than read as plain
// rows: an embedded JPEG or PNG image (compression 4, 5), and OS/2's Huffman
// and 24-bit run-length coding (3 and 4 after its 64-byte header).
bool DecodableCoding(const BmpInfo& info) {
  if (info.headerSize == 64) return info.compression < 3;
  return info.compression != 4 && info.compression != 5;
}

sint64 AbsHeight(sint32 h) { return h < 0 ? -sint64(h) : sint64(h); }

ImbrixImageRecord* BmpReadHeader(ImbrixHandle* handle, sint32) {
  if (!handle) return nullptr;
  cIJQImageStream* stream = handle->stream;
  BmpInfo info;
  if (!ReadBmpInfo(stream, info)) return nullptr;
  if (!DecodableCoding(info)) return nullptr;
  uint32 bits = info.bitCount == 0 ? 8 : info.bitCount;
  if (!ValidBitCount(bits) || !ImbrixValidDimensions(info.width, AbsHeight(info.height))) return nullptr;
  ImbrixImageRecord* r = ImbrixNewImageRecord(kImbrixTagBMP);
  if (!r) return nullptr;
  r->width = info.width;
  r->height = static_cast<sint32>(AbsHeight(info.height));
  r->subFormat = info.subFormat;
  r->compressed = (info.compression == 1 || info.compression == 2) ? 1 : 0;
  r->resolution = static_cast<float32>(info.xPelsPerMeter * 0.0254);
  r->quality = 100;
  r->redBits = r->greenBits = r->blueBits = 8;
  r->alphaBits = 0;
  if (bits <= 8) {
    r->bufferBits = 8;
    r->fileBits = static_cast<sint32>(bits);
    uint32 count = info.coloursUsed ? info.coloursUsed : (1u << bits);
    if (count > 256) count = 256;
    r->paletteCount = static_cast<sint32>(count);
    uint32 entryBytes = info.subFormat == 1 ? 3 : 4;
    // Counted in 64 bits: a header size near 2^32 would wrap the palette's
    // place round to the start of the file and read the header as colours.
    const uint64 palettePos = 14ull + info.headerSize + (info.subFormat == 3 ? 12 : 0);
    std::vector<uint8> pal(size_t(count) * entryBytes);
    if (palettePos > 0xFFFFFFFFull || !ImbrixSeek(stream, static_cast<uint32>(palettePos)) ||
        !ReadExact(stream, pal.data(), pal.size())) {
      ImbrixFree(r);
      return nullptr;
    }
    bool allZero = true, anyTranslucent = false;
    for (uint32 i = 0; i < count; ++i) {
      const uint8* e = pal.data() + size_t(i) * entryBytes;
      uint8 a = entryBytes == 4 ? e[3] : 255;
      r->palette[i] = {e[0], e[1], e[2], a};
      if (a != 0) allZero = false;
      if (a != 255) anyTranslucent = true;
    }
    if (entryBytes == 3 || allZero) {
      for (uint32 i = 0; i < count; ++i) r->palette[i].alpha = 255;
      r->alphaBits = 0;
    } else {
      r->alphaBits = anyTranslucent ? 8 : 0;
    }
  } else {
    r->bufferBits = 32;
    r->fileBits = static_cast<sint32>(bits);
    r->paletteCount = 0;
    if (info.bitFields) {
      r->redBits = MaskWidth(info.masks[0]);
      r->greenBits = MaskWidth(info.masks[1]);
      r->blueBits = MaskWidth(info.masks[2]);
      r->alphaBits = bits == 32 ? MaskWidth(info.masks[3]) : 0;
    } else if (bits == 16) {
      r->fileBits = 15;
      r->redBits = r->greenBits = r->blueBits = 5;
    }
  }
  return r;
}

// Expands `count` pixels of 1, 4 or 8 bits into a byte each (palette
// indices), or of 24 bits into four bytes each. `ahead`, when given, is the
// row written next (fetched in step, see Expand24To32).
void ExpandPackedPixels(uint8* out, const uint8* src, sint32 count, uint32 bits, const uint8* ahead = nullptr) {
  switch (bits) {
    case 1:
      for (sint32 x = 0; x < count; ++x) out[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
      break;
    case 4:
      for (sint32 x = 0; x < count; ++x) out[x] = (x & 1) ? (src[x >> 1] & 15) : (src[x >> 1] >> 4);
      break;
    case 8:
      std::memcpy(out, src, size_t(count));
      break;
    default:
      Expand24To32(out, src, size_t(count), ahead);
      break;
  }
}

inline uint8 ScaleField(uint32 word, uint32 mask, sint32 bits) {
  if (!mask || bits <= 0) return 0;
  uint64 v = (word & mask) >> MaskShift(mask);
  uint64 maxv = (bits >= 32) ? 0xFFFFFFFFull : ((uint64(1) << bits) - 1);
  uint64 c = (v * 255 + (uint64(1) << (bits - 1))) / maxv;
  return c > 255 ? 255 : static_cast<uint8>(c);
}

sint32 BmpReadPixels(ImbrixHandle* handle, ImbrixImageRecord* record, void* buffer, sint32 rowStride) {
  if (!handle || !PixelCallOk(record, buffer, rowStride)) return 0;
  cIJQImageStream* stream = handle->stream;
  BmpInfo info;
  if (!ReadBmpInfo(stream, info) || !DecodableCoding(info)) return 0;
  const uint32 bits = info.bitCount == 0 ? 8 : info.bitCount;
  const sint32 width = info.width;
  const sint64 height = AbsHeight(info.height);
  if (!ValidBitCount(bits) || record->width != width || record->height != height) return 0;
  const sint32 bufBytes = record->bufferBits / 8;
  if ((bits <= 8) != (bufBytes == 1)) return 0;

  uint32 masks[4] = {0, 0, 0, 0};
  if (info.bitFields) {
    masks[0] = info.masks[0];
    masks[1] = info.masks[1];
    masks[2] = info.masks[2];
    masks[3] = bits == 32 ? info.masks[3] : 0;
  } else if (bits == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x3E0;
    masks[2] = 0x1F;
  } else if (bits == 32) {
    masks[0] = 0xFF0000;
    masks[1] = 0xFF00;
    masks[2] = 0xFF;
  }
  uint32 palCount = static_cast<uint32>(record->paletteCount);
  uint32 offset = info.dataOffset;
  if (offset == 0) {
    if (info.subFormat == 1)
      offset = bits > 8 ? 26 : 26 + 3 * palCount;
    else if (info.subFormat == 2)
      offset = 122;
    else if (info.subFormat == 3)
      offset = 66;
    else
      offset = bits > 8 ? 54 : 54 + 4 * palCount;
  }
  if (!ImbrixSeek(stream, offset)) return 0;

  auto* base = static_cast<uint8*>(buffer);
  const bool bottomUp = info.height > 0;
  auto rowPtr = [&](sint64 y) { return base + (bottomUp ? height - 1 - y : y) * sint64(rowStride); };
  const bool rle = record->compressed != 0 && (info.compression == 1 || info.compression == 2);

  if (!rle) {
    uint32 fileBits = bits;
    uint64 rowBytes = ((uint64(fileBits) * uint64(width) + 31) / 8) & ~uint64(3);
    cBufferedReader in(stream);
    // 32-bit words in the usual layout (8-bit red, green and blue fields, no
    // alpha field) copy with alpha set; other masks scale field by field.
    const bool plain32 = bits == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF &&
                         masks[3] == 0 && record->redBits == 8 && record->greenBits == 8 && record->blueBits == 8;
    for (sint64 y = 0; y < height; ++y) {
      // Each row is converted straight from the reader's buffer.
      uint64 avail = 0;
      const uint8* src = in.Window(rowBytes, avail);
      if (avail < rowBytes) return 0;
      in.Advance(rowBytes);
      uint8* out = rowPtr(y);
      // The row written after this one, fetched while this one is converted.
      const uint8* ahead = y + 1 < height ? rowPtr(y + 1) : nullptr;
      switch (bits) {
        case 1:
        case 4:
        case 8:
        case 24:
          ExpandPackedPixels(out, src, width, bits, ahead);
          break;
        default:
          if (plain32) {
            for (sint32 x = 0; x < width; ++x) {
              uint32 word;
              std::memcpy(&word, src + size_t(x) * 4, 4);
              word |= 0xFF000000u;
              std::memcpy(out + size_t(x) * 4, &word, 4);
            }
            break;
          }
          for (sint32 x = 0; x < width; ++x) {
            uint32 word = bits == 16 ? GetLE16(src + size_t(x) * 2) : GetLE32(src + size_t(x) * 4);
            uint8* d = out + size_t(x) * 4;
            d[2] = ScaleField(word, masks[0], record->redBits);
            d[1] = ScaleField(word, masks[1], record->greenBits);
            d[0] = ScaleField(word, masks[2], record->blueBits);
            d[3] = masks[3] ? ScaleField(word, masks[3], record->alphaBits) : 255;
          }
          break;
      }
      // Rows are final as soon as they are converted.
      if (handle->rowsReady)
        handle->rowsReady(handle->rowsContext, sint32(bottomUp ? height - 1 - y : 0),
                          sint32(bottomUp ? height : y + 1));
    }
    return 1;
  }

  // Run-length rows (no padding between them). Rows the data does not reach
  // stay zero.
  for (sint64 y = 0; y < height; ++y) std::memset(rowPtr(y), 0, size_t(width) * bufBytes);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return 1;  // 16/32-bit runs are not decoded
  cBufferedReader in(stream);
  // Pixels of a run or an absolute run beyond the row's end are dropped. A
  // delta escape moves the position right and on by whole rows (in file
  // order); the pixels it passes over stay zero. Every end-of-line marker
  // ends a row, so one alone is an empty row; but a row that filled up
  // before its marker was read still owns the marker, which is then taken
  // at the start of the next row.
  bool markerOwed = false;
  for (sint64 y = 0; y < height; ++y) {
    uint8* out = rowPtr(y);
    sint32 x = 0;
    bool ended = false;
    while (x < width) {
      uint8 pair[2];
      if (!in.Bytes(pair, 2)) return 0;
      const uint32 count = pair[0];
      const uint8 value = pair[1];
      const bool owed = markerOwed;
      markerOwed = false;
      if (count) {
        uint8 bgr[3] = {value, 0, 0};
        if (bits == 24 && !in.Bytes(bgr + 1, 2)) return 0;
        const sint32 take = sint32(std::min<uint32>(count, uint32(width - x)));
        uint8* d = out + size_t(x) * bufBytes;
        switch (bits) {
          case 1:
            for (sint32 i = 0; i < take; ++i) d[i] = (value >> (7 - (i & 7))) & 1;
            break;
          case 4:
            for (sint32 i = 0; i < take; ++i) d[i] = (i & 1) ? (value & 15) : (value >> 4);
            break;
          case 8:
            std::memset(d, value, size_t(take));
            break;
          default: {
            const uint32 pixel = uint32(bgr[0]) | (uint32(bgr[1]) << 8) | (uint32(bgr[2]) << 16) | 0xFF000000u;
            uint8 bytes[4];
            PutLE32(bytes, pixel);
            for (sint32 i = 0; i < take; ++i) std::memcpy(d + size_t(i) * 4, bytes, 4);
            break;
          }
        }
        x += take;
        continue;
      }
      const uint32 escape = value;
      if (escape == 1) return 1;  // end of bitmap: the remaining rows stay zero
      if (escape == 0) {
        if (owed) continue;  // the end of the row before, which filled up
        ended = true;
        break;
      }
      if (escape == 2) {
        // A delta: two bytes, the columns and rows to move on by.
        uint8 move[2];
        if (!in.Bytes(move, 2)) return 0;
        x += move[0];
        if (move[1]) {
          y += move[1];
          if (y >= height) return 1;
          out = rowPtr(y);
        }
        continue;
      }
      // An absolute run: its bytes padded to an even count (at most 766 for
      // 255 pixels of 24 bits).
      uint8 lit[768];
      const size_t n = size_t(((uint64(bits) * escape + 15) / 8) & ~uint64(1));
      if (!in.Bytes(lit, n)) return 0;
      const sint32 take = sint32(std::min<uint32>(escape, uint32(width - x)));
      ExpandPackedPixels(out + size_t(x) * bufBytes, lit, take, bits);
      x += take;
    }
    markerOwed = !ended;
  }
  return 1;
}

// --- writing ---------------------------------------------------------------

struct PackLayout {
  uint32 bits;         // output bit count
  uint32 compression;  // 0, 1 or 3
  uint32 headerSize;   // 40 or 108
  uint32 maskBytes;    // 12 after a 40-byte header with bit fields
  uint32 masks[4];     // red, green, blue, alpha
  sint32 widths[4];    // bits per channel in the packing
};

void SetMasks(PackLayout& l, uint32 r, uint32 g, uint32 b, uint32 a) {
  l.masks[0] = r;
  l.masks[1] = g;
  l.masks[2] = b;
  l.masks[3] = a;
  for (int i = 0; i < 4; ++i) l.widths[i] = MaskWidth(l.masks[i]);
}

inline uint32 PackPixel(const PackLayout& l, const uint8* p) {
  // p: blue, green, red, alpha
  const uint8 c[4] = {p[2], p[1], p[0], p[3]};
  uint32 word = 0;
  for (int i = 0; i < 4; ++i) {
    if (!l.masks[i]) continue;
    uint32 maxv = (1u << l.widths[i]) - 1;
    uint32 v = (c[i] * maxv + 128) / 255;
    word |= (v << MaskShift(l.masks[i])) & l.masks[i];
  }
  return word;
}

// Equal bytes from `at`, at most 255 and at most n.
sint32 Run8(const uint8* p, sint32 at, sint32 n) {
  if (n <= 0) return 0;
  sint32 r = 1;
  while (r < n && r < 255 && p[at + r] == p[at]) ++r;
  return r;
}

void PackRle8Row(const uint8* p, sint32 width, std::vector<uint8>& out) {
  sint32 here = 0;
  while (here < width) {
    sint32 rem = width - here;
    if (rem < 3) {
      if (rem == 2 && p[here] == p[here + 1]) {
        out.insert(out.end(), {2, p[here]});
        here += 2;
      } else {
        out.insert(out.end(), {1, p[here]});
        here += 1;
      }
      continue;
    }
    sint32 r = Run8(p, here, rem);
    if (r + Run8(p, here + r, rem - r) >= 4) {
      out.insert(out.end(), {static_cast<uint8>(r), p[here]});
      here += r;
      continue;
    }
    sint32 len = 4;
    while (len < 254 && len < rem) {
      sint32 r2 = Run8(p, here + len, rem - len);
      if (r2 >= 5 || (r2 >= 3 && Run8(p, here + len + r2, rem - len - r2) >= 2)) break;
      len += 2;
    }
    if (len >= rem - 2) len = rem;
    if (len > 254) len = 254;
    out.push_back(0);
    out.push_back(static_cast<uint8>(len));
    out.insert(out.end(), p + here, p + here + len);
    if (len & 1) out.push_back(0);
    here += len;
  }
  out.insert(out.end(), {0, 0});
}

sint32 BmpWrite(ImbrixHandle* handle, ImbrixImageRecord* r, const void* pixels, sint32 rowStride) {
  if (!handle || !PixelCallOk(r, pixels, rowStride)) return 0;
  if (r->paletteCount < 0 || r->paletteCount > 256) return 0;
  cIJQImageStream* stream = handle->stream;
  const bool eightBit = r->bufferBits == 8;
  sint32 total = eightBit ? (r->fileBits > 8 ? 8 : r->fileBits)
                          : r->alphaBits + r->redBits + r->greenBits + r->blueBits;
  PackLayout l{};
  l.bits = total <= 1 ? 1 : total < 5 ? 4 : total <= 8 ? 8 : total <= 16 ? 16 : total <= 24 ? 24 : 32;
  if (eightBit && l.bits > 8) l.bits = 8;
  if (!eightBit && l.bits <= 8) l.bits = 16;
  l.headerSize = 40;
  if (!eightBit) {
    if (r->subFormat == 2) {
      l.headerSize = 108;
      if (r->alphaBits > 0) {
        l.bits = 32;
        l.compression = 3;
        SetMasks(l, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
      } else if (l.bits == 16 && r->redBits <= 5 && r->blueBits <= 5 && r->greenBits <= 6) {
        l.compression = 3;
        if (r->greenBits > 5)
          SetMasks(l, 0xF800, 0x7E0, 0x1F, 0);
        else
          SetMasks(l, 0x7C00, 0x3E0, 0x1F, 0x8000);
      } else if (l.bits == 24) {
        SetMasks(l, 0xFF0000, 0xFF00, 0xFF, 0);
      } else {
        l.bits = 32;
        l.compression = 3;
        SetMasks(l, 0xFF0000, 0xFF00, 0xFF, 0);
      }
    } else if (r->subFormat == 3) {
      l.compression = 3;
      l.maskBytes = 12;
      sint32 w[4] = {r->blueBits, r->greenBits, r->redBits, r->alphaBits};
      sint32 sum = 0;
      for (auto& x : w) {
        if (x > 8) x = 8;
        if (x < 0) x = 0;
        sum += x;
      }
      // Bit fields are only valid at 16 and 32 bits per pixel.
      l.bits = sum > 16 ? 32 : 16;
      uint32 m[4];
      sint32 shift = 0;
      for (int i = 0; i < 4; ++i) {
        m[i] = w[i] ? (((1u << w[i]) - 1) << shift) : 0;
        shift += w[i];
      }
      SetMasks(l, m[2], m[1], m[0], m[3]);
    } else if (l.bits == 16) {
      if (r->subFormat == 4) {
        // 5-6-5 needs its masks: without them every reader takes 16-bit
        // data as 5-5-5.
        SetMasks(l, 0xF800, 0x7E0, 0x1F, 0);
        l.compression = 3;
        l.maskBytes = 12;
      } else
        SetMasks(l, 0x7C00, 0x3E0, 0x1F, 0x8000);
    } else if (l.bits == 32) {
      SetMasks(l, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    }
  } else if (l.bits == 8 && r->compressed) {
    l.compression = 1;
  }
  if (r->subFormat == 2) l.headerSize = 108;

  uint32 palCount = 0;
  if (l.bits <= 8) {
    palCount = static_cast<uint32>(r->paletteCount);
    uint32 maxCount = 1u << l.bits;
    if (palCount == 0 || palCount > maxCount) palCount = palCount == 0 ? maxCount : maxCount;
  }
  const sint32 width = r->width, height = r->height;
  const uint8* base = static_cast<const uint8*>(pixels);
  const uint64 rowBytes = ((uint64(l.bits) * uint64(width) + 31) / 8) & ~uint64(3);

  // 8-bit fields in the buffer's own byte order pack as they are.
  const bool standard = l.masks[0] == 0xFF0000 && l.masks[1] == 0xFF00 && l.masks[2] == 0xFF;
  const bool plain32 = l.bits == 32 && standard && l.masks[3] == 0xFF000000u;
  const bool plain32NoAlpha = l.bits == 32 && standard && l.masks[3] == 0;
  // One row in the file's form; the padding at the end of a row is zero.
  const size_t usedBytes = size_t((uint64(l.bits) * uint64(width) + 7) / 8);
  // `ahead` is the buffer row packed next, fetched while this one is packed.
  auto packRow = [&](const uint8* src, uint8* out, const uint8* ahead) {
    if (l.bits < 8) std::memset(out, 0, size_t(rowBytes));
    else std::memset(out + usedBytes, 0, size_t(rowBytes) - usedBytes);
    switch (l.bits) {
      case 1:
        for (sint32 x = 0; x < width; ++x)
          if (src[x] & 1) out[x >> 3] |= uint8(0x80 >> (x & 7));
        break;
      case 4:
        for (sint32 x = 0; x < width; ++x) out[x >> 1] |= (x & 1) ? (src[x] & 15) : uint8((src[x] & 15) << 4);
        break;
      case 8:
        std::memcpy(out, src, size_t(width));
        break;
      case 24:
        Pack32To24(out, src, size_t(width), ahead);
        break;
      case 16:
        for (sint32 x = 0; x < width; ++x) PutLE16(out + size_t(x) * 2, PackPixel(l, src + size_t(x) * 4));
        break;
      default:
        if (plain32) {
          std::memcpy(out, src, size_t(width) * 4);
        } else if (plain32NoAlpha) {
          for (sint32 x = 0; x < width; ++x) {
            uint32 word;
            std::memcpy(&word, src + size_t(x) * 4, 4);
            word &= 0x00FFFFFFu;
            std::memcpy(out + size_t(x) * 4, &word, 4);
          }
        } else {
          for (sint32 x = 0; x < width; ++x) PutLE32(out + size_t(x) * 4, PackPixel(l, src + size_t(x) * 4));
        }
        break;
    }
  };
  // Run-length rows are packed first to learn the size of the pixel data;
  // plain rows have a known size and are packed and written a batch at a time.
  std::vector<uint8> data;
  uint64 dataSize = rowBytes * uint64(height);
  if (l.compression == 1) {
    for (sint32 y = height - 1; y >= 0; --y) PackRle8Row(base + sint64(y) * rowStride, width, data);
    dataSize = data.size();
  }
  uint64 dataOffset = 14 + l.headerSize + l.maskBytes + palCount * 4;
  uint64 fileSize = dataOffset + dataSize;
  if (fileSize > 0xFFFFFFFFu) return 0;
  uint32 ppm = ResolutionField(r->resolution * 39.37008 + 0.5, 0xFFFFFFFFu);

  std::vector<uint8> head(dataOffset, 0);
  head[0] = 'B';
  head[1] = 'M';
  PutLE32(&head[2], static_cast<uint32>(fileSize));
  PutLE32(&head[10], static_cast<uint32>(dataOffset));
  uint8* ih = &head[14];
  PutLE32(ih, l.headerSize);
  PutLE32(ih + 4, static_cast<uint32>(width));
  PutLE32(ih + 8, static_cast<uint32>(height));
  PutLE16(ih + 12, 1);
  PutLE16(ih + 14, l.bits);
  PutLE32(ih + 16, l.compression);
  PutLE32(ih + 20, static_cast<uint32>(dataSize));
  PutLE32(ih + 24, ppm);
  PutLE32(ih + 28, ppm);
  PutLE32(ih + 32, l.bits <= 8 ? palCount : 0);
  if (l.headerSize == 108) {
    PutLE32(ih + 40, l.masks[0]);
    PutLE32(ih + 44, l.masks[1]);
    PutLE32(ih + 48, l.masks[2]);
    PutLE32(ih + 52, l.masks[3]);
    PutLE32(ih + 56, 1);  // colour-space type
  } else if (l.maskBytes) {
    PutLE32(ih + 40, l.masks[0]);
    PutLE32(ih + 44, l.masks[1]);
    PutLE32(ih + 48, l.masks[2]);
  }
  uint8* pal = head.data() + 14 + l.headerSize + l.maskBytes;  // the end when there is no palette
  for (uint32 i = 0; i < palCount; ++i) {
    const ImbrixPaletteEntry& p = r->palette[i];
    pal[i * 4] = p.blue;
    pal[i * 4 + 1] = p.green;
    pal[i * 4 + 2] = p.red;
    pal[i * 4 + 3] = r->alphaBits ? p.alpha : 255;
  }
  if (!WriteExact(stream, head.data(), head.size())) return 0;
  if (l.compression == 1) return WriteExact(stream, data.data(), data.size()) ? 1 : 0;
  const sint32 batchRows = sint32(std::max<uint64>(1, std::min<uint64>(uint64(height), (64u << 10) / rowBytes)));
  data.resize(size_t(rowBytes) * size_t(batchRows));
  for (sint32 y = height - 1; y >= 0;) {
    sint32 rows = 0;
    for (; rows < batchRows && y >= 0; ++rows, --y) {
      const uint8* src = base + sint64(y) * rowStride;
      packRow(src, data.data() + size_t(rows) * size_t(rowBytes), y > 0 ? src - rowStride : src);
    }
    if (!WriteExact(stream, data.data(), size_t(rows) * size_t(rowBytes))) return 0;
  }
  return 1;
}

}  // namespace

const ImbrixCodec kImbrixBMPCodec = {BmpAbout, BmpRecognise, BmpOpen,  BmpReadHeader, BmpReadPixels,
                                     BmpClose, BmpOpen,      BmpWrite, BmpClose};
