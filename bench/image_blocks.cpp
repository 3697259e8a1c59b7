// Block encoding of 1024 x 1024 RGBA images (a smooth one, a photo-like one
// with sensor noise and fine texture, and random noise) in fast and quality
// mode, on one worker and on all cores (RMSE and Mpix/s reported next to the
// time), and DCT encoding and decoding of the smooth image.
//
// Goals, read beside the anchors of the same run: the fast encoder at least
// 10 Mpix/s per core on every picture (BM_BlockFast*, one worker: Mpix/s is
// per CPU second); the quality encoder at least as many Mpix/s per core as
// libsquish's cluster fit at a similar RMSE (run with OMP_NUM_THREADS=1 and
// compare the CPU times).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#ifdef JQ_HAVE_SQUISH
#include <squish.h>
#endif

#include "image/shape/ImbrixBlockCodec.h"
#include "image/shape/ImbrixGmCodec.h"
#include "image/shape/ImbrixWorkers.h"

namespace {

constexpr sint32 kSize = 1024;

const std::vector<uint8>& Picture() {
  static std::vector<uint8> px = [] {
    std::vector<uint8> p(size_t(kSize) * kSize * 4);
    for (sint32 y = 0; y < kSize; ++y)
      for (sint32 x = 0; x < kSize; ++x) {
        uint8* q = &p[(size_t(y) * kSize + x) * 4];
        q[0] = uint8(128 + 120 * std::sin(x * 0.02));
        q[1] = uint8(128 + 120 * std::cos(y * 0.015 + x * 0.005));
        q[2] = uint8((x * y) >> 12);
        q[3] = uint8(255 - ((x + y) >> 3));
      }
    return p;
  }();
  return px;
}

// A photo-like picture: a smooth field with edges, fine texture and sensor
// noise in every channel.
const std::vector<uint8>& Photo() {
  static std::vector<uint8> px = [] {
    std::vector<uint8> p(size_t(kSize) * kSize * 4);
    uint32 seed = 1;
    auto noise = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return int(seed >> 28) - 8;
    };
    for (sint32 y = 0; y < kSize; ++y)
      for (sint32 x = 0; x < kSize; ++x) {
        uint8* q = &p[(size_t(y) * kSize + x) * 4];
        const double f = 60 * std::sin(x * 0.013 + y * 0.007) + 40 * std::cos(y * 0.021 - x * 0.004) +
                         25 * std::sin(x * 0.4) * std::cos(y * 0.3) + ((x / 97 + y / 61) % 3) * 20;
        for (int k = 0; k < 3; ++k) q[k] = uint8(std::clamp(100 + f * (1 - 0.25 * k) + noise(), 0.0, 255.0));
        q[3] = 255;
      }
    return p;
  }();
  return px;
}

const std::vector<uint8>& Noise() {
  static std::vector<uint8> px = [] {
    std::vector<uint8> p(size_t(kSize) * kSize * 4);
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8((i * 2654435761u) >> 13);
    return p;
  }();
  return px;
}

double Rmse(const std::vector<uint8>& a, const std::vector<uint8>& b, bool alpha) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!alpha && i % 4 == 3) continue;
    double d = double(a[i]) - b[i];
    sum += d * d;
    ++n;
  }
  return std::sqrt(sum / double(n));
}

