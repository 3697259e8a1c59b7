// The resampler against a model of what it is meant to compute rather than
// how: each target pixel is the Catmull-Rom kernel (widened by the shrink
// factor) weighed over the source pixels around the exact source position of
// the target pixel's centre, edges clamped, in double precision with no
// fixed-point steps. The fixed-point scaler may differ from it only by its
// quantisation (16 phases, 14-bit taps, 16.16 steps, rounding after each
// pass); a shifted window, a wrong edge or a lost tap shows far beyond that.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "pattern/KVImageResampler.h"

namespace resampler_model {

struct sLcg {
  uint32 seed;
  uint32 Next() { return seed = seed * 1664525u + 1013904223u; }
  double Unit() { return double(Next() >> 8) / double(1u << 24); }
};

double ModelKernel(double x) {
  const double a = std::fabs(x);
  if (a < 1) return 1.5 * a * a * a - 2.5 * a * a + 1;
  if (a < 2) return -0.5 * a * a * a + 2.5 * a * a - 4 * a + 2;
  return 0;
}

// One axis of the model: for every target pixel, the source pixels (clamped
// into the side) and their normalised weights.
struct sModelAxis {
  std::vector<std::vector<std::pair<sint32, double>>> taps;
};

sModelAxis ModelAxis(sint32 source, sint32 target) {
  sModelAxis axis;
  const double s = double(source) / double(target), support = std::max(s, 1.0);
  for (sint32 x = 0; x < target; ++x) {
    const double centre = (x + 0.5) * s - 0.5;
    std::vector<std::pair<sint32, double>> row;
    double sum = 0;
    for (sint32 i = sint32(std::floor(centre - 2 * support)); i <= sint32(std::ceil(centre + 2 * support)); ++i) {
      const double w = ModelKernel((i - centre) / support);
      if (w == 0) continue;
      row.emplace_back(std::clamp(i, 0, source - 1), w);
      sum += w;
    }
    for (auto& [i, w] : row) w /= sum;
    axis.taps.push_back(std::move(row));
  }
  return axis;
}

// The model picture, one channel at a time, unrounded.
std::vector<double> ModelResample(const std::vector<uint32>& src, sint32 sw, sint32 sh, sint32 tw, sint32 th,
                                  sint32 channel) {
  const sModelAxis ax = ModelAxis(sw, tw), ay = ModelAxis(sh, th);
  std::vector<double> rows(size_t(sh) * size_t(tw)), out(size_t(tw) * size_t(th));
  for (sint32 y = 0; y < sh; ++y)
    for (sint32 x = 0; x < tw; ++x) {
      double v = 0;
      for (const auto& [i, w] : ax.taps[size_t(x)]) v += w * double((src[size_t(y) * sw + i] >> (8 * channel)) & 0xFF);
      rows[size_t(y) * tw + x] = v;
    }
  for (sint32 y = 0; y < th; ++y)
    for (sint32 x = 0; x < tw; ++x) {
      double v = 0;
      for (const auto& [i, w] : ay.taps[size_t(y)]) v += w * rows[size_t(i) * tw + x];
      out[size_t(y) * tw + x] = v;
    }
  return out;
}

std::vector<uint32> Scale(const std::vector<uint32>& src, sint32 sw, sint32 sh, sint32 tw, sint32 th, bool tz) {
  std::vector<uint32> in = src, out(size_t(tw) * th, 0xDEADBEEF);
  sKVPixelSurface s{reinterpret_cast<uint8*>(in.data()), sw, sh, sw * 4};
  sKVPixelSurface t{reinterpret_cast<uint8*>(out.data()), tw, th, tw * 4};
  EXPECT_TRUE(ScaleSurfaceInto(t, s, tz));
  return out;
}

// A smooth picture: in each channel a product of a sine across and a cosine
// down, of its own periods and phases, staying inside 128 +- amplitude (so
// the kernel's overshoot is never clamped). `slopeX` and `slopeY` receive the
// largest change per source pixel along each axis over all channels.
std::vector<uint32> SmoothImage(sLcg& rng, sint32 w, sint32 h, double amplitude, double& slopeX, double& slopeY) {
  struct sWave {
    double px, py, fx, fy;
  } waves[4];
  slopeX = slopeY = 0;
  for (sWave& v : waves) {
    v = {12 + 30 * rng.Unit(), 12 + 30 * rng.Unit(), 6.3 * rng.Unit(), 6.3 * rng.Unit()};
    slopeX = std::max(slopeX, 2 * M_PI * amplitude / v.px);
    slopeY = std::max(slopeY, 2 * M_PI * amplitude / v.py);
  }
  std::vector<uint32> img(size_t(w) * size_t(h));
  for (sint32 y = 0; y < h; ++y)
    for (sint32 x = 0; x < w; ++x) {
      uint32 p = 0;
      for (sint32 c = 0; c < 4; ++c) {
        const sWave& v = waves[c];
        const double value = 128 + amplitude * std::sin(2 * M_PI * x / v.px + v.fx) * std::cos(2 * M_PI * y / v.py + v.fy);
        p |= uint32(std::lround(value)) << (8 * c);
      }
      img[size_t(y) * w + x] = p;
    }
  return img;
}

const struct sSizes {
  sint32 sw, sh, tw, th;
} kShapes[] = {
    {1, 1, 1, 1},     {1, 1, 9, 4},      {2, 3, 64, 64},     {3, 2, 7, 5},      {64, 64, 64, 64},  {64, 64, 128, 32},
    {256, 256, 64, 64}, {256, 128, 256, 128}, {257, 131, 100, 37}, {101, 97, 102, 102}, {5, 997, 3, 40},
    {997, 5, 40, 3},  {2048, 2, 128, 2},  {2, 2048, 2, 128},  {17, 3, 200, 9},   {33, 47, 1000, 13}, {640, 480, 144, 144},
    {1024, 1024, 1024, 1024}, {99, 1, 33, 1}, {1, 99, 1, 35}};

// Smooth images of every shape, both alpha treatments (all alpha bytes are
// above 0 here, so the flag changes nothing): every byte within the
// quantisation bound of the model.
TEST(ResamplerModel, SmoothImagesFollowTheExactKernelWithinTheQuantisation) {
  sLcg rng{101};
  // The fixed shapes and seeded ones of sides 1 to 400 either way.
  std::vector<sSizes> shapes(std::begin(kShapes), std::end(kShapes));
  for (sint32 n = 0; n < 60; ++n) {
    auto side = [&] {
      const sint32 range = rng.Next() % 4 == 0 ? 8 : 400;
      return 1 + sint32(rng.Next() >> 8) % range;
    };
    shapes.push_back({side(), side(), side(), side()});
  }
  for (const sSizes& c : shapes) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th);
    double slopeX = 0, slopeY = 0;
    const std::vector<uint32> src = SmoothImage(rng, c.sw, c.sh, 90, slopeX, slopeY);
    const sKVAxis ax = KVResampleAxis(c.sw, c.tw), ay = KVResampleAxis(c.sh, c.th);
    // Quantisation: the phase rounds the position down by up to 1/16 of a
    // source pixel, the 16.16 step loses up to 1/65536 pixel per target pixel,
    // every 14-bit tap is within 2/16384 of its exact weight, each pass
    // rounds by 1/2.
    const double bound = 1.0 + slopeX * (1.0 / 16 + c.tw / 65536.0) + slopeY * (1.0 / 16 + c.th / 65536.0) +
                         (ax.taps + ay.taps) * 2.0 * 90 / 16384 + 0.25;
    for (bool tz : {false, true}) {
      const std::vector<uint32> got = Scale(src, c.sw, c.sh, c.tw, c.th, tz);
      for (sint32 ch = 0; ch < 4; ++ch) {
        const std::vector<double> want = ModelResample(src, c.sw, c.sh, c.tw, c.th, ch);
        double worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < want.size(); ++i) {
          const double d = std::fabs(double((got[i] >> (8 * ch)) & 0xFF) - want[i]);
          if (d > worst) worst = d, at = i;
        }
        EXPECT_LE(worst, bound) << "channel " << ch << " at " << at % size_t(c.tw) << "," << at / size_t(c.tw)
                                << " model " << want[at];
      }
    }
  }
}

