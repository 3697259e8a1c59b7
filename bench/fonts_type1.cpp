// Type 1 glyph rendering beside FreeType's Type 1 driver (a reference only,
// linked into this benchmark and never into the program), on Debian's URW
// NimbusSans Regular PFB (fonts-urw-base35).
// Goal: at least 0.8x FreeType's speed, aiming for parity.
//  - BM_Type1GlyphsOurs / BM_Type1GlyphsFreeType: ASCII glyphs (33-126)
//    rendered whole (character lookup, charstring run, scaling, grey fill) at
//    16 px, unhinted (FreeType: FT_LOAD_NO_HINTING, FT_RENDER_MODE_NORMAL);
//    items are glyphs.
//  - BM_Type1HintedOurs: the same glyphs with stem hinting, for reference.
#include <benchmark/benchmark.h>

#include "fonts/scaler/ScalerPfb.h"
#include "fonts/tests/FreeTypeOracle.h"
#include "fonts/tests/ScalerFontSupport.h"
#include "fonts/tests/UrwType1.h"

namespace {

const std::string kFont = "NimbusSans-Regular";

bool OpenOurs(cOpenedFont& font, int ppem) {
  std::vector<uint8> bytes = ReadFileBytes(UrwPfbPath(kFont));
  uint32 length = uint32(bytes.size());
  sint32 error = 0;
  if (bytes.empty()) return false;
  ScalerStripPfbSegments(bytes.data(), &length, &error);
  if (error) return false;
  bytes.resize(length);
  if (!font.Open(bytes) || !font.SetSize(ppem)) return false;
  font.instance->expandGrey = true;
  return true;
}

void RenderOurs(benchmark::State& state, uint16 flags) {
  cOpenedFont font;
  if (!OpenOurs(font, int(state.range(0)))) {
    state.SkipWithError("NimbusSans-Regular.pfb does not open (fonts-urw-base35)");
    return;
  }
  uint32 code = 33;
  for (auto _ : state) {
    ScalerRenderGlyph(font.instance, code, 0, 0, 3, flags, &font.error);
    benchmark::DoNotOptimize(font.instance->bitmap);
    ScalerReleaseGlyph(font.instance, 1, &font.error);
    if (++code == 127) code = 33;
  }
  if (font.error) state.SkipWithError("rendering failed");
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_Type1GlyphsOurs(benchmark::State& state) { RenderOurs(state, kScalerRenderStrikes | kScalerRenderType1); }

void BM_Type1HintedOurs(benchmark::State& state) {
  RenderOurs(state, kScalerRenderStrikes | kScalerRenderType1 | kScalerRenderHint);
}

void BM_Type1GlyphsFreeType(benchmark::State& state) {
  cFreeTypeLibrary ft;
  cFreeTypeFace face(ft.library, UrwPfbPath(kFont));
  if (!face.face) {
    state.SkipWithError("NimbusSans-Regular.pfb does not open (fonts-urw-base35)");
    return;
  }
  FT_Set_Pixel_Sizes(face.face, 0, FT_UInt(state.range(0)));
  FT_ULong code = 33;
  for (auto _ : state) {
    FT_Load_Char(face.face, code, FT_LOAD_NO_HINTING);
    FT_Render_Glyph(face.face->glyph, FT_RENDER_MODE_NORMAL);
    benchmark::DoNotOptimize(face.face->glyph->bitmap.buffer);
    if (++code == 127) code = 33;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_Type1GlyphsOurs)->Arg(16);
BENCHMARK(BM_Type1GlyphsFreeType)->Arg(16);
BENCHMARK(BM_Type1HintedOurs)->Arg(16);

}  // namespace
