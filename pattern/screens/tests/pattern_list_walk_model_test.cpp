// Seeded walks over a floor list of several pages: real clicks on the page
// buttons, tiles, filters and delete, the scroll bar moved, and new pattern
// packages arriving in Downloads/. After every step the screen (entries,
// page, tiles, toggles, markers, pager, scroll bar, details, buttons), the
// selection and the package files on disk are compared with a plain model
// of the list kept beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

#include "framework/core/JQCOM.h"
#include "net/exchange/KVPackageFiles.h"
#include "pattern/screens/KVPatternListWindow.h"
#include "pattern/screens/tests/PatternScreensTestStack.h"
#include "persist/KVNewPackageFile.h"
#include "ui/window/JQWinUtil.h"

using namespace nPatternScreensTest;

namespace {

// One pattern as the model knows it. Patterns written into one package share the same file value,
// and the delete step uses that to take all of them out together.
struct sModelPattern {
  std::string name;
  uint32 cost = 0;
  std::string word;
  bool show = true;
  bool user = true;
  std::string file;  // the package's file name
};

// The screen's expected state is held in model, word, first, page and selected. Step acts on the
// real window and applies the same change to these fields by the rules the list should follow,
// then Check compares the two. A new action in Step therefore needs both halves, or each later
// Check fails.
class PatternListWalk : public testing::Test, protected cPatternScreensStack, public testing::WithParamInterface<uint32> {
 protected:
  void SetUp() override {
    StartWorld();
    // A fatal assertion in StartWorld only returns from StartWorld, so the rest of the setup has
    // to stop here by itself.
    if (HasFatalFailure()) return;
    JQGetModuleCOMDirector()->RegisterClass(kClsidKVPackageFileWriter, &KVNewPackageFileWriter);
    registry.userFolder = tree.Path("User/Downloads");
    rng.seed(GetParam());
  }
  void TearDown() override {
    // The window goes before the world it lives in. It is null when the test ended before opening
    // the screen, or when it keeps its screen elsewhere.
    if (list) DropScreen(list.get());
    list = nullptr;
    StopWorld();
  }

  // One package of 1 to 3 patterns, the user's or the game's; each pattern
  // a unique cost (some above 2^31) and one of the walk's filter words.
  void WritePackage(bool user) {
    const uint32 count = 1 + rng() % 3;
    std::vector<sKVPackageRecord> records;
    const std::string folder = user ? "User/Downloads" : "Game/Res/Catalog";
    const std::string file = "walk_" + std::to_string(++mnPackages) + ".package";
    for (uint32 i = 0; i < count; ++i) {
      sModelPattern m;
      m.name = "P" + std::to_string(++mnPatterns);
      // The counter keeps costs unique while it stays below 1000, and a walk writes at most 119
      // packages of 3, so 357 patterns. With the top bit set, 250 drawn and pattern 7, the cost is
      // 2147483648 + 250000 + 7 = 2147733655. Equal costs would leave the order open, as std::sort
      // is not stable.
      m.cost = (rng() % 2 ? 0x80000000u : 0u) + (rng() % 1000u) * 1000u + mnPatterns;
      m.word = kWords[rng() % 3];
      // About one pattern in nine is hidden. It stays in the model because its package file still
      // exists, though the list must not show it.
      m.show = rng() % 9 != 0;
      m.user = user;
      m.file = file;
      sListPattern p;
      p.name = m.name;
      p.cost = m.cost;
      p.subsort = m.word;
      p.show = m.show;
      p.rgb = 0x102030u * (mnPatterns % 7 + 1);
      AppendPatternRecords(p, 0x7D000000u | mnPatterns, records);
      model.push_back(m);
    }
    std::filesystem::create_directories(tree.Path(folder));
    const std::string path = tree.Path(folder + "/" + file);
    // A failed assertion leaves only this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_TRUE(KVWriteNewPackageFile(path, records));
    ASSERT_TRUE(persist->OpenPackageFile(cJQString(path.c_str())));
    registry.digests.insert(path);
  }

