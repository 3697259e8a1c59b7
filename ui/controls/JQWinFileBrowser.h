#pragma once
// cJQWinFileBrowser: the built-in open/save panel (class kJQWinFileBrowserClassID
// 0x1AA52EA4, script "JQWinFileBrowser", interface cIJQWinFileBrowser
// 0x3AA52E64). One folder of the local file system at a time: a "Look in:" box
// with a drop-down list of the drive and the current path, up-one-folder and
// new-folder buttons, the file list (a grid), a "File name:" edit, a "Files of
// type:" combo, OK and Cancel buttons and three labels, all made as child
// windows at Create and laid out in a fixed 396 x 236 window.
//
// The browser's own paths end in '/' and are joined without doubled
// separators; the one drive is the root "/". Folders are found through the
// platform's case-insensitive resolver. Symbolic links are listed as files and
// never followed. Names that are not valid UTF-8 are shown repaired (each bad
// byte as U+FFFD) while the entries keep their bytes for paths; a name holding
// '\' (a separator here) is shown but never entered nor selected.
//
// The model, listing and selection are in JQWinFileBrowser.cpp; the parts,
// pictures, drawing and the parts' messages in JQWinFileBrowserParts.cpp.
#include <vector>

#include "framework/core/JQString.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinGridIf.h"
#include "ui/window/JQWin.h"

class cIJQWinTextEdit;
class cIJQWinCombo;

constexpr uint32 kIIDJQWinFileBrowser = 0x3AA52E64;

// Entry kinds of the file list.
constexpr uint32 kFileBrowserEntryBack = 0xBAA88501;
constexpr uint32 kFileBrowserEntryFolder = 0xBAA88502;
constexpr uint32 kFileBrowserEntryFile = 0xBAA88503;

// Notifications to the owner {type, browser ID, p2, 0}.
constexpr uint32 kFileBrowserNotifySelect = 0x7ABE7203;  // p2: const sJQFileBrowserSelection*
constexpr uint32 kFileBrowserNotifyChoose = 0x7ABE7204;  // p2: const sJQFileBrowserSelection*
constexpr uint32 kFileBrowserNotifyFolder = 0x7ABE7205;  // p2: const cJQString* (the current folder)

// Part IDs, in the order of the part table.
enum : uint32 {
  kFileBrowserLookInBox = 0xBAA55D50,
  kFileBrowserLookInList = 0xBAA55D51,
  kFileBrowserLookInButton = 0xBAA55D52,
  kFileBrowserUpButton = 0xBAA55D53,
  kFileBrowserNewFolderButton = 0xBAA55D54,
  kFileBrowserFileList = 0xBAA55D55,
  kFileBrowserNameEdit = 0xBAA55D56,
  kFileBrowserTypeCombo = 0xBAA55D57,
  kFileBrowserOKButton = 0xBAA55D58,
  kFileBrowserCancelButton = 0xBAA55D59,
  kFileBrowserLookInLabel = 0xBAA55D5A,
  kFileBrowserNameLabel = 0xBAA55D5B,
  kFileBrowserTypeLabel = 0xBAA55D5C,
};
constexpr uint32 kFileBrowserPartCount = 13;

// Style bits.
enum : uint32 {
  kFileBrowserShowBack = 0x1,
  kFileBrowserBuffered = 0x2,
  kFileBrowserListFolders = 0x4,
  kFileBrowserListFiles = 0x8,
};

// Column kinds of SetColumns.
enum : sint32 {
  kFileBrowserColumnIcon = 0,
  kFileBrowserColumnName = 1,
  kFileBrowserColumnExtension = 2,
  kFileBrowserColumnEmpty = 5,
};

// Control-manager resources.
constexpr uint32 kFileBrowserIconStripID = 0xA8963EEA;
constexpr uint32 kFileBrowserArrowImageID = 0x68963ED8;
constexpr uint32 kFileBrowserUpImageID = 0x683DB4E5;
constexpr uint32 kFileBrowserNewFolderImageID = 0x683DB4E6;

