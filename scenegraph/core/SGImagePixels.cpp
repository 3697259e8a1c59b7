// Pixel access, fills, mip generation and format conversion of texture images.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/resources/JQGraphic4TextureConvert.h"
#include "image/shape/ImbrixBlockCodec.h"
#include "scenegraph/core/SGImageData.h"

namespace {

// Weighted sum in thousandths, with 500 added to round to nearest. The weights total 1000, so grey
// stays exact: white gives 255, and pure red gives 76.
uint8 Luminance(const uint8* bgra) {
  return uint8((299u * bgra[2] + 587u * bgra[1] + 114u * bgra[0] + 500u) / 1000u);
}

// Decodes block rows (pitch bytes per row of blocks) as the card reads a
// texture, with the graphics library's block decoders: the thirds between
// the end colours (171/85 of 256) and, in DXT3 and DXT5, four colours
// whatever the order of the end colours. The shape files' block
// stream decoder has rules of its own (five-eighths mixes, three colours in
// every kind) and is not the one to read a stored texture with.
void DecodeBlocks(uint32 format, const uint8* bytes, uint32 w, uint32 h, uint32 pitch, std::vector<uint8>& out) {
  // A DXT1 block is 8 bytes; the other two kinds put 8 bytes of alpha in front of the colours,
  // making 16.
  const uint32 blockBytes = format == kImageFormatDXT1 ? 8 : 16;
  void (*decode)(const uint8*, uint32*) = format == kImageFormatDXT1   ? JQDecodeDXT1Block
                                          : format == kImageFormatDXT3 ? JQDecodeDXT3Block
                                                                       : JQDecodeDXT5Block;
  // The decoders fill a whole 4 x 4 block, even where the level is narrower, so they can't write
  // straight into the output.
  uint32 block[16];
  for (uint32 by = 0; by < (h + 3) / 4; ++by)
    for (uint32 bx = 0; bx < (w + 3) / 4; ++bx) {
      // The pitch here spans a row of blocks, not a row of pixels, so it is multiplied by the
      // block row. The caller must already have sized out to w * h * 4 bytes.
      decode(bytes + size_t(by) * pitch + size_t(bx) * blockBytes, block);
      // A8R8G8B8 words are blue, green, red, alpha in memory; blocks cut by
      // the level's edge keep only their pixels inside it.
      for (uint32 y = 0; y < 4 && by * 4 + y < h; ++y)
        for (uint32 x = 0; x < 4 && bx * 4 + x < w; ++x)
          std::memcpy(&out[(size_t(by * 4 + y) * w + bx * 4 + x) * 4], &block[y * 4 + x], 4);
    }
}

void EncodeBlocks(uint32 format, const uint8* bgra, uint32 w, uint32 h, uint8* bytes, uint32 pitch) {
  // Straight from the rows into the level's rows of blocks: no tiled copy of
  // the image and no stream to copy the blocks out of.
  const uint32 mode = format == kImageFormatDXT1   ? 0
                      : format == kImageFormatDXT3 ? uint32(kBlockModeExplicitAlpha)
                                                   : uint32(kBlockModeInterpolatedAlpha);
  // The source rows must be packed at w * 4 bytes, while pitch is the distance between rows of
  // blocks in the target.
  BlockEncodeFastRows(bytes, pitch, bgra, sint32(w), sint32(h), sint32(w * 4), mode);
}

}  // namespace

