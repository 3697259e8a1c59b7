#pragma once
// cKVTileView: the tool's list control. A window that shows a vertical list
// of rows (cKVTileViewItem child windows) split into cells by its columns,
// with single or multiple selection (optionally limited), a window of
// visible rows scrolled through the list with a scroll bar of its own,
// sorting by sort keys, keyboard and wheel handling, the interface click
// sound on a selection change and Command notifications to its parent.
//
// cKVTileViewItem: one row. It holds its cells side by side (text cells
// fitted into their width with the control manager's ellipsis, image cells
// as strips of four frames, one per draw state), draws them by the row's
// state and passes presses, keys and the wheel on to the control.
#include <map>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/core/JQUnknown.h"
#include "ui/window/JQWin.h"

class cIJQFont;
class cIJQDrawSurface;
class cIJQWinScrollbar2;

constexpr uint32 kCLSIDKVTileView = 0xAC17CE2A;
constexpr uint32 kIIDKVTileView = 0xAC17CE2E;

// The window id of the control's own scroll bar.
constexpr uint32 kTileViewScrollBarId = 0x08D2C138;
// The message a row posts to the control when pressed: {type, press code,
// the row's window id, modifier bits}.
constexpr uint32 kMsgTileItemNotify = 0x7D850941;
constexpr uint32 kTileItemLeftPress = 0x3D850945;
constexpr uint32 kTileItemRightPress = 0x9D91EE6D;
constexpr uint32 kTileItemOtherPress = 0x6952DA1B;
// Notifications: Command messages {notification, control id, p3} posted to
// the parent. p3 is the row (-1 for none), or the previous top index.
constexpr uint32 kMsgTileViewSelect = 0x1949781A;
constexpr uint32 kMsgTileViewTopChanged = 0x4948B32D;
constexpr uint32 kMsgTileViewItemLeftPress = 0x4948B334;
constexpr uint32 kMsgTileViewItemRightPress = 0x4948B338;
constexpr uint32 kMsgTileViewItemOtherPress = 0x2952D9D6;
// The click sound: HashStringCRC24("ui_secondary_button") | 0xFF000000.
constexpr uint32 kTileViewClickSound = 0xFF4A5202;

// Column alignments.
enum : sint32 { kTileAlignLeft = 0, kTileAlignRight = 1, kTileAlignCentre = 2 };
// Draw states of a row; they index text colours and image frames.
enum : sint32 { kTileStateNormal = 0, kTileStateSelected = 1, kTileStateHighlighted = 2, kTileStateDisabled = 3 };

// A caller's ordering of one sort key: the two rows' cell data, their item
// ids and the key's direction; negative puts A first, positive B, zero does
// not decide.
using tKVTileCompare = sint8 (*)(uint32 dataA, uint32 dataB, uint32 idA, uint32 idB, bool ascending);

// Text colours 0xAARRGGBB in the order normal, selected, highlighted, disabled.
struct sKVTileColours {
  uint32 c[4] = {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000};
};
// The colours of the operations that take none.
constexpr sKVTileColours kKVTileDefaultColours{{0xFFF7E891, 0xFFFAC88C, 0xFFFFFFFF, 0xFF818181}};

