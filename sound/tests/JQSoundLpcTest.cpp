// The linear-predictive frame decoder: header steps, the residual codes, half-rate
// interpolation, the long-term predictor and its history, the coefficient schedule and the
// synthesis filter, the data's end, continuous mode with patches, and the streamed node of
// format codes 4 and 22.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "sound/lib/JQSoundLpcDecoder.h"
#include "sound/tests/JQSoundLibTestUtil.h"
#include "sound/tests/KVLpcBitWriter.h"

using namespace nJQSound;

namespace {

std::vector<float> DecodeAll(const std::vector<uint8_t>& data, uint32_t samples, LpcFrameDecoder& d,
                             bool continuous = false) {
  d.SetContinuous(continuous);
  EXPECT_EQ(d.Open(data.data(), data.size(), samples), 0);
  std::vector<float> out(samples, -12345.0f);
  out.resize(d.Decode(out.data(), samples));
  return out;
}

// Expects `y` to be zero except at the listed positions.
void ExpectSparse(const std::vector<float>& y, const std::vector<std::pair<uint32_t, float>>& nonzero) {
  std::vector<float> want(y.size(), 0.0f);
  for (auto [at, v] : nonzero) want[at] = v;
  for (size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], want[i], 1e-3f) << "sample " << i;
}

TEST(LpcFrameDecoder, HeaderGivesStepsThresholdAndHalfRate) {
  struct Case {
    bool half;
    uint32_t t, q0, r;
    float step0, step1;
  };
  for (const Case& c : {Case{false, 0, 0, 0, 8.0f, 8.32f}, Case{true, 5, 3, 10, 32.0f, 33.6f}}) {
    cLpcBitWriter w;
    w.Header(c.half, c.t, c.q0, c.r);
    LpcFrameDecoder d;
    ASSERT_EQ(d.Open(w.Bytes().data(), w.Bytes().size(), 0), 0);
    EXPECT_EQ(d.HalfRate(), c.half);
    EXPECT_EQ(d.Threshold(), 32 - c.t);
    EXPECT_FLOAT_EQ(d.Steps()[0], c.step0);
    EXPECT_NEAR(d.Steps()[1], c.step1, 1e-4);
    EXPECT_FALSE(d.Failed());
  }
  LpcFrameDecoder d;
  EXPECT_EQ(d.Open(nullptr, 10, 1), -1);
}

// Zero coefficients make the output the excitation: scale x residual.
TEST(LpcFrameDecoder, VariableCodesLargeValuesAndZeroRunsByHand) {
  cLpcBitWriter w;
  w.Header(false, 0, 0, 0).ZeroCoefficients();
  // Subframe 0: +1, then a large value 1,1,1,0 + sign 1 = +10, then (state 1) a zero run of
  // 63 + 7 = 70, then -2, then (state 1) "00" and zeros.
  w.Subframe(0, 0, 0).Small(1).Code("11111110").Code("1110").Code("1").Code("1111111").Field(63, 6);
  w.Code("1100").Code("00").Zeros0(34);
  // Subframe 1: 70 zeros from state 0, then +1 at 70.
  w.Subframe(0, 0, 0).ZeroRun0(63).Small(1).Zeros0(37);
  // Subframe 2: -1 at 50, then a run of 70 cut at the subframe's end (57 left).
  w.Subframe(0, 0, 0).Zeros0(50).Small(-1).ZeroRun0(63);
  // Subframe 3: step index 5 and +1 at 0.
  w.Subframe(0, 0, 5).Small(1).Zeros0(107);
  LpcFrameDecoder d;
  const std::vector<float> y = DecodeAll(w.Bytes(), 432, d);
  ASSERT_EQ(y.size(), 432u);
  ExpectSparse(y, {{0, 8}, {1, 80}, {72, -16}, {108 + 70, 8}, {216 + 50, -8}, {324, d.Steps()[5]}});
  EXPECT_NEAR(d.Steps()[5], 8.0 * std::pow(1.04, 5), 1e-3);
  EXPECT_FALSE(d.Failed());
}

