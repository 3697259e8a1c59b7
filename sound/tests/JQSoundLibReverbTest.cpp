// Software reverb programs (validation, building, the node kinds against their formulas,
// routing tables, idling) and the capture log (AIFF file and callback).
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "sound/tests/JQReverbProgramWriter.h"
#include "sound/tests/JQSoundLibTestUtil.h"

using namespace nJQSound;
using namespace nJQSoundLibTest;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A mono 16-bit stream at 44,100 Hz that sends into the reverb only (dry level 0).
struct SendingStream {
  // OpenStream works inside this memory, so it must stay alive as long as the stream. The 64-bit
  // elements give 8-byte alignment, and the extra element covers a size that is no multiple of 8.
  std::vector<uint64_t> record;
  // The queued buffer holds only a pointer into this vector, so the data is moved here rather than
  // left in the caller's argument.
  std::vector<int16_t> samples;
  int32_t slot = -1;
  ChannelHandle handle = -1;
  // Opens, plays and queues in that order, because each step needs the result of the one before.
  // True means that all three succeeded. A nonzero dry level also lets the voice reach the
  // speakers directly.
  bool Start(std::vector<int16_t> data, uint8_t dry = 0) {
    record.assign(static_cast<size_t>(GetStreamRecordSize(8)) / 8 + 1, 0);
    slot = OpenStream(nullptr, nullptr, nullptr, record.data(), static_cast<uint32_t>(record.size() * 8));
    SoundFormat f{44100, 1, kFormatPcm16};
    SoundParams sp;
    sp.sendScale = 64;
    PlayParams pp;
    pp.dryLevel = dry;
    handle = PlayStream(slot, &f, &sp, &pp);
    samples = std::move(data);
    StreamBuffer b{};
    b.length = static_cast<uint32_t>(samples.size());
    b.data[0] = samples.data();
    return slot >= 0 && handle >= 0 && QueueStreamBuffer(slot, &b) == 0;
  }
};

// The send of such a stream: reverb level 127 x send level 127 x scale 64 >> 6, over 32767.
const float kSend = static_cast<float>((127 * 127 * 64) >> 6) / 32767.0f;

// The holder stores only the address and length of the bytes, so it is valid no longer than the
// vector. The result is SetReverb's own code, 0 on success.
int32_t SetProgram(const std::vector<uint8_t>& bytes, ReverbProgram& holder) {
  holder = {bytes.data(), static_cast<uint32_t>(bytes.size())};
  return SetReverb(0x10, 127, 1, reinterpret_cast<intptr_t>(&holder), 0);
}

// Mixes blocks of 256 frames and collects bus 0.
std::vector<float> MixBus(int blocks, int32_t bus = 0) {
  std::vector<float> out;
  // The bus is copied after each block because the next mix works in the same 256-frame array.
  for (int i = 0; i < blocks; ++i) {
    MixBlock(Lib().mix.planes, 256);
    out.insert(out.end(), Lib().mix.bus[bus], Lib().mix.bus[bus] + 256);
  }
  return out;
}

// With a single nonzero sample first, the bus shows the impulse response of the graph directly.
// The default length is eight blocks, more than these tests mix.
std::vector<int16_t> Impulse(int16_t a, size_t n = 2048) {
  std::vector<int16_t> v(n, 0);
  v[0] = a;
  return v;
}

// One input node with output code 1 and no links, so the send reaches the output unchanged and
// without delay.
const ReverbVariantSpec kPlain = {{{0, 1}}, {}};

