/*
 * Makes drawing surfaces and copies pixel rectangles between them, converting the format and
 * scaling on the way. A surface copy locks both surfaces, describes their memory as plain views
 * and hands these to the rectangle copy, which clips both rectangles before it touches a pixel.
 * Rows pass through 32-bit ARGB words: one converter reads the source format and another writes
 * the target format, so no pair of formats needs code of its own. Unequal sizes take two filter
 * passes, across and then down, with the weights worked out beforehand for each axis. No state is
 * kept between calls.
 */
#include "pattern/KVPatternSurface.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/core/JQUnknown.h"

cIJQImageSurface* KVCreateSurface(sint32 width, sint32 height, sint32 code) {
  if (width <= 0 || height <= 0) return nullptr;
  cIJQImageSurface* surface = JQImageMakeSurface();
  if (!surface) return nullptr;
  if (!surface->Create(width, height, code, JQPixelFormatBits(code))) {
    // The maker's reference is still held when Create fails; without this release the surface
    // would leak.
    surface->Release();
    return nullptr;
  }
  return surface;
}

namespace {

// Widens 5 bits to 8 by repeating the top bits at the bottom, so that full intensity stays full:
// 31 gives 248 | 7 = 255 and 16 gives 128 | 4 = 132. A plain shift would stop at 248.
inline uint32 Expand5(uint32 v) { return (v << 3) | (v >> 2); }
inline uint32 Expand6(uint32 v) { return (v << 2) | (v >> 4); }
// Reading byte by byte gives the little-endian value on any machine and at any alignment of the
// row.
inline uint16 Load16(const uint8* p) { return uint16(p[0] | p[1] << 8); }
inline void Store16(uint8* p, uint32 v) {
  p[0] = uint8(v);
  p[1] = uint8(v >> 8);
}
// Each byte is widened before its shift, because a byte of 128 or more shifted by 24 would not fit
// a signed int.
inline uint32 Load32(const uint8* p) { return uint32(p[0]) | uint32(p[1]) << 8 | uint32(p[2]) << 16 | uint32(p[3]) << 24; }
inline void Store32(uint8* p, uint32 v) {
  p[0] = uint8(v), p[1] = uint8(v >> 8), p[2] = uint8(v >> 16), p[3] = uint8(v >> 24);
}

void From565(const uint8* s, uint32* d, sint32 n) {
  for (sint32 i = 0; i < n; ++i, s += 2) {
    const uint32 v = Load16(s);
    d[i] = 0xFF000000u | Expand5(v >> 11) << 16 | Expand6((v >> 5) & 63) << 8 | Expand5(v & 31);
  }
}
// Keeps the top bits of each channel and drops the rest without rounding. A value widened by
// From565 therefore comes back unchanged: 16 became 132, and 132 >> 3 is 16. Alpha is lost.
void To565(const uint32* s, uint8* d, sint32 n) {
  for (sint32 i = 0; i < n; ++i, d += 2)
    Store16(d, ((s[i] >> 19) & 31) << 11 | ((s[i] >> 10) & 63) << 5 | ((s[i] >> 3) & 31));
}
void From555(const uint8* s, uint32* d, sint32 n) {
  for (sint32 i = 0; i < n; ++i, s += 2) {
    const uint32 v = Load16(s);
    d[i] = 0xFF000000u | Expand5((v >> 10) & 31) << 16 | Expand5((v >> 5) & 31) << 8 | Expand5(v & 31);
  }
}
void To555(const uint32* s, uint8* d, sint32 n) {
  for (sint32 i = 0; i < n; ++i, d += 2)
    Store16(d, ((s[i] >> 19) & 31) << 10 | ((s[i] >> 11) & 31) << 5 | ((s[i] >> 3) & 31));
}
void From1555(const uint8* s, uint32* d, sint32 n) {
  for (sint32 i = 0; i < n; ++i, s += 2) {
    const uint32 v = Load16(s);
    d[i] = (v & 0x8000 ? 0xFF000000u : 0u) | Expand5((v >> 10) & 31) << 16 | Expand5((v >> 5) & 31) << 8 |
           Expand5(v & 31);
  }
}
// The one alpha bit is set from alpha 128 upwards: comparing the whole word with 0x80000000 tests
// just the top bit of alpha.
void To1555(const uint32* s, uint8* d, sint32 n) {
  for (sint32 i = 0; i < n; ++i, d += 2)
    Store16(d, (s[i] >= 0x80000000u ? 0x8000u : 0u) | ((s[i] >> 19) & 31) << 10 | ((s[i] >> 11) & 31) << 5 |
                   ((s[i] >> 3) & 31));
}
// Multiplying by 17 repeats the four bits in both halves of the byte: 8 gives 136 (0x88) and 15
// gives 255.
void From4444(const uint8* s, uint32* d, sint32 n) {
  for (sint32 i = 0; i < n; ++i, s += 2) {
    const uint32 v = Load16(s);
    d[i] = ((v >> 12) & 15) * 17 << 24 | ((v >> 8) & 15) * 17 << 16 | ((v >> 4) & 15) * 17 << 8 | (v & 15) * 17;
  }
}
void To4444(const uint32* s, uint8* d, sint32 n) {
  for (sint32 i = 0; i < n; ++i, d += 2)
    Store16(d, (s[i] >> 28) << 12 | ((s[i] >> 20) & 15) << 8 | ((s[i] >> 12) & 15) << 4 | ((s[i] >> 4) & 15));
}
// The 32-bit rows are little-endian words: on a little-endian machine they
// are copied whole.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

void FromX888(const uint8* s, uint32* d, sint32 n) {
  if constexpr (kLittleEndian) {
    std::memcpy(d, s, size_t(n) * 4);
    // The fourth byte of this format is no alpha, so whatever it holds is replaced by 255.
    for (sint32 i = 0; i < n; ++i) d[i] |= 0xFF000000u;
    return;
  }
  for (sint32 i = 0; i < n; ++i, s += 4) d[i] = Load32(s) | 0xFF000000u;
}
void From8888(const uint8* s, uint32* d, sint32 n) {
  if constexpr (kLittleEndian) {
    std::memcpy(d, s, size_t(n) * 4);
    return;
  }
  for (sint32 i = 0; i < n; ++i, s += 4) d[i] = Load32(s);
}
void To8888(const uint32* s, uint8* d, sint32 n) {
  if constexpr (kLittleEndian) {
    std::memcpy(d, s, size_t(n) * 4);
    return;
  }
  for (sint32 i = 0; i < n; ++i, d += 4) Store32(d, s[i]);
}

// One output pixel's source taps along an axis.
struct sTaps {
  sint32 first = 0;  // index into `index`/`weight`
  sint32 count = 0;
};
// The taps of all output pixels lie one after another in `index` and `weight`, which run in
// parallel; each entry of `pixels` marks its own stretch.
struct sAxisFilter {
  std::vector<sTaps> pixels;
  std::vector<sint32> index;  // source pixel, relative to the rectangle
  std::vector<float32> weight;
};

// Reflects an index about the outer edge of the border pixel, which is thus repeated: with size 4,
// -1 gives 0 and 4 gives 3. The loop repeats until the index lies inside.
sint32 Mirror(sint32 i, sint32 size) {
  if (size == 1) return 0;
  while (i < 0 || i >= size) i = i < 0 ? -i - 1 : 2 * size - i - 1;
  return i;
}

// Triangle filter of one axis: a box of the covered source span when
// shrinking, a tent between the two nearest centres when enlarging.
sAxisFilter BuildAxis(sint32 sourceSize, sint32 targetSize) {
  sAxisFilter f;
  f.pixels.resize(size_t(targetSize));
  // Source pixels per output pixel: above 1 the axis shrinks, below 1 it grows.
  const double s = double(sourceSize) / double(targetSize);
  for (sint32 i = 0; i < targetSize; ++i) {
    f.pixels[size_t(i)].first = sint32(f.index.size());
    if (sourceSize == targetSize) {
      f.index.push_back(i);
      f.weight.push_back(1.0f);
    } else if (s > 1.0) {
      // The output pixel covers the source span [a, b), and each source pixel weighs as much as it
      // overlaps it. From 3 pixels to 2, s is 1.5: output 0 spans 0 to 1.5 and takes pixel 0 with
      // 1 / 1.5 = 0.667 and pixel 1 with 0.5 / 1.5 = 0.333.
      const double a = i * s, b = (i + 1) * s;
      // The test against sourceSize keeps a rounding error in b from adding a tap beyond the last
      // pixel.
      for (sint32 j = sint32(std::floor(a)); j < sint32(std::ceil(b)) && j < sourceSize; ++j) {
        const double w = std::min(b, double(j + 1)) - std::max(a, double(j));
        if (w <= 0) continue;
        f.index.push_back(j);
        // Dividing by the span's length makes the weights add up to 1, so brightness is kept.
        f.weight.push_back(float32(w / s));
      }
    } else {
      // The output centre in source coordinates, where pixel j has its centre at j. From 2 pixels
      // to 4, output 1 gives 1.5 * 0.5 - 0.5 = 0.25, so pixel 0 weighs 0.75 and pixel 1 weighs
      // 0.25. Output 0 gives -0.25, whose left neighbour -1 is mirrored to 0.
      const double c = (i + 0.5) * s - 0.5;
      const sint32 j = sint32(std::floor(c));
      const float32 t = float32(c - j);
      f.index.push_back(Mirror(j, sourceSize));
      f.weight.push_back(1.0f - t);
      f.index.push_back(Mirror(j + 1, sourceSize));
      f.weight.push_back(t);
    }
    f.pixels[size_t(i)].count = sint32(f.index.size()) - f.pixels[size_t(i)].first;
  }
  return f;
}

// Rounds to the nearest value and limits it to 0 to 255, so that no channel spills into its
// neighbour. Element k goes to byte k of the word, blue first and alpha last.
inline uint32 PackRounded(const float32 c[4]) {
  uint32 out = 0;
  for (int k = 0; k < 4; ++k) {
    const float32 v = c[k] + 0.5f;
    out |= uint32(v <= 0 ? 0 : v >= 255 ? 255 : sint32(v)) << (8 * k);
  }
  return out;
}

}  // namespace

