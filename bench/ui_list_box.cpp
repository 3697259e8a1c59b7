// The list box with 100,000 rows: inserted, sorted through the locale
// service's text comparison, and drawn page by page into a 1024 x 768
// screen surface; beside std::sort of the same texts with the C library's
// locale collation (strcoll) in the same run. Goal: the list's sort takes
// at most 1.5x the strcoll sort.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "bench/JQBenchUIScreen.h"
#include "draw2d/JQDrawSurface.h"
#include "draw2d/JQDrawTarget.h"
#include "draw2d/JQPaintContext.h"
#include "draw2d/JQTextRenderer.h"
#include "draw2d/tests/support/Draw2DWorld.h"
#include "fonts/JQFontIf.h"
#include "fonts/JQFontManager.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQLocale.h"
#include "ui/controls/JQWinListBox.h"
#include "ui/tests/ui_test_support.h"

namespace {

// kRows is both the number of generated texts and the item count the benchmarks report, so Texts()
// must yield exactly this many.
constexpr sint32 kW = 1024, kH = 768, kRows = 100000;


// 100,000 texts of mixed case, fixed by a simple generator.
const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    out.reserve(kRows);
    uint32 seed = 12345;
    for (sint32 i = 0; i < kRows; ++i) {
      std::string t;
      // The seed left by the previous text picks the length, 6 to 15 letters. The starting seed
      // 12345 gives 6 + 5 = 11.
      const sint32 length = 6 + sint32(seed % 10);
      for (sint32 k = 0; k < length; ++k) {
        // Unsigned arithmetic wraps modulo 2^32, so each run produces the same texts and results
        // stay comparable.
        seed = seed * 1103515245u + 12345u;
        // The upper bits are used because the low bits of such a generator repeat quickly. Values
        // 0 to 25 become lower case and 26 to 51 upper case, so 28 gives 'C'.
        const uint32 c = (seed >> 16) % 52;
        t.push_back(char(c < 26 ? 'a' + c : 'A' + c - 26));
      }
      out.push_back(std::move(t));
    }
    return out;
  }();
  return texts;
}

// The framework with the locale service, the 2D target and the font.
struct World : sJQBenchUIScreen {
  cJQFrameWork framework;
  cJQLocaleService* locale = nullptr;
  d2test::Draw2DWorld world;
  nUITest::cTestWinMgr mgr;
  World() {
    JQSetFrameWork(&framework);
    locale = new cJQLocaleService();
    locale->AddRef();
    framework.RegisterService(locale);
    MakeScreen(kW, kH, 12);
  }
};

// Built on first use and shared by the list benchmarks. It is never deleted, so no service or
// window manager teardown runs at exit.
World& TheWorld() {
  static World* world = new World();
  return *world;
}

// A list box of the manager, outside any window tree.
cJQRefPtr<cJQWinListBox> NewList(World& w) {
  cJQRefPtr<cJQWinListBox> list(new cJQWinListBox(false));
  list->SetWindowMgr(&w.mgr);
  // Each caller pairs this with UnregisterWindow while it still holds its reference to the list.
  w.mgr.RegisterWindow(list.get());
  list->SetScrollbars(false, false);
  list->SetArea(0, 0, 400, kH);
  return list;
}

void Fill(cJQWinListBox* list) {
  for (const std::string& t : Texts()) list->InsertItem(cJQString(t.c_str()), -2, 0);
}

void ListInsert(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) {
    cJQRefPtr<cJQWinListBox> list = NewList(w);
    Fill(list.get());
    benchmark::DoNotOptimize(list->GetItemCount());
    state.PauseTiming();
    list->RemoveAllItems();
    w.mgr.UnregisterWindow(list.get());
    // Dropping the reference here keeps the list's release inside the paused span; at the end of
    // the scope it would be timed.
    list = nullptr;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

void ListSort(benchmark::State& state) {
  World& w = TheWorld();
  cJQRefPtr<cJQWinListBox> list = NewList(w);
  for (auto _ : state) {
    state.PauseTiming();
    // Sorting leaves the rows in order, so they are rebuilt untimed before each pass. Otherwise
    // later iterations would sort sorted input.
    list->RemoveAllItems();
    Fill(list.get());
    state.ResumeTiming();
    list->Sort();
  }
  cJQString first, second;
  list->GetItem(0, &first, nullptr);
  list->GetItem(1, &second, nullptr);
  if (std::strcmp(first.ToChar(), second.ToChar()) > 0) state.SkipWithError("not sorted");
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
  w.mgr.UnregisterWindow(list.get());
}

void StrcollSort(benchmark::State& state) {
  // strcoll follows the process-wide LC_COLLATE setting, and a C program starts in the plain "C"
  // locale.
  std::setlocale(LC_COLLATE, "C.UTF-8");
  std::vector<std::string> texts;
  for (auto _ : state) {
    state.PauseTiming();
    // Sorting works on a fresh copy, since the shared texts must keep their generated order for
    // the other benchmarks.
    texts = Texts();
    state.ResumeTiming();
    std::sort(texts.begin(), texts.end(),
              [](const std::string& a, const std::string& b) { return std::strcoll(a.c_str(), b.c_str()) < 0; });
    benchmark::DoNotOptimize(texts.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

void ListDrawPages(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.font || !w.target) {
    state.SkipWithError("DejaVu Sans and a 2D target surface are needed");
    return;
  }
  cJQRefPtr<cJQWinListBox> list = NewList(w);
  list->SetFont(w.font);
  list->SetColor(kListBoxColorText, 0xFFFFFFFF);
  list->SetColor(kListBoxColorSelection, 0xFF2040A0);
  Fill(list.get());
  list->SetSelection(5, false);
  // The lower bound of 1 keeps the paging loop advancing; a step of 0 would never end.
  const sint32 page = std::max(list->GetVisibleRows(), 1);
  sint64 pages = 0;
  for (auto _ : state) {
    // One iteration walks the whole list. With 48 visible rows, for instance, it draws 2084 pages,
    // the last starting at row 99984.
    for (sint32 top = 0; top < kRows; top += page) {
      list->SetTopIndex(top);
      list->Redraw();
      ++pages;
    }
  }
  // kIsRate divides the total by the elapsed time, so the counter reads as pages per second.
  state.counters["pages"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
  w.mgr.UnregisterWindow(list.get());
}

}  // namespace

BENCHMARK(ListInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(ListSort)->Unit(benchmark::kMillisecond);
BENCHMARK(StrcollSort)->Unit(benchmark::kMillisecond);
BENCHMARK(ListDrawPages)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
