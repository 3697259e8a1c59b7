/*
 * Shows the wall, floor, roof and terrain-paint lists as pages of thumbnail tiles, with details of
 * the selected pattern and commands to make, change, copy, delete and export one. Create loads the
 * layout, builds as many tiles as the grid holds and calls Refresh, which has the derived screen's
 * BuildList fill mEntries and then shows the first page. Clicks arrive in OnCommand, which tries
 * the derived screen's OnListCommand before the shared commands. The selection is the main
 * window's document, and the chosen filters are stored there too. mnFirstVisible and mnPage both
 * describe the current page and have to move together.
 */
#include "pattern/screens/KVPatternListWindow.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "app/screens/KVImageImportDialog.h"
#include "app/screens/KVScriptDialog.h"
#include "draw2d/JQImageSurfaceAdapter.h"
#include "framework/core/JQCOM.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQLocale.h"
#include "net/exchange/KVPackageFiles.h"
#include "pattern/KVPackageRegistry.h"
#include "pattern/KVPatternCatalog.h"
#include "pattern/KVPatternExport.h"
#include "pattern/KVPatternHelpers.h"
#include "pattern/KVPatternText.h"
#include "persist/JQDBSegment.h"
#include "persist/JQResourceManager.h"
#include "persist/KVPersistSystem.h"
#include "persist/KVStringSet.h"
#include "platform/win/JQWinSystem.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinTextEntryIf.h"
#include "ui/script/JQWinScriptIf.h"
#include "ui/window/JQWinUtil.h"