TEST(LpcFrameDecoder, SimpleCodeAboveTheThreshold) {
  cLpcBitWriter w;
  // Threshold 32 - 15 = 17; the first index 32 (a zero coefficient) is not below it.
  w.Header(false, 15, 0, 0).ZeroCoefficients(32);
  w.Subframe(0, 0, 0).Code("0").Code("10").Code("11");
  for (int i = 0; i < 105; ++i) w.Code("0");
  for (int s = 1; s < 4; ++s) {
    w.Subframe(0, 0, 0);
    for (int i = 0; i < 108; ++i) w.Code("0");
  }
  LpcFrameDecoder d;
  ExpectSparse(DecodeAll(w.Bytes(), 432, d), {{1, -16}, {2, 16}});
}

TEST(LpcFrameDecoder, HalfRateFillsZerosOrInterpolatesAtHalfScale) {
  cLpcBitWriter w;
  w.Header(true, 0, 0, 0).ZeroCoefficients();
  // Subframe 0: phase 1, fill 1: the odd positions carry the values, the even ones are 0.
  w.Subframe(0, 0, 0).Bit(1).Bit(1);
  for (int i = 0; i < 54; ++i) w.Small(1);
  // Subframe 1: phase 0, fill 0: interpolated odd positions, scale halved.
  w.Subframe(0, 0, 0).Bit(0).Bit(0);
  for (int i = 0; i < 54; ++i) w.Small(1);
  for (int s = 2; s < 4; ++s) w.Subframe(0, 0, 0).Bit(0).Bit(1).Zeros0(54);
  LpcFrameDecoder d;
  const std::vector<float> y = DecodeAll(w.Bytes(), 432, d);
  ASSERT_EQ(y.size(), 432u);
  for (int i = 0; i < 108; ++i) EXPECT_FLOAT_EQ(y[i], i % 2 ? 8.0f : 0.0f) << i;
  const float a = 0.01803268f, b = 0.11459156f, c = 0.59738594f;
  EXPECT_NEAR(y[108 + 0], 4.0f, 1e-4);
  EXPECT_NEAR(y[108 + 51], 4.0f * (2 * a - 2 * b + 2 * c), 1e-4);  // interior
  EXPECT_NEAR(y[108 + 1], 4.0f * (a - b + 2 * c), 1e-4);  // x[-3] and x[-5] lie outside
  EXPECT_NEAR(y[108 + 107], 4.0f * (a - b + c), 1e-4);             // x[+1], x[+3], x[+5] outside
  for (int i = 216; i < 432; ++i) EXPECT_EQ(y[i], 0.0f) << i;
}

TEST(LpcFrameDecoder, LongTermPredictorReadsZerosBeforeItsHistory) {
  cLpcBitWriter w;
  w.Header(false, 0, 0, 0);
  // Frame 1: +1 at 107 and 108; subframe 2 copies subframe 1 (lag 0, gain 15/15).
  w.ZeroCoefficients();
  w.Subframe(0, 0, 0).Zeros0(107).Small(1);
  w.Subframe(0, 0, 0).Small(1).Zeros0(107);
  w.Subframe(0, 15, 0).Zeros0(108);
  w.Subframe(0, 0, 0).Zeros0(108);
  // Frame 2: lag 255 with gain 1 in the first subframe reaches 363 back: sample 39 reads the
  // history's first sample (frame 1's 108), sample 38 would lie before it and reads zero.
  w.ZeroCoefficients();
  w.Subframe(255, 15, 0).Zeros0(108);
  for (int s = 1; s < 4; ++s) w.Subframe(0, 0, 0).Zeros0(108);
  LpcFrameDecoder d;
  const std::vector<float> y = DecodeAll(w.Bytes(), 864, d);
  ASSERT_EQ(y.size(), 864u);
  ExpectSparse(y, {{107, 8}, {108, 8}, {216, 8}, {432 + 39, 8}});
}

