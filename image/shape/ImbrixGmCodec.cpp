// The "GM" DCT image codec: decoder and encoder.
#include "image/shape/ImbrixGmCodec.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Maps a position in the coded coefficient order to a row-major index in the 8 x 8 block, so
// position 2 is index 8 (row 1, column 0). The decoder uses it to place levels and the encoder to
// read them back out, so both must share this one table.
const uint8 kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                           12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                           35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                           58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Quantiser step for each coefficient, in row-major order and not in zigzag order. Entry 0 is not
// used, because both directions handle the DC coefficient with a fixed factor of 8.
const uint8 kIntraMatrix[64] = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
                                19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
                                22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
                                26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

// `code` is a string of '0' and '1' characters. `run` counts the zero coefficients skipped before
// this one and `level` is its magnitude; the sign follows in the stream as a separate bit.
struct Vlc {
  const char* code;
  uint8 run, level;
};

// AC run/level codes (without the sign bit) of the MPEG-1 coefficient table.
const Vlc kAcTable[] = {
    {"11", 0, 1},           {"011", 1, 1},          {"0100", 0, 2},         {"0101", 2, 1},
    {"00101", 0, 3},        {"00111", 3, 1},        {"00110", 4, 1},        {"000110", 1, 2},
    {"000111", 5, 1},       {"000101", 6, 1},       {"000100", 7, 1},       {"0000110", 0, 4},
    {"0000100", 2, 2},      {"0000111", 8, 1},      {"0000101", 9, 1},      {"00100110", 0, 5},
    {"00100001", 0, 6},     {"00100101", 1, 3},     {"00100100", 3, 2},     {"00100111", 10, 1},
    {"00100011", 11, 1},    {"00100010", 12, 1},    {"00100000", 13, 1},    {"0000001010", 0, 7},
    {"0000001100", 1, 4},   {"0000001011", 2, 3},   {"0000001111", 4, 2},   {"0000001001", 5, 2},
    {"0000001110", 14, 1},  {"0000001101", 15, 1},  {"0000001000", 16, 1},  {"000000011101", 0, 8},
    {"000000011000", 0, 9}, {"000000010011", 0, 10}, {"000000010000", 0, 11}, {"000000011011", 1, 5},
    {"000000010100", 2, 4}, {"000000011100", 3, 3}, {"000000010010", 4, 3}, {"000000011110", 6, 2},
    {"000000010101", 7, 2}, {"000000010001", 8, 2}, {"000000011111", 17, 1}, {"000000011010", 18, 1},
    {"000000011001", 19, 1}, {"000000010111", 20, 1}, {"000000010110", 21, 1}, {"0000000011010", 0, 12},
    {"0000000011001", 0, 13}, {"0000000011000", 0, 14}, {"0000000010111", 0, 15}, {"0000000010110", 1, 6},
    {"0000000010101", 1, 7}, {"0000000010100", 2, 5}, {"0000000010011", 3, 4}, {"0000000010010", 5, 3},
    {"0000000010001", 9, 2}, {"0000000010000", 10, 2}, {"0000000011111", 22, 1}, {"0000000011110", 23, 1},
    {"0000000011101", 24, 1}, {"0000000011100", 25, 1}, {"0000000011011", 26, 1}, {"00000000011111", 0, 16},
    {"00000000011110", 0, 17}, {"00000000011101", 0, 18}, {"00000000011100", 0, 19}, {"00000000011011", 0, 20},
    {"00000000011010", 0, 21}, {"00000000011001", 0, 22}, {"00000000011000", 0, 23}, {"00000000010111", 0, 24},
    {"00000000010110", 0, 25}, {"00000000010101", 0, 26}, {"00000000010100", 0, 27}, {"00000000010011", 0, 28},
    {"00000000010010", 0, 29}, {"00000000010001", 0, 30}, {"00000000010000", 0, 31}, {"000000000011000", 0, 32},
    {"000000000010111", 0, 33}, {"000000000010110", 0, 34}, {"000000000010101", 0, 35}, {"000000000010100", 0, 36},
    {"000000000010011", 0, 37}, {"000000000010010", 0, 38}, {"000000000010001", 0, 39}, {"000000000010000", 0, 40},
    {"000000000011111", 1, 8}, {"000000000011110", 1, 9}, {"000000000011101", 1, 10}, {"000000000011100", 1, 11},
    {"000000000011011", 1, 12}, {"000000000011010", 1, 13}, {"000000000011001", 1, 14}, {"0000000000010011", 1, 15},
    {"0000000000010010", 1, 16}, {"0000000000010001", 1, 17}, {"0000000000010000", 1, 18}, {"0000000000010100", 6, 3},
    {"0000000000011010", 11, 2}, {"0000000000011001", 12, 2}, {"0000000000011000", 13, 2}, {"0000000000010111", 14, 2},
    {"0000000000010110", 15, 2}, {"0000000000010101", 16, 2}, {"0000000000011111", 27, 1}, {"0000000000011110", 28, 1},
    {"0000000000011101", 29, 1}, {"0000000000011100", 30, 1}, {"0000000000011011", 31, 1},
};