void SGDecodeToBGRA(uint32 format, const uint8* bytes, uint32 w, uint32 h, uint32 pitch, std::vector<uint8>& out) {
  // Starting from 255 fills the channels a format doesn't store: R8G8B8 comes out opaque, A8 as
  // white with its own alpha, and an unknown code as plain white.
  out.assign(size_t(w) * h * 4, 255);
  if (SGIsBlockFormat(format)) {
    DecodeBlocks(format, bytes, w, h, pitch, out);
    return;
  }
  for (uint32 y = 0; y < h; ++y) {
    const uint8* row = bytes + size_t(y) * pitch;
    uint8* o = &out[size_t(y) * w * 4];
    for (uint32 x = 0; x < w; ++x, o += 4) {
      switch (format) {
        case kImageFormatA8R8G8B8: std::memcpy(o, row + x * 4, 4); break;
        case kImageFormatR8G8B8:
        case kImageFormatNormalMap: std::memcpy(o, row + x * 3, 3); break;
        case kImageFormatA8: o[3] = row[x]; break;
        case kImageFormatL8: o[0] = o[1] = o[2] = row[x]; break;
        // Keeps the high byte of the little-endian 16-bit value, so 0xABCD becomes 0xAB.
        case kImageFormatL16: o[0] = o[1] = o[2] = row[x * 2 + 1]; break;
        default: break;
      }
    }
  }
}

// Channels the target can't hold are dropped: alpha in the 24-bit and luminance formats, colour in
// A8. An unknown code leaves the bytes as they are.
void SGEncodeFromBGRA(uint32 format, const uint8* bgra, uint32 w, uint32 h, uint8* bytes, uint32 pitch) {
  if (SGIsBlockFormat(format)) {
    EncodeBlocks(format, bgra, w, h, bytes, pitch);
    return;
  }
  for (uint32 y = 0; y < h; ++y) {
    uint8* row = bytes + size_t(y) * pitch;
    const uint8* p = bgra + size_t(y) * w * 4;
    for (uint32 x = 0; x < w; ++x, p += 4) {
      switch (format) {
        case kImageFormatA8R8G8B8: std::memcpy(row + x * 4, p, 4); break;
        case kImageFormatR8G8B8:
        case kImageFormatNormalMap: std::memcpy(row + x * 3, p, 3); break;
        case kImageFormatA8: row[x] = p[3]; break;
        case kImageFormatL8: row[x] = Luminance(p); break;
        case kImageFormatL16: {
          // Multiplying by 257 repeats the byte in both halves, so 128 becomes 0x8080 and 255
          // reaches the full 0xFFFF. Decoding the high byte then gives the same value back.
          const uint32 l = Luminance(p) * 257u;
          row[x * 2] = uint8(l);
          row[x * 2 + 1] = uint8(l >> 8);
          break;
        }
        default: break;
      }
    }
  }
}

// Each target pixel averages a box of source pixels. Going from 5 to 2 pixels, the boxes are 0-1
// and 2-4, with no gap or overlap. The source must not be empty.
void SGResampleBGRA(const uint8* src, uint32 sw, uint32 sh, uint8* dst, uint32 dw, uint32 dh) {
  for (uint32 y = 0; y < dh; ++y) {
    const uint32 y0 = uint32(uint64(y) * sh / dh);
    // When growing, the computed box can be empty, so it is widened to one pixel; that makes
    // enlarging a nearest-pixel copy. From 2 to 4 pixels the sources are 0, 0, 1, 1.
    const uint32 y1 = std::max(y0 + 1, uint32(uint64(y + 1) * sh / dh));
    for (uint32 x = 0; x < dw; ++x) {
      const uint32 x0 = uint32(uint64(x) * sw / dw);
      const uint32 x1 = std::max(x0 + 1, uint32(uint64(x + 1) * sw / dw));
      uint64 sum[4] = {0, 0, 0, 0};
      for (uint32 sy = y0; sy < y1; ++sy)
        for (uint32 sx = x0; sx < x1; ++sx)
          for (int c = 0; c < 4; ++c) sum[c] += src[(size_t(sy) * sw + sx) * 4 + c];
      const uint64 n = uint64(y1 - y0) * (x1 - x0);
      // Adding half the divisor rounds to nearest: a sum of 10 over 4 pixels gives 3, not 2.
      for (int c = 0; c < 4; ++c) dst[(size_t(y) * dw + x) * 4 + c] = uint8((sum[c] + n / 2) / n);
    }
  }
}

