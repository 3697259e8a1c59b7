// Software reverb graphs driven piece by piece against a double-precision model written from
// the node formulas: impulse and step responses of every node kind over thousands of frames,
// at the lowest, common and highest mix rates, in pieces of 1 frame, odd lengths and whole
// pieces; silence after the signal stays silence without sinking into denormal numbers; a
// program rebuilt mid-stream starts from fresh state; every channel count routes by the slot
// and spread tables.
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "sound/tests/JQReverbProgramWriter.h"
#include "sound/tests/JQSoundLibTestUtil.h"

using namespace nJQSound;
using namespace nJQSoundLibTest;

namespace nReverbResponseTest {

constexpr double kPi = 3.14159265358979323846;

// The library started once; its mixing then set up again at the rate and channel count
// asked (passes run only by hand, so nothing else mixes).
class ReverbGraphTest : public SoundLib {
 protected:
  void Mix(uint32_t rate, int32_t channels) {
    if (!IsOutputStarted()) Start(1, 0);
    ASSERT_EQ(SetUpSoftwareMixing(rate, 0, channels, channels > 1), 0);
  }
  void TearDown() override {
    FreeSoftwareMixing();
    SoundLib::TearDown();
  }
  int32_t Build(const std::vector<uint8_t>& bytes) {
    mBytes = bytes;
    mProgram = {mBytes.data(), static_cast<uint32_t>(mBytes.size())};
    return BuildReverbGraph(&mProgram);
  }
  // Runs one piece: `in` is sent into the reverb bus, the speaker buses start at zero.
  std::vector<std::vector<float>> Piece(const float* in, uint32_t n) {
    MixingState& m = Lib().mix;
    std::memcpy(m.reverbBus, in, n * sizeof(float));
    m.reverbIdle = 0;  // a voice sent in this piece
    for (int32_t c = 0; c < m.channels; ++c) std::memset(m.bus[c], 0, kPieceFrames * sizeof(float));
    ProcessReverb(n);
    std::vector<std::vector<float>> out(static_cast<size_t>(m.channels));
    for (int32_t c = 0; c < m.channels; ++c) out[size_t(c)].assign(m.bus[c], m.bus[c] + n);
    return out;
  }
  // Runs a whole signal through bus 0 in pieces whose lengths cycle through `lengths`.
  std::vector<float> Run(const std::vector<float>& in, const std::vector<uint32_t>& lengths) {
    std::vector<float> out;
    size_t at = 0, k = 0;
    while (at < in.size()) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(lengths[k++ % lengths.size()], in.size() - at));
      const auto piece = Piece(in.data() + at, n);
      out.insert(out.end(), piece[0].begin(), piece[0].end());
      at += n;
    }
    return out;
  }
  std::vector<uint8_t> mBytes;
  ReverbProgram mProgram{};
};

// ---- The model ------------------------------------------------------------------------------
double SqrtSeries(double x) {
  return 1 + x / 2 - x * x / 8 + std::pow(x, 3) / 16 - 5 * std::pow(x, 4) / 128 + 7 * std::pow(x, 5) / 256 -
         21 * std::pow(x, 6) / 1024 + 33 * std::pow(x, 7) / 2048;
}

// 9-tap symmetric FIR: t[0..3] at distances 4..1, t[4] at the centre.
std::vector<double> Fir(const std::vector<double>& x, const double t[5]) {
  std::vector<double> y(x.size());
  auto at = [&](long i) { return i >= 0 ? x[size_t(i)] : 0.0; };
  for (long n = 0; n < long(x.size()); ++n)
    y[size_t(n)] = t[0] * (at(n) + at(n - 8)) + t[1] * (at(n - 1) + at(n - 7)) + t[2] * (at(n - 2) + at(n - 6)) +
                   t[3] * (at(n - 3) + at(n - 5)) + t[4] * at(n - 4);
  return y;
}
void Normalize(double t[5], double gain) {
  for (int i = 0; i < 5; ++i) t[i] /= std::fabs(gain);
}
void Sinc(double f, double t[5]) {
  t[4] = f;
  for (int k = 1; k <= 4; ++k) t[4 - k] = std::sin(k * kPi * f) / (k * kPi);
}

