/*
 * Turns animation curve keys from packed bytes into times, values and tangents, and encodes single
 * values and slopes into matching codes. A kind code is split into tangent bits and encoding bits;
 * PackedKeySize turns it into a stride, and a stride of 0 makes the key decoders give up before
 * touching the data. Slopes are stored per millisecond, so the decoders multiply them by the
 * distance to the neighbouring key. Older block versions take a separate path with their own
 * strides and scales. No state is kept beyond constant tables.
 */
#include "anim/data/PackedKeys.h"

#include <cmath>
#include <cstring>

namespace {

// The bounds are in value units, and multiplied by the scale they must still fit the signed code:
// 255 x 128 = 32640 fits 16 bits, 511 x 128 = 65408 fits 17.
struct sFixedFormat {
  float32 scale;
  sint32 largest, smallest;
};

// Baked (16-bit) and with-time (17-bit) formats of encodings 0, 1 and 3.
const sFixedFormat* FixedFormat(uint32 encoding, bool withTime) {
  static const sFixedFormat baked[] = {{128.0f, 255, -254}, {1024.0f, 31, -30}, {4096.0f, 7, -6}};
  static const sFixedFormat timed[] = {{128.0f, 511, -510}, {2048.0f, 31, -30}, {8192.0f, 7, -6}};
  const sFixedFormat* set = withTime ? timed : baked;
  switch (encoding) {
    case kPackedFixedCoarse:
      return &set[0];
    case kPackedFixedMedium:
      return &set[1];
    case kPackedFixedFine:
      return &set[2];
    default:
      return nullptr;
  }
}

// Assembling little-endian words from single bytes works at any alignment, which keys of 6 or 10
// bytes need.
uint16 U16(const uint8* p) { return uint16(p[0] | p[1] << 8); }
uint32 U32(const uint8* p) { return uint32(p[0]) | uint32(p[1]) << 8 | uint32(p[2]) << 16 | uint32(p[3]) << 24; }
float32 F32(const uint8* p) {
  const uint32 bits = U32(p);
  float32 f;
  std::memcpy(&f, &bits, 4);
  return f;
}

}  // namespace

// Timed keys hold a 4-byte time-value word, or a 2-byte time and a 4-byte float, then 2 bytes per
// slope: code 13 (encoding 3, one slope) gives 4 + 2 = 6.
uint32 PackedKeySize(uint32 kindCode) {
  switch (kindCode) {
    case 0:
    case 4:
    case 12:
      return 2;
    case 16:
      return 4;
    case 1:
    case 5:
    case 13:
      return 6;
    case 17:
      return 8;
    case 2:
    case 6:
    case 14:
      return 8;
    case 18:
      return 10;
    default:
      return 0;
  }
}

uint32 PackedBakedKeyTime(uint32 index) {
  // The added fraction keeps truncation from losing a millisecond: for index 30 the product falls
  // just below 1000 and would otherwise give 999.
  const float32 t = float32(index) * 33.333332f + 0.16666667f;
  return uint32(t);
}

sint32 EncodePackedValue(float32 value, uint32 encoding, bool withTime) {
  const sFixedFormat* f = FixedFormat(encoding, withTime);
  if (!f || std::isnan(value)) return 0;
  if (value > float32(f->largest)) return sint32(float32(f->largest) * f->scale);
  if (value < float32(f->smallest)) return sint32(float32(f->smallest) * f->scale);
  const float32 scaled = value * f->scale;
  // The cast truncates toward zero, so half is added on the value's own side: -1.5 becomes -2.
  return sint32(scaled < 0.0f ? scaled - 0.5f : scaled + 0.5f);
}

float32 DecodePackedValue(sint32 code, uint32 encoding, bool withTime) {
  const sFixedFormat* f = FixedFormat(encoding, withTime);
  return f ? float32(code) / f->scale : 0.0f;
}

// The shift drops the code's upper bits and leaves its 17-bit two's complement form in bits 15 to
// 31, so an arithmetic right shift by 15 restores the sign. Times above 32767 wrap.
uint32 MakeTimeValueWord(uint32 timeMs, sint32 code) { return (timeMs & 0x7FFF) | (uint32(code) << 15); }