// Either output pointer may be null when only one direction is wanted. Both are left untouched for
// an unknown code.
bool KVRowConverters(sint32 code, tKVRowToARGB* toARGB, tKVRowFromARGB* fromARGB) {
  tKVRowToARGB in = nullptr;
  tKVRowFromARGB out = nullptr;
  switch (code) {
    case 3:
    case 5: in = From565, out = To565; break;
    case 4: in = From555, out = To555; break;
    case 6: in = From1555, out = To1555; break;
    case 7: in = From4444, out = To4444; break;
    // Writing this format stores the alpha byte as it comes; only reading forces it to opaque.
    case 8: in = FromX888, out = To8888; break;
    case 9: in = From8888, out = To8888; break;
    default: return false;
  }
  if (toARGB) *toARGB = in;
  if (fromARGB) *fromARGB = out;
  return true;
}

// Works in doubles so that a cut carried to the other rectangle keeps its fraction. With a target
// from -10 to 10 and a source from 0 to 40, cutting 10 target pixels cuts 10 * 40 / 20 = 20 source
// pixels, leaving 0 to 10 and 20 to 40.
bool KVClipStretchRects(JQImageRect& t, sint32 tw, sint32 th, JQImageRect& s, sint32 sw, sint32 sh) {
  double d[4] = {double(t.left), double(t.top), double(t.right), double(t.bottom)};
  double r[4] = {double(s.left), double(s.top), double(s.right), double(s.bottom)};
  if (d[2] <= d[0] || d[3] <= d[1] || r[2] <= r[0] || r[3] <= r[1]) return false;
  // Cuts one rectangle to its bounds and carries every cut to the other one.
  auto cut = [](double* a, double* b, double w, double h) {
    const double bounds[4] = {0, 0, w, h};
    for (int axis = 0; axis < 2; ++axis) {
      // Both sizes are taken before either edge moves, so the two cuts of an axis use the same
      // original ratio.
      const double sizeA = a[axis + 2] - a[axis], sizeB = b[axis + 2] - b[axis];
      if (a[axis] < bounds[axis]) {
        b[axis] += (bounds[axis] - a[axis]) * sizeB / sizeA;
        a[axis] = bounds[axis];
      }
      if (a[axis + 2] > bounds[axis + 2]) {
        b[axis + 2] -= (a[axis + 2] - bounds[axis + 2]) * sizeB / sizeA;
        a[axis + 2] = bounds[axis + 2];
      }
    }
  };
  cut(d, r, tw, th);
  // A rectangle wholly outside its bounds has a negative size by now. The second cut divides by
  // the source's size, so that must be above zero here.
  if (d[2] - d[0] < 1 || d[3] - d[1] < 1 || r[2] - r[0] <= 0 || r[3] - r[1] <= 0) return false;
  // Carried cuts only move edges inwards, so the target stays within the bounds it was just cut
  // to.
  cut(r, d, sw, sh);
  if (d[2] - d[0] < 1 || d[3] - d[1] < 1 || r[2] - r[0] < 1 || r[3] - r[1] < 1) return false;
  // Nothing is negative any more, so the conversion rounds each edge down.
  t = {sint32(d[0]), sint32(d[1]), sint32(d[2]), sint32(d[3])};
  s = {sint32(r[0]), sint32(r[1]), sint32(r[2]), sint32(r[3])};
  return t.right > t.left && t.bottom > t.top && s.right > s.left && s.bottom > s.top;
}

