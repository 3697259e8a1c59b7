// The grid's object, records and interface: style word, fonts and colours,
// margins, selection, counts and ranges, headings, the style merge, cell
// records and their pool, user data, search, the draw hook and sounds.
#include "ui/controls/JQWinGrid.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "draw2d/device/JQDrawSurfaceIf.h"
#include "fonts/JQFontIf.h"
#include "ui/controls/JQWinTextEntryIf.h"
#include "ui/controls/JQWinValueCtrlUtil.h"
#include "ui/controls/JQWinValueCtrlsIf.h"

namespace {

// The new font is counted before the old one is released, so assigning the font a slot already
// holds cannot destroy it in between. Null empties the slot.
void JQWinGridAssignFont(cIJQFont** slot, cIJQFont* font) {
  if (font) font->AddRef();
  if (*slot) (*slot)->Release();
  *slot = font;
}

// A copy of a style record whose font the destination now counts.
void JQWinGridAssignStyle(cJQWinGridStyle* dst, const cJQWinGridStyle& src) {
  // The record copy overwrites dst->font, so the old pointer is saved first and released only
  // after the new font has been counted.
  cIJQFont* old = dst->font;
  if (src.font) src.font->AddRef();
  *dst = src;
  if (old) old->Release();
}

void JQWinGridReleaseStyle(cJQWinGridStyle* style) {
  if (style->font) style->font->Release();
  style->font = nullptr;
}

// Copies the fields of src that are set (no reference changes).
void JQWinGridMergeStyle(cJQWinGridStyle* dst, const cJQWinGridStyle& src) {
  // Each field has its own "not set" value: null for the font, kGridNoColor for colours and the
  // extra word, 255 for the mark, 0 for the alignments and extra. The merged font is borrowed, so
  // a merged record must not be passed to JQWinGridReleaseStyle.
  if (src.font) dst->font = src.font;
  for (int i = 0; i < 6; ++i)
    if (src.colors[i] != kGridNoColor) dst->colors[i] = src.colors[i];
  if (src.extraWord != kGridNoColor) dst->extraWord = src.extraWord;
  if (src.mark != 255) dst->mark = src.mark;
  if (src.horizontal) dst->horizontal = src.horizontal;
  if (src.vertical) dst->vertical = src.vertical;
  if (src.extra) dst->extra = src.extra;
}

// The end of the half-open range first .. first + count, within 32 bits.
sint64 JQWinGridRangeEnd(sint32 first, sint32 count) {
  // The sum is made in 64 bits and capped one past the largest index. First 2147483647 with count
  // 5 ends at 2147483648, which still includes the last index and does not wrap.
  return std::min<sint64>(sint64(first) + sint64(count), sint64(INT32_MAX) + 1);
}

}  // namespace

cJQWinGrid::cJQWinGrid(uint32 style) : mnStyle(style) {}

cJQWinGrid::~cJQWinGrid() {
  // Freeing the cells moves their records and styles into the two pools, so this must come before
  // the pools are emptied; the other way round those records would leak.
  FreeAllCells();
  for (cJQWinGridCell* cell : mCellPool) delete cell;
  mCellPool.clear();
  for (cJQWinGridStyle* style : mStylePool) delete style;
  mStylePool.clear();
  JQWinGridReleaseStyle(&mDefaultStyle);
  JQWinGridReleaseStyle(&mHeadingStyle);
  for (auto& [index, format] : mColumnFormats) JQWinGridReleaseStyle(&format.style);
  for (auto& [index, format] : mRowFormats) JQWinGridReleaseStyle(&format.style);
  mColumnFormats.clear();
  mRowFormats.clear();
  // The cached pointer refers to a node of mRowFormats, which has just been cleared.
  mpLastRowFormat = nullptr;
  SetUserData(&mnGridData, &mbGridDataIsObject, 0, false);
  for (cIJQUnknown** slot : {reinterpret_cast<cIJQUnknown**>(&mpBackImage), reinterpret_cast<cIJQUnknown**>(&mpDrawHook),
                             reinterpret_cast<cIJQUnknown**>(&mpVBarImage),
                             reinterpret_cast<cIJQUnknown**>(&mpHBarImage)}) {
    if (*slot) (*slot)->Release();
    *slot = nullptr;
  }
  if (mpVBar) mpVBar->Release();
  if (mpHBar) mpHBar->Release();
  mpVBar = mpHBar = nullptr;
}

bool cJQWinGrid::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinGrid) {
    *out = static_cast<cIJQWinGrid*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

// -- Life cycle.

void cJQWinGrid::InitDefaults() {
  // Fills only the fields still at their "not set" value, so colours, alignments and fonts chosen
  // before Create survive it.
  const uint32 black = MapRGB(0, 0, 0), white = MapRGB(255, 255, 255);
  auto fill = [](cJQWinGridStyle* s, const uint32 (&colors)[6], uint8 vertical, uint32 word) {
    for (int i = 0; i < 6; ++i)
      if (s->colors[i] == kGridNoColor) s->colors[i] = colors[i];
    if (s->mark == 255) s->mark = 1;
    if (s->horizontal == 0) s->horizontal = 2;
    if (s->vertical == 0) s->vertical = vertical;
    if (s->extraWord == kGridNoColor) s->extraWord = word;
  };
  fill(&mDefaultStyle, {black, white, MapRGB(192, 192, 192), white, white, black}, 5, black);
  fill(&mHeadingStyle,
       {black, white, MapRGB(128, 128, 128), MapRGB(220, 220, 220), black, MapRGB(220, 220, 255)}, 6, black);
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  // A font ID of 0 stands for the control manager's default font.
  const uint32 id = mnFontID ? mnFontID : kDefaultFontID;
  if (controls && !mDefaultStyle.font) JQWinGridAssignFont(&mDefaultStyle.font, controls->GetFont(id));
  if (controls && !mHeadingStyle.font) JQWinGridAssignFont(&mHeadingStyle.font, controls->GetFont(id));
}

bool cJQWinGrid::Create() {
  if (IsCreated()) return true;
  if (!cJQWin::Create()) return false;
  // Re-arms the clean-up in Destroy, which runs once for each successful Create.
  mbDestroyed = false;
  InitDefaults();
  if (!mDefaultStyle.font) {
    cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
    if (controls) SetFont(controls->GetFont(mnFontID ? mnFontID : kDefaultFontID));
  }
  mbLayoutDirty = true;
  Relayout();
  return true;
}

bool cJQWinGrid::Destroy() {
  // The contents are released once, however often Destroy is called, while the base class is
  // called each time. The row and column formats stay until the destructor, and of the two default
  // styles only the fonts go, so a later Create keeps their colours.
  if (!mbDestroyed) {
    mbDestroyed = true;
    FreeAllCells();
    mSelection.clear();
    JQWinGridReleaseStyle(&mDefaultStyle);
    JQWinGridReleaseStyle(&mHeadingStyle);
    for (cIJQUnknown** slot :
         {reinterpret_cast<cIJQUnknown**>(&mpBackImage), reinterpret_cast<cIJQUnknown**>(&mpDrawHook),
          reinterpret_cast<cIJQUnknown**>(&mpVBarImage), reinterpret_cast<cIJQUnknown**>(&mpHBarImage)}) {
      if (*slot) (*slot)->Release();
      *slot = nullptr;
    }
    RemoveScrollBar(true);
    RemoveScrollBar(false);
    SetUserData(&mnGridData, &mbGridDataIsObject, 0, false);
  }
  return cJQWin::Destroy();
}

bool cJQWinGrid::UpdateLayout() {
  mbLayoutDirty = true;
  Relayout();
  MarkDirty();
  return true;
}

void cJQWinGrid::SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) {
  cJQWin::SetArea(left, top, right, bottom);
  // Before Create only the area itself is stored; the derived sizes are of no use yet.
  if (!IsCreated()) return;
  cJQRect inner, cells;
  GetInnerArea(&inner);
  GetCellArea(&cells);
  mnInnerWidth = inner.Width();
  mnInnerHeight = inner.Height();
  mnCellWidth = cells.Width();
  mnCellHeight = cells.Height();
  // Rows of a fixed count share the height: their measured sizes go stale.
  if (HasFixedRows())
    for (auto& [row, format] : mRowFormats) format.cachedSize = -1;
  MarkLayoutDirty();
}

