#pragma once
// The grid's interface (cIJQWinGrid) and its records: the style word, the
// style record merged default -> row -> column -> cell, the per-line format,
// the pooled cell record, the hit record, the cell-drawing context handed to
// the draw hook, and the notification and hook message types. Operation
// order is fixed (callers use the slots by position).
#include "framework/core/JQRect.h"
#include "framework/core/JQString.h"
#include "ui/controls/JQWinControlsIf.h"

class cIJQPaintContext;
class cIJQWinGrid;

constexpr uint32 kIIDJQWinGrid = 0xDAA6B9BE;

// Style bits (script keys in the comments).
enum : uint32 {
  kGridEdit = 0x1,             // "fedit"
  kGridHScroll = 0x2,          // "fhscroll"
  kGridVScroll = 0x4,          // "fvscroll"
  kGridColHeading = 0x8,       // "fcolheading"
  kGridRowHeading = 0x10,      // "frowheading"
  kGridColLines = 0x20,        // "fcolgrid"
  kGridRowLines = 0x40,        // "frowgrid"
  kGridInsertMode = 0x80,      // "finsmode"
  kGridOpaque = 0x100,         // "fopqbkgnd"
  kGridOutline = 0x200,        // "fdoutline"
  kGridCellOutline = 0x400,    // "fdgridoutline"
  kGridCellWrap = 0x800,       // "fcellwrap"
  kGridAllowNoSel = 0x1000,    // "fallownosel"
  kGridFixColCount = 0x2000,   // "ffixcolcnt"
  kGridFixRowCount = 0x4000,   // "ffixrowcnt"
  kGridPastLastCol = 0x8000,   // "fdpastlastcol"
  kGridPastLastRow = 0x10000,  // "fdpastlastrow"
  kGridCellOverlap = 0x20000,  // "fcelloverlap"
  kGridDropDown = 0x40000,     // "fdrpdnmenu"
  kGridHighlightData = 0x80000,  // "fhlcelldata"
  kGridNumberedHeadings = 0x100000,
  kGridStyleNone = 0,           // "fnone"
  kGridStyleDefault = 0x19BFF,  // "fdefault"
  kGridStyleAll = 0xFFFFFFFF,   // "fall"
};

// The unset value of a style colour and of its extra word.
constexpr uint32 kGridNoColor = 0x40000000;
// "Next free place" for a content setter's column or row.
constexpr sint32 kGridNextFree = 2147483647;

// Cell kinds.
enum : uint32 {
  kGridCellData = 0,    // user datum or style only
  kGridCellWindow = 1,  // a child window
  kGridCellText = 2,
  kGridCellImage = 4,
};
// Flags of a window cell: the window's width / height follow the cell.
enum : uint32 {
  kGridCellSizeWidth = 0x1,
  kGridCellSizeHeight = 0x2,
};

// Selection units.
enum : uint32 {
  kGridSelectColumns = 0,
  kGridSelectRows = 1,
  kGridSelectCells = 2,
};

// Hit parts.
enum : sint32 {
  kGridHitNone = 0,
  kGridHitOutside = 1,
  kGridHitRowHeading = 2,
  kGridHitColumnHeading = 3,
  kGridHitCorner = 4,
  kGridHitCell = 5,
};

// Window IDs of the scroll bars the grid makes.
constexpr uint32 kGridScrollBarV = 0x1A7C4511;
constexpr uint32 kGridScrollBarH = 0x1A7C4510;

// Notifications to the owner {type, grid, p2, 0}.
constexpr uint32 kGridMsgCurrentCell = 0x9A1552D2;   // p2: cJQWinGridPos*
constexpr uint32 kGridMsgClick = 0x9A1552D3;         // p2: cJQWinGridHit* (the last click)
constexpr uint32 kGridMsgDoubleClick = 0x9A1552D4;   // p2: cJQWinGridHit*
constexpr uint32 kGridMsgKey = 0x9A1552D5;           // p2: key code
constexpr uint32 kGridMsgHover = 0x9A1552D6;         // p2: cJQWinGridHit* (a copy)
constexpr uint32 kGridMsgOutsideClick = 0x9A1552D7;  // p2: 0