TEST(LpcFrameDecoder, CoefficientsMoveAQuarterPerBlockThenHoldInDirectForm) {
  cLpcBitWriter w;
  const uint32_t six[4] = {48, 0, 0, 0};  // k1 = 0.750198, the rest 0
  const uint32_t five[8] = {16, 16, 16, 16, 16, 16, 16, 16};
  w.Header(false, 0, 0, 0).Coefficients(six, five);  // 48 is not below 32: simple code
  w.Subframe(0, 0, 0).Code("11");
  for (int i = 0; i < 107; ++i) w.Code("0");
  for (int s = 1; s < 4; ++s) {
    w.Subframe(0, 0, 0);
    for (int i = 0; i < 108; ++i) w.Code("0");
  }
  LpcFrameDecoder d;
  const std::vector<float> y = DecodeAll(w.Bytes(), 432, d);
  ASSERT_EQ(y.size(), 432u);
  // One coefficient: y[n] = e[n] - k y[n - 1], with k a quarter, half, three quarters of the
  // way in blocks 0..2 and the full value from block 3 on.
  const float target = kLpcReflectionTable[48], delta = target / 4.0f;
  float k = 0.0f, prev = 0.0f;
  for (int n = 0; n < 432; ++n) {
    if (n % 12 == 0 && n / 12 < 3) k += delta;
    if (n / 12 == 3) k = target;
    const float want = (n == 0 ? 16.0f : 0.0f) - k * prev;
    ASSERT_NEAR(y[n], want, 1e-3f * std::max(1.0f, std::fabs(want))) << n;
    prev = want;
  }
}

TEST(LpcFrameDecoder, DirectFormHasTheLatticeImpulseResponse) {
  const double k[12] = {0.750198, -0.56746, 0.309524, -0.154762, 0.51587, 0.0,
                        -0.2,     0.1,      0.05,     -0.3,      0.2,     -0.1};
  double c[12];
  LpcLatticeToDirect(k, c);
  double b[13] = {};  // b_m[n - 1]
  double hist[12] = {};
  for (int n = 0; n < 200; ++n) {
    const double e = n == 0 ? 1000.0 : (n % 7 == 3 ? -200.0 : 0.0);
    // Lattice: f12 = e; f(m-1) = fm - km b(m-1)[n-1]; bm[n] = b(m-1)[n-1] + km f(m-1).
    double f = e, nb[13];
    for (int m = 12; m >= 1; --m) {
      f = f - k[m - 1] * b[m - 1];
      nb[m] = b[m - 1] + k[m - 1] * f;
    }
    nb[0] = f;
    std::memcpy(b, nb, sizeof(b));
    double y = e;
    for (int i = 0; i < 12; ++i) y += c[i] * hist[i];
    std::memmove(hist + 1, hist, 11 * sizeof(double));
    hist[0] = y;
    ASSERT_NEAR(y, f, 1e-6 * std::max(1.0, std::fabs(f))) << n;
  }
}

// One frame of zero coefficients with +1 at sample 0 of each subframe.
cLpcBitWriter& SimpleFrame(cLpcBitWriter& w) {
  w.ZeroCoefficients();
  for (int s = 0; s < 4; ++s) w.Subframe(0, 0, 0).Small(1).Zeros0(107);
  return w;
}

TEST(LpcFrameDecoder, StopsAtTheDataEnd) {
  cLpcBitWriter w;
  w.Header(false, 0, 0, 0);
  SimpleFrame(w);
  // The whole frame, asked for two: one comes, then the data has ended (no failure).
  {
    LpcFrameDecoder d;
    EXPECT_EQ(DecodeAll(w.Bytes(), 864, d).size(), 432u);
    EXPECT_TRUE(d.DataEnded());
    EXPECT_FALSE(d.Failed());
    EXPECT_EQ(d.SamplesPending(), 0u);
  }
  // Cut short (the buffers are exactly as long as the data): the frame fails, nothing comes.
  for (size_t keep : {size_t(1), size_t(10), w.Bytes().size() - 1}) {
    std::vector<uint8_t> cut(w.Bytes().begin(), w.Bytes().begin() + keep);
    LpcFrameDecoder d;
    EXPECT_EQ(DecodeAll(cut, 432, d).size(), 0u) << keep;
    EXPECT_TRUE(d.Failed()) << keep;
  }
}

