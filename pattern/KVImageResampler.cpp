#include "pattern/KVImageResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pattern/KVPatternSurface.h"

float32 CatmullRomKernel(float32 x) {
  const float32 a = std::fabs(x);
  if (a < 1.0f) return 1.5f * a * a * a - 2.5f * a * a + 1.0f;
  if (a < 2.0f) return -0.5f * a * a * a + 2.5f * a * a - 4.0f * a + 2.0f;
  return 0.0f;
}

void BuildFilterPhases(sint32 phases, sint32 taps, float32 step, sKVFilterPhases& out, float32 (*kernel)(float32)) {
  out.taps = taps;
  out.weights.assign(size_t(phases) * taps, 0);
  const float32 a0 = -step * float32(taps / 2 - 1);
  std::vector<float32> samples(static_cast<size_t>(taps));
  for (sint32 p = 0; p < phases; ++p) {
    const float32 ap = a0 - float32(p) * step / float32(phases);
    float32 sum = 0;
    for (sint32 j = 0; j < taps; ++j) sum += samples[size_t(j)] = kernel(ap + float32(j) * step);
    sint32* row = out.weights.data() + size_t(p) * taps;
    sint32 total = 0;
    for (sint32 j = 0; j < taps; ++j) {
      row[j] = sint32(samples[size_t(j)] * 16384.0f / sum);  // truncated toward zero
      total += row[j];
    }
    // Spread the residue: tap i loses r / n rounded away from zero.
    sint32 r = total - 16384;
    for (sint32 j = 0, n = taps; j < taps && r != 0; ++j, --n) {
      const sint32 c = r >= 0 ? (r + n - 1) / n : -((-r + n - 1) / n);
      row[j] -= c;
      r -= c;
    }
  }
}

sKVAxis KVResampleAxis(sint32 sourceSize, sint32 targetSize) {
  sKVAxis axis;
  const float32 s = float32(sourceSize) / float32(targetSize);
  axis.support = s >= 1.0f ? s : 1.0f;
  axis.taps = sint32(std::ceil(4.0f * axis.support));
  if (axis.taps & 1) ++axis.taps;
  axis.step16 = sint32(s * 65536.0f);
  axis.start16 = (axis.step16 >> 1) - axis.taps * 32768 + 32768;
  return axis;
}

