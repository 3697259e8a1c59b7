// One draw pass of the window toolkit's simple controls beside its anchor, in
// the same run (goal: at least 0.5x the anchor): 250 flat rectangles (filled,
// raised bevel) and 250 static texts (one line of DejaVu Sans 9) as children
// of a root window, drawn by Redraw into a 1024 x 768 screen surface; beside
// pixman filling the same rectangles and edges and compositing glyph masks of
// the same size and count over the same target.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdio>
#include <vector>

#include "bench/JQBenchUIScreen.h"
#include "draw2d/JQDrawSurface.h"
#include "draw2d/JQDrawTarget.h"
#include "draw2d/JQPaintContext.h"
#include "draw2d/tests/support/Draw2DWorld.h"
#include "fonts/JQFontManager.h"
#include "fonts/JQFontIf.h"
#include "draw2d/JQTextRenderer.h"
#include "ui/controls/JQWinFlatRect.h"
#include "ui/controls/JQWinText.h"
#include "ui/tests/ui_test_support.h"

namespace {

constexpr sint32 kW = 1024, kH = 768, kCount = 250;


cJQRect Cell(int i) {
  const sint32 x = (i % 10) * 100, y = (i / 10) * 15;
  return {x + 2, y + 1, x + 98, y + 14};
}

// The world of the pass: the canvas framework, the 2D service, the font.
struct World : sJQBenchUIScreen {
  d2test::Draw2DWorld world;
  nUITest::cTestWinMgr mgr;
  World() { MakeScreen(kW, kH, 9); }
};

World& TheWorld() {
  static World* world = new World();
  return *world;
}

void ControlsPass(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.font || !w.target) {
    state.SkipWithError("DejaVu Sans and a 2D target surface are needed");
    return;
  }
  cJQRefPtr<cJQWin> root(new cJQWin(&w.mgr, nullptr));
  root->SetArea(0, 0, kW, kH);
  std::vector<cJQRefPtr<cJQWin>> children;
  for (int i = 0; i < 2 * kCount; ++i) {
    const cJQRect c = Cell(i);
    if (i % 2 == 0) {
      cJQRefPtr<cJQWinFlatRect> rect(new cJQWinFlatRect());
      rect->SetAreaRect(c);
      rect->SetFillColor(40, 60, 90);
      rect->SetStyle(0x10);
      children.emplace_back(rect.get());
    } else {
      cJQRefPtr<cJQWinText> text(new cJQWinText());
      text->SetAreaRect(c);
      text->SetOpaque(false);
      text->SetFont(w.font);
      text->SetColor(0, 0xFFFFFFFF);
      char caption[16];
      std::snprintf(caption, sizeof caption, "Item %03d", i);
      text->SetCaption(cJQString(caption));
      children.emplace_back(text.get());
    }
    children.back()->SetWindowMgr(&w.mgr);
    w.mgr.RegisterWindow(children.back().get());
    root->AddChild(children.back().get());
  }
  // One pass first: something must land in the target.
  root->Redraw();
  if (w.screen->GetPixel(Cell(0).left + 5, Cell(0).top + 5) == 0xFF000000u) {
    state.SkipWithError("the pass drew nothing");
    return;
  }
  for (auto _ : state) {
    root->SetDirty();
    for (auto& child : children) child->SetDirty();
    root->Redraw();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 2 * kCount);
  root->DestroyChildren();
}

void PixmanPass(benchmark::State& state) {
  std::vector<uint32_t> bits(size_t(kW) * kH, 0xFF000000u);
  pixman_image_t* dest = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, bits.data(), kW * 4);
  // A glyph mask of DejaVu Sans 9's size (7 x 10 coverage), eight per text.
  std::vector<uint8_t> coverage(8 * 10);
  for (size_t i = 0; i < coverage.size(); ++i) coverage[i] = uint8_t(i * 37 % 256);
  pixman_image_t* mask = pixman_image_create_bits(PIXMAN_a8, 7, 10, reinterpret_cast<uint32_t*>(coverage.data()), 8);
  pixman_color_t white{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, fill{0x2828, 0x3C3C, 0x5A5A, 0xFFFF};
  pixman_color_t light{0xC0C0, 0xC0C0, 0xC0C0, 0xFFFF}, dark{0x4040, 0x4040, 0x4040, 0xFFFF};
  pixman_image_t* solid = pixman_image_create_solid_fill(&white);
  std::vector<pixman_rectangle16_t> fills, lights, darks;
  for (int i = 0; i < 2 * kCount; i += 2) {
    const cJQRect c = Cell(i);
    const sint16 l = sint16(c.left), t = sint16(c.top);
    const uint16 wd = uint16(c.Width()), ht = uint16(c.Height());
    fills.push_back({l, t, wd, ht});
    lights.push_back({l, t, 1, ht});
    lights.push_back({l, t, wd, 1});
    darks.push_back({sint16(c.right - 1), t, 1, ht});
    darks.push_back({l, sint16(c.bottom - 1), wd, 1});
  }
  for (auto _ : state) {
    pixman_image_fill_rectangles(PIXMAN_OP_SRC, dest, &fill, int(fills.size()), fills.data());
    pixman_image_fill_rectangles(PIXMAN_OP_SRC, dest, &light, int(lights.size()), lights.data());
    pixman_image_fill_rectangles(PIXMAN_OP_SRC, dest, &dark, int(darks.size()), darks.data());
    for (int i = 1; i < 2 * kCount; i += 2) {
      const cJQRect c = Cell(i);
      for (int g = 0; g < 8; ++g)
        pixman_image_composite32(PIXMAN_OP_OVER, solid, mask, dest, 0, 0, 0, 0, c.left + 2 + g * 7, c.top + 2, 7, 10);
    }
    benchmark::DoNotOptimize(bits.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 2 * kCount);
  pixman_image_unref(solid);
  pixman_image_unref(mask);
  pixman_image_unref(dest);
}

}  // namespace

BENCHMARK(ControlsPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(PixmanPass)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
