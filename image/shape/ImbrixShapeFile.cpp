// Shape files: reading into entry tables, decoding pixels, building entries
// and writing the container.
#include "image/shape/ImbrixShapeFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/ImbrixInternal.h"
#include "image/shape/ImbrixBlockCodec.h"
#include "image/shape/ImbrixGmCodec.h"
#include "image/shape/ImbrixPackedStream.h"

using namespace nImbrix;

namespace {

// Turns a shape container into a table of entries and back, and converts pixels between the stored
// formats and blue, green, red, alpha buffers. Reading loads the whole file, walks each entry's
// chain of blocks into separate byte vectors, puts six-face data into level order and then splits
// levels into entries of their own. Decoding works later from one pixel block alone and chooses
// its path by code and flags. Writing runs the other way: ShapeEncodeEntry fills one slot at a
// time, and ShapeWriteFile merges levels, restores the face order, links the blocks and fills in
// head and directory last.
inline uint32 LE32(const uint8* p) { return GetLE32(p); }
inline uint32 LE24(const uint8* p) { return uint32(p[0]) | (uint32(p[1]) << 8) | (uint32(p[2]) << 16); }
inline void Put24(uint8* p, uint32 v) {
  p[0] = uint8(v);
  p[1] = uint8(v >> 8);
  p[2] = uint8(v >> 16);
}

// Widens a value of `bits` bits to 0-255 with rounding; `v` must already be masked to that width.
// With 5 bits, 16 gives (4080 + 16) / 31 = 132, and the ends 0 and 31 map to exactly 0 and 255.
inline uint8 W(uint32 v, int bits) {
  uint32 maxv = (1u << bits) - 1;
  return static_cast<uint8>((v * 255 + (1u << (bits - 1))) / maxv);
}

bool IsBlockCode(uint8 c) { return c == 0x1E || (c >= 0x60 && c <= 0x62); }

// 15-bit formats store 16-bit words: they are sized at 16 bits per pixel, so
// that no row is cut short. Packed 4:2:2 rows hold whole pairs of pixels (an
// odd last pixel takes a pair's four bytes), as they are written and decoded.
// Planar 4:2:0 holds its Y plane and two chroma planes of whole 2 x 2 groups,
// which is less than 12 bits a pixel when a side is odd.
uint64 LevelBytes(uint8 code, uint64 w, uint64 h, sint32 bits) {
  if (bits == 15) bits = 16;
  if (code == 0x68) return ((w + 1) / 2) * 4 * h;
  if (code == 0x1C || code == 0x6C) return w * h + 2 * (w / 2) * (h / 2);
  if (code == 0x60 || code == 0x1E) return ((w + 3) / 4) * ((h + 3) / 4) * 8;
  if (code == 0x61 || code == 0x62) return ((w + 3) / 4) * ((h + 3) / 4) * 16;
  // Each row is rounded up to whole bytes before it is multiplied by the height: 5 pixels of 4
  // bits take 3 bytes, so 3 rows take 9 bytes, not 8.
  return ((w * uint64(bits) + 7) / 8) * h;
}

struct PixelHead {
  uint8 code;
  uint32 flags, dataOffset, dataLength, centreX, centreY, width, height;
};

bool ParsePixelHead(const uint8* b, uint64 len, PixelHead& h) {
  if (len < 32) return false;
  h.code = b[0] & 0x7F;
  h.flags = LE24(b + 1);
  h.dataOffset = LE32(b + 8);
  h.dataLength = LE32(b + 12);
  h.centreX = LE32(b + 16);
  h.centreY = LE32(b + 20);
  h.width = LE32(b + 24);
  h.height = LE32(b + 28);
  return true;
}

// Bits 20-23 of the flags hold the number of levels after the first, with 0 and 15 both read as
// one level. The width must reach 2^(count - 1): a nibble of 3 means 4 levels and needs a width of
// 8, and a narrower picture is treated as one level.
sint32 LevelsOf(uint32 flags, uint32 width) {
  sint32 nibble = (flags >> 20) & 15;
  if (nibble == 0 || nibble == 15) return 1;
  sint32 count = nibble + 1;
  if (width < (1u << (count - 1))) return 1;
  return count;
}

// Position of pixel (x, y) in the swizzled order of a w x h level.
uint64 SwizzleIndex(uint32 x, uint32 y, uint32 w, uint32 h) {
  // Both sides are rounded up to powers of two, so for other sides the index can pass the end of
  // the level: (2, 2) in a 3 x 3 level gives 12. The decoder therefore compares it with the size.
  int wb = 0, hb = 0;
  while ((1u << wb) < w) ++wb;
  while ((1u << hb) < h) ++hb;
  uint64 m = 0;
  int bit = 0;
  // The bits of x and y alternate from the lowest, x first; once the shorter side has no bits
  // left, the longer one fills the rest. In a 4 x 2 level (3, 1) gives binary 111 = 7.
  for (int i = 0; i < std::max(wb, hb); ++i) {
    if (i < wb) m |= uint64((x >> i) & 1) << bit++;
    if (i < hb) m |= uint64((y >> i) & 1) << bit++;
  }
  return m;
}

// Reads element `index` of `bits` bits from packed data (4-bit: nibble order
// by `lowFirst`).
inline uint32 GetElement(const uint8* d, uint64 index, sint32 bits, bool lowFirst) {
  switch (bits) {
    case 1:
      return (d[index >> 3] >> (7 - (index & 7))) & 1;
    case 4: {
      uint8 b = d[index >> 1];
      // Even indices take the low nibble when `lowFirst` is set and odd ones the high nibble;
      // otherwise the roles swap. Byte 0xAB read with `lowFirst` gives 0xB, then 0xA.
      bool low = (index & 1) ? !lowFirst : lowFirst;
      return low ? (b & 15) : (b >> 4);
    }
    default: {
      sint32 bytes = (bits + 7) / 8;
      uint32 v = 0;
      for (sint32 i = 0; i < bytes; ++i) v |= uint32(d[index * bytes + i]) << (8 * i);
      return v;
    }
  }
}

inline void PutElement(uint8* d, uint64 index, sint32 bits, bool lowFirst, uint32 v) {
  // The 1-bit and 4-bit cases change just their own bits, so neighbours sharing the byte survive
  // in whatever order elements are written. Swizzling relies on that, as it fills the bytes out of
  // sequence.
  switch (bits) {
    case 1:
      if (v & 1) d[index >> 3] |= uint8(0x80 >> (index & 7));
      else d[index >> 3] &= uint8(~(0x80 >> (index & 7)));
      break;
    case 4: {
      bool low = (index & 1) ? !lowFirst : lowFirst;
      uint8& b = d[index >> 1];
      b = low ? uint8((b & 0xF0) | (v & 15)) : uint8((b & 0x0F) | ((v & 15) << 4));
      break;
    }
    default: {
      sint32 bytes = (bits + 7) / 8;
      for (sint32 i = 0; i < bytes; ++i) d[index * bytes + i] = uint8(v >> (8 * i));
    }
  }
}

bool LowNibbleFirst(uint8 c) { return c == 0x01 || c == 0x40 || c == 0x79; }

// Stored bits rounded to the element size used for swizzling (15 -> 16, 12 -> 8).
sint32 ElementBits(sint32 bits) { return bits == 15 ? 16 : bits == 12 ? 8 : bits; }

// Widens one stored pixel to blue, green, red, alpha.
void WidenPixel(uint8 c, const uint8* p, uint8* out) {
  // The starting values make alpha 255 for the formats that set no alpha, and a code without a
  // case comes out as opaque black.
  uint8 b = 0, g = 0, r = 0, a = 255;
  auto le16 = [&]() { return uint32(p[0]) | (uint32(p[1]) << 8); };
  auto be16 = [&]() { return (uint32(p[0]) << 8) | p[1]; };
  switch (c) {
    case 0x03: {
      uint32 v = le16();
      a = (v & 0x8000) ? 255 : 0;
      b = W((v >> 10) & 31, 5);
      g = W((v >> 5) & 31, 5);
      r = W(v & 31, 5);
      break;
    }
    case 0x42: {
      uint32 v = le16();
      b = W((v >> 10) & 31, 5);
      g = W((v >> 5) & 31, 5);
      r = W(v & 31, 5);
      // The zero test has to come first: the word 0 is fully transparent, any other word with the
      // top bit set is half transparent, and the rest are opaque.
      a = v == 0 ? 0 : (v & 0x8000) ? 128 : 255;
      break;
    }
    case 0x7E:
    case 0x5A: {
      uint32 v = c == 0x7E ? le16() : be16();
      a = (v & 0x8000) ? 255 : 0;
      r = W((v >> 10) & 31, 5);
      g = W((v >> 5) & 31, 5);
      b = W(v & 31, 5);
      break;
    }
    case 0x78:
    case 0x14:
    case 0x5B: {
      uint32 v = c == 0x78 ? le16() : be16();
      r = W((v >> 11) & 31, 5);
      g = W((v >> 5) & 63, 6);
      b = W(v & 31, 5);
      break;
    }
    case 0x6D:
    case 0x5C: {
      uint32 v = c == 0x6D ? le16() : be16();
      a = W((v >> 12) & 15, 4);
      r = W((v >> 8) & 15, 4);
      g = W((v >> 4) & 15, 4);
      b = W(v & 15, 4);
      break;
    }
    case 0x67: {
      uint32 v = le16();
      r = W((v >> 10) & 63, 6);
      g = W((v >> 5) & 31, 5);
      b = W(v & 31, 5);
      break;
    }
    case 0x15: {
      uint32 v = be16();
      // The top bit chooses between two layouts. When set, the word is opaque with 5 bits a
      // channel; when clear, it has 3 bits of alpha and 4 a channel, so 0x0F00 is red with alpha
      // 0.
      if (v & 0x8000) {
        r = W((v >> 10) & 31, 5);
        g = W((v >> 5) & 31, 5);
        b = W(v & 31, 5);
      } else {
        a = W((v >> 12) & 7, 3);
        r = W((v >> 8) & 15, 4);
        g = W((v >> 4) & 15, 4);
        b = W(v & 15, 4);
      }
      break;
    }
    case 0x13:
      a = p[0];
      r = g = b = p[1];
      break;
    case 0x65:
      r = g = b = p[0];
      a = p[1];
      break;
    case 0x04:
    case 0x43:
    case 0x5D:
      r = p[0];
      g = p[1];
      b = p[2];
      break;
    case 0x7F:
      b = p[0];
      g = p[1];
      r = p[2];
      break;
    case 0x66: {
      uint32 v = LE24(p);
      a = W((v >> 18) & 63, 6);
      r = W((v >> 12) & 63, 6);
      g = W((v >> 6) & 63, 6);
      b = W(v & 63, 6);
      break;
    }
    case 0x05:
      r = p[0];
      g = p[1];
      b = p[2];
      a = p[3];
      break;
    case 0x16:
    case 0x5E:
      a = p[0];
      r = p[1];
      g = p[2];
      b = p[3];
      break;
    case 0x7D:
      b = p[0];
      g = p[1];
      r = p[2];
      a = p[3];
      break;
    case 0x6A: {
      uint32 v = LE32(p);
      a = W((v >> 30) & 3, 2);
      r = W((v >> 20) & 1023, 10);
      g = W((v >> 10) & 1023, 10);
      b = W(v & 1023, 10);
      break;
    }
    default:
      break;
  }
  out[0] = b;
  out[1] = g;
  out[2] = r;
  out[3] = a;
}

inline uint8 Clamp255(double v) { return static_cast<uint8>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

// A code outside the lists is a pixel format when ShapeStoredBits knows a depth for it, so a
// format added there is accepted here as well. kShapeNone ends the walk along a chain.
eShapeBlockKind ShapeBlockKind(uint8 code) {
  uint8 c = code & 0x7F;
  if (c == 0x7C) return kShapeHotSpot;
  if (c == 0x6F) return kShapeComment;
  if (c == 0x69) return kShapeMetal;
  if (c == 0x6B) return kShapeUserData;
  if ((c >= 0x20 && c <= 0x24) || (c >= 0x27 && c <= 0x2A) || (c >= 0x2C && c <= 0x2E) || (c >= 0x30 && c <= 0x33) ||
      c == 0x38 || c == 0x39)
    return kShapePalette;
  if (ShapeStoredBits(c)) return kShapePixel;
  return kShapeNone;
}

// Gives the bits a pixel takes in the file. Block codes fit the pattern: 8 bytes for 16 pixels
// make 4 bits, 16 bytes make 8. Zero marks a code that is no pixel format.
sint32 ShapeStoredBits(uint8 code) {
  switch (code & 0x7F) {
    case 0x44:
      return 1;
    case 0x01: case 0x40: case 0x79: case 0x10: case 0x18: case 0x58: case 0x7A: case 0x60: case 0x1E: case 0x63:
      return 4;
    case 0x02: case 0x19: case 0x41: case 0x59: case 0x7B: case 0x11: case 0x12: case 0x64: case 0x61: case 0x62:
      return 8;
    case 0x1C: case 0x6C:
      return 12;
    case 0x03: case 0x7E: case 0x5A: case 0x15:
      return 15;
    case 0x42: case 0x78: case 0x14: case 0x5B: case 0x6D: case 0x5C: case 0x67: case 0x13: case 0x65: case 0x68:
    case 0x1A:
      return 16;
    case 0x04: case 0x43: case 0x5D: case 0x7F: case 0x66:
      return 24;
    case 0x05: case 0x16: case 0x5E: case 0x7D: case 0x6A:
      return 32;
    default:
      return 0;
  }
}

// Block formats unpack to more than they store, so their depth is replaced here. A result above 8
// means a buffer of four bytes per pixel, otherwise one byte.
sint32 ShapeDecodedBits(uint8 code) {
  uint8 c = code & 0x7F;
  if (c == 0x1E || c == 0x60 || c == 0x63) return 16;
  if (c == 0x61 || c == 0x62) return 32;
  return ShapeStoredBits(c);
}

sint32 ShapeLevelCount(const uint8* block, uint64 length) {
  PixelHead h;
  if (!ParsePixelHead(block, length, h)) return 1;
  return LevelsOf(h.flags, h.width);
}

// Accepts "mm" and a digit at the start, or "_mm" and a digit anywhere. The loop goes on after an
// "_mm" without a digit, so "a_mmx_mm01" still counts. SplitMips names its levels this way, and
// MergeMips finds them by this test.
bool ShapeIsMipName(const char* name) {
  if (!name) return false;
  if (name[0] == 'm' && name[1] == 'm' && name[2] >= '0' && name[2] <= '9') return true;
  for (const char* p = std::strstr(name, "_mm"); p; p = std::strstr(p + 1, "_mm"))
    if (p[3] >= '0' && p[3] <= '9') return true;
  return false;
}

// ---------------------------------------------------------------------------
// Palettes.

sint32 ShapeDecodePalette(const uint8* b, uint64 len, sint32 pixelBits, ImbrixPaletteEntry* out) {
  if (len < 32) return 0;
  uint8 code = b[0] & 0x7F;
  sint64 count = LE32(b + 24);
  // A count of 0 means a full palette for the pixel depth. The count is capped at 256 and at what
  // the depth can address, so 4-bit pixels get at most 16 entries.
  if (count == 0) count = pixelBits >= 1 && pixelBits <= 8 ? (1 << pixelBits) : 256;
  if (count > 256) count = 256;
  if (pixelBits >= 1 && pixelBits <= 8 && count > (1 << pixelBits)) count = 1 << pixelBits;
  const uint8* d = b + 32;
  const uint64 avail = len - 32;
  sint32 bpc = 0;
  switch (code) {
    case 0x21: case 0x2A: case 0x2C: case 0x2E: case 0x38: bpc = 4; break;
    case 0x22: case 0x24: bpc = 3; break;
    case 0x27: case 0x28: bpc = 0; break;
    default: bpc = 2; break;
  }
  for (sint64 i = 0; i < count; ++i) {
    const sint64 at = i;
    ImbrixPaletteEntry& e = out[i];
    e = {0, 0, 0, 255};
    if (bpc == 0) {
      e = {0, 0, 0, 0};
      continue;
    }
    if (code == 0x33) {
      // Alpha and red pairs form one plane, green and blue pairs a second that starts at the next
      // multiple of 32 bytes: 16 entries put it at 32, 20 entries (40 bytes) at 64.
      uint64 plane2 = (uint64(2 * count) + 31) & ~uint64(31);
      if (uint64(at) * 2 + 1 >= avail || plane2 + uint64(at) * 2 + 1 >= avail) break;
      e.alpha = d[at * 2];
      e.red = d[at * 2 + 1];
      e.green = d[plane2 + at * 2];
      e.blue = d[plane2 + at * 2 + 1];
      continue;
    }
    // Data that ends early stops the loop: the entry at hand stays opaque black, later ones keep
    // what `out` held, and the returned count is not reduced.
    if (uint64(at + 1) * bpc > avail) break;
    const uint8* p = d + at * bpc;
    uint8 px[4];
    switch (code) {
      case 0x20: WidenPixel(0x03, p, px); break;
      case 0x21: px[2] = p[0]; px[1] = p[1]; px[0] = p[2]; px[3] = p[3]; break;
      case 0x22: px[2] = W(p[0] & 63, 6); px[1] = W(p[1] & 63, 6); px[0] = W(p[2] & 63, 6); px[3] = 255; break;
      case 0x23: WidenPixel(0x42, p, px); break;
      case 0x24: px[2] = p[0]; px[1] = p[1]; px[0] = p[2]; px[3] = 255; break;
      case 0x29: case 0x31: WidenPixel(0x78, p, px); break;
      case 0x2A: std::memcpy(px, p, 4); break;
      case 0x2C: WidenPixel(0x78, p, px); px[3] = p[3]; break;
      case 0x2D: case 0x39: WidenPixel(0x7E, p, px); break;
      case 0x2E: WidenPixel(0x7E, p, px); px[3] = p[3]; break;
      case 0x30: px[0] = px[1] = px[2] = p[0]; px[3] = p[1]; break;
      // WidenPixel reads code 0x15 with the high byte first, while this palette stores the low
      // byte first, so the two are swapped.
      case 0x32: { uint8 q[2] = {p[1], p[0]}; WidenPixel(0x15, q, px); break; }
      case 0x38: px[3] = p[0]; px[2] = p[1]; px[1] = p[2]; px[0] = p[3]; break;
      default: px[0] = px[1] = px[2] = 0; px[3] = 255; break;
    }
    e = {px[0], px[1], px[2], px[3]};
  }
  // A full 3-byte palette has no alpha of its own; a black entry 255 is taken as the transparent
  // one. Shorter palettes, and data cut before the last entry, are left alone.
  if ((code == 0x22 || code == 0x24) && count == 256 && avail >= 256u * 3) {
    const uint8* last = d + 255 * 3;
    if (!last[0] && !last[1] && !last[2]) out[255].alpha = 0;
  }
  return static_cast<sint32>(count);
}

// ---------------------------------------------------------------------------
// Reading.

namespace {

// Copies one block out of the file data; gives its length (0: dropped).
std::vector<uint8> CopyBlock(const uint8* file, uint64 fileLen, uint64 at, sint32& compression) {
  std::vector<uint8> out;
  const uint8* b = file + at;
  const uint64 rest = fileLen - at;
  if (rest < 8) return out;
  eShapeBlockKind kind = ShapeBlockKind(b[0]);
  uint32 next = LE32(b + 4);
  uint64 len = 0;
  switch (kind) {
    case kShapePixel: {
      PixelHead h;
      if (!ParsePixelHead(b, rest, h) || !ImbrixValidDimensions(h.width, h.height)) return out;
      const uint8* payload = b + 32;
      const uint64 payloadAvail = rest - 32;
      sint32 bits = ShapeStoredBits(h.code);
      sint32 levels = LevelsOf(h.flags, h.width);
      uint64 computed = 0;
      for (sint32 j = 0; j < levels; ++j)
        computed += LevelBytes(h.code, std::max<uint64>(1, h.width >> j), std::max<uint64>(1, h.height >> j), bits);
      if (h.flags & 0x000002) {
        if (PackedStreamKind(payload, payloadAvail)) {
          compression = 2;
          uint32 size = 0, headLen = 0;
          // The size claimed by the head is checked against the picture's own size before it is
          // used for an allocation; 1024 bytes of slack are allowed. A block that claims more is
          // dropped.
          if (!PackedStreamHead(payload, payloadAvail, size, headLen) || size > computed + 1024) return out;
          out.assign(32 + size_t(size), 0);
          std::memcpy(out.data(), b, 32);
          // `out` is already filled at this point, so a damaged stream must return a new empty
          // vector to have the block dropped.
          if (PackedStreamUnpack(out.data() + 32, size, payload, payloadAvail) < 0) return {};
          // The in-memory block holds the unpacked data.
          Put24(out.data() + 1, h.flags & ~0x000002u);
          PutLE32(out.data() + 12, size);
          return out;
        }
        if (BlockStreamKind(payload, payloadAvail)) {
          compression = 3;
          uint64 blocks = 0;
          for (sint32 j = 0; j < levels; ++j)
            blocks += ((std::max<uint64>(1, h.width >> j) + 3) / 4) * ((std::max<uint64>(1, h.height >> j) + 3) / 4);
          len = 32 + 8 + blocks * BlockBytes(payload);
        } else if (GmIsStream(payload, payloadAvail)) {
          compression = 4;
          uint32 word = payloadAvail >= 8 ? LE32(payload + 4) : 0;
          len = 32 + (word & 0xFFFFF);
        } else {
          len = 32 + computed;
        }
      } else {
        if (IsBlockCode(h.code)) compression = 3;
        len = 32 + computed;
      }
      break;
    }
    case kShapePalette: {
      uint32 dataLen = rest >= 16 ? LE32(b + 12) : 0;
      len = 32 + uint64(dataLen);
      break;
    }
    case kShapeHotSpot: {
      if (rest < 32) return out;
      uint64 pairs = LE32(b + 28);
      len = 32 + 8 * std::min<uint64>(pairs, 1u << 20);
      break;
    }
    case kShapeComment:
      len = rest >= 16 ? 16 + uint64(LE32(b + 12)) : 0;
      break;
    case kShapeMetal:
      // The 16-byte head is enough, since ShapeReadAttachments asks only whether the block exists.
      len = 16;
      break;
    case kShapeUserData:
      len = rest >= 16 ? 16 + uint64(LE32(b + 12)) : 0;
      break;
    default:
      return out;
  }
  (void)next;
  if (len > rest) len = rest;  // no copy reaches past the end of the file data
  if (len == 0) return out;
  out.assign(b, b + len);
  return out;
}

// Parses the chain of blocks at `at`; false when it yields nothing.
bool ParseChain(const uint8* file, uint64 fileLen, uint64 at, ShapeEntry& e) {
  // Each pass copies one block, files it by kind and follows its distance to the next. The first
  // block of a kind wins. The bound of 4096 passes limits very long chains.
  for (int guard = 0; guard < 4096 && at + 8 <= fileLen; ++guard) {
    sint32 compression = 0;
    std::vector<uint8> block = CopyBlock(file, fileLen, at, compression);
    eShapeBlockKind kind = ShapeBlockKind(file[at]);
    if (!block.empty()) {
      e.storedLength += static_cast<uint32>(block.size());
      std::vector<uint8>* slot = nullptr;
      switch (kind) {
        case kShapePixel: slot = &e.pixel; break;
        case kShapePalette: slot = &e.palette; break;
        case kShapeHotSpot: slot = &e.hotSpot; break;
        case kShapeComment: slot = &e.comment; break;
        case kShapeMetal: slot = &e.metal; break;
        case kShapeUserData: slot = &e.userData; break;
        default: break;
      }
      if (slot && slot->empty()) {
        *slot = std::move(block);
        if (kind == kShapePixel) e.compression = compression;
      }
    }
    uint32 next = LE32(file + at + 4);
    if (next == 0 || ShapeBlockKind(file[at]) == kShapeNone) break;
    uint64 n = at + next;
    if (n + 8 > fileLen || n <= at) break;
    if (ShapeBlockKind(file[n]) == kShapeNone) break;
    uint32 nn = LE32(file + n + 4);
    if (nn && n + nn + 8 > fileLen) {
      // The next block's own distance points outside: keep the next block
      // as the last one.
      sint32 c2 = 0;
      std::vector<uint8> last = CopyBlock(file, fileLen, n, c2);
      eShapeBlockKind k2 = ShapeBlockKind(file[n]);
      if (!last.empty()) {
        e.storedLength += static_cast<uint32>(last.size());
        std::vector<uint8>* slot = k2 == kShapePixel ? &e.pixel : k2 == kShapePalette ? &e.palette
                                 : k2 == kShapeHotSpot ? &e.hotSpot : k2 == kShapeComment ? &e.comment
                                 : k2 == kShapeMetal ? &e.metal : &e.userData;
        if (slot->empty()) {
          *slot = std::move(last);
          if (k2 == kShapePixel) e.compression = c2;
        }
      }
      break;
    }
    at = n;
  }
  if (e.pixel.empty() && e.palette.empty() && e.hotSpot.empty() && e.comment.empty() && e.metal.empty() &&
      e.userData.empty())
    return false;
  if (!e.pixel.empty() && e.palette.empty() && (e.pixel[0] & 0x7F) != 0x64) e.flags |= kShapeFlagNoPalette;
  // A palette without pixels becomes a picture of itself, one row of indices counting up from 0:
  // 16 entries give a block of 48 bytes, 16 x 1 pixels. kShapeFlagNoPixels lets ShapeEncodeEntry
  // leave these made-up pixels out again.
  if (e.pixel.empty() && !e.palette.empty()) {
    ImbrixPaletteEntry pal[256];
    sint32 count = ShapeDecodePalette(e.palette.data(), e.palette.size(), 8, pal);
    if (count < 1) count = 1;
    e.pixel.assign(32 + size_t(count), 0);
    e.pixel[0] = 0x7B;
    PutLE32(&e.pixel[8], 32);
    PutLE32(&e.pixel[12], static_cast<uint32>(count));
    PutLE32(&e.pixel[24], static_cast<uint32>(count));
    PutLE32(&e.pixel[28], 1);
    for (sint32 i = 0; i < count; ++i) e.pixel[32 + i] = static_cast<uint8>(i);
    e.flags |= kShapeFlagNoPixels;
  }
  // A block stream under an ordinary pixel code must go back with its stream head; without this
  // flag the encoder would store bare blocks under a block code.
  if (!e.pixel.empty() && !IsBlockCode(e.pixel[0] & 0x7F) && e.compression == 3) e.flags |= kShapeFlagKeepBlockStream;
  return true;
}

uint64 BlockLevelBytes(const uint8* payload, uint64 w, uint64 h) {
  return ((w + 3) / 4) * ((h + 3) / 4) * BlockBytes(payload);
}

// Splits entries with several levels into one entry per level.
void SplitMips(ShapeEntryTable& table) {
  bool any = false;
  for (const ShapeEntry& e : table.entries)
    if (!e.pixel.empty() && ShapeLevelCount(e.pixel.data(), e.pixel.size()) > 1) any = true;
  if (!any) return;
  ShapeEntryTable out;
  for (ShapeEntry& e : table.entries) {
    sint32 levels = e.pixel.empty() ? 1 : ShapeLevelCount(e.pixel.data(), e.pixel.size());
    if (levels <= 1) {
      out.entries.push_back(std::move(e));
      continue;
    }
    PixelHead h;
    ParsePixelHead(e.pixel.data(), e.pixel.size(), h);
    const uint8* data = e.pixel.data() + 32;
    uint64 avail = e.pixel.size() - 32;
    // A block stream has one 8-byte head ahead of all its levels. The levels are cut from the
    // bytes behind it, and each new entry gets its own copy of the head.
    bool stream = (h.flags & 0x000002) && BlockStreamKind(data, avail);
    const uint8* blocks = stream ? data + 8 : data;
    uint64 blocksAvail = stream ? (avail >= 8 ? avail - 8 : 0) : avail;
    sint32 bits = ShapeStoredBits(h.code);
    uint64 offset = 0;
    std::vector<uint8> pixel0;
    for (sint32 j = 0; j < levels; ++j) {
      uint32 w = std::max<uint32>(1, h.width >> j), hh = std::max<uint32>(1, h.height >> j);
      uint64 size = stream ? BlockLevelBytes(data, w, hh) : LevelBytes(h.code, w, hh, bits);
      // In a cut file the level that crosses the end gets what is left and later levels get no
      // data, so the copy below cannot read past the block.
      if (offset + size > blocksAvail) size = offset < blocksAvail ? blocksAvail - offset : 0;
      std::vector<uint8> blk(32 + (stream ? 8 : 0) + size);
      std::memcpy(blk.data(), e.pixel.data(), 32);
      Put24(blk.data() + 1, h.flags & 0x0FFFFF);  // one level each
      PutLE32(blk.data() + 12, static_cast<uint32>(blk.size() - 32));
      PutLE32(blk.data() + 24, w);
      PutLE32(blk.data() + 28, hh);
      if (stream) {
        // The stream head as far as the block holds it (a cut file may end
        // inside it).
        std::memcpy(blk.data() + 32, data, std::min<uint64>(8, avail));
        // The size in the stream head is that of the decoded level with sides rounded up to 4: 10
        // x 6 pixels give 12 x 8 x 4 = 384 bytes.
        uint32 decoded = ((w + 3) & ~3u) * ((hh + 3) & ~3u) * 4;
        uint8* sh = blk.data() + 32;
        if (sh[0] & 0x80) {
          PutBE32(sh + 2, decoded);
        } else {
          sh[2] = uint8(decoded >> 16);
          sh[3] = uint8(decoded >> 8);
          sh[4] = uint8(decoded);
        }
        // The high nibble of the byte after the size field holds the count of further levels, as
        // MergeMips writes it; a single level has 0 there.
        sh[(sh[0] & 0x80) ? 6 : 5] &= 0x0F;
      }
      if (size) std::memcpy(blk.data() + 32 + (stream ? 8 : 0), blocks + offset, size);
      offset += size;
      // Level 0 is held back: `data` still points into the old pixels of `e`, and the other levels
      // copy its name, palette and flags, so `e` changes after the loop.
      if (j == 0) {
        pixel0 = std::move(blk);
        continue;
      }
      ShapeEntry level;
      char suffix[16];
      std::snprintf(suffix, sizeof(suffix), "_mm%02d", j);
      level.name = e.name + suffix;
      level.pixel = std::move(blk);
      level.palette = e.palette;
      level.flags = e.flags;
      level.compression = e.compression;
      level.storedLength = static_cast<uint32>(level.pixel.size());
      out.entries.push_back(std::move(level));
    }
    e.pixel = std::move(pixel0);
    // The other levels are already at the end of the list, so level 0 goes in front of them: with
    // 4 levels it is inserted 3 places before the end.
    out.entries.insert(out.entries.end() - (levels - 1), std::move(e));
  }
  table = std::move(out);
}

void RegroupSixFaces(ShapeEntry& e) {
  PixelHead h;
  // Flag 0x000100 marks six faces stored one after the other, each with all its levels. SplitMips
  // and the decoder expect whole levels instead, with the six faces stacked in height.
  if (!ParsePixelHead(e.pixel.data(), e.pixel.size(), h) || !(h.flags & 0x000100)) return;
  sint32 levels = (h.centreY >> 12) & 15;
  if (levels <= 1 || levels == 15) return;
  // A block of one level (by its flags) holds level 0 alone, and there is
  // nothing to regroup: the centre-Y bits then come from an origin outside
  // the 12-bit range, and regrouping would scramble the pixels.
  if (LevelsOf(h.flags, h.width) <= 1) return;
  sint32 bits = ShapeStoredBits(h.code);
  // Blocks, payloads still in a stream and depths under 8 bits stay in the order they have;
  // SixFacesToFileOrder passes over the same cases.
  if (IsBlockCode(h.code) || (h.flags & 0x000002) || bits < 8) return;
  std::vector<uint64> levelStart(levels + 1, 0);
  for (sint32 j = 0; j < levels; ++j) {
    uint64 w = std::max<uint32>(1, h.width >> j), hh = std::max<uint32>(1, h.height >> j);
    levelStart[j + 1] = levelStart[j] + w * hh * uint64(ElementBits(bits)) / 8;
  }
  uint64 avail = e.pixel.size() - 32;
  if (levelStart[levels] > avail) return;
  // Bytes past the regrouped part stay where they are, as the writer leaves
  // them (the chroma planes of planar 4:2:0 levels lie partly beyond it).
  std::vector<uint8> out = e.pixel;
  const uint8* src = e.pixel.data() + 32;
  uint64 read = 0;
  for (sint32 k = 0; k < 6; ++k)
    for (sint32 j = 0; j < levels; ++j) {
      uint64 w = std::max<uint32>(1, h.width >> j), hh = std::max<uint32>(1, h.height >> j);
      // One face is a sixth of the level's height: a 64 x 384 level of 8 bits has pieces of 4096
      // bytes. Face 1 of level 0 is read from behind all levels of face 0 and placed at 4096.
      uint64 piece = w * (hh / 6) * uint64(ElementBits(bits)) / 8;
      uint64 dst = levelStart[j] + uint64(k) * piece;
      if (read + piece > avail || dst + piece > avail) return;
      std::memcpy(out.data() + 32 + dst, src + read, piece);
      read += piece;
    }
  e.pixel = std::move(out);
}

}  // namespace

bool ShapeReadFile(cIJQImageStream* stream, ShapeEntryTable& table) {
  table.entries.clear();
  uint8 head[16];
  if (!ImbrixSeek(stream, 0) || ImbrixRead(stream, head, 16) != 16) return false;
  uint64 size = ImbrixSize(stream);
  if (size < 16 || size > (uint64(1) << 30)) return false;
  std::vector<uint8> file(size);
  if (!ImbrixSeek(stream, 0) || !ReadExact(stream, file.data(), size)) return false;
  const uint8* f = file.data();
  if (std::memcmp(head, "FntF", 4) == 0) {
    for (uint64 at = 0; at + 9 <= size;) {
      // Records follow one another here, each with its length in its second word. The entry starts
      // 8 bytes into a ShpF record; a FntF record gives its distance in the word at 48, which is
      // why 52 bytes must be there.
      uint32 len = LE32(f + at + 4);
      uint64 entryAt = 0;
      if (std::memcmp(f + at, "ShpF", 4) == 0)
        entryAt = at + 8;
      else if (std::memcmp(f + at, "FntF", 4) == 0 && at + 52 <= size)
        entryAt = at + LE32(f + at + 48);
      if (entryAt && entryAt < size) {
        ShapeEntry e;
        if (ParseChain(f, size, entryAt, e)) table.entries.push_back(std::move(e));
      }
      // A length below 8 could not even cover the record's own head, and 0 would keep the loop in
      // place.
      if (len < 8) break;
      at += len;
    }
  } else {
    uint32 count = GetBE32(f + 8);
    if (!(count & 0x80000000u)) {
      uint64 at = 16;
      for (uint32 i = 0; i < count && at + 9 <= size; ++i) {
        // A directory record holds the offset, a second word that is not used here, and a name
        // ended by a zero byte. A name of 4 characters makes a record of 13 bytes.
        uint32 offset = GetBE32(f + at);
        const char* name = reinterpret_cast<const char*>(f + at + 8);
        uint64 nameLen = 0;
        while (at + 8 + nameLen < size && name[nameLen]) ++nameLen;
        if (at + 8 + nameLen >= size) break;
        ShapeEntry e;
        // An entry with a bad offset or no usable block is left out, but the walk goes on to the
        // next name, so image indices may differ from directory positions.
        if (offset < size && ParseChain(f, size, offset, e)) {
          e.name.assign(name, nameLen);
          table.entries.push_back(std::move(e));
        }
        at += 9 + nameLen;
      }
    }
  }
  // Faces must be regrouped before SplitMips, which cuts the data by level starts and would
  // otherwise mix faces and levels.
  for (ShapeEntry& e : table.entries)
    if (!e.pixel.empty()) RegroupSixFaces(e);
  SplitMips(table);
  return true;
}

bool ShapeReadAttachments(const ShapeEntryTable& table, sint32 index, ImbrixImageRecord* r) {
  if (index < 0 || size_t(index) >= table.entries.size() || !r) return false;
  const ShapeEntry& e = table.entries[index];
  r->pairCount = 0;
  if (e.hotSpot.size() >= 32) {
    r->shapeWords[0] = LE32(&e.hotSpot[16]);
    r->shapeWords[1] = LE32(&e.hotSpot[20]);
    uint32 pairs = LE32(&e.hotSpot[28]);
    // Too many pairs fail the whole call, and ShapeReadHeader then returns no record. Fewer pairs
    // in the data than the count says is accepted: `have` limits the copy, and the remaining pairs
    // keep the record's values.
    if (pairs > 1024) return false;
    uint64 have = (e.hotSpot.size() - 32) / 8;
    r->pairCount = static_cast<sint32>(pairs);
    for (uint32 i = 0; i < pairs && i < have; ++i) {
      r->pairs[i][0] = LE32(&e.hotSpot[32 + i * 8]);
      r->pairs[i][1] = LE32(&e.hotSpot[36 + i * 8]);
    }
  }
  r->comment[0] = 0;
  if (e.comment.size() > 16) {
    size_t n = std::min<size_t>(e.comment.size() - 16, sizeof(r->comment) - 1);
    std::memcpy(r->comment, &e.comment[16], n);
    r->comment[n] = 0;
  }
  if (!e.metal.empty()) r->subFormat |= kShapeFlagMetalBin;
  if (!e.userData.empty() && e.userData.size() >= 16 && r->recordSize >= kImbrixShapeImageRecordSize)
    static_cast<ImbrixShapeImageRecord*>(r)->userDataLength = LE32(&e.userData[12]);
  return true;
}

// ---------------------------------------------------------------------------
// Decoding pixels.

bool ShapeDecodePixels(const uint8* block, uint64 length, uint8* dst, sint32 stride) {
  PixelHead h;
  if (!ParsePixelHead(block, length, h) || !ImbrixValidDimensions(h.width, h.height)) return false;
  const uint32 w = h.width, hh = h.height;
  // An offset field outside the block, or one that points into the head, falls back to 32, so
  // `avail` cannot wrap below zero.
  uint64 offset = h.dataOffset >= 32 && h.dataOffset <= length ? h.dataOffset : 32;
  const uint8* data = block + offset;
  const uint64 avail = length - offset;
  const uint8 c = h.code;
  const bool blockStream = (h.flags & 0x000002) && BlockStreamKind(data, avail);
  const bool dctStream = (h.flags & 0x000002) && GmIsStream(data, avail);
  // Both streams decode to four bytes per pixel: under a code of at most 8
  // bits the destination holds one byte per pixel, and the block is refused.
  if ((blockStream || dctStream) && ShapeDecodedBits(c) <= 8) return false;
  if (IsBlockCode(c) || blockStream) {
    // A block stream says itself whether it is big-endian; among the raw codes 0x1E is. Sides are
    // then rounded up to 8, otherwise to 4: a width of 10 becomes 16 or 12.
    bool be = blockStream ? BlockStreamIsBigEndian(data) : c == 0x1E;
    uint32 w4 = be ? (w + 7) & ~7u : (w + 3) & ~3u, h4 = be ? (hh + 7) & ~7u : (hh + 3) & ~3u;
    const uint8 kind = c == 0x60 ? 0x18 : c == 0x61 ? 0x1A : c == 0x62 ? 0x1C : 0x28;
    const uint32 size = ((w + 3) & ~3u) * ((hh + 3) & ~3u) * 4;
    // Sixteen pixels of four bytes make 64 decoded bytes per block, so the block count is size /
    // 64. A 10 x 6 picture has 384 / 64 = 6 blocks, which take 48 bytes at 8 a block.
    const uint64 need = (uint64(size) + 63) / 64 * (kind == 0x18 || kind == 0x28 ? 8 : 16);
    // Raw blocks shorter than the level they claim are refused, as raw rows are.
    if (!blockStream && need > avail) return false;
    std::vector<uint8> work(uint64(w4) * h4 * 4, 0);
    std::vector<uint8> tiles(work.size());
    if (blockStream) {
      if (BlockStreamDecode(tiles.data(), tiles.size(), data, avail) < 0) return false;
    } else {
      // A size past the short head's 24 bits (2048 x 2048 pixels and more)
      // takes the head with a 4-byte size.
      std::vector<uint8> s(8 + need, 0);
      // Raw blocks get a stream head made up from the code and the size, so that both kinds pass
      // through the same decoder. Six bytes at most are filled and the rest of the eight stay
      // zero.
      s[1] = 0xFB;
      if (size > 0xFFFFFFu) {
        s[0] = kind | 0x80;
        PutBE32(&s[2], size);
      } else {
        s[0] = kind;
        s[2] = uint8(size >> 16);
        s[3] = uint8(size >> 8);
        s[4] = uint8(size);
      }
      std::memcpy(s.data() + 8, data, need);
      if (BlockStreamDecode(tiles.data(), tiles.size(), s.data(), s.size()) < 0) return false;
    }
    BlockUntileImage(tiles.data(), static_cast<sint32>(w), static_cast<sint32>(hh), be, work.data(),
                     static_cast<sint32>(w4 * 4));
    for (uint32 y = 0; y < hh; ++y) std::memcpy(dst + sint64(y) * stride, &work[uint64(y) * w4 * 4], size_t(w) * 4);
    return true;
  }
  if (dctStream) {
    sint32 gw, gh, ab, sc;
    uint32 len;
    if (!GmReadHead(data, avail, gw, gh, ab, sc, len) || uint32(gw) < w || uint32(gh) < hh) return false;
    // A stream cut short of the length its head gives is refused, as raw
    // rows and blocks are: its last macroblocks would read as made up.
    if (len > avail) return false;
    std::vector<uint8> work(uint64(gw) * gh * 4, 0);
    if (!GmDecode(work.data(), gw * 4, data, avail)) return false;
    for (uint32 y = 0; y < hh; ++y) std::memcpy(dst + sint64(y) * stride, &work[uint64(y) * gw * 4], size_t(w) * 4);
    return true;
  }
  const sint32 bits = ShapeStoredBits(c);
  if (!bits) return false;
  if (c == 0x1A || c == 0x63) return true;  // not decoded: the destination keeps what it held
  const bool swz = (h.flags & 0x004000) != 0;
  if (c == 0x1C || c == 0x6C) {
    uint64 ySize = uint64(w) * hh, cSize = uint64(w / 2) * (hh / 2);
    if (ySize + 2 * cSize > avail) return false;
    std::vector<uint8> planes(data, data + ySize + 2 * cSize);
    if (swz) {
      // A plane whose sides are no powers of two has positions that the
      // swizzled order puts past its end: they read as zero, as in the
      // other formats.
      auto unswz = [&](uint8* p, uint32 pw, uint32 ph) {
        const uint64 size = uint64(pw) * ph;
        std::vector<uint8> lin(size);
        for (uint32 y = 0; y < ph; ++y)
          for (uint32 x = 0; x < pw; ++x) {
            const uint64 m = SwizzleIndex(x, y, pw, ph);
            lin[uint64(y) * pw + x] = m < size ? p[m] : 0;
          }
        if (size) std::memcpy(p, lin.data(), size);  // chroma planes of a one-pixel side are empty
      };
      unswz(planes.data(), w, hh);
      unswz(planes.data() + ySize, w / 2, hh / 2);
      unswz(planes.data() + ySize + cSize, w / 2, hh / 2);
    }
    const uint8 *Yp = planes.data(), *Cb = Yp + ySize, *Cr = Cb + cSize;
    // Every pixel has its Y. The chroma planes cover the 2 x 2 groups only:
    // the last column or row of an odd side takes the chroma of the group
    // beside it, and a side of one pixel (no chroma at all) reads as grey
    // levels.
    const uint32 cw = w / 2, ch = hh / 2;
    for (uint32 y = 0; y < hh; ++y)
      for (uint32 x = 0; x < w; ++x) {
        int Y = Yp[uint64(y) * w + x];
        int cb = 0, cr = 0;
        if (cSize) {
          const uint64 ci = uint64(std::min(y / 2, ch - 1)) * cw + std::min(x / 2, cw - 1);
          cb = Cb[ci] - 128;
          cr = Cr[ci] - 128;
        }
        // Stretches luma from 16-235 to 0-255: 16 gives 109 / 219 = 0 and 235 gives 55954 / 219 =
        // 255. Values outside that range are caught by the clamps.
        int Yv = (Y * 255 - 3971) / 219;
        uint8* p = dst + sint64(y) * stride + sint64(x) * 4;
        p[2] = Clamp255(Yv + 1.402 * cr);
        p[1] = Clamp255(Yv - 0.3441 * cb - 0.7141 * cr);
        p[0] = Clamp255(Yv + 1.772 * cb);
        p[3] = 255;
      }
    return true;
  }
  if (c == 0x68) {
    // Pairs of pixels take four bytes: luma, Cb, luma, Cr. A width of 5 is stored as 6, so a row
    // is 12 bytes.
    uint64 rowBytes = uint64((w + 1) & ~1u) * 2;
    if (rowBytes * hh > avail) return false;
    for (uint32 y = 0; y < hh; ++y) {
      const uint8* s = data + uint64(y) * rowBytes;
      uint8* out = dst + sint64(y) * stride;
      for (uint32 x = 0; x < w; ++x) {
        const uint8* g = s + (x / 2) * 4;
        int Y = (x & 1) ? g[2] : g[0], cb = g[1] - 128, cr = g[3] - 128;
        double d = 1.164383 * (Y - 16);
        out[x * 4 + 2] = Clamp255(std::floor(d + 1.596027 * cr + 0.5));
        out[x * 4 + 1] = Clamp255(std::floor(d - 0.391762 * cb - 0.812968 * cr + 0.5));
        out[x * 4 + 0] = Clamp255(std::floor(d + 2.017232 * cb + 0.5));
        out[x * 4 + 3] = 255;
      }
    }
    return true;
  }
  const uint64 levelBytes = LevelBytes(c, w, hh, bits);
  if (levelBytes > avail) return false;
  std::vector<uint8> linear;
  const uint8* src = data;
  const sint32 eb = ElementBits(bits);
  const bool lowFirst = LowNibbleFirst(c);
  if (swz) {
    linear.assign(levelBytes + 8, 0);
    for (uint32 y = 0; y < hh; ++y)
      for (uint32 x = 0; x < w; ++x) {
        uint64 m = SwizzleIndex(x, y, w, hh);
        // (m * eb + eb - 1) / 8 is the last byte the element touches. Elements the swizzled order
        // puts past the level are skipped and stay zero from the assignment above.
        if ((m * eb + eb - 1) / 8 >= levelBytes) continue;
        PutElement(linear.data(), uint64(y) * w + x, eb, lowFirst, GetElement(data, m, eb, lowFirst));
      }
    src = linear.data();
  }
  const uint64 rowBytes = (uint64(w) * eb + 7) / 8;
  for (uint32 y = 0; y < hh; ++y) {
    uint8* out = dst + sint64(y) * stride;
    if (bits <= 8) {
      // Swizzled data was laid out by a running element index without padding at row ends, so it
      // is read back the same way; linear rows start on byte boundaries and are addressed by row.
      if (swz) {
        for (uint32 x = 0; x < w; ++x) out[x] = static_cast<uint8>(GetElement(src, uint64(y) * w + x, eb, lowFirst));
      } else {
        const uint8* row = src + rowBytes * y;
        for (uint32 x = 0; x < w; ++x) out[x] = static_cast<uint8>(GetElement(row, x, bits, lowFirst));
      }
      continue;
    }
    const sint32 bytes = (bits + 7) / 8;
    const uint8* row = src + uint64(y) * w * bytes;
    for (uint32 x = 0; x < w; ++x) WidenPixel(c, row + uint64(x) * bytes, out + uint64(x) * 4);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Building entries.

namespace {

struct FlagMap {
  uint32 image, block;
};
// ShapeReadHeader translates the same pairs back from block to image flags. A bit changed in one
// table alone would be lost or altered when a picture is read and written again.
const FlagMap kFlagMap[] = {{0x00040000, 0x000100}, {0x00010000, 0x000200}, {0x00020000, 0x000400},
                            {0x04000000, 0x000800}, {0x02000000, 0x001000}, {0x01000000, 0x002000},
                            {0x00002000, 0x004000}, {0x00001000, 0x008000}};

uint32 BlockFlagsFromImage(uint32 image) {
  uint32 f = 0x000001;
  for (const FlagMap& m : kFlagMap)
    if (image & m.image) f |= m.block;
  return f;
}

bool IsPow2(uint32 v) { return v && !(v & (v - 1)); }

size_t Round16(size_t v) { return (v + 15) & ~size_t(15); }

void NarrowPixel(uint8 code, const uint8* p, const ImbrixImageRecord* r, uint8* out) {
  uint32 B = p[0], G = p[1], R = p[2], A = p[3];
  auto put16 = [&](uint32 v) { PutLE16(out, v); };
  switch (code) {
    case 0x7D: std::memcpy(out, p, 4); break;
    case 0x7F: out[0] = uint8(B); out[1] = uint8(G); out[2] = uint8(R); break;
    // The 5-bit and 6-bit channels are cut by a shift, not rounded: 255 >> 3 = 31 widens back to
    // 255, and 7 falls to 0. Codes 0x6D, 0x66 and 0x6A below round instead.
    case 0x78: put16(((R >> 3) << 11) | ((G >> 2) << 5) | (B >> 3)); break;
    case 0x7E: put16(((A >> 7) << 15) | ((R >> 3) << 10) | ((G >> 3) << 5) | (B >> 3)); break;
    case 0x67: put16(((R >> 2) << 10) | ((G >> 3) << 5) | (B >> 3)); break;
    case 0x6D: {
      uint32 a = (A * 15 + 128) / 255;
      // A small but non-zero alpha must not round to fully transparent: A = 8 gives 248 / 255 = 0
      // and is raised to 1.
      if (A && !a) a = 1;
      put16((a << 12) | (((R * 15 + 128) / 255) << 8) | (((G * 15 + 128) / 255) << 4) | ((B * 15 + 128) / 255));
      break;
    }
    case 0x66: {
      uint32 a = (A * 63 + 128) / 255;
      if (A && !a) a = 1;
      uint32 v = (a << 18) | (((R * 63 + 128) / 255) << 12) | (((G * 63 + 128) / 255) << 6) | ((B * 63 + 128) / 255);
      Put24(out, v);
      break;
    }
    case 0x6A: {
      uint32 v = (((A * 3 + 128) / 255) << 30) | (((R * 1023 + 128) / 255) << 20) | (((G * 1023 + 128) / 255) << 10) |
                 ((B * 1023 + 128) / 255);
      PutLE32(out, v);
      break;
    }
    case 0x64: out[0] = uint8(A); break;
    case 0x65:
      // One colour channel is stored beside alpha, the first of red, green and blue that has more
      // than one bit; blue is taken when neither of the others does.
      out[0] = uint8(r->redBits >= 2 ? R : r->greenBits > 1 ? G : B);
      out[1] = uint8(A);
      break;
    default: break;
  }
}

std::vector<uint8> MakePalette(const ImbrixImageRecord* r) {
  const sint32 a = r->alphaBits, red = r->redBits, g = r->greenBits, b = r->blueBits;
  uint8 code;
  // Looks for a palette code that holds the record's channel depths, testing narrow ones first.
  // Without the extended flag four codes are open, so 8:5:6:5 widens to 0x2A; with it the same
  // depths fit 0x2C.
  if (!(r->subFormat & kShapeFlagExtendedFormats)) {
    if (a <= 2 && red <= 5 && g <= 5 && b <= 5) code = 0x2D;
    else if (a <= 2 && red <= 5 && g <= 6 && b <= 5) code = 0x29;
    else if (a > 0 || red > 8 || g > 8 || b > 8) code = 0x2A;
    else code = 0x24;
  } else if (a <= 2) {
    if (red <= 5 && g <= 5 && b <= 5) code = 0x2D;
    else if (red <= 5 && g <= 6 && b <= 5) code = 0x29;
    else if (red <= 6 && g <= 6 && b <= 6) code = 0x22;
    else if (red <= 8 && g <= 8 && b <= 8) code = 0x24;
    else code = 0x2A;
  } else if (red > 5) {
    code = 0x2A;
  } else if (g <= 5 && b <= 5) {
    code = 0x2E;
  } else if (g <= 6 && b <= 5) {
    code = 0x2C;
  } else {
    code = 0x2A;
  }
  const sint32 count = std::min(r->paletteCount, 256);
  const sint32 bpc = (code == 0x22 || code == 0x24) ? 3 : (code == 0x2A || code == 0x2C || code == 0x2E) ? 4 : 2;
  // The block is padded to 16 bytes but the length field keeps the exact data size: 10 entries of
  // 3 bytes make 62, stored as 64 with a length of 30.
  std::vector<uint8> blk(Round16(32 + size_t(count) * bpc), 0);
  blk[0] = code;
  Put24(&blk[1], 1);
  PutLE32(&blk[8], 32);
  PutLE32(&blk[12], static_cast<uint32>(count * bpc));
  PutLE32(&blk[24], static_cast<uint32>(count));
  PutLE32(&blk[28], 1);
  for (sint32 i = 0; i < count; ++i) {
    const ImbrixPaletteEntry& e = r->palette[i];
    uint8 px[4] = {e.blue, e.green, e.red, e.alpha};
    uint8* o = &blk[32 + size_t(i) * bpc];
    switch (code) {
      case 0x2D: NarrowPixel(0x7E, px, r, o); break;
      case 0x29: NarrowPixel(0x78, px, r, o); break;
      case 0x2A: std::memcpy(o, px, 4); break;
      case 0x24: o[0] = e.red; o[1] = e.green; o[2] = e.blue; break;
      case 0x22: o[0] = e.red >> 2; o[1] = e.green >> 2; o[2] = e.blue >> 2; break;
      case 0x2C: NarrowPixel(0x78, px, r, o); o[3] = e.alpha; break;
      default: NarrowPixel(0x7E, px, r, o); o[3] = e.alpha; break;
    }
  }
  return blk;
}

// Builds a block with a 16-byte head and text behind it. `total` is the size of the block and must
// exceed 16 when there is text; text that does not fit is cut. `areaLen` goes into the length
// field and may be larger than the text.
std::vector<uint8> SimpleBlock(uint8 code, const void* text, uint32 textLen, uint32 areaLen, size_t total) {
  std::vector<uint8> blk(total, 0);
  blk[0] = code;
  Put24(&blk[1], 1);
  PutLE32(&blk[8], 16);
  PutLE32(&blk[12], areaLen);
  if (textLen) std::memcpy(&blk[16], text, std::min<size_t>(textLen, total - 16));
  return blk;
}

}  // namespace

bool ShapeEncodeEntry(ShapeEntryTable& table, const ImbrixImageRecord* r, const void* pixels, sint32 stride,
                      sint32 index) {
  if (!r || index < 0 || size_t(index) >= table.entries.size()) return false;
  if (!ImbrixValidDimensions(r->width, r->height) || (r->bufferBits != 8 && r->bufferBits != 32)) return false;
  if (!pixels || sint64(stride) < sint64(r->width) * (r->bufferBits / 8)) return false;
  ShapeEntry& e = table.entries[index];
  e = ShapeEntry();
  const uint32 w = static_cast<uint32>(r->width), h = static_cast<uint32>(r->height);
  const sint32 A = r->alphaBits, R = r->redBits, G = r->greenBits, B = r->blueBits;
  const sint32 comp = r->compressed;
  // Rounds the asked depth up to a stored class: 12 becomes 15 and 20 becomes 24. Several rules
  // below replace the value, and in the end `b` and the channel depths pick the code.
  sint32 b = r->fileBits <= 4 ? 4 : r->fileBits <= 8 ? 8 : r->fileBits <= 15 ? 15 : r->fileBits == 16 ? 16
             : r->fileBits <= 24 ? 24 : 32;
  uint8 special = 0;
  // Pictures with real alpha and one colour channel, or none, get formats of their own: 8:8:0:0
  // becomes 0x65 with 16 bits and 8:0:0:0 becomes 0x64 with 8. Block and DCT compression are left
  // out of this.
  if (comp <= 2 && A >= 5) {
    int wide = (R >= 5) + (G >= 5) + (B >= 5), zero = (R == 0) + (G == 0) + (B == 0);
    if (wide == 1 && zero == 2) special = 0x65, b = 16;
    else if (R == 0 && G == 0 && B == 0) special = 0x64, b = 8;
  }
  if (A == 0 && R == 2 && G == 8 && B == 2) b = 16;
  // Block compression works from 32-bit pixels; raising the depth to 16 keeps a low fileBits value
  // from sending it down the 8-bit path.
  if ((comp == 3 || comp == 5) && r->bufferBits == 32) b = 16;

  // 8-bit buffers with a deeper format are expanded through the palette.
  std::vector<uint8> expanded;
  const uint8* src = static_cast<const uint8*>(pixels);
  sint32 srcStride = stride;
  bool src32 = r->bufferBits == 32;
  if (!src32 && (b > 8 || special)) {
    expanded.resize(uint64(w) * h * 4);
    for (uint32 y = 0; y < h; ++y)
      for (uint32 x = 0; x < w; ++x) {
        const ImbrixPaletteEntry& p = r->palette[src[sint64(y) * stride + x]];
        uint8* o = &expanded[(uint64(y) * w + x) * 4];
        o[0] = p.blue;
        o[1] = p.green;
        o[2] = p.red;
        o[3] = p.alpha;
      }
    src = expanded.data();
    srcStride = static_cast<sint32>(w * 4);
    src32 = true;
  }
  if (src32 && b <= 8 && !special) b = 32;  // indices need an 8-bit buffer

  if (!(r->subFormat & kShapeFlagNoPixels)) {
    bool blockComp = false, dct = false;
    uint32 blockMode = 0;
    uint8 blockCode = 0x60;
    if ((comp == 3 || comp == 5) && b > 8 && src32 && !special) {
      blockComp = true;
      // Alpha depth picks the block kind: 0 or 1 bit gives 0x60, 3 bits give 0x62 and other depths
      // give 0x61. ShapeReadHeader reports 3 for 0x62 and 4 for 0x61, so the kind survives reading
      // and writing.
      if (A <= 1) {
        blockCode = 0x60;
        blockMode = A == 1 ? uint32(kBlockModeOneBitAlpha) : 0u;
      } else if (A == 3) {
        blockCode = 0x62;
        blockMode = kBlockModeInterpolatedAlpha;
      } else {
        blockCode = 0x61;  // 2 bits and 4 or more: explicit alpha
        blockMode = kBlockModeExplicitAlpha;
      }
      b = 16;
    }
    if (comp == 4 && b > 8 && src32) {
      dct = true;
      // The depth set here picks the pixel code under which the stream is stored, and the raw
      // format that is used if the stream turns out not to fit.
      b = (R > 5 || G > 5) ? 24 : 16;
      if (A > 1) b = 32;
    }
    uint8 code;
    if (b == 8) code = 0x7B;
    else if (b == 24) code = (A >= 6 && (r->subFormat & kShapeFlagExtendedFormats)) ? 0x66 : 0x7F;
    else if (b == 32) code = (A <= 2 && (r->subFormat & kShapeFlagExtendedFormats)) ? 0x6A : 0x7D;
    else if (b == 15 || b == 16) {
      // The tests run from special to general: 2:8:2 and 4:8:4 have 8 bits of green and would be
      // taken for 0x78 if the G > 5 test came first.
      if (A >= 4 && !blockComp) code = 0x6D;
      else if (A == 0 && R == 2 && G == 8 && B == 2) code = 0x6C;
      else if (A == 0 && R == 4 && G == 8 && B == 4) code = 0x68;
      else if (G > 5 || blockComp) code = 0x78;
      else if (R < 6) code = 0x7E;
      else code = 0x67;
    } else code = 0x79;
    if (special) code = special;
    if (blockComp && !(r->subFormat & kShapeFlagKeepBlockStream)) code = blockCode;
    uint32 imageFlags = r->subFormat;
    // Swizzled order needs sides that are powers of two. The bit is cleared before the block flags
    // are made, because the plain paths below test imageFlags and their order must agree with the
    // stored flag.
    if (!(IsPow2(w) && IsPow2(h) && b != 24 && b != 4 && code != 0x68)) imageFlags &= ~kShapeFlagSwizzled;
    uint32 blockFlags = BlockFlagsFromImage(imageFlags);
    std::vector<uint8> data;
    const sint32 sb = ShapeStoredBits(code);
    std::vector<uint8> gm;
    if (dct) {
      // The stream's head holds the picture's size in macroblocks in a byte
      // each and the stream's length in 20 bits: a picture past either limit
      // is stored uncompressed in the format chosen above, as a stream that
      // says less than it holds would not read back.
      if ((w + 15) / 16 <= 255 && (h + 15) / 16 <= 255) {
        // Quality 100 gives 1.5, cut to a quantiser scale of 1; 50 gives 9 and 0 gives 17, so a
        // lower quality means coarser steps.
        sint32 q = static_cast<sint32>((100 - r->quality) * 0.16 + 1.5);
        q = std::clamp(q, 1, 17);
        gm.resize(GmMaxEncodedSize(w, h));
        gm.resize(GmEncode(src, gm.data(), w, h, srcStride, A > 0, q, A >= 1 && A <= 4));
      }
      if (gm.empty() || gm.size() > 0xFFFFF) {
        dct = false;
        gm.clear();
      }
    }
    if (blockComp) {
      std::vector<uint8> tiles;
      BlockTileImage(src, static_cast<sint32>(w), static_cast<sint32>(h), srcStride, tiles);
      // A block's 64 bytes of pixels become 16 bytes at most, a quarter, and the 8 in front are
      // for the stream head.
      std::vector<uint8> out(8 + tiles.size() / 4 + 16);
      uint32 n = comp == 3 ? BlockEncodeQuality(out.data(), tiles.data(), uint32(tiles.size()), blockMode, w, h)
                           : BlockEncodeFast(out.data(), tiles.data(), uint32(tiles.size()), blockMode, w, h);
      out.resize(n);
      if (r->subFormat & kShapeFlagKeepBlockStream) {
        data = std::move(out);
        blockFlags |= 0x000002;
      } else {
        // The 8-byte head is dropped because ShapeDecodePixels builds it again from the code and
        // the size.
        data.assign(out.begin() + 8, out.end());
      }
    } else if (dct) {
      data = std::move(gm);
      blockFlags |= 0x000002;
    } else if (code == 0x6C) {
      uint64 ys = uint64(w) * h, cs = uint64(w / 2) * (h / 2);
      data.assign(ys + 2 * cs, 0);
      std::vector<int> cbv(ys), crv(ys), yv(ys);
      for (uint32 y = 0; y < h; ++y)
        for (uint32 x = 0; x < w; ++x) {
          const uint8* p = src + sint64(y) * srcStride + sint64(x) * 4;
          double Rr = p[2], Gg = p[1], Bb = p[0];
          int Y = static_cast<int>(0.299 * Rr + 0.587 * Gg + 0.114 * Bb);
          int cb = 128 - static_cast<int>(0.1687 * Rr + 0.3313 * Gg - 0.5 * Bb);
          int cr = 128 - static_cast<int>(0.4187 * Gg + 0.0813 * Bb - 0.5 * Rr);
          uint64 i = uint64(y) * w + x;
          yv[i] = Y;
          cbv[i] = cb;
          crv[i] = cr;
          data[i] = static_cast<uint8>(std::clamp(Y, 0, 255));
        }
      for (uint32 y = 0; y + 2 <= h; y += 2)
        for (uint32 x = 0; x + 2 <= w; x += 2) {
          long sw = 0, scb = 0, scr = 0;
          for (uint32 dy = 0; dy < 2; ++dy)
            for (uint32 dx = 0; dx < 2; ++dx) {
              uint64 i = uint64(y + dy) * w + x + dx;
              long wt = (yv[i] + 50) / 64;
              sw += wt;
              scb += wt * cbv[i];
              scr += wt * crv[i];
            }
          if (sw == 0) sw = 1;
          uint64 ci = uint64(y / 2) * (w / 2) + x / 2;
          data[ys + ci] = static_cast<uint8>(std::clamp<long>(scb / sw, 0, 255));
          data[ys + cs + ci] = static_cast<uint8>(std::clamp<long>(scr / sw, 0, 255));
        }
      if (imageFlags & kShapeFlagSwizzled) {
        auto swz = [&](uint8* p, uint32 pw, uint32 ph) {
          std::vector<uint8> s(p, p + uint64(pw) * ph);
          for (uint32 y = 0; y < ph; ++y)
            for (uint32 x = 0; x < pw; ++x) p[SwizzleIndex(x, y, pw, ph)] = s[uint64(y) * pw + x];
        };
        swz(data.data(), w, h);
        swz(data.data() + ys, w / 2, h / 2);
        swz(data.data() + ys + cs, w / 2, h / 2);
      }
    } else if (code == 0x68) {
      uint64 rowBytes = uint64((w + 1) & ~1u) * 2;
      data.assign(rowBytes * h, 0);
      for (uint32 y = 0; y < h; ++y)
        for (uint32 x = 0; x < w; x += 2) {
          const uint8* p0 = src + sint64(y) * srcStride + sint64(x) * 4;
          // At an odd width the last pixel is paired with itself, so the four bytes are filled and
          // its chroma is its own.
          const uint8* p1 = x + 1 < w ? p0 + 4 : p0;
          auto yuv = [](const uint8* p, double& Y, double& cb, double& cr) {
            double Rr = p[2], Gg = p[1], Bb = p[0];
            Y = 0.25678843 * Rr + 0.50412965 * Gg + 0.09790586 * Bb + 16;
            cb = 0.43921576 * Bb - 0.14822295 * Rr - 0.2909928 * Gg + 128;
            cr = 0.43921557 * Rr - 0.36778826 * Gg - 0.07142731 * Bb + 128;
          };
          double y0, cb0, cr0, y1, cb1, cr1;
          yuv(p0, y0, cb0, cr0);
          yuv(p1, y1, cb1, cr1);
          uint8* o = &data[uint64(y) * rowBytes + uint64(x / 2) * 4];
          o[0] = Clamp255(std::floor(y0 + 0.5));
          o[1] = Clamp255(std::floor((cb0 + cb1) / 2 + 0.5));
          o[2] = Clamp255(std::floor(y1 + 0.5));
          o[3] = Clamp255(std::floor((cr0 + cr1) / 2 + 0.5));
        }
    } else {
      const sint32 eb = ElementBits(sb);
      const uint64 rowBytes = (uint64(w) * eb + 7) / 8;
      data.assign(rowBytes * h, 0);
      const bool lowFirst = LowNibbleFirst(code);
      for (uint32 y = 0; y < h; ++y) {
        const uint8* s = src + sint64(y) * srcStride;
        uint8* o = &data[rowBytes * y];
        for (uint32 x = 0; x < w; ++x) {
          if (eb <= 8 && !src32) {
            uint8 v = s[x];
            if (code == 0x64) v = r->palette[v].alpha;
            PutElement(o, x, eb, lowFirst, v);
          } else if (eb <= 8 && code == 0x64) {
            o[x] = s[x * 4 + 3];
          } else {
            NarrowPixel(code, s + uint64(x) * 4, r, o + uint64(x) * (eb / 8));
          }
        }
      }
      if (imageFlags & kShapeFlagSwizzled) {
        std::vector<uint8> lin = data;
        for (uint32 y = 0; y < h; ++y)
          for (uint32 x = 0; x < w; ++x)
            PutElement(data.data(), SwizzleIndex(x, y, w, h), eb, lowFirst,
                       GetElement(lin.data(), uint64(y) * w + x, eb, lowFirst));
      }
    }
    if (comp == 2 && !data.empty() && data.size() < 0xFFFFFF00u) {
      std::vector<uint8> packed(PackedStreamMaxSize(data.size()));
      uint32 n = PackedStreamPack(packed.data(), data.data(), static_cast<uint32>(data.size()));
      // Packing is kept only when it saves space after rounding to 16 bytes: 100 bytes packed to
      // 97 round to 112 and stay raw, with `compression` left at its starting value.
      if (n && Round16(n) < data.size()) {
        packed.resize(n);
        data = std::move(packed);
        blockFlags |= 0x000002;
        e.compression = 2;
      }
    } else if (blockComp) {
      e.compression = 3;
    } else if (dct) {
      e.compression = 4;
    }
    // The block is padded to 16 bytes while the length field holds the exact size; MergeMips needs
    // that size to join levels without gaps.
    e.pixel.assign(Round16(32 + data.size()), 0);
    e.pixel[0] = code;
    Put24(&e.pixel[1], blockFlags);
    PutLE32(&e.pixel[8], 32);
    PutLE32(&e.pixel[12], static_cast<uint32>(data.size()));
    // The origins are stored whole; readers take their low 12 bits.
    PutLE32(&e.pixel[16], static_cast<uint32>(r->xOrigin));
    PutLE32(&e.pixel[20], static_cast<uint32>(r->yOrigin));
    PutLE32(&e.pixel[24], w);
    PutLE32(&e.pixel[28], h);
    if (!data.empty()) std::memcpy(&e.pixel[32], data.data(), data.size());
  }
  if (!(r->subFormat & kShapeFlagNoPalette) && !special && r->paletteCount >= 1) e.palette = MakePalette(r);
  if (r->subFormat & kShapeFlagMetalBin) {
    static const char kText[] = "HVGL64 metal bin attachment for runtime texture management";
    e.metal = SimpleBlock(0x69, kText, sizeof(kText), 64, 80);
  }
  if (r->recordSize >= kImbrixShapeImageRecordSize) {
    uint32 n = static_cast<const ImbrixShapeImageRecord*>(r)->userDataLength;
    // The record gives a length, not contents: an area of that size is reserved and starts with a
    // marker text, cut when the area is shorter than its 22 characters.
    if (n > 0 && n < (1u << 20)) {
      static const char kText[] = "UserData Reserved Area";
      e.userData = SimpleBlock(0x6B, kText, std::min<uint32>(n, 22), n, Round16(16 + size_t(n)));
    }
  }
  if (!(r->subFormat & kShapeFlagNoHotSpots) && (r->pairCount > 0 || r->shapeWords[0] || r->shapeWords[1])) {
    // ShapeReadAttachments refuses records with more than 1024 pairs, so more than that are not
    // written.
    uint32 n = static_cast<uint32>(std::clamp(r->pairCount, 0, 1024));
    e.hotSpot.assign(Round16(32 + size_t(n) * 8), 0);
    e.hotSpot[0] = 0x7C;
    Put24(&e.hotSpot[1], 1);
    PutLE32(&e.hotSpot[8], 32);
    PutLE32(&e.hotSpot[12], static_cast<uint32>(e.hotSpot.size() - 32));  // block length minus 32
    PutLE32(&e.hotSpot[16], r->shapeWords[0]);
    PutLE32(&e.hotSpot[20], r->shapeWords[1]);
    PutLE32(&e.hotSpot[28], n);
    for (uint32 i = 0; i < n; ++i) {
      PutLE32(&e.hotSpot[32 + i * 8], r->pairs[i][0]);
      PutLE32(&e.hotSpot[36 + i * 8], r->pairs[i][1]);
    }
  }
  size_t commentLen = strnlen(r->comment, sizeof(r->comment) - 1);
  if (!(r->subFormat & kShapeFlagNoComment) && commentLen)
    e.comment = SimpleBlock(0x6F, r->comment, static_cast<uint32>(commentLen), static_cast<uint32>(commentLen + 1),
                            Round16(16 + commentLen + 1));
  e.name.assign(r->name, strnlen(r->name, sizeof(r->name)));
  e.flags = r->subFormat;
  const bool shapeRecord = r->recordSize == kImbrixShapeImageRecordSize && (r->tag >> 8) == (kImbrixTagShape >> 8);
  uint32 align = shapeRecord ? static_cast<const ImbrixShapeImageRecord*>(r)->alignment : 0;
  // The alignment becomes a bit mask, so it has to be a power of two: 64 gives 63. Zero lets
  // ShapeWriteFile use its own default.
  e.alignmentMask = align ? align - 1 : 0;
  return true;
}

// ---------------------------------------------------------------------------
// Writing.

namespace {

// Unpacks a packed payload in place (the block then holds raw data).
bool UnpackPayload(ShapeEntry& e) {
  // A block that is not packed counts as success. False means a damaged stream, and then the entry
  // is unchanged, because the result is built aside and moved in last.
  PixelHead h;
  if (!ParsePixelHead(e.pixel.data(), e.pixel.size(), h) || !(h.flags & 0x2)) return true;
  const uint8* data = e.pixel.data() + 32;
  uint64 avail = e.pixel.size() - 32;
  if (!PackedStreamKind(data, avail)) return true;
  uint32 size = 0, head = 0;
  if (!PackedStreamHead(data, avail, size, head)) return false;
  std::vector<uint8> out(32 + size_t(size));
  std::memcpy(out.data(), e.pixel.data(), 32);
  if (PackedStreamUnpack(out.data() + 32, size, data, avail) < 0) return false;
  Put24(out.data() + 1, h.flags & ~0x2u);
  PutLE32(out.data() + 12, size);
  e.pixel = std::move(out);
  return true;
}

// Packs the data behind the head again, cut to the length field so that padding is left out. The
// new block is used only if it is smaller after rounding to 16; otherwise the entry stays as it
// is.
void Repack(ShapeEntry& e) {
  PixelHead h;
  if (e.pixel.size() <= 32 || !ParsePixelHead(e.pixel.data(), e.pixel.size(), h)) return;
  uint32 len = h.dataLength;
  if (uint64(len) + 32 > e.pixel.size()) len = static_cast<uint32>(e.pixel.size() - 32);
  std::vector<uint8> packed(PackedStreamMaxSize(len));
  uint32 n = PackedStreamPack(packed.data(), e.pixel.data() + 32, len);
  if (!n || n > packed.size() || Round16(n) >= len) return;
  std::vector<uint8> out(Round16(32 + size_t(n)), 0);
  std::memcpy(out.data(), e.pixel.data(), 32);
  std::copy(packed.begin(), packed.begin() + n, out.begin() + 32);
  Put24(out.data() + 1, h.flags | 0x2);
  PutLE32(out.data() + 12, n);
  e.pixel = std::move(out);
}

bool HoldsDctStream(const ShapeEntry& e) {
  return e.pixel.size() > 32 && (LE24(&e.pixel[1]) & 0x2) && GmIsStream(&e.pixel[32], e.pixel.size() - 32);
}

void MergeMips(ShapeEntryTable& table) {
  // The flag on the first entry decides for the whole table.
  if (table.entries.empty() || (table.entries[0].flags & kShapeFlagNoMipMerge)) return;
  size_t base = 0;
  sint32 levels = 1;
  bool repack = false;
  // Closes a chain: the number of further levels goes into bits 20-23 of the flags, so 4 levels
  // store 3, and into a block stream's head. Repacking comes last because it copies those flags.
  auto finish = [&]() {
    ShapeEntry& b = table.entries[base];
    if (levels > 1 && !b.pixel.empty()) {
      uint32 flags = LE24(&b.pixel[1]);
      flags = (flags & 0x0FFFFF) | (uint32(levels - 1) << 20);
      Put24(&b.pixel[1], flags);
      if ((flags & 0x2) && BlockStreamKind(&b.pixel[32], b.pixel.size() - 32)) {
        uint8* sh = &b.pixel[32];
        uint8& fb = sh[(sh[0] & 0x80) ? 6 : 5];
        fb = uint8((fb & 0x0F) | ((levels - 1) << 4));
      }
      if (repack) Repack(b);
    }
  };
  // Gives the end of the real data, without the padding to 16. Levels must follow one another
  // without gaps, as SplitMips finds them by adding up sizes.
  auto dataEnd = [](ShapeEntry& e) {
    PixelHead h;
    ParsePixelHead(e.pixel.data(), e.pixel.size(), h);
    return std::min<uint64>(32 + uint64(h.dataLength), e.pixel.size());
  };
  for (size_t i = 1; i < table.entries.size(); ++i) {
    ShapeEntry& e = table.entries[i];
    ShapeEntry& b = table.entries[base];
    // A chain only grows while its level count stays readable: level 0 at
    // least 2^(count - 1) pixels wide (narrower images read as one level, and
    // the levels merged into them would be lost).
    PixelHead bh;
    // `levels` is the count before joining, so one more level needs a width of at least 2^levels.
    // The limit of 15 levels keeps the stored nibble at 14, since 15 reads as a single level.
    const bool countFits = ParsePixelHead(b.pixel.data(), b.pixel.size(), bh) && levels < 15 &&
                           (uint64(bh.width) >> levels) >= 1;
    // A DCT stream holds one level (readers take the stream's own length):
    // levels merged behind one would be lost.
    bool joins = !e.pixel.empty() && !b.pixel.empty() && ShapeIsMipName(e.name.c_str()) &&
                 ShapeStoredBits(e.pixel[0]) == ShapeStoredBits(b.pixel[0]) && countFits && !HoldsDctStream(b) &&
                 !HoldsDctStream(e);
    if (!joins) {
      finish();
      base = i;
      levels = 1;
      repack = false;
      continue;
    }
    // Packed data cannot be extended, so the base is unpacked at its first join and packed again
    // as a whole by finish.
    if (levels == 1 && b.compression == 2) {
      repack = true;
      UnpackPayload(b);
    }
    UnpackPayload(e);
    PixelHead eh;
    ParsePixelHead(e.pixel.data(), e.pixel.size(), eh);
    uint64 from = 32, to = dataEnd(e);
    // The base's stream head serves all levels, so the one of the joining level is left out.
    if ((eh.flags & 0x2) && BlockStreamKind(&e.pixel[32], e.pixel.size() - 32)) from += 8;
    uint64 bEnd = dataEnd(b);
    std::vector<uint8> merged(b.pixel.begin(), b.pixel.begin() + bEnd);
    if (to > from) merged.insert(merged.end(), e.pixel.begin() + from, e.pixel.begin() + to);
    PutLE32(&merged[12], static_cast<uint32>(merged.size() - 32));
    merged.resize(Round16(merged.size()), 0);
    b.pixel = std::move(merged);
    // The emptied entry keeps its place so that the indices of the loop stay valid;
    // DropEmptyEntries removes it afterwards.
    e = ShapeEntry();
    ++levels;
  }
  finish();
}

// Removes the entries without any block (merged levels, and images whose
// writing failed): a directory record of no blocks would point at the next
// entry's and read back as a copy of it.
void DropEmptyEntries(ShapeEntryTable& table) {
  table.entries.erase(std::remove_if(table.entries.begin(), table.entries.end(),
                                     [](const ShapeEntry& x) {
                                       return x.pixel.empty() && x.palette.empty() && x.hotSpot.empty() &&
                                              x.comment.empty() && x.metal.empty() && x.userData.empty();
                                     }),
                      table.entries.end());
}

// Rewrites the levels (level order) of an uncompressed six-face block in face
// order: for each face, its piece of every level.
void RegroupLevelsToFaces(ShapeEntry& e, const PixelHead& h, sint32 levels, sint32 bits) {
  // This undoes RegroupSixFaces: sizes and pieces are computed the same way, so a change to one
  // needs the same change in the other.
  sint32 eb = ElementBits(bits);
  std::vector<uint64> start(levels + 1, 0);
  for (sint32 j = 0; j < levels; ++j)
    start[j + 1] = start[j] + uint64(std::max<uint32>(1, h.width >> j)) * std::max<uint32>(1, h.height >> j) * eb / 8;
  if (32 + start[levels] > e.pixel.size()) return;
  std::vector<uint8> out = e.pixel;
  uint64 write = 32;
  for (sint32 k = 0; k < 6; ++k)
    for (sint32 j = 0; j < levels; ++j) {
      uint64 piece = uint64(std::max<uint32>(1, h.width >> j)) * (std::max<uint32>(1, h.height >> j) / 6) * eb / 8;
      // Level j of face k starts k pieces into its level. With 64 x 384 pixels of 8 bits, face 1
      // of level 0 is taken from 4096 and written behind all levels of face 0.
      std::memcpy(&out[write], &e.pixel[32 + start[j] + k * piece], piece);
      write += piece;
    }
  e.pixel = std::move(out);
}

void SixFacesToFileOrder(ShapeEntry& e) {
  PixelHead h;
  if (!(e.flags & kShapeFlagSixFaces) || !ParsePixelHead(e.pixel.data(), e.pixel.size(), h)) return;
  // The level count comes from the flags, which MergeMips sets, so merging has to be done first.
  // One level is the same in both orders.
  sint32 levels = LevelsOf(h.flags, h.width);
  if (levels <= 1) return;
  sint32 bits = ShapeStoredBits(h.code);
  Put24(&e.pixel[1], h.flags | 0x000100);
  // The level count also goes into bits 12-15 of the centre-Y field, which
  // is where readers take it from.
  PutLE32(&e.pixel[20], (h.centreY & ~0xF000u) | (uint32(levels & 15) << 12));
  if (IsBlockCode(h.code) || bits < 8) return;
  // Readers regroup the unpacked data: a packed payload is regrouped
  // unpacked and packed again. Other streams are kept as they are.
  const bool packed = (h.flags & 0x2) && e.pixel.size() > 32 && PackedStreamKind(&e.pixel[32], e.pixel.size() - 32);
  if ((h.flags & 0x2) && !packed) return;
  if (packed && !UnpackPayload(e)) return;
  RegroupLevelsToFaces(e, h, levels, bits);
  if (packed) Repack(e);
}

// Counts the bytes written so that offsets are known without asking the stream. The first failure
// is remembered and later writes are skipped, so callers may test `ok` once at the end.
struct OutFile {
  cIJQImageStream* stream;
  bool ok = true;
  uint64 pos = 0;
  void Write(const void* p, uint64 n) {
    if (!ok || !n) return;
    if (!WriteExact(stream, p, n)) ok = false;
    pos += n;
  }
};

}  // namespace

bool ShapeWriteFile(cIJQImageStream* stream, ShapeEntryTable& table, uint32 tag, uint32 alignmentMask) {
  // Merging comes first, then the empty slots it leaves are removed, and the face order is set on
  // the final level counts. The caller's table is changed by this.
  MergeMips(table);
  DropEmptyEntries(table);
  for (ShapeEntry& e : table.entries) {
    if (!e.pixel.empty()) SixFacesToFileOrder(e);
    if (!e.palette.empty() && !e.pixel.empty()) e.pixel.resize(Round16(e.pixel.size()), 0);
  }
  // Link the blocks of each entry.
  std::vector<std::vector<std::vector<uint8>*>> order(table.entries.size());
  for (size_t i = 0; i < table.entries.size(); ++i) {
    ShapeEntry& e = table.entries[i];
    // The pixel block goes first, so that the alignment worked out below applies to its data.
    // Readers sort blocks by their codes, so the rest of the order does not matter to them.
    for (std::vector<uint8>* b : {&e.pixel, &e.palette, &e.metal, &e.userData, &e.hotSpot, &e.comment})
      if (b->size() >= 8) order[i].push_back(b);
    // A block's distance to the next is its own size, and 0 ends the chain: a pixel block of 544
    // bytes before a palette gets 544 and the palette gets 0.
    for (size_t k = 0; k < order[i].size(); ++k)
      PutLE32(order[i][k]->data() + 4, k + 1 < order[i].size() ? static_cast<uint32>(order[i][k]->size()) : 0);
  }
  OutFile out{stream};
  uint8 zero16[16] = {};
  // Zeros take up the room of the head and the directory; both are written over once the offsets
  // and the total length are known.
  out.Write(zero16, 16);
  uint64 dirLen = 0;
  for (const ShapeEntry& e : table.entries) dirLen += e.name.size() + 9;
  std::vector<uint8> dir(dirLen, 0);
  out.Write(dir.data(), dir.size());
  uint64 at = 0;
  static const char kPad[] = "Buy QOSK";
  for (size_t i = 0; i < table.entries.size() && out.ok; ++i) {
    ShapeEntry& e = table.entries[i];
    bool compressed = !e.pixel.empty() && (LE24(&e.pixel[1]) & 0x2);
    // What is aligned is the data, not the block: 32 bytes of block head come before it, plus 8 of
    // stream head when the payload is a stream.
    uint64 k = compressed ? 40 : 32;
    uint64 m = compressed ? 15 : (e.alignmentMask ? e.alignmentMask : alignmentMask);
    uint64 p = out.pos;
    // At position 60 with mask 15, raw data gives (60 + 32 + 15) & ~15 = 96 and a pad of 4, so the
    // block starts at 64 and its data at 96.
    uint64 pad = ((p + k + m) & ~m) - p - k;
    std::vector<uint8> padding(pad, 0);
    if (pad) std::memcpy(padding.data(), kPad, std::min<uint64>(pad, 8));
    out.Write(padding.data(), padding.size());
    uint64 total = 0;
    for (std::vector<uint8>* b : order[i]) total += b->size();
    PutBE32(&dir[at], static_cast<uint32>(out.pos));
    PutBE32(&dir[at + 4], static_cast<uint32>(total));
    std::memcpy(&dir[at + 8], e.name.c_str(), e.name.size() + 1);
    at += e.name.size() + 9;
    for (std::vector<uint8>* b : order[i]) out.Write(b->data(), b->size());
  }
  if (!out.ok) return false;
  uint64 length = out.pos;
  if (!ImbrixSeek(stream, 0)) return false;
  uint8 head[16];
  PutBE32(head, tag);
  // The length is stored least significant byte first, unlike the other words of the head.
  PutLE32(head + 4, static_cast<uint32>(length));
  PutBE32(head + 8, static_cast<uint32>(table.entries.size()));
  PutBE32(head + 12, static_cast<uint32>(dirLen + 24));
  out.Write(head, 16);
  out.Write(dir.data(), dir.size());
  return out.ok;
}
