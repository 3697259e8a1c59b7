#pragma once
// Lattice gradient noise in one, two or three dimensions with fractal sums
// over octaves: random gradients on an integer lattice, a permutation table
// for hashing and the cubic fade 3t^2 - 2t^3.
#include "framework/core/JQUnknown.h"

constexpr uint32 kCLSIDGradientNoise = 0x9D332114;
constexpr uint32 kIIDGradientNoise = 0xBD33210E;

class cIGradientNoise : public virtual cIJQUnknown {
 public:
  // Fills the tables; seed 0xFFFFFFFF draws a seed from the clock.
  virtual void Init(uint32 dimensions, uint32 seed) = 0;
  virtual bool SupportsDimensions(uint32 n) = 0;
  // Lattice forms take the integer cell and the fraction in [0, 1) of each
  // coordinate; the others split the coordinates themselves.
  virtual float Noise1Lattice(sint32 ix, float fx) = 0;
  virtual float Noise1(float x) = 0;
  virtual float Noise2Lattice(sint32 ix, float fx, sint32 iy, float fy) = 0;
  virtual float Noise2(float x, float y) = 0;
  virtual float Noise3Lattice(sint32 ix, float fx, sint32 iy, float fy, sint32 iz, float fz) = 0;
  virtual float Noise3(float x, float y, float z) = 0;
  // Sums over octaves: each octave doubles the coordinates exactly and
  // multiplies the amplitude by the persistence. The lattice forms are called
  // through the interface, so a derived class can replace the basic noise.
  virtual float Fractal1Lattice(sint32 ix, float fx, float amplitude, float persistence, uint32 octaves) = 0;
  virtual float Fractal1(float x, float amplitude, float persistence, uint32 octaves) = 0;
  virtual float Fractal2Lattice(sint32 ix, float fx, sint32 iy, float fy, float amplitude, float persistence,
                                uint32 octaves) = 0;
  virtual float Fractal2(float x, float y, float amplitude, float persistence, uint32 octaves) = 0;
  virtual float Fractal3Lattice(sint32 ix, float fx, sint32 iy, float fy, sint32 iz, float fz, float amplitude,
                                float persistence, uint32 octaves) = 0;
  virtual float Fractal3(float x, float y, float z, float amplitude, float persistence, uint32 octaves) = 0;
  // Octaves worth summing up to a maximum frequency or down to a smallest
  // amplitude (the smaller count wins); -1 when neither limit is given.
  virtual sint32 OctaveCount(float maxFrequency, float amplitude, float persistence, float baseFrequency,
                             float smallestAmplitude) = 0;

 protected:
  virtual ~cIGradientNoise() = default;
};

// The answer of OctaveCount when the count is unbounded (persistence 1, or no
// frequency limit): more octaves add nothing once the doubled fractions have
// run out of bits.
constexpr sint32 kGradientNoiseMaxOctaves = 32;

class cGradientNoise : public cIGradientNoise {
 public:
  cGradientNoise() = default;
  ~cGradientNoise() override = default;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return static_cast<uint32>(++mnRefCount); }
  uint32 Release() override;

  void Init(uint32 dimensions, uint32 seed) override;
  bool SupportsDimensions(uint32 n) override { return muDimensions >= n; }
  float Noise1Lattice(sint32 ix, float fx) override;
  float Noise1(float x) override;
  float Noise2Lattice(sint32 ix, float fx, sint32 iy, float fy) override;
  float Noise2(float x, float y) override;
  float Noise3Lattice(sint32 ix, float fx, sint32 iy, float fy, sint32 iz, float fz) override;
  float Noise3(float x, float y, float z) override;
  float Fractal1Lattice(sint32 ix, float fx, float amplitude, float persistence, uint32 octaves) override;
  float Fractal1(float x, float amplitude, float persistence, uint32 octaves) override;
  float Fractal2Lattice(sint32 ix, float fx, sint32 iy, float fy, float amplitude, float persistence,
                        uint32 octaves) override;
  float Fractal2(float x, float y, float amplitude, float persistence, uint32 octaves) override;
  float Fractal3Lattice(sint32 ix, float fx, sint32 iy, float fy, sint32 iz, float fz, float amplitude,
                        float persistence, uint32 octaves) override;
  float Fractal3(float x, float y, float z, float amplitude, float persistence, uint32 octaves) override;
  sint32 OctaveCount(float maxFrequency, float amplitude, float persistence, float baseFrequency,
                     float smallestAmplitude) override;

  // Integer part by truncation toward zero, moved down for negative values so
  // that the fraction lies in [0, 1).
  static void FloorAndFraction(float x, sint32* i, float* f);

  uint32 muDimensions = 0;
  float mGradients1[256] = {};
  float mGradients2[256][2] = {};
  float mGradients3[256][3] = {};
  uint8 mPermutation[256] = {};

 private:
  sint32 mnRefCount = 0;
};