// A copy at the same size is the source itself, pixel for pixel: phase 0 of
// the 4-tap table weighs only the pixel under the centre, up to the edges.
// With the flag, fully transparent pixels come out as 0 and the rest as they
// were.
TEST(ResamplerModel, SameSizeCopiesAreExact) {
  sLcg rng{7};
  for (auto [w, h] : {std::pair{1, 1}, {3, 7}, {2048, 1}, {1, 2048}, {64, 64}, {1000, 3}, {5, 5}}) {
    std::vector<uint32> src(size_t(w) * size_t(h));
    for (uint32& p : src) p = (rng.Next() >> 30) == 0 ? rng.Next() & 0x00FFFFFF : rng.Next();
    EXPECT_EQ(Scale(src, w, h, w, h, false), src) << w << "x" << h;
    std::vector<uint32> cleared = src;
    for (uint32& p : cleared) p = (p >> 24) == 0 ? 0 : p;
    EXPECT_EQ(Scale(src, w, h, w, h, true), cleared) << w << "x" << h;
  }
}

// With the flag, the colour a fully transparent pixel happens to hold never
// reaches the picture: two images that differ only there scale to the same
// pixels, for every shape; without the flag they do not. A picture that is
// transparent everywhere scales to zeros.
TEST(ResamplerModel, TransparentPixelsColourNeverReachesThePicture) {
  sLcg rng{55};
  for (const sSizes& c : kShapes) {
    if (c.sw * c.sh > 300000) continue;
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th);
    std::vector<uint32> a(size_t(c.sw) * c.sh), b;
    for (uint32& p : a) p = (rng.Next() >> 30) < 2 ? rng.Next() & 0x00FFFFFF : rng.Next() | 0x01000000;
    b = a;
    bool anyClear = false;
    for (uint32& p : b)
      if ((p >> 24) == 0) p = rng.Next() & 0x00FFFFFF, anyClear = true;
    EXPECT_EQ(Scale(a, c.sw, c.sh, c.tw, c.th, true), Scale(b, c.sw, c.sh, c.tw, c.th, true));
    if (anyClear && c.sw * c.sh > 4) {
      EXPECT_NE(Scale(a, c.sw, c.sh, c.tw, c.th, false), Scale(b, c.sw, c.sh, c.tw, c.th, false));
    }
    std::vector<uint32> clear(a.size());
    for (uint32& p : clear) p = rng.Next() & 0x00FFFFFF;
    EXPECT_EQ(Scale(clear, c.sw, c.sh, c.tw, c.th, true), std::vector<uint32>(size_t(c.tw) * c.th, 0u));
  }
}

