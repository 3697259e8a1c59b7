// The floor list's paging through 600 floors, twelve tiles a page.
//
// BM_PageThroughList: one pass over the 50 pages of a 600-entry floor list
// (the scroll bar back to the first page, then the next-page button 49
// times): every page's twelve thumbnails made and placed, the markers
// checked and the selected floor's details shown. The anchor
// BM_ThumbnailsAlone makes the same 600 tile thumbnails with the catalogue
// helpers alone (MakeCatalogThumbnail, then the floor's tile), in the same
// run on the same entries. Goal: paging within 1.5 x the thumbnails alone.
//
// The world is the pattern screens' test world (UI stack on the headless
// device, persistence over a stand-in installation in a temporary folder,
// the tool's scripts and texts from data/); the 600 floors lie in one
// package in Downloads/.
#include <benchmark/benchmark.h>

#include "pattern/KVPatternExport.h"
#include "pattern/screens/KVPatternListWindow.h"
#include "pattern/screens/tests/PatternScreensTestStack.h"

namespace {

using namespace nPatternScreensTest;

constexpr uint32 kFloors = 600;

struct sWorld : cPatternScreensStack {
  std::string error;
  cJQRefPtr<cKVFloorListWindow> list;

  sWorld() {
    StartWorld();
    if (testing::Test::HasFatalFailure()) {
      error = "the test world did not start";
      return;
    }
    registry.userFolder = tree.Path("User/Downloads");
    std::vector<sKVPackageRecord> records;
    for (uint32 i = 0; i < kFloors; ++i) {
      sListPattern p;
      p.name = "Floor " + std::to_string(i);
      p.cost = i + 1;
      p.subsort = "tile";
      p.rgb = i % 2 ? 0xFF0000 : 0x00FF00;
      AppendPatternRecords(p, 0x7D000000u | (i + 1), records);
    }
    const std::string path = tree.Path("User/Downloads/bench_floors.package");
    if (!KVWriteNewPackageFile(path, records) || !persist->OpenPackageFile(cJQString(path.c_str()))) {
      error = "the floors' package could not be made";
      return;
    }
    catalog->Clear();
    catalog->Load();
    controller.floorFilter = 11;  // "tile": the 600 floors only
    list = MakeScreen<cKVFloorListWindow>(kKVPatternModeFloorList);
    if (!list || list->GetEntries().size() != kFloors || list->GetTilesPerPage() != 12) {
      error = "the list does not show 600 floors twelve a page";
      return;
    }
  }
  // The size of a tile's thumbnail.
  void TileSize(sint32& w, sint32& h) {
    cIJQWin* tile = list->GetTile(0)->GetWindow()->GetParent();
    cIJQWin* image = tile->FindChildByID(kKVTileImageID);
    w = image->GetWidth();
    h = image->GetHeight();
  }
};

sWorld& World() {
  static sWorld* w = new sWorld();
  return *w;
}

void BM_PageThroughList(benchmark::State& state) {
  sWorld& w = World();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  cKVFloorListWindow* list = w.list.get();
  cIJQWinScrollbar2* bar = list->GetScrollbar();
  const uint32 before = list->GetThumbnailCount();
  for (auto _ : state) {
    bar->SetValue(0, false);
    cJQWinMessage moved(kScrollbar2MsgChanged, JQValueWord(bar->GetWindow()), 0, 0);
    list->ProcessMessage(&moved);
    for (uint32 page = 1; page < kFloors / 12; ++page) {
      cJQWinMessage next(kWinMsgCommand, kKVButtonCommandSource, kKVListNext, 0);
      list->ProcessMessage(&next);
    }
    if (list->GetFirstVisible() != kFloors - 12) return state.SkipWithError("the last page was not reached");
  }
  state.counters["thumbnails"] =
      benchmark::Counter(double(list->GetThumbnailCount() - before) / double(state.iterations()));
}
BENCHMARK(BM_PageThroughList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThumbnailsAlone(benchmark::State& state) {
  sWorld& w = World();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  sint32 width = 0, height = 0;
  w.TileSize(width, height);
  const tKVEntryRefs& entries = w.list->GetEntries();
  for (auto _ : state) {
    for (const auto& entry : entries) {
      cIJQImageSurface* thumbnail = nullptr;
      if (!MakeCatalogThumbnail(entry.get(), &thumbnail, width, height) || !thumbnail)
        return state.SkipWithError("no thumbnail");
      cIJQImageSurface* tile = nullptr;
      if (GetFloorPreviewSurface(entry.get(), thumbnail, width, height, &tile) && tile) tile->Release();
      thumbnail->Release();
    }
  }
}
BENCHMARK(BM_ThumbnailsAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
