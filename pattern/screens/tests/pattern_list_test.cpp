// The pattern list screens on the UI test stack with the stand-in
// installation and pattern packages of our own in Downloads/: the floor list's
// order and filters, paging with the buttons and the scroll bar, the
// selection, entries whose packages are not the user's, delete, export
// and the terrain paints' order; and long seeded runs of the user's flows
// through the lists, the image picker and the editors, checked step by step
// against a model of the screens and of Downloads/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include "app/screens/KVImageImportDialog.h"
#include "app/screens/KVTileView.h"
#include "framework/core/JQCOM.h"
#include "framework/util/JQHash.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQMemoryStream.h"
#include "net/exchange/KVPackageFiles.h"
#include "pattern/KVPatternText.h"
#include "pattern/screens/KVPatternListWindow.h"
#include "pattern/screens/tests/PatternScreensTestStack.h"
#include "pattern/KVPatternExport.h"
#include "persist/KVNewPackageFile.h"
#include "persist/JQResourceManager.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/window/JQWinUtil.h"

using namespace nPatternScreensTest;

namespace {

class PatternLists : public testing::Test, protected cPatternScreensStack {
 protected:
  void SetUp() override {
    StartWorld();
    if (HasFatalFailure()) return;
    JQGetModuleCOMDirector()->RegisterClass(kClsidKVPackageFileWriter, &KVNewPackageFileWriter);
    registry.userFolder = tree.Path("User/Downloads");
    desktop = tree.Path("Desktop");
    setenv("XDG_DESKTOP_DIR", desktop.c_str(), 1);
  }
  void TearDown() override {
    for (auto& s : made) DropScreen(s.get());
    made.clear();
    unsetenv("XDG_DESKTOP_DIR");
    StopWorld();
  }

  template <class T>
  T* Make(sint32 mode, bool* created = nullptr) {
    cJQRefPtr<T> screen = MakeScreen<T>(mode, true, created);
    made.emplace_back(static_cast<cIJQWin*>(screen.get()));
    Pump();
    return screen.get();
  }
  void Drop(cIJQWin* screen) {
    for (auto it = made.begin(); it != made.end(); ++it)
      if (it->get() == screen) {
        cJQRefPtr<cIJQWin> hold = *it;
        made.erase(it);
        DropScreen(hold.get());
        return;
      }
  }
  bool Command(cIJQWin* screen, uint32 id) {
    cJQWinMessage command(kWinMsgCommand, kKVButtonCommandSource, id, 0);
    return screen->ProcessMessage(&command);
  }
  // A synthetic click in the middle of the window, and the messages pumped.
  void ClickOn(cIJQWin* window) {
    ASSERT_NE(window, nullptr);
    const cJQRect r = window->GetScreenAreaRef();
    Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    Pump();
    // The button's posted command goes out with the window manager's tick.
    Tick();
    Pump();
  }
  void ClickOn(cIJQWin* screen, uint32 id) { ClickOn(screen->FindDescendantByID(id)); }

  // Writes the pattern's package (entry, texts, texture, material) and
  // opens it; Reload() makes the catalogue read it.
  std::string Write(const sListPattern& p) {
    const uint32 n = ++mnWritten;
    std::vector<sKVPackageRecord> records;
    AppendPatternRecords(p, 0x7E000000u | n, records);
    std::filesystem::create_directories(tree.Path(p.folder));
    const std::string path = tree.Path(p.folder + "/pattern_" + std::to_string(n) + ".package");
    EXPECT_TRUE(KVWriteNewPackageFile(path, records));
    EXPECT_TRUE(persist->OpenPackageFile(cJQString(path.c_str())));
    registry.digests.insert(path);
    return path;
  }
  void Reload() {
    catalog->Clear();
    catalog->Load();
  }
  static std::vector<std::string> Names(const cKVPatternListWindow* list) {
    std::vector<std::string> out;
    for (const auto& e : list->GetEntries()) out.push_back(e->GetName());
    return out;
  }
  static bool TileVisible(cKVPatternListWindow* list, size_t n) {
    cIJQWin* button = list->GetTile(n) ? list->GetTile(n)->GetWindow() : nullptr;
    return button && button->GetParent() && button->GetParent()->IsVisible();
  }
  static size_t VisibleTiles(cKVPatternListWindow* list) {
    size_t count = 0;
    for (size_t n = 0; n < list->GetTileCount(); ++n) count += TileVisible(list, n) ? 1 : 0;
    return count;
  }
  static bool MarkerShown(cKVPatternListWindow* list, size_t n) {
    cIJQWin* tile = list->GetTile(n)->GetWindow()->GetParent();
    cIJQWin* marker = tile->FindChildByID(kKVTileMarkerID);
    return marker && marker->IsVisible();
  }
  cKVPatternCatalogEntry* Selected() { return dynamic_cast<cKVPatternCatalogEntry*>(controller.document.get()); }
  bool Enabled(cIJQWin* screen, uint32 id) {
    cIJQWin* w = screen->FindDescendantByID(id);
    return w && w->IsEnabled();
  }
  std::string TextOfControl(cIJQWin* screen, uint32 id) {
    cIJQWin* w = screen->FindDescendantByID(id);
    return w ? std::string(w->GetCaption().ToChar()) : std::string();
  }
  // Thirty floors of the "tile" filter in Downloads/, costs 1 to 30.
  void WriteThirtyTiles() {
    for (uint32 i = 1; i <= 30; ++i) {
      sListPattern p;
      p.name = "Tile " + std::to_string(i);
      p.cost = i;
      p.subsort = "tile";
      p.rgb = (i % 3 == 0) ? 0x0000FF : (i % 3 == 1) ? 0xFF0000 : 0x00FF00;
      Write(p);
    }
    Reload();
  }

  std::vector<cJQRefPtr<cIJQWin>> made;
  std::string desktop;
  uint32 mnWritten = 0;
};

TEST_F(PatternLists, TheFloorListShowsCatalogueEntriesCheapestFirstAndOthersLast) {
  Write({"Slate", 30, "stone"});
  Write({"Pine", 5, "wood"});
  Write({"Hidden", 20, "tile", false});
  Write({"Shag", 12, "carpet"});
  // A floor whose package is not the user's (it lies in the game's folder).
  Write({"Game cobble", 1, "stone", true, 0x00FF00, kEntryKindFloor, "Game/Res/Catalog"});
  Reload();
  auto* list = Make<cKVFloorListWindow>(kKVPatternModeFloorList);
  ASSERT_TRUE(list->IsListCreated());
  // Every shown floor; the complete ones by cost, then the others by cost
  // (the stand-in floor costs 10 and lies in the game's folder too).
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Pine", "Shag", "Slate", "Game cobble", "Stand-in stone floor"}));
  EXPECT_EQ(TextOfControl(list, kKVListTitle), "Floor Patterns");
  EXPECT_TRUE(nJQWinUtil::IsButtonToggledByID(list, kKVListTabFloors));
  EXPECT_FALSE(nJQWinUtil::IsButtonToggledByID(list, kKVListTabWalls));
  EXPECT_TRUE(nJQWinUtil::IsButtonToggledByID(list, 0xB209)) << "the filter \"all\"";
  EXPECT_TRUE(nJQWinUtil::IsChildVisibleByID(list, kKVListFloorGroup));
  EXPECT_FALSE(nJQWinUtil::IsChildVisibleByID(list, kKVListWallGroup));
  EXPECT_EQ(VisibleTiles(list), 5u);
  for (size_t n = 0; n < 5; ++n) EXPECT_EQ(MarkerShown(list, n), n < 3) << "tile " << n;

  // The stone filter, clicked: the stone floors only, and the filter outlives
  // the screen.
  ClickOn(list, 0xB202);
  EXPECT_EQ(controller.floorFilter, 9);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Slate", "Game cobble", "Stand-in stone floor"}));
  EXPECT_TRUE(nJQWinUtil::IsButtonToggledByID(list, 0xB202));
  EXPECT_FALSE(nJQWinUtil::IsButtonToggledByID(list, 0xB209));
  Drop(list);
  auto* again = Make<cKVFloorListWindow>(kKVPatternModeFloorList);
  EXPECT_EQ(Names(again), (std::vector<std::string>{"Slate", "Game cobble", "Stand-in stone floor"}));
  EXPECT_TRUE(nJQWinUtil::IsButtonToggledByID(again, 0xB202));
}

TEST_F(PatternLists, ThirtyEntriesMakeThreePagesOfTwelveTiles) {
  WriteThirtyTiles();
  controller.floorFilter = 11;  // "tile": the thirty floors only
  auto* list = Make<cKVFloorListWindow>(kKVPatternModeFloorList);
  ASSERT_EQ(list->GetEntries().size(), 30u);
  ASSERT_EQ(list->GetTilesPerPage(), 12);
  ASSERT_EQ(list->GetTileCount(), 12u);
  // Columns first: tile 1 beside tile 0, tile 4 below it.
  cIJQWin* t0 = list->GetTile(0)->GetWindow();
  EXPECT_GT(list->GetTile(1)->GetWindow()->GetScreenAreaRef().left, t0->GetScreenAreaRef().left);
  EXPECT_EQ(list->GetTile(4)->GetWindow()->GetScreenAreaRef().left, t0->GetScreenAreaRef().left);
  EXPECT_GT(list->GetTile(4)->GetWindow()->GetScreenAreaRef().top, t0->GetScreenAreaRef().top);
  EXPECT_EQ(t0->GetID(), kKVListGrid);
  EXPECT_EQ(list->GetTile(11)->GetWindow()->GetID(), kKVListGrid + 11);

  cIJQWinScrollbar2* bar = list->GetScrollbar();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->GetWindow()->IsVisible());
  sint32 value = -1, maximum = 0, range = 0;
  bar->GetMax(&maximum);
  bar->GetVisibleRange(&range);
  EXPECT_EQ(maximum, 3) << "three pages";
  EXPECT_EQ(range, 1);
  EXPECT_FALSE(nJQWinUtil::IsChildVisibleByID(list, kKVListPrevious));
  EXPECT_TRUE(nJQWinUtil::IsChildVisibleByID(list, kKVListNext));
  EXPECT_EQ(VisibleTiles(list), 12u);
  EXPECT_EQ(list->GetThumbnailCount(), 12u);

  struct sStep {
    uint32 button;
    size_t first;
    sint32 page;
    size_t tiles;
    bool previous, next;
  };
  const sStep steps[] = {{kKVListNext, 12, 1, 12, true, true},
                         {kKVListNext, 24, 2, 6, true, false},
                         {kKVListPrevious, 12, 1, 12, true, true}};
  for (const sStep& s : steps) {
    ClickOn(list, s.button);
    EXPECT_EQ(list->GetFirstVisible(), s.first);
    EXPECT_EQ(list->GetPage(), s.page);
    EXPECT_EQ(VisibleTiles(list), s.tiles);
    EXPECT_EQ(nJQWinUtil::IsChildVisibleByID(list, kKVListPrevious), s.previous);
    EXPECT_EQ(nJQWinUtil::IsChildVisibleByID(list, kKVListNext), s.next);
    bar->GetValue(&value);
    EXPECT_EQ(value, s.page);
  }
  EXPECT_EQ(list->GetThumbnailCount(), 12u + 12u + 6u + 12u);
  // The scroll bar moved to the last page, then to the first.
  bar->SetValue(2, true);
  Pump();
  EXPECT_EQ(list->GetFirstVisible(), 24u);
  EXPECT_EQ(list->GetPage(), 2);
  EXPECT_EQ(VisibleTiles(list), 6u);
  bar->SetValue(0, true);
  Pump();
  EXPECT_EQ(list->GetFirstVisible(), 0u);
  EXPECT_EQ(list->GetPage(), 0);
  // The scroll bar keeps to its pages.
  bar->SetValue(7, false);
  bar->GetValue(&value);
  EXPECT_EQ(value, 2);
}

