// Scan conversion takes outlines built from font data: any contours, points
// and flags must fill (bilevel and grey, dropout on) or be refused with an
// error code, without reading or writing outside its blocks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fonts/scaler/ScalerRaster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Byte 0: contour count (1-16); then per contour a point count byte; then
  // per point 2 x 16-bit coordinates (26.6, scaled down by byte 1's low bits)
  // and one flag byte (bit 0 on-curve).
  size_t at = 2;
  const int contours = data[0] % 16 + 1;
  const int shift = data[1] & 7;
  const bool cubic = data[1] & 0x80;
  std::vector<sint16> starts, ends;
  std::vector<sint32> xs, ys;
  std::vector<uint8> on;
  for (int c = 0; c < contours && at < size; ++c) {
    const int points = data[at++] % 64 + 1;
    starts.push_back(sint16(xs.size()));
    for (int p = 0; p < points; ++p) {
      if (at + 5 > size) break;
      xs.push_back(sint16(data[at] << 8 | data[at + 1]) >> shift);
      ys.push_back(sint16(data[at + 2] << 8 | data[at + 3]) >> shift);
      on.push_back(data[at + 4] & 1);
      at += 5;
    }
    if (sint16(xs.size()) == starts.back()) {
      starts.pop_back();
      break;
    }
    ends.push_back(sint16(xs.size() - 1));
  }
  if (starts.empty()) return 0;
  for (bool grey : {false, true}) {
    cScalerMemory* memory = ScalerNewMemory(nullptr);
    sint32 error = 0;
    ScalerEntryVoid(memory, &error, [&] {
      cScalerRaster* r = ScalerNewRaster(memory, sint32(starts.size()), starts.data(), ends.data(), xs.data(),
                                         ys.data(), on.data(), grey, cubic ? 3 : 2, true, true, false, false, 0);
      ScalerRasterFill(r, false, nullptr, nullptr, true, nullptr, (data[1] & 0x40) != 0);
      ScalerDeleteRaster(r);
      ScalerFreeScratch(memory);
    });
    if (!error) ScalerDeleteMemory(memory);
  }
  return 0;
}
