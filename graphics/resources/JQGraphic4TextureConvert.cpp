/*
 * Fills a destination texture's mip chain on the CPU and derives normal maps from height textures.
 * ConvertTexture copies source levels of matching size where it can, then makes each remaining
 * level by halving the one before it, with block-compressed data decoded first and compressed
 * again afterwards. Work levels carry tightly packed pixels between these steps, and a surface
 * lock lasts only while one level is copied, read or written, so a level just written can be
 * locked again. GenerateNormalMap builds one lookup table per call and runs the row kernel over
 * each level. A false return can leave earlier destination levels already written.
 */
#include "graphics/resources/JQGraphic4TextureConvert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

#include "graphics/device/JQGraphic4PixelFormat.h"
#include "graphics/resources/JQGraphic4ImageUtility.h"
#include "graphics/resources/JQGraphic4MemorySurface.h"

using namespace nJQD3D9;

// ---- Row and column filters -------------------------------------------------------------------
void JQBoxRowPacked(uint32* out, const uint32* in, uint32 inWidth, uint32 mask) {
  if (inWidth < 2) {
    out[0] = in[0];
    return;
  }
  // The count rounds down, so an odd width above 1 would leave its last pixel unread.
  // ConvertTexture admits only power-of-two sizes, which stay even until they reach 1.
  const uint32 n = inWidth / 2;
  for (uint32 i = 0; i < n; ++i) out[i] = JQAveragePacked(in[2 * i], in[2 * i + 1], mask);
}

// Builds the 1 3 3 1 weights from packed averages alone, so no channel needs extra bits. Each
// average rounds up, and the nesting adds those roundings: taps 1, 0, 0, 0 give 1 here, while
// JQFourTapRow8 gives (1 + 4) >> 3 = 0.
void JQFourTapRowPacked(uint32* out, const uint32* in, uint32 inWidth, uint32 mask) {
  if (inWidth < 2) {
    out[0] = in[0];
    return;
  }
  const uint32 n = inWidth / 2;
  // Two input pixels have no outer neighbours to mirror separately: the edge formulas below would
  // read in[2] and in[2 * n - 3], both outside the row. The plain average is used instead.
  if (n == 1) {
    out[0] = JQAveragePacked(in[0], in[1], mask);
    return;
  }
  // Averaging outer with inner gives half of each, and averaging that with inner again gives 3/4
  // inner and 1/4 outer. As inner and outer are themselves averages of two pixels, the final
  // weights are 3/8, 3/8, 1/8 and 1/8.
  const auto tap = [mask](uint32 o0, uint32 c0, uint32 c1, uint32 o1) {
    const uint32 inner = JQAveragePacked(c0, c1, mask);
    const uint32 outer = JQAveragePacked(o0, o1, mask);
    return JQAveragePacked(inner, JQAveragePacked(outer, inner, mask), mask);
  };
  // Mirroring is about the centre of the edge pixel: index -1 becomes 1 here, and index 2n becomes
  // 2n - 2 for the last output.
  out[0] = tap(in[1], in[0], in[1], in[2]);
  for (uint32 i = 1; i + 1 < n; ++i) out[i] = tap(in[2 * i - 1], in[2 * i], in[2 * i + 1], in[2 * i + 2]);
  out[n - 1] = tap(in[2 * n - 3], in[2 * n - 2], in[2 * n - 1], in[2 * n - 2]);
}

void JQBoxRow8(uint8* out, const uint8* in, uint32 inWidth) {
  if (inWidth < 2) {
    out[0] = in[0];
    return;
  }
  const uint32 n = inWidth / 2;
  // The operands are promoted to int, so the sum cannot wrap at 8 bits. Adding 1 rounds halves up
  // as the packed average does: 3 and 4 give 4.
  for (uint32 i = 0; i < n; ++i) out[i] = uint8((in[2 * i] + in[2 * i + 1] + 1) >> 1);
}

void JQFourTapRow8(uint8* out, const uint8* in, uint32 inWidth) {
  if (inWidth < 2) {
    out[0] = in[0];
    return;
  }
  const uint32 n = inWidth / 2;
  if (n == 1) {
    out[0] = uint8((in[0] + in[1] + 1) >> 1);
    return;
  }
  // The mirrored tap falls on a pixel already in the window, so its weight is added there: in[1]
  // counts 1 + 3 = 4 and the weights become 3, 4, 1. They still sum to 8, so a constant row keeps
  // its value.
  out[0] = uint8((3 * in[0] + 4 * in[1] + in[2] + 4) >> 3);
  for (uint32 i = 1; i + 1 < n; ++i)
    out[i] = uint8((in[2 * i - 1] + 3 * in[2 * i] + 3 * in[2 * i + 1] + in[2 * i + 2] + 4) >> 3);
  out[n - 1] = uint8((in[2 * n - 3] + 4 * in[2 * n - 2] + 3 * in[2 * n - 1] + 4) >> 3);
}

void JQBoxColumnPacked(uint32* out, const uint32* r0, const uint32* r1, uint32 n, uint32 mask) {
  for (uint32 i = 0; i < n; ++i) out[i] = JQAveragePacked(r0[i], r1[i], mask);
}

// Uses the same nested averages as the row filter, with r1 and r2 as the inner pair, so both
// directions weigh and round alike.
void JQFourTapColumnPacked(uint32* out, const uint32* r0, const uint32* r1, const uint32* r2, const uint32* r3,
                           uint32 n, uint32 mask) {
  for (uint32 i = 0; i < n; ++i) {
    const uint32 b = JQAveragePacked(r1[i], r2[i], mask);
    const uint32 d = JQAveragePacked(r0[i], r3[i], mask);
    out[i] = JQAveragePacked(b, JQAveragePacked(b, d, mask), mask);
  }
}