// The most file types the browser keeps (an index above is refused).
constexpr sint32 kFileBrowserMaxTypes = 1024;

// What GetSelection and the notifications give; the strings stay the browser's.
struct sJQFileBrowserSelection {
  uint32 kind = 0;  // 0 parent entry, 1 folder, 2 file
  uint32 value = 0;
  const cJQString* fullPath = nullptr;
  const cJQString* folder = nullptr;
  const cJQString* name = nullptr;
};

class cIJQWinFileBrowser : public cIJQUnknown {
 public:
  virtual cIJQWin* GetWindow() = 0;
  virtual bool EndDialog(uint32 result) = 0;
  virtual void AddStyle(uint32 bits) = 0;
  virtual void SetStyle(uint32 style) = 0;
  virtual void RemoveStyle(uint32 bits) = 0;
  virtual bool HasStyle(uint32 bits) = 0;
  virtual uint32 GetStyle() = 0;
  virtual cIJQWin* GetChild(uint32 id) = 0;
  virtual void EnableChild(uint32 id, bool on) = 0;
  virtual void SetListIcon(uint32 index, cIJQDrawSurface* surface) = 0;
  virtual void SetButtonImage(uint32 index, cIJQDrawSurface* surface) = 0;
  // -- Folder and selection.
  virtual void GetDefaultPath(cIJQString* out) = 0;
  virtual bool SetDefaultPath(const cIJQString& path) = 0;
  virtual void GetFolder(cIJQString* out) = 0;
  virtual bool SetFolder(const cIJQString& path) = 0;
  virtual bool GetSelection(sJQFileBrowserSelection* out) = 0;
  virtual bool SetSelectedFile(const cIJQString& path) = 0;
  // -- File types; a type of -1 is the current one.
  virtual sint32 GetFilterPatternCount(sint32 type) = 0;
  virtual bool GetFilterPattern(sint32 index, cIJQString* text, cIJQDrawSurface** image, uint32* value,
                                sint32 type) = 0;
  virtual bool AddFilterPattern(const cIJQString& text, cIJQDrawSurface* image, uint32 value, sint32 type) = 0;
  virtual bool SetFilterName(const cIJQString& text, sint32 type) = 0;
  virtual bool RemoveFilterPatternByText(const cIJQString& text, sint32 type) = 0;
  virtual bool RemoveFilterPatternByValue(uint32 value, sint32 type) = 0;
  virtual bool RemoveFilterPatterns(sint32 first, sint32 count, sint32 type) = 0;
  virtual void ClearFilters() = 0;
  virtual bool SetFilterIndex(sint32 type) = 0;
  // -- Defaults, names and navigation.
  virtual void GetDefaultSelection(uint32* kind, cIJQString* text) = 0;
  virtual void SetDefaultSelection(uint32 kind, const cIJQString& name, const cIJQString& extension) = 0;
  virtual void SetNewFolderName(const cIJQString& text) = 0;
  virtual bool GoUp() = 0;
  virtual bool ChangeFolder(const cIJQString& path) = 0;
  virtual bool CreateNewFolder() = 0;
  virtual bool DeleteFolder(const cIJQString& path) = 0;
  // -- Sorting and columns.
  virtual void GetFileSort(uint32* primary, uint32* secondary) = 0;
  virtual void SetFileSort(uint32 primary, uint32 secondary) = 0;
  virtual uint32 GetDirectorySort() = 0;
  virtual void SetDirectorySort(uint32 value) = 0;
  virtual void GetColumns3(sint32* c1, sint32* c2, sint32* c3) = 0;
  virtual void GetColumns(sint32* kinds, sint32* count) = 0;
  virtual bool SetColumns3(sint32 c1, sint32 c2, sint32 c3) = 0;
  virtual bool SetColumns(const sint32* kinds, sint32 count) = 0;
  // -- Text styles: file name, extension, drive name.
  virtual cIJQFont* GetNameFont() = 0;
  virtual void GetNameFontId(uint32* out) = 0;
  virtual bool GetNameColor(uint32 index, uint32* out) = 0;
  virtual uint32 GetNameColorNative(uint32 index) = 0;
  virtual uint8 GetNameAlignment() = 0;
  virtual void SetNameFont(cIJQFont* font) = 0;
  virtual void SetNameFontId(uint32 id) = 0;
  virtual bool SetNameColor(uint32 index, uint32 rgb) = 0;
  virtual bool SetNameColorNative(uint32 index, uint32 pixel) = 0;
  virtual void SetNameAlignment(uint8 value) = 0;
  virtual cIJQFont* GetExtensionFont() = 0;
  virtual void GetExtensionFontId(uint32* out) = 0;
  virtual bool GetExtensionColor(uint32 index, uint32* out) = 0;
  virtual uint32 GetExtensionColorNative(uint32 index) = 0;
  virtual uint8 GetExtensionAlignment() = 0;
  virtual void SetExtensionFont(cIJQFont* font) = 0;
  virtual void SetExtensionFontId(uint32 id) = 0;
  virtual bool SetExtensionColor(uint32 index, uint32 rgb) = 0;
  virtual bool SetExtensionColorNative(uint32 index, uint32 pixel) = 0;
  virtual void SetExtensionAlignment(uint8 value) = 0;
  virtual cIJQFont* GetDriveNameFont() = 0;
  virtual void GetDriveNameFontId(uint32* out) = 0;
  virtual bool GetDriveNameColor(uint32 index, uint32* out) = 0;
  virtual uint32 GetDriveNameColorNative(uint32 index) = 0;
  virtual uint8 GetDriveNameAlignment() = 0;
  virtual void SetDriveNameFont(cIJQFont* font) = 0;
  virtual void SetDriveNameFontId(uint32 id) = 0;
  virtual bool SetDriveNameColor(uint32 index, uint32 rgb) = 0;
  virtual bool SetDriveNameColorNative(uint32 index, uint32 pixel) = 0;
  virtual void SetDriveNameAlignment(uint8 value) = 0;
  // -- Column widths and list look.
  virtual sint32 GetIconColumnWidth() = 0;
  virtual void SetIconColumnWidth(sint32 width) = 0;
  virtual sint32 GetExtensionColumnWidth() = 0;
  virtual void SetExtensionColumnWidth(sint32 width) = 0;
  virtual sint32 GetRowHeight() = 0;
  virtual void SetRowHeight(sint32 height) = 0;
  virtual void GetLineGrid(bool* flag, uint32* pixel) = 0;
  virtual void SetLineGrid(bool flag, uint32 pixel) = 0;
  virtual uint32 GetLineGridColor() = 0;
  virtual void SetLineGridColor(uint32 argb) = 0;
  virtual void GetColumnGrid(bool* flag, uint32* pixel) = 0;
  virtual void SetColumnGrid(bool flag, uint32 pixel) = 0;
  virtual uint32 GetColumnGridColor() = 0;
  virtual void SetColumnGridColor(uint32 argb) = 0;
  virtual void GetHighlightColors(uint32* foreground, uint32* background) = 0;
  virtual void SetHighlightColors(uint32 foreground, uint32 background) = 0;
  virtual void GetSpacing(sint32* a, sint32* b, sint32* c) = 0;
  virtual void SetSpacing(sint32 a, sint32 b, sint32 c) = 0;
  virtual cIJQFont* GetFont() = 0;
  virtual void SetFont(cIJQFont* font) = 0;
  virtual void GetBackDirText(cIJQString* out) = 0;
  virtual void SetBackDirText(const cIJQString& text) = 0;
  virtual bool GetOutline() = 0;
  virtual void SetOutline(bool on) = 0;
  virtual sint32 GetDriveListSize() = 0;
  virtual void SetDriveListSize(sint32 rows) = 0;
  // -- Background.
  virtual uint32 GetBackgroundColor() = 0;
  virtual uint32 GetBackgroundColorNative() = 0;
  virtual void SetBackgroundColor(uint32 argb) = 0;
  virtual void SetBackgroundColorNative(uint32 pixel) = 0;
  virtual cIJQDrawSurface* GetBackgroundImage() = 0;  // no reference added
  virtual void SetBackgroundImage(cIJQDrawSurface* surface) = 0;
  virtual bool IsBackgroundTransparent() = 0;
  virtual void SetBackgroundTransparent(bool on) = 0;
  virtual bool DrawBackground() = 0;

