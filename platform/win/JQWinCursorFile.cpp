/*
 * Turns the bytes of a cursor file into frames of 0xAARRGGBB pixels, top row first, plus the order
 * and rate of the steps. JQReadCursorFile looks at the leading tag: a RIFF file goes to
 * ReadAnimated, which gathers its chunks and passes each frame to ReadIconDirectory, while other
 * data goes there directly. ReadIconDirectory picks one image and has DecodeDib unpack it. Offsets
 * and lengths from the file are added in 64 bits and compared with the data size before they are
 * followed, so large values can't wrap past a check. A failure at any depth returns false, and the
 * entry point then clears the result.
 */
#include "platform/win/JQWinCursorFile.h"

#include <cstring>

namespace nJQWin {

namespace {

using u8 = std::uint8_t;
using u64 = std::uint64_t;

// Built byte by byte, so the data needs no alignment and the host's byte order doesn't matter.
std::uint16_t U16(const u8* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const u8* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Reads four bytes, so the caller must have checked that they exist.
bool Tag(const u8* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

// Returns false so that a check can record its reason and leave in one statement; the reason is
// dropped when why is null.
bool Fail(std::string* why, const char* reason) {
  if (why) *why = reason;
  return false;
}

// One device-independent bitmap of an icon directory entry: a header, a palette for 8 bits
// and fewer, the colour rows and the 1-bit mask rows (both bottom-up, rows padded to 32
// bits). The header's height counts both parts.
bool DecodeDib(const u8* p, std::size_t n, sJQCursorFrame& f, std::string* why) {
  // The fields read below end at byte 36, so 40 bytes cover them all.
  if (n < 40) return Fail(why, "image header cut short");
  const std::uint32_t headerSize = U32(p);
  if (headerSize < 40 || headerSize > n) return Fail(why, "bad image header size");
  const std::int32_t width = static_cast<std::int32_t>(U32(p + 4));
  const std::int32_t doubleHeight = static_cast<std::int32_t>(U32(p + 8));
  const unsigned bits = U16(p + 14);
  const std::uint32_t compression = U32(p + 16);
  const std::uint32_t colorsUsed = U32(p + 32);
  if (width < 1 || width > kJQCursorMaxSide) return Fail(why, "bad image width");
  // A 32-pixel cursor stores 64 here. The next check also turns away negative heights, so the rows
  // can be taken as bottom-up.
  const std::int32_t height = doubleHeight / 2;
  if (doubleHeight < 2 || height > kJQCursorMaxSide) return Fail(why, "bad image height");
  if (compression != 0) return Fail(why, "compressed bitmaps are not supported");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return Fail(why, "unsupported bit depth");
  u64 paletteCount = 0;
  if (bits <= 8) {
    // A stored count of 0 means the full palette, such as 16 entries for 4 bits.
    paletteCount = colorsUsed ? colorsUsed : (1u << bits);
    if (paletteCount > (1u << bits)) return Fail(why, "palette larger than the bit depth allows");
  }
  // A 24-bit row 5 pixels wide has 120 bits, which round up to 16 bytes.
  const u64 colorStride = ((static_cast<u64>(width) * bits + 31) / 32) * 4;
  const u64 maskStride = ((static_cast<u64>(width) + 31) / 32) * 4;
  const u64 palette = headerSize;
  const u64 colors = palette + 4 * paletteCount;
  const u64 mask = colors + colorStride * static_cast<u64>(height);
  // The mask must be present even when an alpha channel makes it unused. Once this end fits in the
  // data, the palette, colour and mask reads below need no checks of their own.
  const u64 end = mask + maskStride * static_cast<u64>(height);
  if (end > n) return Fail(why, "image data runs past its entry");

  f.width = width;
  f.height = height;
  f.argb.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  bool anyAlpha = false;
  for (std::int32_t y = 0; y < height; ++y) {
    const u8* row = p + colors + colorStride * static_cast<u64>(height - 1 - y);
    std::uint32_t* out = &f.argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width)];
    for (std::int32_t x = 0; x < width; ++x) {
      std::uint32_t c = 0;  // 0xAARRGGBB
      switch (bits) {
        case 1: case 4: case 8: {
          const unsigned perByte = 8 / bits;
          // At 4 bits, pixel 0 gets shift 4 (the high half of the byte) and pixel 1 gets shift 0.
          const unsigned shift = 8 - bits * (1 + static_cast<unsigned>(x) % perByte);
          const unsigned index = (row[static_cast<unsigned>(x) / perByte] >> shift) & ((1u << bits) - 1);
          // An index past a shortened palette leaves the colour at 0 instead of reading the bytes
          // that follow the palette.
          if (index < paletteCount) {
            const u8* e = p + palette + 4 * index;
            c = (static_cast<std::uint32_t>(e[2]) << 16) | (static_cast<std::uint32_t>(e[1]) << 8) | e[0];
          }
          break;
        }
        case 16: {
          const unsigned v = U16(row + 2 * x);
          const unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
          // Repeats the top bits of each 5-bit value in the low bits, so 31 becomes 255 rather
          // than 248, and 16 becomes 132.
          c = (((r << 3) | (r >> 2)) << 16) | (((g << 3) | (g >> 2)) << 8) | ((b << 3) | (b >> 2));
          break;
        }
        case 24: {
          const u8* e = row + 3 * x;
          c = (static_cast<std::uint32_t>(e[2]) << 16) | (static_cast<std::uint32_t>(e[1]) << 8) | e[0];
          break;
        }
        default: {
          c = U32(row + 4 * x);
          // One pixel with non-zero alpha is enough to use the alpha channel for the whole image.
          // If all are zero, the mask decides.
          if (c >> 24) anyAlpha = true;
          break;
        }
      }
      out[x] = c;
    }
  }
  if (anyAlpha) return true;  // the alpha channel says it all; the mask is not used
  for (std::int32_t y = 0; y < height; ++y) {
    const u8* row = p + mask + maskStride * static_cast<u64>(height - 1 - y);
    std::uint32_t* out = &f.argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width)];
    for (std::int32_t x = 0; x < width; ++x) {
      const bool transparent = (row[x >> 3] >> (7 - (x & 7))) & 1;
      const std::uint32_t rgb = out[x] & 0x00FFFFFFu;
      if (!transparent)
        out[x] = 0xFF000000u | rgb;
      else if (rgb == 0)
        out[x] = 0;  // see-through
      else
        out[x] = 0xFF000000u;  // screen-inverting pixel: a colour cursor cannot invert, drawn black
    }
  }
  return true;
}

