// Sampling keyed animation channels: 1,000 rotation channels (three Euler
// curves of 30 keys each) and 1,000 translation channels evaluated at 120
// successive frame times with per-curve hints, through the channels' value
// operations; beside it a plain loop doing the same key walk, Hermite
// segments, Euler conversion and slerp on the same keys in flat arrays, and
// the same loop with the conversion and slerp done by GLM. Goal: the channels
// within 1.3x of the plain loop, and no allocation while sampling.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#define GLM_FORCE_SILENT_WARNINGS
#include <glm/gtc/quaternion.hpp>

#include "JQBenchAllocCount.h"
#include "anim/data/ChannelType.h"
#include "anim/data/SharedChannelCubicKeys.h"

namespace {

constexpr int kChannels = 1000;
constexpr int kKeys = 30;
// The sizes fit together: the last key lies at 29 * 140 = 4060 and the last frame samples no later
// than 4000, so every sample falls between two keys. More frames or fewer keys would run into the
// held end value.
constexpr int kFrames = 120;

// `in` and `out` are slopes over a whole segment, not per unit of time: Curve uses them without
// scaling by the gap between keys.
struct sKey {
  float time, value, in, out;
};

// The same keys for both sides: [channel][curve][key].
struct sData {
  // Key k of curve v of channel c is at (c * 3 + v) * kKeys + k: channel 2, curve 1, key 4 is at
  // 214.
  std::vector<sKey> rotation, translation;  // kChannels x 3 x kKeys
  std::vector<cJQRefPtr<cSharedChannelCubicKeys>> rotationChannels, translationChannels;