  // The list the rules give for the current filter word.
  std::vector<const sModelPattern*> Expected() const {
    // The user's patterns come first, then the game's, each group by rising cost. The result
    // points into model, so it is valid only until a pattern is added or erased.
    std::vector<const sModelPattern*> mine, others;
    for (const auto& m : model)
      if (m.show && m.word == word) (m.user ? mine : others).push_back(&m);
    // The costs compare as unsigned, so those from 2^31 up sort last in their group; compared as
    // signed numbers they would come first.
    auto cheaper = [](const sModelPattern* a, const sModelPattern* b) { return a->cost < b->cost; };
    std::sort(mine.begin(), mine.end(), cheaper);
    std::sort(others.begin(), others.end(), cheaper);
    mine.insert(mine.end(), others.begin(), others.end());
    return mine;
  }
  const sModelPattern* Find(const std::string& name) const {
    for (const auto& m : model)
      if (m.name == name) return &m;
    return nullptr;
  }

  void ClickAt(cIJQWin* window) {
    // A null window is recorded as a failure here and nothing is clicked.
    ASSERT_NE(window, nullptr);
    const cJQRect r = window->GetScreenAreaRef();
    Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    Pump();
    Tick();
    Pump();
  }
  bool Visible(uint32 id) { return nJQWinUtil::IsChildVisibleByID(list.get(), id); }
  bool Enabled(uint32 id) {
    cIJQWin* w = list->FindDescendantByID(id);
    return w && w->IsEnabled();
  }
  bool TileShown(size_t n) {
    // Whether a tile is shown is read from the parent of its button, the same window that holds
    // the tile's marker.
    cIJQWin* b = list->GetTile(n)->GetWindow();
    return b && b->GetParent() && b->GetParent()->IsVisible();
  }
  std::string SelectedName() {
    auto* e = dynamic_cast<cKVPatternCatalogEntry*>(controller.document.get());
    // A null document, or one that is not a catalog entry, gives the empty name, which is how the
    // model writes "nothing selected".
    return e ? e->GetName() : std::string();
  }
  std::set<std::string> DownloadsOnDisk() {
    std::set<std::string> out;
    const std::string dir = tree.Path("User/Downloads");
    // directory_iterator throws on a folder that does not exist, and there is none until the first
    // user package is written.
    if (std::filesystem::exists(dir))
      for (const auto& f : std::filesystem::directory_iterator(dir))
        if (f.path().extension() == ".package") out.insert(f.path().filename().string());
    return out;
  }

  // The screen against the model.
  void Check(const std::string& step) {
    SCOPED_TRACE(step);
    const auto want = Expected();
    std::vector<std::string> wantNames, shown;
    for (auto* m : want) wantNames.push_back(m->name);
    for (const auto& e : list->GetEntries()) shown.push_back(e->GetName());
    // Fatal, because the checks below index the wanted list by tile and mean nothing if the screen
    // holds other entries.
    ASSERT_EQ(shown, wantNames);
    const size_t per = size_t(list->GetTilesPerPage());
    // With an empty list the first visible index is compared with itself, so any value passes.
    EXPECT_EQ(list->GetFirstVisible(), want.empty() ? list->GetFirstVisible() : first);
    EXPECT_EQ(list->GetPage(), page);
    EXPECT_EQ(SelectedName(), selected);
    // The number of tiles in use on this page: with 30 entries, 12 to a page and first at 24, it
    // is min(12, 6) = 6. The subtraction is unsigned, so first must be below the list's size,
    // which Step maintains.
    const size_t on = want.empty() ? 0 : std::min(per, want.size() - first);
    for (size_t n = 0; n < list->GetTileCount(); ++n) {
      EXPECT_EQ(TileShown(n), n < on) << "tile " << n;
      if (n >= on) continue;
      // The selection may lie on another page, and then no tile here may be toggled.
      EXPECT_EQ(list->GetTile(n)->IsToggled(), want[first + n]->name == selected) << "tile " << n;
      cIJQWin* marker = list->GetTile(n)->GetWindow()->GetParent()->FindChildByID(kKVTileMarkerID);
      EXPECT_EQ(marker && marker->IsVisible(), want[first + n]->user) << "marker of tile " << n;
    }
    EXPECT_EQ(Visible(kKVListPrevious), !want.empty() && first != 0);
    EXPECT_EQ(Visible(kKVListNext), !want.empty() && first + on < want.size());
    // Rounds up: 24 entries give 35 / 12 = 2 pages, 25 give 36 / 12 = 3, and none gives 11 / 12 =
    // 0, for which the bar is hidden just as for one page.
    const size_t pages = (want.size() + per - 1) / per;
    cIJQWinScrollbar2* bar = list->GetScrollbar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetWindow()->IsVisible(), pages > 1);
    if (pages > 1) {
      sint32 value = -1, maximum = -1;
      bar->GetValue(&value);
      bar->GetMax(&maximum);
      // The maximum is the number of pages while the value counts from 0, so with 3 pages the bar
      // runs from 0 to 2 and its maximum reads 3.
      EXPECT_EQ(maximum, sint32(pages));
      EXPECT_EQ(value, page);
    }
    const sModelPattern* sel = selected.empty() ? nullptr : Find(selected);
    EXPECT_EQ(Visible(kKVListDetails), sel != nullptr);
    if (sel) {
      cIJQWin* name = list->FindDescendantByID(kKVListNamePrice);
      ASSERT_NE(name, nullptr);
      // Finding the text at position 0 means the caption starts with it. The two blanks after the
      // name keep P1 from matching the caption of P12; the digits of the price are not compared.
      EXPECT_EQ(std::string(name->GetCaption().ToChar()).rfind(sel->name + "  \xC2\xA7", 0), 0u);
      EXPECT_EQ(Enabled(kKVListExport), sel->user);
    }
    EXPECT_EQ(Enabled(kKVListCopy), sel != nullptr);
    EXPECT_EQ(Enabled(kKVListChange), sel && sel->user);
    EXPECT_EQ(Enabled(kKVListDelete), sel && sel->user);
    std::set<std::string> files;
    // Hidden patterns and those of other filter words count too, since their files must stay on
    // disk whatever the list shows.
    for (const auto& m : model)
      if (m.user) files.insert(m.file);
    EXPECT_EQ(DownloadsOnDisk(), files);
  }

