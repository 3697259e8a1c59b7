/*
 * Computes smooth pseudo-random values at one, two or three coordinates, singly or summed over
 * octaves. Init has to run first: until it fills the gradient tables and the permutation they hold
 * zeros, and the noise is 0 everywhere. After that FloorAndFraction splits a coordinate into cell
 * and fraction, a lattice form picks gradients by the low eight bits of the cell and blends their
 * dot products, and a fractal form repeats this on doubled coordinates. The noise methods only
 * read the tables, so they keep no state between calls.
 */
#include "math/GradientNoise.h"

#include <cmath>

#include "framework/core/JQRandom.h"

bool cGradientNoise::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  // cIJQUnknown is a virtual base, so its address can differ from that of the object. The void
  // pointer has to hold the address of exactly the interface asked for, hence a cast in each
  // branch.
  if (iid == kIIDJQUnknown) {
    *out = static_cast<cIJQUnknown*>(this);
  } else if (iid == kIIDGradientNoise) {
    *out = static_cast<cIGradientNoise*>(this);
  } else {
    return false;
  }
  // The caller receives a reference of its own and must give it back with Release. The failing
  // paths take none and leave *out unwritten.
  AddRef();
  return true;
}

uint32 cGradientNoise::Release() {
  // The count starts at 0, not 1, so a new object needs an AddRef before its first Release. The
  // literal 0 is returned because no member may be read after the delete.
  if (--mnRefCount <= 0) {
    delete this;
    return 0;
  }
  return static_cast<uint32>(mnRefCount);
}

namespace {

constexpr float kTwoPi = 6.2831855f;

void DrawGradient2(cJQRandom& random, float* g) {
  const float theta = static_cast<float>(random.NextUnit()) * kTwoPi;
  g[0] = std::cos(theta);
  g[1] = std::sin(theta);
}

void DrawGradient3(cJQRandom& random, float* g) {
  float a, b, c, s;
  // Points outside the unit sphere are drawn again, and so is the origin, which would make the
  // division below fail. The number of draws therefore varies, and everything drawn later from the
  // generator depends on it.
  do {
    a = static_cast<float>(random.NextUnit());
    b = static_cast<float>(random.NextUnit());
    c = static_cast<float>(random.NextUnit());
    s = c * c + b * b + a * a;
  } while (!(s > 0.0f && s <= 1.0f));
  const float inv = 1.0f / std::sqrt(s);
  g[0] = a * inv, g[1] = b * inv, g[2] = c * inv;
}

// The slope is 0 at t = 0 and t = 1, so neighbouring cells join without a crease.
inline float Fade(float t) { return t * t * (3.0f - 2.0f * t); }
inline float Lerp(float a, float b, float w) { return a + (b - a) * w; }

// Doubles a coordinate exactly: f2 = 2f; the cell gains the carry.
inline void Double(sint32& i, float& f) {
  // Example: cell -2 with fraction 0.75 is -1.25; f2 = 1.5 carries 1, giving cell -3 and fraction
  // 0.5, which is -2.5. The cell is doubled unsigned so that overflow wraps, and the low eight
  // bits used for the table lookups stay right.
  const float f2 = f + f;
  const uint32 carry = f2 >= 1.0f ? 1u : 0u;
  i = static_cast<sint32>(static_cast<uint32>(i) * 2u + carry);
  f = carry ? f2 - 1.0f : f2;
}

}  // namespace

void cGradientNoise::Init(uint32 dimensions, uint32 seed) {
  muDimensions = dimensions;
  cJQRandom random(seed);
  // The order of the draws defines the noise for a given seed: per index one 1D gradient, then the
  // 2D and 3D ones asked for, and the shuffle only after the whole loop. The same seed with
  // another dimension count thus gives other tables.
  for (int i = 0; i < 256; ++i) {
    mPermutation[i] = static_cast<uint8>(i);
    mGradients1[i] = 1.0f - 2.0f * static_cast<float>(random.NextUnit());
    if (dimensions > 1) DrawGradient2(random, mGradients2[i]);
    if (dimensions > 2) DrawGradient3(random, mGradients3[i]);
  }
  // Entries are only swapped, so the table keeps each value from 0 to 255 exactly once.
  for (int i = 0; i < 256; ++i) {
    const uint32 j = random.NextBelow(256);
    const uint8 t = mPermutation[i];
    mPermutation[i] = mPermutation[j];
    mPermutation[j] = t;
  }
  // The tables of the dimensions not asked for are filled afterwards from the
  // same generator, so that noise of any dimension reads defined values while
  // the tables asked for stay those of the sequence above.
  for (int i = 0; i < 256; ++i) {
    if (dimensions <= 1) DrawGradient2(random, mGradients2[i]);
    if (dimensions <= 2) DrawGradient3(random, mGradients3[i]);
  }
}

