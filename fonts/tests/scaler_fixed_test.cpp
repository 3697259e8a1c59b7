// Fixed-point routines of the scaler: the rounding every glyph depends on.
#include <gtest/gtest.h>

#include <cmath>

#include "fonts/scaler/ScalerFixed.h"

namespace {

// Operands and expected result are raw fixed-point integers, so each test sets the scale; the sine
// cases pass one angle in a and leave b at 0.
struct cBinaryCase {
  sint32 a, b, expected;
};

TEST(ScalerFixedTest, ProductsTruncateTowardZero) {
  // In 16.16, 98304 is 1.5, and 1.5 * 1.5 = 2.25 is 147456. The product -1 * 1 is -1/65536 of a
  // unit: truncation gives 0, where a plain arithmetic right shift would give -1.
  const cBinaryCase fix[] = {
      {-1, 1, 0}, {-65536, 32768, -32768}, {65536, 65536, 65536}, {3 * 65536, -2 * 65536, -6 * 65536},
      {98304, 98304, 147456}, {-98304, -98304, 147456}};
  for (const auto& c : fix) EXPECT_EQ(ScalerFixMul(c.a, c.b), c.expected) << c.a << " * " << c.b;
  // In 26.6, 64 is 1.0: -96 * 32 = -3072, and -3072 / 64 = -48.
  const cBinaryCase dot6[] = {{64, 64, 64}, {-1, 1, 0}, {-96, 32, -48}, {100 * 64, 3 * 64 / 2, 150 * 64}};
  for (const auto& c : dot6) EXPECT_EQ(ScalerMul26Dot6(c.a, c.b), c.expected) << c.a << " * " << c.b;
  EXPECT_EQ(ScalerMulF2Dot14(100000, 16384), 100000);
  // 0xC000 as a signed 2.14 value is -16384, or -1.0.
  EXPECT_EQ(ScalerMulF2Dot14(100000, sint16(0xC000)), -100000);
  EXPECT_EQ(ScalerMulF2Dot14(3, 8192), 2);    // 1.5 rounds half up on the low product
  EXPECT_EQ(ScalerMulF2Dot14(-3, 8192), -2);  // and the sign is applied last
}

TEST(ScalerFixedTest, Division) {
  // 65536 / 3 is 21845.33, cut to 21845. Equal maximum operands give 1.0 only if the shifted
  // numerator is held in more than 32 bits.
  const cBinaryCase cases[] = {{1, 3, 21845},
                               // -1.0 / 2.0 (a raw divisor of 2 would be -32768.0, beyond 16.16).
                               {-65536, 131072, -32768},
                               {65536, 65536, 65536},
                               {7 * 65536, 2 * 65536, 229376},
                               {0x7FFFFFFF, 0x7FFFFFFF, 65536},
                               // A zero divisor saturates with the numerator's sign; 0/0 is 0.
                               {5, 0, 0x7FFFFFFF},
                               {-5, 0, -0x7FFFFFFF},
                               {0, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(ScalerFixDiv(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST(ScalerFixedTest, SineOfDegrees) {
  // These pin the approximation's exact output, not the true sine: 0 degrees gives 2, and 45 gives
  // 46343 where rounding the sine gives 46341. Outside 0 to 90, -1 degree gives the same 2 as 0,
  // and 91 gives exactly 1.0.
  const cBinaryCase cases[] = {{0, 0, 2}, {30 * 65536, 0, 32767}, {45 * 65536, 0, 46343},
                               {10 * 65536, 0, 11379}, {91 * 65536, 0, 65536}, {-65536, 0, 2}};
  for (const auto& c : cases) EXPECT_EQ(ScalerSinDegrees(c.a), c.expected) << c.a;
  for (int deg = 0; deg <= 90; deg += 5)
    EXPECT_NEAR(ScalerSinDegrees(deg * 65536) / 65536.0, std::sin(deg * M_PI / 180), 0.002) << deg;
}

TEST(ScalerFixedTest, Hypotenuse) {
  // With one leg zero the result is exactly the other's magnitude; the general cases below allow
  // 4/65536 of error.
  EXPECT_EQ(ScalerHypot(0, -5), 5);
  EXPECT_EQ(ScalerHypot(-7, 0), 7);
  EXPECT_NEAR(ScalerHypot(3 * 65536, 4 * 65536), 5 * 65536, 4);
  EXPECT_NEAR(ScalerHypot(-65536, 65536), 92682, 4);
}

}  // namespace
