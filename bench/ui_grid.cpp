// The grid with 100,000 rows of 10 text columns: filling it, then drawing it
// page by page while scrolling down, beside its anchor in the same run (goal:
// at least 0.5x the anchor per page): pixman filling the same cell
// backgrounds and compositing glyph masks of the same size and count over the
// same target. The page is also drawn in a grid of 1,000 rows: a page's cost
// must not depend on the row count.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdio>
#include <vector>

#include "bench/JQBenchUIScreen.h"
#include "draw2d/JQDrawSurface.h"
#include "draw2d/JQDrawTarget.h"
#include "draw2d/JQPaintContext.h"
#include "draw2d/JQTextRenderer.h"
#include "draw2d/tests/support/Draw2DWorld.h"
#include "fonts/JQFontIf.h"
#include "fonts/JQFontManager.h"
#include "ui/controls/JQWinGrid.h"
#include "ui/tests/ui_test_support.h"

namespace {

constexpr sint32 kW = 1024, kH = 768, kColumns = 10, kColumnWidth = 100, kRowHeight = 20;


// The canvas framework, the 2D service, a 1024 x 768 screen and the font.
struct GridWorld : sJQBenchUIScreen {
  d2test::Draw2DWorld world;
  nUITest::cTestWinMgr mgr;
  GridWorld() {
    MakeScreen(kW, kH, 9);
  }
};

GridWorld& TheGridWorld() {
  static GridWorld* world = new GridWorld();
  return *world;
}

// A grid filling the screen: lines between cells, columns of 100, rows of 20.
cJQRefPtr<cJQWinGrid> MakeGrid(GridWorld& w, cJQWin* root) {
  cJQRefPtr<cJQWinGrid> grid(new cJQWinGrid());
  grid->SetWindowMgr(&w.mgr);
  w.mgr.RegisterWindow(grid.get());
  grid->SetAreaRect({0, 0, kW, kH});
  root->AddChild(grid.get());
  grid->RemoveStyle(kGridHScroll | kGridVScroll | kGridPastLastCol | kGridPastLastRow);
  grid->SetFont(w.font);
  grid->SetDefaultColumnWidth(kColumnWidth);
  grid->SetDefaultRowHeight(kRowHeight);
  grid->SetGridLineColorsNative(grid->MapRGB(128, 128, 128), grid->MapRGB(128, 128, 128));
  grid->SetFillColor(240, 240, 240);
  return grid;
}

void FillGrid(cJQWinGrid* grid, sint32 rows) {
  char text[32];
  for (sint32 r = 0; r < rows; ++r)
    for (sint32 c = 0; c < kColumns; ++c) {
      std::snprintf(text, sizeof text, "r%06d c%d", r, c);
      grid->SetCellText(c, r, text, -1, 1, false);
    }
}

void GridFill(benchmark::State& state) {
  GridWorld& w = TheGridWorld();
  cJQRefPtr<cJQWin> root(new cJQWin(&w.mgr, nullptr));
  root->SetArea(0, 0, kW, kH);
  for (auto _ : state) {
    cJQRefPtr<cJQWinGrid> grid = MakeGrid(w, root.get());
    FillGrid(grid.get(), sint32(state.range(0)));
    state.PauseTiming();
    root->DestroyChildren();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0) * kColumns);
}

// One page per iteration: scroll down by a page (back to the top at the end)
// and draw the grid.
void GridPage(benchmark::State& state) {
  GridWorld& w = TheGridWorld();
  if (!w.font || !w.target) {
    state.SkipWithError("DejaVu Sans and a 2D target surface are needed");
    return;
  }
  cJQRefPtr<cJQWin> root(new cJQWin(&w.mgr, nullptr));
  root->SetArea(0, 0, kW, kH);
  cJQRefPtr<cJQWinGrid> grid = MakeGrid(w, root.get());
  const sint32 rows = sint32(state.range(0));
  FillGrid(grid.get(), rows);
  grid->UpdateLayout();
  root->Redraw();
  float32 visibleColumns = 0, visibleRows = 0;
  grid->GetVisibleCounts(&visibleColumns, &visibleRows);
  if (visibleRows < 1.0f) {
    state.SkipWithError("the grid shows no row");
    return;
  }
  const sint32 page = sint32(visibleRows);
  for (auto _ : state) {
    sint32 column = 0, top = 0;
    grid->GetTopLeft(&column, &top);
    if (top + 2 * page >= rows)
      grid->SetTopLeft(0, 0);
    else
      grid->ScrollRows(page);
    root->SetDirty();
    grid->SetDirty();
    root->Redraw();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * page * kColumns);
  root->DestroyChildren();
}

// The same page's work for pixman: a background per cell, the grid lines and
// nine glyph masks of DejaVu Sans 9's size per cell text.
void PixmanPage(benchmark::State& state) {
  std::vector<uint32_t> bits(size_t(kW) * kH, 0xFF000000u);
  pixman_image_t* dest = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, bits.data(), kW * 4);
  std::vector<uint8_t> coverage(8 * 10);
  for (size_t i = 0; i < coverage.size(); ++i) coverage[i] = uint8_t(i * 37 % 256);
  pixman_image_t* mask = pixman_image_create_bits(PIXMAN_a8, 7, 10, reinterpret_cast<uint32_t*>(coverage.data()), 8);
  pixman_color_t black{0, 0, 0, 0xFFFF}, white{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, grey{0x8080, 0x8080, 0x8080, 0xFFFF};
  pixman_color_t back{0xF0F0, 0xF0F0, 0xF0F0, 0xFFFF};
  pixman_image_t* solid = pixman_image_create_solid_fill(&black);
  const sint32 rows = (kH - 10) / kRowHeight;
  std::vector<pixman_rectangle16_t> cells, lines;
  for (sint32 r = 0; r < rows; ++r)
    for (sint32 c = 0; c < kColumns; ++c)
      cells.push_back({sint16(5 + 80 + c * kColumnWidth + 1), sint16(5 + 20 + r * kRowHeight + 1),
                       uint16(kColumnWidth - 1), uint16(kRowHeight - 1)});
  for (sint32 c = 1; c < kColumns; ++c) lines.push_back({sint16(85 + c * kColumnWidth), 25, 1, uint16(kH - 30)});
  for (sint32 r = 1; r < rows; ++r) lines.push_back({85, sint16(25 + r * kRowHeight), uint16(kW - 90), 1});
  pixman_rectangle16_t whole{0, 0, uint16(kW), uint16(kH)};
  for (auto _ : state) {
    pixman_image_fill_rectangles(PIXMAN_OP_SRC, dest, &back, 1, &whole);
    pixman_image_fill_rectangles(PIXMAN_OP_SRC, dest, &grey, int(lines.size()), lines.data());
    pixman_image_fill_rectangles(PIXMAN_OP_SRC, dest, &white, int(cells.size()), cells.data());
    for (const pixman_rectangle16_t& cell : cells)
      for (int g = 0; g < 9; ++g)
        pixman_image_composite32(PIXMAN_OP_OVER, solid, mask, dest, 0, 0, 0, 0, cell.x + 2 + g * 7, cell.y + 2, 7,
                                 10);
    benchmark::DoNotOptimize(bits.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * rows * kColumns);
  pixman_image_unref(solid);
  pixman_image_unref(mask);
  pixman_image_unref(dest);
}

}  // namespace

BENCHMARK(GridFill)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(GridPage)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(PixmanPage)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
