#pragma once
// A small S3TC block decoder written from the texture format as the graphics
// hardware reads it, kept apart from every decoder of the program so that the
// encoders' blocks are checked against what a card shows, not against our
// own reading of them:
// - 16-bit end colours little-endian, 5:6:5 (red in bits 11-15), widened by
//   bit replication;
// - DXT1: colour 0 > colour 1 gives four opaque colours (the two thirds
//   between them), otherwise three colours and index 3 transparent black;
// - DXT3 and DXT5: the colour half always has four colours, whatever the
//   order of its end colours;
// - indices 2 bits per pixel, rows top to bottom, a row's first pixel in the
//   lowest bits of its byte;
// - DXT3 alpha: 4 bits per pixel, two bytes per row, a byte's low nibble
//   first, times 17;
// - DXT5 alpha: a0, a1, then 48 bits of 3-bit indices, lowest bits first;
//   a0 > a1 gives eight values, otherwise six plus 0 and 255.
#include <array>
#include <cstdint>

namespace s3tc {

enum class Kind { kDXT1, kDXT3, kDXT5 };

// One pixel: blue, green, red, alpha.
using Pixel = std::array<int, 4>;

inline int Replicate5(int v) { return (v << 3) | (v >> 2); }
inline int Replicate6(int v) { return (v << 2) | (v >> 4); }

inline Pixel Colour565(unsigned c) {
  return {Replicate5(int(c & 31)), Replicate6(int((c >> 5) & 63)), Replicate5(int(c >> 11)), 255};
}

// The 16 pixels of one block, row by row.
inline std::array<Pixel, 16> DecodeBlock(Kind kind, const uint8_t* block) {
  const uint8_t* colour = kind == Kind::kDXT1 ? block : block + 8;
  const unsigned c0 = colour[0] | unsigned(colour[1]) << 8, c1 = colour[2] | unsigned(colour[3]) << 8;
  Pixel table[4] = {Colour565(c0), Colour565(c1), {}, {}};
  const bool four = kind != Kind::kDXT1 || c0 > c1;
  for (int k = 0; k < 3; ++k) {
    const int a = table[0][k], z = table[1][k];
    if (four) {
      table[2][k] = (2 * a + z + 1) / 3;
      table[3][k] = (a + 2 * z + 1) / 3;
    } else {
      table[2][k] = (a + z + 1) / 2;
      table[3][k] = 0;
    }
  }
  table[2][3] = 255;
  table[3][3] = four ? 255 : 0;
  std::array<Pixel, 16> out;
  for (int p = 0; p < 16; ++p) out[p] = table[(colour[4 + p / 4] >> (2 * (p % 4))) & 3];
  if (kind == Kind::kDXT3) {
    for (int p = 0; p < 16; ++p) out[p][3] = ((block[p / 2] >> (4 * (p % 2))) & 15) * 17;
  } else if (kind == Kind::kDXT5) {
    const int a0 = block[0], a1 = block[1];
    int alpha[8] = {a0, a1};
    if (a0 > a1) {
      for (int i = 1; i <= 6; ++i) alpha[1 + i] = ((7 - i) * a0 + i * a1 + 3) / 7;
    } else {
      for (int i = 1; i <= 4; ++i) alpha[1 + i] = ((5 - i) * a0 + i * a1 + 2) / 5;
      alpha[6] = 0;
      alpha[7] = 255;
    }
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
    for (int p = 0; p < 16; ++p) out[p][3] = alpha[(bits >> (3 * p)) & 7];
  }
  return out;
}

inline int BlockBytes(Kind kind) { return kind == Kind::kDXT1 ? 8 : 16; }

// Pixel (x, y) of a level of rows of blocks `pitch` bytes apart.
inline Pixel DecodePixel(Kind kind, const uint8_t* level, unsigned pitch, unsigned x, unsigned y) {
  const uint8_t* block = level + size_t(y / 4) * pitch + size_t(x / 4) * BlockBytes(kind);
  return DecodeBlock(kind, block)[(y % 4) * 4 + x % 4];
}

}  // namespace s3tc
