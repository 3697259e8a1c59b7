// Software mixing: kernels, the output converter, the resampler, filters and time-stretch,
// gain ramps and declick, the channel filter and effect entries, and a sine through the
// manual device in every interleaved layout.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "sound/tests/JQSoundLibTestUtil.h"

using namespace nJQSound;
using namespace nJQSoundLibTest;

namespace {

// A source node playing a vector of samples (zeros past its end).
struct Source {
  ProcessingNode h{};
  std::vector<float> data;
  size_t pos = 0;
  size_t pulled = 0;
  Source() { h.process = Process; }
  static int32_t Process(ProcessingNode* node, uint32_t n, float*, float* b, uint8_t) {
    auto* s = reinterpret_cast<Source*>(node);
    for (uint32_t i = 0; i < n; ++i) b[i] = s->pos + i < s->data.size() ? s->data[s->pos + i] : 0.0f;
    s->pos += n;
    s->pulled += n;
    return static_cast<int32_t>(n);
  }
};

// Runs a node over its input in calls of the given sizes; the outputs in order.
std::vector<float> RunNode(ProcessingNode* node, std::initializer_list<uint32_t> sizes) {
  std::vector<float> a(kScratchFrames), b(kScratchFrames), out;
  for (uint32_t n : sizes) {
    const int32_t r = node->process(node, n, a.data(), b.data(), 0);
    EXPECT_EQ(r, static_cast<int32_t>(n));
    out.insert(out.end(), b.begin(), b.begin() + n);
  }
  return out;
}

// A mono 16-bit stream playing on its own voices.
struct Stream {
  std::vector<uint64_t> record;
  int32_t slot = -1;
  ChannelHandle handle = -1;
  std::vector<std::vector<int16_t>> buffers;
  int32_t Open(int32_t entries = 8) {
    record.assign(static_cast<size_t>(GetStreamRecordSize(entries)) / 8 + 1, 0);
    return slot = OpenStream(nullptr, nullptr, nullptr, record.data(), static_cast<uint32_t>(record.size() * 8));
  }
  ChannelHandle Play(uint16_t rate, uint8_t channels = 1, SoundParams sp = {}, PlayParams pp = {}) {
    SoundFormat f{rate, channels, kFormatPcm16};
    return handle = PlayStream(slot, &f, &sp, &pp);
  }
  int32_t Queue(std::vector<int16_t> samples, uint8_t channels = 1) {
    buffers.push_back(std::move(samples));
    StreamBuffer b{};
    b.length = static_cast<uint32_t>(buffers.back().size() / channels);
    for (uint8_t c = 0; c < channels; ++c) b.data[c] = buffers.back().data() + c * b.length;
    return QueueStreamBuffer(slot, &b);
  }
};

void MixOne() { MixBlock(Lib().mix.planes, 256); }

TEST_F(SoundLib, OutputConverterRoundsToEvenAndSaturates) {
  struct Case {
    float in;
    int16_t out;
  } cases[] = {{40000.0f, 32767},   {-40000.0f, -32768}, {2.5f, 2},        {3.5f, 4},         {-2.5f, -2},
               {32767.0f, 32767},   {-32768.0f, -32768}, {32767.6f, 32767}, {-32768.6f, -32768}, {0.0f, 0},
               {600000.0f, 32767},  {-600000.0f, -32768}, {1e9f, 32767},    {-1e9f, -32768},   {-1.0f, -1}};
  for (const Case& c : cases) EXPECT_EQ(ConvertSample(c.in), c.out) << c.in;
}

TEST_F(SoundLib, SseAndScalarMultiplyAddGiveTheSameBits) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-40000.0f, 40000.0f);
  alignas(16) float src[300], base[300], one[300], two[300];
  for (float& x : src) x = dist(rng);
  for (float& x : base) x = dist(rng);
  for (uint32_t dstOff : {0u, 1u, 3u, 4u})
    for (uint32_t srcOff : {0u, 2u, 4u})
      for (uint32_t n : {0u, 1u, 15u, 16u, 17u, 63u, 256u}) {
        std::memcpy(one, base, sizeof(base));
        std::memcpy(two, base, sizeof(base));
        MulAddScalar(one + dstOff, src + srcOff, 0.7071f, n);
        MulAddSse(two + dstOff, src + srcOff, 0.7071f, n);
        EXPECT_EQ(std::memcmp(one, two, sizeof(one)), 0) << dstOff << " " << srcOff << " " << n;
        if (n > 0) {
          EXPECT_NE(one[dstOff], base[dstOff]);
        }
      }
}

TEST_F(SoundLib, KernelsAndFilterTapsAgainstHandComputedValues) {
  const float w[] = {1.0f, 2.0f, 4.0f, 8.0f};
  EXPECT_NEAR(CubicKernel(w + 1, 0, 0x80000000u), 2.812451f, 1e-5);
  const float v[] = {-3.0f, 5.0f, -7.0f, 11.0f};
  EXPECT_NEAR(CubicKernel(v + 1, 0, 0x40000000u), 2.703317f, 1e-5);
  EXPECT_EQ(CubicKernel(v + 1, 0, 0), 5.0f);
  EXPECT_EQ(LinearKernel(w, 1, 0x40000000u), 2.5f);
  EXPECT_EQ(LinearKernel(w, 2, 0xC0000000u), 7.0f);
  struct Case {
    FirTaps taps;
    float expected[5];
  } cases[] = {{FirLowPass(0.5f), {0.0f, -0.114779f, 0.0f, 0.344337f, 0.540884f}},
               {FirHighPass(0.8f), {0.005070f, -0.029358f, 0.110744f, -0.219341f, 0.270975f}},
               {FirHighPass(0.95f), {0.005070f, -0.029358f, 0.110744f, -0.219341f, 0.270975f}},  // clamped
               {FirBandPass(0.2f, 0.6f), {0.227089f, -1.282621f, -1.923932f, 0.908357f, 3.142213f}}};
  for (const Case& c : cases)
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(c.taps.t[i], c.expected[i], 2e-5) << i;
}