// Slots count buses from 1, with 0 for a code that goes nowhere, while spread lists count them
// from 0. For variant 2 on four channels, codes 1 and 2 take slots 1 and 3, which are buses 0 and
// 2; those are then copied to buses 1 and 3.
TEST_F(SoundLib, SlotAndSpreadTablesForEveryVariantAndChannelCount) {
  // Slots for codes 1..6 by (variant, channels).
  std::map<std::pair<int, int>, std::vector<int>> slots = {
      {{2, 2}, {1, 2, 0, 0, 0, 0}}, {{2, 3}, {1, 3, 0, 0, 0, 0}}, {{2, 4}, {1, 3, 0, 0, 0, 0}},
      {{2, 5}, {1, 4, 0, 0, 0, 0}}, {{2, 6}, {1, 4, 0, 0, 0, 0}}, {{3, 3}, {1, 2, 3, 0, 0, 0}},
      {{3, 4}, {1, 0, 3, 0, 0, 0}}, {{3, 5}, {2, 1, 4, 0, 0, 0}}, {{3, 6}, {2, 1, 4, 0, 0, 0}},
      {{4, 4}, {1, 2, 3, 4, 0, 0}}, {{4, 5}, {1, 3, 4, 5, 0, 0}}, {{4, 6}, {1, 3, 4, 5, 0, 0}},
      {{5, 5}, {1, 2, 3, 4, 5, 0}}, {{5, 6}, {1, 2, 3, 4, 5, 0}}, {{6, 6}, {1, 2, 3, 4, 5, 6}}};
  // Code 1 of the one-channel variant goes to the first bus at every channel count; the spread
  // table fills the other buses.
  for (int n = 1; n <= 6; ++n) slots[{1, n}] = {1, 0, 0, 0, 0, 0};
  std::map<std::pair<int, int>, std::map<int, std::vector<int>>> spread = {
      {{1, 2}, {{0, {1}}}},          {{1, 3}, {{0, {1, 2}}}},          {{1, 4}, {{0, {1, 2, 3}}}},
      {{1, 5}, {{0, {1, 2, 3, 4}}}}, {{1, 6}, {{0, {1, 2, 3, 4, 5}}}}, {{2, 3}, {{0, {1}}}},
      {{2, 4}, {{0, {1}}, {2, {3}}}}, {{2, 5}, {{0, {1, 2}}, {3, {4}}}}, {{2, 6}, {{0, {1, 2}}, {3, {4}}}},
      {{3, 4}, {{0, {1}}, {2, {3}}}}, {{3, 5}, {{1, {2}}, {3, {4}}}}, {{3, 6}, {{1, {2}}, {3, {4}}}},
      {{4, 5}, {{0, {1}}}},           {{4, 6}, {{0, {1}}}}};
  // Only variants that fit the output are checked, so the channel count starts at the variant
  // number.
  for (int v = 1; v <= 6; ++v)
    for (int n = v; n <= 6; ++n) {
      // The lookup below would insert an empty row for a missing key and then read past its end,
      // so a gap in the table has to stop the test here.
      ASSERT_TRUE(slots.count({v, n})) << v << " " << n;
      const std::vector<int>& row = slots[std::make_pair(v, n)];
      for (int k = 1; k <= 6; ++k) EXPECT_EQ(ReverbSlot(v, n, k), row[k - 1]) << v << " " << n << " " << k;
      for (int bus = 0; bus < n; ++bus) {
        int32_t out[6];
        const int32_t count = ReverbSpread(v, n, bus, out);
        const auto key = std::make_pair(v, n);
        const std::vector<int> expected =
            spread.count(key) && spread[key].count(bus) ? spread[key][bus] : std::vector<int>{};
        // Just the first count entries of out are read; the rest stay unset.
        EXPECT_EQ(std::vector<int>(out, out + count), expected) << v << " " << n << " " << bus;
      }
    }
  EXPECT_EQ(ReverbSlot(1, 2, 0), 0);
  EXPECT_EQ(AllPassLineLength(44100, 50), 2192u);  // 132 -> 137
  // Times are cut to whole sixteenths: 10 / 16 is 0, so the base length is 0 and is raised to the
  // minimum of 3. The negative time below ends at the same minimum.
  EXPECT_EQ(AllPassLineLength(44100, 10), 16u * 3);
  EXPECT_EQ(AllPassLineLength(44100, -500), 16u * 3);
  EXPECT_EQ(NextPrime(132), 137u);
}

TEST_F(SoundLib, OneChannelVariantOnQuadFeedsEveryBus) {
  Start(2);
  ReverbProgram prog;
  // The bytes get a name so that they outlive the mixing; a temporary would leave the holder
  // pointing at freed memory.
  const std::vector<uint8_t> bytes = WriteReverbProgram({{1, kPlain}});
  ASSERT_EQ(SetProgram(bytes, prog), 0);
  EXPECT_EQ(Lib().mix.reverb.variant, 1);
  EXPECT_TRUE(Lib().mix.reverbActive);
  SendingStream st;
  ASSERT_TRUE(st.Start(Impulse(1000)));
  MixBlock(Lib().mix.planes, 256);
  for (int32_t bus = 0; bus < 4; ++bus) {
    // kSend is 16129 / 32767, about 0.492, so the impulse arrives as about 492.2 on all four
    // buses.
    EXPECT_NEAR(Lib().mix.bus[bus][0], 1000 * kSend, 1e-2) << bus;
    // The plain graph has no memory, so the second frame is exactly zero and needs no tolerance.
    EXPECT_EQ(Lib().mix.bus[bus][1], 0.0f) << bus;
  }
  // Another type removes the graph.
  EXPECT_EQ(SetReverb(0x10, 127, 40, 0, 0), 0);
  EXPECT_EQ(Lib().mix.reverb.nodes, nullptr);
  EXPECT_FALSE(Lib().mix.reverbActive);
}

