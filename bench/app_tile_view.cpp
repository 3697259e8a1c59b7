// The tool's list control with 10,000 rows.
//   TileViewSort: Sort of the rows on one text key (the key switches between
//   two text columns each iteration, so every sort starts from an order the
//   key has not made), beside StdStableSort: std::stable_sort of the same
//   text pairs with the same case-insensitive comparison, switched the same
//   way, in the same run (goal: within 1.5x).
//   TileViewFillAndDraw: filling the 10,000 rows and drawing one frame into
//   a 1024 x 768 memory screen (reported beside them, no anchor).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/JQBenchUIScreen.h"
#include "app/screens/KVTileView.h"
#include "draw2d/JQDrawSurface.h"
#include "draw2d/JQDrawTarget.h"
#include "draw2d/JQPaintContext.h"
#include "draw2d/JQTextRenderer.h"
#include "draw2d/tests/support/Draw2DWorld.h"
#include "fonts/JQFontIf.h"
#include "fonts/JQFontManager.h"
#include "ui/manager/JQWinMgrW32.h"

namespace {

constexpr sint32 kW = 1024, kH = 768, kRows = 10000;


int CompareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = uint8(*a), cb = uint8(*b);
    if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
    if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
    if (ca != cb || ca == 0) return ca - cb;
  }
}

// Two random names per row, mixed case.
std::vector<std::pair<std::string, std::string>> Texts() {
  std::mt19937 random(7);
  auto name = [&random]() {
    std::string s;
    for (int i = 0; i < 12; ++i) {
      const char c = char('a' + random() % 26);
      s += random() % 3 == 0 ? char(c - 'a' + 'A') : c;
    }
    return s;
  };
  std::vector<std::pair<std::string, std::string>> texts;
  for (sint32 k = 0; k < kRows; ++k) texts.emplace_back(name(), name());
  return texts;
}

// The canvas-free world: the 2D service, a memory screen behind a draw
// target, the window manager on the world's framework and the font.
struct World : sJQBenchUIScreen {
  d2test::Draw2DWorld world;
  cJQWinMgrW32* mgr = nullptr;
  World() {
    MakeScreen(kW, kH, 9);
    mgr = new cJQWinMgrW32();
    mgr->AddRef();
    world.framework.RegisterService(mgr);
    mgr->Start();
    if (cIJQWin* main = mgr->GetMainWindow()) main->SetArea(0, 0, kW, kH);
  }
};

World& TheWorld() {
  static World* world = new World();
  return *world;
}

// A control on the main window with two text columns and no rows.
cJQRefPtr<cKVTileView> NewView(World& w) {
  cJQRefPtr<cKVTileView> view(static_cast<cKVTileView*>(static_cast<cIJQWin*>(KVNewTileView())));
  view->SetArea(10, 10, 610, 20);
  if (!w.mgr->GetMainWindow() || !w.mgr->GetMainWindow()->AddChild(view.get())) return nullptr;
  view->SetFont(w.font);
  view->SetFillColor(30, 40, 70);
  view->SetVisibleRows(40);
  view->SetScrollBar(true, false, nullptr, nullptr, nullptr, 2);
  view->AddColumn(300);
  view->AddColumn(250);
  return view;
}

bool FillView(cKVTileView* view, const std::vector<std::pair<std::string, std::string>>& texts) {
  for (sint32 k = 0; k < kRows; ++k) {
    const auto& t = texts[size_t(k)];
    if (!view->AddTextItemDefaultColours(cJQString(t.first.c_str()), nullptr, uint32(k), uint32(k + 1)) ||
        !view->AddTextCellDefaultColours(k, cJQString(t.second.c_str()), nullptr, 0))
      return false;
  }
  return true;
}

void Drop(World& w, cJQRefPtr<cKVTileView>& view) {
  view->RemoveAllItems(false);
  w.mgr->GetMainWindow()->DestroyChild(view.get());
  w.mgr->ProcessDeleteLater();
  view = nullptr;
}

void TileViewSort(benchmark::State& state) {
  World& w = TheWorld();
  const auto texts = Texts();
  cJQRefPtr<cKVTileView> view = NewView(w);
  if (!w.font || !view || !FillView(view.get(), texts)) {
    state.SkipWithError("DejaVu Sans and the window manager are needed");
    return;
  }
  sint32 column = 0;
  for (auto _ : state) {
    view->RemoveAllSortKeys();
    view->AddSortKey(column, true, nullptr);
    view->Sort();
    column ^= 1;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
  Drop(w, view);
}

void StdStableSort(benchmark::State& state) {
  auto texts = Texts();
  bool second = false;
  for (auto _ : state) {
    if (second)
      std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) {
        return CompareNoCase(a.second.c_str(), b.second.c_str()) < 0;
      });
    else
      std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) {
        return CompareNoCase(a.first.c_str(), b.first.c_str()) < 0;
      });
    second = !second;
    benchmark::DoNotOptimize(texts.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

void TileViewFillAndDraw(benchmark::State& state) {
  World& w = TheWorld();
  const auto texts = Texts();
  for (auto _ : state) {
    cJQRefPtr<cKVTileView> view = NewView(w);
    if (!w.font || !view || !FillView(view.get(), texts)) {
      state.SkipWithError("DejaVu Sans and the window manager are needed");
      return;
    }
    view->AddSortKey(0, true, nullptr);
    w.mgr->GetMainWindow()->Redraw();
    state.PauseTiming();
    // Beside the cells, the control's own fill.
    if (w.screen->GetPixel(570, 12) != 0xFF1E2846u) {
      state.SkipWithError("the frame shows no list");
      return;
    }
    Drop(w, view);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

}  // namespace

BENCHMARK(TileViewSort)->Unit(benchmark::kMillisecond);
BENCHMARK(StdStableSort)->Unit(benchmark::kMillisecond);
BENCHMARK(TileViewFillAndDraw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