uint16 EncodePackedSlope(float32 slope) {
  const float32 magnitude = std::fabs(slope);
  uint32 code;
  // Written as a negated comparison so that not a number also lands here; the bound also keeps the
  // product below inside 32 bits.
  if (!(magnitude < 1023.0f)) {
    // Too steep (or not a number): the largest code.
    code = 0x7FFF;
  } else {
    // Fixed point with 22 fraction bits. Slope 1.0 gives 2^22, so e = 22, m = 512 and the code is
    // 23040; decoding gives 512 x 2^(22 - 31) = 1.0.
    const uint32 d = uint32(magnitude * 4194304.0f);
    // Zero has no set bit, so the search below would never find one.
    if (d <= 1) {
      code = 0;
    } else {
      uint32 e = 31;
      while (!(d & (1u << e))) --e;
      // The ten bits start at the highest set bit, so the leading one is stored rather than
      // implied; lower bits are cut off, not rounded.
      const uint32 m = (e >= 9 ? d >> (e - 9) : d << (9 - e)) & 0x3FF;
      code = e * 1024 + m;
    }
  }
  if (slope < 0.0f) code |= 0x8000;
  return uint16(code);
}

float32 DecodePackedSlope(uint16 code) {
  const sint32 e = (code >> 10) & 31;
  const float32 magnitude = std::ldexp(float32(code & 0x3FF), e - 31);
  return code & 0x8000 ? -magnitude : magnitude;
}

float32 DecodePackedKeyTime(uint32 kindCode, const uint8* keys, uint32 index) {
  const uint32 size = PackedKeySize(kindCode);
  const uint32 tangent = kindCode & 3, encoding = (kindCode >> 2) & 7;
  if (size == 0) return 0.0f;
  if (tangent == 0) return float32(PackedBakedKeyTime(index));
  const uint8* k = keys + size_t(index) * size;
  // Float keys have a full 16-bit time, up to 65535, while fixed-point keys share their word with
  // the value and keep 15 bits.
  if (encoding == kPackedFloat) return float32(U16(k));
  return float32(U32(k) & 0x7FFF);
}

bool DecodePackedKey(uint32 kindCode, const uint8* keys, uint32 count, uint32 index, float32* time,
                     float32* value, float32* inTangent, float32* outTangent) {
  const uint32 size = PackedKeySize(kindCode);
  if (size == 0 || index >= count) return false;
  const uint32 tangent = kindCode & 3, encoding = (kindCode >> 2) & 7;
  auto valueAt = [&](uint32 i) -> float32 {
    const uint8* k = keys + size_t(i) * size;
    // The cast to sint16 extends the sign of the 16-bit code before it is scaled.
    if (tangent == 0) return encoding == kPackedFloat ? F32(k) : DecodePackedValue(sint16(U16(k)), encoding, false);
    if (encoding == kPackedFloat) return F32(k + 2);
    return DecodePackedValue(sint32(U32(k)) >> 15, encoding, true);
  };
  const float32 v = valueAt(index);
  const float32 t = DecodePackedKeyTime(kindCode, keys, index);
  float32 in = 0.0f, out = 0.0f;
  // Baked keys store no slope; the tangents are the plain differences to the neighbouring values.
  if (tangent == 0) {
    if (index > 0) in = v - valueAt(index - 1);
    if (index + 1 < count) out = valueAt(index + 1) - v;
  } else {
    const uint8* k = keys + size_t(index) * size;
    const uint8* slopes = k + (encoding == kPackedFloat ? 6 : 4);
    const float32 inSlope = DecodePackedSlope(U16(slopes));
    // A continuous key has one slope, used on both sides; a discontinuous key stores the in-slope
    // first.
    const float32 outSlope = tangent == 2 ? DecodePackedSlope(U16(slopes + 2)) : inSlope;
    if (index > 0) in = inSlope * (t - DecodePackedKeyTime(kindCode, keys, index - 1));
    if (index + 1 < count) out = outSlope * (DecodePackedKeyTime(kindCode, keys, index + 1) - t);
  }
  *time = t;
  *value = v;
  *inTangent = in;
  *outTangent = out;
  return true;
}