  // The model after the list was built anew (opened, filter clicked).
  void ModelRebuilt() {
    // A rebuilt list starts on its first page with its first entry selected. Expected reads word,
    // so a new filter word must be set before this call.
    const auto want = Expected();
    first = 0;
    page = 0;
    selected = want.empty() ? std::string() : want[0]->name;
  }

  void Step(size_t at) {
    // Taken before the action, so the tile case can look up what was on screen. These pointers
    // must not be used once the model has changed.
    const auto want = Expected();
    const size_t per = size_t(list->GetTilesPerPage());
    const size_t pages = (want.size() + per - 1) / per;
    const uint32 action = rng() % 11;
    std::string what;
    switch (action) {
      case 0:
      case 1: {  // next page
        what = "next";
        // Without the button the step does nothing, and Check then confirms that the screen stayed
        // put. Turning a page leaves the selection alone.
        if (Visible(kKVListNext)) {
          ClickAt(list->FindDescendantByID(kKVListNext));
          first += per;
          ++page;
        }
        break;
      }
      case 2: {  // previous page
        what = "previous";
        if (Visible(kKVListPrevious)) {
          ClickAt(list->FindDescendantByID(kKVListPrevious));
          // Both are unsigned, so the smaller is subtracted to keep first from wrapping below 0.
          first -= std::min(first, per);
          if (page > 0) --page;
        }
        break;
      }
      case 3:
      case 4: {  // a tile, shown or not
        const size_t n = rng() % list->GetTileCount();
        what = "tile " + std::to_string(n);
        if (TileShown(n)) {
          ClickAt(list->GetTile(n)->GetWindow());
        } else {
          // A hidden tile cannot be clicked, so its command goes straight to the list, which must
          // cope with a tile that has no entry.
          cJQWinMessage command(kWinMsgCommand, kKVButtonCommandSource, kKVListGrid + uint32(n), 0);
          list->ProcessMessage(&command);
          Pump();
        }
        // Tile 3 on page 2 stands for entry 3 + 2 * 12 = 27. An index past the end of the list
        // must leave the selection as it was.
        const size_t index = n + size_t(page) * per;
        if (index < want.size()) selected = want[index]->name;
        break;
      }
      case 5: {  // the scroll bar
        if (pages < 2) break;
        const sint32 p = sint32(rng() % pages);
        what = "scroll bar to " + std::to_string(p);
        list->GetScrollbar()->SetValue(p, true);
        Pump();
        if (p != page) {
          first = size_t(p) * per;
          page = p;
        }
        break;
      }
      case 6: {  // a filter
        const uint32 w = rng() % 3;
        what = std::string("filter ") + kWords[w];
        ClickAt(list->FindDescendantByID(kFilterIDs[w]));
        word = kWords[w];
        ModelRebuilt();
        EXPECT_EQ(controller.floorFilter, kFilterValues[w]);
        break;
      }
      case 7:
      case 8: {  // delete, confirmed or kept
        const bool yes = rng() % 3 != 0;
        what = yes ? "delete" : "delete kept";
        const sModelPattern* sel = selected.empty() ? nullptr : Find(selected);
        // The answer has to be waiting before the click, because the question comes up while the
        // click is handled. It is cleared afterwards so that an unused one cannot answer a later
        // question.
        answers.buttons = {yes ? kKVDialogButton2ID : kKVDialogButton1ID};
        const size_t asked = answers.texts.size();
        ClickAt(list->FindDescendantByID(kKVListDelete));
        answers.buttons.clear();
        // A question is expected only for a selected pattern of the user's; with nothing or a game
        // pattern selected the click must ask nothing.
        EXPECT_EQ(answers.texts.size(), asked + (sel && sel->user ? 1 : 0)) << what;
        if (!sel || !sel->user || !yes) break;
        // A copy, because sel points into model and erasing moves the elements it points to.
        const std::string file = sel->file;
        // Deleting one pattern removes its whole package, so its neighbours go too, even those
        // hidden or under another filter word.
        model.erase(std::remove_if(model.begin(), model.end(), [&](const sModelPattern& m) { return m.file == file; }),
                    model.end());
        const auto now = Expected();
        // The page stays while it still has an entry; otherwise the list returns to the first
        // page, not the one before. With 25 entries and first at 24, deleting one leaves 24, so
        // first becomes 0.
        if (first >= now.size()) {
          first = 0;
          page = 0;
        }
        selected = now.empty() ? std::string() : now[first]->name;
        break;
      }
      case 9: {  // an arrow of the scroll bar clicked
        if (pages < 2) break;
        const bool forward = rng() % 2 != 0;
        what = forward ? "scroll bar forward" : "scroll bar back";
        const cJQRect r = list->GetScrollbar()->GetWindow()->GetScreenAreaRef();
        // Three pixels inside either end of the bar lands on its arrow.
        Click(forward ? r.right - 3 : r.left + 3, (r.top + r.bottom) / 2);
        Pump();
        // At the first or last page the arrow must change nothing: back from page 0 gives -1,
        // clamped to 0.
        const sint32 p = std::clamp(page + (forward ? 1 : -1), 0, sint32(pages) - 1);
        if (p != page) {
          first = size_t(p) * per;
          page = p;
        }
        break;
      }
      default: {  // a new package saved into Downloads/, then the list read again
        what = "new package";
        ASSERT_NO_FATAL_FAILURE(WritePackage(true));
        catalog->Clear();
        catalog->Load();
        // Clicking the filter already in use rebuilds the list from the reloaded catalog without
        // changing the word: "tile" is index 1, so button 0xB204 is clicked.
        const uint32 w = uint32(std::find(std::begin(kWords), std::end(kWords), word) - std::begin(kWords));
        ClickAt(list->FindDescendantByID(kFilterIDs[w]));
        ModelRebuilt();
        break;
      }
    }
    Check("step " + std::to_string(at) + ": " + what);
  }

