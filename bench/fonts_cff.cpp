// CFF glyph rendering of the font scaler beside FreeType's CFF driver (a
// reference only, linked into this benchmark and never into the program).
// Goal: at least 0.8x FreeType's speed, aiming for parity.
//  - BM_CffGlyphs*: NimbusSans Regular (OpenType with a 'CFF ' table, from
//    Debian's fonts-urw-base35) ASCII glyphs rendered whole (character lookup,
//    Type 2 charstring run, scaling, filling) at 16 px, grey, unhinted, through
//    our instance and through FreeType (FT_LOAD_NO_HINTING, FT_Render_Glyph
//    normal); items are glyphs.
//  - BM_CffOutline*: the charstrings alone, in font units (our CFF loader;
//    FreeType with FT_LOAD_NO_SCALE).
#include <benchmark/benchmark.h>

#include <vector>

#include "fonts/scaler/ScalerCff.h"
#include "fonts/tests/CffBuilder.h"
#include "fonts/tests/FreeTypeOracle.h"
#include "fonts/tests/ScalerFontSupport.h"

namespace {

const char* const kFont = "NimbusSans-Regular.otf";

// Skips the benchmark when the font did not open.
bool FontOpened(benchmark::State& state, bool opened) {
  if (!opened) state.SkipWithError("NimbusSans-Regular.otf does not open (fonts-urw-base35)");
  return opened;
}

void BM_CffGlyphsOurs(benchmark::State& state) {
  cOpenedFont font;
  if (!FontOpened(state, font.Open(ReadFileBytes(UrwFontPath(kFont))) && font.SetSize(16))) return;
  font.instance->expandGrey = true;
  uint32 code = 33;
  for (auto _ : state) {
    ScalerRenderGlyph(font.instance, code, 0, 0, 3, 0x0A, &font.error);
    benchmark::DoNotOptimize(font.instance->bitmap);
    ScalerReleaseGlyph(font.instance, 1, &font.error);
    if (++code == 127) code = 33;
  }
  if (font.error) state.SkipWithError("rendering failed");
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_CffGlyphsFreeType(benchmark::State& state) {
  cFreeTypeLibrary ft;
  cFreeTypeFace opened(ft.library, UrwFontPath(kFont));
  FT_Face face = opened.face;
  if (!FontOpened(state, face != nullptr)) return;
  FT_Set_Pixel_Sizes(face, 0, 16);
  FT_ULong code = 33;
  for (auto _ : state) {
    FT_Load_Char(face, code, FT_LOAD_NO_HINTING);
    FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
    benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
    if (++code == 127) code = 33;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_CffOutlineOurs(benchmark::State& state) {
  cOpenedFont font;
  if (!FontOpened(state, font.Open(ReadFileBytes(UrwFontPath(kFont))))) return;
  std::vector<uint32> glyphs;
  for (uint32 c = 33; c < 127; ++c) glyphs.push_back(ScalerFontCharToGlyph(font.font, c));
  size_t i = 0;
  for (auto _ : state) {
    sint32 advance = 0;
    cScalerGlyph* g = ScalerCffLoadGlyph(font.font->cff, glyphs[i], &advance, nullptr);
    benchmark::DoNotOptimize(g->fx);
    ScalerDeleteGlyph(g);
    if (++i == glyphs.size()) i = 0;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_CffOutlineFreeType(benchmark::State& state) {
  cFreeTypeLibrary ft;
  cFreeTypeFace opened(ft.library, UrwFontPath(kFont));
  FT_Face face = opened.face;
  if (!FontOpened(state, face != nullptr)) return;
  FT_ULong code = 33;
  for (auto _ : state) {
    FT_Load_Char(face, code, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING);
    benchmark::DoNotOptimize(face->glyph->outline.points);
    if (++code == 127) code = 33;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_CffGlyphsOurs);
BENCHMARK(BM_CffGlyphsFreeType);
BENCHMARK(BM_CffOutlineOurs);
BENCHMARK(BM_CffOutlineFreeType);

}  // namespace
