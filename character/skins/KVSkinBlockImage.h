#pragma once
// The block image of the diffuse skin composite: the composite held as 4 by 4
// pixel blocks, each either a DXT1 colour block or decoded to 32-bit ARGB.
// The base layer fills it, each further layer is blended in block by block,
// and at the end the decoded blocks are encoded to DXT1 again. A block no
// translucent layer pixel touches is never decoded; a block a compressed
// layer covers opaquely takes the layer's block unchanged.
//
// The pixel kernels (colour expansion, mixes, DXT decoding, the four-colour
// conversion, alpha weights and the two-channel blend) are here too, so that
// tests and the compositing share them.
#include <cstddef>
#include <memory>
#include <vector>

#include "framework/core/JQTypes.h"

class cImageData;

namespace kvskinblock {

// 5-6-5 colour to opaque ARGB, each channel widened by repeating its top bits.
uint32 Expand565(uint16 colour);
// Per channel (all four): (85 x + 171 y + 128) >> 8.
uint32 MixThird(uint32 x, uint32 y);
// Per channel: the rounded-up mean of x and y.
inline uint32 MixHalf(uint32 x, uint32 y) { return (x | y) - (((x ^ y) >> 1) & 0x7F7F7F7Fu); }

// An 8-byte DXT1 colour block into 16 ARGB pixels (pixel k at row k / 4,
// column k % 4). `fourColour`: always the four-colour palette (the colour
// part of DXT3 and DXT5 blocks); otherwise colour 0 <= colour 1 selects the
// three-colour palette with transparent black.
void DecodeColourBlock(const uint8* block, uint32 pixels[16], bool fourColour);
// A DXT3/DXT5 colour part as a DXT1 block that decodes to the same colours
// in DXT1's four-colour mode.
void ToFourColour(const uint8* colourPart, uint8 out[8]);

// The weight of an alpha value: a + (a >> 7), 0 to 256.
inline uint32 AlphaWeight(uint32 alpha) { return alpha + (alpha >> 7); }
// The weights of the sixteen 4-bit DXT3 alphas.
extern const uint32 kDXT3Weights[16];
// The eight weights of a DXT5 alpha block's endpoints, in 16.16 steps.
void DXT5Weights(uint8 a0, uint8 a1, uint32 weights[8]);

// D + floor((w (S - D) + 128) / 256) in each channel, w from 0 to 256; two
// channels per 32-bit word.
inline uint32 BlendPixel(uint32 d, uint32 s, uint32 w) {
  const uint32 keep = 256 - w;
  const uint32 rb = (((d & 0x00FF00FFu) * keep + (s & 0x00FF00FFu) * w + 0x00800080u) >> 8) & 0x00FF00FFu;
  const uint32 ag = (((d >> 8) & 0x00FF00FFu) * keep + ((s >> 8) & 0x00FF00FFu) * w + 0x00800080u) & 0xFF00FF00u;
  return rb | ag;
}

}  // namespace kvskinblock

// A level of a texture image as the block image reads it.
struct sKVSkinLevel {
  uint32 format = 0;  // the texture image's format code
  uint32 width = 0, height = 0, pitch = 0;
  const uint8* data = nullptr;
  size_t size = 0;  // bytes at data
};

class cKVSkinBlockImage {
 public:
  // Sides above this are refused (the texture images' own limit).
  static constexpr uint32 kMaxSide = 8192;

  // Sizes the image from the level and fills it from the level's pixels by
  // its format code. A level whose data are too short for its size, or one
  // of another code, leaves the blocks zero (opaque black).
  void InitFromLevel(cImageData* image, uint32 level);
  void InitFromLevel(const sKVSkinLevel& level);
  // Blends a layer level of the same block size into the image; a level of
  // another block size, of another code or with too little data does nothing.
  void BlendLevel(cImageData* image, uint32 level);
  void BlendLevel(const sKVSkinLevel& level);
  // When the level is exactly 4 x blocks across by 4 x blocks down and the
  // image is DXT1: encodes the decoded blocks and copies the compressed
  // blocks into the level; true when written.
  bool WriteToLevel(cImageData* image, uint32 level);
  // The same into a DXT1 buffer of block count x 8 bytes.
  bool WriteTo(uint8* out, size_t size);
  // Re-encodes every flagged block (by runs of flagged blocks of a block
  // row, with the image library's fast DXT1 encoder: the blocks the image
  // utility's copy of the pixels without alpha into a DXT1 memory surface
  // gives) and clears its flag. True: the encoding itself cannot fail.
  bool EncodeDecodedBlocks();
  void FreeBuffers();

  uint32 GetBlocksAcross() const { return mnAcross; }
  uint32 GetBlocksDown() const { return mnDown; }
  uint32 GetBlockCount() const { return mnCount; }
  uint32 GetDecodedCount() const { return mnDecoded; }
  bool IsDecoded(uint32 block) const { return (mFlags[block >> 5] >> (block & 31)) & 1; }
  const uint8* GetCompressedBlock(uint32 block) const { return &mCompressed[size_t(block) * 8]; }
  // The pixel block; meaningful only while IsDecoded(block).
  const uint32* GetDecodedBlock(uint32 block) const { return &mDecoded[size_t(block) * 16]; }
  // The 16 pixels of a block as it stands (decoding a compressed one).
  void GetBlockPixels(uint32 block, uint32 pixels[16]) const;

 private:
  bool Size(uint32 width, uint32 height);
  void SetFlag(uint32 block) { mFlags[block >> 5] |= 1u << (block & 31); }
  void ClearFlag(uint32 block) { mFlags[block >> 5] &= ~(1u << (block & 31)); }
  // Decodes the compressed block into its pixel block when not decoded yet.
  void EnsureDecoded(uint32 block);
  // The compressed block replaced: a decoded block is dropped.
  void Replace(uint32 block, const uint8* colourBlock);
  // The block's 4 x 4 pixels from a 32-bit or 24-bit level, pixels past the
  // level's right or bottom edge repeating the edge pixel.
  static void ReadPixels(const sKVSkinLevel& level, uint32 bx, uint32 by, uint32 bytesPerPixel, uint32 out[16]);
  static bool HasPixelBytes(const sKVSkinLevel& level, uint32 bytesPerPixel);

  uint32 mnAcross = 0, mnDown = 0, mnCount = 0, mnDecoded = 0;
  std::vector<uint8> mCompressed;
  // Left uninitialised when sized: a pixel block is read only once its flag
  // is set, and setting it writes all sixteen pixels first.
  std::unique_ptr<uint32[]> mDecoded;
  std::vector<uint32> mFlags;
};