TEST_F(PatternLists, OpeningSelectsTheFirstEntryAndATileMovesTheSelection) {
  WriteThirtyTiles();
  controller.floorFilter = 11;
  auto* list = Make<cKVFloorListWindow>(kKVPatternModeFloorList);
  ASSERT_EQ(list->GetTileCount(), 12u);
  ASSERT_EQ(Selected(), list->GetEntries()[0].get());
  EXPECT_TRUE(list->GetTile(0)->IsToggled());
  EXPECT_EQ(TextOfControl(list, kKVListNamePrice), "Tile 1  \xC2\xA7" "1");
  EXPECT_TRUE(Enabled(list, kKVListChange));
  EXPECT_TRUE(Enabled(list, kKVListDelete));
  EXPECT_TRUE(Enabled(list, kKVListExport));

  // The tiles' thumbnails on screen: tile 0 red, tile 1 green, tile 2 blue.
  Frame();
  auto colourAt = [&](size_t n) {
    cIJQWin* tile = list->GetTile(n)->GetWindow()->GetParent();
    const cJQRect r = tile->FindChildByID(kKVTileImageID)->GetScreenAreaRef();
    return At((r.left + r.right) / 2, (r.top + r.bottom) / 2) & 0xFFFFFF;
  };
  EXPECT_EQ(colourAt(0), 0xFF0000u);
  EXPECT_EQ(colourAt(1), 0x00FF00u);
  EXPECT_EQ(colourAt(2), 0x0000FFu);

  const uint32 thumbnails = list->GetThumbnailCount();
  ClickOn(list->GetTile(2)->GetWindow());
  EXPECT_EQ(Selected(), list->GetEntries()[2].get());
  EXPECT_TRUE(list->GetTile(2)->IsToggled());
  EXPECT_FALSE(list->GetTile(0)->IsToggled());
  EXPECT_EQ(list->GetThumbnailCount(), thumbnails) << "no thumbnail made again";
  EXPECT_EQ(TextOfControl(list, kKVListNamePrice), "Tile 3  \xC2\xA7" "3");
  cIJQWinTextEdit* description = Field(list, kKVListDescription);
  EXPECT_EQ(TextOf(description), "About Tile 3");
  // The description fits between the name and the lower window.
  const cJQRect d = description->GetWindow()->GetScreenAreaRef();
  EXPECT_EQ(d.top, list->FindDescendantByID(kKVListNamePrice)->GetScreenAreaRef().bottom + 5);
  EXPECT_EQ(d.bottom, list->FindDescendantByID(kKVListDescriptionFloor)->GetScreenAreaRef().top - 5);
  // A tile past the last entry of the last page selects nothing.
  ClickOn(list, kKVListNext);
  ClickOn(list, kKVListNext);
  EXPECT_EQ(Selected(), list->GetEntries()[2].get());
  cJQWinMessage late(kWinMsgCommand, kKVButtonCommandSource, kKVListGrid + 8, 0);
  list->ProcessMessage(&late);
  EXPECT_EQ(Selected(), list->GetEntries()[2].get());
  ClickOn(list->GetTile(5)->GetWindow());
  EXPECT_EQ(Selected(), list->GetEntries()[29].get());
}

// A filter that keeps no entry: no tile, no pager, no details, nothing
// selected, and every command that needs an entry does nothing.
TEST_F(PatternLists, AnEmptyListShowsNothingAndItsCommandsDoNothing) {
  WriteThirtyTiles();
  controller.floorFilter = 15;  // "poured": none of the floors
  auto* list = Make<cKVFloorListWindow>(kKVPatternModeFloorList);
  ASSERT_TRUE(list->GetEntries().empty());
  ASSERT_GT(list->GetTileCount(), 0u);
  auto emptyShown = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(VisibleTiles(list), 0u);
    EXPECT_EQ(Selected(), nullptr);
    EXPECT_FALSE(nJQWinUtil::IsChildVisibleByID(list, kKVListPrevious));
    EXPECT_FALSE(nJQWinUtil::IsChildVisibleByID(list, kKVListNext));
    EXPECT_FALSE(nJQWinUtil::IsChildVisibleByID(list, kKVListDetails));
    if (cIJQWinScrollbar2* bar = list->GetScrollbar()) {
      EXPECT_FALSE(bar->GetWindow()->IsVisible());
    }
    EXPECT_FALSE(Enabled(list, kKVListChange));
    EXPECT_FALSE(Enabled(list, kKVListCopy));
    EXPECT_FALSE(Enabled(list, kKVListDelete));
    EXPECT_EQ(list->GetFirstVisible(), 0u);
    EXPECT_EQ(list->GetPage(), 0);
  };
  emptyShown("opened");
  for (uint32 id : {uint32(kKVListGrid), uint32(kKVListGrid + 1), uint32(kKVListNext), uint32(kKVListPrevious), uint32(kKVListDelete), uint32(kKVListExport)}) {
    Command(list, id);
    emptyShown("after a command");
  }
  std::string path;
  EXPECT_FALSE(list->ExportSelected(path));
  EXPECT_TRUE(answers.texts.empty()) << "no question or notice";
  EXPECT_TRUE(controller.requested.empty());
  EXPECT_TRUE(registry.unregistered.empty());
}

TEST_F(PatternLists, AnEntryWhosePackageIsNotTheUsersCanOnlyBeCopied) {
  const std::string game = Write({"Game cobble", 1, "stone", true, 0x00FF00, kEntryKindFloor, "Game/Res/Catalog"});
  Reload();
  controller.floorFilter = 9;
  auto* list = Make<cKVFloorListWindow>(kKVPatternModeFloorList);
  ASSERT_EQ(Names(list), (std::vector<std::string>{"Game cobble", "Stand-in stone floor"}));
  ASSERT_EQ(Selected(), list->GetEntries()[0].get());
  EXPECT_FALSE(MarkerShown(list, 0));
  EXPECT_FALSE(Enabled(list, kKVListChange));
  EXPECT_FALSE(Enabled(list, kKVListDelete));
  EXPECT_FALSE(Enabled(list, kKVListExport));
  EXPECT_TRUE(Enabled(list, kKVListCopy));
  // Commands sent all the same change nothing and ask nothing.
  Command(list, kKVListDelete);
  std::string path;
  EXPECT_FALSE(list->ExportSelected(path));
  EXPECT_TRUE(answers.texts.empty());
  EXPECT_TRUE(std::filesystem::exists(game));
  EXPECT_TRUE(registry.unregistered.empty());
  // The copy opens the floor editor with edit flag 2.
  ClickOn(list, kKVListCopy);
  EXPECT_EQ(controller.value1, 2);
  EXPECT_EQ(controller.requested, std::vector<sint32>{kKVPatternModeFloorEditor});
}

TEST_F(PatternLists, OnlyTheThirdButtonOfTheQuestionDeletes) {
  // The question's middle button, a question that cannot be shown (no
  // UI-script manager: result 4) and the third button.
  struct sCase {
    uint32 button;
    bool shown;
    bool deletes;
  };
  for (const sCase& c : {sCase{kKVDialogButton1ID, true, false}, sCase{0, false, false},
                         sCase{kKVDialogButton2ID, true, true}}) {
    SCOPED_TRACE(c.button);
    // Each case's floor is the cheapest: the list opens with it selected.
    const std::string path = Write({"Doomed " + std::to_string(c.button), 10 - mnWritten, "brick"});
    Reload();
    controller.floorFilter = 12;  // "brick"
    controller.document = nullptr;
    auto* list = Make<cKVFloorListWindow>(kKVPatternModeFloorList);
    const size_t before = list->GetEntries().size();
    ASSERT_EQ(Selected()->GetName(), "Doomed " + std::to_string(c.button));
    answers.texts.clear();
    answers.buttons = {c.button};
    if (!c.shown) framework.UnregisterService(scripts);
    ClickOn(list, kKVListDelete);
    if (!c.shown) framework.RegisterService(scripts);
    answers.buttons.clear();
    ASSERT_EQ(answers.texts.size(), c.shown ? 1u : 0u);
    if (c.shown) {
      EXPECT_EQ(answers.texts[0], "Delete the selected pattern?");
    }
    EXPECT_EQ(std::filesystem::exists(path), !c.deletes);
    EXPECT_EQ(registry.digests.count(path), c.deletes ? 0u : 1u);
    EXPECT_EQ(list->GetEntries().size(), before - (c.deletes ? 1 : 0));
    if (c.deletes) {
      EXPECT_EQ(registry.unregistered, std::vector<std::string>{path});
      // The list shows what is left, the first entry selected.
      ASSERT_NE(Selected(), nullptr);
      EXPECT_EQ(Selected(), list->GetEntries()[0].get());
      tKVEntryList floors;
      catalog->GetFloorWallEntries(floors, 0);
      for (auto* e : floors) EXPECT_NE(e->GetName(), "Doomed " + std::to_string(c.button));
    }
    Drop(list);
  }
}

// A double click on delete: the second click's command comes while the first
// one's question waits. It asks no second question over the first, and the
// one pattern goes.
TEST_F(PatternLists, ADoubleClickOnDeleteAsksOnce) {
  cKeepAnswering keep;
  keep.stack = this;
  keep.winMgr = mgr;
  framework.JoinIdleList(&keep);
  const std::string path = Write({"Twice", 1, "brick"});
  const std::string other = Write({"Stays", 2, "brick"});
  Reload();
  controller.floorFilter = 12;  // "brick"
  auto* list = Make<cKVFloorListWindow>(kKVPatternModeFloorList);
  ASSERT_EQ(Selected()->GetName(), "Twice");
  answers.texts.clear();
  DoubleClickOn(list, kKVListDelete);
  EXPECT_EQ(answers.texts, std::vector<std::string>{"Delete the selected pattern?"});
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_EQ(Names(list), std::vector<std::string>{"Stays"});
  Drop(list);
  framework.LeaveIdleList(&keep);
}

TEST_F(PatternLists, ADeleteThatEmptiesTheLastPageShowsTheFirst) {
  for (uint32 i = 1; i <= 13; ++i) Write({"Poured " + std::to_string(i), i, "poured"});
  Reload();
  controller.floorFilter = 15;  // "poured"
  auto* list = Make<cKVFloorListWindow>(kKVPatternModeFloorList);
  ASSERT_EQ(list->GetEntries().size(), 13u);
  ClickOn(list, kKVListNext);
  ClickOn(list->GetTile(0)->GetWindow());
  ASSERT_EQ(Selected()->GetName(), "Poured 13");
  answers.buttons = {kKVDialogButton2ID};
  ClickOn(list, kKVListDelete);
  ASSERT_EQ(list->GetEntries().size(), 12u);
  EXPECT_EQ(list->GetFirstVisible(), 0u);
  EXPECT_EQ(list->GetPage(), 0);
  EXPECT_FALSE(nJQWinUtil::IsChildVisibleByID(list, kKVListNext));
  // A tile names the entry it shows.
  ClickOn(list->GetTile(1)->GetWindow());
  EXPECT_EQ(Selected()->GetName(), "Poured 2");
}

TEST_F(PatternLists, ADeleteTheCatalogueRefusesKeepsThePackageRegistered) {
  // A read-only package in Downloads/: the catalogue keeps the file, so the
  // registry must keep knowing it, and the list still shows the pattern.
  const std::string path = Write({"Kept slate", 3, "stone"});
  Reload();
  ASSERT_TRUE(JQSetFileAttributes(cJQString(path.c_str()), kJQAttrReadOnly, true));
  controller.floorFilter = 9;  // "stone"
  auto* list = Make<cKVFloorListWindow>(kKVPatternModeFloorList);
  const std::vector<std::string> before = Names(list);
  ASSERT_NE(Selected(), nullptr);
  ASSERT_EQ(Selected()->GetName(), "Kept slate");
  answers.buttons = {kKVDialogButton2ID};
  ClickOn(list, kKVListDelete);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(registry.unregistered.empty());
  EXPECT_EQ(registry.digests.count(path), 1u);
  EXPECT_EQ(Names(list), before);
  EXPECT_TRUE(Enabled(list, kKVListDelete));
  JQSetFileAttributes(cJQString(path.c_str()), kJQAttrReadOnly, false);
}