TEST_F(SoundLib, AllPassResonatorAndSplitterAdderAgainstTheirFormulas) {
  Start(1);  // stereo: the one-channel variant feeds bus 0 and spreads to bus 1
  ReverbProgram prog;
  const float x0 = 1000 * kSend;
  // All-pass: g = (100 >> 1) / 127, 16 ms: a line of 16 x 47 samples.
  {
    // The input node has code 0 and so reaches no bus itself; what is heard comes from the
    // all-pass with code 1. The time gives 44100 x 1 / 1000 = 44, and the next prime is 47, so the
    // line holds 752 samples.
    ReverbVariantSpec v{{{0, 0}, {7, 1, 100, 16}}, {{0, 1}}};
    const std::vector<uint8_t> bytes = WriteReverbProgram({{1, v}});
    ASSERT_EQ(SetProgram(bytes, prog), 0);
    SendingStream st;
    ASSERT_TRUE(st.Start(Impulse(1000)));
    // Four blocks are 1024 frames, enough to pass the first echo at frame 752.
    const std::vector<float> y = MixBus(4);
    const float g = 50.0f / 127.0f;
    // The line is still empty, so only the direct path of -g times the input is heard, about
    // -193.8.
    EXPECT_NEAR(y[0], -g * x0, 1e-3);
    EXPECT_NEAR(y[1], 0.0f, 1e-3);
    EXPECT_NEAR(y[751], 0.0f, 1e-3);
    // The line now returns the impulse and -g times its own feedback is added, giving x0 (1 - g x
    // g), about 415.9.
    EXPECT_NEAR(y[752], x0 * (1 - g * g), 1e-3);
    EXPECT_NEAR(y[753], 0.0f, 1e-3);
    // The stream is closed before its record and samples go out of scope, and so that the next
    // part has a single sender.
    StopStream(st.slot);
    CloseStream(st.slot);
  }
  // Resonator: centre 1000 Hz, bandwidth 100 Hz, gain 1.
  {
    ReverbVariantSpec v{{{0, 0}, {5, 1, 1000, 100, 256}}, {{0, 1}}};
    const std::vector<uint8_t> bytes = WriteReverbProgram({{1, v}});
    ASSERT_EQ(SetProgram(bytes, prog), 0);
    const double r = 1 - kPi * 100 / 44100, c = 2 * r / (1 + r * r) * std::cos(2 * kPi * 1000 / 44100);
    const double x = -c * c;
    // This is the series of the square root of 1 + x, cut after the seventh power. The cut
    // matters: x is about -0.98 here, where the series gives about 0.239 but the exact root is
    // about 0.142. Putting std::sqrt in its place would break the match.
    const double root = 1 + x / 2 - x * x / 8 + std::pow(x, 3) / 16 - 5 * std::pow(x, 4) / 128 +
                        7 * std::pow(x, 5) / 256 - 21 * std::pow(x, 6) / 1024 + 33 * std::pow(x, 7) / 2048;
    const double inGain = root * (1 - r * r), fb1 = 2 * r * c, fb2 = -r * r;
    SendingStream st;
    ASSERT_TRUE(st.Start(Impulse(1000)));
    const std::vector<float> y = MixBus(1);
    // After the impulse only the two feedback terms remain, so three outputs are enough to check
    // the input gain and both coefficients.
    const double y0 = inGain * x0, y1 = fb1 * y0, y2 = fb1 * y1 + fb2 * y0;
    EXPECT_NEAR(y[0], y0, std::fabs(y0) * 1e-4);
    EXPECT_NEAR(y[1], y1, std::fabs(y1) * 1e-4);
    EXPECT_NEAR(y[2], y2, std::fabs(y2) * 1e-4);
    StopStream(st.slot);
    CloseStream(st.slot);
    // It passes its input through at a centre of 0 or half the rate, or a wide band.
    for (auto [centre, band] : {std::pair{0.0, 100.0}, {22050.0, 100.0}, {1000.0, 28075.0}})
      EXPECT_TRUE(ResonatorSetUp(44100, centre, band, 1).through) << centre << " " << band;
    // The radius 1 - pi x band / rate reaches -1 at a band of about 28074.9 Hz, beyond which the
    // feedback would grow without limit. Hence 28074 still filters and 28075 passes through.
    EXPECT_FALSE(ResonatorSetUp(44100, 1000, 28074, 1).through);
  }
  // A splitter feeding two gains into an adder: 0.5 x + 0.25 x.
  {
    // Links read as source node, target node, output pin and input pin. The splitter uses output
    // pins 1 and 2, and the adder takes the gains on input pins 1 and 2. Gains are in 256ths, so
    // 128 and 64 are 0.5 and 0.25.
    ReverbVariantSpec v{{{0, 0}, {9, 0}, {6, 0, 128}, {6, 0, 64}, {8, 1}},
                        {{0, 1}, {1, 2, 1, 1}, {1, 3, 2, 1}, {2, 4, 1, 1}, {3, 4, 1, 2}}};
    const std::vector<uint8_t> bytes = WriteReverbProgram({{1, v}});
    ASSERT_EQ(SetProgram(bytes, prog), 0);
    SendingStream st;
    // Each sample of a ramp differs from its neighbours, so a branch that lagged by a frame or a
    // block would show.
    std::vector<int16_t> ramp(2048);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i);
    ASSERT_TRUE(st.Start(ramp));
    const std::vector<float> y = MixBus(2);
    for (int i = 0; i < 512; ++i) ASSERT_NEAR(y[i], 0.75f * i * kSend, 1e-2) << i;
  }
}