void cGradientNoise::FloorAndFraction(float x, sint32* i, float* f) {
  // Out-of-range values are clamped before the conversion to an integer.
  float t = std::trunc(x);
  // Written as negated comparisons so that NaN is caught too. The upper bound is the largest float
  // below 2^31, since converting anything larger to sint32 is undefined.
  if (!(t > -2147483648.0f)) t = -2147483648.0f;
  if (!(t < 2147483520.0f)) t = 2147483520.0f;
  sint32 n = static_cast<sint32>(t);
  float fr = x - static_cast<float>(n);
  // Example: -1.25 truncates to -1 with fraction -0.25, which becomes cell -2 and fraction 0.75. A
  // whole number such as -3 has fraction 0 and keeps its cell.
  if (x < 0.0f && fr < 0.0f) {
    fr += 1.0f;
    // A fraction within half an ulp of 0 rounds up to 1: that is the lower
    // corner of the cell it started in, not of the one below.
    if (fr < 1.0f) n = static_cast<sint32>(static_cast<uint32>(n) - 1u);
    else fr = 0.0f;
  }
  if (!(fr >= 0.0f && fr < 1.0f)) fr = 0.0f;  // NaN or clamped input
  *i = n;
  *f = fr;
}

float cGradientNoise::Noise1Lattice(sint32 ix, float fx) {
  // The cell indexes the gradients directly, without the permutation, so the 1D noise repeats
  // after 256 cells. With g0 = 0.4, g1 = -0.6 and fx = 0.5 the two ramps give 0.2 and 0.3, and the
  // result is 0.25; at fx = 0 it is 0.
  const float g0 = mGradients1[ix & 0xFF];
  const float g1 = mGradients1[(ix + 1) & 0xFF];
  return Lerp(fx * g0, (fx - 1.0f) * g1, Fade(fx));
}

float cGradientNoise::Noise1(float x) {
  sint32 i;
  float f;
  FloorAndFraction(x, &i, &f);
  return Noise1Lattice(i, f);
}

float cGradientNoise::Noise2Lattice(sint32 ix, float fx, sint32 iy, float fy) {
  float corner[2][2];
  for (int i = 0; i < 2; ++i) {
    // The permuted x cell offsets the y cell, so that columns read the gradient table from
    // scattered places. The mask keeps the sum of the two inside the table.
    const uint32 p = mPermutation[static_cast<uint32>(ix + i) & 0xFF];
    for (int j = 0; j < 2; ++j) {
      const float* g = mGradients2[(static_cast<uint32>(iy) + j + p) & 0xFF];
      // The dot product of the corner's gradient with the vector from that corner to the point; it
      // vanishes at the corner itself.
      corner[i][j] = g[0] * (fx - i) + g[1] * (fy - j);
    }
  }
  const float sx = Fade(fx);
  const float row0 = Lerp(corner[0][0], corner[1][0], sx);
  const float row1 = Lerp(corner[0][1], corner[1][1], sx);
  return Lerp(row0, row1, Fade(fy));
}

float cGradientNoise::Noise2(float x, float y) {
  sint32 ix, iy;
  float fx, fy;
  FloorAndFraction(x, &ix, &fx);
  FloorAndFraction(y, &iy, &fy);
  return Noise2Lattice(ix, fx, iy, fy);
}

float cGradientNoise::Noise3Lattice(sint32 ix, float fx, sint32 iy, float fy, sint32 iz, float fz) {
  float c[2][2][2];
  for (int i = 0; i < 2; ++i) {
    // The hash chains one more lookup than in 2D: x is permuted, y is added and permuted again,
    // then z is added.
    const uint32 pi = mPermutation[static_cast<uint32>(ix + i) & 0xFF];
    for (int j = 0; j < 2; ++j) {
      const uint32 pj = mPermutation[(static_cast<uint32>(iy) + j + pi) & 0xFF];
      for (int k = 0; k < 2; ++k) {
        const float* g = mGradients3[(static_cast<uint32>(iz) + k + pj) & 0xFF];
        c[i][j][k] = g[0] * (fx - i) + g[1] * (fy - j) + g[2] * (fz - k);
      }
    }
  }
  const float sx = Fade(fx), sy = Fade(fy), sz = Fade(fz);
  float yz[2];
  for (int k = 0; k < 2; ++k) {
    const float y0 = Lerp(c[0][0][k], c[1][0][k], sx);
    const float y1 = Lerp(c[0][1][k], c[1][1][k], sx);
    yz[k] = Lerp(y0, y1, sy);
  }
  return Lerp(yz[0], yz[1], sz);
}