bool Prime(long v) {
  if (v < 2) return false;
  for (long d = 2; d * d <= v; ++d)
    if (v % d == 0) return false;
  return true;
}

// One node of `spec` applied to a whole signal at rate R.
std::vector<double> Model(const ReverbNodeSpec& s, double R, std::vector<double> x) {
  switch (s.kind) {
    case 1: {
      const double c = 2.0 * s.p4 / R, g = s.p6 / 256.0;
      double y = 0;
      for (double& v : x) v = y = g * (1 - c) * y + g * c * v;
      return x;
    }
    case 2: {
      double t[5];
      Sinc(2.0 * s.p2 / R, t);
      Normalize(t, t[4] + 2 * (t[3] + t[2] + t[1] + t[0]));
      return Fir(x, t);
    }
    case 3: {
      double t[5];
      Sinc(std::min(2.0 * s.p2 / R, 0.8), t);
      for (int i = 0; i <= 4; ++i) t[i] = -t[i] * (0.54 - 0.46 * std::cos(i * kPi / 4));
      t[4] += 1;
      Normalize(t, t[4] + 2 * (-t[3] + t[2] - t[1] + t[0]));
      return Fir(x, t);
    }
    case 4: {
      const double f1 = std::min(2.0 * s.p4 / R, 0.8), f2 = 2.0 * s.p6 / R;
      double t[5];
      t[4] = f2 - f1;
      for (int k = 1; k <= 4; ++k)
        t[4 - k] = 2 * std::cos(k * kPi * (f1 + f2) / 2) * std::sin(k * kPi * (f2 - f1) / 2) / (k * kPi);
      Normalize(t, t[4] + 2 * (t[3] + t[2] + t[1] + t[0]));
      return Fir(x, t);
    }
    case 5: {
      if (!(s.p2 > 0) || !(s.p2 < R / 2) || !(s.p4 < R * 2 / kPi)) return x;
      const double r = 1 - kPi * s.p4 / R, c = 2 * r / (1 + r * r) * std::cos(2 * kPi * s.p2 / R);
      const double in = SqrtSeries(-c * c) * (1 - r * r) * s.p6 / 256.0;
      double y1 = 0, y2 = 0;
      for (double& v : x) {
        const double y = in * v + 2 * r * c * y1 - r * r * y2;
        y2 = y1;
        y1 = v = y;
      }
      return x;
    }
    case 6:
      for (double& v : x) v *= s.p2 / 256.0;
      return x;
    case 7: {
      long base = std::max(3L, long(R * (s.p4 / 16) / 1000));
      while (!Prime(base)) ++base;
      std::vector<double> line(size_t(16 * base), 0.0);
      const double g = (s.p2 >> 1) / 127.0;
      size_t i = 0;
      for (double& v : x) {
        const double w = line[i] * g + v;
        v = line[i] - g * w;
        line[i] = w;
        i = (i + 1) % line.size();
      }
      return x;
    }
    default: return x;
  }
}

// An impulse, a step, a burst of alternating samples, then silence: `frames` in all.
std::vector<float> TestSignal(size_t frames) {
  std::vector<float> x(frames, 0.0f);
  x[0] = 1000.0f;
  for (size_t i = 3000; i < 9000 && i < frames; ++i) x[i] = 500.0f;
  for (size_t i = 9000; i < 9500 && i < frames; ++i) x[i] = (i & 1) ? 800.0f : -800.0f;
  return x;
}

const std::vector<uint32_t> kPieceLengths[] = {{256}, {1}, {7, 255, 1, 100, 13, 256, 31}};