TEST_F(PatternLists, TheExportWritesAnExchangePackageWithTheRegistrysDigest) {
  const std::string package = Write({"Oak boards", 7, "wood"});
  Reload();
  controller.floorFilter = 10;
  auto* list = Make<cKVFloorListWindow>(kKVPatternModeFloorList);
  ASSERT_EQ(list->GetEntries().size(), 1u);
  auto type = [](const char* text) {
    return [text = std::string(text)](cIJQWin* dialog) {
      cIJQWinTextEdit* field = nullptr;
      for (auto [id, words] : {std::pair{kKVDialogField1ID, text}, std::pair{kKVDialogField2ID, std::string("Warm oak")}})
        if (cIJQWin* w = dialog->FindDescendantByID(id); w && w->QueryInterface(kIIDJQWinTextEdit, reinterpret_cast<void**>(&field))) {
          field->SetText(words.data(), uint32(words.size()), false);
          field->Release();
        }
    };
  };
  auto bytesOf = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  const std::string before = bytesOf(package);
  // The name is cleaned for a file name ("Oak: boards?" has two characters
  // a file name cannot hold); the export notice names the file.
  answers.fills = {type("Oak boards"), nullptr};
  answers.buttons = {kKVDialogButton2ID, kKVDialogButton2ID};
  ClickOn(list, kKVListExport);
  const std::string file = desktop + "/Oak boards.Qels2Pack";
  ASSERT_TRUE(std::filesystem::exists(file));
  // The package goes out as it is on disk, and the export leaves it so.
  EXPECT_TRUE(bytesOf(package) == before) << "the package changed on export";
  EXPECT_NE(bytesOf(file).find(before), std::string::npos) << "the exchange file holds the package's bytes";
  ASSERT_EQ(answers.texts.size(), 2u);
  EXPECT_NE(answers.texts[1].find(file), std::string::npos) << answers.texts[1];

  cJQRefPtr<cKVPackageFileReader> reader;
  reader.Attach(new cKVPackageFileReader());
  ASSERT_TRUE(reader->SetPath(file.c_str()));
  uint32 count = 0;
  ASSERT_TRUE(reader->GetFileCount(count));
  EXPECT_EQ(reader->GetPackageType().StdString(), "Floor");
  ASSERT_EQ(count, 1u);
  cJQString name, kind, description;
  uint32 length = 0, check[4] = {};
  bool hasCheck = false;
  ASSERT_TRUE(reader->GetFileInfo(0, &name, &length, &kind, &description, &hasCheck, check));
  EXPECT_EQ(kind.StdString(), "FloorPattern");
  EXPECT_EQ(description.StdString(), "Warm oak");
  EXPECT_EQ(length, uint32(std::filesystem::file_size(package)));
  const cKVGuid digest = cCountingRegistry::DigestOf(package);
  EXPECT_TRUE(hasCheck);
  EXPECT_EQ((std::vector<uint32>{check[0], check[1], check[2], check[3]}),
            (std::vector<uint32>{digest.d0, digest.d1, digest.d2, digest.d3}));
  // The package's segment is open again: the entry still reads.
  EXPECT_TRUE(CheckEntryPackages(list->GetEntries()[0].get(), nullptr, &registry));
  std::string again;

  // The same name again: the notice (4, 4) and the dialog once more, where
  // an empty name gets the notice (3, 4) and a new name goes through.
  answers.texts.clear();
  answers.fills = {type("Oak boards"), nullptr, type(""), nullptr, type("Oak: boards?"), nullptr};
  answers.buttons = {kKVDialogButton2ID, kKVDialogButton2ID, kKVDialogButton2ID,
                     kKVDialogButton2ID, kKVDialogButton2ID, kKVDialogButton2ID};
  ClickOn(list, kKVListExport);
  ASSERT_EQ(answers.texts.size(), 6u);
  EXPECT_EQ(answers.texts[1], "A file of that name exists already. Please choose another name.");
  EXPECT_EQ(answers.texts[3], "Please fill in every field and choose one button in every group.");
  EXPECT_NE(answers.texts[5].find(".Qels2Pack"), std::string::npos);
  size_t exports = 0;
  for (auto& e : std::filesystem::directory_iterator(desktop)) exports += e.path().extension() == ".Qels2Pack";
  EXPECT_EQ(exports, 2u);

  // Cancel writes nothing.
  answers.texts.clear();
  answers.fills = {type("Cancelled")};
  answers.buttons = {kKVDialogButton0ID};
  EXPECT_FALSE(list->ExportSelected(again));
  EXPECT_FALSE(std::filesystem::exists(desktop + "/Cancelled.Qels2Pack"));
}

TEST_F(PatternLists, AnExportOfAPackageThatCannotBeReadFailsAndWritesNothing) {
  // The package is damaged on disk after the list has read it. Cut short,
  // its later records can no longer be read whole: it has no content digest,
  // and an exchange file would carry a check value that is not the content's.
  // Gone, it cannot be packaged: an exchange file would hold no pattern.
  struct {
    const char* name;
    const char* subsort;
    uint32 filter;
    std::function<void(const std::string&)> damage;
  } const cases[] = {
      {"Cut short", "wood", 10,
       [](const std::string& p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2); }},
      {"Gone", "tile", 11, [](const std::string& p) { std::filesystem::remove(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& s : made) DropScreen(s.get());
    made.clear();
    const std::string package = Write({c.name, 7, c.subsort});
    Reload();
    controller.floorFilter = c.filter;
    auto* list = Make<cKVFloorListWindow>(kKVPatternModeFloorList);
    ASSERT_EQ(list->GetEntries().size(), 1u);
    c.damage(package);
    answers.texts.clear();
    answers.fills = {[name = std::string(c.name)](cIJQWin* dialog) {
                       cIJQWinTextEdit* field = nullptr;
                       for (auto [id, words] :
                            {std::pair{kKVDialogField1ID, name}, std::pair{kKVDialogField2ID, std::string("Damaged")}})
                         if (cIJQWin* w = dialog->FindDescendantByID(id);
                             w && w->QueryInterface(kIIDJQWinTextEdit, reinterpret_cast<void**>(&field))) {
                           field->SetText(words.data(), uint32(words.size()), false);
                           field->Release();
                         }
                     },
                     nullptr};
    answers.buttons = {kKVDialogButton2ID, kKVDialogButton2ID};
    std::string path;
    EXPECT_FALSE(list->ExportSelected(path));
    EXPECT_FALSE(std::filesystem::exists(desktop + "/" + c.name + ".Qels2Pack"));
    ASSERT_EQ(answers.texts.size(), 2u);
    EXPECT_EQ(answers.texts[1], KVPatternScreenText(4, 1).StdString());
  }
}

TEST_F(PatternLists, AnExportedFileNameHoldsNoLineBreakOrControlCharacter) {
  Write({"Oak boards", 7, "wood"});
  Reload();
  controller.floorFilter = 10;
  auto* list = Make<cKVFloorListWindow>(kKVPatternModeFloorList);
  ASSERT_EQ(list->GetEntries().size(), 1u);
  // The name field takes several lines: Enter types a line break into it,
  // and a paste brings whatever the clipboard holds.
  auto typed = [this](std::u16string name) {
    return [this, name](cIJQWin* dialog) {
      for (auto [id, words] : {std::pair{kKVDialogField1ID, name}, std::pair{kKVDialogField2ID, std::u16string(u"Warm")}}) {
        mgr->SetFocus(dialog->FindDescendantByID(id));
        Type(words);
        Pump();
      }
    };
  };
  auto pasted = [](std::string name) {
    return [name](cIJQWin* dialog) {
      cIJQWinTextEdit* field = nullptr;
      for (auto [id, words] : {std::pair{kKVDialogField1ID, name}, std::pair{kKVDialogField2ID, std::string("Warm")}})
        if (cIJQWin* w = dialog->FindDescendantByID(id);
            w && w->QueryInterface(kIIDJQWinTextEdit, reinterpret_cast<void**>(&field))) {
          field->SetText(words.data(), uint32(words.size()), true);
          field->Release();
        }
    };
  };
  struct {
    std::function<void(cIJQWin*)> fill;
    const char* file;
  } const cases[] = {
      {typed(u"Oak\rboards"), "Oakboards.Qels2Pack"},
      {pasted("Two\r\nlines\x01\x7F"), "Twolines.Qels2Pack"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    answers.texts.clear();
    answers.fills = {c.fill};
    answers.buttons = {kKVDialogButton2ID, kKVDialogButton0ID};
    std::string path;
    EXPECT_TRUE(list->ExportSelected(path));
    EXPECT_EQ(path, desktop + "/" + c.file);
    EXPECT_TRUE(std::filesystem::exists(desktop + "/" + c.file));
  }
  // A name of nothing but a line break is no name: the notice (3, 4), and
  // the dialog again.
  answers.texts.clear();
  answers.fills = {typed(u"\r"), nullptr, nullptr};
  answers.buttons = {kKVDialogButton2ID, kKVDialogButton2ID, kKVDialogButton0ID};
  std::string path;
  EXPECT_FALSE(list->ExportSelected(path));
  ASSERT_EQ(answers.texts.size(), 3u);
  EXPECT_EQ(answers.texts[1], "Please fill in every field and choose one button in every group.");
  for (auto& e : std::filesystem::directory_iterator(desktop)) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(std::count_if(name.begin(), name.end(), [](char ch) { return uint8(ch) < 32 || ch == 0x7F; }), 0)
        << name;
  }
  size_t exports = 0;
  for (auto& e : std::filesystem::directory_iterator(desktop)) exports += e.path().extension() == ".Qels2Pack";
  EXPECT_EQ(exports, 2u);
}

TEST_F(PatternLists, AnExportWhoseDialogCannotBeShownEnds) {
  Write({"Oak boards", 7, "wood"});
  Reload();
  controller.floorFilter = 10;
  auto* list = Make<cKVFloorListWindow>(kKVPatternModeFloorList);
  ASSERT_EQ(list->GetEntries().size(), 1u);
  // Without the UI-script manager no dialog can be shown: the export ends
  // (it does not ask again for ever) and writes nothing.
  framework.UnregisterService(scripts);
  std::string path;
  EXPECT_FALSE(list->ExportSelected(path));
  framework.RegisterService(scripts);
  EXPECT_FALSE(std::filesystem::exists(desktop) && !std::filesystem::is_empty(desktop));
}

TEST_F(PatternLists, ACreateWithoutTheUIScriptManagerFails) {
  // Without the manager the screen's script gives no grid either.
  framework.UnregisterService(scripts);
  controller.mode = kKVPatternModeFloorList;
  cJQRefPtr<cKVFloorListWindow> list(new cKVFloorListWindow(&controller));
  EXPECT_FALSE(list->Create());
  framework.RegisterService(scripts);
  EXPECT_EQ(list->GetTileCount(), 0u);
  list->Destroy();
}

TEST_F(PatternLists, TerrainPaintsAreOrderedByNameWithoutCaseThenByKey) {
  Write({"moss", 1, "", true, 0x00FF00, kEntryKindTerrainPaint});
  Write({"Clover", 1, "", true, 0x00FF00, kEntryKindTerrainPaint});
  Write({"Moss", 1, "", true, 0x00FF00, kEntryKindTerrainPaint});
  Write({"Bare", 1, "", false, 0x00FF00, kEntryKindTerrainPaint});
  Reload();
  auto* list = Make<cKVTerrainPaintListWindow>(kKVPatternModeTerrainList);
  ASSERT_TRUE(list->IsListCreated());
  // Shown only; the stand-in grass lies in the game's folder: last.
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Clover", "moss", "Moss", "Stand-in grass"}));
  EXPECT_LT(list->GetEntries()[1]->GetKey().mnGroup, list->GetEntries()[2]->GetKey().mnGroup);
  EXPECT_EQ(TextOfControl(list, kKVListTitle), "Terrain Paints");
  EXPECT_TRUE(nJQWinUtil::IsChildVisibleByID(list, kKVListTerrainGroup));
  EXPECT_FALSE(nJQWinUtil::IsChildVisibleByID(list, kKVListPager));
  EXPECT_EQ(VisibleTiles(list), 4u);
  // A terrain paint's price is 1 whatever its texts say.
  EXPECT_EQ(TextOfControl(list, kKVListNamePrice), "Clover  \xC2\xA7" "1");

  // The order is total: equal names compare by key, and nothing is before itself.
  const auto& e = list->GetEntries();
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_FALSE(KVTerrainPaintBefore(e[i].get(), e[i].get()));
    for (size_t j = i + 1; j < e.size(); ++j) {
      EXPECT_TRUE(KVTerrainPaintBefore(e[i].get(), e[j].get()) != KVTerrainPaintBefore(e[j].get(), e[i].get()));
    }
  }
}

