#pragma once
// cJQWinGrid: the grid (class kJQWinGridClassID, script "JQWinGrid"), a window
// that shows a sparse table of text, image and window cells addressed by
// (column, row), with optional headings, grid lines, outlines, scroll bars
// made on demand, a selection list, styles merged per grid, row, column and
// cell, sorting, a draw hook and notifications to its owner.
//
// The data model and the interface are in JQWinGrid.cpp, sizes, layout,
// scrolling and the cell operations in JQWinGridLayout.cpp, painting in
// JQWinGridDraw.cpp, input and sorting in JQWinGridInput.cpp.
#include <list>
#include <map>
#include <memory_resource>
#include <unordered_map>
#include <vector>

#include "ui/controls/JQWinGridIf.h"
#include "ui/window/JQWin.h"

class cIJQWinScrollbar;

// The most line formats one call may make (a longer range is refused).
constexpr sint64 kGridMaxFormatLines = 65536;

class cJQWinGrid : public cJQWin, public cIJQWinGrid {
 public:
  explicit cJQWinGrid(uint32 style = kGridStyleDefault);
  ~cJQWinGrid() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  // -- 1.
  bool Create() override;
  bool Destroy() override;
  cIJQWin* GetWindow() override { return this; }
  bool UpdateLayout() override;
  void SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) override;
  bool GetInnerArea(cJQRect* out) override;
  bool GetCellArea(cJQRect* out) override;
  // -- 2.
  bool AddStyle(uint32 bits) override;
  bool SetStyle(uint32 style) override;
  bool RemoveStyle(uint32 bits) override;
  bool HasStyle(uint32 bits) override { return (mnStyle & bits) != 0; }
  uint32 GetStyle() override { return mnStyle; }
  // -- 3.
  bool SetFont(cIJQFont* font) override;
  cIJQFont* GetFont() override { return mDefaultStyle.font; }
  bool SetFontID(uint32 id) override;
  uint32 GetFontID() override { return mnFontID; }
  bool SetColor(uint32 index, uint32 rgb) override;
  bool SetColorNative(uint32 pixel, uint32 index) override;
  bool GetColor(uint32 index, uint32* rgb) override;
  bool GetColorNative(uint32* pixel, uint32 index) override;
  // -- 4.
  bool SetColumnsColorNative(uint32 pixel, uint32 index, sint32 first, sint32 count) override;
  bool SetRowsColorNative(uint32 pixel, uint32 index, sint32 first, sint32 count) override;
  // -- 5.
  bool SetTextWrapping(bool on) override;
  bool GetTextWrapping() override { return HasStyle(kGridCellWrap); }
  bool GetMargins(sint32* left, sint32* top, sint32* right, sint32* bottom) override;
  bool SetMargins(sint32 left, sint32 top, sint32 right, sint32 bottom) override;
  bool GetCellPadding(sint32* left, sint32* top, sint32* right, sint32* bottom) override;
  bool SetCellPadding(sint32 left, sint32 top, sint32 right, sint32 bottom) override;
  bool SetOutline(bool on, uint32 rgb) override;
  bool GetOutlineColorOut(uint32* rgb) override;
  uint32 GetOutlineColor() override { return mnOutlineColor; }
  bool SetOutlineColor(uint32 rgb) override;
  sint32 ChangeUpdateCount(bool up) override;
  // -- 6.
  bool SetListMode(sint32 columns, uint32 maxSelection, bool allowNone) override;
  // -- 7.
  bool ScrollRows(sint32 delta) override;
  bool ScrollColumns(sint32 delta) override;
  bool ScrollRowsFast(sint32 pages) override;
  bool ScrollColumnsFast(sint32 pages) override;
  bool SetLeftColumn(sint32 column) override;
  bool SetTopRow(sint32 row) override;
  bool SetLeftColumnTopRow(sint32 column, sint32 row) override;
  // -- 8.
  bool GetSelectionRule(uint32* unit, uint32* maximum) override;
  bool SetSelectionRule(uint32 unit, uint32 maximum) override;
  uint32 GetSelectionCount() override { return uint32(mSelection.size()); }
  bool GetSelection(cJQWinGridPos* entries, uint32* count) override;
  bool GetFirstSelected(sint32* column, sint32* row) override;
  bool SelectCell(sint32 column, sint32 row) override;
  bool SetSelected(sint32 column, sint32 row, bool on) override;
  bool IsSelected(sint32 column, sint32 row) override;
  bool ClearSelection() override;
  // -- 9.
  bool SetFixedCounts(bool columns, bool rows) override;
  bool SetCounts(sint32 columns, sint32 rows) override;
  bool GetCounts(sint32* columns, sint32* rows) override;
  bool GetUsedRange(cJQRect* out) override;
  bool GetVisibleRange(cJQRect* out) override;
  bool IsColumnValid(sint32 column) override;
  bool IsRowValid(sint32 row) override;
  bool IsCellValid(sint32 column, sint32 row) override { return IsColumnValid(column) && IsRowValid(row); }
  bool GetLastSetCell(sint32* column, sint32* row) override;
  // -- 10.
  void SetFillColorNative(uint32 pixel) override;
  bool SetBackgroundImage(cIJQDrawSurface* image) override;
  bool SetGridLineColorsNative(uint32 vertical, uint32 horizontal) override;
  bool GetGridLineColors(uint32* vertical, uint32* horizontal) override;
  bool SetTextAlign(uint32 value) override {
    mnTextAlign = value;
    return true;
  }
  bool SetColumnsAlignment(sint32 first, sint32 count, uint8 horizontal) override;
  bool SetRowsAlignment(sint32 first, sint32 count, uint8 horizontal) override;
  uint32 GetTextAlign() override { return mnTextAlign; }
  // -- 11.
  bool SetDefaultColumnWidth(sint32 width) override;
  bool SetColumnsWidth(sint32 first, sint32 count, sint32 width) override;
  bool SetDefaultRowHeight(sint32 height) override;
  bool SetRowsHeight(sint32 first, sint32 count, sint32 height) override;
  sint32 GetDefaultColumnWidth() override { return mnDefaultColumnWidth; }
  sint32 GetDefaultRowHeight() override { return mnDefaultRowHeight; }
  sint32 GetColumnsWidth(sint32 first, sint32 count) override;
  sint32 GetRowsHeight(sint32 first, sint32 count) override;
  // -- 12.
  bool GetColumnHeadingRect(sint32 column, cJQRect* out) override;
  bool GetRowHeadingRect(sint32 row, cJQRect* out) override;
  bool ShowHeadings(bool columns, bool rows) override;
  bool GetHeadingSizes(sint32* height, sint32* width) override;
  bool SetHeadingSizes(sint32 height, sint32 width) override;
  bool SetHeadingStyle(const cJQWinGridStyle& style) override;
  bool SetColumnHeadingString(sint32 column, const cIJQString& text) override;
  bool SetColumnHeadingText(sint32 column, const char* text) override;
  bool SetRowHeadingString(sint32 row, const cIJQString& text) override;
  bool SetRowHeadingText(sint32 row, const char* text) override;
  bool ClearRowHeadingTexts() override;
  bool ClearColumnHeadingTexts() override;
  // -- 13.
  bool GetCellStyle(sint32 column, sint32 row, cJQWinGridStyle* out) override;
  bool SetStyleRecord(sint32 column, sint32 row, const cJQWinGridStyle& style) override;
  bool ClearCellStyle(sint32 column, sint32 row) override;
  bool GetColumnFormat(sint32 column, cJQWinGridLineFormat** out) override;
  bool GetRowFormat(sint32 row, cJQWinGridLineFormat** out) override;
  bool GetLineFormat(sint32 column, sint32 row, cJQWinGridLineFormat** out) override;
  bool SetCellFont(sint32 column, sint32 row, cIJQFont* font) override;
  bool SetCellColorNative(sint32 column, sint32 row, uint32 index, uint32 pixel) override;
  bool SetCellMark(sint32 column, sint32 row, uint8 mark) override;
  bool SetCellAlignment(sint32 column, sint32 row, uint8 horizontal, uint8 vertical) override;
  bool SetCellExtra(sint32 column, sint32 row, uint8 extra, uint32 word) override;
  // -- 14.
  bool GetCellKind(sint32 column, sint32 row, uint32* out) override;
  bool ClearCell(sint32 column, sint32 row) override;
  bool ClearCells(sint32 column, sint32 row, sint32 columns, sint32 rows) override;
  bool ClearAll() override;
  bool Reserved() override { return false; }
  bool DeleteColumns(sint32 first, sint32 count, uint32 mode) override;
  bool DeleteRows(sint32 first, sint32 count, uint32 mode) override;
  bool MoveColumns(sint32 from, sint32 to, sint32 count, bool move) override;
  bool MoveRows(sint32 from, sint32 to, sint32 count, bool move) override;
  bool IsCellVisible(sint32 column, sint32 row) override;
  bool EnsureVisible(sint32 column, sint32 row) override;
  bool GetCellRect(sint32 column, sint32 row, cJQRect* out) override;
  bool GetTopLeft(sint32* column, sint32* row) override;
  bool SetTopLeft(sint32 column, sint32 row) override;
  bool GetVisibleCounts(float32* columns, float32* rows) override;
  bool HitTest(sint32 x, sint32 y, sint32* part, cJQWinGridPos* cell) override;
  bool GetCellText(sint32 column, sint32 row, cIJQString* out) override;
  bool SetCellText(sint32 column, sint32 row, const char* text, sint32 length, uint32 mode, bool asEdit) override;
  bool GetCellImage(sint32 column, sint32 row, cIJQDrawSurface** out) override;
  bool SetCellImage(sint32 column, sint32 row, cIJQDrawSurface* image, uint32 mode) override;
  bool GetCellWindow(sint32 column, sint32 row, cIJQWin** out) override;
  bool SetCellWindow(sint32 column, sint32 row, cIJQWin* window, bool sizeWidth, bool sizeHeight,
                     uint32 mode) override;
  bool FindWindowCell(cIJQWin* window, uint32 id, sint32* column, sint32* row) override;
  bool AutoSizeColumns(sint32 first, sint32 count) override;
  // -- 15.
  bool SetCellData(sint32 column, sint32 row, JQValueWord word) override;
  JQValueWord GetCellData(sint32 column, sint32 row) override;
  bool SetColumnData(sint32 column, JQValueWord word) override;
  JQValueWord GetColumnData(sint32 column) override;
  bool SetRowData(sint32 row, JQValueWord word) override;
  JQValueWord GetRowData(sint32 row) override;
  bool SetGridData(JQValueWord word) override;
  JQValueWord GetGridData() override { return mnGridData; }
  bool QueryCellData(sint32 column, sint32 row, uint32 iid, void** out) override;
  bool SetCellDataObject(sint32 column, sint32 row, cIJQUnknown* object) override;
  bool QueryGridData(uint32 iid, void** out) override;
  bool SetGridDataObject(cIJQUnknown* object) override;
  // -- 16.
  bool SortByColumn(sint32 column, bool descending, bool wholeRows, tJQWinGridCompare compare) override;
  bool SortByRow(sint32 row, bool descending, bool wholeColumns, tJQWinGridCompare compare) override;
  bool FindText(const char* text, sint32 length, sint32 firstColumn, sint32 columns, sint32 firstRow, sint32 rows,
                sint32* column, sint32* row, bool wholeMatch) override;
  bool SetDrawHook(cIJQWinMsgHandler* hook) override;
  bool GetDrawTarget(cIJQDrawSurface** surface, cJQRect* area) override;
  bool SetVScrollBarImages(cIJQDrawSurface* image, uint32 ignored) override;
  bool SetHScrollBarImages(cIJQDrawSurface* image, uint32 ignored) override;
  bool SetSound(uint32 slot, uint32 soundId) override;
  bool EnableDropDown() override { return AddStyle(kGridDropDown); }

  // -- 17. The grid's own operations after the interface.
  // The cell maps take their nodes from the grid's own pool (mCellNodes): a
  // listing refilled row by row reuses the nodes of the last one.
  using tRowMap = std::pmr::map<sint32, cJQWinGridCell*>;  // column -> cell
  using tCellMap = std::pmr::map<sint32, tRowMap>;          // row -> columns
  virtual tCellMap* GetColumnsEntry() { return &mCells; }
  // Plays the sound of a slot (0 to 2) through the controls' sound hook.
  virtual bool PlaySound(uint32 slot);

  // -- Window operations.
  bool ProcessMessage(cJQWinMessage* message) override;
  uint32 SetFlag(uint32 mask, bool on) override;
  bool Draw() override;
  bool OnKeyDown(JQValueWord key, JQValueWord modifiers) override;
  bool OnKeyUp(JQValueWord key, JQValueWord modifiers) override;
  bool OnSetFocus(cIJQWin* previous) override;
  bool OnKillFocus(cIJQWin* next) override;
  bool OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseUpL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseMove(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseWheel(sint32 x, sint32 y, uint32 modifiers, sint32 delta) override;

  // -- Helpers (also used by tests).
  sint32 GetColumnWidth(sint32 column);
  sint32 GetRowHeight(sint32 row);
  sint32 GetContentHeight(const cJQWinGridCell* cell);
  void Relayout();
  bool MoveByKey(uint32 key, uint32 modifiers);
  bool ShiftCells(sint32 column, sint32 row, sint32 count, uint32 mode);
  bool MoveCell(sint32 fromColumn, sint32 fromRow, sint32 toColumn, sint32 toRow, bool keepSource);
  cJQWinGridCell* FindCell(sint32 column, sint32 row);
  uint32 GetCellCount() const { return mnCellCount; }
  bool IsLayoutDirty() const { return mbLayoutDirty; }
  cIJQWinScrollbar* GetVScrollBar() const { return mpVBar; }
  cIJQWinScrollbar* GetHScrollBar() const { return mpHBar; }
  const cJQWinGridHit& GetLastClick() const { return mLastClick; }
  // The default cell comparison of the sorts.
  static sint32 CompareCells(const cJQWinGridCell* a, const cJQWinGridCell* b);

 private:
  // Records.
  cJQWinGridCell* NewCell(sint32 column, sint32 row);
  // The cell's record, made when missing.
  cJQWinGridCell* MakeCell(sint32 column, sint32 row);
  // The cell's own style, made when missing (the cell too); null for an invalid cell.
  cJQWinGridStyle* MakeCellStyle(sint32 column, sint32 row);
  void FreeCellContent(cJQWinGridCell* cell, bool toPool);
  // Takes the record out of the map (no freeing).
  cJQWinGridCell* DetachCell(sint32 column, sint32 row);
  void PutCell(cJQWinGridCell* cell, sint32 column, sint32 row);
  void RemoveCell(sint32 column, sint32 row);
  void FreeAllCells();
  cJQWinGridLineFormat& ColumnFormat(sint32 column);
  bool FormatRange(bool columns, sint32 first, sint32 count, sint64* end);
  cJQWinGridLineFormat& RowFormat(sint32 row);
  void MarkDirty();
  void MarkLayoutDirty() {
    mbLayoutDirty = true;
    MarkDirty();
  }
  void InitDefaults();
  bool HasFixedColumns() const { return mnColumnCount > 0; }
  bool HasFixedRows() const { return mnRowCount > 0; }
  // The last row (column) holding a cell in a column (row), -1 for none.
  sint32 LastRowInColumn(sint32 column);
  sint32 LastColumnInRow(sint32 row);
  // False when the place is invalid, or (full) when a line has no place left.
  bool ResolveNextFree(sint32* column, sint32* row, bool* full);
  bool PrepareTarget(sint32 column, sint32 row, uint32 mode);
  void RememberSet(sint32 column, sint32 row);
  void ResetColumnCache(sint32 column);
  void ResetRowCache(sint32 row);
  void ResetUsedRowCaches();
  void SetUserData(JQValueWord* slot, bool* isObject, JQValueWord word, bool object);
  // Selection entries at (column, row) follow a moved cell.
  void RemoveSelectionAt(sint32 column, sint32 row);

  // Layout.
  float32 CountVisible(bool columns);
  bool UpdateScrollBars();
  bool CreateScrollBar(bool vertical);
  void RemoveScrollBar(bool vertical);
  void SetScrollBarRanges();
  void PlaceScrollBars();
  void PlaceWindowCells();
  bool ScrollLines(bool rows, sint64 delta);
  void DeleteLines(bool columns, sint32 first, sint32 count, uint32 mode);
  void MoveLines(bool columns, sint32 from, sint32 to, sint32 count, bool move);

  // Drawing.
  void DrawCellBackground(const cJQWinGridCellDraw& context);
  void DrawCellContent(const cJQWinGridCellDraw& context);
  void DrawCellText(const cJQWinGridCellDraw& context, const cJQRect& textRect, const cJQRect& clip,
                    const cJQString& text, bool heading);
  cJQRect AdjustForLines(const cJQRect& rect);
  bool AskHook(uint32 type, const cJQWinGridCellDraw& context);
  void DrawHeading(bool column, sint32 index, cIJQPaintContext* pc, const cJQRect& cellArea);
  void FillOrBlit(cIJQPaintContext* pc, const cJQRect& rect);

  // Input.
  void SendToOwner(uint32 type, JQValueWord p1, JQValueWord p2);
  bool ForwardToScrollBar(uint32 type, sint32 x, sint32 y, uint32 modifiers, bool* result);
  void SortLines(bool byColumn, sint32 key, bool descending, bool whole, tJQWinGridCompare compare);

  uint32 mnStyle;
  bool mbLayoutDirty = true;
  sint32 mnUpdateCount = 0;
  bool mbRedrawPending = false;
  sint32 mMargins[4] = {5, 5, 5, 5};
  sint32 mPadding[4] = {1, 1, 1, 1};
  sint32 mnHeadingHeight = 20;
  sint32 mnHeadingWidth = 80;
  sint32 mnInnerWidth = 0, mnInnerHeight = 0, mnCellWidth = 0, mnCellHeight = 0;
  sint32 mnLeftColumn = 0, mnTopRow = 0;
  float32 mfVisibleColumns = 1.0f, mfVisibleRows = 1.0f;
  sint32 mnColumnCount = -1, mnRowCount = -1;
  sint32 mnDefaultColumnWidth = 100, mnDefaultRowHeight = 20;
  uint32 mnOutlineColor = 0;
  uint32 mnVLineColor = 0, mnHLineColor = 0;
  sint32 mnVLineWidth = 1, mnHLineWidth = 1;
  sint32 mnLastSetColumn = -1, mnLastSetRow = -1;
  cIJQDrawSurface* mpBackImage = nullptr;  // counted
  cIJQWinMsgHandler* mpDrawHook = nullptr;  // counted
  // The double-click stopwatch (on the controls' clock) and whether it runs.
  bool mbClickTimerRunning = false;
  uint32 mnClickTimerStart = 0;
  uint32 mnUserDataMode = 0;
  uint32 mnSelectionUnit = kGridSelectRows;
  uint32 mnSelectionMax = 2147483647;
  std::list<cJQWinGridPos> mSelection;
  uint32 mnTextAlign = 2;
  std::map<sint32, cJQWinGridLineFormat> mColumnFormats, mRowFormats;
  // The row format last looked up (formats are never erased while the grid
  // lives, so the pointer stays good).
  cJQWinGridLineFormat* mpLastRowFormat = nullptr;
  sint32 mnLastFormatRow = 0;
  std::pmr::unsynchronized_pool_resource mCellNodes;  // before mCells: outlives it
  tCellMap mCells{&mCellNodes};
  uint32 mnCellCount = 0;
  std::map<sint32, uint32> mColumnUse;  // column -> number of cells in it
  std::vector<cJQWinGridCell*> mCellPool;
  std::vector<cJQWinGridStyle*> mStylePool;  // freed cell styles, reused
  // A cell style with the defaults (from the pool when it holds one); null
  // when out of memory.
  cJQWinGridStyle* NewCellStyle();
  // Puts a cell style (its font already released) back into the pool.
  void FreeCellStyle(cJQWinGridStyle* style);
  cJQWinGridStyle mDefaultStyle;
  struct sWindowCell {
    sint32 column, row;
    cIJQWin* window;
  };
  std::list<sWindowCell> mWindowCells;
  cJQWinGridHit mLastClick, mLastHover;
  uint32 mnFontID = 0;
  std::unordered_map<sint32, JQValueWord> mColumnData, mRowData;
  JQValueWord mnGridData = 0;
  bool mbGridDataIsObject = false;
  cIJQWinScrollbar* mpVBar = nullptr;  // counted
  cIJQWinScrollbar* mpHBar = nullptr;  // counted
  cIJQDrawSurface* mpVBarImage = nullptr;  // counted
  cIJQDrawSurface* mpHBarImage = nullptr;  // counted
  uint32 mSounds[3] = {0, 0, 0};
  std::map<sint32, cJQString> mColumnHeadings, mRowHeadings;
  cJQWinGridStyle mHeadingStyle;
  bool mbDestroyed = false;
  // Set while the grid moves its own scroll bars (their notices are ignored).
  bool mbSettingBars = false;
};

// The class factory of kJQWinGridClassID (count 0; the interface), made with
// the style word 0x19BFF.
cIJQUnknown* JQNewWinGrid();
