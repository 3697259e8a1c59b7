// Seeded checks against models of our own, written from the formats rather than the code:
// - reverb programs: a parser and a pull-based graph evaluator in double precision (variants
//   skipped by record length, links with taken inputs and unknown ports, splitters handing
//   out copies, nodes pulled by more than one consumer, slots and spreads), run piece by
//   piece beside the library's graph; damaged programs are refused and the old graph stays;
// - the capture log: the AIFF file and the callback buffers rebuilt from the mixed planes;
// - the linear-predictive decoder: a frame decoder of its own, fed continuous streams with
//   patches split over several buffers and handed out in uneven requests.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "sound/lib/JQSoundLpcDecoder.h"
#include "sound/tests/JQReverbProgramWriter.h"
#include "sound/tests/JQSoundLibTestUtil.h"
#include "sound/tests/KVLpcBitWriter.h"

namespace nSoundLibModelTest {

using namespace nJQSound;
using nJQSoundLibTest::ReverbLinkSpec;
using nJQSoundLibTest::ReverbNodeSpec;
using nJQSoundLibTest::ReverbVariantSpec;
using nJQSoundLibTest::SoundLib;
using nJQSoundLibTest::WriteReverbProgram;

constexpr double kPi = 3.14159265358979323846;

// ---- Reverb program model --------------------------------------------------------------------

uint32_t Word(const std::vector<uint8_t>& p, size_t at) {
  return (uint32_t{p[at]} << 24) | (uint32_t{p[at + 1]} << 16) | (uint32_t{p[at + 2]} << 8) | p[at + 3];
}
int Half(const std::vector<uint8_t>& p, size_t at) { return int16_t(uint16_t((p[at] << 8) | p[at + 1])); }

// Slot of output code k (1..6) for variant v on n channels, 0 when not routed.
int SlotOf(int v, int n, int k) {
  static const std::map<std::pair<int, int>, std::vector<int>> t = {
      {{2, 2}, {1, 2}}, {{2, 3}, {1, 3}}, {{2, 4}, {1, 3}}, {{2, 5}, {1, 4}}, {{2, 6}, {1, 4}},
      {{3, 3}, {1, 2, 3}}, {{3, 4}, {1, 0, 3}}, {{3, 5}, {2, 1, 4}}, {{3, 6}, {2, 1, 4}},
      {{4, 4}, {1, 2, 3, 4}}, {{4, 5}, {1, 3, 4, 5}}, {{4, 6}, {1, 3, 4, 5}},
      {{5, 5}, {1, 2, 3, 4, 5}}, {{5, 6}, {1, 2, 3, 4, 5}}, {{6, 6}, {1, 2, 3, 4, 5, 6}}};
  if (k < 1 || k > 6) return 0;
  if (v == 1) return k == 1 ? 1 : 0;
  const auto it = t.find({v, n});
  if (it == t.end() || size_t(k) > it->second.size()) return 0;
  return it->second[size_t(k - 1)];
}

std::vector<int> SpreadOf(int v, int n, int bus) {
  if (v == 1) {
    std::vector<int> all;
    if (bus == 0)
      for (int b = 1; b < n; ++b) all.push_back(b);
    return all;
  }
  static const std::map<std::tuple<int, int, int>, std::vector<int>> t = {
      {{2, 3, 0}, {1}},    {{2, 4, 0}, {1}}, {{2, 4, 2}, {3}}, {{2, 5, 0}, {1, 2}}, {{2, 5, 3}, {4}},
      {{2, 6, 0}, {1, 2}}, {{2, 6, 3}, {4}}, {{3, 4, 0}, {1}}, {{3, 4, 2}, {3}},    {{3, 5, 1}, {2}},
      {{3, 5, 3}, {4}},    {{3, 6, 1}, {2}}, {{3, 6, 3}, {4}}, {{4, 5, 0}, {1}},    {{4, 6, 0}, {1}}};
  const auto it = t.find({v, n, bus});
  return it == t.end() ? std::vector<int>{} : it->second;
}

// The 9-tap designs: t[4] at the centre, t[4 - k] at distance k.
struct Taps {
  double t[5];
};
Taps Design(int kind, double f1, double f2) {
  Taps d{};
  auto sinc = [&](double f) {
    d.t[4] = f;
    for (int k = 1; k <= 4; ++k) d.t[4 - k] = std::sin(k * kPi * f) / (k * kPi);
  };
  double norm = 1;
  if (kind == 2) {
    sinc(f1);
    norm = std::fabs(d.t[4] + 2 * (d.t[3] + d.t[2] + d.t[1] + d.t[0]));
  } else if (kind == 3) {
    sinc(std::min(f1, 0.8));
    for (int i = 0; i <= 4; ++i) d.t[i] = -d.t[i] * (0.54 - 0.46 * std::cos(i * kPi / 4));
    d.t[4] += 1;
    norm = std::fabs(d.t[4] + 2 * (-d.t[3] + d.t[2] - d.t[1] + d.t[0]));
  } else {
    f1 = std::min(f1, 0.8);
    d.t[4] = f2 - f1;
    for (int k = 1; k <= 4; ++k)
      d.t[4 - k] = 2 * std::cos(k * kPi * (f1 + f2) / 2) * std::sin(k * kPi * (f2 - f1) / 2) / (k * kPi);
    norm = std::fabs(d.t[4] + 2 * (d.t[3] + d.t[2] + d.t[1] + d.t[0]));
  }
  if (norm > 0)
    for (double& v : d.t) v /= norm;
  return d;
}

class ReverbModel {
 public:
  // Parses `p` for `channels` outputs at `rate`; false when no variant fits.
  bool Build(const std::vector<uint8_t>& p, int channels, double rate) {
    static const size_t kBytes[10] = {4, 8, 4, 4, 8, 8, 4, 8, 4, 4};
    mChannels = channels;
    const int version = p[2];
    int v = channels;
    while (v >= 1 && Word(p, 4 * size_t(1 + v)) == 0) --v;
    if (v < 1) return false;
    mVariant = v;
    size_t at = 56;
    for (int u = 1; u < v; ++u) {
      for (uint32_t i = 0; i < Word(p, 4 * size_t(1 + u)); ++i) at += kBytes[p[at]];
      at += 12 * size_t(Word(p, 4 * size_t(7 + u)));
    }
    const uint32_t count = Word(p, 4 * size_t(1 + v)), links = Word(p, 4 * size_t(7 + v));
    mNodes.assign(count, Node{});
    mInput = -1;
    for (uint32_t i = 0; i < count; ++i) {
      Node& n = mNodes[i];
      n.kind = p[at];
      const int code = p[at + 1];
      const int p2 = Half(p, at + 2), p4 = kBytes[n.kind] == 8 ? Half(p, at + 4) : 0,
                p6 = kBytes[n.kind] == 8 ? Half(p, at + 6) : 0;
      std::vector<int> codes = {code};
      if (n.kind == 9 && version > 10) codes = {code & 15, code >> 4};
      for (int k : codes)
        if (SlotOf(v, channels, k) > 0) mSlots[SlotOf(v, channels, k)] = int(i);
      if (n.kind == 0 && mInput < 0) mInput = int(i);
      switch (n.kind) {
        case 1: {
          const double c = 2.0 * p4 / rate, g = p6 / 256.0;
          n.a = g * (1 - c);
          n.b = g * c;
          break;
        }
        case 2: n.taps = Design(2, 2.0 * p2 / rate, 0); break;
        case 3: n.taps = Design(3, 2.0 * p2 / rate, 0); break;
        case 4: n.taps = Design(4, 2.0 * p4 / rate, 2.0 * p6 / rate); break;
        case 5: {
          n.through = !(p2 > 0 && p2 < rate / 2 && p4 < rate * 2 / kPi);
          const double r = 1 - kPi * p4 / rate, c = 2 * r / (1 + r * r) * std::cos(2 * kPi * p2 / rate);
          const double x = -c * c;
          const double root = 1 + x / 2 - x * x / 8 + std::pow(x, 3) / 16 - 5 * std::pow(x, 4) / 128 +
                              7 * std::pow(x, 5) / 256 - 21 * std::pow(x, 6) / 1024 + 33 * std::pow(x, 7) / 2048;
          n.a = 2 * r * c;
          n.b = -r * r;
          n.gain = root * (1 - r * r) * p6 / 256.0;
          break;
        }
        case 6: n.gain = p2 / 256.0; break;
        case 7: {
          long base = std::max(3L, long(rate) * (p4 / 16) / 1000);
          auto prime = [](long x) {
            for (long d = 2; d * d <= x; ++d)
              if (x % d == 0) return false;
            return x >= 2;
          };
          while (!prime(base)) ++base;
          n.line.assign(size_t(16 * base), 0.0);
          n.gain = (p2 >> 1) / 127.0;
          break;
        }
        default: break;
      }
      at += kBytes[n.kind];
    }
    for (uint32_t l = 0; l < links; ++l, at += 12) {
      const uint32_t src = Word(p, at), dst = Word(p, at + 4);
      const int sp = p[at + 8], dp = p[at + 9];
      if ((sp != 1 && sp != 2) || (dp != 1 && dp != 2)) continue;
      int& in = dp == 1 ? mNodes[dst].in1 : mNodes[dst].in2;
      if (in < 0) in = int(src);
    }
    return true;
  }
  // One piece: `send` is what the voices put into the reverb bus; returns the buses.
  std::vector<std::vector<double>> Piece(const std::vector<double>& send) {
    mSend = &send;
    const size_t n = send.size();
    std::vector<std::vector<double>> out(size_t(mChannels), std::vector<double>(n, 0.0));
    std::vector<bool> filled(size_t(mChannels), false);
    for (int i = 0; i < mChannels; ++i) {
      if (filled[size_t(i)] || mSlots[i + 1] < 0) continue;
      const std::vector<double> y = Pull(mSlots[i + 1], n);
      std::vector<int> buses = SpreadOf(mVariant, mChannels, i);
      buses.insert(buses.begin(), i);
      for (int b : buses) {
        for (size_t k = 0; k < n; ++k) out[size_t(b)][k] += y[k];
        filled[size_t(b)] = true;
      }
    }
    return out;
  }
  int Variant() const { return mVariant; }

