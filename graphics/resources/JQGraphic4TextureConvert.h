#pragma once
// The library's own texture paths, tried before D3DX: a converter that copies matching mip
// levels between two textures and fills the remaining levels by filtering packed pixels in the
// CPU (box and four-tap filters), decoders of the three block-compressed formats, and a
// normal-map generator. Each returns false for what it does not handle, so that the caller
// can fall back to D3DX.
#include <vector>

#include "graphics/resources/JQGraphic4Resource.h"

// Per-channel rounding-up average of two packed pixels: (a | b) - ((a ^ b) >> 1 & mask).
constexpr uint32 kJQMask8888 = 0x7F7F7F7Fu;
constexpr uint32 kJQMask2101010 = 0x5FF7FDFFu;
inline uint32 JQAveragePacked(uint32 a, uint32 b, uint32 mask) { return (a | b) - (((a ^ b) >> 1) & mask); }

// Row filters: `in` has 2n pixels (n outputs), or 1 pixel (copied). Four-tap weights 1 3 3 1
// over 8 with the edge pixels mirrored.
void JQBoxRowPacked(uint32* out, const uint32* in, uint32 inWidth, uint32 mask);
void JQFourTapRowPacked(uint32* out, const uint32* in, uint32 inWidth, uint32 mask);
void JQBoxRow8(uint8* out, const uint8* in, uint32 inWidth);
void JQFourTapRow8(uint8* out, const uint8* in, uint32 inWidth);
// Vertical steps over rows already halved (n pixels each).
void JQBoxColumnPacked(uint32* out, const uint32* r0, const uint32* r1, uint32 n, uint32 mask);
void JQFourTapColumnPacked(uint32* out, const uint32* r0, const uint32* r1, const uint32* r2, const uint32* r3,
                           uint32 n, uint32 mask);
void JQBoxColumn8(uint8* out, const uint8* r0, const uint8* r1, uint32 n);
void JQFourTapColumn8(uint8* out, const uint8* r0, const uint8* r1, const uint8* r2, const uint8* r3, uint32 n);

// One level of working pixels (packed 32-bit or 8-bit) in memory.
struct sJQWorkLevel {
  uint32 width = 0, height = 0, bytesPerPixel = 4;
  std::vector<uint8> pixels;  // rows of width x bytesPerPixel bytes
  uint8* Row(uint32 y) { return pixels.data() + size_t(y) * width * bytesPerPixel; }
  const uint8* Row(uint32 y) const { return pixels.data() + size_t(y) * width * bytesPerPixel; }
};
// The next level: (width + 1) / 2 x (height + 1) / 2. Family: 0 8:8:8:8, 1 2:10:10:10, 2 8-bit.
void JQFilterLevel(const sJQWorkLevel& in, sJQWorkLevel* out, uint32 family, bool fourTap);

// Block decoders: one 4 x 4 block into 16 A8R8G8B8 pixels, row by row.
void JQDecodeDXT1Block(const uint8* block, uint32 out[16]);
void JQDecodeDXT3Block(const uint8* block, uint32 out[16]);
void JQDecodeDXT5Block(const uint8* block, uint32 out[16]);
// Tests and benchmarks set this to run the portable decoder instead of the AVX2 one.
extern bool gJQPortableBlockDecoding;
// A whole locked compressed level into a locked A8R8G8B8 level: pixels are written only
// inside the destination lock; a source lock shorter or narrower than the destination's
// block grid is refused (false).
bool DecodeDXT1Surface(const cJQGraphic4SurfaceLock& source, const cJQGraphic4SurfaceLock& destination);
bool DecodeDXT3Surface(const cJQGraphic4SurfaceLock& source, const cJQGraphic4SurfaceLock& destination);
bool DecodeDXT5Surface(const cJQGraphic4SurfaceLock& source, const cJQGraphic4SurfaceLock& destination);

// Row copier between two surfaces' formats: 0 none, 1 plain copy (same format), 2 R8G8B8 into
// a 32-bit 8:8:8 format (B, G, R, 255), offered only when conversion is allowed.
uint32 GetRowConverter(cIJQGraphic4Surface* source, cIJQGraphic4Surface* destination, bool allowConversion);

// Copies matching levels and filters the rest; source and destination may be the same
// texture (then the levels below level 0 are rebuilt). Block-compressed levels are decoded,
// filtered in A8R8G8B8 and compressed again through the image utility. False for what it does
// not handle.
bool ConvertTexture(cIJQGraphic4Texture* source, cIJQGraphic4Texture* destination, bool fourTap);

// The normal-map table of an amplitude: its shift e and 16384 entries of four 16-bit words,
// built from the amplitude's magnitude; `sign` is -1 for a negative amplitude, whose relief
// the row kernel turns inside out.
struct sJQNormalMapTable {
  sint32 shift = 0;
  sint32 sign = 1;
  std::vector<uint16> entries;  // 4 per entry
};
void JQBuildNormalMapTable(float amplitude, sJQNormalMapTable* table);
// One row of the normal map from the height rows above, at and below (only above and below
// are read), wrapping at the row's ends.
void JQNormalMapRow(uint32* out, const uint8* above, const uint8* below, uint32 width, const sJQNormalMapTable& table);
// A height texture (L8) into a normal-map texture (32-bit 8:8:8, same level-0 size and level
// count); false otherwise.
bool GenerateNormalMap(cIJQGraphic4Texture* height, cIJQGraphic4Texture* normalMap, float amplitude);