TEST_F(SoundLib, FilterNodesOverAnImpulse) {
  Start();
  Source src;
  src.data = {1000.0f};
  const FirTaps taps = FirHighPass(0.8f);
  ProcessingNode* fir = MakeFir(taps, kKeyHighPass);
  fir->input = &src.h;
  // Symmetric taps around the centre, across calls of 3 and 13 frames.
  const std::vector<float> out = RunNode(fir, {3, 13});
  const int order[9] = {0, 1, 2, 3, 4, 3, 2, 1, 0};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(out[i], 1000.0f * taps.t[order[i]], 1e-3) << i;
  for (size_t i = 9; i < out.size(); ++i) EXPECT_EQ(out[i], 0.0f);
  // One pole: y = g(1 - c) y + g c x.
  Source one;
  one.data = {1000.0f};
  ProcessingNode* pole = MakeOnePole(0.25f, 1.0f, kKeyLowPass);
  pole->input = &one.h;
  const std::vector<float> y = RunNode(pole, {4});
  EXPECT_FLOAT_EQ(y[0], 250.0f);
  EXPECT_FLOAT_EQ(y[1], 187.5f);
  EXPECT_FLOAT_EQ(y[2], 140.625f);
  FreeNode(fir);
  FreeNode(pole);
}

TEST_F(SoundLib, ResamplerPassesThroughBitIdenticallyAndSwitchesRatiosSeamlessly) {
  Start();
  for (bool cubic : {false, true}) {
    Source src;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-30000.0f, 30000.0f);
    for (int i = 0; i < 2000; ++i) src.data.push_back(dist(rng));
    ProcessingNode* r = MakeResampler(0x10000, cubic);
    r->input = &src.h;
    const std::vector<float> out = RunNode(r, {16, 256, 48, 256});
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], src.data[i]) << cubic << " " << i;
    // It stays 4 - h frames ahead of what it handed out.
    EXPECT_EQ(src.pulled, out.size() + (cubic ? 3 : 4));
    FreeNode(r);

    // A ramp input: twice the rate picks every other sample, half the rate interpolates.
    Source ramp;
    for (int i = 0; i < 2000; ++i) ramp.data.push_back(static_cast<float>(i));
    r = MakeResampler(0x10000, cubic);
    r->input = &ramp.h;
    std::vector<float> seq = RunNode(r, {32});
    SetResamplerRatio(r, 0x20000);
    for (float x : RunNode(r, {16})) seq.push_back(x);
    SetResamplerRatio(r, 0x8000);
    for (float x : RunNode(r, {16})) seq.push_back(x);
    SetResamplerRatio(r, 0x10000);
    for (float x : RunNode(r, {16})) seq.push_back(x);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(seq[i], i);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(seq[32 + i], 32 + 2 * i, 1e-3) << cubic << " " << i;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(seq[48 + i], 64 + 0.5 * i, 1e-3) << cubic << " " << i;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(seq[64 + i], 72 + i) << cubic << " " << i;
    FreeNode(r);
  }
}

TEST_F(SoundLib, TimeStretchCopiesAtOneSplicesAtOtherFactorsAndPassesAZeroSegmentTable) {
  Start();
  // L = 2 x 8 = 16, the table covers 1600 frames: 100 splice bytes of 8, so a splice spans
  // s = 8 + L/2 = 16 frames and skipping or repeating follows factors 2 and 0.5 exactly.
  std::vector<uint8_t> table(6 + 100, 8);
  table[0] = 0;
  table[1] = 8;
  table[2] = 0, table[3] = 0, table[4] = 1600 >> 8, table[5] = 1600 & 0xFF;
  struct Case {
    float factor;
    std::vector<uint8_t> table;
    bool identity;
  } cases[] = {{1.0f, table, true}, {2.0f, table, false}, {0.5f, table, false}, {1.5f, {0, 0, 0, 0, 0, 100}, true}};
  for (const Case& c : cases) {
    Source src;
    for (int i = 0; i < 8000; ++i) src.data.push_back(static_cast<float>(i % 1000));
    ProcessingNode* ts = MakeTimeStretch(c.table.data(), c.factor, -1, kKeyTimeStretch);
    ts->input = &src.h;
    const std::vector<float> out = RunNode(ts, {256, 256, 256});
    if (c.identity) {
      for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], src.data[i]) << c.factor << " " << i;
    } else {
      // The input used follows the factor within a segment and a splice.
      EXPECT_NEAR(static_cast<double>(src.pulled), 768.0 * c.factor, 32) << c.factor;
    }
    FreeNode(ts);
  }
}

// The time-stretch written out from its rule, in double precision: segments of L = 2 x byte 1
// frames over the frames the table covers, each a plain copy (error d + L - e, e = factor x L)
// or a splice of s = splice byte + L/2 frames (a repeat, at most L frames, when slowing:
// d + 2L - s - 2e, two table entries; a skip when speeding up: d + s + L - e), whichever errs
// less (ties to the splice); spliced pieces crossfade linearly over L frames with weights
// (k + 1) / (L + 1); past the table the input is copied. Input beyond `in` reads 0.
std::vector<double> ReferenceStretch(const std::vector<float>& in, const std::vector<uint8_t>& table, double factor,
                                     size_t frames) {
  auto x = [&](size_t i) { return i < in.size() ? double(in[i]) : 0.0; };
  factor = std::clamp(factor, 0.5, 2.0);
  const size_t L = 2u * table[1];
  const size_t covered = (size_t{table[2]} << 24) | (size_t{table[3]} << 16) | (size_t{table[4]} << 8) | table[5];
  const size_t segments = L ? covered / L : 0;
  std::vector<double> out;
  size_t cursor = 0, pos = 0;
  double d = 0;
  while (L && cursor < segments && pos < covered && out.size() < frames) {
    const double e = factor * double(L);
    size_t s = table[6 + cursor] + L / 2;
    const double copy = d + double(L) - e;
    if (factor < 1) {
      s = std::min(s, L);
      const double rep = d + double(2 * L - s) - 2 * e;
      for (size_t k = 0; k < L; ++k) out.push_back(x(pos + k));
      if (std::fabs(rep) <= std::fabs(copy)) {
        for (size_t k = 0; k < L; ++k) {
          const double w = double(k + 1) / double(L + 1);
          out.push_back(x(pos + L + k) * (1 - w) + x(pos + L - s + k) * w);
        }
        pos += 2 * L - s;
        cursor += 2;
        d = rep;
      } else {
        pos += L;
        cursor += 1;
        d = copy;
      }
    } else {
      const double skip = d + double(s + L) - e;
      if (std::fabs(skip) <= std::fabs(copy)) {
        for (size_t k = 0; k < L; ++k) {
          const double w = double(k + 1) / double(L + 1);
          out.push_back(x(pos + k) * (1 - w) + x(pos + s + k) * w);
        }
        pos += L + s;
        d = skip;
      } else {
        for (size_t k = 0; k < L; ++k) out.push_back(x(pos + k));
        pos += L;
        d = copy;
      }
      cursor += 1;
    }
  }
  while (out.size() < frames) out.push_back(x(pos++));
  out.resize(frames);
  return out;
}

