/*
 * Independent helpers for drawing code. The image reference class forwards its counting to the 2D
 * drawing object, which is looked up through a service cache on each call and may be absent. The
 * texel direction and colour functions are pure arithmetic into a caller's array of three floats.
 * The vertex copy first turns two formats into a list of byte runs and then replays that list for
 * each vertex.
 */
#include "graphics/device/JQGraphic4Utility.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "framework/core/JQSystemService.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"

cIJQGraphic4Draw2DImages* GetDraw2D() {
  static sJQServiceCache<cIJQGraphic4Draw2DHolder> cache;
  cIJQGraphic4Draw2DHolder* holder =
      JQCachedService(cache, kJQGraphic4Draw2DHolderService, kIIDJQGraphic4Draw2DHolder);
  return holder ? holder->GetDraw2D() : nullptr;
}

namespace {
void AddImageRef(sint32 handle) {
  if (handle == -1) return;
  if (cIJQGraphic4Draw2DImages* d = GetDraw2D()) d->AddImageRef(handle);
}
void ReleaseImageRef(sint32 handle) {
  if (handle == -1) return;
  if (cIJQGraphic4Draw2DImages* d = GetDraw2D()) d->ReleaseImageRef(handle);
}
}  // namespace

cJQGraphic4HandleRef::cJQGraphic4HandleRef(sint32 handle) : mnHandle(handle) { AddImageRef(handle); }

cJQGraphic4HandleRef::cJQGraphic4HandleRef(const cJQGraphic4HandleRef& other) : mnHandle(other.mnHandle) {
  AddImageRef(mnHandle);
}

cJQGraphic4HandleRef& cJQGraphic4HandleRef::operator=(const cJQGraphic4HandleRef& other) {
  const sint32 handle = other.mnHandle;
  AddImageRef(handle);  // before the release, so that self-assignment keeps the entry
  ReleaseImageRef(mnHandle);
  mnHandle = handle;
  return *this;
}

void cJQGraphic4HandleRef::Release() {
  // Setting the handle to -1 afterwards makes a second call harmless, such as the destructor
  // running after an explicit Release.
  if (mnHandle == -1) return;
  ReleaseImageRef(mnHandle);
  mnHandle = -1;
}

float* CubeMapTexelDirection(float* out, uint32 face, sint32 x, sint32 y, sint32 edge) {
  // Coordinates are taken relative to the middle texel: with an edge of 256, x = 0 gives -1, 128
  // gives 0 and 255 gives about 0.992. An edge of 1 makes h zero, and the guards below then give 0
  // instead of dividing by it.
  const sint32 h = edge / 2;
  const float u = h ? static_cast<float>(x - h) / static_cast<float>(h) : 0.0f;
  const float v = h ? static_cast<float>(y - h) / static_cast<float>(h) : 0.0f;
  float r[3] = {0, 0, 0};
  switch (face) {
    case 0: r[0] = 1, r[1] = v, r[2] = u; break;
    case 1: r[0] = -1, r[1] = v, r[2] = u; break;
    case 2: r[0] = u, r[1] = 1, r[2] = v; break;
    case 3: r[0] = u, r[1] = -1, r[2] = v; break;
    case 4: r[0] = u, r[1] = v, r[2] = 1; break;
    case 5: r[0] = u, r[1] = v, r[2] = -1; break;
    default: break;
  }
  std::memcpy(out, r, sizeof r);
  return out;
}

float* HueSaturationValueToRGB(float* out, float hue, float saturation, float value) {
  // The floor brings negative hues into range: -30 becomes 330.
  float h = hue - std::floor(hue / 360.0f) * 360.0f;
  // Written as a negated range test so that NaN, which fails every comparison, also enters the
  // branch.
  if (!(h >= 0.0f && h < 360.0f)) {
    // Huge hues lose their remainder in float (it comes out negative or far above 360, and the
    // sector below would index outside the colour); reduce them exactly. A hue that is not a
    // number or infinite counts as 0.
    double r = std::isfinite(hue) ? std::fmod(static_cast<double>(hue), 360.0) : 0.0;
    if (r < 0) r += 360.0;
    h = static_cast<float>(r);
    // Rounding to float can land on 360 itself: a hue of -1e-10 becomes 359.9999999999 in double
    // and 360 in float, which is the same hue as 0.
    if (!(h < 360.0f)) h = 0.0f;
  }
  // Picks the nearest primary, with d its signed distance from -1 up to 1. Hue 330 gives sector 3,
  // d = -0.5 and c = 0; at full saturation and value the result is (1, 0, 0.5).
  const int sector = static_cast<int>(std::floor(h / 120.0f + 0.5f));
  const float d = (h - 120.0f * static_cast<float>(sector)) / 60.0f;
  const int c = sector % 3;
  out[c] = value;
  if (d > 0) {
    out[(c + 1) % 3] = value * (1 - saturation * (1 - d));
    out[(c + 2) % 3] = value * (1 - saturation);
  } else {
    out[(c + 1) % 3] = value * (1 - saturation);
    out[(c + 2) % 3] = value * (1 - saturation * (d + 1));
  }
  return out;
}