bool KVCopyPixelRect(const sKVPixelView& source, JQImageRect sr, const sKVPixelView& target, JQImageRect tr) {
  tKVRowToARGB read = nullptr;
  tKVRowFromARGB write = nullptr;
  // Formats are checked before clipping, so an unknown one fails even when no pixel would be
  // copied.
  if (!source.bits || !target.bits || !KVRowConverters(source.code, &read, nullptr) ||
      !KVRowConverters(target.code, nullptr, &write))
    return false;
  if (!KVClipStretchRects(tr, target.width, target.height, sr, source.width, source.height)) return true;
  const sint32 sw = sr.right - sr.left, sh = sr.bottom - sr.top, tw = tr.right - tr.left, th = tr.bottom - tr.top;
  const sint32 sourceBytes = JQPixelFormatBits(source.code) / 8, targetBytes = JQPixelFormatBits(target.code) / 8;
  std::vector<uint32> line(static_cast<size_t>(sw)), out(static_cast<size_t>(tw));
  // Without scaling the filter is skipped, but the rows still pass through ARGB because the
  // formats may differ.
  if (sw == tw && sh == th) {
    for (sint32 y = 0; y < th; ++y) {
      read(source.bits + size_t(sr.top + y) * size_t(source.pitch) + size_t(sr.left) * sourceBytes, line.data(), sw);
      write(line.data(), target.bits + size_t(tr.top + y) * size_t(target.pitch) + size_t(tr.left) * targetBytes, tw);
    }
    return true;
  }
  // Horizontal pass into float rows of the target width, one per source row,
  // then the vertical pass per target row.
  const sAxisFilter fx = BuildAxis(sw, tw), fy = BuildAxis(sh, th);
  // Four unrounded floats per pixel: rounding happens once, after the second pass. The buffer
  // takes sh * tw * 16 bytes, for example 262144 for 256 source rows and a target width of 64.
  std::vector<float32> rows(size_t(sh) * size_t(tw) * 4);
  for (sint32 y = 0; y < sh; ++y) {
    read(source.bits + size_t(sr.top + y) * size_t(source.pitch) + size_t(sr.left) * sourceBytes, line.data(), sw);
    float32* row = &rows[size_t(y) * size_t(tw) * 4];
    for (sint32 x = 0; x < tw; ++x) {
      const sTaps& taps = fx.pixels[size_t(x)];
      float32 c[4] = {0, 0, 0, 0};
      for (sint32 k = taps.first; k < taps.first + taps.count; ++k) {
        const uint32 p = line[size_t(fx.index[size_t(k)])];
        const float32 w = fx.weight[size_t(k)];
        for (int b = 0; b < 4; ++b) c[b] += w * float32((p >> (8 * b)) & 0xFF);
      }
      std::memcpy(row + size_t(x) * 4, c, sizeof c);
    }
  }
  for (sint32 y = 0; y < th; ++y) {
    const sTaps& taps = fy.pixels[size_t(y)];
    for (sint32 x = 0; x < tw; ++x) {
      float32 c[4] = {0, 0, 0, 0};
      for (sint32 k = taps.first; k < taps.first + taps.count; ++k) {
        // The same column in each source row that this target row draws on.
        const float32* p = &rows[(size_t(fy.index[size_t(k)]) * size_t(tw) + size_t(x)) * 4];
        const float32 w = fy.weight[size_t(k)];
        for (int b = 0; b < 4; ++b) c[b] += w * p[b];
      }
      out[size_t(x)] = PackRounded(c);
    }
    write(out.data(), target.bits + size_t(tr.top + y) * size_t(target.pitch) + size_t(tr.left) * targetBytes, tw);
  }
  return true;
}

