// The pattern list screens on the UI test stack with the stand-in
// installation and pattern packages of our own in Downloads/: the floor list's
// order and filters, paging with the buttons and the scroll bar, the
// selection, entries whose packages are not the user's, delete, export
// and the terrain paints' order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "framework/core/JQCOM.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQMemoryStream.h"
#include "net/exchange/KVPackageFiles.h"
#include "pattern/KVPatternText.h"
#include "pattern/screens/KVPatternListWindow.h"
#include "pattern/screens/tests/PatternScreensTestStack.h"
#include "persist/KVNewPackageFile.h"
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

}  // namespace