// The margins are ordered left, top, right, bottom, and the result is the client area less these.
bool cJQWinGrid::GetInnerArea(cJQRect* out) {
  if (!out) return false;
  const cJQRect client = GetClientArea();
  *out = {client.left + mMargins[0], client.top + mMargins[1], client.right - mMargins[2],
          client.bottom - mMargins[3]};
  return true;
}

// Takes the headings off the top and left and the existing scroll bars off the right and bottom of
// the inner area. A client area of 200 x 100 with margins of 2, a 20 high column heading and a 16
// wide vertical bar leaves left 2, top 22, right 182, bottom 98.
bool cJQWinGrid::GetCellArea(cJQRect* out) {
  if (!out) return false;
  GetInnerArea(out);
  if (HasStyle(kGridColHeading)) out->top += mnHeadingHeight;
  if (HasStyle(kGridRowHeading)) out->left += mnHeadingWidth;
  if (mpVBar) out->right -= mpVBar->GetWindow()->GetWidth();
  if (mpHBar) out->bottom -= mpHBar->GetWindow()->GetHeight();
  return true;
}

void cJQWinGrid::MarkDirty() {
  // Further calls are dropped while a redraw is pending, so a run of changes costs one Invalidate.
  if (mbRedrawPending) return;
  mbRedrawPending = true;
  Invalidate();
}

// -- Style word.

bool cJQWinGrid::AddStyle(uint32 bits) {
  // Tests for all the requested bits; if even one is missing, SetStyle has to run.
  if ((mnStyle & bits) == bits) return true;
  return SetStyle(mnStyle | bits);
}

bool cJQWinGrid::RemoveStyle(uint32 bits) { return SetStyle(mnStyle & ~bits); }

bool cJQWinGrid::SetStyle(uint32 style) {
  if (style == mnStyle) return true;
  // The exclusive-or leaves the bits that differ, so the side effects below run only when a bit
  // really switches. Turning off a scroll style removes its bar, and turning off a fixed count
  // sets that count back to -1.
  const uint32 changed = style ^ mnStyle;
  mnStyle = style;
  if ((changed & kGridVScroll) && !(style & kGridVScroll)) RemoveScrollBar(true);
  if ((changed & kGridHScroll) && !(style & kGridHScroll)) RemoveScrollBar(false);
  if ((changed & kGridFixColCount) && !(style & kGridFixColCount)) mnColumnCount = -1;
  if ((changed & kGridFixRowCount) && !(style & kGridFixRowCount)) mnRowCount = -1;
  if (changed & kGridDropDown) {
    // The drop-down style goes with mouse capture. The present state is asked first so that
    // capture is neither taken twice nor released when this window does not hold it.
    const bool held = HasCapture();
    if ((style & kGridDropDown) && !held) SetCapture();
    if (!(style & kGridDropDown) && held) ReleaseCapture();
  }
  MarkLayoutDirty();
  return true;
}

// -- Fonts and colours.

bool cJQWinGrid::SetFont(cIJQFont* font) {
  JQWinGridAssignFont(&mDefaultStyle.font, font);
  // A cached size of -1 means "not measured". Sizes measured with the old font no longer hold,
  // while fixed sizes are kept.
  for (auto& [row, format] : mRowFormats) format.cachedSize = -1;
  for (auto& [column, format] : mColumnFormats) format.cachedSize = -1;
  MarkLayoutDirty();
  return true;
}

bool cJQWinGrid::SetFontID(uint32 id) {
  mnFontID = id;
  // Before creation the ID is only remembered, and InitDefaults looks the font up. Once the grid
  // is created, or already has a font, the change is made at once.
  if (!IsCreated() && !mDefaultStyle.font) return true;
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  return SetFont(controls ? controls->GetFont(id ? id : kDefaultFontID) : nullptr);
}

bool cJQWinGrid::SetColor(uint32 index, uint32 rgb) {
  if (index > 5) return false;
  // Style colours are stored as native pixels, so an RGB value is mapped on the way in and
  // GetColor maps it back; the Native variants skip both steps.
  mDefaultStyle.colors[index] = MapColor(rgb);
  MarkDirty();
  return true;
}

bool cJQWinGrid::SetColorNative(uint32 pixel, uint32 index) {
  if (index > 5) return false;
  mDefaultStyle.colors[index] = pixel;
  MarkDirty();
  return true;
}

bool cJQWinGrid::GetColor(uint32 index, uint32* rgb) {
  if (index > 5 || !rgb) return false;
  *rgb = UnmapColor(mDefaultStyle.colors[index]);
  return true;
}

bool cJQWinGrid::GetColorNative(uint32* pixel, uint32 index) {
  if (index > 5 || !pixel) return false;
  *pixel = mDefaultStyle.colors[index];
  return true;
}

// Creates the format on first use, so code that only wants to look should call GetColumnFormat,
// which adds nothing.
cJQWinGridLineFormat& cJQWinGrid::ColumnFormat(sint32 column) { return mColumnFormats[column]; }

// The end of a range of line formats to set: cut to a fixed count; a range
// that would still make more than kGridMaxFormatLines formats is refused.
bool cJQWinGrid::FormatRange(bool columns, sint32 first, sint32 count, sint64* end) {
  // With 10 fixed columns, first 8 and count 5 the end is cut from 13 to 10, and columns 8 and 9
  // are set. A first index past the fixed count gives an end below it: the call succeeds and the
  // callers' loops do nothing.
  if (first < 0 || count < 0) return false;
  *end = JQWinGridRangeEnd(first, count);
  if (columns ? HasFixedColumns() : HasFixedRows()) *end = std::min<sint64>(*end, columns ? mnColumnCount : mnRowCount);
  return *end - first <= kGridMaxFormatLines;
}
cJQWinGridLineFormat& cJQWinGrid::RowFormat(sint32 row) {
  // Remembers the last row asked for, which spares the look-up when the same row is wanted
  // repeatedly. Map nodes do not move on insertion, so the pointer stays good until formats are
  // erased; code that erases them must reset mpLastRowFormat.
  if (mpLastRowFormat && mnLastFormatRow == row) return *mpLastRowFormat;
  cJQWinGridLineFormat& format = mRowFormats[row];
  mpLastRowFormat = &format;
  mnLastFormatRow = row;
  return format;
}

