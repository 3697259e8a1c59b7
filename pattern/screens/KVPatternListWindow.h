#pragma once
// cKVPatternListWindow: the common base of the four list screens (walls,
// floors, roofs, terrain paints). A list shows the catalogue's patterns of one
// kind as pages of thumbnail tiles with the selected pattern's details beside
// them; from it the user starts a new pattern from a picture, opens the
// selected one to change or copy it, deletes it or exports it as an exchange
// package, and switches between the kinds with the tab buttons. The selection
// and the filters live in the screen controller, so the editor opened next
// sees the selection and the filters survive a change of screen.
#include <string>
#include <vector>

#include "app/screens/KVScreensIf.h"
#include "pattern/KVCatalogEntries.h"
#include "pattern/screens/KVPatternWindow.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinValueCtrlsIf.h"
#include "ui/window/JQWin.h"

class cKVImageImportDialog;
class cIKVPackageRegistry;

// The list's controller link: the screen controller holds the screen through it.
constexpr uint32 kIIDKVPatternListLink = 0x8E8BA095;
// The list screen's UI script and the tile's (the tile in the tiles' group).
constexpr uint32 kKVScriptPatternList = 0xBECA0006;
constexpr uint32 kKVScriptPatternTile = 0xBECA0040;
constexpr uint32 kKVTileScriptGroup = 0xA99D8A11;
// The tile's pictures in the UI images: the button's four frames and the
// marker of a complete pattern.
constexpr uint32 kKVTileFrameImage = 0x5B700002;
constexpr uint32 kKVTileMarkerImage = 0x5B700005;
// The extension of an exported pattern.
constexpr const char* kKVExchangeExtension = ".Qels2Pack";

// Control ids of the list script.
enum : uint32 {
  kKVListTabWalls = 0xB001,
  kKVListTabFloors = 0xB002,
  kKVListTabRoofs = 0xB003,
  kKVListTabTerrain = 0xB004,
  kKVListNew = 0xB005,
  kKVListChange = 0xB006,
  kKVListCopy = 0xB007,
  kKVListDelete = 0xB008,
  kKVListBack = 0xB009,
  kKVListWallGroup = 0xB100,
  kKVListWallFilterFirst = 0xB102,  // 0xB102-0xB109 filters 0-7
  kKVListWallFilterAll = 0xB110,    // filter 8
  kKVListFloorGroup = 0xB200,
  kKVListFloorFilterFirst = 0xB202,  // 0xB202-0xB209 filters 9-16
  kKVListFloorFilterOther = 0xB210,  // filter 17
  kKVListTerrainGroup = 0xB400,
  kKVListDetails = 0xB500,
  kKVListDescription = 0xB501,
  kKVListThumbnail = 0xB502,
  kKVListExport = 0xB504,
  kKVListNamePrice = 0xB505,
  kKVListPager = 0xB600,
  kKVListPrevious = 0xB601,
  kKVListNext = 0xB602,
  kKVListScrollbar = 0xB603,
  kKVListGrid = 0xB700,  // and the first tile's button: tile n is 0xB700 + n
  kKVListTerrainPager = 0xB800,
  kKVListTerrainGrid = 0xB900,
  kKVListTerrainPrevious = 0x0EC17AC8,
  kKVListTerrainNext = 0x2EC17AE0,
  kKVListTerrainScrollbar = 0xEEC02551,
  kKVListTitle = 0x0EA72853,
  kKVListDescriptionFloor = 0xCEBED9A1,
};
// Inside a tile.
enum : uint32 { kKVTileRootID = 1, kKVTileButtonID = 2, kKVTileImageID = 3, kKVTileMarkerID = 5 };

class cIKVPatternListLink : public cIJQUnknown {
 public:
  // No reference added.
  virtual cIJQWin* GetWindow() = 0;

 protected:
  ~cIKVPatternListLink() = default;
};

using tKVEntryRefs = std::vector<cJQRefPtr<cKVPatternCatalogEntry>>;

