/*
 * Builds a skin composite as 4 x 4 blocks from texture levels in several formats. A base level
 * sets the block grid and fills either the compressed array or the pixel array; a flag bit per
 * block tells which of the two currently holds it. Each later layer replaces a block, leaves it
 * alone, or has it decoded and blended. Writing out first encodes the flagged blocks, so that the
 * compressed array is complete, and then copies it. Initialising must come first: with a block
 * count of zero, blending and writing do nothing.
 */
#include "character/skins/KVSkinBlockImage.h"

#include <algorithm>
#include <cstring>

#include "image/shape/ImbrixBlockCodec.h"
#include "scenegraph/core/SGImageData.h"

namespace kvskinblock {

namespace {

// Bytes are assembled one at a time, lowest first, so neither the host's byte order nor the
// pointer's alignment matters.
uint16 Read16(const uint8* p) { return uint16(p[0] | (p[1] << 8)); }
uint32 Read32(const uint8* p) { return uint32(p[0]) | (uint32(p[1]) << 8) | (uint32(p[2]) << 16) | (uint32(p[3]) << 24); }
void Write16(uint8* p, uint16 v) {
  p[0] = uint8(v);
  p[1] = uint8(v >> 8);
}
void Write32(uint8* p, uint32 v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8(v >> (8 * i));
}

}  // namespace

// Each nibble n is widened to 17 n and then goes through AlphaWeight's rule: 7 gives 119, 8 gives
// 136 + 1 = 137, and 15 gives 255 + 1 = 256.
const uint32 kDXT3Weights[16] = {0, 17, 34, 51, 68, 85, 102, 119, 137, 154, 171, 188, 205, 222, 239, 256};

// Repeating the top bits reaches the full range: a 5-bit 31 becomes 248 | 7 = 255, and 16 becomes
// 128 | 4 = 132.
uint32 Expand565(uint16 colour) {
  const uint32 r5 = (colour >> 11) & 31, g6 = (colour >> 5) & 63, b5 = colour & 31;
  const uint32 r = (r5 << 3) | (r5 >> 2), g = (g6 << 2) | (g6 >> 4), b = (b5 << 3) | (b5 >> 2);
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// The weights sum to 256, so a 16-bit lane peaks at 255 x 256 + 128 = 65408 and never carries into
// its neighbour. With x = 0 and y = 255 the result is 170. The alpha and green pair is not shifted
// back, because its results already lie in the right bytes.
uint32 MixThird(uint32 x, uint32 y) {
  const uint32 rb = ((x & 0x00FF00FFu) * 85 + (y & 0x00FF00FFu) * 171 + 0x00800080u) >> 8;
  const uint32 ag = ((x >> 8) & 0x00FF00FFu) * 85 + ((y >> 8) & 0x00FF00FFu) * 171 + 0x00800080u;
  return (rb & 0x00FF00FFu) | (ag & 0xFF00FF00u);
}

void DecodeColourBlock(const uint8* block, uint32 pixels[16], bool fourColour) {
  const uint16 a = Read16(block), b = Read16(block + 2);
  const uint32 indices = Read32(block + 4);
  uint32 palette[4];
  palette[0] = Expand565(a);
  palette[1] = Expand565(b);
  if (fourColour || a > b) {
    // MixThird favours its second argument, so entry 2 lies nearer colour 0 and entry 3 nearer
    // colour 1.
    palette[2] = MixThird(palette[1], palette[0]);
    palette[3] = MixThird(palette[0], palette[1]);
  } else {
    palette[2] = MixHalf(palette[0], palette[1]);
    // The whole word is zero, while the other entries carry alpha 0xFF. BlendLevel relies on this
    // to tell a transparent pixel from opaque black.
    palette[3] = 0;
  }
  for (uint32 k = 0; k < 16; ++k) pixels[k] = palette[(indices >> (2 * k)) & 3];
}

void ToFourColour(const uint8* colourPart, uint8 out[8]) {
  const uint16 a = Read16(colourPart), b = Read16(colourPart + 2);
  if (a > b) {
    std::memcpy(out, colourPart, 8);
    return;
  }
  // DXT1 picks its mode by the order of the end colours, so they are swapped to put the larger
  // first. Equal colours cannot be ordered; there all indexes become 0, since index 3 would
  // otherwise turn transparent.
  Write16(out, b);
  Write16(out + 2, a);
  // 0 <-> 1 and 2 <-> 3 in every 2-bit index.
  Write32(out + 4, a == b ? 0u : Read32(colourPart + 4) ^ 0x55555555u);
}

// The 16.16 ends, shifted down, equal AlphaWeight: 127 stays 127, 128 becomes 129 and 255 becomes
// 256. The steps between are taken before the shift, so rounding does not add up.
void DXT5Weights(uint8 a0, uint8 a1, uint32 weights[8]) {
  const uint32 e0 = uint32(a0) * 65793u + 32768u, e1 = uint32(a1) * 65793u + 32768u;
  weights[0] = e0 >> 16;
  weights[1] = e1 >> 16;
  // Here the ends are not descending, so e1 - e0 cannot wrap. For 0 and 255 the four steps between
  // give 51 up to 205, and the last two entries are fixed at none and full.
  if (a1 >= a0) {
    const uint32 step = (e1 - e0) / 5;
    for (uint32 k = 1; k <= 4; ++k) weights[1 + k] = (e0 + k * step) >> 16;
    weights[6] = 0;
    weights[7] = 256;
  } else {
    const uint32 step = (e0 - e1) / 7;
    for (uint32 k = 1; k <= 6; ++k) weights[1 + k] = (e0 - k * step) >> 16;
  }
}

}  // namespace kvskinblock

using namespace kvskinblock;

namespace {

// The view points into the level's own bytes without copying them. For a null image or a level out
// of range it keeps width 0, which Size refuses and BlendLevel's grid check rejects.
sKVSkinLevel LevelOf(cImageData* image, uint32 level) {
  sKVSkinLevel out;
  if (!image || level >= image->GetLevelCount()) return out;
  cLevelInfo* info = image->GetLevelResource(level);
  out.format = image->GetFormat();
  out.width = info->mnWidth;
  out.height = info->mnHeight;
  out.pitch = info->mnPitch;
  out.data = info->mBytes.data();
  out.size = info->mBytes.size();
  return out;
}

uint64 Read64(const uint8* p) {
  uint64 v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

// The old buffers go first, so a refused size leaves an empty image rather than the previous one.
// Partial blocks count as whole ones: a width of 5 gives 2 blocks.
bool cKVSkinBlockImage::Size(uint32 width, uint32 height) {
  FreeBuffers();
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
  mnAcross = (width + 3) / 4;
  mnDown = (height + 3) / 4;
  mnCount = mnAcross * mnDown;
  mCompressed.assign(size_t(mnCount) * 8, 0);
  mDecoded.reset(new uint32[size_t(mnCount) * 16]);
  mFlags.assign((mnCount + 31) / 32, 0);
  return true;
}

void cKVSkinBlockImage::FreeBuffers() {
  // Swapping with an empty vector gives the memory back, which clear() would not do.
  mnAcross = mnDown = mnCount = mnDecoded = 0;
  std::vector<uint8>().swap(mCompressed);
  mDecoded.reset();
  std::vector<uint32>().swap(mFlags);
}

bool cKVSkinBlockImage::HasPixelBytes(const sKVSkinLevel& level, uint32 bytesPerPixel) {
  if (!level.data || level.width == 0 || level.height == 0) return false;
  const uint64 row = uint64(level.width) * bytesPerPixel;
  if (level.pitch < row) return false;
  // The last row needs only its pixels, not the full pitch: 5 pixels of 3 bytes with pitch 16 and
  // height 2 need 16 + 15 = 31 bytes. The sum is done in 64 bits so that it cannot wrap.
  return uint64(level.pitch) * (level.height - 1) + row <= level.size;
}

// Callers check HasPixelBytes first; a zero width or height would make the clamps below wrap. At
// width 5, block 1 reads column 4 four times.
void cKVSkinBlockImage::ReadPixels(const sKVSkinLevel& level, uint32 bx, uint32 by, uint32 bytesPerPixel,
                                   uint32 out[16]) {
  for (uint32 r = 0; r < 4; ++r) {
    const uint32 y = std::min(by * 4 + r, level.height - 1);
    const uint8* row = level.data + size_t(y) * level.pitch;
    for (uint32 c = 0; c < 4; ++c) {
      const uint32 x = std::min(bx * 4 + c, level.width - 1);
      const uint8* p = row + size_t(x) * bytesPerPixel;
      out[r * 4 + c] = bytesPerPixel == 4
                           ? uint32(p[0]) | (uint32(p[1]) << 8) | (uint32(p[2]) << 16) | (uint32(p[3]) << 24)
                           : 0xFF000000u | (uint32(p[2]) << 16) | (uint32(p[1]) << 8) | p[0];
    }
  }
}

void cKVSkinBlockImage::InitFromLevel(cImageData* image, uint32 level) { InitFromLevel(LevelOf(image, level)); }

void cKVSkinBlockImage::InitFromLevel(const sKVSkinLevel& level) {
  if (!Size(level.width, level.height)) return;
  switch (level.format) {
    case 1:
    case 2: {
      const uint32 bytes = level.format == 1 ? 4 : 3;
      if (!HasPixelBytes(level, bytes)) return;
      // Whole flag words: bits past the block count are set too.
      std::fill(mFlags.begin(), mFlags.end(), 0xFFFFFFFFu);
      // This counts blocks, not flag bits, so the spare bits of the last word stay out of it.
      mnDecoded = mnCount;
      for (uint32 by = 0; by < mnDown; ++by)
        for (uint32 bx = 0; bx < mnAcross; ++bx)
          ReadPixels(level, bx, by, bytes, &mDecoded[size_t(by * mnAcross + bx) * 16]);
      return;
    }
    case 4:
      if (level.data && level.size >= size_t(mnCount) * 8) std::memcpy(mCompressed.data(), level.data, size_t(mnCount) * 8);
      return;
    case 5:
    case 8:
      if (!level.data || level.size < size_t(mnCount) * 16) return;
      // The colour part follows 8 bytes of alpha, which a base layer ignores.
      for (uint32 i = 0; i < mnCount; ++i) ToFourColour(level.data + size_t(i) * 16 + 8, &mCompressed[size_t(i) * 8]);
      return;
    default: return;
  }
}

void cKVSkinBlockImage::EnsureDecoded(uint32 block) {
  // A decoded block may already hold blended pixels, which decoding again would overwrite with the
  // older compressed content.
  if (IsDecoded(block)) return;
  DecodeColourBlock(GetCompressedBlock(block), &mDecoded[size_t(block) * 16], false);
  SetFlag(block);
  ++mnDecoded;
}

void cKVSkinBlockImage::Replace(uint32 block, const uint8* colourBlock) {
  std::memcpy(&mCompressed[size_t(block) * 8], colourBlock, 8);
  // Were the flag left set, the next encoding would overwrite the new block with the old pixels.
  if (IsDecoded(block)) {
    ClearFlag(block);
    --mnDecoded;
  }
}

void cKVSkinBlockImage::BlendLevel(cImageData* image, uint32 level) { BlendLevel(LevelOf(image, level)); }

void cKVSkinBlockImage::BlendLevel(const sKVSkinLevel& level) {
  // Block counts are compared, not pixels: widths 5 and 8 both make 2 blocks and match.
  if (mnCount == 0 || (level.width + 3) / 4 != mnAcross || (level.height + 3) / 4 != mnDown) return;
  uint32 layer[16];
  switch (level.format) {
    case 4: {
      if (!level.data || level.size < size_t(mnCount) * 8) return;
      for (uint32 i = 0; i < mnCount; ++i) {
        const uint8* b = level.data + size_t(i) * 8;
        const uint16 c0 = uint16(b[0] | (b[1] << 8)), c1 = uint16(b[2] | (b[3] << 8));
        // Four-colour mode has no transparent entry, so the layer's block hides everything beneath
        // it.
        if (c0 > c1) {
          Replace(i, b);
          continue;
        }
        // In three-colour mode, all index bits set means sixteen transparent pixels; skipping here
        // keeps the block from being decoded for nothing.
        if (b[4] == 0xFF && b[5] == 0xFF && b[6] == 0xFF && b[7] == 0xFF) continue;
        EnsureDecoded(i);
        DecodeColourBlock(b, layer, false);
        uint32* d = &mDecoded[size_t(i) * 16];
        for (uint32 k = 0; k < 16; ++k)
          if (layer[k] != 0) d[k] = layer[k];
      }
      return;
    }
    case 5:
    case 8: {
      if (!level.data || level.size < size_t(mnCount) * 16) return;
      uint32 weights[16];
      for (uint32 i = 0; i < mnCount; ++i) {
        const uint8* b = level.data + size_t(i) * 16;
        bool all = true, none = true;
        if (level.format == 5) {
          const uint64 alpha = Read64(b);
          if (alpha == 0) continue;
          if (alpha == ~uint64(0)) {
            uint8 four[8];
            ToFourColour(b + 8, four);
            Replace(i, four);
            continue;
          }
          for (uint32 k = 0; k < 16; ++k) weights[k] = kDXT3Weights[(alpha >> (4 * k)) & 15];
        } else {
          uint32 table[8];
          DXT5Weights(b[0], b[1], table);
          // The 48 index bits are gathered into one word because a 3-bit index can straddle two
          // bytes: pixel 2 uses bits 6 to 8.
          uint64 bits = 0;
          for (int j = 7; j >= 2; --j) bits = (bits << 8) | b[j];
          for (uint32 k = 0; k < 16; ++k) {
            weights[k] = table[(bits >> (3 * k)) & 7];
            // Full or no cover can only be judged after the lookup, since different indexes may
            // give the same weight, as when both ends are 255.
            all = all && weights[k] == 256;
            none = none && weights[k] == 0;
          }
          if (none) continue;
          if (all) {
            uint8 four[8];
            ToFourColour(b + 8, four);
            Replace(i, four);
            continue;
          }
        }
        EnsureDecoded(i);
        // The colour part of these formats is four-colour whatever the order of its end colours,
        // unlike the DXT1 case above.
        DecodeColourBlock(b + 8, layer, true);
        uint32* d = &mDecoded[size_t(i) * 16];
        for (uint32 k = 0; k < 16; ++k) d[k] = BlendPixel(d[k], layer[k], weights[k]);
      }
      return;
    }
    case 1: {
      if (!HasPixelBytes(level, 4)) return;
      for (uint32 by = 0; by < mnDown; ++by) {
        for (uint32 bx = 0; bx < mnAcross; ++bx) {
          const uint32 i = by * mnAcross + bx;
          ReadPixels(level, bx, by, 4, layer);
          uint32 andAll = 0xFFFFFFFFu, orAll = 0;
          for (uint32 k = 0; k < 16; ++k) {
            andAll &= layer[k];
            orAll |= layer[k];
          }
          uint32* d = &mDecoded[size_t(i) * 16];
          // Alpha is the top byte, so the AND reaches this value only if all sixteen alphas are
          // 255, and the OR reaches 0x01000000 if one is not zero. A block failing both tests is
          // left as it is.
          if (andAll >= 0xFF000000u) {
            // The flag is set without decoding, because the copy below overwrites all sixteen
            // pixels.
            if (!IsDecoded(i)) {
              SetFlag(i);
              ++mnDecoded;
            }
            std::memcpy(d, layer, sizeof layer);
          } else if (orAll >= 0x01000000u) {
            EnsureDecoded(i);
            for (uint32 k = 0; k < 16; ++k) d[k] = BlendPixel(d[k], layer[k], AlphaWeight(layer[k] >> 24));
          }
        }
      }
      return;
    }
    default: return;
  }
}

// A compressed block is decoded into the caller's array only; its flag stays clear, so looking at
// a block does not cause it to be encoded again.
void cKVSkinBlockImage::GetBlockPixels(uint32 block, uint32 pixels[16]) const {
  if (IsDecoded(block)) std::memcpy(pixels, GetDecodedBlock(block), 16 * sizeof(uint32));
  else DecodeColourBlock(GetCompressedBlock(block), pixels, false);
}

bool cKVSkinBlockImage::EncodeDecodedBlocks() {
  if (mnCount == 0 || mnDecoded == 0) return true;
  // A run [first, end) of flagged blocks of a block row is encoded in place:
  // its pixel blocks lie one after the other, which is a 32-bit image 4
  // pixels wide and 4 x (end - first) high with rows of 16 bytes, and its
  // compressed blocks a DXT1 image of that size with rows of 8 bytes. These
  // are the blocks the image utility gives when it copies such a view of
  // pixels without alpha into a DXT1 memory surface (it converts them to
  // opaque ARGB and encodes them with the image library's fast encoder), got
  // without the surfaces, the conversion and the copies. The pixels turn
  // opaque first, as that conversion makes them; a block's pixels mean
  // nothing once its flag is cleared. Runs are encoded a few blocks at a
  // time, so that the encoder does them on this thread: the image library's
  // workers would cost more to wake than such runs take.
  constexpr uint32 kChunk = 16;
  auto encode = [&](uint32 first, uint32 end) {
    uint32* pixels = &mDecoded[size_t(first) * 16];
    for (size_t k = 0, n = size_t(end - first) * 16; k < n; ++k) pixels[k] |= 0xFF000000u;
    for (uint32 at = first; at < end; at += kChunk) {
      // A run of 40 blocks goes out as 16, 16 and 8.
      const uint32 count = std::min(kChunk, end - at);
      BlockEncodeFastRows(&mCompressed[size_t(at) * 8], 8, reinterpret_cast<const uint8*>(&mDecoded[size_t(at) * 16]),
                          4, sint32(4 * count), 16, 0);
    }
  };
  // Runs end with their row. In a row of six with blocks 1, 2, 4 and 5 flagged, the calls cover
  // [1, 3) and, after the loop, [4, 6), counted from the row's base.
  for (uint32 row = 0; row < mnDown; ++row) {
    const uint32 base = row * mnAcross;
    bool open = false;
    uint32 first = 0;
    for (uint32 j = 0; j < mnAcross; ++j) {
      const uint32 i = base + j;
      if (IsDecoded(i)) {
        ClearFlag(i);
        --mnDecoded;
        if (!open) {
          open = true;
          first = i;
        }
      } else if (open) {
        encode(first, i);
        open = false;
      }
    }
    if (open) encode(first, base + mnAcross);
  }
  return true;
}

bool cKVSkinBlockImage::WriteTo(uint8* out, size_t size) {
  if (!out || mnCount == 0 || size < size_t(mnCount) * 8) return false;
  // This must precede the copy: until then, a decoded block's compressed bytes are out of date.
  const bool encoded = EncodeDecodedBlocks();
  std::memcpy(out, mCompressed.data(), size_t(mnCount) * 8);
  return encoded;
}

bool cKVSkinBlockImage::WriteToLevel(cImageData* image, uint32 level) {
  if (!image || level >= image->GetLevelCount() || image->GetFormat() != 4) return false;
  cLevelInfo* info = image->GetLevelResource(level);
  // The level must have the padded size: a composite begun from a width of 5 fits only a level 8
  // wide.
  if (info->mnWidth != 4 * mnAcross || info->mnHeight != 4 * mnDown) return false;
  return WriteTo(info->mBytes.data(), info->mBytes.size());
}