bool cJQWinGrid::SetColumnsColorNative(uint32 pixel, uint32 index, sint32 first, sint32 count) {
  if (index > 5 || first < 0 || count < 0) return false;
  sint64 end = 0;
  if (!FormatRange(true, first, count, &end)) return false;
  for (sint64 c = first; c < end; ++c) ColumnFormat(sint32(c)).style.colors[index] = pixel;
  MarkDirty();
  return true;
}

bool cJQWinGrid::SetRowsColorNative(uint32 pixel, uint32 index, sint32 first, sint32 count) {
  if (index > 5 || first < 0 || count < 0) return false;
  sint64 end = 0;
  if (!FormatRange(false, first, count, &end)) return false;
  for (sint64 r = first; r < end; ++r) RowFormat(sint32(r)).style.colors[index] = pixel;
  MarkDirty();
  return true;
}

// -- Wrapping, margins, padding, outline.

bool cJQWinGrid::SetTextWrapping(bool on) {
  // Writes the style word directly instead of through SetStyle, because wrapping also alters how
  // high rows measure, and their cached heights have to be dropped with it.
  const uint32 style = on ? mnStyle | kGridCellWrap : mnStyle & ~kGridCellWrap;
  if (style != mnStyle) {
    mnStyle = style;
    for (auto& [row, format] : mRowFormats) format.cachedSize = -1;
    MarkLayoutDirty();
  }
  return true;
}

bool cJQWinGrid::GetMargins(sint32* left, sint32* top, sint32* right, sint32* bottom) {
  if (left) *left = mMargins[0];
  if (top) *top = mMargins[1];
  if (right) *right = mMargins[2];
  if (bottom) *bottom = mMargins[3];
  return true;
}

bool cJQWinGrid::SetMargins(sint32 left, sint32 top, sint32 right, sint32 bottom) {
  mMargins[0] = left;
  mMargins[1] = top;
  mMargins[2] = right;
  mMargins[3] = bottom;
  MarkLayoutDirty();
  return true;
}

bool cJQWinGrid::GetCellPadding(sint32* left, sint32* top, sint32* right, sint32* bottom) {
  if (left) *left = mPadding[0];
  if (top) *top = mPadding[1];
  if (right) *right = mPadding[2];
  if (bottom) *bottom = mPadding[3];
  return true;
}

bool cJQWinGrid::SetCellPadding(sint32 left, sint32 top, sint32 right, sint32 bottom) {
  mPadding[0] = left;
  mPadding[1] = top;
  mPadding[2] = right;
  mPadding[3] = bottom;
  MarkDirty();
  return true;
}

bool cJQWinGrid::SetOutline(bool on, uint32 rgb) {
  mnOutlineColor = rgb;
  SetStyle(on ? mnStyle | kGridOutline : mnStyle & ~kGridOutline);
  // SetStyle returns early when the outline bit does not change, so a change of colour alone needs
  // its own redraw request.
  MarkDirty();
  return true;
}

bool cJQWinGrid::GetOutlineColorOut(uint32* rgb) {
  if (rgb) *rgb = mnOutlineColor;
  return true;
}

bool cJQWinGrid::SetOutlineColor(uint32 rgb) {
  mnOutlineColor = rgb;
  MarkDirty();
  return true;
}

sint32 cJQWinGrid::ChangeUpdateCount(bool up) {
  // Returns the new count. There is no lower limit, so calls up and down have to be paired.
  mnUpdateCount += up ? 1 : -1;
  return mnUpdateCount;
}

// -- List mode and selection.

bool cJQWinGrid::SetListMode(sint32 columns, uint32 maxSelection, bool allowNone) {
  // A column count of -1 means no fixed count; anything lower is refused before the grid is
  // touched.
  if (columns < -1) return false;
  mnRowCount = -1;
  // Whatever the low 18 bits held, they end up as exactly 0x2BA6, while the upper 14 bits pass
  // through unchanged.
  SetStyle((mnStyle & 0xFFFC2BA6u) | 0x2BA6u);
  // Stored after SetStyle, which sets the column count to -1 when the fixed-column bit is switched
  // off and would otherwise wipe the new value.
  mnColumnCount = columns;
  mnSelectionUnit = kGridSelectRows;
  mnSelectionMax = maxSelection;
  if (allowNone) {
    AddStyle(kGridAllowNoSel);
  } else if (maxSelection < 1) {
    // Without permission for an empty selection, a maximum of 0 still clears it; otherwise an
    // empty selection receives row 0, so that something is selected.
    ClearSelection();
  } else if (mSelection.empty()) {
    mSelection.push_back({0, 0});
  }
  MarkLayoutDirty();
  return true;
}

bool cJQWinGrid::GetSelectionRule(uint32* unit, uint32* maximum) {
  if (unit) *unit = mnSelectionUnit;
  if (maximum) *maximum = mnSelectionMax;
  return true;
}

bool cJQWinGrid::SetSelectionRule(uint32 unit, uint32 maximum) {
  mnSelectionUnit = unit;
  mnSelectionMax = maximum;
  // The entries were made under the old unit and maximum, so they are dropped, not reinterpreted.
  ClearSelection();
  return true;
}

// Call with null entries to learn the size, then with an array whose capacity is in count. With
// three selected, a capacity of 2 copies two and sets count to 2, and a capacity of 5 copies three
// and sets it to 3.
bool cJQWinGrid::GetSelection(cJQWinGridPos* entries, uint32* count) {
  if (!count) return false;
  const uint32 size = uint32(mSelection.size());
  if (entries) {
    uint32 i = 0;
    for (auto it = mSelection.begin(); it != mSelection.end() && i < *count; ++it) entries[i++] = *it;
  }
  *count = std::min(*count, size);
  if (!entries) *count = size;
  return true;
}

bool cJQWinGrid::GetFirstSelected(sint32* column, sint32* row) {
  if (mSelection.empty()) return false;
  if (column) *column = mSelection.front().column;
  if (row) *row = mSelection.front().row;
  return true;
}

// Replaces the whole selection by one entry. Returns false when nothing changes: no selection is
// allowed, or this place is already the only one selected. Under the row unit another column of
// the same row counts as the same place.
bool cJQWinGrid::SelectCell(sint32 column, sint32 row) {
  if (mnSelectionMax < 1) return false;
  if (mSelection.size() == 1 && IsSelected(column, row)) return false;
  mSelection.clear();
  mSelection.push_back({column, row});
  MarkDirty();
  return true;
}

// The selection unit decides which coordinates count. An entry at column 2, row 5 matches any
// column of row 5 under the row unit, and any row of column 2 under the column unit.
static bool JQWinGridSelectionMatch(uint32 unit, const cJQWinGridPos& entry, sint32 column, sint32 row) {
  if (unit == kGridSelectColumns) return entry.column == column;
  if (unit == kGridSelectRows) return entry.row == row;
  return entry.column == column && entry.row == row;
}

bool cJQWinGrid::IsSelected(sint32 column, sint32 row) {
  for (const cJQWinGridPos& entry : mSelection)
    if (JQWinGridSelectionMatch(mnSelectionUnit, entry, column, row)) return true;
  return false;
}

bool cJQWinGrid::SetSelected(sint32 column, sint32 row, bool on) {
  // Returns true only when the selection changed. This test also keeps duplicates out: under the
  // row unit a second cell of a selected row adds no entry.
  if (on == IsSelected(column, row)) return false;
  if (!on) {
    mSelection.remove_if(
        [&](const cJQWinGridPos& e) { return JQWinGridSelectionMatch(mnSelectionUnit, e, column, row); });
  } else {
    // A full selection refuses the new entry; older ones are not pushed out.
    if (mSelection.size() >= mnSelectionMax) return false;
    mSelection.push_back({column, row});
  }
  MarkDirty();
  return true;
}