void SGCopyLevel(const cLevelInfo& from, uint32 fromFormat, cLevelInfo& to, uint32 toFormat) {
  if (from.mnWidth == 0 || from.mnHeight == 0 || to.mnWidth == 0 || to.mnHeight == 0) return;
  // Both buffers must hold a full level of their format, since the decoder and encoder don't
  // check. If either is too short, the target is left untouched and the caller isn't told.
  if (from.mBytes.size() < SGLevelByteSize(fromFormat, from.mnWidth, from.mnHeight) ||
      to.mBytes.size() < SGLevelByteSize(toFormat, to.mnWidth, to.mnHeight))
    return;
  std::vector<uint8> pixels;
  // Even a copy within one format passes through 8-bit B, G, R, A rows, so block formats are
  // encoded anew and L16 loses its low byte.
  SGDecodeToBGRA(fromFormat, from.mBytes.data(), from.mnWidth, from.mnHeight, from.mnPitch, pixels);
  if (from.mnWidth != to.mnWidth || from.mnHeight != to.mnHeight) {
    std::vector<uint8> sized(size_t(to.mnWidth) * to.mnHeight * 4);
    SGResampleBGRA(pixels.data(), from.mnWidth, from.mnHeight, sized.data(), to.mnWidth, to.mnHeight);
    pixels.swap(sized);
  }
  SGEncodeFromBGRA(toFormat, pixels.data(), to.mnWidth, to.mnHeight, to.mBytes.data(), to.mnPitch);
}

void SGComputeNormalMap(const cLevelInfo& from, uint32 fromFormat, cLevelInfo& to, float32 amplitude) {
  const uint32 w = from.mnWidth, h = from.mnHeight;
  // The target must be a 24-bit level of the same size; another size leaves it unchanged.
  if (w == 0 || h == 0 || to.mnWidth != w || to.mnHeight != h) return;
  std::vector<uint8> pixels;
  SGDecodeToBGRA(fromFormat, from.mBytes.data(), w, h, from.mnPitch, pixels);
  // Reads the first byte of the pixel as the height, which is enough for luminance because
  // decoding sets blue, green and red alike. Coordinates wrap around, so the map tiles without a
  // seam.
  auto height = [&](uint32 x, uint32 y) { return pixels[(size_t(y % h) * w + x % w) * 4] / 255.0f; };
  for (uint32 y = 0; y < h; ++y)
    for (uint32 x = 0; x < w; ++x) {
      // Slope between the two neighbours. The left one is x + w - 1 because x - 1 would wrap the
      // unsigned value at column 0.
      const float32 dx = (height(x + 1, y) - height(x + w - 1, y)) * 0.5f * amplitude;
      const float32 dy = (height(x, y + 1) - height(x, y + h - 1)) * 0.5f * amplitude;
      // The z part starts at 1, so the length is at least 1 and the divisions below can't hit
      // zero.
      float32 nx = -dx, ny = -dy, nz = 1.0f;
      const float32 len = std::sqrt(nx * nx + ny * ny + nz * nz);
      nx /= len;
      ny /= len;
      nz /= len;
      uint8* p = to.mBytes.data() + size_t(y) * to.mnPitch + x * 3;
      // Maps -1..1 to 0..255, with x in red, y in green and z in blue. Flat ground gives red 128,
      // green 128, blue 255; a step of 0.2 between the side neighbours at amplitude 10 gives red
      // 37 and blue 218.
      p[0] = SGChannelToByte(nz * 0.5f + 0.5f);
      p[1] = SGChannelToByte(ny * 0.5f + 0.5f);
      p[2] = SGChannelToByte(nx * 0.5f + 0.5f);
    }
}

// SGPaintMissingTexture lives with the device-level painter in SGTexture.cpp.

// ---------------------------------------------------------------- pixels

