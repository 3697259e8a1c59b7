// The diffuse skin composite in the block image: a 512 x 512 DXT1 base and
// three layers (DXT5 covering a quarter, DXT3 with an opaque and a
// translucent band, ARGB with a translucent disc) filled, blended and
// written back as DXT1, next to its anchor in the same run: decoding
// everything with libsquish, blending per pixel in a plain loop with the same
// weights and encoding the whole image with libsquish's range fit. The
// composite reports its time divided by the anchor's (goal: at most 0.5).
//
// Debian's libsquish spreads its blocks over OpenMP threads: run with
// OMP_NUM_THREADS=1 to compare one thread with one thread.
#include <benchmark/benchmark.h>
#include <squish.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "character/skins/KVSkinBlockImage.h"

namespace {

constexpr int kSize = 512;

struct sLayers {
  std::vector<uint8> base, dxt5, dxt3;  // block data
  std::vector<uint8> argbBytes;         // the ARGB layer as 32-bit words in memory order
};

// RGBA bytes of a picture: smooth colour with some detail.
std::vector<uint8> Picture(int seed) {
  std::vector<uint8> rgba(size_t(kSize) * kSize * 4);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      uint8* p = &rgba[(size_t(y) * kSize + x) * 4];
      p[0] = uint8((x * 255 / kSize + seed * 40) & 0xFF);
      p[1] = uint8((y * 255 / kSize + seed * 70) & 0xFF);
      p[2] = uint8(128 + 100 * std::sin((x + y + seed * 13) * 0.05));
      p[3] = 255;
    }
  return rgba;
}

const sLayers& Layers() {
  static const sLayers layers = [] {
    sLayers l;
    std::vector<uint8> base = Picture(0);
    l.base.resize(size_t(squish::GetStorageRequirements(kSize, kSize, squish::kDxt1)));
    squish::CompressImage(base.data(), kSize, kSize, l.base.data(), squish::kDxt1 | squish::kColourRangeFit);

    // DXT5: the top-left quarter translucent to opaque, the rest clear.
    std::vector<uint8> five = Picture(1);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        five[(size_t(y) * kSize + x) * 4 + 3] = (x < kSize / 2 && y < kSize / 2) ? uint8(x) : 0;
    l.dxt5.resize(size_t(squish::GetStorageRequirements(kSize, kSize, squish::kDxt5)));
    squish::CompressImage(five.data(), kSize, kSize, l.dxt5.data(), squish::kDxt5 | squish::kColourRangeFit);

    // DXT3: an opaque band and a translucent band across, clear elsewhere.
    std::vector<uint8> three = Picture(2);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        three[(size_t(y) * kSize + x) * 4 + 3] = (y >= 256 && y < 320) ? 255 : (y >= 320 && y < 352) ? 128 : 0;
    l.dxt3.resize(size_t(squish::GetStorageRequirements(kSize, kSize, squish::kDxt3)));
    squish::CompressImage(three.data(), kSize, kSize, l.dxt3.data(), squish::kDxt3 | squish::kColourRangeFit);

    // ARGB: a translucent disc, clear elsewhere.
    l.argbBytes.assign(size_t(kSize) * kSize * 4, 0);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const int dx = x - 384, dy = y - 128;
        if (dx * dx + dy * dy > 90 * 90) continue;
        uint8* p = &l.argbBytes[(size_t(y) * kSize + x) * 4];
        p[0] = uint8(x);       // blue
        p[1] = uint8(y);       // green
        p[2] = 200;            // red
        p[3] = uint8(60 + (x & 127));  // alpha
      }
    return l;
  }();
  return layers;
}

sKVSkinLevel Level(uint32 format, const std::vector<uint8>& data, uint32 pitch) {
  sKVSkinLevel level;
  level.format = format;
  level.width = kSize;
  level.height = kSize;
  level.pitch = pitch;
  level.data = data.data();
  level.size = data.size();
  return level;
}

double Composite(std::vector<uint8>& out) {
  const sLayers& l = Layers();
  const auto start = std::chrono::steady_clock::now();
  cKVSkinBlockImage image;
  image.InitFromLevel(Level(4, l.base, kSize * 2));
  image.BlendLevel(Level(8, l.dxt5, kSize * 4));
  image.BlendLevel(Level(5, l.dxt3, kSize * 4));
  image.BlendLevel(Level(1, l.argbBytes, kSize * 4));
  image.WriteTo(out.data(), out.size());
  image.FreeBuffers();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One RGBA pixel blended over another with the block image's weight rule.
inline void BlendRGBA(uint8* d, const uint8* s, uint32 w) {
  for (int c = 0; c < 4; ++c) d[c] = uint8((d[c] * (256 - w) + s[c] * w + 128) >> 8);
}

double Anchor(std::vector<uint8>& out) {
  const sLayers& l = Layers();
  const auto start = std::chrono::steady_clock::now();
  std::vector<uint8> image(size_t(kSize) * kSize * 4), layer(size_t(kSize) * kSize * 4);
  squish::DecompressImage(image.data(), kSize, kSize, l.base.data(), squish::kDxt1);
  for (int pass = 0; pass < 2; ++pass) {
    squish::DecompressImage(layer.data(), kSize, kSize, pass == 0 ? l.dxt5.data() : l.dxt3.data(),
                            pass == 0 ? squish::kDxt5 : squish::kDxt3);
    for (size_t i = 0; i < layer.size(); i += 4) {
      const uint32 a = layer[i + 3];
      if (a) BlendRGBA(&image[i], &layer[i], a + (a >> 7));
    }
  }
  for (size_t i = 0; i < image.size(); i += 4) {
    const uint8* p = &l.argbBytes[i];
    const uint32 a = p[3];
    if (!a) continue;
    const uint8 s[4] = {p[2], p[1], p[0], p[3]};
    BlendRGBA(&image[i], s, a + (a >> 7));
  }
  squish::CompressImage(image.data(), kSize, kSize, out.data(), squish::kDxt1 | squish::kColourRangeFit);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

void BM_SkinCompositeAgainstSquish(benchmark::State& state) {
  std::vector<uint8> ours(size_t(kSize / 4) * (kSize / 4) * 8), theirs(ours.size());
  Layers();
  std::vector<double> composite, anchor;
  for (auto _ : state) {
    state.PauseTiming();
    anchor.push_back(Anchor(theirs));
    state.ResumeTiming();
    const double t = Composite(ours);
    state.SetIterationTime(t);
    composite.push_back(t);
  }
  const double c = Median(composite), a = Median(anchor);
  state.counters["anchor_ms"] = a * 1000;
  state.counters["ratio_vs_anchor"] = a > 0 ? c / a : 0;
}

}  // namespace

BENCHMARK(BM_SkinCompositeAgainstSquish)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