namespace {

inline uint8 ClampByte(sint32 sum) {
  const sint32 v = (sum + 8192) >> 14;
  return uint8(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline uint32 Filter(const uint32* const* pixels, const sint32* w, sint32 taps) {
  sint32 b[4] = {0, 0, 0, 0};
  for (sint32 j = 0; j < taps; ++j) {
    const uint32 p = *pixels[j];
    b[0] += w[j] * sint32(p & 0xFF);
    b[1] += w[j] * sint32((p >> 8) & 0xFF);
    b[2] += w[j] * sint32((p >> 16) & 0xFF);
    b[3] += w[j] * sint32(p >> 24);
  }
  return uint32(ClampByte(b[0])) | uint32(ClampByte(b[1])) << 8 | uint32(ClampByte(b[2])) << 16 |
         uint32(ClampByte(b[3])) << 24;
}

// Filter over consecutive pixels.
inline uint32 FilterRun(const uint32* pixels, const sint32* w, sint32 taps) {
  sint32 b[4] = {0, 0, 0, 0};
  for (sint32 j = 0; j < taps; ++j) {
    const uint32 p = pixels[j];
    b[0] += w[j] * sint32(p & 0xFF);
    b[1] += w[j] * sint32((p >> 8) & 0xFF);
    b[2] += w[j] * sint32((p >> 16) & 0xFF);
    b[3] += w[j] * sint32(p >> 24);
  }
  return uint32(ClampByte(b[0])) | uint32(ClampByte(b[1])) << 8 | uint32(ClampByte(b[2])) << 16 |
         uint32(ClampByte(b[3])) << 24;
}

void HorizontalRow(const uint32* line, sint32 sourceWidth, uint32* out, sint32 targetWidth, const sKVAxis& ax,
                   const sKVFilterPhases& table) {
  std::vector<const uint32*> gather(size_t(ax.taps));
  sint32 pos = ax.start16;
  for (sint32 x = 0; x < targetWidth; ++x, pos += ax.step16) {
    const sint32 h = pos >> 16;
    const sint32* w = table.Row((pos >> 12) & 15);
    if (h >= 0 && h + ax.taps <= sourceWidth) {
      // All taps inside the line: read them in place.
      out[x] = FilterRun(line + h, w, ax.taps);
      continue;
    }
    for (sint32 j = 0; j < ax.taps; ++j) {
      sint32 i = h + j;
      i = i < 0 ? 0 : i >= sourceWidth ? sourceWidth - 1 : i;
      gather[size_t(j)] = line + i;
    }
    out[x] = Filter(gather.data(), w, ax.taps);
  }
}

}  // namespace

void ResampleImage32(uint8* target, sint32 targetPitch, const uint8* source, sint32 sourcePitch, sint32 targetWidth,
                     sint32 targetHeight, sint32 sourceWidth, sint32 sourceHeight, tKVRowFromARGB toTarget,
                     tKVRowToARGB fromSource, bool transparentZero) {
  if (!target || !source || targetWidth <= 0 || targetHeight <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return;
  const sKVAxis ax = KVResampleAxis(sourceWidth, targetWidth), ay = KVResampleAxis(sourceHeight, targetHeight);
  sKVFilterPhases tx, ty;
  BuildFilterPhases(16, ax.taps, 1.0f / ax.support, tx);
  BuildFilterPhases(16, ay.taps, 1.0f / ay.support, ty);
  std::vector<std::vector<uint32>> ring(size_t(ay.taps), std::vector<uint32>(size_t(targetWidth)));
  std::vector<uint32> line(size_t(sourceWidth > targetWidth ? sourceWidth : targetWidth));
  std::vector<uint32> row(static_cast<size_t>(targetWidth));
  std::vector<const uint32*> column(size_t(ay.taps));
  sint32 posY = ay.start16;
  // ring[j] holds the filtered source row ringFirst + j (before clamping);
  // rows the next target row shares with this one are kept.
  bool ringValid = false;
  sint32 ringFirst = 0;
  for (sint32 y = 0; y < targetHeight; ++y, posY += ay.step16) {
    const sint32 first = posY >> 16;
    sint32 kept = 0;
    if (ringValid && first >= ringFirst && first - ringFirst < ay.taps) {
      const sint32 shift = first - ringFirst;
      std::rotate(ring.begin(), ring.begin() + shift, ring.end());
      kept = ay.taps - shift;
    }
    ringValid = true;
    ringFirst = first;
    for (sint32 j = kept; j < ay.taps; ++j) {
      sint32 r = first + j;
      r = r < 0 ? 0 : r >= sourceHeight ? sourceHeight - 1 : r;
      const uint8* src = source + size_t(r) * size_t(sourcePitch);
      if (fromSource) fromSource(src, line.data(), sourceWidth);
      else std::memcpy(line.data(), src, size_t(sourceWidth) * 4);
      if (transparentZero)
        for (sint32 i = 0; i < sourceWidth; ++i)
          if ((line[size_t(i)] >> 24) == 0) line[size_t(i)] = 0;
      HorizontalRow(line.data(), sourceWidth, ring[size_t(j)].data(), targetWidth, ax, tx);
    }
    const sint32* w = ty.Row((posY >> 12) & 15);
    for (sint32 i = 0; i < targetWidth; ++i) {
      for (sint32 j = 0; j < ay.taps; ++j) column[size_t(j)] = ring[size_t(j)].data() + i;
      row[size_t(i)] = Filter(column.data(), w, ay.taps);
    }
    uint8* dst = target + size_t(y) * size_t(targetPitch);
    if (toTarget) toTarget(row.data(), dst, targetWidth);
    else std::memcpy(dst, row.data(), size_t(targetWidth) * 4);
  }
}

bool ScaleSurfaceInto(sKVPixelSurface& target, const sKVPixelSurface& source, bool transparentZero) {
  if (!target.bits || !source.bits || target.width <= 0 || target.height <= 0 || source.width <= 0 ||
      source.height <= 0)
    return false;
  ResampleImage32(target.bits, target.pitch, source.bits, source.pitch, target.width, target.height, source.width,
                  source.height, nullptr, nullptr, transparentZero);
  return true;
}

bool ScaleSurfaceInto(cIJQImageSurface* target, cIJQImageSurface* source, bool transparentZero) {
  if (!target || !source || !source->Lock(kJQSurfaceLockRead)) return false;
  if (!target->Lock(kJQSurfaceLockRead)) {
    source->Unlock(kJQSurfaceLockRead);
    return false;
  }
  const sKVPixelView t = KVSurfaceView(target), s = KVSurfaceView(source);
  tKVRowToARGB fromSource = nullptr;
  tKVRowFromARGB toTarget = nullptr;
  const bool ok = t.bits && s.bits && KVRowConverters(s.code, &fromSource, nullptr) &&
                  KVRowConverters(t.code, nullptr, &toTarget);
  if (ok)
    ResampleImage32(t.bits, t.pitch, s.bits, s.pitch, t.width, t.height, s.width, s.height, toTarget, fromSource,
                    transparentZero);
  target->Unlock(kJQSurfaceLockRead);
  source->Unlock(kJQSurfaceLockRead);
  return ok;
}