  sData() {
    // One generator with a fixed seed feeds both fills, so swapping them, or the draws within a
    // key, changes the data.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> angle(-90, 90), offset(-5, 5), tangent(-10, 10);
    auto fill = [&](std::vector<sKey>& keys, std::uniform_real_distribution<float>& values) {
      keys.resize(size_t(kChannels) * 3 * kKeys);
      // The time starts again at 0 every kKeys entries, which gives each curve its own rising run
      // of keys.
      for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = {float(i % kKeys) * 140.0f, values(rng), tangent(rng), tangent(rng)};
    };
    fill(rotation, angle);
    fill(translation, offset);
    auto make = [](const std::vector<sKey>& keys, cIChannelType* type, int c) {
      cJQRefPtr<cSharedChannelCubicKeys> ch(new cSharedChannelCubicKeys());
      ch->SetChannelType(type, 0);
      for (uint32 curve = 0; curve < 3; ++curve) {
        ch->ReserveKeys(kKeys, curve);
        for (int k = 0; k < kKeys; ++k) {
          const sKey& key = keys[(size_t(c) * 3 + curve) * kKeys + size_t(k)];
          ch->AppendKey(key.time, key.value, key.in, key.out, curve, false);
        }
      }
      return ch;
    };
    for (int c = 0; c < kChannels; ++c) {
      rotationChannels.push_back(make(rotation, ChannelTypeQ(), c));
      translationChannels.push_back(make(translation, ChannelTypeXYZ(), c));
    }
  }
};

// Built at the first call and shared read-only by all three benchmarks.
const sData& Data() {
  static const sData data;
  return data;
}

float FrameTime(int f) { return float(f) * 33.333332f + 5.0f; }

// ---------------------------------------------------------------- plain loop

inline float Curve(const sKey* keys, int& hint, float x) {
  // Moves the hint to the last key at or before x. Sample times rise within a pass, so the walk is
  // mostly zero or one step. The hint must already be a valid key index.
  int i = hint;
  if (x >= keys[i].time) {
    while (i + 1 < kKeys && keys[i + 1].time <= x) ++i;
  } else {
    while (i > 0 && keys[i].time > x) --i;
  }
  hint = i;
  // Holds the end values outside the keys. It also keeps keys[i + 1] from reading into the next
  // curve of the flat array.
  if (i + 1 >= kKeys || x < keys[0].time) return keys[i].value;
  const sKey &a = keys[i], &b = keys[i + 1];
  const float h = (x - a.time) / (b.time - a.time);
  // Cubic coefficients chosen so that h = 0 gives a.value with slope a.out, and h = 1 gives
  // b.value with slope b.in. From 0 to 10 with flat tangents A = -20 and B = 30, so h = 0.5 gives
  // 5.
  const float A = 2 * a.value - 2 * b.value + a.out + b.in, B = 3 * b.value - 3 * a.value - 2 * a.out - b.in;
  return a.value + h * (a.out + h * (B + h * A));
}

// Rotation about X, then Y, then Z, stored as x, y, z, w from half angles: (90, 0, 0) gives about
// (0.707, 0, 0, 0.707).
inline void Euler(const float* deg, float* q) {
  float s[3], c[3];
  for (int i = 0; i < 3; ++i) {
    const float half = deg[i] * 0.017453292f * 0.5f;
    s[i] = std::sin(half);
    c[i] = std::cos(half);
  }
  q[0] = s[0] * c[1] * c[2] - c[0] * s[1] * s[2];
  q[1] = c[0] * s[1] * c[2] + s[0] * c[1] * s[2];
  q[2] = c[0] * c[1] * s[2] - s[0] * s[1] * c[2];
  q[3] = c[0] * c[1] * c[2] + s[0] * s[1] * s[2];
}

inline void Slerp(float t, const float* a, const float* b, float* out) {
  float c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  float sign = 1.0f;
  // q and -q are the same rotation, so a negative dot product flips one side to take the shorter
  // arc.
  if (c < 0) c = -c, sign = -1.0f;
  float w1 = 1 - t, w2 = t;
  // Nearly equal rotations keep the linear weights, which avoids dividing by a sine near zero and
  // calling acos above 1.
  if (1 - c > 0.001f) {
    const float theta = std::acos(c), k = 1.0f / std::sin(theta);
    w1 = k * std::sin((1 - t) * theta), w2 = k * std::sin(t * theta);
  }
  for (int i = 0; i < 4; ++i) out[i] = sign * w1 * a[i] + w2 * b[i];
}

struct sSpan {
  float t0, t1, u;
};
inline sSpan Span(float t) {
  int f = int(t * 0.03f);
  // The cast truncates towards zero, so negative times need one more step down: -10 belongs to
  // frame -1.
  if (t < 0) --f;
  // The small offset stops a product just under a whole number from losing one: frame 27 comes to
  // 899.99994 and must give 900. At t = 38.3 the span is 33 to 66 and u = 5 / 33.
  const int t0 = int(float(f) * 33.333332f + 0.16666667f), t1 = int(float(f + 1) * 33.333332f + 0.16666667f);
  float u = float(int(t) - t0) / float(t1 - t0);
  u = u < 0 ? 0 : u > 1 ? 1 : u;
  return {float(t0), float(t1), u};
}

template <bool kGlm>
void PlainPass(float* sink) {
  const sData& d = Data();
  static std::vector<int> hints(size_t(kChannels) * 6);
  // Each pass starts again at the first frame, so cleared hints make every pass do the same walk.
  // Slots 0 to 2 of a channel serve rotation, 3 to 5 translation.
  std::fill(hints.begin(), hints.end(), 0);
  for (int f = 0; f < kFrames; ++f) {
    const float t = FrameTime(f);
    for (int c = 0; c < kChannels; ++c) {
      // The frame span per channel, as each channel's sampling works it out.
      const sSpan span = Span(t);
      const sKey* keys = &d.rotation[size_t(c) * 3 * kKeys];
      int* hint = &hints[size_t(c) * 6];
      float a0[3], a1[3];
      for (int k = 0; k < 3; ++k) {
        // The earlier end goes first, so the shared hint only moves forward.
        a0[k] = Curve(keys + k * kKeys, hint[k], span.t0);
        a1[k] = Curve(keys + k * kKeys, hint[k], span.t1);
      }
      if constexpr (kGlm) {
        const glm::quat q0(glm::vec3(a0[0], a0[1], a0[2]) * 0.017453292f);
        const glm::quat q1(glm::vec3(a1[0], a1[1], a1[2]) * 0.017453292f);
        const glm::quat r = glm::slerp(q0, q1, span.u);
        sink[0] += r.x + r.w;
      } else {
        float q0[4], q1[4], r[4];
        Euler(a0, q0);
        Euler(a1, q1);
        Slerp(span.u, q0, q1, r);
        sink[0] += r[0] + r[3];
      }
      const sKey* tkeys = &d.translation[size_t(c) * 3 * kKeys];
      // Translation is sampled at the exact time, with no blend between frame ends.
      for (int k = 0; k < 3; ++k) sink[1] += Curve(tkeys + k * kKeys, hint[3 + k], t);
    }
  }
}

// ---------------------------------------------------------------- benchmarks

void BM_ChannelsEvaluate(benchmark::State& state) {
  const sData& d = Data();
  std::vector<cJQRefPtr<cChannelData>> rotations, translations;
  for (int c = 0; c < kChannels; ++c) {
    rotations.emplace_back(new cChannelData());
    rotations.back()->SetType(ChannelTypeQ());
    translations.emplace_back(new cChannelData());
    translations.back()->SetType(ChannelTypeXYZ());
  }
  std::vector<sint32> hints(size_t(kChannels) * 6);
  long allocations = 0;
  for (auto _ : state) {
    std::fill(hints.begin(), hints.end(), 0);
    // Read after the hints are cleared and with the output objects already made, so only the
    // sampling is counted.
    const long before = gAllocations.load();
    float sink = 0;
    for (int f = 0; f < kFrames; ++f) {
      const float t = FrameTime(f);
      for (int c = 0; c < kChannels; ++c) {
        d.rotationChannels[size_t(c)]->Evaluate(t, &hints[size_t(c) * 6], rotations[size_t(c)].get());
        d.translationChannels[size_t(c)]->Evaluate(t, &hints[size_t(c) * 6 + 3], translations[size_t(c)].get());
        sink += rotations[size_t(c)]->GetComponent(0) + translations[size_t(c)]->GetComponent(0);
      }
    }
    allocations += gAllocations.load() - before;
    benchmark::DoNotOptimize(sink);
  }
  // A total over all iterations, not a figure per pass.
  state.counters["allocations"] = double(allocations);
  state.SetItemsProcessed(state.iterations() * kFrames * kChannels * 2);
}
BENCHMARK(BM_ChannelsEvaluate)->Unit(benchmark::kMillisecond);

void BM_PlainLoop(benchmark::State& state) {
  // Builds the keys before timing starts, in case this benchmark runs alone.
  Data();
  for (auto _ : state) {
    float sink[2] = {};
    PlainPass<false>(sink);
    benchmark::DoNotOptimize(sink);
  }
  state.SetItemsProcessed(state.iterations() * kFrames * kChannels * 2);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond);

void BM_PlainLoopGlm(benchmark::State& state) {
  Data();
  for (auto _ : state) {
    float sink[2] = {};
    PlainPass<true>(sink);
    benchmark::DoNotOptimize(sink);
  }
  state.SetItemsProcessed(state.iterations() * kFrames * kChannels * 2);
}
BENCHMARK(BM_PlainLoopGlm)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