// The alternative intra AC code table of MPEG-2 video (its table one, chosen
// by decoder option bits 1 and 2 together). Its end of block is 0110 and run 0
// level 1 takes 10. These are the pairs whose codes differ from the table
// above; every other pair keeps its MPEG-1 code, which for those pairs are all
// 12 bits or longer (prefix 0000 0001 or 0000 0000).
const Vlc kAcTableOneShort[] = {
    {"10", 0, 1},         {"010", 1, 1},        {"110", 0, 2},        {"0111", 0, 3},       {"00101", 2, 1},
    {"00111", 3, 1},      {"00110", 1, 2},      {"11100", 0, 4},      {"11101", 0, 5},      {"000110", 4, 1},
    {"000111", 5, 1},     {"000101", 0, 6},     {"000100", 0, 7},     {"0000110", 6, 1},    {"0000100", 7, 1},
    {"0000111", 2, 2},    {"0000101", 8, 1},    {"1111000", 9, 1},    {"1111001", 1, 3},    {"1111010", 10, 1},
    {"1111011", 0, 8},    {"1111100", 0, 9},    {"00100110", 3, 2},   {"00100001", 11, 1},  {"00100101", 12, 1},
    {"00100100", 13, 1},  {"00100111", 1, 4},   {"00100011", 0, 10},  {"00100010", 0, 11},  {"00100000", 1, 5},
    {"11111100", 2, 3},   {"11111101", 4, 2},   {"11111010", 0, 12},  {"11111011", 0, 13},  {"11111110", 0, 14},
    {"11111111", 0, 15},  {"000000100", 5, 2},  {"000000101", 14, 1}, {"000000111", 15, 1}, {"0000001100", 2, 4},
    {"0000001101", 16, 1},
};

// DC size codes: luminance and chrominance, sizes 0 to 8.
const char* const kDcLuma[9] = {"100", "00", "01", "101", "110", "1110", "11110", "111110", "1111110"};
// The index is the number of extra bits that follow the code and carry the DC difference, so the
// largest difference has 8 bits.
const char* const kDcChroma[9] = {"00", "01", "10", "110", "1110", "11110", "111110", "1111110", "11111110"};

// Macroblock address increments 1 to 33, stuffing and escape.
const char* const kMbaCodes[] = {"1",          "011",        "010",        "0011",       "0010",
                                 "00011",      "00010",      "0000111",    "0000110",    "00001011",
                                 "00001010",   "00001001",   "00001000",   "00000111",   "00000110",
                                 "0000010111", "0000010110", "0000010101", "0000010100", "0000010011",
                                 "0000010010", "00000100011", "00000100010", "00000100001", "00000100000",
                                 "00000011111", "00000011110", "00000011101", "00000011100", "00000011011",
                                 "00000011010", "00000011001", "00000011000"};
// Tables::Tables puts stuffing at index 33 and escape at index 34, behind the 33 increments.
// GmDecode relies on that order when it keeps reading until the index is below 33.
const char kMbaStuffing[] = "00000001111";
const char kMbaEscape[] = "00000001000";

// Turns a code string into a number and its bit count. The length has to come back separately
// because leading zeros count: "11" and "011" both give 3.
uint32 CodeBits(const char* code, uint32& length) {
  uint32 v = 0;
  length = 0;
  for (; code[length]; ++length) v = (v << 1) | uint32(code[length] - '0');
  return v;
}

// A prefix-code lookup: 16-bit peek -> (value index, length).
struct PrefixTable {
  std::vector<sint16> value;  // -1: no code
  std::vector<uint8> length;
  // Each code claims every 16-bit value that starts with it, so one lookup finds both the symbol
  // and its length. "011" has bits 3 and length 3, so it fills 8192 entries from 24576 to 32767.
  // Codes must be 1 to 16 bits long and none may be the prefix of another, or a later one would
  // overwrite the entries of an earlier one.
  void Build(const char* const* codes, size_t count) {
    value.assign(65536, -1);
    length.assign(65536, 0);
    for (size_t i = 0; i < count; ++i) {
      uint32 len;
      uint32 bits = CodeBits(codes[i], len);
      uint32 first = bits << (16 - len), span = 1u << (16 - len);
      for (uint32 j = 0; j < span; ++j) {
        value[first + j] = static_cast<sint16>(i);
        length[first + j] = static_cast<uint8>(len);
      }
    }
  }
};