// Draw-hook message types {type, grid, cJQWinGridCellDraw*, 0}: true lets the
// grid paint the item.
constexpr uint32 kGridHookVLine = 0xFA785CB0;
constexpr uint32 kGridHookHLine = 0xFA785CB1;
constexpr uint32 kGridHookCell = 0xFA785CB2;

// The double-click interval of the grid, in ms.
constexpr uint32 kGridDoubleClickMs = 500;

// A style record. A field holding its unset value does not override when
// styles are merged. Colours are pixel values of the grid's target. The font
// is counted by whoever holds the record (a merged copy handed out by
// GetCellStyle holds no reference).
struct cJQWinGridStyle {
  cIJQFont* font = nullptr;
  // 0 text, 1 background, 2 disabled text, 3 disabled text background,
  // 4 selected text, 5 selected background.
  uint32 colors[6] = {kGridNoColor, kGridNoColor, kGridNoColor, kGridNoColor, kGridNoColor, kGridNoColor};
  uint8 mark = 255;
  uint8 horizontal = 0;  // 2 left, 3 centre, 4 right
  uint8 vertical = 0;    // 5 top, 6 centre, 7 bottom
  uint8 extra = 0;
  uint32 extraWord = kGridNoColor;
};

// The format of one column or row.
struct cJQWinGridLineFormat {
  cJQWinGridStyle style;  // font counted
  sint32 fixedSize = -1;   // set by SetColumnsWidth / SetRowsHeight
  sint32 cachedSize = -1;  // measured, -1 until then
};

// A cell record.
struct cJQWinGridCell {
  uint32 kind = kGridCellData;
  sint32 column = 0;
  sint32 row = 0;
  // Kind 1 cIJQWin* (counted), kind 2 cJQString* (owned), kind 4
  // cIJQDrawSurface* (counted).
  void* content = nullptr;
  cJQWinGridStyle* style = nullptr;  // owned (its font counted), or null
  JQValueWord data = 0;              // raw word or cIJQUnknown* (counted)
  bool dataIsObject = false;
  uint32 flags = 0;
};

struct cJQWinGridPos {
  sint32 column = 0;
  sint32 row = 0;
  bool operator==(const cJQWinGridPos&) const = default;
};

struct cJQWinGridHit {
  sint32 part = -1;
  sint32 column = 0;
  sint32 row = 0;
  bool operator==(const cJQWinGridHit&) const = default;
};

// What the background and content painters and the draw hook get for each
// heading, cell and grid line. Rectangles are in the draw context's
// coordinates (the window's own).
struct cJQWinGridCellDraw {
  cIJQWinGrid* grid = nullptr;
  sint32 column = 0;  // -1 for a row heading
  sint32 row = 0;     // -1 for a column heading
  const cJQRect* cellRect = nullptr;
  const cJQRect* clipRect = nullptr;
  const cJQRect* cellArea = nullptr;
  cIJQPaintContext* drawContext = nullptr;
  cIJQPaintContext* drawContext2 = nullptr;
  const cJQWinGridStyle* style = nullptr;
  const cJQWinGridCell* cell = nullptr;
  uint8 selected = 0;
  uint8 enabled = 0;
};

// A cell comparison of the sorts: below 0 when a belongs before b.
using tJQWinGridCompare = sint32 (*)(const cJQWinGridCell* a, const cJQWinGridCell* b);