// Each node kind alone (input -> node -> slot 1), at every rate the library allows, in
// pieces of every length, against the model over 16,000 frames; the 1e-20 the recursive
// nodes add is far below the tolerance.
TEST_F(ReverbGraphTest, EveryNodeKindFollowsTheModelAtEveryRateAndPieceLength) {
  const std::vector<ReverbNodeSpec> kinds = {
      {1, 1, 0, 2000, 200}, {2, 1, 3000},       {3, 1, 1500}, {4, 1, 0, 400, 3500},
      {5, 1, 700, 60, 300}, {6, 1, -300},       {7, 1, 180, 37}, {7, 1, -200, 5},
      {5, 1, 0, 60, 256},  // passes through
  };
  const std::vector<float> signal = TestSignal(16000);
  for (uint32_t rate : {11025u, 22050u, 44100u, 48000u}) {
    for (const ReverbNodeSpec& node : kinds) {
      std::vector<double> want(signal.begin(), signal.end());
      want = Model(node, rate, want);
      double peak = 1;
      for (double v : want) peak = std::max(peak, std::fabs(v));
      for (size_t l = 0; l < std::size(kPieceLengths); ++l) {
        SCOPED_TRACE(testing::Message() << "rate " << rate << " kind " << int(node.kind) << " lengths " << l);
        Mix(rate, 1);
        ASSERT_EQ(Build(WriteReverbProgram({{1, {{{0, 0}, node}, {{0, 1}}}}})), 0);
        const std::vector<float> got = Run(signal, kPieceLengths[l]);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-4 * peak) << "frame " << i;
        FreeSoftwareMixing();
      }
    }
  }
}

// A splitter into two gains, summed by an adder, with odd piece lengths: each consumer gets
// the same piece; the adder's own buffer follows the piece length.
TEST_F(ReverbGraphTest, SplitterAndAdderKeepPiecesTogetherAtOddLengths) {
  Mix(22050, 1);
  ASSERT_EQ(Build(WriteReverbProgram({{1,
                                       {{{0, 0}, {9, 0}, {6, 0, 128}, {7, 0, 200, 20}, {8, 1}},
                                        {{0, 1}, {1, 2, 1, 1}, {1, 3, 2, 1}, {2, 4, 1, 1}, {3, 4, 1, 2}}}}})),
            0);
  const std::vector<float> signal = TestSignal(12000);
  std::vector<double> x(signal.begin(), signal.end());
  const std::vector<double> a = Model({6, 0, 128}, 22050, x), b = Model({7, 0, 200, 20}, 22050, x);
  const std::vector<float> got = Run(signal, kPieceLengths[2]);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], a[i] + b[i], 1e-2) << "frame " << i;
}

// After the signal, a long silence: the resonator and the all-pass (the recursive nodes that
// add 1e-20) settle near zero, and no output sample is a denormal number.
TEST_F(ReverbGraphTest, SilenceAfterTheSignalStaysQuietWithoutDenormals) {
  const std::vector<ReverbNodeSpec> kinds = {{5, 1, 700, 60, 300}, {5, 1, 9000, 2, 256}, {7, 1, 254, 37},
                                             {7, 1, 2, 16}};
  for (const ReverbNodeSpec& node : kinds) {
    SCOPED_TRACE(testing::Message() << "kind " << int(node.kind) << " p2 " << node.p2);
    Mix(44100, 1);
    ASSERT_EQ(Build(WriteReverbProgram({{1, {{{0, 0}, node}, {{0, 1}}}}})), 0);
    std::vector<float> signal = TestSignal(10000);
    signal.resize(256 * 2000, 0.0f);
    const std::vector<float> got = Run(signal, {256});
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_NE(std::fpclassify(got[i]), FP_SUBNORMAL) << "frame " << i;
      ASSERT_TRUE(std::isfinite(got[i])) << "frame " << i;
    }
    for (size_t i = got.size() - 256; i < got.size(); ++i) ASSERT_LT(std::fabs(got[i]), 1e-6f) << "frame " << i;
    FreeSoftwareMixing();
  }
}

// A program built again mid-stream starts from fresh nodes: nothing of the old ringing or
// delay line comes out, and the new graph follows the model from its first frame.
TEST_F(ReverbGraphTest, RebuildingMidStreamStartsFromFreshState) {
  Mix(44100, 1);
  const ReverbNodeSpec ring{5, 1, 1000, 20, 256}, delay{7, 1, 200, 40};
  ASSERT_EQ(Build(WriteReverbProgram({{1, {{{0, 0}, ring, {7, 0, 200, 40}}, {{0, 1}, {1, 2}}}}})), 0);
  Run(TestSignal(5000), {256});
  ASSERT_EQ(Build(WriteReverbProgram({{1, {{{0, 0}, delay}, {{0, 1}}}}})), 0);
  EXPECT_EQ(Lib().mix.reverbIdle, 3000u);
  const std::vector<float> signal = TestSignal(12000);
  std::vector<double> want(signal.begin(), signal.end());
  want = Model(delay, 44100, want);
  const std::vector<float> got = Run(signal, {256, 3});
  for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-2) << "frame " << i;
}