  // These three arrays run in parallel: one index gives the word, its button and the controller's
  // filter value. The random draws use % 3, so a new word needs those changed too.
  static constexpr const char* kWords[] = {"wood", "tile", "carpet"};
  static constexpr uint32 kFilterIDs[] = {0xB203, 0xB204, 0xB206};
  static constexpr sint32 kFilterValues[] = {10, 11, 13};

  std::mt19937 rng;
  std::vector<sModelPattern> model;
  std::string word = "wood";
  // first always equals page times the tiles per page; each branch of Step changes both together.
  size_t first = 0;
  sint32 page = 0;
  std::string selected;
  uint32 mnPackages = 0, mnPatterns = 0;
  cJQRefPtr<cKVFloorListWindow> list;
};

TEST_P(PatternListWalk, EveryStepShowsTheModelsPageSelectionAndFiles) {
  const uint32 packages = 30 + rng() % 30;
  for (uint32 i = 0; i < packages; ++i) ASSERT_NO_FATAL_FAILURE(WritePackage(rng() % 4 != 0));
  catalog->Clear();
  catalog->Load();
  controller.floorFilter = 10;  // "wood"
  // With no document set, the screen has to choose its own selection, which ModelRebuilt expects
  // to be the first entry.
  controller.document = nullptr;
  list = MakeScreen<cKVFloorListWindow>(kKVPatternModeFloorList);
  Pump();
  ASSERT_TRUE(list->IsListCreated());
  ASSERT_EQ(list->GetTilesPerPage(), 12);
  ModelRebuilt();
  ASSERT_NO_FATAL_FAILURE(Check("opened"));
  // Stops at the first failure, since from then on the model and the screen would disagree at each
  // step.
  for (size_t s = 0; s < 60 && !HasFailure(); ++s) ASSERT_NO_FATAL_FAILURE(Step(s));
}