TEST_F(PatternLists, TheTabsAndBackButtonAskForTheirScreens) {
  auto* list = Make<cKVFloorListWindow>(kKVPatternModeFloorList);
  for (uint32 id : {kKVListTabWalls, kKVListTabRoofs, kKVListTabTerrain, kKVListBack}) ClickOn(list, id);
  EXPECT_EQ(controller.requested, (std::vector<sint32>{2, 4, 5, 1}));
  auto* roofs = Make<cKVRoofListWindow>(kKVPatternModeRoofList);
  controller.requested.clear();
  Command(roofs, kKVListNew);
  EXPECT_EQ(controller.requested, std::vector<sint32>{kKVPatternModeRoofViewer});
  EXPECT_EQ(Selected(), nullptr);
}

}  // namespace

namespace {

// The export's step after writing, reached directly.
class cReopeningList final : public cKVFloorListWindow {
 public:
  using cKVFloorListWindow::cKVFloorListWindow;
  using cKVFloorListWindow::ReopenSegment;
};

TEST_F(PatternLists, APackageThatCannotBeOpenedAgainLeavesTheCatalogue) {
  const std::string path = Write({"Oak boards", 7, "wood"});
  Reload();
  controller.floorFilter = 10;
  auto* list = Make<cReopeningList>(kKVPatternModeFloorList);
  ASSERT_EQ(list->GetEntries().size(), 1u);
  const cJQResourceKey key = list->GetEntries()[0]->GetKey();
  cJQDBSegment* found = nullptr;
  ASSERT_TRUE(persist->FindSegmentWithKey(key, &found));
  cJQRefPtr<cJQDBSegment> segment;
  segment.Attach(found);

  // Open again as it was: the entry stays.
  segment->Close();
  EXPECT_TRUE(list->ReopenSegment(segment.get(), key));
  EXPECT_EQ(list->GetEntries().size(), 1u);

  // The file gone while the segment was closed: the segment leaves the
  // resource manager and the catalogue and the list no longer hold the entry.
  segment->Close();
  std::filesystem::rename(path, path + ".away");
  EXPECT_FALSE(list->ReopenSegment(segment.get(), key));
  cJQDBSegment* again = nullptr;
  EXPECT_FALSE(persist->FindSegmentWithKey(key, &again) && again);
  if (again) again->Release();
  EXPECT_TRUE(list->GetEntries().empty());
  tKVEntryList floors;
  catalog->GetFloorWallEntries(floors, 0);
  for (auto* e : floors) EXPECT_NE(e->GetName(), "Oak boards");
}

}  // namespace

namespace {

// Lists of many patterns, as a Downloads/ folder of thousands of packages
// gives them: names that sort oddly, equal costs, hidden entries and
// packages that are not the user's. Each list is compared with a plain
// model of its order, paged to both ends and cut at both ends.
class ManyPatterns : public PatternLists {
 protected:
  // `count` patterns of the kind, `perPackage` to a package. With `mixed`
  // every third package lies outside the user's folder, every seventeenth
  // pattern is hidden and the filter words vary; else every pattern shows
  // under the filter "tile".
  void WriteMany(sint32 kind, uint32 count, uint32 perPackage, bool mixed) {
    static const char* const kNames[] = {"Tile 10", "Tile 9", "tile 9", "\xC3\x89" "clat", "eclat", "Z\xC3\xA8" "bre",
                                         "",        " ",      "\t",     "Same",            "Same",  "\xC3\x89" "CLAT",
                                         "10",      "9",      "a",      "A"};
    static const char* const kWords[] = {"tile", "wood", "Tile", "tile"};
    std::vector<sKVPackageRecord> records;
    uint32 packages = 0;
    bool user = true;
    auto flush = [&] {
      if (records.empty()) return;
      const std::string folder = user ? "User/Downloads" : "Game/Res/Catalog";
      std::filesystem::create_directories(tree.Path(folder));
      const std::string path = tree.Path(folder + "/many_" + std::to_string(++mnPackages) + ".package");
      ++packages;
      ASSERT_TRUE(KVWriteNewPackageFile(path, records));
      ASSERT_TRUE(persist->OpenPackageFile(cJQString(path.c_str())));
      records.clear();
    };
    for (uint32 i = 0; i < count; ++i) {
      if (i % perPackage == 0) {
        ASSERT_NO_FATAL_FAILURE(flush());
        user = !mixed || packages % 3 != 2;
      }
      sListPattern p;
      p.kind = kind;
      p.name = kNames[i % std::size(kNames)];
      const uint32 costs[] = {5, 0, 5, 0xFFFFFFFFu, 7, 5, 1};
      p.cost = costs[(i * 7919u) % std::size(costs)];
      p.subsort = mixed ? kWords[i % std::size(kWords)] : "tile";
      p.show = !mixed || i % 17 != 16;
      const uint32 group = 0x7C000000u | (++mnWritten);
      AppendPatternRecords(p, group, records);
      if (user) userGroups.insert(group);
    }
    ASSERT_NO_FATAL_FAILURE(flush());
    Reload();
  }
  // The list a plain reading of the rules gives: the catalogue's entries of
  // the kind (in its instance order), kept by the filter, the user's own
  // first, each part in the kind's order.
  std::vector<cKVPatternCatalogEntry*> Model(sint32 kind, const std::string& word) {
    tKVEntryList list;
    if (kind == kEntryKindFloor) catalog->GetFloorWallEntries(list, 0);
    if (kind == kEntryKindWall) catalog->GetFloorWallEntries(list, 1);
    if (kind == kEntryKindRoof) catalog->GetRoofEntries(list);
    if (kind == kEntryKindTerrainPaint) catalog->GetTerrainPaintEntries(list);
    auto fold = [](const std::string& s) {
      std::string out = s;
      for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      return out;
    };
    auto before = [&](cKVPatternCatalogEntry* a, cKVPatternCatalogEntry* b) {
      if (kind != kEntryKindTerrainPaint) return a->GetCost() < b->GetCost();
      const std::string fa = fold(a->GetName()), fb = fold(b->GetName());
      if (fa != fb)
        return std::lexicographical_compare(fa.begin(), fa.end(), fb.begin(), fb.end(),
                                            [](char x, char y) { return uint8(x) < uint8(y); });
      const cJQResourceKey ka = a->GetKey(), kb = b->GetKey();
      return std::tie(ka.mnType, ka.mnGroup, ka.mnInstance) < std::tie(kb.mnType, kb.mnGroup, kb.mnInstance);
    };
    std::vector<cKVPatternCatalogEntry*> mine, others;
    for (auto* e : list) {
      if (kind == kEntryKindFloor || kind == kEntryKindWall) {
        auto* fw = dynamic_cast<cKVFloorWallCatalogEntry*>(e);
        if (!fw->mnShowInCatalog || (word != "all" && fw->msSubsort != word)) continue;
      }
      if (auto* t = dynamic_cast<cKVTerrainPaintCatalogEntry*>(e); t && !t->mnShowInCatalog) continue;
      (kind != kEntryKindRoof && userGroups.count(e->GetKey().mnGroup) ? mine : others).push_back(e);
    }
    std::stable_sort(mine.begin(), mine.end(), before);
    std::stable_sort(others.begin(), others.end(), before);
    mine.insert(mine.end(), others.begin(), others.end());
    return mine;
  }
  static std::vector<cKVPatternCatalogEntry*> Shown(const cKVPatternListWindow* list) {
    std::vector<cKVPatternCatalogEntry*> out;
    for (const auto& e : list->GetEntries()) out.push_back(e.get());
    return out;
  }
  static size_t OpenFiles() {
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator(); ++it)
      ++n;
    return n;
  }
  // The page shown agrees with itself: first visible on a page boundary,
  // the page number and the scroll bar naming it, the tiles showing the
  // entries from first visible on, and each tile selecting its entry.
  void CheckPage(cKVPatternListWindow* list, uint32 previousID, uint32 nextID) {
    const size_t size = list->GetEntries().size(), per = size_t(list->GetTilesPerPage());
    ASSERT_GT(per, 0u);
    const size_t first = list->GetFirstVisible();
    ASSERT_LT(first, std::max<size_t>(size, 1));
    EXPECT_EQ(first % per, 0u);
    EXPECT_EQ(size_t(list->GetPage()), first / per);
    const size_t shown = std::min(per, size - first);
    EXPECT_EQ(VisibleTiles(list), shown);
    EXPECT_EQ(list->GetLastShown(), first + shown);
    EXPECT_EQ(nJQWinUtil::IsChildVisibleByID(list, previousID), first != 0);
    EXPECT_EQ(nJQWinUtil::IsChildVisibleByID(list, nextID), first + shown < size);
    const size_t pages = (size + per - 1) / per;
    if (cIJQWinScrollbar2* bar = list->GetScrollbar(); bar && pages > 1) {
      sint32 value = -1, maximum = -1;
      bar->GetValue(&value);
      bar->GetMax(&maximum);
      EXPECT_EQ(size_t(maximum), pages);
      EXPECT_EQ(size_t(value), first / per);
    }
    ASSERT_NE(Selected(), nullptr);
    cJQRefPtr<cIJQUnknown> keep = controller.document;
    for (size_t n : {size_t(0), shown - 1}) {
      Command(list, kKVListGrid + uint32(n));
      EXPECT_EQ(Selected(), list->GetEntries()[first + n].get()) << "tile " << n;
      EXPECT_TRUE(list->GetTile(n)->IsToggled());
    }
    if (shown < per) {
      Command(list, kKVListGrid + uint32(shown));
      EXPECT_EQ(Selected(), list->GetEntries()[first + shown - 1].get()) << "a tile past the end";
    }
    controller.document = keep;
  }
  std::set<uint32> userGroups;
  uint32 mnPackages = 0;
};

struct sManyCase {
  sint32 kind, mode;
  const char* word;
  uint32 count;  // entries of the list; 0: the large list
};

class ManyPatternLists : public ManyPatterns, public testing::WithParamInterface<sManyCase> {};