 protected:
  ~cIJQWinFileBrowser() = default;
};

class cJQWinFileBrowser : public cJQWin, public cIJQWinFileBrowser {
 public:
  // One row of the file list.
  struct sEntry {
    uint32 kind = kFileBrowserEntryFile;
    uint32 value = 0;
    cIJQDrawSurface* icon = nullptr;  // counted; null = the kind's default icon
    cJQString name;                   // the name's bytes as the file system gives them
  };
  // One pattern of a file type.
  struct sPattern {
    uint32 value = 0;
    cIJQDrawSurface* image = nullptr;  // counted; kept, not drawn
    cJQString text;
  };
  // One row of the look-in list: the drive, then the path rows.
  struct sDriveRow {
    cJQString text;
    uint32 kind = 0;  // 0 fixed, 1 removable, 2 CD-ROM, 3 network, 4 other drive, 5 path row
    cIJQDrawSurface* icon = nullptr;  // one of the list icons, not counted
    sint32 depth = 0;
  };
  // The columns of the file list, by kind.
  struct sColumn {
    bool shown = false;
    sint32 position = -1;
    sint32 width = 10;
  };
  // The compare function: true when a goes before b.
  using tCompare = bool (*)(const sEntry& a, const sEntry& b, uint32 primary, uint32 secondary, uint32 directorySort);