class cIJQWinGrid : public cIJQUnknown {
 public:
  // -- 1. Life cycle and areas.
  virtual bool Create() = 0;
  virtual bool Destroy() = 0;
  virtual cIJQWin* GetWindow() = 0;
  virtual bool UpdateLayout() = 0;
  virtual void SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) = 0;
  virtual bool GetInnerArea(cJQRect* out) = 0;
  virtual bool GetCellArea(cJQRect* out) = 0;
  // -- 2. Style word.
  virtual bool AddStyle(uint32 bits) = 0;
  virtual bool SetStyle(uint32 style) = 0;
  virtual bool RemoveStyle(uint32 bits) = 0;
  virtual bool HasStyle(uint32 bits) = 0;
  virtual uint32 GetStyle() = 0;
  // -- 3. Font and default cell colours (index below 6).
  virtual bool SetFont(cIJQFont* font) = 0;
  virtual cIJQFont* GetFont() = 0;  // no reference added
  virtual bool SetFontID(uint32 id) = 0;
  virtual uint32 GetFontID() = 0;
  virtual bool SetColor(uint32 index, uint32 rgb) = 0;
  virtual bool SetColorNative(uint32 pixel, uint32 index) = 0;
  virtual bool GetColor(uint32 index, uint32* rgb) = 0;
  virtual bool GetColorNative(uint32* pixel, uint32 index) = 0;
  // -- 4. Column and row colours.
  virtual bool SetColumnsColorNative(uint32 pixel, uint32 index, sint32 first, sint32 count) = 0;
  virtual bool SetRowsColorNative(uint32 pixel, uint32 index, sint32 first, sint32 count) = 0;
  // -- 5. Wrapping, margins, padding, outline, update count.
  virtual bool SetTextWrapping(bool on) = 0;
  virtual bool GetTextWrapping() = 0;
  virtual bool GetMargins(sint32* left, sint32* top, sint32* right, sint32* bottom) = 0;
  virtual bool SetMargins(sint32 left, sint32 top, sint32 right, sint32 bottom) = 0;
  virtual bool GetCellPadding(sint32* left, sint32* top, sint32* right, sint32* bottom) = 0;
  virtual bool SetCellPadding(sint32 left, sint32 top, sint32 right, sint32 bottom) = 0;
  virtual bool SetOutline(bool on, uint32 rgb) = 0;
  virtual bool GetOutlineColorOut(uint32* rgb) = 0;
  virtual uint32 GetOutlineColor() = 0;
  virtual bool SetOutlineColor(uint32 rgb) = 0;
  virtual sint32 ChangeUpdateCount(bool up) = 0;
  // -- 6. List mode.
  virtual bool SetListMode(sint32 columns, uint32 maxSelection, bool allowNone) = 0;
  // -- 7. Scrolling.
  virtual bool ScrollRows(sint32 delta) = 0;
  virtual bool ScrollColumns(sint32 delta) = 0;
  virtual bool ScrollRowsFast(sint32 pages) = 0;
  virtual bool ScrollColumnsFast(sint32 pages) = 0;
  virtual bool SetLeftColumn(sint32 column) = 0;
  virtual bool SetTopRow(sint32 row) = 0;
  virtual bool SetLeftColumnTopRow(sint32 column, sint32 row) = 0;
  // -- 8. Selection.
  virtual bool GetSelectionRule(uint32* unit, uint32* maximum) = 0;
  virtual bool SetSelectionRule(uint32 unit, uint32 maximum) = 0;
  virtual uint32 GetSelectionCount() = 0;
  virtual bool GetSelection(cJQWinGridPos* entries, uint32* count) = 0;
  virtual bool GetFirstSelected(sint32* column, sint32* row) = 0;
  virtual bool SelectCell(sint32 column, sint32 row) = 0;
  virtual bool SetSelected(sint32 column, sint32 row, bool on) = 0;
  virtual bool IsSelected(sint32 column, sint32 row) = 0;
  virtual bool ClearSelection() = 0;
  // -- 9. Counts and ranges.
  virtual bool SetFixedCounts(bool columns, bool rows) = 0;
  virtual bool SetCounts(sint32 columns, sint32 rows) = 0;
  virtual bool GetCounts(sint32* columns, sint32* rows) = 0;
  virtual bool GetUsedRange(cJQRect* out) = 0;
  virtual bool GetVisibleRange(cJQRect* out) = 0;
  virtual bool IsColumnValid(sint32 column) = 0;
  virtual bool IsRowValid(sint32 row) = 0;
  virtual bool IsCellValid(sint32 column, sint32 row) = 0;
  virtual bool GetLastSetCell(sint32* column, sint32* row) = 0;
  // -- 10. Fill, background, grid lines, alignment.
  virtual void SetFillColorNative(uint32 pixel) = 0;
  virtual bool SetBackgroundImage(cIJQDrawSurface* image) = 0;
  virtual bool SetGridLineColorsNative(uint32 vertical, uint32 horizontal) = 0;
  virtual bool GetGridLineColors(uint32* vertical, uint32* horizontal) = 0;
  virtual bool SetTextAlign(uint32 value) = 0;
  virtual bool SetColumnsAlignment(sint32 first, sint32 count, uint8 horizontal) = 0;
  virtual bool SetRowsAlignment(sint32 first, sint32 count, uint8 horizontal) = 0;
  virtual uint32 GetTextAlign() = 0;
  // -- 11. Sizes.
  virtual bool SetDefaultColumnWidth(sint32 width) = 0;
  virtual bool SetColumnsWidth(sint32 first, sint32 count, sint32 width) = 0;
  virtual bool SetDefaultRowHeight(sint32 height) = 0;
  virtual bool SetRowsHeight(sint32 first, sint32 count, sint32 height) = 0;
  virtual sint32 GetDefaultColumnWidth() = 0;
  virtual sint32 GetDefaultRowHeight() = 0;
  virtual sint32 GetColumnsWidth(sint32 first, sint32 count) = 0;
  virtual sint32 GetRowsHeight(sint32 first, sint32 count) = 0;
  // -- 12. Headings.
  virtual bool GetColumnHeadingRect(sint32 column, cJQRect* out) = 0;
  virtual bool GetRowHeadingRect(sint32 row, cJQRect* out) = 0;
  virtual bool ShowHeadings(bool columns, bool rows) = 0;
  virtual bool GetHeadingSizes(sint32* height, sint32* width) = 0;
  virtual bool SetHeadingSizes(sint32 height, sint32 width) = 0;
  virtual bool SetHeadingStyle(const cJQWinGridStyle& style) = 0;
  virtual bool SetColumnHeadingString(sint32 column, const cIJQString& text) = 0;
  virtual bool SetColumnHeadingText(sint32 column, const char* text) = 0;
  virtual bool SetRowHeadingString(sint32 row, const cIJQString& text) = 0;
  virtual bool SetRowHeadingText(sint32 row, const char* text) = 0;
  virtual bool ClearRowHeadingTexts() = 0;
  virtual bool ClearColumnHeadingTexts() = 0;
  // -- 13. Styles.
  virtual bool GetCellStyle(sint32 column, sint32 row, cJQWinGridStyle* out) = 0;
  virtual bool SetStyleRecord(sint32 column, sint32 row, const cJQWinGridStyle& style) = 0;
  virtual bool ClearCellStyle(sint32 column, sint32 row) = 0;
  virtual bool GetColumnFormat(sint32 column, cJQWinGridLineFormat** out) = 0;
  virtual bool GetRowFormat(sint32 row, cJQWinGridLineFormat** out) = 0;
  virtual bool GetLineFormat(sint32 column, sint32 row, cJQWinGridLineFormat** out) = 0;
  virtual bool SetCellFont(sint32 column, sint32 row, cIJQFont* font) = 0;
  virtual bool SetCellColorNative(sint32 column, sint32 row, uint32 index, uint32 pixel) = 0;
  virtual bool SetCellMark(sint32 column, sint32 row, uint8 mark) = 0;
  virtual bool SetCellAlignment(sint32 column, sint32 row, uint8 horizontal, uint8 vertical) = 0;
  virtual bool SetCellExtra(sint32 column, sint32 row, uint8 extra, uint32 word) = 0;
  // -- 14. Cells.
  virtual bool GetCellKind(sint32 column, sint32 row, uint32* out) = 0;
  virtual bool ClearCell(sint32 column, sint32 row) = 0;
  virtual bool ClearCells(sint32 column, sint32 row, sint32 columns, sint32 rows) = 0;
  virtual bool ClearAll() = 0;
  virtual bool Reserved() = 0;
  virtual bool DeleteColumns(sint32 first, sint32 count, uint32 mode) = 0;
  virtual bool DeleteRows(sint32 first, sint32 count, uint32 mode) = 0;
  virtual bool MoveColumns(sint32 from, sint32 to, sint32 count, bool move) = 0;
  virtual bool MoveRows(sint32 from, sint32 to, sint32 count, bool move) = 0;
  virtual bool IsCellVisible(sint32 column, sint32 row) = 0;
  virtual bool EnsureVisible(sint32 column, sint32 row) = 0;
  virtual bool GetCellRect(sint32 column, sint32 row, cJQRect* out) = 0;
  virtual bool GetTopLeft(sint32* column, sint32* row) = 0;
  virtual bool SetTopLeft(sint32 column, sint32 row) = 0;
  virtual bool GetVisibleCounts(float32* columns, float32* rows) = 0;
  virtual bool HitTest(sint32 x, sint32 y, sint32* part, cJQWinGridPos* cell) = 0;
  virtual bool GetCellText(sint32 column, sint32 row, cIJQString* out) = 0;
  virtual bool SetCellText(sint32 column, sint32 row, const char* text, sint32 length, uint32 mode,
                           bool asEdit) = 0;
  virtual bool GetCellImage(sint32 column, sint32 row, cIJQDrawSurface** out) = 0;  // no reference added
  virtual bool SetCellImage(sint32 column, sint32 row, cIJQDrawSurface* image, uint32 mode) = 0;
  virtual bool GetCellWindow(sint32 column, sint32 row, cIJQWin** out) = 0;  // no reference added
  virtual bool SetCellWindow(sint32 column, sint32 row, cIJQWin* window, bool sizeWidth, bool sizeHeight,
                             uint32 mode) = 0;
  virtual bool FindWindowCell(cIJQWin* window, uint32 id, sint32* column, sint32* row) = 0;
  virtual bool AutoSizeColumns(sint32 first, sint32 count) = 0;
  // -- 15. User data.
  virtual bool SetCellData(sint32 column, sint32 row, JQValueWord word) = 0;
  virtual JQValueWord GetCellData(sint32 column, sint32 row) = 0;
  virtual bool SetColumnData(sint32 column, JQValueWord word) = 0;
  virtual JQValueWord GetColumnData(sint32 column) = 0;
  virtual bool SetRowData(sint32 row, JQValueWord word) = 0;
  virtual JQValueWord GetRowData(sint32 row) = 0;
  virtual bool SetGridData(JQValueWord word) = 0;
  virtual JQValueWord GetGridData() = 0;
  virtual bool QueryCellData(sint32 column, sint32 row, uint32 iid, void** out) = 0;
  virtual bool SetCellDataObject(sint32 column, sint32 row, cIJQUnknown* object) = 0;
  virtual bool QueryGridData(uint32 iid, void** out) = 0;
  virtual bool SetGridDataObject(cIJQUnknown* object) = 0;
  // -- 16. Sorting, search, hook, target, scroll-bar images, sounds.
  virtual bool SortByColumn(sint32 column, bool descending, bool wholeRows, tJQWinGridCompare compare) = 0;
  virtual bool SortByRow(sint32 row, bool descending, bool wholeColumns, tJQWinGridCompare compare) = 0;
  virtual bool FindText(const char* text, sint32 length, sint32 firstColumn, sint32 columns, sint32 firstRow,
                        sint32 rows, sint32* column, sint32* row, bool wholeMatch) = 0;
  virtual bool SetDrawHook(cIJQWinMsgHandler* hook) = 0;
  virtual bool GetDrawTarget(cIJQDrawSurface** surface, cJQRect* area) = 0;  // no reference added
  virtual bool SetVScrollBarImages(cIJQDrawSurface* image, uint32 ignored) = 0;
  virtual bool SetHScrollBarImages(cIJQDrawSurface* image, uint32 ignored) = 0;
  virtual bool SetSound(uint32 slot, uint32 soundId) = 0;
  virtual bool EnableDropDown() = 0;

 protected:
  ~cIJQWinGrid() = default;
};