// Lookup tables for both directions, derived once from the code lists above. The prefix tables
// serve the decoder, while acCode is the encoder's way from a run and level back to a code.
struct Tables {
  PrefixTable ac, acOne, dcLuma, dcChroma, mba;
  std::vector<Vlc> tableOne;  // the whole alternative table, indexed by acOne
  sint16 acCode[64][41];  // index into kAcTable by run and level, -1 when none
  uint8 clampByte[1023];  // clamp(i - 384)
  Tables() {
    std::vector<const char*> codes;
    for (const Vlc& v : kAcTable) codes.push_back(v.code);
    ac.Build(codes.data(), codes.size());
    // Marks the pairs the short list redefines, so that the next loop adds only the remaining
    // MPEG-1 codes. Adding a redefined pair's old code as well could claim bit patterns that now
    // mean something else.
    bool moved[64][41] = {};
    for (const Vlc& v : kAcTableOneShort) {
      tableOne.push_back(v);
      moved[v.run][v.level] = true;
    }
    for (const Vlc& v : kAcTable)
      if (!moved[v.run][v.level]) tableOne.push_back(v);
    codes.clear();
    // acOne must be built from tableOne in its final order, since the decoder uses the looked-up
    // index directly in tableOne.
    for (const Vlc& v : tableOne) codes.push_back(v.code);
    acOne.Build(codes.data(), codes.size());
    dcLuma.Build(kDcLuma, 9);
    dcChroma.Build(kDcChroma, 9);
    const char* mbaAll[35];
    for (int i = 0; i < 33; ++i) mbaAll[i] = kMbaCodes[i];
    mbaAll[33] = kMbaStuffing;
    mbaAll[34] = kMbaEscape;
    mba.Build(mbaAll, 35);
    // Filling every byte with 0xFF makes each sint16 entry -1, the mark for a pair that has no
    // code and needs an escape.
    std::memset(acCode, 0xFF, sizeof(acCode));
    for (size_t i = 0; i < sizeof(kAcTable) / sizeof(kAcTable[0]); ++i)
      acCode[kAcTable[i].run][kAcTable[i].level] = static_cast<sint16>(i);
    for (int i = 0; i < 1023; ++i) {
      int v = i - 384;
      clampByte[i] = static_cast<uint8>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
};

// The tables are built on the first call, and C++ guarantees that this happens once even when
// several threads arrive together. They are constant afterwards.
const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

// --- bits ------------------------------------------------------------------

struct BitReader {
  const uint8* data;
  uint64 size;  // bytes
  uint64 pos = 0;  // bits
  // Stays set once the position has passed the last bit. Ending exactly on the last bit is not an
  // overrun.
  bool overrun = false;
  // Gives the next 16 bits, first bit highest, without moving. Bits past the end read as zero, so
  // a short code in the last byte can still be looked up; only Skip reports that the data ran out.
  uint32 Peek16() const {
    uint32 v = 0;
    for (int i = 0; i < 16; ++i) {
      uint64 p = pos + i;
      uint32 bit = (p >> 3) < size ? (data[p >> 3] >> (7 - (p & 7))) & 1 : 0;
      v = (v << 1) | bit;
    }
    return v;
  }
  void Skip(uint32 n) {
    pos += n;
    if (pos > size * 8) overrun = true;
  }
  // Reads n bits, most significant first. Past the end it yields zeros and sets `overrun`, so
  // callers may read several fields and test the flag afterwards.
  uint32 Get(uint32 n) {
    uint32 v = 0;
    for (uint32 i = 0; i < n; ++i) {
      uint64 p = pos + i;
      uint32 bit = (p >> 3) < size ? (data[p >> 3] >> (7 - (p & 7))) & 1 : 0;
      v = (v << 1) | bit;
    }
    Skip(n);
    return v;
  }
};

// Chen-Wang integer inverse DCT.
constexpr int W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;

// Holds transform output to -256 to 255, which keeps the colour conversion's products small
// whatever the coefficients were.
inline int Clip256(sint64 v) { return int(v < -256 ? -256 : v > 255 ? 255 : v); }

// Intermediates are 64-bit: damaged streams may carry coefficients whose
// sums would overflow 32 bits (valid ones never do, so results are equal).
void IdctRow(int* blk) {
  sint64 x0, x1, x2, x3, x4, x5, x6, x7, x8;
  // The condition loads x1 to x7 as well as testing them. It uses | and not ||, because || would
  // stop at the first nonzero value and leave the rest unset for the code below.
  if (!((x1 = sint64(blk[4]) * 2048) | (x2 = blk[6]) | (x3 = blk[2]) | (x4 = blk[1]) | (x5 = blk[7]) | (x6 = blk[5]) |
        (x7 = blk[3]))) {
    // With only the first coefficient set, the full calculation gives (v * 2048 + 128) >> 8, which
    // is v * 8, so the shortcut changes no result.
    int v = blk[0] * 8;
    for (int i = 0; i < 8; ++i) blk[i] = v;
    return;
  }
  x0 = sint64(blk[0]) * 2048 + 128;
  x8 = W7 * (x4 + x5);
  x4 = x8 + (W1 - W7) * x4;
  x5 = x8 - (W1 + W7) * x5;
  x8 = W3 * (x6 + x7);
  x6 = x8 - (W3 - W5) * x6;
  x7 = x8 - (W3 + W5) * x7;
  x8 = x0 + x1;
  x0 -= x1;
  x1 = W6 * (x3 + x2);
  x2 = x1 - (W2 + W6) * x2;
  x3 = x1 + (W2 - W6) * x3;
  x1 = x4 + x6;
  x4 -= x6;
  x6 = x5 + x7;
  x5 -= x7;
  x7 = x8 + x3;
  x8 -= x3;
  x3 = x0 + x2;
  x0 -= x2;
  // 181 / 256 approximates 1 / sqrt(2), and the added 128 rounds the shift.
  x2 = (181 * (x4 + x5) + 128) >> 8;
  x4 = (181 * (x4 - x5) + 128) >> 8;
  blk[0] = int((x7 + x1) >> 8);
  blk[1] = int((x3 + x2) >> 8);
  blk[2] = int((x0 + x4) >> 8);
  blk[3] = int((x8 + x6) >> 8);
  blk[4] = int((x8 - x6) >> 8);
  blk[5] = int((x0 - x4) >> 8);
  blk[6] = int((x3 - x2) >> 8);
  blk[7] = int((x7 - x1) >> 8);
}

// Same butterfly as IdctRow down a column, with stride 8. It takes out the row pass's factor of 8
// and the transform's own factor of 8, hence the total division by 64 that the shortcut does with
// (v + 32) >> 6. A block with only DC 80 becomes 640 after the rows and 10 here.
void IdctCol(int* blk) {
  sint64 x0, x1, x2, x3, x4, x5, x6, x7, x8;
  if (!((x1 = sint64(blk[8 * 4]) * 256) | (x2 = blk[8 * 6]) | (x3 = blk[8 * 2]) | (x4 = blk[8 * 1]) | (x5 = blk[8 * 7]) |
        (x6 = blk[8 * 5]) | (x7 = blk[8 * 3]))) {
    int v = Clip256((blk[0] + 32) >> 6);
    for (int i = 0; i < 8; ++i) blk[8 * i] = v;
    return;
  }
  // 8192 is half of the final divisor 1 << 14, so the shifts at the end round to nearest.
  x0 = sint64(blk[0]) * 256 + 8192;
  x8 = W7 * (x4 + x5) + 4;
  // The constants carry a scale of 2048 but x0 and x1 only 256; the shift by 3 brings the odd
  // terms to the same scale before they are added.
  x4 = (x8 + (W1 - W7) * x4) >> 3;
  x5 = (x8 - (W1 + W7) * x5) >> 3;
  x8 = W3 * (x6 + x7) + 4;
  x6 = (x8 - (W3 - W5) * x6) >> 3;
  x7 = (x8 - (W3 + W5) * x7) >> 3;
  x8 = x0 + x1;
  x0 -= x1;
  x1 = W6 * (x3 + x2) + 4;
  x2 = (x1 - (W2 + W6) * x2) >> 3;
  x3 = (x1 + (W2 - W6) * x3) >> 3;
  x1 = x4 + x6;
  x4 -= x6;
  x6 = x5 + x7;
  x5 -= x7;
  x7 = x8 + x3;
  x8 -= x3;
  x3 = x0 + x2;
  x0 -= x2;
  x2 = (181 * (x4 + x5) + 128) >> 8;
  x4 = (181 * (x4 - x5) + 128) >> 8;
  blk[8 * 0] = Clip256((x7 + x1) >> 14);
  blk[8 * 1] = Clip256((x3 + x2) >> 14);
  blk[8 * 2] = Clip256((x0 + x4) >> 14);
  blk[8 * 3] = Clip256((x8 + x6) >> 14);
  blk[8 * 4] = Clip256((x8 - x6) >> 14);
  blk[8 * 5] = Clip256((x0 - x4) >> 14);
  blk[8 * 6] = Clip256((x3 - x2) >> 14);
  blk[8 * 7] = Clip256((x7 - x1) >> 14);
}

// Rows must come before columns, as the two passes use different scales and only the column pass
// clips.
void Idct(int* blk) {
  for (int i = 0; i < 8; ++i) IdctRow(blk + 8 * i);
  for (int i = 0; i < 8; ++i) IdctCol(blk + i);
}

// The scale the decoder starts with before any stream set one.
int gDecoderScale = 6;

}  // namespace

bool GmIsStream(const uint8* data, uint64 available) {
  return data && available >= 2 && data[0] == 'G' && data[1] == 'M';
}

// Needs one byte more than the 8-byte head, because the scale is read from the first macroblock's
// bits: two type bits, then five scale bits. It is therefore meaningful only when that macroblock
// sets a scale, as GmEncode's does. Width and height are the padded size in multiples of 16. On
// false the outputs are left untouched.
bool GmReadHead(const uint8* data, uint64 available, sint32& width, sint32& height, sint32& alphaBits,
                sint32& scale, uint32& length) {
  if (!GmIsStream(data, available) || available < 9) return false;
  uint32 word = uint32(data[4]) | (uint32(data[5]) << 8) | (uint32(data[6]) << 16) | (uint32(data[7]) << 24);
  width = 16 * data[2];
  height = 16 * data[3];
  length = word & 0xFFFFF;
  alphaBits = (word & (1u << 27)) ? ((word >> 20) & 3 ? 4 : 8) : 0;
  scale = (data[8] >> 1) & 31;
  return true;
}

// Decodes each macroblock completely, from bits through the inverse transform to B, G, R, A bytes,
// before reading the next. `dst` must hold the padded size, 16 * stream[2] by 16 * stream[3]
// pixels. On false, macroblocks decoded before the failure are already in `dst`. Streams from
// GmEncode need option bits 0 and 1 clear: bit 0 selects row order and bit 1 the 12-bit escapes.
bool GmDecode(uint8* dst, sint32 rowStride, const uint8* stream, uint64 available, uint32 options) {
  if (!GmIsStream(stream, available) || available < 8) return false;
  const Tables& t = GetTables();
  const sint32 mbw = stream[2], mbh = stream[3];
  uint32 length = (uint32(stream[4]) | (uint32(stream[5]) << 8) | (uint32(stream[6]) << 16)) & 0xFFFFF;
  // A length of zero, or one not below `available`, falls back to `available`, so the head can
  // never extend reading beyond the caller's data.
  uint64 limit = length && length < available ? length : available;
  BitReader br{stream, limit};
  br.pos = 64;
  // DC predictors for luma, cb and cr. They run through the whole stream without a reset, so one
  // wrong DC difference shifts everything after it.
  int pred[3] = {0, 0, 0};
  // The scale carries over between calls: a stream that sets none before its first block uses the
  // last scale read by an earlier decode.
  int scale = gDecoderScale;
  const sint32 total = mbw * mbh;
  int blocks[6][64];
  const bool tableOne = (options & 6) == 6;
  for (sint32 n = 0; n < total; ++n) {
    sint32 mx, my;
    // With 3 x 2 macroblocks, n = 3 lies at (0, 1) in row order and at (1, 1) in column order, the
    // order GmEncode writes.
    if (options & 1) {
      mx = n % mbw;
      my = n / mbw;
    } else {
      mx = n / mbh;
      my = n % mbh;
    }
    // Macroblock type.
    if (br.Get(1) == 0) {
      // A first bit of 1 is a plain macroblock and 01 brings a new 5-bit scale. 00 is accepted too
      // and keeps the current scale.
      if (br.Get(1) == 1) {
        scale = static_cast<int>(br.Get(5));
        gDecoderScale = scale;
      }
    }
    // Four luma blocks come first (top left, top right, bottom left, bottom right), then cb and
    // cr.
    for (int b = 0; b < 6; ++b) {
      int* blk = blocks[b];
      std::memset(blk, 0, sizeof(blocks[b]));
      const PrefixTable& dcTable = b < 4 ? t.dcLuma : t.dcChroma;
      uint32 peek = br.Peek16();
      if (dcTable.value[peek] < 0) return false;
      br.Skip(dcTable.length[peek]);
      int size = dcTable.value[peek];
      int diff = 0;
      if (size > 0) {
        int v = static_cast<int>(br.Get(size));
        // A leading 0 bit marks a negative difference. With size 3, the bits 101 give 5 and 010
        // give 2 - 7 = -5.
        diff = (v >> (size - 1)) ? v : v - ((1 << size) - 1);
      }
      int& p = pred[b < 4 ? 0 : b - 3];
      p += diff;
      // The DC coefficient stays within the transform's 12-bit range.
      blk[0] = p * 8 < -2048 ? -2048 : p * 8 > 2047 ? 2047 : p * 8;
      int k = 0;
      for (;;) {
        if (br.overrun) return false;
        peek = br.Peek16();
        // This test must come before the table lookup. The end code has no entry there, so the
        // lookup would end the block without skipping its bits and the next block would start in
        // the wrong place.
        if (tableOne ? (peek >> 12) == 6 : (peek >> 14) == 2) {  // end of block: 0110 or 10
          br.Skip(tableOne ? 4 : 2);
          break;
        }
        int run, level;
        if ((peek >> 10) == 1) {  // escape
          br.Skip(6);
          run = static_cast<int>(br.Get(6));
          if (options & 2) {
            int v = static_cast<int>(br.Get(12));
            // Both 0 and 2048 end the block here without failing the stream.
            if ((v & 0x7FF) == 0) break;
            // Two's complement in 12 bits, so 4095 is -1.
            level = v >= 2048 ? v - 4096 : v;
          } else {
            // One byte covers -127 to 127. The values 0 and 128 announce a second byte for larger
            // levels: 0, 200 means 200, and 128, 56 means 56 - 256 = -200.
            int v = static_cast<int>(br.Get(8));
            if (v == 0)
              level = static_cast<int>(br.Get(8));
            else if (v == 128)
              level = static_cast<int>(br.Get(8)) - 256;
            else
              level = v >= 128 ? v - 256 : v;
          }
        } else {
          const PrefixTable& codes = tableOne ? t.acOne : t.ac;
          sint16 idx = codes.value[peek];
          if (idx < 0) break;  // below the table's range: ends the block
          br.Skip(codes.length[peek]);
          const Vlc& vlc = tableOne ? t.tableOne[idx] : kAcTable[idx];
          run = vlc.run;
          level = vlc.level;
          if (br.Get(1)) level = -level;
        }
        k += run + 1;
        // Keeps the zigzag index in range. The coefficients read so far are kept and decoding goes
        // on with the next block.
        if (k > 63) break;
        int pos = kZigZag[k];
        // A level stands for level * scale * step / 8. The shift is applied to the magnitude, so
        // both signs round towards zero, and the result is held to -2048 to 2047.
        long m = long(level < 0 ? -level : level) * scale * kIntraMatrix[pos];
        int v;
        if (level > 0)
          v = m > 16383 ? 2047 : int(m >> 3);
        else
          v = m >= 16392 ? -2048 : -int(m >> 3);
        blk[pos] = v;
      }
      if (br.overrun) return false;
      Idct(blk);
    }
    // Colour conversion into the destination.
    for (int y = 0; y < 16; ++y) {
      uint8* row = dst + sint64(16 * my + y) * rowStride + sint64(16 * mx) * 4;
      for (int x = 0; x < 16; ++x) {
        // Picks one of the four luma blocks, while each chroma sample serves 2 x 2 pixels. Pixel x
        // = 9, y = 3 uses luma block 1 at index 25 and chroma index 12.
        int lb = (y < 8 ? 0 : 2) + (x < 8 ? 0 : 1);
        int Y = blocks[lb][(y & 7) * 8 + (x & 7)];
        int cb = blocks[4][(y / 2) * 8 + x / 2], cr = blocks[5][(y / 2) * 8 + x / 2];
        // Fixed point with 16 fraction bits: 76284 is about 1.164, which stretches the reduced
        // luma range back to full range. Adding 32768 before the shift rounds to nearest.
        long yy = 76284L * Y - 16;
        auto clamp = [&](long v) -> uint8 {
          // Decoded samples are centred on zero, so the offset comes back here, after the shift.
          v += 128;
          return static_cast<uint8>(v < 0 ? 0 : v > 255 ? 255 : v);
        };
        uint8* px = row + x * 4;
        px[2] = clamp((yy + 104595L * cr + 32768) >> 16);
        px[1] = clamp((yy - 25625L * cb - 53281L * cr + 32768) >> 16);
        px[0] = clamp((yy + 132252L * cb + 32768) >> 16);
        px[3] = 255;
      }
    }
    if (n + 1 < total) {
      // Macroblock address increment (value unused), after stuffing and escapes.
      for (;;) {
        if (br.overrun) return false;
        uint32 peek = br.Peek16();
        sint16 idx = t.mba.value[peek];
        if (idx < 0) return false;
        br.Skip(t.mba.length[peek]);
        if (idx < 33) break;
      }
    }
  }
  if (br.overrun) return false;
  // The alpha plane, when present, follows the end marker at the next
  // multiple of 16 bytes; it is applied so that no alpha is lost.
  uint32 word = uint32(stream[4]) | (uint32(stream[5]) << 8) | (uint32(stream[6]) << 16) | (uint32(stream[7]) << 24);
  if (word & (1u << 27)) {
    const bool four = ((word >> 20) & 3) != 0;
    // Repeats the encoder's layout: finish the current byte, pass the 4-byte marker, then round up
    // to 16. If the bits end at 1000, that is byte 125, then 129, then 144.
    uint64 at = ((br.pos + 7) / 8 + 4 + 15) & ~uint64(15);
    const uint64 pw = uint64(mbw) * 16, ph = uint64(mbh) * 16;
    const uint64 need = four ? pw * ph / 2 : pw * ph;
    // When the plane does not fit in the stream, the picture keeps the alpha of 255 set above and
    // the decode still succeeds.
    if (at + need <= limit) {
      for (uint64 y = 0; y < ph; ++y)
        for (uint64 x = 0; x < pw; ++x) {
          uint8 a;
          if (four) {
            // The even pixel is in the high nibble. Multiplying by 17 spreads 0 to 15 over 0 to
            // 255 exactly. Rows start on whole bytes because the padded width is a multiple of 16.
            uint8 v = stream[at + (y * pw + x) / 2];
            a = static_cast<uint8>((((x & 1) ? v & 15 : v >> 4)) * 17);
          } else {
            a = stream[at + y * pw + x];
          }
          dst[sint64(y) * rowStride + sint64(x) * 4 + 3] = a;
        }
    }
  }
  return true;
}

// --- encoder ---------------------------------------------------------------

namespace {

// Writes bits most significant first, the order BitReader expects. `n` counts finished bytes only,
// with up to 7 further bits waiting in `acc`, so Align must run before `n` is used as a position.
// There is no bounds check; the caller's buffer has to be large enough.
struct BitWriter {
  uint8* out;
  uint64 n = 0;
  uint32 acc = 0;
  int count = 0;
  void Put(uint32 value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      acc = (acc << 1) | ((value >> i) & 1);
      if (++count == 8) {
        out[n++] = static_cast<uint8>(acc);
        acc = 0;
        count = 0;
      }
    }
  }
  void Code(const char* code) {
    uint32 len;
    uint32 v = CodeBits(code, len);
    Put(v, static_cast<int>(len));
  }
  // Fills the current byte with zero bits and does nothing when already on a byte boundary.
  void Align() {
    if (count) Put(0, 8 - count);
  }
};

// Factors that turn ForwardDct's output into true coefficients. GmEncode fills the table before
// its first EncodeBlock call.
float gScaleTable[64];
bool gScaleReady = false;

// Fast in-place forward transform in the Arai-Agui-Nakajima form. It saves multiplications by
// leaving each output with a constant factor for its row and column, so the values mean nothing
// until multiplied by gScaleTable.
void ForwardDct(float* d) {
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 8; ++i) {
      // Columns first, then rows.
      float* p = d + (pass == 0 ? i : i * 8);
      int s = pass == 0 ? 8 : 1;
      float tmp0 = p[0] + p[7 * s], tmp7 = p[0] - p[7 * s];
      float tmp1 = p[1 * s] + p[6 * s], tmp6 = p[1 * s] - p[6 * s];
      float tmp2 = p[2 * s] + p[5 * s], tmp5 = p[2 * s] - p[5 * s];
      float tmp3 = p[3 * s] + p[4 * s], tmp4 = p[3 * s] - p[4 * s];
      float tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
      float tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
      p[0] = tmp10 + tmp11;
      p[4 * s] = tmp10 - tmp11;
      float z1 = (tmp12 + tmp13) * 0.707106781f;
      p[2 * s] = tmp13 + z1;
      p[6 * s] = tmp13 - z1;
      tmp10 = tmp4 + tmp5;
      tmp11 = tmp5 + tmp6;
      tmp12 = tmp6 + tmp7;
      float z5 = (tmp10 - tmp12) * 0.382683433f;
      float z2 = 0.541196100f * tmp10 + z5;
      float z4 = 1.306562965f * tmp12 + z5;
      float z3 = tmp11 * 0.707106781f;
      float z11 = tmp7 + z3, z13 = tmp7 - z3;
      p[5 * s] = z13 + z2;
      p[3 * s] = z13 - z2;
      p[1 * s] = z11 + z4;
      p[7 * s] = z11 - z4;
    }
  }
}