// A chain with every node kind, its parameters drawn from a seeded generator, against the
// formulas in double precision over a random send: one-pole, the three FIR designs, the
// resonator, gain, all-pass, and a splitter into two gains summed by an adder. State carries
// across pieces; nothing leaves the finite range.
TEST_F(SoundLib, EveryNodeKindInOneChainFollowsItsFormulas) {
  Start(1);
  std::mt19937 rng(77);
  // Every call advances the generator, so adding or moving a pick changes all values drawn after
  // it. The same seed can also give other values with another standard library, since the
  // distribution's method is not fixed.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const double R = 44100;
  // The FIR taps t0..t4 of the three designs.
  auto sinc = [&](double f, double t[5]) {
    // The filters have nine symmetric taps, so five are stored: t[4] is the centre and t[4 - k]
    // lies k samples to either side. The cutoff f is a fraction of half the rate.
    t[4] = f;
    for (int k = 1; k <= 4; ++k) t[4 - k] = std::sin(k * kPi * f) / (k * kPi);
  };
  auto lowPass = [&](double f, double t[5]) {
    sinc(f, t);
    // The centre tap counts once and the others twice. This sum is the response at 0 Hz, so
    // dividing by it gives constant input a gain of 1.
    const double norm = std::fabs(t[4] + 2 * (t[3] + t[2] + t[1] + t[0]));
    for (int i = 0; i < 5; ++i) t[i] /= norm;
  };
  auto highPass = [&](double f, double t[5]) {
    // The cutoff is capped at 0.8 of half the rate, which is 17640 Hz at 44100.
    sinc(std::min(f, 0.8), t);
    // The low-pass taps are negated under a Hamming window, which runs from 0.08 at the outer taps
    // to 1 at the centre. Adding 1 to the centre afterwards turns the result into a high-pass.
    for (int i = 0; i < 5; ++i) t[i] = -t[i] * (0.54 - 0.46 * std::cos(i * kPi / 4));
    t[4] += 1;
    // Signs alternate with the distance from the centre, which makes this the response at half the
    // rate, where a high-pass should have a gain of 1.
    const double norm = std::fabs(t[4] + 2 * (-t[3] + t[2] - t[1] + t[0]));
    for (int i = 0; i < 5; ++i) t[i] /= norm;
  };
  auto bandPass = [&](double f1, double f2, double t[5]) {
    // Only the lower edge is capped. The upper edge is drawn at least 500 Hz above it, so the
    // width stays positive.
    f1 = std::min(f1, 0.8);
    t[4] = f2 - f1;
    for (int k = 1; k <= 4; ++k)
      t[4 - k] = 2 * std::cos(k * kPi * (f1 + f2) / 2) * std::sin(k * kPi * (f2 - f1) / 2) / (k * kPi);
    // The scale is taken at 0 Hz, not inside the band, so a band far from 0 can come out with
    // large taps and a large output.
    const double norm = std::fabs(t[4] + 2 * (t[3] + t[2] + t[1] + t[0]));
    for (int i = 0; i < 5; ++i) t[i] /= norm;
  };
  // Input before the start counts as zero. The result goes to a separate vector because each
  // output needs the eight earlier inputs unchanged.
  auto fir = [](std::vector<double>& x, const double t[5]) {
    std::vector<double> y(x.size());
    auto at = [&](long i) { return i >= 0 ? x[size_t(i)] : 0.0; };
    for (long n = 0; n < long(x.size()); ++n)
      y[size_t(n)] = t[0] * (at(n) + at(n - 8)) + t[1] * (at(n - 1) + at(n - 7)) + t[2] * (at(n - 2) + at(n - 6)) +
                     t[3] * (at(n - 3) + at(n - 5)) + t[4] * at(n - 4);
    x.swap(y);
  };
  auto isPrime = [](long v) {
    for (long d = 2; d * d <= v; ++d)
      if (v % d == 0) return false;
    return v >= 2;
  };
  for (int round = 0; round < 4; ++round) {
    const int16_t poleHz = int16_t(pick(0, 20000)), lpHz = int16_t(pick(2000, 22000)), hpHz = int16_t(pick(0, 20000));
    // The upper edge depends on the lower one and so is drawn after it. The lower edge ends at
    // 20000, which leaves room for the 500 Hz gap below 22050.
    const int16_t bpLo = int16_t(pick(0, 20000)), bpHi = int16_t(pick(bpLo + 500, 22050));
    const int16_t centre = int16_t(pick(100, 20000)), band = int16_t(pick(20, 2000)), resGain = int16_t(pick(64, 512));
    const int16_t gain = int16_t(pick(-512, 512)), apCoef = int16_t(pick(-254, 254)), apMs = int16_t(pick(-5, 300));
    const int16_t split1 = int16_t(pick(-256, 256)), split2 = int16_t(pick(-256, 256));
    SCOPED_TRACE(testing::Message() << "round " << round);
    // Nodes are numbered 0 to 11 in list order, and the links refer to those numbers. Only the
    // adder, node 11, has an output code, so the bus carries the end of the chain and no stage in
    // between.
    const ReverbVariantSpec v{{{0, 0},
                               {1, 0, 0, poleHz, 256},
                               {2, 0, lpHz},
                               {3, 0, hpHz},
                               {4, 0, 0, bpLo, bpHi},
                               {5, 0, centre, band, resGain},
                               {6, 0, gain},
                               {7, 0, apCoef, apMs},
                               {9, 0},
                               {6, 0, split1},
                               {6, 0, split2},
                               {8, 1}},
                              {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8},
                               {8, 9, 1, 1}, {8, 10, 2, 1}, {9, 11, 1, 1}, {10, 11, 1, 2}}};
    ReverbProgram prog;
    const std::vector<uint8_t> bytes = WriteReverbProgram({{1, v}});
    // The reference below starts every round with empty histories, so the new program must not
    // inherit filter state or line contents from the round before.
    ASSERT_EQ(SetProgram(bytes, prog), 0);
    // The input is exactly the ten blocks mixed. The all-pass echo falls inside these 2560 frames
    // only for times below 64 ms: 48 gives a line of 2192 samples, 64 already 2864.
    std::vector<int16_t> input(256 * 10);
    for (int16_t& s : input) s = int16_t(pick(-32768, 32767));
    SendingStream st;
    ASSERT_TRUE(st.Start(input));
    const std::vector<float> got = MixBus(10);
    // The reference, stage by stage over the whole send.
    std::vector<double> x(input.size());
    // The product is formed in float and then widened, so the reference starts from a
    // single-precision send.
    for (size_t i = 0; i < x.size(); ++i) x[i] = double(input[i] * kSend);
    {
      // The weights of input and previous output add up to 1, so constant input passes unchanged.
      // At 0 Hz the input weight is 0 and the output stays silent.
      const double c = 2.0 * poleHz / R, a = 1 - c;
      double y = 0;
      for (double& s : x) s = y = a * y + c * s;
    }
    // The three designs share this array, so each filter has to run before the next design
    // overwrites it.
    double t[5];
    lowPass(2.0 * lpHz / R, t);
    fir(x, t);
    highPass(2.0 * hpHz / R, t);
    fir(x, t);
    bandPass(2.0 * bpLo / R, 2.0 * bpHi / R, t);
    fir(x, t);
    {
      const double r = 1 - kPi * band / R, c = 2 * r / (1 + r * r) * std::cos(2 * kPi * centre / R), q = -c * c;
      // The same shortened root series as in the single resonator test; an exact root would not
      // match.
      const double root = 1 + q / 2 - q * q / 8 + std::pow(q, 3) / 16 - 5 * std::pow(q, 4) / 128 +
                          7 * std::pow(q, 5) / 256 - 21 * std::pow(q, 6) / 1024 + 33 * std::pow(q, 7) / 2048;
      const double in = root * (1 - r * r) * resGain / 256.0, fb1 = 2 * r * c, fb2 = -r * r;
      double y1 = 0, y2 = 0;
      for (double& s : x) {
        const double y = in * s + fb1 * y1 + fb2 * y2;
        // The older output has to be saved before y1 is replaced.
        y2 = y1;
        y1 = s = y;
      }
    }
    for (double& s : x) s *= gain / 256.0;
    {
      // The division by 16 is done in integers and drops the rest: 300 gives 18, then 793, the
      // prime 797 and a line of 12752 samples. Times from -5 to 15 give 0 and end at the minimum
      // of 3.
      long base = long(R * (apMs / 16) / 1000);
      base = std::max(base, 3L);
      while (!isPrime(base)) ++base;
      std::vector<double> line(size_t(16 * base), 0.0);
      // The shift rounds down, also for negative values, so -3 becomes -2. The drawn limits of 254
      // and -254 give exactly 1 and -1.
      const double g = (apCoef >> 1) / 127.0;
      size_t i = 0;
      for (double& s : x) {
        // The delayed sample is used for both w and the output before its place in the line is
        // overwritten.
        const double w = line[i] * g + s;
        s = line[i] - g * w;
        line[i] = w;
        i = (i + 1) % line.size();
      }
    }
    for (double& s : x) s = s * (split1 / 256.0) + s * (split2 / 256.0);
    // The chain's gain varies widely between rounds, so the tolerance follows the largest output.
    // Starting at 1 keeps it from shrinking to nothing in a quiet round.
    double peak = 1;
    for (double s : x) peak = std::max(peak, std::fabs(s));
    for (size_t i = 0; i < x.size(); ++i) {
      ASSERT_TRUE(std::isfinite(got[i])) << i;
      ASSERT_NEAR(got[i], x[i], 1e-4 * peak) << "frame " << i;
    }
    StopStream(st.slot);
    CloseStream(st.slot);
  }
}