std::vector<uint8_t> StretchTable(uint8_t half, uint32_t covered, std::mt19937& rng, int spliceMode) {
  const uint32_t L = 2u * half;
  std::vector<uint8_t> t(6 + (L ? covered / L : 0) + 1, 0);
  t[1] = half;
  t[2] = uint8_t(covered >> 24), t[3] = uint8_t(covered >> 16), t[4] = uint8_t(covered >> 8), t[5] = uint8_t(covered);
  for (size_t i = 6; i < t.size(); ++i)
    t[i] = spliceMode == 0 ? 0 : spliceMode == 1 ? 255 : uint8_t(std::uniform_int_distribution<int>(0, 255)(rng));
  return t;
}

// Seeded random input, tables and factors (the clamps 0.5 and 2.0 and beyond them), pulls of
// one frame, of odd sizes and of whole pieces: the output is the reference's whatever the cuts.
TEST_F(SoundLib, TimeStretchFollowsItsReferenceWhateverThePullSizes) {
  Start();
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> sample(-30000.0f, 30000.0f);
  struct Case {
    uint8_t half;
    uint32_t covered;
    int splices;  // 0: all 0, 1: all 255, 2: random
  } cases[] = {{8, 1600, 2}, {8, 1600, 0}, {8, 1600, 1}, {100, 200, 2},  // one segment
               {1, 50, 2},   {255, 3000, 2}, {255, 510, 1}, {37, 999, 2}, {64, 100000, 2},  // beyond the input
               {100, 150, 2}};  // less than a segment: passed through
  const float factors[] = {0.25f, 0.5f, 0.6f, 0.75f, 0.9f, 1.0f, 1.25f, 1.7f, 2.0f, 3.0f};
  const std::vector<std::vector<uint32_t>> cuts = {{256}, {1}, {7, 13, 1, 255, 33, 100, 2, 511}};
  for (const Case& c : cases)
    for (float factor : factors) {
      const std::vector<uint8_t> table = StretchTable(c.half, c.covered, rng, c.splices);
      std::vector<float> input(9000);
      for (float& v : input) v = sample(rng);
      const size_t frames = 3000;
      const std::vector<double> want = ReferenceStretch(input, table, factor, frames);
      for (const std::vector<uint32_t>& cut : cuts) {
        SCOPED_TRACE(testing::Message() << "half " << int(c.half) << " covered " << c.covered << " splices "
                                        << c.splices << " factor " << factor << " cut " << cut.size());
        Source src;
        src.data = input;
        ProcessingNode* ts = MakeTimeStretch(table.data(), factor, -1, kKeyTimeStretch);
        ASSERT_NE(ts, nullptr);
        ts->input = &src.h;
        std::vector<float> a(kScratchFrames), b(kScratchFrames), out;
        for (size_t k = 0; out.size() < frames; ++k) {
          const uint32_t n = cut[k % cut.size()];
          ASSERT_EQ(ts->process(ts, n, a.data(), b.data(), 0), int32_t(n));
          out.insert(out.end(), b.begin(), b.begin() + n);
        }
        for (size_t i = 0; i < frames; ++i) {
          ASSERT_TRUE(std::isfinite(out[i])) << i;
          ASSERT_NEAR(out[i], want[i], 0.05) << "frame " << i;
        }
        FreeNode(ts);
      }
    }
}

