// The tree view's layout and drawing beside the font measuring the same texts,
// the floor of any flattening (every shown node's text is measured once).
//  - BM_Relayout: Relayout of a fully expanded tree of 50,000 nodes (100
//    parents of 499 leaves each, DejaVu Sans 12 px): rows, widths, content
//    surface and bars (goal: at most 1.5x the floor).
//  - BM_FloorMeasure: the font's width of the same 50,000 texts.
//  - BM_DrawPage/n: Draw of one page (a 400 x 300 view) of a laid-out tree of
//    n nodes: the content surface filled, the page's rows drawn (goal: the
//    same time for every n).
// Items are nodes laid out or measured, or rows drawn.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fonts/JQFont.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinTreeView.h"

namespace {

cJQFont* Font() {
  static cJQFont* font = [] {
    auto* f = static_cast<cJQFont*>(static_cast<cIJQFont*>(JQNewFont()));
    f->AddRef();
    f->SetFilePath(cJQString("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    f->SetSize(12);
    f->Open();
    return f;
  }();
  return font;
}

std::string Text(sint32 i) { return "node " + std::to_string(i) + " of the catalogue"; }

// n nodes: parents of 499 leaves each (the last parent takes what is left), all open.
cJQRefPtr<cJQWinTreeView> MakeTree(sint32 n) {
  cJQRefPtr<cJQWinTreeView> tree(new cJQWinTreeView());
  tree->SetArea(0, 0, 400, 300);
  tree->SetDefaultFont(Font());
  tree->Create();
  sint32 made = 0, parent = 0;
  while (made < n) {
    if (made % 500 == 0) {
      parent = tree->AddNode(0, kTreePosLast, cJQString(Text(made).c_str()), 0);
      tree->SetExpanded(parent, true);
    } else {
      tree->AddNode(parent, kTreePosLast, cJQString(Text(made).c_str()), 0);
    }
    ++made;
  }
  tree->Relayout();
  return tree;
}

void BM_Relayout(benchmark::State& state) {
  cJQRefPtr<cJQWinTreeView> tree = MakeTree(50000);
  for (auto _ : state) {
    tree->Relayout();
    benchmark::DoNotOptimize(tree->GetContentWidth());
  }
  state.counters["rows"] = double(tree->GetRowCount());
  state.SetItemsProcessed(state.iterations() * 50000);
}
BENCHMARK(BM_Relayout)->Unit(benchmark::kMillisecond);

void BM_FloorMeasure(benchmark::State& state) {
  std::vector<std::string> texts;
  for (sint32 i = 0; i < 50000; ++i) texts.push_back(Text(i));
  for (auto _ : state) {
    sint32 widest = 0;
    for (const std::string& t : texts) widest = std::max(widest, nJQWinText::Width(Font(), t.c_str()));
    benchmark::DoNotOptimize(widest);
  }
  state.SetItemsProcessed(state.iterations() * 50000);
}
BENCHMARK(BM_FloorMeasure)->Unit(benchmark::kMillisecond);

void BM_DrawPage(benchmark::State& state) {
  cJQRefPtr<cJQWinTreeView> tree = MakeTree(sint32(state.range(0)));
  tree->Draw();
  for (auto _ : state) benchmark::DoNotOptimize(tree->Draw());
  state.SetItemsProcessed(state.iterations() * tree->GetPageRows());
}
BENCHMARK(BM_DrawPage)->Arg(1000)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