// The list of every size (1, 2, a page less one, a page, a page and one,
// and a large one) of every kind: the model's order, each pattern once,
// both ends reached with the buttons and the scroll bar, and a delete at
// each end leaving the list and its pages consistent. The large list holds
// 1000 patterns (JQ_MANY_PATTERNS sets another number): floors one to a
// package, the other kinds in packages of 50.
TEST_P(ManyPatternLists, MatchTheModelPageToBothEndsAndStayConsistentWhenCut) {
  const sManyCase k = GetParam();
  const char* big = std::getenv("JQ_MANY_PATTERNS");
  const uint32 count = k.count ? k.count : big ? uint32(std::atoi(big)) : 1000u;
  const bool many = count > 100;
  // The stand-in grass is a terrain paint of the list too.
  const uint32 written = count - (k.kind == kEntryKindTerrainPaint && !many ? 1 : 0);
  // The large floor list comes from as many packages as patterns.
  const uint32 perPackage = many && k.kind != kEntryKindFloor ? 50 : 1;
  if (written) {
    ASSERT_NO_FATAL_FAILURE(WriteMany(k.kind, written, perPackage, many));
  }
  controller.floorFilter = 11;  // "tile"
  controller.wallFilter = 6;    // "tile"
  controller.document = nullptr;
  const size_t files = OpenFiles();
  cKVPatternListWindow* list = nullptr;
  if (k.kind == kEntryKindFloor) list = Make<cKVFloorListWindow>(k.mode);
  if (k.kind == kEntryKindWall) list = Make<cKVWallListWindow>(k.mode);
  if (k.kind == kEntryKindRoof) list = Make<cKVRoofListWindow>(k.mode);
  if (k.kind == kEntryKindTerrainPaint) list = Make<cKVTerrainPaintListWindow>(k.mode);
  const bool terrain = k.kind == kEntryKindTerrainPaint;
  const uint32 previousID = terrain ? kKVListTerrainPrevious : kKVListPrevious;
  const uint32 nextID = terrain ? kKVListTerrainNext : kKVListNext;
  std::vector<cKVPatternCatalogEntry*> want = Model(k.kind, k.word);
  ASSERT_EQ(Shown(list), want);
  if (!many) {
    ASSERT_EQ(want.size(), count);
  }
  // The small sizes lie around one page.
  ASSERT_EQ(list->GetTilesPerPage(), 12);
  std::set<cKVPatternCatalogEntry*> once(want.begin(), want.end());
  EXPECT_EQ(once.size(), want.size()) << "an entry listed twice";
  EXPECT_EQ(Selected(), want[0]);
  ASSERT_NO_FATAL_FAILURE(CheckPage(list, previousID, nextID));

  // To the last page with the button, and back with the button.
  const size_t per = size_t(list->GetTilesPerPage());
  const size_t pages = (want.size() + per - 1) / per;
  size_t steps = 0;
  while (nJQWinUtil::IsChildVisibleByID(list, nextID) && steps < pages) {
    Command(list, nextID);
    ++steps;
  }
  EXPECT_EQ(steps, pages - 1);
  EXPECT_EQ(list->GetFirstVisible(), (pages - 1) * per);
  ASSERT_NO_FATAL_FAILURE(CheckPage(list, previousID, nextID));
  // The last entry selected, then back to the start.
  Command(list, kKVListGrid + uint32(want.size() - 1 - (pages - 1) * per));
  EXPECT_EQ(Selected(), want.back());
  for (size_t s = 0; s < steps; ++s) Command(list, previousID);
  EXPECT_EQ(list->GetFirstVisible(), 0u);
  ASSERT_NO_FATAL_FAILURE(CheckPage(list, previousID, nextID));
  // The scroll bar to the last page and to the first.
  if (cIJQWinScrollbar2* bar = list->GetScrollbar(); bar && pages > 1) {
    bar->SetValue(sint32(pages - 1), true);
    Pump();
    EXPECT_EQ(list->GetFirstVisible(), (pages - 1) * per);
    ASSERT_NO_FATAL_FAILURE(CheckPage(list, previousID, nextID));
    bar->SetValue(0, true);
    Pump();
    EXPECT_EQ(list->GetFirstVisible(), 0u);
  }
  EXPECT_EQ(OpenFiles(), files) << "files left open by paging";

  // Cut at both ends: the first entry, then the last of the user's own.
  for (bool last : {false, true}) {
    std::vector<cKVPatternCatalogEntry*> now = Shown(list);
    size_t at = 0;
    if (last) {
      at = now.size();
      while (at > 0 && !userGroups.count(now[at - 1]->GetKey().mnGroup)) --at;
      if (at == 0) break;
      --at;
    }
    if (!userGroups.count(now[at]->GetKey().mnGroup)) break;
    const size_t page = at / per;
    if (cIJQWinScrollbar2* bar = list->GetScrollbar(); bar && page != size_t(list->GetPage())) {
      bar->SetValue(sint32(page), true);
      Pump();
    }
    ASSERT_EQ(list->GetFirstVisible(), page * per);
    Command(list, kKVListGrid + uint32(at - page * per));
    ASSERT_EQ(Selected(), now[at]);
    const cJQResourceKey goneKey = now[at]->GetKey();
    const uint32 gone = goneKey.mnGroup;
    const size_t before = now.size();
    now.clear();  // the delete releases the entries
    answers.buttons = {kKVDialogButton2ID};
    Command(list, kKVListDelete);
    answers.buttons.clear();
    // The whole package went: every entry of its groups, nothing else.
    cJQDBSegment* found = nullptr;
    EXPECT_FALSE(persist->FindSegmentWithKey(goneKey, &found) && found);
    if (found) found->Release();
    std::vector<cKVPatternCatalogEntry*> after = Model(k.kind, k.word);
    EXPECT_EQ(Shown(list), after);
    for (auto* e : after) EXPECT_NE(e->GetKey().mnGroup, gone);
    EXPECT_LT(after.size(), before);
    EXPECT_GE(after.size() + perPackage, before);
    if (after.empty()) break;
    ASSERT_NO_FATAL_FAILURE(CheckPage(list, previousID, nextID));
    EXPECT_EQ(Selected(), list->GetEntries()[list->GetFirstVisible()].get());
  }
  EXPECT_LE(OpenFiles(), files) << "files left open by deleting";
  Drop(list);
}

std::vector<sManyCase> ManyCases() {
  std::vector<sManyCase> out;
  for (const sManyCase& k : {sManyCase{kEntryKindFloor, kKVPatternModeFloorList, "tile", 0},
                             sManyCase{kEntryKindWall, kKVPatternModeWallList, "tile", 0},
                             sManyCase{kEntryKindRoof, kKVPatternModeRoofList, "", 0},
                             sManyCase{kEntryKindTerrainPaint, kKVPatternModeTerrainList, "", 0}})
    for (uint32 count : {1u, 2u, 11u, 12u, 13u, 0u}) out.push_back({k.kind, k.mode, k.word, count});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Sizes, ManyPatternLists, testing::ValuesIn(ManyCases()),
                         [](const testing::TestParamInfo<sManyCase>& info) {
                           return "Kind" + std::to_string(info.param.kind) + "_" +
                                  (info.param.count ? std::to_string(info.param.count) : std::string("Large"));
                         });

// ---- The user's flows ---------------------------------------------------------------------------
// Long seeded runs of what a user does on the list and editor screens, made
// of clicks, typing and keys through the headless display, every modal dialog
// answered from inside its own loop. The test switches screens as the main
// window does. After each step the screens (read back through their
// controls) and Downloads/ are compared with a plain model of what the user
// should see and what should be on disk.

// A dialog as the user met it.
struct sMetDialog {
  cIJQWin* window = nullptr;
  std::string text;
  uint32 depth = 0;   // modal loops already running when it opened
  bool ended = false;
  sint32 answer = -1;  // the button clicked (0 to 2), -1 none
  uint32 frames = 0;
};

class cDialogWatch final : public cIJQValueMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool DoMessage(cJQValueMessage* message) override {
    if (!message) return false;
    auto* window = reinterpret_cast<cIJQWin*>(message->mnWord2);
    if (message->mnType == kMsgModalBegin) {
      sMetDialog d;
      d.window = window;
      cIJQWin* text = window ? window->FindDescendantByID(kKVDialogTextID) : nullptr;
      d.text = text ? std::string(text->GetCaption().ToChar()) : std::string();
      d.depth = uint32(message->mnWord3);
      met->push_back(d);
    } else if (message->mnType == kMsgModalEnd) {
      for (auto it = met->rbegin(); it != met->rend(); ++it)
        if (it->window == window && !it->ended) {
          it->ended = true;
          break;
        }
    }
    return false;
  }
  std::vector<sMetDialog>* met = nullptr;
};

// Runs the user's hand on the open dialog at each pass of its loop.
class cDialogHand final : public cJQSystemService {
 public:
  cDialogHand() : cJQSystemService(0x7E5701B1, 0) {}
  bool Idle(uint32) override {
    if (act) act();
    return true;
  }
  std::function<void()> act;
};

class UserFlows : public PatternLists, public testing::WithParamInterface<uint32> {
 protected:
  struct sPkg {
    sint32 kind = kEntryKindFloor;
    std::string name, price, description, subsort;
    sint32 category = -1, sound = -1, tiling = 0;
  };
  struct sEditor {
    std::string name, price, description;
    sint32 category = -1, sound = -1, tiling = 0;
    bool image = false;
    sint32 editFlag = 0;
    std::string replaces;  // the Downloads/ file a change replaces
    uint32 focus = 0;      // the field with the keyboard focus (0 none)
  };
  enum ePickerPlan { kPickCancel, kPickEscape, kPickGood, kPickGoodEnter, kPickBad, kPickBadEnter, kPickGoodThenBad,
                     kPickNothingEnter, kPickGoodDouble, kPickPlans };

  void SetUp() override {
    PatternLists::SetUp();
    if (HasFatalFailure()) return;
    JQGetModuleCOMDirector()->RegisterClass(kCLSIDKVTileView, &KVNewTileView);
    valueServer->RemoveListener(&answers, kMsgModalBegin);
    watch.met = &met;
    valueServer->AddListener(&watch, kMsgModalBegin);
    valueServer->AddListener(&watch, kMsgModalEnd);
    hand->act = [this] { Hand(); };
    framework.JoinIdleList(hand.get());
    rng.seed(GetParam());
    // The pictures of the three folders new patterns start in: two good
    // ones, one that is no picture and one too large for a pattern.
    for (uint16 kind : {uint16(4), uint16(5), uint16(6)}) {
      const std::string folder = tree.Path("User/" + KVPatternPickFolder(kind));
      std::filesystem::create_directories(folder);
      for (const char* name : {"good.bmp", "Other Good.BMP"}) {
        std::vector<uint8> px(16 * 16 * 4);
        for (size_t i = 0; i < px.size(); ++i) px[i] = uint8(i * 7 + kind);
        ASSERT_TRUE(JQImageWritePixels32((folder + "/" + name).c_str(), px.data(), 16, 16, false));
      }
      std::ofstream(folder + "/bad.bmp", std::ios::binary) << "BM this is no picture";
    }
    // The user's own patterns to start with.
    const struct {
      sint32 kind;
      const char* name;
      uint32 cost;
      const char* subsort;
    } seeds[] = {{kEntryKindFloor, "Seed oak", 5, "wood"},       {kEntryKindFloor, "Seed slate", 9, "stone"},
                 {kEntryKindFloor, "Seed rug", 2, "carpet"},     {kEntryKindWall, "Seed brick", 4, "brick"},
                 {kEntryKindWall, "Seed paper", 6, "wallpaper"}, {kEntryKindTerrainPaint, "Seed moss", 1, ""},
                 {kEntryKindTerrainPaint, "Seed sand", 1, ""}};
    for (const auto& s : seeds) {
      sListPattern p;
      p.name = s.name;
      p.cost = s.cost;
      p.subsort = s.subsort;
      p.kind = s.kind;
      const std::string path = Write(p);
      sPkg pkg;
      pkg.kind = s.kind;
      pkg.name = s.name;
      pkg.price = std::to_string(s.cost);
      pkg.description = std::string("About ") + s.name;
      pkg.subsort = s.subsort;
      pkg.category = s.kind == kEntryKindFloor ? FloorCategoryOf(s.subsort) : WallCategoryOf(s.subsort);
      pkg.sound = s.kind == kEntryKindFloor ? 8 : 3;
      pkg.tiling = 1;
      disk[std::filesystem::path(path).filename().string()] = pkg;
    }
    Reload();
  }
  void TearDown() override {
    framework.LeaveIdleList(hand.get());
    if (valueServer) {
      valueServer->RemoveListener(&watch, kMsgModalBegin);
      valueServer->RemoveListener(&watch, kMsgModalEnd);
    }
    if (screen) DropScreen(screen.get());
    screen = nullptr;
    PatternLists::TearDown();
  }

  static sint32 FloorCategoryOf(const std::string& word) {
    for (sint32 v : {10, 14, 13, 12, 9, 11, 15, 17})
      if (word == KVFloorCategoryWord(v)) return v;
    return 16;
  }
  static sint32 WallCategoryOf(const std::string& word) {
    for (sint32 v = 0; v < 8; ++v)
      if (word == KVWallCategoryWord(v)) return v;
    return 8;
  }
  static bool IsList(sint32 mode) { return mode >= kKVPatternModeWallList && mode <= kKVPatternModeTerrainList; }
  static bool IsEditor(sint32 mode) {
    return mode == kKVPatternModeWallEditor || mode == kKVPatternModeFloorEditor || mode == kKVPatternModeTerrainEditor;
  }
  static sint32 KindOfMode(sint32 mode) {
    switch (mode) {
      case kKVPatternModeWallList:
      case kKVPatternModeWallEditor:
        return kEntryKindWall;
      case kKVPatternModeFloorList:
      case kKVPatternModeFloorEditor:
        return kEntryKindFloor;
      case kKVPatternModeRoofList:
      case kKVPatternModeRoofViewer:
        return kEntryKindRoof;
      default:
        return kEntryKindTerrainPaint;
    }
  }
  static std::string MessageText(uint16 table, uint16 entry, uint32 group) {
    cJQRefPtr<cKVMessageDialog> d(new cKVMessageDialog(kKVScriptNotice));
    d->SetText(table, entry, group);
    return d->GetText().StdString();
  }
  static std::string MessageText(eKVPatternMessage m) {
    const sKVPatternMessageText& t = KVPatternMessageText(m);
    return MessageText(uint16(t.table), uint16(t.entry), t.group);
  }
  uint32 Roll(uint32 n) { return std::uniform_int_distribution<uint32>(0, n - 1)(rng); }
  void Note(const std::string& what) { journal.push_back(what); }
  std::string MetDialogs() const {
    std::string out;
    for (const sMetDialog& d : met)
      out += "\n    [" + std::to_string(d.depth) + "] \"" + d.text + "\" answered " + std::to_string(d.answer);
    return out;
  }
  std::string Journal() const {
    std::string out;
    for (size_t i = journal.size() > 40 ? journal.size() - 40 : 0; i < journal.size(); ++i) out += "\n  " + journal[i];
    return out;
  }