// A stretched stream that runs short in the middle of a segment: the node never takes the
// decoder's padding for input. Whatever it holds back, once the stream is fed again the
// sound goes on where it stopped, so what plays (silence aside) is the reference stretch of
// the queued buffers joined.
TEST_F(SoundLib, AStretchedStreamRunningShortMidSegmentWaitsForItsInput) {
  Start();
  std::mt19937 rng(5);
  for (float factor : {0.5f, 0.75f, 1.0f, 1.5f, 2.0f}) {
    for (uint32_t firstLength : {150u, 500u, 777u}) {
      SCOPED_TRACE(testing::Message() << "factor " << factor << " first buffer " << firstLength);
      const std::vector<uint8_t> table = StretchTable(100, 200 * 30, rng, 2);  // L = 200
      Stream st;
      ASSERT_GE(st.Open(), 0);
      SoundParams sp;
      sp.timeStretchTables[0] = table.data();
      PlayParams pp;
      pp.azimuth = static_cast<int16_t>(0xC000);  // hard left: bus 1 at unity gain
      pp.tempo = static_cast<uint16_t>(factor * 4096);
      ASSERT_GE(st.Play(44100, 1, sp, pp), 0);
      const int32_t v = st.handle & 0xFF;
      ASSERT_NE(Lib().mix.records[v].timeStretch, nullptr);
      ASSERT_EQ(Lib().mix.records[v].targetGains[1], 1.0f);
      std::vector<int16_t> first(firstLength), second(4000);
      for (int16_t& s : first) s = static_cast<int16_t>(std::uniform_int_distribution<int>(1000, 20000)(rng));
      for (int16_t& s : second) s = static_cast<int16_t>(std::uniform_int_distribution<int>(-20000, -1000)(rng));
      ASSERT_GE(st.Queue(first), 0);
      std::vector<float> out;
      auto mix = [&](int pieces) {
        for (int p = 0; p < pieces; ++p) {
          MixOne();
          out.insert(out.end(), Lib().mix.bus[1], Lib().mix.bus[1] + 256);
        }
      };
      mix(4);
      ASSERT_GE(st.Queue(second), 0);
      mix(8);
      std::vector<float> joined(first.begin(), first.end());
      joined.insert(joined.end(), second.begin(), second.end());
      std::vector<float> played;
      for (float x : out)
        if (x != 0.0f) played.push_back(x);
      const std::vector<double> want = ReferenceStretch(joined, table, factor, 2000);
      ASSERT_GE(played.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(played[i], want[i], 0.05) << "frame " << i;
      ASSERT_EQ(StopStream(st.slot), 0);
      ASSERT_EQ(CloseStream(st.slot), 0);
      MixOne();  // the stop's fade-out, before the next case listens

    }
  }
}

// The channel filters against their formulas in double precision: the one-pole low-pass
// y = (1 - c) y + c x with c = round(2 x cutoff) / rate, the 9-tap high-pass designed from
// the windowed sinc (normalized cutoff at most 0.8, normalized at half the rate), over a
// seeded random stream in pieces. Every output stays finite; a cutoff below 0 passes nothing,
// as a cutoff of 0 does, instead of a filter whose pole lies outside the unit circle.
TEST_F(SoundLib, ChannelFiltersFollowTheirFormulasAndStayBounded) {
  Start();
  const double pi = 3.14159265358979323846;
  const double rate = Lib().mix.rate;
  auto highPass = [&](double f) {
    f = std::min(f, 0.8);
    double t[5];
    t[4] = f;
    for (int k = 1; k <= 4; ++k) t[4 - k] = std::sin(k * pi * f) / (k * pi);
    for (int i = 0; i <= 4; ++i) t[i] = -t[i] * (0.54 - 0.46 * std::cos(i * pi / 4));
    t[4] += 1;
    const double norm = std::fabs(t[4] + 2 * (-t[3] + t[2] - t[1] + t[0]));
    for (double& x : t) x /= norm;
    return std::vector<double>(t, t + 5);
  };
  struct Case {
    int32_t lowPass;   // -1000000: none
    int32_t highPass;  // 0: none
  } cases[] = {{1000, 0}, {0, 0}, {1, 0}, {22049, 0}, {-1, 0}, {-20000, 0}, {-1000000, 1},
               {-1000000, 1000}, {-1000000, 17640}, {-1000000, 20000}, {-1000000, 30000}, {3000, 5000}};
  std::mt19937 rng(21);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "low-pass " << c.lowPass << " high-pass " << c.highPass);
    Stream st;
    ASSERT_GE(st.Open(), 0);
    PlayParams pp;
    pp.azimuth = static_cast<int16_t>(0xC000);  // hard left: bus 1 at unity gain
    ASSERT_GE(st.Play(44100, 1, {}, pp), 0);
    std::vector<int16_t> input(256 * 12);
    for (int16_t& s : input) s = static_cast<int16_t>(std::uniform_int_distribution<int>(-32768, 32767)(rng));
    ASSERT_GE(st.Queue(input), 0);
    const int32_t leader = st.handle & 0xFF;
    if (c.lowPass != -1000000) {
      ASSERT_EQ(SetChannelLowPass(st.handle, c.lowPass), leader);
    }
    if (c.highPass != 0) {
      ASSERT_EQ(SetChannelHighPass(st.handle, c.highPass), leader);
    }
    std::vector<float> out;
    for (int p = 0; p < 12; ++p) {
      MixOne();
      out.insert(out.end(), Lib().mix.bus[1], Lib().mix.bus[1] + 256);
    }
    std::vector<double> want(input.begin(), input.end());
    if (c.highPass != 0) {
      const std::vector<double> t = highPass(2.0 * c.highPass / rate);
      std::vector<double> y(want.size());
      auto x = [&](long i) { return i >= 0 ? want[size_t(i)] : 0.0; };
      for (long n = 0; n < long(want.size()); ++n)
        y[size_t(n)] = t[0] * (x(n) + x(n - 8)) + t[1] * (x(n - 1) + x(n - 7)) + t[2] * (x(n - 2) + x(n - 6)) +
                       t[3] * (x(n - 3) + x(n - 5)) + t[4] * x(n - 4);
      want.swap(y);
    }
    if (c.lowPass != -1000000) {
      const double k = std::round(2.0 * std::max(c.lowPass, 0)) / rate;
      double y = 0;
      for (double& v : want) v = y = (1 - k) * y + k * v;
    }
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_TRUE(std::isfinite(out[i])) << "frame " << i;
      ASSERT_NEAR(out[i], want[i], 0.5) << "frame " << i;
    }
    ASSERT_EQ(StopStream(st.slot), 0);
    ASSERT_EQ(CloseStream(st.slot), 0);
    MixOne();  // the stop's fade-out, before the next case listens
  }
}

