#include <gtest/gtest.h>

#include "framework/core/JQRandom.h"

TEST(Random, IntegerStreamFollowsTheLinearCongruence) {
  cJQRandom random(1);
  EXPECT_EQ(random.Next(), 16838u);
  EXPECT_EQ(random.IntegerState(), 1103527590u);

  random.Seed(0);
  EXPECT_EQ(random.Next(), 0u);
  EXPECT_EQ(random.IntegerState(), 12345u);
  // Bits 16 to 47 of the exact 64-bit product take part in the result.
  uint64 v = 12345ull * 1103515245ull + 12345ull;
  EXPECT_EQ(random.Next(), static_cast<uint32>(v >> 16));
  EXPECT_EQ(random.IntegerState(), static_cast<uint32>(v));
}

TEST(Random, BoundedDrawsAndRanges) {
  cJQRandom random(7);
  uint32 before = random.IntegerState();
  EXPECT_EQ(random.NextBelow(0), 0u);
  EXPECT_EQ(random.IntegerState(), before) << "n = 0 must not advance the stream";
  EXPECT_EQ(random.NextBelow(1), 0u);
  EXPECT_NE(random.IntegerState(), before) << "n = 1 advances the stream";

  cJQRandom reference(99), ranged(99);
  for (int i = 0; i < 1000; ++i) {
    uint32 expected = static_cast<uint32>((static_cast<uint64>(reference.Next()) * 10) >> 32) + 10;
    uint32 value = ranged.NextInRange(10, 20);
    EXPECT_EQ(value, expected);
    ASSERT_GE(value, 10u);
    ASSERT_LT(value, 20u);
  }
}

TEST(Random, FloatStreamIsIndependentAndStaysBelowOne) {
  // The seed whose next float state is 0x7FFFFFFF gives the largest result.
  uint32 inverse = 663608941u;  // Newton iteration for the inverse modulo 2^32
  for (int i = 0; i < 5; ++i) inverse *= 2u - 663608941u * inverse;
  ASSERT_EQ(inverse * 663608941u, 1u);
  cJQRandom random(0x7FFFFFFFu * inverse);
  float64 largest = random.NextUnit();
  EXPECT_EQ(largest, 0.5 + 2147483647.0 / 4294967296.0);
  EXPECT_LT(largest, 1.0);

  cJQRandom a(5), b(5);
  a.Next();  // the integer stream does not move the float stream
  EXPECT_EQ(a.NextUnit(), b.NextUnit());
  for (int i = 0; i < 1000; ++i) {
    float64 u = a.NextUnitInRange(-2.0, 3.0);
    ASSERT_GE(u, -2.0);
    ASSERT_LT(u, 3.0);
  }
}