 private:
  struct Node {
    int kind = 0;
    int in1 = -1, in2 = -1;
    double a = 0, b = 0, gain = 0, y1 = 0, y2 = 0;
    Taps taps{};
    std::vector<double> past = std::vector<double>(8, 0.0);  // x[n-1] .. x[n-8]
    bool through = false;
    std::vector<double> line;
    size_t pos = 0;
    bool haveCopy = false;
    std::vector<double> copy = std::vector<double>(256, 0.0);
  };
  std::vector<double> Pull(int index, size_t n) {
    if (index < 0) return std::vector<double>(n, 0.0);
    Node& node = mNodes[size_t(index)];
    if (node.kind == 0) {
      if (index == mInput) return *mSend;
      return std::vector<double>(n, 0.0);
    }
    if (node.kind == 9) {
      if (!node.haveCopy) {
        const std::vector<double> x = Pull(node.in1, n);
        std::copy(x.begin(), x.end(), node.copy.begin());
        node.haveCopy = true;
        return x;
      }
      node.haveCopy = false;
      return std::vector<double>(node.copy.begin(), node.copy.begin() + long(n));
    }
    std::vector<double> x = Pull(node.in1, n);
    switch (node.kind) {
      case 1:
        for (double& v : x) v = node.y1 = node.a * node.y1 + node.b * v;
        break;
      case 2:
      case 3:
      case 4: {
        const double* t = node.taps.t;
        for (double& v : x) {
          const std::vector<double>& h = node.past;
          const double y = t[0] * (v + h[7]) + t[1] * (h[0] + h[6]) + t[2] * (h[1] + h[5]) + t[3] * (h[2] + h[4]) +
                           t[4] * h[3];
          node.past.insert(node.past.begin(), v);
          node.past.pop_back();
          v = y;
        }
        break;
      }
      case 5:
        if (node.through) break;
        for (double& v : x) {
          const double y = node.gain * v + node.a * node.y1 + node.b * node.y2;
          node.y2 = node.y1;
          v = node.y1 = y;
        }
        break;
      case 6:
        for (double& v : x) v *= node.gain;
        break;
      case 7:
        for (double& v : x) {
          const double w = node.line[node.pos] * node.gain + v;
          v = node.line[node.pos] - node.gain * w;
          node.line[node.pos] = w;
          node.pos = (node.pos + 1) % node.line.size();
        }
        break;
      case 8: {
        const std::vector<double> other = Pull(node.in2, n);
        for (size_t k = 0; k < n; ++k) x[k] += other[k];
        break;
      }
      default: break;
    }
    return x;
  }
  int mChannels = 1, mVariant = 0, mInput = -1;
  int mSlots[7] = {-1, -1, -1, -1, -1, -1, -1};
  std::vector<Node> mNodes;
  const std::vector<double>* mSend = nullptr;
};

// A random graph for variant v: an input node, then nodes fed by nodes made before them (so
// no cycle), stored in a shuffled order; every output code 1..v on some node; a few links to
// taken inputs, with unknown ports, and a second input node that reads nothing.
ReverbVariantSpec RandomVariant(std::mt19937& rng, int v, bool newer, int rate) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int count = pick(v + 1, v + 9);
  std::vector<ReverbNodeSpec> made;
  std::vector<std::array<int, 3>> links;   // src, dst, dst port
  made.push_back({0, 0});
  for (int i = 1; i < count; ++i) {
    ReverbNodeSpec s{uint8_t(pick(1, 9)), 0};
    switch (s.kind) {
      case 1: s.p4 = int16_t(pick(0, rate / 2)); s.p6 = int16_t(pick(64, 256)); break;
      case 2: s.p2 = int16_t(pick(500, rate / 2)); break;
      case 3: s.p2 = int16_t(pick(0, 20000)); break;
      case 4: s.p4 = int16_t(pick(0, rate / 2 - 1000)); s.p6 = int16_t(pick(s.p4 + 500, rate / 2)); break;
      case 5: s.p2 = int16_t(pick(-100, 23000)); s.p4 = int16_t(pick(60, 3000)); s.p6 = int16_t(pick(32, 300)); break;
      case 6: s.p2 = int16_t(pick(-400, 400)); break;
      case 7: s.p2 = int16_t(pick(-254, 254)); s.p4 = int16_t(pick(-20, 120)); break;
      default: break;
    }
    if (pick(0, 12) == 0) s.kind = 0;  // a further input node: silent
    made.push_back(s);
    if (s.kind != 0) links.push_back({pick(0, i - 1), i, 1});
    if (s.kind == 8) links.push_back({pick(0, i - 1), i, 2});
  }
  // Output codes 1..v on random nodes (a later code may replace an earlier one; a splitter of
  // a newer program takes a second code in its high nibble).
  for (int k = 1; k <= v; ++k) {
    const int at = pick(1, count - 1);
    if (newer && made[size_t(at)].kind == 9 && (made[size_t(at)].code & 15) != 0 && (made[size_t(at)].code >> 4) == 0)
      made[size_t(at)].code = uint8_t(made[size_t(at)].code | (k << 4));
    else
      made[size_t(at)].code = uint8_t(k);
  }
  // Noise that must change nothing: a link into a taken input, links with unknown ports.
  for (int extra = pick(0, 3); extra > 0; --extra) {
    const int dst = pick(1, count - 1);
    const int src = pick(0, dst - 1);
    switch (pick(0, 2)) {
      case 0: links.push_back({src, dst, 1}); break;               // taken (or first: then it counts)
      case 1: links.push_back({src, dst, pick(0, 1) ? 0 : 3}); break;
      default: links.push_back({src, dst, 100}); break;           // unknown source port (below)
    }
  }
  // Shuffled storage order.
  std::vector<int> order(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) order[size_t(i)] = i;
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<int> where(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) where[size_t(order[size_t(i)])] = i;
  ReverbVariantSpec spec;
  for (int i = 0; i < count; ++i) spec.nodes.push_back(made[size_t(order[size_t(i)])]);
  // The first input node in storage order must be the real one: the others move after it.
  int firstInput = -1;
  for (int i = 0; i < count && firstInput < 0; ++i)
    if (spec.nodes[size_t(i)].kind == 0) firstInput = i;
  if (firstInput != where[0]) {
    std::swap(spec.nodes[size_t(firstInput)], spec.nodes[size_t(where[0])]);
    const int a = order[size_t(firstInput)], b = order[size_t(where[0])];
    std::swap(where[size_t(a)], where[size_t(b)]);
  }
  for (const auto& [src, dst, port] : links) {
    ReverbLinkSpec l{uint32_t(where[size_t(src)]), uint32_t(where[size_t(dst)]), uint8_t(pick(1, 2)), uint8_t(port)};
    if (port == 100) {
      l.srcPort = 7;
      l.dstPort = 1;
    }
    spec.links.push_back(l);
  }
  return spec;
}