void BlockEncode(benchmark::State& state, bool quality, uint32 mode, const std::vector<uint8>& px = Picture(),
                 uint32 workers = 1) {
  ImbrixSetWorkerCount(workers);
  std::vector<uint8> tiles;
  BlockTileImage(px.data(), kSize, kSize, kSize * 4, tiles);
  std::vector<uint8> out(8 + tiles.size() / 4);
  uint32 n = 0;
  for (auto _ : state) {
    n = quality ? BlockEncodeQuality(out.data(), tiles.data(), uint32(tiles.size()), mode, kSize, kSize)
                : BlockEncodeFast(out.data(), tiles.data(), uint32(tiles.size()), mode, kSize, kSize);
    benchmark::DoNotOptimize(out.data());
  }
  std::vector<uint8> decoded(tiles.size()), back(px.size());
  BlockStreamDecode(decoded.data(), decoded.size(), out.data(), n);
  BlockUntileImage(decoded.data(), kSize, kSize, false, back.data(), kSize * 4);
  state.counters["rmse"] = Rmse(px, back, mode != 0);
  state.counters["Mpix/s"] =
      benchmark::Counter(double(kSize) * kSize * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  state.counters["workers"] = ImbrixWorkerCount();
  ImbrixSetWorkerCount(0);
}

// The first job of a pool: the pool is made again (a new worker count) before
// every encode, so each repetition is a process's first block encode. Its
// anchor is the same encode on a pool that is already running.
void BlockEncodeFirstJob(benchmark::State& state, bool fresh) {
  const std::vector<uint8>& px = Photo();
  std::vector<uint8> tiles;
  BlockTileImage(px.data(), kSize, kSize, kSize * 4, tiles);
  std::vector<uint8> out(8 + tiles.size() / 4);
  ImbrixSetWorkerCount(4);
  for (auto _ : state) {
    if (fresh) {
      state.PauseTiming();
      ImbrixSetWorkerCount(3);
      ImbrixSetWorkerCount(4);
      state.ResumeTiming();
    }
    BlockEncodeFast(out.data(), tiles.data(), uint32(tiles.size()), 0, kSize, kSize);
    benchmark::DoNotOptimize(out.data());
  }
  ImbrixSetWorkerCount(0);
}
void BM_BlockFastPhotoFirstJob4(benchmark::State& s) { BlockEncodeFirstJob(s, true); }
void BM_BlockFastPhotoRunningPool4(benchmark::State& s) { BlockEncodeFirstJob(s, false); }

void BM_BlockFast(benchmark::State& s) { BlockEncode(s, false, 0); }
void BM_BlockFastPhoto(benchmark::State& s) { BlockEncode(s, false, 0, Photo()); }
void BM_BlockFastNoise(benchmark::State& s) { BlockEncode(s, false, 0, Noise()); }
void BM_BlockFastPhotoAllCores(benchmark::State& s) { BlockEncode(s, false, 0, Photo(), 0); }
void BM_BlockFastNoiseAllCores(benchmark::State& s) { BlockEncode(s, false, 0, Noise(), 0); }
void BM_BlockFastExplicitAlphaNoise(benchmark::State& s) { BlockEncode(s, false, kBlockModeExplicitAlpha, Noise()); }
void BM_BlockQuality(benchmark::State& s) { BlockEncode(s, true, 0); }
void BM_BlockQualityPhoto(benchmark::State& s) { BlockEncode(s, true, 0, Photo()); }
void BM_BlockQualityPhotoAllCores(benchmark::State& s) { BlockEncode(s, true, 0, Photo(), 0); }
void BM_BlockQualityInterpolatedAlpha(benchmark::State& s) { BlockEncode(s, true, kBlockModeInterpolatedAlpha); }

#ifdef JQ_HAVE_SQUISH
// The anchor: an established cluster-fit encoder (libsquish), colour blocks,
// on the same pictures (its input is RGBA, ours BGRA: swapped once, outside
// the timing). Debian's libsquish spreads its blocks over OpenMP threads:
// run with OMP_NUM_THREADS=1 for its speed per core (wall clock either way).
void SquishEncode(benchmark::State& state, const std::vector<uint8>& px, int fit) {
  std::vector<uint8> rgba(px.size());
  for (size_t i = 0; i < px.size(); i += 4) {
    rgba[i] = px[i + 2];
    rgba[i + 1] = px[i + 1];
    rgba[i + 2] = px[i];
    rgba[i + 3] = 255;  // colour blocks only: no pixel is left transparent
  }
  std::vector<uint8> blocks(size_t(squish::GetStorageRequirements(kSize, kSize, squish::kDxt1)));
  for (auto _ : state) {
    squish::CompressImage(rgba.data(), kSize, kSize, blocks.data(), squish::kDxt1 | fit);
    benchmark::DoNotOptimize(blocks.data());
  }
  std::vector<uint8> back(rgba.size());
  squish::DecompressImage(back.data(), kSize, kSize, blocks.data(), squish::kDxt1);
  state.counters["rmse"] = Rmse(rgba, back, false);
  state.counters["Mpix/s"] =
      benchmark::Counter(double(kSize) * kSize * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
void BM_AnchorSquishClusterFit(benchmark::State& s) { SquishEncode(s, Picture(), squish::kColourClusterFit); }
void BM_AnchorSquishClusterFitPhoto(benchmark::State& s) { SquishEncode(s, Photo(), squish::kColourClusterFit); }
void BM_AnchorSquishRangeFitPhoto(benchmark::State& s) { SquishEncode(s, Photo(), squish::kColourRangeFit); }
#endif

void BM_DctEncode(benchmark::State& state) {
  const std::vector<uint8>& px = Picture();
  std::vector<uint8> out(GmMaxEncodedSize(kSize, kSize));
  uint32 n = 0;
  for (auto _ : state) {
    n = GmEncode(px.data(), out.data(), kSize, kSize, kSize * 4, true, 5, false);
    benchmark::DoNotOptimize(out.data());
  }
  std::vector<uint8> back(px.size());
  GmDecode(back.data(), kSize * 4, out.data(), n);
  state.counters["rmse"] = Rmse(px, back, false);
  state.counters["bytes"] = n;
}

void BM_DctDecode(benchmark::State& state) {
  const std::vector<uint8>& px = Picture();
  std::vector<uint8> out(GmMaxEncodedSize(kSize, kSize));
  uint32 n = GmEncode(px.data(), out.data(), kSize, kSize, kSize * 4, true, 5, false);
  std::vector<uint8> back(px.size());
  for (auto _ : state) {
    GmDecode(back.data(), kSize * 4, out.data(), n);
    benchmark::DoNotOptimize(back.data());
  }
}

}  // namespace

BENCHMARK(BM_BlockFastPhotoFirstJob4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlockFastPhotoRunningPool4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlockFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockFastPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockFastNoise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockFastPhotoAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlockFastNoiseAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlockFastExplicitAlphaNoise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockQuality)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockQualityPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockQualityPhotoAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlockQualityInterpolatedAlpha)->Unit(benchmark::kMillisecond);
#ifdef JQ_HAVE_SQUISH
BENCHMARK(BM_AnchorSquishClusterFit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnchorSquishClusterFitPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnchorSquishRangeFitPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
BENCHMARK(BM_DctEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DctDecode)->Unit(benchmark::kMillisecond);