TEST(LpcFrameDecoder, ContinuousModeMarkersAndPatchesCutAtTheFrameEnd) {
  cLpcBitWriter w;
  w.Byte(0xEE).Header(false, 0, 0, 0);  // marker of frame 1: a patch follows it
  SimpleFrame(w).Align().Be16(3).Be16(2).Be16(1000).Be16(0xFFFF);
  w.Byte(0xEE);  // frame 2, patched from 430 on: two of its four samples land
  SimpleFrame(w).Align().Be16(430).Be16(4).Be16(7).Be16(9).Be16(11).Be16(13);
  w.Byte(0x00);  // frame 3, not patched
  SimpleFrame(w);
  LpcFrameDecoder d;
  const std::vector<float> y = DecodeAll(w.Bytes(), 1296, d, true);
  ASSERT_EQ(y.size(), 1296u);
  ExpectSparse(y, {{0, 8},
                   {3, 1000},
                   {4, -1},
                   {108, 8},
                   {216, 8},
                   {324, 8},
                   {432, 8},
                   {540, 8},
                   {648, 8},
                   {756, 8},
                   {430 + 432, 7},
                   {431 + 432, 9},
                   {864, 8},
                   {972, 8},
                   {1080, 8},
                   {1188, 8}});
  // A further buffer continues without a header when the reset flag is clear.
  cLpcBitWriter next;
  next.Byte(0x00);
  SimpleFrame(next);
  ASSERT_EQ(d.Open(next.Bytes().data(), next.Bytes().size(), 432), 0);
  std::vector<float> z(432);
  ASSERT_EQ(d.Decode(z.data(), 432), 432u);
  EXPECT_EQ(z[0], 8.0f);
}

// ---- Against a reference decoder written from the format ----------------------------------------

// The decoder rewritten plainly in double precision: a bit-at-a-time reader (least
// significant first, zeros past the data), the residual codes matched as strings of the code
// table, the long-term predictor over 324 samples of history, and the synthesis in direct
// form with coefficients found from the lattice's own impulse response.
class cReferenceLpc {
 public:
  cReferenceLpc(const std::vector<uint8_t>& data, bool continuous) : mData(data), mContinuous(continuous) {
    if (mContinuous) mCursor = 1;
    mHalf = Get(1) != 0;
    mThreshold = 32 - Get(4);
    const uint32_t q0 = Get(4), r = Get(6);
    mSteps[0] = (q0 + 1) * 8.0;
    for (int i = 1; i < 64; ++i) mSteps[i] = mSteps[i - 1] * (1.04 + r * 0.001);
  }
  std::vector<double> Frame() {
    if (mContinuous && mFrames > 0) {
      mLeft = 0;  // to the byte boundary, then the marker
      Get(8);
    }
    ++mFrames;
    double target[12];
    uint32_t first = 0;
    for (int i = 0; i < 12; ++i) {
      const uint32_t index = i < 4 ? Get(6) : 16 + Get(5);
      if (i == 0) first = index;
      target[i] = kLpcReflectionTable[index];
    }
    const bool variable = first < mThreshold;
    std::vector<double> e(324 + 432, 0.0);
    std::copy(mHistory, mHistory + 324, e.begin());
    for (int sf = 0; sf < 4; ++sf) {
      const uint32_t lag = Get(8);
      const double g = Get(4) / 15.0;
      double scale = mSteps[Get(6)];
      std::vector<double> res(108, 0.0);
      if (!mHalf) {
        Residual(res, 0, 1, 108, variable);
      } else {
        const uint32_t phase = Get(1), fill = Get(1);
        Residual(res, phase, 2, 54, variable);
        if (fill == 0) {
          auto at = [&](int p) { return p >= 0 && p < 108 ? res[size_t(p)] : 0.0; };
          std::vector<double> mid(108, 0.0);
          for (int p = int(1 - phase); p < 108; p += 2)
            mid[size_t(p)] = 0.01803268 * (at(p - 5) + at(p + 5)) - 0.11459156 * (at(p - 3) + at(p + 3)) +
                             0.59738594 * (at(p - 1) + at(p + 1));
          for (int p = int(1 - phase); p < 108; p += 2) res[size_t(p)] = mid[size_t(p)];
          scale *= 0.5;
        }
      }
      for (int k = 0; k < 108; ++k) {
        const int n = 324 + sf * 108 + k;
        const int from = n - 108 - int(lag);
        e[size_t(n)] = scale * res[size_t(k)] + g * (from >= 0 ? e[size_t(from)] : 0.0);
      }
    }
    std::copy(e.end() - 324, e.end(), mHistory);
    std::vector<double> y(432);
    double delta[12];
    for (int i = 0; i < 12; ++i) delta[i] = (target[i] - mK[i]) / 4;
    double c[12] = {};
    for (int b = 0; b < 36; ++b) {
      if (b < 4) {
        for (int i = 0; i < 12; ++i) mK[i] = b == 3 ? target[i] : mK[i] + delta[i];
        Direct(mK, c);
      }
      for (int j = 0; j < 12; ++j) {
        const int n = b * 12 + j;
        double v = e[size_t(324 + n)];
        for (int k = 0; k < 12; ++k) v += c[k] * mPast[k];
        for (int k = 11; k > 0; --k) mPast[k] = mPast[k - 1];
        mPast[0] = v;
        y[size_t(n)] = v;
      }
    }
    return y;
  }
  uint32_t BitsRead() const { return uint32_t(mCursor * 8 - mLeft); }