// Counts the bits needed for v: 5 gives 3 and 0 gives 0. v must not be negative, since shifting -1
// right stays at -1 and the loop would not end.
int SignificantBits(int v) {
  int n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

// Transforms, quantises and writes one block, using `data` as working space. `pred` must be the
// predictor of this block's component and blocks must arrive in stream order, because the decoder
// adds up the same differences.
void EncodeBlock(BitWriter& w, float* data, int& pred, bool luma, int q) {
  const Tables& t = GetTables();
  ForwardDct(data);
  int coef[64];
  for (int i = 0; i < 64; ++i) coef[i] = static_cast<int>(gScaleTable[i] * data[i] + 0.5f);
  const int m = 2 * q;
  // Rounds to the nearest multiple of 8 on the magnitude, so both signs behave alike. The result
  // is the block's mean: a flat block of 10 has coefficient 80 and DC 10.
  int dc = (std::abs(coef[0]) + 4) / 8;
  if (coef[0] < 0) dc = -dc;
  int level[64];
  level[0] = dc;
  for (int k = 1; k < 64; ++k) {
    int c = coef[k];
    int a = std::abs(c);
    int wk = kIntraMatrix[k];
    // Inverts the decoder's level * q * wk / 8 with a rounding offset of about 3/8 instead of 1/2,
    // which favours smaller levels. With q = 6, wk = 16 and a = 50 this is (9 + 100) / 24 = 4,
    // which decodes to 4 * 6 * 16 / 8 = 48.
    int v = (((3 * m + 2) >> 2) + (32 * a + wk / 2) / wk) / (2 * m);
    // 255 is the largest level the two-byte escape can carry.
    if (v > 255) v = 255;
    level[k] = c < 0 ? -v : v;
  }
  int d = dc - pred;
  pred = dc;
  int s = SignificantBits(std::abs(d));
  if (std::abs(d) >= 256) {
    std::printf("warning:: DC value out of range (%d)\n", d);
    // Size 8 is the last entry of the DC code tables, so this keeps the index inside them.
    s = 8;
  }
  w.Code(luma ? kDcLuma[s] : kDcChroma[s]);
  // Negative differences are stored as d + 2^s - 1, which leaves the leading bit 0. For d = -3, s
  // is 2 and the bits are 00.
  if (s > 0) w.Put(static_cast<uint32>(d < 0 ? (1 << s) + d - 1 : d), s);
  // Counts zeros since the last coded coefficient. Zeros after the last nonzero level are not
  // written, as the end of block implies them.
  int run = 0;
  for (int k = 1; k < 64; ++k) {
    int L = level[kZigZag[k]];
    if (L == 0) {
      ++run;
      continue;
    }
    int a = std::abs(L);
    // acCode has columns only up to level 40, so larger levels must not reach the lookup.
    sint16 idx = (run < 64 && a <= 40) ? t.acCode[run][a] : -1;
    if (idx >= 0) {
      w.Code(kAcTable[idx].code);
      w.Put(L < 0 ? 1 : 0, 1);
    } else {
      w.Put(1, 6);  // escape 000001
      w.Put(static_cast<uint32>(run), 6);
      // Mirrors the decoder's escape. -128 takes the two-byte form as well, because a single 0x80
      // byte is the prefix for large negative levels.
      if (L > 127) {
        w.Put(0, 8);
        w.Put(static_cast<uint32>(L), 8);
      } else if (L < -127) {
        w.Put(0x80, 8);
        w.Put(static_cast<uint32>(L) & 0xFF, 8);
      } else {
        w.Put(static_cast<uint32>(L) & 0xFF, 8);
      }
    }
    run = 0;
  }
  w.Put(2, 2);  // end of block
}

}  // namespace