  cJQWinFileBrowser();
  ~cJQWinFileBrowser() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  // -- cIJQWinFileBrowser
  cIJQWin* GetWindow() override { return this; }
  bool EndDialog(uint32 result) override;
  void AddStyle(uint32 bits) override;
  void SetStyle(uint32 style) override;
  void RemoveStyle(uint32 bits) override;
  bool HasStyle(uint32 bits) override { return (mnStyle & bits) != 0; }
  uint32 GetStyle() override { return mnStyle; }
  cIJQWin* GetChild(uint32 id) override { return FindChildByID(id); }
  void EnableChild(uint32 id, bool on) override;
  void SetListIcon(uint32 index, cIJQDrawSurface* surface) override;
  void SetButtonImage(uint32 index, cIJQDrawSurface* surface) override;
  void GetDefaultPath(cIJQString* out) override;
  bool SetDefaultPath(const cIJQString& path) override;
  void GetFolder(cIJQString* out) override { GetDefaultPath(out); }
  bool SetFolder(const cIJQString& path) override;
  bool GetSelection(sJQFileBrowserSelection* out) override;
  bool SetSelectedFile(const cIJQString& path) override;
  sint32 GetFilterPatternCount(sint32 type) override;
  bool GetFilterPattern(sint32 index, cIJQString* text, cIJQDrawSurface** image, uint32* value,
                        sint32 type) override;
  bool AddFilterPattern(const cIJQString& text, cIJQDrawSurface* image, uint32 value, sint32 type) override;
  bool SetFilterName(const cIJQString& text, sint32 type) override;
  bool RemoveFilterPatternByText(const cIJQString& text, sint32 type) override;
  bool RemoveFilterPatternByValue(uint32 value, sint32 type) override;
  bool RemoveFilterPatterns(sint32 first, sint32 count, sint32 type) override;
  void ClearFilters() override { ClearFilterPatterns(); }
  bool SetFilterIndex(sint32 type) override;
  void GetDefaultSelection(uint32* kind, cIJQString* text) override;
  void SetDefaultSelection(uint32 kind, const cIJQString& name, const cIJQString& extension) override;
  void SetNewFolderName(const cIJQString& text) override { msNewFolderName.Assign(text); }
  bool GoUp() override;
  bool ChangeFolder(const cIJQString& path) override;
  bool CreateNewFolder() override;
  bool DeleteFolder(const cIJQString& path) override;
  void GetFileSort(uint32* primary, uint32* secondary) override;
  void SetFileSort(uint32 primary, uint32 secondary) override;
  uint32 GetDirectorySort() override { return mnDirectorySort; }
  void SetDirectorySort(uint32 value) override;
  void GetColumns3(sint32* c1, sint32* c2, sint32* c3) override;
  void GetColumns(sint32* kinds, sint32* count) override;
  bool SetColumns3(sint32 c1, sint32 c2, sint32 c3) override;
  bool SetColumns(const sint32* kinds, sint32 count) override;
  cIJQFont* GetNameFont() override { return StyleFont(0); }
  void GetNameFontId(uint32* out) override { GetStyleFontId(0, out); }
  bool GetNameColor(uint32 index, uint32* out) override { return GetStyleColor(0, index, out); }
  uint32 GetNameColorNative(uint32 index) override { return GetStyleColorNative(0, index); }
  uint8 GetNameAlignment() override { return mStyles[0].horizontal; }
  void SetNameFont(cIJQFont* font) override { SetStyleFont(0, font); }
  void SetNameFontId(uint32 id) override { SetStyleFontId(0, id); }
  bool SetNameColor(uint32 index, uint32 rgb) override { return SetStyleColor(0, index, rgb); }
  bool SetNameColorNative(uint32 index, uint32 pixel) override { return SetStyleColorNative(0, index, pixel); }
  void SetNameAlignment(uint8 value) override { SetStyleAlignment(0, value); }
  cIJQFont* GetExtensionFont() override { return StyleFont(1); }
  void GetExtensionFontId(uint32* out) override { GetStyleFontId(1, out); }
  bool GetExtensionColor(uint32 index, uint32* out) override { return GetStyleColor(1, index, out); }
  uint32 GetExtensionColorNative(uint32 index) override { return GetStyleColorNative(1, index); }
  uint8 GetExtensionAlignment() override { return mStyles[1].horizontal; }
  void SetExtensionFont(cIJQFont* font) override { SetStyleFont(1, font); }
  void SetExtensionFontId(uint32 id) override { SetStyleFontId(1, id); }
  bool SetExtensionColor(uint32 index, uint32 rgb) override { return SetStyleColor(1, index, rgb); }
  bool SetExtensionColorNative(uint32 index, uint32 pixel) override { return SetStyleColorNative(1, index, pixel); }
  void SetExtensionAlignment(uint8 value) override { SetStyleAlignment(1, value); }
  cIJQFont* GetDriveNameFont() override { return StyleFont(3); }
  void GetDriveNameFontId(uint32* out) override { GetStyleFontId(3, out); }
  bool GetDriveNameColor(uint32 index, uint32* out) override { return GetStyleColor(3, index, out); }
  uint32 GetDriveNameColorNative(uint32 index) override { return GetStyleColorNative(3, index); }
  uint8 GetDriveNameAlignment() override { return mStyles[3].horizontal; }
  void SetDriveNameFont(cIJQFont* font) override { SetStyleFont(3, font); }
  void SetDriveNameFontId(uint32 id) override { SetStyleFontId(3, id); }
  bool SetDriveNameColor(uint32 index, uint32 rgb) override { return SetStyleColor(3, index, rgb); }
  bool SetDriveNameColorNative(uint32 index, uint32 pixel) override { return SetStyleColorNative(3, index, pixel); }
  void SetDriveNameAlignment(uint8 value) override { SetStyleAlignment(3, value); }
  sint32 GetIconColumnWidth() override { return mColumns[kFileBrowserColumnIcon].width; }
  void SetIconColumnWidth(sint32 width) override;
  sint32 GetExtensionColumnWidth() override { return mColumns[kFileBrowserColumnExtension].width; }
  void SetExtensionColumnWidth(sint32 width) override;
  sint32 GetRowHeight() override { return mnRowHeight; }
  void SetRowHeight(sint32 height) override;
  void GetLineGrid(bool* flag, uint32* pixel) override;
  void SetLineGrid(bool flag, uint32 pixel) override;
  uint32 GetLineGridColor() override { return mnRowLineColor; }
  void SetLineGridColor(uint32 argb) override;
  void GetColumnGrid(bool* flag, uint32* pixel) override;
  void SetColumnGrid(bool flag, uint32 pixel) override;
  uint32 GetColumnGridColor() override { return mnColumnLineColor; }
  void SetColumnGridColor(uint32 argb) override;
  void GetHighlightColors(uint32* foreground, uint32* background) override;
  void SetHighlightColors(uint32 foreground, uint32 background) override;
  void GetSpacing(sint32* a, sint32* b, sint32* c) override;
  void SetSpacing(sint32 a, sint32 b, sint32 c) override;
  cIJQFont* GetFont() override { return mpFont; }
  void SetFont(cIJQFont* font) override;
  void GetBackDirText(cIJQString* out) override;
  void SetBackDirText(const cIJQString& text) override;
  bool GetOutline() override { return mbOutline; }
  void SetOutline(bool on) override;
  sint32 GetDriveListSize() override { return mnDriveListSize; }
  void SetDriveListSize(sint32 rows) override { mnDriveListSize = rows < 4 ? 4 : rows; }
  uint32 GetBackgroundColor() override { return mnBackgroundColor; }
  uint32 GetBackgroundColorNative() override { return MapColor(mnBackgroundColor); }
  void SetBackgroundColor(uint32 argb) override;
  void SetBackgroundColorNative(uint32 pixel) override;
  cIJQDrawSurface* GetBackgroundImage() override { return mpBackgroundImage; }
  void SetBackgroundImage(cIJQDrawSurface* surface) override;
  bool IsBackgroundTransparent() override { return !mbDrawBackground; }
  void SetBackgroundTransparent(bool on) override;
  bool DrawBackground() override { return Draw(); }