// The FIR and one-pole nodes carry their state across calls of any size (one frame, fewer
// than the FIR's eight frames of history, odd sizes, a whole piece): the output is the
// formula's over the whole input, each design at its edges (cutoff 0, the 0.8 clamp and
// beyond, equal band edges, a gain of 0 and the largest gain that keeps the pole inside).
TEST_F(SoundLib, FilterNodesCarryTheirStateAcrossCallsOfAnySize) {
  Start();
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> dist(-32768.0f, 32767.0f);
  std::vector<float> input(1500);
  for (float& x : input) x = dist(rng);
  const std::vector<uint32_t> cuts = {1, 2, 3, 7, 5, 8, 9, 1, 15, 256, 4, 13, 300, 1, 6};
  auto run = [&](ProcessingNode* node) {
    Source src;
    src.data = input;
    node->input = &src.h;
    std::vector<float> a(kScratchFrames), b(kScratchFrames), out;
    for (size_t k = 0; out.size() < input.size(); ++k) {
      const uint32_t n = std::min<uint32_t>(cuts[k % cuts.size()], uint32_t(input.size() - out.size()));
      EXPECT_EQ(node->process(node, n, a.data(), b.data(), 0), int32_t(n));
      out.insert(out.end(), b.begin(), b.begin() + n);
    }
    node->input = nullptr;
    FreeNode(node);
    return out;
  };
  struct FirCase {
    int design;  // 0 low-pass, 1 high-pass, 2 band-pass
    float f1, f2;
  } firs[] = {{0, 0.0f, 0}, {0, 0.3f, 0}, {0, 1.0f, 0}, {1, 0.0f, 0}, {1, 0.25f, 0}, {1, 0.8f, 0}, {1, 0.95f, 0},
              {2, 0.2f, 0.6f}, {2, 0.9f, 0.95f}, {2, 0.4f, 0.4f}};
  for (const FirCase& c : firs) {
    SCOPED_TRACE(testing::Message() << "design " << c.design << " " << c.f1 << " " << c.f2);
    const FirTaps taps = c.design == 0 ? FirLowPass(c.f1) : c.design == 1 ? FirHighPass(c.f1) : FirBandPass(c.f1, c.f2);
    const std::vector<float> out = run(MakeFir(taps, kKeyHighPass));
    const float* t = taps.t;
    auto x = [&](long i) { return i >= 0 ? double(input[size_t(i)]) : 0.0; };
    for (long n = 0; n < long(input.size()); ++n) {
      const double want = t[0] * (x(n) + x(n - 8)) + t[1] * (x(n - 1) + x(n - 7)) + t[2] * (x(n - 2) + x(n - 6)) +
                          t[3] * (x(n - 3) + x(n - 5)) + t[4] * x(n - 4);
      ASSERT_TRUE(std::isfinite(out[size_t(n)])) << n;
      ASSERT_NEAR(out[size_t(n)], want, 0.05) << "frame " << n;
    }
  }
  struct PoleCase {
    float c, g;
  } poles[] = {{0.0f, 1.0f}, {0.25f, 1.0f}, {0.999f, 1.0f}, {0.5f, 0.0f}, {0.1f, 1.11f}, {1.0f, 0.5f}};
  for (const PoleCase& c : poles) {
    SCOPED_TRACE(testing::Message() << "one-pole c " << c.c << " g " << c.g);
    const std::vector<float> out = run(MakeOnePole(c.c, c.g, kKeyLowPass));
    const double a = double(c.g) * (1 - double(c.c)), b = double(c.g) * double(c.c);
    double y = 0;
    for (size_t n = 0; n < input.size(); ++n) {
      y = a * y + b * input[n];
      ASSERT_NEAR(out[n], y, 0.05 + 1e-5 * std::fabs(y)) << "frame " << n;
    }
  }
}

TEST_F(SoundLib, GainChangeRampsOver16FramesAndAStoppedVoiceFadesOut) {
  Start();
  Stream st;
  ASSERT_GE(st.Open(), 0);
  PlayParams pp;
  pp.volume = 0;
  ASSERT_GE(st.Play(44100, 1, {}, pp), 0);
  ASSERT_GE(st.Queue(std::vector<int16_t>(4096, 1000)), 0);
  const int32_t v = st.handle & 0xFF;
  MixOne();
  for (int32_t c = 0; c < 2; ++c) EXPECT_EQ(Lib().mix.bus[c][100], 0.0f);
  ASSERT_EQ(SetChannelVolume(st.handle, 127), v);
  const float g = Lib().speakerGains[0][0] / 255.0f;
  MixOne();
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(Lib().mix.bus[0][k], g * (k + 1) / 17.0f * 1000.0f, 1e-2) << k;
  for (int k = 16; k < 256; ++k) ASSERT_NEAR(Lib().mix.bus[0][k], g * 1000.0f, 1e-2) << k;
  EXPECT_EQ(Lib().mix.records[v].gains[0], Lib().mix.records[v].targetGains[0]);
  // Stopping: the last value x gain fades over the next block's first 16 frames.
  ASSERT_EQ(StopStream(st.slot), 0);
  MixOne();
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(Lib().mix.bus[0][k], g * 1000.0f * (16 - k) / 17.0f, 1e-2) << k;
  for (int k = 16; k < 256; ++k) ASSERT_EQ(Lib().mix.bus[0][k], 0.0f);
  MixOne();
  EXPECT_EQ(Lib().mix.bus[0][0], 0.0f);
  // The residual by hand: 1000 at gain 0.5.
  Lib().mix.residual[1] = 1000.0f * 0.5f;
  MixOne();
  EXPECT_NEAR(Lib().mix.bus[1][0], 500.0f * 16 / 17, 1e-3);
  EXPECT_NEAR(Lib().mix.bus[1][15], 500.0f * 1 / 17, 1e-3);
}

// Resampled streams against the interpolation written out: a stream of rate R on a mix of M Hz
// with pitch p (4.12) moves by ratio = round(p x R x 16 / M) / 65536 source frames per output
// frame (at most 4), linearly (quality below 50) or by Catmull-Rom with t = (fraction >> 16) x
// 4194087 / 2^38; pitch changes between two pieces continue from the position reached. Rates
// that do not divide the mix rate, the ratio's cap, seeded random pitches.
TEST_F(SoundLib, ResampledStreamsFollowTheirInterpolationAcrossPitchChanges) {
  Start();
  const uint32_t mixRate = Lib().mix.rate;
  ASSERT_EQ(mixRate, 44100u);
  std::mt19937 rng(44100);
  std::vector<int16_t> source(12000);
  for (int16_t& x : source) x = static_cast<int16_t>(static_cast<int32_t>(rng() % 60001) - 30000);
  struct Case {
    uint8_t quality;
    uint16_t rate;
    bool randomPitch;
  } cases[] = {{25, 7999, false}, {25, 32000, true}, {75, 11025, true}, {75, 48000, false},
               {25, 65535, true}, {75, 22050, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "quality " << int(c.quality) << " rate " << c.rate);
    Config config;
    GetConfig(&config);
    config.writable.resamplingQuality = c.quality;
    SetConfig(&config);
    Stream st;
    ASSERT_GE(st.Open(), 0);
    PlayParams pp;
    pp.azimuth = static_cast<int16_t>(0xC000);  // hard left, unity gain on bus 1
    ASSERT_GE(st.Play(c.rate, 1, {}, pp), 0);
    ASSERT_GE(st.Queue(source), 0);
    auto s = [&](int64_t j) { return j >= 0 && j < int64_t(source.size()) ? double(source[size_t(j)]) : 0.0; };
    uint64_t position = 0;  // 16.16
    uint32_t pitch = 4096;
    for (int piece = 0; piece < 8; ++piece) {
      if (c.randomPitch && piece > 0) {
        pitch = 1 + rng() % 0xFFFF;
        ASSERT_GE(SetChannelPitch(st.handle, static_cast<int32_t>(pitch)), 0);
      }
      const uint32_t ratio = static_cast<uint32_t>(
          std::min<long long>(std::llround(pitch * (c.rate * 16.0 / mixRate)), 0x40000));
      MixOne();
      const float* out = Lib().mix.bus[1];
      for (int k = 0; k < 256; ++k) {
        const int64_t i = static_cast<int64_t>(position >> 16);
        const uint32_t f16 = static_cast<uint32_t>(position & 0xFFFF);
        double expect;
        if (c.quality >= 50) {
          const double t = f16 * 4194087.0 / 274877906944.0;
          const double sm = s(i - 1), s0 = s(i), s1 = s(i + 1), s2 = s(i + 2);
          expect = s0 + 0.5 * t * (s1 - sm) + t * t * (sm - 2.5 * s0 + 2 * s1 - 0.5 * s2) +
                   t * t * t * (1.5 * (s0 - s1) + 0.5 * (s2 - sm));
        } else {
          expect = s(i) + (s(i + 1) - s(i)) * (f16 / 65536.0);
        }
        ASSERT_NEAR(out[k], expect, 0.1) << "piece " << piece << " frame " << k << " pitch " << pitch;
        position += ratio;
      }
    }
    ASSERT_EQ(StopStream(st.slot), 0);
    ASSERT_EQ(CloseStream(st.slot), 0);
    MixOne();
  }
}