bool cJQWinGrid::ClearSelection() {
  if (!mSelection.empty()) MarkDirty();
  mSelection.clear();
  return true;
}

void cJQWinGrid::RemoveSelectionAt(sint32 column, sint32 row) {
  // Compares both coordinates whatever the unit is. Under the row unit, a row selected through
  // column 0 therefore stays selected when the cell in column 3 is cleared.
  mSelection.remove_if([&](const cJQWinGridPos& e) { return e.column == column && e.row == row; });
}

// -- Counts and ranges.

bool cJQWinGrid::SetFixedCounts(bool columns, bool rows) {
  uint32 style = columns ? mnStyle | kGridFixColCount : mnStyle & ~kGridFixColCount;
  style = rows ? style | kGridFixRowCount : style & ~kGridFixRowCount;
  // Dropping a fixed count also forgets its number. Turning one on keeps the present number, so
  // SetCounts must supply one if it is still -1.
  if (!columns) mnColumnCount = -1;
  if (!rows) mnRowCount = -1;
  SetStyle(style);
  MarkLayoutDirty();
  return true;
}

bool cJQWinGrid::SetCounts(sint32 columns, sint32 rows) {
  if (columns < -1 || rows < -1) return false;
  mnColumnCount = columns;
  mnRowCount = rows;
  // Rows of a fixed count share the height, so a new count makes their measured heights stale.
  for (auto& [row, format] : mRowFormats) format.cachedSize = -1;
  MarkLayoutDirty();
  return true;
}

bool cJQWinGrid::GetCounts(sint32* columns, sint32* rows) {
  if (columns) *columns = mnColumnCount;
  if (rows) *rows = mnRowCount;
  return true;
}

bool cJQWinGrid::GetUsedRange(cJQRect* out) {
  if (!out) return false;
  if (mCells.empty()) {
    *out = {0, 0, 0, 0};
    return false;
  }
  *out = {mColumnUse.begin()->first, mCells.begin()->first, mColumnUse.rbegin()->first, mCells.rbegin()->first};
  return true;
}

// The fraction of a partly shown line is dropped: left column 3 with 4.5 columns visible gives 7,
// the column that is half in view. The sums are made in 64 bits and limited to 32.
bool cJQWinGrid::GetVisibleRange(cJQRect* out) {
  if (!out) return false;
  *out = {mnLeftColumn, mnTopRow, JQWinSaturate32(sint64(mnLeftColumn) + sint64(mfVisibleColumns)),
          JQWinSaturate32(sint64(mnTopRow) + sint64(mfVisibleRows))};
  return true;
}

// A count of -1 or 0 is not fixed.
bool cJQWinGrid::IsColumnValid(sint32 column) {
  // Without a fixed count this accepts any index, even a negative one, so callers that need a line
  // number of 0 or more test that themselves.
  if (!HasFixedColumns()) return true;
  return column >= 0 && column < mnColumnCount;
}

bool cJQWinGrid::IsRowValid(sint32 row) {
  if (!HasFixedRows()) return true;
  return row >= 0 && row < mnRowCount;
}

bool cJQWinGrid::GetLastSetCell(sint32* column, sint32* row) {
  if (column) *column = mnLastSetColumn;
  if (row) *row = mnLastSetRow;
  // -1 in both coordinates means that no cell has been remembered.
  return mnLastSetColumn != -1 || mnLastSetRow != -1;
}

void cJQWinGrid::RememberSet(sint32 column, sint32 row) {
  mnLastSetColumn = column;
  mnLastSetRow = row;
}

// -- Fill, background, grid lines, alignment.

void cJQWinGrid::SetFillColorNative(uint32 pixel) {
  cJQWin::SetFillColorNative(pixel);
  if (IsVisible()) MarkDirty();
}

bool cJQWinGrid::SetBackgroundImage(cIJQDrawSurface* image) {
  // The new image is counted before the old one is released, so setting the same image again does
  // not destroy it.
  if (image) image->AddRef();
  if (mpBackImage) mpBackImage->Release();
  mpBackImage = image;
  MarkDirty();
  return true;
}

bool cJQWinGrid::SetGridLineColorsNative(uint32 vertical, uint32 horizontal) {
  // Unlike the style colours, line colours are kept as 24-bit RGB, so native pixels are converted
  // here and GetGridLineColors returns RGB.
  mnVLineColor = UnmapColor(vertical) & 0xFFFFFF;
  mnHLineColor = UnmapColor(horizontal) & 0xFFFFFF;
  MarkDirty();
  return true;
}

bool cJQWinGrid::GetGridLineColors(uint32* vertical, uint32* horizontal) {
  if (vertical) *vertical = mnVLineColor;
  if (horizontal) *horizontal = mnHLineColor;
  return true;
}

bool cJQWinGrid::SetColumnsAlignment(sint32 first, sint32 count, uint8 horizontal) {
  if (first < 0 || count < 0) return false;
  sint64 end = 0;
  if (!FormatRange(true, first, count, &end)) return false;
  for (sint64 c = first; c < end; ++c) ColumnFormat(sint32(c)).style.horizontal = horizontal;
  MarkDirty();
  return true;
}

bool cJQWinGrid::SetRowsAlignment(sint32 first, sint32 count, uint8 horizontal) {
  if (first < 0 || count < 0) return false;
  sint64 end = 0;
  if (!FormatRange(false, first, count, &end)) return false;
  for (sint64 r = first; r < end; ++r) RowFormat(sint32(r)).style.horizontal = horizontal;
  MarkDirty();
  return true;
}

// -- Sizes (the sums are in JQWinGridLayout.cpp).

bool cJQWinGrid::SetDefaultColumnWidth(sint32 width) {
  // A default size is at least 1, whereas SetColumnsWidth and SetRowsHeight accept 0 for single
  // lines.
  mnDefaultColumnWidth = std::max(width, 1);
  MarkLayoutDirty();
  return true;
}

bool cJQWinGrid::SetDefaultRowHeight(sint32 height) {
  mnDefaultRowHeight = std::max(height, 1);
  MarkLayoutDirty();
  return true;
}

bool cJQWinGrid::SetColumnsWidth(sint32 first, sint32 count, sint32 width) {
  if (first < 0 || count < 0) return false;
  sint64 end = 0;
  if (!FormatRange(true, first, count, &end)) return false;
  // A negative width becomes 0. It cannot be used to remove a fixed width, since the "not set"
  // value -1 is written only by SetStyleRecord here.
  for (sint64 c = first; c < end; ++c) ColumnFormat(sint32(c)).fixedSize = std::max(width, 0);
  MarkLayoutDirty();
  return true;
}

bool cJQWinGrid::SetRowsHeight(sint32 first, sint32 count, sint32 height) {
  if (first < 0 || count < 0) return false;
  sint64 end = 0;
  if (!FormatRange(false, first, count, &end)) return false;
  for (sint64 r = first; r < end; ++r) RowFormat(sint32(r)).fixedSize = std::max(height, 0);
  MarkLayoutDirty();
  return true;
}

// -- Headings.