// An icon directory (type 1 icon, type 2 cursor) with the entry nearest the usual cursor
// size of 32 decoded. Every entry must lie inside the data.
bool ReadIconDirectory(const u8* p, std::size_t n, sJQCursorFrame& f, std::string* why) {
  // For animated files the data is one frame's chunk, so entry offsets count from the start of
  // that chunk.
  if (n < 6) return Fail(why, "file cut short");
  const unsigned type = U16(p + 2);
  const unsigned count = U16(p + 4);
  if (U16(p) != 0 || (type != 1 && type != 2)) return Fail(why, "not a cursor file");
  if (count == 0) return Fail(why, "no images");
  if (6 + 16 * static_cast<u64>(count) > n) return Fail(why, "image directory cut short");
  int best = -1;
  int bestScore = 0;
  for (unsigned i = 0; i < count; ++i) {
    const u8* e = p + 6 + 16 * i;
    const u64 bytes = U32(e + 8), offset = U32(e + 12);
    // With two entries the directory ends at byte 38, so no image may start before that.
    if (offset < 6 + 16 * static_cast<u64>(count) || offset + bytes > n)
      return Fail(why, "image entry points outside the file");
    if (bytes >= 8 && std::memcmp(p + offset, "\x89PNG", 4) == 0) continue;  // PNG-coded images: not read
    // The width is one byte, where 0 stands for 256. It only ranks the entries; the real size
    // comes from the image header.
    const int side = e[0] ? e[0] : 256;
    const int score = side > 32 ? side - 32 : 32 - side;
    // On a tie the earlier entry stays: sides of 16 and 48 both score 16.
    if (best < 0 || score < bestScore) {
      best = static_cast<int>(i);
      bestScore = score;
    }
  }
  if (best < 0) return Fail(why, "only PNG-coded images, which are not supported");
  const u8* e = p + 6 + 16 * best;
  if (!DecodeDib(p + U32(e + 12), U32(e + 8), f, why)) return false;
  if (type == 2) {
    // Only cursor entries keep a hot spot in these two fields, so icons get the centre of the
    // image instead.
    f.hotX = U16(e + 4);
    f.hotY = U16(e + 6);
    if (f.hotX >= f.width || f.hotY >= f.height) return Fail(why, "hot spot outside the image");
  } else {
    f.hotX = f.width / 2;
    f.hotY = f.height / 2;
  }
  return true;
}

