// Control drawing and text through the glyph atlas, each beside its anchor in
// the same run (goal: at least 0.8x the anchor, aim for parity):
// 1,000 cached glyphs through the text renderer's atlas path onto a memory
// paint context beside the same glyphs through its direct path;
// DrawNineGridImage and TileSurfaceImage covering 512 x 512 beside pixman
// compositing a repeating source over the same area.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <vector>

#include "draw2d/JQDrawSurface.h"
#include "draw2d/JQDrawTarget.h"
#include "draw2d/JQPaintContext.h"
#include "draw2d/JQTextRenderer.h"
#include "draw2d/raster/JQControlDraw.h"
#include "draw2d/tests/recording_paint_context.h"
#include "draw2d/tests/support/Draw2DWorld.h"

namespace {

constexpr sint32 kW = 1024, kH = 768, kArea = 512;

// Returns a surface filled with opaque black whose reference the caller must release. The static
// world is constructed on the first call, before any surface is made here, and stays until the
// program ends.
cIJQDrawSurface* NewSurface(sint32 w, sint32 h) {
  static d2test::Draw2DWorld world;
  cIJQDrawSurface* s = nullptr;
  JQNewDrawSurface()->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&s));
  s->Create(w, h, kPixelFormatA8R8G8B8, 32);
  s->Fill(0xFF000000u, nullptr);
  return s;
}

// The caller owns the returned context and releases it before the surface it draws on.
cIJQPaintContext* PaintOn(cIJQDrawSurface* s) {
  cIJQPaintContext* p = nullptr;
  JQNewPaintContext()->QueryInterface(kIIDJQPaintContext, reinterpret_cast<void**>(&p));
  p->SetTarget(s);
  return p;
}

// 95 glyphs of 9 x 13 coverage and 1,000 runs over the buffer.
struct Text {
  std::vector<uint8> coverage = std::vector<uint8>(95 * 9 * 13);
  // The runs hold raw pointers into coverage, so that vector must not be resized after they are
  // built.
  std::vector<cJQGlyphRun> runs;
  Text() {
    for (size_t i = 0; i < coverage.size(); ++i) coverage[i] = uint8(i * 37 % 256);
    for (int i = 0; i < 1000; ++i) {
      // There are 100 glyphs in a row, 10 pixels apart, and 10 rows, 16 pixels apart. The last
      // run, i = 999, starts at (990, 144) and ends at (999, 157), well inside the 1024 x 768
      // surface.
      const sint32 g = i % 95, x = (i % 100) * 10, y = (i / 100) * 16;
      // Runs with the same g share both the coverage block and the code 32 + g, so the 1,000 runs
      // contain just 95 different glyphs. A block is 9 * 13 = 117 bytes, and the last one ends
      // exactly at the end of coverage.
      runs.push_back({x, y, x + 9, y + 13, coverage.data() + g * 9 * 13, 9, 9, 13, uint32(32 + g)});
    }
  }
};

void TextDirect(benchmark::State& state) {
  Text t;
  cIJQDrawSurface* s = NewSurface(kW, kH);
  auto* r = new cJQTextRenderer();
  // Paired with the Release after the loop; the renderer is kept across iterations.
  r->AddRef();
  const uint32 colour = 0xFFE0C080u;
  for (auto _ : state) {
    r->BeginGlyphs(nullptr, s, kGlyphModeBlend);
    r->DrawGlyphs(nullptr, s, t.runs.data(), sint32(t.runs.size()), kGlyphModeBlend, &colour, nullptr);
    r->EndGlyphs(nullptr, s, kGlyphModeBlend);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
  r->Release();
  s->Release();
}

void TextAtlas(benchmark::State& state) {
  Text t;
  cIJQDrawSurface* s = NewSurface(kW, kH);
  cIJQPaintContext* real = PaintOn(s);
  d2test::RecordingPaintContext refusing;  // a device-backed paint context: no pixel locks
  refusing.inner = real;
  refusing.quiet = true;
  cIJQDrawTarget* target = nullptr;
  JQNewDrawTarget()->QueryInterface(kIIDJQDrawTarget, reinterpret_cast<void**>(&target));
  target->Attach(&refusing, s);
  cIJQDrawSurface* ts = nullptr;
  // This is a second reference to the target, seen as a surface. Drawing to ts instead of s is
  // what sends the glyphs through the target, and it needs a Release of its own.
  target->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&ts));
  auto* r = new cJQTextRenderer();
  r->AddRef();
  const uint32 colour = 0xFFE0C080u;
  for (auto _ : state) {
    r->BeginGlyphs(nullptr, ts, kGlyphModeBlend);
    r->DrawGlyphs(nullptr, ts, t.runs.data(), sint32(t.runs.size()), kGlyphModeBlend, &colour, nullptr);
    r->EndGlyphs(nullptr, ts, kGlyphModeBlend);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
  r->Release();
  // Released from the outside in: the surface view and the target go before the paint context and
  // the surface they were attached to.
  ts->Release();
  target->Release();
  real->Release();
  s->Release();
}