class ReverbModelTest : public SoundLib {
 protected:
  void Mix(uint32_t rate, int32_t channels) {
    if (!IsOutputStarted()) Start(1, 0);
    FreeSoftwareMixing();
    ASSERT_EQ(SetUpSoftwareMixing(rate, 0, channels, channels > 1), 0);
  }
  void TearDown() override {
    FreeSoftwareMixing();
    SoundLib::TearDown();
  }
  int32_t Set(const std::vector<uint8_t>& bytes) {
    mBytes = bytes;
    mProgram = {mBytes.data(), static_cast<uint32_t>(mBytes.size())};
    return SetReverb(0x10, 127, 1, reinterpret_cast<intptr_t>(&mProgram), 0);
  }
  // One piece through the library: the send goes into the reverb bus as a voice's would.
  std::vector<std::vector<float>> Piece(const std::vector<double>& send) {
    MixingState& m = Lib().mix;
    const uint32_t n = uint32_t(send.size());
    for (uint32_t k = 0; k < n; ++k) m.reverbBus[k] = float(send[k]);
    m.reverbIdle = 0;
    for (int32_t c = 0; c < m.channels; ++c) std::memset(m.bus[c], 0, kPieceFrames * sizeof(float));
    ProcessReverb(n);
    std::vector<std::vector<float>> out(size_t(m.channels));
    for (int32_t c = 0; c < m.channels; ++c) out[size_t(c)].assign(m.bus[c], m.bus[c] + n);
    return out;
  }
  std::vector<uint8_t> mBytes;
  ReverbProgram mProgram{};
};

