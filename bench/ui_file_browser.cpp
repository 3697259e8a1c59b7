// The file browser listing a folder of 10,000 files: the whole listing step
// (scan, type filter, sort, filling the file list grid with shortened names
// and icons) beside its anchor in the same run, the C library's scandir with
// alphasort of the same folder (goal: at most 3x the anchor). The scan and
// sort alone are measured too, to show what the grid filling costs.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/JQBenchUIScreen.h"
#include "draw2d/tests/support/Draw2DWorld.h"
#include "framework/util/JQDirectoryList.h"
#include "ui/controls/JQWinFileBrowser.h"
#include "ui/tests/ui_test_support.h"

namespace {

constexpr int kFiles = 10000;

// The canvas framework, the 2D service, a screen, the font and the folder.
struct BrowserWorld : sJQBenchUIScreen {
  d2test::Draw2DWorld world;
  nUITest::cTestWinMgr mgr;
  std::string folder;
  BrowserWorld() {
    MakeScreen(400, 240, 9);
    char pattern[] = "/tmp/jq_bench_browser_XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    folder = std::string(pattern) + "/";
    Folder() = folder;
    std::atexit([] { std::filesystem::remove_all(Folder()); });
    // Mixed case, a few extensions, names not in creation order.
    static const char* const kExtensions[] = {".txt", ".TXT", ".png", ".doc"};
    for (int i = 0; i < kFiles; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "%s_%05d%s", (i % 3) ? "File" : "note", (i * 7919) % kFiles,
                    kExtensions[i % 4]);
      if (FILE* f = std::fopen((folder + name).c_str(), "w")) std::fclose(f);
    }
  }
  // The folder, removed when the program ends (the world itself is never freed).
  static std::string& Folder() {
    static std::string path;
    return path;
  }
};

BrowserWorld& TheWorld() {
  static BrowserWorld* world = new BrowserWorld();
  return *world;
}

void BrowserListing(benchmark::State& state) {
  BrowserWorld& w = TheWorld();
  cJQRefPtr<cJQWin> root(new cJQWin(&w.mgr, nullptr));
  root->SetArea(0, 0, 400, 240);
  cJQRefPtr<cJQWinFileBrowser> browser(new cJQWinFileBrowser());
  browser->SetWindowMgr(&w.mgr);
  w.mgr.RegisterWindow(browser.get());
  browser->SetFont(w.font);
  browser->SetDefaultPath(cJQString(w.folder.c_str()));
  browser->AddFilterPattern(cJQString("*.txt"), nullptr, 0, 0);
  browser->AddFilterPattern(cJQString("*.png"), nullptr, 0, 0);
  root->AddChild(browser.get());
  if (!browser->IsCreated()) browser->Create();
  for (auto _ : state) {
    browser->Refresh();
    benchmark::DoNotOptimize(browser->GetEntries().size());
  }
  state.counters["entries"] = double(browser->GetEntries().size());
  state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
  root->DestroyChildren();
}

// The listing without the grid: the directory lister, the filter and the sort.
void BrowserScanAndSort(benchmark::State& state) {
  BrowserWorld& w = TheWorld();
  cJQRefPtr<cJQWinFileBrowser> browser(new cJQWinFileBrowser());
  browser->SetDefaultPath(cJQString(w.folder.c_str()));
  browser->AddFilterPattern(cJQString("*.txt"), nullptr, 0, 0);
  browser->AddFilterPattern(cJQString("*.png"), nullptr, 0, 0);
  for (auto _ : state) {
    browser->ScanFolder();
    benchmark::DoNotOptimize(browser->GetEntries().size());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

// The framework's directory lister alone (what the listing reads the folder with).
void DirectoryLister(benchmark::State& state) {
  BrowserWorld& w = TheWorld();
  for (auto _ : state) {
    cJQDirectoryList lister(w.folder.c_str(), false, false, false);
    lister.Scan();
    benchmark::DoNotOptimize(lister.GetEntryCount());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

// The anchor: scandir with alphasort of the same folder.
void ScandirAlphasort(benchmark::State& state) {
  BrowserWorld& w = TheWorld();
  for (auto _ : state) {
    dirent** list = nullptr;
    const int n = scandir(w.folder.c_str(), &list, nullptr, alphasort);
    for (int i = 0; i < n; ++i) std::free(list[i]);
    std::free(list);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

BENCHMARK(ScandirAlphasort)->Unit(benchmark::kMillisecond);
BENCHMARK(DirectoryLister)->Unit(benchmark::kMillisecond);
BENCHMARK(BrowserScanAndSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BrowserListing)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
