/*
 * Splits magnitudes into 16-bit halves so that the partial products can be formed in 32-bit
 * unsigned arithmetic, then puts the sign back on. The sine is a polynomial centred on 45 degrees,
 * and the length is refined by iteration through the multiply and divide. No state is kept between
 * calls.
 */
#include "fonts/scaler/ScalerFixed.h"

namespace {

// Negating as unsigned keeps -0x80000000 defined: it gives 0x80000000.
uint32 Magnitude(sint32 v) { return v < 0 ? 0u - uint32(v) : uint32(v); }

sint32 ApplySign(uint32 magnitude, bool negative) {
  return sint32(negative ? 0u - magnitude : magnitude);
}

}  // namespace

sint32 ScalerFixMul(sint32 a, sint32 b) {
  const uint32 ma = Magnitude(a), mb = Magnitude(b);
  const uint32 ah = ma >> 16, al = ma & 0xFFFF, bh = mb >> 16, bl = mb & 0xFFFF;
  // 1.5 * 1.5: both halves are 1 and 0x8000, so 0x10000 + 0x8000 + 0x8000 + 0x4000 = 0x24000,
  // which is 2.25.
  const uint32 r = ((ah * bh) << 16) + ah * bl + al * bh + ((al * bl) >> 16);
  return ApplySign(r, (a < 0) != (b < 0));
}

sint32 ScalerMul26Dot6(sint32 a, sint32 b) {
  const uint32 ma = Magnitude(a), mb = Magnitude(b);
  const uint32 ah = ma >> 16, al = ma & 0xFFFF, bh = mb >> 16, bl = mb & 0xFFFF;
  const uint32 r = (ma * bh + ah * bl) * 1024u + (al * bl) / 64u;
  return ApplySign(r, (a < 0) != (b < 0));
}

sint32 ScalerMulF2Dot14(sint32 a, sint16 f) {
  const uint32 ma = Magnitude(a);
  const uint32 m = Magnitude(f);
  const uint32 ah = ma >> 16, al = ma & 0xFFFF;
  const uint32 r = ((m * al + 8192u) >> 14) + m * ah * 4u;
  return ApplySign(r, (a < 0) != (f < 0));
}

sint32 ScalerFixDiv(sint32 a, sint32 b) {
  const bool negative = (a < 0) != (b < 0);
  if (b == 0) {
    // No value is right here; saturate so that callers see "very large" with the
    // numerator's sign instead of stopping the program.
    if (a == 0) return 0;
    return a < 0 ? -0x7FFFFFFF : 0x7FFFFFFF;
  }
  const uint32 ma = Magnitude(a);
  uint32 divisor = Magnitude(b);
  const uint32 q = ma / divisor;
  uint32 r = ma % divisor;
  // The remainder must fit 16 bits before it is multiplied by 65536. The divisor is shifted with
  // it, stays at least as large and so never reaches 0.
  while (r > 65535) {
    r >>= 1;
    divisor >>= 1;
  }
  const uint32 result = (q << 16) + (r * 65536u) / divisor;
  return ApplySign(result, negative);
}

sint32 ScalerSinDegrees(sint32 angle) {
  if (angle > 90 * 65536) return 65536;
  if (angle < 0) return 2;
  const sint32 x = angle / 90 - 32768;
  const sint32 b = sint32((sint64(x) * x) >> 15);
  const sint32 c = sint32((sint64(x) * b) >> 15);
  sint64 r = 46343 + ((sint64(x) * 18198) >> 14) + ((sint64(b) * -14284) >> 15) + ((sint64(c) * -3742) >> 15) +
             ((((sint64(b) * b) >> 15) * 711) >> 15) + ((((sint64(b) * c) >> 15) * 114) >> 15);
  // At 90 degrees the terms add up to 65538.
  if (r > 65536) r = 65536;
  return sint32(r);
}

sint32 ScalerHypot(sint32 x, sint32 y) {
  x = sint32(Magnitude(x));
  y = sint32(Magnitude(y));
  if (x == 0) return y;
  if (y == 0) return x;
  sint32 r = (x > y ? x + y / 2 : y + x / 2);
  // Newton steps for the square root: 3 and 4 start at 5 and stay there.
  for (int i = 0; i < 3; ++i) {
    if (r == 0) break;
    r = sint32((sint64(r) + ScalerFixMul(x, ScalerFixDiv(x, r)) + ScalerFixMul(y, ScalerFixDiv(y, r)) + 1) >> 1);
  }
  return r;
}