TEST_F(SoundLib, CorruptProgramsAreRefusedAndTheOldGraphStays) {
  Start(1);
  ReverbProgram prog;
  const std::vector<uint8_t> good = WriteReverbProgram({{1, kPlain}});
  ASSERT_EQ(SetProgram(good, prog), 0);
  // Comparing this pointer later shows that a refused program left the running graph in place, not
  // merely an equal one.
  ProcessingNode** const graph = Lib().mix.reverb.nodes;
  // Overwrites one 32-bit field, high byte first, to damage a single value in an otherwise good
  // program.
  auto be32 = [](std::vector<uint8_t>& p, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  std::vector<std::vector<uint8_t>> bad;
  {
    std::vector<uint8_t> p = good;
    be32(p, 8, 1000);  // node records past the end
    bad.push_back(p);
  }
  bad.push_back(WriteReverbProgram({{1, {{{10, 1}}, {}}}}));  // kind 10
  bad.push_back(WriteReverbProgram({{1, {{{0, 7}}, {}}}}));   // code 7
  bad.push_back(WriteReverbProgram({{1, {{{0, 1}, {6, 0, 256}}, {{0, 99}}}}}));  // link to node 99
  bad.push_back(WriteReverbProgram({{1, {{{0, 0}, {6, 1, 256}, {6, 0, 256}}, {{1, 2}, {2, 1}}}}}));  // a cycle
  bad.push_back(WriteReverbProgram({{1, {{{0, 0}, {9, 0x71}}, {{0, 1}}}}}, 11));  // splitter nibble 7
  {
    std::vector<uint8_t> p = good;
    be32(p, 32, 5);  // links past the end
    bad.push_back(p);
  }
  bad.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 40));       // header cut
  bad.push_back(WriteReverbProgram({{4, kPlain}, {6, kPlain}}));              // no variant up to stereo
  // Each refusal is tested against the same live graph, so one wrongly accepted program also makes
  // the pointer checks of the later cases fail.
  for (size_t i = 0; i < bad.size(); ++i) {
    EXPECT_EQ(SetProgram(bad[i], prog), kSoundErrArgument) << i;
    EXPECT_EQ(Lib().mix.reverb.nodes, graph) << i;
    EXPECT_TRUE(Lib().mix.reverbActive) << i;
  }
  // A splitter's two nibbles are codes in newer programs only.
  EXPECT_EQ(SetProgram(WriteReverbProgram({{1, {{{0, 0}, {9, 0x21}}, {{0, 1}}}}}, 11), prog), 0);
  // Pool exhaustion (a line of 1.4 million samples) builds nothing and keeps the graph.
  ProcessingNode** const before = Lib().mix.reverb.nodes;
  // The time of 32767 gives 2047 sixteenths, a base of at least 90272 and a line of over 1.44
  // million samples. The program itself is well formed, hence a resource error and not an argument
  // error.
  EXPECT_EQ(SetProgram(WriteReverbProgram({{1, {{{0, 0}, {7, 1, 100, 32767}}, {{0, 1}}}}}), prog),
            kSoundErrNoResource);
  EXPECT_EQ(Lib().mix.reverb.nodes, before);
  // Not started: the program is not looked at.
  JQSoundLibResetForTests();
  // A null program would be refused if it were read, so the result 0 shows that it is ignored
  // before the start.
  ReverbProgram junk{nullptr, 0};
  EXPECT_EQ(SetReverb(0x10, 127, 1, reinterpret_cast<intptr_t>(&junk), 0), 0);
}