void JQBoxColumn8(uint8* out, const uint8* r0, const uint8* r1, uint32 n) {
  for (uint32 i = 0; i < n; ++i) out[i] = uint8((r0[i] + r1[i] + 1) >> 1);
}

void JQFourTapColumn8(uint8* out, const uint8* r0, const uint8* r1, const uint8* r2, const uint8* r3, uint32 n) {
  for (uint32 i = 0; i < n; ++i) out[i] = uint8((3 * r1[i] + 3 * r2[i] + r0[i] + r3[i] + 4) >> 3);
}

// Halves each source row first and then combines the halved rows vertically, which keeps the
// column step at n pixels. The input and output levels must be different objects, because the
// output is resized before the input is read.
void JQFilterLevel(const sJQWorkLevel& in, sJQWorkLevel* out, uint32 family, bool fourTap) {
  const uint32 w = in.width, h = in.height, bpp = in.bytesPerPixel;
  // Rounding up keeps a side of 1 at 1, so a 4 x 1 level goes to 2 x 1 and then 1 x 1.
  out->width = (w + 1) / 2;
  out->height = (h + 1) / 2;
  out->bytesPerPixel = bpp;
  out->pixels.resize(size_t(out->width) * out->height * bpp);
  const uint32 n = out->width;
  // The mask clears the top bit of each channel after the shift, where the neighbouring channel's
  // lowest bit would land. The 2:10:10:10 mask therefore has bits 9, 19, 29 and 31 clear. The
  // 8-bit family does not use it.
  const uint32 mask = family == 1 ? kJQMask2101010 : kJQMask8888;
  const auto halve = [&](uint8* dst, const uint8* src) {
    if (family == 2) {
      (fourTap ? JQFourTapRow8 : JQBoxRow8)(dst, src, w);
    } else {
      (fourTap ? JQFourTapRowPacked : JQBoxRowPacked)(reinterpret_cast<uint32*>(dst),
                                                       reinterpret_cast<const uint32*>(src), w, mask);
    }
  };
  // A single row has nothing to combine vertically, and the mirroring below would ask for row 1 or
  // row -1, so only the width is halved.
  if (h < 2) {
    halve(out->Row(0), in.Row(0));
    return;
  }
  // Halved rows kept in a ring by source row (four-tap reads rows 2y-1 .. 2y+2, mirrored).
  std::vector<uint8> ring(size_t(4) * n * bpp);
  // Holds the source row number that each slot contains; -1 marks an empty slot, which no row
  // number equals after mirroring.
  sint32 ringRow[4] = {-1, -1, -1, -1};
  // Returns a halved source row and computes it only if its slot holds another row. Successive
  // four-tap windows share two rows (1 to 4, then 3 to 6), so the cache spares the second halving.
  // The pointer stays valid until another row takes the same slot.
  const auto halvedRow = [&](sint32 y) -> const uint8* {
    // Rows mirror like columns: -1 becomes 1 and h becomes h - 2. With h = 2 the window -1, 0, 1,
    // 2 turns into 1, 0, 1, 0, which still needs just two slots.
    if (y < 0) y = 1;
    if (y >= sint32(h)) y = sint32(h) - 2;
    uint8* slot = ring.data() + size_t(y & 3) * n * bpp;
    if (ringRow[y & 3] != y) {
      halve(slot, in.Row(uint32(y)));
      ringRow[y & 3] = y;
    }
    return slot;
  };
  for (uint32 y = 0; y < out->height; ++y) {
    const sint32 s = sint32(2 * y);
    if (!fourTap) {
      const uint8* r0 = halvedRow(s);
      const uint8* r1 = halvedRow(s + 1);
      if (family == 2)
        JQBoxColumn8(out->Row(y), r0, r1, n);
      else
        JQBoxColumnPacked(reinterpret_cast<uint32*>(out->Row(y)), reinterpret_cast<const uint32*>(r0),
                          reinterpret_cast<const uint32*>(r1), n, mask);
    } else {
      // The four rows of a window are four consecutive rows (mirrored at the edges), so they
      // never share a ring slot.
      const uint8* rows[4];
      // All four pointers are gathered before any is used, so none of these calls may overwrite a
      // slot returned by an earlier one.
      for (int k = 0; k < 4; ++k) rows[k] = halvedRow(s - 1 + k);
      if (family == 2)
        JQFourTapColumn8(out->Row(y), rows[0], rows[1], rows[2], rows[3], n);
      else
        JQFourTapColumnPacked(reinterpret_cast<uint32*>(out->Row(y)), reinterpret_cast<const uint32*>(rows[0]),
                              reinterpret_cast<const uint32*>(rows[1]), reinterpret_cast<const uint32*>(rows[2]),
                              reinterpret_cast<const uint32*>(rows[3]), n, mask);
    }
  }
}

// ---- Block decoders -----------------------------------------------------------------------------
bool gJQPortableBlockDecoding = false;