class cIKVTileView : public cIJQUnknown {
 public:
  // No reference added.
  virtual cIJQWin* GetWindow() = 0;
  virtual void SetVisibleRows(sint32 rows) = 0;
  virtual void SetRowHeight(sint32 height) = 0;
  virtual void SetFont(cIJQFont* font) = 0;
  virtual void SetNoBackground(bool on) = 0;
  virtual void SetBackgroundImage(cIJQDrawSurface* image, bool held) = 0;
  virtual void SetHPadding(sint32 pixels) = 0;
  virtual void SetVPadding(sint32 pixels) = 0;
  virtual sint32 GetVisibleRows() = 0;
  virtual sint32 GetRowHeight() = 0;
  virtual bool AddColumn(sint32 width) = 0;
  virtual sint32 GetColumnCount() = 0;
  virtual void RemoveAllColumns() = 0;
  virtual bool SetColumnWidth(sint32 column, sint32 width) = 0;
  virtual sint32 GetColumnWidth(sint32 column) = 0;
  virtual bool SetColumnAlignment(sint32 column, sint32 alignment) = 0;
  virtual sint32 GetItemCount() = 0;
  virtual bool AddImageItem(cIJQDrawSurface* image, uint32 data, uint32 id) = 0;
  // A null font means the control's font.
  virtual bool AddTextItem(const cIJQString& text, const sKVTileColours& colours, cIJQFont* font, uint32 data,
                           uint32 id) = 0;
  virtual bool AddTextItemDefaultColours(const cIJQString& text, cIJQFont* font, uint32 data, uint32 id) = 0;
  virtual bool AddImageCell(sint32 row, cIJQDrawSurface* image, uint32 data) = 0;
  virtual bool AddTextCell(sint32 row, const cIJQString& text, const sKVTileColours& colours, cIJQFont* font,
                           uint32 data) = 0;
  virtual bool AddTextCellDefaultColours(sint32 row, const cIJQString& text, cIJQFont* font, uint32 data) = 0;
  virtual void RemoveAllItems(bool notify) = 0;
  virtual bool RemoveItem(sint32 row) = 0;
  virtual bool SetItemEnabled(sint32 row, bool enabled) = 0;
  virtual bool SetItemTextColours(sint32 row, const sKVTileColours& colours) = 0;
  virtual bool GetItemId(sint32 row, uint32* out) = 0;
  virtual bool FindItemById(uint32 id, sint32* row) = 0;
  virtual bool GetCellText(sint32 row, sint32 column, cIJQString& out) = 0;
  // No reference added.
  virtual bool GetCellImage(sint32 row, sint32 column, cIJQDrawSurface** out) = 0;
  virtual bool GetCellData(sint32 row, sint32 column, uint32* out) = 0;
  virtual bool SetCellText(sint32 row, sint32 column, const cIJQString& text) = 0;
  virtual bool SetCellImage(sint32 row, sint32 column, cIJQDrawSurface* image) = 0;
  virtual bool SetCellData(sint32 row, sint32 column, uint32 data) = 0;
  virtual void SetMultiSelect(bool multi, bool plainClickReplaces) = 0;
  virtual void SetMaxSelections(uint32 count) = 0;
  virtual uint32 GetMaxSelections() = 0;
  virtual bool Select(sint32 row, bool select, bool notify, bool sound) = 0;
  virtual sint32 GetSelected() = 0;
  virtual void DeselectAll() = 0;
  virtual void GetSelection(std::vector<sint32>* out) = 0;
  virtual void SetSelectedRowColour(uint32 colour, bool use) = 0;
  virtual void SetHighlightedRowColour(uint32 colour, bool use) = 0;
  virtual void SetNormalRowColour(uint32 colour, bool use) = 0;
  virtual void SetDisabledRowColour(uint32 colour, bool use) = 0;
  virtual void SetScrollBar(bool whenNeeded, bool always, cIJQDrawSurface* arrows, cIJQDrawSurface* container,
                            cIJQDrawSurface* thumb, sint32 gap) = 0;
  virtual bool ScrollUp() = 0;
  virtual bool ScrollDown() = 0;
  virtual bool CanScrollUp() = 0;
  virtual bool CanScrollDown() = 0;
  virtual bool ScrollToItem(sint32 row) = 0;
  virtual void SetTopIndex(sint32 index) = 0;
  virtual sint32 GetTopIndex() = 0;
  virtual void RemoveAllSortKeys() = 0;
  virtual void Sort() = 0;
  virtual void AddSortKey(sint32 column, bool ascending, tKVTileCompare compare) = 0;

 protected:
  ~cIKVTileView() = default;
};

class cKVTileViewItem : public cJQWin {
 public:
  explicit cKVTileViewItem(uint32 itemId);
  ~cKVTileViewItem() override;

  struct sCell {
    cJQString displayText, fullText;
    cJQRefPtr<cIJQDrawSurface> image;
    uint32 data = 0;
    cIJQFont* font = nullptr;  // not counted
    sint32 width = 0;
    sKVTileColours textColours;
    sint32 alignment = kTileAlignLeft;
  };

  // False (the row unchanged) when usedWidth + width exceeds the row's width.
  bool AddTextCell(const cIJQString& text, uint32 data, cIJQFont* font, sint32 alignment, sint32 width,
                   const sKVTileColours& colours);
  bool AddImageCell(cIJQDrawSurface* image, uint32 data, sint32 alignment, sint32 width);
  // A column out of range gives false.
  bool SetCellText(sint32 column, const cIJQString& text);
  bool SetCellWidth(sint32 column, sint32 width);
  bool SetCellImage(sint32 column, cIJQDrawSurface* image);
  bool SetCellData(sint32 column, uint32 data);
  bool GetCellData(sint32 column, uint32* out);
  bool GetCellImage(sint32 column, cIJQDrawSurface** out);
  bool GetCellText(sint32 column, cIJQString& out);
  void SetAllTextColours(const sKVTileColours& colours);
  void SetSelected(bool on);
  void SetEnabled(bool on);
  bool IsSelected() const { return mbSelected; }
  bool IsHighlighted() const { return mbHighlighted; }
  bool IsDisabled() const { return mbDisabled; }
  uint32 GetItemId() const { return mnItemId; }
  sint32 GetCellCount() const { return sint32(mCells.size()); }
  sint32 GetUsedWidth() const { return mnUsedWidth; }
  // Null when out of range.
  const sCell* GetCell(sint32 column) const;
  void SetSelectedBackground(uint32 colour, bool use);
  void SetHighlightedBackground(uint32 colour, bool use);
  void SetNormalBackground(uint32 colour, bool use);
  void SetDisabledBackground(uint32 colour, bool use);
  // 3 disabled, else 1 selected, else 2 highlighted, else 0.
  sint32 GetDrawState() const;