// Seeded programs with several variants (records of 4 and 8 bytes, links) on every channel
// count and at every mix rate, run for 24 pieces of uneven lengths: every bus follows the
// model within 1e-4 of the largest sample of the run (the library works in single precision).
TEST_F(ReverbModelTest, SeededProgramsFollowTheModelOnEveryBus) {
  std::mt19937 rng(20261221);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int runs = 0;
  for (int trial = 0; trial < 240; ++trial) {
    const int channels = pick(1, 6);
    const uint32_t rate = std::array<uint32_t, 4>{11025, 22050, 44100, 48000}[size_t(pick(0, 3))];
    const bool newer = pick(0, 1) != 0;
    std::map<int, ReverbVariantSpec> variants;
    for (int v = 1; v <= 6; ++v)
      if (pick(0, 2) == 0 || v == pick(1, channels)) variants[v] = RandomVariant(rng, v, newer, int(rate));
    const std::vector<uint8_t> program = WriteReverbProgram(variants, newer ? 11 : 1);
    SCOPED_TRACE(testing::Message() << "trial " << trial << " channels " << channels << " rate " << rate);
    Mix(rate, channels);
    ReverbModel model;
    const bool usable = model.Build(program, channels, rate);
    const int32_t r = Set(program);
    if (!usable) {
      EXPECT_EQ(r, kSoundErrArgument);
      continue;
    }
    ASSERT_EQ(r, 0);
    ASSERT_EQ(Lib().mix.reverb.variant, model.Variant());
    std::vector<std::vector<float>> got(static_cast<size_t>(channels));
    std::vector<std::vector<double>> want(static_cast<size_t>(channels));
    for (int piece = 0; piece < 24; ++piece) {
      std::vector<double> send(size_t(pick(0, 3) == 0 ? 256 : pick(1, 256)));
      for (double& s : send) s = pick(0, 5) == 0 ? 0.0 : pick(-20000, 20000);
      const auto g = Piece(send);
      const auto w = model.Piece(send);
      for (int c = 0; c < channels; ++c) {
        got[size_t(c)].insert(got[size_t(c)].end(), g[size_t(c)].begin(), g[size_t(c)].end());
        want[size_t(c)].insert(want[size_t(c)].end(), w[size_t(c)].begin(), w[size_t(c)].end());
      }
    }
    double peak = 1;
    for (const auto& bus : want)
      for (double v : bus) peak = std::max(peak, std::fabs(v));
    if (peak > 1e12) continue;  // a runaway graph: single and double precision part ways
    for (int c = 0; c < channels; ++c)
      for (size_t k = 0; k < want[size_t(c)].size(); ++k)
        ASSERT_NEAR(got[size_t(c)][k], want[size_t(c)][k], 1e-4 * peak) << "bus " << c << " frame " << k;
    ++runs;
  }
  EXPECT_GT(runs, 150);
}

// Damaged copies of seeded programs: cut at every length, a kind beyond 9, an output code
// beyond 6, counts past the end, a link to a node outside the variant. Each is refused, the
// graph in use stays and still runs; nothing is read past the bytes given.
TEST_F(ReverbModelTest, DamagedProgramsAreRefusedAndTheGraphInUseStays) {
  std::mt19937 rng(4711);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Mix(44100, 2);
  const std::vector<uint8_t> good = WriteReverbProgram({{1, {{{0, 0}, {6, 1, 512}}, {{0, 1}}}}});
  for (int trial = 0; trial < 12; ++trial) {
    std::map<int, ReverbVariantSpec> variants;
    for (int v = 1; v <= 6; ++v)
      if (v == 1 || pick(0, 1)) variants[v] = RandomVariant(rng, v, trial % 2 == 1, 44100);
    const std::vector<uint8_t> program = WriteReverbProgram(variants, trial % 2 ? 11 : 1);
    std::vector<std::vector<uint8_t>> bad;
    for (size_t keep = 0; keep < program.size(); ++keep) bad.emplace_back(program.begin(), program.begin() + long(keep));
    auto nodeAt = [&](int v, uint32_t i) {
      static const size_t kBytes[10] = {4, 8, 4, 4, 8, 8, 4, 8, 4, 4};
      size_t at = 56;
      for (int u = 1; u < v; ++u) {
        for (uint32_t k = 0; k < Word(program, 4 * size_t(1 + u)); ++k) at += kBytes[program[at]];
        at += 12 * size_t(Word(program, 4 * size_t(7 + u)));
      }
      for (uint32_t k = 0; k < i; ++k) at += kBytes[program[at]];
      return at;
    };
    for (const auto& [v, spec] : variants) {
      const uint32_t i = uint32_t(pick(0, int(spec.nodes.size()) - 1));
      std::vector<uint8_t> p = program;
      p[nodeAt(v, i)] = uint8_t(pick(10, 255));
      bad.push_back(p);
      p = program;
      p[nodeAt(v, i) + 1] = p[nodeAt(v, i)] == 9 && trial % 2 ? uint8_t(0x17) : uint8_t(pick(7, 15));
      bad.push_back(p);
      p = program;
      const size_t links = nodeAt(v, uint32_t(spec.nodes.size()));
      if (!spec.links.empty()) {
        p[links + 4 + 3] = uint8_t(spec.nodes.size());  // destination one past the last node
        p[links + 4 + 2] = 0;
        bad.push_back(p);
      }
      p = program;
      p[4 * size_t(7 + v)] = 0x7F;  // links past the end
      bad.push_back(p);
      p = program;
      p[4 * size_t(1 + v)] = 0x7F;  // nodes past the end
      bad.push_back(p);
    }
    ASSERT_EQ(Set(good), 0);
    ProcessingNode** const graph = Lib().mix.reverb.nodes;
    for (size_t b = 0; b < bad.size(); ++b) {
      // Each damaged program in a buffer of exactly its size (a read past it would be caught
      // by the address sanitizer build).
      ASSERT_EQ(Set(bad[b]), kSoundErrArgument) << "trial " << trial << " case " << b << " size " << bad[b].size();
      ASSERT_EQ(Lib().mix.reverb.nodes, graph);
    }
    const auto out = Piece(std::vector<double>(8, 100.0));
    EXPECT_FLOAT_EQ(out[0][7], 200.0f);
    EXPECT_FLOAT_EQ(out[1][7], 200.0f);
  }
}