void cImageData::SetPixelRGB(uint32 x, uint32 y, const float32 rgb[3], uint32 level) {
  // Neither the level nor the coordinates are checked, here or in the other pixel accessors, so
  // the caller must keep them in range.
  cLevelInfo& l = Level(level);
  if (mnFormat == kImageFormatA8R8G8B8) {
    uint8* p = l.mBytes.data() + size_t(y) * l.mnPitch + x * 4;
    p[0] = SGChannelToByte(rgb[2]);
    p[1] = SGChannelToByte(rgb[1]);
    p[2] = SGChannelToByte(rgb[0]);
    // Setting only the colour also makes the pixel opaque, so an alpha value has to be set
    // afterwards. Formats other than the two handled here are ignored.
    p[3] = 255;
  } else if (mnFormat == kImageFormatR8G8B8) {
    uint8* p = l.mBytes.data() + size_t(y) * l.mnPitch + x * 3;
    p[0] = SGChannelToByte(rgb[2]);
    p[1] = SGChannelToByte(rgb[1]);
    p[2] = SGChannelToByte(rgb[0]);
  }
}

void cImageData::SetPixelARGB(uint32 x, uint32 y, const float32 argb[4], uint32 level) {
  if (mnFormat != kImageFormatA8R8G8B8) return;
  cLevelInfo& l = Level(level);
  uint8* p = l.mBytes.data() + size_t(y) * l.mnPitch + x * 4;
  // The argument runs alpha, red, green, blue while memory holds blue, green, red, alpha, so the
  // order is exactly reversed.
  p[0] = SGChannelToByte(argb[3]);
  p[1] = SGChannelToByte(argb[2]);
  p[2] = SGChannelToByte(argb[1]);
  p[3] = SGChannelToByte(argb[0]);
}

// Leaves the colour bytes alone. Formats other than A8R8G8B8 and A8 are not changed.
void cImageData::SetPixelAlpha(uint32 x, uint32 y, float32 a, uint32 level) {
  cLevelInfo& l = Level(level);
  if (mnFormat == kImageFormatA8R8G8B8)
    l.mBytes[size_t(y) * l.mnPitch + x * 4 + 3] = SGChannelToByte(a);
  else if (mnFormat == kImageFormatA8)
    l.mBytes[size_t(y) * l.mnPitch + x] = SGChannelToByte(a);
}

void cImageData::GetPixelRGB(uint32 x, uint32 y, uint32 level, float32 rgb[3]) const {
  // Formats that aren't read below report white; block-compressed levels are not decoded for this.
  rgb[0] = rgb[1] = rgb[2] = 1.0f;
  const cLevelInfo& l = Level(level);
  if (mnFormat == kImageFormatA8R8G8B8 || mnFormat == kImageFormatR8G8B8) {
    const uint8* p = l.mBytes.data() + size_t(y) * l.mnPitch + x * (mnFormat == kImageFormatA8R8G8B8 ? 4 : 3);
    rgb[0] = SGByteToChannel(p[2]);
    rgb[1] = SGByteToChannel(p[1]);
    rgb[2] = SGByteToChannel(p[0]);
  }
}

void cImageData::GetPixelARGB(uint32 x, uint32 y, uint32 level, float32 argb[4]) const {
  argb[0] = argb[1] = argb[2] = argb[3] = 1.0f;
  if (mnFormat != kImageFormatA8R8G8B8 && mnFormat != kImageFormatR8G8B8) return;
  // Passing argb + 1 puts red, green and blue into slots 1 to 3. Slot 0 keeps its 1.0 unless the
  // format stores alpha.
  GetPixelRGB(x, y, level, argb + 1);
  if (mnFormat == kImageFormatA8R8G8B8) {
    const cLevelInfo& l = Level(level);
    argb[0] = SGByteToChannel(l.mBytes[size_t(y) * l.mnPitch + x * 4 + 3]);
  }
}

float32 cImageData::GetPixelAlpha(uint32 x, uint32 y, uint32 level) const {
  const cLevelInfo& l = Level(level);
  if (mnFormat == kImageFormatA8R8G8B8) return SGByteToChannel(l.mBytes[size_t(y) * l.mnPitch + x * 4 + 3]);
  if (mnFormat == kImageFormatA8) return SGByteToChannel(l.mBytes[size_t(y) * l.mnPitch + x]);
  return 1.0f;
}