  // -- Window
  bool ProcessMessage(cJQWinMessage* message) override;
  bool Create() override;
  bool Destroy() override;
  bool Draw() override;
  bool OnKeyDown(JQValueWord key, JQValueWord flags) override;
  bool OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseDownR(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseEnter(cIJQWin* previous) override;
  bool OnMouseExit(cIJQWin* next) override;

 private:
  // The text as drawn: shortened with the ellipsis to the cell's width.
  cJQString Fit(const sCell& cell) const;

  std::vector<sCell> mCells;
  bool mbSelected = false;
  bool mbHighlighted = false;
  bool mbDisabled = false;
  bool mbSelectedBackgroundUsed = false;
  bool mbHighlightedBackgroundUsed = false;
  bool mbNormalBackgroundUsed = false;
  bool mbDisabledBackgroundUsed = false;
  uint32 mnHighlightedBackground = 0xFF000000;
  uint32 mnDisabledBackground = 0xFF000000;
  uint32 mnNormalBackground = 0xFF000000;
  sint32 mnUsedWidth = 0;
  uint32 mnItemId;
};

class cKVTileView : public cJQWin, public cIKVTileView {
 public:
  cKVTileView();
  ~cKVTileView() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  // -- cIKVTileView
  cIJQWin* GetWindow() override { return this; }
  void SetVisibleRows(sint32 rows) override;
  void SetRowHeight(sint32 height) override { mnRowHeight = height; }
  void SetFont(cIJQFont* font) override;
  void SetNoBackground(bool on) override { mbNoBackground = on; }
  void SetBackgroundImage(cIJQDrawSurface* image, bool held) override;
  void SetHPadding(sint32 pixels) override;
  void SetVPadding(sint32 pixels) override;
  sint32 GetVisibleRows() override { return mnVisibleRows; }
  sint32 GetRowHeight() override { return mnRowHeight; }
  bool AddColumn(sint32 width) override;
  sint32 GetColumnCount() override { return sint32(mColumns.size()); }
  void RemoveAllColumns() override { mColumns.clear(); }
  bool SetColumnWidth(sint32 column, sint32 width) override;
  sint32 GetColumnWidth(sint32 column) override;
  bool SetColumnAlignment(sint32 column, sint32 alignment) override;
  sint32 GetItemCount() override { return sint32(mItems.size()); }
  bool AddImageItem(cIJQDrawSurface* image, uint32 data, uint32 id) override;
  bool AddTextItem(const cIJQString& text, const sKVTileColours& colours, cIJQFont* font, uint32 data,
                   uint32 id) override;
  bool AddTextItemDefaultColours(const cIJQString& text, cIJQFont* font, uint32 data, uint32 id) override;
  bool AddImageCell(sint32 row, cIJQDrawSurface* image, uint32 data) override;
  bool AddTextCell(sint32 row, const cIJQString& text, const sKVTileColours& colours, cIJQFont* font,
                   uint32 data) override;
  bool AddTextCellDefaultColours(sint32 row, const cIJQString& text, cIJQFont* font, uint32 data) override;
  void RemoveAllItems(bool notify) override;
  bool RemoveItem(sint32 row) override;
  bool SetItemEnabled(sint32 row, bool enabled) override;
  bool SetItemTextColours(sint32 row, const sKVTileColours& colours) override;
  bool GetItemId(sint32 row, uint32* out) override;
  bool FindItemById(uint32 id, sint32* row) override;
  bool GetCellText(sint32 row, sint32 column, cIJQString& out) override;
  bool GetCellImage(sint32 row, sint32 column, cIJQDrawSurface** out) override;
  bool GetCellData(sint32 row, sint32 column, uint32* out) override;
  bool SetCellText(sint32 row, sint32 column, const cIJQString& text) override;
  bool SetCellImage(sint32 row, sint32 column, cIJQDrawSurface* image) override;
  bool SetCellData(sint32 row, sint32 column, uint32 data) override;
  void SetMultiSelect(bool multi, bool plainClickReplaces) override;
  void SetMaxSelections(uint32 count) override { mnMaxSelections = count; }
  uint32 GetMaxSelections() override { return mnMaxSelections; }
  bool Select(sint32 row, bool select, bool notify, bool sound) override;
  sint32 GetSelected() override { return mSelection.empty() ? -1 : mSelection.front(); }
  void DeselectAll() override;
  void GetSelection(std::vector<sint32>* out) override;
  void SetSelectedRowColour(uint32 colour, bool use) override;
  void SetHighlightedRowColour(uint32 colour, bool use) override;
  void SetNormalRowColour(uint32 colour, bool use) override;
  void SetDisabledRowColour(uint32 colour, bool use) override;
  void SetScrollBar(bool whenNeeded, bool always, cIJQDrawSurface* arrows, cIJQDrawSurface* container,
                    cIJQDrawSurface* thumb, sint32 gap) override;
  bool ScrollUp() override;
  bool ScrollDown() override;
  bool CanScrollUp() override;
  bool CanScrollDown() override;
  bool ScrollToItem(sint32 row) override;
  void SetTopIndex(sint32 index) override;
  sint32 GetTopIndex() override { return mnTopIndex; }
  void RemoveAllSortKeys() override { mSortKeys.clear(); }
  void Sort() override;
  void AddSortKey(sint32 column, bool ascending, tKVTileCompare compare) override;