// A node that feeds two consumers runs twice a piece, so runs double with every layer of
// adders that each take both inputs from the layer below: 16 layers would be 131,071 node
// runs a piece, 40 layers a mixer that never finishes its piece. Such programs are refused
// (the graph in use stays); 15 layers (65,535 runs) still play, and the same doubling made
// with splitters, which run their input once for two consumers, plays at any depth.
TEST_F(ReverbModelTest, ProgramsWhoseNodeRunsMultiplyBeyondBoundAreRefused) {
  Mix(44100, 1);
  // layers adders, each fed on both ports by the one before (the first by the input node);
  // with splitters, each adder is fed by a splitter of the one before.
  auto doubling = [](int layers, bool split) {
    ReverbVariantSpec v;
    v.nodes.push_back({0, 0});
    uint32_t below = 0;
    for (int i = 0; i < layers; ++i) {
      if (split) {
        v.nodes.push_back({9, 0});
        v.links.push_back({below, uint32_t(v.nodes.size() - 1)});
        below = uint32_t(v.nodes.size() - 1);
      }
      v.nodes.push_back({8, uint8_t(i == layers - 1 ? 1 : 0)});
      const uint32_t adder = uint32_t(v.nodes.size() - 1);
      v.links.push_back({below, adder, 1, 1});
      v.links.push_back({below, adder, split ? uint8_t(2) : uint8_t(1), 2});
      below = adder;
    }
    return WriteReverbProgram({{1, v}});
  };
  ASSERT_EQ(Set(WriteReverbProgram({{1, {{{0, 0}, {6, 1, 256}}, {{0, 1}}}}})), 0);
  ProcessingNode** const graph = Lib().mix.reverb.nodes;
  for (int layers : {16, 40}) {
    EXPECT_EQ(Set(doubling(layers, false)), kSoundErrArgument) << layers;
    EXPECT_EQ(Lib().mix.reverb.nodes, graph) << layers;
  }
  for (auto [layers, split] : {std::pair{15, false}, {15, true}, {40, true}}) {
    SCOPED_TRACE(testing::Message() << layers << " layers, splitters " << split);
    ASSERT_EQ(Set(doubling(layers, split)), 0);
    const double gain = std::ldexp(1.0, layers);
    const std::vector<double> in = {1.0, -3.0, 0.5, 2.0};
    const auto out = Piece(in);
    ReverbModel model;
    ASSERT_TRUE(model.Build(mBytes, 1, 44100));
    const auto want = model.Piece(in);
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_DOUBLE_EQ(want[0][k], gain * in[k]);
      EXPECT_FLOAT_EQ(out[0][k], float(want[0][k]));
    }
  }
}

// ---- Capture log model ---------------------------------------------------------------------------

class CaptureModelTest : public SoundLibInTempDir {};

std::vector<std::pair<uint32_t, std::vector<uint8_t>>> gCalls;
uint32_t gCallChannels = 0;
void Record(uint32_t frames, const uint8_t* buffer) {
  gCalls.emplace_back(frames, std::vector<uint8_t>(buffer, buffer + frames * gCallChannels * 2));
}

// The 80-bit extended number of a positive integer: sign and 15-bit exponent, then a 64-bit
// mantissa with its leading 1 explicit.
std::vector<uint8_t> Extended(uint32_t v) {
  int top = 31;
  while (!(v >> top)) --top;
  const uint16_t exponent = uint16_t(16383 + top);
  const uint64_t mantissa = uint64_t(v) << (63 - top);
  std::vector<uint8_t> out = {uint8_t(exponent >> 8), uint8_t(exponent)};
  for (int i = 7; i >= 0; --i) out.push_back(uint8_t(mantissa >> (8 * i)));
  return out;
}

std::vector<uint8_t> ModelHeader(uint32_t n, uint32_t frames, uint32_t rate) {
  std::vector<uint8_t> h;
  auto text = [&](const char* s) {
    for (int i = 0; i < 4; ++i) h.push_back(uint8_t(s[i]));
  };
  auto be = [&](uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) h.push_back(uint8_t(v >> (8 * i)));
  };
  text("FORM"), be(n * frames * 2 + 74, 4), text("AIFF"), text("COMM"), be(18, 4), be(n, 2), be(frames, 4), be(16, 2);
  const std::vector<uint8_t> x = Extended(rate);
  h.insert(h.end(), x.begin(), x.end());
  text("INST"), be(20, 4);
  for (int b : {60, 0, 0, 127, 0, 127}) h.push_back(uint8_t(b));
  h.insert(h.end(), 14, uint8_t{0});
  text("SSND"), be(n * frames * 2 + 8, 4), be(0, 8);
  return h;
}

// Seeded runs on every output the device offers: pieces of uneven length, the callback set
// and cleared between them. The callback gets exactly its pieces; the file holds exactly the
// pieces mixed while no callback was set, in the speaker order, big-endian, and its header
// counts those frames and no others.
TEST_F(CaptureModelTest, FileAndCallbackHoldExactlyTheirPiecesInSpeakerOrder) {
  std::mt19937 rng(1812);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int files = 0;
  for (int mode = 0; mode <= 3; ++mode) {
    int32_t supported = 0;
    ASSERT_EQ(IsOutputModeSupported(mode, &supported), 0);
    if (!supported) continue;
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " round " << round);
      JQSoundLibResetForTests();
      SetMemoryBlock(0, mBlock.data(), static_cast<uint32_t>(mBlock.size()));
      Start(mode);
      MixingState& m = Lib().mix;
      const uint32_t n = uint32_t(m.channels);
      gCallChannels = n;
      static const std::map<uint32_t, std::vector<int>> kOrder = {
          {1, {0}}, {2, {1, 0}}, {4, {3, 0, 2, 1}}, {6, {4, 1, 0, 5, 3, 2}}};
      ASSERT_TRUE(kOrder.count(n));
      const std::vector<int>& order = kOrder.at(n);
      // A voice of random samples, panned off centre so the channels differ.
      std::vector<uint64_t> record(static_cast<size_t>(GetStreamRecordSize(8)) / 8 + 1, 0);
      const int32_t slot = OpenStream(nullptr, nullptr, nullptr, record.data(), uint32_t(record.size() * 8));
      SoundFormat f{44100, 1, kFormatPcm16};
      SoundParams sp;
      PlayParams pp;
      const ChannelHandle h = PlayStream(slot, &f, &sp, &pp);
      ASSERT_GE(h, 0);
      SetChannelPosition(h, pick(-0x4000, 0x4000), 0);
      std::vector<int16_t> samples(16384);
      for (int16_t& s : samples) s = int16_t(pick(-32768, 32767));
      StreamBuffer b{};
      b.length = uint32_t(samples.size());
      b.data[0] = samples.data();
      ASSERT_EQ(QueueStreamBuffer(slot, &b), 0);

      const std::string name = "sndlog" + std::to_string(files) + ".aif";
      ASSERT_EQ(EnableCapture(1), 0);
      std::vector<uint8_t> data;
      uint32_t fileFrames = 0;
      bool callback = false;
      gCalls.clear();
      std::vector<std::pair<uint32_t, std::vector<uint8_t>>> wantCalls;
      for (int piece = 0; piece < 40; ++piece) {
        if (pick(0, 4) == 0) {
          callback = !callback;
          ASSERT_EQ(SetCaptureCallback(callback ? Record : nullptr), 0);
        }
        const uint32_t frames = uint32_t(pick(0, 3) == 0 ? 256 : pick(1, 256));
        MixBlock(m.planes, frames);
        std::vector<uint8_t> bytes;
        for (uint32_t k = 0; k < frames; ++k)
          for (uint32_t c = 0; c < n; ++c) {
            const uint16_t v = uint16_t(m.planes[order[c]][k]);
            bytes.push_back(uint8_t(v >> 8));
            bytes.push_back(uint8_t(v));
          }
        if (callback) {
          wantCalls.emplace_back(frames, bytes);
        } else {
          data.insert(data.end(), bytes.begin(), bytes.end());
          fileFrames += frames;
        }
      }
      ASSERT_EQ(SetCaptureCallback(nullptr), 0);
      ASSERT_EQ(EnableCapture(0), 0);
      ASSERT_EQ(gCalls.size(), wantCalls.size());
      for (size_t i = 0; i < gCalls.size(); ++i) {
        ASSERT_EQ(gCalls[i].first, wantCalls[i].first) << "call " << i;
        ASSERT_EQ(gCalls[i].second, wantCalls[i].second) << "call " << i;
      }
      std::vector<uint8_t> want = ModelHeader(n, fileFrames, m.rate);
      ASSERT_EQ(want.size(), 82u);
      want.insert(want.end(), data.begin(), data.end());
      const std::vector<uint8_t> got = Read(name);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "byte " << i;
      StopStream(slot);
      CloseStream(slot);
      StopOutput();
      ++files;
    }
  }
  EXPECT_GE(files, 6);
}