// The end of Range is not included, so the seeds are 1 to 12.
INSTANTIATE_TEST_SUITE_P(Seeds, PatternListWalk, testing::Range(1u, 13u));

// The page scroll bar lies across the pager between the page buttons (as
// long as the layout draws it, not a square stub), and a click on either of
// its arrows turns the page, on the floor list and on the terrain-paint list.
using PatternListScrollbar = PatternListWalk;

// The alias gives this test a suite of its own, so its parameter picks the list, 0 for floors and
// 1 for terrain paint, rather than a seed for a walk.
TEST_P(PatternListScrollbar, SpansThePagerAndItsArrowsTurnThePage) {
  const bool terrain = GetParam() != 0;
  for (uint32 i = 0; i < 30; ++i) {
    sListPattern p;
    p.name = "S" + std::to_string(i);
    p.cost = i + 1;
    p.subsort = "wood";
    p.kind = terrain ? kEntryKindTerrainPaint : kEntryKindFloor;
    std::vector<sKVPackageRecord> records;
    AppendPatternRecords(p, 0x7D100000u | i, records);
    std::filesystem::create_directories(tree.Path("User/Downloads"));
    const std::string path = tree.Path("User/Downloads/bar_" + std::to_string(i) + ".package");
    ASSERT_TRUE(KVWriteNewPackageFile(path, records));
    ASSERT_TRUE(persist->OpenPackageFile(cJQString(path.c_str())));
  }
  catalog->Clear();
  catalog->Load();
  controller.floorFilter = 10;
  cJQRefPtr<cIJQWin> made;
  if (terrain)
    made = MakeScreen<cKVTerrainPaintListWindow>(kKVPatternModeTerrainList).get();
  else
    made = MakeScreen<cKVFloorListWindow>(kKVPatternModeFloorList).get();
  auto* screen = dynamic_cast<cKVPatternListWindow*>(made.get());
  ASSERT_NE(screen, nullptr);
  Pump();
  ASSERT_GE(screen->GetEntries().size(), 30u);
  cIJQWinScrollbar2* bar = screen->GetScrollbar();
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(bar->GetWindow()->IsVisible());
  const cJQRect r = bar->GetWindow()->GetScreenAreaRef();
  const cJQRect back = screen->FindDescendantByID(terrain ? kKVListTerrainPrevious : kKVListPrevious)->GetScreenAreaRef();
  const cJQRect next = screen->FindDescendantByID(terrain ? kKVListTerrainNext : kKVListNext)->GetScreenAreaRef();
  EXPECT_EQ(r.right - r.left, 344) << "the layout's length";
  // The same as left >= right on whole pixels: the bar may touch the button but not overlap it.
  EXPECT_GT(r.left, back.right - 1);
  EXPECT_LT(r.right, next.left + 1);
  // The pages of 30 entries start at 0, 12 and 24. Each direction is clicked once more than it can
  // move, to show that the bar stops at both ends.
  const struct {
    bool forward;
    size_t first;
    sint32 page;
  } clicks[] = {{true, 12, 1}, {true, 24, 2}, {true, 24, 2}, {false, 12, 1}, {false, 0, 0}, {false, 0, 0}};
  for (const auto& c : clicks) {
    Click(c.forward ? r.right - 3 : r.left + 3, (r.top + r.bottom) / 2);
    Pump();
    EXPECT_EQ(screen->GetFirstVisible(), c.first);
    EXPECT_EQ(screen->GetPage(), c.page);
  }
  // This screen is not kept in list, so TearDown would not drop it.
  DropScreen(made.get());
}

INSTANTIATE_TEST_SUITE_P(Lists, PatternListScrollbar, testing::Values(0u, 1u));

}  // namespace