bool cJQWinGrid::GetColumnHeadingRect(sint32 column, cJQRect* out) {
  if (!out || !HasStyle(kGridColHeading)) return false;
  const sint32 top = mMargins[1], bottom = mMargins[1] + mnHeadingHeight;
  // Column -1 asks for the whole heading strip between the left and right margins. For other
  // columns the left and right edges come from the cell in the top visible row, and the strip
  // supplies top and bottom.
  if (column == -1) {
    *out = {mMargins[0], top, GetWidth() - mMargins[2], bottom};
    return true;
  }
  cJQRect cell;
  GetCellRect(column, mnTopRow, &cell);
  *out = {cell.left, top, cell.right, bottom};
  return true;
}

bool cJQWinGrid::GetRowHeadingRect(sint32 row, cJQRect* out) {
  if (!out || !HasStyle(kGridRowHeading)) return false;
  const sint32 left = mMargins[0], right = mMargins[0] + mnHeadingWidth;
  // Row -1 asks for the whole strip between the top and bottom margins; other rows take top and
  // bottom from their cell in the leftmost visible column.
  if (row == -1) {
    *out = {left, mMargins[1], right, GetHeight() - mMargins[3]};
    return true;
  }
  cJQRect cell;
  GetCellRect(mnLeftColumn, row, &cell);
  *out = {left, cell.top, right, cell.bottom};
  return true;
}

bool cJQWinGrid::ShowHeadings(bool columns, bool rows) {
  uint32 style = columns ? mnStyle | kGridColHeading : mnStyle & ~kGridColHeading;
  style = rows ? style | kGridRowHeading : style & ~kGridRowHeading;
  SetStyle(style);
  return false;
}

bool cJQWinGrid::GetHeadingSizes(sint32* height, sint32* width) {
  if (height) *height = mnHeadingHeight;
  if (width) *width = mnHeadingWidth;
  return true;
}

bool cJQWinGrid::SetHeadingSizes(sint32 height, sint32 width) {
  mnHeadingHeight = height;
  mnHeadingWidth = width;
  MarkLayoutDirty();
  return true;
}

bool cJQWinGrid::SetHeadingStyle(const cJQWinGridStyle& style) {
  // Replaces the whole record, so fields not set in the argument become not set here too; nothing
  // is merged with the old style.
  JQWinGridAssignStyle(&mHeadingStyle, style);
  MarkLayoutDirty();
  return true;
}

bool cJQWinGrid::SetColumnHeadingString(sint32 column, const cIJQString& text) {
  mColumnHeadings[column].Assign(text);
  MarkDirty();
  return true;
}

bool cJQWinGrid::SetColumnHeadingText(sint32 column, const char* text) {
  // Null is stored as an empty text; the entry itself stays in the map until the heading texts are
  // cleared.
  mColumnHeadings[column] = cJQString(text ? text : "");
  MarkDirty();
  return true;
}

bool cJQWinGrid::SetRowHeadingString(sint32 row, const cIJQString& text) {
  mRowHeadings[row].Assign(text);
  MarkDirty();
  return true;
}

bool cJQWinGrid::SetRowHeadingText(sint32 row, const char* text) {
  mRowHeadings[row] = cJQString(text ? text : "");
  MarkDirty();
  return true;
}

bool cJQWinGrid::ClearRowHeadingTexts() {
  mRowHeadings.clear();
  MarkDirty();
  return true;
}

bool cJQWinGrid::ClearColumnHeadingTexts() {
  mColumnHeadings.clear();
  MarkDirty();
  return true;
}

// -- Styles.

bool cJQWinGrid::GetCellStyle(sint32 column, sint32 row, cJQWinGridStyle* out) {
  if (!out) return false;
  *out = mDefaultStyle;
  auto r = mRowFormats.find(row);
  if (r != mRowFormats.end()) JQWinGridMergeStyle(out, r->second.style);
  auto c = mColumnFormats.find(column);
  if (c != mColumnFormats.end()) JQWinGridMergeStyle(out, c->second.style);
  if (const cJQWinGridCell* cell = FindCell(column, row); cell && cell->style)
    JQWinGridMergeStyle(out, *cell->style);
  return true;
}

// An index of -1 stands for "all": both -1 set the default style, row -1 a column's style and
// column -1 a row's. Otherwise the cell's own record is replaced, and made if needed.
bool cJQWinGrid::SetStyleRecord(sint32 column, sint32 row, const cJQWinGridStyle& style) {
  if (column == -1 && row == -1) {
    JQWinGridAssignStyle(&mDefaultStyle, style);
  } else if (row == -1) {
    // The sign is tested separately because IsColumnValid accepts negative indices when the count
    // is not fixed.
    if (column < 0 || !IsColumnValid(column)) return false;
    cJQWinGridLineFormat& format = ColumnFormat(column);
    JQWinGridAssignStyle(&format.style, style);
    // A new line style also drops the line's fixed size, so a width or height that should last
    // must be set after the style.
    format.fixedSize = format.cachedSize = -1;
  } else if (column == -1) {
    if (row < 0 || !IsRowValid(row)) return false;
    cJQWinGridLineFormat& format = RowFormat(row);
    JQWinGridAssignStyle(&format.style, style);
    format.fixedSize = format.cachedSize = -1;
  } else {
    cJQWinGridStyle* own = MakeCellStyle(column, row);
    if (!own) return false;
    JQWinGridAssignStyle(own, style);
    ResetRowCache(row);
  }
  MarkLayoutDirty();
  return true;
}

bool cJQWinGrid::ClearCellStyle(sint32 column, sint32 row) {
  cJQWinGridCell* cell = FindCell(column, row);
  if (!cell) return false;
  if (cell->style) {
    // The font reference goes first: the pool keeps the bare record, and NewCellStyle overwrites
    // it without releasing anything.
    JQWinGridReleaseStyle(cell->style);
    FreeCellStyle(cell->style);
    cell->style = nullptr;
  }
  // A record that held nothing but a style has no further purpose, and leaving it would keep the
  // place inside the used range. The cell pointer must not be used after this.
  if (cell->kind == kGridCellData && cell->data == 0) RemoveCell(column, row);
  ResetRowCache(row);
  MarkLayoutDirty();
  return true;
}

// Looks up without creating. The pointer refers to the grid's own record, so writing through it
// changes the grid; out is set to null when the column has no format.
bool cJQWinGrid::GetColumnFormat(sint32 column, cJQWinGridLineFormat** out) {
  auto it = mColumnFormats.find(column);
  if (out) *out = it == mColumnFormats.end() ? nullptr : &it->second;
  return it != mColumnFormats.end();
}

bool cJQWinGrid::GetRowFormat(sint32 row, cJQWinGridLineFormat** out) {
  auto it = mRowFormats.find(row);
  if (out) *out = it == mRowFormats.end() ? nullptr : &it->second;
  return it != mRowFormats.end();
}

bool cJQWinGrid::GetLineFormat(sint32 column, sint32 row, cJQWinGridLineFormat** out) {
  // The column's format wins. When it has none, out is written again with the row's, or with null
  // if both are missing.
  return GetColumnFormat(column, out) || GetRowFormat(row, out);
}

// Styling an empty place creates a cell record there, which then counts towards the used range.
// Returns null for a place outside fixed counts or when memory runs out.
cJQWinGridStyle* cJQWinGrid::MakeCellStyle(sint32 column, sint32 row) {
  cJQWinGridCell* cell = MakeCell(column, row);
  if (!cell) return nullptr;
  if (!cell->style) cell->style = NewCellStyle();
  return cell->style;
}