uint32 CopyVertexElements(const void* source, uint32 sourceStart, const cJQGraphic4VertexFormat* sourceFormat,
                          uint32 sourceStream, void* destination, uint32 destinationStart,
                          const cJQGraphic4VertexFormat* destinationFormat, uint32 destinationStream, uint32 count) {
  const uint32 size = destinationFormat->GetStreamSize(destinationStream);
  const uint32 sourceSize = sourceFormat->GetStreamSize(sourceStream);
  const uint32 words = size / 4;
  // Source byte offset of every destination word.
  uint32 stackTable[64];
  std::vector<uint32> heapTable;
  uint32* table = stackTable;
  if (words > 64) {
    heapTable.resize(words);
    table = heapTable.data();
  }
  uint32 k = 0;
  // The table is filled in element order, so word k is taken to lie at byte 4 * k; this relies on
  // the destination elements being packed without gaps.
  for (uint32 i = 0; i < destinationFormat->GetElementCount(destinationStream); ++i) {
    cJQGraphic4VertexElement d, s;
    destinationFormat->GetElement(&d, destinationStream, i);
    sourceFormat->FindElementInStream(&s, sourceStream, d.usage, d.usageIndex);
    // A destination element the source lacks would be read from unrelated bytes.
    if (s.type == kVertexElementNone && d.type != kVertexElementNone) return 0;
    const uint32 offset = sourceFormat->GetElementOffset(sourceStream, s.position);
    const uint32 n = GetVertexElementTypeSize(d.type) / 4;
    // No type conversion takes place. A larger source element gives its leading bytes, so 16 bytes
    // can fill 12, while a smaller one fails before anything is written.
    if (GetVertexElementTypeSize(s.type) < n * 4) return 0;
    for (uint32 j = 0; j < n; ++j) table[k++] = offset + 4 * j;
  }
  const auto* src = static_cast<const uint8*>(source) + static_cast<size_t>(sourceStart) * sourceSize;
  auto* dst = static_cast<uint8*>(destination) + static_cast<size_t>(destinationStart) * size;
  // Words that follow each other in both vertices are moved as one run.
  struct sRun {
    uint32 destination, source, bytes;
  };
  sRun runs[64];
  std::vector<sRun> heapRuns;
  sRun* run = runs;
  if (words > 64) {
    heapRuns.resize(words);
    run = heapRuns.data();
  }
  uint32 runCount = 0;
  // If the source holds 12 bytes of position, 12 of normal and 8 of texture coordinates, and the
  // destination lacks the normal, the table 0, 4, 8, 24, 28 becomes two runs: 12 bytes from 0 and
  // 8 bytes from 24.
  for (uint32 w = 0; w < words; ++w) {
    if (runCount && run[runCount - 1].source + run[runCount - 1].bytes == table[w])
      run[runCount - 1].bytes += 4;
    else
      run[runCount++] = {4 * w, table[w], 4};
  }
  // A run as long as the whole source vertex can only start at offset 0, so src needs no
  // adjustment.
  if (runCount == 1 && run[0].bytes == size && size == sourceSize) {
    // The same layout: one block.
    std::memcpy(dst, src, static_cast<size_t>(count) * size);
  } else {
    // Each side advances by its own vertex size. The buffers must not overlap, as memcpy requires.
    for (uint32 v = 0; v < count; ++v, src += sourceSize, dst += size)
      for (uint32 r = 0; r < runCount; ++r) std::memcpy(dst + run[r].destination, src + run[r].source, run[r].bytes);
  }
  return count * size;
}