// ---- Linear-predictive decoder model ------------------------------------------------------------

// A frame as its parameters: the model synthesizes from these, the writer turns them into bits.
struct LpcSubframe {
  uint32_t lag, gain, step, phase = 0, fill = 1;
  std::vector<int> residual;  // 108 values, or 54 at half rate
};
struct LpcFrame {
  uint32_t six[4], five[8];
  LpcSubframe sub[4];
  uint8_t marker = 0;  // continuous mode
  uint32_t patchStart = 0;
  std::vector<int16_t> patch;
};
struct LpcHeader {
  bool half;
  uint32_t t, q0, r;
};

// The residual codes: state 0 and state 1 of the variable code, zero runs, large values.
void WriteResidual(cLpcBitWriter& w, const std::vector<int>& values, bool variable, std::mt19937& rng) {
  if (!variable) {
    for (int v : values) w.Code(v == 0 ? "0" : v < 0 ? "10" : "11");
    return;
  }
  int state = 0;
  for (size_t i = 0; i < values.size();) {
    // A run of zeros long enough goes out as a zero run; at the subframe's end its count may
    // reach past it (the decoder cuts the run there).
    size_t zeros = 0;
    while (i + zeros < values.size() && values[i + zeros] == 0) ++zeros;
    const bool atEnd = i + zeros == values.size();
    if (zeros >= 7 && (atEnd || zeros <= 70)) {
      const uint32_t run = std::min<uint32_t>(63, uint32_t(zeros - 7) + (atEnd ? uint32_t(rng() % 8) : 0u));
      w.Code(state == 0 ? "11111111" : "1111111").Field(run, 6);
      state = 0;
      i += std::min<size_t>(run + 7, values.size() - i);
      continue;
    }
    const int v = values[i++];
    const int m = std::abs(v);
    const std::string sign = v > 0 ? "1" : "0";
    if (m == 0) {
      w.Code("00");
      state = 0;
    } else if (m == 1) {
      w.Code(state == 0 ? (v < 0 ? "01" : "10") : (v < 0 ? "010" : "011"));
      state = 0;
    } else if (m <= 6) {
      w.Code(std::string(size_t(state == 0 ? m : m - 1), '1') + "0" + sign);
      state = 1;
    } else {
      w.Code(state == 0 ? "11111110" : "1111110").Code(std::string(size_t(m - 7), '1') + "0" + sign);
      state = 1;
    }
  }
}

void WriteFrame(cLpcBitWriter& w, const LpcFrame& f, bool half, uint32_t threshold, std::mt19937& rng) {
  for (uint32_t v : f.six) w.Field(v, 6);
  for (uint32_t v : f.five) w.Field(v, 5);
  for (const LpcSubframe& s : f.sub) {
    w.Subframe(s.lag, s.gain, s.step);
    if (half) w.Bit(s.phase).Bit(s.fill);
    WriteResidual(w, s.residual, f.six[0] < threshold, rng);
  }
}

// Synthesizes frames from their parameters, as the format describes, in double precision.
class LpcModel {
 public:
  explicit LpcModel(const LpcHeader& h) : mHeader(h) {
    mSteps[0] = (h.q0 + 1) * 8.0;
    for (int i = 1; i < 64; ++i) mSteps[i] = mSteps[i - 1] * (1.04 + h.r * 0.001);
  }
  std::vector<double> Frame(const LpcFrame& f, bool continuous) {
    static const double kTable[64] = {
        0,         -0.996776, -0.990327, -0.983879, -0.977431, -0.970982, -0.964534, -0.958085, -0.951637, -0.930754,
        -0.90496,  -0.879167, -0.853373, -0.827579, -0.801786, -0.775992, -0.750198, -0.724405, -0.698611, -0.670635,
        -0.619048, -0.56746,  -0.515873, -0.464286, -0.412698, -0.361111, -0.309524, -0.257937, -0.206349, -0.154762,
        -0.103175, -0.051587, 0,         0.051587,  0.103175,  0.154762,  0.206349,  0.257937,  0.309524,  0.361111,
        0.412698,  0.464286,  0.515873,  0.56746,   0.619048,  0.670635,  0.698611,  0.724405,  0.750198,  0.775992,
        0.801786,  0.827579,  0.853373,  0.879167,  0.90496,   0.930754,  0.951637,  0.958085,  0.964534,  0.970982,
        0.977431,  0.983879,  0.990327,  0.996776};
    double target[12];
    for (int i = 0; i < 4; ++i) target[i] = kTable[f.six[i]];
    for (int i = 0; i < 8; ++i) target[4 + i] = kTable[16 + f.five[i]];
    // Excitation: 324 of history, then the frame.
    std::vector<double> e(mHistory.begin(), mHistory.end());
    e.resize(324 + 432, 0.0);
    for (int sf = 0; sf < 4; ++sf) {
      const LpcSubframe& s = f.sub[sf];
      std::vector<double> r(108, 0.0);
      double scale = mSteps[s.step];
      if (!mHeader.half) {
        for (int k = 0; k < 108; ++k) r[size_t(k)] = s.residual[size_t(k)];
      } else {
        for (int k = 0; k < 54; ++k) r[size_t(int(s.phase) + 2 * k)] = s.residual[size_t(k)];
        if (!s.fill) {
          auto at = [&](int p) { return p >= 0 && p < 108 ? r[size_t(p)] : 0.0; };
          std::vector<double> between(108, 0.0);
          for (int p = 1 - int(s.phase); p < 108; p += 2)
            between[size_t(p)] = 0.01803268 * (at(p - 5) + at(p + 5)) - 0.11459156 * (at(p - 3) + at(p + 3)) +
                                 0.59738594 * (at(p - 1) + at(p + 1));
          for (int p = 1 - int(s.phase); p < 108; p += 2) r[size_t(p)] = between[size_t(p)];
          scale /= 2;
        }
      }
      for (int k = 0; k < 108; ++k) {
        const int n = 324 + 108 * sf + k;
        e[size_t(n)] = scale * r[size_t(k)] + s.gain / 15.0 * e[size_t(n - 108 - int(s.lag))];
      }
    }
    std::copy(e.end() - 324, e.end(), mHistory.begin());
    // Synthesis: direct form from the lattice by the step-up recursion.
    std::vector<double> y(432);
    double step[12];
    for (int i = 0; i < 12; ++i) step[i] = (target[i] - mK[i]) / 4;
    double c[12] = {};
    for (int block = 0; block < 36; ++block) {
      if (block <= 3) {
        for (int i = 0; i < 12; ++i) mK[i] = block == 3 ? target[i] : mK[i] + step[i];
        std::vector<double> a;  // a[1..m] of A_m(z) = 1 + sum a_i z^-i
        for (int m = 1; m <= 12; ++m) {
          std::vector<double> next(size_t(m + 1), 0.0);
          for (int i = 1; i < m; ++i) next[size_t(i)] = a[size_t(i)] + mK[m - 1] * a[size_t(m - i)];
          next[size_t(m)] = mK[m - 1];
          a = next;
        }
        for (int i = 0; i < 12; ++i) c[i] = -a[size_t(i + 1)];
      }
      for (int j = 0; j < 12; ++j) {
        const int n = 12 * block + j;
        double v = e[size_t(324 + n)];
        for (int k = 0; k < 12; ++k) v += c[k] * mPast[size_t(k)];
        mPast.insert(mPast.begin(), v);
        mPast.pop_back();
        y[size_t(n)] = v;
      }
    }
    if (continuous && f.marker == 0xEE)
      for (size_t i = 0; i < f.patch.size() && f.patchStart + i < 432; ++i) y[f.patchStart + i] = f.patch[i];
    return y;
  }

