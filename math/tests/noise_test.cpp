/*
 * Exercises seeded gradient noise in one to three dimensions, the octave sums built on it, and its
 * creation by class id. A generator is seeded with Init(dimensions, seed) before it is sampled,
 * because the permutation and gradient tables that drive the samples are filled there. Some cases
 * sample the noise while others read the 256-entry tables directly, so the layout of the tables is
 * part of what is tested.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "math/GradientNoise.h"
#include "math/MathDirector.h"

namespace {

TEST(MathNoise, LatticePointsAreZeroAndValuesAreBounded) {
  cGradientNoise n;
  n.Init(3, 1234);
  // The indices start below zero and run past 256, so the lattice lookup has to wrap. With zero
  // offsets the nearest corner's dot product is 0 and the other corners have weight 0.
  for (int i = -3; i < 300; i += 7) {
    EXPECT_EQ(n.Noise1Lattice(i, 0.0f), 0.0f);
    EXPECT_EQ(n.Noise2Lattice(i, 0.0f, i * 3, 0.0f), 0.0f);
    EXPECT_EQ(n.Noise3Lattice(i, 0.0f, -i, 0.0f, 2 * i, 0.0f), 0.0f);
  }
  // A sample is a weighted mean of gradient times offset, so the longest offset limits its size: 1
  // in 1D, sqrt 2 = 1.41 in 2D and sqrt 3 = 1.73 in 3D, none above the limit used here.
  for (float x = -5.0f; x < 5.0f; x += 0.173f) {
    EXPECT_LE(std::fabs(n.Noise1(x)), 1.0f);
    EXPECT_LE(std::fabs(n.Noise2(x, 0.7f * x)), 1.5f);
    EXPECT_LE(std::fabs(n.Noise3(x, -x, 0.3f * x)), 1.8f);
  }
}

TEST(MathNoise, SameSeedSameTablesAndThreeDGradientsPointIntoThePositiveOctant) {
  cGradientNoise a, b, c;
  a.Init(3, 99);
  b.Init(3, 99);
  c.Init(3, 100);
  EXPECT_EQ(std::memcmp(a.mPermutation, b.mPermutation, 256), 0);
  EXPECT_EQ(std::memcmp(a.mGradients3, b.mGradients3, sizeof a.mGradients3), 0);
  EXPECT_NE(std::memcmp(a.mGradients1, c.mGradients1, sizeof a.mGradients1), 0);
  // 256 table entries can mark all 256 slots only if no value repeats, which is what the last loop
  // relies on.
  bool seen[256] = {};
  for (int i = 0; i < 256; ++i) {
    seen[a.mPermutation[i]] = true;
    const float* g = a.mGradients3[i];
    EXPECT_GE(g[0], 0.0f);
    EXPECT_GE(g[1], 0.0f);
    EXPECT_GE(g[2], 0.0f);
    EXPECT_NEAR(g[0] * g[0] + g[1] * g[1] + g[2] * g[2], 1.0f, 1e-5f);
    EXPECT_NEAR(std::hypot(a.mGradients2[i][0], a.mGradients2[i][1]), 1.0f, 1e-5f);
    EXPECT_GT(a.mGradients1[i], -1.0f);
    EXPECT_LE(a.mGradients1[i], 1.0f);
  }
  for (bool s : seen) EXPECT_TRUE(s);  // a permutation
}

TEST(MathNoise, FewerDimensionsKeepTheirTablesAndStillFillTheOthers) {
  cGradientNoise one, two, three;
  one.Init(1, 5);
  two.Init(2, 5);
  three.Init(3, 5);
  // Support follows the count given to Init, even though the tables for higher dimensions are
  // filled as well.
  EXPECT_TRUE(two.SupportsDimensions(2));
  EXPECT_FALSE(two.SupportsDimensions(3));
  // The 1D table draws first in every variant.
  EXPECT_EQ(one.mGradients1[0], three.mGradients1[0]);
  // Tables beyond the dimensions are filled: 3D noise stays defined and varies.
  float sum = 0.0f;
  for (float x = 0.1f; x < 4.0f; x += 0.37f) {
    const float v = two.Noise3(x, 0.5f * x, 0.25f);
    EXPECT_TRUE(std::isfinite(v));
    sum += std::fabs(v);
  }
  EXPECT_GT(sum, 0.0f);
  for (int i = 0; i < 256; ++i)
    EXPECT_NEAR(std::hypot(one.mGradients2[i][0], one.mGradients2[i][1]), 1.0f, 1e-5f);
}

TEST(MathNoise, FloorAndFractionAndFractalSums) {
  cGradientNoise n;
  n.Init(2, 42);
  sint32 i;
  float f;
  // The integer part is a true floor: truncation would give 0 and -0.25 here and select the wrong
  // lattice cell.
  cGradientNoise::FloorAndFraction(-0.25f, &i, &f);
  EXPECT_EQ(i, -1);
  EXPECT_EQ(f, 0.75f);
  EXPECT_EQ(n.Noise1(-0.25f), n.Noise1Lattice(-1, 0.75f));
  cGradientNoise::FloorAndFraction(-3.0f, &i, &f);
  EXPECT_EQ(i, -3);
  EXPECT_EQ(f, 0.0f);
  cGradientNoise::FloorAndFraction(1e30f, &i, &f);  // clamped, no overflow
  EXPECT_EQ(f, 0.0f);

  EXPECT_FLOAT_EQ(n.Fractal2(1.3f, 2.7f, 0.8f, 0.5f, 1), 0.8f * n.Noise2(1.3f, 2.7f));
  EXPECT_EQ(n.Fractal2(1.3f, 2.7f, 0.8f, 0.5f, 0), 0.0f);
  // Two octaves: the second samples at doubled coordinates.
  EXPECT_FLOAT_EQ(n.Fractal1(1.3f, 1.0f, 0.5f, 2), n.Noise1(1.3f) + 0.5f * n.Noise1(2.6f));
}

TEST(MathNoise, OctaveCount) {
  cGradientNoise n;
  struct Case {
    float maxFreq, amp, persistence, baseFreq, smallest;
    sint32 expected;
  };
  // The count is the tighter of a frequency limit and an amplitude limit. In the second row the
  // seventh octave has amplitude 0.5^6 = 0.0156, still above 0.01, while an eighth would fall to
  // 0.0078.
  const Case cases[] = {
      {16, 1, 0.5f, 1, 0.01f, 4},    // log2 16 < ln 100 / ln 2
      {1e6f, 1, 0.5f, 1, 0.01f, 7},  // amplitude limit: 6.64 -> 7
      {16, 1, 0.0f, 1, 0.01f, 1},    // persistence 0
      {16, 1, 0.5f, 0, 0.0f, -1},    // no limit at all
      {0.5f, 1, 0.5f, 1, 0.01f, 1},  // below one octave
      {16, 1, 1.0f, 1, 0.01f, 4},    // persistence 1: frequency still limits
      {16, 1, 1.0f, 0, 0.01f, kGradientNoiseMaxOctaves},  // persistence 1, unbounded
      {16, 1, 0.5f, -1, 0.0f, kGradientNoiseMaxOctaves},  // no amplitude limit, negative base
  };
  for (const Case& c : cases)
    EXPECT_EQ(n.OctaveCount(c.maxFreq, c.amp, c.persistence, c.baseFreq, c.smallest), c.expected)
        << c.persistence << " " << c.baseFreq;
}

TEST(MathNoise, CreatedByClassIdThroughTheMathDirector) {
  cJQMathDirector* director = JQGetMathDirector();
  EXPECT_EQ(director->GetDirectorId(), 0xFD21F3F0u);
  EXPECT_EQ(JQGetMathDirector(), director);
  cIGradientNoise* noise = nullptr;
  ASSERT_TRUE(director->CreateObject(kCLSIDGradientNoise, kIIDGradientNoise, reinterpret_cast<void**>(&noise)));
  noise->Init(1, 7);
  EXPECT_TRUE(noise->SupportsDimensions(1));
  EXPECT_FALSE(noise->QueryInterface(kIIDGradientNoise, nullptr));
  void* unknown = nullptr;
  EXPECT_FALSE(noise->QueryInterface(0x12345678, &unknown));
  // A count of 0 shows that the two refused queries took no reference; noise must not be used
  // after this.
  EXPECT_EQ(noise->Release(), 0u);
  void* other = nullptr;
  EXPECT_FALSE(director->CreateObject(kCLSIDGradientNoise, 0x12345678, &other));
  EXPECT_EQ(other, nullptr);
}

}  // namespace