  // ---- The screens, switched as the main window does.
  void SwitchTo(sint32 mode) {
    if (screen) DropScreen(screen.get());
    screen = nullptr;
    controller.mode = mode;
    static const tKVScreenMaker makers[] = {nullptr,
                                            nullptr,
                                            &KVMakeWallListScreen,
                                            &KVMakeFloorListScreen,
                                            &KVMakeRoofListScreen,
                                            &KVMakeTerrainPaintListScreen,
                                            &KVMakeWallPatternScreen,
                                            &KVMakeFloorPatternScreen,
                                            &KVMakeRoofPatternScreen,
                                            &KVMakeTerrainPaintScreen};
    if (mode < 2 || mode > 9) return;
    cJQRefPtr<cIJQWin> made;
    made.Attach(makers[mode](&controller));
    if (made) {
      main->AddChild(made.get());
      made->SetSize(kWidth, kHeight);
      screen = made;
    }
    Pump();
    Tick();
    Pump();
  }
  // The screen the last request asks for (12, the leave question, is
  // answered "stay" by the main window's own dialog and changes nothing).
  void FollowRequests() {
    for (int round = 0; round < 4 && !controller.requested.empty(); ++round) {
      const sint32 next = controller.requested.back();
      controller.requested.clear();
      if (next == kKVPatternModeQuitRequest) continue;
      if (next == controller.mode && (screen || next == kKVPatternModeMainMenu)) continue;
      SwitchTo(next);
    }
  }