TEST_F(SoundLib, ReverbIdlesAfter3000PiecesAndWakesInTheSamePiece) {
  Start(1);
  ReverbProgram prog;
  const std::vector<uint8_t> bytes = WriteReverbProgram({{1, kPlain}});
  ASSERT_EQ(SetProgram(bytes, prog), 0);
  MixingState& m = Lib().mix;
  // The counter begins at its limit, so a new graph costs nothing until something is sent.
  EXPECT_EQ(m.reverbIdle, 3000u);
  // Puts a marker on the reverb input and checks whether it reaches the bus. The plain graph
  // copies it within the piece, so a missing marker means that the graph was skipped.
  auto runs = [&] {
    // Cleared on each call, or a 5 from an earlier piece would pass for a new one.
    std::memset(m.bus[0], 0, 256 * sizeof(float));
    m.reverbBus[0] = 5.0f;
    ProcessReverb(16);
    return m.bus[0][0] == 5.0f;
  };
  EXPECT_FALSE(runs());  // idle from the start
  m.reverbIdle = 0;      // a send
  int pieces = 0;
  while (runs()) ++pieces;
  // The piece that brings the counter to 3000 is itself skipped, so 2999 pieces run after the
  // counter is set to 0.
  EXPECT_EQ(pieces, 2999);
  // A voice that sends wakes it in the piece it sends in.
  SendingStream st;
  ASSERT_TRUE(st.Start(Impulse(1000)));
  MixBlock(m.planes, 256);
  // The impulse is in the very first frame, so waking one piece late would lose it.
  EXPECT_NEAR(m.bus[0][0], 1000 * kSend, 1e-2);
}