// Gives the same numbers as two DecodePackedKey calls, but reads each key once and skips the outer
// neighbours.
bool DecodePackedSegment(uint32 kindCode, const uint8* keys, uint32 count, uint32 index, float32* times,
                         float32* values, float32* outTangent, float32* inTangent) {
  const uint32 size = PackedKeySize(kindCode);
  if (size == 0 || index + 1 >= count) return false;
  const uint32 tangent = kindCode & 3, encoding = (kindCode >> 2) & 7;
  const uint8* k0 = keys + size_t(index) * size;
  const uint8* k1 = k0 + size;
  if (tangent == 0) {
    times[0] = float32(PackedBakedKeyTime(index));
    times[1] = float32(PackedBakedKeyTime(index + 1));
    if (encoding == kPackedFloat) {
      values[0] = F32(k0);
      values[1] = F32(k1);
    } else {
      values[0] = DecodePackedValue(sint16(U16(k0)), encoding, false);
      values[1] = DecodePackedValue(sint16(U16(k1)), encoding, false);
    }
    *outTangent = *inTangent = values[1] - values[0];
    return true;
  }
  // Byte offset of the first slope within a key, past the time and value.
  uint32 slopeAt;
  if (encoding == kPackedFloat) {
    times[0] = float32(U16(k0));
    times[1] = float32(U16(k1));
    values[0] = F32(k0 + 2);
    values[1] = F32(k1 + 2);
    slopeAt = 6;
  } else {
    const uint32 w0 = U32(k0), w1 = U32(k1);
    times[0] = float32(w0 & 0x7FFF);
    times[1] = float32(w1 & 0x7FFF);
    values[0] = DecodePackedValue(sint32(w0) >> 15, encoding, true);
    values[1] = DecodePackedValue(sint32(w1) >> 15, encoding, true);
    slopeAt = 4;
  }
  // Both tangents belong to this one interval, so they share its length: a slope of 0.01 over 100
  // ms becomes a tangent of 1.
  const float32 span = times[1] - times[0];
  *outTangent = DecodePackedSlope(U16(k0 + slopeAt + (tangent == 2 ? 2 : 0))) * span;
  *inTangent = DecodePackedSlope(U16(k1 + slopeAt)) * span;
  return true;
}

// Unlike the current format, baked keys here also carry the 4-byte time-value word.
uint32 OldPackedKeySize(uint32 version, uint32 kindCode) {
  if (version == 3) return 16;
  switch (kindCode & 3) {
    case 1:
      return 6;
    case 2:
      return 8;
    default:
      return 4;
  }
}

bool DecodeOldPackedKey(uint32 version, uint32 kindCode, const uint8* keys, uint32 count, uint32 index,
                        float32* time, float32* value, float32* inTangent, float32* outTangent) {
  if (index >= count) return false;
  if (version == 3) {
    const uint8* k = keys + size_t(index) * 16;
    *time = F32(k);
    *value = F32(k + 4);
    *inTangent = F32(k + 8);
    *outTangent = F32(k + 12);
    return true;
  }
  static const float32 kScales[5] = {1.0f / 128, 1.0f / 2048, 1.0f / 256, 1.0f / 8192, 0.0625f};
  const uint32 tangent = kindCode & 3, encoding = (kindCode >> 2) & 7;
  // Keeps the index inside the five scales; version 3 has returned already and ignores the kind
  // code.
  if (encoding > 4) return false;
  const uint32 size = OldPackedKeySize(version, kindCode);
  // Tangent kind 3 reports time 0 for every key, and its tangents stay 0 as no branch below
  // handles it.
  auto timeAt = [&](uint32 i) { return tangent == 3 ? 0.0f : float32(U32(keys + size_t(i) * size) & 0x7FFF); };
  auto valueAt = [&](uint32 i) { return float32(sint32(U32(keys + size_t(i) * size)) >> 15) * kScales[encoding]; };
  const uint8* k = keys + size_t(index) * size;
  const float32 t = timeAt(index), v = valueAt(index);
  float32 in = 0.0f, out = 0.0f;
  if (tangent == 0) {
    // Version 4 scales the baked differences by 0.03, so a step of 10 gives 0.3; other versions
    // keep the full difference.
    const float32 factor = version == 4 ? 0.03f : 1.0f;
    if (index > 0) in = (v - valueAt(index - 1)) * factor;
    if (index + 1 < count) out = (valueAt(index + 1) - v) * factor;
  } else if (tangent == 1 || tangent == 2) {
    const uint16 first = U16(k + 4), second = tangent == 2 ? U16(k + 6) : first;
    if (version == 4) {
      // Stored tangents, reported at the ends as well.
      in = float32(sint16(first)) * 0.03125f;
      // Version 4 numbers are not multiplied by an interval: a stored 64 gives 2.0 whatever the
      // key spacing.
      out = float32(sint16(second)) * 0.03125f;
    } else {
      if (index > 0) in = DecodePackedSlope(first) * (t - timeAt(index - 1));
      if (index + 1 < count) out = DecodePackedSlope(second) * (timeAt(index + 1) - t);
    }
  }
  *time = t;
  *value = v;
  *inTangent = in;
  *outTangent = out;
  return true;
}
