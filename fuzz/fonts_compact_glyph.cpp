// Compact glyphs are read from font files: any bytes must load as an outline
// (then filled, bilevel and grey) or end in an error code that disposes of the
// memory context, with every block freed once.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "fonts/scaler/ScalerGlyph.h"
#include "fonts/scaler/ScalerRaster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int scale = data[0] % 8 + 1;  // quarter 26.6 units per font unit: at most 1024 pixels
  for (bool grey : {false, true}) {
    cScalerMemory* memory = ScalerNewMemory(nullptr);
    sint32 error = 0;
    ScalerEntryVoid(memory, &error, [&] {
      cScalerStream* s = ScalerNewMemoryStream(memory, data + 1, uint32(size - 1), nullptr);
      cScalerGlyph* g = ScalerLoadCompactGlyph(memory, s, 10, 1000, 20, 1200);
      for (sint32 i = 0; i < g->pointCount + 4; ++i) {
        g->x[i] = g->fx[i] * scale / 4;
        g->y[i] = g->fy[i] * scale / 4;
      }
      if (g->contourCount > 0) {
        cScalerRaster* r = ScalerNewRaster(memory, g->contourCount, g->contourStart, g->contourEnd, g->x, g->y,
                                           g->onCurve, grey, g->curveKind, true, true, false, false, 0);
        ScalerRasterFill(r, false, nullptr, nullptr, false, nullptr, false);
        ScalerDeleteRaster(r);
      }
      ScalerGlyphReverseContours(g, true);
      ScalerDeleteGlyph(g);
      ScalerDeleteStream(s, nullptr);
      ScalerFreeScratch(memory);
    });
    if (!error) ScalerDeleteMemory(memory);
  }
  return 0;
}