// ---- Capture --------------------------------------------------------------------------------------
class SoundCapture : public SoundLibInTempDir {};

// The bytes are widened to unsigned before shifting, so a high byte of 0x80 or more does not reach
// a sign bit. The caller makes sure that four bytes exist at the offset.
uint32_t Be32At(const std::vector<uint8_t>& v, size_t at) {
  return (uint32_t{v[at]} << 24) | (uint32_t{v[at + 1]} << 16) | (uint32_t{v[at + 2]} << 8) | v[at + 3];
}

TEST_F(SoundCapture, OneSecondOfStereoGivesTheHeaderSizesAndRate) {
  uint8_t h[82];
  AiffHeader(2, 44100, 44100, h);
  EXPECT_EQ(std::memcmp(h, "FORM", 4), 0);
  // The rate is an 80-bit extended float. The exponent 0x400E is the bias 16383 plus 15, as 44100
  // lies between 2^15 and 2^16, and the mantissa begins with 44100 itself, 0xAC44.
  const uint8_t rate[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(h + 28, rate, 10), 0);
  uint8_t r22[10];
  AiffExtendedRate(22050, r22);
  // Half the rate keeps the mantissa and lowers the exponent by one, from 0x0E to 0x0D.
  EXPECT_EQ(r22[1], 0x0D);
  EXPECT_EQ(r22[2], 0xAC);

  EXPECT_EQ(EnableCapture(1), 0);  // before the start: the start opens the file
  Start(1);
  std::vector<int16_t> out(2 * 44100);
  FillOutput(out.data(), 44100);
  StopOutput();
  const std::vector<uint8_t> f = Read("sndlog0.aif");
  // 44100 frames of two 16-bit samples are 176400 bytes after the 82-byte header.
  ASSERT_EQ(f.size(), 82u + 176400u);
  // The outer size leaves out its own 8 bytes of tag and length: 82 + 176400 - 8.
  EXPECT_EQ(Be32At(f, 4), 176474u);
  // The sound chunk counts the data plus 8 bytes of its own fields that come before the samples.
  EXPECT_EQ(Be32At(f, 70), 176408u);
  EXPECT_EQ(Be32At(f, 22), 44100u);
  EXPECT_EQ(std::memcmp(f.data() + 28, rate, 10), 0);
  const uint8_t inst[] = {'I', 'N', 'S', 'T', 0, 0, 0, 20, 60, 0, 0, 127, 0, 127};
  EXPECT_EQ(std::memcmp(f.data() + 38, inst, sizeof(inst)), 0);
  EXPECT_EQ(std::memcmp(f.data() + 66, "SSND", 4), 0);
  // Each start of the library begins a new file.
  SetMemoryBlock(0, mBlock.data(), static_cast<uint32_t>(mBlock.size()));
  Start(1);
  StopOutput();
  // Capture stayed on across the stop, so the second start opened a file without another
  // EnableCapture call. Nothing was mixed, so it holds just the header.
  EXPECT_EQ(Read("sndlog1.aif").size(), 82u);
}