// The caller has already checked the 12 bytes of the RIFF header. One pass only records where the
// chunks are, so they may come in any order; frames are decoded after the counts agree.
bool ReadAnimated(const u8* p, std::size_t n, sJQCursorFile& out, std::string* why) {
  const u64 riffLength = U32(p + 4);
  if (riffLength < 4 || 8 + riffLength > n) return Fail(why, "RIFF length does not fit the file");
  // The stored length leaves out the 8 bytes of tag and length before it. Bytes after this end are
  // ignored.
  const u64 end = 8 + riffLength;
  const u8* header = nullptr;
  const u8* rate = nullptr;
  const u8* sequence = nullptr;
  u64 rateLength = 0, sequenceLength = 0;
  std::vector<std::pair<const u8*, std::size_t>> icons;
  bool sawFrames = false;
  for (u64 pos = 12; pos + 8 <= end;) {
    const u8* chunk = p + pos;
    const u64 length = U32(chunk + 4);
    if (pos + 8 + length > end) return Fail(why, "chunk runs past the end of the file");
    const u8* data = chunk + 8;
    if (Tag(chunk, "anih")) {
      if (length < 36) return Fail(why, "animation header cut short");
      // The first animation header counts, whereas a later rate or sequence chunk replaces an
      // earlier one.
      if (!header) header = data;
    } else if (Tag(chunk, "rate")) {
      rate = data;
      rateLength = length;
    } else if (Tag(chunk, "seq ")) {
      sequence = data;
      sequenceLength = length;
    } else if (Tag(chunk, "LIST") && length >= 4 && Tag(data, "fram")) {
      sawFrames = true;
      // Starts after the 4-byte list type; each frame must fit inside the list, not just inside
      // the file.
      for (u64 sub = 4; sub + 8 <= length;) {
        const u8* s = data + sub;
        const u64 subLength = U32(s + 4);
        if (sub + 8 + subLength > length) return Fail(why, "frame chunk runs past its list");
        if (Tag(s, "icon")) {
          if (icons.size() >= kJQCursorMaxFrames) return Fail(why, "too many frames");
          icons.emplace_back(s + 8, static_cast<std::size_t>(subLength));
        }
        sub += 8 + subLength + (subLength & 1);
      }
    }
    // Chunks start on even offsets, so one of length 5 takes 8 + 5 + 1 = 14 bytes.
    pos += 8 + length + (length & 1);
  }
  if (!header) return Fail(why, "no animation header");
  if (!sawFrames) return Fail(why, "no frame list");
  const DWORD frames = U32(header + 4);
  DWORD steps = U32(header + 8);
  const DWORD defaultRate = U32(header + 28);
  const DWORD flags = U32(header + 32);
  if (!(flags & 1)) return Fail(why, "raw bitmap frames are not supported");
  if (frames == 0 || frames > kJQCursorMaxFrames) return Fail(why, "bad frame count");
  if (icons.size() != frames) return Fail(why, "frame count does not match the frames in the file");
  if (sequence) {
    if (steps == 0 || steps > kJQCursorMaxSteps) return Fail(why, "bad step count");
    if (sequenceLength < 4 * static_cast<u64>(steps)) return Fail(why, "step sequence cut short");
  } else {
    // Without a sequence the header's step count is ignored and each frame plays once, in file
    // order.
    steps = frames;
  }
  // Can only be checked here, once the final number of steps is known.
  if (rate && rateLength < 4 * static_cast<u64>(steps)) return Fail(why, "rate table cut short");

  std::size_t pixels = 0;
  out.frames.resize(frames);
  for (DWORD i = 0; i < frames; ++i) {
    if (!ReadIconDirectory(icons[i].first, icons[i].second, out.frames[i], why)) return false;
    pixels += out.frames[i].argb.size();
    // Tested after each frame, so decoding stops at the first one that takes the total over the
    // limit.
    if (pixels > kJQCursorMaxPixels) return Fail(why, "frames too large");
  }
  out.sequence.resize(steps);
  out.rates.resize(steps);
  for (DWORD i = 0; i < steps; ++i) {
    out.sequence[i] = sequence ? U32(sequence + 4 * i) : i;
    // Lets callers use a step's number as an index into the frames without checking it again.
    if (out.sequence[i] >= frames) return Fail(why, "step names a frame that does not exist");
    out.rates[i] = rate ? U32(rate + 4 * i) : defaultRate;
  }
  return true;
}

}  // namespace

// The result is either complete or empty, whatever it held before. On success why is left
// untouched.
bool JQReadCursorFile(const void* data, std::size_t size, sJQCursorFile& out, std::string* why) {
  out = sJQCursorFile{};
  const u8* p = static_cast<const u8*>(data);
  bool ok;
  if (!p || size == 0) {
    ok = Fail(why, "empty file");
  } else if (size > kJQCursorFileMaxBytes) {
    ok = Fail(why, "file too large for a cursor");
  } else if (size >= 12 && Tag(p, "RIFF")) {
    ok = Tag(p + 8, "ACON") ? ReadAnimated(p, size, out, why) : Fail(why, "not an animated cursor");
  } else {
    out.frames.resize(1);
    ok = ReadIconDirectory(p, size, out.frames[0], why);
    if (ok) {
      // A still cursor becomes one step showing frame 0, so callers can treat both kinds of file
      // alike.
      out.sequence.assign(1, 0);
      out.rates.assign(1, 0);
    }
  }
  if (!ok) out = sJQCursorFile{};
  return ok;
}

}  // namespace nJQWin