// Every channel count with every variant it can use (the only variant of the program): each
// output code drives a gain of its own, so every bus shows which slot and spread reached it.
TEST_F(ReverbGraphTest, EveryChannelCountRoutesEveryVariantBySlotAndSpread) {
  // Slot (1..6, 0 none) of codes 1..6 and the further buses of each bus, by (variant, channels).
  auto slotOf = [](int v, int n, int k) -> int {
    static const std::map<std::pair<int, int>, std::vector<int>> t = {
        {{2, 2}, {1, 2, 0, 0, 0, 0}}, {{2, 3}, {1, 3, 0, 0, 0, 0}}, {{2, 4}, {1, 3, 0, 0, 0, 0}},
        {{2, 5}, {1, 4, 0, 0, 0, 0}}, {{2, 6}, {1, 4, 0, 0, 0, 0}}, {{3, 3}, {1, 2, 3, 0, 0, 0}},
        {{3, 4}, {1, 0, 3, 0, 0, 0}}, {{3, 5}, {2, 1, 4, 0, 0, 0}}, {{3, 6}, {2, 1, 4, 0, 0, 0}},
        {{4, 4}, {1, 2, 3, 4, 0, 0}}, {{4, 5}, {1, 3, 4, 5, 0, 0}}, {{4, 6}, {1, 3, 4, 5, 0, 0}},
        {{5, 5}, {1, 2, 3, 4, 5, 0}}, {{5, 6}, {1, 2, 3, 4, 5, 0}}, {{6, 6}, {1, 2, 3, 4, 5, 6}}};
    if (v == 1) return k == 1 ? 1 : 0;
    return t.at({v, n})[size_t(k - 1)];
  };
  auto spreadOf = [](int v, int n, int bus) -> std::vector<int> {
    static const std::map<std::pair<int, int>, std::map<int, std::vector<int>>> t = {
        {{1, 2}, {{0, {1}}}},           {{1, 3}, {{0, {1, 2}}}},           {{1, 4}, {{0, {1, 2, 3}}}},
        {{1, 5}, {{0, {1, 2, 3, 4}}}},  {{1, 6}, {{0, {1, 2, 3, 4, 5}}}},  {{2, 3}, {{0, {1}}}},
        {{2, 4}, {{0, {1}}, {2, {3}}}}, {{2, 5}, {{0, {1, 2}}, {3, {4}}}}, {{2, 6}, {{0, {1, 2}}, {3, {4}}}},
        {{3, 4}, {{0, {1}}, {2, {3}}}}, {{3, 5}, {{1, {2}}, {3, {4}}}},    {{3, 6}, {{1, {2}}, {3, {4}}}},
        {{4, 5}, {{0, {1}}}},           {{4, 6}, {{0, {1}}}}};
    const auto it = t.find({v, n});
    if (it == t.end() || !it->second.count(bus)) return {};
    return it->second.at(bus);
  };
  for (int n = 1; n <= 6; ++n) {
    for (int v = 1; v <= n; ++v) {
      SCOPED_TRACE(testing::Message() << "channels " << n << " variant " << v);
      // Codes 1..v, each a gain of code x 16 / 256 on the input.
      ReverbVariantSpec gains;
      gains.nodes.push_back({0, 0});
      for (int k = 1; k <= v; ++k) {
        gains.nodes.push_back({6, uint8_t(k), int16_t(16 * k)});
        gains.links.push_back({0, uint32_t(k)});
      }
      Mix(44100, n);
      ASSERT_EQ(Build(WriteReverbProgram({{v, gains}})), 0);
      // The model: bus i, not yet filled, takes slot i + 1's code and passes it on to its spread.
      std::vector<double> want(size_t(n), 0.0);
      std::vector<bool> filled(size_t(n), false);
      for (int i = 0; i < n; ++i) {
        if (filled[size_t(i)]) continue;
        int code = 0;
        for (int k = 1; k <= 6; ++k)
          if (slotOf(v, n, k) == i + 1 && k <= v) code = k;
        if (code == 0) continue;
        std::vector<int> buses = spreadOf(v, n, i);
        buses.insert(buses.begin(), i);
        for (int b : buses) {
          want[size_t(b)] += code * 16 / 256.0;
          filled[size_t(b)] = true;
        }
      }
      const std::vector<float> in(5, 100.0f);
      const auto out = Piece(in.data(), 5);
      for (int b = 0; b < n; ++b)
        for (int f = 0; f < 5; ++f) EXPECT_FLOAT_EQ(out[size_t(b)][size_t(f)], float(100 * want[size_t(b)])) << "bus " << b;
      FreeSoftwareMixing();
    }
  }
}

