#pragma once
// The high-quality scaler behind thumbnails and previews: a separable two-pass
// filter with a Catmull-Rom cubic kernel, 16 sub-pixel phases and 14-bit
// fixed-point taps whose rows sum to 16384. Pixels inside the filter are
// 32-bit words 0xAARRGGBB whose four bytes are filtered independently.
#include <vector>

#include "framework/core/JQTypes.h"

// The cubic convolution kernel with a = -0.5.
float32 CatmullRomKernel(float32 x);

// One axis's tap table: `phases` rows of `taps` weights.
struct sKVFilterPhases {
  sint32 taps = 0;
  std::vector<sint32> weights;  // phases x taps
  const sint32* Row(sint32 phase) const { return weights.data() + size_t(phase) * taps; }
};
// Fills 16 phase rows: phase p samples the kernel at a_0 - p x step / 16 + j x
// step with a_0 = -step x (taps / 2 - 1); each row is scaled to 16384 and
// made integer with the residue spread so that it sums to exactly 16384.
void BuildFilterPhases(sint32 phases, sint32 taps, float32 step, sKVFilterPhases& out,
                       float32 (*kernel)(float32) = CatmullRomKernel);

// The parameters of one axis for a source and target size.
struct sKVAxis {
  sint32 taps;
  sint32 step16;   // 16.16 source step per target pixel
  sint32 start16;  // 16.16 position of the first tap of target pixel 0
  float32 support;
};
sKVAxis KVResampleAxis(sint32 sourceSize, sint32 targetSize);

// Row converters between a surface's pixels and 32-bit ARGB (null: the
// surface already holds 32-bit ARGB).
using tKVRowToARGB = void (*)(const uint8* source, uint32* argb, sint32 count);
using tKVRowFromARGB = void (*)(const uint32* argb, uint8* target, sint32 count);

void ResampleImage32(uint8* target, sint32 targetPitch, const uint8* source, sint32 sourcePitch, sint32 targetWidth,
                     sint32 targetHeight, sint32 sourceWidth, sint32 sourceHeight, tKVRowFromARGB toTarget,
                     tKVRowToARGB fromSource, bool transparentZero);

// The average of each `block` x `block` square of 32-bit pixels, each byte on
// its own and rounded down, into targetWidth x targetHeight pixels; the source
// holds at least targetWidth x block by targetHeight x block pixels.
void BoxReduceImage32(uint8* target, sint32 targetPitch, const uint8* source, sint32 sourcePitch, sint32 targetWidth,
                      sint32 targetHeight, sint32 block);

// A locked 32-bit ARGB drawing surface as the scaler sees it.
struct sKVPixelSurface {
  uint8* bits = nullptr;
  sint32 width = 0, height = 0, pitch = 0;
};
// False when either surface has no pixels.
bool ScaleSurfaceInto(sKVPixelSurface& target, const sKVPixelSurface& source, bool transparentZero);

class cIJQImageSurface;
// Fills `target` with a resampled copy of `source`, of any size and of any
// pixel format the row converters know: both are locked for reading (0x8040)
// for the whole operation; false when a lock fails or a format is unknown.
bool ScaleSurfaceInto(cIJQImageSurface* target, cIJQImageSurface* source, bool transparentZero);