 private:
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (mLeft == 0) {
        mByte = mCursor < mData.size() ? mData[mCursor] : 0;
        ++mCursor;
        mLeft = 8;
      }
      v |= uint32_t(mByte & 1) << i;
      mByte >>= 1;
      --mLeft;
    }
    return v;
  }
  void Residual(std::vector<double>& res, uint32_t start, uint32_t stride, uint32_t count, bool variable) {
    struct Code {
      const char* bits;
      int value;  // 100: large value, 200: zero run
      int next;
    };
    static const std::vector<Code> kState[2] = {
        {{"00", 0, 0}, {"01", -1, 0}, {"10", 1, 0}, {"1100", -2, 1}, {"1101", 2, 1}, {"11100", -3, 1},
         {"11101", 3, 1}, {"111100", -4, 1}, {"111101", 4, 1}, {"1111100", -5, 1}, {"1111101", 5, 1},
         {"11111100", -6, 1}, {"11111101", 6, 1}, {"11111110", 100, 1}, {"11111111", 200, 0}},
        {{"00", 0, 0}, {"010", -1, 0}, {"011", 1, 0}, {"100", -2, 1}, {"101", 2, 1}, {"1100", -3, 1},
         {"1101", 3, 1}, {"11100", -4, 1}, {"11101", 4, 1}, {"111100", -5, 1}, {"111101", 5, 1},
         {"1111100", -6, 1}, {"1111101", 6, 1}, {"1111110", 100, 1}, {"1111111", 200, 0}}};
    int state = 0;
    uint32_t i = 0;
    while (i < count) {
      if (!variable) {
        res[start + stride * i++] = Get(1) ? (Get(1) ? 2.0 : -2.0) : 0.0;
        continue;
      }
      std::string read;
      const Code* hit = nullptr;
      while (!hit) {
        read += Get(1) ? '1' : '0';
        for (const Code& c : kState[state])
          if (read == c.bits) hit = &c;
      }
      state = hit->next;
      if (hit->value == 200) {
        const uint32_t zeros = Get(6) + 7;
        for (uint32_t z = 0; z < zeros && i < count; ++z) res[start + stride * i++] = 0.0;
      } else if (hit->value == 100) {
        int magnitude = 7;
        while (Get(1)) ++magnitude;
        res[start + stride * i++] = Get(1) ? magnitude : -magnitude;
      } else {
        res[start + stride * i++] = hit->value;
      }
    }
  }
  // c from the impulse response h of the lattice: h[n] = sum ck h[n - k] for n >= 1.
  static void Direct(const double k[12], double c[12]) {
    double bPrev[12] = {}, h[13];
    for (int n = 0; n <= 12; ++n) {
      double f = n == 0 ? 1.0 : 0.0, bNew[13];
      for (int m = 12; m >= 1; --m) {
        f = f - k[m - 1] * bPrev[m - 1];
        bNew[m] = bPrev[m - 1] + k[m - 1] * f;
      }
      bNew[0] = f;
      h[n] = f;
      for (int m = 0; m < 12; ++m) bPrev[m] = bNew[m];
    }
    for (int n = 1; n <= 12; ++n) {
      double v = h[n];
      for (int j = 1; j < n; ++j) v -= c[j - 1] * h[n - j];
      c[n - 1] = v;
    }
  }

  const std::vector<uint8_t>& mData;
  bool mContinuous;
  size_t mCursor = 0;
  uint32_t mByte = 0;
  int mLeft = 0;
  bool mHalf = false;
  uint32_t mThreshold = 32;
  double mSteps[64];
  double mK[12] = {};
  double mPast[12] = {};
  double mHistory[324] = {};
  uint32_t mFrames = 0;
};