namespace {

// Widens each channel by repeating its high bits in the low ones, so 0 stays 0 and the maximum
// becomes 255. A red of 16 gives 128 | 4 = 132.
[[gnu::always_inline]] inline uint32 Expand565(uint16 c) {
  const uint32 r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}

// The weights must sum to 256 for the shift by 8 to restore the range; 128 rounds to nearest.
// Mixing 255 and 0 with 171 and 85 gives (43605 + 128) >> 8 = 170. Input alpha is ignored and the
// result is opaque.
[[gnu::always_inline]] inline uint32 Mix(uint32 a, uint32 b, uint32 wa, uint32 wb) {
  const uint32 r = (wa * ((a >> 16) & 0xFF) + wb * ((b >> 16) & 0xFF) + 128) >> 8;
  const uint32 g = (wa * ((a >> 8) & 0xFF) + wb * ((b >> 8) & 0xFF) + 128) >> 8;
  const uint32 bl = (wa * (a & 0xFF) + wb * (b & 0xFF) + 128) >> 8;
  return 0xFF000000u | (r << 16) | (g << 8) | bl;
}

[[gnu::always_inline]] inline void Palette(const uint8* block, uint32 palette[4], bool allowThreeColour) {
  const uint16 c0 = uint16(block[0] | (block[1] << 8)), c1 = uint16(block[2] | (block[3] << 8));
  palette[0] = Expand565(c0);
  palette[1] = Expand565(c1);
  // The order of the two raw 565 values selects the mode, so they are compared before expansion.
  // Equal values take the three-colour branch. DXT3 and DXT5 carry alpha separately and pass
  // false, which keeps them in four-colour mode whatever the order.
  if (!allowThreeColour || c0 > c1) {
    palette[2] = Mix(palette[0], palette[1], 171, 85);
    palette[3] = Mix(palette[0], palette[1], 85, 171);
  } else {
    palette[2] = JQAveragePacked(palette[0], palette[1], kJQMask8888);
    palette[3] = 0;  // transparent black
  }
}

// Assembles the 32 index bits from single bytes, so the result does not depend on alignment or
// byte order. Pixel 0 sits in the lowest two bits and each row takes one byte.
inline uint32 IndexBits(const uint8* block) {
  return uint32(block[4]) | (uint32(block[5]) << 8) | (uint32(block[6]) << 16) | (uint32(block[7]) << 24);
}

void DecodeColours(const uint8* block, uint32 out[16], bool allowThreeColour) {
  uint32 palette[4];
  Palette(block, palette, allowThreeColour);
  const uint32 bits = IndexBits(block);
  for (int i = 0; i < 16; ++i) out[i] = palette[(bits >> (2 * i)) & 3];
}

// Alpha values of a DXT5 block's two endpoints.
[[gnu::always_inline]] inline void AlphaPalette(uint32 a0, uint32 a1, uint32 alpha[8]) {
  // Both modes computed and one picked without a branch (the mode of noisy data is random).
  const uint32 six = a0 > a1 ? ~0u : 0u;
  alpha[0] = a0;
  alpha[1] = a1;
  // The interpolated values fill entries 2 to 5 in both modes, with half the divisor added to
  // round to nearest. For 255 and 0, entry 2 is (1530 + 3) / 7 = 219; for 0 and 255 the five-value
  // mode gives (255 + 2) / 5 = 51.
  for (uint32 k = 1; k <= 4; ++k) {
    const uint32 seven = (a0 * (7 - k) + a1 * k + 3) / 7, five = (a0 * (5 - k) + a1 * k + 2) / 5;
    alpha[1 + k] = (seven & six) | (five & ~six);
  }
  alpha[6] = ((2 * a0 + 5 * a1 + 3) / 7) & six;                   // five-value mode: 0
  alpha[7] = (((a0 + 6 * a1 + 3) / 7) & six) | (255u & ~six);     // five-value mode: 255
}

}  // namespace

void JQDecodeDXT1Block(const uint8* block, uint32 out[16]) { DecodeColours(block, out, true); }

void JQDecodeDXT3Block(const uint8* block, uint32 out[16]) {
  DecodeColours(block + 8, out, false);
  for (int i = 0; i < 16; ++i) {
    // Two pixels share a byte, with the even one in the low nibble. Multiplying by 17 repeats the
    // nibble, so 15 becomes 255 and 8 becomes 136.
    const uint32 a = (block[i / 2] >> ((i & 1) * 4)) & 15;
    out[i] = (out[i] & 0x00FFFFFFu) | ((a * 17) << 24);
  }
}

void JQDecodeDXT5Block(const uint8* block, uint32 out[16]) {
  DecodeColours(block + 8, out, false);
  uint32 alpha[8];
  AlphaPalette(block[0], block[1], alpha);
  uint64_t bits = 0;
  // The sixteen 3-bit indices fill six bytes and cross byte borders, so they are joined into one
  // 48-bit value before any is extracted.
  for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) out[i] = (out[i] & 0x00FFFFFFu) | (alpha[(bits >> (3 * i)) & 7] << 24);
}

