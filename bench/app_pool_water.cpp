// The pool water's wave simulation: 1,000 steps of a 64 x 64-tile pool
// (257 x 257 points) through cKVPoolWater, next to the same wave update as a
// plain loop over two float vectors in the same run. Goal: within 1.2x.
#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

#include "app/render/KVPoolWater.h"

namespace {

constexpr int kSteps = 1000;
constexpr sint32 kTiles = 64;
constexpr float kDt = cKVPoolWater::kStepSeconds;

void BM_PoolWaterSteps(benchmark::State& state) {
  cJQRefPtr<cKVPoolWater> water(new cKVPoolWater());
  water->Activate();
  water->SetSize(kTiles, kTiles);
  water->Rebuild();  // no scene graph here: the fields only
  for (auto _ : state) {
    state.PauseTiming();
    water->Rebuild();
    water->AddSplash(128, 128, 50.0f, 20);
    state.ResumeTiming();
    for (int i = 0; i < kSteps; ++i) water->Step(kDt);
    benchmark::DoNotOptimize(water->GetCurrent()->values.data());
  }
  water->Deactivate();
  state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_PoolWaterSteps)->Unit(benchmark::kMillisecond);

// The same update written plainly: two vectors exchanged every step.
void BM_PlainWaveLoop(benchmark::State& state) {
  const int n = kTiles * 4 + 1;
  const float cell = 0.25f;
  std::vector<float> current(size_t(n) * n), previous(size_t(n) * n);
  for (auto _ : state) {
    state.PauseTiming();
    std::fill(current.begin(), current.end(), 0.0f);
    std::fill(previous.begin(), previous.end(), 0.0f);
    current[size_t(128) * n + 128] = 12.5f;
    state.ResumeTiming();
    for (int step = 0; step < kSteps; ++step) {
      std::swap(current, previous);
      const float t = kDt * 30.0f * cell;
      const float k = t * t, d = 2.0f - 4.0f * k;
      float sum = 0.0f;
      for (int r = 1; r + 1 < n; ++r)
        for (int c = 1; c + 1 < n; ++c) {
          const size_t i = size_t(r) * n + c;
          const float old = current[i];
          const float next = k * (previous[i + n] + previous[i - 1] + previous[i - n] + previous[i + 1]) +
                             d * previous[i] - old;
          const float change = (next - old) * (next - old);
          current[i] = next * (1.0f - 0.01f / (100.0f * change + 1.0f));
          sum += change;
        }
      if (sum < 0.01f) {
        std::fill(current.begin(), current.end(), 0.0f);
        std::fill(previous.begin(), previous.end(), 0.0f);
      }
    }
    benchmark::DoNotOptimize(current.data());
  }
  state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_PlainWaveLoop)->Unit(benchmark::kMillisecond);

}  // namespace

