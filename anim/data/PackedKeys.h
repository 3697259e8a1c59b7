#pragma once
// Key encodings of packed animations. A curve's kind code (six bits) picks
// the tangent kind (bits 0-1: 0 baked, one key per frame and no stored time;
// 1 continuous, one slope; 2 discontinuous, an in- and an out-slope) and the
// value encoding (bits 2-4: fixed point of three precisions, or 4 for 32-bit
// floats). Fixed-point values round half away from zero and saturate at
// uneven bounds; slopes (value units per millisecond) are 16-bit codes of a
// sign, a five-bit exponent and a ten-bit mantissa.
#include "framework/core/JQTypes.h"

constexpr uint32 kPackedFiller = 0x11BA05F0;

enum ePackedEncoding : uint32 {
  kPackedFixedCoarse = 0,  // "8.7 FixedPoint" baked, "9.7 FixedPoint" with times
  kPackedFixedMedium = 1,  // "5.10" baked, "5.11" with times
  kPackedFixedFine = 3,    // "3.12" baked, "3.13" with times
  kPackedFloat = 4,        // "32 FloatingPoint"
};

// Bytes per key of a kind code; 0 for codes outside the table (which carry no
// key data).
uint32 PackedKeySize(uint32 kindCode);
// The time of baked key i: i x 33.333332 + 0.16666667 in 32-bit floats,
// truncated (0, 33, 66, 100, ...).
uint32 PackedBakedKeyTime(uint32 index);

// The fixed-point code of a value: baked (16-bit) or in a time-value word
// (17-bit), with the encoding's saturation. Not a number stores 0.
sint32 EncodePackedValue(float32 value, uint32 encoding, bool withTime);
// The value of a code.
float32 DecodePackedValue(sint32 code, uint32 encoding, bool withTime);
// A time (whole milliseconds, 0..32767) and a value in one word.
uint32 MakeTimeValueWord(uint32 timeMs, sint32 code);

uint16 EncodePackedSlope(float32 slope);
float32 DecodePackedSlope(uint16 code);

// A curve's keys seen through its kind code, for walking them quickly.
struct sPackedKeyRun {
  sPackedKeyRun(uint32 kindCode, const uint8* data, uint32 keyCount)
      : keys(data), count(keyCount), size(PackedKeySize(kindCode)), code(kindCode) {
    if (size == 0) count = 0;
  }
  // The time of key i (below the count).
  float32 Time(uint32 i) const {
    if ((code & 3) == 0) return float32(PackedBakedKeyTime(i));
    const uint8* k = keys + size_t(i) * size;
    if (((code >> 2) & 7) == kPackedFloat) return float32(uint32(k[0] | k[1] << 8));
    return float32(uint32(k[0] | k[1] << 8) & 0x7FFF);
  }
  // The last key at or before x, walking from the hint (read as unsigned);
  // -1 when none.
  sint32 Find(float32 x, sint32 hint) const {
    if (count == 0) return -1;
    uint32 i = uint32(hint) < count - 1 ? uint32(hint) : count - 1;
    if (x >= Time(i)) {
      while (i + 1 < count && Time(i + 1) <= x) ++i;
      return sint32(i);
    }
    while (i > 0) {
      --i;
      if (Time(i) <= x) return sint32(i);
    }
    return -1;
  }
  const uint8* keys;
  uint32 count, size, code;
};

// Key i of a curve of `count` keys whose data starts at `keys` (key size of
// the kind code each): its time in milliseconds, value and tangents in value
// units (a slope times the neighbouring interval; 0 at the ends). False, the
// outputs untouched, for a code without key data or an index past the end.
bool DecodePackedKey(uint32 kindCode, const uint8* keys, uint32 count, uint32 index, float32* time,
                     float32* value, float32* inTangent, float32* outTangent);
// The segment from key i to key i + 1 (i + 1 below the count): both keys'
// times and values, the out-tangent of the first and the in-tangent of the
// second (the two the Hermite segment uses; the others are left 0).
bool DecodePackedSegment(uint32 kindCode, const uint8* keys, uint32 count, uint32 index, float32* times,
                         float32* values, float32* outTangent, float32* inTangent);
// Key i of a curve of a version-3 to -5 block: version 3 keys are four floats
// (time, value, in, out) used as they are; versions 4 and 5 keys begin with a
// time-value word (the scale by `kindCode` bits 2-4) followed by no, one or
// two 16-bit tangents (bits 0-1: baked, continuous, discontinuous), read as
// slope codes (version 5) or numbers x 0.03125 (version 4).
uint32 OldPackedKeySize(uint32 version, uint32 kindCode);
bool DecodeOldPackedKey(uint32 version, uint32 kindCode, const uint8* keys, uint32 count, uint32 index,
                        float32* time, float32* value, float32* inTangent, float32* outTangent);
// The time of key i alone.
float32 DecodePackedKeyTime(uint32 kindCode, const uint8* keys, uint32 index);