namespace {

// One whole block written straight into four destination rows.
template <int kKind>
[[gnu::always_inline]] inline void DecodeBlockRows(const uint8* block, uint8* top, size_t pitch) {
  // In the two 16-byte kinds the alpha data occupies the first 8 bytes and the colour block
  // follows it.
  const uint8* colour = kKind == 1 ? block : block + 8;
  uint32 palette[4];
  Palette(colour, palette, kKind == 1);
  const uint32 bits = IndexBits(colour);
  if (kKind == 1) {
    for (uint32 y = 0; y < 4; ++y) {
      // Writes 16 bytes in each of four rows, so the caller must have a full 4 x 4 area there.
      // DecodeSurface sends clipped blocks through its own buffer instead.
      uint32* row = reinterpret_cast<uint32*>(top + y * pitch);
      const uint32 b = bits >> (8 * y);
      row[0] = palette[b & 3];
      row[1] = palette[(b >> 2) & 3];
      row[2] = palette[(b >> 4) & 3];
      row[3] = palette[(b >> 6) & 3];
    }
  } else if (kKind == 3) {
    for (uint32 y = 0; y < 4; ++y) {
      uint32* row = reinterpret_cast<uint32*>(top + y * pitch);
      const uint32 b = bits >> (8 * y);
      const uint32 a = uint32(block[2 * y]) | (uint32(block[2 * y + 1]) << 8);
      for (uint32 x = 0; x < 4; ++x)
        row[x] = (palette[(b >> (2 * x)) & 3] & 0x00FFFFFFu) | ((((a >> (4 * x)) & 15) * 17) << 24);
    }
  } else {
    uint32 alpha[8];
    AlphaPalette(block[0], block[1], alpha);
    // Moving alpha to the top byte and clearing it in the colours once per block leaves a single
    // OR for each pixel.
    for (uint32& a : alpha) a <<= 24;
    for (uint32& c : palette) c &= 0x00FFFFFFu;
    uint64_t abits = 0;
    // Loads the whole 8-byte alpha block on a little-endian processor, then drops the two endpoint
    // bytes. The 48 index bits left begin at bit 0, and each row uses 12 of them.
    std::memcpy(&abits, block, 8);
    abits >>= 16;
#pragma GCC unroll 4
    for (uint32 y = 0; y < 4; ++y) {
      uint32* row = reinterpret_cast<uint32*>(top + y * pitch);
      const uint32 b = bits >> (8 * y);
      const uint32 a = uint32(abits >> (12 * y));
      row[0] = palette[b & 3] | alpha[a & 7];
      row[1] = palette[(b >> 2) & 3] | alpha[(a >> 3) & 7];
      row[2] = palette[(b >> 4) & 3] | alpha[(a >> 6) & 7];
      row[3] = palette[(b >> 6) & 3] | alpha[(a >> 9) & 7];
    }
  }
}

// The same with AVX2: eight pixels (two rows) per palette permutation.
template <int kKind>
__attribute__((target("avx2"))) void DecodeBlockRowsAvx2(const uint8* block, uint8* top, size_t pitch) {
  const uint8* colour = kKind == 1 ? block : block + 8;
  uint32 palette[4];
  Palette(colour, palette, kKind == 1);
  const uint32 bits = IndexBits(colour);
  // Eight 2-bit indices cover two rows, so each lane shifts the same 16 index bits by its own
  // pixel's offset.
  const __m256i shifts = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
  // The permutation picks from eight lanes while colour indices reach only 3, so the four colours
  // are simply repeated. The alpha table needs all eight lanes.
  __m256i pal = _mm256_setr_epi32(int(palette[0]), int(palette[1]), int(palette[2]), int(palette[3]),
                                  int(palette[0]), int(palette[1]), int(palette[2]), int(palette[3]));
  __m256i alphaTable = _mm256_setzero_si256();
  uint64_t abits = 0;
  if (kKind != 1) pal = _mm256_and_si256(pal, _mm256_set1_epi32(0x00FFFFFF));
  if (kKind == 5) {
    // Both alpha modes at once: entry i is (a0 w0 + a1 w1 + r) / d with the weights of the
    // mode, divided exactly by multiplying (x / 7 = x * 9363 >> 16 and x / 5 = x * 13108 >> 16
    // for every sum that occurs); the five-value mode ends in 0 and 255.
    const __m256i a0 = _mm256_set1_epi32(block[0]), a1 = _mm256_set1_epi32(block[1]);
    const __m256i seven = _mm256_srli_epi32(
        _mm256_mullo_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(a0, _mm256_setr_epi32(7, 0, 6, 5, 4, 3, 2, 1)),
                                                             _mm256_mullo_epi32(a1, _mm256_setr_epi32(0, 7, 1, 2, 3, 4, 5, 6))),
                                            _mm256_set1_epi32(3)),
                           _mm256_set1_epi32(9363)),
        16);
    __m256i five = _mm256_srli_epi32(
        _mm256_mullo_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(a0, _mm256_setr_epi32(5, 0, 4, 3, 2, 1, 0, 0)),
                                                             _mm256_mullo_epi32(a1, _mm256_setr_epi32(0, 5, 1, 2, 3, 4, 0, 0))),
                                            _mm256_set1_epi32(2)),
                           _mm256_set1_epi32(13108)),
        16);
    // Replaces lanes 6 and 7, whose weights are zero above, with the fixed values 0 and 255.
    five = _mm256_blend_epi32(five, _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 0, 255), 0xC0);
    // The choice is made on the raw endpoint bytes, with equal endpoints taking the five-value
    // mode as in AlphaPalette. The mask is all ones or all zeros in each byte, as the byte-wise
    // blend needs.
    const __m256i sixMode = block[0] > block[1] ? _mm256_set1_epi32(-1) : _mm256_setzero_si256();
    alphaTable = _mm256_slli_epi32(_mm256_blendv_epi8(five, seven, sixMode), 24);
    std::memcpy(&abits, block, 8);
    abits >>= 16;
  }
  for (uint32 half = 0; half < 2; ++half) {
    const __m256i idx =
        _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(int(bits >> (16 * half))), shifts), _mm256_set1_epi32(3));
    __m256i px = _mm256_permutevar8x32_epi32(pal, idx);
    if (kKind == 3) {
      // Four alpha bytes hold the eight nibbles of two rows, so the second half starts at byte 4.
      const uint32 a = uint32(block[4 * half]) | (uint32(block[4 * half + 1]) << 8) | (uint32(block[4 * half + 2]) << 16) |
                       (uint32(block[4 * half + 3]) << 24);
      const __m256i a4 = _mm256_and_si256(
          _mm256_srlv_epi32(_mm256_set1_epi32(int(a)), _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28)),
          _mm256_set1_epi32(15));
      px = _mm256_or_si256(px, _mm256_slli_epi32(_mm256_mullo_epi32(a4, _mm256_set1_epi32(17)), 24));
    } else if (kKind == 5) {
      // Two rows use 24 of the 48 alpha index bits; the bits above them are masked away lane by
      // lane.
      const uint32 a = uint32(abits >> (24 * half));
      const __m256i a3 = _mm256_and_si256(
          _mm256_srlv_epi32(_mm256_set1_epi32(int(a)), _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21)),
          _mm256_set1_epi32(7));
      px = _mm256_or_si256(px, _mm256_permutevar8x32_epi32(alphaTable, a3));
    }
    // The low 128 bits are the upper row of the pair and the high 128 bits the lower one.
    // Unaligned stores are used because the destination rows need not be 16-byte aligned.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(top + (2 * half) * pitch), _mm256_castsi256_si128(px));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(top + (2 * half + 1) * pitch), _mm256_extracti128_si256(px, 1));
  }
}