// Seeded random bit streams (every header value, both residual codes, half rate with and
// without fill, every lag and step) decoded by the decoder and the reference, frame by frame,
// within a tolerance relative to the frame's size; a buffer cut anywhere hands out only whole
// frames that agree.
TEST(LpcFrameDecoder, RandomStreamsFollowTheReferenceDecoder) {
  std::mt19937 rng(1234);
  int compared = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const bool continuous = trial % 3 == 2;
    std::vector<uint8_t> data(1200 + trial % 7);
    for (uint8_t& b : data) b = uint8_t(rng());
    if (continuous) {
      data[0] = 0;  // no patch: the marker of frame 1
      for (uint8_t& b : data)
        if (b == 0xEE) b = 0xEF;  // keeps later markers from asking for patches
    }
    const uint32_t frames = 3;
    LpcFrameDecoder d;
    d.SetContinuous(continuous);
    ASSERT_EQ(d.Open(data.data(), data.size(), frames * 432), 0);
    std::vector<float> got(frames * 432, 0.0f);
    const uint32_t n = d.Decode(got.data(), frames * 432);
    cReferenceLpc ref(data, continuous);
    for (uint32_t f = 0; f * 432 < n; ++f) {
      const std::vector<double> want = ref.Frame();
      double peak = 0;
      for (double v : want) peak = std::max(peak, std::fabs(v));
      // Far beyond the 16-bit range the order-12 direct form magnifies the rounding of single
      // precision: the comparison stops there.
      if (peak > 1e5) break;
      for (uint32_t i = 0; i < 432; ++i) {
        ASSERT_TRUE(std::isfinite(got[f * 432 + i])) << trial;
        ASSERT_NEAR(got[f * 432 + i], want[i], 0.5 + 5e-3 * peak)
            << "trial " << trial << " frame " << f << " sample " << i;
      }
      ++compared;
    }
    // Either every frame came, or the reference also ran past the data.
    if (n < frames * 432) {
      ASSERT_EQ(n % 432, 0u);
      ref.Frame();
      EXPECT_GT(ref.BitsRead(), data.size() * 8) << trial;
    }
  }
  EXPECT_GT(compared, 300);
}

// Every reflection index at the ends of its field (6-bit 1 or 63, 5-bit 0 or 31, that is
// coefficients of -0.996776 / +0.996776 and -0.750198 / +0.724405) is a stable all-pole
// filter whose poles lie close to the unit circle. Held for 20 frames after one impulse, the
// output must ring down like the reference, not run away or overflow. A new header then
// clears everything: its silent frame is exact silence.
TEST(LpcFrameDecoder, CoefficientsAtTheFieldEndsRingDownLikeTheReference) {
  std::mt19937 rng(2027);
  constexpr uint32_t kFrames = 20;
  for (int trial = 0; trial < 60; ++trial) {
    uint32_t six[4], five[8];
    for (uint32_t& v : six) v = (rng() & 1) ? 1 : 63;
    for (uint32_t& v : five) v = (rng() & 1) ? 0 : 31;
    const bool variable = six[0] < 32;  // threshold 32: the variable code below 32
    cLpcBitWriter w;
    w.Header(false, 0, 0, 0);
    for (uint32_t f = 0; f < kFrames; ++f) {
      w.Coefficients(six, five);
      for (int s = 0; s < 4; ++s) {
        w.Subframe(0, 0, 0);
        for (int i = 0; i < 108; ++i) {
          const bool one = f == 0 && s == 0 && i == 0;
          if (variable) w.Small(one ? 1 : 0);
          else w.Code(one ? "11" : "0");
        }
      }
    }
    LpcFrameDecoder d;
    const std::vector<float> got = DecodeAll(w.Bytes(), kFrames * 432, d);
    ASSERT_EQ(got.size(), kFrames * 432) << trial;
    cReferenceLpc ref(w.Bytes(), false);
    double peak = 1;
    std::vector<double> want;
    for (uint32_t f = 0; f < kFrames; ++f) {
      const std::vector<double> frame = ref.Frame();
      want.insert(want.end(), frame.begin(), frame.end());
    }
    for (double v : want) peak = std::max(peak, std::fabs(v));
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_TRUE(std::isfinite(got[i])) << "trial " << trial << " sample " << i;
      ASSERT_NEAR(got[i], want[i], 1e-2 * peak) << "trial " << trial << " sample " << i;
    }
    // A new buffer with its own header: nothing of the ringing survives.
    cLpcBitWriter quiet;
    quiet.Header(false, 0, 0, 0).Coefficients(six, five);
    for (int s = 0; s < 4; ++s) {
      quiet.Subframe(0, 0, 0);
      for (int i = 0; i < 108; ++i) quiet.Code(variable ? "00" : "0");
    }
    d.SetReset(true);
    const std::vector<float> silent = DecodeAll(quiet.Bytes(), 432, d);
    ASSERT_EQ(silent.size(), 432u);
    for (size_t i = 0; i < silent.size(); ++i) ASSERT_EQ(silent[i], 0.0f) << "trial " << trial << " sample " << i;
  }
}