  // -- The class's own operations, in this order.
  // Destroys the window; the last Release frees the object.
  virtual void Delete();
  virtual void GetSelectionRecord(sJQFileBrowserSelection* out);
  virtual bool CreateParts();
  virtual bool PrepareUpdate() { return true; }
  virtual bool BuildDriveList();
  virtual const cJQString& GetFallbackFolder();
  virtual bool Refresh();
  virtual bool ScanFolder();
  virtual bool UpdatePathRows();
  virtual bool OpenDriveList();
  virtual bool CloseDriveList();
  virtual bool ActivateEntry(sint32 row);
  virtual bool ChooseDriveRow(sint32 row);
  virtual bool SelectEntry(sint32 row);
  virtual bool ChooseEntry(sint32 row);
  virtual void ClearEntries();
  virtual void ClearDriveList();
  virtual void ClearFilterPatterns();
  // One name of the current folder as the listing reads it.
  struct sListed {
    cJQString name;
    bool folder = false;
  };
  // Reads the current folder's names (without "." and ".."): the framework's
  // directory lister; false when the folder cannot be listed.
  virtual bool ReadFolder(std::vector<sListed>& out);

  // -- Window operations.
  bool ProcessMessage(cJQWinMessage* message) override;
  bool Create() override;
  bool Destroy() override;
  void SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) override;
  bool Draw() override;

  // -- Helpers shared with the listing's tests, benchmark and fuzz target.
  // The entries' order: true when a goes before b.
  static bool CompareEntries(const sEntry& a, const sEntry& b, uint32 primary, uint32 secondary,
                             uint32 directorySort);
  // The text with every byte that does not start a valid UTF-8 character
  // replaced by U+FFFD.
  static cJQString RepairUTF8(const char* text, uint32 length);
  // The text (repaired) shortened to `width` pixels with the control
  // manager's ellipsis; unchanged without a font.
  static cJQString FitText(const cJQString& text, sint32 width, cIJQFont* font);
  // The extension column's text of a file name: its extension without the
  // dot (one character stays as it is), lower-cased.
  static cJQString ExtensionText(const cJQString& name);

  // -- State for tests.
  const std::vector<sEntry*>& GetEntries() const { return mEntries; }
  const std::vector<sDriveRow*>& GetDriveRows() const { return mDriveList; }
  sint32 GetLookInRow() const { return mnLookInRow; }
  sint32 GetLookInIndent() const { return mnLookInIndent; }
  sint32 GetCurrentRow() const { return mnCurrentRow; }
  bool IsUpdateNeeded() const { return mbUpdateNeeded; }
  cIJQDrawSurface* GetListIcon(uint32 index) const { return index < 7 ? mListIcons[index] : nullptr; }
  cIJQDrawSurface* GetButtonImage(uint32 index) const { return index < 4 ? mButtonImages[index] : nullptr; }
  cIJQWinGrid* GetFileList() const { return GridPart(kFileBrowserFileList); }
  cIJQWinGrid* GetLookInBox() const { return GridPart(kFileBrowserLookInBox); }
  cIJQWinGrid* GetLookInList() const { return GridPart(kFileBrowserLookInList); }
  cIJQWinTextEdit* GetNameEdit() const;
  cIJQWinCombo* GetTypeCombo() const;
  const cJQString& GetNewFolderName() const { return msNewFolderName; }

 protected:
  static sint32 PartIndex(uint32 id) {
    return id >= kFileBrowserLookInBox && id <= kFileBrowserTypeLabel ? sint32(id - kFileBrowserLookInBox) : -1;
  }
  cIJQWinGrid* GridPart(uint32 id) const;
  cIJQWin* PartWindow(uint32 id) const { return mPartWindows[id - kFileBrowserLookInBox]; }
  void MarkForUpdate();
  // The type's index (-1 the current one); -1 for a type that does not exist.
  sint32 TypeIndex(sint32 type) const;
  // Grows the pattern lists and names to hold the type; false above the limit.
  bool GrowTypes(sint32 type);
  void Notify(uint32 type, JQValueWord p2);
  void SetGridLineColors();
  cIJQFont* StyleFontOrDefault(uint32 style) const { return mStyles[style].font ? mStyles[style].font : mpFont; }
  void ShowLookInRow();
  void FillSelection(const sEntry& entry, bool forSelect);
  sint32 FindListRow(const cJQString& text);
  // The path as a folder path: separators '/', one trailing '/', no "." or "..".
  static cJQString FolderText(const cIJQString& path);
  bool FolderExists(const cIJQString& path) const;
  bool MakePart(uint32 id, uint32 classId, uint32 iid, const cJQRect& area);
  cIJQDrawSurface* MakeSurface(sint32 width, sint32 height);
  void MakeListIcon(uint32 index);
  void PaintListIcon(cIJQDrawSurface* surface, uint32 index);
  cIJQDrawSurface* MakeLookInArrowImage();
  cIJQDrawSurface* MakeToolButtonImage(uint32 kind);
  void ReleaseAll();

  cIJQFont* StyleFont(uint32 style) { return mStyles[style].font; }
  void GetStyleFontId(uint32 style, uint32* out) {
    if (out) *out = mFontIds[style == 3 ? 2 : style];
  }
  bool GetStyleColor(uint32 style, uint32 index, uint32* out);
  uint32 GetStyleColorNative(uint32 style, uint32 index) { return index < 6 ? mStyles[style].colors[index] : 0; }
  void SetStyleFont(uint32 style, cIJQFont* font);
  void SetStyleFontId(uint32 style, uint32 id);
  bool SetStyleColor(uint32 style, uint32 index, uint32 rgb);
  bool SetStyleColorNative(uint32 style, uint32 index, uint32 pixel);
  void SetStyleAlignment(uint32 style, uint8 value);

  std::vector<sEntry*> mEntries;
  std::vector<sEntry> mEntryStore;  // the entries mEntries points at
  cIJQUnknown* mParts[kFileBrowserPartCount] = {};  // counted part interfaces
  cIJQWin* mPartWindows[kFileBrowserPartCount] = {};  // their windows, not counted
  uint8 mPartEnabled[kFileBrowserPartCount] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  uint32 mnFileSortPrimary = 0;
  uint32 mnFileSortSecondary = 0;
  uint32 mnDirectorySort = 0;
  tCompare mpCompare = &CompareEntries;
  std::vector<std::vector<sPattern*>> mTypePatterns;
  std::vector<cJQString> mTypeNames;
  sint32 mnCurrentType = 0;
  std::vector<sDriveRow*> mDriveList;
  uint32 mnStyle = kFileBrowserShowBack | kFileBrowserListFolders | kFileBrowserListFiles;
  sint32 mSpacing[3] = {0, 0, 0};
  cJQString msCurrentFolder;
  cJQString msFallbackFolder;
  uint32 mnDefaultSelectionKind = 0;
  sint32 mnLookInRow = 0;
  cJQString msDefaultSelection;
  cJQString msBackText{".."};
  cJQString msNewFolderName{"New Folder"};
  sColumn mColumns[6] = {{true, 0, 10}, {true, 2, 10}, {false, -1, 10}, {false, -1, 10}, {false, -1, 10}, {true, 1, 2}};
  sint32 mnRowHeight = 20;
  sint32 mnColumnCount = 0;
  sint32 mnCurrentRow = 0;
  sint32 mnDriveListSize = 8;
  sint32 mnLookInIndent = 0;
  // 0 file name, 1 extension, 2 icon and empty columns, 3 drive names (fonts counted).
  cJQWinGridStyle mStyles[4];
  uint32 mFontIds[3] = {0, 0, 0};
  cIJQFont* mpFont = nullptr;  // counted
  cIJQDrawSurface* mListIcons[7] = {};  // counted
  cIJQDrawSurface* mButtonImages[4] = {};  // counted
  uint32 mnRowLineColor = 0xFF000000;
  uint32 mnColumnLineColor = 0xFF000000;
  bool mbRowLineFlag = false;
  bool mbColumnLineFlag = false;
  bool mbOutline = false;
  bool mbDrawBackground = false;
  uint32 mnBackgroundColor = 0xFFFFFFFF;
  cIJQDrawSurface* mpBackgroundImage = nullptr;  // counted
  sint32 mnScrollAllowance = 20;
  bool mbUpdateNeeded = false;
  // The last selection.
  uint32 mnSelectionKind = 0;
  uint32 mnSelectionValue = 0;
  cJQString msSelectionPath;
  cJQString msSelectionFolder;
  cJQString msSelectionName;
  // What GetSelection hands out when a typed name replaces the stored one.
  cJQString msTypedPath;
  cJQString msTypedName;
  // The listed file name last written into the name edit and the text the
  // edit took for it (it drops bytes a single line cannot hold).
  cJQString msEditName;
  cJQString msEditText;
};

// The class factory of kJQWinFileBrowserClassID (count 0; the window face).
cIJQUnknown* JQNewWinFileBrowser();