// The processor is asked once, on the first call, and the answer is kept for later levels.
bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

// A level of a kind: whole blocks straight into the destination rows (with AVX2 where the
// processor has it), the clipped edge blocks through a small buffer.
template <uint32 kBlockBytes, int kKind, void (*kDecode)(const uint8*, uint32*)>
bool DecodeSurface(const cJQGraphic4SurfaceLock& source, const cJQGraphic4SurfaceLock& destination) {
  if (!source.bits || !destination.bits) return false;
  const uint32 w = uint32(destination.right - destination.left), h = uint32(destination.bottom - destination.top);
  // Partly covered blocks count as whole ones in the source grid. A 10 x 6 level needs 3 x 2
  // blocks.
  const uint32 bw = (w + 3) / 4, bh = (h + 3) / 4;
  if (source.rowCount < bh || source.rowBytes < bw * kBlockBytes) return false;
  const size_t pitch = size_t(destination.pitch);
  const bool avx2 = HaveAvx2() && !gJQPortableBlockDecoding;
  uint32 pixels[16];
  for (uint32 by = 0; by < bh; ++by) {
    const uint8* blocks = source.bits + size_t(by) * size_t(source.pitch);
    const uint32 rows = std::min<uint32>(4, h - by * 4);
    uint8* top = destination.bits + size_t(by) * 4 * pitch;
    // Only a block row with all four pixel rows inside the destination may use the direct writers.
    // For 10 x 6 the first block row has two whole blocks and one clipped to 2 pixels, while in
    // the second, 2 rows high, all three go through the buffer.
    const uint32 whole = rows == 4 ? w / 4 : 0;
    if (avx2) {
      for (uint32 bx = 0; bx < whole; ++bx)
        DecodeBlockRowsAvx2<kKind>(blocks + size_t(bx) * kBlockBytes, top + bx * 16, pitch);
    } else {
      for (uint32 bx = 0; bx < whole; ++bx)
        DecodeBlockRows<kKind>(blocks + size_t(bx) * kBlockBytes, top + bx * 16, pitch);
    }
    for (uint32 bx = whole; bx < bw; ++bx) {
      kDecode(blocks + size_t(bx) * kBlockBytes, pixels);
      const uint32 count = std::min<uint32>(4, w - bx * 4);
      for (uint32 y = 0; y < rows; ++y) std::memcpy(top + y * pitch + size_t(bx) * 16, pixels + y * 4, count * 4);
    }
  }
  return true;
}

}  // namespace

bool DecodeDXT1Surface(const cJQGraphic4SurfaceLock& s, const cJQGraphic4SurfaceLock& d) {
  return DecodeSurface<8, 1, JQDecodeDXT1Block>(s, d);
}
bool DecodeDXT3Surface(const cJQGraphic4SurfaceLock& s, const cJQGraphic4SurfaceLock& d) {
  return DecodeSurface<16, 3, JQDecodeDXT3Block>(s, d);
}
bool DecodeDXT5Surface(const cJQGraphic4SurfaceLock& s, const cJQGraphic4SurfaceLock& d) {
  return DecodeSurface<16, 5, JQDecodeDXT5Block>(s, d);
}