// A 90 x 120 skin of 30 x 40 cells.
cIJQDrawSurface* Skin() {
  cIJQDrawSurface* s = NewSurface(90, 120);
  // Red reaches 178 and green 238, so neither spills into the next byte, and neighbouring pixels
  // differ.
  for (sint32 y = 0; y < 120; ++y)
    for (sint32 x = 0; x < 90; ++x) s->SetPixel(x, y, 0xFF000000u | uint32(x * 2) << 16 | uint32(y * 2) << 8);
  return s;
}

void NineGrid(benchmark::State& state) {
  cIJQDrawSurface* dst = NewSurface(kArea, kArea);
  cIJQDrawSurface* skin = Skin();
  cIJQPaintContext* pc = PaintOn(dst);
  // The first 30 x 40 cell of the skin is spread over the whole 512 x 512 area.
  for (auto _ : state) DrawNineGridImage(pc, skin, {0, 0, 30, 40}, {0, 0, kArea, kArea}, 1);
  state.SetItemsProcessed(int64_t(state.iterations()) * kArea * kArea);
  pc->Release();
  skin->Release();
  dst->Release();
}

void Tile(benchmark::State& state) {
  cIJQDrawSurface* dst = NewSurface(kArea, kArea);
  cIJQDrawSurface* skin = Skin();
  // The source is the middle cell of the skin, 30 x 40 pixels, the same size and the same 3, 4
  // offset as in the pixman anchor.
  for (auto _ : state) TileSurfaceImage(dst, skin, {30, 40, 60, 80}, {0, 0, kArea, kArea}, 3, 4, nullptr);
  state.SetItemsProcessed(int64_t(state.iterations()) * kArea * kArea);
  skin->Release();
  dst->Release();
}

void PixmanRepeat(benchmark::State& state) {
  // pixman draws straight from and into these vectors without copying them, so they have to
  // outlive the two images.
  std::vector<uint32_t> dpix(size_t(kArea) * kArea), spix(30 * 40);
  for (size_t i = 0; i < spix.size(); ++i) spix[i] = 0xFF000000u | uint32_t(i * 77);
  // The last argument is the row length in bytes: 512 * 4 = 2,048.
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kArea, kArea, dpix.data(), kArea * 4);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, 30, 40, spix.data(), 30 * 4);
  // Without the repeat, pixels outside the 30 x 40 source would read as transparent and only a
  // corner of the area would get the pattern.
  pixman_image_set_repeat(s, PIXMAN_REPEAT_NORMAL);
  for (auto _ : state) pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 3, 4, 0, 0, 0, 0, kArea, kArea);
  // Items are pixels here, 262,144 per iteration, as in NineGrid and Tile, so the three rates
  // compare directly.
  state.SetItemsProcessed(int64_t(state.iterations()) * kArea * kArea);
  pixman_image_unref(s);
  pixman_image_unref(d);
}

}  // namespace

BENCHMARK(TextDirect);
BENCHMARK(TextAtlas);
BENCHMARK(NineGrid);
BENCHMARK(Tile);
BENCHMARK(PixmanRepeat);
// Defines main, so this file has to be linked into a program that has no other.
BENCHMARK_MAIN();
