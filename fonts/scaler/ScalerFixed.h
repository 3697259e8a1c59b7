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