TEST_F(SoundCapture, TheFirstFreeNameIsTakenAndNothingIsOverwritten) {
  for (const char* name : {"sndlog0.aif", "sndlog1.aif"}) std::ofstream(mDir / name) << "keep";
  Start(1);
  EXPECT_EQ(EnableCapture(1), 0);
  EXPECT_EQ(EnableCapture(0), 0);
  // Four bytes are the word "keep", so the existing files were neither replaced nor extended.
  EXPECT_EQ(Read("sndlog0.aif").size(), 4u);
  EXPECT_EQ(Read("sndlog1.aif").size(), 4u);
  EXPECT_EQ(Read("sndlog2.aif").size(), 82u);
}

// The callback is a plain function without a context argument, so its results go into globals,
// which a test has to clear before use.
std::vector<uint8_t> gCaptured;
uint32_t gCapturedFrames = 0;
void OnCapture(uint32_t frames, const uint8_t* buffer) {
  gCapturedFrames += frames;
  // Frames add up over all calls, but only the first 16 bytes of the latest block are kept, which
  // is four stereo frames. The first block is therefore replaced by the one after the gain ramp.
  gCaptured.assign(buffer, buffer + 16);
}

TEST_F(SoundCapture, CallbackGetsBigEndianSamplesAndOffLeavesTheFileAlone) {
  Start(1);
  EXPECT_EQ(EnableCapture(1), 0);  // sndlog0.aif opened
  gCaptured.clear();
  gCapturedFrames = 0;
  EXPECT_EQ(SetCaptureCallback(OnCapture), 0);
  // A voice on the right speaker at 1000 (0x03E8): left 0, right 03 E8.
  SendingStream st;
  ASSERT_TRUE(st.Start(std::vector<int16_t>(4096, 1000), 127));
  ASSERT_EQ(SetChannelPosition(st.handle, 0x4000, 0), st.handle & 0xFF);
  MixBlock(Lib().mix.planes, 256);  // the gain ramp
  MixBlock(Lib().mix.planes, 256);
  // Two blocks of 256 frames, so the callback also received the block with the ramp.
  EXPECT_EQ(gCapturedFrames, 512u);
  ASSERT_EQ(gCaptured.size(), 16u);
  EXPECT_EQ(gCaptured[0], 0);
  EXPECT_EQ(gCaptured[1], 0);
  EXPECT_EQ(gCaptured[2], 0x03);
  EXPECT_EQ(gCaptured[3], 0xE8);
  // Off with a callback set: the file stays as it is (open, placeholder only).
  EXPECT_EQ(EnableCapture(0), 0);
  // While a callback is set, switching capture off neither closes nor finishes the file.
  EXPECT_NE(Lib().capture.file, nullptr);
  const std::vector<uint8_t> placeholder = Read("sndlog0.aif");
  ASSERT_EQ(placeholder.size(), 82u);
  // A finished header would begin with the letter F; the zero shows that it has not been written
  // yet.
  EXPECT_EQ(placeholder[0], 0);
  // Back to the file: off finishes it.
  EXPECT_EQ(SetCaptureCallback(nullptr), 0);
  EXPECT_EQ(EnableCapture(0), 0);
  const std::vector<uint8_t> done = Read("sndlog0.aif");
  ASSERT_EQ(done.size(), 82u);
  EXPECT_EQ(std::memcmp(done.data(), "FORM", 4), 0);
}

TEST_F(SoundCapture, AFileThatCannotBeMadeLeavesMixingAlone) {
  // The working directory vanishes: nothing can be created in it.
  const std::filesystem::path gone = mDir / "gone";
  std::filesystem::create_directory(gone);
  // The directory is entered first and removed afterwards, which POSIX systems allow. The process
  // is then in a place where no file can be created.
  std::filesystem::current_path(gone);
  std::filesystem::remove(gone);
  Start(1);
  // The call reports success although no file could be opened; the null file pointer is the only
  // sign of it.
  EXPECT_EQ(EnableCapture(1), 0);
  EXPECT_EQ(Lib().capture.file, nullptr);
  std::vector<int16_t> out(2 * 1024);
  FillOutput(out.data(), 1024);
  EXPECT_EQ(EnableCapture(0), 0);
  // Returns to a directory that exists, so that relative paths work again after this test.
  std::filesystem::current_path(mDir);
}

}  // namespace