  // ---- The hand at the dialogs.
  sMetDialog* OpenDialog() {
    cIJQWin* modal = mgr->GetModalWindow();
    for (auto it = met.rbegin(); it != met.rend(); ++it)
      if (it->window == modal && !it->ended) return &*it;
    return nullptr;
  }
  void ClickAt(cIJQWin* w) {
    const cJQRect r = w->GetScreenAreaRef();
    Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  void KeyStroke(uint32 vk, uint32 character) {
    Push(nJQWin::WM_KEYDOWN, vk, 1);
    if (character) Push(nJQWin::WM_CHAR, character, 1);
    Push(nJQWin::WM_KEYUP, vk, 0xC0000001);
  }
  void Hand() {
    if (!mgr || !mgr->IsModal()) return;
    sMetDialog* d = OpenDialog();
    if (!d) return;
    const uint32 frame = d->frames++;
    cIJQWin* window = d->window;
    if (frame > 400) {
      ADD_FAILURE() << "a dialog cannot be closed: \"" << d->text << "\"" << Journal();
      EndModalDialog(window, 99);
      return;
    }
    if (window->FindDescendantByID(kKVImportList)) return PickerHand(d, frame);
    if (window->FindDescendantByID(kKVDialogField1ID)) {
      // The export's name dialog: Escape closes it.
      if (frame % 40 == 0) KeyStroke(27, 27);
      return;
    }
    // A notice or question: sometimes an Escape first (the dialogs have no
    // key of their own for it), then a click on one of its buttons; the
    // third is the one that agrees.
    if (frame == 0) {
      std::vector<sint32> buttons;
      for (sint32 b = 0; b < 3; ++b)
        if (cIJQWin* w = window->FindDescendantByID(kKVDialogButton0ID + uint32(b)); w && w->IsVisible()) buttons.push_back(b);
      if (buttons.empty()) {
        ADD_FAILURE() << "a dialog without buttons: \"" << d->text << "\"";
        EndModalDialog(window, 99);
        return;
      }
      d->answer = Roll(4) != 0 ? buttons.back() : buttons[Roll(uint32(buttons.size()))];
      if (Roll(6) == 0) {
        KeyStroke(27, 27);
        escapeFirst = true;
      } else {
        escapeFirst = false;
      }
    }
    if ((frame == (escapeFirst ? 2u : 0u)) || (frame > 2 && frame % 60 == 0))
      if (cIJQWin* button = window->FindDescendantByID(kKVDialogButton0ID + uint32(d->answer))) ClickAt(button);
  }
  bool SelectPicture(cIJQWin* window, const char* name) {
    cJQRefPtr<cIKVTileView> list;
    cIJQWin* w = window->FindDescendantByID(kKVImportList);
    if (!w || !w->QueryInterface(kIIDKVTileView, list.AsOutVoid()) || !list) return false;
    sint32 row = -1;
    if (!list->FindItemById(HashStringCRC24(name, false), &row)) return false;
    return list->Select(row, true, true, false);
  }
  void PickerHand(sMetDialog* d, uint32 frame) {
    cIJQWin* window = d->window;
    auto button = [&](uint32 id) {
      if (cIJQWin* w = window->FindDescendantByID(id)) ClickAt(w);
    };
    const char* good = pickGoodName;
    std::vector<std::function<void()>> steps;
    switch (pickerPlan) {
      case kPickCancel:
        steps = {[&] { button(kKVImportCancelButton); }};
        break;
      case kPickEscape:
        steps = {[&] { KeyStroke(27, 27); }};
        break;
      case kPickGood:
        steps = {[&] { SelectPicture(window, good); }, [&] { button(kKVImportButton); }};
        break;
      case kPickGoodEnter:
        steps = {[&] { SelectPicture(window, good); }, [&] { KeyStroke(13, 13); }};
        break;
      case kPickBad:
        steps = {[&] { SelectPicture(window, "bad.bmp"); }, [&] { button(kKVImportButton); }};
        break;
      case kPickBadEnter:
        steps = {[&] { SelectPicture(window, "bad.bmp"); }, [&] { KeyStroke(13, 13); }};
        break;
      case kPickGoodThenBad:
        steps = {[&] { SelectPicture(window, good); }, [&] { SelectPicture(window, "bad.bmp"); },
                 [&] { button(kKVImportButton); }};
        break;
      case kPickNothingEnter:
        steps = {[&] { KeyStroke(13, 13); }};
        break;
      case kPickGoodDouble:
        steps = {[&] { SelectPicture(window, good); }, [&] {
                   button(kKVImportButton);
                   button(kKVImportButton);
                 }};
        break;
      default:
        break;
    }
    // A step every few passes; a dialog the plan left open is cancelled.
    if (frame % 4 == 0 && frame / 4 < steps.size()) steps[frame / 4]();
    if (frame == 4 * steps.size() + 20 || frame == 4 * steps.size() + 80) button(kKVImportCancelButton);
  }

  // ---- What the screens show.
  cKVPatternListWindow* List() { return dynamic_cast<cKVPatternListWindow*>(screen.get()); }
  cKVPatternWindow* Editor() { return dynamic_cast<cKVPatternWindow*>(screen.get()); }
  cIJQWin* Control(uint32 id) { return screen ? screen->FindDescendantByID(id) : nullptr; }
  bool Usable(uint32 id) {
    cIJQWin* w = Control(id);
    if (!w || !w->IsEnabled()) return false;
    for (cIJQWin* p = w; p && p != screen.get(); p = p->GetParent())
      if (!p->IsVisible()) return false;
    return true;
  }
  // The Downloads/ file of an entry ("" for one elsewhere).
  std::string FileOf(cKVPatternCatalogEntry* entry) {
    if (!entry) return std::string();
    cJQDBSegment* segment = nullptr;
    cIJQResourceManager* resources = persist->GetResourceManager();
    if (!resources || !resources->FindSegmentWithKey(entry->GetKey(), &segment) || !segment) return std::string();
    cJQString path;
    segment->GetPath(path);
    segment->Release();
    const std::filesystem::path p(path.StdString());
    std::error_code ec;
    if (!std::filesystem::equivalent(p.parent_path(), tree.Path("User/Downloads"), ec)) return std::string();
    return p.filename().string();
  }
  std::map<uint32, std::string> TextsOf(cKVPatternCatalogEntry* entry) {
    std::map<uint32, std::string> out;
    cJQRefPtr<cKVStringSet> texts;
    cIJQResourceManager* resources = persist->GetResourceManager();
    if (!resources || !resources->GetResource(entry->GetStringSetKey(), kIIDKVStringSet, texts.AsOutVoid(), 0, 0) ||
        !texts)
      return out;
    for (uint32 n = 1; n <= 3; ++n) {
      cJQString text;
      if (texts->GetString(text, n, 0)) out[n] = text.StdString();
    }
    return out;
  }
  std::string FieldText(uint32 id) { return TextOf(screen ? Field(screen.get(), id) : nullptr); }
  uint32 FieldOfFocus() {
    cIJQWin* focus = mgr->GetFocus();
    for (uint32 id : {kKVPatternNameID, kKVPatternPriceID, kKVPatternDescriptionID})
      if (focus && focus == Control(id)) return id;
    return 0;
  }
  std::string Placeholder(uint32 id) {
    return KVPatternScreenText(2, id == kKVPatternNameID ? 18 : id == kKVPatternPriceID ? 14 : 37).StdString();
  }

  // ---- The checks after each step.
  void CheckDisk() {
    std::set<std::string> files;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(tree.Path("User/Downloads"), ec))
      files.insert(e.path().filename().string());
    std::set<std::string> expected;
    for (auto& [file, pkg] : disk) expected.insert(file);
    EXPECT_EQ(files, expected) << "Downloads/ holds other packages than the user made" << Journal();
    // Each package holds one pattern: the one the user saved.
    std::map<std::string, int> seen;
    for (sint32 selector : {0, 1, 2})
      for (auto& e : Entries(selector)) {
        const std::string file = FileOf(e.get());
        if (file.empty()) continue;
        ++seen[file];
        auto it = disk.find(file);
        if (it == disk.end()) {
          ADD_FAILURE() << "the catalogue lists " << e->GetName() << " of " << file << Journal();
          continue;
        }
        const sPkg& p = it->second;
        EXPECT_EQ(e->GetKind(), p.kind) << file << Journal();
        EXPECT_EQ(e->GetName(), p.name) << file << Journal();
        const std::map<uint32, std::string> texts = TextsOf(e.get());
        EXPECT_EQ(texts.count(1) ? texts.at(1) : "?", p.name) << file << Journal();
        EXPECT_EQ(texts.count(3) ? texts.at(3) : "?", p.kind == kEntryKindTerrainPaint ? "1" : p.price) << file << Journal();
        EXPECT_EQ(texts.count(2) ? texts.at(2) : "", p.description) << file << Journal();
        if (auto* fw = dynamic_cast<cKVFloorWallCatalogEntry*>(e.get())) {
          EXPECT_EQ(fw->msSubsort, p.subsort) << file << Journal();
          if (p.kind == kEntryKindFloor) {
            EXPECT_EQ(GetFloorMaterialScale(fw), p.tiling) << file << Journal();
          }
        }
      }
    for (auto& [file, pkg] : disk) EXPECT_EQ(seen[file], 1) << file << " is not listed once" << Journal();
  }
  void CheckNoWorkingImage() {
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(ProjectsFolder(), ec))
      ADD_FAILURE() << "a working image is left behind: " << e.path().filename() << Journal();
  }
  void CheckList() {
    cKVPatternListWindow* list = List();
    ASSERT_NE(list, nullptr) << "no list on screen " << controller.mode << Journal();
    const sint32 kind = KindOfMode(controller.mode);
    // The user's patterns of the kind that pass the filter, exactly.
    std::multiset<std::string> shown, wanted;
    for (auto& e : list->GetEntries()) {
      const std::string file = FileOf(e.get());
      if (!file.empty()) shown.insert(file);
    }
    std::string word = "all";
    if (kind == kEntryKindFloor) word = KVFloorFilterWord(controller.floorFilter);
    if (kind == kEntryKindWall) word = KVWallFilterWord(controller.wallFilter);
    for (auto& [file, p] : disk)
      if (p.kind == kind && (word == "all" || p.subsort == word)) wanted.insert(file);
    EXPECT_EQ(shown, wanted) << Journal();
    // The selection, the buttons it enables and the page.
    cKVPatternCatalogEntry* selected = Selected();
    bool listed = false;
    for (auto& e : list->GetEntries()) listed = listed || e.get() == selected;
    if (list->GetEntries().empty())
      EXPECT_EQ(selected, nullptr) << Journal();
    else
      EXPECT_TRUE(selected && listed) << "the selection is no entry of the list" << Journal();
    const bool own = selected && !FileOf(selected).empty();
    EXPECT_EQ(Enabled(screen.get(), kKVListCopy), selected != nullptr) << Journal();
    EXPECT_EQ(Enabled(screen.get(), kKVListChange), own) << Journal();
    EXPECT_EQ(Enabled(screen.get(), kKVListDelete), own) << Journal();
    const size_t first = list->GetFirstVisible(), count = list->GetEntries().size();
    const size_t perPage = size_t(std::max(list->GetTilesPerPage(), 1));
    if (count) {
      EXPECT_EQ(size_t(list->GetPage()) * perPage, first) << "the page and its first tile differ" << Journal();
      EXPECT_EQ(VisibleTiles(list), std::min(perPage, count - first)) << Journal();
      for (size_t n = 0; n < list->GetTileCount() && first + n < count; ++n)
        EXPECT_EQ(list->GetTile(n)->IsToggled(), list->GetEntries()[first + n].get() == selected) << n << Journal();
    }
  }
  void CheckEditor() {
    cKVPatternWindow* editor = Editor();
    ASSERT_NE(editor, nullptr) << "no editor on screen " << controller.mode << Journal();
    EXPECT_EQ(FieldText(kKVPatternNameID), ed.name) << Journal();
    EXPECT_EQ(FieldText(kKVPatternPriceID), ed.price) << Journal();
    EXPECT_EQ(FieldText(kKVPatternDescriptionID), ed.description) << Journal();
    if (auto* floor = dynamic_cast<cKVFloorPatternWindow*>(editor)) {
      EXPECT_EQ(floor->GetCategory(), ed.category) << Journal();
      EXPECT_EQ(floor->GetSound(), ed.sound) << Journal();
      EXPECT_EQ(floor->GetTiling(), ed.tiling) << Journal();
    } else if (auto* wall = dynamic_cast<cKVWallPatternWindow*>(editor)) {
      EXPECT_EQ(wall->GetCategory(), ed.category) << Journal();
    } else if (auto* terrain = dynamic_cast<cKVTerrainPaintWindow*>(editor)) {
      EXPECT_EQ(terrain->GetSound(), ed.sound) << Journal();
    }
    std::string path;
    editor->GetWorkingImagePath(path);
    EXPECT_EQ(std::filesystem::exists(path), ed.image) << path << Journal();
    EXPECT_EQ(FieldOfFocus(), ed.focus) << Journal();
  }
  void CheckAll() {
    EXPECT_FALSE(mgr->IsModal()) << "a dialog is still open" << Journal();
    for (const sMetDialog& d : met) EXPECT_TRUE(d.ended) << "\"" << d.text << "\" never ended" << Journal();
    CheckDisk();
    if (IsList(controller.mode)) CheckList();
    if (IsEditor(controller.mode)) CheckEditor();
    if (!IsEditor(controller.mode)) CheckNoWorkingImage();
  }

  // ---- The model of an editor opened.
  void OpenedEditor(sint32 editFlag, const std::string& fromFile) {
    ed = sEditor();
    ed.editFlag = editFlag;
    const sint32 kind = KindOfMode(controller.mode);
    auto it = fromFile.empty() ? disk.end() : disk.find(fromFile);
    if (editFlag == 0) {
      ed.name = Placeholder(kKVPatternNameID);
      ed.price = Placeholder(kKVPatternPriceID);
      ed.description = Placeholder(kKVPatternDescriptionID);
      ed.category = kind == kEntryKindFloor ? 16 : 8;
      ed.sound = kind == kEntryKindFloor ? 8 : 3;
    } else if (it != disk.end()) {
      const sPkg& p = it->second;
      ed.name = p.name;
      ed.price = p.price;
      // A pattern saved without a description shows the placeholder.
      ed.description = p.description.empty() ? FieldText(kKVPatternDescriptionID) : p.description;
      if (p.description.empty()) {
        EXPECT_TRUE(ed.description.empty() || ed.description == Placeholder(kKVPatternDescriptionID)) << Journal();
      }
      ed.category = p.category;
      ed.sound = p.sound;
      ed.tiling = p.kind == kEntryKindFloor ? p.tiling : 0;
      if (editFlag == 1) ed.replaces = fromFile;
    } else {
      // A pattern of the game: what it shows is the game's.
      ed.name = FieldText(kKVPatternNameID);
      ed.price = FieldText(kKVPatternPriceID);
      ed.description = FieldText(kKVPatternDescriptionID);
      if (auto* floor = dynamic_cast<cKVFloorPatternWindow*>(screen.get()))
        ed.category = floor->GetCategory(), ed.sound = floor->GetSound(), ed.tiling = floor->GetTiling();
      if (auto* wall = dynamic_cast<cKVWallPatternWindow*>(screen.get())) ed.category = wall->GetCategory();
      if (auto* terrain = dynamic_cast<cKVTerrainPaintWindow*>(screen.get())) ed.sound = terrain->GetSound();
    }
    if (kind == kEntryKindTerrainPaint) ed.price = "1";
    if (kind != kEntryKindFloor) ed.tiling = 0;
    if (kind == kEntryKindWall) ed.sound = -1;
    if (kind == kEntryKindTerrainPaint) ed.category = -1;
    ed.image = true;
  }

  // ---- The user's actions on a list.
  void ActOnList() {
    cKVPatternListWindow* list = List();
    ASSERT_NE(list, nullptr);
    const sint32 mode = controller.mode;
    const sint32 kind = KindOfMode(mode);
    const uint32 action = Roll(14);
    met.clear();
    switch (action) {
      case 0: {  // a tab
        const uint32 tabs[] = {kKVListTabWalls, kKVListTabFloors, kKVListTabRoofs, kKVListTabTerrain};
        const uint32 tab = Roll(4);
        Note("tab " + std::to_string(tab));
        ClickOn(screen.get(), tabs[tab]);
        FollowRequests();
        EXPECT_EQ(controller.mode, kKVPatternModeWallList + sint32(tab)) << Journal();
        break;
      }
      case 1:
      case 2: {  // a tile, shown or not
        const size_t n = Roll(uint32(std::max<size_t>(list->GetTileCount(), 1)));
        Note("tile " + std::to_string(n));
        if (n >= list->GetTileCount()) break;
        const bool shown = TileVisible(list, n);
        const size_t index = list->GetFirstVisible() + n;
        cJQRefPtr<cKVPatternCatalogEntry> before(Selected());
        ClickOn(list->GetTile(n)->GetWindow());
        FollowRequests();
        if (shown && index < list->GetEntries().size())
          EXPECT_EQ(Selected(), list->GetEntries()[index].get()) << "the tile clicked is not the one selected" << Journal();
        else
          EXPECT_EQ(Selected(), before.get()) << Journal();
        break;
      }
      case 3:
      case 4: {  // a new pattern
        pickerPlan = ePickerPlan(Roll(kPickPlans));
        pickGoodName = Roll(2) ? "good.bmp" : "Other Good.BMP";
        Note("new, picker plan " + std::to_string(pickerPlan));
        cJQRefPtr<cKVPatternCatalogEntry> before(Selected());
        ClickOn(screen.get(), kKVListNew);
        FollowRequests();
        if (kind == kEntryKindRoof) {
          EXPECT_EQ(controller.mode, kKVPatternModeRoofViewer) << Journal();
          break;
        }
        const bool imports = pickerPlan == kPickGood || pickerPlan == kPickGoodEnter || pickerPlan == kPickGoodDouble;
        if (imports) {
          EXPECT_EQ(controller.mode, mode + 4) << "the picture picked opens no editor" << Journal();
          EXPECT_EQ(controller.value1, 0);
          EXPECT_STREQ(controller.imageName.ToChar(), pickGoodName);
          if (IsEditor(controller.mode)) OpenedEditor(0, "");
        } else {
          EXPECT_EQ(controller.mode, mode) << Journal();
          EXPECT_EQ(Selected(), before.get()) << "a cancelled picker loses the selection" << Journal();
        }
        break;
      }
      case 5:
      case 6: {  // change or copy
        const bool change = action == 5;
        const uint32 id = change ? kKVListChange : kKVListCopy;
        const bool usable = Usable(id);
        const std::string file = FileOf(Selected());
        Note(std::string(change ? "change" : "copy") + (usable ? "" : " (off)") + " " + file);
        ClickOn(screen.get(), id);
        FollowRequests();
        if (!usable) {
          EXPECT_EQ(controller.mode, mode) << "a button that is off did something" << Journal();
          break;
        }
        EXPECT_EQ(controller.mode, mode + 4) << Journal();
        if (IsEditor(controller.mode)) OpenedEditor(change ? 1 : 2, file);
        break;
      }
      case 7: {  // delete
        const bool usable = Usable(kKVListDelete);
        const std::string file = FileOf(Selected());
        Note(std::string("delete") + (usable ? " " : " (off) ") + file);
        ClickOn(screen.get(), kKVListDelete);
        FollowRequests();
        if (!usable) {
          EXPECT_TRUE(met.empty()) << "a button that is off asked a question" << Journal();
          break;
        }
        ASSERT_EQ(met.size(), 1u) << Journal();
        EXPECT_EQ(met[0].text, MessageText(3, 1, kPatternTextGroup));
        if (met[0].answer == 2) disk.erase(file);
        break;
      }
      case 8: {  // a filter
        if (kind != kEntryKindFloor && kind != kEntryKindWall) break;
        const uint32 n = Roll(9);
        const uint32 id = kind == kEntryKindFloor ? (n < 8 ? kKVListFloorFilterFirst + n : kKVListFloorFilterOther)
                                                  : (n < 8 ? kKVListWallFilterFirst + n : kKVListWallFilterAll);
        Note("filter " + std::to_string(n));
        ClickOn(screen.get(), id);
        FollowRequests();
        EXPECT_EQ(kind == kEntryKindFloor ? controller.floorFilter : controller.wallFilter,
                  kind == kEntryKindFloor ? 9 + sint32(n) : sint32(n))
            << Journal();
        break;
      }
      case 9:
      case 10: {  // a page
        const bool next = action == 9;
        const uint32 id = mode == kKVPatternModeTerrainList ? (next ? kKVListTerrainNext : kKVListTerrainPrevious)
                                                            : (next ? kKVListNext : kKVListPrevious);
        Note(next ? "next page" : "previous page");
        if (Control(id)) ClickOn(screen.get(), id);
        FollowRequests();
        break;
      }
      case 11: {  // back to the menu, and a list from there
        Note("back");
        ClickOn(screen.get(), kKVListBack);
        FollowRequests();
        EXPECT_EQ(controller.mode, kKVPatternModeMainMenu) << Journal();
        controller.RequestScreen(kKVPatternModeWallList + sint32(Roll(4)));
        FollowRequests();
        break;
      }
      case 12: {  // export, the name dialog left with Escape
        const bool usable = Usable(kKVListExport);
        Note(std::string("export") + (usable ? "" : " (off)"));
        ClickOn(screen.get(), kKVListExport);
        FollowRequests();
        if (!usable) {
          EXPECT_TRUE(met.empty()) << Journal();
        }
        std::error_code ec;
        EXPECT_TRUE(std::filesystem::is_empty(desktop, ec) || !std::filesystem::exists(desktop)) << Journal();
        break;
      }
      default: {  // keys that mean nothing here
        Note("keys");
        KeyStroke(27, 27);
        KeyStroke(13, 13);
        KeyStroke(9, 9);
        Pump();
        Tick();
        Pump();
        FollowRequests();
        EXPECT_EQ(controller.mode, mode) << Journal();
        break;
      }
    }
  }

  // ---- The user's actions on an editor.
  void FocusGained(uint32 id) {
    if (ed.focus == id) return;
    ed.focus = id;
    std::string& text = id == kKVPatternNameID ? ed.name : id == kKVPatternPriceID ? ed.price : ed.description;
    if (text == Placeholder(id)) text.clear();
  }
  bool PriceTakesFocus() { return KindOfMode(controller.mode) != kEntryKindTerrainPaint; }
  // One save checked against the dialogs met from `at` on (each the one the
  // save should show after the answers before it) and the model moved on by
  // it; `left` is set when the saved notice leads back to the list.
  void ModelSave(size_t& at, bool& left) {
    const sint32 kind = KindOfMode(controller.mode);
    auto next = [&](eKVPatternMessage m, const char* what) -> const sMetDialog* {
      if (at >= met.size()) {
        ADD_FAILURE() << "no " << what << Journal();
        return nullptr;
      }
      const sMetDialog& d = met[at++];
      EXPECT_EQ(d.text, MessageText(m)) << what << Journal();
      EXPECT_EQ(d.depth, 0u) << what << " opened over another dialog" << Journal();
      return &d;
    };
    auto empty = [&](const std::string& text, uint32 id) { return text.empty() || text == Placeholder(id); };
    bool missing = empty(ed.name, kKVPatternNameID);
    if (kind != kEntryKindTerrainPaint) missing = missing || empty(ed.price, kKVPatternPriceID);
    if (kind == kEntryKindFloor) missing = missing || ed.category == 16 || ed.sound == 8 || ed.tiling == 0;
    if (kind == kEntryKindWall) missing = missing || ed.category == 8;
    if (missing) {
      next(kPatternMsgFieldsMissing, "fields-missing notice");
      return;
    }
    const sMetDialog* q = next(kPatternMsgSaveQuestion, "save question");
    if (!q || q->answer != 2) return;
    if (ed.editFlag == 1) {
      const sMetDialog* r = next(kPatternMsgReplaceQuestion, "replace question");
      if (!r || r->answer != 2) return;
    }
    if (!ed.image) {
      next(kPatternMsgImageNotice, "image notice");
      return;
    }
    if (at >= met.size()) {
      ADD_FAILURE() << "no saved notice" << Journal();
      return;
    }
    const sMetDialog& saved = met[at++];
    EXPECT_EQ(saved.text, MessageText(3, 6, kPatternTextGroup)) << Journal();
    // The new package, and for a change the old one gone.
    sPkg p;
    p.kind = kind;
    p.name = ed.name;
    p.price = kind == kEntryKindTerrainPaint ? "1" : ed.price;
    p.description = ed.description == Placeholder(kKVPatternDescriptionID) ? "" : ed.description;
    p.category = ed.category;
    p.sound = ed.sound;
    p.tiling = ed.tiling;
    if (kind == kEntryKindFloor) p.subsort = KVFloorCategoryWord(ed.category);
    if (kind == kEntryKindWall) p.subsort = KVWallCategoryWord(ed.category);
    if (kind == kEntryKindWall) p.sound = 3;
    // A terrain paint stores grass for any sound but dirt and gravel.
    if (kind == kEntryKindTerrainPaint && p.sound != 1 && p.sound != 2) p.sound = 0;
    std::set<std::string> before;
    for (auto& [f, x] : disk) before.insert(f);
    std::error_code ec;
    std::vector<std::string> added;
    for (auto& e : std::filesystem::directory_iterator(tree.Path("User/Downloads"), ec))
      if (!before.count(e.path().filename().string())) added.push_back(e.path().filename().string());
    EXPECT_EQ(added.size(), 1u) << "one save, one new package" << Journal();
    if (!added.empty()) disk[added[0]] = p;
    if (!ed.replaces.empty()) {
      disk.erase(ed.replaces);
      ed.replaces.clear();
    }
    ed.image = false;
    if (saved.answer == 2) left = true;
  }
  void ActOnEditor() {
    const sint32 mode = controller.mode;
    const sint32 kind = KindOfMode(mode);
    const sint32 list = mode - 4;
    const uint32 action = Roll(17);
    met.clear();
    switch (action) {
      case 0:
      case 1:
      case 2: {  // a click into a field and some typing
        const uint32 fields[] = {kKVPatternNameID, kKVPatternPriceID, kKVPatternDescriptionID};
        const uint32 id = fields[Roll(3)];
        static const char* const pieces[] = {"Oak", " 1", "7", "x", "Blue tile", "42", "0", "é"};
        std::string typed = pieces[Roll(8)];
        Note("type '" + typed + "' into " + std::to_string(id));
        cIJQWin* field = Control(id);
        ASSERT_NE(field, nullptr);
        const cJQRect r = field->GetScreenAreaRef();
        // At the field's right end: the caret goes after the text.
        Click(r.right - 3, (r.top + r.bottom) / 2);
        // A second click on the same field soon after is a double click that
        // selects a word: End takes the caret after the text as the user
        // would before typing on.
        KeyStroke(35, 0);
        Pump();
        Tick();
        Pump();
        // A click on the terrain paint's disabled price takes the focus
        // from the field that had it.
        if (field->IsEnabled() && (id != kKVPatternPriceID || PriceTakesFocus()))
          FocusGained(id);
        else
          ed.focus = 0;
        std::u16string units;
        if (typed == "é")
          units = u"\u00e9";
        else
          for (char c : typed) units += char16_t(c);
        if (ed.focus) {
          std::string& text = ed.focus == kKVPatternNameID ? ed.name : ed.focus == kKVPatternPriceID ? ed.price : ed.description;
          if (text.size() > 24) break;  // long enough
          if (ed.focus == kKVPatternPriceID) {
            if (text.size() > 6) break;
            for (char c : typed)
              if (c >= '0' && c <= '9') text += c;
          } else {
            text += typed == "é" ? std::string("\xC3\xA9") : typed;
          }
        }
        Type(units);
        Pump();
        Tick();
        Pump();
        break;
      }
      case 3: {  // Tab
        Note("tab key");
        KeyStroke(9, 9);
        Pump();
        Tick();
        Pump();
        if (ed.focus == kKVPatternNameID)
          FocusGained(PriceTakesFocus() ? kKVPatternPriceID : kKVPatternDescriptionID);
        else if (ed.focus == kKVPatternPriceID)
          FocusGained(kKVPatternDescriptionID);
        else if (ed.focus == kKVPatternDescriptionID)
          FocusGained(kKVPatternNameID);
        break;
      }
      case 4: {  // Escape
        Note("escape key");
        KeyStroke(27, 27);
        Pump();
        Tick();
        Pump();
        if (kind != kEntryKindTerrainPaint) ed.focus = 0;
        break;
      }
      case 5:
      case 6: {  // a settings button
        Note("setting");
        if (kind == kEntryKindFloor) {
          const uint32 group = Roll(3);
          if (group == 0) {
            const uint32 ids[] = {4865, 4866, 4867, 4868, 4869, 4870, 4871, 4872};
            const sint32 values[] = {10, 14, 13, 12, 9, 11, 15, 17};
            const uint32 n = Roll(8);
            ClickOn(screen.get(), ids[n]);
            ed.category = values[n];
          } else if (group == 1) {
            const uint32 ids[] = {4881, 4882, 4883, 4885, 4886, 4887, 4888};
            const sint32 values[] = {0, 1, 2, 4, 5, 6, 7};
            const uint32 n = Roll(7);
            ClickOn(screen.get(), ids[n]);
            ed.sound = values[n];
          } else {
            const uint32 ids[] = {4897, 4898, 4899};
            const sint32 values[] = {1, 2, 5};
            const uint32 n = Roll(3);
            ClickOn(screen.get(), ids[n]);
            ed.tiling = values[n];
          }
        } else if (kind == kEntryKindWall) {
          const uint32 n = Roll(8);
          ClickOn(screen.get(), 4609 + n);
          ed.category = sint32(n);
        } else {
          const uint32 n = Roll(3);
          ClickOn(screen.get(), 5377 + n);
          ed.sound = sint32(n);
        }
        FollowRequests();
        break;
      }
      case 7:
      case 8:
      case 9:
      case 10: {  // save, sometimes with a double click
        const bool twice = action == 10;
        Note(std::string(twice ? "save (double click)" : "save") + " name='" + ed.name + "' price='" + ed.price + "'");
        cIJQWin* button = Control(kKVPatternSaveID);
        ASSERT_NE(button, nullptr);
        ClickAt(button);
        if (twice) ClickAt(button);
        Pump();
        Tick();
        Pump();
        Tick();
        Pump();
        bool left = false;
        size_t at = 0;
        ModelSave(at, left);
        // A second click may come as a second save of its own, after the first.
        if (twice && at < met.size() && !left) ModelSave(at, left);
        EXPECT_EQ(at, met.size()) << "dialogs the save should not show:" << MetDialogs() << Journal();
        FollowRequests();
        EXPECT_EQ(controller.mode, left ? list : mode) << Journal();
        break;
      }
      case 11:
      case 12: {  // discard, or the main menu button
        const bool menu = action == 12;
        Note(menu ? "menu button" : "discard");
        ClickOn(screen.get(), menu ? kKVPatternMenuButtonID : kKVPatternDiscardID);
        FollowRequests();
        ASSERT_EQ(met.size(), 1u) << Journal();
        EXPECT_EQ(met[0].text, MessageText(3, 8, kPatternTextGroup)) << Journal();
        if (met[0].answer == 2) {
          EXPECT_EQ(controller.mode, menu ? kKVPatternModeMainMenu : list) << Journal();
          if (menu) {
            CheckNoWorkingImage();
            controller.RequestScreen(kKVPatternModeWallList + sint32(Roll(4)));
            FollowRequests();
          }
        } else {
          EXPECT_EQ(controller.mode, mode) << Journal();
        }
        break;
      }
      case 13: {  // the quit button: the main window asks, the user stays
        Note("quit button");
        ClickOn(screen.get(), kKVPatternQuitButtonID);
        FollowRequests();
        EXPECT_EQ(controller.mode, mode) << Journal();
        break;
      }
      case 14: {  // reload the picture
        Note("reload");
        ClickOn(screen.get(), kKVPatternReloadID);
        FollowRequests();
        break;
      }
      case 16: {  // the working image goes (another program took it)
        Note("working image removed");
        std::string path;
        Editor()->GetWorkingImagePath(path);
        std::filesystem::remove(path);
        ed.image = false;
        break;
      }
      default: {  // preview keys and Enter
        Note("preview keys");
        for (uint32 vk : {107u, 109u, 188u, 190u}) {
          Push(nJQWin::WM_KEYDOWN, vk, 1);
          Push(nJQWin::WM_KEYUP, vk, 0xC0000001);
        }
        KeyStroke(13, 13);
        if (ed.focus == kKVPatternDescriptionID) ed.description += "\n";
        Pump();
        Tick();
        Pump();
        FollowRequests();
        break;
      }
    }
  }
  void ActOnRoofViewer() {
    met.clear();
    const uint32 action = Roll(3);
    Note(action == 0 ? "roof save" : action == 1 ? "roof discard" : "roof keys");
    if (action == 0) {
      ClickOn(screen.get(), kKVPatternSaveID);
      FollowRequests();
      EXPECT_TRUE(met.empty()) << Journal();
      EXPECT_EQ(controller.mode, kKVPatternModeRoofViewer) << Journal();
    } else if (action == 1) {
      ClickOn(screen.get(), kKVPatternDiscardID);
      FollowRequests();
      EXPECT_EQ(controller.mode, kKVPatternModeRoofList) << Journal();
    } else {
      KeyStroke(27, 27);
      KeyStroke(9, 9);
      Pump();
      Tick();
      Pump();
      FollowRequests();
    }
  }

  cDialogWatch watch;
  cJQRefPtr<cDialogHand> hand{new cDialogHand()};
  std::vector<sMetDialog> met;
  std::mt19937 rng;
  std::vector<std::string> journal;
  std::map<std::string, sPkg> disk;  // Downloads/ file -> the pattern it holds
  sEditor ed;
  cJQRefPtr<cIJQWin> screen;
  ePickerPlan pickerPlan = kPickCancel;
  const char* pickGoodName = "good.bmp";
  bool escapeFirst = false;
};

TEST_P(UserFlows, EveryStepShowsAndStoresWhatTheUserDid) {
  SwitchTo(kKVPatternModeFloorList);
  for (int step = 0; step < 150 && !HasFatalFailure() && !HasFailure(); ++step) {
    const sint32 mode = controller.mode;
    if (IsList(mode))
      ActOnList();
    else if (IsEditor(mode))
      ActOnEditor();
    else if (mode == kKVPatternModeRoofViewer)
      ActOnRoofViewer();
    else
      ADD_FAILURE() << "the user is stuck on screen " << mode << Journal();
    if (HasFatalFailure()) break;
    CheckAll();
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, UserFlows, testing::Range(1u, 7u));

}  // namespace