// ---- Texture conversion -------------------------------------------------------------------------
namespace {

// 0 8:8:8:8, 1 2:10:10:10, 2 8-bit, 3 block-compressed, -1 not handled.
int FamilyOf(cIJQGraphic4PixelFormat* f) {
  if (!f) return -1;
  switch (f->GetFormat()) {
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8R8G8B8: return 0;
    case 31:  // A2B10G10R10
    case 35: return 1;  // A2R10G10B10
    case D3DFMT_A8:
    case D3DFMT_L8: return 2;
    case D3DFMT_DXT1:
    case D3DFMT_DXT3:
    case D3DFMT_DXT5: return 3;
    default: return -1;
  }
}

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, but 12 & 11 is 8.
// Zero is rejected explicitly.
bool IsPow2(uint32 v) { return v && !(v & (v - 1)); }

// The kind bit is tested before the static_cast, which performs no check of its own. Callers pass
// the null result straight to sScopedLock::Lock, which rejects it.
cIJQGraphic4LockableSurface* Lockable(cIJQGraphic4Texture* t, uint32 level) {
  cIJQGraphic4Surface* s = t->GetLevelSurface(level, 0);
  if (!s || !s->IsCreated() || !(s->GetSurfaceKind() & kSurfaceKindLockable)) return nullptr;
  return static_cast<cIJQGraphic4LockableSurface*>(s);
}

// Locks held for one scope.
struct sScopedLock {
  cIJQGraphic4LockableSurface* surface = nullptr;
  cJQGraphic4SurfaceLock lock;
  bool Lock(cIJQGraphic4LockableSurface* s, bool readOnly) {
    if (!s || !s->LockAll(&lock, readOnly) || !lock.bits) return false;
    // Set only once the lock has succeeded and delivered bits, so the destructor unlocks nothing
    // after a failed attempt. A copy of this object would unlock the same surface twice.
    surface = s;
    return true;
  }
  ~sScopedLock() {
    if (surface) surface->Unlock(&lock);
  }
};

// Copies one level between two different textures; ConvertTexture skips it when both are the same
// object, so no surface is locked twice. Row and byte counts are taken from the smaller lock,
// which bounds both sides.
bool CopyLevel(cIJQGraphic4Texture* source, uint32 sourceLevel, cIJQGraphic4Texture* destination,
               uint32 destinationLevel, uint32 converter) {
  sScopedLock from, to;
  if (!from.Lock(Lockable(source, sourceLevel), true) || !to.Lock(Lockable(destination, destinationLevel), false))
    return false;
  const uint32 rows = std::min(from.lock.rowCount, to.lock.rowCount);
  const uint32 width = uint32(std::min(from.lock.right - from.lock.left, to.lock.right - to.lock.left));
  for (uint32 r = 0; r < rows; ++r) {
    const uint8* s = from.lock.bits + size_t(r) * size_t(from.lock.pitch);
    uint8* d = to.lock.bits + size_t(r) * size_t(to.lock.pitch);
    if (converter == 1) {
      // Copies bytes without interpreting them, so block-compressed levels work too: their rows
      // are rows of blocks.
      std::memcpy(d, s, std::min(from.lock.rowBytes, to.lock.rowBytes));
    } else {
      // Widens three bytes to four in the same channel order and sets alpha to opaque, so the
      // pixel 10, 20, 30 becomes 10, 20, 30, 255.
      for (uint32 x = 0; x < width; ++x) {
        d[4 * x] = s[3 * x];
        d[4 * x + 1] = s[3 * x + 1];
        d[4 * x + 2] = s[3 * x + 2];
        d[4 * x + 3] = 255;
      }
    }
  }
  return true;
}

// The caller must set bytesPerPixel beforehand, since the row size and the check against the lock
// depend on it. Surface pitch is removed here, leaving rows back to back as Row() expects.
bool ReadLevel(cIJQGraphic4Texture* t, uint32 level, sJQWorkLevel* out) {
  sScopedLock l;
  if (!l.Lock(Lockable(t, level), true)) return false;
  out->width = uint32(l.lock.right - l.lock.left);
  out->height = uint32(l.lock.bottom - l.lock.top);
  const size_t row = size_t(out->width) * out->bytesPerPixel;
  if (l.lock.rowBytes < row || l.lock.rowCount < out->height) return false;
  out->pixels.resize(row * out->height);
  for (uint32 y = 0; y < out->height; ++y) std::memcpy(out->Row(y), l.lock.bits + size_t(y) * size_t(l.lock.pitch), row);
  return true;
}

bool WriteLevel(cIJQGraphic4Texture* t, uint32 level, const sJQWorkLevel& in) {
  sScopedLock l;
  if (!l.Lock(Lockable(t, level), false)) return false;
  // The filtered size must equal the destination level's exactly; a mismatch fails rather than
  // cropping or leaving pixels unset.
  if (uint32(l.lock.right - l.lock.left) != in.width || uint32(l.lock.bottom - l.lock.top) != in.height) return false;
  const size_t row = size_t(in.width) * in.bytesPerPixel;
  for (uint32 y = 0; y < in.height; ++y) std::memcpy(l.lock.bits + size_t(y) * size_t(l.lock.pitch), in.Row(y), row);
  return true;
}

// A block-compressed level decoded into an A8R8G8B8 working level of the same size.
bool DecodeLevel(cIJQGraphic4Texture* t, uint32 level, uint32 format, sJQWorkLevel* out) {
  sScopedLock l;
  if (!l.Lock(Lockable(t, level), true)) return false;
  out->bytesPerPixel = 4;
  out->width = uint32(l.lock.right - l.lock.left);
  out->height = uint32(l.lock.bottom - l.lock.top);
  if (!out->width || !out->height) return false;
  out->pixels.assign(size_t(out->width) * out->height * 4, 0);
  // Describes the work level's memory as if it were a locked surface, so the same surface decoders
  // serve it. The pixel vector must not be resized while this description is in use.
  cJQGraphic4SurfaceLock to;
  to.right = sint32(out->width);
  to.bottom = sint32(out->height);
  to.bits = out->pixels.data();
  to.pitch = sint32(out->width * 4);
  to.rowBytes = out->width * 4;
  to.rowCount = out->height;
  switch (format) {
    case D3DFMT_DXT1: return DecodeDXT1Surface(l.lock, to);
    case D3DFMT_DXT3: return DecodeDXT3Surface(l.lock, to);
    case D3DFMT_DXT5: return DecodeDXT5Surface(l.lock, to);
    default: return false;
  }
}

// An A8R8G8B8 working level loaded into a (compressed) texture level through the image
// utility, which compresses it.
bool LoadLevel(cIJQGraphic4Texture* t, uint32 level, sJQWorkLevel& in) {
  cIJQGraphic4Surface* to = t->GetLevelSurface(level, 0);
  // Equal sizes are required, so the image utility receives a full level for a full level and has
  // no scaling to do.
  if (!to || t->GetLevelWidth(level) != in.width || t->GetLevelHeight(level) != in.height) return false;
  const uint32 none = 0;
  return GetImageUtility()->LoadSurfaceRectFromMemory(in.pixels.data(),
                                                      JQGetPixelFormatTable()->GetByFormat(D3DFMT_A8R8G8B8), in.width,
                                                      in.height, in.width * 4, to, nullptr, &none);
}

// Filtering of block-compressed textures: the start level decoded, the levels filtered in
// A8R8G8B8 and each finished one compressed into its destination level.
bool FilterCompressed(cIJQGraphic4Texture* source, uint32 from, uint32 halvings, cIJQGraphic4Texture* destination,
                      uint32 firstToMake, uint32 format, bool fourTap) {
  const uint32 nd = destination->GetLevelCount();
  sJQWorkLevel current, next;
  // Starting at 0 means that no source level had the destination's size, so its top level is made
  // from the source. Otherwise destination level 0 already holds its pixels and serves as the
  // start.
  if (firstToMake == 0) {
    if (!DecodeLevel(source, from, format, &current)) return false;
    for (uint32 i = 0; i < halvings; ++i) {
      JQFilterLevel(current, &next, 0, fourTap);
      std::swap(current, next);
    }
    if (!LoadLevel(destination, 0, current)) return false;
    firstToMake = 1;
  } else if (!DecodeLevel(destination, 0, format, &current)) {
    return false;
  }
  // Each level is filtered from the uncompressed result of the previous one, not from what was
  // just compressed, so compression losses do not build up down the chain.
  for (uint32 level = firstToMake; level < nd; ++level) {
    JQFilterLevel(current, &next, 0, fourTap);
    if (!LoadLevel(destination, level, next)) return false;
    std::swap(current, next);
  }
  return true;
}

}  // namespace