class cKVPatternListWindow : public cJQWin, public cIKVPatternListLink {
 public:
  // The screen controller (counted once Create took it); null: the
  // application's main window, found at Create.
  explicit cKVPatternListWindow(cIKVMainWindow* controller = nullptr);
  ~cKVPatternListWindow() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }
  cIJQWin* GetWindow() override { return this; }

  // The page scroll bar's message, else the window's own handling.
  bool ProcessMessage(cJQWinMessage* message) override;
  bool Create() override;
  bool Destroy() override;
  bool Draw() override { return true; }
  bool OnKeyDown(JQValueWord, JQValueWord) override { return false; }
  bool OnCommand(JQValueWord p1, JQValueWord p2) override;

  // Groups, tabs and title of the current mode, the list built anew, the
  // selection cleared and the first page shown.
  virtual void Refresh();
  // The entries of the list's kind in display order.
  virtual void BuildList() { mEntries.clear(); }
  // Places the entries of the current page on the tiles; with `reload` the
  // tiles' thumbnails and markers are made anew.
  void ShowPage(bool reload);
  void ShowDetails();
  void PreviousPage();
  void NextPage();
  void UpdatePatternButtons();
  // The image picker in `folder` (below the user's data folder); a picked
  // picture becomes the working image of a new pattern in editor `mode`.
  bool PickImage(const std::string& folder, sint32 mode);
  // The selected pattern as an exchange package on the desktop; the written
  // file's path in `outPath`. False when nothing was written.
  bool ExportSelected(std::string& outPath);

  // -- For the tests and the benchmark.
  const tKVEntryRefs& GetEntries() const { return mEntries; }
  size_t GetFirstVisible() const { return mnFirstVisible; }
  size_t GetLastShown() const { return mnLastShown; }
  sint32 GetPage() const { return mnPage; }
  sint32 GetTilesPerPage() const { return mnTilesPerPage; }
  size_t GetTileCount() const { return mTiles.size(); }
  cIJQWinBtn* GetTile(size_t n) const { return n < mTiles.size() ? mTiles[n].get() : nullptr; }
  cIJQWinScrollbar2* GetScrollbar() const { return mScrollbar.get(); }
  // How many tile thumbnails were made since the window was made.
  uint32 GetThumbnailCount() const { return mnThumbnails; }
  cIKVMainWindow* GetController() const { return mController.get(); }
  bool IsListCreated() const { return mbCreated; }
  // The entry's packages are all the user's own (present): a registry is
  // needed to say so.
  static bool EntryIsComplete(cKVPatternCatalogEntry* entry);

 protected:
  // The list's own commands, before the common ones; true when taken.
  virtual bool OnListCommand(uint32) { return false; }
  sint32 CurrentMode();
  cKVPatternCatalogEntry* SelectedEntry();
  void SelectEntry(cKVPatternCatalogEntry* entry);
  cIJQWin* DialogParent();
  sint32 ShowNotice(uint16 list, uint16 entry);
  // Appends `kept` in its order: complete entries first, then the others
  // sorted again by `less`.
  template <class Less>
  void AppendCompleteFirst(const std::vector<cKVPatternCatalogEntry*>& kept, Less less);
  void DeleteSelected();
  // The segment closed for the export opened again and checked to hold the
  // entry `key`; on failure it leaves the resource manager and the
  // catalogue reloads.
  bool ReopenSegment(cJQDBSegment* segment, const cJQResourceKey& key);
  // The catalogue's lists read again and the page shown anew.
  void ReloadCatalog();
  void MakeTiles(cIJQWin* grid);
  // The command of control `id`; true when taken.
  bool RunCommand(uint32 id);
  void SetTileThumbnail(size_t tile, cKVPatternCatalogEntry* entry);

  bool mbCreated = false;
  cJQRefPtr<cIKVMainWindow> mController;
  cIKVMainWindow* mpGivenController = nullptr;  // not counted
  std::vector<cJQRefPtr<cIJQWinBtn>> mTiles;
  sint32 mnTilesPerPage = 0;
  tKVEntryRefs mEntries;
  size_t mnFirstVisible = 0;
  size_t mnLastShown = 0;
  cJQRefPtr<cKVImageImportDialog> mPicker;
  cJQRefPtr<cIJQWinScrollbar2> mScrollbar;
  uint32 mnNextID = kKVListNext;
  uint32 mnPreviousID = kKVListPrevious;
  sint32 mnPage = 0;
  uint32 mnThumbnails = 0;
  bool mbWallPicker = false;
  bool mbInCommand = false;  // a command runs (with its dialogs)
};

class cKVFloorListWindow : public cKVPatternListWindow {
 public:
  using cKVPatternListWindow::cKVPatternListWindow;
  void Refresh() override;
  void BuildList() override;

 protected:
  bool OnListCommand(uint32 id) override;
};

class cKVWallListWindow : public cKVPatternListWindow {
 public:
  explicit cKVWallListWindow(cIKVMainWindow* controller = nullptr) : cKVPatternListWindow(controller) {
    mbWallPicker = true;
  }
  void Refresh() override;
  void BuildList() override;

 protected:
  bool OnListCommand(uint32 id) override;
};

class cKVRoofListWindow : public cKVPatternListWindow {
 public:
  using cKVPatternListWindow::cKVPatternListWindow;
  void BuildList() override;

 protected:
  bool OnListCommand(uint32 id) override;
};

class cKVTerrainPaintListWindow : public cKVPatternListWindow {
 public:
  using cKVPatternListWindow::cKVPatternListWindow;
  void BuildList() override;

 protected:
  bool OnListCommand(uint32 id) override;
};

// The filter words: floors 9 to 17, walls 0 to 8; empty for any other number.
const char* KVFloorFilterWord(sint32 filter);
const char* KVWallFilterWord(sint32 filter);
// The terrain paints' order: name without regard to case, then resource key.
bool KVTerrainPaintBefore(cKVPatternCatalogEntry* a, cKVPatternCatalogEntry* b);
// The image picker's folder of new patterns below the user's data folder:
// "Projects/", the patterns' folder name and the kind's, each with a '/'.
std::string KVPatternPickFolder(uint16 kindEntry);

// The screen makers of modes 2 (wall list), 3 (floor list), 4 (roof list)
// and 5 (terrain-paint list): the created screen with one reference, or null.
cIJQWin* KVMakeWallListScreen(cIKVMainWindow* mainWindow);
cIJQWin* KVMakeFloorListScreen(cIKVMainWindow* mainWindow);
cIJQWin* KVMakeRoofListScreen(cIKVMainWindow* mainWindow);
cIJQWin* KVMakeTerrainPaintListScreen(cIKVMainWindow* mainWindow);
// Puts the four makers into the main window's screen-maker table.
void KVRegisterPatternListScreens();