cJQWinGridStyle* cJQWinGrid::NewCellStyle() {
  if (mStylePool.empty()) return new (std::nothrow) cJQWinGridStyle();
  cJQWinGridStyle* style = mStylePool.back();
  mStylePool.pop_back();
  *style = cJQWinGridStyle();
  return style;
}

void cJQWinGrid::FreeCellStyle(cJQWinGridStyle* style) {
  if (!style) return;
  // Growing the pool can itself run out of memory; the record is then deleted, so that it does not
  // leak and no exception reaches the caller.
  try {
    mStylePool.push_back(style);
  } catch (const std::bad_alloc&) {
    delete style;
  }
}

bool cJQWinGrid::SetCellFont(sint32 column, sint32 row, cIJQFont* font) {
  cJQWinGridStyle* style = MakeCellStyle(column, row);
  if (!style) return false;
  JQWinGridAssignFont(&style->font, font);
  // Another font can change the height the row needs, so its measured size is dropped; a colour
  // change, as in SetCellColorNative, needs only a redraw.
  ResetRowCache(row);
  MarkLayoutDirty();
  return true;
}

bool cJQWinGrid::SetCellColorNative(sint32 column, sint32 row, uint32 index, uint32 pixel) {
  if (index > 5) return false;
  cJQWinGridStyle* style = MakeCellStyle(column, row);
  if (!style) return false;
  style->colors[index] = pixel;
  MarkDirty();
  return true;
}

bool cJQWinGrid::SetCellMark(sint32 column, sint32 row, uint8 mark) {
  cJQWinGridStyle* style = MakeCellStyle(column, row);
  if (!style) return false;
  style->mark = mark;
  return true;
}

bool cJQWinGrid::SetCellAlignment(sint32 column, sint32 row, uint8 horizontal, uint8 vertical) {
  cJQWinGridStyle* style = MakeCellStyle(column, row);
  if (!style) return false;
  style->horizontal = horizontal;
  style->vertical = vertical;
  MarkDirty();
  return true;
}

bool cJQWinGrid::SetCellExtra(sint32 column, sint32 row, uint8 extra, uint32 word) {
  cJQWinGridStyle* style = MakeCellStyle(column, row);
  if (!style) return false;
  style->extra = extra;
  style->extraWord = word;
  return true;
}

// -- Cell records.

cJQWinGridCell* cJQWinGrid::FindCell(sint32 column, sint32 row) {
  auto r = mCells.find(row);
  if (r == mCells.end()) return nullptr;
  auto c = r->second.find(column);
  return c == r->second.end() ? nullptr : c->second;
}

// Takes a record from the pool when there is one, reset to its defaults. The record belongs to no
// place until the caller puts it into mCells and counts it.
cJQWinGridCell* cJQWinGrid::NewCell(sint32 column, sint32 row) {
  cJQWinGridCell* cell = nullptr;
  if (!mCellPool.empty()) {
    cell = mCellPool.back();
    mCellPool.pop_back();
    *cell = cJQWinGridCell();
  } else {
    cell = new (std::nothrow) cJQWinGridCell();
  }
  if (cell) {
    cell->column = column;
    cell->row = row;
  }
  return cell;
}

// Returns the record already at the place or adds an empty one; null means the place is outside
// the fixed counts or there was no memory.
cJQWinGridCell* cJQWinGrid::MakeCell(sint32 column, sint32 row) {
  if (!IsCellValid(column, row)) return nullptr;
  // One look-up finds the place, or where a new row and cell go (rows filled
  // in order are appended).
  auto r = mCells.lower_bound(row);
  cJQWinGridCell* cell = nullptr;
  if (r != mCells.end() && r->first == row) {
    auto c = r->second.lower_bound(column);
    if (c != r->second.end() && c->first == column) return c->second;
    if (!(cell = NewCell(column, row))) return nullptr;
    r->second.emplace_hint(c, column, cell);
  } else {
    // The record is made before the row is inserted, so a failed allocation leaves no empty row to
    // distort the used range.
    if (!(cell = NewCell(column, row))) return nullptr;
    r = mCells.emplace_hint(r, std::piecewise_construct, std::forward_as_tuple(row), std::forward_as_tuple());
    r->second.emplace(column, cell);
  }
  // Both counts have to follow each insertion: mnCellCount for the whole grid and mColumnUse for
  // the column bounds in GetUsedRange.
  ++mnCellCount;
  ++mColumnUse[column];
  return cell;
}

// Takes over a record that DetachCell has already removed from its old place; a record still
// linked there would be counted twice and owned by two slots.
void cJQWinGrid::PutCell(cJQWinGridCell* cell, sint32 column, sint32 row) {
  cell->column = column;
  cell->row = row;
  cJQWinGridCell*& slot = mCells[row][column];
  if (slot && slot != cell) {
    // The caller frees what a place held before it puts a record there.
    FreeCellContent(slot, true);
    --mnCellCount;
    // The replaced record is taken out of the counts here and the new one added below, so
    // replacing a cell leaves the totals as they were.
    if (--mColumnUse[column] == 0) mColumnUse.erase(column);
  }
  if (slot != cell) {
    ++mnCellCount;
    ++mColumnUse[column];
  }
  slot = cell;
  // The separate list of window cells stores positions of its own, so the moved window's entry
  // must follow or FindWindowCell would report the old place.
  if (cell->kind == kGridCellWindow) {
    for (sWindowCell& entry : mWindowCells)
      if (entry.window == cell->content) {
        entry.column = column;
        entry.row = row;
      }
  }
}

// Unlinks a record and passes it to the caller with its content, style and data intact; the caller
// must place it again or free it.
cJQWinGridCell* cJQWinGrid::DetachCell(sint32 column, sint32 row) {
  auto r = mCells.find(row);
  if (r == mCells.end()) return nullptr;
  auto c = r->second.find(column);
  if (c == r->second.end()) return nullptr;
  cJQWinGridCell* cell = c->second;
  r->second.erase(c);
  // Empty rows and unused columns are erased because GetUsedRange reads its bounds from the first
  // and last keys.
  if (r->second.empty()) mCells.erase(r);
  --mnCellCount;
  auto use = mColumnUse.find(column);
  if (use != mColumnUse.end() && --use->second == 0) mColumnUse.erase(use);
  return cell;
}

void cJQWinGrid::RemoveCell(sint32 column, sint32 row) {
  if (cJQWinGridCell* cell = DetachCell(column, row)) FreeCellContent(cell, true);
}

void cJQWinGrid::FreeAllCells() {
  // The records go to the pool while the maps still point at them, which works because
  // FreeCellContent does not touch mCells; the maps are cleared straight afterwards.
  for (auto& [row, columns] : mCells)
    for (auto& [column, cell] : columns) FreeCellContent(cell, true);
  mCells.clear();
  mColumnUse.clear();
  mnCellCount = 0;
  mWindowCells.clear();
}