// Works on the size padded to whole macroblocks. The pw * ph term leaves one byte per pixel for
// alpha whether or not it is wanted, and 128 covers the head, marker, alignment and closing zeros.
uint64 GmMaxEncodedSize(sint32 width, sint32 height) {
  uint64 pw = (uint64(width) + 15) & ~15ull, ph = (uint64(height) + 15) & ~15ull;
  // Every coefficient as an escape: 6 blocks x 64 x 22 bits per macroblock.
  return (pw / 16) * (ph / 16) * 1100 + pw * ph + 128;
}

// Writes the macroblocks column by column, then the marker, optional alpha and closing zeros, and
// fills in the head last. Returns the total byte count. Pixels are B, G, R, A bytes. `output` has
// to hold GmMaxEncodedSize bytes, and each side may span at most 255 macroblocks (4080 pixels), as
// the head keeps each count in one byte.
uint32 GmEncode(const uint8* pixels, uint8* output, sint32 width, sint32 height, sint32 rowStride, bool withAlpha,
                sint32 q, bool fourBitAlpha) {
  if (!gScaleReady) {
    const double pi = 3.14159265358979323846;
    for (int u = 0; u < 8; ++u)
      for (int v = 0; v < 8; ++v) {
        // Each factor combines the transform's normalisation with the one ForwardDct left out. For
        // u = v = 0 it is 1/8, so DC is the sum of the 64 samples divided by 8.
        double su = u ? 4 * std::cos(u * pi / 16) : std::sqrt(8.0);
        double sv = v ? 4 * std::cos(v * pi / 16) : std::sqrt(8.0);
        gScaleTable[u * 8 + v] = static_cast<float>(1.0 / (su * sv));
      }
    gScaleReady = true;
  }
  if (q < 1) q = 1;
  if (q > 17) q = 17;
  const sint32 mbw = (width + 15) / 16, mbh = (height + 15) / 16;
  BitWriter w{output};
  // Reserves the 8 head bytes, whose length field is known only at the end.
  w.Put(0, 32);
  w.Put(0, 32);
  int pred[3] = {0, 0, 0};
  // Pixels outside the picture repeat its last column and row.
  auto pixel = [&](sint32 x, sint32 y) {
    if (x >= width) x = width - 1;
    if (y >= height) y = height - 1;
    return pixels + sint64(y) * rowStride + sint64(x) * 4;
  };
  bool first = true;
  for (sint32 mx = 0; mx < mbw; ++mx) {
    for (sint32 my = 0; my < mbh; ++my) {
      float luma[4][64], cb[64], cr[64];
      float cbFull[16][16], crFull[16][16];
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          const uint8* p = pixel(mx * 16 + x, my * 16 + y);
          float B = p[0], G = p[1], R = p[2];
          float F = 0.299f * R + 0.587f * G + 0.114f * B;
          // Luma is reduced to a narrower range and centred near zero: black becomes -111 and
          // white 107. The decoder undoes this with its 1.164 factor and offset of 128.
          luma[(y < 8 ? 0 : 2) + (x < 8 ? 0 : 1)][(y & 7) * 8 + (x & 7)] =
              static_cast<float>(static_cast<int>(0.85546875f * F - 111));
          cbFull[y][x] = static_cast<float>(static_cast<int>((B - F) * 0.5643341f * 0.875f + 0.5f));
          crFull[y][x] = static_cast<float>(static_cast<int>((R - F) * 0.71326673f * 0.875f + 0.5f));
        }
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          // Averages 2 x 2 pixels into the one chroma sample that the decoder spreads over the
          // same four.
          cb[y * 8 + x] = (cbFull[2 * y][2 * x] + cbFull[2 * y][2 * x + 1] + cbFull[2 * y + 1][2 * x] +
                           cbFull[2 * y + 1][2 * x + 1]) /
                          4.0f;
          cr[y * 8 + x] = (crFull[2 * y][2 * x] + crFull[2 * y][2 * x + 1] + crFull[2 * y + 1][2 * x] +
                           crFull[2 * y + 1][2 * x + 1]) /
                          4.0f;
        }
      // One scale holds for the whole picture, so only the first macroblock carries it and the
      // decoder keeps it from there on.
      if (first) {
        w.Put(1, 2);  // 01: intra with a new scale
        w.Put(static_cast<uint32>(q), 5);
        first = false;
      } else {
        // The first 1 bit is the address increment, which the decoder reads at the end of the
        // previous macroblock; the second is the type bit.
        w.Put(3, 2);  // address increment 1, intra
      }
      for (int b = 0; b < 4; ++b) EncodeBlock(w, luma[b], pred[0], true, q);
      EncodeBlock(w, cb, pred[1], false, q);
      EncodeBlock(w, cr, pred[2], false, q);
    }
  }
  w.Align();
  // The marker must start on a byte boundary and be followed by zeros up to a multiple of 16,
  // because the decoder calculates the alpha position from that layout and does not search for it.
  w.Put(0x134, 32);
  while (w.n % 16) w.Put(0, 8);
  if (withAlpha) {
    // Alpha covers the padded size, with edge pixels repeated as for colour. In the 4-bit form two
    // pixels share a byte and keep their upper halves: 0xC8 and 0x37 become 0xC3.
    for (sint32 y = 0; y < mbh * 16; ++y) {
      for (sint32 x = 0; x < mbw * 16; x += fourBitAlpha ? 2 : 1) {
        if (fourBitAlpha)
          w.Put(static_cast<uint32>((pixel(x, y)[3] & 0xF0) | (pixel(x + 1, y)[3] >> 4)), 8);
        else
          w.Put(pixel(x, y)[3], 8);
      }
    }
  }
  w.Put(0, 32);
  w.Put(0, 32);
  w.Put(0, 32);
  w.Put(0, 32);
  // Only whole bytes have been written since Align, so no bits are left waiting and `n` is the
  // full size, including the 16 closing zero bytes.
  uint32 length = static_cast<uint32>(w.n);
  output[0] = 'G';
  output[1] = 'M';
  output[2] = static_cast<uint8>(mbw);
  output[3] = static_cast<uint8>(mbh);
  // Bit 27 marks alpha, bits 22 to 26 hold the scale, bit 20 marks 4-bit alpha and the low 20 bits
  // hold the length. The word is stored low byte first, as GmReadHead and GmDecode read it.
  uint32 word = (uint32(withAlpha) << 27) | (uint32(q) << 22) | (uint32(fourBitAlpha ? 1 : 0) << 20) |
                (length & 0xFFFFF);
  output[4] = static_cast<uint8>(word);
  output[5] = static_cast<uint8>(word >> 8);
  output[6] = static_cast<uint8>(word >> 16);
  output[7] = static_cast<uint8>(word >> 24);
  return length;
}