  // -- Window
  bool ProcessMessage(cJQWinMessage* message) override;
  bool Destroy() override;
  void SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) override;
  bool Draw() override;
  bool OnKeyDown(JQValueWord key, JQValueWord flags) override;
  bool OnMouseWheel(sint32 x, sint32 y, uint32 modifiers, sint32 delta) override;

  // -- For the screens' tests: the control's own parts.
  cIJQWinScrollbar2* GetScrollBar() const { return mScrollBar.get(); }
  cKVTileViewItem* GetRow(sint32 row) const;
  bool IsSortPending() const { return mbSortPending; }
  bool IsLayoutPending() const { return mbLayoutPending; }
  // The first visible row first goes to `row`; the scroll bar follows.
  void ScrollTo(sint32 index);

 private:
  struct sColumn {
    sint32 width = 0;
    sint32 alignment = kTileAlignLeft;
  };
  struct sSortKey {
    sint32 column = 0;
    bool ascending = true;
    tKVTileCompare compare = nullptr;
  };
  struct sRowColour {
    bool used = false;
    uint32 colour = 0xFF000000;
  };

  bool AddItem(uint32 id, bool image, cIJQDrawSurface* picture, const cIJQString* text,
               const sKVTileColours& colours, cIJQFont* font, uint32 data);
  bool AddCell(sint32 row, bool image, cIJQDrawSurface* picture, const cIJQString* text,
               const sKVTileColours& colours, cIJQFont* font, uint32 data);
  bool RowInRange(sint32 row) const { return row >= 0 && row < sint32(mItems.size()); }
  void UpdateScrollBar();
  void PlaceScrollBar();
  void PlaceRows();
  sint32 ScrollBarWidth() const;
  bool Notify(uint32 code, sint32 value);
  void PlayClick();
  bool IsSelectedRow(sint32 row) const;

  std::vector<cJQRefPtr<cKVTileViewItem>> mItems;
  std::vector<sColumn> mColumns;
  cJQRefPtr<cIJQWinScrollbar2> mScrollBar;
  cJQRefPtr<cIJQDrawSurface> mArrowsImage, mContainerImage, mThumbImage;
  sint32 mnScrollBarGap = 0;
  sint32 mnVisibleRows = 1;
  sint32 mnTopIndex = 0;
  sint32 mnRowHeight = 0;
  bool mbMultiSelect = false;
  uint32 mnMaxSelections = 0xFFFFFFFF;
  std::vector<sint32> mSelection;
  bool mbPlainClickReplaces = true;
  bool mbScrollBarWhenNeeded = true;
  bool mbScrollBarAlways = false;
  bool mbNoBackground = false;
  cIJQFont* mpFont = nullptr;  // not counted
  cJQRefPtr<cIJQDrawSurface> mBackgroundImage;
  bool mbBackgroundImageHeld = false;
  sint32 mnHPadding = 0, mnVPadding = 0;
  sRowColour mSelectedColour, mHighlightedColour, mNormalColour, mDisabledColour;
  bool mbLayoutPending = false;
  std::vector<sSortKey> mSortKeys;
  std::map<uint32, sint32> mIdIndex;
  bool mbSortPending = false;
};

// The class factory (class kCLSIDKVTileView): a new control, count 0.
cIJQUnknown* KVNewTileView();