// Several streams mixed into the interleaved output against their sum: each at its pan gains
// (hard left, centre: 180 / 255 on both sides, hard right), added in floats, rounded to the
// nearest (ties to even) and saturated at the 16-bit limits, left then right.
TEST_F(SoundLib, SeveralStreamsSumAndSaturateInTheInterleavedOutput) {
  Start();
  std::mt19937 rng(16);
  const int16_t azimuths[] = {static_cast<int16_t>(0xC000), 0, 0x4000, static_cast<int16_t>(0xC000)};
  std::vector<Stream> streams(4);
  std::vector<std::vector<int16_t>> data(4, std::vector<int16_t>(1024));
  for (size_t v = 0; v < streams.size(); ++v) {
    for (int16_t& x : data[v]) x = static_cast<int16_t>(static_cast<int32_t>(rng() % 65536) - 32768);
    ASSERT_GE(streams[v].Open(), 0);
    PlayParams pp;
    pp.azimuth = azimuths[v];
    ASSERT_GE(streams[v].Play(44100, 1, {}, pp), 0);
    ASSERT_GE(streams[v].Queue(data[v]), 0);
  }
  const float centre = Lib().speakerGains[0][0] / 255.0f;
  ASSERT_EQ(Lib().speakerGains[0][0], 180);
  std::vector<int16_t> out(2 * 512);
  MixToOutput(out.data(), 512);
  auto round = [](double x) { return std::clamp(std::nearbyint(x), -32768.0, 32767.0); };
  size_t saturated = 0;
  for (size_t k = 0; k < 512; ++k) {
    // The bus adds in floats, in voice order.
    float left = 0, right = 0;
    left += data[0][k];
    left += centre * data[1][k];
    right += centre * data[1][k];
    right += data[2][k];
    left += data[3][k];
    ASSERT_EQ(out[2 * k], round(left)) << "left, frame " << k;
    ASSERT_EQ(out[2 * k + 1], round(right)) << "right, frame " << k;
    saturated += std::fabs(left) > 32767 || std::fabs(right) > 32767;
  }
  EXPECT_GT(saturated, 100u);
  for (Stream& st : streams) ASSERT_EQ(StopStream(st.slot), 0);
}

// A stream that runs dry and is fed again: every sample of the first buffer plays, then
// silence, then the second buffer from its first sample, whatever frame of a piece the first
// one ends on; resampled streams follow the interpolation over the samples with silence
// after them. Nothing stale is faded out when the stream stops in its silence.
TEST_F(SoundLib, AStarvedStreamPlaysOutEveryQueuedSampleAndResumesWhole) {
  Start();
  struct Case {
    uint8_t quality;
    uint16_t rate;  // 44,100: passed through; 22,050: every source frame spans two
  } cases[] = {{25, 44100}, {75, 44100}, {25, 22050}};
  for (const Case& c : cases) {
    Config config;
    GetConfig(&config);
    config.writable.resamplingQuality = c.quality;
    SetConfig(&config);
    for (uint32_t length = 500; length < 520; ++length) {
      SCOPED_TRACE(testing::Message() << "quality " << int(c.quality) << " rate " << c.rate << " length " << length);
      Stream st;
      ASSERT_GE(st.Open(), 0);
      SoundParams sp;
      PlayParams pp;
      pp.azimuth = static_cast<int16_t>(0xC000);  // hard left: bus 1 carries the source at unity gain
      ASSERT_GE(st.Play(c.rate, 1, sp, pp), 0);
      const int32_t v = st.handle & 0xFF;
      ASSERT_EQ(Lib().mix.records[v].targetGains[1], 1.0f);
      std::vector<int16_t> first(length), second(300);
      for (uint32_t i = 0; i < length; ++i) first[i] = static_cast<int16_t>(1000 + 7 * i);
      for (uint32_t i = 0; i < second.size(); ++i) second[i] = static_cast<int16_t>(-2000 - 5 * i);
      ASSERT_GE(st.Queue(first), 0);
      std::vector<float> out;
      auto mix = [&](int pieces) {
        for (int p = 0; p < pieces; ++p) {
          MixOne();
          out.insert(out.end(), Lib().mix.bus[1], Lib().mix.bus[1] + 256);
        }
      };
      mix(8);  // well past the first buffer's end: the stream is starved
      // The reference: the first buffer followed by silence, at the stream's rate.
      const double step = c.rate / 44100.0;
      auto reference = [&](size_t k) {
        const double x = k * step;
        const size_t i = static_cast<size_t>(x);
        const double f = x - i;
        auto s = [&](size_t j) { return j < first.size() ? double(first[j]) : 0.0; };
        return c.quality >= 50 || f == 0 ? s(i) : s(i) + (s(i + 1) - s(i)) * f;
      };
      const size_t played = static_cast<size_t>(std::ceil(length / step)) + 1;
      for (size_t k = 0; k < played; ++k) ASSERT_NEAR(out[k], reference(k), 0.02) << "frame " << k;
      for (size_t k = played; k < out.size(); ++k) ASSERT_EQ(out[k], 0.0f) << "frame " << k;
      // Fed again: the second buffer starts whole after the silence.
      ASSERT_GE(st.Queue(second), 0);
      out.clear();
      mix(2);
      size_t start = 0;
      while (start < out.size() && out[start] == 0.0f) ++start;
      ASSERT_LT(start, 8u);
      if (c.rate == 44100) {
        for (size_t i = 0; i < second.size(); ++i) ASSERT_EQ(out[start + i], second[i]) << "second buffer " << i;
      }
      // Played again and stopped in the silence after the first buffer: the stop fades out
      // nothing.
      ASSERT_EQ(StopStream(st.slot), 0);
      ASSERT_GE(st.Play(c.rate, 1, sp, pp), 0);
      ASSERT_GE(st.Queue(first), 0);
      mix(8);
      ASSERT_EQ(StopStream(st.slot), 0);
      out.clear();
      mix(1);
      for (size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], 0.0f) << "after the stop, frame " << k;
      ASSERT_EQ(CloseStream(st.slot), 0);
    }
  }
}