// Releases what the record owns according to its kind, then its style and its datum, and leaves an
// empty data cell. With toPool the record belongs to the pool afterwards, so the caller must
// unlink or overwrite its slot; without it the caller keeps the emptied record.
void cJQWinGrid::FreeCellContent(cJQWinGridCell* cell, bool toPool) {
  if (!cell) return;
  switch (cell->kind) {
    case kGridCellWindow: {
      auto* window = static_cast<cIJQWin*>(cell->content);
      mWindowCells.remove_if([&](const sWindowCell& e) { return e.window == window; });
      if (window) {
        // The window is removed as a child before the cell's reference goes, since that release
        // may be the last one.
        RemoveChild(window);
        window->Release();
      }
      break;
    }
    case kGridCellText:
      delete static_cast<cJQString*>(cell->content);
      break;
    case kGridCellImage:
      if (cell->content) static_cast<cIJQDrawSurface*>(cell->content)->Release();
      break;
    default:
      break;
  }
  // Cleared together with the kind, so that a second call on the same record finds nothing left to
  // release.
  cell->content = nullptr;
  cell->kind = kGridCellData;
  if (cell->style) {
    JQWinGridReleaseStyle(cell->style);
    FreeCellStyle(cell->style);
    cell->style = nullptr;
  }
  // Only a datum stored as an object is released.
  SetUserData(&cell->data, &cell->dataIsObject, 0, false);
  if (toPool) {
    mCellPool.push_back(cell);
  }
}

bool cJQWinGrid::GetCellKind(sint32 column, sint32 row, uint32* out) {
  const cJQWinGridCell* cell = FindCell(column, row);
  if (!cell) return false;
  if (out) *out = cell->kind;
  return true;
}

bool cJQWinGrid::ClearCell(sint32 column, sint32 row) {
  // Done even when the place has no record, because an empty place can be selected too.
  RemoveSelectionAt(column, row);
  if (FindCell(column, row)) {
    RemoveCell(column, row);
    ResetRowCache(row);
    ResetColumnCache(column);
    MarkLayoutDirty();
  }
  return true;
}

bool cJQWinGrid::ClearCells(sint32 column, sint32 row, sint32 columns, sint32 rows) {
  if (columns < 0 || rows < 0) return false;
  const sint64 columnEnd = JQWinGridRangeEnd(column, columns), rowEnd = JQWinGridRangeEnd(row, rows);
  // The places are collected first, because ClearCell erases from the maps being walked and would
  // invalidate the iterators. Column 2 with 3 columns covers columns 2, 3 and 4, and only places
  // with a record are visited.
  std::vector<cJQWinGridPos> doomed;
  for (auto r = mCells.lower_bound(row); r != mCells.end() && r->first < rowEnd; ++r)
    for (auto c = r->second.lower_bound(column); c != r->second.end() && c->first < columnEnd; ++c)
      doomed.push_back({c->first, r->first});
  for (const cJQWinGridPos& p : doomed) ClearCell(p.column, p.row);
  return true;
}

bool cJQWinGrid::ClearAll() {
  FreeAllCells();
  mSelection.clear();
  // The place last clicked shows whatever fills the grid next: a click there
  // is on that, a new place (its current-cell message, no double click).
  mLastClick = cJQWinGridHit{};
  // Measured sizes came from the removed cells. Fixed sizes, line styles and headings are kept.
  for (auto& [column, format] : mColumnFormats) format.cachedSize = -1;
  for (auto& [row, format] : mRowFormats) format.cachedSize = -1;
  MarkLayoutDirty();
  return true;
}

bool cJQWinGrid::GetTopLeft(sint32* column, sint32* row) {
  if (column) *column = mnLeftColumn;
  if (row) *row = mnTopRow;
  return true;
}

bool cJQWinGrid::SetTopLeft(sint32 column, sint32 row) {
  if (column < 0 || row < 0) return false;
  if (column != mnLeftColumn || row != mnTopRow) {
    mnLeftColumn = column;
    mnTopRow = row;
    MarkLayoutDirty();
  }
  return true;
}

bool cJQWinGrid::GetVisibleCounts(float32* columns, float32* rows) {
  if (columns) *columns = mfVisibleColumns;
  if (rows) *rows = mfVisibleRows;
  return true;
}

bool cJQWinGrid::IsCellVisible(sint32 column, sint32 row) {
  // A partly shown line counts as visible: from left column 0 with 2.5 columns in view, column 2
  // passes and column 3 does not. Working in float64 keeps large indices exact and the sum from
  // overflowing.
  return column >= mnLeftColumn && float64(column) < float64(mnLeftColumn) + mfVisibleColumns &&
         row >= mnTopRow && float64(row) < float64(mnTopRow) + mfVisibleRows;
}

bool cJQWinGrid::EnsureVisible(sint32 column, sint32 row) {
  // The visible counts are out of date while the layout is dirty, so it is brought up to date
  // before they are tested.
  if (mbLayoutDirty) Relayout();
  if (IsCellVisible(column, row)) return true;
  // The step is the distance from the top row: row 40 with row 10 on top asks for 30. It is
  // computed in 64 bits and limited to 32. Columns are scrolled only if the cell is still out of
  // view after that.
  ScrollRows(JQWinSaturate32(sint64(row) - mnTopRow));
  if (mbLayoutDirty) Relayout();
  if (!IsCellVisible(column, row)) ScrollColumns(JQWinSaturate32(sint64(column) - mnLeftColumn));
  return true;
}

// Reads a text cell directly and a window cell through its text-edit interface. Other kinds, and
// windows without that interface, return false and leave out unchanged.
bool cJQWinGrid::GetCellText(sint32 column, sint32 row, cIJQString* out) {
  const cJQWinGridCell* cell = FindCell(column, row);
  if (!cell || !out) return false;
  if (cell->kind == kGridCellText && cell->content) {
    out->Assign(*static_cast<cJQString*>(cell->content));
    return true;
  }
  if (cell->kind == kGridCellWindow && cell->content) {
    cIJQWinTextEdit* edit = nullptr;
    auto* window = static_cast<cIJQWin*>(cell->content);
    if (window->QueryInterface(kIIDJQWinTextEdit, reinterpret_cast<void**>(&edit)) && edit) {
      out->AssignChars(edit->GetTextData(), edit->GetTextLength());
      // Gives back the reference gained from QueryInterface, after the characters have been handed
      // to out.
      edit->Release();
      return true;
    }
  }
  return false;
}

bool cJQWinGrid::GetCellImage(sint32 column, sint32 row, cIJQDrawSurface** out) {
  const cJQWinGridCell* cell = FindCell(column, row);
  if (!cell || cell->kind != kGridCellImage) return false;
  // No reference is added: the cell keeps ownership, and the pointer may go bad once the cell is
  // cleared or replaced.
  if (out) *out = static_cast<cIJQDrawSurface*>(cell->content);
  return true;
}

bool cJQWinGrid::GetCellWindow(sint32 column, sint32 row, cIJQWin** out) {
  const cJQWinGridCell* cell = FindCell(column, row);
  if (!cell || cell->kind != kGridCellWindow) return false;
  if (out) *out = static_cast<cIJQWin*>(cell->content);
  return true;
}

bool cJQWinGrid::FindWindowCell(cIJQWin* window, uint32 id, sint32* column, sint32* row) {
  for (const sWindowCell& entry : mWindowCells) {
    // With a window given only the pointer is compared and the ID is ignored; a null window means
    // a search by ID, where the first match in the list wins.
    if (window ? entry.window != window : entry.window->GetID() != id) continue;
    if (column) *column = entry.column;
    if (row) *row = entry.row;
    return true;
  }
  return false;
}

// -- User data. Each cell (and the grid) remembers whether its datum is a
// counted object; only objects are released or asked for interfaces.

