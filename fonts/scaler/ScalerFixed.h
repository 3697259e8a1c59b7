#pragma once
// Fixed-point arithmetic of the font scaler. Scales, transforms and ratios are
// 16.16 (65536 = 1.0), unit vectors and stretch factors 2.14 (16384 = 1.0) and
// scaled outline coordinates 26.6 (64 = one pixel). Products and quotients are
// formed on magnitudes with the sign applied last, so results truncate toward
// zero; every glyph the scaler produces depends on this exact rounding.
#include "framework/core/JQTypes.h"

// a * b / 65536 (16.16), truncated toward zero; wraps when out of range.
sint32 ScalerFixMul(sint32 a, sint32 b);
// a * b / 64 (26.6), truncated toward zero.
sint32 ScalerMul26Dot6(sint32 a, sint32 b);
// a * f / 16384 with f a signed 2.14 value; only the low half's product is rounded.
sint32 ScalerMulF2Dot14(sint32 a, sint16 f);
// a / b as 16.16. A zero divisor gives +-0x7FFFFFFF by the sign of a (0 for 0/0).
sint32 ScalerFixDiv(sint32 a, sint32 b);
// Sine of an angle in 16.16 degrees (0 to 90) as 16.16: 65536 above 90 degrees, 2 below 0.
sint32 ScalerSinDegrees(sint32 angle);
// Length of (x, y) in the unit of x and y.
sint32 ScalerHypot(sint32 x, sint32 y);

// Reads a number operand of a Type 1 or Type 2 charstring: `v` is its first
// byte (32 to 255) and p points past it; p is moved past the bytes read.
// 32-246 give -107 to 107, 247-254 with one more byte +-108 to +-1131, and 255
// the next four bytes as a big-endian 32-bit value (an integer in Type 1,
// 16.16 in Type 2). False when the charstring ends before the bytes it needs.
inline bool ScalerCharstringNumber(uint8 v, const uint8*& p, const uint8* end, sint32& n) {
  if (v <= 246) {
    n = sint32(v) - 139;
  } else if (v <= 250) {
    if (p >= end) return false;
    n = (sint32(v) - 247) * 256 + *p++ + 108;
  } else if (v <= 254) {
    if (p >= end) return false;
    n = -(sint32(v) - 251) * 256 - *p++ - 108;
  } else {
    if (end - p < 4) return false;
    n = sint32(uint32(p[0]) << 24 | uint32(p[1]) << 16 | uint32(p[2]) << 8 | p[3]);
    p += 4;
  }
  return true;
}