sKVPixelView KVSurfaceView(cIJQImageSurface* surface) {
  sKVPixelView view;
  // The default view has null bits, which KVCopyPixelRect refuses.
  if (!surface) return view;
  sint32 code = 0, bits = 0;
  surface->GetPixelFormat(code, bits);
  view.bits = surface->GetBits();
  view.width = surface->GetWidth();
  view.height = surface->GetHeight();
  view.pitch = surface->GetPitch();
  view.code = code;
  return view;
}

// The views are taken only while both locks are held, since the pixel pointers count only then.
// The locks are released in reverse order whether or not the copy succeeded.
bool KVCopySurfaceRect(cIJQImageSurface* source, const JQImageRect& sourceRect, cIJQImageSurface* target,
                       const JQImageRect& targetRect) {
  if (!source || !target || !source->Lock(kJQSurfaceLockRead)) return false;
  if (!target->Lock(kJQSurfaceLockCopy)) {
    // The source is already locked here and must not stay so.
    source->Unlock(kJQSurfaceLockRead);
    return false;
  }
  const bool ok = KVCopyPixelRect(KVSurfaceView(source), sourceRect, KVSurfaceView(target), targetRect);
  target->Unlock(kJQSurfaceLockCopy);
  source->Unlock(kJQSurfaceLockRead);
  return ok;
}