void cJQWinGrid::SetUserData(JQValueWord* slot, bool* isObject, JQValueWord word, bool object) {
  // The new object is counted before the old one is released, so storing the same object again
  // does not destroy it. A word of 0 is recorded as plain, even when an object was announced.
  if (object && word) reinterpret_cast<cIJQUnknown*>(word)->AddRef();
  if (*isObject && *slot) reinterpret_cast<cIJQUnknown*>(*slot)->Release();
  *slot = word;
  *isObject = object && word;
}

bool cJQWinGrid::SetCellData(sint32 column, sint32 row, JQValueWord word) {
  cJQWinGridCell* cell = MakeCell(column, row);
  if (!cell) return false;
  mnUserDataMode = 1;
  // The word is stored uncounted, even if it is really a pointer, so its lifetime is the caller's
  // concern. An object held here before is released.
  SetUserData(&cell->data, &cell->dataIsObject, word, false);
  return true;
}

JQValueWord cJQWinGrid::GetCellData(sint32 column, sint32 row) {
  const cJQWinGridCell* cell = FindCell(column, row);
  // 0 is the answer both for a missing record and for a stored 0. If the datum is an object, the
  // pointer comes back without a reference.
  return cell ? cell->data : 0;
}

bool cJQWinGrid::SetColumnData(sint32 column, JQValueWord word) {
  if (!IsColumnValid(column)) return false;
  // Column and row data are plain words with no object flag, so nothing is counted or released for
  // them.
  mColumnData[column] = word;
  return true;
}

JQValueWord cJQWinGrid::GetColumnData(sint32 column) {
  auto it = mColumnData.find(column);
  return it == mColumnData.end() ? 0 : it->second;
}

bool cJQWinGrid::SetRowData(sint32 row, JQValueWord word) {
  if (!IsRowValid(row)) return false;
  mRowData[row] = word;
  return true;
}

JQValueWord cJQWinGrid::GetRowData(sint32 row) {
  auto it = mRowData.find(row);
  return it == mRowData.end() ? 0 : it->second;
}

bool cJQWinGrid::SetGridData(JQValueWord word) {
  mnUserDataMode = 1;
  SetUserData(&mnGridData, &mbGridDataIsObject, word, false);
  return true;
}

bool cJQWinGrid::QueryCellData(sint32 column, sint32 row, uint32 iid, void** out) {
  const cJQWinGridCell* cell = FindCell(column, row);
  // The object flag guards the cast below: a plain word must not be treated as a pointer.
  if (!cell || !cell->dataIsObject || !cell->data || !out) return false;
  return reinterpret_cast<cIJQUnknown*>(cell->data)->QueryInterface(iid, out);
}

bool cJQWinGrid::SetCellDataObject(sint32 column, sint32 row, cIJQUnknown* object) {
  cJQWinGridCell* cell = MakeCell(column, row);
  if (!cell) return false;
  mnUserDataMode = 2;
  // The grid takes its own reference; a null object simply empties the datum.
  SetUserData(&cell->data, &cell->dataIsObject, reinterpret_cast<JQValueWord>(object), true);
  return true;
}

bool cJQWinGrid::QueryGridData(uint32 iid, void** out) {
  if (!mbGridDataIsObject || !mnGridData || !out) return false;
  return reinterpret_cast<cIJQUnknown*>(mnGridData)->QueryInterface(iid, out);
}

bool cJQWinGrid::SetGridDataObject(cIJQUnknown* object) {
  mnUserDataMode = 2;
  SetUserData(&mnGridData, &mbGridDataIsObject, reinterpret_cast<JQValueWord>(object), true);
  return true;
}

// -- Search, hook, target, scroll-bar images, sounds.

bool cJQWinGrid::FindText(const char* text, sint32 length, sint32 firstColumn, sint32 columns, sint32 firstRow,
                          sint32 rows, sint32* column, sint32* row, bool wholeMatch) {
  if (!text || columns < 0 || rows < 0) return false;
  // A length of 0 or less means the text ends at its null character. An empty search text is found
  // in the first text cell, or with wholeMatch in the first empty one.
  const std::string_view needle(text, length <= 0 ? std::strlen(text) : size_t(length));
  // A column count of INT32_MAX means "to the last column" wherever the search starts. From column
  // 0 the plain sum would end at 2147483647 and leave that column out.
  const sint64 columnEnd = columns == INT32_MAX ? sint64(INT32_MAX) + 1 : JQWinGridRangeEnd(firstColumn, columns);
  const sint64 rowEnd = JQWinGridRangeEnd(firstRow, rows);
  for (auto r = mCells.lower_bound(firstRow); r != mCells.end() && r->first < rowEnd; ++r) {
    for (auto c = r->second.lower_bound(firstColumn); c != r->second.end() && c->first < columnEnd; ++c) {
      const cJQWinGridCell* cell = c->second;
      if (cell->kind != kGridCellText || !cell->content) continue;
      const auto* s = static_cast<const cJQString*>(cell->content);
      const std::string_view hay(s->Data(), s->Length());
      if (hay.find(needle) == std::string_view::npos) continue;
      // The text is already known to contain the search text, so equal lengths mean that both are
      // the same.
      if (wholeMatch && hay.size() != needle.size()) continue;
      if (column) *column = c->first;
      if (row) *row = r->first;
      return true;
    }
  }
  return false;
}

bool cJQWinGrid::SetDrawHook(cIJQWinMsgHandler* hook) {
  if (hook) hook->AddRef();
  if (mpDrawHook) mpDrawHook->Release();
  mpDrawHook = hook;
  MarkDirty();
  return true;
}

// The surface is borrowed, with no reference added here. The area is filled in even when there is
// no surface and the result is false.
bool cJQWinGrid::GetDrawTarget(cIJQDrawSurface** surface, cJQRect* area) {
  if (surface) *surface = GetTargetSurface();
  if (area) *area = GetDrawAreaRef();
  return GetTargetSurface() != nullptr;
}

bool cJQWinGrid::SetVScrollBarImages(cIJQDrawSurface* image, uint32) {
  if (image) image->AddRef();
  if (mpVBarImage) mpVBarImage->Release();
  mpVBarImage = image;
  // An existing bar takes the image at once; without one the grid only keeps its counted
  // reference.
  if (mpVBar) mpVBar->SetImage(nullptr, image, 0);
  return true;
}

bool cJQWinGrid::SetHScrollBarImages(cIJQDrawSurface* image, uint32) {
  if (image) image->AddRef();
  if (mpHBarImage) mpHBarImage->Release();
  mpHBarImage = image;
  if (mpHBar) mpHBar->SetImage(nullptr, image, 0);
  return true;
}

bool cJQWinGrid::SetSound(uint32 slot, uint32 soundId) {
  if (slot > 2) return false;
  mSounds[slot] = soundId;
  return true;
}

bool cJQWinGrid::PlaySound(uint32 slot) {
  // An ID of 0 means the slot is silent, which is reported as false just like a slot above 2.
  if (slot > 2 || mSounds[slot] == 0) return false;
  return JQWinPlayControlSound(kJQWinSoundEntry, mSounds[slot]);
}

// No reference is added here, and null is returned when memory runs out.
cIJQUnknown* JQNewWinGrid() {
  cJQWinGrid* grid = new (std::nothrow) cJQWinGrid(kGridStyleDefault);
  return grid ? static_cast<cIJQWinGrid*>(grid) : nullptr;
}