// A missing surface or format gives 0, which callers treat as a refusal. Equal formats are tested
// first, so R8G8B8 to itself is a plain copy.
uint32 GetRowConverter(cIJQGraphic4Surface* source, cIJQGraphic4Surface* destination, bool allowConversion) {
  cIJQGraphic4PixelFormat* s = source ? source->GetPixelFormat() : nullptr;
  cIJQGraphic4PixelFormat* d = destination ? destination->GetPixelFormat() : nullptr;
  if (!s || !d) return 0;
  if (s->GetFormat() == d->GetFormat()) return 1;
  if (allowConversion && s->GetFormat() == D3DFMT_R8G8B8 &&
      (d->GetFormat() == D3DFMT_X8R8G8B8 || d->GetFormat() == D3DFMT_A8R8G8B8))
    return 2;
  return 0;
}

bool ConvertTexture(cIJQGraphic4Texture* source, cIJQGraphic4Texture* destination, bool fourTap) {
  if (!source || !destination) return false;
  const uint32 ns = source->GetLevelCount(), nd = destination->GetLevelCount();
  if (ns == 0 || nd == 0) return false;
  const uint32 w0 = destination->GetLevelWidth(0), h0 = destination->GetLevelHeight(0);
  uint32 match = ns;
  // Looks for the first source level of the destination's top size. Without one, the last source
  // level is the start, as it needs the fewest halvings.
  for (uint32 l = 0; l < ns; ++l)
    if (source->GetLevelWidth(l) == w0 && source->GetLevelHeight(l) == h0) {
      match = l;
      break;
    }
  const bool matched = match < ns;
  const uint32 from = matched ? match : ns - 1;
  uint32 fw = source->GetLevelWidth(from), fh = source->GetLevelHeight(from);
  if (!IsPow2(fw) || !IsPow2(fh)) return false;

  const bool same = source == destination;
  uint32 firstToMake;  // destination level generated first
  uint32 halvings = 0;   // of the source level before reaching destination level 0
  if (matched) {
    // With one texture for both roles, level 0 matches itself and is kept, and only the levels
    // below it are rebuilt.
    if (same) {
      firstToMake = 1;
    } else if (ns - match >= nd) {
      const uint32 converter = GetRowConverter(source->GetLevelSurface(match, 0), destination->GetLevelSurface(0, 0), true);
      if (!converter) return false;
      for (uint32 k = 0; k < nd; ++k)
        if (!CopyLevel(source, match + k, destination, k, converter)) return false;
      return true;
    } else {
      // Conversion is refused here because the filtering that follows requires equal formats.
      const uint32 converter =
          GetRowConverter(source->GetLevelSurface(match, 0), destination->GetLevelSurface(0, 0), false);
      if (!converter || !CopyLevel(source, match, destination, 0, converter)) return false;
      firstToMake = 1;
    }
  } else {
    if (same || fw < w0) return false;
    // Counts halvings with the same rounding as JQFilterLevel and gives up once either side falls
    // below its target. From 256 x 256 to 64 x 64 takes 2; from 256 x 64 the height drops to 32
    // first, so the shapes do not fit.
    while (fw != w0 || fh != h0) {
      if (fw < w0 || fh < h0) return false;
      fw = (fw + 1) / 2;
      fh = (fh + 1) / 2;
      ++halvings;
    }
    if (fw != w0 || fh != h0) return false;
    firstToMake = 0;
  }
  // A destination with one level is finished after its copy, so its format need not belong to a
  // filterable family.
  if (firstToMake >= nd) return true;

  // Filtering: both in one format of a handled family.
  cIJQGraphic4PixelFormat* fs = source->GetPixelFormat();
  cIJQGraphic4PixelFormat* fd = destination->GetPixelFormat();
  const int family = FamilyOf(fd);
  if (!fs || !fd || fs->GetFormat() != fd->GetFormat() || family < 0) return false;
  if (family == 3)
    return FilterCompressed(source, from, halvings, destination, firstToMake, fd->GetFormat(), fourTap);
  sJQWorkLevel current, next;
  // Both levels need the size before reading: ReadLevel uses it for its rows, and the swaps below
  // exchange the two objects.
  current.bytesPerPixel = next.bytesPerPixel = family == 2 ? 1 : 4;
  if (firstToMake == 0) {
    if (!ReadLevel(source, from, &current)) return false;
    for (uint32 i = 0; i < halvings; ++i) {
      JQFilterLevel(current, &next, uint32(family), fourTap);
      std::swap(current, next);
    }
    if (!WriteLevel(destination, 0, current)) return false;
    firstToMake = 1;
  } else if (!ReadLevel(destination, 0, &current)) {
    return false;
  }
  // Swapping makes the level just written the input of the next pass and lets its predecessor's
  // buffer be reused.
  for (uint32 level = firstToMake; level < nd; ++level) {
    JQFilterLevel(current, &next, uint32(family), fourTap);
    if (!WriteLevel(destination, level, next)) return false;
    std::swap(current, next);
  }
  return true;
}

