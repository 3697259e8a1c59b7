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

// Key i of a curve of `count` keys whose data starts at `keys` (key size of
// the kind code each): its time in milliseconds, value and tangents in value
// units (a slope times the neighbouring interval; 0 at the ends). False, the
// outputs untouched, for a code without key data or an index past the end.
bool DecodePackedKey(uint32 kindCode, const uint8* keys, uint32 count, uint32 index, float32* time,
                     float32* value, float32* inTangent, float32* outTangent);
// The time of key i alone.
float32 DecodePackedKeyTime(uint32 kindCode, const uint8* keys, uint32 index);
