// Glyph rendering throughput of the font scaler beside FreeType (a reference
// only, linked into this benchmark and never into the program).
// Goal: at least 0.8x FreeType's speed, aiming for parity.
//  - BM_Raster*: the same DejaVu Sans outlines (ASCII, taken from the font and
//    scaled to 26.6) filled at 12, 32 and 128 px, bilevel and grey, with our
//    raster and with FreeType's rasterisers (FT_Outline_Get_Bitmap).
//  - BM_Glyphs*: DejaVu Sans ASCII glyphs rendered whole (character lookup,
//    loading, scaling, filling) at 12 and 32 px, unhinted, bilevel and grey,
//    through our instance and through FreeType (FT_LOAD_NO_HINTING,
//    FT_Render_Glyph mono and normal); items are glyphs.
//  - BM_Hinted*: the same glyphs hinted by the TrueType interpreter at 12 and
//    16 px, bilevel, beside FreeType's interpreter version 35 with its mono
//    target; items are glyphs.
//  - BM_SizeChange*: the size set anew (control values scaled, control-value
//    program run) and one hinted glyph rendered, alternating 12 and 16 px.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "fonts/tests/FreeTypeOracle.h"
#include FT_MODULE_H
#include "fonts/tests/ScalerFontSupport.h"

namespace {

// Times our scaler against FreeType in matching loops that render one glyph per iteration. The
// raster pair draws from the lists Prepared builds per size, where an entry keeps one outline in
// two forms: as extracted, for our raster, and moved to the origin, for FreeType. The whole-glyph
// and hinted pairs open the font themselves and go from character code to bitmap inside the loop.
// The size-change pair stays on the letter A and swaps sizes instead. On our side the raster or
// glyph is released before the next one is made.
struct cPreparedGlyph {
  cTestOutline outline;
  std::vector<FT_Vector> ftPoints;
  std::vector<char> ftTags;
  std::vector<short> ftContours;
  // Borrows the three arrays above, so it holds good only while they stay in place; the ft of a
  // copied struct would still point into the source's arrays.
  FT_Outline ft{};
  sint32 width = 0, height = 0;
};

// Builds the list of one size on first use and returns the same list afterwards, which keeps
// extraction out of the timed loops. ppem indexes the cache directly and must lie in 0 to 199; the
// registered sizes are 12, 32 and 128.
std::vector<cPreparedGlyph>& Prepared(int ppem) {
  static std::vector<cPreparedGlyph> cache[200];
  std::vector<cPreparedGlyph>& glyphs = cache[ppem];
  if (!glyphs.empty()) return glyphs;
  static cFreeTypeLibrary ft;
  cFreeTypeFace face(ft.library, DejaVuPath("DejaVuSans.ttf"));
  if (!face.face) return glyphs;
  for (FT_ULong c = 33; c < 127; ++c) {
    cPreparedGlyph g;
    // Characters without a usable outline are left out, so the list can be shorter than 94 and its
    // index is not the character code.
    if (!ScaledOutline(face.face, FT_Get_Char_Index(face.face, c), ppem, &g.outline)) continue;
    sint32 xMin = g.outline.x[0], xMax = xMin, yMin = g.outline.y[0], yMax = yMin;
    for (size_t i = 0; i < g.outline.x.size(); ++i) {
      xMin = std::min(xMin, g.outline.x[i]), xMax = std::max(xMax, g.outline.x[i]);
      yMin = std::min(yMin, g.outline.y[i]), yMax = std::max(yMax, g.outline.y[i]);
    }
    // The shift rounds 26.6 units down to whole pixels, also below zero: -70 gives -2, where a
    // division by 64 would give -1 and cut off the left edge.
    const sint32 x0 = xMin >> 6, y0 = yMin >> 6;
    // Right edge rounded up, less the left edge, plus one spare column. With xMin 70 and xMax 500,
    // x0 is 1, the right edge is 8 and the width is 8.
    g.width = ((xMax + 63) >> 6) - x0 + 1;
    g.height = ((yMax + 63) >> 6) - y0 + 1;
    for (size_t i = 0; i < g.outline.x.size(); ++i) {
      // FreeType fills a bitmap whose corner is the origin. Moving by whole pixels keeps the
      // fraction, and so the coverage: with x0 of 1, 70 becomes 6.
      g.ftPoints.push_back({g.outline.x[i] - x0 * 64, g.outline.y[i] - y0 * 64});
      // Off-curve points are quadratic control points, as in TrueType outlines, hence conic and
      // not cubic.
      g.ftTags.push_back(g.outline.on[i] ? FT_CURVE_TAG_ON : FT_CURVE_TAG_CONIC);
    }
    g.ftContours.assign(g.outline.ends.begin(), g.outline.ends.end());
    glyphs.push_back(std::move(g));
  }
  // The pointers are taken in a second pass, when the list has stopped growing and the arrays have
  // reached their final owners.
  for (cPreparedGlyph& g : glyphs) {
    g.ft.n_contours = short(g.ftContours.size());
    g.ft.n_points = short(g.ftPoints.size());
    g.ft.points = g.ftPoints.data();
    g.ft.tags = g.ftTags.data();
    g.ft.contours = g.ftContours.data();
    g.ft.flags = FT_OUTLINE_NONE;
  }
  return glyphs;
}

void BM_RasterOurs(benchmark::State& state) {
  const int ppem = int(state.range(0));
  const bool grey = state.range(1) != 0;
  std::vector<cPreparedGlyph>& glyphs = Prepared(ppem);
  // One memory object serves the whole run, while the raster is made and deleted per iteration, so
  // that its setup counts in the time.
  cScalerMemory* memory = ScalerNewMemory(nullptr);
  size_t n = 0;
  for (auto _ : state) {
    const cTestOutline& o = glyphs[n++ % glyphs.size()].outline;
    // The grey argument selects the fill; the two !grey arguments are on for bilevel only. The
    // outline goes in with its original, unshifted coordinates.
    cScalerRaster* r = ScalerNewRaster(memory, sint32(o.starts.size()), o.starts.data(), o.ends.data(), o.x.data(),
                                       o.y.data(), o.on.data(), grey, 2, !grey, !grey, false, false, 0);
    ScalerRasterFill(r, false, nullptr, nullptr, true, nullptr, false);
    benchmark::DoNotOptimize(r->bitmap);
    ScalerDeleteRaster(r);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  // The scratch is reached through the memory object and therefore has to go first.
  ScalerFreeScratch(memory);
  ScalerDeleteMemory(memory);
}

void BM_RasterFreeType(benchmark::State& state) {
  const int ppem = int(state.range(0));
  const bool grey = state.range(1) != 0;
  std::vector<cPreparedGlyph>& glyphs = Prepared(ppem);
  cFreeTypeLibrary ft;
  std::vector<uint8> buffer;
  size_t n = 0;
  for (auto _ : state) {
    cPreparedGlyph& g = glyphs[n++ % glyphs.size()];
    // Grey takes one byte per pixel, bilevel one bit, rounded up to whole bytes: a width of 13
    // gives a pitch of 13 or 2.
    const int pitch = grey ? g.width : (g.width + 7) / 8;
    buffer.resize(size_t(pitch) * size_t(g.height));
    // FT_Outline_Get_Bitmap draws onto what the bitmap already holds, so without clearing, the
    // previous glyph would show through. The clearing is part of the measured time.
    std::memset(buffer.data(), 0, buffer.size());
    FT_Bitmap bitmap{};
    bitmap.rows = unsigned(g.height);
    bitmap.width = unsigned(g.width);
    bitmap.pitch = pitch;
    bitmap.buffer = buffer.data();
    bitmap.num_grays = grey ? 256 : 2;
    bitmap.pixel_mode = grey ? FT_PIXEL_MODE_GRAY : FT_PIXEL_MODE_MONO;
    FT_Outline_Get_Bitmap(ft.library, &g.ft, &bitmap);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// Gives six runs per benchmark; range(0) is the size and range(1) the grey switch.
void RasterArgs(benchmark::internal::Benchmark* b) {
  for (int ppem : {12, 32, 128})
    for (int grey : {0, 1}) b->Args({ppem, grey});
}

void BM_GlyphsOurs(benchmark::State& state) {
  const int ppem = int(state.range(0));
  const bool grey = state.range(1) != 0;
  cOpenedFont font;
  if (!font.Open(ReadFileBytes(DejaVuPath("DejaVuSans.ttf"))) || !font.SetSize(ppem)) {
    state.SkipWithError("DejaVu Sans does not open");
    return;
  }
  font.instance->expandGrey = true;
  uint32 code = 33;
  for (auto _ : state) {
    // Starts from the character code, so lookup and loading are timed with the fill. The fifth
    // argument is 3 for grey and 0 for bilevel.
    ScalerRenderGlyph(font.instance, code, 0, 0, grey ? 3 : 0, 0x0A, &font.error);
    benchmark::DoNotOptimize(font.instance->bitmap);
    ScalerReleaseGlyph(font.instance, 1, &font.error);
    if (++code == 127) code = 33;
  }
  // Tested once after the loop, which keeps the check out of the per-glyph time.
  if (font.error) state.SkipWithError("rendering failed");
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_GlyphsFreeType(benchmark::State& state) {
  const int ppem = int(state.range(0));
  const bool grey = state.range(1) != 0;
  cFreeTypeLibrary ft;
  cFreeTypeFace face(ft.library, DejaVuPath("DejaVuSans.ttf"));
  if (!face.face) {
    state.SkipWithError("DejaVu Sans does not open");
    return;
  }
  // A width of 0 means the same as the height.
  FT_Set_Pixel_Sizes(face.face, 0, FT_UInt(ppem));
  FT_ULong code = 33;
  for (auto _ : state) {
    FT_Load_Char(face.face, code, FT_LOAD_NO_HINTING);
    // Renders into the face's own glyph slot, which the next load overwrites, so this loop has no
    // release step to match ours.
    FT_Render_Glyph(face.face->glyph, grey ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO);
    benchmark::DoNotOptimize(face.face->glyph->bitmap.buffer);
    if (++code == 127) code = 33;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void GlyphArgs(benchmark::internal::Benchmark* b) {
  for (int ppem : {12, 32})
    for (int grey : {0, 1}) b->Args({ppem, grey});
}

void BM_HintedOurs(benchmark::State& state) {
  const int ppem = int(state.range(0));
  cOpenedFont font;
  if (!font.Open(ReadFileBytes(DejaVuPath("DejaVuSans.ttf"))) || !font.SetSize(ppem)) {
    state.SkipWithError("DejaVu Sans does not open");
    return;
  }
  uint32 code = 33;
  for (auto _ : state) {
    ScalerRenderGlyph(font.instance, code, 0, 0, 0, kScalerRenderStrikes | kScalerRenderHint, &font.error);
    benchmark::DoNotOptimize(font.instance->bitmap);
    ScalerReleaseGlyph(font.instance, 1, &font.error);
    if (++code == 127) code = 33;
  }
  if (font.error) state.SkipWithError("rendering failed");
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// Owns a library of its own, because the interpreter version is a library-wide property and must
// not reach the unhinted benchmarks.
struct cFreeTypeV35 {
  cFreeTypeLibrary ft;
  FT_Face face = nullptr;
  cFreeTypeV35() {
    FT_UInt v35 = 35;
    // Set before the face is opened, so the face is hinted by this version from the start.
    FT_Property_Set(ft.library, "truetype", "interpreter-version", &v35);
    // FreeType returns nonzero on failure; face is then null, the one thing that callers and the
    // destructor test.
    if (FT_New_Face(ft.library, DejaVuPath("DejaVuSans.ttf").c_str(), 0, &face)) face = nullptr;
  }
  ~cFreeTypeV35() {
    // The destructor body runs before the members are destroyed, so the face is closed while its
    // library still exists.
    if (face) FT_Done_Face(face);
  }
};

void BM_HintedFreeType(benchmark::State& state) {
  cFreeTypeV35 f;
  if (!f.face) {
    state.SkipWithError("DejaVu Sans does not open");
    return;
  }
  FT_Set_Pixel_Sizes(f.face, 0, FT_UInt(state.range(0)));
  FT_ULong code = 33;
  for (auto _ : state) {
    // FT_LOAD_NO_BITMAP keeps embedded bitmaps out, so an outline is hinted and filled for each
    // character.
    FT_Load_Char(f.face, code, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP);
    FT_Render_Glyph(f.face->glyph, FT_RENDER_MODE_MONO);
    benchmark::DoNotOptimize(f.face->glyph->bitmap.buffer);
    if (++code == 127) code = 33;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_SizeChangeOurs(benchmark::State& state) {
  cOpenedFont font;
  if (!font.Open(ReadFileBytes(DejaVuPath("DejaVuSans.ttf")))) {
    state.SkipWithError("DejaVu Sans does not open");
    return;
  }
  int ppem = 12;
  for (auto _ : state) {
    font.SetSize(ppem);
    ScalerRenderGlyph(font.instance, 'A', 0, 0, 0, kScalerRenderStrikes | kScalerRenderHint, &font.error);
    benchmark::DoNotOptimize(font.instance->bitmap);
    ScalerReleaseGlyph(font.instance, 1, &font.error);
    // Swapping after each glyph makes every SetSize in the loop a real change; a repeated size
    // could be answered from existing state.
    ppem = ppem == 12 ? 16 : 12;
  }
  if (font.error) state.SkipWithError("rendering failed");
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_SizeChangeFreeType(benchmark::State& state) {
  cFreeTypeV35 f;
  if (!f.face) {
    state.SkipWithError("DejaVu Sans does not open");
    return;
  }
  int ppem = 12;
  for (auto _ : state) {
    // Size call and hinted load are timed together, so work that FreeType puts off until the load
    // is still counted.
    FT_Set_Pixel_Sizes(f.face, 0, FT_UInt(ppem));
    FT_Load_Char(f.face, 'A', FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP);
    FT_Render_Glyph(f.face->glyph, FT_RENDER_MODE_MONO);
    benchmark::DoNotOptimize(f.face->glyph->bitmap.buffer);
    ppem = ppem == 12 ? 16 : 12;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// Both halves of a pair get the same arguments, so their result rows can be compared one to one.
BENCHMARK(BM_RasterOurs)->Apply(RasterArgs);
BENCHMARK(BM_RasterFreeType)->Apply(RasterArgs);
BENCHMARK(BM_GlyphsOurs)->Apply(GlyphArgs);
BENCHMARK(BM_GlyphsFreeType)->Apply(GlyphArgs);
BENCHMARK(BM_HintedOurs)->Arg(12)->Arg(16);
BENCHMARK(BM_HintedFreeType)->Arg(12)->Arg(16);
BENCHMARK(BM_SizeChangeOurs);
BENCHMARK(BM_SizeChangeFreeType);

}  // namespace