 private:
  LpcHeader mHeader;
  double mSteps[64];
  double mK[12] = {};
  std::vector<double> mPast = std::vector<double>(12, 0.0);
  std::vector<double> mHistory = std::vector<double>(324, 0.0);
};

LpcFrame RandomLpcFrame(std::mt19937& rng, bool half, bool continuous) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  LpcFrame f{};
  for (uint32_t& v : f.six) v = uint32_t(pick(8, 56));
  f.six[0] = uint32_t(pick(0, 1) ? pick(1, 31) : pick(32, 63));
  for (uint32_t& v : f.five) v = uint32_t(pick(4, 27));
  for (int sf = 0; sf < 4; ++sf) {
    LpcSubframe& s = f.sub[sf];
    s.lag = uint32_t(pick(0, sf == 0 ? 216 : 255));
    s.gain = uint32_t(pick(0, 12));
    s.step = uint32_t(pick(0, 30));
    s.phase = uint32_t(pick(0, 1));
    s.fill = uint32_t(pick(0, 1));
    const int count = half ? 54 : 108;
    for (int k = 0; k < count;) {
      const int kind = pick(0, 9);
      if (kind == 0) {  // a stretch of zeros, long enough for a zero run
        for (int z = pick(7, 80); z > 0 && k < count; --z, ++k) s.residual.push_back(0);
      } else if (kind == 1) {
        s.residual.push_back(pick(0, 1) ? pick(7, 20) : -pick(7, 20));
        ++k;
      } else {
        s.residual.push_back(pick(-6, 6));
        ++k;
      }
    }
  }
  if (continuous && pick(0, 2) == 0) {
    f.marker = 0xEE;
    f.patchStart = uint32_t(pick(0, 440));
    f.patch.resize(size_t(pick(0, 12)));
    for (int16_t& v : f.patch) v = int16_t(pick(-32768, 32767));
  } else {
    f.marker = uint8_t(pick(0, 0xED));
  }
  return f;
}

// Frames the simple code reads (first index at or above the threshold) carry only 0 and +-2.
void FitSimpleCode(LpcFrame& f, uint32_t threshold) {
  if (f.six[0] < threshold) return;
  for (LpcSubframe& s : f.sub)
    for (int& v : s.residual) v = v == 0 ? 0 : v < 0 ? -2 : 2;
}