namespace {

// The result holds the reference the query gave. A null object gives an empty pointer, so a lookup
// such as FindDescendantByID can be passed in without a test of its own.
template <class T>
cJQRefPtr<T> ListQuery(cIJQUnknown* object, uint32 iid) {
  cJQRefPtr<T> out;
  if (object) object->QueryInterface(iid, out.AsOutVoid());
  return out;
}

constexpr uint32 kListCursorBusy = 15, kListCursorArrow = 1;
constexpr uint32 kUIScriptResourceType = 0;
// The money sign of the price shown with the details.
constexpr const char* kSimoleon = "\xC2\xA7";

// The position in the table is what counts: entry i stands for filter 9 + i on floors and for
// filter i on walls. The ids jump from 0xB209 to 0xB210, so the filter cannot be had by
// subtracting the first id.
constexpr uint32 kFloorFilterIDs[] = {0xB202, 0xB203, 0xB204, 0xB205, 0xB206, 0xB207, 0xB208, 0xB209, 0xB210};
constexpr uint32 kWallFilterIDs[] = {0xB102, 0xB103, 0xB104, 0xB105, 0xB106, 0xB107, 0xB108, 0xB109, 0xB110};
// In step with the filter ids above. Floor filter 9 is "stone", 16 is "all" and 17 is "other";
// wall filter 0 is "brick" and 8 is "all".
constexpr const char* kFloorWords[] = {"stone", "wood", "tile", "brick", "carpet", "lino", "poured", "all", "other"};
constexpr const char* kWallWords[] = {"brick",     "masonry", "siding",   "poured", "paint",
                                      "wallpaper", "tile",    "paneling", "all"};

cKVFloorWallCatalogEntry* AsFloorWall(cKVPatternCatalogEntry* entry) {
  return dynamic_cast<cKVFloorWallCatalogEntry*>(entry);
}

// Floors, walls and terrain paints carry a flag for this; an entry of another kind has none and
// counts as shown.
bool ShowsInCatalog(cKVPatternCatalogEntry* entry) {
  if (auto* fw = AsFloorWall(entry)) return fw->mnShowInCatalog != 0;
  if (auto* tp = dynamic_cast<cKVTerrainPaintCatalogEntry*>(entry)) return tp->mnShowInCatalog != 0;
  return true;
}

// Entries of equal cost compare as equal, so the stable sorts below leave them in the order the
// catalogue gave.
bool CostBefore(cKVPatternCatalogEntry* a, cKVPatternCatalogEntry* b) { return a->GetCost() < b->GetCost(); }

// The framework holds the catalogue service while the screens live: no
// reference is kept.
cIKVPatternCatalog* Catalog() {
  cJQServicePtr<cIKVPatternCatalog> catalog(kPatternCatalogService, kIIDPatternCatalog);
  return catalog.get();
}

cIJQResourceManager* Resources() { return KVResourceManagerOr(nullptr); }

// "Walls" becomes "Walls/" and "Walls/" stays as it is. An empty text becomes "/", not an empty
// path.
std::string WithSlash(std::string text) {
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

// The entries of a floor or wall list kept by the filter word, in cost order.
std::vector<cKVPatternCatalogEntry*> FilteredByWord(tKVEntryList list, const char* word) {
  // The list is the function's own copy, so sorting it leaves the caller's order alone.
  std::stable_sort(list.begin(), list.end(), CostBefore);
  std::vector<cKVPatternCatalogEntry*> kept;
  const std::string filter = word ? word : "";
  for (cKVPatternCatalogEntry* e : list) {
    auto* fw = AsFloorWall(e);
    if (!fw || !fw->mnShowInCatalog) continue;
    // "all" keeps every shown entry; any other word must equal the stored one exactly. An empty
    // word, which an out-of-range filter gives, keeps only entries that have no word themselves.
    if (filter == "all" || fw->msSubsort == filter) kept.push_back(e);
  }
  return kept;
}

}  // namespace

// Floor filters start at 9, so filter 12 reads index 3, "brick". A number outside 9 to 17 gives an
// empty word instead of reading past the table.
const char* KVFloorFilterWord(sint32 filter) { return filter >= 9 && filter <= 17 ? kFloorWords[filter - 9] : ""; }
// Wall filters start at 0 and index the table directly.
const char* KVWallFilterWord(sint32 filter) { return filter >= 0 && filter <= 8 ? kWallWords[filter] : ""; }

// "Sand" and "sand" tie on the name, and the key then decides. Two entries with different keys
// therefore do not compare as equal.
bool KVTerrainPaintBefore(cKVPatternCatalogEntry* a, cKVPatternCatalogEntry* b) {
  const int byName = strcasecmp(a->GetName().c_str(), b->GetName().c_str());
  if (byName != 0) return byName < 0;
  const cJQResourceKey ka = a->GetKey(), kb = b->GetKey();
  return std::tie(ka.mnType, ka.mnGroup, ka.mnInstance, ka.mnInstanceHigh) <
         std::tie(kb.mnType, kb.mnGroup, kb.mnInstance, kb.mnInstanceHigh);
}

// The result has the form "Projects/<text 2>/<kind text>/", both parts from text list 5. The list
// screens pass 4 for walls, 5 for floors and 6 for terrain paints.
std::string KVPatternPickFolder(uint16 kindEntry) {
  return "Projects/" + WithSlash(KVPatternScreenText(5, 2).StdString()) +
         WithSlash(KVPatternScreenText(5, kindEntry).StdString());
}

// ---- Life cycle ---------------------------------------------------------------------------------

cKVPatternListWindow::cKVPatternListWindow(cIKVMainWindow* controller) : mpGivenController(controller) {}

cKVPatternListWindow::~cKVPatternListWindow() = default;

// The list-link interface is answered here with a reference for the caller; other ids go to the
// window base. A null `out` is refused before anything is written.
bool cKVPatternListWindow::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDKVPatternListLink) {
    *out = static_cast<cIKVPatternListLink*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

namespace {

// Every button and scroll bar of the screen reports to the screen: the
// screen decides what a click means wherever the control sits.
bool OwnToScreen(cIJQWin*, uint32, void* child, void* user) {
  auto* window = static_cast<cIJQWin*>(child);
  if (!window) return true;
  // `user` has to be passed in as a cIJQWin pointer, as Create does. The screen has more than one
  // base, so a pointer to another one sent through void would be wrong here.
  auto* screen = static_cast<cIJQWin*>(user);
  cIJQUnknown* face = nullptr;
  // The query is used as a test for the two control types. The reference it gives is dropped at
  // once, and the owner is set on the window instead.
  if (window->QueryInterface(kIIDJQWinBtn, reinterpret_cast<void**>(&face)) ||
      window->QueryInterface(kIIDJQWinScrollbar2, reinterpret_cast<void**>(&face))) {
    face->Release();
    window->SetOwner(screen);
  }
  // Goes down into each child, so that controls nested in groups and tiles are reached as well.
  window->ForEachChild(kIIDJQWin, &OwnToScreen, user);
  return true;
}

}  // namespace

bool cKVPatternListWindow::Create() {
  if (mbCreated) return true;
  // The given main window wins over the global one, and a controller already set is kept. It has
  // to be known before the layout is examined, because CurrentMode reads it to tell the terrain
  // list from the others.
  mbCreated = cJQWin::Create();
  if (!mController) mController = mpGivenController ? mpGivenController : KVGetMainWindow();
  mbCreated = CreateWindowFromScript(kKVScriptPatternList, this, nullptr, nullptr, true) || mbCreated;
  mTiles.clear();
  const bool terrain = CurrentMode() == kKVPatternModeTerrainList;
  // The terrain list has a grid, pager buttons and scroll bar of its own. The ids of its pager are
  // kept in members because ShowPage and RunCommand need them later.
  cIJQWin* grid = FindDescendantByID(terrain ? kKVListTerrainGrid : kKVListGrid);
  if (!grid) return false;
  mnNextID = terrain ? kKVListTerrainNext : kKVListNext;
  mnPreviousID = terrain ? kKVListTerrainPrevious : kKVListPrevious;
  mScrollbar = ListQuery<cIJQWinScrollbar2>(FindDescendantByID(terrain ? kKVListTerrainScrollbar : kKVListScrollbar),
                                        kIIDJQWinScrollbar2);
  // The bar's shape gives its direction: at least as high as wide counts as vertical.
  if (cIJQWin* bar = mScrollbar ? mScrollbar->GetWindow() : nullptr)
    mScrollbar->SetVertical(bar->GetHeight() >= bar->GetWidth());
  // MakeTiles uses the script manager without testing it, so its absence has to end the creation
  // here.
  if (!JQGetWinScriptMgr()) return false;
  // The order matters: the tiles must exist before the walk that makes the screen the owner of all
  // buttons, and before Refresh, which fills them with entries.
  MakeTiles(grid);
  ForEachChild(kIIDJQWin, &OwnToScreen, static_cast<cIJQWin*>(this));
  Refresh();
  return mbCreated;
}

// Loads one tile after another from the same script until the page is full. The first tile is
// measured to find how many fit: a grid of 400 by 300 and tiles of 100 by 150 give 4 columns and 2
// rows, so the loop stops at 8 tiles. A tile that cannot be loaded ends the loop early.
void cKVPatternListWindow::MakeTiles(cIJQWin* grid) {
  cIJQWinScriptMgr* scripts = JQGetWinScriptMgr();
  const cJQResourceKey key{kUIScriptResourceType, kKVTileScriptGroup, kKVScriptPatternTile, 0};
  cJQRefPtr<cIJQDrawSurface> frame, marker;
  // Both images are loaded once and shared by all tiles. If one is missing, the tiles are made
  // without it.
  LoadUIImageResource(kKVTileFrameImage, kIIDJQDrawSurface, frame.AsOutVoid());
  LoadUIImageResource(kKVTileMarkerImage, kIIDJQDrawSurface, marker.AsOutVoid());
  sint32 tileWidth = 0, tileHeight = 0, columns = 0, rows = 0;
  for (;;) {
    if (mnTilesPerPage > 0 && sint32(mTiles.size()) >= mnTilesPerPage) break;
    cJQRefPtr<cIJQWin> tile;
    tile.Attach(scripts->Load(&key, this, kKVTileRootID));
    if (!tile) break;
    if (mTiles.empty()) {
      tileWidth = tile->GetWidth();
      tileHeight = tile->GetHeight();
      // Whole division drops a column or row that would fit only in part. A tile without width or
      // height gives 0 and ends in the branch below instead of dividing by zero.
      columns = tileWidth > 0 ? grid->GetWidth() / tileWidth : 0;
      rows = tileHeight > 0 ? grid->GetHeight() / tileHeight : 0;
      mnTilesPerPage = columns * rows;
      if (mnTilesPerPage <= 0) {
        // A grid that holds no tile: the tile goes again.
        mnTilesPerPage = 0;
        RemoveChild(tile.get());
        tile->Destroy();
        break;
      }
    }
    const sint32 n = sint32(mTiles.size());
    // Tiles fill row by row: with 4 columns, tile 5 goes to column 1 of row 1.
    const sint32 column = n % columns, row = n / columns;
    // The script loads the tile under the screen; here it moves into the grid, so that its
    // position counts from the grid's corner.
    grid->AddChild(tile.get());
    tile->MoveTo(tileWidth * column, tileHeight * row);
    auto button = ListQuery<cIJQWinBtn>(tile->FindChildByID(kKVTileButtonID), kIIDJQWinBtn);
    if (!button) {
      grid->RemoveChild(tile.get());
      tile->Destroy();
      break;
    }
    if (cIJQWin* w = button->GetWindow()) {
      // The id is the tile's index added to kKVListGrid, on the terrain list as well. RunCommand
      // subtracts the same base to find the tile again, so the two must agree.
      w->SetID(kKVListGrid + uint32(row * columns + column));
      w->SetOwner(this);
    }
    if (frame) button->SetImage(kBtnKindToggle, frame.get(), nullptr);
    if (marker)
      if (auto bmp = ListQuery<cIJQWinBMP>(tile->FindChildByID(kKVTileMarkerID), kIIDJQWinBMP)) bmp->SetImage(marker.get());
    // The list keeps the buttons, not the tiles. Later code reaches a tile as the parent of its
    // button's window.
    mTiles.push_back(button);
    tile->Show();
  }
}

bool cKVPatternListWindow::Destroy() {
  // Holds the screen alive until the end of the function, as members are still written after the
  // base's Destroy.
  cJQRefPtr<cIJQWin> self(static_cast<cIJQWin*>(this));
  mTiles.clear();
  mScrollbar = nullptr;
  if (mPicker) {
    // The picker's window stands alone between its runs.
    cJQRefPtr<cIJQWin> window(mPicker->GetWindow());
    if (window) window->Destroy();
    mPicker = nullptr;
  }
  mEntries.clear();
  mbCreated = false;
  const bool result = cJQWin::Destroy();
  // Cleared last, so code that runs during the base's Destroy still finds the controller. Create
  // fetches one again if it finds this empty.
  mController = nullptr;
  return result;
}

// ---- Helpers ------------------------------------------------------------------------------------

sint32 cKVPatternListWindow::CurrentMode() { return mController ? mController->GetCurrentScreen() : 0; }

// The cast gives null when the main window holds no document or one that is not a catalogue entry;
// both count as nothing selected.
cKVPatternCatalogEntry* cKVPatternListWindow::SelectedEntry() {
  cIJQUnknown* document = mController ? mController->GetDocument() : nullptr;
  return document ? dynamic_cast<cKVPatternCatalogEntry*>(document) : nullptr;
}

void cKVPatternListWindow::SelectEntry(cKVPatternCatalogEntry* entry) {
  if (mController) mController->SetDocument(entry ? static_cast<cIJQUnknown*>(entry) : nullptr);
}

// The screen itself stands in when there is no main window.
cIJQWin* cKVPatternListWindow::DialogParent() {
  cIJQWin* parent = mController ? mController->GetWindow() : nullptr;
  return parent ? parent : static_cast<cIJQWin*>(this);
}

sint32 cKVPatternListWindow::ShowNotice(uint16 list, uint16 entry) {
  cJQRefPtr<cKVMessageDialog> dialog(new cKVMessageDialog(kKVScriptNotice));
  dialog->SetText(list, entry, kPatternTextGroup);
  return dialog->DoModal(DialogParent(), true);
}

// Without a registry no entry counts as complete. Delete, Change and Export depend on this answer,
// and so do the tile marker and the order of the lists.
bool cKVPatternListWindow::EntryIsComplete(cKVPatternCatalogEntry* entry) {
  cIKVPackageRegistry* registry = KVRegisteredPackageRegistry();
  return entry && registry && CheckEntryPackages(entry, nullptr, registry);
}

// Complete entries go first in the order they come in, the others after them in the order of
// `less`. With costs 1 (incomplete), 2 and 3 (both complete) the list reads 2, 3, 1. It adds to
// mEntries, so the caller clears that first.
template <class Less>
void cKVPatternListWindow::AppendCompleteFirst(const std::vector<cKVPatternCatalogEntry*>& kept, Less less) {
  std::vector<cKVPatternCatalogEntry*> others;
  for (cKVPatternCatalogEntry* e : kept) {
    if (EntryIsComplete(e))
      mEntries.emplace_back(e);
    else
      others.push_back(e);
  }
  std::stable_sort(others.begin(), others.end(), less);
  for (cKVPatternCatalogEntry* e : others) mEntries.emplace_back(e);
}

// ---- Lists --------------------------------------------------------------------------------------

void cKVPatternListWindow::Refresh() {
  if (mController) {
    const sint32 mode = CurrentMode();
    nJQWinUtil::ShowChildByID(this, kKVListWallGroup, mode == kKVPatternModeWallList, false);
    nJQWinUtil::ShowChildByID(this, kKVListFloorGroup, mode == kKVPatternModeFloorList, false);
    nJQWinUtil::ShowChildByID(this, kKVListTerrainGroup, mode == kKVPatternModeTerrainList, false);
    const uint32 tabs[] = {kKVListTabWalls, kKVListTabFloors, kKVListTabRoofs, kKVListTabTerrain};
    // The loop index is added to the wall mode, so the four list modes have to be consecutive in
    // the order of the tabs: walls, floors, roofs, terrain.
    for (sint32 i = 0; i < 4; ++i) nJQWinUtil::SetButtonToggleByID(this, tabs[i], mode == kKVPatternModeWallList + i);
    if (auto title = ListQuery<cIJQWinText>(FindDescendantByID(kKVListTitle), kIIDJQWinText)) {
      // Entry 0 means no title text. The roof list ends up here and shows an empty title.
      uint16 entry = 0;
      if (mode == kKVPatternModeWallList) entry = 7;
      if (mode == kKVPatternModeFloorList) entry = 8;
      if (mode == kKVPatternModeTerrainList) entry = 10;
      title->SetText(entry ? KVPatternScreenText(1, entry) : cJQString());
    }
  }
  BuildList();
  // The start is put one past the last entry, which ShowPage turns into the first page. Clearing
  // the selection makes ShowPage select the first entry there, and the buttons are updated
  // afterwards because they depend on that choice.
  mnFirstVisible = mnLastShown = mEntries.size();
  SelectEntry(nullptr);
  mnPage = 0;
  ShowPage(true);
  UpdatePatternButtons();
}

// The base does the work and calls this class's BuildList. The filter buttons are then set so that
// the pressed one agrees with the main window's value; without a main window that is "all".
void cKVFloorListWindow::Refresh() {
  cKVPatternListWindow::Refresh();
  const sint32 filter = mController ? mController->GetValue2() : kKVFloorFilterAll;
  for (sint32 i = 0; i < 9; ++i) nJQWinUtil::SetButtonToggleByID(this, kFloorFilterIDs[i], filter == 9 + i);
}

// The wall filter is kept in the main window's third value, apart from the floor filter in the
// second. Switching between the two lists therefore does not mix them up.
void cKVWallListWindow::Refresh() {
  cKVPatternListWindow::Refresh();
  const sint32 filter = mController ? mController->GetValue3() : kKVWallFilterAll;
  for (sint32 i = 0; i < 9; ++i) nJQWinUtil::SetButtonToggleByID(this, kWallFilterIDs[i], filter == i);
}

void cKVFloorListWindow::BuildList() {
  // Cleared before the catalogue is asked for, so a missing catalogue leaves an empty list and not
  // the old one.
  mEntries.clear();
  cIKVPatternCatalog* catalog = Catalog();
  if (!catalog) return;
  tKVEntryList list;
  // The second argument chooses the kind: 0 for floors, 1 for walls.
  catalog->GetFloorWallEntries(list, 0);
  const sint32 filter = mController ? mController->GetValue2() : kKVFloorFilterAll;
  AppendCompleteFirst(FilteredByWord(std::move(list), KVFloorFilterWord(filter)), CostBefore);
}

void cKVWallListWindow::BuildList() {
  mEntries.clear();
  cIKVPatternCatalog* catalog = Catalog();
  if (!catalog) return;
  tKVEntryList list;
  catalog->GetFloorWallEntries(list, 1);
  const sint32 filter = mController ? mController->GetValue3() : kKVWallFilterAll;
  AppendCompleteFirst(FilteredByWord(std::move(list), KVWallFilterWord(filter)), CostBefore);
}

// Roofs are listed in full by cost. There is no filter, no test of the catalogue flag and no
// grouping by completeness.
void cKVRoofListWindow::BuildList() {
  mEntries.clear();
  cIKVPatternCatalog* catalog = Catalog();
  if (!catalog) return;
  tKVEntryList list;
  catalog->GetRoofEntries(list);
  std::stable_sort(list.begin(), list.end(), CostBefore);
  for (cKVPatternCatalogEntry* e : list) mEntries.emplace_back(e);
}

void cKVTerrainPaintListWindow::BuildList() {
  mEntries.clear();
  cIKVPatternCatalog* catalog = Catalog();
  if (!catalog) return;
  tKVEntryList list;
  catalog->GetTerrainPaintEntries(list);
  // A total order (name without regard to case, then the key): the list
  // reads the same every time, whatever order the catalogue hands out.
  std::sort(list.begin(), list.end(), KVTerrainPaintBefore);
  std::vector<cKVPatternCatalogEntry*> kept;
  for (cKVPatternCatalogEntry* e : list)
    if (ShowsInCatalog(e)) kept.push_back(e);
  // The same order is given again, so the incomplete entries at the end read by name like the
  // complete ones before them.
  AppendCompleteFirst(kept, KVTerrainPaintBefore);
}

// ---- Pages --------------------------------------------------------------------------------------

void cKVPatternListWindow::SetTileThumbnail(size_t n, cKVPatternCatalogEntry* entry) {
  // `n` is the tile's place on the page, not the entry's place in the list.
  cIJQWin* button = mTiles[n]->GetWindow();
  cIJQWin* tile = button ? button->GetParent() : nullptr;
  if (!tile) return;
  if (auto image = ListQuery<cIJQWinBMP>(tile->FindChildByID(kKVTileImageID), kIIDJQWinBMP)) {
    cIJQWin* w = image->GetWindow();
    const sint32 width = w ? w->GetWidth() : 0, height = w ? w->GetHeight() : 0;
    const sint32 kind = entry->GetKind();
    // A wall thumbnail is made at twice the control's width and height and scaled down further
    // below: a control of 64 by 96 asks for 128 by 192. Other kinds are made at the control's own
    // size.
    const sint32 scale = kind == kEntryKindWall ? 2 : 1;
    cJQRefPtr<cIJQImageSurface> thumbnail;
    {
      cIJQImageSurface* made = nullptr;
      // Counts attempts, including those that make no picture.
      ++mnThumbnails;
      if (width > 0 && height > 0 && MakeCatalogThumbnail(entry, &made, width * scale, height * scale) && made)
        thumbnail.Attach(made);
    }
    if (thumbnail && kind == kEntryKindFloor) {
      // A floor's thumbnail is only the source for a second surface, which replaces it. If that
      // one cannot be made, the first is dropped too and the tile shows no picture.
      cIJQImageSurface* tileSurface = nullptr;
      if (GetFloorPreviewSurface(entry, thumbnail.get(), width, height, &tileSurface) && tileSurface)
        thumbnail.Attach(tileSurface);
      else
        thumbnail = nullptr;
    } else if (thumbnail && kind == kEntryKindWall) {
      void* scaled = nullptr;
      if (CreateScaledSurface(thumbnail.get(), width, height, kIIDJQDrawSurface, &scaled, true) && scaled)
        thumbnail.Attach(static_cast<cIJQImageSurface*>(scaled));
      else
        thumbnail = nullptr;
    }
    // An entry whose thumbnail cannot be made shows none (not the last
    // entry's picture on this tile).
    image->SetImage(thumbnail ? JQDrawSurfaceOfImage(thumbnail.get()) : nullptr);
  }
  // The marker stands for a complete entry, the same test that allows Change and Delete.
  nJQWinUtil::ShowChildByID(tile, kKVTileMarkerID, EntryIsComplete(entry), false);
}

// Shows the entries from mnFirstVisible on and brings pager, scroll bar and details into line.
// `reload` tells whether the thumbnails are made anew; a click that only moves the selection
// passes false and keeps the pictures.
void cKVPatternListWindow::ShowPage(bool reload) {
  const bool terrain = CurrentMode() == kKVPatternModeTerrainList;
  nJQWinUtil::ShowChildByID(this, kKVListTerrainPager, terrain, false);
  nJQWinUtil::ShowChildByID(this, kKVListPager, !terrain, false);
  // All tiles are hidden first and shown again as they get an entry, so a short last page leaves
  // no tiles of the page before.
  for (auto& button : mTiles)
    if (cIJQWin* w = button->GetWindow())
      if (cIJQWin* tile = w->GetParent()) tile->Hide();

  if (mEntries.empty()) {
    nJQWinUtil::ShowChildByID(this, mnPreviousID, false, false);
    nJQWinUtil::ShowChildByID(this, mnNextID, false, false);
    if (mScrollbar)
      if (cIJQWin* w = mScrollbar->GetWindow()) w->Hide();
    SelectEntry(nullptr);
    ShowDetails();
    return;
  }
  if (mnFirstVisible >= mEntries.size()) {
    // Back to the start (a list that shrank under its page): the page
    // number follows, so that a tile names the entry it shows.
    mnFirstVisible = 0;
    mnPage = 0;
  }
  // The first entry of the page is selected only when nothing is. Turning pages thus keeps the
  // selection, even when its tile is no longer on view.
  if (!SelectedEntry()) SelectEntry(mEntries[mnFirstVisible].get());
  cKVPatternCatalogEntry* selected = SelectedEntry();

  size_t at = mnFirstVisible;
  for (size_t n = 0; n < mTiles.size() && at < mEntries.size(); ++n, ++at) {
    cIJQWin* button = mTiles[n]->GetWindow();
    if (cIJQWin* tile = button ? button->GetParent() : nullptr) tile->Show();
    if (reload) SetTileThumbnail(n, mEntries[at].get());
    mTiles[n]->SetToggle(mEntries[at].get() == selected);
  }
  // One past the last entry shown. With 20 entries, 8 tiles and a start at 16, entries 16 to 19
  // are shown, this becomes 20 and there is no next page.
  mnLastShown = at;

  const bool previous = mnFirstVisible != 0;
  const bool next = mnLastShown < mEntries.size();
  nJQWinUtil::ShowChildByID(this, mnPreviousID, previous, false);
  nJQWinUtil::ShowChildByID(this, mnNextID, next, false);
  if (mScrollbar) {
    cIJQWin* w = mScrollbar->GetWindow();
    if ((previous || next) && mnTilesPerPage > 0) {
      if (w) w->Show();
      mScrollbar->SetPageOverlap(0);
      mScrollbar->SetIncrement(1);
      mScrollbar->SetVisibleRange(1, false);
      mScrollbar->SetMin(0, false);
      const size_t perPage = size_t(mnTilesPerPage);
      // A part-filled page counts as a page: 20 entries at 8 per page are 2 full pages and a rest,
      // so 3.
      const sint32 pages = sint32(mEntries.size() / perPage + (mEntries.size() % perPage ? 1 : 0));
      mScrollbar->SetMax(pages, false);
      // The bar counts in pages, not entries: a start at 16 with 8 per page is position 2.
      mScrollbar->SetValue(sint32(mnFirstVisible / perPage), false);
    } else if (w) {
      w->Hide();
    }
  }
  ShowDetails();
}

void cKVPatternListWindow::PreviousPage() {
  KVSetWindowCursor(this, kListCursorBusy);
  const size_t step = size_t(std::max(mnTilesPerPage, 0));
  // The sizes are unsigned, so going back past the start has to be caught before the subtraction,
  // which would otherwise give a huge number.
  mnFirstVisible = mnFirstVisible > step ? mnFirstVisible - step : 0;
  ShowPage(true);
  KVSetWindowCursor(this, kListCursorArrow);
}

void cKVPatternListWindow::NextPage() {
  KVSetWindowCursor(this, kListCursorBusy);
  const size_t step = size_t(std::max(mnTilesPerPage, 0));
  // Stops at the number of entries. ShowPage takes a start there as a wrap to the first page and
  // sets mnPage to 0, which is why RunCommand raises mnPage before this call and not after it.
  mnFirstVisible = std::min(mnFirstVisible + step, mEntries.size());
  ShowPage(true);
  KVSetWindowCursor(this, kListCursorArrow);
}

void cKVPatternListWindow::ShowDetails() {
  // Hidden first and shown at the very end, so a return in between leaves no details of the entry
  // shown before.
  nJQWinUtil::ShowChildByID(this, kKVListDetails, false, false);
  cKVPatternCatalogEntry* entry = SelectedEntry();
  cIJQResourceManager* resources = Resources();
  if (!entry || !resources) return;
  cJQRefPtr<cKVStringSet> texts;
  if (!resources->GetResource(entry->GetStringSetKey(), kIIDKVStringSet, texts.AsOutVoid(), 0, 0) || !texts) return;
  cJQString name, description, priceText;
  // The string set holds the name as string 1, the description as 2 and the price as 3.
  texts->GetString(name, 1, 0);
  texts->GetString(description, 2, 0);
  texts->GetString(priceText, 3, 0);
  // A price text that does not start with a number reads as 0. Roofs and terrain paints ignore the
  // stored text and show 0 and 1.
  sint64 price = std::strtoll(priceText.ToChar(), nullptr, 10);
  if (entry->GetKind() == kEntryKindRoof) price = 0;
  if (entry->GetKind() == kEntryKindTerrainPaint) price = 1;

  cJQString money;
  const cJQString sign(kSimoleon);
  cJQServicePtr<cIJQLocaleService> locales(kServiceIdLocale, kIIDJQLocaleService);
  // If the locale service is missing or cannot format the amount, the money sign and the plain
  // number are put together instead.
  cIJQLocale* locale = locales ? locales->GetLocale(0) : nullptr;
  if (!locale || !locale->FormatCurrency(price, money, &sign))
    money = cJQString((std::string(kSimoleon) + std::to_string(price)).c_str());

  auto nameControl = ListQuery<cIJQWinText>(FindDescendantByID(kKVListNamePrice), kIIDJQWinText);
  if (nameControl) nameControl->SetText(cJQString((name.StdString() + "  " + money.StdString()).c_str()));
  if (auto field = ListQuery<cIJQWinTextEdit>(FindDescendantByID(kKVListDescription), kIIDJQWinTextEdit)) {
    const std::string text = description.StdString();
    field->SetText(text.data(), uint32(text.size()), false);
    cIJQWin* w = field->GetWindow();
    cIJQWin* top = nameControl ? nameControl->GetWindow() : nullptr;
    cIJQWin* floor = FindDescendantByID(kKVListDescriptionFloor);
    if (w && top && floor) {
      // Fitted between the name and the lower window, five pixels from each.
      const cJQRect own = w->GetScreenAreaRef(), area = w->GetAreaRef();
      // The areas of the three windows are compared on the screen, but SetArea takes the parent's
      // coordinates. With a screen top of 300 and an area top of 100 the parent starts at 200; a
      // name ending at 280 and a lower window starting at 500 then give a top of 85 and a bottom
      // of 295.
      const sint32 parentTop = own.top - area.top;
      const sint32 first = top->GetScreenAreaRef().bottom + 5 - parentTop;
      const sint32 last = floor->GetScreenAreaRef().top - 5 - parentTop;
      // With no room between the two the field keeps its old area.
      if (last > first) w->SetArea(area.left, first, area.right, last);
    }
  }
  if (auto thumbnail = ListQuery<cIJQWinBMP>(FindDescendantByID(kKVListThumbnail), kIIDJQWinBMP)) {
    cIJQWin* w = thumbnail->GetWindow();
    cIJQImageSurface* made = nullptr;
    cJQRefPtr<cIJQImageSurface> picture;
    if (w && MakeCatalogThumbnail(entry, &made, w->GetWidth(), w->GetHeight()) && made) picture.Attach(made);
    // When no picture could be made the control is given none, which takes away that of the entry
    // before.
    thumbnail->SetImage(picture ? JQDrawSurfaceOfImage(picture.get()) : nullptr);
  }
  nJQWinUtil::EnableChildByID(this, kKVListExport, EntryIsComplete(entry));
  nJQWinUtil::ShowChildByID(this, kKVListDetails, true, false);
}

// Copy needs only a selection. Change and Delete need a complete entry, and an empty selection
// counts as incomplete.
void cKVPatternListWindow::UpdatePatternButtons() {
  cKVPatternCatalogEntry* entry = SelectedEntry();
  const bool complete = EntryIsComplete(entry);
  nJQWinUtil::EnableChildByID(this, kKVListCopy, entry != nullptr);
  nJQWinUtil::EnableChildByID(this, kKVListChange, complete);
  nJQWinUtil::EnableChildByID(this, kKVListDelete, complete);
}

// ---- Messages -----------------------------------------------------------------------------------

bool cKVPatternListWindow::ProcessMessage(cJQWinMessage* message) {
  if (message && message->type == kScrollbar2MsgChanged && mScrollbar) {
    sint32 position = 0;
    mScrollbar->GetValue(&position);
    // A position equal to mnPage is already on view. This also ends the matter if ShowPage's own
    // SetValue sends a change message, as mnPage is raised or lowered before the page is shown.
    if (position == mnPage || mnTilesPerPage <= 0 || position < 0) return true;
    cJQRefPtr<cIJQWin> self(static_cast<cIJQWin*>(this));
    // A position past the last page is held at the number of entries, and ShowPage then starts
    // over at the first page.
    mnFirstVisible = std::min(size_t(position) * size_t(mnTilesPerPage), mEntries.size());
    mnPage = position;
    KVSetWindowCursor(this, kListCursorBusy);
    ShowPage(true);
    KVSetWindowCursor(this, kListCursorArrow);
    return true;
  }
  return cJQWin::ProcessMessage(message);
}

bool cKVPatternListWindow::OnCommand(JQValueWord p1, JQValueWord p2) {
  if (uint32(p1) != kKVButtonCommandSource) return false;
  if (!mController) return true;
  // A command that comes while another one still runs (its dialog's loop is
  // open) was posted by a click taken before the dialog showed, the second
  // click of a double click: run then, it would ask its question over the
  // first one's, or delete the pattern the first one is asking about. The
  // screen's controls take no input while the dialog is open.
  if (mbInCommand) return true;
  // The command may replace this screen, and mbInCommand is still written afterwards, so a
  // reference is held until the function ends.
  cJQRefPtr<cIJQWin> self(static_cast<cIJQWin*>(this));
  mbInCommand = true;
  const bool taken = RunCommand(uint32(p2));
  mbInCommand = false;
  return taken;
}

bool cKVPatternListWindow::RunCommand(uint32 id) {
  // The list's own commands come first: New, Change, Copy and the filter buttons mean something
  // different on each list.
  if (OnListCommand(id)) return true;
  switch (id) {
    case kKVListTabWalls:
    case kKVListTabFloors:
    case kKVListTabRoofs:
    case kKVListTabTerrain:
      // The distance from the first tab is the distance from the wall mode, so tab ids and list
      // modes must run in the same order. The floor tab is 1 further and asks for wall mode + 1.
      mController->RequestScreen(kKVPatternModeWallList + sint32(id - kKVListTabWalls));
      nJQWinUtil::SetButtonToggleByID(this, id, true);
      return true;
    case kKVListDelete:
      DeleteSelected();
      return true;
    case kKVListBack:
      mController->RequestScreen(kKVPatternModeMainMenu);
      return true;
    case kKVListExport: {
      std::string path;
      if (ExportSelected(path)) {
        std::string text = KVPatternScreenText(3, 3).StdString();
        // The path is put in by replacement and not by formatting, so percent signs in it are left
        // alone. A text without the placeholder gets the path appended.
        const size_t at = text.find("%s");
        if (at != std::string::npos)
          text.replace(at, 2, path);
        else
          text += " " + path;
        cJQRefPtr<cKVMessageDialog> dialog(new cKVMessageDialog(kKVScriptNotice));
        dialog->SetText(cJQString(text.c_str()));
        dialog->DoModal(DialogParent(), true);
      }
      return true;
    }
    default:
      break;
  }
  // The pager ids are tested here and not in the switch because they are members, chosen in Create
  // for the terrain list or the others.
  if (id == mnPreviousID) {
    if (mnPage > 0) --mnPage;
    PreviousPage();
    return true;
  }
  if (id == mnNextID) {
    // ShowPage hides this button on the last page, so a command that still arrives for it is taken
    // without turning the page.
    if (nJQWinUtil::IsChildVisibleByID(this, mnNextID)) {
      ++mnPage;
      NextPage();
    }
    return true;
  }
  if (id >= kKVListGrid && id - kKVListGrid < mTiles.size()) {
    // The tile's place plus the entries on the pages before it: tile 3 on page 2 with 8 per page
    // is entry 19. This is where a wrong mnPage would select an entry other than the one shown.
    const size_t index = size_t(id - kKVListGrid) + size_t(std::max(mnPage, 0)) * size_t(std::max(mnTilesPerPage, 0));
    if (index < mEntries.size()) {
      SelectEntry(mEntries[index].get());
      // The page stays the same, so the thumbnails are kept and only toggles and details change.
      ShowPage(false);
      UpdatePatternButtons();
    }
    // The button's own handling goes on.
    return false;
  }
  return false;
}

bool cKVFloorListWindow::OnListCommand(uint32 id) {
  switch (id) {
    case kKVListNew:
      PickImage(KVPatternPickFolder(5), kKVPatternModeFloorEditor);
      return true;
    case kKVListChange:
    case kKVListCopy:
      // The first value tells the editor how it was opened: 1 to change the entry, 2 to copy it,
      // and 0 from PickImage for a new pattern. It is set before the screen is requested.
      mController->SetValue1(id == kKVListChange ? 1 : 2);
      mController->RequestScreen(kKVPatternModeFloorEditor);
      return true;
    default:
      break;
  }
  for (sint32 i = 0; i < 9; ++i)
    if (kFloorFilterIDs[i] == id) {
      // The value is stored first, because Refresh reads it back both to build the list and to set
      // the buttons.
      mController->SetValue2(9 + i);
      Refresh();
      return true;
    }
  return false;
}

bool cKVWallListWindow::OnListCommand(uint32 id) {
  switch (id) {
    case kKVListNew:
      PickImage(KVPatternPickFolder(4), kKVPatternModeWallEditor);
      return true;
    case kKVListChange:
    case kKVListCopy:
      mController->SetValue1(id == kKVListChange ? 1 : 2);
      mController->RequestScreen(kKVPatternModeWallEditor);
      return true;
    default:
      break;
  }
  for (sint32 i = 0; i < 9; ++i)
    if (kWallFilterIDs[i] == id) {
      // Wall filters count from 0, so the index is stored as it is, without the 9 that floors add.
      mController->SetValue3(i);
      Refresh();
      return true;
    }
  return false;
}

// Terrain paints have no filter buttons, so an id not listed here goes straight back to
// RunCommand.
bool cKVTerrainPaintListWindow::OnListCommand(uint32 id) {
  switch (id) {
    case kKVListNew:
      PickImage(KVPatternPickFolder(6), kKVPatternModeTerrainEditor);
      return true;
    case kKVListChange:
    case kKVListCopy:
      mController->SetValue1(id == kKVListChange ? 1 : 2);
      mController->RequestScreen(kKVPatternModeTerrainEditor);
      return true;
    default:
      return false;
  }
}

bool cKVRoofListWindow::OnListCommand(uint32 id) {
  switch (id) {
    case kKVListNew:
      // Clearing the selection opens the viewer without an entry. Change and Copy open the same
      // viewer with the selected roof, and neither sets the first value, since nothing can be
      // saved there.
      SelectEntry(nullptr);
      mController->RequestScreen(kKVPatternModeRoofViewer);
      return true;
    case kKVListChange:
    case kKVListCopy:
      mController->RequestScreen(kKVPatternModeRoofViewer);
      return true;
    default:
      return false;
  }
}

// ---- Delete -------------------------------------------------------------------------------------

void cKVPatternListWindow::DeleteSelected() {
  // A reference of its own keeps the entry usable after the catalogue is cleared and the selection
  // is dropped.
  cJQRefPtr<cKVPatternCatalogEntry> entry(SelectedEntry());
  // Only the user's own patterns (every package of the entry the user's
  // content, which takes a registry to know) can go.
  if (!entry || !EntryIsComplete(entry.get())) return;
  cJQRefPtr<cKVMessageDialog> question(new cKVMessageDialog(kKVScriptQuestion));
  question->SetText(3, 1, kPatternTextGroup);
  // Only the confirming answer deletes; any other answer, and a question
  // that cannot be shown, keeps the pattern.
  if (question->DoModal(DialogParent(), true) != kDialogConfirm) return;

  if (cIJQResourceManager* resources = Resources()) {
    cJQDBSegment* found = nullptr;
    if (resources->FindSegmentWithKey(entry->GetKey(), &found) && found) {
      cJQRefPtr<cJQDBSegment> segment;
      // The search hands over a reference, which the smart pointer takes without adding another.
      segment.Attach(found);
      // The registry reads the package's digest from the open package, so it
      // forgets it before the file goes; a file the catalogue's delete will
      // keep (not in Downloads/, or read-only) stays registered.
      cJQString path;
      segment->GetPath(path);
      cIKVPackageRegistry* registry = KVRegisteredPackageRegistry();
      if (registry && KVIsDeletablePatternPackage(entry->GetKey(), path)) registry->UnregisterPackage(segment.get());
    }
  }
  if (cIKVPatternCatalog* catalog = Catalog()) {
    catalog->DeleteEntryPackage(entry.get());
    // The catalogue is emptied and read again so that it no longer lists the deleted package.
    // mEntries still holds the old entries until BuildList runs.
    catalog->Clear();
    catalog->Load();
  }
  SelectEntry(nullptr);
  BuildList();
  // mnFirstVisible is left alone, so the user stays on the same page; if that page no longer has
  // entries, ShowPage goes back to the first.
  ShowPage(true);
  UpdatePatternButtons();
}

// ---- New pattern --------------------------------------------------------------------------------

bool cKVPatternListWindow::PickImage(const std::string& folder, sint32 mode) {
  if (!mController) return false;
  // The picker is made on first use and kept for later runs; Destroy takes it down. If its window
  // cannot be created, what exists of it is destroyed and the next call tries again.
  if (!mPicker) {
    cJQRefPtr<cKVImageImportDialog> picker(new cKVImageImportDialog(mbWallPicker));
    if (!picker->CreateDialogWindow(nullptr)) {
      cJQRefPtr<cIJQWin> window(picker->GetWindow());
      if (window) window->Destroy();
      return false;
    }
    mPicker = picker;
  }
  mPicker->SetFolder(cJQString(folder.c_str()));
  // The selection is cleared before the picker runs and put back if no image is chosen. After a
  // choice it stays cleared, so the editor starts from the image and not from an entry.
  cJQRefPtr<cKVPatternCatalogEntry> remembered(SelectedEntry());
  SelectEntry(nullptr);
  cJQRefPtr<cIJQWin> self(static_cast<cIJQWin*>(this));
  if (mPicker->Run() == 1) {
    cJQString name;
    mPicker->GetFileName(&name);
    // Image name and first value are set before the request, so that they are in place when the
    // editor is made.
    mController->SetImageName(name);
    mController->SetValue1(0);
    mController->RequestScreen(mode);
    return true;
  }
  SelectEntry(remembered.get());
  return false;
}

// ---- Export -------------------------------------------------------------------------------------

bool cKVPatternListWindow::ReopenSegment(cJQDBSegment* segment, const cJQResourceKey& key) {
  // Open again, and still the package of the entry.
  if (segment->Open(true, true) && segment->IsOpen() && segment->HasRecord(key)) return true;
  // A package that cannot be opened again serves nothing: it leaves the
  // resource manager and the catalogue reads its lists again without it.
  if (segment->IsOpen()) segment->Close();
  if (cIJQResourceManager* resources = Resources()) resources->RemoveSegment(segment);
  ReloadCatalog();
  return false;
}

// Unlike Refresh this keeps the page where it can: the start is only limited to the new number of
// entries, and ShowPage goes back to the first page if it lies past the end.
void cKVPatternListWindow::ReloadCatalog() {
  if (cIKVPatternCatalog* catalog = Catalog()) {
    catalog->Clear();
    catalog->Load();
  }
  SelectEntry(nullptr);
  BuildList();
  mnFirstVisible = std::min(mnFirstVisible, mEntries.size());
  ShowPage(true);
  UpdatePatternButtons();
}

// Asks for a name and a description, then writes the entry's package into an exchange file on the
// desktop. `outPath` is filled before the file is written, so it is meaningful only when the
// result is true.
bool cKVPatternListWindow::ExportSelected(std::string& outPath) {
  cJQRefPtr<cKVPatternCatalogEntry> entry(SelectedEntry());
  if (!entry || !EntryIsComplete(entry.get())) return false;
  const sint32 kind = entry->GetKind();
  const char* packageType = kind == kEntryKindFloor ? "Floor" : kind == kEntryKindWall ? "Wall" : "TerrainPaint";
  const char* fileKind = kind == kEntryKindFloor ? "FloorPattern" : kind == kEntryKindWall ? "WallPattern" : "TerrainPaint";
  // The choices above give every remaining kind the terrain-paint names, so roofs and other kinds
  // have to be turned away here.
  if (kind != kEntryKindFloor && kind != kEntryKindWall && kind != kEntryKindTerrainPaint) return false;

  char desktop[nJQWin::kJQFolderPathBytes] = {};
  // The create flag has the folder made if it does not exist yet. A failure ends the export
  // without a notice.
  if (nJQWin::SHGetFolderPathA(nullptr, nJQWin::CSIDL_DESKTOPDIRECTORY | nJQWin::CSIDL_FLAG_CREATE, nullptr, 0, desktop) !=
      nJQWin::S_OK)
    return false;
  const std::string folder = WithSlash(desktop);

  cJQRefPtr<cKVTwoFieldDialog> dialog(new cKVTwoFieldDialog(kKVScriptTwoFields, true));
  dialog->SetHints(KVPatternScreenText(2, 18), KVPatternScreenText(2, 37));
  cJQRefPtr<cIJQWin> self(static_cast<cIJQWin*>(this));
  // Runs until there is a usable name or the user gives up. Result 0 cancels, 2 accepts the
  // fields, a missing field brings a notice and another round, and 1 simply asks again.
  for (;;) {
    const sint32 result = dialog->DoModal(DialogParent(), true);
    if (result == 0) {
      dialog->Close();
      return false;
    }
    if (result == 2) {
      std::string name = dialog->GetFirst().StdString();
      // The name field takes line breaks (Enter) and pasted control
      // characters; none of them belongs in a file name, and the clean-up
      // below would keep them.
      name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return uint8(c) < 0x20 || c == 0x7F; }),
                 name.end());
      if (name.empty()) {
        ShowNotice(3, 4);
        continue;
      }
      SanitizeFileName(name);
      // Tested a second time because the clean-up can take away characters and leave nothing of a
      // name that was not empty before.
      if (name.empty()) {
        ShowNotice(3, 4);
        continue;
      }
      outPath = folder + name + kKVExchangeExtension;
      // An existing file is not overwritten: the user is told and asked for another name.
      if (JQFileExists(cJQString(outPath.c_str()))) {
        ShowNotice(4, 4);
        continue;
      }
      break;
    }
    if (result == kKVDialogFieldMissing) {
      ShowNotice(3, 4);
      continue;
    }
    if (result == 1) continue;
    // The dialog cannot be shown: asking again would fail the same way.
    ShowNotice(4, 4);
    dialog->Close();
    return false;
  }
  dialog->Close();
  const std::string description = dialog->GetSecond().StdString();

  cIJQResourceManager* resources = Resources();
  cJQDBSegment* found = nullptr;
  if (!resources || !resources->FindSegmentWithKey(entry->GetKey(), &found) || !found) return false;
  cJQRefPtr<cJQDBSegment> segment;
  segment.Attach(found);

  // The check value is the content's digest: a package whose records cannot
  // all be read has none, and goes out under no made-up value.
  cKVGuid digest;
  cIKVPackageRegistry* registry = KVRegisteredPackageRegistry();
  if (!registry || !registry->DigestPackage(segment.get(), digest)) {
    ShowNotice(4, 1);
    return false;
  }
  sKVCheckValue check;
  // The digest's four words go over in the same order.
  check.words[0] = digest.d0, check.words[1] = digest.d1, check.words[2] = digest.d2, check.words[3] = digest.d3;
  cJQString packagePath;
  segment->GetPath(packagePath);

  cJQRefPtr<cKVPackageFileWriter> writer;
  // The class id serves as interface id too, so the call gives the writer class itself and its own
  // methods can be used.
  if (cIJQCOM* com = JQCOMInstance()) com->CreateObject(kClsidKVPackageFileWriter, kClsidKVPackageFileWriter, writer.AsOutVoid());
  if (!writer) {
    ShowNotice(4, 1);
    return false;
  }
  writer->SetPath(outPath.c_str());
  writer->SetPackageType(packageType);
  // A package file that is gone cannot go in: an exchange file without it
  // would hold no pattern.
  if (!writer->AddFile(fileKind, packagePath.ToChar(), check, description.c_str())) {
    ShowNotice(4, 1);
    return false;
  }

  const cJQString target(outPath.c_str());
  // Looked up again just before writing, since a file may have appeared after the name was
  // checked. The answer decides whether a failed export may delete the file.
  const bool existed = JQFileExists(target);
  // The package is closed while the writer works from its path. It is opened again whether or not
  // the writing succeeded, because the program still uses its records.
  segment->Close();
  const bool written = writer->Write(false);
  const bool reopened = ReopenSegment(segment.get(), entry->GetKey());
  if (!written) {
    ShowNotice(4, 1);
    // Only a file this export made goes.
    if (!existed && JQFileExists(target)) JQDeleteFile(target);
    return false;
  }
  if (!reopened) {
    ShowNotice(4, 1);
    return false;
  }
  return true;
}