// The wet/dry mix at its ends, through a playing voice at 44,100 Hz stereo: with the reverb
// level at 0 a voice at full dry level sounds exactly as with no reverb at all, and the graph
// stays idle; at full reverb level and dry level 0 only the graph's output reaches the buses.
TEST_F(SoundLib, ReverbLevelAndDryLevelAtTheirEnds) {
  Start(1);
  std::vector<int16_t> samples(1024);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t((i * 37) % 2000 - 1000);
  // A gain of 4 on the send: any wet signal stands out.
  const std::vector<uint8_t> program =
      WriteReverbProgram({{1, {{{0, 0}, {6, 1, 1024}}, {{0, 1}}}}});
  const ReverbProgram holder{program.data(), static_cast<uint32_t>(program.size())};
  auto play = [&](int32_t level, bool reverb, uint8_t dry) {
    EXPECT_EQ(SetReverb(0x10, level, reverb ? 1 : 0, reinterpret_cast<intptr_t>(&holder), 0), 0);
    std::vector<uint64_t> record(static_cast<size_t>(GetStreamRecordSize(8)) / 8 + 1, 0);
    const int32_t slot = OpenStream(nullptr, nullptr, nullptr, record.data(), static_cast<uint32_t>(record.size() * 8));
    SoundFormat f{44100, 1, kFormatPcm16};
    SoundParams sp;
    sp.sendScale = 64;
    PlayParams pp;
    pp.dryLevel = dry;
    EXPECT_GE(PlayStream(slot, &f, &sp, &pp), 0);
    StreamBuffer b{};
    b.length = static_cast<uint32_t>(samples.size());
    b.data[0] = samples.data();
    EXPECT_EQ(QueueStreamBuffer(slot, &b), 0);
    std::vector<float> out;
    for (int k = 0; k < 4; ++k) {
      MixBlock(Lib().mix.planes, 256);
      for (int32_t c = 0; c < 2; ++c) out.insert(out.end(), Lib().mix.bus[c], Lib().mix.bus[c] + 256);
    }
    StopStream(slot);
    CloseStream(slot);
    MixBlock(Lib().mix.planes, 256);  // the stop's declick
    return out;
  };
  const std::vector<float> plain = play(0, false, 127);
  const std::vector<float> levelZero = play(0, true, 127);
  EXPECT_GE(Lib().mix.reverbIdle, 3000u);  // built idle, never woken
  EXPECT_EQ(levelZero, plain);
  double loud = 0;
  for (float v : plain) loud = std::max(loud, double(std::fabs(v)));
  EXPECT_GT(loud, 100.0);
  // Full reverb level, no dry signal: both buses carry 4 x send x the samples.
  const std::vector<float> wet = play(127, true, 0);
  const float send = static_cast<float>((127 * 127 * 64) >> 6) / 32767.0f;
  for (size_t i = 0; i < 1024; ++i) {
    ASSERT_NEAR(wet[(i / 256) * 512 + i % 256], 4 * send * samples[i], 0.05) << i;
    ASSERT_NEAR(wet[(i / 256) * 512 + 256 + i % 256], 4 * send * samples[i], 0.05) << i;
  }
}

}  // namespace nReverbResponseTest