// A negative level fills the whole chain of the current element; other elements stay as they are.
// Only A8R8G8B8 and R8G8B8 are painted.
void cImageData::FillARGB(const float32 argb[4], sint32 level) {
  if (mElements.empty()) return;
  const uint8 b = SGChannelToByte(argb[3]), g = SGChannelToByte(argb[2]), r = SGChannelToByte(argb[1]),
              a = SGChannelToByte(argb[0]);
  auto fill = [&](cLevelInfo& l) {
    tSGLevelBytes& bytes = l.mBytes;
    if (mnFormat == kImageFormatA8R8G8B8) {
      // Runs over the buffer without regard to rows, which works because levels built here have no
      // padding between them.
      for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        bytes[i] = b;
        bytes[i + 1] = g;
        bytes[i + 2] = r;
        bytes[i + 3] = a;
      }
    } else if (mnFormat == kImageFormatR8G8B8) {
      for (size_t i = 0; i + 3 <= bytes.size(); i += 3) {
        bytes[i] = b;
        bytes[i + 1] = g;
        bytes[i + 2] = r;
      }
    }
  };
  if (level < 0) {
    for (auto& l : Element().mLevels) fill(*l);
  } else {
    fill(Level(uint32(level)));
  }
}

void cImageData::FillRGB(const float32 rgb[3], sint32 level) {
  // Fills with full alpha, so a 32-bit level becomes opaque.
  const float32 argb[4] = {1.0f, rgb[0], rgb[1], rgb[2]};
  FillARGB(argb, level);
}

// ---------------------------------------------------------------- mips, conversion

void cImageData::GenerateMipmaps() {
  if (mElements.empty() || Element().mLevels.empty()) return;
  cImageElement& e = Element();
  // This reference keeps the top level alive while BuildLevelChain empties the chain.
  cJQRefPtr<cLevelInfo> top = e.mLevels[0];
  // 32 is more than any chain can need, so the size alone ends it. A side that isn't a power of
  // two leaves just level 0.
  BuildLevelChain(e, top->mnWidth, top->mnHeight, 32, mnFormat);
  e.mLevels[0] = top;  // level 0 keeps its pixels
  // Each level is made from the top one and not from its predecessor, so rounding and block
  // compression losses don't add up down the chain.
  for (size_t i = 1; i < e.mLevels.size(); ++i) SGCopyLevel(*top, mnFormat, *e.mLevels[i], mnFormat);
}

bool cImageData::ConvertFormat(uint32 format) {
  if (format == mnFormat) return true;
  const uint32 from = mnFormat;
  const bool colour = from == 1 || from == 2 || from == 3 || from == 4 || from == 5 || from == 8;
  const bool luminance = from == kImageFormatL8 || from == kImageFormatL16;
  // Colour formats convert to codes 1 to 8, and luminance formats only to a normal map. Everything
  // else, including any conversion from a normal map, is refused before anything has changed.
  if (!(colour && format >= 1 && format <= 8) && !(luminance && format == kImageFormatNormalMap)) return false;
  mnFormat = format;
  for (cImageElement& e : mElements) {
    if (e.mLevels.empty()) continue;
    // Holds the old levels as the source while the chain is rebuilt. A clone that shares them
    // keeps its pixels and format.
    std::deque<cJQRefPtr<cLevelInfo>> old = e.mLevels;
    // The new levels are fresh objects, so names and the stored-by-name flag don't carry over from
    // the old ones.
    BuildLevelChain(e, old[0]->mnWidth, old[0]->mnHeight, uint32(old.size()), format);
    // Both lengths are tested because the rebuilt chain can be shorter than the old one, for
    // instance when a side isn't a power of two.
    for (size_t i = 0; i < e.mLevels.size() && i < old.size(); ++i) {
      if (colour)
        SGCopyLevel(*old[i], from, *e.mLevels[i], format);
      else
        SGComputeNormalMap(*old[i], from, *e.mLevels[i], e.mfAmplitude);
    }
  }
  return true;
}