// ---- Normal maps --------------------------------------------------------------------------------
void JQBuildNormalMapTable(float amplitude, sJQNormalMapTable* table) {
  // A larger amplitude makes the map steeper: c = 1020 / amplitude. A negative amplitude
  // inverts the relief (as the surface loads' normal maps do): the table is that of its
  // magnitude, and the kernel negates the slopes.
  const double magnitude = std::fabs(double(amplitude));
  // c is the constant height of the normal against which the slopes are measured. Zero amplitude
  // gets a huge c instead of a division by zero, so the slopes vanish and the map is flat.
  const double c = magnitude != 0.0 ? 1020.0 / magnitude : 1.0e30;
  table->sign = amplitude < 0.0f ? -1 : 1;
  sint32 e = 0;
  double v = 8355840.0 / c;
  // v is the largest slope factor, reached at entry 0. It is halved until it fits 15 bits, and the
  // row kernel multiplies by 2^e to undo this. Amplitude 1 gives 8192 and e = 0; amplitude 4 gives
  // 32768, so 16384 and e = 1.
  while (v > 32767.0 && e < 30) {
    v /= 2.0;
    ++e;
  }
  table->shift = e;
  table->entries.assign(16384 * 4, 0);
  const double scale = 8355840.0 / std::ldexp(1.0, e);
  for (uint32 i = 0; i < 16384; ++i) {
    // Entry i stands for a squared slope length of 64 * i, matching the shift by 6 in the kernel.
    // d is the reciprocal length of the normal, so the kernel needs no square root.
    const double d = 1.0 / std::sqrt(c * c + 64.0 * double(i));
    const auto word = [](double x) { return uint16(std::min(65535.0, std::max(0.0, std::floor(x + 0.5)))); };
    table->entries[4 * i] = word(32640.0 * c * d);
    table->entries[4 * i + 1] = table->entries[4 * i + 2] = word(scale * d);
  }
}

// Takes slopes from the four diagonal neighbours: s is above minus below, d is left minus right.
// For amplitude 1, a one-pixel row with 255 above and 0 below has s = 510 and entry 4064, giving
// red 128, green 128 + 57 = 185 and blue 242.
void JQNormalMapRow(uint32* out, const uint8* u, const uint8* w, uint32 width, const sJQNormalMapTable& table) {
  const sint32 e = table.shift;
  const auto channel = [](int64_t v) { return uint32(std::clamp<int64_t>(128 + v, 0, 255)); };
  for (uint32 x = 0; x < width; ++x) {
    sint32 s, d;
    if (width == 1) {
      // With one column, left and right are the same pixel, so the vertical difference counts
      // twice and the horizontal slope is zero.
      s = 2 * (sint32(u[0]) - sint32(w[0]));
      d = 0;
    } else {
      const uint32 l = x == 0 ? width - 1 : x - 1, r = x + 1 == width ? 0 : x + 1;
      s = (sint32(u[l]) + sint32(u[r])) - (sint32(w[l]) + sint32(w[r]));
      d = (sint32(u[l]) + sint32(w[l])) - (sint32(u[r]) + sint32(w[r]));
    }
    s *= table.sign;
    d *= table.sign;
    // For 8-bit heights the squared length is at most 510 * 510, so the index reaches 4064 at
    // most. The sign does not affect it, which is why one table serves both signs of amplitude.
    const uint32 i = std::min<uint32>(uint32(s * s + d * d) >> 6, 16383);
    const uint16* entry = &table.entries[4 * i];
    const uint32 blue = channel((int64_t(256) * entry[0]) >> 16);
    // The 64-bit product leaves room for slope, 2^e and table word together. The shift rounds
    // negative values down: at amplitude 1 a slope of 1 gives 128 and a slope of -1 gives 127.
    const uint32 green = channel((int64_t(s) * (int64_t(1) << e) * entry[1]) >> 16);
    const uint32 red = channel((int64_t(d) * (int64_t(1) << e) * entry[2]) >> 16);
    out[x] = 0xFF000000u | (red << 16) | (green << 8) | blue;
  }
}

bool GenerateNormalMap(cIJQGraphic4Texture* height, cIJQGraphic4Texture* normalMap, float amplitude) {
  if (!height || !normalMap) return false;
  cIJQGraphic4PixelFormat* fh = height->GetPixelFormat();
  cIJQGraphic4PixelFormat* fn = normalMap->GetPixelFormat();
  if (!fh || !fn || fh->GetFormat() != D3DFMT_L8 ||
      (fn->GetFormat() != D3DFMT_X8R8G8B8 && fn->GetFormat() != D3DFMT_A8R8G8B8))
    return false;
  const uint32 levels = height->GetLevelCount();
  if (levels == 0 || levels != normalMap->GetLevelCount() || height->GetLevelWidth(0) != normalMap->GetLevelWidth(0) ||
      height->GetLevelHeight(0) != normalMap->GetLevelHeight(0))
    return false;
  sJQNormalMapTable table;
  JQBuildNormalMapTable(amplitude, &table);
  // Each normal-map level is computed from the height level of the same index, not filtered from
  // the normals above it. The locks are declared inside the loop, so they are released before the
  // next level.
  for (uint32 level = 0; level < levels; ++level) {
    sScopedLock from, to;
    if (!from.Lock(Lockable(height, level), true) || !to.Lock(Lockable(normalMap, level), false)) return false;
    const uint32 w = uint32(to.lock.right - to.lock.left), h = uint32(to.lock.bottom - to.lock.top);
    if (uint32(from.lock.right - from.lock.left) != w || uint32(from.lock.bottom - from.lock.top) != h) return false;
    for (uint32 y = 0; y < h; ++y) {
      // Rows wrap around vertically, so the map tiles. A level one row high uses that row as both
      // neighbours, which makes its vertical slope zero.
      const uint8* above = from.lock.bits + size_t(y == 0 ? h - 1 : y - 1) * size_t(from.lock.pitch);
      const uint8* below = from.lock.bits + size_t(y + 1 == h ? 0 : y + 1) * size_t(from.lock.pitch);
      JQNormalMapRow(reinterpret_cast<uint32*>(to.lock.bits + size_t(y) * size_t(to.lock.pitch)), above, below, w,
                     table);
    }
  }
  return true;
}