// Every weight of every phase table lies within 2 of its exact value (the
// kernel at the phase's positions scaled to 16384 in double precision):
// truncation loses less than 1 and the residue moves a tap by at most 1.
TEST(ResamplerModel, TapWeightsAreTheExactKernelWithin2) {
  for (auto [src, dst] : {std::pair{1, 1}, {1, 64}, {64, 64}, {7, 3}, {128, 64}, {230, 100}, {256, 64},
                          {1000, 999}, {2047, 3}, {100, 7}, {1024, 16}}) {
    const sKVAxis ax = KVResampleAxis(src, dst);
    sKVFilterPhases table;
    BuildFilterPhases(16, ax.taps, 1.0f / ax.support, table);
    const double s = double(src) / dst, support = std::max(s, 1.0), step = 1 / support;
    ASSERT_EQ(ax.taps, 2 * sint32(std::ceil(2 * support - 1e-9))) << src << "->" << dst;
    for (sint32 p = 0; p < 16; ++p) {
      std::vector<double> k;
      double sum = 0;
      for (sint32 j = 0; j < ax.taps; ++j) {
        // Distance of tap j from the centre, in source pixels, over the support.
        sum += k.emplace_back(ModelKernel(step * (j - (ax.taps / 2 - 1) - p / 16.0)));
      }
      for (sint32 j = 0; j < ax.taps; ++j)
        ASSERT_LE(std::fabs(table.Row(p)[j] - k[size_t(j)] * 16384 / sum), 2.0)
            << src << "->" << dst << " phase " << p << " tap " << j;
    }
  }
}

}  // namespace resampler_model