float cGradientNoise::Noise3(float x, float y, float z) {
  sint32 ix, iy, iz;
  float fx, fy, fz;
  FloorAndFraction(x, &ix, &fx);
  FloorAndFraction(y, &iy, &fy);
  FloorAndFraction(z, &iz, &fz);
  return Noise3Lattice(ix, fx, iy, fy, iz, fz);
}

float cGradientNoise::Fractal1Lattice(sint32 ix, float fx, float amplitude, float persistence, uint32 octaves) {
  float sum = 0.0f;
  for (uint32 o = 0; o < octaves; ++o) {
    // An octave count of 0 gives 0. The doubling works on cell and fraction instead of on x, so
    // high octaves lose no precision to a large integer part.
    sum += amplitude * Noise1Lattice(ix, fx);
    Double(ix, fx);
    amplitude *= persistence;
  }
  return sum;
}

float cGradientNoise::Fractal1(float x, float amplitude, float persistence, uint32 octaves) {
  sint32 i;
  float f;
  FloorAndFraction(x, &i, &f);
  return Fractal1Lattice(i, f, amplitude, persistence, octaves);
}

float cGradientNoise::Fractal2Lattice(sint32 ix, float fx, sint32 iy, float fy, float amplitude, float persistence,
                                      uint32 octaves) {
  float sum = 0.0f;
  for (uint32 o = 0; o < octaves; ++o) {
    sum += amplitude * Noise2Lattice(ix, fx, iy, fy);
    Double(ix, fx);
    Double(iy, fy);
    amplitude *= persistence;
  }
  return sum;
}

float cGradientNoise::Fractal2(float x, float y, float amplitude, float persistence, uint32 octaves) {
  sint32 ix, iy;
  float fx, fy;
  FloorAndFraction(x, &ix, &fx);
  FloorAndFraction(y, &iy, &fy);
  return Fractal2Lattice(ix, fx, iy, fy, amplitude, persistence, octaves);
}

float cGradientNoise::Fractal3Lattice(sint32 ix, float fx, sint32 iy, float fy, sint32 iz, float fz, float amplitude,
                                      float persistence, uint32 octaves) {
  float sum = 0.0f;
  for (uint32 o = 0; o < octaves; ++o) {
    sum += amplitude * Noise3Lattice(ix, fx, iy, fy, iz, fz);
    Double(ix, fx);
    Double(iy, fy);
    Double(iz, fz);
    amplitude *= persistence;
  }
  return sum;
}

float cGradientNoise::Fractal3(float x, float y, float z, float amplitude, float persistence, uint32 octaves) {
  sint32 ix, iy, iz;
  float fx, fy, fz;
  FloorAndFraction(x, &ix, &fx);
  FloorAndFraction(y, &iy, &fy);
  FloorAndFraction(z, &iz, &fz);
  return Fractal3Lattice(ix, fx, iy, fy, iz, fz, amplitude, persistence, octaves);
}

sint32 cGradientNoise::OctaveCount(float a, float b, float c, float d, float e) {
  // With persistence 0 each octave after the first has amplitude 0.
  if (c == 0.0f) return 1;
  if (e == 0.0f && d == 0.0f) return -1;
  float t = 3.4028235e38f;
  if (e != 0.0f) {
    // Solves b * c^n = e for n. With b = 1, e = 0.01 and c = 0.5 this is 6.64, which the final
    // rounding turns into 7.
    const float lnInvC = std::log(1.0f / c);
    // Persistence 1 never shrinks the amplitude: no limit from it.
    if (lnInvC != 0.0f) t = std::log(b / e) / lnInvC;
  }
  if (d > 0.0f) {
    // The number of doublings from d up to a: 6 for d = 1 and a = 64.
    const float f = std::log(a / d) * (1.0f / std::log(2.0f));
    if (f < t) t = f;
  }
  if (t < 1.0f) t = 1.0f;
  // Unbounded or undefined counts are clamped.
  if (!(t < static_cast<float>(kGradientNoiseMaxOctaves))) {
    // NaN fails both comparisons, and so does the starting value of t when neither limit lowered
    // it; both answer with the maximum.
    if (!(t < 2147483520.0f)) return kGradientNoiseMaxOctaves;
  }
  return static_cast<sint32>(t + 0.5f);
}