// Seeded streams of 12 frames, continuous or not, full or half rate, split over buffers at
// frame boundaries (the reset flag clear after the first, so filters and history go on) and
// asked for in uneven requests; continuous streams carry markers and patches (some cut at
// the frame's end). Every sample follows the model within 1e-3 of the frame's peak (the
// decoder keeps its excitation in single precision). A last
// buffer cut short hands out its whole frames only and reports the failure.
TEST(LpcFrameDecoderModel, SplitStreamsWithPatchesFollowTheModel) {
  std::mt19937 rng(99);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int compared = 0;
  for (int trial = 0; trial < 80; ++trial) {
    const bool continuous = trial % 2 == 0;
    const LpcHeader header{pick(0, 1) != 0, uint32_t(pick(0, 15)), uint32_t(pick(0, 15)), uint32_t(pick(0, 63))};
    const uint32_t threshold = 32 - header.t;
    SCOPED_TRACE(testing::Message() << "trial " << trial << " continuous " << continuous << " half " << header.half);
    constexpr int kFrames = 12;
    std::vector<LpcFrame> frames;
    for (int i = 0; i < kFrames; ++i) {
      frames.push_back(RandomLpcFrame(rng, header.half, continuous));
      FitSimpleCode(frames.back(), threshold);
    }
    // Buffers of 1..4 frames.
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<uint32_t> framesIn;
    for (int i = 0; i < kFrames;) {
      const int take = std::min(kFrames - i, pick(1, 4));
      cLpcBitWriter w;
      for (int k = 0; k < take; ++k) {
        const LpcFrame& f = frames[size_t(i + k)];
        if (continuous) w.Byte(f.marker);
        if (i + k == 0) w.Header(header.half, header.t, header.q0, header.r);
        WriteFrame(w, f, header.half, threshold, rng);
        if (continuous && f.marker == 0xEE) {
          w.Align().Be16(uint16_t(f.patchStart)).Be16(uint16_t(f.patch.size()));
          for (int16_t v : f.patch) w.Be16(uint16_t(v));
        }
        if (continuous) w.Align();
      }
      buffers.push_back(w.Bytes());
      framesIn.push_back(uint32_t(take));
      i += take;
    }
    LpcModel model(header);
    std::vector<double> want;
    for (const LpcFrame& f : frames) {
      const std::vector<double> y = model.Frame(f, continuous);
      want.insert(want.end(), y.begin(), y.end());
    }
    LpcFrameDecoder d;
    d.SetContinuous(continuous);
    std::vector<float> got;
    for (size_t b = 0; b < buffers.size(); ++b) {
      ASSERT_EQ(d.Open(buffers[b].data(), buffers[b].size(), framesIn[b] * 432), 0) << "buffer " << b;
      uint32_t left = framesIn[b] * 432;
      while (left > 0) {
        const uint32_t ask = uint32_t(pick(1, 700));
        std::vector<float> out(ask, -1.0f);
        const uint32_t n = d.Decode(out.data(), ask);
        ASSERT_EQ(n, std::min(ask, left)) << "buffer " << b;
        got.insert(got.end(), out.begin(), out.begin() + n);
        left -= n;
        if (left > 0 && pick(0, 3) == 0) {
          EXPECT_EQ(d.Open(buffers[b].data(), buffers[b].size(), 1), -1);  // still pending
        }
      }
      EXPECT_FALSE(d.Failed());
    }
    ASSERT_EQ(got.size(), want.size());
    for (int f = 0; f < kFrames; ++f) {
      double peak = 1;
      for (int i = 0; i < 432; ++i) peak = std::max(peak, std::fabs(want[size_t(432 * f + i)]));
      for (int i = 0; i < 432; ++i)
        ASSERT_NEAR(got[size_t(432 * f + i)], want[size_t(432 * f + i)], 1e-3 * peak) << "frame " << f << " sample " << i;
      ++compared;
    }
    // The whole stream in one buffer, cut at a random byte: only the frames that end before
    // the cut come (any cut inside a frame or its patch fails that frame).
    cLpcBitWriter whole;
    std::vector<uint32_t> ends;  // bit count after each frame (and its patch)
    for (int k = 0; k < kFrames; ++k) {
      const LpcFrame& f = frames[size_t(k)];
      if (continuous) whole.Byte(f.marker);
      if (k == 0) whole.Header(header.half, header.t, header.q0, header.r);
      WriteFrame(whole, f, header.half, threshold, rng);
      if (continuous && f.marker == 0xEE) {
        whole.Align().Be16(uint16_t(f.patchStart)).Be16(uint16_t(f.patch.size()));
        for (int16_t v : f.patch) whole.Be16(uint16_t(v));
      }
      ends.push_back(whole.BitCount());
      if (continuous) whole.Align();
    }
    const size_t cut = size_t(pick(1, int(whole.Bytes().size()) - 1));
    const std::vector<uint8_t> part(whole.Bytes().begin(), whole.Bytes().begin() + long(cut));
    uint32_t complete = 0;
    while (complete < kFrames && ends[complete] <= cut * 8) ++complete;
    LpcFrameDecoder c;
    c.SetContinuous(continuous);
    ASSERT_EQ(c.Open(part.data(), part.size(), kFrames * 432), 0);
    std::vector<float> out(kFrames * 432);
    const uint32_t n = c.Decode(out.data(), kFrames * 432);
    ASSERT_EQ(n, complete * 432) << "cut " << cut;
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(out[i], got[i]) << "cut " << cut << " sample " << i;
  }
  EXPECT_EQ(compared, 80 * 12);
}

// The streamed decoder cannot tell a buffer's size (stream buffers count samples), so the
// reader must not take a byte before a field needs it: a stream whose last frame (or patch)
// ends in the buffer's last byte is decoded without reading past it. Checked on the cursor,
// then on a buffer that ends where an unreadable page begins.
TEST(LpcFrameDecoderModel, NoByteIsReadPastTheLastFieldOfABufferOfUnknownSize) {
  std::mt19937 rng(5);
  const long page = sysconf(_SC_PAGESIZE);
  void* map = mmap(nullptr, size_t(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<uint8_t*>(map) + page, size_t(page), PROT_NONE), 0);
  for (int trial = 0; trial < 24; ++trial) {
    const bool continuous = trial % 2 == 1;
    const LpcHeader header{trial % 4 >= 2, 0, 1, 3};
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    cLpcBitWriter w;
    std::vector<double> want;
    LpcModel model(header);
    const int frames = 1 + trial % 3;
    for (int k = 0; k < frames; ++k) {
      LpcFrame f = RandomLpcFrame(rng, header.half, continuous);
      FitSimpleCode(f, 32);
      if (continuous) w.Byte(f.marker);
      if (k == 0) w.Header(header.half, header.t, header.q0, header.r);
      WriteFrame(w, f, header.half, 32, rng);
      if (continuous && f.marker == 0xEE) {
        w.Align().Be16(uint16_t(f.patchStart)).Be16(uint16_t(f.patch.size()));
        for (int16_t v : f.patch) w.Be16(uint16_t(v));
      }
      if (continuous && k + 1 < frames) w.Align();
      const std::vector<double> y = model.Frame(f, continuous);
      want.insert(want.end(), y.begin(), y.end());
    }
    const std::vector<uint8_t>& bytes = w.Bytes();
    ASSERT_LT(bytes.size(), size_t(page));
    const uint32_t samples = uint32_t(432 * frames);
    {
      LpcFrameDecoder d;
      d.SetContinuous(continuous);
      ASSERT_EQ(d.Open(bytes.data(), LpcFrameDecoder::kUnknownSize, samples), 0);
      std::vector<float> out(samples);
      ASSERT_EQ(d.Decode(out.data(), samples), samples);
      ASSERT_LE(d.GetState().cursor, bytes.size());
    }
    uint8_t* end = static_cast<uint8_t*>(map) + page;
    std::memcpy(end - bytes.size(), bytes.data(), bytes.size());
    LpcFrameDecoder d;
    d.SetContinuous(continuous);
    ASSERT_EQ(d.Open(end - bytes.size(), LpcFrameDecoder::kUnknownSize, samples), 0);
    std::vector<float> out(samples);
    ASSERT_EQ(d.Decode(out.data(), samples), samples);
    for (uint32_t i = 0; i < samples; ++i) {
      double peak = 1;
      for (uint32_t k = i / 432 * 432; k < i / 432 * 432 + 432; ++k) peak = std::max(peak, std::fabs(want[k]));
      ASSERT_NEAR(out[i], want[i], 1e-3 * peak) << "sample " << i;
    }
  }
  munmap(map, size_t(2 * page));
}

}  // namespace nSoundLibModelTest