// ---- Screen makers ------------------------------------------------------------------------------

cIJQWin* KVMakeWallListScreen(cIKVMainWindow* mainWindow) { return KVMakePatternScreen<cKVWallListWindow>(mainWindow); }
cIJQWin* KVMakeFloorListScreen(cIKVMainWindow* mainWindow) {
  return KVMakePatternScreen<cKVFloorListWindow>(mainWindow);
}
cIJQWin* KVMakeRoofListScreen(cIKVMainWindow* mainWindow) { return KVMakePatternScreen<cKVRoofListWindow>(mainWindow); }
cIJQWin* KVMakeTerrainPaintListScreen(cIKVMainWindow* mainWindow) {
  return KVMakePatternScreen<cKVTerrainPaintListWindow>(mainWindow);
}

// Uses the same four modes that the tabs request, so each tab leads to the maker registered for it
// here.
void KVRegisterPatternListScreens() {
  KVSetScreenMaker(kKVPatternModeWallList, &KVMakeWallListScreen);
  KVSetScreenMaker(kKVPatternModeFloorList, &KVMakeFloorListScreen);
  KVSetScreenMaker(kKVPatternModeRoofList, &KVMakeRoofListScreen);
  KVSetScreenMaker(kKVPatternModeTerrainList, &KVMakeTerrainPaintListScreen);
}