std::vector<uint16_t> ChainKeys(int32_t voice) {
  std::vector<uint16_t> keys;
  for (ProcessingNode* n = Lib().mix.records[voice].head; n; n = n->input) keys.push_back(n->key);
  return keys;
}

int32_t TimesTwo(ProcessingNode* node, uint32_t n, float* a, float* b, uint8_t) {
  const int32_t r = PullInput(node, n, a, b);
  if (r <= 0) return r;
  for (uint32_t i = 0; i < n; ++i) b[i] = 2 * a[i];
  return r;
}
int gReleased = 0;
std::vector<int32_t> gConstructed;
void CountRelease(ProcessingNode*) { ++gReleased; }
void Construct(ProcessingNode* node, void* user, int32_t channel) {
  gConstructed.push_back(channel);
  EXPECT_EQ(node->process, nullptr);  // cleared before the constructor
  EXPECT_EQ(user, &gReleased);
}

TEST_F(SoundLib, FilterAndEffectEntriesBuildTheChainByKey) {
  EXPECT_EQ(SetChannelLowPass(0, 1000), kSoundErrNotStarted);
  Start();
  Stream st;
  ASSERT_GE(st.Open(), 0);
  ASSERT_GE(st.Play(22050, 2), 0);
  const int32_t leader = st.handle & 0xFF;
  const int32_t other = Lib().voices[leader].members[1];
  EXPECT_EQ(ChainKeys(leader), (std::vector<uint16_t>{160, 240}));
  // Low-pass: a cutoff at or above half the mix rate removes it, 65535 never makes it.
  EXPECT_EQ(SetChannelLowPass(st.handle, 65535), leader);
  EXPECT_EQ(Lib().mix.records[leader].lowPass, nullptr);
  EXPECT_EQ(SetChannelLowPass(st.handle, 1000), leader);
  EXPECT_EQ(ChainKeys(other), (std::vector<uint16_t>{40, 160, 240}));
  EXPECT_EQ(SetChannelLowPass(st.handle, 22050), leader);
  EXPECT_EQ(ChainKeys(leader), (std::vector<uint16_t>{160, 240}));
  // High-pass: 20000 Hz at 44,100 Hz is the clamped 0.8; 0 removes it.
  EXPECT_EQ(SetChannelHighPass(st.handle, 20000), leader);
  ProcessingNode* hp = Lib().mix.records[leader].highPass;
  ASSERT_NE(hp, nullptr);
  Source impulse;
  impulse.data = {1.0f};
  ProcessingNode* saved = hp->input;
  hp->input = &impulse.h;
  const std::vector<float> response = RunNode(hp, {16});
  hp->input = saved;
  EXPECT_NEAR(response[4], FirHighPass(0.8f).t[4], 1e-6);
  EXPECT_EQ(SetChannelHighPass(st.handle, 0), leader);
  EXPECT_EQ(Lib().mix.records[leader].highPass, nullptr);
  // Effects: a node per member, in key order, released and freed on removal.
  EffectRecord fx{Construct, sizeof(ProcessingNode) + 16, 100, &gReleased, TimesTwo, CountRelease};
  gConstructed.clear();
  gReleased = 0;
  EXPECT_EQ(AddChannelEffect(st.handle, &fx), leader);
  EXPECT_EQ(gConstructed, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(ChainKeys(other), (std::vector<uint16_t>{100, 160, 240}));
  EXPECT_EQ(RemoveChannelEffect(st.handle, 100), leader);
  EXPECT_EQ(gReleased, 2);
  EXPECT_EQ(ChainKeys(other), (std::vector<uint16_t>{160, 240}));
  EXPECT_EQ(RemoveChannelEffect(st.handle, 100), leader);  // none: nothing
  // A node smaller than the header is refused; so is a bad handle.
  EffectRecord small = fx;
  small.nodeSize = 48;
  EXPECT_EQ(AddChannelEffect(st.handle, &small), kSoundErrArgument);
  EXPECT_EQ(AddChannelEffect(st.handle + 0x100, &fx), kSoundErrHandle);
  // Tempo answers 0 even for a handle that names nothing.
  EXPECT_EQ(SetChannelTempo(st.handle + 0x100, 8192), 0);
  EXPECT_EQ(SetChannelTempo(st.handle, 8192), 0);
  EXPECT_EQ(Lib().voices[leader].tempo, 8192);
}

TEST_F(SoundLib, PoolExhaustionLeavesEveryMemberUnchanged) {
  mBlock.assign(160 * 1024, 0);
  SetMemoryBlock(0, mBlock.data(), static_cast<uint32_t>(mBlock.size()));
  Start(1, 4);
  Stream st;
  ASSERT_GE(st.Open(), 0);
  ASSERT_GE(st.Play(22050, 2), 0);
  const int32_t leader = st.handle & 0xFF;
  const int32_t other = Lib().voices[leader].members[1];
  // Room for one small node only.
  void* gap = PoolAlloc(128);
  ASSERT_NE(gap, nullptr);
  std::vector<void*> fill;
  for (uint32_t size = 1u << 16; size >= 16;) {
    if (void* p = PoolAlloc(size)) fill.push_back(p);
    else size /= 2;
  }
  PoolFree(gap);
  EXPECT_EQ(SetChannelLowPass(st.handle, 1000), kSoundErrNoResource);
  EXPECT_EQ(SetChannelHighPass(st.handle, 1000), kSoundErrNoResource);
  EffectRecord fx{nullptr, 100, 100, nullptr, TimesTwo, nullptr};
  EXPECT_EQ(AddChannelEffect(st.handle, &fx), kSoundErrNoResource);
  for (int32_t v : {leader, other}) EXPECT_EQ(ChainKeys(v), (std::vector<uint16_t>{160, 240})) << v;
  for (void* p : fill) PoolFree(p);
  EXPECT_EQ(SetChannelLowPass(st.handle, 1000), leader);
  EXPECT_EQ(ChainKeys(other), (std::vector<uint16_t>{40, 160, 240}));
}

TEST_F(SoundLib, EffectsOnHardwareChannelsChangeNothing) {
  Offer(8, false);
  Start(1, 16, 4);
  Stream st;
  ASSERT_GE(st.Open(), 0);
  SoundParams sp;
  sp.wantedClassFlags = kClassHardware;
  ASSERT_GE(st.Play(22050, 1, sp), 0);
  const int32_t v = st.handle & 0xFF;
  ASSERT_GE(v, 16);
  EXPECT_EQ(ChainKeys(v), (std::vector<uint16_t>{1, 5}));
  EffectRecord fx{nullptr, 64, 3, nullptr, TimesTwo, nullptr};
  EXPECT_EQ(AddChannelEffect(st.handle, &fx), v);
  EXPECT_EQ(RemoveChannelEffect(st.handle, 5), v);
  EXPECT_EQ(ChainKeys(v), (std::vector<uint16_t>{1, 5}));
  // The filters go into the hardware chain at their own keys.
  EXPECT_EQ(SetChannelLowPass(st.handle, 1000), v);
  EXPECT_EQ(SetChannelHighPass(st.handle, 100), v);
  EXPECT_EQ(ChainKeys(v), (std::vector<uint16_t>{1, 2, 3, 5}));
  EXPECT_EQ(SetChannelLowPass(st.handle, 11025), v);  // half the recorded rate
  EXPECT_EQ(ChainKeys(v), (std::vector<uint16_t>{1, 3, 5}));
  // The refill pulls the stream through the chain.
  ASSERT_GE(st.Queue(std::vector<int16_t>(8000, 500)), 0);
  EXPECT_EQ(GetStreamQueuedBytes(st.slot), 8000);
  uint32_t now = 1000;
  for (int i = 0; i < 3; ++i) {
    nJQDSound::JQManualSoundAdvance(441);
    MixerPass(now += 10);
  }
  EXPECT_LT(GetStreamQueuedBytes(st.slot), 8000);
  EXPECT_EQ(StopStream(st.slot), 0);
  EXPECT_EQ(IsChannelStopped(st.handle), 1);
}

// A 1 kHz sine recorded at 22,050 Hz, mixed at 44,100 Hz and read back from the device.
TEST_F(SoundLib, SineLandsInTheRightInterleavedSlotsAtThePanGains) {
  struct Case {
    int32_t mode;
    int32_t channels;
    int16_t azimuth;
  } cases[] = {{1, 2, 0x4000}, {1, 2, 0}, {2, 4, 0x2000}, {2, 4, -0x3000}, {3, 6, 0}, {3, 6, 0x7000}};
  static const int32_t kOrder2[] = {1, 0}, kOrder4[] = {3, 0, 2, 1}, kOrder6[] = {4, 1, 0, 5, 3, 2};
  constexpr double kAmp = 10000.0;
  std::vector<int16_t> sine(22050);
  for (size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<int16_t>(std::lround(kAmp * std::sin(2 * 3.14159265358979 * 1000 * i / 22050.0)));
  for (const Case& c : cases) {
    JQSoundLibResetForTests();
    nJQDSound::JQManualSoundReset();
    nJQDSound::sJQManualSoundOptions o;
    nJQDSound::JQManualSoundSetOptions(o);
    SetMemoryBlock(0, mBlock.data(), static_cast<uint32_t>(mBlock.size()));
    Start(c.mode);
    ASSERT_EQ(nJQDSound::JQManualSoundFormat().channels, c.channels);
    Stream st;
    ASSERT_GE(st.Open(), 0);
    PlayParams pp;
    pp.azimuth = c.azimuth;
    ASSERT_GE(st.Play(22050, 1, {}, pp), 0);
    ASSERT_GE(st.Queue(sine), 0);
    uint32_t now = 1000;
    std::vector<int16_t> played;
    // The device played silence before the first pass wrote: analysed from frame 1000.
    while (played.size() < static_cast<size_t>(10000 * c.channels)) {
      nJQDSound::JQManualSoundAdvance(441);
      MixerPass(now += 10);
      const std::vector<int16_t> more = nJQDSound::JQManualSoundTakePlayed();
      played.insert(played.end(), more.begin(), more.end());
    }
    const int32_t* order = c.channels == 2 ? kOrder2 : c.channels == 4 ? kOrder4 : kOrder6;
    const int32_t step = static_cast<uint16_t>(c.azimuth) >> 8;
    for (int32_t k = 0; k < c.channels; ++k) {
      const int32_t plane = order[k];
      double gain = plane < 5 || c.channels != 6 ? Lib().speakerGains[plane][step] / 255.0 : 0.0;
      if (c.channels == 6 && plane == 5) gain = 0;
      int32_t peak = 0, crossings = 0;
      int16_t prev = 0;
      for (size_t f = 1000; f < 1000 + 8820; ++f) {
        const int16_t x = played[f * static_cast<size_t>(c.channels) + static_cast<size_t>(k)];
        peak = std::max(peak, std::abs(static_cast<int32_t>(x)));
        if (f > 1000 && ((prev < 0 && x >= 0) || (prev >= 0 && x < 0))) ++crossings;
        prev = x;
      }
      EXPECT_NEAR(peak, kAmp * gain, kAmp * gain * 0.01 + 1) << "mode " << c.mode << " slot " << k;
      if (gain > 0.1) {
        EXPECT_NEAR(crossings, 400, 2) << "mode " << c.mode << " slot " << k;
      }
    }
  }
}

}  // namespace