// ---- The streamed node of codes 4 and 22 -----------------------------------------------------------

using nJQSoundLibTest::SoundLib;

struct LpcRecord {
  std::vector<uint64_t> memory;
  uint32_t size = 0;
  explicit LpcRecord(int32_t entries) {
    size = static_cast<uint32_t>(GetStreamRecordSize(entries));
    memory.assign(size / 8 + 1, 0);
  }
};

std::vector<float> RunDecoder(int32_t voice, uint32_t n) {
  ProcessingNode* d = Lib().mix.records[voice].decoder;
  std::vector<float> a(kScratchFrames), b(kScratchFrames);
  const int32_t r = d->process(d, n, a.data(), b.data(), 0);
  EXPECT_EQ(r, static_cast<int32_t>(n));
  return std::vector<float>(b.begin(), b.begin() + n);
}

TEST_F(SoundLib, LpcStreamsRestartOrContinueByTheContinuationFlag) {
  Start();
  LpcRecord rec(8);
  const int32_t slot = OpenStream(nullptr, nullptr, nullptr, rec.memory.data(), rec.size);
  ASSERT_GE(slot, 0);
  for (uint8_t code : {uint8_t(4), uint8_t(22)}) {
    SoundFormat f{22050, 1, code};
    SoundParams sp;
    sp.decoderContinuity = 2;
    PlayParams pp;
    const ChannelHandle h = PlayStream(slot, &f, &sp, &pp);
    ASSERT_GE(h, 0) << int(code);
    // Buffer 1: marker, header with step 32, one frame. Buffer 2 continues (no header, the
    // step stays 32). Buffer 3 is not flagged: it restarts with its own header (step 8).
    cLpcBitWriter b1, b2, b3;
    b1.Byte(0).Header(false, 0, 3, 0);
    SimpleFrame(b1);
    b2.Byte(0);
    SimpleFrame(b2);
    b3.Byte(0).Header(false, 0, 0, 0);
    SimpleFrame(b3);
    StreamBuffer s1{0, 432, 0, {b1.Bytes().data()}};
    StreamBuffer s2{0, 432 | kStreamContinues, 0, {b2.Bytes().data()}};
    StreamBuffer s3{0, 432, 0, {b3.Bytes().data()}};
    ASSERT_GE(QueueStreamBuffer(slot, &s1), 0);
    ASSERT_GE(QueueStreamBuffer(slot, &s2), 0);
    ASSERT_GE(QueueStreamBuffer(slot, &s3), 0);
    const std::vector<float> y = RunDecoder(h & 0xFF, 1296);
    for (uint32_t at : {0u, 108u, 432u, 540u}) EXPECT_FLOAT_EQ(y[at], 32.0f) << at;
    EXPECT_FLOAT_EQ(y[864], 8.0f);
    EXPECT_FLOAT_EQ(y[1], 0.0f);
    EXPECT_EQ(StopStream(slot), 0);
  }
}

}  // namespace
